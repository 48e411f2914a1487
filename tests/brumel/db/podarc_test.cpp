// Tests of the archive tree: the empty and one-node trees, breadth-first
// numbering and slot access by index, the structural queries and checks,
// every sibling reordering against the chain it must leave, the refusals of
// setnext and setprev, the order of slot addresses, and walks over a
// damaged file whose edges form a cycle.
#include "podwtl.probe.h"

#include "brumel/db/podarc.h"

#include <map>
#include <string>
#include <vector>

namespace brm {

// Constructing the archive works as in archive_t. The second using-declaration makes setroot
// public, so the fixture can assign the root directly, and can also assign a nil one.
class archprobe_t : public archive_t {
public:
    using archive_t::archive_t;
    using archive_t::setroot;
};

// The helpers build small trees edge by edge and record each node's position under its name in
// nodes, so the tests can refer to nodes by letter. Names must be unique within a tree, because a
// repeated name replaces the earlier entry. A test that builds a second tree must clear the map
// first, since the old positions belong to the old tree.
class ArchiveTree : public WattleBase {
protected:
    void SetUp() override
    {
        // The base goes first because the archive is constructed over db, which this fixture does
        // not declare itself. TearDown runs in the opposite order, so the archive is gone before
        // the base is torn down.
        WattleBase::SetUp();
        a = std::make_unique<archprobe_t>(text("arch"), db);
        ASSERT_TRUE(a->create(cinfo(4)));
    }
    void TearDown() override
    {
        a.reset();
        WattleBase::TearDown();
    }
    // A node named name with two slots, made the root.
    pospos_t makeroot(const char* name)
    {
        // Two slots means valid slot indices 0 and 1; the bounds checks in SlotsByIndex rely on 2
        // being the first index refused.
        const pospos_t r = a->allocnode(archive_t::nedges, 2);
        EXPECT_TRUE(a->setnodename(r, text(name)));
        a->setroot(r);
        nodes[name] = r;
        return r;
    }
    // A node named name with two slots, linked in as parent's last child.
    pospos_t addchild(const pospos_t& parent, const char* name)
    {
        const pospos_t c = a->allocnode(archive_t::nedges, 2);
        EXPECT_TRUE(a->setnodename(c, text(name)));
        // A link call here sets one direction only, so the up edge and its counterpart from the
        // parent or the previous sibling are written separately. Leaving one out builds a tree
        // that children() reports as broken.
        EXPECT_TRUE(a->link(c, archive_t::up_edge, parent));
        const pospos_t d = a->down(parent);
        // A first child hangs from the parent's down edge and keeps a nil prev. A later child
        // leaves down alone and is chained behind the last sibling: adding y under r finds x, sees
        // that x has no next, then sets x's next to y and y's prev to x.
        if (d.isnil()) {
            EXPECT_TRUE(a->link(parent, archive_t::down_edge, c));
        } else {
            pospos_t l = d;
            while (a->next(l).isnotnil())
                l = a->next(l);
            EXPECT_TRUE(a->link(l, archive_t::next_edge, c));
            EXPECT_TRUE(a->link(c, archive_t::prev_edge, l));
        }
        nodes[name] = c;
        return c;
    }
    // The root r with children x and y, and x's child z.
    void xyz()
    {
        const pospos_t r = makeroot("r");
        // The inner call returns x, which becomes the parent of z. Nodes are therefore allocated
        // in the order r, x, z, y, which differs from the breadth-first order r, x, y, z, so a
        // numbering that merely followed allocation would fail the tests.
        addchild(addchild(r, "x"), "z");
        addchild(r, "y");
    }
    // The root r with children a, b, c and d.
    void abcd()
    {
        const pospos_t r = makeroot("r");
        for (const char* n : {"a", "b", "c", "d"})
            addchild(r, n);
    }
    // The names of parent's children, first to last, after checking that
    // every link of the chain has its partner.
    ::testing::AssertionResult children(const pospos_t& parent, const std::string& want)
    {
        std::string got;
        // Starts out nil, which makes the first child pass only if its prev is nil; after that
        // each node's prev must be the node just visited.
        pospos_t before;
        for (pospos_t c = a->down(parent); c.isnotnil(); c = a->next(c)) {
            if (a->up(c) != parent)
                return ::testing::AssertionFailure() << plain(a->getnodename(c)) << " has another parent";
            if (a->prev(c) != before)
                return ::testing::AssertionFailure() << plain(a->getnodename(c)) << " has a wrong prev";
            got += plain(a->getnodename(c));
            before = c;
            // Names are one letter long, so this stops the walk at the 17th child. It bounds a
            // chain that runs on without tripping the up or prev checks.
            if (got.size() > 16)
                return ::testing::AssertionFailure() << "the chain does not end";
        }
        if (got != want)
            return ::testing::AssertionFailure() << "children " << got << ", expected " << want;
        return ::testing::AssertionSuccess();
    }
    // at() throws for a name that was not built, where operator[] would quietly insert a default
    // position. The reference is valid until nodes is cleared or the entry erased.
    const pospos_t& n(const char* name) { return nodes.at(name); }

    std::unique_ptr<archprobe_t> a;
    std::map<std::string, pospos_t> nodes;
};

TEST_F(ArchiveTree, EmptyAndUnopened)
{
    // Allocated but neither linked nor made the root. The archive must still count as empty, which
    // shows that the root decides emptiness and not the existence of nodes.
    const pospos_t loose = a->allocnode(archive_t::nedges, 0);
    EXPECT_TRUE(a->isempty());
    EXPECT_TRUE(a->getroot().isnil());
    EXPECT_FALSE(a->isodd());
    EXPECT_TRUE(a->down().isnil());
    EXPECT_TRUE(a->downl().isnil());
    EXPECT_TRUE(a->getnodeat(0).isnil());
    EXPECT_EQ(a->getoffsetof(loose), archive_t::nooffset);
    a->chkisempty();
    EXPECT_TRUE(raises([&] { a->chknotempty(); }, "podarc", err::nodata));

    // Neither created nor opened: the queries answer as for an empty archive instead of raising an
    // error.
    archive_t closed(text("other"), db);
    EXPECT_TRUE(closed.getroot().isnil()) << "not opened";
    EXPECT_TRUE(closed.isempty());
    EXPECT_TRUE(raises([&] { closed.chknotempty(); }, "podarc", err::nodata));
}

TEST_F(ArchiveTree, OneNode)
{
    const pospos_t r = makeroot("r");
    EXPECT_EQ(a->getroot(), r);
    EXPECT_FALSE(a->isempty());
    EXPECT_TRUE(a->isodd());
    EXPECT_TRUE(a->isleaf(r));
    EXPECT_TRUE(a->isroot(r));
    // The root has no next sibling, yet it counts as neither a first nor a last child, because it
    // is nobody's child.
    EXPECT_FALSE(a->isdown(r));
    EXPECT_FALSE(a->islast(r));
    EXPECT_FALSE(a->isintern(r));
    // The two calls differ for a node without siblings: first gives nil here, while last gives the
    // node itself.
    EXPECT_TRUE(a->first(r).isnil());
    EXPECT_EQ(a->last(r), r);
    EXPECT_EQ(a->getnodeat(0), r);
    EXPECT_TRUE(a->getnodeat(1).isnil());
    EXPECT_EQ(a->getoffsetof(r), 0u);
    a->chknotempty();
    EXPECT_TRUE(raises([&] { a->chkisempty(); }, "podarc", err::illegal));

    // The node r is not freed, only detached from the root.
    a->setroot(wattle_t::nilnode());
    EXPECT_TRUE(a->isempty()) << "a nil root empties the archive";
}

// The root survives a commit and reopen in directory item 0.
TEST_F(ArchiveTree, RootIsStored)
{
    xyz();
    ASSERT_TRUE(a->commitupdates());
    ASSERT_TRUE(a->closewattle());
    reopen();
    // A fresh object over the reopened database, opened under the same name and not created again.
    // The checks start from getroot and down, not from the positions saved in nodes, so they use
    // only what was stored.
    a = std::make_unique<archprobe_t>(text("arch"), db);
    ASSERT_TRUE(a->open(wattleoinfo_t()));
    const pospos_t r = a->getroot();
    ASSERT_TRUE(r.isnotnil());
    EXPECT_EQ(plain(a->getnodename(r)), "r");
    EXPECT_TRUE(children(r, "xy"));
    EXPECT_TRUE(children(a->down(r), "z"));
}

TEST_F(ArchiveTree, BreadthFirstNumbering)
{
    xyz();
    struct at_s {
        xword_t index;
        const char* start; // nullptr: from the root
        const char* want;  // nullptr: nil
    };
    // Indices count level by level from the start node, which is itself 0. From the root, y is 2
    // and z is 3; a depth-first count would swap them. From x only its own subtree counts, so z is
    // 1 and index 2 is already past the end.
    const at_s ats[] = {
        {0, nullptr, "r"}, {1, nullptr, "x"}, {2, nullptr, "y"}, {3, nullptr, "z"},
        {4, nullptr, nullptr}, {0, "x", "x"}, {1, "x", "z"}, {2, "x", nullptr},
        {0, "z", "z"}, {1, "z", nullptr},
    };
    for (const at_s& c : ats) {
        const pospos_t got = c.start ? a->getnodeat(c.index, n(c.start)) : a->getnodeat(c.index);
        if (c.want)
            EXPECT_EQ(got, n(c.want)) << c.index << " below " << (c.start ? c.start : "root");
        else
            EXPECT_TRUE(got.isnil()) << c.index << " below " << (c.start ? c.start : "root");
    }
    struct of_s {
        const char* node;
        const char* start; // nullptr: from the root
        xword_t want;
    };
    // The inverse of the table above. A node outside the start node's subtree, such as r or y seen
    // from x, gives nooffset and raises no error.
    const of_s ofs[] = {
        {"r", nullptr, 0}, {"x", nullptr, 1}, {"y", nullptr, 2}, {"z", nullptr, 3},
        {"z", "x", 1}, {"x", "x", 0}, {"r", "x", archive_t::nooffset}, {"y", "x", archive_t::nooffset},
    };
    for (const of_s& c : ofs) {
        const xword_t got = c.start ? a->getoffsetof(n(c.node), n(c.start)) : a->getoffsetof(n(c.node));
        EXPECT_EQ(got, c.want) << c.node << " below " << (c.start ? c.start : "root");
    }
    // An index past the end yields nil, but a nil start node is an error.
    EXPECT_TRUE(raises([&] { a->getnodeat(1, wattle_t::nilnode()); }, "podwtl", err::nodekind));
}

TEST_F(ArchiveTree, SlotsByIndex)
{
    xyz();
    // The optional start node sits between the node index and the slot index. The values are
    // written through one start and read back through the other, so both forms must reach the same
    // node.
    EXPECT_TRUE(a->setvalueat(3, 1, rvalue_t(xword_t(77))));
    EXPECT_TRUE(a->setvalueat(1, n("x"), 0, rvalue_t(xword_t(5))));
    xword_t v = 0;
    ASSERT_TRUE(a->getvalueat(1, n("x"), 1, lvalue_t(v)));
    EXPECT_EQ(v, 77u) << "z is 3 from the root and 1 from x";
    ASSERT_TRUE(a->getvalueat(3, 0, lvalue_t(v)));
    EXPECT_EQ(v, 5u);
    union_t u;
    // Reading a slot that was not written succeeds and hands back an item without data.
    ASSERT_TRUE(a->getitemat(2, 1, u));
    EXPECT_FALSE(u.hasdata());
    ASSERT_TRUE(a->setitemat(2, n("r"), 1, union_t(rvalue_t(xword_t(9)))));
    ASSERT_TRUE(a->getitemat(2, 1, u));
    EXPECT_TRUE(u.hasdata());

    // Reading past the slot count returns false, whereas writing past it raises a bounds error.
    EXPECT_FALSE(a->getitemat(1, 2, u)) << "slot count reached";
    EXPECT_FALSE(a->getvalueat(1, 2, lvalue_t(v)));
    EXPECT_TRUE(raises([&] { a->setvalueat(1, 2, rvalue_t(xword_t(1))); }, "podwtp", err::bounds));
    EXPECT_TRUE(raises([&] { a->setitemat(1, 2, u); }, "podwtp", err::bounds));
    // The four nodes have indices 0 to 3, so 4 finds no node. Unlike a bad slot index, this raises
    // an error even when reading.
    EXPECT_TRUE(raises([&] { a->getitemat(4, 0, u); }, "podwtl", err::nodekind)) << "index past the end";
    EXPECT_TRUE(raises([&] { a->setvalueat(2, n("x"), 0, rvalue_t(xword_t(1))); }, "podwtl", err::nodekind));
}

TEST_F(ArchiveTree, QueriesAndChecks)
{
    xyz();
    struct q_s {
        const char* node;
        bool leaf, root, down, last, intern;
    };
    // z is an only child and so is both first and last. Only x is intern: it has a child and is
    // not the root, while r has children but is the root.
    const q_s qs[] = {
        {"r", false, true, false, false, false},
        {"x", false, false, true, false, true},
        {"y", true, false, false, true, false},
        {"z", true, false, true, true, false},
    };
    for (const q_s& c : qs) {
        const pospos_t& p = n(c.node);
        EXPECT_EQ(a->isleaf(p), c.leaf) << c.node;
        EXPECT_EQ(a->isroot(p), c.root) << c.node;
        EXPECT_EQ(a->isdown(p), c.down) << c.node;
        EXPECT_EQ(a->islast(p), c.last) << c.node;
        EXPECT_EQ(a->isintern(p), c.intern) << c.node;
        // Expects f to raise exactly when ok is false, so every check is tried on nodes it must
        // accept and on nodes it must refuse.
        const auto check = [&](bool ok, auto f, const char* what) {
            const bool raised = raises(f, "podarc", err::nodekind);
            EXPECT_EQ(raised, !ok) << what << " " << c.node;
        };
        check(c.leaf, [&] { a->chkisleaf(p); }, "chkisleaf");
        check(!c.leaf, [&] { a->chkisnotleaf(p); }, "chkisnotleaf");
        check(c.root, [&] { a->chkisroot(p); }, "chkisroot");
        check(!c.root, [&] { a->chkisnotroot(p); }, "chkisnotroot");
        check(c.down, [&] { a->chkisdown(p); }, "chkisdown");
        check(c.last, [&] { a->chkislast(p); }, "chkislast");
    }
    struct s_s {
        const char *p, *q;
        bool want;
    };
    // The relation is symmetric, but a node is not its own sibling.
    const s_s ss[] = {{"x", "y", true}, {"y", "x", true}, {"x", "x", false},
                      {"x", "z", false}, {"r", "x", false}, {"z", "r", false}};
    for (const s_s& c : ss) {
        EXPECT_EQ(a->hassiblings(n(c.p), n(c.q)), c.want) << c.p << " " << c.q;
        EXPECT_EQ(raises([&] { a->chkhassiblings(n(c.p), n(c.q)); }, "podarc", err::nodekind), !c.want)
            << c.p << " " << c.q;
    }
    EXPECT_EQ(a->first(n("y")), n("x"));
    EXPECT_EQ(a->last(n("x")), n("y"));
    EXPECT_EQ(a->downl(n("r")), n("y"));
    EXPECT_EQ(a->downl(), n("y"));
    EXPECT_EQ(a->down(), n("x"));
    EXPECT_TRUE(a->downl(n("y")).isnil());
    EXPECT_TRUE(raises([&] { a->isleaf(wattle_t::nilnode()); }, "podwtl", err::nodekind));
}

// Each reordering of four children leaves the chain named, with every
// up, down, next and prev edge agreeing.
TEST_F(ArchiveTree, Reorder)
{
    struct case_s {
        const char* op;
        const char* node;
        const char* anchor;
        const char* want;
    };
    // For next and prev the node is taken out and put back right after or before the anchor: next
    // a c goes from abcd to bcd to bcad. Moves that change nothing are included, such as fwd on
    // the last child, bwd on the first, and next b a, where b already follows a.
    const case_s cases[] = {
        {"fwd", "a", nullptr, "bacd"},  {"fwd", "b", nullptr, "acbd"},  {"fwd", "c", nullptr, "abdc"},
        {"fwd", "d", nullptr, "abcd"},  {"bwd", "a", nullptr, "abcd"},  {"bwd", "b", nullptr, "bacd"},
        {"bwd", "d", nullptr, "abdc"},  {"last", "a", nullptr, "bcda"}, {"last", "b", nullptr, "acdb"},
        {"last", "d", nullptr, "abcd"}, {"first", "d", nullptr, "dabc"}, {"first", "b", nullptr, "bacd"},
        {"first", "a", nullptr, "abcd"}, {"next", "a", "c", "bcad"},    {"next", "d", "a", "adbc"},
        {"next", "a", "d", "bcda"},     {"next", "b", "a", "abcd"},     {"next", "c", "a", "acbd"},
        {"prev", "d", "a", "dabc"},     {"prev", "a", "d", "bcad"},     {"prev", "c", "d", "abcd"},
        {"prev", "a", "c", "bacd"},     {"prev", "d", "b", "adbc"},
    };
    for (const case_s& c : cases) {
        // Each case starts from a fresh abcd, so an earlier reordering cannot influence the
        // result. The recorded names are cleared along with the freed nodes.
        a->freeall();
        nodes.clear();
        abcd();
        const std::string op = c.op;
        const pospos_t& p = n(c.node);
        if (op == "fwd")
            a->setfwd(p);
        else if (op == "bwd")
            a->setbwd(p);
        else if (op == "last")
            a->setlast(p);
        else if (op == "first")
            a->setfirst(p);
        else if (op == "next")
            a->setnext(p, n(c.anchor));
        else
            a->setprev(p, n(c.anchor));
        EXPECT_TRUE(children(n("r"), c.want)) << op << " " << c.node << " " << (c.anchor ? c.anchor : "");
        // Moving children must not give the root siblings or a parent.
        EXPECT_TRUE(a->next(n("r")).isnil() && a->prev(n("r")).isnil() && a->up(n("r")).isnil());
    }
}

TEST_F(ArchiveTree, MovesBetweenNonSiblingsRefused)
{
    xyz();
    // A node with itself, parent with child in both directions, and two nodes under different
    // parents.
    const char* pairs[][2] = {{"x", "x"}, {"x", "z"}, {"z", "y"}, {"r", "x"}, {"x", "r"}};
    for (const auto& pr : pairs) {
        EXPECT_TRUE(raises([&] { a->setnext(n(pr[0]), n(pr[1])); }, "podarc", err::nodekind))
            << "setnext " << pr[0] << " " << pr[1];
        EXPECT_TRUE(raises([&] { a->setprev(n(pr[0]), n(pr[1])); }, "podarc", err::nodekind))
            << "setprev " << pr[0] << " " << pr[1];
    }
    EXPECT_TRUE(children(n("r"), "xy")) << "nothing moved";
    EXPECT_TRUE(children(n("x"), "z"));
}

TEST_F(ArchiveTree, SlotAddressOrder)
{
    const pospos_t lo = wattle_t::makenode(0, pos_t(0, 1));
    const pospos_t hi = wattle_t::makenode(0, pos_t(0, 2));
    struct case_s {
        archnodesl_t x, y;
        cmp_t want;
    };
    // The archive id is compared first, then the node, then the slot: a higher node outweighs slot
    // 0 against 9, and a higher id outweighs both. 0xFFFFFFFF must sort above 1, which a signed
    // comparison would get wrong. In the last case the ids are equal and the nil node sorts after
    // a real one.
    const case_s cases[] = {
        {archnodesl_t(1, lo, 0), archnodesl_t(1, lo, 1), cmp_lt},
        {archnodesl_t(1, lo, 7), archnodesl_t(1, lo, 7), cmp_eq},
        {archnodesl_t(1, hi, 0), archnodesl_t(1, lo, 9), cmp_gt},
        {archnodesl_t(1, hi, 9), archnodesl_t(2, lo, 0), cmp_lt},
        {archnodesl_t(0xFFFFFFFFu, lo, 0), archnodesl_t(1, hi, 9), cmp_gt},
        {archnodesl_t(), archnodesl_t(0, lo, 0), cmp_gt},
    };
    for (const case_s& c : cases) {
        EXPECT_EQ(c.x.comparewith(c.y).getcmp(), c.want) << c.x.archid << "/" << c.x.slot;
        // Swapping the operands must give the reversed result, with equal staying equal.
        EXPECT_EQ(c.y.comparewith(c.x).getcmp(), (~bias_t(c.want)).getcmp());
    }
    const archnodesl_t d;
    EXPECT_EQ(d.archid, 0u);
    EXPECT_EQ(d.slot, 0u);
    EXPECT_TRUE(d.node.isnil());
    EXPECT_EQ(d.comparewith(d).getcmp(), cmp_eq);
}

// A damaged file whose edges form a cycle: every walk over the stored
// edges ends with an error instead of looping.
TEST_F(ArchiveTree, CycleEndsWalks)
{
    struct case_s {
        const char* what;
        const char* from;
        xword_t edge;
        const char* to;
    };
    // Each case redirects one edge of the xyz tree without its partner. With y's next set to x,
    // the sibling walk runs x, y, x, y; with z's down set to r, descending leads back to the root.
    const case_s cases[] = {
        {"sibling ring", "y", archive_t::next_edge, "x"},
        {"child names the root", "z", archive_t::down_edge, "r"},
        {"sibling names itself", "y", archive_t::next_edge, "y"},
    };
    for (const case_s& c : cases) {
        nodes.clear();
        a = std::make_unique<archprobe_t>(text(c.what), db);
        ASSERT_TRUE(a->create(cinfo(4)));
        xyz();
        // Reached by no walk, so finding its offset walks the whole cycle.
        const pospos_t loose = a->allocnode(archive_t::nedges, 0);
        ASSERT_TRUE(a->link(n(c.from), c.edge, n(c.to)));
        // Committing and reopening makes the walks below run over the damaged edges as stored.
        ASSERT_TRUE(a->commitupdates());
        ASSERT_TRUE(a->closewattle());
        reopen();
        a = std::make_unique<archprobe_t>(text(c.what), db);
        ASSERT_TRUE(a->open(wattleoinfo_t())) << c.what;
        const pospos_t r = a->getroot();
        ASSERT_TRUE(r.isnotnil()) << c.what;
        // The sound tree has four nodes and would answer nil for 100. With the cycle the walk does
        // not run out of nodes, so it must raise an error.
        EXPECT_TRUE(raises([&] { a->getnodeat(100); }, "podarc", err::format)) << c.what;
        EXPECT_TRUE(raises([&] { a->getoffsetof(loose); }, "podarc", err::format))
            << c.what;
        // downl and setlast follow the sibling chain, which is damaged only when a next edge was
        // redirected. In the down edge case the children of r are still x and y, and that chain
        // ends normally.
        if (c.edge == archive_t::next_edge) {
            EXPECT_TRUE(raises([&] { a->downl(); }, "podarc", err::format)) << c.what;
            EXPECT_TRUE(raises([&] { a->setlast(a->down()); }, "podarc", err::format)) << c.what;
        }
    }
}

} // namespace brm
