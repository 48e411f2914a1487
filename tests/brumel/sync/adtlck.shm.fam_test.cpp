// Tests of the shared condition, gate, semaphore and barrier: their state
// steps, owners, the blocks they make and their creators' records, and
// waits that other threads and the test child brumel_child end.
#include "brumel/sync/adtlck.shm.h"
#include "brumel/sync/adtpss.h"
#include "brumel/platform/osproc.h"
#include "support/child.h"
#include "support/common.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace brm {

namespace {

// The 12-byte record of the block of that name, or nothing when there is
// none.
bytes_t recordof(const std::string& name)
{
    // The block is opened by name only for this call. The bytes are copied into the result before
    // s goes away, so a caller can keep them and compare them after the lock has moved on.
    const shmem_t s(textofnative(name));
    // A block shorter than a record counts as missing, so the 12-byte copy below never reads past
    // the end. The empty answer then fails a comparison with three words.
    if (!s.hasdata() || s.getsize() < 12)
        return {};
    return bytes_t(s.gethdl(0), s.gethdl(0) + 12);
}

// A child's output line by line, each waited for with a deadline.
class lines_t {
public:
    // Only a reference is kept, so the program must outlive its reader.
    explicit lines_t(program_t& p) : m_p(p) {}

    std::string next()
    {
        // Each poll asks for up to 256 bytes and appends the n that recvbuf reports. A line may
        // arrive in pieces, so polling goes on until a newline is in m_got or the deadline passes.
        waitfor([&] {
            buffer_t b;
            xword_t n = 256;
            if (m_p.recvbuf(b, n))
                m_got.append(reinterpret_cast<const char*>(b.getaddr()), n);
            return m_got.find('\n') != std::string::npos;
        });
        const size_t end = m_got.find('\n');
        // On a timeout the caller gets a text that matches no expected line, so the test fails
        // with a readable message. A partial line stays in m_got.
        if (end == std::string::npos)
            return "(nothing in time)";
        const std::string line = m_got.substr(0, end);
        // Only the line and its newline go. If "state=1\ntrue\n" came in one read, this call
        // answers "state=1" and "true\n" is kept for the next one.
        m_got.erase(0, end + 1);
        return line;
    }

private:
    program_t& m_p;
    std::string m_got;
};

// The child running one command on a name.
struct child_s {
    // p has to be declared before out: members are initialised in declaration order, and out binds
    // to p.
    program_t p;
    lines_t out{p};

    child_s(const std::string& cmd, const std::string& name) : p(textofnative(childpath), textofnative(cmd + " " + name))
    {
        // This is an EXPECT because a fatal ASSERT returns from its function, which a constructor
        // does not allow. sf_recv is what lets out read the child's output.
        EXPECT_TRUE(p.spawn(sf_recv));
    }
    // The scope ends only after the child has exited. Tests declare the lock before the child, so
    // the child is destroyed first and the block still exists while the child finishes.
    ~child_s() { EXPECT_TRUE(p.awaitexit()); }
};

// A step on a condition and the same step on a gate, what both answer and
// the state each is in afterwards.
struct statestep_s {
    const char* what;
    std::function<bool(shmcond_t&)> oncond;
    std::function<bool(shmgate_t&)> ongate;
    bool result;
    // The states are kept apart because an await that succeeds leaves a condition true but closes
    // a gate.
    xword_t condstate;
    xword_t gatestate;
};

} // namespace

TEST(SharedCondGate, StepsChangeTheStateAsTheTableSays)
{
    // The rows run in order on one condition and one gate, so each row starts from the state the
    // row before it left: 0 is false or closed, 1 true or open, 2 cancelled. Awaits without a
    // period return only because the state already satisfies them or is cancelled, so moving such
    // a row can make the test hang. A zero period answers false even when the state is 1, and a
    // pulse ends at 0.
    const statestep_s steps[] = {
        {"test true", [](shmcond_t& c) { return c.testtrue(); }, [](shmgate_t& g) { return g.testopen(); }, false, 0, 0},
        {"test false", [](shmcond_t& c) { return c.testfalse(); }, [](shmgate_t& g) { return g.testclose(); }, true, 0, 0},
        {"set true", [](shmcond_t& c) { return c.settrue(); }, [](shmgate_t& g) { return g.setopen(); }, true, 1, 1},
        {"set true again", [](shmcond_t& c) { return c.settrue(); }, [](shmgate_t& g) { return g.setopen(); }, true, 1, 1},
        {"test true when true", [](shmcond_t& c) { return c.testtrue(); }, [](shmgate_t& g) { return g.testopen(); }, true, 1, 1},
        {"zero period", [](shmcond_t& c) { return c.awaittrue(ms(0)); }, [](shmgate_t& g) { return g.awaitopen(ms(0)); },
         false, 1, 1},
        {"await true: a gate closes behind its waiter", [](shmcond_t& c) { return c.awaittrue(); },
         [](shmgate_t& g) { return g.awaitopen(); }, true, 1, 0},
        {"set false", [](shmcond_t& c) { return c.setfalse(); }, [](shmgate_t& g) { return g.setclose(); }, true, 0, 0},
        {"await false", [](shmcond_t& c) { return c.awaitfalse(ms(5000)); },
         [](shmgate_t& g) { return g.awaitclose(ms(5000)); }, true, 0, 0},
        {"pulse", [](shmcond_t& c) { return c.pulse(); }, [](shmgate_t& g) { return g.pulse(); }, true, 0, 0},
        {"set true to cancel", [](shmcond_t& c) { return c.settrue(); }, [](shmgate_t& g) { return g.setopen(); }, true, 1, 1},
        {"cancel", [](shmcond_t& c) { return c.cancel(); }, [](shmgate_t& g) { return g.cancel(); }, true, 2, 2},
        {"cancelled is final", [](shmcond_t& c) { return c.settrue(); }, [](shmgate_t& g) { return g.setopen(); }, false, 2, 2},
        {"set false when cancelled", [](shmcond_t& c) { return c.setfalse(); }, [](shmgate_t& g) { return g.setclose(); },
         false, 2, 2},
        {"cancel again", [](shmcond_t& c) { return c.cancel(); }, [](shmgate_t& g) { return g.cancel(); }, true, 2, 2},
        {"await when cancelled", [](shmcond_t& c) { return c.awaittrue(); }, [](shmgate_t& g) { return g.awaitopen(); },
         false, 2, 2},
        {"await false when cancelled", [](shmcond_t& c) { return c.awaitfalse(); },
         [](shmgate_t& g) { return g.awaitclose(); }, false, 2, 2},
    };
    // The locks refuse a thread that runs no thread object, so the body runs on one that has it.
    asthread([&] {
        const std::string cname = freshname("brmcond"), gname = freshname("brmgate");
        shmcond_t c(textofnative(cname), false, false);
        shmgate_t g(textofnative(gname), false, false);
        EXPECT_EQ(recordof(cname), words({0, 0, 0})) << "nil owner, false";
        // The number is read after each step as well as the answer, since a refused step must also
        // leave the state as it was.
        for (const statestep_s& s : steps) {
            EXPECT_EQ(s.oncond(c), s.result) << "condition: " << s.what;
            EXPECT_EQ(c.getnumb(), s.condstate) << "condition: " << s.what;
            EXPECT_EQ(s.ongate(g), s.result) << "gate: " << s.what;
            EXPECT_EQ(g.getnumb(), s.gatestate) << "gate: " << s.what;
        }
        EXPECT_TRUE(c.iscancelled());
        EXPECT_TRUE(g.iscancelled());
    });
}

TEST(SharedCondGate, OnlyTheOwnerChangesAnOwnedGate)
{
    const std::string name = freshname("brmgate");
    asthread([&] {
        const shmid_t me = shmid_t::me();
        shmgate_t g(textofnative(name), true, false);
        // With true as the second argument the record carries the creating thread and its pid
        // instead of zeros.
        EXPECT_EQ(recordof(name), words({me.thread, me.pid, 0})) << "the owner, closed";
        // The second thread shares the pid but not the thread number, so the gate does not take it
        // for the owner. Its twin is opened by name alone and finds the existing record.
        fnthread_t other([&] {
            shmgate_t theirs(textofnative(name));
            EXPECT_FALSE(theirs.setopen());
            EXPECT_FALSE(theirs.cancel());
            EXPECT_TRUE(theirs.testclose()) << "anyone tests";
        });
        ASSERT_TRUE(other.execute());
        ASSERT_TRUE(other.join());
        EXPECT_EQ(g.getnumb(), 0u);
        // Ownership lies in the shared record, not in the C++ object. The same thread may
        // therefore change the gate through any twin, and g sees the new number.
        EXPECT_TRUE(shmgate_t(textofnative(name)).setopen()) << "the owner through another twin of the name";
        EXPECT_EQ(g.getnumb(), 1u);
    });
}

TEST(SharedCondGate, AThreadWithoutIdentityChangesNothing)
{
    const std::string name = freshname("brmcond");
    // The pointers live outside the lambda so that the objects made on a thread with an identity
    // can then be used from the test's own thread, which has none.
    std::unique_ptr<shmcond_t> c;
    std::unique_ptr<shmgate_t> g;
    asthread([&] {
        c = std::make_unique<shmcond_t>(textofnative(name + "c"), false, true);
        g = std::make_unique<shmgate_t>(textofnative(name + "g"), false, true);
    });
    // Both start at 1, so an await would succeed for a thread with an identity. The refusals here
    // can only come from the missing one.
    EXPECT_FALSE(c->setfalse());
    EXPECT_FALSE(c->cancel());
    EXPECT_FALSE(c->awaittrue());
    EXPECT_FALSE(g->awaitopen());
    EXPECT_FALSE(g->setclose());
    // Reading the number needs a thread object too, so the check goes back to such a thread. The
    // gate still being 1 shows that the refused await did not close it.
    asthread([&] {
        EXPECT_EQ(c->getnumb(), 1u);
        EXPECT_EQ(g->getnumb(), 1u);
        c.reset();
        g.reset();
    });
}

TEST(SharedCondGate, TheCreatorsStateAndItsChangesReachAnotherProcess)
{
    struct case_s {
        bool initial;
        // A null function means no change after the first line; the loop tests for it before
        // calling.
        std::function<bool(shmcond_t&)> then; // after the child's first line
        const char* first;
        const char* second;
    };
    const case_s cases[] = {
        {true, nullptr, "state=1", "true"},
        {false, [](shmcond_t& c) { return c.settrue(); }, "state=0", "true"},
        {false, [](shmcond_t& c) { return c.cancel(); }, "state=0", "refused cancelled"},
    };
    for (const case_s& k : cases) {
        const std::string name = freshname("brmcond");
        asthread([&] {
            // The condition must exist before the child starts, otherwise the child would be the
            // creator and its own initial value would count.
            shmcond_t c(textofnative(name), false, k.initial);
            child_s child("shmcond", name);
            // Reading this line before the change fixes the order: the child has reported the
            // initial state, so its second line reflects what happened afterwards.
            EXPECT_EQ(child.out.next(), k.first) << "the child asked for false and found the creator's state";
            if (k.then) {
                EXPECT_TRUE(k.then(c));
            }
            EXPECT_EQ(child.out.next(), k.second);
        });
    }
}

TEST(SharedCondGate, AGateLetsOneWaiterThroughPerOpening)
{
    const std::string name = freshname("brmgate");
    asthread([&] {
        shmgate_t g(textofnative(name), false, false);
        std::atomic<int> passed{0};
        std::vector<std::unique_ptr<fnthread_t>> waiters;
        for (int i = 0; i < 2; ++i) {
            // Each waiter opens its own twin by name, so the gate has to pass one of them per
            // opening through the shared record alone. The long period bounds the wait if an
            // opening is lost.
            waiters.push_back(std::make_unique<fnthread_t>([&] {
                if (shmgate_t(textofnative(name)).awaitopen(ms(20000)))
                    ++passed;
            }));
            ASSERT_TRUE(waiters.back()->execute());
        }
        // A waiter need not be waiting yet when the gate opens, since an open gate stays open
        // until someone passes. The first opening brings passed to 1 and the second to 2.
        for (int opening = 1; opening <= 2; ++opening) {
            EXPECT_TRUE(g.setopen());
            EXPECT_TRUE(waitfor([&] { return passed == opening; })) << "opening " << opening;
            // passed is raised only after awaitopen has returned, so by now the gate has been
            // closed again and no race is left in this read.
            EXPECT_EQ(g.getnumb(), 0u) << "the waiter closed it behind itself";
        }
        waiters.clear();
        EXPECT_EQ(passed, 2);
    });
}

TEST(SharedSema, SlotsUpToTheLimitInTheBlocksOfItsName)
{
    const std::string name = freshname("brmsema");
    asthread([&] {
        // The last two arguments are the limit and the initial count. The semaphore is built from
        // three blocks, each named by a prefix and the semaphore's name.
        shmsema_t s(textofnative(name), false, 2, 2);
        EXPECT_EQ(recordof("SEMGATE$" + name), words({0, 0, 1})) << "open";
        EXPECT_EQ(recordof("SEMATOM$" + name), words({0, 0, 2})) << "two free slots";
        EXPECT_EQ(recordof("SEMMUTE$" + name), words({0, 0, 0})) << "a free mutex";
        // The count goes from 2 to 1 to 0, and the third enter runs out of time. leave(5) brings
        // it to 2, not 5, and the last enter leaves 1.
        EXPECT_TRUE(s.enter());
        EXPECT_TRUE(s.enter(ms(5000)));
        EXPECT_EQ(s.getcount(), 0u);
        EXPECT_FALSE(s.enter(ms(30))) << "no slot left";
        EXPECT_TRUE(s.leave(5));
        EXPECT_EQ(s.getcount(), 2u) << "never above the limit";
        EXPECT_TRUE(s.enter(ms(5000)));
        EXPECT_EQ(s.getcount(), 1u);
    });
}

TEST(SharedSema, TheLimitIsTheLargerOfLimitAndCountAndOneForNothing)
{
    const struct {
        // want is the largest of limit, initial and 1: {3, 1} gives 3, {1, 4} gives 4 and {0, 0}
        // gives 1. The count itself stays at initial.
        xword_t limit, initial, want;
    } cases[] = {{0, 0, 1}, {3, 1, 3}, {1, 4, 4}};
    asthread([&] {
        for (const auto& k : cases) {
            shmsema_t s(textofnative(freshname("brmsema")), false, k.limit, k.initial);
            EXPECT_EQ(s.getlimit(), k.want) << k.limit << " " << k.initial;
            EXPECT_EQ(s.getcount(), k.initial);
        }
    });
}

TEST(SharedSema, ALeaveLetsAWaiterOfAnotherThreadOrProcessIn)
{
    const std::string name = freshname("brmsema");
    asthread([&] {
        shmsema_t s(textofnative(name), false, 1, 0);
        std::atomic<bool> entered{false};
        // It does not matter whether the slot is freed before or after this thread starts to wait:
        // the count keeps the slot until the waiter takes it, back to 0.
        fnthread_t waiter([&] { entered = shmsema_t(textofnative(name)).enter(ms(20000)); });
        ASSERT_TRUE(waiter.execute());
        EXPECT_TRUE(s.leave(1));
        EXPECT_TRUE(waitfor([&] { return entered.load(); }));
        ASSERT_TRUE(waiter.join());
        EXPECT_EQ(s.getcount(), 0u);
        {
            // The inner scope makes the child exit before the count is read. It goes from 0 to 1
            // by the leave, to 0 when the child enters and to 1 when the child leaves.
            child_s child("shmsema", name);
            EXPECT_EQ(child.out.next(), "waiting");
            EXPECT_TRUE(s.leave(1));
            EXPECT_EQ(child.out.next(), "entered");
        }
        EXPECT_EQ(s.getcount(), 1u) << "the child left its slot";
    });
}

TEST(SharedSema, OnlyItsOwnerCancelsAnOwnedSemaphore)
{
    const std::string name = freshname("brmsema");
    asthread([&] {
        shmsema_t s(textofnative(name), true, 2, 2);
        // Starting at true means that the false seen below was really answered by cancel.
        bool theirs = true;
        fnthread_t other([&] { theirs = shmsema_t(textofnative(name)).cancel(); });
        ASSERT_TRUE(other.execute());
        ASSERT_TRUE(other.join());
        EXPECT_FALSE(theirs);
        EXPECT_FALSE(s.iscancelled());
        EXPECT_TRUE(s.cancel());
        EXPECT_TRUE(s.iscancelled());
        EXPECT_TRUE(shmutex_t(textofnative("SEMMUTE$" + name)).iscancelled()) << "the mutex too";
        // Two slots were free at the cancel, so this refusal comes from the cancelled state and
        // not from a lack of slots.
        EXPECT_FALSE(s.enter(ms(5000)));
        EXPECT_FALSE(s.leave(1));
        EXPECT_TRUE(s.cancel()) << "cancelled already";
    });
}

TEST(SharedBarrier, EveryPartyWaitsForTheLastArrivalOfEachCycle)
{
    const std::string name = freshname("brmbarr");
    constexpr int parties = 3, cycles = 3;
    asthread([&] {
        // b only makes the blocks and never waits. Parties are counted by arrivals, not by the
        // objects opened on the name.
        shmbarr_t b(textofnative(name), false, parties);
        EXPECT_EQ(recordof("BARBCOND$" + name), words({0, 0, 0})) << "not released";
        EXPECT_EQ(recordof("BARATOM$" + name), words({0, 0, 0})) << "nobody arrived";
        EXPECT_EQ(recordof("BARGATE$" + name), words({0, 0, 1})) << "entry open";
        EXPECT_EQ(recordof("BARMCOND$" + name), words({0, 0, 1})) << "finished";
        std::atomic<int> arrived{0}, early{0}, failed{0};
        std::vector<std::unique_ptr<fnthread_t>> threads;
        for (int i = 0; i < parties; ++i) {
            threads.push_back(std::make_unique<fnthread_t>([&] {
                shmbarr_t mine(textofnative(name), false, parties);
                for (int cycle = 1; cycle <= cycles; ++cycle) {
                    // The arrival must be counted before the wait, or a party could leave a full
                    // cycle and see too small a number.
                    ++arrived;
                    if (!mine.awaitopen())
                        ++failed;
                    // Whoever leaves cycle 2 must see at least 6 arrivals. More is fine, as quick
                    // parties may already have arrived for the next cycle, so the test is for less
                    // and not for unequal.
                    if (arrived < cycle * parties)
                        ++early;
                }
            }));
            ASSERT_TRUE(threads.back()->execute());
        }
        threads.clear();
        EXPECT_EQ(arrived, parties * cycles);
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(early, 0) << "a party left before its cycle was full";
        EXPECT_EQ(recordof("BARATOM$" + name), words({0, 0, 0})) << "at rest again";
    });
}

TEST(SharedBarrier, PartiesCountAsTwoForNothingAndOneReturnsAtOnce)
{
    asthread([&] {
        EXPECT_EQ(shmbarr_t(textofnative(freshname("brmbarr")), false, 0).getparties(), 2u);
        shmbarr_t one(textofnative(freshname("brmbarr")), false, 1);
        // With one party each arrival is also the last, so there is nothing to wait for, and even
        // a zero period succeeds.
        EXPECT_TRUE(one.awaitopen());
        EXPECT_TRUE(one.awaitopen(ms(0)));
    });
}

TEST(SharedBarrier, APartyOutOfTimeLeavesTheCount)
{
    const std::string name = freshname("brmbarr");
    asthread([&] {
        shmbarr_t b(textofnative(name), false, 2);
        EXPECT_FALSE(b.awaitopen(ms(30)));
        // A party that gives up takes its arrival back. Were it still counted, the next single
        // arrival would complete the cycle alone.
        EXPECT_EQ(recordof("BARATOM$" + name), words({0, 0, 0}));
        bool other = false;
        fnthread_t second([&] { other = shmbarr_t(textofnative(name), false, 2).awaitopen(ms(20000)); });
        ASSERT_TRUE(second.execute());
        EXPECT_TRUE(b.awaitopen(ms(20000))) << "the next cycle needs both parties again";
        ASSERT_TRUE(second.join());
        EXPECT_TRUE(other);
    });
}

TEST(SharedBarrier, ACycleCompletesAcrossProcesses)
{
    const std::string name = freshname("brmbarr");
    asthread([&] {
        shmbarr_t b(textofnative(name), false, 2);
        child_s child("shmbarr", name);
        // The child is now about to arrive as one of the two parties, and this thread's arrival
        // below is the other.
        EXPECT_EQ(child.out.next(), "waiting");
        EXPECT_TRUE(b.awaitopen(ms(20000)));
        EXPECT_EQ(child.out.next(), "passed");
    });
}

TEST(SharedBarrier, ACancelWakesAWaitingParty)
{
    const std::string name = freshname("brmbarr");
    asthread([&] {
        shmbarr_t b(textofnative(name), true, 2);
        // -1 stands for no answer yet, 0 for a refused wait and 1 for a passed one.
        std::atomic<int> answer{-1};
        fnthread_t waiter([&] { answer = shmbarr_t(textofnative(name)).awaitopen() ? 1 : 0; });
        ASSERT_TRUE(waiter.execute());
        // The cancel must meet a party that has arrived, so the test waits until the arrival count
        // is 1 while the barrier is still unreleased.
        EXPECT_TRUE(waitfor([&] { return b.getnumb() == 0 && shmatom_t(textofnative("BARATOM$" + name)).getnumb() == 1; }));
        fnthread_t other([&] { EXPECT_FALSE(shmbarr_t(textofnative(name)).cancel()) << "not the owner"; });
        ASSERT_TRUE(other.execute());
        ASSERT_TRUE(other.join());
        EXPECT_TRUE(b.cancel());
        ASSERT_TRUE(waiter.join());
        EXPECT_EQ(answer, 0);
        EXPECT_TRUE(b.iscancelled());
        EXPECT_FALSE(b.awaitopen());
    });
}

} // namespace brm
