// osdsk: the Linux drive table and the mounted volumes behind it (see
// osdsk.h).
#include "brumel/platform/osdsk.h"

#include "brumel/platform/osrun.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <mutex>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace brm {

namespace {

// Label and file-system names keep at most 14 characters, as a buffer of 15
// with its terminator would.
constexpr size_t namewidth = 14;

// File-system types known by their magic numbers, with their kind of drive.
struct fstype_t {
    // Compared with the answer of fstypeof, which is cut to 32 bits, so a value here must fit in
    // 32 bits to be found.
    unsigned long magic;
    const char* name;
    int media;
};
// os_getdrivemedia and os_getfsname both search this. ext2 and ext3 share the number 0xEF53, so
// they are reported as "ext4" too. No row gives os_mediaremovable: that kind has to come from the
// drive table.
constexpr fstype_t fstypes[] = {
    {0xEF53, "ext4", os_mediafixed},          {0x9123683E, "btrfs", os_mediafixed},
    {0x58465342, "xfs", os_mediafixed},       {0x4D44, "vfat", os_mediafixed},
    {0x5346544E, "ntfs", os_mediafixed},      {0x2011BAB0, "exfat", os_mediafixed},
    {0x794C7630, "overlay", os_mediafixed},   {0x01021994, "tmpfs", os_mediaram},
    {0x858458F6, "ramfs", os_mediaram},       {0x6969, "nfs", os_mediaremote},
    {0xFF534D42, "cifs", os_mediaremote},     {0xFE534D42, "smb2", os_mediaremote},
    {0x9660, "iso9660", os_mediaoptical},     {0x15013346, "udf", os_mediaoptical},
};

// The lock guards rows. Names in rows are unique, in upper case and sorted; the built-in row keeps
// this, and os_setdrivetable checks it before it replaces them.
struct drivetable_t {
    std::mutex lock;
    std::vector<os_drive_t> rows{os_drive_t{"C:", "/", "", "", os_medianone}};
};

// The table is built at the first call, which C++ makes safe between threads.
drivetable_t& table()
{
    static drivetable_t t;
    return t;
}

// Copies the row out under the lock, so callers make their system calls without holding it. The
// match is exact and stored letters are upper case, so "c:" finds nothing. On false, row is
// untouched.
bool findrow(const std::string& drive, os_drive_t& row)
{
    drivetable_t& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    for (const os_drive_t& r : t.rows)
        if (r.name == drive) {
            row = r;
            return true;
        }
    return false;
}

bool goodname(const std::string& name)
{
    // The cast is needed because isalpha is undefined for a negative char.
    return name.size() == 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

// The device request of a tray or lock operation; false without a device.
bool devicecall(const std::string& drive, unsigned long request, long arg)
{
    os_drive_t row;
    if (!findrow(drive, row) || row.device.empty())
        return false;
    // O_NONBLOCK lets a CD drive be opened while it holds no disc or its tray is out, which
    // loading a tray depends on.
    int fd = ::open(row.device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::ioctl(fd, request, arg) >= 0;
    ::close(fd);
    return ok;
}

bool statsof(const std::string& drive, struct statvfs& sv)
{
    os_drive_t row;
    return findrow(drive, row) && ::statvfs(row.mount.c_str(), &sv) == 0;
}

bool fstypeof(const std::string& drive, unsigned long& magic)
{
    os_drive_t row;
    struct statfs sf;
    if (!findrow(drive, row) || ::statfs(row.mount.c_str(), &sf) != 0)
        return false;
    // The mask drops a sign extension: 0xFFFFFFFF9123683E becomes 0x9123683E and matches the btrfs
    // row.
    magic = static_cast<unsigned long>(sf.f_type) & 0xFFFFFFFFul;
    return true;
}

} // namespace

bool os_setdrivetable(const std::vector<os_drive_t>& rows)
{
    // Names are checked, raised and sorted in a copy, so a refusal at any step leaves the live
    // table as it was.
    std::vector<os_drive_t> sorted = rows;
    for (os_drive_t& r : sorted) {
        if (!goodname(r.name))
            return false;
        r.name[0] = char(std::toupper(static_cast<unsigned char>(r.name[0])));
    }
    std::sort(sorted.begin(), sorted.end(), [](const os_drive_t& a, const os_drive_t& b) { return a.name < b.name; });
    // Equal names are neighbours after the sort. As letters were raised first, "c:" and "C:" count
    // as duplicates and the whole table is refused.
    if (std::adjacent_find(sorted.begin(), sorted.end(), [](const os_drive_t& a, const os_drive_t& b) {
            return a.name == b.name;
        }) != sorted.end())
        return false;
    drivetable_t& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    t.rows = std::move(sorted);
    return true;
}

std::vector<os_drive_t> os_getdrivetable()
{
    drivetable_t& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    // The copy is made before the guard lets go, so callers may loop over it while another thread
    // replaces the table.
    return t.rows;
}

std::vector<std::string> os_listdrives()
{
    std::vector<std::string> names;
    for (const os_drive_t& r : os_getdrivetable())
        names.push_back(r.name);
    return names;
}

std::string os_getcurdrive()
{
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf))
        return "C:";
    std::string cwd = buf;
    std::string best = "C:";
    size_t bestlen = 0;
    for (const os_drive_t& r : os_getdrivetable()) {
        // Trailing separators go first, so "/mnt/data/" and "/mnt/data" compare alike; "/" itself
        // is kept.
        std::string m = r.mount;
        while (m.size() > 1 && m.back() == '/')
            m.pop_back();
        // The character after the match must be a separator, or "/mnt/data" would seem to hold
        // "/mnt/database". An empty mount passes this test but is never chosen, its length being
        // 0.
        bool inside = m == "/" || cwd == m || (cwd.starts_with(m) && cwd[m.size()] == '/');
        // In "/mnt/data/x", a drive at "/mnt/data" (9 characters) beats one at "/" (1). With equal
        // lengths the first in name order stays.
        if (inside && m.size() > bestlen) {
            best = r.name;
            bestlen = m.size();
        }
    }
    return best;
}

bool os_getdriveroot(const std::string& drive, std::string& root)
{
    os_drive_t row;
    if (!findrow(drive, row))
        return false;
    root = row.mount;
    return true;
}

bool os_drivename(const std::string& drive, const std::string& track, std::string& name)
{
    name.clear();
    std::string root;
    if (!drive.empty() && !os_getdriveroot(drive, root))
        return false;
    // One of two meeting separators is dropped: "/" and "/a" give "/a", "/mnt/" and "/a" give
    // "/mnt/a".
    if (!root.empty() && root.back() == '/' && !track.empty() && track.front() == '/')
        root.pop_back();
    name = root + track;
    return true;
}

bool os_lockvolume(hdl_t owner, const std::string& drive, tokendata_t& out)
{
    os_drive_t row;
    if (!findrow(drive, row))
        return false;
    const int fd = ::open(row.mount.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // LOCK_NB makes a volume locked through another open fail at once instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // The descriptor stays open and passes to out, since closing it here would release the lock.
    out = tokendata_t{owner, fd, knob_volume, 0};
    return true;
}

bool os_isdriveready(const std::string& drive)
{
    os_drive_t row;
    // A folder needs the execute bit to be entered, not just the read bit to be listed.
    return findrow(drive, row) && ::access(row.mount.c_str(), R_OK | X_OK) == 0;
}

int os_getdrivemedia(const std::string& drive)
{
    os_drive_t row;
    unsigned long magic;
    // The file system is asked even when the table names a kind, so a mount folder that cannot be
    // reached answers os_medianone.
    if (!findrow(drive, row) || !fstypeof(drive, magic))
        return os_medianone;
    if (row.media != os_medianone)
        return row.media;
    for (const fstype_t& f : fstypes)
        if (f.magic == magic)
            return f.media;
    return os_mediafixed;
}

bool os_getvolumelabel(const std::string& drive, std::string& label)
{
    os_drive_t row;
    label = findrow(drive, row) ? row.label.substr(0, namewidth) : std::string();
    return true;
}

bool os_setcurdir(const std::string& drive)
{
    os_drive_t row;
    // The current folder belongs to the process, so this moves all its threads.
    return findrow(drive, row) && ::chdir(row.mount.c_str()) == 0;
}

bool os_ejectmedia(const std::string& drive) { return devicecall(drive, CDROMEJECT, 0); }
bool os_loadmedia(const std::string& drive) { return devicecall(drive, CDROMCLOSETRAY, 0); }
bool os_lockmedia(const std::string& drive, bool prevent) { return devicecall(drive, CDROM_LOCKDOOR, prevent ? 1 : 0); }

ucard_t os_getvolumeserial(const std::string& drive)
{
    struct statvfs sv;
    return statsof(drive, sv) ? ucard_t(sv.f_fsid & 0xFFFFFFFFu) : 0;
}

ucard_t os_getdiskspace(const std::string& drive, bool capacity)
{
    struct statvfs sv;
    if (!statsof(drive, sv))
        return 0;
    // Block counts are in units of f_frsize. With f_bavail, blocks reserved for the superuser are
    // left out. For example, 26214400 blocks of 4096 bytes are 107374182400 bytes, answered as
    // 1638400.
    ucard_t bytes = ucard_t(capacity ? sv.f_blocks : sv.f_bavail) * ucard_t(sv.f_frsize);
    return (bytes >> 16) & 0xFFFFFFFFu;
}

std::string os_getfsname(const std::string& drive)
{
    unsigned long magic;
    if (!fstypeof(drive, magic))
        return std::string();
    for (const fstype_t& f : fstypes)
        if (f.magic == magic)
            return f.name;
    char name[namewidth + 1];
    // An unlisted type is named by its number: 0x1234 gives "fs00001234", 10 characters and so
    // within the width.
    std::snprintf(name, sizeof name, "fs%08lx", magic);
    return name;
}

word4_t os_getdiskgeometry(const std::string&, ucard_t&, word4_t&, word4_t&) { return 0; }

bool os_setvolumelabel(const std::string&, const std::string&) { return false; }

} // namespace brm
