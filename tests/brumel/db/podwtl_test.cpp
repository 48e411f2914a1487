// Tests of the page graph's life cycle: the header cell of a created graph,
// cache sizes, renaming, versions and update transactions, a closed graph's
// answers, temporary graphs, refused creations, read-only databases, and
// that an unchanged graph writes nothing.
#include "podwtl.probe.h"

#include <cstring>

namespace brm {

// Drives wattle_t through creation, opening, versions, renaming, purging and read-only use over a
// database, checking the graph's own answers against the catalogue entry that entryof reads back.
// The header spot in that entry serves as the witness of what was stored: 0 means no graph of that
// name, and a changed spot means the header was written again. Tests that look at a graph a second
// time close, purge or destroy the first object before they open another under its name. The
// fixture adds nothing to WattleBase, so its tests share no state beyond the database set up
// there.
class WattleLifeTest : public WattleBase {};

// The header cell of a new graph of 16 nodes per page and no extra cache
// pages, byte for byte after its version-table spot.
TEST_F(WattleLifeTest, CreatedHeaderCell)
{
    wattle_t g(text("g"), db);
    ASSERT_TRUE(g.createwattle(cinfo(16)));
    const ucard_t spot = g.getwattlespot();
    EXPECT_EQ(entryof("g"), spot);
    const xword_t size = db->getsizeof(spot);
    packetbuf_t pb(db->getinputbo());
    xword_t count = size;
    ASSERT_TRUE(db.getobjref().readpacket(spoff_t(spot, 0), pb, count));
    const bytes_t b = bytesof(pb);
    // The fixed ranges below reach up to byte 53, so a shorter cell has to stop the test here. The
    // part compared last is bytes 12 to 52, 41 in all: 16 of the first literal, 4 of the version
    // id and 21 of the tail.
    ASSERT_GE(b.size(), 40u + 4 + 9);
    EXPECT_EQ(bytes_t(b.begin(), b.begin() + 4), hex("10000000"));
    ucard_t vtspot = 0;
    std::memcpy(&vtspot, b.data() + 4, 8);
    EXPECT_NE(db->getsizeof(vtspot), 0u) << "the version table's cell";
    // The database's version id is known only at run time, so its four bytes are spliced in
    // between the two literals instead of being part of them.
    bytes_t regver(4);
    const xword_t verid = db->getverid();
    std::memcpy(regver.data(), &verid, 4);
    bytes_t want = hex("08000000 01000000 01000000 00000000");
    want.insert(want.end(), regver.begin(), regver.end());
    const bytes_t tail = hex("00000000 BC010000 00000000 01000000 01000000 67");
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(bytes_t(b.begin() + 12, b.begin() + 53), want);
}

TEST_F(WattleLifeTest, CacheSizes)
{
    {
        wattle_t g(text("g"), db);
        ASSERT_TRUE(g.createwattle(cinfo(4)));
        // Eight pages are the base: a creation adds its extra pages to them, and an opening uses
        // them as a floor, so below 5 and 0 both give 8 while 12 is taken as asked.
        EXPECT_EQ(g.getbufct(), 8u);
        EXPECT_EQ(g.getcache().getcount(), 8u);
        EXPECT_EQ(g.getcreateinfo().extrabufs, 8u) << "a copy gets 8 more";
        ASSERT_TRUE(g.closewattle());
    }
    struct case_s {
        xword_t asked, cache;
    };
    for (const case_s& k : {case_s{5, 8}, case_s{0, 8}, case_s{12, 12}}) {
        wattle_t g(text("g"), db);
        wattleoinfo_t oi;
        oi.bufct = k.asked;
        ASSERT_TRUE(g.openwattle(oi)) << k.asked;
        EXPECT_EQ(g.getbufct(), k.cache) << k.asked;
        EXPECT_EQ(g.getcache().getcount(), k.cache) << k.asked;
        EXPECT_EQ(g.getrank(), 4u);
        ASSERT_TRUE(g.closewattle());
    }
}

// Create records and names refused before anything is made.
TEST_F(WattleLifeTest, CreateRefusals)
{
    wattle_t first(text("g"), db);
    ASSERT_TRUE(first.createwattle(cinfo(4)));
    const ucard_t spot = first.getwattlespot();
    struct case_s {
        const char* what;
        const char* name;
        wattlecinfo_t ci;
    };
    // Adding the base of eight pages to 0xFFFFFFF8 gives 2^32, which is 0 in a 32-bit word, so a
    // bound checked only on the sum would let this request through.
    wattlecinfo_t wraps = cinfo(4, 0xFFFFFFF8u);
    wattlecinfo_t badpage = cinfo(4);
    badpage.pagetid = tid_tblnode;
    const case_s cases[] = {
        {"the name is taken", "g", cinfo(4)},
        {"no node per page", "h", cinfo(0)},
        {"cache pages wrap", "h", wraps},
        {"cache over the bound", "h", cinfo(4, wtlhdr_t::maxbufs)},
        {"not a page type", "h", badpage},
        {"no name", "", cinfo(4)},
    };
    for (const auto& k : cases) {
        wattle_t g(text(k.name), db);
        EXPECT_FALSE(g.createwattle(k.ci)) << k.what;
        EXPECT_FALSE(g.isopened()) << k.what;
    }
    // The refused creation under "g" must not have replaced the entry, hence the comparison with
    // the spot taken before the loop. The cases under "h" each fail for their own reason, as that
    // name stays free throughout.
    EXPECT_EQ(entryof("g"), spot) << "the first graph keeps its entry";
    EXPECT_EQ(entryof("h"), 0u);
    EXPECT_FALSE(first.createwattle(cinfo(4))) << "already open";
}

TEST_F(WattleLifeTest, RenameOntoTakenName)
{
    wattle_t a(text("a"), db);
    wattle_t b(text("b"), db);
    ASSERT_TRUE(a.createwattle(cinfo(4)));
    ASSERT_TRUE(b.createwattle(cinfo(4)));
    EXPECT_FALSE(a.renamewattle(text("b")));
    EXPECT_EQ(plain(a.getname()), "a");
    // A refused rename must leave both entries alone: losing "a" would orphan its graph, and
    // overwriting "b" would orphan the other.
    EXPECT_EQ(entryof("a"), a.getwattlespot());
    EXPECT_EQ(entryof("b"), b.getwattlespot());
    ASSERT_TRUE(a.renamewattle(text("c")));
    EXPECT_EQ(entryof("a"), 0u);
    // The spot is asked of the graph after the rename, so the check holds whether or not renaming
    // moves the header.
    EXPECT_EQ(entryof("c"), a.getwattlespot());
}

TEST_F(WattleLifeTest, UpdateTransactions)
{
    wattle_t g(text("g"), db);
    ASSERT_TRUE(g.createwattle(cinfo(4)));
    EXPECT_FALSE(g.cancelupdates()) << "the first version has no parent";
    // Beginning a transaction makes a child of the current version and selects it: number 1, id 1,
    // parent 0. Cancelling drops that child and returns to the parent, which is why it fails on
    // version 0 above.
    ASSERT_TRUE(g.beginupdates());
    EXPECT_EQ(g.getverct(), 2u);
    EXPECT_EQ(g.getverno(), 1u);
    EXPECT_EQ(g.getverid(), 1u);
    EXPECT_EQ(g.getparent(1), 0u);
    const pospos_t n = g.allocnode(1, 0);
    ASSERT_TRUE(g.isallocd(n));
    ASSERT_TRUE(g.cancelupdates());
    EXPECT_EQ(g.getverct(), 1u);
    EXPECT_EQ(g.getverno(), 0u);
    EXPECT_EQ(g.getverid(), 0u);
    EXPECT_EQ(g.ntotalnodes(), 0u) << "version 0 as it was";
    // n was given out by the cancelled version; a position left over from it is answered with
    // false and does not raise.
    EXPECT_FALSE(g.isallocd(n));

    // A committed transaction survives a reopen.
    ASSERT_TRUE(g.beginupdates());
    const pospos_t m = g.allocnode(1, 0);
    ASSERT_TRUE(g.setnodename(m, text("kept")));
    ASSERT_TRUE(g.commitupdates());
    ASSERT_TRUE(g.closewattle());
    reopen();
    // The graph is closed before the reopen and a new object is built on the reopened database, so
    // what r reports comes from storage and not from g's cache.
    wattle_t r(text("g"), db);
    ASSERT_TRUE(r.openwattle(wattleoinfo_t()));
    EXPECT_EQ(r.getverct(), 2u);
    EXPECT_EQ(r.getverno(), 1u);
    EXPECT_EQ(plain(r.getnodename(r.pickfirst())), "kept");
    ASSERT_TRUE(r.selectversion(0));
    EXPECT_TRUE(r.pickfirst().isnil()) << "version 0 has no node";
}

TEST_F(WattleLifeTest, DeleteVersionBelowCurrent)
{
    wattle_t g(text("g"), db);
    ASSERT_TRUE(g.createwattle(cinfo(4)));
    ASSERT_EQ(g.createversion(0), 1u);
    ASSERT_EQ(g.createversion(1), 2u);
    // Versions 0, 1 and 2 exist at this point, so 3 names no parent.
    EXPECT_EQ(g.createversion(3), wattle_t::noversion);
    ASSERT_TRUE(g.selectversion(2));
    EXPECT_FALSE(g.deleteversion(2)) << "the current version";
    // Numbers are places in the version list and close up, while ids stay with their version.
    // Removing number 0 turns ids 0, 1, 2 into 1, 2, so the current version keeps id 2 but becomes
    // number 1.
    ASSERT_TRUE(g.deleteversion(0));
    EXPECT_EQ(g.getverno(), 1u);
    EXPECT_EQ(g.getverct(), 2u);
    EXPECT_EQ(g.getverid(), 2u);
    EXPECT_EQ(g.getverno(2u), 1u) << "by id";
    EXPECT_EQ(g.getverno(0u), wattle_t::noversion);
    EXPECT_EQ(g.createversion(0), 2u);
    EXPECT_EQ(g.getverid(2), 3u) << "ids are not reused";
}

TEST_F(WattleLifeTest, ClosedGraphAnswers)
{
    wattle_t g(text("g"), db);
    EXPECT_EQ(g.getverno(), wattle_t::noversion);
    EXPECT_EQ(g.getverid(), wattle_t::noversion);
    EXPECT_EQ(g.getverno(0u), wattle_t::noversion);
    EXPECT_EQ(g.getverid(0), wattle_t::noversion);
    const wattleinfo_t i = g.getinfo();
    // The list holds pointers to members, so a counter added to it is checked here without
    // touching the test.
    for (auto field : wattleinfo_t::counters)
        EXPECT_EQ(i.*field, 0u);
    EXPECT_FALSE(g.commitupdates());
    EXPECT_FALSE(g.hasdls(0));
    EXPECT_TRUE(g.pickfirst().isnil());
    EXPECT_TRUE(g.getnodebyid(0).isnil());
    EXPECT_FALSE(g.isallocd(wattle_t::makenode(0, pos_t(0, 0))));
    // Unlike the queries above, which answer with noversion, zero, false or nil, these two calls
    // raise when the graph is closed.
    EXPECT_TRUE(raises([&] { g.allocnode(1, 0); }, "podwtl", err::notopen));
    EXPECT_TRUE(raises([&] { g.getdlsitem(0); }, "podwtl", err::notopen));
    EXPECT_TRUE(g.closewattle());
    EXPECT_TRUE(g.purgewattle()) << "nothing to purge";
}

// A temporary graph takes a name no graph has and is purged, entry and
// cells, when destroyed.
TEST_F(WattleLifeTest, TemporaryGraphPurged)
{
    wattle_t g(text("g"), db);
    ASSERT_TRUE(g.createwattle(cinfo(4, 2)));
    ucard_t tspot = 0;
    std::string tname;
    {
        wattle_t t;
        ASSERT_TRUE(g.maketemp(t));
        ASSERT_TRUE(t.isopened());
        EXPECT_TRUE(t.getautopurge());
        tname = plain(t.getname());
        // With a start of 0, rfind can match only at index 0, which makes this a prefix test.
        EXPECT_EQ(tname.rfind("tmp$", 0), 0u) << tname;
        // The source was created with 2 extra pages and so has 10; the copy takes those 10 as its
        // extra pages on top of the base 8, giving 18.
        EXPECT_EQ(t.getbufct(), 18u);
        tspot = t.getwattlespot();
        EXPECT_EQ(entryof(tname.c_str()), tspot);
        ASSERT_TRUE(t.allocnode(1, 0).isnotnil());
        ASSERT_TRUE(t.commitupdates());
        EXPECT_NE(plain(g.gettempname()), tname) << "the name is taken now";
    }
    // Leaving the block destroyed t, and its autopurge flag made that remove the entry, although
    // the graph had been committed.
    EXPECT_EQ(entryof(tname.c_str()), 0u);
    ASSERT_TRUE(db->commitupdates());
    wattle_t again(text(tname), db);
    EXPECT_FALSE(again.openwattle(wattleoinfo_t()));
    wattle_t nodb(text("x"));
    EXPECT_EQ(plain(nodb.gettempname()).rfind("wattle!", 0), 0u);
}

// A graph opened and only read writes nothing when closed: its entry keeps
// its header spot. A change moves it.
TEST_F(WattleLifeTest, UnchangedGraphWritesNothing)
{
    {
        wattle_t g(text("g"), db);
        ASSERT_TRUE(g.createwattle(cinfo(4)));
        // Ten nodes at four per page need three pages, so the read-only walk below crosses page
        // borders.
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(g.allocnode(1, 1).isnotnil());
        ASSERT_TRUE(g.closewattle());
        ASSERT_TRUE(db->commitupdates());
    }
    // Taken only after the close and the commit, so that the creation's own writes cannot be
    // mistaken for a later move.
    const ucard_t before = entryof("g");
    {
        wattle_t g(text("g"), db);
        ASSERT_TRUE(g.openwattle(wattleoinfo_t()));
        xword_t seen = 0;
        for (pospos_t n = g.pickfirst(); n.isnotnil(); n = g.pickafter(n))
            ++seen;
        EXPECT_EQ(seen, 10u);
        ASSERT_TRUE(g.closewattle());
    }
    EXPECT_EQ(entryof("g"), before);
    {
        wattle_t g(text("g"), db);
        ASSERT_TRUE(g.openwattle(wattleoinfo_t()));
        ASSERT_TRUE(g.setnodename(g.pickfirst(), text("n")));
        ASSERT_TRUE(g.closewattle());
    }
    EXPECT_NE(entryof("g"), before) << "a written graph moves its header";
}

// A database that cannot be written: a creation fails cleanly, node
// changes are refused, and a write-back of a changed graph reports false.
TEST_F(WattleLifeTest, ReadOnlyDatabase)
{
    {
        wattle_t g(text("g"), db);
        ASSERT_TRUE(g.createwattle(cinfo(4)));
        const pospos_t n = g.allocnode(1, 1);
        ASSERT_TRUE(g.setnodename(n, text("n")));
        ASSERT_TRUE(g.closewattle());
        ASSERT_TRUE(db->commitupdates());
    }
    reopen(false);
    wattle_t h(text("h"), db);
    EXPECT_FALSE(h.createwattle(cinfo(4)));
    EXPECT_FALSE(h.isopened());
    EXPECT_EQ(entryof("h"), 0u);

    wattle_t g(text("g"), db);
    ASSERT_TRUE(g.openwattle(wattleoinfo_t()));
    const pospos_t n = g.pickfirst();
    ASSERT_TRUE(g.isallocd(n));
    EXPECT_EQ(plain(g.getnodename(n)), "n");
    // Each refused change reports in its own way: nil, false or nocount.
    EXPECT_TRUE(g.allocnode(1, 0).isnil());
    EXPECT_FALSE(g.setnodename(n, text("m")));
    EXPECT_FALSE(g.link(n, 0, n));
    // freenode takes the position by reference and may alter it, so a copy is passed and then
    // checked to be untouched.
    pospos_t kept = n;
    EXPECT_FALSE(g.freenode(kept));
    EXPECT_EQ(kept, n);
    EXPECT_EQ(g.insertslots(n, 1), wattle_t::nocount);
    EXPECT_EQ(plain(g.getnodename(n)), "n");
    EXPECT_EQ(g.nallocdnodes(), 1u);
    EXPECT_TRUE(g.commitupdates()) << "nothing changed";
    // This change is accepted in memory, unlike the node changes, so the commit now has something
    // to write and fails. The close fails for the same reason but still leaves the graph closed.
    g.setdlsvalue(3, rvalue_t(xword_t(7)));
    EXPECT_FALSE(g.commitupdates());
    EXPECT_FALSE(g.closewattle());
    EXPECT_FALSE(g.isopened());
}

// Purging takes every version's cells and the entry.
TEST_F(WattleLifeTest, PurgeAllVersions)
{
    wattle_t g(text("g"), db);
    ASSERT_TRUE(g.createwattle(cinfo(2)));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(g.allocnode(1, 0).isnotnil());
    ASSERT_TRUE(g.beginupdates());
    ASSERT_TRUE(g.allocnode(1, 0).isnotnil());
    // Purging now has three versions to clear: 0, its child 1 holding one more node, and 2, a
    // second child of 0.
    ASSERT_EQ(g.createversion(0), 2u);
    ASSERT_TRUE(g.purgewattle());
    EXPECT_FALSE(g.isopened());
    EXPECT_EQ(entryof("g"), 0u);
    ASSERT_TRUE(db->commitupdates());
    wattle_t again(text("g"), db);
    EXPECT_FALSE(again.openwattle(wattleoinfo_t()));
    ASSERT_TRUE(again.createwattle(cinfo(2))) << "the name is free again";
}

} // namespace brm

namespace brm {

// A purged database gives up the cells of the graphs registered in it: the
// header, the version table, the page table and the pages, once the heap
// has switched.
TEST_F(WattleLifeTest, PurgedDatabaseFreesItsGraphs)
{
    std::vector<ucard_t> cells;
    {
        wattleprobe_t g(text("g"), db);
        ASSERT_TRUE(g.createwattle(cinfo(16)));
        // Forty nodes at 16 per page fill two pages and put 8 on a third, hence the three pages
        // expected below.
        for (int n = 0; n < 40; ++n)
            ASSERT_TRUE(g.allocnode(1, 0).isnotnil()) << n;
        // Committed before any spot is collected, because writing a changed graph can move its
        // cells.
        ASSERT_TRUE(g.commitupdates());
        const ucard_t hdr = g.getwattlespot();
        packetbuf_t pb(db->getinputbo());
        xword_t count = db->getsizeof(hdr);
        ASSERT_TRUE(db.getobjref().readpacket(spoff_t(hdr, 0), pb, count));
        ucard_t vtable = 0;
        std::memcpy(&vtable, bytesof(pb).data() + 4, 8);
        cells = {hdr, vtable, g.pagetablespot()};
        ASSERT_EQ(g.npages(), 3u);
        for (xword_t p = 0; p < g.npages(); ++p)
            cells.push_back(g.pagespot(p));
        ASSERT_TRUE(g.closewattle());
    }
    ASSERT_TRUE(ws->commit());
    // Each cell must exist before the purge, or a size of 0 afterwards would prove nothing.
    for (const ucard_t& c : cells)
        ASSERT_NE(ws->getsizeof(c), 0u) << c;
    db->purge();
    ASSERT_TRUE(ws->commit());
    ASSERT_TRUE(ws->commit());
    for (const ucard_t& c : cells)
        EXPECT_EQ(ws->getsizeof(c), 0u) << c;
}

} // namespace brm
