// adtmqu: message queues over the queue, mutex and conditions of the
// framework.
#include "brumel/sync/adtmqu.h"

#include "brumel/core/adtddt.h"
#include "brumel/sync/adtdln.int.h"

namespace brm {

namespace {

using dln::deadlineof;
using dln::remaining;

constexpr xword_t pernode = 1;
constexpr xword_t nodesperblock = 25;

// Makes every block of the value at p its own.
void detachvalue(typeid_t tid, void* p) { curator_t::lookup(tid).detachelt(p); }

} // namespace

const mqueue_t& mqueue_t::sample()
{
    static const mqueue_t s;
    return s;
}

mqueue_t::mqueue_t(typeid_t tid, const string_t& name) : queue_t(tid, pernode, nodesperblock), m_name(name) {}

mqueue_t& mqueue_t::operator=(const mqueue_t& other)
{
    if (this != &other) {
        queue_t::operator=(other);
        m_hasdata = other.m_hasdata;
        m_hasroom = other.m_hasroom;
        m_lock = other.m_lock;
        m_limit = other.m_limit;
        m_name = other.m_name;
    }
    return *this;
}

bool mqueue_t::pushdata(const rvalue_t& v)
{
    if (!v.hastype(gettypeid()) || !lockqueue())
        return false;
    bool pushed = false;
    try {
        if (getcount() < m_limit) {
            // The value is detached in its node while the lock is still held, so no consumer can
            // take it while it may share blocks with v.
            const pos_t at = queue_t::enqueue(v, 0);
            detachvalue(gettypeid(), queue_t::probe(at, 0).getdata());
            m_hasdata.settrue();
            // With a limit of 3 and two values held, this push makes the count 3 and turns
            // has-room false, so the next producer waits instead of being refused under the lock.
            if (getcount() == m_limit)
                m_hasroom.setfalse();
            pushed = true;
        } else {
            // The test in put runs outside the lock, so another producer may have taken the last
            // place since, or setlimit may have lowered the limit. Turning has-room false makes
            // put wait on its next pass instead of trying again at once.
            m_hasroom.setfalse();
        }
    } catch (...) {
        unlockqueue();
        return false;
    }
    unlockqueue();
    return pushed;
}

bool mqueue_t::popdata(const lvalue_t& v)
{
    if (!v.hastype(gettypeid()) || !lockqueue())
        return false;
    bool popped = false;
    try {
        const xword_t count = getcount();
        if (count > 0) {
            // The copy comes before the removal, while the front node still holds the value. The
            // count was read before both, so a count of 1 means that the queue is empty
            // afterwards.
            v.copyrvalue(inspect(0));
            detachvalue(v.gettypeid(), v.getdata());
            queue_t::dequeue();
            m_hasroom.settrue();
            if (count == 1)
                m_hasdata.setfalse();
            popped = true;
        } else {
            m_hasdata.setfalse();
        }
    } catch (...) {
        unlockqueue();
        return false;
    }
    unlockqueue();
    return popped;
}

bool mqueue_t::popall()
{
    if (!lockqueue())
        return false;
    // Emptying and both changes share one hold of the lock. A push between them would set has-data
    // true, and the line below would then hide its value from the consumers.
    queue_t::dequeueall();
    m_hasdata.setfalse();
    m_hasroom.settrue();
    unlockqueue();
    return true;
}

xword_t mqueue_t::countall()
{
    if (!lockqueue())
        return 0;
    const xword_t count = getcount();
    unlockqueue();
    return count;
}

bool mqueue_t::setlimit(xword_t limit)
{
    if (!lockqueue())
        return false;
    m_limit = limit;
    unlockqueue();
    return true;
}

template <class V> bool mqueue_t::holdstype(const V& v)
{
    if (!lockqueue())
        return false;
    const bool holds = v.hastype(gettypeid());
    unlockqueue();
    return holds;
}

bool mqueue_t::put(const rvalue_t& v, bool nowait, bool timed, ucard_t deadline)
{
    if (!holdstype(v))
        return false;
    for (;;) {
        if (m_hasroom.testtrue()) {
            if (pushdata(v))
                return true;
            continue;
        }
        // A wait that succeeds only leads to another test, since another producer may be faster.
        // The remaining time is worked out anew on each pass: with a period of 100 ms, a producer
        // woken after 60 ms that loses the place waits at most 40 ms more.
        if (!(timed ? awaitroom(remaining(deadline)) : awaitroom(nowait)))
            return false;
    }
}

bool mqueue_t::take(const lvalue_t& v, bool nowait, bool timed, ucard_t deadline)
{
    if (!holdstype(v))
        return false;
    for (;;) {
        if (m_hasdata.testtrue()) {
            if (popdata(v))
                return true;
            continue;
        }
        if (!(timed ? awaitdata(remaining(deadline)) : awaitdata(nowait)))
            return false;
    }
}

bool mqueue_t::enqueue(const rvalue_t& v, bool nowait) { return put(v, nowait, false, 0); }

bool mqueue_t::enqueue(const rvalue_t& v, const period_t& limit) { return put(v, false, true, deadlineof(limit)); }

bool mqueue_t::dequeue(const lvalue_t& v, bool nowait) { return take(v, nowait, false, 0); }

bool mqueue_t::dequeue(const lvalue_t& v, const period_t& limit) { return take(v, false, true, deadlineof(limit)); }

// With nowait this answers false without looking at the condition; take has tested it just before.
bool mqueue_t::awaitdata(bool nowait) { return !nowait && m_hasdata.awaittrue(); }

bool mqueue_t::awaitdata(const period_t& limit) { return m_hasdata.awaittrue(limit); }

bool mqueue_t::awaitroom(bool nowait) { return !nowait && m_hasroom.awaittrue(); }

bool mqueue_t::awaitroom(const period_t& limit) { return m_hasroom.awaittrue(limit); }

bool mqueue_t::cancel()
{
    m_hasroom.cancel();
    m_hasdata.cancel();
    m_lock.cancel();
    return true;
}

} // namespace brm
