// setfile: the installer's file operations (setfile.h).
#include "setfile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace setup {
namespace {

// A write may take only part of the bytes: if 4 of 10 are taken, the next round offers the other
// 6. Empty input succeeds without a write.
bool writeall(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

// Syncing a file does not cover its name, so commit needs this to make its renames durable.
bool syncfolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

bool staging_t::write(const std::string& name, std::string_view bytes, mode_t mode)
{
    std::string temp = m_folder + "." + name + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // Noted before the first byte is written, so that discard also removes a file whose writing
    // failed.
    m_staged.push_back({temp, name});
    const bool ok = writeall(fd, bytes) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    // Close stands first in the test so that the descriptor is released even when ok is false.
    return ::close(fd) == 0 && ok;
}

bool staging_t::commit()
{
    while (!m_staged.empty()) {
        const staged_s& s = m_staged.front();
        if (::rename(s.temp.c_str(), (m_folder + s.name).c_str()) != 0) {
            discard();
            return false;
        }
        m_staged.erase(m_staged.begin());
    }
    return syncfolder(m_folder);
}

void staging_t::discard()
{
    for (const staged_s& s : m_staged)
        ::unlink(s.temp.c_str());
    m_staged.clear();
}

std::string realpathof(const std::string& path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

bool deletepath(const std::string& path)
{
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool deletefolder(const std::string& folder, const std::string& desktop)
{
    // A trailing slash would make a symbolic link stand for its target; with "/opt/tolvane/" cut
    // to "/opt/tolvane", remove_all takes the link itself.
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::string real = realpathof(path);
    const char* home = std::getenv("HOME");
    // Compares resolved paths, so a link to the home folder is refused too. A missing folder has
    // no real path and also gives false.
    if (real.empty() || real == "/" || (home && real == realpathof(home)) || real == realpathof(desktop))
        return false;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return !ec;
}

} // namespace setup
