// Tests of the cell heap in memory: its layout, cells and blocks, zeroed
// slots, resizing, the free-block ring, the legend's growth, roots and the
// checked data operations.
#include "brumel/containers/adthea.h"

#include "support/common.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

namespace brm {
namespace {

constexpr xword_t mib = 0x100000;
constexpr xword_t page = heap_t::pagesz;

// The bytes committed so far, as opposed to the reserved capacity. Tests compare it in whole pages
// to see the heap grow and give pages back.
xword_t extentof(const heap_t& h)
{
    xword_t bytes = 0;
    EXPECT_TRUE(h.getextent(bytes));
    return bytes;
}

// Used on whole slots and not just on the bytes asked for, since the zeroing promise covers the
// rounded size.
bool allzero(const void* p, xword_t n)
{
    const word1_t* b = static_cast<const word1_t*>(p);
    return std::all_of(b, b + n, [](word1_t x) { return x == 0; });
}

TEST(HeapMemory, AMebibyteHeapHasTheDesignedLayout)
{
    heap_t h(mib, false, true);
    ASSERT_TRUE(h.iscreated());
    // The request of one mebibyte is 256 pages; the header and the first legend add 23, which
    // gives 279.
    EXPECT_EQ(h.getcapacity(), 279 * page) << "reserved pages";
    EXPECT_EQ(extentof(h), 23 * page) << "header and first legend committed";
    void* a = h.allocate(1);
    void* b = h.allocate(1);
    // The first 23 pages are taken, so the first cell starts at 23 * 4096 = 94208 and the next
    // 8-byte cell at 94216.
    EXPECT_EQ(h.h2w(a), 94208u) << "page 23, first cell of the smallest class";
    EXPECT_EQ(h.h2w(b), 94216u);
    EXPECT_EQ(h.getsize(a), 8u);
    EXPECT_EQ(h.w2p(h.h2w(a)), a);
    // The offset nowhere and the null pointer stand for each other in both directions, so a stored
    // offset can express "no slot".
    EXPECT_EQ(h.w2p(heap_t::nowhere), nullptr);
    EXPECT_EQ(h.h2w(nullptr), heap_t::nowhere);
    EXPECT_EQ(h.getcellsz(), 8u);
    EXPECT_EQ(h.getnroots(), 975u);
    EXPECT_EQ(heap_t().getnroots(), 0u);
}

TEST(HeapMemory, RequestsAreServedByCellsUpTo2048BytesAndByBlocksAbove)
{
    struct row {
        xword_t ask;
        xword_t size;
    };
    // Sizes up to 2048 round up to a power of two, with 8 as the least; larger ones round up to
    // whole pages. So 9 gives 16, 2049 gives one page and 20000 gives five pages, 20480.
    const std::vector<row> rows = {
        {1, 8}, {8, 8}, {9, 16}, {100, 128}, {2048, 2048}, {2049, 4096}, {4096, 4096}, {4097, 8192}, {20000, 20480},
    };
    heap_t h(mib, false, true);
    for (const row& r : rows) {
        void* p = h.allocate(r.ask);
        ASSERT_NE(p, nullptr) << r.ask;
        EXPECT_EQ(h.getsize(p), r.size) << r.ask;
        EXPECT_TRUE(h.isallocd(p));
        EXPECT_TRUE(allzero(p, r.size)) << r.ask;
    }
    EXPECT_EQ(h.allocate(0), nullptr);
    // pallocate hands out whole pages even where a cell would do: 1 byte takes one page and 5000
    // take two.
    EXPECT_EQ(h.getsize(h.pallocate(1, true)), page);
    EXPECT_EQ(h.getsize(h.pallocate(5000, true)), 2 * page);
    EXPECT_EQ(h.getsize(h.pallocate(10, false)), page);
    // The request is the product, 3 * 100 = 300 bytes, which rounds up to a 512-byte cell.
    EXPECT_EQ(h.getsize(h.uallocate(3, 100)), 512u);
    EXPECT_EQ(heap_t().allocate(8), nullptr) << "no header, no slot";
}

TEST(HeapMemory, FreedCellsAndBlocksComeBackZeroed)
{
    heap_t h(mib, false, true);
    for (const xword_t n : {8u, 16u, 2048u, 3 * page}) {
        // A full page of cells (or a block with a neighbour), so that the
        // freed slot is the next one handed out.
        const xword_t count = n <= heap_t::maxcell ? page / n : 2;
        std::vector<void*> slots;
        for (xword_t i = 0; i < count; ++i)
            slots.push_back(h.allocate(n));
        // For cells this is one from the middle of the page. For blocks it is the first of the
        // two, so that the second stands between it and the free end, where freed pages would be
        // given back.
        void* p = slots[count / 2 - (n > heap_t::maxcell ? 1 : 0)];
        // The slot is made dirty first, so the zeros found later can come only from the heap
        // clearing it.
        std::memset(p, 0xAB, n);
        void* const was = p;
        ASSERT_TRUE(h.deallocate(p));
        EXPECT_EQ(p, nullptr);
        void* again = h.allocate(n);
        EXPECT_EQ(again, was) << n << ": the same slot is handed out again";
        EXPECT_TRUE(allzero(again, n)) << n;
    }
}

TEST(HeapMemory, FreeingRefusesWhatIsNotASlotInUse)
{
    heap_t h(mib, false, true);
    void* cell = h.allocate(64);
    void* block = h.allocate(3 * page);
    void* null = nullptr;
    EXPECT_TRUE(h.deallocate(null)) << "null frees at once";
    struct row {
        const char* why;
        void* p;
    };
    // Each pointer misses the start of a slot in use in its own way, and the 64-byte step from the
    // first cell leads to a neighbour that was never handed out.
    const std::vector<row> rows = {
        {"inside a cell", static_cast<char*>(cell) + 8},
        {"a free cell of a page in use", static_cast<char*>(cell) + 64},
        {"the second page of a block", static_cast<char*>(block) + page},
        {"the header page", h.w2p(0)},
        {"the legend", h.w2p(page)},
        {"outside the area", &h},
    };
    for (const row& r : rows) {
        void* p = r.p;
        EXPECT_FALSE(h.deallocate(p)) << r.why;
        EXPECT_EQ(p, r.p) << r.why << ": the pointer is kept";
        // A free cell still answers 64, because its page belongs to that cell size. A nonzero
        // getsize therefore does not prove that a slot is in use. The other rows answer 0.
        EXPECT_EQ(h.getsize(r.p), (r.p == static_cast<char*>(cell) + 64 ? 64u : 0u)) << r.why;
    }
    // deallocate sets its argument to null, so the address is saved first to try the second free.
    void* twice = cell;
    EXPECT_TRUE(h.deallocate(cell));
    EXPECT_FALSE(h.deallocate(twice)) << "a second free";
}

TEST(HeapMemory, EmptyPagesAndTheFreeEndAreDecommitted)
{
    heap_t h(mib, false, true);
    // The 100 bytes open one page of 128-byte cells, and the block takes five more: 23 + 1 + 5 =
    // 29 pages.
    void* a = h.allocate(100);
    void* b = h.allocate(5 * page);
    EXPECT_EQ(extentof(h), 29 * page);
    // The block is freed first because only the free end of the heap shrinks in these steps: 29
    // goes to 24, and then the emptied cell page brings it to 23.
    ASSERT_TRUE(h.deallocate(b));
    EXPECT_EQ(extentof(h), 24 * page) << "the block at the end goes back";
    ASSERT_TRUE(h.deallocate(a));
    EXPECT_EQ(extentof(h), 23 * page) << "and the emptied cell page with it";
    void* c = h.allocate(8);
    EXPECT_EQ(h.h2w(c), 94208u) << "the first cell lands where it did before";
}

TEST(HeapMemory, ResizingFollowsTheClassRules)
{
    struct row {
        const char* why;
        xword_t from;
        xword_t to;
        bool move;
        bool answer;
        bool moved;
        xword_t size;
    };
    // The columns are the old size, the size asked for, whether moving is allowed, the answer,
    // whether the pointer changes, and the slot size afterwards. When a refused row leaves the
    // slot as it was, the last column repeats the old size.
    const std::vector<row> rows = {
        {"same class stays", 128, 100, false, true, false, 128},
        {"smaller class moves", 128, 64, true, true, true, 64},
        {"smaller class without move", 128, 64, false, false, false, 128},
        {"a 16-byte cell grows to 128", 16, 100, true, true, true, 128},
        {"the smallest class stays for any smaller size", 8, 3, false, true, false, 8},
        {"a block shrinks in place", 3 * page, 5000, false, true, false, 2 * page},
        {"a block of equal pages stays", 2 * page, 5000, true, true, false, 2 * page},
        {"a block shrunk to a cell size moves", 2 * page, 100, true, true, true, 128},
        {"a block grows only by moving", page, 3 * page, true, true, true, 3 * page},
        {"a cell grows to a block", 1024, 3000, true, true, true, page},
    };
    for (const row& r : rows) {
        // A new heap for each row keeps earlier frees from offering a slot that would change the
        // outcome.
        heap_t h(mib, false, true);
        void* p = h.allocate(r.from);
        std::memset(p, 0x5A, r.from);
        h.allocate(r.from); // a neighbour, so that nothing grows in place by chance
        void* const was = p;
        EXPECT_EQ(h.reallocate(p, r.to, r.move), r.answer) << r.why;
        EXPECT_EQ(p != was, r.moved) << r.why;
        EXPECT_EQ(h.getsize(p), r.size) << r.why;
        // Only bytes that lie in both the old and the new request can be checked. Growing 16 to
        // 100 compares 16 bytes; shrinking three pages to 5000 compares 5000, though the slot
        // keeps 8192.
        const xword_t kept = std::min({r.from, r.to, r.size});
        const word1_t* b = static_cast<const word1_t*>(p);
        EXPECT_TRUE(std::all_of(b, b + kept, [](word1_t x) { return x == 0x5A; })) << r.why << ": content kept";
        if (r.moved) {
            // A freed cell still reports its cell size, as the neighbour keeps the page in use,
            // while a freed block reports 0. The expected value therefore depends on the old size.
            EXPECT_EQ(h.getsize(was), r.from <= heap_t::maxcell ? r.from : 0u) << r.why << ": old slot freed";
        }
    }
    heap_t h(mib, false, true);
    void* p = nullptr;
    EXPECT_TRUE(h.reallocate(p, 40, false));
    EXPECT_EQ(h.getsize(p), 64u) << "null is allocated afresh";
    EXPECT_TRUE(h.reallocate(p, 0, false));
    EXPECT_EQ(p, nullptr) << "0 frees";
}

TEST(HeapMemory, TakingAFreeBlockWholeLeavesTheOthersFindable)
{
    heap_t h(mib, false, true);
    std::vector<void*> blocks;
    // Five blocks of one page lie side by side. Freeing the first and third leaves the second
    // between them, so they stay two separate free blocks.
    for (int i = 0; i < 5; ++i)
        blocks.push_back(h.allocate(page));
    const xword_t extent = extentof(h);
    void* a = blocks[0];
    void* c = blocks[2];
    ASSERT_TRUE(h.deallocate(a));
    ASSERT_TRUE(h.deallocate(c));
    void* x = h.allocate(page);
    void* y = h.allocate(page);
    EXPECT_NE(x, y);
    // Either order is accepted, since the test is about both blocks being found and not about
    // which comes first.
    EXPECT_TRUE((x == blocks[0] && y == blocks[2]) || (x == blocks[2] && y == blocks[0]));
    EXPECT_EQ(extentof(h), extent) << "no growth while free blocks fit";
    void* b = blocks[1];
    // Finds whichever pointer now holds the third block, so that the two blocks freed next are
    // neighbours. Merged, they serve a two-page request starting at the second block.
    void* third = x == blocks[2] ? x : y;
    ASSERT_TRUE(h.deallocate(b));
    ASSERT_TRUE(h.deallocate(third));
    void* two = h.allocate(2 * page);
    EXPECT_EQ(two, blocks[1]) << "neighbouring free blocks merged";
}

TEST(HeapMemory, TheLegendGrowsPastItsFirstThousandPages)
{
    heap_t h(8 * mib, false, true);
    void* cell = h.allocate(24);
    std::memset(cell, 0x11, 24);
    // A block of 1200 pages needs more entries than the first legend has, so the legend must move
    // while the cell allocated before it keeps its address and content.
    void* big = h.allocate(1200 * page);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(h.getsize(big), 1200 * page);
    EXPECT_EQ(h.getsize(cell), 32u) << "slots keep their places";
    EXPECT_EQ(static_cast<const word1_t*>(cell)[23], 0x11);
    // The first legend filled the 22 pages after the header page. A request of exactly that size
    // now lands at page 1, which shows that they were released.
    void* reused = h.allocate(22 * page);
    EXPECT_EQ(h.h2w(reused), page) << "the old legend's pages are free again";
    EXPECT_TRUE(h.deallocate(big));
    EXPECT_TRUE(h.deallocate(reused));
    EXPECT_TRUE(h.deallocate(cell));
    EXPECT_EQ(h.allocate(16 * mib), nullptr) << "beyond the reservation";
}

TEST(HeapMemory, RandomWorkKeepsSlotsApartZeroedAndIntact)
{
    heap_t h(4 * mib, false, true);
    // The fixed seed repeats the same sequence on every run, so a failing step number can be
    // reproduced.
    std::mt19937 rng(7);
    std::map<xword_t, std::pair<xword_t, word1_t>> live; // offset -> size, fill byte
    // Reads the slot back through its offset and looks for one foreign byte over the full size,
    // which would mean that another slot or the heap itself wrote into it.
    auto check = [&](xword_t off) {
        const xword_t size = live[off].first;
        const word1_t fill = live[off].second;
        const word1_t* b = static_cast<const word1_t*>(h.w2h(off));
        return std::all_of(b, b + size, [&](word1_t x) { return x == fill; });
    };
    for (int step = 0; step < 3000; ++step) {
        const int what = int(rng() % 10);
        if (what < 6 || live.empty()) {
            // About one request in three may reach 20000 bytes and so become a block; the others
            // stay at 600 or less and use cells. Adding 1 keeps the size from being 0.
            const xword_t n = rng() % 3 == 0 ? 1 + rng() % 20000 : 1 + rng() % 600;
            void* p = h.allocate(n);
            // A full heap is a valid outcome here, so null is skipped and not counted as a
            // failure.
            if (!p)
                continue;
            const xword_t off = h.h2w(p);
            const xword_t size = h.getsize(p);
            ASSERT_GE(size, n);
            ASSERT_TRUE(allzero(p, size)) << "step " << step;
            // next is the first live slot at or above the new one. It must start at or after the
            // new slot's end, and the slot before it must end at or before the new offset; the map
            // is ordered, so these two checks cover all live slots.
            auto next = live.lower_bound(off);
            ASSERT_TRUE(next == live.end() || next->first >= off + size) << "overlaps the next slot";
            ASSERT_TRUE(next == live.begin() || std::prev(next)->first + std::prev(next)->second.first <= off)
                << "overlaps the previous slot";
            // The fill byte runs from 1 to 250 and is never 0, so a reused slot that was not
            // cleared fails the zero check.
            const word1_t fill = word1_t(1 + rng() % 250);
            std::memset(p, fill, size);
            live[off] = {size, fill};
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            // The content is checked before the free, because afterwards the slot may be cleared
            // or handed out again.
            ASSERT_TRUE(check(it->first)) << "step " << step;
            void* p = h.w2p(it->first);
            ASSERT_TRUE(h.deallocate(p));
            live.erase(it);
        }
    }
    for (const auto& [off, slot] : live)
        ASSERT_TRUE(check(off));
    // The bool argument picks the overload that frees all slots at once, so the pointers in live
    // must not be used after this.
    EXPECT_TRUE(h.deallocate(true));
    EXPECT_EQ(extentof(h), 23 * page) << "freeing everything gives every page back";
    void* first = h.allocate(1);
    EXPECT_EQ(h.h2w(first), 94208u);
}

TEST(HeapMemory, RootsAttributesAndLimits)
{
    heap_t h(mib, false, true);
    // With 975 roots the last index is 974. Beyond it setroot answers false, while getroot has no
    // value to spare for an error and raises.
    EXPECT_TRUE(h.setroot(974, 77));
    EXPECT_EQ(h.getroot(974), 77u);
    EXPECT_FALSE(h.setroot(975, 1));
    EXPECT_EQ(codeof([&] { h.getroot(975); }), 0x80000007u);
    // Attributes are numbered 0 to 31 and follow the same pattern: setting number 32 answers false
    // and reading it raises.
    EXPECT_TRUE(h.setattr(31, true));
    EXPECT_TRUE(h.getattr(31));
    EXPECT_FALSE(h.getattr(30));
    EXPECT_FALSE(h.setattr(32, true));
    EXPECT_EQ(codeof([&] { h.getattr(32); }), 0x80000007u);
    // Creating with size 0 fails and also drops the heap that was there, so every earlier pointer
    // is dead even though the call answered false.
    EXPECT_FALSE(h.create(0, false, true));
    EXPECT_FALSE(h.iscreated());
    EXPECT_EQ(codeof([&] { h.create(0xFFFE9000u, false, true); }), 0x8000001Eu);
    EXPECT_EQ(codeof([] { heap_t::verify(nullptr); }), 0x80000053u);
    EXPECT_TRUE(h.create(mib, false, true));
    EXPECT_EQ(h.getroot(974), 0u) << "a new header";
}

TEST(HeapMemory, DataOperationsStayInsideTheSlot)
{
    heap_t h(mib, false, true);
    void* a = h.allocate(32);
    void* b = h.allocate(32);
    // The slot has 32 bytes and the fill starts at 4, so 28 of the 100 are written: byte 3 stays 0
    // and byte 31 is set.
    EXPECT_EQ(h.filldata(ptroff_t(a, 4), 100, 0x33), 28u) << "cut at the slot's end";
    EXPECT_EQ(static_cast<const word1_t*>(a)[3], 0);
    EXPECT_EQ(static_cast<const word1_t*>(a)[31], 0x33);
    EXPECT_EQ(h.filldata(ptroff_t(a, 32), 1, 0x33), 0u) << "an offset past the slot";
    // The pointer must be the start of a slot. An address 8 bytes inside is refused even with
    // offset 0.
    EXPECT_EQ(h.filldata(ptroff_t(static_cast<char*>(a) + 8, 0), 1, 0x33), 0u) << "not a slot start";
    // From offset 20 the source has 12 bytes left, so 12 of the 50 are copied: b[11] is set and
    // b[12] stays 0.
    EXPECT_EQ(h.copydata(ptroff_t(b, 0), hdloff_t(a, 20), 50), 12u) << "the smaller of the two counts";
    EXPECT_EQ(static_cast<const word1_t*>(b)[11], 0x33);
    EXPECT_EQ(static_cast<const word1_t*>(b)[12], 0);
    EXPECT_EQ(h.comparedata(hdloff_t(a, 20), hdloff_t(b, 0), 12).getcmp(), cmp_eq);
    // a begins with four zero bytes and b with 0x33, so a is the lesser. An offset outside the
    // slot gives no order at all.
    EXPECT_EQ(h.comparedata(hdloff_t(a, 0), hdloff_t(b, 0), 32).getcmp(), cmp_lt);
    EXPECT_EQ(h.comparedata(hdloff_t(a, 40), hdloff_t(b, 0), 1).getcmp(), cmp_nd);
    // isvalid takes the count by reference and lowers it to what is left: from offset 31 of 32
    // that is 1.
    xword_t count = 10;
    EXPECT_TRUE(h.isvalid(hdloff_t(a, 31), count));
    EXPECT_EQ(count, 1u);
}

} // namespace
} // namespace brm
