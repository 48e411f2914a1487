// Tests of paged ordered maps: creation, the split and merge figures of
// order 7, the root collapse, entries under each duplicate order, seeded
// random runs against a std::multimap model with every page invariant
// checked every few steps, whole-map copies, and the map's byte form
// (golden bytes, round trips, truncated and mutated forms).
#include "adtmap_probe.h"
#include "brumel/core/adtref_probe.h"
#include "support/common.h"
#include "support/heapuse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace brm {
namespace {

// A map of order 7 holding keys first, first + step, ... (count keys).
void fill(map_t& m, int32_t first, int32_t count, int32_t step = 1)
{
    // Keys are first + k * step, so fill(m, 0, 18, 10) inserts 0, 10, up to 170. A failed
    // ASSERT_TRUE returns from this helper alone, and the calling test goes on with a partly
    // filled map.
    for (int32_t k = 0; k < count; ++k) {
        const int32_t key = first + k * step;
        ASSERT_TRUE(m.insertkey(i4(key), false)) << key;
    }
}

// Two ways of making a map take the same arguments here: createmap on a map without data answers
// false to a bad order, while the constructor raises err::failed. The second half follows one map
// through recreation, purge and a new creation.
TEST(Map, CreationRefusesBadOrders)
{
    const struct {
        const char* why;
        srtorder_t sort;
        seqorder_t seq;
        xword_t order;
        bool made;
        // A refused creation leaves the map without data, and such a map reports rank 0. That is
        // why the refused rows carry 0 here and not the order they asked for.
        xword_t rank;
    } cases[] = {
        {"order 0 means 7", so_ascending, sq_single, 0, true, 7},
        {"order 6 is too small", so_ascending, sq_single, 6, false, 0},
        {"order 1 is too small", so_descending, sq_newlast, 1, false, 0},
        {"sort order 0", srtorder_t(0), sq_single, 7, false, 0},
        {"a larger order", so_descending, sq_newfirst, 9, true, 9},
        {"the largest order", so_ascending, sq_newlast, map_t::maxrank, true, map_t::maxrank},
        {"an order whose pages would overflow a word", so_ascending, sq_newlast, map_t::maxrank + 1, false, 0},
    };
    for (const auto& c : cases) {
        // Each row needs a fresh map, because createmap refuses a map that already has data, as
        // the last check of the made rows shows.
        map_t m;
        EXPECT_FALSE(m.hasdata());
        EXPECT_EQ(m.createmap(c.sort, c.seq, c.order), c.made) << c.why;
        EXPECT_EQ(m.hasdata(), c.made) << c.why;
        EXPECT_EQ(m.getrank(), c.rank) << c.why;
        if (c.made) {
            EXPECT_EQ(m.getsortorder(), c.sort) << c.why;
            EXPECT_EQ(m.getseqorder(), c.seq) << c.why;
            EXPECT_EQ(m.hasdups(), c.seq != sq_single) << c.why;
            EXPECT_FALSE(m.createmap(c.sort, c.seq, c.order)) << c.why << ": a map with data is refused";
        }
        EXPECT_EQ(codeof([&] { map_t made(c.sort, c.seq, c.order); }), c.made ? 0 : err::failed) << c.why;
    }

    map_t m(tplname("m"), so_ascending, sq_single, 7);
    fill(m, 0, 30);
    // Unlike createmap, recreatemap accepts a map with data: the 30 keys go, and the new sort
    // order, duplicate order and page order take their place.
    EXPECT_TRUE(m.recreatemap(so_descending, sq_newlast, 8));
    EXPECT_TRUE(m.isempty());
    EXPECT_TRUE(m.isdecr());
    EXPECT_EQ(m.getrank(), 8u);
    // Purging takes the data and the settings but not the name. Until createmap runs again
    // insertions are refused, while removeall still answers true because there is nothing to
    // remove.
    m.purgemap();
    EXPECT_FALSE(m.hasdata());
    EXPECT_TRUE(m.getname() == tplname("m")) << "the name stays";
    EXPECT_FALSE(m.insertkey(i4(1), false)) << "a map without data takes nothing";
    EXPECT_TRUE(m.removeall());
    EXPECT_TRUE(m.createmap(so_ascending, sq_single, 7));
}

// An order 7 root that is a leaf takes 18 keys. The split deals them as 4, 5, 5 and 4: 0 to 30, 40
// to 80, 90 to 130 and 140 to 170, so the separators are 40, 90 and 140.
TEST(Map, NineteenthKeySplitsTheRootIntoFourLeaves)
{
    mapprobe_t m(so_ascending, sq_single, 7);
    fill(m, 0, 18, 10);
    EXPECT_TRUE(m.getroot().isleaf());
    EXPECT_TRUE(m.getroot().isfull());
    EXPECT_EQ(m.getinfo().maxdepth, 0u);

    // The 19th insertion first splits the full root (preinsert), then
    // descends to a leaf.
    mapprobe_t split(m);
    // Calling preinsert by hand on a copy shows the tree between the split and the descent.
    // Through insertkey the new key would already be in its leaf, and the counts would read 4, 5,
    // 5, 5.
    ASSERT_TRUE(split.preinsert());
    EXPECT_EQ(split.levels(), (std::vector<std::vector<xword_t>>{{4, 5, 5, 4}}));
    EXPECT_TRUE(split.chkpages());

    ASSERT_TRUE(m.insertkey(i4(180), false));
    EXPECT_FALSE(m.getroot().isleaf());
    EXPECT_EQ(m.levels(), (std::vector<std::vector<xword_t>>{{4, 5, 5, 5}})) << "180 joins the last leaf";
    EXPECT_EQ(mapprobe_t::keysof(m.getroot()), (std::vector<int32_t>{40, 90, 140}))
        << "copies of the first keys of leaves 2 to 4";
    // Depth counts the levels below the root: 0 while the root is a leaf, 1 once it stands over
    // leaves.
    EXPECT_EQ(m.getinfo().lastdepth, 1u);
    EXPECT_EQ(m.getinfo().maxdepth, 1u);
    EXPECT_EQ(m.getinfo().pagesmade, 4u);
    // The node count is one more than the four pages made, because slot 0 of the node table is
    // counted too and holds no page of the tree.
    EXPECT_EQ(m.getheader().nodecount, 5u);
    EXPECT_TRUE(m.chkpages());
}

// Pages are evened out before a key goes in or out, so the expected counts show the new deal with
// one key added or taken. Filling with 19 keys gives leaves of 4, 5, 5 and 5 as the start of each
// table row.
TEST(Map, RedistributionsFollowTheFillRules)
{
    // Each case builds a tree by insertions and removals, then looks at the
    // tuple counts of the level below the root.
    struct op_s {
        // True inserts the key, false removes it. The operations run in order, and each must
        // succeed.
        bool insert;
        int32_t key;
    };
    const struct {
        const char* why;
        std::vector<int32_t> first; // inserted keys 0, 10, ... (count)
        std::vector<op_s> ops;
        // In the first row 135 fills the third leaf to 6. Then 95 finds it full between two leaves
        // of 5, the 16 keys become four leaves of 4, and 95 joins the one holding 80 to 110: 4, 4,
        // 5, 4, 4.
        std::vector<xword_t> below;
    } cases[] = {
        {"a full leaf with siblings of 5 and 5 becomes four leaves of 4 (then takes the key)",
         {19},
         {{true, 135}, {true, 95}},
         {4, 4, 5, 4, 4}},
        {"a sparse leaf of 4 with siblings of 4 and 5 stays 4, 5 and 4 (then loses the key)",
         {19},
         {{false, 80}, {false, 0}},
         {3, 5, 4, 5}},
        {"siblings totalling 11 become leaves of 5 and 6 (then the 5 loses the key)",
         {19},
         {{false, 0}, {false, 10}, {false, 20}, {false, 30}},
         {4, 6, 5}},
    };
    for (const auto& c : cases) {
        mapprobe_t m(so_ascending, sq_single, 7);
        // Only element 0 of the list is read, and it is the number of keys, not a key: 19 gives 0,
        // 10, up to 180.
        fill(m, 0, c.first[0], 10);
        for (const op_s& op : c.ops)
            ASSERT_TRUE(op.insert ? m.insertkey(i4(op.key), false) : m.removekey(i4(op.key))) << c.why;
        const auto levels = m.levels();
        // A single level below the root shows that the operations neither deepened the tree nor
        // collapsed it, so levels[0] is the row of leaves. The ASSERT also guards the index on the
        // next line.
        ASSERT_EQ(levels.size(), 1u) << c.why;
        // In the second row, removing 80 makes the leaves 4, 4, 5, 5. Removing 0 then gathers the
        // first three, 13 keys, deals them as 4, 5, 4 and takes 0 out of the first. In the third
        // row the fourth removal finds 11 keys in the first three leaves, deals 5 and 6, and 30
        // leaves the 5.
        EXPECT_EQ(levels[0], c.below) << c.why;
        EXPECT_TRUE(m.chkpages()) << c.why;
    }

    // A full inner root: 18 separators go to four pages of 4, 4, 4 and 3,
    // three of them moving up.
    mapprobe_t m(so_ascending, sq_single, 7);
    // Rising keys fill the tree until the root is both an inner page and full. Stopping there
    // leaves the split itself to the direct preinsert call below.
    int32_t key = 0;
    while (m.getroot().isleaf() || !m.getroot().isfull())
        ASSERT_TRUE(m.insertkey(i4(key++), false));
    // The depth is read before the split, so the check below asks for exactly one more level
    // whatever depth the filling reached.
    const xword_t depth = m.getinfo().maxdepth;
    ASSERT_TRUE(m.preinsert());
    ASSERT_EQ(m.levels().size(), 2u);
    // The figures add up: 4 + 4 + 4 + 3 separators stay below and 3 move up, 18 in all. The 19
    // children are shared out as 5, 5, 5 and 4, one more than the separators of each page.
    EXPECT_EQ(m.levels()[0], (std::vector<xword_t>{4, 4, 4, 3}));
    EXPECT_EQ(m.getroot().getct(), 3u);
    EXPECT_EQ(m.getinfo().maxdepth, depth + 1);
    EXPECT_TRUE(m.chkpages());
}

// Removing the smallest key again and again keeps the first leaf sparse, so its neighbours are
// gathered until three leaves fit into the root. The last part empties a map with inner pages
// below its root, where merges must reach further up.
TEST(Map, RemovalsCollapseTheRootIntoALeaf)
{
    mapprobe_t m(so_ascending, sq_newlast, 7);
    fill(m, 0, 19);
    int32_t next = 0;
    while (!m.getroot().isleaf()) {
        // ASSERT_TRUE evaluates its argument once, so next moves by one per removal and is also
        // the number of keys removed so far.
        ASSERT_TRUE(m.removekey(i4(next++)));
        ASSERT_TRUE(m.chkpages()) << next;
    }
    // After four removals the leaves hold 4, 6 and 5. The fifth evens the 15 keys out to 5, 5, 5
    // and takes one, leaving 4, 5, 5. The sixth gathers those 14 into the root, which then has no
    // separators left.
    EXPECT_EQ(next, 6) << "the sixth removal gathers 14 keys under a root of two separators";
    // The 14 gathered keys are 5 to 18. Key 5 is the one being removed, so 13 stay, and 6 is the
    // first key of the walk below.
    EXPECT_EQ(m.getroot().getct(), 13u);
    EXPECT_EQ(m.getinfo().lastdepth, 0u);
    EXPECT_EQ(m.getinfo().pagesfreed, 4u) << "one merge before, three pages at the collapse";
    EXPECT_EQ(m.getheader().nodecount, 4u);

    // The leaf root ends the chain at both sides: walking back from its
    // first key finds nothing, not the pages it left.
    union_t k;
    pospos_t c = m.keyfirst(k);
    EXPECT_EQ(i4of(k), 6);
    EXPECT_TRUE(m.keyprev(c, k).isnil());
    c = m.keylast(k);
    EXPECT_TRUE(m.keynext(c, k).isnil());

    // The counter goes on from 6, so the loop takes keys 6 to 18 in order and would fail on the
    // first one missing.
    while (!m.isempty())
        ASSERT_TRUE(m.removekey(i4(next++)));
    EXPECT_TRUE(m.getroot().isleaf());
    EXPECT_TRUE(m.getroot().isempty());
    EXPECT_EQ(m.getkeycount(), 0u);
    EXPECT_FALSE(m.removekey(i4(0)));
    EXPECT_TRUE(m.chkpages());

    // A large map emptied key by key in a shuffled order.
    mapprobe_t big(so_descending, sq_newfirst, 7);
    std::vector<int32_t> keys(3000);
    for (int32_t k = 0; k < 3000; ++k) {
        keys[k] = k;
        // Each key carries a value, so that emptying the map by removekey must also bring the
        // count of data values back to 0.
        ASSERT_TRUE(big.insert(i4(k), i4(-k), false));
    }
    // Three levels below the root are required first. With fewer, the removals would exercise
    // fewer merges of inner pages.
    ASSERT_GE(big.levels().size(), 3u);
    // The fixed seed gives the same order on each run with the same standard library. The engine's
    // numbers are fixed by the standard, but the way std::shuffle uses them is not.
    std::shuffle(keys.begin(), keys.end(), std::mt19937(77));
    for (size_t i = 0; i < keys.size(); ++i) {
        ASSERT_TRUE(big.removekey(i4(keys[i]))) << keys[i];
        // The structure check walks the whole map, so it runs at every 250th removal, 12 times in
        // the loop, and once more on the empty map.
        if (i % 250 == 0) {
            ASSERT_TRUE(big.chkpages()) << i;
        }
    }
    EXPECT_TRUE(big.getroot().isleaf());
    EXPECT_TRUE(big.getroot().isempty());
    EXPECT_EQ(big.getkeycount(), 0u);
    EXPECT_EQ(big.getinfo().datavalues, 0u);
    EXPECT_TRUE(big.chkpages());
}

// The same three insertions go to a map of each duplicate order. The later parts count what
// removals, updates, prunes and replacements leave behind and which counters they move.
TEST(Map, EntriesFollowTheDuplicateOrder)
{
    const struct {
        seqorder_t seq;
        // This is also the expected answer of the second and third insert. Under sq_single both
        // are refused, so value 1 is first and last at once.
        bool second;                        // a second value goes in without overwrite
        // Values 1, 2 and 3 lie as 3, 2, 1 under sq_newfirst and as 1, 2, 3 under sq_newlast,
        // which gives the pairs 3, 1 and 1, 3.
        std::optional<int32_t> first, last; // after 1, 2 and 3 went in
    } cases[] = {
        {sq_single, false, 1, 1},
        {sq_newfirst, true, 3, 1},
        {sq_newlast, true, 1, 3},
    };
    for (const auto& c : cases) {
        const std::string why = "duplicate order " + std::to_string(c.seq);
        map_t m(so_ascending, c.seq, 7);
        EXPECT_TRUE(m.insert(i4(5), i4(1), false)) << why;
        EXPECT_EQ(m.insert(i4(5), i4(2), false), c.second) << why;
        EXPECT_EQ(m.insert(i4(5), i4(3), false), c.second) << why;
        union_t v;
        m.findfirst(i4(5), v);
        EXPECT_EQ(i4of(v), c.first) << why;
        m.findlast(i4(5), v);
        EXPECT_EQ(i4of(v), c.last) << why;
        EXPECT_EQ(m.getinfo().datavalues, c.second ? 3u : 1u) << why;

        // Overwriting replaces the value only under sq_single. Under the two other orders the flag
        // changes nothing: 9 joins the three values already there, and the count below becomes 4.
        EXPECT_TRUE(m.insert(i4(5), i4(9), true)) << why;
        xword_t n = 0;
        // The answer tells whether the key exists, and n tells how many values it has. After the
        // values are dropped further down, the answer is still true with n at 0.
        EXPECT_TRUE(m.finddups(i4(5), n));
        EXPECT_EQ(n, c.second ? 4u : 1u) << why << ": overwriting under order 0 replaces";
        // Without overwrite an existing key counts as success and keeps its values. Only the call
        // with overwrite below drops them, and it leaves the key bare.
        EXPECT_TRUE(m.insertkey(i4(5), false)) << why << ": an existing key";
        EXPECT_TRUE(m.finddups(i4(5), n));
        EXPECT_NE(n, 0u) << why;
        EXPECT_TRUE(m.insertkey(i4(5), true)) << why;
        EXPECT_TRUE(m.finddups(i4(5), n));
        EXPECT_EQ(n, 0u) << why << ": overwriting drops the values, the key stays";
        EXPECT_EQ(m.getinfo().datavalues, 0u) << why;
        EXPECT_EQ(m.getkeycount(), 1u) << why;
    }

    map_t m(so_ascending, sq_newlast, 7);
    for (const int32_t v : {1, 2, 3})
        m.insert(i4(7), i4(v), false);
    m.insert(i4(8), i4(4), false);
    // From 1, 2, 3 under key 7 the first removal takes 1 and the next takes 3. The third finds 2
    // as the only value and removes the key with it, so no bare key is left behind.
    EXPECT_TRUE(m.removefirst(i4(7)));
    EXPECT_EQ(entriesof(m), (entries_t{{7, 2}, {7, 3}, {8, 4}}));
    EXPECT_TRUE(m.removelast(i4(7)));
    EXPECT_TRUE(m.removelast(i4(7))) << "the last value takes its key";
    EXPECT_TRUE(m.removefirst(i4(8)));
    EXPECT_TRUE(m.isempty());
    EXPECT_FALSE(m.removefirst(i4(8)));
    // Only 7 and 8 count as added keys. The second and third values of key 7 went to a key already
    // there, and the removals count two keys for the same reason.
    EXPECT_EQ(m.getinfo().keysadded, 2u);
    EXPECT_EQ(m.getinfo().keysremoved, 2u);
    EXPECT_EQ(m.getinfo().datavalues, 0u);

    for (const int32_t v : {1, 2})
        m.insert(i4(7), i4(v), false);
    m.insert(i4(8), i4(3), false);
    m.insertkey(i4(9), false);
    // An update replaces all values of the key with one, so 1 and 2 under key 7 become 5. Neither
    // update nor prune adds a missing key, as the two calls with 6 show.
    EXPECT_TRUE(m.update(i4(7), i4(5)));
    EXPECT_TRUE(m.prune(i4(8)));
    EXPECT_FALSE(m.prune(i4(6)));
    EXPECT_FALSE(m.update(i4(6), i4(1)));
    EXPECT_EQ(entriesof(m), (entries_t{{7, 5}, {8, std::nullopt}, {9, std::nullopt}}));
    pospos_t c;
    // Locating also succeeds on a bare key, as with 9 below. The cursor is then valid but stands
    // on no value, and replace answers false.
    ASSERT_TRUE(m.locate(i4(7), true, c));
    EXPECT_TRUE(m.replace(c, i4(6)));
    ASSERT_TRUE(m.locate(i4(9), true, c));
    EXPECT_FALSE(m.replace(c, i4(6))) << "a bare key has no value to replace";
    EXPECT_EQ(m.getinfo().datavalues, 1u);
    // The three added values are 2 and 3 in the first round and 2 in the second. The first value
    // of a new key does not count, nor do the single values taken out by removefirst and
    // removelast. The update counts once although it dropped two values.
    EXPECT_EQ(m.getinfo().datachanges, 6u) << "three values added to existing keys, update, prune, replace";
}

// The key option decides what removeat does when the cursor stands on the only value of its key.
// Each row builds key 5 with its values and key 9 as a neighbour, removes at the cursor and
// compares the whole map.
TEST(Map, RemovalAtACursorByKeyOption)
{
    const struct {
        const char* why;
        std::vector<int32_t> values;
        // True puts the cursor on the key's first value, false on its last. In the row with two
        // values, false makes 2 the one that goes.
        bool first;
        xword_t keyopt;
        // The code that removeat must raise, 0 for none. Only option 2 raises, and the map must
        // still be unchanged after it.
        xword_t raises;
        bool result;
        entries_t after;
    } cases[] = {
        {"option 1 on the only value takes the key", {1}, true, 1, 0, true, {{9, 0}}},
        {"option 1 on a bare key takes it", {}, true, 1, 0, true, {{9, 0}}},
        {"option 1 on one of two values takes that value", {1, 2}, false, 1, 0, true, {{5, 1}, {9, 0}}},
        {"option 0 empties the key", {1}, true, 0, 0, true, {{5, std::nullopt}, {9, 0}}},
        {"option 2 keeps a key's only value", {1}, true, 2, err::illegal, false, {{5, 1}, {9, 0}}},
        {"option 3 keeps it and answers true", {1}, true, 3, 0, true, {{5, 1}, {9, 0}}},
        {"option 4 keeps it and answers false", {1}, true, 4, 0, false, {{5, 1}, {9, 0}}},
    };
    for (const auto& c : cases) {
        map_t m(so_ascending, sq_newlast, 7);
        // The key goes in bare first, so the row without values still has a key to remove. Values
        // inserted later join it.
        m.insertkey(i4(5), false);
        for (const int32_t& v : c.values)
            m.insert(i4(5), i4(v), false);
        // Key 9 stands in every expected list. A removal that went past key 5 would show there.
        m.insert(i4(9), i4(0), false);
        pospos_t cursor;
        ASSERT_TRUE(m.locate(i4(5), c.first, cursor)) << c.why;
        // The initial value matters for option 2: when removeat raises, the lambda never assigns,
        // and the result is then left out of the comparison.
        bool result = false;
        EXPECT_EQ(codeof([&] { result = m.removeat(cursor, c.keyopt); }), c.raises) << c.why;
        // The cursor is nil after each of these calls, also after a refusal or a raise. Code that
        // wants to go on from this place must locate it again.
        EXPECT_TRUE(cursor.isnil()) << c.why;
        EXPECT_EQ(entriesof(m), c.after) << c.why;
        if (!c.raises) {
            EXPECT_EQ(result, c.result) << c.why;
        }
        // The expected number of values comes from the expected entries, where a bare key adds 0,
        // so the counter is checked against the same list as the contents.
        xword_t values = 0;
        for (const auto& e : c.after)
            values += e.second ? 1 : 0;
        EXPECT_EQ(m.getinfo().datavalues, values) << c.why;
        EXPECT_EQ(m.getkeycount(), m.findkey(i4(5)) ? 2u : 1u) << c.why;
    }
    map_t m(so_ascending, sq_newlast, 7);
    // Nothing was inserted, so the map has no page 7. The call must answer false without raising.
    pospos_t bad(pos_t(0, 7), pos_t(0, 0));
    EXPECT_FALSE(m.removeat(bad, 1)) << "a cursor on no page";
}

using MapProbes = Probes;

// The first key of an empty leaf is compared with nothing, so a type without a comparison gets in.
// The second one would have to be ordered against it and is refused, while an int4 finds its place
// by type id alone.
TEST_F(MapProbes, KeysWithoutAComparisonAreRefusedOnceTheMapHoldsAKey)
{
    map_t m(so_ascending, sq_newlast, 7);
    const mute_t a, b;
    EXPECT_TRUE(m.insertkey(rvalue_t(&a, tid_mute), false)) << "an empty leaf takes any key";
    EXPECT_FALSE(m.insertkey(rvalue_t(&b, tid_mute), false));
    EXPECT_TRUE(m.insertkey(i4(3), false)) << "another type orders by type id";
    // The search needs the same missing comparison, so it answers false although a key of that
    // type is in the map.
    EXPECT_FALSE(m.findkey(rvalue_t(&b, tid_mute)));
    EXPECT_EQ(m.getkeycount(), 2u);
    EXPECT_FALSE(m.insertkey(rvalue_t(), false)) << "an empty key";
    EXPECT_FALSE(m.insert(i4(3), rvalue_t(), false)) << "an empty value";
}

// The model: the keys, and their values in list order.
class model_s {
public:
    // The duplicate order is fixed when the model is made, as it is for a map, and decides in
    // insert where a new value goes among its equals.
    explicit model_s(seqorder_t seq) : m_seq(seq) {}

    bool insertkey(int32_t k, bool overwrite)
    {
        // Three of the four cases end here: a new key, with or without overwrite, and an existing
        // key without it. Only overwriting an existing key goes on to drop the values.
        if (m_keys.insert(k).second || !overwrite)
            return true;
        m_values.erase(k);
        return true;
    }
    bool insert(int32_t k, int32_t v, bool overwrite)
    {
        // A new key takes its value under every duplicate order. The rules about duplicates start
        // with the second value.
        if (m_keys.insert(k).second) {
            m_values.emplace(k, v);
            return true;
        }
        // Under sq_single a second value is refused without overwrite. With it, the old value goes
        // first, so the insertion below leaves exactly one.
        if (m_seq == sq_single) {
            if (!overwrite)
                return false;
            m_values.erase(k);
        }
        // A multimap keeps equal keys in order of insertion, so a plain emplace puts the value
        // last. The hint at lower_bound puts it before its equals: after 1 and 2 the list reads 2,
        // 1.
        if (m_seq == sq_newfirst)
            m_values.emplace_hint(m_values.lower_bound(k), k, v);
        else
            m_values.emplace(k, v);
        return true;
    }
    bool removekey(int32_t k)
    {
        m_values.erase(k);
        // The answer comes from the key set, not from the values, so removing a bare key also
        // counts as a removal.
        return m_keys.erase(k) != 0;
    }
    // Mode 1 the first value, 2 the last; the key when it held at most one.
    bool removeone(int32_t k, int mode)
    {
        if (!m_keys.count(k))
            return false;
        // With one value or none the key itself goes, which mirrors removefirst and removelast of
        // the map. Past this line there are at least two values, so the iterator below points at
        // one of them.
        if (m_values.count(k) <= 1)
            return removekey(k);
        m_values.erase(mode == 1 ? m_values.lower_bound(k) : std::prev(m_values.upper_bound(k)));
        return true;
    }
    bool prune(int32_t k)
    {
        // Dropping the values keeps the key. The answer is true for any existing key, even one
        // that was bare before.
        m_values.erase(k);
        return m_keys.count(k) != 0;
    }
    bool replacelast(int32_t k, int32_t v)
    {
        const auto [first, end] = m_values.equal_range(k);
        // An empty range means either a missing key or a bare one. In both cases there is nothing
        // to replace, and std::prev below would leave the range.
        if (first == end)
            return false;
        std::prev(end)->second = v;
        return true;
    }
    bool update(int32_t k, int32_t v)
    {
        // The key must exist already, bare or not. All its values then give way to the single new
        // one.
        if (!m_keys.count(k))
            return false;
        m_values.erase(k);
        m_values.emplace(k, v);
        return true;
    }
    std::vector<int32_t> valuesof(int32_t k) const
    {
        std::vector<int32_t> out;
        // The range runs in list order, so front and back of the result are what findfirst and
        // findlast of the map must give.
        for (auto [it, end] = m_values.equal_range(k); it != end; ++it)
            out.push_back(it->second);
        return out;
    }
    // The entries in map order.
    entries_t entries(bool ascending) const
    {
        entries_t out;
        // A bare key gives one entry without a value, as the map's own walk does. For such a key
        // the loop over the values then adds nothing.
        const auto add = [&](int32_t k) {
            const std::vector<int32_t> vs = valuesof(k);
            if (vs.empty())
                out.emplace_back(k, std::nullopt);
            for (const int32_t v : vs)
                out.emplace_back(k, v);
        };
        // Descending order turns the keys round but not the values within a key. Keys 1 and 2 with
        // values a, b each come out as 2a, 2b, 1a, 1b.
        if (ascending)
            for (const int32_t k : m_keys)
                add(k);
        else
            for (auto it = m_keys.rbegin(); it != m_keys.rend(); ++it)
                add(*it);
        return out;
    }
    const std::set<int32_t>& keys() const { return m_keys; }
    size_t valuecount() const { return m_values.size(); }

private:
    seqorder_t m_seq;
    // Keys live apart from the values because a multimap cannot hold a key without a value. Each
    // key in m_values must also be in this set, so the changes above touch both where needed.
    std::set<int32_t> m_keys;
    std::multimap<int32_t, int32_t> m_values;
};

struct runcase_s {
    // Sort order, duplicate order and page order together make one run. They also name it in
    // messages and choose its seed.
    srtorder_t sort;
    seqorder_t seq;
    xword_t order;
};

class MapRandom : public ::testing::TestWithParam<runcase_s> {};

// Every key met by walking the keys in one direction.
std::vector<int32_t> keywalk(const map_t& m, bool forward)
{
    std::vector<int32_t> out;
    union_t k;
    // One loop serves both directions, with the conditional in the step run only for its effect on
    // the cursor. A key with several values must appear once, since the result is compared with
    // the key set.
    for (pospos_t c = forward ? m.keyfirst(k) : m.keylast(k); c.isnotnil();
         forward ? m.keynext(c, k) : m.keyprev(c, k))
        out.push_back(*i4of(k));
    return out;
}

// Four walks are compared with the model: entries and keys, each forward and backward. A failed
// ASSERT here ends this function only, not the run that called it.
void checkwalks(const map_t& m, const model_s& model, const std::string& why)
{
    const bool ascending = m.isincr();
    const entries_t expected = model.entries(ascending);
    ASSERT_EQ(entriesof(m), expected) << why;
    entries_t back;
    union_t k, v;
    for (pospos_t c = m.movelast(k, v); c.isnotnil(); m.moveprev(c, k, v))
        back.emplace_back(*i4of(k), i4of(v));
    // A backward walk is the forward one fully reversed, so the values within a key also come last
    // to first.
    ASSERT_EQ(back, entries_t(expected.rbegin(), expected.rend())) << why;
    std::vector<int32_t> keys(model.keys().begin(), model.keys().end());
    // The model's set is ascending, so a descending map needs the keys turned round before the
    // forward walk is compared.
    if (!ascending)
        keys.assign(model.keys().rbegin(), model.keys().rend());
    ASSERT_EQ(keywalk(m, true), keys) << why;
    ASSERT_EQ(keywalk(m, false), std::vector<int32_t>(keys.rbegin(), keys.rend())) << why;
}

// The searches in value order for one probe, against the model's set.
void checksearches(const map_t& m, const model_s& model, int32_t probe, const std::string& why)
{
    // The four answers go by value and not by map order, so they hold for descending maps too.
    // With keys 10, 20, 30 and probe 20 they are 20, 30, 20 and 10; with probe 25 they are 30, 30,
    // 20 and 20.
    const std::set<int32_t>& keys = model.keys();
    const auto lower = keys.lower_bound(probe);
    const auto upper = keys.upper_bound(probe);
    const std::optional<int32_t> atleast = lower == keys.end() ? std::nullopt : std::optional<int32_t>(*lower);
    const std::optional<int32_t> above = upper == keys.end() ? std::nullopt : std::optional<int32_t>(*upper);
    // When no key is as small as the probe the iterator is already at the beginning, and stepping
    // back from it would be undefined.
    const std::optional<int32_t> atmost = upper == keys.begin() ? std::nullopt : std::optional<int32_t>(*std::prev(upper));
    const std::optional<int32_t> below = lower == keys.begin() ? std::nullopt : std::optional<int32_t>(*std::prev(lower));
    union_t found, key;
    const struct {
        const char* name;
        // The searches are stored and run one by one in the loop below. They all write to the same
        // variable, so each result must be checked before the next search starts.
        std::function<pospos_t()> search;
        std::optional<int32_t> expected;
    } results[] = {
        {"searchmin", [&] { return m.searchmin(i4(probe), found); }, atleast},
        {"keysucc", [&] { return m.keysucc(i4(probe), found); }, above},
        {"searchmax", [&] { return m.searchmax(i4(probe), found); }, atmost},
        {"keypred", [&] { return m.keypred(i4(probe), found); }, below},
    };
    for (const auto& r : results) {
        const pospos_t c = r.search();
        EXPECT_EQ(c.isnotnil(), r.expected.has_value()) << why << " " << r.name << " " << probe;
        // On a miss the expected side is empty, so a search that finds nothing must also leave no
        // int4 from the search before it.
        EXPECT_EQ(i4of(found), r.expected) << why << " " << r.name << " " << probe;
        if (c.isnotnil()) {
            // Reading the key back through the cursor checks the position itself, not just the
            // value handed out beside it.
            ASSERT_TRUE(m.lkpkey(c, key)) << why;
            EXPECT_EQ(i4of(key), r.expected) << why << " " << r.name << ": the cursor stands on it";
        }
    }
}

// Each step draws one operation, applies it to the map and the model, and compares the answers and
// the counts. The structure is checked every 16 steps and the walks every 100, so a failure points
// to a short stretch of operations.
TEST_P(MapRandom, RunsAgreeWithAMultimapModel)
{
    const runcase_s& rc = GetParam();
    const std::string run = "sort " + std::to_string(rc.sort) + " dup " + std::to_string(rc.seq) + " order " +
                            std::to_string(rc.order);
    mapprobe_t m(tplname("random"), rc.sort, rc.seq, rc.order);
    model_s model(rc.seq);
    // The seed is built from the parameters, so each run repeats exactly, and the step number in a
    // failure message is enough to reach the same state again.
    std::mt19937 rng(0x5eed + rc.sort * 16 + rc.seq * 4 + rc.order);
    const int steps = 2400;
    const int pagesevery = 16;
    int sound = 0; // the last step after which the structure was sound
    xword_t maxdepth = 0;
    for (int step = 0; step < steps; ++step) {
        // Growth first, then mostly removals, down to a few keys.
        const bool growing = step < steps / 2;
        // There are 700 possible keys for 1200 steps of growth, so operations meet both present
        // and missing keys, and many keys get several values where the duplicate order allows it.
        const int32_t key = int32_t(rng() % 700);
        const int32_t value = int32_t(rng() % 1000);
        const bool overwrite = rng() % 2 == 0;
        // While growing, 45 of 100 draws add and 17 remove a key or one value. Later 18 add and 44
        // remove. From 62 up the shares are the same in both halves.
        const int op = int(rng() % 100);
        const std::string why = run + " step " + std::to_string(step) + " op " + std::to_string(op) + " key " +
                                std::to_string(key);
        union_t v;
        pospos_t c;
        if (op < (growing ? 30 : 12)) {
            ASSERT_EQ(m.insert(i4(key), i4(value), overwrite), model.insert(key, value, overwrite)) << why;
        } else if (op < (growing ? 45 : 18)) {
            ASSERT_EQ(m.insertkey(i4(key), overwrite), model.insertkey(key, overwrite)) << why;
        } else if (op < (growing ? 50 : 45)) {
            ASSERT_EQ(m.removekey(i4(key)), model.removekey(key)) << why;
        } else if (op < (growing ? 55 : 60)) {
            const int mode = 1 + int(rng() % 2);
            ASSERT_EQ(mode == 1 ? m.removefirst(i4(key)) : m.removelast(i4(key)), model.removeone(key, mode)) << why;
        } else if (op < 62) {
            // Removal at a cursor on the key's first value, option 1.
            const bool present = m.locate(i4(key), true, c);
            ASSERT_EQ(present, model.keys().count(key) != 0) << why;
            if (present) {
                // The model is changed only after the map has reported success, because && stops
                // at the first false. Either answer being false ends the test.
                ASSERT_TRUE(m.removeat(c, 1) && model.removeone(key, 1)) << why;
            }
        } else if (op < 66) {
            ASSERT_EQ(m.prune(i4(key)), model.prune(key)) << why;
        } else if (op < 70) {
            ASSERT_EQ(m.update(i4(key), i4(value)), model.update(key, value)) << why;
        } else if (op < 74) {
            // Replacement at a cursor on the key's last value.
            if (m.locate(i4(key), false, c)) {
                ASSERT_EQ(m.replace(c, i4(value)), model.replacelast(key, value)) << why;
            }
        } else if (op < 90) {
            // The odd starting value shows that finddups writes its count even for a missing key,
            // where 0 is expected.
            xword_t n = 99;
            const std::vector<int32_t> values = model.valuesof(key);
            const bool present = model.keys().count(key) != 0;
            ASSERT_EQ(m.findkey(i4(key)), present) << why;
            ASSERT_EQ(m.finddups(i4(key), n), present) << why;
            ASSERT_EQ(n, values.size()) << why;
            c = m.findfirst(i4(key), v);
            ASSERT_EQ(c.isnotnil(), present) << why;
            ASSERT_EQ(i4of(v), values.empty() ? std::nullopt : std::optional<int32_t>(values.front())) << why;
            c = m.findlast(i4(key), v);
            ASSERT_EQ(i4of(v), values.empty() ? std::nullopt : std::optional<int32_t>(values.back())) << why;
            std::vector<int32_t> got;
            // A bare key gives a valid cursor but no value, so both conditions are needed. The
            // collected list must end with this key's values, which shows that findnext does not
            // run on into the next key.
            for (c = m.findfirst(i4(key), v); c.isnotnil() && i4of(v); m.findnext(c, v))
                got.push_back(*i4of(v));
            ASSERT_EQ(got, values) << why;
        } else {
            checksearches(m, model, key, why);
        }
        // The counts after every step; the whole structure, whose walk
        // costs more than the step, every few steps and at the end.
        if (step % pagesevery == 0 || step + 1 == steps) {
            ASSERT_TRUE(m.chkpages()) << why << ", sound at step " << sound;
            // The message above prints this step, so a failed check gives both ends of the stretch
            // in which the structure broke.
            sound = step;
        }
        ASSERT_EQ(m.getkeycount(), model.keys().size()) << why;
        ASSERT_EQ(m.getinfo().datavalues, model.valuecount()) << why;
        maxdepth = std::max(maxdepth, m.getinfo().maxdepth);
        if (step % 100 == 99)
            checkwalks(m, model, why);
    }
    checkwalks(m, model, run + " at the end");
    // These two checks guard the run itself: if the tree stayed shallow or no page was freed, the
    // comparisons above would pass without having tested splits and merges of inner pages.
    EXPECT_GE(maxdepth, 2u) << run << ": the run reached three levels";
    EXPECT_GT(m.getinfo().pagesfreed, 0u) << run;

    // The form carries the free list and the counters: a copy read back
    // goes on exactly as the original.
    for (const byteorder_t order : {bo_big, bo_little}) {
        const packetbuf_t pb = formof(m, order);
        map_t back;
        xword_t pos = 0;
        ASSERT_TRUE(back.deserialize(pb, pos)) << run;
        EXPECT_EQ(pos, pb.getsize()) << run;
        EXPECT_EQ(bytesof(formof(back, order)), bytesof(pb)) << run;
        // The original is copied anew for each byte order, because the loop below changes it and
        // the second round must start from the same state as the first.
        map_t original(m);
        for (int32_t k = 0; k < 300; ++k) {
            // Both maps go through the same 300 insertions and removals. If the form had lost the
            // free list or a counter, they would take pages in another order or count differently,
            // and the bytes compared below would differ.
            ASSERT_EQ(back.insert(i4(k * 7 % 701), i4(k), true), original.insert(i4(k * 7 % 701), i4(k), true));
            ASSERT_EQ(back.removekey(i4(k * 3 % 703)), original.removekey(i4(k * 3 % 703)));
        }
        EXPECT_EQ(bytesof(formof(back, order)), bytesof(formof(original, order))) << run;
    }
}

// Orders 8 and 11 join 7 so that the figures for filling and merging are not tested for one page
// size only. The lambda builds plain names from the parameters, since test names must be unique
// and free of spaces.
INSTANTIATE_TEST_SUITE_P(Orders, MapRandom,
                         ::testing::Values(runcase_s{so_ascending, sq_single, 7}, runcase_s{so_ascending, sq_newfirst, 7},
                                           runcase_s{so_ascending, sq_newlast, 7},
                                           runcase_s{so_descending, sq_single, 7},
                                           runcase_s{so_descending, sq_newfirst, 8},
                                           runcase_s{so_descending, sq_newlast, 11}),
                         [](const ::testing::TestParamInfo<runcase_s>& info) {
                             return std::string(info.param.sort == so_ascending ? "Ascending" : "Descending") +
                                    "Dup" + std::to_string(info.param.seq) + "Order" +
                                    std::to_string(info.param.order);
                         });

TEST(Map, TextKeysOrderAsTheirTexts)
{
    // One-byte texts around the lengths and beginnings where comparisons
    // may end early: zeros inside and at the end, seven and eight
    // characters, bytes above 0x7F; and enough others for several levels.
    std::vector<std::string> texts = {
        "", "a", std::string("a\0", 2), std::string("a\0\0", 3), "ab", "abcdefg", std::string("abcdefg\0", 8),
        "abcdefgh", "abcdefgha", "abcdefgi", "abcdeff", "abcdefh", "\x7f", "\x80", "\xff\xff", "zzzzzzzzzz",
        "k1", "k10", "k100", "k1000000", "k999999", "abcdefghij", "abcdefghik", "abcdefghi",
    };
    // The factor shares no divisor with 1000, so the 300 numbers are distinct and arrive out of
    // order: 1 gives pfx919 and 2 gives prefix_838.
    for (int n = 0; n < 300; ++n)
        texts.push_back((n % 2 ? "pfx" : "prefix_") + std::to_string(n * 7919 % 1000));
    // These texts lie next to stored ones, such as one more zero after a stored ending. A
    // comparison that stopped too early would find them.
    const std::vector<std::string> missing = {
        std::string("abcdefg\0\0", 9), "k", std::string("abcdefgh\0", 9), "abcdefghii", "\x80\x80", "prefix_",
    };
    // The length is passed explicitly, so zeros inside or at the end of a text stay part of it and
    // do not cut it short.
    const auto textof = [](const std::string& s) { return string_t(strhdl_t(s.data(), 1, xword_t(s.size()))); };
    for (const srtorder_t order : {so_ascending, so_descending}) {
        mapprobe_t m(order, sq_single, 7);
        for (const std::string& t : texts)
            m.insertkey(textof(t), false);
        ASSERT_TRUE(m.chkpages()) << order;
        std::vector<std::string> expected(texts);
        // std::string compares its characters as unsigned bytes, so 0x80 comes after 0x7F. The map
        // must agree for the walk to match.
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        if (order == so_descending)
            std::reverse(expected.begin(), expected.end());
        std::vector<std::string> walked;
        union_t k;
        for (pospos_t c = m.keyfirst(k); c.isnotnil(); m.keynext(c, k))
            walked.push_back(plain(static_cast<const string_t&>(k.getvalue())));
        EXPECT_EQ(walked, expected) << order;
        for (const std::string& t : expected) {
            EXPECT_TRUE(m.findkey(textof(t))) << order << " " << t;
            string_t wide;
            // Widening may answer false for the empty text, which has no characters to widen, so
            // that case is accepted here and skipped below.
            ASSERT_TRUE(textof(t).widen(2, wide) || t.empty());
            if (!t.empty()) {
                // The stored key is one byte wide and the probe two, so the match must go by
                // characters and not by the bytes of the block.
                EXPECT_TRUE(m.findkey(wide)) << order << ": the same text two bytes wide, " << t;
            }
        }
        for (const std::string& t : missing)
            EXPECT_FALSE(m.findkey(textof(t))) << order << " " << t;
    }
}

// For each kind of value one map is filled, thinned to a third, copied, detached and read back,
// with the same check after each stage. The last loop then looks for references that were not
// given back.
TEST(Map, ValuesOfEachWidthSurviveSplitsMergesCopiesAndTheByteForm)
{
    // Two and eight bytes are held in place, a text as its block word alone,
    // twelve and sixteen bytes each in a block of their own; a buffer's block
    // is shared as a text's is. Each kind is both key and value.
    struct widthcase_s {
        const char* name;
        std::function<union_t(int32_t)> make;
    };
    // The union gives the test a value of its own, apart from the temporary that each maker
    // builds.
    const auto unionof = [](const rvalue_t& v) {
        union_t u;
        u.setvalue(v);
        return u;
    };
    const std::vector<widthcase_s> cases = {
        {"int2", [&](int32_t k) { return unionof(rvalue_t(int16_t(k))); }},
        {"card", [&](int32_t k) { return unionof(rvalue_t(int64_t(k) * 0x100000007)); }},
        {"text", [&](int32_t k) { return unionof(tplname(("text " + std::to_string(k * 7)).c_str())); }},
        {"poslot", [&](int32_t k) { return unionof(poslot_t(xword_t(k), xword_t(k) * 5, 3)); }},
        {"pospos", [&](int32_t k) { return unionof(pospos_t(1, xword_t(k), xword_t(k) * 9, 2)); }},
        {"buffer", [&](int32_t k) {
             const uint32_t bytes[3] = {uint32_t(k), 0xA5A5A5A5u, uint32_t(k) * 3};
             return unionof(buffer_t(bytes, sizeof(bytes)));
         }},
    };
    const auto same = [](const union_t& a, const union_t& b) {
        // Both sides must hold data before they are compared, so an entry that lost its value
        // counts as different.
        return a.hasdata() && b.hasdata() && mapnode_t::bcompare(so_ascending, a.getvalue(), b.getvalue()).eq();
    };
    constexpr int32_t count = 300;
    for (const widthcase_s& c : cases) {
        // The test keeps its own values, whose blocks are shared with the
        // maps while they hold copies.
        std::vector<union_t> keys, firsts, seconds;
        // The offsets keep the three groups apart: keys 0 to 299, first values from 1000, second
        // values from 2000. A key stored as a value, or the reverse, cannot pass for the right
        // one.
        for (int32_t k = 0; k < count; ++k) {
            keys.push_back(c.make(k));
            firsts.push_back(c.make(k + 1000));
            seconds.push_back(c.make(k + 2000));
        }
        std::vector<int32_t> order(count);
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), std::mt19937(77));
        std::set<int32_t> kept;
        // Every entry of a kept key, and nothing of the others.
        const auto check = [&](const map_t& m, const char* stage) {
            for (int32_t k = 0; k < count; ++k) {
                union_t v;
                const pospos_t first = m.findfirst(keys[k].getvalue(), v);
                if (!kept.count(k)) {
                    // A removed key must give a nil cursor. It has no values to compare, so the
                    // loop goes on with the next key.
                    EXPECT_TRUE(first.isnil()) << c.name << " " << stage << " " << k;
                    continue;
                }
                EXPECT_TRUE(same(v, firsts[k])) << c.name << " " << stage << " " << k;
                m.findlast(keys[k].getvalue(), v);
                // Keys divisible by 3 have a second value. For the others the first value is also
                // the last, which findlast must then return.
                EXPECT_TRUE(same(v, k % 3 == 0 ? seconds[k] : firsts[k])) << c.name << " " << stage << " " << k;
            }
            size_t walked = 0;
            union_t key, value;
            for (pospos_t at = m.movefirst(key, value); at.isnotnil(); m.movenext(at, key, value))
                ++walked;
            // The expected length is counted from the kept keys: with all 300 in place, 100 have
            // two values and 200 have one, so the walk meets 400 entries.
            size_t entries = 0;
            for (const int32_t k : kept)
                entries += k % 3 == 0 ? 2 : 1;
            EXPECT_EQ(walked, entries) << c.name << " " << stage;
        };
        {
            // The maps live in this inner block so that they are gone before the block holders are
            // counted below.
            mapprobe_t m(so_ascending, sq_newlast, 7);
            for (const int32_t k : order) {
                ASSERT_TRUE(m.insert(keys[k].getvalue(), firsts[k].getvalue(), false)) << c.name << " " << k;
                if (k % 3 == 0) {
                    ASSERT_TRUE(m.insert(keys[k].getvalue(), seconds[k].getvalue(), false)) << c.name << " " << k;
                }
                kept.insert(k);
            }
            ASSERT_TRUE(m.chkpages()) << c.name;
            check(m, "filled");
            // The first 200 keys of the shuffled order go, leaving 100. They come from all over
            // the map, so merges happen in many places and not just at one end.
            for (size_t n = 0; n < order.size() * 2 / 3; ++n) {
                ASSERT_TRUE(m.removekey(keys[order[n]].getvalue())) << c.name << " " << order[n];
                kept.erase(order[n]);
            }
            ASSERT_TRUE(m.chkpages()) << c.name;
            check(m, "merged");

            mapprobe_t copy(m);
            // The source is purged before the copy is checked, so a copy that still leaned on the
            // source's pages would fail here.
            m.purgemap();
            ASSERT_TRUE(copy.chkpages()) << c.name;
            check(copy, "copied");
            copy.detach();
            check(copy, "detached");

            const packetbuf_t pb = formof(copy, bo_big);
            map_t back;
            xword_t pos = 0;
            ASSERT_TRUE(back.deserialize(pb, pos)) << c.name;
            check(back, "read back");
            EXPECT_EQ(bytesof(formof(back, bo_big)), bytesof(pb)) << c.name;
        }
        // With every map gone, the test's values hold their blocks alone.
        const auto holders = [](const union_t& v) -> xword_t {
            const void* data = v.getvalue().getdata();
            if (v.hastype(tid_string))
                return static_cast<const string_t*>(data)->getrefc();
            return v.hastype(tid_buffer) ? static_cast<const buffer_t*>(data)->getrefc() : 1;
        };
        for (const std::vector<union_t>* values : {&keys, &firsts, &seconds})
            for (const union_t& v : *values)
                EXPECT_EQ(holders(v), 1u) << c.name;
    }
}

// Refusals come first, each with one reason at a time, then a clone and two copies. The source
// holds key 4 as 3, 2, 1, newest first, which is what makes the order of copying visible.
TEST(Map, CopiesRefuseTheSameNameAndReportFailedInsertions)
{
    map_t src(tplname("src"), so_ascending, sq_newfirst, 7);
    for (const int32_t v : {1, 2, 3})
        src.insert(i4(4), i4(v), false);
    src.insertkey(i4(5), false);
    src.insert(i4(6), i4(7), false);

    map_t same(tplname("src"), so_ascending, sq_newlast, 7);
    EXPECT_EQ(map_t::compare(same, src).getcmp(), cmp_eq) << "maps compare by name alone";
    EXPECT_EQ(map_t::compare(same, map_t(tplname("srd"), so_ascending, sq_newlast, 7)).getcmp(), cmp_lt);
    EXPECT_FALSE(same.copymap(src, false)) << "the same name";
    EXPECT_TRUE(same.isempty());
    map_t samename(tplname("src"), so_ascending, sq_newlast, 7);
    // The map is purged so that the name is the only reason left for the refusal. With data in it
    // clonemap would answer false anyway.
    samename.purgemap();
    EXPECT_FALSE(samename.clonemap(src));
    EXPECT_FALSE(src.clonemap(src));
    map_t nodata;
    // A name of its own makes sure that the missing data, and not an equal name, is why the copy
    // is refused.
    nodata.setname(tplname("none"));
    EXPECT_FALSE(same.copymap(nodata, false)) << "a source without data";

    map_t clone;
    clone.setname(tplname("clone"));
    ASSERT_TRUE(clone.clonemap(src));
    EXPECT_EQ(entriesof(clone), entriesof(src)) << "newest first: each key's values keep their order";
    EXPECT_EQ(clone.getseqorder(), sq_newfirst);
    EXPECT_FALSE(clone.clonemap(src)) << "a clone needs a map without data";

    map_t single(tplname("single"), so_ascending, sq_single, 7);
    single.insert(i4(6), i4(1), false);
    // False here does not mean that nothing was copied: entries that fit stay in the map, and the
    // answer reports that some did not. A caller must not take it for an unchanged target.
    EXPECT_FALSE(single.copymap(src, false)) << "key 4's second value and key 6 do not go in";
    EXPECT_EQ(entriesof(single), (entries_t{{4, 1}, {5, std::nullopt}, {6, 1}}))
        << "the oldest value of key 4 went in first";
    map_t older(tplname("older"), so_ascending, sq_newlast, 7);
    EXPECT_TRUE(older.copymap(src, false));
    // The source lists 3, 2, 1 and this map adds at the end, so the values must arrive as 1, 2, 3
    // to keep their age order.
    EXPECT_EQ(entriesof(older), (entries_t{{4, 1}, {4, 2}, {4, 3}, {5, std::nullopt}, {6, 7}}))
        << "values go in as they once did";
}

TEST(MapForm, GoldenBytesOfASmallMap)
{
    map_t m(tplname("m"), so_ascending, sq_newlast, 7);
    m.insert(i4(5), i4(6), false);
    // A round trip still agrees when writer and reader change together. These fixed bytes do not,
    // so a change in the order, width or default of a field shows here.
    const bytes_t golden = {
        0, 0, 0, 2, 0, 0, 0, 2, 'm', 0,             // name: width 2, 2 bytes
        0, 0, 0, 0, 0, 0, 0, 0,                     // root: vnode (0, 0)
        0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 15,        // order 7, one tuple, leaf root valid dirty
        0, 0, 0, 0, 0, 0, 0, 0,                     // next, prev
        0, 0, 0, 4, 0, 0, 0, 5,                     // key int4 5
        0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 6,         // one value: int4 6
        0, 0, 0, 9, 0, 0, 0, 0,                     // tail
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, // scratch: nil vnode
        0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 10,        // order 8, empty, root dirty
        0, 0, 0, 0, 0, 0, 0, 0,                     // next, prev
        0, 0, 0, 6,                                 // attributes: newest last, ascending
        0, 0, 0, 1,                                 // node count
        0xFF, 0xFF, 0xFF, 0xFF,                     // no free page
        0, 0, 0, 7,                                 // order
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,         // last depth, greatest depth, pages made
        0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0,         // pages freed, keys added, keys removed
        0, 0, 0, 0, 0, 0, 0, 1,                     // data changes, data values
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, // slot 0: a default page
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0,
    };
    packetbuf_t pb(bo_big);
    // With false as the second argument nothing is written and the answer is false, and the packet
    // stays empty for the real call below.
    EXPECT_FALSE(m.serialize(pb, false));
    EXPECT_EQ(pb.getsize(), 0u);
    ASSERT_TRUE(m.serialize(pb, true));
    EXPECT_EQ(bytesof(pb), golden);

    map_t back;
    xword_t pos = 0;
    ASSERT_TRUE(back.deserialize(pb, pos));
    EXPECT_TRUE(back.getname() == tplname("m"));
    EXPECT_EQ(entriesof(back), (entries_t{{5, 6}}));
    EXPECT_TRUE(back.insert(i4(1), i4(2), false)) << "a map read back takes entries";

    const map_t none;
    packetbuf_t empty(bo_little);
    ASSERT_TRUE(none.serialize(empty, true));
    // The target starts with data on purpose: reading the form of a map without data must take
    // that data away, not leave it standing.
    map_t target(so_ascending, sq_single, 7);
    pos = 0;
    ASSERT_TRUE(target.deserialize(empty, pos));
    EXPECT_FALSE(target.hasdata()) << "a map without data reads back as one";
}

TEST(MapForm, GoldenBytesAfterASeededRun)
{
    // Int4 and text keys, with and without values, inserted and removed in
    // a seeded order, then only removed until pages merge; the map still
    // stands three levels deep and has pages on its free list.
    mapprobe_t m(tplname("golden"), so_ascending, sq_newlast, 7);
    std::mt19937 rng(20261213);
    for (int32_t step = 0; step < 480; ++step) {
        // Two draws are made per step. The first decides the kind of key and the operation, the
        // second the number, so the recorded bytes depend on both the order and the count of the
        // draws.
        const uint32_t r = rng();
        const int32_t k = int32_t(rng() % 260);
        const string_t text = tplname(("t" + std::to_string(k % 90)).c_str());
        const rvalue_t key = r % 5 == 0 ? rvalue_t(text) : i4(k);
        // In the first 300 steps half of the cases insert a value, one in eight adds a bare key
        // and three in eight remove. After that, 5 + r % 3 gives only 5, 6 or 7, so the last 180
        // steps just remove.
        switch (step < 300 ? r % 8 : 5 + r % 3) {
        case 0:
        case 1:
        case 2:
        case 3:
            m.insert(key, i4(step), false);
            break;
        case 4:
            m.insertkey(key, false);
            break;
        case 5:
            m.removekey(key);
            break;
        case 6:
            m.removefirst(key);
            break;
        default:
            m.removelast(key);
            break;
        }
        ASSERT_TRUE(m.chkpages()) << step;
    }
    // These two checks make sure that the recorded form covers inner pages and a free list.
    // Without them a changed run might pin a simpler map.
    ASSERT_EQ(m.levels().size(), 2u) << "the root stands over two levels";
    ASSERT_NE(m.getheader().freehead, map_t::nofree) << "pages were given back";
    const bytes_t golden = hex(
        "000000020000000c67006f006c00640065006e00000000000000000000000007000000020000000e000000000000001400000004000000730000000900000015"
        "00000004000000f00000000900000016ffffffffffffffff00000008000000000000000b0000000000000008000000060000001e000000120000000700000002"
        "00000002000000200000000a000000910000003a000000220000005affffffffffffffff00000000000000000000000000000000000000000000000000000001"
        "00000007000000040000000d0000000200000000000000040000000c000000010000000400000072000000090000000000000004000000100000000100000004"
        "000000a40000000900000000000000040000001600000003000000040000002400000004000000d500000004000001180000000900000000000000040000001a"
        "0000000100000004000000790000000900000000000000000000000200000007000000050000000d0000001300000001000000040000001b0000000100000004"
        "000000f1000000090000000000000004000000280000000100000004000000090000000900000000000000040000002e00000002000000040000003f00000004"
        "0000011e00000009000000000000000400000031000000010000000400000117000000090000000000000004000000320000000100000004000000b500000009"
        "00000000000000000000000300000007000000030000000d0000001700000000000000040000002e00000002000000040000003f000000040000011e00000009"
        "00000000000000040000003100000002000000040000006e0000000400000117000000090000000000000004000000320000000100000004000000b500000009"
        "00000000000000000000000400000007000000050000000d0000000c0000000500000004000000ba0000000100000004000000c6000000090000000000000004"
        "000000bd00000001000000040000012a000000090000000000000004000000be000000010000000400000041000000090000000000000004000000bf00000001"
        "000000040000010c000000090000000000000004000000c500000001000000040000006a0000000900000000000000000000000500000007000000050000000d"
        "000000040000001a000000040000009e0000000100000004000000a3000000090000000000000004000000a30000000100000004000000830000000900000000"
        "00000004000000ac000000010000000400000068000000090000000000000004000000b10000000100000004000000cb000000090000000000000004000000b2"
        "0000000100000004000000d30000000900000000000000000000000600000007000000050000000d000000090000001b00000044000000020000000674003100"
        "3200000000010000000400000053000000090000000000000044000000020000000674003100340000000001000000040000006b000000090000000000000044"
        "00000002000000067400310036000000000100000004000000b000000009000000000000004400000002000000067400310037000000000100000004000000be"
        "0000000900000000000000440000000200000004740032000000000100000004000000e60000000900000000000000000000000700000007000000050000000d"
        "0000000d0000000e00000004000000530000000100000004000000bb000000090000000000000004000000540000000100000004000000420000000900000000"
        "000000040000005500000001000000040000010800000009000000000000000400000057000000000000000900000000000000040000005b0000000100000004"
        "000000b70000000900000000000000000000000800000007000000050000000d0000001a0000000d000000040000007300000002000000040000000b00000004"
        "000000ef00000009000000000000000400000078000000010000000400000070000000090000000000000004000000790000000100000004000000b100000009"
        "00000000000000040000007c0000000100000004000000280000000900000000000000040000007f000000010000000400000122000000090000000000000000"
        "0000000900000007000000060000000d000000100000000600000044000000020000000674003200310000000001000000040000002700000009000000000000"
        "0044000000020000000674003200340000000001000000040000000e000000090000000000000044000000020000000674003200350000000001000000040000"
        "006400000009000000000000004400000002000000067400320036000000000100000004000000d9000000090000000000000044000000020000000674003300"
        "32000000000100000004000000a80000000900000000000000440000000200000006740033003400000000010000000400000114000000090000000000000000"
        "0000000a00000007000000040000000d000000110000000c00000004000000d500000000000000090000000000000004000000d70000000100000004000000ec"
        "000000090000000000000004000000da000000010000000400000074000000090000000000000004000000db000000000000000900000000000000000000000b"
        "00000007000000040000000d000000190000001000000044000000020000000674003500340000000001000000040000001f0000000900000000000000440000"
        "00020000000674003500370000000001000000040000010a00000009000000000000004400000002000000067400350039000000000200000004000000490000"
        "00040000006f000000090000000000000044000000020000000474003700000000000000000900000000000000000000000c00000007000000040000000d0000"
        "000a0000000400000004000000c600000001000000040000007c000000090000000000000004000000ca0000000100000004000000f300000009000000000000"
        "0004000000cb00000000000000090000000000000004000000cd00000001000000040000011a0000000900000000000000000000000d00000007000000040000"
        "000d0000000800000007000000040000006400000002000000040000000600000004000000a00000000900000000000000040000006b00000001000000040000"
        "00ad0000000900000000000000040000006c0000000100000004000000430000000900000000000000040000006d000000010000000400000035000000090000"
        "0000000000000000000e00000007000000040000000d0000000700000013000000040000003e00000002000000040000001400000004000000f8000000090000"
        "000000000004000000450000000100000004000000650000000900000000000000040000004c0000000100000004000000170000000900000000000000040000"
        "00510000000100000004000001050000000900000000000000000000000f00000007000000040000000d0000001d0000000000000004000000e6000000010000"
        "0004000000f2000000090000000000000004000000ea0000000100000004000000b6000000090000000000000004000000eb0000000200000004000000a50000"
        "0004000000ea000000090000000000000004000000ec0000000100000004000001290000000900000000000000000000001000000007000000050000000d0000"
        "000b0000000900000044000000020000000674003400330000000001000000040000006700000009000000000000004400000002000000067400340034000000"
        "0000000000090000000000000044000000020000000674003400370000000002000000040000001200000004000000b200000009000000000000004400000002"
        "0000000674003400380000000001000000040000000100000009000000000000004400000002000000047400350000000001000000040000005f000000090000"
        "0000000000000000001100000007000000050000000d0000001b0000000a00000004000000e40000000100000004000000560000000900000000000000040000"
        "00e60000000100000004000000f2000000090000000000000004000000ea0000000100000004000000b6000000090000000000000004000000eb000000020000"
        "0004000000a500000004000000ea000000090000000000000004000000ec00000001000000040000012900000009000000000000000000000012000000070000"
        "00040000000d0000000f000000000000004400000002000000067400320035000000000100000004000000640000000900000000000000440000000200000006"
        "7400320036000000000100000004000000d900000009000000000000004400000002000000067400330032000000000100000004000000a80000000900000000"
        "0000004400000002000000067400330034000000000100000004000001140000000900000000000000000000001300000007000000040000000d0000000e0000"
        "0002000000040000003300000001000000040000003e000000090000000000000004000000370000000000000009000000000000000400000038000000010000"
        "0004000000990000000900000000000000040000003c0000000100000004000000ed0000000900000000000000000000001400000007000000050000000c0000"
        "000000000001000000040000001b000000090000000200000004000000330000000900000013000000040000003e000000090000000e00000004000000530000"
        "0009000000070000000400000064000000090000000d000000000000001500000007000000060000000c00000000000000080000000400000088000000090000"
        "001a000000040000009e000000090000000500000004000000ba000000090000000400000004000000c6000000090000000c00000004000000d5000000090000"
        "000a00000004000000de0000000900000011000000000000001600000007000000050000000c000000000000001b000000440000000200000006740031003100"
        "00000009000000060000004400000002000000067400320031000000000900000009000000440000000200000006740034003300000000090000001000000044"
        "0000000200000006740035003400000000090000000b000000440000000200000006740037003500000000090000001900000000000000170000000700000004"
        "0000000c0000001800000000000000440000000200000006740033003600000000090000001000000044000000020000000474003500000000090000000b0000"
        "00440000000200000006740035003900000000090000001900000044000000020000000674003700350000000009000000200000000000000018000000070000"
        "00040000000dffffffff0000000000000004000000be000000010000000400000041000000090000000000000004000000bf00000001000000040000010c0000"
        "00090000000000000004000000c500000001000000040000006a000000090000000000000004000000c600000001000000040000007c00000009000000000000"
        "00000000001900000007000000040000000d000000000000000b00000044000000020000000674003700350000000001000000040000009d0000000900000000"
        "00000044000000020000000674003700380000000001000000040000002d00000009000000000000004400000002000000047400380000000002000000040000"
        "00d100000004000001100000000900000000000000440000000200000006740038003700000000000000000900000000000000000000001a0000000700000005"
        "0000000d000000050000000800000004000000880000000100000004000000c90000000900000000000000040000008b00000001000000040000011200000009"
        "00000000000000040000008d0000000200000004000000ce00000004000001000000000900000000000000040000009300000001000000040000001d00000009"
        "00000000000000040000009d00000001000000040000008e0000000900000000000000000000001b00000007000000040000000d000000060000001100000004"
        "000000f0000000010000000400000120000000090000000000000004000000f700000002000000040000000c00000004000000a7000000090000000000000004"
        "000000fd000000010000000400000077000000090000000000000044000000020000000474003100000000000000000900000000000000000000001c00000007"
        "000000040000000d000000030000000000000004000000bd00000001000000040000012a000000090000000000000004000000be000000010000000400000041"
        "000000090000000000000004000000bf00000001000000040000010c000000090000000000000004000000c500000001000000040000006a0000000900000000"
        "000000000000001d00000007000000040000000d0000001c00000000000000040000005500000001000000040000010800000009000000000000000400000057"
        "000000000000000900000000000000040000005b0000000100000004000000b70000000900000000000000040000006400000002000000040000000600000004"
        "000000a00000000900000000"
    );
    const packetbuf_t pb = formof(m, bo_big);
    // The comparison covers the whole form, including links, flags, counters and pages no longer
    // in the tree, so a change in how pages are split, merged or reused shows even when the
    // entries are right.
    EXPECT_EQ(bytesof(pb), golden);

    map_t back;
    xword_t pos = 0;
    ASSERT_TRUE(back.deserialize(pb, pos));
    EXPECT_EQ(pos, golden.size());
    EXPECT_EQ(bytesof(formof(back, bo_big)), golden) << "read back, the map writes the same bytes";
}

// FNV-1a over bytes: the digest by which a long recorded form is pinned.
uint64_t digestof(const bytes_t& bytes)
{
    // Each byte is mixed in before the multiplication, which is what makes this the 1a variant.
    // The product wraps at 64 bits, well defined for an unsigned type.
    uint64_t h = 0xcbf29ce484222325u;
    for (const uint8_t b : bytes)
        h = (h ^ b) * 0x100000001b3u;
    return h;
}

TEST(MapForm, GoldenDigestsAfterRemovalsThroughThreeLevels)
{
    // Maps three levels deep, int4 keys with some text keys, lose keys and
    // first values at random; every removal gathers pages on the way down,
    // over leaves and over inner pages, and many gatherings deal the tuples
    // back as they lay. The forms were recorded while every gathering moved
    // all its tuples: the pages, their flags, the separators and the
    // scratch page must be left exactly as then.
    const struct {
        srtorder_t sort;
        seqorder_t seq;
        xword_t order;
        bool texts;
        uint32_t seed;
        // The size helps to read a failure: another size means that entries or pages differ in
        // number or length, while the same size with another digest points to contents, flags or
        // links.
        size_t size;
        uint64_t digest;
    } cases[] = {
        {so_ascending, sq_single, 7, false, 4242, 6448, 0xb62231b6a76c488fu},
        {so_descending, sq_single, 7, true, 4251, 6832, 0xcef645014872bb20u},
        {so_descending, sq_newfirst, 8, true, 4257, 6910, 0x91f4dc208eee6dd5u},
    };
    for (const auto& c : cases) {
        const std::string run = "sort " + std::to_string(c.sort) + " dup " + std::to_string(c.seq) + " order " +
                                std::to_string(c.order);
        mapprobe_t m(tplname("deep"), c.sort, c.seq, c.order);
        std::mt19937 rng(c.seed);
        // Every third key a text when texts are mixed in.
        const auto apply = [&](int32_t x, const std::function<void(const rvalue_t&)>& op) {
            const string_t text = tplname(("t" + std::to_string(x)).c_str());
            const int4_t number = x;
            op(c.texts && x % 3 == 0 ? rvalue_t(text) : rvalue_t(number));
        };
        // Numbers drawn twice are refused under sq_single and become a second value under
        // sq_newfirst. The answers are ignored because the digest covers the outcome.
        for (int32_t k = 0; k < 200; ++k)
            apply(int32_t(rng() % 1000), [&](const rvalue_t& key) { m.insert(key, i4(k), false); });
        ASSERT_EQ(m.levels().size(), 2u) << run << ": the root stands over two levels";
        // Of the 400 draws 300 remove a whole key and 100 a first value. Many miss, and a missed
        // removal still counts here, because pages can be gathered on the way down before the key
        // is sought.
        for (int32_t k = 0; k < 400; ++k)
            apply(int32_t(rng() % 1000), [&](const rvalue_t& key) {
                if (k % 4 == 3)
                    m.removefirst(key);
                else
                    m.removekey(key);
            });
        ASSERT_TRUE(m.chkpages()) << run;
        const bytes_t form = bytesof(formof(m, bo_big));
        EXPECT_EQ(form.size(), c.size) << run;
        EXPECT_EQ(digestof(form), c.digest) << run;
    }
}

// The form is cut at many lengths and each piece must be refused. Up to the page table the target
// must be untouched; from there on it must be left without data, since its old pages are then
// already gone.
TEST(MapForm, TruncatedFormsAreRefused)
{
    mapprobe_t m(tplname("cut"), so_ascending, sq_newlast, 7);
    for (int32_t k = 0; k < 40; ++k)
        m.insert(i4(k), i4(k * 2), false);
    for (int32_t k = 0; k < 40; k += 3)
        m.removekey(i4(k));
    const packetbuf_t pb = formof(m, bo_big);
    // The name, the root, the scratch and the header come before the table.
    packetbuf_t head(bo_big);
    m.getname().serialize(head, true);
    m.getroot().serialize(head, true);
    // The scratch page is empty and takes 28 bytes: 8 for its vnode, 12 for order, count and
    // flags, 8 for its links. The header is 12 words of four bytes, 48 in all. A field added to
    // either must change this sum.
    const xword_t tablestart = head.getsize() + 28 + 48;

    map_t keep(tplname("keep"), so_ascending, sq_single, 7);
    keep.insert(i4(1), i4(1), false);
    const bytes_t kept = bytesof(formof(keep, bo_big));
    // Cuts go byte by byte up to 64 bytes into the table, where each field matters, then in steps
    // of 7. As 7 is no multiple of 4, the later cuts also fall inside words.
    for (xword_t cut = 0; cut < pb.getsize(); cut += (cut < tablestart + 64 ? 1 : 7)) {
        packetbuf_t part(pb, 0, cut);
        part.setorder(bo_big);
        // A fresh copy is needed for each cut, because a refused form may already have emptied the
        // target.
        map_t target(keep);
        xword_t pos = 0;
        ASSERT_FALSE(target.deserialize(part, pos)) << cut;
        if (cut < tablestart)
            EXPECT_EQ(bytesof(formof(target, bo_big)), kept) << cut << ": before the table the map stays";
        else
            EXPECT_FALSE(target.hasdata()) << cut << ": a damaged page list leaves no data";
    }
}

// Random changes to a valid form may be refused or accepted. A refused one must leave the target
// as it was or without data, and an accepted one must give a map that passes the page check and
// can still be walked and changed.
TEST(MapForm, MutatedFormsGiveFalseOrASoundMap)
{
    mapprobe_t m(tplname("mutant"), so_ascending, sq_newfirst, 7);
    for (int32_t k = 0; k < 60; ++k)
        m.insert(i4(k * 3), i4(k), false);
    for (int32_t k = 0; k < 60; k += 4)
        m.removekey(i4(k * 3));
    const bytes_t form = bytesof(formof(m, bo_big));
    mapprobe_t keep(tplname("keep"), so_ascending, sq_single, 7);
    keep.insert(i4(1), i4(1), false);
    const bytes_t kept = bytesof(formof(keep, bo_big));
    std::mt19937 rng(20261213);
    int accepted = 0;
    for (int round = 0; round < 1500; ++round) {
        bytes_t bytes = form;
        const int flips = 1 + int(rng() % 3);
        for (int f = 0; f < flips; ++f) {
            const size_t at = rng() % bytes.size();
            // One change in four sets the byte to 0xFF, which pushes counts and indexes to
            // extremes. The others flip a single bit. A round may also undo its own change, so
            // some forms stay as they were.
            bytes[at] = rng() % 4 == 0 ? word1_t(0xFF) : word1_t(bytes[at] ^ (1u << (rng() % 8)));
        }
        const packetbuf_t pb = bigbuf(bytes);
        mapprobe_t target(keep);
        xword_t pos = 0;
        if (!target.deserialize(pb, pos)) {
            EXPECT_TRUE(!target.hasdata() || bytesof(formof(target, bo_big)) == kept)
                << round << ": unchanged, or without data after a damaged page list";
            continue;
        }
        // Accepted forms are counted so that the last line can show that the checks below ran at
        // all.
        ++accepted;
        ASSERT_TRUE(target.chkpages()) << round;
        // A map read back works: walks, insertions and removals.
        size_t values = 0, keys = 0;
        union_t k, v;
        // The forward walk counts values and the backward one keys. Both must match the counters,
        // which were read from the changed form and not counted anew by the test.
        for (pospos_t c = target.movefirst(k, v); c.isnotnil(); target.movenext(c, k, v))
            values += v.hasdata() ? 1 : 0;
        for (pospos_t c = target.keylast(k); c.isnotnil(); target.keyprev(c, k))
            ++keys;
        EXPECT_EQ(values, target.getinfo().datavalues) << round;
        EXPECT_EQ(keys, target.getkeycount()) << round;
        // A changed form may also read as a map without data. The insertions below would have
        // nowhere to go, so the round ends here.
        if (!target.hasdata())
            continue;
        for (int32_t k = 0; k < 40; ++k) {
            // The answers are ignored, because nobody knows which keys the changed map holds. What
            // counts is that the structure is still sound after 40 insertions and removals.
            target.insert(i4(k * 5), i4(k), true);
            target.removekey(i4(k * 7));
        }
        ASSERT_TRUE(target.chkpages()) << round;
    }
    EXPECT_GT(accepted, 0) << "changes of values leave a readable map";
}

// Values are themselves maps, so writing and reading must go into them. Each outer key gets a map
// and then a text, and the two must come back in that order.
TEST(MapForm, MapsOfMapsRoundTrip)
{
    map_t outer(tplname("outer"), so_descending, sq_newlast, 7);
    for (int32_t k = 0; k < 25; ++k) {
        map_t inner(tplname("inner"), so_ascending, sq_single, 7);
        // The inner map of key k has k + 1 entries, so the one under 24 holds the 25 that are
        // checked at the end.
        for (int32_t j = 0; j <= k; ++j)
            inner.insert(i4(j), tplname("value"), false);
        outer.insert(i4(k), inner, false);
        outer.insert(i4(k), tplname("text"), false);
    }
    const packetbuf_t pb = formof(outer, bo_little);
    map_t back;
    xword_t pos = 0;
    ASSERT_TRUE(back.deserialize(pb, pos));
    EXPECT_EQ(bytesof(formof(back, bo_little)), bytesof(pb));
    union_t v;
    back.findfirst(i4(24), v);
    // The type is asserted before the cast below, which does not check it.
    ASSERT_TRUE(v.hastype(tid_map));
    EXPECT_EQ(static_cast<const map_t&>(v.getvalue()).getkeycount(), 25u);
    back.findlast(i4(24), v);
    EXPECT_TRUE(v.hastype(tid_string));
}

// A map of the default order filled with int4 keys in a shuffled order, a
// value each, holds at most 64 heap bytes a key: its pages with the room
// beside them for their tuples, the node table and the root. A wider tuple
// than a key and a word of value needs takes the map past that.
TEST(Map, HoldsAnInt4KeyWithItsValueInAtMost64HeapBytes)
{
    constexpr int32_t keys = 50000;
    std::vector<int32_t> order(keys);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(1957));
    // The shuffled keys are allocated before this reading, so they do not count as part of the
    // map.
    const size_t before = heapinuse();
    // The map object is made on the heap so that its own size, with the root, is measured along
    // with its pages.
    auto m = std::make_unique<mapprobe_t>(so_ascending, sq_single, map_t::defrank);
    for (size_t k = 0; k < order.size(); ++k)
        ASSERT_TRUE(m->insert(i4(order[k]), i4(int32_t(k)), false));
    // The reading is taken before the page check, so memory used by the check is left out. For
    // 50000 keys the limit allows 3,200,000 bytes.
    const double perkey = double(heapinuse() - before) / keys;
    EXPECT_LE(perkey, 64.0);
    ASSERT_TRUE(m->chkpages());
    EXPECT_EQ(m->getkeycount(), xword_t(keys));
}

} // namespace
} // namespace brm
