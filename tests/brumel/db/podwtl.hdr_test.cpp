// Tests of the stored page graph header: golden bytes, a reader that
// refuses every cut, and the bounds an opened header must keep.
#include "brumel/db/podwtl.hdr.h"

#include "support/common.h"

#include <gtest/gtest.h>

namespace brm {

namespace {

// The header a graph gets when made with 16 nodes per page and no extra
// cache pages, registered in database version 3.
wtlhdr_t fresh()
{
    wtlhdr_t h;
    h.rank = 16;
    h.vtablespot = 0x0000000000120010ull;
    h.bufct = 8;
    h.attr = wtlhdr_t::at_autoclose;
    h.verct = 1;
    h.regverid = 3;
    h.pagetid = tid_watpage;
    h.name = text("g");
    return h;
}

const bytes_t freshbytes = hex("10000000 1000120000000000 08000000 01000000 01000000 00000000"
                               "03000000 00000000 BC010000"
                               "00000000"            // no user data
                               "01000000 01000000 67"); // "g", one-byte characters

packetbuf_t le(const bytes_t& b) { return packetof(b, bo_little); }

} // namespace

TEST(WattleHeader, GoldenBytes)
{
    packetbuf_t pb(bo_little);
    ASSERT_TRUE(fresh().pack(pb));
    EXPECT_EQ(bytesof(pb), freshbytes);

    wtlhdr_t h;
    xword_t pos = 0;
    ASSERT_TRUE(h.unpack(pb, pos));
    EXPECT_EQ(pos, pb.getsize());
    EXPECT_EQ(h.rank, 16u);
    EXPECT_EQ(h.vtablespot, 0x120010u);
    EXPECT_EQ(h.bufct, 8u);
    EXPECT_EQ(h.attr, wtlhdr_t::at_autoclose);
    EXPECT_EQ(h.verct, 1u);
    EXPECT_EQ(h.verno, 0u);
    EXPECT_EQ(h.regverid, 3u);
    EXPECT_EQ(h.lastverid, 0u);
    EXPECT_EQ(h.pagetid, tid_watpage);
    EXPECT_EQ(plain(h.name), "g");
    EXPECT_FALSE(h.userdata.hasdata());

    // User data travels as a union right after the 40 fixed bytes; a big
    // packet keeps the same layout in its own order.
    wtlhdr_t u = fresh();
    u.userdata = union_t(rvalue_t(xword_t(0x55)));
    u.verno = 0x01020304;
    packetbuf_t upb(bo_little);
    ASSERT_TRUE(u.pack(upb));
    const bytes_t ub = bytesof(upb);
    EXPECT_EQ(bytes_t(ub.begin() + 24, ub.begin() + 28), hex("04030201"));
    EXPECT_EQ(bytes_t(ub.begin() + 40, ub.begin() + 48), hex("08000000 55000000"));
    packetbuf_t bpb(bo_big);
    ASSERT_TRUE(u.pack(bpb));
    const bytes_t bb = bytesof(bpb);
    EXPECT_EQ(bytes_t(bb.begin() + 24, bb.begin() + 28), hex("01020304"));
    wtlhdr_t back;
    pos = 0;
    ASSERT_TRUE(back.unpack(bpb, pos));
    EXPECT_EQ(back.verno, 0x01020304u);
    ASSERT_TRUE(back.userdata.hasdata());
}

// Every cut of a header is refused, the header and the position unchanged;
// a header after other bytes reads from its position.
TEST(WattleHeader, ReaderRefusesCuts)
{
    for (size_t n = 0; n < freshbytes.size(); ++n) {
        wtlhdr_t h;
        xword_t pos = 0;
        EXPECT_FALSE(h.unpack(le(bytes_t(freshbytes.begin(), freshbytes.begin() + n)), pos)) << n;
        EXPECT_EQ(pos, 0u) << n;
        EXPECT_EQ(h.rank, 0u) << n;
    }
    bytes_t shifted = hex("AABBCC");
    shifted.insert(shifted.end(), freshbytes.begin(), freshbytes.end());
    wtlhdr_t h;
    xword_t pos = 3;
    ASSERT_TRUE(h.unpack(le(shifted), pos));
    EXPECT_EQ(pos, shifted.size());
    EXPECT_EQ(h.rank, 16u);
}

TEST(WattleHeader, OpenBounds)
{
    struct case_s {
        const char* what;
        xword_t rank, bufct, verct, verno;
        bool bad;
    };
    const case_s cases[] = {
        {"made as designed", 16, 8, 1, 0, false},
        {"largest", wtlhdr_t::maxrank, wtlhdr_t::maxbufs, 3, 2, false},
        {"no node per page", 0, 8, 1, 0, true},
        {"nodes per page over the bound", wtlhdr_t::maxrank + 1, 8, 1, 0, true},
        {"7 cache pages", 16, 7, 1, 0, true},
        {"cache over the bound", 16, wtlhdr_t::maxbufs + 1, 1, 0, true},
        {"no version", 16, 8, 0, 0, true},
        {"version number at the count", 16, 8, 2, 2, true},
    };
    for (const auto& k : cases) {
        wtlhdr_t h = fresh();
        h.rank = k.rank;
        h.bufct = k.bufct;
        h.verct = k.verct;
        h.verno = k.verno;
        EXPECT_EQ(h.isbad(), k.bad) << k.what;
    }
}

} // namespace brm
