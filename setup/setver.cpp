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

int cmpprodver(const std::string& folder, const std::string& file, std::string_view mine)
{
    std::string image, label;
    if (file != programname || !readwhole(folder + file, image) || !elfsection(image, prodversection, label) ||
        cutnul(label).empty() || cutnul(mine).empty())
        return 0;
    return cmplabels(mine, label);
}

} // namespace setup
