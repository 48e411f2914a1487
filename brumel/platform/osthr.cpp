// osthr: serial numbers and wake events on Linux (a process-wide atomic
// counter; a mutex and condition variable, which are POSIX ones here).
#include "brumel/platform/osthr.h"

#include "brumel/platform/osclock.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace brm {

namespace {

constexpr xword_t serial_free = 0;
constexpr xword_t serial_trashed = 0xFFFFFFFFu;
// One hour, in milliseconds.
constexpr ucard_t longest_slice = 3600000;

} // namespace

xword_t os_newserial()
{
    static std::atomic<xword_t> next{1};
    for (;;) {
        const xword_t s = next.fetch_add(1, std::memory_order_relaxed);
        if (s != serial_free && s != serial_trashed)
            return s;
    }
}

xword_t os_getthreadserial()
{
    thread_local const xword_t mine = os_newserial();
    return mine;
}

xword_t wakeevent_t::getgeneration()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_generation;
}

void wakeevent_t::signal()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_generation;
    }
    m_wake.notify_all();
}

void wakeevent_t::await(xword_t seen)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wake.wait(lock, [&] { return m_generation != seen; });
}

bool wakeevent_t::await(xword_t seen, ucard_t deadline)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_generation != seen)
            return true;
        ucard_t now = 0;
        os_getuptime(now);
        if (now >= deadline)
            return false;
        // The uptime clock counts through suspend and the condition's clock
        // may not, so the remaining time is measured afresh after each wake;
        // a far deadline is waited for in slices the condition's clock can
        // hold without overflow.
        m_wake.wait_for(lock, std::chrono::milliseconds(std::min(deadline - now, longest_slice)));
    }
}

} // namespace brm
