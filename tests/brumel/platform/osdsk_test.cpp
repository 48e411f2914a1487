// Tests of the platform drive table: names, roots, kinds, labels, space and
// serial from the mounted file system, the current drive, and what a drive
// without a device or mount answers.
#include "brumel/platform/osdsk.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/statvfs.h>
#include <unistd.h>

namespace brm {

namespace {

// Puts the drive table back as it was when the test ends.
struct tableguard_t {
    // The table is shared by the whole process, so it is copied when the guard is constructed. A
    // test must therefore declare the guard before its first os_setdrivetable, or the test's own
    // table would be the one put back.
    std::vector<os_drive_t> saved = os_getdrivetable();
    ~tableguard_t() { os_setdrivetable(saved); }
};

} // namespace

TEST(PlatformDrives, TableStartsWithTheRootAndRefusesBadNames)
{
    tableguard_t guard;
    ASSERT_TRUE(os_setdrivetable({{"C:", "/", "", "", os_medianone}}));
    EXPECT_EQ(os_listdrives(), (std::vector<std::string>{"C:"}));
    std::string root;
    ASSERT_TRUE(os_getdriveroot("C:", root));
    EXPECT_EQ(root, "/");

    // In order: no colon, two letters, a digit for a letter, and the same drive twice, since "C:"
    // and "c:" differ only in case.
    const std::vector<std::vector<os_drive_t>> refused = {
        {{"C", "/", "", "", 0}}, {{"CD:", "/", "", "", 0}}, {{"1:", "/", "", "", 0}},
        {{"C:", "/", "", "", 0}, {"c:", "/tmp", "", "", 0}},
    };
    for (const auto& rows : refused) {
        EXPECT_FALSE(os_setdrivetable(rows)) << rows.front().name;
        // A refused table must leave the one set before it in force.
        EXPECT_EQ(os_listdrives(), (std::vector<std::string>{"C:"}));
    }
    // The rows are given out of order and one in lower case: the list comes back sorted, and "e:"
    // as "E:".
    ASSERT_TRUE(os_setdrivetable({{"e:", "/tmp", "", "", 0}, {"C:", "/", "", "", 0}, {"A:", "/", "", "", 0}}));
    EXPECT_EQ(os_listdrives(), (std::vector<std::string>{"A:", "C:", "E:"}));
}

TEST(PlatformDrives, MediaLabelsAndSpaceComeFromTheMountedVolume)
{
    tableguard_t guard;
    tempdir_t t;
    ASSERT_TRUE(t.ok());
    // D: is given no media kind, so the RAM kind expected below has to come from the tmpfs mounted
    // there. The folder of F: is never made, which stands for a drive that is not mounted.
    ASSERT_TRUE(os_setdrivetable({
        {"C:", "/", "SYSTEM", "", os_medianone},
        {"D:", "/dev/shm", "a label longer than fourteen", "", os_medianone},
        {"E:", t.root(), "", "", os_mediaremovable},
        {"F:", t.at("not-mounted"), "GONE", "", os_medianone},
    }));
    struct row {
        const char* drive;
        int media;
        bool ready;
        const char* label;
        const char* fs;
    };
    // Labels are cut to 14 characters: "a label longer than fourteen" becomes "a label longer". Z:
    // has no row in the table. A null fs skips the comparison, because the file system under the
    // temporary folder depends on the machine.
    const row rows[] = {
        {"D:", os_mediaram, true, "a label longer", "tmpfs"},
        {"E:", os_mediaremovable, true, "", nullptr},
        {"F:", os_medianone, false, "GONE", ""},
        {"Z:", os_medianone, false, "", ""},
    };
    for (const row& r : rows) {
        EXPECT_EQ(os_getdrivemedia(r.drive), r.media) << r.drive;
        EXPECT_EQ(os_isdriveready(r.drive), r.ready) << r.drive;
        // The call must overwrite this even where the answer is an empty label, as for E: and Z:.
        std::string label = "stale";
        EXPECT_TRUE(os_getvolumelabel(r.drive, label)) << r.drive;
        EXPECT_EQ(label, r.label) << r.drive;
        if (r.fs) {
            EXPECT_EQ(os_getfsname(r.drive), r.fs) << r.drive;
        }
        if (!r.ready) {
            EXPECT_EQ(os_getdiskspace(r.drive, false), 0u) << r.drive;
            EXPECT_EQ(os_getdiskspace(r.drive, true), 0u) << r.drive;
            EXPECT_EQ(os_getvolumeserial(r.drive), 0u) << r.drive;
        }
    }
    EXPECT_FALSE(os_getfsname("E:").empty());

    // Space in 64 KiB units, capacity stable, free space as the caller sees it.
    struct statvfs sv;
    ASSERT_EQ(::statvfs("/dev/shm", &sv), 0);
    // f_blocks counts units of f_frsize bytes. Shifting the product right by 16 gives 64 KiB
    // units, so 1 GiB would be 16384.
    const ucard_t total = ucard_t(sv.f_blocks) * sv.f_frsize;
    EXPECT_EQ(os_getdiskspace("D:", true), (total >> 16) & 0xFFFFFFFFu);
    const ucard_t freeunits = os_getdiskspace("D:", false);
    EXPECT_LE(freeunits, os_getdiskspace("D:", true));
    // Other processes may use /dev/shm between the two readings, so 256 units, which is 16 MiB, of
    // difference are allowed.
    EXPECT_NEAR(double(freeunits), double((ucard_t(sv.f_bavail) * sv.f_frsize) >> 16), 256.0);
    EXPECT_EQ(os_getvolumeserial("D:"), ucard_t(sv.f_fsid & 0xFFFFFFFFu));
}

TEST(PlatformDrives, TrayLabelAndGeometryWithoutADevice)
{
    tableguard_t guard;
    // Three ways to lack a device: C: names none, Q: names a path that does not exist, and Z: is
    // not in the table.
    ASSERT_TRUE(os_setdrivetable({{"C:", "/", "", "", 0}, {"Q:", "/", "", "/nonexistent/device", 0}}));
    for (const char* d : {"C:", "Q:", "Z:"}) {
        EXPECT_FALSE(os_ejectmedia(d)) << d;
        EXPECT_FALSE(os_loadmedia(d)) << d;
        EXPECT_FALSE(os_lockmedia(d, true)) << d;
        EXPECT_FALSE(os_lockmedia(d, false)) << d;
        EXPECT_FALSE(os_setvolumelabel(d, "NEW")) << d;
        ucard_t cyl = 7;
        word4_t heads = 8, sectors = 9;
        EXPECT_EQ(os_getdiskgeometry(d, cyl, heads, sectors), 0u) << d;
        // 7 + 8 + 9 = 24: a failed call leaves the three outputs as they were.
        EXPECT_EQ(cyl + heads + sectors, 24u) << d;
    }
}

TEST(PlatformDrives, CurrentDriveFollowsTheCurrentFolder)
{
    // The root of T: lies below "/", the root of C:, so both contain the folder once it is
    // entered; the deeper root must win. After the change to "/" only C: fits.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The current folder is the process's: changed only in a child.
    EXPECT_EXIT(
        {
            tempdir_t t;
            bool ok = t.ok() && os_setdrivetable({{"C:", "/", "", "", 0}, {"T:", t.root(), "", "", 0}}) &&
                      os_getcurdrive() != "T:" && os_setcurdir("T:") && os_getcurdrive() == "T:" &&
                      ::chdir("/") == 0 && os_getcurdrive() == "C:" && !os_setcurdir("Z:");
            // _Exit skips destructors: the empty folder goes here.
            ::rmdir(t.root().c_str());
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace brm
