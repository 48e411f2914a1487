// adtpth: path_t, parsing, joining, splitting, reducing, relativising and
// comparing path texts (see adtpth.h).
#include "brumel/io/adtpth.h"

#include "brumel/core/adtpkt.h"
#include "brumel/containers/adtsdl.h"
#include "brumel/text/adtutf.h"
#include "brumel/platform/osfsy.h"
#include "brumel/platform/ostext.h"

namespace brm {

namespace {

// A constant word as a string of 2-byte characters.
string_t word16(const char16_t* s) { return string_t(strhdl_t(s, 2, 0)); }

// A system word as a string of 2-byte characters.
string_t sysword(const char* s)
{
    string_t wide;
    string_t(strhdl_t(s, 1, 0)).widen(2, wide);
    return wide;
}

// The qualified call compares the plain text even when a is really a path_t, whose own comparewith
// works on canonical forms.
bool same(const string_t& a, const string_t& b) { return a.string_t::comparewith(b).eq(); }

// The text marking a drive hive: "X:" has this at position 1.
const string_t& hivemark()
{
    static const string_t colon = word16(u":");
    return colon;
}

} // namespace

const path_t& path_t::sample()
{
    static const path_t p;
    return p;
}

const string_t& path_t::getstdsep()
{
    static const string_t s = word16(u"/");
    return s;
}

const string_t& path_t::getstddot()
{
    static const string_t s = word16(u".");
    return s;
}

const string_t& path_t::getstdcut()
{
    static const string_t s = word16(u"..");
    return s;
}

string_t path_t::getsyssep() { return sysword(os_getsyssep()); }
string_t path_t::getsysdot() { return sysword(os_getsysdot()); }
string_t path_t::getsyscut() { return sysword(os_getsyscut()); }

void path_t::detach()
{
    // A path consists of five strings, its own text being the track, so each of them has to be
    // detached.
    string_t::detach();
    m_dot.detach();
    m_cut.detach();
    m_sep.detach();
    m_hive.detach();
}

path_t::path_t() : string_t(getstddot()), m_dot(getstddot()), m_cut(getstdcut()), m_sep(getstdsep()) {}

path_t::path_t(const path_t& p, bool root) : path_t(p)
{
    // The hive and the traits stay: "C:/a/b" gives "C:/", and the relative "a/b" gives ".".
    if (root)
        settrack(p.isrelative() ? p.m_dot : p.m_sep);
}

path_t::path_t(const path_t& p, const string_t& name) : path_t(p) { append(name); }

path_t::path_t(const path_t& p, const string_t& sep, const string_t& dot, const string_t& cut) : path_t(p)
{
    settraits(sep, dot, cut);
}

path_t::path_t(const string_t& text, bool std) : path_t() { setfromtext(text, std); }

path_t::path_t(const string_t& text, xword_t hivelen, const string_t& sep, const string_t& dot,
               const string_t& cut)
    : m_dot(dot), m_cut(cut), m_sep(sep)
{
    // The given words are stored as the traits without converting the text, which must already be
    // written with them.
    sethivetrack(text, hivelen);
}

path_t::path_t(const string_t& hive, const string_t& track, const string_t& sep, const string_t& dot,
               const string_t& cut)
    : string_t(track), m_dot(dot), m_cut(cut), m_sep(sep), m_hive(hive)
{
}

void path_t::retrait(string_t& word, const string_t& s)
{
    if (same(word, s))
        return;
    // The track is rewritten while word still holds the old text to search for; storing s first
    // would leave nothing to replace. The hive is not touched.
    replaceach(word, s);
    word = s;
}

void path_t::setsep(const string_t& s) { retrait(m_sep, s); }
void path_t::setdot(const string_t& s) { retrait(m_dot, s); }
void path_t::setcut(const string_t& s) { retrait(m_cut, s); }

void path_t::settraits(const string_t& sep, const string_t& dot, const string_t& cut)
{
    setdot(dot);
    setcut(cut);
    setsep(sep);
}

path_t& path_t::standardize()
{
    settraits(getstdsep(), getstddot(), getstdcut());
    return *this;
}

path_t path_t::getstd() const
{
    path_t p(*this);
    return p.standardize();
}

// Only the track decides: "C:a" has a hive but is still relative, since its track does not begin
// with the separator.
bool path_t::isrelative() const { return !at(0, m_sep); }

// The track must be longer than the separator, so the root "/" does not count as terminated and
// unterminate leaves it whole.
bool path_t::isterminal() const { return getlength() > m_sep.getlength() && atend(m_sep); }

bool path_t::isstd() const
{
    return same(m_sep, getstdsep()) && same(m_dot, getstddot()) && same(m_cut, getstdcut());
}

bool path_t::hastraits(const path_t& p) const
{
    return same(m_dot, p.m_dot) && same(m_cut, p.m_cut) && same(m_sep, p.m_sep);
}

path_t& path_t::setfromtext(const string_t& text, bool std)
{
    // A colon at position 1 makes the first two characters the hive: "C:/a" splits into "C:" and
    // "/a". The std flag picks the traits the text is read with; it converts nothing.
    const xword_t hivelen = text.at(1, hivemark()) ? 2 : 0;
    if (std)
        *this = path_t(text, hivelen, getstdsep(), getstddot(), getstdcut());
    else
        *this = path_t(text, hivelen, getsyssep(), getsysdot(), getsyscut());
    return *this;
}

path_t& path_t::sethivetrack(const string_t& text, xword_t hivelen)
{
    const xword_t len = text.getlength();
    // Also taken for an empty text, as 0 >= 0, which leaves both hive and track empty. "C:" with
    // length 2 becomes a hive with an empty track.
    if (hivelen >= len) {
        m_hive = text;
        string_t::empty();
    } else if (hivelen == 0) {
        m_hive.empty();
        settrack(text);
    } else {
        m_hive = text.left(hivelen);
        settrack(text.mid(hivelen));
    }
    return *this;
}

path_t& path_t::sethivetrack(const string_t& hive, const string_t& track, const string_t& sep,
                             const string_t& dot, const string_t& cut)
{
    m_hive = hive;
    settrack(track);
    // Stored directly, not through settraits, so the track is not rewritten and must already use
    // these words.
    m_sep = sep;
    m_dot = dot;
    m_cut = cut;
    return *this;
}

path_t& path_t::rootify(const string_t& hive)
{
    m_hive = hive;
    settrack(m_sep);
    return *this;
}

path_t path_t::rootof(const string_t& hive)
{
    path_t p;
    return p.rootify(hive);
}

path_t& path_t::terminate()
{
    // The test for a lone separator is needed because isterminal answers false for the root, which
    // would otherwise become "//".
    if (!issep() && !isterminal())
        string_t::append(m_sep);
    return *this;
}

path_t& path_t::unterminate()
{
    if (isterminal())
        truncate(getlength() - m_sep.getlength());
    return *this;
}

path_t& path_t::relativize()
{
    // Strips all leading separators, not just one: "//a" becomes "a". The root would end up empty,
    // so it becomes the dot.
    while (!isempty() && !isrelative())
        ltrim(m_sep.getlength());
    if (isempty())
        settrack(m_dot);
    return *this;
}

path_t& path_t::unrelativize()
{
    if (isrelative())
        prepend(m_sep);
    return *this;
}

path_t& path_t::append(const string_t& name)
{
    // Guarantees one separator between the two parts: "a" and "a/" with "b" both give "a/b". The
    // name is added as it is, and the result gets no closing separator.
    terminate();
    string_t::append(name);
    return *this;
}

path_t& path_t::normalize(bool escape)
{
    settrack(getnorm(escape));
    return *this;
}

std::vector<string_t> path_t::components(bool escape) const
{
    std::vector<string_t> out;
    const dlist_t tokens = tokenize(m_sep, escape);
    for (pos_t p = tokens.gethead(); p.isnotnil(); tokens.movenext(p, true))
        out.push_back(static_cast<const string_t&>(tokens.getelt(p, 0)));
    return out;
}

std::vector<string_t> path_t::reduced(bool escape) const
{
    std::vector<string_t> kept;
    for (const string_t& c : components(escape)) {
        if (same(c, m_cut)) {
            // A cut cancels the component before it unless that one is a cut too. So "a/./b/../c"
            // leaves a and c, while "../../a" keeps both of its cuts.
            if (!kept.empty() && !same(kept.back(), m_cut))
                kept.pop_back();
            else
                kept.push_back(c);
        } else if (!c.isempty() && !same(c, m_dot)) {
            kept.push_back(c);
        }
    }
    return kept;
}

namespace {

// A stack of strings holding the components, the first on top.
stack_t stackof(const std::vector<string_t>& parts)
{
    stack_t s(tid_string, 1, xword_t(parts.size()) + 1);
    // Pushed from last to first, so that the first component ends up on top.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        s.push(static_cast<rvalue_t>(*it), 0);
    return s;
}

} // namespace

stack_t path_t::dump(bool escape) const { return stackof(components(escape)); }

stack_t path_t::reduce(bool escape) const { return stackof(reduced(escape)); }

string_t path_t::getnorm(bool escape) const
{
    // The result always ends in a separator and leaves out the hive: "a/./b" gives "a/b/", "a/.."
    // gives "./", and "/" stays "/".
    const std::vector<string_t> parts = reduced(escape);
    string_t text;
    if (!isrelative())
        text = m_sep;
    else if (parts.empty())
        text = m_dot + m_sep;
    for (const string_t& c : parts)
        text = text + c + m_sep;
    return text;
}

path_t& path_t::makewrt(const path_t& base)
{
    // With different hives, or one path relative and the other not, no relative way exists and the
    // path stays unchanged.
    if (isrelative() != base.isrelative() || !same(m_hive, base.m_hive))
        return *this;
    const std::vector<string_t> mine = reduced(false), theirs = base.reduced(false);
    size_t common = 0;
    while (common < mine.size() && common < theirs.size() && same(mine[common], theirs[common]))
        ++common;
    // One cut for each of this path's components past the common part, then the rest of base:
    // "/a/b" with base "/a/c/d" gives "../c/d/". Equal paths give "./".
    string_t text;
    for (size_t i = common; i < mine.size(); ++i)
        text = text + m_cut + m_sep;
    for (size_t i = common; i < theirs.size(); ++i)
        text = text + theirs[i] + m_sep;
    if (text.isempty())
        text = m_dot + m_sep;
    settrack(text);
    return *this;
}

path_t& path_t::settrail(const string_t& name)
{
    // Replaces the last component: "a/b" with "c" gives "a/c". After a closing separator the trail
    // is empty, so "a/b/" gives "a/b/c".
    path_t prefix = getprefix();
    prefix.append(name);
    return *this = prefix;
}

path_t& path_t::settrail(const path_t& p, const string_t& name)
{
    *this = p;
    // Here p is kept whole, unlike in the form with one argument: "a/b" and "c" give "a/b/c".
    return append(name);
}

path_t path_t::getterm() const
{
    path_t p(*this);
    return p.terminate();
}

path_t path_t::getnonterm() const
{
    path_t p(*this);
    return p.unterminate();
}

path_t path_t::getwrt(const path_t& base) const
{
    path_t p(*this);
    return p.makewrt(base);
}

string_t path_t::getfulltext(bool term) const
{
    return m_hive + (term ? getterm() : getnonterm()).gettrack();
}

string_t path_t::concat(const string_t& text, const string_t& name) const
{
    // The copy only lends its traits, so this path does not change and its hive is not part of the
    // result.
    path_t p(*this);
    p.settrack(text);
    return p.append(name).gettrack();
}

path_t path_t::getprefix(string_t& trail) const
{
    path_t prefix(*this);
    const xword_t p = rfind(m_sep);
    const xword_t len = getlength(), seplen = m_sep.getlength();
    // No separator: "a" has the trail "a" and the prefix ".". The dot itself has an empty trail,
    // so it isn't reported as its own child.
    if (p == npos) {
        trail = isdot() ? string_t() : gettrack();
        prefix.settrack(m_dot);
    } else if (p == 0) {
        trail = mid(seplen);
        prefix.settrack(m_sep);
    } else if (p + seplen == len) {
        // A closing separator means an empty trail, so "a/b/" gives the prefix "a/b" and not "a".
        trail.empty();
        prefix.unterminate();
    } else {
        trail = mid(p + seplen);
        prefix.settrack(left(p));
    }
    return prefix;
}

path_t path_t::getprefix() const
{
    string_t trail;
    return getprefix(trail);
}

string_t path_t::gettrail() const
{
    string_t trail;
    getprefix(trail);
    return trail;
}

bias_t path_t::comparewith(const path_t& p) const
{
    if (this == &p)
        return bias_t(cmp_eq);
    // Two paths written differently are equal when their canonical forms have the same text.
    return getcanon(false).string_t::comparewith(p.getcanon(false));
}

// A copy of this path is first rewritten with p's traits, so paths that use different separators
// can still compare equal.
bias_t path_t::match(const path_t& p) const { return path_t(*this, p.m_sep, p.m_dot, p.m_cut).comparewith(p); }

bool path_t::serialize(packetbuf_t& pb, bool append) const
{
    if (!append)
        return false;
    // The order is track, dot, cut, separator, hive, and deserialize must read them in the same
    // order.
    return string_t::serialize(pb, true) && m_dot.serialize(pb, true) && m_cut.serialize(pb, true) &&
           m_sep.serialize(pb, true) && m_hive.serialize(pb, true);
}

bool path_t::deserialize(const packetbuf_t& pb, xword_t& pos)
{
    string_t dot, cut, sep, hive;
    if (!string_t::deserialize(pb, pos) || !dot.deserialize(pb, pos) || !cut.deserialize(pb, pos) ||
        !sep.deserialize(pb, pos) || !hive.deserialize(pb, pos))
        return false;
    // The hive and traits are replaced only once all five strings have been read. The track was
    // written with these very traits, so they are stored without conversion.
    sethivetrack(hive, gettrack(), sep, dot, cut);
    return true;
}

} // namespace brm

namespace brm {

std::string nativeof(const string_t& s)
{
    sysstr_t h(s);
    return h.getsys();
}

string_t textofnative(const std::string& s)
{
    // An empty text must not reach strhdl_t with length 0, because word16 passes 0 for texts that
    // are not empty.
    if (s.empty())
        return string_t();
    const string_t bytes(strhdl_t(s.data(), 1, xword_t(s.size())));
    string_t wide;
    // The bytes are taken as UTF-8 first. If that conversion fails, each byte is widened to a
    // 2-byte character, so a name in another encoding still gives a text.
    if (ustring_t(bytes, utf_8).tostring(utf_16, wide))
        return wide;
    bytes.widen(2, wide);
    return wide;
}

} // namespace brm
