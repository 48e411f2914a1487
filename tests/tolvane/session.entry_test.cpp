// Tests of the pages from a browser's first request to the main frame and
// out again, through the stand-in service with curl: the gates, the login
// page and its retries, the login and its log lines, the start-up form,
// the main frame's wait page and the logout.
#include "tolvane/session.h"

#include "support/sessionpages.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvane {
namespace {

using namespace usertest;

class EntryFixture : public ServedSession<session_t> {
protected:
    void SetUp() override
    {
        ServedSession<session_t>::SetUp();
        dir.write("web/documents/login.htm",
                  "user=[{user}]|passwd=[{passwd}]|project=[{project}]|[{tagline}]|[{prodver}]\r\n");
        dir.write("web/documents/dhtml/wait.htm", "wait [{busyurl}]\r\n");
        dir.write("web/documents/dhtml/main.htm",
                  "main [{device}]|[{cancall}]|[{canedit}]|[{demomode}]\r\n");
        dir.write("web/documents/mainindex.htm", "MAININDEX");
        dir.write("web/documents/setup.htm", "[{dlocal}]|[{dlongd}]|[{usearea}]|[{usebuddy}]|[{glprefix}]|"
                                             "[{glpostfix}]|[{ldprefix}]|[{ldpostfix}]|[{accessno}]|[{pincode}]|"
                                             "[{EST}]|[{PST}]|[{prodver}]\r\n");
        powerup();
    }
    std::string post(const std::string& page, const std::string& body)
    {
        return curl("POST", "/quennick/documents/dhtml/" + page, {}, body);
    }
    std::string get(const std::string& page) { return curl("GET", "/quennick/documents/" + page); }
};

using SessionEntry = EntryFixture;

const std::string loginpage = "|Canada&#39;s Telephone Dialer Solution|" TOLVANE_PRODVER "\r\n";

TEST_F(SessionEntry, TheRoadFromTheFirstRequestToTheMainFrameAndOut)
{
    clearlog();
    begin(0);
    EXPECT_EQ(location(get("dhtml/mainhtm")), pages() + "sessionhtm");
    EXPECT_EQ(location(get("sessionhtm")), pages() + "index.htm");
    EXPECT_EQ(bodyof(get("index.htm")), "user=|passwd=|project=" + loginpage);
    EXPECT_EQ(location(get("mainindex.htm")), "") << "logged out, any index page is the login page";

    EXPECT_EQ(location(post("dologin", "user=ann&passwd=pw1&project=&register=on")), pages() + "setup.htm");
    EXPECT_TRUE(served->teststate(session_t::st_loggedin));

    EXPECT_EQ(location(post("startup", "firstname=A%22n%22n&lastname=Lee&bias=-5")), pages() + "mainindex.htm");
    EXPECT_EQ(bodyof(get("mainindex.htm")), "MAININDEX");

    ASSERT_TRUE(served->teststate(session_t::st_restarted)) << "a new session applies its start-up form";
    EXPECT_EQ(bodyof(get("dhtml/mainhtm")), "wait mainhtm\r\n");
    EXPECT_TRUE(served->teststate(session_t::st_waitshown));
    EXPECT_TRUE(served->teststate(session_t::st_restarted)) << "the wait page changes nothing else";
    const std::string main = bodyof(get("dhtml/mainhtm"));
    EXPECT_EQ(main.substr(main.find('|')), "|1|1|\r\n") << main;
    EXPECT_FALSE(served->teststate(session_t::st_restarted | session_t::st_waitshown | session_t::st_record256));
    EXPECT_TRUE(served->teststate(session_t::st_record128));
    EXPECT_EQ(bodyof(get("dhtml/mainhtm")), main) << "then the main frame at once";

    EXPECT_EQ(location(post("quit", "a=b")), pages() + "sessionhtm");
    EXPECT_FALSE(served->teststate(session_t::st_loggedin));
    EXPECT_TRUE(served->teststate(session_t::st_restarted | session_t::st_seen));
    EXPECT_EQ(location(post("browsectl", "a=b")), pages() + "index.htm") << "login-only commands after the logout";
    end();
    EXPECT_EQ(plain(served->getstartform().getvalueof(text("firstname"))), "Ann");
    EXPECT_EQ(plain(served->getstartform().getvalueof(text("bias"))), "-5");
    const std::string log = daylog();
    EXPECT_NE(log.find("Login successful for user 'ann' in project ''"), std::string::npos) << log;
    EXPECT_NE(log.find("Logout successful for user 'ann' in project ''"), std::string::npos) << log;
}

TEST_F(SessionEntry, LoginsThatFailAnswerTheLoginPageAgain)
{
    struct row_s {
        const char* what;
        std::string body;
        std::string page; // the login page's pairs up to the tag line
        std::string alert;
        std::string logged; // "" for no log line
    } rows[] = {
        {"no user", "user=&passwd=pw&project=p1", "user=|passwd=|project=p1",
         "Please enter an account name and password", ""},
        {"no password", "user=ann&passwd=&project=p1", "user=ann|passwd=|project=p1",
         "Please enter an account name and password", ""},
        {"taken name", "user=bob&passwd=other&project=&register=1", "user=bob|passwd=|project=",
         "Please try using a different account name.", "Login failed for user 'bob' in project ''"},
        {"wrong password", "user=bob&passwd=wrong&project=", "user=bob|passwd=|project=",
         "Please identify yourself and your project correctly or logoff on other machines.",
         "Login failed for user 'bob' in project ''"},
        {"a name with a line break", "user=b%0D%0Aob&passwd=wrong&project=%3Cp%3E",
         "user=b\r\nob|passwd=|project=&lt;p&gt;",
         "Please identify yourself and your project correctly or logoff on other machines.",
         "Login failed for user 'b\\x0D\\x0Aob' in project '<p>'"},
    };
    begin(session_t::st_seen);
    ASSERT_EQ(statusof(post("dologin", "user=bob&passwd=pw&project=&register=1")), 302);
    ASSERT_EQ(statusof(post("quit", "a=b")), 302);
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.what);
        clearlog();
        const std::string reply = post("dologin", r.body);
        EXPECT_EQ(bodyof(reply), r.page + loginpage + "<script>alert('" + r.alert + "'); </script>");
        EXPECT_FALSE(served->teststate(session_t::st_loggedin));
        const std::string log = daylog();
        if (r.logged.empty()) {
            EXPECT_EQ(log.find("Login"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find(r.logged), std::string::npos) << log;
        }
    }
}

TEST_F(SessionEntry, StartUpForms)
{
    begin(session_t::st_seen);
    ASSERT_EQ(statusof(post("dologin", "user=cy&passwd=pw&project=&register=1")), 302);
    const std::string pages = this->pages();
    EXPECT_EQ(location(post("startup", "lastname=O%22Neil&bias=1")), pages + "mainindex.htm")
        << "a form without a first name is answered as any other";
    EXPECT_EQ(location(post("startup", "firstname=x&quit=1")), pages + "sessionhtm") << "quit logs out";
    EXPECT_FALSE(served->teststate(session_t::st_loggedin));
    end();
    EXPECT_FALSE(served->getstartform().hasname(text("firstname"))) << "the quit form is not kept";
    EXPECT_EQ(plain(served->getstartform().getvalueof(text("lastname"))), "ONeil");
}

TEST_F(SessionEntry, TheSettingsPageShowsTheStoredFormOrTheDefaults)
{
    begin(session_t::st_seen);
    ASSERT_EQ(statusof(post("dologin", "user=di&passwd=pw&project=&register=1")), 302);
    EXPECT_EQ(bodyof(get("setup.htm")), "checked|checked|checked|&nbsp;|&nbsp;|&nbsp;|1|&nbsp;|0||||" TOLVANE_PRODVER "\r\n")
        << "a new project";
    ASSERT_EQ(statusof(post("startup", "usebuddy=on&glprefix=9&ldprefix=1&accessno=555&timezone=PST&bias=0")), 302);
    get("dhtml/mainhtm");
    get("dhtml/mainhtm");
    EXPECT_EQ(bodyof(get("setup.htm")), "|||checked|9||1||555|||selected|" TOLVANE_PRODVER "\r\n")
        << "ticked boxes only, one zone selected";
}

} // namespace
} // namespace tolvane
