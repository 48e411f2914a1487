// Tests of the automata: the identity and order of states and rules, the
// automaton's sets (rules with empty labels included), the constructions
// judged by the sequences they accept, the checks, the run hooks and
// stepped runs, and the byte forms, golden, cut short and mutated.
#include "brumel/text/adtfsm.h"
#include "brumel/core/adtpkt.h"
#include "brumel/containers/adtvnt.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace brm {
namespace {


// Wraps a C string as a text value inside a union, the form in which rules carry their labels.
// Even "" becomes a text here, so an empty label has to be written as union_t() instead.
union_t label(const char* s) { return union_t(rvalue_t(text(s))); }

// The name is part of a state's identity, so st(3) and st(3, "q") are different states. Tests that
// look a state up again must give the same name, or leave it out both times.
fmstate_t st(xword_t n, const char* name = "") { return fmstate_t(n, text(name)); }

// Both states are unnamed, so rules built here meet in a state whenever the numbers agree: the
// sink of 0-x-1 is the source of 1-y-3.
fmrule_t rule(xword_t from, xword_t to, const char* l) { return fmrule_t(st(from), st(to), label(l)); }

// The labels of a sequence, "" standing for an empty label.
variant_t seq(const std::vector<const char*>& labels)
{
    variant_t v;
    for (const char* l : labels) {
        // The first character alone decides, so "" appends a nil element and not a zero-length
        // text.
        if (*l == 0)
            v.appendnil();
        else
            v.appendval(text(l));
    }
    return v;
}

// The result has start state 0, final state 1 and the one rule 0-l-1; most expected numbers below
// are counted up from these two states.
fmscript_t single(const char* l)
{
    fmscript_t a;
    a.makesingle(label(l));
    return a;
}

// Gives the state numbers in set order and drops the names, so two states that differ only by name
// show up as the same number twice.
std::vector<xword_t> numbers(const binset_t& states)
{
    std::vector<xword_t> out;
    vector_t members;
    const xword_t n = states.getmembers(members);
    for (xword_t i = 0; i < n; ++i)
        out.push_back(static_cast<const fmstate_t*>(members.getelt(&i).getdata())->getstateno());
    return out;
}

// Every rule as "source-label-sink", in set order.
std::vector<std::string> rulesof(const fmscript_t& a)
{
    std::vector<std::string> out;
    vector_t members;
    const xword_t n = a.getrules().getmembers(members);
    for (xword_t i = 0; i < n; ++i) {
        const fmrule_t& r = *static_cast<const fmrule_t*>(members.getelt(&i).getdata());
        // The test for an empty label has to come first, because the other branch reads the label
        // as a string_t without a check. Automata with labels of another type, such as int4, can't
        // be listed this way.
        const std::string l = r.hasemptylabel() ? "_" : plain(*static_cast<const string_t*>(r.getvalue().getdata()));
        out.push_back(std::to_string(r.getsource().getstateno()) + "-" + l + "-" +
                      std::to_string(r.getsink().getstateno()));
    }
    return out;
}

} // namespace

TEST(FsmStates, IdentityIsNumberThenNameAndDataTakesNoPart)
{
    struct row {
        fmstate_t a, b;
        cmp_t expected;
        const char* why;
    };
    // Has the number and name of st(3, "q") and differs from it in data alone, so the row that
    // expects cmp_eq fails if data ever enters the comparison.
    fmstate_t withdata = st(3, "q");
    withdata.setdata(label("data"));
    // The row with 0x80000000 tells unsigned from signed comparison: read as a signed 32-bit
    // number it would be negative and sort below 1.
    const row rows[] = {
        {st(1, "z"), st(2, "a"), cmp_lt, "the number decides first"},
        {st(0x80000000u), st(1), cmp_gt, "numbers are unsigned"},
        {st(3, "a"), st(3, "b"), cmp_lt, "equal numbers: the names"},
        {st(3, "q"), withdata, cmp_eq, "data takes no part"},
        {st(3, "q"), st(3, "q"), cmp_eq, "same number and name"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(fmstate_t::compare(r.a, r.b).getcmp(), r.expected) << r.why;
        // The operators must agree with compare() on each row, since callers may use either.
        EXPECT_EQ(r.a == r.b, r.expected == cmp_eq) << r.why;
        EXPECT_EQ(r.a < r.b, r.expected == cmp_lt) << r.why;
    }
}

TEST(FsmStates, MinusBelowZeroRaisesAndKeepsTheNumber)
{
    fmstate_t s = st(4);
    // The number goes 4 + 3 = 7, then 7 - 7 = 0; reaching zero exactly is still allowed, and the
    // limit is crossed only below it.
    EXPECT_EQ(s.pluseq(3).getstateno(), 7u);
    EXPECT_EQ(s.minuseq(7).getstateno(), 0u);
    s.setstateno(2);
    // 2 - 3 would wrap round in an unsigned number. The call must raise before it stores anything,
    // which the next check proves by finding 2 again.
    EXPECT_EQ(codeof([&] { s.minuseq(3); }), err::illegal);
    EXPECT_EQ(s.getstateno(), 2u);
}

TEST(FsmRules, OrderBySourceSinkThenLabelAndEmptyLabelsMatchNothing)
{
    struct row {
        fmrule_t a, b;
        cmp_t expected;
        const char* why;
    };
    // Built without a label argument, which leaves the label empty. Comparing two such rules with
    // the same states gives cmp_nd, neither less, equal nor greater.
    const fmrule_t empty(st(1), st(2));
    const row rows[] = {
        {rule(1, 9, "z"), rule(2, 0, "a"), cmp_lt, "the source decides first"},
        {rule(1, 2, "z"), rule(1, 3, "a"), cmp_lt, "then the sink"},
        {rule(1, 2, "a"), rule(1, 2, "b"), cmp_lt, "then the label"},
        {rule(1, 2, "a"), rule(1, 2, "a"), cmp_eq, "equal rules"},
        {empty, fmrule_t(empty), cmp_nd, "an empty label equals no label, not even its copy's"},
        {empty, rule(1, 2, "a"), cmp_lt, "the empty label's type id comes first"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(fmrule_t::compare(r.a, r.b).getcmp(), r.expected) << r.why;
        // For cmp_nd the expected value of == is false, so a rule with an empty label differs from
        // its own copy. Code that looks for such a rule can't rely on == and has to go by the
        // states.
        EXPECT_EQ(r.a == r.b, r.expected == cmp_eq) << r.why;
    }
    EXPECT_EQ(fmrule_t::compare(empty, empty).getcmp(), cmp_nd) << "not even itself";
    EXPECT_TRUE(empty.hasemptylabel());
    EXPECT_FALSE(rule(1, 2, "a").hasemptylabel());
    // An empty label doesn't match even an empty argument; hasemptylabel() is the way to ask for
    // it.
    EXPECT_FALSE(empty.haslabel(union_t()));
    EXPECT_TRUE(rule(1, 2, "a").haslabel(label("a")));
}

TEST(FsmRules, ReverseAndRenumberMoveBothStates)
{
    fmrule_t r = rule(1, 5, "x");
    r.reverse();
    EXPECT_EQ(r.getsource(), st(5));
    EXPECT_EQ(r.getsink(), st(1));
    // renumber() adds its argument to both numbers and doesn't assign it: after the reversal 5
    // becomes 15 and 1 becomes 11, while the label stays.
    r.renumber(10);
    EXPECT_EQ(r.getsource(), st(15));
    EXPECT_EQ(r.getsink(), st(11));
    EXPECT_TRUE(r.haslabel(label("x")));
}

TEST(FsmSets, AddingIsIdempotentAndEmptyLabelRulesAreFoundByTheirStates)
{
    fmscript_t a;
    // The sets are made on the first add, and the setsmade flag records it. Until then an
    // automaton has no typed sets of states and rules.
    EXPECT_EQ(a.getflags(), 0u) << "no sets before the first add";
    EXPECT_TRUE(a.addrule(rule(0, 1, "x")));
    EXPECT_EQ(a.getflags(), fmscript_t::setsmade);
    EXPECT_TRUE(a.addrule(rule(0, 1, "x"))) << "already held";
    EXPECT_TRUE(a.addrule(fmrule_t(st(0), st(1))));
    // Rules with empty labels never compare equal, so a plain set lookup would miss the one
    // already held and store a duplicate. The count of 3 below shows that they are matched by
    // source and sink.
    EXPECT_TRUE(a.addrule(fmrule_t(st(0), st(1)))) << "a second empty-label rule of the same states is held";
    EXPECT_TRUE(a.addrule(fmrule_t(st(1), st(1))));
    EXPECT_EQ(a.countrules(), 3u);
    // 0-_-1 stands before 0-x-1 because source and sink tie and the empty label's type id sorts
    // first.
    EXPECT_EQ(rulesof(a), (std::vector<std::string>{"0-_-1", "0-x-1", "1-_-1"}));

    EXPECT_EQ(a.countlabels(), 2u) << "the empty label counts once";
    // Deletion finds the empty-label rule by its states too; the second call returns false because
    // the first took the rule out.
    EXPECT_TRUE(a.delrule(fmrule_t(st(0), st(1))));
    EXPECT_FALSE(a.delrule(fmrule_t(st(0), st(1))));
    EXPECT_FALSE(a.delrule(rule(0, 1, "y")));
    EXPECT_EQ(rulesof(a), (std::vector<std::string>{"0-x-1", "1-_-1"}));

    // Nothing was ever added to this automaton, so its sets are still unmade. Adding or deleting
    // an empty set counts as success, whereas deleting a non-empty set of which nothing is held
    // returns false.
    fmscript_t none;
    EXPECT_TRUE(a.addrules(none.getrules())) << "an empty set";
    EXPECT_TRUE(a.delrules(none.getrules()));
    EXPECT_TRUE(a.delrules(a.select(label("x")).getrules()));
    EXPECT_FALSE(a.delrules(single("x").getrules())) << "nothing of it was held";
    EXPECT_EQ(rulesof(a), (std::vector<std::string>{"1-_-1"}));

    a.setname(text("kept"));
    // Gives reset() a start state to clear as well as the remaining rule, so that the zero sum
    // below says something about more than the rules.
    a.addsstate(st(0));
    a.reset();
    EXPECT_EQ(a.countrules() + a.countsstates() + a.countfstates(), 0u);
    // reset() empties the sets but does not unmake them, and the name survives too.
    EXPECT_EQ(a.getflags(), fmscript_t::setsmade);
    EXPECT_EQ(plain(a.getname()), "kept");
}

TEST(FsmSets, ReplacingASetChecksItsElementType)
{
    fmscript_t a = single("x");
    // A set of plain numbers where states or rules are expected. Accepting it would let the
    // unchecked casts on set members read the wrong type.
    const binset_t numbersonly(tid_xword, 25);
    struct row {
        const char* what;
        std::function<void()> call;
    };
    // Where a setter takes several sets, the bad one comes last. The setter must refuse the call
    // as a whole and leave the rules and final states as they were, which is checked after each
    // row.
    const row rows[] = {
        {"setrules", [&] { a.setrules(numbersonly); }},
        {"setsstates", [&] { a.setsstates(numbersonly); }},
        {"setfstates", [&] { a.setfstates(numbersonly); }},
        {"setstates", [&] { a.setstates(a.getsstates(), numbersonly); }},
        {"setdetail", [&] { a.setdetail(a.getsstates(), a.getfstates(), numbersonly); }},
    };
    for (const row& r : rows) {
        EXPECT_EQ(codeof(r.call), err::mismatch) << r.what;
        EXPECT_EQ(rulesof(a), (std::vector<std::string>{"0-x-1"})) << r.what;
        EXPECT_EQ(numbers(a.getfstates()), (std::vector<xword_t>{1})) << r.what;
    }
    fmscript_t b;
    // The arguments are starts, finals, rules. Passing a's finals first swaps the roles, so b
    // starts in 1 and ends in 0, and a mix-up of the order would show.
    b.setdetail(a.getfstates(), a.getsstates(), a.getrules());
    EXPECT_EQ(numbers(b.getsstates()), (std::vector<xword_t>{1}));
    EXPECT_EQ(numbers(b.getfstates()), (std::vector<xword_t>{0}));
    EXPECT_EQ(rulesof(b), (std::vector<std::string>{"0-x-1"}));
}

namespace {

// The make... methods change the automaton they are called on. This helper and the ones after it
// take it by value and return the changed copy, so calls can be nested and the caller's automaton
// stays as it was.
fmscript_t star(fmscript_t a)
{
    a.makestarloop();
    return a;
}

fmscript_t plus(fmscript_t a)
{
    a.makeplusloop();
    return a;
}

fmscript_t unite(fmscript_t a, const fmscript_t& b)
{
    a.makeunion(b);
    return a;
}

fmscript_t catn(fmscript_t a, const fmscript_t& b)
{
    a.makecatn(b);
    return a;
}

fmscript_t product(fmscript_t a, const fmscript_t& b)
{
    a.makeproduct(b);
    return a;
}

// One state, 0, that is both start and final, and no rules: it accepts the empty sequence alone.
fmscript_t dummy()
{
    fmscript_t a;
    a.makedummy();
    return a;
}

struct accepts_s {
    std::vector<const char*> input;
    bool accepted;
};

} // namespace

TEST(FsmConstruct, EachConstructionAcceptsItsLanguage)
{
    struct row {
        const char* what;
        // A function and not a finished automaton, so each row builds its own just before its
        // runs.
        std::function<fmscript_t()> make;
        std::vector<accepts_s> runs;
    };
    const row rows[] = {
        {"single x", [] { return single("x"); }, {{{"x"}, true}, {{}, false}, {{"x", "x"}, false}, {{"y"}, false}}},
        {"the empty word", [] { return dummy(); }, {{{}, true}, {{"x"}, false}}},
        {"star of x",
         [] { return star(single("x")); },
         {{{}, true}, {{"x"}, true}, {{"x", "x", "x"}, true}, {{"y"}, false}, {{"x", "y"}, false}}},
        {"plus of x", [] { return plus(single("x")); }, {{{}, false}, {{"x"}, true}, {{"x", "x", "x"}, true}}},
        {"x or y",
         [] { return unite(single("x"), single("y")); },
         {{{"x"}, true}, {{"y"}, true}, {{"x", "y"}, false}, {{}, false}}},
        {"x then y",
         [] { return catn(single("x"), single("y")); },
         {{{"x", "y"}, true}, {{"x"}, false}, {{"y"}, false}, {{"y", "x"}, false}}},
        {"x then any number of y",
         [] { return catn(single("x"), star(single("y"))); },
         {{{"x"}, true}, {{"x", "y", "y"}, true}, {{}, false}, {{"y"}, false}}},
        {"(x or y)* and x*",
         [] { return product(star(unite(single("x"), single("y"))), star(single("x"))); },
         {{{}, true}, {{"x", "x"}, true}, {{"x", "y"}, false}, {{"y"}, false}}},
        {"x and y have no common label", [] { return product(single("x"), single("y")); },
         {{{}, false}, {{"x"}, false}, {{"y"}, false}}},
        {"x then y reversed",
         [] {
             fmscript_t a = catn(single("x"), single("y"));
             a.reverse();
             return a;
         },
         {{{"y", "x"}, true}, {{"x", "y"}, false}}},
        {"x or y completed",
         [] {
             fmscript_t a = unite(single("x"), single("y"));
             // The state that complete() adds is not final, so the extra rules lead to rejection
             // and the accepted sequences stay the same.
             a.complete();
             return a;
         },
         {{{"x"}, true}, {{"y"}, true}, {{"x", "x"}, false}, {{"y", "x", "y"}, false}}},
        {"x renumbered",
         [] {
             fmscript_t a = single("x");
             a.renumber(10);
             return a;
         },
         {{{"x"}, true}, {{}, false}}},
        {"an empty label in the input",
         [] { return star(single("x")); },
         {{{""}, false}, {{"x", ""}, false}}},
    };
    for (const row& r : rows) {
        // One automaton serves all the runs of its row, so a run must leave nothing behind that
        // changes the next. In the last row star holds the rule 2-_-2, yet a nil in the input
        // still fails, as empty labels match nothing.
        fmscript_t a = r.make();
        for (const accepts_s& run : r.runs)
            EXPECT_EQ(a.run(seq(run.input)), run.accepted) << r.what << ", input of " << run.input.size();
    }
}

TEST(FsmConstruct, TheRulesAndStatesThatEachConstructionMakes)
{
    struct row {
        const char* what;
        fmscript_t made;
        std::vector<std::string> rules;
        std::vector<xword_t> starts, finals;
    };
    fmscript_t completed = unite(single("x"), single("y"));
    // The union has states 0 to 3 and labels x and y; the new state is 4. Five states times two
    // labels make ten rules, of which 0-x-1 and 2-y-3 were there before. 2-y-3 is listed before
    // 2-x-4 because the sink sorts ahead of the label.
    completed.complete();
    fmscript_t renumbered = single("x");
    renumbered.renumber(10);
    // From start 0 only 0 and 1 can be reached. 6-y-1 stays because its sink is 1, although 6
    // itself can't be reached; 5-y-6 and 7-y-8 touch neither state and go.
    fmscript_t pruned = single("x");
    pruned.addrule(rule(5, 6, "y"));
    pruned.addrule(rule(6, 1, "y"));
    pruned.addrule(rule(7, 8, "y"));
    // This final state can't be reached, so prune() must drop it as well: the row expects 1 as the
    // sole final state.
    pruned.addfstate(st(8));
    pruned.prune();
    // In the product a pair of states (a, b) gets the number a + 2b, as A has the states 0 and 1.
    // On x, (0,0) goes to (1,1), which is 0-x-3, and the final pair (1,3) is 1 + 2 * 3 = 7. In the
    // star row, 2 is the fresh start: it copies the rules out of 0 and is final, so the empty
    // sequence is accepted.
    const row rows[] = {
        {"single x", single("x"), {"0-x-1"}, {0}, {1}},
        {"the empty word", dummy(), {}, {0}, {0}},
        {"union: B's states above A's", unite(single("x"), single("y")), {"0-x-1", "2-y-3"}, {0, 2}, {1, 3}},
        {"concatenation: A's finals lead where B's starts led",
         catn(single("x"), single("y")),
         {"0-x-1", "1-y-3", "2-y-3"},
         {0},
         {3}},
        {"concatenation with a B that accepts the empty word keeps A's finals",
         catn(single("x"), dummy()),
         {"0-x-1"},
         {0},
         {1, 2}},
        {"plus: rules into a final state come back to the start", plus(single("x")), {"0-x-0", "0-x-1"}, {0}, {1}},
        {"star: a fresh start that is final",
         star(single("x")),
         {"0-x-0", "0-x-1", "2-x-0", "2-x-1", "2-_-2"},
         {2},
         {1, 2}},
        {"product without a common label", product(single("x"), single("y")), {}, {0}, {3}},
        {"product on x: a + 2 b",
         product(single("x"), catn(single("x"), single("y"))),
         {"0-x-3"},
         {0},
         {7}},
        {"complete: a new state takes every missing label",
         completed,
         {"0-x-1", "0-y-4", "1-x-4", "1-y-4", "2-y-3", "2-x-4", "3-x-4", "3-y-4", "4-x-4", "4-y-4"},
         {0, 2},
         {1, 3}},
        {"renumber", renumbered, {"10-x-11"}, {10}, {11}},
        {"prune keeps rules that touch a reachable state", pruned, {"0-x-1", "6-y-1"}, {0}, {1}},
    };
    for (const row& r : rows) {
        EXPECT_EQ(rulesof(r.made), r.rules) << r.what;
        EXPECT_EQ(numbers(r.made.getsstates()), r.starts) << r.what;
        EXPECT_EQ(numbers(r.made.getfstates()), r.finals) << r.what;
    }
}

TEST(FsmConstruct, CompletingWithoutLabelsChangesNothingAndEmptyLabelsGetASink)
{
    fmscript_t a = dummy();
    a.complete();
    EXPECT_TRUE(rulesof(a).empty());
    // With no labels there is nothing to complete, and the extra state must not appear either.
    EXPECT_EQ(numbers(a.getallstates()), (std::vector<xword_t>{0}));

    fmscript_t b;
    b.addsstate(st(0));
    b.addfstate(st(1));
    b.addrule(fmrule_t(st(0), st(1)));
    b.complete();
    // The empty label is completed like any other label, with state 2 as the new sink. State 0
    // gets 0-_-2 although it already has 0-_-1, since an empty label never counts as a match for
    // the one sought.
    EXPECT_EQ(rulesof(b), (std::vector<std::string>{"0-_-1", "0-_-2", "1-_-2", "2-_-2"}));
}

TEST(FsmQueries, StatesLabelsAndExtremes)
{
    fmscript_t a = unite(single("x"), single("y"));
    // State 7 is neither a start nor the sink of any rule. It therefore appears among the sources
    // and in getallstates() but not in getreachables(), and it raises the maximum to 7.
    a.addrule(rule(7, 3, "x"));
    EXPECT_EQ(numbers(a.getsources()), (std::vector<xword_t>{0, 2, 7}));
    EXPECT_EQ(numbers(a.getsinks()), (std::vector<xword_t>{1, 3}));
    EXPECT_EQ(numbers(a.getallstates()), (std::vector<xword_t>{0, 1, 2, 3, 7}));
    EXPECT_EQ(numbers(a.getreachables()), (std::vector<xword_t>{0, 1, 2, 3}));
    EXPECT_EQ(a.countlabels(), 2u);
    EXPECT_EQ(a.countallstates(), 5u);
    EXPECT_EQ(a.getmaxstateno(), 7u);
    EXPECT_EQ(a.getminstateno(), 0u);
    EXPECT_FALSE(a.hasjointstates());
    // State 0 is both start and final here, while the union above has starts 0 and 2 and finals 1
    // and 3, with none in common.
    EXPECT_TRUE(dummy().hasjointstates());

    fmscript_t nofinal;
    nofinal.addsstate(st(1));
    // The start set holds state 1, but the empty final set alone is enough to make the call raise.
    EXPECT_EQ(codeof([&] { nofinal.getmaxstate(); }), err::nodekind) << "an empty final set";
    EXPECT_EQ(codeof([&] { fmscript_t().getminstate(); }), err::nodekind) << "no sets at all";
}

TEST(FsmQueries, SelectionsByLabelAndState)
{
    fmscript_t a = unite(single("x"), single("y"));
    a.addrule(rule(1, 3, "x"));
    a.setname(text("sel"));
    struct row {
        const char* what;
        fmscript_t got;
        std::vector<std::string> rules;
    };
    const row rows[] = {
        {"by label", a.select(label("x")), {"0-x-1", "1-x-3"}},
        {"an empty label selects nothing", a.select(union_t()), {}},
        {"into a state", a.select(fs_sink, st(3)), {"1-x-3", "2-y-3"}},
        {"out of a state", a.select(fs_source, st(1)), {"1-x-3"}},
        {"either way", a.select(fs_either, st(1)), {"0-x-1", "1-x-3"}},
        {"into a state with a label", a.select(fs_sink, st(3), label("y")), {"2-y-3"}},
    };
    for (const row& r : rows) {
        EXPECT_EQ(rulesof(r.got), r.rules) << r.what;
        EXPECT_EQ(plain(r.got.getname()), "sel") << r.what;
        // A selection narrows the rules only; the name and the start states come along unchanged.
        EXPECT_EQ(numbers(r.got.getsstates()), (std::vector<xword_t>{0, 2})) << r.what;
    }
    // 3 is none of the selectors used above. It is rejected when a rule is tested against it, so
    // the same call on an automaton without rules raises nothing and codeof() gives 0.
    EXPECT_EQ(codeof([&] { a.select(fmselect_t(3), st(1)); }), err::failed);
    EXPECT_EQ(codeof([&] { fmscript_t().select(fmselect_t(3), st(1)); }), 0u) << "no rule is examined";
}

TEST(FsmChecks, EveryCheckRunsWhateverTheStartStates)
{
    fmscript_t selfloop;
    selfloop.addsstate(st(0));
    selfloop.addfstate(st(0));
    selfloop.addrule(rule(0, 0, "x"));
    fmscript_t notfinal = selfloop;
    // Equals selfloop but for the final state. It is still expected to be not finite, so
    // isfinite() looks at reachable loops whether or not they lead to acceptance, while
    // isuniversal() turns false.
    notfinal.delfstate(st(0));
    fmscript_t farloop = single("x");
    farloop.addrule(rule(5, 5, "x"));
    fmscript_t cycle = single("x");
    cycle.addrule(rule(1, 0, "y"));
    // State 3 can be reached by 0-x-1-z-3 and by 0-z-2-y-3. Meeting a state a second time on
    // another path is no loop, so isfinite() must stay true.
    fmscript_t diamond = unite(single("x"), single("y"));
    diamond.addrule(rule(0, 2, "z"));
    diamond.addrule(rule(1, 3, "z"));
    fmscript_t twoways = single("x");
    twoways.addrule(rule(0, 2, "x"));
    fmscript_t twolabels = single("x");
    twolabels.addrule(rule(0, 1, "y"));
    fmscript_t completed = single("x");
    // Adds state 2 with 1-x-2 and 2-x-2. The loop at 2 makes the automaton complete and not
    // finite, but 2 is not final, so it isn't universal.
    completed.complete();

    struct row {
        const char* what;
        // A reference, so the named automata aren't copied. The temporary of the first row lives
        // as long as the array because it is bound by brace initialization of an aggregate; a
        // constructor in this struct would end that.
        const fmscript_t& a;
        bool finite, complete, ambiguous, universal;
    };
    const row rows[] = {
        {"single x", single("x"), true, false, false, false},
        {"a reachable loop", selfloop, false, true, false, true},
        {"a loop whose state is not final", notfinal, false, true, false, false},
        {"a loop that cannot be reached", farloop, true, false, false, false},
        {"a cycle through two states", cycle, false, false, false, false},
        {"two paths to one state", diamond, true, false, false, false},
        {"two rules on x out of one state", twoways, true, false, true, false},
        {"two labels out of one state", twolabels, true, false, false, false},
        {"completed: the new state loops", completed, false, true, false, false},
    };
    for (const row& r : rows) {
        EXPECT_EQ(r.a.isfinite(), r.finite) << r.what;
        EXPECT_EQ(r.a.iscomplete(), r.complete) << r.what;
        EXPECT_EQ(r.a.isambiguous(), r.ambiguous) << r.what;
        EXPECT_EQ(r.a.isuniversal(), r.universal) << r.what;
    }
}

TEST(FsmCompare, AutomataCompareByNameAlone)
{
    fmscript_t a = single("x"), b = star(single("y"));
    a.setname(text("same"));
    b.setname(text("same"));
    // The two have different rules and states, so equality says nothing about what automata
    // accept. To compare content, the tests list the rules and states instead.
    EXPECT_TRUE(a == b);
    b.setname(text("samf"));
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(a == b);
}

namespace {

// An automaton that records its hooks and can refuse one of them.
class traced_t : public fmscript_t {
public:
    // Goes through the base assignment to take over an existing automaton; log, refuse and feed
    // start out empty.
    explicit traced_t(const fmscript_t& a) { fmscript_t::operator=(a); }

    std::vector<std::string> log;
    // The name of the hook that returns false: "enter", "leave", "take" or "prepare". Empty
    // refuses none.
    std::string refuse;
    std::vector<const char*> feed;

    static std::string list(const binset_t& states)
    {
        std::string out;
        for (const xword_t n : numbers(states))
            out += (out.empty() ? "" : ",") + std::to_string(n);
        return out;
    }

    bool enterstates(const binset_t& states) override
    {
        log.push_back("enter " + list(states));
        // The call is logged before it can be refused, so a refused hook is still the last entry
        // of the log. The base hook runs only when there is no refusal.
        return refuse != "enter" && fmscript_t::enterstates(states);
    }
    bool leavestates(const binset_t& states) override
    {
        log.push_back("leave " + list(states));
        return refuse != "leave" && fmscript_t::leavestates(states);
    }
    bool transitrules(const fmscript_t& candidates) override
    {
        std::string taken;
        for (const std::string& r : rulesof(candidates))
            taken += " " + r;
        // Each rule brings its own leading space, so a bare "take" means that no rule matched the
        // label.
        log.push_back("take" + taken);
        return refuse != "take" && fmscript_t::transitrules(candidates);
    }
    bool nextlabel(union_t& l) override
    {
        // Returning false tells execute() that the input has ended; labels are taken from the
        // front of feed until it is empty.
        if (feed.empty())
            return false;
        l = label(feed.front());
        feed.erase(feed.begin());
        return true;
    }
    bool prepare(const fmscript_t& rules, const binset_t& current) override
    {
        std::string seen;
        for (const std::string& r : rulesof(rules))
            seen += " " + r;
        log.push_back("prepare " + list(current) + ":" + seen);
        return refuse != "prepare";
    }
};

} // namespace

TEST(FsmRuns, HooksRunInOrderAndAnyRefusalFailsTheRun)
{
    struct row {
        const char* what;
        fmscript_t a;
        std::vector<const char*> input;
        std::string refuse;
        bool result;
        std::vector<std::string> log;
    };
    // The logs fix the order: enter the start states once, then leave and take for each label,
    // then a last leave at the end of the input. States reached by a rule are left without an
    // "enter" of their own, and the finals are checked after the last leave.
    const row rows[] = {
        {"one move", single("x"), {"x"}, "", true, {"enter 0", "leave 0", "take 0-x-1", "leave 1"}},
        {"both branches at once",
         unite(single("x"), single("x")),
         {"x"},
         "",
         true,
         {"enter 0,2", "leave 0,2", "take 0-x-1 2-x-3", "leave 1,3"}},
        {"no rule: the states were left", single("x"), {"y"}, "", false, {"enter 0", "leave 0", "take"}},
        {"an empty label is never followed", single("x"), {""}, "", false, {"enter 0", "leave 0", "take"}},
        {"entering refused", single("x"), {"x"}, "enter", false, {"enter 0"}},
        {"leaving refused", single("x"), {"x"}, "leave", false, {"enter 0", "leave 0"}},
        {"taking refused", single("x"), {"x"}, "take", false, {"enter 0", "leave 0", "take 0-x-1"}},
        {"ending outside the finals", single("x"), {}, "", false, {"enter 0", "leave 0"}},
    };
    for (const row& r : rows) {
        traced_t t(r.a);
        t.refuse = r.refuse;
        EXPECT_EQ(t.run(seq(r.input)), r.result) << r.what;
        EXPECT_EQ(t.log, r.log) << r.what;

        // A new object, because the log of the first run would otherwise be carried over. The same
        // input now comes through nextlabel() and must give the same result and the same log.
        traced_t e(r.a);
        e.refuse = r.refuse;
        e.feed = r.input;
        // Comparing with a std::string compares the characters; comparing two const char* would
        // compare addresses. Rows with "" are skipped because nextlabel() uses label(), which
        // makes a text of "", whereas seq() makes it nil.
        if (std::find(r.input.begin(), r.input.end(), std::string("")) == r.input.end()) {
            EXPECT_EQ(e.execute(), r.result) << r.what << " by execute";
            EXPECT_EQ(e.log, r.log) << r.what << " by execute";
        }
    }
}

TEST(FsmRuns, ExecuteWithoutLabelsTellsWhetherAStartStateIsFinal)
{
    // The base class supplies no labels, so the run ends where it starts: in 0 for the empty word,
    // which is final, in 0 for single x, which is not, and in the fresh final start of the star.
    EXPECT_TRUE(dummy().execute());
    EXPECT_FALSE(single("x").execute());
    EXPECT_TRUE(star(single("x")).execute());
}

TEST(FsmRuns, SteppedRunKeepsItsStatesInTheContext)
{
    traced_t t(catn(single("x"), single("y")));
    fmctx_t ctx;
    bool stuck = false;
    // A step on a context that was never started fails and reports stuck, and it calls no hook, as
    // the log checked below shows.
    EXPECT_FALSE(t.step(label("x"), ctx, stuck)) << "not started";
    EXPECT_TRUE(stuck);

    EXPECT_TRUE(t.stepstart(true, ctx));
    EXPECT_FALSE(t.stepstart(true, ctx)) << "a context starts once";
    // prepare gets the rules out of the current states only: 0-x-1, but not 1-y-3 or 2-y-3. The
    // refused second start added nothing to the log.
    EXPECT_EQ(t.log, (std::vector<std::string>{"enter 0", "prepare 0: 0-x-1"}));

    struct row {
        const char* step;
        bool result, stuck;
        std::vector<xword_t> current;
    };
    // The second x finds no rule out of state 1: stuck is set but the state is kept, so y can
    // still go on to 3. Reaching the final state 3 returns false; the result turns true only when
    // an empty label ends the run.
    const row rows[] = {
        {"x", false, false, {1}},
        {"x", false, true, {1}},
        {"y", false, false, {3}},
        {"", true, true, {3}},
    };
    for (const row& r : rows) {
        // Set to the opposite of what is expected, so the check fails if step() leaves the flag
        // untouched.
        stuck = !r.stuck;
        // "" stands for union_t(), the empty label that ends a stepped run, and not for a text of
        // length zero.
        EXPECT_EQ(t.step(*r.step ? label(r.step) : union_t(), ctx, stuck), r.result) << r.step;
        EXPECT_EQ(stuck, r.stuck) << r.step;
        EXPECT_EQ(numbers(ctx.current), r.current) << r.step;
    }

    traced_t u(single("x"));
    fmctx_t fresh;
    u.refuse = "prepare";
    EXPECT_FALSE(u.stepstart(true, fresh));
    // Uses a context of its own, since the refused start has already been tried on the other one.
    // With false as the first argument the refusal set above has no effect.
    fmctx_t other;
    EXPECT_TRUE(u.stepstart(false, other)) << "prepare is not asked";
    EXPECT_TRUE(u.step(union_t(), other, stuck) == false) << "state 0 is not final";
}

TEST(FsmBytes, StateAndRuleFormsFieldByField)
{
    fmstate_t s = st(5, "ab");
    s.setdata(union_t(rvalue_t(int4_t(7))));
    s.setaction(fmaction_p(fmaction_t(), false));
    // Big-endian order, so each number reads in the expected hex as it is written, such as
    // 00000005 for state 5.
    packetbuf_t sb(bo_big);
    ASSERT_TRUE(s.serialize(sb, true));
    const bytes_t state = hex("00000001 00000002 6162" // name: width 1, 2 bytes, "ab"
                              "00000005"               // number
                              "00000004 00000007"      // data: an int4 union
                              "00000093 00000093 00000000"); // action: fmaction_t handle, no extra
    EXPECT_EQ(bytesof(sb), state);

    fmrule_t r(st(1, "a"), st(2, "b"), union_t(rvalue_t(int4_t(9))));
    packetbuf_t rb(bo_big);
    ASSERT_TRUE(r.serialize(rb, true));
    // The label and data come first, then the source and sink, each in the full state form with
    // name, number, data and action, and the rule's own action last. An empty union or a nil
    // action takes a single zero word.
    EXPECT_EQ(bytesof(rb), hex("00000004 00000009"                     // label: an int4 union
                               "00000000"                              // data: empty
                               "00000001 00000001 61 00000001 00000000" // source 1 "a", no data
                               "00000000"                              // its action: nil
                               "00000001 00000001 62 00000002 00000000" // sink 2 "b"
                               "00000000"
                               "00000000")); // action: nil

    fmstate_t back;
    xword_t pos = 0;
    ASSERT_TRUE(back.deserialize(sb, pos));
    // The position must end exactly at the size, so no byte of the form is left unread.
    EXPECT_EQ(pos, sb.getsize());
    EXPECT_EQ(back, s);
    // Equality of states ignores data, so the check above would pass even if it were lost; data
    // and action need checks of their own.
    EXPECT_EQ(back.getdata().getvalue().gettypeid(), tid_int4);
    EXPECT_FALSE(back.getaction().isnil());

    packetbuf_t none(bo_big);
    EXPECT_FALSE(s.serialize(none, false));
    EXPECT_FALSE(r.serialize(none, false));
    EXPECT_EQ(none.getsize(), 0u) << "append false writes nothing";
}

TEST(FsmBytes, AutomatonRoundTripsAndRefusesCutOrMutatedForms)
{
    // The star adds a rule with an empty label to its fresh start, so the round trip covers that
    // kind of rule too.
    fmscript_t a = star(catn(single("x"), single("y")));
    a.setname(text("loop"));
    packetbuf_t pb(bo_big);
    ASSERT_TRUE(a.serialize(pb, true));

    fmscript_t back;
    xword_t pos = 0;
    ASSERT_TRUE(back.deserialize(pb, pos));
    EXPECT_EQ(pos, pb.getsize());
    EXPECT_EQ(rulesof(back), rulesof(a));
    EXPECT_EQ(numbers(back.getsstates()), numbers(a.getsstates()));
    EXPECT_EQ(numbers(back.getfstates()), numbers(a.getfstates()));
    EXPECT_EQ(plain(back.getname()), "loop");
    EXPECT_EQ(back.getflags(), fmscript_t::setsmade);
    EXPECT_TRUE(back.run(seq({"x", "y", "x", "y"})));

    const bytes_t all = bytesof(pb);
    // Every proper prefix is tried, from no bytes at all to one byte short. Each must be refused
    // with the target's rules and name unchanged, so reading may not store a part before the whole
    // form has been read.
    for (size_t n = 0; n < all.size(); ++n) {
        fmscript_t target = single("z");
        xword_t at = 0;
        EXPECT_FALSE(target.deserialize(bigbuf(bytes_t(all.begin(), all.begin() + n)), at)) << n;
        EXPECT_EQ(rulesof(target), (std::vector<std::string>{"0-z-1"})) << n;
        EXPECT_TRUE(target.getname().isempty()) << n;
    }

    // A default automaton's sets hold numbers; with the flag of made sets
    // its form is refused.
    packetbuf_t plainform(bo_big), rules(bo_big);
    const fmscript_t unset;
    ASSERT_TRUE(unset.serialize(plainform, true));
    // Written separately just to learn how many bytes the rules take, which is where the flags
    // begin in the full form.
    ASSERT_TRUE(unset.getrules().serialize(rules, true));
    bytes_t flagged = bytesof(plainform);
    // The flags are a four-byte big-endian word, so offset 3 is its lowest byte; setting it to 1
    // claims that the sets are made while they still hold numbers.
    flagged[rules.getsize() + 3] = 1;
    fmscript_t target = single("z");
    xword_t at = 0;
    // Reads into a temporary copy, because success replaces the content and target must keep 0-z-1
    // for the refusal below.
    EXPECT_TRUE(fmscript_t(target).deserialize(plainform, at)) << "flag 0: sets still to be made";
    at = 0;
    EXPECT_FALSE(target.deserialize(bigbuf(flagged), at));
    EXPECT_EQ(rulesof(target), (std::vector<std::string>{"0-z-1"}));
}

TEST(FsmBytes, ABaseActionHasNoExtraBytes)
{
    packetbuf_t pb(bo_big);
    EXPECT_TRUE(fmaction_t::sample().serialize(pb, true));
    // Success with nothing written: an empty buffer is the complete form of a base action, which
    // is why reading from it below succeeds and leaves the position at 0.
    EXPECT_EQ(pb.getsize(), 0u);
    EXPECT_FALSE(fmaction_t::sample().serialize(pb, false));
    fmaction_t a;
    xword_t pos = 0;
    EXPECT_TRUE(a.deserialize(pb, pos));
    EXPECT_EQ(pos, 0u);
}

} // namespace brm
