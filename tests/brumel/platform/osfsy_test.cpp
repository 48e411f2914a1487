// Tests of the platform file system on a temporary folder: kinds, sizes,
// dates, attributes, creating and deleting, copies and moves (across file
// systems too, with a copy that fails part way), listings, the work folder
// and exclusive unique files; the calls that open, make and delete inside
// an open folder, and the names they refuse.
#include "brumel/platform/osfsy.h"
#include "brumel/core/adtopa.h"
#include "brumel/platform/osfsy.at.h"
#include "support/diskfile.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace brm {

namespace {

// lstat does not follow links, so a symbolic link shows its own type and not that of its target. A
// missing entry gives 0.
mode_t modeof(const std::string& name)
{
    struct stat st;
    return ::lstat(name.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Listings come in no promised order; the vector is taken by value, so the caller's own stays
// unsorted.
std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

TEST(PlatformFiles, KindsSizesAndEmptiness)
{
    tempdir_t t;
    ASSERT_TRUE(t.ok());
    t.write("f5", "12345");
    t.write("empty", "");
    t.write("d/a", "abc");
    t.write("d/sub/deep", "0123456789");
    t.mkdir("onlysubs/x");
    struct row {
        std::string rel;
        int kind;
        ucard_t filesize, dirsize;
        bool fileempty, direxists, dirempty;
    };
    // Questions that do not fit the entry still get a fixed answer: a file or a missing name has
    // folder size 0 and counts as an empty folder, and a folder or a missing name counts as an
    // empty file. "d" has size 3 from "abc" in d/a, without the ten bytes of d/sub/deep.
    const row rows[] = {
        {"f5", os_entfile, 5, 0, false, false, true},
        {"empty", os_entfile, 0, 0, true, false, true},
        {"missing", os_entnone, 0, 0, true, false, true},
        // Only the folder's own files count; sub-folders do not.
        {"d", os_entfolder, 0, 3, true, true, false},
        {"onlysubs", os_entfolder, 0, 0, true, true, true},
    };
    for (const row& r : rows) {
        std::string n = t.at(r.rel);
        EXPECT_EQ(os_getdirent(n), r.kind) << r.rel;
        EXPECT_EQ(os_fileexists(n), r.kind == os_entfile) << r.rel;
        EXPECT_EQ(os_direxists(n), r.direxists) << r.rel;
        EXPECT_EQ(os_getfilesize(n), r.filesize) << r.rel;
        EXPECT_EQ(os_isfileempty(n), r.fileempty) << r.rel;
        EXPECT_EQ(os_getdirsize(n), r.dirsize) << r.rel;
        EXPECT_EQ(os_isdirempty(n), r.dirempty) << r.rel;
    }
}

TEST(PlatformFiles, StampsWrittenAreReadBackAndCreationIsReadOnly)
{
    tempdir_t t;
    ASSERT_TRUE(t.ok());
    t.write("f", "x");
    t.mkdir("d");
    // The 535 milliseconds make the test notice a stamp that is kept only to whole seconds.
    const os_stamp_t when{2021, 3, 14, 15, 9, 26, 535};
    for (std::string rel : {"f", "d"}) {
        // Setting one of the two times must work for folders as well as files, and each is read
        // back before the next is written.
        for (int sel : {os_whenaccessed, os_whenwritten}) {
            ASSERT_TRUE(os_setentrydate(t.at(rel), sel, when)) << rel << sel;
            os_stamp_t back;
            ASSERT_TRUE(os_getentrydate(t.at(rel), sel, back)) << rel << sel;
            // Only these seven fields are compared, joined by std::tie so that one check covers
            // them all.
            EXPECT_EQ(std::tie(back.year, back.month, back.day, back.hour, back.minute, back.second,
                               back.millisecond),
                      std::tie(when.year, when.month, when.day, when.hour, when.minute, when.second,
                               when.millisecond))
                << rel << sel;
        }
        EXPECT_FALSE(os_setentrydate(t.at(rel), os_whencreated, when)) << rel;
        os_stamp_t created;
        // Not every file system records when an entry was made, so a failed read is accepted here.
        // If there is an answer, its year must not be the 2021 written above.
        if (os_getentrydate(t.at(rel), os_whencreated, created)) {
            EXPECT_GE(created.year, 2024) << "made by this test, not the stamp written";
        }
    }
    // The selectors 3 and -1 name no stamp and are refused, as is a missing entry. A failed read
    // leaves the output alone, seen here by its year staying 1.
    os_stamp_t untouched{1, 2, 3, 4, 5, 6, 7};
    EXPECT_FALSE(os_getentrydate(t.at("f"), 3, untouched));
    EXPECT_FALSE(os_getentrydate(t.at("missing"), os_whenwritten, untouched));
    EXPECT_EQ(untouched.year, 1);
    EXPECT_FALSE(os_setentrydate(t.at("f"), -1, when));
    EXPECT_FALSE(os_setentrydate(t.at("missing"), os_whenwritten, when));
}

TEST(PlatformFiles, AttributesLoadAndSaveInOneSense)
{
    tempdir_t t;
    ASSERT_TRUE(t.ok());
    t.write("plain", "x");
    t.write(".hidden", "x");
    t.mkdir("dir");
    ::chmod(t.at("plain").c_str(), 0644);
    struct row {
        std::string rel;
        word4_t loaded;
    };
    // A leading dot is what makes a file hidden. The normal flag stands only where no other kind
    // applies, so neither the hidden file nor the folder has it.
    const row rows[] = {
        {"plain", os_attrreadable | os_attrnormal},
        {".hidden", os_attrreadable | os_attrhidden},
        {"dir", os_attrreadable | os_attrfolder},
    };
    for (const row& r : rows) {
        word4_t a = 0;
        ASSERT_TRUE(os_loadattr(t.at(r.rel), a)) << r.rel;
        EXPECT_EQ(a, r.loaded) << r.rel;
    }

    // Read-only survives a load and a save, and clears again the same way.
    std::string f = t.at("plain");
    ASSERT_TRUE(os_saveattr(f, os_attrreadable | os_attrreadonly));
    // 0222 covers the write bits of owner, group and others: read-only takes away all three, so
    // 0644 ends without any.
    EXPECT_EQ(modeof(f) & 0222, 0u);
    word4_t a = 0;
    ASSERT_TRUE(os_loadattr(f, a));
    EXPECT_EQ(a, os_attrreadable | os_attrreadonly);
    // Saving exactly what was loaded must change nothing, so a caller can load, alter one flag and
    // save.
    ASSERT_TRUE(os_saveattr(f, a));
    ASSERT_TRUE(os_loadattr(f, a));
    EXPECT_EQ(a, os_attrreadable | os_attrreadonly);
    // Leaving the read-only flag out gives write permission back. Only the owner's bit is checked,
    // and normal reappears on the next load.
    ASSERT_TRUE(os_saveattr(f, os_attrreadable));
    EXPECT_NE(modeof(f) & S_IWUSR, 0u);
    ASSERT_TRUE(os_loadattr(f, a));
    EXPECT_EQ(a, os_attrreadable | os_attrnormal);

    // Refused saves change nothing.
    const word4_t refused[] = {os_attrreadonly, os_attrreadable | os_attrreadonly | os_attrsystem,
                               os_attrreadable | os_attrreadonly | os_attrarchive,
                               os_attrreadable | os_attrreadonly | os_attrhidden};
    // The file is writable at this point. All four refused values carry the read-only flag, so a
    // save that applied that part before refusing the rest would show in the mode.
    mode_t before = modeof(f);
    for (word4_t r : refused) {
        EXPECT_FALSE(os_saveattr(f, r)) << r;
        EXPECT_EQ(modeof(f), before) << r;
    }
    // Hidden follows from the name, so it is accepted for a file that already starts with a dot,
    // while "plain" was refused it above.
    EXPECT_TRUE(os_saveattr(t.at(".hidden"), os_attrreadable | os_attrhidden));
    word4_t kept = 77;
    EXPECT_FALSE(os_loadattr(t.at("missing"), kept));
    EXPECT_EQ(kept, 77u);
}

TEST(PlatformFiles, CreatingAndDeleting)
{
    tempdir_t t;
    ASSERT_TRUE(t.ok());
    t.write("old", "data");
    t.mkdir("dir/sub");
    t.write("dir/a", "1");
    t.write("dir/b", "2");
    t.write("dir/sub/c", "3");

    // The flag says whether an existing file may be replaced: false refuses and keeps "data", true
    // empties it.
    EXPECT_FALSE(os_makefile(t.at("old"), false));
    EXPECT_EQ(t.read("old"), "data");
    EXPECT_TRUE(os_makefile(t.at("old"), true));
    EXPECT_EQ(t.read("old"), "");
    EXPECT_TRUE(os_makefile(t.at("new"), false));
    EXPECT_TRUE(os_fileexists(t.at("new")));
    t.write("old", "data");
    EXPECT_TRUE(os_truncatefile(t.at("old")));
    EXPECT_EQ(t.read("old"), "");
    // Truncating never creates the file, as the next check confirms.
    EXPECT_FALSE(os_truncatefile(t.at("nothere")));
    EXPECT_FALSE(os_fileexists(t.at("nothere")));

    // Here the flag accepts a folder that already exists. It does not make missing parents, as
    // "no/parent" shows.
    EXPECT_TRUE(os_makedir(t.at("dir"), true));
    EXPECT_FALSE(os_makedir(t.at("dir"), false));
    EXPECT_TRUE(os_makedir(t.at("made"), false));
    EXPECT_FALSE(os_makedir(t.at("no/parent"), true));

    // A missing entry counts as deleted; a read-only file is deleted too.
    EXPECT_TRUE(os_deletefile(t.at("nothere")));
    EXPECT_TRUE(os_deletefile(t.at("nofolder/nothere")));
    ::chmod(t.at("old").c_str(), 0444);
    EXPECT_TRUE(os_deletefile(t.at("old")));
    EXPECT_FALSE(os_fileexists(t.at("old")));
    // "made" is a folder, and deleting a file must not remove a folder, even an empty one.
    EXPECT_FALSE(os_deletefile(t.at("made")));
    EXPECT_TRUE(os_removedir(t.at("nothere")));

    // Clearing keeps sub-folders, so the folder cannot then be removed.
    EXPECT_TRUE(os_cleardir(t.at("dir")));
    // a and b are gone, while sub and its file are still there.
    EXPECT_EQ(t.tree("dir"), (std::set<std::string>{"sub/", "sub/c"}));
    EXPECT_FALSE(os_deletedir(t.at("dir")));
    EXPECT_TRUE(os_direxists(t.at("dir")));
    EXPECT_FALSE(os_cleardir(t.at("nothere")));
    // Deleting a folder takes its own files along, here sub/c, but not sub-folders. That is why
    // "dir" can go only after "dir/sub" has gone.
    EXPECT_TRUE(os_deletedir(t.at("dir/sub")));
    EXPECT_TRUE(os_deletedir(t.at("dir")));
    EXPECT_FALSE(os_direxists(t.at("dir")));
}

TEST(PlatformFiles, CopiesReplaceReadOnlyTargetsAndKeepModes)
{
    tempdir_t t;
    ASSERT_TRUE(t.ok());
    t.write("src", "fresh");
    ::chmod(t.at("src").c_str(), 0640);
    t.write("dst", "stale content");
    ::chmod(t.at("dst").c_str(), 0444);
    ASSERT_TRUE(os_copyfile(t.at("src"), t.at("dst")));
    EXPECT_EQ(t.read("dst"), "fresh");
    // The target takes the source's 0640 and does not keep its old 0444.
    EXPECT_EQ(modeof(t.at("dst")) & 07777, 0640u);
    EXPECT_FALSE(os_copyfile(t.at("missing"), t.at("dst2")));
    // A copy without a source must not leave an empty target behind.
    EXPECT_FALSE(os_fileexists(t.at("dst2")));

    // A folder copy takes the files of one level into an existing target.
    t.write("from/a", "A");
    t.write("from/b", "B");
    t.write("from/sub/c", "C");
    t.mkdir("to");
    EXPECT_TRUE(os_copydir(t.at("from"), t.at("to")));
    // "sub" is skipped without making the call fail.
    EXPECT_EQ(t.tree("to"), (std::set<std::string>{"a", "b"}));
    EXPECT_FALSE(os_copydir(t.at("nothere"), t.at("to")));
}

TEST(PlatformFiles, MovesWithinAndAcrossFileSystems)
{
    // A rename cannot cross file systems, so a second folder on /dev/shm forces the copying path,
    // provided the first folder lies on another file system.
    tempdir_t here, there("/dev/shm");
    ASSERT_TRUE(here.ok());
    ASSERT_TRUE(there.ok());
    struct row {
        const tempdir_t* target;
        const char* why;
    };
    // Both rows expect the same result, so a caller cannot tell from it which way the move was
    // done.
    const row rows[] = {{&here, "a rename"}, {&there, "another file system: copy then delete"}};
    for (const row& r : rows) {
        here.write("f", "payload");
        ASSERT_TRUE(os_movefile(here.at("f"), r.target->at("moved")));
        EXPECT_FALSE(os_fileexists(here.at("f"))) << r.why;
        EXPECT_EQ(r.target->read("moved"), "payload") << r.why;
        ASSERT_TRUE(os_deletefile(r.target->at("moved")));

        here.write("tree/a", "1");
        here.write("tree/sub/b", "22");
        here.write("tree/sub/deeper/c", "333");
        // Unlike os_copydir, a move takes the whole tree, here three levels deep.
        ASSERT_TRUE(os_movedir(here.at("tree"), r.target->at("moved"))) << r.why;
        EXPECT_FALSE(os_direxists(here.at("tree"))) << r.why;
        EXPECT_EQ(r.target->tree("moved"),
                  (std::set<std::string>{"a", "sub/", "sub/b", "sub/deeper/", "sub/deeper/c"}))
            << r.why;
        EXPECT_EQ(r.target->read("moved/sub/deeper/c"), "333") << r.why;
        // The moved tree is taken away again, so nothing from this row is left in the target
        // folder.
        std::filesystem::remove_all(r.target->at("moved"));
    }
    EXPECT_FALSE(os_movefile(here.at("missing"), there.at("x")));
    EXPECT_FALSE(os_movedir(here.at("missing"), there.at("x")));
    // Neither failed move may leave anything like a folder at the target.
    EXPECT_FALSE(os_direxists(there.at("x")));
}

TEST(PlatformFiles, FolderMoveFailingMidCopyLosesNoFile)
{
    tempdir_t here, there("/dev/shm");
    ASSERT_TRUE(here.ok());
    ASSERT_TRUE(there.ok());
    here.write("src/a", "A");
    here.write("src/m", "M");
    here.write("src/z", "Z");
    here.write("src/sub/s", "S");
    // A folder already standing where one file must go makes that file's copy
    // fail, whatever rights the test runs with; the other files may already
    // have been copied by then.
    there.write("dst/keep", "K");
    there.mkdir("dst/m/occupied");
    // Both trees are recorded before the move, so the checks afterwards compare with the true
    // starting state, including "keep" and "m/occupied".
    const std::set<std::string> source = here.tree("src"), target = there.tree("dst");

    // The file src/m cannot replace the folder dst/m, which is not empty. The order in which the
    // files are copied does not matter: a, z or sub/s may be there by then, and each must be
    // removed again while the source stays whole.
    EXPECT_FALSE(os_movedir(here.at("src"), there.at("dst")));
    EXPECT_EQ(here.tree("src"), source);
    EXPECT_EQ(here.read("src/m"), "M");
    EXPECT_EQ(there.tree("dst"), target) << "the copies made are taken back, nothing else";

    // A target that did not exist goes again.
    here.mkdir("src2/m");
    here.write("src2/m/x", "X");
    there.write("dst2/m", "a file where a folder must go");
    // dst2/m is a file, so no folder can be made below it and the move fails before the target
    // exists. The source tree must come through unchanged.
    EXPECT_FALSE(os_movedir(here.at("src2"), there.at("dst2/m/inner")));
    EXPECT_EQ(here.tree("src2"), (std::set<std::string>{"m/", "m/x"}));
}

TEST(PlatformFiles, RenamingAFolderHasNoFallback)
{
    tempdir_t here, there("/dev/shm");
    ASSERT_TRUE(here.ok());
    ASSERT_TRUE(there.ok());
    here.write("d/a", "1");
    // os_movedir would fall back to copying here; this call reports failure and leaves both sides
    // as they were.
    EXPECT_FALSE(os_renamedir(here.at("d"), there.at("d")));
    EXPECT_TRUE(os_direxists(here.at("d")));
    EXPECT_FALSE(os_direxists(there.at("d")));
    EXPECT_TRUE(os_renamedir(here.at("d"), here.at("e")));
    EXPECT_EQ(here.tree("e"), (std::set<std::string>{"a"}));
    // e/a is a file. A plain rename could move it, but this call accepts folders only.
    EXPECT_FALSE(os_renamedir(here.at("e/a"), here.at("f")));
}

TEST(PlatformFiles, ListingOneLevel)
{
    tempdir_t t;
    ASSERT_TRUE(t.ok());
    t.write("d/f1", "");
    t.write("d/.f2", "");
    t.write("d/s1/inner", "");
    t.mkdir("d/s2");
    // The old contents show that the lists are replaced and not added to.
    std::vector<std::string> files{"stale"}, dirs{"stale"};
    ASSERT_TRUE(os_listfiles(t.at("d"), files));
    ASSERT_TRUE(os_listdirs(t.at("d"), dirs));
    // The hidden file is listed like any other, and s1/inner is left out because it lies one level
    // down.
    EXPECT_EQ(sorted(files), (std::vector<std::string>{".f2", "f1"}));
    EXPECT_EQ(sorted(dirs), (std::vector<std::string>{"s1", "s2"}));
    EXPECT_FALSE(os_listfiles(t.at("missing"), files));
    // A failed listing empties the vector too, so old names cannot be mistaken for an answer.
    EXPECT_TRUE(files.empty());
    // d/f1 is a file and has nothing to list.
    EXPECT_FALSE(os_listdirs(t.at("d/f1"), dirs));
    EXPECT_TRUE(dirs.empty());
    struct row {
        const char* name;
        bool dot;
    };
    // Only the exact names "." and ".." count. "..." and ".a" are ordinary names that a test for a
    // leading dot would wrongly catch.
    for (const row& r : {row{".", true}, row{"..", true}, row{"...", false}, row{".a", false}, row{"", false}})
        EXPECT_EQ(os_isdotname(r.name), r.dot) << r.name;
}

TEST(PlatformFiles, WorkFolderIsPrivateToItsUser)
{
    tempdir_t t;
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(os_makeworkdir(t.at("w")));
    // All twelve permission bits are compared, so the folder must be open to its owner and to
    // nobody else.
    EXPECT_EQ(modeof(t.at("w")) & 07777, 0700u);
    EXPECT_TRUE(os_makeworkdir(t.at("w"))) << "an existing private folder is accepted";

    t.mkdir("open");
    ::chmod(t.at("open").c_str(), 0755);
    // An existing folder that others can read is refused.
    EXPECT_FALSE(os_makeworkdir(t.at("open")));
    t.mkdir("real");
    ::chmod(t.at("real").c_str(), 0700);
    ASSERT_EQ(::symlink(t.at("real").c_str(), t.at("link").c_str()), 0);
    // The link points to a folder with mode 0700, so it is the link itself that is refused and not
    // what it leads to.
    EXPECT_FALSE(os_makeworkdir(t.at("link")));
    t.write("file", "");
    EXPECT_FALSE(os_makeworkdir(t.at("file")));
    std::string tmp;
    ASSERT_TRUE(os_gettempfolder(tmp));
    EXPECT_TRUE(os_direxists(tmp));
    // The path must be absolute, so that it does not depend on the current folder.
    EXPECT_EQ(tmp.front(), '/');
}

TEST(PlatformFiles, UniqueFilesAreExclusiveAndUnpredictable)
{
    tempdir_t t;
    ASSERT_TRUE(t.ok());
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        std::string name;
        ASSERT_TRUE(os_makeuniquefile(t.root(), "tmp", ".dat", name));
        EXPECT_EQ(name.rfind(t.root() + "/tmp", 0), 0u) << name;
        EXPECT_TRUE(name.ends_with(".dat")) << name;
        // After the root come 1 for the slash, 3 for "tmp", 12 for the generated part and 4 for
        // ".dat", so 20 characters more than the root.
        EXPECT_EQ(name.size(), t.root().size() + 1 + 3 + 12 + 4) << name;
        // Only the owner may read or write the file from the start; no later chmod is left to the
        // caller.
        EXPECT_EQ(modeof(name) & 07777, 0600u) << name;
        EXPECT_TRUE(S_ISREG(modeof(name))) << name;
        names.insert(name);
    }
    // The set drops duplicates, so 20 entries mean that no name came twice.
    EXPECT_EQ(names.size(), 20u);
    std::string name = "unchanged";
    // The folder is missing, so no file can be made, and the name must stay as the caller had it.
    EXPECT_FALSE(os_makeuniquefile(t.at("missing"), "x", "", name));
    EXPECT_EQ(name, "unchanged");
}

} // namespace brm

namespace brm {

TEST(PlatformFiles, TreeMovesNeverLeaveTheTree)
{
    tempdir_t here, there("/dev/shm");
    ASSERT_TRUE(here.ok());
    ASSERT_TRUE(there.ok());
    // A link to an outside folder is moved as a link; what it points at stays.
    here.write("outside/precious", "P");
    here.write("tree/f", "F");
    ASSERT_EQ(::symlink(here.at("outside").c_str(), here.at("tree/link").c_str()), 0);
    // The link is what makes this move fail, as the two folders are on different file systems and
    // the tree has to be copied. f may already have been copied, so the checks below look at both
    // sides.
    EXPECT_FALSE(os_movedir(here.at("tree"), there.at("tree"))) << "a link cannot be copied as a file";
    EXPECT_EQ(here.read("outside/precious"), "P");
    EXPECT_EQ(here.read("tree/f"), "F");
    // modeof does not follow links, so this shows that the link is still a link and was not
    // replaced by a folder.
    EXPECT_TRUE(S_ISLNK(modeof(here.at("tree/link"))));
    EXPECT_FALSE(os_direxists(there.at("tree")));
    // Without the link the tree holds only f, which is what the next checks expect to find.
    ASSERT_EQ(::unlink(here.at("tree/link").c_str()), 0);

    // A tree is never copied into itself.
    struct row {
        const char* target;
    };
    // The second target reaches "tree/inner" by way of "f/..", so its text does not show at once
    // that it lies inside the tree.
    for (const row& r : {row{"tree/inner"}, row{"tree/f/../inner"}}) {
        EXPECT_FALSE(os_movedir(here.at("tree"), here.at(r.target))) << r.target;
        EXPECT_EQ(here.tree("tree"), (std::set<std::string>{"f"})) << r.target;
    }
    // "treetop" begins with the same letters as "tree" but stands beside it. A check that compared
    // only the start of the paths, without the separator, would refuse this valid move.
    EXPECT_TRUE(os_movedir(here.at("tree"), here.at("treetop")));
}

} // namespace brm

namespace brm {

// Opens two prepared folders and keeps a token for each, so that the test can pass single names
// relative to them. The same path a/b is a folder under one and a file under the other, which
// gives both the folder calls and the file calls something real to hit.
class FilesInAFolder : public DiskFileTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first, because the lines below already use dir and fs.
        DiskFileTest::SetUp();
        // Under "dirs", a/b is a folder; under "files", a/b is a file:
        // every name below reaches something real when it is not refused.
        dir.mkdir("dirs/a/b");
        dir.mkdir("files/a");
        dir.write("files/a/b", "keep");
        // A failed assertion in SetUp keeps the test body from running, so the body can rely on
        // both tokens.
        ASSERT_TRUE(os_openfolder(folderat("dirs"), fs, false, dirs));
        ASSERT_TRUE(os_openfolder(folderat("files"), fs, false, files));
    }

    // Puts the drive in front of the absolute path: "/tmp/x/dirs" becomes "C:/tmp/x/dirs".
    path_t folderat(const std::string& rel) const { return path_t(text("C:" + dir.at(rel)), true); }

    token_t dirs, files;
};

TEST_F(FilesInAFolder, NamesThatAreNotOneComponentAreRefusedByEveryCall)
{
    // The last name is built with its length of 3. From the literal alone the string would end at
    // the NUL and become the plain name "a", which is valid.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"..", "the parent"},
        {".", "the folder itself"},
        {"a/b", "two components"},
        // An absolute name that a broken check would make, inside this
        // test's own folder rather than anywhere in the system.
        {dir.at("stray"), "an absolute name"},
        {"", "no name"},
        {dir.at("dirs/a/b"), "the absolute name of a folder that exists"},
        {dir.at("files/a/b"), "the absolute name of a file that exists"},
        {std::string("a\0b", 3), "a NUL inside"},
    };
    for (const auto& [name, why] : names) {
        token_t t;
        EXPECT_FALSE(os_openfolderat(dirs, name, false, t)) << why << ": open a folder";
        // The flag asks for the folder to be made if needed, so a name let through here could
        // leave something on disk; "stray" is looked for after the loop.
        EXPECT_FALSE(os_openfolderat(dirs, name, true, t)) << why << ": make a folder";
        EXPECT_FALSE(os_openfileat(files, name, false, t)) << why << ": open a file to read";
        // Opening to write could empty an existing file, so the content of files/a/b is read again
        // after the loop.
        EXPECT_FALSE(os_openfileat(files, name, true, t)) << why << ": open a file to write";
        EXPECT_FALSE(os_deletefileat(files, name)) << why << ": delete a file";
    }
    EXPECT_EQ(dir.read("files/a/b"), "keep") << "neither emptied nor deleted";
    EXPECT_FALSE(std::filesystem::exists(dir.at("stray"))) << "nothing made";

    // One component reaches what the names above would have.
    token_t a, b;
    // The valid way down is one name at a time: the token for "a" is the starting point for "b".
    // This also shows that the refusals above were due to the names and not to the folders.
    EXPECT_TRUE(os_openfolderat(dirs, "a", false, a));
    EXPECT_TRUE(os_openfolderat(a, "b", false, b));
    token_t fa, f;
    ASSERT_TRUE(os_openfolderat(files, "a", false, fa));
    EXPECT_TRUE(os_openfileat(fa, "b", false, f));
    // f is still in scope here: on this platform a file's name can be removed while the file is
    // open.
    EXPECT_TRUE(os_deletefileat(fa, "b"));
    EXPECT_FALSE(std::filesystem::exists(dir.at("files/a/b")));
}

} // namespace brm
