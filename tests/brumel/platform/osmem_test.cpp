// Tests of the platform memory layer: heap blocks, byte operations and
// virtual-memory reservations.
#include "brumel/platform/osmem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace brm {
namespace {

bool allbytes(const void* p, ucard_t n, word1_t b)
{
    const word1_t* q = static_cast<const word1_t*>(p);
    for (ucard_t i = 0; i < n; ++i)
        if (q[i] != b)
            return false;
    return true;
}

} // namespace

TEST(HeapBlocks, ZeroFlagZeroesNewBlocksAndGrowthOnly)
{
    void* b = os_allocblock(100, true);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(allbytes(b, 100, 0));
    os_fillblock(b, 100, 0xAB);
    // Shrink, then grow: the bytes beyond the shrunk size count as added and
    // come back zero; the kept bytes stay.
    os_reallocblock(b, 10, true, true);
    void* const grown = os_reallocblock(b, 5000, true, true);
    EXPECT_EQ(grown, b);
    EXPECT_TRUE(allbytes(b, 10, 0xAB));
    EXPECT_TRUE(allbytes(static_cast<word1_t*>(b) + 10, 4990, 0));
    EXPECT_TRUE(os_freeblock(b));
    EXPECT_EQ(b, nullptr);
    EXPECT_FALSE(os_freeblock(b));
}

TEST(HeapBlocks, InPlaceResizeNeverMovesTheBlock)
{
    void* b = os_allocblock(64, false);
    os_fillblock(b, 64, 0x5A);
    void* const at = b;
    // A shrink always fits where the block stands.
    EXPECT_EQ(os_reallocblock(b, 16, false, false), at);
    EXPECT_EQ(b, at);
    EXPECT_TRUE(allbytes(b, 16, 0x5A));
    // Growth far beyond the block's room cannot stay in place: null, and the
    // block is untouched.
    EXPECT_EQ(os_reallocblock(b, 1 << 20, false, false), nullptr);
    EXPECT_EQ(b, at);
    EXPECT_TRUE(allbytes(b, 16, 0x5A));
    os_freeblock(b);
}

TEST(HeapBlocks, NullBlockIsAllocatedByResize)
{
    void* b = nullptr;
    ASSERT_NE(os_reallocblock(b, 32, true, true), nullptr);
    EXPECT_TRUE(allbytes(b, 32, 0));
    os_freeblock(b);
}

TEST(HeapBlocks, ExhaustionEndsTheProcessWithCodeThree)
{
    EXPECT_EXIT(os_allocblock(~ucard_t(0), false), testing::ExitedWithCode(3), "out of memory");
    EXPECT_EXIT(
        {
            void* b = os_allocblock(8, false);
            os_reallocblock(b, ~ucard_t(0) - 4, true, false);
        },
        testing::ExitedWithCode(3), "out of memory");
}

TEST(ByteOperations, CompareIsUnsignedAndSigned)
{
    struct Case {
        std::vector<word1_t> a, b;
        ucard_t count;
        xint_t want;
        const char* why;
    };
    const std::vector<Case> cases = {
        {{0x61, 0x62, 0x63}, {0x61, 0x62, 0x64}, 3, -1, "first lower at the last byte"},
        {{0x61, 0x62, 0x64}, {0x61, 0x62, 0x63}, 3, 1, "first higher at the last byte"},
        {{0x61, 0x62, 0x63}, {0x61, 0x62, 0x63}, 3, 0, "equal ranges"},
        {{0x61}, {0x62}, 0, 0, "count 0"},
        {{0x80}, {0x7F}, 1, 1, "0x80 is above 0x7F"},
        {{0x01, 0xFF}, {0x02, 0x00}, 2, -1, "first differing byte decides"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(os_compareblock(c.a.data(), c.b.data(), c.count), c.want) << c.why;
        EXPECT_EQ(os_comparebytes(c.a.data(), c.b.data(), c.count), c.want) << c.why;
    }
}

TEST(ByteOperations, FillAndOverlappingCopy)
{
    word1_t buf[11];
    for (int i = 0; i < 11; ++i)
        buf[i] = word1_t(i);
    // Overlapping both ways.
    os_copyblock(buf + 2, buf, 8);
    const word1_t up[] = {0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 10};
    EXPECT_EQ(0, std::memcmp(buf, up, 11));
    EXPECT_TRUE(os_copybytes(buf, buf + 3, 8));
    const word1_t down[] = {1, 2, 3, 4, 5, 6, 7, 10, 6, 7, 10};
    EXPECT_EQ(0, std::memcmp(buf, down, 11));
    // A fill of 7 bytes: a whole word then three tail bytes, nothing beyond.
    EXPECT_TRUE(os_fillbytes(buf + 1, 7, 0xC3));
    const word1_t filled[] = {1, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3, 6, 7, 10};
    EXPECT_EQ(0, std::memcmp(buf, filled, 11));
}

} // namespace brm
