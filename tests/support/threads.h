// Test helpers for threads and locks: a thread object whose procedure is a
// function, running code inside a fake thread object on the calling thread,
// periods in milliseconds and a mark of where a thread's thread_local objects
// end.
#pragma once

#include "brumel/text/adtdte.h"
#include "brumel/sync/adtthd.h"

#include <ctime>
#include <functional>
#include <utility>

namespace brm {

// The processor time this process has used, in seconds: what the tests
// that check an idle wait costs next to nothing compare.
inline double processcpu()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A thread object that runs f; a real one is joined before it goes, so
// that it never outlives its function.
class fnthread_t : public thread_t {
public:
    explicit fnthread_t(std::function<void()> f, bool isfake = false) : thread_t(0, 0, isfake), m_f(std::move(f)) {}
    fnthread_t(const fnthread_t&) = delete;
    fnthread_t& operator=(const fnthread_t&) = delete;
    ~fnthread_t() noexcept(false) override
    {
        if (isreal())
            join();
    }

    void threadproc() override { m_f(); }

private:
    std::function<void()> m_f;
};

// Runs f on the calling thread with a fake thread object registered.
inline void asthread(const std::function<void()>& f)
{
    fnthread_t t(f, true);
    t.execute();
}

inline period_t ms(double n) { return period_t(n, iv_millisecond); }

// Runs fn as the thread's thread_local objects end, when made as one of
// them: after those made later, before those made earlier.
struct tlsend_t {
    std::function<void()> fn;
    ~tlsend_t()
    {
        if (fn)
            fn();
    }
};

} // namespace brm
