// Tests of file entries and folders: names without separators, the folder
// member of the attribute set, equality and order by canonical full name,
// full names, decomposing a path, and a folder's list of entries.
#include "brumel/base/adtent.h"
#include "support/common.h"

#include <gtest/gtest.h>

namespace brm {

namespace {

string_t text(const char* s) { return string_t(strhdl_t(s, 1, 0)); }
path_t sp(const char* s) { return path_t(text(s), true); }
// Passes the separator and the two dot names explicitly, so entries built on it treat the
// backslash as separator. Paths from sp are read with the slash instead, and a backslash in them
// is an ordinary character.
path_t bs(const char* hive, const char* track)
{
    return path_t(text(hive), text(track), text("\\"), text("."), text(".."));
}

// Builds an expected attribute set from member numbers, so that the attribute checks can compare
// whole sets instead of asking for one member at a time.
bitset_t members(std::initializer_list<xword_t> m)
{
    bitset_t s;
    for (xword_t v : m)
        s.include(v);
    return s;
}

} // namespace

TEST(FileEntries, NamesNeverHoldTheSeparator)
{
    // The separator is dropped from the name; the name is not cut at it, and nothing moves into
    // the path. Which character goes depends on the path: below, "a\b/c" under a slash path loses
    // only the slash and keeps its backslash.
    file_t f(bs("", "x"), text("a\\b"));
    EXPECT_EQ(plain(f.getname()), "ab");
    file_t g(sp("x"), text("a\\b/c"));
    EXPECT_EQ(plain(g.getname()), "a\\bc");
    // Changing the path filters the name already stored. The slash removed earlier does not come
    // back, so "a\bc" now becomes "abc".
    g.setpath(bs("", "y"));
    EXPECT_EQ(plain(g.getname()), "abc") << "the new separator goes from the name";
    // The name is filtered by the path given in the same call, not by the one it replaces: under
    // the backslash path "y", the slash in "p/q" would have stayed.
    g.setpathname(sp("z"), text("p/q"));
    EXPECT_EQ(plain(g.getname()), "pq");
}

TEST(FileEntries, TheFolderMemberFollowsTheKindOfEntry)
{
    file_t f;
    // Member 9 is the folder member. A file drops it from the set it is given, and a folder puts
    // it back even when given the empty set, so setattrs cannot change the kind of an entry.
    f.setattrs(members({1, 2, 9}));
    EXPECT_EQ(f.getattrs(), members({1, 2}));
    // The results tell whether the entry ends up in the state asked for, not whether anything
    // changed. A file refuses to include the member but reports true for excluding it, though it
    // was never there; a folder answers the other way round.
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
    d.setmarked(true);
    EXPECT_TRUE(d.ismarked());
    d.setmarked(false);
    EXPECT_FALSE(d.ismarked());
}

TEST(FileEntries, EqualityOrderAndFullNames)
{
    // The two paths differ as text, "a/b" and "a/./b/", and are equal only in canonical form.
    file_t a(sp("a/b"), text("c")), b(sp("a/./b/"), text("c"));
    b.setattrs(members({1, 4}));
    b.setinfo(union_t(static_cast<rvalue_t>(text("free"))));
    EXPECT_TRUE(a == b) << "attributes, dates and info take no part";
    EXPECT_EQ(file_t::compare(a, file_t(sp("a/b"), text("d"))), bias_t(cmp_lt));
    // The path weighs before the name: "a/c/a" is greater than "a/b/c" although its own name "a"
    // is the smaller one.
    EXPECT_EQ(file_t::compare(file_t(sp("a/c"), text("a")), a), bias_t(cmp_gt));
    EXPECT_FALSE(a == file_t(sp("a/b"), text("C")));

    struct row {
        file_t f;
        bool canon;
        const char* full;
    };
    // The hive is put directly before the track, so "C:" and "\x" give "C:\x". Only the canonical
    // form folds dot names, turning "\x\..\z" into "\z". A path that already ends in a separator
    // gets no second one, even without canonical form.
    const row rows[] = {
        {file_t(sp("a/b"), text("c")), true, "a/b/c"},
        {file_t(bs("C:", "\\x"), text("y")), false, "C:\\x\\y"},
        {file_t(bs("C:", "\\x\\..\\z"), text("y")), true, "C:\\z\\y"},
        {file_t(sp("a/b/"), text("c")), false, "a/b/c"},
    };
    for (const row& r : rows)
        EXPECT_EQ(plain(r.f.getfullname(r.canon)), r.full) << r.full;
}

TEST(FileEntries, Decomposing)
{
    struct row {
        const char* path;
        const char* newpath;
        const char* name;
    };
    // A trailing separator does not yield an empty name. The root stays "/" when its only
    // component is taken away, and a path of a single component leaves "." behind, so the path is
    // not empty afterwards.
    const row rows[] = {{"a/b/c/", "a/b", "c"}, {"a/b/c", "a/b", "c"}, {"/x", "/", "x"}, {"abc", ".", "abc"}};
    for (const row& r : rows) {
        // The whole text starts out as the path, with no name given; decompose then moves the last
        // component into the name.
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
    // Neither zero nor the grade the folder already has is taken as a new grade; both calls report
    // false.
    EXPECT_FALSE(d.graduate(0));
    EXPECT_FALSE(d.graduate(1));
    EXPECT_EQ(plain(d.getfullpath().getfulltext()), "/data/docs");
    // The names go in out of order, so that positions show insertion order first and the effect of
    // the sort later. Each step below works on the list the steps before it left behind.
    for (const char* n : {"b.txt", "c.txt", "a.txt"})
        ASSERT_TRUE(d.addfile(file_t(d.getfullpath(), text(n)), 0).isnotnil());
    EXPECT_EQ(d.getcount(), 3u);
    EXPECT_EQ(plain(d.getfileat(2, 0).getname()), "a.txt");
    EXPECT_TRUE(d.ispathof(d.getfileat(0, 0)));

    // With false the text is compared with the bare name, with true with the full name. That is
    // why "c.txt" is found here but not two checks further down, where only "/data/docs/c.txt"
    // would match.
    const poslot_t hit = d.findfile(text("c.txt"), false);
    ASSERT_TRUE(hit.isnotnil());
    EXPECT_EQ(plain(d.getfile(hit.getpos(), hit.getslot()).getname()), "c.txt");
    EXPECT_TRUE(d.findfile(text("/data/docs/c.txt"), true).isnotnil());
    EXPECT_TRUE(d.findfile(text("c.txt"), true).isnil());
    // Searching by entry takes the path into account: the same name under "/other" does not match.
    EXPECT_TRUE(d.findfile(file_t(sp("/data/docs"), text("b.txt"))).isnotnil());
    EXPECT_TRUE(d.findfile(file_t(sp("/other"), text("b.txt"))).isnil());

    ASSERT_TRUE(d.sort(0));
    EXPECT_TRUE(d.inspect(ia_sorted));
    EXPECT_EQ(plain(d.getfileat(0, 0).getname()), "a.txt");
    EXPECT_EQ(plain(d.getfileat(2, 0).getname()), "c.txt");
    d.addfile(file_t(sp("/data/docs"), text("0.txt")), 0);
    EXPECT_EQ(plain(d.getfileat(3, 0).getname()), "0.txt") << "a sorted folder does not keep its order";
    // Only the sorted mark is taken off. The entries stay where they are, so position 1 is still
    // b.txt in the next check.
    d.unsort();
    EXPECT_FALSE(d.inspect(ia_sorted));

    // The entries in the list take the new path: "/data/docs/b.txt" becomes "/moved/b.txt".
    d.repath(sp("/moved"), 0);
    EXPECT_EQ(plain(d.getfileat(1, 0).getfullname(false)), "/moved/b.txt");

    folder_t empty;
    EXPECT_TRUE(empty.findfile(text("x"), false).isnil());
    // A folder without a list creates one on the first addfile. The slot asked for sets its grade:
    // slot 2 needs slots 0 to 2, hence grade 3.
    EXPECT_TRUE(empty.addfile(file_t(sp("."), text("x")), 2).isnotnil());
    EXPECT_EQ(empty.getgrade(), 3u);
    // Removing the entries keeps the empty list in place, so isempty and hasdata are both true;
    // only reset gives up the list itself.
    empty.removeall();
    EXPECT_TRUE(empty.isempty());
    EXPECT_TRUE(empty.hasdata());
    empty.reset();
    EXPECT_FALSE(empty.hasdata());

    // A list of another element type is refused before anything is replaced, so the folder still
    // holds its four entries.
    dlist_t wrong(tid_string, 1, 4, false);
    EXPECT_EQ(codeof([&] { d.setlist(wrong); }), err::mismatch);
    EXPECT_EQ(d.getcount(), 4u);
    folder_t copy;
    copy.setlist(d.getlist());
    EXPECT_EQ(copy.getcount(), 4u);
    // Setting a default-built list leaves the folder without data, as reset does.
    copy.setlist(dlist_t());
    EXPECT_FALSE(copy.hasdata());
}

} // namespace brm

namespace brm {

namespace {

// data / (sub / (deep), other), each folder holding files in a list of
// grade 2 with the given number of nodes.
struct sample_tree_t {
    dir_t d{1, 10};
    pos_t root, sub, deep, other;
    sample_tree_t()
    {
        // Each call takes the position of a node already in the tree, so parents go in before
        // children, and sub before other, which becomes its next sibling.
        root = d.newroot(withfiles("/", "data", 1), 0);
        sub = d.putfdown(withfiles("/data", "sub", 2), root, 0);
        other = d.putfnext(withfiles("/data", "other", 0), sub, 0);
        deep = d.putfdown(withfiles("/data/sub", "deep", 3), sub, 0);
    }
    static folder_t withfiles(const char* path, const char* name, xword_t nodes)
    {
        folder_t f(path_t(string_t(strhdl_t(path, 1, 0)), true), string_t(strhdl_t(name, 1, 0)), 2);
        // Each call adds a list node and fills slot 0 alone. With grade 2, a folder of 3 nodes
        // therefore counts 6 entries for 3 files. The names are all alike because only the counts
        // matter.
        for (xword_t i = 0; i < nodes; ++i)
            f.addfile(file_t(f.getfullpath(), string_t(strhdl_t("f", 1, 0))), 0);
        return f;
    }
};

} // namespace

TEST(FolderTrees, Counts)
{
    const sample_tree_t t;
    struct row {
        xword_t got, want;
        const char* why;
    };
    // The first number is a sum of bits: 1 counts nodes, 2 the entries of their lists, 4 the slots
    // of the nodes. The last argument limits the levels. countances includes the node itself: from
    // deep, one level gives deep and sub, and a limit of 5 stops at the root with 3.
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
    // A nil position raises an error instead of counting as zero, unlike an empty tree.
    EXPECT_EQ(codeof([&] { t.d.countent(pos_t::nil(), 1); }), err::nodekind);
}

TEST(FolderTrees, PathsOfNodesAndNodesOfPaths)
{
    const sample_tree_t t;
    // The path joins the names from the first node to the second, both included, and ends in a
    // separator. The leading slash appears only when the walk starts at the root, whose own path
    // is "/"; from sub the result is relative.
    EXPECT_EQ(plain(t.d.getnpath(t.d.getroot(), t.deep, 0).gettrack()), "/data/sub/deep/");
    EXPECT_EQ(plain(t.d.getnpath(t.sub, t.deep, 0).gettrack()), "sub/deep/");
    EXPECT_EQ(plain(t.d.getnpath(t.d.getroot(), t.d.getroot(), 0).gettrack()), "/data/");

    struct row {
        const char* path;
        pos_t want;
    };
    // The first component must be the root's own name, so "/date/sub" and the bare "/" find
    // nothing. A missing leading slash does no harm, and dot names are folded before the walk, so
    // x need not exist in "/data/x/../other".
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
    // Given a path, the search looks for a folder lying in it, not for the folder it names. Both
    // sub and other lie in "/data".
    ASSERT_TRUE(t.d.findfolder(t.d.getroot(), path_t(string_t(strhdl_t("/data/", 1, 0)), true), found));
    EXPECT_EQ(found.getpos(), t.sub) << "the first folder held by /data, breadth first";
    // Only the subtree under the start node is searched, and other is a sibling of sub.
    EXPECT_FALSE(t.d.findfolder(t.sub, string_t(strhdl_t("other", 1, 0)), found));
}

} // namespace brm
