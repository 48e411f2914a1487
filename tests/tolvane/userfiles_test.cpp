// Tests of the user's data files: the pass-phrase framing that the records,
// events and reports files share (golden bytes, plain and enciphered, and
// the refusals of reading), the records file of the current list (a list
// of any entries taken, a pair of other types refused), and the CSV file:
// its header line, values written and read, the record carried from line
// to line, quoted values holding quotes, commas and line breaks, their
// quotes doubled as this system writes them or left as they stand.
#include "tolvane/userfiles.h"

#include "support/userhome.h"

#include "support/common.h"
#include "support/diskfile.h"
#include "support/plaintext.h"
#include "support/zoneguard.h"

#include "brumel/containers/adtvnt.h"
#include "brumel/core/adtpai.h"
#include "brumel/text/adtsid.h"
#include "libdirdb/dbahlp.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using namespace usertest;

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
    // The 256 byte values are first laid out in order and then shuffled by the key. The array is
    // local, so each call starts from a fresh state and the stream of one call has no effect on
    // the next.
    uint8_t s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = uint8_t(i);
    // The key is repeated as often as needed to cover all 256 steps: with "Key", step 3 uses 'K'
    // again. The remainder is taken by the key's length, so the key must hold at least one
    // character.
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + uint8_t(key[i % key.size()])) & 0xFF;
        std::swap(s[i], s[j]);
    }
    bytes_t out;
    // Both indices start at 0, so a call gives the stream from its beginning, and a short stream
    // is the start of a longer one for the same key. The expected bytes of the packets rest on
    // this, as each packet is enciphered from the start.
    for (size_t n0 = 0, i = 0, j = 0; n0 < n; ++n0) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        // The output byte is looked up after the swap, with the sum taken modulo 256. Taking it
        // before the swap would give another stream and break the published example.
        out.push_back(s[(s[i] + s[j]) & 0xFF]);
    }
    return out;
}

// Exclusive or is its own inverse, so the same call enciphers and deciphers. The stream must be at
// least as long as the data, since its length is not checked; callers ask keystream for the exact
// size.
bytes_t xorwith(bytes_t data, const bytes_t& stream)
{
    for (size_t i = 0; i < data.size(); ++i)
        data[i] ^= stream[i];
    return data;
}

// Joins the parts in the order given, so that an expected file can be written as plain packet
// headers alternating with enciphered values.
bytes_t concat(std::initializer_list<bytes_t> parts)
{
    bytes_t all;
    for (const bytes_t& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Character streams on the files of a test's folder, for either fixture.
template <class Base>
class WithFileStreams : public Base {
protected:
    // A character stream on name, created afresh for reading and writing.
    std::unique_ptr<brm::streak_t> opened(const std::string& name)
    {
        // The base class is a template parameter, so its members fs, dir and fileat are found only
        // through this->. The unique_ptr hands the stream to the caller, who closes it when the
        // file's bytes are to be examined.
        auto s = std::make_unique<brm::streak_t>(this->fs, this->fileat(name), 1, 64);
        // EXPECT is used because ASSERT contains a plain return and does not compile in a function
        // that returns a value. A failed open is therefore recorded, and the stream is still
        // returned.
        EXPECT_TRUE(s->createopen(brm::acc_read | brm::acc_write, 0));
        return s;
    }
    // A character stream on name, opened for reading.
    std::unique_ptr<brm::streak_t> reading(const std::string& name)
    {
        auto s = std::make_unique<brm::streak_t>(this->fs, this->fileat(name), 1, 64);
        EXPECT_TRUE(s->open(brm::acc_read, 0));
        return s;
    }
    // Goes through the test's folder rather than a stream of the library, so the bytes are checked
    // independently of the code that wrote them. The tests close the writing stream before they
    // call this.
    bytes_t bytesat(const std::string& name) const
    {
        const std::string s = this->dir.read(name);
        return bytes_t(s.begin(), s.end());
    }
    void writebytes(const std::string& name, const bytes_t& b)
    {
        this->dir.write(name, std::string(b.begin(), b.end()));
    }
};

class UserDataFiles : public WithFileStreams<brm::DiskFileTest> {};

// A records file's value: the pair (an empty list, the source ("csv", "")).
brm::pair_t emptyrecords()
{
    // The first member is the list and the second its source. Their order matters: reading checks
    // the members' types by position, a variant and then a strstr.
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
    // This checks the helpers above and not the library. If it fails, the enciphered bytes
    // expected by the other tests are wrong too, so look here first.
    EXPECT_EQ(xorwith(bytes_t(p.begin(), p.end()), keystream("Key", p.size())), hex("BBF316E8D940AF0AD3"));
}

TEST_F(UserDataFiles, AnEmptyPassPhraseWritesThePlainPacket)
{
    auto file = opened("r.dat");
    brm::string_t message;
    ASSERT_TRUE(writedatafile(*file, text(""), {rvalue_t(emptyrecords())}, message));
    ASSERT_TRUE(file->close());
    // The 31 bytes are 12 for the count and the two type ids, 4 for the variant's count, 4 + 4 + 3
    // for "csv" and 4 for the empty text. The length in the packet's header below is this number.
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
    // 31 bytes become 32, the next multiple of 8, with one zero byte. The header is joined on in
    // plain form below: type id and length stay outside the cipher, and the length counts the
    // padding.
    bytes_t padded = emptyrecordsvalue;
    padded.push_back(0);
    // type id 41 | length 32, the padded value | the padded value enciphered
    EXPECT_EQ(bytesat("r.dat"), concat({hex("00000029 00000020"), xorwith(padded, keystream("Key", 32))}));
}

TEST_F(UserDataFiles, TwoValuesAreTwoPacketsEachEncipheredFromTheKeysStart)
{
    auto file = opened("e.dat");
    brm::string_t message;
    // "ann" takes 4 + 4 + 3 = 11 bytes and is padded with five zeros to 16; the empty list takes 4
    // and is padded to 8. If the cipher ran on from one packet to the next, the second value would
    // need bytes 16 to 23 of the stream instead of bytes 0 to 7.
    ASSERT_TRUE(writedatafile(*file, text("Key"), {rvalue_t(text("ann")), rvalue_t(brm::variant_t())}, message));
    ASSERT_TRUE(file->close());
    // string 68 | 16: "ann" (width 1, 3 bytes) padded | variant 60 | 8: the
    // count 0 padded; both enciphered from the start of the key stream
    EXPECT_EQ(bytesat("e.dat"), concat({hex("00000044 00000010"),
                                        xorwith(hex("00000001 00000003 616E6E 00000000 00"), keystream("Key", 16)),
                                        hex("0000003C 00000008"),
                                        xorwith(hex("00000000 00000000"), keystream("Key", 8))}));

    // The values are asked for in the order in which they were written, each target having the
    // type of its packet. The padding must not reach the values: the name comes back as three
    // characters.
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
    // Read as a packet, this starts with the type id 22 46 55 4C, the characters "FUL after their
    // opening quote, where a pair has 00 00 00 29.
    writebytes("csv.dat", bytes_t{'"', 'F', 'U', 'L', 'L', 'N', 'A', 'M', 'E', '"', '\r', '\n'});
    writebytes("empty.dat", {});
    // A length of 1 GB on a file of 8 bytes.
    writebytes("long.dat", hex("00000029 40000000"));
    struct row_s {
        const char* file;
        const char* phrase;
        const char* why;
    };
    // A packet holds a type id, a length and the value, with no mark that tells which pass phrase
    // was used. A wrong phrase therefore has to show in the deciphered value not reading as a
    // pair. The rows cover that, foreign content, no content and a length the file cannot satisfy.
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
        // Emptied for each row, so that the text left by the row before cannot pass for this row's
        // message.
        message = text("");
        EXPECT_FALSE(readdatafile(*in, text(r.phrase), {lvalue_t(got)}, message)) << r.why;
        EXPECT_EQ(plain(message), "Unable to read from file !") << r.why;
    }
    // The pass phrase is right here and the target's type is wrong, which separates the type check
    // from the cipher.
    auto in = reading("r.dat");
    brm::variant_t other;
    EXPECT_FALSE(readdatafile(*in, text("P"), {lvalue_t(other)}, message)) << "a packet of another type";
    // The same file with the right phrase and the right type does read. This shows that the
    // refusals above come from what was asked and not from a damaged file. A new stream is opened
    // so that reading starts at the first byte.
    auto right = reading("r.dat");
    brm::pair_t got;
    ASSERT_TRUE(readdatafile(*right, text("P"), {lvalue_t(got)}, message));
    EXPECT_TRUE(got.hastypes(brm::tid_variant, brm::tid_strstr));
}

TEST_F(UserDataFiles, TheCallersFileStaysOpenAndCleaningEmptiesIt)
{
    auto file = opened("r.dat");
    brm::string_t message;
    // Writing must leave the stream open, as the next steps clean and write through the same one.
    // The caller is the one who closes it.
    ASSERT_TRUE(writedatafile(*file, text(""), {rvalue_t(text("a"))}, message));
    EXPECT_TRUE(file->isopened());
    ASSERT_TRUE(cleandatafile(*file, message));
    ASSERT_TRUE(writedatafile(*file, text(""), {rvalue_t(text("b"))}, message));
    ASSERT_TRUE(file->close());
    // One packet of 8 + 9 bytes: type id 68, length 9, then width 1, count 1 and "b". Had cleaning
    // left the first value in place, or left the position behind it, the file would hold more than
    // these 17 bytes.
    EXPECT_EQ(bytesat("r.dat"), hex("00000044 00000009 00000001 00000001 62"));

    // This stream is built but not opened, so cleaning has no open file to work on and must answer
    // false with its own message.
    brm::streak_t closed(fs, fileat("r.dat"), 1, 64);
    EXPECT_FALSE(cleandatafile(closed, message));
    EXPECT_EQ(plain(message), "Unable to clean file !");
}

TEST_F(UserDataFiles, ARecordTupleHasTheRecordsTwentyNineTypes)
{
    EXPECT_TRUE(isrecordtuple(dirdb::inittuple()));
    EXPECT_FALSE(isrecordtuple(brm::tuple_t()));
    // These are the types of a record's first two elements, so nothing but the number of elements
    // is wrong.
    const brm::typeid_t fewer[] = {brm::tid_xword, brm::tid_string};
    EXPECT_FALSE(isrecordtuple(brm::tuple_t(brm::rseries_t(fewer, 2))));
    // Takes the first element, the follow-up date and the last element, and changes one of them at
    // a time. A check that stopped early or left out an end would let one of these through.
    for (xword_t at : {0u, 20u, 28u}) {
        brm::typeid_t tids[29];
        const brm::tuple_t record = dirdb::inittuple();
        for (xword_t i = 0; i < 29; ++i)
            tids[i] = record.gettypeof(i);
        // A text becomes a number and any other type becomes a text, so the type differs from the
        // right one whatever it was. The other 28 stay as a fresh record has them.
        tids[at] = tids[at] == brm::tid_string ? brm::tid_xword : brm::tid_string;
        EXPECT_FALSE(isrecordtuple(brm::tuple_t(brm::rseries_t(tids, 29)))) << at;
    }
}

// ---- the records file and the CSV file of a user's current list

// A fresh record with these elements set: strings, or for element 0 the
// flags in hexadecimal.
brm::tuple_t recordwith(const std::map<xword_t, std::string>& fields)
{
    // Starts from a full record, so elements not named keep their initial values and the types are
    // those isrecordtuple accepts. Element 20 is a date and cannot be given as text here; tests
    // that need one set it afterwards. The flags are read in base 16: "10001" gives 0x00010001,
    // and a text that is no number throws.
    brm::tuple_t record = dirdb::inittuple();
    for (const auto& [element, value] : fields) {
        if (element == 0) {
            const xword_t flags = xword_t(std::stoul(value, nullptr, 16));
            record.seteltat(0, rvalue_t(&flags, brm::tid_xword));
        } else {
            record.seteltat(element, rvalue_t(text(value)));
        }
    }
    return record;
}

// Elements 0 to 28 as text: the flags in hexadecimal, dates as Julian day
// numbers, the listing record by its type.
std::string describe(const brm::tuple_t& record)
{
    // Turning a record into one text lets the tests compare whole records with a plain equality
    // and print both sides when they differ.
    std::string all;
    for (xword_t i = 0; i < record.getcount(); ++i) {
        const brm::typeid_t tid = record.gettypeof(i);
        if (tid == brm::tid_xword) {
            xword_t flags = 0;
            record.geteltat(i, lvalue_t(&flags, brm::tid_xword), false);
            // Eight digits and the terminating zero.
            char hexflags[9];
            std::snprintf(hexflags, sizeof hexflags, "%08X", flags);
            all += hexflags;
        } else if (tid == brm::tid_string) {
            brm::string_t value;
            record.geteltat(i, lvalue_t(value), false);
            all += plain(value);
        } else if (tid == brm::tid_date) {
            brm::date_t date;
            record.geteltat(i, lvalue_t(date), false);
            // Only the day is kept, counted in UTC, so two dates that differ in their time of day
            // look the same here. Tests that care about the time compare the exported file
            // instead.
            all += std::to_string(date.asutc().getjdno());
        } else {
            all += "type " + std::to_string(tid);
        }
        // The bar follows every element, also an empty one, so a value that slipped into the
        // neighbouring element gives another text.
        all += "|";
    }
    return all;
}

// A list alternates keys and records, so the records stand at the odd positions 1, 3, 5 and so on.
// An entry there that does not read as a tuple gives a fixed text rather than being skipped, which
// keeps the positions comparable.
std::vector<std::string> describeall(const brm::variant_t& list)
{
    std::vector<std::string> all;
    for (xword_t i = 1; i < list.getcount(); i += 2) {
        brm::tuple_t record;
        all.push_back(list.getvalueat(i, lvalue_t(record), true) ? describe(record) : "not a tuple");
    }
    return all;
}

// The lists of these records under their listing keys.
resultset_t listof(const std::vector<brm::tuple_t>& records)
{
    // Builds what the oc_givelists notification carries. Each key is name, '#' and phone number,
    // such as "ANN LEE#4165551234", followed by its record. The base list is a copy of the current
    // one, so a test that later finds both changed knows the import replaced both.
    resultset_t lists;
    EXPECT_TRUE(lists.lookup.createmap(brm::so_ascending, brm::sq_single, 0));
    for (const brm::tuple_t& record : records) {
        brm::string_t name, phone;
        record.geteltat(1, lvalue_t(name), false);
        record.geteltat(10, lvalue_t(phone), false);
        lists.current.appendval(rvalue_t(name + text("#") + phone));
        lists.current.appendval(rvalue_t(record));
    }
    lists.base = lists.current;
    return lists;
}

// The header line: each column's name between quotes, joined by commas,
// ended by CR LF.
const bytes_t headerline = hex("22 46554C4C4E414D45 22 2C" // "FULLNAME",
                               "22 484F5553454E4F 22 2C"   // "HOUSENO",
                               "22 535452454554 22 2C"     // "STREET",
                               "22 5355495445 22 2C"       // "SUITE",
                               "22 43495459 22 2C"         // "CITY",
                               "22 5A4950434F4445 22 2C"   // "ZIPCODE",
                               "22 50524F56494E4345 22 2C" // "PROVINCE",
                               "22 50484F4E454E4F 22 2C"   // "PHONENO",
                               "22 464C414753 22 2C"       // "FLAGS",
                               "22 4641584E4F 22 2C"       // "FAXNO",
                               "22 43454C4C4E4F 22 2C"     // "CELLNO",
                               "22 57454250414745 22 2C"   // "WEBPAGE",
                               "22 454D41494C 22 2C"       // "EMAIL",
                               "22 434F4E54414354 22 2C"   // "CONTACT",
                               "22 434F4D4D454E54 22 2C"   // "COMMENT",
                               "22 534F55524345 22 2C"     // "SOURCE",
                               "22 4F4343555041544E 22 2C" // "OCCUPATN",
                               "22 434F554E545259 22 2C"   // "COUNTRY",
                               "22 43414C4C524553 22 2C"   // "CALLRES",
                               "22 4E4F544553 22 2C"       // "NOTES",
                               "22 494E545245535453 22 2C" // "INTRESTS",
                               "22 414354494F4E 22 2C"     // "ACTION",
                               "22 4143544E44415445 22 0D0A"); // "ACTNDATE" CR LF

// The same bytes as a string, for tests that put a whole file together from text.
const std::string header(headerline.begin(), headerline.end());

// A record of every column that must not be empty, and its CSV line with
// some columns' texts (between the quotes, as written) replaced.
const std::map<xword_t, std::string> ann = {{1, "ANN LEE"}, {4, "12"},     {5, "MAIN ST"},    {6, "TORONTO"},
                                            {7, "ON"},      {8, "M5V2T6"}, {10, "4165551234"}};

// A CSV line of 23 columns: these texts (between the quotes, as written),
// flags of 0 and nothing in the others.
std::string csvline(const std::map<int, std::string>& columns)
{
    // Columns are numbered from 1 in the map and from 0 in the vector, so the flags, column 9, are
    // at index 8. Numbers must lie between 1 and 23, as the index is not checked. Quotes inside a
    // value are not doubled here; callers write the value as it should stand in the file.
    std::vector<std::string> values(23);
    values[8] = "00000000";
    for (const auto& [column, value] : columns)
        values[column - 1] = value;
    std::string line;
    // The line is empty only before the first value, since even an empty value adds its two
    // quotes. That makes it a sufficient test for whether a comma is due.
    for (const std::string& v : values)
        line += (line.empty() ? "\"" : ",\"") + v + "\"";
    return line + "\r\n";
}

// The counterpart of the ann record, and the two must be changed together. The numbers differ
// because columns are not in element order: the house number is element 4 but column 2, the postal
// code element 8 but column 6. Given columns replace ann's values or add to them.
std::string annline(const std::map<int, std::string>& columns = {})
{
    std::map<int, std::string> all = {{1, "ANN LEE"}, {2, "12"}, {3, "MAIN ST"},    {5, "TORONTO"},
                                      {6, "M5V2T6"},  {7, "ON"}, {8, "4165551234"}};
    for (const auto& [column, value] : columns)
        all[column] = value;
    return csvline(all);
}

// The base map is taken by value, so ann and the other shared constants stay as they are. A value
// given for an element already present replaces it.
std::map<xword_t, std::string> with(std::map<xword_t, std::string> fields,
                                    const std::map<xword_t, std::string>& more)
{
    for (const auto& [element, value] : more)
        fields[element] = value;
    return fields;
}

class UserDataFilesOfTheList : public WithFileStreams<UserFixture> {
protected:
    // Creates the file afresh, so a name can be used again within a test. The file is closed
    // whatever the export answers, but an exception from the export passes by the close and leaves
    // the stream to its unique_ptr.
    bool exportto(user_t& user, bool csv, const std::string& phrase, const std::string& name)
    {
        auto file = opened(name);
        brm::string_t message;
        const bool done = user.exportcsv(csv, text(phrase), *file, message);
        EXPECT_TRUE(file->close());
        return done;
    }
    // The import's answer and message.
    std::pair<bool, std::string> importfrom(user_t& user, bool csv, const std::string& phrase, const std::string& name)
    {
        // The answer and the message are returned together so that one comparison checks both: a
        // full success is true with an empty message.
        auto file = reading(name);
        brm::string_t message;
        const bool done = user.importcsv(csv, text(phrase), *file, message);
        return {done, plain(message)};
    }
    // The records as the current list, written to a CSV file: the keys and
    // the records' elements as the list held them.
    void exportlist(user_t& user, const std::vector<brm::tuple_t>& records, const std::string& name,
                    std::vector<std::string>& keys, std::vector<std::string>& described)
    {
        // The keys and descriptions are read from the user's list before the export, so a round
        // trip is compared with what the list really held. ASSERT leaves only this function when
        // it fails, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(listof(records))));
        keys = keysof(user.getcurrentlist());
        described = describeall(user.getcurrentlist());
        ASSERT_TRUE(exportto(user, true, "", name));
    }
    // A records file holding data, as an empty pass phrase writes it.
    void writerecords(const std::string& name, const brm::pair_t& data)
    {
        // Writes the pair directly and not through a user, so that a test can make files with
        // contents that a user's own list would not normally give.
        auto file = opened(name);
        brm::string_t message;
        ASSERT_TRUE(file->clean());
        ASSERT_TRUE(writedatafile(*file, text(""), {rvalue_t(data)}, message));
        ASSERT_TRUE(file->close());
    }
    // The list source pair, as a records file carries it.
    std::pair<std::string, std::string> sourceof(user_t& user)
    {
        // The source is read out of an exported records file, as the second member of its pair.
        // Each call overwrites source.dat, so a test should not use that name for a file of its
        // own.
        EXPECT_TRUE(exportto(user, false, "", "source.dat"));
        auto file = reading("source.dat");
        brm::pair_t data;
        brm::strstr_t source;
        brm::string_t message;
        EXPECT_TRUE(readdatafile(*file, text(""), {lvalue_t(data)}, message));
        EXPECT_TRUE(data.gettailval(lvalue_t(source), true));
        return {plain(source.getname()), plain(source.getvalue())};
    }
};

using UserCsv = UserDataFilesOfTheList;

TEST_F(UserDataFilesOfTheList, AnEmptyListRoundTripsAndRestoresItsSource)
{
    dir.write("empty.csv", header);
    // The user lives inside the function given to asthread. A failed ASSERT in it leaves only that
    // function, so the checks on the files that follow are still made.
    brm::asthread([&] {
        user_t user;
        ASSERT_EQ(importfrom(user, true, "", "empty.csv"), std::make_pair(true, std::string()));
        EXPECT_EQ(sourceof(user), std::make_pair(std::string("csv"), std::string()));
        ASSERT_TRUE(exportto(user, false, "", "plain.dat"));
        ASSERT_TRUE(exportto(user, false, "Key", "keyed.dat"));

        // Another list and another search are put in place before the import, so the empty lists
        // and the source seen afterwards must come from the file and cannot be left over.
        ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(listsof({"A#1"}))));
        user.preparesearch(brm::strstr_t(text("qs"), text("x")), text(""), 0, brm::cgienv_t());
        ASSERT_EQ(importfrom(user, false, "Key", "keyed.dat"), std::make_pair(true, std::string()));
        EXPECT_EQ(user.getcurrentlist().getcount(), 0u);
        EXPECT_EQ(user.getbaselist().getcount(), 0u);
        EXPECT_EQ(sourceof(user), std::make_pair(std::string("csv"), std::string()));
    });
    // type id 41 | length | the pair of the empty list and ("csv", "")
    EXPECT_EQ(bytesat("plain.dat"), concat({hex("00000029 0000001F"), emptyrecordsvalue}));
    // An export by the user must give the same bytes as writedatafile with the same pair: 31 bytes
    // of value, one zero to reach 32, then the cipher over all 32.
    bytes_t padded = emptyrecordsvalue;
    padded.push_back(0);
    EXPECT_EQ(bytesat("keyed.dat"), concat({hex("00000029 00000020"), xorwith(padded, keystream("Key", 32))}));
}

TEST_F(UserDataFilesOfTheList, MarksAndFollowUpDatesSurviveARoundTrip)
{
    brm::asthread([&] {
        user_t user;
        // The flags have bits set in both halves of the word, so a value cut to 16 bits would show
        // as 00000001 instead of 00010001.
        brm::tuple_t marked = recordwith(with(ann, {{0, "10001"}, {18, "note"}, {19, "call"}}));
        marked.seteltat(20, rvalue_t(brm::date_t(2031, 7, 14, 9, 30, 15, 250)));
        // Element 23 has no column in the CSV file, so the records file is the form in which it
        // can be carried.
        marked.seteltat(23, rvalue_t(text("listing")));
        const brm::tuple_t plainone = recordwith({{1, "BOB"}, {10, "1"}});
        ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(listof({marked, plainone}))));
        // Both lists are later compared with this, taken from the user before the export. The list
        // given in between holds one unrelated entry, so an import that did nothing would fail.
        const std::vector<std::string> before = describeall(user.getcurrentlist());
        ASSERT_TRUE(exportto(user, false, "pass", "r.dat"));

        ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(listsof({"A#1"}))));
        ASSERT_EQ(importfrom(user, false, "pass", "r.dat"), std::make_pair(true, std::string()));
        EXPECT_EQ(keysof(user.getcurrentlist()), (std::vector<std::string>{"ANN LEE#4165551234", "BOB#1"}));
        EXPECT_EQ(describeall(user.getcurrentlist()), before);
        EXPECT_EQ(describeall(user.getbaselist()), before);
    });
}

TEST_F(UserDataFilesOfTheList, AWrongPassPhraseOrACsvFileLeavesTheListsUnchanged)
{
    dir.write("list.csv", header + annline());
    brm::asthread([&] {
        user_t user;
        ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(listsof({"A#1", "B#2"}))));
        ASSERT_TRUE(exportto(user, false, "right", "r.dat"));
        // The file holds A#1 and B#2 while the list now holds C#3, so a refused import that had
        // still stored something would show in the keys.
        ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(listsof({"C#3"}))));
        // Only the first pair spells out its type; the braces of the other two take theirs from
        // it. The cases are a wrong phrase, and a CSV file read as a records file with and without
        // a phrase.
        for (const auto& [file, phrase] : {std::pair<const char*, const char*>{"r.dat", "wrong"}, {"list.csv", "right"},
                                           {"list.csv", ""}}) {
            EXPECT_EQ(importfrom(user, false, phrase, file),
                      std::make_pair(false, std::string("Unable to read from file !")))
                << file << " " << phrase;
            EXPECT_EQ(keysof(user.getcurrentlist()), (std::vector<std::string>{"C#3"}));
            EXPECT_EQ(keysof(user.getbaselist()), (std::vector<std::string>{"C#3"}));
        }
    });
}

TEST_F(UserDataFilesOfTheList, APairOfOtherMemberTypesIsRefusedWithTheListsUnchanged)
{
    const brm::strstr_t source(text("csv"), text(""));
    const brm::string_t key = text("ANN LEE#4165551234");
    brm::variant_t list;
    list.appendval(rvalue_t(key));
    list.appendval(rvalue_t(recordwith(ann)));
    struct row_s {
        brm::pair_t data;
        const char* why;
    };
    // In the first two rows one member is right and the other is not, so each member's check is
    // tried alone. The last pair has no members to check.
    const row_s rows[] = {
        {brm::pair_t(rvalue_t(key), rvalue_t(source)), "a text for the list"},
        {brm::pair_t(rvalue_t(list), rvalue_t(key)), "a text for the source"},
        {brm::pair_t(), "an empty pair"},
    };
    brm::asthread([&] {
        user_t user;
        for (const row_s& r : rows) {
            writerecords("bad.dat", r.data);
            // The lists are set again for every row, so one row's result does not depend on the
            // row before.
            ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(listsof({"C#3"}))));
            EXPECT_EQ(importfrom(user, false, "", "bad.dat"),
                      std::make_pair(false, std::string("Unable to read from file !")))
                << r.why;
            EXPECT_EQ(keysof(user.getcurrentlist()), (std::vector<std::string>{"C#3"})) << r.why;
            EXPECT_EQ(keysof(user.getbaselist()), (std::vector<std::string>{"C#3"})) << r.why;
        }
    });
}

// The type of each entry of a list.
std::vector<brm::typeid_t> typesof(const brm::variant_t& list)
{
    // Gives the types in order, so comparing two results checks the number of entries as well.
    std::vector<brm::typeid_t> types;
    for (xword_t i = 0; i < list.getcount(); ++i)
        types.push_back(list.gettypeof(i));
    return types;
}

TEST_F(UserDataFilesOfTheList, AListOfOtherEntriesIsTakenAsItStands)
{
    const brm::strstr_t source(text("list"), text("north"));
    const brm::tuple_t record = recordwith(ann);
    // The types are copied out of a good record, and then element 20 is changed from a date to a
    // text. Both short28 and wrongdate are built after that change, while the record itself keeps
    // its own types.
    brm::typeid_t tids[29];
    for (xword_t i = 0; i < 29; ++i)
        tids[i] = record.gettypeof(i);
    const brm::typeid_t three[] = {brm::tid_string, brm::tid_xword, brm::tid_string};
    brm::tuple_t short3(brm::rseries_t(three, 3));
    short3.seteltat(0, rvalue_t(text("ANN")));
    tids[20] = brm::tid_string;
    const brm::tuple_t wrongdate(brm::rseries_t(tids, 29));
    const brm::tuple_t short28(brm::rseries_t(tids, 28));
    const brm::string_t key = text("ANN LEE#4165551234");
    const xword_t number = 7;
    // Appends the values as they come, without pairing keys and records, which is what lets the
    // rows below hold odd counts and entries of the wrong kind.
    const auto listwith = [&](std::initializer_list<rvalue_t> values) {
        brm::variant_t list;
        for (const rvalue_t& v : values)
            list.appendval(v);
        return list;
    };
    struct row_s {
        brm::variant_t list;
        const char* why;
    };
    // Each of these lists is a variant with a proper source beside it, and that is all the import
    // asks of a records file. What the entries are is not examined at this point.
    const row_s rows[] = {
        {listwith({rvalue_t(key), rvalue_t(short3), rvalue_t(key), rvalue_t(record)}),
         "a key and a tuple of 3 elements, then a record"},
        {listwith({rvalue_t(key), rvalue_t(record), rvalue_t(key)}), "an odd element count"},
        {listwith({rvalue_t(key), rvalue_t(short28)}), "a tuple of 28 elements"},
        {listwith({rvalue_t(key), rvalue_t(wrongdate)}), "a text where the follow-up date belongs"},
        {listwith({rvalue_t(&number, brm::tid_xword), rvalue_t(record)}), "a number for the listing key"},
        {listwith({rvalue_t(key), rvalue_t(brm::pair_t(rvalue_t(key), rvalue_t(key)))}), "a pair for the record"},
    };
    brm::asthread([&] {
        user_t user;
        for (const row_s& r : rows) {
            writerecords("in.dat", brm::pair_t(rvalue_t(r.list), rvalue_t(source)));
            ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(listsof({"C#3"}))));
            ASSERT_EQ(importfrom(user, false, "", "in.dat"), std::make_pair(true, std::string())) << r.why;
            EXPECT_EQ(typesof(user.getcurrentlist()), typesof(r.list)) << r.why;
            EXPECT_EQ(typesof(user.getbaselist()), typesof(r.list)) << r.why;
            // Written back, the file is the one read: the list and its source.
            ASSERT_TRUE(exportto(user, false, "", "out.dat")) << r.why;
            // Comparing the bytes covers the contents of every entry and the source, where the
            // types above show only the shape of the list.
            EXPECT_EQ(bytesat("out.dat"), bytesat("in.dat")) << r.why;
        }
        // Its CSV file stops at the entry that is not a record tuple.
        writerecords("in.dat", brm::pair_t(rvalue_t(rows[0].list), rvalue_t(source)));
        // The first row's list starts with a tuple of three elements, which a CSV line cannot be
        // made from. The records file took the same list without complaint, so the mismatch is
        // raised by the CSV export, as an exception and not as a false answer.
        ASSERT_TRUE(importfrom(user, false, "", "in.dat").first);
        EXPECT_EQ(brm::codeof([&] { exportto(user, true, "", "out.csv"); }), brm::err::mismatch);
    });
}

// UserCsv is another name for the same fixture. The suite takes the name written here, so the CSV
// tests can be selected by themselves with a filter.
TEST_F(UserCsv, RecordsAreWrittenOneLineEachAfterTheHeader)
{
    struct row_s {
        std::vector<brm::tuple_t> records;
        std::string lines;
        const char* why;
    };
    brm::tuple_t widename = recordwith(ann);
    // U+0141 does not fit in one byte. Its low byte is 0x41, so it is written as 'A' and the name
    // appears in the file as AX.
    const char16_t wide[] = {0x0141, u'X'};
    widename.seteltat(1, rvalue_t(brm::string_t(brm::strhdl_t(wide, 2, 4))));
    // Records are given by element and lines by column, so the same value has two numbers: the
    // flags are element 0 and column 9, element 17 is column 15, element 18 is column 20.
    const row_s rows[] = {
        {{}, "", "an empty list: the header line alone"},
        {{recordwith(ann)}, annline(), "every value between quotes, an empty follow-up date as two quotes"},
        {{recordwith(with(ann, {{0, "10000"}}))}, annline({{9, "00010000"}}), "flags as eight hexadecimal digits"},
        {{widename}, annline({{1, "AX"}}), "a character beyond one byte as its low byte"},
        {{recordwith(with(ann, {{17, "said \"no\", twice"}, {18, "one\r\ntwo"}}))},
         annline({{15, "said \"\"no\"\", twice"}, {20, "one\r\ntwo"}}),
         "a quote doubled; a comma and a line break as they are"},
        {{recordwith(ann), recordwith({{1, "BOB"}})},
         annline() + csvline({{1, "BOB"}}),
         "two records"},
    };
    brm::asthread([&] {
        user_t user;
        for (const row_s& r : rows) {
            ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(listof(r.records))));
            // The pass phrase given here must have no effect: a CSV file is compared below as
            // plain text.
            ASSERT_TRUE(exportto(user, true, "ignored", "out.csv")) << r.why;
            const bytes_t got = bytesat("out.csv");
            // Guards the two lines below, which step over the header's length and would run past
            // the end of a shorter file.
            ASSERT_GE(got.size(), headerline.size()) << r.why;
            EXPECT_EQ(bytes_t(got.begin(), got.begin() + headerline.size()), headerline) << r.why;
            EXPECT_EQ(std::string(got.begin() + headerline.size(), got.end()), r.lines) << r.why;
        }
    });
}

TEST_F(UserCsv, LinesAreReadByTheColumnsRules)
{
    const auto rec = [](const std::map<xword_t, std::string>& fields) { return describe(recordwith(fields)); };
    struct row_s {
        std::string file;
        std::vector<std::string> records;
        const char* why;
    };
    // One record is carried from line to line, and a line changes only the columns it has.
    // "CY","7","OAK" sets elements 1, 4 and 5 and keeps "bob" and "x" from the line before. A
    // column that is present but empty does overwrite, which is why the BOB line after the golf
    // line has no notes and no interests left.
    const row_s rows[] = {
        {header, {}, "the header line gives nothing"},
        {header + annline(), {rec(ann)}, "a line as written"},
        {annline({{6, "M5V 2T6"}}), {rec(ann)}, "blanks out of the postal code"},
        {annline({{6, "m5v2t"}}), {rec(with(ann, {{8, "M5V2T"}}))}, "a postal code of 5 characters"},
        {annline({{6, "m5v 2t6x"}}), {rec(with(ann, {{8, "M5V2T6X"}}))}, "a postal code of 7 characters"},
        {annline({{8, "(416) 555-1234"}, {10, "+1 416.555.9999"}, {11, "416-555-0000"}}),
         {rec(with(ann, {{11, "14165559999"}, {12, "4165550000"}}))},
         "punctuation out of the phone numbers"},
        {annline({{1, "ann lee"}, {3, "main st"}, {5, "toronto"}, {7, "on"}, {4, "b"}, {14, "bob"}}),
         {rec(with(ann, {{3, "b"}, {2, "bob"}}))},
         "name, street, city and province upper-cased; others as read"},
        {annline({{9, "0001000f"}}), {rec(with(ann, {{0, "1000F"}}))}, "flags in hexadecimal"},
        {annline({{2, ""}, {3, ""}, {6, ""}}) + annline({{1, "BOB"}}),
         {rec(with(ann, {{4, ""}, {5, ""}, {8, ""}})), rec(with(ann, {{1, "BOB"}}))},
         "a line without its house number, street or postal code is taken"},
        {annline({{14, "bob"}, {15, "x"}, {23, ""}}) + "\"CY\",\"7\",\"OAK\"\r\n",
         {rec(with(ann, {{2, "bob"}, {17, "x"}})), rec(with(ann, {{2, "bob"}, {17, "x"}, {1, "CY"}, {4, "7"}, {5, "OAK"}}))},
         "a line of 3 columns after a full one keeps the full one's other columns"},
        {annline({{15, "a \"\"b\"\", c"}}), {rec(with(ann, {{17, "a \"b\", c"}}))},
         "doubled quotes and a comma inside quotes"},
        {annline({{20, "one\r\ntwo\r\n"}, {21, "golf"}}) + annline({{1, "BOB"}}),
         {rec(with(ann, {{18, "one\r\ntwo\r\n"}, {22, "golf"}})), rec(with(ann, {{1, "BOB"}}))},
         "line breaks inside quotes"},
        {"\"ANN LEE\",\"12\",\"MAIN ST\",\"\",\"TORONTO\",\"M5V2T6\",\"ON\",\"4165551234\",\"0\",\"\",\"\",\"\",\"\","
         "\"\",\"\",\"\",\"\",\"\",\"\",\"open note\r\n" +
             annline(),
         {rec(with(ann, {{18, "open note"}})), rec(ann)},
         "a quote left open before a line that starts a record stays on its line"},
        {"ann lee, jr\",\"12\",\"MAIN ST\",\"\",\"TORONTO\",\"M5V2T6\"\r\n",
         {rec(with(ann, {{1, "ANN LEE, JR"}, {7, ""}, {10, ""}}))},
         "a value not in quotes runs to the next quote and comma"},
        {"\"ANN \"LEE\"x\",\"12\",\"MAIN ST\",\"\",\"TORONTO\",\"M5V2T6\"",
         {rec(with(ann, {{1, "ANN \"LEE\"X"}, {7, ""}, {10, ""}}))},
         "a quote followed by text is the value's; a last line without its end"},
    };
    brm::asthread([&] {
        user_t user;
        for (const row_s& r : rows) {
            dir.write("in.csv", r.file);
            // The list holds an unrelated entry before each import, so even the row that expects
            // no records shows that the import replaced it.
            ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(listsof({"C#3"}))));
            ASSERT_EQ(importfrom(user, true, "", "in.csv"), std::make_pair(true, std::string())) << r.why;
            EXPECT_EQ(describeall(user.getcurrentlist()), r.records) << r.why;
            EXPECT_EQ(describeall(user.getbaselist()), r.records) << r.why;
            EXPECT_EQ(user.getcurrent(), -1) << r.why;
        }
        // Importing a CSV file also sets the list's source, to "csv" with an empty value, whatever
        // the list came from before.
        EXPECT_EQ(sourceof(user), std::make_pair(std::string("csv"), std::string()));
    });
}

TEST_F(UserCsv, ParsingALineStoresItsColumnsUpToTheFirstThatBreaksARule)
{
    // Each line is parsed into a record holding these values.
    const std::map<xword_t, std::string> before = with(ann, {{2, "old contact"}, {18, "old notes"}});
    const auto rec = [&](const std::map<xword_t, std::string>& fields) {
        return describe(recordwith(with(before, fields)));
    };
    struct row_s {
        std::string line;
        bool parsed;
        std::string record;
        const char* why;
    };
    // The first row fails at column 23, yet the 22 columns before it are stored and nothing is put
    // back: the old contact and notes are gone because their columns were there and empty. That is
    // why its expected record is built from a fresh one and not from the earlier values.
    const row_s rows[] = {
        {csvline({{1, "bob"}, {2, "7"}, {3, "elm"}, {23, "someday"}}), false,
         describe(recordwith({{1, "BOB"}, {4, "7"}, {5, "ELM"}})),
         "a follow-up date that does not read: the columns before it stored"},
        {"\"bob\",\"7\",\"elm\"\r\n", true, rec({{1, "BOB"}, {4, "7"}, {5, "ELM"}}),
         "three columns: the others as they were"},
        {"\"BOB\",\"\",\"ELM\"\r\n", true, rec({{1, "BOB"}, {4, ""}, {5, "ELM"}}), "an empty house number is taken"},
        {"\"CY\",\"7\",\"OAK\",\"\",\"HULL\",\"J8X1A1\",\"QC\",\"1\",\"0\",\"\",\"\",\"\",\"\",\"new\",\"\",\"\","
         "\"\",\"\",\"\",\"n\",\"\",\"\",\"\",\"x\",\"y\"\r\n",
         true,
         describe(recordwith({{1, "CY"}, {4, "7"}, {5, "OAK"}, {6, "HULL"}, {8, "J8X1A1"}, {7, "QC"}, {10, "1"},
                              {2, "new"}, {18, "n"}})),
         "25 columns: the two past the 23rd ignored"},
    };
    brm::asthread([&] {
        // The user is const: parsing changes the record passed in and leaves the user's lists
        // alone.
        const user_t user;
        for (const row_s& r : rows) {
            brm::tuple_t record = recordwith(before);
            // The two marks passed in are a quote with a comma, which ends a value, and a line
            // break with a quote, which is how the next line starts.
            EXPECT_EQ(user.parsecsvline(text(r.line), text("\","), text("\r\n\""), record), r.parsed) << r.why;
            EXPECT_EQ(describe(record), r.record) << r.why;
        }
    });
}

// One line of a file: annline's values with these columns changed, the
// first count of them, its closing quote left out when open.
struct linespec_s {
    // Keyed by column number from 1. The text is the value itself, without any doubling, as fileof
    // applies that.
    std::map<int, std::string> columns;
    // Columns beyond this count are left out of the line, which differs from being there and
    // empty.
    int count = 23;
    // Has an effect only in the form without doubled quotes. With doubling, the same row gives a
    // well-formed line, and both forms must read alike.
    bool open = false;
};

// The lines with every value between quotes: doubled, each quote in a
// value doubled as this system writes them; else values as they are, as
// files written without escaping hold them.
std::string fileof(const std::vector<linespec_s>& lines, bool doubled)
{
    std::string file;
    for (const linespec_s& spec : lines) {
        // The same values as annline, with the flags added, since no other function fills them in
        // here.
        std::map<int, std::string> values = {{1, "ANN LEE"}, {2, "12"}, {3, "MAIN ST"},    {5, "TORONTO"},
                                             {6, "M5V2T6"},  {7, "ON"}, {8, "4165551234"}, {9, "00000000"}};
        for (const auto& [column, value] : spec.columns)
            values[column] = value;
        std::string line;
        for (int column = 1; column <= spec.count; ++column) {
            // A column without a value is created empty by this lookup, and so is written as two
            // quotes.
            std::string value = values[column];
            // Steps over both the inserted quote and the original one. For x"y the quote is found
            // at 1, the text becomes x""y and the search goes on at 3; a step of 1 would find the
            // same quote again without end. Without doubling the condition is false at once and
            // the value stays as it is.
            for (size_t at = 0; doubled && (at = value.find('"', at)) != std::string::npos; at += 2)
                value.insert(at, 1, '"');
            line += (column == 1 ? "\"" : ",\"") + value + "\"";
        }
        // Takes off the last column's closing quote, so the line break follows the value directly
        // and the reader has to decide where the value ends.
        if (spec.open && !doubled)
            line.pop_back();
        file += line + "\r\n";
    }
    return file;
}

TEST_F(UserCsv, ValuesWithQuotesReadTheSameWhetherTheirQuotesAreDoubledOrNot)
{
    // Gives the tuple and not its description, so that a follow-up date can still be set on it, as
    // the next lines do.
    const auto rec = [](const std::map<xword_t, std::string>& fields) { return recordwith(with(ann, fields)); };
    brm::tuple_t dated = rec({{18, "size 12\""}, {22, "golf\""}});
    dated.seteltat(20, rvalue_t(brm::date_t(2031, 7, 14, 9, 30, 15, 0)));
    struct row_s {
        std::vector<linespec_s> lines;
        std::vector<brm::tuple_t> records;
        const char* why;
        // The import's message when a line is not taken.
        std::string message = {};
    };
    // The values are written as meant, and each row is run in both forms against the same records.
    // In the last row the first line fails at its date and gives no record, but its columns before
    // the date stay in the carried record: the one-column line after it still gets the text of
    // element 3 from there.
    const row_s rows[] = {
        {{{{{1, "THE \"BEST\" CO"}, {15, "x\"y"}, {14, "\"Bob\""}}}},
         {rec({{1, "THE \"BEST\" CO"}, {17, "x\"y"}, {2, "\"Bob\""}})},
         "quotes inside values, at their start and at their end"},
        {{{{{20, "size 12\""}, {21, "golf\""}, {23, "14-Jul-2031 09:30:15"}}}},
         {dated},
         "values ending in a quote, the follow-up date after them"},
        {{{{{1, "LEE, ANN"}, {15, "one, two, three"}}}},
         {rec({{1, "LEE, ANN"}, {17, "one, two, three"}})},
         "commas inside quoted values"},
        {{{{{20, "he said\r\n\"stop\""}}}},
         {rec({{18, "he said\r\n\"stop\""}})},
         "a line break and quotes inside a value"},
        {{{{{22, "call back"}}, 22, true}, {{{1, "BOB"}, {15, "say \"no\""}}}},
         {rec({{19, "call back"}}), rec({{1, "BOB"}, {17, "say \"no\""}})},
         "a closing quote missing, then a full line: two records"},
        {{{{{14, "Bob"}, {15, "12\" pipe"}, {17, "clerk"}}}, {{{1, "CY"}, {2, "7"}, {3, "OAK"}}, 3}},
         {rec({{2, "Bob"}, {17, "12\" pipe"}, {16, "clerk"}}),
          rec({{2, "Bob"}, {17, "12\" pipe"}, {16, "clerk"}, {1, "CY"}, {4, "7"}, {5, "OAK"}})},
         "a line of 3 columns after a full line keeps its other 20 values"},
        {{{{{4, "rear \"B\""}, {23, "someday"}}}, {{{1, "BOB"}}, 1}},
         {rec({{1, "BOB"}, {3, "rear \"B\""}})},
         "a line failing at ACTNDATE, then one of 1 column: the columns before ACTNDATE stay",
         "Unable to import records completely ! 1 line of the file was not taken."},
    };
    brm::asthread([&] {
        user_t user;
        for (const row_s& r : rows) {
            // Computed once per row, because the expected records must not depend on the form in
            // which the quotes were written.
            std::vector<std::string> expected;
            for (const brm::tuple_t& record : r.records)
                expected.push_back(describe(record));
            for (const bool doubled : {false, true}) {
                dir.write("in.csv", header + fileof(r.lines, doubled));
                // An empty message stands for a complete import, so the expected answer is derived
                // from it and the two cannot disagree within a row.
                ASSERT_EQ(importfrom(user, true, "", "in.csv"), std::make_pair(r.message.empty(), r.message)) << r.why;
                EXPECT_EQ(describeall(user.getcurrentlist()), expected) << r.why << (doubled ? ", doubled" : "");
            }
        }
    });
}

TEST_F(UserCsv, QuotesCommasAndLineBreaksRoundTripExactly)
{
    // The second record holds values that look like the file's own marks. A single quote is
    // written as four quotes in a row, and a value made of quote, comma, quote becomes ""","""
    // with its enclosing quotes, which a reader looking just for a quote and a comma would cut
    // short.
    const std::vector<brm::tuple_t> records = {
        recordwith(with(ann, {{18, "first\r\nsecond"}, {17, "he said \"no\", twice"}})),
        recordwith(with(ann, {{1, "THE \"BEST\" CO"}, {21, "\""}, {22, "\",\""}, {0, "10000"}})),
        recordwith(with(ann, {{1, "LAST"}, {18, "\r\n"}})),
    };
    brm::asthread([&] {
        user_t user;
        std::vector<std::string> keys, before;
        ASSERT_NO_FATAL_FAILURE(exportlist(user, records, "out.csv", keys, before));
        // Emptying the list first makes sure that the records compared below were read from the
        // file.
        ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(listsof({}))));
        ASSERT_EQ(importfrom(user, true, "", "out.csv"), std::make_pair(true, std::string()));
        EXPECT_EQ(keysof(user.getcurrentlist()), keys);
        EXPECT_EQ(describeall(user.getcurrentlist()), before);
    });
}

// The element each column of a line carries, in the file's order.
constexpr xword_t columnelements[] = {1, 4, 5, 3, 6, 8, 7, 10, 0, 11, 12, 13, 14, 2, 17, 21, 16, 9, 15, 18, 22, 19, 20};
// Both the table above and the value line below follow the order of the header's names, so index 5
// is ZIPCODE in all three. A new column has to be entered in each of them.
constexpr size_t columncount = std::size(columnelements);

// A record with every column filled, and its line as the export writes it.
const std::map<xword_t, std::string> everycolumn = {
    {0, "00010001"}, {1, "ANN LEE"},       {2, "Bob"},        {3, "4"},          {4, "12"},          {5, "MAIN ST"},
    {6, "TORONTO"},  {7, "ON"},            {8, "M5V2T6"},     {9, "CA"},         {10, "4165551234"}, {11, "4165559999"},
    {12, "4165550000"}, {13, "http://x.ca"}, {14, "a@x.ca"},  {15, "NIS"},       {16, "clerk"},      {17, "called twice"},
    {18, "no notes"}, {19, "call back"},   {21, "list"},      {22, "golf"},
};
// Parallel to columnelements, value by value. The last one, the follow-up date, has no entry in
// everycolumn, because recordwith sets texts and flags; the test adds the date to the record
// itself.
const std::vector<std::string> everycolumnline = {
    "ANN LEE", "12", "MAIN ST", "4", "TORONTO", "M5V2T6", "ON", "4165551234", "00010001", "4165559999", "4165550000",
    "http://x.ca", "a@x.ca", "Bob", "called twice", "list", "clerk", "CA", "NIS", "no notes", "golf", "call back",
    "14-Jul-2031 09:30:15"};

// Writes the values as they are, without doubling, so it suits only values that hold no quote.
std::string quotedline(const std::vector<std::string>& values)
{
    std::string line;
    for (const std::string& v : values)
        line += (line.empty() ? "\"" : ",\"") + v + "\"";
    return line + "\r\n";
}

// Whatever the export writes reads back whole: a record with each column
// empty in turn (the flags 0 and no follow-up, which the export writes
// as "00000000" and nothing), and the values the record page stores as
// typed, a postal code of any length among them. The file is the golden
// text, and read back gives every record with every value, so that its
// export is the same file again.
TEST_F(UserCsv, EveryRecordAnExportWroteReadsBackWithItsValuesWhateverColumnIsEmpty)
{
    // The export writes a follow-up date in UTC: one made at 09:30:15 on a
    // machine four hours behind it is written 13:30:15, and read back at
    // 09:30:15 again.
    struct zone_s {
        // In this notation the number counts hours to be added to local time to reach UTC, so 4
        // means four hours behind it: 09:30:15 there is 13:30:15 in UTC.
        const char* tz;
        const char* written;
    };
    for (const zone_s& zone : {zone_s{"UTC", "14-Jul-2031 09:30:15"}, zone_s{"<-04>4", "14-Jul-2031 13:30:15"}}) {
        SCOPED_TRACE(zone.tz);
        const brm::zoneguard_t pinned(zone.tz);
        // The date is made from local time, so it has to be built after the zone is pinned. Built
        // earlier, it would be the same moment in both passes, and the second expected text would
        // not match.
        const brm::date_t everycolumndate(2031, 7, 14, 9, 30, 15, 0);
        struct row_s {
            std::map<xword_t, std::string> fields;
            bool dated;
            std::vector<std::string> line;
            const char* why;
        };
        std::vector<std::string> zoneline = everycolumnline;
        zoneline.back() = zone.written;
        std::vector<row_s> rows = {{everycolumn, true, zoneline, "every column filled"}};
        // Each row empties one column while the rows around it have it filled. As the record is
        // carried from line to line, a reader that took an empty column for a missing one would
        // bring back the value of the row before, and the comparison would show it. With the full
        // row and the three postal codes this makes 27 records.
        for (size_t column = 0; column < columncount; ++column) {
            row_s r{everycolumn, true, zoneline, "a column empty"};
            const xword_t element = columnelements[column];
            // The flags have no empty form: they are set to 0 and written as eight zeros. An empty
            // text could not be used here, as the conversion in recordwith would throw.
            if (element == 0) {
                r.fields[0] = "0";
                r.line[column] = "00000000";
            } else if (element == 20) {
                // The date is kept outside the field map, so it is left out through this flag and
                // not by erasing an element.
                r.dated = false;
                r.line[column] = "";
            } else {
                r.fields.erase(element);
                r.line[column] = "";
            }
            rows.push_back(r);
        }
        // Lengths of 5, 3 and 8. They are already in capitals and without blanks, because the
        // reader upper-cases postal codes and removes blanks; other texts would not come back as
        // they were.
        for (const char* postal : {"90210", "M5V", "M5V2T6X9"}) {
            row_s r{everycolumn, true, zoneline, "a postal code the record page stored"};
            r.fields[8] = postal;
            r.line[5] = postal;
            rows.push_back(r);
        }
        std::vector<brm::tuple_t> records;
        // The whole expected file is put together independently of the export, so the export is
        // checked by itself before its output is read again.
        std::string golden = header;
        for (const row_s& r : rows) {
            brm::tuple_t record = recordwith(r.fields);
            if (r.dated)
                record.seteltat(20, rvalue_t(everycolumndate));
            records.push_back(record);
            golden += quotedline(r.line);
        }
        brm::asthread([&] {
            user_t user;
            std::vector<std::string> keys, before;
            ASSERT_NO_FATAL_FAILURE(exportlist(user, records, "out.csv", keys, before));
            const std::string written = dir.read("out.csv");
            // An EXPECT, so the reading below is still tried and reported when the written file
            // differs.
            EXPECT_EQ(written, golden);
            ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(listsof({}))));
            ASSERT_EQ(importfrom(user, true, "", "out.csv"), std::make_pair(true, std::string()));
            EXPECT_EQ(keysof(user.getcurrentlist()), keys);
            const std::vector<std::string> after = describeall(user.getcurrentlist());
            // The loop below uses one index for three sequences, so a shorter result has to stop
            // the test here.
            ASSERT_EQ(after.size(), before.size()) << "records lost on the way";
            for (size_t i = 0; i < rows.size(); ++i) {
                EXPECT_EQ(after[i], before[i]) << rows[i].why << ": " << quotedline(rows[i].line);
            }
            // The dates to the second: the file written again is the same.
            ASSERT_TRUE(exportto(user, true, "", "again.csv"));
            EXPECT_EQ(dir.read("again.csv"), written);
        });
    }
}

// A line that still cannot be taken (a follow-up date that is not one) is
// counted and said, and the others are taken; the header line, also one
// without all its columns, and lines that hold nothing are not lines of
// records.
TEST_F(UserCsv, LinesThatCannotBeTakenAreCountedAndSaid)
{
    // The line is complete except for a date that does not read. It stands between good lines in
    // the rows below, so its name would appear among the results if it were taken.
    const std::string baddate = annline({{1, "BAD"}, {23, "someday"}});
    struct row_s {
        std::string file;
        std::vector<std::string> names;
        std::string message;
        const char* why;
    };
    // The message counts lines and changes its wording between one and several. A first line is
    // skipped only when it is a header, even one of three columns; any other first line is treated
    // as a record and counted when it fails. Empty lines are neither taken nor counted.
    const row_s rows[] = {
        {header + annline() + baddate + annline({{1, "BOB"}}), {"ANN LEE", "BOB"},
         "Unable to import records completely ! 1 line of the file was not taken.", "one bad date"},
        {header + baddate + baddate + annline({{1, "BOB"}}) + baddate, {"BOB"},
         "Unable to import records completely ! 3 lines of the file were not taken.", "three bad dates"},
        {baddate + annline(), {"ANN LEE"},
         "Unable to import records completely ! 1 line of the file was not taken.", "a first line that is not a header"},
        {"\"FULLNAME\",\"HOUSENO\",\"STREET\"\r\n" + annline(), {"ANN LEE"}, "", "a header of three columns"},
        {header + "\r\n" + annline() + "\r\n\r\n" + annline({{1, "BOB"}}) + "\r\n", {"ANN LEE", "BOB"}, "",
         "empty lines"},
        {header, {}, "", "the header alone"},
    };
    brm::asthread([&] {
        user_t user;
        for (const row_s& r : rows) {
            dir.write("in.csv", r.file);
            ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(listsof({"C#3"}))));
            // The answer is false as soon as one line was not taken, yet the list is replaced by
            // the others. This differs from a records file, where a false answer leaves the lists
            // as they were.
            EXPECT_EQ(importfrom(user, true, "", "in.csv"), std::make_pair(r.message.empty(), r.message)) << r.why;
            std::vector<std::string> names;
            // The name is the part of the key before '#'. No name used here holds that character.
            for (const std::string& key : keysof(user.getcurrentlist()))
                names.push_back(key.substr(0, key.find('#')));
            EXPECT_EQ(names, r.names) << r.why;
            EXPECT_EQ(keysof(user.getbaselist()), keysof(user.getcurrentlist())) << r.why;
        }
    });
}

TEST_F(UserCsv, AFileInTheFirstFormReadsWhole)
{
    // Written by the first exporter, which never doubled a quote: every
    // value between quotes, and none holds one. The records are those its
    // reader made of it, and the one without a house number, which that
    // reader dropped.
    dir.write("first.csv",
              header +
                  "\"ANN LEE\",\"12\",\"MAIN ST\",\"4\",\"TORONTO\",\"M5V 2T6\",\"on\",\"(416) 555-1234\","
                  "\"00010000\",\"416-555-9999\",\"\",\"www.x.ca\",\"a@x.ca\",\"Bob\",\"called, twice\",\"list\","
                  "\"clerk\",\"CA\",\"NIS\",\"no notes\",\"golf\",\"call back\",\"\"\r\n"
                  "\"BOB\",\"\",\"ELM\",\"\",\"OTTAWA\",\"K1A0B1\",\"ON\",\"6135550000\",\"00000000\",\"\",\"\",\"\","
                  "\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n"
                  "\"cy\",\"7\",\"oak\",\"\",\"hull\",\"j8x1a1\",\"qc\",\"819 555 0000\",\"1\",\"\",\"\",\"\",\"\",\"\","
                  "\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"extra\"\r\n");
    // The values are those after the reader's rules: "M5V 2T6" loses its blank, "(416) 555-1234"
    // its punctuation, and "on" and "cy" are upper-cased. BOB's house number is present and empty,
    // so ANN LEE's 12 does not carry over. The last line's "extra" lies past the 23rd column and
    // is ignored.
    const std::vector<std::string> expected = {
        describe(recordwith({{0, "10000"},
                             {1, "ANN LEE"},
                             {4, "12"},
                             {5, "MAIN ST"},
                             {3, "4"},
                             {6, "TORONTO"},
                             {8, "M5V2T6"},
                             {7, "ON"},
                             {10, "4165551234"},
                             {11, "4165559999"},
                             {13, "www.x.ca"},
                             {14, "a@x.ca"},
                             {2, "Bob"},
                             {17, "called, twice"},
                             {21, "list"},
                             {16, "clerk"},
                             {9, "CA"},
                             {15, "NIS"},
                             {18, "no notes"},
                             {22, "golf"},
                             {19, "call back"}})),
        describe(recordwith({{1, "BOB"}, {5, "ELM"}, {6, "OTTAWA"}, {8, "K1A0B1"}, {7, "ON"}, {10, "6135550000"}})),
        describe(recordwith(
            {{0, "1"}, {1, "CY"}, {4, "7"}, {5, "OAK"}, {6, "HULL"}, {8, "J8X1A1"}, {7, "QC"}, {10, "8195550000"}})),
    };
    brm::asthread([&] {
        user_t user;
        ASSERT_EQ(importfrom(user, true, "", "first.csv"), std::make_pair(true, std::string()));
        // The keys are formed from the values as stored and not as written: the line with "cy" and
        // "819 555 0000" gives CY#8195550000.
        EXPECT_EQ(keysof(user.getcurrentlist()),
                  (std::vector<std::string>{"ANN LEE#4165551234", "BOB#6135550000", "CY#8195550000"}));
        EXPECT_EQ(describeall(user.getcurrentlist()), expected);
    });
}

} // namespace
} // namespace tolvane
