// Tests of the file compressor: the record framing (a big-endian length and
// a compressed block per block of input), round trips, and unzipping input
// that is cut short, has a hostile length or is mutated.
#include "brumel/io/adtbuf.zpr.h"
#include "brumel/io/adtfil.h"
#include "support/common.h"
#include "support/diskfile.h"

#include <gtest/gtest.h>

#include <random>

namespace brm {

namespace {

// About one byte in seven is drawn from the whole byte range and the others are a, b or c, so the
// data compresses without being uniform. The same size and seed give the same bytes on every run.
std::string randombytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(rng() % 7 == 0 ? rng() : 'a' + rng() % 3);
    return s;
}

// Reads the four-byte length field without checking bounds, so a caller must first know that at +
// 4 lies within the data.
xword_t lengthat(const std::string& z, size_t at) { return system_t::b2xw(reinterpret_cast<const word1_t*>(z.data() + at), 4); }

} // namespace

class FileCompressor : public DiskFileTest {
protected:
    bool zip(const std::string& in, const std::string& out, xword_t blocksize)
    {
        return zipper_t().zip(fileat(in), fileat(out), blocksize);
    }
    // No block size can be passed here; input zipped with another size goes through the stream
    // form of unzip instead.
    bool unzip(const std::string& in, const std::string& out)
    {
        return zipper_t().unzip(fileat(in), fileat(out));
    }
};

TEST_F(FileCompressor, AnEmptyFileZipsToAnEmptyFile)
{
    dir.write("empty", "");
    ASSERT_TRUE(zip("empty", "empty.z", 0));
    EXPECT_EQ(dir.read("empty.z"), "");
    dir.write("out", "old bytes");
    EXPECT_TRUE(unzip("empty.z", "out"));
    EXPECT_EQ(dir.read("out"), "") << "the output is emptied first";
}

TEST_F(FileCompressor, EachBlockIsOneRecordAndUnzipsBack)
{
    struct row_s {
        size_t size;
        xword_t blocksize;
        std::vector<size_t> blocks; // input bytes of each record
    };
    // 16385 bytes at the default size split into 16384 and 1, exactly 16384 leave no empty record
    // behind, and 70000 at 65536 leave 70000 - 65536 = 4464 for the last.
    const row_s rows[] = {
        {16385, 0, {16384, 1}},
        {16384, 0, {16384}},
        {10, 4, {4, 4, 2}},
        {70000, 65536, {65536, 4464}},
    };
    for (const row_s& r : rows) {
        const std::string data = randombytes(r.size, unsigned(r.size));
        dir.write("in", data);
        ASSERT_TRUE(zip("in", "in.z", r.blocksize)) << r.size;
        const std::string z = dir.read("in.z");
        size_t at = 0, input = 0;
        for (size_t i = 0; i < r.blocks.size(); ++i) {
            // Both bounds are checked before the bytes are touched, first the length field and
            // then the block it announces, as a wrong length would send the read past the end of
            // z.
            ASSERT_LE(at + 4, z.size()) << r.size << " record " << i;
            const xword_t len = lengthat(z, at);
            ASSERT_LE(at + 4 + len, z.size());
            buffer_t block(z.data() + at + 4, len);
            ASSERT_TRUE(block.decompress(0x100000));
            EXPECT_EQ(block.getsize(), r.blocks[i]) << r.size << " record " << i;
            EXPECT_EQ(bytesof(block), bytes_t(data.begin() + long(input), data.begin() + long(input + r.blocks[i])));
            input += r.blocks[i];
            at += 4 + len;
        }
        EXPECT_EQ(at, z.size()) << "nothing after the last record";
        if (r.blocksize == 0 || r.blocksize == zipper_t::defaultblock) {
            ASSERT_TRUE(unzip("in.z", "back")) << r.size;
            EXPECT_EQ(dir.read("back"), data);
        }
        // The streams are handed over closed and unzip opens them; this form takes the block size,
        // so it can be run for every row.
        streak_t src(fs, fileat("in.z"), 1, 0), dst(fs, fileat("back2"), 1, 0);
        ASSERT_TRUE(zipper_t().unzip(src, dst, r.blocksize)) << r.size;
        EXPECT_EQ(dir.read("back2"), data);
    }
}

TEST_F(FileCompressor, AStreamCutShortOrWithAHostileLengthUnzipsToFalse)
{
    const std::string data = randombytes(20000, 3);
    dir.write("in", data);
    ASSERT_TRUE(zip("in", "in.z", 0));
    const std::string z = dir.read("in.z");
    // 20000 bytes make two records, of 16384 and 3616 input bytes; first is the offset where the
    // second one starts, from which the cuts below are measured.
    const size_t first = 4 + lengthat(z, 0);
    struct row_s {
        std::string bytes;
        const char* why;
    };
    // The last record is complete, 0x100000 bytes after a length of 0x100000, so it cannot be
    // refused for running out of input. The explicit count of 4 keeps the zero bytes, at which a
    // plain literal would end.
    const row_s rows[] = {
        {z.substr(0, 2), "inside the first length field"},
        {z.substr(0, first - 1), "inside the first block"},
        {z.substr(0, first + 3), "inside the second length field"},
        {z.substr(0, z.size() - 1), "inside the last block"},
        {std::string("\xFF\xFF\xFF\xF0", 4) + z.substr(4), "a length of nearly 4 GiB"},
        {std::string("\x00\x10\x00\x00", 4) + std::string(0x100000, 'x'), "a whole record bigger than any block"},
    };
    for (const row_s& r : rows) {
        dir.write("bad.z", r.bytes);
        EXPECT_FALSE(unzip("bad.z", "out")) << r.why;
    }
    dir.write("zero.z", std::string("\0\0\0\0", 4));
    streak_t src(fs, fileat("zero.z"), 1, 0), dst(fs, fileat("out"), 1, 0);
    EXPECT_EQ(codeof([&] { zipper_t().unzip(src, dst); }), err::nodata) << "a compressed block is never empty";
    EXPECT_FALSE(src.isopened()) << "the streams opened for the work are closed before the raise";
    EXPECT_FALSE(dst.isopened());
}

TEST_F(FileCompressor, MutatedRecordsNeverCrash)
{
    const std::string data = randombytes(5000, 9);
    dir.write("in", data);
    ASSERT_TRUE(zip("in", "in.z", 1000));
    const std::string z = dir.read("in.z");
    std::mt19937 rng(11);
    for (int i = 0; i < 200; ++i) {
        std::string m = z;
        for (int k = 0; k < 3; ++k)
            m[rng() % m.size()] = char(rng());
        dir.write("m.z", m);
        streak_t src(fs, fileat("m.z"), 1, 0), dst(fs, fileat("m.out"), 1, 0);
        bool ok = false;
        const xword_t code = codeof([&] { ok = zipper_t().unzip(src, dst, 1000); });
        // Code 0 stands for no raise and covers unzip returning either true or false; a damaged
        // record may end in any of the three ways but not in another error.
        EXPECT_TRUE(code == 0 || code == err::nodata) << std::hex << code;
        if (ok) {
            EXPECT_LE(dir.read("m.out").size(), data.size() + 5 * 1000) << "bounded by the block size";
        }
    }
}

TEST_F(FileCompressor, IncompressibleBlocksStillUnzip)
{
    std::mt19937 rng(21);
    std::string data(40000, '\0');
    for (char& c : data)
        c = char(rng());
    dir.write("noise", data);
    ASSERT_TRUE(zip("noise", "noise.z", 0));
    const std::string z = dir.read("noise.z");
    // Random bytes do not shrink, and the block can come out longer than its 16384 input bytes, so
    // the length is held against recordlimit and not against the block size.
    EXPECT_LE(lengthat(z, 0), zipper_t::recordlimit(zipper_t::defaultblock));
    ASSERT_TRUE(unzip("noise.z", "noise.back"));
    EXPECT_EQ(dir.read("noise.back"), data);
}

TEST_F(FileCompressor, StreamsOpenedByTheCallerStayOpen)
{
    dir.write("in", "hello hello hello");
    streak_t src(fs, fileat("in"), 1, 0), dst(fs, fileat("in.z"), 1, 0);
    ASSERT_TRUE(src.open(acc_read, 0));
    // Opened for reading too, as the same stream is the input of unzipinto below. The zipping
    // leaves it at the end of what it wrote, which is why the rewind must come in between.
    ASSERT_TRUE(dst.createopen(acc_read | acc_write, 0));
    ASSERT_TRUE(src.zipinto(dst, 0));
    EXPECT_TRUE(src.isopened());
    EXPECT_TRUE(dst.isopened());
    ASSERT_TRUE(dst.rewind());
    streak_t back(fs, fileat("back"), 1, 0);
    ASSERT_TRUE(dst.unzipinto(back));
    EXPECT_FALSE(back.isopened());
    EXPECT_EQ(dir.read("back"), "hello hello hello");
    EXPECT_TRUE(zipper_t().comparewith(zipper_t()).eq());
}

} // namespace brm
