// setpak: the installer's payload, the files of an installation appended to
// the `setup` program file. This is the one place that reads and writes it:
// the packer (tools/mkpak) writes it, `setup` checks and reads it before it
// asks or changes anything, and the main program checks a downloaded
// installer with the same reader (loadpayload, setup.h) before it runs it.
// The byte layout is at the top of setpak.cpp. Nothing here uses the
// framework, so the packer, the installer and the main program share it as
// plain C++.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

using bytes_t = std::vector<uint8_t>;
using digest_t = std::array<uint8_t, 32>;

// SHA-256 of the bytes.
digest_t sha256(const uint8_t* data, size_t size);
// The digest as 64 lower-case hex digits.
std::string hexof(const digest_t& d);

// One entry: name, type and the file's bytes.
struct pakentry_s {
    std::string name;
    std::string type;
    bytes_t data;
};

// Bytes of the trailer, and its tag.
constexpr size_t pak_trailersize = 56;
inline constexpr std::string_view pak_magic = "TOLVPAK1";
// Bounds of a name and a type.
constexpr uint32_t pak_maxname = 64;
constexpr uint32_t pak_maxtype = 16;

// The entries and the trailer for a file whose image (what precedes the
// payload) is imagesize bytes long. Empty when an entry's name or type is
// out of bounds.
bytes_t writepak(const std::vector<pakentry_s>& entries, uint64_t imagesize);

// Where an entry's data lie in the file.
struct pakspan_s {
    std::string name;
    std::string type;
    uint64_t offset = 0;
    uint64_t size = 0;
};

// Reads the payload at the end of file: the trailer, every entry within
// bounds, ending exactly at the trailer, names unique without regard to
// case, and the digest. False, with why saying what is wrong, otherwise.
bool readpak(std::string_view file, std::vector<pakspan_s>& entries, std::string& why);

// The little-endian number of width bytes at at; the caller bounds it.
uint64_t getle(std::string_view s, uint64_t at, int width);

// Letters A to Z folded to lower case, nothing else.
char foldascii(char c);
bool sameascii(std::string_view a, std::string_view b);

} // namespace setup
