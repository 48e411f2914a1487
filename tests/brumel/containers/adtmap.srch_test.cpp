// Tests of the map's read side: keyed and ranged searches across leaves in
// both sort orders, cursors and their edges, walks over keys and entries,
// and bulk transfer into and out of variants.
#include "adtmap_probe.h"
#include "brumel/core/adtref_probe.h"

#include "brumel/containers/adtvnt.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <latch>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace brm {
namespace {

// Written in the expectation tables for "no result" or "empty item"; it compares directly with the
// optional that i4of gives.
constexpr std::nullopt_t none = std::nullopt;

// Keys 10, 20, ... 300 over several leaves; key 10k has k % 3 values
// 100k, 100k + 1, ...
mapprobe_t makemap(srtorder_t order)
{
    mapprobe_t m(tplname("search"), order, sq_newlast, 7);
    for (int32_t k = 1; k <= 30; ++k) {
        // The key goes in before its values because the inner loop adds nothing when k is a
        // multiple of 3. Key 10 gets 100, key 20 gets 200 and 201, and key 30 exists only through
        // this line.
        m.insertkey(i4(10 * k), false);
        for (int32_t j = 0; j < k % 3; ++j)
            m.insert(i4(10 * k), i4(100 * k + j), false);
    }
    return m;
}

// A variant's items as int4 values, empty items as nothing.
std::vector<std::optional<int32_t>> itemsof(const variant_t& items)
{
    // Empty items keep their place in the result, so lists of alternating keys and values stay
    // aligned.
    std::vector<std::optional<int32_t>> out;
    for (xword_t i = 0; i < items.getcount(); ++i)
        out.push_back(i4of(items[i]));
    return out;
}

// The inverse of itemsof: each nullopt becomes an empty item, so a table row can describe a bare
// key or a missing key by position.
variant_t makeitems(const std::vector<std::optional<int32_t>>& values)
{
    variant_t items;
    for (const auto& v : values) {
        if (v)
            items.appendval(i4(*v));
        else
            items.appendnil();
    }
    return items;
}

TEST(MapSearch, KeyedSearchesFindKeysAndTheirNeighboursAcrossLeaves)
{
    // min is the smallest key at or above the probe and max the largest at or below it, while succ
    // and pred leave the probe itself out. Probe 40 gives 40, 40, 50, 30; probe 45, which is no
    // key, gives 50, 40, 50, 40.
    const struct {
        int32_t probe;
        std::optional<int32_t> min, max, succ, pred;
    } cases[] = {
        {5, 10, none, 10, none},       // before the smallest
        {10, 10, 10, 20, none},        // the smallest
        {15, 20, 10, 20, 10},          // between two keys
        {40, 40, 40, 50, 30},          // leaf boundaries lie around here
        {45, 50, 40, 50, 40},
        {150, 150, 150, 160, 140},
        {155, 160, 150, 160, 150},
        {300, 300, 300, none, 290},    // the largest
        {305, none, 300, none, 300},   // past the largest
    };
    // One table serves both sort orders because these searches answer by key value, not by
    // position in the map. In a descending map the successor of 40 is still 50, although it stands
    // before 40.
    for (const srtorder_t order : {so_ascending, so_descending}) {
        const mapprobe_t m = makemap(order);
        // At least one level above the leaves is required, otherwise no search would have to cross
        // from one leaf to another.
        ASSERT_GE(m.levels().size(), 1u) << "several leaves";
        for (const auto& c : cases) {
            const std::string why = std::string(order == so_ascending ? "ascending " : "descending ") +
                                    std::to_string(c.probe);
            union_t found, key;
            // All four searches write to the same found, so after this table is built it holds
            // only the last one's output. The checks below therefore read each key back through
            // its own cursor.
            const struct {
                const char* name;
                pospos_t cursor;
                std::optional<int32_t> expected;
            } results[] = {
                {"searchmin", m.searchmin(i4(c.probe), found), c.min},
                {"searchmax", m.searchmax(i4(c.probe), found), c.max},
                {"keysucc", m.keysucc(i4(c.probe), found), c.succ},
                {"keypred", m.keypred(i4(c.probe), found), c.pred},
            };
            for (const auto& r : results) {
                EXPECT_EQ(r.cursor.isnotnil(), r.expected.has_value()) << why << " " << r.name;
                if (r.cursor.isnotnil()) {
                    ASSERT_TRUE(m.lkpkey(r.cursor, key));
                    EXPECT_EQ(i4of(key), r.expected) << why << " " << r.name;
                }
            }
        }
    }

    const mapprobe_t m = makemap(so_ascending);
    union_t found;
    EXPECT_TRUE(m.searchmin(i4(41), i4(49), found).isnil()) << "the first key from 41 is 50, past 49";
    EXPECT_FALSE(found.hasdata());
    // The comma expression runs the search before found is read, and its own parentheses keep it a
    // single argument of i4of. The upper bound counts as part of the range, so 50 is found.
    EXPECT_EQ(i4of((m.searchmin(i4(41), i4(50), found), found)), 50);
    EXPECT_TRUE(m.searchmax(i4(41), i4(49), found).isnil()) << "the last key to 49 is 40, before 41";
    // The lower bound is inclusive as well: 40 is the last key up to 49 and is not before 40.
    EXPECT_EQ(i4of((m.searchmax(i4(40), i4(49), found), found)), 40);

    pospos_t c;
    // With false the cursor lands on the last of the key's values: key 20 holds 200 and 201 at
    // offsets 0 and 1, so offset 1 is expected.
    ASSERT_TRUE(m.locate(i4(20), false, c));
    EXPECT_EQ(c.getlo().getoffset(), 1u) << "key 20 holds two values";
    ASSERT_TRUE(m.locate(i4(30), false, c));
    EXPECT_EQ(c.getlo().getoffset(), onkey) << "key 30 holds none";
    const pospos_t before = c;
    EXPECT_FALSE(m.locate(i4(35), true, c));
    EXPECT_EQ(c, before) << "an absent key leaves the cursor";
    // The count starts at a wrong value, so reading 0 afterwards shows that finddups sets it even
    // when the key is absent.
    xword_t n = 9;
    EXPECT_FALSE(m.finddups(i4(35), n));
    EXPECT_EQ(n, 0u);
}

TEST(MapSearch, AStepIntoAnotherLeafStandsOnALastKeysLastValue)
{
    // From a leaf's first key one step down (ascending) or up (descending)
    // lands on the previous leaf's last key, and the cursor on its last
    // value; a step inside a leaf stands on the first value.
    for (const srtorder_t order : {so_ascending, so_descending}) {
        mapprobe_t m(order, sq_newlast, 7);
        for (int32_t k = 0; k < 19; ++k)
            for (int32_t j = 0; j < 3; ++j)
                m.insert(i4(k * 10), i4(j), false);
        // Exactly one level above the leaves is needed, because levels()[0][0] is used below as
        // the number of keys in the first leaf.
        ASSERT_EQ(m.levels().size(), 1u);
        union_t first, found;
        pospos_t c = m.keyfirst(first);
        // If the first leaf holds n keys, n steps from its first key land on the first key of the
        // second leaf. Segment 0 in the cursor's low part, checked next, confirms that it is the
        // leaf's first tuple.
        for (xword_t hop = 0; hop < m.levels()[0][0]; ++hop)
            m.keynext(c, first);
        ASSERT_EQ(c.getlo().getsegment(), 0u) << "the second leaf's first key";
        const int32_t key = *i4of(first);
        // The key one place earlier in map order is 10 smaller in an ascending map and 10 larger
        // in a descending one.
        const int32_t before = order == so_ascending ? key - 10 : key + 10;
        // Either branch steps backwards in map order, which is what takes the search out of the
        // second leaf and into the first.
        c = order == so_ascending ? m.keypred(i4(key), found) : m.keysucc(i4(key), found);
        EXPECT_EQ(i4of(found), before);
        EXPECT_EQ(c.getlo().getoffset(), 2u) << "on the last of three values";
        // Works on a copy so that c stays on the found key. One step forward has to change the
        // page part of the cursor, which proves that c stood on the last key of its leaf.
        pospos_t after = c;
        m.keynext(after, first);
        EXPECT_NE(c.gethi(), after.gethi()) << "the last key of its leaf";
        // The same kind of step, now started one key further into the second leaf. It ends on that
        // leaf's first key without leaving the leaf, so the cursor stands on value 0 and not on
        // the last one.
        c = order == so_ascending ? m.keypred(i4(key + 10), found) : m.keysucc(i4(key - 10), found);
        EXPECT_EQ(i4of(found), key);
        EXPECT_EQ(c.getlo().getoffset(), 0u);
    }
}

// Running off either end turns the cursor nil and clears the output key. The single-key walks with
// findnext and findprev end in the same way once the key's values are used up.
TEST(MapCursor, WalksEndWhereTheMapEnds)
{
    map_t m(so_ascending, sq_newlast, 7);
    // Key 2 stays without a value so that the walks meet a bare key between two ordinary ones.
    for (const int32_t k : {1, 2, 3}) {
        m.insertkey(i4(k), false);
        if (k != 2)
            m.insert(i4(k), i4(k * 10), false);
    }
    EXPECT_EQ(entriesof(m), (entries_t{{1, 10}, {2, none}, {3, 30}})) << "a bare key shows once";
    union_t k, v;
    pospos_t c = m.keylast(k);
    EXPECT_TRUE(m.keynext(c, k).isnil());
    EXPECT_TRUE(c.isnil()) << "the cursor itself becomes nil";
    EXPECT_FALSE(k.hasdata());
    c = m.movelast(k, v);
    EXPECT_TRUE(m.movenext(c, k, v).isnil());
    c = m.keyfirst(k);
    EXPECT_TRUE(m.keyprev(c, k).isnil());
    c = m.movefirst(k, v);
    EXPECT_TRUE(m.moveprev(c, k, v).isnil());

    c = m.findfirst(i4(2), v);
    EXPECT_EQ(c.getlo().getoffset(), onkey) << "findfirst on a bare key stands on the key";
    EXPECT_FALSE(v.hasdata());
    EXPECT_TRUE(m.findnext(c, v).isnil());
    c = m.findlast(i4(1), v);
    EXPECT_TRUE(m.findprev(c, v).isnil()) << "one value: nothing before it";

    map_t desc(so_descending, sq_newlast, 7);
    for (const int32_t key : {1, 2, 3})
        desc.insert(i4(key), i4(key * 10), false);
    // keymin and keymax go by key value, so in this descending map the minimum 1 is the last key
    // in map order.
    EXPECT_EQ(i4of((desc.keymin(k), k)), 1);
    EXPECT_EQ(i4of((desc.keymax(k), k)), 3);
    c = desc.movemin(k, v);
    EXPECT_EQ(i4of(v), 10);
    // moveup changes c itself, from key 1 to key 2, and the movedown on the next line relies on
    // that to come back to value 10.
    EXPECT_EQ(i4of((desc.moveup(c, k, v), v)), 20) << "up is ascending by key";
    EXPECT_EQ(i4of((desc.movedown(c, k, v), v)), 10);
    EXPECT_EQ(entriesof(desc), (entries_t{{3, 30}, {2, 20}, {1, 10}})) << "map order descends";

    // Two kinds of empty map: one default-constructed with no data at all, and one created with an
    // order but holding no keys. The read calls below must answer alike for both.
    const map_t nodata;
    map_t emptied(so_ascending, sq_single, 7);
    // The cast gives both list elements the same pointer type, which the braced list needs for its
    // type to be deduced.
    for (const map_t* x : {&nodata, static_cast<const map_t*>(&emptied)}) {
        EXPECT_TRUE(x->keyfirst(k).isnil());
        EXPECT_TRUE(x->movelast(k, v).isnil());
        EXPECT_TRUE(x->findfirst(i4(1), v).isnil());
        EXPECT_TRUE(x->searchmin(i4(1), k).isnil());
        EXPECT_FALSE(x->findkey(i4(1)));
    }
}

TEST(MapCursor, CursorChecksAndLookups)
{
    mapprobe_t m(so_ascending, sq_newlast, 7);
    for (int32_t k = 0; k < 19; ++k)
        m.insert(i4(k), i4(k), false);
    // A bare key above all others goes to the last leaf, so its cursor supplies both the bare-key
    // case and the address of a leaf whose first tuple has exactly one value.
    m.insertkey(i4(100), false);
    pospos_t bare;
    ASSERT_TRUE(m.locate(i4(100), true, bare));
    const pos_t leaf = bare.gethi();
    // The first position of a cursor names the page and the second the tuple and value within it.
    // found is what findcursor returns, and raises is the code lookup throws, with 0 for none.
    const struct {
        const char* why;
        pospos_t cursor;
        bool found;
        xword_t raises;
    } cases[] = {
        {"a value", pospos_t(leaf, pos_t(0, 0)), true, 0},
        {"a bare key itself", bare, true, 0},
        {"the key itself of a key with values", pospos_t(leaf, pos_t(0, onkey)), true, err::illegal},
        {"past the values", pospos_t(leaf, pos_t(0, 1)), false, err::bounds},
        {"past the tuples", pospos_t(leaf, pos_t(9, 0)), false, err::bounds},
        {"an inner page", pospos_t(pos_t(0, 0), pos_t(0, 0)), false, err::nodekind},
        {"a node index past the table", pospos_t(pos_t(0, 99), pos_t(0, 0)), false, 0},
        {"another version", pospos_t(pos_t(1, leaf.getoffset()), pos_t(0, 0)), false, 0},
    };
    for (const auto& c : cases) {
        // findcursor only answers yes or no and is called on all the cursors, including those for
        // which lookup raises.
        EXPECT_EQ(m.findcursor(c.cursor), c.found) << c.why;
        union_t k, v;
        // Set to false beforehand because a lookup that raises never assigns it.
        bool looked = false;
        EXPECT_EQ(codeof([&] { looked = m.lookup(c.cursor, k, v); }), c.raises) << c.why;
        // Picks out the last two cases, a page version other than 0 and node index 99. There the
        // lookups return false without raising, unlike the inner page, which raises nodekind.
        const bool badpage = c.cursor.gethi().getsegment() != 0 || c.cursor.gethi().getoffset() == 99;
        if (!c.raises) {
            EXPECT_EQ(looked, !badpage) << c.why;
            EXPECT_EQ(m.lkpkey(c.cursor, k), !badpage) << c.why;
            EXPECT_EQ(m.lkpdata(c.cursor, v), !badpage) << c.why;
        }
    }
    union_t k, v;
    ASSERT_TRUE(m.lookup(bare, k, v));
    EXPECT_EQ(i4of(k), 100);
    EXPECT_FALSE(v.hasdata());
}

TEST(MapBulk, DownloadsTakeKeysWithTheirValues)
{
    map_t m(so_ascending, sq_newlast, 7);
    for (const int32_t v : {1, 2, 3})
        m.insert(i4(7), i4(v), false);
    m.insertkey(i4(8), false);
    // max limits values here, not items: with keys included, a max of 2 gives the four items 7, 1,
    // 7, 2. A bare key counts as a success and yields its key with an empty item.
    const struct {
        const char* why;
        int32_t key;
        bool withkey;
        xword_t max;
        bool result;
        std::vector<std::optional<int32_t>> items;
    } cases[] = {
        {"two values behind their key", 7, true, 2, true, {7, 1, 7, 2}},
        {"all values", 7, false, map_t::allitems, true, {1, 2, 3}},
        {"a bare key and an empty item", 8, true, 5, true, {8, none}},
        {"an absent key", 9, true, 5, false, {}},
        {"max 0", 7, true, 0, false, {}},
    };
    for (const auto& c : cases) {
        // Starts with a leftover 42, so the expected lists also show that old contents are
        // dropped, even when the call returns false.
        variant_t items = makeitems({42});
        EXPECT_EQ(m.dnldata(i4(c.key), c.withkey, c.max, items), c.result) << c.why;
        EXPECT_EQ(itemsof(items), c.items) << c.why;
    }
    EXPECT_EQ(m.getkeycount(), 2u) << "dnldata takes nothing out";

    map_t ab(so_ascending, sq_newlast, 7);
    ab.insert(i4(1), i4(1), false);
    ab.insert(i4(1), i4(2), false);
    ab.insert(i4(2), i4(3), false);
    variant_t items;
    // Key 1 is taken whole although its four items go beyond the max of 3, and taking stops there,
    // before key 2. Unlike dnldata, download removes what it hands out.
    EXPECT_TRUE(ab.download(true, 3, items));
    EXPECT_EQ(itemsof(items), (std::vector<std::optional<int32_t>>{1, 1, 1, 2})) << "key a with its two values";
    EXPECT_EQ(entriesof(ab), (entries_t{{2, 3}})) << "b stays";

    map_t many(so_ascending, sq_newlast, 7);
    for (int32_t k = 0; k < 40; ++k)
        many.insert(i4(k), i4(-k), false);
    // With false the keys come out from the largest down. Forty keys with one value each make 80
    // items: the first is key 39 and the last is the value of key 0, which is 0.
    EXPECT_TRUE(many.download(false, map_t::allitems, items));
    ASSERT_EQ(items.getcount(), 80u);
    EXPECT_EQ(i4of(items[0]), 39) << "the largest key first";
    EXPECT_EQ(i4of(items[79]), 0);
    EXPECT_TRUE(many.isempty());
    EXPECT_FALSE(many.download(true, 5, items)) << "nothing left";
    EXPECT_FALSE(map_t().download(true, 5, items)) << "no data";
}

TEST(MapBulk, UploadsCollectWhatDidNotGoIn)
{
    map_t m(so_ascending, sq_single, 7);
    // Items are read as key, value, key, value; an odd count leaves a last key with no partner, so
    // 2 goes in as a bare key.
    variant_t items = makeitems({1, 10, 2});
    EXPECT_TRUE(m.upload(items, false));
    EXPECT_TRUE(items.isempty()) << "everything went in";
    EXPECT_EQ(entriesof(m), (entries_t{{1, 10}, {2, none}}));

    // left lists what the variant holds after the call: a refused pair comes back complete and in
    // its order. An empty value is no failure, so the pair 4 and empty stores a bare key.
    const struct {
        const char* why;
        std::vector<std::optional<int32_t>> items;
        std::vector<std::optional<int32_t>> left;
    } cases[] = {
        {"an empty key fails its pair", {none, 5, 3, 30}, {none, 5}},
        {"a second value under order 0 fails", {1, 11, 4, none}, {1, 11}},
        {"a last key alone that is empty", {5, 50, none}, {none}},
    };
    // The rows share one map and build on each other: 11 is refused only because key 1 already
    // holds 10. upload returns true in each row since part of the items went in.
    for (const auto& c : cases) {
        variant_t v = makeitems(c.items);
        EXPECT_TRUE(m.upload(v, false)) << c.why;
        EXPECT_EQ(itemsof(v), c.left) << c.why;
    }
    EXPECT_EQ(entriesof(m), (entries_t{{1, 10}, {2, none}, {3, 30}, {4, none}, {5, 50}}));

    // 70 is stored, the empty item is neither stored nor handed back, and 71 comes back because
    // the key already has its one value.
    variant_t values = makeitems({70, none, 71});
    EXPECT_TRUE(m.upldata(i4(7), values, false));
    EXPECT_EQ(itemsof(values), (std::vector<std::optional<int32_t>>{71})) << "order 0 takes one value";
    EXPECT_TRUE(m.findkey(i4(7)));
    variant_t empty;
    EXPECT_FALSE(m.upldata(i4(7), empty, false));
    EXPECT_FALSE(m.upload(empty, false));
    variant_t some = makeitems({1});
    EXPECT_FALSE(map_t().upload(some, false)) << "no data";
}

TEST(MapBulk, FetchesWalkFromAKey)
{
    map_t m(so_ascending, sq_newlast, 7);
    m.insertkey(i4(10), false); // k
    m.insert(i4(20), i4(2), false); // p
    m.insert(i4(30), i4(3), false); // q
    variant_t items;
    // The start key itself is left out, so a walk up from 10 begins at 20. The second argument
    // says whether the fetched keys are also removed from the map.
    EXPECT_TRUE(m.fetchnext(true, false, 4, i4(10), items));
    EXPECT_EQ(itemsof(items), (std::vector<std::optional<int32_t>>{20, 2, 30, 3}));
    EXPECT_EQ(m.getkeycount(), 3u) << "the map is unchanged";
    EXPECT_TRUE(m.fetchnext(true, false, 1, i4(10), items));
    EXPECT_EQ(itemsof(items), (std::vector<std::optional<int32_t>>{20, 2})) << "a key's batch reaching max stops";
    // The start need not be a key: walking down from 25 begins at 20. The bare key 10 gives an
    // empty item as its value, and only key 30 remains in the map.
    EXPECT_TRUE(m.fetchnext(false, true, map_t::allitems, i4(25), items));
    EXPECT_EQ(itemsof(items), (std::vector<std::optional<int32_t>>{20, 2, 10, none})) << "down, taken out";
    EXPECT_EQ(entriesof(m), (entries_t{{30, 3}}));
    // items still holds the previous batch at this point, and a fetch that finds nothing has to
    // empty it.
    EXPECT_FALSE(m.fetchnext(true, false, 4, i4(30), items)) << "nothing after the last key";
    EXPECT_TRUE(items.isempty());

    map_t all(so_descending, sq_newfirst, 7);
    for (int32_t k = 0; k < 30; ++k) {
        all.insert(i4(k), i4(k), false);
        all.insert(i4(k), i4(k + 100), false);
    }
    // Thirty keys with two values each give 120 items, since the key is repeated before each
    // value. The walk goes up by key value although the map is descending, so it starts with 0,
    // 100, 0, 0.
    EXPECT_TRUE(all.fetchfirst(true, true, map_t::allitems, items));
    ASSERT_EQ(items.getcount(), 120u);
    EXPECT_EQ(itemsof(items)[0], 0) << "up from the smallest key";
    EXPECT_EQ(itemsof(items)[1], 100) << "newest value first";
    EXPECT_TRUE(all.isempty()) << "emptied into the items";
    EXPECT_FALSE(all.fetchfirst(true, true, 5, items));
    EXPECT_FALSE(map_t().fetchfirst(false, false, 5, items));
}

// The int4 keys of a map with their values, as the map should hold them.
using model_t = std::map<int32_t, std::vector<int32_t>>;

// Every exact search of every key of the model, and of the keys around
// each that it does not hold, answers as the model does.
void expectsame(const mapprobe_t& m, const model_t& model, const std::string& why)
{
    // Candidates only: the two ends of the int4 range and a few keys around zero. Some may be in
    // the model, so the loop below skips those it holds.
    std::vector<int32_t> absent = {INT32_MIN, INT32_MAX, -1, 0, 1};
    for (const auto& [key, values] : model) {
        // The neighbours are computed in 64 bits because INT32_MIN - 1 and INT32_MAX + 1 would
        // overflow an int32_t; those out of range are then dropped.
        for (const int64_t near : {int64_t(key) - 1, int64_t(key) + 1})
            if (near >= INT32_MIN && near <= INT32_MAX)
                absent.push_back(int32_t(near));
    }
    for (const int32_t key : absent) {
        if (model.count(key))
            continue;
        xword_t n = 9;
        pospos_t c;
        union_t v;
        EXPECT_FALSE(m.findkey(i4(key))) << why << ": " << key;
        EXPECT_FALSE(m.finddups(i4(key), n)) << why << ": " << key;
        EXPECT_FALSE(m.locate(i4(key), true, c)) << why << ": " << key;
        EXPECT_TRUE(m.findfirst(i4(key), v).isnil()) << why << ": " << key;
        EXPECT_TRUE(m.findlast(i4(key), v).isnil()) << why << ": " << key;
    }
    for (const auto& [key, values] : model) {
        xword_t n = 0;
        pospos_t c;
        union_t v, k;
        ASSERT_TRUE(m.findkey(i4(key))) << why << ": " << key;
        ASSERT_TRUE(m.finddups(i4(key), n)) << why << ": " << key;
        EXPECT_EQ(n, values.size()) << why << ": " << key;
        ASSERT_TRUE(m.locate(i4(key), true, c)) << why << ": " << key;
        ASSERT_TRUE(m.lkpkey(c, k));
        EXPECT_EQ(i4of(k), key) << why;
        const pospos_t first = m.findfirst(i4(key), v);
        ASSERT_TRUE(first.isnotnil()) << why << ": " << key;
        // The model appends values in insertion order, so front and back match the map's first and
        // last value only for maps built with sq_newlast. An empty vector stands for a bare key,
        // whose value must come back empty.
        EXPECT_EQ(i4of(v), values.empty() ? std::nullopt : std::optional(values.front())) << why << ": " << key;
        m.findlast(i4(key), v);
        EXPECT_EQ(i4of(v), values.empty() ? std::nullopt : std::optional(values.back())) << why << ": " << key;
    }
}

// Searches enough to have the leaf guide built, if the map is one it serves.
bool guided(const mapprobe_t& m)
{
    // Runs one search more than the node count, enough to pass the point at which the guide is
    // built. Whether key 0 exists does not matter, since the results are ignored.
    for (xword_t k = 0; k <= m.getheader().nodecount; ++k)
        m.findkey(i4(0));
    return m.leafindex() != nullptr;
}

void fill(mapprobe_t& m, model_t& model, int32_t from, int32_t step, int32_t count)
{
    for (int32_t k = 0; k < count; ++k) {
        const int32_t key = from + k * step;
        EXPECT_TRUE(m.insertkey(i4(key), false)) << key;
        // Creates an empty entry in the model, matching the bare key just inserted.
        model[key];
        // Every fourth key gets its index as a value, so bare keys and keys with values are mixed.
        // With from -5000 and step 7, key -5000 holds 0, the next three are bare, and -4972 holds
        // 4.
        if (k % 4 == 0) {
            EXPECT_TRUE(m.insert(i4(key), i4(k), false)) << key;
            model[key].push_back(k);
        }
    }
}

// Exact searches by int4 key use the leaf guide once a large map has been
// searched more times than it has pages; each kind of change must leave
// them answering for the map as it now is, in both sort orders.
TEST(MapSearch, ExactSearchesAgreeWithTheKeysThroughEveryChange)
{
    for (const srtorder_t order : {so_ascending, so_descending}) {
        mapprobe_t m(tplname("guide"), order, sq_newlast, 7);
        model_t model;
        // A single string serves both text steps below, so the key removed is the one inserted.
        // The model has no entry for it, as it holds int4 keys only.
        const string_t text = tplname("text");
        fill(m, model, -5000, 7, 1500);
        // Removes key from both, with every value.
        const auto drop = [&](int32_t key) {
            EXPECT_TRUE(m.removekey(i4(key))) << key;
            model.erase(key);
        };
        // The steps run in order on one map and one model, each starting from what the last one
        // left, so they can't be reordered freely. serves says whether the map should have a guide
        // after the step.
        const struct {
            const char* name;
            std::function<void()> change;
            bool serves;
        } steps[] = {
            {"filled", [] {}, true},
            {"a key below all",
             [&] {
                 m.insertkey(i4(INT32_MIN), false);
                 model[INT32_MIN];
             },
             true},
            {"a key above all",
             [&] {
                 m.insert(i4(INT32_MAX), i4(7), false);
                 model[INT32_MAX].push_back(7);
             },
             true},
            {"values added",
             [&] {
                 // A step of 70 hits every tenth key of the fill, so no new key appears. Key -5000
                 // already held 0 and now holds 0 and 5000, in that order.
                 for (int32_t key = -5000; key < 0; key += 70) {
                     m.insert(i4(key), i4(-key), false);
                     model[key].push_back(-key);
                 }
             },
             true},
            {"keys removed, pages merged",
             [&] {
                 // Starts at the second key and moves two keys at a time, removing every other key
                 // of the fill: -4993, -4979 and so on up to 5493. Each of them exists, as drop
                 // expects.
                 for (int32_t key = -5000 + 7; key < 5500; key += 14)
                     drop(key);
                 drop(INT32_MIN);
             },
             true},
            {"a key removed at a cursor",
             [&] {
                 pospos_t c;
                 ASSERT_TRUE(m.locate(i4(-5000), true, c));
                 // Key -5000 has two values by now, and the model loses the key with both of them.
                 EXPECT_TRUE(m.removeat(c, 1));
                 model.erase(-5000);
             },
             true},
            {"the smallest keys downloaded",
             [&] {
                 variant_t items;
                 EXPECT_TRUE(m.download(true, 40, items));
                 // What is left, as the leaf chain tells it.
                 std::set<int32_t> left;
                 union_t k;
                 // The model can't tell in advance how many keys the download took, so the
                 // remaining ones are collected by walking. This walk does not rely on the exact
                 // searches that are being tested.
                 for (pospos_t c = m.keyfirst(k); c.isnotnil(); m.keynext(c, k))
                     left.insert(i4of(k).value_or(0));
                 const size_t before = model.size();
                 std::erase_if(model, [&](const auto& e) { return !left.count(e.first); });
                 // Guards against a download that took nothing, which would leave map and model
                 // equal and the step without effect.
                 EXPECT_LT(model.size(), before);
             },
             true},
            {"a text key among them",
             [&] { EXPECT_TRUE(m.insertkey(rvalue_t(text), false)); },
             false},
            {"the text key gone", [&] { EXPECT_TRUE(m.removekey(rvalue_t(text))); }, true},
            {"assigned another map",
             [&] {
                 mapprobe_t other(tplname("other"), order, sq_newlast, 7);
                 model.clear();
                 fill(other, model, 3, 5, 900);
                 // The assignment replaces all of m's keys, so the model was cleared and refilled
                 // to follow other instead.
                 m = other;
             },
             true},
            {"read back from another's form",
             [&] {
                 mapprobe_t other(tplname("form"), order, sq_newlast, 7);
                 model.clear();
                 // A negative step inserts the keys in falling order: -1, -4, -7 and so on.
                 fill(other, model, -1, -3, 1200);
                 const packetbuf_t pb = formof(other, bo_little);
                 xword_t pos = 0;
                 ASSERT_TRUE(m.deserialize(pb, pos));
             },
             true},
            {"purged and filled again",
             [&] {
                 m.purgemap();
                 // The purged map is created again with its order before it is filled.
                 ASSERT_TRUE(m.createmap(order, sq_newlast, 7));
                 model.clear();
                 fill(m, model, 11, 2, 1300);
             },
             true},
            {"a few keys only",
             [&] {
                 // drop also erases from the model, which is what ends this loop. It takes the key
                 // by value, so the key outlives the model entry it was read from.
                 while (model.size() > 40)
                     drop(model.rbegin()->first);
             },
             false},
        };
        for (const auto& step : steps) {
            const std::string why = std::string(order == so_ascending ? "ascending, " : "descending, ") + step.name;
            // The change meets a map that the previous step has already searched heavily, so a
            // guide built for the old keys may be in place when it happens.
            step.change();
            // Runs before expectsame so that, where a guide is expected, the comparison below goes
            // through a guide that has been built.
            EXPECT_EQ(guided(m), step.serves) << why;
            expectsame(m, model, why);
            // A copy starts without the guide and comes to build its own.
            const mapprobe_t copy(m);
            // The copy is compared once from its unguided start and again after guided has
            // searched it enough, so both ways of searching have to agree with the model.
            expectsame(copy, model, why + ", copied");
            EXPECT_EQ(guided(copy), step.serves) << why;
            expectsame(copy, model, why + ", copied and guided");
        }
    }
}

// Readers racing to build the guide of one map each find every key, and
// the map keeps one guide.
TEST(MapReaders, ReadersOfOneMapShareItsGuide)
{
    mapprobe_t m(tplname("readers"), so_ascending, sq_newlast, 7);
    model_t model;
    fill(m, model, 0, 3, 6000);
    constexpr int readers = 4;
    // Holds every reader until all four have arrived, so their first searches overlap while the
    // map has no guide yet.
    std::latch start(readers);
    // The threads only count misses; the main thread checks the total after joining them. The
    // count is atomic because all readers may raise it.
    std::atomic<int> missed{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r) {
        // r is captured by value because the loop changes it while earlier threads are still
        // running.
        threads.emplace_back([&, r] {
            start.arrive_and_wait();
            for (int pass = 0; pass < 3; ++pass) {
                for (const auto& [key, values] : model) {
                    union_t v;
                    const bool first = m.findfirst(i4(key), v).isnotnil();
                    // Keys are multiples of 3, so key + 1, probed by even readers, and key + 2,
                    // probed by odd ones, are always absent. Finding either counts as a miss, as
                    // does a missing key or a wrong first value.
                    if (!first || i4of(v) != (values.empty() ? std::nullopt : std::optional(values.front())) ||
                        m.findkey(i4(key + 1 + r % 2)))
                        ++missed;
                }
            }
        });
    }
    // Every thread is joined before missed is read and before the locals that the lambdas refer to
    // go away.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(missed.load(), 0);
    EXPECT_NE(m.leafindex(), nullptr);
}

} // namespace
} // namespace brm
