// adtbuf.zip: the stages of the block compressor, over plain byte arrays.
// Internal to libbrumel: buffer_t's compress/decompress members run these
// stages, each into a growable output (zipsink_t). Nothing here is part of
// the public interface.
//
// A compressed block is the arithmetic coder's byte stream: no header,
// length or checksum; it carries its own end (the end-of-block symbol).
// Compression runs run-length, BWT, move-to-front, run-length again, then
// the arithmetic coder; decompression runs the inverses backwards.
//
// Run-length form (stages 1 and 4):
//
// | item        | size | meaning                                              |
// |-------------|------|------------------------------------------------------|
// | plain byte  | 1    | every input byte, in order                           |
// | count bytes | 1 .. | after a plain byte equal to the one before it: more  |
// |             |      | copies, 0..255 each; 255 is always followed by       |
// |             |      | another count, the last is below 255                 |
//
// BWT form (stage 2) of n input bytes x, n >= 1:
//
// | offset | size  | field       | meaning                                      |
// |--------|-------|-------------|----------------------------------------------|
// | 0      | n + 1 | last column | per row: x[k-1] for the row of suffix k,     |
// |        |       |             | 0x3F (?) for the row of suffix 0             |
// | n + 1  | 4     | primary row | big-endian: the row of suffix 0              |
// | n + 5  | 4     | second row  | big-endian: the row of suffix 1              |
//
// Rows are the n + 1 suffixes of x (the empty one included) in ascending
// order, where the end of x counts as greater than every byte.
//
// Move-to-front form (stage 3): per input byte, its place 0..255 in a list
// of the 256 byte values that starts 0, 1, .., 255; the byte then moves to
// the front.
//
// Arithmetic code (stage 5): adaptive order-0 model of symbols 1..256 (the
// bytes) and 257 (end of block), 16-bit code values, total frequency halved
// at 0x3FFF. Bits fill each byte from its least significant bit up; the
// last byte is always written, 0 when no bit is pending in it.
#pragma once

#include "brumel/core/adtobj.h"

#include <cstddef>
#include <cstdint>

namespace brm {

// Growable output of one stage. Bytes are appended in order; capacity grows
// in whole steps of 4096 bytes, geometrically, so a long output costs a
// bounded number of moves, and never past the sink's limit. The limit is at
// most 0xFFFFFFFF bytes, what a buffer block holds: an output that would
// pass it marks the sink full, drops the byte, and the stage reports
// failure, having allocated no more than the limit.
class zipsink_t {
public:
    static constexpr size_t maxsize = 0xFFFFFFFFu;
    static constexpr size_t step = 4096;

    virtual ~zipsink_t() = default;

    // The most bytes the outputs started after this may hold (capped at
    // maxsize).
    void setlimit(size_t limit) { m_limit = limit < maxsize ? limit : maxsize; }
    size_t getlimit() const { return m_limit; }
    // Begins an output with room for at least capacity bytes (fewer when the
    // limit is lower).
    void start(size_t capacity);
    void putbyte(word1_t b)
    {
        if (m_count == m_capacity && !grow(1))
            return;
        m_data[m_count++] = b;
    }
    // Room for k more bytes, counted as written; null (the sink full) when
    // they would pass the limit.
    word1_t* extend(size_t k)
    {
        if (m_capacity - m_count < k && !grow(k))
            return nullptr;
        word1_t* p = m_data + m_count;
        m_count += k;
        return p;
    }
    // Room for k or more bytes, counted as written: all the storage holds
    // (got bytes), grown only when fewer than k are left; null as extend.
    // What is not used is given back.
    word1_t* extendall(size_t k, size_t& got)
    {
        if (m_capacity - m_count < k && !grow(k))
            return nullptr;
        word1_t* p = m_data + m_count;
        got = m_capacity - m_count;
        m_count = m_capacity;
        return p;
    }
    void giveback(size_t k) { m_count -= k; }
    // A 32-bit value, most significant byte first.
    void putword(xword_t w);
    // Cuts the storage to the bytes written; false when the sink ran full.
    bool finish();

    bool isfull() const { return m_full; }
    const word1_t* data() const { return m_data; }
    size_t getcount() const { return m_count; }

protected:
    // Resizes the storage to n bytes keeping the first getcount() bytes;
    // returns the storage (null when n is 0).
    virtual word1_t* resize(size_t n) = 0;

private:
    bool grow(size_t need);

    word1_t* m_data = nullptr; // storage, m_capacity bytes
    size_t m_count = 0;        // bytes written
    size_t m_capacity = 0;
    size_t m_limit = maxsize;
    bool m_full = false;       // a byte was refused at the limit
};

// The stages. Each reads n bytes at in and writes its whole output to out
// (started here); true on success. The compressing stages succeed for any
// input whose output fits a block; the decoding stages trust nothing and
// return false on a malformed input.
namespace zipstage {
// Internal to libbrumel: not exported from the shared library.
#pragma GCC visibility push(hidden)
bool dorle(const word1_t* in, size_t n, zipsink_t& out);
bool unrle(const word1_t* in, size_t n, zipsink_t& out);
bool dobwt(const word1_t* in, size_t n, zipsink_t& out);
bool unbwt(const word1_t* in, size_t n, zipsink_t& out);
// unbwt by its chain walk alone, for the tests: false where unbwt falls
// back to the plain walk (columns below 1024 rows or not one cycle).
bool unbwtchains(const word1_t* in, size_t n, zipsink_t& out);
bool domtf(const word1_t* in, size_t n, zipsink_t& out);
bool unmtf(const word1_t* in, size_t n, zipsink_t& out);
// unari, unrle and unmtf in one pass, as decompression runs them.
bool unarimtf(const word1_t* in, size_t n, zipsink_t& out);
bool doari(const word1_t* in, size_t n, zipsink_t& out);
bool unari(const word1_t* in, size_t n, zipsink_t& out);
// The symbol the arithmetic decoder takes, for the tests: cumfreq[0..257]
// the model's cumulative counts (falling from the total, below 2^14, to 0),
// scaled = (value - low + 1) * total, range at most 2^16.
xword_t arisymbol(const uint16_t* cumfreq, xword_t scaled, xword_t range);

// The whole decompression of a block into out (temp holds the stages
// between), false as soon as a stage would give more than its share of
// limit: the result may hold at most limit bytes, and every stage before it
// at most what could still shrink back to limit, so nothing allocated grows
// past a small multiple of limit whatever the block says.
bool unzip(const word1_t* in, size_t n, size_t limit, zipsink_t& out, zipsink_t& temp);

// The suffix array of s[0..n-1] by induced sorting (SA-IS) in linear time:
// s holds n values in 1..k, k below 2^31; sa receives the n positions in
// ascending order of their suffixes, a suffix before every longer one it
// begins. n >= 1.
void suffixsort(const xword_t* s, xword_t* sa, size_t n, xword_t k);
#pragma GCC visibility pop
} // namespace zipstage

} // namespace brm
