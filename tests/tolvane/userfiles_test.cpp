// Tests of the user's data files: the pass-phrase framing that the records,
// events and reports files share (golden bytes, plain and enciphered, and
// the refusals of reading).
#include "tolvane/userfiles.h"

#include "support/common.h"
#include "support/diskfile.h"
#include "support/plaintext.h"

#include "brumel/containers/adtvnt.h"
#include "brumel/core/adtpai.h"
#include "brumel/text/adtsid.h"
#include "libdirdb/dbahlp.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvane {
namespace {

using brm::bytes_t;
using brm::hex;
using brm::lvalue_t;
using brm::plain;
using brm::rvalue_t;
using brm::text;
using brm::xword_t;

// The stream cipher as published (RC4): the key stream of a key.
bytes_t keystream(const std::string& key, size_t n)
{
    uint8_t s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = uint8_t(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + uint8_t(key[i % key.size()])) & 0xFF;
        std::swap(s[i], s[j]);
    }
    bytes_t out;
    for (size_t n0 = 0, i = 0, j = 0; n0 < n; ++n0) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        out.push_back(s[(s[i] + s[j]) & 0xFF]);
    }
    return out;
}

bytes_t xorwith(bytes_t data, const bytes_t& stream)
{
    for (size_t i = 0; i < data.size(); ++i)
        data[i] ^= stream[i];
    return data;
}

bytes_t concat(std::initializer_list<bytes_t> parts)
{
    bytes_t all;
    for (const bytes_t& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

class UserDataFiles : public brm::DiskFileTest {
protected:
    // A character stream on name, created afresh for reading and writing.
    std::unique_ptr<brm::streak_t> opened(const std::string& name)
    {
        auto s = std::make_unique<brm::streak_t>(fs, fileat(name), 1, 64);
        EXPECT_TRUE(s->createopen(brm::acc_read | brm::acc_write, 0));
        return s;
    }
    // A character stream on name, opened for reading.
    std::unique_ptr<brm::streak_t> reading(const std::string& name)
    {
        auto s = std::make_unique<brm::streak_t>(fs, fileat(name), 1, 64);
        EXPECT_TRUE(s->open(brm::acc_read, 0));
        return s;
    }
    bytes_t bytesat(const std::string& name) const
    {
        const std::string s = dir.read(name);
        return bytes_t(s.begin(), s.end());
    }
    void writebytes(const std::string& name, const bytes_t& b) { dir.write(name, std::string(b.begin(), b.end())); }
};

// A records file's value: the pair (an empty list, the source ("csv", "")).
brm::pair_t emptyrecords()
{
    return brm::pair_t(rvalue_t(brm::variant_t()), rvalue_t(brm::strstr_t(text("csv"), text(""))));
}

// Its value field: the pair as a tuple of two | their type ids, variant 60
// and strstr 176 | the variant's count 0 | the name "csv" (width 1, 3 bytes)
// | the value "" (width 0).
const bytes_t emptyrecordsvalue = hex("00000002 0000003C 000000B0"
                                      "00000000"
                                      "00000001 00000003 637376"
                                      "00000000");

TEST_F(UserDataFiles, ThePublishedCipherIsTheOneTheTestsDeriveFrom)
{
    // RC4 with the key "Key" turns "Plaintext" into BBF316E8D940AF0AD3.
    const std::string p = "Plaintext";
    EXPECT_EQ(xorwith(bytes_t(p.begin(), p.end()), keystream("Key", p.size())), hex("BBF316E8D940AF0AD3"));
}

TEST_F(UserDataFiles, AnEmptyPassPhraseWritesThePlainPacket)
{
    auto file = opened("r.dat");
    brm::string_t message;
    ASSERT_TRUE(writedatafile(*file, text(""), {rvalue_t(emptyrecords())}, message));
    ASSERT_TRUE(file->close());
    ASSERT_EQ(emptyrecordsvalue.size(), 0x1Fu);
    // type id 41 (pair) | length 31, unpadded | the value field
    EXPECT_EQ(bytesat("r.dat"), concat({hex("00000029 0000001F"), emptyrecordsvalue}));
}

TEST_F(UserDataFiles, APassPhrasePadsTheValueToEightAndEnciphersIt)
{
    auto file = opened("r.dat");
    brm::string_t message;
    ASSERT_TRUE(writedatafile(*file, text("Key"), {rvalue_t(emptyrecords())}, message));
    ASSERT_TRUE(file->close());
    bytes_t padded = emptyrecordsvalue;
    padded.push_back(0);
    // type id 41 | length 32, the padded value | the padded value enciphered
    EXPECT_EQ(bytesat("r.dat"), concat({hex("00000029 00000020"), xorwith(padded, keystream("Key", 32))}));
}

TEST_F(UserDataFiles, TwoValuesAreTwoPacketsEachEncipheredFromTheKeysStart)
{
    auto file = opened("e.dat");
    brm::string_t message;
    ASSERT_TRUE(writedatafile(*file, text("Key"), {rvalue_t(text("ann")), rvalue_t(brm::variant_t())}, message));
    ASSERT_TRUE(file->close());
    // string 68 | 16: "ann" (width 1, 3 bytes) padded | variant 60 | 8: the
    // count 0 padded; both enciphered from the start of the key stream
    EXPECT_EQ(bytesat("e.dat"), concat({hex("00000044 00000010"),
                                        xorwith(hex("00000001 00000003 616E6E 00000000 00"), keystream("Key", 16)),
                                        hex("0000003C 00000008"),
                                        xorwith(hex("00000000 00000000"), keystream("Key", 8))}));

    auto back = reading("e.dat");
    brm::string_t name;
    brm::variant_t list(2);
    ASSERT_TRUE(readdatafile(*back, text("Key"), {lvalue_t(name), lvalue_t(list)}, message));
    EXPECT_EQ(plain(name), "ann");
    EXPECT_EQ(list.getcount(), 0u);
}

TEST_F(UserDataFiles, ReadingRefusesWhatIsNotThePacketAsked)
{
    auto file = opened("r.dat");
    brm::string_t message;
    ASSERT_TRUE(writedatafile(*file, text("P"), {rvalue_t(emptyrecords())}, message));
    ASSERT_TRUE(file->close());
    writebytes("csv.dat", bytes_t{'"', 'F', 'U', 'L', 'L', 'N', 'A', 'M', 'E', '"', '\r', '\n'});
    writebytes("empty.dat", {});
    // A length of 1 GB on a file of 8 bytes.
    writebytes("long.dat", hex("00000029 40000000"));
    struct row_s {
        const char* file;
        const char* phrase;
        const char* why;
    };
    const row_s rows[] = {
        {"r.dat", "Q", "a wrong pass phrase"},
        {"r.dat", "", "no pass phrase for an enciphered file"},
        {"csv.dat", "P", "a CSV file"},
        {"empty.dat", "P", "an empty file"},
        {"long.dat", "", "a length beyond the file"},
    };
    for (const row_s& r : rows) {
        auto in = reading(r.file);
        brm::pair_t got;
        message = text("");
        EXPECT_FALSE(readdatafile(*in, text(r.phrase), {lvalue_t(got)}, message)) << r.why;
        EXPECT_EQ(plain(message), "Unable to read from file !") << r.why;
    }
    auto in = reading("r.dat");
    brm::variant_t other;
    EXPECT_FALSE(readdatafile(*in, text("P"), {lvalue_t(other)}, message)) << "a packet of another type";
    auto right = reading("r.dat");
    brm::pair_t got;
    ASSERT_TRUE(readdatafile(*right, text("P"), {lvalue_t(got)}, message));
    EXPECT_TRUE(got.hastypes(brm::tid_variant, brm::tid_strstr));
}

TEST_F(UserDataFiles, TheCallersFileStaysOpenAndCleaningEmptiesIt)
{
    auto file = opened("r.dat");
    brm::string_t message;
    ASSERT_TRUE(writedatafile(*file, text(""), {rvalue_t(text("a"))}, message));
    EXPECT_TRUE(file->isopened());
    ASSERT_TRUE(cleandatafile(*file, message));
    ASSERT_TRUE(writedatafile(*file, text(""), {rvalue_t(text("b"))}, message));
    ASSERT_TRUE(file->close());
    EXPECT_EQ(bytesat("r.dat"), hex("00000044 00000009 00000001 00000001 62"));

    brm::streak_t closed(fs, fileat("r.dat"), 1, 64);
    EXPECT_FALSE(cleandatafile(closed, message));
    EXPECT_EQ(plain(message), "Unable to clean file !");
}

TEST_F(UserDataFiles, ARecordTupleHasTheRecordsTwentyNineTypes)
{
    EXPECT_TRUE(isrecordtuple(dirdb::inittuple()));
    EXPECT_FALSE(isrecordtuple(brm::tuple_t()));
    const brm::typeid_t fewer[] = {brm::tid_xword, brm::tid_string};
    EXPECT_FALSE(isrecordtuple(brm::tuple_t(brm::rseries_t(fewer, 2))));
    for (xword_t at : {0u, 20u, 28u}) {
        brm::typeid_t tids[29];
        const brm::tuple_t record = dirdb::inittuple();
        for (xword_t i = 0; i < 29; ++i)
            tids[i] = record.gettypeof(i);
        tids[at] = tids[at] == brm::tid_string ? brm::tid_xword : brm::tid_string;
        EXPECT_FALSE(isrecordtuple(brm::tuple_t(brm::rseries_t(tids, 29)))) << at;
    }
}

} // namespace
} // namespace tolvane
