// Tests of the keyed search tree and the balanced map: record access and
// field rules, duplicate policies, removal that keeps positions, red-black
// shapes, entries and walks, partitions, byte forms with bad input, and
// seeded random runs against std::multimap and std::map with the red-black
// invariants checked after every step.
#include "brumel/containers/adtbnt.h"

#include "brumel/core/adtpkt.h"

#include "support/common.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace brm {

namespace {

// The pointer from getas is dereferenced directly, so this helper is for values of type tid_int4
// alone.
int4_t intof(const rvalue_t& v) { return *static_cast<const int4_t*>(v.getas(tid_int4)); }

// Field 0 of a record is the key the tree sorts by and field 1 is the value, both int4_t.
tuple_t record(int4_t key, int4_t value)
{
    const typeid_t types[] = {tid_int4, tid_int4};
    tuple_t r{rseries_t(types, 2)};
    r.seteltat(0, rvalue_t(key));
    r.seteltat(1, rvalue_t(value));
    return r;
}

using entries = std::vector<std::pair<int4_t, int4_t>>;

// The (key, value) records in key order.
entries listed(const dicotree_t& t)
{
    // Follows succof from the smallest key until it gives nil, so equal keys come out in the order
    // the tree holds them. The balanced map is listed through here as well.
    entries out;
    for (pos_t p = t.findmin(); p.isnotnil(); p = t.succof(p))
        out.emplace_back(intof(t.getkey(p)), intof(t.getrval(p, 1)));
    return out;
}

// Writes a leaf as its bare key and any other node as key(left,right), with "-" for a missing
// child, so one string pins the whole structure. For example 5 with children 3 and 8 gives
// "5(3,8)".
std::string shape(const dicotree_t& t, const pos_t& p)
{
    if (p.isnil())
        return "-";
    const std::string k = std::to_string(intof(t.getkey(p)));
    return t.isleaf(p) ? k : k + "(" + shape(t, t.leftof(p)) + "," + shape(t, t.rightof(p)) + ")";
}

std::string shape(const dicotree_t& t) { return t.isempty() ? "" : shape(t, t.getroot()); }

// Inserts in the order given, and nothing rebalances this tree, so that order fixes its shape.
// Each value is ten times its key, which lets a test tell a stored record from one that was
// refused.
dicotree_t keyed(std::initializer_list<int4_t> keys)
{
    dicotree_t t(tid_int4, 0);
    for (const int4_t k : keys)
        t.inserte(record(k, k * 10));
    return t;
}

// The same keys and tenfold values as in keyed, but put in through include, which rebalances as it
// goes.
binmap_t map(std::initializer_list<int4_t> keys)
{
    binmap_t m(tid_int4, tid_int4);
    for (const int4_t k : keys)
        m.include(rvalue_t(k), rvalue_t(int4_t(k * 10)));
    return m;
}

// Links agree, every node is reached, keys rise strictly, the root is
// black, no red node has a red child and every path down to a missing
// child meets as many black nodes.
::testing::AssertionResult redblack(const binmap_t& m)
{
    // An empty map has no root to start from, so all that can be wrong is a node count other than
    // zero.
    if (m.isempty())
        return m.countnodes() == 0 ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "stray nodes";
    if (m.readcl(m.getroot()))
        return ::testing::AssertionFailure() << "a red root";
    // blacks is the number of black nodes on the path from the root down to and including this
    // node.
    struct entry_s {
        pos_t node;
        xword_t blacks;
    };
    // The root was just found to be black, so its path starts with a count of 1.
    std::vector<entry_s> work{{m.getroot(), 1}};
    xword_t count = 0;
    // Zero means that no missing child has been met yet. It cannot be a real result, because every
    // path already counts the black root.
    xword_t height = 0;
    while (!work.empty()) {
        const entry_s e = work.back();
        work.pop_back();
        ++count;
        const bool red = m.readcl(e.node);
        for (const pos_t& c : {m.leftof(e.node), m.rightof(e.node)}) {
            if (c.isnil()) {
                // The first missing child sets the expected number of black nodes and each later
                // one is compared with it.
                if (height == 0)
                    height = e.blacks;
                else if (height != e.blacks)
                    return ::testing::AssertionFailure() << "black heights " << height << " and " << e.blacks;
                continue;
            }
            if (m.up(c) != e.node)
                return ::testing::AssertionFailure() << "bad up link";
            if (red && m.readcl(c))
                return ::testing::AssertionFailure() << "a red child of a red node at " << intof(m.getkey(c));
            // readcl is true for red, so the negation adds 1 for a black child and 0 for a red
            // one.
            work.push_back({c, e.blacks + !m.readcl(c)});
        }
    }
    // The walk sees only what hangs from the root. A node that was cut off but is still counted by
    // the map shows up as a difference here.
    if (count != m.countnodes())
        return ::testing::AssertionFailure() << count << " reached of " << m.countnodes();
    const entries all = listed(m);
    // Comparing with >= rejects equal neighbours as well as falling ones, since the map holds a
    // key once.
    for (size_t i = 1; i < all.size(); ++i)
        if (all[i - 1].first >= all[i].first)
            return ::testing::AssertionFailure() << "keys out of order";
    return ::testing::AssertionSuccess();
}

} // namespace

// -------------------------------------------------------------- keyed tree

TEST(KeyedTree, RecordsFieldsAndDuplicatePolicies)
{
    dicotree_t t = keyed({5, 3, 8});
    EXPECT_EQ(shape(t), "5(3,8)");
    const pos_t five = t.getroot();
    pos_t out;
    // A refused insertion still sets out, to the node that already holds the key.
    EXPECT_FALSE(t.inserte(record(5, 99), out));
    EXPECT_EQ(out, five);
    EXPECT_EQ(intof(t.getrval(five, 1)), 50) << "the stored record stays";
    EXPECT_EQ(intof(t.getrval(five, 0)), 5) << "field 0 is the key";
    // Offsets do not follow key order. Offset 1 reaches key 3 and offset 2 reaches key 8, which
    // here matches the insertion order 5, 3, 8.
    EXPECT_EQ(intof(t.getoffkey(2)), 8);
    EXPECT_EQ(intof(t.getoffrval(1, 1)), 30);
    EXPECT_EQ(t.getelt(five).getcount(), 2u);

    // Field 0 decides where a node belongs, so neither setval nor the writable access of getlval
    // may reach it. A changed key would leave the node in the wrong place.
    EXPECT_EQ(codeof([&] { t.setval(five, rvalue_t(int4_t(1)), 0); }), err::nofield);
    EXPECT_EQ(codeof([&] { t.getlval(five, 0); }), err::nofield);
    EXPECT_EQ(codeof([&] { t.setval(five, rvalue_t(1.0), 1); }), err::mismatch);
    t.setval(five, rvalue_t(int4_t(55)), 1);
    EXPECT_EQ(intof(t.getrval(five, 1)), 55);
    t.setoffval(1, rvalue_t(int4_t(33)), 1);
    EXPECT_EQ(intof(t.getrval(t.findkey(rvalue_t(int4_t(3))), 1)), 33);

    // The value field has the right type here, so the refusal comes from the key field alone.
    const typeid_t other[] = {tid_float8, tid_int4};
    EXPECT_EQ(codeof([&] { t.inserte(tuple_t(rseries_t(other, 2))); }), err::mismatch);
    EXPECT_EQ(codeof([&] { t.inserte(tuple_t()); }), err::mismatch) << "a record without fields";

    // A code of 0 stands for a call that raised nothing, which is what codeof returns then.
    struct dupcase_s {
        xword_t dup;
        int4_t key;
        bool inserted;
        xword_t code;
    };
    // The policy matters only when the key is present. Policy 9 raises err::failed for key 5, yet
    // key 4 goes in under the same 9. Policy 3 refuses a duplicate quietly, as dup_skip does.
    const std::vector<dupcase_s> cases = {
        {dup_admit, 5, true, 0},    {dup_raise, 5, false, err::duplicate}, {dup_skip, 5, false, 0},
        {3, 5, false, 0},           {9, 5, false, err::failed},            {9, 4, true, 0},
        {dup_raise, 4, true, 0},
    };
    for (const dupcase_s& c : cases) {
        dicotree_t d = keyed({5, 3, 8});
        // When inserta raises, the assignment never happens, so the false set here is what the
        // check below sees.
        bool inserted = false;
        EXPECT_EQ(codeof([&] { inserted = d.inserta(record(c.key, 1), c.dup, out); }), c.code) << c.dup;
        EXPECT_EQ(inserted, c.inserted) << c.dup;
        EXPECT_EQ(d.getsize(), 3u + c.inserted);
    }
    // The values 50, 1 and 2 tell the three records with key 5 apart, so the listing shows where
    // each duplicate landed.
    dicotree_t dups = keyed({5, 3, 8});
    dups.inserta(record(5, 1), dup_admit);
    dups.inserta(record(5, 2), dup_admit);
    EXPECT_EQ(listed(dups), (entries{{3, 30}, {5, 50}, {5, 1}, {5, 2}, {8, 80}})) << "after their equals, in order";
}

TEST(KeyedTree, RemovalSearchRotationAndByteForm)
{
    // These keys build 50(30(20,40),70(60,80)). Removing the root, which has two children, moves
    // its predecessor 40 into its place.
    dicotree_t t = keyed({50, 30, 70, 20, 40, 60, 80});
    std::map<int4_t, pos_t> before;
    // Notes the position of each key before the removal. The loop after it expects the same
    // positions, so a caller may keep a pos_t while other records are removed.
    for (const auto& [k, v] : listed(t))
        before[k] = t.findkey(rvalue_t(k));
    ASSERT_TRUE(t.extractk(rvalue_t(int4_t(50))));
    EXPECT_EQ(intof(t.getkey(t.getroot())), 40);
    for (const auto& [k, p] : before)
        if (k != 50) {
            EXPECT_EQ(t.findkey(rvalue_t(k)), p) << k;
        }
    EXPECT_FALSE(t.extractk(rvalue_t(int4_t(50))));
    // An absent key has no successor: 55 gives nil and not the next larger key, 60. For 20 the
    // reason differs, as it is present but the smallest.
    EXPECT_TRUE(t.findsucc(rvalue_t(int4_t(55))).isnil());
    EXPECT_TRUE(t.findpred(rvalue_t(int4_t(20))).isnil());
    EXPECT_EQ(intof(t.getkey(t.findsucc(rvalue_t(int4_t(40))))), 60);
    // The tree is now 40(30(20,-),70(60,80)). Node 30 is a left child without a right child of its
    // own, and the root has no parent; lrotate refuses both and reports false.
    EXPECT_FALSE(t.lrotate(t.findkey(rvalue_t(int4_t(30)))));
    EXPECT_FALSE(t.lrotate(t.getroot()));
    EXPECT_EQ(codeof([&] { t.findkey(rvalue_t(1.0)); }), err::mismatch);

    dicotree_t one = keyed({1});
    pos_t only = one.getroot();
    ASSERT_TRUE(one.extractn(only));
    EXPECT_TRUE(one.isempty());

    // Key 2 is in both operands and is kept once. Both carry 20 for it, so this case does not show
    // whose record stays.
    const dicotree_t merged(keyed({1, 2}), keyed({2, 3}));
    EXPECT_EQ(listed(merged), (entries{{1, 10}, {2, 20}, {3, 30}}));
    EXPECT_EQ(codeof([&] { one.insertt(dicotree_t(tid_float8, 0), pos_t(), 0); }), err::traits);

    packetbuf_t buf(bo_big);
    // With false as the second argument serialize declines and leaves the buffer empty; with true
    // the same tree is written.
    EXPECT_FALSE(t.serialize(buf, false));
    EXPECT_EQ(buf.getsize(), 0u);
    ASSERT_TRUE(t.serialize(buf, true));
    // The target starts with key 9, so the comparison below also shows that reading replaces old
    // content and does not add to it.
    dicotree_t back = keyed({9});
    xword_t pos = 0;
    ASSERT_TRUE(back.deserialize(buf, pos));
    EXPECT_EQ(pos, buf.getsize());
    EXPECT_EQ(listed(back), listed(t));
    EXPECT_EQ(back.getkeytid(), tid_int4);

    // Records with a key of another type, or keys out of order, are refused.
    const std::vector<std::function<void(dicotree_t&)>> breaks = {
        [](dicotree_t& d) {
            const typeid_t types[] = {tid_float8, tid_int4};
            // The call qualified with list_t writes the record straight into the node, past the
            // tree's key rules, which is how a record that inserte refuses gets into the byte
            // form.
            d.list_t::setelt(d.getroot(), tuple_t(rseries_t(types, 2)), 0);
        },
        [](dicotree_t& d) { d.list_t::setelt(d.findmin(), record(99, 0), 0); },
    };
    for (size_t i = 0; i < breaks.size(); ++i) {
        // Key 2 is the root and 1 the smallest. The first break gives the root a key of type
        // tid_float8, and the second turns the order 1, 2, 3 into 99, 2, 3.
        dicotree_t d = keyed({2, 1, 3});
        breaks[i](d);
        packetbuf_t form(bo_little);
        ASSERT_TRUE(d.serialize(form, true));
        dicotree_t r = keyed({9});
        xword_t at = 0;
        EXPECT_FALSE(r.deserialize(form, at)) << "break " << i;
        // A failed read does not bring back the old key 9. The tree is left empty and without a
        // key type.
        EXPECT_TRUE(r.isempty());
        EXPECT_EQ(r.getkeytid(), tid_none);
    }
}

TEST(KeyedTree, RandomRunsMatchAMultimapUnderEveryPolicy)
{
    for (const xword_t dup : {xword_t(dup_admit), xword_t(dup_raise), xword_t(dup_skip), xword_t(3), xword_t(9)}) {
        // The raw output of std::mt19937 is fixed by the standard, so each policy replays the same
        // run on any platform.
        std::mt19937 rng(41 + dup);
        dicotree_t t(tid_int4, 8);
        std::multimap<int4_t, int4_t> model;
        for (int4_t step = 0; step < 1200; ++step) {
            // With 48 keys over 1200 steps most keys come up many times, so both the duplicate and
            // the removal paths are used often.
            const int4_t k = int4_t(rng() % 48);
            const bool present = model.count(k) > 0;
            if (rng() % 2) {
                bool inserted = false;
                pos_t out;
                const xword_t code = codeof([&] { inserted = t.inserta(record(k, step), dup, out); });
                const bool admits = !present || dup == dup_admit;
                ASSERT_EQ(inserted, admits) << "step " << step;
                // Only a present key can raise: err::duplicate for dup_raise and err::failed for
                // 9, the one policy here above 3. The others refuse with code 0.
                ASSERT_EQ(code, present && dup == dup_raise ? err::duplicate : present && dup > 3 ? err::failed : 0u);
                // std::multimap places a new element after its equals, which is the order
                // dup_admit promises, so the two listings can be compared directly.
                if (admits)
                    model.emplace(k, step);
            } else {
                const pos_t p = t.findkey(rvalue_t(k));
                ASSERT_EQ(p.isnotnil(), present) << "step " << step;
                if (present) {
                    // Several records may share k. The value is the step that inserted it and so
                    // is unique, which identifies the record that extractk is expected to take.
                    const int4_t value = intof(t.getrval(p, 1));
                    ASSERT_TRUE(t.extractk(rvalue_t(k)));
                    auto [lo, hi] = model.equal_range(k);
                    // Finds that same record among the equals in the model, because erasing by key
                    // would remove them all.
                    while (lo != hi && lo->second != value)
                        ++lo;
                    ASSERT_NE(lo, hi) << "the removed record was in the tree";
                    model.erase(lo);
                }
            }
            ASSERT_EQ(listed(t), entries(model.begin(), model.end())) << "step " << step;
        }
    }
}

// ---------------------------------------------------------- balanced map

TEST(BalancedMap, AscendingKeysKeepTheTreeRedBlack)
{
    // Ascending keys would turn a tree without rotations into a chain of seven nodes.
    binmap_t m(tid_int4, tid_int4);
    for (int4_t k = 1; k <= 7; ++k) {
        ASSERT_TRUE(m.include(rvalue_t(k), rvalue_t(int4_t(k * 10))));
        EXPECT_FALSE(m.readcl(m.getroot())) << "black root after inserting " << k;
        EXPECT_TRUE(redblack(m)) << k;
    }
    // The longest path, 2-4-6-5, has four nodes and the shortest, 2-1, has two.
    EXPECT_LE(m.getdepth(), 4u) << "no path longer than twice the shortest";
    EXPECT_EQ(shape(m), "2(1,4(3,6(5,7)))");

    // With two nodes the child must be red, or the black counts would differ. Removing the root
    // leaves that child alone, and it has to turn black.
    binmap_t two = map({1, 2});
    ASSERT_TRUE(two.exclude(two.getkey(two.getroot())));
    EXPECT_FALSE(two.readcl(two.getroot()));
    EXPECT_TRUE(two.include(rvalue_t(int4_t(5)), rvalue_t(int4_t(50))));
    EXPECT_TRUE(redblack(two));
}

TEST(BalancedMap, EntriesByKeyAndByNode)
{
    binmap_t m = map({3, 1, 2});
    // The result tells that the key is in the map afterwards, not that an entry was added or
    // changed.
    EXPECT_TRUE(m.include(rvalue_t(int4_t(2)), rvalue_t(int4_t(99))));
    rvalue_t found;
    ASSERT_TRUE(m.lookup(rvalue_t(int4_t(2)), found));
    EXPECT_EQ(intof(found), 20) << "a present key keeps its value";
    const pos_t two = m.findkey(rvalue_t(int4_t(2)));
    m.replace(two, rvalue_t(int4_t(22)));
    EXPECT_EQ(intof(m.lookup(two)), 22);
    lvalue_t slot;
    // locate hands out a writable view of the stored value, so the assignment through it changes
    // the entry with no further call.
    ASSERT_TRUE(m.locate(rvalue_t(int4_t(3)), slot));
    *static_cast<int4_t*>(slot.getas(tid_int4)) = 33;
    EXPECT_EQ(intof(m.lookup(m.findkey(rvalue_t(int4_t(3))))), 33);
    EXPECT_FALSE(m.lookup(rvalue_t(int4_t(7)), found));

    // include answers a wrong type with false, whereas exclude and chkhasdtype raise err::mismatch
    // for it.
    EXPECT_FALSE(m.include(rvalue_t(1.0), rvalue_t(int4_t(1)))) << "a key of another type";
    EXPECT_FALSE(m.include(rvalue_t(int4_t(4)), rvalue_t(1.0))) << "a value of another type";
    EXPECT_EQ(codeof([&] { m.exclude(rvalue_t(1.0)); }), err::mismatch);
    EXPECT_EQ(codeof([&] { m.chkhasdtype(tid_float8); }), err::mismatch);

    // The true flag creates an entry for a key that is absent; with false the same search only
    // reports nil.
    const pos_t made = m.findkeyex(rvalue_t(int4_t(9)), true);
    ASSERT_TRUE(made.isnotnil());
    EXPECT_EQ(intof(m.lookup(made)), 0) << "the value type's default";
    EXPECT_TRUE(m.findkeyex(rvalue_t(int4_t(8)), false).isnil());
    EXPECT_EQ(codeof([&] { m.findkeyex(rvalue_t(1.0), true); }), err::mismatch);
    // On an empty map a key of the wrong type ends in err::failed and not in err::mismatch as on
    // the filled one above.
    binmap_t empty(tid_int4, tid_int4);
    EXPECT_EQ(codeof([&] { empty.findkeyex(rvalue_t(1.0), true); }), err::failed);
    EXPECT_TRUE(redblack(m));

    // The map holds 1, 2, 3 and 9. Including it into itself reports all four, yet adds no node.
    EXPECT_EQ(m.include(m), 4u);
    EXPECT_EQ(m.countnodes(), 4u);
    binmap_t other = map({1, 5});
    EXPECT_EQ(m.include(other), 2u) << "each inclusion reports true";
    // Only 1 is present, so 6 does not count. This leaves 2, 3, 5 and 9, the four entries that the
    // exclusion of the map from itself must report while it empties what it reads.
    EXPECT_EQ(m.exclude(map({1, 6})), 1u);
    EXPECT_EQ(codeof([&] { m.include(binmap_t(tid_int4, tid_float8)); }), err::traits);
    EXPECT_EQ(m.exclude(m), 4u);
    EXPECT_TRUE(m.isempty());

    // The map takes both its types from the pair. Using a double as the value makes a mix-up of
    // key type and value type visible.
    const pair_t entry(rvalue_t(int4_t(4)), rvalue_t(2.5));
    binmap_t bypair(entry);
    EXPECT_EQ(bypair.getktype(), tid_int4);
    EXPECT_EQ(bypair.getdtype(), tid_float8);
    EXPECT_EQ(*static_cast<const double*>(bypair.lookup(bypair.getroot()).getas(tid_float8)), 2.5);
    EXPECT_TRUE(bypair.exclude(entry));
    const binmap_t byvalues(rvalue_t(int4_t(1)), rvalue_t(int4_t(2)));
    EXPECT_EQ(listed(byvalues), (entries{{1, 2}}));
}

TEST(BalancedMap, WalksOverKeys)
{
    const binmap_t m = map({1, 2, 3, 4, 5, 6, 7});
    // The walk is a stack that incrnext and decrnext use up, so it is taken by value and each call
    // starts from a fresh one.
    const auto keysof = [&](stack_t walk, bool up) {
        std::vector<int4_t> out;
        rvalue_t k;
        while (up ? m.incrnext(walk, k) : m.decrnext(walk, k))
            out.push_back(intof(k));
        return out;
    };
    EXPECT_EQ(keysof(m.incrstart(), true), (std::vector<int4_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(keysof(m.decrstart(), false), (std::vector<int4_t>{7, 6, 5, 4, 3, 2, 1}));
    // Keys 1 to 7 in ascending order give the root 2 with the right child 4, so top is 4 and the
    // keys expected below are 3 to 7, without 1 and 2.
    const int4_t top = intof(m.getkey(m.rightof(m.getroot())));
    std::vector<int4_t> below;
    for (pos_t p = m.getleftmost(m.rightof(m.getroot())); p.isnotnil() && intof(m.getkey(p)) <= 7; p = m.succof(p))
        below.push_back(intof(m.getkey(p)));
    EXPECT_EQ(keysof(m.incrstart(rvalue_t(top)), true), below) << "only the subtree under the key";
    EXPECT_TRUE(keysof(m.incrstart(rvalue_t(int4_t(42))), true).empty());
}

TEST(BalancedMap, PartitionsCountEachCommonKeyOnce)
{
    const binmap_t a = map({1, 2, 3});
    binmap_t b = map({2, 3, 4});
    // Gives key 2 different values in the two maps: the match must go by key alone, and the value
    // in the common part shows which map it came from.
    b.replace(b.findkey(rvalue_t(int4_t(2))), rvalue_t(int4_t(-2)));
    // Starting at 9, which is none of the expected results, shows that partition writes every
    // count, zeros included.
    xword_t onlythis = 9, both = 9, onlyother = 9;
    a.partition(b, onlythis, both, onlyother);
    EXPECT_EQ(onlythis, 1u);
    EXPECT_EQ(both, 2u) << "2 and 3, once each";
    EXPECT_EQ(onlyother, 1u);
    a.partition(a, onlythis, both, onlyother);
    EXPECT_EQ(both, 3u);
    EXPECT_EQ(onlythis + onlyother, 0u);

    // These maps start without types, so partition has to give them the types of its operands.
    binmap_t x, y, z;
    a.partition(b, x, y, z);
    EXPECT_EQ(listed(x), (entries{{1, 10}}));
    EXPECT_EQ(listed(y), (entries{{2, 20}, {3, 30}})) << "with this map's values";
    EXPECT_EQ(listed(z), (entries{{4, 40}}));
    EXPECT_EQ(y.getdtype(), tid_int4);
    EXPECT_EQ(codeof([&] { a.partition(binmap_t(tid_float8, tid_int4), x, y, z); }), err::traits);
}

TEST(BalancedMap, ByteFormEndsWithKeyTypeColoursAndValueType)
{
    const binmap_t m = map({1});
    packetbuf_t buf(bo_little);
    ASSERT_TRUE(m.serialize(buf, true));
    // Four little-endian words of 32 bits. The 25 colour bits fit in one of them and the rest of
    // that word is padding.
    const bytes_t tail = {
        0x04, 0x00, 0x00, 0x00, // key type int4_t
        0x19, 0x00, 0x00, 0x00, // 25 colour bits, one a node of the pool
        0x00, 0x00, 0x00, 0x00, // all black
        0x04, 0x00, 0x00, 0x00, // value type int4_t
    };
    // Must hold before the subtraction below, or the start of the tail would lie in front of the
    // buffer.
    ASSERT_GT(buf.getsize(), tail.size());
    const word1_t* end = buf.getash(0) + buf.getsize();
    EXPECT_EQ(bytes_t(end - tail.size(), end), tail);
}

TEST(BalancedMap, ByteFormChecksColoursAndRecords)
{
    // Eight nodes cannot all be black with equal black counts, so both colours occur and the
    // colour bits are really tested.
    const binmap_t m = map({4, 2, 6, 1, 3, 5, 7, 8});
    packetbuf_t buf(bo_little);
    EXPECT_FALSE(m.serialize(buf, false));
    EXPECT_EQ(buf.getsize(), 0u);
    ASSERT_TRUE(m.serialize(buf, true));
    binmap_t back = map({9});
    xword_t pos = 0;
    ASSERT_TRUE(back.deserialize(buf, pos));
    EXPECT_EQ(pos, buf.getsize());
    EXPECT_EQ(listed(back), listed(m));
    EXPECT_EQ(back.getdtype(), tid_int4);
    // One position is used in both maps, so this holds only if the byte form keeps each node's
    // place as well as its colour.
    for (pos_t p = back.findmin(); p.isnotnil(); p = back.succof(p))
        EXPECT_EQ(back.readcl(p), m.readcl(p));
    EXPECT_TRUE(back.include(rvalue_t(int4_t(0)), rvalue_t(int4_t(0))));
    EXPECT_TRUE(redblack(back));

    const xword_t size = buf.getsize();
    // Every third length short of the full form is tried. Each must be refused and must empty the
    // map that held key 9.
    for (xword_t n = 0; n < size; n += 3) {
        packetbuf_t cut(buf, 0, n);
        cut.setorder(bo_little);
        binmap_t r = map({9});
        xword_t at = 0;
        EXPECT_FALSE(r.deserialize(cut, at)) << n;
        EXPECT_TRUE(r.isempty());
    }
    // A flipped bit may be refused or accepted, as a change inside a stored value breaks no tree
    // rule. What matters is the outcome: a valid red-black map or an empty one.
    for (xword_t i = 0; i < size; ++i) {
        packetbuf_t bad(buf, 0, size);
        bad.setorder(bo_little);
        bad.getasp(i)[0] ^= 0x01;
        binmap_t r;
        xword_t at = 0;
        if (r.deserialize(bad, at)) {
            EXPECT_TRUE(redblack(r)) << "byte " << i;
        } else {
            EXPECT_TRUE(r.isempty()) << "byte " << i;
        }
    }
}

TEST(BalancedMap, RandomRunsKeepTheRedBlackInvariants)
{
    for (const unsigned seed : {21u, 22u, 23u}) {
        std::mt19937 rng(seed);
        binmap_t m(tid_int4, tid_int4);
        std::map<int4_t, int4_t> model;
        for (int4_t step = 0; step < 2000; ++step) {
            const int4_t k = int4_t(rng() % 100);
            const bool present = model.count(k) > 0;
            rvalue_t found;
            switch (rng() % 4) {
            case 0:
                ASSERT_TRUE(m.include(rvalue_t(k), rvalue_t(step)));
                // emplace leaves a present key alone, just as include keeps the stored value.
                model.emplace(k, step);
                break;
            case 1:
                ASSERT_EQ(m.exclude(rvalue_t(k)), present) << "step " << step;
                model.erase(k);
                break;
            case 2:
                ASSERT_TRUE(m.findkeyex(rvalue_t(k), true).isnotnil());
                // An entry made by findkeyex holds the default value 0, while a present one keeps
                // its value, which emplace mirrors.
                model.emplace(k, 0);
                break;
            default:
                ASSERT_EQ(m.lookup(rvalue_t(k), found), present);
                // For an absent key found means nothing, and model[k] would add the key to the
                // model.
                if (present) {
                    ASSERT_EQ(intof(found), model[k]);
                }
            }
            ASSERT_EQ(listed(m), entries(model.begin(), model.end())) << "step " << step;
            ASSERT_TRUE(redblack(m)) << "step " << step;
        }
    }
}

} // namespace brm
