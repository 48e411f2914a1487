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
#include "brumel/base/adtsch.h"

#include <initializer_list>

namespace brm {

namespace {

// Years a search over every year may run past its reference.
constexpr card_t year_reach = 401;

// The set editors call this before they touch a member, so a rejected set leaves the schedule
// unchanged.
void chkuniverse(const bitset_t& set, xword_t lo, xword_t hi)
{
    if (!set.hasrange(lo, hi))
        BRM_RAISE(err::schedule);
}

// Month numbers that order across years.
card_t monthindex(const date_t& d) { return card_t(d.getyear()) * 12 + d.getmonth(); }
// Numbers hours across days, so day age 10 at hour 5 gives 245 and sorts after hour 23 of day 9,
// which gives 239.
card_t hourindex(const date_t& d) { return d.getdayage() * 24 + d.gethour(); }

bool lateryear(const date_t& a, const date_t& b) { return a.getyear() > b.getyear(); }
// The index keeps order over the year end: December 2023 is 24288 and January 2024 is 24289.
// Comparing bare month numbers would put them the wrong way round.
bool latermonth(const date_t& a, const date_t& b) { return monthindex(a) > monthindex(b); }
bool laterday(const date_t& a, const date_t& b) { return a.getdayage() > b.getdayage(); }
bool laterhour(const date_t& a, const date_t& b) { return hourindex(a) > hourindex(b); }

// Forward moves: to the start of the next year, month, day or hour.
xword_t nextyear(date_t& y)
{
    y.addinterval(1, iv_year);
    y.setdate(y.getyear(), 1, 1);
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
    // Clears only what lies below the hour; adding the hour afterwards may carry into the next
    // day.
    y.settime(0, 0, 0);
    y.addinterval(1, iv_hour);
    return 2;
}

// Backward moves: to the last second of the previous year, month, day or
// hour.
xword_t prevyear(date_t& y)
{
    y.addinterval(-1, iv_year);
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
    // The time is put at the end of the current day first, so taking off one day lands on the last
    // second of the day before.
    y.settime(23, 59, 59, 0);
    y.addinterval(-1, iv_day);
    return 2;
}

xword_t prevhour(date_t& y)
{
    y.settime(59, 59, 0);
    y.addinterval(-1, iv_hour);
    return 2;
}

void mark(date_t& d, bool on) { d.setflag(date_t::flag_marked, on); }

// The value-returning searches answer with this marked date when they find nothing, so callers
// have to test ismarked before using the result.
date_t nothing() { return date_t(date_t::flag_marked); }

} // namespace

// ---- construction

schedule_t::schedule_t()
    : m_stop(1, 1, 1), m_start(0, 1, 1), m_minutes(0, 59, false), m_hours(0, 23, false), m_doms(1, 32, false),
      m_dows(0, 13, false), m_weeks(1, 5, false), m_months(1, 12, false), m_years(0, 0, true)
{
}

// Stop becomes the first day of the year after toyear, because searches treat stop as exclusive:
// 2020 to 2022 gives a stop of 1 January 2023. The other sets stay empty, so nothing matches until
// they are filled.
schedule_t::schedule_t(xint_t fromyear, xint_t toyear) : schedule_t()
{
    m_start = date_t(fromyear, 1, 1);
    m_stop = date_t(toyear, 1, 1);
    m_stop.addinterval(1, iv_year);
    m_years.setuniverse(xword_t(fromyear), xword_t(toyear), true);
}

// An open-ended schedule: flag_noyears makes the searches and the instance test pass over m_years,
// which holds only the start year here.
schedule_t::schedule_t(const date_t& start) : schedule_t()
{
    m_start = start;
    m_stop = date_t::geteot();
    m_years.setuniverse(xword_t(start.getyear()), xword_t(start.getyear()), true);
    m_flags = flag_noyears;
}

schedule_t::schedule_t(const date_t& start, const date_t& stop) : schedule_t()
{
    m_start = start;
    m_stop = stop;
    m_years.setuniverse(xword_t(start.getyear()), xword_t(stop.getyear()), true);
}

const schedule_t& schedule_t::sample()
{
    static const schedule_t s;
    return s;
}

// The year set is kept, just not consulted; setnoyears(false) brings it back into force.
void schedule_t::setnostopdate()
{
    m_stop = date_t::geteot();
    m_flags |= flag_noyears;
}

void schedule_t::setnoyears(bool on)
{
    if (on)
        m_flags |= flag_noyears;
    else
        m_flags &= ~flag_noyears;
}

// Asked last in a forward step, when the fields of y are already allowed. Its answer becomes the
// answer of the step, so 0 accepts y.
xword_t schedule_t::acceptafter(const date_t&, date_t&) const { return 0; }

xword_t schedule_t::acceptbefore(const date_t&, date_t&) const { return 0; }

// ---- set editing

void schedule_t::addallminutes() { m_minutes.include(); }
void schedule_t::delallminutes() { m_minutes.exclude(); }
bool schedule_t::addminute(word1_t v) { return m_minutes.include(xword_t(v)); }
bool schedule_t::delminute(word1_t v) { return m_minutes.exclude(xword_t(v)); }
void schedule_t::addminutes(word1_t lo, word1_t hi) { m_minutes.include(xword_t(lo), xword_t(hi)); }
void schedule_t::delminutes(word1_t lo, word1_t hi) { m_minutes.exclude(xword_t(lo), xword_t(hi)); }
void schedule_t::addminutes(const bitset_t& set)
{
    chkuniverse(set, getminminute(), getmaxminute());
    m_minutes.include(set);
}
void schedule_t::delminutes(const bitset_t& set)
{
    chkuniverse(set, getminminute(), getmaxminute());
    m_minutes.exclude(set);
}
void schedule_t::setminutes(const bitset_t& set)
{
    chkuniverse(set, getminminute(), getmaxminute());
    m_minutes = set;
}
void schedule_t::setminutes(const rseries_t& series) { m_minutes.setelements(getminminute(), getmaxminute(), series); }

void schedule_t::addallhours() { m_hours.include(); }
void schedule_t::delallhours() { m_hours.exclude(); }
bool schedule_t::addhour(word1_t v) { return m_hours.include(xword_t(v)); }
bool schedule_t::delhour(word1_t v) { return m_hours.exclude(xword_t(v)); }
void schedule_t::addhours(word1_t lo, word1_t hi) { m_hours.include(xword_t(lo), xword_t(hi)); }
void schedule_t::delhours(word1_t lo, word1_t hi) { m_hours.exclude(xword_t(lo), xword_t(hi)); }
void schedule_t::addhours(const bitset_t& set)
{
    chkuniverse(set, getminhour(), getmaxhour());
    m_hours.include(set);
}
void schedule_t::delhours(const bitset_t& set)
{
    chkuniverse(set, getminhour(), getmaxhour());
    m_hours.exclude(set);
}
void schedule_t::sethours(const bitset_t& set)
{
    chkuniverse(set, getminhour(), getmaxhour());
    m_hours = set;
}
void schedule_t::sethours(const rseries_t& series) { m_hours.setelements(getminhour(), getmaxhour(), series); }

void schedule_t::addalldoms() { m_doms.include(); }
void schedule_t::delalldoms() { m_doms.exclude(); }
// Value 32 is a member of its own and follows the month's length; adding 31 matches only months
// that have 31 days.
bool schedule_t::adddom(word1_t v) { return m_doms.include(xword_t(v)); }
bool schedule_t::deldom(word1_t v) { return m_doms.exclude(xword_t(v)); }
void schedule_t::adddoms(word1_t lo, word1_t hi) { m_doms.include(xword_t(lo), xword_t(hi)); }
void schedule_t::deldoms(word1_t lo, word1_t hi) { m_doms.exclude(xword_t(lo), xword_t(hi)); }
void schedule_t::adddoms(const bitset_t& set)
{
    chkuniverse(set, getmindom(), getmaxdom());
    m_doms.include(set);
}
void schedule_t::deldoms(const bitset_t& set)
{
    chkuniverse(set, getmindom(), getmaxdom());
    m_doms.exclude(set);
}
void schedule_t::setdoms(const bitset_t& set)
{
    chkuniverse(set, getmindom(), getmaxdom());
    m_doms = set;
}
void schedule_t::setdoms(const rseries_t& series) { m_doms.setelements(getmindom(), getmaxdom(), series); }

void schedule_t::addalldows() { m_dows.include(); }
void schedule_t::delalldows() { m_dows.exclude(); }
// Weekdays 0 to 6 are mirrored at 7 to 13, so adding 3 also adds 10. The result is the one for v
// itself.
bool schedule_t::adddow(word1_t v)
{
    m_dows.include(xword_t(v) + 7);
    return m_dows.include(xword_t(v));
}
bool schedule_t::deldow(word1_t v)
{
    // Both halves must go, because dowallowed accepts either: removing 3 while 10 stays would
    // still allow weekday 3.
    m_dows.exclude(xword_t(v) + 7);
    return m_dows.exclude(xword_t(v));
}
void schedule_t::adddows(word1_t lo, word1_t hi)
{
    // The range 1 to 5 is mirrored to 8 to 12. The ends may come in either order, hence the test
    // on the smaller one.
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
            // Mirrors in both directions: 3 brings in 10, and 10 brings in 3.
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
    chkuniverse(set, getmindow(), getmaxdow());
    // Cleared only after the universe check, so a rejected set does not empty the member. Filling
    // through adddows rather than by assignment keeps the two halves alike.
    m_dows.exclude();
    adddows(set);
}
// The series is taken as it is, without mirroring; dowallowed needs a weekday in just one of the
// halves.
void schedule_t::setdows(const rseries_t& series) { m_dows.setelements(getmindow(), getmaxdow(), series); }

void schedule_t::addallweeks() { m_weeks.include(); }
void schedule_t::delallweeks() { m_weeks.exclude(); }
bool schedule_t::addweek(word1_t v) { return m_weeks.include(xword_t(v)); }
bool schedule_t::delweek(word1_t v) { return m_weeks.exclude(xword_t(v)); }
void schedule_t::addweeks(word1_t lo, word1_t hi) { m_weeks.include(xword_t(lo), xword_t(hi)); }
void schedule_t::delweeks(word1_t lo, word1_t hi) { m_weeks.exclude(xword_t(lo), xword_t(hi)); }
void schedule_t::addweeks(const bitset_t& set)
{
    chkuniverse(set, getminweek(), getmaxweek());
    m_weeks.include(set);
}
void schedule_t::delweeks(const bitset_t& set)
{
    chkuniverse(set, getminweek(), getmaxweek());
    m_weeks.exclude(set);
}
void schedule_t::setweeks(const bitset_t& set)
{
    chkuniverse(set, getminweek(), getmaxweek());
    m_weeks = set;
}
void schedule_t::setweeks(const rseries_t& series) { m_weeks.setelements(getminweek(), getmaxweek(), series); }

void schedule_t::addallmonths() { m_months.include(); }
void schedule_t::delallmonths() { m_months.exclude(); }
bool schedule_t::addmonth(word1_t v) { return m_months.include(xword_t(v)); }
bool schedule_t::delmonth(word1_t v) { return m_months.exclude(xword_t(v)); }
void schedule_t::addmonths(word1_t lo, word1_t hi) { m_months.include(xword_t(lo), xword_t(hi)); }
void schedule_t::delmonths(word1_t lo, word1_t hi) { m_months.exclude(xword_t(lo), xword_t(hi)); }
void schedule_t::addmonths(const bitset_t& set)
{
    chkuniverse(set, getminmonth(), getmaxmonth());
    m_months.include(set);
}
void schedule_t::delmonths(const bitset_t& set)
{
    chkuniverse(set, getminmonth(), getmaxmonth());
    m_months.exclude(set);
}
void schedule_t::setmonths(const bitset_t& set)
{
    chkuniverse(set, getminmonth(), getmaxmonth());
    m_months = set;
}
void schedule_t::setmonths(const rseries_t& series) { m_months.setelements(getminmonth(), getmaxmonth(), series); }

void schedule_t::addallyears() { m_years.include(); }
void schedule_t::delallyears() { m_years.exclude(); }
bool schedule_t::addyear(xint_t v) { return m_years.include(xword_t(v)); }
bool schedule_t::delyear(xint_t v) { return m_years.exclude(xword_t(v)); }
void schedule_t::addyears(xint_t lo, xint_t hi) { m_years.include(xword_t(lo), xword_t(hi)); }
void schedule_t::delyears(xint_t lo, xint_t hi) { m_years.exclude(xword_t(lo), xword_t(hi)); }
// Year sets have no fixed universe, unlike the other fields, so no universe check is made here.
void schedule_t::addyears(const bitset_t& set) { m_years |= set; }
void schedule_t::delyears(const bitset_t& set) { m_years -= set; }
void schedule_t::setyears(const bitset_t& set) { m_years = set; }
void schedule_t::setyears(const rseries_t& series) { m_years.setelements(series); }

// Fills the sets only; start, stop and the no-years flag stay as they are.
void schedule_t::addall()
{
    addallminutes();
    addallhours();
    addalldoms();
    addalldows();
    addallweeks();
    addallmonths();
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
    // The list must hold an even number of values, since the loop takes two at a time and stops
    // only on meeting the end exactly.
    bitset_t s(lo, hi, false);
    for (auto p = pairs.begin(); p != pairs.end(); p += 2)
        s.include(p[0], p[1]);
    return s;
}

} // namespace

const bitset_t& schedule_t::alldows()
{
    // Each preset is built on its first call and then shared by reference for the rest of the
    // process.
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
    // Winter crosses the year end, so it needs two ranges: month 12 alone, then 1 to 2.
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
    // Hour 17 is included, so with every minute allowed the last match of a day is 17:59.
    static const bitset_t s = build(0, 23, {9, 17});
    return s;
}
const bitset_t& schedule_t::weekdays()
{
    // Both weekday halves are listed, 1 to 5 and the mirror 8 to 12, so the preset can also be
    // used directly as a member value.
    static const bitset_t s = build(0, 13, {1, 5, 8, 12});
    return s;
}
const bitset_t& schedule_t::weekends()
{
    // Days 0 and 6 with their mirrors 7 and 13; 6 and 7 are adjacent and form one range.
    static const bitset_t s = build(0, 13, {0, 0, 6, 7, 13, 13});
    return s;
}

// ---- the instance test

bool schedule_t::dowallowed(xword_t dow) const { return m_dows.hasmember(dow) || m_dows.hasmember(dow + 7); }

// Only the month and year of d are used; the day is passed separately so that the steps can probe
// days without moving d. In a 30-day month, day 30 passes if either 30 or 32 is a member.
bool schedule_t::domallowed(const date_t& d, xword_t day) const
{
    return m_doms.hasmember(day) || (day == d.getdaysinmonth() && m_doms.hasmember(32));
}

// Weeks are blocks of seven days counted from the first: day 10 gives (10 - 1) / 7 + 1 = 2. In a
// 30-day month week 5 matches from day 24, since 24 + 7 exceeds 30, so days 24 to 28 belong to
// both week 4 and week 5.
bool schedule_t::weekallowed(const date_t& d, xword_t day) const
{
    // Week 5 is also the last occurrence of every weekday: the last seven
    // days of the month.
    return m_weeks.hasmember((day - 1) / 7 + 1) || (m_weeks.hasmember(5) && day + 7 > d.getdaysinmonth());
}

bool schedule_t::yearallowed(xint_t year) const { return getnoyears() || m_years.hasmember(xword_t(year)); }

// The sets are meant in the zone of the start date. A date with another bias is converted first,
// or its hour and even its day would be tested against the wrong members.
date_t schedule_t::inzone(const date_t& d) const
{
    if (d.getbias() == m_start.getbias())
        return d;
    return date_t(d).makezoneof(m_start);
}

// Tests the date against the sets and the span without searching. The sets do not look at seconds,
// and acceptafter and acceptbefore are not asked.
bool schedule_t::isinstance(const date_t& date) const
{
    const date_t d = inzone(date);
    return yearallowed(d.getyear()) && domallowed(d, d.getdom()) && dowallowed(xword_t(d.getdow())) &&
           weekallowed(d, d.getdom()) && d.isbetween(m_start, m_stop, true) && m_hours.hasmember(d.gethour()) &&
           m_months.hasmember(d.getmonth()) && m_minutes.hasmember(d.getminute());
}

// ---- the forward step

xword_t schedule_t::calcafterdate(const date_t& x, date_t& y) const
{
    // Fields are settled from year down to minute. While the higher fields still equal those of x,
    // a field may not fall below x's value; once a higher one has moved ahead, it starts from its
    // smallest member. With only month 3 allowed and x in May 2024, no month is left, so y goes to
    // 1 January 2025 and the next run picks March.
    xword_t v = 0;
    // Year.
    if (getnoyears()) {
        y.setyear(x.getyear());
    } else {
        // Takes the smallest allowed year not before x's: with 2020 and 2024 allowed, an x in 2021
        // gives 2024. If there is none, no later year can match.
        if (!m_years.getminge(xword_t(x.getyear()), v, true))
            return 1;
        y.setyear(xint_t(v));
    }
    // Month.
    if (lateryear(y, x)) {
        // Fails only for an empty set, which no date can satisfy.
        if (!m_months.getsmallest(1, v))
            return 1;
    } else if (!m_months.getminge(x.getmonth(), v, true)) {
        // The set may still hold earlier months, so the next year is tried. An empty month set
        // also comes this way and ends when the years, the span or the reach run out.
        return nextyear(y);
    }
    y.setmonth(v);
    // Day of the month; 32 is the last day.
    if (m_doms.isempty())
        return 1;
    // Read only after year and month are set, because February's length depends on both.
    const xword_t length = y.getdaysinmonth();
    // A month later than x's is scanned from its first day. With only day 15 allowed and x on 20
    // May, the scan runs off the end of May and the next run finds 15 June.
    xword_t day = latermonth(y, x) ? 1 : x.getdom();
    while (day <= length && !domallowed(y, day))
        ++day;
    if (day > length)
        return nextmonth(y);
    y.setdom(day);
    // Week of the month, then weekday.
    if (m_weeks.isempty())
        return 1;
    xword_t first = y.getdom();
    // Looks for the first day from here on that lies in an allowed week; earlier days are already
    // behind the reference.
    while (first <= length && !weekallowed(y, first))
        ++first;
    if (first > length)
        return nextmonth(y);
    if (first != y.getdom()) {
        // The new day has not been tested against the day set, so the step is run again from its
        // midnight. With only week 2 allowed, a y on day 3 moves to day 8.
        y.setdom(first);
        y.settime(0, 0, 0, 0);
        return 2;
    }
    // Looks at this weekday and the six after it, wrapping at 7. From weekday 5 with only 1
    // allowed, ahead becomes 3, since (5 + 3) % 7 is 1.
    const xword_t dow = xword_t(y.getdow());
    xword_t ahead = 0;
    while (ahead < 7 && !dowallowed((dow + ahead) % 7))
        ++ahead;
    // Seven misses cover every weekday, so no date can match.
    if (ahead == 7)
        return 1;
    if (ahead != 0) {
        y.settime(0, 0, 0, 0);
        // The jump may cross a month end or land on a day or week that is not allowed, so
        // everything is checked again.
        y.addinterval(ahead, iv_day);
        return 2;
    }
    // Hour.
    if (laterday(y, x)) {
        if (!m_hours.getsmallest(1, v))
            return 1;
    } else if (!m_hours.getminge(x.gethour(), v, true)) {
        // No allowed hour is left today, but tomorrow may start from the smallest one.
        return nextday(y);
    }
    // Must be set before the minute is chosen, because laterhour compares y's hour with x's.
    y.sethour(v);
    // Minute.
    if (laterhour(y, x)) {
        if (!m_minutes.getsmallest(1, v))
            return 1;
    } else if (!m_minutes.getminge(x.getminute(), v, true)) {
        return nexthour(y);
    }
    y.setminute(v);
    return acceptafter(x, y);
}

// ---- the backward step

xword_t schedule_t::calcbeforedate(const date_t& x, date_t& y) const
{
    // Mirrors the forward step: a field may not rise above x's value until a higher field has
    // moved back, and then it starts from its largest member. The comparison helpers take x first
    // here, so they ask whether y is earlier.
    xword_t v = 0;
    // Year.
    if (getnoyears()) {
        y.setyear(x.getyear());
    } else {
        if (!m_years.getmaxle(xword_t(x.getyear()), v, true))
            return 1;
        y.setyear(xint_t(v));
    }
    // Month.
    if (lateryear(x, y)) {
        if (!m_months.getlargest(1, v))
            return 1;
    } else if (!m_months.getmaxle(x.getmonth(), v, true)) {
        return prevyear(y);
    }
    y.setmonth(v);
    // Day of the month; 32 is the last day.
    if (m_doms.isempty())
        return 1;
    const xword_t length = y.getdaysinmonth();
    // Starts from the month's last day when y is in an earlier month, and never beyond its length.
    // From 31 March 2024 back into February the scan begins at 29.
    xword_t day = latermonth(x, y) || x.getdom() > length ? length : x.getdom();
    // The day is unsigned, so the scan stops at 0 and the test below reads that as no match in
    // this month.
    while (day >= 1 && !domallowed(y, day))
        --day;
    if (day == 0)
        return prevmonth(y);
    y.setdom(day);
    // Week of the month, then weekday.
    if (m_weeks.isempty())
        return 1;
    xword_t last = y.getdom();
    while (last >= 1 && !weekallowed(y, last))
        --last;
    if (last == 0)
        return prevmonth(y);
    if (last != y.getdom()) {
        // The re-run starts from the last second of the new day, so that all its hours and minutes
        // remain open. With only week 1 allowed, a y on day 20 moves to day 7.
        y.setdom(last);
        y.settime(23, 59, 59, 0);
        return 2;
    }
    const xword_t dow = xword_t(y.getdow());
    xword_t back = 0;
    // Adding 7 keeps the unsigned difference from going below zero: weekday 1 going back 3 gives
    // (1 + 7 - 3) % 7 = 5.
    while (back < 7 && !dowallowed((dow + 7 - back) % 7))
        ++back;
    if (back == 7)
        return 1;
    if (back != 0) {
        y.settime(23, 59, 59, 0);
        // Widened to a signed type before the minus sign; negating the unsigned count would give a
        // huge positive number.
        y.addinterval(-card_t(back), iv_day);
        return 2;
    }
    // Hour.
    if (laterday(x, y)) {
        if (!m_hours.getlargest(1, v))
            return 1;
    } else if (!m_hours.getmaxle(x.gethour(), v, true)) {
        return prevday(y);
    }
    // Set before the minute is chosen, since laterhour must see the new hour.
    y.sethour(v);
    // Minute.
    if (laterhour(x, y)) {
        if (!m_minutes.getlargest(1, v))
            return 1;
    } else if (!m_minutes.getmaxle(x.getminute(), v, true)) {
        return prevhour(y);
    }
    y.setminute(v);
    return acceptbefore(x, y);
}

// ---- searches

bool schedule_t::searchafter(date_t x, date_t& out) const
{
    // Fixed from the first reference; x moves during the loop and would otherwise carry the limit
    // along with it.
    const card_t reach = card_t(x.getyear()) + year_reach;
    date_t y(x);
    for (;;) {
        const xword_t r = calcafterdate(x, y);
        if (r == 0) {
            // Stop is exclusive: an instance exactly at stop is not returned.
            if (!(y < m_stop))
                return false;
            out = y;
            return true;
        }
        // A repeat request must have moved y forward. This also ends the loop if acceptafter
        // answers 2 without moving y, which would otherwise repeat forever.
        if (r != 2 || !(y.getjdno() > x.getjdno()))
            return false;
        // Needed only without a year set; with one, the step itself answers 1 when the allowed
        // years run out.
        if (getnoyears() && card_t(y.getyear()) > reach)
            return false;
        // The moved candidate becomes the reference, so the next run measures its fields from
        // there and not from the old date.
        x = y;
        if (!(x < m_stop))
            return false;
    }
}

bool schedule_t::searchbefore(date_t x, date_t& out) const
{
    const card_t reach = card_t(x.getyear()) - year_reach;
    date_t y(x);
    for (;;) {
        const xword_t r = calcbeforedate(x, y);
        if (r == 0) {
            // Start is exclusive in this direction, just as stop is going forward.
            if (!(y > m_start))
                return false;
            out = y;
            return true;
        }
        if (r != 2 || !(y.getjdno() < x.getjdno()))
            return false;
        if (getnoyears() && card_t(y.getyear()) < reach)
            return false;
        x = y;
        if (!(x > m_start))
            return false;
    }
}

bool schedule_t::after(const date_t& d, date_t& out) const
{
    date_t x = inzone(d);
    // The search may return its own reference, so a minute is added to get strictly later
    // instances: from 10:15 it begins at 10:16.
    x.addinterval(1, iv_minute);
    date_t found;
    // The shifted reference must itself lie strictly inside the span. A date at stop or a day
    // before start therefore finds nothing, and an instance in the start minute itself is not
    // reported.
    if (x > m_start && x < m_stop && searchafter(x, found)) {
        out = found;
        mark(out, false);
        return true;
    }
    // On failure out keeps its date and only gains the mark.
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
    // A minute is taken off so that d itself is not returned; from stop, the first candidate is
    // one minute earlier.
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
    // Counts from 0, so n = 0 asks for the first instance. Each instance found becomes the next
    // reference, and the wider k can pass the largest n without wrapping.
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
    // Counts backward from stop, so n = 0 gives the last instance.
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
    // Walks through every instance, so the cost grows with the count; a dense schedule without a
    // stop date makes this a long walk.
    xword_t n = 0;
    date_t p(m_start), q;
    while (after(p, q)) {
        ++n;
        p = q;
    }
    return n;
}

void schedule_t::setcount(xword_t n)
{
    date_t p(m_start);
    // Begins where after(m_start) would begin, so the instances counted here are the ones getcount
    // meets later. The old stop is ignored.
    p.addinterval(1, iv_minute);
    // With n = 0 this stop leaves no instance, because the first reference after would use is
    // already at it.
    m_stop = p;
    const card_t reach = card_t(p.getyear()) + year_reach;
    while (n > 0) {
        date_t q(p);
        // The step is called directly, because after would be limited by the very stop being
        // worked out.
        const xword_t r = calcafterdate(p, q);
        // If the rule has fewer than n instances, stop stays just behind the last one found.
        if (r == 1)
            break;
        if (r == 0) {
            // One minute past the instance serves twice: as an exclusive stop that still lets it
            // in, and as the next reference. An instance at 10:00 gives 10:01 for both.
            q.addinterval(1, iv_minute);
            m_stop = q;
            --n;
        } else if (!(q.getjdno() > p.getjdno()) || (getnoyears() && card_t(q.getyear()) > reach)) {
            break;
        }
        p = q;
    }
}

bool schedule_t::findafter(const date_t& d, xword_t gap, interval_t unit, date_t& out) const
{
    date_t ref(d), y;
    while (after(ref, y)) {
        // The distance is measured from d, not from the last instance tried. With a gap of 2 and
        // days as unit, distance 0 is accepted, 1 is skipped and 2 is accepted; a gap of 0 or 1
        // takes the first instance.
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
        // The operands are swapped against findafter, because y now lies before d.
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
        // Shifting d by a minute the other way cancels the minute that after and before apply
        // themselves, so an instance at d can be returned as both next and prev.
        after(date_t(d, -1, iv_minute), next);
        before(date_t(d, 1, iv_minute), prev);
    }
    // Both searches set or clear the mark on their output, so a mark left from earlier use does
    // not matter. One side may be valid even when the result is false.
    return !next.ismarked() && !prev.ismarked();
}

} // namespace brm
