// adtlck.alg: the steps of the semaphore and of the barrier, shared by the
// local locks (adtlck.fam) and their shared-memory twins (adtlck.shm). Each
// step runs on the parts it is given, so the twins differ only in where
// their words live; the callers check the caller's identity first.
#pragma once

#include "brumel/text/adtdte.h"

#include <algorithm>

namespace brm::lockalg {

// Internal to libbrumel: not exported from the shared library.
#pragma GCC visibility push(hidden)

// The states of conditions and gates.
constexpr xword_t st_false = 0;
constexpr xword_t st_true = 1;
constexpr xword_t st_cancelled = 2;
// The mark of a barrier's count while its cycle is being released.
constexpr xword_t released = 0x80000000u;

// Takes one slot under the mutex. The gate (the semaphore itself) is
// reopened for the next thread while slots remain; it skips the owner
// check, which would keep everyone but the owner out.
template <class Gate, class Atom, class Mutex>
bool takeslot(Gate& gate, Atom& count, Mutex& mutex)
{
    if (!mutex.awaitlock())
        return false;
    if (count.decrement() > 1)
        gate.unwait(st_true, st_false);
    mutex.unlock();
    return true;
}

// Gives back n slots (1 for 0) under the mutex, never above the limit, and
// opens the gate. A count above the limit (another process's semaphore may
// have a larger one) gets nothing.
template <class Gate, class Atom, class Mutex>
bool giveslots(Gate& gate, Atom& count, Mutex& mutex, xword_t limit, xword_t n)
{
    if (!mutex.awaitlock())
        return false;
    const xword_t now = count.getnumb();
    const xword_t room = now < limit ? limit - now : 0;
    count.offset(xint_t(std::min(n == 0 ? 1u : n, room)));
    gate.unwait(st_true, st_false);
    mutex.unlock();
    return true;
}

// A semaphore's mutex, cancelled after its gate: only its holder can cancel
// it, so it is taken first; one cancelled already counts as done.
template <class Mutex>
bool cancelmutex(Mutex& mutex)
{
    if (mutex.iscancelled())
        return true;
    return mutex.awaitlock() && mutex.cancel();
}

// One arrival at a barrier: the release condition is the barrier itself.
// With a limit only a party that is not the last waits at most the period;
// one that runs out is taken off the count and answers false.
template <class Barrier, class Atom, class Gate, class Cond>
bool arrive(Barrier& release, Atom& count, Gate& entry, Cond& finished, xword_t parties, const period_t* limit)
{
    if (!entry.awaitopen())
        return false;
    const xword_t n = count.increment();
    if (n + 1 >= parties) {
        // The last arrival marks the count released, releases the cycle
        // (whoever owns the barrier) and waits until every released party
        // has left.
        count.offset(xint_t(released));
        release.unwait(st_true, st_false);
        if (!finished.awaittrue())
            return false;
        count.exchange(xword_t(0));
        release.unwait(st_false, st_true);
        entry.setopen();
        return true;
    }
    finished.setfalse();
    entry.setopen();
    if (!(limit ? release.awaittrue(*limit) : release.awaittrue())) {
        if (release.iscancelled())
            return false;
        // Out of time: leave the count, unless the last arrival has counted
        // this party already; then the release is on its way. The count
        // keeps its released mark until this party has left, so a count
        // below the parties without the mark is one not yet released.
        for (xword_t c = count.getnumb(); (c & released) == 0 && c < parties; c = count.getnumb())
            if (count.test(c, c - 1) == c)
                return false;
        if (!release.awaittrue())
            return false;
    }
    if ((count.decrement() & ~released) == 2)
        finished.settrue();
    return true;
}

#pragma GCC visibility pop

} // namespace brm::lockalg
