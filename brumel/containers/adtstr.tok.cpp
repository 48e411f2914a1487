// adtstr.tok: the string members that read a second string as a set of
// characters (searches, removal, trims and spans, the set of codes) or as a
// separator (tokens). Sets are turned into bit sets of codes once per call.
#include "brumel/containers/adtbnt.h"
#include "brumel/containers/adtsdl.h"
#include "brumel/containers/adtset.h"
#include "brumel/containers/adtstr.h"
#include "brumel/core/adtvec.h"

#include <vector>

namespace brm {

namespace {

// The codes of a set string; an empty set holds none.
class codeset_t {
public:
    explicit codeset_t(const string_t& set) : m_any(set.shatter(m_bits)), m_width(set.getwidth()) {}
    bool has(xword_t c) const { return m_any && m_bits.hasmember(c); }
    xword_t getwidth() const { return m_width; }

private:
    bitset_t m_bits{0};
    bool m_any;
    xword_t m_width;
};

// Characters from the front (or the back) whose membership is `in`.
xword_t leadrun(const string_t& s, const codeset_t& set, bool in)
{
    const xword_t n = s.getlength();
    xword_t k = 0;
    while (k < n && set.has(s[k]) == in)
        ++k;
    return k;
}

xword_t trailrun(const string_t& s, const codeset_t& set, bool in)
{
    const xword_t n = s.getlength();
    xword_t k = 0;
    while (k < n && set.has(s[n - 1 - k]) == in)
        ++k;
    return k;
}

// A string of the codes at width w; unallocated when there are none.
string_t fromcodes(const std::vector<xword_t>& codes, xword_t w)
{
    string_t out;
    if (codes.empty())
        return out;
    word1_t* p = static_cast<word1_t*>(out.makebuffer(w, xword_t(codes.size())));
    for (size_t i = 0; i < codes.size(); ++i)
        for (xword_t b = 0; b < w; ++b)
            p[i * w + b] = word1_t(codes[i] >> (8 * b));
    return out;
}

// The characters [from, from + count) of s, appended to codes.
void takecodes(std::vector<xword_t>& codes, const string_t& s, xword_t from, xword_t count)
{
    for (xword_t i = 0; i < count; ++i)
        codes.push_back(s[from + i]);
}

// Replaces s by the codes at the wider of the two widths.
string_t& keep(string_t& s, const std::vector<xword_t>& codes, xword_t setwidth)
{
    const xword_t w = s.getwidth() > setwidth ? s.getwidth() : setwidth;
    s = fromcodes(codes, w);
    return s;
}

} // namespace

xword_t string_t::findch(const string_t& set, xword_t start, xword_t end) const
{
    const xword_t len = getlength();
    const codeset_t codes(set);
    if (len == 0 || start >= len || end < start)
        return npos;
    const xword_t last = end < len - 1 ? end : len - 1;
    for (xword_t i = start; i <= last; ++i)
        if (codes.has(getord(i)))
            return i;
    return npos;
}

xword_t string_t::rfindch(const string_t& set, xword_t start, xword_t end) const
{
    const xword_t len = getlength();
    const codeset_t codes(set);
    if (len == 0 || start >= len || end < start)
        return npos;
    for (xword_t i = (end < len - 1 ? end : len - 1) + 1; i-- > start;)
        if (codes.has(getord(i)))
            return i;
    return npos;
}

xword_t string_t::removeachars(const string_t& set)
{
    if (isempty() || set.isempty())
        return 0;
    const codeset_t codes(set);
    const xword_t len = getlength();
    std::vector<xword_t> kept;
    kept.reserve(len);
    for (xword_t i = 0; i < len; ++i)
        if (!codes.has(getord(i)))
            kept.push_back(getord(i));
    const xword_t removed = len - xword_t(kept.size());
    keep(*this, kept, set.getwidth());
    return removed;
}

string_t& string_t::ltrimin(const string_t& set)
{
    if (isempty())
        return *this;
    const codeset_t codes(set);
    const xword_t k = leadrun(*this, codes, true);
    std::vector<xword_t> kept;
    takecodes(kept, *this, k, getlength() - k);
    return keep(*this, kept, set.getwidth());
}

string_t& string_t::ltrimex(const string_t& set)
{
    if (isempty())
        return *this;
    const codeset_t codes(set);
    const xword_t k = leadrun(*this, codes, false);
    std::vector<xword_t> kept;
    takecodes(kept, *this, k, getlength() - k);
    return keep(*this, kept, set.getwidth());
}

string_t& string_t::rtrimin(const string_t& set)
{
    if (isempty())
        return *this;
    const codeset_t codes(set);
    const xword_t k = trailrun(*this, codes, true);
    std::vector<xword_t> kept;
    takecodes(kept, *this, 0, getlength() - k);
    return keep(*this, kept, set.getwidth());
}

string_t& string_t::rtrimex(const string_t& set)
{
    if (isempty())
        return *this;
    const codeset_t codes(set);
    const xword_t k = trailrun(*this, codes, false);
    std::vector<xword_t> kept;
    takecodes(kept, *this, 0, getlength() - k);
    return keep(*this, kept, set.getwidth());
}

string_t& string_t::trimin(const string_t& set) { return ltrimin(set).rtrimin(set); }

string_t& string_t::trimex(const string_t& set) { return ltrimex(set).rtrimex(set); }

string_t& string_t::lspanin(const string_t& set)
{
    if (isempty())
        return *this;
    const codeset_t codes(set);
    std::vector<xword_t> kept;
    takecodes(kept, *this, 0, leadrun(*this, codes, true));
    return keep(*this, kept, set.getwidth());
}

string_t& string_t::lspanex(const string_t& set)
{
    if (isempty())
        return *this;
    const codeset_t codes(set);
    std::vector<xword_t> kept;
    takecodes(kept, *this, 0, leadrun(*this, codes, false));
    return keep(*this, kept, set.getwidth());
}

string_t& string_t::rspanin(const string_t& set)
{
    if (isempty())
        return *this;
    const codeset_t codes(set);
    const xword_t k = trailrun(*this, codes, true);
    std::vector<xword_t> kept;
    takecodes(kept, *this, getlength() - k, k);
    return keep(*this, kept, set.getwidth());
}

string_t& string_t::rspanex(const string_t& set)
{
    if (isempty())
        return *this;
    const codeset_t codes(set);
    const xword_t k = trailrun(*this, codes, false);
    std::vector<xword_t> kept;
    takecodes(kept, *this, getlength() - k, k);
    return keep(*this, kept, set.getwidth());
}

string_t& string_t::spanin(const string_t& set)
{
    // Each run is taken from the string as it was.
    string_t left(*this), right(*this);
    left.lspanin(set);
    right.rspanin(set);
    return *this = left + right;
}

string_t& string_t::spanex(const string_t& set)
{
    // With an empty set the whole string is outside it, and it stays as it
    // is rather than doubled.
    if (set.isempty())
        return *this;
    string_t left(*this), right(*this);
    left.lspanex(set);
    right.rspanex(set);
    return *this = left + right;
}

bool string_t::shatter(bitset_t& set) const
{
    if (isempty())
        return false;
    set = bitset_t(*this);
    return true;
}

bool string_t::shatter(binset_t& set) const
{
    if (isempty())
        return false;
    set.create(tid_xword, 127);
    const xword_t n = getlength();
    for (xword_t i = 0; i < n; ++i) {
        const xword_t code = getord(i);
        set.include(rvalue_t(&code, tid_xword), true);
    }
    return true;
}

namespace {

// Cuts text at each occurrence of sep and hands every token to take, in
// order. With escape, each pair of separators back to back is one separator
// kept as text; a run of odd length ends the token with its last one.
template <class F>
void splittokens(const string_t& text, const string_t& sep, bool escape, F take)
{
    const xword_t len = text.getlength();
    if (len == 0)
        return;
    const xword_t step = sep.getlength();
    string_t token;
    xword_t pos = 0;
    for (;;) {
        const xword_t q = step == 0 || pos >= len ? string_t::npos : text.find(sep, pos);
        if (q == string_t::npos) {
            if (pos < len)
                token.append(text.mid(pos));
            take(token);
            return;
        }
        if (q > pos)
            token.append(text.mid(pos, q - pos));
        // The run of separators that follow one another from q.
        xword_t run = 1;
        if (escape)
            while (q + ucard_t(run + 1) * step <= len && text.at(q + run * step, sep))
                ++run;
        for (xword_t i = 0; i < run / 2; ++i)
            token.append(sep);
        if (run % 2 == 1 || !escape) {
            take(token);
            token.empty();
        }
        pos = q + run * step;
    }
}

} // namespace

dlist_t string_t::tokenize(const string_t& sep, bool escape) const
{
    dlist_t tokens(tid_string, 1, counteach(sep) + 1, false);
    splittokens(*this, sep, escape, [&](const string_t& t) { tokens.addtail(static_cast<rvalue_t>(t), 0); });
    return tokens;
}

xword_t string_t::tokenize(const string_t& sep, bool escape, vector_t& tokens) const
{
    tokens.create(0, counteach(sep), tid_string);
    xword_t n = 0;
    splittokens(*this, sep, escape, [&](const string_t& t) { tokens.seteltat(n++, static_cast<rvalue_t>(t)); });
    return n;
}

} // namespace brm
