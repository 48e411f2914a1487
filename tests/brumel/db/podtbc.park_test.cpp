// Tests of the parked nodes below a table's node buffers: the heap's change
// stamp they hang on, a clean evicted node taken back without a read, a
// heap change or a dirty eviction that sends the next miss to the cell, the
// byte budget, and whole tables whose walks read each node once and still
// see every change, a cancelled transaction included.
#include "podtbl.probe.h"

#include "support/common.h"

#include <optional>

namespace brm {
namespace {

class TableParkTest : public TableLeafTest {
protected:
    TableParkTest() : TableLeafTest("p.db", "park") {}

    // A leaf with keys key, key + 1, ..., count of them, written to its cell.
    pos_t stored(xword_t key, xword_t count) { return storeleaf<xword_t>(7, key, count, 10); }

    // The node of at for one step.
    tblnode_t& load(tblcache_t& c, const pos_t& at) { return loadleaf(c, at); }

    static xword_t firstkey(const tblnode_t& n)
    {
        xword_t k = 0;
        union_t(n.getkey(0)).getvalue(lvalue_t(k), false);
        return k;
    }

    xword_t reads() const { return dir.getinfo().nodereads; }

    // A cache of two buffers over dir.
    void start(tblcache_t& c)
    {
        c.cinit(7, tbntids_t(), dir.map(db.getobjref()));
        c.populate(7, 2);
    }
};

// The stamp changes with every change of the heap and with every open,
// never with a read, and is 0 on a closed heap.
TEST_F(TableParkTest, StampFollowsEveryChange)
{
    workspace_t& w = ws.getobjref();
    const ucard_t cell = w.allocate(64);
    ASSERT_NE(cell, cellar_t::nilspot);
    struct case_s {
        const char* what;
        std::function<bool()> op;
        bool changes;
    };
    const std::vector<case_s> cases = {
        {"a read", [&] { buffer_t b; xword_t n = 64; return w.readbuffer(spoff_t(cell, 0), b, n); }, false},
        {"a size query", [&] { return w.getsizeof(cell) == 64; }, false},
        {"an allocation", [&] { return w.allocate(100) != cellar_t::nilspot; }, true},
        {"a data write", [&] { buffer_t b(8); b.fill(7); xword_t n = 8; return w.writebuffer(spoff_t(cell, 0), b, n); }, true},
        {"a fill", [&] { return w.filldata(spoff_t(cell, 8), 8, 1) == 8; }, true},
        {"a root", [&] { return w.setroot(8000, 99); }, true},
        {"a commit", [&] { return w.commit(); }, true},
        {"a free", [&] { ucard_t s = cell; return w.deallocate(s); }, true},
    };
    for (const case_s& k : cases) {
        const ucard_t before = w.getstamp();
        ASSERT_NE(before, 0u) << k.what;
        ASSERT_TRUE(k.op()) << k.what;
        EXPECT_EQ(w.getstamp() != before, k.changes) << k.what;
        EXPECT_EQ(db->getstamp(), w.getstamp()) << k.what;
    }
    const ucard_t last = w.getstamp();
    db->closetable();
    ASSERT_TRUE(w.close());
    EXPECT_EQ(w.getstamp(), 0u);
    ASSERT_TRUE(w.open(true, 0));
    EXPECT_NE(w.getstamp(), 0u);
    EXPECT_NE(w.getstamp(), last) << "a heap opened again never takes an old stamp";
}

// A clean node pushed out of the buffers comes back on its next miss as it
// was, without a read; after any change of the heap, or when it was dirty
// (and so written on its eviction), the miss reads the cell again.
TEST_F(TableParkTest, EvictedCleanNodeComesBackWithoutRead)
{
    struct case_s {
        const char* what;
        bool dirty;       // node a changed in its buffer before the eviction
        bool heapchange;  // the heap changed after the eviction
        bool readagain;
    };
    const case_s cases[] = {
        {"clean, heap as it was", false, false, false},
        {"clean, heap changed", false, true, true},
        {"dirty, written on eviction", true, false, true},
    };
    for (const case_s& k : cases) {
        SCOPED_TRACE(k.what);
        tblcache_t c;
        start(c);
        const pos_t a = stored(100, 3), b = stored(200, 1), x = stored(300, 1);
        load(c, a);
        load(c, b);
        if (k.dirty) {
            tblnode_t& n = load(c, a);
            n.insertat(n.getct(), rvalue_t(xword_t(103)), rvalue_t(xword_t(1030)));
            n.makedirty();
            load(c, b);
        }
        const xword_t writes = dir.getinfo().nodewrites;
        load(c, x);
        EXPECT_EQ(dir.getinfo().nodewrites, writes + (k.dirty ? 1 : 0)) << "a dirty node is written on eviction";
        if (k.heapchange) {
            ASSERT_NE(db->minallocate(), dbase_t::nilspot);
        }
        const xword_t before = reads();
        const tblnode_t& back = load(c, a);
        EXPECT_EQ(reads(), before + (k.readagain ? 1 : 0));
        EXPECT_TRUE(back.isvalid());
        EXPECT_FALSE(back.isdirty());
        EXPECT_EQ(back.getvnode(), a);
        EXPECT_EQ(back.getct(), k.dirty ? 4u : 3u) << "the node holds what its cell holds";
        EXPECT_EQ(firstkey(back), 100u);
        // The buffers go on evicting and taking back: no handle is shared.
        EXPECT_EQ(firstkey(load(c, b)), 200u);
        EXPECT_EQ(firstkey(load(c, x)), 300u);
        EXPECT_EQ(firstkey(load(c, a)), 100u);
    }
}

// The oldest parked nodes go when the cells' sizes pass the budget; a node
// parked for another cell than the position's is not taken back; a copy
// parks nothing of the original's.
TEST_F(TableParkTest, BudgetAndCellChecks)
{
    const auto parked = [](xword_t key) {
        tblnode_p h(tblnode_t(7, tbldir_t::makevnode(0, key)), true);
        h.getobjref().setrootleaf(true, true);
        h.getobjref().insertat(0, rvalue_t(key), rvalue_t(key));
        h.getobjref().validate();
        return h;
    };
    const xword_t half = xword_t(tblpark_t::parkbytes / 2);
    tblpark_t p;
    p.sync(5);
    for (xword_t key : {1u, 2u, 3u}) {
        tblnode_p h = parked(key);
        p.park(h, 1000 + key, half, tblnode_p(tblnode_t(7, pos_t::nil()), true));
        EXPECT_FALSE(h.getobj().isvalid()) << "the entry gets the free node";
    }
    EXPECT_EQ(p.size(), 2u) << "three halves do not fit";
    tblpark_t copy(p);
    EXPECT_EQ(copy.size(), 0u);

    tblnode_p h(tblnode_t(7, pos_t::nil()), true);
    EXPECT_FALSE(p.recall(tbldir_t::makevnode(0, 1), 1001, h)) << "dropped first";
    EXPECT_FALSE(p.recall(tbldir_t::makevnode(0, 2), 9999, h)) << "parked for another cell";
    EXPECT_FALSE(h.getobj().isvalid());
    EXPECT_FALSE(p.recall(tbldir_t::makevnode(0, 2), 1002, h)) << "a mismatch drops the node";
    ASSERT_TRUE(p.recall(tbldir_t::makevnode(0, 3), 1003, h));
    EXPECT_TRUE(h.getobj().isvalid());
    EXPECT_EQ(h.getobj().getvnode(), tbldir_t::makevnode(0, 3));
    EXPECT_EQ(p.size(), 0u);
    EXPECT_TRUE(p.takespare().isnotnil()) << "the displaced free node is kept";

    tblnode_p big = parked(4);
    p.park(big, 1004, xword_t(tblpark_t::parkbytes + 1), tblnode_p());
    EXPECT_EQ(p.size(), 0u) << "a cell past the budget is not parked";
    EXPECT_FALSE(big.getobj().isvalid()) << "it is dropped as an evicted node is";

    tblnode_p five = parked(5);
    p.park(five, 1005, 64, tblnode_p(tblnode_t(7, pos_t::nil()), true));
    ASSERT_EQ(p.size(), 1u);
    p.sync(5);
    EXPECT_EQ(p.size(), 1u) << "the same stamp keeps them";
    p.sync(6);
    EXPECT_EQ(p.size(), 0u) << "a new stamp drops everything";
    EXPECT_FALSE(p.recall(tbldir_t::makevnode(0, 5), 1005, h));
}

class TableParkWalk : public TableFixture {};

// A table of many more nodes than buffers: a second walk reads no node and
// gives the same items; after a change, and after a cancelled transaction,
// the walks give exactly what the table holds.
TEST_F(TableParkWalk, WalksSeeEveryChange)
{
    class probe_t : public tableprobe_t {
    public:
        using tableprobe_t::tableprobe_t;
        xword_t reads() const { return getcurdir().getinfo().nodereads; }
    };
    probe_t t(text("walked"), db);
    make(t, 0, 1, 0);
    std::map<int32_t, int32_t> model;
    for (int32_t k = 0; k < 400; ++k) {
        ASSERT_TRUE(t.insert(rvalue_t(k * 2), rvalue_t(k), false));
        model[k * 2] = k;
    }
    ASSERT_TRUE(t.commitupdates());
    const auto walk = [&] {
        std::map<int32_t, int32_t> out;
        union_t key, data;
        for (pospos_t c = t.movefirst(key, data); c.isnotnil(); t.movenext(c, key, data))
            out[asi4(key)] = asi4(data);
        return out;
    };
    ASSERT_EQ(walk(), model);
    union_t found;
    ASSERT_TRUE(t.searchmin(rvalue_t(int32_t(301)), found).isnotnil());
    EXPECT_EQ(asi4(found), 302);
    const xword_t before = t.reads();
    ASSERT_EQ(walk(), model);
    ASSERT_TRUE(t.searchmin(rvalue_t(int32_t(301)), found).isnotnil());
    EXPECT_EQ(asi4(found), 302);
    EXPECT_EQ(t.reads(), before) << "every node came back from the buffers or the parked nodes";

    ASSERT_TRUE(t.insert(rvalue_t(int32_t(301)), rvalue_t(int32_t(-1)), false));
    ASSERT_TRUE(t.removekey(rvalue_t(int32_t(0))));
    model[301] = -1;
    model.erase(0);
    EXPECT_EQ(walk(), model);
    ASSERT_TRUE(t.commitupdates());

    ASSERT_TRUE(t.beginupdates());
    for (int32_t k = 3; k < 400; k += 4)
        ASSERT_TRUE(t.insert(rvalue_t(k), rvalue_t(k), false));
    ASSERT_NE(walk(), model);
    ASSERT_TRUE(t.cancelupdates());
    EXPECT_EQ(walk(), model) << "no node of the cancelled transaction comes back";
    ASSERT_TRUE(t.searchmin(rvalue_t(int32_t(3)), found).isnotnil());
    EXPECT_EQ(asi4(found), 4);
    EXPECT_EQ(t.unsound(), "");
}

} // namespace
} // namespace brm
