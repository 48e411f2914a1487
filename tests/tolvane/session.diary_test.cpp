// Tests of the diary pages through the session's own thread: the year view
// and its change of calendar and year, the new-event form and the adding
// of events, over templates that print each value they are given.
#include "tolvane/session.h"

#include "support/pagesession.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using namespace usertest;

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
    std::vector<unsigned> masks;
    std::istringstream in(map);
    for (std::string part; std::getline(in, part, ',');)
        masks.push_back(unsigned(std::stoul(part)));
    return masks;
}

std::string option(const std::string& name, bool selected)
{
    return "<OPTION  VALUE=\"" + name + "\"" + (selected ? " selected " : "") + ">" + name + "</OPTION>";
}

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
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.query);
        const auto chosen = fieldsof(get(std::string("seteyear?") + r.query));
        EXPECT_EQ(chosen.at("dname"), r.dname) << "as the query sent it";
        EXPECT_EQ(chosen.at("eyear"), r.eyear);
        EXPECT_EQ(masksof(chosen.at("ebits")), r.masks);
        EXPECT_EQ(chosen.at("diarylst"), r.options);
        const auto later = fieldsof(get("diaryhtm"));
        EXPECT_EQ(later.at("dname"), r.dname);
        EXPECT_EQ(later.at("eyear"), std::to_string(std::stoi(r.eyear)));
        EXPECT_EQ(later.at("ebits"), chosen.at("ebits"));
    }
    for (const char* command : {"seteyear", "newdevent"})
        EXPECT_EQ(get(command), "") << command << " without a query closes without a reply";
}

TEST_F(SessionDiary, NewEventFormThenAddingTheEvent)
{
    begin();
    auto form = fieldsof(get("newdevent?diary=work&day=5&month=3&year=2007"));
    EXPECT_EQ(form.at("today"), "Today: Wednesday, 05 March 2031");
    EXPECT_EQ(form.at("etime"), "05-Mar-2007 00:00:00");
    EXPECT_EQ(form.at("dname"), "work");
    EXPECT_EQ(form.at("elabel"), "appointment");
    EXPECT_EQ(form.at("etext"), "Add a note here.");
    EXPECT_EQ(form.at("ispriv"), "");

    const std::string added = post("adddevent", {{"ispriv", "on"},
                                                 {"elabel", "call <bob>"},
                                                 {"etext", "about x"},
                                                 {"etime", "07-Apr-2008 10:00:00"},
                                                 {"dname", "work"}});
    EXPECT_EQ(statusof(added), 200);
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
    EXPECT_EQ(view.at("dname"), "work");
    EXPECT_EQ(view.at("eyear"), "2008");
    EXPECT_EQ(masksof(view.at("ebits")), (std::vector<unsigned>{0, 0, 0, 1u << 6, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// A posted form without "etime" or "dname" still gives the next form both.
TEST_F(SessionDiary, AKeptFormLackingFieldsGetsThem)
{
    begin();
    EXPECT_EQ(statusof(post("adddevent", {{"elabel", "only"}})), 200);
    const auto form = fieldsof(get("newdevent?diary=work&day=1&month=2&year=2031"));
    EXPECT_EQ(form.at("etime"), "01-Feb-2031 00:00:00");
    EXPECT_EQ(form.at("dname"), "work");
    EXPECT_EQ(form.at("elabel"), "only");
    // The event went to the user's calendar at the current time.
    const auto view = fieldsof(get("diaryhtm"));
    EXPECT_EQ(view.at("dname"), "ann");
    EXPECT_EQ(masksof(view.at("ebits"))[2], 1u << 4);
}

// An event without a calendar goes to the user's own; the year view then
// shows the first calendar.
TEST_F(SessionDiary, AnEventWithoutCalendarLandsInTheUsersOwn)
{
    begin("ann", true, [](user_t& user) {
        ASSERT_TRUE(user.addevent(text("abby"), brm::date_t(2031, 1, 2, 9), false, text("a"), text("b"), false));
    });
    EXPECT_EQ(statusof(post("adddevent", {{"elabel", "x"}, {"etime", "03-Mar-2031 12:00:00"}, {"dname", ""}})), 200);
    const auto view = fieldsof(get("diaryhtm"));
    EXPECT_EQ(view.at("dname"), "abby");
    EXPECT_EQ(view.at("diarylst"), option("abby", true) + option("ann", false));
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

} // namespace
} // namespace tolvane
