// adtlck: the framework's atomic words and its lock family. The atomic
// values (atomval_t, atomhdl_t, atom_t) hold words that threads change by
// single atomic steps; the spin lock and the wait-and-wake lock basiclock_t
// stand on them, and every other lock is a thin layer over basiclock_t's
// await and unwait: mutexes, recursive guards, conditions, gates,
// semaphores, barriers and watches. The guarded counter under every ref_t
// stands below them, in the core (adtlck.cnt).
//
// Every lock operation reports by bool and never raises: false means
// refused, cancelled, out of time, or no thread object registered on the
// calling thread (thread_t::getcurrent, adtthd). Each lock can be cancelled
// once and for all; cancelling wakes every waiter and every later wait
// answers false. Asking for a state the lock already has succeeds.
#pragma once

#include "brumel/core/adtaim.h"
#include "brumel/containers/adtstr.h"

#include <atomic>

namespace brm {

class date_t;
class period_t;
class thread_t;

// One unsigned 32-bit word that threads change by single atomic steps:
// offset, exchange and test answer the value held before. Reads and
// comparisons load the word. Not serializable.
class atomval_t : public system_t, public ordered_t<atomval_t> {
public:
    BRM_SELFDESC(tid_atomval, virtual)

    static const atomval_t& sample();

    atomval_t() = default;
    explicit atomval_t(xword_t value) : m_value(value) {}
    atomval_t(const atomval_t& other) : system_t(), m_value(other.echo()) {}
    atomval_t& operator=(const atomval_t& other);
    virtual ~atomval_t() = default;

    xword_t echo() const { return m_value.load(); }
    xword_t offset(xint_t delta) { return m_value.fetch_add(xword_t(delta)); }
    xword_t increment() { return offset(1); }
    xword_t decrement() { return offset(-1); }
    xword_t exchange(xword_t value) { return m_value.exchange(value); }
    // Stores value when the word holds expected; answers the word found.
    xword_t test(xword_t expected, xword_t value);

    bias_t comparewith(const atomval_t& other) const;

private:
    std::atomic<xword_t> m_value{0};
};

// One address word, with atomval_t's operations but no arithmetic.
class atomhdl_t : public system_t, public ordered_t<atomhdl_t> {
public:
    BRM_SELFDESC(tid_atomhdl, virtual)

    static const atomhdl_t& sample();

    atomhdl_t() = default;
    explicit atomhdl_t(hdl_t addr) : m_addr(addr) {}
    atomhdl_t(const atomhdl_t& other) : system_t(), m_addr(other.echo()) {}
    atomhdl_t& operator=(const atomhdl_t& other);
    virtual ~atomhdl_t() = default;

    hdl_t echo() const { return m_addr.load(); }
    hdl_t exchange(hdl_t addr) { return m_addr.exchange(addr); }
    hdl_t test(hdl_t expected, hdl_t addr);

    // The addresses as unsigned machine words.
    bias_t comparewith(const atomhdl_t& other) const;

private:
    std::atomic<hdl_t> m_addr{nullptr};
};

// An address word and a number word side by side, each atomic on its own:
// no step reads or changes both at once, so a reader may pair words that
// never stood together.
class atom_t : public system_t {
public:
    BRM_SELFDESC(tid_atom, virtual)

    static const atom_t& sample();

    atom_t() = default;
    atom_t(xword_t numb, hdl_t addr) : m_addr(addr), m_numb(numb) {}
    atom_t(const atom_t& other) : system_t(), m_addr(other.getaddr()), m_numb(other.getnumb()) {}
    atom_t& operator=(const atom_t& other);
    virtual ~atom_t() = default;

    hdl_t getaddr() const { return m_addr.load(); }
    xword_t getnumb() const { return m_numb.load(); }

    xword_t offset(xint_t delta) { return m_numb.fetch_add(xword_t(delta)); }
    xword_t increment() { return offset(1); }
    xword_t decrement() { return offset(-1); }
    xword_t exchange(xword_t numb) { return m_numb.exchange(numb); }
    xword_t test(xword_t expected, xword_t numb);
    hdl_t exchange(hdl_t addr) { return m_addr.exchange(addr); }
    hdl_t test(hdl_t expected, hdl_t addr);

    // Address words first, then number words, each unsigned.
    bias_t comparewith(const atom_t& other) const;
    bool operator==(const atom_t& other) const { return comparewith(other).eq(); }
    bool operator!=(const atom_t& other) const { return comparewith(other).ne(); }

protected:
    void setaddr(hdl_t addr) { m_addr.exchange(addr); }
    void setnumb(xword_t numb) { m_numb.exchange(numb); }
    void setdata(hdl_t addr, xword_t numb)
    {
        setaddr(addr);
        setnumb(numb);
    }

private:
    std::atomic<hdl_t> m_addr{nullptr};
    std::atomic<xword_t> m_numb{0};
};

// A lock without owner on one word: 0 free, 1 held, 2 cancelled (final).
// A thread that finds it held sleeps until the word changes; it never
// spins. For short sections only.
class spinlock_t : public atomval_t {
public:
    BRM_SELFDESC(tid_spinlock, override)

    static const spinlock_t& sample();

    spinlock_t() = default;
    // Free, then taken when locked.
    explicit spinlock_t(bool locked);
    spinlock_t(const spinlock_t& other) = default;
    spinlock_t& operator=(const spinlock_t& other) = default;
    ~spinlock_t() override = default;

    bool iscancelled() const { return echo() == cancelled; }
    // True only when this call took the lock.
    bool trylock();
    // Takes the lock, waiting while it is held; false when cancelled or,
    // with a limit, when the period ran out.
    bool awaitlock();
    bool awaitlock(const period_t& limit);
    // Waits, without taking the lock, until it is free (true) or cancelled.
    bool awaitunlock();
    bool awaitunlock(const period_t& limit);
    // Frees a held lock; a free one stays free (true); false when cancelled.
    bool unlock();
    // Cancels a held lock (true, also when it was cancelled already); a
    // free lock cannot be cancelled (false).
    bool cancel();

private:
    static constexpr xword_t freed = 0;
    static constexpr xword_t held = 1;
    static constexpr xword_t cancelled = 2;

    // CAS from expected to value until the word holds free (true) or
    // cancelled (false), sleeping in between; timed to the deadline.
    bool waitword(xword_t expected, xword_t value, bool timed, ucard_t deadline);
    // Stores the word's change and wakes the sleepers.
    xword_t change(xword_t expected, xword_t value);
};

// The wait-and-wake lock under every other lock: an atom whose words a
// derived class gives a meaning (owner, state, count). An await loops until
// a condition on one word holds (changing the word on the way when asked),
// a failure value is found or time runs out, sleeping between passes; an
// unwait changes one word by compare-and-exchange and wakes every sleeper,
// each of which tests its own condition again.
//
// Sleepers sleep on the lock's wake event, made when a thread first has to
// sleep and shared by copies of the lock; a wake between a waiter's test
// and its sleep is never lost. The name ("BRM$LOCK$", then the process id
// and a per-process sequence number as 8 upper-case hexadecimal digits
// each) is kept as text; it cannot change once the event exists.
class basiclock_t : public atom_t {
public:
    BRM_SELFDESC(tid_basiclock, override)

    static const basiclock_t& sample();

    basiclock_t();
    basiclock_t(xword_t numb, hdl_t addr);
    basiclock_t(const basiclock_t& other);
    basiclock_t& operator=(const basiclock_t& other);
    ~basiclock_t() override;

    const string_t& getname() const { return m_name; }
    // Raises 0x80000003 once the lock's event exists.
    void setname(const string_t& name);

    // Waits until the number word is success (true) or failure (false).
    bool await(xword_t success, xword_t failure);
    // Each pass exchanges expected for value in the address word; true when
    // it found expected or success, false on failure.
    bool await(hdl_t expected, hdl_t value, hdl_t success, hdl_t failure);
    // The same on the number word; true only when it found success.
    bool await(xword_t expected, xword_t value, xword_t success, xword_t failure);
    // Sleeps until the deadline has passed (true) unless the number word
    // holds failure (false), which wins.
    bool await(xword_t failure, const date_t& deadline);
    // The timed forms: false once the period has elapsed since the call
    // began, tested before the word on every pass.
    bool await(xword_t success, xword_t failure, const period_t& limit);
    bool await(hdl_t expected, hdl_t value, hdl_t success, hdl_t failure, const period_t& limit);
    bool await(xword_t expected, xword_t value, xword_t success, xword_t failure, const period_t& limit);
    // One exchange of expected for value in the number (address) word, then
    // a wake of every sleeper; true when the word held expected or value.
    bool unwait(xword_t value, xword_t expected);
    bool unwait(hdl_t value, hdl_t expected);

protected:
    // The next standard name of the process.
    static string_t getstdname();

private:
    struct wait_s;
    struct event_s;

    bool dowait(wait_s& w);
    void wake();
    event_s* makeevent();

    std::atomic<event_s*> m_event{nullptr};
    string_t m_name;
};

// Mutual exclusion between the thread objects of one process: the address
// word is the owner (null free, the owner's thread_t, or the mutex itself
// once cancelled). Not recursive: a second take by the owner succeeds at
// once and its first unlock frees the mutex.
class mutex_t : public basiclock_t {
public:
    BRM_SELFDESC(tid_mutex, override)

    static const mutex_t& sample();

    mutex_t() = default;
    // Free, then taken by the constructing thread when locked.
    explicit mutex_t(bool locked);
    mutex_t(const mutex_t& other) = default;
    mutex_t& operator=(const mutex_t& other) = default;
    ~mutex_t() override = default;

    bool trylock();
    bool awaitlock();
    bool awaitlock(const period_t& limit);
    bool unlock();
    bool cancel();
    bool iscancelled() const { return getaddr() == this; }
};

// A recursive lock: the address word is the owner (null, a thread_t, or
// the guard itself once cancelled), the number word the owner's depth.
class guard_t : public basiclock_t {
public:
    BRM_SELFDESC(tid_guard, override)

    static const guard_t& sample();

    guard_t() = default;
    explicit guard_t(bool raised);
    guard_t(const guard_t& other) = default;
    guard_t& operator=(const guard_t& other) = default;
    ~guard_t() override = default;

    bool tryup();
    bool awaitup();
    bool awaitup(const period_t& limit);
    // One level down; the last frees the guard. Only the owner.
    bool down();
    bool cancel();
    bool iscancelled() const { return getaddr() == this; }

private:
    // One more level for me, the owner now; false at the deepest level.
    bool deepen();
};

// A boolean condition that threads wait to become true or false: the number
// word is 0 false, 1 true, 2 cancelled (final); the address word is the
// owner thread that alone may change it, or null. Waiting does not change
// it.
class cond_t : public basiclock_t {
public:
    BRM_SELFDESC(tid_cond, override)

    static const cond_t& sample();

    cond_t() = default;
    cond_t(bool owned, bool initial);
    cond_t(const cond_t& other) = default;
    cond_t& operator=(const cond_t& other) = default;
    ~cond_t() override = default;

    bool settrue();
    bool setfalse();
    bool testtrue();
    bool testfalse();
    bool pulse();
    bool cancel();
    bool iscancelled() const { return getnumb() == 2; }

    bool awaittrue();
    bool awaittrue(const period_t& limit);
    bool awaitfalse();
    bool awaitfalse(const period_t& limit);
};

// A gate that lets one waiter through per opening: the number word is 0
// closed, 1 open, 2 cancelled (final); a waiter that finds it open closes
// it behind itself. Owner as for cond_t.
class gate_t : public basiclock_t {
public:
    BRM_SELFDESC(tid_gate, override)

    static const gate_t& sample();

    gate_t() = default;
    gate_t(bool owned, bool initial);
    gate_t(const gate_t& other) = default;
    gate_t& operator=(const gate_t& other) = default;
    ~gate_t() override = default;

    bool setopen();
    bool setclose();
    bool testopen();
    bool testclose();
    bool pulse();
    bool cancel();
    bool iscancelled() const { return getnumb() == 2; }

    // Passes the gate: waits until this waiter finds it open and closes it.
    bool awaitopen();
    bool awaitopen(const period_t& limit);
    // Waits until the gate is closed, leaving it as it is.
    bool awaitclose();
    bool awaitclose(const period_t& limit);
};

// A counting semaphore with an upper limit: its gate is open while a slot
// is free; the count of free slots changes under the mutex. An owned
// semaphore may be cancelled only by its owner; entering and leaving reopen
// the gate for anyone.
class sema_t : public gate_t {
public:
    BRM_SELFDESC(tid_sema, override)

    static const sema_t& sample();

    // Closed, one slot, limit 1: the first enter waits for a leave.
    sema_t();
    sema_t(bool owned, xword_t limit, xword_t initial);
    sema_t(const sema_t& other) = default;
    sema_t& operator=(const sema_t& other);
    ~sema_t() override = default;

    bool enter();
    bool enter(const period_t& limit);
    // Gives back n slots (1 for 0), never above the limit.
    bool leave(xword_t n);
    // Cancels the gate and the mutex; true only when both are cancelled.
    bool cancel();
    bool iscancelled() const { return gate_t::iscancelled() || m_mutex.iscancelled(); }

    xword_t getcount() const { return m_count.getnumb(); }
    xword_t getlimit() const { return m_limit; }

private:
    bool takeslot();

    atom_t m_count;
    mutex_t m_mutex;
    xword_t m_limit = 1;
};

// A reusable barrier: a cycle completes when its number of parties have
// arrived; the last arrival releases the others and the next cycle begins
// once every released party has left. Its own condition is true while a
// cycle is being released; an owned barrier may be cancelled only by its
// owner.
class barr_t : public cond_t {
public:
    BRM_SELFDESC(tid_barr, override)

    static const barr_t& sample();

    barr_t();
    // 0 parties count as 2.
    barr_t(bool owned, xword_t parties);
    barr_t(const barr_t& other) = default;
    barr_t& operator=(const barr_t& other);
    ~barr_t() override = default;

    // One arrival. With a limit only a party that is not the last waits at
    // most the period; one that runs out is taken off the count and answers
    // false.
    bool awaitopen();
    bool awaitopen(const period_t& limit);
    bool cancel();
    bool iscancelled() const;

    xword_t getparties() const { return m_parties; }

private:
    bool arrive(const period_t* limit);

    atom_t m_count;
    gate_t m_entry;
    cond_t m_finished;
    xword_t m_parties = 2;
};

// A cancellable sleep: the number word is 0 running, 2 cancelled (final);
// the address word the owner that alone may cancel it, or null.
class watch_t : public basiclock_t {
public:
    BRM_SELFDESC(tid_watch, override)

    static const watch_t& sample();

    watch_t() = default;
    explicit watch_t(bool owned);
    watch_t(const watch_t& other) = default;
    watch_t& operator=(const watch_t& other) = default;
    ~watch_t() override = default;

    // Sleeps until the date has passed (true) or the watch is cancelled.
    bool waitfor(const date_t& until);
    bool waitfor(const period_t& limit);
    bool cancel();
    bool iscancelled() const { return getnumb() == 2; }
};

} // namespace brm
