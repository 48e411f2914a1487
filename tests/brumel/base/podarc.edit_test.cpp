// Tests of editing the archive tree and of its paths: roots and every add
// against the tree it must leave, refused adds that leave nothing behind,
// and paths of names both ways, with the names a created node must not get.
#include "podwtl.probe.h"

#include "brumel/base/podarc.h"

#include <map>
#include <string>
#include <vector>

namespace brm {

namespace {

// Fixture that turns tree literals into archive nodes and archives back into literals, so a test
// can edit links and compare the whole result with one string. build fills nodes for lookup
// through n, and tree reads the archive itself, so nodes added later appear in the string but not
// in the map.
class ArchiveEditBase : public WattleBase {
protected:
    void SetUp() override
    {
        // The base runs first because the archive is constructed on its db.
        WattleBase::SetUp();
        a = std::make_unique<archive_t>(text("arch"), db);
        ASSERT_TRUE(a->create(cinfo(4)));
    }
    void TearDown() override
    {
        // The archive is released while the database it was made on still stands.
        a.reset();
        WattleBase::TearDown();
    }
    // Builds a tree written as shape() writes it, say "r(a(c),b)": names
    // of one or more letters, children in brackets. Every node gets two
    // slots and is kept under the names of its way from the root ("r/a/c").
    void build(const std::string& text)
    {
        // Only the map is emptied here, not the archive. makeroot puts an existing root beneath
        // the new one, so a test that builds repeatedly must call clear() before each build.
        nodes.clear();
        size_t at = 0;
        const std::string name = word(text, at);
        const pospos_t r = a->makeroot(2);
        // Qualified because the parameter text hides the helper of the same name.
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
        // Holds the sibling visited last. For the first child it is still the default value, so
        // that child's prev must be nil.
        pospos_t before;
        std::string inner;
        int guard = 0;
        for (pospos_t c = x.down(node); c.isnotnil(); c = x.next(c)) {
            // A broken edge is reported inside the returned string, so the comparison in the test
            // fails and its message shows at which node.
            if (x.up(c) != node)
                return s + "<up?>";
            if (x.prev(c) != before)
                return s + "<prev?>";
            // Bounds the walk to 64 children per node and 64 levels, so links that run in a circle
            // end in a marker instead of endless recursion.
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
        // Checked here because shape tests only the edges of children and would miss a stray one
        // on the root.
        if (x.up(r).isnotnil() || x.next(r).isnotnil() || x.prev(r).isnotnil())
            return "<root edges?>";
        return shape(x, r, byvalue);
    }
    std::string tree() { return treeof(*a, false); }
    // Slot 0 of every built node holds the last letter of its name.
    void stamp()
    {
        // Keys are whole ways such as "r/a/c", whose last character is the last letter of the
        // node's own name; that node stores the code of 'c'.
        for (const auto& [key, node] : nodes)
            ASSERT_TRUE(a->setvalue(node, 0, rvalue_t(xword_t(key.back()))));
    }
    // Every node freed and no root.
    void clear()
    {
        ASSERT_TRUE(a->freeall());
        // The root is a stored item naming a node. Setting it to nil once the nodes are freed lets
        // the next makeroot start without an old root to place below it.
        a->setdlsvalue(archive_t::rootitem, rvalue_t(wattle_t::nilnode()));
        nodes.clear();
    }
    // at() throws for an unknown key, so a mistyped way fails the test instead of adding a nil
    // entry. The reference holds until nodes is cleared.
    const pospos_t& n(const std::string& key) { return nodes.at(key); }
    path_t stdpath(const std::string& s) { return path_t(text(s), true); }

    std::unique_ptr<archive_t> a;
    std::map<std::string, pospos_t> nodes;

private:
    static std::string label(archive_t& x, const pospos_t& node, bool byvalue)
    {
        if (!byvalue)
            return plain(x.getnodename(node));
        xword_t v = 0;
        // Letters are never zero, so a missing value and a zero both count as unstamped and show
        // as "?".
        return x.getvalue(node, 0, lvalue_t(v)) && v != 0 ? std::string(1, char(v)) : "?";
    }
    static std::string word(const std::string& t, size_t& at)
    {
        const size_t from = at;
        // Stops on the bracket or comma after the name and leaves at there for children. The cast
        // is needed because isalpha is undefined for negative char values.
        while (at < t.size() && std::isalpha(static_cast<unsigned char>(t[at])))
            ++at;
        return t.substr(from, at - from);
    }
    // Reads one bracketed list, or nothing if at is not on "(". In "r(a(c),b)" the call for r
    // skips "(" and reads a; the nested call consumes "(c)" and stops on the comma, so the loop
    // goes on with b. The final step skips ")".
    void children(const std::string& t, size_t& at, const pospos_t& parent, const std::string& key)
    {
        if (at >= t.size() || t[at] != '(')
            return;
        do {
            ++at;
            const std::string name = word(t, at);
            // Appending as last child keeps the order of the text; adddown would insert each child
            // first and reverse it.
            const pospos_t c = a->adddownl(parent, 2);
            ASSERT_TRUE(a->setnodename(c, text(name)));
            nodes[key + "/" + name] = c;
            children(t, at, c, key + "/" + name);
        } while (at < t.size() && t[at] == ',');
        ++at;
    }
};

class ArchiveEdit : public ArchiveEditBase {};
class ArchivePath : public ArchiveEditBase {};

} // namespace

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

    // The value goes into an extra slot behind those asked for: two requested slots stay empty at
    // 0 and 1, and 42 lies in slot 2.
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
    // Only s was named when made; the other two need names before tree() can show them.
    a->setnodename(r, text("r"));
    a->setnodename(t, text("t"));
    EXPECT_EQ(tree(), "t(s(r))");
    EXPECT_EQ(a->nallocdnodes(), 3u);
}

// Every add at every kind of anchor of r(a,b(c)) leaves the tree named,
// with a new node n of three empty slots.
TEST_F(ArchiveEdit, AddsLinkBothWays)
{
    struct case_s {
        const char* op;
        const char* anchor;
        const char* want;
    };
    // up takes the anchor's place among its siblings and keeps the anchor as its only child. down
    // inserts before the existing children and downl after them, so both give the same tree on a
    // leaf.
    const case_s cases[] = {
        {"up", "r", "n(r(a,b(c)))"},     {"up", "r/a", "r(n(a),b(c))"},   {"up", "r/b", "r(a,n(b(c)))"},
        {"up", "r/b/c", "r(a,b(n(c)))"}, {"next", "r/a", "r(a,n,b(c))"}, {"next", "r/b", "r(a,b(c),n)"},
        {"next", "r/b/c", "r(a,b(c,n))"}, {"prev", "r/a", "r(n,a,b(c))"}, {"prev", "r/b", "r(a,n,b(c))"},
        {"prev", "r/b/c", "r(a,b(n,c))"}, {"down", "r", "r(n,a,b(c))"},   {"down", "r/a", "r(a(n),b(c))"},
        {"down", "r/b", "r(a,b(n,c))"},   {"downl", "r", "r(a,b(c),n)"},  {"downl", "r/a", "r(a(n),b(c))"},
        {"downl", "r/b", "r(a,b(c,n))"},
    };
    for (const case_s& c : cases) {
        // A fresh tree for each case keeps the node count fixed: r, a, b and c, plus the one
        // added, make 5.
        clear();
        build("r(a,b(c))");
        const std::string op = c.op;
        const pospos_t& at = n(c.anchor);
        const pospos_t made = op == "up"     ? a->addup(at, 3)
                              : op == "next" ? a->addnext(at, 3)
                              : op == "prev" ? a->addprev(at, 3)
                              : op == "down" ? a->adddown(at, 3)
                                             : a->adddownl(at, 3);
        ASSERT_TRUE(made.isnotnil()) << op << " " << c.anchor;
        a->setnodename(made, text("n"));
        // Reading the tree also checks up and prev of every child, so a link set in one direction
        // only shows up here.
        EXPECT_EQ(tree(), c.want) << op << " " << c.anchor;
        EXPECT_EQ(a->getnslots(made), 3u) << op << " " << c.anchor;
        EXPECT_EQ(a->nallocdnodes(), 5u) << op << " " << c.anchor;
    }
}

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
        // The value varies with the length of the operation's name: 7002 for up, 7004 for next,
        // prev and down, 7005 for downl.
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
    EXPECT_TRUE(a->addnext(r, 1).isnil());
    EXPECT_TRUE(a->addprev(r, 1).isnil());
    EXPECT_EQ(a->nallocdnodes(), 2u);
    // The plain adds answer nil for the root, but these have a value to store and no node to hold
    // it, so they raise. The count below shows that nothing stays allocated.
    EXPECT_TRUE(raises([&] { a->addvnext(rvalue_t(xword_t(1)), r, 0); }, "podwtl", err::nodekind));
    EXPECT_TRUE(raises([&] { a->addvprev(rvalue_t(xword_t(1)), r, 0); }, "podwtl", err::nodekind));
    EXPECT_EQ(a->nallocdnodes(), 2u);
    EXPECT_EQ(tree(), "r(a)");

    // A nil anchor is treated more strictly than the root: every kind of add raises instead of
    // returning nil.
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
    EXPECT_EQ(a->nallocdnodes(), 2u);
    EXPECT_EQ(tree(), "r(a)");
}

// A closed graph cannot allocate: making a root raises and nothing moves.
TEST_F(ArchiveEdit, RootOnClosedGraphRaises)
{
    // Constructed but neither created nor opened.
    archive_t closed(text("closed"), db);
    EXPECT_TRUE(raises([&] { closed.makeroot(1); }, "podwtl", err::notopen));
}

TEST_F(ArchivePath, CreatePath)
{
    a->makeroot(text("r"));
    // The first component must name the start node, here the root; only a and b are made, each
    // with one slot.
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
    EXPECT_EQ(a->createpath(stdpath("r")), a->getroot());

    // Of the next five calls only "a/e" started at a makes a node, hence one more at the end. The
    // refused ones must not leave part of a path behind.
    const xword_t before = a->nallocdnodes();
    EXPECT_TRUE(a->createpath(stdpath("/r/a/e"), a->down(a->getroot())).isnil()) << "absolute, not the root";
    EXPECT_TRUE(a->createpath(stdpath("a/e"), a->getroot()).isnil()) << "the first component is the start";
    EXPECT_TRUE(a->createpath(stdpath("a/e"), a->down(a->getroot())).isnotnil()) << "from a";
    EXPECT_TRUE(a->createpath(stdpath("R/a")).isnil()) << "case matters";
    EXPECT_TRUE(a->createpath(stdpath("")).isnil());
    EXPECT_EQ(a->nallocdnodes(), before + 1);

    archive_t empty(text("empty"), db);
    ASSERT_TRUE(empty.create(cinfo(4)));
    EXPECT_TRUE(empty.createpath(stdpath("r/a")).isnil());
    EXPECT_EQ(empty.nallocdnodes(), 0u);
}

// A component that would become a node named ".", "..", holding "/" or a
// NUL, is refused before anything is made.
TEST_F(ArchivePath, CreatePathRefusesBadNames)
{
    a->makeroot(text("r"));
    const string_t nul(1, 1, 0);
    struct case_s {
        const char* what;
        path_t path;
    };
    // These paths bring their own marks, so "." or "/" can be ordinary text in a component and
    // still be forbidden as a node name. In the first four, the valid component "new" comes before
    // the bad one.
    const case_s cases[] = {
        {"dot of another path", path_t(string_t(), text("r|new|."), text("|"), text("@"), text("^"))},
        {"cut of another path", path_t(string_t(), text("r|new|.."), text("|"), text("@"), text("^"))},
        {"standard separator inside", path_t(string_t(), text("r\\new\\x/y"), text("\\"), text("."), text(".."))},
        {"NUL inside", path_t(text("r/new/x") + nul + text("y"), true)},
        {"leading separator inside", path_t(string_t(), text("r|/x"), text("|"), text("."), text(".."))},
    };
    for (const case_s& c : cases) {
        EXPECT_TRUE(a->createpath(c.path).isnil()) << c.what;
        // A count of 1 is the root alone, so "new" was not made either: all names are checked
        // before the first node.
        EXPECT_EQ(a->nallocdnodes(), 1u) << c.what;
    }
    EXPECT_EQ(tree(), "r");
    struct name_s {
        string_t name;
        bool ok;
    };
    // Only the exact names "." and ".." are refused; more dots, or a dot within a longer name, are
    // allowed.
    const name_s names[] = {
        {text("a"), true},   {text("..."), true},       {text(".a"), true}, {text(""), false},
        {text("."), false},  {text(".."), false},       {text("a/b"), false},
        {text("/"), false},  {text("a") + nul, false},
    };
    for (const name_s& c : names)
        EXPECT_EQ(archive_t::isnodename(c.name), c.ok) << plain(c.name);
    EXPECT_TRUE(a->createpath(path_t(string_t(), text("r|a.b|...|-"), text("|"), text("."), text(".."))).isnotnil());
    EXPECT_EQ(tree(), "r(a.b(...(-)))");
}

TEST_F(ArchivePath, MapPath)
{
    // The names a and b recur under different parents, so a wrong turn would reach another node
    // rather than nil.
    build("r(a(b),b,c(a(b)))");
    struct case_s {
        path_t path;
        const char* start; // nullptr: the root
        const char* want;  // nullptr: nil
    };
    // Empty components and "." are skipped, and ".." goes up one level but not above the root.
    // With "^" as the cut, "r|c|^|a" goes to c, back to r and down to a. An absolute path needs
    // the root as its start, and a relative one must begin with the start's own name.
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
    struct case_s {
        const char* node;
        const char* upto; // nullptr: the root
        const char* want;
    };
    // The path names both end nodes and closes with a separator. It opens with one only when it
    // reaches up to the root, even if the root is given explicitly.
    const case_s cases[] = {
        {"r/a/b", nullptr, "/r/a/b/"}, {"r/a/b", "r/a", "a/b/"}, {"r", nullptr, "/r/"},
        {"r/c/d/e", "r/c", "c/d/e/"},  {"r/c/d/e", "r/c/d/e", "e/"}, {"r/a/b", "r", "/r/a/b/"},
    };
    for (const case_s& c : cases) {
        const path_t p = c.upto ? a->mapnode(n(c.node), n(c.upto)) : a->mapnode(n(c.node));
        EXPECT_EQ(plain(p.getfulltext()), c.want) << c.node;
        EXPECT_TRUE(plain(p.getsep()) == "/" && plain(p.getdot()) == "." && plain(p.getcut()) == "..");
    }
    EXPECT_TRUE(raises([&] { a->mapnode(n("r/a/b"), n("r/c")); }, "podarc", err::nodekind)) << "not an ancestor";
    EXPECT_TRUE(raises([&] { a->mapnode(n("r/a"), n("r/a/b")); }, "podarc", err::nodekind)) << "below";

    // Names unique among siblings map back to their nodes, from the root
    // and from any ancestor.
    for (const auto& [key, node] : nodes) {
        // Both directions agree on the first component: mapnode writes the upper node's name
        // first, and mappath expects its start's name there.
        EXPECT_EQ(a->mappath(a->mapnode(node)), node) << key;
        const pospos_t u = a->up(node);
        // The root has no parent to start from, so it is mapped back only in the absolute form.
        if (u.isnotnil()) {
            EXPECT_EQ(a->mappath(a->mapnode(node, u), u), node) << key;
        }
    }
}

} // namespace brm
