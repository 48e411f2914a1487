// osfsy.at: files and folders through open folders (see osfsy.at.h).
#include "brumel/platform/osfsy.at.h"

#include "brumel/io/adtfsy.h"
#include "brumel/core/adtopa.h"
#include "brumel/platform/osrun.h"
#include "brumel/platform/ostext.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brm {

namespace {

// One component: not empty, not "." or "..", no separator and no NUL.
bool iscomponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// On success the token takes over the descriptor. A negative fd, from a failed open, answers false
// and leaves the token untouched.
bool hold(int fd, token_t& tok)
{
    if (fd < 0)
        return false;
    tok.setdata(tokendata_t{nullptr, fd, knob_file, 0});
    return true;
}

int openin(int dir, const char* name, int flags)
{
    int fd;
    // An open broken off by a signal is tried again. The mode 0666 matters just where flags hold
    // O_CREAT, and the umask still reduces it.
    do
        fd = ::openat(dir, name, flags, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

bool os_openfolder(const path_t& p, const diskfs_t& fs, bool create, token_t& folder)
{
    // The path and file system calls can throw error_t, which ends here as a plain false.
    try {
        const path_t c = fs.fspath(p);
        if (create && !fs.doesexist(c) && !fs.create(c, false))
            return false;
        sysdir_t d(c, fs);
        return hold(openin(AT_FDCWD, d.getname(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), folder);
    } catch (const error_t&) {
        return false;
    }
}

bool os_openfolderat(const token_t& parent, const std::string& name, bool create, token_t& folder)
{
    if (!iscomponent(name) || parent.isnil())
        return false;
    // An entry that already exists is no failure yet: the open below decides, and refuses it when
    // it is a link or not a folder.
    if (create && ::mkdirat(parent.gethandle(), name.c_str(), 0777) != 0 && errno != EEXIST)
        return false;
    return hold(openin(parent.gethandle(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), folder);
}

bool os_listat(const token_t& folder, std::vector<std::string>& files, std::vector<std::string>& dirs)
{
    files.clear();
    dirs.clear();
    if (folder.isnil())
        return false;
    // The stream takes a descriptor of its own, so the token keeps its.
    const int fd = ::fcntl(folder.gethandle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // On success the stream owns fd, and closedir closes it. The duplicate shares its read
    // position with the token's descriptor, so without the rewind a second listing of the same
    // folder would start where the first ended.
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return false;
    }
    ::rewinddir(d);
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        // The entry is looked at without following a link. One deleted since it was read from the
        // stream is passed over.
        if (::fstatat(folder.gethandle(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(st.st_mode))
            files.push_back(name);
        else if (S_ISDIR(st.st_mode))
            dirs.push_back(name);
    }
    ::closedir(d);
    return true;
}

bool os_openfileat(const token_t& folder, const std::string& name, bool write, token_t& file)
{
    if (!iscomponent(name) || folder.isnil())
        return false;
    // Not blocking, so that a pipe in the file's place cannot hold the open.
    const int flags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (write ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY);
    const int fd = openin(folder.gethandle(), name.c_str(), flags);
    if (fd < 0)
        return false;
    struct stat st;
    // The check is made on the opened descriptor, so the entry cannot be swapped between check and
    // use. Setting the flags to 0 then clears O_NONBLOCK, which served the open alone.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
        ::close(fd);
        return false;
    }
    return hold(fd, file);
}

bool os_sizeat(const token_t& file, ucard_t& size)
{
    struct stat st;
    if (file.isnil() || ::fstat(file.gethandle(), &st) != 0)
        return false;
    size = ucard_t(st.st_size);
    return true;
}

bool os_deletefileat(const token_t& folder, const std::string& name)
{
    if (!iscomponent(name) || folder.isnil())
        return false;
    // With flags 0 a folder is refused, and a link is removed itself, not what it points to.
    return ::unlinkat(folder.gethandle(), name.c_str(), 0) == 0 || errno == ENOENT;
}

} // namespace brm
