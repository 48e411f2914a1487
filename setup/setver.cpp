// setver: the installer's command line, its checked payload and the version
// labels. The installed program's label is read from its ELF section
// ".prodver" as data; the program is never loaded or run.
#include "setup.h"

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace setup {
namespace {

// The text up to its first NUL.
std::string_view cutnul(std::string_view s) { return s.substr(0, s.find('\0')); }

bool readwhole(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    out.resize(size_t(in.tellg()));
    in.seekg(0);
    return bool(in.read(out.data(), std::streamsize(out.size())));
}

} // namespace

bool issilent(int argc, const char* const* argv) { return argc == 2 && std::strcmp(argv[1], "/silent") == 0; }

payload_s::~payload_s()
{
    if (!file.empty())
        ::munmap(const_cast<char*>(file.data()), file.size());
}

std::string_view payload_s::data(const char* name) const
{
    for (const pakspan_s& e : entries)
        if (sameascii(e.name, name))
            return file.substr(e.offset, e.size);
    return std::string_view();
}

bool loadpayload(const std::string& path, payload_s& out, std::string& why)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    void* map = MAP_FAILED;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0)
        map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (fd >= 0)
        ::close(fd);
    if (map == MAP_FAILED) {
        why = "cannot read " + path;
        return false;
    }
    out.file = std::string_view(static_cast<const char*>(map), size_t(st.st_size));
    if (!readpak(out.file, out.entries, why))
        return false;
    auto has = [&](const char* name, const char* type) {
        for (const pakspan_s& e : out.entries)
            if (sameascii(e.name, name))
                return e.type == type && e.size > 0;
        return false;
    };
    for (const installfile_s& f : installtable)
        if (!has(f.resname, filerestype)) {
            why = std::string("no file ") + f.resname;
            return false;
        }
    if (!has(verresname, verrestype)) {
        why = "no version label";
        return false;
    }
    return true;
}

bool elfsection(std::string_view file, std::string_view name, std::string& bytes)
{
    constexpr uint64_t headsize = 64, entrysize = 64;
    const uint64_t size = file.size();
    if (size < headsize || file.substr(0, 4) != "\x7f" "ELF" || file[4] != 2 || file[5] != 1)
        return false;
    const uint64_t shoff = getle(file, 0x28, 8);
    const uint64_t shentsize = getle(file, 0x3a, 2);
    const uint64_t shnum = getle(file, 0x3c, 2);
    const uint64_t shstrndx = getle(file, 0x3e, 2);
    if (shentsize != entrysize || shstrndx >= shnum || shoff > size || shnum > (size - shoff) / entrysize)
        return false;
    // A section's bytes, within the file; SHT_NOBITS holds none.
    auto span = [&](uint64_t index, std::string_view& out) {
        const uint64_t at = shoff + index * entrysize;
        const uint64_t off = getle(file, at + 0x18, 8), len = getle(file, at + 0x20, 8);
        if (getle(file, at + 4, 4) == 8 || off > size || len > size - off)
            return false;
        out = file.substr(off, len);
        return true;
    };
    std::string_view names;
    if (!span(shstrndx, names))
        return false;
    for (uint64_t i = 0; i < shnum; ++i) {
        const uint64_t at = getle(file, shoff + i * entrysize, 4);
        if (at >= names.size() || cutnul(names.substr(at)) != name)
            continue;
        std::string_view data;
        if (!span(i, data))
            return false;
        bytes.assign(data);
        return true;
    }
    return false;
}

int cmplabels(std::string_view mine, std::string_view installed)
{
    mine = cutnul(mine);
    installed = cutnul(installed);
    for (size_t i = 0; i < mine.size() && i < installed.size(); ++i) {
        const uint8_t a = uint8_t(foldascii(mine[i])), b = uint8_t(foldascii(installed[i]));
        if (a != b)
            return a < b ? 1 : 2;
    }
    if (mine.size() == installed.size())
        return 3;
    return mine.size() < installed.size() ? 1 : 2;
}

int cmpprodver(const std::string& folder, const std::string& file, std::string_view mine)
{
    std::string image, label;
    if (file != programname || !readwhole(folder + file, image) || !elfsection(image, prodversection, label) ||
        cutnul(label).empty() || cutnul(mine).empty())
        return 0;
    return cmplabels(mine, label);
}

} // namespace setup
