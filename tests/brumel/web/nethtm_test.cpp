// Tests of the HTML name tables, the element rules under each DTD and the
// tag text makers (nethtm).
#include "brumel/web/nethtm.h"

#include "support/common.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brm {
namespace {


// The tests run tables of cases against one shared const htmlinfo_t, whose default DTD is the
// frameset one, and compare exact text, flags or raised codes. Calls expected to raise go through
// codeof, which gives 0 when nothing was raised. Questions whose answer depends on the DTD build
// their own htmlinfo_t from a number, which may lie outside the three DTDs. The last test asks
// from several threads and compares addresses rather than text, to show that the name tables are
// shared.
const htmlinfo_t info;

// One call of the table: the text it makes, or the code it raises.
struct textcase_s {
    const char* what;
    // Deferred, so that a raise happens inside codeof in the loop and not while the array of cases
    // is being built.
    std::function<string_t()> make;
    std::string want;
    // 0 when the call must succeed; a case that raises has an empty want, since nothing is
    // assigned.
    xword_t code;
};

TEST(HtmlNames, TextMakersAndNamesByteForByte)
{
    // Ids run to 90 for elements and to 120 for labels, so 91 and 121 are the first that raise.
    // decl puts a blank before its label and begin adds one of its own, hence the two blanks in
    // begin(41, decl(45, 16)). Of the special characters only the double quote is replaced. The
    // order of arguments is the order in the value: text "#00" then 42 gives "#0042", 50 then "%"
    // gives "50%".
    const textcase_s cases[] = {
        {"begin(0)", [] { return info.begin(0); }, "<>", 0},
        {"end(0)", [] { return info.end(0); }, "</>", 0},
        {"gettagname(91)", [] { return info.gettagname(91); }, "", 0x80000005},
        {"getlabel(121)", [] { return info.getlabel(121); }, "", 0x80000005},
        {"begin(91)", [] { return info.begin(91); }, "", 0x80000005},
        {"decl(121)", [] { return info.decl(121); }, "", 0x80000005},
        {"getlabel(0)", [] { return info.getlabel(0); }, "NONE", 0},
        {"getlabel(2)", [] { return info.getlabel(2); }, "ACCEPT-CHARSET", 0},
        {"getlabel(49)", [] { return info.getlabel(49); }, "HTTP-EQUIV", 0},
        {"getlabel(105)", [] { return info.getlabel(105); }, "ONDBLCLICk", 0},
        {"getlabel(101)", [] { return info.getlabel(101); }, "WIDTH", 0},
        {"getlabel(102)", [] { return info.getlabel(102); }, "ONBLUR", 0},
        {"getlabel(120)", [] { return info.getlabel(120); }, "BORDERCOLOR", 0},
        {"gettagname(1)", [] { return info.gettagname(1); }, "HTML", 0},
        {"gettagname(58)", [] { return info.gettagname(58); }, "BR", 0},
        {"gettagname(90)", [] { return info.gettagname(90); }, "NOFRAMES", 0},
        {"decl(0)", [] { return info.decl(0); }, " NONE", 0},
        {"begin(41)", [] { return info.begin(41); }, "<TD>", 0},
        {"end(33)", [] { return info.end(33); }, "</TABLE>", 0},
        {"begin(e, empty) keeps its blank", [] { return info.begin(41, string_t()); }, "<TD >", 0},
        {"begin(41, decl(45, 16))", [] { return info.begin(41, info.decl(45, 16)); }, "<TD  HEIGHT=\"16\">", 0},
        {"two attributes", [] { return info.begin(47, info.decl(93, text("text")) + info.decl(63, text("q"))); },
         "<INPUT  TYPE=\"text\" NAME=\"q\">", 0},
        {"a quote in a value", [] { return info.decl(92, text("say \"hi\"")); }, " TITLE=\"say &quot;hi&quot;\"", 0},
        {"& < > and ' unchanged", [] { return info.decl(96, text("a&b<c>'d'")); }, " VALUE=\"a&b<c>'d'\"", 0},
        {"an entity already written is not touched", [] { return info.decl(96, text("&quot;")); },
         " VALUE=\"&quot;\"", 0},
        {"decl(p, empty text)", [] { return info.decl(96, string_t()); }, " VALUE=\"\"", 0},
        {"decl(p, -5)", [] { return info.decl(101, -5); }, " WIDTH=\"-5\"", 0},
        {"decl(p, 0)", [] { return info.decl(101, 0); }, " WIDTH=\"0\"", 0},
        {"decl(p, lowest)", [] { return info.decl(13, xint_t(-2147483647 - 1)); }, " BORDER=\"-2147483648\"", 0},
        {"decl(p, empty, 7)", [] { return info.decl(101, string_t(), 7); }, " WIDTH=\"7\"", 0},
        {"decl(p, text, n)", [] { return info.decl(12, text("#00"), 42); }, " BGCOLOR=\"#0042\"", 0},
        {"decl(p, n, %)", [] { return info.decl(101, 50, text("%")); }, " WIDTH=\"50%\"", 0},
        {"decl(p, n, empty)", [] { return info.decl(101, 50, string_t()); }, " WIDTH=\"50\"", 0},
        {"decl(p, n, quote)", [] { return info.decl(101, 3, text("\"")); }, " WIDTH=\"3&quot;\"", 0},
        {"htmtokens(4)", [] { return htmtokens(4); }, "&quot;", 0},
        {"htmtokens(9)", [] { return htmtokens(9); }, "%d", 0},
        {"htmtokens(10)", [] { return htmtokens(10); }, "\r\n", 0},
        {"htmtokens(11)", [] { return htmtokens(11); }, "", 0},
        {"htmtokens(all ones)", [] { return htmtokens(0xFFFFFFFFu); }, "", 0},
    };
    for (const textcase_s& c : cases) {
        // New for each case, so a call that raises leaves it empty and no text of the case before
        // can show through.
        string_t made;
        EXPECT_EQ(codeof([&] { made = c.make(); }), c.code) << c.what;
        EXPECT_EQ(plain(made), c.want) << c.what;
    }
    // Compares addresses: gettagname must return a reference to the sample itself, not to another
    // empty string.
    EXPECT_EQ(&info.gettagname(0), &string_t::sample()) << "element 0 is the empty sample string";
    EXPECT_EQ(info.decl(101, string_t(), 7), info.decl(101, 7));
}

// The ids that answer the rule's less common value, from the contract.
TEST(HtmlNames, ElementRulesAcrossTheWholeTable)
{
    const std::vector<xword_t> deprecated = {12, 31, 32, 48, 55, 56, 59, 85, 88};
    const std::vector<xword_t> empty = {0, 5, 6, 7, 20, 36, 47, 48, 56, 58, 61, 63, 65, 89};
    // Holds each id of the list above as well, since an element without content has no character
    // data either. The further ids, such as 40, take content but no character data.
    const std::vector<xword_t> nopcd = {0,  1,  2,  4,  5,  6,  7,  8,  20, 25, 29, 30, 31, 32, 33, 35,
                                        36, 37, 38, 39, 40, 47, 48, 50, 51, 56, 58, 61, 62, 63, 65, 89};
    const std::vector<xword_t> frameset = {4, 89, 90};
    // The deprecated ids and 60, which needs the transitional DTD without being deprecated.
    const std::vector<xword_t> transitional = {12, 31, 32, 48, 55, 56, 59, 60, 85, 88};
    const auto listed = [](const std::vector<xword_t>& v, xword_t e) {
        return std::find(v.begin(), v.end(), e) != v.end();
    };
    const htmlinfo_t strict(dtd_strict), trans(dtd_transitional), frames(dtd_frameset);
    for (xword_t e = 0; e <= 90; ++e) {
        EXPECT_EQ(info.deprecates(e), listed(deprecated, e)) << e;
        EXPECT_EQ(info.canhavectt(e), !listed(empty, e)) << e;
        // No id is in both lists, so the order of the two tests does not matter; an id in neither,
        // such as 41, belongs to the strict DTD.
        const htmldtd_t dtd = listed(frameset, e) ? dtd_frameset : listed(transitional, e) ? dtd_transitional : dtd_strict;
        EXPECT_EQ(info.getedtd(e), dtd) << e;
        EXPECT_EQ(strict.getedtd(e), dtd) << "the DTD in force does not matter: " << e;
        // For these four the answer changes with the DTD in force, so they have a test of their
        // own below.
        if (e == 3 || e == 11 || e == 43 || e == 90)
            continue;
        for (const htmlinfo_t* i : {&strict, &trans, &frames})
            EXPECT_EQ(i->canhavepcd(e), !listed(nopcd, e)) << e << " under DTD " << i->getdtd();
    }
    // The first id past the table and the largest 32-bit one; each of the four questions has to
    // check the range itself.
    for (xword_t e : {91u, 0xFFFFFFFFu}) {
        EXPECT_EQ(codeof([&] { info.deprecates(e); }), 0x80000005u) << e;
        EXPECT_EQ(codeof([&] { info.canhavectt(e); }), 0x80000005u) << e;
        EXPECT_EQ(codeof([&] { info.canhavepcd(e); }), 0x80000005u) << e;
        EXPECT_EQ(codeof([&] { info.getedtd(e); }), 0x80000005u) << e;
    }
}

TEST(HtmlNames, CharacterDataDependsOnTheDtdInForce)
{
    struct pcdcase_s {
        xword_t dtd;
        xword_t element;
        bool want;
    };
    // Elements 3, 11 and 43 refuse character data only under DTD 0, while 90 takes it only under
    // DTD 1. The unknown DTD 5 raises nothing here: it counts as not strict for 3 and as not
    // transitional for 90. Elements 41 and 40 stand for those that do not depend on the DTD.
    const pcdcase_s cases[] = {
        {0, 3, false}, {1, 3, true},  {2, 3, true},  {0, 11, false}, {1, 11, true},  {2, 11, true},
        {0, 43, false}, {1, 43, true}, {2, 43, true}, {0, 90, false}, {1, 90, true},  {2, 90, false},
        {5, 3, true},  {5, 90, false}, {0, 41, true}, {0, 40, false},
    };
    for (const pcdcase_s& c : cases)
        EXPECT_EQ(htmlinfo_t(htmldtd_t(c.dtd)).canhavepcd(c.element), c.want) << c.element << " under " << c.dtd;
}

TEST(HtmlNames, DtdsSubsumeAndCompare)
{
    struct subcase_s {
        xword_t dtd;
        xword_t other;
        bool subsumes;
        cmp_t compare;
    };
    // The comparison follows subsumes, not the numbers: equal DTDs give cmp_eq, otherwise cmp_gt
    // if the first subsumes the other and cmp_lt if not. So 2 against 7 is cmp_gt although 7 is
    // the larger number.
    const subcase_s cases[] = {
        {0, 0, true, cmp_eq},  {0, 1, false, cmp_lt}, {0, 2, false, cmp_lt}, {1, 0, true, cmp_gt},
        {1, 1, true, cmp_eq},  {1, 2, false, cmp_lt}, {2, 0, true, cmp_gt},  {2, 1, true, cmp_gt},
        {2, 2, true, cmp_eq},  {2, 7, true, cmp_gt},  {0, 7, false, cmp_lt},
    };
    for (const subcase_s& c : cases) {
        const htmlinfo_t a{htmldtd_t(c.dtd)}, b{htmldtd_t(c.other)};
        EXPECT_EQ(a.subsumes(htmldtd_t(c.other)), c.subsumes) << c.dtd << " over " << c.other;
        EXPECT_EQ(a.comparewith(b).getcmp(), c.compare) << c.dtd << " against " << c.other;
        EXPECT_EQ(htmlinfo_t::compare(a, b).getcmp(), c.compare);
        EXPECT_EQ(a == b, c.compare == cmp_eq);
        EXPECT_EQ(a != b, c.compare != cmp_eq);
    }
    const htmlinfo_t bad{htmldtd_t(5)};
    // Only the DTD of the object asked is checked; an unknown one as the argument, like 7 above,
    // raises nothing.
    EXPECT_EQ(codeof([&] { bad.subsumes(dtd_strict); }), 0x80000005u);
    EXPECT_EQ(codeof([&] { bad.comparewith(info); }), 0x80000005u) << "differing DTDs, this one out of range";
    EXPECT_TRUE(bad.comparewith(htmlinfo_t(htmldtd_t(5))).eq()) << "equal DTDs need no check";
    EXPECT_EQ(htmlinfo_t().getdtd(), dtd_frameset);
    EXPECT_EQ(htmlinfo_t::sample().getdtd(), dtd_frameset);
    // Starts with another DTD, so that the 5 read below can only come from the assignment.
    htmlinfo_t copy(dtd_strict);
    copy = bad;
    EXPECT_EQ(copy.getdtd(), htmldtd_t(5)) << "stored unchecked";
}

TEST(HtmlNames, SetsAcceptEverythingAndNeverFail)
{
    // Ids far past the tables get a set too, where gettagname would raise.
    for (const bitset_t* set : {&info.geteset(0), &info.geteset(500), &info.getcset(90), &info.getcset(1000)}) {
        for (xword_t e = 0; e <= 90; ++e)
            EXPECT_TRUE(set->hasmember(e)) << e;
        // The set ends with the last element id, even when it was asked for with 500 or 1000.
        EXPECT_FALSE(set->hasmember(91));
    }
    EXPECT_EQ(&info.geteset(3), &info.getcset(4)) << "one static set";
    EXPECT_TRUE(info.needsvalue(500, 500));
    EXPECT_EQ(info.getunit(500, 500), 0u);
}

// Every thread asks its first question at once; each gets the same strings.
TEST(HtmlTablesFirstUse, ConcurrentFirstQuestionsShareOneTable)
{
    constexpr int threads = 6;
    // Sized before any thread starts and not resized later; each thread writes only its own slot,
    // so no lock is needed.
    std::vector<const string_t*> tags(threads), labels(threads), tokens(threads);
    std::vector<std::string> made(threads);
    // Declared after the vectors the threads write to, so it is destroyed before them, also when
    // ASSERT_TRUE leaves the test early.
    std::vector<std::unique_ptr<fnthread_t>> running;
    for (int i = 0; i < threads; ++i)
        running.push_back(std::make_unique<fnthread_t>([&, i] {
            // An object of its own for each thread, which leaves the tables behind it as the only
            // thing shared.
            const htmlinfo_t mine;
            tags[i] = &mine.gettagname(41);
            labels[i] = &mine.getlabel(105);
            tokens[i] = &htmtokens(4);
            made[i] = plain(mine.begin(41, mine.decl(45, 16)));
        }));
    for (auto& t : running)
        ASSERT_TRUE(t->execute());
    // The slots are read only after this, so the test relies on the destruction of a thread object
    // waiting for its function to end.
    running.clear();
    for (int i = 0; i < threads; ++i) {
        // Equal pointers prove one table; equal text would also pass if each thread had built its
        // own.
        EXPECT_EQ(tags[i], tags[0]);
        EXPECT_EQ(labels[i], labels[0]);
        EXPECT_EQ(tokens[i], tokens[0]);
        EXPECT_EQ(made[i], "<TD  HEIGHT=\"16\">");
    }
    // The objects that gave these pointers are gone by now, so the names must outlive the
    // htmlinfo_t that was asked.
    EXPECT_EQ(plain(*tags[0]), "TD");
    EXPECT_EQ(plain(*labels[0]), "ONDBLCLICk");
}

} // namespace
} // namespace brm
