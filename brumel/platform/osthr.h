// osthr: the thread services of the platform layer that the framework's
// locks are built on: the process's one source of 32-bit serial numbers
// (which stand in for addresses wherever an identity is stored: lock words,
// thread ids) and the wake event, on which a thread sleeps until another
// one signals or a deadline passes; and the operating-system side of the
// framework's threads: starting one, binding a thread that the framework did
// not start (a fake thread), each thread's private context, the
// registrations of thread objects in it and the current-thread queries. No
// file outside brumel/platform waits on the operating system's mutexes or
// conditions or makes its threads except through these.
#pragma once

#include "brumel/core/adtobj.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace brm {

// A new serial number, unique in the process: 1, 2, 3, ... skipping 0 and
// 0xFFFFFFFF, which callers keep as marks (free, trashed).
xword_t os_newserial();

// The calling thread's serial number, drawn from os_newserial on its first
// call and the same for the thread's whole life.
xword_t os_getthreadserial();

// A wake event: a generation count under a mutex, and a condition on which
// threads sleep until the count moves. A waiter reads the generation before
// it tests whatever it waits for and then sleeps past that generation, so a
// signal given between the test and the sleep is never lost. Spurious wakes
// of the condition are absorbed: await returns only when the generation has
// moved or the deadline has passed. Any thread may signal or wait; an event
// is neither copied nor moved.
class wakeevent_t {
public:
    wakeevent_t() = default;
    wakeevent_t(const wakeevent_t&) = delete;
    wakeevent_t& operator=(const wakeevent_t&) = delete;

    xword_t getgeneration();
    // Moves the generation on and wakes every sleeper.
    void signal();
    // Sleeps until the generation differs from seen.
    void await(xword_t seen);
    // The same, at most until the deadline (milliseconds of os_getuptime);
    // false when the deadline passed with the generation still at seen.
    bool await(xword_t seen, ucard_t deadline);

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    xword_t m_generation = 0;
};

class guard_t;
class heap_t;
class thread_t;

// The process id of the calling process.
xword_t os_getprocessid();

// Gives up the rest of the calling thread's time slice; always true.
bool os_yieldthread();

// What identifies the operating-system thread that runs a thread object:
// the object that set it (its owner) and the thread's serial number
// (os_getthreadserial) and kernel thread id. Nil (owner null) while no
// thread runs the object. The words are atomic: the running thread sets and
// nils them, any thread reads them.
class thrtoken_t {
public:
    thrtoken_t() = default;
    thrtoken_t(const thrtoken_t& other) { *this = other; }
    thrtoken_t& operator=(const thrtoken_t& other);

    // Binds the token to the calling thread on behalf of owner.
    void bindcurrent(const thread_t* owner);
    void nilify();

    bool isnil() const { return m_owner.load() == nullptr; }
    const thread_t* getowner() const { return m_owner.load(); }
    xword_t getserial() const { return m_serial.load(); }
    int32_t getkernelid() const { return m_kernelid.load(); }

private:
    std::atomic<const thread_t*> m_owner{nullptr};
    std::atomic<xword_t> m_serial{0};
    std::atomic<int32_t> m_kernelid{0};
};

// The private context of one operating-system thread, made on its first
// registration: its private heap of 1 MiB, the guard of thread_t's
// synchronize, and the stack of its registrations of thread objects (kept
// in the heap). The context lies in its own area's first page, so that
// releasing the area releases everything. Only its own thread touches it,
// except the guard. Opaque outside osthr.
class thrheap_t;

// Starts a new operating-system thread for t with the given stack size (0:
// the system's default). The new thread binds t's token, makes its
// context, registers t in it (not yet live) and only then lets the caller
// go on; it then runs t.execute (), and when that returns or throws it
// frees its context, nils the token and wakes the joiners of t. False when
// the thread cannot be made or its start failed (nothing then runs).
bool os_startthread(thread_t& t, thrtoken_t& token, xword_t stacksize);

// Binds token to the calling thread for a fake thread object; always true
// on this platform.
bool os_bindthread(const thread_t& t, thrtoken_t& token);

// Registers t in the calling thread's context, making the context when the
// thread has none: a fake t pushes a record unless the newest record is
// already t's (then it counts one more nesting); the newest record is then
// marked live. ctx receives the context. False when no context can be made.
bool os_enterthread(thread_t& t, bool fake, thrheap_t*& ctx);

// Undoes one registration of t: a started thread's record loses its live
// mark; a fake one's nesting drops by one, its record goes with its last
// nesting, and the last fake registration frees the context. ctx is
// cleared. False when the calling thread has no context.
bool os_leavethread(const thread_t& t, bool fake, thrheap_t*& ctx);

// Raises the context's guard (trying once when nowait) and lowers it.
bool os_lockthreadctx(thrheap_t* ctx, bool nowait);
bool os_unlockthreadctx(thrheap_t* ctx);

// The live thread object of the calling thread, null when none runs on it.
thread_t* os_getcurthread();
// The calling thread's private heap (1 MiB) while a live thread object runs
// on it, else null.
heap_t* os_getthreadheap();

// Ends the calling thread at once: every frame up to the start routine is
// unwound (by an exception that only the start routine catches) and its
// clean-up runs. False, and nothing ends, when token is not t's or the
// calling thread is not one the framework started.
bool os_exitthread(const thread_t& t, const thrtoken_t& token);

// The scheduling priority (the nice value) of the token's thread; only for
// the token's owner: 0 and false otherwise.
xint_t os_getthreadprio(const thread_t& t, const thrtoken_t& token);
bool os_setthreadprio(const thread_t& t, const thrtoken_t& token, xint_t priority);

// Sleeps until t's token is nil (the operating-system thread that ran t has
// ended and freed its context), waking on the signal its end gives.
void os_awaitthreadend(const thread_t& t, const thrtoken_t& token);

// Has fn run on the calling thread when it ends, if the framework started
// it: after its procedure and before its joiners wake, so that what the
// thread kept for itself is let go by the time a join returns (its
// thread_local objects end only after that, when the process may already
// be taking the framework down). The latest first; at most 8 a thread,
// false past them or on a thread the framework did not start, whose
// thread_local objects must do the work.
bool os_atthreadend(void (*fn)());

// Internal to libbrumel: not exported from the shared library.
namespace detail {
#pragma GCC visibility push(hidden)

// How many private thread contexts exist in the process.
xword_t os_countthreadctx();

#pragma GCC visibility pop
} // namespace detail

} // namespace brm
