// Tests of the pages from a browser's first request to the main frame and
// out again, through the stand-in service with curl: the gates, the login
// page and its retries, the login and its log lines, the start-up form
// and its refusals, the main frame's wait page and the logout; and through
// the real service, the cookie a login renews.
#include "tolvane/service.h"
#include "tolvane/session.h"

#include "support/homeservice.h"
#include "support/phoneline.h"
#include "support/selfrun.h"
#include "support/sessionpages.h"

#include "libdialer/pholin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>

namespace tolvane {
namespace {

using namespace usertest;

class EntryFixture : public ServedSession<session_t> {
protected:
    void SetUp() override
    {
        // The base goes first, as the pages are written into its folder, and powerup() comes last,
        // when they are all in place.
        ServedSession<session_t>::SetUp();
        // A tag is replaced together with its brackets, so an empty value leaves nothing between
        // the bars: "user=[{user}]|" becomes "user=|". What follows the project is the part that
        // loginpage holds.
        dir.write("web/documents/login.htm",
                  "user=[{user}]|passwd=[{passwd}]|project=[{project}]|[{tagline}]|[{prodver}]|ended=[{ended}]\r\n");
        dir.write("web/documents/dhtml/wait.htm", "wait [{busyurl}]\r\n");
        // The device stands first so that a test can cut the line at its first bar and compare the
        // rest without knowing the device's text.
        dir.write("web/documents/dhtml/main.htm",
                  "main [{device}]|[{cancall}]|[{canedit}]|[{demomode}]|[{lcanote}]\r\n");
        dir.write("web/documents/mainindex.htm", "MAININDEX");
        // The first line has thirteen fields: four boxes, the dialling strings from glprefix to
        // pincode, two time zones and the version. The second line holds what is echoed after a
        // refusal, the third the two messages.
        dir.write("web/documents/setup.htm", "[{dlocal}]|[{dlongd}]|[{usearea}]|[{usebuddy}]|[{glprefix}]|"
                                             "[{glpostfix}]|[{ldprefix}]|[{ldpostfix}]|[{accessno}]|[{pincode}]|"
                                             "[{EST}]|[{PST}]|[{prodver}]\r\n"
                                             "firstname=[{firstname}]|npanxx=[{npanxx}]\r\n"
                                             "notice=[{notice}]|lcanote=[{lcanote}]\r\n");
        powerup();
    }
    std::string post(const std::string& page, const std::string& body)
    {
        // Commands are posted one folder below the pages that get() asks for, so a test names a
        // page under "dhtml/" in full to get() but gives post() the bare command.
        return curl("POST", "/quennick/documents/dhtml/" + page, {}, body);
    }
    std::string get(const std::string& page) { return curl("GET", "/quennick/documents/" + page); }
    // The real service of the home on its own port, its web host 127.0.0.2.
    void startservice(machineservice_t& service)
    {
        // The settings carry the port, so the service must have its port before it is started.
        // They are written after SetUp() has already powered up once, hence the second powerup()
        // before the start.
        writesettings("0", "127.0.0.2", service.port());
        powerup();
        service.start(folder(""));
    }
};

using SessionEntry = EntryFixture;

// The note for an exchange such as 905270 while the home folder has no zone data, as in these
// tests.
const std::string longdistance =
    "The calling area of your exchange is not known: every number will be dialled long distance.";

// The end of the login page, from the tag line on. A test puts the user, password and project
// fields in front of it and, after a refused login, the alert script behind it. The apostrophe is
// expected in its escaped form, and "ended=" is empty because these sessions have no earlier end
// to report.
const std::string loginpage = "|Canada&#39;s Telephone Dialer Solution|" TOLVANE_PRODVER "|ended=\r\n";

TEST_F(SessionEntry, TheRoadFromTheFirstRequestToTheMainFrameAndOut)
{
    clearlog();
    // No state flag is set, unlike the other tests, which begin at st_seen. That makes the first
    // request go by sessionhtm: mainhtm leads to sessionhtm, that to index.htm, and only there
    // does a page come back.
    begin(0);
    EXPECT_EQ(location(get("dhtml/mainhtm")), pages() + "sessionhtm");
    EXPECT_EQ(location(get("sessionhtm")), pages() + "index.htm");
    EXPECT_EQ(bodyof(get("index.htm")), "user=|passwd=|project=" + loginpage);
    EXPECT_EQ(location(get("mainindex.htm")), "") << "logged out, any index page is the login page";

    // The account does not exist yet, and "register" creates it in the same post that logs in. A
    // login leads to the settings page, not straight to the main frame.
    EXPECT_EQ(location(post("dologin", "user=ann&passwd=pw1&project=&register=on")), pages() + "setup.htm");
    EXPECT_TRUE(served->teststate(session_t::st_loggedin));

    // The first name decodes to A"n"n, and the check at the end finds it stored as Ann: double
    // quotes are dropped from the form. The bias keeps its minus sign.
    EXPECT_EQ(location(post("startup", "firstname=A%22n%22n&lastname=Lee&npanxx=905270&bias=-5")),
              pages() + "mainindex.htm");
    EXPECT_EQ(bodyof(get("mainindex.htm")), "MAININDEX");

    ASSERT_TRUE(served->teststate(session_t::st_restarted)) << "a new session applies its start-up form";
    // The first request for the main frame after a start-up form gets the wait page, which names
    // the page to ask for next. The second request gets the main frame and ends the waiting, so a
    // test that needs a session under way asks for mainhtm twice.
    EXPECT_EQ(bodyof(get("dhtml/mainhtm")), "wait mainhtm\r\n");
    EXPECT_TRUE(served->teststate(session_t::st_waitshown));
    EXPECT_TRUE(served->teststate(session_t::st_restarted)) << "the wait page changes nothing else";
    const std::string main = bodyof(get("dhtml/mainhtm"));
    // From the first bar on: calls and edits allowed, the demo field empty, then the long-distance
    // note.
    EXPECT_EQ(main.substr(main.find('|')), "|1|1||" + longdistance + "\r\n")
        << "no zone data knows the exchange: " << main;
    EXPECT_FALSE(served->teststate(session_t::st_restarted | session_t::st_waitshown | session_t::st_record256));
    EXPECT_TRUE(served->teststate(session_t::st_record128));
    EXPECT_EQ(bodyof(get("dhtml/mainhtm")), main) << "then the main frame at once";

    EXPECT_EQ(location(post("quit", "a=b")), pages() + "sessionhtm");
    EXPECT_FALSE(served->teststate(session_t::st_loggedin));
    EXPECT_TRUE(served->teststate(session_t::st_restarted | session_t::st_seen));
    // The session has been through sessionhtm already, so it is sent to index.htm directly, where
    // the first request of the test was sent to sessionhtm.
    EXPECT_EQ(location(post("browsectl", "a=b")), pages() + "index.htm") << "login-only commands after the logout";
    end();
    // The form outlives both the logout and end(), so it can still be read from the session object
    // here.
    EXPECT_EQ(plain(served->getstartform().getvalueof(text("firstname"))), "Ann");
    EXPECT_EQ(plain(served->getstartform().getvalueof(text("bias"))), "-5");
    const std::string log = daylog();
    EXPECT_NE(log.find("Login successful for user 'ann' in project ''"), std::string::npos) << log;
    EXPECT_NE(log.find("Logout successful for user 'ann' in project ''"), std::string::npos) << log;
}

TEST_F(SessionEntry, LoginsThatFailAnswerTheLoginPageAgain)
{
    // In every row the user and project typed come back on the page and the password comes back
    // empty. The last row shows how one value is written in two places: b%0D%0Aob keeps its line
    // break on the page but is logged as b\x0D\x0Aob, so one login stays on one log line. The
    // project is escaped as &lt;p&gt; on the page and logged as <p>.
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
    // Bob is registered with the password "pw" and logged out again. Without the account, the
    // "taken name" row would simply register him, and the "wrong password" row would have no
    // password to differ from.
    ASSERT_EQ(statusof(post("dologin", "user=bob&passwd=pw&project=&register=1")), 302);
    ASSERT_EQ(statusof(post("quit", "a=b")), 302);
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.what);
        // Emptied for each row, so that a line logged for an earlier row cannot satisfy this one's
        // check.
        clearlog();
        // The reply to a post under "dhtml/" would resolve the page's links
        // there: the login page is reached by its own address.
        EXPECT_EQ(location(post("dologin", r.body)), pages() + "index.htm");
        // The first look at the page uses up both the echoed fields and the alert; the second look
        // finds a blank login page.
        EXPECT_EQ(bodyof(get("index.htm")), r.page + loginpage + "<script>alert('" + r.alert + "'); </script>");
        EXPECT_EQ(bodyof(get("index.htm")), "user=|passwd=|project=" + loginpage) << "once";
        EXPECT_FALSE(served->teststate(session_t::st_loggedin));
        const std::string log = daylog();
        // An empty string is found in any log, so rows without a log line need a check of their
        // own: that the word "Login" does not occur. Missing fields are refused without being
        // logged as a failed login.
        if (r.logged.empty()) {
            EXPECT_EQ(log.find("Login"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find(r.logged), std::string::npos) << log;
        }
    }
}

// Every place among the registry's logins taken: a login or registration
// is sent back to the login page with the notice, and takes the place that
// comes free.
TEST_F(SessionEntry, ALoginPastTheRegistrysBoundIsRefusedWithANotice)
{
    // A room with a single place. Places are held under an address, so the address of a plain int
    // is enough to play another login that has taken it.
    const auto room = std::make_shared<loginroom_t>(1);
    const int other = 0;
    ASSERT_TRUE(room->admit(&other));
    // The function given to begin() receives the session to be served and puts it in this room.
    begin(session_t::st_seen, [&](session_t& s) { s.setloginroom(room); });
    // Both ways in are tried, with and without registration, and both must get the same notice and
    // log line.
    for (const char* body : {"user=bob&passwd=pw&project=&register=1", "user=bob&passwd=pw&project="}) {
        SCOPED_TRACE(body);
        clearlog();
        EXPECT_EQ(location(post("dologin", body)), pages() + "index.htm");
        EXPECT_EQ(bodyof(get("index.htm")), "user=bob|passwd=|project=" + loginpage +
                                                 "<script>alert('Too many users are logged in here. Please try "
                                                 "again later.'); </script>");
        EXPECT_FALSE(served->teststate(session_t::st_loggedin));
        EXPECT_NE(daylog().find("Login refused, too many logged in for user 'bob' in project ''"), std::string::npos)
            << daylog();
    }
    // The place is released under the address that took it. The same session, refused twice, can
    // then register without being started anew.
    room->release(&other);
    EXPECT_EQ(location(post("dologin", "user=bob&passwd=pw&project=&register=1")), pages() + "setup.htm");
    EXPECT_TRUE(served->teststate(session_t::st_loggedin));
    EXPECT_EQ(room->count(), 1u) << "the session holds the place";
    // With one place in the room, a refusal here shows that the session still holds it after its
    // login request has been answered.
    EXPECT_FALSE(room->admit(&other));
    ASSERT_EQ(statusof(post("quit", "a=b")), 302);
    EXPECT_EQ(room->count(), 0u) << "the logout gives it back";
}

// The same user's login from the same machine asks the session holding the
// store to end its login; when that session does not let it go in time the
// login fails, and the session is left as it was: no logoff waits for its
// next request.
TEST_F(SessionEntry, ATakeoverThatTimesOutLeavesTheOtherSessionAsItWas)
{
    // Both session ids begin with these eight digits and differ in the last eight, which makes
    // them two sessions of one machine. The test depends on that, as the takeover is asked of a
    // session of the same machine.
    const std::string server = "00000007";
    std::unique_ptr<session_t> holder;
    brm::asthread([&] {
        holder = std::make_unique<session_t>();
        holder->setcookie(text(server + "00000001"));
        const loginreq_t bob = usertest::request(true, "bob", "", "pw");
        // Being logged in is not enough: the holder must also hold the store, since that is what
        // the second login has to wait for.
        ASSERT_TRUE(holder->getuser().login(bob));
        holder->holdstore(bob);
    });
    // The holder's thread is busy for good: it never takes the request.
    const auto kept = session_t::gettakeoverwait();
    // The wait is shared by all sessions, so it is shortened only for this login and put back
    // straight after. The check in between is an EXPECT, which does not leave the test, so the old
    // value is restored even when it fails.
    session_t::settakeoverwait(std::chrono::milliseconds(200));
    begin(session_t::st_seen, [&](session_t& s) { s.setcookie(text(server + "00000002")); });
    EXPECT_EQ(location(post("dologin", "user=bob&passwd=pw&project=")), pages() + "index.htm");
    session_t::settakeoverwait(kept);
    EXPECT_FALSE(served->teststate(session_t::st_loggedin));
    brm::asthread([&] {
        // The request to log off must have been withdrawn when the wait ran out. If it were still
        // pending, the holder would lose its login at its next request although nobody had taken
        // it over.
        EXPECT_FALSE(holder->logoffasked()) << "the holder keeps its login";
        EXPECT_TRUE(holder->hasuser());
        // No request will ever log this session out, so it is taken down by hand: the queue, the
        // login and the store, then the object itself.
        holder->cancelqueue();
        holder->getuser().logout();
        holder->releasestore();
        holder.reset();
    });
}

TEST_F(SessionEntry, StartUpForms)
{
    begin(session_t::st_seen);
    ASSERT_EQ(statusof(post("dologin", "user=cy&passwd=pw&project=&register=1")), 302);
    // The local hides the member function of the same name, hence the this-> in its own
    // initializer.
    const std::string pages = this->pages();
    EXPECT_EQ(location(post("startup", "lastname=O%22Neil&npanxx=905270&bias=1")), pages + "mainindex.htm")
        << "a form without a first name is answered as any other";
    // A form with "quit" is a logout, whatever else it carries: its first name is not stored. The
    // last name from the form before survives, with the quote in O"Neil dropped.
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
    // Read against the template: three boxes ticked, usebuddy a blank, glprefix and glpostfix
    // empty, ldprefix 1, ldpostfix empty, accessno 0, then the PIN and both zones empty. The page
    // has no long-distance note, as no exchange has been given yet.
    EXPECT_EQ(bodyof(get("setup.htm")), "checked|checked|checked|&nbsp;|||1||0||||" TOLVANE_PRODVER
                                        "\r\nfirstname=|npanxx=\r\nnotice=|lcanote=\r\n")
        << "a new project: the empty text fields are empty";
    // A browser sends nothing for a box that is not ticked, so a form that names only usebuddy
    // turns the other three off, although they were ticked by default.
    ASSERT_EQ(location(post("startup", "usebuddy=on&glprefix=9&ldprefix=1&accessno=555&timezone=PST&npanxx=905270&"
                                       "bias=0")),
              pages() + "mainindex.htm");
    get("dhtml/mainhtm");
    get("dhtml/mainhtm");
    // The two requests for the main frame above have put the form into force, and the note about
    // the exchange now appears here too.
    EXPECT_EQ(bodyof(get("setup.htm")), "|||checked|9||1||555|||selected|" TOLVANE_PRODVER
                                        "\r\nfirstname=|npanxx=905270\r\nnotice=|lcanote=" + longdistance + "\r\n")
        << "ticked boxes only, one zone selected; no zone data knows the exchange";
}

// Settings started again during a session are those in force at once: the
// settings page shows them, and so does the next session's.
TEST_F(SessionEntry, SettingsStartedDuringASessionTakeEffectAtOnce)
{
    begin(session_t::st_seen);
    ASSERT_EQ(statusof(post("dologin", "user=fay&passwd=pw&project=&register=1")), 302);
    ASSERT_EQ(location(post("startup", "firstname=Fay&npanxx=905270&glprefix=9&ldprefix=1&bias=0")),
              pages() + "mainindex.htm");
    get("dhtml/mainhtm");
    get("dhtml/mainhtm");
    // The flag is cleared by the second request for the main frame. Were it still set, the form
    // posted below would be a session's first start-up again, not a change during one.
    ASSERT_FALSE(served->teststate(session_t::st_restarted)) << "the session is under way";
    const std::string before = bodyof(get("setup.htm"));
    // A search that starts and must match at position 0 compares only the beginning of the page:
    // four boxes off, 9 before each number, nothing after it, and 1 for long distance.
    ASSERT_EQ(before.rfind("||||9||1|", 0), 0u) << before;
    EXPECT_EQ(location(post("startup", "firstname=Fay&npanxx=905270&glprefix=8&usebuddy=on&ldprefix=1&bias=0")),
              pages() + "mainindex.htm");
    const std::string after = bodyof(get("setup.htm"));
    // The same fields with usebuddy ticked and 8 in place of 9. The page is read before the main
    // frame is asked for again, so the change cannot depend on that request.
    EXPECT_EQ(after.rfind("|||checked|8||1|", 0), 0u) << "the new settings, not the old: " << after;
    EXPECT_EQ(bodyof(get("dhtml/mainhtm")).substr(0, 5), "main ") << "no wait page in a session under way";
}

// The only modem held by another user's line, or every port silent or
// missing: a user who starts now gets the settings and main pages at once,
// with no line, rather than after the reply waits of ports that answer
// nothing; the line held keeps its one owner.
TEST_F(SessionEntry, AUserWithoutAFreeModemIsAnsweredAtOnceWithNoLine)
{
    struct row_s {
        const char* what;
        std::initializer_list<xword_t> ports; // simulated modems; the rest missing
        bool held;                            // port 0 taken by another line first
        std::chrono::milliseconds bound;      // each page within, short of a reply wait
    } rows[] = {
        {"the modem held, the next port silent", {0, 1}, true, std::chrono::milliseconds(3000)},
        {"the only port silent, the rest missing", {0}, false, std::chrono::milliseconds(4000)},
    };
    dialer::pholin_t::setdevmaker(brm::pauselessmodem);
    dialer::pholin_t::setwaits(5, 1);
    int n = 0;
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.what);
        brm::phonelines_t lines(r.ports);
        ASSERT_TRUE(lines.ok());
        brm::modemsim_t::faults_t mute;
        mute.mute = true;
        // The silent port is the one the new user is left with: port 1 when port 0 is held by the
        // first line, otherwise port 0 itself.
        lines.sim(r.held ? 1 : 0).setfaults(mute);
        // Declared after the simulated lines, so it is destroyed before them, and outside the
        // block so that the line keeps the modem while the second user is served.
        std::unique_ptr<dialer::pholin_t> first;
        if (r.held)
            brm::asthread([&] {
                first = std::make_unique<dialer::pholin_t>();
                first->setdevinfo(4, brm::vector_t());
                first->setenv(dirdb::lcadata_t(), brm::cgienv_t(), true);
                ASSERT_EQ(first->getstate().ttydevno, 0u) << "the first user's line holds the modem";
            });
        begin(session_t::st_seen);
        // A new name for each row, late1 and late2, because each row registers its user.
        const std::string user = "late" + std::to_string(++n);
        ASSERT_EQ(statusof(post("dologin", "user=" + user + "&passwd=pw&project=&register=1")), 302);
        std::string main;
        // The whole road after the login, each step timed on its own. The main frame is asked for
        // twice because the first reply is the wait page; "main" keeps the last reply.
        for (const char* step : {"startup", "setup.htm", "mainindex.htm", "dhtml/mainhtm", "dhtml/mainhtm"}) {
            const auto start = std::chrono::steady_clock::now();
            const std::string reply = std::string(step) == "startup"
                                          ? post("startup", "firstname=Lu&npanxx=905270&ldprefix=1&bias=0")
                                          : get(step);
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_NE(statusof(reply), 0) << step;
            EXPECT_LT(took, r.bound) << step << " answered within the bound";
            main = bodyof(reply);
        }
        // The silent port's probe still runs.
        const std::string looking = "main NO LINE - still being looked for: calls can be placed once it is found|";
        // Only the beginning is compared, up to the bar after the device field, which here holds
        // the message in place of a device.
        EXPECT_EQ(main.substr(0, looking.size()), looking) << main;
        // The second user's session ends before the first line is examined and powered down, so
        // the check covers all the time both were present.
        end();
        if (first)
            brm::asthread([&] {
                EXPECT_EQ(first->getstate().ttydevno, 0u) << "the modem kept its owner";
                first->powerdown();
                first.reset();
            });
    }
}

TEST_F(SessionEntry, SettingsThatCannotBeRightAreRefusedAndTheOldOnesStay)
{
    begin(session_t::st_seen);
    ASSERT_EQ(statusof(post("dologin", "user=eve&passwd=pw&project=&register=1")), 302);
    ASSERT_EQ(location(post("startup", "firstname=Old&npanxx=905273&glprefix=9&ldprefix=1&bias=0")),
              pages() + "mainindex.htm");
    get("dhtml/mainhtm");
    get("dhtml/mainhtm");
    // The settings page as it stands with the accepted form. After each refusal the page must
    // match this text in full, so a change to any field it shows would be noticed.
    const std::string stored = bodyof(get("setup.htm"));
    ASSERT_NE(stored.find("firstname=Old|npanxx=905273\r\n"), std::string::npos) << stored;

    const std::string six = "Your area code and exchange must be six digits, such as 905555. Nothing was changed.";
    // The common end of the notices for dialling fields. Each row puts the field's label in front,
    // so the notice tells the user which field was refused.
    const std::string dial = ": only what a modem dials may be typed here (0-9, *, #, A-D and the pauses , T P W ! @). "
                             "Nothing was changed.";
    // Some values are easier to read decoded: %3B is a semicolon, %26nbsp%3B is "&nbsp;" and %20
    // is a blank. A row about a dialling field posts a valid exchange, so the exchange cannot be
    // what is refused.
    struct row_s {
        const char* what;
        std::string fields; // posted after "firstname=New&"
        std::string echoed; // the page's line of the name and the exchange
        std::string notice;
    } rows[] = {
        {"letters", "npanxx=abc", "firstname=New|npanxx=abc", six},
        {"five digits", "npanxx=90527", "firstname=New|npanxx=90527", six},
        {"seven digits", "npanxx=9052701", "firstname=New|npanxx=9052701", six},
        {"no exchange", "glprefix=9", "firstname=New|npanxx=", six},
        {"markup", "npanxx=%3Cb%3E", "firstname=New|npanxx=&lt;b&gt;", six},
        {"a semicolon before every number", "npanxx=905270&glprefix=9%3B", "firstname=New|npanxx=905270",
         "Dial before every number" + dial},
        {"the word the page once filled in", "npanxx=905270&glpostfix=%26nbsp%3B", "firstname=New|npanxx=905270",
         "Dial after every number" + dial},
        {"a letter the modem does not dial", "npanxx=905270&ldpostfix=x", "firstname=New|npanxx=905270",
         "Long-distance suffix" + dial},
        {"a dash in the access number", "npanxx=905270&accessno=555-1234", "firstname=New|npanxx=905270",
         "Access number" + dial},
        {"a blank in the PIN", "npanxx=905270&pincode=12%2034", "firstname=New|npanxx=905270",
         "PIN after the access number" + dial},
    };
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.what);
        // A refused form leads back to the settings page, where an accepted one leads to
        // mainindex.htm.
        EXPECT_EQ(location(post("startup", "firstname=New&" + r.fields + "&bias=0")), pages() + "setup.htm");
        const std::string page = bodyof(get("setup.htm"));
        // The refused name and exchange are shown again for correction, although they are not
        // stored, and the long-distance note is left out. The page is searched, not compared,
        // because its first line is of no interest here.
        EXPECT_NE(page.find(r.echoed + "\r\nnotice=" + r.notice + "|lcanote=\r\n"), std::string::npos) << page;
        EXPECT_EQ(bodyof(get("setup.htm")), stored) << "nothing stored; the notice shows once";
    }

    struct good_s {
        const char* what;
        const char* npanxx;
    } goods[] = {{"six digits", "905270"}, {"six digits with a dash", "905-270"}};
    // Also shows what the dialling fields do accept: %2C is a comma, one of the pauses, and *70
    // uses the star.
    for (const good_s& g : goods) {
        SCOPED_TRACE(g.what);
        EXPECT_EQ(location(post("startup", std::string("firstname=New&glprefix=9%2C&accessno=*70&npanxx=") +
                                               g.npanxx + "&bias=0")),
                  pages() + "mainindex.htm");
    }
    end();
    // The dash is allowed and stays: the exchange is stored as typed, not reduced to its six
    // digits.
    EXPECT_EQ(plain(served->getstartform().getvalueof(text("npanxx"))), "905-270") << "the last form accepted";
}

TEST_F(SessionEntry, ALoginRenewsTheCookieAndTheOneBeforeItEnds)
{
    machineservice_t service;
    startservice(service);
    const auto cookieof = brm::sessioncookieof;

    // The cookie the service gives a browser on its first request, before any login.
    const std::string before = service.firstcookie();
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(location(service.ask("GET", "sessionhtm", before)), service.site("index.htm"));
    const std::string login =
        service.ask("POST", "dhtml/dologin", before, "user=gus&passwd=pw1&project=&register=on");
    ASSERT_EQ(location(login), service.site("setup.htm")) << login;
    const std::string after = cookieof(login);
    // Eight characters of name, the equals sign and sixteen digits of session id make 25. The 32
    // digits after them are the secret, and that is the part the login changes.
    EXPECT_EQ(after.substr(0, 25), before.substr(0, 25)) << "the same name and session id";
    EXPECT_NE(after, before) << "a new secret";

    const std::string old = service.ask("GET", "dhtml/mainhtm", before);
    EXPECT_EQ(location(old), service.site("sessionhtm")) << "the cookie before the login starts a new session";
    // The new session's cookie has another name, its first eight characters, so it is not the old
    // one with a new secret.
    EXPECT_NE(cookieof(old).substr(0, 8), before.substr(0, 8));
    const std::string now = service.ask("GET", "dhtml/mainhtm", after);
    EXPECT_EQ(statusof(now), 200) << now;
    // The renewal happens at the login only: an ordinary request leaves the cookie as it is.
    EXPECT_EQ(cookieof(now), after);
    EXPECT_TRUE(service.stop());
}

// A takeover that fails leaves no heir behind: the holder's later logout
// gives its place among the logins back to the registry, and hands it to
// no login that gave up, whether the holder's thread never took the ask
// or its queue refused it.
TEST_F(SessionEntry, ATakeoverThatFailsLeavesTheHoldersPlaceToNoOne)
{
    struct row_s {
        const char* what;
        bool refused; // the holder's queue refuses the ask
    } rows[] = {{"the holder never takes the ask", false}, {"the holder's queue refuses the ask", true}};
    const std::string server = "00000009";
    int n = 0;
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.what);
        // Two places, one for each session, so that a full room cannot be the reason the login
        // fails.
        const auto room = std::make_shared<loginroom_t>(2);
        const std::string user = "hal" + std::to_string(++n);
        std::unique_ptr<session_t> holder;
        brm::asthread([&] {
            holder = std::make_unique<session_t>();
            // The ids are 2 and 3 in the first row and 4 and 5 in the second, so no id is used
            // twice and each fits the last of the eight digits.
            holder->setcookie(text(server + "0000000" + std::to_string(2 * n)));
            holder->setloginroom(room);
            // The holder logs in by direct calls and not through dologin, so the test takes its
            // place in the room for it, under the session's own address.
            ASSERT_TRUE(room->admit(holder.get()));
            const loginreq_t req = usertest::request(true, user, "", "pw");
            ASSERT_TRUE(holder->getuser().login(req));
            holder->holdstore(req);
            // With its queue cancelled, the holder refuses the ask outright. In the other row the
            // ask is queued, but nothing takes it within the 200 milliseconds set below.
            if (r.refused)
                holder->cancelqueue();
        });
        const auto kept = session_t::gettakeoverwait();
        session_t::settakeoverwait(std::chrono::milliseconds(200));
        begin(session_t::st_seen, [&](session_t& s) {
            s.setcookie(text(server + "0000000" + std::to_string(2 * n + 1)));
            s.setloginroom(room);
        });
        EXPECT_EQ(location(post("dologin", "user=" + user + "&passwd=pw&project=")), pages() + "index.htm");
        session_t::settakeoverwait(kept);
        // The served session is ended before counting, so the one place left can only be the
        // holder's.
        end();
        EXPECT_EQ(room->count(), 1u) << "the holder's place only";
        brm::asthread([&] {
            EXPECT_TRUE(holder->hasuser()) << "the holder keeps its login";
            holder->cancelqueue();
            holder->getuser().logout();
            holder->releasestore();
            // The place is known by the session's address, so it must be released before the
            // reset. Had the failed login stayed on as heir, the place would pass to it here and
            // the count below would be 1, not 0.
            room->release(holder.get());
            holder.reset();
        });
        EXPECT_EQ(room->count(), 0u) << "the holder's logout gives its place back";
    }
}

// A browser whose session ended is led to the login page, which says why:
// its user logged in from another browser of the machine, the session was
// let go idle, or its cookie came from an earlier start of the program; a cookie of the program's
// form that it did not make says only that the session ended. A logout,
// even one let go afterwards, a session never logged in, or a browser
// without a cookie of the program's form, is told nothing; the next login
// there clears what was told.
TEST_F(SessionEntry, ABrowserWhoseSessionEndedIsToldWhyOnTheLoginPage)
{
    machineservice_t service;
    startservice(service);
    const auto cookieof = brm::sessioncookieof;
    const std::string site = service.site();
    // A browser of the machine logged in as the user: its cookie.
    const auto loggedin = [&](const std::string& user, bool registering) {
        std::string cookie;
        // Logging in a user who is already logged in takes the login over from the earlier
        // browser. The caller gets the cookie of the new one.
        const std::string login =
            service.login("user=" + user + "&passwd=pw1&project=" + (registering ? "&register=on" : ""), &cookie);
        EXPECT_EQ(location(login), site + "setup.htm") << login;
        return cookie;
    };
    // Where a click in the work area lands, following the program's
    // redirects with the cookies it sets, as the browser does; and the
    // login page's line of why.
    const auto landing = [&](std::string cookie) {
        std::string path = "dhtml/resulthtm";
        // A click that goes by sessionhtm to index.htm takes three requests. The limit of four
        // allows one more and keeps a ring of redirects from running for ever.
        for (int hop = 0; hop < 4; ++hop) {
            const std::string reply = service.ask("GET", path, cookie);
            if (!cookieof(reply).empty())
                cookie = cookieof(reply);
            const std::string to = location(reply);
            // No location means a page and not a redirect, so the road ends here. The result is
            // the page's path, a blank and what follows "|ended=", which is seven characters long;
            // a page without that mark is returned whole, so that a failure shows it.
            if (to.empty()) {
                const std::string body = bodyof(reply);
                const size_t at = body.find("|ended=");
                return path + " " + (at == std::string::npos ? body : body.substr(at + 7));
            }
            if (to.rfind(site, 0) != 0)
                return "away to " + to;
            // Cut back to the part that ask() takes: the site's address followed by "sessionhtm"
            // becomes "sessionhtm".
            path = to.substr(site.size());
        }
        return std::string("redirected on and on");
    };
    // The login page reached with no reason given: the path, the blank and the template's line
    // end.
    const std::string nothing = "index.htm \r\n";
    struct row_s {
        const char* what;
        // Run in the loop below, not while the table is built. The rows share one service and run
        // in order, so each one that logs in uses a user name of its own, and a row that stops the
        // service starts it again before it returns.
        std::function<std::string()> end; // the browser's cookie once its session has ended
        std::string shown;
    } rows[] = {
        {"a login from another browser",
         [&] {
             const std::string old = loggedin("ann", true);
             // The second login ends the first, and the first browser's cookie is the one
             // returned.
             loggedin("ann", false);
             return old;
         },
         "index.htm Your session ended: your account was logged in from another browser of this machine.\r\n"},
        {"let go idle",
         [&] {
             const std::string old = loggedin("bob", true);
             EXPECT_EQ(statusof(service.letgoidle()), 302) << "another browser's first request";
             return old;
         },
         "index.htm Your session ended: it had been idle too long.\r\n"},
        {"the program stopped and started again",
         [&] {
             const std::string old = loggedin("hal", true);
             EXPECT_TRUE(service.stop());
             service.start(folder(""));
             return old;
         },
         "index.htm Your session ended: Tolvane was started again.\r\n"},
        {"a cookie of an earlier start in another process",
         [&] {
             // The other process runs on the same home folder and the same port, so this service
             // has to be stopped first and started again afterwards.
             EXPECT_TRUE(service.stop());
             brm::selfrun_t run("SessionEntryEarlierStart.GivesItsBrowserACookie",
                                {"TOLVANE_EARLIERSTART=" + dir.at(""), "TOLVANE_EARLIERPORT=" + service.port()});
             EXPECT_TRUE(run.passed());
             service.start(folder(""));
             std::smatch found;
             const std::string out = run.output();
             // The pattern is the line the other process prints: eight digits of name and 48 of
             // value. If it is not found, the whole output is returned in its place, so that the
             // failing check shows what the process wrote.
             return std::regex_search(out, found, std::regex("cookie ([0-9A-F]{8}=[0-9A-F]{48})\n")) ? found[1].str()
                                                                                                       : out;
         },
         "index.htm Your session ended: Tolvane was started again.\r\n"},
        {"a cookie of the program's form made up",
         [&] { return std::string("0BADC0DE=00000001000000070123456789ABCDEF0123456789ABCDEF"); },
         "index.htm Your session ended.\r\n"},
        {"a logout",
         [&] {
             const std::string old = loggedin("cy", true);
             EXPECT_EQ(statusof(service.ask("POST", "dhtml/quit", old, "a=b")), 302);
             return old;
         },
         nothing},
        {"a logout, then let go idle",
         [&] {
             const std::string old = loggedin("ivy", true);
             EXPECT_EQ(statusof(service.ask("POST", "dhtml/quit", old, "a=b")), 302);
             EXPECT_EQ(statusof(service.letgoidle()), 302) << "another browser's first request";
             return old;
         },
         nothing},
        {"never logged in, then let go idle",
         [&] {
             const std::string old = service.firstcookie();
             // Sends the cookie back once, so that the session let go below is one whose browser
             // is known to keep its cookie, yet never logged in.
             EXPECT_EQ(statusof(service.ask("GET", "index.htm", old)), 200) << "its cookie came back";
             EXPECT_EQ(statusof(service.letgoidle()), 302) << "another browser's first request";
             return old;
         },
         nothing},
        {"no cookie", [&] { return std::string(); }, nothing},
        {"another site's cookie", [&] { return std::string("x=1; 12345678=abc"); }, nothing},
        {"another site's cookie of the program's length, in lower case",
         [&] { return std::string("0badc0de=00000001000000070123456789abcdef0123456789abcdef"); }, nothing},
        {"another site's cookie of the program's length, with a longer name",
         [&] { return std::string("0BADC0DE1=00000001000000070123456789ABCDEF0123456789ABCDEF"); }, nothing},
    };
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string cookie = r.end();
        EXPECT_EQ(landing(cookie), r.shown);
        // landing() works on its own copy of the cookie, so this is the same old cookie again. The
        // reason is still there, unlike the alert of a failed login, which shows only once.
        EXPECT_EQ(landing(cookie), r.shown) << "told until the next login";
    }
    // Logged in again in the browser told, it is told nothing more.
    const std::string told = loggedin("dee", true);
    loggedin("dee", false);
    EXPECT_EQ(landing(told), rows[0].shown);
    // The login is posted with the cookie of the ended session itself, so it is this browser's
    // record that the login has to clear.
    const std::string again = service.ask("POST", "dhtml/dologin", told, "user=dee&passwd=pw1&project=");
    EXPECT_EQ(location(again), site + "setup.htm") << again;
    const std::string page = bodyof(service.ask("GET", "index.htm", cookieof(again)));
    // substr() throws when it starts past the end, and find() gives npos when the mark is absent.
    // Taking the smaller of that and the size yields an empty string, and so a failed check, not
    // an exception.
    EXPECT_EQ(page.substr(std::min(page.size(), page.find("|ended="))), "|ended=\r\n") << page;
    EXPECT_TRUE(service.stop());
}

// An earlier start of the program, in a process of its own, on the home
// folder of the test above: the cookie its browser comes back with.
TEST(SessionEntryEarlierStart, GivesItsBrowserACookie)
{
    const char* home = std::getenv("TOLVANE_EARLIERSTART");
    const char* port = std::getenv("TOLVANE_EARLIERPORT");
    // Both variables are set only by the row that starts this process. In an ordinary run of the
    // tests there is no home or port to use, so the test is skipped.
    if (home == nullptr || port == nullptr)
        GTEST_SKIP() << "run by SessionEntry, in a process of its own";
    homeservice_t service(brm::path_t(text(std::string("C:") + home), true));
    brm::asthread([&] {
        ASSERT_TRUE(service.control(brm::ctl_start, false));
        // The requests below go to the port directly, so the service must have opened it first;
        // ten seconds is the limit.
        ASSERT_TRUE(service.awaitopened(brm::period_t(10, brm::iv_second)));
    });
    const std::string documents = machineservice_t::documents;
    const std::string cookie = brm::sessioncookieof(brm::askprogram(std::stoi(port), "GET", documents + "sessionhtm"));
    ASSERT_FALSE(cookie.empty());
    // The cookie is sent back once, so the earlier start has seen it come from a browser before it
    // stops.
    EXPECT_EQ(brm::askprogram(std::stoi(port), "GET", documents + "index.htm", cookie).rfind("HTTP/1.1 200 ", 0), 0u);
    // The waiting test searches the output for this line, so its form must keep to the pattern
    // there.
    std::printf("cookie %s\n", cookie.c_str());
    // Stopped before the process ends, because the waiting test then starts its own service on the
    // same port and folder.
    brm::asthread([&] { EXPECT_TRUE(service.control(brm::ctl_stop, false)); });
}

} // namespace
} // namespace tolvane
