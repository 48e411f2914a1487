// A pinned UTC clock for tests of time rules (due dates, waits counted in
// minutes, "the same millisecond"): while a clockpin_t lives, the
// framework's "now" is the instant it holds, which moves only when the test
// sets or advances it. One at a time per process.
#pragma once

#include "brumel/text/adtdte.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace brm {

class clockpin_t {
public:
    clockpin_t(int year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0, unsigned second = 0,
               unsigned ms = 0)
    {
        set(year, month, day, hour, minute, second, ms);
        m_saved = date_t::setutcclock(&read);
    }
    ~clockpin_t() { date_t::setutcclock(m_saved); }
    clockpin_t(const clockpin_t&) = delete;
    clockpin_t& operator=(const clockpin_t&) = delete;

    static void set(int year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
                    unsigned second = 0, unsigned ms = 0)
    {
        using namespace std::chrono;
        const sys_days d = year_month_day(std::chrono::year(year), std::chrono::month(month), std::chrono::day(day));
        at().store((d.time_since_epoch() + hours(hour) + minutes(minute) + seconds(second) + milliseconds(ms)) /
                   milliseconds(1));
    }
    static void advance(std::chrono::milliseconds by) { at().fetch_add(by.count()); }

private:
    // Milliseconds since 1 January 1970, UTC.
    static std::atomic<int64_t>& at()
    {
        static std::atomic<int64_t> ms{0};
        return ms;
    }
    static bool read(int32_t& year, word1_t& month, word1_t& day, word1_t& hour, word1_t& minute, word1_t& second,
                     word2_t& ms)
    {
        using namespace std::chrono;
        const milliseconds t(at().load());
        const sys_days d = floor<days>(sys_time<milliseconds>(t));
        const year_month_day ymd(d);
        const hh_mm_ss<milliseconds> tod(t - d.time_since_epoch());
        year = int32_t(int(ymd.year()));
        month = word1_t(unsigned(ymd.month()));
        day = word1_t(unsigned(ymd.day()));
        hour = word1_t(tod.hours().count());
        minute = word1_t(tod.minutes().count());
        second = word1_t(tod.seconds().count());
        ms = word2_t(tod.subseconds().count());
        return true;
    }

    date_t::utcclock_t m_saved = nullptr;
};

} // namespace brm
