// Tests of the record filter expressions: what patterns match, the errors
// they record, the compiled program's bytes, the group marks, agreement
// with the C library's POSIX extended expressions, and the bound on the
// walk of patterns that nest their loops.
#include "tolvane/regexp.h"

#include "support/common.h"
#include "support/plaintext.h"

#include <gtest/gtest.h>

#include <regex.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using brm::bytes_t;
using brm::text;

struct matchcase_s {
    std::string pattern;
    std::string text;
    bool matches;
    const char* why;
};

TEST(RecordExpression, MatchesAsTheLanguageSays)
{
    const std::string ninegroups = "(A)(B)(C)(D)(E)(F)(G)(H)(I)";
    const std::vector<matchcase_s> cases = {
        {"MAPLE", "OLD MAPLE ROAD", true, "matching is unanchored"},
        {"^MAPLE", "OLD MAPLE ROAD", false, "a caret anchors at the start of the text"},
        {"^MAPLE", "MAPLE ROAD", true, "anchored at the start"},
        {"AB*", "A", true, "the star takes the B alone"},
        {"AB+", "A", false, "the plus takes the B alone, and needs one"},
        {"A?B", "B", true, "an optional A"},
        {"[A-C]X", "BX", true, "a range"},
        {"[^A-C]X", "BX", false, "a negated range"},
        {"[^A-C]X", "DX", true, "outside the negated range"},
        {"[]A]", "]", true, "a bracket first in a set is a member"},
        {"[A-]", "-", true, "a dash last in a set is a member"},
        {"[A-]", "B", false, "and no range"},
        {"A.C", "AC", false, "a dot needs a character"},
        {"A.*C", "AC", true, "a dot and a star need none"},
        {"X|", "", true, "an empty branch matches the empty text"},
        {"X|", "QQ", true, "and every other"},
        {"(A|B)C", "BC", true, "a group of two branches"},
        {"(A|B)C", "CC", false, "neither branch"},
        {"", "", true, "an empty pattern matches the empty text"},
        {"", "A", false, "and only that"},
        {"$A", "A", false, "the end of the text, then a character"},
        {"$A", "", false, "nothing after the end"},
        {"A^", "A", false, "a character, then the start of the text"},
        {"A{2}", "A{2}", true, "braces are ordinary characters"},
        {"A{2}", "AA", false, "not a count"},
        {"\\.", "A.", true, "an escaped dot is a dot"},
        {"\\.", "A", false, "and not any character"},
        {"AB|CD", "XCD", true, "the second branch"},
        {"A+B", "XAAAB", true, "a simple plus"},
        {"(AB)+C", "ABABC", true, "a complex plus"},
        {"(AB)+C", "AC", false, "a complex plus needs one"},
        {"(AB)*C", "C", true, "a complex star needs none"},
        {"A$", "BA", true, "the end of the text"},
        {"^$", "", true, "start and end of the empty text"},
        {"^$", "A", false, "start and end of no other"},
        {ninegroups, "ABCDEFGHI", true, "nine groups compile"},
        {std::string("A\0B", 3), "A", true, "the pattern ends at its first NUL"},
        {"AB", std::string("A\0B", 3), false, "the text ends at its first NUL"},
        {std::string(1013, 'A'), "X" + std::string(1013, 'A'), true, "a program of 1,024 bytes fits"},
    };
    for (const matchcase_s& c : cases) {
        regexp_t r;
        r.compile(text(c.pattern));
        EXPECT_EQ(r.geterrcount(), 0u) << c.pattern << ": " << r.getlasterror();
        EXPECT_EQ(r.match(text(c.text)), c.matches) << c.pattern << " / " << c.text << ": " << c.why;
    }
}

// A pattern and a text of characters beyond 8 bits are read by their low
// bytes: U+0141 U+0142 is "AB".
TEST(RecordExpression, WideCharactersCountByTheirLowByte)
{
    const char16_t pattern[] = {u'\u0141', u'\u0142'};
    regexp_t r;
    r.compile(brm::string_t(brm::strhdl_t(pattern, 2, sizeof pattern)));
    EXPECT_EQ(r.geterrcount(), 0u);
    EXPECT_TRUE(r.match(text("XAB")));
    EXPECT_FALSE(r.match(text("XBA")));
    const char16_t wide[] = {u'X', u'\u0341', u'\u0442'};
    EXPECT_TRUE(r.match(brm::string_t(brm::strhdl_t(wide, 2, sizeof wide))));
}

struct errcase_s {
    std::string pattern;
    const char* error;
};

// A failed compile records the error that stopped it, then "Insufficient
// expression" (the count at 2), and the object matches nothing; a match
// then records "Parse overload".
TEST(RecordExpression, ErrorsAreRecordedAndMatchNothing)
{
    const std::vector<errcase_s> cases = {
        {"(A", "Mismatched () or []"},
        {"A)", "Mismatched () or []"},
        {"[AB", "Mismatched () or []"},
        {"[]", "Mismatched () or []"},
        {"(A)(B)(C)(D)(E)(F)(G)(H)(I)(J)", "Mismatched () or []"},
        {"^*", "Illegal use of * or +"},
        {"(A*)+", "Illegal use of * or +"},
        {"A**", "Illegal nesting"},
        {"A+?", "Illegal nesting"},
        {"[Z-A]", "Illegal [] range"},
        {"*A", "Illegal ?, +, or * usage"},
        {"(?A)", "Illegal ?, +, or * usage"},
        {"A|+B", "Illegal ?, +, or * usage"},
        {"A\\", "Illegal backslashes"},
        {std::string(1100, 'A'), "Expression too big"},
        {std::string(1014, 'A'), "Expression too big"},
    };
    for (const errcase_s& c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 40));
        regexp_t r;
        r.compile(text("PASSED"));
        ASSERT_TRUE(r.match(text("PASSED")));
        r.compile(text(c.pattern));
        EXPECT_STREQ(r.getfirsterror(), c.error);
        EXPECT_STREQ(r.getlasterror(), "Insufficient expression");
        EXPECT_EQ(r.geterrcount(), 2u);
        EXPECT_EQ(r.getproglength(), 0u);
        EXPECT_FALSE(r.match(text(c.pattern)));
        EXPECT_FALSE(r.match(text("PASSED")));
        EXPECT_STREQ(r.getlasterror(), "Parse overload");
        EXPECT_EQ(r.geterrcount(), 4u);
    }
    // A question mark may follow what can match nothing, and a compile
    // starts from no error.
    regexp_t r;
    r.compile(text("*"));
    r.compile(text("(A*)?B"));
    EXPECT_EQ(r.geterrcount(), 0u) << r.getlasterror();
    EXPECT_STREQ(r.getlasterror(), "");
    EXPECT_STREQ(r.getfirsterror(), "");
    EXPECT_TRUE(r.match(text("B")));
}

struct golden_s {
    const char* pattern;
    const char* bytes;
    const char* why;
};

TEST(RecordExpression, ProgramBytes)
{
    const golden_s cases[] = {
        {"ABC",
         "9C"              // marker
         "06000A"          // 1: BRANCH, next +10: END
         "080007" "41424300" // 4: EXACTLY "ABC", next +7: END
         "000000",         // 11: END
         "a plain run"},
        {"AB*",
         "9C"
         "060010"      // 1: BRANCH, next +16: END
         "080005" "4100" // 4: EXACTLY "A", next +5: STAR
         "0A0008"      // 9: STAR, next +8: END
         "080000" "4200" // 12: its operand EXACTLY "B", no next
         "000000",     // 17: END
         "a simple star"},
        {"(AB)*",
         "9C"
         "06001E"           // 1: BRANCH, next +30: END
         "060015"           // 4: BRANCH of the star, next +21: the empty BRANCH
         "150003"           // 7: OPEN 1, next +3
         "060009"           // 10: BRANCH, next +9: CLOSE 1
         "080006" "414200"  // 13: EXACTLY "AB", next +6: CLOSE 1
         "1F0003"           // 19: CLOSE 1, next +3: BACK
         "070012"           // 22: BACK, next -18: the star's BRANCH
         "060003"           // 25: BRANCH, next +3
         "090003"           // 28: NOTHING, next +3: END
         "000000",          // 31: END
         "a complex star"},
        {"^AB",
         "9C"
         "06000C"          // 1: BRANCH, next +12: END
         "010003"          // 4: BOL, next +3
         "080006" "414200" // 7: EXACTLY "AB", next +6: END
         "000000",         // 13: END
         "an anchored pattern"},
    };
    for (const golden_s& c : cases) {
        regexp_t r;
        r.compile(text(c.pattern));
        ASSERT_EQ(r.geterrcount(), 0u) << c.pattern;
        const bytes_t program(r.getprogram(), r.getprogram() + r.getproglength());
        EXPECT_EQ(program, brm::hex(c.bytes)) << c.why;
    }
}

struct markcase_s {
    const char* pattern;
    const char* text;
    std::vector<std::pair<brm::xword_t, brm::xword_t>> marks;
};

// Group 0 is the whole match; a group passed more than once keeps its
// last pass; a group the match did not pass stays unset.
TEST(RecordExpression, GroupMarks)
{
    const brm::xword_t u = regexp_t::unset;
    const markcase_s cases[] = {
        {"(A*)(B)", "XAAB", {{1, 4}, {1, 3}, {3, 4}}},
        {"(AB)*C", "ABABC", {{0, 5}, {2, 4}}},
        {"(A|(B))C", "XAC", {{1, 3}, {1, 2}, {u, u}}},
        {"((A)|B)+", "AB", {{0, 2}, {1, 2}, {0, 1}}},
    };
    for (const markcase_s& c : cases) {
        regexp_t r;
        r.compile(text(c.pattern));
        ASSERT_TRUE(r.match(text(c.text))) << c.pattern;
        for (brm::xword_t n = 0; n < c.marks.size(); ++n) {
            EXPECT_EQ(r.getstart(n), c.marks[n].first) << c.pattern << " group " << n;
            EXPECT_EQ(r.getend(n), c.marks[n].second) << c.pattern << " group " << n;
        }
    }
}

// Random patterns over the language's characters and random texts: where
// this compiler and the C library's extended expressions both accept a
// pattern, they agree on whether a text holds a match. The empty pattern,
// which matches only the empty text here, is never drawn.
TEST(RecordExpression, AgreesWithPosixExtendedExpressions)
{
    const std::string symbols = "AB.*+?|()[]-^$";
    const std::string letters = "AB-]C";
    std::mt19937 draw(61);
    size_t patterns = 0;
    for (int round = 0; round < 40000; ++round) {
        std::string pattern(1 + draw() % 8, ' ');
        for (char& c : pattern)
            c = symbols[draw() % symbols.size()];
        regexp_t ours;
        ours.compile(text(pattern));
        if (ours.geterrcount() != 0)
            continue;
        regex_t posix;
        if (regcomp(&posix, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0)
            continue;
        ++patterns;
        for (int t = 0; t < 6; ++t) {
            std::string subject(draw() % 7, ' ');
            for (char& c : subject)
                c = letters[draw() % letters.size()];
            const bool theirs = regexec(&posix, subject.c_str(), 0, nullptr, 0) == 0;
            EXPECT_EQ(ours.match(text(subject)), theirs) << pattern << " / " << subject;
        }
        regfree(&posix);
    }
    EXPECT_GE(patterns, 3000u) << "both accept enough patterns to compare";
}

// Patterns whose loops nest would take a backtracking walk exponential
// time on a long run of A's that ends without a match; here each (node,
// position) pair is visited at most once. The runs double in length up to
// 10000 and the first run past the bound stops the test, so a walk without
// the bound fails here on a run of a few A's, not by the clock.
TEST(RecordExpression, NestedLoopsVisitEachPairOnce)
{
    const std::pair<const char*, const char*> cases[] = {
        {"(A+)+B", "B"}, {"(A|AA)*B", "B"}, {"(A|AA)*(B|D)", "D"}, {"((A*B)|A)+D", "D"}};
    for (const auto& [pattern, end] : cases) {
        regexp_t r;
        r.compile(text(pattern));
        ASSERT_EQ(r.geterrcount(), 0u) << pattern;
        for (size_t n = 1;; n = std::min<size_t>(2 * n, 10000)) {
            const std::string run(n, 'A');
            for (const std::string& subject : {run + "C", run + end}) {
                EXPECT_EQ(r.match(text(subject)), subject.back() != 'C') << pattern;
                ASSERT_LE(r.getvisits(), r.getnodecount() * (subject.size() + 1)) << pattern << " on " << n << " A's";
            }
            if (n == 10000)
                break;
        }
    }
}

} // namespace
} // namespace tolvane
