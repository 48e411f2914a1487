// Tests of the position classes: nil rules, comparison, the 64-bit split,
// and their serialized forms in both byte orders.
#include "brumel/core/adtpos.h"
#include "brumel/core/adtpkt.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <type_traits>
#include <vector>

namespace brm {
namespace {

TEST(Positions, NilRules)
{
    EXPECT_TRUE(pos_t().isnil());
    // One all-ones word in either half is enough to make a position nil, while 0:0 is an ordinary
    // position.
    EXPECT_TRUE(pos_t(7, 0xFFFFFFFF).isnil());
    EXPECT_TRUE(pos_t(0xFFFFFFFF, 7).isnil());
    EXPECT_FALSE(pos_t(0, 0).isnil());
    // Each check is named for the state it demands, so chkisnil raises nodekind on a position that
    // is not nil. codeof gives 0 when the check passes.
    EXPECT_EQ(codeof([] { pos_t(0, 0).chkisnil(); }), err::nodekind);
    EXPECT_EQ(codeof([] { pos_t().chkisnotnil(); }), err::nodekind);
    EXPECT_EQ(codeof([] { pos_t(1, 2).chkisnotnil(); }), 0u);

    // There are two nil forms of poslot_t: nil() carries slot 0, while nilify() leaves the slot
    // all ones. Both answer isnil() but compare unequal, so test for nil with isnil() and not by
    // comparing with nil().
    poslot_t cleared(3, 4, 5);
    cleared.nilify();
    EXPECT_TRUE(poslot_t::nil().isnil());
    EXPECT_TRUE(cleared.isnil());
    EXPECT_EQ(poslot_t::nil().getslot(), 0u);
    EXPECT_EQ(cleared.getslot(), 0xFFFFFFFFu);
    EXPECT_NE(poslot_t::nil(), cleared);

    EXPECT_TRUE(pospos_t(pos_t(), pos_t(1, 1)).isnil()) << "only the high position counts";
    EXPECT_FALSE(pospos_t(pos_t(1, 1), pos_t()).isnil());

    int cell = 0;
    // A null address with a nonzero offset is a state of its own: odd, and not nil.
    EXPECT_TRUE(hdloff_t(nullptr, 12).isodd());
    EXPECT_FALSE(hdloff_t(nullptr, 12).isnil());
    EXPECT_TRUE(hdloff_t().isnil());
    // The offset counts bytes, hence the cast before adding; 12 added to an int pointer would move
    // twelve ints.
    EXPECT_EQ(hdloff_t(&cell, 12).getloc(), reinterpret_cast<const word1_t*>(&cell) + 12);
    EXPECT_EQ(codeof([&] { hdloff_t(&cell, 0).chkisnil(); }), err::nodekind);
    EXPECT_TRUE(ptroff_t(nullptr, 1).isodd());
    const hdloff_t asread = ptroff_t(&cell, 3);
    EXPECT_EQ(asread, hdloff_t(&cell, 3));
}

TEST(Positions, SixtyFourBitSplit)
{
    // The upper 32 bits become the segment and the lower 32 the offset.
    const pos_t p(ucard_t(0x0000000500000009ull));
    EXPECT_EQ(p.getsegment(), 5u);
    EXPECT_EQ(p.getoffset(), 9u);
    EXPECT_EQ(p.getascard(), 0x0000000500000009ull);
    // This overload returns the segment and stores the offset through its argument; starting from
    // 0 shows that the 9 was really written.
    xword_t off = 0;
    EXPECT_EQ(p.getsegment(off), 5u);
    EXPECT_EQ(off, 9u);
}

TEST(Positions, Comparison)
{
    // Some rows guard against narrower or signed compares. As a signed word 0x80000000 would be
    // negative and sort below 1, and the spot 0x100000000 has a low word of 0, so a 32-bit compare
    // would put it below 0xFFFFFFFF.
    struct {
        const char* why;
        bias_t got;
        cmp_t want;
    } const cases[] = {
        {"segment decides first", pos_t(1, 9).comparewith(pos_t(2, 0)), cmp_lt},
        {"then the offset", pos_t(2, 5).comparewith(pos_t(2, 4)), cmp_gt},
        {"equal", pos_t(2, 5).comparewith(pos_t(2, 5)), cmp_eq},
        {"words are unsigned", pos_t(0x80000000, 0).comparewith(pos_t(1, 0)), cmp_gt},
        {"a nil position sorts after smaller segments", pos_t().comparewith(pos_t(7, 7)), cmp_gt},
        {"slots that differ are not ordered", poslot_t(1, 1, 1).comparewith(poslot_t(1, 1, 2)), cmp_nd},
        {"equal slots compare by position", poslot_t(1, 1, 2).comparewith(poslot_t(1, 2, 2)), cmp_lt},
        {"pospos: high first", pospos_t(1, 0, 9, 9).comparewith(pospos_t(2, 0, 0, 0)), cmp_lt},
        {"pospos: then low", pospos_t(1, 0, 9, 9).comparewith(pospos_t(1, 0, 0, 0)), cmp_gt},
        {"spot as 64 bits", spoff_t(0x100000000ull, 0).comparewith(spoff_t(0xFFFFFFFFull, 9)), cmp_gt},
        {"spot then offset", spoff_t(5, 1).comparewith(spoff_t(5, 2)), cmp_lt},
        {"handle address first", hdloff_t(reinterpret_cast<const void*>(16), 0)
                                     .comparewith(hdloff_t(reinterpret_cast<const void*>(32), 0)),
         cmp_lt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got.getcmp(), c.want) << c.why;
    // Unordered still means unequal: the pair that yields cmp_nd above must satisfy !=.
    EXPECT_NE(poslot_t(1, 1, 1), poslot_t(1, 1, 2));
}

// The form of each class in big-endian order; little-endian reverses each
// field.
TEST(Positions, SerializedFormsInBothOrders)
{
    int cell = 0;
    const uintptr_t addr = reinterpret_cast<uintptr_t>(&cell);
    // The address of a local is not known in advance, so the expected bytes are derived from it.
    // Only the low 32 bits are used, matching the 4-byte handle field; a low word of 0x12345678
    // gives 12 34 56 78.
    const word1_t a0 = word1_t(addr >> 24), a1 = word1_t(addr >> 16), a2 = word1_t(addr >> 8), a3 = word1_t(addr);
    struct {
        const char* why;
        // A callable lets one row write the same value twice, once into each buffer.
        std::function<bool(packetbuf_t&)> write;
        bytes_t big;
        bytes_t little;
    } const cases[] = {
        {"pos_t: segment then offset", [](packetbuf_t& pb) { return pos_t(0x01020304, 0x05060708).serialize(pb, true); },
         {1, 2, 3, 4, 5, 6, 7, 8}, {4, 3, 2, 1, 8, 7, 6, 5}},
        {"poslot_t: pos then slot", [](packetbuf_t& pb) { return poslot_t(1, 2, 3).serialize(pb, true); },
         {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}},
        {"pospos_t: hi then lo", [](packetbuf_t& pb) { return pospos_t(1, 2, 3, 4).serialize(pb, true); },
         {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4}, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}},
        {"spoff_t: 8-byte spot, 4-byte offset",
         [](packetbuf_t& pb) { return spoff_t(0x0102030405060708ull, 9).serialize(pb, true); },
         {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 9}, {8, 7, 6, 5, 4, 3, 2, 1, 9, 0, 0, 0}},
        {"hdloff_t: 4-byte handle, 4-byte offset",
         [&](packetbuf_t& pb) { return hdloff_t(&cell, 2).serialize(pb, true); }, {a0, a1, a2, a3, 0, 0, 0, 2},
         {a3, a2, a1, a0, 2, 0, 0, 0}},
        {"ptroff_t: a nil one is eight zero bytes", [](packetbuf_t& pb) { return ptroff_t().serialize(pb, true); },
         {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // The buffer's byte order decides the layout, not the value or its serialize call.
        packetbuf_t big(bo_big), little(bo_little);
        ASSERT_TRUE(c.write(big)) << c.why;
        ASSERT_TRUE(c.write(little)) << c.why;
        EXPECT_EQ(bytesof(big), c.big) << c.why;
        // Reversal works on whole fields, so the 8-byte spot turns around as one unit and not as
        // two words.
        EXPECT_EQ(bytesof(little), c.little) << c.why;
    }
    packetbuf_t pb(bo_big);
    // With false as second argument serialize refuses and appends nothing, which the hasdata check
    // confirms.
    EXPECT_FALSE(pos_t(1, 2).serialize(pb, false));
    EXPECT_FALSE(spoff_t().serialize(pb, false));
    EXPECT_FALSE(pb.hasdata());
}

// Writes one value, reads it back into a differently set object, and checks
// that every truncation fails without changing the target.
template <class T>
void roundtrip(const T& v, const T& other)
{
    for (byteorder_t order : {bo_big, bo_little}) {
        packetbuf_t pb(order);
        // A failed ASSERT leaves only this helper, so the calling test goes on with its next type.
        ASSERT_TRUE(v.serialize(pb, true));
        // Starting from a different value exposes a read that reports success without storing
        // anything.
        T back = other;
        xword_t pos = 0;
        ASSERT_TRUE(back.deserialize(pb, pos));
        EXPECT_EQ(pos, pb.getsize());
        EXPECT_EQ(back, v);
        // The cuts run from an empty buffer to one byte short. For an 8-byte pos_t, a cut at 4
        // holds a complete segment but no offset, so a reader must not store the first field
        // before the last has been read.
        for (xword_t cut = 0; cut < pb.getsize(); ++cut) {
            const packetbuf_t part(pb, 0, cut);
            T kept = other;
            pos = 0;
            // The prefix is wrapped again with the explicit order so that it is read the way it
            // was written.
            EXPECT_FALSE(kept.deserialize(packetbuf_t(part.getbuffer(), order), pos)) << "cut at " << cut;
            EXPECT_EQ(kept, other) << "a failed read keeps the old value";
        }
    }
}

TEST(Positions, AddressesReadBackAreTokensThatCompareAndPrint)
{
    // is_convertible covers implicit conversions only, so these asserts do not rule out an
    // explicit one.
    static_assert(!std::is_convertible_v<addrtok_t, const void*>, "a token never becomes a pointer");
    static_assert(!std::is_convertible_v<hdloff_t, const void*> && !std::is_convertible_v<ptroff_t, void*>);

    int cell = 0;
    const uintptr_t at = reinterpret_cast<uintptr_t>(&cell);
    packetbuf_t pb(bo_little);
    ASSERT_TRUE(ptroff_t(&cell, 5).serialize(pb, true));
    ptroff_t back;
    xword_t pos = 0;
    ASSERT_TRUE(back.deserialize(pb, pos));
    // The field holds 32 bits, so an address such as 0x7FFF00001234ABCD comes back as 0x1234ABCD.
    // The expected value is therefore built from the low word and not from the original pointer.
    EXPECT_EQ(back.getptr(), addrtok_t::fromlow(xword_t(at))) << "the low word of the address, as a token";
    EXPECT_EQ(back.getptr().getbits(), ucard_t(uint32_t(at)));
    EXPECT_EQ(back.getloc(), addrtok_t::fromlow(xword_t(at)).plus(5));

    struct row {
        addrtok_t token;
        const char* text;
        const char* why;
    };
    // The last row needs a 64-bit uintptr_t; a narrower one would drop the upper half and change
    // the text.
    const row rows[] = {
        {addrtok_t(), "0x0", "null"},
        {addrtok_t::fromlow(0x0BADF00D), "0xbadf00d", "a read-back word, no leading zeros"},
        {addrtok_t(reinterpret_cast<const void*>(uintptr_t(0x7FFF00001234ABCDull))), "0x7fff00001234abcd",
         "a whole 64-bit address"},
    };
    for (const row& r : rows) {
        std::ostringstream out;
        out << r.token;
        EXPECT_EQ(out.str(), r.text) << r.why;
    }
    EXPECT_NE(addrtok_t::fromlow(1), addrtok_t::fromlow(2));
    EXPECT_EQ(addrtok_t(nullptr), addrtok_t());
}

TEST(Positions, FormsReadBackAndTruncationsKeepTheTarget)
{
    roundtrip(pos_t(0xDEADBEEF, 3), pos_t(1, 1));
    roundtrip(poslot_t(4, 5, 6), poslot_t(1, 1, 1));
    roundtrip(pospos_t(1, 2, 3, 4), pospos_t(9, 9, 9, 9));
    // The two halves of the spot differ, so swapping or losing one would show.
    roundtrip(spoff_t(0xFFFFFFFF00000001ull, 2), spoff_t(1, 1));
    // These addresses fit in 32 bits on purpose: a wider one would lose its upper half in the
    // stream and fail the equality check in roundtrip.
    roundtrip(hdloff_t(reinterpret_cast<const void*>(uintptr_t(0x12345678)), 9), hdloff_t());
    roundtrip(ptroff_t(reinterpret_cast<void*>(uintptr_t(0x0BADF00D)), 9), ptroff_t());
}

} // namespace
} // namespace brm
