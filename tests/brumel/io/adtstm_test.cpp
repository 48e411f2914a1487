// Tests of typed value streams: the packet bytes, plain and enciphered,
// packets that cannot be read into their target and are skipped whole,
// unions, the length cap, cut and mutated packets, and the operators that
// raise.
#include "brumel/io/adtstm.h"
#include "brumel/containers/adtbuf.cph.h"
#include "brumel/core/adtuni.h"
#include "support/common.h"
#include "support/diskfile.h"

#include <gtest/gtest.h>

#include <random>

namespace brm {

namespace {

// Both helpers copy by iterator range, so the zero bytes that fill a packet's type id and length
// survive; a C-string copy would stop at the first one.
bytes_t filebytes(const std::string& s) { return bytes_t(s.begin(), s.end()); }

std::string textof(const bytes_t& b) { return std::string(b.begin(), b.end()); }

} // namespace

class ValueStreams : public DiskFileTest {
protected:
    // A stream on "s.bin", opened for reading and writing, window of bufsize.
    std::unique_ptr<stream_t> opened(xword_t bufsize)
    {
        // Opening keeps the bytes already in the file, so a test that reuses "s.bin" for several
        // cases empties it first with dir.write.
        auto s = std::make_unique<stream_t>(fs, fileat("s.bin"), bufsize);
        EXPECT_TRUE(s->createopen(acc_read | acc_write, 0));
        return s;
    }
    // Reads the file and not the stream, so bytes still held in the window do not show until the
    // stream is flushed or closed.
    bytes_t written() const { return filebytes(dir.read("s.bin")); }
};

TEST_F(ValueStreams, AnInt4IsOnePacketOfTwelveBytes)
{
    // Window 0, a window of 5 that the 12-byte packet has to cross twice, and one that holds the
    // packet whole must all give the same bytes.
    for (xword_t size : {0u, 5u, 4096u}) {
        dir.write("s.bin", "");
        {
            auto s = opened(size);
            EXPECT_TRUE(s->writevalue(int4_t(5)));
            EXPECT_TRUE(s->close());
        }
        // type id 4 | length 4 | the value 5, big-endian
        EXPECT_EQ(written(), hex("00000004 00000004 00000005")) << size;
    }
}

TEST_F(ValueStreams, EncipheredPacketsArePaddedToEightAndReadBack)
{
    const string_t seed = text("key");
    // Each row pairs one way of writing with the value field it should have before enciphering. A
    // buffer's value field carries its own 4-byte length, so 12 bytes of data make 16, already a
    // multiple of 8, while an int4's 4 bytes grow to 8.
    struct row_s {
        std::function<bool(stream_t&, cipher_t&)> write;
        bytes_t plainvalue; // the value field before enciphering
        const char* why;
    };
    bytes_t twelve(12, 0x33);
    const row_s rows[] = {
        {[](stream_t& s, cipher_t& c) { return s.writevalue(c, int4_t(5)); }, hex("00000005"), "int4 pads to 8"},
        {[&](stream_t& s, cipher_t& c) { return s.writevalue(c, buffer_t(twelve.data(), 12)); },
         hex("0000000C 333333333333333333333333"), "16 bytes get no padding"},
    };
    for (const row_s& r : rows) {
        dir.write("s.bin", "");
        auto s = opened(64);
        cipher_t c(seed);
        ASSERT_TRUE(r.write(*s, c)) << r.why;
        ASSERT_TRUE(s->flush(false));
        // The expected bytes come from enciphering the bare value with a second cipher made from
        // the same seed. The cipher pads the buffer as well, so expect.getsize() below is the
        // padded size, 8 or 16.
        packetbuf_t expect = bigbuf(r.plainvalue);
        cipher_t(seed).encrypt(expect, false);
        const bytes_t w = written();
        ASSERT_EQ(w.size(), 8 + expect.getsize()) << r.why;
        // Only the value field is enciphered: the length before it stays readable and counts the
        // padded bytes, 8 for the int4 and not 4.
        EXPECT_EQ(bytes_t(w.begin() + 4, w.begin() + 8), hex(r.plainvalue.size() == 4 ? "00000008" : "00000010"))
            << r.why;
        EXPECT_EQ(bytes_t(w.begin() + 8, w.end()), bytesof(expect)) << r.why;
        // Guards against a cipher that leaves the value as it was, which the comparison with
        // expect alone would not notice.
        EXPECT_NE(bytes_t(w.begin() + 8, w.begin() + 12), bytes_t(r.plainvalue.begin(), r.plainvalue.begin() + 4));
    }
    dir.write("s.bin", "");
    auto s = opened(64);
    cipher_t c(seed);
    ASSERT_TRUE(s->writevalue(c, int4_t(5)));
    ASSERT_TRUE(s->writevalue(c, int4_t(-7)));
    // The packets are read back in the order they were written, through the same cipher object.
    ASSERT_TRUE(s->rewind());
    int4_t a = 0, b = 0;
    EXPECT_TRUE(s->readvalue(c, a));
    EXPECT_TRUE(s->readvalue(c, b));
    EXPECT_EQ(a, 5);
    EXPECT_EQ(b, -7);
    cipher_t off(seed);
    off.enable(false);
    ASSERT_TRUE(s->writevalue(off, int4_t(9)));
    ASSERT_TRUE(s->flush(false));
    // The two enciphered packets take 16 bytes each, so the plain one is looked for in the last 12
    // bytes of the file.
    const bytes_t w = written();
    EXPECT_EQ(bytes_t(w.end() - 12, w.end()), hex("00000004 00000004 00000009")) << "a disabled cipher changes nothing";
}

TEST_F(ValueStreams, APacketThatCannotBeReadIsSkippedWhole)
{
    // int4 5 | an unregistered type 0x00000BAD with 4 bytes | int4 6 | an
    // int4 whose length says 2 (too short for its value) | int4 7
    dir.write("s.bin", textof(hex("00000004 00000004 00000005"
                                  "00000BAD 00000004 01020304"
                                  "00000004 00000004 00000006"
                                  "00000004 00000002 0000"
                                  "00000004 00000004 00000007")));
    // The packets start at offsets 0, 12, 24, 36 and 46, and each read below, failed or not, must
    // use up exactly one of them. A window of 3 is smaller than a single field, so skipping also
    // has to work across window edges.
    for (xword_t size : {0u, 3u, 4096u}) {
        stream_t s(fs, fileat("s.bin"), size);
        ASSERT_TRUE(s.open(acc_read, 0));
        int2_t narrow = 0;
        int4_t v = 0;
        // The refusal must leave the target untouched and still move the stream to offset 12;
        // otherwise the next read would meet the int4 5 again and succeed.
        EXPECT_FALSE(s.readvalue(narrow)) << "an int4 packet into an int2 target";
        EXPECT_EQ(narrow, 0);
        EXPECT_FALSE(s.readvalue(v)) << "an unregistered type";
        EXPECT_TRUE(s.readvalue(v)) << "the next packet still reads";
        EXPECT_EQ(v, 6);
        EXPECT_FALSE(s.readvalue(v)) << "a value field too short for its value";
        EXPECT_TRUE(s.readvalue(v));
        EXPECT_EQ(v, 7);
        EXPECT_FALSE(s.readvalue(v)) << "the end";
    }
}

TEST_F(ValueStreams, UnionsTravelAsTheValueTheyHold)
{
    auto s = opened(128);
    const string_t hello = text("hello");
    ASSERT_TRUE(s->writeunion(union_t(rvalue_t(hello))));
    // The refused union must leave nothing in the file, or the two packets around it would no
    // longer split it into equal halves.
    EXPECT_FALSE(s->writeunion(union_t())) << "an empty union";
    ASSERT_TRUE(s->writevalue(hello));
    ASSERT_TRUE(s->rewind());
    union_t u;
    ASSERT_TRUE(s->readunion(u));
    // A union takes its type from the packet, so it needs no matching target, unlike the string
    // read next.
    EXPECT_EQ(u.gettypeid(), tid_string);
    string_t back;
    ASSERT_TRUE(s->readvalue(back));
    EXPECT_EQ(plain(back), "hello");
    // The file should hold the same string packet twice, once from writeunion and once from
    // writevalue, so its first half is compared with its second.
    const bytes_t w = written();
    const size_t half = w.size() / 2;
    EXPECT_EQ(bytes_t(w.begin(), w.begin() + long(half)), bytes_t(w.begin() + long(half), w.end()))
        << "a union is written as its value";
}

TEST_F(ValueStreams, LengthsAboveTheCapAndCutPacketsAreRefused)
{
    struct row_s {
        std::string bytes;
        const char* why;
    };
    // In the second row the length 0x11 is 17 and all 17 bytes are present, so only the cap of 16
    // can refuse it. The cut rows stay under the cap and fail for want of bytes.
    const row_s rows[] = {
        {textof(hex("00000004 7FFFFFF0 00000005")), "a hostile length"},
        {textof(hex("00000004 00000011")) + std::string(17, 'x'), "one byte over a cap of 16"},
        {textof(hex("00000004 0000")), "cut in the length field"},
        {textof(hex("00000004 00000004 0000")), "cut in the value"},
        {"", "nothing at all"},
    };
    for (const row_s& r : rows) {
        dir.write("s.bin", r.bytes);
        stream_t s(fs, fileat("s.bin"), 16);
        s.setpacketcap(16);
        ASSERT_TRUE(s.open(acc_read, 0));
        int4_t v = 0;
        EXPECT_FALSE(s.readvalue(v)) << r.why;
        // No rewind comes between, so the operator must raise nodata on whatever the failed read
        // left behind.
        EXPECT_EQ(codeof([&] { s >> v; }), err::nodata) << r.why;
    }
    EXPECT_EQ(stream_t(0).getpacketcap(), stream_t::defaultpacketcap);
}

namespace {

// Reaches the value read of a packet, to see what it allocates.
class valuereader_t : public stream_t {
public:
    using stream_t::stream_t;
    using stream_t::readdata;
};

} // namespace

TEST_F(ValueStreams, AValueTakesMemoryAsItsBytesArriveNotAsItsLengthClaims)
{
    struct row_s {
        xword_t claimed;
        xword_t present;
        bool read;
        const char* why;
    };
    // This is 16,777,208 bytes. With 300,000 bytes present the bound checked below is 600,000 +
    // 65,536 = 665,536, so allocating the claimed length up front fails the test by a wide margin.
    const xword_t nearcap = (16u << 20) - 8;
    const row_s rows[] = {
        {nearcap, 0, false, "a length just under 16 MiB and nothing behind it"},
        {nearcap, 100, false, "a length just under 16 MiB and 100 bytes"},
        {nearcap, 300000, false, "a length just under 16 MiB and 300,000 bytes"},
        {300000, 300000, true, "300,000 bytes all there"},
        {70000, 70000, true, "a little over one step"},
        {100, 100, true, "a short value"},
    };
    for (const row_s& r : rows) {
        // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 and byte
        // 256 is 1. A step that is read twice, lost or put in the wrong place therefore shows in
        // the comparison.
        std::string bytes(r.present, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7 + i / 251);
        dir.write("s.bin", bytes);
        valuereader_t s(fs, fileat("s.bin"), 0);
        ASSERT_TRUE(s.open(acc_read, 0));
        buffer_t value;
        // The file holds only value bytes, without type id or length; the claimed length is passed
        // straight to readdata.
        EXPECT_EQ(s.readdata(r.claimed, value), r.read) << r.why;
        // What arrived, at most doubled, plus one step of reading.
        EXPECT_LE(value.getcapacity(), 2 * r.present + (64u << 10)) << r.why;
        if (r.read) {
            ASSERT_EQ(value.getsize(), r.present) << r.why;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(value.gethdl()), value.getsize()), bytes) << r.why;
        }
    }
}

TEST_F(ValueStreams, MutatedPacketsNeverCrash)
{
    {
        auto s = opened(0);
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(s->writevalue(text("text number " + std::to_string(i))));
            ASSERT_TRUE(s->writevalue(card_t(i) * 1000003));
        }
    }
    const std::string clean = dir.read("s.bin");
    // The fixed seed gives the same mutations on every run, so a failing round can be repeated.
    std::mt19937 rng(3);
    for (int round = 0; round < 100; ++round) {
        std::string m = clean;
        for (int k = 0; k < 4; ++k)
            m[rng() % m.size()] = char(rng());
        dir.write("m.bin", m);
        stream_t s(fs, fileat("m.bin"), 64);
        ASSERT_TRUE(s.open(acc_read, 0));
        union_t u;
        int reads = 0;
        // The results of the reads are ignored, since a mutated packet may fail or still read.
        // What counts is that reads keep advancing to the end: the clean file has 40 packets, and
        // the limit of 100 turns a read that stays in place into a failure instead of an endless
        // loop.
        while (reads < 100 && !s.ateof()) {
            s.readunion(u);
            ++reads;
        }
        EXPECT_LT(reads, 100);
    }
}

TEST_F(ValueStreams, OperatorsRaiseOnFailureAndFlatnessIsChecked)
{
    auto s = opened(0);
    // The value is refused before its type id goes out, so no half packet is left for a later
    // reader.
    EXPECT_FALSE(s->writevalue(rvalue_t())) << "type id 0";
    EXPECT_EQ(written(), bytes_t()) << "nothing written";
    EXPECT_EQ(codeof([&] { *s << rvalue_t(); }), err::nodata);
    *s << int4_t(1) << int2_t(2);
    ASSERT_TRUE(s->rewind());
    int4_t a = 0;
    int2_t b = 0;
    *s >> a >> b;
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(codeof([&] { *s >> a; }), err::nodata) << "at the end";
    union_t u;
    EXPECT_EQ(codeof([&] { *s >> u; }), err::nodata);

    // A stream of values works on single bytes. Building one over 2-byte characters raises, from a
    // stream or from a filer, while setterminal reports the same mismatch by returning false.
    const streak_t wide(fs, fileat("w.txt"), 2, 0);
    EXPECT_EQ(codeof([&] { stream_t x(wide); }), err::filemode);
    EXPECT_EQ(codeof([&] { stream_t x(filer_t(fs, fileat("w.txt"), 2, true), 0); }), err::filemode);
    stream_t flat(0);
    EXPECT_FALSE(flat.setterminal(wide.getterminal())) << "a 2-byte terminal";
    EXPECT_TRUE(flat.setterminal(terminal_p())) << "nil counts as flat";
}

TEST_F(ValueStreams, BytesAndCopiesBetweenStreams)
{
    auto s = opened(8);
    // Single bytes go out without type id or length, so the file is just 00 7F FF, as the copy at
    // the end shows.
    for (word1_t b : {word1_t(0), word1_t(0x7F), word1_t(0xFF)})
        ASSERT_TRUE(s->writebyte(b));
    ASSERT_TRUE(s->rewind());
    // Starts at 1 so that reading the zero byte visibly changes it.
    word1_t b = 1;
    ASSERT_TRUE(s->readbyte(b));
    EXPECT_EQ(b, 0);
    ASSERT_TRUE(s->readbyte(b));
    ASSERT_TRUE(s->readbyte(b));
    EXPECT_EQ(b, 0xFF);
    EXPECT_FALSE(s->readbyte(b));
    ASSERT_TRUE(s->rewind());
    stream_t target(fs, fileat("t.bin"), 0);
    EXPECT_EQ(s->dumpstrmo(target, 2), 0u) << "the target is opened, never created";
    ASSERT_TRUE(s->rewind());
    // Once the file exists the same call copies all three bytes, and they are in the file when it
    // returns, as the check reads it without closing the target here.
    ASSERT_TRUE(target.create());
    EXPECT_EQ(s->dumpstrmo(target, 2), 3u);
    EXPECT_EQ(filebytes(dir.read("t.bin")), hex("00 7F FF"));
}

TEST_F(ValueStreams, AReadThatStopsInsideAPacketLeavesTheStreamOutOfStep)
{
    // A failed read and being out of step are separate answers. A whole packet that does not suit
    // its target is skipped to its end, so the stream stays in step, and an empty file never began
    // a packet. A length over the cap stops the read inside the packet even though all its bytes
    // are there.
    struct row_s {
        std::string bytes;
        bool read;
        bool outofstep;
        const char* why;
    };
    const row_s rows[] = {
        {textof(hex("00000004 00000004 00000005")), true, false, "a whole packet"},
        {"", false, false, "nothing at all"},
        {textof(hex("00000004 00000002 0000")), false, false, "a whole packet too short for its target"},
        {textof(hex("00000BAD 00000004 01020304")), false, false, "a whole packet of an unregistered type"},
        {textof(hex("00000004 00000011")) + std::string(17, 'x'), false, true, "a length over the cap"},
        {textof(hex("00000004 0000")), false, true, "cut in the length field"},
        {textof(hex("0000")), false, true, "cut in the type id"},
        {textof(hex("00000004 00000004 0000")), false, true, "cut in the value"},
    };
    for (const row_s& r : rows) {
        dir.write("s.bin", r.bytes);
        stream_t s(fs, fileat("s.bin"), 0);
        s.setpacketcap(16);
        ASSERT_TRUE(s.open(acc_read, 0));
        int4_t v = 0;
        EXPECT_EQ(s.readvalue(v), r.read) << r.why;
        EXPECT_EQ(s.isoutofstep(), r.outofstep) << r.why;
    }
    dir.write("s.bin", textof(hex("00000004 00000011")) + std::string(17, 'x') + textof(hex("00000004 00000004 00000005")));
    stream_t s(fs, fileat("s.bin"), 0);
    s.setpacketcap(16);
    ASSERT_TRUE(s.open(acc_read, 0));
    int4_t v = 0;
    EXPECT_FALSE(s.readvalue(v));
    EXPECT_TRUE(s.isoutofstep());
    // The refused packet takes 8 bytes of type id and length and 17 of value, so the next one
    // begins at 25. The caller has to find that place itself, as the stream does not skip a length
    // it refuses.
    ASSERT_TRUE(s.fseek(25));
    EXPECT_TRUE(s.readvalue(v)) << "the next whole packet";
    EXPECT_FALSE(s.isoutofstep()) << "each read says it anew";
    EXPECT_EQ(v, 5);
}

} // namespace brm
