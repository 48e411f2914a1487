// osclock: clock, zone offset and digit codes on Linux (clock_gettime,
// localtime_r for the zone).
#include "brumel/platform/osclock.h"

#include <chrono>
#include <ctime>
#include <mutex>

namespace brm {

bool os_getuptime(ucard_t& uptime)
{
    timespec ts{};
    // CLOCK_BOOTTIME counts from boot and keeps counting while suspended;
    // CLOCK_MONOTONIC is the same clock without the suspended time.
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0 && clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
        uptime = 0;
        return true;
    }
    uptime = ucard_t(ts.tv_sec) * 1000u + ucard_t(ts.tv_nsec) / 1000000u;
    return true;
}

bool os_gettzbias(double& offset)
{
    // localtime_r need not look at TZ again; tzset makes every call see the
    // zone as it is now. The C library's own lock over the zone is one the
    // thread checker cannot see, so two threads asking at once take this one.
    static std::mutex asking;
    const std::lock_guard<std::mutex> held(asking);
    tzset();
    const time_t now = time(nullptr);
    if (now == time_t(-1))
        return false;
    tm local{};
    if (!localtime_r(&now, &local))
        return false;
    offset = double(local.tm_gmtoff) / 86400.0;
    return true;
}

bool os_getutctime(int32_t& year, word1_t& month, word1_t& day, word1_t& hour, word1_t& minute,
                   word1_t& second, word2_t& millisecond)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The calendar worked out here: gmtime_r takes the C library's lock over
    // the zone, which every thread reading the clock would then queue on.
    namespace chr = std::chrono;
    const chr::sys_seconds at{chr::seconds(ts.tv_sec)};
    const chr::sys_days days = chr::floor<chr::days>(at);
    const chr::year_month_day date(days);
    const chr::hh_mm_ss<chr::seconds> clock(at - days);
    year = int32_t(date.year());
    month = word1_t(unsigned(date.month()));
    day = word1_t(unsigned(date.day()));
    hour = word1_t(clock.hours().count());
    minute = word1_t(clock.minutes().count());
    // The system clock has no leap seconds: 0 to 59.
    second = word1_t(clock.seconds().count());
    millisecond = word2_t(ts.tv_nsec / 1000000);
    return true;
}

xword_t os_chartodigit(xword_t code) { return code - 0x30u; }

xword_t os_digittochar(xword_t digit) { return digit + 0x30u; }

} // namespace brm
