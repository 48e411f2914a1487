// Tests of the user's call reports and diary: calendars and their events
// (one per time, the year map, the named periods, follow-ups of records,
// lookups that make nothing), call report entries (their order, the entries
// of one millisecond, zoom and purge, the callbacks that log them), and the
// events and reports files (golden bytes, what an import keeps). Every time
// rule runs on a pinned clock in a fixed zone.
#include "support/clockpin.h"
#include "support/common.h"
#include "support/storetables.h"
#include "support/userhome.h"
#include "support/zoneguard.h"
#include "tolvane/userfiles.h"

#include "brumel/containers/adtoid.h"
#include "brumel/core/adtpai.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using namespace usertest;
using brm::date_t;

// A user of the test home, logged in (registered first when registering),
// on a framework thread for the time of the body.
class DiaryFixture : public UserFixture {
protected:
    // The body gets a user that lives and dies inside the thread's lambda, so nothing may keep a
    // reference to it afterwards. Results that later steps need go into variables outside the
    // call. The password is the same "pw1" for each user, which is also what the direct looks into
    // the store use.
    template <class F>
    void asuser(bool registering, const std::string& name, F&& body)
    {
        // The lambda captures by reference, so the locals must outlive the thread's work. A failed
        // ASSERT in here, or in the body, returns from that lambda alone: a login that fails skips
        // the body, but the rest of the test still runs.
        brm::asthread([&] {
            user_t user;
            ASSERT_TRUE(user.login(request(registering, name, "", "pw1")));
            body(user);
        });
    }
};

using DiaryEvents = DiaryFixture;
using DiaryPeriods = DiaryFixture;
using CallReports = DiaryFixture;

// The events and reports files of a user.
class DiaryFiles : public DiaryFixture {
protected:
    // A character stream on the file, made afresh for writing or opened for
    // reading.
    std::unique_ptr<brm::streak_t> datafile(const std::string& name, bool create)
    {
        auto file = std::make_unique<brm::streak_t>(fs, fileat(name), 1, 64);
        // EXPECT rather than ASSERT, because a function that returns a value can't use ASSERT. The
        // stream is therefore returned even when opening failed, and the caller's next step fails
        // as well.
        EXPECT_TRUE(create ? file->createopen(brm::acc_read | brm::acc_write, 0) : file->open(brm::acc_read, 0));
        return file;
    }
    // Reads the file from the disk folder instead of through a stream, so that a golden comparison
    // sees the stored bytes themselves.
    brm::bytes_t bytesat(const std::string& name) const
    {
        const std::string b = dir.read(name);
        return brm::bytes_t(b.begin(), b.end());
    }
    // The values, one packet each, as a file.
    void writefile(const std::string& name, const std::string& passphrase, std::initializer_list<rvalue_t> values)
    {
        // Writes the packets with writedatafile directly, not through a user's export. That is how
        // the import tests get lists with misshapen entries, which they mix in by hand.
        brm::asthread([&] {
            brm::string_t message;
            auto file = datafile(name, true);
            ASSERT_TRUE(writedatafile(*file, text(passphrase), values, message));
            ASSERT_TRUE(file->close());
        });
    }
};

using CallReportsFiles = DiaryFiles;

// This machine five hours behind UTC, so that local and UTC times differ.
constexpr const char* zone = "EST5";
// Where ann's tables are kept. Tests list its tables after a logout, to see which calendars really
// have one, apart from what the user object reports.
constexpr const char* store = "base/tolvane/usr/ann/projects/default.dbs";

// The date in this machine's time, or as UTC, to the millisecond.
std::string stamp(const date_t& date, bool utc = false)
{
    // The conversion makes a copy and leaves the caller's date as it was. Local time depends on
    // TZ, so the tests that compare stamps hold a zone guard.
    const date_t d = utc ? date.asutc() : date.aslocal();
    char text[32];
    // The text takes 23 characters and its terminator, for example "2026-12-16 09:30:00.000", so
    // it fits the buffer of 32.
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%03u", int(d.getyear()), d.getmonth(),
                  d.getdom(), d.gethour(), d.getminute(), d.getsecond(), d.getmisec());
    return text;
}

// An event as the diary lists it.
struct event_s {
    // The time is a stamp in this machine's time, so expected values can be written as plain text.
    // The defaulted equality compares member by member and lets whole vectors go into EXPECT_EQ.
    std::string time;
    std::string label;
    std::string text;
    bool isprivate;
    bool operator==(const event_s&) const = default;
};

// GoogleTest finds this operator by argument lookup and prints events with it when a comparison
// fails, instead of a dump of their bytes.
std::ostream& operator<<(std::ostream& os, const event_s& e)
{
    return os << e.time << " [" << e.label << "] " << e.text << (e.isprivate ? " (private)" : "");
}

// An event list is flat: times at even positions, each followed by its event tuple. The tuple
// holds the private flag, the label, the text and, at 3, the time it was added, which is left out
// here because most expected values don't give it.
std::vector<event_s> eventsof(const brm::variant_t& list)
{
    std::vector<event_s> events;
    // Testing i + 1 keeps a last time without an event from being read as a pair, and needs no
    // subtraction that would wrap on an empty list. Four elements give the steps 0 and 2.
    for (xword_t i = 0; i + 1 < list.getcount(); i += 2) {
        date_t time;
        brm::tuple_t event;
        brm::string_t label, body;
        bool isprivate = false;
        EXPECT_TRUE(list.getvalueat(i, lvalue_t(time), true));
        EXPECT_TRUE(list.getvalueat(i + 1, lvalue_t(event), true));
        EXPECT_TRUE(event.geteltat(0, lvalue_t(isprivate), true));
        EXPECT_TRUE(event.geteltat(1, lvalue_t(label), true));
        EXPECT_TRUE(event.geteltat(2, lvalue_t(body), true));
        events.push_back({stamp(time), plain(label), plain(body), isprivate});
    }
    return events;
}

// A report entry as a query lists it.
struct entry_s {
    // The user and the time together are the entry's key; the code and the record are its value.
    // Of the record just the name is kept, which is enough to tell the tests' entries apart.
    std::string user;
    std::string time;
    std::string code;
    std::string name;
    bool operator==(const entry_s&) const = default;
};

// Serves GoogleTest's failure messages, as the operator for events does.
std::ostream& operator<<(std::ostream& os, const entry_s& e)
{
    return os << e.user << " " << e.time << " " << e.code << " " << e.name;
}

// A report list alternates as an event list does, but both halves are pairs: user and time, then
// code and record. The name is element 1 of the record.
std::vector<entry_s> entriesof(const brm::variant_t& list)
{
    std::vector<entry_s> entries;
    for (xword_t i = 0; i + 1 < list.getcount(); i += 2) {
        brm::pair_t key, value;
        brm::string_t user, code, name;
        date_t time;
        brm::tuple_t record;
        EXPECT_TRUE(list.getvalueat(i, lvalue_t(key), true));
        EXPECT_TRUE(list.getvalueat(i + 1, lvalue_t(value), true));
        EXPECT_TRUE(key.getheadval(lvalue_t(user), true) && key.gettailval(lvalue_t(time), true));
        // The && stops at the first half that can't be read, so one failure is reported for the
        // pair and the fields not reached stay empty.
        EXPECT_TRUE(value.getheadval(lvalue_t(code), true) && value.gettailval(lvalue_t(record), true));
        EXPECT_TRUE(record.geteltat(1, lvalue_t(name), true));
        entries.push_back({plain(user), stamp(time), plain(code), plain(name)});
    }
    return entries;
}

// The entries of one user, or of every user for an empty name, logged
// between the dates; the query keeps them as the report list.
std::vector<entry_s> reportsof(user_t& user, const std::string& who, const date_t& from, const date_t& to)
{
    // The empty form replaces the stored report form, and the result replaces the report list.
    // Tests of zoom, purge and export call this first for that effect, so the call matters even
    // where its size is merely asserted. The false takes the dates as this machine's, without
    // moving them from the browser's time.
    brm::variant_t list;
    EXPECT_TRUE(user.findreports(text(who), brm::cgienv_t(), from, to, false, list));
    return entriesof(list);
}

// The diary's query of a calendar between two dates typed as text.
brm::cgienv_t datesform(const std::string& calendar, const std::string& from, const std::string& to)
{
    // "advanced" goes in as a bare name and selects the search by dates, with its calendar under
    // "acalend". A search by period instead gives "period" and "scalend". The dates are typed as
    // in "14-Dec-2026 00:00:00".
    brm::cgienv_t form;
    form.includename(text("advanced"));
    form.includepair(text("acalend"), text(calendar));
    form.includepair(text("fromdate"), text(from));
    form.includepair(text("todate"), text(to));
    return form;
}

// The names come in the order the user lists them. The tests expect that to be sorted by name, not
// the order in which the calendars were made.
std::vector<std::string> calendarsof(user_t& user)
{
    brm::slist_t list;
    EXPECT_TRUE(user.listcalendars(list));
    std::vector<std::string> names;
    for (xword_t i = 0; i < list.getcount(); ++i)
        names.push_back(plain(list.getvalueat(i, 0)));
    return names;
}

// Every day of a year, in this machine's time.
std::vector<event_s> yearof(user_t& user, const std::string& calendar, xint_t year)
{
    // Both ends of a search count, so the year must end at its last millisecond: an end of 31
    // December at midnight would lose that day's events. The dates are taken as this machine's.
    brm::variant_t list;
    EXPECT_TRUE(user.findevents(text(calendar), date_t(year, 1, 1), date_t(year, 12, 31, 23, 59, 59, 999), false,
                                list));
    return eventsof(list);
}

// ---- events

TEST_F(DiaryEvents, ACalendarHoldsOneEventATime)
{
    // The guard stands outside the user's block, so the zone is set before the login and put back
    // after the user is gone. The tests below keep this order.
    const brm::zoneguard_t tz(zone);
    asuser(true, "ann", [&](user_t& user) {
        const date_t at(2026, 12, 16, 9, 30);
        EXPECT_TRUE(user.addevent(text("work"), at, false, text("call"), text("first"), false));
        // The text and the private flag differ from the first event's, yet it is refused: within a
        // calendar the time alone decides whether an event is a duplicate.
        EXPECT_FALSE(user.addevent(text("work"), at, false, text("call"), text("second"), true));
        string_t why;
        // The same refusal through the overload that also gives a reason.
        EXPECT_FALSE(user.addevent(text("work"), at, false, text("call"), text("second"), true, why));
        EXPECT_EQ(plain(why), "The calendar already holds an event at that time !") << "the reason, not the disk";
        EXPECT_TRUE(user.addevent(text("home"), at, false, text("call"), text("elsewhere"), true))
            << "another calendar's time is its own";
        // An empty calendar name stands for the calendar named after the user, here "ann". The
        // extra millisecond shows how finely times are told apart.
        EXPECT_TRUE(user.addevent(text(""), date_t(at, 1, brm::iv_millisecond), false, text("mine"), text(""), true))
            << "a millisecond later, in the user's own calendar";
        // The refused events must not have replaced the first one: its text is still "first" and
        // it is still not private.
        EXPECT_EQ(yearof(user, "work", 2026),
                  (std::vector<event_s>{{"2026-12-16 09:30:00.000", "call", "first", false}}));
        EXPECT_EQ(yearof(user, "ann", 2026), (std::vector<event_s>{{"2026-12-16 09:30:00.001", "mine", "", true}}));
        // "ann" is here because of the event added without a calendar name, and it sorts ahead of
        // the others, so it is also the first calendar.
        EXPECT_EQ(calendarsof(user), (std::vector<std::string>{"ann", "home", "work"}));
        EXPECT_EQ(plain(user.firstcalendar()), "ann");
    });
}

TEST_F(DiaryEvents, AnEventIsStampedWithTheTimeItWasAddedInUtc)
{
    const brm::zoneguard_t tz(zone);
    // The pin is given in UTC: 14:05:06.007 here is 09:05:06.007 on this machine, five hours
    // behind.
    const brm::clockpin_t clock(2026, 12, 16, 14, 5, 6, 7);
    asuser(true, "ann", [&](user_t& user) {
        ASSERT_TRUE(user.addevent(text("work"), date_t(2027, 1, 4, 8), false, text("a"), text("b"), false));
        brm::variant_t list;
        ASSERT_TRUE(user.findevents(text("work"), date_t(2027, 1, 4), date_t(2027, 1, 5), false, list));
        ASSERT_EQ(list.getcount(), 2u);
        brm::tuple_t event;
        date_t added;
        ASSERT_TRUE(list.getvalueat(1, lvalue_t(event), true));
        // Element 3 is the time of adding, which is apart from the event's own time in January
        // 2027.
        ASSERT_TRUE(event.geteltat(3, lvalue_t(added), true));
        // The flag is checked before the stamp, because the stamp converts to local time and would
        // look the same for a local date. 14:05 less five hours gives the 09:05 expected next.
        EXPECT_TRUE(added.isutc());
        EXPECT_EQ(stamp(added), "2026-12-16 09:05:06.007");
    });
}

TEST_F(DiaryEvents, ShiftedTimesAreTheBrowsersAndFindingKeepsTheRange)
{
    const brm::zoneguard_t tz(zone);
    asuser(true, "ann", [&](user_t& user) {
        // The browser an hour ahead of this machine.
        user.settimebias(text("-4"));
        // The true marks the time as the browser's. The browser is at -4 and the machine at -5, so
        // 10:00 is stored as 09:00.
        ASSERT_TRUE(user.addevent(text("work"), date_t(2026, 3, 2, 10), true, text("shifted"), text(""), false));
        for (const xword_t hour : {8u, 9u, 10u, 11u})
            ASSERT_TRUE(user.addevent(text("work"), date_t(2026, 3, 1, hour), false, text("h"), text(""), false));
        // Events are listed in time order, so the last one is the shifted event of 2 March, after
        // the four of 1 March.
        EXPECT_EQ(yearof(user, "work", 2026).back().time, "2026-03-02 09:00:00.000");

        // The browser's 10:00 to 12:00 becomes 09:00 to 11:00 here. The events at 9 and 11 lie
        // exactly on the ends and are found; the one at 8 is outside.
        brm::variant_t list;
        ASSERT_TRUE(user.findevents(text("work"), date_t(2026, 3, 1, 10), date_t(2026, 3, 1, 12), true, list));
        EXPECT_EQ(eventsof(list), (std::vector<event_s>{{"2026-03-01 09:00:00.000", "h", "", false},
                                                        {"2026-03-01 10:00:00.000", "h", "", false},
                                                        {"2026-03-01 11:00:00.000", "h", "", false}}))
            << "both ends count, moved to this machine's time";
        // Unshifted this time. The range stops a millisecond before 10:00, so the event there is
        // left out.
        ASSERT_TRUE(user.findevents(text("work"), date_t(2026, 3, 1, 9), date_t(2026, 3, 1, 9, 59, 59, 999), false,
                                    list));
        EXPECT_EQ(eventsof(list), (std::vector<event_s>{{"2026-03-01 09:00:00.000", "h", "", false}}));
        // The list still holds the last result, so a count of 0 also shows that a search without
        // hits clears it.
        ASSERT_TRUE(user.findevents(text("work"), date_t(2026, 4, 1), date_t(2026, 5, 1), false, list));
        EXPECT_EQ(list.getcount(), 0u);
    });
}

TEST_F(DiaryEvents, RemovingTheLastEventRemovesTheCalendar)
{
    const brm::zoneguard_t tz(zone);
    const date_t first(2026, 5, 1, 9), second(2026, 5, 2, 9), third(2026, 5, 3, 9);
    asuser(true, "ann", [&](user_t& user) {
        for (const date_t& at : {first, second, third})
            ASSERT_TRUE(user.addevent(text("work"), at, false, text("x"), text(""), false));
        ASSERT_TRUE(user.addevent(text("home"), first, false, text("x"), text(""), false));

        // The calendar exists but has no event at 10:00, and that is a failure. Deleting from a
        // calendar that has no table succeeds instead, as the next test shows.
        EXPECT_FALSE(user.deleteevent(text("work"), date_t(2026, 5, 1, 10))) << "no event at that time";
        EXPECT_TRUE(user.deleteevent(text("work"), first));
        EXPECT_EQ(yearof(user, "work", 2026).size(), 2u);
        EXPECT_EQ(calendarsof(user), (std::vector<std::string>{"home", "work"}));

        brm::variant_t both;
        // Deleting several events takes a list in the form a search gives, times and events in
        // turn. The range runs from the second event to the third, both included.
        ASSERT_TRUE(user.findevents(text("work"), second, third, false, both));
        // Unlike in addevent, an empty name does not fall back on the user's own calendar here.
        // The two events must still be there for the next call to delete.
        EXPECT_FALSE(user.deleteevents(text(""), both)) << "no calendar named";
        // These are the last two events of "work", so the calendar goes with them, while "home"
        // stays.
        EXPECT_TRUE(user.deleteevents(text("work"), both));
        EXPECT_EQ(calendarsof(user), (std::vector<std::string>{"home"}));
        EXPECT_TRUE(user.deleteevent(text("home"), first));
        EXPECT_EQ(calendarsof(user), (std::vector<std::string>{}));
        // With no calendars left, the first one is an empty name, not an error.
        EXPECT_EQ(plain(user.firstcalendar()), "");
        // The user is logged out before the store is opened from outside below.
        user.logout();
    });
    // The calendar list could hide an empty table, so the store itself is searched. rfind with
    // position 0 matches just at the start of the name, which makes it a prefix test for "diary/".
    for (const std::string& name : storetables(fileat(store), "pw1"))
        EXPECT_EQ(name.rfind("diary/", 0), std::string::npos) << name << " left behind";
}

TEST_F(DiaryEvents, ACalendarWithoutATableHasNoEventsAndGetsNone)
{
    const brm::zoneguard_t tz(zone);
    asuser(true, "ann", [&](user_t& user) {
        ASSERT_TRUE(user.addevent(text("work"), date_t(2026, 5, 1, 9), false, text("x"), text(""), false));
        user.logout();
    });
    // The tables before the lookups, to compare with those after them. The assertion makes sure
    // that a calendar's table really shows up under this name, or the comparison would prove
    // little.
    const std::set<std::string> before = storetables(fileat(store), "pw1");
    ASSERT_EQ(before.count("diary/work"), 1u);
    // Logs in without registering, since the user was registered in the block above.
    asuser(false, "ann", [&](user_t& user) {
        brm::variant_t list;
        // A leftover value that the search must clear, even though there is no table to read.
        list.appendval(rvalue_t(text("stale")));
        EXPECT_TRUE(user.findevents(text("ghost"), date_t(2026, 1, 1), date_t(2026, 12, 31), false, list));
        EXPECT_EQ(list.getcount(), 0u);
        // A year without events is written with a blank after each comma, while a map with any day
        // marked has none. The comparison is by text, so the difference matters.
        EXPECT_EQ(plain(user.getyearmap(2026, text("ghost"))), "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0");
        // Nothing to delete counts as done when the calendar has no table. The list passed to the
        // next call is empty by now, cleared by the search.
        EXPECT_TRUE(user.deleteevent(text("ghost"), date_t(2026, 5, 1, 9)));
        EXPECT_TRUE(user.deleteevents(text("ghost"), list));
        EXPECT_EQ(calendarsof(user), (std::vector<std::string>{"work"}));
        EXPECT_EQ(yearof(user, "work", 2026).size(), 1u) << "an existing table is found";
        user.logout();
    });
    // Equal sets mean that neither the lookups nor the deletions made a table for "ghost" or
    // dropped one of the others.
    EXPECT_EQ(storetables(fileat(store), "pw1"), before);
}

// The map has one number a month, with bit day - 1 set for each day that has an event. 3 February
// sets bit 2 of the second number, 4; the 31st sets bit 30, 1073741824; 1 and 2 January together
// give 1 + 2 = 3.
TEST_F(DiaryEvents, TheYearMapMarksTheBrowsersDaysFromHalfASecondOn)
{
    const brm::zoneguard_t tz(zone);
    struct case_s {
        const char* why;
        const char* bias;
        std::vector<date_t> events;
        const char* map;
    };
    // Times are rounded to the second before the day is taken: 31 January 23:59:59.600 becomes 1
    // February, bit 0 of the second number. With the browser an hour ahead, 3 February 23:30 is
    // 00:30 on the 4th, bit 3, which is 8. Two events on one day set the same bit once.
    const case_s cases[] = {
        {"no events", "-5", {}, "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0"},
        {"3 February", "-5", {date_t(2026, 2, 3, 10)}, "0,4,0,0,0,0,0,0,0,0,0,0"},
        {"23:59:59.600 is the next day", "-5", {date_t(2026, 1, 31, 23, 59, 59, 600)}, "0,1,0,0,0,0,0,0,0,0,0,0"},
        {"23:59:59.400 is its own day", "-5", {date_t(2026, 1, 31, 23, 59, 59, 400)},
         "1073741824,0,0,0,0,0,0,0,0,0,0,0"},
        {"several days and months", "-5",
         {date_t(2026, 1, 1), date_t(2026, 1, 2, 12), date_t(2026, 1, 2, 13), date_t(2026, 12, 31, 12)},
         "3,0,0,0,0,0,0,0,0,0,0,1073741824"},
        {"the browser an hour ahead", "-4", {date_t(2026, 2, 3, 23, 30)}, "0,8,0,0,0,0,0,0,0,0,0,0"},
        {"another year", "-5", {date_t(2025, 6, 1), date_t(2027, 6, 1)}, "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0"},
    };
    asuser(true, "ann", [&](user_t& user) {
        int n = 0;
        for (const case_s& c : cases) {
            // Each case has a calendar of its own, "c1", "c2" and so on, so that the events of one
            // case don't show in the map of another.
            const brm::string_t calendar = text("c" + std::to_string(++n));
            // The bias stays with the user from case to case, so each case sets its own. The
            // events are added unshifted, in this machine's time; the bias acts when the map is
            // made.
            user.settimebias(text(c.bias));
            for (const date_t& at : c.events)
                ASSERT_TRUE(user.addevent(calendar, at, false, text("x"), text(""), false)) << c.why;
            EXPECT_EQ(plain(user.getyearmap(2026, calendar)), c.map) << c.why;
        }
    });
}

// The text is put together from the record's elements: 1 the name, 2 the contact, 3 to 8 the
// address, 10 the phone and 18 the notes. Element 19 becomes the label. The name and the address
// are written even when empty; the contact, phone and notes disappear with their headings.
TEST_F(DiaryEvents, ARecordsFollowUpIsOnePrivateEventThatTellsOfIt)
{
    const brm::zoneguard_t tz(zone);
    struct case_s {
        const char* why;
        std::vector<std::pair<xword_t, std::string>> fields;
        const char* text;
    };
    // The second case shows that tabs, line ends and the no-break space A0 are trimmed as well as
    // blanks. Without element 3 the address starts at the street number, with no " - " in front.
    // The empty record keeps the separators of its address, ", ,".
    const case_s cases[] = {
        {"every part",
         {{1, "Ann Lee"}, {2, "Bo"}, {3, "12"}, {4, "40"}, {5, "King St"}, {6, "Toronto"}, {7, "ON"},
          {8, "M5V2T6"}, {10, "4165551234"}, {18, "call back"}},
         "Name: Ann Lee | Contact: Bo | Address: 12 - 40 King St, Toronto, ON M5V2T6 | Phone: 4165551234 | Notes: "
         "call back"},
        {"blanks trimmed, no suite, no contact or notes",
         {{1, " \tAnn\xA0"}, {4, "40"}, {5, "King St"}, {6, "Toronto"}, {7, "ON"}, {8, "M5V2T6 "},
          {10, "\r\n4165551234 "}},
         "Name: Ann | Address: 40 King St, Toronto, ON M5V2T6 | Phone: 4165551234"},
        {"an empty record", {}, "Name:  | Address: , ,"},
    };
    asuser(true, "ann", [&](user_t& user) {
        int n = 0;
        for (const case_s& c : cases) {
            // Starts from a blank record of the directory's shape and sets just the elements the
            // case names, so the others are empty.
            brm::tuple_t record = dirdb::inittuple();
            for (const auto& [at, value] : c.fields)
                record.seteltat(at, rvalue_t(text(value)));
            record.seteltat(19, rvalue_t(text("Follow up")));
            // A minute of its own for each case, 09:01, 09:02 and 09:03, because a calendar holds
            // one event at a time.
            const date_t at(2026, 7, 1, 9, ++n);
            EXPECT_TRUE(user.addrecordevent(text(""), at, false, record)) << c.why;
            record.seteltat(19, rvalue_t(text("Again")));
            // A second follow-up at a taken time reports success, where addevent would refuse it,
            // but it stores nothing: the list below still has the label "Follow up", not "Again".
            EXPECT_TRUE(user.addrecordevent(text(""), at, false, record)) << c.why << ": twice";
        }
        // An empty calendar name put them in the user's own calendar, and each is private though
        // the call has no argument for that.
        EXPECT_EQ(yearof(user, "ann", 2026),
                  (std::vector<event_s>{{"2026-07-01 09:01:00.000", "Follow up", cases[0].text, true},
                                        {"2026-07-01 09:02:00.000", "Follow up", cases[1].text, true},
                                        {"2026-07-01 09:03:00.000", "Follow up", cases[2].text, true}}));
    });
}

TEST_F(DiaryEvents, TheStoredQueryFindsByDatesOrByPeriod)
{
    const brm::zoneguard_t tz(zone);
    // 17:00 UTC is noon on this machine, Wednesday 16 December, and the browser's bias set below
    // is the same as the machine's. The day is therefore the same for both and no time is shifted.
    const brm::clockpin_t clock(2026, 12, 16, 17);
    asuser(true, "ann", [&](user_t& user) {
        user.settimebias(text("-5"));
        ASSERT_TRUE(user.addevent(text("work"), date_t(2026, 12, 16, 9), false, text("today"), text(""), false));
        ASSERT_TRUE(user.addevent(text("work"), date_t(2026, 12, 14, 9), false, text("monday"), text(""), false));
        brm::string_t calendar;
        brm::variant_t list;
        // Without a stored form the query fails, rather than returning an empty list.
        EXPECT_FALSE(user.queryevents(calendar, list)) << "no stored query";

        brm::cgienv_t period;
        // 10 is the code for today and 11, used below, for this week. The form carries it as text.
        period.includepair(text("period"), text("10"));
        period.includepair(text("scalend"), text("work"));
        ASSERT_TRUE(user.seteventform(period));
        ASSERT_TRUE(user.queryevents(calendar, list));
        EXPECT_EQ(plain(calendar), "work");
        EXPECT_EQ(eventsof(list), (std::vector<event_s>{{"2026-12-16 09:00:00.000", "today", "", false}}));
        period.setvalueof(text("period"), text("11"));
        ASSERT_TRUE(user.seteventform(period));
        ASSERT_TRUE(user.queryevents(calendar, list));
        // Four elements are two events, each a time and a tuple: the week of Sunday 13 to Saturday
        // 19 December holds both the Monday and the Wednesday.
        EXPECT_EQ(list.getcount(), 4u) << "this week";

        // The new form replaces the period. The range ends at midnight on the 15th, so the event
        // of the 16th is outside it.
        ASSERT_TRUE(user.seteventform(datesform("work", "14-Dec-2026 00:00:00", "15-Dec-2026 00:00:00")));
        ASSERT_TRUE(user.queryevents(calendar, list));
        EXPECT_EQ(eventsof(list), (std::vector<event_s>{{"2026-12-14 09:00:00.000", "monday", "", false}}));
    });
}

// ---- periods

TEST_F(DiaryPeriods, APeriodIsADayWeekMonthOrYearNowOrTheOneBefore)
{
    const brm::zoneguard_t tz(zone);
    struct case_s {
        // This machine's day, at 07:00.
        int year;
        unsigned month, day;
        // The tens digit picks the present period (1) or the one before it (2); the units digit
        // picks day (0), week (1), month (2) or year (3). So 21 is last week and 13 this year.
        xword_t code;
        const char* from;
        const char* to;
        const char* why;
    };
    const case_s cases[] = {
        {2026, 12, 16, 10, "2026-12-16", "2026-12-16", "today"},
        {2026, 12, 16, 20, "2026-12-15", "2026-12-15", "yesterday"},
        {2026, 12, 16, 11, "2026-12-13", "2026-12-19", "a Wednesday's week"},
        {2026, 12, 13, 11, "2026-12-13", "2026-12-19", "a Sunday starts its week"},
        {2026, 12, 19, 11, "2026-12-13", "2026-12-19", "a Saturday ends its week"},
        {2026, 12, 16, 21, "2026-12-06", "2026-12-12", "the week before"},
        {2026, 12, 16, 12, "2026-12-01", "2026-12-31", "this month"},
        {2026, 3, 15, 22, "2026-02-01", "2026-02-28", "the month before"},
        {2026, 1, 10, 22, "2025-12-01", "2025-12-31", "the month before, last year"},
        {2026, 12, 16, 13, "2026-01-01", "2026-12-31", "this year"},
        {2026, 12, 16, 23, "2025-01-01", "2025-12-31", "the year before"},
    };
    // The browser in this machine's zone.
    asuser(true, "ann", [&](user_t& user) {
        // With the browser in the machine's zone the period's days are the machine's own, so the
        // bounds can be checked without moving them.
        user.settimebias(text("-5"));
        for (const case_s& c : cases) {
            // 12:00 UTC is the 07:00 of the cases. The pin lives for one round and ends before the
            // next one is made.
            const brm::clockpin_t clock(c.year, c.month, c.day, 12);
            date_t from, to;
            ASSERT_TRUE(user.getperiod(c.code, from, to)) << c.why;
            // A period runs from the first millisecond of its first day to the last millisecond of
            // its last day. Searches include both ends, so nothing on the last day is lost.
            EXPECT_EQ(stamp(from), std::string(c.from) + " 00:00:00.000") << c.why;
            EXPECT_EQ(stamp(to), std::string(c.to) + " 23:59:59.999") << c.why;
        }
        const brm::clockpin_t clock(2026, 12, 16, 12);
        // Codes outside the two digits' ranges, 14 and 24 among them, still return true. What
        // tells them apart is that both dates are the bottom value, so a caller has to look at the
        // dates and not just at the result.
        for (const xword_t code : {0u, 14u, 24u, 30u, 1u}) {
            date_t from, to;
            ASSERT_TRUE(user.getperiod(code, from, to)) << code;
            EXPECT_TRUE(from.isbot() && to.isbot()) << code << " selects nothing";
        }
    });
}

// A period is the user's: its days are those of the browser's zone, even
// when this machine's date is another. The pages hand the period to the
// searches as browser times, which move them to this machine's; the
// instants they then search between are what the cases give, in UTC.
TEST_F(DiaryPeriods, APeriodIsTakenInTheUsersOwnZone)
{
    struct case_s {
        // A POSIX zone text counts hours west of UTC, so "EST5" is five behind and "JST-9" nine
        // ahead. The browser's bias in the next field has the opposite sign.
        const char* machine; // this machine's zone
        const char* bias;    // the browser's, hours east of UTC
        int year;            // now, UTC
        unsigned month, day, hour;
        xword_t code;
        // The bounds are given to the minute. The checks add the seconds, :00.000 for the start
        // and :59.999 for the end.
        const char* from;
        const char* to;
        const char* why;
    };
    // Thursday 31 December 2026, 21:05 in Toronto: 1 January 2027 on a
    // machine on UTC.
    const case_s cases[] = {
        {"UTC0", "-5", 2027, 1, 1, 2, 10, "2026-12-31 05:00", "2027-01-01 04:59", "the user's today"},
        {"UTC0", "-5", 2027, 1, 1, 2, 20, "2026-12-30 05:00", "2026-12-31 04:59", "the user's yesterday"},
        {"UTC0", "-5", 2027, 1, 1, 2, 11, "2026-12-27 05:00", "2027-01-03 04:59", "the user's week"},
        {"UTC0", "-5", 2027, 1, 1, 2, 21, "2026-12-20 05:00", "2026-12-27 04:59", "the user's week before"},
        {"UTC0", "-5", 2027, 1, 1, 2, 12, "2026-12-01 05:00", "2027-01-01 04:59", "the user's December"},
        {"UTC0", "-5", 2027, 1, 1, 2, 22, "2026-11-01 05:00", "2026-12-01 04:59", "the user's November"},
        {"UTC0", "-5", 2027, 1, 1, 2, 13, "2026-01-01 05:00", "2027-01-01 04:59", "the user's 2026"},
        {"UTC0", "-5", 2027, 1, 1, 2, 23, "2025-01-01 05:00", "2026-01-01 04:59", "the user's 2025"},
        // Friday 1 January 2027, 08:00 in Tokyo: still 2026 on the machine.
        {"UTC0", "9", 2026, 12, 31, 23, 10, "2026-12-31 15:00", "2027-01-01 14:59", "east: the user's today"},
        {"UTC0", "9", 2026, 12, 31, 23, 20, "2026-12-30 15:00", "2026-12-31 14:59", "east: the user's yesterday"},
        {"UTC0", "9", 2026, 12, 31, 23, 12, "2026-12-31 15:00", "2027-01-31 14:59", "east: the user's January"},
        {"UTC0", "9", 2026, 12, 31, 23, 22, "2026-11-30 15:00", "2026-12-31 14:59", "east: the user's December"},
        {"UTC0", "9", 2026, 12, 31, 23, 13, "2026-12-31 15:00", "2027-12-31 14:59", "east: the user's 2027"},
        {"UTC0", "9", 2026, 12, 31, 23, 23, "2025-12-31 15:00", "2026-12-31 14:59", "east: the user's 2026"},
        // The week turns on the user's Sunday.
        {"UTC0", "-5", 2026, 12, 20, 3, 11, "2026-12-13 05:00", "2026-12-20 04:59", "the user's Saturday"},
        {"UTC0", "9", 2026, 12, 19, 20, 11, "2026-12-19 15:00", "2026-12-26 14:59", "east: the user's Sunday"},
        // This machine off UTC: Saturday 28 February 2026, 22:00 here, and
        // already March for a user on UTC.
        {"EST5", "0", 2026, 3, 1, 3, 10, "2026-03-01 00:00", "2026-03-01 23:59", "a machine behind: today"},
        {"EST5", "0", 2026, 3, 1, 3, 12, "2026-03-01 00:00", "2026-03-31 23:59", "a machine behind: this month"},
        {"EST5", "0", 2026, 3, 1, 3, 22, "2026-02-01 00:00", "2026-02-28 23:59", "a machine behind: last month"},
        // Wednesday 1 July 2026, 10:00 here; 30 June 20:00 in Toronto.
        {"JST-9", "-5", 2026, 7, 1, 1, 10, "2026-06-30 05:00", "2026-07-01 04:59", "a machine ahead: today"},
        {"JST-9", "-5", 2026, 7, 1, 1, 20, "2026-06-29 05:00", "2026-06-30 04:59", "a machine ahead: yesterday"},
        {"JST-9", "-5", 2026, 7, 1, 1, 12, "2026-06-01 05:00", "2026-07-01 04:59", "a machine ahead: this month"},
        // No offset: the two days are one.
        {"EST5", "-5", 2026, 3, 1, 3, 10, "2026-02-28 05:00", "2026-03-01 04:59", "the machine's own zone"},
    };
    asuser(true, "ann", [&](user_t& user) {
        for (const case_s& c : cases) {
            // The zone changes from case to case while the user stays logged in. The guard comes
            // first in the round and refreshes the zone that dates keep, so the clock and the
            // period below work with the new one.
            const brm::zoneguard_t tz(c.machine);
            const brm::clockpin_t clock(c.year, c.month, c.day, c.hour, 5);
            user.settimebias(text(c.bias));
            date_t from, to;
            // getperiod returns the browser's wall times. fromlocal then moves them to the
            // machine's zone, and the stamp shows the instant in UTC.
            ASSERT_TRUE(user.getperiod(c.code, from, to)) << c.why;
            // Traced for the first case: 02:05 UTC on 1 January is 21:05 on 31 December at -5.
            // That day starts at 00:00 for the browser, which is 05:00 UTC on the 31st, and it
            // ends at 04:59:59.999 UTC on the 1st. Taking the machine's date instead would give a
            // day too late.
            EXPECT_EQ(stamp(user.fromlocal(from), true), std::string(c.from) + ":00.000") << c.why;
            EXPECT_EQ(stamp(user.fromlocal(to), true), std::string(c.to) + ":59.999") << c.why;
        }
    });
}

// ---- call reports

TEST_F(CallReports, AQueryListsOneUsersEntriesInTimeOrOnesOfEveryUser)
{
    const brm::zoneguard_t tz(zone);
    // 15:00 UTC, so the entries start at 10:00 in this machine's time. The clock stands still
    // except where a test advances it.
    const brm::clockpin_t clock(2026, 12, 16, 15);
    asuser(true, "ann", [&](user_t& user) {
        // logreport files the entry under the logged-in user, while addreport below names the user
        // it is for.
        ASSERT_TRUE(user.logreport(recordof("Zed", "1"), text("SD")));
        brm::clockpin_t::advance(std::chrono::seconds(1));
        // Added as bob, then al, in the same millisecond. The list for every user must put al
        // first, so it can't simply be in order of adding.
        ASSERT_TRUE(user.addreport(text("bob"), recordof("Yan", "2"), text("SD")));
        ASSERT_TRUE(user.addreport(text("al"), recordof("Xu", "3"), text("EM")));
        brm::clockpin_t::advance(std::chrono::seconds(1));
        ASSERT_TRUE(user.logreport(recordof("Zed", "1"), text("ED")));
        brm::clockpin_t::advance(std::chrono::hours(24));
        ASSERT_TRUE(user.logreport(recordof("Wu", "4"), text("SD")));

        brm::cgienv_t form;
        form.includepair(text("user"), text("ann"));
        // The range ends with the 16th, which leaves out the entry logged 24 hours later.
        const date_t from(2026, 12, 16), to(2026, 12, 16, 23, 59, 59, 999);
        brm::variant_t list;
        ASSERT_TRUE(user.findreports(text("ann"), form, from, to, false, list));
        EXPECT_EQ(entriesof(list), (std::vector<entry_s>{{"ann", "2026-12-16 10:00:00.000", "SD", "Zed"},
                                                         {"ann", "2026-12-16 10:00:02.000", "ED", "Zed"}}));
        // The search also keeps its result and its form with the user. Zoom, purge and export work
        // on that kept list.
        EXPECT_EQ(entriesof(user.getreportlist()), entriesof(list));
        brm::cgienv_t stored;
        ASSERT_TRUE(user.getreportform(stored));
        EXPECT_TRUE(stored.comparewith(form).eq());

        // The form still says "ann", yet the entries of all three users come back: the name
        // argument does the choosing and the form is merely stored. The order is by user first and
        // then by time, so ann's entry of 10:00:02 comes before bob's of 10:00:01.
        ASSERT_TRUE(user.findreports(text(""), form, from, to, false, list));
        EXPECT_EQ(entriesof(list), (std::vector<entry_s>{{"al", "2026-12-16 10:00:01.000", "EM", "Xu"},
                                                         {"ann", "2026-12-16 10:00:00.000", "SD", "Zed"},
                                                         {"ann", "2026-12-16 10:00:02.000", "ED", "Zed"},
                                                         {"bob", "2026-12-16 10:00:01.000", "SD", "Yan"}}));

        // The browser's dates an hour ahead of this machine's.
        user.settimebias(text("-4"));
        // 11:00:00 to 11:00:02 in the browser is 10:00:00 to 10:00:02 here. The entry lies exactly
        // on the end of the range and is included.
        ASSERT_TRUE(user.findreports(text("ann"), form, date_t(2026, 12, 17, 11), date_t(2026, 12, 17, 11, 0, 2),
                                     true, list));
        EXPECT_EQ(entriesof(list), (std::vector<entry_s>{{"ann", "2026-12-17 10:00:02.000", "SD", "Wu"}}))
            << "moved to this machine's time";

        brm::cgienv_t other;
        other.includepair(text("user"), text("none"));
        // A search that finds nothing still replaces both the kept list and the kept form, so no
        // older result can be shown under the new form.
        ASSERT_TRUE(user.findreports(text(""), other, date_t(2026, 1, 1), date_t(2026, 1, 2), false, list));
        EXPECT_EQ(list.getcount(), 0u);
        EXPECT_EQ(user.getreportlist().getcount(), 0u);
        ASSERT_TRUE(user.getreportform(stored));
        EXPECT_TRUE(stored.comparewith(other).eq()) << "an empty range still keeps its form";
    });
}

TEST_F(CallReports, EntriesOfOneMillisecondAreStoredAMillisecondApart)
{
    const brm::zoneguard_t tz(zone);
    // The pin starts at .998 so that moving to a free millisecond also has to carry into the next
    // second.
    const brm::clockpin_t clock(2026, 12, 16, 15, 0, 0, 998);
    asuser(true, "ann", [&](user_t& user) {
        ASSERT_TRUE(user.logreport(recordof("Zed", "1"), text("ED")));
        ASSERT_TRUE(user.logreport(recordof("Yan", "2"), text("SD")));
        ASSERT_TRUE(user.logreport(recordof("Yan", "2"), text("ED")));
        // The key is the user and the time together, so ann's entries don't take bob's
        // milliseconds and his stays at .998.
        ASSERT_TRUE(user.addreport(text("bob"), recordof("Xu", "3"), text("SD")));
        // Ann's three entries get .998, .999 and 1.000 in the order they were logged, so their
        // sequence survives although the clock never moved.
        EXPECT_EQ(reportsof(user, "", date_t(2026, 12, 16), date_t(2026, 12, 17)), (std::vector<entry_s>{{"ann", "2026-12-16 10:00:00.998", "ED", "Zed"},
                                                         {"ann", "2026-12-16 10:00:00.999", "SD", "Yan"},
                                                         {"ann", "2026-12-16 10:00:01.000", "ED", "Yan"},
                                                         {"bob", "2026-12-16 10:00:00.998", "SD", "Xu"}}));
    });
}

TEST_F(CallReports, AnEntryLooksForAFreeMillisecondAThousandTimesAtMost)
{
    const brm::zoneguard_t tz(zone);
    const brm::clockpin_t clock(2026, 12, 16, 15);
    asuser(true, "ann", [&](user_t& user) {
        // Every millisecond of the thousand from now taken.
        brm::variant_t taken;
        // One value serves for all the entries; just the keys have to differ.
        const brm::pair_t value{rvalue_t(text("SD")), rvalue_t(recordof("Zed", "1"))};
        const date_t now = date_t::getnow(false);
        // Offsets 0 to 999, which are the thousand milliseconds an entry tries, starting with the
        // present one. The pinned clock keeps the start the same for the log call below.
        for (xint_t ms = 0; ms < 1000; ++ms) {
            const brm::pair_t key{rvalue_t(text("ann")), rvalue_t(date_t(now, ms, brm::iv_millisecond))};
            taken.appendval(rvalue_t(key)).appendval(rvalue_t(value));
        }
        // Puts the entries into the table directly. Logging them would search for a free
        // millisecond each time and so couldn't place them exactly.
        ASSERT_TRUE(user.putall(text("reports"), taken, false));
        const std::vector<entry_s> before = reportsof(user, "", date_t(2026, 12, 16), date_t(2026, 12, 17));
        EXPECT_FALSE(user.logreport(recordof("Yan", "2"), text("ED")));
        // The refused entry must not have overwritten one of the taken keys, so the whole list is
        // compared and not just its size.
        EXPECT_EQ(reportsof(user, "", date_t(2026, 12, 16), date_t(2026, 12, 17)), before);
        EXPECT_TRUE(user.addreport(text("bob"), recordof("Yan", "2"), text("ED"))) << "another user's are free";
    });
}

TEST_F(CallReports, ZoomShowsTheRecordOfAnEntryAtAnEvenPosition)
{
    const brm::zoneguard_t tz(zone);
    const brm::clockpin_t clock(2026, 12, 16, 15);
    asuser(true, "ann", [&](user_t& user) {
        // Both entries have the same pinned time, so the second is stored a millisecond later. In
        // the kept list Zed's key is at 0 and Yan's at 2, each followed by its value.
        ASSERT_TRUE(user.logreport(recordof("Zed", "1"), text("SD")));
        ASSERT_TRUE(user.logreport(recordof("Yan", "2"), text("SD")));
        // Fills the report list, which the positions given to zoomreport refer to.
        ASSERT_EQ(reportsof(user, "ann", date_t(2026, 12, 16), date_t(2026, 12, 17)).size(), 2u);
        // Gives the user a current list with known keys, so that a refused zoom can be seen to
        // leave it alone.
        ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(listsof({"A#1", "B#2"}))));
        user.setcurrent(2);
        // Negative positions, odd ones, which point at a value and not at a key, and those at or
        // past the end of the four elements are refused. A refusal changes neither the list nor
        // the current position.
        for (const xint_t refused : {-2, -1, 1, 3, 4, 6}) {
            EXPECT_FALSE(user.zoomreport(refused)) << refused;
            EXPECT_EQ(keysof(user.getcurrentlist()), (std::vector<std::string>{"A#1", "B#2"})) << refused;
            EXPECT_EQ(user.getcurrent(), 2) << refused;
        }
        ASSERT_TRUE(user.zoomreport(2));
        // Position 2 is the second entry, so its record alone becomes both the current list and
        // the base list, and the current position goes back to -1.
        EXPECT_EQ(keysof(user.getcurrentlist()), (std::vector<std::string>{"Yan#2"}));
        EXPECT_EQ(keysof(user.getbaselist()), (std::vector<std::string>{"Yan#2"}));
        EXPECT_EQ(user.getcurrent(), -1);
    });
}

TEST_F(CallReports, PurgeRemovesTheListedEntriesOnly)
{
    const brm::zoneguard_t tz(zone);
    const brm::clockpin_t clock(2026, 12, 16, 15);
    asuser(true, "ann", [&](user_t& user) {
        // Before the first entry is logged there is nothing to purge, and that is a failure. Once
        // the table has entries, an empty list is a success, as the repeated purge below shows.
        EXPECT_FALSE(user.purgereports()) << "no entries at all";
        ASSERT_TRUE(user.logreport(recordof("Zed", "1"), text("SD")));
        ASSERT_TRUE(user.addreport(text("bob"), recordof("Yan", "2"), text("SD")));
        // The purge takes the entries of the last search, so this search, limited to ann, decides
        // what is removed.
        ASSERT_EQ(reportsof(user, "ann", date_t(2026, 12, 16), date_t(2026, 12, 17)).size(), 1u);
        ASSERT_TRUE(user.purgereports());
        EXPECT_EQ(user.getreportlist().getcount(), 0u);
        EXPECT_TRUE(user.purgereports()) << "an empty list while the table has entries";
        // Bob's entry was not in the list and stays, although it has the same time as the one
        // removed.
        EXPECT_EQ(reportsof(user, "", date_t(2026, 12, 16), date_t(2026, 12, 17)), (std::vector<entry_s>{{"bob", "2026-12-16 10:00:00.000", "SD", "Yan"}}));
    });
}

TEST_F(CallReports, TheCallbacksLogMailAndBroadcastEntries)
{
    const brm::zoneguard_t tz(zone);
    const brm::clockpin_t clock(2026, 12, 16, 15);
    asuser(true, "ann", [&](user_t& user) {
        brm::callback_t& callback = user.getcallback();
        // Notice 1 logs the record with the code "EM" and notice 2 with "BC". Both fall in the
        // same pinned millisecond, so the second is stored at .001.
        EXPECT_TRUE(callback.notify(1, rvalue_t(recordof("Zed", "1"))));
        EXPECT_TRUE(callback.notify(2, rvalue_t(recordof("Yan", "2"))));
        // The value has to be a record. A text in the form of a key, or a list, is refused and
        // logs nothing, as the two entries found below show.
        EXPECT_FALSE(callback.notify(1, rvalue_t(text("Zed#1")))) << "not a record";
        EXPECT_FALSE(callback.notify(2, rvalue_t(listsof({"A#1"})))) << "not a record";
        EXPECT_EQ(reportsof(user, "ann", date_t(2026, 12, 16), date_t(2026, 12, 17)), (std::vector<entry_s>{{"ann", "2026-12-16 10:00:00.000", "EM", "Zed"},
                                                         {"ann", "2026-12-16 10:00:00.001", "BC", "Yan"}}));
        // The callback belongs to the user object, which outlives the logout, so the reference can
        // still be used.
        user.logout();
        EXPECT_TRUE(callback.notify(1, rvalue_t(recordof("Zed", "1")))) << "answered even when nothing is stored";
    });
}

// ---- the events and reports files

// Hex of n copies of a field.
std::string times(const std::string& field, int n)
{
    // Adds the field n times without separators; the blanks in the golden texts merely help the
    // reader. An n of 0 gives an empty text.
    std::string all;
    for (int i = 0; i < n; ++i)
        all += field;
    return all;
}

// The date form of 2000-01-01 12:00:00.000 UTC: its Julian day number
// 2451545.0 as float8 | the flags word with 4 set | the bias 0.0.
const std::string noon2000 = "4142B42C80000000 00000004 0000000000000000";

TEST_F(CallReportsFiles, AReportsFileIsTheReportListInOnePacket)
{
    // UTC makes the stored bias 0.0, and the clock pinned at noon makes the date fields the same
    // in each run, so the bytes can be written down in advance.
    const brm::zoneguard_t tz("UTC0");
    const brm::clockpin_t clock(2000, 1, 1, 12);
    asuser(true, "ann", [&](user_t& user) {
        // Its dates set: a default date takes the zone of its first use.
        brm::tuple_t record = recordof("Z", "1");
        // Elements 20, 25 and 27 are the record's dates, the three places where its list of types
        // has a date.
        for (const xword_t at : {20u, 25u, 27u})
            record.seteltat(at, rvalue_t(date_t::getnow(true)));
        ASSERT_TRUE(user.logreport(record, text("SD")));
        // The export writes the list kept by the last search, so the search has to come first.
        ASSERT_EQ(reportsof(user, "ann", date_t(2000, 1, 1), date_t(2000, 1, 2)).size(), 1u);
        brm::string_t message;
        auto file = datafile("r.rpt", true);
        ASSERT_TRUE(user.exportreports(text(""), *file, message));
        ASSERT_TRUE(file->close());
    });
    // The record: 29 elements | xword, 19 strings, date, 4 strings, date,
    // string, date, record | 0 flags | name "Z" | 8 empty texts | phone "1" |
    // 9 empty texts | follow-up at noon | 4 empty texts | noon | empty text |
    // noon | an empty record (no fields, status 0, no user data, an empty key
    // field: name, label, status, user data, value).
    const std::string record = "0000001D"
                               "00000009" + times("00000044", 19) + "0000005A" + times("00000044", 4) +
                               "0000005A 00000044 0000005A 000001B7"
                               "00000000"
                               "00000001 00000001 5A" + times("00000000", 8) + "00000001 00000001 31" +
                               times("00000000", 9) + noon2000 + times("00000000", 4) + noon2000 + "00000000" +
                               noon2000 + times("00000000", 8);
    // type id 60 | 399 bytes | the variant's 2 elements | a pair (41): the
    // key, string 68 and date 90, "ann", noon | a pair: the value, string
    // and tuple 61, "SD", the record.
    const brm::bytes_t expected = brm::hex("0000003C 0000018F 00000002"
                                           "00000029 00000002 00000044 0000005A 00000001 00000003 616E6E" +
                                           noon2000 +
                                           "00000029 00000002 00000044 0000003D 00000001 00000002 5344" + record);
    // The 399 bytes add up as 4 for the count, 47 for the key pair with its date of 20 bytes, 26
    // for the value pair up to the record, and 322 for the record. A change to any field's layout
    // alters the length word too.
    EXPECT_EQ(bytesat("r.rpt"), expected);
}

TEST_F(DiaryFiles, AnEventsFileIsTheCalendarNameThenItsEvents)
{
    const brm::zoneguard_t tz("UTC0");
    const brm::clockpin_t clock(2000, 1, 1, 12);
    asuser(true, "ann", [&](user_t& user) {
        ASSERT_TRUE(user.addevent(text("w"), date_t(2000, 1, 1, 12), false, text("L"), text("T"), true));
        // The export runs the stored query, so the form decides which calendar and dates go into
        // the file. The calendar's name comes from it as well.
        ASSERT_TRUE(user.seteventform(datesform("w", "01-Jan-2000 00:00:00", "02-Jan-2000 00:00:00")));
        brm::string_t message;
        auto file = datafile("e.evt", true);
        ASSERT_TRUE(user.exportevents(text(""), *file, message));
        ASSERT_TRUE(file->close());
    });
    // string 68 | 9 bytes | "w" || variant 60 | 91 bytes | 2 elements | a
    // date (90): noon | a tuple (61) of 4: bool1, string, string, date |
    // private | "L" | "T" | added at noon.
    const brm::bytes_t expected = brm::hex("00000044 00000009 00000001 00000001 77"
                                           "0000003C 0000005B 00000002"
                                           "0000005A" + noon2000 +
                                           "0000003D 00000004 00000001 00000044 00000044 0000005A"
                                           "01 00000001 00000001 4C 00000001 00000001 54" + noon2000);
    // The first packet has 9 bytes for the name. The second has 91: 4 for the count, 24 for the
    // typed date, 24 for the tuple's type list, and 39 for its values, which are 1 for the flag, 9
    // for each text and 20 for the date.
    EXPECT_EQ(bytesat("e.evt"), expected);
}

TEST_F(DiaryFiles, EventsGoBackToTheirCalendarOrTheUsersOnceOnly)
{
    const brm::zoneguard_t tz(zone);
    // Declared outside the user's blocks because it is compared against in both logins and used to
    // build the mixed file in between.
    brm::variant_t events;
    asuser(true, "ann", [&](user_t& user) {
        ASSERT_TRUE(user.addevent(text("work"), date_t(2026, 5, 1, 9), false, text("a"), text("one"), false));
        ASSERT_TRUE(user.addevent(text("work"), date_t(2026, 5, 2, 9), false, text("b"), text("two"), true));
        brm::string_t message;
        auto none = datafile("none.evt", true);
        // No query is stored yet, so there is nothing to choose the events by, and the export
        // fails with a message of its own.
        EXPECT_FALSE(user.exportevents(text("P"), *none, message));
        EXPECT_EQ(plain(message), "Unable to retrieve events !");
        ASSERT_TRUE(user.seteventform(datesform("work", "01-May-2026 00:00:00", "31-May-2026 00:00:00")));
        auto out = datafile("work.evt", true);
        ASSERT_TRUE(user.exportevents(text("P"), *out, message));
        ASSERT_TRUE(out->close());
        // Keeps the events as they were before they are deleted. The import then has to bring them
        // back by itself.
        ASSERT_TRUE(user.findevents(text("work"), date_t(2026, 5, 1), date_t(2026, 6, 1), false, events));
        ASSERT_TRUE(user.deleteevents(text("work"), events));

        // The wrong passphrase makes the read fail before anything is stored, so no calendar
        // appears. Each attempt opens a stream of its own and so reads from the start of the file.
        auto wrong = datafile("work.evt", false);
        EXPECT_FALSE(user.importevents(text("Q"), *wrong, message));
        EXPECT_EQ(plain(message), "Unable to read from file !");
        EXPECT_EQ(calendarsof(user), (std::vector<std::string>{}));
        auto in = datafile("work.evt", false);
        ASSERT_TRUE(user.importevents(text("P"), *in, message));
        EXPECT_EQ(yearof(user, "work", 2026), eventsof(events));
    });

    // Without a calendar name, and with entries of other shapes among them.
    const brm::typeid_t three[] = {brm::tid_bool1, brm::tid_string, brm::tid_string};
    // Four elements like a real event, but with the date and the text exchanged, so a check of the
    // count alone would let it through.
    const brm::typeid_t swapped[] = {brm::tid_bool1, brm::tid_string, brm::tid_date, brm::tid_string};
    brm::variant_t mixed;
    // A text in place of the time, followed by a proper event.
    mixed.appendval(rvalue_t(text("2026-05-03"))).appendval(events.getvalueat(1));
    // The tuples of three elements and of the wrong types are given the time of a real event and
    // stand before it. If one were accepted it would take that time, and the real event would then
    // be refused.
    mixed.appendval(events.getvalueat(0)).appendval(rvalue_t(brm::tuple_t(brm::rseries_t(three, 3))));
    mixed.appendval(events.getvalueat(0)).appendval(rvalue_t(brm::tuple_t(brm::rseries_t(swapped, 4))));
    // Adds the elements of the list one after another, not the list as one element, so the good
    // pairs follow the bad ones in the same flat form.
    mixed.append(events);
    // A last time without an event, which leaves the list with an odd count.
    mixed.appendval(rvalue_t(date_t(2026, 5, 9)));
    // An empty calendar name in the file sends the events to the calendar of whoever imports them.
    writefile("mine.evt", "", {rvalue_t(text("")), rvalue_t(mixed)});
    asuser(false, "ann", [&](user_t& user) {
        brm::string_t message;
        auto in = datafile("mine.evt", false);
        ASSERT_TRUE(user.importevents(text(""), *in, message));
        EXPECT_EQ(yearof(user, "ann", 2026), eventsof(events)) << "only the events of the event's shape";
        auto again = datafile("mine.evt", false);
        // The times are all taken now, so the events are refused and the import reports that it is
        // incomplete. The diary is the same as after the first import.
        EXPECT_FALSE(user.importevents(text(""), *again, message));
        EXPECT_EQ(plain(message), "Unable to import events completely !");
        EXPECT_EQ(yearof(user, "ann", 2026), eventsof(events));
        EXPECT_EQ(calendarsof(user), (std::vector<std::string>{"ann", "work"}));
    });
}

TEST_F(CallReportsFiles, AnImportKeepsWellFormedEntriesAndTheirFutureFollowUps)
{
    const brm::zoneguard_t tz(zone);
    const brm::clockpin_t clock(2026, 12, 16, 15);
    // Records of ann and bob, two with a follow-up tomorrow at 9 in the
    // browser's time (an hour ahead of this machine's), one a day ago.
    auto withfollowup = [](const std::string& name, const date_t& due) {
        // Element 19 is the follow-up's label and element 20 the time it is due. The same name
        // gives the same label, which matters for the two entries of Zed below.
        brm::tuple_t record = recordof(name, "5551234");
        record.seteltat(19, rvalue_t(text("Call " + name)));
        record.seteltat(20, rvalue_t(due));
        return record;
    };
    const date_t tomorrow(2026, 12, 17, 9), yesterday(2026, 12, 15, 9);
    asuser(true, "ann", [&](user_t& user) {
        brm::string_t message;
        // Makes an empty report list for the export that follows. An empty list is a valid file,
        // not an error.
        ASSERT_EQ(reportsof(user, "", date_t(2026, 1, 1), date_t(2026, 1, 2)).size(), 0u);
        auto empty = datafile("empty.rpt", true);
        ASSERT_TRUE(user.exportreports(text("P"), *empty, message));
        ASSERT_TRUE(empty->close());
        auto back = datafile("empty.rpt", false);
        EXPECT_TRUE(user.importreports(text("P"), *back, message));
        EXPECT_EQ(reportsof(user, "", date_t(2000, 1, 1), date_t(2100, 1, 1)).size(), 0u)
            << "an empty export imports as nothing";

        // Two entries with different codes and times but one follow-up, the same label at the same
        // due time, so the import must make a single event of them.
        ASSERT_TRUE(user.logreport(withfollowup("Zed", tomorrow), text("SD")));
        brm::clockpin_t::advance(std::chrono::seconds(1));
        ASSERT_TRUE(user.logreport(withfollowup("Zed", tomorrow), text("ED")));
        ASSERT_TRUE(user.addreport(text("bob"), withfollowup("Yan", tomorrow), text("SD")));
        // This follow-up is already past on the pinned clock. The entry itself has to be imported,
        // but no event made for it.
        ASSERT_TRUE(user.addreport(text("bob"), withfollowup("Xu", yesterday), text("SD")));
        // Fills the report list with the four entries that the export writes.
        ASSERT_EQ(reportsof(user, "", date_t(2026, 12, 16), date_t(2026, 12, 17)).size(), 4u);
        auto out = datafile("all.rpt", true);
        ASSERT_TRUE(user.exportreports(text("P"), *out, message));
        ASSERT_TRUE(out->close());
        user.logout();
    });
    // The same entries in a store of their own, among entries of other shapes.
    brm::variant_t exported;
    // Reads the exported list back without importing it, on a framework thread since no user's
    // block is open here.
    brm::asthread([&] {
        brm::string_t message;
        auto in = datafile("all.rpt", false);
        ASSERT_TRUE(readdatafile(*in, text("P"), {lvalue_t(exported)}, message));
    });
    const brm::typeid_t short28[] = {brm::tid_xword, brm::tid_string};
    // Begins with the four good entries and adds the misshapen ones after them.
    brm::variant_t mixed = exported;
    // Used with bad counterparts below, so each added entry has one fault. A "cy" among the
    // imported entries or calendars would show that a fault was let through.
    const brm::pair_t goodkey{rvalue_t(text("cy")), rvalue_t(date_t(2026, 12, 16, 11))};
    const brm::pair_t goodvalue{rvalue_t(text("SD")), rvalue_t(withfollowup("Vo", tomorrow))};
    // The faults in turn: a text for a key, a text for the key's date, a text for the record, a
    // record of two elements, a bare text for the value, and a last key with no value.
    mixed.appendval(rvalue_t(text("cy"))).appendval(rvalue_t(goodvalue));
    mixed.appendval(rvalue_t(brm::pair_t{rvalue_t(text("cy")), rvalue_t(text("noon"))})).appendval(rvalue_t(goodvalue));
    mixed.appendval(rvalue_t(goodkey)).appendval(rvalue_t(brm::pair_t{rvalue_t(text("SD")), rvalue_t(text("Vo"))}));
    mixed.appendval(rvalue_t(goodkey))
        .appendval(rvalue_t(brm::pair_t{rvalue_t(text("SD")), rvalue_t(brm::tuple_t(brm::rseries_t(short28, 2)))}));
    mixed.appendval(rvalue_t(goodkey)).appendval(rvalue_t(text("SD")));
    mixed.appendval(rvalue_t(goodkey));
    writefile("mixed.rpt", "", {rvalue_t(mixed)});

    // A new user with a store of her own, so whatever is found there came from the file.
    asuser(true, "eve", [&](user_t& user) {
        // The bias of the importing user decides how the due times are read: 9:00 in the browser
        // is 8:00 on this machine.
        user.settimebias(text("-4"));
        // The second round imports the same file again. It must succeed and change nothing, where
        // a repeated import of events reports a failure.
        for (int round = 0; round < 2; ++round) {
            brm::string_t message;
            auto in = datafile("mixed.rpt", false);
            EXPECT_TRUE(user.importreports(text(""), *in, message)) << round;
            // In the second round the search of the first one has filled the list, so this shows
            // that an import empties it.
            EXPECT_EQ(user.getreportlist().getcount(), 0u);
            EXPECT_EQ(reportsof(user, "", date_t(2000, 1, 1), date_t(2100, 1, 1)), entriesof(exported)) << round << ": only the well-formed entries, once";
            // The follow-ups go to the calendars named after the entries' users, not to the
            // importer's own.
            EXPECT_EQ(calendarsof(user), (std::vector<std::string>{"ann", "bob"})) << round;
            const std::vector<event_s> ann = yearof(user, "ann", 2026);
            ASSERT_EQ(ann.size(), 1u) << round << ": one event for the two entries of one follow-up";
            // Due at 9:00 in the browser's time, stored an hour earlier in this machine's.
            EXPECT_EQ(ann[0].time, "2026-12-17 08:00:00.000");
            EXPECT_EQ(ann[0].label, "Call Zed");
            EXPECT_TRUE(ann[0].isprivate);
            const std::vector<event_s> bob = yearof(user, "bob", 2026);
            ASSERT_EQ(bob.size(), 1u) << round << ": the past follow-up left out";
            EXPECT_EQ(bob[0].label, "Call Yan");
        }
        brm::string_t message;
        // A file that can't be read with the given passphrase has its own message, apart from the
        // one for entries that could not be stored.
        auto wrong = datafile("all.rpt", false);
        EXPECT_FALSE(user.importreports(text("Q"), *wrong, message));
        EXPECT_EQ(plain(message), "Unable to read from file !");
        user.logout();
        auto late = datafile("all.rpt", false);
        // The passphrase is right this time, so the file is read; what fails after the logout is
        // storing the entries, and the message says so.
        EXPECT_FALSE(user.importreports(text("P"), *late, message));
        EXPECT_EQ(plain(message), "Unable to import reports completely !");
    });
}

} // namespace
} // namespace tolvane
