// Tests of bit strings: construction from text and numbers, the numeric and
// text views, comparison as unsigned numbers, sub-strings, shifts and
// rotations, searches and counts, removal, insertion and pattern
// replacement, sharing, and the checks that raise. Bit strings are written
// as their text, the highest position first.
#include "brumel/containers/adtbit.h"

#include "brumel/core/adtpkt.h"
#include "brumel/containers/adtstr.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

namespace brm {
namespace {

constexpr xword_t npos = bitstr_t::npos;

// The last character is position 0, so "110" has its only 0 at position 0. Empty text raises
// err::bounds.
bitstr_t bs(const char* text) { return bitstr_t(string_t(strhdl_t(text, 1, 0))); }

// A string of no bits prints as a marker, which keeps it apart from any real text in a failure
// message.
std::string txt(const bitstr_t& b)
{
    if (b.getsize() == 0)
        return "<none>";
    const string_t s = b.gettext();
    std::string out;
    for (xword_t i = 0; i < s.getlength(); ++i)
        out += char(s[i]);
    return out;
}

TEST(BitString, ConstructionAndViews)
{
    EXPECT_EQ(txt(bs("1x01")), "1001") << "a character other than 0 and 1 leaves its bit 0";
    EXPECT_EQ(bs("1x01").getsize(), 4u);

    // A string made from a number has 32 bits whatever the value, so leading zeros are part of it.
    const bitstr_t five(xword_t(5));
    EXPECT_EQ(five.getsize(), 32u);
    EXPECT_EQ(five.getval(), 5u);

    bitstr_t eight(8, false);
    eight.setbit(true, 0, 1);
    EXPECT_EQ(txt(eight), "00000001");

    EXPECT_EQ(bitstr_t(64, true).getval(0, 5), 31u);
    EXPECT_EQ(codeof([] { bitstr_t(64, true).getval(0, 33); }), err::bounds) << "33 bits of a 64-bit string";
    EXPECT_EQ(bitstr_t(20, true).getval(0, 33), 0xFFFFFu) << "the count is cut to the end before the 32-bit test";

    bitstr_t v(12, false);
    // 0xABC ends in the byte 0xBC, 10111100. Placed at positions 2 to 9 of twelve, it leaves two
    // zeros on each side, and the higher digit A is dropped.
    v.setval(0xABC, 2, 8);
    EXPECT_EQ(txt(v), "001011110000") << "the lowest 8 bits of the value from position 2";
    EXPECT_EQ(v.getval(2, 8), 0xBCu);

    EXPECT_EQ(txt(bitstr_t(bs("10"), 3)), "101010");
    EXPECT_EQ(txt(bitstr_t(bs("11"), bs("00"))), "1100") << "join puts the first operand's text first";
    // Start and count are positions from the low end: 1 to 3 of 110010 hold 1, 0, 0, which read
    // 001 from the top.
    EXPECT_EQ(txt(bitstr_t(bs("110010"), 1, 3)), "001");

    EXPECT_EQ(codeof([] { bitstr_t(0, true); }), err::bounds);
    EXPECT_EQ(codeof([] { bs(""); }), err::bounds);
    EXPECT_EQ(codeof([] { bitstr_t(bs("1"), 0); }), err::bounds);
    // Only a default-made string may have no bits, and reading it raises err::nodata, not the
    // err::bounds of a position past the end.
    EXPECT_EQ(codeof([] { bitstr_t().getbit(0); }), err::nodata);
    EXPECT_EQ(codeof([] { bs("101").getbit(3); }), err::bounds);
    EXPECT_EQ(codeof([] { bs("101").setbit(true, 3, 1); }), err::bounds);
    // A count of zero raises here, while remove takes it as no change.
    EXPECT_EQ(codeof([] { bs("101").setbit(true, 0, 0); }), err::bounds);
}

TEST(BitString, ComparesAsUnsignedNumbers)
{
    // Equal does not mean identical: "0001" and "1" compare equal though their sizes are 4 and 1.
    struct Case {
        const char* a;
        const char* b;
        cmp_t want;
        const char* why;
    } cases[] = {
        {"0001", "1", cmp_eq, "leading zeros do not count"},
        {"10", "01", cmp_gt, "the highest differing bit decides"},
        {"01", "10", cmp_lt, "the mirror"},
        {"1000", "111", cmp_gt, "a longer string with a high 1"},
        {"0", "0000", cmp_eq, "zero of any length"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bs(c.a).comparewith(bs(c.b)).getcmp(), c.want) << c.a << " vs " << c.b << ": " << c.why;
    const bitstr_t x = bs("1011");
    EXPECT_TRUE(x.comparewith(x).eq());
    EXPECT_FALSE(bs("11") > bs("011"));
    EXPECT_TRUE(bs("100") > bs("011"));
}

// Shifts and rotations take a start position and a distance, and bits on the far side of the start
// stay put. Shifting 1011 left from 1 by 5 clears positions 1 to 3 and keeps bit 0, giving 0001.
// Rotating 1101 right from 2 turns only the low 101 into 110, giving 1110. Counts past the end are
// cut, and a rotation by 5 over four bits equals one by 1.
TEST(BitString, EditsGiveTheExpectedText)
{
    using Edit = std::function<bitstr_t(bitstr_t)>;
    // With overlapping matches the two 0111 rows differ in the pair they take: 11 to 100 replaces
    // the high pair, giving 0 100 1, while 11 to 0 replaces the low pair, giving 0 1 0. Removing
    // 11 from 1111 would leave no bits, so nothing is removed and the count is 0.
    struct Case {
        const char* in;
        // Each edit gets its own copy and returns it. Some rows pass the string to itself, so an
        // edit must cope with its source being its target.
        Edit edit;
        // For operands of unequal size, |= grows the target to the longer one, while &= leaves the
        // bits above a shorter operand alone: 1011 with 01 gives 1001, not 0001.
        const char* want;
    } cases[] = {
        {"110010", [](bitstr_t b) { return b.left(3); }, "110"},
        {"110010", [](bitstr_t b) { return b.right(3); }, "010"},
        {"110010", [](bitstr_t b) { return b.mid(2); }, "1100"},
        {"110010", [](bitstr_t b) { return b.mid(1, 3); }, "001"},
        {"110010", [](bitstr_t b) { return b.left(99); }, "110010"},
        {"1011", [](bitstr_t b) { b.shiftlt(0, 1, false); return b; }, "0110"},
        {"1011", [](bitstr_t b) { b.shiftrt(3, 1, true); return b; }, "1101"},
        {"1011", [](bitstr_t b) { b.shiftlt(1, 5, false); return b; }, "0001"},
        {"1011", [](bitstr_t b) { b.shiftrt(2, 3, false); return b; }, "1000"},
        {"1001", [](bitstr_t b) { b.rotatelt(0, 1); return b; }, "0011"},
        {"1001", [](bitstr_t b) { b.rotatelt(0, 5); return b; }, "0011"},
        {"1001", [](bitstr_t b) { b.rotatert(3, 1); return b; }, "1100"},
        {"1101", [](bitstr_t b) { b.rotatert(2, 1); return b; }, "1110"},
        {"1001", [](bitstr_t b) { b.flip(); return b; }, "0110"},
        {"1001", [](bitstr_t b) { b.flip(1, 9); return b; }, "0111"},
        {"1001", [](bitstr_t b) { return ~b; }, "0110"},
        {"1100", [](bitstr_t b) { b.reverse(); return b; }, "0011"},
        {"110", [](bitstr_t b) { b.extend(2, true); return b; }, "11110"},
        {"101", [](bitstr_t b) { b.insert(1, bs("00")); return b; }, "10001"},
        {"101", [](bitstr_t b) { b.insert(0, b); return b; }, "101101"},
        {"101", [](bitstr_t b) { b.append(b); return b; }, "101101"},
        {"101", [](bitstr_t b) { b += bs("0"); return b; }, "0101"},
        {"10110", [](bitstr_t b) { b.remove(1, 2); return b; }, "100"},
        {"10110", [](bitstr_t b) { b.remove(3, 9); return b; }, "110"},
        {"0000", [](bitstr_t b) { b.replace(1, 5, bs("11")); return b; }, "0110"},
        {"1111", [](bitstr_t b) { EXPECT_EQ(b.removeach(bs("11")), 0u); return b; }, "1111"},
        {"11011", [](bitstr_t b) { EXPECT_EQ(b.removeach(bs("11")), 2u); return b; }, "0"},
        {"101", [](bitstr_t b) { EXPECT_EQ(b.replaceach(bs("1"), bs("00")), 2u); return b; }, "00000"},
        {"1111", [](bitstr_t b) { EXPECT_EQ(b.replaceach(bs("11"), bs("0")), 2u); return b; }, "00"},
        {"0111", [](bitstr_t b) { EXPECT_EQ(b.replaceach(bs("11"), bs("100")), 1u); return b; },
         "01001"},
        {"0111", [](bitstr_t b) { EXPECT_EQ(b.replaceach(bs("11"), bs("0")), 1u); return b; }, "010"},
        {"1010", [](bitstr_t b) { EXPECT_EQ(b.replaceach(bs("11"), bs("0")), 0u); return b; }, "1010"},
        {"1010", [](bitstr_t b) { b |= bs("10101"); return b; }, "11111"},
        {"1010", [](bitstr_t b) { b &= bs("10"); return b; }, "1010"},
        {"1011", [](bitstr_t b) { b &= bs("01"); return b; }, "1001"},
        {"1010", [](bitstr_t b) { b ^= std::as_const(b); return b; }, "0000"},
        {"1010", [](bitstr_t b) { return b ^ bs("111"); }, "1101"},
        {"1", [](bitstr_t b) { b.settext(string_t(strhdl_t("10", 1, 0)), 0, 1); return b; }, "0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(txt(c.edit(bs(c.in))), c.want) << "on " << c.in;
}

// The start is the lowest position allowed in both directions: find returns the lowest match from
// there up, rfind the highest.
TEST(BitString, SearchesAndCounts)
{
    EXPECT_EQ(bs("1000").find(true, 0), 3u);
    EXPECT_EQ(bs("1001").rfind(true, 0), 3u);
    EXPECT_EQ(bs("0001").rfind(true, 1), npos) << "the only 1 lies below start";
    EXPECT_EQ(bs("101").find(bs("1101"), 0), npos) << "a pattern longer than the string";
    // The pattern sits at positions 1 and 4. Starting at 2 rules out the first, although its upper
    // bit lies at 2.
    EXPECT_EQ(bs("0110110").find(bs("11"), 2), 4u);
    EXPECT_EQ(bs("0110110").rfind(bs("11"), 0), 4u);
    // A start past the end finds nothing and does not raise.
    EXPECT_EQ(bs("0110110").find(bs("11"), 9), npos);
    EXPECT_EQ(bs("111").counteach(bs("11")), 2u) << "overlapping occurrences count";
    const bitstr_t self = bs("1011");
    EXPECT_EQ(self.counteach(self), 1u);
    EXPECT_EQ(bs("1011").counteach(true), 3u);
    // 77 bits leave three spare bits in the last byte; a count over whole bytes could take them
    // for zeros.
    EXPECT_EQ(bitstr_t(77, true).counteach(false), 0u);
    EXPECT_EQ(bitstr_t(77, true).counteach(true), 77u);
    EXPECT_TRUE(bitstr_t(19, true).isallone());
    EXPECT_FALSE(bs("1101").isallone());
    EXPECT_TRUE(bs("0000").isallzero());
    // The count of 9 is cut to positions 2 and 3, which are both 1.
    EXPECT_TRUE(bs("1100").testrange(true, 2, 9));
}

TEST(BitString, CountChangesAndStorage)
{
    bitstr_t b = bs("10110");
    EXPECT_EQ(codeof([&] { b.remove(0, 5); }), err::bounds) << "removing every bit";
    EXPECT_EQ(codeof([&] { b.remove(0, 10); }), err::bounds) << "a count cut to every bit";
    // Removing nothing is allowed and returns the unchanged size.
    EXPECT_EQ(b.remove(2, 0), 5u);
    EXPECT_EQ(txt(b), "10110") << "failed checks leave the string as it was";

    // Truncating keeps the low positions, so 10110 becomes 10.
    b.truncate(2);
    EXPECT_EQ(txt(b), "10");
    b.setsize(5);
    EXPECT_EQ(txt(b), "10110") << "setsize does not clear the bits it brings back";
    EXPECT_EQ(codeof([&] { b.setsize(0); }), err::bounds);
    EXPECT_EQ(codeof([&] { b.truncate(0); }), err::bounds);
    // Adding this count to 5 would wrap a 32-bit size round to 4, so it has to be refused before
    // the sum is used.
    EXPECT_EQ(codeof([&] { b.extend(0xFFFFFFFFu, false); }), err::bounds);

    const bitstr_t shared = b;
    // The copy shares storage until this write, which must first give b bits of its own.
    b.setbit(false, 0, 5);
    EXPECT_EQ(txt(shared), "10110") << "a copy keeps its bits when the original is written";
    EXPECT_EQ(txt(b), "00000");
    EXPECT_EQ(txt(bitstr_t::sample()), std::string(32, '0'));
}

TEST(BitString, ByteForm)
{
    // Thirteen bits need two bytes. The low eight, 00001011, make 0x0B and the upper five, 10000,
    // make 0x10, so the low byte comes first even in a big-endian buffer.
    const bitstr_t b = bs("1000000001011");
    packetbuf_t buf(bo_big);
    // The call with false must write nothing, or the size check below would find more than six
    // bytes.
    EXPECT_FALSE(b.serialize(buf, false));
    ASSERT_TRUE(b.serialize(buf, true));
    // count 13 as a big-endian word, then the two bit bytes as stored.
    const word1_t want[] = {0x00, 0x00, 0x00, 0x0D, 0x0B, 0x10};
    ASSERT_EQ(buf.getsize(), sizeof want);
    for (xword_t i = 0; i < sizeof want; ++i)
        EXPECT_EQ(buf.getash(0)[i], want[i]) << "byte " << i;

    bitstr_t back = bs("1");
    xword_t pos = 0;
    ASSERT_TRUE(back.deserialize(buf, pos));
    EXPECT_EQ(pos, 6u);
    EXPECT_EQ(txt(back), "1000000001011");

    // Cuts 0 to 3 break the count and cuts 4 and 5 break the bits, so both stages of the read must
    // fail without touching the target.
    for (xword_t cut = 0; cut < buf.getsize(); ++cut) {
        bitstr_t kept = bs("11");
        xword_t at = 0;
        EXPECT_FALSE(kept.deserialize(packetbuf_t(buf, 0, cut), at)) << "cut at " << cut;
        EXPECT_EQ(txt(kept), "11") << "a failed read changes nothing";
    }
    packetbuf_t huge(bo_big);
    // The buffer holds just this count and no bit bytes, so the read has to compare the two before
    // it makes room.
    const xword_t big = 0xFFFFFFF0u;
    huge.packfrom(rvalue_t(&big, tid_xword), true);
    xword_t at = 0;
    EXPECT_FALSE(back.deserialize(huge, at)) << "a count beyond the bytes at hand";

    packetbuf_t zero(bo_big);
    ASSERT_TRUE(bitstr_t().serialize(zero, true));
    EXPECT_EQ(zero.getsize(), 4u);
    at = 0;
    // The four bytes are complete, so this is not a short read returning false: a count of zero
    // raises, although serialize wrote it.
    EXPECT_EQ(codeof([&] { back.deserialize(zero, at); }), err::bounds) << "a string of no bits";
}

} // namespace
} // namespace brm
