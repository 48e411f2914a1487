// Tests of the stream window buffer: the window's numbers stay consistent
// (bpos and count within the size, the mark raised past them and reset only
// by a move of the file position), byte access within the mark, flags and
// 64-bit positions.
#include "brumel/io/adtsbf.h"
#include "support/common.h"

#include <gtest/gtest.h>

namespace brm {

TEST(StreamWindows, PositionsStayInsideTheWindowAndRaiseTheMark)
{
    strmbuf_t w(100, 0);
    // The position may equal the size, which puts it just behind the last byte; this also raises
    // the mark to 100.
    EXPECT_TRUE(w.setbpos(100));
    EXPECT_FALSE(w.setbpos(101));
    EXPECT_EQ(w.getbpos(), 100u) << "a refused move changes nothing";
    EXPECT_TRUE(w.setbpos(60));
    EXPECT_TRUE(w.backward(20));
    EXPECT_EQ(w.getmark(), 100u) << "the mark never falls with bpos";

    // A fresh window is needed, because the mark of w already stands at 100 and does not come down
    // with bpos.
    strmbuf_t v(100, 0);
    ASSERT_TRUE(v.setbpos(60));
    ASSERT_TRUE(v.backward(20));
    EXPECT_EQ(v.getmark(), 60u);
    // The available part runs from bpos to the mark, 60 - 40 = 20, and the room from bpos to the
    // size, 100 - 40 = 60.
    EXPECT_EQ(v.getavail(), 20u);
    EXPECT_EQ(v.getroom(), 60u);
    EXPECT_FALSE(v.forward(61)) << "more than the room";
    EXPECT_EQ(v.getbpos(), 40u);
    EXPECT_TRUE(v.forward(60));
    EXPECT_EQ(v.getbpos(), 100u);
    EXPECT_FALSE(v.backward(101));
    EXPECT_FALSE(v.setcount(101));
    EXPECT_TRUE(v.stretchcount(30));
    EXPECT_EQ(v.getcount(), 30u);
    EXPECT_TRUE(v.stretchcount(10)) << "stretching never shrinks";
    EXPECT_EQ(v.getcount(), 30u);
}

TEST(StreamWindows, AWindowOverBytesIsValidOnlyOnceItsMarkIsRaised)
{
    const bytes_t fifty(50, 0x5A);
    strmbuf_t w(buffer_t(fifty.data(), 50), 7);
    EXPECT_EQ(w.getcount(), 50u);
    EXPECT_EQ(w.getmark(), 0u);
    // Access is checked against the mark, not the count, so even byte 0 is out of bounds while 50
    // bytes are counted.
    EXPECT_EQ(codeof([&] { w.getbyte(0); }), err::bounds);
    w.setfpos(7);
    EXPECT_EQ(w.getmark(), 0u) << "the same fpos leaves the mark";
    w.setfpos(8);
    EXPECT_EQ(w.getmark(), 50u) << "a move takes the larger of count and bpos";
    EXPECT_EQ(w.getbyte(49), 0x5A);
    EXPECT_EQ(codeof([&] { w.getbyte(50); }), err::bounds);
    w.setbyte(3, 0x11);
    EXPECT_EQ(w.getbyte(3), 0x11);
    // The window works on bytes of its own: the write does not reach the vector it was built from.
    EXPECT_EQ(fifty[3], 0x5A);
    // The end is the file position plus the count, 8 + 50.
    EXPECT_EQ(w.getendp(), 58u);
}

TEST(StreamWindows, TheSameFilePositionKeepsAHigherMark)
{
    strmbuf_t w(100, 5);
    ASSERT_TRUE(w.setbpos(80));
    ASSERT_TRUE(w.setbpos(10));
    ASSERT_TRUE(w.setcount(20));
    w.setfpos(5);
    // The mark stays at 80, above the count of 20 and the bpos of 10, because the file position
    // did not change.
    EXPECT_EQ(w.getmark(), 80u);
    EXPECT_TRUE(w.setfbpos(9, 15));
    EXPECT_EQ(w.getmark(), 20u) << "a move lowers the mark to the larger of count and bpos";
    EXPECT_EQ(w.getfpos(), 9u);
    // The new bpos is checked against the size of 100 before the file position is touched, so the
    // two change together or not at all.
    EXPECT_FALSE(w.setfbpos(1, 101)) << "a refused bpos moves nothing";
    EXPECT_EQ(w.getfpos(), 9u);
}

TEST(StreamWindows, FlagsAndWidePositions)
{
    strmbuf_t w(4, 0xFFFFFFFFull);
    // The flags fill one 32-bit word, so 31 is the highest index and 32 is refused instead of
    // shifted out.
    EXPECT_EQ(codeof([&] { w.getflag(32); }), err::bounds);
    EXPECT_EQ(codeof([] { strmbuf_t::getmask(40); }), err::bounds);
    w.setflag(31, true);
    EXPECT_EQ(w.getflags(), 0x80000000u);
    EXPECT_TRUE(w.getflag(31));
    w.setflag(31, false);
    EXPECT_EQ(w.getflags(), 0u);
    ASSERT_TRUE(w.setbpos(1));
    // 0xFFFFFFFF + 1 needs 33 bits; a sum in 32 bits would wrap to 0.
    EXPECT_EQ(w.getpos(), 0x100000000ull);
    w.setsize(8);
    EXPECT_EQ(w.getsize(), 8u);
    EXPECT_EQ(w.getbpos(), 1u) << "resizing leaves the numbers";
}

TEST(StreamWindows, ComparedByTheirBytesAlone)
{
    const bytes_t a = hex("01 02"), b = hex("01 03");
    // y differs from x in its file position, and in its bpos after the next line, while z differs
    // in its last byte.
    strmbuf_t x(buffer_t(a.data(), 2), 0), y(buffer_t(a.data(), 2), 99), z(buffer_t(b.data(), 2), 0);
    ASSERT_TRUE(y.setbpos(1));
    EXPECT_TRUE(x.comparewith(y).eq());
    EXPECT_TRUE(x.comparewith(z).lt());
}

} // namespace brm
