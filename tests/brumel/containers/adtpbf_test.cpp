// Tests of slot pools: the order in which a pool buffer hands out and takes
// back its slots, zero-filled slots, the block's life with and without the
// liberal mark, the parameter checks, the handle test, and a growable pool
// that appends a buffer when its first one is full.
#include "brumel/containers/adtpbf.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <vector>

namespace brm {
namespace {

// Looks at single bytes, so it fits slots of whatever size; with n of 0 the answer is true.
bool allzero(const void* p, xword_t n)
{
    for (xword_t i = 0; i < n; ++i)
        if (static_cast<const word1_t*>(p)[i] != 0)
            return false;
    return true;
}

TEST(PoolBuffer, HandsOutInOrderAndTakesBackLastInFirstOut)
{
    // A count of 0 stands for the maximum of 255 slots, which the loop below uses up.
    poolbuf_t pb(8, 0, false);
    std::vector<void*> slots;
    for (xword_t i = 0; i < 255; ++i) {
        void* p = pb.acquire();
        ASSERT_NE(p, nullptr) << i;
        EXPECT_TRUE(allzero(p, 8)) << "slot " << i << " comes zero-filled";
        if (i > 0) {
            // Slots lie back to back from the block's start: slot 2 begins at byte 16, slot 254 at
            // byte 2032.
            EXPECT_EQ(static_cast<word1_t*>(p) - static_cast<word1_t*>(slots[0]), ptrdiff_t(8 * i));
        }
        // Makes the slot dirty, so that the zero check after a release and a new acquire proves
        // something.
        static_cast<word1_t*>(p)[3] = 0xAB;
        slots.push_back(p);
    }
    EXPECT_EQ(pb.acquire(), nullptr) << "the 256th acquire";
    EXPECT_EQ(pb.getused(), 255u);

    // Release nils the pointer it is given, so copies are passed and the vector keeps the
    // addresses for the later comparisons.
    void* five = slots[5];
    void* nine = slots[9];
    ASSERT_TRUE(pb.release(five));
    EXPECT_EQ(five, nullptr) << "a released pointer is nilled";
    ASSERT_TRUE(pb.release(nine));
    EXPECT_EQ(pb.acquire(), slots[9]) << "last in, first out";
    void* again = pb.acquire();
    EXPECT_EQ(again, slots[5]);
    EXPECT_TRUE(allzero(again, 8)) << "a released slot is zero-filled again";

    void* twice = slots[7];
    // Keeps the address after release has nilled the other pointer, which allows a second release
    // of the same slot to be tried.
    void* copy = twice;
    ASSERT_TRUE(pb.release(twice));
    EXPECT_FALSE(pb.release(twice)) << "the nilled pointer";
    EXPECT_FALSE(pb.release(copy)) << "a slot no longer handed out";
    int outside = 0;
    void* stranger = &outside;
    EXPECT_FALSE(pb.release(stranger));
    // All 255 slots were in use again before slot 7 went back. The three refused releases must not
    // change the count.
    EXPECT_EQ(pb.getavail(), 1u);
}

TEST(PoolBuffer, TheBlockComesAndGoes)
{
    for (bool liberal : {false, true}) {
        poolbuf_t pb(4, 3, false);
        pb.setliberal(liberal);
        void* a = pb.acquire();
        void* b = pb.acquire();
        // Remembers the address, because a is nilled on release. It goes back after b, so a
        // liberal pool must hand it out first.
        void* first = a;
        pb.release(b);
        pb.release(a);
        EXPECT_EQ(pb.hasdata(), liberal) << "the last slot back frees the block unless liberal";
        void* c = pb.acquire();
        // Without the mark the new block may lie anywhere, so the test asks just whether the
        // handle falls inside it.
        if (liberal)
            EXPECT_EQ(c, first) << "the most recently released slot";
        else
            EXPECT_EQ(pb.testhandle(c).getcmp(), cmp_eq) << "slot 0 of a new block";
    }

    poolbuf_t pb(4, 2, false);
    void* p = pb.acquire();
    static_cast<word1_t*>(p)[1] = 7;
    pb.releaseall();
    EXPECT_EQ(pb.getavail(), 2u);
    EXPECT_TRUE(allzero(pb.acquire(), 4));
    // The slot size becomes 16 and the count stays 2, so the buffer spans 2 * 16 = 32 bytes. The
    // old block is given up at once.
    pb.reset(16, 0);
    EXPECT_FALSE(pb.hasdata());
    EXPECT_EQ(pb.getnbytes(), 32u) << "a count of 0 keeps the count";

    const word1_t* start = static_cast<word1_t*>(pb.acquire());
    // The last byte of the block is at offset 31. Offset 32 still compares equal, and the first
    // offset reported as beyond is 33.
    EXPECT_EQ(pb.testhandle(start + 32).getcmp(), cmp_eq) << "the end address counts as inside";
    EXPECT_EQ(pb.testhandle(start + 33).getcmp(), cmp_gt);
    EXPECT_EQ(pb.testhandle(start - 1).getcmp(), cmp_lt);

    // A count may be 0 to 255, and a slot size of 0 is refused by the constructor.
    EXPECT_EQ(codeof([] { poolbuf_t(8, 256, false); }), err::bounds);
    EXPECT_EQ(codeof([] { poolbuf_t(0, 10, false); }), err::bounds);
    EXPECT_EQ(poolbuf_t(8, 0, false).getavail(), 255u);
    EXPECT_EQ(codeof([&] { pb.reset(0, 300); }), err::bounds);
    EXPECT_EQ(pb.getused(), 1u) << "a failed reset changes nothing";
}

TEST(PoolBuffer, CopiesShareOnlyWhenSharable)
{
    poolbuf_t shared(4, 4, true);
    shared.acquire();
    const poolbuf_t a(shared);
    // Buffers compare equal when they use the same block, so this tells a shared copy from a
    // private one.
    EXPECT_EQ(a.comparewith(shared).getcmp(), cmp_eq) << "the same block";
    poolbuf_t mine(4, 4, false);
    mine.acquire();
    const poolbuf_t b(mine);
    EXPECT_NE(b.comparewith(mine).getcmp(), cmp_eq) << "a private block at once";
    EXPECT_EQ(b.getused(), 1u);
    // The second argument overrides the source's sharable mark and forces a private block.
    const poolbuf_t c(shared, false);
    EXPECT_NE(c.comparewith(shared).getcmp(), cmp_eq);
}

TEST(SlotPool, GrowsByABufferWhenTheFirstIsFull)
{
    pool_t pool(16, 0, false);
    std::vector<void*> slots;
    // One more than a buffer holds: 255 slots fill the first buffer and the last goes to a second,
    // leaving 2 * 255 - 256 = 254 free.
    for (int i = 0; i < 256; ++i) {
        void* p = pool.acquire();
        ASSERT_NE(p, nullptr);
        slots.push_back(p);
    }
    xword_t avail = 0, used = 0;
    pool.getstats(avail, used);
    EXPECT_EQ(avail, 254u);
    EXPECT_EQ(used, 256u);
    EXPECT_EQ(pool.getcount(), 2u);
    // Saved because the release below nils slots[3].
    void* const third = slots[3];
    EXPECT_TRUE(pool.release(slots[255]));
    EXPECT_TRUE(pool.release(slots[3]));
    // Both buffers have a free slot at this point, since slots[255] came from the second one.
    EXPECT_EQ(pool.acquire(), third) << "the first buffer is filled first";
    void* gone = third;
    pool.release(gone);
    EXPECT_FALSE(pool.release(gone));
    // Both buffers stay in the pool with all their slots free, hence 2 * 255 = 510.
    pool.reset(0);
    pool.getstats(avail, used);
    EXPECT_EQ(avail, 510u);
    EXPECT_EQ(used, 0u);
}

} // namespace
} // namespace brm
