// Tests of thread objects: real and fake threads, registration as the
// current thread, the end codes of the procedure, joining and restarting.
#include "brumel/sync/adtthd.h"

#include "brumel/containers/adthea.h"
#include "brumel/platform/osthr.h"
#include "support/common.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace brm {
namespace {

// A procedure that raises the given codes one after the other, then
// returns; it counts its runs.
class coded_t : public thread_t {
public:
    coded_t(std::vector<xword_t> codes, bool isfake, bool resilient)
        : thread_t(0, 7, isfake), m_codes(std::move(codes)), m_resilient(resilient)
    {
    }
    // The join has to happen here, while m_codes still exists, because the running procedure reads
    // it. A fake thread ran on its caller and has nothing to wait for.
    ~coded_t() noexcept(false) override
    {
        if (isreal())
            join();
    }
    void threadproc() override
    {
        // Counted before anything is raised, so a run that ends in an exception counts too. With
        // two rerun codes, runs 0 and 1 raise, run 2 finds no code and returns, and the count ends
        // at 3.
        const xword_t run = m_runs++;
        if (run < m_codes.size()) {
            // Code 0 is this class's mark for an exception from outside the framework.
            if (m_codes[run] == 0)
                throw std::runtime_error("not a framework error");
            system_t::raise("adtthd_test", 1, m_codes[run], 0);
        }
    }
    bool resilient() const override { return m_resilient; }

    // A plain number is enough: the test reads it only after execute has returned on a fake
    // thread, or after the join on a real one.
    xword_t m_runs = 0;

private:
    std::vector<xword_t> m_codes;
    bool m_resilient;
};

TEST(ThreadObject, EndCodesDecideWhetherTheProcedureRunsAgain)
{
    struct row {
        const char* why;
        std::vector<xword_t> codes;
        bool resilient;
        xword_t runs;
        xword_t raised; // what execute lets out on a fake thread
    };
    const std::vector<row> rows = {
        {"returns", {}, false, 1, 0},
        {"rerun code twice, then returns", {0x81000001, 0x81000001}, false, 3, 0},
        {"end code ends at once", {0x81000000, 0x81000001}, false, 1, 0},
        {"another code ends with it", {0x80000005}, false, 1, 0x80000005},
        {"another code on a resilient thread reruns", {0x80000005}, true, 2, 0},
        {"a foreign exception on a resilient thread reruns", {0}, true, 2, 0},
    };
    for (const row& r : rows) {
        for (const bool isfake : {true, false}) {
            coded_t t(r.codes, isfake, r.resilient);
            bool answer = false;
            // On a fake thread the procedure runs inside this call, so its code can come out here.
            // On a real one the answer tells only that the thread started.
            const xword_t raised = codeof([&] { answer = t.execute(); });
            if (isfake) {
                EXPECT_EQ(raised, r.raised) << r.why;
                EXPECT_EQ(answer, r.raised == 0) << r.why;
            } else {
                EXPECT_TRUE(answer) << r.why << ": the real thread started";
                EXPECT_TRUE(t.join());
            }
            EXPECT_EQ(t.m_runs, r.runs) << r.why << (isfake ? " (fake)" : " (real)");
            EXPECT_TRUE(t.iscold()) << r.why;
            // Checked after the raising rows too: an exception must not leave the object
            // registered on the calling thread.
            EXPECT_EQ(thread_t::getcurrent(), nullptr) << r.why << ": nothing stays registered";
        }
    }
}

TEST(ThreadObject, GetcurrentIsTheRunningObjectInsideAndNullOutside)
{
    EXPECT_EQ(thread_t::getcurrent(), nullptr);
    thread_t* seen = nullptr;
    bool current = false, hot = false;
    // The procedure writes these locals from its own thread; they are read only after the join.
    fnthread_t t([&] {
        seen = thread_t::getcurrent();
        current = seen && seen->iscurrent();
        hot = seen && seen->ishot();
    });
    EXPECT_TRUE(t.iscold());
    ASSERT_TRUE(t.execute());
    EXPECT_TRUE(t.join());
    EXPECT_EQ(seen, &t);
    EXPECT_TRUE(current);
    EXPECT_TRUE(hot);
    EXPECT_FALSE(t.iscurrent()) << "not on the joining thread";
    EXPECT_TRUE(t.isreal());
    EXPECT_EQ(thread_t::getcurrent(), nullptr);
    // The pointer still holds the address of t from the first run, so null here shows that the
    // plain thread really stored its answer.
    std::thread([&] { seen = thread_t::getcurrent(); }).join();
    EXPECT_EQ(seen, nullptr) << "a thread the framework did not start has none";
}

TEST(ThreadObject, FakeThreadsRegisterAndUnregisterTheCallingThread)
{
    // The contexts are counted against this starting value, since others may already exist in the
    // process.
    const xword_t before = detail::os_countthreadctx();
    thread_t* outer_seen = nullptr;
    thread_t* inner_seen = nullptr;
    thread_t* after_inner = nullptr;
    xword_t during = 0;
    fnthread_t* outer_ptr = nullptr;
    fnthread_t outer([&] {
        outer_seen = thread_t::getcurrent();
        // Taken before the inner object exists, so the one extra context is due to the outer
        // registration alone.
        during = detail::os_countthreadctx();
        fnthread_t inner([&] { inner_seen = thread_t::getcurrent(); }, true);
        EXPECT_TRUE(inner.execute());
        // The inner object is still alive here, so it is the end of its execute, not its
        // destructor, that unregisters it.
        after_inner = thread_t::getcurrent();
    }, true);
    outer_ptr = &outer;
    EXPECT_TRUE(outer.isfake());
    EXPECT_TRUE(outer.execute()) << "a fake thread answers when its procedure has ended";
    EXPECT_EQ(outer_seen, outer_ptr);
    EXPECT_NE(inner_seen, nullptr);
    EXPECT_NE(inner_seen, outer_ptr) << "the inner registration stacks on the outer";
    EXPECT_EQ(after_inner, outer_ptr) << "unregistering the inner makes the outer current again";
    EXPECT_EQ(during, before + 1) << "the calling thread got a context";
    EXPECT_EQ(detail::os_countthreadctx(), before) << "the last fake registration frees it";
    EXPECT_TRUE(outer.iscold());
    EXPECT_EQ(thread_t::getcurrent(), nullptr);
}

TEST(ThreadObject, JoinWaitsForTheEndAndARealThreadStartsAgain)
{
    const xword_t before = detail::os_countthreadctx();
    gate_t go;
    xword_t runs = 0;
    xword_t serials[2] = {};
    fnthread_t t([&] {
        // The first start fills slot 0 and the second slot 1. The join between the starts keeps
        // the two runs from touching the counter at once.
        serials[runs % 2] = os_getthreadserial();
        ++runs;
        // Holding the procedure at the gate keeps the thread hot while the test tries to start it
        // again.
        EXPECT_TRUE(go.awaitopen());
        EXPECT_FALSE(thread_t::getcurrent()->join()) << "a thread does not join itself";
        EXPECT_TRUE(thread_t::getcurrent()->yield());
    });
    ASSERT_TRUE(t.execute());
    EXPECT_TRUE(t.ishot());
    EXPECT_FALSE(t.execute()) << "a hot real thread does not start twice";
    EXPECT_FALSE(t.yield()) << "only the thread itself yields through its object";
    // The test's own thread has no thread object, so the gate is opened from one that has.
    asthread([&] { EXPECT_TRUE(go.setopen()); });
    EXPECT_TRUE(t.join());
    EXPECT_TRUE(t.iscold());
    EXPECT_EQ(detail::os_countthreadctx(), before) << "an ended thread's context is freed";
    ASSERT_TRUE(t.execute()) << "a new operating-system thread for the same object";
    asthread([&] { EXPECT_TRUE(go.setopen()); });
    EXPECT_TRUE(t.join());
    EXPECT_EQ(runs, 2u);
    EXPECT_NE(serials[0], serials[1]);
}

TEST(ThreadObject, EachThreadHasAPrivateHeapOnlyWhileItRuns)
{
    EXPECT_EQ(os_getthreadheap(), nullptr) << "no thread object runs here";
    const xword_t before = detail::os_countthreadctx();
    heap_t* seen[2] = {};
    bool inside_area = false;
    xword_t capacity = 0, during = 0, first = 0;
    fnthread_t t([&] {
        heap_t* const h = os_getthreadheap();
        seen[0] = h;
        // Leaving early keeps seen[0] null, which the ASSERT after the join reports, instead of
        // crashing on the calls below.
        if (!h)
            return;
        capacity = h->getcapacity();
        during = detail::os_countthreadctx();
        // The heap object lies in its own area's first page, before the
        // heap's pages.
        const auto* base = static_cast<const char*>(h->gethdl(0));
        const auto* self = reinterpret_cast<const char*>(h);
        // True when the heap object starts below page 0 of the heap by no more than one page.
        inside_area = self < base && self >= base - heap_t::pagesz;
        void* p = h->allocate(100);
        // The size has to be read before the block is given back. The 100 bytes asked for lie in a
        // block of 128.
        first = h->getsize(p);
        h->deallocate(p);
        asthread([&] { seen[1] = os_getthreadheap(); });
    });
    ASSERT_TRUE(t.execute());
    EXPECT_TRUE(t.join());
    ASSERT_NE(seen[0], nullptr);
    // The heap is gone by now; the two pointers are only compared, never followed.
    EXPECT_EQ(seen[1], seen[0]) << "one heap per operating-system thread";
    EXPECT_EQ(capacity, 0x100000u);
    EXPECT_TRUE(inside_area);
    EXPECT_EQ(first, 128u);
    EXPECT_EQ(during, before + 1);
    EXPECT_EQ(detail::os_countthreadctx(), before) << "gone once the thread has ended";
}

TEST(ThreadObject, TheContextGuardIsTakenThroughTheObjectFromAnyThread)
{
    class guarded_t : public thread_t {
    public:
        guarded_t() : thread_t(0, 0, false) {}
        ~guarded_t() noexcept(false) override { join(); }
        void threadproc() override
        {
            // Raises the guard twice, so it takes both unsynchronize calls below to bring it down
            // again.
            m_mine = synchronize(false) && synchronize(true);
            // The two gates fix the order: the guard is up before the other thread tries it, and
            // stays up until that try has been answered.
            EXPECT_TRUE(m_held.setopen());
            EXPECT_TRUE(m_release.awaitopen());
            m_lowered = unsynchronize() && unsynchronize();
        }
        using thread_t::synchronize;
        bool m_mine = false;
        bool m_lowered = false;
        gate_t m_held;
        gate_t m_release;
    } t;
    EXPECT_FALSE(t.synchronize(true)) << "no context before the thread runs";
    ASSERT_TRUE(t.execute());
    bool other = true;
    asthread([&] {
        ASSERT_TRUE(t.m_held.awaitopen());
        // This call has to answer without waiting. The guard comes down only after m_release
        // opens, and that happens on the next line, so a waiting call would never end.
        other = t.synchronize(true);
        EXPECT_TRUE(t.m_release.setopen());
    });
    EXPECT_TRUE(t.join());
    EXPECT_TRUE(t.m_mine) << "the thread raises its own guard, again and again";
    EXPECT_FALSE(other) << "another thread finds it raised";
    EXPECT_TRUE(t.m_lowered);
}

TEST(ThreadObject, StackSizesAndNumbersAreKept)
{
    for (const xword_t size : {0u, 256u * 1024u}) {
        xword_t ran = 0;
        class sized_t : public thread_t {
        public:
            sized_t(xword_t s, xword_t& r) : thread_t(s, 42, false), m_ran(r) {}
            void threadproc() override { ++m_ran; }
            xword_t& m_ran;
        } t(size, ran);
        ASSERT_TRUE(t.execute());
        EXPECT_TRUE(t.join());
        EXPECT_EQ(ran, 1u);
        EXPECT_EQ(t.getstacksize(), size);
        EXPECT_EQ(t.getthreadno(), 42u);
        // The new object takes its stack size from t, but its number and its being fake from the
        // arguments.
        const thread_t renumbered(t, 9, true);
        EXPECT_EQ(renumbered.getthreadno(), 9u);
        EXPECT_TRUE(renumbered.isfake());
        EXPECT_EQ(renumbered.getstacksize(), size);
    }
    EXPECT_TRUE(thread_t().isfake());
    EXPECT_TRUE(thread_t::fakecurrent().isfake());
}

TEST(ThreadObject, ANoReturnThreadEndsItsOperatingSystemThread)
{
    class ender_t : public thread_t {
    public:
        ender_t() : thread_t(0, 0, false) {}
        ~ender_t() noexcept(false) override { join(); }
        void threadproc() override { ++m_runs; }
        bool noreturn() const override { return true; }
        xword_t m_runs = 0;
    };
    const xword_t before = detail::os_countthreadctx();
    ender_t t;
    ASSERT_TRUE(t.execute());
    // The join must still come back, and the context be freed, although the thread does not return
    // in the usual way.
    EXPECT_TRUE(t.join());
    EXPECT_EQ(t.m_runs, 1u);
    EXPECT_EQ(detail::os_countthreadctx(), before);

    class fakeender_t : public thread_t {
    public:
        bool noreturn() const override { return true; }
    } f;
    // A default thread object is fake, so its procedure would run on the test's own thread. Ending
    // that thread would take the test with it; the code is raised instead.
    EXPECT_EQ(codeof([&] { f.execute(); }), 0x80000005u) << "a thread the framework did not start is not ended";
    EXPECT_TRUE(f.iscold());
}

TEST(ThreadObject, PriorityGoesOnlyThroughTheRunningObject)
{
    // A start value that differs from both 5 and 0, so a procedure that never ran is not mistaken
    // for a priority that was read.
    xint_t inside = -99;
    bool set = false;
    fnthread_t t([&] {
        thread_t* const me = thread_t::getcurrent();
        set = me->setpriority(5);
        inside = me->getpriority();
    });
    ASSERT_TRUE(t.execute());
    EXPECT_TRUE(t.join());
    EXPECT_TRUE(set);
    EXPECT_EQ(inside, 5);
    // The 5 set during the run is not kept in the object: once the thread has ended, reading gives
    // 0 and setting is refused.
    EXPECT_EQ(t.getpriority(), 0) << "a cold thread has none";
    EXPECT_FALSE(t.setpriority(1));
}

} // namespace
} // namespace brm
