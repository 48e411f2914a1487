// Tests of the UTF conversion engine: round trips at the encoding limits,
// and the ill-formed input each direction refuses.
#include "brumel/base/adtutf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brm {
namespace {

using bytes8 = std::vector<word1_t>;
using units16 = std::vector<char16_t>;
using points32 = std::vector<word4_t>;

// One result type per output form. When a conversion is refused, ok is false and v is empty, so a
// test can compare v without looking at ok first.
struct result8 {
    bool ok;
    bytes8 v;
};
struct result16 {
    bool ok;
    units16 v;
};
struct result32 {
    bool ok;
    points32 v;
};

// Runs one conversion into an output sized for its worst case.
template <class R, class In, class Ch>
R run(const std::vector<In>& in, utf_t from, utf_t to, xword_t (*fn)(const In*, xword_t, Ch*))
{
    // The extra unit keeps the buffer from being empty when the input is, and it is why the bound
    // checked below is size() - 1. The two form tags serve only this size; the conversion itself
    // is chosen by fn.
    std::vector<Ch> out(utf::worstcase(from, to, xword_t(in.size())) + 1);
    const xword_t n = fn(in.data(), xword_t(in.size()), out.data());
    // Failure comes back through the same value as the length, so it must be tested before n is
    // used as a size.
    if (n == utf::fail)
        return R{false, {}};
    EXPECT_LE(n, out.size() - 1);
    out.resize(n);
    return R{true, out};
}

// Overloads choose the conversion by the type of the input, so a test can write to8 for either
// source. The result type is named explicitly because it cannot be deduced from the arguments.
result8 to8(const units16& in) { return run<result8>(in, utf_16, utf_8, utf::utf16to8); }
result8 to8(const points32& in) { return run<result8>(in, utf_32, utf_8, utf::utf32to8); }
result16 to16(const bytes8& in) { return run<result16>(in, utf_8, utf_16, utf::utf8to16); }
result16 to16(const points32& in) { return run<result16>(in, utf_32, utf_16, utf::utf32to16); }
result32 to32(const bytes8& in) { return run<result32>(in, utf_8, utf_32, utf::utf8to32); }
result32 to32(const units16& in) { return run<result32>(in, utf_16, utf_32, utf::utf16to32); }

} // namespace

TEST(UtfEngine, WellFormedTextConvertsAmongAllThreeForms)
{
    struct Case {
        const char* why;
        bytes8 u8;
        units16 u16;
        points32 u32;
    };
    // Each row gives one text in its three forms. For U+1F600, subtracting 0x10000 leaves 0xF600;
    // its upper ten bits, 0x3D, give the unit D83D and its lower ten, 0x200, give DE00.
    const std::vector<Case> cases = {
        {"ASCII", {0x41, 0x7F}, {0x41, 0x7F}, {0x41, 0x7F}},
        {"e acute, the two-byte form", {0xC3, 0xA9}, {0x00E9}, {0xE9}},
        {"first two-byte and last two-byte code points", {0xC2, 0x80, 0xDF, 0xBF}, {0x80, 0x7FF}, {0x80, 0x7FF}},
        {"first three-byte code point", {0xE0, 0xA0, 0x80}, {0x800}, {0x800}},
        {"last code point before the surrogates", {0xED, 0x9F, 0xBF}, {0xD7FF}, {0xD7FF}},
        {"first code point after the surrogates", {0xEE, 0x80, 0x80}, {0xE000}, {0xE000}},
        {"last single-unit code point", {0xEF, 0xBF, 0xBF}, {0xFFFF}, {0xFFFF}},
        {"a face, U+1F600, needs a surrogate pair", {0xF0, 0x9F, 0x98, 0x80}, {0xD83D, 0xDE00}, {0x1F600}},
        {"first supplementary code point", {0xF0, 0x90, 0x80, 0x80}, {0xD800, 0xDC00}, {0x10000}},
        {"last code point", {0xF4, 0x8F, 0xBF, 0xBF}, {0xDBFF, 0xDFFF}, {0x10FFFF}},
        {"a zero code point is text like any other", {0x61, 0x00, 0x62}, {0x61, 0, 0x62}, {0x61, 0, 0x62}},
        {"mixed widths in one text", {0x61, 0xC3, 0xA9, 0xE4, 0xB8, 0x80, 0xF0, 0x9F, 0x98, 0x80},
         {0x61, 0xE9, 0x4E00, 0xD83D, 0xDE00}, {0x61, 0xE9, 0x4E00, 0x1F600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_TRUE(utf::utf8str(c.u8.data(), xword_t(c.u8.size())));
        const result16 a = to16(c.u8);
        const result32 b = to32(c.u8);
        const result8 d = to8(c.u16);
        const result32 e = to32(c.u16);
        const result8 f = to8(c.u32);
        const result16 g = to16(c.u32);
        // A refused conversion has an empty v, so the comparisons below would only repeat the
        // failure. The assertion leaves the whole test, and the rows after the failing one do not
        // run.
        ASSERT_TRUE(a.ok && b.ok && d.ok && e.ok && f.ok && g.ok);
        EXPECT_EQ(a.v, c.u16);
        EXPECT_EQ(b.v, c.u32);
        EXPECT_EQ(d.v, c.u8);
        EXPECT_EQ(e.v, c.u32);
        EXPECT_EQ(f.v, c.u8);
        EXPECT_EQ(g.v, c.u16);
    }
}

TEST(UtfEngine, IllFormedUtf8IsRefused)
{
    struct Case {
        const char* why;
        bytes8 in;
        bool wellformed; // the sequence rule alone
    };
    // An overlong form spends more bytes than its value needs: E0 9F BF carries 0x7FF, which fits
    // in two bytes as DF BF. F4 90 80 80 carries 0x110000, one past the last code point. ED A0 80
    // carries 0xD800, a surrogate in a correctly built sequence.
    const std::vector<Case> cases = {
        {"overlong two-byte form of U+0000", {0xC0, 0x80}, false},
        {"overlong two-byte form of U+007F", {0xC1, 0xBF}, false},
        {"overlong three-byte form", {0xE0, 0x80, 0x80}, false},
        {"overlong three-byte form of U+07FF", {0xE0, 0x9F, 0xBF}, false},
        {"overlong four-byte form", {0xF0, 0x8F, 0xBF, 0xBF}, false},
        {"past U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, false},
        {"lead byte past F4", {0xF5, 0x80, 0x80, 0x80}, false},
        {"five-byte sequence", {0xF8, 0x88, 0x80, 0x80, 0x80}, false},
        {"six-byte sequence", {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, false},
        {"lone continuation byte", {0x80}, false},
        {"continuation byte after ASCII", {0x41, 0xBF}, false},
        {"lead byte followed by ASCII", {0xC3, 0x41}, false},
        {"text ends inside a sequence", {0xE2, 0x82}, false},
        {"text ends after a lead byte", {0x41, 0xF0}, false},
        {"encoded high surrogate passes the sequence rule", {0xED, 0xA0, 0x80}, true},
        {"encoded low surrogate passes the sequence rule", {0xED, 0xBF, 0xBF}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(utf::utf8str(c.in.data(), xword_t(c.in.size())), c.wellformed);
        // Both conversions refuse even the rows that utf8str accepts. A true answer from utf8str
        // therefore does not promise that the text converts.
        EXPECT_FALSE(to16(c.in).ok);
        EXPECT_FALSE(to32(c.in).ok);
    }
    // A false result does not by itself mean bad bytes; a caller has to treat empty text
    // separately.
    EXPECT_FALSE(utf::utf8str(nullptr, 0)) << "an empty run is not a well-formed run";
}

TEST(UtfEngine, UnpairedSurrogatesInUtf16AreRefused)
{
    struct Case {
        const char* why;
        units16 in;
    };
    // One unpaired unit refuses the whole text. In the last row DBFF and DC00 would form a pair,
    // but the D800 before them has no partner.
    const std::vector<Case> cases = {
        {"high surrogate followed by a letter", {0xD800, 0x0041}},
        {"high surrogate as the last unit", {0x0041, 0xD800}},
        {"low surrogate alone", {0xDC00}},
        {"low surrogate before a high one", {0xDC00, 0xD800}},
        {"two high surrogates", {0xD800, 0xDBFF, 0xDC00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(to8(c.in).ok);
        EXPECT_FALSE(to32(c.in).ok);
    }
}

TEST(UtfEngine, Utf32OutsideTheScalarValues)
{
    struct Case {
        const char* why;
        points32 in;
        // The two directions have separate flags because UTF-8 output accepts values that UTF-16
        // cannot express: 0x110000 less 0x10000 needs 21 bits, and a surrogate pair carries 20.
        bool to8ok;
        bytes8 u8;
        bool to16ok;
    };
    // Four bytes carry 3 + 6 + 6 + 6 = 21 bits, which 0x1FFFFF fills completely as F7 BF BF BF.
    // Larger values are replaced, and the call still reports success. The bytes for 0x110000 are
    // among those refused as UTF-8 input above, so that output does not convert back.
    const std::vector<Case> cases = {
        {"a surrogate code point", {0xD800}, false, {}, false},
        {"the last surrogate code point", {0xDFFF}, false, {}, false},
        {"just past U+10FFFF still has a four-byte form", {0x110000}, true, {0xF4, 0x90, 0x80, 0x80}, false},
        {"the last four-byte value", {0x1FFFFF}, true, {0xF7, 0xBF, 0xBF, 0xBF}, false},
        {"past the four-byte range becomes U+FFFD", {0x200000}, true, {0xEF, 0xBF, 0xBD}, false},
        {"the largest value becomes U+FFFD", {0x7FFFFFFF}, true, {0xEF, 0xBF, 0xBD}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const result8 r8 = to8(c.in);
        EXPECT_EQ(r8.ok, c.to8ok);
        EXPECT_EQ(r8.v, c.u8);
        EXPECT_EQ(to16(c.in).ok, c.to16ok);
    }
}

TEST(UtfEngine, ThreeBytesPerUnitIsTheUtf16WorstCase)
{
    // U+4E00 takes one unit in UTF-16 and three bytes in UTF-8. A surrogate pair takes four bytes
    // for two units, only two per unit, so a text of single units from 0x800 up is what fills the
    // worst case.
    const units16 in(1000, 0x4E00);
    const result8 r = to8(in);
    ASSERT_TRUE(r.ok);
    // The exact size must hold before the loop, which reads three bytes at a time and would
    // otherwise index past the end.
    ASSERT_EQ(r.v.size(), 3000u);
    for (size_t i = 0; i < r.v.size(); i += 3) {
        ASSERT_EQ(r.v[i], 0xE4);
        ASSERT_EQ(r.v[i + 1], 0xB8);
        ASSERT_EQ(r.v[i + 2], 0x80);
    }
    EXPECT_EQ(utf::worstcase(utf_16, utf_8, 1000), 3000u);
}

} // namespace brm
