// adtsch: schedules, calendar recurrence rules: sets of allowed minutes,
// hours, days of the month, weekdays, weeks of the month, months and years
// between a start and a stop date. A schedule tells whether a date is an
// instance and finds instances after or before a date by moving a candidate
// field by field from the year down to the minute, never minute by minute.
// Its precision is one minute. The diary and the dialer keep their
// recurring events in schedules.
#pragma once

#include "brumel/text/adtdte.h"
#include "brumel/containers/adtset.h"

namespace brm {

// The rule: instances lie strictly between start and stop. Weekday w is held
// twice, as w and w + 7, so that the next allowed weekday at or after any
// weekday is one query; a weekday counts as allowed when either half holds
// it. Week 5 of a month is its last seven days, where every weekday occurs
// for the last time; days of month 32 is the month's last day. The fields are
// read in the zone of the start date: a reference date in another zone is
// first moved into it.
class schedule_t {
public:
    BRM_SELFDESC(tid_schedule, virtual)

    // Flag: the years set is not looked at.
    static constexpr xword_t flag_noyears = 1;

    schedule_t();
    schedule_t(xint_t fromyear, xint_t toyear);
    explicit schedule_t(const date_t& start);
    schedule_t(const date_t& start, const date_t& stop);
    schedule_t(const schedule_t& other) = default;
    schedule_t& operator=(const schedule_t& other) = default;
    virtual ~schedule_t() = default;

    static const schedule_t& sample();
    // Every field set gets a private block.
    void detach()
    {
        m_minutes.detach();
        m_hours.detach();
        m_doms.detach();
        m_dows.detach();
        m_weeks.detach();
        m_months.detach();
        m_years.detach();
    }

    // Universes of the fields.
    static xword_t getmindow() { return 0; }
    static xword_t getmaxdow() { return 13; }
    static xword_t getmindom() { return 1; }
    static xword_t getmaxdom() { return 32; }
    static xword_t getminhour() { return 0; }
    static xword_t getmaxhour() { return 23; }
    static xword_t getminweek() { return 1; }
    static xword_t getmaxweek() { return 5; }
    static xword_t getminmonth() { return 1; }
    static xword_t getmaxmonth() { return 12; }
    static xword_t getminminute() { return 0; }
    static xword_t getmaxminute() { return 59; }
    static interval_t getprecision() { return iv_minute; }

    const date_t& getstartdate() const { return m_start; }
    const date_t& getstopdate() const { return m_stop; }
    const bitset_t& getminutes() const { return m_minutes; }
    const bitset_t& gethours() const { return m_hours; }
    const bitset_t& getdoms() const { return m_doms; }
    const bitset_t& getdows() const { return m_dows; }
    const bitset_t& getweeks() const { return m_weeks; }
    const bitset_t& getmonths() const { return m_months; }
    const bitset_t& getyears() const { return m_years; }
    bool getnoyears() const { return (m_flags & flag_noyears) != 0; }

    void setstartdate(const date_t& d) { m_start = d; }
    void setstopdate(const date_t& d) { m_stop = d; }
    // Stop at the end of time, every year allowed.
    void setnostopdate();
    void setnoyears(bool on);
    // Moves the stop date to one minute after the n-th instance from start.
    void setcount(xword_t n);

    // Set editing. Single values and ranges outside a field's universe follow
    // the bit set (false, or 0x80000007 for a range that misses it). The
    // forms taking a bit set need the field's exact universe (0x80000010),
    // except for the years.
    void addallminutes();
    void delallminutes();
    bool addminute(word1_t v);
    bool delminute(word1_t v);
    void addminutes(word1_t lo, word1_t hi);
    void delminutes(word1_t lo, word1_t hi);
    void addminutes(const bitset_t& set);
    void delminutes(const bitset_t& set);
    void setminutes(const bitset_t& set);
    void setminutes(const rseries_t& series);

    void addallhours();
    void delallhours();
    bool addhour(word1_t v);
    bool delhour(word1_t v);
    void addhours(word1_t lo, word1_t hi);
    void delhours(word1_t lo, word1_t hi);
    void addhours(const bitset_t& set);
    void delhours(const bitset_t& set);
    void sethours(const bitset_t& set);
    void sethours(const rseries_t& series);

    void addalldoms();
    void delalldoms();
    bool adddom(word1_t v);
    bool deldom(word1_t v);
    void adddoms(word1_t lo, word1_t hi);
    void deldoms(word1_t lo, word1_t hi);
    void adddoms(const bitset_t& set);
    void deldoms(const bitset_t& set);
    void setdoms(const bitset_t& set);
    void setdoms(const rseries_t& series);

    // Weekday editors act on both halves (w and w + 7); setdows(series)
    // stores the listed members as they are.
    void addalldows();
    void delalldows();
    bool adddow(word1_t v);
    bool deldow(word1_t v);
    void adddows(word1_t lo, word1_t hi);
    void deldows(word1_t lo, word1_t hi);
    void adddows(const bitset_t& set);
    void deldows(const bitset_t& set);
    void setdows(const bitset_t& set);
    void setdows(const rseries_t& series);

    void addallweeks();
    void delallweeks();
    bool addweek(word1_t v);
    bool delweek(word1_t v);
    void addweeks(word1_t lo, word1_t hi);
    void delweeks(word1_t lo, word1_t hi);
    void addweeks(const bitset_t& set);
    void delweeks(const bitset_t& set);
    void setweeks(const bitset_t& set);
    void setweeks(const rseries_t& series);

    void addallmonths();
    void delallmonths();
    bool addmonth(word1_t v);
    bool delmonth(word1_t v);
    void addmonths(word1_t lo, word1_t hi);
    void delmonths(word1_t lo, word1_t hi);
    void addmonths(const bitset_t& set);
    void delmonths(const bitset_t& set);
    void setmonths(const bitset_t& set);
    void setmonths(const rseries_t& series);

    // Years are held as the unsigned form of the year number.
    void addallyears();
    void delallyears();
    bool addyear(xint_t v);
    bool delyear(xint_t v);
    void addyears(xint_t lo, xint_t hi);
    void delyears(xint_t lo, xint_t hi);
    void addyears(const bitset_t& set);
    void delyears(const bitset_t& set);
    void setyears(const bitset_t& set);
    void setyears(const rseries_t& series);

    void addall();
    void delall();

    // Preset sets.
    static const bitset_t& alldows();
    static const bitset_t& alldoms();
    static const bitset_t& allhours();
    static const bitset_t& allweeks();
    static const bitset_t& allmonths();
    static const bitset_t& allminutes();
    static const bitset_t& springs();
    static const bitset_t& summers();
    static const bitset_t& autumns();
    static const bitset_t& winters();
    static const bitset_t& quarter1();
    static const bitset_t& quarter2();
    static const bitset_t& quarter3();
    static const bitset_t& quarter4();
    static const bitset_t& midseason();
    static const bitset_t& amhours();
    static const bitset_t& pmhours();
    static const bitset_t& nine2five();
    static const bitset_t& weekdays();
    static const bitset_t& weekends();

    // Queries. The bool forms unmark out when they find an instance and mark
    // it (date flag 2) when they do not; the date forms give a marked
    // 0000-01-01 00:00:00.000 when there is none.
    bool isinstance(const date_t& d) const;
    bool after(const date_t& d, date_t& out) const;
    date_t after(const date_t& d) const;
    bool before(const date_t& d, date_t& out) const;
    date_t before(const date_t& d) const;
    bool first(date_t& out) const { return after(m_start, out); }
    date_t first() const { return after(m_start); }
    bool last(date_t& out) const { return before(m_stop, out); }
    date_t last() const { return before(m_stop); }
    bool nextinstance(date_t& out) const { return after(date_t::getnow(true), out); }
    date_t nextinstance() const { return after(date_t::getnow(true)); }
    bool previnstance(date_t& out) const { return before(date_t::getnow(true), out); }
    date_t previnstance() const { return before(date_t::getnow(true)); }
    // The (n + 1)-th instance from start (forward) or from stop (backward).
    bool instance(xword_t n, date_t& out) const;
    date_t instance(xword_t n) const;
    bool rinstance(xword_t n, date_t& out) const;
    date_t rinstance(xword_t n) const;
    xword_t getcount() const;
    // The first instance from d whose distance from d in unit is 0 or at
    // least gap.
    bool findafter(const date_t& d, xword_t gap, interval_t unit, date_t& out) const;
    bool findbefore(const date_t& d, xword_t gap, interval_t unit, date_t& out) const;
    // next after d and prev before d; not strict counts an instance in d's
    // own minute on both sides. True when both exist.
    bool findextrema(bool strict, const date_t& d, date_t& prev, date_t& next) const;

    // Rules have no order: every comparison is not determined.
    bias_t comparewith(const schedule_t&) const { return cmp_nd; }

protected:
    // Hooks for a derived rule to refuse a found candidate: 0 accepts, 1 ends
    // the search with nothing found, 2 searches on from the candidate (which
    // the hook must have moved forward, or backward for acceptbefore).
    virtual xword_t acceptafter(const date_t& reference, date_t& candidate) const;
    virtual xword_t acceptbefore(const date_t& reference, date_t& candidate) const;

    // One forward (backward) step on candidate y from reference x: 0 y is an
    // instance, 1 there is none, 2 y moved and the step is to be run again.
    xword_t calcafterdate(const date_t& x, date_t& y) const;
    xword_t calcbeforedate(const date_t& x, date_t& y) const;

private:
    bool dowallowed(xword_t dow) const;
    bool domallowed(const date_t& d, xword_t day) const;
    bool weekallowed(const date_t& d, xword_t day) const;
    bool yearallowed(xint_t year) const;
    // Runs the forward (backward) steps from x, the last year a search may
    // reach bounding a rule that can never match.
    bool searchafter(date_t x, date_t& out) const;
    bool searchbefore(date_t x, date_t& out) const;
    // The reference in the zone of the rule.
    date_t inzone(const date_t& d) const;

    date_t m_stop;
    date_t m_start;
    xword_t m_flags = 0;
    bitset_t m_minutes;
    bitset_t m_hours;
    bitset_t m_doms;
    bitset_t m_dows;
    bitset_t m_weeks;
    bitset_t m_months;
    bitset_t m_years;
};

} // namespace brm
