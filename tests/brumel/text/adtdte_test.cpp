// Tests of dates and periods: Julian day numbers both ways, calendar rules,
// arithmetic with carries and month ends, zones, comparison, the clock, week
// rows and month weeks, periods and date lines.
#include "brumel/text/adtdte.h"
#include "brumel/core/adtpkt.h"
#include "brumel/core/adtvec.h"
#include "brumel/containers/adtstr.h"
#include "support/common.h"
#include "support/zoneguard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace brm {
namespace {

// The fields of a date as one comparable record.
struct ymd {
    // The year is signed because the calendar used here has a year 0 and negative years before it.
    xint_t y;
    // The time defaults to zero, so a row such as {2005, 3, 7} means midnight of that day.
    xword_t mo, d, h = 0, mi = 0, s = 0, ms = 0;
    // The defaulted comparison covers every field, so one EXPECT_EQ checks a whole date to the
    // millisecond.
    bool operator==(const ymd&) const = default;
};

// Bias and flags are left out. Two dates with equal fields may still be different instants, so
// tests that care about the zone check getbias as well.
ymd fieldsof(const date_t& t)
{
    return {t.getyear(), t.getmonth(), t.getdom(), t.gethour(), t.getminute(), t.getsecond(), t.getmisec()};
}

// Being in the namespace of ymd, this operator is found by GoogleTest, which then prints the
// fields of a failed comparison instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const ymd& f)
{
    return o << f.y << '-' << f.mo << '-' << f.d << ' ' << f.h << ':' << f.mi << ':' << f.s << '.' << f.ms;
}

// The values pass through the date_t constructor, which clamps fields out of range. The clamping
// test relies on this; other tests pass fields that are already legal.
date_t make(const ymd& f) { return date_t(f.y, f.mo, f.d, f.h, f.mi, f.s, f.ms); }

// Dates in these tests are made in UTC unless a test sets another zone.
class DateTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the zone is set before the body runs and
    // the guard puts the old one back afterwards. In such zone strings a positive number lies west
    // of Greenwich: EST+5 is five hours behind UTC.
    zoneguard_t m_zone{"UTC0"};
};

// A fixed UTC clock for tests of "now": 2005-03-07 14:05:09.045.
bool fixedclock(int32_t& y, word1_t& mo, word1_t& d, word1_t& h, word1_t& mi, word1_t& s, word2_t& ms)
{
    // The milliseconds are below 100 on purpose: 45 shows whether they are handled as a number or
    // as digits after the point.
    y = 2005, mo = 3, d = 7, h = 14, mi = 5, s = 9, ms = 45;
    return true;
}

// The clock of the time-stamp example: 2007-03-05 14:07:09.045, and the
// widest year that stamps carry.
bool stampclock(int32_t& y, word1_t& mo, word1_t& d, word1_t& h, word1_t& mi, word1_t& s, word2_t& ms)
{
    y = 2007, mo = 3, d = 5, h = 14, mi = 7, s = 9, ms = 45;
    return true;
}

bool lastyearclock(int32_t& y, word1_t& mo, word1_t& d, word1_t& h, word1_t& mi, word1_t& s, word2_t& ms)
{
    // 65535 is FFFF, the largest year that fits the four hex digits of a stamp.
    y = 65535, mo = 12, d = 31, h = 23, mi = 59, s = 59, ms = 999;
    return true;
}

bool firstyearclock(int32_t& y, word1_t& mo, word1_t& d, word1_t& h, word1_t& mi, word1_t& s, word2_t& ms)
{
    y = 0, mo = 1, d = 1, h = 0, mi = 0, s = 0, ms = 0;
    return true;
}

// The clock is state shared by all dates, so a test that replaces it must put it back. Doing that
// in the destructor also covers a test left early by a failed ASSERT.
class clockguard_t {
public:
    // setutcclock returns the clock it replaces. Keeping that one, and not some fixed default,
    // lets guards be nested.
    explicit clockguard_t(date_t::utcclock_t c) : m_old(date_t::setutcclock(c)) {}
    ~clockguard_t() { date_t::setutcclock(m_old); }

private:
    date_t::utcclock_t m_old;
};

} // namespace

TEST_F(DateTest, JulianDayNumbersBothWays)
{
    struct row {
        ymd f;
        double jd;
        const char* why;
    };
    // Julian days begin at noon, so midnight ends in .5. From midnight of 1 January 2000 at
    // 2451544.5 to noon of 29 February are 59.5 days, which gives 2451604.0. The rows around year
    // 0 and year -4 check that leap years carry on below year 1.
    const row rows[] = {
        {{2000, 1, 1}, 2451544.5, "the reference date"},
        {{2000, 2, 29, 12}, 2451604.0, "2000 is a leap year"},
        {{2000, 3, 1}, 2451604.5, "the day after 29 February 2000"},
        {{1900, 2, 28}, 2415078.5, "1900 is not a leap year"},
        {{1900, 3, 1}, 2415079.5, "so 1 March follows 28 February"},
        {{-4713, 11, 24, 12}, 0.0, "Julian day 0"},
        {{0, 2, 29}, 1721118.5, "year 0 is a leap year"},
        {{0, 3, 1}, 1721119.5, "the day after 29 February of year 0"},
        {{-4, 2, 29}, 1719657.5, "year -4 is a leap year"},
        {{2005, 3, 7, 18}, 2453437.25, "six in the evening"},
    };
    for (const row& r : rows) {
        EXPECT_DOUBLE_EQ(make(r.f).getjdno(), r.jd) << r.why;
        // The way back is compared field by field, so an error of a single millisecond would show.
        // The second argument of the constructor holds the flags.
        EXPECT_EQ(fieldsof(date_t(r.jd, 0)), r.f) << r.why;
    }
    // There are two epochs: true asks for Julian day 0, which falls at noon, and false for
    // midnight of 1 January in year 0.
    EXPECT_EQ(fieldsof(date_t::getepoch(true)), (ymd{-4713, 11, 24, 12}));
    EXPECT_EQ(fieldsof(date_t::getepoch(false)), (ymd{0, 1, 1}));
}

TEST_F(DateTest, InstantsRoundingToMidnightStartTheNextDay)
{
    // Julian day numbers count in days, so dividing a span in milliseconds by this constant turns
    // it into the unit of the rows below.
    constexpr double msday = 86400000.0;
    struct row {
        double jd;
        ymd f;
        const char* why;
    };
    // Times are rounded to the nearest millisecond. 0.4 ms before midnight rounds up to midnight,
    // which belongs to the next day; 0.6 ms before rounds to 23:59:59.999 and stays. The last rows
    // need the carry to run on into the month and the year.
    const row rows[] = {
        {0.5 - 1e-6 / msday, {-4713, 11, 25}, "a nanosecond before midnight"},
        {2451544.5 - 0.4 / msday, {2000, 1, 1}, "0.4 ms before midnight"},
        {2451544.5 - 0.6 / msday, {1999, 12, 31, 23, 59, 59, 999}, "0.6 ms before midnight keeps its day"},
        {2453795.5 - 0.3 / msday, {2006, 3, 1}, "the day after the end of February"},
        {2451910.5 - 0.3 / msday, {2001, 1, 1}, "the day after the end of the year"},
    };
    for (const row& r : rows) {
        date_t d;
        d.setjdno(r.jd);
        EXPECT_EQ(fieldsof(d), r.f) << r.why;
        // An hour of 24 would mean that the time was rounded up without moving the day.
        EXPECT_LT(d.gethour(), 24u) << r.why;
    }
}

TEST_F(DateTest, FieldsSurviveTheJulianDayNumberOverTheWholeRange)
{
    // The fixed seed repeats the same dates on every run, so a failure can be reproduced.
    std::mt19937 rng(2005);
    auto pick = [&](xword_t lo, xword_t hi) { return std::uniform_int_distribution<xword_t>(lo, hi)(rng); };
    for (int i = 0; i < 200000; ++i) {
        // pick gives unsigned numbers, so the year is drawn from 0 to 40000 and then shifted to
        // -20000 to 20000.
        const xint_t year = xint_t(pick(0, 40000)) - 20000;
        const xword_t month = pick(1, 12);
        // The day is drawn up to the length of the month just chosen. A day past the end would be
        // clamped by the constructor and the comparison below would fail for the wrong reason.
        const ymd f{year, month, pick(1, date_t::getdaysinmonth(year, month)), pick(0, 23), pick(0, 59),
                    pick(0, 59), pick(0, 999)};
        const date_t d = make(f);
        // This first check covers the constructor alone; the next one adds the way through the
        // Julian day number and back. Together they tell which half failed.
        ASSERT_EQ(fieldsof(d), f);
        ASSERT_EQ(fieldsof(date_t(d.getjdno(), 0)), f);
    }
    // Every millisecond of one day near the range's end, a stretch at a time.
    for (xword_t ms = 0; ms < 86400000; ms += 997) {
        // The millisecond of the day is split into fields: 3988 gives 0:00:03.988. As 997 and 1000
        // share no factor, the steps meet every millisecond value. Near Julian day 9 million a
        // double moves in steps of about 0.16 ms, still fine enough to find the right millisecond.
        const ymd f{20000, 12, 31, ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000};
        ASSERT_EQ(fieldsof(date_t(make(f).getjdno(), 0)), f);
    }
}

TEST_F(DateTest, LeapYearsAndMonthLengths)
{
    struct row {
        xint_t year;
        xword_t february;
        xword_t days;
    };
    // A year divisible by 4 is a leap year unless it is divisible by 100 and not by 400. The rule
    // holds below zero too: -100 is a common year and -400 a leap year.
    const row rows[] = {{2000, 29, 366}, {1900, 28, 365}, {2004, 29, 366}, {2005, 28, 365},
                        {0, 29, 366},    {-4, 29, 366},   {-100, 28, 365}, {-400, 29, 366}};
    for (const row& r : rows) {
        const date_t d(r.year, 2, 1);
        EXPECT_EQ(d.getdaysinmonth(), r.february) << r.year;
        EXPECT_EQ(d.getdaysinyear(), r.days) << r.year;
    }
    // A month outside 1 to 12 has 0 days; it is neither clamped nor reported as an error, unlike
    // other arguments out of range in these tests.
    EXPECT_EQ(date_t::getdaysinmonth(2005, 0), 0u);
    EXPECT_EQ(date_t::getdaysinmonth(2005, 13), 0u);
    EXPECT_EQ(date_t(2005, 4, 1).getdaysinmonth(), 30u);
    EXPECT_EQ(date_t(2004, 12, 31).getdayofyear(), 366u);
    EXPECT_EQ(date_t(2005, 3, 1).getdayofyear(), 60u);
    // 2000/4 - 2000/100 + 2000/400 is 500 - 20 + 5 = 485. For year -1 the same sum with quotients
    // rounded down is -1 + 1 - 1 = -1; quotients cut towards zero would give 0.
    EXPECT_EQ(date_t(2000, 6, 1).getleapdays(), 485);
    EXPECT_EQ(date_t(-1, 6, 1).getleapdays(), -1);
}

TEST_F(DateTest, SettersClampInsteadOfCarrying)
{
    struct row {
        ymd given;
        ymd kept;
        const char* why;
    };
    // The month has to be settled before the day, since the day's limit depends on it. In the last
    // row clamping has to come before narrowing: a minute of 300 cut to one byte would be 44, a
    // legal value, where 59 is expected.
    const row rows[] = {
        {{2005, 13, 0, 24, 60, 60, 1000}, {2005, 12, 1, 23, 59, 59, 999}, "every field over"},
        {{2005, 4, 31}, {2005, 4, 30}, "31 April"},
        {{2005, 0, 15}, {2005, 1, 15}, "month 0"},
        {{2005, 2, 29}, {2005, 2, 28}, "29 February in a common year"},
        {{2005, 300, 400, 300, 300, 300, 70000}, {2005, 12, 31, 23, 59, 59, 999}, "values wider than their fields"},
    };
    for (const row& r : rows)
        EXPECT_EQ(fieldsof(make(r.given)), r.kept) << r.why;

    date_t d(2005, 1, 31, 10, 20, 30, 400);
    // Changing the month pulls the day back to the new month's end, so 31 January becomes 28
    // February and not 3 March.
    d.setmonth(2);
    EXPECT_EQ(fieldsof(d), (ymd{2005, 2, 28, 10, 20, 30, 400}));
    // With three arguments settime takes minute, second and millisecond and leaves the hour at 10.
    // The four-argument form below starts with the hour, so the same position means different
    // things.
    d.settime(5, 6, 7);
    EXPECT_EQ(fieldsof(d), (ymd{2005, 2, 28, 10, 5, 6, 7}));
    d.settime(1, 2, 3, 4);
    EXPECT_EQ(fieldsof(d), (ymd{2005, 2, 28, 1, 2, 3, 4}));
}

TEST_F(DateTest, StepsCarryAndKeepMonthEnds)
{
    struct row {
        ymd from;
        card_t n;
        interval_t unit;
        ymd to;
        const char* why;
    };
    // Month and year steps keep the day if the target month has it and otherwise take that month's
    // last day. 26 months are 2 years and 2 months, taking November 2005 to January 2008. Smaller
    // units carry through the whole date, so a millisecond back from 1 March lands in February.
    const row rows[] = {
        {{2005, 1, 31}, 1, iv_month, {2005, 2, 28}, "31 January plus a month"},
        {{2004, 1, 31}, 1, iv_month, {2004, 2, 29}, "in a leap year"},
        {{2004, 2, 29}, 1, iv_year, {2005, 2, 28}, "29 February plus a year"},
        {{0, 1, 15}, -1, iv_month, {-1, 12, 15}, "back over year 0"},
        {{-1, 6, 15}, 0, iv_month, {-1, 6, 15}, "zero months"},
        {{2005, 11, 15}, 26, iv_month, {2008, 1, 15}, "over two years"},
        {{2005, 12, 31, 23, 59}, 2, iv_minute, {2006, 1, 1, 0, 1}, "minutes carry into the next year"},
        {{2005, 3, 1, 0, 30}, -1, iv_hour, {2005, 2, 28, 23, 30}, "an hour back into the day before"},
        {{2005, 3, 1, 0, 0, 0, 0}, -1, iv_millisecond, {2005, 2, 28, 23, 59, 59, 999}, "a millisecond back"},
        {{2005, 3, 1, 0, 0, 59, 999}, 1, iv_millisecond, {2005, 3, 1, 0, 1, 0, 0}, "a millisecond forward"},
        {{2005, 3, 1, 10}, 49, iv_hour, {2005, 3, 3, 11}, "two days and an hour"},
        {{2005, 3, 1, 10, 0, 30}, -90, iv_second, {2005, 3, 1, 9, 59, 0}, "seconds back"},
        {{2005, 3, 1, 10, 20}, 3, iv_week, {2005, 3, 22, 10, 20}, "weeks"},
        {{2005, 3, 1, 10, 20}, -1, iv_day, {2005, 2, 28, 10, 20}, "a day back"},
    };
    for (const row& r : rows) {
        date_t d = make(r.from);
        EXPECT_TRUE(d.addinterval(r.n, r.unit)) << r.why;
        EXPECT_EQ(fieldsof(d), r.to) << r.why;
        // The constructor that takes a date, a count and a unit must give the same result as
        // addinterval on a copy.
        EXPECT_EQ(fieldsof(date_t(make(r.from), xint_t(r.n), r.unit)), r.to) << r.why;
    }
    date_t d(2005, 1, 1);
    // 8 is no unit, and addinterval reports it as an error instead of returning with the date
    // unmoved.
    EXPECT_EQ(codeof([&] { d.addinterval(1, interval_t(8)); }), err::failed);
}

TEST_F(DateTest, PeriodsInCalendarUnitsMoveNothing)
{
    date_t d(2005, 1, 15, 12);
    // A month has no fixed length in days, so a period in months adds nothing here. To move by
    // calendar months, callers need addinterval, as two lines below.
    d.addperiod(period_t(2, iv_month));
    EXPECT_EQ(fieldsof(d), (ymd{2005, 1, 15, 12}));
    d.addinterval(2, iv_month);
    EXPECT_EQ(fieldsof(d), (ymd{2005, 3, 15, 12}));
    // 36 hours are 1.5 days, so noon of 15 March becomes midnight of 17 March.
    EXPECT_EQ(fieldsof(date_t(d, period_t(36, iv_hour))), (ymd{2005, 3, 17}));
    // A plain number added to a date counts days: 0.25 is six hours, which takes noon to 18:00.
    EXPECT_EQ(fieldsof(d + 0.25), (ymd{2005, 3, 15, 18}));
    EXPECT_EQ(fieldsof(0.5 + d), (ymd{2005, 3, 16}));
    EXPECT_EQ(fieldsof(d - 1.5), (ymd{2005, 3, 14}));
}

TEST_F(DateTest, DatesWithinAMillisecondAreEqual)
{
    const date_t base(2005, 3, 7, 14, 5, 9, 500);
    // Half a millisecond lies inside the tolerance of the comparison. The other date is two
    // milliseconds away, clear of the limit, so that rounding in the day number cannot tip the
    // result.
    const date_t halfms(base.getjdno() + 0.5 / 86400000.0, 0);
    const date_t twoms(2005, 3, 7, 14, 5, 9, 502);
    EXPECT_TRUE(base == halfms);
    EXPECT_TRUE(base < twoms);
    EXPECT_TRUE(twoms > base);
    EXPECT_TRUE(base <= halfms && base >= halfms);
    EXPECT_FALSE(base != halfms);
    EXPECT_EQ(base.comparewith(twoms), bias_t(cmp_lt));
    EXPECT_EQ(date_t::compare(twoms, base), bias_t(cmp_gt));

    // The same instant written in two zones.
    date_t east(2005, 3, 7, 19, 35, 9, 500);
    // 19:35:09.500 at five and a half hours east is 14:05:09.500 in UTC, the instant of base.
    // Comparison works on instants and not on the written fields.
    east.setbias(5.5 / 24);
    EXPECT_TRUE(east == base);
    // The last argument asks for a strict test. east equals the lower bound, so it lies between
    // the two dates only when the bounds count as inside.
    EXPECT_TRUE(east.isbetween(base, twoms, false));
    EXPECT_FALSE(east.isbetween(base, twoms, true));
}

TEST_F(DateTest, ZoneConversionsMoveTheFieldsAndKeepTheInstant)
{
    zoneguard_t zone("EST+5");
    // The sign turns round between the two notations: EST+5 in the zone string is a bias of -5/24
    // day, since the bias is what is added to UTC to get local time.
    const double local = -5.0 / 24;
    EXPECT_DOUBLE_EQ(date_t::getsystz(), local);

    // A date made from fields takes the zone in force, so this is 9:30 in EST. Converting to UTC
    // adds five hours and gives 14:30.
    date_t d(2005, 3, 7, 9, 30);
    EXPECT_TRUE(d.islocal());
    EXPECT_FALSE(d.isutc());
    const date_t utc = d.asutc();
    EXPECT_EQ(fieldsof(utc), (ymd{2005, 3, 7, 14, 30}));
    EXPECT_TRUE(utc.isutc());
    EXPECT_EQ(fieldsof(utc.aslocal()), (ymd{2005, 3, 7, 9, 30}));
    EXPECT_DOUBLE_EQ(utc.aslocal().getbias(), local);

    // A zone that is neither UTC nor local counts as UTC for aszoneof.
    date_t india(2005, 3, 7, 20);
    india.setbias(5.5 / 24);
    EXPECT_TRUE(utc.aszoneof(india).isutc());
    EXPECT_EQ(fieldsof(d.aszoneof(india)), (ymd{2005, 3, 7, 14, 30}));
    // date_t(0) takes 0 as flags and is made in the zone in force, so it stands for a local date
    // here.
    EXPECT_TRUE(d.aszoneof(date_t(0)).islocal());
    date_t moved(d);
    // Unlike aszoneof, makezoneof takes over the other date's exact bias: 14:30 UTC plus 5:30 is
    // 20:00.
    moved.makezoneof(india);
    EXPECT_EQ(fieldsof(moved), (ymd{2005, 3, 7, 20}));
    EXPECT_DOUBLE_EQ(moved.getbias(), 5.5 / 24);

    date_t tiny(d);
    // A bias of 1e-12 day is less than a microsecond, yet the date no longer counts as UTC: isutc
    // allows no tolerance.
    tiny.setbias(1e-12);
    EXPECT_FALSE(tiny.isutc());
    // haszoneof follows the same rule as aszoneof. India is neither UTC nor local, so it counts as
    // UTC and matches the UTC date but not the local one.
    EXPECT_TRUE(utc.haszoneof(india));
    EXPECT_FALSE(d.haszoneof(india));
    EXPECT_TRUE(d.haszoneof(date_t(0)));

    // Re-labelling leaves the fields where they were.
    date_t relabel(d);
    relabel.setutcbias();
    EXPECT_EQ(fieldsof(relabel), fieldsof(d));
    EXPECT_TRUE(relabel.isutc());
}

TEST_F(DateTest, DifferencesCountBoundariesCrossed)
{
    struct row {
        ymd a, b;
        interval_t unit;
        double diff;
        const char* why;
    };
    // Hours, months and the other whole units count the boundaries between two dates, not the time
    // elapsed. From 10:59:59 to 11:00:01 one hour boundary is crossed, so the answer is 1; from
    // 11:00:00 to 11:59:59 there is none. Days and weeks are true lengths with a fraction.
    const row rows[] = {
        {{2005, 3, 7, 11, 0, 1}, {2005, 3, 7, 10, 59, 59}, iv_hour, 1, "two seconds across an hour"},
        {{2005, 3, 7, 11, 59, 59}, {2005, 3, 7, 11, 0, 0}, iv_hour, 0, "inside one hour"},
        {{2005, 2, 1}, {2005, 1, 31}, iv_month, 1, "one day across a month"},
        {{2006, 1, 1}, {2005, 12, 31, 23, 59, 59, 999}, iv_year, 1, "one millisecond across a year"},
        {{2005, 3, 8, 6}, {2005, 3, 7, 18}, iv_day, 0.5, "days are real"},
        {{2005, 3, 21}, {2005, 3, 7}, iv_week, 2, "weeks are real"},
        {{2005, 3, 7, 0, 1}, {2005, 3, 6, 23, 59, 59}, iv_minute, 2, "minutes across midnight"},
        {{2005, 3, 7, 0, 0, 0, 1}, {2005, 3, 6, 23, 59, 59, 999}, iv_second, 1, "seconds"},
        {{2005, 3, 7, 0, 0, 0, 1}, {2005, 3, 6, 23, 59, 59, 999}, iv_millisecond, 2, "milliseconds"},
        {{2005, 3, 7}, {2005, 3, 8}, iv_hour, -24, "negative"},
    };
    for (const row& r : rows) {
        const date_t a = make(r.a), b = make(r.b);
        // subasinterval gives whole numbers, so the rows with fractions are measured by subasdays,
        // divided by 7 for weeks.
        if (r.unit == iv_day || r.unit == iv_week)
            EXPECT_DOUBLE_EQ(a.subasdays(b) / (r.unit == iv_week ? 7 : 1), r.diff) << r.why;
        else
            EXPECT_EQ(a.subasinterval(b, r.unit), xint_t(r.diff)) << r.why;
    }
    const date_t a(2005, 3, 7), b(2005, 3, 8, 12);
    // The result is unsigned, so a date that lies before the other one gives 0 and not a wrapped
    // negative number. The other way round, a day and a half is 36 hours.
    EXPECT_EQ(a.subpastdate(b, iv_hour), 0u);
    EXPECT_EQ(b.subpastdate(a, iv_hour), 36u);
    // The 36 hours between the two dates are 36 * 60 = 2160 minutes.
    EXPECT_DOUBLE_EQ(b.subasperiod(a, iv_minute).getvalue(), 2160.0);
    EXPECT_EQ(codeof([&] { a.subasinterval(b, interval_t(-1)); }), err::failed);
}

TEST_F(DateTest, TheClockGivesNowInUtcAndInTheLocalZone)
{
    clockguard_t clock(fixedclock);
    // The fixed clock tells UTC, so a zone away from UTC is needed to tell a converted now from an
    // unconverted one: 14:05 there is 9:05 here.
    zoneguard_t zone("EST+5");
    const date_t utc = date_t::getnow(true);
    EXPECT_EQ(fieldsof(utc), (ymd{2005, 3, 7, 14, 5, 9, 45}));
    EXPECT_TRUE(utc.isutc());
    const date_t local = date_t::getnow(false);
    EXPECT_EQ(fieldsof(local), (ymd{2005, 3, 7, 9, 5, 9, 45}));
    EXPECT_TRUE(local.islocal());
    // The tick count is the milliseconds since midnight UTC, although the local zone is EST:
    // 14:05:09.045 gives 50709045. It starts again from 0 each day.
    EXPECT_EQ(date_t::gettickcount(), xword_t(((14 * 60 + 5) * 60 + 9) * 1000 + 45));
    EXPECT_EQ(fieldsof(date_t::getnowplus(period_t(90, iv_minute))), (ymd{2005, 3, 7, 15, 35, 9, 45}));

    const date_t hourago(utc, -1, iv_hour);
    EXPECT_TRUE(hourago.haspassed());
    EXPECT_FALSE(date_t(utc, 1, iv_minute).haspassed());
    // An hour that is exactly over counts as elapsed, whichever unit the period is given in. One
    // minute more does not.
    EXPECT_TRUE(hourago.haselapsed(period_t(60, iv_minute)));
    EXPECT_TRUE(hourago.haselapsed(period_t(1, iv_hour)));
    EXPECT_FALSE(hourago.haselapsed(period_t(61, iv_minute)));

    date_t set;
    set.setnow(true);
    EXPECT_TRUE(set == utc);
}

TEST_F(DateTest, DatesFromFieldsReuseTheKeptZoneBias)
{
    // Timed from before the guard's own refresh, so the bound below holds
    // from the moment the bias was asked.
    const auto start = std::chrono::steady_clock::now();
    zoneguard_t zone("CET-1");
    // The count is read after the guard has done its own refresh, so only refreshes caused by the
    // loop are measured.
    const xword_t before = date_t::getzonerefreshes();
    constexpr int dates = 100000;
    int local = 0;
    // i % 28 and i % 24 keep the day and the hour in range. The bias may be compared exactly
    // because it is a kept value and not the result of date arithmetic.
    for (int i = 0; i < dates; ++i)
        if (date_t(2005, 3, 1 + i % 28, i % 24).getbias() == 1.0 / 24)
            ++local;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(local, dates) << "every date carries the zone's bias";
    // The bias may be asked again once it is a second old, and not before.
    EXPECT_LE(date_t::getzonerefreshes() - before, xword_t(ms.count() / 1000))
        << "refreshes beyond the zone guard's own in " << ms.count() << " ms";

    const xword_t guarded = date_t::getzonerefreshes();
    {
        // The inner guard changes the zone and puts CET back at the end of the block. Both changes
        // must show at once, without waiting for the kept bias to grow a second old.
        zoneguard_t east("EST+5");
        EXPECT_EQ(date_t(2005, 3, 1).getbias(), -5.0 / 24) << "a refresh takes the new zone at once";
    }
    EXPECT_EQ(date_t(2005, 3, 1).getbias(), 1.0 / 24);
    // At least two, because the kept bias may also have aged past a second in between.
    EXPECT_GE(date_t::getzonerefreshes() - guarded, 2u) << "the guard refreshes on entry and on exit";
}

// The default date (of a new element, a record's dates) is made in the zone
// in force then, whichever zone the first one was made in.
TEST_F(DateTest, DefaultDatesTakeTheZoneInForce)
{
    // The zone changes on every round, and EST comes back at the end. A default date kept from its
    // first use would carry the wrong bias from the second round on.
    for (const char* tz : {"EST+5", "CET-1", "UTC0", "EST+5"}) {
        zoneguard_t zone(tz);
        const double bias = date_t::getsystz();
        EXPECT_EQ(date_t::sample().getbias(), bias) << tz;
        // No date has been put into this vector, so geteltat hands out the default date of a new
        // element. That path must take the zone in force just as date_t::sample does.
        const vector_t dates(0, 0, tid_date);
        date_t made;
        ASSERT_TRUE(dates.geteltat(0, lvalue_t(made), true));
        EXPECT_EQ(made.getbias(), bias) << tz << ": a new element's date";
        // The fields are the same in every zone; only the bias differs.
        EXPECT_EQ(fieldsof(made), fieldsof(date_t())) << tz;
    }
}

TEST_F(DateTest, TimeStampsAreSeventeenHexDigits)
{
    // A stamp has four hex digits for the year, two each for month, day, hour, minute and second,
    // and three for the milliseconds. The first reads 07D7 03 05 0E 07 09 02D: 2007, March, 5,
    // 14:07:09 and 45 ms. Zero padding gives all stamps one length, so they sort by time as plain
    // text.
    const struct {
        date_t::utcclock_t clock;
        const char* stamp;
    } rows[] = {
        {stampclock, "07D703050E070902D"},
        {lastyearclock, "FFFF0C1F173B3B3E7"},
        {firstyearclock, "00000101000000000"},
    };
    for (const auto& r : rows) {
        // The guard lives for one round, so the earlier clock is back before the next one is set.
        clockguard_t clock(r.clock);
        EXPECT_EQ(plain(date_t::gettimestamp()), r.stamp);
    }
}

TEST_F(DateTest, RangeEndsAndFlags)
{
    // The lowest year is -2147483647, one above the smallest 32-bit number, so the range is the
    // same on both sides of zero.
    EXPECT_EQ(fieldsof(date_t::getbot()), (ymd{-2147483647, 1, 1}));
    EXPECT_EQ(fieldsof(date_t::geteot()), (ymd{2147483647, 12, 31}));
    date_t d;
    d.seteot();
    EXPECT_TRUE(d.iseot());
    d.setbot();
    EXPECT_TRUE(d.isbot());
    // The type of the first argument decides: 0.0 is a Julian day number, while a plain 0 is the
    // flags of a default date. That is why the two dates sit on different epochs.
    EXPECT_TRUE(date_t(0.0, 0).isepoch(true));
    EXPECT_TRUE(date_t(0).isepoch(false));
    // Steps never leave the range of years.
    date_t end(date_t::geteot());
    // Stepping past the last year stops there and does not overflow into negative years. The step
    // back then starts from December 2147483647: 13 months earlier is November of the year before,
    // where day 31 becomes 30.
    end.addinterval(5, iv_year);
    EXPECT_EQ(end.getyear(), 2147483647);
    end.addinterval(-13, iv_month);
    EXPECT_EQ(fieldsof(end), (ymd{2147483646, 11, 30}));

    date_t f(0x7);
    EXPECT_EQ(f.getflags(), 7u) << "constructors store the flags as given";
    // 0xFF without the bits 1 and 4 is 0xFA. The constructor above does not filter them, so a date
    // may hold these bits if it was built with them.
    f.setflags(0xFF);
    EXPECT_EQ(f.getflags(), 0xFAu) << "values 1 and 4 are never stored";
    // setflag drops the same two bits: of 0x105 only 0x100 is added.
    f.setflag(0x5 | 0x100, true);
    EXPECT_EQ(f.getflags(), 0x1FAu);
    f.setflag(0x2, false);
    EXPECT_FALSE(f.ismarked());
    f.setflag(0x2, true);
    EXPECT_TRUE(f.ismarked());
    EXPECT_TRUE(f.getflag(0x102));
}

TEST_F(DateTest, WeekdaysAndTheNthWeekdayOfAMonth)
{
    EXPECT_EQ(date_t(2000, 1, 1).getdow(), dow_saturday);
    EXPECT_EQ(date_t(2005, 3, 7).getdow(), dow_monday);
    EXPECT_EQ(date_t(-4713, 11, 24, 12).getdow(), dow_monday);
    // A common year has 52 weeks and one day, so 2005 begins and ends on the same weekday.
    EXPECT_EQ(date_t(2005, 3, 7).getyearstartdow(), dow_saturday);
    EXPECT_EQ(date_t(2005, 3, 7).getyearenddow(), dow_saturday);
    EXPECT_EQ(date_t(2005, 3, 7).getmonthstartdow(), dow_tuesday);
    EXPECT_EQ(date_t(2005, 3, 7).getmonthenddow(), dow_thursday);

    struct row {
        xint_t year;
        xword_t month, ord;
        dow_t dow;
        xword_t day;
        const char* why;
    };
    // Ordinals 1 to 4 count from the start of the month, and 5 means the last such weekday,
    // whether it is the fourth or the fifth. The Mondays of February 2005 are 7, 14, 21 and 28, so
    // 5 gives 28. Ordinals outside 1 to 5 are clamped.
    const row rows[] = {
        {2005, 2, 5, dow_monday, 28, "last Monday of February"},
        {2005, 1, 5, dow_monday, 31, "a fifth Monday exists"},
        {2005, 5, 5, dow_friday, 27, "May 2005 has four Fridays"},
        {2005, 3, 1, dow_tuesday, 1, "the first is that weekday"},
        {2005, 3, 0, dow_monday, 7, "ordinal 0 counts as 1"},
        {2005, 3, 9, dow_monday, 28, "ordinal above 5 counts as 5"},
        {2005, 3, 2, dow_sunday, 13, "second Sunday"},
    };
    for (const row& r : rows) {
        // The dow_t in fourth place picks the constructor for the nth weekday. With a plain number
        // there, the third argument would be a day and the fourth an hour.
        const date_t d(r.year, r.month, r.ord, r.dow);
        EXPECT_EQ(fieldsof(d), (ymd{r.year, r.month, r.day})) << r.why;
    }

    // The first argument is the day on which the week begins. Sunday is the 7th day of a week that
    // begins on Monday and the 1st of one that begins on Sunday; getdowbyord goes the other way.
    EXPECT_EQ(date_t::getordbydow(dow_monday, dow_sunday), 7u);
    EXPECT_EQ(date_t::getordbydow(dow_sunday, dow_sunday), 1u);
    EXPECT_EQ(date_t::getdowbyord(dow_monday, 7), dow_sunday);
    // Places in a week run from 1 to 7. Here a value outside is an error, while the ordinal in a
    // month is clamped.
    EXPECT_EQ(codeof([] { date_t::getdowbyord(1, 0); }), err::bounds);
    EXPECT_EQ(codeof([] { date_t::getdowbyord(1, 8); }), err::bounds);
    // May 2005 begins on a Sunday and has 31 days, so Sunday, Monday and Tuesday come five times
    // and the other weekdays four times.
    EXPECT_EQ(date_t(2005, 5, 1).getdowsinmonth(dow_friday), 4u);
    EXPECT_EQ(date_t(2005, 5, 1).getdowsinmonth(dow_sunday), 5u);
    EXPECT_EQ(date_t(2005, 5, 1).getdowsinyear(dow_saturday), 53u);
    EXPECT_EQ(date_t(2005, 5, 1).getdowsinyear(dow_sunday), 52u);
    // 2004 is a leap year that begins on a Thursday and ends on a Friday, so both of these come 53
    // times.
    EXPECT_EQ(date_t(2004, 5, 1).getdowsinyear(dow_friday), 53u);
}

TEST_F(DateTest, MonthWeeksAndNavigation)
{
    const date_t april(2005, 4, 30);
    const date_t feb(2005, 2, 14);
    // Month weeks are blocks of seven days counted from the 1st, whatever the weekday: 1 to 7, 8
    // to 14, 15 to 21, 22 to 28 and the rest. Week 5 of April is therefore only the 29th and 30th.
    EXPECT_EQ(april.getweekstartdom(5), 29u);
    EXPECT_EQ(april.getweekenddom(5), 30u);
    // February 2005 ends on the 28th and has no fifth block, so week 5 gives the last one, 22 to
    // 28. Weeks 0 and 6 are errors.
    EXPECT_EQ(feb.getweekstartdom(5), 22u);
    EXPECT_EQ(feb.getweekenddom(5), 28u);
    EXPECT_EQ(feb.getweekenddom(4), 28u);
    EXPECT_EQ(codeof([&] { feb.getweekstartdom(0); }), err::bounds);
    EXPECT_EQ(codeof([&] { feb.getweekstartdom(6); }), err::bounds);
    EXPECT_EQ(codeof([&] { feb.getweekenddom(6); }), err::bounds);
    EXPECT_EQ(feb.getweekofmonth(), 2u);
    EXPECT_EQ(feb.getweekstartdom(), 8u);
    EXPECT_EQ(feb.getweekenddom(), 14u);
    EXPECT_EQ(april.getweekstartdom(), 29u);
    EXPECT_EQ(april.getweekenddom(), 30u);
    // The start value 9 shows that the call really writes its result. 10 February lies two days
    // after the 8th, where its month week begins; the time of day is dropped from the day number.
    xword_t days = 9;
    EXPECT_DOUBLE_EQ(date_t(2005, 2, 10, 15).getweekjdno(days), date_t(2005, 2, 8).getjdno());
    EXPECT_EQ(days, 2u);
    // Year weeks are blocks of seven days from 1 January too: day 366 gives (366 - 1) / 7 + 1 = 53
    // in whole numbers. They are not the calendar rows of getrow.
    EXPECT_EQ(date_t(2004, 12, 31).getweekofyear(), 53u);
    EXPECT_EQ(date_t(2005, 12, 31).getweekofyear(), 53u);
    EXPECT_EQ(date_t(2005, 1, 8).getweekofyear(), 2u);

    using step = std::function<void(date_t&)>;
    // Every row carries its own call, so setters with different arguments can share one table and
    // one loop.
    struct row {
        ymd from;
        step move;
        ymd to;
        const char* why;
    };
    // A Wednesday in the second month week, 8 to 14 March. The time of 10:30 must survive every
    // step except the last, which sets its own.
    const ymd wed{2005, 3, 9, 10, 30};
    // The strict flag matters only when the date is already on the weekday asked for: without it
    // the date stays, with it the date moves a full week, to the 16th or back to the 2nd. The
    // month weeks next to 8 to 14 March start on the 15th and end on the 7th.
    const row rows[] = {
        {wed, [](date_t& d) { d.setyearstart(); }, {2005, 1, 1, 10, 30}, "year start keeps the time"},
        {wed, [](date_t& d) { d.setyearend(2004); }, {2004, 12, 31, 10, 30}, "end of another year"},
        {wed, [](date_t& d) { d.setnextyearstart(); }, {2006, 1, 1, 10, 30}, "next year"},
        {wed, [](date_t& d) { d.setprioryearend(); }, {2004, 12, 31, 10, 30}, "prior year"},
        {wed, [](date_t& d) { d.setyearfirst(dow_monday); }, {2005, 1, 3, 10, 30}, "first Monday of the year"},
        {wed, [](date_t& d) { d.setyearlast(dow_monday); }, {2005, 12, 26, 10, 30}, "last Monday of the year"},
        {wed, [](date_t& d) { d.setmonthend(2); }, {2005, 2, 28, 10, 30}, "end of February"},
        {wed, [](date_t& d) { d.setnextmonthstart(); }, {2005, 4, 1, 10, 30}, "next month"},
        {wed, [](date_t& d) { d.setpriormonthend(); }, {2005, 2, 28, 10, 30}, "prior month"},
        {wed, [](date_t& d) { d.setmonthlast(dow_wednesday); }, {2005, 3, 30, 10, 30}, "last Wednesday"},
        {wed, [](date_t& d) { d.setweekstart(); }, {2005, 3, 8, 10, 30}, "start of the month week"},
        {wed, [](date_t& d) { d.setweekend(5); }, {2005, 3, 31, 10, 30}, "end of week 5"},
        {wed, [](date_t& d) { d.setnextweekstart(); }, {2005, 3, 15, 10, 30}, "next month week"},
        {wed, [](date_t& d) { d.setpriorweekend(); }, {2005, 3, 7, 10, 30}, "prior month week"},
        {wed, [](date_t& d) { d.setnext(dow_wednesday, false); }, wed, "same weekday, not strict"},
        {wed, [](date_t& d) { d.setnext(dow_wednesday, true); }, {2005, 3, 16, 10, 30}, "same weekday, strict"},
        {wed, [](date_t& d) { d.setnext(dow_monday, false); }, {2005, 3, 14, 10, 30}, "next Monday"},
        {wed, [](date_t& d) { d.setprior(dow_wednesday, true); }, {2005, 3, 2, 10, 30}, "prior, strict"},
        {wed, [](date_t& d) { d.setprior(dow_thursday, false); }, {2005, 3, 3, 10, 30}, "prior Thursday"},
        {wed, [](date_t& d) { d.setdatetime(2005, 2, 5, dow_monday, 7, 8, 9, 10); }, {2005, 2, 28, 7, 8, 9, 10},
         "last Monday with a time"},
    };
    for (const row& r : rows) {
        date_t d = make(r.from);
        r.move(d);
        EXPECT_EQ(fieldsof(d), r.to) << r.why;
    }
}

TEST_F(DateTest, CalendarRowsNumberWeeksAsIso8601WithMondayFirst)
{
    struct row {
        ymd date;
        xword_t rownumber;
        xint_t rowyear;
        const char* why;
    };
    // A row belongs to the year that holds its Thursday. The week of 1 January 2005 has its
    // Thursday on 30 December 2004 and so is row 53 of 2004; the week of 29 December 2008 has it
    // on 1 January 2009 and opens that year.
    const row rows[] = {
        {{2005, 1, 1}, 53, 2004, "Saturday 1 January belongs to the previous row-year"},
        {{2008, 12, 29}, 1, 2009, "Monday 29 December opens the next row-year"},
        {{2010, 1, 4}, 1, 2010, "4 January is always in row 1"},
        {{2010, 1, 3, 23, 59}, 53, 2009, "the Sunday before"},
        {{2005, 3, 9}, 10, 2005, "an ordinary week"},
        {{2004, 1, 1}, 1, 2004, "Thursday 1 January"},
        {{2009, 12, 31}, 53, 2009, "a 53-row year"},
        {{2015, 1, 1}, 1, 2015, "a Thursday again"},
        {{2016, 1, 3}, 53, 2015, "Sunday after a 53-row year"},
    };
    for (const row& r : rows) {
        xint_t year = 0;
        // getrow returns the number and writes the row-year into its second argument. Both are
        // needed, since near New Year the row-year may differ from the year of the date.
        EXPECT_EQ(make(r.date).getrow(dow_monday, year), r.rownumber) << r.why;
        EXPECT_EQ(year, r.rowyear) << r.why;
    }
    // With Monday first, a year has 53 rows if it begins on a Thursday, as 2004 and 2009 do, or if
    // it is a leap year that begins on a Wednesday, as 2020 does.
    EXPECT_EQ(date_t::getrowsingrid(dow_monday, 2004), 53u);
    EXPECT_EQ(date_t::getrowsingrid(dow_monday, 2009), 53u);
    EXPECT_EQ(date_t::getrowsingrid(dow_monday, 2020), 53u);
    EXPECT_EQ(date_t::getrowsingrid(dow_monday, 2005), 52u);

    // Every day of eight years: rows run 1, 1, ... without gaps, change on
    // Mondays only, and agree with the row starts built from the row number.
    date_t d(2003, 12, 1);
    xint_t lastyear = 0;
    xword_t lastrow = 0;
    for (int i = 0; i < 8 * 366; ++i, d.adddays(1)) {
        xint_t year = 0;
        const xword_t r = d.getrow(dow_monday, year);
        if (d.getdow() != dow_monday) {
            ASSERT_EQ(r, lastrow) << i;
            ASSERT_EQ(year, lastyear) << i;
        } else if (lastrow != 0) {
            // On a Monday the row either goes up by one in the same row-year or turns to row 1 of
            // the next, and the turn is allowed only after the last row of the old year.
            const bool next = year == lastyear + 1 && r == 1 && lastrow == date_t::getrowsingrid(dow_monday, lastyear);
            ASSERT_TRUE(next || (year == lastyear && r == lastrow + 1)) << i;
        }
        // All dates here are at midnight. Both ways to the row start keep the time of day, so the
        // instants can be compared directly.
        ASSERT_TRUE(date_t::getrowstart(dow_monday, year, r) == d.getrowstart(dow_monday)) << i;
        lastrow = r;
        lastyear = year;
    }
}

TEST_F(DateTest, TheWeekRowsOfAMonth)
{
    // The rows a month grid shows: from the row of the 1st to the row of the
    // last day, each named by its row-year and number.
    struct row {
        xint_t year;
        xword_t month;
        dow_t first;
        std::vector<ymd> starts;
        const char* why;
    };
    const row rows[] = {
        {2005, 3, dow_monday, {{2005, 2, 28}, {2005, 3, 7}, {2005, 3, 14}, {2005, 3, 21}, {2005, 3, 28}}, "March 2005"},
        {2005, 1, dow_monday,
         {{2004, 12, 27}, {2005, 1, 3}, {2005, 1, 10}, {2005, 1, 17}, {2005, 1, 24}, {2005, 1, 31}},
         "January 2005 opens in the last row of 2004"},
        {2005, 1, dow_sunday,
         {{2004, 12, 26}, {2005, 1, 2}, {2005, 1, 9}, {2005, 1, 16}, {2005, 1, 23}, {2005, 1, 30}},
         "the same month with Sunday first"},
        {2009, 2, dow_sunday, {{2009, 2, 1}, {2009, 2, 8}, {2009, 2, 15}, {2009, 2, 22}}, "four rows exactly"},
        {2008, 12, dow_monday, {{2008, 12, 1}, {2008, 12, 8}, {2008, 12, 15}, {2008, 12, 22}, {2008, 12, 29}},
         "December 2008 closes in row 1 of 2009"},
    };
    for (const row& r : rows) {
        const date_t firstday(r.year, r.month, 1);
        date_t lastday(firstday);
        lastday.setmonthend();
        // The difference counts the steps between the two rows, so one is added to count both
        // ends. For March 2005 the rows start on 28 February and 28 March, four steps apart, which
        // makes five.
        const card_t count = lastday.getrowdiff(r.first, firstday) + 1;
        ASSERT_EQ(count, card_t(r.starts.size())) << r.why;
        xint_t year = 0;
        // The row-year starts as that of the 1st, not as the year of the month: for January 2005
        // it is 2004 with number 53.
        xword_t number = firstday.getrow(r.first, year);
        std::vector<ymd> starts;
        for (card_t i = 0; i < count; ++i) {
            starts.push_back(fieldsof(date_t::getrowstart(r.first, year, number)));
            // After the last row of a row-year comes row 1 of the next. Without this turn January
            // 2005 would ask for row 54 of 2004, which getrowstart refuses.
            if (number == date_t::getrowsingrid(r.first, year)) {
                ++year;
                number = 1;
            } else {
                ++number;
            }
        }
        EXPECT_EQ(starts, r.starts) << r.why;
    }
}

TEST_F(DateTest, RowStartsEndsAndDifferences)
{
    const date_t wed(2005, 3, 9, 15);
    // Row starts and ends move the day only; the time of 15:00 stays.
    EXPECT_EQ(fieldsof(wed.getrowstart(dow_monday)), (ymd{2005, 3, 7, 15}));
    EXPECT_EQ(fieldsof(wed.getrowend(dow_monday)), (ymd{2005, 3, 13, 15}));
    EXPECT_EQ(fieldsof(wed.getrowstart(dow_sunday)), (ymd{2005, 3, 6, 15}));

    const date_t a(2005, 1, 3), b(2004, 12, 27);
    EXPECT_EQ(a.getrowdiff(dow_monday, b), 1);
    EXPECT_EQ(b.getrowdiff(dow_monday, a), -1);
    // None left after row 53 of 2004, the rows of 2005 to 2009, then row 1.
    EXPECT_EQ(date_t(2010, 1, 4).getrowdiff(dow_monday, date_t(2005, 1, 1)), 52 * 4 + 53 + 1);
    EXPECT_EQ(date_t(2005, 3, 13).getrowdiff(dow_monday, date_t(2005, 3, 7)), 0);

    EXPECT_EQ(fieldsof(date_t::getrowstart(dow_monday, 2009, 1)), (ymd{2008, 12, 29}));
    EXPECT_EQ(fieldsof(date_t::getrowstart(dow_monday, 2004, 53)), (ymd{2004, 12, 27}));
    EXPECT_EQ(fieldsof(date_t::getrowend(dow_monday, 2004, 53)), (ymd{2005, 1, 2}));
    EXPECT_EQ(fieldsof(date_t::getrowdate(dow_monday, 2005, 10, dow_sunday)), (ymd{2005, 3, 13}));
    // With Sunday first, the week of 26 December 2004 has only one day in 2005, so row 1 is the
    // next one, from 2 January.
    EXPECT_EQ(fieldsof(date_t::getrowstart(dow_sunday, 2005, 1)), (ymd{2005, 1, 2}));
    // Row 53 exists in 2004 but not in 2005. A row past the end is an error and does not run on
    // into the next year.
    EXPECT_EQ(codeof([] { date_t::getrowstart(dow_monday, 2005, 53); }), err::bounds);
    EXPECT_EQ(codeof([] { date_t::getrowend(dow_monday, 2005, 0); }), err::bounds);
    EXPECT_EQ(codeof([] { date_t::getrowdate(dow_monday, 2005, 54, 1); }), err::bounds);
}

TEST(Period, UnitsConvertThroughDays)
{
    struct row {
        period_t p;
        interval_t unit;
        double value;
        const char* why;
    };
    // Fixed units convert through their length in days. Days turn into months and years as if
    // counted from 1 January of year 0, a leap year: day 31 reaches February, 365 is still in
    // December, 366 is one year, 366 + 365 = 731 are two. 400 days are a year, a month and 3 days,
    // so 13 months.
    const row rows[] = {
        {{90, iv_minute}, iv_hour, 1.5, "90 minutes"},
        {{1.5, iv_day}, iv_hour, 36, "a day and a half"},
        {{1, iv_week}, iv_minute, 10080, "a week"},
        {{1, iv_month}, iv_day, 0, "months have no length"},
        {{30, iv_day}, iv_month, 0, "30 days are no month"},
        {{31, iv_day}, iv_month, 1, "31 days are one"},
        {{365, iv_day}, iv_year, 0, "365 days"},
        {{365, iv_day}, iv_month, 11, "are 11 months"},
        {{366, iv_day}, iv_year, 1, "366 days"},
        {{366, iv_day}, iv_month, 12, "are 12 months"},
        {{400, iv_day}, iv_month, 13, "400 days"},
        {{731, iv_day}, iv_year, 2, "731 days"},
        {{1, iv_second}, iv_millisecond, 1000, "a second"},
        {{-2, iv_hour}, iv_minute, -120, "negative"},
    };
    for (const row& r : rows)
        EXPECT_NEAR(r.p.getvalueas(r.unit), r.value, 1e-9) << r.why;

    period_t p(2, iv_hour);
    // The result takes the unit of the left side, so the same two periods give 2.5 hours one way
    // and 150 minutes the other.
    EXPECT_NEAR((p + period_t(30, iv_minute)).getvalue(), 2.5, 1e-12);
    EXPECT_EQ((p + period_t(30, iv_minute)).getinterval(), iv_hour);
    EXPECT_NEAR((period_t(30, iv_minute) + p).getvalue(), 150, 1e-9);
    EXPECT_NEAR((p - period_t(30, iv_minute)).getvalue(), 1.5, 1e-12);
    // A day is converted to the left unit first: 2 - 24 = -22 hours. Periods may be negative.
    p -= period_t(1, iv_day);
    EXPECT_NEAR(p.getvalue(), -22, 1e-12);
    p.negate();
    EXPECT_NEAR(p.getvalue(), 22, 1e-12);
    // cvt changes the unit in place and scales the value with it, so the length stays 22 hours.
    p.cvt(iv_day);
    EXPECT_EQ(p.getinterval(), iv_day);
    EXPECT_NEAR(p.getvalue(), 22.0 / 24, 1e-12);
    EXPECT_EQ(codeof([] { period_t(1, interval_t(9)).getvalueas(iv_day); }), err::failed);
}

TEST(Period, WholeUnitsApartCompareEqual)
{
    struct row {
        period_t a, b;
        cmp_t order;
        const char* why;
    };
    // The right side is converted to the left side's unit, and a difference below one such unit
    // counts as equal. So 1 hour equals 90 minutes, half an hour apart, but 90 minutes are greater
    // than 1 hour, being 30 minutes apart. Swapping the sides can change the answer, which matters
    // to code that sorts or searches periods.
    const row rows[] = {
        {{1, iv_hour}, {90, iv_minute}, cmp_eq, "half an hour apart"},
        {{1, iv_hour}, {120, iv_minute}, cmp_lt, "an hour apart"},
        {{1.2, iv_hour}, {1.9, iv_hour}, cmp_eq, "less than one unit"},
        {{1.9, iv_hour}, {2.0, iv_hour}, cmp_eq, "less than one unit across a whole number"},
        {{1, iv_hour}, {2, iv_hour}, cmp_lt, "one unit"},
        {{3, iv_day}, {1, iv_month}, cmp_gt, "a month counts as nothing"},
        {{90, iv_minute}, {1, iv_hour}, cmp_gt, "compared in the left unit"},
    };
    for (const row& r : rows)
        EXPECT_EQ(period_t::compare(r.a, r.b), bias_t(r.order)) << r.why;
    EXPECT_TRUE(period_t(1, iv_hour) == period_t(90, iv_minute));
    EXPECT_TRUE(period_t(1, iv_hour) < period_t(120, iv_minute));
    EXPECT_TRUE(period_t(1, iv_hour) != period_t(2, iv_hour));
}

TEST_F(DateTest, DateLinesOrderByModifiedThenAccessedThenCreated)
{
    clockguard_t clock(fixedclock);
    // A default date line takes the time of the clock for all its dates. With the fixed clock the
    // value can be checked.
    const dateline_t now;
    EXPECT_TRUE(now.getcdate() == now.getadate() && now.getadate() == now.getmdate());
    EXPECT_EQ(fieldsof(now.getmdate()), (ymd{2005, 3, 7, 14, 5, 9, 45}));

    const date_t d1(2005, 1, 1), d2(2005, 2, 1), d3(2005, 3, 1);
    // The constructor takes created, accessed, modified, but the order compares them in reverse.
    // late has the older created and accessed dates and still wins by its modified date.
    const dateline_t late(d1, d1, d3), early(d3, d3, d2);
    EXPECT_EQ(late.comparewith(early), bias_t(cmp_gt));
    EXPECT_EQ(early.comparewith(late), bias_t(cmp_lt));
    EXPECT_EQ(dateline_t(d1, d2, d3).comparewith(dateline_t(d3, d1, d3)), bias_t(cmp_gt));
    EXPECT_EQ(dateline_t(d2, d1, d3).comparewith(dateline_t(d1, d1, d3)), bias_t(cmp_gt));
    EXPECT_EQ(dateline_t(d2, d1, d3).comparewith(dateline_t(d2, d1, d3)), bias_t(cmp_eq));

    // The three dates are deliberately out of their natural order, so each answer below points to
    // one particular date.
    const dateline_t line(d1, d3, d2);
    // The first flag asks for the accessed date and the second for the modified one; with neither,
    // the created date is given.
    EXPECT_TRUE(line.getmaximum(false, false) == d1);
    EXPECT_TRUE(line.getmaximum(true, true) == d3);
    // d1 is the oldest of the three, yet the answer is d2: with both flags set, the created date
    // does not take part in the minimum.
    EXPECT_TRUE(line.getminimum(true, true) == d2);
    EXPECT_TRUE(line.getminimum(false, true) == d2);
    EXPECT_TRUE(line.getmaximum(true, false) == d3);
    EXPECT_EQ(line.comparedate(when_accessed, when_modified), bias_t(cmp_gt));
    EXPECT_EQ(line.comparedate(when_created, when_created), bias_t(cmp_eq));
    EXPECT_TRUE(line.hasbias(when_created, when_modified, cmp_lt));
    // hasbias answers with a bool, while chkhasbias reports a relation that does not hold as an
    // error.
    EXPECT_EQ(codeof([&] { line.chkhasbias(when_created, when_modified, cmp_gt); }), err::traits);
    EXPECT_TRUE(line.getdate(when_modified) == d2);
    EXPECT_EQ(codeof([&] { line.getdate(3); }), err::failed);

    dateline_t edit(line);
    // setdate takes the date first and then which one to set. A selector outside the three known
    // ones fails, as it does in getdate.
    edit.setdate(d3, when_created);
    EXPECT_TRUE(edit.getcdate() == d3);
    EXPECT_EQ(codeof([&] { edit.setdate(d1, -1); }), err::failed);
    edit.setmodifiedbot();
    EXPECT_TRUE(edit.getmdate().isbot());
    // The fixed clock is still in force, so now is the same instant that the default date line
    // took above.
    edit.setaccessednow();
    EXPECT_TRUE(edit.getadate() == now.getadate());
}

TEST_F(DateTest, DateByteFormIsTwentyExactBytes)
{
    struct row {
        date_t date;
        std::vector<word1_t> bytes;
        const char* why;
    };
    date_t utc(2000, 1, 1);
    date_t east(2005, 3, 7, 18);
    east.setbias(-5.0 / 24);
    east.setflags(0x102);
    // The constructor stores flag value 1 as given, which setflags would drop. It is the way to
    // get a date whose flags differ from what may be written.
    const date_t readerbias(2451544.5, 0x3);
    // The form is eight bytes for the Julian day, four for the flags and eight for the bias. The
    // day number is that of the written fields and not of the UTC instant: 18:00 at five hours
    // west is stored as .25. Flag value 4 tells the reader that a bias follows, so 0x102 becomes
    // 0x106.
    const row rows[] = {
        {utc,
         {0x41, 0x42, 0xB4, 0x2C, 0x40, 0x00, 0x00, 0x00,  // Julian day 2451544.5
          0x00, 0x00, 0x00, 0x04,                          // flags: the bias follows
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // bias 0
         "UTC, no flags"},
        {east,
         {0x41, 0x42, 0xB7, 0xDE, 0xA0, 0x00, 0x00, 0x00,  // Julian day 2453437.25 of the fields
          0x00, 0x00, 0x01, 0x06,                          // flags 0x102 and 4
          0xBF, 0xCA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAB}, // bias -5/24
         "a zone and user flags"},
        {readerbias,
         {0x41, 0x42, 0xB4, 0x2C, 0x40, 0x00, 0x00, 0x00, //
          0x00, 0x00, 0x00, 0x06,                         // value 1 is not written: the bias follows
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         "a date holding flag value 1"},
    };
    for (const row& r : rows) {
        packetbuf_t buf(bo_big);
        ASSERT_TRUE(r.date.serialize(buf, true)) << r.why;
        EXPECT_EQ(bytesof(buf), r.bytes) << r.why;
        // The target starts with flag value 1, so the checks below also show that reading replaces
        // the old flags.
        date_t back(1);
        xword_t pos = 0;
        ASSERT_TRUE(back.deserialize(buf, pos)) << r.why;
        EXPECT_EQ(pos, 20u) << r.why;
        EXPECT_EQ(fieldsof(back), fieldsof(r.date)) << r.why;
        EXPECT_EQ(back.getbias(), r.date.getbias()) << r.why;
        // Values 1 and 4 describe the byte form only, so they are masked out before comparing.
        EXPECT_EQ(back.getflags(), r.date.getflags() & ~5u) << r.why;
    }
    packetbuf_t buf(bo_big);
    // With false as its second argument, serialize returns false and leaves the buffer empty.
    EXPECT_FALSE(utc.serialize(buf, false));
    EXPECT_FALSE(buf.hasdata());
}

TEST_F(DateTest, DateReadersFollowTheFlagsAndRefuseBadInput)
{
    zoneguard_t zone("EST+5");
    // Written by another system: value 1 and no bias; then value 4 absent.
    const std::vector<word1_t> reader{0x41, 0x42, 0xB4, 0x2C, 0x40, 0, 0, 0, 0, 0, 0, 0x03};
    date_t d;
    xword_t pos = 0;
    ASSERT_TRUE(d.deserialize(bigbuf(reader), pos));
    // Eight bytes of day number and four of flags make 12. Value 1 tells the reader to use its own
    // zone, so no bias is stored.
    EXPECT_EQ(pos, 12u) << "nothing after the flags is read";
    EXPECT_DOUBLE_EQ(d.getbias(), -5.0 / 24) << "the reader's own zone";
    EXPECT_EQ(d.getflags(), 2u);
    // Neither 1 nor 4 is set in these flags, so the date is UTC even though the zone in force is
    // EST. The extra byte 0xEE must stay unread.
    const std::vector<word1_t> nobias{0x41, 0x42, 0xB4, 0x2C, 0x40, 0, 0, 0, 0, 0, 0, 0x02, 0xEE};
    pos = 0;
    ASSERT_TRUE(d.deserialize(bigbuf(nobias), pos));
    EXPECT_EQ(pos, 12u);
    EXPECT_TRUE(d.isutc());
    EXPECT_EQ(fieldsof(d), (ymd{2000, 1, 1}));

    // A double can hold values that are no date. The third one is finite but far beyond the range
    // of years, so a check for infinity alone would let it through. The last has a good day number
    // and a bad bias, which is found only after most of the date has been read.
    const std::vector<std::vector<word1_t>> bad{
        {0x7F, 0xF8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},                          // not a number
        {0x7F, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},                          // infinite
        {0x7E, 0x37, 0xE4, 0x3C, 0x88, 0x00, 0x75, 0x9C, 0, 0, 0, 0},         // 1e300 days
        {0x41, 0x42, 0xB4, 0x2C, 0x40, 0, 0, 0, 0, 0, 0, 4, 0x7F, 0xF8, 0, 0, 0, 0, 0, 0}, // bias not a number
    };
    for (const auto& b : bad) {
        // A refused read must leave both the date and the position as they were, so the caller can
        // go on using them.
        date_t kept(2005, 3, 7);
        pos = 0;
        EXPECT_FALSE(kept.deserialize(bigbuf(b), pos));
        EXPECT_EQ(pos, 0u);
        EXPECT_EQ(fieldsof(kept), (ymd{2005, 3, 7}));
    }

    date_t e(2005, 3, 7, 18);
    packetbuf_t buf(bo_big);
    ASSERT_TRUE(e.serialize(buf, true));
    const std::vector<word1_t> whole = bytesof(buf);
    // The form is cut after every possible byte, from 0 to 19. This covers cuts inside the day
    // number, the flags and the bias, and right between them.
    for (size_t n = 0; n < whole.size(); ++n) {
        date_t kept(1999, 12, 31);
        pos = 0;
        EXPECT_FALSE(kept.deserialize(bigbuf(std::vector<word1_t>(whole.begin(), whole.begin() + n)), pos)) << n;
        EXPECT_EQ(pos, 0u) << n;
        EXPECT_EQ(fieldsof(kept), (ymd{1999, 12, 31})) << n;
    }
}

TEST_F(DateTest, DatesRoundTripThroughBothByteOrders)
{
    std::mt19937 rng(1999);
    auto pick = [&](xword_t lo, xword_t hi) { return std::uniform_int_distribution<xword_t>(lo, hi)(rng); };
    for (const byteorder_t order : {bo_big, bo_little, bo_native}) {
        packetbuf_t buf(order);
        std::vector<date_t> written;
        for (int i = 0; i < 2000; ++i) {
            const xint_t year = xint_t(pick(0, 40000)) - 20000;
            const xword_t month = pick(1, 12);
            date_t d(year, month, pick(1, date_t::getdaysinmonth(year, month)), pick(0, 23), pick(0, 59),
                     pick(0, 59), pick(0, 999));
            // The bias is drawn in whole minutes from -840 to 840, which is 14 hours to either
            // side of UTC.
            d.setbias((double(pick(0, 1680)) - 840.0) / 1440.0);
            // The random bits include 1 and 4, but setflags drops them. The flags read back can
            // therefore be compared without a mask.
            d.setflags(pick(0, 0xFFFF));
            ASSERT_TRUE(d.serialize(buf, true));
            written.push_back(d);
        }
        // Every date takes 20 bytes whatever its values, with nothing between them.
        ASSERT_EQ(buf.getsize(), 20u * written.size());
        xword_t pos = 0;
        for (const date_t& d : written) {
            date_t back;
            // One position runs through the whole buffer: each read must stop exactly where the
            // next date begins, or all later ones would fail.
            ASSERT_TRUE(back.deserialize(buf, pos));
            ASSERT_EQ(fieldsof(back), fieldsof(d));
            // The bias is compared exactly, since its eight bytes are copied and not calculated
            // again.
            ASSERT_EQ(back.getbias(), d.getbias());
            ASSERT_EQ(back.getflags(), d.getflags());
        }
    }
}

TEST(Period, ByteFormIsValueThenUnit)
{
    const period_t p(90, iv_minute);
    packetbuf_t buf(bo_big);
    ASSERT_TRUE(p.serialize(buf, true));
    EXPECT_FALSE(p.serialize(buf, false));
    // Eight bytes of value and four of unit, without flags.
    const std::vector<word1_t> golden{
        0x40, 0x56, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, // 90.0
        0x00, 0x00, 0x00, 0x07,                         // minutes
    };
    EXPECT_EQ(bytesof(buf), golden);
    period_t back;
    xword_t pos = 0;
    ASSERT_TRUE(back.deserialize(buf, pos));
    EXPECT_EQ(pos, 12u);
    EXPECT_EQ(back.getvalue(), 90.0);
    EXPECT_EQ(back.getinterval(), iv_minute);

    // Any shorter form is refused, and the target keeps its old value and unit; a value set before
    // the unit failed would show here.
    for (size_t n = 0; n < golden.size(); ++n) {
        period_t kept(3, iv_week);
        pos = 0;
        EXPECT_FALSE(kept.deserialize(bigbuf(std::vector<word1_t>(golden.begin(), golden.begin() + n)), pos)) << n;
        EXPECT_EQ(kept.getvalue(), 3.0);
        EXPECT_EQ(kept.getinterval(), iv_week);
    }
    std::vector<word1_t> unit8 = golden;
    // Byte 11 is the lowest byte of the unit in big-endian order, so this turns unit 7 into 8, one
    // past the last.
    unit8[11] = 8;
    pos = 0;
    EXPECT_FALSE(back.deserialize(bigbuf(unit8), pos)) << "no unit 8";
    std::vector<word1_t> nan = golden;
    // These two bytes set the whole exponent and the top bit of the fraction, which makes the
    // value not a number.
    nan[0] = 0x7F, nan[1] = 0xF8;
    pos = 0;
    EXPECT_FALSE(back.deserialize(bigbuf(nan), pos));
}

TEST_F(DateTest, DateLineByteFormIsThreeDates)
{
    // Three different dates, so two of them written or read in the wrong order would show.
    const date_t c(2005, 1, 1), a(2005, 2, 1), m(2005, 3, 1);
    const dateline_t line(c, a, m);
    packetbuf_t buf(bo_big);
    ASSERT_TRUE(line.serialize(buf, true));
    EXPECT_FALSE(line.serialize(buf, false));
    ASSERT_EQ(buf.getsize(), 60u);
    std::vector<word1_t> parts;
    // The expected bytes are built by writing the dates one by one, so this test does not repeat
    // their layout and checks only how they are joined.
    for (const date_t* d : {&c, &a, &m}) {
        packetbuf_t one(bo_big);
        ASSERT_TRUE(d->serialize(one, true));
        const auto b = bytesof(one);
        parts.insert(parts.end(), b.begin(), b.end());
    }
    EXPECT_EQ(bytesof(buf), parts) << "created, accessed, modified, nothing around them";

    // The target starts with the modified date in all places, so the created and accessed dates
    // must really be read to pass.
    dateline_t back(m, m, m);
    xword_t pos = 0;
    ASSERT_TRUE(back.deserialize(buf, pos));
    EXPECT_EQ(pos, 60u);
    EXPECT_EQ(back.comparewith(line), bias_t(cmp_eq));
    EXPECT_TRUE(back.getcdate() == c && back.getadate() == a);

    // Steps of 7 put cuts into each of the three 20-byte dates. At 21 bytes, for example, the
    // created date is complete and the accessed one has a single byte.
    for (size_t n = 0; n < parts.size(); n += 7) {
        dateline_t kept(m, m, m);
        pos = 0;
        EXPECT_FALSE(kept.deserialize(bigbuf(std::vector<word1_t>(parts.begin(), parts.begin() + n)), pos)) << n;
        EXPECT_EQ(pos, 0u);
        // A line that stored its dates as they were read would already hold the new created date
        // after a cut at 21 bytes.
        EXPECT_TRUE(kept.getcdate() == m && kept.getadate() == m && kept.getmdate() == m) << "all or nothing";
    }
}

} // namespace brm
