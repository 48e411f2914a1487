// Tests of the lock family: mutexes, guards, conditions, gates,
// semaphores, barriers and watches, each used from thread objects.
#include "brumel/sync/adtlck.h"

#include "support/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace brm {
namespace {

// Runs f on a new thread object; the caller joins it (or lets it go).
using worker_t = fnthread_t;

TEST(LockFamily, WithoutAThreadObjectEveryOperationRefuses)
{
    // All of these are used from the plain test thread first. The gate is open, the semaphore has
    // free slots and the barrier needs one party, so the refusals cannot come from the state of
    // the locks.
    mutex_t m;
    guard_t g;
    cond_t c;
    gate_t t(false, true);
    sema_t s(false, 2, 2);
    barr_t b(false, 1);
    watch_t w;
    const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
        {"mutex trylock", [&] { return m.trylock(); }},
        {"mutex awaitlock", [&] { return m.awaitlock(); }},
        {"mutex unlock", [&] { return m.unlock(); }},
        {"guard tryup", [&] { return g.tryup(); }},
        {"condition settrue", [&] { return c.settrue(); }},
        {"condition testfalse", [&] { return c.testfalse(); }},
        {"gate awaitopen", [&] { return t.awaitopen(); }},
        {"semaphore enter", [&] { return s.enter(); }},
        {"barrier of one", [&] { return b.awaitopen(); }},
        {"watch waitfor", [&] { return w.waitfor(ms(0)); }},
    };
    for (const auto& [why, call] : calls)
        EXPECT_FALSE(call()) << why;
    // A refused call must leave no trace: no owner in the mutex, the gate not closed by a passage,
    // no slot used up.
    EXPECT_EQ(m.getaddr(), nullptr);
    EXPECT_EQ(t.getnumb(), 1u) << "the gate stays open";
    EXPECT_EQ(s.getcount(), 2u);
    asthread([&] {
        EXPECT_TRUE(m.trylock()) << "inside a thread object the same call works";
        EXPECT_TRUE(m.unlock());
    });
}

TEST(LockMutex, OnlyTheOwnerUnlocksAndTakesAgainAtOnce)
{
    mutex_t m;
    asthread([&] {
        EXPECT_TRUE(m.unlock()) << "a free mutex unlocks";
        ASSERT_TRUE(m.awaitlock());
        // Taking again adds no depth. After two awaitlock calls and a trylock, the single unlock
        // further down frees the mutex, unlike a guard, which counts.
        EXPECT_TRUE(m.awaitlock()) << "the owner takes it again at once";
        EXPECT_TRUE(m.trylock());
        // Each refused call adds one, so 4 means that all of them failed. The join makes the count
        // safe to read.
        xword_t refused = 0;
        worker_t other([&] {
            refused += !m.unlock();
            refused += !m.cancel();
            refused += !m.trylock();
            refused += !m.awaitlock(ms(20));
        });
        ASSERT_TRUE(other.execute());
        other.join();
        EXPECT_EQ(refused, 4u);
        EXPECT_EQ(m.getaddr(), thread_t::getcurrent()) << "the owner is unchanged";
        EXPECT_TRUE(m.unlock()) << "one unlock frees it";
        EXPECT_EQ(m.getaddr(), nullptr);
        // The period is looked at before the mutex, so callers who want a try without waiting need
        // trylock.
        EXPECT_FALSE(m.awaitlock(ms(0))) << "a zero period fails even on a free mutex";
    });
}

TEST(LockMutex, ASleeperTakesItWhenFreedAndCancelWakesSleepersWithFalse)
{
    mutex_t m;
    asthread([&] {
        ASSERT_TRUE(m.awaitlock());
        bool took = false;
        // Whether the waiter arrives before or after the unlock, it ends up with the mutex. It has
        // to unlock, or the awaitlock after the join would sleep for good.
        worker_t waiter([&] {
            took = m.awaitlock();
            m.unlock();
        });
        ASSERT_TRUE(waiter.execute());
        EXPECT_TRUE(m.unlock());
        waiter.join();
        EXPECT_TRUE(took);

        ASSERT_TRUE(m.awaitlock());
        // It starts as true so that only the cancelled wait can clear it. The mutex stays held
        // until the cancel, so the loser cannot get it first.
        bool second = true;
        worker_t loser([&] { second = m.awaitlock(); });
        ASSERT_TRUE(loser.execute());
        EXPECT_TRUE(m.cancel());
        loser.join();
        EXPECT_FALSE(second);
        EXPECT_TRUE(m.iscancelled());
        EXPECT_TRUE(m.cancel()) << "cancelling a cancelled mutex";
        EXPECT_FALSE(m.trylock());
        EXPECT_FALSE(m.unlock());
    });
}

TEST(LockMutex, KeepsACountExactUnderContention)
{
    mutex_t m;
    // This is a plain word on purpose: only the mutex keeps two additions from overlapping, and a
    // lost one would leave the total below 4 * 2000 = 8000.
    xword_t total = 0;
    constexpr xword_t rounds = 2000;
    std::vector<std::unique_ptr<worker_t>> workers;
    for (int i = 0; i < 4; ++i)
        workers.push_back(std::make_unique<worker_t>([&] {
            for (xword_t r = 0; r < rounds; ++r) {
                // A failed ASSERT leaves only this lambda, so the other workers go on and the
                // total at the end comes out short as well.
                ASSERT_TRUE(m.awaitlock());
                ++total;
                ASSERT_TRUE(m.unlock());
            }
        }));
    for (auto& w : workers)
        ASSERT_TRUE(w->execute());
    for (auto& w : workers)
        w->join();
    EXPECT_EQ(total, 4 * rounds);
}

TEST(LockGuard, RecursesAndOnlyItsOwnerLowersIt)
{
    guard_t g;
    asthread([&] {
        // Two awaitup calls and a tryup by the same owner make a depth of 3, and it takes three
        // down calls before another thread could get in.
        ASSERT_TRUE(g.awaitup());
        ASSERT_TRUE(g.awaitup());
        EXPECT_TRUE(g.tryup());
        EXPECT_EQ(g.getnumb(), 3u);
        bool other = true;
        // The chain stops at the first call that succeeds, so false means that all three were
        // refused.
        worker_t w([&] { other = g.down() || g.tryup() || g.awaitup(ms(10)); });
        ASSERT_TRUE(w.execute());
        w.join();
        EXPECT_FALSE(other);
        EXPECT_EQ(g.getnumb(), 3u) << "the depth is unchanged";
        EXPECT_TRUE(g.down());
        EXPECT_TRUE(g.down());
        EXPECT_EQ(g.getaddr(), thread_t::getcurrent()) << "still held at depth 1";
        EXPECT_TRUE(g.down());
        EXPECT_EQ(g.getaddr(), nullptr);
        EXPECT_FALSE(g.down()) << "a free guard is not lowered";
        // The guard is taken again first, so that the cancel meets a held one; it also clears the
        // depth to 0.
        ASSERT_TRUE(g.awaitup());
        EXPECT_TRUE(g.cancel());
        EXPECT_TRUE(g.iscancelled());
        EXPECT_EQ(g.getnumb(), 0u);
        EXPECT_FALSE(g.tryup());
    });
}

TEST(LockCondition, StatesOwnersAndCancelling)
{
    asthread([&] {
        cond_t c;
        EXPECT_TRUE(c.testfalse());
        EXPECT_TRUE(c.settrue());
        EXPECT_TRUE(c.settrue()) << "already true";
        // The wait finds true and leaves it so, which lets one settrue serve any number of
        // waiters. A gate differs: passing it closes it.
        EXPECT_TRUE(c.awaittrue());
        EXPECT_TRUE(c.testtrue()) << "waiting does not change it";
        EXPECT_FALSE(c.awaitfalse(ms(0)));
        EXPECT_TRUE(c.pulse());
        EXPECT_TRUE(c.testfalse()) << "a pulse ends false";
        EXPECT_TRUE(c.cancel());
        EXPECT_TRUE(c.iscancelled());
        EXPECT_FALSE(c.settrue());
        EXPECT_FALSE(c.awaittrue());
        EXPECT_TRUE(c.cancel());

        // The first argument makes the creating thread the owner. Changing and cancelling are then
        // refused to others, while testing stays open to them.
        cond_t owned(true, false);
        bool set = true, tested = false;
        worker_t w([&] {
            set = owned.settrue() || owned.cancel();
            tested = owned.testfalse();
        });
        ASSERT_TRUE(w.execute());
        w.join();
        EXPECT_FALSE(set) << "only the owner changes an owned condition";
        EXPECT_TRUE(tested) << "anyone tests it";
        EXPECT_TRUE(owned.settrue());
    });
}

TEST(LockCondition, CancelAndSetWakeWaitersOnOtherThreads)
{
    asthread([&] {
        cond_t c;
        // The two start opposite to the answers expected, so a wait that never returned its value
        // would be noticed.
        bool first = false, second = true;
        // The condition stays true once set, so the waiter succeeds even if it starts after
        // settrue.
        worker_t a([&] { first = c.awaittrue(); });
        ASSERT_TRUE(a.execute());
        EXPECT_TRUE(c.settrue());
        a.join();
        EXPECT_TRUE(first);
        // The condition is still true here, so this wait for false can end only through the
        // cancel.
        worker_t b([&] { second = c.awaitfalse(); });
        ASSERT_TRUE(b.execute());
        EXPECT_TRUE(c.cancel());
        b.join();
        EXPECT_FALSE(second);
    });
}

TEST(LockCondition, ThousandsOfHandOversBetweenTwoThreadsNeverHang)
{
    constexpr xword_t rounds = 10000;
    asthread([&] {
        // Each round sets ping, and the partner answers by setting pong. Each side clears the
        // condition it waited on before it signals the other.
        cond_t ping, pong;
        worker_t partner([&] {
            for (xword_t i = 0; i < rounds; ++i) {
                ASSERT_TRUE(ping.awaittrue());
                // This must come before pong is set. Otherwise the other thread could set ping for
                // the next round first, this call would wipe that signal out, and both sides would
                // wait for good.
                ASSERT_TRUE(ping.setfalse());
                ASSERT_TRUE(pong.settrue());
            }
        });
        ASSERT_TRUE(partner.execute());
        for (xword_t i = 0; i < rounds; ++i) {
            ASSERT_TRUE(ping.settrue());
            ASSERT_TRUE(pong.awaittrue());
            ASSERT_TRUE(pong.setfalse());
        }
        partner.join();
    });
}

TEST(LockGate, OneOpeningLetsExactlyOneWaiterThrough)
{
    asthread([&] {
        gate_t g;
        std::atomic<xword_t> passed{0};
        // awaitopen answers true for a passage and false once cancelled, so the sum counts the
        // threads that got through.
        worker_t a([&] { passed += g.awaitopen(); });
        worker_t b([&] { passed += g.awaitopen(); });
        ASSERT_TRUE(a.execute());
        ASSERT_TRUE(b.execute());
        EXPECT_TRUE(g.setopen());
        // One of the two passes and closes it; the other keeps waiting
        // until the gate is cancelled.
        EXPECT_TRUE(g.awaitclose());
        EXPECT_TRUE(g.testclose());
        EXPECT_TRUE(g.cancel());
        a.join();
        b.join();
        EXPECT_EQ(passed.load(), 1u);
    });
}

TEST(LockGate, AwaitCloseOnAnOpenGateWaitsWithoutClosingIt)
{
    asthread([&] {
        gate_t g(false, true);
        // The gate is open and nobody passes it, so the wait runs out its 20 ms. Unlike awaitopen,
        // awaitclose only watches.
        EXPECT_FALSE(g.awaitclose(ms(20)));
        EXPECT_TRUE(g.testopen()) << "the waiter left it open";
        bool closed = false;
        worker_t w([&] { closed = g.awaitclose(); });
        ASSERT_TRUE(w.execute());
        EXPECT_TRUE(g.setclose());
        w.join();
        EXPECT_TRUE(closed);

        gate_t owned(true, false);
        bool opened = true, tested = false;
        worker_t o([&] {
            opened = owned.setopen();
            tested = owned.testclose();
        });
        ASSERT_TRUE(o.execute());
        o.join();
        EXPECT_FALSE(opened);
        EXPECT_TRUE(tested);
    });
}

// A cancel that meets the word changing under it (a gate opened and taken
// by another thread) still cancels: it does not answer false for a lock it
// left uncancelled.
TEST(LockGate, CancelWinsOverAGateFlippingOnAnotherThread)
{
    asthread([&] {
        int missed = 0;
        for (int round = 0; round < 200; ++round) {
            // Gate and stop flag are new in each round, since a cancelled gate stays cancelled.
            gate_t g(false, false);
            std::atomic<bool> stop{false};
            worker_t flipper([&] {
                // The loop ends by itself once a call is refused, as happens after a cancel. The
                // stop flag ends it when the cancel missed, so that the join returns and the miss
                // can be counted.
                while (!stop && g.setopen() && g.setclose()) {
                }
            });
            ASSERT_TRUE(flipper.execute());
            // Passing the gate once proves that the flipper is at work, so the cancel below meets
            // a word that is changing.
            ASSERT_TRUE(g.awaitopen()) << "the flipper runs";
            const bool cancelled = g.cancel();
            stop = true;
            flipper.join();
            // A round counts as missed either when the cancel answered false or when the gate was
            // left uncancelled.
            missed += !cancelled || !g.iscancelled();
        }
        EXPECT_EQ(missed, 0) << "cancels that left the gate uncancelled, of 200";
    });
}

TEST(LockSemaphore, SlotsUpToTheLimit)
{
    asthread([&] {
        sema_t s(false, 2, 2);
        EXPECT_TRUE(s.enter());
        EXPECT_TRUE(s.enter());
        EXPECT_FALSE(s.enter(ms(20))) << "the third waits";
        bool third = false;
        worker_t w([&] { third = s.enter(); });
        ASSERT_TRUE(w.execute());
        // The slot given back goes to the third thread, whether it was sleeping or came later, so
        // the count is 0 again after the join.
        EXPECT_TRUE(s.leave(1));
        w.join();
        EXPECT_TRUE(third);
        EXPECT_EQ(s.getcount(), 0u);
        // Five slots are offered to an empty semaphore with a limit of 2, and the count stops at
        // 2.
        EXPECT_TRUE(s.leave(5));
        EXPECT_EQ(s.getcount(), 2u) << "never above the limit";

        sema_t d;
        EXPECT_FALSE(d.enter(ms(10))) << "a default semaphore waits for a leave first";
        // A leave of 0 still frees a slot, as the enter after it shows: the semaphore had none
        // before.
        EXPECT_TRUE(d.leave(0));
        EXPECT_TRUE(d.enter(ms(1000)));
    });
}

TEST(LockSemaphore, OwnedOneServesOthersAndCancelReportsWhatItDid)
{
    asthread([&] {
        // With a single slot the second enter in the worker can succeed only if its own leave gave
        // the slot back. Ownership restricts cancel, not enter and leave.
        sema_t s(true, 1, 1);
        bool entered = false, left = false, cancelled = true;
        worker_t w([&] {
            entered = s.enter(ms(1000));
            left = s.leave(1);
            entered = entered && s.enter(ms(1000));
            cancelled = s.cancel();
        });
        ASSERT_TRUE(w.execute());
        w.join();
        EXPECT_TRUE(entered) << "a thread other than the owner enters again after its leave";
        EXPECT_TRUE(left);
        EXPECT_FALSE(cancelled) << "only the owner cancels";

        sema_t mine(false, 3, 1);
        EXPECT_TRUE(mine.cancel());
        EXPECT_TRUE(mine.iscancelled());
        EXPECT_FALSE(mine.enter());
        EXPECT_FALSE(mine.leave(1));
        EXPECT_TRUE(mine.cancel()) << "cancelled already";
    });
}

TEST(LockBarrier, ThreePartiesCompleteTwoCycles)
{
    asthread([&] {
        barr_t b(false, 3);
        std::atomic<xword_t> through{0};
        // The same lambda runs on two workers and on this thread, which makes the three parties.
        // Each adds one per cycle, so two cycles give 6.
        auto party = [&] {
            for (int cycle = 0; cycle < 2; ++cycle)
                through += b.awaitopen();
        };
        worker_t x(party), y(party);
        ASSERT_TRUE(x.execute());
        ASSERT_TRUE(y.execute());
        party();
        x.join();
        y.join();
        EXPECT_EQ(through.load(), 6u);
        EXPECT_EQ(b.getnumb(), 0u) << "at rest: not releasing";
        EXPECT_EQ(b.getparties(), 3u);
        // A barrier asked for 0 parties gets 2, while 1 is accepted as it is and opens at once,
        // time after time.
        EXPECT_EQ(barr_t(false, 0).getparties(), 2u);
        barr_t one(false, 1);
        EXPECT_TRUE(one.awaitopen());
        EXPECT_TRUE(one.awaitopen());
    });
}

TEST(LockBarrier, APartyThatTimesOutLeavesTheCount)
{
    asthread([&] {
        barr_t b(false, 2);
        // The arrival must be taken back when the wait runs out. Were it still counted, the worker
        // below would complete the cycle as the second party and this thread would then wait
        // alone.
        EXPECT_FALSE(b.awaitopen(ms(20))) << "alone at a barrier of two";
        bool other = false;
        worker_t w([&] { other = b.awaitopen(); });
        ASSERT_TRUE(w.execute());
        EXPECT_TRUE(b.awaitopen()) << "the cycle needs both arrivals again";
        w.join();
        EXPECT_TRUE(other);

        barr_t c(false, 2);
        bool waiting = true;
        // A lone party at a barrier of two cannot be released by an arrival, so only the cancel
        // ends this wait, with false.
        worker_t v([&] { waiting = c.awaitopen(); });
        ASSERT_TRUE(v.execute());
        EXPECT_TRUE(c.cancel());
        v.join();
        EXPECT_FALSE(waiting);
        EXPECT_TRUE(c.iscancelled());
    });
}

TEST(LockWatch, SleepsUntilADateUnlessCancelled)
{
    asthread([&] {
        watch_t w;
        // waitfor answers true when the date is reached, so one that has already passed succeeds
        // at once.
        EXPECT_TRUE(w.waitfor(date_t::getnowplus(period_t(-1, iv_second)))) << "a past date";
        EXPECT_TRUE(w.waitfor(ms(5)));
        bool slept = true;
        // The hour is far longer than the test should take; the join returns soon only because the
        // cancel cuts the sleep short.
        worker_t s([&] { slept = w.waitfor(period_t(1, iv_hour)); });
        ASSERT_TRUE(s.execute());
        EXPECT_TRUE(w.cancel());
        s.join();
        EXPECT_FALSE(slept) << "cut short";
        // The cancel is looked at before the period, so even a wait of no length answers false
        // now.
        EXPECT_FALSE(w.waitfor(ms(0))) << "cancelled wins";

        // The watch belongs to this thread, so the worker's cancel is refused and must also leave
        // the watch uncancelled.
        watch_t owned(true);
        bool cancelled = true;
        worker_t o([&] { cancelled = owned.cancel(); });
        ASSERT_TRUE(o.execute());
        o.join();
        EXPECT_FALSE(cancelled);
        EXPECT_FALSE(owned.iscancelled());
    });
}

} // namespace
} // namespace brm
