// Tests of the table's read side: bound searches by key value in both sort
// orders, searches that land in a neighbouring leaf, duplicates through
// findnext and findprev, the walks over keys and values, locate, stale
// cursors and a closed table.
#include "podtbl.probe.h"

#include "support/common.h"

#include <optional>
#include <set>

namespace brm {
namespace {

std::optional<int32_t> keyof(const pospos_t& c, const union_t& found)
{
    if (c.isnil())
        return std::nullopt;
    return asi4(found);
}

class TableSearch : public TableFixture {};

// The bound searches over keys 3, 5, 7, 9 give the same keys whatever the
// table's sort order.
TEST_F(TableSearch, BoundsOverFourKeysInBothOrders)
{
    struct case_s {
        const char* op;
        int32_t a, b;
        std::optional<int32_t> want;
    };
    const std::vector<case_s> cases = {
        {"searchmin", 6, 0, 7},      {"searchmin", 7, 0, 7},      {"searchmin", 10, 0, std::nullopt},
        {"searchmin", 2, 0, 3},      {"searchmax", 6, 0, 5},      {"searchmax", 2, 0, std::nullopt},
        {"searchmax", 10, 0, 9},     {"searchmax", 9, 0, 9},      {"keysucc", 7, 0, 9},
        {"keysucc", 9, 0, std::nullopt}, {"keysucc", 2, 0, 3},    {"keypred", 3, 0, std::nullopt},
        {"keypred", 4, 0, 3},        {"keypred", 10, 0, 9},       {"range-min", 4, 6, 5},
        {"range-min", 6, 6, std::nullopt}, {"range-min", 3, 3, 3}, {"range-max", 4, 6, 5},
        {"range-max", 6, 6, std::nullopt}, {"range-max", 0, 2, std::nullopt},
    };
    for (const xword_t order : {1u, 2u}) {
        SCOPED_TRACE(order);
        tableprobe_t t(text("four" + std::to_string(order)), db);
        make(t, 0, order, 0);
        for (int32_t k : {7, 3, 9, 5})
            ASSERT_TRUE(t.insert(rvalue_t(k), rvalue_t(k), false));
        for (const case_s& c : cases) {
            SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.a) + " " + std::to_string(c.b));
            const std::string op = c.op;
            union_t found;
            const rvalue_t a(c.a), b(c.b);
            pospos_t got;
            if (op == "searchmin")
                got = t.searchmin(a, found);
            else if (op == "searchmax")
                got = t.searchmax(a, found);
            else if (op == "keysucc")
                got = t.keysucc(a, found);
            else if (op == "keypred")
                got = t.keypred(a, found);
            else if (op == "range-min")
                got = t.searchmin(a, b, found);
            else
                got = t.searchmax(a, b, found);
            EXPECT_EQ(keyof(got, found), c.want);
        }
    }
}

// Over many leaves every bound search agrees with an ordered set, and the
// cursor it gives names the leaf that holds the key found: a lookup through
// it reads that key back, as locate finds it.
TEST_F(TableSearch, BoundsAcrossLeavesMatchASet)
{
    for (const xword_t order : {1u, 2u}) {
        SCOPED_TRACE(order);
        tableprobe_t t(text("many" + std::to_string(order)), db);
        make(t, 0, order, 2);
        std::set<int32_t> keys;
        for (int32_t k = 1; k < 240; k += 2) {
            keys.insert(k);
            ASSERT_TRUE(t.insert(rvalue_t(k), rvalue_t(k), false));
            ASSERT_TRUE(t.insert(rvalue_t(k), rvalue_t(-k), false));
        }
        ASSERT_GE(t.levels().size(), 3u);
        for (int32_t q = -1; q < 242; ++q) {
            SCOPED_TRACE(q);
            const auto up = keys.lower_bound(q);
            const auto above = keys.upper_bound(q);
            const auto below = keys.lower_bound(q); // first not less
            const std::optional<int32_t> want[4] = {
                up == keys.end() ? std::nullopt : std::optional<int32_t>(*up),
                above == keys.begin() ? std::nullopt : std::optional<int32_t>(*std::prev(above)),
                above == keys.end() ? std::nullopt : std::optional<int32_t>(*above),
                below == keys.begin() ? std::nullopt : std::optional<int32_t>(*std::prev(below)),
            };
            union_t found[4];
            const pospos_t got[4] = {t.searchmin(rvalue_t(q), found[0]), t.searchmax(rvalue_t(q), found[1]),
                                     t.keysucc(rvalue_t(q), found[2]), t.keypred(rvalue_t(q), found[3])};
            for (int k = 0; k < 4; ++k) {
                ASSERT_EQ(keyof(got[k], found[k]), want[k]) << k;
                if (!want[k])
                    continue;
                union_t key;
                ASSERT_TRUE(t.lkpkey(got[k], key));
                EXPECT_EQ(asi4(key), *want[k]);
                pospos_t at;
                ASSERT_TRUE(t.locate(rvalue_t(*want[k]), true, at));
                EXPECT_EQ(at.gethi(), got[k].gethi());
                EXPECT_EQ(at.getlo().getsegment(), got[k].getlo().getsegment());
            }
        }
    }
}

TEST_F(TableSearch, DuplicatesThroughFindnextAndFindprev)
{
    tableprobe_t t(text("dups"), db);
    make(t, 0, 1, 2);
    for (int32_t v : {50, 51, 52})
        ASSERT_TRUE(t.insert(rvalue_t(int32_t(5)), rvalue_t(v), false));
    for (int32_t k : {4, 6})
        ASSERT_TRUE(t.insert(rvalue_t(k), rvalue_t(k), false));
    union_t d;
    pospos_t c = t.findfirst(rvalue_t(int32_t(5)), d);
    std::vector<int32_t> seen;
    for (; c.isnotnil(); t.findnext(c, d))
        seen.push_back(asi4(d));
    EXPECT_EQ(seen, (std::vector<int32_t>{50, 51, 52}));
    seen.clear();
    for (c = t.findlast(rvalue_t(int32_t(5)), d); c.isnotnil(); t.findprev(c, d))
        seen.push_back(asi4(d));
    EXPECT_EQ(seen, (std::vector<int32_t>{52, 51, 50}));

    xword_t n = 0;
    EXPECT_TRUE(t.finddups(rvalue_t(int32_t(5)), n));
    EXPECT_EQ(n, 3u);
    EXPECT_FALSE(t.finddups(rvalue_t(int32_t(8)), n));
    ASSERT_TRUE(t.insert(rvalue_t(int32_t(5)), rvalue_t(int32_t(53)), false));
    pospos_t at(pos_t(1, 2), pos_t(3, 4));
    ASSERT_TRUE(t.locate(rvalue_t(int32_t(5)), false, at));
    EXPECT_EQ(at.getlo().getoffset(), 3u);
    ASSERT_TRUE(t.lkpdata(at, d));
    EXPECT_EQ(asi4(d), 53);
    const pospos_t before = at;
    EXPECT_FALSE(t.locate(rvalue_t(int32_t(8)), true, at));
    EXPECT_EQ(at.gethi(), before.gethi());
    EXPECT_EQ(at.getlo(), before.getlo());
}

// The walks over values stop once per value and once for a key without
// values; the walks over keys once per key; both ways end nil.
TEST_F(TableSearch, WalksOverValuesAndKeys)
{
    for (const xword_t order : {1u, 2u}) {
        SCOPED_TRACE(order);
        tableprobe_t t(text("walk" + std::to_string(order)), db);
        make(t, 0, order, 1);
        using step_t = std::pair<int32_t, std::optional<int32_t>>;
        std::vector<step_t> want;
        std::vector<int32_t> keys;
        for (int32_t k = 0; k < 40; ++k) {
            if (k % 5 == 0) {
                ASSERT_TRUE(t.insertkey(rvalue_t(k), false));
                continue;
            }
            for (int32_t v = 0; v < k % 3 + 1; ++v)
                ASSERT_TRUE(t.insert(rvalue_t(k), rvalue_t(100 * k + v), false));
        }
        for (int32_t j = 0; j < 40; ++j) {
            const int32_t k = order == 1 ? j : 39 - j;
            keys.push_back(k);
            if (k % 5 == 0)
                want.emplace_back(k, std::nullopt);
            else
                for (int32_t v = k % 3; v >= 0; --v) // newest first
                    want.emplace_back(k, 100 * k + v);
        }
        std::vector<step_t> got;
        union_t key, d;
        for (pospos_t c = t.movefirst(key, d); c.isnotnil(); t.movenext(c, key, d)) {
            got.emplace_back(asi4(key), d.hasdata() ? std::optional<int32_t>(asi4(d)) : std::nullopt);
            EXPECT_EQ(c.getlo().getoffset() == 0xFFFFFFFFu, !d.hasdata());
        }
        EXPECT_EQ(got, want);
        got.clear();
        for (pospos_t c = t.movelast(key, d); c.isnotnil(); t.moveprev(c, key, d))
            got.emplace_back(asi4(key), d.hasdata() ? std::optional<int32_t>(asi4(d)) : std::nullopt);
        EXPECT_EQ(got, std::vector<step_t>(want.rbegin(), want.rend()));
        got.clear();
        for (pospos_t c = t.movemin(key, d); c.isnotnil(); t.moveup(c, key, d))
            got.emplace_back(asi4(key), d.hasdata() ? std::optional<int32_t>(asi4(d)) : std::nullopt);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.front().first, 0);
        EXPECT_EQ(got.back().first, 39);

        std::vector<int32_t> walked;
        for (pospos_t c = t.keyfirst(key); c.isnotnil(); t.keynext(c, key))
            walked.push_back(asi4(key));
        EXPECT_EQ(walked, keys);
        walked.clear();
        for (pospos_t c = t.keylast(key); c.isnotnil(); t.keyprev(c, key))
            walked.push_back(asi4(key));
        EXPECT_EQ(walked, std::vector<int32_t>(keys.rbegin(), keys.rend()));
        EXPECT_EQ(keyof(t.keymin(key), key), 0);
        EXPECT_EQ(keyof(t.keymax(key), key), 39);
    }
}

// With no room for another node (a budget of a few nodes, which also
// keeps few evicted nodes parked), a look-up of a leaf the cache does not
// hold reads the leaf's cell where the file holds it and leaves the cache
// as it was. It answers as a cached leaf does: present keys with their
// first and last values and a cursor that walks on, absent keys with
// nothing (findkey and locate alike). A leaf changed but not committed
// answers with its change, held in the cache or written out to make room.
TEST_F(TableSearch, LookUpsWithAFullCacheReadLeavesWhereTheyLie)
{
    tableprobe_t t(text("full"), db);
    t.setcachebytes(8 << 10);
    make(t, 0, 1, 2);
    const int32_t n = 600;
    for (int32_t k = 0; k < n; ++k)
        for (const int32_t v : {k * 10, k * 10 + 1})
            ASSERT_TRUE(t.insert(rvalue_t(k), rvalue_t(v), false));
    ASSERT_TRUE(t.commitupdates());
    ASSERT_GE(t.levels().size(), 4u);
    const auto reads = [&] { return t.getinfo().nodereads; };
    const auto answer = [&](int32_t k, bool first) -> std::optional<int32_t> {
        union_t v;
        const pospos_t c = first ? t.findfirst(rvalue_t(k), v) : t.findlast(rvalue_t(k), v);
        if (c.isnil())
            return std::nullopt;
        return asi4(v);
    };
    for (int32_t k = -1; k <= n; ++k) {
        SCOPED_TRACE(k);
        const bool present = k >= 0 && k < n;
        EXPECT_EQ(answer(k, true), present ? std::optional<int32_t>(k * 10) : std::nullopt);
        EXPECT_EQ(answer(k, false), present ? std::optional<int32_t>(k * 10 + 1) : std::nullopt);
        EXPECT_EQ(t.findkey(rvalue_t(k)), present);
        for (const bool first : {true, false}) {
            pospos_t at;
            ASSERT_EQ(t.locate(rvalue_t(k), first, at), present);
            union_t d;
            if (present && t.lkpdata(at, d)) {
                EXPECT_EQ(asi4(d), k * 10 + (first ? 0 : 1));
            } else {
                EXPECT_FALSE(present);
            }
        }
    }
    // The cursor of a look-up walks on through the values and the keys.
    union_t key, d;
    pospos_t c = t.findfirst(rvalue_t(int32_t(333)), d);
    ASSERT_TRUE(t.findnext(c, d).isnotnil());
    EXPECT_EQ(asi4(d), 3331);
    t.movenext(c, key, d);
    EXPECT_EQ(asi4(key), 334);
    EXPECT_EQ(asi4(d), 3340);

    // A leaf looked up again is read again: the look-ups took no buffer
    // (the cache holds what the inserts and the walk left in it).
    const int32_t far = 401;
    ASSERT_TRUE(answer(far, true));
    const ucard_t before = reads();
    EXPECT_EQ(answer(far, true), far * 10);
    EXPECT_EQ(reads(), before + 1);

    // A change held in the cache, then written out while other leaves
    // change, is what the look-up gives; cancelled, it is gone.
    ASSERT_TRUE(t.beginupdates());
    ASSERT_TRUE(t.insert(rvalue_t(far), rvalue_t(int32_t(-5)), false));
    EXPECT_EQ(answer(far, false), -5);
    for (int32_t k = 0; k < 300; k += 5)
        ASSERT_TRUE(t.insert(rvalue_t(k), rvalue_t(int32_t(-k)), false));
    const ucard_t written = reads();
    EXPECT_EQ(answer(far, false), -5);
    EXPECT_GT(reads(), written);
    EXPECT_EQ(answer(far, true), far * 10);
    ASSERT_TRUE(t.cancelupdates());
    EXPECT_EQ(answer(far, false), far * 10 + 1);
    EXPECT_EQ(answer(5, false), 51);
    EXPECT_EQ(t.unsound(), "");
}

TEST_F(TableSearch, StaleCursorsEmptyAndClosedTables)
{
    tableprobe_t t(text("stale"), db);
    make(t, 0, 1, 0);
    union_t key, d;
    EXPECT_TRUE(t.searchmin(rvalue_t(int32_t(1)), key).isnil());
    EXPECT_TRUE(t.findfirst(rvalue_t(int32_t(1)), d).isnil());
    EXPECT_TRUE(t.keyfirst(key).isnil());
    EXPECT_TRUE(t.movefirst(key, d).isnil());
    EXPECT_FALSE(t.findkey(rvalue_t(int32_t(1))));

    for (int32_t k : {1, 2, 3})
        ASSERT_TRUE(t.insert(rvalue_t(k), rvalue_t(k), false));
    const pospos_t last = t.findfirst(rvalue_t(int32_t(3)), d);
    ASSERT_TRUE(t.findcursor(last));
    ASSERT_TRUE(t.removekey(rvalue_t(int32_t(3))));
    EXPECT_FALSE(t.findcursor(last));
    std::string stem;
    EXPECT_EQ(codeof([&] { t.lookup(last, key, d); }, &stem), err::bounds);
    EXPECT_EQ(stem, "podtbn");
    const pospos_t onkey(last.gethi(), pos_t(0, 0xFFFFFFFFu));
    EXPECT_EQ(codeof([&] { t.lookup(onkey, key, d); }), err::illegal);

    pospos_t c = t.movefirst(key, d);
    ASSERT_TRUE(t.closetable());
    EXPECT_FALSE(t.findkey(rvalue_t(int32_t(1))));
    EXPECT_TRUE(t.keyfirst(key).isnil());
    EXPECT_TRUE(t.searchmin(rvalue_t(int32_t(0)), key).isnil());
    EXPECT_FALSE(t.lookup(c, key, d));
    EXPECT_FALSE(t.findcursor(c));
    EXPECT_TRUE(t.movenext(c, key, d).isnil());
    EXPECT_TRUE(c.isnil());
}

} // namespace
} // namespace brm
