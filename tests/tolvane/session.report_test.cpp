// Tests of the call-report pages through the session's own thread: the
// report search, the time cards with their gaps and totals, the shapes of
// entries a report list may hold, the full-screen cards and the deletion of
// the listed entries, over templates that print each value they are given.
#include "tolvane/record.h"
#include "tolvane/session.h"
#include "tolvane/userfiles.h"

#include "support/sessionpages.h"

#include "brumel/core/adtpai.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolvane {
namespace {

using namespace usertest;

// Each template prints a value as "name=[...]", so a test can look one up by its name. Braces mark
// values the server fills in. Parentheses mark fragments it builds itself, such as detail and
// adframe, which a posted field of the same name must not replace.
const PageFixture::pairs_t reportsite = {
    {"blank.htm", "BLANK\r\n"},
    {"dhtml/report.htm", "0=[{0}]\r\n10=[{10}]\r\nadvanced=[{advanced}]\r\nadvvisib=[{advvisib}]\r\n"
                         "simvisib=[{simvisib}]\r\nuser=[{user}]\r\nsuser=[{suser}]\r\nauser=[{auser}]\r\n"
                         "fromdate=[{fromdate}]\r\ntodate=[{todate}]\r\nadframe=[(adframe)]\r\n"
                         "nothing=[(nothing)]\r\ndetail=[(detail)]\r\n"},
    {"dhtml/viewtcards.htm", "user=[{user}]\r\nfullscreen=[{fullscreen}]\r\ndetail=[(detail)]\r\n"},
    {"dhtml/record.htm", "fullname=[{fullname}]\r\nrecid=[{recid}]\r\n"},
    {"dhtml/calendar.htm", "CALENDAR\r\n"},
    {"dhtml/event.htm", "0=[{0}]\r\n11=[{11}]\r\n"},
    {"eexport.htm", "EEXPORT\r\n"},
    {"rexport.htm", "REXPORT\r\n"},
};

// The row between the cards and the totals, and all there is of detail when no entries are listed.
// rowsof cuts at it and totalsof starts after it, so it has to match the server's text exactly,
// double spaces included.
const std::string spacer = "<TR  HEIGHT=\"*\"><TD  HEIGHT=\"16\" COLSPAN=\"7\">&nbsp;</TD></TR>";

// Completes the name and phone record from recordof with an address. The province is fixed at
// "on", in lower case like most of the other values, so the tests can see the cards turn names and
// addresses to upper case.
brm::tuple_t placeof(const std::string& name, const std::string& phone, const std::string& suite,
                     const std::string& house, const std::string& street, const std::string& city,
                     const std::string& postal)
{
    brm::tuple_t record = recordof(name, phone);
    const std::pair<xword_t, std::string> fields[] = {{el_suite, suite}, {el_house, house},     {el_street, street},
                                                      {el_city, city},   {el_province, "on"}, {el_postal, postal}};
    for (const auto& [at, value] : fields)
        record.seteltat(at, rvalue_t(text(value)));
    return record;
}

// One time-card row: its start tag and its seven cells.
struct row_s {
    // Kept whole, up to and including its ">", because the background colour that marks an idle
    // row is found only here.
    std::string tag;
    std::vector<std::string> cells;
};

// The rows of the cards before the spacer row.
std::vector<row_s> rowsof(const std::string& detail)
{
    std::vector<row_s> rows;
    // Without a spacer, find gives npos and substr takes the whole text, so the result is still
    // defined.
    const std::string cards = detail.substr(0, detail.find(spacer));
    for (size_t at = cards.find("<TR"); at != std::string::npos; at = cards.find("<TR", at)) {
        row_s row;
        // The added 1 takes in the ">" itself: for <TR  HEIGHT="16"> the length is 17.
        row.tag = cards.substr(at, cards.find('>', at) + 1 - at);
        const size_t end = cards.find("</TR>", at);
        // Only a bare "<TD>" counts as a cell. The bound at the row's end keeps the next row's
        // cells out, and since npos is the largest value, cell < end also fails once no cell is
        // left.
        for (size_t cell = cards.find("<TD>", at); cell < end; cell = cards.find("<TD>", cell)) {
            // Steps over the four characters of "<TD>". The text of the cell starts here, and the
            // next find can't meet the same tag again.
            cell += 4;
            row.cells.push_back(cards.substr(cell, cards.find("</TD>", cell) - cell));
        }
        rows.push_back(row);
        // Resuming at "</TR>" is enough, as "<TR" doesn't match inside it. If the row was never
        // closed, this is npos, and the next find ends the loop.
        at = end;
    }
    return rows;
}

// Returns what follows the spacer. An empty result means that there are no totals, while the "(no
// spacer)" text makes a missing spacer show up in a failed comparison.
std::string totalsof(const std::string& detail)
{
    const size_t at = detail.find(spacer);
    return at == std::string::npos ? "(no spacer)" : detail.substr(at + spacer.size());
}

// Serves the report templates to each test. seedcalls is static so that it can be handed to begin
// as the function that fills the user's data, or be called from a test's own lambda.
class SessionReport : public PageFixture {
protected:
    void SetUp() override
    {
        PageFixture::SetUp();
        site(reportsite);
    }
    // Two calls logged at 10:00:00 (ended 10:05:00) and 10:20:00 (ended
    // 10:21:30) on the pinned day; the clock is left at 10:30.
    static void seedcalls(user_t& user)
    {
        // The two places differ in ways the address cell shows: home has no suite and a full
        // postal code, giving "12 MAIN ST" and "K1A 0B1", while shop gives "4 - 1 ELM" and its
        // short "K1" is left as it is.
        const brm::tuple_t home = placeof("ann lee", "6135550101", "", "12", "main st", "ottawa", "k1a0b1");
        const brm::tuple_t shop = placeof("bo", "6135550102", "4", "1", "elm", "x", "K1");
        const struct {
            unsigned minute, second;
            // A reference, so the array must not outlive home and shop, which are declared before
            // it.
            const brm::tuple_t& record;
            const char* code;
        } calls[] = {{0, 0, home, "SD"}, {5, 0, home, "ED"}, {20, 0, shop, "SD"}, {21, 30, shop, "ED"}};
        for (const auto& c : calls) {
            // addreport is given no time, so the clock has to be pinned before each call: the
            // cards show these pinned times, and the gaps and totals are worked out from them.
            brm::clockpin_t::set(2031, 3, 5, 10, c.minute, c.second);
            // A failed ASSERT leaves only this function, not the test that asked for the seeding.
            // It also needs a function that returns void.
            ASSERT_TRUE(user.addreport(text("ann"), c.record, text(c.code)));
        }
        brm::clockpin_t::set(2031, 3, 5, 10, 30);
    }
};

// With no search stored, the page offers the simple form with period "0" selected, hides the
// advanced one, and presets both user fields to the user of the session.
TEST_F(SessionReport, BeforeAnySearch)
{
    begin();
    const auto page = fieldsof(get("reporthtm"));
    const std::pair<const char*, std::string> values[] = {
        {"0", "selected"},      {"advanced", "&nbsp;"}, {"fromdate", ""},       {"todate", ""},
        {"simvisib", "visible"}, {"advvisib", "hidden"}, {"suser", "ann"},       {"auser", "ann"},
        {"user", "ann"},         {"nothing", "&nbsp;"}, {"detail", spacer},
    };
    for (const auto& [name, value] : values)
        EXPECT_EQ(page.at(name), value) << name;
    EXPECT_EQ(page.at("adframe"), plain(session_t::advertframe()));
}

// Each gap is the number of seconds since the row before: 10:00:00 to 10:05:00 is 300, on to
// 10:20:00 is 900, and on to 10:21:30 is 90. The 900 lies between an "ED" and the next "SD", so it
// is idle time, marked by the asterisk and the row's colour.
TEST_F(SessionReport, TimeCardsGapsAndTotals)
{
    begin("ann", true, seedcalls);
    const auto page = fieldsof(post("findreport", {{"period", "10"}, {"suser", "ann"}}));
    EXPECT_EQ(page.at("10"), "selected");
    EXPECT_EQ(page.at("user"), "ann");
    EXPECT_EQ(page.at("simvisib"), "visible");
    const std::string detail = page.at("detail");
    const std::vector<row_s> rows = rowsof(detail);
    ASSERT_EQ(rows.size(), 4u) << detail;
    const std::string home = "12 MAIN ST, OTTAWA, ON K1A 0B1", shop = "4 - 1 ELM, X, ON K1";
    const struct {
        const char* when;
        std::string address;
        const char* code;
        const char* gap;
        bool idle;
    } want[] = {
        {"05Mar2031@10:00:00", home, "SD", "0", false},
        {"05Mar2031@10:05:00", home, "ED", "300", false},
        {"05Mar2031@10:20:00", shop, "SD", "900*", true},
        {"05Mar2031@10:21:30", shop, "ED", "90", false},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<std::string>& cells = rows[i].cells;
        ASSERT_EQ(cells.size(), 7u);
        // The report list holds a key and then its entry, in turn, so row i has its key at
        // position 2 * i. The third row links to id 4, for example.
        const std::string id = std::to_string(2 * i);
        // The comparison is exact, with the tabs and runs of spaces between the attributes.
        EXPECT_EQ(cells[0], "&nbsp;<a href=\"zoomhtm?id=" + id +
                                "\"><img src=\"../images/zoom.gif\" width=\"10\"\theight=\"10\" border=\"0\" "
                                "align=\"absmiddle\"    title=\"click to inspect\"\tonClick=\"return zoomrecord('" +
                                id + "');\"></a>");
        EXPECT_EQ(cells[1], std::string("&nbsp;") + want[i].when);
        EXPECT_EQ(cells[2], std::string("&nbsp;") + (i < 2 ? "ANN LEE" : "BO"));
        EXPECT_EQ(cells[3], "&nbsp;" + want[i].address);
        EXPECT_EQ(cells[4], std::string("&nbsp;613555010") + (i < 2 ? "1" : "2"));
        EXPECT_EQ(cells[5], std::string("&nbsp;") + want[i].code);
        EXPECT_EQ(cells[6], std::string("&nbsp;") + want[i].gap);
        EXPECT_EQ(rows[i].tag, want[i].idle ? "<TR  HEIGHT=\"16\" BGCOLOR=\"#FFFF66\">" : "<TR  HEIGHT=\"16\">");
    }
    // Talk time adds the gaps within the calls, 300 + 90 = 390 seconds or 6 minutes 30; idle time
    // is the 900 seconds between them. The four entries make two calls.
    EXPECT_EQ(totalsof(detail),
              "<TR  HEIGHT=\"*\" BGCOLOR=\"#CCCCFF\">"
              "<TD  ALIGN=\"left\" HEIGHT=\"16\" COLSPAN=\"2\">&nbsp;User: ann&nbsp;</TD>"
              "<TD  ALIGN=\"left\" HEIGHT=\"16\" COLSPAN=\"1\">&nbsp;Total Calls: 2&nbsp;</TD>"
              "<TD  ALIGN=\"left\" HEIGHT=\"16\" COLSPAN=\"1\">&nbsp;Talk Time: 6 mins 30 secs </TD>"
              "<TD  ALIGN=\"left\" HEIGHT=\"16\" COLSPAN=\"3\">&nbsp;Idle Time: 15 mins </TD></TR>");

    // The report page shows the same list again, without running the search.
    EXPECT_EQ(fieldsof(get("reporthtm")).at("detail"), detail);
}

// Entries of every shape a report list may hold, and one of none.
TEST_F(SessionReport, EveryShapeOfEntry)
{
    begin("ann", true, [](user_t& user) {
        // Builds the key of an entry: the user's name and the time. The milliseconds allow two
        // entries within one displayed second.
        const auto key = [](unsigned second, unsigned ms) {
            return brm::pair_t{rvalue_t(text("ann")), rvalue_t(brm::date_t(2031, 3, 5, 9, 0, second, ms))};
        };
        const brm::tuple_t empty = recordof("", "");
        constexpr brm::typeid_t strings[] = {brm::tid_string, brm::tid_string, brm::tid_string, brm::tid_string};
        brm::tuple_t texts(brm::rseries_t(strings, 4));
        // In the order of the cards' columns: name, address, phone and code. The spaces around the
        // first two are trimmed on the card, the empty phone shows as a blank, and "started" comes
        // out as "SD".
        const char* const fourth[] = {" zed ", " 9 b st ", "", "started"};
        for (xword_t i = 0; i < 4; ++i)
            texts.seteltat(i, rvalue_t(text(fourth[i])));
        // An entry that is a bare number is neither a pair nor four texts, so it gets no row of
        // its own.
        const xword_t number = 7;
        brm::variant_t list;
        // A first "ED" counts no call; the next entry in the same second
        // has no gap and is no idle row; the gap after an entry of no
        // shape runs from the row shown before it, in whole seconds.
        list.appendval(rvalue_t(key(0, 0))).appendval(rvalue_t(brm::pair_t{rvalue_t(text("ED")), rvalue_t(empty)}));
        // Here a phone number stands where a record would. It comes half a second after the first
        // entry, yet its gap shows as 0.
        list.appendval(rvalue_t(key(0, 500))).appendval(rvalue_t(brm::pair_t{rvalue_t(text("")), rvalue_t(text("6135550199"))}));
        list.appendval(rvalue_t(key(5, 0))).appendval(rvalue_t(&number, brm::tid_xword));
        // The row shown before this one is at 09:00:00.500, not the number at 09:00:05. The 9.5
        // seconds between show as 10, which agrees with the two displayed times.
        list.appendval(rvalue_t(key(10, 0))).appendval(rvalue_t(texts));
        // The list is stored as a whole instead of being logged call by call, which lets the test
        // choose the shape and the key of each entry.
        ASSERT_TRUE(user.putall(text("reports"), list, false));
        // The dialing rules refuse long-distance numbers.
        brm::cgienv_t settings;
        settings.includename(text("dlocal"));
        ASSERT_TRUE(user.applysettings(settings));
    });
    const std::string detail = fieldsof(post("findreport", {{"period", "10"}, {"suser", "ann"}})).at("detail");
    const std::vector<row_s> rows = rowsof(detail);
    // Four entries went in, and the bare number yields no row. Stopping here on another count also
    // keeps the loop below from reading past the end of want.
    ASSERT_EQ(rows.size(), 3u) << detail;
    const std::vector<std::string> want[] = {
        {"&nbsp;05Mar2031@09:00:00", "&nbsp;&nbsp;", "&nbsp;&nbsp;", "&nbsp;&nbsp;", "&nbsp;ED", "&nbsp;0"},
        {"&nbsp;05Mar2031@09:00:00", "&nbsp;&nbsp;", "&nbsp;", "&nbsp;&nbsp;", "&nbsp;&nbsp;", "&nbsp;0"},
        {"&nbsp;05Mar2031@09:00:10", "&nbsp;ZED", "&nbsp;9 B ST", "&nbsp;&nbsp;", "&nbsp;SD", "&nbsp;10"},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(rows[i].cells.size(), 7u);
        // The first cell is left out because it differs by shape; the checks after the loop cover
        // it where it matters.
        EXPECT_EQ(std::vector<std::string>(rows[i].cells.begin() + 1, rows[i].cells.end()), want[i]);
        EXPECT_EQ(rows[i].tag, "<TR  HEIGHT=\"16\">") << "no row follows an \"ED\" after a gap";
    }
    EXPECT_NE(rows[1].cells[0].find("zoomhtm?id=2"), std::string::npos) << "a number logged with its code";
    EXPECT_EQ(rows[2].cells[0], "&nbsp;") << "four texts have no record to inspect";
    EXPECT_NE(totalsof(detail).find("Total Calls: 2&nbsp;"), std::string::npos) << totalsof(detail);
    // The 10 seconds before the last row count as talk, since the row they follow carries no "ED".
    // The gap that does follow the "ED" is 0, so idle time stays at 0.
    EXPECT_NE(totalsof(detail).find("Talk Time: 10 secs </TD>"), std::string::npos) << totalsof(detail);
    EXPECT_NE(totalsof(detail).find("Idle Time: 0 secs </TD>"), std::string::npos) << totalsof(detail);
}

// A report list is read from the store and from report files handed
// over: every text of an entry, its code included, shows as text.
TEST_F(SessionReport, MarkupInAnEntryShowsAsText)
{
    begin("ann", true, [](user_t& user) {
        const auto key = [](unsigned second) {
            return brm::pair_t{rvalue_t(text("ann")), rvalue_t(brm::date_t(2031, 3, 5, 9, 0, second))};
        };
        // Markup characters go into the name, the house number and the street, so that each part
        // of the joined address is tested as well as the name.
        const brm::tuple_t place = placeof("a<i>\"q", "6135550101", "", "1<2", "st\">x", "ottawa", "k1a0b1");
        constexpr brm::typeid_t strings[] = {brm::tid_string, brm::tid_string, brm::tid_string, brm::tid_string};
        brm::tuple_t texts(brm::rseries_t(strings, 4));
        const char* const fourth[] = {"<b>n", "\"a\" <", "", "<svg onload=\"x()\">"};
        for (xword_t i = 0; i < 4; ++i)
            texts.seteltat(i, rvalue_t(text(fourth[i])));
        brm::variant_t list;
        list.appendval(rvalue_t(key(0)))
            .appendval(rvalue_t(brm::pair_t{rvalue_t(text("<img src=x onerror=\"y()\">")), rvalue_t(place)}));
        list.appendval(rvalue_t(key(1))).appendval(rvalue_t(texts));
        ASSERT_TRUE(user.putall(text("reports"), list, false));
    });
    const std::string detail = fieldsof(post("findreport", {{"period", "10"}, {"suser", "ann"}})).at("detail");
    const std::vector<row_s> rows = rowsof(detail);
    ASSERT_EQ(rows.size(), 2u) << detail;
    // Names and addresses are turned to upper case before they are escaped: the other way round,
    // "&lt;" would become "&LT;". Codes that aren't recognised keep their case.
    const std::vector<std::string> want[] = {
        {"&nbsp;A&lt;I&gt;&quot;Q", "&nbsp;1&lt;2 ST&quot;&gt;X, OTTAWA, ON K1A 0B1", "&nbsp;6135550101",
         "&nbsp;&lt;img src=x onerror=&quot;y()&quot;&gt;"},
        {"&nbsp;&lt;B&gt;N", "&nbsp;&quot;A&quot; &lt;", "&nbsp;&nbsp;", "&nbsp;&lt;svg onload=&quot;x()&quot;&gt;"},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(rows[i].cells.size(), 7u);
        // Compares name, address, phone and code, the cells that come from the entry's texts. The
        // zoom cell holds markup of the server's own, and the time and the gap are computed.
        EXPECT_EQ(std::vector<std::string>(rows[i].cells.begin() + 2, rows[i].cells.begin() + 6), want[i]);
    }
}

// Fields named like the fragments the server makes come back as nothing
// but the server's own, posted or kept in the stored search.
TEST_F(SessionReport, APostedFieldNeverFillsAFragment)
{
    begin("ann", true, seedcalls);
    const auto found = fieldsof(post("findreport", {{"period", "10"}, {"suser", "ann"}, {"detail", "<b>x</b>"},
                                                    {"adframe", "<script>evil()</script>"}}));
    // Asks for the page without posting anything, so a fragment's name remembered from the stored
    // search would show up here.
    const auto kept = fieldsof(get("reporthtm"));
    const auto full = fieldsof(post("callreport", {{"fullscreen", "1"}}));
    for (const auto* page : {&found, &kept, &full}) {
        // Finding the four seeded rows proves that the server's own detail is in place, and not
        // merely that the posted one is gone.
        EXPECT_EQ(rowsof(page->at("detail")).size(), 4u) << page->at("detail");
        EXPECT_EQ(page->at("detail").find("<b>"), std::string::npos) << page->at("detail");
    }
    // Only the two report pages are checked, as the full-screen template has no adframe.
    EXPECT_EQ(found.at("adframe"), plain(session_t::advertframe()));
    EXPECT_EQ(kept.at("adframe"), plain(session_t::advertframe()));
}

// Three calls at 21:05 on Wednesday 31 December 2031 in Toronto, while
// this machine, on UTC, is already in 2032: the periods are the user's.
TEST_F(SessionReport, ThePeriodsAreTheUsersOwnDays)
{
    begin("ann", true, [](user_t& user) {
        // Five hours behind UTC, 02:05 on 1 January 2032 is 21:05 on 31 December 2031 for the
        // user.
        user.settimebias(text("-5"));
        for (const char* code : {"SD", "ED", "SD"}) {
            brm::clockpin_t::set(2032, 1, 1, 2, 5);
            ASSERT_TRUE(user.logreport(recordof("Zed", "6135550101"), text(code)));
        }
        // At 21:30 in the user's time it is still 31 December, so the search runs on the same day
        // as the calls, by the user's calendar.
        brm::clockpin_t::set(2032, 1, 1, 2, 30);
    });
    // The same three calls are searched under each period: those that begin with 1 must find them
    // all, and those that begin with 2 none.
    const struct {
        const char* period;
        size_t rows;
    } cases[] = {{"10", 3}, {"20", 0}, {"11", 3}, {"21", 0}, {"12", 3}, {"22", 0}, {"13", 3}, {"23", 0}};
    for (const auto& c : cases) {
        const auto page = fieldsof(post("findreport", {{"period", c.period}, {"suser", "ann"}}));
        const std::vector<row_s> rows = rowsof(page.at("detail"));
        EXPECT_EQ(rows.size(), c.rows) << "period " << c.period << ": " << page.at("detail");
        for (const row_s& row : rows)
            EXPECT_EQ(row.cells.at(1), "&nbsp;31Dec2031@21:05:00") << "period " << c.period;
    }
}

TEST_F(SessionReport, FullScreenCardsAndDeletion)
{
    begin("ann", true, seedcalls);
    // Both ends of the range are included: the "ED" at exactly 10:05:00 and the "SD" at exactly
    // 10:20:00 are listed, while the entries at 10:00:00 and 10:21:30 are not.
    post("findreport", {{"advanced", "on"}, {"auser", "ann"}, {"fromdate", "05-Mar-2031 10:05:00"},
                        {"todate", "05-Mar-2031 10:20:00"}});
    // The form names neither a user nor a period; both the user and the rows come from the search
    // just stored.
    const auto full = fieldsof(post("callreport", {{"fullscreen", "1"}}));
    EXPECT_EQ(full.at("user"), "ann") << "the user of the stored search";
    EXPECT_EQ(full.at("fullscreen"), "fullscreen");
    const std::vector<row_s> rows = rowsof(full.at("detail"));
    ASSERT_EQ(rows.size(), 2u) << full.at("detail");
    for (const row_s& row : rows)
        EXPECT_EQ(row.cells.at(0), "&nbsp;") << "no zoom links on the full screen";
    EXPECT_NE(totalsof(full.at("detail")).find("Idle Time: 15 mins </TD>"), std::string::npos);

    // Deleting the listed entries leaves the others.
    const auto after = fieldsof(post("callreport", {{"delete", "1"}}));
    // The page shows no entries after the deletion, yet the stored search keeps its advanced
    // setting.
    EXPECT_EQ(after.at("detail"), spacer);
    EXPECT_EQ(after.at("advanced"), "checked");
    const auto rest = fieldsof(post("findreport", {{"period", "10"}, {"suser", "ann"}}));
    // Four entries less the two deleted leaves those of 10:00:00 and 10:21:30, which the narrower
    // search had not listed.
    EXPECT_EQ(rowsof(rest.at("detail")).size(), 2u) << rest.at("detail");
    EXPECT_EQ(statusof(post("findreport", {{"period", "10"}, {"suser", "ann"}, {"x-alert", "<script>evil()"}})), 200);
    // The report template contains no script, so a "<script>" on this page could only have been
    // added by the server.
    const std::string page = get("reporthtm");
    EXPECT_EQ(page.find("evil"), std::string::npos) << "a posted alert never reaches the page: " << page;
    EXPECT_EQ(page.find("<script>"), std::string::npos) << page;
}

// Report files: an empty list, the list found carried to another user.
// A listed entry's record opens on the record page as the current list's
// only record; a position that names no entry with a record opens nothing.
TEST_F(SessionReport, ZoomOpensTheEntrysRecord)
{
    begin("ann", true, seedcalls);
    EXPECT_EQ(statusof(get("zoomhtm?id=0")), 204) << "no search yet";
    post("findreport", {{"period", "10"}, {"suser", "ann"}});
    // Four entries fill positions 0 to 7. No id at all, 1 (an entry's place, not its key's) and 8
    // (just past the end) open nothing, while 4 is the key of the third entry. Opening 0 after 4
    // shows that the first zoom left the report list as it was.
    const struct {
        const char* query;
        int status;
        const char* fullname;
    } cases[] = {
        {"zoomhtm", 204, ""},          {"zoomhtm?id=1", 204, ""},        {"zoomhtm?id=8", 204, ""},
        {"zoomhtm?id=4", 200, "bo"},   {"zoomhtm?id=0", 200, "ann lee"},
    };
    for (const auto& c : cases) {
        const std::string reply = get(c.query);
        EXPECT_EQ(statusof(reply), c.status) << c.query;
        if (c.status == 200) {
            const auto page = fieldsof(reply);
            EXPECT_EQ(page.at("fullname"), c.fullname) << c.query;
            // The position is 0 for both records, because each zoom makes its record the only one
            // in the current list.
            EXPECT_EQ(page.at("recid"), "0") << c.query;
        }
    }
}

TEST_F(SessionReport, ReportFilesCarryTheEntries)
{
    begin("ann", true, seedcalls);
    const pairs_t form = {{"passphrase", "pp"}, {"filename", "calls.rpt"}};
    // No search has been made yet, so this export carries an empty list, which must still make a
    // readable file.
    std::string reply = post("rexport", form);
    EXPECT_NE(reply.find("content-type: application/x-tolvane-rpt\r\n"), std::string::npos) << reply;
    dir.write("empty.rpt", bodyof(reply));
    brm::asthread([&] {
        brm::streak_t file(fs, fileat("empty.rpt"), 1, 64);
        ASSERT_TRUE(file.open(brm::acc_read, 0));
        brm::variant_t list;
        // The list starts with a value in it, so a count of 0 afterwards proves that reading
        // replaced the contents and didn't just leave an empty list untouched.
        list.appendval(rvalue_t(text("not emptied")));
        string_t message;
        EXPECT_TRUE(readdatafile(file, text("pp"), {lvalue_t(list)}, message)) << plain(message);
        EXPECT_EQ(list.getcount(), 0u) << "a file holding an empty list";
        file.close();
    });

    const std::string found = fieldsof(post("findreport", {{"period", "10"}, {"suser", "ann"}})).at("detail");
    ASSERT_EQ(rowsof(found).size(), 4u);
    // The same form now exports the four entries, as the search has filled the list in the
    // meantime.
    reply = post("rexport", form);
    EXPECT_EQ(statusof(reply), 200);
    dir.write("calls.rpt", bodyof(reply));

    begin("bob", true);
    reply = curl("rimport", {"-F", "passphrase=pp", "-F", "filename=@" + dir.at("calls.rpt")});
    EXPECT_EQ(statusof(reply), 200);
    EXPECT_EQ(reply.find("<script>"), std::string::npos) << "no alert: " << reply;
    EXPECT_EQ(fieldsof(reply).at("detail"), spacer) << "no cards until the next search";
    // Bob searches for "ann" because the entries keep the user they were logged under. The whole
    // detail must match, which covers the order, times, gaps, link positions and totals.
    EXPECT_EQ(fieldsof(post("findreport", {{"period", "10"}, {"suser", "ann"}})).at("detail"), found);
}

// A pass phrase left empty is asked for, and the work frame is not left
// blank: an export shows its form again, an import the page it answers, as
// when the file is refused. Nothing is downloaded or imported; a field
// that is not there at all is no form of the site's.
TEST_F(SessionReport, AnEmptyPassPhraseIsAskedForOnThePageTheUserCameFrom)
{
    begin("ann", true, seedcalls);
    // This is no report file, so an import that went on to read it could not succeed; the answer
    // expected is still the request for a pass phrase.
    dir.write("calls.rpt", "a file");
    const std::string alert = "<script>alert('Please give a pass phrase !'); </script>";
    const std::vector<std::string> exported = {"--data-raw", "passphrase=&filename=x"};
    const std::vector<std::string> uploaded = {"-F", "passphrase=", "-F", "filename=@" + dir.at("calls.rpt")};
    const struct {
        const char* command;
        std::vector<std::string> args;
        // A text that the answering page must contain. For the imports it is the start of a line
        // found in the event or the report template, with the line break before it to anchor the
        // match.
        std::string page;
    } rows[] = {
        {"eexport", exported, "EEXPORT\r\n"},
        {"rexport", exported, "REXPORT\r\n"},
        {"eimport", uploaded, "\r\n11="},
        {"rimport", uploaded, "\r\nadvanced="},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.command);
        const std::string reply = curl(r.command, r.args);
        EXPECT_EQ(statusof(reply), 200) << reply;
        EXPECT_EQ(reply.find("content-disposition"), std::string::npos) << "nothing downloaded: " << reply;
        const std::string body = bodyof(reply);
        EXPECT_NE(body.find(r.page), std::string::npos) << "the page: " << body;
        // The alert must be the very end of the body. The size check comes first because the
        // subtraction is unsigned and would wrap on a shorter body, making substr throw; such a
        // body is compared whole and fails with its text shown.
        EXPECT_EQ(body.size() >= alert.size() ? body.substr(body.size() - alert.size()) : body, alert) << body;
    }
    // A part that is missing, unlike one that is empty, is answered with 400 and no page.
    EXPECT_EQ(statusof(curl("eimport", {"-F", "filename=@" + dir.at("calls.rpt")})), 400) << "no pass phrase part";
    EXPECT_EQ(statusof(curl("eexport", {"--data-raw", "filename=x"})), 400) << "no pass phrase field";
    const std::string found = fieldsof(post("findreport", {{"period", "10"}, {"suser", "ann"}})).at("detail");
    EXPECT_EQ(rowsof(found).size(), 4u) << "the reports as they were";
}

// The server holds the search's first listings until the test releases
// them: meanwhile the diary and report pages that guard against a running
// search answer 204 and change nothing.
TEST_F(SessionReport, GuardedPagesAnswerNoContentWhileASearchRuns)
{
    // Set up before the session begins, so the hold is already in place when the search asks for
    // its first listings.
    holdsearches();
    begin("ann", true, [](user_t& user) {
        seedcalls(user);
        user.setlistid(false, text("on"), text("on"), text("905"), text("bus"));
    });
    // The report search has to come first, since it would be refused once the other search runs.
    // Its period 10 and its list are what the last checks look for.
    ASSERT_EQ(statusof(post("findreport", {{"period", "10"}, {"suser", "ann"}})), 200);
    ASSERT_EQ(statusof(post("search", {{"name", "."}, {"limit", "5000"}})), 302);
    // Waits until the server really holds a listing. Without this, the requests below might arrive
    // before the search is under way.
    ASSERT_TRUE(server->awaitheld(60000));
    dir.write("junk.dat", "not a data file");
    // The pass phrase is filled in, so a 204 can't be mistaken for the page that asks for one.
    const std::vector<std::string> exported = {"--data-raw", "passphrase=pp&filename=x"};
    const std::vector<std::string> uploaded = {"-F", "passphrase=pp", "-F", "filename=@" + dir.at("junk.dat")};
    // The two find requests post period 11, which differs from the stored 10, so a search stored
    // in spite of the 204 would be noticed afterwards.
    const std::pair<const char*, std::vector<std::string>> guarded[] = {
        {"calendar.htm", {}},
        {"eventhtm", {}},
        {"findevent", {"--data-raw", "period=11&scalend=ann"}},
        {"reporthtm", {}},
        {"findreport", {"--data-raw", "period=11&suser=ann"}},
        {"zoomhtm?id=0", {}},
        {"eexport", exported},
        {"rexport", exported},
        {"eimport", uploaded},
        {"rimport", uploaded},
    };
    for (const auto& [command, args] : guarded)
        EXPECT_EQ(statusof(curl(command, args)), 204) << command;

    // Releasing only lets the search go on. The page may answer 204 for a while longer, so the
    // loop below asks again every 20 milliseconds, for 60 seconds at most.
    server->release();
    // The report page answers again once the search is over.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string page = get("reporthtm");
    while (statusof(page) == 204 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        page = get("reporthtm");
    }
    ASSERT_EQ(statusof(page), 200);
    EXPECT_EQ(fieldsof(page).at("10"), "selected") << "the report search stored before the search";
    EXPECT_EQ(fieldsof(get("eventhtm")).at("0"), "selected") << "no event search stored";
    EXPECT_EQ(statusof(get("zoomhtm?id=0")), 200) << "the report list stayed";
}

} // namespace
} // namespace tolvane
