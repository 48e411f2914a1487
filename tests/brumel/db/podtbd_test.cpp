// Tests of the table version directory: its slots and free-slot chain, its
// per-version items, and the golden bytes of the directory record and the
// inode-table packet, with readers that refuse what does not hold together.
#include "brumel/db/podtbd.h"

#include "support/common.h"

#include <gtest/gtest.h>

namespace brm {

namespace {

// The directory's slot work, which the cell operations build on.
class slotdir_t : public tbldir_t {
public:
    using tbldir_t::giveslot;
    using tbldir_t::query;
    using tbldir_t::setslot;
    using tbldir_t::takeslot;
};

// A little-endian packet of u64 values in the order given.
struct lepacket_s {
    // Little-endian to match the byte buffers that the directory's reader is given in these tests.
    packetbuf_t pb{bo_little};
    lepacket_s& u64(ucard_t v)
    {
        pb.packfrom(rvalue_t(v), true);
        return *this;
    }
};

// A directory record with the given slot fields, default items and dates.
packetbuf_t recordof(xword_t freehead, xword_t inodect)
{
    // Version 4 and parent 3 are the marks the other tests look for: a position is valid only with
    // version 4, and a reader that took this record shows 4 in place of its own id.
    tbldir_t d(4, 3);
    packetbuf_t pb(bo_little);
    EXPECT_TRUE(d.packinto(pb));
    // verid, attributes, parent, then the free-slot head and inode count.
    word1_t* p = pb.getasp(12);
    // Both fields are patched in place, low byte first, so a head or count that the directory
    // itself would not reach can still be put before the reader. A head of 2 becomes 02 00 00 00
    // at bytes 12 to 15, and the count follows at 16 to 19.
    for (xword_t i = 0; i < 4; ++i) {
        p[i] = word1_t(freehead >> (8 * i));
        p[4 + i] = word1_t(inodect >> (8 * i));
    }
    return pb;
}

// A directory of that inode count whose table holds the given values.
slotdir_t loaded(xword_t freehead, const std::vector<ucard_t>& slots)
{
    slotdir_t d;
    xword_t pos = 0;
    // The record has to be read before the slots, because it supplies the inode count and the
    // chain head that the slot values are checked against.
    EXPECT_TRUE(d.unpackfrom(recordof(freehead, xword_t(slots.size())), pos));
    lepacket_s in;
    for (ucard_t v : slots)
        in.u64(v);
    EXPECT_TRUE(d.unpackinodes(in.pb));
    return d;
}

} // namespace

TEST(TableDirectory, NewDirectory)
{
    const tbldir_t d(7, 2);
    EXPECT_EQ(d.getverid(), 7u);
    EXPECT_EQ(d.getparent(), 2u);
    EXPECT_EQ(d.getattr(), 0u);
    EXPECT_EQ(d.getfreehead(), 0u);
    EXPECT_EQ(d.getinodect(), 0u);
    EXPECT_EQ(d.getinodespot(), 0u);
    EXPECT_FALSE(d.isloaded());
    // A position is a version id and a slot number, and the root sits in slot 0 of its version.
    EXPECT_EQ(d.getroot(), pos_t(7, 0));
    for (xword_t i = 0; i < 6; ++i)
        EXPECT_FALSE(d.getdlsitem(i).hasdata()) << i;
    EXPECT_FALSE(d.hasdls(6));
    for (auto c : tableinfo_t::counters)
        EXPECT_EQ(d.getinfo().*c, 0u);
    EXPECT_FALSE(d.getinfo().dateline.getcdate().isbot());
    EXPECT_TRUE(d.getinfo().dateline.getadate().isbot());
    EXPECT_TRUE(d.getinfo().dateline.getmdate().isbot());
    // Directories are ordered by version id alone; the parent plays no part, so 4 with parent 9
    // equals 4 with parent 0.
    EXPECT_TRUE(tbldir_t(3, 0) < tbldir_t(4, 0));
    EXPECT_TRUE(tbldir_t(4, 9) == tbldir_t(4, 0));
}

TEST(TableDirectory, SlotsAndFreeChain)
{
    slotdir_t d;
    // With no free slot chained, a take hands out the slot at the inode count and raises the
    // count. The first take also has to create the table.
    EXPECT_EQ(d.takeslot(), 0u);
    EXPECT_EQ(d.getcount(), 32u) << "the first inode table";
    for (xword_t i = 1; i < 5; ++i)
        EXPECT_EQ(d.takeslot(), i);
    EXPECT_EQ(d.getinodect(), 5u);
    for (xword_t i = 0; i < 5; ++i)
        d.setslot(i, ucard_t(1000 + i));
    // Giving back the last slot lowers the count from 5 to 4 and leaves the chain alone. The value
    // returned is what the slot held.
    EXPECT_EQ(d.giveslot(4), 1004u) << "the last slot";
    EXPECT_EQ(d.getinodect(), 4u);
    EXPECT_EQ(d.getfreehead(), 0u);
    // A slot below the last stays counted and goes on the front of the chain: slot 1 gets 0, the
    // end mark, and slot 2 then gets 1. Since 0 ends the chain, slot 0 can't be named by a link.
    EXPECT_EQ(d.giveslot(1), 1001u);
    EXPECT_EQ(d.giveslot(2), 1002u);
    EXPECT_EQ(d.getinodect(), 4u);
    EXPECT_EQ(d.getfreehead(), 2u);
    EXPECT_EQ(d.query(pos_t(0, 2)), 1u) << "a free slot names the next one";
    // Takes come off the chain newest first, 2 and then 1. With the chain empty again the next one
    // comes from the count, 4, which rises to 5.
    EXPECT_EQ(d.takeslot(), 2u);
    EXPECT_EQ(d.takeslot(), 1u);
    EXPECT_EQ(d.takeslot(), 4u);
    EXPECT_EQ(d.getinodect(), 5u);

    // 20 elements with 16 slots: fewer than 5 spare, so the table doubles.
    slotdir_t g = loaded(0, std::vector<ucard_t>(16, 64));
    // Loading 16 slots gives bounds 0 to 16, so they are widened to 0 to 19 to leave 4 spare
    // elements. Bounds are inclusive, and the 41 elements after the take are 0 to 40, with 40
    // twice the old 20.
    g.setbounds(0, 19);
    EXPECT_EQ(g.takeslot(), 16u);
    EXPECT_EQ(g.getcount(), 41u);
}

TEST(TableDirectory, PositionsOutsideRaise)
{
    slotdir_t d = loaded(0, {16, 32, 48});
    EXPECT_TRUE(d.isvalid(pos_t(4, 2)));
    // One position is wrong by one slot, as slots 0 to 2 exist, and two are wrong by version.
    // Version 3 is the parent, and its positions are refused as well.
    for (const pos_t& p : {pos_t(4, 3), pos_t(5, 0), pos_t(3, 1)}) {
        EXPECT_FALSE(d.isvalid(p));
        std::string stem;
        EXPECT_EQ(codeof([&] { d.chkisvalid(p); }, &stem), err::nodekind);
        EXPECT_NE(stem.find("podtbd"), std::string::npos);
        EXPECT_EQ(codeof([&] { d.query(p); }), err::nodekind);
    }
    // Slot 3 equals the count and so is the first one outside. The refusal has to come before the
    // count is touched, which is why the count is checked again afterwards.
    EXPECT_EQ(codeof([&] { d.giveslot(3); }), err::nodekind);
    EXPECT_EQ(d.getinodect(), 3u);
}

TEST(TableDirectory, Items)
{
    tbldir_t d;
    xword_t u = 77;
    EXPECT_TRUE(d.getdlsvalue(1, lvalue_t(u)));
    EXPECT_EQ(u, 0u) << "an empty item gives the default value";
    d.setdlsvalue(2, rvalue_t(xword_t(9)));
    EXPECT_TRUE(d.getdlsvalue(2, lvalue_t(u)));
    EXPECT_EQ(u, 9u);
    ucard_t w = 5;
    // The item holds an xword_t, so asking for a ucard_t fails instead of converting, and the
    // caller's variable keeps its 5.
    EXPECT_FALSE(d.getdlsvalue(2, lvalue_t(w)));
    EXPECT_EQ(w, 5u);
    d.setdlsitem(0, union_t(rvalue_t(ucard_t(12))));
    EXPECT_EQ(static_cast<const ucard_t&>(d.getdlsitem(0).getvalue()), 12u);
    EXPECT_EQ(codeof([&] { d.getdlsitem(6); }), err::bounds);
    // Item 2 is the highest one set, so three items are needed. Two more make five, which puts
    // index 4 inside and 5 outside; freedls then falls back to the three, keeping the empty item 1
    // below the last.
    d.makedls(2);
    EXPECT_TRUE(d.hasdls(4));
    EXPECT_FALSE(d.hasdls(5));
    d.freedls();
    EXPECT_TRUE(d.hasdls(2));
    EXPECT_FALSE(d.hasdls(3));
}

TEST(TableDirectory, RecordGoldenBytes)
{
    // The free chain here is 2 -> 1 -> end, so the record must carry head 2 and count 4. Version
    // and parent are then changed from the 4 and 3 that the helper gives.
    slotdir_t d = loaded(2, {0x100010, 0, 1, 0x200020});
    d.setverid(6, 5);
    d.setattr(0x80);
    // Each counter gets a different value, so two counters written in the wrong order would change
    // the expected bytes.
    for (xword_t k = 0; k < tableinfo_t::ncounters; ++k)
        d.getinforef().*tableinfo_t::counters[k] = k + 1;
    d.getinforef().dateline.setaccessednow();
    d.setdlsvalue(1, rvalue_t(xword_t(0xABCD)));
    packetbuf_t pb(bo_little);
    ASSERT_TRUE(d.packinto(pb));
    // The dates come from the clock and can't be written down as fixed bytes. They are serialized
    // on their own and compared with their 60-byte stretch of the record.
    packetbuf_t dates(bo_little);
    ASSERT_TRUE(d.getinfo().dateline.serialize(dates, true));
    ASSERT_EQ(dates.getsize(), 60u);
    const bytes_t all = bytesof(pb);
    ASSERT_EQ(all.size(), 28u + 32u + 60u + 40u);
    EXPECT_EQ(bytes_t(all.begin(), all.begin() + 28),
              hex("06000000 80000000 05000000 02000000 04000000 0000000000000000"));
    // Item 1 shows its value 0xABCD low byte first, as CDAB0000.
    EXPECT_EQ(bytes_t(all.begin() + 28, all.begin() + 60),
              hex("06000000 00000000 08000000 CDAB0000 00000000 00000000 00000000 00000000"));
    EXPECT_EQ(bytes_t(all.begin() + 60, all.begin() + 120), bytesof(dates));
    EXPECT_EQ(bytes_t(all.begin() + 120, all.end()), hex("01000000 02000000 03000000 04000000 05000000"
                                                         "06000000 07000000 08000000 09000000 0A000000"));

    tbldir_t back;
    xword_t pos = 0;
    ASSERT_TRUE(back.unpackfrom(pb, pos));
    EXPECT_EQ(pos, pb.getsize());
    EXPECT_EQ(back.getverid(), 6u);
    EXPECT_EQ(back.getparent(), 5u);
    EXPECT_EQ(back.getattr(), 0x80u);
    EXPECT_EQ(back.getfreehead(), 2u);
    EXPECT_EQ(back.getinodect(), 4u);
    EXPECT_FALSE(back.isloaded()) << "the inode table is read on its own";
    xword_t item = 0;
    EXPECT_TRUE(back.getdlsvalue(1, lvalue_t(item)));
    EXPECT_EQ(item, 0xABCDu);
    for (xword_t k = 0; k < tableinfo_t::ncounters; ++k)
        EXPECT_EQ(back.getinfo().*tableinfo_t::counters[k], k + 1);
    EXPECT_EQ(back.getinfo().dateline.getadate(), d.getinfo().dateline.getadate());
}

// Every cut of a record, and a free-slot head outside the inode count, is
// refused with the directory and the read position unchanged.
TEST(TableDirectory, RecordReaderRefuses)
{
    const packetbuf_t whole = recordof(0, 3);
    // The loop stops short of the full size, so every length tried is a true cut, from the empty
    // buffer to one byte missing.
    for (xword_t n = 0; n < whole.getsize(); ++n) {
        tbldir_t d(9, 8);
        xword_t pos = 0;
        EXPECT_FALSE(d.unpackfrom(packetbuf_t(whole, 0, n), pos)) << n;
        EXPECT_EQ(pos, 0u) << n;
        EXPECT_EQ(d.getverid(), 9u) << n;
    }
    struct case_s {
        xword_t freehead, inodect;
        bool ok;
    };
    // A head must lie below the count, so 3 of 3 fails. Head 0 means no free slot and passes even
    // with a count of 0. Head 2 of 3 passes here because the links behind it are not part of the
    // record.
    for (const case_s& k : {case_s{2, 3, true}, case_s{3, 3, false}, case_s{1, 0, false}, case_s{0, 0, true}}) {
        tbldir_t d(9, 8);
        xword_t pos = 0;
        EXPECT_EQ(d.unpackfrom(recordof(k.freehead, k.inodect), pos), k.ok) << k.freehead << "/" << k.inodect;
        EXPECT_EQ(d.getverid(), k.ok ? 4u : 9u);
    }
}

TEST(TableDirectory, InodePacket)
{
    slotdir_t d = loaded(1, {0x1122334455667788ull, 2, 0, 0x10000});
    EXPECT_EQ(d.getcount(), 5u) << "bounds 0 to the inode count";
    packetbuf_t pb(bo_little);
    ASSERT_TRUE(d.packinodes(pb));
    // Free slots are written as they stand, links included. Only the four counted slots go out,
    // not the fifth element that the bounds allow.
    EXPECT_EQ(bytesof(pb), hex("8877665544332211 0200000000000000 0000000000000000 0000010000000000"));

    // The chain 1 -> 2 -> end, the chain out of the count, a cycle, and a
    // packet one value short.
    struct case_s {
        const char* what;
        xword_t freehead;
        std::vector<ucard_t> slots;
        xword_t count;
        bool ok;
    };
    // The far link 0x100000002 has 2 in its low 32 bits, so it would pass for the good link if it
    // were narrowed before the check. The cycle runs 1 -> 2 -> 1, and the self loop has slot 3
    // naming itself; a reader that merely followed links would not end on either.
    const case_s cases[] = {
        {"good chain", 1, {16, 2, 0, 32}, 4, true},
        {"link past the count", 1, {16, 4, 0, 32}, 4, false},
        {"link far out", 1, {16, 0x100000002ull, 0, 32}, 4, false},
        {"cycle", 1, {16, 2, 1, 32}, 4, false},
        {"self loop", 3, {16, 0, 0, 3}, 4, false},
        {"short packet", 0, {16, 32, 48}, 4, false},
    };
    for (const auto& k : cases) {
        slotdir_t t;
        xword_t pos = 0;
        // Each head is below the count of 4, so the record is accepted and a refusal can come only
        // from the inode packet.
        ASSERT_TRUE(t.unpackfrom(recordof(k.freehead, k.count), pos));
        lepacket_s in;
        for (ucard_t v : k.slots)
            in.u64(v);
        EXPECT_EQ(t.unpackinodes(in.pb), k.ok) << k.what;
        EXPECT_EQ(t.isloaded(), k.ok) << k.what;
    }
    tbldir_t unloaded;
    xword_t pos = 0;
    // The record announces two slots but their table was never read, so there is nothing to write
    // and packinodes must fail.
    ASSERT_TRUE(unloaded.unpackfrom(recordof(0, 2), pos));
    EXPECT_FALSE(unloaded.packinodes(pb));
}

} // namespace brm
