// Tests of the guarded counter.
#include "brumel/core/adtlck.cnt.h"

#include "brumel/text/adtdte.h"
#include "brumel/core/adtpkt.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace brm {

TEST(Counter, PlainAndLockedStepsAnswerTheValueBefore)
{
    struct step {
        const char* why;
        bool locked;
    };
    // Both forms must give the same answers on a fresh counter, so one trace serves for each: 0 -
    // 1 wraps to 0xFFFFFFFF, + 2 wraps on to 1, exchange stores 7, and test(6, 9) leaves it
    // because 7 is not 6.
    for (const step s : {step{"plain", false}, step{"locked", true}}) {
        counter_t c;
        EXPECT_EQ(c.offset(-1, s.locked), 0u) << s.why << ": offset answers the value before";
        EXPECT_EQ(c.echo(s.locked), 0xFFFFFFFFu) << s.why << ": -1 on 0 wraps";
        EXPECT_EQ(c.offset(2, s.locked), 0xFFFFFFFFu) << s.why;
        EXPECT_EQ(c.exchange(7, s.locked), 1u) << s.why;
        EXPECT_EQ(c.test(6, 9, s.locked), 7u) << s.why << ": a failed test answers what it found";
        EXPECT_EQ(c.echo(s.locked), 7u) << s.why << ": and changes nothing";
        // The answer on success is also the old value, so a caller recognises a store by the
        // answer being equal to the value it expected, 7 here.
        EXPECT_EQ(c.test(7, 9, s.locked), 7u) << s.why;
        EXPECT_EQ(c.echo(s.locked), 9u) << s.why << ": a matching test stores";
    }
}

TEST(Counter, CopyTakesTheValueButNotTheLock)
{
    counter_t a(5);
    // a is held during both the copy and the assignment, so a lock state that came along with the
    // value would show.
    ASSERT_TRUE(a.awaitlock());
    counter_t b(a);
    EXPECT_EQ(b.echo(false), 5u);
    // Another thread has to try b: the guard is recursive, so if b had taken over the held lock, a
    // try from this thread would still succeed and hide it.
    std::thread([&] { EXPECT_TRUE(b.trylock()); EXPECT_TRUE(b.unlock()); }).join();
    counter_t c;
    c = a;
    EXPECT_EQ(c.echo(true), 5u);
    EXPECT_TRUE(a.unlock());
}

TEST(Counter, GuardIsRecursiveAndOwnedByOneThread)
{
    counter_t c(3);
    ASSERT_TRUE(c.awaitlock());
    ASSERT_TRUE(c.trylock());
    // The depth goes from 1 (awaitlock) to 2 (trylock), and lockoffset takes it to 3 and back to
    // 2; the first two unlock calls of this thread bring it to 0.
    EXPECT_EQ(c.lockoffset(1), 3u) << "the holder nests locked steps inside its own lock";
    // Both start as true, so the checks for false fail unless the thread has really stored its
    // answers.
    bool othertook = true, otherdown = true;
    std::thread([&] {
        othertook = c.trylock();
        otherdown = c.unlock();
    }).join();
    EXPECT_FALSE(othertook);
    EXPECT_FALSE(otherdown) << "only the holder puts the guard down";
    EXPECT_TRUE(c.unlock());
    std::thread([&] { othertook = c.trylock(); }).join();
    EXPECT_FALSE(othertook) << "one take is still up";
    EXPECT_TRUE(c.unlock());
    EXPECT_FALSE(c.unlock()) << "a free guard cannot be put down";
    // The thread that took the guard also has to release it, since no other thread can.
    std::thread([&] {
        othertook = c.trylock();
        c.unlock();
    }).join();
    EXPECT_TRUE(othertook);
}

TEST(Counter, TrashWakesWaitersAndRefusesForGood)
{
    counter_t c(4);
    ASSERT_TRUE(c.awaitlock());
    bool waited = true;
    // No sleep is needed to make the waiter block first: awaitlock answers false whether the trash
    // comes during the wait or before it.
    std::thread waiter([&] { waited = c.awaitlock(); });
    EXPECT_TRUE(c.trash());
    waiter.join();
    EXPECT_FALSE(waited);
    EXPECT_TRUE(c.istrashed());
    EXPECT_FALSE(c.trylock());
    EXPECT_TRUE(c.trash()) << "trashing a trashed guard succeeds";
    EXPECT_EQ(c.lockoffset(1), 0u) << "a locked step without the guard answers 0";
    EXPECT_EQ(c.echo(false), 4u) << "and changes nothing";
    EXPECT_EQ(c.offset(1, false), 4u) << "plain steps still work";
}

TEST(Counter, TimedWaitEndsWithTheLockTheLimitOrTheTrash)
{
    counter_t c;
    ASSERT_TRUE(c.awaitlock());
    bool took = true;
    std::thread([&] { took = c.awaitlock(period_t(20, iv_millisecond)); }).join();
    EXPECT_FALSE(took) << "the limit ran out while another thread held it";
    std::thread([&] { took = c.awaitlock(period_t(-1, iv_second)); }).join();
    EXPECT_FALSE(took) << "a period below 0 only tries";
    EXPECT_TRUE(c.awaitlock(period_t(0, iv_second))) << "the holder nests at once";
    EXPECT_TRUE(c.unlock());

    // Whether the waiter sleeps before or after the release, it gets the
    // lock long before an hour is out.
    std::thread waiter([&] {
        took = c.awaitlock(period_t(1, iv_hour));
        // The waiter must give the lock back itself; otherwise the awaitlock after the join would
        // wait forever on a guard owned by a finished thread.
        c.unlock();
    });
    EXPECT_TRUE(c.unlock());
    waiter.join();
    EXPECT_TRUE(took);

    // Taken again so that the next timed waiter cannot get the lock and ends only by the trash or
    // after the hour.
    ASSERT_TRUE(c.awaitlock());
    std::thread trashed([&] { took = c.awaitlock(period_t(1, iv_hour)); });
    EXPECT_TRUE(c.trash());
    trashed.join();
    EXPECT_FALSE(took) << "trashing wakes a timed waiter too";
}

TEST(Counter, ConcurrentPlainOffsetsLoseNoUpdate)
{
    counter_t c;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Plain and locked steps run on the same word at once, so a plain step must be atomic
            // against the locked ones too: 4 threads x 20000 rounds x 2 steps make 160000.
            for (int i = 0; i < 20000; ++i) {
                c.offset(1, false);
                c.offset(1, true);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(c.echo(false), 160000u);
}

TEST(Counter, ComparesUnsignedAndWritesOneWord)
{
    const struct {
        xword_t a;
        xword_t b;
        cmp_t expected;
    } cases[] = {{1, 2, cmp_lt}, {2, 2, cmp_eq}, {0xFFFFFFFF, 1, cmp_gt}};
    // 0xFFFFFFFF against 1 must be greater; compared as signed numbers it would be -1 and less.
    for (const auto& c : cases) {
        EXPECT_EQ(counter_t(c.a).comparewith(counter_t(c.b)).getcmp(), c.expected) << c.a << " " << c.b;
        EXPECT_EQ(counter_t::compare(counter_t(c.a), counter_t(c.b)).getcmp(), c.expected);
    }
    EXPECT_TRUE(counter_t(3) > counter_t(2));

    packetbuf_t buf(bo_big);
    EXPECT_FALSE(counter_t(7).serialize(buf, false));
    EXPECT_EQ(buf.getsize(), 0u) << "append false writes nothing";
    ASSERT_TRUE(counter_t(0x01020304).serialize(buf, true));
    ASSERT_EQ(buf.getsize(), 4u);
    EXPECT_EQ(buf.gethdl()[0], 0x01);
    EXPECT_EQ(buf.gethdl()[3], 0x04);
    counter_t back;
    xword_t pos = 0;
    ASSERT_TRUE(back.deserialize(buf, pos));
    EXPECT_EQ(back.echo(false), 0x01020304u);
    // After the first read pos stands at 4, the end of the buffer. The failed read must leave the
    // counter's value alone.
    EXPECT_FALSE(back.deserialize(buf, pos)) << "nothing left";
    EXPECT_EQ(back.echo(false), 0x01020304u);
}

} // namespace brm
