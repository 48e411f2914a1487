// Tests of the platform clock: uptime, zone offset under fixed zones, the UTC
// clock and the digit codes.
#include "brumel/platform/osclock.h"
#include "brumel/core/adtobj.h"
#include "support/zoneguard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

namespace brm {

TEST(PlatformClock, ZoneOffsetFollowsTheZoneInForceAtEachCall)
{
    struct row {
        const char* tz;
        double minutes;
        const char* why;
    };
    const row rows[] = {
        {"UTC0", 0, "UTC itself"},
        {"CET-1", 60, "one hour east in standard time"},
        {"EST+5", -300, "five hours west"},
        {"IST-5:30", 330, "a half-hour zone"},
        {"NEG+0:30", -30, "west of UTC by less than an hour"},
        // Summer time from the first to the last moment of every year.
        {"STD-1DST-2,0/0,J365/25", 120, "daylight saving in force"},
    };
    for (const row& r : rows) {
        zoneguard_t zone(r.tz);
        double offset = 99;
        ASSERT_TRUE(os_gettzbias(offset)) << r.why;
        EXPECT_NEAR(offset, r.minutes / 1440.0, 1e-12) << r.why;
    }
}

TEST(PlatformClock, UtcClockAgreesWithTheSystemTime)
{
    // The same clock as the platform reads: time() may run on a coarser one
    // that lags at a second's turn.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const time_t before = ts.tv_sec;
    int32_t year = 0;
    word1_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
    word2_t ms = 1000;
    ASSERT_TRUE(os_getutctime(year, month, day, hour, minute, second, ms));
    clock_gettime(CLOCK_REALTIME, &ts);
    const time_t after = ts.tv_sec;
    tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    const time_t read = timegm(&fields);
    EXPECT_GE(read, before);
    EXPECT_LE(read, after);
    EXPECT_LT(ms, 1000);
}

TEST(PlatformClock, UptimeIsMillisecondsSinceBoot)
{
    ucard_t first = 0, second = 0;
    ASSERT_TRUE(system_t::getuptime(first));
    double bootseconds = -1;
    FILE* f = fopen("/proc/uptime", "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fscanf(f, "%lf", &bootseconds), 1);
    fclose(f);
    ASSERT_TRUE(os_getuptime(second));
    EXPECT_LE(first, second);
    // /proc/uptime shows hundredths of a second.
    const double ms = bootseconds * 1000.0;
    EXPECT_GE(ms, double(first) - 20.0);
    EXPECT_LE(ms, double(second) + 20.0);
}

TEST(PlatformClock, DigitCodesAreOffsetsFromZero)
{
    EXPECT_EQ(os_chartodigit('7'), 7u);
    EXPECT_EQ(os_chartodigit('A'), 17u);
    EXPECT_EQ(os_chartodigit('/'), 0xFFFFFFFFu);
    EXPECT_EQ(os_digittochar(7), xword_t('7'));
    EXPECT_EQ(os_digittochar(0x10), xword_t('@'));
}

} // namespace brm
