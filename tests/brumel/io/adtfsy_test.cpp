// Tests of diskfs_t on temporary folders of two file systems (drive C: over
// "/", drive D: over "/dev/shm"): conversion and checks of paths, creating,
// listing and discovery by depth, attributes, copies and moves across file
// systems with a copy that fails part way, locking a volume, and the work
// folders.
#include "brumel/io/adtfsy.h"
#include "brumel/platform/osdsk.h"
#include "brumel/platform/osfsy.h"
#include "brumel/platform/osrun.h"
#include "support/common.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace brm {

namespace {


// Holds a copy of the process-wide drive table, taken at construction and put back at destruction,
// so a test may replace the table freely without changing what later tests see.
struct fsyguard_t {
    std::vector<os_drive_t> saved = os_getdrivetable();
    ~fsyguard_t() { os_setdrivetable(saved); }
};

} // namespace

class FileSystems : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, so the tests can rely on both folders,
    // the drive table and the current path being in place. The table must be set before c and d
    // are built, because a drive missing from it yields an object without a name.
    void SetUp() override
    {
        ASSERT_TRUE(here.ok());
        ASSERT_TRUE(there.ok());
        ASSERT_TRUE(os_setdrivetable({{"C:", "/", "", "", 0}, {"D:", "/dev/shm", "", "", 0}}));
        c = diskfs_t(sp("C:/"));
        d = diskfs_t(sp("D:/"));
        ASSERT_TRUE(c.hasname());
        ASSERT_TRUE(d.hasname());
        // Relative paths in the tests resolve against this folder: sp("a/b") given to c is the
        // host's here.at("a/b"). d gets no such setting, so paths on D: are written in full
        // through onD.
        ASSERT_TRUE(c.setcpath(sp("C:" + here.root())));
    }
    // A path of drive D: for a name below its mount folder.
    path_t onD(const std::string& rel) const { return sp("D:" + there.root().substr(8) + "/" + rel); }

    // Declared first, so it saves the table before SetUp replaces it and restores it last, after
    // the file system objects and the folders are gone.
    fsyguard_t guard;
    tempdir_t here, there{"/dev/shm"};
    diskfs_t c, d;
};

TEST_F(FileSystems, PathsAreConvertedAndChecked)
{
    EXPECT_EQ(plain(c.getcpath().getfulltext()), "C:" + here.root());
    // The current path is simply put in front; the ".." is kept as written and not resolved.
    EXPECT_EQ(plain(c.fspath(sp("x/../y")).getfulltext()), "C:" + here.root() + "/x/../y");
    EXPECT_EQ(plain(c.fspath(sp("C:/abs")).getfulltext()), "C:/abs");
    // A path that names another drive is refused with an error, not redirected to that drive. The
    // next check expects the same for a root that carries a label after the drive.
    EXPECT_EQ(codeof([&] { c.fspath(sp("D:/x")); }), err::illegal);
    EXPECT_EQ(codeof([&] { c.fspath(path_t(text("C://LABEL"), text("/x"), path_t::getstdsep(),
                                           path_t::getstddot(), path_t::getstdcut())); }),
              err::illegal);
    EXPECT_EQ(codeof([&] { diskfs_t(text("nosuchfs"), c.getdisk()).doesexist(sp("x")); }), err::missing);
    EXPECT_EQ(plain(diskfs_t(sp("Q:/")).getname()), "") << "a drive not in the table has no file system";
    EXPECT_FALSE(c == d);
    EXPECT_TRUE(diskfs_t(sp("C:/elsewhere")) == c) << "cpath takes no part";
}

TEST_F(FileSystems, CreatingMakesMissingParentsBelowTheCurrentPath)
{
    const file_t f(sp("a/b"), text("f.txt"));
    ASSERT_TRUE(c.create(f, false));
    EXPECT_TRUE(os_fileexists(here.at("a/b/f.txt")));
    EXPECT_TRUE(c.doesexist(f));
    EXPECT_TRUE(c.doesexist(sp("a/b")));
    // The type of the argument decides what is looked for: a path_t asks for a folder, so a file
    // of that name does not count, while getdirent reports which of the two is there.
    EXPECT_FALSE(c.doesexist(sp("a/b/f.txt")));
    EXPECT_EQ(c.getdirent(sp("a")), ent_folder);
    EXPECT_EQ(c.getdirent(sp("a/b/f.txt")), ent_file);
    EXPECT_EQ(c.getdirent(sp("none")), ent_none);
    // createnew differs from create in that an existing entry makes it return false, for files and
    // folders alike.
    EXPECT_FALSE(c.createnew(f));
    EXPECT_TRUE(c.createnew(file_t(sp("n/e/w"), text("g"))));
    EXPECT_TRUE(c.createnew(sp("p/q/r")));
    EXPECT_FALSE(c.createnew(sp("p/q/r")));

    here.write("a/b/f.txt", "data");
    // With false, an existing file is a success and its four bytes stay; with true, it is emptied.
    EXPECT_TRUE(c.create(f, false));
    EXPECT_EQ(here.read("a/b/f.txt"), "data");
    EXPECT_EQ(c.getsizeof(f), 4u);
    EXPECT_TRUE(c.create(f, true));
    EXPECT_TRUE(c.isempty(f));

    here.write("a/b/other", "x");
    here.mkdir("a/b/sub");
    EXPECT_TRUE(c.create(sp("a/b"), false));
    EXPECT_EQ(here.tree("a/b"), (std::set<std::string>{"f.txt", "other", "sub/"}));
    // Emptying a folder removes the files directly in it but leaves sub-folders, so f.txt and
    // other go while sub stays. isempty follows the same view and answers true although sub is
    // still there.
    EXPECT_TRUE(c.create(sp("a/b"), true));
    EXPECT_EQ(here.tree("a/b"), (std::set<std::string>{"sub/"}));
    EXPECT_TRUE(c.isempty(sp("a/b")));
    // Trashing a file that does not exist counts as success, since the wanted state is already
    // reached.
    EXPECT_TRUE(c.trash(file_t(sp("a/b"), text("missing"))));
    EXPECT_FALSE(c.trash(sp("a/b"))) << "a sub-folder keeps it";
    EXPECT_TRUE(c.recreate(file_t(sp("r1/r2"), text("f"))));
    EXPECT_TRUE(os_fileexists(here.at("r1/r2/f")));
}

TEST_F(FileSystems, ListingAndDiscoveryByDepth)
{
    here.write("top/f1", "1");
    here.write("top/f2", "22");
    here.write("top/s1/g", "");
    here.write("top/s1/t1/h", "");
    here.mkdir("top/s1/t1/u1");
    here.mkdir("top/s2");

    // explore returns the files directly in the folder: f1 and f2 are listed, while s1, s2 and the
    // files below them are not.
    const folder_t listed = c.explore(sp("top"));
    EXPECT_EQ(plain(listed.getname()), "top");
    std::set<std::string> files;
    for (xword_t i = 0; i < listed.getcount(); ++i)
        files.insert(plain(listed.getfileat(i, 0).getfullname(false)));
    EXPECT_EQ(files, (std::set<std::string>{"C:" + here.root() + "/top/f1", "C:" + here.root() + "/top/f2"}));
    // The sum of the file sizes: 1 byte of f1 plus 2 bytes of f2. The files further down are empty
    // and would add nothing.
    EXPECT_EQ(c.getsizeof(sp("top")), 3u);
    EXPECT_EQ(c.explore(sp("missing")).getcount(), 0u);

    // One depth limit and the folders it should reach, each written as name@level so that a folder
    // found at the wrong level fails too.
    struct row {
        xword_t depth;
        std::set<std::string> folders;
    };
    // Depth 0 gives the start folder alone, and each further step adds one level of sub-folders. A
    // limit of 5 goes past the deepest folder, u1 at level 3, and simply ends there.
    const row rows[] = {
        {0, {"top@0"}},
        {1, {"top@0", "s1@1", "s2@1"}},
        {2, {"top@0", "s1@1", "s2@1", "t1@2"}},
        {5, {"top@0", "s1@1", "s2@1", "t1@2", "u1@3"}},
    };
    for (const row& r : rows) {
        const dir_t tree = c.discover(sp("top"), r.depth);
        std::set<std::string> seen;
        queue_t walk = tree.bfstart(tree.getroot());
        xword_t level = 0;
        // bfnext advances the walk and writes the level of the returned node into level; a nil
        // position ends the loop.
        for (pos_t p = tree.bfnext(walk, level, 0xFFFFFFFFu); p.isnotnil(); p = tree.bfnext(walk, level, 0xFFFFFFFFu)) {
            const folder_t& f = tree.getfolder(p, 0);
            seen.insert(plain(f.getname()) + "@" + std::to_string(level));
            EXPECT_TRUE(c.doesexist(f.getfullpath())) << plain(f.getfullname(false));
        }
        EXPECT_EQ(seen, r.folders) << r.depth;
    }
}

TEST_F(FileSystems, ReadOnlySurvivesLoadAndSave)
{
    const file_t f(sp("ro"), text("f"));
    ASSERT_TRUE(c.create(f, false));
    bitset_t attrs;
    ASSERT_TRUE(c.loadattr(f, attrs));
    EXPECT_TRUE(attrs.hasmember(ia_loaded));
    EXPECT_FALSE(attrs.hasmember(ia_readonly));
    // The flag is added to the loaded set, not to a fresh one, because saveattr needs the
    // ia_loaded member that loadattr put there.
    attrs.include(xword_t(ia_readonly));
    ASSERT_TRUE(c.saveattr(f, attrs));
    bitset_t back;
    ASSERT_TRUE(c.loadattr(f, back));
    EXPECT_TRUE(back.hasmember(ia_readonly));
    ASSERT_TRUE(c.saveattr(f, back)) << "saving what was loaded";
    ASSERT_TRUE(c.loadattr(f, back));
    EXPECT_TRUE(back.hasmember(ia_readonly));
    // Asks the host directly, so the check does not depend on loadattr and saveattr agreeing with
    // each other: read-only must clear the write bits of owner, group and others.
    struct stat st;
    ASSERT_EQ(::stat(here.at("ro/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);

    // Lacks ia_loaded, so saveattr refuses it even though the flag it carries matches the file's
    // present state.
    bitset_t without;
    without.include(xword_t(ia_readonly));
    EXPECT_FALSE(c.saveattr(f, without));
    back.exclude(xword_t(ia_readonly));
    ASSERT_TRUE(c.saveattr(f, back));
    ASSERT_TRUE(c.loadattr(f, back));
    EXPECT_FALSE(back.hasmember(ia_readonly));
    bitset_t dirattrs;
    ASSERT_TRUE(c.loadattr(sp("ro"), dirattrs));
    EXPECT_TRUE(dirattrs.hasmember(ia_folder));

    // Set up in UTC, whereas getdate hands back a local date. The two are therefore compared with
    // comparewith and not field by field, as their clock fields can differ for the same instant.
    date_t when;
    when.setutcbias();
    when.setdatetime(2020, 2, 29, 12, 30, 15, 250);
    ASSERT_TRUE(c.setdate(f, when_modified, when));
    date_t read;
    ASSERT_TRUE(c.getdate(f, when_modified, read));
    EXPECT_EQ(read.comparewith(when), bias_t(cmp_eq));
    EXPECT_TRUE(read.islocal());
    EXPECT_FALSE(c.getdate(file_t(sp("ro"), text("missing")), when_modified, read));
}

TEST_F(FileSystems, CopiesAndMovesAcrossFileSystems)
{
    here.write("src/a", "A");
    here.write("src/sub/b", "B");
    const file_t a(sp("src"), text("a"));
    // The target is a folder: the file keeps its name below it, and the missing folder "copies" is
    // made on the way.
    EXPECT_TRUE(c.xcopy(a, onD("copies"), d, false));
    EXPECT_EQ(there.read("copies/a"), "A");
    // Changing the source makes a skipped copy distinguishable from a real one. The next call
    // returns true but leaves "A" in place; the one after it overwrites.
    here.write("src/a", "changed");
    EXPECT_TRUE(c.xcopy(a, onD("copies"), d, false)) << "an existing target is kept";
    EXPECT_EQ(there.read("copies/a"), "A");
    EXPECT_TRUE(c.xcopy(a, onD("copies"), d, true));
    EXPECT_EQ(there.read("copies/a"), "changed");

    file_t moving(sp("src"), text("a"));
    // On success xmove updates the caller's object, so moving then names the file at its new
    // place, with the drive of the target.
    ASSERT_TRUE(c.xmove(moving, onD("moved"), d, false));
    EXPECT_FALSE(os_fileexists(here.at("src/a")));
    EXPECT_EQ(there.read("moved/a"), "changed");
    EXPECT_EQ(plain(moving.getpath().getfulltext()), plain(onD("moved").getfulltext()));

    file_t renamed(sp("src/sub"), text("b"));
    ASSERT_TRUE(c.rename(renamed, text("c")));
    EXPECT_EQ(plain(renamed.getname()), "c");
    EXPECT_EQ(here.read("src/sub/c"), "B");

    // A whole tree moves onto the other file system, sub-folders too.
    here.write("tree/x", "X");
    here.write("tree/deep/er/y", "Y");
    path_t tree = sp("tree");
    // The folder itself lands below the target, as dest/tree, and the source is gone afterwards.
    ASSERT_TRUE(c.xmove(tree, onD("dest"), d, false));
    EXPECT_FALSE(os_direxists(here.at("tree")));
    EXPECT_EQ(there.tree("dest/tree"), (std::set<std::string>{"x", "deep/", "deep/er/", "deep/er/y"}));
    EXPECT_EQ(plain(tree.getfulltext()), plain(onD("dest/tree").getfulltext()));

    path_t folder = sp("src/sub");
    ASSERT_TRUE(c.rename(folder, text("renamed")));
    EXPECT_TRUE(os_direxists(here.at("src/renamed")));
    EXPECT_EQ(plain(folder.gettrack()), "src/renamed");
}

TEST_F(FileSystems, FolderMoveFailingMidCopyLosesNoFile)
{
    here.write("keep/a", "A");
    here.write("keep/m", "M");
    here.write("keep/z/inner", "Z");
    // A folder standing where a file must land makes that copy fail.
    there.mkdir("into/keep/m/blocker");
    const std::set<std::string> before = here.tree("keep");
    path_t p = sp("keep");
    // Overwriting is asked for, so the obstacle at m cannot be passed over as a target to be kept.
    // The source must stay whole, and the target must end up as it was before: any file copied
    // ahead of the failure is removed again.
    EXPECT_FALSE(c.xmove(p, onD("into"), d, true));
    EXPECT_EQ(here.tree("keep"), before);
    EXPECT_EQ(here.read("keep/m"), "M");
    EXPECT_EQ(there.tree("into/keep"), (std::set<std::string>{"m/", "m/blocker/"}));
    EXPECT_EQ(plain(p.gettrack()), "keep") << "the caller's path changes only on success";
}

TEST_F(FileSystems, LockingTheVolumeForExclusiveUse)
{
    // Replaces the table from SetUp so that the volume being locked is the temporary folder and
    // not the host's root. The fixture's guard still restores the original table.
    ASSERT_TRUE(os_setdrivetable({{"C:", "/", "", "", 0}, {"E:", here.root(), "", "", 0}}));
    // Two objects on one drive show that the lock excludes other objects of the same process as
    // well.
    const diskfs_t a(sp("E:/")), b(sp("E:/"));
    token_t ta, tb;
    ASSERT_TRUE(a.lock(ta));
    EXPECT_TRUE(ta.isnotnil());
    EXPECT_EQ(ta.getknob(), xword_t(knob_volume));
    // The owner is the address of the locking object, so the unlock has to come from that very
    // object and not from a copy of it.
    EXPECT_EQ(ta.getowner(), static_cast<hdl_t>(&a));
    EXPECT_FALSE(b.lock(tb)) << "the volume is taken";
    EXPECT_TRUE(tb.isnil());

    struct row {
        const char* why;
        // A reference, because a copy would have another address and so would fail the owner check
        // for the wrong reason.
        const diskfs_t& by;
        token_t token;
    };
    row refused[] = {
        {"another object's token", b, token_t(tokendata_t{&a, tokendata_t::nullhandle, knob_volume, 0})},
        {"a token of another kind", a, token_t(tokendata_t{&a, tokendata_t::nullhandle, knob_file, 0})},
    };
    for (row& r : refused)
        EXPECT_FALSE(r.by.unlock(r.token)) << r.why;
    // The token is genuine here but presented by the wrong object. It must stay valid, as a still
    // needs it to release the volume.
    EXPECT_FALSE(b.unlock(ta));
    EXPECT_TRUE(ta.isnotnil()) << "a refused unlock keeps the lock";
    EXPECT_FALSE(b.lock(tb));

    EXPECT_TRUE(a.unlock(ta));
    EXPECT_TRUE(ta.isnil());
    ASSERT_TRUE(b.lock(tb)) << "the lock ends with the unlock";
    EXPECT_TRUE(b.unlock(tb));
    EXPECT_FALSE(diskfs_t().lock(ta)) << "no drive, no volume";
    EXPECT_TRUE(ta.isnil());
}

// Index 10 yields a folder below the work root and index 0 the root itself. Index 12 returns
// false, yet still leaves the root in the path. The root must have mode 0700; once it is widened
// to 0755, the call fails.
TEST(WorkFolders, NamedBelowAPrivateWorkRoot)
{
    // The threadsafe style runs the test binary anew for the child, which reports through its exit
    // code: ok gathers the checks and 0 means that all held. std::_Exit skips destructors, so the
    // child removes its folders by hand.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // TMPDIR is the process's: changed only in a child.
    EXPECT_EXIT(
        {
            tempdir_t t;
            ::setenv("TMPDIR", t.root().c_str(), 1);
            os_setdrivetable({{"C:", "/", "", "", 0}});
            path_t p;
            bool ok = t.ok() && diskfs_t::getenvpath(10, p) &&
                      plain(p.getfulltext()) == "C:" + t.root() + "/bsdv/tempfiles" && p.hastraits(path_t(text("x"), false));
            struct stat st;
            ok = ok && ::stat((t.root() + "/bsdv").c_str(), &st) == 0 && (st.st_mode & 07777) == 0700;
            path_t q;
            ok = ok && !diskfs_t::getenvpath(12, q) && plain(q.getfulltext()) == "C:" + t.root() + "/bsdv";
            ok = ok && diskfs_t::getenvpath(0, q) && plain(q.getfulltext()) == "C:" + t.root() + "/bsdv";
            ::chmod((t.root() + "/bsdv").c_str(), 0755);
            ok = ok && !diskfs_t::getenvpath(1, q) && "a work root others can reach is refused";
            ::rmdir((t.root() + "/bsdv").c_str());
            ::rmdir(t.root().c_str());
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Of the indexes tried, just 2 of getsyspath is answered; the others return false. An absolute
// XDG_DATA_HOME is used directly, while an unset or relative one leads to ".local/share" below
// HOME, which is refused until that folder exists.
TEST(SystemFolders, OnlyTheSystemsOwnFolderIsAnswered)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The data folder comes from the environment: changed only in a child.
    EXPECT_EXIT(
        {
            tempdir_t t;
            os_setdrivetable({{"C:", "/", "", "", 0}});
            ::setenv("XDG_DATA_HOME", t.root().c_str(), 1);
            path_t p;
            bool ok = t.ok() && diskfs_t::getsyspath(2, p) && plain(p.getfulltext()) == "C:" + t.root() &&
                      p.hastraits(path_t(text("x"), false));
            ok = ok && !diskfs_t::getsyspath(1, p) && !diskfs_t::getsyspath(3, p);
            ok = ok && !diskfs_t::getusrpath(0, p) && !diskfs_t::getusrpath(2, p);
            // Without XDG_DATA_HOME the folder is the home's ".local/share",
            // which must exist.
            ::unsetenv("XDG_DATA_HOME");
            ::setenv("HOME", t.root().c_str(), 1);
            ok = ok && !diskfs_t::getsyspath(2, p);
            ok = ok && ::mkdir((t.root() + "/.local").c_str(), 0700) == 0 &&
                 ::mkdir((t.root() + "/.local/share").c_str(), 0700) == 0;
            ok = ok && diskfs_t::getsyspath(2, p) && plain(p.getfulltext()) == "C:" + t.root() + "/.local/share";
            ::setenv("XDG_DATA_HOME", "relative/data", 1);
            ok = ok && diskfs_t::getsyspath(2, p) && plain(p.getfulltext()) == "C:" + t.root() + "/.local/share";
            ::rmdir((t.root() + "/.local/share").c_str());
            ::rmdir((t.root() + "/.local").c_str());
            ::rmdir(t.root().c_str());
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace brm
