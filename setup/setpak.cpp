// setpak: the payload appended to the `setup` program file (setpak.h).
//
// The ELF image comes first, untouched; the entries follow it, then the
// trailer closes the file. Every number is little-endian.
//
// | where                   | size | field                                           |
// |-------------------------|------|-------------------------------------------------|
// | each entry              | 4    | name length n, u32, 1 to 64                     |
// |                         | n    | name, ASCII ("LIBBRUMEL", ..., "PRODVER")       |
// |                         | 4    | type length t, u32, 1 to 16                     |
// |                         | t    | type, ASCII ("FILERES" or "VERRES")             |
// |                         | 8    | data length d, u64, at most the bytes left      |
// |                         | d    | data                                            |
// | trailer, last 56 bytes  | 8    | "TOLVPAK1"                                      |
// |                         | 8    | offset of the first entry in the file, u64      |
// |                         | 4    | entry count, u32; the entries end exactly at    |
// |                         |      | the trailer                                     |
// |                         | 4    | 0                                               |
// |                         | 32   | SHA-256 of the bytes from the first entry to    |
// |                         |      | the trailer                                     |
#include "setpak.h"
#include "setup.h"

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace setup {
namespace {

// shablock adds one of these in each of its 64 rounds. SHA-256 fixes the values and their order;
// with one digit changed, readpak would refuse payloads written before the change.
constexpr std::array<uint32_t, 64> shak = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must lie between 1 and 31, because a shift by the full 32 bits is undefined. The callers pass
// constants in that range.
uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Mixes one block of exactly 64 bytes at p into the running state h. Blocks must be passed in the
// order of the message, since each starts from the state the last one left.
void shablock(std::array<uint32_t, 8>& h, const uint8_t* p)
{
    uint32_t w[64];
    // The words of the hash are big-endian, unlike the numbers of the payload. Building them from
    // single bytes gives the same result on any host and needs no alignment of p.
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        // The sums here and in the rounds are meant to wrap at 32 bits, which unsigned arithmetic
        // guarantees.
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + shak[i] + w[i];
        const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The variables move along by one place, last first, so that each takes its neighbour's
        // old value. t1 and t2 are computed before the move because they need all eight old
        // values.
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The result is added to the state from before the block and does not replace it.
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

// Appends the lowest byte first: 300 with width 4 becomes 2c 01 00 00. Bytes of v above the width
// are dropped without notice.
void putle(bytes_t& out, uint64_t v, int width)
{
    for (int i = 0; i < width; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void putbytes(bytes_t& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// The text up to its first NUL.
std::string_view cutnul(std::string_view s) { return s.substr(0, s.find('\0')); }

} // namespace

digest_t sha256(const uint8_t* data, size_t size)
{
    std::array<uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    size_t at = 0;
    // Subtracting from size, with at never above it, cannot wrap, whereas at + 64 could for a size
    // near the limit.
    for (; size - at >= 64; at += 64)
        shablock(h, data + at);
    // The tail, the bit 1, zeros and the length in bits, big-endian.
    uint8_t last[128] = {};
    const size_t rest = size - at;
    // With no bytes left, data may be null, as for an empty vector, and memcpy must not be given a
    // null pointer even for a count of 0.
    if (rest > 0)
        std::memcpy(last, data + at, rest);
    last[rest] = 0x80;
    // The marker byte and the length take 9 bytes. A tail of 55 bytes just fills one block (55 + 9
    // = 64), while one of 56 needs a second.
    const size_t blocks = rest + 9 > 64 ? 2 : 1;
    const uint64_t bits = uint64_t(size) * 8;
    for (int i = 0; i < 8; ++i)
        last[blocks * 64 - 1 - size_t(i)] = uint8_t(bits >> (8 * i));
    for (size_t b = 0; b < blocks; ++b)
        shablock(h, last + 64 * b);
    digest_t out;
    // Each state word gives four bytes, highest first, so the shift runs 24, 16, 8, 0.
    for (int i = 0; i < 32; ++i)
        out[size_t(i)] = uint8_t(h[size_t(i / 4)] >> (24 - 8 * (i % 4)));
    return out;
}

std::string hexof(const digest_t& d)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : d) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

uint64_t getle(std::string_view s, uint64_t at, int width)
{
    uint64_t v = 0;
    // Starts at the highest byte and shifts it up. The cast to uint8_t matters where char is
    // signed: a byte of 80 or more in hex would otherwise extend its sign over the bytes already
    // read.
    for (int i = width - 1; i >= 0; --i)
        v = v << 8 | uint8_t(s[at + uint64_t(i)]);
    return v;
}

// Works on the character range alone, so the locale has no say and bytes outside A to Z come back
// unchanged.
char foldascii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool sameascii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldascii(a[i]) != foldascii(b[i]))
            return false;
    return true;
}

// The result must be appended directly after an image of exactly imagesize bytes, since readpak
// takes that number as the offset of the first entry. An empty list still gives a trailer, so an
// empty result means a refusal and nothing else.
bytes_t writepak(const std::vector<pakentry_s>& entries, uint64_t imagesize)
{
    bytes_t out;
    for (const pakentry_s& e : entries) {
        if (e.name.empty() || e.name.size() > pak_maxname || e.type.empty() || e.type.size() > pak_maxtype)
            return bytes_t();
        putle(out, e.name.size(), 4);
        putbytes(out, e.name);
        putle(out, e.type.size(), 4);
        putbytes(out, e.type);
        putle(out, e.data.size(), 8);
        out.insert(out.end(), e.data.begin(), e.data.end());
    }
    // Taken before the trailer is added, because the digest covers the entries only.
    const digest_t d = sha256(out.data(), out.size());
    putbytes(out, pak_magic);
    putle(out, imagesize, 8);
    putle(out, entries.size(), 4);
    putle(out, 0, 4);
    out.insert(out.end(), d.begin(), d.end());
    return out;
}

bool readpak(std::string_view file, std::vector<pakspan_s>& entries, std::string& why)
{
    entries.clear();
    // The size is tested first, as the subtraction beside it would wrap for a file shorter than
    // the trailer.
    if (file.size() < pak_trailersize || file.substr(file.size() - pak_trailersize, 8) != pak_magic) {
        why = "no payload trailer";
        return false;
    }
    const uint64_t end = file.size() - pak_trailersize;
    const uint64_t first = getle(file, end + 8, 8);
    const uint64_t count = getle(file, end + 16, 4);
    // With first at or below end, the differences end - at and end - first further down cannot
    // wrap. The two may be equal when there are no entries.
    if (getle(file, end + 20, 4) != 0 || first > end) {
        why = "payload trailer out of bounds";
        return false;
    }
    uint64_t at = first;
    // A length field, then that many bytes, within [at, end).
    auto take = [&](int width, uint64_t most, uint64_t& size) {
        if (end - at < uint64_t(width))
            return false;
        size = getle(file, at, width);
        at += uint64_t(width);
        // The size is held against the bytes left and not added to at first, as a huge 64-bit
        // length could wrap the sum and pass.
        return size <= most && size <= end - at;
    };
    // A wrong count cannot keep the loop running long: an entry takes at least 18 bytes (4 + 1 + 4
    // + 1 + 8), so take soon runs out of room and fails.
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t n = 0, t = 0, d = 0;
        pakspan_s e;
        if (!take(4, pak_maxname, n) || n == 0) {
            why = "entry name out of bounds";
            return false;
        }
        e.name.assign(file.substr(at, n));
        at += n;
        if (!take(4, pak_maxtype, t) || t == 0) {
            why = "entry type out of bounds";
            return false;
        }
        e.type.assign(file.substr(at, t));
        at += t;
        if (!take(8, end, d)) {
            why = "entry data out of bounds";
            return false;
        }
        e.offset = at;
        e.size = d;
        at += d;
        // Names are looked up without regard to case, so two that differ only in case would hide
        // one another.
        for (const pakspan_s& seen : entries)
            if (sameascii(seen.name, e.name)) {
                why = "entry " + e.name + " twice";
                return false;
            }
        entries.push_back(std::move(e));
    }
    if (at != end) {
        why = "entries do not end at the trailer";
        return false;
    }
    // Hashes the same range writepak did, from the first entry up to the trailer, and only once
    // the bounds are known to hold.
    const digest_t d = sha256(reinterpret_cast<const uint8_t*>(file.data()) + first, end - first);
    if (std::memcmp(d.data(), file.data() + end + 24, d.size()) != 0) {
        why = "payload digest differs";
        return false;
    }
    return true;
}

// The installer's checked payload: the installer reads its own with it, the
// main program a downloaded installer before it runs one.

payload_s::~payload_s()
{
    // file is set only after a successful mapping, so a non-empty view means there is one to
    // release. This also covers a payload that loadpayload mapped and then refused.
    if (!file.empty())
        ::munmap(const_cast<char*>(file.data()), file.size());
}

// Gives a view into the mapping, which must not be used after this payload_s is gone. An unknown
// name gives an empty view.
std::string_view payload_s::data(const char* name) const
{
    for (const pakspan_s& e : entries)
        if (sameascii(e.name, name))
            return file.substr(e.offset, e.size);
    return std::string_view();
}

// Pass a fresh payload_s: file is overwritten without releasing an earlier mapping. On failure out
// may hold a mapping and some entries, so only a true result makes it usable.
bool loadpayload(const std::string& path, payload_s& out, std::string& why)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    void* map = MAP_FAILED;
    // An empty file is left out because a mapping of length 0 fails. When map is valid, fstat has
    // succeeded, so st may be read below.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0)
        map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping outlives the descriptor, so it can be closed at once on every path.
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
        // The name is matched without regard to case, the type exactly. readpak has refused double
        // names, so the first match is the only one.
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

int cmplabels(std::string_view mine, std::string_view installed)
{
    mine = cutnul(mine);
    installed = cutnul(installed);
    for (size_t i = 0; i < mine.size() && i < installed.size(); ++i) {
        // Bytes are compared as unsigned so that those above 127 order after ASCII. Digits count
        // as characters, not as numbers.
        const uint8_t a = uint8_t(foldascii(mine[i])), b = uint8_t(foldascii(installed[i]));
        if (a != b)
            return a < b ? 1 : 2;
    }
    if (mine.size() == installed.size())
        return 3;
    // One label is the start of the other here, and the shorter orders first: mine "1.2" against
    // installed "1.2a" gives 1.
    return mine.size() < installed.size() ? 1 : 2;
}

} // namespace setup
