// adtlck.cnt: the guarded counter, counter_t: an atomic count with a
// recursive lock of its own. It keeps the sharing count of every ref_t's
// block (adtref), so it stands in the core beneath the references, while the
// rest of the lock family (adtlck) stands on the dates and the threads
// above. Its timed take reads a period and is defined beside the other timed
// takes, in adtlck.cor.
#pragma once

#include "brumel/core/adtaim.h"

#include <atomic>

namespace brm {

class packetbuf_t;
class period_t;

// An unsigned 32-bit count and a recursive lock (the counter's guard).
//
// The count is atomic: the plain operations (locked false) are single
// atomic steps, so a count shared by threads never loses an update even
// without the lock. The locked operations take the guard around the step,
// which lets a caller group several of them under its own awaitlock/unlock.
// The guard is recursive: the thread that holds it may take it again and
// must put it down as often. Trashing cancels the guard for good: every
// later take fails. The guard is changeable through a const counter.
//
// Serialized form, inside a packetbuf_t:
//
// | offset | size | field | meaning                              |
// |--------|------|-------|--------------------------------------|
// | 0      | 4    | value | xword_t in the buffer's byte order   |
class counter_t : public system_t, public ordered_t<counter_t> {
public:
    BRM_SELFDESC(tid_counter, virtual)

    static const counter_t& sample();
    static constexpr bool memsetable() { return false; }
    static constexpr bool comparable() { return true; }
    static constexpr bool serializable() { return true; }

    counter_t() = default;
    explicit counter_t(xword_t value) : m_value(value) {}
    // A copy takes the value; its guard starts free, since no thread has
    // taken the new counter's guard.
    counter_t(const counter_t& other) : system_t(), m_value(other.echo(false)) {}
    counter_t& operator=(const counter_t& other);
    virtual ~counter_t() = default;

    // Plain (locked false) or under the guard (locked true).
    xword_t echo(bool locked) const;
    // Adds delta (modulo 2^32); answers the value before.
    xword_t offset(xint_t delta, bool locked);
    // Stores value; answers the value before.
    xword_t exchange(xword_t value, bool locked);
    // Stores value when the count equals expected; answers the count found.
    xword_t test(xword_t expected, xword_t value, bool locked);

    // The plain step under the guard; 0 and no change when the guard
    // cannot be taken (it is trashed).
    xword_t lockecho() const;
    xword_t lockoffset(xint_t delta);
    xword_t lockexchange(xword_t value);
    xword_t locktest(xword_t expected, xword_t value);

    bool trylock() const;
    bool awaitlock() const;
    // Waits at most the period (nothing when it is not above 0); false
    // when it ran out or the guard is trashed.
    bool awaitlock(const period_t& limit) const;
    bool unlock() const;

    // Cancels the guard once and for all; only its holder (or anyone, once
    // it is trashed) succeeds.
    bool trash();
    bool istrashed() const;

    // The two values read plainly, compared as unsigned numbers.
    bias_t comparewith(const counter_t& other) const;

    // The value (read plainly) as one xword_t; false with append false,
    // nothing written.
    bool serialize(packetbuf_t& buf, bool append) const;
    // Reads one xword_t at pos into the value (stored plainly).
    bool deserialize(const packetbuf_t& buf, xword_t& pos);

private:
    // The guard: owner is 0 (free), the holding thread's serial number (the
    // platform layer's), or trashed; depth counts the holder's takes;
    // waiters counts the threads asleep on it (they sleep on a wake event
    // shared by several guards, so that a guard stays three words).
    struct guard_s {
        std::atomic<xword_t> owner{0};
        std::atomic<xword_t> waiters{0};
        xword_t depth = 0;
    };

    // Takes the guard, waiting until the deadline (milliseconds of the
    // uptime clock) when timed.
    bool waitguard(bool timed, ucard_t deadline) const;
    // Stores the owner word and wakes the sleepers.
    void setowner(xword_t owner) const;

    mutable guard_s m_guard;
    std::atomic<xword_t> m_value{0};
};

} // namespace brm
