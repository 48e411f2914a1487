// adtdte: weekdays, month weeks, navigation to the start and end of weeks,
// months and years, and calendar rows (weeks beginning on any weekday,
// numbered through the row-year as ISO 8601 numbers weeks). These read and
// set the date fields only; the bias and the flags never change.
#include "brumel/text/adtdte.h"

#include <cmath>

namespace brm {

namespace {

// The % operator keeps the sign of the dividend, so a negative remainder is lifted into 0-6: -1
// gives 6.
int32_t mod7(card_t v)
{
    const card_t r = v % 7;
    return int32_t(r < 0 ? r + 7 : r);
}

} // namespace

// ---- weekdays

dow_t date_t::getdowof(double jd) { return dow_t(mod7(card_t(std::floor(jd + 1.5)))); }

// Weekday 0 is Sunday: 1 January 2000 has day number 2451545, and 2451546 mod 7 is 6, a Saturday.
dow_t date_t::getdow() const { return dow_t(mod7(daynumber() + 1)); }

dow_t date_t::getyearstartdow() const
{
    date_t d(*this);
    d.setdate(m_year, 1, 1);
    return d.getdow();
}

dow_t date_t::getyearenddow() const
{
    date_t d(*this);
    d.setdate(m_year, 12, 31);
    return d.getdow();
}

dow_t date_t::getmonthstartdow() const
{
    date_t d(*this);
    d.setdom(1);
    return d.getdow();
}

dow_t date_t::getmonthenddow() const
{
    date_t d(*this);
    d.setdom(getdaysinmonth());
    return d.getdow();
}

// Position 1-7 of a weekday in a week that begins on first. With first 1 (Monday), Sunday (0)
// gives mod7(6) + 1 = 7; getdowbyord() is the inverse.
xword_t date_t::getordbydow(int32_t first, int32_t dow)
{
    return xword_t(mod7(card_t(dow) - first + 7) + 1);
}

dow_t date_t::getdowbyord(int32_t first, xword_t ord)
{
    if (ord == 0 || ord > 7)
        BRM_RAISE(err::bounds);
    return dow_t(mod7(card_t(ord) + first - 1));
}

xword_t date_t::getdowsinyear(int32_t dow) const
{
    // Day of the year on which the weekday first falls, 1-7. In 365 days a first of 1 gives 364 /
    // 7 + 1 = 53, a first of 2 gives 52.
    const xword_t first = xword_t(mod7(card_t(dow) - getyearstartdow()) + 1);
    return (getdaysinyear() - first) / 7 + 1;
}

xword_t date_t::getdowsinmonth(int32_t dow) const
{
    const xword_t first = xword_t(mod7(card_t(dow) - getmonthstartdow()) + 1);
    return (getdaysinmonth() - first) / 7 + 1;
}

// ---- month weeks

xword_t date_t::getweekstartdom() const
{
    // Month weeks are blocks counted from the 1st, whatever its weekday, so they start on 1, 8,
    // 15, 22 and 29. The 17th is two weekdays past the 1st and gives 15.
    return m_dom - xword_t(mod7(card_t(getdow()) - getmonthstartdow()));
}

xword_t date_t::getweekenddom() const
{
    const xword_t end = getweekstartdom() + 6;
    const xword_t length = getdaysinmonth();
    return end < length ? end : length;
}

xword_t date_t::getweekstartdom(xword_t week) const
{
    if (week == 0 || week > 5)
        BRM_RAISE(err::bounds);
    const xword_t start = 7 * week - 6;
    // In a 28-day month week 5 would start on the 29th; it falls back to 22, so week 5 reads as
    // week 4.
    return start > getdaysinmonth() ? start - 7 : start;
}

xword_t date_t::getweekenddom(xword_t week) const
{
    if (week == 0 || week > 5)
        BRM_RAISE(err::bounds);
    const xword_t end = 7 * week;
    const xword_t length = getdaysinmonth();
    return end < length ? end : length;
}

double date_t::getweekjdno(xword_t& days) const
{
    const xword_t start = getweekstartdom();
    days = m_dom - start;
    return julian(m_year, m_month, start, 0, 0, 0, 0);
}

// ---- navigation

void date_t::setnextyearstart()
{
    addinterval(1, iv_year);
    setdate(m_year, 1, 1);
}

void date_t::setprioryearend()
{
    addinterval(-1, iv_year);
    setdate(m_year, 12, 31);
}

void date_t::setmonthstart(xword_t month)
{
    setmonth(month);
    setdom(1);
}

void date_t::setmonthend(xword_t month)
{
    setmonth(month);
    // The month must be set first, since its length is read from the fields just stored.
    setdom(getdaysinmonth());
}

void date_t::setnextmonthstart()
{
    // The month step clamps the day instead of spilling over: 31 January moves into February, not
    // March.
    addinterval(1, iv_month);
    setdom(1);
}

void date_t::setpriormonthend()
{
    addinterval(-1, iv_month);
    setdom(getdaysinmonth());
}

void date_t::setnextweekstart()
{
    addinterval(1, iv_week);
    setweekstart();
}

void date_t::setpriorweekend()
{
    addinterval(-1, iv_week);
    setweekend();
}

// Moves forward 0-6 days to the weekday. A date already on it stays put, or moves a full week when
// strict.
void date_t::setnext(int32_t dow, bool strict)
{
    int32_t n = mod7(card_t(dow) - getdow() + 7);
    if (n == 0 && strict)
        n = 7;
    if (n != 0)
        adddays(n);
}

void date_t::setprior(int32_t dow, bool strict)
{
    int32_t n = mod7(card_t(getdow()) - dow + 7);
    if (n == 0 && strict)
        n = 7;
    if (n != 0)
        adddays(-n);
}

void date_t::setdate(xint_t year, xword_t month, xword_t ord, dow_t dow)
{
    if (ord == 0)
        ord = 1;
    if (ord > 5)
        ord = 5;
    // The 1st is stored first because getdow() and getdaysinmonth() below read the fields.
    setdate(year, month, 1);
    // If the 1st is a Saturday (6), the second Monday is 7 * 2 - 6 + 2 = 10. A missing fifth
    // occurrence becomes the last one; the largest value, 35, drops to 28, so one step back is
    // enough.
    xword_t day = 7 * ord - 6 + xword_t(mod7(card_t(dow) - getdow() + 7));
    if (day > getdaysinmonth())
        day -= 7;
    setdom(day);
}

void date_t::setdatetime(xint_t year, xword_t month, xword_t ord, dow_t dow, xword_t hour,
                         xword_t minute, xword_t second, xword_t ms)
{
    setdate(year, month, ord, dow);
    settime(hour, minute, second, ms);
}

// ---- calendar rows

date_t date_t::getrowstart(int32_t first) const
{
    return date_t(*this, -double(getordinal(first) - 1));
}

date_t date_t::getrowend(int32_t first) const
{
    return date_t(*this, double(7 - getordinal(first)));
}

xword_t date_t::getrowsingrid(int32_t first, xint_t year)
{
    date_t jan1(sample());
    jan1.setdate(year, 1, 1);
    const xword_t o = getordbydow(first, jan1.getdow());
    // A row belongs to the year that holds its fourth day. A year has 53 such days when 1 January
    // is itself a fourth day, or is a third day in a leap year.
    return (o == 4 || (o == 3 && isleapyear(year))) ? 53 : 52;
}

// Returns the row number and sets year to the row-year, which can differ from the date's own year
// near either end.
xword_t date_t::getrow(int32_t first, xint_t& year) const
{
    year = m_year;
    // 4 January in this date's own zone, so that the comparisons below
    // compare fields with fields.
    date_t jan4(*this);
    // Midnight matters: a date early on the first day of row one must not compare as before it.
    jan4.setdatetime(m_year, 1, 4, 0, 0, 0, 0);
    const date_t start = getrowstart(first);
    date_t rowone = jan4.getrowstart(first);
    card_t extra = 1;
    if (jan4.getordinal(first) <= 4) {
        if (*this < rowone) {
            // With Monday rows, 1 January 2021 lies before row one, which starts on 4 January, and
            // so gets row 53 of 2020.
            year -= 1;
            return getrowsingrid(first, year);
        }
    } else {
        // Here row one began in late December. The reference moves to row two, and extra makes up
        // for it in the count.
        extra = 2;
        rowone.adddays(7);
        if (*this < rowone)
            return 1;
    }
    // start keeps this date's time of day; the whole-week count drops that fraction.
    const card_t row = card_t(start.subasinterval(rowone, iv_week)) + extra;
    // With Monday rows, 30 December 2024 counts as 53, but 2024 has 52 rows, so it is row 1 of
    // 2025.
    if (row > card_t(getrowsingrid(first, year))) {
        year += 1;
        return 1;
    }
    return xword_t(row);
}

card_t date_t::getrowdiff(int32_t first, const date_t& other) const
{
    // Rows are back-to-back seven-day blocks, so the rows between two dates
    // are the days between their rows' first days over 7; this equals
    // counting the rows left in each row-year.
    const card_t mine = daynumber() - (getordinal(first) - 1);
    // Both row starts fall on the same weekday, so the division is exact, also when the result is
    // negative.
    const card_t theirs = other.daynumber() - (other.getordinal(first) - 1);
    return (mine - theirs) / 7;
}

date_t date_t::getrowstart(int32_t first, xint_t year, xword_t row)
{
    if (row == 0 || row > getrowsingrid(first, year))
        BRM_RAISE(err::bounds);
    date_t d(year, 1, 1, dow_t(mod7(first)));
    // The first Monday of 2025 is 6 January, which leaves more than three days of the year before
    // it, so row one starts on 30 December 2024.
    if (d.getdom() >= 5)
        d.adddays(-7);
    d.addinterval(card_t(row) - 1, iv_week);
    return d;
}

date_t date_t::getrowend(int32_t first, xint_t year, xword_t row)
{
    return date_t(getrowstart(first, year, row), 6.0);
}

date_t date_t::getrowdate(int32_t first, xint_t year, xword_t row, int32_t dow)
{
    // The weekday's position in the row, less one, is the number of days past the row's start.
    return date_t(getrowstart(first, year, row), double(getordbydow(first, dow) - 1));
}

} // namespace brm
