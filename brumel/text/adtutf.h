// adtutf: Unicode forms of text. ustring_t is a string that knows whether
// its characters are UTF-8 bytes, UTF-16 units or UTF-32 code points and
// converts among the three; the platform layer makes the text of system
// calls with it. Under it, the conversion engine works over plain character
// arrays. Both are strict: ill-formed input fails the whole conversion and
// changes nothing.
//
// Serialized form of a ustring_t, inside a packetbuf_t:
//
//   offset  size   field   meaning
//   0       ...    text    the string's own form (adtstr.h)
//   ...     4      format  xword_t, packet byte order: 0 UTF-8, 1 UTF-16, 2 UTF-32
#pragma once

#include "brumel/containers/adtstr.h"

namespace brm {

// The Unicode form of a text: its characters are bytes (UTF-8), 16-bit code
// units (UTF-16) or 32-bit code points (UTF-32).
enum utf_t : xword_t { utf_8 = 0, utf_16 = 1, utf_32 = 2 };

namespace utf {

// Internal to libbrumel: not exported from the shared library.
#pragma GCC visibility push(hidden)

// The result of a conversion that failed.
constexpr xword_t fail = 0xFFFFFFFFu;

// The length of the UTF-8 sequence that starts with lead: 0x00-0xBF one byte,
// 0xC0-0xDF two, 0xE0-0xEF three, 0xF0-0xF7 four, 0xF8-0xFB five, 0xFC-0xFF six.
xword_t utf8len(word1_t lead);

// The length of the sequence at bytes when it lies within the n bytes at hand
// and is well formed (1 to 4 bytes, no overlong form, nothing above U+10FFFF;
// encoded surrogates pass), else 0.
xword_t utf8char(const word1_t* bytes, xword_t n);

// Whether the n bytes are not empty and split into well-formed sequences that
// end exactly at their end.
bool utf8str(const word1_t* bytes, xword_t n);

// Decodes the sequence at bytes into cp; returns its length, or 0 (cp not
// set) when utf8char refuses it.
xword_t utf8grab(const word1_t* bytes, xword_t n, word4_t& cp);

// The six conversions. Each reads n input characters and writes into out,
// which the caller sizes for the worst case of the direction (see
// worstcase); each returns the number of characters written, or fail.
xword_t utf8to16(const word1_t* in, xword_t n, char16_t* out);
xword_t utf8to32(const word1_t* in, xword_t n, word4_t* out);
xword_t utf16to8(const char16_t* in, xword_t n, word1_t* out);
xword_t utf16to32(const char16_t* in, xword_t n, word4_t* out);
xword_t utf32to8(const word4_t* in, xword_t n, word1_t* out);
xword_t utf32to16(const word4_t* in, xword_t n, char16_t* out);

// The most output characters that n input characters of form from can give
// in form to: 1 a byte from UTF-8, 3 bytes a UTF-16 unit, 1 code point a
// UTF-16 unit, 4 bytes a UTF-32 code point, 2 units a UTF-32 code point.
ucard_t worstcase(utf_t from, utf_t to, xword_t n);

#pragma GCC visibility pop

} // namespace utf

// A string with its Unicode form. Width and form go together: a UTF-8 text
// has 1-byte characters, UTF-16 2-byte, UTF-32 4-byte. An empty string may
// carry any form; the form is then only a label. Every conversion builds
// its result aside and replaces text and form only when it succeeded.
// Copies share the characters and copy the form.
class ustring_t : public string_t {
public:
    BRM_SELFDESC(tid_ustring, override)

    static const ustring_t& sample();

    ustring_t() = default;
    ustring_t(const ustring_t& u) = default;
    // A copy of u converted to f; when that fails the copy keeps u's form.
    ustring_t(const ustring_t& u, utf_t f);
    // fromstring(s, f); when that fails the result is empty UTF-8.
    ustring_t(const string_t& s, utf_t f);
    ustring_t& operator=(const ustring_t& u) = default;

    utf_t getformat() const { return m_format; }
    bool hasformat(utf_t f) const { return m_format == f; }
    // Converts the characters in place; an empty string only takes the label.
    bool setformat(utf_t f);

    // The same text in form f; unallocated when the conversion fails.
    string_t tostring(utf_t f) const;
    // The same into out; false, out unchanged, when the conversion fails.
    bool tostring(utf_t f, string_t& out) const;

    // Takes s as text in the form of its width, or in form f, and holds it as
    // UTF-8 (an empty s is shared with the label f). s's width must be f's.
    bool fromstring(const string_t& s);
    bool fromstring(const string_t& s, utf_t f);

    // Code-point order, whatever the forms; not determined when either text
    // is ill-formed.
    bias_t comparewith(const ustring_t& u) const;

    // Writes the text's form and then the format; false when append is
    // false or a write fails.
    bool serialize(packetbuf_t& pb, bool append) const;
    // Reads the text, then the format. False when a read fails, the format is
    // not 0-2, or a text's width is not its format's; the characters already
    // read stay, and the format is stored only when it is accepted.
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

    // 2 for UTF-16, 4 for UTF-32, 1 otherwise; and back (0 for other widths).
    static xword_t utf2wid(utf_t f);
    static utf_t wid2utf(xword_t w);

protected:
    void setdetail(const string_t& s, utf_t f);
    // Converts the text to f; raises 0x80000005 for a form outside 0-2.
    bool transformto(utf_t f);

private:
    // s read in form from, converted to form to into out.
    static bool convert(const string_t& s, utf_t from, utf_t to, string_t& out);

    utf_t m_format = utf_8;
};

} // namespace brm
