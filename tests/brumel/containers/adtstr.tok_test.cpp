// Tests of the string members that take a set of characters or a separator:
// set searches, removal, trims and spans with the width rule, the set of
// codes, and tokens with and without the escape of doubled separators.
#include "brumel/containers/adtsdl.h"
#include "brumel/containers/adtset.h"
#include "brumel/containers/adtbnt.h"
#include "brumel/containers/adtstr.h"
#include "brumel/core/adtvec.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace brm {
namespace {

string_t wide(const char16_t* s) { return string_t(strhdl_t(s, 2, 0)); }

// Collects the tokens in list order as plain strings. The walk ends when movenext leaves p nil
// after the last entry, and an empty list yields an empty vector.
std::vector<std::string> tokens(const dlist_t& list)
{
    std::vector<std::string> out;
    for (pos_t p = list.gethead(); p.isnotnil(); list.movenext(p, true))
        out.push_back(plain(static_cast<const string_t&>(list.getelt(p, 0))));
    return out;
}

} // namespace

TEST(StringSets, SearchesAndRemoval)
{
    const string_t s = text("hello, world");
    EXPECT_EQ(s.findch(text(" ,")), 5u);
    // The set is matched character by character, not as a substring: the last l is at 10, after
    // the last o at 8.
    EXPECT_EQ(s.rfindch(text("lo")), 10u);
    EXPECT_EQ(s.findch(text("lo"), 5, 8), 8u);
    EXPECT_EQ(s.rfindch(text("lo"), 0, 6), 4u);
    EXPECT_EQ(s.findch(text("xyz")), string_t::npos);
    EXPECT_EQ(s.findch(string_t()), string_t::npos) << "an empty set holds nothing";
    // The string has one-byte characters and the set two-byte ones. The w at 7 matches by its
    // code, and the euro sign, absent from the string, does no harm.
    EXPECT_EQ(s.findch(wide(u"w\u20ac")), 7u) << "a wider set compares codes";

    string_t r = text("a-b_c-d");
    // The answer is the number of characters removed, here two dashes and one underscore, and not
    // the number of distinct characters in the set.
    EXPECT_EQ(r.removeachars(text("-_")), 3u);
    EXPECT_EQ(plain(r), "abcd");
    EXPECT_EQ(r.removeachars(string_t()), 0u);
    EXPECT_EQ(plain(r), "abcd");
    string_t all = text("aaa");
    EXPECT_EQ(all.removeachars(text("a")), 3u);
    EXPECT_EQ(all.getwidth(), 0u) << "nothing left: unallocated";
    string_t w = text("x.y");
    EXPECT_EQ(w.removeachars(wide(u".")), 1u);
    EXPECT_EQ(w.getwidth(), 2u) << "the wider set widens the string";
    EXPECT_EQ(plain(w), "xy");

    bitset_t codes;
    // The universe is taken from the lowest and highest code, so the unordered text cab gives
    // exactly a to c, with each code present.
    EXPECT_TRUE(text("cab").shatter(codes));
    EXPECT_TRUE(codes.hasrange('a', 'c') && codes.isfull());
    bitset_t kept(3);
    EXPECT_FALSE(string_t().shatter(kept));
    EXPECT_TRUE(kept.hasrange(0, 3)) << "untouched";

    // The set holds a stale 7 beforehand. The text has the codes b, 0xE9, a and b, so a size of 3
    // proves both that the second b adds nothing and that 7 is gone; keeping it would give 4.
    binset_t ordered(tid_int4, 16);
    const int4_t stale = 7;
    ordered.include(rvalue_t(stale), true);
    EXPECT_TRUE(wide(u"b\u00e9ab").shatter(ordered));
    EXPECT_EQ(ordered.getsize(), 3u) << "each code once, the old content gone";
    for (const xword_t code : {xword_t('a'), xword_t('b'), xword_t(0xE9)})
        EXPECT_TRUE(ordered.hasmember(rvalue_t(&code, tid_xword))) << code;
    binset_t untouched(tid_int4, 16);
    untouched.include(rvalue_t(stale), true);
    EXPECT_FALSE(string_t().shatter(untouched));
    EXPECT_EQ(untouched.getsize(), 1u) << "an empty string leaves the set alone";
}

TEST(StringSets, TrimsAndSpans)
{
    using op = std::function<string_t&(string_t&, const string_t&)>;
    // One case: f is applied to from with set, and the string itself is changed. In the names,
    // "in" acts on characters that belong to the set and "ex" on those that do not; trims drop the
    // end runs, spans keep only them.
    struct row {
        const char* from;
        op f;
        const char* set;
        const char* result;
        const char* why;
    };
    // The two-sided spans join the leading and the trailing run, both measured on the original
    // string. When one run covers the whole string it is therefore taken twice: aaa becomes six
    // characters.
    const row rows[] = {
        {"  ab  ", &string_t::ltrimin, " ", "ab  ", "leading blanks"},
        {"  ab  ", &string_t::rtrimin, " ", "  ab", "trailing blanks"},
        {"  ab  ", &string_t::trimin, " ", "ab", "both"},
        {"xyab12", &string_t::ltrimex, "ab12", "ab12", "leading characters not in the set"},
        {"ab12xy", &string_t::rtrimex, "ab12", "ab12", "trailing characters not in the set"},
        {"xab1y", &string_t::trimex, "ab1", "ab1", "both, not in the set"},
        {"aab", &string_t::lspanin, "a", "aa", "the leading run"},
        {"abb", &string_t::rspanin, "b", "bb", "the trailing run"},
        {"xxay", &string_t::lspanex, "a", "xx", "the leading run outside the set"},
        {"axxx", &string_t::rspanex, "a", "xxx", "the trailing run outside the set"},
        {"aaa", &string_t::spanin, "a", "aaaaaa", "both runs, each from the string as it was"},
        {"xay", &string_t::spanex, "a", "xy", "both runs outside the set"},
        {"abc", &string_t::trimin, "", "abc", "empty set: in-trims change nothing"},
        {"abc", &string_t::trimex, "", "", "empty set: ex-trims empty the string"},
        {"abc", &string_t::spanin, "", "", "empty set: in-spans empty it"},
        {"abc", &string_t::spanex, "", "abc", "empty set: ex-spans change nothing"},
        {"xyz", &string_t::spanex, "a", "xyzxyz", "no member: both runs are the whole string"},
        {"", &string_t::trimex, "", "", "an empty string is not changed"},
        {"aaa", &string_t::trimin, "a", "", "all trimmed"},
    };
    for (const row& r : rows) {
        string_t s = text(r.from);
        // A pointer to a member function held in std::function takes the object as its first
        // argument, so s is modified in place and the returned reference is ignored.
        r.f(s, text(r.set));
        EXPECT_EQ(plain(s), r.result) << r.why;
        // An emptied string must give up its storage, seen as width 0, whether the operation
        // emptied it or it was empty from the start.
        if (plain(s).empty()) {
            EXPECT_EQ(s.getwidth(), 0u) << r.why << ": no characters, no block";
        }
    }
    // Here the set is wider than the string. The result takes the set's two-byte width even though
    // the characters left would fit in one byte.
    string_t s = text("  ab");
    s.ltrimin(wide(u" "));
    EXPECT_EQ(s.getwidth(), 2u);
    EXPECT_EQ(plain(s), "ab");
}

TEST(StringSets, TokensWithAndWithoutEscape)
{
    struct row {
        const char* from;
        bool escape;
        std::vector<std::string> result;
        const char* why;
    };
    // With escape, a run of separators is read in pairs from the left: each pair yields one
    // literal separator, and one left over cuts. Three commas after a thus give the text "a," and
    // then a cut; four give two literal commas and no cut.
    const row rows[] = {
        {"a,,b", false, {"a", "", "b"}, "every cut starts a token"},
        {"a,", false, {"a", ""}, "a last empty token"},
        {",a", false, {"", "a"}, "a first empty token"},
        {"abc", false, {"abc"}, "no separator"},
        {"", false, {}, "no text, no token"},
        {"a,,b", true, {"a,b"}, "a doubled separator is text"},
        {"a,,,b", true, {"a,", "b"}, "odd run: the last one separates"},
        {"a,,,,b", true, {"a,,b"}, "two pairs"},
        {"a,,", true, {"a,"}, "a pair at the end"},
        {",,a", true, {",a"}, "a pair at the start"},
        {",a", true, {"", "a"}, "a single separator at the start ends an empty token"},
        {"a,", true, {"a", ""}, "a single separator at the end leaves an empty token"},
        {"x,,,y", true, {"x,", "y"}, "the example"},
        {"", true, {}, "no text"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(tokens(text(r.from).tokenize(text(","), r.escape)), r.result) << r.why;
        vector_t v;
        // The vector form must yield the same tokens as the list form above, and answers their
        // number.
        const xword_t n = text(r.from).tokenize(text(","), r.escape, v);
        ASSERT_EQ(n, r.result.size()) << r.why;
        EXPECT_EQ(v.getlbound(), 0u) << r.why;
        // The vector is sized by the separators in the text, not by the tokens found. With escape,
        // "a,,b" gives one token but an upper bound of 2, so only the first n places may be read
        // as tokens.
        EXPECT_EQ(v.getubound(), text(r.from).counteach(text(","))) << r.why << ": one place per separator and one more";
        for (xword_t i = 0; i < n; ++i)
            EXPECT_EQ(plain(static_cast<const string_t&>(v.geteltat(i))), r.result[i]) << r.why;
    }
    // Pairs are counted in whole separators, not characters: the single :: after a cuts, while the
    // four colons are one doubled separator and leave :: inside the token.
    EXPECT_EQ(tokens(text("a::b::::c").tokenize(text("::"), true)), (std::vector<std::string>{"a", "b::c"}))
        << "separators of two characters";
    EXPECT_EQ(tokens(text("a::b::::c").tokenize(text("::"), false)),
              (std::vector<std::string>{"a", "b", "", "c"}));
    // An empty separator cuts nowhere, so the whole text comes back as a single token.
    EXPECT_EQ(tokens(text("a,b").tokenize(string_t(), false)), std::vector<std::string>{"a,b"});
}

} // namespace brm
