// adtsch: schedules: construction, set editing, the instance test and the
// field-by-field searches forward and backward.
//
// A search moves a candidate y from a reference x. Each step either leaves
// y's field allowed (0), finds that no instance can exist (1), or moves y to
// the next (previous) place where one may start and asks for the steps to be
// run again from there (2). Every move goes strictly forward (backward), a
// found instance must lie between start and stop, and a search that may run
// on every year stops 401 years past its reference: the Gregorian calendar
// repeats every 400 years, so a rule with no instance by then has none.
#include "brumel/text/adtsch.h"

#include <initializer_list>

namespace brm {

namespace {

// Years a search over every year may run past its reference.
constexpr card_t year_reach = 401;

// Raises err::schedule unless the set spans exactly the range [lo, hi] that the field uses.
void chkuniverse(const bitset_t& set, xword_t lo, xword_t hi)
{
    if (!set.hasrange(lo, hi))
        BRM_RAISE(err::schedule);
}

// The set, once it is known to have the field's universe [lo, hi].
const bitset_t& inuniverse(const bitset_t& set, xword_t lo, xword_t hi)
{
    chkuniverse(set, lo, hi);
    // Handing back the same reference lets the set editors check and use a set in one expression.
    // The check runs before the field is touched, so a set with the wrong universe raises and
    // leaves the rule as it was.
    return set;
}

// Month numbers that order across years.
card_t monthindex(const date_t& d) { return card_t(d.getyear()) * 12 + d.getmonth(); }
// Numbers hours across days, so that hour 23 of day N (24N + 23) comes directly before hour 0 of
// day N + 1 (24N + 24).
card_t hourindex(const date_t& d) { return d.getdayage() * 24 + d.gethour(); }

// These four tests are strict: a date in the same year, month, day or hour is not later. The steps
// use them to ask whether the candidate has already left the reference's period.
bool lateryear(const date_t& a, const date_t& b) { return a.getyear() > b.getyear(); }
bool latermonth(const date_t& a, const date_t& b) { return monthindex(a) > monthindex(b); }
bool laterday(const date_t& a, const date_t& b) { return a.getdayage() > b.getdayage(); }
bool laterhour(const date_t& a, const date_t& b) { return hourindex(a) > hourindex(b); }

// Forward moves: to the start of the next year, month, day or hour.
xword_t nextyear(date_t& y)
{
    y.addinterval(1, iv_year);
    // The month and day are overwritten after the year is added, so it does not matter which day
    // adding a year to February 29 lands on.
    y.setdate(y.getyear(), 1, 1);
    // The time must go to zero too. The moved date becomes the next reference, and any time left
    // over would hide the instances earlier on January 1.
    y.settime(0, 0, 0, 0);
    return 2;
}

xword_t nextmonth(date_t& y)
{
    y.setnextmonthstart();
    y.settime(0, 0, 0, 0);
    return 2;
}

xword_t nextday(date_t& y)
{
    y.settime(0, 0, 0, 0);
    y.addinterval(1, iv_day);
    return 2;
}

xword_t nexthour(date_t& y)
{
    // Only minute, second and millisecond are cleared; the hour is kept and then advanced, so the
    // day carries when needed: 23:40 becomes 23:00 and then 00:00 of the next day.
    y.settime(0, 0, 0);
    y.addinterval(1, iv_hour);
    return 2;
}

// Backward moves: to the last second of the previous year, month, day or
// hour.
xword_t prevyear(date_t& y)
{
    y.addinterval(-1, iv_year);
    // The last day and last second are set so that the next step, searching downward from this
    // date, sees the whole of the earlier year.
    y.setdate(y.getyear(), 12, 31);
    y.settime(23, 59, 59, 0);
    return 2;
}

xword_t prevmonth(date_t& y)
{
    y.setpriormonthend();
    y.settime(23, 59, 59, 0);
    return 2;
}

xword_t prevday(date_t& y)
{
    y.settime(23, 59, 59, 0);
    y.addinterval(-1, iv_day);
    return 2;
}

xword_t prevhour(date_t& y)
{
    // The mirror of nexthour: 00:20 becomes 00:59:59, and taking off an hour gives 23:59:59 of the
    // previous day.
    y.settime(59, 59, 0);
    y.addinterval(-1, iv_hour);
    return 2;
}

// The tests of a day against the weekday, day-of-month and week sets.
bool dowin(const bitset_t& dows, xword_t dow) { return dows.hasmember(dow) || dows.hasmember(dow + 7); }

// Member 32 stands for the month's last day, whatever its number: with only 32 in the set, day 28
// passes in a February of 28 days and day 29 in one of 29. Member 31 alone matches nothing in a
// shorter month.
bool domin(const bitset_t& doms, const date_t& d, xword_t day)
{
    return doms.hasmember(day) || (day == d.getdaysinmonth() && doms.hasmember(32));
}

// Days 1 to 7 are week 1, 8 to 14 week 2, and so on. With 30 days, week 5 takes in days 24 to 30,
// since 24 + 7 > 30 while 23 + 7 is not. Days 24 to 28 therefore belong to both week 4 and week 5.
bool weekin(const bitset_t& weeks, const date_t& d, xword_t day)
{
    // Week 5 is also the last occurrence of every weekday: the last seven
    // days of the month.
    return weeks.hasmember((day - 1) / 7 + 1) || (weeks.hasmember(5) && day + 7 > d.getdaysinmonth());
}

using later_f = bool (*)(const date_t&, const date_t&);
using move_f = xword_t (*)(date_t&);

// The direction of a step. Forward takes the smallest allowed value at or
// after x's, and where a period has none left moves y to the start of the
// next one; backward takes the largest at or before x's and moves y to the
// last second of the previous one.
struct forward_s {
    // True when the candidate has already gone past the reference in the period that the given
    // test compares. The finer fields then start from their first value instead of the reference's
    // own.
    static bool beyond(const date_t& x, const date_t& y, later_f later) { return later(y, x); }
    static bool first(const bitset_t& set, xword_t& v) { return set.getsmallest(1, v); }
    static bool nearest(const bitset_t& set, xword_t from, xword_t& v) { return set.getminge(from, v, true); }
    // In the reference's own month the scan starts at its day; in a later month it starts at day
    // 1. The backward form starts at the month's last day instead, and cuts a day that does not
    // fit the month.
    static xword_t startday(bool beyond, xword_t dom, xword_t) { return beyond ? 1 : dom; }
    static xword_t along(xword_t n, xword_t k) { return n + k; }
    static card_t days(xword_t k) { return k; }
    static void dayedge(date_t& y) { y.settime(0, 0, 0, 0); }
    static constexpr move_f toyear = nextyear, tomonth = nextmonth, today = nextday, tohour = nexthour;
    static card_t reach(card_t year) { return year + year_reach; }
    static bool pastreach(card_t year, card_t reach) { return year > reach; }
    // Demands real progress in time. The search loop gives up on a step that asks for another run
    // without it, which is what keeps the loop finite.
    static bool moved(const date_t& x, const date_t& y) { return y.getjdno() > x.getjdno(); }
    // Only the end the search is heading for is tested. The callers have already checked that the
    // reference lies past the other end, and moves never turn back.
    static bool inside(const schedule_t& s, const date_t& y) { return y < s.getstopdate(); }
};

// Matches forward_s member for member, so that one calcdate and one searchfrom serve both
// directions. A member changed or added in one needs its counterpart in the other.
struct backward_s {
    static bool beyond(const date_t& x, const date_t& y, later_f later) { return later(x, y); }
    static bool first(const bitset_t& set, xword_t& v) { return set.getlargest(1, v); }
    static bool nearest(const bitset_t& set, xword_t from, xword_t& v) { return set.getmaxle(from, v, true); }
    static xword_t startday(bool beyond, xword_t dom, xword_t length) { return beyond || dom > length ? length : dom; }
    static xword_t along(xword_t n, xword_t k) { return n - k; }
    // The cast comes before the minus sign, so the result is a signed negative count of days.
    static card_t days(xword_t k) { return -card_t(k); }
    static void dayedge(date_t& y) { y.settime(23, 59, 59, 0); }
    static constexpr move_f toyear = prevyear, tomonth = prevmonth, today = prevday, tohour = prevhour;
    static card_t reach(card_t year) { return year - year_reach; }
    static bool pastreach(card_t year, card_t reach) { return year < reach; }
    static bool moved(const date_t& x, const date_t& y) { return y.getjdno() < x.getjdno(); }
    static bool inside(const schedule_t& s, const date_t& y) { return y > s.getstartdate(); }
};

// The value v of one field. Once y lies beyond x in a coarser field every
// value is open, else only those from x's own on. 0 with v set, 1 when the
// set is empty, else the move to the next period.
template <class D>
xword_t pickfield(const bitset_t& set, bool beyond, xword_t from, date_t& y, move_f move, xword_t& v)
{
    // In a later period the field may take any value, so only an empty set can fail here, and then
    // no other period would help either.
    if (beyond)
        return D::first(set, v) ? 0 : 1;
    // A failure here means that the rest of the current period has no allowed value. An empty set
    // looks the same, so y moves on and the search ends at the stop, the years set or the year
    // reach.
    return D::nearest(set, from, v) ? 0 : move(y);
}

// Moves day, in the step's direction, to the first day of [1, length] that
// ok allows; false when the month has none.
template <class D, class F>
bool scandays(xword_t& day, xword_t length, F ok)
{
    // Going backward, the day after 1 is 0, which fails the lower test and ends the loop; going
    // forward, the first day past length ends it.
    while (day >= 1 && day <= length && !ok(day))
        day = D::along(day, 1);
    return day >= 1 && day <= length;
}

// One step of a search from x, field by field from the year down.
template <class D>
xword_t calcdate(const schedule_t& s, const date_t& x, date_t& y)
{
    // The fields are fixed from coarse to fine because each later test compares y, as set so far,
    // with x. The caller passes y as a copy of x. Seconds are not chosen here: they stay those of
    // x unless a move has reset them.
    xword_t v = 0;
    // Year.
    if (s.getnoyears()) {
        y.setyear(x.getyear());
    } else {
        // No allowed year at or beyond x's in this direction means that no later step could find
        // one, so the search ends rather than moves.
        if (!D::nearest(s.getyears(), xword_t(x.getyear()), v))
            return 1;
        y.setyear(xint_t(v));
    }
    // Month.
    if (const xword_t r = pickfield<D>(s.getmonths(), D::beyond(x, y, lateryear), x.getmonth(), y, D::toyear, v))
        return r;
    // If this month differs from x's, latermonth now reports y as beyond x, and the day scan
    // starts from the edge of the month. With x on May 20 and only July allowed, the scan starts
    // at July 1.
    y.setmonth(v);
    // Day of the month; 32 is the last day.
    const bitset_t& doms = s.getdoms();
    // An empty set can never be met in any month, so the search ends at once instead of walking
    // month after month.
    if (doms.isempty())
        return 1;
    // Read only after year and month are set, so that February has the length of the chosen year.
    const xword_t length = y.getdaysinmonth();
    xword_t day = D::startday(D::beyond(x, y, latermonth), x.getdom(), length);
    // The scan covers the rest of this month alone. When it runs out, y goes to the neighbouring
    // month and the whole step is run again, because that month or its year may not be allowed.
    if (!scandays<D>(day, length, [&](xword_t d) { return domin(doms, y, d); }))
        return D::tomonth(y);
    y.setdom(day);
    // Week of the month, then weekday.
    const bitset_t& weeks = s.getweeks();
    if (weeks.isempty())
        return 1;
    // Starts from the day just chosen and looks for the nearest day in an allowed week. With every
    // day allowed, only week 2 in the set and y on the 3rd, a forward scan stops at the 8th.
    xword_t week = y.getdom();
    if (!scandays<D>(week, length, [&](xword_t d) { return weekin(weeks, y, d); }))
        return D::tomonth(y);
    // The new day has not been tested against the day-of-month set, so it is not accepted here;
    // the step runs again from it.
    if (week != y.getdom()) {
        y.setdom(week);
        // On the next run this date is the reference, and hours are then searched from its own
        // hour. Without moving to the edge of the day, allowed hours before x's time of day would
        // be missed.
        D::dayedge(y);
        return 2;
    }
    const xword_t dow = xword_t(y.getdow());
    xword_t k = 0;
    // Counts the days to the nearest allowed weekday. Adding 7 first keeps the unsigned value from
    // dropping below zero when going backward: from weekday 1 with only 5 allowed, 8, 7, 6 and 5
    // are tried, giving k = 3.
    while (k < 7 && !dowin(s.getdows(), D::along(dow + 7, k) % 7))
        ++k;
    // Seven days cover every weekday, so none is allowed at all.
    if (k == 7)
        return 1;
    if (k != 0) {
        D::dayedge(y);
        // The jump may land in another month or on a day the other sets refuse, so it is only a
        // move and every field is tested again.
        y.addinterval(D::days(k), iv_day);
        return 2;
    }
    // Hour.
    if (const xword_t r = pickfield<D>(s.gethours(), D::beyond(x, y, laterday), x.gethour(), y, D::today, v))
        return r;
    // As with the month, an hour other than x's makes laterhour true and opens all the minutes.
    y.sethour(v);
    // Minute.
    if (const xword_t r = pickfield<D>(s.getminutes(), D::beyond(x, y, laterhour), x.getminute(), y, D::tohour, v))
        return r;
    y.setminute(v);
    return 0;
}

// Runs the steps of calc from x until one finds an instance, which goes to
// out, or the search ends: at the stop (start), on a step that does not
// move, or past the year reach when every year is allowed.
template <class D, class Calc>
bool searchfrom(const schedule_t& s, date_t x, date_t& out, Calc calc)
{
    // Taken from the first reference, since x is replaced on every pass; computed inside the loop,
    // the limit would move along with the search.
    const card_t reach = D::reach(card_t(x.getyear()));
    date_t y(x);
    for (;;) {
        const xword_t r = calc(x, y);
        if (r == 0) {
            // Later candidates could only lie further out, so an instance outside the bound ends
            // the search. Nothing is written to out unless an instance is accepted.
            if (!D::inside(s, y))
                return false;
            out = y;
            return true;
        }
        // Also covers an accept hook that answers 2 without having moved the candidate; running on
        // would repeat the same step forever.
        if (r != 2 || !D::moved(x, y))
            return false;
        // Without the years flag this limit is not needed, because the years set runs out by
        // itself.
        if (s.getnoyears() && D::pastreach(card_t(y.getyear()), reach))
            return false;
        // The moved candidate becomes the reference, so the next run treats it as the earliest
        // (latest) moment still open.
        x = y;
        if (!D::inside(s, x))
            return false;
    }
}

void mark(date_t& d, bool on) { d.setflag(date_t::flag_marked, on); }

date_t nothing() { return date_t(date_t::flag_marked); }

} // namespace

// ---- construction

schedule_t::schedule_t()
    : m_stop(1, 1, 1), m_start(0, 1, 1), m_minutes(0, 59, false), m_hours(0, 23, false), m_doms(1, 32, false),
      m_dows(0, 13, false), m_weeks(1, 5, false), m_months(1, 12, false), m_years(0, 0, true)
{
}

// The stop is January 1 of the year after toyear, so the whole of toyear is covered: 2020 and 2021
// give a stop of 2022-01-01. The other field sets stay empty, so there is no instance until they
// are filled.
schedule_t::schedule_t(xint_t fromyear, xint_t toyear) : schedule_t()
{
    m_start = date_t(fromyear, 1, 1);
    m_stop = date_t(toyear, 1, 1);
    m_stop.addinterval(1, iv_year);
    m_years.setuniverse(xword_t(fromyear), xword_t(toyear), true);
}

schedule_t::schedule_t(const date_t& start) : schedule_t()
{
    m_start = start;
    m_stop = date_t::geteot();
    // The flag below makes the rule ignore this set. It matters again only if setnoyears(false) is
    // called, and then it allows just the start year unless it has been edited.
    m_years.setuniverse(xword_t(start.getyear()), xword_t(start.getyear()), true);
    m_flags = flag_noyears;
}

schedule_t::schedule_t(const date_t& start, const date_t& stop) : schedule_t()
{
    m_start = start;
    m_stop = stop;
    // Both end years belong to the universe, so a stop in the middle of a year still leaves that
    // year's earlier part open.
    m_years.setuniverse(xword_t(start.getyear()), xword_t(stop.getyear()), true);
}

const schedule_t& schedule_t::sample()
{
    static const schedule_t s;
    return s;
}

void schedule_t::setnostopdate()
{
    m_stop = date_t::geteot();
    // The years set itself is kept, so clearing the flag later brings its restriction back.
    m_flags |= flag_noyears;
}

void schedule_t::setnoyears(bool on)
{
    if (on)
        m_flags |= flag_noyears;
    else
        m_flags &= ~flag_noyears;
}

// A plain rule accepts every candidate its sets allow; a derived rule overrides this pair to
// refuse some.
xword_t schedule_t::acceptafter(const date_t&, date_t&) const { return 0; }

xword_t schedule_t::acceptbefore(const date_t&, date_t&) const { return 0; }

// ---- set editing

void schedule_t::addallminutes() { m_minutes.include(); }
void schedule_t::delallminutes() { m_minutes.exclude(); }
bool schedule_t::addminute(word1_t v) { return m_minutes.include(xword_t(v)); }
bool schedule_t::delminute(word1_t v) { return m_minutes.exclude(xword_t(v)); }
void schedule_t::addminutes(word1_t lo, word1_t hi) { m_minutes.include(xword_t(lo), xword_t(hi)); }
void schedule_t::delminutes(word1_t lo, word1_t hi) { m_minutes.exclude(xword_t(lo), xword_t(hi)); }
void schedule_t::addminutes(const bitset_t& set) { m_minutes.include(inuniverse(set, getminminute(), getmaxminute())); }
void schedule_t::delminutes(const bitset_t& set) { m_minutes.exclude(inuniverse(set, getminminute(), getmaxminute())); }
void schedule_t::setminutes(const bitset_t& set) { m_minutes = inuniverse(set, getminminute(), getmaxminute()); }
void schedule_t::setminutes(const rseries_t& series) { m_minutes.setelements(getminminute(), getmaxminute(), series); }

void schedule_t::addallhours() { m_hours.include(); }
void schedule_t::delallhours() { m_hours.exclude(); }
bool schedule_t::addhour(word1_t v) { return m_hours.include(xword_t(v)); }
bool schedule_t::delhour(word1_t v) { return m_hours.exclude(xword_t(v)); }
void schedule_t::addhours(word1_t lo, word1_t hi) { m_hours.include(xword_t(lo), xword_t(hi)); }
void schedule_t::delhours(word1_t lo, word1_t hi) { m_hours.exclude(xword_t(lo), xword_t(hi)); }
void schedule_t::addhours(const bitset_t& set) { m_hours.include(inuniverse(set, getminhour(), getmaxhour())); }
void schedule_t::delhours(const bitset_t& set) { m_hours.exclude(inuniverse(set, getminhour(), getmaxhour())); }
void schedule_t::sethours(const bitset_t& set) { m_hours = inuniverse(set, getminhour(), getmaxhour()); }
void schedule_t::sethours(const rseries_t& series) { m_hours.setelements(getminhour(), getmaxhour(), series); }

void schedule_t::addalldoms() { m_doms.include(); }
void schedule_t::delalldoms() { m_doms.exclude(); }
bool schedule_t::adddom(word1_t v) { return m_doms.include(xword_t(v)); }
bool schedule_t::deldom(word1_t v) { return m_doms.exclude(xword_t(v)); }
void schedule_t::adddoms(word1_t lo, word1_t hi) { m_doms.include(xword_t(lo), xword_t(hi)); }
void schedule_t::deldoms(word1_t lo, word1_t hi) { m_doms.exclude(xword_t(lo), xword_t(hi)); }
void schedule_t::adddoms(const bitset_t& set) { m_doms.include(inuniverse(set, getmindom(), getmaxdom())); }
void schedule_t::deldoms(const bitset_t& set) { m_doms.exclude(inuniverse(set, getmindom(), getmaxdom())); }
void schedule_t::setdoms(const bitset_t& set) { m_doms = inuniverse(set, getmindom(), getmaxdom()); }
void schedule_t::setdoms(const rseries_t& series) { m_doms.setelements(getmindom(), getmaxdom(), series); }

void schedule_t::addalldows() { m_dows.include(); }
void schedule_t::delalldows() { m_dows.exclude(); }
// Sets the mirror first and returns the result for v itself. For v from 7 to 13 the mirror lies
// outside the universe and only v is stored, which still allows the weekday because dowin looks at
// both halves.
bool schedule_t::adddow(word1_t v)
{
    m_dows.include(xword_t(v) + 7);
    return m_dows.include(xword_t(v));
}
bool schedule_t::deldow(word1_t v)
{
    m_dows.exclude(xword_t(v) + 7);
    return m_dows.exclude(xword_t(v));
}
void schedule_t::adddows(word1_t lo, word1_t hi)
{
    // With 5 and 8 this adds 5 to 8, and the mirror below, 12 to 15, is cut to 12 and 13.
    m_dows.include(xword_t(lo), xword_t(hi));
    // The mirror half is cut to the universe, and skipped when it misses it.
    if (xword_t(lo < hi ? lo : hi) + 7 <= getmaxdow())
        m_dows.include(xword_t(lo) + 7, xword_t(hi) + 7);
}
void schedule_t::deldows(word1_t lo, word1_t hi)
{
    m_dows.exclude(xword_t(lo), xword_t(hi));
    if (xword_t(lo < hi ? lo : hi) + 7 <= getmaxdow())
        m_dows.exclude(xword_t(lo) + 7, xword_t(hi) + 7);
}
void schedule_t::adddows(const bitset_t& set)
{
    chkuniverse(set, getmindow(), getmaxdow());
    for (xword_t m = getmindow(); m <= getmaxdow(); ++m)
        if (set.hasmember(m)) {
            m_dows.include(m);
            // The remainder by 14 pairs the halves in both directions: 3 gives 10, and 10 gives 3.
            // A weekday listed in either half of the given set ends up in both.
            m_dows.include((m + 7) % 14);
        }
}
void schedule_t::deldows(const bitset_t& set)
{
    chkuniverse(set, getmindow(), getmaxdow());
    for (xword_t m = getmindow(); m <= getmaxdow(); ++m)
        if (set.hasmember(m)) {
            m_dows.exclude(m);
            m_dows.exclude((m + 7) % 14);
        }
}
void schedule_t::setdows(const bitset_t& set)
{
    // Checked here, although adddows checks again, because the old weekdays are cleared in
    // between; a wrong universe must raise before that.
    chkuniverse(set, getmindow(), getmaxdow());
    m_dows.exclude();
    adddows(set);
}
void schedule_t::setdows(const rseries_t& series) { m_dows.setelements(getmindow(), getmaxdow(), series); }

void schedule_t::addallweeks() { m_weeks.include(); }
void schedule_t::delallweeks() { m_weeks.exclude(); }
bool schedule_t::addweek(word1_t v) { return m_weeks.include(xword_t(v)); }
bool schedule_t::delweek(word1_t v) { return m_weeks.exclude(xword_t(v)); }
void schedule_t::addweeks(word1_t lo, word1_t hi) { m_weeks.include(xword_t(lo), xword_t(hi)); }
void schedule_t::delweeks(word1_t lo, word1_t hi) { m_weeks.exclude(xword_t(lo), xword_t(hi)); }
void schedule_t::addweeks(const bitset_t& set) { m_weeks.include(inuniverse(set, getminweek(), getmaxweek())); }
void schedule_t::delweeks(const bitset_t& set) { m_weeks.exclude(inuniverse(set, getminweek(), getmaxweek())); }
void schedule_t::setweeks(const bitset_t& set) { m_weeks = inuniverse(set, getminweek(), getmaxweek()); }
void schedule_t::setweeks(const rseries_t& series) { m_weeks.setelements(getminweek(), getmaxweek(), series); }

void schedule_t::addallmonths() { m_months.include(); }
void schedule_t::delallmonths() { m_months.exclude(); }
bool schedule_t::addmonth(word1_t v) { return m_months.include(xword_t(v)); }
bool schedule_t::delmonth(word1_t v) { return m_months.exclude(xword_t(v)); }
void schedule_t::addmonths(word1_t lo, word1_t hi) { m_months.include(xword_t(lo), xword_t(hi)); }
void schedule_t::delmonths(word1_t lo, word1_t hi) { m_months.exclude(xword_t(lo), xword_t(hi)); }
void schedule_t::addmonths(const bitset_t& set) { m_months.include(inuniverse(set, getminmonth(), getmaxmonth())); }
void schedule_t::delmonths(const bitset_t& set) { m_months.exclude(inuniverse(set, getminmonth(), getmaxmonth())); }
void schedule_t::setmonths(const bitset_t& set) { m_months = inuniverse(set, getminmonth(), getmaxmonth()); }
void schedule_t::setmonths(const rseries_t& series) { m_months.setelements(getminmonth(), getmaxmonth(), series); }

void schedule_t::addallyears() { m_years.include(); }
void schedule_t::delallyears() { m_years.exclude(); }
bool schedule_t::addyear(xint_t v) { return m_years.include(xword_t(v)); }
bool schedule_t::delyear(xint_t v) { return m_years.exclude(xword_t(v)); }
void schedule_t::addyears(xint_t lo, xint_t hi) { m_years.include(xword_t(lo), xword_t(hi)); }
void schedule_t::delyears(xint_t lo, xint_t hi) { m_years.exclude(xword_t(lo), xword_t(hi)); }
// The years have no fixed universe, as it depends on how the rule was built, so the three forms
// taking a set make no universe check.
void schedule_t::addyears(const bitset_t& set) { m_years |= set; }
void schedule_t::delyears(const bitset_t& set) { m_years -= set; }
void schedule_t::setyears(const bitset_t& set) { m_years = set; }
void schedule_t::setyears(const rseries_t& series) { m_years.setelements(series); }

void schedule_t::addall()
{
    addallminutes();
    addallhours();
    addalldoms();
    addalldows();
    addallweeks();
    addallmonths();
    // Fills the years set but leaves the flag that makes the rule ignore it unchanged.
    addallyears();
}

void schedule_t::delall()
{
    delallminutes();
    delallhours();
    delalldoms();
    delalldows();
    delallweeks();
    delallmonths();
    delallyears();
}

// ---- presets

namespace {

// A set over [lo, hi] holding the ranges given as pairs of ends.
bitset_t build(xword_t lo, xword_t hi, std::initializer_list<xword_t> pairs)
{
    bitset_t s(lo, hi, false);
    // Reads two values at a time, so the list must have an even length. Both ends of a pair are
    // included, and a single value is written as a pair of equal ends.
    for (auto p = pairs.begin(); p != pairs.end(); p += 2)
        s.include(p[0], p[1]);
    return s;
}

} // namespace

const bitset_t& schedule_t::alldows()
{
    // Like the other presets, it is built on the first call and then shared by reference for the
    // rest of the run.
    static const bitset_t s(0, 13, true);
    return s;
}
const bitset_t& schedule_t::alldoms()
{
    static const bitset_t s(1, 32, true);
    return s;
}
const bitset_t& schedule_t::allhours()
{
    static const bitset_t s(0, 23, true);
    return s;
}
const bitset_t& schedule_t::allweeks()
{
    static const bitset_t s(1, 5, true);
    return s;
}
const bitset_t& schedule_t::allmonths()
{
    static const bitset_t s(1, 12, true);
    return s;
}
const bitset_t& schedule_t::allminutes()
{
    static const bitset_t s(0, 59, true);
    return s;
}
const bitset_t& schedule_t::springs()
{
    static const bitset_t s = build(1, 12, {3, 5});
    return s;
}
const bitset_t& schedule_t::summers()
{
    static const bitset_t s = build(1, 12, {6, 8});
    return s;
}
const bitset_t& schedule_t::autumns()
{
    static const bitset_t s = build(1, 12, {9, 11});
    return s;
}
const bitset_t& schedule_t::winters()
{
    // Winter runs over the turn of the year, so it takes two ranges: December alone, then January
    // and February.
    static const bitset_t s = build(1, 12, {12, 12, 1, 2});
    return s;
}
const bitset_t& schedule_t::quarter1()
{
    static const bitset_t s = build(1, 12, {1, 3});
    return s;
}
const bitset_t& schedule_t::quarter2()
{
    static const bitset_t s = build(1, 12, {4, 6});
    return s;
}
const bitset_t& schedule_t::quarter3()
{
    static const bitset_t s = build(1, 12, {7, 9});
    return s;
}
const bitset_t& schedule_t::quarter4()
{
    static const bitset_t s = build(1, 12, {10, 12});
    return s;
}
const bitset_t& schedule_t::midseason()
{
    static const bitset_t s = build(1, 12, {1, 1, 4, 4, 7, 7, 10, 10});
    return s;
}
const bitset_t& schedule_t::amhours()
{
    static const bitset_t s = build(0, 23, {0, 11});
    return s;
}
const bitset_t& schedule_t::pmhours()
{
    static const bitset_t s = build(0, 23, {12, 23});
    return s;
}
const bitset_t& schedule_t::nine2five()
{
    // Hour 17 is included, so with every minute allowed the last instance of the day is at 17:59.
    static const bitset_t s = build(0, 23, {9, 17});
    return s;
}
const bitset_t& schedule_t::weekdays()
{
    // Presets for weekdays hold both halves themselves: 8 to 12 repeat 1 to 5.
    static const bitset_t s = build(0, 13, {1, 5, 8, 12});
    return s;
}
const bitset_t& schedule_t::weekends()
{
    // The pair 6, 7 crosses the halves: 6 is a weekend day, 7 the mirror of 0, and 13 the mirror
    // of 6.
    static const bitset_t s = build(0, 13, {0, 0, 6, 7, 13, 13});
    return s;
}

// ---- the instance test

bool schedule_t::dowallowed(xword_t dow) const { return dowin(m_dows, dow); }

bool schedule_t::domallowed(const date_t& d, xword_t day) const { return domin(m_doms, d, day); }

bool schedule_t::weekallowed(const date_t& d, xword_t day) const { return weekin(m_weeks, d, day); }

bool schedule_t::yearallowed(xint_t year) const { return getnoyears() || m_years.hasmember(xword_t(year)); }

date_t schedule_t::inzone(const date_t& d) const
{
    if (d.getbias() == m_start.getbias())
        return d;
    // Converts a temporary copy, so the caller's date keeps its own zone.
    return date_t(d).makezoneof(m_start);
}

bool schedule_t::isinstance(const date_t& date) const
{
    // The fields must be read in the rule's zone, since the same moment can have another hour, or
    // even another day, elsewhere.
    const date_t d = inzone(date);
    // Tests the sets and the two bounds only; the accept hooks take part in the searches and in
    // setcount, not here.
    return yearallowed(d.getyear()) && domallowed(d, d.getdom()) && dowallowed(xword_t(d.getdow())) &&
           weekallowed(d, d.getdom()) && d.isbetween(m_start, m_stop, true) && m_hours.hasmember(d.gethour()) &&
           m_months.hasmember(d.getmonth()) && m_minutes.hasmember(d.getminute());
}

// ---- the step

xword_t schedule_t::calcafterdate(const date_t& x, date_t& y) const
{
    const xword_t r = calcdate<forward_s>(*this, x, y);
    // The hook sees only candidates that have passed every set, and its answer takes the place of
    // the step's, so it can end the search or send it on.
    return r != 0 ? r : acceptafter(x, y);
}

xword_t schedule_t::calcbeforedate(const date_t& x, date_t& y) const
{
    const xword_t r = calcdate<backward_s>(*this, x, y);
    return r != 0 ? r : acceptbefore(x, y);
}

// ---- searches

bool schedule_t::searchafter(date_t x, date_t& out) const
{
    // The lambda goes through calcafterdate rather than calcdate, so that the accept hook of a
    // derived rule is asked.
    return searchfrom<forward_s>(*this, x, out, [this](const date_t& a, date_t& b) { return calcafterdate(a, b); });
}

bool schedule_t::searchbefore(date_t x, date_t& out) const
{
    return searchfrom<backward_s>(*this, x, out, [this](const date_t& a, date_t& b) { return calcbeforedate(a, b); });
}

bool schedule_t::after(const date_t& d, date_t& out) const
{
    date_t x = inzone(d);
    // Skips the reference's own minute. This makes the result strictly later than d, and lets
    // callers walk the instances by feeding each result back in.
    x.addinterval(1, iv_minute);
    date_t found;
    // The reference has to lie between the bounds already: one before the start finds nothing and
    // is not moved up to it. Passing the start date itself works, because of the added minute.
    if (x > m_start && x < m_stop && searchafter(x, found)) {
        out = found;
        // The found date is built from the reference and may carry its mark, so the mark is
        // cleared explicitly.
        mark(out, false);
        return true;
    }
    // Only the mark changes on failure; the date in out keeps its former value.
    mark(out, true);
    return false;
}

date_t schedule_t::after(const date_t& d) const
{
    date_t out;
    return after(d, out) ? out : nothing();
}

bool schedule_t::before(const date_t& d, date_t& out) const
{
    date_t x = inzone(d);
    // One minute back, for the same reason as in after; from the stop date this gives the last
    // minute an instance can occupy.
    x.addinterval(-1, iv_minute);
    date_t found;
    if (x > m_start && x < m_stop && searchbefore(x, found)) {
        out = found;
        mark(out, false);
        return true;
    }
    mark(out, true);
    return false;
}

date_t schedule_t::before(const date_t& d) const
{
    date_t out;
    return before(d, out) ? out : nothing();
}

bool schedule_t::instance(xword_t n, date_t& out) const
{
    date_t p(m_start), q;
    // n counts from zero: for n = 0 the first hit makes k = 1, which is greater than 0, and is
    // returned. Every call walks from the start again, so a loop over n repeats the earlier
    // searches.
    for (ucard_t k = 0; after(p, q); p = q)
        if (++k > n) {
            out = q;
            return true;
        }
    mark(out, true);
    return false;
}

date_t schedule_t::instance(xword_t n) const
{
    date_t out;
    return instance(n, out) ? out : nothing();
}

bool schedule_t::rinstance(xword_t n, date_t& out) const
{
    // Counts down from the stop, so n = 0 gives the same instance as last.
    date_t p(m_stop), q;
    for (ucard_t k = 0; before(p, q); p = q)
        if (++k > n) {
            out = q;
            return true;
        }
    mark(out, true);
    return false;
}

date_t schedule_t::rinstance(xword_t n) const
{
    date_t out;
    return rinstance(n, out) ? out : nothing();
}

xword_t schedule_t::getcount() const
{
    xword_t n = 0;
    date_t p(m_start), q;
    // Runs one search for each instance, so the cost grows with the count, and a rule with a far
    // stop and dense sets takes long.
    while (after(p, q)) {
        ++n;
        p = q;
    }
    return n;
}

void schedule_t::setcount(xword_t n)
{
    date_t p(m_start);
    p.addinterval(1, iv_minute);
    // With n = 0, or when nothing is found, the stop stays one minute after the start; as the
    // bounds are strict, the rule then has no instance.
    m_stop = p;
    const card_t reach = card_t(p.getyear()) + year_reach;
    while (n > 0) {
        date_t q(p);
        // Uses the step directly because after tests against m_stop, which is being rebuilt here.
        // The former stop date plays no part, so the rule may become longer as well as shorter.
        const xword_t r = calcafterdate(p, q);
        if (r == 1)
            break;
        if (r == 0) {
            // One minute past the instance serves twice: as a stop that still includes it, and as
            // the next reference, which excludes it. For a daily 09:00 rule starting at midnight,
            // n = 2 leaves the stop at 09:01 on the second day.
            q.addinterval(1, iv_minute);
            m_stop = q;
            --n;
        } else if (!(q.getjdno() > p.getjdno()) || (getnoyears() && card_t(q.getyear()) > reach)) {
            // Ends as searchfrom does, when a step makes no progress or an unbounded rule passes
            // the year reach. The stop then follows the last instance found.
            break;
        }
        p = q;
    }
}

bool schedule_t::findafter(const date_t& d, xword_t gap, interval_t unit, date_t& out) const
{
    date_t ref(d), y;
    while (after(ref, y)) {
        // Measured from d and not from ref, which moves along. With a gap of 3 days, an instance
        // less than a day away counts as 0 and is taken, those 1 or 2 days away are skipped, and
        // one 3 days away is taken.
        const xword_t k = xword_t(y.subasinterval(d, unit));
        if (k == 0 || k >= gap) {
            out = y;
            return true;
        }
        ref = y;
    }
    mark(out, true);
    return false;
}

bool schedule_t::findbefore(const date_t& d, xword_t gap, interval_t unit, date_t& out) const
{
    date_t ref(d), y;
    while (before(ref, y)) {
        // The operands are the other way round from findafter, because y now lies before d and the
        // distance must not be negative.
        const xword_t k = xword_t(d.subasinterval(y, unit));
        if (k == 0 || k >= gap) {
            out = y;
            return true;
        }
        ref = y;
    }
    mark(out, true);
    return false;
}

bool schedule_t::findextrema(bool strict, const date_t& d, date_t& prev, date_t& next) const
{
    if (strict) {
        after(d, next);
        before(d, prev);
    } else {
        // Shifting d by a minute cancels the minute that after and before add themselves, so the
        // search begins in d's own minute. An instance there is returned as both next and prev.
        after(date_t(d, -1, iv_minute), next);
        before(date_t(d, 1, iv_minute), prev);
    }
    // Both searches have run in either case, so each output is filled or marked on its own, even
    // when the result is false.
    return !next.ismarked() && !prev.ismarked();
}

} // namespace brm
