// adtlck.fam: the locks built on basiclock_t: mutexes, guards, conditions,
// gates, semaphores, barriers and watches. Each operation asks for the
// calling thread's thread object first and refuses without one.
#include "brumel/sync/adtlck.h"

#include "brumel/text/adtdte.h"
#include "brumel/sync/adtlck.alg.h"
#include "brumel/sync/adtthd.h"

namespace brm {

namespace {

using lockalg::st_cancelled;
using lockalg::st_false;
using lockalg::st_true;

// Null when the calling thread has no thread object; the methods below test it first, so such a
// thread gets false and the lock stays untouched.
hdl_t me() { return thread_t::getcurrent(); }

// The owner check of conditions, gates and watches: a lock with an owner
// may be changed only by it.
bool mayset(const basiclock_t& lock, hdl_t caller)
{
    // The owner is read on its own, before the caller's exchange of the state word. A null owner
    // lets any registered thread change the lock.
    const hdl_t owner = lock.getaddr();
    return owner == nullptr || owner == caller;
}

// The shared operations of conditions and gates over the state word.
bool setstate(basiclock_t& lock, xword_t value, xword_t expected)
{
    const hdl_t caller = me();
    // unwait also answers true when the word already holds value, so setting a true condition true
    // succeeds; a cancelled word matches neither value and gives false.
    return caller && mayset(lock, caller) && lock.unwait(value, expected);
}

// Exchanges the state for itself: the word keeps its value and the answer says whether it held
// that state.
bool teststate(basiclock_t& lock, xword_t state) { return me() && lock.unwait(state, state); }

bool cancelstate(basiclock_t& lock)
{
    const hdl_t caller = me();
    if (!caller || !mayset(lock, caller))
        return false;
    // The word may flip between true and false under the exchange (a gate
    // opened and taken on another thread): try again from what it holds now.
    for (xword_t now = lock.getnumb(); now == st_false || now == st_true; now = lock.getnumb())
        if (lock.unwait(st_cancelled, now))
            return true;
    // The loop ends without returning only when the word is neither true nor false. If it is
    // cancelled the call succeeds, so cancelling twice answers true.
    return lock.getnumb() == st_cancelled;
}

} // namespace

// ---- mutex_t ----

const mutex_t& mutex_t::sample()
{
    static const mutex_t s;
    return s;
}

mutex_t::mutex_t(bool locked)
{
    // Without a thread object trylock refuses and the mutex simply starts free.
    if (locked)
        trylock();
}

bool mutex_t::trylock()
{
    const hdl_t caller = me();
    // Succeeds when the owner word was null or already the caller. Nothing is counted, so a retake
    // by the owner adds no level.
    return caller && unwait(caller, hdl_t(nullptr));
}

bool mutex_t::awaitlock()
{
    const hdl_t caller = me();
    // Null is exchanged for the caller; finding null or the caller ends the wait with true. The
    // mutex's own address is the cancel mark and ends it with false.
    return caller && await(hdl_t(nullptr), caller, caller, hdl_t(this));
}

bool mutex_t::awaitlock(const period_t& limit)
{
    const hdl_t caller = me();
    return caller && await(hdl_t(nullptr), caller, caller, hdl_t(this), limit);
}

bool mutex_t::unlock()
{
    const hdl_t caller = me();
    // True when the caller owned the mutex or it was free already; false when another thread owns
    // it or it is cancelled.
    return caller && unwait(hdl_t(nullptr), caller);
}

bool mutex_t::cancel()
{
    const hdl_t caller = me();
    // The expected owner is the caller, so a free mutex or one held by another thread is refused.
    // A mutex already cancelled holds this value and answers true.
    return caller && unwait(hdl_t(this), caller);
}

// ---- guard_t ----

const guard_t& guard_t::sample()
{
    static const guard_t s;
    return s;
}

guard_t::guard_t(bool raised)
{
    if (raised)
        tryup();
}

bool guard_t::deepen()
{
    // offset answers the depth before the step. From 0 the depth becomes 1 and the call succeeds;
    // from 0xFFFFFFFF the word wraps to 0, so the step is taken back and the level refused.
    if (offset(1) != 0xFFFFFFFFu)
        return true;
    offset(-1);
    return false;
}

bool guard_t::tryup()
{
    const hdl_t caller = me();
    // The owner passes unwait again because the word already holds it, and deepen then records the
    // extra level. Each success needs its own down.
    return caller && unwait(caller, hdl_t(nullptr)) && deepen();
}

bool guard_t::awaitup()
{
    const hdl_t caller = me();
    return caller && await(hdl_t(nullptr), caller, caller, hdl_t(this)) && deepen();
}

bool guard_t::awaitup(const period_t& limit)
{
    const hdl_t caller = me();
    return caller && await(hdl_t(nullptr), caller, caller, hdl_t(this), limit) && deepen();
}

bool guard_t::down()
{
    const hdl_t caller = me();
    if (!caller || getaddr() != caller)
        return false;
    // offset answers the old depth: 2 leaves the guard owned at depth 1, while 1 means the depth
    // is now 0 and the owner goes. The depth reaches 0 before the address word is freed, so the
    // next owner starts counting from 0.
    if (offset(-1) == 1)
        unwait(hdl_t(nullptr), caller);
    return true;
}

bool guard_t::cancel()
{
    const hdl_t caller = me();
    if (!caller || !unwait(hdl_t(this), caller))
        return false;
    // Drops every level the owner held at once. A later down fails, since the address word no
    // longer holds the caller.
    setnumb(0);
    return true;
}

// ---- cond_t ----

const cond_t& cond_t::sample()
{
    static const cond_t s;
    return s;
}

// With owned set but no thread object, me() is null and the condition ends up without an owner.
cond_t::cond_t(bool owned, bool initial) : basiclock_t(initial ? st_true : st_false, owned ? me() : nullptr) {}

bool cond_t::settrue() { return setstate(*this, st_true, st_false); }
bool cond_t::setfalse() { return setstate(*this, st_false, st_true); }
bool cond_t::testtrue() { return teststate(*this, st_true); }
bool cond_t::testfalse() { return teststate(*this, st_false); }
// Two separate exchanges: if the condition is cancelled between them, setfalse fails and so does
// the pulse.
bool cond_t::pulse() { return settrue() && setfalse(); }
bool cond_t::cancel() { return cancelstate(*this); }

// Only watches the word, so one settrue can release any number of waiters.
bool cond_t::awaittrue() { return me() && await(st_true, st_cancelled); }
bool cond_t::awaittrue(const period_t& limit) { return me() && await(st_true, st_cancelled, limit); }
bool cond_t::awaitfalse() { return me() && await(st_false, st_cancelled); }
bool cond_t::awaitfalse(const period_t& limit) { return me() && await(st_false, st_cancelled, limit); }

// ---- gate_t ----

const gate_t& gate_t::sample()
{
    static const gate_t s;
    return s;
}

gate_t::gate_t(bool owned, bool initial) : basiclock_t(initial ? st_true : st_false, owned ? me() : nullptr) {}

bool gate_t::setopen() { return setstate(*this, st_true, st_false); }
bool gate_t::setclose() { return setstate(*this, st_false, st_true); }
bool gate_t::testopen() { return teststate(*this, st_true); }
bool gate_t::testclose() { return teststate(*this, st_false); }
bool gate_t::pulse() { return setopen() && setclose(); }
bool gate_t::cancel() { return cancelstate(*this); }

// Finding the gate open and closing it is one exchange, so two waiters cannot both pass on the
// same opening.
bool gate_t::awaitopen() { return me() && await(st_true, st_false, st_true, st_cancelled); }
bool gate_t::awaitopen(const period_t& limit) { return me() && await(st_true, st_false, st_true, st_cancelled, limit); }
bool gate_t::awaitclose() { return me() && await(st_false, st_cancelled); }
bool gate_t::awaitclose(const period_t& limit) { return me() && await(st_false, st_cancelled, limit); }

// ---- sema_t ----

const sema_t& sema_t::sample()
{
    static const sema_t s;
    return s;
}

sema_t::sema_t() : m_count(1, nullptr) {}

// The gate starts open only when there are slots to take. The limit is raised to the initial count
// when that is larger: limit 2 with initial 5 gives limit 5.
sema_t::sema_t(bool owned, xword_t limit, xword_t initial)
    : gate_t(owned, initial != 0), m_count(initial, nullptr), m_limit(std::max(limit, initial))
{
    // Reached when limit and initial are both 0; the semaphore then starts closed with no slots
    // and room for one.
    if (m_limit == 0)
        m_limit = 1;
}

sema_t& sema_t::operator=(const sema_t& other)
{
    if (this != &other) {
        // The parts are copied one after another, not in a single step, so a thread using either
        // semaphore meanwhile can see old and new parts together.
        gate_t::operator=(other);
        m_count = other.m_count;
        m_mutex = other.m_mutex;
        m_limit = other.m_limit;
    }
    return *this;
}

bool sema_t::takeslot() { return lockalg::takeslot(*this, m_count, m_mutex); }

bool sema_t::enter()
{
    if (!me())
        return false;
    // Passing closes the gate behind this thread; takeslot must follow to bring the count in line.
    return awaitopen() && takeslot();
}

bool sema_t::enter(const period_t& limit)
{
    if (!me())
        return false;
    // The limit bounds only the wait at the gate; takeslot is given none.
    return awaitopen(limit) && takeslot();
}

bool sema_t::leave(xword_t n) { return me() && lockalg::giveslots(*this, m_count, m_mutex, m_limit, n); }

// The gate goes first because it checks the owner: when it refuses, the mutex is left alone.
bool sema_t::cancel() { return gate_t::cancel() && lockalg::cancelmutex(m_mutex); }

// ---- barr_t ----

const barr_t& barr_t::sample()
{
    static const barr_t s;
    return s;
}

// The entry gate starts open and the finished condition true, both without an owner, so that any
// party can change them.
barr_t::barr_t() : m_entry(false, true), m_finished(false, true) {}

barr_t::barr_t(bool owned, xword_t parties)
    : cond_t(owned, false), m_entry(false, true), m_finished(false, true), m_parties(parties == 0 ? 2 : parties)
{
}

barr_t& barr_t::operator=(const barr_t& other)
{
    if (this != &other) {
        cond_t::operator=(other);
        m_count = other.m_count;
        m_entry = other.m_entry;
        m_finished = other.m_finished;
        m_parties = other.m_parties;
    }
    return *this;
}

bool barr_t::awaitopen() { return arrive(nullptr); }

bool barr_t::awaitopen(const period_t& limit) { return arrive(&limit); }

bool barr_t::arrive(const period_t* limit)
{
    return me() && lockalg::arrive(*this, m_count, m_entry, m_finished, m_parties, limit);
}

bool barr_t::cancel()
{
    const hdl_t caller = me();
    // The entry gate and the finished condition have no owner of their own, so this check is what
    // keeps other threads from cancelling them.
    if (!caller || !mayset(*this, caller))
        return false;
    return cond_t::cancel() && m_entry.cancel() && m_finished.cancel();
}

bool barr_t::iscancelled() const
{
    // One cancelled part is enough, so a barrier whose cancel has got only part of the way already
    // counts as cancelled.
    return cond_t::iscancelled() || m_entry.iscancelled() || m_finished.iscancelled();
}

// ---- watch_t ----

const watch_t& watch_t::sample()
{
    static const watch_t s;
    return s;
}

watch_t::watch_t(bool owned) : basiclock_t(st_false, owned ? me() : nullptr) {}

bool watch_t::waitfor(const date_t& until) { return me() && await(st_cancelled, until); }

// The period becomes a fixed date once, at the call, so waking early and sleeping again does not
// lengthen the wait.
bool watch_t::waitfor(const period_t& limit) { return me() && waitfor(date_t::getnowplus(limit)); }

bool watch_t::cancel() { return cancelstate(*this); }

} // namespace brm
