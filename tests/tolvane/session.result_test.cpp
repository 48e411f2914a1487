// Tests of the result page and the list's navigation through the stand-in
// service with curl: pages of five records, the navigation actions, the
// located record, and one row pinned byte for byte.
#include "tolvane/session.h"

#include "support/sessionpages.h"

#include "tolvane/record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using namespace usertest;

// Drives the result, locate and filter pages of a served session through curl and compares what
// comes back. SetUp replaces the pages with one-line templates, so a reply is a head line of
// fields followed by the rows. A test gives the session a list with withlists, posts an action,
// and then reads the page number with head and the record ids with rows. The page shown and the
// stored filter form belong to the session and its user, so later requests in a test depend on
// earlier ones.
class ResultFixture : public ServedSession<session_t> {
protected:
    // The base class goes first, since it provides the folder written to here, and powerup goes
    // last, because the site is built from the page files as they stand at that moment.
    void SetUp() override
    {
        ServedSession<session_t>::SetUp();
        dir.write("web/documents/dhtml/result.htm", "[{pageno}]/[{npages}]|[{pagenum}]|[{location}]|[{cancall}]\r\n"
                                                    "[(rows)]\r\n");
        // The done flag ends the line, so awaitdone can look for "|1" with the line break, and the
        // page's name is whatever precedes the first bar.
        dir.write("web/documents/dhtml/statusdata.htm", "[{donehtm}]|[{done}]\r\n");
        dir.write("web/documents/dhtml/filter.htm", "[{locate}]|[{regexp}]|[{mismatch}]|[{1}]|[{10}]|[{value}]\r\n");
        powerup();
    }
    // A logged-in session whose current list holds the lists given.
    void withlists(const resultset_t& lists)
    {
        // The state flags mark only the session as logged in; the user object needs its own login.
        // The second form of the request is tried only when the first is refused, so a test can
        // call this again for the same user.
        begin(session_t::st_seen | session_t::st_loggedin, [&](session_t& s) {
            ASSERT_TRUE(s.getuser().login(request(false, "ann", "", "pw")) ||
                        s.getuser().login(request(true, "ann", "", "pw")));
            ASSERT_TRUE(s.getuser().getcallback().notify(oc_givelists, rvalue_t(lists)));
        });
    }
    std::string get(const std::string& page) { return bodyof(curl("GET", "/quennick/documents/dhtml/" + page)); }
    std::string post(const std::string& page, const std::string& body)
    {
        return bodyof(curl("POST", "/quennick/documents/dhtml/" + page, {}, body));
    }
    // Polls the status page until the engine is done; its done page.
    std::string awaitdone()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string status = get("statusdata");
            if (status.find("|1\r\n") != std::string::npos)
                return status.substr(0, status.find('|'));
        }
        // No done page has an empty name, so a timeout fails the caller's comparison instead of
        // passing for a finished run.
        return "";
    }
    // The first line of a page, and the ids of its rows.
    static std::string head(const std::string& page) { return page.substr(0, page.find("\r\n")); }
    // Collects ids from the call links, one a row. The search text is 12 characters long, so the
    // number starts at 12 past the match, and stoi stops at the quote that follows it.
    static std::vector<int> rows(const std::string& page)
    {
        std::vector<int> ids;
        for (size_t at = 0; (at = page.find("makecall?id=", at)) != std::string::npos; at += 12)
            ids.push_back(std::stoi(page.substr(at + 12)));
        return ids;
    }
};

using SessionResults = ResultFixture;

// Start tags with attributes have two blanks after the name.
const std::string filler = "<TR  HEIGHT=\"*\"><TD  HEIGHT=\"16\" COLSPAN=\"4\">&nbsp;</TD></TR>";

// Gives R100#4165550110 up to R111#4165550121. A list holds a key and then its record, so ids rise
// by two: the first record has id 0 and the twelfth 22. Five records a page make pages of ids 0 to
// 8, 10 to 18, and 20 and 22. A resume of -1 locates no record.
resultset_t twelve(xint_t resume = -1)
{
    std::vector<std::string> keys;
    for (int i = 0; i < 12; ++i)
        keys.push_back("R" + std::to_string(100 + i) + "#41655501" + std::to_string(10 + i));
    return listsof(keys, resume);
}

TEST_F(SessionResults, PagesOfFiveAndTheirNavigation)
{
    withlists(twelve());
    const std::string first = get("resulthtm");
    EXPECT_EQ(head(first).substr(0, 4), "1/3|");
    EXPECT_EQ(rows(first), (std::vector<int>{0, 2, 4, 6, 8}));
    EXPECT_NE(first.find("&nbsp;Page 1 of 3"), std::string::npos) << first;
    EXPECT_NE(first.find(filler + "\r\n"), std::string::npos) << "the filler row ends the rows";
    struct step_s {
        const char* body;
        std::string at;
        std::vector<int> ids;
    } steps[] = {
        {"gotolast=1", "3/3|", {20, 22}}, {"gotonext=1", "3/3|", {20, 22}}, {"gotoprior=1", "2/3|", {10, 12, 14, 16, 18}},
        {"gotofirst=1", "1/3|", {0, 2, 4, 6, 8}}, {"gotoprior=1", "1/3|", {0, 2, 4, 6, 8}},
    };
    // The steps build on each other: each starts from the page the one before left. Next on page 3
    // and prior on page 1 stay where they are.
    for (const step_s& s : steps) {
        SCOPED_TRACE(s.body);
        const std::string page = post("browsectl", s.body);
        EXPECT_EQ(head(page).substr(0, 4), s.at);
        EXPECT_EQ(rows(page), s.ids);
    }
    // A post that names no known action has no page to show and is answered with no content.
    EXPECT_EQ(statusof(curl("POST", "/quennick/documents/dhtml/browsectl", {}, "other=1")), 204);
    struct goto_s {
        const char* pageno;
        std::string at;
    } gotos[] = {{"0", "1/3|"}, {"99", "3/3|"}, {"abc", "1/3|"}, {"2", "2/3|"}};
    // Numbers outside the list are brought to its nearest page, 0 to 1 and 99 to 3, and text that
    // is no number gives page 1. The last row leaves page 2 shown, so the clearing below starts
    // from a page the empty list lacks.
    for (const goto_s& g : gotos) {
        SCOPED_TRACE(g.pageno);
        EXPECT_EQ(head(post("gotopage", std::string("pageno=") + g.pageno)).substr(0, 4), g.at);
    }
    const std::string cleared = post("browsectl", "clearlist=1");
    EXPECT_EQ(head(cleared), "0/0|&nbsp;No listings found|Loc: OVERSEAS|1") << "the count of the list as it is now";
    EXPECT_EQ(cleared.substr(cleared.find("\r\n") + 2), filler + "\r\n") << "an empty list: the filler row alone";
}

// A list that shrinks under the page shown is shown from a page it has: on
// page 3 of twelve records, a cross with a basket of three of them leaves
// one page, which the result page and the menu's Results show.
TEST_F(SessionResults, AListThatShrinksIsShownFromAPageItHas)
{
    // The basket is filled from the current list, so it has to be made while the three records are
    // that list, before the twelve replace them.
    withlists(listsof({"R100#4165550110", "R101#4165550111", "R102#4165550112"}));
    ASSERT_EQ(head(post("dobasket", "basket=few&update=1")).substr(0, 4), "1/1|");
    withlists(twelve());
    ASSERT_EQ(head(post("browsectl", "gotolast=1")).substr(0, 4), "3/3|");
    const std::string crossed = post("dobasket", "basket=few&cross=1");
    EXPECT_EQ(head(crossed).substr(0, 4), "1/1|");
    EXPECT_EQ(rows(crossed), (std::vector<int>{0, 2, 4}));
    const std::string results = get("resulthtm");
    EXPECT_EQ(head(results).substr(0, 4), "1/1|");
    EXPECT_EQ(rows(results), (std::vector<int>{0, 2, 4}));
}

// A list that holds nothing, such as a search's that found nothing, says so
// rather than "Page 1 of 0".
TEST_F(SessionResults, AnEmptyListSaysSo)
{
    withlists(listsof(std::vector<std::string>{}));
    for (const char* page : {"resulthtm", "locatehtm"}) {
        SCOPED_TRACE(page);
        EXPECT_EQ(head(get(page)), "0/0|&nbsp;No listings found|Loc: OVERSEAS|1");
    }
}

TEST_F(SessionResults, TheLocatedRecordIsOnItsPageAndHighlighted)
{
    // Id 14 is the eighth record, R107, and so the third row of page 2, which holds ids 10 to 18.
    withlists(twelve(14));
    const std::string located = get("locatehtm");
    EXPECT_EQ(head(located).substr(0, 4), "2/3|");
    EXPECT_NE(located.find("<TR  HEIGHT=\"16\" BGCOLOR=\"#66CCFF\"><TD  WIDTH=\"22\"><IMG  SRC=\"../images/longd2.gif\""),
              std::string::npos)
        << located;
    // The first and the last match being the same place means a single match; the check above has
    // already ruled out none.
    EXPECT_EQ(located.find("BGCOLOR"), located.rfind("BGCOLOR")) << "one row highlighted";
    // A row's colour is in its start tag, ahead of its call link. The colour lying after the link
    // of 12 and before that of 14 therefore places it on the row of 14.
    EXPECT_LT(located.find("makecall?id=12"), located.find("BGCOLOR"));
    EXPECT_GT(located.find("makecall?id=14"), located.find("BGCOLOR"));

    withlists(twelve(-1));
    EXPECT_NE(get("locatehtm").find("<script>alert('Record not found !'); </script>"), std::string::npos);
}

TEST_F(SessionResults, OneRowByteForByte)
{
    // The helper supplies a complete result set; its lists are then rebuilt by hand around a
    // record with every address part filled. The page shows these values reworked: capitals,
    // escaped angle brackets, "4 - 12" for suite and house, and a blank inside the postal code.
    resultset_t lists = listsof({"K1#4165551234"});
    brm::tuple_t record = recordof("ann <lee>", "4165551234");
    const std::pair<xword_t, const char*> fields[] = {{el_suite, "4"},     {el_house, "12"}, {el_street, "main st"},
                                                      {el_city, "toronto"}, {el_province, "on"},
                                                      {el_postal, "m5v2t6"}};
    for (const auto& [at, value] : fields)
        record.seteltat(at, rvalue_t(text(value)));
    // The mark decides the row's last link, which offers to unmark.
    xword_t flags = flag_marked;
    record.seteltat(el_flags, rvalue_t(&flags, brm::tid_xword));
    lists.current = variant_t();
    // Key first, then record: this pairing is what makes row ids even.
    lists.current.appendval(rvalue_t(text("K1#4165551234")));
    lists.current.appendval(rvalue_t(record));
    lists.base = lists.current;
    withlists(lists);
    const std::string page = get("resulthtm");
    const std::string link = "&nbsp;<A  HREF=\"%s?id=0\" ONCLICK=\"return %s\"><IMG  SRC=\"../images/%s\" WIDTH=\"20\" "
                             "HEIGHT=\"15\" BORDER=\"0\" ALIGN=\"absmiddle\" TITLE=\"%s\"></A>";
    // Each pass replaces the first "%s" still left, so the arguments must come in the order page,
    // call, image, title.
    const auto linkof = [&](const char* p, const char* call, const char* img, const char* title) {
        std::string s = link;
        for (const char* v : {p, call, img, title})
            s.replace(s.find("%s"), 2, v);
        return s;
    };
    const std::string row =
        "<TR  HEIGHT=\"16\"><TD  WIDTH=\"22\"><IMG  SRC=\"../images/longd2.gif\" WIDTH=\"20\" HEIGHT=\"15\" BORDER=\"0\" "
        "ALIGN=\"absmiddle\" TITLE=\"long distance number\"></TD><TD>&nbsp;ANN &lt;LEE&gt;</TD>"
        "<TD>&nbsp;4 - 12 MAIN ST, TORONTO, ON M5V 2T6</TD><TD>&nbsp;4165551234" +
        linkof("makecall", "checkcancall();", "phone.gif", "click to call") +
        linkof("recordhtm", "editrecord('0');", "note1.gif", "click to edit") +
        linkof("blockhtm", "blockrecord('0');", "dnc.gif", "click to block") +
        linkof("nishtm", "nisrecord('0');", "nis.gif", "click to invalidate") +
        linkof("unmarkhtm", "unmarkrecord('0');", "unmark.gif", "click to unmark") + "</TD></TR>";
    // The filler follows the row with no line break between them; the only break is the template's
    // own.
    EXPECT_EQ(page.substr(page.find("\r\n") + 2), row + filler + "\r\n");
}

TEST_F(SessionResults, ARecordInBothExclusionListsOffersUnblockAndValidate)
{
    // Written out instead of using withlists because the exclusions are set on the same user
    // object after it has its list. Position 2 is the second record, B.
    begin(session_t::st_seen | session_t::st_loggedin, [&](session_t& s) {
        ASSERT_TRUE(s.getuser().login(request(true, "bo", "", "pw")));
        ASSERT_TRUE(s.getuser().getcallback().notify(oc_givelists, rvalue_t(listsof({"A#4165551000", "B#4165552000"}))));
        ASSERT_TRUE(s.getuser().setexclusion(true, 2, true));
        ASSERT_TRUE(s.getuser().setexclusion(false, 2, true));
    });
    const std::string page = get("resulthtm");
    const std::string second = page.substr(page.find("makecall?id=2"));
    EXPECT_NE(second.find("unblockhtm?id=2"), std::string::npos) << page;
    EXPECT_NE(second.find("unnishtm?id=2"), std::string::npos) << page;
    const std::string first = page.substr(0, page.find("makecall?id=2"));
    // The leading quote matters: "unblockhtm?id=0" contains "blockhtm?id=0", so without it the
    // opposite link would match too. The same holds for the next check.
    EXPECT_NE(first.find("\"blockhtm?id=0"), std::string::npos) << "the other record is in neither";
    EXPECT_NE(first.find("\"nishtm?id=0"), std::string::npos);
}

TEST_F(SessionResults, FilterAndLocateRuns)
{
    withlists(twelve());
    EXPECT_EQ(get("filter.htm"), "|||||\r\n") << "no stored form: no pair filled";
    struct run_s {
        const char* what;
        const char* page; // posted to
        std::string body;
        std::string done;  // the done page
        xword_t resultpage; // after the run is posted
        // None of the posted bodies has this field, so the session adds it to the form it stores.
        std::string idxno;
    } runs[] = {
        {"filter", "dofilter", "field=1&value=R10[0-4]&regexp=1", "resulthtm", 1, "30"},
        {"locate", "dofilter", "field=1&value=R107&locate=1", "locatehtm", 3, "30"},
        {"locate again", "browsectl", "refilter=1", "locatehtm", 3, "30"},
    };
    for (const run_s& r : runs) {
        SCOPED_TRACE(r.what);
        // Every run needs the full twelve again, as a filter run shortens the list and page 3
        // would be gone.
        withlists(twelve());
        // The refilter post names neither field nor value and relies on the stored form, so a
        // locate run has to come first. It must also be done before the page is changed, since
        // gotopage is refused while a search runs.
        if (std::string(r.page) == "browsectl") {
            // A locate run stored from page 1, continued from page 3.
            ASSERT_EQ(statusof(curl("POST", "/quennick/documents/dhtml/dofilter", {}, "field=1&value=R107&locate=1")),
                      302);
            ASSERT_EQ(awaitdone(), "locatehtm");
        }
        ASSERT_EQ(head(post("gotopage", "pageno=3")).substr(0, 4), "3/3|");
        const std::string reply = curl("POST", std::string("/quennick/documents/dhtml/") + r.page, {}, r.body);
        EXPECT_EQ(location(reply), pages() + "dhtml/progresshtm") << reply;
        EXPECT_EQ(awaitdone(), r.done);
        end();
        // A filter makes a new list, shown from page 1, while a locate run leaves the page at 3.
        EXPECT_EQ(served->getresultpage(), r.resultpage);
        brm::cgienv_t form;
        ASSERT_TRUE(served->getuser().getfilterform(form));
        EXPECT_EQ(plain(form.getvalueof(text("idxno"))), r.idxno);
    }
    withlists(twelve());
    ASSERT_EQ(statusof(curl("POST", "/quennick/documents/dhtml/dofilter", {}, "field=1&value=x&locate=1&mismatch=1")),
              302);
    ASSERT_NE(awaitdone(), "");
    // The expression choice was not posted and stays blank. Field 1 is selected and 10 is not, so
    // the field is matched whole and not by its first digit.
    EXPECT_EQ(get("filter.htm"), "checked||checked|selected||x\r\n") << "the stored form with its choices marked";
}

} // namespace
} // namespace tolvane
