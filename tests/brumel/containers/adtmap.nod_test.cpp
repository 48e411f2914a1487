// Tests of the map's pages: fill thresholds, bounded edits of the tuple run,
// value lists by duplicate order and key option, stepping by position, the
// binary search over keys of mixed types, and the page's byte form.
#include "adtmap_probe.h"
#include "brumel/core/adtref_probe.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace brm {
namespace {

// A leaf of order 7 at node index 3 holding int4 keys, each with its list
// of int4 values.
mapnode_t makeleaf(const std::vector<std::pair<int32_t, std::vector<int32_t>>>& tuples)
{
    // At order 7 without the root flag the page takes at most 6 tuples, so a caller listing more
    // would get err::noroom from insertat instead of a page.
    mapnode_t page(7, pos_t(0, 3));
    page.setleaf(true);
    for (const auto& [key, values] : tuples) {
        // The count is read before the insert, because it is both the slot the new key goes into
        // and the index its values are then added under. Appending this way keeps the tuples in
        // the order listed; nothing here sorts them, so a caller that searches or steps the page
        // must list the keys already sorted.
        const xword_t at = page.getct();
        page.insertat(at, i4(key));
        for (const int32_t& v : values)
            page.insertdata(at, i4(v), sq_newlast, false);
    }
    return page;
}

// Collects the int4 values of tuple i by walking fetchfirst and fetchnext until the position turns
// nil. A key without values gives an empty vector.
std::vector<int32_t> valuesof(const mapnode_t& page, xword_t i)
{
    std::vector<int32_t> out;
    union_t v;
    // The loop ends on the position and not on the union, since a key without values can stand on
    // itself with nothing delivered. The i4of check keeps such an empty union, or a value of
    // another type, out of the result.
    for (pos_t p = page.fetchfirst(i, v); p != pos_t::nil(); page.fetchnext(p, v))
        if (i4of(v))
            out.push_back(*i4of(v));
    return out;
}

TEST(MapNode, FillThresholdsFollowTheOrderAndTheRootFlag)
{
    // The rows agree with integer arithmetic on the order. A plain page has maxct = order - 1 and
    // minct = order / 2; a root has minct 0 and room for three pages, 3 * (order - 1). Then rngct
    // = maxct - minct, ct50 = minct + rngct / 2 and ct75 = minct + rngct * 3 / 4. Order 7 gives 6,
    // 3, 3, 3 + 1 = 4 and 3 + 9 / 4 = 5; as a root it gives 18, 0, 18, 9 and 54 / 4 = 13. Order 0
    // yields 0 throughout, with no wrap below zero.
    const struct {
        xword_t order;
        bool root;
        xword_t minct, maxct, rngct, ct50, ct75;
    } cases[] = {
        {7, false, 3, 6, 3, 4, 5}, {7, true, 0, 18, 18, 9, 13}, {0, false, 0, 0, 0, 0, 0},
        {0, true, 0, 0, 0, 0, 0},  {8, false, 4, 7, 3, 5, 6},   {9, true, 0, 24, 24, 12, 18},
    };
    for (const auto& c : cases) {
        mapnode_t page(c.order, pos_t(0, 1));
        page.setroot(c.root);
        const std::string why = "order " + std::to_string(c.order) + (c.root ? " root" : "");
        EXPECT_EQ(page.getminct(), c.minct) << why;
        EXPECT_EQ(page.getmaxct(), c.maxct) << why;
        EXPECT_EQ(page.getrngct(), c.rngct) << why;
        EXPECT_EQ(page.getct50(), c.ct50) << why;
        EXPECT_EQ(page.getct75(), c.ct75) << why;
    }
    // Four tuples put the page exactly on ct50, which still counts as sparse, and leave 6 - 4 = 2
    // free. Index 4 equals the count, so it is bad as a tuple although it is a valid place to
    // insert.
    mapnode_t page = makeleaf({{1, {}}, {2, {}}, {3, {}}, {4, {}}});
    EXPECT_TRUE(page.issparse()) << "4 of order 7 is at ct50";
    EXPECT_EQ(page.getroom(), 2u);
    EXPECT_TRUE(page.isfirst(0));
    EXPECT_TRUE(page.islast(3));
    EXPECT_TRUE(page.isbad(4));
    // With a plain number as second argument insertat opens that many tuples at once, here 2 at
    // the end, which brings the count to 6.
    page.insertat(4, 2);
    EXPECT_TRUE(page.isfull());
    EXPECT_FALSE(page.hasroom(1));
}

TEST(MapNode, EditsOfTheTupleRunStayInBounds)
{
    mapnode_t page = makeleaf({{10, {1}}, {20, {}}, {30, {2, 3}}});
    // With 3 tuples, index 3 would append; 4 would leave a gap and is refused. The next line fails
    // on room instead: 3 + 4 is more than the 6 an order 7 page holds.
    EXPECT_EQ(codeof([&] { page.insertat(4, i4(40)); }), err::bounds) << "past the count";
    EXPECT_EQ(codeof([&] { page.insertat(0, 4); }), err::noroom) << "room for 3 only";
    EXPECT_EQ(codeof([&] { page.remove(3, 1); }), err::bounds);
    EXPECT_EQ(codeof([&] { page.setlchild(3, pos_t(0, 9)); }), err::bounds) << "child 3 names tuple 2 but needs i < 3";
    EXPECT_EQ(page.getct(), 3u) << "failed edits change nothing";

    const mapnode_t full = makeleaf({{1, {}}, {2, {}}, {3, {}}, {4, {}}});
    // Unlike insertat, append reports a lack of room by its return value and raises nothing, so a
    // caller has to compare the result with mapnode_t::noroom before using it as an index.
    EXPECT_EQ(page.append(full), mapnode_t::noroom) << "4 tuples into a room of 3";
    EXPECT_EQ(page.append(full, 4), mapnode_t::noroom) << "a bad tuple of the other page";
    // Copies the single tuple 1 of the other page, key 2, to the end and returns the index it
    // landed on, 3. Append does not look at the sort order: 2 now stands after 30.
    EXPECT_EQ(page.append(full, 1), 3u);
    EXPECT_EQ(mapprobe_t::keysof(page), (std::vector<int32_t>{10, 20, 30, 2}));

    // Only the start index has to name a tuple; the number is cut to what is left. From index 1 of
    // 4 tuples, 9 becomes 3, and 20, 30 and 2 go. With 3 tuples, remove(3, 1) above was refused
    // because its start was already past the end.
    page.remove(1, 9);
    EXPECT_EQ(mapprobe_t::keysof(page), (std::vector<int32_t>{10})) << "a removal past the end cuts at i";
    EXPECT_EQ(page.truncate(5), 0u);
    EXPECT_TRUE(page.isempty());

    mapnode_t values = makeleaf({{1, {5, 6, 7}}, {2, {8}}, {3, {}}});
    bool gone = false;
    xword_t n = 0;
    // The second argument picks the end of the list, true for the head and false for the tail. n
    // receives the number of values the key had before the call, so it is 3 here, and 1 below
    // where the only value goes.
    values.release(0, true, gone, n);
    EXPECT_FALSE(gone);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(valuesof(values, 0), (std::vector<int32_t>{6, 7})) << "head: the first value goes";
    values.release(0, false, gone, n);
    EXPECT_EQ(valuesof(values, 0), (std::vector<int32_t>{6})) << "tail: the last value goes";
    // Tuple 1 holds the single value 8, so the whole tuple is taken out and gone is set. The
    // tuples behind it move down by one: an index held across such a call then names the next key.
    values.release(1, false, gone, n);
    EXPECT_TRUE(gone);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(mapprobe_t::keysof(values), (std::vector<int32_t>{1, 3})) << "a key with one value goes whole";

    // Two separators have three children. The right child of tuple i is the left child of tuple i
    // + 1, so setting the left child of 1 to node 8 also answers getrchild(0), and the last child,
    // node 9, is read as getlchild(2) although there is no tuple 2. The right child of that
    // missing tuple is nil.
    mapnode_t inner(7, pos_t(0, 5));
    inner.insertat(0, i4(50));
    inner.insertat(1, i4(60));
    inner.setlchild(0, pos_t(0, 7));
    inner.setlchild(1, pos_t(0, 8));
    inner.setrchild(1, pos_t(0, 9));
    EXPECT_EQ(inner.getlchild(0), pos_t(0, 7));
    EXPECT_EQ(inner.getrchild(0), pos_t(0, 8));
    EXPECT_EQ(inner.getlchild(2), pos_t(0, 9));
    EXPECT_TRUE(inner.getrchild(2).isnil());
    inner.updatekey(1, i4(65));
    EXPECT_EQ(mapprobe_t::keysof(inner), (std::vector<int32_t>{50, 65}));
    // The page used here is a leaf, and updatekey refuses it by its kind although index 0 exists.
    EXPECT_EQ(codeof([&] { values.updatekey(0, i4(1)); }), err::nodekind) << "separators live in inner pages";
}

// A page filled by inserts moves its run to a few capacities on the way to
// a full page: a page's classes (multiples of 16, the full page last)
// each a third to a half above the one before, the root's grown by half;
// every tuple survives each move, in order.
TEST(MapNode, RunGrowsInFewStepsAsInsertsFillThePage)
{
    // The capacities list each distinct size of the run in the order it is reached, not the size
    // after each insert.
    struct case_s {
        xword_t order;
        bool root;
        std::vector<size_t> capacities;
        const char* why;
    };
    // For the root of order 7 the later steps add half, rounded down: 6 + 3 = 9, 9 + 4 = 13, and
    // 13 + 6 = 19 is cut to the full 18. For order 207 a third above 192 would be 256, so the last
    // step stops at 206.
    const case_s cases[] = {
        {7, false, {6}, "a page smaller than a step: one run of the full page"},
        {41, false, {16, 32, 40}, "the last step cut at the full page"},
        {207, false, {16, 32, 48, 64, 96, 128, 192, 206}, "steps of a half, then a third"},
        {7, true, {2, 4, 6, 9, 13, 18}, "the root grows by half, to three pages"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.why);
        mapnode_t page(c.order, pos_t(0, 1));
        page.setrootleaf(c.root, true);
        std::vector<size_t> seen;
        // The limit depends on the root flag, so it is read after setrootleaf: order 7 allows 6
        // tuples as a plain page and 18 as a root.
        const xword_t n = page.getmaxct();
        // Each key goes in front, so that every tuple held moves with each
        // insert and each growth.
        for (xword_t k = 0; k < n; ++k) {
            // Keys go in as n, n - 1, down to 1, each at index 0, so the finished page must read 1
            // to n. A tuple lost, doubled or swapped while the run moves shows up in that
            // comparison.
            page.insertat(0, i4(int32_t(n - k)));
            const size_t cap = page.runcapacity();
            // Recording only changes turns the capacity after each insert into the list of growth
            // steps. A run that shrank or was resized without need would add an entry and fail the
            // comparison.
            if (seen.empty() || seen.back() != cap)
                seen.push_back(cap);
        }
        EXPECT_EQ(seen, c.capacities);
        std::vector<int32_t> keys(n);
        for (xword_t k = 0; k < n; ++k)
            keys[k] = int32_t(k + 1);
        EXPECT_EQ(mapprobe_t::keysof(page), keys);
    }
}

TEST(MapNode, ValuesGoInByTheDuplicateOrder)
{
    // Each row starts from key 7 with the values in before, inserts 9, and checks both the answer
    // and the list left behind. Overwrite counts for sq_single alone: the last row passes it as
    // true and 1 still stays.
    const struct {
        const char* why;
        seqorder_t order;
        bool overwrite;
        std::vector<int32_t> before;
        bool result;
        std::vector<int32_t> after;
    } cases[] = {
        {"order 0 refuses a second value", sq_single, false, {1}, false, {1}},
        {"order 0 refuses without overwrite even on a bare key", sq_single, false, {}, false, {}},
        {"order 0 with overwrite replaces", sq_single, true, {1}, true, {9}},
        {"order 1: newest first", sq_newfirst, false, {1, 2}, true, {9, 1, 2}},
        {"order 2: newest last", sq_newlast, false, {1, 2}, true, {1, 2, 9}},
        {"an empty list takes the value", sq_newfirst, false, {}, true, {9}},
        {"any other order goes last", seqorder_t(5), true, {1}, true, {1, 9}},
    };
    for (const auto& c : cases) {
        mapnode_t page = makeleaf({{7, c.before}});
        EXPECT_EQ(page.insertdata(0, i4(9), c.order, c.overwrite), c.result) << c.why;
        EXPECT_EQ(valuesof(page, 0), c.after) << c.why;
    }
    // The index must name a tuple that exists; 1 equals the count here, and insertdata does not
    // create the key for it.
    mapnode_t page = makeleaf({{7, {}}});
    EXPECT_EQ(codeof([&] { page.insertdata(1, i4(9), sq_newlast, false); }), err::bounds);
    // A page is not a leaf until setleaf is called, so this one counts as an inner page and
    // refuses values even though tuple 0 exists.
    mapnode_t inner(7, pos_t(0, 1));
    inner.insertat(0, i4(7));
    EXPECT_EQ(codeof([&] { inner.insertdata(0, i4(9), sq_newlast, false); }), err::nodekind);
}

TEST(MapNode, DeletingDataFollowsTheKeyOption)
{
    // Offset is an index into the values, or onkey for the key itself, which is legal only when
    // the key has none. While several values remain the option plays no part; it decides what
    // happens once the last value or a bare key is at stake. An offset past the end raises
    // err::bounds with two values held, but with a single value the call just answers false.
    const struct {
        const char* why;
        std::vector<int32_t> values;
        xword_t offset;
        xword_t keyopt;
        xword_t raises;
        bool result;
        std::vector<int32_t> after;
        bool changed;
    } cases[] = {
        {"of several values the one at the offset goes", {1, 2, 3}, 1, 4, 0, true, {1, 3}, true},
        {"the key itself of a key with values", {1, 2}, onkey, 0, err::illegal, false, {1, 2}, false},
        {"an offset past the values", {1, 2}, 2, 0, err::bounds, false, {1, 2}, false},
        {"a last value not at offset 0", {1}, 1, 0, 0, false, {1}, false},
        {"option 0 empties the key", {1}, 0, 0, 0, true, {}, true},
        {"option 0 on a bare key changes nothing", {}, onkey, 0, 0, true, {}, false},
        {"option 1 goes through querypurge", {1}, 0, 1, err::failed, false, {1}, false},
        {"option 2 keeps a key's last value", {1}, 0, 2, err::illegal, false, {1}, false},
        {"option 3 keeps it and answers true", {1}, 0, 3, 0, true, {1}, false},
        {"option 4 keeps it and answers false", {1}, 0, 4, 0, false, {1}, false},
        {"an unknown option", {}, onkey, 5, err::failed, false, {}, false},
    };
    for (const auto& c : cases) {
        mapnode_t page = makeleaf({{7, c.values}});
        // The three flags start as true, so a false found afterwards was written by the call and
        // is not a leftover. They are checked only for rows that raise nothing, as an error leaves
        // no promise about them.
        bool changed = true, keygone = true, taken = true, result = false;
        EXPECT_EQ(codeof([&] { result = page.deletedata(pos_t(0, c.offset), c.keyopt, changed, keygone, taken); }),
                  c.raises)
            << c.why;
        EXPECT_EQ(valuesof(page, 0), c.after) << c.why;
        if (c.raises == 0) {
            EXPECT_EQ(result, c.result) << c.why;
            EXPECT_EQ(changed, c.changed) << c.why;
            EXPECT_EQ(taken, c.changed) << c.why;
            // The key stays in each of these rows, even where option 0 takes its last value.
            // Removing a key belongs to option 1, which deletedata refuses to carry out and which
            // callers settle through querypurge.
            EXPECT_FALSE(keygone) << c.why;
        }
    }

    // querypurge only answers whether the key as a whole should go, and hands the key out for
    // that; the page is const and keeps its tuples. The last row answers true but delivers no key,
    // so a caller must check the union as well as the result.
    const struct {
        const char* why;
        std::vector<int32_t> values;
        xword_t offset;
        xword_t keyopt;
        bool result;
        bool keyset;
    } purges[] = {
        {"only option 1 asks", {1}, 0, 0, false, false},
        {"two values: a value goes, not the key", {1, 2}, 0, 1, false, false},
        {"the only value takes the key", {1}, 0, 1, true, true},
        {"a bare key takes itself", {}, onkey, 1, true, true},
        {"a position past the only value names nothing", {1}, 3, 1, true, false},
    };
    for (const auto& c : purges) {
        const mapnode_t page = makeleaf({{7, c.values}});
        // The start value -1 tells a union that was emptied, where i4of gives nothing, from one
        // that was left untouched, where it would give -1.
        union_t key(rvalue_t(int32_t(-1)));
        EXPECT_EQ(page.querypurge(pos_t(0, c.offset), c.keyopt, key), c.result) << c.why;
        if (c.result) {
            EXPECT_EQ(i4of(key), c.keyset ? std::optional<int32_t>(7) : std::nullopt) << c.why;
        }
    }
}

TEST(MapNode, ReplacingAndFetchingFollowTheOffsetRule)
{
    // Tuple 0 has two values and tuple 1 has none, so each form of position can be tried both
    // where it is legal and where it is not: onkey fits only tuple 1, and offsets 0 and 1 fit only
    // tuple 0.
    mapnode_t page = makeleaf({{1, {10, 11}}, {2, {}}});
    EXPECT_FALSE(page.replacedata(pos_t(1, onkey), i4(5))) << "a bare key has no value to replace";
    EXPECT_EQ(codeof([&] { page.replacedata(pos_t(0, onkey), i4(5)); }), err::illegal);
    EXPECT_EQ(codeof([&] { page.replacedata(pos_t(0, 2), i4(5)); }), err::bounds);
    EXPECT_EQ(codeof([&] { page.replacedata(pos_t(2, 0), i4(5)); }), err::bounds);
    EXPECT_TRUE(page.replacedata(pos_t(0, 1), i4(5)));
    EXPECT_EQ(valuesof(page, 0), (std::vector<int32_t>{10, 5}));

    // The value starts out filled so that the next check proves fetchdata cleared it. A union
    // reused from an earlier fetch must not keep that earlier value when the position is a key
    // without values.
    union_t key, value(rvalue_t(int32_t(-1)));
    page.fetchdata(pos_t(1, onkey), key, value);
    EXPECT_EQ(i4of(key), 2);
    EXPECT_FALSE(value.hasdata()) << "the key itself delivers no value";
    page.fetchdata(pos_t(0, 1), key, value);
    EXPECT_EQ(i4of(key), 1);
    EXPECT_EQ(i4of(value), 5);
    EXPECT_EQ(page.gettupleid(pos_t(1, onkey)), 1u);
    EXPECT_EQ(codeof([&] { page.gettupleid(pos_t(0, onkey)); }), err::illegal);

    xword_t n = 0;
    // Key 2 had no values, so n comes back as 0 and the list becomes 8 alone.
    EXPECT_TRUE(page.updatedata(1, i4(8), n));
    EXPECT_EQ(n, 0u);
    // Takes out all values but leaves the key as a bare one, with n telling how many went. That is
    // why (0, onkey), refused for this tuple above, is a legal cursor below.
    EXPECT_TRUE(page.purgedata(0, n));
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(valuesof(page, 0), std::vector<int32_t>{});
    EXPECT_EQ(valuesof(page, 1), std::vector<int32_t>{8});
    EXPECT_TRUE(page.hascursor(pos_t(0, onkey)));
    EXPECT_TRUE(page.hascursor(pos_t(1, 0)));
    EXPECT_FALSE(page.hascursor(pos_t(1, 1))) << "past the values";
    EXPECT_FALSE(page.hascursor(pos_t(2, 0))) << "past the tuples";
}

// One step of a walk: (tuple, value index, key, value or nothing).
struct step_s {
    // Together with offset this is the position itself. The offset is onkey for a key without
    // values, and the value is then empty.
    xword_t tuple;
    xword_t offset;
    int32_t key;
    std::optional<int32_t> value;
    bool operator==(const step_s&) const = default;
};

TEST(MapNode, SteppingVisitsKeysAndValuesInOrder)
{
    // The three keys cover the cases a step has to tell apart: several values, none, and one.
    const mapnode_t page = makeleaf({{1, {10, 11}}, {2, {}}, {3, {30}}});
    union_t k, v;
    std::vector<step_s> forward, backward;
    // movenext and moveprev change p in place and set it to nil at the end, which is what stops
    // both loops. A key without values still gets one step, so the walk gives 4 entries for 3
    // keys.
    for (pos_t p = page.movefirst(k, v); p != pos_t::nil(); page.movenext(p, k, v))
        forward.push_back({p.getsegment(), p.getoffset(), *i4of(k), i4of(v)});
    for (pos_t p = page.movelast(k, v); p != pos_t::nil(); page.moveprev(p, k, v))
        backward.push_back({p.getsegment(), p.getoffset(), *i4of(k), i4of(v)});
    const std::vector<step_s> entries = {
        {0, 0, 1, 10}, {0, 1, 1, 11}, {1, onkey, 2, std::nullopt}, {2, 0, 3, 30}};
    EXPECT_EQ(forward, entries);
    EXPECT_EQ(backward, std::vector<step_s>(entries.rbegin(), entries.rend()));
    EXPECT_FALSE(k.hasdata()) << "past the end the unions are emptied";

    // keynext and keyprev move p itself as well as returning it, so each call goes on from where
    // the last one stopped. Once p has run to nil it has to be set again before the next walk.
    pos_t p(0, 0);
    EXPECT_EQ(page.keynext(p, k), pos_t(1, onkey)) << "the next key stands on itself when bare";
    EXPECT_EQ(page.keynext(p, k), pos_t(2, 0)) << "and on its first value otherwise";
    EXPECT_EQ(page.keynext(p, k), pos_t::nil());
    p = pos_t(2, 0);
    // keyprev enters a key from behind and keynext from the front, so going forward and back again
    // need not return to the same position: from (0, 0) to key 2 and back ends on (0, 1).
    EXPECT_EQ(page.keyprev(p, k), pos_t(1, onkey));
    EXPECT_EQ(page.keyprev(p, k), pos_t(0, 1)) << "keyprev lands on the previous key's last value";
    EXPECT_EQ(page.keyprev(p, k), pos_t::nil());
    p = pos_t::nil();
    EXPECT_EQ(page.keynext(p, k), pos_t::nil()) << "a nil position goes nowhere";

    p = pos_t(0, 0);
    EXPECT_EQ(page.fetchnext(p, v), pos_t(0, 1));
    EXPECT_EQ(page.fetchnext(p, v), pos_t::nil()) << "fetchnext never leaves the key";
    p = pos_t(1, onkey);
    EXPECT_EQ(page.fetchnext(p, v), pos_t::nil());
    p = pos_t(0, 1);
    EXPECT_EQ(page.fetchprev(p, v), pos_t(0, 0));
    EXPECT_EQ(i4of(v), 10);
    EXPECT_EQ(page.fetchprev(p, v), pos_t::nil());
    // On a key without values the last position is the key itself. getlastd finds the same kind of
    // position without delivering a value.
    EXPECT_EQ(page.fetchlast(1, v), pos_t(1, onkey));
    EXPECT_EQ(page.getlastd(0), pos_t(0, 1));

    // Without tuples there is no position to stand on, so all four starts give nil and a loop
    // built on them runs zero times.
    const mapnode_t empty(7, pos_t(0, 1));
    EXPECT_EQ(empty.keyfirst(k), pos_t::nil());
    EXPECT_EQ(empty.keylast(k), pos_t::nil());
    EXPECT_EQ(empty.movefirst(k, v), pos_t::nil());
    EXPECT_EQ(empty.movelast(k, v), pos_t::nil());
}

TEST(MapNode, KeysOfDifferentTypesSortByTypeIdInEitherOrder)
{
    // 100 is larger than the int4 keys it is compared with, so ordering by value would put it
    // behind them in ascending order. Only the type id puts it first.
    const int8_t small = 100;
    const int32_t one = 1, two = 2;
    const xword_t wone = 1;
    const struct {
        const char* why;
        rvalue_t a, b;
        cmp_t ascending, descending;
    } cases[] = {
        {"int1 (2) before int4 (4), whatever the values", rvalue_t(small), rvalue_t(one), cmp_lt, cmp_lt},
        {"int4 (4) before xword (9)", rvalue_t(two), rvalue_t(&wone, tid_xword), cmp_lt, cmp_lt},
        {"one type by its order", rvalue_t(one), rvalue_t(two), cmp_lt, cmp_gt},
        {"equal", rvalue_t(two), rvalue_t(two), cmp_eq, cmp_eq},
    };
    for (const auto& c : cases) {
        // The descending order turns the result around within one type only. Between two types the
        // answer stays the same, so a page's type groups keep their sequence in both orders.
        EXPECT_EQ(mapnode_t::bcompare(so_ascending, c.a, c.b).getcmp(), c.ascending) << c.why;
        EXPECT_EQ(mapnode_t::bcompare(so_descending, c.a, c.b).getcmp(), c.descending) << c.why;
    }

    // Every probe ends next to its insertion point: less means it belongs
    // before tuple i, greater after it.
    for (const srtorder_t order : {so_ascending, so_descending}) {
        const std::vector<int32_t> keys =
            order == so_ascending ? std::vector<int32_t>{10, 20, 30, 40, 50} : std::vector<int32_t>{50, 40, 30, 20, 10};
        mapnode_t page(7, pos_t(0, 1));
        page.setroot(true);
        page.setleaf(true);
        for (const int32_t& key : keys)
            page.insertat(page.getct(), i4(key));
        for (int32_t probe = 5; probe <= 55; ++probe) {
            // 99 is out of range, so a search that leaves i unwritten fails the check after it.
            xword_t i = 99;
            // The answer relates the probe to tuple i, and either neighbour of the gap is
            // accepted. For 25 among ascending 10 to 50, less at i = 2 (30) and greater at i = 1
            // (20) both describe the same insertion point. A caller that inserts must therefore
            // add 1 to i when the answer is greater.
            const bias_t b = page.bsearch(order, i4(probe), i);
            ASSERT_LT(i, keys.size());
            const auto before = [&](int32_t x, int32_t y) { return order == so_ascending ? x < y : x > y; };
            if (b.eq()) {
                EXPECT_EQ(keys[i], probe);
            } else if (b.lt()) {
                EXPECT_TRUE(before(probe, keys[i]) && (i == 0 || before(keys[i - 1], probe))) << probe;
            } else {
                ASSERT_TRUE(b.gt()) << probe;
                EXPECT_TRUE(before(keys[i], probe) && (i + 1 == keys.size() || before(probe, keys[i + 1]))) << probe;
            }
        }
        xword_t i = 7;
        EXPECT_EQ(page.bsearch(order, rvalue_t(small), i).getcmp(), cmp_lt) << "a smaller type id goes first";
        EXPECT_EQ(i, 0u);
    }
}

// Every count of integer keys a root of order 9 holds (up to 24 tuples,
// the other keys included), in both sort orders, with those keys alone or
// beside keys of a smaller type id (bool1) and a larger one (a text) at
// either end: every probe from below the smallest key to above the largest
// ends next to its insertion point, and an equal answer names the key. The
// widths run from one byte to eight, and the keys of each straddle the
// point where a comparison of the wrong signedness would misorder them.
template <class T>
void checkintegersearch(typeid_t tid, T base)
{
    // The two keys of other types use up room in the page, so the loop below allows one integer
    // key fewer for each.
    const bool small = true;
    const string_t large(strhdl_t("z", 1, 1));
    const struct {
        const char* why;
        bool before, after;
    } shapes[] = {
        {"integer keys only", false, false},
        {"a bool1 key first", true, false},
        {"a text key last", false, true},
        {"both", true, true},
    };
    // A key is the base plus a step, which lets the checks reason in small steps whatever T is.
    // The casts bring the sum back to T, since int8_t would otherwise be widened to int.
    const auto keyof = [base](int32_t step) { return T(base + T(step)); };
    // The address of the argument goes into the result, and both callers pass a named local for
    // that reason.
    const auto value = [tid](const T& v) { return rvalue_t(&v, tid); };
    for (const auto& shape : shapes)
        for (const srtorder_t order : {so_ascending, so_descending})
            for (int32_t count = 1; count <= 24 - int32_t(shape.before) - int32_t(shape.after); ++count) {
                SCOPED_TRACE(std::string(shape.why) + (order == so_ascending ? " ascending " : " descending ") +
                             std::to_string(count));
                // Entry k of sorted is the step of tuple k's key; empty for
                // a key of another type, which no probe equals.
                std::vector<std::optional<int32_t>> sorted;
                mapnode_t page(9, pos_t(0, 1));
                page.setroot(true);
                page.setleaf(true);
                if (shape.before) {
                    page.insertat(page.getct(), rvalue_t(small));
                    sorted.emplace_back();
                }
                for (int32_t k = 0; k < count; ++k) {
                    // Keys sit on even steps and leave each odd step as a gap. With count 3 the
                    // steps are 2, 4, 6 ascending and 6, 4, 2 descending.
                    const int32_t step = 2 * (order == so_ascending ? k + 1 : count - k);
                    const T key = keyof(step);
                    page.insertat(page.getct(), value(key));
                    sorted.emplace_back(step);
                }
                if (shape.after) {
                    page.insertat(page.getct(), rvalue_t(&large, tid_string));
                    sorted.emplace_back();
                }
                // Where a probe belongs against tuple k: after a key of a
                // smaller type id, before one of a larger.
                const auto precedes = [&](size_t k, int32_t probe) {
                    // Among keys of another type only the bool1 at index 0 comes before an
                    // integer. The text at the end falls through to false.
                    if (!sorted[k])
                        return shape.before && k == 0;
                    return order == so_ascending ? *sorted[k] < probe : *sorted[k] > probe;
                };
                const auto follows = [&](size_t k, int32_t probe) {
                    // An empty entry differs from any probe, so the text counts as following all
                    // of them. An equal key neither precedes nor follows, and a search that stops
                    // on it without answering equal is caught.
                    return !precedes(k, probe) && sorted[k] != probe;
                };
                // The probes run from one step below the smallest key to one above the largest.
                // For count 3 they are 1 to 7.
                for (int32_t probe = 1; probe <= 2 * count + 1; ++probe) {
                    xword_t i = 99;
                    const T key = keyof(probe);
                    const bias_t b = page.bsearch(order, value(key), i);
                    ASSERT_LT(i, sorted.size()) << probe;
                    if (b.eq()) {
                        EXPECT_EQ(sorted[i], probe);
                    } else if (b.lt()) {
                        EXPECT_TRUE(follows(i, probe) && (i == 0 || precedes(i - 1, probe))) << probe;
                    } else {
                        ASSERT_TRUE(b.gt()) << probe;
                        EXPECT_TRUE(precedes(i, probe) && (i + 1 == sorted.size() || follows(i + 1, probe)))
                            << probe;
                    }
                    // Demands the equal answer itself, not just a good neighbour: for count 3,
                    // steps 2, 4 and 6 must be found, and 1, 3, 5 and 7 must not.
                    EXPECT_EQ(b.eq(), probe % 2 == 0 && probe <= 2 * count) << probe;
                }
            }
}

TEST(MapNode, IntegerSearchEndsNextToTheInsertionPointAtEveryCount)
{
    {
        SCOPED_TRACE("int1 across 0");
        // The largest count is 24, so steps reach 2 * 24 + 1 = 49 and the values run from -24 to
        // 24, inside the range of one signed byte. Step 25 is 0.
        checkintegersearch<int8_t>(tid_int1, int8_t(-25));
    }
    {
        SCOPED_TRACE("int4 across 0");
        checkintegersearch<int32_t>(tid_int4, -25);
    }
    {
        SCOPED_TRACE("word4 across 2^31");
        // Step 25 is 0x7FFFFFFF and step 26 is 0x80000000, which read as a signed number would be
        // negative and sort below all the others. Pages of 13 or more integer keys hold keys on
        // both sides of that point.
        checkintegersearch<uint32_t>(tid_word4, 0x7FFFFFFFu - 25);
    }
    {
        SCOPED_TRACE("card across 0");
        checkintegersearch<int64_t>(tid_card, -25);
    }
    {
        SCOPED_TRACE("ucard across 2^63");
        checkintegersearch<uint64_t>(tid_ucard, 0x7FFFFFFFFFFFFFFFull - 25);
    }
}

using MapNodeProbes = Probes;

// Type ids do not settle this case: the probe and the int4 key differ in type, yet the answer is
// cmp_nd and i is set from 5 to 0. Callers must allow for an answer that is neither equal, less
// nor greater, and not take i as an insertion point then.
TEST_F(MapNodeProbes, KeysWithoutAComparisonAreNotDetermined)
{
    mapnode_t page = makeleaf({{1, {}}});
    const mute_t mute;
    xword_t i = 5;
    EXPECT_EQ(page.bsearch(so_ascending, rvalue_t(&mute, tid_mute), i).getcmp(), cmp_nd);
    EXPECT_EQ(i, 0u);
}

TEST(MapNode, ComparesByVnodeThenOrder)
{
    EXPECT_EQ(mapnode_t(7, pos_t(0, 2)).comparewith(mapnode_t(9, pos_t(0, 3))).getcmp(), cmp_lt);
    // Both pages have vnode (0, 3), so the orders 9 and 7 decide.
    EXPECT_EQ(mapnode_t(9, pos_t(0, 3)).comparewith(mapnode_t(7, pos_t(0, 3))).getcmp(), cmp_gt);
    EXPECT_EQ(mapnode_t(7, pos_t(0, 3)).comparewith(mapnode_t(7, pos_t(0, 3))).getcmp(), cmp_eq);
}

TEST(MapNode, ByteFormOfALeafAndOfAnInnerPage)
{
    mapnode_t leaf = makeleaf({{5, {}}, {9, {}}});
    const int16_t seven = 7;
    leaf.insertdata(0, rvalue_t(seven), sq_newlast, false);
    leaf.setnextn(pos_t(0, 4));
    leaf.setprevn(pos_t(0, 2));
    // The header takes 28 bytes, then each tuple is a typed key, a count with its typed values,
    // and a typed tail. The first tuple covers bytes 28 to 53 and the second 54 to 73. The offsets
    // patched further down depend on this layout.
    const bytes_t golden = {
        0, 0, 0, 0, 0, 0, 0, 3, // vnode (0, 3)
        0, 0, 0, 7,             // order
        0, 0, 0, 2,             // count
        0, 0, 0, 9,             // flags: leaf, dirty
        0, 0, 0, 4,             // next
        0, 0, 0, 2,             // prev
        0, 0, 0, 4, 0, 0, 0, 5, // key: int4 5
        0, 0, 0, 1,             // one value
        0, 0, 0, 3, 0, 7,       // int2 7
        0, 0, 0, 9, 0, 0, 0, 0, // tail: xword 0
        0, 0, 0, 4, 0, 0, 0, 9, // key: int4 9
        0, 0, 0, 0,             // no values
        0, 0, 0, 9, 0, 0, 0, 0, // tail
    };
    packetbuf_t pb(bo_big);
    EXPECT_FALSE(leaf.serialize(pb, false));
    EXPECT_EQ(pb.getsize(), 0u) << "append false writes nothing";
    ASSERT_TRUE(leaf.serialize(pb, true));
    EXPECT_EQ(bytesof(pb), golden);

    mapnode_t back;
    xword_t pos = 0;
    ASSERT_TRUE(back.deserialize(pb, pos));
    // The position moves forward by exactly the bytes read, 74 here, so that whatever follows the
    // page in the same buffer can be read next.
    EXPECT_EQ(pos, golden.size());
    packetbuf_t again(bo_big);
    ASSERT_TRUE(back.serialize(again, true));
    EXPECT_EQ(bytesof(again), golden);

    // Tries each proper prefix of the form, from nothing up to one byte short. All must be
    // refused, wherever in a field the cut falls.
    for (xword_t cut = 0; cut < golden.size(); ++cut) {
        packetbuf_t part(pb, 0, cut);
        part.setorder(bo_big);
        mapnode_t target = makeleaf({{1, {2}}});
        // Rank 9 differs from the order 7 in the bytes, which shows when that field was taken
        // over: vnode and order together need 8 + 4 = 12 bytes.
        target.setrank(9);
        xword_t at = 0;
        EXPECT_FALSE(target.deserialize(part, at)) << cut;
        EXPECT_EQ(target.getrank(), cut >= 12 ? 7u : 9u) << "the fields read are kept";
        EXPECT_EQ(mapprobe_t::keysof(target), std::vector<int32_t>{1}) << "the tuples only when all were read";
    }

    // An inner page writes no value lists and reads back empty ones.
    mapnode_t inner(7, pos_t(0, 0));
    inner.setroot(true);
    // The tuple is given a value on purpose. The size expected below, 28 for the header, 8 for the
    // key and 8 for the tail, leaves no space for it or for a count.
    inner.insertat(0, i4(5), rvalue_t(seven));
    inner.setrchild(0, pos_t(0, 6));
    packetbuf_t ipb(bo_little);
    ASSERT_TRUE(inner.serialize(ipb, true));
    EXPECT_EQ(ipb.getsize(), 28u + 8 + 8);
    mapnode_t iback;
    pos = 0;
    ASSERT_TRUE(iback.deserialize(ipb, pos));
    EXPECT_EQ(iback.getndata(0), 0u);
    // The right child travels in the tail, the same field that is 0 in the leaf above.
    EXPECT_EQ(iback.getrchild(0), pos_t(0, 6));
    EXPECT_TRUE(iback.isroot());
    EXPECT_FALSE(iback.isleaf());

    // Key types that are not registered, or a tail that is not an xword,
    // are refused.
    bytes_t badkey = golden;
    // Byte 28 is the top byte of the first key's type id, which then reads 0x7F000004.
    badkey[28] = 0x7F;
    bytes_t badtail = golden;
    // The first tail begins at byte 46, and byte 49 is the low byte of its type id, turned from 9
    // into 8.
    badtail[49] = 8;
    for (const auto& bytes : {badkey, badtail}) {
        const packetbuf_t ordered = bigbuf(bytes);
        mapnode_t target;
        pos = 0;
        EXPECT_FALSE(target.deserialize(ordered, pos));
    }
}

TEST(MapNode, ClassValuesLiveInPlaceOrInABlockOfTheirOwn)
{
    // Small values (a string handle) and large ones (a whole map) alike.
    const string_t text = tplname("some text");
    map_t inner(tplname("inner"), so_ascending, sq_single, 7);
    inner.insert(i4(1), i4(2), false);
    mapnode_t page(7, pos_t(0, 1));
    page.setleaf(true);
    page.insertat(0, text, inner);
    page.insertdata(0, text, sq_newlast, false);
    // The copy is made before the page is emptied, so what is fetched afterwards shows that the
    // key, the map and the text in the copy do not depend on the page they came from.
    mapnode_t copy(page);
    page.removeall();
    union_t key, value;
    copy.fetchdata(pos_t(0, 0), key, value);
    ASSERT_TRUE(key.hastype(tid_string));
    EXPECT_TRUE(static_cast<const string_t&>(key.getvalue()) == text);
    ASSERT_TRUE(value.hastype(tid_map));
    const map_t& held = value.getvalue();
    // Looking up a key shows that the map arrived with its contents and not just with its type.
    EXPECT_TRUE(held.findkey(i4(1)));
    copy.fetchdata(pos_t(0, 1), key, value);
    EXPECT_TRUE(static_cast<const string_t&>(value.getvalue()) == text);
}

// f(std::type_identity<Page>) for a map's page, whose values hold a word
// in place, and for the page of a table's node, whose values hold a short
// text in place too.
template <class F>
void forbothwidths(F f)
{
    {
        SCOPED_TRACE("a map's page");
        f(std::type_identity<mapnode_t>{});
    }
    {
        SCOPED_TRACE("a table node's page");
        f(std::type_identity<mapnodew_t<16>>{});
    }
}

// A text's width and bytes, so that two texts equal as strings but of
// another width or length tell apart.
struct textform_s {
    xword_t width = 0;
    std::string bytes;
    bool operator==(const textform_s&) const = default;
};

textform_s textformof(const union_t& u)
{
    // Width 99 matches none of the widths used here, so a value of the wrong type fails the
    // comparison with a readable message, before getvalue would read it as a text.
    if (!u.hastype(tid_string))
        return {99, "not a text"};
    const string_t& s = u.getvalue();
    const strhdl_t h = s.getstrhdl();
    // An empty text is given width 0 whatever it was made with, so empty texts of width 1 and 2
    // compare equal here. The length comes from getbytes, which keeps zero bytes inside the text.
    return {s.isempty() ? 0 : s.getwidth(), std::string(static_cast<const char*>(h.getptr()), h.getbytes())};
}

textform_s textformof(const string_t& s)
{
    // Goes through a union so that expected and fetched texts are read by the same code.
    union_t u;
    u.setvalue(rvalue_t(s));
    return textformof(u);
}

// Text values of every size around what a value holds in place: each one
// alone and in a list of two, through copies, moves inside the page,
// replacement, detaching and the byte form, in pages of both widths.
TEST(MapNode, TextValuesOfEverySizeKeepTheirWidthAndBytes)
{
    const word2_t wide[] = {0x41, 0x42, 0x43, 0x44};
    // The length is given because the text starts with a zero byte, where a plain C string would
    // end.
    const std::string binary("\0a\0b\xFF\x01zzzzzzzzzz", 16);
    // Fifteen, sixteen and seventeen bytes lie just below, on and above the 16 that the second
    // page type is made with. The last row takes its 8 bytes from four characters of width 2.
    const struct {
        const char* name;
        string_t value;
    } rows[] = {
        {"empty", string_t()},
        {"empty of width 2", string_t(2, 0)},
        {"one byte", text("q")},
        {"fifteen bytes", text("fifteen bytes!!")},
        {"sixteen bytes", text("sixteen bytes!!!")},
        {"sixteen with zero bytes", text(binary)},
        {"seventeen bytes", text("seventeen bytes!!")},
        {"width 2, eight bytes", string_t(strhdl_t(wide, 2, 8))},
    };
    const string_t other = text("x");
    forbothwidths([&]<class Page>(std::type_identity<Page>) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            const textform_s want = textformof(row.value);
            Page page(7, pos_t(0, 3));
            page.setleaf(true);
            page.insertat(0, i4(2), row.value);
            // Inserting at 0 again pushes the tuple just made to index 1, so its text has to move
            // within the run.
            page.insertat(0, i4(1), other);
            page.insertdata(0, row.value, sq_newfirst, false);
            // Tuple 0 holds [value, x], tuple 1 [value]; x replaced by the
            // value and back moves it within the list.
            ASSERT_TRUE(page.replacedata(pos_t(0, 1), row.value));
            // The list goes from [value, value] to [x, value] and back, so slot 0 changes between
            // the short text and the row's value in both directions.
            ASSERT_TRUE(page.replacedata(pos_t(0, 0), other));
            ASSERT_TRUE(page.replacedata(pos_t(0, 0), row.value));
            xword_t n = 0;
            ASSERT_TRUE(page.updatedata(1, row.value, n));
            // Shifts both tuples up by one more, which is why the checks below read tuples 1 and
            // 2, with tuple 0 a key without values.
            page.insertat(0, i4(0));

            // Each holder is emptied once the next has been made from it: first the page, then the
            // copy. The values checked in moved can then no longer lean on either of them.
            Page copy(page);
            page.removeall();
            copy.detach();
            Page moved;
            moved = copy;
            copy.removeall();
            ASSERT_EQ(moved.getct(), 3u);
            union_t key, value;
            for (const pos_t at : {pos_t(1, 0), pos_t(1, 1), pos_t(2, 0)}) {
                moved.fetchdata(at, key, value);
                EXPECT_EQ(textformof(value), want) << at.getsegment() << "," << at.getoffset();
            }
            EXPECT_EQ(moved.getndata(0), 0u);

            // Reading the form back and writing it again must give the same bytes, so width and
            // length survive the packet as well as the copies.
            packetbuf_t pb(bo_big);
            ASSERT_TRUE(moved.serialize(pb, true));
            Page back;
            xword_t pos = 0;
            ASSERT_TRUE(back.deserialize(pb, pos));
            back.fetchdata(pos_t(1, 1), key, value);
            EXPECT_EQ(textformof(value), want);
            packetbuf_t again(bo_big);
            ASSERT_TRUE(back.serialize(again, true));
            EXPECT_EQ(bytesof(again), bytesof(pb));
            // The value's bytes are those of the text's own packet form.
            packetbuf_t alone(bo_big);
            ASSERT_TRUE(alone.packfrom(rvalue_t(row.value), true));
            const bytes_t whole = bytesof(pb);
            const bytes_t form = bytesof(alone);
            EXPECT_NE(std::search(whole.begin(), whole.end(), form.begin(), form.end()), whole.end());
        }
    });
}

// Text values in a map of many pages, moved about by splits and merges and
// handed out again unchanged.
TEST(MapNode, TextValuesSurviveSplitsMergesAndCopies)
{
    mapprobe_t m(so_ascending, sq_newlast, 7);
    // Lengths run from 0 to 20 and so fall on both sides of 16, and they change with dup within
    // one key. Key 20 has three values, of lengths 20, 0 and 1. The letter follows the key, so a
    // text that ends up under a neighbouring key is noticed.
    const auto textfor = [](int32_t k, int32_t dup) {
        return text(std::string(size_t((k + dup) % 21), char('a' + k % 26)));
    };
    constexpr int32_t keys = 400;
    for (int32_t k = 0; k < keys; ++k)
        for (int32_t d = 0; d < 1 + k % 3; ++d)
            ASSERT_TRUE(m.insert(i4(k), textfor(k, d), false));
    // Removing every fourth key takes 100 of the 400 out from all over the map, leaving gaps in
    // pages along its whole length.
    for (int32_t k = 0; k < keys; k += 4)
        ASSERT_TRUE(m.removekey(i4(k)));
    ASSERT_TRUE(m.chkpages());
    // The original is purged before anything is read, so the texts have to be held by the copy.
    map_t copy(m);
    m.purgemap();
    for (int32_t k = 0; k < keys; ++k) {
        SCOPED_TRACE(k);
        union_t v;
        pospos_t c = copy.findfirst(i4(k), v);
        if (k % 4 == 0) {
            EXPECT_FALSE(c.isnotnil());
            continue;
        }
        // sq_newlast keeps the values in the order they went in, so the value reached at step d
        // must be textfor(k, d).
        for (int32_t d = 0; d < 1 + k % 3; ++d) {
            ASSERT_TRUE(c.isnotnil());
            EXPECT_EQ(textformof(v), textformof(textfor(k, d))) << d;
            copy.findnext(c, v);
        }
    }
}

// A short text handed into a union that already holds a text: whoever else
// holds that union or its text keeps what it had, in pages of both widths.
TEST(MapNode, HandingOutAShortTextLeavesOtherHoldersAlone)
{
    forbothwidths([&]<class Page>(std::type_identity<Page>) {
        Page page(7, pos_t(0, 3));
        page.setleaf(true);
        page.insertat(0, i4(1), text("short"));
        page.insertat(1, i4(2), text("x"));
        const string_t before = text("a text longer than sixteen bytes");
        // Names who else holds the long text while target is written to: nobody, a second string
        // handle, or a second union copied from target.
        enum share_e { none, text_shared, union_shared };
        for (const share_e share : {none, text_shared, union_shared}) {
            SCOPED_TRACE(int(share));
            union_t target;
            // Target starts with a text of more than sixteen bytes, so the first fetch has to put
            // a short text where a long one was.
            target.setvalue(rvalue_t(before));
            string_t kept;
            union_t twin;
            if (share == text_shared)
                kept = static_cast<const string_t&>(target.getvalue());
            if (share == union_shared)
                twin = target;
            union_t key;
            page.fetchdata(pos_t(0, 0), key, target);
            EXPECT_EQ(textformof(target), textformof(text("short")));
            // The second fetch meets a union that already holds the short text from the first one,
            // so the change from one short text to a shorter one is covered too.
            page.fetchdata(pos_t(1, 0), key, target);
            EXPECT_EQ(textformof(target), textformof(text("x")));
            if (share == text_shared) {
                EXPECT_EQ(textformof(kept), textformof(before));
            }
            if (share == union_shared) {
                EXPECT_EQ(textformof(twin), textformof(before));
            }
            // Target was filled from this string, so it is checked whatever the kind of sharing.
            // Writing a fetched text over the old bytes would show up here.
            EXPECT_EQ(textformof(before), textformof(text("a text longer than sixteen bytes")));
        }
    });
}

} // namespace
} // namespace brm
