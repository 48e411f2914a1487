// Tests of the table's changes: root splits with their exact node shapes
// and statistics, the root collapse, duplicate orders, removal through a
// cursor by key option, prune, update, replace and the refusals that
// change nothing.
#include "podtbl.probe.h"

#include "support/common.h"

#include <algorithm>
#include <map>
#include <random>

namespace brm {
namespace {

using levels_t = std::vector<std::vector<xword_t>>;

std::vector<int32_t> valuesof(table_t& t, int32_t k)
{
    std::vector<int32_t> out;
    union_t d;
    for (pospos_t c = t.findfirst(rvalue_t(k), d); c.isnotnil() && d.hasdata(); t.findnext(c, d))
        out.push_back(asi4(d));
    return out;
}

class TableChange : public TableFixture {};

// The key after a full leaf root splits it over four leaves, one level
// deeper, for a small and for the default-sized rank.
TEST_F(TableChange, FullRootSplitsIntoFourLeaves)
{
    struct case_s {
        xword_t extra;
        int32_t keys;
        levels_t before, after;
    };
    const std::vector<case_s> cases = {
        {0, 18, {{18}}, {{3}, {4, 5, 5, 4}}},
        {200, 618, {{618}}, {{3}, {154, 155, 155, 154}}},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.extra);
        tableprobe_t t(text("split" + std::to_string(c.extra)), db);
        make(t, c.extra, 1, 0);
        for (int32_t k = 0; k < c.keys; ++k)
            ASSERT_TRUE(t.insert(rvalue_t(k), rvalue_t(k), false));
        EXPECT_EQ(t.levels(), c.before);
        const tableinfo_t was = t.getinfo();
        EXPECT_EQ(was.depth, 0u);
        int32_t next = c.keys;
        ASSERT_TRUE(t.insert(rvalue_t(next), rvalue_t(next), false));
        levels_t after = c.after;
        ++after[1].back(); // the new key went to the last leaf
        EXPECT_EQ(t.levels(), after);
        const tableinfo_t now = t.getinfo();
        EXPECT_EQ(now.depth, was.depth + 1);
        EXPECT_EQ(now.maxdepth, was.maxdepth + 1);
        EXPECT_EQ(now.nodesadded, was.nodesadded + 4);
        EXPECT_EQ(now.getkeycount(), xword_t(c.keys + 1));
        EXPECT_EQ(t.unsound(), "");
    }
}

// Removing from the front until the root with two separators takes its
// three children back collapses the tree by one level.
TEST_F(TableChange, RootCollapsesWhenItsChildrenFit)
{
    tableprobe_t t(text("collapse"), db);
    make(t, 0, 1, 0);
    for (int32_t k = 0; k < 30; ++k)
        ASSERT_TRUE(t.insert(rvalue_t(k), rvalue_t(k), false));
    ASSERT_EQ(t.levels().size(), 2u);
    int32_t k = 0;
    tableinfo_t was = t.getinfo();
    for (; t.levels().size() == 2; ++k) {
        was = t.getinfo();
        ASSERT_TRUE(t.removekey(rvalue_t(k)));
        ASSERT_EQ(t.unsound(), "") << k;
    }
    const tableinfo_t now = t.getinfo();
    // The collapse needs fewer than 9 (K - 1) / 4 + 2 = 15 entries.
    EXPECT_LT(30 - k, 15);
    EXPECT_EQ(t.levels(), (levels_t{{xword_t(30 - k)}}));
    EXPECT_EQ(now.nodesremoved, was.nodesremoved + 3);
    EXPECT_EQ(now.depth, was.depth - 1);
    union_t key;
    ASSERT_TRUE(t.keyfirst(key).isnotnil());
    EXPECT_EQ(asi4(key), k);
}

TEST_F(TableChange, DuplicateOrdersAndSingleValueRemovals)
{
    for (const xword_t seq : {1u, 2u}) {
        SCOPED_TRACE(seq);
        tableprobe_t t(text("dups" + std::to_string(seq)), db);
        make(t, 0, 1, seq);
        for (int32_t v : {1, 2, 3})
            ASSERT_TRUE(t.insert(rvalue_t(int32_t(9)), rvalue_t(v), false));
        EXPECT_EQ(valuesof(t, 9), seq == 1 ? (std::vector<int32_t>{3, 2, 1}) : (std::vector<int32_t>{1, 2, 3}));
        const tableinfo_t was = t.getinfo();
        ASSERT_TRUE(t.insert(rvalue_t(int32_t(9)), rvalue_t(int32_t(4)), false));
        ASSERT_TRUE(t.removefirst(rvalue_t(int32_t(9))));
        const tableinfo_t now = t.getinfo();
        // With the newest first, removefirst takes the value just added.
        EXPECT_EQ(valuesof(t, 9),
                  seq == 1 ? (std::vector<int32_t>{3, 2, 1}) : (std::vector<int32_t>{2, 3, 4}));
        EXPECT_EQ(now.datacount, was.datacount);
        EXPECT_EQ(now.keysremoved, was.keysremoved);
        ASSERT_TRUE(t.removelast(rvalue_t(int32_t(9))));
        EXPECT_EQ(t.getinfo().datacount, was.datacount - 1);

        ASSERT_TRUE(t.insert(rvalue_t(int32_t(8)), rvalue_t(int32_t(80)), false));
        ASSERT_TRUE(t.removelast(rvalue_t(int32_t(8))));
        EXPECT_FALSE(t.findkey(rvalue_t(int32_t(8))));
        EXPECT_EQ(t.getinfo().keysremoved, was.keysremoved + 1);
        EXPECT_FALSE(t.removelast(rvalue_t(int32_t(8))));
        EXPECT_EQ(t.unsound(), "");
    }
}

// A removal through a cursor: with several values only the one named goes;
// on a key's single value the key option decides. The cursor ends nil.
TEST_F(TableChange, RemoveAtByKeyOption)
{
    struct case_s {
        xword_t keyopt;
        xword_t values;
        xword_t at;
        bool result;
        xword_t code;
        bool keystays;
        std::vector<int32_t> left;
    };
    const std::vector<case_s> cases = {
        {ko_remove, 3, 1, true, 0, true, {10, 12}}, {ko_refuse, 3, 2, true, 0, true, {10, 11}},
        {ko_remove, 1, 0, true, 0, false, {}},      {ko_empty, 1, 0, true, 0, true, {}},
        {ko_keep, 1, 0, true, 0, true, {10}},       {ko_fail, 1, 0, false, 0, true, {10}},
        {ko_refuse, 1, 0, false, err::illegal, true, {10}}, {9, 1, 0, false, err::failed, true, {10}},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        const case_s& c = cases[n];
        SCOPED_TRACE(n);
        tableprobe_t t(text("at" + std::to_string(n)), db);
        make(t, 0, 1, 2);
        for (int32_t k = 0; k < 30; ++k)
            ASSERT_TRUE(t.insert(rvalue_t(k), rvalue_t(k), false));
        ASSERT_TRUE(t.removekey(rvalue_t(int32_t(1))));
        for (xword_t v = 0; v < c.values; ++v)
            ASSERT_TRUE(t.insert(rvalue_t(int32_t(1)), rvalue_t(int32_t(10 + v)), false));
        const xword_t count = t.getinfo().datacount;
        pospos_t cursor;
        ASSERT_TRUE(t.locate(rvalue_t(int32_t(1)), true, cursor));
        cursor.setlo(cursor.getlo().getsegment(), c.at);
        bool result = false;
        EXPECT_EQ(codeof([&] { result = t.removeat(cursor, c.keyopt); }), c.code);
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(cursor.isnil());
        EXPECT_EQ(t.findkey(rvalue_t(int32_t(1))), c.keystays);
        EXPECT_EQ(valuesof(t, 1), c.left);
        EXPECT_EQ(t.getinfo().datacount, count - c.values + xword_t(c.left.size()));
        EXPECT_EQ(t.unsound(), "");
    }
}

TEST_F(TableChange, PruneUpdateReplaceAndExistingKeys)
{
    tableprobe_t t(text("data"), db);
    make(t, 0, 1, 2);
    for (int32_t k = 0; k < 40; ++k)
        for (int32_t v = 0; v < 3; ++v)
            ASSERT_TRUE(t.insert(rvalue_t(k), rvalue_t(v), false));
    const levels_t shape = t.levels();
    const xword_t keys = t.getkeycount();
    ASSERT_TRUE(t.prune(rvalue_t(int32_t(7))));
    EXPECT_TRUE(t.findkey(rvalue_t(int32_t(7))));
    EXPECT_EQ(valuesof(t, 7), std::vector<int32_t>{});
    EXPECT_EQ(t.getkeycount(), keys);
    EXPECT_EQ(t.levels(), shape);
    EXPECT_FALSE(t.prune(rvalue_t(int32_t(77))));

    ASSERT_TRUE(t.update(rvalue_t(int32_t(8)), rvalue_t(int32_t(88))));
    EXPECT_EQ(valuesof(t, 8), std::vector<int32_t>{88});
    EXPECT_FALSE(t.update(rvalue_t(int32_t(77)), rvalue_t(int32_t(1))));

    union_t d;
    pospos_t c = t.findfirst(rvalue_t(int32_t(9)), d);
    t.findnext(c, d);
    ASSERT_TRUE(t.replace(c, rvalue_t(int32_t(99))));
    EXPECT_EQ(valuesof(t, 9), (std::vector<int32_t>{0, 99, 2}));
    EXPECT_EQ(t.getinfo().datacount, 40u * 3 - 3 - 2);
    EXPECT_EQ(t.unsound(), "");

    // A table of unique keys: a present key keeps its value unless
    // overwritten; insertkey succeeds and purges only when asked; a key
    // without values counts its first value.
    tableprobe_t u(text("unique"), db);
    make(u, 0, 1, 0);
    ASSERT_TRUE(u.insert(rvalue_t(int32_t(1)), rvalue_t(int32_t(10)), false));
    EXPECT_FALSE(u.insert(rvalue_t(int32_t(1)), rvalue_t(int32_t(11)), false));
    EXPECT_EQ(valuesof(u, 1), std::vector<int32_t>{10});
    ASSERT_TRUE(u.insert(rvalue_t(int32_t(1)), rvalue_t(int32_t(12)), true));
    EXPECT_EQ(valuesof(u, 1), std::vector<int32_t>{12});
    EXPECT_TRUE(u.insertkey(rvalue_t(int32_t(1)), false));
    EXPECT_EQ(valuesof(u, 1), std::vector<int32_t>{12});
    EXPECT_TRUE(u.insertkey(rvalue_t(int32_t(1)), true));
    EXPECT_EQ(valuesof(u, 1), std::vector<int32_t>{});
    EXPECT_EQ(u.getinfo().datacount, 0u);
    ASSERT_TRUE(u.insert(rvalue_t(int32_t(1)), rvalue_t(int32_t(13)), true));
    EXPECT_EQ(u.getinfo().datacount, 1u);
    EXPECT_EQ(u.unsound(), "");
}

// A key that does not compare with the stored keys, and a closed table,
// are refused before anything changes.
TEST_F(TableChange, RefusalsChangeNothing)
{
    tableprobe_t t(text("refuse"), db);
    make(t, 0, 1, 0);
    for (int32_t k = 0; k < 18; ++k)
        ASSERT_TRUE(t.insert(rvalue_t(k), rvalue_t(k), false));
    const levels_t shape = t.levels();
    const tableinfo_t was = t.getinfo();
    variant_t odd;
    odd.appendval(rvalue_t(int32_t(1)));
    EXPECT_FALSE(t.insert(rvalue_t(odd), rvalue_t(int32_t(1)), false));
    EXPECT_FALSE(t.insertkey(rvalue_t(odd), false));
    EXPECT_FALSE(t.removekey(rvalue_t(odd)));
    EXPECT_FALSE(t.prune(rvalue_t(odd)));
    EXPECT_EQ(t.levels(), shape);
    EXPECT_EQ(t.getinfo().nodesadded, was.nodesadded);
    EXPECT_FALSE(t.removekey(rvalue_t(int32_t(40))));
    EXPECT_FALSE(t.isbroken());
    EXPECT_EQ(t.unsound(), "");

    ASSERT_TRUE(t.closetable());
    EXPECT_FALSE(t.insert(rvalue_t(int32_t(1)), rvalue_t(int32_t(1)), false));
    EXPECT_FALSE(t.removekey(rvalue_t(int32_t(1))));
    EXPECT_FALSE(t.update(rvalue_t(int32_t(1)), rvalue_t(int32_t(1))));
    EXPECT_TRUE(t.removeall());
}

// A node that cannot be read fails a search without harm, but a change
// that meets it leaves the table refusing to write back.
TEST_F(TableChange, UnreadableNodeBreaksOnlyAChange)
{
    tableprobe_t t(text("damaged"), db);
    make(t, 0, 1, 0);
    for (int32_t k = 0; k < 40; ++k)
        ASSERT_TRUE(t.insert(rvalue_t(k), rvalue_t(k), false));
    // Written back, not committed: the cells may still be written over.
    ASSERT_TRUE(t.closetable());
    ASSERT_TRUE(t.opentable(openinfo(10)));
    union_t key;
    const pospos_t last = t.keylast(key);
    ASSERT_TRUE(last.isnotnil());
    const ucard_t spot = t.spotof(last.gethi().getoffset());
    ASSERT_TRUE(t.closetable());
    // A count far above any fill limit.
    packetbuf_t junk(bo_little);
    const xword_t ff = 0xFFFFFFFFu;
    ASSERT_TRUE(junk.packfrom(rvalue_t(ff), true));
    xword_t count = 4;
    ASSERT_TRUE(db->writepacket(spoff_t(spot, 0), junk, count));
    ASSERT_TRUE(t.opentable(openinfo(10)));

    // Asked again, the node is read again and fails again.
    for (int again = 0; again < 2; ++again) {
        std::string stem;
        EXPECT_EQ(codeof([&] { t.findkey(rvalue_t(int32_t(39))); }, &stem), err::failed);
        EXPECT_EQ(stem, "podtbl");
    }
    EXPECT_TRUE(t.findkey(rvalue_t(int32_t(0))));
    EXPECT_FALSE(t.isbroken());
    EXPECT_EQ(codeof([&] { t.insert(rvalue_t(int32_t(40)), rvalue_t(int32_t(40)), false); }), err::failed);
    EXPECT_TRUE(t.isbroken());
    EXPECT_FALSE(t.commitupdates());
}

// A table opened in a database that cannot be written refuses every change
// and keeps its entries.
TEST_F(TableChange, ReadOnlyDatabaseRefusesChanges)
{
    tableprobe_t t(text("readonly"), db);
    make(t, 0, 1, 2);
    for (int32_t k = 0; k < 30; ++k)
        ASSERT_TRUE(t.insert(rvalue_t(k), rvalue_t(k), false));
    ASSERT_TRUE(t.commitupdates());
    ASSERT_TRUE(t.closetable());
    ASSERT_TRUE(db->closetable());
    ASSERT_TRUE(ws->close());
    tableoinfo_t ro = openinfo(10);
    ro.writable = false;
    ASSERT_TRUE(db->open(ro));
    ASSERT_TRUE(t.opentable(ro));
    const levels_t shape = t.levels();
    union_t d;
    pospos_t c = t.findfirst(rvalue_t(int32_t(5)), d);
    ASSERT_TRUE(c.isnotnil());
    EXPECT_FALSE(t.insert(rvalue_t(int32_t(5)), rvalue_t(int32_t(1)), false));
    EXPECT_FALSE(t.insertkey(rvalue_t(int32_t(99)), false));
    EXPECT_FALSE(t.removekey(rvalue_t(int32_t(5))));
    EXPECT_FALSE(t.removefirst(rvalue_t(int32_t(5))));
    EXPECT_FALSE(t.update(rvalue_t(int32_t(5)), rvalue_t(int32_t(1))));
    EXPECT_FALSE(t.prune(rvalue_t(int32_t(5))));
    EXPECT_FALSE(t.replace(c, rvalue_t(int32_t(1))));
    EXPECT_FALSE(t.removeat(c, ko_remove));
    EXPECT_FALSE(t.removeall());
    EXPECT_EQ(valuesof(t, 5), std::vector<int32_t>{5});
    EXPECT_EQ(t.getkeycount(), 30u);
    EXPECT_EQ(t.levels(), shape);
}

// Rebalancing moves entries between nodes: a table of long text keys with
// lists of long and short text values is filled and emptied in shuffled
// orders at the least rank, so that roots split and collapse and every
// step gathers and scatters entries whose keys and values live in blocks
// of their own. The contents are checked against an ordered model, also
// after a commit and a reopening that read every node back from its
// packet; an entry moved and also dropped, or left behind, shows here or
// under the address sanitizer.


using textitems_t = std::vector<std::pair<std::string, std::string>>;

std::string textkeyof(int k) { return "a key held in a block of its own " + std::to_string(100000 + k); }

std::string textvalueof(int k, int n)
{
    return n % 2 == 0 ? "a value held in a block of its own " + std::to_string(k) + "/" + std::to_string(n)
                      : std::to_string(k) + "/" + std::to_string(n);
}

std::string plaintextof(const union_t& u)
{
    string_t s;
    u.getvalue(lvalue_t(s), false);
    return plain(s);
}

// Every key with each of its values, in the table's order.
textitems_t textwalk(table_t& t)
{
    textitems_t out;
    union_t k, d;
    for (pospos_t c = t.movefirst(k, d); c.isnotnil(); t.movenext(c, k, d))
        out.emplace_back(plaintextof(k), plaintextof(d));
    return out;
}

textitems_t modelitems(const std::map<std::string, std::vector<std::string>>& model)
{
    textitems_t out;
    for (const auto& [k, values] : model)
        for (const std::string& v : values)
            out.emplace_back(k, v);
    return out;
}

class TableMoves : public TableFixture {};

TEST_F(TableMoves, TextEntriesSurviveSplitsAndMerges)
{
    tableprobe_t t(text("moves"), db);
    tablecinfo_t ci;
    ci.sortorder = 1;
    ci.seqorder = 2;
    ASSERT_TRUE(t.createtable(ci, tid_string, tid_string));
    std::map<std::string, std::vector<std::string>> model;
    std::mt19937 rng(20261216);
    std::vector<int> keys(600);
    for (int k = 0; k < int(keys.size()); ++k)
        keys[size_t(k)] = k;
    std::shuffle(keys.begin(), keys.end(), rng);
    size_t step = 0;
    const auto check = [&](const std::string& why) {
        ASSERT_EQ(t.unsound(), "") << why;
        ASSERT_EQ(textwalk(t), modelitems(model)) << why;
    };
    // Each key with one to three values, added in separate passes so that
    // keys gain values after their leaves have moved.
    for (int pass = 0; pass < 3; ++pass) {
        for (const int k : keys) {
            if (k % 3 < pass)
                continue;
            const std::string v = textvalueof(k, pass);
            ASSERT_TRUE(t.insert(rvalue_t(text(textkeyof(k))), rvalue_t(text(v)), false)) << k;
            model[textkeyof(k)].push_back(v);
            if (++step % 97 == 0)
                check("filling, step " + std::to_string(step));
        }
        check("after pass " + std::to_string(pass));
    }
    EXPECT_GT(t.levels().size(), 2u);

    ASSERT_TRUE(t.commitupdates());
    ASSERT_TRUE(t.closetable());
    ASSERT_TRUE(t.opentable(openinfo(10)));
    check("reopened");

    // Two keys in three go, in another order; the tree shrinks again.
    std::shuffle(keys.begin(), keys.end(), rng);
    for (const int k : keys) {
        if (k % 3 == 0)
            continue;
        ASSERT_TRUE(t.removekey(rvalue_t(text(textkeyof(k))))) << k;
        model.erase(textkeyof(k));
        if (++step % 97 == 0)
            check("emptying, step " + std::to_string(step));
    }
    check("emptied");

    ASSERT_TRUE(t.commitupdates());
    ASSERT_TRUE(t.closetable());
    ASSERT_TRUE(t.opentable(openinfo(10)));
    check("reopened after the removals");
}

} // namespace
} // namespace brm
