// adtlck.cnt: the guarded counter.
#include "brumel/core/adtlck.cnt.h"

#include "brumel/core/adtpkt.h"
#include "brumel/platform/osthr.h"

#include <cstdint>

namespace brm {

namespace {

constexpr xword_t guard_free = 0;
constexpr xword_t guard_trashed = 0xFFFFFFFFu;

// The calling thread's identity for the guard: its serial number (never 0
// or the trashed mark).
xword_t threadserial() { return os_getthreadserial(); }

// The wake events on which threads sleep for a guard, shared by the guards
// whose addresses fall in one stripe. Made once and never destroyed, so that
// guards released while the process ends still find them.
wakeevent_t& parkof(const void* guard)
{
    constexpr uintptr_t stripes = 64;
    static wakeevent_t* const parks = new wakeevent_t[stripes];
    return parks[(reinterpret_cast<uintptr_t>(guard) >> 4) % stripes];
}

// Counts a sleeper on a guard for as long as it is in scope.
class sleeper_s {
public:
    explicit sleeper_s(std::atomic<xword_t>& waiters) : m_waiters(waiters) { m_waiters.fetch_add(1); }
    ~sleeper_s() { m_waiters.fetch_sub(1); }
    sleeper_s(const sleeper_s&) = delete;
    sleeper_s& operator=(const sleeper_s&) = delete;

private:
    std::atomic<xword_t>& m_waiters;
};

} // namespace

const counter_t& counter_t::sample()
{
    static const counter_t zero;
    return zero;
}

counter_t& counter_t::operator=(const counter_t& other)
{
    if (this != &other)
        m_value.store(other.echo(false), std::memory_order_release);
    return *this;
}

xword_t counter_t::echo(bool locked) const
{
    return locked ? lockecho() : m_value.load(std::memory_order_acquire);
}

xword_t counter_t::offset(xint_t delta, bool locked)
{
    if (locked)
        return lockoffset(delta);
    return m_value.fetch_add(xword_t(delta), std::memory_order_acq_rel);
}

xword_t counter_t::exchange(xword_t value, bool locked)
{
    if (locked)
        return lockexchange(value);
    return m_value.exchange(value, std::memory_order_acq_rel);
}

xword_t counter_t::test(xword_t expected, xword_t value, bool locked)
{
    if (locked)
        return locktest(expected, value);
    m_value.compare_exchange_strong(expected, value, std::memory_order_acq_rel);
    return expected;
}

xword_t counter_t::lockecho() const
{
    if (!awaitlock())
        return 0;
    const xword_t v = m_value.load(std::memory_order_acquire);
    unlock();
    return v;
}

xword_t counter_t::lockoffset(xint_t delta)
{
    if (!awaitlock())
        return 0;
    const xword_t v = m_value.fetch_add(xword_t(delta), std::memory_order_acq_rel);
    unlock();
    return v;
}

xword_t counter_t::lockexchange(xword_t value)
{
    if (!awaitlock())
        return 0;
    const xword_t v = m_value.exchange(value, std::memory_order_acq_rel);
    unlock();
    return v;
}

xword_t counter_t::locktest(xword_t expected, xword_t value)
{
    if (!awaitlock())
        return 0;
    m_value.compare_exchange_strong(expected, value, std::memory_order_acq_rel);
    unlock();
    return expected;
}

bool counter_t::trylock() const
{
    const xword_t me = threadserial();
    xword_t cur = guard_free;
    if (!m_guard.owner.compare_exchange_strong(cur, me, std::memory_order_acquire) && cur != me)
        return false;
    if (m_guard.depth == 0xFFFFFFFFu)
        return false; // only a holder meets a full depth
    ++m_guard.depth;
    return true;
}

bool counter_t::awaitlock() const { return waitguard(false, 0); }

bool counter_t::waitguard(bool timed, ucard_t deadline) const
{
    const xword_t me = threadserial();
    for (;;) {
        if (trylock())
            return true;
        const xword_t held = m_guard.owner.load();
        if (held == guard_trashed || held == me)
            return false; // trashed, or my depth is at its limit
        if (held == guard_free)
            continue;
        // Asleep while the same owner holds it. setowner stores the word
        // before it looks for sleepers and signals; a sleeper counts itself
        // and reads the generation before it looks at the word again, so a
        // wake is never lost.
        wakeevent_t& park = parkof(&m_guard);
        const sleeper_s sleeper(m_guard.waiters);
        const xword_t seen = park.getgeneration();
        if (m_guard.owner.load() != held)
            continue;
        if (!timed)
            park.await(seen);
        else if (!park.await(seen, deadline) && m_guard.owner.load() == held)
            return false;
    }
}

void counter_t::setowner(xword_t owner) const
{
    m_guard.owner.store(owner);
    if (m_guard.waiters.load() == 0)
        return;
    parkof(&m_guard).signal();
}

bool counter_t::unlock() const
{
    if (m_guard.owner.load(std::memory_order_acquire) != threadserial())
        return false;
    if (--m_guard.depth == 0)
        setowner(guard_free);
    return true;
}

bool counter_t::trash()
{
    const xword_t cur = m_guard.owner.load(std::memory_order_acquire);
    if (cur == guard_trashed)
        return true;
    if (cur != threadserial())
        return false;
    m_guard.depth = 0;
    setowner(guard_trashed);
    return true;
}

bool counter_t::istrashed() const
{
    return m_guard.owner.load(std::memory_order_acquire) == guard_trashed;
}

bias_t counter_t::comparewith(const counter_t& other) const
{
    const xword_t a = echo(false);
    const xword_t b = other.echo(false);
    return bias_t(a < b ? cmp_lt : a == b ? cmp_eq : cmp_gt);
}

bool counter_t::serialize(packetbuf_t& buf, bool append) const
{
    if (!append)
        return false;
    const xword_t v = echo(false);
    return buf.packfrom(rvalue_t(&v, tid_xword), true);
}

bool counter_t::deserialize(const packetbuf_t& buf, xword_t& pos)
{
    xword_t v = 0;
    if (!buf.unpackinto(lvalue_t(&v, tid_xword), pos))
        return false;
    m_value.store(v, std::memory_order_release);
    return true;
}

} // namespace brm
