// Tests of strings with their Unicode form: round trips among the three forms
// at the encoding limits, the ill-formed input each direction refuses (and
// that a refusal changes nothing), labels of empty strings, code-point order.
#include "brumel/text/adtutf.h"

#include "brumel/core/adtpkt.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brm {
namespace {

using bytes8 = std::vector<word1_t>;
using units16 = std::vector<char16_t>;
using points32 = std::vector<word4_t>;

// The element size of the vector becomes the width and the second number is the area in bytes, not
// a count: three char16_t units give width 2 and area 6.
template <class C>
string_t str(const std::vector<C>& v)
{
    return string_t(strhdl_t(v.data(), sizeof(C), xword_t(v.size() * sizeof(C))));
}

// The codes of s at width w; empty when s has another width.
template <class C>
std::vector<C> codes(const string_t& s)
{
    std::vector<C> out;
    // An empty string passes at whatever width it has, since unallocated results have width 0. A
    // wrong width gives one marker code instead (0xAD when C is one byte), which matches no
    // expected list, so each comparison below also checks the width.
    if (!s.isempty() && s.getwidth() != sizeof(C))
        return {C(0xBAD)};
    for (xword_t i = 0; i < s.getlength(); ++i)
        out.push_back(C(s[i]));
    return out;
}

// A string that holds s as it is under the label f, well formed or not.
ustring_t labelled(const string_t& s, utf_t f)
{
    // The label has to be set while the string is still empty, because setformat on a held text
    // would convert it. The assignment then goes through the base class, so the text is neither
    // checked nor converted and the label stays.
    ustring_t u;
    u.setformat(f);
    static_cast<string_t&>(u) = s;
    return u;
}

} // namespace

TEST(UnicodeString, WellFormedTextConvertsAmongAllThreeForms)
{
    struct Case {
        const char* why;
        bytes8 u8;
        units16 u16;
        points32 u32;
    };
    // The surrogate rows follow the UTF-16 rule. For U+1F600, 0x1F600 - 0x10000 = 0xF600; its
    // upper ten bits are 0x3D and its lower ten 0x200, which gives 0xD800 + 0x3D = 0xD83D and
    // 0xDC00 + 0x200 = 0xDE00.
    const std::vector<Case> cases = {
        {"ASCII", {0x41, 0x7F}, {0x41, 0x7F}, {0x41, 0x7F}},
        {"e acute, the two-byte form", {0xC3, 0xA9}, {0x00E9}, {0xE9}},
        {"first and last two-byte code points", {0xC2, 0x80, 0xDF, 0xBF}, {0x80, 0x7FF}, {0x80, 0x7FF}},
        {"first three-byte code point", {0xE0, 0xA0, 0x80}, {0x800}, {0x800}},
        {"last code point before the surrogates", {0xED, 0x9F, 0xBF}, {0xD7FF}, {0xD7FF}},
        {"first code point after the surrogates", {0xEE, 0x80, 0x80}, {0xE000}, {0xE000}},
        {"last single-unit code point", {0xEF, 0xBF, 0xBF}, {0xFFFF}, {0xFFFF}},
        {"U+1F600 needs a surrogate pair", {0xF0, 0x9F, 0x98, 0x80}, {0xD83D, 0xDE00}, {0x1F600}},
        {"first supplementary code point", {0xF0, 0x90, 0x80, 0x80}, {0xD800, 0xDC00}, {0x10000}},
        {"last code point", {0xF4, 0x8F, 0xBF, 0xBF}, {0xDBFF, 0xDFFF}, {0x10FFFF}},
        {"a zero code point is text like any other", {0x61, 0x00, 0x62}, {0x61, 0, 0x62}, {0x61, 0, 0x62}},
        {"mixed lengths in one text", {0x61, 0xC3, 0xA9, 0xE4, 0xB8, 0x80, 0xF0, 0x9F, 0x98, 0x80},
         {0x61, 0xE9, 0x4E00, 0xD83D, 0xDE00}, {0x61, 0xE9, 0x4E00, 0x1F600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Without a form argument, fromstring takes the form from the width of the source: 1 byte
        // is UTF-8, 2 UTF-16 and 4 UTF-32. Whatever the source, a non-empty text ends up held as
        // UTF-8, so the same checks serve all three.
        for (const string_t& s : {str(c.u8), str(c.u16), str(c.u32)}) {
            ustring_t u;
            ASSERT_TRUE(u.fromstring(s)) << "taken in the form of its width";
            EXPECT_TRUE(u.hasformat(utf_8)) << "and held as UTF-8";
            EXPECT_EQ(codes<word1_t>(u), c.u8);
            EXPECT_EQ(codes<char16_t>(u.tostring(utf_16)), c.u16);
            EXPECT_EQ(codes<word4_t>(u.tostring(utf_32)), c.u32);
        }
        // This chain converts in place, 8 to 16 to 32 to 16 to 8, with each step starting from the
        // result of the one before. The direct step from 8 to 32 is left to tostring above and to
        // the converting copy below.
        ustring_t u(str(c.u8), utf_8);
        ASSERT_TRUE(u.setformat(utf_16));
        EXPECT_EQ(u.getwidth(), 2u);
        EXPECT_EQ(codes<char16_t>(u), c.u16);
        ASSERT_TRUE(u.setformat(utf_32));
        EXPECT_EQ(codes<word4_t>(u), c.u32);
        ASSERT_TRUE(u.setformat(utf_16));
        EXPECT_EQ(codes<char16_t>(u), c.u16);
        ASSERT_TRUE(u.setformat(utf_8));
        EXPECT_EQ(codes<word1_t>(u), c.u8);
        const ustring_t w(u, utf_32);
        EXPECT_TRUE(w.hasformat(utf_32));
        EXPECT_EQ(codes<word4_t>(w), c.u32);
        EXPECT_TRUE(u.hasformat(utf_8)) << "the source of the copy keeps its form";
    }
}

TEST(UnicodeString, IllFormedUtf8IsRefusedAndChangesNothing)
{
    struct Case {
        const char* why;
        bytes8 in;
        bool accepted; // as UTF-8 text; the sequence rule lets encoded surrogates through
    };
    // The refused bytes would decode to a value that has a shorter form or lies out of range: E0
    // 9F BF gives 0x7FF, which fits two bytes, and F4 90 80 80 gives 0x110000. The two accepted
    // rows decode to 0xD800 and 0xDFFF.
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
        {"encoded high surrogate", {0xED, 0xA0, 0x80}, true},
        {"encoded low surrogate", {0xED, 0xBF, 0xBF}, true},
    };
    // The text held beforehand is not empty, so a refusal that cleared the string would show up as
    // well as one that stored part of the input.
    const bytes8 before = {0x6F, 0x6B};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ustring_t u(str(before), utf_8);
        EXPECT_EQ(u.fromstring(str(c.in), utf_8), c.accepted);
        EXPECT_EQ(codes<word1_t>(u), c.accepted ? c.in : before) << "a refusal keeps the text";

        // Held as UTF-8 all the same, no conversion out of it succeeds.
        ustring_t bad = labelled(str(c.in), utf_8);
        // The two accepted rows fail here too: an encoded surrogate may be stored as UTF-8 text
        // but has no UTF-16 or UTF-32 form. Acceptance by fromstring is therefore no promise that
        // a later setformat succeeds.
        EXPECT_FALSE(bad.setformat(utf_16));
        EXPECT_FALSE(bad.setformat(utf_32));
        EXPECT_TRUE(bad.hasformat(utf_8));
        EXPECT_EQ(codes<word1_t>(bad), c.in);
        // The one-argument tostring can report failure only through its result, and an empty text
        // gives the same unallocated string. A caller who must tell the two apart needs the form
        // below, which returns a bool and leaves its target alone on failure.
        EXPECT_EQ(bad.tostring(utf_16).getwidth(), 0u) << "a failed conversion gives the unallocated string";
        string_t out = str(before);
        EXPECT_FALSE(bad.tostring(utf_32, out));
        EXPECT_EQ(codes<word1_t>(out), before);
    }
}

TEST(UnicodeString, UnpairedSurrogatesAndNonScalarsAreRefused)
{
    struct Case {
        const char* why;
        utf_t form;
        string_t text;
        bool to8; // UTF-32 values past U+10FFFF still have a byte form
        bytes8 u8;
    };
    // Going to UTF-8, surrogates are refused but large UTF-32 values are not. Up to 0x1FFFFF they
    // get a four-byte form, even the F4 90 80 80 that is refused as UTF-8 input; from 0x200000,
    // which needs more than 21 bits, they become EF BF BD, the bytes of U+FFFD.
    const std::vector<Case> cases = {
        {"high surrogate followed by a letter", utf_16, str(units16{0xD800, 0x0041}), false, {}},
        {"high surrogate as the last unit", utf_16, str(units16{0x0041, 0xD800}), false, {}},
        {"low surrogate alone", utf_16, str(units16{0xDC00}), false, {}},
        {"low surrogate before a high one", utf_16, str(units16{0xDC00, 0xD800}), false, {}},
        {"two high surrogates", utf_16, str(units16{0xD800, 0xDBFF, 0xDC00}), false, {}},
        {"a surrogate code point", utf_32, str(points32{0xD800}), false, {}},
        {"the last surrogate code point", utf_32, str(points32{0xDFFF}), false, {}},
        {"just past U+10FFFF", utf_32, str(points32{0x110000}), true, {0xF4, 0x90, 0x80, 0x80}},
        {"the last four-byte value", utf_32, str(points32{0x1FFFFF}), true, {0xF7, 0xBF, 0xBF, 0xBF}},
        {"past the four-byte range", utf_32, str(points32{0x200000}), true, {0xEF, 0xBF, 0xBD}},
        {"the largest value", utf_32, str(points32{0x7FFFFFFF}), true, {0xEF, 0xBF, 0xBD}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ustring_t u;
        EXPECT_EQ(u.fromstring(c.text, c.form), c.to8);
        // For the refused rows the expected list is empty, since u held nothing before the call.
        EXPECT_EQ(codes<word1_t>(u), c.u8);

        ustring_t bad = labelled(c.text, c.form);
        // The target is the other of the two wide forms. UTF-8 would not do, as the rows marked
        // true do convert to it.
        const utf_t other = c.form == utf_16 ? utf_32 : utf_16;
        EXPECT_FALSE(bad.setformat(other));
        EXPECT_TRUE(bad.hasformat(c.form));
        // Comparison has to read code points, so a text with an unpaired surrogate has no order
        // even against itself. Code that sorts or searches such strings cannot count on a string
        // being equal to itself.
        if (c.form == utf_16) {
            EXPECT_EQ(bad.comparewith(bad).getcmp(), cmp_nd) << "not even equal to itself";
        }
    }
    // A constructor has no result to return, so its failure shows only in the string it leaves:
    // empty, and labelled UTF-8 rather than the UTF-16 that was asked for.
    const ustring_t failed(str(units16{0xDC00}), utf_16);
    EXPECT_TRUE(failed.isempty() && failed.hasformat(utf_8)) << "a failed construction is empty UTF-8";
}

TEST(UnicodeString, ThreeBytesPerUnitIsTheUtf16WorstCase)
{
    // U+4E00 is one UTF-16 unit and three UTF-8 bytes, so 1000 units need 3000. A surrogate pair
    // takes four bytes for two units, only two per unit, so three bytes per unit is enough room
    // for any UTF-16 text.
    ustring_t u(str(units16(1000, 0x4E00)), utf_16);
    ASSERT_EQ(u.getlength(), 3000u);
    for (xword_t i = 0; i < 3000; i += 3) {
        ASSERT_EQ(u[i], 0xE4u);
        ASSERT_EQ(u[i + 1], 0xB8u);
        ASSERT_EQ(u[i + 2], 0x80u);
    }
}

TEST(UnicodeString, EmptyStringsCarryOnlyALabel)
{
    ustring_t u;
    EXPECT_TRUE(u.hasformat(utf_8));
    EXPECT_TRUE(u.setformat(utf_32));
    EXPECT_TRUE(u.hasformat(utf_32));
    EXPECT_EQ(u.getwidth(), 0u) << "no block is made for a label";

    // This source is empty but has width 2, and the width alone decides the label, here UTF-16. A
    // non-empty source of the same width would have been converted and held as UTF-8.
    const string_t empty16(2, 0);
    ustring_t v;
    ASSERT_TRUE(v.fromstring(empty16));
    EXPECT_TRUE(v.hasformat(utf_16));
    EXPECT_TRUE(v.isempty());
    EXPECT_EQ(v.tostring(utf_8).getwidth(), 0u) << "an empty result is unallocated";

    // A text whose width is not its form's is not read in that form.
    ustring_t w;
    // The two bytes have the size of one UTF-16 unit, but the width is what counts, and it is 1.
    // The next line shows the same rule for setformat when the label and the width disagree.
    EXPECT_FALSE(w.fromstring(str(bytes8{0x41, 0x42}), utf_16));
    EXPECT_FALSE(labelled(str(bytes8{0x41, 0x42}), utf_32).setformat(utf_8));

    // The valid forms are the values 0 to 2. An unknown one is a caller's error and is raised,
    // while text that cannot be converted only gives false.
    EXPECT_EQ(codeof([&] { w.setformat(utf_t(3)); }), err::failed);
    EXPECT_EQ(codeof([&] { w.fromstring(str(bytes8{0x41}), utf_t(7)); }), err::failed);
    // The call above already requires that this error is raised; the catch only reads the file
    // name it carries.
    try {
        w.setformat(utf_t(3));
    } catch (const error_t& e) {
        EXPECT_STREQ(e.getfilename(), "adtutf");
    }
}

TEST(UnicodeString, OrderIsCodePointOrderWhateverTheForms)
{
    struct Case {
        ustring_t a, b;
        cmp_t expected;
        const char* why;
    };
    // Ordering by units would put U+1F600 first, since 0xD83D is below 0xFFFF; by code points
    // 0x1F600 is the greater. Both sides must therefore be decoded, and one that cannot be gives
    // cmp_nd instead of an order.
    const std::vector<Case> cases = {
        {labelled(str(bytes8{0x62}), utf_8), labelled(str(units16{0x61}), utf_16), cmp_gt, "UTF-8 b after UTF-16 a"},
        {labelled(str(bytes8{0xC3, 0xA9}), utf_8), labelled(str(points32{0xE9}), utf_32), cmp_eq, "one text in two forms"},
        {labelled(str(units16{0xD83D, 0xDE00}), utf_16), labelled(str(units16{0xFFFF}), utf_16), cmp_gt,
         "U+1F600 after U+FFFF, though its first unit is smaller"},
        {labelled(str(bytes8{0x61}), utf_8), labelled(str(bytes8{0x61, 0x62}), utf_8), cmp_lt, "shorter first"},
        {ustring_t(), labelled(str(bytes8{0x61}), utf_8), cmp_lt, "empty first"},
        {labelled(str(bytes8{0x61}), utf_8), labelled(str(units16{0xDC00}), utf_16), cmp_nd, "an ill-formed side"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ustring_t::compare(c.a, c.b).getcmp(), c.expected) << c.why;
    EXPECT_EQ(ustring_t::getdt(), tid_ustring);
    EXPECT_TRUE(ustring_t::sample().isempty() && ustring_t::sample().hasformat(utf_8));
    // Unlike setformat, these two mappings raise nothing for an unknown argument: format 9 falls
    // back to width 1, and width 3 to UTF-8.
    EXPECT_EQ(ustring_t::utf2wid(utf_16), 2u);
    EXPECT_EQ(ustring_t::utf2wid(utf_t(9)), 1u);
    EXPECT_EQ(ustring_t::wid2utf(4), utf_32);
    EXPECT_EQ(ustring_t::wid2utf(3), utf_8);
}

TEST(UnicodeString, SerializedFormIsTheTextThenTheFormat)
{
    struct Case {
        ustring_t value;
        bytes8 golden; // in a big-endian packet
        const char* why;
    };
    // The text is its width, its area in bytes and its characters, and the format word follows.
    // Only the numbers take the packet's byte order; the characters are copied as they lie in
    // memory, 68 00 for h on a little-endian machine. A text of width 0 has no area word, so an
    // empty label takes eight bytes.
    const std::vector<Case> cases = {
        {ustring_t(ustring_t(str(bytes8{0x68, 0x69}), utf_8), utf_16),
         {0, 0, 0, 2, /* width */ 0, 0, 0, 4, /* area */ 0x68, 0, 0x69, 0, /* characters */ 0, 0, 0, 1 /* format */},
         "UTF-16 \"hi\": characters in memory order, numbers big-endian"},
        {labelled(string_t(), utf_32), {0, 0, 0, 0, /* no text */ 0, 0, 0, 2 /* format */}, "an empty label"},
    };
    for (const Case& c : cases) {
        packetbuf_t pb(bo_big);
        // The refused call comes first on the same packet, so any byte it had written would spoil
        // the golden comparison below.
        EXPECT_FALSE(c.value.serialize(pb, false)) << "only appending writes";
        ASSERT_TRUE(c.value.serialize(pb, true)) << c.why;
        EXPECT_EQ(bytes8(pb.gethdl(), pb.gethdl() + pb.getsize()), c.golden) << c.why;
        ustring_t back;
        xword_t pos = 0;
        ASSERT_TRUE(back.deserialize(pb, pos)) << c.why;
        EXPECT_EQ(pos, c.golden.size());
        EXPECT_EQ(back.getformat(), c.value.getformat()) << c.why;
        // The base class comparison looks at the text alone, which is why the format has its own
        // check above.
        EXPECT_TRUE(back.string_t::comparewith(c.value).eq()) << c.why;
    }
}

TEST(UnicodeString, ReadingABadFormKeepsTheFormat)
{
    struct Case {
        bytes8 form;
        bool ok;
        utf_t format;
        bytes8 text;
        const char* why;
    };
    // Reading goes in two steps, text and then format, and a failure undoes neither. A bad or
    // missing format word leaves the new text "A" under the old format, while a cut text leaves
    // both old values.
    const std::vector<Case> cases = {
        {{0, 0, 0, 1, 0, 0, 0, 1, 0x41, 0, 0, 0, 0}, true, utf_8, {0x41}, "UTF-8 \"A\""},
        {{0, 0, 0, 1, 0, 0, 0, 1, 0x41, 0, 0, 0, 3}, false, utf_16, {0x41}, "format 3: the text read stays"},
        {{0, 0, 0, 1, 0, 0, 0, 1, 0x41, 0, 0, 0, 2}, false, utf_16, {0x41}, "a 1-byte text is no UTF-32"},
        {{0, 0, 0, 1, 0, 0, 0, 1, 0x41, 0, 0}, false, utf_16, {0x41}, "the format word is cut short"},
        {{0, 0, 0, 1, 0, 0, 0, 9, 0x41}, false, utf_16, {0x6F, 0x6B}, "the text is cut short"},
    };
    for (const Case& c : cases) {
        packetbuf_t pb(c.form.data(), xword_t(c.form.size()));
        // The packet is made from raw bytes, so its order must be set before the first number is
        // read.
        pb.setorder(bo_big);
        // The old label is UTF-16 although the text is one byte wide, so a kept format cannot be
        // confused with the UTF-8 that a successful read brings.
        ustring_t u = labelled(str(bytes8{0x6F, 0x6B}), utf_16);
        xword_t pos = 0;
        EXPECT_EQ(u.deserialize(pb, pos), c.ok) << c.why;
        EXPECT_EQ(u.getformat(), c.format) << c.why;
        EXPECT_EQ(codes<word1_t>(u), c.text) << c.why;
    }
}

} // namespace brm
