// osfsy: the Linux file system behind the framework's paths, files and
// folders (see osfsy.h for the contract of each operation).
#include "brumel/platform/osfsy.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace brm {

namespace {

// Write bits of owner, group and others: none set means read-only.
constexpr mode_t writebits = S_IWUSR | S_IWGRP | S_IWOTH;

// Closes a descriptor when the scope ends.
struct fdhold_t {
    // A negative value means no descriptor, so the result of a failed open can be held as it is.
    int fd;
    explicit fdhold_t(int f) : fd(f) {}
    ~fdhold_t()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Not copyable, because two holders would close the same number twice, and the second close
    // could hit a descriptor opened in between.
    fdhold_t(const fdhold_t&) = delete;
    fdhold_t& operator=(const fdhold_t&) = delete;
};

// Closes a folder stream when the scope ends.
struct dirhold_t {
    DIR* d;
    explicit dirhold_t(DIR* p) : d(p) {}
    ~dirhold_t()
    {
        if (d)
            ::closedir(d);
    }
    // Not copyable, as a second closedir on the same stream is undefined.
    dirhold_t(const dirhold_t&) = delete;
    dirhold_t& operator=(const dirhold_t&) = delete;
};

// Adds a separator where none stands: "/a" and "b" give "/a/b", "/a/" and "b" also "/a/b". An
// empty folder gives the bare name.
std::string join(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// The last component of a native name, trailing separators ignored.
std::string lastof(const std::string& name)
{
    // For "/a/b//" the end is the "b" at index 3 and the separator before it is at 2, so the
    // result is "b". A name of separators alone gives an empty text.
    std::string::size_type end = name.find_last_not_of('/');
    if (end == std::string::npos)
        return std::string();
    std::string::size_type start = name.rfind('/', end);
    start = start == std::string::npos ? 0 : start + 1;
    return name.substr(start, end + 1 - start);
}

// Walks one level of a folder: f(entry name, is a folder) for every entry but
// "." and ".."; f answers false to stop. False when the folder cannot be
// listed. Without follow a link is never a folder, so that walks that copy or
// delete whole trees never leave the tree through one.
template <typename F> bool walk(const std::string& name, F f, bool follow = true)
{
    dirhold_t d(::opendir(name.c_str()));
    if (!d.d)
        return false;
    while (dirent* e = ::readdir(d.d)) {
        std::string entry = e->d_name;
        if (os_isdotname(entry))
            continue;
        bool folder;
        // The type in the entry saves a call per entry. It does not suffice when the file system
        // leaves it unknown, or when a link has to be followed to learn what it points to.
        if (e->d_type != DT_UNKNOWN && (e->d_type != DT_LNK || !follow)) {
            folder = e->d_type == DT_DIR;
        } else {
            struct stat st;
            const std::string full = join(name, entry);
            // An entry that cannot be looked at, such as a dangling link that is followed, counts
            // as not a folder.
            folder = (follow ? ::stat(full.c_str(), &st) : ::lstat(full.c_str(), &st)) == 0 && S_ISDIR(st.st_mode);
        }
        // A stop asked for by f still answers true: the result tells whether the folder could be
        // opened, so callers keep their own flag for failures.
        if (!f(entry, folder))
            break;
    }
    return true;
}

// Makes one successful read, repeated just when a signal breaks it off. got may be less than n,
// and 0 means the end, so callers loop.
bool readall(int fd, char* buf, size_t n, ssize_t& got)
{
    do {
        got = ::read(fd, buf, n);
    } while (got < 0 && errno == EINTR);
    return got >= 0;
}

bool writeall(int fd, const char* buf, size_t n)
{
    while (n > 0) {
        ssize_t put = ::write(fd, buf, n);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take fewer bytes than asked, so the rest is offered again.
        buf += put;
        n -= size_t(put);
    }
    return true;
}

// Copies one file's bytes and permission bits over any target, read-only or
// not.
bool copybytes(const std::string& source, const std::string& target)
{
    fdhold_t in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0)
        return false;
    struct stat st;
    // Refusing anything but a regular file here, before the target is touched, keeps an existing
    // target whole when the source is a folder or a device.
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    ::chmod(target.c_str(), (st.st_mode & 07777) | S_IWUSR);
    // The chmod before this gives the owner the write bit, or a read-only target could not be
    // opened. Its result is not looked at, since it also fails when there is no target yet.
    fdhold_t out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777));
    if (out.fd < 0)
        return false;
    char buf[65536];
    for (;;) {
        ssize_t got;
        if (!readall(in.fd, buf, sizeof buf, got))
            return false;
        if (got == 0)
            break;
        if (!writeall(out.fd, buf, size_t(got)))
            return false;
    }
    // The mode given to open is cut by the umask and ignored for an existing file, so the exact
    // bits are set here, after the bytes are written.
    if (::fchmod(out.fd, st.st_mode & 07777) != 0)
        return false;
    // Some file systems report a failed write at the close, so its result counts. The exchange
    // leaves -1 behind, which keeps the destructor from closing the number again.
    return ::close(std::exchange(out.fd, -1)) == 0;
}

// The copy of a file is checked by its size and its bytes before its source
// may go.
bool samebytes(const std::string& a, const std::string& b)
{
    fdhold_t fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
    fdhold_t fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
    if (fa.fd < 0 || fb.fd < 0)
        return false;
    // On the heap for the call only: as thread-local storage every thread
    // of the process would carry (and zero) them from its start.
    constexpr size_t block = 65536;
    const std::unique_ptr<char[]> room(new char[2 * block]);
    char* const ba = room.get();
    char* const bb = ba + block;
    for (;;) {
        ssize_t ga, gb;
        if (!readall(fa.fd, ba, block, ga) || !readall(fb.fd, bb, block, gb))
            return false;
        // Regular files give whole reads until their end.
        if (ga != gb)
            return false;
        if (ga == 0)
            return true;
        for (ssize_t i = 0; i < ga; ++i)
            if (ba[i] != bb[i])
                return false;
    }
}

// Copies a whole tree into an existing folder, recording every entry it
// made (folders before their content).
bool copytree(const std::string& source, const std::string& target, std::vector<std::string>& made)
{
    bool ok = true;
    // Links are not followed as folders, so each counts as a file: one to a regular file is copied
    // as that file's content, and one to a folder makes the copy fail in copybytes.
    bool listed = walk(source, [&](const std::string& entry, bool folder) {
        std::string from = join(source, entry), to = join(target, entry);
        if (folder) {
            bool existed = os_direxists(to);
            // The new folder starts as 0700 so that it can be filled even if the source folder is
            // read-only.
            if (!existed && ::mkdir(to.c_str(), 0700) != 0) {
                ok = false;
                return false;
            }
            // Folders that were there already are merged into and not recorded, so undoing a
            // failed copy cannot remove them.
            if (!existed)
                made.push_back(to);
            if (!copytree(from, to, made)) {
                ok = false;
                return false;
            }
            struct stat st;
            // The source's permission bits come after the content, as they may forbid adding
            // entries. A folder that existed keeps its own.
            if (!existed && ::stat(from.c_str(), &st) == 0)
                ::chmod(to.c_str(), st.st_mode & 07777);
            return true;
        }
        bool existed = ::access(to.c_str(), F_OK) == 0;
        if (!copybytes(from, to) || !samebytes(from, to)) {
            // A half-made copy is removed here because it is not in made yet. If the target
            // existed before, it is left with whatever was written.
            if (!existed)
                ::unlink(to.c_str());
            ok = false;
            return false;
        }
        if (!existed)
            made.push_back(to);
        return true;
    }, false);
    return listed && ok;
}

// Deletes a whole tree, going on past failures; true when it is gone.
bool deletetree(const std::string& name)
{
    // The lambda always answers true, so one entry that cannot be deleted does not keep the rest.
    // Links are unlinked, not entered.
    walk(name, [&](const std::string& entry, bool folder) {
        std::string full = join(name, entry);
        if (folder)
            deletetree(full);
        else
            ::unlink(full.c_str());
        return true;
    }, false);
    // rmdir refuses a folder that still holds something, so failures further down show up here
    // without being counted.
    return ::rmdir(name.c_str()) == 0 || errno == ENOENT;
}

// The folder that holds a native name ("." for a bare name).
std::string parentof(const std::string& name)
{
    // Trailing separators are cut first: "/a/b/" gives "/a", "/a" gives "/" and "a" gives ".".
    const std::string trimmed = name.substr(0, name.find_last_not_of('/') + 1);
    const std::string::size_type cut = trimmed.rfind('/');
    if (cut == std::string::npos)
        return ".";
    return cut == 0 ? std::string("/") : trimmed.substr(0, cut);
}

// The absolute name without links; empty when it cannot be resolved.
std::string resolved(const std::string& name)
{
    // With a null buffer realpath allocates the result, which has to be freed; free accepts the
    // null of a failure.
    char* r = ::realpath(name.c_str(), nullptr);
    std::string out = r ? r : std::string();
    std::free(r);
    return out;
}

bool statof(const std::string& name, struct stat& st) { return ::stat(name.c_str(), &st) == 0; }

} // namespace

const char* os_getsyssep() { return "/"; }
const char* os_getsysdot() { return "."; }
const char* os_getsyscut() { return ".."; }

// Links are followed, so a dangling one answers os_entnone. Whatever exists and is not a folder, a
// device or pipe included, answers os_entfile.
int os_getdirent(const std::string& name)
{
    struct stat st;
    if (!statof(name, st))
        return os_entnone;
    return S_ISDIR(st.st_mode) ? os_entfolder : os_entfile;
}

bool os_fileexists(const std::string& name) { return os_getdirent(name) == os_entfile; }

bool os_direxists(const std::string& name) { return os_getdirent(name) == os_entfolder; }

ucard_t os_getfilesize(const std::string& name)
{
    // O_NONBLOCK keeps a pipe without a writer from holding the open. The file is opened, so one
    // the caller may not read answers 0.
    fdhold_t f(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || S_ISDIR(st.st_mode))
        return 0;
    return ucard_t(st.st_size);
}

// Also true for a file that is missing or cannot be opened, since os_getfilesize answers 0 for
// those.
bool os_isfileempty(const std::string& name) { return os_getfilesize(name) == 0; }

ucard_t os_getdirsize(const std::string& name)
{
    ucard_t sum = 0;
    // Adds up the files directly inside; subfolders are not entered.
    walk(name, [&](const std::string& entry, bool folder) {
        if (!folder)
            sum += os_getfilesize(join(name, entry));
        return true;
    });
    return sum;
}

bool os_isdirempty(const std::string& name)
{
    bool empty = true;
    walk(name, [&](const std::string&, bool folder) {
        // Subfolders do not count as content: the walk stops at the first entry that is not a
        // folder. A folder that cannot be listed also answers true.
        empty = folder;
        return empty;
    });
    return empty;
}

bool os_getentrydate(const std::string& name, int when, os_stamp_t& stamp)
{
    struct statx sx;
    unsigned mask = when == os_whencreated ? STATX_BTIME : when == os_whenaccessed ? STATX_ATIME : STATX_MTIME;
    if (when < os_whencreated || when > os_whenwritten)
        return false;
    // A file system that keeps no creation time leaves its bit out of stx_mask, so success of the
    // call alone does not prove that the field is filled.
    if (::statx(AT_FDCWD, name.c_str(), 0, mask, &sx) != 0 || (sx.stx_mask & mask) == 0)
        return false;
    const struct statx_timestamp& t =
        when == os_whencreated ? sx.stx_btime : when == os_whenaccessed ? sx.stx_atime : sx.stx_mtime;
    time_t secs = time_t(t.tv_sec);
    struct tm tm;
    // The stamp is in UTC, and os_setentrydate reads it back the same way through timegm.
    if (!::gmtime_r(&secs, &tm))
        return false;
    stamp.year = tm.tm_year + 1900;
    stamp.month = word1_t(tm.tm_mon + 1);
    stamp.day = word1_t(tm.tm_mday);
    stamp.hour = word1_t(tm.tm_hour);
    stamp.minute = word1_t(tm.tm_min);
    stamp.second = word1_t(tm.tm_sec);
    // Nanoseconds are cut, not rounded: 123999999 gives 123.
    stamp.millisecond = word2_t(t.tv_nsec / 1000000);
    return true;
}

bool os_setentrydate(const std::string& name, int when, const os_stamp_t& stamp)
{
    // Linux offers no call to set a creation time, so that choice is refused.
    if (when != os_whenaccessed && when != os_whenwritten)
        return false;
    struct tm tm = {};
    tm.tm_year = stamp.year - 1900;
    tm.tm_mon = stamp.month - 1;
    tm.tm_mday = stamp.day;
    tm.tm_hour = stamp.hour;
    tm.tm_min = stamp.minute;
    tm.tm_sec = stamp.second;
    // timegm carries fields that are out of range instead of failing: 31 April becomes 1 May.
    time_t secs = ::timegm(&tm);
    struct timespec times[2];
    // UTIME_OMIT leaves a time as it is; the slot chosen below overwrites its own mark, so just
    // one of the two changes.
    times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
    // utimensat takes the access time first and the write time second.
    struct timespec& slot = times[when == os_whenaccessed ? 0 : 1];
    slot.tv_sec = secs;
    slot.tv_nsec = long(stamp.millisecond) * 1000000L;
    return ::utimensat(AT_FDCWD, name.c_str(), times, 0) == 0;
}

bool os_loadattr(const std::string& name, word4_t& attrs)
{
    struct stat st;
    if (!statof(name, st))
        return false;
    word4_t a = os_attrreadable;
    if ((st.st_mode & writebits) == 0)
        a |= os_attrreadonly;
    if (lastof(name).starts_with("."))
        a |= os_attrhidden;
    if (S_ISDIR(st.st_mode))
        a |= os_attrfolder;
    // The normal mark is given when nothing but readable is set: a plain file with mode 0644 gets
    // it, while one with 0444, a folder or a dot file does not.
    if ((a & ~os_attrreadable) == 0)
        a |= os_attrnormal;
    attrs = a;
    return true;
}

bool os_saveattr(const std::string& name, word4_t attrs)
{
    // Refuses what a Linux file cannot hold: being unreadable in this sense, system or archive.
    if ((attrs & os_attrreadable) == 0 || (attrs & (os_attrsystem | os_attrarchive)) != 0)
        return false;
    struct stat st;
    if (!statof(name, st))
        return false;
    // Hidden is part of the name, a leading dot, so a wish that differs from the name would need a
    // rename and is refused.
    if (((attrs & os_attrhidden) != 0) != lastof(name).starts_with("."))
        return false;
    mode_t mode = st.st_mode & 07777;
    // Read-only takes all three write bits, and lifting it returns the owner's alone: 0664 becomes
    // 0444, then 0644.
    mode = (attrs & os_attrreadonly) ? mode & ~writebits : mode | S_IWUSR;
    return ::chmod(name.c_str(), mode) == 0;
}

bool os_makeexecutable(const std::string& name)
{
    struct stat st;
    if (!statof(name, st) || !S_ISREG(st.st_mode))
        return false;
    const mode_t mode = st.st_mode & 07777;
    // Whoever may read may then execute: the read bits shifted by two are the execute bits, so
    // 0640 adds 0110 and becomes 0750.
    return ::chmod(name.c_str(), mode | ((mode & 0444) >> 2)) == 0;
}

bool os_deletefile(const std::string& name)
{
    struct stat st;
    // lstat looks at the link itself, so a link to a folder can be deleted like a file.
    if (::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return false;
    // A file that is already gone counts as deleted. ENOTDIR means that a part of the path is no
    // folder, so the file cannot exist either.
    return ::unlink(name.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR;
}

bool os_removedir(const std::string& name) { return ::rmdir(name.c_str()) == 0 || errno == ENOENT; }

bool os_cleardir(const std::string& name)
{
    bool ok = true;
    // Deletes the files directly inside and goes on past failures. Subfolders stay, and so do
    // links to folders, because this walk follows links.
    bool listed = walk(name, [&](const std::string& entry, bool folder) {
        if (!folder && !os_deletefile(join(name, entry)))
            ok = false;
        return true;
    });
    return listed && ok;
}

// Files are cleared first, so a folder with subfolders loses its files and then stays, as rmdir
// takes just an empty one.
bool os_deletedir(const std::string& name) { return os_cleardir(name) && os_removedir(name); }

bool os_makefile(const std::string& name, bool replace)
{
    // Without replace, O_EXCL makes an existing name fail in the same step that would create it,
    // leaving no gap between check and creation.
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL);
    fdhold_t f(::open(name.c_str(), flags, 0666));
    return f.fd >= 0;
}

bool os_truncatefile(const std::string& name)
{
    // There is no O_CREAT, so a missing file answers false and is not made.
    fdhold_t f(::open(name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    return f.fd >= 0;
}

bool os_makedir(const std::string& name, bool accept)
{
    if (os_direxists(name))
        return accept;
    return ::mkdir(name.c_str(), 0777) == 0;
}

bool os_copyfile(const std::string& source, const std::string& target) { return copybytes(source, target); }

bool os_movefile(const std::string& source, const std::string& target)
{
    // A rename is a single step but works just within one file system; the copy below serves moves
    // between two.
    if (::rename(source.c_str(), target.c_str()) == 0)
        return true;
    if (!os_fileexists(source))
        return false;
    // The source is deleted only after its copy has been read back and found equal.
    if (!os_copyfile(source, target) || !samebytes(source, target)) {
        ::unlink(target.c_str());
        return false;
    }
    // If the source cannot be removed, the copy goes again, so a failed move does not leave the
    // file in both places.
    if (::unlink(source.c_str()) == 0)
        return true;
    ::unlink(target.c_str());
    return false;
}

bool os_copydir(const std::string& source, const std::string& target)
{
    bool ok = true;
    // Copies the files directly inside, going on past failures. The target folder must exist, as
    // it is not made here.
    bool listed = walk(source, [&](const std::string& entry, bool folder) {
        if (!folder && !os_copyfile(join(source, entry), join(target, entry)))
            ok = false;
        return true;
    });
    return listed && ok;
}

bool os_renamedir(const std::string& source, const std::string& target)
{
    // rename would move a plain file as well, hence the check of the source.
    return os_direxists(source) && ::rename(source.c_str(), target.c_str()) == 0;
}

bool os_movedir(const std::string& source, const std::string& target)
{
    if (!os_direxists(source))
        return false;
    if (::rename(source.c_str(), target.c_str()) == 0)
        return true;
    // A tree cannot be copied into itself.
    const std::string from = resolved(source), into = resolved(parentof(target));
    // The parent of the target is resolved because the target itself may not exist yet. The added
    // separators compare whole components: "/a/b/c/" lies in "/a/b/", but "/a/bc/" does not.
    if (from.empty() || into.empty() || (into + "/").starts_with(from + "/"))
        return false;
    bool existed = os_direxists(target);
    if (!os_makedir(target, true))
        return false;
    std::vector<std::string> made;
    if (!copytree(source, target, made)) {
        // Taken backwards, content goes before the folder that holds it. unlink fails on a folder,
        // and rmdir then removes it.
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            if (::unlink(it->c_str()) != 0)
                ::rmdir(it->c_str());
        if (!existed)
            ::rmdir(target.c_str());
        return false;
    }
    // The copy is complete by now, so a false from here means that the target stands whole and
    // parts of the source remain.
    return deletetree(source);
}

bool os_listfiles(const std::string& name, std::vector<std::string>& files)
{
    // Cleared before the walk, so a failed listing leaves no old names behind.
    files.clear();
    return walk(name, [&](const std::string& entry, bool folder) {
        if (!folder)
            files.push_back(entry);
        return true;
    });
}

bool os_listdirs(const std::string& name, std::vector<std::string>& dirs)
{
    dirs.clear();
    return walk(name, [&](const std::string& entry, bool folder) {
        if (folder)
            dirs.push_back(entry);
        return true;
    });
}

bool os_isdotname(const std::string& name) { return name == "." || name == ".."; }

bool os_gettempfolder(std::string& name)
{
    const char* t = std::getenv("TMPDIR");
    // A relative TMPDIR is ignored, as its meaning would change with the current folder.
    std::string folder = t && t[0] == '/' ? std::string(t) : std::string("/tmp");
    if (!os_direxists(folder))
        return false;
    name = folder;
    return true;
}

bool os_getsyspath(xword_t id, std::string& name)
{
    if (id != 2)
        return false;
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    std::string folder;
    // An absolute XDG_DATA_HOME settles the choice: if that folder is missing the answer is false,
    // and HOME is not tried.
    if (data && data[0] == '/')
        folder = data;
    else if (home && home[0] == '/')
        folder = std::string(home) + "/.local/share";
    if (folder.empty() || !os_direxists(folder))
        return false;
    name = folder;
    return true;
}

bool os_makeworkdir(const std::string& name)
{
    // The folder is there on every call but the first: looked at before it
    // is made, which costs one call where a refused make cost two.
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return false;
        if (::mkdir(name.c_str(), 0700) == 0)
            return true;
        // EEXIST means that another process made the entry between the look and the make, so it is
        // looked at again and judged like an old one.
        if (errno != EEXIST || ::lstat(name.c_str(), &st) != 0)
            return false;
    }
    // lstat does not follow links, so a link fails as no folder. The folder must belong to the
    // effective user and give group and others no bit: 0700 passes, 0750 leaves 050 and fails.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool os_makeuniquefile(const std::string& folder, const std::string& prefix, const std::string& suffix,
                       std::string& name)
{
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // A few tries against a name taken meanwhile; 12 random characters make a
    // clash unlikely and a guess useless.
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char random[12];
        if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random))
            return false;
        std::string tail;
        // One random byte picks each character from the 36 in digits.
        for (unsigned char r : random)
            tail += digits[r % 36];
        std::string candidate = join(folder, prefix + tail + suffix);
        // O_EXCL creates the file or fails if the name is taken, even by a link, so on success the
        // file is new. It is left in place, empty, and open to its owner alone.
        int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            name = candidate;
            return true;
        }
        // A taken name is worth another try; other errors, such as a missing folder, would just
        // repeat.
        if (errno != EEXIST)
            return false;
    }
    return false;
}

} // namespace brm
