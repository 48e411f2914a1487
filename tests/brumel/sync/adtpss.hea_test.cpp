// Tests of a child program's transfers from and into the cells of a cell
// heap (through the echoing test child brumel_child), and of the process's
// signal queue of console events.
#include "brumel/io/adtcin.h"
#include "brumel/containers/adthea.h"
#include "brumel/sync/adtpss.h"
#include "brumel/platform/osproc.h"
#include "support/child.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace brm {

namespace {

constexpr xword_t mib = 1u << 20;

// Offsets are bytes from the cell's start. recvheap writes to its place and takes this form;
// sendheap takes the const form below.
ptroff_t writable(void* cell, xword_t offset) { return ptroff_t(addrtok_t(cell), offset); }
hdloff_t readable(const void* cell, xword_t offset) { return hdloff_t(addrtok_t(cell), offset); }

// The tests tell events apart by the first detail word, so the code goes there.
cinevent_t signalevent(xword_t code)
{
    cindetail_t d;
    d.words[0] = code;
    return cinevent_t(cin_signal, d);
}

} // namespace

TEST(ProgramHeapCells, ACellsBytesGoToTheChildAndComeBackIntoAnother)
{
    heap_t heap(mib, false, true);
    ASSERT_TRUE(heap.iscreated());
    word1_t* from = static_cast<word1_t*>(heap.allocate(200));
    word1_t* into = static_cast<word1_t*>(heap.allocate(200));
    ASSERT_TRUE(from && into);
    // The heap may give a larger cell than the 200 bytes asked for, so the counts below come from
    // getsize, not from 200.
    const xword_t cell = heap.getsize(from);
    ASSERT_GE(cell, 200u);
    ASSERT_EQ(heap.getsize(into), cell);
    // Modulo 256 the pattern takes 256 steps to repeat, since 7 is odd, so bytes that arrive
    // shifted show: from[8] is 57 and from[9] is 64.
    for (xword_t i = 0; i < cell; ++i)
        from[i] = word1_t(i * 7 + 1);
    std::memset(into, 0xEE, cell);

    program_t p(textofnative(childpath), textofnative("echo"));
    ASSERT_TRUE(p.spawn(sf_recv | sf_send));
    // The count goes in as the wish and comes back as what was sent; 100000 is more than the cell
    // holds behind offset 8.
    xword_t n = 100000;
    ASSERT_TRUE(p.sendheap(heap, readable(from, 8), n));
    ASSERT_EQ(n, cell - 8) << "the count is cut to the rest of the cell";

    // Stored as it arrives, each piece behind the last, from offset 4 on.
    xword_t got = 0;
    // recvheap overwrites k with what it took, so k is set afresh at each try to what is still
    // wanted. With cell - 8 bytes stored from offset 4, the cell's last four bytes must keep their
    // 0xEE.
    EXPECT_TRUE(waitfor([&] {
        xword_t k = cell - 8 - got;
        if (p.recvheap(heap, writable(into, 4 + got), k))
            got += k;
        return got == cell - 8;
    }));
    EXPECT_TRUE(std::all_of(into, into + 4, [](word1_t b) { return b == 0xEE; })) << "before the place";
    EXPECT_EQ(bytes_t(into + 4, into + 4 + got), bytes_t(from + 8, from + cell));
    EXPECT_TRUE(std::all_of(into + 4 + got, into + cell, [](word1_t b) { return b == 0xEE; })) << "after what came";
    EXPECT_TRUE(p.terminate());
}

TEST(ProgramHeapCells, TransfersThatCannotBeMadeFail)
{
    heap_t heap(mib, false, true);
    word1_t* cell = static_cast<word1_t*>(heap.allocate(64));
    ASSERT_NE(cell, nullptr);
    const xword_t size = heap.getsize(cell);
    word1_t outside[16] = {};

    // This child has both pipes, so a send refused here is refused for its place or its count, not
    // for a missing pipe.
    program_t p(textofnative(childpath), textofnative("sleep"));
    ASSERT_TRUE(p.spawn(sf_recv | sf_send));
    program_t nopipes(textofnative(childpath), textofnative("exit 0"));
    ASSERT_TRUE(nopipes.spawn(0));
    struct case_s {
        const char* what;
        program_t* program;
        const void* at;
        xword_t offset;
        xword_t count;
    };
    const case_s cases[] = {
        {"no pipes", &nopipes, cell, 0, 8},
        {"a count of all ones", &p, cell, 0, 0xFFFFFFFFu},
        {"past the cell", &p, cell, size, 8},
        {"not a cell's start", &p, cell + 8, 0, 8},
        {"outside the heap", &p, outside, 0, 8},
    };
    for (const case_s& c : cases) {
        xword_t n = c.count;
        EXPECT_FALSE(c.program->sendheap(heap, readable(c.at, c.offset), n)) << c.what;
        n = c.count;
        // The cast takes back the const that the table's field added; the cell and the array
        // themselves are not const.
        EXPECT_FALSE(c.program->recvheap(heap, writable(const_cast<void*>(c.at), c.offset), n)) << c.what;
    }
    xword_t n = 8;
    EXPECT_FALSE(p.recvheap(heap, writable(cell, 0), n)) << "nothing written yet: false at once";
    EXPECT_TRUE(p.terminate());
    EXPECT_TRUE(nopipes.awaitexit());
}

TEST(ProcessSignals, ConsoleEventsQueueInOrderAndAnEmptyQueueLeavesTheEvent)
{
    cinevent_t e;
    // The queue belongs to the process, not to this test, so events left over from earlier are
    // taken out first.
    while (process_t::recvsignal(e)) {
    }
    // Neither rising nor falling, so a queue that sorted or reversed its events would fail.
    const xword_t codes[] = {2, 5, 1};
    for (xword_t code : codes)
        ASSERT_TRUE(process_t::postsignal(signalevent(code)));
    for (xword_t code : codes) {
        ASSERT_TRUE(process_t::recvsignal(e));
        EXPECT_EQ(e.getkind(), xword_t(cin_signal));
        EXPECT_EQ(e.getdetail().words[0], code);
    }
    cinevent_t left = signalevent(99);
    EXPECT_FALSE(process_t::recvsignal(left));
    EXPECT_EQ(left.getdetail().words[0], 99u);
    EXPECT_FALSE(program_t().signal(signalevent(2))) << "a child takes no signals";
}

} // namespace brm
