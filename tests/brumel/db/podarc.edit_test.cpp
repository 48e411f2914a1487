// Tests of editing the archive tree, its walks and its paths: roots, every
// add and every removal against the tree it must leave, refused adds that
// leave nothing behind, copies of subtrees within and between archives,
// joining, planting and sub-archives; walk orders and levels with limits, the counts,
// value lists, search, sorting and shuffling of slot data, and walks over a
// damaged file that must end; paths of names both ways, with the names a
// created node must not get.
#include "podwtl.probe.h"

#include "brumel/db/podarc.h"

#include <map>
#include <string>
#include <vector>

namespace brm {

namespace {

// Shared fixture for the suites below. A test describes a tree as text, build() makes it in the
// archive a and records each position in nodes, the operation under test runs, and shape() or
// treeof() turns the result back into text to compare. A failed edge check puts a mark such as
// <up?> into that text, so broken links show up as a mismatch. Table tests call clear() before
// each build().
class ArchiveEditBase : public WattleBase {
protected:
    // A fatal failure in SetUp keeps the test body from running, so tests can take a as created
    // and empty.
    void SetUp() override
    {
        WattleBase::SetUp();
        a = std::make_unique<archive_t>(text("arch"), db);
        ASSERT_TRUE(a->create(cinfo(4)));
    }
    // The archive was constructed on db, so it is destroyed before the base class tears down.
    void TearDown() override
    {
        a.reset();
        WattleBase::TearDown();
    }
    // Builds a tree written as shape() writes it, say "r(a(c),b)": names
    // of one or more letters, children in brackets. Every node gets two
    // slots and is kept under the names of its way from the root ("r/a/c").
    void build(const std::string& text)
    {
        // Only the map is emptied here. On an archive that still has a root, makeroot would put
        // the old tree under the new root, so a second build needs clear() or an emptied archive
        // first.
        nodes.clear();
        size_t at = 0;
        const std::string name = word(text, at);
        const pospos_t r = a->makeroot(2);
        // The parameter text hides the fixture's text() function, hence the qualified call.
        ASSERT_TRUE(a->setnodename(r, DiskFileTest::text(name)));
        nodes[name] = r;
        children(text, at, r, name);
    }
    // The tree below node of archive x in the form build reads, after
    // checking that every edge has its partner: a child's up is its parent
    // and its prev the sibling before it. byvalue: each node shown by the
    // letter in its slot 0 (stamp) instead of its name.
    std::string shape(archive_t& x, const pospos_t& node, bool byvalue, int depth = 0)
    {
        std::string s = label(x, node, byvalue);
        // Starts as nil, so the first child is required to have no prev; after that it trails c by
        // one sibling.
        pospos_t before;
        std::string inner;
        int guard = 0;
        for (pospos_t c = x.down(node); c.isnotnil(); c = x.next(c)) {
            if (x.up(c) != node)
                return s + "<up?>";
            if (x.prev(c) != before)
                return s + "<prev?>";
            // Bounds the check itself: more than 64 children of one node, or nesting beyond 64,
            // ends with a mark instead of running on. Trees in these tests must stay below that.
            if (++guard > 64 || depth > 64)
                return s + "<loop>";
            inner += (inner.empty() ? "" : ",") + shape(x, c, byvalue, depth + 1);
            before = c;
        }
        return inner.empty() ? s : s + "(" + inner + ")";
    }
    // The whole tree of x; the root has no up, next or prev.
    std::string treeof(archive_t& x, bool byvalue)
    {
        const pospos_t r = x.getroot();
        if (r.isnil())
            return "";
        if (x.up(r).isnotnil() || x.next(r).isnotnil() || x.prev(r).isnotnil())
            return "<root edges?>";
        return shape(x, r, byvalue);
    }
    std::string tree() { return treeof(*a, false); }
    // Slot 0 of every built node holds the last letter of its name.
    void stamp()
    {
        for (const auto& [key, node] : nodes)
            ASSERT_TRUE(a->setvalue(node, 0, rvalue_t(xword_t(key.back()))));
    }
    // Every node freed and no root.
    void clear()
    {
        ASSERT_TRUE(a->freeall());
        // The root position is a stored value apart from the nodes. Left naming a freed node, it
        // would be taken for an old root by the next makeroot.
        a->setdlsvalue(archive_t::rootitem, rvalue_t(wattle_t::nilnode()));
        nodes.clear();
    }
    // The names a walk returns, each with the level it reports.
    std::string walk(bool breadth, const pospos_t& start, xword_t limit)
    {
        std::string out;
        xword_t level = 0;
        // Stops after 63 nodes, so a walk that fails to end makes a wrong string and not a hanging
        // test.
        int guard = 0;
        if (breadth) {
            queue_t q = a->bfstart(start);
            for (pospos_t x = a->bfnext(q, level, limit); x.isnotnil() && ++guard < 64; x = a->bfnext(q, level, limit))
                out += plain(a->getnodename(x)) + std::to_string(level) + " ";
        } else {
            stack_t s = a->dfstart(start);
            for (pospos_t x = a->dfnext(s, level, limit); x.isnotnil() && ++guard < 64; x = a->dfnext(s, level, limit))
                out += plain(a->getnodename(x)) + std::to_string(level) + " ";
        }
        return out;
    }
    // An unknown key throws std::out_of_range. The reference points into the map, so it holds
    // until clear() or the next build().
    const pospos_t& n(const std::string& key) { return nodes.at(key); }
    path_t stdpath(const std::string& s) { return path_t(text(s), true); }

    std::unique_ptr<archive_t> a;
    // Key is the way from the root, value the node's position in a. Edits do not update it: after
    // a removal the entries of freed nodes remain and must not be used.
    std::map<std::string, pospos_t> nodes;

private:
    // By value, an empty slot 0 or a zero in it shows as "?". That is how the new top made by
    // joining two trees appears, since nothing is stored in it.
    static std::string label(archive_t& x, const pospos_t& node, bool byvalue)
    {
        if (!byvalue)
            return plain(x.getnodename(node));
        xword_t v = 0;
        return x.getvalue(node, 0, lvalue_t(v)) && v != 0 ? std::string(1, char(v)) : "?";
    }
    // Leaves at on the first character that is not a letter, and returns "" if there is no letter
    // at at. The cast is needed because isalpha is undefined for negative char values.
    static std::string word(const std::string& t, size_t& at)
    {
        const size_t from = at;
        while (at < t.size() && std::isalpha(static_cast<unsigned char>(t[at])))
            ++at;
        return t.substr(from, at - from);
    }
    // Recursive descent over one bracketed list; at is shared by all levels. For "r(a(c),b)" it
    // enters at 1, reads a and recurses at 3, where c is read and the inner ')' at 5 skipped. Back
    // at 6 the ',' continues with b, and the ')' at 8 ends the list with at 9. Without a '(' the
    // node is a leaf and at stays.
    void children(const std::string& t, size_t& at, const pospos_t& parent, const std::string& key)
    {
        if (at >= t.size() || t[at] != '(')
            return;
        do {
            // Skips the '(' on the first pass and a ',' on later ones.
            ++at;
            const std::string name = word(t, at);
            // Appending as last child makes the sibling order equal to the order in the text.
            const pospos_t c = a->adddownl(parent, 2);
            // A failed ASSERT leaves only this function; the callers carry on, and the test then
            // fails on a wrong tree or an unknown key.
            ASSERT_TRUE(a->setnodename(c, text(name)));
            // Siblings must differ in name, or the later one would replace the earlier in the map.
            // Equal names under different parents are fine.
            nodes[key + "/" + name] = c;
            children(t, at, c, key + "/" + name);
        } while (at < t.size() && t[at] == ',');
        ++at;
    }
};

// The three suites add nothing to the fixture; they only group the tests by name, so that one
// group can be run with a filter.
class ArchiveEdit : public ArchiveEditBase {};
class ArchivePath : public ArchiveEditBase {};
class ArchiveWalk : public ArchiveEditBase {};

} // namespace

// Covers the makeroot forms taking a slot count, a name, and a value after a number of empty
// slots. Each call on a non-empty archive pushes the old root down one level, so three calls leave
// a chain of three nodes.
TEST_F(ArchiveEdit, MakeRoot)
{
    const pospos_t r = a->makeroot(3);
    EXPECT_EQ(a->getroot(), r);
    EXPECT_EQ(a->getnslots(r), 3u);
    EXPECT_EQ(a->getnedges(r), archive_t::nedges);
    EXPECT_TRUE(a->isodd());

    const pospos_t s = a->makeroot(text("s"));
    EXPECT_EQ(a->getroot(), s);
    EXPECT_EQ(a->getnslots(s), 1u);
    EXPECT_EQ(plain(a->getnodename(s)), "s");
    EXPECT_EQ(a->down(s), r) << "the old root is the new root's first child";

    // Two empty slots come first and the value follows them, so the node has 2 + 1 = 3 slots and
    // 42 sits in slot 2.
    const pospos_t t = a->makeroot(rvalue_t(xword_t(42)), 2);
    EXPECT_EQ(a->getnslots(t), 3u);
    union_t u;
    for (xword_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(a->getitem(t, i, u));
        EXPECT_FALSE(u.hasdata()) << "slot " << i;
    }
    xword_t v = 0;
    ASSERT_TRUE(a->getvalue(t, 2, lvalue_t(v)));
    EXPECT_EQ(v, 42u);
    // Only s was made with a name; r and t get theirs now so that tree() can show the chain.
    a->setnodename(r, text("r"));
    a->setnodename(t, text("t"));
    EXPECT_EQ(tree(), "t(s(r))");
    EXPECT_EQ(a->nallocdnodes(), 3u);
}

// Every add at every kind of anchor of r(a,b(c)) leaves the tree named,
// with a new node n of three empty slots.
TEST_F(ArchiveEdit, AddsLinkBothWays)
{
    // One row is an operation, the anchor it is applied to and the tree expected afterwards, with
    // the added node shown as n.
    struct case_s {
        const char* op;
        const char* anchor;
        const char* want;
    };
    const case_s cases[] = {
        {"up", "r", "n(r(a,b(c)))"},     {"up", "r/a", "r(n(a),b(c))"},   {"up", "r/b", "r(a,n(b(c)))"},
        {"up", "r/b/c", "r(a,b(n(c)))"}, {"next", "r/a", "r(a,n,b(c))"}, {"next", "r/b", "r(a,b(c),n)"},
        {"next", "r/b/c", "r(a,b(c,n))"}, {"prev", "r/a", "r(n,a,b(c))"}, {"prev", "r/b", "r(a,n,b(c))"},
        {"prev", "r/b/c", "r(a,b(n,c))"}, {"down", "r", "r(n,a,b(c))"},   {"down", "r/a", "r(a(n),b(c))"},
        {"down", "r/b", "r(a,b(n,c))"},   {"downl", "r", "r(a,b(c),n)"},  {"downl", "r/a", "r(a(n),b(c))"},
        {"downl", "r/b", "r(a,b(c,n))"},
    };
    for (const case_s& c : cases) {
        clear();
        build("r(a,b(c))");
        const std::string op = c.op;
        const pospos_t& at = n(c.anchor);
        // addup puts the new node in the anchor's place with the anchor as its child, and at the
        // root it becomes the new root. adddown adds a first child and adddownl a last one: at r/b
        // the results are b(n,c) and b(c,n). The two agree on a leaf such as r/a.
        const pospos_t made = op == "up"     ? a->addup(at, 3)
                              : op == "next" ? a->addnext(at, 3)
                              : op == "prev" ? a->addprev(at, 3)
                              : op == "down" ? a->adddown(at, 3)
                                             : a->adddownl(at, 3);
        ASSERT_TRUE(made.isnotnil()) << op << " " << c.anchor;
        // The new node is not in nodes and has no name yet; it is named only to be seen in the
        // text.
        a->setnodename(made, text("n"));
        EXPECT_EQ(tree(), c.want) << op << " " << c.anchor;
        EXPECT_EQ(a->getnslots(made), 3u) << op << " " << c.anchor;
        // Four built nodes and the added one.
        EXPECT_EQ(a->nallocdnodes(), 5u) << op << " " << c.anchor;
    }
}

// The value forms link like the plain adds, but their count is the number of empty slots before
// the value: 2 gives three slots with the value in slot 2.
TEST_F(ArchiveEdit, AddsWithValue)
{
    struct case_s {
        const char* op;
        const char* anchor;
        const char* want;
    };
    const case_s cases[] = {
        {"up", "r/a", "r(v(a))"}, {"next", "r/a", "r(a,v)"}, {"prev", "r/a", "r(v,a)"},
        {"down", "r/a", "r(a(v))"}, {"downl", "r", "r(a,v)"}, {"up", "r", "v(r(a))"},
    };
    for (const case_s& c : cases) {
        clear();
        build("r(a)");
        const std::string op = c.op;
        // The length of the operation's name is added, so "up" stores 7002 and "downl" 7005.
        const xword_t value = 7000 + xword_t(op.size());
        const rvalue_t v(value);
        const pospos_t& at = n(c.anchor);
        const pospos_t made = op == "up"     ? a->addvup(v, at, 2)
                              : op == "next" ? a->addvnext(v, at, 2)
                              : op == "prev" ? a->addvprev(v, at, 2)
                              : op == "down" ? a->addvdown(v, at, 2)
                                             : a->addvdownl(v, at, 2);
        ASSERT_TRUE(made.isnotnil()) << op;
        a->setnodename(made, text("v"));
        EXPECT_EQ(tree(), c.want) << op;
        EXPECT_EQ(a->getnslots(made), 3u) << op;
        xword_t got = 0;
        ASSERT_TRUE(a->getvalue(made, 2, lvalue_t(got))) << op;
        EXPECT_EQ(got, value) << op;
    }
}

// A sibling of the root is refused: nil, no node left allocated, the tree
// as it was; storing a value into the refused node raises.
TEST_F(ArchiveEdit, RootSiblingsRefused)
{
    build("r(a)");
    const pospos_t r = n("r");
    // The plain adds report a root anchor by returning nil, while the value forms raise, as they
    // go on to store into that nil node.
    EXPECT_TRUE(a->addnext(r, 1).isnil());
    EXPECT_TRUE(a->addprev(r, 1).isnil());
    EXPECT_EQ(a->nallocdnodes(), 2u);
    EXPECT_TRUE(raises([&] { a->addvnext(rvalue_t(xword_t(1)), r, 0); }, "podwtl", err::nodekind));
    EXPECT_TRUE(raises([&] { a->addvprev(rvalue_t(xword_t(1)), r, 0); }, "podwtl", err::nodekind));
    EXPECT_EQ(a->nallocdnodes(), 2u);
    EXPECT_EQ(tree(), "r(a)");

    // A nil anchor is treated differently from a root anchor: all five plain adds raise on it
    // instead of returning nil.
    for (const char* op : {"up", "next", "prev", "down", "downl"}) {
        const std::string o = op;
        const pospos_t nil = wattle_t::nilnode();
        EXPECT_TRUE(raises(
            [&] {
                o == "up"     ? a->addup(nil, 1)
                : o == "next" ? a->addnext(nil, 1)
                : o == "prev" ? a->addprev(nil, 1)
                : o == "down" ? a->adddown(nil, 1)
                              : a->adddownl(nil, 1);
            },
            "podwtl", err::nodekind))
            << op;
    }
    // Counted again after the five raising calls, to show that none left a node allocated before
    // it raised.
    EXPECT_EQ(a->nallocdnodes(), 2u);
    EXPECT_EQ(tree(), "r(a)");
}

// A closed graph cannot allocate: making a root raises and nothing moves.
TEST_F(ArchiveEdit, RootOnClosedGraphRaises)
{
    // Neither create nor open is called, so the object exists but its graph is closed.
    archive_t closed(text("closed"), db);
    EXPECT_TRUE(raises([&] { closed.makeroot(1); }, "podwtl", err::notopen));
}

// Each removal from r(a(c,d),b(e)), beside a loose node: the tree left and
// the nodes still allocated.
TEST_F(ArchiveEdit, Remove)
{
    // allocd includes the loose node: the tree has 6 nodes, so 7 before the operation. Removing
    // r/a takes a, c and d and leaves 4, while isolating r/a takes its sibling b with e and leaves
    // 5. Removing the root leaves 0, not 1, as the loose node goes with it; pruning the root keeps
    // r and the loose node.
    struct case_s {
        const char* op;
        const char* node;
        const char* want;
        xword_t allocd;
    };
    const case_s cases[] = {
        {"remove", "r/a", "r(b(e))", 4},       {"remove", "r/b", "r(a(c,d))", 5},
        {"remove", "r/a/c", "r(a(d),b(e))", 6}, {"remove", "r/a/d", "r(a(c),b(e))", 6},
        {"remove", "r/b/e", "r(a(c,d),b)", 6},  {"remove", "r", "", 0},
        {"prune", "r/a", "r(a,b(e))", 5},       {"prune", "r", "r", 2},
        {"prune", "r/b/e", "r(a(c,d),b(e))", 7}, {"isolate", "r/a", "r(a(c,d))", 5},
        {"isolate", "r/a/d", "r(a(d),b(e))", 6}, {"isolate", "r", "r(a(c,d),b(e))", 7},
        {"removeall", "r", "", 0},
    };
    for (const case_s& c : cases) {
        clear();
        build("r(a(c,d),b(e))");
        // Allocated but linked to nothing, so it shows in the counts and never in the tree text.
        a->allocnode(archive_t::nedges, 1);
        const std::string op = c.op;
        // A copy and not a reference, because remove sets its argument to nil and would otherwise
        // change the entry in nodes.
        pospos_t at = n(c.node);
        if (op == "remove") {
            EXPECT_TRUE(a->remove(at)) << c.node;
            EXPECT_TRUE(at.isnil()) << "the caller's position is cleared: " << c.node;
        } else if (op == "prune") {
            a->prune(at);
        } else if (op == "isolate") {
            a->isolate(at);
        } else {
            EXPECT_TRUE(a->removeall());
        }
        EXPECT_EQ(tree(), c.want) << op << " " << c.node;
        EXPECT_EQ(a->nallocdnodes(), c.allocd) << op << " " << c.node;
        // An expected text that is empty means an empty archive; the first character is then the
        // terminating zero.
        EXPECT_EQ(a->isempty(), *c.want == 0) << op << " " << c.node;
    }
    // Rests on the last row of the table having emptied the archive. For the same reason the build
    // below needs no clear().
    EXPECT_FALSE(a->removeall()) << "already empty";
    build("r(a(b))");
    EXPECT_EQ(a->down(n("r")), n("r/a"));
    // Copied out of the map, as remove clears the position it is given.
    pospos_t b = n("r/a/b");
    a->remove(b);
    // Removing b must also clear the down edge of its parent, or a would still lead to a freed
    // node.
    EXPECT_TRUE(a->isleaf(n("r/a"))) << "an only child removed leaves a leaf";
    EXPECT_TRUE(a->down(n("r/a")).isnil());
}

// Copies of a subtree of r(a(c,d),b) linked in as each add links a node;
// copies carry slot rows, not names, so trees are shown by slot 0.
TEST_F(ArchiveEdit, AddCopies)
{
    // node is the top of the subtree to copy and anchor the place to link the copy. In the row
    // "down r r/b" the anchor lies inside the copied subtree: the copy shows b without children,
    // as it was before linking, so copying does not feed on itself. Unlike addup, addsup at the
    // root is refused.
    struct case_s {
        const char* op;
        const char* node;
        const char* anchor;
        const char* want; // nullptr: refused
    };
    const case_s cases[] = {
        {"up", "r/a/c", "r/b", "r(a(c,d),c(b))"},
        {"next", "r/a", "r/b", "r(a(c,d),b,a(c,d))"},
        {"prev", "r/b", "r/a", "r(b,a(c,d),b)"},
        {"down", "r/a", "r/b", "r(a(c,d),b(a(c,d)))"},
        {"downl", "r/b", "r/a", "r(a(c,d,b),b)"},
        {"down", "r", "r/b", "r(a(c,d),b(r(a(c,d),b)))"},
        {"up", "r/b", "r", nullptr},
        {"next", "r/a", "r", nullptr},
        {"prev", "r", "r", nullptr},
    };
    for (const case_s& c : cases) {
        clear();
        build("r(a(c,d),b)");
        stamp();
        const std::string op = c.op;
        const pospos_t& from = n(c.node);
        const pospos_t& at = n(c.anchor);
        // The archive is both source and target here; the first argument names the archive that
        // holds the node from.
        const pospos_t top = op == "up"     ? a->addsup(*a, from, at)
                             : op == "next" ? a->addsnext(*a, from, at)
                             : op == "prev" ? a->addsprev(*a, from, at)
                             : op == "down" ? a->addsdown(*a, from, at)
                                            : a->addsdownl(*a, from, at);
        const std::string what = op + " " + c.node + " at " + c.anchor;
        if (!c.want) {
            EXPECT_TRUE(top.isnil()) << what;
            // Five is the size of the built tree, so a refused copy must have given back every
            // node it made.
            EXPECT_EQ(a->nallocdnodes(), 5u) << what << ": the copy is removed again";
            EXPECT_EQ(treeof(*a, true), "r(a(c,d),b)") << what;
            continue;
        }
        ASSERT_TRUE(top.isnotnil()) << what;
        EXPECT_EQ(treeof(*a, true), c.want) << what;
        EXPECT_EQ(plain(a->getnodename(top)), "") << what << ": names are not copied";
        // build gives each node two slots, and the copy's row has the same length.
        EXPECT_EQ(a->getnslots(top), 2u) << what;
    }
}

TEST_F(ArchiveEdit, CopyBetweenArchives)
{
    build("r(a(c,d),b)");
    stamp();
    // stamp fills slot 0 only, so a value in slot 1 shows whether the rest of the row is copied
    // too.
    ASSERT_TRUE(a->setvalue(n("r/a/d"), 1, rvalue_t(xword_t(99))));
    archive_t o(text("other"), db);
    ASSERT_TRUE(o.create(cinfo(4)));
    const pospos_t top = o.makeroot(*a, n("r/a"));
    EXPECT_EQ(o.getroot(), top);
    EXPECT_EQ(treeof(o, true), "a(c,d)");
    EXPECT_EQ(o.nallocdnodes(), 3u);
    xword_t v = 0;
    // downl gives the last child, here the copy of d, which carried the 99.
    ASSERT_TRUE(o.getvalue(o.downl(top), 1, lvalue_t(v)));
    EXPECT_EQ(v, 99u) << "the whole slot row is copied";
    // Copies one node above the present root: 3 + 1 = 4 nodes in o.
    o.makeroot(*a, n("r/b"));
    EXPECT_EQ(treeof(o, true), "b(a(c,d))") << "an existing root becomes the first child";
    // The root cannot have a sibling, so the copy is dropped; the count of 4 shows that its five
    // nodes were given back.
    EXPECT_TRUE(o.addsnext(*a, n("r"), o.getroot()).isnil());
    EXPECT_EQ(o.nallocdnodes(), 4u);
    EXPECT_TRUE(o.addsdownl(*a, n("r"), o.getroot()).isnotnil());
    EXPECT_EQ(treeof(o, true), "b(a(c,d),r(a(c,d),b))");
    EXPECT_EQ(treeof(*a, true), "r(a(c,d),b)") << "the source is unchanged";
    // A nil source node raises, whereas a place that cannot take the copy gives nil.
    EXPECT_TRUE(raises([&] { o.makeroot(*a, wattle_t::nilnode()); }, "podwtl", err::nodekind));
}

// superarchive joins another archive's tree to this one. With an empty argument it returns the
// present root and changes nothing; an empty target simply receives a copy; only when both have a
// tree is a new top made.
TEST_F(ArchiveEdit, SuperArchive)
{
    build("r(a)");
    stamp();
    archive_t empty(text("empty"), db);
    ASSERT_TRUE(empty.create(cinfo(4)));
    EXPECT_EQ(a->superarchive(empty), n("r")) << "nothing to join";
    EXPECT_EQ(treeof(*a, true), "r(a)");

    const pospos_t r = empty.superarchive(*a);
    EXPECT_EQ(empty.getroot(), r);
    EXPECT_EQ(treeof(empty, true), "r(a)") << "into an empty archive: a copy";

    archive_t o(text("other"), db);
    ASSERT_TRUE(o.create(cinfo(4)));
    // With no empty slots before it the value lands in slot 0, where label() reads it, so 'x'
    // shows like a stamped letter.
    const pospos_t x = o.makeroot(rvalue_t(xword_t('x')), 0);
    o.addvdown(rvalue_t(xword_t('y')), x, 0);
    // Both sides have a tree, so a new root with one empty slot, shown as "?", gets the own tree
    // as first child and the copy of o as second.
    const pospos_t top = a->superarchive(o);
    EXPECT_EQ(a->getroot(), top);
    EXPECT_EQ(a->getnslots(top), 1u);
    EXPECT_EQ(treeof(*a, true), "?(r(a),x(y))");
}

// Planting from an ancestor goes through a temporary archive; the target
// keeps its name, and its slot row unless keepdata.
TEST_F(ArchiveEdit, Plant)
{
    build("r(a(b(e),c))");
    stamp();
    // The target b lies below the source a. b loses its child e and takes over a's row, so it
    // shows as a, and receives copies of a's children. These still contain b with e, so the source
    // was copied as it stood before the change. Counting: 5 nodes, less e, plus copies of b, e and
    // c make 7.
    const pospos_t b = a->plant(n("r/a/b"), n("r/a"), *a, false);
    // The target node is reused and not replaced, so positions of it held elsewhere stay good.
    EXPECT_EQ(b, n("r/a/b"));
    EXPECT_EQ(treeof(*a, true), "r(a(a(b(e),c),c))");
    EXPECT_EQ(plain(a->getnodename(b)), "b");
    EXPECT_EQ(a->nallocdnodes(), 7u) << "e freed, three copies made";

    clear();
    build("r(a(b(e),c))");
    stamp();
    archive_t o(text("other"), db);
    ASSERT_TRUE(o.create(cinfo(4)));
    const pospos_t x = o.makeroot(rvalue_t(xword_t('x')), 0);
    o.addvdownl(rvalue_t(xword_t('y')), x, 0);
    o.addvdownl(rvalue_t(xword_t('z')), x, 0);
    // The old children b(e) and c are replaced by copies of y and z; the source's own top x
    // contributes nothing when the row is kept.
    a->plant(n("r/a"), x, o, true);
    EXPECT_EQ(treeof(*a, true), "r(a(y,z))") << "keepdata: a keeps its row";
    // The target is y, the first child of a. Without keepdata its slot becomes x, and it gets its
    // own y and z beside the untouched sibling z: r, a, x, y, z and z are 6 nodes.
    a->plant(a->down(n("r/a")), x, o, false);
    EXPECT_EQ(treeof(*a, true), "r(a(x(y,z),z))");
    EXPECT_EQ(a->nallocdnodes(), 6u);
}

TEST_F(ArchiveEdit, SubArchiveAndJoin)
{
    build("r(a(c,d),b)");
    stamp();
    {
        // The inner block exists so that sub is destroyed before its name is looked up again.
        archive_t sub = a->subarchive(text("sub"), n("r/a"));
        ASSERT_TRUE(sub.isopened());
        EXPECT_EQ(sub.getdbase(), a->getdbase());
        EXPECT_EQ(treeof(sub, true), "a(c,d)");
        // Makes the destructor remove the stored graph, which the failed open of the same name
        // below confirms.
        sub.setautopurge(true);
    }
    archive_t gone(text("sub"), db);
    EXPECT_FALSE(gone.open(wattleoinfo_t())) << "purged when destroyed";
    archive_t o(text("other"), db);
    ASSERT_TRUE(o.create(cinfo(4)));
    o.makeroot(rvalue_t(xword_t('x')), 0);
    // This constructor creates the new archive and joins copies of both trees under a top with an
    // empty slot 0, shown as "?".
    archive_t joined(text("joined"), db, *a, o);
    ASSERT_TRUE(joined.isopened());
    EXPECT_EQ(treeof(joined, true), "?(r(a(c,d),b),x)");
    archive_t empty(text("empty"), db);
    ASSERT_TRUE(empty.create(cinfo(4)));
    // With one side empty no extra top is made, as with superarchive.
    archive_t alone(text("alone"), db, *a, empty);
    EXPECT_EQ(treeof(alone, true), "r(a(c,d),b)") << "nothing to join";
    // The same archive may be given for both sides; its tree is then copied twice.
    archive_t twice(text("twice"), db, *a, *a);
    EXPECT_EQ(treeof(twice, true), "?(r(a(c,d),b),r(a(c,d),b))");
}

TEST_F(ArchivePath, CreatePath)
{
    a->makeroot(text("r"));
    // The first component must match the root, which is why the root is made beforehand. The nodes
    // not yet there are made on the way, each with one slot.
    const pospos_t b = a->createpath(stdpath("r/a/b"));
    ASSERT_TRUE(b.isnotnil());
    EXPECT_EQ(tree(), "r(a(b))");
    EXPECT_EQ(a->getnslots(b), 1u);
    EXPECT_EQ(a->getnslots(a->up(b)), 1u);
    EXPECT_EQ(a->createpath(stdpath("r/a/b")), b) << "the second call finds it";
    EXPECT_EQ(a->nallocdnodes(), 3u);
    const pospos_t c = a->createpath(stdpath("r/a/c"));
    EXPECT_EQ(tree(), "r(a(b,c))") << "c after b";
    const pospos_t d = a->createpath(stdpath("/r/a/c/d"));
    EXPECT_EQ(d, a->down(c)) << "absolute from the root";
    EXPECT_EQ(tree(), "r(a(b,c(d)))");
    // A path of one component that names the start makes nothing and returns the start itself.
    EXPECT_EQ(a->createpath(stdpath("r")), a->getroot());

    // Of the five calls that follow, only the one starting at a makes a node, namely e, so the
    // count grows by exactly one.
    const xword_t before = a->nallocdnodes();
    EXPECT_TRUE(a->createpath(stdpath("/r/a/e"), a->down(a->getroot())).isnil()) << "absolute, not the root";
    EXPECT_TRUE(a->createpath(stdpath("a/e"), a->getroot()).isnil()) << "the first component is the start";
    EXPECT_TRUE(a->createpath(stdpath("a/e"), a->down(a->getroot())).isnotnil()) << "from a";
    EXPECT_TRUE(a->createpath(stdpath("R/a")).isnil()) << "case matters";
    EXPECT_TRUE(a->createpath(stdpath("")).isnil());
    EXPECT_EQ(a->nallocdnodes(), before + 1);

    archive_t empty(text("empty"), db);
    ASSERT_TRUE(empty.create(cinfo(4)));
    // createpath never makes a root: with no start to match the first component, nothing is
    // allocated.
    EXPECT_TRUE(empty.createpath(stdpath("r/a")).isnil());
    EXPECT_EQ(empty.nallocdnodes(), 0u);
}

// A component that would become a node named ".", "..", holding "/" or a
// NUL, is refused before anything is made.
TEST_F(ArchivePath, CreatePathRefusesBadNames)
{
    a->makeroot(text("r"));
    // A NUL kept as a string of its own, to be joined into paths and names; a C string literal
    // would end at it.
    const string_t nul(1, 1, 0);
    struct case_s {
        const char* what;
        path_t path;
    };
    // The last three arguments of path_t are its separator and its signs for "here" and "up". With
    // "@" and "^" in these roles, "." and ".." are plain names to the path, but a node so named
    // could not be reached by a standard path. With another separator a "/" can likewise stand
    // inside a component.
    const case_s cases[] = {
        {"dot of another path", path_t(string_t(), text("r|new|."), text("|"), text("@"), text("^"))},
        {"cut of another path", path_t(string_t(), text("r|new|.."), text("|"), text("@"), text("^"))},
        {"standard separator inside", path_t(string_t(), text("r\\new\\x/y"), text("\\"), text("."), text(".."))},
        {"NUL inside", path_t(text("r/new/x") + nul + text("y"), true)},
        {"leading separator inside", path_t(string_t(), text("r|/x"), text("|"), text("."), text(".."))},
    };
    for (const case_s& c : cases) {
        EXPECT_TRUE(a->createpath(c.path).isnil()) << c.what;
        // Only the root is there: "new", which comes before the bad component and is a good name,
        // has not been made either. All components are thus checked before the first node is
        // allocated.
        EXPECT_EQ(a->nallocdnodes(), 1u) << c.what;
    }
    EXPECT_EQ(tree(), "r");
    struct name_s {
        string_t name;
        bool ok;
    };
    // Only the exact names "." and ".." are refused, so "..." and ".a" pass.
    const name_s names[] = {
        {text("a"), true},   {text("..."), true},       {text(".a"), true}, {text(""), false},
        {text("."), false},  {text(".."), false},       {text("a/b"), false},
        {text("/"), false},  {text("a") + nul, false},
    };
    for (const name_s& c : names)
        EXPECT_EQ(archive_t::isnodename(c.name), c.ok) << plain(c.name);
    // Dots within a name, three dots and a dash are all allowed, even though this path uses the
    // standard signs for "here" and "up".
    EXPECT_TRUE(a->createpath(path_t(string_t(), text("r|a.b|...|-"), text("|"), text("."), text(".."))).isnotnil());
    EXPECT_EQ(tree(), "r(a.b(...(-)))");
}

TEST_F(ArchivePath, MapPath)
{
    // The names a and b occur at several depths, so a lookup that skipped a level or searched the
    // whole tree would find the wrong node.
    build("r(a(b),b,c(a(b)))");
    struct case_s {
        path_t path;
        const char* start; // nullptr: the root
        const char* want;  // nullptr: nil
    };
    // The first component names the start node itself: "a/b" works from r/c/a but not from r/c.
    // Empty components and "." are dropped, and "..", or its counterpart in another notation,
    // cancels the one before, so "r|c|^|a" is r/a. A path that climbs out above its first
    // component gives nil, as does an absolute one with a start other than the root. Names match
    // whole and with case.
    const case_s cases[] = {
        {stdpath("r/a/b"), nullptr, "r/a/b"},
        {stdpath("r/./a//b"), nullptr, "r/a/b"},
        {stdpath("r/a/../b"), nullptr, "r/b"},
        {stdpath("r/a/b/.."), nullptr, "r/a"},
        {stdpath("/r/c/a"), nullptr, "r/c/a"},
        {stdpath("//r/c/a/b/"), nullptr, "r/c/a/b"},
        {stdpath("/r/c/a"), "r/c", nullptr},
        {stdpath("c/a/b"), "r/c", "r/c/a/b"},
        {stdpath("a/b"), "r/c/a", "r/c/a/b"},
        {stdpath("a/b"), "r/c", nullptr},
        {stdpath("R"), nullptr, nullptr},
        {stdpath("r/A"), nullptr, nullptr},
        {stdpath("r/ab"), nullptr, nullptr},
        {stdpath("r/a/b/x"), nullptr, nullptr},
        {stdpath(""), nullptr, nullptr},
        {stdpath("r/.."), nullptr, nullptr},
        {stdpath("../r"), nullptr, nullptr},
        {path_t(string_t(), text("r\\c\\a"), text("\\"), text("."), text("..")), nullptr, "r/c/a"},
        {path_t(string_t(), text("r|c|^|a"), text("|"), text("@"), text("^")), nullptr, "r/a"},
    };
    for (const case_s& c : cases) {
        const pospos_t got = c.start ? a->mappath(c.path, n(c.start)) : a->mappath(c.path);
        if (c.want)
            EXPECT_EQ(got, n(c.want)) << plain(c.path.getfulltext());
        else
            EXPECT_TRUE(got.isnil()) << plain(c.path.getfulltext());
    }
    EXPECT_EQ(a->nallocdnodes(), 7u) << "mappath makes nothing";

    archive_t empty(text("empty"), db);
    ASSERT_TRUE(empty.create(cinfo(4)));
    EXPECT_TRUE(empty.mappath(stdpath("r")).isnil());
}

TEST_F(ArchivePath, MapNode)
{
    build("r(a(b),c(d(e)))");
    // upto is included in the path, so r/a/b up to r/a gives "a/b/". The path is absolute, with a
    // leading separator, when it reaches the root, even if the root was given as upto.
    struct case_s {
        const char* node;
        const char* upto; // nullptr: the root
        const char* want;
    };
    const case_s cases[] = {
        {"r/a/b", nullptr, "/r/a/b/"}, {"r/a/b", "r/a", "a/b/"}, {"r", nullptr, "/r/"},
        {"r/c/d/e", "r/c", "c/d/e/"},  {"r/c/d/e", "r/c/d/e", "e/"}, {"r/a/b", "r", "/r/a/b/"},
    };
    for (const case_s& c : cases) {
        const path_t p = c.upto ? a->mapnode(n(c.node), n(c.upto)) : a->mapnode(n(c.node));
        EXPECT_EQ(plain(p.getfulltext()), c.want) << c.node;
        // The path comes back in standard notation, which mappath needs for reading it again.
        EXPECT_TRUE(plain(p.getsep()) == "/" && plain(p.getdot()) == "." && plain(p.getcut()) == "..");
    }
    // upto must be the node itself or one of its ancestors; climbing from b never meets c.
    EXPECT_TRUE(raises([&] { a->mapnode(n("r/a/b"), n("r/c")); }, "podarc", err::nodekind)) << "not an ancestor";
    EXPECT_TRUE(raises([&] { a->mapnode(n("r/a"), n("r/a/b")); }, "podarc", err::nodekind)) << "below";

    // Names unique among siblings map back to their nodes, from the root
    // and from any ancestor.
    for (const auto& [key, node] : nodes) {
        EXPECT_EQ(a->mappath(a->mapnode(node)), node) << key;
        const pospos_t u = a->up(node);
        if (u.isnotnil()) {
            // mapnode includes u's name and mappath expects the start's name first, so the two
            // fit: r/c/d up to r/c is "c/d/", read from c. If u is the root the path is absolute,
            // which is accepted there.
            EXPECT_EQ(a->mappath(a->mapnode(node, u), u), node) << key;
        }
    }
}

TEST_F(ArchiveWalk, OrderAndLevels)
{
    const xword_t all = archive_t::nolimit;
    struct case_s {
        const char* tree;
        bool breadth;
        const char* start;
        xword_t limit;
        const char* want;
    };
    // Depth-first gives children before their parent and the last sibling first, with the level
    // counted from the start node at 0. Breadth-first reports one more than the node's depth, held
    // down to the limit: c at depth 2 shows 3 without a limit and 2 with limit 2. In both, nodes
    // deeper than the limit are left out.
    const case_s cases[] = {
        {"r(a(c),b)", false, "r", all, "b1 c2 a1 r0 "},
        {"r(a(c),b)", true, "r", all, "r1 a2 b2 c3 "},
        {"r(a(c),b)", true, "r", 0, "r0 "},
        {"r(a(c),b)", true, "r", 1, "r1 a1 b1 "},
        {"r(a(c),b)", true, "r", 2, "r1 a2 b2 c2 "},
        {"r(a(c),b)", false, "r", 0, "r0 "},
        {"r(a(c),b)", false, "r", 1, "b1 a1 r0 "},
        {"r(a(c),b)", false, "r/a", all, "c1 a0 "},
        {"r(a(c),b)", true, "r/a", all, "a1 c2 "},
        {"r(a(c),b)", false, "r/b", all, "b0 "},
        {"r(a(c,d(f)),b(e))", true, "r", all, "r1 a2 b2 c3 d3 e3 f4 "},
        {"r(a(c,d(f)),b(e))", false, "r", all, "e2 b1 f3 d2 c2 a1 r0 "},
        {"r(a(c,d(f)),b(e))", false, "r", 2, "e2 b1 d2 c2 a1 r0 "},
        {"r(a(c,d(f)),b(e))", false, "r/a/d", all, "f1 d0 "},
    };
    for (const case_s& c : cases) {
        clear();
        build(c.tree);
        EXPECT_EQ(walk(c.breadth, n(c.start), c.limit), c.want)
            << c.tree << (c.breadth ? " breadth " : " depth ") << c.start << " " << c.limit;
    }
    // A nil start is refused when the walk is set up, not at its first step.
    EXPECT_TRUE(raises([&] { a->bfstart(wattle_t::nilnode()); }, "podwtl", err::nodekind));
    EXPECT_TRUE(raises([&] { a->dfstart(wattle_t::nilnode()); }, "podwtl", err::nodekind));
    queue_t q = a->bfstart(n("r"));
    xword_t level = 77;
    ASSERT_TRUE(a->bfnext(q, level, 0).isnotnil());
    // The first step has written the level, so it is set again before the step that must leave it
    // alone.
    level = 77;
    EXPECT_TRUE(a->bfnext(q, level, 0).isnil());
    EXPECT_EQ(level, 77u) << "an ended walk leaves the level";
}

TEST_F(ArchiveWalk, Counts)
{
    build("r(a(c,d(f)),b(e))");
    // A node outside the tree, to tell counts of allocated nodes from counts made by walking.
    a->allocnode(archive_t::nedges, 1);
    struct case_s {
        const char* what;
        const char* node;
        xword_t want;
    };
    // "down all" at the root gives 8, the 7 nodes of the tree and the loose one, but at r/a only
    // the 4 of its subtree. A start that is itself a leaf counts 0 leaves. "level" counts the
    // children of the node, "up" its ancestors as far as the limit (f has d, a and r), and "depth"
    // the edges down to its deepest descendant.
    const case_s cases[] = {
        {"leaves", "r", 3},       {"leaves", "r/a", 2},      {"leaves", "r/a/c", 0},
        {"down all", "r", 8},     {"down all", "r/a", 4},    {"down 0", "r", 1},
        {"down 1", "r", 3},       {"down 2", "r", 6},        {"down 0", "r/a/c", 1},
        {"level", "r", 2},        {"level", "r/a", 2},       {"level", "r/a/d/f", 0},
        {"up 5", "r", 0},         {"up 5", "r/a/d/f", 3},    {"up 2", "r/a/d/f", 2},
        {"up 0", "r/a/d/f", 0},   {"depth", "r", 3},         {"depth", "r/a", 2},
        {"depth", "r/b/e", 0},
    };
    for (const case_s& c : cases) {
        const std::string w = c.what;
        const pospos_t& x = n(c.node);
        // Any text not listed falls through to getdepth, so a new kind of count needs its own
        // branch here.
        const xword_t got = w == "leaves"     ? a->countleaves(x)
                            : w == "down all" ? a->countdown(x, archive_t::nolimit)
                            : w == "down 0"   ? a->countdown(x, 0)
                            : w == "down 1"   ? a->countdown(x, 1)
                            : w == "down 2"   ? a->countdown(x, 2)
                            : w == "level"    ? a->countlevel(x)
                            : w == "up 5"     ? a->countup(x, 5)
                            : w == "up 2"     ? a->countup(x, 2)
                            : w == "up 0"     ? a->countup(x, 0)
                                              : a->getdepth(x);
        EXPECT_EQ(got, c.want) << w << " " << c.node;
    }
    // A huge limit short of nolimit makes the count walk from the root, and the loose node drops
    // out.
    EXPECT_EQ(a->countdown(n("r"), archive_t::nolimit - 1), 7u) << "the walk sees only the tree";
    EXPECT_EQ(a->countleaves(), 3u);
    EXPECT_EQ(a->getdepth(), 3u);

    clear();
    build("r");
    EXPECT_EQ(a->countleaves(), 0u);
    EXPECT_EQ(a->getdepth(), 0u);
    EXPECT_EQ(a->countdown(n("r"), 0), 1u);
    EXPECT_TRUE(a->removeall());
    EXPECT_EQ(a->countleaves(), 0u);
    // A root alone has depth 0, so an empty archive needs another result to be told apart.
    EXPECT_EQ(a->getdepth(), archive_t::nooffset);
}

// Values of r(a(c),b) in walk order, slots in order, empty slots skipped.
TEST_F(ArchiveWalk, DataAndSearch)
{
    build("r(a(c),b)");
    // Each value goes into slot 1 times ten, and even ones also into slot 0. The rows are r
    // (-,10), a (2,20), c (-,30) and b (4,40), so skipped slots and the order within a row both
    // show in the lists.
    const std::pair<const char*, xword_t> values[] = {
        {"r", 1}, {"r/a", 2}, {"r/a/c", 3}, {"r/b", 4},
    };
    for (const auto& [key, v] : values) {
        ASSERT_TRUE(a->setvalue(n(key), 1, rvalue_t(xword_t(v * 10))));
        if (v % 2 == 0) {
            ASSERT_TRUE(a->setvalue(n(key), 0, rvalue_t(xword_t(v))));
        }
    }
    const auto list = [&](const dlist_t& l) {
        std::string s;
        for (pos_t p = l.gethead(); p.isnotnil(); l.movenext(p, true)) {
            xword_t v = 0;
            static_cast<const union_t&>(l.getelt(p, 0)).getvalue(lvalue_t(v), false);
            s += std::to_string(v) + " ";
        }
        return s;
    };
    // The breadth-first order is r, a, b, c, which gives 10, then 2 20, then 4 40, then 30. The
    // depth-first order b, c, a, r regroups the rows but keeps the slots within a row in order.
    EXPECT_EQ(list(a->getbfdata(n("r"), archive_t::nolimit)), "10 2 20 4 40 30 ");
    EXPECT_EQ(list(a->getdfdata(n("r"), archive_t::nolimit)), "4 40 30 2 20 10 ");
    EXPECT_EQ(list(a->getbfdata(n("r"), 1)), "10 2 20 4 40 ");
    EXPECT_EQ(list(a->getdfdata(n("r/a"), 0)), "2 20 ");

    // slot is where the search begins in the start node's row: 4 is in slot 0 of r/b and is not
    // found from slot 1. Only the subtree of start is searched, so 40 in r/b is not found from
    // r/a. want is the slot of the hit, or noslot.
    struct case_s {
        const char* start;
        xword_t slot;
        xword_t value;
        const char* found; // nullptr: none
        xword_t want;
    };
    const case_s cases[] = {
        {"r", 0, 10, "r", 1},      {"r", 0, 20, "r/a", 1},  {"r", 0, 4, "r/b", 0},
        {"r", 0, 30, "r/a/c", 1},  {"r/a", 0, 40, nullptr, archive_t::noslot},
        {"r/b", 1, 4, nullptr, archive_t::noslot}, {"r", 0, 99, nullptr, archive_t::noslot},
        {"r/a", 1, 2, nullptr, archive_t::noslot},
    };
    for (const case_s& c : cases) {
        // A made-up position that is not nil, so a search that clears found on failure is told
        // from one that leaves it alone.
        pospos_t found = wattle_t::makenode(0, pos_t(9, 9));
        const pospos_t before = found;
        EXPECT_EQ(a->search(n(c.start), c.slot, rvalue_t(c.value), found), c.want) << c.start << " " << c.value;
        if (c.found)
            EXPECT_EQ(found, n(c.found)) << c.start << " " << c.value;
        else
            EXPECT_EQ(found, before) << "left unchanged";
    }
}

TEST_F(ArchiveWalk, SortData)
{
    build("r(a,b(c))");
    const std::pair<const char*, xword_t> values[] = {{"r/a", 3}, {"r/b", 1}, {"r/b/c", 2}};
    for (const auto& [key, v] : values)
        ASSERT_TRUE(a->setvalue(n(key), 1, rvalue_t(v)));
    // Reads one slot of r, a, b and c in that order, with "-" for an empty slot. This is also the
    // breadth-first order of the tree.
    const auto got = [&](xword_t slot) {
        std::string s;
        for (const char* key : {"r", "r/a", "r/b", "r/b/c"}) {
            union_t u;
            EXPECT_TRUE(a->getitem(n(key), slot, u));
            xword_t v = 0;
            s += u.hasdata() && u.getvalue(lvalue_t(v), false) ? std::to_string(v) : "-";
        }
        return s;
    };
    EXPECT_EQ(got(1), "-312");
    // The values 3, 1 and 2 are sorted and put back into the slots that held one, in breadth-first
    // order. r has none and is passed over, so "-312" becomes "-123".
    ASSERT_TRUE(a->sortdata(n("r"), so_ascending, archive_t::nolimit));
    EXPECT_EQ(got(1), "-123");
    EXPECT_EQ(got(0), "----") << "empty slots stay empty";
    ASSERT_TRUE(a->sortdata(n("r"), so_descending, archive_t::nolimit));
    EXPECT_EQ(got(1), "-321");
    // From "-321", the limit takes in 3 and 2, which change places, while the 1 in c is out of
    // reach and stays: "-231".
    ASSERT_TRUE(a->sortdata(n("r"), so_ascending, 1)) << "only r, a and b";
    EXPECT_EQ(got(1), "-231");
    // False means there was nothing to sort: fewer than two values were found, and no slot is
    // touched.
    EXPECT_FALSE(a->sortdata(n("r/b/c"), so_descending, archive_t::nolimit)) << "one value";
    EXPECT_FALSE(a->sortdata(n("r"), so_descending, 0)) << "no value";
    EXPECT_EQ(got(1), "-231");
}

// Slot rows exchanged pairwise in storage order; the tree does not move.
TEST_F(ArchiveWalk, Shuffle)
{
    struct case_s {
        const char* tree;
        xword_t count;
        const char* want;
    };
    // Rows are numbered 0, 1, 2, 3 in storage order. Count 0 still exchanges one pair, giving
    // 1023, and count 1 exchanges two, giving 1032; a larger count stops when the pairs run out.
    // With three nodes the last has no partner and keeps its row: 102.
    const case_s cases[] = {
        {"r(a,b,c)", 0, "1023"}, {"r(a,b,c)", 5, "1032"}, {"r(a,b,c)", 1, "1032"},
        {"r(a,b)", 5, "102"},    {"r", 3, "0"},
    };
    for (const case_s& c : cases) {
        clear();
        build(c.tree);
        xword_t i = 0;
        // Keeps the positions in storage order, so the rows are read back after the shuffle in the
        // order in which they were numbered.
        std::vector<pospos_t> order;
        for (pospos_t x = a->pickfirst(); x.isnotnil(); x = a->pickafter(x)) {
            ASSERT_TRUE(a->setvalue(x, 0, rvalue_t(i++)));
            order.push_back(x);
        }
        const std::string shape = tree();
        // True even for a single node, where nothing can be exchanged; only an empty archive gives
        // false.
        EXPECT_TRUE(a->shuffle(c.count)) << c.tree;
        std::string s;
        for (const pospos_t& x : order) {
            xword_t v = 0;
            ASSERT_TRUE(a->getvalue(x, 0, lvalue_t(v)));
            s += std::to_string(v);
        }
        EXPECT_EQ(s, c.want) << c.tree << " " << c.count;
        EXPECT_EQ(tree(), shape);
    }
    EXPECT_TRUE(a->removeall());
    EXPECT_FALSE(a->shuffle(1)) << "empty";
}

// A damaged file whose edges form a cycle or give a child two parents:
// every walk ends with an error.
TEST_F(ArchiveWalk, CycleEndsWalks)
{
    struct case_s {
        const char* what;
        const char* from;
        xword_t edge;
        const char* to;
        const char* from2; // nullptr: one edge
        xword_t edge2;
        const char* to2;
    };
    // In the ring, b leads on to a again. With c's down edge at the root, descending never ends;
    // when the root's up edge names c as well, climbing goes round r, c, a and r without end. The
    // last row has no cycle, yet c is reached from both a and b, which a tree does not allow.
    const case_s cases[] = {
        {"sibling ring", "r/b", archive_t::next_edge, "r/a", nullptr, 0, nullptr},
        {"child names the root", "r/a/c", archive_t::down_edge, "r", nullptr, 0, nullptr},
        {"loop through up and down", "r/a/c", archive_t::down_edge, "r", "r", archive_t::up_edge, "r/a/c"},
        {"two parents share a child", "r/b", archive_t::down_edge, "r/a/c", nullptr, 0, nullptr},
    };
    for (const case_s& c : cases) {
        clear();
        build("r(a(c),b)");
        // Sets an edge by its number, going round the add calls that keep both sides of a link in
        // step.
        ASSERT_TRUE(a->link(n(c.from), c.edge, n(c.to)));
        if (c.from2) {
            ASSERT_TRUE(a->link(n(c.from2), c.edge2, n(c.to2)));
        }
        const pospos_t r = n("r");
        const auto bf = [&] {
            queue_t q = a->bfstart(r);
            // Returns nil only at a proper end, so on these trees the loop has no way out but the
            // error.
            while (a->bfnext(q, archive_t::nolimit).isnotnil()) {
            }
        };
        const auto df = [&] {
            stack_t s = a->dfstart(r);
            while (a->dfnext(s, archive_t::nolimit).isnotnil()) {
            }
        };
        EXPECT_TRUE(raises(bf, "podarc", err::format)) << c.what;
        EXPECT_TRUE(raises(df, "podarc", err::format)) << c.what;
        EXPECT_TRUE(raises([&] { a->getdepth(); }, "podarc", err::format)) << c.what;
        // A finite limit is needed: without one, the count from the root covers allocated nodes,
        // loose ones too, as the Counts test shows.
        EXPECT_TRUE(raises([&] { a->countdown(r, 100); }, "podarc", err::format)) << c.what;
        EXPECT_TRUE(raises([&] { a->getbfdata(r, archive_t::nolimit); }, "podarc", err::format)) << c.what;
        // Climbing fails only where an up edge was changed; in the other rows the ways up still
        // end at the root.
        if (c.from2) {
            EXPECT_TRUE(raises([&] { a->countup(r, archive_t::nolimit); }, "podarc", err::format)) << c.what;
            // b is not above a. On a sound tree the climb would stop at the root and raise
            // nodekind, but here it comes round to a again and raises format.
            EXPECT_TRUE(raises([&] { a->mapnode(n("r/a"), n("r/b")); }, "podarc", err::format)) << c.what;
        }
    }
}

} // namespace brm
