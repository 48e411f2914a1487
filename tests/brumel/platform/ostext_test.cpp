// Tests of the system text holder: framework strings of every width become
// zero-terminated UTF-8 once, and text that cannot be named to the system
// becomes the empty text. Also the fixed file-system texts, the two forms of
// a drive name and the cutting and splitting of a path's hive.
#include "brumel/platform/ostext.h"

#include "brumel/platform/osdsk.h"
#include "brumel/platform/osfsy.h"
#include "tests/support/common.h"
#include "support/tempdir.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace brm {
namespace {

// A framework string of width w holding the codes.
string_t textof(xword_t w, const std::vector<word4_t>& codes)
{
    // The constructor hands back the string's own storage through area, so the loop below fills s
    // in place. With no codes the loop never runs and area is not touched.
    void* area = nullptr;
    string_t s(w, xword_t(codes.size()), area);
    for (size_t i = 0; i < codes.size(); ++i) {
        // Each code is cut to the width without a check, so callers pass only codes that fit:
        // 0x20AC at width 1 would be stored as 0xAC.
        if (w == 1)
            static_cast<word1_t*>(area)[i] = word1_t(codes[i]);
        else if (w == 2)
            static_cast<word2_t*>(area)[i] = word2_t(codes[i]);
        else
            static_cast<word4_t*>(area)[i] = codes[i];
    }
    return s;
}

TEST(SystemText, EveryWidthBecomesUtf8)
{
    struct textcase {
        xword_t width;
        std::vector<word4_t> codes;
        std::string expected;
        const char* why;
    };
    // The surrogate row works out as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, the same code point
    // the four-byte row gives directly, so both expect F0 9F 98 80. In the rows that expect "",
    // one bad unit spoils the whole text: the 'a' before a zero or after 0xFF is not kept.
    const textcase cases[] = {
        {1, {'a', 'b', 'c'}, "abc", "plain bytes"},
        {1, {0xC3, 0xA9}, "\xC3\xA9", "one-byte text is taken as UTF-8"},
        {2, {'C', ':', 0xE9, 0x20AC}, "C:\xC3\xA9\xE2\x82\xAC", "two-byte units"},
        {2, {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", "a surrogate pair"},
        {4, {0x1F600, 'x'}, "\xF0\x9F\x98\x80x", "four-byte code points"},
        {1, {0xC3}, "", "a cut sequence"},
        {1, {0xFF, 'a'}, "", "a byte that starts nothing"},
        {4, {0x110000}, "", "past the last code point"},
        {1, {'a', 0, 'b'}, "", "a zero inside the name"},
        {2, {'a', 0}, "", "a zero at the end of the name"},
    };
    for (const textcase& c : cases) {
        sysstr_t s(textof(c.width, c.codes));
        // isempty answers for the string that was given, not for the result: the rows whose text
        // is refused hold units too, so it is false for them while getsys gives "".
        EXPECT_FALSE(s.isempty()) << c.why;
        const char* sys = s.getsys();
        // Stops the test here, since building a std::string from a null pointer below is
        // undefined.
        ASSERT_NE(sys, nullptr) << c.why;
        EXPECT_EQ(std::string(sys), c.expected) << c.why;
        EXPECT_EQ(std::strlen(sys), c.expected.size()) << c.why;
    }
}

TEST(SystemText, EmptyStringsGiveTheEmptyText)
{
    // A default-made string and zero-length strings of each width must behave alike: emptiness
    // depends on the length, not on the width.
    const string_t cases[] = {string_t(), string_t(1, 0), string_t(2, 0), string_t(4, 0)};
    for (const string_t& t : cases) {
        sysstr_t s(t);
        EXPECT_TRUE(s.isempty());
        ASSERT_NE(s.getsys(), nullptr);
        EXPECT_STREQ(s.getsys(), "");
    }
    sysstr_t none;
    EXPECT_TRUE(none.isempty());
    EXPECT_STREQ(none.getsys(), "");
}

TEST(SystemText, MadeOnceAndRemadeAfterAssign)
{
    const string_t name = textof(2, {'d', 'a', 't', 'a', 0xE9});
    sysstr_t s(name);
    const char* first = s.getsys();
    // Comparing the pointers, not the texts, shows that the second call hands out the buffer of
    // the first instead of converting again.
    EXPECT_EQ(s.getsys(), first);
    EXPECT_STREQ(first, "data\xC3\xA9");
    // The holder's text is its own: the string it was made from is unchanged.
    EXPECT_EQ(name.getwidth(), 2u);
    // Still five two-byte units, although the UTF-8 text made from them has six bytes, because
    // 0xE9 becomes C3 A9.
    EXPECT_EQ(name.getlength(), 5u);

    s.assign(textof(4, {'n', 'e', 'w'}));
    EXPECT_STREQ(s.getsys(), "new");
    // Assigning an empty string must also drop the text made before it; a holder that kept its
    // buffer would still answer "new" here.
    s.assign(string_t());
    EXPECT_TRUE(s.isempty());
    EXPECT_STREQ(s.getsys(), "");
}

// A 1-byte framework string of the text.
string_t text8(const std::string& t) { return textof(1, std::vector<word4_t>(t.begin(), t.end())); }

// A path with the hive and separator given and the track "/x".
path_t pathwith(const std::string& hive, const std::string& sep)
{
    // The arguments after the track are the separator, the name of the folder itself and the name
    // of its parent. The separator may be longer than one character, which the "::" rows below
    // rely on.
    return path_t(text8(hive), text8("/x"), text8(sep), text8("."), text8(".."));
}

TEST(SystemText, FixedTextsByIndex)
{
    // Indexes past the last text, up to npos, answer the empty text rather than reading outside
    // the table; index 0 is empty as well.
    const struct {
        xword_t index;
        std::string expected;
    } cases[] = {
        {0, ""}, {1, "*"}, {2, "\\"}, {3, "\\\\.\\"}, {4, ""}, {5, ""}, {string_t::npos, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plain(fstokens(c.index)), c.expected) << "index " << c.index;
    // Made once: every call answers the same string.
    EXPECT_EQ(&fstokens(1), &fstokens(1));
}

TEST(SystemText, DriveNamesInRootAndDeviceForm)
{
    // The device form has the text of index 3 above in front of the name, the root form has that
    // of index 2 behind it. A drive without a name gives "" in both forms, never a bare prefix or
    // a lone backslash.
    const struct {
        std::string name;
        bool device;
        std::string expected;
    } cases[] = {
        {"C:", true, "\\\\.\\C:"},
        {"C:", false, "C:\\"},
        {"Z:", true, "\\\\.\\Z:"},
        {"", true, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        const drive_t d(c.name.empty() ? string_t() : text8(c.name));
        sysstr_t s(d, c.device);
        EXPECT_EQ(s.isempty(), c.expected.empty()) << c.name << " " << c.device;
        EXPECT_STREQ(s.getsys(), c.expected.c_str()) << c.name << " " << c.device;
    }
}

TEST(SystemText, CutHiveStopsAtTheFirstSeparator)
{
    // Everything from the first separator on goes, so "C:\vol\" becomes "C:" and a hive that
    // starts with a separator becomes empty. The separator matches only as a whole: the single
    // colon in "ab:cd" is no "::", and that hive stays as it is.
    const struct {
        std::string hive, sep, expected;
    } cases[] = {
        {"C:\\", "\\", "C:"},
        {"C:", "\\", "C:"},
        {"C:\\vol\\", "\\", "C:"},
        {"\\", "\\", ""},
        {"\\share", "\\", ""},
        {"", "\\", ""},
        {"ab::cd", "::", "ab"},
        {"ab:cd", "::", "ab:cd"},
    };
    for (const auto& c : cases) {
        path_t p = pathwith(c.hive, c.sep);
        // The path is changed in place, and only in its hive; the track is checked below to be
        // untouched.
        os_cutsyshive(p);
        EXPECT_EQ(plain(p.gethive()), c.expected) << c.hive;
        EXPECT_EQ(plain(p.gettrack()), "/x") << c.hive;
    }
}

TEST(SystemText, SplitHiveIntoBeforeAndAfter)
{
    // The split is at the first separator, which lands in neither part: "ab::cd::" gives "ab" and
    // "cd::". Without a separator the whole hive is the part before it, and the part after is
    // empty.
    const struct {
        std::string hive, sep, before, after;
    } cases[] = {
        {"C:", "\\", "C:", ""},
        {"", "\\", "", ""},
        {"\\", "\\", "kept", ""},
        {"\\vol", "\\", "kept", "vol"},
        {"C:\\", "\\", "C:", ""},
        {"C:\\vol", "\\", "C:", "vol"},
        {"C:\\vol\\", "\\", "C:", "vol\\"},
        {"::", "::", "kept", ""},
        {"::vol", "::", "kept", "vol"},
        {"ab::", "::", "ab", ""},
        {"ab::cd::", "::", "ab", "cd::"},
    };
    for (const auto& c : cases) {
        // Preset so that the rows can tell "left alone" from "set to empty": a hive that starts
        // with the separator leaves before as it was, while an empty hive overwrites it with "".
        string_t before = text8("kept");
        const string_t after = os_splitsyshive(pathwith(c.hive, c.sep), before);
        EXPECT_EQ(plain(before), c.before) << c.hive;
        EXPECT_EQ(plain(after), c.after) << c.hive;
    }
}

// A drive "D:" mounted at a temporary folder holding sub/f.txt; the drive
// table is put back when the test ends.
class SystemHolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        dir.write("sub/f.txt", "data");
        ASSERT_TRUE(os_setdrivetable({{"C:", "/", "", "", os_medianone}, {"D:", dir.root(), "", "", os_medianone}}));
    }
    // GoogleTest calls this even when SetUp or the test body has failed fatally, and before the
    // members are destroyed, so the table stops naming the folder while dir still exists.
    void TearDown() override { os_setdrivetable(saved); }

    // Filled when the fixture is constructed, which is before SetUp replaces the table; reading it
    // any later would save the test's own table.
    std::vector<os_drive_t> saved = os_getdrivetable();
    tempdir_t dir;
};

// The descriptor is open in this process.
bool isopen(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1; }

TEST_F(SystemHolders, FilesAreNamedThroughTheDriveTable)
{
    // The hive names the same drive with or without its separator, and with no hive the track is
    // taken as a system path as it stands. A missing file still gets its name, since naming does
    // not look at the disk, but the drive Q: is not in the table and gives "".
    const struct {
        std::string hive, track, name, expected;
    } cases[] = {
        {"D:/", "/sub/", "f.txt", dir.root() + "/sub/f.txt"},
        {"D:", "/sub/", "f.txt", dir.root() + "/sub/f.txt"},
        {"", dir.root() + "/sub/", "f.txt", dir.root() + "/sub/f.txt"},
        {"D:/", "/sub/", "none.txt", dir.root() + "/sub/none.txt"},
        {"Q:/", "/sub/", "f.txt", ""},
    };
    for (const auto& c : cases) {
        const file_t f(path_t(text8(c.hive), text8(c.track), text8("/"), text8("."), text8("..")), text8(c.name));
        sysfile_t h(f, diskfs_t());
        EXPECT_EQ(std::string(h.getname()), c.expected) << c.hive << c.track << c.name;
        const bool exists = !c.expected.empty() && std::filesystem::exists(c.expected);
        const int fd = h.open(O_RDONLY, 0);
        EXPECT_EQ(isopen(fd), exists) << c.expected;
        const word4_t attrs = h.getattributes();
        if (exists) {
            EXPECT_NE(attrs & os_attrreadable, 0u) << c.expected;
            EXPECT_EQ(attrs & os_attrfolder, 0u) << c.expected;
        } else {
            // All ones is the answer for a file that could not be opened, so test for it before
            // looking at single bits: every attribute bit is set in it.
            EXPECT_EQ(attrs, 0xFFFFFFFFu) << c.expected;
        }
    }
}

TEST_F(SystemHolders, HandleIsClosedUnlessReleased)
{
    const file_t f(path_t(text8("D:/"), text8("/sub/"), text8("/"), text8("."), text8("..")), text8("f.txt"));
    int closed = -1, destroyed = -1, released = -1;
    {
        sysfile_t h(f, diskfs_t());
        closed = h.open(O_RDONLY, 0);
        ASSERT_TRUE(isopen(closed));
        h.close();
        EXPECT_FALSE(isopen(closed));
        h.close(); // nothing held: nothing happens

        // The same holder can be opened again after a close; this descriptor is left for the
        // destructor to close.
        destroyed = h.open(O_RDONLY, 0);
        ASSERT_TRUE(isopen(destroyed));
    }
    // Checked before anything else is opened, because the system gives out the lowest free number
    // again and a later open could make this one read as open.
    EXPECT_FALSE(isopen(destroyed));
    {
        sysfile_t h(f, diskfs_t());
        released = h.open(O_RDWR, 0);
        ASSERT_TRUE(isopen(released));
        // From here the descriptor belongs to the test, which has to close it itself at the end.
        h.release();
    }
    EXPECT_TRUE(isopen(released));
    char buf[4] = {};
    EXPECT_EQ(::pread(released, buf, 4, 0), 4);
    EXPECT_EQ(std::string(buf, 4), "data");
    ::close(released);
}

TEST_F(SystemHolders, FoldersAreNamedWithTheirPattern)
{
    const struct {
        std::string hive, track, expected, pattern;
        bool folder;
    } cases[] = {
        {"D:/", "/sub/", dir.root() + "/sub/", "D:/sub/*", true},
        {"D:", "/", dir.root() + "/", "D:/*", true},
        {"D:/", "/sub/f.txt", dir.root() + "/sub/f.txt", "D:/sub/f.txt/*", false},
        {"Q:/", "/sub/", "", "Q:/sub/*", false},
    };
    for (const auto& c : cases) {
        sysdir_t h(path_t(text8(c.hive), text8(c.track), text8("/"), text8("."), text8("..")), diskfs_t());
        EXPECT_EQ(std::string(h.getname()), c.expected) << c.hive << c.track;
        EXPECT_EQ(plain(h.getpattern()), c.pattern) << c.hive << c.track;
        // The holder keeps its path with the hive already cut, so "D:/" and "D:" both read back as
        // "D:".
        EXPECT_EQ(plain(h.getpath().gethive()), c.hive.substr(0, 2)) << c.hive << c.track;
        // Only a folder opens; a file is refused, not opened as one.
        const int fd = h.open(O_RDONLY, 0);
        EXPECT_EQ(isopen(fd), c.folder) << c.expected;
        const word4_t attrs = h.getattributes();
        if (c.folder) {
            EXPECT_NE(attrs & os_attrfolder, 0u) << c.expected;
        }
        h.close();
        EXPECT_FALSE(isopen(fd)) << c.expected;
    }
}

} // namespace
} // namespace brm
