// Tests of schedules: the instance test, the forward and backward searches
// with their carried seconds, the last day and the last weekday of a month,
// rules that can never match, counting and indexing, gaps, set editing and
// the presets.
#include "brumel/text/adtsch.h"
#include "support/common.h"
#include "support/zoneguard.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace brm {
namespace {

// Calendar fields that the tests compare in place of whole dates. The time parts default to zero,
// so a row such as {2005, 2, 1} means midnight of that day, and the defaulted equality compares
// the seconds as well.
struct schymd {
    xint_t y;
    xword_t mo, d, h = 0, mi = 0, s = 0;
    bool operator==(const schymd&) const = default;
};

// Milliseconds are dropped here, so two dates that differ only in them compare equal in these
// tests.
schymd schfieldsof(const date_t& t)
{
    return {t.getyear(), t.getmonth(), t.getdom(), t.gethour(), t.getminute(), t.getsecond()};
}

// Lets a failed EXPECT_EQ print both dates as readable fields.
std::ostream& operator<<(std::ostream& o, const schymd& f)
{
    return o << f.y << '-' << f.mo << '-' << f.d << ' ' << f.h << ':' << f.mi << ':' << f.s;
}

date_t at(const schymd& f) { return date_t(f.y, f.mo, f.d, f.h, f.mi, f.s, 0); }

// Lists a set in ascending order. The rank k counts from 1 and the loop ends when getsmallest
// finds no member of that rank: for {6, 7, 8} ranks 1 to 3 succeed and rank 4 fails. An empty set
// gives an empty list.
std::vector<xword_t> members(const bitset_t& s)
{
    std::vector<xword_t> out;
    for (xword_t k = 1, v = 0; s.getsmallest(k, v); ++k)
        out.push_back(v);
    return out;
}

// Every day of the years from..to at 09:00.
schedule_t nineoclock(xint_t from, xint_t to)
{
    schedule_t s(from, to);
    // The sets are filled first and then the hours and minutes are cut down to one member each.
    // The deletions have to follow addall, which would otherwise put the removed hours and minutes
    // back.
    s.addall();
    s.delallhours();
    s.addhour(9);
    s.delallminutes();
    s.addminute(0);
    return s;
}

// A fixed UTC clock, 2005-03-07 14:05:09.045, so that the searches from the present moment have
// known answers.
bool schclock(int32_t& y, word1_t& mo, word1_t& d, word1_t& h, word1_t& mi, word1_t& s, word2_t& ms)
{
    y = 2005, mo = 3, d = 7, h = 14, mi = 5, s = 9, ms = 45;
    return true;
}

class ScheduleTest : public ::testing::Test {
protected:
    // Every test of this fixture starts with local time equal to UTC. Tests that need an offset
    // put a second guard on top of this one.
    zoneguard_t m_zone{"UTC0"};
};

} // namespace

TEST_F(ScheduleTest, SearchesMoveFieldByField)
{
    using edit = std::function<void(schedule_t&)>;
    // One search: the rule edits a fresh 09:00 schedule of 2005, and forward chooses between after
    // and before. Where found is false, expected stays unused.
    struct row {
        edit rule;
        bool forward;
        schymd from;
        bool found;
        schymd expected;
        const char* why;
    };
    const edit none = [](schedule_t&) {};
    const edit mondays = [](schedule_t& s) {
        s.delalldows();
        s.adddow(dow_monday);
    };
    // Day 32 stands for the last day of a month whatever its length, so no rule has to list 28,
    // 29, 30 and 31.
    const edit lastday = [](schedule_t& s) {
        s.delalldoms();
        s.adddom(32);
    };
    // Week 5 is the last seven days of a month, not its fifth calendar row. In February 2005 that
    // is 22 to 28, so together with Friday it selects the 25th.
    const edit lastfriday = [](schedule_t& s) {
        s.delallweeks();
        s.addweek(5);
        s.delalldows();
        s.adddow(dow_friday);
    };
    const edit lastweek = [](schedule_t& s) {
        s.delallweeks();
        s.addweek(5);
    };
    // Days 31 and 32 name the same day in a long month. In April only 32 can match, and it has to
    // give the 30th.
    const edit endofmonth = [](schedule_t& s) {
        s.delalldoms();
        s.adddom(31);
        s.adddom(32);
    };
    // Without day 32 a short month has no end to match: going back from 1 May, the search must
    // fall through April 30 to the 15th.
    const edit midandend = [](schedule_t& s) {
        s.delalldoms();
        s.adddom(15);
        s.adddom(31);
    };
    const row rows[] = {
        {none, true, {2005, 3, 6, 10}, true, {2005, 3, 7, 9}, "past 9:00 on Sunday: Monday 9:00"},
        {none, false, {2005, 3, 6, 8}, true, {2005, 3, 5, 9, 0, 59}, "back over midnight carries second 59"},
        {mondays, true, {2005, 3, 6, 10}, true, {2005, 3, 7, 9}, "the next Monday is the next day"},
        {mondays, false, {2005, 3, 7, 8}, true, {2005, 2, 28, 9, 0, 59}, "the previous Monday"},
        {lastday, true, {2005, 2, 1}, true, {2005, 2, 28, 9}, "day 32 is 28 February"},
        {lastday, true, {2005, 4, 1}, true, {2005, 4, 30, 9}, "and 30 April"},
        {lastday, false, {2005, 5, 1}, true, {2005, 4, 30, 9}, "and backward, in the same day: no second 59"},
        {lastfriday, true, {2005, 2, 1}, true, {2005, 2, 25, 9}, "the last Friday on day 25 of February"},
        {lastfriday, true, {2005, 2, 26}, true, {2005, 3, 25, 9}, "the last Friday of March"},
        {lastfriday, false, {2005, 3, 1}, true, {2005, 2, 25, 9, 0, 59}, "backward"},
        {lastfriday, true, {2005, 12, 31}, false, {}, "none before the stop date"},
        {lastweek, true, {2005, 2, 22, 12}, true, {2005, 2, 23, 9}, "week 5 on day 23 of February"},
        {lastweek, true, {2005, 4, 1}, true, {2005, 4, 24, 9}, "week 5 is the last seven days"},
        {endofmonth, true, {2005, 4, 20}, true, {2005, 4, 30, 9}, "day 32 where 31 does not exist"},
        {midandend, false, {2005, 5, 1}, true, {2005, 4, 15, 9}, "back past a missing day 31"},
        {midandend, false, {2005, 6, 1}, true, {2005, 5, 31, 9}, "a day 31 that exists"},
        {none, true, {2005, 12, 31, 10}, false, {}, "after the last instance"},
        {none, false, {2005, 1, 1, 8}, false, {}, "before the first instance"},
    };
    for (const row& r : rows) {
        // Built anew for each row, because the rule edits the schedule in place and would
        // otherwise carry over into the next row.
        schedule_t s = nineoclock(2005, 2005);
        r.rule(s);
        date_t out;
        const bool found = r.forward ? s.after(at(r.from), out) : s.before(at(r.from), out);
        EXPECT_EQ(found, r.found) << r.why;
        // The output date is marked exactly when the search fails, so callers can test either the
        // result or the date.
        EXPECT_EQ(out.ismarked(), !r.found) << r.why;
        if (r.found) {
            EXPECT_EQ(schfieldsof(out), r.expected) << r.why;
            // Holds also for results that carry second 59, since the instance test does not look
            // at seconds.
            EXPECT_TRUE(s.isinstance(out)) << r.why;
            // The form that returns the date has no flag for success, so it is held to the same
            // answer as the form with an output argument.
            const date_t again = r.forward ? s.after(at(r.from)) : s.before(at(r.from));
            EXPECT_EQ(schfieldsof(again), r.expected) << r.why;
        } else {
            // On failure the returned date is marked, and its fields read as midnight of 1 January
            // of year 0.
            const date_t none = r.forward ? s.after(at(r.from)) : s.before(at(r.from));
            EXPECT_TRUE(none.ismarked()) << r.why;
            EXPECT_EQ(schfieldsof(none), (schymd{0, 1, 1})) << r.why;
        }
    }
}

TEST_F(ScheduleTest, InstancesAgreeWithTheSearches)
{
    // Every instance the forward search finds is an instance, and between
    // two found instances no minute of the same day is one: checked over a
    // year of last weekdays, last days and month weeks.
    schedule_t s(2004, 2004);
    s.addall();
    s.delallhours();
    s.addhour(9);
    s.delallminutes();
    s.addminute(0);
    // Weeks 2 and 5 each contain one Tuesday and one Saturday, which makes four instances a month
    // and 48 in the year.
    s.delallweeks();
    s.addweek(2);
    s.addweek(5);
    s.delalldows();
    s.adddow(dow_tuesday);
    s.adddow(dow_saturday);
    std::vector<schymd> found;
    // Each instance found becomes the next starting point. The loop moves on because after looks
    // strictly beyond the date it is given, and it ends when no later instance exists.
    for (date_t p = s.getstartdate(), q; s.after(p, q); p = q)
        found.push_back(schfieldsof(q));
    std::vector<schymd> expected;
    // The independent list: it steps through the year a day at a time at 09:00, the one minute of
    // a day this rule allows, and asks only the instance test.
    for (date_t d(2004, 1, 1, 9); d.getyear() == 2004; d.adddays(1))
        if (s.isinstance(d))
            expected.push_back(schfieldsof(d));
    EXPECT_EQ(found, expected);
    EXPECT_EQ(found.size(), 12u * 4u);
    std::vector<schymd> back;
    // The seconds are set to 0 on purpose: backward results may carry second 59, while the
    // expected list was built with second 0.
    for (date_t p = s.getstopdate(), q; s.before(p, q); p = q)
        back.push_back({q.getyear(), q.getmonth(), q.getdom(), q.gethour(), q.getminute(), 0});
    EXPECT_EQ(back, std::vector<schymd>(expected.rbegin(), expected.rend()));
}

TEST_F(ScheduleTest, TheInstanceTest)
{
    schedule_t s = nineoclock(2005, 2005);
    s.delallweeks();
    s.addweek(5);
    s.delalldows();
    s.adddow(dow_friday);
    // Second 30 does not matter: a whole minute counts as the instance.
    EXPECT_TRUE(s.isinstance(at({2005, 2, 25, 9, 0, 30})));
    EXPECT_FALSE(s.isinstance(at({2005, 2, 18, 9}))) << "not the last Friday";
    EXPECT_FALSE(s.isinstance(at({2005, 2, 25, 9, 1}))) << "minute";
    // 31 March 2006 is itself a last Friday at 09:00, so nothing but the end of the schedule can
    // reject it.
    EXPECT_FALSE(s.isinstance(at({2006, 3, 31, 9}))) << "after the stop date";

    schedule_t every(2005, 2005);
    every.addall();
    // The start date is an exclusive bound. With every minute allowed, the first instance is
    // therefore 00:01 and not midnight.
    EXPECT_FALSE(every.isinstance(every.getstartdate())) << "start itself is not an instance";
    EXPECT_EQ(schfieldsof(every.first()), (schymd{2005, 1, 1, 0, 1}));
    EXPECT_EQ(schfieldsof(every.after(at({2005, 3, 6, 10, 0, 30}))), (schymd{2005, 3, 6, 10, 1, 30}))
        << "the candidate keeps its seconds";

    // A weekday listed in one half only still counts, in the test and in
    // the searches.
    schedule_t half = nineoclock(2005, 2005);
    // Weekdays fill 0 to 13 in two halves of seven, so 8 is Monday again (8 - 7 = 1). The series
    // form stores just the 8 and leaves 1 out.
    const std::vector<xword_t> monday{8};
    half.setdows(rseries_t(monday.data(), 1));
    EXPECT_TRUE(half.isinstance(at({2005, 3, 7, 9})));
    EXPECT_FALSE(half.isinstance(at({2005, 3, 8, 9})));
    // 8 March is a Tuesday, so the next Monday is the 14th. The backward search below starts on
    // Sunday the 13th and reaches the 7th.
    EXPECT_EQ(schfieldsof(half.after(at({2005, 3, 8}))), (schymd{2005, 3, 14, 9}));
    EXPECT_EQ(schfieldsof(half.before(at({2005, 3, 13}))), (schymd{2005, 3, 7, 9, 0, 59}));

    // A rule kept in one zone reads dates of another zone in its own.
    zoneguard_t zone("EST+5");
    schedule_t local = nineoclock(2005, 2005);
    date_t utc(2005, 3, 7, 14, 0, 0, 0);
    // Marks the fields as UTC, so that the rule has to shift them by five hours before it looks at
    // the hour.
    utc.setutcbias();
    EXPECT_TRUE(local.isinstance(utc)) << "14:00 UTC is 09:00 in the rule's zone";
}

TEST_F(ScheduleTest, RulesThatNeverMatchEnd)
{
    schedule_t s(date_t(2005, 1, 1));
    s.addall();
    s.delalldoms();
    // 30 February exists in no year, and this schedule has no stop date either, so the searches
    // must end by themselves.
    s.adddom(30);
    s.delallmonths();
    s.addmonth(2);
    ASSERT_TRUE(s.getnoyears());
    ASSERT_TRUE(s.getstopdate().iseot());
    date_t out;
    EXPECT_FALSE(s.after(at({2005, 6, 1}), out));
    EXPECT_TRUE(out.ismarked());
    EXPECT_FALSE(s.before(at({2400, 6, 1}), out));
    EXPECT_EQ(s.getcount(), 0u);
    // With no instance to count, the stop date lands one minute after the start, which leaves the
    // schedule empty.
    s.setcount(5);
    EXPECT_EQ(s.getcount(), 0u);
    EXPECT_EQ(schfieldsof(s.getstopdate()), (schymd{2005, 1, 1, 0, 1}));

    schedule_t empty(2005, 2005);
    empty.addall();
    empty.delalldows();
    EXPECT_FALSE(empty.first(out)) << "no weekday at all";
    EXPECT_FALSE(empty.last(out));

    // A rule whose only instance lies more than 400 years ahead is still
    // found when its years are listed.
    schedule_t far(2005, 3000);
    far.addall();
    far.delallyears();
    far.addyear(2999);
    // Midnight is a valid answer here, because the excluded start date lies in 2005 and not in
    // 2999.
    EXPECT_EQ(schfieldsof(far.after(at({2005, 1, 1}))), (schymd{2999, 1, 1, 0, 0}));
}

TEST_F(ScheduleTest, CountingAndIndexing)
{
    schedule_t s = nineoclock(2005, 2005);
    EXPECT_EQ(s.getcount(), 365u);
    EXPECT_EQ(schfieldsof(s.instance(0)), schfieldsof(s.first()));
    EXPECT_EQ(schfieldsof(s.first()), (schymd{2005, 1, 1, 9}));
    // Indexes count from 0: January takes 0 to 30, so 31 is 1 February and 40 is 10 February.
    EXPECT_EQ(schfieldsof(s.instance(40)), (schymd{2005, 2, 10, 9}));
    EXPECT_EQ(schfieldsof(s.rinstance(0)), schfieldsof(s.last()));
    EXPECT_EQ(schfieldsof(s.last()), (schymd{2005, 12, 31, 9}));
    EXPECT_EQ(schfieldsof(s.rinstance(1)), (schymd{2005, 12, 30, 9, 0, 59}));
    // The last valid index is 364, one less than the count. Index 365 gives a marked date from
    // either end.
    EXPECT_TRUE(s.instance(365).ismarked());
    date_t out;
    EXPECT_FALSE(s.rinstance(365, out));
    EXPECT_TRUE(out.ismarked());
    EXPECT_TRUE(s.instance(364, out));
    EXPECT_FALSE(out.ismarked());

    s.setcount(3);
    EXPECT_EQ(s.getcount(), 3u);
    // The new stop date is one minute past the third instance, so that 3 January 09:00 still lies
    // before it and remains the last one.
    EXPECT_EQ(schfieldsof(s.getstopdate()), (schymd{2005, 1, 3, 9, 1}));
    EXPECT_EQ(schfieldsof(s.last()), schfieldsof(s.instance(2)));
    EXPECT_EQ(schfieldsof(s.last()), (schymd{2005, 1, 3, 9}));
}

TEST_F(ScheduleTest, GapsAndExtrema)
{
    const schedule_t s = nineoclock(2005, 2005);
    date_t out;
    // An instance is passed over when its distance is at least one whole unit but less than the
    // gap. Less than one whole unit counts as 0 and is accepted, as the second case shows with 23
    // hours.
    ASSERT_TRUE(s.findafter(at({2005, 3, 6, 9}), 3, iv_day, out));
    EXPECT_EQ(schfieldsof(out), (schymd{2005, 3, 9, 9})) << "one and two days away are passed over";
    ASSERT_TRUE(s.findafter(at({2005, 3, 6, 10}), 3, iv_day, out));
    EXPECT_EQ(schfieldsof(out), (schymd{2005, 3, 7, 9})) << "23 hours is 0 days away";
    ASSERT_TRUE(s.findbefore(at({2005, 3, 9, 9}), 30, iv_hour, out));
    EXPECT_EQ(schfieldsof(out), (schymd{2005, 3, 7, 9, 0, 59})) << "24 hours away is passed over, 48 is not";
    // The last instance, 31 December, is 11 days away, short of the 30 asked for.
    EXPECT_FALSE(s.findafter(at({2005, 12, 20, 9}), 30, iv_day, out));
    EXPECT_TRUE(out.ismarked());

    date_t prev, next;
    // With true the date itself is left out and its neighbours are returned. With false, below, a
    // date that is an instance comes back as both.
    EXPECT_TRUE(s.findextrema(true, at({2005, 3, 7, 9}), prev, next));
    EXPECT_EQ(schfieldsof(prev), (schymd{2005, 3, 6, 9, 0, 59}));
    EXPECT_EQ(schfieldsof(next), (schymd{2005, 3, 8, 9}));
    EXPECT_TRUE(s.findextrema(false, at({2005, 3, 7, 9}), prev, next));
    EXPECT_EQ(schfieldsof(prev), (schymd{2005, 3, 7, 9}));
    EXPECT_EQ(schfieldsof(next), (schymd{2005, 3, 7, 9}));
    // The result is true only if both sides exist, yet the side that was found is still filled in:
    // next stays unmarked.
    EXPECT_FALSE(s.findextrema(true, at({2005, 1, 1, 9}), prev, next)) << "nothing before the first";
    EXPECT_TRUE(prev.ismarked());
    EXPECT_FALSE(next.ismarked());
}

TEST_F(ScheduleTest, NowIsReadInTheRulesZone)
{
    // The clock is shared by the whole process, so the old one is kept and put back at the end.
    const date_t::utcclock_t old = date_t::setutcclock(schclock);
    {
        zoneguard_t zone("EST+5");
        const schedule_t s = nineoclock(2005, 2005);
        date_t out;
        // The clock's 14:05:09 UTC is 09:05:09 here, so today's 09:00 has passed. The previous
        // instance is today's and keeps second 9, while the next is tomorrow's with second 0.
        ASSERT_TRUE(s.nextinstance(out));
        EXPECT_EQ(schfieldsof(out), (schymd{2005, 3, 8, 9})) << "09:05 in the rule's zone";
        EXPECT_TRUE(out.islocal());
        ASSERT_TRUE(s.previnstance(out));
        EXPECT_EQ(schfieldsof(out), (schymd{2005, 3, 7, 9, 0, 9}));
        EXPECT_EQ(schfieldsof(s.nextinstance()), (schymd{2005, 3, 8, 9}));
        EXPECT_EQ(schfieldsof(s.previnstance()), (schymd{2005, 3, 7, 9, 0, 9}));
    }
    date_t::setutcclock(old);
}

TEST_F(ScheduleTest, SetEditingAndUniverses)
{
    schedule_t s;
    // A default schedule covers year 0 alone, and its field sets have their full ranges but no
    // members.
    EXPECT_EQ(schfieldsof(s.getstartdate()), (schymd{0, 1, 1}));
    EXPECT_EQ(schfieldsof(s.getstopdate()), (schymd{1, 1, 1}));
    EXPECT_EQ(members(s.getyears()), std::vector<xword_t>{0});
    EXPECT_TRUE(s.getminutes().hasrange(0, 59) && s.getminutes().isempty());
    EXPECT_TRUE(s.getdoms().hasrange(1, 32));
    EXPECT_TRUE(s.getdows().hasrange(0, 13));
    EXPECT_TRUE(s.getweeks().hasrange(1, 5));

    // A set whose range differs from the field's own is refused, even when it is empty: weekdays
    // need 0 to 13, hours 0 to 23, minutes 0 to 59 and months 1 to 12.
    EXPECT_EQ(codeof([&] { s.setdows(bitset_t(0, 6, false)); }), err::schedule);
    EXPECT_EQ(codeof([&] { s.addhours(bitset_t(0, 24, false)); }), err::schedule);
    EXPECT_EQ(codeof([&] { s.delminutes(bitset_t(1, 59, false)); }), err::schedule);
    EXPECT_EQ(codeof([&] { s.setmonths(bitset_t(0, 12, false)); }), err::schedule);
    bitset_t monday(0, 13, false);
    monday.include(1);
    // From a bit set, each weekday is stored in both halves, so 1 also sets 8. Adding and deleting
    // by number below work in pairs too: deldow(3) removes 3 and 10.
    s.setdows(monday);
    EXPECT_EQ(members(s.getdows()), (std::vector<xword_t>{1, 8})) << "both halves";
    s.adddows(3, 4);
    EXPECT_EQ(members(s.getdows()), (std::vector<xword_t>{1, 3, 4, 8, 10, 11}));
    s.deldow(3);
    EXPECT_EQ(members(s.getdows()), (std::vector<xword_t>{1, 4, 8, 11}));
    s.adddows(schedule_t::weekends());
    EXPECT_EQ(members(s.getdows()), (std::vector<xword_t>{0, 1, 4, 6, 7, 8, 11, 13}));
    const std::vector<xword_t> listed{9};
    s.setdows(rseries_t(listed.data(), 1));
    EXPECT_EQ(members(s.getdows()), (std::vector<xword_t>{9})) << "a series is stored as listed";

    // A single value out of range is reported by the return value, not by an exception.
    EXPECT_FALSE(s.addhour(24));
    EXPECT_TRUE(s.addhour(23));
    // A range wholly outside throws, but one that overlaps is clipped: 50 to 70 adds 50 to 59, ten
    // minutes.
    EXPECT_EQ(codeof([&] { s.addminutes(60, 70); }), err::bounds);
    s.addminutes(50, 70);
    EXPECT_EQ(s.getminutes().getsize(), 10u);
    s.sethours(schedule_t::nine2five());
    EXPECT_EQ(s.gethours().getsize(), 9u);
    s.addmonths(schedule_t::summers());
    s.delmonths(schedule_t::quarter3());
    EXPECT_EQ(members(s.getmonths()), std::vector<xword_t>{6});

    const std::vector<xword_t> years{2010, 2005};
    s.setyears(rseries_t(years.data(), 2));
    // The years have no fixed range: it is taken from the lowest and highest year listed, in
    // whatever order they come, and adding 2020 and 2021 afterwards widens it.
    EXPECT_TRUE(s.getyears().hasrange(2005, 2010));
    s.addyears(bitset_t(2020, 2021, true));
    EXPECT_EQ(members(s.getyears()), (std::vector<xword_t>{2005, 2010, 2020, 2021}));
    // Dropping the stop date also turns on the flag for unlisted years.
    s.setnostopdate();
    EXPECT_TRUE(s.getnoyears() && s.getstopdate().iseot());
    s.setnoyears(false);
    EXPECT_FALSE(s.getnoyears());
    s.delall();
    EXPECT_TRUE(s.getdoms().isempty() && s.getyears().isempty());
}

TEST(SchedulePresets, HoldTheirMembers)
{
    struct row {
        const bitset_t& set;
        xword_t lo, hi;
        std::vector<xword_t> values;
        const char* why;
    };
    const row rows[] = {
        {schedule_t::summers(), 1, 12, {6, 7, 8}, "summers"},
        {schedule_t::springs(), 1, 12, {3, 4, 5}, "springs"},
        {schedule_t::autumns(), 1, 12, {9, 10, 11}, "autumns"},
        {schedule_t::winters(), 1, 12, {1, 2, 12}, "winters"},
        {schedule_t::quarter4(), 1, 12, {10, 11, 12}, "fourth quarter"},
        {schedule_t::midseason(), 1, 12, {1, 4, 7, 10}, "midseason"},
        {schedule_t::weekends(), 0, 13, {0, 6, 7, 13}, "weekends"},
        {schedule_t::weekdays(), 0, 13, {1, 2, 3, 4, 5, 8, 9, 10, 11, 12}, "weekdays"},
        {schedule_t::pmhours(), 0, 23, {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}, "afternoon"},
        {schedule_t::nine2five(), 0, 23, {9, 10, 11, 12, 13, 14, 15, 16, 17}, "office hours"},
    };
    for (const row& r : rows) {
        // The range is checked apart from the members, because the schedule's set functions refuse
        // a preset with the wrong range even if its members are right.
        EXPECT_TRUE(r.set.hasrange(r.lo, r.hi)) << r.why;
        EXPECT_EQ(members(r.set), r.values) << r.why;
    }
    EXPECT_TRUE(schedule_t::allminutes().isfull() && schedule_t::allminutes().hasrange(0, 59));
    EXPECT_TRUE(schedule_t::alldoms().isfull() && schedule_t::alldoms().hasrange(1, 32));
    EXPECT_EQ(schedule_t::amhours().getsize(), 12u);
}

} // namespace brm
