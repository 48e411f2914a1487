// A temporary folder for file-system tests: made exclusively under the
// system's temporary folder (mkdtemp), the one TMPDIR names as for the
// framework's own temporary files, removed with all it holds when the test
// ends, plus small helpers to write, read and list files in it.
#pragma once

#include "brumel/platform/osfsy.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace brm {

// A base for the temporary folders of tests that sync often without
// testing durability: the memory-backed /dev/shm when it is writable and
// has room to spare (on some machines it is only a few megabytes), else
// empty, for the system's temporary folder.
inline std::string ramfolder()
{
    constexpr unsigned long long room = 1ull << 30;
    struct statvfs st;
    if (::access("/dev/shm", W_OK) != 0 || ::statvfs("/dev/shm", &st) != 0 ||
        static_cast<unsigned long long>(st.f_bavail) * st.f_frsize < room)
        return std::string();
    return "/dev/shm";
}

// The whole content of a file, empty when it cannot be read. Read to its
// size into one string at once (an installer runs to hundreds of megabytes,
// which a stream would copy as it grows), then on through the stream buffer
// to its end: a file of /proc tells no size, a growing file more than it
// told. A walk over the characters is slow in an unoptimised build.
inline std::string wholefile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    std::string whole(in && !ec ? size_t(size) : 0, '\0');
    in.read(whole.data(), std::streamsize(whole.size()));
    whole.resize(size_t(in.gcount()));
    if (in) {
        std::ostringstream rest;
        rest << in.rdbuf();
        whole += std::move(rest).str();
    }
    return whole;
}

class tempdir_t {
public:
    // base: the folder to make it in (the system's temporary folder when
    // empty).
    explicit tempdir_t(const std::string& base = std::string())
    {
        std::string folder = base;
        if (folder.empty() && !os_gettempfolder(folder))
            return;
        std::string pattern = folder + "/brmfs.XXXXXX";
        if (char* made = ::mkdtemp(pattern.data()))
            root_ = made;
    }
    ~tempdir_t()
    {
        if (root_.empty())
            return;
        std::error_code ec;
        // Read-only entries left by a test must not stop the removal.
        for (auto& e : std::filesystem::recursive_directory_iterator(root_, ec))
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(root_, ec);
    }
    tempdir_t(const tempdir_t&) = delete;
    tempdir_t& operator=(const tempdir_t&) = delete;

    bool ok() const { return !root_.empty(); }
    const std::string& root() const { return root_; }
    std::string at(const std::string& rel) const { return root_ + "/" + rel; }

    // Writes text to a file below the root, making its folders.
    void write(const std::string& rel, const std::string& text) const
    {
        std::filesystem::create_directories(std::filesystem::path(at(rel)).parent_path());
        std::ofstream(at(rel), std::ios::binary) << text;
    }
    std::string read(const std::string& rel) const { return wholefile(at(rel)); }
    void mkdir(const std::string& rel) const { std::filesystem::create_directories(at(rel)); }

    // Every entry below a folder as a relative name, folders ending in "/".
    std::set<std::string> tree(const std::string& rel = std::string()) const
    {
        std::set<std::string> out;
        std::string base = rel.empty() ? root_ : at(rel);
        std::error_code ec;
        for (auto& e : std::filesystem::recursive_directory_iterator(base, ec))
            out.insert(std::filesystem::relative(e.path(), base).string() + (e.is_directory() ? "/" : ""));
        return out;
    }

private:
    std::string root_;
};

} // namespace brm
