// adtdte: dates, periods and date lines, the time values of the whole system
// (file stamps, record dates, log lines, time-outs, schedules). Every date
// computation goes through the Julian day number on the proleptic Gregorian
// calendar (astronomical years: year 0 is 1 BC). The clock and the local zone
// come from the platform layer (osclock).
//
// Byte form of a date (20 bytes, each field in the buffer's byte order):
//
//   offset  size  field   meaning
//   0       8     jd      float8_t: Julian day number of the fields in the
//                         date's own zone
//   8       4     flags   xword_t: the flags word with value 4 set (value 1
//                         never written)
//   12      8     bias    float8_t: offset of the date's zone from UTC, days
//
// A reader that meets value 1 in the flags takes its own zone's bias and reads
// no bias; without value 4 the bias is 0 (UTC) and no bias is read.
//
// Byte form of a period (12 bytes): value float8_t, then unit xword_t.
// Byte form of a date line (60 bytes): created, accessed, modified dates.
#pragma once

#include "brumel/core/adtaim.h"
#include "brumel/core/adtobj.h"

namespace brm {

// Unit of a period and of date steps.
enum interval_t : int32_t {
    iv_day = 0,
    iv_hour = 1,
    iv_week = 2,
    iv_year = 3,
    iv_millisecond = 4,
    iv_month = 5,
    iv_second = 6,
    iv_minute = 7,
};

// Day of the week.
enum dow_t : int32_t {
    dow_sunday = 0,
    dow_monday = 1,
    dow_tuesday = 2,
    dow_wednesday = 3,
    dow_thursday = 4,
    dow_friday = 5,
    dow_saturday = 6,
};

// The three stamps of a date line.
enum when_t : int32_t { when_created = 0, when_accessed = 1, when_modified = 2 };

class packetbuf_t;
class period_t;
class string_t;

// A calendar date and time: broken-down fields in one zone, the zone's offset
// from UTC in days (local = UTC + bias) and a flags word. After every setter
// and constructor the fields are in range: month 1-12, day 1 to the month's
// length, hour 0-23, minute and second 0-59, millisecond 0-999. Changing the
// bias alone re-labels the fields; the make/as conversions move them so that
// the instant stays. A plain value: no shared state.
class date_t : public ordered_t<date_t> {
public:
    BRM_SELFDESC(tid_date, virtual)

    // The flag that marks a date standing for no instance (schedules).
    static constexpr xword_t flag_marked = 2;

    // A source of the UTC clock, shaped like the platform's; tests put in
    // their own to pin "now".
    using utcclock_t = bool (*)(int32_t& year, word1_t& month, word1_t& day, word1_t& hour,
                                word1_t& minute, word1_t& second, word2_t& millisecond);

    explicit date_t(xword_t flags = 0);
    date_t(double jd, xword_t flags);
    date_t(xint_t year, xword_t month, xword_t day, xword_t hour = 0, xword_t minute = 0,
           xword_t second = 0, xword_t ms = 0);
    // The ord-th weekday dow of the month at 00:00:00.000 (ord 5: the last).
    date_t(xint_t year, xword_t month, xword_t ord, dow_t dow);
    date_t(const date_t& other) = default;
    date_t(const date_t& other, double days);
    date_t(const date_t& other, const period_t& period);
    date_t(const date_t& other, xint_t n, interval_t unit);
    date_t& operator=(const date_t& other) = default;
    virtual ~date_t() = default;

    static const date_t& sample();

    // Fields.
    xint_t getyear() const { return m_year; }
    xword_t getmonth() const { return m_month; }
    xword_t getdom() const { return m_dom; }
    xword_t gethour() const { return m_hour; }
    xword_t getminute() const { return m_minute; }
    xword_t getsecond() const { return m_second; }
    xword_t getmisec() const { return m_misec; }
    xword_t getflags() const { return m_flags; }
    double getbias() const { return m_bias; }
    bool getflag(xword_t f) const { return (m_flags & f) != 0; }
    bool ismarked() const { return getflag(flag_marked); }

    double getjdno() const;
    card_t getdayage() const;
    xword_t getdayofyear() const;
    card_t getleapdays() const;
    xword_t getdaysinyear() const { return hasleapyear() ? 366 : 365; }
    xword_t getdaysinmonth() const { return getdaysinmonth(m_year, m_month); }
    bool hasleapyear() const { return isleapyear(m_year); }
    static xword_t getdaysinmonth(xint_t year, xword_t month);

    // Setters; each leaves the fields in range.
    void setdom(xword_t day);
    void sethour(xword_t hour);
    void setyear(xint_t year);
    void setmonth(xword_t month);
    void setmisec(xword_t ms);
    void setminute(xword_t minute);
    void setsecond(xword_t second);
    void setdate(xint_t year, xword_t month, xword_t day);
    void settime(xword_t minute, xword_t second, xword_t ms);
    void settime(xword_t hour, xword_t minute, xword_t second, xword_t ms);
    void setdatetime(xint_t year, xword_t month, xword_t day, xword_t hour, xword_t minute,
                     xword_t second, xword_t ms);
    void setjdno(double jd);
    void setjdno(double jd, xword_t flags);
    void setbias(double bias) { m_bias = bias; }
    void setlocalbias() { m_bias = getsystz(); }
    void setutcbias() { m_bias = 0.0; }
    // Values 1 and 4 belong to the byte form and are never stored by these.
    void setflags(xword_t flags) { m_flags = flags & ~xword_t(form_flags); }
    void setflag(xword_t f, bool on);
    void setnow(bool utc) { *this = getnow(utc); }
    void setbot() { *this = getbot(); }
    void seteot() { *this = geteot(); }

    // Order: both dates as UTC; less than one millisecond apart is equal.
    bias_t comparewith(const date_t& other) const;

    // Predicates.
    bool isutc() const { return m_bias == 0.0; }
    bool islocal() const { return m_bias == getsystz(); }
    bool haszoneof(const date_t& other) const;
    bool isbot() const { return asutc() == getbot(); }
    bool iseot() const { return asutc() == geteot(); }
    bool isepoch(bool julian) const { return asutc() == getepoch(julian); }
    bool isbetween(const date_t& lo, const date_t& hi, bool exclusive) const;
    bool haspassed() const;
    bool haselapsed(const period_t& period) const;

    // Zone conversions.
    date_t asutc() const;
    date_t aslocal() const;
    date_t aszoneof(const date_t& other) const;
    date_t& makeutc();
    date_t& makelocal();
    date_t& makezoneof(const date_t& other);

    // Arithmetic.
    void adddays(double days);
    bool addperiod(const period_t& period);
    bool addinterval(card_t n, interval_t unit);
    date_t& operator+=(double days);
    date_t& operator-=(double days);
    date_t& operator-=(const date_t& other);
    double subasdays(const date_t& other) const;
    xint_t subasinterval(const date_t& other, interval_t unit) const;
    xword_t subpastdate(const date_t& other, interval_t unit) const;
    period_t subasperiod(const date_t& other, interval_t unit) const;

    // Clock and constants. The local zone's bias is asked of the system at
    // most once a second and kept in between, shared by all threads;
    // refreshzone asks again at once (for a caller that changed TZ; it
    // raises as getsystz does), and
    // getzonerefreshes counts the times it was asked, so tests can see it.
    static double getsystz();
    static void refreshzone();
    static xword_t getzonerefreshes();
    static date_t getutcnow();
    static date_t getlocalnow();
    static date_t getbiasnow(double bias);
    static date_t getnow(bool utc);
    static date_t getnowplus(const period_t& period);
    static xword_t gettickcount();
    // The current UTC time as 17 upper-case hexadecimal digits (year 4,
    // month to second 2 each, millisecond 3), for unique names.
    static string_t gettimestamp();
    static const date_t& getbot();
    static const date_t& geteot();
    static const date_t& getepoch(bool julian);
    static double getdaysinperiod(const period_t& period);
    static period_t getperiodindays(double days, interval_t unit);
    // Replaces the UTC clock (atomically: other threads may be reading it);
    // null puts the system clock back. Returns the clock that was in use.
    static utcclock_t setutcclock(utcclock_t clock);

    // The 20-byte form (see the top of this file); false with append false.
    bool serialize(packetbuf_t& buf, bool append) const;
    // False, date and pos unchanged, on a short buffer or values no date can
    // hold (a day number outside the years of the range, a bias that is not
    // a number).
    bool deserialize(const packetbuf_t& buf, xword_t& pos);

    // Weekdays.
    dow_t getdow() const;
    dow_t getyearstartdow() const;
    dow_t getyearenddow() const;
    dow_t getmonthstartdow() const;
    dow_t getmonthenddow() const;
    static xword_t getordbydow(int32_t first, int32_t dow);
    xword_t getordinal(int32_t first) const { return getordbydow(first, getdow()); }
    static dow_t getdowbyord(int32_t first, xword_t ord);
    xword_t getdowsinyear(int32_t dow) const;
    xword_t getdowsinmonth(int32_t dow) const;
    static xword_t getweeksinyear() { return 53; }

    // Month weeks: week w is days 7w - 6 to 7w (week 5: 29 to the end).
    xword_t getweekofyear() const { return (getdayofyear() - 1) / 7 + 1; }
    xword_t getweekofmonth() const { return (m_dom - 1u) / 7 + 1; }
    xword_t getweekstartdom() const;
    xword_t getweekenddom() const;
    xword_t getweekstartdom(xword_t week) const;
    xword_t getweekenddom(xword_t week) const;
    double getweekjdno(xword_t& days) const;

    // Navigation; the time of day stays unless said otherwise.
    void setyearstart() { setdate(m_year, 1, 1); }
    void setyearend() { setdate(m_year, 12, 31); }
    void setyearstart(xint_t year) { setdate(year, 1, 1); }
    void setyearend(xint_t year) { setdate(year, 12, 31); }
    void setnextyearstart();
    void setprioryearend();
    void setyearfirst(int32_t dow) { setdate(m_year, 1, 1, dow_t(dow)); }
    void setyearlast(int32_t dow) { setdate(m_year, 12, 5, dow_t(dow)); }
    void setmonthstart() { setdom(1); }
    void setmonthend() { setdom(getdaysinmonth()); }
    void setmonthstart(xword_t month);
    void setmonthend(xword_t month);
    void setnextmonthstart();
    void setpriormonthend();
    void setmonthfirst(int32_t dow) { setdate(m_year, m_month, 1, dow_t(dow)); }
    void setmonthlast(int32_t dow) { setdate(m_year, m_month, 5, dow_t(dow)); }
    void setweekstart() { setdom(getweekstartdom()); }
    void setweekend() { setdom(getweekenddom()); }
    void setweekstart(xword_t week) { setdom(getweekstartdom(week)); }
    void setweekend(xword_t week) { setdom(getweekenddom(week)); }
    void setnextweekstart();
    void setpriorweekend();
    void setnext(int32_t dow, bool strict);
    void setprior(int32_t dow, bool strict);
    void setdate(xint_t year, xword_t month, xword_t ord, dow_t dow);
    void setdatetime(xint_t year, xword_t month, xword_t ord, dow_t dow, xword_t hour,
                     xword_t minute, xword_t second, xword_t ms);

    // Calendar rows: seven-day weeks that begin on weekday first; row 1 of a
    // row-year holds 4 January (first = Monday gives ISO 8601 weeks).
    date_t getrowstart(int32_t first) const;
    date_t getrowend(int32_t first) const;
    static xword_t getrowsingrid(int32_t first, xint_t year);
    xword_t getrow(int32_t first, xint_t& year) const;
    card_t getrowdiff(int32_t first, const date_t& other) const;
    static date_t getrowstart(int32_t first, xint_t year, xword_t row);
    static date_t getrowend(int32_t first, xint_t year, xword_t row);
    static date_t getrowdate(int32_t first, xint_t year, xword_t row, int32_t dow);

protected:
    static double julian(xint_t year, xword_t month, xword_t day, xword_t hour, xword_t minute,
                         xword_t second, xword_t ms);
    static void gregorian(double jd, xint_t& year, xword_t& month, xword_t& day, xword_t& hour,
                          xword_t& minute, xword_t& second, xword_t& ms);
    static dow_t getdowof(double jd);
    static card_t getmodulus(card_t a, card_t b);
    static double getdiff(const date_t& a, const date_t& b, interval_t unit);
    static void getutctime(xint_t& year, xword_t& month, xword_t& day, xword_t& hour,
                           xword_t& minute, xword_t& second, xword_t& ms);
    static bool isleapyear(xint_t year);
    void ensurevalid();

private:
    // Flag values with a meaning only in the byte form.
    static constexpr xword_t form_flags = 1 | 4;

    // The civil day number of the date fields (floor(jd + 0.5)), exact.
    card_t daynumber() const;
    // Julian day number of a minus that of b, from the exact day numbers and
    // milliseconds of the day, so that whole hours give whole hours.
    static double daysbetween(const date_t& a, const date_t& b);
    // Stores fields already known to be in range.
    void setfields(xint_t year, xword_t month, xword_t day, xword_t hour, xword_t minute,
                   xword_t second, xword_t ms);

    word1_t m_dom = 1;
    word1_t m_hour = 0;
    word1_t m_month = 1;
    word1_t m_minute = 0;
    word1_t m_second = 0;
    word2_t m_misec = 0;
    xint_t m_year = 0;
    xword_t m_flags = 0;
    double m_bias = 0.0; // days; local time = UTC + bias
};

date_t operator+(const date_t& d, double days);
date_t operator+(double days, const date_t& d);
date_t operator-(const date_t& d, double days);
double operator-(const date_t& a, const date_t& b);

// A length of time: a real amount in one unit. Units convert through days;
// months and years have no fixed length and count as 0 days.
class period_t : public ordered_t<period_t> {
public:
    BRM_SELFDESC(tid_period, virtual)

    period_t() = default;
    period_t(double value, interval_t unit) : m_value(value), m_unit(unit) {}
    period_t(const period_t& other) = default;
    period_t(const period_t& other, interval_t unit);
    period_t& operator=(const period_t& other) = default;
    virtual ~period_t() = default;

    static const period_t& sample();

    double getvalue() const { return m_value; }
    void setvalue(double v) { m_value = v; }
    interval_t getinterval() const { return m_unit; }
    void setinterval(interval_t unit) { m_unit = unit; }
    void setperiod(double value, interval_t unit)
    {
        m_value = value;
        m_unit = unit;
    }
    double getvalueas(interval_t unit) const { return period_t(*this, unit).m_value; }
    void cvt(interval_t unit);
    void negate() { m_value = -m_value; }
    void add(const period_t& other);
    void sub(const period_t& other);
    period_t& operator+=(const period_t& other);
    period_t& operator-=(const period_t& other);

    // Whole units apart: the difference, in this period's unit, truncated
    // toward zero, gives the order.
    bias_t comparewith(const period_t& other) const;

    bool serialize(packetbuf_t& buf, bool append) const;
    // False, period and pos unchanged, on a short buffer, a unit outside
    // 0-7 or a value that is not a finite number.
    bool deserialize(const packetbuf_t& buf, xword_t& pos);

private:
    double m_value = 0.0;
    interval_t m_unit = iv_day;
};

period_t operator+(const period_t& a, const period_t& b);
period_t operator-(const period_t& a, const period_t& b);

// The created, accessed and modified stamps of a file or a stored record.
class dateline_t {
public:
    BRM_SELFDESC(tid_dateline, plain)

    // All three stamps are one reading of the UTC clock.
    dateline_t();
    dateline_t(const date_t& created, const date_t& accessed, const date_t& modified);
    dateline_t(const dateline_t& other) = default;
    dateline_t& operator=(const dateline_t& other) = default;
    virtual ~dateline_t() = default;

    static const dateline_t& sample();

    const date_t& getcdate() const { return m_created; }
    const date_t& getadate() const { return m_accessed; }
    const date_t& getmdate() const { return m_modified; }
    const date_t& getdate(int32_t when) const;
    void getdates(date_t& created, date_t& accessed, date_t& modified) const;
    void setcdate(const date_t& d) { m_created = d; }
    void setadate(const date_t& d) { m_accessed = d; }
    void setmdate(const date_t& d) { m_modified = d; }
    void setdate(const date_t& d, int32_t when);
    void setdates(const date_t& created, const date_t& accessed, const date_t& modified);
    void setcreatednow() { m_created = date_t::getnow(true); }
    void setaccessednow() { m_accessed = date_t::getnow(true); }
    void setmodifiednow() { m_modified = date_t::getnow(true); }
    void setcreatedbot() { m_created = date_t::getbot(); }
    void setaccessedbot() { m_accessed = date_t::getbot(); }
    void setmodifiedbot() { m_modified = date_t::getbot(); }

    bias_t comparedate(int32_t w1, int32_t w2) const;
    bool hasbias(int32_t w1, int32_t w2, const bias_t& bias) const { return comparedate(w1, w2) == bias; }
    // Raises 0x8000000E unless hasbias.
    void chkhasbias(int32_t w1, int32_t w2, const bias_t& bias) const;
    const date_t& getmaximum(bool withaccessed, bool withmodified) const;
    const date_t& getminimum(bool withaccessed, bool withmodified) const;

    // Modified dates first, then accessed, then created.
    bias_t comparewith(const dateline_t& other) const;

    bool serialize(packetbuf_t& buf, bool append) const;
    // All three dates or nothing.
    bool deserialize(const packetbuf_t& buf, xword_t& pos);

private:
    date_t m_created;
    date_t m_accessed;
    date_t m_modified;
};

} // namespace brm
