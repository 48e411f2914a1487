// The installer's payload: the digest, the bytes the writer lays down, and
// the reader's refusal of anything cut short, changed or out of bounds.
#include "setpak.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using setup::bytes_t;
using setup::pakentry_s;
using setup::pakspan_s;

std::string str(const bytes_t& b) { return std::string(b.begin(), b.end()); }

// Turns each pair of hex digits into one byte, so "4142" gives 0x41, 0x42. Adjacent string
// literals are joined before the call, which lets callers split a layout field by field, as long
// as each field keeps whole pairs.
bytes_t hex(const std::string& h)
{
    bytes_t out;
    // The bound needs two digits left, so an odd digit at the end is dropped without an error; a
    // pair that does not start with a hex digit makes stoi throw.
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// SHA-256 appends one 0x80 byte and an 8-byte bit length, then fills to a multiple of 64. 55 bytes
// make 55 + 1 + 8 = 64, one block exactly; 56 make 65 and need a second. The lengths here sit on
// both sides of that edge.
TEST(SetupPayload, DigestMatchesKnownValues)
{
    const struct {
        std::string in, digest, why;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "empty input: padding only"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "one short block"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", "56 bytes: the length spills over"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318",
         "55 bytes: the length just fits"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb",
         "a whole block, then a padding block"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(setup::hexof(setup::sha256(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size())), c.digest)
            << c.why;
}

TEST(SetupPayload, WriterLaysDownEntriesThenTrailer)
{
    // The 5 stands for the size of an image in front, which the writer only records: the bytes
    // returned hold the payload alone.
    const bytes_t got = setup::writepak({{"AB", "FILERES", {1, 2, 3}}}, 5);
    // Integers are little-endian. Name and type lengths take 4 bytes, the data length 8, and the
    // trailer is 8 + 8 + 4 + 4 + 32 = 56 bytes.
    const bytes_t want = hex("02000000"         // name length 2
                             "4142"             // "AB"
                             "07000000"         // type length 7
                             "46494c45524553"   // "FILERES"
                             "0300000000000000" // data length 3
                             "010203"           // data
                             "544f4c5650414b31" // "TOLVPAK1"
                             "0500000000000000" // first entry at 5, after the image
                             "01000000"         // one entry
                             "00000000"         // 0
                             "5ed6df6cf6226332642a8fccd53c671c262eaaa9df9ded91c2de8b6f43b43669"); // digest
    EXPECT_EQ(got, want);
}

// An image followed by a payload of three entries, one of 2000 bytes.
std::string packed()
{
    const std::string image = "IMAGE-BYTES";
    const std::vector<pakentry_s> entries = {
        {"LIBBRUMEL", "FILERES", bytes_t(2000, 0x5a)},
        {"TOLVANECFG", "FILERES", {'c', 'f', 'g'}},
        {"PRODVER", "VERRES", {'2', '0', '0', '7', 'Q', '1', 'F'}},
    };
    // The size passed must be that of the bytes really put in front, here 11, since the trailer's
    // first-entry field counts from the start of the file.
    return image + str(setup::writepak(entries, image.size()));
}

TEST(SetupPayload, ReaderFindsEveryEntry)
{
    const std::string file = packed();
    std::vector<pakspan_s> got;
    std::string why;
    ASSERT_TRUE(setup::readpak(file, got, why)) << why;
    // Stops the test on a wrong count, because the lines below index got[0] to got[2].
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].name, "LIBBRUMEL");
    // Offsets count from the start of the file and point at the data, past the entry's own header:
    // 11 of image, 4 + 9 for the name, 4 + 7 for the type and 8 for the data length give 43.
    EXPECT_EQ(got[0].offset, 11u + 4 + 9 + 4 + 7 + 8);
    EXPECT_EQ(file.substr(got[0].offset, got[0].size), std::string(2000, 'Z'));
    EXPECT_EQ(got[1].type, "FILERES");
    EXPECT_EQ(file.substr(got[1].offset, got[1].size), "cfg");
    EXPECT_EQ(got[2].type, "VERRES");
    EXPECT_EQ(file.substr(got[2].offset, got[2].size), "2007Q1F");
}

TEST(SetupPayload, ReaderRefusesAFileCutShort)
{
    const std::string file = packed();
    // The trailer is 56 bytes, so 56 removes exactly that and 57 also the last data byte. 1000
    // ends inside the first entry's data, file.size() - 11 leaves the bare image and file.size()
    // leaves nothing.
    for (size_t cut : {size_t(1), size_t(56), size_t(57), size_t(1000), file.size() - 11, file.size()}) {
        std::vector<pakspan_s> got;
        std::string why;
        EXPECT_FALSE(setup::readpak(std::string_view(file).substr(0, file.size() - cut), got, why)) << cut;
    }
}

// Every byte of the payload matters: a change of any one is refused,
// whether it lies in an entry, the trailer's fields or the digest.
TEST(SetupPayload, ReaderRefusesAnyChangedByte)
{
    const std::string file = packed();
    // Starts at 11, the first byte after the image, so changes to the image itself are not tried
    // here.
    for (size_t at = 11; at < file.size(); ++at) {
        std::string changed = file;
        // Flipping the lowest bit makes the byte differ whatever its value: the entry count 3
        // becomes 2, the first offset 11 becomes 10.
        changed[at] = char(changed[at] ^ 0x01);
        std::vector<pakspan_s> got;
        std::string why;
        EXPECT_FALSE(setup::readpak(changed, got, why)) << "byte " << at;
    }
}

TEST(SetupPayload, NamesAndTypesAreBounded)
{
    const struct {
        std::vector<pakentry_s> entries;
        // Kept apart because the two sides check different things: the writer accepts names that
        // differ only in case, and the reader is the one to refuse them.
        bool written, read;
        const char* why;
    } cases[] = {
        {{{"TOLVANECFG", "FILERES", {1}}, {"tolvaneCfg", "FILERES", {2}}}, true, false, "names equal but for case"},
        {{{std::string(64, 'N'), std::string(16, 'T'), {1}}}, true, true, "the longest name and type"},
        {{{std::string(65, 'N'), "FILERES", {1}}}, false, false, "a name too long"},
        {{{"N", std::string(17, 'T'), {1}}}, false, false, "a type too long"},
        {{{"", "FILERES", {1}}}, false, false, "an empty name"},
        {{{"N", "FILERES", {}}}, true, true, "empty data is the reader's caller's business"},
    };
    for (const auto& c : cases) {
        // The writer reports a refusal by returning no bytes. The reader is then handed an empty
        // file, which is why each row with written false has read false too.
        const bytes_t pak = setup::writepak(c.entries, 0);
        EXPECT_EQ(!pak.empty(), c.written) << c.why;
        std::vector<pakspan_s> got;
        std::string why;
        EXPECT_EQ(setup::readpak(str(pak), got, why), c.read) << c.why;
    }
}

// Lengths and trailer fields written by hand, each with a valid digest, so
// that only the bound is wrong.
TEST(SetupPayload, ReaderRefusesOutOfBoundsFields)
{
    // Builds the trailer without writepak, so that its fields can disagree with the entries. The
    // digest covers the entries alone, so it still matches when first, count or zero is wrong.
    auto with = [](const bytes_t& entries, uint64_t first, uint32_t count, uint32_t zero) {
        bytes_t out = entries;
        const setup::digest_t d = setup::sha256(entries.data(), entries.size());
        out.insert(out.end(), setup::pak_magic.begin(), setup::pak_magic.end());
        // Lowest byte first, the order the writer uses: 1000 is 0x3e8 and goes out as e8 03 and
        // six zero bytes.
        for (int i = 0; i < 8; ++i)
            out.push_back(uint8_t(first >> (8 * i)));
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(count >> (8 * i)));
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(zero >> (8 * i)));
        out.insert(out.end(), d.begin(), d.end());
        return str(out);
    };
    // 19 bytes: 4 + 1 for the name, 4 + 1 for the type, 8 for the length and 1 of data. The
    // variants below keep this shape and change only the name or the data length.
    const bytes_t one = hex("010000004e0100000054" "0100000000000000" "7a"); // "N", "T", 1 byte
    const bytes_t nameless = hex("00000000" "0100000054" "0100000000000000" "7a");
    const bytes_t longdata = hex("010000004e0100000054" "0200000000000000" "7a");
    // With the data at offset 18, adding this length in 64 bits wraps round to 17, which looks
    // like a place inside the file. A bound checked by that sum would pass, so the length has to
    // be compared with the bytes left.
    const bytes_t hugedata = hex("010000004e0100000054" "ffffffffffffffff" "7a");
    const struct {
        std::string file;
        bool ok;
        const char* why;
    } cases[] = {
        {with(one, 0, 1, 0), true, "well formed"},
        {with(one, 0, 2, 0), false, "a count beyond the entries"},
        {with(one, 0, 0, 0), false, "entries left before the trailer"},
        {with(one, 0, 1, 1), false, "the reserved word not 0"},
        {with(one, 1000, 1, 0), false, "a first entry past the trailer"},
        {with(nameless, 0, 1, 0), false, "an empty name"},
        {with(longdata, 0, 1, 0), false, "data longer than the bytes left"},
        {with(hugedata, 0, 1, 0), false, "data length near 2^64"},
    };
    for (const auto& c : cases) {
        std::vector<pakspan_s> got;
        std::string why;
        EXPECT_EQ(setup::readpak(c.file, got, why), c.ok) << c.why << ": " << why;
    }
}

} // namespace
