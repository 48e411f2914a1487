// Tests of the balanced set: AVL shapes and balance factors, inclusion
// rules and universes, ordered access, comparison, partitions and algebra,
// the byte form with its universe, and seeded random runs against std::set
// with the AVL invariant checked every few steps.
#include "brumel/containers/adtbnt.h"

#include "brumel/core/adtpkt.h"
#include "brumel/containers/adtstr.h"

#include "support/common.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace brm {

namespace {

using ints = std::vector<int4_t>;

int4_t valueof(const rvalue_t& v) { return *static_cast<const int4_t*>(v.getas(tid_int4)); }

// The members in ascending order through the set's own walk.
ints members(const binset_t& s)
{
    // Uses incrstart and incrnext and not succof, so each test that lists members also tests the
    // walk.
    ints out;
    stack_t walk = s.incrstart();
    rvalue_t v;
    while (s.incrnext(walk, v))
        out.push_back(valueof(v));
    return out;
}

// Built without a universe, so the set is universal. The true flag makes include accept repeated
// values without complaint.
binset_t set(const ints& values)
{
    binset_t s(tid_int4, 0);
    for (const int4_t v : values)
        s.include(rvalue_t(v), true);
    return s;
}

// The universe is set before the members go in, so include checks each value against it. With the
// false flag a value outside would raise err::bounds, which exposes a wrong test case.
binset_t bounded(const ints& values, const ints& universe)
{
    binset_t s(tid_int4, 0);
    s.setuniverse(set(universe), false);
    for (const int4_t v : values)
        s.include(rvalue_t(v), false);
    return s;
}

// A universal set gives its own members here, which is what the algebra table expects as the
// universe of universal results.
ints universeof(const binset_t& s) { return members(s.getuniverse()); }

// Every node's balance factor agrees with the heights of its subtrees,
// which differ by at most one; the links agree; the keys rise strictly.
::testing::AssertionResult avl(const binset_t& s)
{
    if (s.isempty())
        return s.countnodes() == 0 ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "stray nodes";
    // Each node is met twice: first to push its children, then, with expanded set, to judge it
    // once their heights are known.
    struct entry_s {
        pos_t node;
        bool expanded;
    };
    std::vector<entry_s> stack{{s.getroot(), false}};
    std::vector<xword_t> heights;
    xword_t count = 0;
    while (!stack.empty()) {
        // Node and children are copied out, since the pushes below may move the vector's storage.
        const pos_t node = stack.back().node;
        const pos_t l = s.leftof(node);
        const pos_t r = s.rightof(node);
        if (!stack.back().expanded) {
            // Has to come before the pushes, because back() names a child after them and the node
            // itself would be expanded again without end.
            stack.back().expanded = true;
            // The right child is pushed first, so the left one is finished first and its height
            // lies deeper in heights. The pops below rely on this and take the right height before
            // the left.
            for (const pos_t& c : {r, l})
                if (c.isnotnil()) {
                    if (s.up(c) != node)
                        return ::testing::AssertionFailure() << "bad up link";
                    stack.push_back({c, false});
                }
            continue;
        }
        // A missing child has height 0 and has put nothing on heights, so there is nothing to pop
        // for it.
        const xword_t rh = r.isnotnil() ? heights.back() : 0;
        if (r.isnotnil())
            heights.pop_back();
        const xword_t lh = l.isnotnil() ? heights.back() : 0;
        if (l.isnotnil())
            heights.pop_back();
        // The codes are 1 for level, 2 for a left side one taller and 3 for a right side one
        // taller. Here 0 marks a difference of two or more. Adding 1 on one side avoids a
        // subtraction that could go below zero.
        const xword_t expected = lh == rh ? 1 : lh == rh + 1 ? 2 : rh == lh + 1 ? 3 : 0;
        if (expected == 0 || s.readbf(node) != expected)
            return ::testing::AssertionFailure() << "node " << valueof(s.getelt(node, 0)) << " heights " << lh << "/"
                                                 << rh << " factor " << s.readbf(node);
        heights.push_back((lh > rh ? lh : rh) + 1);
        ++count;
        stack.pop_back();
    }
    if (count != s.countnodes())
        return ::testing::AssertionFailure() << count << " reached of " << s.countnodes();
    // With >= a repeated member fails as well as one out of order.
    const ints m = members(s);
    for (size_t i = 1; i < m.size(); ++i)
        if (m[i - 1] >= m[i])
            return ::testing::AssertionFailure() << "members out of order";
    return ::testing::AssertionSuccess();
}

// The notation is key(left,right) with "-" for a missing child, so a root 1 with only a right
// child 3 reads "1(-,3)".
std::string shape(const binset_t& s, const pos_t& p)
{
    if (p.isnil())
        return "-";
    const std::string v = std::to_string(valueof(s.getelt(p, 0)));
    return s.isleaf(p) ? v : v + "(" + shape(s, s.leftof(p)) + "," + shape(s, s.rightof(p)) + ")";
}

std::string shape(const binset_t& s) { return s.isempty() ? "" : shape(s, s.getroot()); }

} // namespace

TEST(BalancedSet, RotationsKeepTheTreeBalanced)
{
    struct shapecase_s {
        ints order;
        const char* shape;
    };
    // The first two orders need a single rotation, one to each side. The orders 3, 1, 2 and 1, 3,
    // 2 bend in the middle and need a double one. All four end with 2 on top.
    const std::vector<shapecase_s> cases = {
        {{1, 2, 3}, "2(1,3)"},       {{3, 2, 1}, "2(1,3)"},          {{3, 1, 2}, "2(1,3)"},
        {{1, 3, 2}, "2(1,3)"},       {{4, 2, 6, 1, 3, 5, 7}, "4(2(1,3),6(5,7))"},
        {{1, 2, 3, 4, 5, 6, 7}, "4(2(1,3),6(5,7))"},
    };
    for (const shapecase_s& c : cases) {
        const binset_t s = set(c.order);
        EXPECT_EQ(shape(s), c.shape);
        EXPECT_TRUE(avl(s));
        for (pos_t p = s.findmin(); p.isnotnil(); p = s.succof(p))
            EXPECT_EQ(s.readbf(p), 1u) << "a full tree is level everywhere";
    }
    // The tree is 2(1,3). Once 1 has moved up it has only the right child 3, which is the factor 3
    // checked below.
    binset_t s = set({1, 2, 3});
    ASSERT_TRUE(s.exclude(rvalue_t(int4_t(2))));
    EXPECT_EQ(shape(s), "1(-,3)") << "the predecessor takes the root's place";
    EXPECT_EQ(s.readbf(s.getroot()), 3u);
    EXPECT_TRUE(avl(s));
    EXPECT_FALSE(s.exclude(rvalue_t(int4_t(2))));

    // Starts as 5(3(2(1,-),4),8(7(6,-),9)). Removing 9 leaves 8 with two levels on its left and
    // none on its right, so a rotation puts 7 above 6 and 8. The next removal then takes out 7, a
    // node with two children.
    binset_t tall = set({5, 3, 8, 2, 4, 7, 9, 1, 6});
    ASSERT_TRUE(tall.exclude(rvalue_t(int4_t(9))));
    ASSERT_TRUE(tall.exclude(rvalue_t(int4_t(7))));
    EXPECT_TRUE(avl(tall)) << "removals that rotate more than once";
    EXPECT_EQ(members(tall), (ints{1, 2, 3, 4, 5, 6, 8}));
}

TEST(BalancedSet, InclusionRulesAndUniverses)
{
    binset_t s = set({1, 2});
    // For a value already present the flag is simply the answer: true reports success, false
    // reports that nothing was added.
    EXPECT_TRUE(s.include(rvalue_t(int4_t(1)), true)) << "an existing member with the flag set";
    EXPECT_FALSE(s.include(rvalue_t(int4_t(1)), false));
    EXPECT_FALSE(s.include(rvalue_t(1.5), true)) << "another type is not hosted";

    binset_t b = bounded({1}, {1, 2, 3});
    // Outside the universe the flag has another effect: true makes include return false, while
    // false makes it raise err::bounds.
    EXPECT_FALSE(b.include(rvalue_t(int4_t(9)), true));
    EXPECT_EQ(codeof([&] { b.include(rvalue_t(int4_t(9)), false); }), err::bounds);
    // Capacity is the size of the universe. A universal set has no such limit and reports all
    // ones.
    EXPECT_EQ(b.getcapacity(), 3u);
    EXPECT_EQ(s.getcapacity(), 0xFFFFFFFFu);
    EXPECT_FALSE(b.isfull());
    // The complement is taken within the universe: {1} out of {1, 2, 3} becomes {2, 3}. The
    // include without arguments then adds what is still missing.
    b.flip();
    EXPECT_EQ(members(b), (ints{2, 3}));
    b.include();
    EXPECT_TRUE(b.isfull());
    EXPECT_EQ(members(b), (ints{1, 2, 3}));
    s.flip();
    EXPECT_TRUE(s.isempty()) << "the complement of a universal set";

    const int4_t series[] = {1, 1, 2};
    binset_t e(tid_int4, 0);
    EXPECT_EQ(e.setelements(rseries_t(series, 3)), 3u) << "each call that returns true counts";
    EXPECT_EQ(members(e), (ints{1, 2}));
    const double wrong[] = {1.0};
    EXPECT_EQ(codeof([&] { e.include(rseries_t(wrong, 1), true); }), err::mismatch);
    // The old members go and the universe becomes {2, 3}, so from 1, 1, 2 only the last value is
    // taken.
    EXPECT_EQ(e.setelements(rseries_t(series, 3), set({2, 3})), 1u) << "only 2 is hosted";
    EXPECT_EQ(members(e), (ints{2}));
    EXPECT_EQ(universeof(e), (ints{2, 3}));
    // The result tells whether the value is a member, not whether it could become one: 3 lies in
    // the universe but is refused.
    EXPECT_TRUE(e.reinclude(rvalue_t(int4_t(2))));
    EXPECT_FALSE(e.reinclude(rvalue_t(int4_t(3))));

    // The bounds may come in either order, so 5 and 2 give 2, 3, 4 and 5. The members are of type
    // xword_t, hence the casts in the lookups.
    binset_t range(5, 2);
    EXPECT_EQ(range.getsize(), 4u);
    EXPECT_TRUE(range.hasmember(rvalue_t(xword_t(2))) && range.hasmember(rvalue_t(xword_t(5))));
    // Counting upward past 0xFFFFFFFF gives 0 again, so a loop that waits for the counter to
    // exceed the upper bound would never end.
    const binset_t top(0xFFFFFFFFu, 0xFFFFFFFDu);
    EXPECT_EQ(top.getsize(), 3u) << "a range that ends at all ones does not wrap";
    EXPECT_TRUE(top.hasmember(rvalue_t(xword_t(0xFFFFFFFFu))));
    // Each character becomes an xword_t member, and the second 'a' adds nothing.
    const binset_t letters(string_t(strhdl_t("abca", 1, 0)));
    EXPECT_EQ(letters.getsize(), 3u);
    EXPECT_TRUE(letters.hasmember(rvalue_t(xword_t('c'))));

    binset_t u = set({1, 2});
    u.setuniverse(set({1, 2, 3, 4}), true);
    EXPECT_EQ(members(u), (ints{1, 2, 3, 4})) << "filled from the new universe";
    // A set given as its own universe becomes universal and loses its members, since the flag asks
    // for no refill.
    u.setuniverse(u, false);
    EXPECT_TRUE(u.isuniversal());
    EXPECT_TRUE(u.isempty());
    binset_t v = bounded({2}, {1, 2});
    // Drops the bound but keeps the member 2, unlike the call above that empties the set.
    v.makeuniversal();
    EXPECT_TRUE(v.isuniversal());
    EXPECT_EQ(members(v), (ints{2}));
    EXPECT_EQ(codeof([&] { v.setuniverse(binset_t(tid_float8, 0), true); }), err::traits);

    binset_t inc = set({1});
    // With the false flag only new members count, 2 and 3 here. With true each one counts, so
    // including the set into itself gives 3, and with false 0.
    EXPECT_EQ(inc.include(set({1, 2, 3}), false), 2u);
    EXPECT_EQ(inc.include(inc, true), 3u) << "a set into itself";
    EXPECT_EQ(inc.include(inc, false), 0u);
    EXPECT_EQ(inc.exclude(set({2, 9})), 1u);
    // Members 1 and 3 are left. The set is read and emptied in the same call, and both removals
    // must be counted.
    EXPECT_EQ(inc.exclude(inc), 2u);
    EXPECT_TRUE(inc.isempty());
}

TEST(BalancedSet, OrderedAccess)
{
    const binset_t s = set({4, 7, 9});
    rvalue_t out;
    // Ranks count from 1: the second largest of 4, 7, 9 is 7 and the third smallest is 9. Rank 0
    // and a rank above the size find nothing.
    EXPECT_TRUE(s.getlargest(2, out));
    EXPECT_EQ(valueof(out), 7);
    EXPECT_TRUE(s.getsmallest(3, out));
    EXPECT_EQ(valueof(out), 9);
    EXPECT_FALSE(s.getsmallest(0, out));
    EXPECT_FALSE(s.getlargest(4, out));

    // below selects getmaxle, otherwise getminge is called. The last argument of both is true
    // here, which searches the members; false searches the universe for non-members.
    struct nearcase_s {
        bool below;
        int4_t value;
        bool found;
        int4_t expected;
    };
    const std::vector<nearcase_s> cases = {
        {true, 8, true, 7}, {true, 9, true, 9},  {true, 4, true, 4},    {true, 3, false, 0},
        {true, 100, true, 9}, {false, 10, false, 0}, {false, 5, true, 7}, {false, -1, true, 4},
    };
    for (const nearcase_s& c : cases) {
        const int4_t value = c.value;
        const bool found = c.below ? s.getmaxle(rvalue_t(value), out, true) : s.getminge(rvalue_t(value), out, true);
        EXPECT_EQ(found, c.found) << c.value;
        if (found) {
            EXPECT_EQ(valueof(out), c.expected) << c.value;
        }
    }
    // A named variable has an address to compare with: out then refers to the caller's own value
    // and not to the stored member.
    const int4_t four = 4;
    ASSERT_TRUE(s.getmaxle(rvalue_t(four), out, true));
    EXPECT_EQ(out.getdata(), &four) << "the smallest member equal to the value: the value itself";

    // The non-members are 2, 4 and 5. So 5 is its own answer, the nearest below 3 is 2, the
    // nearest above 3 is 4, and nothing is left below 1 or above 6.
    const binset_t b = bounded({1, 3, 6}, {1, 2, 3, 4, 5, 6});
    EXPECT_TRUE(b.getmaxle(rvalue_t(int4_t(5)), out, false));
    EXPECT_EQ(valueof(out), 5);
    EXPECT_TRUE(b.getmaxle(rvalue_t(int4_t(3)), out, false));
    EXPECT_EQ(valueof(out), 2);
    EXPECT_FALSE(b.getmaxle(rvalue_t(int4_t(1)), out, false));
    EXPECT_TRUE(b.getminge(rvalue_t(int4_t(3)), out, false));
    EXPECT_EQ(valueof(out), 4);
    EXPECT_FALSE(b.getminge(rvalue_t(int4_t(6)), out, false));
    EXPECT_FALSE(s.getmaxle(rvalue_t(int4_t(5)), out, false)) << "a universal set has no non-members";
    EXPECT_EQ(valueof(b.getminval()), 1);
    EXPECT_EQ(valueof(b.getmaxval()), 6);
    EXPECT_EQ(valueof(s.getminm()), 4);
    EXPECT_EQ(valueof(s.getmaxm()), 9);
    EXPECT_EQ(codeof([] { binset_t(tid_int4, 0).getminm(); }), err::nodekind);

    ints down;
    stack_t walk = s.decrstart();
    while (s.decrnext(walk, out))
        down.push_back(valueof(out));
    EXPECT_EQ(down, (ints{9, 7, 4}));
    const binset_t big = set({1, 2, 3, 4, 5, 6, 7});
    ints part;
    // The seven keys form 4(2(1,3),6(5,7)), so a walk started at 2 ends after 3 and does not climb
    // to 4.
    walk = big.incrstart(rvalue_t(int4_t(2)));
    while (big.incrnext(walk, out))
        part.push_back(valueof(out));
    EXPECT_EQ(part, (ints{1, 2, 3})) << "the subtree below 2 only";
    // A start value that is not a member gives a walk with no steps.
    walk = big.incrstart(rvalue_t(int4_t(42)));
    EXPECT_FALSE(big.incrnext(walk, out));
}

TEST(BalancedSet, MembersAndNonMembersInVectors)
{
    // Reads from the vector's own lower bound, so it does not depend on where the index range
    // starts.
    const auto contents = [](const vector_t& v) {
        ints out;
        for (xword_t i = 0; i < v.getcount(); ++i)
            out.push_back(valueof(v.geteltat(v.getlbound() + i)));
        return out;
    };
    struct vectorcase_s {
        binset_t s;
        bool members;
        ints expected;
        const char* why;
    };
    const std::vector<vectorcase_s> cases = {
        {set({3, 1, 2}), true, {1, 2, 3}, "ascending"},
        {set({}), true, {}, "an empty set"},
        {bounded({1, 3}, {1, 2, 3, 4}), false, {2, 4}, "the universe values that are not members"},
        {set({1, 2}), false, {}, "a universal set has no non-members"},
        {bounded({}, {5, 6}), false, {5, 6}, "an empty set misses its whole universe"},
        {bounded({5, 6}, {5, 6}), false, {}, "a full set misses nothing"},
    };
    for (const vectorcase_s& c : cases) {
        // The vector begins with ten elements, so the call has to resize it to the result, down to
        // none for an empty one.
        vector_t v(0, 9, tid_int4);
        const xword_t n = c.members ? c.s.getmembers(v) : c.s.getnonmembers(v);
        EXPECT_EQ(n, c.expected.size()) << c.why;
        EXPECT_EQ(contents(v), c.expected) << c.why;
        // Without members there is no upper bound to check, and n - 1 would wrap around.
        if (n > 0) {
            EXPECT_EQ(v.getlbound(), 0u) << c.why;
            EXPECT_EQ(v.getubound(), n - 1) << c.why;
        }
    }

    // Indices run from 10 to 14 with 11 and 14 included. The false flag turns the whole index
    // range into members, true only the included indices.
    bitset_t bits(10, 14, false);
    bits.include(11);
    bits.include(14);
    const binset_t all(bits, false);
    const binset_t some(bits, true);
    EXPECT_EQ(all.getsize(), 5u);
    EXPECT_TRUE(all.hasmember(rvalue_t(xword_t(10))) && all.hasmember(rvalue_t(xword_t(14))));
    EXPECT_EQ(some.getsize(), 2u);
    EXPECT_TRUE(some.hasmember(rvalue_t(xword_t(11))) && !some.hasmember(rvalue_t(xword_t(12))));
}

TEST(BalancedSet, ComparisonAndPartitions)
{
    struct cmpcase_s {
        ints a, b;
        cmp_t cmp;
        bool disjoint, loose, couple;
        xword_t onlya, both, onlyb;
    };
    // cmp_nd means that neither set contains the other. Such a pair is loose when it shares
    // nothing and a couple when it shares something. An empty set is disjoint from {5} but not
    // loose, because it is contained in it.
    const std::vector<cmpcase_s> cases = {
        {{1, 2}, {2, 3}, cmp_nd, false, false, true, 1, 1, 1},
        {{1}, {1, 2}, cmp_lt, false, false, false, 0, 1, 1},
        {{1, 2}, {1}, cmp_gt, false, false, false, 1, 1, 0},
        {{1, 2}, {2, 1}, cmp_eq, false, false, false, 0, 2, 0},
        {{1}, {2}, cmp_nd, true, true, false, 1, 0, 1},
        {{}, {}, cmp_eq, true, false, false, 0, 0, 0},
        {{}, {5}, cmp_lt, true, false, false, 0, 0, 1},
    };
    for (const cmpcase_s& c : cases) {
        const binset_t a = set(c.a);
        const binset_t b = set(c.b);
        EXPECT_EQ(a.comparewith(b).getcmp(), c.cmp);
        EXPECT_EQ(binset_t::compare(a, b).getcmp(), c.cmp);
        EXPECT_EQ(a.isdisjoint(b), c.disjoint);
        EXPECT_EQ(a.isjoint(b), !c.disjoint);
        EXPECT_EQ(a.isloose(b), c.loose);
        EXPECT_EQ(a.iscouple(b), c.couple);
        // None of the expected counts is 9, so a count that partition failed to write would be
        // noticed.
        xword_t onlya = 9, both = 9, onlyb = 9;
        a.partition(b, onlya, both, onlyb);
        EXPECT_EQ(onlya, c.onlya);
        EXPECT_EQ(both, c.both);
        EXPECT_EQ(onlyb, c.onlyb);
    }
    const binset_t a = set({1, 2});
    EXPECT_TRUE(a == a && a <= a && a >= a && !(a < a));
    EXPECT_FALSE(a.isdisjoint(a)) << "never disjoint from itself";
    EXPECT_FALSE(a.isloose(a) || a.iscouple(a));
    EXPECT_TRUE(set({1}) < a && a > set({2}) && a != set({3}));
    EXPECT_EQ(codeof([&] { a.comparewith(binset_t(tid_float8, 0)); }), err::traits);

    // The universe of each part joins {1, 2, 3} with the members {2, 5} of the universal operand,
    // which gives {1, 2, 3, 5}.
    binset_t x, y, z;
    const binset_t p = bounded({1, 2}, {1, 2, 3});
    p.partition(set({2, 5}), x, y, z);
    EXPECT_EQ(members(x), (ints{1}));
    EXPECT_EQ(members(y), (ints{2}));
    EXPECT_EQ(members(z), (ints{5}));
    EXPECT_EQ(universeof(y), (ints{1, 2, 3, 5})) << "each part gets the union universe";
    binset_t self = set({1, 2});
    // The set is both operand and first result, so it may be overwritten only after it has been
    // read completely.
    self.partition(set({2}), self, y, z);
    EXPECT_EQ(members(self), (ints{1})) << "a part may be the set itself";
}

TEST(BalancedSet, Algebra)
{
    struct algcase_s {
        char op;
        binset_t a, b;
        ints members;
        bool universal;
        ints universe;
    };
    // Two universal operands give a universal result, except under '^', which bounds it by the
    // union of both. Once an operand is bounded, '|' and '^' join the universes: {1, 2, 4} and {2,
    // 5} give {1, 2, 4, 5}. The '&' row keeps the left universe {1, 2, 3}, so 7 does not enter it.
    const std::vector<algcase_s> cases = {
        {'|', set({1, 2}), set({2, 3}), {1, 2, 3}, true, {1, 2, 3}},
        {'&', set({1, 2}), set({2, 3}), {2}, true, {2}},
        {'-', set({1, 2}), set({2, 3}), {1}, true, {1}},
        {'^', set({1, 2}), set({2, 3}), {1, 3}, false, {1, 2, 3}},
        {'|', bounded({1}, {1, 2}), set({3}), {1, 3}, false, {1, 2, 3}},
        {'^', bounded({1, 2}, {1, 2, 4}), bounded({2}, {2, 5}), {1}, false, {1, 2, 4, 5}},
        {'|', set({}), bounded({2}, {2, 5}), {2}, false, {2, 5}},
        {'|', set({1}), set({}), {1}, true, {1}},
        {'&', set({1, 2}), set({}), {}, true, {}},
        {'-', set({}), set({1}), {}, true, {}},
        {'&', bounded({1, 2}, {1, 2, 3}), set({2, 7}), {2}, false, {1, 2, 3}},
    };
    for (const algcase_s& c : cases) {
        const binset_t r = c.op == '|' ? c.a | c.b : c.op == '&' ? c.a & c.b : c.op == '-' ? c.a - c.b : c.a ^ c.b;
        EXPECT_EQ(members(r), c.members) << c.op;
        EXPECT_EQ(r.isuniversal(), c.universal) << c.op;
        EXPECT_EQ(universeof(r), c.universe) << c.op;
        EXPECT_TRUE(avl(r)) << c.op;
    }
    binset_t s = set({1, 2});
    // The target is also the operand, here as a const reference, so each operator must cope with
    // reading the set it is changing. Only '^' empties it.
    s |= std::as_const(s);
    EXPECT_EQ(members(s), (ints{1, 2}));
    s &= std::as_const(s);
    EXPECT_EQ(members(s), (ints{1, 2}));
    s ^= std::as_const(s);
    EXPECT_TRUE(s.isempty());
    const binset_t b = bounded({1}, {1, 2, 3});
    EXPECT_EQ(members(~b), (ints{2, 3}));
    EXPECT_EQ(members(b), (ints{1})) << "the operand stays";
    EXPECT_EQ(codeof([&] { s |= binset_t(tid_float8, 0); }), err::traits);
}

TEST(BalancedSet, ByteFormKeepsMembersBalanceAndUniverse)
{
    const binset_t b = bounded({1, 3, 4, 6}, {1, 2, 3, 4, 5, 6});
    // Runs once for a set with a universe and once for that universe taken as a set of its own.
    for (const binset_t* s : {&b, &b.getuniverse()}) {
        packetbuf_t buf(bo_big);
        EXPECT_FALSE(s->serialize(buf, false));
        ASSERT_TRUE(s->serialize(buf, true));
        // The old member 9 must be gone after the read.
        binset_t back = set({9});
        xword_t pos = 0;
        ASSERT_TRUE(back.deserialize(buf, pos));
        EXPECT_EQ(pos, buf.getsize());
        EXPECT_EQ(members(back), members(*s));
        EXPECT_EQ(back.isuniversal(), s->isuniversal());
        EXPECT_EQ(universeof(back), universeof(*s));
        // Positions from one set are used in the other, so the byte form must keep the nodes in
        // their places too.
        for (pos_t p = back.findmin(); p.isnotnil(); p = back.succof(p))
            EXPECT_EQ(back.readbf(p), s->readbf(p)) << "the same balance bits";
        EXPECT_TRUE(avl(back));
    }

    packetbuf_t buf(bo_little);
    ASSERT_TRUE(b.serialize(buf, true));
    const xword_t size = buf.getsize();
    // Every length short of the full form must fail, including 0 and the one that lacks just the
    // last byte.
    for (xword_t n = 0; n < size; ++n) {
        packetbuf_t cut(buf, 0, n);
        cut.setorder(bo_little);
        binset_t back = set({9});
        xword_t pos = 0;
        EXPECT_FALSE(back.deserialize(cut, pos)) << n;
        EXPECT_TRUE(back.isempty());
    }
    xword_t accepted = 0;
    // Flips the two lowest bits and the top bit of each byte in turn. Some changes are refused and
    // must leave the set empty; the others must still give a balanced tree within its universe.
    for (xword_t i = 0; i < size; ++i)
        for (const word1_t flip : {word1_t(0x01), word1_t(0x02), word1_t(0x80)}) {
            packetbuf_t bad(buf, 0, size);
            bad.setorder(bo_little);
            bad.getasp(i)[0] ^= flip;
            binset_t back;
            xword_t pos = 0;
            if (!back.deserialize(bad, pos)) {
                EXPECT_TRUE(back.isempty());
                continue;
            }
            // Counted so that the test fails if each change is refused, since the two checks below
            // would then never have run.
            ++accepted;
            EXPECT_TRUE(avl(back)) << "byte " << i;
            EXPECT_TRUE(back.issubseq(back.getuniverse())) << "byte " << i;
        }
    EXPECT_GT(accepted, 0u) << "changes to bytes that do not matter are read";
}

TEST(BalancedSet, GoldenBytesOfAOneMemberSet)
{
    binset_t s(tid_int4, 1);
    s.include(rvalue_t(int4_t(7)), false);
    packetbuf_t buf(bo_little);
    ASSERT_TRUE(s.serialize(buf, true));
    // All numbers are little-endian words of 32 bits except the closing flag, 89 bytes in total. A
    // position takes two words, so the root (0, 0) is eight zero bytes and nil is eight bytes of
    // 0xFF.
    const bytes_t golden = {
        0x04, 0x00, 0x00, 0x00,                         // element type int4_t
        0x01, 0x00, 0x00, 0x00,                         // grade
        0x03, 0x00, 0x00, 0x00,                         // three courses
        0x01, 0x00, 0x00, 0x00,                         // one page
        0x01, 0x00, 0x00, 0x00,                         // of one node
        0x00, 0x00, 0x00, 0x00,                         // no linked node
        0x01, 0x00, 0x00, 0x00,                         // capacity
        0x00, 0x00, 0x00, 0x00,                         // no free node
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, // free head: nil
        0x01, 0x00, 0x00, 0x00,                         // node (0, 0): allocated, degree 0
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, // up: nil
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, // left: nil
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, // right: nil
        0x07, 0x00, 0x00, 0x00,                         // the member
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // root (0, 0)
        0x20, 0x00, 0x00, 0x00,                         // 32 balance bits
        0x01, 0x00, 0x00, 0x00,                         // node 0 level
        0x01,                                           // universal
    };
    // Stops at a wrong length first, so a missing or extra field is reported as such before the
    // bytes are compared.
    ASSERT_EQ(buf.getsize(), golden.size());
    EXPECT_EQ(bytesof(buf), golden);
}

TEST(BalancedSet, RandomRunsKeepTheAvlInvariant)
{
    for (const unsigned seed : {11u, 12u, 13u}) {
        // Adds the seed to every failure message in this round, so the run that failed can be
        // repeated.
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        binset_t s(tid_int4, 4);
        std::set<int4_t> model;
        const int steps = 2000;
        for (int step = 0; step < steps; ++step) {
            const int4_t k = int4_t(rng() % 100);
            const bool present = model.count(k) > 0;
            switch (rng() % 3) {
            case 0:
                // With the false flag include returns true only for a new member, the opposite of
                // present. The insert into the model ignores a repeated key in the same way.
                ASSERT_EQ(s.include(rvalue_t(k), false), !present) << "step " << step;
                model.insert(k);
                break;
            case 1:
                ASSERT_EQ(s.exclude(rvalue_t(k)), present) << "step " << step;
                model.erase(k);
                break;
            default:
                ASSERT_EQ(s.hasmember(rvalue_t(k)), present) << "step " << step;
            }
            // The count after every step; the members and the whole tree,
            // whose walks cost more than the step, every few steps and at
            // the end.
            ASSERT_EQ(s.countnodes(), model.size()) << "step " << step;
            // The walks happen at steps 7, 15, 23 and so on. With 2000 steps the last one, 1999,
            // is among them anyway; the second condition keeps a final check if the number of
            // steps is no longer a multiple of 8.
            if (step % 8 == 7 || step + 1 == steps) {
                ASSERT_EQ(members(s), ints(model.begin(), model.end())) << "step " << step;
                ASSERT_TRUE(avl(s)) << "step " << step;
            }
        }
    }
}

} // namespace brm
