// adtlck.cor: the atomic values, the spin lock and the wait-and-wake lock
// basiclock_t, on which every other lock of adtlck stands; and the timed
// take of the guarded counter (adtlck.cnt), the one step of the core's
// counter that reads a period.
#include "brumel/sync/adtlck.h"

#include "brumel/core/adtlck.cnt.h"
#include "brumel/text/adtdte.h"
#include "brumel/platform/osclock.h"
#include "brumel/platform/osthr.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace brm {

namespace {

template <class T>
bias_t unsignedorder(T a, T b)
{
    return bias_t(a < b ? cmp_lt : a == b ? cmp_eq : cmp_gt);
}

bias_t addrorder(hdl_t a, hdl_t b)
{
    return unsignedorder(reinterpret_cast<uintptr_t>(a), reinterpret_cast<uintptr_t>(b));
}

ucard_t uptime()
{
    ucard_t now = 0;
    os_getuptime(now);
    return now;
}

// The uptime at which a period that begins now ends; a period not above 0
// ends now.
ucard_t deadlineof(const period_t& limit)
{
    const double ms = limit.getvalueas(iv_millisecond);
    return uptime() + (ms > 0 ? ucard_t(std::ceil(std::fmin(ms, 1e15))) : 0);
}

// The wake events on which spin locks sleep, shared by the locks whose
// addresses fall in one stripe, with a count of the sleepers of the stripe
// so that a release wakes nobody when nobody sleeps. Made once and never
// destroyed.
struct park_s {
    wakeevent_t wake;
    std::atomic<xword_t> sleepers{0};
};

park_s& parkof(const void* lock)
{
    constexpr uintptr_t stripes = 64;
    static park_s* const parks = new park_s[stripes];
    return parks[(reinterpret_cast<uintptr_t>(lock) >> 4) % stripes];
}

// Counts a sleeper on a park for as long as it is in scope.
class sleeper_s {
public:
    explicit sleeper_s(park_s& park) : m_park(park) { m_park.sleepers.fetch_add(1); }
    ~sleeper_s() { m_park.sleepers.fetch_sub(1); }
    sleeper_s(const sleeper_s&) = delete;
    sleeper_s& operator=(const sleeper_s&) = delete;

private:
    park_s& m_park;
};

} // namespace

// ---- atomic values ----

const atomval_t& atomval_t::sample()
{
    static const atomval_t s;
    return s;
}

atomval_t& atomval_t::operator=(const atomval_t& other)
{
    if (this != &other)
        m_value.exchange(other.echo());
    return *this;
}

xword_t atomval_t::test(xword_t expected, xword_t value)
{
    m_value.compare_exchange_strong(expected, value);
    return expected;
}

bias_t atomval_t::comparewith(const atomval_t& other) const { return unsignedorder(echo(), other.echo()); }

const atomhdl_t& atomhdl_t::sample()
{
    static const atomhdl_t s;
    return s;
}

atomhdl_t& atomhdl_t::operator=(const atomhdl_t& other)
{
    if (this != &other)
        m_addr.exchange(other.echo());
    return *this;
}

hdl_t atomhdl_t::test(hdl_t expected, hdl_t addr)
{
    m_addr.compare_exchange_strong(expected, addr);
    return expected;
}

bias_t atomhdl_t::comparewith(const atomhdl_t& other) const { return addrorder(echo(), other.echo()); }

const atom_t& atom_t::sample()
{
    static const atom_t s;
    return s;
}

atom_t& atom_t::operator=(const atom_t& other)
{
    if (this != &other)
        setdata(other.getaddr(), other.getnumb());
    return *this;
}

xword_t atom_t::test(xword_t expected, xword_t numb)
{
    m_numb.compare_exchange_strong(expected, numb);
    return expected;
}

hdl_t atom_t::test(hdl_t expected, hdl_t addr)
{
    m_addr.compare_exchange_strong(expected, addr);
    return expected;
}

bias_t atom_t::comparewith(const atom_t& other) const
{
    const bias_t a = addrorder(getaddr(), other.getaddr());
    return a.eq() ? unsignedorder(getnumb(), other.getnumb()) : a;
}

// ---- spin lock ----

const spinlock_t& spinlock_t::sample()
{
    static const spinlock_t s;
    return s;
}

spinlock_t::spinlock_t(bool locked)
{
    if (locked)
        trylock();
}

bool spinlock_t::trylock() { return test(freed, held) == freed; }

bool spinlock_t::awaitlock() { return waitword(freed, held, false, 0); }

bool spinlock_t::awaitlock(const period_t& limit) { return waitword(freed, held, true, deadlineof(limit)); }

bool spinlock_t::awaitunlock() { return waitword(freed, freed, false, 0); }

bool spinlock_t::awaitunlock(const period_t& limit) { return waitword(freed, freed, true, deadlineof(limit)); }

bool counter_t::awaitlock(const period_t& limit) const { return waitguard(true, deadlineof(limit)); }

bool spinlock_t::waitword(xword_t expected, xword_t value, bool timed, ucard_t deadline)
{
    park_s& park = parkof(this);
    for (;;) {
        const xword_t found = test(expected, value);
        if (found == freed)
            return true;
        if (found == cancelled)
            return false;
        // Counted as a sleeper and holding the generation before the word
        // is looked at again, so a change made now is not slept through.
        const sleeper_s sleeper(park);
        const xword_t seen = park.wake.getgeneration();
        if (echo() != found)
            continue;
        if (!timed)
            park.wake.await(seen);
        else if (!park.wake.await(seen, deadline))
            return false;
    }
}

xword_t spinlock_t::change(xword_t expected, xword_t value)
{
    const xword_t found = test(expected, value);
    park_s& park = parkof(this);
    if (found == expected && park.sleepers.load() != 0)
        park.wake.signal();
    return found;
}

bool spinlock_t::unlock()
{
    const xword_t found = change(held, freed);
    return found != cancelled;
}

bool spinlock_t::cancel()
{
    const xword_t found = change(held, cancelled);
    return found != freed;
}

// ---- basiclock_t ----

// The lock's wake event, shared by the copies of a lock and freed with the
// last of them.
struct basiclock_t::event_s {
    wakeevent_t wake;
    std::atomic<xword_t> holders{1};

    event_s* hold()
    {
        holders.fetch_add(1);
        return this;
    }
    static void drop(event_s* e)
    {
        if (e && e->holders.fetch_sub(1) == 1)
            delete e;
    }
};

// One await: its mode and values, and the uptime at which it gives up
// (timed modes) or succeeds (mode 4).
struct basiclock_t::wait_s {
    enum mode_t { read = 1, addrswap = 2, numbswap = 3, until = 4 };

    mode_t mode = read;
    bool timed = false;
    ucard_t deadline = 0;
    xword_t success = 0, failure = 0, expected = 0, value = 0;
    hdl_t asuccess = nullptr, afailure = nullptr, aexpected = nullptr, avalue = nullptr;
};

const basiclock_t& basiclock_t::sample()
{
    static const basiclock_t s;
    return s;
}

basiclock_t::basiclock_t() : m_name(getstdname()) {}

basiclock_t::basiclock_t(xword_t numb, hdl_t addr) : atom_t(numb, addr), m_name(getstdname()) {}

basiclock_t::basiclock_t(const basiclock_t& other) : atom_t(other), m_name(other.m_name)
{
    event_s* const e = other.m_event.load();
    m_event.store(e ? e->hold() : nullptr);
}

basiclock_t& basiclock_t::operator=(const basiclock_t& other)
{
    if (this == &other)
        return *this;
    atom_t::operator=(other);
    event_s* const e = other.m_event.load();
    event_s::drop(m_event.exchange(e ? e->hold() : nullptr));
    m_name = other.m_name;
    return *this;
}

basiclock_t::~basiclock_t() { event_s::drop(m_event.load()); }

void basiclock_t::setname(const string_t& name)
{
    if (m_event.load())
        BRM_RAISE(err::illegal);
    m_name = name;
}

string_t basiclock_t::getstdname()
{
    static atomval_t sequence;
    char text[32];
    std::snprintf(text, sizeof text, "BRM$LOCK$%08X%08X", os_getprocessid(), sequence.increment());
    return string_t(strhdl_t(text, 1, 0));
}

basiclock_t::event_s* basiclock_t::makeevent()
{
    event_s* made = new event_s;
    event_s* none = nullptr;
    if (m_event.compare_exchange_strong(none, made))
        return made;
    delete made;
    return none;
}

bool basiclock_t::dowait(wait_s& w)
{
    // No pass yields: a pass whose condition fails sleeps on the event
    // until an unwait or its deadline, so a yield would only cost a call.
    for (;;) {
        // The generation is read before the word is tested: an unwait that
        // comes after the test moves it, and the sleep below returns.
        event_s* const e = m_event.load();
        const xword_t seen = e ? e->wake.getgeneration() : 0;
        if (w.mode == wait_s::until) {
            if (getnumb() == w.failure)
                return false;
            if (uptime() >= w.deadline)
                return true;
        } else {
            if (w.timed && uptime() >= w.deadline)
                return false;
            if (w.mode == wait_s::read) {
                const xword_t found = getnumb();
                if (found == w.success)
                    return true;
                if (found == w.failure)
                    return false;
            } else if (w.mode == wait_s::numbswap) {
                const xword_t found = test(w.expected, w.value);
                // A change made by a pass is news to the other sleepers
                // (one that waits for a gate to close, say).
                if (found == w.expected && w.expected != w.value)
                    wake();
                if (found == w.success)
                    return true;
                if (found == w.failure)
                    return false;
            } else {
                const hdl_t found = test(w.aexpected, w.avalue);
                if (found == w.aexpected && w.aexpected != w.avalue)
                    wake();
                if (found == w.aexpected || found == w.asuccess)
                    return true;
                if (found == w.afailure)
                    return false;
            }
        }
        if (!e) {
            // The first sleep makes the event; the word is tested once more
            // with its generation in hand.
            makeevent();
            continue;
        }
        if (w.timed || w.mode == wait_s::until)
            e->wake.await(seen, w.deadline);
        else
            e->wake.await(seen);
    }
}

void basiclock_t::wake()
{
    if (event_s* const e = m_event.load())
        e->wake.signal();
}

bool basiclock_t::await(xword_t success, xword_t failure)
{
    wait_s w;
    w.mode = wait_s::read;
    w.success = success;
    w.failure = failure;
    return dowait(w);
}

bool basiclock_t::await(hdl_t expected, hdl_t value, hdl_t success, hdl_t failure)
{
    wait_s w;
    w.mode = wait_s::addrswap;
    w.aexpected = expected;
    w.avalue = value;
    w.asuccess = success;
    w.afailure = failure;
    return dowait(w);
}

bool basiclock_t::await(xword_t expected, xword_t value, xword_t success, xword_t failure)
{
    wait_s w;
    w.mode = wait_s::numbswap;
    w.expected = expected;
    w.value = value;
    w.success = success;
    w.failure = failure;
    return dowait(w);
}

bool basiclock_t::await(xword_t failure, const date_t& deadline)
{
    wait_s w;
    w.mode = wait_s::until;
    w.failure = failure;
    const double ms = deadline.subasdays(date_t::getnow(deadline.isutc())) * 86400000.0;
    w.deadline = uptime() + (ms > 0 ? ucard_t(std::ceil(std::fmin(ms, 1e15))) : 0);
    return dowait(w);
}

bool basiclock_t::await(xword_t success, xword_t failure, const period_t& limit)
{
    wait_s w;
    w.mode = wait_s::read;
    w.timed = true;
    w.deadline = deadlineof(limit);
    w.success = success;
    w.failure = failure;
    return dowait(w);
}

bool basiclock_t::await(hdl_t expected, hdl_t value, hdl_t success, hdl_t failure, const period_t& limit)
{
    wait_s w;
    w.mode = wait_s::addrswap;
    w.timed = true;
    w.deadline = deadlineof(limit);
    w.aexpected = expected;
    w.avalue = value;
    w.asuccess = success;
    w.afailure = failure;
    return dowait(w);
}

bool basiclock_t::await(xword_t expected, xword_t value, xword_t success, xword_t failure, const period_t& limit)
{
    wait_s w;
    w.mode = wait_s::numbswap;
    w.timed = true;
    w.deadline = deadlineof(limit);
    w.expected = expected;
    w.value = value;
    w.success = success;
    w.failure = failure;
    return dowait(w);
}

bool basiclock_t::unwait(xword_t value, xword_t expected)
{
    const xword_t found = test(expected, value);
    wake();
    return found == expected || found == value;
}

bool basiclock_t::unwait(hdl_t value, hdl_t expected)
{
    const hdl_t found = test(expected, value);
    wake();
    return found == expected || found == value;
}

} // namespace brm
