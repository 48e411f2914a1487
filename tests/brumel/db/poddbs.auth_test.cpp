// Tests of a database's auth record: its big-endian golden bytes, a reader
// that takes the record from the front of a whole cell, and the record
// stored through the database's cipher in a 32-byte cell of a heap file.
#include "brumel/db/poddbs.h"

#include "support/common.h"
#include "support/diskfile.h"

namespace brm {

namespace {

constexpr ucard_t spotS = 0x0000000000120010ull;
const bytes_t plain10 = hex("0DEED1FACADE2BAD 0000000A 0000000000120010");

dbauth_t auth10()
{
    dbauth_t a;
    a.id = 10;
    a.spot = spotS;
    return a;
}

} // namespace

TEST(DatabaseAuthRecord, GoldenBytesAndReader)
{
    packetbuf_t pb(bo_little);
    ASSERT_TRUE(auth10().pack(pb));
    EXPECT_EQ(bytesof(pb), plain10);
    EXPECT_EQ(pb.getorder(), bo_big);

    // Read from a little-endian buffer holding a whole cell.
    bytes_t cell = plain10;
    cell.resize(32, 0xEE);
    dbauth_t a;
    a.id = 3;
    ASSERT_TRUE(a.unpack(packetof(cell, bo_little)));
    EXPECT_EQ(a.magic, workspace_t::magic);
    EXPECT_EQ(a.id, 10u);
    EXPECT_EQ(a.spot, spotS);
    EXPECT_TRUE(a.istied(10));
    EXPECT_FALSE(a.istied(11));

    dbauth_t cut;
    EXPECT_FALSE(cut.unpack(packetof(bytes_t(plain10.begin(), plain10.end() - 1), bo_big)));
    EXPECT_EQ(cut.id, 0u);
    bytes_t other = plain10;
    other[7] ^= 1;
    ASSERT_TRUE(cut.unpack(packetof(other, bo_big)));
    EXPECT_FALSE(cut.istied(10)) << "another magic";
}

class DatabaseAuthCell : public DiskFileTest {};

// The record enciphered from the keyed state and written unpadded into a
// 32-byte cell; the whole cell deciphers to the record and 12 more bytes.
// With an empty pass phrase the stored bytes are the plain record; with
// another pass phrase the record does not tie to the id.
TEST_F(DatabaseAuthCell, StoredThroughTheCipher)
{
    struct case_s {
        const char* phrase;
        bool plainstored;
    };
    for (const case_s& k : {case_s{"", true}, case_s{"secret words", false}}) {
        cellar_t heap(fs, fileat(std::string("auth") + (k.plainstored ? "0" : "1") + ".db"), 0);
        ASSERT_TRUE(heap.createopen(true, 0));
        const ucard_t spot = heap.allocate(dbauth_t::packetsz);
        ASSERT_EQ(heap.getsizeof(spot), 32u);

        cipher_t cipher(text(k.phrase));
        packetbuf_t pb;
        ASSERT_TRUE(auth10().pack(pb));
        cipher.encrypt(pb, false);
        xword_t count = dbauth_t::packetsz;
        ASSERT_TRUE(heap.writepacket(spoff_t(spot, 0), pb, count));
        EXPECT_EQ(count, dbauth_t::packetsz);

        packetbuf_t stored;
        count = 32;
        ASSERT_TRUE(heap.readpacket(spoff_t(spot, 0), stored, count));
        ASSERT_EQ(count, 32u);
        const bytes_t raw = bytesof(stored);
        EXPECT_EQ(bytes_t(raw.begin(), raw.begin() + 20) == plain10, k.plainstored) << k.phrase;

        cipher.decrypt(stored, false);
        const bytes_t back = bytesof(stored);
        ASSERT_EQ(back.size(), 32u);
        EXPECT_EQ(bytes_t(back.begin(), back.begin() + 20), plain10) << k.phrase;
        dbauth_t a;
        ASSERT_TRUE(a.unpack(stored));
        EXPECT_TRUE(a.istied(10));

        if (!k.plainstored) {
            packetbuf_t wrong = packetof(raw, bo_big);
            cipher_t(text("other words")).decrypt(wrong, false);
            dbauth_t w;
            ASSERT_TRUE(w.unpack(wrong));
            EXPECT_FALSE(w.istied(10));
        }
        ASSERT_TRUE(heap.close());
    }
}

} // namespace brm
