// Tests of the diary pages through the session's own thread: the year view
// and its change of calendar and year, the new-event form and the adding
// of events, the day lists, the event search and the deletions, over
// templates that print each value they are given.
#include "tolvane/session.h"
#include "tolvane/userfiles.h"

#include "support/fulldisk.h"
#include "support/sessionpages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using namespace usertest;

// In the templates a name in braces takes a value as escaped text, so "call <bob>" prints as "call
// &lt;bob&gt;", while a name in parentheses takes ready markup such as the option list. Each value
// stands on its own "name=" line, which lets the tests look it up by name through fieldsof.
const PageFixture::pairs_t diarysite = {
    {"blank.htm", "BLANK\r\n"},
    {"dhtml/calendar.htm", "CALENDAR\r\n"},
    {"dhtml/diary.htm", "ebits=[{ebits}]\r\ndname=[{dname}]\r\ndiarylst=[(diarylst)]\r\neyear=[{eyear}]\r\n"},
    {"dhtml/deventnew.htm", "today=[{today}]\r\netime=[{etime}]\r\ndname=[{dname}]\r\nelabel=[{elabel}]\r\n"
                            "etext=[{etext}]\r\nispriv=[{ispriv}]\r\n"},
};

// The twelve masks of a year map.
std::vector<unsigned> masksof(const std::string& map)
{
    // A mask stands for one month, January first, and bit d-1 marks day d as holding an event: 3
    // March gives 4 (1 << 2) at index 2, and 31 December gives 1u << 30 at index 11.
    std::vector<unsigned> masks;
    std::istringstream in(map);
    // The map is printed as "0, 0, 4, ...", so each part after the first starts with a space,
    // which stoul skips. An empty part or one that is not a number makes stoul throw, which fails
    // the test.
    for (std::string part; std::getline(in, part, ',');)
        masks.push_back(unsigned(std::stoul(part)));
    return masks;
}

// Builds the exact markup expected for one calendar, with the two spaces after OPTION and the
// spaces around "selected". The name goes in unescaped, so this suits only names without special
// characters.
std::string option(const std::string& name, bool selected)
{
    return "<OPTION  VALUE=\"" + name + "\"" + (selected ? " selected " : "") + ">" + name + "</OPTION>";
}

// Serves the diary templates alone. Tests that need the event list or search pages use
// SessionDiaryEvents, which adds those templates to the same set.
class SessionDiary : public PageFixture {
protected:
    void SetUp() override
    {
        PageFixture::SetUp();
        site(diarysite);
    }
};

TEST_F(SessionDiary, YearViewOfAUserWithoutCalendars)
{
    // Called without arguments, begin gives a user with no calendars. An event added later without
    // a calendar shows that this user is "ann".
    begin();
    const auto page = fieldsof(get("diaryhtm"));
    EXPECT_EQ(page.at("dname"), "");
    EXPECT_EQ(page.at("diarylst"), "<OPTION  VALUE=\"\" selected >None</OPTION>");
    EXPECT_EQ(page.at("ebits"), "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0");
    EXPECT_EQ(page.at("eyear"), "2031") << "the current year in the browser's time";
}

// A calendar and a year chosen by the query stay for the next year view.
TEST_F(SessionDiary, ChoosingCalendarAndYear)
{
    // An ASSERT inside the lambda leaves only the lambda, not the test, so a failed addevent is
    // reported here and the pages are still asked for afterwards. The events lie in 2006, away
    // from the pinned year 2031, so a view that ignored the chosen year would show empty masks.
    begin("ann", true, [](user_t& user) {
        ASSERT_TRUE(user.addevent(text("work"), brm::date_t(2006, 3, 3, 9), false, text("a"), text("b"), false));
        ASSERT_TRUE(user.addevent(text("work"), brm::date_t(2006, 12, 31, 8), false, text("a"), text("b"), false));
        ASSERT_TRUE(user.addevent(text("home"), brm::date_t(2006, 3, 9, 9), false, text("a"), text("b"), false));
    });
    struct row_s {
        const char* query;
        const char* dname;
        const char* eyear;
        std::vector<unsigned> masks;
        // The options are expected in name order, "home" before "work", although "work" was added
        // first. An unknown calendar such as "none" leaves all of them unselected and the masks
        // empty, and is not an error.
        std::string options;
    } rows[] = {
        {"dname=work&eyear=2006&diarylst=x", "work", "2006", {0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 1u << 30},
         option("home", false) + option("work", true)},
        {"dname=home&eyear=02006&diarylst=", "home", "02006", {0, 0, 1u << 8, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         option("home", true) + option("work", false)},
        {"dname=work&eyear=2007&diarylst=x", "work", "2007", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         option("home", false) + option("work", true)},
        {"dname=none&eyear=2006&diarylst=x", "none", "2006", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         option("home", false) + option("work", false)},
        // Without "diarylst" the options are added.
        {"dname=work&eyear=2006", "work", "2006", {0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 1u << 30},
         option("home", false) + option("work", true)},
    };
    // The rows run in one session, so each must replace the calendar and year left by the row
    // before it. The year 2007 after 2006 shows that the masks are made anew, since the same
    // calendar then has no events.
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.query);
        const auto chosen = fieldsof(get(std::string("seteyear?") + r.query));
        EXPECT_EQ(chosen.at("dname"), r.dname) << "as the query sent it";
        EXPECT_EQ(chosen.at("eyear"), r.eyear);
        EXPECT_EQ(masksof(chosen.at("ebits")), r.masks);
        EXPECT_EQ(chosen.at("diarylst"), r.options);
        // Asks for the plain year view, which carries no query, to show that the choice was kept
        // in the session. The unknown calendar "none" is kept like the others.
        const auto later = fieldsof(get("diaryhtm"));
        EXPECT_EQ(later.at("dname"), r.dname);
        // The year is echoed as typed in the reply to the choice but kept as a number: "02006"
        // comes back as "02006" from seteyear and as "2006" from the next view.
        EXPECT_EQ(later.at("eyear"), std::to_string(std::stoi(r.eyear)));
        EXPECT_EQ(later.at("ebits"), chosen.at("ebits"));
    }
    EXPECT_EQ(statusof(get("newdevent")), 400) << "newdevent without a query is refused";
}

// The year view asked for without a year is the one of this year.
TEST_F(SessionDiary, AYearViewWithoutAYearIsThisYears)
{
    begin("ann", true, [](user_t& user) {
        ASSERT_TRUE(user.addevent(text("work"), brm::date_t(2006, 3, 3, 9), false, text("a"), text("b"), false));
    });
    // Moves the view to 2006 first. Without this step a fallback to the year last chosen would
    // look the same as a fallback to the current year.
    ASSERT_EQ(fieldsof(get("seteyear?dname=work&eyear=2006")).at("eyear"), "2006");
    // One request has no query at all and the other has a query without a year. Both are answered
    // with 200, unlike newdevent, which refuses a request without a query.
    for (const char* query : {"seteyear", "seteyear?dname=work"}) {
        SCOPED_TRACE(query);
        const std::string reply = get(query);
        EXPECT_EQ(statusof(reply), 200) << reply;
        const auto view = fieldsof(reply);
        EXPECT_EQ(view.at("eyear"), "2031");
        // The only event is in 2006, so an empty map confirms that the masks belong to 2031 as
        // well as the printed year.
        EXPECT_EQ(view.at("ebits"), "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0");
    }
}

TEST_F(SessionDiary, NewEventFormThenAddingTheEvent)
{
    begin();
    // The day in the query becomes the proposed time of the event, at midnight. It is unrelated to
    // "today", which comes from the pinned clock.
    auto form = fieldsof(get("newdevent?diary=work&day=5&month=3&year=2007"));
    EXPECT_EQ(form.at("today"), "Today: Wednesday, 05 March 2031");
    EXPECT_EQ(form.at("etime"), "05-Mar-2007 00:00:00");
    EXPECT_EQ(form.at("dname"), "work");
    EXPECT_EQ(form.at("elabel"), "") << "the page shows its hints, not values that would be saved";
    EXPECT_EQ(form.at("etext"), "");
    EXPECT_EQ(form.at("ispriv"), "");

    // The posted fields do two things: they make the event, and they are kept as the contents of
    // the next new-event form, which is read below.
    const std::string added = post("adddevent", {{"ispriv", "on"},
                                                 {"elabel", "call <bob>"},
                                                 {"etext", "about x"},
                                                 {"etime", "07-Apr-2008 10:00:00"},
                                                 {"dname", "work"}});
    EXPECT_EQ(statusof(added), 200);
    // A stored event is answered with the calendar frame. Other tests compare the body with this
    // text to tell an added event from a refused one, since the status is 200 in both cases.
    EXPECT_EQ(bodyof(added), "CALENDAR\r\n");

    // The form is offered again for another day.
    form = fieldsof(get("newdevent?diary=home&day=9&month=4&year=2008"));
    EXPECT_EQ(form.at("today"), "Wednesday, 05 March 2031") << "a kept form gets the day without the caption";
    EXPECT_EQ(form.at("etime"), "09-Apr-2008 00:00:00");
    EXPECT_EQ(form.at("dname"), "home");
    EXPECT_EQ(form.at("elabel"), "call &lt;bob&gt;");
    EXPECT_EQ(form.at("etext"), "about x");
    EXPECT_EQ(form.at("ispriv"), "checked");

    // The year view follows the event.
    const auto view = fieldsof(get("diaryhtm"));
    // The view has moved to the calendar and year of the added event, not to those of the last
    // form, which named "home". The event on 7 April sets bit 6 of the fourth mask.
    EXPECT_EQ(view.at("dname"), "work");
    EXPECT_EQ(view.at("eyear"), "2008");
    EXPECT_EQ(masksof(view.at("ebits")), (std::vector<unsigned>{0, 0, 0, 1u << 6, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// A posted form without "etime" or "dname" still gives the next form both.
TEST_F(SessionDiary, AKeptFormLackingFieldsGetsThem)
{
    begin();
    // Only the label is posted, so the kept form has neither a time nor a calendar that the next
    // query could overwrite. The next form must still print both.
    EXPECT_EQ(statusof(post("adddevent", {{"elabel", "only"}})), 200);
    const auto form = fieldsof(get("newdevent?diary=work&day=1&month=2&year=2031"));
    EXPECT_EQ(form.at("etime"), "01-Feb-2031 00:00:00");
    EXPECT_EQ(form.at("dname"), "work");
    EXPECT_EQ(form.at("elabel"), "only");
    // The event went to the user's calendar at the current time.
    const auto view = fieldsof(get("diaryhtm"));
    // The user's own calendar bears the user's name, "ann". Bit 4 of the March mask is day 5, the
    // day of the pinned clock.
    EXPECT_EQ(view.at("dname"), "ann");
    EXPECT_EQ(masksof(view.at("ebits"))[2], 1u << 4);
}

// An event without a calendar goes to the user's own; the year view then
// shows the first calendar.
TEST_F(SessionDiary, AnEventWithoutCalendarLandsInTheUsersOwn)
{
    // The calendar "abby" sorts before "ann", so the first calendar and the user's own are
    // different ones and the test can tell which of the two the view picks.
    begin("ann", true, [](user_t& user) {
        ASSERT_TRUE(user.addevent(text("abby"), brm::date_t(2031, 1, 2, 9), false, text("a"), text("b"), false));
    });
    // Here "dname" is present but empty, where the test above leaves it out. Both cases store the
    // event in the user's own calendar.
    EXPECT_EQ(statusof(post("adddevent", {{"elabel", "x"}, {"etime", "03-Mar-2031 12:00:00"}, {"dname", ""}})), 200);
    const auto view = fieldsof(get("diaryhtm"));
    EXPECT_EQ(view.at("dname"), "abby");
    EXPECT_EQ(view.at("diarylst"), option("abby", true) + option("ann", false));
    // The view shows "abby", so the user's own calendar has to be chosen by name to see the event.
    // Day 3 of March gives the mask 4 at index 2.
    const auto own = fieldsof(get("seteyear?dname=ann&eyear=2031&diarylst="));
    EXPECT_EQ(masksof(own.at("ebits")), (std::vector<unsigned>{0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(SessionDiary, TheCalendarFrame)
{
    begin();
    const std::string reply = get("calendar.htm");
    EXPECT_EQ(statusof(reply), 200);
    EXPECT_EQ(bodyof(reply), "CALENDAR\r\n");
}

// Event lists and the event search.

const PageFixture::pairs_t eventsite = {
    {"dhtml/devents.htm", "calend=[{calend}]\r\nquery=[{query}]\r\ndevents=[(devents)]\r\n"},
    {"dhtml/event.htm", "0=[{0}]\r\n10=[{10}]\r\n11=[{11}]\r\nperiod=[{period}]\r\nadvanced=[{advanced}]\r\n"
                        "advvisib=[{advvisib}]\r\nsimvisib=[{simvisib}]\r\ncalend=[{calend}]\r\n"
                        "scalend=[{scalend}]\r\nacalend=[{acalend}]\r\nfromdate=[{fromdate}]\r\n"
                        "todate=[{todate}]\r\ndiarylst=[(diarylst)]\r\nadframe=[(adframe)]\r\n"
                        "devents=[(devents)]\r\n"},
};

// The labels of the listed events, in order, from their head rows.
std::vector<std::string> labelsof(const std::string& list)
{
    std::vector<std::string> labels;
    // Only the first cell of a head row follows the row tag directly, so this pattern finds the
    // label and passes over the cells for the time and for "public" or "private". It must match
    // the markup spelled out in DayLists character by character, or the tests would see empty
    // lists.
    const std::string head = "<TR  BGCOLOR=\"#000080\" HEIGHT=\"16\"><TD  BORDERCOLOR=\"#FFFFFF\" HEIGHT=\"16\">"
                             "<b class=\"tblhead\">";
    for (size_t at = list.find(head); at != std::string::npos; at = list.find(head, at)) {
        // Moving past the pattern gives the start of the label and also lets the next search go on
        // to the following event. The label ends at the first "</b>", and as labels are printed
        // escaped, they cannot hold that tag themselves.
        at += head.size();
        labels.push_back(list.substr(at, list.find("</b>", at) - at));
    }
    return labels;
}

// Serves the templates of both sets and gives the tests a seeded week, hand-made event files,
// uploads and day lists. The events of seedweek go to the calendar "work", so the user's own
// calendar stays empty unless a test fills it.
class SessionDiaryEvents : public PageFixture {
protected:
    void SetUp() override
    {
        PageFixture::SetUp();
        // Works on a copy, since diarysite is a shared constant, and passes both sets to site in a
        // single call.
        pairs_t files = diarysite;
        files.insert(files.end(), eventsite.begin(), eventsite.end());
        site(files);
    }
    // The week of the pinned Wednesday runs from Sunday 2 to Saturday 8
    // March 2031.
    static void seedweek(user_t& user)
    {
        // An event whose note is empty is still a valid event; DayLists expects it to be shown
        // with "&nbsp;" in place of the text.
        const auto add = [&](const char* label, brm::date_t when, bool isprivate, const char* note) {
            ASSERT_TRUE(user.addevent(text("work"), when, false, text(label), text(note), isprivate));
        };
        // "before" ends just short of Sunday and "after" starts exactly when Saturday is over,
        // while "sunday" and "saturday" sit on the inner edges. A week search whose bounds are off
        // by the smallest step finds a wrong set of labels.
        add("before", brm::date_t(2031, 3, 1, 23, 59, 59, 999), false, "n");
        add("sunday", brm::date_t(2031, 3, 2), false, "n");
        // The label and the note hold characters that matter in markup. The lists are expected to
        // show them as "lunch &lt;&&gt; x" and "bring &quot;it&quot;", with the ampersand left as
        // it is.
        add("lunch <&> x", brm::date_t(2031, 3, 5, 9), false, "bring \"it\"");
        add("late", brm::date_t(2031, 3, 5, 14), true, "");
        add("saturday", brm::date_t(2031, 3, 8, 23, 59, 59, 999), false, "n");
        add("after", brm::date_t(2031, 3, 9), false, "n");
    }
    // An events file of the calendar, pass phrase "pp", holding private
    // events by time and label.
    void writeevents(const std::string& name, const std::string& calendar,
                     const std::vector<std::pair<brm::date_t, std::string>>& events)
    {
        // The ASSERTs leave only this lambda, so after a failure the test goes on to its upload.
        brm::asthread([&] {
            brm::streak_t file(fs, fileat(name), 1, 64);
            ASSERT_TRUE(file.createopen(brm::acc_read | brm::acc_write, 0));
            // The order of the event's elements is fixed: private mark, label, text, date. The
            // values set below must follow it in place and in type.
            constexpr brm::typeid_t shape[] = {brm::tid_bool1, brm::tid_string, brm::tid_string, brm::tid_date};
            brm::variant_t list;
            for (const auto& [when, label] : events) {
                brm::tuple_t event(brm::rseries_t(shape, 4));
                event.seteltat(0, rvalue_t(true));
                event.seteltat(1, rvalue_t(text(label)));
                event.seteltat(2, rvalue_t(text("t")));
                event.seteltat(3, rvalue_t(brm::date_t(2031, 1, 1)));
                // The list is flat, with the time of an event followed by the event itself, so two
                // events take four places.
                list.appendval(rvalue_t(when)).appendval(rvalue_t(event));
            }
            string_t message;
            // The file holds the calendar name and then the list. An empty name is allowed, and
            // the import then uses the importer's own calendar.
            ASSERT_TRUE(writedatafile(file, text("pp"), {rvalue_t(text(calendar)), rvalue_t(list)}, message));
            ASSERT_TRUE(file.close());
        });
    }
    // The reply to the upload of the file with the pass phrase.
    std::string upload(const std::string& file, const std::string& passphrase)
    {
        // With -F curl sends a multipart form, and the "@" makes it send the contents of the file
        // instead of the path.
        return curl("eimport", {"-F", "passphrase=" + passphrase, "-F", "filename=@" + dir.at(file)});
    }
    // The labels of the day's events in the calendar, in March 2031.
    std::vector<std::string> dayof(const std::string& calendar, int day)
    {
        // A day without events gives an empty vector, because the text "No events found." holds no
        // head row.
        return labelsof(
            fieldsof(get("eventshtm?diary=" + calendar + "&day=" + std::to_string(day) + "&month=3&year=2031"))
                .at("devents"));
    }
};

TEST_F(SessionDiaryEvents, DayLists)
{
    begin("ann", true, seedweek);
    const std::string day = "diary=work&day=5&month=3&year=2031";
    auto page = fieldsof(get("eventshtm?" + day));
    EXPECT_EQ(page.at("calend"), "work");
    EXPECT_EQ(page.at("query"), day);
    // The whole markup of one event is spelled out, because its hidden fields are what a Delete
    // button posts back: the position, the calendar and the query that leads back to this day
    // list.
    const std::string first =
        "<FORM  ACTION=\"deldevent\" METHOD=\"post\" ENCTYPE=\"application/x-www-form-urlencoded\" NAME=\"0\" "
        "TARGET=\"_self\"><TABLE  WIDTH=\"100%\" BORDER=\"1\" CELLSPACING=\"4\" CELLPADDING=\"4\" "
        "BORDERCOLOR=\"#000080\"><TR  BGCOLOR=\"#000080\" HEIGHT=\"16\">"
        "<TD  BORDERCOLOR=\"#FFFFFF\" HEIGHT=\"16\"><b class=\"tblhead\">lunch &lt;&&gt; x</b></TD>"
        "<TD  BORDERCOLOR=\"#FFFFFF\" HEIGHT=\"16\"><b class=\"tblhead\">Wed, 05 Mar 2031, 09:00:00</b></TD>"
        "<TD  BORDERCOLOR=\"#FFFFFF\" HEIGHT=\"16\"><b class=\"tblhead\">public</b></TD></TR>"
        "<TR  HEIGHT=\"16\"><TD  HEIGHT=\"16\" BORDERCOLOR=\"#FFFFFF\" COLSPAN=\"3\">"
        "<b class=\"blacktext\">bring &quot;it&quot;</b></TD></TR>"
        "<TR  HEIGHT=\"16\"><TD  HEIGHT=\"16\" ALIGN=\"right\" COLSPAN=\"3\" BORDERCOLOR=\"#FFFFFF\">"
        "<INPUT  NAME=\"0\" TYPE=\"submit\" ID=\"0\" VALUE=\"Delete\" CLASS=\"pushbtnx\"></TD></TR></TABLE>"
        "<INPUT  TYPE=\"hidden\" NAME=\"index\" ID=\"index\" VALUE=\"0\">"
        "<INPUT  TYPE=\"hidden\" NAME=\"calend\" ID=\"calend\" VALUE=\"work\">"
        "<INPUT  TYPE=\"hidden\" NAME=\"query\" ID=\"query\" VALUE=\"" + day + "\"></FORM>";
    const std::string list = page.at("devents");
    EXPECT_EQ(list.substr(0, first.size()), first);
    EXPECT_EQ(labelsof(list), (std::vector<std::string>{"lunch &lt;&&gt; x", "late"}));
    const std::string second = list.substr(first.size());
    EXPECT_NE(second.find("<b class=\"tblhead\">private</b>"), std::string::npos) << second;
    EXPECT_NE(second.find("<b class=\"blacktext\">&nbsp;</b>"), std::string::npos) << "an empty text";
    // The second event has position 2, not 1: positions count places in a list where time and
    // event alternate, so the start of an event is always even.
    EXPECT_NE(second.find("NAME=\"index\" ID=\"index\" VALUE=\"2\""), std::string::npos);

    struct row_s {
        std::string query;
        std::string devents;
    } empty[] = {
        {"diary=work&day=4&month=3&year=2031", "No events found."},
        {"diary=nosuch&day=5&month=3&year=2031", "No events found."},
    };
    // The order of the rows matters for the deletion below. The unknown calendar comes last and
    // leaves an empty list as the last one shown.
    for (const row_s& r : empty)
        EXPECT_EQ(fieldsof(get("eventshtm?" + r.query)).at("devents"), r.devents) << r.query;
    EXPECT_EQ(statusof(get("eventshtm")), 400) << "no query: refused";

    // A Delete button posts the position back; the day list follows.
    EXPECT_EQ(statusof(post("deldevent", {{"index", "2"}, {"calend", "work"}, {"query", day}})), 204)
        << "positions are those of the last list shown, which was empty";
    get("eventshtm?" + day);
    // White space around the position is ignored. As a query is posted too, the reply is the day
    // list of that query and not the search page.
    page = fieldsof(post("deldevent", {{"index", " 2\t"}, {"calend", "work"}, {"query", day}}));
    EXPECT_EQ(labelsof(page.at("devents")), (std::vector<std::string>{"lunch &lt;&&gt; x"}));
    // One event is left, at position 0. So 1 is odd, 2 was valid a moment ago but is now past the
    // end, and 40 is far past it. Each is answered with 204, and the list read afterwards is
    // unchanged.
    for (const char* index : {"1", "2", "40"})
        EXPECT_EQ(statusof(post("deldevent", {{"index", index}, {"calend", "work"}, {"query", day}})), 204)
            << "an odd position or one past the list deletes nothing: " << index;
    EXPECT_EQ(labelsof(fieldsof(get("eventshtm?" + day)).at("devents")), (std::vector<std::string>{"lunch &lt;&&gt; x"}));
}

TEST_F(SessionDiaryEvents, TheEventSearch)
{
    begin("ann", true, seedweek);
    // Before any search: the user's own calendar, nothing chosen.
    auto page = fieldsof(get("eventhtm"));
    // The user's own calendar "ann" is offered as the default although it holds no events and does
    // not exist yet, so the only option, "work", is not selected.
    const std::pair<const char*, const char*> before[] = {
        {"0", "selected"}, {"advanced", "&nbsp;"}, {"fromdate", ""}, {"todate", ""},
        {"simvisib", "visible"}, {"advvisib", "hidden"}, {"scalend", "ann"}, {"acalend", "ann"},
        {"calend", "ann"}, {"devents", "No events found."}, {"diarylst", "<OPTION  VALUE=\"work\">work</OPTION>"},
    };
    for (const auto& [name, value] : before)
        EXPECT_EQ(page.at(name), value) << name;
    EXPECT_EQ(page.at("adframe"), plain(session_t::advertframe()));

    struct row_s {
        const char* what;
        pairs_t form;
        // The template prints marks for "0", "10" and "11" only. An empty string means that none
        // of them may be marked, as with a missing period or a date range.
        const char* selected; // the name marked "selected", or ""
        const char* advanced;
        const char* simvisib;
        std::vector<std::string> labels;
    } rows[] = {
        {"this week", {{"period", "11"}, {"scalend", "work"}}, "11", "", "visible",
         {"sunday", "lunch &lt;&&gt; x", "late", "saturday"}},
        {"today", {{"period", "10"}, {"scalend", "work"}}, "10", "", "visible", {"lunch &lt;&&gt; x", "late"}},
        {"period 0", {{"period", "0"}, {"scalend", "work"}}, "0", "", "visible", {}},
        {"no period", {{"scalend", "work"}}, "", "", "visible", {}},
        {"a date range",
         {{"advanced", "on"}, {"acalend", "work"}, {"fromdate", "01-Mar-2031 00:00:00"},
          {"todate", "09-Mar-2031 00:00:01"}},
         "", "checked", "hidden", {"before", "sunday", "lunch &lt;&&gt; x", "late", "saturday", "after"}},
    };
    // Each search replaces the stored one, so a row must not show anything left by the row before
    // it. The date range comes last and has to clear the period marks and swap the simple and the
    // advanced part.
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.what);
        page = fieldsof(post("findevent", r.form));
        // Exactly the posted period is marked. "0" is marked before the first search but not after
        // a search without a period, which gives no marks and no events.
        for (const char* mark : {"0", "10", "11"})
            EXPECT_EQ(page.at(mark), std::string(mark) == r.selected ? "selected" : "") << mark;
        EXPECT_EQ(page.at("advanced"), r.advanced);
        EXPECT_EQ(page.at("simvisib"), r.simvisib);
        EXPECT_EQ(page.at("advvisib"), std::string(r.simvisib) == "visible" ? "hidden" : "visible");
        EXPECT_EQ(page.at("calend"), "work");
        EXPECT_EQ(page.at("diarylst"), "<OPTION  VALUE=\"work\" selected >work</OPTION>");
        EXPECT_EQ(labelsof(page.at("devents")), r.labels);
        if (r.labels.empty()) {
            EXPECT_EQ(page.at("devents"), "No events found.");
        }
        // The search page runs the stored search again.
        const auto again = fieldsof(get("eventhtm"));
        EXPECT_EQ(labelsof(again.at("devents")), r.labels);
        // The unset advanced mark is printed in two ways: empty in the direct reply to a search
        // and "&nbsp;" when the page is built from the stored search. A set mark is "checked" in
        // both.
        EXPECT_EQ(again.at("advanced"), *r.advanced ? r.advanced : "&nbsp;");
        EXPECT_EQ(again.at("simvisib"), r.simvisib);
    }
}

// An event at 21:05 on Wednesday 31 December 2031 in Toronto, while this
// machine, on UTC, is already in 2032: the periods, the year the view
// turns to and this year are the user's.
TEST_F(SessionDiaryEvents, ThePeriodsAndYearsAreTheUsersOwn)
{
    // The pinned time 02:30 on 1 January 2032 is 21:30 on 31 December 2031 for a user five hours
    // behind UTC. The day, the week and the year are thus taken from different dates unless the
    // user's offset is applied.
    begin("ann", true, [](user_t& user) {
        user.settimebias(text("-5"));
        brm::clockpin_t::set(2032, 1, 1, 2, 30);
    });
    const pairs_t event = {{"elabel", "late call"}, {"etime", "31-Dec-2031 21:05:00"}, {"dname", "work"}};
    EXPECT_EQ(bodyof(post("adddevent", event)), "CALENDAR\r\n");
    const auto view = fieldsof(get("diaryhtm"));
    EXPECT_EQ(view.at("eyear"), "2031") << "the year of the event";
    // Bit 30 of the last mask is 31 December, the day as the user typed it. Stored under its UTC
    // day, the event would fall on 1 January 2032 and leave this map empty.
    EXPECT_EQ(masksof(view.at("ebits")), (std::vector<unsigned>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1u << 30}));
    EXPECT_EQ(fieldsof(get("seteyear")).at("eyear"), "2031") << "this year";

    const struct {
        const char* period;
        bool found;
    } cases[] = {{"10", true}, {"20", false}, {"11", true}, {"21", false},
                 {"12", true}, {"22", false}, {"13", true}, {"23", false}};
    // Each period is searched twice, once as posted and once from the stored search, so the user's
    // offset has to be applied on both ways.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("period ") + c.period);
        const auto want = c.found ? std::vector<std::string>{"late call"} : std::vector<std::string>{};
        const auto page = fieldsof(post("findevent", {{"period", c.period}, {"scalend", "work"}}));
        EXPECT_EQ(labelsof(page.at("devents")), want);
        EXPECT_EQ(labelsof(fieldsof(get("eventhtm")).at("devents")), want) << "the stored search";
    }
}

// This machine five hours behind UTC and the user on UTC: at 22:00 UTC on
// 31 December the machine's time moved by the user's offset would be 2032.
TEST_F(SessionDiaryEvents, ThisYearIsTheUsersOnAMachineOffUtc)
{
    // The machine's zone is set before the session begins and the object lives until the end of
    // the test, so the requests run under it. "EST5" is five hours behind UTC with no summer time.
    const brm::zoneguard_t machine("EST5");
    begin("ann", true, [](user_t& user) {
        user.settimebias(text("0"));
        // At 22:00 the user on UTC still has 2031, while an offset of five hours applied in the
        // wrong direction gives 03:00 on 1 January 2032 and the wrong year.
        brm::clockpin_t::set(2031, 12, 31, 22);
    });
    EXPECT_EQ(fieldsof(get("seteyear")).at("eyear"), "2031");
}

TEST_F(SessionDiaryEvents, DeletingFromTheSearchAndTheFullScreenList)
{
    begin("ann", true, seedweek);
    EXPECT_EQ(statusof(post("impexevent", {{"fullscreen", "1"}})), 204) << "no stored search";
    // The full-screen list, the deletion of all found events and the return to the search page all
    // rest on this stored search, so it has to come first.
    post("findevent", {{"period", "10"}, {"scalend", "work"}});

    const auto full = fieldsof(post("impexevent", {{"fullscreen", "1"}}));
    EXPECT_EQ(labelsof(full.at("devents")), (std::vector<std::string>{"lunch &lt;&&gt; x", "late"}));
    EXPECT_EQ(full.at("devents").find("VALUE=\"Delete\""), std::string::npos) << "no Delete buttons";
    // The list was not asked for by a day, so the hidden query is empty.
    EXPECT_NE(full.at("devents").find("NAME=\"query\" ID=\"query\" VALUE=\"\""), std::string::npos);

    // A Delete button of the search page returns to the search page.
    auto page = fieldsof(post("deldevent", {{"index", "0"}, {"calend", "work"}}));
    EXPECT_EQ(page.at("10"), "selected");
    EXPECT_EQ(labelsof(page.at("devents")), (std::vector<std::string>{"late"}));

    // This deletes whatever the stored search finds, by now only "late". The event of Saturday
    // lies outside the search for today and must survive, which the next check shows.
    page = fieldsof(post("impexevent", {{"delete", "1"}}));
    EXPECT_EQ(page.at("devents"), "No events found.") << "every found event deleted";
    EXPECT_EQ(labelsof(fieldsof(get("eventshtm?diary=work&day=8&month=3&year=2031")).at("devents")),
              (std::vector<std::string>{"saturday"}))
        << "the others stay";
}

// Event files: the export of the stored search, its import by another user,
// and the imports the user's data refuses.
TEST_F(SessionDiaryEvents, EventFilesCarryTheDiary)
{
    begin("ann", true, seedweek);
    // The file name carries a path and a quote. The download is offered as "x_y.evt": the
    // directories are dropped and the quote, which would end the quoted header value early,
    // becomes an underscore.
    const pairs_t form = {{"passphrase", "pp"}, {"filename", "../../x\"y.evt"}};
    std::string reply = post("eexport", form);
    EXPECT_EQ(bodyof(reply), "BLANK\r\n<script>alert('Unable to retrieve events !'); </script>") << "no search yet";
    EXPECT_EQ(reply.find("content-disposition"), std::string::npos) << reply;

    post("findevent", {{"period", "11"}, {"scalend", "work"}});
    // Keeps the full markup of ann's day lists for a later comparison with bob's. These requests
    // come between the search and the export, so they also show that day lists do not replace the
    // stored search.
    std::vector<std::string> days;
    for (int day = 1; day <= 9; ++day)
        days.push_back(fieldsof(get("eventshtm?diary=work&day=" + std::to_string(day) + "&month=3&year=2031")).at("devents"));
    reply = post("eexport", form);
    EXPECT_EQ(statusof(reply), 200);
    EXPECT_NE(reply.find("content-type: application/x-tolvane-evt\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("content-disposition:  attachment; filename=\"x_y.evt\"\r\n"), std::string::npos) << reply;
    // The body is the event file itself and is saved unchanged, to be uploaded by another user
    // with the pass phrase it was exported with.
    dir.write("week.evt", bodyof(reply));
    dir.write("junk.evt", "not an events file");

    // Bob has no events at first, so whatever his day lists show below came from the import. The
    // files written to the test directory remain available to him.
    begin("bob", true);
    reply = upload("junk.evt", "pp");
    EXPECT_EQ(statusof(reply), 200);
    const std::string alert = "<script>alert('Unable to read from file !'); </script>";
    // Only the end of the body is compared, because the search page comes before the alert and its
    // contents are not of interest here.
    EXPECT_EQ(bodyof(reply).substr(bodyof(reply).size() - alert.size()), alert) << "the search page, then the alert";
    reply = upload("week.evt", "pp");
    EXPECT_EQ(statusof(reply), 200);
    EXPECT_EQ(reply.find("<script>"), std::string::npos) << reply;
    std::vector<std::string> imported;
    for (int day = 1; day <= 9; ++day)
        imported.push_back(fieldsof(get("eventshtm?diary=work&day=" + std::to_string(day) + "&month=3&year=2031")).at("devents"));
    // Day 1 holds "before" and day 9 holds "after", both outside the exported week. Index 0 is day
    // 1.
    EXPECT_EQ(imported[0], "No events found.") << "only what the search found";
    EXPECT_EQ(imported[8], "No events found.");
    // The whole markup is compared, so label, time, text, private mark, position and calendar name
    // must all come through the file unchanged.
    for (int day = 2; day <= 8; ++day)
        EXPECT_EQ(imported[day - 1], days[day - 1]) << "day " << day;

    // A file without a calendar name fills the importer's own calendar.
    writeevents("own.evt", "", {{brm::date_t(2031, 3, 7, 8), "mine"}});
    EXPECT_EQ(upload("own.evt", "pp").find("<script>"), std::string::npos);
    EXPECT_EQ(dayof("bob", 7), (std::vector<std::string>{"mine"}));
}

// A calendar holds one event a time: an import that meets an event the
// calendar holds stops there, keeps what it added before, and answers the
// search page with the alert last.
TEST_F(SessionDiaryEvents, AnImportStoppedPartWayShowsItsAlert)
{
    // The held event has the same calendar and the same time as "clash" below, but another label,
    // so the day list can tell which of the two is stored.
    begin("bob", true, [](user_t& user) {
        ASSERT_TRUE(user.addevent(text("work"), brm::date_t(2031, 3, 7, 9), false, text("held"), text("n"), false));
    });
    // The clash stands in the middle, with one event before it and one after it. This separates an
    // import that stops from one that skips the clash and goes on, and from one that takes
    // everything back.
    writeevents("part.evt", "work",
                {{brm::date_t(2031, 3, 6, 8), "first"},
                 {brm::date_t(2031, 3, 7, 9), "clash"},
                 {brm::date_t(2031, 3, 8, 8), "last"}});
    const std::string reply = upload("part.evt", "pp");
    EXPECT_EQ(statusof(reply), 200);
    const std::string body = bodyof(reply);
    const std::string alert = "<script>alert('Unable to import events completely !'); </script>";
    ASSERT_GT(body.size(), alert.size()) << body;
    EXPECT_EQ(body.substr(body.size() - alert.size()), alert) << body;
    EXPECT_EQ(fieldsof(reply).at("0"), "selected") << "the search page before the alert";
    EXPECT_EQ(dayof("work", 6), (std::vector<std::string>{"first"})) << "added before the clash";
    EXPECT_EQ(dayof("work", 7), (std::vector<std::string>{"held"})) << "the calendar's own event stays";
    EXPECT_EQ(dayof("work", 8), (std::vector<std::string>{})) << "nothing after the clash";
}

// The stored search is shown again without a script the client posted.
// Fields named like the fragments the server makes never fill them, posted
// to the search or kept in the stored search.
TEST_F(SessionDiaryEvents, APostedFieldNeverFillsAFragment)
{
    begin("ann", true, seedweek);
    // The last three names are those the search template prints as ready markup, in parentheses. A
    // posted value that reached them would appear unescaped, so the server's own fragments must
    // win.
    const pairs_t form = {{"period", "10"},
                          {"scalend", "work"},
                          {"devents", "<b>d</b>"},
                          {"diarylst", "<option>evil</option>"},
                          {"adframe", "<script>evil()</script>"}};
    const auto found = fieldsof(post("findevent", form));
    const auto kept = fieldsof(get("eventhtm"));
    // The same checks run on the direct reply and on the page built from the stored search, since
    // the posted fields could reach the template by either way.
    for (const auto* page : {&found, &kept}) {
        EXPECT_EQ(labelsof(page->at("devents")), (std::vector<std::string>{"lunch &lt;&&gt; x", "late"}));
        EXPECT_EQ(page->at("diarylst"), "<OPTION  VALUE=\"work\" selected >work</OPTION>");
        EXPECT_EQ(page->at("adframe"), plain(session_t::advertframe()));
    }
}

// An event the store cannot commit (its disk full) is answered with the
// failure, never as added.
TEST_F(SessionDiaryEvents, AnEventTheStoreCannotKeepIsAnsweredAsAFailure)
{
    begin();
    // With i from 0 to 39 the minutes run from 10 to 49, so each time has two digits and is used
    // once. A refusal can then not come from a time already taken. The long text makes the store
    // need more room soon.
    const auto event = [](int i) {
        return pairs_t{{"dname", "work"},
                       {"elabel", "e" + std::to_string(i)},
                       {"etext", std::string(6000, 'n')},
                       {"etime", "03-Mar-2031 09:" + std::to_string(10 + i) + ":00"}};
    };
    // The first event has to succeed before the limit is set, because the size of the store file
    // is read next and file_size throws if the file does not exist.
    ASSERT_EQ(bodyof(post("adddevent", event(0))), "CALENDAR\r\n");
    std::string refused;
    {
        // The limit is the present size of the store, so events fail only once the store has to
        // grow. The object lives in its own block, which ends the limit before the refused reply
        // is checked.
        brm::fulldisk_t disk(std::filesystem::file_size(envi("usr/ann/projects/default.dbs")));
        ASSERT_TRUE(disk.isset());
        // Several events may still fit into room the store already has, so the loop goes on until
        // one is refused. If none is, the reply stays empty and the status check below fails.
        for (int i = 1; i < 40 && refused.empty(); ++i) {
            const std::string reply = post("adddevent", event(i));
            if (bodyof(reply) != "CALENDAR\r\n")
                refused = reply;
        }
    }
    EXPECT_EQ(statusof(refused), 200) << "the store never grew";
    // The form again, with what was typed and the failure.
    const std::string alert = "<script>alert('Unable to write to file !'); </script>";
    const std::string body = bodyof(refused);
    ASSERT_GT(body.size(), alert.size()) << body;
    EXPECT_EQ(body.substr(body.size() - alert.size()), alert) << body;
    const auto form = fieldsof(refused);
    EXPECT_EQ(form.at("dname"), "work");
    // Which event was refused depends on the room left in the store, so only the first letter of
    // its label is certain.
    EXPECT_EQ(form.at("elabel").substr(0, 1), "e");
    EXPECT_EQ(form.at("etext"), std::string(6000, 'n'));
}

// A calendar holds one event a time: a second event at a time it holds is
// refused, and the new-event form comes back with what was typed and the
// reason. The event stored first stays; at another time the same event is
// added.
TEST_F(SessionDiaryEvents, ASecondEventAtATakenTimeGivesTheFormBackWithTheReason)
{
    begin();
    const pairs_t first = {{"dname", "work"}, {"elabel", "first"}, {"etext", "kept"}, {"etime", "05-Mar-2031 09:30:00"}};
    ASSERT_EQ(bodyof(post("adddevent", first)), "CALENDAR\r\n");
    // The time is kept as the last field on purpose: the test changes it below through back(), so
    // a field added after it would break that step.
    pairs_t second = {{"ispriv", "on"},
                      {"dname", "work"},
                      {"elabel", "call <bob>"},
                      {"etext", "about x"},
                      {"etime", "05-Mar-2031 09:30:00"}};
    const std::string refused = post("adddevent", second);
    EXPECT_EQ(statusof(refused), 200);
    // The form returned after a refusal shows the day with the caption "Today: ", unlike a kept
    // form opened through newdevent. It holds the values of this post, with the label escaped, and
    // the alert comes last.
    EXPECT_EQ(bodyof(refused), "today=Today: Wednesday, 05 March 2031\r\netime=05-Mar-2031 09:30:00\r\ndname=work\r\n"
                               "elabel=call &lt;bob&gt;\r\netext=about x\r\nispriv=checked\r\n"
                               "<script>alert('The calendar already holds an event at that time !'); </script>");
    EXPECT_EQ(dayof("work", 5), (std::vector<std::string>{"first"})) << "the event stored first stays";

    // Only the time changes, by one minute, so the success that follows shows that the time was
    // the sole reason for the refusal.
    second.back().second = "05-Mar-2031 09:31:00";
    EXPECT_EQ(bodyof(post("adddevent", second)), "CALENDAR\r\n");
    // The day list is in order of time, 09:30 before 09:31. The refused attempt left nothing
    // behind, or a third event would be listed.
    EXPECT_EQ(dayof("work", 5), (std::vector<std::string>{"first", "call &lt;bob&gt;"}));
}

TEST_F(SessionDiaryEvents, APostedAlertNeverReachesThePage)
{
    begin();
    // The search is posted only to have it stored with the extra field. The check is made on the
    // page built from it afterwards, where a kept "x-alert" could come back as the page's own
    // alert.
    post("findevent", {{"period", "10"}, {"scalend", "work"}, {"x-alert", "<script>evil()</script>"}});
    const std::string reply = get("eventhtm");
    EXPECT_EQ(statusof(reply), 200);
    EXPECT_EQ(reply.find("evil"), std::string::npos) << reply;
    // A stored search shown again has no alert of its own, so the page must hold no script tag at
    // all, not just none with the posted text.
    EXPECT_EQ(reply.find("<script>"), std::string::npos) << reply;
}

} // namespace
} // namespace tolvane
