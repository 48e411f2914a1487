// A seeded random run of the page graph's node operations against a model
// of its nodes and pages: allocating, linking, cutting, naming, filling
// slots and freeing, with commits, closes and reopens. After every step the
// degrees, names, slots, walk, link count, free and total places equal the
// model's and no page position sits twice in the cache. The seed is
// printed; WATTLE_SEED reruns one.
#include "podwtl.probe.h"

#include <cstdlib>
#include <map>
#include <random>

namespace brm {
namespace {

// SeededRun passes this to cinfo and take gives a newly mapped page the same number of places. The
// two must agree, or the total and free counts drift apart at the first page mapped. At 4 places a
// page, the cap of 60 nodes can fill 15 pages.
constexpr xword_t rank = 4;
// An edge that points nowhere.
constexpr ucard_t nilkey = ~ucard_t(0);

// Edges hold keys rather than pointers, so erasing a node leaves other edges untouched. Whoever
// erases one must first set the edges that name it to nilkey, as the freeing step in SeededRun
// does.
struct mnode_t {
    std::string name;
    std::vector<ucard_t> edges; // target keys, nilkey for nil
    // The run stores values from 0 to 9999, so -1 cannot be mistaken for a stored item.
    std::vector<int32_t> slots; // -1 for an empty item
};

// Node places by page, the page slots of the directory, and the nodes.
struct model_t {
    // Per mapped page: its places, true when allocated.
    std::map<xword_t, std::vector<bool>> pages;
    // Page slots unmapped while a higher slot was in use. The set does not model the chain's
    // order: take accepts whichever of them the graph picks.
    std::set<xword_t> chain;
    // Counts mapped pages and chain slots together, so pages.size() + chain.size() equals npages
    // after take and release.
    xword_t npages = 0;
    std::map<ucard_t, mnode_t> nodes;

    // Drops the version from a node address. The map's ascending key order is also the order in
    // which check expects the walk to meet the nodes.
    static ucard_t key(const pospos_t& n) { return wattle_t::xtvnode(n).getascard(); }
    // Slots on the chain have no places here, so they add nothing to the free or the total count.
    xword_t navail() const
    {
        xword_t k = 0;
        for (const auto& [p, places] : pages)
            for (bool a : places)
                k += a ? 0 : 1;
        return k;
    }
    xword_t ntotal() const
    {
        xword_t k = 0;
        for (const auto& [p, places] : pages)
            k += xword_t(places.size());
        return k;
    }
    // Counts outgoing edges that are set, then edges from any node that arrive here. A node whose
    // single edge points to itself therefore has degree 2.
    xword_t degree(ucard_t k) const
    {
        xword_t d = 0;
        for (ucard_t e : nodes.at(k).edges)
            d += e != nilkey ? 1 : 0;
        for (const auto& [o, n] : nodes)
            for (ucard_t e : n.edges)
                d += e == k ? 1 : 0;
        return d;
    }
    xword_t nlinkd() const
    {
        xword_t c = 0;
        for (const auto& [k, n] : nodes)
            c += degree(k) != 0 ? 1 : 0;
        return c;
    }
    // A link from the node to itself counts as a source too, so such a node cannot be freed before
    // source() has run.
    bool hassources(ucard_t k) const
    {
        for (const auto& [o, n] : nodes)
            for (ucard_t e : n.edges)
                if (e == k)
                    return true;
        return false;
    }
    // The graph gave the place v to a new node: it must have been free, or
    // on a page just mapped in a free slot or at the end.
    ::testing::AssertionResult take(const pos_t& v)
    {
        const xword_t p = v.getsegment();
        const xword_t i = v.getoffset();
        // A page may be mapped just when no free place is left anywhere. With page 0 full and
        // npages 1, the next node must land on page 1 or the model reports a failure.
        if (navail() == 0) {
            if (pages.count(p) != 0 || (chain.count(p) == 0 && p != npages))
                return ::testing::AssertionFailure() << "page " << p << " was not free to map";
            // A slot taken off the chain was still counted in npages; a slot at the end is new and
            // raises it.
            if (!chain.erase(p))
                ++npages;
            pages[p] = std::vector<bool>(rank, false);
        }
        // Runs for a page just mapped as well. The size test also rejects places that release has
        // cut off, since a shrunken page does not grow back.
        auto it = pages.find(p);
        if (it == pages.end() || i >= it->second.size() || it->second[i])
            return ::testing::AssertionFailure() << "place " << p << ":" << i << " was not free";
        it->second[i] = true;
        return ::testing::AssertionSuccess();
    }
    // Mirrors how a page gives up a place. The last place leaves the page, any other stays as a
    // free place. From {used, free, used}, releasing place 2 leaves {used, free}: the free place
    // that is now last is not cut as well.
    void release(const pos_t& v)
    {
        const xword_t p = v.getsegment();
        std::vector<bool>& places = pages.at(p);
        const xword_t i = v.getoffset();
        if (i + 1 != places.size()) {
            places[i] = false;
            return;
        }
        places.pop_back();
        if (!places.empty())
            return;
        // The page has no places left. The last slot leaves the directory, a middle one joins the
        // chain, and page 0 with pages after it matches neither branch and stays mapped with no
        // places.
        if (p + 1 == npages) {
            pages.erase(p);
            --npages;
        } else if (p != 0) {
            pages.erase(p);
            chain.insert(p);
        }
    }
};

class WattleModelTest : public WattleBase {};

TEST_F(WattleModelTest, SeededRun)
{
    const char* given = std::getenv("WATTLE_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    std::printf("WattleModel seed %u\n", seed);
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 rng(seed);
    // Plain remainder instead of a standard distribution, whose results differ between library
    // implementations, so a seed repeats its steps elsewhere. n must not be 0.
    auto below = [&](size_t n) { return size_t(rng() % n); };

    auto g = std::make_unique<wattleprobe_t>(text("g"), db);
    ASSERT_TRUE(g->createwattle(cinfo(rank)));
    model_t m;
    xword_t verid = g->getverid();

    // Inverse of model_t::key. It relies on the version number staying the same through closes and
    // reopens, which the reopening step asserts.
    auto address = [&](ucard_t k) { return wattle_t::makenode(verid, pos_t(k)); };
    auto anynode = [&]() {
        auto it = m.nodes.begin();
        std::advance(it, below(m.nodes.size()));
        return it->first;
    };
    // An ASSERT in here leaves just the lambda, so the loop has to ask HasFatalFailure afterwards.
    auto check = [&](int step) {
        SCOPED_TRACE("step " + std::to_string(step) + " seed " + std::to_string(seed));
        ASSERT_EQ(g->nlinkdnodes(), m.nlinkd());
        ASSERT_EQ(g->navailnodes(), m.navail());
        ASSERT_EQ(g->ntotalnodes(), m.ntotal());
        ASSERT_EQ(g->npages(), m.npages);
        std::vector<ucard_t> walked;
        for (pospos_t n = g->pickfirst(); n.isnotnil(); n = g->pickafter(n))
            walked.push_back(model_t::key(n));
        std::vector<ucard_t> want;
        for (const auto& [k, n] : m.nodes)
            want.push_back(k);
        ASSERT_EQ(walked, want);
        for (const auto& [k, n] : m.nodes) {
            const pospos_t a = address(k);
            ASSERT_EQ(g->getdegree(a), m.degree(k)) << k;
            ASSERT_EQ(plain(g->getnodename(a)), n.name) << k;
            ASSERT_EQ(g->getnedges(a), n.edges.size()) << k;
            for (xword_t e = 0; e < n.edges.size(); ++e) {
                const pospos_t t = g->peep(a, e);
                ASSERT_EQ(t.isnil() ? nilkey : model_t::key(t), n.edges[e]) << k << " edge " << e;
            }
            ASSERT_EQ(g->getnslots(a), n.slots.size()) << k;
            for (xword_t s = 0; s < n.slots.size(); ++s) {
                union_t u;
                ASSERT_TRUE(g->getitem(a, s, u));
                ASSERT_EQ(u.hasdata() ? asi4(u) : -1, n.slots[s]) << k << " slot " << s;
            }
        }
        ASSERT_TRUE(g->cacheisunique());
    };

    for (int step = 0; step < 400; ++step) {
        // With no nodes the step is forced to allocate, which keeps anynode from drawing out of an
        // empty map.
        const size_t op = m.nodes.empty() ? 0 : below(100);
        // At 60 nodes a draw below 30 falls through to linking, so half of the draws link until a
        // node is freed.
        if (op < 30 && m.nodes.size() < 60) {
            const xword_t nedges = 1 + xword_t(below(3));
            const xword_t nslots = xword_t(below(3));
            const pospos_t n = g->allocnode(nedges, nslots);
            ASSERT_TRUE(n.isnotnil());
            ASSERT_TRUE(m.take(wattle_t::xtvnode(n)));
            m.nodes[model_t::key(n)] =
                mnode_t{"", std::vector<ucard_t>(nedges, nilkey), std::vector<int32_t>(nslots, -1)};
        } else if (op < 50) {
            // Both draws may give the same node, so self links occur. Linking over a set edge
            // drops its old target.
            const ucard_t a = anynode();
            const ucard_t b = anynode();
            const xword_t e = xword_t(below(m.nodes[a].edges.size()));
            ASSERT_TRUE(g->link(address(a), e, address(b)));
            m.nodes[a].edges[e] = b;
        } else if (op < 58) {
            const ucard_t a = anynode();
            const bool all = below(3) == 0;
            const xword_t e = all ? wattle_t::alledges : xword_t(below(m.nodes[a].edges.size()));
            ASSERT_TRUE(g->sink(address(a), e));
            for (xword_t i = 0; i < m.nodes[a].edges.size(); ++i)
                if (all || i == e)
                    m.nodes[a].edges[i] = nilkey;
        } else if (op < 66) {
            const ucard_t a = anynode();
            const std::string name = "n" + std::to_string(below(1000));
            ASSERT_TRUE(g->setnodename(address(a), text(name)));
            m.nodes[a].name = name;
        } else if (op < 76) {
            const ucard_t a = anynode();
            if (m.nodes[a].slots.empty())
                continue;
            const xword_t s = xword_t(below(m.nodes[a].slots.size()));
            const int32_t v = int32_t(below(10000));
            ASSERT_TRUE(g->setitem(address(a), s, u4(v)));
            m.nodes[a].slots[s] = v;
        } else if (op < 96) {
            // freenode sets the address it is given to nil, so it gets a copy and the key stays
            // usable for the model.
            const ucard_t a = anynode();
            pospos_t n = address(a);
            if (m.hassources(a)) {
                // The refusal must leave the graph unchanged. After source() the model clears the
                // same edges, those of the node itself included.
                ASSERT_TRUE(raises([&] { g->freenode(n); }, "podwtp", err::already));
                ASSERT_TRUE(g->source(n));
                for (auto& [o, other] : m.nodes)
                    for (ucard_t& e : other.edges)
                        if (e == a)
                            e = nilkey;
            }
            ASSERT_TRUE(g->freenode(n));
            ASSERT_TRUE(n.isnil());
            m.nodes.erase(a);
            m.release(pos_t(a));
        } else if (op < 98) {
            ASSERT_TRUE(g->commitupdates());
        } else {
            ASSERT_TRUE(g->closewattle());
            // The model is left alone here, so check compares the reopened graph with the state
            // before the close. In half of these steps the graph object is released before
            // reopen() and made anew with db after it.
            g = std::make_unique<wattleprobe_t>(text("g"), db);
            if (below(2) == 0) {
                g.reset();
                reopen();
                g = std::make_unique<wattleprobe_t>(text("g"), db);
            }
            ASSERT_TRUE(g->openwattle(wattleoinfo_t()));
            ASSERT_EQ(g->getverid(), verid);
        }
        check(step);
        if (HasFatalFailure())
            return;
    }
}

} // namespace
} // namespace brm
