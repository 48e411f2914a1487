// Tests of the shared-memory locks: the record's bytes and the creator's
// initial values, the atom's steps, the mutex (unlocking twice, a cancel seen
// by another process through the test child brumel_child) and the guard's
// recursion and timed waits between threads.
#include "brumel/sync/adtlck.shm.h"
#include "brumel/sync/adtpss.h"
#include "brumel/platform/osproc.h"
#include "brumel/platform/osthr.h"
#include "support/child.h"
#include "support/common.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>

namespace brm {

namespace {

// There is no size check here, so the block must exist and hold at least 12 bytes.
bytes_t record(const shmem_t& s) { return bytes_t(s.gethdl(0), s.gethdl(0) + 12); }

// Runs f to its end on a thread with an identity of its own. As it joins before returning, f may
// write plain locals of the caller. A failed ASSERT leaves only this function, not the test.
void onotherthread(const std::function<void()>& f)
{
    fnthread_t t(f);
    ASSERT_TRUE(t.execute());
    ASSERT_TRUE(t.join());
}

// The child's first line, waited for with a deadline.
std::string firstline(program_t& p)
{
    std::string got;
    // recvbuf takes the most bytes wanted in n and leaves the number received there. Anything
    // after the first line is lost with got, so this suits a child of which one line matters.
    waitfor([&] {
        buffer_t b;
        xword_t n = 256;
        if (p.recvbuf(b, n))
            got.append(reinterpret_cast<const char*>(b.getaddr()), n);
        return got.find('\n') != std::string::npos;
    });
    // Without a newline find answers npos, and substr then returns whatever came in, perhaps
    // nothing, which fails the caller's comparison.
    return got.substr(0, got.find('\n'));
}

} // namespace

TEST(SharedLocks, TheCreatorWritesTheRecordAndLaterOnesFindIt)
{
    const std::string name = freshname("brmlock");
    asthread([&] {
        const shmid_t me = shmid_t::me();
        ASSERT_FALSE(me.isnil());
        shmatom_t first(textofnative(name), 7, me);
        ASSERT_TRUE(first.hasdata());
        // thread, pid, number
        EXPECT_EQ(record(first), words({me.thread, me.pid, 7}));
        // The 9 and the nil owner are ignored because first has already made the block.
        shmatom_t second(textofnative(name), 9, shmid_t::nil());
        EXPECT_EQ(second.getnumb(), 7u) << "an existing block keeps its record";
        // increment and test both answer the number found before the step. 7 becomes 8, then
        // test(8, 20) finds 8 and stores 20, and test(8, 30) finds 20 and stores nothing.
        EXPECT_EQ(second.increment(), 7u);
        EXPECT_EQ(first.getnumb(), 8u);
        EXPECT_EQ(first.test(8, 20), 8u);
        EXPECT_EQ(first.test(8, 30), 20u) << "no change when the number differs";
        // The exchange swaps the owner only and answers the previous one; the number stays 20, as
        // the record shows.
        EXPECT_EQ(first.exchange(shmid_t::nil()), me);
        EXPECT_TRUE(second.getaddr().isnil());
        EXPECT_EQ(record(second), words({0, 0, 20}));
    });
}

TEST(SharedLocks, ATwinWithoutABlockOrAThreadObjectRaises)
{
    const std::string name = freshname("brmlock");
    asthread([&] {
        // An atom opened by name alone makes no block, whereas a mutex opened that way does.
        shmatom_t nobody(textofnative(name));
        EXPECT_FALSE(nobody.hasdata());
        std::string stem;
        EXPECT_EQ(codeof([&] { nobody.getnumb(); }, &stem), err::access);
        EXPECT_EQ(stem, "adtlck");
    });
    // The block is made on a thread with an identity and read on one without, so the error below
    // cannot come from a missing block.
    shmatom_t made;
    asthread([&] { made = shmatom_t(textofnative(name), 1, shmid_t::nil()); });
    EXPECT_EQ(codeof([&] { made.getnumb(); }), err::access) << "this thread runs no thread object";
    shmutex_t m(textofnative(freshname("brmlock")));
    EXPECT_FALSE(m.trylock()) << "no identity, nothing taken";
}

TEST(SharedLocks, AMutexExcludesOtherThreadsAndUnlocksTwice)
{
    const std::string name = freshname("brmlock");
    asthread([&] {
        shmutex_t m(textofnative(name));
        ASSERT_TRUE(m.hasdata()) << "the constructor made the missing block";
        ASSERT_TRUE(m.trylock());
        EXPECT_TRUE(m.trylock()) << "already mine";
        bool other = true;
        onotherthread([&] {
            shmutex_t theirs(textofnative(name));
            // awaitlock runs only if trylock was refused, so a false result means that both were.
            other = theirs.trylock() || theirs.awaitlock(ms(30));
        });
        EXPECT_FALSE(other);
        EXPECT_TRUE(m.unlock());
        EXPECT_TRUE(m.getaddr().isnil());
        EXPECT_TRUE(m.unlock()) << "a free mutex unlocks too";
        onotherthread([&] {
            shmutex_t theirs(textofnative(name));
            other = theirs.awaitlock(ms(5000));
            theirs.unlock();
        });
        EXPECT_TRUE(other);
    });
}

TEST(SharedLocks, AMutexCancelledInOneProcessIsCancelledInAnother)
{
    const std::string name = freshname("brmlock");
    asthread([&] {
        shmutex_t m(textofnative(name));
        // The mutex is held before the child starts, so the child cannot get it. Whether the
        // cancel comes before or during its wait, the child reports the same line.
        ASSERT_TRUE(m.awaitlock());
        program_t busy(textofnative(BRM_CHILD_PROGRAM), textofnative("shmlock " + name));
        ASSERT_TRUE(busy.spawn(sf_recv));
        EXPECT_TRUE(m.cancel());
        EXPECT_TRUE(m.iscancelled());
        EXPECT_EQ(firstline(busy), "refused cancelled") << "a waiter in the other process gives up";
        EXPECT_TRUE(busy.awaitexit());
        // This child starts after the cancel and still sees it, because the state is kept in the
        // shared block that m holds open.
        program_t later(textofnative(BRM_CHILD_PROGRAM), textofnative("shmlock " + name));
        ASSERT_TRUE(later.spawn(sf_recv));
        EXPECT_EQ(firstline(later), "refused cancelled");
        EXPECT_TRUE(later.awaitexit());
        EXPECT_TRUE(m.cancel()) << "cancelled already";
        EXPECT_FALSE(m.trylock());
    });
    const std::string free = freshname("brmlock");
    asthread([&] {
        shmutex_t m(textofnative(free));
        program_t p(textofnative(BRM_CHILD_PROGRAM), textofnative("shmlock " + free));
        ASSERT_TRUE(p.spawn(sf_recv));
        EXPECT_EQ(firstline(p), "locked") << "a free shared mutex is taken in the other process";
        EXPECT_TRUE(p.awaitexit());
    });
}

TEST(SharedLocks, AGuardRecursesAndTimesOut)
{
    const std::string name = freshname("brmlock");
    asthread([&] {
        // The second argument takes the guard at once, so its level starts at 1.
        shmguard_t g(textofnative(name), true);
        ASSERT_EQ(g.getnumb(), 1u);
        EXPECT_TRUE(g.awaitup());
        EXPECT_EQ(g.getnumb(), 2u);
        bool other = true;
        onotherthread([&] { other = shmguard_t(textofnative(name)).awaitup(ms(30)); });
        EXPECT_FALSE(other) << "the period runs out while another thread holds it";
        // The refused down must not lower the level: it is still 2 here, and the holder needs two
        // downs, to 1 and to 0, before the owner becomes nil.
        onotherthread([&] { other = shmguard_t(textofnative(name)).down(); });
        EXPECT_FALSE(other) << "only the holder goes down";
        EXPECT_TRUE(g.down());
        EXPECT_FALSE(g.getaddr().isnil()) << "one level left";
        EXPECT_TRUE(g.down());
        EXPECT_TRUE(g.getaddr().isnil());
        EXPECT_EQ(g.getnumb(), 0u);
        onotherthread([&] {
            shmguard_t theirs(textofnative(name));
            other = theirs.awaitup(ms(5000));
            theirs.down();
        });
        EXPECT_TRUE(other);
        EXPECT_TRUE(g.tryup());
        // The guard is held at level 1 when it is cancelled, and the cancel sets the number to 0
        // without a down.
        EXPECT_TRUE(g.cancel());
        EXPECT_TRUE(g.iscancelled());
        EXPECT_EQ(g.getnumb(), 0u);
        EXPECT_FALSE(g.awaitup(ms(30)));
    });
}

} // namespace brm
