// Tests of the node cache and the directory's cells: the assignment budget,
// hits and evictions, flushing one version, releasing a buffer, node writes
// that store only what changed, cells left by a moved node, slots mapped,
// unmapped and cloned, the memory the cache counts and holds, and the
// list's index from positions to entries.
#include "podtbl.probe.h"

#include "brumel/db/poddbs.db.h"

#include "support/common.h"
#include "support/database.h"

#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <string>

// The sanitizers' runtimes (every test build has one) call these with each
// block made and freed.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onmalloc)(const volatile void*, size_t),
                                                         void (*onfree)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);

namespace brm {

class TableCacheTest : public DatabaseTest {
protected:
    TableCacheTest() : DatabaseTest("c.db", "") {}
    // A leaf with one key, valid and dirty (marked root, so that one key is
    // within its fill limits).
    static void fill(tblnode_t& n, xword_t key)
    {
        n.setrootleaf(true, true);
        n.insertat(0, rvalue_t(key), rvalue_t(key * 10));
        n.validate();
        n.makedirty();
    }
    spotlist_t retired;
};

// The root is handed out without using the budget; the ninth other
// assignment of a step raises 0x8000001E; a hit returns the node as it was.
TEST_F(TableCacheTest, BudgetHitsAndMisses)
{
    tbldir_t dir(0, 0);
    tblcache_t c;
    tbntids_t tids;
    const pos_t root = dir.map(db.getobjref());
    c.cinit(7, tids, root);
    c.populate(7, 8);
    ASSERT_TRUE(c.initassign(8));
    EXPECT_EQ(&c.assign(root, false, db.getobjref(), dir, retired), &c.getrootref());
    EXPECT_EQ(c.getbudget(), 8u);
    std::vector<pos_t> at;
    for (xword_t i = 0; i < 8; ++i) {
        at.push_back(dir.map(db.getobjref()));
        tblnode_t& n = c.assign(at.back(), true, db.getobjref(), dir, retired);
        EXPECT_FALSE(n.isvalid()) << "a miss is an empty buffer";
        EXPECT_EQ(n.getvnode(), at.back());
        fill(n, i);
    }
    std::string stem;
    EXPECT_EQ(codeof([&] { c.assign(at[0], false, db.getobjref(), dir, retired); }, &stem), err::noroom);
    EXPECT_NE(stem.find("podtbc"), std::string::npos) << stem;

    ASSERT_TRUE(c.initassign(8));
    tblnode_t& hit = c.assign(at[3], false, db.getobjref(), dir, retired);
    EXPECT_TRUE(hit.isvalid());
    EXPECT_EQ(hit.getct(), 1u);

    // A ninth node evicts the least recently used one, writing it first.
    const pos_t ninth = dir.map(db.getobjref());
    const xword_t writes = dir.getinfo().nodewrites;
    tblnode_t& fresh = c.assign(ninth, true, db.getobjref(), dir, retired);
    EXPECT_EQ(fresh.getvnode(), ninth);
    EXPECT_EQ(dir.getinfo().nodewrites, writes + 1);
}

// A byte budget lets the list grow past its first buffers instead of
// evicting, while it holds one more full node beside what the buffers
// hold, and never below the first count; a list at its budget evicts
// (writing the dirty node) rather than grows. Each buffer counts for the
// node it holds, not for a full node.
TEST_F(TableCacheTest, GrowthStopsAtTheByteBudget)
{
    constexpr xword_t rank = 7, first = 2, assigned = 9;
    // What a new buffer needs room for, and what a buffer holding one of
    // the one-key leaves of fill counts for once it is measured.
    const ucard_t full = tblcache_t::nodebytes(rank - 1);
    tblnode_t probe(rank, tbldir_t::makevnode(0, 1));
    fill(probe, 1);
    const ucard_t held = tblcache_t::memoryof(probe);
    ASSERT_LT(held, full) << "a one-key leaf counts for less than a full node";
    ASSERT_EQ(held, tblcache_t::nodebytes(xword_t(probe.runcapacity())));
    // The root and the gather buffer, full, come off the budget first.
    const ucard_t fixed = tblcache_t::fixedbytes(rank);
    struct case_s {
        ucard_t bytes;
        xword_t buffers; // the count the list reaches
        const char* why;
    };
    const case_s cases[] = {
        {0, first, "no budget: the first buffers only"},
        {fixed + held * first + full - 1, first, "a budget without room for one more full node keeps the first count"},
        {fixed + held * 4 + full, 5, "four held and one more full node"},
        {fixed + held * 5 + full - 1, 5, "a part of a node counts for none"},
        {fixed + held * 4 + full - 1, 4, "the root and the gather buffer take their share"},
        {held * 4 + full, first, "four held and one more without the root's and gather buffer's share"},
        {fixed + full * 100, assigned, "a budget never reached grows with each miss"},
    };
    ASSERT_GT(fixed, held * 2) << "a full root and gather buffer take more than two held buffers";
    ASSERT_EQ(fixed, tblcache_t::nodebytes(3 * (rank - 1)) + tblcache_t::nodebytes(3 * rank));
    for (const case_s& k : cases) {
        SCOPED_TRACE(k.why);
        tbldir_t dir(0, 0);
        tblcache_t c;
        c.cinit(rank, tbntids_t(), dir.map(db.getobjref()));
        c.populate(rank, first, k.bytes);
        std::vector<pos_t> at;
        for (xword_t i = 0; i < assigned; ++i) {
            ASSERT_TRUE(c.initassign(1));
            at.push_back(dir.map(db.getobjref()));
            fill(c.assign(at.back(), true, db.getobjref(), dir, retired), i);
            EXPECT_EQ(c.getcount(), std::min(std::max(i + 1, first), k.buffers)) << "after " << i + 1;
        }
        EXPECT_EQ(dir.getinfo().nodewrites, assigned - k.buffers) << "each assignment past the budget evicts one";
        if (k.bytes != 0) {
            EXPECT_EQ(c.getbufferbytes(), held * k.buffers) << "each buffer counts for the leaf it holds";
        }
        // A hit on the newest node neither grows the list nor writes.
        ASSERT_TRUE(c.initassign(1));
        EXPECT_TRUE(c.assign(at.back(), false, db.getobjref(), dir, retired).isvalid());
        EXPECT_EQ(c.getcount(), k.buffers);
        EXPECT_EQ(dir.getinfo().nodewrites, assigned - k.buffers);
    }
}

// flush writes and releases the nodes of one version and leaves those of
// another; a clean node is not written again; unassign of a node that is
// not held raises 0x80000007.
TEST_F(TableCacheTest, FlushOneVersionAndRelease)
{
    tbldir_t v0(0, 0);
    tbldir_t v1(1, 0);
    tblcache_t c;
    c.cinit(7, tbntids_t(), v0.map(db.getobjref()));
    c.populate(7, 8);
    c.initassign(8);
    const pos_t a = v0.map(db.getobjref());
    const pos_t b = v1.map(db.getobjref());
    v1.map(db.getobjref());
    fill(c.assign(a, true, db.getobjref(), v0, retired), 1);
    fill(c.assign(b, true, db.getobjref(), v1, retired), 2);
    ASSERT_TRUE(c.flush(v0, db.getobjref(), retired));
    EXPECT_EQ(v0.getinfo().nodewrites, 2u) << "the root and node a";
    EXPECT_EQ(v1.getinfo().nodewrites, 0u);
    EXPECT_FALSE(c.getroot().isdirty());
    EXPECT_TRUE(c.getroot().isvalid()) << "the root stays";
    c.initassign(8);
    tblnode_t& other = c.assign(b, false, db.getobjref(), v1, retired);
    EXPECT_TRUE(other.isvalid());
    EXPECT_TRUE(other.isdirty());
    ASSERT_TRUE(c.flush(v0, db.getobjref(), retired));
    EXPECT_EQ(v0.getinfo().nodewrites, 2u) << "nothing changed, nothing written";

    tblnode_t stranger(7, tbldir_t::makevnode(1, 1));
    EXPECT_EQ(codeof([&] { c.unassign(stranger); }), err::bounds);
    c.unassign(other);
    EXPECT_FALSE(other.isvalid());
}

// A node written, read back through the cipher, and refused by a database
// that cannot be written (it stays dirty).
TEST_F(TableCacheTest, NodeWriteAndRead)
{
    tbldir_t d(0, 0);
    const pos_t p = d.map(db.getobjref());
    tblnode_t n(7, p);
    fill(n, 7);
    ASSERT_TRUE(d.writenode(tid_none, tid_none, n, db.getobjref(), retired));
    EXPECT_FALSE(n.isdirty());
    tblnode_t back(7, p);
    ASSERT_TRUE(d.readnode(tid_none, tid_none, back, db.getobjref()));
    EXPECT_EQ(back.getct(), 1u);
    EXPECT_EQ(d.getinfo().nodereads, 1u);

    dbase_p nows;
    nows = dbase_t();
    n.makedirty();
    EXPECT_FALSE(d.writenode(tid_none, tid_none, n, nows.getobjref(), retired));
    EXPECT_TRUE(n.isdirty());
}

// A node whose packet outgrows its cell moves to a new one. The cell it
// leaves is freed at once when it was made since the last commit (nothing
// committed names it), and is retired, still allocated, when the last
// commit may name it; either way the node reads back from its new cell.
TEST_F(TableCacheTest, MovedNodeFreesOnlyUncommittedCell)
{
    struct case_s {
        const char* what;
        bool commitfirst;
        size_t retiredct;
        bool oldkept;
    };
    const case_s cases[] = {
        {"cell made since the last commit", false, 0, false},
        {"cell named by the last commit", true, 1, true},
    };
    dbase_t& b = db.getobjref();
    const auto slot = [](const tbldir_t& d, xword_t i) {
        return *static_cast<const ucard_t*>(d.geteltat(i).getas(tid_ucard));
    };
    for (const case_s& k : cases) {
        retired.clear();
        tbldir_t d(0, 0);
        const pos_t p = d.map(b);
        tblnode_t n(7, p);
        fill(n, 1);
        ASSERT_TRUE(d.writenode(tid_none, tid_none, n, b, retired)) << k.what;
        const ucard_t first = slot(d, 0);
        if (k.commitfirst) {
            ASSERT_TRUE(ws->commit()) << k.what;
        }
        for (xword_t key = 2; key <= 12; ++key)
            n.insertat(n.getct(), rvalue_t(key), rvalue_t(key * 10));
        n.makedirty();
        ASSERT_TRUE(d.writenode(tid_none, tid_none, n, b, retired)) << k.what;
        const ucard_t moved = slot(d, 0);
        ASSERT_NE(moved, first) << k.what << ": a bigger packet needs a bigger cell";
        ASSERT_EQ(retired.size(), k.retiredct) << k.what;
        EXPECT_EQ(b.getsizeof(first) != 0, k.oldkept) << k.what;
        if (!retired.empty()) {
            EXPECT_EQ(retired.front(), first) << k.what;
        }
        tblnode_t back(7, p);
        ASSERT_TRUE(d.readnode(tid_none, tid_none, back, b)) << k.what;
        EXPECT_EQ(back.getct(), 12u) << k.what;
    }
}

// Cloning a version keeps the free-chain slots as links and copies only the
// cells in use; purging gives up every cell and the inode table.
TEST_F(TableCacheTest, CloneAndPurge)
{
    dbase_t& b = db.getobjref();
    tbldir_t src(0, 0);
    std::vector<pos_t> p;
    for (int i = 0; i < 4; ++i)
        p.push_back(src.map(b));
    src.unmap(p[1], b, retired);
    ASSERT_EQ(retired.size(), 1u);
    ASSERT_TRUE(src.writeinodes(b, retired));
    tbldir_t copy;
    ASSERT_TRUE(copy.clonefrom(src, b, 5));
    EXPECT_EQ(copy.getverid(), 5u);
    EXPECT_EQ(copy.getparent(), 0u);
    EXPECT_EQ(copy.getinodect(), 4u);
    EXPECT_EQ(copy.getfreehead(), 1u);
    EXPECT_EQ(copy.getinodespot(), 0u);
    const pos_t again = copy.map(b);
    EXPECT_EQ(tbldir_t::xtinode(again), 1u) << "the chain came along";
    xword_t distinct = 0;
    for (xword_t i : {0u, 2u, 3u}) {
        const ucard_t mine = *static_cast<const ucard_t*>(copy.geteltat(i).getas(tid_ucard));
        const ucard_t theirs = *static_cast<const ucard_t*>(src.geteltat(i).getas(tid_ucard));
        EXPECT_NE(mine, theirs);
        distinct += b.getsizeof(mine) != 0;
    }
    EXPECT_EQ(distinct, 3u);

    retired.clear();
    ASSERT_TRUE(src.purgefrom(b, retired));
    EXPECT_EQ(retired.size(), 4u) << "three nodes and the inode table";
    EXPECT_EQ(src.getinodect(), 0u);
    EXPECT_FALSE(src.isloaded());
}

// ---- the cache's memory
namespace {

// What the allocator holds for blocks made while counting is on, less what
// it got back: blocks, and the bytes they take in the system's allocator (a
// word before each, rounded up to 16 bytes, 32 at least), which is what the
// cache's figures stand for.
struct allocmeter_s {
    static std::atomic<bool> on;
    static std::atomic<int64_t> blocks;
    static std::atomic<int64_t> bytes;
    static int64_t chunk(size_t n) { return int64_t(std::max<size_t>(32, (n + 8 + 15) & ~size_t(15))); }
    static void onmalloc(const volatile void*, size_t n)
    {
        if (!on.load(std::memory_order_relaxed))
            return;
        blocks.fetch_add(1, std::memory_order_relaxed);
        bytes.fetch_add(chunk(n), std::memory_order_relaxed);
    }
    static void onfree(const volatile void* p)
    {
        if (!on.load(std::memory_order_relaxed) || p == nullptr)
            return;
        blocks.fetch_sub(1, std::memory_order_relaxed);
        bytes.fetch_sub(chunk(__sanitizer_get_allocated_size(p)), std::memory_order_relaxed);
    }
    static void install()
    {
        static const bool once = (__sanitizer_install_malloc_and_free_hooks(onmalloc, onfree), true);
        (void)once;
    }
};
std::atomic<bool> allocmeter_s::on{false};
std::atomic<int64_t> allocmeter_s::blocks{0};
std::atomic<int64_t> allocmeter_s::bytes{0};

} // namespace

class TableCacheMemory : public TableLeafTest {
protected:
    TableCacheMemory() : TableLeafTest("m.db", "") {}
};

// A leaf decoded from its packet, as a miss reads it, takes no more than
// the cache counts for it; for the shape the figure was measured on
// (16-byte texts under integer keys) the count is not more than a third
// above what it takes, full or not: the run is sized to the entries it
// holds. Values in blocks of their own are counted with their blocks.
TEST_F(TableCacheMemory, EntryFigureCoversADecodedLeaf)
{
    constexpr xword_t rank = 207;
    struct shape_s {
        const char* what;
        typeid_t datatid;
        xword_t textbytes;  // the length of a text value
        xword_t entries;
        bool measured;  // the shape entrybytes was measured on
    };
    // 16-byte texts and integers are held in place: the entries' run is
    // the one block; a 40-byte text takes blocks of its own.
    const shape_s shapes[] = {
        {"16-byte texts, full", tid_string, 16, rank - 1, true},
        {"16-byte texts, seven tenths full", tid_string, 16, rank * 7 / 10, true},
        {"integers", tid_ucard, 0, rank - 1, false},
        {"40-byte texts", tid_string, 40, rank - 1, false},
    };
    allocmeter_s::install();
    for (const shape_s& k : shapes) {
        SCOPED_TRACE(k.what);
        packetbuf_t pb(bo_little);
        {
            tblnode_t n(rank, tbldir_t::makevnode(0, 1));
            n.setrootleaf(false, true);
            for (xword_t i = 0; i < k.entries; ++i) {
                const ucard_t key = ucard_t(i) * 0x9E3779B97F4A7C15ull;
                if (k.datatid == tid_string) {
                    char v[40];
                    for (xword_t b = 0; b < k.textbytes; b += 8)
                        std::memcpy(v + b, &key, 8);
                    n.insertat(i, rvalue_t(key), rvalue_t(string_t(strhdl_t(v, 1, k.textbytes))));
                } else {
                    n.insertat(i, rvalue_t(key), rvalue_t(key));
                }
            }
            n.validate();
            ASSERT_TRUE(n.packinto(tid_ucard, k.datatid, pb));
        }
        tblnode_p h(tblnode_t(rank, tbldir_t::makevnode(0, 1)), true);
        allocmeter_s::bytes = 0;
        allocmeter_s::blocks = 0;
        allocmeter_s::on = true;
        const bool read = h.getobjref().unpackfrom(tid_ucard, k.datatid, pb);
        allocmeter_s::on = false;
        ASSERT_TRUE(read);
        const tblnode_t& n = h.getobj();
        ASSERT_EQ(n.getct(), k.entries);
        const ucard_t counted = tblcache_t::memoryof(n);
        const ucard_t taken = ucard_t(std::max<int64_t>(allocmeter_s::bytes.load(), 0));
        if (k.textbytes <= 16) {
            EXPECT_EQ(allocmeter_s::blocks.load(), 1) << "the entries' run, and no block per value";
        } else {
            EXPECT_GT(allocmeter_s::blocks.load(), int64_t(k.entries)) << "a block or more per value";
        }
        EXPECT_LE(taken, counted) << taken / n.getct() << " bytes an entry";
        if (k.measured) {
            EXPECT_LE(counted * 3, taken * 4) << taken / n.getct() << " bytes an entry";
        }
    }
}

// A leaf read from its packet ends its entries without visiting them when
// they hold nothing with an end of its own; every way of giving an entry a
// value in a block of its own, a share of another's text or a list of
// values is counted, and undone when the node is emptied: every block is
// given back once the leaf the values came from is gone too.
TEST_F(TableCacheMemory, EmptiedLeafEndsTheBlocksItsEntriesWereGiven)
{
    constexpr xword_t rank = 207, count = 20;
    const auto longtext = [] { return string_t(strhdl_t("a text too long to be held in its entry", 1, 40)); };
    const auto readleaf = [&](tblnode_t& n, bool longvalues) {
        packetbuf_t pb(bo_little);
        tblnode_t w(rank, tbldir_t::makevnode(0, 1));
        w.setrootleaf(true, true);
        for (xword_t i = 0; i < count; ++i)
            w.insertat(i, rvalue_t(ucard_t(i)), rvalue_t(longvalues ? longtext() : string_t(strhdl_t("in place", 1, 8))));
        w.validate();
        ASSERT_TRUE(w.packinto(tid_ucard, tid_string, pb));
        n.setrootleaf(true, true);
        ASSERT_TRUE(n.unpackfrom(tid_ucard, tid_string, pb));
    };
    struct change_s {
        const char* what;
        std::function<void(tblnode_t&, tblnode_t&)> apply;  // (leaf, a leaf of long texts)
    };
    const change_s changes[] = {
        {"a second value: a list", [&](tblnode_t& n, tblnode_t&) { n.insertdata(3, rvalue_t(ucard_t(7)), sq_newlast, false); }},
        {"a value replaced by a long text", [&](tblnode_t& n, tblnode_t&) { n.replacedata(pos_t(4, 0), rvalue_t(longtext())); }},
        {"the values made one long text",
         [&](tblnode_t& n, tblnode_t&) {
             xword_t was = 0;
             n.updatedata(5, rvalue_t(longtext()), was);
         }},
        {"an entry inserted with a long text",
         [&](tblnode_t& n, tblnode_t&) { n.insertat(count, rvalue_t(ucard_t(99)), rvalue_t(longtext())); }},
        {"entries copied over from a leaf of long texts", [&](tblnode_t& n, tblnode_t& o) { n.update(2, o, 2, 3); }},
        {"an entry appended from a leaf of long texts", [&](tblnode_t& n, tblnode_t& o) { n.append(o, 6); }},
        {"read again from long texts",
         [&](tblnode_t& n, tblnode_t&) {
             n.removeall();
             readleaf(n, true);
         }},
    };
    allocmeter_s::install();
    for (const change_s& k : changes) {
        SCOPED_TRACE(k.what);
        tblnode_p h(tblnode_t(rank, tbldir_t::makevnode(0, 1)), true);
        tblnode_t& n = h.getobjref();
        readleaf(n, false);
        ASSERT_EQ(tblcache_t::memoryof(n), tblcache_t::nodebytes(xword_t(n.runcapacity())))
            << "texts held in place take no blocks";
        allocmeter_s::blocks = 0;
        allocmeter_s::on = true;
        ucard_t counted = 0;
        {
            tblnode_p other(tblnode_t(rank, tbldir_t::makevnode(0, 2)), true);
            readleaf(other.getobjref(), true);
            k.apply(n, other.getobjref());
            counted = tblcache_t::memoryof(n);
            n.invalidate();
        }
        allocmeter_s::on = false;
        EXPECT_GT(counted, tblcache_t::nodebytes(xword_t(n.runcapacity()))) << "the values' blocks were counted";
        EXPECT_EQ(allocmeter_s::blocks.load(), 0) << "every block made was given back";
    }
}

// Nodes that grow after the list has grown to its budget are counted as
// they are at the next assignment, and the least recently used buffers
// beyond the first count are dropped, the dirty ones written, until the
// budget holds them again; none handed out in the step is dropped.
TEST_F(TableCacheMemory, BuffersDroppedWhenTheirNodesOutgrowTheBudget)
{
    constexpr xword_t rank = 207, first = 2, leaves = 6;
    const ucard_t fixed = tblcache_t::fixedbytes(rank);
    const ucard_t full = tblcache_t::nodebytes(rank - 1);
    const auto grow = [](tblnode_t& n, xword_t from, xword_t count) {
        for (xword_t k = 0; k < count; ++k)
            n.insertat(n.getct(), rvalue_t(ucard_t(from + k)), rvalue_t(ucard_t(k)));
    };
    // Room for six one-step leaves and one more full node; two of them
    // grown to eight steps pass it.
    tblnode_t small(rank, tbldir_t::makevnode(0, 1));
    small.setrootleaf(false, true);
    grow(small, 0, 1);
    const ucard_t held = tblcache_t::memoryof(small);
    const xword_t step = xword_t(small.runcapacity());
    ASSERT_GE(step, 1u);
    ASSERT_LE(step * 8, rank - 1) << "a one-entry leaf's run is a small step of a full one";
    const xword_t grownct = 8 * step;
    const ucard_t budget = fixed + held * leaves + full;
    dir = tbldir_t(0, 0);
    tblcache_t c;
    c.cinit(rank, tbntids_t(), dir.map(db.getobjref()));
    c.populate(rank, first, budget);
    std::vector<pos_t> at;
    for (xword_t i = 0; i < leaves; ++i) {
        ASSERT_TRUE(c.initassign(1));
        at.push_back(dir.map(db.getobjref()));
        tblnode_t& n = c.assign(at.back(), true, db.getobjref(), dir, retired);
        n.setrootleaf(false, true);
        n.setnilinks();
        grow(n, 1000 * i, 1);
        n.validate();
    }
    ASSERT_EQ(c.getcount(), leaves);
    ASSERT_EQ(c.getbufferbytes(), held * leaves);
    const xword_t writes = dir.getinfo().nodewrites;
    // The newest two leaves grow to eight steps each, one per step.
    for (xword_t i = leaves - 2; i < leaves; ++i) {
        ASSERT_TRUE(c.initassign(1));
        tblnode_t& n = c.assign(at[i], false, db.getobjref(), dir, retired);
        ASSERT_TRUE(n.isvalid());
        grow(n, 1000 * i + 1, grownct - 1);
    }
    // The next assignment measures the last of them and drops the least
    // recently used buffers until the rest fit.
    ASSERT_TRUE(c.initassign(1));
    EXPECT_TRUE(c.assign(at[leaves - 1], false, db.getobjref(), dir, retired).isvalid());
    const ucard_t grown = tblcache_t::nodebytes(grownct);
    const ucard_t bytes = c.getbufferbytes();
    EXPECT_LE(fixed + bytes, budget);
    EXPECT_EQ(bytes, 2 * grown + held * (c.getcount() - 2)) << "each buffer counted as it is";
    EXPECT_LT(c.getcount(), leaves);
    EXPECT_GE(c.getcount(), first);
    const xword_t dropped = leaves - c.getcount();
    EXPECT_EQ(dir.getinfo().nodewrites, writes + dropped) << "each dropped dirty leaf was written";
    // The grown leaves stay; the least recently used one went.
    for (xword_t i = leaves - 2; i < leaves; ++i) {
        ASSERT_TRUE(c.initassign(1));
        EXPECT_EQ(c.assign(at[i], false, db.getobjref(), dir, retired).getct(), grownct);
    }
    ASSERT_TRUE(c.initassign(1));
    EXPECT_FALSE(c.assign(at[0], false, db.getobjref(), dir, retired).isvalid()) << "a dropped leaf is a miss";
}

// With a byte budget, the buffers counted by the nodes they hold and the
// parked nodes counted the same way never pass it; the list grows while
// one more full node fits, and what the buffers leave is used for parking
// (a node comes back without a read); without a budget the parked nodes
// keep their own cap.
TEST_F(TableCacheMemory, OneBudgetHoldsBuffersAndParkedNodes)
{
    constexpr xword_t rank = 15, first = 2, entries = 3, nodes = 12;
    const ucard_t full = tblcache_t::nodebytes(rank - 1);
    const ucard_t pernode = tblcache_t::nodebytes(entries);
    const ucard_t fixed = tblcache_t::fixedbytes(rank);
    struct case_s {
        const char* what;
        ucard_t budget;
        xword_t buffers;  // the count the list reaches
        xword_t parked;   // the most nodes parked at once
    };
    const case_s cases[] = {
        {"room for two parked nodes beside the first buffers", fixed + pernode * (first + 2) + 10, first, 2},
        {"buffers grown, the rest parked", fixed + pernode * 4 + full, 5, xword_t((full - pernode) / pernode)},
        {"no budget", 0, first, nodes - first},
    };
    ASSERT_GT(full, pernode * 2 + 10) << "a full node takes more than two parked nodes";
    for (const case_s& k : cases) {
        SCOPED_TRACE(k.what);
        dir = tbldir_t(0, 0);
        tblcache_t c;
        c.cinit(rank, tbntids_t(), dir.map(db.getobjref()));
        c.populate(rank, first, k.budget);
        std::vector<pos_t> at;
        for (xword_t i = 0; i < nodes; ++i)
            at.push_back(storeleaf<ucard_t>(rank, 10 * i, entries, 3));
        xword_t most = 0;
        for (xword_t pass = 0; pass < 3; ++pass) {
            for (xword_t i = 0; i < nodes; ++i) {
                const tblnode_t& n = loadleaf(c, at[i]);
                ASSERT_EQ(n.getct(), entries);
                ASSERT_EQ(tblcache_t::memoryof(n), pernode);
                const ucard_t parked = c.getparkedbytes();
                most = std::max(most, xword_t(parked / pernode));
                if (k.budget != 0) {
                    ASSERT_LE(fixed + c.getbufferbytes() + parked, k.budget) << "pass " << pass << " node " << i;
                }
            }
        }
        EXPECT_EQ(c.getcount(), k.buffers);
        EXPECT_EQ(most, k.parked);
        // A node loaded last but one more than the buffers hold comes back
        // from the parked ones when any are kept.
        const xword_t reads = dir.getinfo().nodereads;
        loadleaf(c, at[nodes - 1 - k.buffers]);
        EXPECT_EQ(dir.getinfo().nodereads, reads + (k.parked != 0 ? 0 : 1));
    }
}

namespace {

// The index as a map: erase drops a key only while it names that entry.
class lruindexmodel_t {
public:
    void set(ucard_t key, const pos_t& at) { m_map[key] = at; }
    void erase(ucard_t key, const pos_t& at)
    {
        const auto it = m_map.find(key);
        if (it != m_map.end() && it->second == at)
            m_map.erase(it);
    }
    pos_t find(ucard_t key) const
    {
        const auto it = m_map.find(key);
        return it == m_map.end() ? pos_t::nil() : it->second;
    }
    const std::map<ucard_t, pos_t>& keys() const { return m_map; }

private:
    std::map<ucard_t, pos_t> m_map;
};

// Every key of the model found at its entry, and the keys around them
// (never set, or dropped) not found.
void expectindexasmodel(const lruindex_t& index, const lruindexmodel_t& model, ucard_t keyspan, const std::string& when)
{
    for (ucard_t k = 0; k < keyspan; ++k)
        ASSERT_EQ(index.find(k), model.find(k)) << "key " << k << " " << when;
    for (const auto& [key, at] : model.keys())
        ASSERT_EQ(index.find(key), at) << "key " << key << " " << when;
}

} // namespace

// Sets, moves and drops of a few keys, each followed by a check of every
// key: a drop in the middle of a probe run must leave the keys after it
// reachable, and a drop naming another entry must keep the key.
TEST(CacheListIndexTest, FindsWhatAMapFinds)
{
    enum op_t { set, erase };
    struct step_s {
        op_t op;
        ucard_t key;
        xword_t entry;
    };
    struct case_s {
        std::vector<step_s> steps;
        const char* why;
    };
    // Keys of one version differ in the low word; those of two versions
    // also in the high one.
    const ucard_t v1 = ucard_t(1) << 32;
    const std::vector<case_s> cases = {
        {{{set, 5, 0}, {set, 6, 1}, {erase, 5, 0}}, "a dropped key is gone, its neighbour stays"},
        {{{set, 5, 0}, {erase, 5, 1}}, "a drop naming another entry keeps the key"},
        {{{set, 5, 0}, {set, 5, 1}, {erase, 5, 0}}, "a key moved to another entry is not dropped by its old one"},
        {{{set, 5, 0}, {set, 5, 1}, {erase, 5, 1}}, "a moved key is dropped by its new entry"},
        {{{set, 7, 0}, {set, 7 | v1, 1}, {erase, 7, 0}, {set, 7, 2}}, "the same inode of two versions"},
        {{{erase, 9, 0}}, "a drop of a key never set"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.why);
        lruindex_t index;
        lruindexmodel_t model;
        for (const step_s& s : c.steps) {
            const pos_t at(0, s.entry);
            if (s.op == set) {
                index.set(s.key, at);
                model.set(s.key, at);
            } else {
                index.erase(s.key, at);
                model.erase(s.key, at);
            }
            expectindexasmodel(index, model, 16, "after a step");
            ASSERT_EQ(index.find(7 | v1), model.find(7 | v1));
        }
    }
}

// A long run of sets and drops over a small key range of two versions, so
// that probe runs form, wrap and break, and the index grows past its first
// room and is reserved for more; each step is checked against the map.
TEST(CacheListIndexTest, StaysAMapThroughGrowthAndDrops)
{
    constexpr ucard_t span = 300;
    std::mt19937 rng(7);
    lruindex_t index;
    lruindexmodel_t model;
    index.reserve(4);
    for (int step = 0; step < 20000; ++step) {
        const ucard_t key = (ucard_t(rng() % 2) << 32) | (rng() % span);
        const pos_t at(rng() % 2, rng() % 4);
        if (step == 10000)
            index.reserve(2 * span);
        if (rng() % 3 != 0) {
            index.set(key, at);
            model.set(key, at);
        } else {
            // Drops mostly name the key's own entry, so that keys do go.
            const pos_t named = rng() % 4 != 0 ? model.find(key) : at;
            index.erase(key, named);
            model.erase(key, named);
        }
        ASSERT_EQ(index.find(key), model.find(key)) << "step " << step;
        if (step % 500 == 0) {
            expectindexasmodel(index, model, span, "at step " + std::to_string(step));
        }
    }
    expectindexasmodel(index, model, span, "at the end");
    index.clear();
    EXPECT_TRUE(index.find(model.keys().begin()->first).isnil()) << "a cleared index finds nothing";
}

} // namespace brm
