// Tests of the stored table header and version table: golden bytes of both
// header formats, readers that refuse cut or unknown forms, the bounds an
// opened header must keep, and the version ids' order.
#include "brumel/db/podtbl.hdr.h"

#include "support/common.h"

#include <gtest/gtest.h>

namespace brm {

namespace {

// The header a table gets when made with extra rank 200 and 20 extra
// buffers, ascending, unique keys, u32 keys and string data.
tblhdr_t fresh()
{
    // 207 is the least rank 7 plus the extra 200, and 28 the least 8 buffers plus the extra 20.
    // The version number, last version id and user data keep their defaults, which the golden
    // bytes show as zeros.
    tblhdr_t h;
    h.rank = 207;
    h.vtablespot = 0x0000000000120010ull;
    h.bufct = 28;
    h.rootvnode = 0;
    h.attr = 4;
    h.verct = 1;
    h.nodetid = tid_tblnode;
    h.keytid = tid_xword;
    h.datatid = tid_string;
    h.name = text("T");
    return h;
}

// Little-endian, 69 bytes in all. The attribute word 04000001 starts at byte 24 and carries the
// attributes in its low 24 bits and the format, 1, in its top byte, which is byte 27. User data
// starts at byte 56 and the name follows it; tests below index these offsets directly, so a change
// of layout must move them too.
const bytes_t freshbytes = hex("CF000000 1000120000000000 1C000000 0000000000000000 04000001 01000000"
                               "00000000 00000000 00000000 B1010000 09000000 44000000"
                               "00000000"            // no user data
                               "01000000 01000000 54"); // "T", one-byte characters

packetbuf_t le(const bytes_t& b) { return packetof(b, bo_little); }

} // namespace

// Packing is checked against fixed bytes before unpacking is tried, because a round trip alone
// would miss a mistake made the same way in both directions.
TEST(TableHeader, GoldenBytesFormatOne)
{
    packetbuf_t pb(bo_little);
    ASSERT_TRUE(fresh().pack(pb));
    EXPECT_EQ(bytesof(pb), freshbytes);

    tblhdr_t h;
    xword_t pos = 0;
    ASSERT_TRUE(h.unpack(pb, pos));
    EXPECT_EQ(pos, pb.getsize());
    EXPECT_EQ(h.rank, 207u);
    EXPECT_EQ(h.vtablespot, 0x120010u);
    EXPECT_EQ(h.bufct, 28u);
    EXPECT_EQ(h.attr, 0x01000004u) << "the format stays in the top byte";
    EXPECT_EQ(h.verct, 1u);
    EXPECT_EQ(h.nodetid, tid_tblnode);
    EXPECT_EQ(h.keytid, tid_xword);
    EXPECT_EQ(h.datatid, tid_string);
    EXPECT_EQ(plain(h.name), "T");
    EXPECT_FALSE(h.userdata.hasdata());

    // Attribute bits above the low 24 never reach the format byte; user
    // data travels as a union.
    tblhdr_t u = fresh();
    // The 7F in the top byte must give way to format 1, so 0x7F000018 is stored as 18 00 00 01.
    u.attr = 0x7F000018;
    u.userdata = union_t(rvalue_t(xword_t(0x55)));
    packetbuf_t upb(bo_little);
    ASSERT_TRUE(u.pack(upb));
    const bytes_t ub = bytesof(upb);
    EXPECT_EQ(bytes_t(ub.begin() + 24, ub.begin() + 28), hex("18000001"));
    EXPECT_EQ(bytes_t(ub.begin() + 56, ub.begin() + 64), hex("08000000 55000000"));
}

TEST(TableHeader, FormatZeroReadsWithoutTypes)
{
    // There are no key and data type ids here: the empty user data follows the node type B1010000
    // at once. The root 05000000 03000000 reads as one 64-bit number, low half first, giving
    // 0x0000000300000005.
    const bytes_t zero = hex("07000000 2000000000000000 08000000 0500000003000000 01000000 04000000"
                             "03000000 00000000 05000000 B1010000"
                             "00000000 01000000 02000000 4142");
    tblhdr_t h;
    // Set beforehand so that the tid_none checks prove the reader clears both types, not merely
    // leaves them alone.
    h.keytid = tid_xword;
    h.datatid = tid_xword;
    xword_t pos = 0;
    ASSERT_TRUE(h.unpack(le(zero), pos));
    EXPECT_EQ(pos, zero.size());
    EXPECT_EQ(h.rank, 7u);
    EXPECT_EQ(h.rootvnode, 0x0000000300000005ull);
    EXPECT_EQ(h.attr, 1u);
    EXPECT_EQ(h.verct, 4u);
    EXPECT_EQ(h.verno, 3u);
    EXPECT_EQ(h.lastverid, 5u);
    EXPECT_EQ(h.keytid, tid_none);
    EXPECT_EQ(h.datatid, tid_none);
    EXPECT_EQ(plain(h.name), "AB");
    EXPECT_FALSE(h.isbad());
}

// Unknown formats and every cut of a header are refused, the header and the
// position unchanged.
TEST(TableHeader, ReaderRefuses)
{
    for (word1_t format : {word1_t(2), word1_t(0xFF)}) {
        bytes_t b = freshbytes;
        // Byte 27 is the top byte of the attribute word; 2 is the first value past the known
        // formats 0 and 1.
        b[27] = format;
        tblhdr_t h;
        xword_t pos = 0;
        EXPECT_FALSE(h.unpack(le(b), pos)) << int(format);
        EXPECT_EQ(pos, 0u);
        EXPECT_EQ(h.rank, 0u);
    }
    // Rank is the first field, so from four bytes on a reader that filled the header as it went
    // would leave 207 in it; the zero rank shows that nothing is stored until the whole header has
    // been read.
    for (size_t n = 0; n < freshbytes.size(); ++n) {
        tblhdr_t h;
        xword_t pos = 0;
        EXPECT_FALSE(h.unpack(le(bytes_t(freshbytes.begin(), freshbytes.begin() + n)), pos)) << n;
        EXPECT_EQ(pos, 0u) << n;
        EXPECT_EQ(h.rank, 0u) << n;
    }
}

TEST(TableHeader, OpenBounds)
{
    struct case_s {
        const char* what;
        xword_t rank, bufct, verct, verno;
        bool bad;
    };
    const case_s cases[] = {
        {"made as designed", 207, 28, 1, 0, false},
        {"smallest", 7, 8, 1, 0, false},
        {"largest", tablecinfo_t::maxrank, tablecinfo_t::maxbufs, 3, 2, false},
        {"rank 6", 6, 8, 1, 0, true},
        {"rank over the bound", tablecinfo_t::maxrank + 1, 8, 1, 0, true},
        {"rank all bits", 0xFFFFFFFF, 8, 1, 0, true},
        {"7 buffers", 7, 7, 1, 0, true},
        {"buffers over the bound", 7, tablecinfo_t::maxbufs + 1, 1, 0, true},
        {"no version", 7, 8, 0, 0, true},
        {"version number at the count", 7, 8, 2, 2, true},
    };
    for (const auto& k : cases) {
        // The other fields come from a header that passes, so only the four set here decide the
        // result. Version numbers count from 0, so verno must stay below verct: 2 of 3 passes, 2
        // of 2 does not.
        tblhdr_t h = fresh();
        h.rank = k.rank;
        h.bufct = k.bufct;
        h.verct = k.verct;
        h.verno = k.verno;
        EXPECT_EQ(h.isbad(), k.bad) << k.what;
    }
}

TEST(TableVersionTable, RoundTripAndOrder)
{
    // The upper bound is inclusive: bounds 0 to 3 make four elements, of which three are filled
    // and packed.
    vector_t dirs(0, 3, tid_tbldir);
    const xword_t ids[] = {0, 2, 5};
    for (xword_t n = 0; n < 3; ++n) {
        tbldir_t& d = dirs.geteltref(n);
        // Each version names the one before it as parent, giving 0, 0 and 2; the gaps in the ids
        // keep an id from passing for an index.
        d.setverid(ids[n], n == 0 ? 0 : ids[n - 1]);
        d.getinforef().keysadded = 10 + n;
    }
    packetbuf_t pb(bo_little);
    ASSERT_TRUE(packvtable(dirs, 3, pb));
    packetbuf_t one(bo_little);
    ASSERT_TRUE(static_cast<const tbldir_t&>(dirs.geteltat(0)).packinto(one));
    EXPECT_EQ(pb.getsize(), 3 * one.getsize()) << "records back to back, no count";
    EXPECT_EQ(one.getsize(), tbldir_t::minrecordsz + 6 * 4) << "six empty items beyond the shortest";

    vector_t back;
    xword_t pos = 0;
    ASSERT_TRUE(unpackvtable(back, 3, pb, pos));
    EXPECT_EQ(pos, pb.getsize());
    EXPECT_EQ(back.getcount(), 4u) << "bounds 0 to the count";
    for (xword_t n = 0; n < 3; ++n) {
        const tbldir_t& d = back.geteltat(n);
        EXPECT_EQ(d.getverid(), ids[n]);
        EXPECT_EQ(d.getparent(), n == 0 ? 0u : ids[n - 1]);
        EXPECT_EQ(d.getinfo().keysadded, 10 + n);
    }
    // The vector has four elements, so five records cannot be packed from it.
    EXPECT_FALSE(packvtable(dirs, 5, pb));

    struct case_s {
        const char* what;
        std::vector<xword_t> ids;
        xword_t verct;
        xword_t cut;
    };
    // The wrapping count guards the size check: 0x80000000 times any even record size is 0 in 32
    // bits, which would seem to fit every packet.
    const case_s cases[] = {
        {"ids not ascending", {0, 5, 2}, 3, 0},
        {"two equal ids", {1, 1}, 2, 0},
        {"count beyond the bytes", {0, 1}, 3, 0},
        {"count that wraps", {0, 1}, 0x80000000u, 0},
        {"last record cut", {0, 1}, 2, 1},
    };
    for (const auto& k : cases) {
        vector_t v(0, xword_t(k.ids.size()), tid_tbldir);
        for (xword_t n = 0; n < k.ids.size(); ++n)
            static_cast<tbldir_t&>(v.geteltref(n)).setverid(k.ids[n]);
        packetbuf_t p(bo_little);
        // The writer accepts ids in any order, so refusing them is the reader's task.
        ASSERT_TRUE(packvtable(v, xword_t(k.ids.size()), p));
        const packetbuf_t in(p, 0, p.getsize() - k.cut);
        vector_t keep(0, 0, tid_tbldir);
        xword_t at = 0;
        EXPECT_FALSE(unpackvtable(keep, k.verct, in, at)) << k.what;
        EXPECT_EQ(at, 0u) << k.what;
        // Bounds 0 to 0 hold one element, so a count of 1 means the target was not resized.
        EXPECT_EQ(keep.getcount(), 1u) << k.what;
    }
}

} // namespace brm
