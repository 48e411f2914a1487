// Tests of the byte-stream cipher against published RC4 key streams.
#include "brumel/base/adtbuf.cph.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brm {
namespace {

using bytes_t = std::vector<word1_t>;

// Reads two digits at a time and skips spaces between pairs, so long streams can be written in
// groups. A single digit left at the end is dropped.
bytes_t hex(const std::string& text)
{
    bytes_t b;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        b.push_back(word1_t(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return b;
}

bytes_t ascii(const std::string& s) { return bytes_t(s.begin(), s.end()); }

// Takes data by value and schedules a new state on each call, so the calls do not affect each
// other.
bytes_t encipher(const bytes_t& key, bytes_t data)
{
    xword_t state[cipherstate::words];
    cipherstate::schedule(key.data(), key.size(), state);
    xword_t i = 0, j = 0;
    cipherstate::run(state, i, j, data.data(), data.size());
    return data;
}

TEST(CipherState, ReproducesPublishedKeyStreams)
{
    // The first case enciphers 32 zero bytes, which yields the key stream itself.
    const struct {
        const char* why;
        bytes_t key;
        bytes_t plain;
        bytes_t enciphered;
    } cases[] = {
        {"40-bit key 01..05, key stream bytes 0..31", hex("0102030405"), bytes_t(32),
         hex("b2396305f03dc027ccc3524a0a1118a8 6982944f18fc82d589c403a47a0d0919")},
        {"key \"Key\"", ascii("Key"), ascii("Plaintext"), hex("BBF316E8D940AF0AD3")},
        {"key \"Wiki\"", ascii("Wiki"), ascii("pedia"), hex("1021BF0420")},
        {"key \"Secret\"", ascii("Secret"), ascii("Attack at dawn"), hex("459448701A190F4FA514250A38D4")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encipher(c.key, c.plain), c.enciphered) << c.why;
        // Data are combined with the key stream by XOR, so a second run with the same key restores
        // the plain text.
        EXPECT_EQ(encipher(c.key, c.enciphered), c.plain) << c.why << ": deciphering";
    }
}

TEST(CipherState, KeyStreamContinuesAcrossCalls)
{
    const bytes_t key = hex("0102030405");
    xword_t state[cipherstate::words];
    cipherstate::schedule(key.data(), key.size(), state);
    xword_t i = 0, j = 0;
    // 5 and 27 zero bytes make up the 32 of the single run below. Were state, i or j not carried
    // over between the two calls, the bytes from the sixth on would differ.
    bytes_t first(5), second(27);
    cipherstate::run(state, i, j, first.data(), first.size());
    cipherstate::run(state, i, j, second.data(), second.size());
    first.insert(first.end(), second.begin(), second.end());
    EXPECT_EQ(first, encipher(key, bytes_t(32)));
}

} // namespace
} // namespace brm
