// netcgi: the CGI string table, URL-encoded text and the pair list.
#include "brumel/web/netcgi.h"

#include "brumel/core/adtpkt.int.h"

#include <array>
#include <cstring>
#include <vector>

namespace brm {

namespace {

// The table's texts, as 1-byte text; each is held as 2-byte text.
constexpr const char* tokentexts[] = {
    "",
    "POST",
    "expires",
    "path",
    "domain",
    "secure",
    "=",
    ";",
    "Location: ",
    "Status: 301",
    "Pragma: ",
    "Expires: ",
    "Status: ",
    "Content-Type: ",
    "Content-Type: text/html",
    "Set-Cookie: ",
    "\r\n",
    "%d",
    "%",
    "%02X",
    "@./\\-_:0123456789\tabcdefghijklmnopqrstuvwxyz\tABCDEFGHIJKLMNOPQRSTUVWXYZ",
    "+",
    " ",
    "[(",
    ")]",
    "[{",
    "}]",
    " \t\r\n\xA0",
    "&",
};
constexpr xword_t tokencount = xword_t(std::size(tokentexts));

// The indexes of the table this file uses.
constexpr xword_t tk_safe = 20;
// These indexes are positions in tokentexts counted from 0. An entry inserted before one of them
// shifts it, and the constant must follow.
constexpr xword_t tk_trim = 27;

// The text starts as 1-byte characters and is widened to 2, the width in which cgitokens hands out
// its entries.
string_t widetext(const char* s)
{
    string_t wide;
    string_t(strhdl_t(s, 1, 0)).widen(2, wide);
    return wide;
}

// Codes below 128 that the encoder passes unchanged.
const std::array<bool, 128>& safeset()
{
    // The set is filled once, on the first call. The mask with 0x7F keeps the index inside the 128
    // entries. Since '%', '+', '&' and '=' are not in the token, the encoder escapes them.
    static const std::array<bool, 128> set = [] {
        std::array<bool, 128> s{};
        const string_t& text = cgitokens(tk_safe);
        for (xword_t i = 0; i < text.getlength(); ++i)
            s[text[i] & 0x7F] = true;
        return s;
    }();
    return set;
}

bool issafe(xword_t c) { return c < 128 && safeset()[c]; }

// The trim set in 1-byte characters, so that trimming never widens a text.
const string_t& trimset()
{
    static const string_t set = [] {
        string_t narrow;
        cgitokens(tk_trim).narrow(1, narrow);
        return narrow;
    }();
    return set;
}

// A text of width w (1, 2 or 4) holding the codes, each kept to the width.
string_t textofcodes(const std::vector<xword_t>& codes, xword_t w)
{
    if (codes.empty())
        return string_t();
    void* p = nullptr;
    string_t s(w, xword_t(codes.size()), p);
    auto* out = static_cast<word1_t*>(p);
    for (size_t i = 0; i < codes.size(); ++i) {
        if (w == 1) {
            out[i] = word1_t(codes[i]);
        } else if (w == 2) {
            // The character is copied through memcpy because out is a byte pointer; the offset is
            // therefore 2 * i here and 4 * i for the widest form.
            const char16_t c = char16_t(codes[i]);
            std::memcpy(out + 2 * i, &c, 2);
        } else {
            const char32_t c = char32_t(codes[i]);
            std::memcpy(out + 4 * i, &c, 4);
        }
    }
    return s;
}

// Characters outside the safe set become '%' and upper-case hexadecimal digits, and the result
// keeps the width of s. A space is written as %20, not as '+', though urldecode takes both.
string_t urlencode(const string_t& s)
{
    static const char digits[] = "0123456789ABCDEF";
    std::vector<xword_t> out;
    out.reserve(s.getlength());
    for (xword_t i = 0; i < s.getlength(); ++i) {
        const xword_t c = s[i];
        if (issafe(c)) {
            out.push_back(c);
            continue;
        }
        out.push_back('%');
        int shift = 28;
        // Leading zero digits are skipped only down to shift 4, so at least two digits are
        // written: code 0x0A gives %0A, not %A.
        while (shift > 4 && ((c >> shift) & 0xF) == 0)
            shift -= 4;
        for (; shift >= 0; shift -= 4)
            out.push_back(xword_t(digits[(c >> shift) & 0xF]));
    }
    return textofcodes(out, s.getwidth());
}

string_t urldecode(const string_t& s)
{
    const xword_t n = s.getlength();
    const xword_t w = s.getwidth();
    std::vector<xword_t> out;
    out.reserve(n);
    for (xword_t i = 0; i < n; ++i) {
        const xword_t c = s[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            // An escape needs the '%' and two more characters. When they are not there the
            // decoding ends, so "ab%4" gives "ab".
            if (n - i < 3)
                break;
            out.push_back(cgitext_t::makeord(s[i + 1], s[i + 2], w));
            // Together with the loop's own step this passes the whole escape. In "a%41b" the '%'
            // at 1 yields 'A' and the next character read is the 'b' at 4.
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return textofcodes(out, w);
}

// The pieces of s between occurrences of sep, empty ones included; none
// for an empty text, the whole text for an empty separator.
std::vector<string_t> split(const string_t& s, const string_t& sep)
{
    std::vector<string_t> pieces;
    if (s.isempty())
        return pieces;
    const xword_t seplen = sep.getlength();
    // With a length of 0 the search would restart on the match just found and could not move on.
    if (seplen == 0) {
        pieces.push_back(s);
        return pieces;
    }
    xword_t start = 0;
    for (;;) {
        const xword_t at = s.find(sep, start);
        if (at == string_t::npos) {
            pieces.push_back(s.mid(start));
            return pieces;
        }
        pieces.push_back(s.mid(start, at - start));
        start = at + seplen;
    }
}

// The cast holds only for data stored as a string_t, which is what includepair and setvalueat put
// in.
const string_t& valueof(const property_t& q) { return static_cast<const string_t&>(q.getdata().getvalue()); }

} // namespace

// An index past the end gives entry 0 instead of reading beyond the table. The reference points
// into a static table built on the first call, so callers may keep it.
const string_t& cgitokens(xword_t index)
{
    static const std::array<string_t, tokencount> table = [] {
        std::array<string_t, tokencount> t;
        for (xword_t i = 0; i < tokencount; ++i)
            t[i] = widetext(tokentexts[i]);
        return t;
    }();
    return table[index < tokencount ? index : 0];
}

// ---- cgitext_t

const cgitext_t& cgitext_t::sample()
{
    static const cgitext_t s;
    return s;
}

cgitext_t& cgitext_t::operator=(const cgitext_t& t)
{
    if (this != &t) {
        string_t::operator=(t);
        m_encoded = t.m_encoded;
    }
    return *this;
}

void cgitext_t::settext(const string_t& text, bool encoded)
{
    string_t::operator=(text);
    m_encoded = encoded;
}

// The flag prevents a second encoding, which would turn "%41" into "%2541". The text itself is
// changed; getencoded leaves it alone.
const string_t& cgitext_t::encode()
{
    if (!m_encoded) {
        string_t::operator=(urlencode(*this));
        m_encoded = true;
    }
    return *this;
}

// Only text marked as encoded is decoded. Without the flag, a plain "%41" that a user really typed
// would become "A".
const string_t& cgitext_t::decode()
{
    if (m_encoded) {
        string_t::operator=(urldecode(*this));
        m_encoded = false;
    }
    return *this;
}

string_t cgitext_t::getencoded() const { return m_encoded ? string_t(*this) : urlencode(*this); }

string_t cgitext_t::getdecoded() const { return m_encoded ? urldecode(*this) : string_t(*this); }

// A copy of t is brought into this text's form first, so a plain "a b" equals an encoded "a%20b".
bias_t cgitext_t::comparewith(const cgitext_t& t) const
{
    return string_t::comparewith(m_encoded ? t.getencoded() : t.getdecoded());
}

xword_t cgitext_t::makeord(xword_t high, xword_t low, xword_t width)
{
    if (width != 1 && width != 2 && width != 4)
        BRM_RAISE(err::failed);
    // Clearing bit 0x20 makes lower-case letters upper case, so 'f' and 'F' both give 15.
    // Characters below 'A' are taken as digits.
    const auto value = [](xword_t c) { return c < 'A' ? c - '0' : (c & ~xword_t(0x20)) - 'A' + 10; };
    const xword_t code = 16 * value(high) + value(low);
    // The mask keeps the code within one character of the width, 0xFF for width 1. Width 4 is set
    // apart because shifting a 32-bit word by 32 is undefined.
    return width == 4 ? code : code & ((xword_t(1) << (8 * width)) - 1);
}

bool cgitext_t::haslinebreak(const string_t& s)
{
    for (xword_t i = 0; i < s.getlength(); ++i) {
        const xword_t c = s[i];
        // A zero character counts as a break as well as CR and LF.
        if (c == '\r' || c == '\n' || c == 0)
            return true;
    }
    return false;
}

bool cgitext_t::serialize(packetbuf_t& pb, bool append) const
{
    return pkt::writeparts(pb, append, [this](packetbuf_t& out) {
        return string_t::serialize(out, true) && out.packfrom(rvalue_t(&m_encoded, tid_bool1), true);
    });
}

// Both parts are read into locals with a separate position. On failure the object and pos stay as
// they were, so the caller can try again from the same place.
bool cgitext_t::deserialize(const packetbuf_t& pb, xword_t& pos)
{
    string_t text;
    bool encoded = false;
    xword_t at = pos;
    if (!text.deserialize(pb, at) || !pb.unpackinto(lvalue_t(&encoded, tid_bool1), at))
        return false;
    settext(text, encoded);
    pos = at;
    return true;
}

// ---- cgienv_t

const cgienv_t& cgienv_t::sample()
{
    static const cgienv_t s;
    return s;
}

void cgienv_t::detach()
{
    environ_t::detach();
    m_nvsep.detach();
    m_pairsep.detach();
}

cgienv_t::cgienv_t(const cgitext_t& text, const string_t& nvsep, const string_t& pairsep)
    : m_nvsep(nvsep), m_pairsep(pairsep)
{
    makefrom(text, nvsep, pairsep);
}

// The values are taken through valueof, not getvalueat, so they arrive with their surrounding
// blanks.
cgienv_t& cgienv_t::operator+=(const cgienv_t& e)
{
    for (pos_t p = e.getfirstpos(); p.isnotnil(); p = e.getnextpos(p))
        includepair(e.getnameat(p), valueof(e.getprop(p, 0)));
    return *this;
}

// The old pairs go first. The separators are kept because includehtml parses later text with them.
bool cgienv_t::makefrom(const cgitext_t& text, const string_t& nvsep, const string_t& pairsep)
{
    removeprops();
    parse(text, nvsep, pairsep);
    m_nvsep = nvsep;
    m_pairsep = pairsep;
    return true;
}

// Unlike makefrom, this leaves the present pairs in place and adds to them.
bool cgienv_t::includehtml(const cgitext_t& text) { return parse(text, m_nvsep, m_pairsep); }

// The text is split before anything is decoded, so an escaped separator stays part of its value.
// With "=" and "&", the encoded text "a=1&b=x%26y&&=z" gives a with "1" and b with "x&y"; the
// empty piece and the one without a name are passed over. Skipped pieces do not change the result,
// which is true.
bool cgienv_t::parse(const cgitext_t& text, const string_t& nvsep, const string_t& pairsep)
{
    for (const string_t& piece : split(text, pairsep)) {
        if (piece.isempty())
            continue;
        const std::vector<string_t> parts = split(piece, nvsep);
        if (parts.empty() || parts[0].isempty())
            continue;
        // Name and value inherit the flag of the whole text, so the decode calls below leave plain
        // text unchanged.
        cgitext_t name(parts[0], text.isencoded());
        cgitext_t value(parts.size() > 1 ? parts[1] : string_t(), text.isencoded());
        includepair(name.decode(), value.decode());
    }
    return true;
}

bool cgienv_t::includepair(const string_t& name, const string_t& value)
{
    property_t q(name);
    q.setdatav(rvalue_t(&value, tid_string));
    return addprop(q, 0).isnotnil();
}

// The list is asked for only when there is data. The nil returned otherwise ends the walking loops
// at once.
pos_t cgienv_t::getfirstpos() const { return hasdata() ? getlist().gethead() : pos_t::nil(); }

pos_t cgienv_t::getnextpos(const pos_t& pos) const
{
    if (pos.isnil() || !hasdata())
        return pos_t::nil();
    pos_t p = pos;
    getlist().movenext(p, true);
    return p;
}

// A nil position raises nodata when there are no pairs at all and nodekind when there are some.
// Other positions are not examined.
void cgienv_t::chkpos(const pos_t& pos) const
{
    if (pos.isnil())
        BRM_RAISE(hasdata() ? err::nodekind : err::nodata);
}

const string_t& cgienv_t::getnameat(const pos_t& pos) const
{
    chkpos(pos);
    return getprop(pos, 0).getname();
}

// The trimming works on a copy, so the stored value keeps its blanks.
string_t cgienv_t::getvalueat(const pos_t& pos) const
{
    chkpos(pos);
    string_t value = valueof(getprop(pos, 0));
    value.trimin(trimset());
    return value;
}

// The first match in list order wins when a name occurs twice. The qualified call uses string_t's
// own comparison, whatever the type of the stored name defines.
pos_t cgienv_t::findname(const string_t& name) const
{
    for (pos_t p = getfirstpos(); p.isnotnil(); p = getnextpos(p))
        if (getprop(p, 0).getname().string_t::comparewith(name).eq())
            return p;
    return pos_t::nil();
}

// The stored value is compared untrimmed: a pair holding " 1" is found by " 1" and not by "1",
// although getvalueat returns "1" for it.
pos_t cgienv_t::findvalue(const string_t& value) const
{
    for (pos_t p = getfirstpos(); p.isnotnil(); p = getnextpos(p))
        if (valueof(getprop(p, 0)).comparewith(value).eq())
            return p;
    return pos_t::nil();
}

// The result is empty both for an unknown name and for a pair with an empty value; findname tells
// the two apart.
string_t cgienv_t::getvalueof(const string_t& name) const
{
    const pos_t p = findname(name);
    return p.isnil() ? string_t() : getvalueat(p);
}

property_t& cgienv_t::pairat(const pos_t& pos)
{
    chkpos(pos);
    return getpropref(pos, 0);
}

void cgienv_t::setnameat(const pos_t& pos, const string_t& name) { pairat(pos).setname(name); }

void cgienv_t::setvalueat(const pos_t& pos, const string_t& value)
{
    pairat(pos).setdatav(rvalue_t(&value, tid_string));
}

// An unknown name is not added: findname then gives nil and chkpos raises.
void cgienv_t::setvalueof(const string_t& name, const string_t& value) { setvalueat(findname(name), value); }

cgitext_t cgienv_t::getastext(const string_t& nvsep, const string_t& pairsep) const
{
    string_t out;
    for (pos_t p = getfirstpos(); p.isnotnil(); p = getnextpos(p)) {
        const string_t name = cgitext_t(getnameat(p), false).getencoded();
        const string_t value = cgitext_t(getvalueat(p), false).getencoded();
        const auto holds = [&](const string_t& s) {
            return s.find(pairsep) != string_t::npos || s.find(nvsep) != string_t::npos;
        };
        // The encoder turns '=' into %3D and '&' into %26, so these separators do not occur in
        // encoded parts. One made of characters it passes, such as "-", can occur, and the text
        // then ends before that pair.
        if (holds(name) || holds(value))
            break;
        if (!out.isempty())
            out.append(pairsep);
        out.append(name);
        // A pair with an empty value is written as the bare name, as in "a=1&b". parse reads such
        // a piece back as a name with an empty value.
        if (!value.isempty())
            out.append(nvsep).append(value);
    }
    // The result is marked as encoded so that makefrom or includehtml will decode the names and
    // values again.
    return cgitext_t(out, true);
}

// The separators follow the pairs, so a restored object can go on with includehtml. The order must
// match deserialize.
bool cgienv_t::serialize(packetbuf_t& pb, bool append) const
{
    return pkt::writeparts(pb, append, [this](packetbuf_t& out) {
        return environ_t::serialize(out, true) && out.packfrom(static_cast<rvalue_t>(m_nvsep), true) &&
               out.packfrom(static_cast<rvalue_t>(m_pairsep), true);
    });
}

bool cgienv_t::deserialize(const packetbuf_t& pb, xword_t& pos)
{
    // All three parts are read into a fresh object, which replaces this one only after the last
    // read succeeded; pos moves at the same point.
    cgienv_t e;
    xword_t at = pos;
    if (!e.environ_t::deserialize(pb, at) || !pb.unpackinto(static_cast<lvalue_t>(e.m_nvsep), at) ||
        !pb.unpackinto(static_cast<lvalue_t>(e.m_pairsep), at))
        return false;
    *this = e;
    pos = at;
    return true;
}

} // namespace brm
