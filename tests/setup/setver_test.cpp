// The installer's command line, version labels, the label section of the
// built main program, and the shortcut's Exec quoting and desktop folder.
#include "setup.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using brm::wholefile;

TEST(SetupVersion, SilentOnlyForTheExactArgument)
{
    const struct {
        std::vector<const char*> argv;
        bool silent;
    } cases[] = {
        {{"setup", "/silent"}, true},
        {{"setup", "/SILENT"}, false},
        {{"setup", "x", "/silent"}, false},
        {{"setup", "/silent "}, false},
        {{"setup"}, false},
    };
    // The vectors hold no closing null pointer, unlike a real argv, so issilent has to stop at the
    // count it is given.
    for (const auto& c : cases)
        EXPECT_EQ(setup::issilent(int(c.argv.size()), c.argv.data()), c.silent) << c.argv.back();
}

TEST(SetupVersion, LabelsCompareFoldingOnlyAToZ)
{
    // Results are seen from the installed label: 3 is equal, 2 is installed older, 1 is installed
    // newer. In the last row the seventh byte 0xc6 meets 'F' (0x46), so bytes must compare as
    // unsigned; as a signed char it would be negative and order first.
    const struct {
        std::string installed;
        int result;
        const char* why;
    } cases[] = {
        {"2007Q1F", 3, "the same"},
        {"2007q1f", 3, "the same but for case"},
        {"2006Q4A", 2, "older"},
        {"2007Q2A", 1, "newer"},
        {"2007Q1", 2, "a prefix orders first: older"},
        {"2007Q1FA", 1, "longer: newer"},
        {std::string("2007Q1F\0junk", 12), 3, "cut at the NUL"},
        {"2007Q1\xc6", 1, "a byte above 127 is not folded and orders after"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(setup::cmplabels("2007Q1F", c.installed), c.result) << c.why;
}

TEST(SetupVersion, BuiltProgramCarriesTheBuildLabel)
{
    std::string label;
    ASSERT_TRUE(setup::elfsection(wholefile(TOLVANE_PROGRAM), ".prodver", label));
    // The section may hold bytes after the label's NUL, so only the part before it is compared;
    // with no NUL, find gives npos and substr keeps everything.
    EXPECT_EQ(label.substr(0, label.find('\0')), TOLVANE_PRODVER);

    setup::payload_s packed;
    std::string why;
    // Stops the test on failure, since the checks below need a loaded payload.
    ASSERT_TRUE(setup::loadpayload(SETUP_PACKED, packed, why)) << why;
    EXPECT_EQ(packed.label(), TOLVANE_PRODVER);
    EXPECT_EQ(packed.data("TOLVANECFG"), wholefile(BRM_SOURCE_DIR "/tolvane/tolvane.cfg"));
}

// The installed program as read by the version check: only a file named
// exactly "tolvane" with a readable section counts.
TEST(SetupVersion, MalformedProgramGivesZero)
{
    brm::tempdir_t dir;
    const std::string folder = dir.root() + "/";
    const std::string program = wholefile(TOLVANE_PROGRAM);
    std::string label;
    // Shows that the intact program has a readable section, so each 0 below comes from the name or
    // the damage.
    ASSERT_TRUE(setup::elfsection(program, ".prodver", label));
    // The file really exists with good contents, so the 0 can't be blamed on a missing file.
    dir.write("Tolvane", program);
    EXPECT_EQ(setup::cmpprodver(folder, "Tolvane", TOLVANE_PRODVER), 0) << "a name other than tolvane";

    std::string noshoff = program;
    // The section header offset of a 64-bit ELF file fills bytes 0x28 to 0x2f, lowest byte first,
    // so this sets its top byte. Adding a header size or count to so large an offset must not slip
    // past the bounds check.
    noshoff[0x2f] = '\x7f';
    std::string badclass = program;
    // Byte 4 of an ELF file is its class: 1 means 32-bit, 2 means 64-bit.
    badclass[4] = 1;
    const struct {
        std::string bytes;
        int result;
        const char* why;
    } cases[] = {
        {program, 3, "whole"},
        {program.substr(0, program.size() - 1), 0, "cut by a byte: the section headers end the file"},
        {program.substr(0, 1000), 0, "cut short"},
        {program.substr(0, 40), 0, "shorter than the header"},
        {std::string(4096, '\x7f'), 0, "garbage"},
        {noshoff, 0, "section headers far beyond the end"},
        {badclass, 0, "not a 64-bit file"},
    };
    for (const auto& c : cases) {
        dir.write("tolvane", c.bytes);
        EXPECT_EQ(setup::cmpprodver(folder, "tolvane", TOLVANE_PRODVER), c.result) << c.why;
    }
}

TEST(SetupShortcut, ExecNamesTheFirstArgument)
{
    // Two layers of escaping are undone in turn, first the desktop file's string escapes, then the
    // Exec quoting. In the third row the file holds four backslashes before y and two before the
    // dollar sign; the first pass leaves two and one, the second leaves one and none.
    const struct {
        std::string exec;
        bool ok;
        std::string program;
    } cases[] = {
        {"\"/home/a b/tolvane/tolvane\"", true, "/home/a b/tolvane/tolvane"},
        {"/opt/tolvane/tolvane --flag", true, "/opt/tolvane/tolvane"},
        {"\"/x/\\\\\\\\y\\\\$z/tolvane\" arg", true, "/x/\\y$z/tolvane"},
        {"/x\\sy/tolvane", true, "/x"}, // an escaped blank still separates
        {"\"/x/unterminated", false, ""},
        {"   ", false, ""},
    };
    for (const auto& c : cases) {
        std::string got;
        EXPECT_EQ(setup::execprogram(c.exec, got), c.ok) << c.exec;
        // On failure the output string is left unchecked, so callers can't rely on its value.
        if (c.ok) {
            EXPECT_EQ(got, c.program) << c.exec;
        }
    }
}

TEST(SetupShortcut, WrittenShortcutIsReadBack)
{
    brm::tempdir_t dir;
    // Both rounds share one directory, so the second shortcut must replace the first. Its folder
    // has a blank and the four characters that need a backslash inside Exec quotes.
    for (const std::string folder : {"/home/u/tolvane/", "/home/u/my \"odd\" $dir\\ `x`/tolvane/"}) {
        ASSERT_TRUE(setup::makeshortcut(dir.root(), folder));
        std::string gotfolder, gotfile;
        ASSERT_TRUE(setup::findshortcut(dir.root(), gotfolder, gotfile)) << folder;
        EXPECT_EQ(gotfolder, folder);
        EXPECT_EQ(gotfile, "tolvane");
        const std::string text = dir.read("Tolvane.desktop");
        for (const char* line : {"Type=Application\n", "Name=Tolvane\n", "Terminal=true\n"})
            EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    // Pins the whole text, key order included: Exec is quoted even for a plain folder, while Path
    // is not.
    EXPECT_EQ(setup::shortcuttext("/h/tolvane/"), "[Desktop Entry]\nType=Application\nName=Tolvane\n"
                                                 "Exec=\"/h/tolvane/tolvane\"\nPath=/h/tolvane/\nTerminal=true\n");
}

// HOME and XDG_CONFIG_HOME are this process's: the cases set them and
// restore them.
TEST(SetupShortcut, DesktopFolderFollowsTheUserDirs)
{
    brm::tempdir_t dir;
    const std::string home = dir.at("home");
    dir.mkdir("home");
    // Copied into strings because setenv may invalidate what getenv returned.
    const std::string oldhome = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* oldconfig = std::getenv("XDG_CONFIG_HOME");
    const std::string keptconfig = oldconfig ? oldconfig : "";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", dir.at("config").c_str(), 1);
    // An empty file and a relative path both fall back to Desktop under HOME; $HOME is expanded
    // and an absolute path is taken as it is.
    const struct {
        std::string dirs;
        std::string desktop;
    } cases[] = {
        {"", home + "/Desktop"},
        {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", home + "/Schreibtisch"},
        {"# c\nXDG_DESKTOP_DIR=\"" + dir.at("abs") + "\"\n", dir.at("abs")},
        {"XDG_DESKTOP_DIR=\"relative\"\n", home + "/Desktop"},
    };
    for (const auto& c : cases) {
        dir.write("config/user-dirs.dirs", c.dirs);
        std::string got;
        // EXPECT, not ASSERT, so that a failure still reaches the restoring code at the end.
        EXPECT_TRUE(setup::desktopfolder(got));
        EXPECT_EQ(got, c.desktop);
        EXPECT_TRUE(std::filesystem::is_directory(c.desktop)) << "made when missing";
    }
    ::setenv("HOME", oldhome.c_str(), 1);
    // The old pointer is only tested for null here; a variable that was unset is removed again,
    // not left empty.
    if (oldconfig)
        ::setenv("XDG_CONFIG_HOME", keptconfig.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace
