// adtdln.int: the uptime deadlines that the timed waits of message queues
// and remote calls count down to, in whole milliseconds. Not part of the
// public interface.
#pragma once

#include "brumel/text/adtdte.h"
#include "brumel/platform/osclock.h"

#include <cmath>

namespace brm::dln {

inline ucard_t uptime()
{
    ucard_t now = 0;
    os_getuptime(now);
    return now;
}

// A period in milliseconds, rounded up so a short wait is not cut to none;
// 0 for a period that is not positive. A huge one is bounded, not wrapped.
inline ucard_t millisof(const period_t& p)
{
    const double ms = p.getvalueas(iv_millisecond);
    return ms > 0 ? ucard_t(std::ceil(std::fmin(ms, 1e15))) : 0;
}

inline ucard_t deadlineof(const period_t& limit) { return uptime() + millisof(limit); }

// What is left of the time until the deadline, as a period.
inline period_t remaining(ucard_t deadline)
{
    const ucard_t now = uptime();
    return period_t(double(deadline > now ? deadline - now : 0), iv_millisecond);
}

} // namespace brm::dln
