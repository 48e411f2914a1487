// Tests of the block compressor: its stages on the worked examples, the
// suffix order against a plain sort, and buffer_t's compress and decompress
// on round trips and on truncated and damaged blocks.
#include "brumel/containers/adtbuf.zip.h"

#include "brumel/core/adtbuf.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

// The heap bytes this thread holds through operator new while a count is
// on, and their peak: how the bounded decoder is shown to stay bounded.
namespace {
thread_local bool g_counting = false;
thread_local long long g_live = 0;
thread_local long long g_peak = 0;
} // namespace

void* operator new(size_t n)
{
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    if (g_counting) {
        g_live += (long long)malloc_usable_size(p);
        g_peak = std::max(g_peak, g_live);
    }
    return p;
}

void operator delete(void* p) noexcept
{
    if (p && g_counting)
        g_live -= (long long)malloc_usable_size(p);
    std::free(p);
}

void operator delete(void* p, size_t) noexcept { operator delete(p); }
void* operator new[](size_t n) { return operator new(n); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace brm {
namespace {

class veczipsink_t : public zipsink_t {
public:
    bytes_t bytes;

protected:
    word1_t* resize(size_t n) override
    {
        bytes.resize(n);
        return bytes.data();
    }
};

using stage_t = bool (*)(const word1_t*, size_t, zipsink_t&);

std::optional<bytes_t> run(stage_t stage, const bytes_t& in)
{
    veczipsink_t out;
    if (!stage(in.data(), in.size(), out))
        return std::nullopt;
    return out.bytes;
}

bytes_t repeat(word1_t b, size_t n) { return bytes_t(n, b); }

buffer_t bufferof(const bytes_t& b) { return b.empty() ? buffer_t() : buffer_t(b.data(), xword_t(b.size())); }

std::optional<bytes_t> compress(const bytes_t& in)
{
    buffer_t b = bufferof(in);
    if (!b.compress())
        return std::nullopt;
    return bytesof(b);
}

std::optional<bytes_t> decompress(const bytes_t& in)
{
    buffer_t b = bufferof(in);
    if (!b.decompress())
        return std::nullopt;
    return bytesof(b);
}

struct stagecase_t {
    const char* why;
    stage_t encode;
    stage_t decode;
    bytes_t in;
    bytes_t out;
};

TEST(BlockStages, ReproduceTheWorkedExamplesBothWays)
{
    const bytes_t abc = hex("61 62 63");
    const bytes_t ten = repeat(0x61, 10);
    const std::vector<stagecase_t> cases = {
        {"abc: run-length", zipstage::dorle, zipstage::unrle, abc, hex("61 62 63")},
        // last column 3F 61 62 63, primary row 0, row of suffix 1 is 1
        {"abc: BWT", zipstage::dobwt, zipstage::unbwt, abc, hex("3F616263 00000000 00000001")},
        {"abc: move-to-front", zipstage::domtf, zipstage::unmtf, hex("3F616263 00000000 00000001"),
         hex("3F616263 04000000 00000005")},
        {"abc: run-length again", zipstage::dorle, zipstage::unrle, hex("3F616263 04000000 00000005"),
         hex("3F616263 04 00 00 04 05")},
        {"abc: arithmetic coding", zipstage::doari, zipstage::unari, hex("3F616263 04 00 00 04 05"),
         hex("03 3B 03 0A 35 62 8C D8 DD 88 00")},
        {"ten 61: run-length", zipstage::dorle, zipstage::unrle, ten, hex("61 61 08")},
        // last column 61 61 3F 08, primary row 2, row of suffix 1 is 1
        {"ten 61: BWT", zipstage::dobwt, zipstage::unbwt, hex("61 61 08"), hex("6161 3F08 00000002 00000001")},
        {"ten 61: move-to-front", zipstage::domtf, zipstage::unmtf, hex("61613F08 00000002 00000001"),
         hex("61 00 40 0A 03 00 00 05 01 00 00 05")},
        {"ten 61: run-length again", zipstage::dorle, zipstage::unrle, hex("61 00 40 0A 03 00 00 05 01 00 00 05"),
         hex("61 00 40 0A 03 00 00 00 05 01 00 00 00 05")},
        {"one byte 00: BWT", zipstage::dobwt, zipstage::unbwt, hex("00"), hex("3F 00 00000000 00000001")},
        {"one byte FF: BWT", zipstage::dobwt, zipstage::unbwt, hex("FF"), hex("3F FF 00000000 00000001")},
        {"a pair: count 0", zipstage::dorle, zipstage::unrle, hex("61 61"), hex("61 61 00")},
        {"three: count 1", zipstage::dorle, zipstage::unrle, hex("61 61 61"), hex("61 61 01")},
        {"256 copies: count 254", zipstage::dorle, zipstage::unrle, repeat(0x61, 256), hex("61 61 FE")},
        {"257 copies: 255 then a closing 0", zipstage::dorle, zipstage::unrle, repeat(0x61, 257),
         hex("61 61 FF 00")},
        {"512 copies: two full counts, then 0", zipstage::dorle, zipstage::unrle, repeat(0x61, 512),
         hex("61 61 FF FF 00")},
        {"runs of two bytes back to back", zipstage::dorle, zipstage::unrle, hex("61 61 61 62 62 61"),
         hex("61 61 01 62 62 00 61")},
        {"move-to-front of a repeated pair", zipstage::domtf, zipstage::unmtf, hex("05 05 04 05 04"),
         hex("05 00 05 01 01")},
    };
    for (const stagecase_t& c : cases) {
        EXPECT_EQ(run(c.encode, c.in), c.out) << c.why << ": encoding";
        EXPECT_EQ(run(c.decode, c.out), c.in) << c.why << ": decoding";
    }
}

TEST(BlockStages, SinkLendsItsRoomAndTakesBackWhatWasNotWritten)
{
    // Each case: the sink's limit, then stretches asked for (at least k
    // bytes) of which only used are written; the bytes kept are those
    // written, in order, and a stretch past the limit is refused.
    const struct {
        const char* why;
        size_t limit;
        std::vector<std::pair<size_t, size_t>> asks; // k, used
        bool fits;
    } cases[] = {
        {"within the first room", 1000, {{1, 1}, {10, 3}, {5, 0}, {20, 20}}, true},
        {"growing past the first room", 100000, {{100, 60}, {5000, 4999}, {1, 1}, {9000, 7}}, true},
        {"up to the limit exactly", 300, {{200, 150}, {150, 150}}, true},
        {"one byte past the limit", 300, {{200, 150}, {151, 0}}, false},
    };
    for (const auto& c : cases) {
        veczipsink_t out;
        out.setlimit(c.limit);
        out.start(64);
        bytes_t expected;
        bool granted = true;
        for (const auto& [k, used] : c.asks) {
            size_t got = 0;
            word1_t* p = out.extendall(k, got);
            if (!p) {
                granted = false;
                break;
            }
            ASSERT_GE(got, k) << c.why;
            EXPECT_EQ(out.getcount(), expected.size() + got) << c.why << ": the whole room is counted";
            for (size_t i = 0; i < used; ++i) {
                p[i] = word1_t(expected.size() * 7 + 1);
                expected.push_back(p[i]);
            }
            out.giveback(got - used);
            EXPECT_EQ(out.getcount(), expected.size()) << c.why;
        }
        EXPECT_EQ(granted, c.fits) << c.why;
        EXPECT_EQ(out.finish(), c.fits) << c.why;
        if (c.fits) {
            EXPECT_EQ(out.bytes, expected) << c.why;
        }
    }
}

TEST(BlockStages, RunLengthDecodingRestoresRunsAtEveryPlace)
{
    // Stretches of different bytes with one run placed at every offset and
    // of every kind of count (0, 1, 254, a full 255 and a closing 0), the
    // run last or not: the decoder reads plain stretches several bytes at
    // a time, so each place in such a stretch and each end of the output
    // is tried, with the output held in exactly its own bytes.
    for (size_t length = 1; length <= 24; ++length) {
        for (size_t at = 0; at <= length; ++at) {
            for (size_t copies : {2, 3, 256, 257}) {
                bytes_t in;
                for (size_t k = 0; k < length; ++k) {
                    if (k == at)
                        in.insert(in.end(), copies, 0x7A);
                    in.push_back(word1_t(0x41 + k));
                }
                if (at == length)
                    in.insert(in.end(), copies, 0x7A);
                const std::optional<bytes_t> form = run(zipstage::dorle, in);
                ASSERT_TRUE(form);
                EXPECT_EQ(run(zipstage::unrle, *form), in) << length << " bytes, run of " << copies << " at " << at;
            }
        }
    }
}

TEST(BlockCompressor, BufferBecomesTheWorkedBlockAndBack)
{
    const bytes_t block = hex("03 3B 03 0A 35 62 8C D8 DD 88 00");
    EXPECT_EQ(compress(hex("61 62 63")), block);
    EXPECT_EQ(decompress(block), hex("61 62 63"));

    const buffer_t source = bufferof(hex("61 62 63"));
    buffer_t into;
    ASSERT_TRUE(source.compinto(into));
    EXPECT_EQ(bytesof(into), block);
    EXPECT_EQ(bytesof(source), hex("61 62 63")) << "compinto keeps the source";
    EXPECT_EQ(source.getrefc(), 1u);
    buffer_t back;
    ASSERT_TRUE(into.decompinto(back));
    EXPECT_EQ(bytesof(back), hex("61 62 63"));
    EXPECT_EQ(bytesof(into), block) << "decompinto keeps the source";
}

TEST(BlockCompressor, EmptyBufferStaysEmptyBothWays)
{
    buffer_t b;
    EXPECT_TRUE(b.compress());
    EXPECT_FALSE(b.hasdata());
    EXPECT_TRUE(b.decompress());
    EXPECT_FALSE(b.hasdata());
    buffer_t into = bufferof(hex("01"));
    EXPECT_TRUE(b.compinto(into));
    EXPECT_FALSE(into.hasdata());
}

TEST(BlockStages, ArithmeticCoderAlwaysWritesTheFinalByte)
{
    // An empty input still codes the end-of-block symbol, and the final
    // pending byte is written even when no bit is pending in it.
    for (size_t n : {0, 1, 2, 7, 64, 1000}) {
        bytes_t in(n);
        for (size_t i = 0; i < n; ++i)
            in[i] = word1_t(i * 37);
        const std::optional<bytes_t> coded = run(zipstage::doari, in);
        ASSERT_TRUE(coded) << n;
        ASSERT_FALSE(coded->empty()) << n;
        if (n > 0) {
            EXPECT_EQ(run(zipstage::unari, *coded), in) << n;
        }
    }
}

// The order the suffix sort must give: plain comparison of the suffixes of s[0..n-1].
std::vector<xword_t> naiveorder(const std::vector<xword_t>& s, size_t n)
{
    std::vector<xword_t> sa(n);
    for (size_t i = 0; i < n; ++i)
        sa[i] = xword_t(i);
    std::sort(sa.begin(), sa.end(), [&](xword_t a, xword_t b) {
        return std::lexicographical_compare(s.begin() + a, s.begin() + n, s.begin() + b, s.begin() + n);
    });
    return sa;
}

TEST(BlockStages, SuffixSortMatchesAPlainSort)
{
    struct shape_t {
        const char* why;
        xword_t alphabet; // symbols 1..alphabet
        size_t period;    // 0: random
    };
    const std::vector<shape_t> shapes = {
        {"two symbols, random", 2, 0},  {"three symbols, random", 3, 0}, {"257 symbols, random", 257, 0},
        {"one symbol repeated", 1, 1},  {"period 2", 5, 2},              {"period 3", 5, 3},
        {"period 7", 257, 7},           {"40000 symbols, random", 40000, 0}, {"period 5 of 40000", 40000, 5},
    };
    std::mt19937 rng(7);
    for (const shape_t& shape : shapes) {
        for (size_t n = 1; n <= 120; ++n) {
            std::vector<xword_t> s(n + 3, 0);
            std::vector<xword_t> motif(std::max<size_t>(shape.period, 1));
            for (xword_t& m : motif)
                m = 1 + rng() % shape.alphabet;
            for (size_t i = 0; i < n; ++i)
                s[i] = shape.period ? motif[i % shape.period] : 1 + rng() % shape.alphabet;
            std::vector<xword_t> sa(n);
            zipstage::suffixsort(s.data(), sa.data(), n, shape.alphabet);
            ASSERT_EQ(sa, naiveorder(s, n)) << shape.why << ", n = " << n;
        }
    }
}

bytes_t randombytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    bytes_t b(n);
    for (word1_t& c : b)
        c = word1_t(rng());
    return b;
}

// Bytes of a few values in runs of 1..20, so that runs start and end at
// every place of an eight-byte word.
bytes_t shortruns(size_t n, unsigned seed)
{
    static const word1_t values[] = {'a', 'z', 0x00, 0xFF};
    std::mt19937 rng(seed);
    bytes_t b;
    while (b.size() < n)
        b.insert(b.end(), 1 + rng() % 20, values[rng() % 4]);
    b.resize(n);
    return b;
}

// The BWT form from a plain sort of the rows, the end of the input above
// every byte.
bytes_t plainbwt(const bytes_t& in)
{
    const size_t n = in.size();
    std::vector<int> s(in.begin(), in.end());
    s.push_back(256);
    std::vector<size_t> rows(n + 1);
    for (size_t i = 0; i <= n; ++i)
        rows[i] = i;
    std::sort(rows.begin(), rows.end(), [&s](size_t a, size_t b) {
        return std::lexicographical_compare(s.begin() + long(a), s.end(), s.begin() + long(b), s.end());
    });
    bytes_t out;
    size_t primary = 0, second = 0;
    for (size_t r = 0; r <= n; ++r) {
        out.push_back(rows[r] == 0 ? 0x3F : in[rows[r] - 1]);
        primary = rows[r] == 0 ? r : primary;
        second = rows[r] == 1 ? r : second;
    }
    for (size_t v : {primary, second})
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(word1_t(v >> shift));
    return out;
}

// Run-length form, byte by byte: a byte equal to the one before it is
// followed by the count of the copies after it, in counts of 255 closed by
// one below 255.
bytes_t plainrle(const bytes_t& in)
{
    bytes_t out;
    for (size_t i = 0; i < in.size();) {
        const word1_t c = in[i++];
        out.push_back(c);
        if (i >= 2 && in[i - 2] == c) {
            size_t k = 0;
            for (; i < in.size() && in[i] == c; ++i)
                ++k;
            for (; k >= 255; k -= 255)
                out.push_back(255);
            out.push_back(word1_t(k));
        }
    }
    return out;
}

// Move-to-front through a plain list.
bytes_t plainmtf(const bytes_t& in)
{
    std::vector<word1_t> list(256);
    for (size_t k = 0; k < 256; ++k)
        list[k] = word1_t(k);
    bytes_t out;
    for (word1_t c : in) {
        const auto at = std::find(list.begin(), list.end(), c);
        out.push_back(word1_t(at - list.begin()));
        list.erase(at);
        list.insert(list.begin(), c);
    }
    return out;
}

TEST(BlockStages, RunLengthBwtAndMoveToFrontMatchPlainModels)
{
    struct input_t {
        const char* why;
        bytes_t bytes;
    };
    const std::vector<input_t> inputs = {
        {"random bytes", randombytes(3000, 5)},
        {"short runs", shortruns(3000, 6)},
        {"a run to the end", [] {
             bytes_t b = randombytes(100, 8);
             b.insert(b.end(), 37, 0x61);
             return b;
         }()},
        {"every value, twice over", [] {
             bytes_t b;
             for (size_t k = 0; k < 512; ++k)
                 b.push_back(word1_t(k * 7));
             return b;
         }()},
        {"seven bytes", hex("01 01 01 01 01 01 02")},
        {"runs about 255 and 510 long", [] {
             bytes_t b;
             for (size_t k : {253, 254, 255, 256, 257, 509, 510, 511, 512, 3})
                 b.insert(b.end(), k, word1_t(k));
             return b;
         }()},
    };
    for (const input_t& in : inputs) {
        for (size_t n : {in.bytes.size(), in.bytes.size() - 1, in.bytes.size() / 2}) {
            const bytes_t part(in.bytes.begin(), in.bytes.begin() + long(n));
            EXPECT_EQ(run(zipstage::dorle, part), plainrle(part)) << in.why << ", " << n << " bytes";
            EXPECT_EQ(run(zipstage::dobwt, part), plainbwt(part)) << in.why << ", " << n << " bytes";
            EXPECT_EQ(run(zipstage::domtf, part), plainmtf(part)) << in.why << ", " << n << " bytes";
        }
    }
}

// An input made by size, for round trips over a table of sizes.
struct inputshape_t {
    const char* why;
    bytes_t (*make)(size_t);
};

bytes_t text(size_t n)
{
    static const char* const words[] = {"the", "listing", "of", "Ottawa", "street", "and", "number",
                                        "613", "Smith", "Tremblay", "avenue", "\n", ", ", "Quebec"};
    std::mt19937 rng(11);
    bytes_t b;
    while (b.size() < n) {
        const char* w = words[rng() % (sizeof words / sizeof *words)];
        b.insert(b.end(), w, w + strlen(w));
        b.push_back(' ');
    }
    b.resize(n);
    return b;
}

bytes_t periodic(size_t n, size_t period)
{
    bytes_t b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = word1_t('a' + i % period);
    return b;
}

struct sample_t {
    const char* why;
    bytes_t bytes;
};

std::vector<sample_t> samples()
{
    bytes_t everybyte(256);
    for (size_t i = 0; i < 256; ++i)
        everybyte[i] = word1_t(i);
    bytes_t binary;
    for (size_t i = 0; i < 4096; ++i)
        binary.push_back(word1_t((i * i) >> 3 ^ i));
    return {
        {"one byte", hex("5A")},
        {"every byte value once", everybyte},
        {"every byte value, backwards, twice", [&] {
             bytes_t b(everybyte.rbegin(), everybyte.rend());
             b.insert(b.end(), b.begin(), b.end());
             return b;
         }()},
        {"run of 255", repeat(0x41, 255)},
        {"run of 256", repeat(0x41, 256)},
        {"run of 257", repeat(0x41, 257)},
        {"run of 510", repeat(0x41, 510)},
        {"16384 of one value", repeat(0x00, 16384)},
        {"16384 of 0xFF", repeat(0xFF, 16384)},
        {"random bytes", randombytes(16384, 3)},
        {"random bytes, more rows than 16 bits count", randombytes(70000, 4)},
        {"text", text(16384)},
        {"binary", binary},
        {"periodic, period 1..3", periodic(16384, 3)},
        {"periodic, period 17", periodic(16383, 17)},
        {"runs of growing length", [] {
             bytes_t b;
             for (size_t k = 1; b.size() < 20000; ++k)
                 b.insert(b.end(), k, word1_t(k));
             return b;
         }()},
    };
}

TEST(BlockCompressor, RoundTripsRestoreEveryByte)
{
    for (const sample_t& s : samples()) {
        const std::optional<bytes_t> block = compress(s.bytes);
        ASSERT_TRUE(block) << s.why;
        EXPECT_EQ(decompress(*block), s.bytes) << s.why;
    }
}

TEST(BlockStages, BwtWalksMeetInTheMiddleOfEveryColumn)
{
    // The column is walked forward and backward at once, half each, the odd
    // byte going to the backward walk: lengths of both parities on each
    // side of the change from 16-bit links to links that carry their byte.
    for (size_t n : {2, 3, 4, 5, 65534, 65535, 65536, 65537}) {
        for (const bytes_t& in : {randombytes(n, unsigned(n)), text(n)}) {
            const std::optional<bytes_t> column = run(zipstage::dobwt, in);
            ASSERT_TRUE(column) << n;
            EXPECT_EQ(run(zipstage::unbwt, *column), in) << n;
        }
    }
}

TEST(BlockStages, BwtColumnCutInPartsKeepsRunsAndThePrimaryRow)
{
    // Short columns are linked in four parts, each with slots of its own:
    // a run of one byte crosses every boundary between them, and the
    // primary row falls in each part as the input changes. The runs are of
    // '?', the byte the column holds at the primary row, so that its slots
    // depend on which part that row is in. Columns of fewer rows than parts
    // are all in the last.
    const inputshape_t shapes[] = {
        {"one byte throughout", [](size_t n) { return bytes_t(n, '?'); }},
        {"a greater byte first", [](size_t n) {
             bytes_t b(n, '?');
             b[0] = 'z';
             return b;
         }},
        {"a greater byte last", [](size_t n) {
             bytes_t b(n, '?');
             b[n - 1] = 'z';
             return b;
         }},
        {"a smaller byte in the middle", [](size_t n) {
             bytes_t b(n, '?');
             b[n / 2] = 'a';
             return b;
         }},
        {"runs of three of two bytes", [](size_t n) {
             bytes_t b(n);
             for (size_t i = 0; i < n; ++i)
                 b[i] = word1_t(i / 3 % 2 ? 'b' : '?');
             return b;
         }},
        {"random", [](size_t n) { return randombytes(n, unsigned(n)); }},
    };
    for (size_t n = 1; n <= 40; ++n) {
        for (const inputshape_t& shape : shapes) {
            const bytes_t in = shape.make(n);
            const std::optional<bytes_t> column = run(zipstage::dobwt, in);
            ASSERT_TRUE(column) << shape.why << " " << n;
            EXPECT_EQ(run(zipstage::unbwt, *column), in) << shape.why << " " << n;
        }
    }
}

// FNV-1a, 64 bits: pins a long block in a line of the test.
uint64_t fingerprint(const bytes_t& b)
{
    uint64_t h = 0xCBF29CE484222325u;
    for (word1_t c : b)
        h = (h ^ c) * 0x100000001B3u;
    return h;
}

TEST(BlockCompressor, LongBlockKeepsItsBytes)
{
    // Text and random bytes mixed so that well over 16383 symbols reach the
    // arithmetic coder: the model halves its counts several times.
    bytes_t in = text(40000);
    const bytes_t noise = randombytes(12000, 21);
    for (size_t i = 0; i < noise.size(); ++i)
        in[i * 3] = noise[i];
    const std::optional<bytes_t> coded =
        run(zipstage::dorle, *run(zipstage::domtf, *run(zipstage::dobwt, *run(zipstage::dorle, in))));
    ASSERT_TRUE(coded);
    ASSERT_GT(coded->size(), 2u * 16383) << "the model must halve its counts";
    const std::optional<bytes_t> block = compress(in);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->size(), 27972u);
    EXPECT_EQ(fingerprint(*block), 11195495240784733221u);
    EXPECT_EQ(decompress(*block), in);
}

// A sink whose storage is exactly what it was asked for, so that the count
// of heap bytes is the decoder's own.
class exactzipsink_t : public zipsink_t {
public:
    std::unique_ptr<word1_t[]> bytes;

protected:
    word1_t* resize(size_t n) override
    {
        std::unique_ptr<word1_t[]> fresh(n ? new word1_t[n] : nullptr);
        if (n && getcount())
            memcpy(fresh.get(), bytes.get(), std::min(n, getcount()));
        bytes = std::move(fresh);
        return bytes.get();
    }
};

struct unzipped_t {
    std::optional<bytes_t> bytes; // none when refused
    long long peak;               // most heap bytes held at once
};

unzipped_t unzip(const bytes_t& block, size_t limit)
{
    unzipped_t r;
    g_live = g_peak = 0;
    g_counting = true;
    {
        exactzipsink_t out, temp;
        if (zipstage::unzip(block.data(), block.size(), limit, out, temp))
            r.bytes = bytes_t(out.data(), out.data() + out.getcount());
    }
    g_counting = false;
    r.peak = g_peak;
    return r;
}

// The run-length form of 2 + 255 q copies of 61: a pair, q full counts and
// a closing 0.
bytes_t runofcopies(size_t q)
{
    bytes_t b = hex("61 61");
    b.insert(b.end(), q, 0xFF);
    b.push_back(0);
    return b;
}

// The BWT form of runofcopies(q), q >= 2. Rows: 00; the two suffixes from
// 61 (primary row 1, second row 2); the runs of FF, shortest first; the
// end. Last column: FF, ?, 61, FF for the runs but the longest, whose row
// has 61, then the 00 before the end.
bytes_t bwtofcopies(size_t q)
{
    bytes_t b = hex("FF 3F 61");
    b.insert(b.end(), q - 1, 0xFF);
    const bytes_t tail = hex("61 00 00000001 00000002");
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// Move-to-front of bwtofcopies(q): the runs of FF become zeros.
bytes_t mtfofcopies(size_t q)
{
    bytes_t b = hex("FF 40 62 02");
    b.insert(b.end(), q - 2, 0);
    const bytes_t tail = hex("01 03 00 00 00 04 01 00 00 05");
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// A block of 2 + 255 q copies of 61 put together stage by stage without
// holding them: a few hundred bytes can stand for gigabytes.
bytes_t blockofcopies(size_t q) { return *run(zipstage::doari, *run(zipstage::dorle, mtfofcopies(q))); }

TEST(BlockCompressor, RunsOfCopiesAreBuiltAsTheStagesBuildThem)
{
    for (size_t q : {2, 3, 10, 300}) {
        const bytes_t copies = repeat(0x61, 2 + 255 * q);
        EXPECT_EQ(run(zipstage::dorle, copies), runofcopies(q)) << q;
        EXPECT_EQ(run(zipstage::dobwt, runofcopies(q)), bwtofcopies(q)) << q;
        EXPECT_EQ(run(zipstage::domtf, bwtofcopies(q)), mtfofcopies(q)) << q;
        EXPECT_EQ(compress(copies), blockofcopies(q)) << q;
    }
}

TEST(BlockCompressor, DecompressionStopsAtItsLimit)
{
    constexpr size_t limit = 16384;
    constexpr long long ceiling = 1 << 20;
    const struct {
        const char* why;
        size_t q;
    } bombs[] = {
        {"25502 copies: only the last stage passes the limit", 100},
        {"1 GiB of copies", 4210753},
        {"past 4 GiB of copies", 16843010},
    };
    for (const auto& b : bombs) {
        const bytes_t block = blockofcopies(b.q);
        ASSERT_LT(block.size(), 600u) << b.why;
        const unzipped_t r = unzip(block, limit);
        EXPECT_FALSE(r.bytes) << b.why;
        EXPECT_LT(r.peak, ceiling) << b.why;
        buffer_t buf = bufferof(block);
        EXPECT_FALSE(buf.decompress(limit)) << b.why;
    }

    // Exactly at the limit a block decodes; one byte short it is refused.
    const bytes_t copies = repeat(0x61, 2 + 255 * 100);
    const bytes_t block = blockofcopies(100);
    EXPECT_EQ(unzip(block, copies.size()).bytes, copies);
    EXPECT_FALSE(unzip(block, copies.size() - 1).bytes);
    for (const sample_t& s : samples()) {
        const bytes_t sblock = *compress(s.bytes);
        EXPECT_EQ(unzip(sblock, s.bytes.size()).bytes, s.bytes) << s.why;
        EXPECT_FALSE(unzip(sblock, s.bytes.size() - 1).bytes) << s.why;
        buffer_t buf = bufferof(sblock);
        ASSERT_TRUE(buf.decompress(xword_t(s.bytes.size()))) << s.why;
        EXPECT_EQ(bytesof(buf), s.bytes) << s.why;
    }

    // Any bytes at all: refused or within the limit, and bounded meanwhile.
    std::mt19937 rng(17);
    for (int k = 0; k < 300; ++k) {
        bytes_t junk = randombytes(1 + rng() % 700, unsigned(k));
        const unzipped_t r = unzip(junk, limit);
        if (r.bytes) {
            EXPECT_LE(r.bytes->size(), limit) << k;
        }
        EXPECT_LT(r.peak, ceiling) << k;
    }
}

TEST(BlockStages, ArithmeticRunLengthAndMoveToFrontDecodeTogetherAsApart)
{
    // The coded forms decompression meets, coded forms of any bytes at all,
    // with runs of every place (small values repeat often), and bytes that
    // were never coded, cut short or not: one pass and three give the same
    // bytes or both refuse.
    std::vector<bytes_t> coded;
    for (const sample_t& s : samples())
        coded.push_back(*run(zipstage::doari, *run(zipstage::dorle, *run(zipstage::domtf, *run(zipstage::dobwt, *run(zipstage::dorle, s.bytes))))));
    std::mt19937 rng(23);
    for (int k = 0; k < 200; ++k) {
        bytes_t b(1 + rng() % 600);
        for (word1_t& c : b)
            c = word1_t(rng() % 4 == 0 ? rng() : rng() % 3);
        coded.push_back(*run(zipstage::doari, b));
        coded.push_back(bytes_t(coded.back().begin(), coded.back().begin() + long(coded.back().size() / 2)));
        coded.push_back(randombytes(1 + rng() % 300, unsigned(k)));
    }
    coded.push_back(*run(zipstage::doari, runofcopies(40)));
    size_t decoded = 0;
    for (size_t k = 0; k < coded.size(); ++k) {
        const std::optional<bytes_t> arith = run(zipstage::unari, coded[k]);
        const std::optional<bytes_t> runs = arith ? run(zipstage::unrle, *arith) : std::nullopt;
        const std::optional<bytes_t> apart = runs ? run(zipstage::unmtf, *runs) : std::nullopt;
        EXPECT_EQ(run(zipstage::unarimtf, coded[k]), apart) << k;
        decoded += apart ? 1 : 0;
    }
    EXPECT_GE(decoded, samples().size() + 201) << "every whole coded form must decode, not only be refused alike";
    EXPECT_FALSE(run(zipstage::unarimtf, bytes_t())) << "nothing to decode";
    EXPECT_FALSE(run(zipstage::unarimtf, hex("00"))) << "a block that decodes to nothing";
}

TEST(BlockStages, MalformedStageInputsAreRefused)
{
    const struct {
        const char* why;
        stage_t stage;
        bytes_t in;
    } cases[] = {
        {"BWT block of 8 bytes", zipstage::unbwt, hex("00000000 00000000")},
        {"BWT block with no byte to give", zipstage::unbwt, hex("3F 00000000 00000000")},
        {"primary row at the column's length", zipstage::unbwt, hex("3F61 00000002 00000001")},
        {"second row past the column", zipstage::unbwt, hex("3F61 00000000 80000000")},
        {"coded block whose first symbol ends it", zipstage::unari, hex("00")},
        {"nothing to decode", zipstage::unari, bytes_t()},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(run(c.stage, c.in)) << c.why;
}

// The compressed block whose BWT stage receives the bytes w.
bytes_t blockofbwt(const bytes_t& w) { return *run(zipstage::doari, *run(zipstage::dorle, *run(zipstage::domtf, w))); }

TEST(BlockCompressor, UndecodableBlocksAnswerFalse)
{
    ASSERT_EQ(decompress(blockofbwt(hex("3F616263 00000000 00000001"))), hex("61 62 63"))
        << "the well-formed block the cases below spoil";
    const struct {
        const char* why;
        bytes_t block;
    } cases[] = {
        // The end symbol comes first: nothing for the later stages.
        {"a block that decodes to nothing", hex("00")},
        {"a BWT block too short to hold its rows", blockofbwt(hex("3F616263 00000000"))},
        {"a BWT block with no byte to give", blockofbwt(hex("00000000 00000000 00"))},
        {"a primary row outside the column", blockofbwt(hex("3F616263 00000004 00000001"))},
        {"a second row outside the column", blockofbwt(hex("3F616263 00000000 00000009"))},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(decompress(c.block)) << c.why;
}

TEST(BlockStages, DecoderGivesUpAfterFourteenFillerBytes)
{
    // Coding many bytes and keeping only the first two leaves a stream the
    // decoder can only continue with filler bytes; without the end symbol
    // in reach it must stop instead of running on.
    const std::optional<bytes_t> coded = run(zipstage::doari, randombytes(200, 5));
    ASSERT_TRUE(coded);
    EXPECT_FALSE(run(zipstage::unari, bytes_t(coded->begin(), coded->begin() + 2)));
}

TEST(BlockCompressor, TruncatedAndDamagedBlocksDecodeSafely)
{
    const bytes_t original = text(3000);
    const std::optional<bytes_t> block = compress(original);
    ASSERT_TRUE(block);
    ASSERT_GT(block->size(), 100u);

    size_t refused = 0, tried = 0;
    for (size_t n = 0; n < block->size(); ++n) {
        const bytes_t cut(block->begin(), block->begin() + n);
        refused += !decompress(cut);
        ++tried;
    }
    std::mt19937 rng(99);
    for (int k = 0; k < 3000; ++k) {
        bytes_t damaged = *block;
        const int flips = 1 + rng() % 3;
        for (int f = 0; f < flips; ++f)
            damaged[rng() % damaged.size()] ^= word1_t(1 + rng() % 255);
        refused += !decompress(damaged);
        ++tried;
    }
    // Damage early in the coded stream scrambles the rows the BWT stage
    // checks, so nearly every damaged block is refused outright.
    EXPECT_GT(refused, tried * 9 / 10);
    EXPECT_EQ(decompress(*block), original);
}

// Symbol streams for the arithmetic stage alone, each long enough that the
// model halves its counts several times, with the lead changing hands.
TEST(ArithmeticModel, StreamsThroughHalvingsDecodeAsCoded)
{
    std::mt19937 rng(31);
    const auto skewed = [&rng](size_t n, size_t lead) {
        bytes_t b(n);
        for (word1_t& c : b)
            c = rng() % 8 != 0 ? word1_t(lead) : word1_t(rng() % 5);
        return b;
    };
    const struct {
        const char* why;
        bytes_t bytes;
    } cases[] = {
        // The most frequent symbol is nearly every symbol, and the few
        // others share counts, so that halving leaves many ties.
        {"one byte leads, four others rare", skewed(60000, 200)},
        // Counts rise together, tying at every step of the cycle.
        {"a cycle of nine bytes", periodic(50000, 9)},
        // The lead passes from byte to byte: the one that led falls back
        // and another, rare until then, overtakes it.
        {"the lead passes on", [&] {
             bytes_t b;
             for (size_t lead : {7, 0, 255, 7})
                 for (const word1_t c : skewed(15000, lead))
                     b.push_back(c);
             return b;
         }()},
    };
    for (const auto& c : cases) {
        const std::optional<bytes_t> coded = run(zipstage::doari, c.bytes);
        ASSERT_TRUE(coded) << c.why;
        EXPECT_EQ(run(zipstage::unari, *coded), c.bytes) << c.why;
    }
}

// The decoder's symbol for every kind of count table, range and code value
// against the plain rule: the smallest symbol whose cumulative count is at
// most (scaled - 1) / range. Each symbol is tried at both ends of its
// interval and past them, where a search off by one would show; and at
// random code values as the decoder forms them.
TEST(ArithmeticModel, SymbolSearchAgreesWithThePlainDivide)
{
    const struct {
        const char* why;
        xword_t (*count)(xword_t symbol); // symbol 1..257
    } tables[] = {
        {"every count 1, as a model starts", [](xword_t) { return xword_t(1); }},
        {"one symbol leads far", [](xword_t s) { return s == 1 ? xword_t(9000) : xword_t(1); }},
        {"counts falling by symbol", [](xword_t s) { return xword_t(1 + 4000 / (s * s)); }},
        {"the first eight even, the rest rare", [](xword_t s) { return s <= 8 ? xword_t(1500) : xword_t(1); }},
        {"the first nine even, the rest rare", [](xword_t s) { return s <= 9 ? xword_t(1300) : xword_t(1); }},
        {"all even and high, near the halving", [](xword_t) { return xword_t(63); }},
        {"even past the first vector step", [](xword_t s) { return s <= 40 ? xword_t(300) : xword_t(2); }},
    };
    const xword_t ranges[] = {0x4001, 0x5555, 0x8000, 0xABCD, 0xFFFF, 0x10000};
    std::mt19937 rng(7);
    for (const auto& t : tables) {
        uint16_t cum[258] = {};
        for (xword_t s = 257; s > 0; --s)
            cum[s - 1] = uint16_t(cum[s] + t.count(s));
        const xword_t total = cum[0];
        ASSERT_LT(total, 0x4000u) << t.why;
        const auto plain = [&cum](xword_t scaled, xword_t range) {
            const xword_t target = (scaled - 1) / range;
            xword_t s = 1;
            while (cum[s] > target)
                ++s;
            return s;
        };
        for (const xword_t range : ranges) {
            std::vector<xword_t> scaleds;
            for (xword_t s = 1; s <= 257; ++s)
                for (const xword_t edge : {cum[s] * range, cum[s] * range + 1, cum[s - 1] * range, cum[s - 1] * range + 1})
                    if (edge >= 1 && edge <= total * range)
                        scaleds.push_back(edge);
            for (int k = 0; k < 2000; ++k)
                scaleds.push_back((rng() % range + 1) * total);
            for (const xword_t scaled : scaleds)
                ASSERT_EQ(zipstage::arisymbol(cum, scaled, range), plain(scaled, range))
                    << t.why << ", range " << range << ", scaled " << scaled;
        }
    }
}

// The column read back one step at a time: the rows in the order of the
// sorted column (the primary row's byte above every other, equal bytes in
// row order, counted out), then forward from the second row and backward
// from the last for half the bytes each.
bytes_t plainunbwt(const bytes_t& block)
{
    const size_t len = block.size() - 8;
    const auto row = [&](size_t at) { return size_t(system_t::b2xw(block.data() + at, 4)); };
    const size_t p = row(len), q = row(len + 4);
    const auto key = [&](size_t i) { return i == p ? 256u : unsigned(block[i]); };
    std::vector<size_t> first(258, 0);
    for (size_t i = 0; i < len; ++i)
        ++first[key(i) + 1];
    for (unsigned c = 1; c <= 257; ++c)
        first[c] += first[c - 1];
    std::vector<size_t> order(len);
    for (size_t i = 0; i < len; ++i)
        order[first[key(i)]++] = i;
    std::vector<size_t> next(len), prev(len);
    for (size_t j = 0; j < len; ++j) {
        next[j] = order[j];
        prev[order[j]] = j;
    }
    const size_t n = len - 1;
    bytes_t out(n);
    size_t f = q, b = len - 1;
    for (size_t k = 0; k < n / 2; ++k) {
        out[k] = block[f];
        f = next[f];
        out[n - 1 - k] = block[b];
        b = prev[b];
    }
    if (n % 2)
        out[n / 2] = block[b];
    return out;
}

TEST(BwtChains, LongColumnsRoundTripWhateverTheirRuns)
{
    // Columns from 1024 rows are walked by chains from anchors, with narrow
    // links below about 64500 rows and joined ones above: sizes on both
    // sides of each change, and inputs whose columns are one long run, many
    // short ones, or none.
    const inputshape_t shapes[] = {
        {"one byte throughout", [](size_t n) { return bytes_t(n, 'a'); }},
        {"one byte with a few others", [](size_t n) {
             bytes_t b(n, 'a');
             for (size_t i = 0; i < n; i += n / 7)
                 b[i] = word1_t('a' + i % 3 + 1);
             return b;
         }},
        {"runs of growing length", [](size_t n) {
             bytes_t b;
             for (size_t k = 1; b.size() < n; ++k)
                 b.insert(b.end(), k, word1_t(k));
             b.resize(n);
             return b;
         }},
        {"periodic, period 5", [](size_t n) { return periodic(n, 5); }},
        {"text", text},
        {"random", [](size_t n) { return randombytes(n, unsigned(n)); }},
    };
    for (size_t n : {1022, 1023, 1024, 64526, 64527, 64528}) {
        for (const inputshape_t& shape : shapes) {
            const bytes_t in = shape.make(n);
            const std::optional<bytes_t> column = run(zipstage::dobwt, in);
            ASSERT_TRUE(column) << shape.why << " " << n;
            EXPECT_EQ(run(zipstage::unbwt, *column), in) << shape.why << " " << n;
        }
    }
}

TEST(BwtChains, ColumnsThatAreNotOneCycleAreWalkedAsBefore)
{
    // A damaged column can fall into several cycles of rows, or name a
    // second row that does not follow the primary one; no chain may run on
    // in a cycle without anchors, and the bytes are those of the plain walk.
    struct damage_t {
        const char* why;
        void (*spoil)(bytes_t&);
    };
    const damage_t damages[] = {
        {"two bytes of the column swapped", [](bytes_t& c) { std::swap(c[100], c[c.size() / 2]); }},
        {"one byte of the column changed", [](bytes_t& c) { c[c.size() / 3] ^= 0x20; }},
        {"a byte moved to the end of its run's neighbour", [](bytes_t& c) { std::rotate(c.begin() + 10, c.begin() + 11, c.end() - 8); }},
        {"second row not after the primary one", [](bytes_t& c) { c[c.size() - 1] ^= 0x01; }},
    };
    for (size_t n : {3000, 70000}) {
        const std::optional<bytes_t> column = run(zipstage::dobwt, text(n));
        ASSERT_TRUE(column) << n;
        for (const damage_t& d : damages) {
            bytes_t damaged = *column;
            d.spoil(damaged);
            const bytes_t plain = plainunbwt(damaged);
            ASSERT_NE(plain, text(n)) << d.why << " " << n << ": the damage must show";
            EXPECT_EQ(run(zipstage::unbwt, damaged), plain) << d.why << " " << n;
        }
        // Bytes changed at random in a column of long runs: some leave a
        // short cycle that no anchor falls in.
        bytes_t runs(n, 'a');
        for (size_t i = 0; i < n; i += 8)
            runs[i] = word1_t('b' + i % 5);
        const std::optional<bytes_t> runscolumn = run(zipstage::dobwt, runs);
        ASSERT_TRUE(runscolumn) << n;
        std::mt19937 rng{unsigned(n)};
        for (int k = 0; k < 200; ++k) {
            bytes_t damaged = *runscolumn;
            const size_t len = damaged.size() - 8;
            damaged[rng() % len] ^= word1_t(1 + rng() % 255);
            EXPECT_EQ(run(zipstage::unbwt, damaged), plainunbwt(damaged)) << "change " << k << " " << n;
        }
    }
}

// Run-length form read back byte by byte as its table says: a byte equal to
// the plain one before it is followed by counts, 255 always by another; a
// count missing at the end counts as 0.
bytes_t plainunrle(const bytes_t& form)
{
    bytes_t out;
    int prev = -1;
    for (size_t i = 0; i < form.size();) {
        const word1_t c = form[i++];
        out.push_back(c);
        if (c == prev) {
            for (size_t k = 255; k == 255 && i < form.size();) {
                k = form[i++];
                out.insert(out.end(), k, c);
            }
        }
        prev = c;
    }
    return out;
}

// The bytes unrle gives for form into storage of exactly limit bytes, none
// when refused.
std::optional<bytes_t> unrleupto(const bytes_t& form, size_t limit)
{
    exactzipsink_t out;
    out.setlimit(limit);
    if (!zipstage::unrle(form.data(), form.size(), out))
        return std::nullopt;
    return bytes_t(out.data(), out.data() + out.getcount());
}

TEST(BlockRunWords, RunLengthOutputEndsAtTheEdgeOfItsStorage)
{
    // Short runs and plain stretches go out a word of eight at a time where
    // the room allows: outputs held in exactly their own bytes, whose last
    // stretch or run ends at each place of the last word, and forms whose
    // counts are cut short or damaged, against the plain reading.
    std::vector<bytes_t> forms;
    for (size_t length = 1; length <= 40; ++length) {
        bytes_t in = text(length);
        forms.push_back(*run(zipstage::dorle, in));
        for (size_t copies : {2, 3, 9, 10}) {
            bytes_t withrun = in;
            withrun.insert(withrun.end(), copies, 0x7A);
            forms.push_back(*run(zipstage::dorle, withrun));
        }
    }
    std::mt19937 rng(41);
    for (int k = 0; k < 300; ++k) {
        bytes_t form = *run(zipstage::dorle, shortruns(1 + rng() % 200, unsigned(k)));
        for (int d = 0; d < 3; ++d)
            form[rng() % form.size()] = word1_t(rng() % 3 == 0 ? 255 : rng() % 8);
        forms.push_back(form);
        forms.push_back(bytes_t(form.begin(), form.begin() + long(1 + rng() % form.size())));
    }
    forms.push_back(hex("61 61 FF"));
    forms.push_back(hex("61 61 FF FF"));
    for (size_t k = 0; k < forms.size(); ++k) {
        const bytes_t expected = plainunrle(forms[k]);
        EXPECT_EQ(unrleupto(forms[k], expected.size()), expected) << k;
        EXPECT_FALSE(unrleupto(forms[k], expected.size() - 1)) << k;
        EXPECT_EQ(run(zipstage::unrle, forms[k]), expected) << k;
    }
}

TEST(BlockRunWords, ColumnsOfLongRunsLinkWhereverThePrimaryRowFalls)
{
    // Long columns link eight rows at a time where they hold one byte, but
    // never across the primary row, whose byte ('?' in the column) does not
    // stand for itself: inputs of '?' put that row inside runs of '?', at
    // every place of a word as the length changes by one, and single other
    // bytes cut the runs at the boundaries of the four parts and of words.
    // Both kinds of link: narrow ones and, past 2^16 rows, joined ones. The
    // chain walk alone must give the bytes where it takes the column (it
    // falls back when its lanes fill unevenly): the plain walk, linked
    // apart, would hide a wrong link.
    const struct {
        const char* why;
        bytes_t (*make)(size_t);
        bool chained; // the chain walk takes every such column
    } shapes[] = {
        {"one byte throughout", [](size_t n) { return bytes_t(n, '?'); }, true},
        {"another byte at each quarter", [](size_t n) {
             bytes_t b(n, '?');
             for (size_t k = 1; k < 4; ++k)
                 b[k * n / 4] = 'x';
             return b;
         }, false},
        {"runs of eight and nine", [](size_t n) {
             bytes_t b;
             for (size_t k = 0; b.size() < n; ++k)
                 b.insert(b.end(), 8 + k % 2, word1_t(k % 3 ? '?' : 'a' + k % 5));
             b.resize(n);
             return b;
         }, true},
    };
    size_t inside = 0;
    for (size_t base : {1100, 70000}) {
        for (size_t n = base; n < base + 9; ++n) {
            for (const auto& shape : shapes) {
                const bytes_t in = shape.make(n);
                const std::optional<bytes_t> column = run(zipstage::dobwt, in);
                ASSERT_TRUE(column) << shape.why << " " << n;
                const size_t p = system_t::b2xw(column->data() + n + 1, 4);
                const size_t from = p / 8 * 8;
                inside += from + 8 <= n + 1 && std::all_of(column->begin() + long(from), column->begin() + long(from + 8),
                                                           [](word1_t c) { return c == '?'; });
                EXPECT_EQ(run(zipstage::unbwt, *column), in) << shape.why << " " << n;
                const std::optional<bytes_t> chained = run(zipstage::unbwtchains, *column);
                if (chained || shape.chained) {
                    EXPECT_EQ(chained, in) << shape.why << " " << n;
                }
            }
        }
    }
    EXPECT_GE(inside, 9u) << "the primary row must fall inside a word of '?' in some columns";
}

TEST(BlockRunWords, DamagedColumnsOfLongRunsDecodeAsThePlainWalk)
{
    // Columns of long runs with a word made one byte, a run cut, or the
    // rows' fields pointing into a run: whatever cycles they fall into, the
    // bytes are those of the plain walk.
    std::mt19937 rng(43);
    for (const auto& [n, damages] : {std::pair<size_t, int>{2000, 60}, {70000, 9}}) {
        bytes_t runs(n, 'a');
        for (size_t i = 0; i < n; i += 8 + i % 13)
            runs[i] = word1_t('b' + i % 3);
        const std::optional<bytes_t> column = run(zipstage::dobwt, runs);
        ASSERT_TRUE(column) << n;
        const size_t len = column->size() - 8;
        for (int k = 0; k < damages; ++k) {
            bytes_t damaged = *column;
            const size_t at = rng() % (len - 8);
            switch (k % 3) {
            case 0:
                std::fill(damaged.begin() + long(at), damaged.begin() + long(at + 8), damaged[at]);
                break;
            case 1:
                damaged[at] ^= word1_t(1 + rng() % 255);
                break;
            default: {
                const xword_t row = xword_t(at);
                const size_t field = len + 4 * (rng() % 2);
                for (int b = 0; b < 4; ++b)
                    damaged[field + size_t(b)] = word1_t(row >> (24 - 8 * b));
                break;
            }
            }
            if (damaged == *column)
                continue;
            EXPECT_EQ(run(zipstage::unbwt, damaged), plainunbwt(damaged)) << "damage " << k << " " << n;
        }
    }
}

} // namespace
} // namespace brm
