// Tests of drives and disks over a drive table made for the test: the list,
// bays, kinds, labels, finding a disk by its label, space, geometry and the
// hive of a path.
#include "brumel/io/adtdsk.h"
#include "brumel/io/adtfsy.h"
#include "brumel/platform/osdsk.h"
#include "support/common.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

namespace brm {

namespace {


// The drive table belongs to the whole process, so a test that replaces it would change what later
// tests see. The copy is taken on construction and put back on destruction, also when a test ends
// early through a failed ASSERT.
struct dskguard_t {
    std::vector<os_drive_t> saved = os_getdrivetable();
    ~dskguard_t() { os_setdrivetable(saved); }
};

std::vector<std::string> names(const dlist_t& l)
{
    std::vector<std::string> out;
    // Slot 0 alone is read at each node, and the cast is unchecked, so the list must hold drives.
    for (pos_t p = l.gethead(); p.isnotnil(); l.movenext(p, true))
        out.push_back(plain(static_cast<const drive_t&>(l.getelt(p, 0)).getname()));
    return out;
}

} // namespace

class DrivesAndDisks : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running, so no test works on the
        // machine's own drives. A: points to a name in the fresh directory that nobody creates,
        // which makes it the drive without a medium.
        ASSERT_TRUE(t.ok());
        ASSERT_TRUE(os_setdrivetable({
            {"A:", t.at("nothing"), "", "", os_medianone},
            {"C:", "/", "", "", os_medianone},
            {"D:", "/dev/shm", "SCRATCH", "", os_medianone},
        }));
    }
    // Members are built in this order, before SetUp runs, so the guard copies the table as it was
    // before the test. It is destroyed after t, which puts the table back last.
    dskguard_t guard;
    tempdir_t t;
};

TEST_F(DrivesAndDisks, DrivesOfTheTable)
{
    EXPECT_EQ(names(drive_t::getlist()), (std::vector<std::string>{"A:", "C:", "D:"}));
    const drive_t a(text("A:")), d(text("D:"));
    EXPECT_EQ(d.nbays(), 1u);
    // The row for D: carries os_medianone, so md_ramdisk is not taken from that field. The
    // expected values here and below need /dev/shm to be a mounted tmpfs.
    EXPECT_EQ(d.getmedia(0), md_ramdisk);
    EXPECT_EQ(d.getmedia(1), md_none);
    EXPECT_EQ(a.getmedia(0), md_none);
    EXPECT_TRUE(d.isready(0));
    EXPECT_TRUE(d.isready());
    // Bays are numbered from 0 and D: has one, so 1 is the first number out of range. The asking
    // methods answer it with md_none or false; chkvalid throws err::bounds instead.
    EXPECT_FALSE(d.isready(1));
    EXPECT_FALSE(a.isready());
    EXPECT_EQ(d.ndisks(), 1u);
    EXPECT_EQ(a.ndisks(), 0u);
    EXPECT_EQ(codeof([&] { a.chkready(0); }), err::notopen);
    EXPECT_EQ(codeof([&] { d.chkvalid(1); }), err::bounds);
    // The 0 stands for a call that threw nothing.
    EXPECT_EQ(codeof([&] { d.chkvalid(0); }), 0u);

    string_t label;
    EXPECT_TRUE(d.getlabel(0, label));
    EXPECT_EQ(plain(label), "SCRATCH");
    EXPECT_FALSE(d.getlabel(1, label));
    disk_t disk;
    ASSERT_TRUE(d.getdisk(0, disk));
    EXPECT_EQ(plain(disk.getlabel()), "SCRATCH");
    EXPECT_EQ(plain(disk.getdrive().getname()), "D:");
    EXPECT_EQ(d.getbay(disk), 0u);
    EXPECT_EQ(d.getbay(disk_t(text("OTHER"))), nobay);
    EXPECT_EQ(drive_t::compare(a, d), bias_t(cmp_lt));
    EXPECT_TRUE(drive_t(text("D:")) == d);

    // A drive object of its own takes the flags, so d stays as it was. A failed open(true) still
    // sets df_closeondestroy, while jam(false) leaves df_unjamondestroy clear.
    drive_t tray(text("D:"));
    EXPECT_FALSE(tray.open(true)) << "no device in the table";
    EXPECT_TRUE(tray.getflag(df_closeondestroy));
    EXPECT_FALSE(tray.jam(false));
    EXPECT_FALSE(tray.getflag(df_unjamondestroy));
}

TEST_F(DrivesAndDisks, DisksByLabel)
{
    // An empty label matches every medium, even an empty drive.
    EXPECT_TRUE(disk_t(drive_t(text("A:"))).isloaded());
    EXPECT_TRUE(disk_t(text("SCRATCH"), drive_t(text("D:"))).isloaded());
    EXPECT_FALSE(disk_t(text("OTHER"), drive_t(text("D:"))).isloaded());
    EXPECT_EQ(codeof([] { disk_t(text("OTHER"), drive_t(text("D:"))).chkloaded(); }), err::missing);

    // Z: is not in the table, so reading D: afterwards proves that find wrote the drive. The
    // return value is the bay, 0 here; with nobay the drive passed in keeps its value.
    drive_t found(text("Z:"));
    EXPECT_EQ(disk_t(text("SCRATCH")).find(found), 0u);
    EXPECT_EQ(plain(found.getname()), "D:");
    drive_t unchanged(text("Z:"));
    EXPECT_EQ(disk_t(text("NOWHERE")).find(unchanged), nobay);
    EXPECT_EQ(plain(unchanged.getname()), "Z:");

    // A successful bind replaces the old label with that of the medium. The failed bind to bay 1
    // and the refused changelabel both leave it at SCRATCH.
    disk_t bound(text("stale"));
    EXPECT_TRUE(bound.bind(drive_t(text("D:")), 0));
    EXPECT_EQ(plain(bound.getlabel()), "SCRATCH");
    EXPECT_FALSE(bound.bind(drive_t(text("D:")), 1));
    EXPECT_FALSE(bound.changelabel(text("NEW")));
    EXPECT_EQ(plain(bound.getlabel()), "SCRATCH");

    const disk_t scratch(text("SCRATCH"), drive_t(text("D:")));
    EXPECT_EQ(scratch.nfilesys(), 1u);
    EXPECT_TRUE(scratch.isfilesys(text("tmpfs")));
    // An empty name asks for no particular file system and so matches.
    EXPECT_TRUE(scratch.isfilesys(string_t()));
    EXPECT_FALSE(scratch.isfilesys(text("ext4")));
    EXPECT_EQ(codeof([&] { scratch.chkfilesys(1); }), err::bounds);
    EXPECT_EQ(codeof([&] { scratch.chkfilesys(text("xfs")); }), err::missing);

    struct fsrow {
        disk_t disk;
        xword_t index;
        bool found;
    };
    const fsrow fsrows[] = {
        {scratch, 0, true},
        {scratch, 1, false},
        {disk_t(text("OTHER"), drive_t(text("D:"))), 0, false},
    };
    for (const fsrow& r : fsrows) {
        // The object starts out on C:, so the rows that find nothing can show that neither its
        // value nor its drive was touched.
        diskfs_t fs(drive_t(text("C:")), 0, 0);
        const diskfs_t before = fs;
        EXPECT_EQ(r.disk.getfilesys(r.index, fs), r.found) << r.index;
        if (r.found) {
            EXPECT_EQ(plain(fs.getname()), "tmpfs");
            EXPECT_EQ(fs.getdisk().comparewith(r.disk), bias_t(cmp_eq));
        } else {
            EXPECT_EQ(fs.comparewith(before), bias_t(cmp_eq));
            EXPECT_EQ(plain(fs.getdisk().getdrive().getname()), "C:");
        }
    }

    struct statvfs sv;
    ASSERT_EQ(::statvfs("/dev/shm", &sv), 0);
    // Capacity counts units of 64 KiB, cut to 32 bits. For example, 16384 blocks of 4096 bytes are
    // 67108864 bytes, and shifted right by 16 that is 1024. The cast comes before the product so
    // that it is formed in ucard_t.
    EXPECT_EQ(scratch.getcapacity(), ((ucard_t(sv.f_blocks) * sv.f_frsize) >> 16) & 0xFFFFFFFFu);
    EXPECT_EQ(disk_t(drive_t(text("A:"))).getcapacity(), 0u);
    EXPECT_EQ(scratch.comparesize(scratch), bias_t(cmp_eq));

    // The start values differ from zero so that a call that cleared them would show. geometry
    // answers 0 and leaves the sum at 5 + 6 + 7 = 18; cylind leaves 6 + 7 = 13.
    ucard_t cyl = 5;
    xword_t heads = 6, sectors = 7;
    EXPECT_EQ(scratch.geometry(cyl, heads, sectors), 0u);
    EXPECT_EQ(cyl + heads + sectors, 18u);
    EXPECT_EQ(scratch.offset(0, 0, 0), 0u);
    EXPECT_EQ(scratch.cylind(100, heads, sectors), 0u);
    EXPECT_EQ(heads + sectors, 13u);
}

TEST_F(DrivesAndDisks, DiskOfAPathsHive)
{
    struct row {
        const char* hive;
        const char* drive;
        const char* label;
    };
    // A double slash splits the hive into drive and label. A single one does not, so "X:/y" is a
    // drive name as a whole, and an empty hive gives an empty drive and label.
    const row rows[] = {{"C:", "C:", ""}, {"D://SCRATCH", "D:", "SCRATCH"}, {"", "", ""}, {"X:/y", "X:/y", ""}};
    for (const row& r : rows) {
        // The hive is passed as a part of its own instead of being parsed out of a full path,
        // which lets a row hold a hive with slashes in it.
        const path_t p(text(r.hive), text("/a"), path_t::getstdsep(), path_t::getstddot(), path_t::getstdcut());
        const disk_t disk(p);
        EXPECT_EQ(plain(disk.getdrive().getname()), r.drive) << r.hive;
        EXPECT_EQ(plain(disk.getlabel()), r.label) << r.hive;
        EXPECT_EQ(plain(drive_t(p).getname()), r.drive) << r.hive;
    }
    EXPECT_EQ(plain(disk_t(text("L"), path_t(text("C:/x"), true)).getlabel()), "L");
    EXPECT_EQ(plain(disk_t(drive_t(text("D:"))).getroot().getfulltext()), "D:/");
}

} // namespace brm
