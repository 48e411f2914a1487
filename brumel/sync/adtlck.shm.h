// adtlck.shm: the shared-memory twins of the lock core and of the mutex,
// guard, condition, gate, semaphore and barrier. Their words live in a
// named shared block (adtshm), so threads of every process that uses the
// name share the lock. The block's data begins
// with a 12-byte record in the machine's byte order:
//
// | offset | size | field  | meaning                                        |
// |--------|------|--------|------------------------------------------------|
// | 0      | 4    | thread | the owner's thread serial; 0 nil or cancelled  |
// | 4      | 4    | pid    | the owner's process id, or the id of the       |
// |        |      |        | process that cancelled (with thread 0)         |
// | 8      | 4    | number | the lock's number word (a state or a depth)    |
//
// The address field (thread, pid) is the twin of a local lock's address
// word: an identity that means the same in every process. Nil is (0, 0); a
// pair with thread 0 and a process id is a cancel marker, and any process's
// marker counts as cancelled. Every step takes the block's access lock; a
// waiter sleeps on the word it waits for and is woken by every change of the
// record, looking again at least every 20 ms.
#pragma once

#include "brumel/text/adtdte.h"
#include "brumel/sync/adtshm.h"

namespace brm {

// The address field of a shared lock.
struct shmid_t {
    xword_t thread = 0;
    xword_t pid = 0;

    bool isnil() const { return thread == 0 && pid == 0; }
    // A cancel marker.
    bool isodd() const { return thread == 0 && pid != 0; }
    bool operator==(const shmid_t& o) const { return thread == o.thread && pid == o.pid; }
    bool operator!=(const shmid_t& o) const { return !(*this == o); }

    static shmid_t nil() { return shmid_t{}; }
    // The marker of the calling process.
    static shmid_t cancelmark();
    // The calling thread's identity; nil for a thread without a thread
    // object.
    static shmid_t me();
};

// A shared address and number. Every operation raises 0x8000001D when the
// block is not attached or its access lock cannot be had within 10000 ms
// (or the caller runs no thread object).
class shmatom_t : public shmem_t {
public:
    BRM_SELFDESC(tid_shmatom, override)

    static const shmatom_t& sample();

    shmatom_t() = default;
    shmatom_t(const shmatom_t& other) = default;
    shmatom_t& operator=(const shmatom_t& other) = default;
    // Attaches to an existing block only.
    explicit shmatom_t(const string_t& name);
    // Attaches, or creates the block and writes the record before anyone
    // else can attach; an existing block keeps its record.
    shmatom_t(const string_t& name, xword_t numb, const shmid_t& addr);

    shmid_t getaddr() const;
    xword_t getnumb() const;
    // The value before the change.
    xword_t offset(xint_t delta);
    xword_t increment() { return offset(1); }
    xword_t decrement() { return offset(-1); }
    xword_t exchange(xword_t numb);
    xword_t test(xword_t expected, xword_t numb);
    shmid_t exchange(const shmid_t& addr);
    // Stores addr when the field holds expected; the value found.
    shmid_t test(const shmid_t& expected, const shmid_t& addr);

    // The threads, then the processes, then the numbers (read without the
    // access lock; a detached twin reads nil and 0), then the names.
    bias_t comparewith(const shmatom_t& other) const;

protected:
    void setaddr(const shmid_t& addr);
    void setnumb(xword_t numb);
    void setdata(const shmid_t& addr, xword_t numb);

    xword_t* word(xword_t index) const;
    // Sleeps until the word changes from seen, at most ms (and 20) ms.
    void sleepon(xword_t index, xword_t seen, ucard_t ms) const;

    // Runs f on the record under the access lock and wakes the sleepers
    // when change is set.
    template <class F>
    auto locked(bool change, F f) const;
};

// The wait-and-wake core on a shared record. An await loops, testing its
// word once per pass under the access lock and sleeping between passes,
// until its condition holds (true), its failure value is found (false) or
// the period has passed (false, tested before the word). An unwait makes one
// compare-and-exchange.
class shmlock_t : public shmatom_t {
public:
    BRM_SELFDESC(tid_shmlock, override)

    static const shmlock_t& sample();

    shmlock_t() = default;
    shmlock_t(const shmlock_t& other) = default;
    shmlock_t& operator=(const shmlock_t& other) = default;
    explicit shmlock_t(const string_t& name) : shmatom_t(name) {}
    shmlock_t(const string_t& name, xword_t numb, const shmid_t& addr) : shmatom_t(name, numb, addr) {}

    bias_t comparewith(const shmlock_t& other) const { return shmatom_t::comparewith(other); }

    // Number word: success true, failure false.
    bool await(xword_t success, xword_t failure);
    bool await(xword_t success, xword_t failure, const period_t& limit);
    // Address: each pass exchanges expected for value; true when it found
    // nil or success, false when it found a cancel marker.
    bool await(const shmid_t& expected, const shmid_t& value, const shmid_t& success);
    bool await(const shmid_t& expected, const shmid_t& value, const shmid_t& success, const period_t& limit);
    // Number: each pass exchanges expected for value; true when it found
    // success, false when it found failure.
    bool await(xword_t expected, xword_t value, xword_t success, xword_t failure);
    bool await(xword_t expected, xword_t value, xword_t success, xword_t failure, const period_t& limit);
    // One exchange of expected for value in the number word: true when it
    // held expected or value.
    bool unwait(xword_t value, xword_t expected);
    // One exchange in the address field: true when it held expected or
    // value, or a cancel marker (cancelcounts), or nil (nilcounts).
    bool unwait(bool cancelcounts, bool nilcounts, const shmid_t& value, const shmid_t& expected);

private:
    struct pass_s;
    bool run(pass_s& pass, const period_t* limit);
};

// A mutex shared by name: the owner in the address field.
class shmutex_t : public shmlock_t {
public:
    BRM_SELFDESC(tid_shmutex, override)

    static const shmutex_t& sample();

    shmutex_t() = default;
    shmutex_t(const shmutex_t& other) = default;
    shmutex_t& operator=(const shmutex_t& other) = default;
    // Attaches, creating the block free when it is missing.
    explicit shmutex_t(const string_t& name) : shmlock_t(name, 0, shmid_t::nil()) {}
    // The same, then trylock when locked.
    shmutex_t(const string_t& name, bool locked);

    bool trylock();
    bool awaitlock();
    bool awaitlock(const period_t& limit);
    // True when this thread held it (now free) or it was free.
    bool unlock();
    // True when this thread held it (now cancelled) or it carries any
    // process's cancel marker.
    bool cancel();
    bool iscancelled() const { return getaddr().isodd(); }
};

// A recursive mutex shared by name: the owner in the address field, the
// owner's depth in the number word.
class shmguard_t : public shmlock_t {
public:
    BRM_SELFDESC(tid_shmguard, override)

    static const shmguard_t& sample();

    shmguard_t() = default;
    shmguard_t(const shmguard_t& other) = default;
    shmguard_t& operator=(const shmguard_t& other) = default;
    // Attaches, creating the block free when it is missing.
    explicit shmguard_t(const string_t& name) : shmlock_t(name, 0, shmid_t::nil()) {}
    shmguard_t(const string_t& name, bool raised);

    bool tryup();
    bool awaitup();
    bool awaitup(const period_t& limit);
    bool down();
    bool cancel();
    bool iscancelled() const { return getaddr().isodd(); }

private:
    bool deepen();
};

// A boolean condition shared by name: the number word is 0 false, 1 true,
// 2 cancelled (final); the address field is the owner that alone may change
// it, or nil. Every operation but iscancelled needs the caller's identity
// and answers false without one, touching nothing.
class shmcond_t : public shmlock_t {
public:
    BRM_SELFDESC(tid_shmcond, override)

    static const shmcond_t& sample();

    shmcond_t() = default;
    shmcond_t(const shmcond_t& other) = default;
    shmcond_t& operator=(const shmcond_t& other) = default;
    // Attaches to an existing block only.
    explicit shmcond_t(const string_t& name) : shmlock_t(name) {}
    // Attaches, or creates the block with the initial state and the caller
    // as owner when owned; an existing block keeps its state.
    shmcond_t(const string_t& name, bool owned, bool initial);

    bool settrue();
    bool setfalse();
    bool testtrue();
    bool testfalse();
    bool pulse();
    bool cancel();
    bool iscancelled() const;

    bool awaittrue();
    bool awaittrue(const period_t& limit);
    bool awaitfalse();
    bool awaitfalse(const period_t& limit);
};

// A gate shared by name that lets one waiter through per opening: the
// number word is 0 closed, 1 open, 2 cancelled (final); a waiter that finds
// it open closes it behind itself. Owner and identity as for shmcond_t.
class shmgate_t : public shmlock_t {
public:
    BRM_SELFDESC(tid_shmgate, override)

    static const shmgate_t& sample();

    shmgate_t() = default;
    shmgate_t(const shmgate_t& other) = default;
    shmgate_t& operator=(const shmgate_t& other) = default;
    explicit shmgate_t(const string_t& name) : shmlock_t(name) {}
    shmgate_t(const string_t& name, bool owned, bool initial);

    bool setopen();
    bool setclose();
    bool testopen();
    bool testclose();
    bool pulse();
    bool cancel();
    bool iscancelled() const;

    // Passes the gate: waits until this waiter finds it open and closes it.
    bool awaitopen();
    bool awaitopen(const period_t& limit);
    // Waits until the gate is closed, leaving it as it is.
    bool awaitclose();
    bool awaitclose(const period_t& limit);
};

// A counting semaphore shared by name: its own gate (block "SEMGATE$" and
// the name) is open while a slot is free; the count of free slots (block
// "SEMATOM$") changes under the mutex (block "SEMMUTE$"). The limit is each
// process's own. An owned semaphore may be cancelled only by its owner;
// entering and leaving reopen the gate for anyone.
class shmsema_t : public shmgate_t {
public:
    BRM_SELFDESC(tid_shmsema, override)

    static const shmsema_t& sample();

    shmsema_t() = default;
    shmsema_t(const shmsema_t& other) = default;
    shmsema_t& operator=(const shmsema_t& other) = default;
    // The gate and the count attach only; the mutex is created free when
    // it is missing. Limit 1.
    explicit shmsema_t(const string_t& name);
    // Creates the gate (open when initial is not 0) and the count when they
    // are missing; the limit is the larger of limit and initial, 1 for 0.
    shmsema_t(const string_t& name, bool owned, xword_t limit, xword_t initial);

    bool enter();
    bool enter(const period_t& limit);
    // Gives back n slots (1 for 0), never above this process's limit.
    bool leave(xword_t n);
    // Cancels the gate and the mutex; true only when both are cancelled.
    bool cancel();
    bool iscancelled() const;

    xword_t getcount() const { return m_count.getnumb(); }
    xword_t getlimit() const { return m_limit; }

private:
    bool takeslot();

    xword_t m_limit = 1;
    shmatom_t m_count;
    shmutex_t m_mutex;
};

// A reusable barrier shared by name: its own condition (block "BARBCOND$"
// and the name) is true while a cycle is being released; the count of
// arrivals (block "BARATOM$"), the entry gate (block "BARGATE$", open at
// rest) and the finished condition (block "BARMCOND$", true at rest). The
// number of parties that completes a cycle is each process's own. An owned
// barrier may be cancelled only by its owner.
class shmbarr_t : public shmcond_t {
public:
    BRM_SELFDESC(tid_shmbarr, override)

    static const shmbarr_t& sample();

    shmbarr_t() = default;
    shmbarr_t(const shmbarr_t& other) = default;
    shmbarr_t& operator=(const shmbarr_t& other) = default;
    // The release condition and the count attach only; the gate and the
    // finished condition are created at rest when missing. Two parties.
    explicit shmbarr_t(const string_t& name);
    // Every part created at rest when missing; 0 parties count as 2.
    shmbarr_t(const string_t& name, bool owned, xword_t parties);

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

    xword_t m_parties = 2;
    shmatom_t m_count;
    shmgate_t m_entry;
    shmcond_t m_finished;
};

} // namespace brm
