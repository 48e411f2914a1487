// Tests of shared strings: the block and its states, sharing, the edit and
// search operations with their edge cases, the width rule, the order, the
// folding of accented letters, the hash and the serialized form.
#include "brumel/containers/adtstr.h"

#include "brumel/core/adtpkt.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace brm {
namespace {

// Drives string_t mostly through tables: a row holds a starting text, an operation as a lambda,
// and the text, number or error code that must come out. The builders s1, s2 and s4 make strings
// of 1, 2 and 4 bytes per character, show turns a result into comparable text, and codeof turns a
// thrown error into its code. Loops work on a fresh string per row, so rows do not depend on each
// other, while the tests written as straight lines reuse variables and do depend on their order.
constexpr xword_t npos = string_t::npos;

// The byte count of 0 makes the handle take the text up to its zero character, so a literal with
// an embedded zero ends there, and "" gives an unallocated string. Rows that need an allocated
// empty string use string_t(width, 0) instead.
string_t s1(const char* t) { return string_t(strhdl_t(t, 1, 0)); }
string_t s2(const char16_t* t) { return string_t(strhdl_t(t, 2, 0)); }
string_t s4(const char32_t* t) { return string_t(strhdl_t(t, 4, 0)); }

// The codes of a string as text, for messages and comparisons: printable
// ASCII as itself, any other code in hex between braces; "<none>" for an
// unallocated string.
std::string show(const string_t& s)
{
    // Width 0 is what marks a string without a block. An allocated string of no characters skips
    // this branch and comes out as "", so the two kinds of empty string stay distinguishable in
    // expectations.
    if (s.getwidth() == 0)
        return "<none>";
    std::string out;
    for (xword_t i = 0; i < s.getlength(); ++i) {
        const xword_t c = s[i];
        // The longest output is two braces, eight hex digits for a 4-byte code and the ending
        // zero, 11 bytes, so 16 are enough.
        char hex[16];
        std::snprintf(hex, sizeof hex, "{%X}", c);
        // The format has no leading zeros, so 0xE9 shows as {E9} and a zero character as {0};
        // expected texts must be written the same way.
        out += c >= 0x20 && c < 0x7F ? std::string(1, char(c)) : std::string(hex);
    }
    return out;
}

TEST(SharedString, StatesOfTheBlock)
{
    const string_t none = s1("");
    EXPECT_EQ(none.getwidth(), 0u) << "text of no characters leaves no block";
    EXPECT_FALSE(none.hasdata());
    // An unallocated string still hands out a usable view: width 1, no bytes, and a pointer to a
    // zero character that may be read. A caller therefore needs no separate null check before
    // reading the text.
    const strhdl_t view = none.getstrhdl();
    EXPECT_EQ(view.getwidth(), 1u);
    EXPECT_EQ(view.getbytes(), 0u);
    EXPECT_EQ(*static_cast<const word1_t*>(view.getptr()), 0);

    // The arguments are width, then number of characters. Asking for none still allocates a block,
    // so the width is 2 here, where s1("") has width 0.
    const string_t allocated(2, 0);
    EXPECT_EQ(allocated.getwidth(), 2u);
    EXPECT_TRUE(allocated.isempty());
    EXPECT_EQ(allocated.getlength(), 0u);

    const string_t hi = s2(u"hi");
    EXPECT_EQ(hi.getwidth(), 2u);
    EXPECT_EQ(hi.getarea(), 4u);
    const word1_t* block = hi.getraw().gethdl();
    // Bytes 0 to 3 hold the width 2, bytes 4 to 7 the area 4 (two characters of 2 bytes), then
    // come 68 00 and 69 00 for "hi" and four zero bytes. The area counts bytes, not characters,
    // and leaves out the zero trail. The header words are expected in little-endian memory order.
    const std::vector<word1_t> expect = {2, 0, 0, 0, 4, 0, 0, 0, 0x68, 0, 0x69, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<word1_t>(block, block + 16), expect) << "width, area, characters, zero trail";

    EXPECT_EQ(show(string_t(strhdl_t("abcdef", 1, 4))), "abcd") << "a byte count copies that many";
    // Five bytes at 2 bytes per character hold two whole characters, 5 / 2 = 2, so the odd byte is
    // dropped and "ab" remains.
    EXPECT_EQ(show(string_t(strhdl_t(u"abc", 2, 5))), "ab") << "the byte count is cut to whole characters";
    EXPECT_EQ(show(string_t(strhdl_t(nullptr, 1, 4))), "<none>");
    EXPECT_EQ(show(string_t(strhdl_t("abc", 0, 3))), "<none>");
    EXPECT_EQ(codeof([] { string_t(strhdl_t("abc", 5, 0)); }), err::bounds);
    EXPECT_EQ(codeof([] { string_t(5, 1); }), err::bounds);
    // 0x3FFFFFFD characters of 4 bytes make 0xFFFFFFF4, which still fits 32 bits. The 8 header
    // bytes and the 4 zero bytes seen above would bring the total to 0x100000000, which does not,
    // so the request must fail instead of allocating a tiny block.
    EXPECT_EQ(codeof([] { string_t(4, 0x3FFFFFFD); }), err::noroom) << "an area of 0xFFFFFFF4 bytes";
}

// The queries read the block's header in place: width, area, length and
// the view agree with the header for every width and length, and a block
// of no characters gives the empty view.
TEST(SharedString, QueriesReadTheHeaderAtEveryWidth)
{
    // Width 3 has no literal type and so no builder; making the strings from width and count
    // covers it too. The characters themselves are not compared, only the header and the view.
    for (xword_t w = 1; w <= 4; ++w)
        for (xword_t n : {0u, 1u, 5u}) {
            SCOPED_TRACE(testing::Message() << "width " << w << ", " << n << " characters");
            const string_t s(w, n);
            EXPECT_EQ(s.getwidth(), w);
            EXPECT_EQ(s.getarea(), n * w);
            EXPECT_EQ(s.getlength(), n);
            EXPECT_EQ(s.isempty(), n == 0);
            const strhdl_t view = s.getstrhdl();
            EXPECT_EQ(view.getbytes(), n * w);
            // The view of an empty block reports width 1 whatever w is, so a caller can't learn
            // the string's width from it. Its pointer need not lie in the block, hence the pointer
            // check is skipped.
            if (n == 0) {
                EXPECT_EQ(view.getwidth(), 1u);
                continue;
            }
            EXPECT_EQ(view.getwidth(), w);
            // The 8 bytes are the two 4-byte header words, width and area.
            EXPECT_EQ(view.getptr(), s.getraw().gethdl() + 8) << "the characters follow the header";
        }
    const string_t none;
    EXPECT_EQ(none.getlength(), 0u);
    EXPECT_EQ(none.getarea(), 0u);
    EXPECT_EQ(none.getwidth(), 0u);
    EXPECT_EQ(none.getstrhdl().getbytes(), 0u);
}

TEST(SharedString, CopySharesAndAWriteDivorces)
{
    const string_t original = s1("abc");
    string_t copy(original);
    EXPECT_EQ(original.getrefc(), 2u);
    EXPECT_EQ(copy.getraw().gethdl(), original.getraw().gethdl());
    // The temporary made by mid(0) drops its reference at the end of this statement, so the count
    // is back at 2 before the write below.
    EXPECT_EQ(original.mid(0).getraw().gethdl(), original.getraw().gethdl()) << "mid(0) shares";

    // The block has two holders here, so setord must give copy a block of its own before it
    // changes the character. Afterwards each string is the single holder of its block, which is
    // why both counts below are 1.
    copy.setord(1, 'X');
    EXPECT_EQ(show(copy), "aXc");
    EXPECT_EQ(show(original), "abc");
    EXPECT_EQ(original.getrefc(), 1u);
    EXPECT_EQ(copy.getrefc(), 1u);

    string_t other = original;
    other.append(s1("d"));
    EXPECT_EQ(show(original), "abc");
    EXPECT_EQ(show(other), "abcd");
}

// Where an assigned text goes: the string's own block, a new one, or
// either (a private block grown past its room may move).
enum class strassignblock_e { same, fresh, any };

// Assigning text over a string that alone holds its block writes that
// block; a block shared with a copy is never written, and text that lies
// in the string's own block is read before it is overwritten.
TEST(SharedString, AssignWritesOnlyAPrivateBlock)
{
    using enum strassignblock_e;
    // The last two rows pass a pointer into the string's own characters: offset 2 and 3 bytes of
    // "abcdefgh" give "cde", offset 5 gives "fgh". Overwriting the block first would destroy the
    // source, so a fresh block is expected even where the string is its only holder.
    const struct {
        const char* why;
        const char* start;
        bool copied; // a copy made before the assign, which must keep its text
        std::function<void(string_t&)> op;
        std::string expect;
        strassignblock_e block;
    } cases[] = {
        {"shorter text in a private block", "abcdefgh", false, [](string_t& s) { s.assign(strhdl_t("xyz", 1, 3)); },
         "xyz", same},
        {"the same block grows back within its room", "abcdefgh", false,
         [](string_t& s) {
             // Shrinking to one character must not give up the room of the block, otherwise the
             // eight characters of the next assign would need a new one and the address would
             // change.
             s.assign(strhdl_t("x", 1, 1));
             s.assign(strhdl_t("ABCDEFGH", 1, 8));
         },
         "ABCDEFGH", same},
        {"wider text that fits", "abcdefgh", false, [](string_t& s) { s.assign(strhdl_t(u"xy", 2, 4)); }, "xy", same},
        {"a shared block", "abcdefgh", true, [](string_t& s) { s.assign(strhdl_t("xyz", 1, 3)); }, "xyz", fresh},
        {"text beyond the room of a private block", "ab", false, [](string_t& s) { s.assign(strhdl_t("a longer text", 1, 0)); },
         "a longer text", any},
        {"text from the string's own block", "abcdefgh", false,
         [](string_t& s) { s.assign(strhdl_t(static_cast<const word1_t*>(s.getstrhdl().getptr()) + 2, 1, 3)); },
         "cde", fresh},
        {"text from the shared block", "abcdefgh", true,
         [](string_t& s) { s.assign(strhdl_t(static_cast<const word1_t*>(s.getstrhdl().getptr()) + 5, 1, 3)); },
         "fgh", fresh},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        string_t s = s1(c.start);
        // Without a copy this is an unallocated string, which leaves s as the single holder of its
        // block; with one, the count is 2 and the operation must not write in place.
        const string_t copy = c.copied ? s : string_t();
        // The address is kept for comparison only. After the operation the block may have been
        // released, so it must not be read through this pointer.
        const word1_t* block = s.getraw().gethdl();
        c.op(s);
        EXPECT_EQ(show(s), c.expect);
        if (c.block != any) {
            // One comparison serves both outcomes: for same the addresses must match, for fresh
            // they must differ.
            EXPECT_EQ(s.getraw().gethdl() == block, c.block == same);
        }
        if (c.copied) {
            EXPECT_EQ(show(copy), c.start);
            // Once s has moved to its new block it must have let go of the old one, leaving the
            // copy as the only holder. A count of 2 would mean a leaked reference.
            EXPECT_EQ(copy.getrefc(), 1u);
        }
    }
}

// One edit: the text it starts from, what it does (returning a count or a
// length where the operation has one), the text it leaves ("<none>" for an
// unallocated string) and the number it returns.
struct editcase {
    const char* why;
    string_t text;
    std::function<xword_t(string_t&)> op;
    std::string expect;
    xword_t result;
};

// An operation without a count of its own reports getlength() after the edit, so the result column
// checks the returned reference or length as well as the text.
TEST(SharedString, EditTable)
{
    // In "aaaa", "aa" is counted at 0, 1 and 2, giving 3, but removed at 0 and 2, giving 2. In
    // "aaa" a shrinking replaceach takes the match at 0 ("b" + "a"), a growing one the match at 1
    // ("a" + "xyz"). replace(1, 5, "XY") overwrites only as many characters as the replacement
    // has, giving "aXYd", while replacei removes the whole range and then inserts. With the string
    // as its own argument, the old text must be used: "ab" inserted at 1 gives a + ab + b.
    const std::vector<editcase> cases = {
        {"counteach counts overlaps", s1("aaaa"), [](string_t& s) { return s.counteach(s1("aa")); }, "aaaa", 3},
        {"counteach of a missing text", s1("abc"), [](string_t& s) { return s.counteach(s1("x")); }, "abc", 0},
        {"removeach does not overlap", s1("aaaa"), [](string_t& s) { return s.removeach(s1("aa")); }, "<none>", 2},
        {"removeach keeps the rest", s1("xabyabz"), [](string_t& s) { return s.removeach(s1("ab")); }, "xyz", 2},
        {"removeach of itself", s1("ab"), [](string_t& s) { return s.removeach(s); }, "<none>", 1},
        {"replaceach shrinking scans left to right", s1("aaa"),
         [](string_t& s) { return s.replaceach(s1("aa"), s1("b")); }, "ba", 1},
        {"replaceach growing: the rightmost occurrence wins", s1("aaa"),
         [](string_t& s) { return s.replaceach(s1("aa"), s1("xyz")); }, "axyz", 1},
        {"replaceach growing, several", s1("abcab"), [](string_t& s) { return s.replaceach(s1("ab"), s1("XYZ")); },
         "XYZcXYZ", 2},
        {"replaceach same length", s1("a-b-c"), [](string_t& s) { return s.replaceach(s1("-"), s1("+")); }, "a+b+c",
         2},
        {"replaceach with an empty replacement removes", s1("a-b"),
         [](string_t& s) { return s.replaceach(s1("-"), string_t()); }, "ab", 1},
        {"replaceach of a missing pattern", s1("abc"), [](string_t& s) { return s.replaceach(s1("x"), s1("yy")); },
         "abc", 0},
        {"replaceach with itself as the replacement", s1("ab"),
         [](string_t& s) { return s.replaceach(s1("b"), s); }, "aab", 1},
        {"replace overwrites, cut to the replacement", s1("abcd"),
         [](string_t& s) { return s.replace(1, 5, s1("XY")).getlength(); }, "aXYd", 4},
        {"replace cut at the end", s1("abcd"), [](string_t& s) { return s.replace(3, 2, s1("XY")).getlength(); },
         "abcX", 4},
        {"replace with an empty text removes", s1("abcd"),
         [](string_t& s) { return s.replace(1, 2, string_t()).getlength(); }, "ad", 2},
        {"replacei removes and inserts", s1("abcd"), [](string_t& s) { return s.replacei(1, 2, s1("XYZ")).getlength(); },
         "aXYZd", 5},
        {"replacei at the end appends", s1("abcd"), [](string_t& s) { return s.replacei(2, 9, s1("XY")).getlength(); },
         "abXY", 4},
        {"replacei of everything takes the text", s1("ab"), [](string_t& s) { return s.replacei(0, 2, s1("Q")).getlength(); },
         "Q", 1},
        {"insert at the length appends", s1("abcd"), [](string_t& s) { return s.insert(4, s1("XY")); }, "abcdXY", 6},
        {"insert in the middle", s1("abcd"), [](string_t& s) { return s.insert(1, s1("XY")); }, "aXYbcd", 6},
        {"insert of an empty text", s1("abcd"), [](string_t& s) { return s.insert(2, string_t()); }, "abcd", 4},
        {"insert of itself", s1("ab"), [](string_t& s) { return s.insert(1, s); }, "aabb", 4},
        {"prepend into an empty string", string_t(), [](string_t& s) { return s.prepend(s1("ab")).getlength(); },
         "ab", 2},
        {"remove cut at the end", s1("abcd"), [](string_t& s) { return s.remove(1, 100); }, "a", 1},
        {"remove of everything", s1("abcd"), [](string_t& s) { return s.remove(0, 4); }, "<none>", 0},
        {"remove of none", s1("abcd"), [](string_t& s) { return s.remove(9, 0); }, "abcd", 4},
        {"ltrim", s1("abcd"), [](string_t& s) { return s.ltrim(3); }, "d", 1},
        {"rtrim", s1("abcd"), [](string_t& s) { return s.rtrim(3); }, "a", 1},
        {"rtrim of everything", s1("abcd"), [](string_t& s) { return s.rtrim(4); }, "<none>", 0},
        {"truncate keeps the front", s1("abcd"), [](string_t& s) { return s.truncate(2).getlength(); }, "ab", 2},
        {"truncate to 0", s1("abcd"), [](string_t& s) { return s.truncate(0).getlength(); }, "<none>", 0},
        {"truncate longer than the text", s1("ab"), [](string_t& s) { return s.truncate(9).getlength(); }, "ab", 2},
        {"expand keeps the text", s1("ab"),
         [](string_t& s) {
             // The argument is the new length, not an increase: "ab" becomes 4 characters long.
             // The length is taken before the cut below, which drops the two added characters
             // because their codes are not part of what is checked.
             const xword_t n = s.expand(4).getlength();
             s.truncate(2);
             return n;
         },
         "ab", 4},
        {"reverse", s1("abc"), [](string_t& s) { return s.reverse().getlength(); }, "cba", 3},
        {"replicate a text", s1("ab"), [](string_t& s) { return s.replicate(s1("xy"), 3).getlength(); }, "xyxyxy",
         6},
        {"replicate 0 times", s1("ab"), [](string_t& s) { return s.replicate(s1("xy"), 0).getlength(); }, "<none>",
         0},
        {"replicate a code", string_t(), [](string_t& s) { return s.replicate(1, 3, 'z').getlength(); }, "zzz", 3},
        {"makefrom a substring cuts the count", s1("abcd"), [](string_t& s) { return s.makefrom(s, 2, 9).getlength(); },
         "cd", 2},
        {"makefrom two strings, one of them itself", s1("ab"),
         [](string_t& s) { return s.makefrom(s1("x"), s).getlength(); }, "xab", 3},
        {"setchat", s1("abc"), [](string_t& s) { return s.setchat(1, s1("XY")).getlength(); }, "aXc", 3},
        {"setord past the end does nothing", s1("abc"),
         [](string_t& s) {
             // Index 3 equals the length of "abc". Writing there is silently ignored, unlike
             // getord and getchat, which raise err::bounds at the length.
             s.setord(3, 'X');
             return s.getlength();
         },
         "abc", 3},
        {"append to an empty string shares", string_t(), [](string_t& s) { return s.append(s1("q")).getlength(); },
         "q", 1},
        {"operator<< appends", s1("a"), [](string_t& s) { return (s << s1("b") << s1("c")).getlength(); }, "abc",
         3},
    };
    for (const editcase& c : cases) {
        // The copy shares its block with the row's text, so an edit starts from a block with other
        // holders and has to divorce before it writes.
        string_t s = c.text;
        const string_t before(c.text);
        const xword_t got = c.op(s);
        EXPECT_EQ(show(s), c.expect) << c.why;
        EXPECT_EQ(got, c.result) << c.why;
        EXPECT_EQ(show(before), show(c.text)) << c.why << ": the shared original is unchanged";
    }
}

TEST(SharedString, EditsRefuseBadPositionsAndChangeNothing)
{
    struct failcase {
        const char* why;
        std::function<void(string_t&)> op;
        xword_t code;
    };
    // The limits differ by operation on the 4 characters of "abcd". Insert accepts position 4, as
    // an append, and refuses 5 even for an empty text. Remove refuses position 4 when it has
    // something to remove, yet the edit table shows that remove(9, 0) passes, since a count of 0
    // does nothing.
    const std::vector<failcase> cases = {
        {"replace past the end", [](string_t& s) { s.replace(9, 1, s1("X")); }, err::bounds},
        {"insert past the length", [](string_t& s) { s.insert(5, s1("X")); }, err::bounds},
        {"insert of an empty text past the length", [](string_t& s) { s.insert(5, string_t()); }, err::bounds},
        {"remove at the length", [](string_t& s) { s.remove(4, 1); }, err::bounds},
        {"getord at the length", [](string_t& s) { s.getord(4); }, err::bounds},
        {"getchat at the length", [](string_t& s) { s.getchat(4); }, err::bounds},
        {"chkisindex at the length", [](string_t& s) { s.chkisindex(4); }, err::bounds},
        {"substring starting at the length", [](string_t& s) { string_t(s, 4, 1); }, err::bounds},
        {"makebuffer of width 5", [](string_t& s) { s.makebuffer(5, 1); }, err::bounds},
        {"a result of 0xFFFFFFF4 bytes", [](string_t& s) { s.append(string_t(s, 0x3FFFFFFF)); }, err::noroom},
    };
    for (const failcase& c : cases) {
        string_t s = s1("abcd");
        EXPECT_EQ(codeof([&] { c.op(s); }), c.code) << c.why;
        // A refused edit must leave the text whole, so the checks have to come before the first
        // change to the string.
        EXPECT_EQ(show(s), "abcd") << c.why;
    }
    string_t none;
    EXPECT_EQ(codeof([&] { none.expand(3); }), err::nodata);
    EXPECT_EQ(codeof([&] { none.access(); }), err::nodata);
    // This is the exception to the bounds rule above: index 3 is outside an unallocated string,
    // but getchat returns an empty string instead of raising an error.
    EXPECT_EQ(show(none.getchat(3)), "<none>") << "an empty string answers getchat with an empty string";
}

struct searchcase {
    const char* why;
    string_t text;
    // The string is passed as const, so a search can't edit the row's text. Yes-or-no operations
    // are converted to 0 or 1 to fit the same column.
    std::function<xword_t(const string_t&)> op;
    xword_t expect;
};

TEST(SharedString, SearchTable)
{
    // The end of a range is the index of the last character allowed, and the whole match must lie
    // within it: in "abab", rfind of "ab" over 0..2 gives 0, because the match at 2 ends at 3. The
    // last row guards against cutting the code to the string's width: the low byte of 0x161 is
    // 0x61, which is 'a', and a search that masked it would report a false match at 0.
    const std::vector<searchcase> cases = {
        {"find from the start", s1("abcabc"), [](const string_t& s) { return s.find(s1("ca")); }, 2},
        {"find must end inside the range", s1("abc"), [](const string_t& s) { return s.find(s1("c"), 0, 1); }, npos},
        {"find with start past the end", s1("abc"), [](const string_t& s) { return s.find(s1("a"), 3); }, npos},
        {"find with end before start", s1("abc"), [](const string_t& s) { return s.find(s1("b"), 2, 1); }, npos},
        {"find an empty text", s1("abc"), [](const string_t& s) { return s.find(string_t()); }, npos},
        {"find in an empty text", string_t(), [](const string_t& s) { return s.find(s1("a")); }, npos},
        {"find a longer text", s1("ab"), [](const string_t& s) { return s.find(s1("abc")); }, npos},
        {"find from a start", s1("abab"), [](const string_t& s) { return s.find(s1("ab"), 1); }, 2},
        {"find a self-overlapping text", s1("aabaabaaba"), [](const string_t& s) { return s.find(s1("aaba"), 1); }, 3},
        {"rfind the last", s1("abab"), [](const string_t& s) { return s.rfind(s1("ab"), 0, npos); }, 2},
        {"rfind inside a range", s1("abab"), [](const string_t& s) { return s.rfind(s1("ab"), 0, 2); }, 0},
        {"rfind not before start", s1("abab"), [](const string_t& s) { return s.rfind(s1("ab"), 1, 2); }, npos},
        {"findch", s1("abcb"), [](const string_t& s) { return s.findch('b'); }, 1},
        {"findch from a start", s1("abcb"), [](const string_t& s) { return s.findch('b', 2); }, 3},
        {"findch past the range", s1("abcb"), [](const string_t& s) { return s.findch('c', 0, 1); }, npos},
        {"rfindch", s1("abcb"), [](const string_t& s) { return s.rfindch('b'); }, 3},
        {"rfindch inside a range", s1("abcb"), [](const string_t& s) { return s.rfindch('b', 0, 2); }, 1},
        {"rfindch start at the length", s1("abcb"), [](const string_t& s) { return s.rfindch('b', 4); }, npos},
        {"at a part of the other text", s1("abcd"), [](const string_t& s) { return xword_t(s.at(1, s1("xbcx"), 1, 2)); }, 1},
        {"at runs out of this text", s1("abcd"), [](const string_t& s) { return xword_t(s.at(3, s1("de"))); }, 0},
        {"at with the other position past its end", s1("abcd"),
         [](const string_t& s) { return xword_t(s.at(0, s1("ab"), 2)); }, 0},
        {"atend", s1("abcd"), [](const string_t& s) { return xword_t(s.atend(s1("cd"))); }, 1},
        {"atend of an empty text", s1("abcd"), [](const string_t& s) { return xword_t(s.atend(string_t())); }, 0},
        {"atend of two empty texts", string_t(), [](const string_t& s) { return xword_t(s.atend(string_t())); }, 1},
        {"a 2-byte text found in a 1-byte one", s1("xhiy"), [](const string_t& s) { return s.find(s2(u"hi")); }, 1},
        {"a code beyond the width is not found", s1("a"), [](const string_t& s) { return s.findch(0x161); }, npos},
    };
    for (const searchcase& c : cases)
        EXPECT_EQ(c.op(c.text), c.expect) << c.why;
}

// Every text of up to 7 characters over "ab" against every pattern of up to
// 3: find, rfind and counteach agree with a plain scan at every start and
// end, which catches a shift of the window that skips an occurrence.
TEST(SharedString, SearchesAgreeWithAPlainScan)
{
    // The list grows while it is walked: each text shorter than 7 adds itself plus "a" and plus
    // "b". Texts therefore come in order of length, and the loop can stop at the first one of
    // length 7, with 1 + 2 + 4 + ... + 128 = 255 texts in the list. Indexing is needed because
    // push_back may move the elements.
    std::vector<std::string> texts = {""};
    for (size_t i = 0; i < texts.size() && texts[i].size() < 7; ++i) {
        texts.push_back(texts[i] + "a");
        texts.push_back(texts[i] + "b");
    }
    for (const std::string& text : texts) {
        const string_t t = s1(text.c_str());
        const xword_t n = xword_t(text.size());
        for (const std::string& pat : texts) {
            // Patterns come from the same list, and this keeps the 2 + 4 + 8 = 14 of length 1 to
            // 3. An empty pattern is left out because find answers npos for it, where the plain
            // scan would match at each position.
            if (pat.empty() || pat.size() > 3)
                continue;
            const string_t p = s1(pat.c_str());
            const xword_t m = xword_t(pat.size());
            xword_t overlapping = 0;
            // Written as a sum because n - m would wrap around for a pattern longer than the text.
            // Moving on by one position each time counts overlapping matches, as counteach does.
            for (xword_t q = 0; q + m <= n; ++q)
                overlapping += text.compare(q, m, pat) == 0;
            EXPECT_EQ(t.counteach(p), overlapping) << text << " / " << pat;
            // An empty text never enters this loop, so for it only counteach is compared.
            for (xword_t start = 0; start < n; ++start) {
                for (xword_t end = start; end < n; ++end) {
                    xword_t first = npos;
                    xword_t last = npos;
                    // end is inclusive, so a match at q has to satisfy q + m - 1 <= end. With m =
                    // 2 and end = 2 the last start tried is 1.
                    for (xword_t q = start; q + m <= end + 1; ++q) {
                        if (text.compare(q, m, pat) != 0)
                            continue;
                        // first is set once and then kept, while last is overwritten by each
                        // match, so a single pass gives the expected answers for both find and
                        // rfind.
                        if (first == npos)
                            first = q;
                        last = q;
                    }
                    EXPECT_EQ(t.find(p, start, end), first) << text << " / " << pat << " " << start << ".." << end;
                    EXPECT_EQ(t.rfind(p, start, end), last) << text << " / " << pat << " " << start << ".." << end;
                }
            }
        }
    }
}

TEST(SharedString, SlicesAreNewStringsAndEmptyResultsAreUnallocated)
{
    const string_t abc = s1("abc");
    EXPECT_EQ(show(abc.mid(1)), "bc");
    // For mid, a start equal to the length gives an empty result and no error, whereas the
    // constructor from a substring raises err::bounds when it starts there with a count of 1.
    EXPECT_EQ(show(abc.mid(3)), "<none>");
    EXPECT_EQ(show(abc.mid(1, 1)), "b");
    // The call operator takes a start and a count like mid; 9 is cut to the two characters that
    // remain after index 1.
    EXPECT_EQ(show(abc(1, 9)), "bc");
    EXPECT_EQ(show(abc.mid(1, 0)), "<none>");
    EXPECT_EQ(show(abc.left(0)), "<none>");
    EXPECT_EQ(show(abc.left(2)), "ab");
    EXPECT_EQ(show(abc.right(10)), "abc");
    EXPECT_EQ(show(abc.right(1)), "c");
    EXPECT_EQ(show(abc.getchat(2)), "c");
    EXPECT_EQ(show(string_t(abc, 1, 0)), "<none>");
}

TEST(SharedString, WidthRuleWidensTheNarrowerAndNeverNarrows)
{
    string_t ab = s1("ab");
    // The appended character has 2 bytes, so the two 1-byte characters already present are widened
    // and the whole string takes width 2. A string has one width for all its characters.
    ab.append(s2(u"\u00e9"));
    EXPECT_EQ(ab.getwidth(), 2u);
    EXPECT_EQ(ab.getord(2), 0xE9u);
    EXPECT_EQ(show(ab), "ab{E9}");

    string_t wide = s4(U"x\U0001F600y");
    // After the replacement all three codes would fit one byte, but the width stays 4: edits do
    // not look for a smaller width.
    wide.replace(1, 1, s1("-"));
    EXPECT_EQ(wide.getwidth(), 4u) << "a narrower operand does not narrow the string";
    EXPECT_EQ(show(wide), "x-y");

    string_t narrow = s1("a-b");
    EXPECT_EQ(narrow.replaceach(s1("-"), s4(U"\U0001F600")), 1u);
    EXPECT_EQ(narrow.getwidth(), 4u);
    EXPECT_EQ(narrow.getord(1), 0x1F600u);

    const string_t w2 = s2(u"\u0161a");
    // The second argument is the width to read the code at: 0x161 cut to one byte is 0x61, and at
    // 4 bytes it is returned unchanged.
    EXPECT_EQ(w2.getord(0, 1), 0x61u) << "a smaller width masks the code";
    EXPECT_EQ(w2.getord(0, 4), 0x161u);

    string_t out;
    EXPECT_TRUE(s1("ab").widen(4, out));
    EXPECT_EQ(out.getwidth(), 4u);
    EXPECT_EQ(out.getord(1), 0x62u);
    // out serves as both source and target. It has width 4 from the call above, so widening to 2
    // is refused, as is widening an unallocated string.
    EXPECT_FALSE(out.widen(2, out));
    EXPECT_FALSE(string_t().widen(2, out));
    // Narrowing drops the high bytes without an error: 0x161 becomes 0x61. Success therefore does
    // not mean that the text survived unchanged.
    EXPECT_TRUE(w2.narrow(1, out));
    EXPECT_EQ(out.getwidth(), 1u);
    EXPECT_EQ(out.getord(0), 0x61u);
    EXPECT_FALSE(w2.narrow(4, out));
    EXPECT_FALSE(w2.narrow(0, out));
    const string_t shared = s2(u"q");
    EXPECT_TRUE(shared.widen(2, out));
    EXPECT_EQ(out.getraw().gethdl(), shared.getraw().gethdl()) << "the same width shares";

    // The static forms take the source width, the target width and a code changed in place. The
    // code is first cut to the source width, so 0x12345 read as 2 bytes becomes 0x2345. The later
    // calls go on with that value: the refused one changes nothing that matters, and narrowing to
    // one byte leaves 0x45.
    xword_t code = 0x12345;
    EXPECT_TRUE(string_t::widen(2, 4, code));
    EXPECT_EQ(code, 0x2345u);
    EXPECT_FALSE(string_t::widen(4, 2, code));
    EXPECT_TRUE(string_t::narrow(4, 1, code));
    EXPECT_EQ(code, 0x45u);
    EXPECT_FALSE(string_t::narrow(1, 2, code));
}

TEST(SharedString, OrderPutsUnallocatedFirstAndComparesCodes)
{
    struct ordercase {
        string_t a;
        string_t b;
        cmp_t expect;
        const char* why;
    };
    // The accented letter is 0xE9 and 'z' is 0x7A; compared as signed bytes the order would flip.
    // Length counts only when one text is a prefix of the other: "b" comes after "ab" although it
    // is shorter.
    const std::vector<ordercase> cases = {
        {string_t(), string_t(), cmp_eq, "two unallocated strings"},
        {string_t(), string_t(1, 0), cmp_lt, "unallocated before allocated and empty"},
        {string_t(1, 0), s1("a"), cmp_lt, "empty before text"},
        {s1("ab"), s1("abc"), cmp_lt, "a prefix first"},
        {s2(u"\u00e9"), s1("z"), cmp_gt, "codes compare unsigned across widths"},
        {s1("abc"), s2(u"abc"), cmp_eq, "the same codes at two widths"},
        {s4(U"b"), s1("ab"), cmp_gt, "the first difference decides"},
    };
    for (const ordercase& c : cases) {
        EXPECT_EQ(string_t::compare(c.a, c.b).getcmp(), c.expect) << c.why;
        // Swapping the operands and inverting the answer with ~ must give the same result, which
        // checks that the order is consistent from both sides.
        EXPECT_EQ((~string_t::compare(c.b, c.a)).getcmp(), c.expect) << c.why << " (reversed)";
    }
    EXPECT_TRUE(s1("a") < s1("b"));
    EXPECT_TRUE(s1("a") == s2(u"a"));
    EXPECT_TRUE(s1("b") >= s1("a"));
}

TEST(SharedString, DenationalizeFoldsLatinOneLetters)
{
    struct foldcase {
        string_t text;
        std::string expect;
    };
    // The literals are split after an escape, as in "\xE7" "ade", because a hex escape takes all
    // hex digits that follow, and a, d and e are hex digits. Folding can lengthen the text, since
    // 0xC6 becomes "AE", and it leaves 0xDD and 0xFD as they are.
    const std::vector<foldcase> cases = {
        {s1("\xC6on fa\xE7" "ade"), "AEon facade"},
        {s1("Stra\xDF" "e"), "Strabe"},
        {s2(u"\u00c6on fa\u00e7ade \u00e6"), "AEon facade ae"},
        {s4(U"\u00c0\u00ff\u00b5\u00dd\u00fd"), "Ayu{DD}{FD}"},
        {s1("\xD8\xF8\xD1\xF1\xCF\xEF\xCA\xEA\xDC\xFC\xC5\xE5"), "OoNnIiEeUuAa"},
    };
    for (const foldcase& c : cases) {
        string_t s = c.text;
        // Taken before the call because denationalize edits s itself; the folded letters must be
        // stored at the width the string had.
        const xword_t width = s.getwidth();
        EXPECT_EQ(show(s.denationalize()), c.expect);
        EXPECT_EQ(s.getwidth(), width);
    }
}

TEST(SharedString, HashIsLookupTwoOverTheCharacterBytes)
{
    // Computed once by an independent script from the published algorithm.
    struct hashcase {
        string_t text;
        xword_t seed;
        xword_t expect;
    };
    // "ab" at width 1 and at width 2 has different hashes, because the zero high bytes are hashed
    // too. The two strings still compare equal, so equal strings are sure to share a hash only
    // when their widths match.
    const std::vector<hashcase> cases = {
        {string_t(), 0, 0xBD49D10Du},
        {string_t(), 7, 0x17C6F823u},
        {s1("ab"), 0, 0x9879AC41u},
        {s2(u"ab"), 0, 0x65FE5B6Fu},
        {s1("a"), 0x12345678u, 0xDF462A3Eu},
        {s1("Hello, world"), 0, 0xFA60F0E7u},
        {s1("The quick brown fox jumps over"), 13, 0x38249832u},
        {s4(U"Tolvane"), 1, 0x9D2B7725u},
    };
    for (const hashcase& c : cases)
        EXPECT_EQ(c.text.gethash(c.seed), c.expect) << show(c.text) << " seed " << c.seed;
    // compare puts the unallocated string before the allocated empty one, but both have no bytes
    // to hash, so the hash depends on the seed alone.
    EXPECT_EQ(string_t(1, 0).gethash(7), string_t().gethash(7)) << "allocated and unallocated empty strings";
}

TEST(SharedString, QueriesAndTextFromBuffers)
{
    // Starting from 9 shows that the call writes both variables; for an empty string it sets them
    // to 0 and returns 0. Otherwise the return value is the number of characters, 3 for the first
    // text.
    xword_t lo = 9;
    xword_t hi = 9;
    EXPECT_EQ(s1("b\xE9" "a").getminmax(lo, hi), 3u);
    EXPECT_EQ(lo, 0x61u);
    EXPECT_EQ(hi, 0xE9u) << "codes compare unsigned";
    EXPECT_EQ(string_t(1, 0).getminmax(lo, hi), 0u);
    EXPECT_EQ(lo + hi, 0u);
    EXPECT_TRUE(s1("x").hasulen());
    EXPECT_FALSE(s1("xy").hasulen());
    EXPECT_TRUE(s1("xy").isindex(1));
    EXPECT_FALSE(s1("xy").isindex(2));

    // getdata gives the characters alone, without the header and the zero trail, hence 4 bytes for
    // "hi".
    const buffer_t data = s2(u"hi").getdata();
    EXPECT_EQ(bytesof(data), (bytes_t{0x68, 0, 0x69, 0}));
    EXPECT_FALSE(string_t(1, 0).getdata().hasdata());

    const word1_t zeroed[] = {0x61, 0x62, 0, 0x63};
    // All 4 bytes go in, including the zero in the middle; the next buffer takes only the first
    // two and so has no zero character to stop at.
    const buffer_t withzero(zeroed, 4);
    const buffer_t unterminated(zeroed, 2);
    // With two arguments the second is the width and the whole buffer is taken, zeros included.
    // With three, the byte count comes before the width, and a count of 0 means up to the zero
    // character or the end of the buffer.
    EXPECT_EQ(show(string_t(withzero, 1)), "ab{0}c") << "the whole buffer";
    EXPECT_EQ(show(string_t(withzero, 0, 1)), "ab") << "a byte count of 0 stops at the zero character";
    EXPECT_EQ(show(string_t(unterminated, 0, 1)), "ab") << "and at the end of the buffer";
    // Three bytes hold one whole 2-byte character, 61 62, which is read low byte first as 0x6261.
    EXPECT_EQ(show(string_t(withzero, 3, 2)), "{6261}") << "whole 2-byte characters of the first 3 bytes";
    EXPECT_EQ(show(string_t(withzero, 0)), "<none>");
    EXPECT_EQ(show(string_t(buffer_t(), 1)), "<none>");
    EXPECT_EQ(show(string_t(s1("x"), withzero, 2, 1)), "xab");
    string_t appended = s1("x");
    // The calls run left to right: the append stops at the zero and gives "xab", then the prepend
    // puts the whole 2-byte buffer in front, giving "abxab".
    appended.append(withzero, 0, 1).prepend(unterminated, 1);
    EXPECT_EQ(show(appended), "abxab");
    EXPECT_EQ(show(strhdl_t::init(u"q\u0161", 2, 0)), "q{161}");
}

TEST(SharedString, SerializedFormPerWidth)
{
    struct formcase {
        const char* why;
        string_t text;
        byteorder_t order;
        bytes_t form;
    };
    // Packet order applies to the two header words only. The characters of "hi" are 68 00 69 00 in
    // both orders, so the reader must not swap them.
    const std::vector<formcase> cases = {
        // width | area (both xword_t, packet order) | characters as in memory
        {"2-byte, big-endian", s2(u"hi"), bo_big, {0, 0, 0, 2, /**/ 0, 0, 0, 4, /**/ 0x68, 0, 0x69, 0}},
        {"2-byte, little-endian", s2(u"hi"), bo_little, {2, 0, 0, 0, /**/ 4, 0, 0, 0, /**/ 0x68, 0, 0x69, 0}},
        {"1-byte, big-endian", s1("ab"), bo_big, {0, 0, 0, 1, /**/ 0, 0, 0, 2, /**/ 0x61, 0x62}},
        {"4-byte, big-endian", s4(U"\U0001F600"), bo_big, {0, 0, 0, 4, /**/ 0, 0, 0, 4, /**/ 0x00, 0xF6, 0x01, 0x00}},
        {"unallocated: width 0 alone", string_t(), bo_big, {0, 0, 0, 0}},
        {"allocated and empty goes as unallocated", string_t(2, 0), bo_big, {0, 0, 0, 0}},
    };
    for (const formcase& c : cases) {
        packetbuf_t pb(c.order);
        // A byte already in the packet shows that serialize appends to what is there, and that
        // reading may begin at a position other than 0.
        const word1_t lead = 0xEE;
        pb.loadfrom(&lead, 1);
        ASSERT_TRUE(c.text.serialize(pb, true)) << c.why;
        bytes_t expect = {lead};
        expect.insert(expect.end(), c.form.begin(), c.form.end());
        EXPECT_EQ(bytesof(pb), expect) << c.why;

        // Begins with a text so that the form with width 0 has something to clear; a reader that
        // merely skipped it would leave "old".
        string_t back = s1("old");
        xword_t pos = 1;
        ASSERT_TRUE(back.deserialize(pb, pos)) << c.why;
        // The position must end just past the form, so that whatever follows in a packet can be
        // read next.
        EXPECT_EQ(pos, pb.getsize()) << c.why;
        EXPECT_EQ(back.getwidth(), c.text.isempty() ? 0u : c.text.getwidth()) << c.why;
        // An allocated empty string is written as unallocated and comes back so. The two are not
        // equal under the string order, so equality is required only for texts with characters.
        EXPECT_TRUE(back == c.text || c.text.isempty()) << c.why;
        EXPECT_EQ(show(back), c.text.isempty() ? "<none>" : show(c.text)) << c.why;
    }
    packetbuf_t pb(bo_big);
    // With false as the second argument serialize reports failure and leaves the packet without
    // any data.
    EXPECT_FALSE(s1("a").serialize(pb, false));
    EXPECT_FALSE(pb.hasdata());
}

TEST(SharedString, ReaderRefusesBadFormsAndKeepsTheString)
{
    struct badcase {
        const char* why;
        bytes_t packet;
        xword_t code; // 0: refused with false
    };
    // Width 5 comes with area 5, so the area is a multiple of the width and only the width can be
    // at fault; that case raises an error, while the others return false. For the area 0xFFFFFFFF,
    // a check that added it to position 8 in 32 bits would wrap to 7 and seem to fit the packet.
    const std::vector<badcase> cases = {
        {"area not a multiple of the width", {0, 0, 0, 2, /**/ 0, 0, 0, 3, /**/ 0x61, 0, 0x62}, 0},
        {"area 0", {0, 0, 0, 1, /**/ 0, 0, 0, 0}, 0},
        {"width above 4", {0, 0, 0, 5, /**/ 0, 0, 0, 5, /**/ 1, 2, 3, 4, 5}, err::bounds},
        {"more characters than the packet holds", {0, 0, 0, 1, /**/ 0, 0, 0, 9, /**/ 0x61}, 0},
        {"an area one byte longer than the packet", {0, 0, 0, 1, /**/ 0, 0, 0, 3, /**/ 0x61, 0x62}, 0},
        {"a wide area one byte longer than the packet", {0, 0, 0, 2, /**/ 0, 0, 0, 4, /**/ 0x61, 0, 0x62}, 0},
        {"a huge area", {0, 0, 0, 1, /**/ 0xFF, 0xFF, 0xFF, 0xFF}, 0},
        {"the area cut short", {0, 0, 0, 1, /**/ 0, 0}, 0},
        {"the width cut short", {0, 0}, 0},
    };
    for (const badcase& c : cases) {
        packetbuf_t pb(c.packet.data(), xword_t(c.packet.size()));
        // The order has to be set before the read, as the header words of the rows are written
        // big-endian.
        pb.setorder(bo_big);
        string_t s = s2(u"keep");
        xword_t pos = 0;
        // Starts as true so that a refusal must actually return false. When the call throws, ok is
        // never assigned, which is why it is looked at only for code 0.
        bool ok = true;
        EXPECT_EQ(codeof([&] { ok = s.deserialize(pb, pos); }), c.code) << c.why;
        if (c.code == 0) {
            EXPECT_FALSE(ok) << c.why;
        }
        EXPECT_EQ(show(s), "keep") << c.why;
        // The width is checked apart from the text, since show gives "keep" at any width.
        EXPECT_EQ(s.getwidth(), 2u) << c.why;
    }
}

// One character code read from a view of characters: each width, the
// least significant byte first, and the same codes as the string viewed.
TEST(StringCodes, EachWidthLeastSignificantByteFirst)
{
    // Three characters of each width, written out byte by byte.
    struct row_s {
        xword_t width;
        std::vector<word1_t> bytes;
        std::vector<xword_t> codes;
    } rows[] = {
        {1, {0x41, 0xE9, 0x00}, {0x41, 0xE9, 0x00}},
        {2, {0x41, 0x00, 0xAC, 0x20, 0xFF, 0xFE}, {0x0041, 0x20AC, 0xFEFF}},
        {3, {0x01, 0x02, 0x03, 0xFF, 0x00, 0x80, 0x00, 0x00, 0x00}, {0x030201, 0x8000FF, 0x000000}},
        {4, {0x00, 0xF6, 0x01, 0x00, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF}, {0x0001F600, 0x12345678, 0xFFFFFFFF}},
    };
    for (const row_s& r : rows) {
        SCOPED_TRACE("width " + std::to_string(r.width));
        const strhdl_t view(r.bytes.data(), r.width, xword_t(r.bytes.size()));
        for (xword_t i = 0; i < r.codes.size(); ++i) {
            EXPECT_EQ(view.codeat(i), r.codes[i]) << "character " << i;
            // codeat takes an index and readcode an address, so the offset i * width is worked out
            // here; at width 3, character 2 starts at byte 6. Both ways must give the same code.
            EXPECT_EQ(strhdl_t::readcode(r.bytes.data() + i * r.width, r.width), r.codes[i]) << "character " << i;
        }
    }
}

TEST(StringCodes, AViewOfAStringReadsItsCodes)
{
    const char16_t wide[] = u"A\u20ACz";
    const char32_t wider[] = U"a\U0001F600";
    // The byte counts leave out the ending zero: three characters of 2 bytes are 6, two of 4 bytes
    // are 8.
    const string_t strings[] = {string_t(strhdl_t("plain", 1, 5)), string_t(strhdl_t(wide, 2, 6)),
                                string_t(strhdl_t(wider, 4, 8))};
    for (const string_t& s : strings) {
        SCOPED_TRACE("width " + std::to_string(s.getwidth()));
        const strhdl_t view = s.getstrhdl();
        // Stops the test on a mismatch, because the comparison below makes sense only if the view
        // steps through the characters at the string's own width.
        ASSERT_EQ(view.getwidth(), s.getwidth());
        for (xword_t i = 0; i < s.getlength(); ++i)
            EXPECT_EQ(view.codeat(i), s[i]) << "character " << i;
    }
}

} // namespace
} // namespace brm
