// Tests of the memory block: reservation and header, committed runs, copy on
// write, growth at the trail, content operations and the cloak.
#include "brumel/containers/adtmim.h"

#include "brumel/platform/osmem.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace brm {
namespace {

// A block is laid out in units of this size: one header page, then the data from the next page on.
constexpr xword_t mimpage = memoryimpl_t::pagesize;
using mim = memoryimpl_t;

// One block for a test, released at the end.
struct block_t {
    // The block functions take this pointer by reference and may replace it, as filldata does when
    // it divorces a shared block. The destructor therefore releases whichever block is held at the
    // end.
    memoryimpl_t* b;
    // Capacity 0 makes no block and leaves b null, so a test can declare block_t b(0) and then
    // store a pointer in b without losing a reservation.
    explicit block_t(xword_t capacity, bool sharable = true) : b(mim::make(capacity, sharable, false)) {}
    // Each holder gives back one reference. Two block_t objects may hold the same block, provided
    // its count was raised by mim::make(a.b) and the pointer was not merely copied.
    ~block_t() { mim::unmake(b); }
    // The address is worked out from the block held now, so it has to be taken again after a
    // divorce or an assign. Offsets without committed data, even one past the end, are fine as
    // arguments to the range tests but must not be dereferenced.
    word1_t* at(xword_t offset) const { return static_cast<word1_t*>(const_cast<void*>(mim::gethdl(b, offset))); }
};

// It reads every byte up to the first mismatch, so the range must be committed, or the test faults
// instead of failing. A length of 0 gives true.
bool allbytes(const word1_t* p, xword_t n, word1_t v)
{
    for (xword_t i = 0; i < n; ++i)
        if (p[i] != v)
            return false;
    return true;
}

// The committed run from the reservation's own base, the header included.
ucard_t committedfrombase(const memoryimpl_t* b)
{
    // The result stays 0 if the query fails, so a failed query cannot pass for a committed run.
    ucard_t n = 0;
    // The block pointer is also the base of the reservation, so the header page is counted: one
    // page right after make and two once the first data page is committed. getcrange counts data
    // only.
    EXPECT_TRUE(os_querymem(nullptr, b, n));
    return n;
}

} // namespace

TEST(MemoryBlock, MakeReservesWholePagesAndCommitsOnlyTheHeader)
{
    EXPECT_EQ(mim::make(0, true, true), nullptr);
    block_t one(1);
    ASSERT_NE(one.b, nullptr);
    EXPECT_EQ(mim::getcapacity(one.b), 1u);
    EXPECT_EQ(mim::getrefc(one.b), 1u);
    // The data start lies exactly one page above the block pointer, so header and data never share
    // a page.
    EXPECT_EQ(static_cast<const void*>(one.at(0)), reinterpret_cast<const word1_t*>(one.b) + mimpage);
    EXPECT_EQ(committedfrombase(one.b), mimpage);
    EXPECT_EQ(mim::getcrange(one.b), 0u);
    EXPECT_FALSE(mim::testchandle(one.b, one.at(0)));
    // The data range of one byte still occupies a whole second page.
    ASSERT_EQ(mim::commit(one.b, 1, false), one.at(0));
    EXPECT_EQ(committedfrombase(one.b), 2 * mimpage);
    EXPECT_EQ(mim::getcrange(one.b), 1u) << "the run ends with the data range";

    block_t big(16 * mimpage);
    // With 16 pages of capacity nothing cuts the run, so the same one-byte request now gives a run
    // of a whole page.
    EXPECT_EQ(mim::commit(big.b, 1, false), big.at(0));
    EXPECT_EQ(mim::getcrange(big.b), mimpage);
    EXPECT_TRUE(mim::testchandle(big.b, big.at(mimpage - 1)));
    EXPECT_FALSE(mim::testchandle(big.b, big.at(mimpage)));
}

TEST(MemoryBlock, RangeTestsFollowTheCommittedRunFromTheAddress)
{
    // The capacity is 3 * 4096 + 100 = 12388 bytes, so the data range spans four pages, of which
    // the last holds only 100 usable bytes.
    block_t m(3 * mimpage + 100);
    ASSERT_NE(mim::commit(m.b, m.at(0), mimpage, false), nullptr);
    // The length of one page and one byte rounds up to pages 2 and 3. Page 1 stays uncommitted and
    // forms the gap that ends the run from offset 0.
    ASSERT_NE(mim::commit(m.b, m.at(2 * mimpage), mimpage + 1, false), nullptr);
    struct Case {
        xword_t offset, length;
        // handle asks whether the address is in the data range, range whether the whole length
        // fits the capacity, and crange whether all of it is committed. run is the committed
        // length from the address on: from offset 8197 it is 12388 - 8197 = 4191 bytes, which is
        // 4096 + 95.
        bool handle, range, crange;
        xword_t run;
        const char* why;
    };
    const std::vector<Case> cases = {
        {0, mimpage, true, true, true, mimpage, "the first page exactly"},
        {100, mimpage - 100, true, true, true, mimpage - 100, "the run counts from the address"},
        {100, mimpage, true, true, false, mimpage - 100, "a range running into an uncommitted page"},
        {mimpage, 1, true, true, false, 0, "page 1 was never committed"},
        {2 * mimpage + 5, mimpage + 95, true, true, true, mimpage + 95, "page 3 holds only 100 bytes of data"},
        {2 * mimpage, 2 * mimpage, true, false, false, mimpage + 100, "past the capacity"},
        {3 * mimpage + 99, 1, true, true, true, 1, "the last byte of the data range"},
        {3 * mimpage + 100, 1, false, false, false, 0, "one past the data range"},
        {0, 0, true, false, false, mimpage, "an empty range is no range"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mim::testhandle(m.b, m.at(c.offset)), c.handle) << c.why;
        EXPECT_EQ(mim::testrange(m.b, m.at(c.offset), c.length), c.range) << c.why;
        EXPECT_EQ(mim::testcrange(m.b, m.at(c.offset), c.length), c.crange) << c.why;
        EXPECT_EQ(mim::getcrange(m.b, m.at(c.offset)), c.run) << c.why;
    }
    // The last header byte is committed memory, yet it is refused, because the test goes by the
    // data range and not by what is mapped.
    EXPECT_FALSE(mim::testhandle(m.b, m.at(0) - 1));
    EXPECT_FALSE(mim::testhandle(nullptr, m.at(0)));
}

TEST(MemoryBlock, SpotIsTheOffsetInsideTheDataRange)
{
    block_t m(mimpage);
    EXPECT_EQ(mim::getspot(m.b, m.at(0)), 0u);
    EXPECT_EQ(mim::getspot(m.b, m.at(mimpage - 1)), mimpage - 1);
    std::string stem;
    EXPECT_EQ(codeof([&] { mim::getspot(m.b, m.at(0) - 1); }, &stem), err::bounds);
    EXPECT_EQ(stem, "adtmim");
    EXPECT_EQ(codeof([&] { mim::getspot(m.b, m.at(mimpage)); }), err::bounds);
    // A null block has an empty data range, so it raises the same bounds code as an address
    // outside a real block.
    EXPECT_EQ(codeof([&] { mim::getspot(nullptr, m.at(0)); }), err::bounds);
}

TEST(MemoryBlock, GrowthAtTheTrailNeverMovesTheBlock)
{
    block_t m(64 * mimpage);
    block_t src(mimpage);
    // Without a length, commit takes the whole capacity. Appending needs a committed source range.
    ASSERT_NE(mim::commit(src.b, false), nullptr);
    ASSERT_TRUE(mim::filldata(src.b, src.at(0), 10, 0x42));
    word1_t* const data = m.at(0);
    ASSERT_NE(mim::commit(m.b, mimpage, false), nullptr);
    // This byte marks the start of the data. It must still be there, at the same address, after
    // all the growth below.
    data[0] = 0x99;
    // Ten bytes after a run of one page land on the next page.
    ASSERT_TRUE(mim::append(m.b, src.b, src.at(0), 10));
    EXPECT_TRUE(allbytes(data + mimpage, 10, 0x42));
    // The run grows by whole pages: 4096 + 10 bytes end at 8192. The next append therefore starts
    // at 8192 and not right behind the tenth byte.
    EXPECT_EQ(mim::getcrange(m.b), 2 * mimpage);
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(mim::append(m.b, src.b));
    EXPECT_EQ(m.at(0), data);
    EXPECT_EQ(data[0], 0x99);
    // Two pages were committed before the loop and 60 were appended, which leaves 2 of the 64.
    EXPECT_EQ(mim::getcrange(m.b), 62 * mimpage);
    // Room for two more pages, not three.
    EXPECT_FALSE(mim::append(m.b, src.b, src.at(0), 2 * mimpage + 1));
    // Each append of ten bytes uses up a page, so these two calls take the run from 62 to 64 pages
    // and even a single byte is refused afterwards.
    EXPECT_TRUE(mim::append(m.b, src.b, src.at(0), 10));
    EXPECT_TRUE(mim::append(m.b, src.b, src.at(0), 10));
    EXPECT_FALSE(mim::append(m.b, src.b, src.at(0), 1));
    // A full block answers a further commit with null and raises nothing, so callers have to test
    // the result.
    EXPECT_EQ(mim::commit(m.b, 1, false), nullptr);
    EXPECT_EQ(mim::getcrange(m.b), 64 * mimpage);
}

TEST(MemoryBlock, PrependMovesTheRunUpAndWorksOnAnEmptyBlock)
{
    block_t src(mimpage);
    ASSERT_NE(mim::commit(src.b, false), nullptr);
    std::memcpy(src.at(0), "ABCD", 4);
    // Onto an empty block: nothing to move, the bytes go to the data start.
    block_t m(8 * mimpage);
    ASSERT_TRUE(mim::prepend(m.b, src.b, src.at(0), 2));
    EXPECT_EQ(0, std::memcmp(m.at(0), "AB", 2));
    EXPECT_EQ(mim::getcrange(m.b), mimpage);
    // Onto a run of one page: the run moves up by the length.
    ASSERT_TRUE(mim::prepend(m.b, src.b, src.at(2), 2));
    EXPECT_EQ(0, std::memcmp(m.at(0), "CDAB", 4));
    EXPECT_EQ(mim::getcrange(m.b), 2 * mimpage);
    // From the block itself: the source is read where the move put it.
    ASSERT_TRUE(mim::prepend(m.b, m.b, m.at(2), 2));
    EXPECT_EQ(0, std::memcmp(m.at(0), "ABCDAB", 6));
    // A source range that is not committed changes nothing.
    EXPECT_FALSE(mim::prepend(m.b, src.b, src.at(mimpage - 1), 2));
    EXPECT_EQ(mim::getcrange(m.b), 3 * mimpage);
    EXPECT_EQ(0, std::memcmp(m.at(0), "ABCDAB", 6));
}

TEST(MemoryBlock, SharableBlocksAreSharedAndDivorcedOnWrite)
{
    block_t a(4 * mimpage, true);
    ASSERT_NE(mim::commit(a.b, 2 * mimpage, false), nullptr);
    ASSERT_TRUE(mim::filldata(a.b, a.at(0), 2 * mimpage, 0x11));
    block_t b(0);
    // For a sharable block make hands back the same pointer with the count raised, so b may be
    // released on its own.
    b.b = mim::make(a.b);
    ASSERT_EQ(b.b, a.b);
    EXPECT_EQ(mim::getrefc(a.b), 2u);
    EXPECT_EQ(mim::comparemem(a.b, b.b).getcmp(), cmp_eq);
    // A write through b, at an address taken from the shared block, lands at
    // the same offset of b's own copy.
    word1_t* const shared = b.at(100);
    // The address passed lies in the block that a still holds. The divorce has to turn it into
    // offset 100 and apply that to the copy, or the fill would write into a's data.
    ASSERT_TRUE(mim::filldata(b.b, shared, 10, 0x22));
    ASSERT_NE(b.b, a.b);
    EXPECT_EQ(mim::getrefc(a.b), 1u);
    EXPECT_EQ(mim::getrefc(b.b), 1u);
    EXPECT_TRUE(allbytes(a.at(0), 2 * mimpage, 0x11));
    EXPECT_TRUE(allbytes(b.at(100), 10, 0x22));
    // The rest of the committed run must have been carried over, so the divorce copies contents
    // and not just the capacity.
    EXPECT_TRUE(allbytes(b.at(110), 2 * mimpage - 110, 0x11));
    EXPECT_EQ(mim::getcrange(b.b), 2 * mimpage);
    EXPECT_NE(mim::comparemem(a.b, b.b).getcmp(), cmp_eq);
}

TEST(MemoryBlock, BlocksThatAreNotSharableAreClonedForEveryHolder)
{
    block_t a(4 * mimpage, false);
    ASSERT_NE(mim::commit(a.b, mimpage, false), nullptr);
    std::memcpy(a.at(0), "xyz", 3);
    block_t b(0);
    b.b = mim::make(a.b);
    ASSERT_NE(b.b, a.b);
    EXPECT_EQ(mim::getrefc(a.b), 1u);
    EXPECT_FALSE(mim::issharable(b.b));
    // A clone reserves the full capacity of four pages but commits just the one page that the
    // source had committed.
    EXPECT_EQ(mim::getcapacity(b.b), 4 * mimpage);
    EXPECT_EQ(mim::getcrange(b.b), mimpage);
    EXPECT_EQ(mim::comparedata(a.b, a.at(0), b.b, b.at(0), mimpage).getcmp(), cmp_eq);
    b.at(0)[0] = 'X';
    EXPECT_EQ(a.at(0)[0], 'x');
    // 'X' is below 'x' in ASCII, so a compares greater at the first byte.
    EXPECT_EQ(mim::comparedata(a.b, a.at(0), b.b, b.at(0), 3).getcmp(), cmp_gt);
    // assign keeps its own block when given it, and clones another.
    memoryimpl_t* const before = b.b;
    // Given its own block, assign must do nothing. This block is not sharable, so the usual path
    // would make a needless clone and change the pointer.
    mim::assign(b.b, b.b);
    EXPECT_EQ(b.b, before);
    mim::assign(b.b, a.b);
    EXPECT_NE(b.b, a.b);
    EXPECT_EQ(b.at(0)[0], 'x');
}

TEST(MemoryBlock, WriteToASharedBlockBeyondItsFirstRunIsRefused)
{
    // A copy holds only the run at the data start; a page committed behind a
    // gap is not in it, so a write there after a divorce must not go ahead.
    block_t a(4 * mimpage, true);
    ASSERT_NE(mim::commit(a.b, a.at(0), mimpage, false), nullptr);
    // Page 1 is left out, so the run from the data start ends after page 0 and this page is out of
    // its reach.
    ASSERT_NE(mim::commit(a.b, a.at(2 * mimpage), mimpage, false), nullptr);
    block_t b(0);
    b.b = mim::make(a.b);
    // The divorced copy has page 0 alone, so offset 8192 has no committed memory there. Going
    // ahead would fault or write into the block that a still uses.
    EXPECT_FALSE(mim::filldata(b.b, b.at(2 * mimpage), 16, 0x33));
    EXPECT_EQ(mim::getcrange(a.b, a.at(2 * mimpage)), mimpage);
    EXPECT_TRUE(allbytes(a.at(2 * mimpage), 16, 0));
}

TEST(MemoryBlock, DecommitReturnsPagesThatComeBackZeroed)
{
    block_t m(4 * mimpage);
    EXPECT_FALSE(mim::decommit(m.b, m.at(0), mimpage)) << "never committed";
    EXPECT_FALSE(mim::decommit(m.b, 1));
    ASSERT_NE(mim::commit(m.b, 2 * mimpage, false), nullptr);
    ASSERT_TRUE(mim::filldata(m.b, m.at(0), 2 * mimpage, 0x7E));
    // Without a length the call stands for the whole capacity, here four pages, and two are
    // committed. It is refused whole and releases nothing.
    EXPECT_FALSE(mim::decommit(m.b)) << "the whole capacity is not committed";
    EXPECT_FALSE(mim::decommit(m.b, 2 * mimpage + 1));
    // The length is counted back from the end of the run, so page 1 goes and page 0 keeps its 0x7E
    // bytes.
    ASSERT_TRUE(mim::decommit(m.b, mimpage));
    EXPECT_EQ(mim::getcrange(m.b), mimpage);
    // The commit at the trail brings back page 1 at the same address, but its old contents are
    // gone and it reads as zero.
    ASSERT_NE(mim::commit(m.b, mimpage, false), nullptr);
    EXPECT_TRUE(allbytes(m.at(0), mimpage, 0x7E));
    EXPECT_TRUE(allbytes(m.at(mimpage), mimpage, 0));
    ASSERT_NE(mim::commit(m.b, false), nullptr);
    EXPECT_TRUE(mim::decommit(m.b));
    // The data pages are gone but the header page is not, so the block still answers and could be
    // committed again.
    EXPECT_EQ(mim::getcrange(m.b), 0u);
}

TEST(MemoryBlock, FlipAndReverseWorkOnCommittedGroups)
{
    block_t m(4 * mimpage);
    ASSERT_NE(mim::commit(m.b, mimpage, false), nullptr);
    const word1_t first[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(m.at(0), first, 8);
    // This marks the first byte of the last group, offset 4092. The flip moves it to offset 4095,
    // which shows that the flip runs to the end of the page.
    m.at(mimpage - 4)[0] = 9;
    // Each group of four bytes is reversed in place, over the whole committed run: 4096 / 4 = 1024
    // groups.
    ASSERT_TRUE(mim::flip(m.b, 4));
    const word1_t flipped[8] = {4, 3, 2, 1, 8, 7, 6, 5};
    EXPECT_EQ(0, std::memcmp(m.at(0), flipped, 8));
    EXPECT_EQ(m.at(mimpage - 1)[0], 9) << "the last group of the page flips too";
    struct Case {
        std::function<bool()> call;
        bool want;
        const char* why;
    };
    // A count or length of 0 succeeds even at an uncommitted address, so it is settled before the
    // range test. Two groups from offset 4092 need 8 bytes where 4 remain, and such a call is
    // refused whole rather than done in part.
    const std::vector<Case> cases = {
        {[&] { return mim::flip(m.b, 3); }, false, "4096 is not a multiple of 3"},
        {[&] { return mim::flip(m.b, 0); }, false, "unit 0"},
        {[&] { return mim::flip(m.b, m.at(0), 4, 0); }, true, "count 0 does nothing"},
        {[&] { return mim::flip(m.b, m.at(mimpage - 4), 4, 2); }, false, "runs past the committed run"},
        {[&] { return mim::reverse(m.b, m.at(mimpage), 0); }, true, "length 0 does nothing"},
        {[&] { return mim::reverse(m.b); }, false, "the whole capacity is not committed"},
        {[&] { return mim::reverse(m.b, m.at(mimpage)); }, false, "nothing committed there"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.call(), c.want) << c.why;
    EXPECT_EQ(0, std::memcmp(m.at(0), flipped, 8)) << "the refused calls changed nothing";
    // Only the first three bytes turn round: 4 3 2 1 becomes 2 3 4 1.
    ASSERT_TRUE(mim::reverse(m.b, m.at(0), 3));
    const word1_t reversed[4] = {2, 3, 4, 1};
    EXPECT_EQ(0, std::memcmp(m.at(0), reversed, 4));
    // Without a length, reverse runs from the address to the end of the committed run. That is the
    // last four bytes, 0 0 0 9, so the 9 returns to offset 4092.
    ASSERT_TRUE(mim::reverse(m.b, m.at(mimpage - 4)));
    EXPECT_EQ(m.at(mimpage - 4)[0], 9);
}

TEST(MemoryBlock, CopyAndCompareNeedCommittedRanges)
{
    block_t m(2 * mimpage);
    ASSERT_NE(mim::commit(m.b, mimpage, false), nullptr);
    std::memcpy(m.at(0), "abcdef", 6);
    // Source and target overlap in two bytes. A plain forward copy would read bytes it had already
    // overwritten and give "ababab" instead of "ababcd".
    ASSERT_TRUE(mim::copydata(m.b, m.at(2), m.at(0), 4)) << "overlapping move";
    EXPECT_EQ(0, std::memcmp(m.at(0), "ababcd", 6));
    EXPECT_FALSE(mim::copydata(m.b, m.at(mimpage - 2), m.at(0), 4));
    struct Case {
        // a and b are offsets of the two ranges in the same block and n is their common length.
        xword_t a, b, n;
        cmp_t want;
        const char* why;
    };
    // The first differing byte decides: "abab" against "abcd" differs at the third byte, and a is
    // below c. An empty range gives nd and not eq.
    const std::vector<Case> cases = {
        {0, 2, 2, cmp_eq, "ab and ab"},
        {0, 2, 4, cmp_lt, "abab below abcd"},
        {2, 0, 4, cmp_gt, "abcd above abab"},
        {0, mimpage - 1, 2, cmp_nd, "a range that is not committed"},
        {0, 2, 0, cmp_nd, "an empty range"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mim::comparedata(m.b, m.at(c.a), m.at(c.b), c.n).getcmp(), c.want) << c.why;
}

TEST(MemoryBlock, CompareMemIsByIdentity)
{
    block_t a(mimpage), b(mimpage);
    // The order follows the data addresses, which the system picks, so the lower block is found
    // first.
    memoryimpl_t* lo = a.at(0) < b.at(0) ? a.b : b.b;
    memoryimpl_t* hi = lo == a.b ? b.b : a.b;
    EXPECT_EQ(mim::comparemem(nullptr, nullptr).getcmp(), cmp_eq);
    EXPECT_EQ(mim::comparemem(nullptr, a.b).getcmp(), cmp_lt);
    EXPECT_EQ(mim::comparemem(a.b, nullptr).getcmp(), cmp_gt);
    EXPECT_EQ(mim::comparemem(lo, hi).getcmp(), cmp_lt);
    EXPECT_EQ(mim::comparemem(hi, lo).getcmp(), cmp_gt);
}

TEST(MemoryBlock, OneCloakOfAtMost4056BytesInTheHeaderPage)
{
    block_t m(mimpage);
    EXPECT_EQ(mim::cloak(m.b, 0, true), nullptr);
    // The limit comes from the layout: the page has 4096 bytes, of which the block's own record
    // takes the first 40, leaving 4056.
    EXPECT_EQ(mim::cloak(m.b, 4057, true), nullptr);
    EXPECT_TRUE(mim::uncloak(m.b, nullptr, 0)) << "no cloak, nothing asked";
    word1_t* const c = static_cast<word1_t*>(mim::cloak(m.b, 4056, true));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c, reinterpret_cast<word1_t*>(m.b) + 40);
    EXPECT_EQ(c + 4056, m.at(0)) << "the cloak ends with the header page";
    EXPECT_TRUE(allbytes(c, 4056, 0));
    // Filling the whole cloak would spoil the capacity and the count if it overlapped the record,
    // so both are read back below.
    std::memset(c, 0xFF, 4056);
    EXPECT_EQ(mim::getcapacity(m.b), mimpage) << "the record is untouched";
    EXPECT_EQ(mim::getrefc(m.b), 1u);
    EXPECT_EQ(mim::cloak(m.b, 8, false), nullptr) << "a second cloak";
    // Uncloak wants the exact address and length that were given out. A null address with length 0
    // passed earlier only because no cloak existed then, and it is refused now.
    EXPECT_FALSE(mim::uncloak(m.b, c, 4055));
    EXPECT_FALSE(mim::uncloak(m.b, nullptr, 0));
    EXPECT_TRUE(mim::uncloak(m.b, c, 4056));
    EXPECT_EQ(mim::cloak(m.b, 8, false), c) << "room again after uncloak";
}

// The child reads its mapped size in pages from the first field of statm and allows itself 64 MiB
// more, so a reservation of almost 4 GiB must fail. Its exit code tells the outcome: 0 for the
// expected error, 1 for another result, 2 if the size could not be read. The parent keeps its own
// limit.
TEST(MemoryBlock, AFailedReservationRaisesBlockAlloc)
{
    // The address space is capped in a child process, so the reservation
    // itself is refused.
    EXPECT_EXIT(
        {
            rlimit cap{};
            getrlimit(RLIMIT_AS, &cap);
            unsigned long pages = 0;
            FILE* f = std::fopen("/proc/self/statm", "r");
            if (f == nullptr || std::fscanf(f, "%lu", &pages) != 1)
                _exit(2);
            std::fclose(f);
            cap.rlim_cur = pages * sysconf(_SC_PAGESIZE) + (64u << 20);
            setrlimit(RLIMIT_AS, &cap);
            _exit(codeof([] { mim::make(0xFFFF0000u, true, false); }) == err::blockalloc ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace brm
