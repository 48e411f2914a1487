// Tests of message queues: limits, blocking and releasing producers and
// consumers, cancelling, draining, wrong types and detached values.
#include "brumel/sync/adtmqu.h"

#include "support/common.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace brm {
namespace {


// With nowait true a full queue answers false at once; with false the call waits for room. The
// value wrapper holds the address of this function's own v, which is gone after the call, so the
// queue has to hold a copy.
bool put(mqueue_t& q, xword_t v, bool nowait) { return q.enqueue(rvalue_t(&v, tid_xword), nowait); }

// Writes the oldest value into v. On an empty queue nowait chooses between an immediate false and
// waiting for a value or a cancel.
bool take(mqueue_t& q, xword_t& v, bool nowait) { return q.dequeue(lvalue_t(&v, tid_xword), nowait); }

TEST(MessageQueue, ALimitOfOneHoldsTheSecondProducerUntilATake)
{
    asthread([] {
        mqueue_t q(tid_xword, text("numbers"));
        EXPECT_EQ(q.countitems(), 0u);
        ASSERT_TRUE(q.setlimit(1));
        EXPECT_TRUE(put(q, 1, true));
        EXPECT_FALSE(put(q, 2, true)) << "full, without waiting";
        xword_t two = 2;
        EXPECT_FALSE(q.enqueue(rvalue_t(&two, tid_xword), ms(10))) << "full, after the period";
        bool second = false;
        // The queue is full until the first take, so 2 can only follow 1, whether or not the
        // producer is already waiting by then. The second take waits in case the producer is slow.
        fnthread_t producer([&] { second = put(q, 2, false); });
        ASSERT_TRUE(producer.execute());
        xword_t v = 0;
        ASSERT_TRUE(take(q, v, false));
        EXPECT_EQ(v, 1u);
        ASSERT_TRUE(take(q, v, false)) << "the held producer's value arrives";
        EXPECT_EQ(v, 2u);
        producer.join();
        EXPECT_TRUE(second);
        EXPECT_FALSE(take(q, v, true)) << "empty, without waiting";
        EXPECT_FALSE(q.dequeue(lvalue_t(&v, tid_xword), ms(10))) << "empty, after the period";
    });
}

TEST(MessageQueue, CancelReleasesABlockedConsumerForGood)
{
    asthread([] {
        mqueue_t q(tid_xword, text("c"));
        // Starting at true shows that the false came from the released take. The cancel may come
        // before or during the wait; both end in false.
        bool got = true;
        fnthread_t consumer([&] {
            xword_t v = 0;
            got = take(q, v, false);
        });
        ASSERT_TRUE(consumer.execute());
        EXPECT_TRUE(q.cancel());
        consumer.join();
        EXPECT_FALSE(got);
        xword_t v = 0;
        EXPECT_FALSE(put(q, 5, true)) << "no enqueue after cancel";
        EXPECT_FALSE(take(q, v, false)) << "nor a dequeue";
    });
    // The first part cancels an empty queue. Here a value is present, so the refusal cannot be put
    // down to having nothing to take.
    asthread([] {
        mqueue_t q(tid_xword, text("held"));
        ASSERT_TRUE(put(q, 5, true));
        EXPECT_TRUE(q.cancel());
        xword_t v = 0;
        EXPECT_FALSE(take(q, v, true)) << "a cancelled queue that still holds a value";
    });
}

TEST(MessageQueue, DrainWakesABlockedProducer)
{
    asthread([] {
        mqueue_t q(tid_xword, text("d"));
        ASSERT_TRUE(q.setlimit(2));
        ASSERT_TRUE(put(q, 1, true));
        ASSERT_TRUE(put(q, 2, true));
        bool third = false;
        fnthread_t producer([&] { third = put(q, 3, false); });
        ASSERT_TRUE(producer.execute());
        // The producer cannot get in before the drain, since the queue holds 2 of 2. The drain
        // therefore removes only 1 and 2, and the 3 that follows is the one value left.
        EXPECT_TRUE(q.drain());
        producer.join();
        EXPECT_TRUE(third);
        EXPECT_EQ(q.countitems(), 1u);
        xword_t v = 0;
        ASSERT_TRUE(take(q, v, true));
        EXPECT_EQ(v, 3u);
    });
}

TEST(MessageQueue, ALowerLimitKeepsTheValuesAndRefusesUntilTaken)
{
    asthread([] {
        mqueue_t q(tid_xword, text("l"));
        for (xword_t i = 0; i < 3; ++i)
            ASSERT_TRUE(put(q, i, true));
        // Lowering the limit affects only later enqueues. With 3 held and a limit of 1, takes
        // bring the count to 2, 1 and 0, and a new value is accepted once it is below 1.
        ASSERT_TRUE(q.setlimit(1));
        EXPECT_EQ(q.countitems(), 3u) << "nothing dropped";
        EXPECT_FALSE(put(q, 9, true));
        xword_t v = 0;
        ASSERT_TRUE(take(q, v, true));
        EXPECT_FALSE(put(q, 9, true)) << "two still held";
        ASSERT_TRUE(take(q, v, true));
        ASSERT_TRUE(take(q, v, true));
        EXPECT_EQ(v, 2u) << "first in, first out";
        EXPECT_TRUE(put(q, 9, true));
    });
}

TEST(MessageQueue, WrongTypesAndMissingThreadObjectsAnswerFalse)
{
    // The queue is made outside the thread body so that the same object can be tried from a thread
    // without a thread object and then from one with it.
    mqueue_t q(tid_xword, text("t"));
    xword_t v = 0;
    EXPECT_FALSE(put(q, 1, true)) << "no thread object";
    EXPECT_EQ(q.countitems(), 0u);
    asthread([&] {
        const string_t s = text("x");
        string_t into;
        EXPECT_FALSE(q.enqueue(static_cast<rvalue_t>(s), true));
        EXPECT_FALSE(q.enqueue(static_cast<rvalue_t>(s), false)) << "answers at once, waiting or not";
        ASSERT_TRUE(put(q, 1, true));
        // A value is there, so this does not wait; the type mismatch alone refuses it, and the
        // value must remain for a taker of the right type.
        EXPECT_FALSE(q.dequeue(static_cast<lvalue_t>(into), false));
        EXPECT_EQ(q.countitems(), 1u) << "the value stays";
        EXPECT_TRUE(take(q, v, true));
    });
    EXPECT_EQ(v, 1u);
}

TEST(MessageQueue, ValuesCrossDetachedAndQueuesCompareByName)
{
    asthread([] {
        mqueue_t q(tid_string, text("strings"));
        string_t s = text("hello");
        ASSERT_TRUE(q.enqueue(static_cast<rvalue_t>(s), true));
        // A count of 1 means that the string's block is held by s alone, so the queued value can
        // cross to another thread without sharing a reference count.
        EXPECT_EQ(s.getrefc(), 1u) << "the queue keeps no share of the caller's block";
        string_t out;
        ASSERT_TRUE(q.dequeue(static_cast<lvalue_t>(out), true));
        EXPECT_EQ(plain(out), "hello");
        EXPECT_EQ(out.getrefc(), 1u) << "the taker's value is its own";
    });
    // The element types differ on purpose: order and equality follow the name alone.
    EXPECT_TRUE(mqueue_t(tid_xword, text("a")).comparewith(mqueue_t(tid_string, text("b"))).lt());
    EXPECT_TRUE(mqueue_t(tid_xword, text("a")) == mqueue_t(tid_string, text("a")));
    EXPECT_EQ(plain(mqueue_t(tid_xword, text("n")).getname()), "n");
}

TEST(MessageQueue, ProducersAndConsumersLoseNothing)
{
    constexpr xword_t each = 2000;
    mqueue_t q(tid_xword, text("busy"));
    std::atomic<ucard_t> sum{0};
    std::atomic<xword_t> taken{0};
    // The limit of 4 is far below the 4000 values sent, so producers and consumers have to block
    // and wake each other many times.
    asthread([&] { ASSERT_TRUE(q.setlimit(4)); });
    std::vector<std::unique_ptr<fnthread_t>> threads;
    for (int p = 0; p < 2; ++p)
        threads.push_back(std::make_unique<fnthread_t>([&] {
            for (xword_t i = 1; i <= each; ++i)
                ASSERT_TRUE(put(q, i, false));
        }));
    for (int c = 0; c < 2; ++c)
        threads.push_back(std::make_unique<fnthread_t>([&] {
            xword_t v = 0;
            // The loop ends only when a take is refused, and a waiting take is refused here only
            // after the cancel. All 4000 values must therefore arrive for the test to finish.
            while (take(q, v, false)) {
                sum += v;
                // The atomic increment gives each taken value its own number, so exactly one
                // consumer sees 4000. By then the queue is empty, so the cancel loses nothing and
                // releases the other consumer.
                if (++taken == 2 * each)
                    q.cancel();
            }
        }));
    for (auto& t : threads)
        ASSERT_TRUE(t->execute());
    for (auto& t : threads)
        t->join();
    EXPECT_EQ(taken.load(), 2 * each);
    // Each producer sends 1 to 2000, which sums to 2000 * 2001 / 2. Two of them give 2000 * 2001 =
    // 4002000, so a lost or doubled value would show even if the count were right.
    EXPECT_EQ(sum.load(), ucard_t(each) * (each + 1));
}

} // namespace
} // namespace brm
