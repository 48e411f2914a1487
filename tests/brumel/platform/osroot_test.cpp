// Tests of the platform root and the objects hung from it: one root however
// many threads reach it first, the catalogue and the signal queue each safe
// under threads that use them at once, and signal events that come back as
// console input events carrying their codes.
#include "brumel/platform/osrun.h"

#include "brumel/io/adtcin.h"
#include "brumel/containers/adttpl.h"
#include "brumel/core/adtuni.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <latch>
#include <thread>
#include <unistd.h>
#include <vector>

namespace brm {
namespace {

constexpr size_t threadcount = 8;

// Runs body(i) on threadcount threads released together, and waits for all.
template <class F>
void racethreads(F body)
{
    // No body runs until all eight threads have arrived. Without the latch the first thread could
    // finish before the last one started, and the calls would seldom overlap.
    std::latch start(threadcount);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < threadcount; ++i)
        threads.emplace_back([&, i] {
            // i is captured by value because the loop goes on changing it. The rest is captured by
            // reference, which holds because every thread is joined before this function returns.
            start.arrive_and_wait();
            body(i);
        });
    for (std::thread& t : threads)
        t.join();
}

TEST(PlatformRoot, ThreadsReachingItAtOnceShareOneRoot)
{
    // Each thread writes only its own element, so the vector needs no lock, and the joins make the
    // writes visible to the checks below.
    std::vector<sysroot_t*> seen(threadcount, nullptr);
    racethreads([&](size_t i) { seen[i] = &os_sysroot(); });
    for (size_t i = 0; i < threadcount; ++i)
        EXPECT_EQ(seen[i], &os_sysroot()) << i;
    // Equal addresses alone would not show a second root that was built and then discarded, so the
    // number built is checked too.
    EXPECT_EQ(detail::sysrootsmade(), 1u);
}

TEST(PlatformRoot, HoldsAHeapAndAFreeLock)
{
    sysroot_t& root = os_sysroot();
    ASSERT_TRUE(root.heap.iscreated());
    ASSERT_TRUE(root.lock.trylock()) << "the root's lock starts free";
    // The same thread already holds the lock, so this shows that a second attempt fails instead of
    // nesting.
    EXPECT_FALSE(root.lock.trylock());
    EXPECT_TRUE(root.lock.unlock());
    void* p = root.heap.allocate(64);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(root.heap.getsize(p), 64u);
    EXPECT_TRUE(root.heap.deallocate(p));
}

TEST(PlatformRoot, CatalogueBindsEveryThreadToTheFirstItem)
{
    // Thread i offers 100 + i, so the value that comes back tells whose item was bound. Which
    // thread wins is open, but all must read the same winner. A failed lookup leaves -1, which the
    // checks reject.
    const string_t name = tplname("osroot.race");
    std::vector<int32_t> got(threadcount, -1);
    racethreads([&](size_t i) {
        const int32_t offered = static_cast<int32_t>(100 + i);
        union_t item(rvalue_t(&offered, tid_int4));
        if (os_lookupname(name, item))
            got[i] = *static_cast<const int32_t*>(item.getvalue().getdata());
    });
    const int32_t first = got[0];
    EXPECT_GE(first, 100);
    EXPECT_LT(first, static_cast<int32_t>(100 + threadcount));
    for (size_t i = 0; i < threadcount; ++i)
        EXPECT_EQ(got[i], first) << i;
}

cinevent_t signalevent(xword_t code, xword_t tag)
{
    // Word 0 holds the code and word 7 the tag. With four-byte words the tag starts at byte 28,
    // the offset the raw event is filled at below.
    cindetail_t d;
    d.words[0] = code;
    d.words[7] = tag;
    return cinevent_t(cin_signal, d);
}

void drainsignals()
{
    // The queue outlives a single test, so events left over from an earlier one would otherwise be
    // received first.
    cinevent_t e;
    while (os_recvsignal(e)) {
    }
}

TEST(SignalEvents, ComeBackAsConsoleEventsWithTheirCodes)
{
    struct postcase {
        bool asevent; // posted as a console event, else as kind and detail
        xword_t code;
        xword_t tag; // the last detail word, carried untouched
    };
    const postcase cases[] = {
        {true, sig_interrupt, 0}, {false, sig_close, 0}, {true, sig_shutdown, 0xDEADBEEF}, {false, sig_break, 0},
        {true, sig_logoff, 7},
    };
    drainsignals();
    for (const postcase& c : cases) {
        if (c.asevent) {
            ASSERT_TRUE(os_postsignal(signalevent(c.code, c.tag)));
        } else {
            sigevent_t s = sigevent_t::fromcode(c.code);
            std::memcpy(s.detail + 28, &c.tag, sizeof c.tag);
            ASSERT_TRUE(os_postsignal(s));
        }
    }
    // All five events are queued before the first is taken, so this also checks that they leave in
    // the order they were posted.
    for (const postcase& c : cases) {
        cinevent_t e;
        ASSERT_TRUE(os_recvsignal(e)) << c.code;
        EXPECT_EQ(e.getkind(), xword_t(cin_signal)) << c.code;
        EXPECT_EQ(e.getdetail().words[0], c.code);
        EXPECT_EQ(e.getdetail().words[7], c.tag) << c.code;
    }
    cinevent_t left = signalevent(99, 1);
    EXPECT_FALSE(os_recvsignal(left));
    EXPECT_EQ(left.getdetail().words[0], 99u) << "an empty queue leaves the event as it was";
}

TEST(SignalEvents, RaisedSignalsArriveAsConsoleEvents)
{
    struct raisecase {
        int signo;
        xword_t code;
    };
    const raisecase cases[] = {{SIGINT, sig_interrupt}, {SIGTERM, sig_shutdown}, {SIGHUP, sig_close}};
    drainsignals();
    for (const raisecase& c : cases) {
        // The count is taken before the signal is sent. Taken afterwards, it could already include
        // this post, and the wait would run on for another.
        const ucard_t seen = detail::sigposts();
        ASSERT_EQ(kill(getpid(), c.signo), 0);
        ASSERT_TRUE(detail::waitsigposts(seen, 10000)) << c.signo;
        cinevent_t e;
        ASSERT_TRUE(os_recvsignal(e)) << c.signo;
        EXPECT_EQ(e.getkind(), xword_t(cin_signal)) << c.signo;
        EXPECT_EQ(e.getdetail().words[0], c.code) << c.signo;
    }
}

TEST(SignalEvents, PostsFromThreadsAtOnceAllArriveInEachThreadsOrder)
{
    // Together they stay under the queue's limit, so none is dropped.
    constexpr xword_t perthread = 12;
    // Eight threads with 12 posts each make 96 events.
    static_assert(threadcount * perthread <= 101);
    drainsignals();
    // The tag packs the thread and its running number: the fifth post of thread 3 carries 3004,
    // which splits into 3 and 4 again below.
    racethreads([&](size_t i) {
        for (xword_t n = 0; n < perthread; ++n)
            os_postsignal(signalevent(sig_interrupt, static_cast<xword_t>(i * 1000 + n)));
    });
    std::vector<xword_t> next(threadcount, 0);
    cinevent_t e;
    size_t received = 0;
    while (os_recvsignal(e)) {
        const xword_t tag = e.getdetail().words[7];
        const size_t from = tag / 1000;
        ASSERT_LT(from, threadcount);
        EXPECT_EQ(tag % 1000, next[from]) << "thread " << from;
        // Counting on from the tag received, not from the one expected, makes one gap show as one
        // failure instead of failing every later event of that thread.
        next[from] = tag % 1000 + 1;
        ++received;
    }
    EXPECT_EQ(received, threadcount * perthread);
    for (size_t i = 0; i < threadcount; ++i)
        EXPECT_EQ(next[i], perthread) << i;
}

} // namespace
} // namespace brm
