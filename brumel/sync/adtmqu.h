// adtmqu: mqueue_t, the bounded first-in first-out queue of typed values
// that threads share: producers wait while it is full, consumers while it
// is empty, either side may choose not to wait or to wait for a period.
// Values cross it deep-detached, so no block is shared between threads.
#pragma once

#include "brumel/sync/adtlck.h"
#include "brumel/containers/adtstk.h"
#include "brumel/containers/adtstr.h"

namespace brm {

class period_t;

// A message queue. The queue lock guards the values, the count, the limit
// and the changes of the two conditions; the waits run outside it, on the
// conditions, so a waiting producer does not block consumers. Has-data is
// true exactly while the queue holds a value and has-room while it holds
// fewer than the limit, except after setlimit (the conditions follow at the
// next push or pop) and after cancel, which ends all waiting for good.
// Every operation needs a thread object on the calling thread (adtthd).
class mqueue_t : public queue_t {
public:
    BRM_SELFDESC(tid_mqueue, override)

    static constexpr xword_t nolimit = 0xFFFFFFFFu;

    static const mqueue_t& sample();

    mqueue_t() = default;
    // A queue of values of type tid, one to a node, nodes made 25 at a time.
    mqueue_t(typeid_t tid, const string_t& name);
    mqueue_t(const mqueue_t& other) = default;
    mqueue_t& operator=(const mqueue_t& other);
    ~mqueue_t() override = default;

    // Appends a detached copy of v at the rear, waiting for room unless
    // nowait is set, or at most the period. False for a value of another
    // type, a full queue when the wait ends, and a cancelled queue.
    bool enqueue(const rvalue_t& v, bool nowait);
    bool enqueue(const rvalue_t& v, const period_t& limit);
    // Moves the front value, detached, into v, waiting likewise for data.
    bool dequeue(const lvalue_t& v, bool nowait);
    bool dequeue(const lvalue_t& v, const period_t& limit);

    bool awaitdata(bool nowait);
    bool awaitdata(const period_t& limit);
    bool awaitroom(bool nowait);
    bool awaitroom(const period_t& limit);

    bool setlimit(xword_t limit);
    // 0 when the queue lock cannot be taken.
    xword_t countitems() { return countall(); }
    const string_t& getname() const { return m_name; }

    // Removes every value, which makes room for a waiting producer.
    bool drain() { return popall(); }
    // Cancels both conditions and, when the caller holds it, the lock.
    bool cancel();

    // By name.
    bias_t comparewith(const mqueue_t& other) const { return m_name.comparewith(other.m_name); }
    bool operator==(const mqueue_t& other) const { return comparewith(other).eq(); }
    bool operator!=(const mqueue_t& other) const { return comparewith(other).ne(); }

protected:
    bool pushdata(const rvalue_t& v);
    bool popdata(const lvalue_t& v);
    bool popall();
    xword_t countall();
    bool lockqueue() { return m_lock.awaitlock(); }
    bool unlockqueue() { return m_lock.unlock(); }

private:
    // The type is read under the lock: a copy that shares this queue's
    // blocks may be replacing them on another thread.
    template <class V> bool holdstype(const V& v);
    // The loops of enqueue and dequeue, waiting until the uptime deadline
    // when timed, or not at all when nowait.
    bool put(const rvalue_t& v, bool nowait, bool timed, ucard_t deadline);
    bool take(const lvalue_t& v, bool nowait, bool timed, ucard_t deadline);

    cond_t m_hasdata{false, false};
    cond_t m_hasroom{false, true};
    mutex_t m_lock;
    xword_t m_limit = nolimit;
    string_t m_name;
};

} // namespace brm
