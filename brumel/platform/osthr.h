// osthr: the thread services of the platform layer that the framework's
// locks are built on: the process's one source of 32-bit serial numbers
// (which stand in for addresses wherever an identity is stored: lock words,
// thread ids) and the wake event, on which a thread sleeps until another
// one signals or a deadline passes. No file of brumel/base waits on the
// operating system's mutexes or conditions except through these.
#pragma once

#include "brumel/base/adtobj.h"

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

} // namespace brm
