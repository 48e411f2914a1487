// adtutf: Unicode forms of text. The conversion engine among UTF-8, UTF-16
// and UTF-32 works over plain character arrays; everything in the framework
// that hands text to the operating system or reads foreign text goes through
// it. The engine is strict: ill-formed input fails the whole conversion.
#pragma once

#include "brumel/base/adtobj.h"

namespace brm {

// The Unicode form of a text: its characters are bytes (UTF-8), 16-bit code
// units (UTF-16) or 32-bit code points (UTF-32).
enum utf_t : xword_t { utf_8 = 0, utf_16 = 1, utf_32 = 2 };

namespace utf {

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

} // namespace utf

} // namespace brm
