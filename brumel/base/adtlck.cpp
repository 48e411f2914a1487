// adtlck: the guarded counter.
#include "brumel/base/adtlck.h"

#include "brumel/base/adtpkt.h"

namespace brm {

namespace {

constexpr xword_t guard_free = 0;
constexpr xword_t guard_trashed = 0xFFFFFFFFu;

// The calling thread's identity for the guard: a serial number unique in the
// process, given on the thread's first take (never 0 or the trashed mark).
xword_t threadserial()
{
    // Relaxed order is enough because the counter only has to hand out distinct numbers; no other
    // data is published through it.
    static std::atomic<xword_t> next{1};
    thread_local const xword_t mine = next.fetch_add(1, std::memory_order_relaxed);
    return mine;
}

} // namespace

const counter_t& counter_t::sample()
{
    static const counter_t zero;
    return zero;
}

// Copies only the count, read without the guard. Neither object's guard is taken, and owner and
// depth stay with their own objects.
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

// Returns the count before the addition. A negative delta works by unsigned wraparound: 5 with
// delta -1 returns 5 and leaves 4.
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
    // A failed compare writes the current count into expected, and a successful one leaves it
    // alone, so the old count is returned either way. With a count of 3, test(3, 9) returns 3 and
    // stores 9; test(4, 9) returns 3 and stores nothing.
    m_value.compare_exchange_strong(expected, value, std::memory_order_acq_rel);
    return expected;
}

xword_t counter_t::lockecho() const
{
    // The guard cannot be had once it is trashed or at its depth limit. The 0 returned then looks
    // the same as a count of 0.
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
    // When the exchange fails, cur receives the present owner. Finding me there means a nested
    // take, which only deepens the hold.
    if (!m_guard.owner.compare_exchange_strong(cur, me, std::memory_order_acquire) && cur != me)
        return false;
    // At the limit one more take would wrap depth to 0. Ownership is given back only if this very
    // call obtained it.
    if (m_guard.depth == 0xFFFFFFFFu) {
        if (cur == guard_free)
            m_guard.owner.store(guard_free, std::memory_order_release);
        return false;
    }
    ++m_guard.depth;
    return true;
}

bool counter_t::awaitlock() const
{
    const xword_t me = threadserial();
    for (;;) {
        xword_t cur = m_guard.owner.load(std::memory_order_acquire);
        if (cur == guard_trashed)
            return false;
        if (cur == me || cur == guard_free) {
            if (trylock())
                return true;
            if (cur == me)
                return false; // the depth is at its limit
            // Another thread won the race for the free guard, so the owner is read afresh before
            // deciding to sleep.
            continue;
        }
        // Sleeps only while the owner is still cur, so a release between the load and this call is
        // not missed.
        m_guard.owner.wait(cur, std::memory_order_acquire);
    }
}

bool counter_t::unlock() const
{
    if (m_guard.owner.load(std::memory_order_acquire) != threadserial())
        return false;
    // Depth is touched only by the owner. After two takes the first unlock leaves 1 and keeps the
    // guard; the second frees it.
    if (--m_guard.depth == 0) {
        // The store must come before the wakeup, or a woken waiter could see the old owner and
        // sleep again.
        m_guard.owner.store(guard_free, std::memory_order_release);
        m_guard.owner.notify_all();
    }
    return true;
}

bool counter_t::trash()
{
    const xword_t cur = m_guard.owner.load(std::memory_order_acquire);
    if (cur == guard_trashed)
        return true;
    // Only the holder may trash the guard; an unheld guard is refused too, since its owner is 0.
    if (cur != threadserial())
        return false;
    // Ends all nested holds at once. A later unlock by this thread returns false, as the owner is
    // no longer its serial.
    m_guard.depth = 0;
    m_guard.owner.store(guard_trashed, std::memory_order_release);
    m_guard.owner.notify_all();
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
    // The count is replaced only after a successful unpack, so a failure leaves it as it was.
    if (!buf.unpackinto(lvalue_t(&v, tid_xword), pos))
        return false;
    m_value.store(v, std::memory_order_release);
    return true;
}

} // namespace brm
