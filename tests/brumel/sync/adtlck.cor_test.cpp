// Tests of the atomic values, the spin lock and the wait-and-wake lock.
#include "brumel/sync/adtlck.h"

#include "brumel/core/adtpkt.h"
#include "support/common.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

namespace brm {
namespace {

TEST(LockAtoms, StepsAnswerTheWordBeforeAndWrapUnsigned)
{
    // Each step runs op on an atom holding start, then checks both the answer, which is the word
    // as it was before, and the word left behind.
    struct step {
        const char* why;
        xword_t start;
        std::function<xword_t(atomval_t&)> op;
        xword_t answer;
        xword_t after;
    };
    // test(expected, value) stores value only if the word equals expected. A caller knows that it
    // stored when the answer equals expected: test(5, 7) answers 5 on a word of 5 and leaves 7,
    // but answers 6 on a word of 6 and leaves 6.
    const std::vector<step> steps = {
        {"increment wraps", 0xFFFFFFFFu, [](atomval_t& a) { return a.increment(); }, 0xFFFFFFFFu, 0},
        {"decrement wraps", 0, [](atomval_t& a) { return a.decrement(); }, 0, 0xFFFFFFFFu},
        {"offset by a negative delta", 10, [](atomval_t& a) { return a.offset(-3); }, 10, 7},
        {"exchange", 4, [](atomval_t& a) { return a.exchange(9); }, 4, 9},
        {"matching test stores", 5, [](atomval_t& a) { return a.test(5, 7); }, 5, 7},
        {"failed test keeps", 6, [](atomval_t& a) { return a.test(5, 7); }, 6, 6},
        {"test of equal values only reads", 3, [](atomval_t& a) { return a.test(3, 3); }, 3, 3},
    };
    for (const step& s : steps) {
        atomval_t a(s.start);
        EXPECT_EQ(s.op(a), s.answer) << s.why;
        EXPECT_EQ(a.echo(), s.after) << s.why;
    }
}

TEST(LockAtoms, ComparisonsAreUnsignedAndAtomsOrderByAddressFirst)
{
    // Read as signed, 0xFFFFFFFF would be -1 and sort below 1.
    EXPECT_TRUE(atomval_t(0xFFFFFFFFu) > atomval_t(1));
    EXPECT_EQ(atomval_t::compare(atomval_t(2), atomval_t(2)).getcmp(), cmp_eq);
    // Both pointers point into one array, so the language fixes their order and cells[0] comes
    // first.
    int cells[2];
    EXPECT_TRUE(atomhdl_t(&cells[0]) < atomhdl_t(&cells[1]));
    // The handle holds &cells[1] and the test expects &cells[0], so nothing is stored and the
    // answer is the address held.
    EXPECT_EQ(atomhdl_t(&cells[1]).test(&cells[0], nullptr), &cells[1]);

    struct pair {
        const char* why;
        atom_t a, b;
        cmp_t expect;
    };
    // In the second pair the numbers 9 and 1 would give the opposite result, which shows that they
    // count only when the addresses are equal.
    const std::vector<pair> pairs = {
        {"equal addresses: numbers decide", atom_t(1, &cells[0]), atom_t(2, &cells[0]), cmp_lt},
        {"different addresses: numbers not looked at", atom_t(9, &cells[0]), atom_t(1, &cells[1]), cmp_lt},
        {"both equal", atom_t(3, &cells[1]), atom_t(3, &cells[1]), cmp_eq},
        {"unsigned numbers", atom_t(0xFFFFFFFFu, nullptr), atom_t(1, nullptr), cmp_gt},
    };
    for (const pair& p : pairs)
        EXPECT_EQ(p.a.comparewith(p.b).getcmp(), p.expect) << p.why;
}

TEST(LockAtoms, AssignmentCopiesBothWordsAndNothingSerializes)
{
    int cell = 0;
    atom_t a(7, &cell);
    atom_t b;
    b = a;
    EXPECT_EQ(b.getnumb(), 7u);
    EXPECT_EQ(b.getaddr(), &cell);
    // One buffer serves all three refusals, so a size of 0 at the end proves that none of them
    // wrote even part of a value.
    packetbuf_t pb(bo_big);
    EXPECT_FALSE(atomval_t(1).serialize(pb, true));
    EXPECT_FALSE(atomhdl_t(&cell).serialize(pb, true));
    EXPECT_FALSE(a.serialize(pb, true));
    EXPECT_EQ(pb.getsize(), 0u);
}

TEST(LockSpin, TrylockIsTrueOnlyForTheTakerAndCancelIsFinal)
{
    spinlock_t s;
    EXPECT_TRUE(s.unlock()) << "a free lock unlocks";
    EXPECT_FALSE(s.cancel()) << "a free lock cannot be cancelled";
    EXPECT_TRUE(s.trylock());
    // It starts as true so that only a real refusal can make it false. Joining at once settles the
    // value before it is read.
    bool other = true;
    std::thread([&] { other = s.trylock(); }).join();
    EXPECT_FALSE(other) << "a lock held elsewhere is not taken";
    EXPECT_FALSE(s.trylock()) << "not even by the holder: it has no owner";
    EXPECT_TRUE(s.cancel());
    EXPECT_TRUE(s.iscancelled());
    EXPECT_TRUE(s.cancel()) << "cancelling twice";
    // After the cancel both waits answer false instead of sleeping, even though no holder is left
    // to wake them.
    EXPECT_FALSE(s.awaitlock());
    EXPECT_FALSE(s.awaitunlock());
    EXPECT_FALSE(s.unlock());
    EXPECT_TRUE(spinlock_t(true).echo() == 1) << "made held";
}

TEST(LockSpin, WaitersSleepUntilTheHolderLetsGo)
{
    // The lock starts held, so neither the timed waits nor the two threads can get past it before
    // the unlock below.
    spinlock_t s(true);
    EXPECT_FALSE(s.awaitlock(ms(20))) << "held: the period runs out";
    EXPECT_FALSE(s.awaitlock(ms(0)));
    // A plain word is enough here: the taker writes it only while holding the lock, and this
    // thread reads it before its unlock and again after the join.
    xword_t inside = 0;
    std::thread taker([&] {
        ASSERT_TRUE(s.awaitlock());
        inside = 1;
        s.unlock();
    });
    // The watcher waits for the lock to be free without taking it. It may notice the free moment
    // before or after the taker's turn, and both orders pass.
    std::thread watcher([&] { EXPECT_TRUE(s.awaitunlock()); });
    EXPECT_EQ(inside, 0u);
    EXPECT_TRUE(s.unlock());
    taker.join();
    watcher.join();
    EXPECT_EQ(inside, 1u);
    EXPECT_EQ(s.echo(), 0u);
}

TEST(LockBasic, StandardNamesCarryTheProcessIdAndASequence)
{
    // The two locks are made back to back, because a lock made in between would take a number and
    // break the check that b follows a.
    const basiclock_t a;
    const basiclock_t b;
    const std::string na = plain(a.getname());
    const std::string nb = plain(b.getname());
    char pid[16];
    std::snprintf(pid, sizeof pid, "%08X", unsigned(::getpid()));
    // The 25 characters are 9 of prefix, 8 hex digits of the process id and 8 of the sequence
    // number, which therefore starts at position 17.
    ASSERT_EQ(na.size(), 25u);
    EXPECT_EQ(na.substr(0, 9), "BRM$LOCK$");
    EXPECT_EQ(na.substr(9, 8), pid);
    EXPECT_EQ(std::stoul(nb.substr(17), nullptr, 16), std::stoul(na.substr(17), nullptr, 16) + 1)
        << "the next lock takes the next number";
    const basiclock_t c(a);
    EXPECT_EQ(plain(c.getname()), na) << "a copy keeps its source's name";
}

TEST(LockBasic, NameIsFixedOnceAThreadHasSlept)
{
    basiclock_t l;
    const string_t name(strhdl_t("mine", 1, 0));
    l.setname(name);
    EXPECT_EQ(plain(l.getname()), "mine");
    // A timed wait on 0 sleeps until its period ends, unless the period
    // was over before its first test.
    xword_t code = 0;
    // One timed wait may end without having slept, so the wait is repeated until setname is
    // refused. With 20 ms a try and 100 tries, the loop gives up after about two seconds.
    for (int tries = 0; tries < 100 && code == 0; ++tries) {
        EXPECT_FALSE(l.await(1, 2, ms(20)));
        code = codeof([&] { l.setname(name); });
    }
    EXPECT_EQ(code, 0x80000003u);
    EXPECT_EQ(plain(l.getname()), "mine");
}

TEST(LockBasic, AwaitsAndUnwaitsFollowTheModeTable)
{
    // numb is the word the lock starts with, and after is the word expected once the call has
    // answered.
    struct row {
        const char* why;
        xword_t numb;
        std::function<bool(basiclock_t&)> call;
        bool answer;
        xword_t after;
    };
    const date_t past = date_t::getnowplus(period_t(-1, iv_second));
    // The two-value await takes success, then failure. The four-value one takes the value to find,
    // the value to store, success and failure: await(1, 0, 0, 2) on 1 stores 0 and then finds 0 as
    // its success. unwait takes the value to store, then the one it must replace. A zero period
    // answers false before the word is looked at, so its swap is not made.
    const std::vector<row> rows = {
        {"read: success", 1, [](basiclock_t& l) { return l.await(1, 2); }, true, 1},
        {"read: failure", 2, [](basiclock_t& l) { return l.await(1, 2); }, false, 2},
        {"swap: its own change is found by the next pass", 1, [](basiclock_t& l) { return l.await(1, 0, 0, 2); }, true, 0},
        {"swap: found the failure value", 2, [](basiclock_t& l) { return l.await(1, 0, 0, 2); }, false, 2},
        {"swap: success after the change", 1, [](basiclock_t& l) { return l.await(1, 0, 1, 2); }, true, 0},
        {"timed with zero period fails first", 1, [](basiclock_t& l) { return l.await(1, 2, ms(0)); }, false, 1},
        {"timed swap with zero period", 1, [](basiclock_t& l) { return l.await(1, 0, 1, 2, ms(0)); }, false, 1},
        {"past deadline", 0, [&](basiclock_t& l) { return l.await(2, past); }, true, 0},
        {"failure wins over a past deadline", 2, [&](basiclock_t& l) { return l.await(2, past); }, false, 2},
        {"unwait to the value held", 1, [](basiclock_t& l) { return l.unwait(1, 0); }, true, 1},
        {"unwait finding neither", 2, [](basiclock_t& l) { return l.unwait(1, 0); }, false, 2},
        {"unwait changes", 0, [](basiclock_t& l) { return l.unwait(1, 0); }, true, 1},
    };
    for (const row& r : rows) {
        basiclock_t l(r.numb, nullptr);
        EXPECT_EQ(r.call(l), r.answer) << r.why;
        EXPECT_EQ(l.getnumb(), r.after) << r.why;
    }
    int cell = 0;
    basiclock_t a(0, nullptr);
    // The address word follows the same rules as the number. Null is swapped for &cell, which is
    // also the success value; the next call finds &cell already there and stores nothing.
    EXPECT_TRUE(a.await(hdl_t(nullptr), &cell, &cell, hdl_t(&a))) << "address swap counts its own change";
    EXPECT_EQ(a.getaddr(), &cell);
    EXPECT_TRUE(a.await(hdl_t(nullptr), &a, &cell, hdl_t(&a))) << "finding success";
    // The word holds &cell, not &a, so the change to null is refused; the next call names the
    // right old value.
    EXPECT_FALSE(a.unwait(hdl_t(nullptr), hdl_t(&a)));
    EXPECT_TRUE(a.unwait(hdl_t(nullptr), hdl_t(&cell)));
    EXPECT_EQ(a.getaddr(), nullptr);
}

TEST(LockBasic, AnUnwaitWakesASleeperOfTheWord)
{
    basiclock_t l(0, nullptr);
    bool answer = false;
    // The thread may reach its await before or after the unwait. If it sleeps first it is woken,
    // and if it comes late it finds 1 at its first test, so the answer is true either way.
    std::thread sleeper([&] { answer = l.await(1, 2); });
    EXPECT_TRUE(l.unwait(1, 0));
    sleeper.join();
    EXPECT_TRUE(answer);
    // The copy starts with the number 1. Moving it to 2 gives the second thread its failure value,
    // while l still holds 1 at the end.
    basiclock_t copy(l);
    bool copied = true;
    std::thread second([&] { copied = copy.await(5, 2); });
    EXPECT_TRUE(copy.unwait(2, 1)) << "a copy has its own words";
    second.join();
    EXPECT_FALSE(copied);
    EXPECT_EQ(l.getnumb(), 1u);
}

} // namespace
} // namespace brm
