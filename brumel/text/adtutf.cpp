// adtutf: ustring_t, a string with its Unicode form, over the conversion
// engine of adtutf.cvt.cpp.
#include "brumel/text/adtutf.h"

#include "brumel/core/adtpkt.h"

namespace brm {

namespace {

// The largest character area a string block can hold.
constexpr ucard_t maxarea = 0xFFFFFFF3u;

// A form outside 0-2 is the caller's error and raises, while ill-formed text makes the conversions
// return false. The check is needed because utf_t rests on xword_t and can carry other numbers.
void chkform(utf_t f)
{
    if (!system_t::isutf(int32_t(f)))
        BRM_RAISE(err::failed);
}

// Runs the engine for one direction over n characters at in; out has room
// for the worst case.
xword_t run(utf_t from, utf_t to, const void* in, xword_t n, void* out)
{
    const auto* b = static_cast<const word1_t*>(in);
    const auto* h = static_cast<const char16_t*>(in);
    const auto* w = static_cast<const word4_t*>(in);
    // With forms 0-2, from * 3 + to gives each pair its own number: UTF-8 to UTF-16 is 1, UTF-32
    // to UTF-8 is 6. Equal forms (0, 4 and 8) fall to the default and raise, so convert must deal
    // with them first.
    switch (from * 3 + to) {
    case utf_8 * 3 + utf_16: return utf::utf8to16(b, n, static_cast<char16_t*>(out));
    case utf_8 * 3 + utf_32: return utf::utf8to32(b, n, static_cast<word4_t*>(out));
    case utf_16 * 3 + utf_8: return utf::utf16to8(h, n, static_cast<word1_t*>(out));
    case utf_16 * 3 + utf_32: return utf::utf16to32(h, n, static_cast<word4_t*>(out));
    case utf_32 * 3 + utf_8: return utf::utf32to8(w, n, static_cast<word1_t*>(out));
    case utf_32 * 3 + utf_16: return utf::utf32to16(w, n, static_cast<char16_t*>(out));
    default: BRM_RAISE(err::failed);
    }
}

} // namespace

const ustring_t& ustring_t::sample()
{
    static const ustring_t empty;
    return empty;
}

ustring_t::ustring_t(const ustring_t& u, utf_t f) : ustring_t(u) { setformat(f); }

ustring_t::ustring_t(const string_t& s, utf_t f) { fromstring(s, f); }

xword_t ustring_t::utf2wid(utf_t f)
{
    switch (f) {
    case utf_16: return 2;
    case utf_32: return 4;
    default: return 1;
    }
}

utf_t ustring_t::wid2utf(xword_t w)
{
    switch (w) {
    case 2: return utf_16;
    case 4: return utf_32;
    default: return utf_8;
    }
}

bool ustring_t::convert(const string_t& s, utf_t from, utf_t to, string_t& out)
{
    chkform(from);
    chkform(to);
    // Empty text converts between all valid forms, whatever its width, so this test stands before
    // the width check.
    if (s.isempty()) {
        out.empty();
        return true;
    }
    // Text whose width is not that of its form cannot be read in it.
    if (s.getwidth() != utf2wid(from))
        return false;
    if (from == to) {
        out = s;
        return true;
    }
    const xword_t n = s.getlength();
    // The block is sized before the engine runs, since the engine does no bounds check on out. Ten
    // UTF-16 units to UTF-8 reserve 30 characters of one byte. The byte size is tested before
    // worst is narrowed to xword_t for the constructor.
    const ucard_t worst = utf::worstcase(from, to, n);
    if (worst * utf2wid(to) > maxarea)
        BRM_RAISE(err::noroom);
    void* p = nullptr;
    string_t result(utf2wid(to), xword_t(worst), p);
    const xword_t made = run(from, to, s.getstrhdl().getptr(), n, p);
    if (made == utf::fail)
        return false;
    // The unused tail is cut off here. The two UTF-8 bytes C3 A9 reserve two UTF-16 units, but
    // made is 1.
    out = result.truncate(made);
    return true;
}

// The base assignment is named explicitly so that only the characters are replaced. Nothing is
// checked here: the caller must pass text whose width fits f.
void ustring_t::setdetail(const string_t& s, utf_t f)
{
    string_t::operator=(s);
    m_format = f;
}

// The text is the source of the conversion, so the result goes into a separate string and replaces
// it only at the end.
bool ustring_t::transformto(utf_t f)
{
    string_t out;
    if (!convert(*this, m_format, f, out))
        return false;
    setdetail(out, f);
    return true;
}

bool ustring_t::setformat(utf_t f)
{
    chkform(f);
    if (f == m_format)
        return true;
    if (isempty()) {
        m_format = f;
        return true;
    }
    return transformto(f);
}

string_t ustring_t::tostring(utf_t f) const
{
    string_t out;
    tostring(f, out);
    return out;
}

bool ustring_t::tostring(utf_t f, string_t& out) const
{
    string_t result;
    if (!convert(*this, m_format, f, result))
        return false;
    out = result;
    return true;
}

bool ustring_t::fromstring(const string_t& s) { return fromstring(s, wid2utf(s.getwidth())); }

// The form f says how to read s, not how to keep it: UTF-16 input ends up as 1-byte characters
// with m_format utf_8. Only an empty s keeps f as its label.
bool ustring_t::fromstring(const string_t& s, utf_t f)
{
    chkform(f);
    if (s.isempty()) {
        setdetail(s, f);
        return true;
    }
    if (f == utf_8) {
        // UTF-8 is kept as it is once every sequence is well formed.
        const strhdl_t h = s.getstrhdl();
        // convert hands text back unread when both forms are equal, so UTF-8 input is checked
        // here. The width test comes first because utf8str reads plain bytes.
        if (s.getwidth() != 1 || !utf::utf8str(static_cast<const word1_t*>(h.getptr()), h.getbytes()))
            return false;
        setdetail(s, utf_8);
        return true;
    }
    string_t out;
    if (!convert(s, f, utf_8, out))
        return false;
    setdetail(out, utf_8);
    return true;
}

// Both texts go to UTF-32 because units of the other forms can sort differently. In UTF-16,
// U+10000 begins with 0xD800 and would come before U+E000, although its code point is higher.
bias_t ustring_t::comparewith(const ustring_t& u) const
{
    string_t a, b;
    if (!tostring(utf_32, a) || !u.tostring(utf_32, b))
        return bias_t(cmp_nd);
    return a.string_t::comparewith(b);
}

bool ustring_t::serialize(packetbuf_t& pb, bool append) const
{
    if (!append || !string_t::serialize(pb, true))
        return false;
    const xword_t f = m_format;
    return pb.packfrom(rvalue_t(f), true);
}

bool ustring_t::deserialize(const packetbuf_t& pb, xword_t& pos)
{
    if (!string_t::deserialize(pb, pos))
        return false;
    xword_t f = 0;
    if (!pb.unpackinto(lvalue_t(f), pos) || !isutf(int32_t(f)))
        return false;
    // An empty text passes with each of the three forms. Otherwise 2-byte characters with format
    // 0, for example, are refused before m_format is touched.
    if (!isempty() && getwidth() != utf2wid(utf_t(f)))
        return false;
    m_format = utf_t(f);
    return true;
}

} // namespace brm
