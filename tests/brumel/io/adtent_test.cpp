// Tests of file entries and folders: names without separators, the folder
// member of the attribute set, equality and order by canonical full name,
// full names, decomposing a path, a folder's list of entries, and trees of
// folders: counts, node paths, grafts, whole-tree edits and rewritten paths.
#include "brumel/io/adtent.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <functional>

namespace brm {

namespace {

// Paths with a backslash as separator show that the rules follow the path's own separator and not
// a fixed slash. The words for the same and the parent folder stay "." and "..".
path_t bs(const char* hive, const char* track)
{
    return path_t(text(hive), text(track), text("\\"), text("."), text(".."));
}

bitset_t members(std::initializer_list<xword_t> m)
{
    bitset_t s;
    for (xword_t v : m)
        s.include(v);
    return s;
}

} // namespace

// A name loses just the separator of the path it goes with. The same "a\b" becomes "ab" under a
// backslash path and stays whole under a slash path, where the slash goes instead.
TEST(FileEntries, NamesNeverHoldTheSeparator)
{
    file_t f(bs("", "x"), text("a\\b"));
    EXPECT_EQ(plain(f.getname()), "ab");
    file_t g(sp("x"), text("a\\b/c"));
    EXPECT_EQ(plain(g.getname()), "a\\bc");
    // Changing the path filters the name again: "a\bc" was fine under the slash path, but its
    // backslash is the separator now. The slash dropped earlier does not come back.
    g.setpath(bs("", "y"));
    EXPECT_EQ(plain(g.getname()), "abc") << "the new separator goes from the name";
    // The name is filtered by the new path's separator, so the slash goes although the old path
    // used a backslash.
    g.setpathname(sp("z"), text("p/q"));
    EXPECT_EQ(plain(g.getname()), "pq");
}

// Member 9 is ia_folder, as the two setattrs calls show: a file given {1, 2, 9} keeps {1, 2}, and
// a folder given the empty set holds {9}.
TEST(FileEntries, TheFolderMemberFollowsTheKindOfEntry)
{
    file_t f;
    f.setattrs(members({1, 2, 9}));
    EXPECT_EQ(f.getattrs(), members({1, 2}));
    // The result of include and exclude tells whether the member now is as asked. A file can never
    // be given the folder member but is rid of it already; a folder answers the other way round.
    EXPECT_FALSE(f.include(ia_folder));
    EXPECT_FALSE(f.inspect(ia_folder));
    EXPECT_TRUE(f.exclude(ia_folder));
    folder_t d;
    EXPECT_TRUE(d.inspect(ia_folder));
    d.setattrs(bitset_t());
    EXPECT_EQ(d.getattrs(), members({9}));
    EXPECT_TRUE(d.include(ia_folder));
    EXPECT_FALSE(d.exclude(ia_folder));
    EXPECT_TRUE(d.inspect(ia_folder));
    // Marking goes through in both directions, so the fixed folder member does not freeze the rest
    // of the set.
    d.setmarked(true);
    EXPECT_TRUE(d.ismarked());
    d.setmarked(false);
    EXPECT_FALSE(d.ismarked());
}

TEST(FileEntries, EqualityOrderAndFullNames)
{
    // The second path has a "." word and a trailing separator. Both vanish in the canonical form,
    // so the two full names are equal.
    file_t a(sp("a/b"), text("c")), b(sp("a/./b/"), text("c"));
    b.setattrs(members({1, 4}));
    b.setinfo(union_t(static_cast<rvalue_t>(text("free"))));
    EXPECT_TRUE(a == b) << "attributes, dates and info take no part";
    EXPECT_EQ(file_t::compare(a, file_t(sp("a/b"), text("d"))), bias_t(cmp_lt));
    // Here the path a/c outranks a/b although the name "a" comes before "c": the full name is
    // compared from its front.
    EXPECT_EQ(file_t::compare(file_t(sp("a/c"), text("a")), a), bias_t(cmp_gt));
    // Upper and lower case are different names.
    EXPECT_FALSE(a == file_t(sp("a/b"), text("C")));

    struct row {
        file_t f;
        bool canon;
        const char* full;
    };
    // With canon false the path is used as it stands, yet "a/b/" and "c" join with one separator
    // and not two. With canon true "\x\..\z" folds to "\z" before the name is added.
    const row rows[] = {
        {file_t(sp("a/b"), text("c")), true, "a/b/c"},
        {file_t(bs("C:", "\\x"), text("y")), false, "C:\\x\\y"},
        {file_t(bs("C:", "\\x\\..\\z"), text("y")), true, "C:\\z\\y"},
        {file_t(sp("a/b/"), text("c")), false, "a/b/c"},
    };
    for (const row& r : rows)
        EXPECT_EQ(plain(r.f.getfullname(r.canon)), r.full) << r.full;
}

// decompose moves the last word of the track into the name. A trailing separator does not count as
// an empty word, "/x" keeps "/" as its path, and a lone word leaves "." behind.
TEST(FileEntries, Decomposing)
{
    struct row {
        const char* path;
        const char* newpath;
        const char* name;
    };
    const row rows[] = {{"a/b/c/", "a/b", "c"}, {"a/b/c", "a/b", "c"}, {"/x", "/", "x"}, {"abc", ".", "abc"}};
    for (const row& r : rows) {
        file_t f(sp(r.path));
        f.decompose();
        EXPECT_EQ(plain(f.getpath().gettrack()), r.newpath) << r.path;
        EXPECT_EQ(plain(f.getname()), r.name) << r.path;
    }
}

TEST(Folders, ListOfEntries)
{
    folder_t d(sp("/data"), text("docs"), 1);
    EXPECT_EQ(d.getgrade(), 1u);
    // The answer is false for 0 and also for 1, the grade the folder already has, so false does
    // not always mean that the grade is wrong.
    EXPECT_FALSE(d.graduate(0));
    EXPECT_FALSE(d.graduate(1));
    EXPECT_EQ(plain(d.getfullpath().getfulltext()), "/data/docs");
    // The names go in unsorted, so the later sort has something to move. Entries are placed in the
    // order of the calls, which makes a.txt number 2.
    for (const char* n : {"b.txt", "c.txt", "a.txt"})
        ASSERT_TRUE(d.addfile(file_t(d.getfullpath(), text(n)), 0).isnotnil());
    EXPECT_EQ(d.getcount(), 3u);
    EXPECT_EQ(plain(d.getfileat(2, 0).getname()), "a.txt");
    EXPECT_TRUE(d.ispathof(d.getfileat(0, 0)));

    // The flag says what the text is: false for a bare name, true for a full name. A bare name
    // searched as a full one finds nothing.
    const poslot_t hit = d.findfile(text("c.txt"), false);
    ASSERT_TRUE(hit.isnotnil());
    EXPECT_EQ(plain(d.getfile(hit.getpos(), hit.getslot()).getname()), "c.txt");
    EXPECT_TRUE(d.findfile(text("/data/docs/c.txt"), true).isnotnil());
    EXPECT_TRUE(d.findfile(text("c.txt"), true).isnil());
    // Searching by a value compares the path as well as the name, so b.txt in another folder is no
    // match.
    EXPECT_TRUE(d.findfile(file_t(sp("/data/docs"), text("b.txt"))).isnotnil());
    EXPECT_TRUE(d.findfile(file_t(sp("/other"), text("b.txt"))).isnil());

    ASSERT_TRUE(d.sort(0));
    EXPECT_TRUE(d.inspect(ia_sorted));
    EXPECT_EQ(plain(d.getfileat(0, 0).getname()), "a.txt");
    EXPECT_EQ(plain(d.getfileat(2, 0).getname()), "c.txt");
    // addfile appends even when ia_sorted is set, so 0.txt lands at number 3 and not in front. The
    // mark tells that sort ran, not that the list is in order now; code that relies on the order
    // must sort again.
    d.addfile(file_t(sp("/data/docs"), text("0.txt")), 0);
    EXPECT_EQ(plain(d.getfileat(3, 0).getname()), "0.txt") << "a sorted folder does not keep its order";
    d.unsort();
    EXPECT_FALSE(d.inspect(ia_sorted));

    // unsort drops the mark but moves nothing, so number 1 is still b.txt. repath then gives the
    // entries of slot 0 the new path and leaves their names alone.
    d.repath(sp("/moved"), 0);
    EXPECT_EQ(plain(d.getfileat(1, 0).getfullname(false)), "/moved/b.txt");

    folder_t empty;
    EXPECT_TRUE(empty.findfile(text("x"), false).isnil());
    // The folder has no list yet. Adding to slot 2 makes one just wide enough, hence grade 3.
    EXPECT_TRUE(empty.addfile(file_t(sp("."), text("x")), 2).isnotnil());
    EXPECT_EQ(empty.getgrade(), 3u);
    // removeall takes out the nodes but keeps the list, so hasdata stays true; reset gives up the
    // list too.
    empty.removeall();
    EXPECT_TRUE(empty.isempty());
    EXPECT_TRUE(empty.hasdata());
    empty.reset();
    EXPECT_FALSE(empty.hasdata());

    // A list of strings is refused by its element type before anything changes, so d keeps its
    // four entries. The empty dlist_t further down is accepted and leaves the folder without a
    // list.
    dlist_t wrong(tid_string, 1, 4, false);
    EXPECT_EQ(codeof([&] { d.setlist(wrong); }), err::mismatch);
    EXPECT_EQ(d.getcount(), 4u);
    folder_t copy;
    copy.setlist(d.getlist());
    EXPECT_EQ(copy.getcount(), 4u);
    copy.setlist(dlist_t());
    EXPECT_FALSE(copy.hasdata());
}

} // namespace brm

namespace brm {

namespace {

// data / (sub / (deep), other), each folder holding files in a list of
// grade 2 with the given number of nodes.
struct sample_tree_t {
    // One slot a node, which makes the number of folders equal to the number of nodes. The
    // positions below belong to this tree and mean nothing in another.
    dir_t d{1, 10};
    pos_t root, sub, deep, other;
    sample_tree_t()
    {
        // The four folders hold 1, 2, 0 and 3 list nodes, all different, so a count shows which
        // folders went into it. sub must be placed before other and deep, which are put relative
        // to it.
        root = d.newroot(withfiles("/", "data", 1), 0);
        sub = d.putfdown(withfiles("/data", "sub", 2), root, 0);
        other = d.putfnext(withfiles("/data", "other", 0), sub, 0);
        deep = d.putfdown(withfiles("/data/sub", "deep", 3), sub, 0);
    }
    // Each file goes into slot 0 of a new node and slot 1 stays empty, so a folder made with 3
    // nodes has 6 entries but a count of 3. All files share the name "f"; lists accept duplicates.
    static folder_t withfiles(const char* path, const char* name, xword_t nodes)
    {
        folder_t f(path_t(string_t(strhdl_t(path, 1, 0)), true), string_t(strhdl_t(name, 1, 0)), 2);
        for (xword_t i = 0; i < nodes; ++i)
            f.addfile(file_t(f.getfullpath(), string_t(strhdl_t("f", 1, 0))), 0);
        return f;
    }
};

// x / y: a small tree to graft into the sample.
struct graft_tree_t {
    dir_t d{1, 10};
    pos_t x, y;
    graft_tree_t()
    {
        // x has no files and y has one, so the graft test can see that y arrived with its list.
        x = d.newroot(sample_tree_t::withfiles("/", "x", 0), 0);
        y = d.putfdown(sample_tree_t::withfiles("/x", "y", 1), x, 0);
    }
};

// The names of the subtree at pos, parents before their children in
// parentheses: "data(sub(deep),other)".
std::string shape(const dir_t& d, const pos_t& pos)
{
    // A node without children yields just its name. Otherwise each child adds its own text,
    // followed by a comma or, after the last child, the closing parenthesis: "data(" + "sub(deep)"
    // + "," + "other" + ")".
    std::string s = plain(d.getfolder(pos, 0).getname());
    pos_t c = d.down(pos);
    if (c.isnil())
        return s;
    s += "(";
    for (; c.isnotnil(); c = d.next(c))
        s += shape(d, c) + (d.next(c).isnil() ? ")" : ",");
    return s;
}

// An empty tree has no root to read a folder from, so it is answered before the walk starts.
std::string shape(const dir_t& d) { return d.isempty() ? std::string() : shape(d, d.getroot()); }

} // namespace

TEST(FolderTrees, Counts)
{
    const sample_tree_t t;
    struct row {
        xword_t got, want;
        const char* why;
    };
    // The flags add up: 1 counts folders, 2 the entries of their lists and 4 the slots of the
    // tree, so 7 on the root alone gives 1 + 1 + 2 = 4. The last argument of count is the number
    // of levels to go below the root. countances counts the node itself too: from deep, one step
    // up gives 2.
    const row rows[] = {
        {t.d.count(1, 0), 1, "the root alone"},
        {t.d.count(1, 9), 4, "every node"},
        {t.d.count(1, 1), 3, "the root and its children"},
        {t.d.count(4, 9), 4, "one slot a node"},
        {t.d.count(2, 9), (1 + 2 + 3 + 0) * 2, "list nodes times grade"},
        {t.d.count(7, 0), 1 + 1 + 2, "all three bits"},
        {t.d.countsib(t.other, 1), 2, "a node and its siblings"},
        {t.d.countances(t.deep, 1, 5), 3, "two levels below the root"},
        {t.d.countances(t.deep, 1, 1), 2, "one ancestor"},
        {t.d.countent(t.sub, 2), 4, "one node's entries"},
        {dir_t().count(1, 9), 0, "an empty tree"},
    };
    for (const row& r : rows)
        EXPECT_EQ(r.got, r.want) << r.why;
    EXPECT_EQ(codeof([&] { t.d.countent(pos_t::nil(), 1); }), err::nodekind);
}

TEST(FolderTrees, PathsOfNodesAndNodesOfPaths)
{
    const sample_tree_t t;
    // The names run from the first node down to the second, both included. From the root the track
    // is absolute; from sub it is relative and starts with sub's own name.
    EXPECT_EQ(plain(t.d.getnpath(t.d.getroot(), t.deep, 0).gettrack()), "/data/sub/deep/");
    EXPECT_EQ(plain(t.d.getnpath(t.sub, t.deep, 0).gettrack()), "sub/deep/");
    EXPECT_EQ(plain(t.d.getnpath(t.d.getroot(), t.d.getroot(), 0).gettrack()), "/data/");

    struct row {
        const char* path;
        pos_t want;
    };
    // The first word must name the starting node, and each further word a child. The leading
    // separator may be left out, "x/.." cancels before the walk, and "/" has no word at all and so
    // names no node.
    const row rows[] = {
        {"/data/sub", t.sub},         {"data/sub/deep", t.deep}, {"/data", t.d.getroot()},
        {"/data/x/../other", t.other}, {"/date/sub", pos_t::nil()}, {"/data/sub/none", pos_t::nil()},
        {"/", pos_t::nil()},
    };
    for (const row& r : rows)
        EXPECT_EQ(t.d.getpnode(t.d.getroot(), path_t(string_t(strhdl_t(r.path, 1, 0)), true), 0), r.want) << r.path;

    poslot_t found;
    ASSERT_TRUE(t.d.findfolder(t.d.getroot(), string_t(strhdl_t("deep", 1, 0)), found));
    EXPECT_EQ(found.getpos(), t.deep);
    // A search by path compares the folder's path without its name. sub and other both lie in
    // /data, and sub is met first.
    ASSERT_TRUE(t.d.findfolder(t.d.getroot(), path_t(string_t(strhdl_t("/data/", 1, 0)), true), found));
    EXPECT_EQ(found.getpos(), t.sub) << "the first folder held by /data, breadth first";
    // other is a sibling of sub, and the search does not leave the subtree it starts from.
    EXPECT_FALSE(t.d.findfolder(t.sub, string_t(strhdl_t("other", 1, 0)), found));
}

TEST(FolderTrees, GraftingSubtrees)
{
    enum place_t { up, next, prev, down, downl };
    struct row {
        place_t place;
        bool atsub;
        const char* want;
        const char* grafted; // the subtree at the returned position
    };
    // With up, the grafted node takes the place of the target, which becomes its first child in
    // front of the source's own children: x(other,y). The last two rows use sub because it already
    // has a child; under other, which has none, first and last child would be the same place.
    const row rows[] = {
        {up, false, "data(sub(deep),x(other,y))", "x(other,y)"},
        {next, false, "data(sub(deep),other,x(y))", "x(y)"},
        {prev, false, "data(sub(deep),x(y),other)", "x(y)"},
        {down, false, "data(sub(deep),other(x(y)))", "x(y)"},
        {downl, true, "data(sub(deep,x(y)),other)", "x(y)"},
        {down, true, "data(sub(x(y),deep),other)", "x(y)"},
    };
    const graft_tree_t g;
    for (const row& r : rows) {
        // A fresh tree for each row keeps one graft from showing in the next, while the source is
        // shared so that the last check covers all of them.
        sample_tree_t t;
        const pos_t at = r.atsub ? t.sub : t.other;
        pos_t got;
        switch (r.place) {
        case up: got = t.d.putdup(g.d, at, g.x); break;
        case next: got = t.d.putdnext(g.d, at, g.x); break;
        case prev: got = t.d.putdprev(g.d, at, g.x); break;
        case down: got = t.d.putddown(g.d, at, g.x); break;
        case downl: got = t.d.putddownl(g.d, at, g.x); break;
        }
        EXPECT_EQ(shape(t.d), r.want);
        ASSERT_TRUE(got.isnotnil()) << r.want;
        EXPECT_EQ(shape(t.d, got), r.grafted) << r.want;
        poslot_t y;
        ASSERT_TRUE(t.d.findfolder(got, text("y"), y)) << r.want;
        EXPECT_EQ(t.d.getfolder(y.getpos(), 0).getcount(), 1u) << "the folders come with their file lists";
    }
    sample_tree_t t;
    // A node put above the root would have to replace it, so putdup answers nil and leaves the
    // tree unchanged. newroot does that job instead.
    EXPECT_TRUE(t.d.putdup(g.d, t.d.getroot(), g.x).isnil()) << "nothing goes above the root";
    EXPECT_EQ(shape(t.d), "data(sub(deep),other)");
    EXPECT_EQ(shape(g.d), "x(y)") << "the source is left as it was";
}

TEST(FolderTrees, WholeTreeOperations)
{
    const graft_tree_t g;
    {
        const sample_tree_t t;
        // subtree and the constructor with a node give the same result: a new tree rooted at that
        // node, file lists included, with the source unchanged.
        const dir_t sub = t.d.subtree(t.sub);
        EXPECT_EQ(shape(sub), "sub(deep)");
        EXPECT_EQ(shape(dir_t(t.d, t.sub)), "sub(deep)");
        EXPECT_EQ(sub.getfolder(sub.down(), 0).getcount(), 3u);
        EXPECT_EQ(shape(t.d), "data(sub(deep),other)");
    }
    struct row {
        const char* what;
        std::function<void(sample_tree_t&)> edit;
        const char* want;
    };
    // newroot puts the old tree under the new root as its first child, ahead of the children that
    // came with it. plant replaces the whole subtree at the node, whereas setnode swaps only the
    // folder and keeps the children: with y set at the root, sub and other stay below it.
    const row rows[] = {
        {"newroot of a subtree", [&](sample_tree_t& t) { t.d.newroot(g.d, g.x); }, "x(data(sub(deep),other),y)"},
        {"empty newroot", [](sample_tree_t& t) { t.d.newroot(); }, "(data(sub(deep),other))"},
        {"supertree", [&](sample_tree_t& t) { t.d.supertree(g.d); }, "(data(sub(deep),other),x(y))"},
        {"plant", [&](sample_tree_t& t) { t.d.plant(t.sub, g.x, g.d, false); }, "data(x(y),other)"},
        {"plant from itself", [](sample_tree_t& t) { t.d.plant(t.other, t.sub, t.d, false); },
         "data(sub(deep),sub(deep))"},
        {"setnode", [](sample_tree_t& t) { t.d.setnode(t.deep, t.other); }, "data(sub(other),other)"},
        {"setnode from another", [&](sample_tree_t& t) { t.d.setnode(t.d.getroot(), g.y, g.d); },
         "y(sub(deep),other)"},
        {"delchildren", [](sample_tree_t& t) { t.d.delchildren(t.d.getroot()); }, "data"},
        {"delsiblings", [](sample_tree_t& t) { t.d.delsiblings(t.other); }, "data(other)"},
    };
    for (const row& r : rows) {
        sample_tree_t t;
        r.edit(t);
        EXPECT_EQ(shape(t.d), r.want) << r.what;
    }
    sample_tree_t t;
    EXPECT_TRUE(t.d.hastraits(g.d));
    // Trees can be joined only when their traits agree. This one has two slots a node and the
    // sample has one, so supertree throws err::traits.
    EXPECT_EQ(codeof([&] { t.d.supertree(dir_t(2, 4, folder_t(), 0)); }), err::traits);
}

TEST(FolderTrees, FoldersByNumberAndByValue)
{
    sample_tree_t t;
    // Numbers run level by level from 0, so other comes before deep although deep hangs under sub.
    const char* const names[] = {"data", "sub", "other", "deep"};
    for (xword_t n = 0; n < 4; ++n)
        EXPECT_EQ(plain(t.d.getfolderat(n, t.d.getroot(), 0).getname()), names[n]) << n;
    EXPECT_EQ(plain(t.d.getfolderat(1, t.sub, 0).getname()), "deep") << "numbered from the given node";
    // The tree has the numbers 0 to 3, so 4 is one past the last node and throws.
    EXPECT_EQ(codeof([&] { t.d.getfolderat(4, t.d.getroot(), 0); }), err::nodekind);
    // The method hands out a reference into the tree, so the mark can be seen when the same folder
    // is read through its position.
    t.d.getfolderefat(2, t.d.getroot(), 0).setmarked(true);
    EXPECT_TRUE(t.d.getfolder(t.other, 0).ismarked());

    poslot_t found;
    // The folder searched for has no files while deep has three nodes of them, and still they are
    // equal. The next search has the right name under a wrong path and fails.
    ASSERT_TRUE(t.d.findfolder(t.d.getroot(), sample_tree_t::withfiles("/data/sub", "deep", 0), found));
    EXPECT_EQ(found.getpos(), t.deep) << "folders compare by path and name, not by their lists";
    EXPECT_FALSE(t.d.findfolder(t.d.getroot(), sample_tree_t::withfiles("/data", "deep", 0), found));
    EXPECT_FALSE(t.d.findfolder(t.deep, sample_tree_t::withfiles("/", "data", 0), found))
        << "the search starts at the given node";
}

TEST(FolderTrees, RewritingPathsFromTheTree)
{
    struct row {
        bool fromsub;
        const char* want[4]; // data, sub, other, deep
    };
    // In the second row the rewrite starts at sub. sub becomes /data/sub although data itself is
    // stored under /old: the new path is made from the names of the nodes above, not from their
    // stored paths. data and other lie outside the subtree and keep /old.
    const row rows[] = {
        {false, {"/data", "/data/sub", "/data/other", "/data/sub/deep"}},
        {true, {"/old/data", "/data/sub", "/old/other", "/data/sub/deep"}},
    };
    for (const row& r : rows) {
        sample_tree_t t;
        const pos_t nodes[] = {t.d.getroot(), t.sub, t.other, t.deep};
        // Each folder first gets a path that does not fit its place, and its list entries get
        // another one, so the checks can tell what was rewritten and what was not. getfolder is
        // read into f, so the changed folder has to be set back.
        for (const pos_t& p : nodes) {
            folder_t f = t.d.getfolder(p, 0);
            f.setpath(sp("/old"));
            f.repath(sp("/elsewhere"), 0);
            t.d.setfolder(p, f, 0);
        }
        t.d.repath(r.fromsub ? t.sub : t.d.getroot(), 0);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(plain(t.d.getfolder(nodes[i], 0).getfullname(false)), r.want[i]) << r.fromsub << i;
        EXPECT_EQ(plain(t.d.getfolder(t.deep, 0).getfile(t.d.getfolder(t.deep, 0).getlist().gethead(), 0).getpath().gettrack()),
                  "/elsewhere")
            << "file lists are left as they are";
    }

    // The two folders lie on different hives and in tracks that do not fit the tree. Only the
    // track is rewritten: kid moves from \y to \top but stays on D:.
    dir_t b(1, 4, folder_t(bs("C:", "\\x"), text("top"), 1), 0);
    const pos_t kid = b.putfdown(folder_t(bs("D:", "\\y"), text("kid"), 1), b.getroot(), 0);
    b.repath(b.getroot(), 0);
    EXPECT_EQ(plain(b.getfolder(b.getroot(), 0).getfullname(false)), "C:\\top");
    EXPECT_EQ(plain(b.getfolder(kid, 0).getfullname(false)), "D:\\top\\kid") << "a folder keeps its hive and words";
}

} // namespace brm
