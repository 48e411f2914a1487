// Tests of the named synchronisation handles: one lock per name and kind,
// kinds that share a name without meeting, the prototype of a later handle
// ignored, registered locks outliving their handles, nil handles, and the
// critical section's recursion, its copies, and its refusal off a
// framework thread.
#include "brumel/sync/adtsyc.h"
#include "brumel/sync/adtpss.h"
#include "support/common.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <atomic>

namespace brm {

namespace {

// A name no other test uses.
string_t freshname(const char* what)
{
    // One counter serves all calls, so two calls with the same text still differ, as in syc.atom.3
    // and syc.atom.4. That matters because a registered lock outlives its handles: a repeated name
    // would hand a test the state an earlier one left.
    static std::atomic<int> next{0};
    return textofnative(std::string("syc.") + what + "." + std::to_string(next++));
}

// Runs f on a new framework thread and waits for its end.
void onotherthread(const std::function<void()>& f)
{
    // Joining before returning lets f write to the caller's locals by reference and the caller
    // read them afterwards. A failed ASSERT leaves only this helper, so the caller goes on with
    // whatever its locals held before.
    fnthread_t t(f);
    ASSERT_TRUE(t.execute());
    ASSERT_TRUE(t.join());
}

} // namespace

TEST(NamedHandles, MutexesOfOneNameExcludeEachOther)
{
    const string_t name = freshname("mutex");
    asthread([&] {
        nmutex_t mine(name, mutex_t(false));
        ASSERT_TRUE(mine.trylock());
        // Starts as the failing answer, so a thread that never ran cannot pass the check below.
        bool other = true;
        // This handle is built from the name alone on the other thread; nothing but the
        // registration links it to the first one.
        onotherthread([&] { other = nmutex_t(name, mutex_t(false)).trylock(); });
        EXPECT_FALSE(other) << "the second handle found the first one's mutex held";
        EXPECT_TRUE(mine.unlock());
        // The flag is false by now, so only a successful second try can turn it true. The mutex is
        // given back before the thread ends, since it stays registered under the name.
        onotherthread([&] {
            nmutex_t theirs(name, mutex_t(false));
            other = theirs.trylock();
            theirs.unlock();
        });
        EXPECT_TRUE(other);
    });
}

TEST(NamedHandles, KindsSharingANameDoNotMeet)
{
    const string_t name = freshname("kinds");
    asthread([&] {
        nmutex_t m(name, mutex_t(false));
        ngate_t g(name, gate_t(false, false));
        nguard_t u(name, guard_t(false));
        ASSERT_TRUE(m.trylock());
        EXPECT_TRUE(g.setopen()) << "the gate is not the held mutex";
        bool passed = false;
        onotherthread([&] {
            // The limit turns a gate that was never opened into a failed check rather than a hang.
            passed = ngate_t(name, gate_t(false, false)).awaitopen(ms(5000));
            // Opening the gate must not have released the mutex of the same name.
            EXPECT_FALSE(nmutex_t(name, mutex_t(false)).trylock());
        });
        EXPECT_TRUE(passed) << "a gate of the name passes through the opened gate";
        // The handles are of different kinds, so they are compared as plain addresses.
        EXPECT_NE(static_cast<const void*>(m.getobjhdl(false)), static_cast<const void*>(g.getobjhdl(false)));
        EXPECT_NE(static_cast<const void*>(m.getobjhdl(false)), static_cast<const void*>(u.getobjhdl(false)));
        EXPECT_TRUE(m.unlock());
    });
}

TEST(NamedHandles, TheFirstRegistrationHoldsAndOutlivesItsHandles)
{
    const string_t name = freshname("atom");
    {
        natom_t first(name, atom_t(5, nullptr));
        EXPECT_EQ(first.getnumb(), 5u);
        natom_t second(name, atom_t(9, nullptr));
        EXPECT_EQ(second.getnumb(), 5u) << "the later prototype is ignored";
        // Increment answers with the value before the change: 5 comes back and 6 is stored.
        EXPECT_EQ(second.increment(), 5u);
        EXPECT_EQ(first.getnumb(), 6u) << "both handles hold one atom";
        EXPECT_TRUE(first == second) << "same name";
    }
    // Both handles are gone here. Had the atom gone with them, this prototype would register a new
    // one and the value would read 0.
    natom_t later(name, atom_t(0, nullptr));
    EXPECT_EQ(later.getnumb(), 6u) << "the atom outlived every handle";
    natom_t copy(later);
    // Offset also answers with the old value: 6 comes back, and 6 + 4 leaves 10 for the other
    // handle to read.
    EXPECT_EQ(copy.offset(4), 6u);
    EXPECT_EQ(later.getnumb(), 10u) << "a copy shares the atom";
    EXPECT_EQ(plain(copy.getname()), plain(name));
    const natom_t other(freshname("atom"), atom_t(0, nullptr));
    EXPECT_NE(natom_t::compare(later, other), bias_t(cmp_eq));
}

TEST(NamedHandles, ANilHandleRaises)
{
    // Each call makes its own default handle inside the lambda, so whatever it raises reaches
    // codeof. The code depends on the kind of call: nilhandle for one that changes the lock,
    // handlecheck for one that only reads it.
    struct {
        std::function<void()> call;
        xword_t code;
        const char* what;
    } cases[] = {
        {[] { nmutex_t().trylock(); }, err::nilhandle, "a writing call"},
        {[] { natom_t().increment(); }, err::nilhandle, "a writing call"},
        {[] { nmutex_t().iscancelled(); }, err::handlecheck, "a reading call"},
        {[] { natom_t().getnumb(); }, err::handlecheck, "a reading call"},
        {[] { nwatch_t().cancel(); }, err::nilhandle, "a writing call"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(codeof(c.call), c.code) << c.what;
}

TEST(CriticalSections, RecurseOnOneThreadAndExcludeOthers)
{
    const string_t name = freshname("csect");
    asthread([&] {
        bool other = true;
        {
            csect_t outer(name, false);
            csect_t inner(name, false);
            EXPECT_TRUE(outer.islockd());
            EXPECT_TRUE(static_cast<bool>(inner)) << "the guard is recursive";
            // The try has to come from another thread: the guard is recursive, so this one would
            // get it even while the sections hold it.
            onotherthread([&] { other = nguard_t(name, guard_t(false)).tryup(); });
            EXPECT_FALSE(other) << "a named guard of the name is the section's guard";
        }
        // Each section took one level. Had either kept its level at the end of the scope, this try
        // would still fail.
        onotherthread([&] {
            nguard_t g(name, guard_t(false));
            other = g.tryup();
            g.down();
        });
        EXPECT_TRUE(other) << "both sections released their levels";
    });
}

TEST(CriticalSections, ACopyHoldsNothingOfTheOriginalsLevel)
{
    asthread([] {
        // Whether another framework thread can take the guard of the name.
        const auto othertakes = [](const string_t& name) {
            bool taken = false;
            onotherthread([&] {
                nguard_t g(name, guard_t(false));
                taken = g.tryup();
                // Only a level that was really taken is given back, which leaves the guard as it
                // was found for the next check.
                if (taken)
                    g.down();
            });
            return taken;
        };
        const string_t elsewhere = freshname("csect");
        const struct {
            const char* why;
            std::function<void(const csect_t&)> copy;
        } ways[] = {
            {"a copy", [](const csect_t& c1) { EXPECT_FALSE(csect_t(c1).islockd()) << "a copy starts unlocked"; }},
            {"an assignment",
             [&](const csect_t& c1) {
                 // The target first holds a level of a different name, so the assignment has
                 // something to release and the two guards can be told apart.
                 csect_t c2(elsewhere, false);
                 c2 = c1;
                 EXPECT_FALSE(c2.islockd()) << "the assigned section holds nothing";
                 EXPECT_TRUE(othertakes(elsewhere)) << "the level it held of its own section was released";
             }},
        };
        for (const auto& w : ways) {
            // A new name for each way keeps a level left behind by one row from spoiling the next.
            const string_t name = freshname("csect");
            {
                csect_t c1(name, false);
                w.copy(c1);
                EXPECT_TRUE(c1.islockd()) << w.why;
                EXPECT_FALSE(othertakes(name)) << w.why << " gave back no level of the original's";
            }
            EXPECT_TRUE(othertakes(name)) << w.why << ": the original released its own level";
        }
    });
}

TEST(CriticalSections, OffAFrameworkThreadTheGuardIsNotTaken)
{
    const string_t name = freshname("csect");
    std::string stem;
    // The test body runs here without asthread, so the calling thread has no thread object and the
    // section raises instead of taking the guard.
    EXPECT_EQ(codeof([&] { csect_t s(name, false); }, &stem), err::access);
    EXPECT_EQ(stem, "adtsyc");
    // With true as the second argument the same refusal raises nothing, so the caller has to ask
    // islockd before relying on the section.
    csect_t quiet(name, true);
    EXPECT_FALSE(quiet.islockd());
    EXPECT_FALSE(csect_t().islockd()) << "a default section takes nothing";
}

} // namespace brm
