// Tests of the platform memory layer: heap blocks, byte operations and
// virtual-memory reservations.
#include "brumel/platform/osmem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

// A sanitizer's allocator stands in for operator new (g++ and clang say so
// differently).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZED_NEW 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZED_NEW 1
#endif
#endif
#ifndef SANITIZED_NEW
#define SANITIZED_NEW 0
#endif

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

TEST(HeapBlocks, StandardAllocationFailureTakesTheSameExit)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    ASSERT_NE(std::get_new_handler(), nullptr) << "installed when the library loaded";
    EXPECT_EXIT(std::get_new_handler()(), testing::ExitedWithCode(3), "out of memory");
    // A sanitizer's operator new reports its own failure before any
    // new-handler is asked, so the whole path is checked in plain builds.
#if !SANITIZED_NEW
    EXPECT_EXIT(
        {
            std::vector<word1_t> huge(size_t(1) << 62);
            huge[0] = 1;
        },
        testing::ExitedWithCode(3), "out of memory");
#endif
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

TEST(VirtualMemory, ReservationsAreWholePages)
{
    EXPECT_EQ(os_getpagesize(), 4096u);
    EXPECT_EQ(os_reservemem(0), nullptr);
    word1_t* const base = static_cast<word1_t*>(os_reservemem(1));
    ASSERT_NE(base, nullptr);
    // One byte reserves one whole page: all of it can be committed, nothing
    // beyond it.
    EXPECT_EQ(os_commitmem(nullptr, base, 4096), base);
    EXPECT_EQ(os_commitmem(nullptr, base, 4097), nullptr);
    EXPECT_EQ(os_commitmem(nullptr, base + 4096, 1), nullptr);
    base[4095] = 7;
    EXPECT_FALSE(os_releasemem(base + 4096));
    EXPECT_TRUE(os_releasemem(base));
    EXPECT_FALSE(os_releasemem(base));
    ucard_t n = 99;
    EXPECT_FALSE(os_querymem(nullptr, base, n));
}

TEST(VirtualMemory, QueryReportsTheCommittedRunFromTheAddressPage)
{
    constexpr ucard_t page = 4096;
    word1_t* const base = static_cast<word1_t*>(os_reservemem(8 * page));
    ASSERT_NE(base, nullptr);
    // Commit pages 0-2 (the second call overlaps the first) and 4; then
    // decommit page 1.
    ASSERT_EQ(os_commitmem(nullptr, base + 10, 2 * page), base + 10);
    ASSERT_EQ(os_commitmem(nullptr, base + 2 * page, 1), base + 2 * page);
    ASSERT_EQ(os_commitmem(nullptr, base + 4 * page + 100, 0), base + 4 * page + 100);
    ASSERT_EQ(os_commitmem(nullptr, base + 4 * page + 100, 5), base + 4 * page + 100);
    struct Case {
        ucard_t at;
        ucard_t want;
        const char* why;
    };
    const std::vector<Case> before = {
        {0, 3 * page, "pages 0-2 make one run"},
        {page + 17, 2 * page, "counted from the address's page on"},
        {3 * page, 0, "page 3 was never committed"},
        {4 * page, page, "a size of 5 in page 4 commits that page"},
        {7 * page + 4095, 0, "the last byte of the reservation"},
    };
    for (const Case& c : before) {
        ucard_t n = 12345;
        EXPECT_TRUE(os_querymem(nullptr, base + c.at, n)) << c.why;
        EXPECT_EQ(n, c.want) << c.why;
    }
    EXPECT_TRUE(os_decommitmem(nullptr, base + page + 1, 1));
    EXPECT_TRUE(os_decommitmem(nullptr, base, 0));
    EXPECT_FALSE(os_decommitmem(nullptr, base + 7 * page, page + 1));
    const std::vector<Case> after = {
        {0, page, "the run now ends at page 1"},
        {page, 0, "page 1 is decommitted"},
        {2 * page, page, "page 2 stands alone"},
    };
    for (const Case& c : after) {
        ucard_t n = 12345;
        EXPECT_TRUE(os_querymem(nullptr, base + c.at, n)) << c.why;
        EXPECT_EQ(n, c.want) << c.why;
    }
    EXPECT_TRUE(os_releasemem(base));
}

TEST(VirtualMemory, DecommittedPagesReadBackAsZero)
{
    constexpr ucard_t page = 4096;
    word1_t* const base = static_cast<word1_t*>(os_reservemem(3 * page));
    ASSERT_EQ(os_commitmem(nullptr, base, 3 * page), base);
    EXPECT_TRUE(allbytes(base, 3 * page, 0));
    os_fillbytes(base, 3 * page, 0xEE);
    ASSERT_TRUE(os_decommitmem(nullptr, base + page, page));
    // Committing committed pages keeps their bytes; the decommitted page
    // comes back zero.
    ASSERT_EQ(os_commitmem(nullptr, base, 3 * page), base);
    EXPECT_TRUE(allbytes(base, page, 0xEE));
    EXPECT_TRUE(allbytes(base + page, page, 0));
    EXPECT_TRUE(allbytes(base + 2 * page, page, 0xEE));
    EXPECT_TRUE(os_releasemem(base));
}

} // namespace brm
