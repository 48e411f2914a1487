// Tests of the byte-stream cipher: published RC4 key streams, padding,
// restarting and continuing the stream, and the cases that leave a packet
// as it is.
#include "brumel/containers/adtbuf.cph.h"

#include "brumel/core/adtpkt.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace brm {
namespace {

bytes_t ascii(const std::string& s) { return bytes_t(s.begin(), s.end()); }

// A one-byte-wide seed holding exactly these bytes.
string_t seedof(const bytes_t& key) { return string_t(strhdl_t(key.data(), 1, xword_t(key.size()))); }

bytes_t encipher(cipher_t& c, const bytes_t& packet, bool cont)
{
    packetbuf_t pb(packet.data(), xword_t(packet.size()));
    c.encrypt(pb, cont);
    return bytesof(pb);
}

// RC4 key stream of the 40-bit key 01 02 03 04 05, bytes 0 to 31.
const bytes_t stream0102030405 = hex("b2396305f03dc027ccc3524a0a1118a8 6982944f18fc82d589c403a47a0d0919");

TEST(StreamCipher, ReproducesPublishedKeyStreams)
{
    const struct {
        const char* why;
        bytes_t key;
        bytes_t packet;
        bytes_t enciphered; // the first bytes of the padded result
        size_t padded;
    } cases[] = {
        {"key 01..05, 32 zero bytes: the key stream itself", hex("0102030405"), bytes_t(32), stream0102030405, 32},
        {"key 01..05, 5 bytes grow to 8, padding enciphered too", hex("0102030405"), bytes_t(5),
         bytes_t(stream0102030405.begin(), stream0102030405.begin() + 8), 8},
        {"key \"Key\"", ascii("Key"), ascii("Plaintext"), hex("BBF316E8D940AF0AD3"), 16},
        {"key \"Wiki\"", ascii("Wiki"), ascii("pedia"), hex("1021BF0420"), 8},
        {"key \"Secret\"", ascii("Secret"), ascii("Attack at dawn"), hex("45A01F645FC35B383552544B9BF5"), 16},
    };
    for (const auto& c : cases) {
        cipher_t cipher(seedof(c.key));
        const bytes_t out = encipher(cipher, c.packet, false);
        ASSERT_EQ(out.size(), c.padded) << c.why;
        EXPECT_EQ(bytes_t(out.begin(), out.begin() + c.enciphered.size()), c.enciphered) << c.why;

        bytes_t plain = c.packet;
        plain.resize(c.padded, 0);
        EXPECT_EQ(encipher(cipher, out, false), plain) << c.why << ": deciphering gives the padded packet";
    }
}

TEST(StreamCipher, SeedIsItsCharacterAreaAsStored)
{
    // A two-byte-wide "Ke" is the bytes 4B 00 65 00 on this machine.
    cipher_t wide(string_t(strhdl_t(u"Ke", 2, 4)));
    cipher_t narrow(seedof(hex("4B 00 65 00")));
    cipher_t other(seedof(ascii("Ke")));
    const bytes_t packet(16, 0x5A);
    EXPECT_EQ(encipher(wide, packet, false), encipher(narrow, packet, false));
    EXPECT_NE(encipher(wide, packet, false), encipher(other, packet, false));
}

TEST(StreamCipher, RestartsOrContinuesTheKeyStream)
{
    const bytes_t first(stream0102030405.begin(), stream0102030405.begin() + 8);
    const bytes_t rest(stream0102030405.begin() + 8, stream0102030405.end());
    cipher_t c(seedof(hex("0102030405")));

    EXPECT_EQ(encipher(c, bytes_t(8), true), first) << "the first packet starts the stream, cont or not";
    EXPECT_EQ(encipher(c, bytes_t(24), true), rest) << "cont true continues it";
    EXPECT_EQ(encipher(c, bytes_t(8), false), first) << "cont false starts it again";
    EXPECT_EQ(encipher(c, bytes_t(8), false), first) << "and again";

    // A copy carries the running state and both indices, and the two then
    // go on independently.
    cipher_t d(seedof(hex("0102030405")));
    encipher(d, bytes_t(8), true);
    cipher_t copy = d;
    EXPECT_EQ(copy.comparewith(d).getcmp(), cmp_eq);
    EXPECT_EQ(encipher(d, bytes_t(24), true), rest);
    EXPECT_EQ(encipher(copy, bytes_t(24), true), rest);
}

// RC4 as published, one byte at a time: the reference the kept key stream
// of restarts is checked against.
struct rc4book_s {
    explicit rc4book_s(const bytes_t& key)
    {
        for (unsigned n = 0; n < 256; ++n)
            s[n] = uint8_t(n);
        for (unsigned n = 0, k = 0; n < 256; ++n) {
            k = (k + s[n] + key[n % key.size()]) & 0xFF;
            std::swap(s[n], s[k]);
        }
    }
    bytes_t stream(size_t n)
    {
        bytes_t out;
        for (size_t k = 0; k < n; ++k) {
            i = (i + 1) & 0xFF;
            j = (j + s[i]) & 0xFF;
            std::swap(s[i], s[j]);
            out.push_back(s[(s[i] + s[j]) & 0xFF]);
        }
        return out;
    }
    std::array<uint8_t, 256> s{};
    unsigned i = 0, j = 0;
};

// The running state of a cipher as bytes (its words hold 0..255).
std::array<uint8_t, 256> runningstate(const cipher_t& c)
{
    std::array<uint8_t, 256> out{};
    std::array<xword_t, 256> words{};
    std::memcpy(words.data(), c.gethdl(), sizeof words);
    for (size_t n = 0; n < 256; ++n)
        out[n] = uint8_t(words[n]);
    return out;
}

// A restart reads what earlier restarts kept of the key stream: packets of
// sizes around the kept marks, beyond the longest kept stream and beyond
// what is kept at most, in an order that grows the stream and reads it
// back, each give the published stream, leave the running state where the
// stream run from the start leaves it, and a packet continued after them
// runs on from that state with both indices 0; a cipher that keeps no
// stream, or stops keeping it, gives the same. A copy that grows the kept
// stream leaves its original's as it was, and a new seed drops it.
TEST(StreamCipher, RestartsReadTheKeptKeyStream)
{
    const bytes_t key = ascii("a database key");
    const size_t sizes[] = {4104, 8, 1016, 1024, 1032, 517, 4096, 70001, 4194304 + 40, 1000, 4194304, 3, 262144};
    for (const bool keep : {true, false}) {
        cipher_t c(seedof(key));
        c.keepstream(keep);
        for (size_t n : sizes) {
            SCOPED_TRACE(testing::Message() << "keep " << keep << ", size " << n);
            const size_t padded = (n + 7) / 8 * 8;
            rc4book_s book(key);
            EXPECT_EQ(encipher(c, bytes_t(n), false), book.stream(padded));
            EXPECT_EQ(runningstate(c), book.s);
            cipher_t next = c;
            book.i = book.j = 0;
            EXPECT_EQ(encipher(next, bytes_t(16), true), book.stream(16));
        }
        c.keepstream(false);
        EXPECT_EQ(encipher(c, bytes_t(2056), false), rc4book_s(key).stream(2056)) << "keep " << keep;
    }

    cipher_t small(seedof(key));
    small.keepstream(true);
    encipher(small, bytes_t(512), false);
    cipher_t grown = small;
    EXPECT_EQ(encipher(grown, bytes_t(9000), false), rc4book_s(key).stream(9000));
    EXPECT_EQ(encipher(small, bytes_t(512), false), rc4book_s(key).stream(512));
    EXPECT_EQ(encipher(small, bytes_t(9000), false), rc4book_s(key).stream(9000));

    const bytes_t other = ascii("another key");
    grown.setseed(seedof(other));
    EXPECT_EQ(encipher(grown, bytes_t(4096), false), rc4book_s(other).stream(4096));
}

TEST(StreamCipher, DecipheringRepeatsTheFlagSequence)
{
    const bool flags[] = {false, true, true, false, true, false, false, true};
    cipher_t sender(seedof(ascii("tiber@vosk")));
    cipher_t receiver(seedof(ascii("tiber@vosk")));
    for (size_t k = 0; k < sizeof flags; ++k) {
        bytes_t packet(3 + 5 * k);
        for (size_t i = 0; i < packet.size(); ++i)
            packet[i] = word1_t(k * 31 + i);
        const bytes_t wire = encipher(sender, packet, flags[k]);
        EXPECT_EQ(wire.size() % 8, 0u);
        EXPECT_NE(bytes_t(wire.begin(), wire.begin() + packet.size()), packet);
        packet.resize(wire.size(), 0);
        EXPECT_EQ(encipher(receiver, wire, flags[k]), packet) << "packet " << k;
    }
}

TEST(StreamCipher, NewSeedStartsItsOwnStream)
{
    cipher_t c(seedof(ascii("Secret")));
    encipher(c, bytes_t(16), true);
    c.setseed(seedof(hex("0102030405")));
    EXPECT_EQ(encipher(c, bytes_t(8), true), bytes_t(stream0102030405.begin(), stream0102030405.begin() + 8));
    EXPECT_EQ(c.getseed(), seedof(hex("0102030405")));
}

TEST(StreamCipher, DisabledOrUnkeyedCipherLeavesThePacket)
{
    const bytes_t packet = ascii("hello");
    cipher_t disabled(seedof(ascii("Key")));
    disabled.enable(false);
    cipher_t unkeyed;
    cipher_t emptyseed(seedof(ascii("Key")));
    emptyseed.setseed(string_t());
    const struct {
        const char* why;
        cipher_t* cipher;
    } cases[] = {{"disabled", &disabled}, {"never keyed", &unkeyed}, {"keyed with an empty seed", &emptyseed}};
    for (const auto& c : cases) {
        EXPECT_EQ(encipher(*c.cipher, packet, false), packet) << c.why << ": unchanged and unpadded";
        packetbuf_t empty;
        c.cipher->encrypt(empty, false);
        EXPECT_FALSE(empty.hasdata()) << c.why;
    }
    EXPECT_TRUE(disabled.isdisabled());
    disabled.enable(true);
    EXPECT_EQ(encipher(disabled, packet, false).size(), 8u) << "enabled again, it enciphers";
}

TEST(StreamCipher, EmptyPacketRaisesNoData)
{
    cipher_t c(seedof(ascii("Key")));
    packetbuf_t empty;
    try {
        c.encrypt(empty, false);
        FAIL() << "an empty packet was accepted";
    } catch (const error_t& e) {
        EXPECT_EQ(e.geterrcode(), err::nodata);
        EXPECT_STREQ(e.getfilename(), "adtbuf");
    }
    EXPECT_FALSE(c.hasdata()) << "the running state was not touched";
}

TEST(StreamCipher, IsNeverSerialized)
{
    cipher_t c(seedof(ascii("Key")));
    encipher(c, bytes_t(8), true);
    packetbuf_t pb(hex("0102").data(), 2);
    EXPECT_FALSE(c.serialize(pb, true));
    EXPECT_EQ(bytesof(pb), hex("0102"));
    cipher_t back;
    xword_t off = 0;
    EXPECT_FALSE(back.deserialize(pb, off));
    EXPECT_EQ(off, 0u);
    EXPECT_FALSE(back.hasdata());
}

} // namespace
} // namespace brm
