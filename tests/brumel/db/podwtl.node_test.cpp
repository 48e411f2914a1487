// Tests of the page graph's nodes: allocation, links and their counters,
// freeing with and without sources, pages shrinking and unmapped, walks
// over free places and freed page slots, chain lengths, capacity, slot data
// across graphs, and page 0 emptied while later pages are in use.
#include "podwtl.probe.h"

namespace brm {

class WattleNodeTest : public WattleBase {
protected:
    // The base sets up before the graph is made with db, and TearDown goes the other way round. A
    // failed assertion here keeps the test body from running without a graph.
    void SetUp() override
    {
        WattleBase::SetUp();
        g = std::make_unique<wattleprobe_t>(text("g"), db);
        ASSERT_TRUE(g->createwattle(cinfo(4)));
    }
    void TearDown() override
    {
        g.reset();
        WattleBase::TearDown();
    }
    // Every allocated node in walk order.
    std::vector<pospos_t> walk()
    {
        std::vector<pospos_t> out;
        for (pospos_t n = g->pickfirst(); n.isnotnil(); n = g->pickafter(n))
            out.push_back(n);
        return out;
    }
    // The nodes of n at the indices given.
    static std::vector<pospos_t> pick(const std::vector<pospos_t>& n, std::initializer_list<int> at)
    {
        std::vector<pospos_t> out;
        for (int i : at)
            out.push_back(n[size_t(i)]);
        return out;
    }
    std::unique_ptr<wattleprobe_t> g;
};

TEST_F(WattleNodeTest, AllocateShapes)
{
    // A node needs at least one edge. In the longer form the arguments are value, slot, edges and
    // slots, so slot 2 of 2 slots is out of range. Both refusals come back as a nil address.
    EXPECT_TRUE(g->allocnode(0, 3).isnil());
    EXPECT_TRUE(g->allocnode(rvalue_t(xword_t(1)), 2, 1, 2).isnil()) << "slot beyond the slots";
    EXPECT_EQ(g->ntotalnodes(), 0u) << "nothing allocated, no page";

    const pospos_t a = g->allocnode(1, 0);
    ASSERT_TRUE(g->isallocd(a));
    EXPECT_TRUE(g->isloose(a));
    EXPECT_EQ(g->getnedges(a), 1u);
    EXPECT_EQ(g->getnslots(a), 0u);
    EXPECT_EQ(g->getdegree(a), 0u);
    EXPECT_EQ(g->getntargets(a), 0u);
    EXPECT_EQ(g->getnsources(a), 0u);
    EXPECT_TRUE(g->peep(a, 0).isnil());
    EXPECT_EQ(plain(g->getnodename(a)), "");
    // Places come a page at a time: the first node maps a page of 4 and leaves 3 free.
    EXPECT_EQ(g->ntotalnodes(), 4u) << "a whole page of places";
    EXPECT_EQ(g->navailnodes(), 3u);

    const pospos_t b = g->allocnode(rvalue_t(xword_t(42)), 1, 3, 2);
    ASSERT_TRUE(g->isallocd(b));
    EXPECT_EQ(g->getnedges(b), 3u);
    xword_t v = 0;
    ASSERT_TRUE(g->getvalue(b, 1, lvalue_t(v)));
    EXPECT_EQ(v, 42u);
    // A slot that exists but is empty reads successfully and yields no data, while slot 2 of a
    // node with two slots fails.
    union_t empty;
    ASSERT_TRUE(g->getitem(b, 0, empty));
    EXPECT_FALSE(empty.hasdata());
    EXPECT_FALSE(g->getitem(b, 2, empty));
    EXPECT_EQ(g->findslot(b, 0, rvalue_t(xword_t(42))), 1u);
    EXPECT_EQ(g->nallocdnodes(), 2u);
    EXPECT_EQ(g->nloosenodes(), 2u);
    // The two nodes took places 0 and 1, so place 3 lies on a mapped page but holds no node.
    EXPECT_TRUE(raises([&] { g->setnodename(wattle_t::makenode(0, pos_t(0, 3)), text("x")); }, "podwtl",
                       err::nodekind))
        << "a free place";
}

// Links count both ends once; cutting makes both loose again.
TEST_F(WattleNodeTest, LinkAndSinkCounters)
{
    const pospos_t a = g->allocnode(2, 0);
    const pospos_t b = g->allocnode(1, 0);
    const pospos_t c = g->allocnode(1, 0);
    // nlinkdnodes counts nodes with at least one link at either end, not links. One link from a to
    // b gives 2, and a second link between the same nodes leaves it at 2.
    ASSERT_TRUE(g->link(a, 0, b));
    EXPECT_EQ(g->nlinkdnodes(), 2u);
    EXPECT_TRUE(g->haslink(a, 0, b));
    EXPECT_TRUE(g->issource(a));
    EXPECT_TRUE(g->issink(b));
    EXPECT_EQ(g->getdegree(a), 1u);
    EXPECT_EQ(g->getnsources(b), 1u);
    EXPECT_EQ(g->peep(a, 0), b);
    EXPECT_EQ(g->findedge(a, wattle_t::xtvnode(b)), 0u);
    ASSERT_TRUE(g->link(a, 1, b));
    EXPECT_EQ(g->nlinkdnodes(), 2u) << "already linked";
    EXPECT_EQ(g->getnsources(b), 2u);
    // Edge 0 of a moves from b to c. b stays linked through edge 1, so a, b and c make 3.
    ASSERT_TRUE(g->link(a, 0, c));
    EXPECT_EQ(g->nlinkdnodes(), 3u) << "the old target keeps one link";
    // The form with a fourth argument copies a target: edge 0 of c gets what edge 1 of a points
    // to, which is b.
    ASSERT_TRUE(g->link(c, 0, a, 1));
    EXPECT_TRUE(g->haslink(c, 0, b));
    // Cutting both edges of a makes a loose, but c and b still share the link made from c.
    ASSERT_TRUE(g->sink(a, wattle_t::alledges));
    EXPECT_EQ(g->nlinkdnodes(), 2u) << "c -> b is left";
    ASSERT_TRUE(g->sink(c, 0));
    EXPECT_EQ(g->nlinkdnodes(), 0u);
    EXPECT_TRUE(g->isloose(a));
    EXPECT_TRUE(g->isloose(b));
    // a has edges 0 and 1. For index 2 peep and link raise, and the counter stays as it was,
    // whereas getlink just returns false.
    EXPECT_TRUE(raises([&] { g->peep(a, 2); }, "podwtp", err::bounds));
    EXPECT_TRUE(raises([&] { g->link(a, 2, b); }, "podwtp", err::bounds));
    EXPECT_EQ(g->nlinkdnodes(), 0u);
    pos_t t;
    EXPECT_FALSE(g->getlink(a, 2, t));
}

TEST_F(WattleNodeTest, FreeNodeWithSource)
{
    const pospos_t a = g->allocnode(1, 0);
    pospos_t b = g->allocnode(1, 0);
    ASSERT_TRUE(g->link(a, 0, b));
    EXPECT_TRUE(raises([&] { g->freenode(b); }, "podwtp", err::already));
    EXPECT_TRUE(g->isallocd(b)) << "nothing changed";
    EXPECT_EQ(g->nlinkdnodes(), 2u);
    // Cuts the edges that point to b, here the one from a, so neither end is linked any more and
    // freenode accepts b.
    ASSERT_TRUE(g->source(b));
    EXPECT_EQ(g->nlinkdnodes(), 0u);
    // freenode sets its argument to nil, so the old address is kept to ask about the place
    // afterwards.
    const pospos_t was = b;
    ASSERT_TRUE(g->freenode(b));
    EXPECT_TRUE(b.isnil());
    EXPECT_FALSE(g->isallocd(was));
    EXPECT_EQ(g->nallocdnodes(), 1u);

    // A linked head frees with its edges cut.
    pospos_t c = g->allocnode(1, 0);
    ASSERT_TRUE(g->link(c, 0, a));
    // With an edge index freenode returns the target of that edge, the next node of a chain. The
    // outgoing edge is cut with the node, so a loses its source.
    EXPECT_EQ(g->freenode(c, 0), a);
    EXPECT_EQ(g->nlinkdnodes(), 0u);
    EXPECT_TRUE(g->isloose(a));
}

// A full page freed from the top shrinks and is unmapped at 0; a place
// freed below one in use goes back on the available list.
TEST_F(WattleNodeTest, FullPageFreedFromTop)
{
    std::vector<pospos_t> n;
    for (int i = 0; i < 8; ++i)
        n.push_back(g->allocnode(1, 0));
    ASSERT_EQ(g->npages(), 2u);
    EXPECT_EQ(g->navailnodes(), 0u);
    // A copy, because n[5] is compared with the head of the available list after the free.
    pospos_t below = n[5];
    ASSERT_TRUE(g->freenode(below));
    EXPECT_EQ(g->navailnodes(), 1u) << "place 1 of page 1 on the list";
    EXPECT_EQ(g->ntotalnodes(), 8u);
    EXPECT_EQ(g->availhead(), wattle_t::xtvnode(n[5]));
    // Places 3 and 2 of page 1 are the last ones when they are freed, so they leave the page and
    // the total goes from 8 to 6. The free count stays at 1, for place 1.
    for (int i : {7, 6}) {
        ASSERT_TRUE(g->freenode(n[i]));
        EXPECT_EQ(g->npages(), 2u);
    }
    EXPECT_EQ(g->ntotalnodes(), 6u);
    EXPECT_EQ(g->navailnodes(), 1u);
    // Place 1, though free, is still the last place of the page, so place 0 joins the free places
    // instead of shrinking the page. Page 1 therefore stays mapped with two free places.
    ASSERT_TRUE(g->freenode(n[4]));
    EXPECT_EQ(g->ntotalnodes(), 6u) << "place 0 is below place 1, free and last";
    EXPECT_EQ(g->navailnodes(), 2u);
    EXPECT_EQ(g->npages(), 2u);

    // Page 0 from the top: each place leaves; slot 0 is not the last, so it
    // stays mapped, empty.
    for (int i : {3, 2, 1, 0})
        ASSERT_TRUE(g->freenode(n[i]));
    EXPECT_EQ(g->npages(), 2u);
    EXPECT_EQ(g->ntotalnodes(), 2u);
    EXPECT_EQ(g->navailnodes(), 2u);
    EXPECT_TRUE(walk().empty());
    EXPECT_TRUE(g->cacheisunique());
}

TEST_F(WattleNodeTest, LastPageUnmapped)
{
    std::vector<pospos_t> n;
    for (int i = 0; i < 8; ++i)
        n.push_back(g->allocnode(1, 0));
    // From the top down each place is the last one when freed, so page 1 shrinks to nothing. It
    // holds the highest slot, so the directory gets shorter and no slot joins the chain.
    for (int i = 7; i >= 4; --i)
        ASSERT_TRUE(g->freenode(n[i]));
    EXPECT_EQ(g->npages(), 1u) << "the last slot left the directory";
    EXPECT_EQ(g->ntotalnodes(), 4u);
    EXPECT_TRUE(g->cacheisunique());
    // Page 0 is full, so this node needs a new page and the count returns to 2.
    const pospos_t again = g->allocnode(1, 0);
    EXPECT_EQ(g->npages(), 2u);
    EXPECT_EQ(plain(g->getnodename(again)), "");
}

TEST_F(WattleNodeTest, WalksSkipFreePlaces)
{
    std::vector<pospos_t> n;
    for (int i = 0; i < 10; ++i)
        n.push_back(g->allocnode(1, 0));
    // Places 0 and 2 of page 0 and places 1 and 2 of page 1 become free with a used place above
    // them, so neither page shrinks and the walk has gaps to step over.
    for (int i : {0, 2, 5, 6})
        ASSERT_TRUE(g->freenode(n[i]));
    EXPECT_EQ(walk(), pick(n, {1, 3, 4, 7, 8, 9}));
    // The id follows places, not walk order: id 3 is page 0, place 3, although that node is second
    // in the walk. An id far past the last page gives nil.
    EXPECT_EQ(g->getnodebyid(3), n[3]);
    EXPECT_TRUE(g->getnodebyid(0xFFFFFFFFu).isnil());
}

// Page 1 of three emptied: its slot joins the free chain, walks pass over
// it, and the next page taken reuses it.
TEST_F(WattleNodeTest, WalkOverFreedPageSlot)
{
    std::vector<pospos_t> n;
    for (int i = 0; i < 12; ++i)
        n.push_back(g->allocnode(1, 0));
    // Page 1 is emptied from the top while page 2 is in use, so its slot stays counted in npages
    // and becomes the head of the free chain.
    for (int i = 7; i >= 4; --i)
        ASSERT_TRUE(g->freenode(n[i]));
    EXPECT_EQ(g->npages(), 3u);
    EXPECT_EQ(g->freehead(), 1u);
    EXPECT_FALSE(g->isallocd(n[4])) << "an address on the freed slot";
    EXPECT_EQ(g->getnodename(n[4]), string_t());
    EXPECT_EQ(walk(), pick(n, {0, 1, 2, 3, 8, 9, 10, 11}));
    EXPECT_TRUE(g->cacheisunique());
    // Pages 0 and 2 are full, so the first of these nodes needs a page and gets slot 1 back from
    // the chain; four nodes then fill it.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(g->allocnode(1, 0).isnotnil());
    EXPECT_EQ(g->npages(), 3u) << "the free slot was taken";
    // Page 0 never joins the chain, which lets 0 stand for an empty one.
    EXPECT_EQ(g->freehead(), 0u);
    EXPECT_EQ(walk().size(), 12u);
    EXPECT_TRUE(g->cacheisunique());
}

// Every node of page 0 freed while page 1 is in use: walking, purging the
// graph and cloning its version all work.
TEST_F(WattleNodeTest, PageZeroEmptiedThenWalkPurgeClone)
{
    struct case_s {
        const char* what;
        std::vector<int> order;
    };
    // The orders leave page 0 in different states. From the top each place leaves the page and
    // none remains. From the bottom places 0, 1 and 2 become free first and just place 3 is cut
    // off, leaving three free places. In both cases the page stays mapped.
    const case_s cases[] = {{"from the top", {3, 2, 1, 0}}, {"from the bottom", {0, 1, 2, 3}}};
    for (const auto& k : cases) {
        wattleprobe_t h(text(k.what), db);
        ASSERT_TRUE(h.createwattle(cinfo(4)));
        std::vector<pospos_t> n;
        // Four nodes fill page 0 and two go to page 1, so n[4], which has no name, and n[5] are
        // the ones that outlive the frees.
        for (int i = 0; i < 6; ++i)
            n.push_back(h.allocnode(1, 0));
        ASSERT_TRUE(h.setnodename(n[5], text("last")));
        for (int i : k.order)
            ASSERT_TRUE(h.freenode(n[i])) << k.what;
        EXPECT_EQ(h.npages(), 2u) << k.what;
        std::vector<std::string> names;
        for (pospos_t m = h.pickfirst(); m.isnotnil(); m = h.pickafter(m))
            names.push_back(plain(h.getnodename(m)));
        EXPECT_EQ(names, (std::vector<std::string>{"", "last"})) << k.what;
        ASSERT_TRUE(h.commitupdates()) << k.what;
        // Made after the commit. Selecting the new version and counting its nodes shows that the
        // emptied page 0 was carried over along with page 1.
        const xword_t v = h.createversion(0);
        ASSERT_NE(v, wattle_t::noversion) << k.what;
        ASSERT_TRUE(h.selectversion(v)) << k.what;
        EXPECT_EQ(h.nallocdnodes(), 2u) << k.what;
        EXPECT_EQ(plain(h.getnodename(h.pickafter(h.pickfirst()))), "last") << k.what;
        ASSERT_TRUE(h.purgewattle()) << k.what;
        EXPECT_EQ(entryof(k.what), 0u) << k.what;
    }
}

TEST_F(WattleNodeTest, ChainCounts)
{
    const pospos_t a = g->allocnode(1, 0);
    const pospos_t b = g->allocnode(1, 0);
    const pospos_t c = g->allocnode(1, 0);
    const pospos_t s = g->allocnode(1, 0);
    ASSERT_TRUE(g->link(a, 0, b));
    ASSERT_TRUE(g->link(b, 0, c));
    struct case_s {
        const char* what;
        pospos_t from, to, stop;
        xword_t count, want;
    };
    // The count includes both ends, so a to c is 3 and a node to itself is 1. Reaching the stop
    // node or a nil edge before the target gives 0. The cap is returned as it stands: 2 does not
    // tell that the target was reached.
    const case_s cases[] = {
        {"to itself", a, a, s, 5, 1},
        {"a to c", a, c, s, 5, 3},
        {"capped at 2", a, c, s, 2, 2},
        {"stopped at b", a, c, b, 5, 0},
        {"count 0", a, c, s, 0, 0},
        {"chain ends in a nil edge", a, s, wattle_t::nilnode(), 5, 0},
        {"no such edge", a, c, s, 5, 0},
    };
    for (const auto& k : cases) {
        // The nodes have a single edge, index 0, so index 1 does not exist; the result is 0 and
        // nothing is raised.
        const xword_t edge = std::string(k.what) == "no such edge" ? 1 : 0;
        EXPECT_EQ(g->getnodecount(k.from, k.to, k.stop, edge, k.count), k.want) << k.what;
    }
}

TEST_F(WattleNodeTest, CapacityAndChains)
{
    // Capacity is rounded up to whole pages: 10 places at 4 a page take 3 pages, which make 12. A
    // later request for 5 is already met and does not give pages back.
    ASSERT_TRUE(g->setcapacity(10, false));
    EXPECT_EQ(g->ntotalnodes(), 12u);
    EXPECT_EQ(g->navailnodes(), 12u);
    ASSERT_TRUE(g->setcapacity(5, false));
    EXPECT_EQ(g->ntotalnodes(), 12u) << "room enough: nothing";
    EXPECT_EQ(g->npages(), 3u);

    const pospos_t head = g->allocnode(1, 1);
    // With false the three new nodes follow head along edge 0 and the end of the chain is
    // returned, so head to last counts 4.
    const pospos_t last = g->allocnodes(rvalue_t(xword_t(9)), 0, head, 0, 3, false);
    EXPECT_EQ(g->getnodecount(head, last, wattle_t::nilnode(), 0, 10), 4u);
    xword_t v = 0;
    ASSERT_TRUE(g->getvalue(last, 0, lvalue_t(v)));
    EXPECT_EQ(v, 9u);
    // With true the new nodes go in front of head and the first of them is returned. Two in front,
    // head and three behind make 6.
    const pospos_t back = g->allocnodes(head, 0, 2, true);
    EXPECT_EQ(g->getnodecount(back, last, wattle_t::nilnode(), 0, 10), 6u) << "back -> y -> head -> ... -> last";
    EXPECT_EQ(g->allocnodes(head, 0, 0, false), head);
    pospos_t inner = g->peep(head, 0);
    // The first node of the run must have no source. The refusal comes before anything is freed,
    // so the count is still 6.
    EXPECT_TRUE(raises([&] { g->freenodes(inner, 0, 2); }, "podwtp", err::already)) << "head points at it";
    EXPECT_EQ(g->nallocdnodes(), 6u);
    // Nothing points at back, and freeing it cuts its edge to the second node, which can then be
    // freed too. The run stops after 2 nodes, so head and the chain behind it remain.
    pospos_t first = back;
    EXPECT_EQ(g->freenodes(first, 0, 2), 2u);
    EXPECT_TRUE(first.isnil());
    EXPECT_EQ(g->nallocdnodes(), 4u);
    EXPECT_TRUE(g->issource(head));
    // Unlike freenode, this takes nodes that still have sources: the chain from head is linked
    // when it runs, and both counters end at 0.
    ASSERT_TRUE(g->freeall());
    EXPECT_EQ(g->nallocdnodes(), 0u);
    EXPECT_EQ(g->nlinkdnodes(), 0u);
    EXPECT_TRUE(g->pickfirst().isnil());
}

// Slot data between two graphs touches one page in each; within one graph
// two pages.
TEST_F(WattleNodeTest, SwapAndCopyData)
{
    wattleprobe_t h(text("h"), db);
    ASSERT_TRUE(h.createwattle(cinfo(4)));
    const pospos_t a = g->allocnode(rvalue_t(xword_t(1)), 0, 1, 1);
    const pospos_t b = h.allocnode(rvalue_t(xword_t(2)), 0, 1, 2);
    // The whole set of slots changes hands, not just the values: a had one slot and b two, so a
    // ends up with two.
    ASSERT_TRUE(g->swapdata(a, h, b));
    EXPECT_EQ(g->budget(), 0u);
    EXPECT_EQ(h.budget(), 0u);
    xword_t v = 0;
    ASSERT_TRUE(g->getvalue(a, 0, lvalue_t(v)));
    EXPECT_EQ(v, 2u);
    EXPECT_EQ(g->getnslots(a), 2u);
    ASSERT_TRUE(h.getvalue(b, 0, lvalue_t(v)));
    EXPECT_EQ(v, 1u);
    // c starts without slots, so the copy has to bring the slot count along with the data. The
    // source graph is passed even when it is the same graph.
    const pospos_t c = g->allocnode(1, 0);
    ASSERT_TRUE(g->copydata(c, *g, a));
    EXPECT_EQ(g->getnslots(c), 2u);
    ASSERT_TRUE(g->getvalue(c, 0, lvalue_t(v)));
    EXPECT_EQ(v, 2u);
    // h holds one node, at place 0, so place 3 of its page is free and the swap is refused.
    EXPECT_TRUE(raises([&] { g->swapdata(a, h, wattle_t::makenode(0, pos_t(0, 3))); }, "podwtl", err::nodekind));
}

} // namespace brm
