// Tests of the search pages through the stand-in service with curl: the
// search form in each listings mode, searches posted to the engine, the
// status and progress pages, the busy guards while a search runs, and the
// change of listing family.
#include "tolvane/session.h"

#include "support/badrdbpeer.h"
#include "support/sessionpages.h"
#include "support/threads.h"

#include "lstsearch.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

using namespace usertest;

// A session whose "bcast" page, which the program does not serve, answers
// the family its user object holds and then gives the user another: a test
// sees whether the session tells the user again.
class familysession_t : public session_t {
public:
    using session_t::session_t;
    command_t findcommand(xword_t code, bool post) const override
    {
        if (code == pagecodes(text("bcast")) && !post)
            return static_cast<command_t>(&familysession_t::swapfamily);
        return session_t::findcommand(code, post);
    }
    bool swapfamily()
    {
        const dirdb::listid_t& held = getuser().getengine().getfamily();
        const std::string answer = plain(held.province) + "|" + plain(held.community) + "|" + plain(held.npa) + "|" +
                                   plain(held.category);
        getuser().setlistid(true, text("bc"), text("victoria"), text("250"), text("bus"));
        return sendpagehead() && sendtext(text(answer));
    }
};

class SearchFixture : public ServedSession<familysession_t> {
protected:
    void SetUp() override
    {
        ServedSession<familysession_t>::SetUp();
        dir.write("web/documents/dhtml/search.htm", "[{limit}]|[{name}]|[{showads}]|[{province}]|[{community}]|"
                                                    "[{tlistings}]|[{visib}]|[{bus}]|[{peo}]|[{on905}]|[{qc514}]|"
                                                    "[{provincial}]|[{montreal}]\r\n");
        dir.write("web/documents/dhtml/statusdata.htm", "[{percent}]|[{nrecords}]|[{donehtm}]|[{done}]\r\n");
        dir.write("web/documents/dhtml/progress.htm", "[{state}]|[{percent}]\r\n");
        dir.write("web/documents/dhtml/listings.htm", "[{tlistings}]|[{refreshad}]\r\n");
        dir.write("web/documents/dhtml/result.htm", "[{pageno}]/[{npages}]\r\n[(rows)]\r\n");
        powerup();
    }
    // A session with "ann" logged in (registered the first time).
    void login()
    {
        begin(session_t::st_seen);
        const std::string body = "user=ann&passwd=pw&project=";
        // A refused login is sent back to the login page.
        if (location(post("dologin", body)) != pages() + "setup.htm") {
            ASSERT_EQ(location(post("dologin", body + "&register=1")), pages() + "setup.htm");
        }
    }
    std::string post(const std::string& page, const std::string& body)
    {
        return curl("POST", "/quennick/documents/dhtml/" + page, {}, body);
    }
    std::string get(const std::string& page) { return bodyof(curl("GET", "/quennick/documents/dhtml/" + page)); }
    // Polls the status page until the engine is done.
    bool awaitdone()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // A pause between polls leaves the processor to the search.
        while (std::chrono::steady_clock::now() < deadline) {
            if (get("statusdata").find("|1\r\n") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

using SessionSearch = SearchFixture;

const std::string jsblock = "<script>setTimeout('update()', 1000); </script>";

TEST_F(SessionSearch, TheFormInEachMode)
{
    login();
    // The web host of the test is another machine: only the internet mode.
    EXPECT_EQ(get("searchhtm3"), "500|.*|0|on|on|Ontario (Toronto)|visible|selected||selected||selected|\r\n");
    EXPECT_EQ(get("searchhtm0"), get("searchhtm3")) << "searchhtm0 off this machine is the internet mode";
    const std::string refused = get("searchhtm1");
    EXPECT_NE(refused.find("<script>alert('Unable to set hard disk search mode'); </script>"), std::string::npos)
        << refused;
    EXPECT_NE(get("searchhtm2").find("Unable to set disc search mode"), std::string::npos);
    end();
    EXPECT_EQ(served->getsearchmode(), 1) << "a refused mode leaves the one in use";
}

TEST_F(SessionSearch, SearchesReachTheEngine)
{
    struct row_s {
        std::string body;
        xword_t limit;
        std::string npa;
    } rows[] = {
        {"limit=998&npa=416&name=.*", 998, "416"},
        {"limit=999&npa=416", searchengine_t::nolimit, "416"},
        {"limit=5000&npa=416", searchengine_t::nolimit, "416"},
        {"npa=%20416%0D%0A", 0, "416"},
        {"limit=00012x&npa=", 12, ""},
    };
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.body);
        login();
        const std::string reply = post("search", r.body);
        EXPECT_EQ(statusof(reply), 302);
        EXPECT_NE(reply.find("/quennick/documents/dhtml/progresshtm\r\n"), std::string::npos) << reply;
        ASSERT_TRUE(awaitdone());
        const std::string status = get("statusdata");
        EXPECT_EQ(status.substr(status.find('|', status.find('|') + 1)), "|resulthtm|1\r\n" + jsblock)
            << "the status page carries its script also when done";
        EXPECT_EQ(location(curl("GET", "/quennick/documents/dhtml/pausehtm")), pages() + "dhtml/resulthtm");
        EXPECT_EQ(location(curl("GET", "/quennick/documents/x/progresshtm")), pages() + "dhtml/resulthtm");
        end();
        EXPECT_EQ(served->getuser().getengine().getlimit(), r.limit);
        EXPECT_EQ(plain(served->getuser().getengine().getquerytext()), r.npa);
    }
}

TEST_F(SessionSearch, AWholeSearchThroughThePages)
{
    // The family the session starts with, generated.
    const lstgen::family_t family{"on", "on", "905", "bus"};
    bool written = false;
    brm::asthread([&] { written = lstgen::writefamily(folder("dba"), family, 7001, 300, lstgen::options_t()); });
    ASSERT_TRUE(written);
    lstgen::rowsource_t source(family, 7001);
    const std::string prefix = source.next().fields[lstgen::f_name].substr(0, 2);
    std::vector<std::string> keys;
    brm::asthread([&] { ASSERT_TRUE(lstgen::namepage(dirdb::rdbclient_t::getveskdbs(), family, prefix, 5, keys)); });
    ASSERT_FALSE(keys.empty());

    login();
    std::string pattern = prefix;
    for (char& c : pattern)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_EQ(location(post("search", "name=" + pattern + "*&limit=5000")), pages() + "dhtml/progresshtm");
    ASSERT_TRUE(awaitdone());
    const std::string page = get("resulthtm");
    std::vector<std::string> names;
    const std::string before = "number\"></TD><TD>&nbsp;";
    for (size_t at = 0; (at = page.find(before, at)) != std::string::npos; at += before.size())
        names.push_back(page.substr(at + before.size(), page.find("</TD>", at + before.size()) - at - before.size()));
    std::vector<std::string> expected;
    for (const std::string& key : keys) {
        std::string name = key.substr(0, key.find('#'));
        for (char& c : name)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        expected.push_back(plain(session_t::htmlescape(text(name))));
    }
    EXPECT_EQ(names, expected) << page;
}

TEST_F(SessionSearch, APostedScriptPairIsNeitherStoredNorShown)
{
    login();
    ASSERT_EQ(statusof(post("search", "limit=5&x-alert=%27%29%3Balert%28document.cookie&x-jsblock=%3Cscript%3Ex%3C%2Fscript%3E")),
              302);
    ASSERT_TRUE(awaitdone());
    const std::string form = get("searchhtm3");
    EXPECT_EQ(form, "5||0|on|on|Ontario (Toronto)|visible|selected||selected||selected|\r\n")
        << "the stored form comes back without a script";
}

// A field named like a fragment the server makes is stored with the search
// form, and never fills that fragment.
TEST_F(SessionSearch, APostedFieldNeverFillsAFragment)
{
    // The site's depot is made again with the page.
    brm::asthread([&] { dirdb::rdbclient_t::getrdbc().shutdown(); });
    std::filesystem::remove(dir.at("tolvane.web"));
    dir.write("web/documents/dhtml/search.htm", "[{limit}]|[(adframe)]|[{adframe}]\r\n");
    powerup();
    login();
    ASSERT_EQ(statusof(post("search", "limit=5&adframe=%3Cscript%3Eevil%28%29%3C%2Fscript%3E")), 302);
    ASSERT_TRUE(awaitdone());
    EXPECT_EQ(get("searchhtm3"),
              "5|" + plain(session_t::advertframe()) + "|&lt;script&gt;evil()&lt;/script&gt;\r\n");
}

TEST_F(SessionSearch, ControlsAndTheListingFamily)
{
    login();
    EXPECT_EQ(statusof(post("searchctl", "other=1")), 204);
    EXPECT_EQ(location(post("searchctl", "resume=1&stop=1")), pages() + "dhtml/pausehtm");

    EXPECT_EQ(get("countlist"), "Ontario (Toronto)|0\r\n");
    EXPECT_EQ(bodyof(post("changecomm", "lcommunity=montreal&lcategory=bus&lnpa=qc514&dsource=Montreal")),
              "Qu\xE9" "bec (Qu\xE9" "bec City)|0\r\n");
    const std::string form = get("searchhtm3");
    EXPECT_NE(form.find("|qc|montreal|Qu\xE9" "bec (Qu\xE9" "bec City)|visible|selected|||selected||selected\r\n"),
              std::string::npos)
        << form;
    struct refused_s {
        const char* what;
        std::string body;
    } refused[] = {
        {"a path", "lcommunity=../x&lcategory=bus&lnpa=on905"},
        {"a path in the category", "lcommunity=x&lcategory=on/..&lnpa=on905"},
        {"npa not three digits", "lcommunity=x&lcategory=bus&lnpa=on9a5"},
        {"unknown province", "lcommunity=x&lcategory=bus&lnpa=zz905"},
        {"a long community", "lcommunity=" + std::string(40, 'c') + "&lcategory=bus&lnpa=on905"},
        {"no community", "lcategory=bus&lnpa=on905"},
    };
    for (const refused_s& r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(statusof(post("changecomm", r.body)), 204);
    }
    end();
    const dirdb::listid_t& family = served->getlistid();
    EXPECT_EQ(plain(family.province) + plain(family.community) + plain(family.npa) + plain(family.category),
              "qcmontreal514bus")
        << "refused families change nothing";
    EXPECT_EQ(plain(served->getuser().getengine().getfamily().province), "qc") << "the user object was told";
}

TEST_F(SessionSearch, TheSameFamilyTwiceTellsTheUserObjectOnce)
{
    login();
    const std::string qc514 = "lcommunity=montreal&lcategory=bus&lnpa=qc514&dsource=Montreal";
    ASSERT_EQ(statusof(post("changecomm", qc514)), 200);
    EXPECT_EQ(get("bcast"), "qc|montreal|514|bus") << "told of the new family";
    ASSERT_EQ(statusof(post("changecomm", qc514)), 200);
    EXPECT_EQ(get("bcast"), "bc|victoria|250|bus") << "the same family again is not told";
    ASSERT_EQ(statusof(post("changecomm", "lcommunity=on&lcategory=bus&lnpa=on905&dsource=Provincial")), 200);
    EXPECT_EQ(get("bcast"), "on|on|905|bus") << "another family is";
}

// The server holds the search's first listings until the test releases
// them: meanwhile the guarded pages answer 204 and change nothing, and the
// progress pages follow the running search.
TEST_F(SessionSearch, GuardedPagesAnswerNoContentWhileASearchRuns)
{
    holdsearches();
    login();
    ASSERT_EQ(location(post("search", "name=.&limit=5000")), pages() + "dhtml/progresshtm");
    ASSERT_TRUE(server->awaitheld(60000));
    struct guarded_s {
        const char* method;
        const char* page;
        const char* body;
    } guarded[] = {
        {"GET", "searchhtm0", ""},
        {"GET", "searchhtm1", ""},
        {"GET", "searchhtm2", ""},
        {"GET", "searchhtm3", ""},
        {"POST", "search", "name=x&limit=7"},
        {"GET", "resulthtm", ""},
        {"POST", "gotopage", "pageno=2"},
        {"POST", "browsectl", "gotonext=1"},
        {"POST", "dofilter", "field=1&value=x&locate=1"},
    };
    for (const guarded_s& g : guarded) {
        SCOPED_TRACE(g.page);
        const std::string reply = curl(g.method, std::string("/quennick/documents/dhtml/") + g.page, {}, g.body);
        EXPECT_EQ(statusof(reply), 204) << reply;
    }
    EXPECT_EQ(location(curl("GET", "/quennick/documents/x/progresshtm")), pages() + "dhtml/progresshtm")
        << "the progress page asked under another path";
    EXPECT_EQ(get("progresshtm"), "active|0\r\n");

    server->release();
    ASSERT_TRUE(awaitdone());
    EXPECT_EQ(location(curl("GET", "/quennick/documents/dhtml/progresshtm")), pages() + "dhtml/resulthtm")
        << "the done page of the search, not of the refused locate run";
    end();
    EXPECT_EQ(served->getsearchmode(), 2) << "no form page set a mode";
    EXPECT_EQ(served->getuser().getengine().getlimit(), searchengine_t::nolimit) << "the second search never started";
    EXPECT_EQ(served->getresultpage(), 1u);
    brm::cgienv_t form;
    served->getuser().getfilterform(form);
    EXPECT_FALSE(form.hasname(text("value"))) << "no filter run was handed a form";
}

// "*" alone, which the search page offers as any run of letters, finds
// every listing of the family, as ".*" does.
TEST_F(SessionSearch, AStarAloneFindsEveryListing)
{
    const lstgen::family_t family{"on", "on", "905", "bus"};
    bool written = false;
    brm::asthread([&] { written = lstgen::writefamily(folder("dba"), family, 7002, 12, lstgen::options_t()); });
    ASSERT_TRUE(written);
    login();
    std::map<std::string, std::string> found;
    for (const char* pattern : {".*", "*"}) {
        SCOPED_TRACE(pattern);
        ASSERT_EQ(location(post("search", std::string("name=") + pattern + "&limit=5000")),
                  pages() + "dhtml/progresshtm");
        ASSERT_TRUE(awaitdone());
        const std::string page = get("resulthtm");
        found[pattern] = page.substr(0, page.find("\r\n"));
    }
    EXPECT_EQ(found[".*"], "1/3") << "twelve listings, five a page";
    EXPECT_EQ(found["*"], found[".*"]);
}

// The search page waits on the listings server ten seconds in all, however
// its calls add up: here it waits six seconds for the connection, held by
// another call, and each call then takes six seconds, so the count misses
// what is left of the page's bound and the page is answered at it, the
// server then left alone: the date is not asked.
TEST_F(SessionSearch, TheSearchPageWaitsOnTheServerTenSecondsInAll)
{
    servefamily(lstgen::family_t{"on", "on", "905", "bus"}, 20);
    brm::rdbrelay_t relay(server->port());
    ASSERT_TRUE(relay.ok());
    writesettings(relay.port(), "127.0.0.1", port);
    powerup();
    dirdb::rdbclient_t& rdb = dirdb::rdbclient_t::getrdbc();
    brm::asthread([&] { ASSERT_FALSE(rdb.setlocal(false)) << "connected"; });
    login();
    server->setfault({.kind = dirdb::rdbtest::rf_late, .op = 0, .delayms = 6000, .times = 3});
    const int asked = relay.requests();
    brm::fnthread_t holding([&] {
        brm::ucard_t size = 0;
        rdb.querysize(brm::strid_t(text("setup.pak"), 0), size);
    });
    ASSERT_TRUE(holding.execute());
    ASSERT_TRUE(relay.awaitrequests(asked + 1)) << "the other call holds the connection";
    const auto began = std::chrono::steady_clock::now();
    const std::string page = get("searchhtm3");
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_TRUE(holding.join());
    EXPECT_LT(took, std::chrono::seconds(12)) << page;
    EXPECT_EQ(relay.requests(), asked + 2) << "the page's count was asked, and nothing after it";
    EXPECT_NE(page.find("|Ontario (Toronto)|"), std::string::npos) << page;
}

} // namespace
} // namespace tolvane
