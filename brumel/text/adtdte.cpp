// adtdte: dates: Julian day numbers, fields, zones, arithmetic and the clock.
// The weekday, week and calendar-row operations are in adtdte.cal.cpp, periods
// and date lines in adtdte.per.cpp.
#include "brumel/text/adtdte.h"
#include "brumel/containers/adtnst.h"
#include "brumel/core/adtpkt.h"
#include "brumel/containers/adtstr.h"
#include "brumel/platform/osclock.h"
#include "brumel/platform/osthrkeep.h"

#include <atomic>
#include <cmath>
#include <limits>

namespace brm {

namespace {

// Days before each month in a year that starts on 1 March, by month number
// (index 1 January ... 12 December).
constexpr double days_before[13] = {0, 306, 337, 0, 31, 61, 92, 122, 153, 184, 214, 245, 275};
// The same in March order (index 0 March ... 11 February).
constexpr card_t days_before_march[12] = {0, 31, 61, 92, 122, 153, 184, 214, 245, 275, 306, 337};
constexpr xword_t month_length[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

constexpr double ms_per_day = 86400000.0;
// One millisecond in days, to ten significant digits: closer dates are equal.
constexpr double equal_days = 1.157407407e-8;

constexpr xint_t year_min = -2147483647;
constexpr xint_t year_max = 2147483647;

// The UTC clock hook; null means the system clock.
std::atomic<date_t::utcclock_t> utcclock{nullptr};

// The local zone's bias as last asked of the system, and when (milliseconds
// of uptime). Readers on any thread take the kept bias while it is younger
// than zone_maxage; a reader that finds it older asks again. Threads that
// ask at once each store an answer that was true when asked and the last
// one stays, so no lock is needed.
constexpr ucard_t zone_maxage = 1000;

struct zonecache_s {
    std::atomic<double> bias{0.0};
    std::atomic<ucard_t> askedat{0};
    std::atomic<bool> asked{false};
    std::atomic<xword_t> refreshes{0};
};

zonecache_s& zonecache()
{
    static zonecache_s cache;
    return cache;
}

ucard_t uptime()
{
    ucard_t now = 0;
    os_getuptime(now);
    return now;
}

// Asks the system for the bias and keeps it; false when the system cannot
// tell its zone.
bool askzone(double& bias)
{
    const ucard_t now = uptime();
    if (!os_gettzbias(bias))
        return false;
    zonecache_s& c = zonecache();
    c.bias.store(bias, std::memory_order_relaxed);
    c.askedat.store(now, std::memory_order_relaxed);
    c.asked.store(true, std::memory_order_release);
    c.refreshes.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// The kept bias while it is young enough, else asked afresh.
bool localzone(double& bias)
{
    const zonecache_s& c = zonecache();
    if (c.asked.load(std::memory_order_acquire) &&
        uptime() - c.askedat.load(std::memory_order_relaxed) < zone_maxage) {
        bias = c.bias.load(std::memory_order_relaxed);
        return true;
    }
    return askzone(bias);
}

// Flag values of the byte form: the bias follows (4), the reader takes its
// own zone's bias (1).
constexpr xword_t form_hasbias = 4;
constexpr xword_t form_readerbias = 1;

card_t floordiv(card_t a, card_t b)
{
    const card_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

xint_t clampyear(card_t year)
{
    if (year < year_min)
        return year_min;
    if (year > year_max)
        return year_max;
    return xint_t(year);
}

// A double truncated toward zero into 32 bits, saturating.
card_t truncate32(double v, card_t lo, card_t hi)
{
    if (std::isnan(v))
        return 0;
    if (v <= double(lo))
        return lo;
    if (v >= double(hi))
        return hi;
    return card_t(v);
}

} // namespace

// ---- construction

date_t::date_t(xword_t flags) : m_flags(flags), m_bias(getsystz()) {}

date_t::date_t(double jd, xword_t flags) : m_flags(flags), m_bias(getsystz()) { setjdno(jd); }

date_t::date_t(xint_t year, xword_t month, xword_t day, xword_t hour, xword_t minute,
               xword_t second, xword_t ms)
    : m_bias(getsystz())
{
    setdatetime(year, month, day, hour, minute, second, ms);
}

date_t::date_t(xint_t year, xword_t month, xword_t ord, dow_t dow) : m_bias(getsystz())
{
    setdatetime(year, month, ord, dow, 0, 0, 0, 0);
}

date_t::date_t(const date_t& other, double days) : date_t(other) { adddays(days); }

date_t::date_t(const date_t& other, const period_t& period) : date_t(other) { addperiod(period); }

date_t::date_t(const date_t& other, xint_t n, interval_t unit) : date_t(other)
{
    addinterval(n, unit);
}

const date_t& date_t::sample()
{
    // A default date is in the zone in force when it is made, as date_t()
    // is; one kept from the first call would carry that call's zone into
    // every later default. Each thread has its own, so the refresh of the
    // bias races with no reader.
    date_t& s = threadkeep_tt<date_t>::mine();
    s.m_bias = getsystz();
    return s;
}

// ---- Julian day numbers

bool date_t::isleapyear(xint_t year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

xword_t date_t::getdaysinmonth(xint_t year, xword_t month)
{
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && isleapyear(year) ? 29 : month_length[month];
}

double date_t::julian(xint_t year, xword_t month, xword_t day, xword_t hour, xword_t minute,
                      xword_t second, xword_t ms)
{
    const double y = month <= 2 ? double(year) - 1.0 : double(year);
    const double t = double(ms) / 1000.0 + double(hour) * 3600.0 + double(minute) * 60.0 + double(second);
    const double leap = std::floor(y / 4.0) - std::floor(y / 100.0) + std::floor(y / 400.0);
    // The whole part first, exactly; the day fraction is added once.
    const double whole = 365.0 * y + days_before[month < 13 ? month : 0] + double(day) + leap + 1721118.5;
    return whole + t / 86400.0;
}

void date_t::gregorian(double jd, xint_t& year, xword_t& month, xword_t& day, xword_t& hour,
                       xword_t& minute, xword_t& second, xword_t& ms)
{
    // The Julian day numbers of the first and the last millisecond of the
    // years a date can hold; anything outside (or not a number) is pinned.
    static const double lowest = julian(year_min, 1, 1, 0, 0, 0, 0);
    static const double highest = julian(year_max, 12, 31, 23, 59, 59, 999);
    if (!(jd >= lowest))
        jd = lowest;
    if (jd > highest)
        jd = highest;

    const double j = jd - 1721118.5;
    double z = std::floor(j);
    // The time of day, rounded to the millisecond; a day's worth carries.
    card_t msday = std::llround((j - z) * ms_per_day);
    if (msday >= card_t(ms_per_day)) {
        msday -= card_t(ms_per_day);
        z += 1.0;
    }
    const double a = z - 0.25;
    const double c = std::floor(a / 36524.25);
    const double g = c - std::floor(c / 4.0);
    const double y = std::floor((a + g) / 365.25);
    const card_t d = card_t(z + g - std::floor(365.25 * y));
    card_t m = (5 * d + 456) / 153;
    day = xword_t(d - days_before_march[m - 3]);
    card_t yy = card_t(y);
    if (m > 12) {
        yy += 1;
        m -= 12;
    }
    year = clampyear(yy);
    month = xword_t(m);
    hour = xword_t(msday / 3600000);
    minute = xword_t(msday / 60000 % 60);
    second = xword_t(msday / 1000 % 60);
    ms = xword_t(msday % 1000);
}

double date_t::getjdno() const
{
    return julian(m_year, m_month, m_dom, m_hour, m_minute, m_second, m_misec);
}

card_t date_t::daynumber() const
{
    // Midnight's Julian day number ends in .5 and is exact in a double.
    return card_t(julian(m_year, m_month, m_dom, 0, 0, 0, 0) + 0.5);
}

card_t date_t::getdayage() const { return daynumber(); }

double date_t::daysbetween(const date_t& a, const date_t& b)
{
    auto msofday = [](const date_t& d) {
        return ((card_t(d.m_hour) * 60 + d.m_minute) * 60 + d.m_second) * 1000 + d.m_misec;
    };
    return double(a.daynumber() - b.daynumber()) + double(msofday(a) - msofday(b)) / ms_per_day;
}

xword_t date_t::getdayofyear() const
{
    return xword_t(daynumber() - card_t(julian(m_year, 1, 1, 0, 0, 0, 0) + 0.5) + 1);
}

card_t date_t::getleapdays() const
{
    const card_t y = m_year;
    return floordiv(y, 4) - floordiv(y, 100) + floordiv(y, 400);
}

// ---- setters

void date_t::setfields(xint_t year, xword_t month, xword_t day, xword_t hour, xword_t minute,
                       xword_t second, xword_t ms)
{
    m_year = year;
    m_month = word1_t(month);
    m_dom = word1_t(day);
    m_hour = word1_t(hour);
    m_minute = word1_t(minute);
    m_second = word1_t(second);
    m_misec = word2_t(ms);
}

void date_t::ensurevalid()
{
    if (m_month == 0)
        m_month = 1;
    if (m_month > 12)
        m_month = 12;
    if (m_dom == 0)
        m_dom = 1;
    const xword_t length = getdaysinmonth();
    if (m_dom > length)
        m_dom = word1_t(length);
    if (m_hour > 23)
        m_hour = 23;
    if (m_minute > 59)
        m_minute = 59;
    if (m_second > 59)
        m_second = 59;
    if (m_misec > 999)
        m_misec = 999;
}

void date_t::setdatetime(xint_t year, xword_t month, xword_t day, xword_t hour, xword_t minute,
                         xword_t second, xword_t ms)
{
    // Values too wide for their fields are cut to the field's largest value
    // first, so they clamp as ensurevalid clamps them instead of wrapping.
    auto byte = [](xword_t v) { return v > 255 ? 255u : v; };
    setfields(year, byte(month), byte(day), byte(hour), byte(minute), byte(second),
              ms > 65535 ? 65535u : ms);
    ensurevalid();
}

void date_t::setdom(xword_t day)
{
    setdatetime(m_year, m_month, day, m_hour, m_minute, m_second, m_misec);
}

void date_t::sethour(xword_t hour)
{
    setdatetime(m_year, m_month, m_dom, hour, m_minute, m_second, m_misec);
}

void date_t::setyear(xint_t year)
{
    setdatetime(year, m_month, m_dom, m_hour, m_minute, m_second, m_misec);
}

void date_t::setmonth(xword_t month)
{
    setdatetime(m_year, month, m_dom, m_hour, m_minute, m_second, m_misec);
}

void date_t::setmisec(xword_t ms)
{
    setdatetime(m_year, m_month, m_dom, m_hour, m_minute, m_second, ms);
}

void date_t::setminute(xword_t minute)
{
    setdatetime(m_year, m_month, m_dom, m_hour, minute, m_second, m_misec);
}

void date_t::setsecond(xword_t second)
{
    setdatetime(m_year, m_month, m_dom, m_hour, m_minute, second, m_misec);
}

void date_t::setdate(xint_t year, xword_t month, xword_t day)
{
    setdatetime(year, month, day, m_hour, m_minute, m_second, m_misec);
}

void date_t::settime(xword_t minute, xword_t second, xword_t ms)
{
    setdatetime(m_year, m_month, m_dom, m_hour, minute, second, ms);
}

void date_t::settime(xword_t hour, xword_t minute, xword_t second, xword_t ms)
{
    setdatetime(m_year, m_month, m_dom, hour, minute, second, ms);
}

void date_t::setjdno(double jd)
{
    xint_t year;
    xword_t month, day, hour, minute, second, ms;
    gregorian(jd, year, month, day, hour, minute, second, ms);
    setfields(year, month, day, hour, minute, second, ms);
}

void date_t::setjdno(double jd, xword_t flags)
{
    setjdno(jd);
    setflags(flags);
}

void date_t::setflag(xword_t f, bool on)
{
    f &= ~form_flags;
    if (on)
        m_flags |= f;
    else
        m_flags &= ~f;
}

// ---- comparison and predicates

bias_t date_t::comparewith(const date_t& other) const
{
    const double d = asutc().getjdno() - other.asutc().getjdno();
    if (d > equal_days)
        return cmp_gt;
    if (d < -equal_days)
        return cmp_lt;
    return cmp_eq;
}

bool date_t::haszoneof(const date_t& other) const
{
    return other.islocal() ? islocal() : isutc();
}

bool date_t::isbetween(const date_t& lo, const date_t& hi, bool exclusive) const
{
    const double x = asutc().getjdno();
    const double l = lo.asutc().getjdno();
    const double h = hi.asutc().getjdno();
    return exclusive ? (l < x && x < h) : (l <= x && x <= h);
}

bool date_t::haspassed() const { return getnow(true) > *this; }

bool date_t::haselapsed(const period_t& period) const
{
    return period.getvalue() <= getnow(true).subasperiod(*this, period.getinterval()).getvalue();
}

// ---- zones

date_t& date_t::makeutc()
{
    adddays(-m_bias);
    m_bias = 0.0;
    return *this;
}

date_t& date_t::makelocal()
{
    makeutc();
    m_bias = getsystz();
    adddays(m_bias);
    return *this;
}

date_t& date_t::makezoneof(const date_t& other)
{
    const double bias = other.m_bias;
    makeutc();
    m_bias = bias;
    adddays(m_bias);
    return *this;
}

date_t date_t::asutc() const
{
    date_t d(*this);
    if (!isutc())
        d.makeutc();
    return d;
}

date_t date_t::aslocal() const
{
    date_t d(*this);
    if (!islocal())
        d.makelocal();
    return d;
}

date_t date_t::aszoneof(const date_t& other) const
{
    return other.islocal() ? aslocal() : asutc();
}

// ---- arithmetic

card_t date_t::getmodulus(card_t a, card_t b)
{
    const card_t r = a % b;
    return r < 0 ? r + b : r;
}

void date_t::adddays(double days) { setjdno(getjdno() + days); }

bool date_t::addperiod(const period_t& period)
{
    adddays(getdaysinperiod(period));
    return true;
}

bool date_t::addinterval(card_t n, interval_t unit)
{
    // One carrying step: the field moves by n within its base and the carry
    // goes to the next larger unit.
    auto carry = [&](card_t field, card_t base, interval_t up, auto store) {
        const card_t v = field + n;
        const card_t kept = getmodulus(v, base);
        const card_t over = (v - kept) / base;
        if (over != 0) {
            if (up == iv_day)
                adddays(double(over));
            else
                addinterval(over, up);
        }
        store(kept);
    };
    switch (unit) {
    case iv_day:
        adddays(double(n));
        break;
    case iv_week:
        adddays(7.0 * double(n));
        break;
    case iv_hour:
        carry(m_hour, 24, iv_day, [this](card_t v) { m_hour = word1_t(v); });
        break;
    case iv_minute:
        carry(m_minute, 60, iv_hour, [this](card_t v) { m_minute = word1_t(v); });
        break;
    case iv_second:
        carry(m_second, 60, iv_minute, [this](card_t v) { m_second = word1_t(v); });
        break;
    case iv_millisecond:
        carry(m_misec, 1000, iv_second, [this](card_t v) { m_misec = word2_t(v); });
        break;
    case iv_year:
        m_year = clampyear(card_t(m_year) + n);
        ensurevalid();
        break;
    case iv_month: {
        // Far from the range ends this never saturates; near them the year
        // is pinned to the range.
        const card_t total = card_t(m_year) * 12 + (m_month - 1) + n;
        m_year = clampyear(floordiv(total, 12));
        m_month = word1_t(getmodulus(total, 12) + 1);
        ensurevalid();
        break;
    }
    default:
        BRM_RAISE(err::failed);
    }
    return true;
}

date_t& date_t::operator+=(double days)
{
    adddays(days);
    return *this;
}

date_t& date_t::operator-=(double days)
{
    adddays(-days);
    return *this;
}

date_t& date_t::operator-=(const date_t& other)
{
    setjdno(getjdno() - other.aszoneof(*this).getjdno());
    return *this;
}

date_t operator+(const date_t& d, double days) { return date_t(d, days); }

date_t operator+(double days, const date_t& d) { return date_t(d, days); }

date_t operator-(const date_t& d, double days) { return date_t(d, -days); }

double operator-(const date_t& a, const date_t& b) { return a.subasdays(b.aszoneof(a)); }

double date_t::subasdays(const date_t& other) const { return daysbetween(aszoneof(other), other); }

double date_t::getdiff(const date_t& a, const date_t& b, interval_t unit)
{
    const date_t ua = a.asutc();
    const date_t ub = b.asutc();
    // Boundaries crossed, counted from the fields so that a date exactly on
    // a boundary is never taken for the moment before it.
    const double days = double(ua.daynumber() - ub.daynumber());
    const double hours = days * 24.0 + (double(ua.m_hour) - double(ub.m_hour));
    const double minutes = hours * 60.0 + (double(ua.m_minute) - double(ub.m_minute));
    const double seconds = minutes * 60.0 + (double(ua.m_second) - double(ub.m_second));
    switch (unit) {
    case iv_day:
        return daysbetween(ua, ub);
    case iv_week:
        return daysbetween(ua, ub) / 7.0;
    case iv_hour:
        return hours;
    case iv_minute:
        return minutes;
    case iv_second:
        return seconds;
    case iv_millisecond:
        return seconds * 1000.0 + (double(ua.m_misec) - double(ub.m_misec));
    case iv_year:
        return double(ua.m_year) - double(ub.m_year);
    case iv_month:
        return 12.0 * (double(ua.m_year) - double(ub.m_year)) + (double(ua.m_month) - double(ub.m_month));
    default:
        BRM_RAISE(err::failed);
    }
}

xint_t date_t::subasinterval(const date_t& other, interval_t unit) const
{
    return xint_t(truncate32(getdiff(*this, other, unit), std::numeric_limits<xint_t>::min(),
                             std::numeric_limits<xint_t>::max()));
}

xword_t date_t::subpastdate(const date_t& other, interval_t unit) const
{
    const double d = getdiff(*this, other, unit);
    if (!(d >= 0.0))
        return 0;
    return xword_t(truncate32(d, 0, std::numeric_limits<xword_t>::max()));
}

period_t date_t::subasperiod(const date_t& other, interval_t unit) const
{
    return getperiodindays(subasdays(other), unit);
}

double date_t::getdaysinperiod(const period_t& period)
{
    const double v = period.getvalue();
    switch (period.getinterval()) {
    case iv_day:
        return v;
    case iv_hour:
        return v / 24.0;
    case iv_week:
        return 7.0 * v;
    case iv_millisecond:
        return v / ms_per_day;
    case iv_second:
        return v / 86400.0;
    case iv_minute:
        return v / 1440.0;
    case iv_year:
    case iv_month:
        return 0.0;
    default:
        BRM_RAISE(err::failed);
    }
}

period_t date_t::getperiodindays(double days, interval_t unit)
{
    switch (unit) {
    case iv_day:
        return period_t(days, unit);
    case iv_hour:
        return period_t(24.0 * days, unit);
    case iv_week:
        return period_t(days / 7.0, unit);
    case iv_millisecond:
        return period_t(ms_per_day * days, unit);
    case iv_second:
        return period_t(86400.0 * days, unit);
    case iv_minute:
        return period_t(1440.0 * days, unit);
    case iv_year:
    case iv_month: {
        // Whole years and months by the Gregorian cycle count of gregorian().
        const double a = days - 0.25;
        const double c = std::floor(a / 36524.25);
        const double g = c - std::floor(c / 4.0);
        const double y = std::floor((a + g) / 365.25);
        if (unit == iv_year)
            return period_t(y, unit);
        const double d = days + g - std::floor(365.25 * y);
        return period_t(12.0 * y + std::floor(12.0 * d / 365.25), unit);
    }
    default:
        BRM_RAISE(err::failed);
    }
}

// ---- byte form

bool date_t::serialize(packetbuf_t& buf, bool append) const
{
    if (!append)
        return false;
    const double jd = getjdno();
    // Value 1 would tell the reader to skip the bias that follows; the form
    // written is always the one with the bias.
    const xword_t flags = (m_flags & ~form_readerbias) | form_hasbias;
    packetbuf_t out(buf.getorder(), buf.isvalid());
    if (!out.packfrom(rvalue_t(&jd, tid_float8), true) || !out.packfrom(rvalue_t(&flags, tid_xword), true) ||
        !out.packfrom(rvalue_t(&m_bias, tid_float8), true))
        return false;
    buf.injectbuf(out, true);
    return true;
}

bool date_t::deserialize(const packetbuf_t& buf, xword_t& pos)
{
    static const double lowest = julian(year_min, 1, 1, 0, 0, 0, 0);
    static const double highest = julian(year_max, 12, 31, 23, 59, 59, 999);
    xword_t p = pos;
    double jd = 0.0, bias = 0.0;
    xword_t flags = 0;
    if (!buf.unpackinto(lvalue_t(&jd, tid_float8), p) || !buf.unpackinto(lvalue_t(&flags, tid_xword), p))
        return false;
    if (flags & form_readerbias) {
        double local = 0.0;
        if (!localzone(local))
            return false;
        bias = local;
    } else if (flags & form_hasbias) {
        if (!buf.unpackinto(lvalue_t(&bias, tid_float8), p))
            return false;
    }
    if (!(jd >= lowest && jd <= highest) || !std::isfinite(bias))
        return false;
    setjdno(jd);
    setflags(flags);
    m_bias = bias;
    pos = p;
    return true;
}

// ---- clock

date_t::utcclock_t date_t::setutcclock(utcclock_t clock)
{
    const utcclock_t old = utcclock.exchange(clock);
    return old ? old : os_getutctime;
}

double date_t::getsystz()
{
    double bias = 0.0;
    if (!localzone(bias))
        BRM_RAISE(err::failed);
    return bias;
}

void date_t::refreshzone()
{
    double bias = 0.0;
    if (!askzone(bias))
        BRM_RAISE(err::failed);
}

xword_t date_t::getzonerefreshes() { return zonecache().refreshes.load(std::memory_order_relaxed); }

void date_t::getutctime(xint_t& year, xword_t& month, xword_t& day, xword_t& hour,
                        xword_t& minute, xword_t& second, xword_t& ms)
{
    int32_t y = 0;
    word1_t mo = 0, d = 0, h = 0, mi = 0, s = 0;
    word2_t m = 0;
    const utcclock_t hook = utcclock.load();
    const utcclock_t clock = hook ? hook : os_getutctime;
    if (!clock(y, mo, d, h, mi, s, m))
        BRM_RAISE(err::failed);
    year = y;
    month = mo;
    day = d;
    hour = h;
    minute = mi;
    second = s;
    ms = m;
}

date_t date_t::getbiasnow(double bias)
{
    xint_t year;
    xword_t month, day, hour, minute, second, ms;
    getutctime(year, month, day, hour, minute, second, ms);
    date_t d(year, month, day, hour, minute, second, ms);
    d.adddays(bias);
    d.m_bias = bias;
    return d;
}

date_t date_t::getutcnow() { return getbiasnow(0.0); }

date_t date_t::getlocalnow() { return getbiasnow(getsystz()); }

date_t date_t::getnow(bool utc) { return utc ? getutcnow() : getlocalnow(); }

date_t date_t::getnowplus(const period_t& period) { return date_t(getnow(true), period); }

xword_t date_t::gettickcount()
{
    const date_t now = getnow(true);
    date_t midnight(now);
    midnight.settime(0, 0, 0, 0);
    return xword_t(now.subasinterval(midnight, iv_millisecond));
}

string_t date_t::gettimestamp()
{
    const date_t now = getnow(true);
    const struct {
        xword_t value;
        xword_t digits;
    } parts[] = {{xword_t(now.m_year), 4}, {now.m_month, 2},  {now.m_dom, 2}, {now.m_hour, 2},
                 {now.m_minute, 2},        {now.m_second, 2}, {now.m_misec, 3}};
    string_t stamp;
    nstring_t number;
    for (const auto& p : parts)
        stamp.append(number.fmti(xint_t(p.value), nso_X, p.digits));
    return stamp;
}

const date_t& date_t::getbot()
{
    static const date_t bot(year_min, 1, 1);
    return bot;
}

const date_t& date_t::geteot()
{
    static const date_t eot(year_max, 12, 31);
    return eot;
}

const date_t& date_t::getepoch(bool julian)
{
    static const date_t epoch(0.0, 0);
    return julian ? epoch : sample();
}

} // namespace brm
