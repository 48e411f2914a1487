// Tests of the application HTTP service and its per-peer servers: the
// session registry (cookies, their lookup, reaping through a pinned clock,
// the bound on sessions), the peer id and "x-peer", the log texts of
// outside input, and over loopback sockets the queue bound of one browser
// machine while another is served. The web host is 127.0.0.2, so the log is
// written.
#include "tolvane/service.h"

#include "support/clockpin.h"
#include "support/longwait.h"
#include "support/selfrun.h"
#include "support/homeservice.h"
#include "support/sessionpages.h"
#include "support/tempdir.h"
#include "support/userhome.h"
#include "support/webpeer.h"
#include "support/zoneguard.h"

#include "brumel/io/adtfsy.h"
#include "brumel/platform/osdsk.h"
#include "brumel/platform/ostty.h"
#include "brumel/platform/oswav.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

using namespace usertest;
using brm::countof;

class ServiceSessions : public PinnedHome {
protected:
    void SetUp() override
    {
        PinnedHome::SetUp();
        clearlog();
    }

    // The settings of the test with entry "http" on 127.0.0.2 and a port,
    // and the extra items of that entry.
    void settings(int port, const std::string& extra, const std::string& entries = "")
    {
        const std::string text =
            "section main\r\n{\r\n   entry path\r\n   {\r\n      base=C:" + dir.at("base") + "&dba=C:" + dir.at("dba") +
            "&dbx=C:" + dir.at("dbx") + "&sounds=C:" + dir.at("sounds") +
            "\r\n   }\r\n   entry http\r\n   {\r\n      host=127.0.0.2&port=" + std::to_string(port) + extra +
            "\r\n   }\r\n   entry rdbcli\r\n   {\r\n      service=rdb&host=127.0.0.1&port=0\r\n   }\r\n" + entries +
            brm::siteentry("tolvane.web") + "}\r\n";
        dir.write("tolvane.cfg", text);
        dir.write("base/tolvane.cfg", text);
        brm::asthread([&] {
            dirdb::initglobals();
            dirdb::sethomehook(folder(""));
        });
    }

    // The program's service on the port with the extra items of entry
    // "http", started and open.
    std::unique_ptr<homeservice_t> started(int port, const std::string& extra)
    {
        settings(port, extra);
        auto made = std::make_unique<homeservice_t>(folder(""));
        brm::asthread([&] {
            ASSERT_TRUE(made->control(brm::ctl_start, false));
            ASSERT_TRUE(made->awaitopened(brm::period_t(10, brm::iv_second)));
        });
        return made;
    }

    brm::config_t config()
    {
        brm::config_t cfg;
        brm::asthread([&] {
            cfg.reset();
            ASSERT_TRUE(cfg.loadfrom(fileat("tolvane.cfg")));
        });
        return cfg;
    }

    std::unique_ptr<httpserver_t> server(const std::string& extra = "")
    {
        settings(8080, extra);
        std::unique_ptr<httpserver_t> made;
        brm::asthread([&] {
            brm::serverinfo_t info;
            info.threadno = 7;
            info.peer = brm::address_t(text("0"), text("127.0.0.1"), 0, brm::as_ipv4, 0);
            info.extra.appendval(rvalue_t(config()));
            made = std::make_unique<httpserver_t>(info);
        });
        return made;
    }

    // A request carrying the headers given as name, value pairs.
    static brm::webmsg_t request(const std::vector<std::pair<std::string, std::string>>& headers)
    {
        brm::webmsg_t m;
        EXPECT_TRUE(m.createheaders());
        for (const auto& [name, value] : headers)
            EXPECT_TRUE(m.insheader(text(name), text(value), false)) << name;
        return m;
    }

    // Waits up to the seconds given (ten unless said) for the log to hold
    // the text.
    bool awaitlog(const std::string& what, int seconds = 10)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (daylog().find(what) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // The value of a cookie: what follows the "=" up to the ";".
    static std::string cookievalue(const std::string& cookie)
    {
        const size_t eq = cookie.find('=');
        return cookie.substr(eq + 1, cookie.find(';') - eq - 1);
    }
};

TEST_F(ServiceSessions, CookiesAreRandomAndOnlyTheWholeCookieFindsItsSession)
{
    auto svr = server();
    brm::asthread([&] {
        session_p first, second;
        ASSERT_TRUE(svr->createsession(request({{"user-agent", "ua"}}), first));
        ASSERT_TRUE(svr->createsession(request({}), second));
        const std::string cookie = plain(first->getcookie());
        const std::regex form("[0-9A-F]{8}=[0-9A-F]{48}; path=/; HttpOnly; SameSite=Strict");
        EXPECT_TRUE(std::regex_match(cookie, form)) << cookie;
        EXPECT_TRUE(std::regex_match(plain(second->getcookie()), form));
        EXPECT_EQ(cookievalue(cookie).substr(0, 16), plain(first->getid()));
        EXPECT_NE(cookievalue(cookie).substr(16), cookievalue(plain(second->getcookie())).substr(16))
            << "two sessions' secrets differ";
        EXPECT_NE(first->identity(), second->identity());
        // The key of the secrets' keyed halves, made with the first cookie.
        namespace fs = std::filesystem;
        EXPECT_EQ(fs::file_size(dir.at("cookies.key")), 32u);
        EXPECT_EQ(fs::status(dir.at("cookies.key")).permissions(), fs::perms::owner_read | fs::perms::owner_write);

        const std::string name = cookie.substr(0, 8);
        const std::string value = cookievalue(cookie);
        std::string changed = value;
        changed[40] = changed[40] == '0' ? '1' : '0';
        std::string lower = value;
        for (char& c : lower)
            c = char(std::tolower(c));
        const std::string other = plain(second->getcookie()).substr(0, plain(second->getcookie()).find(';'));
        struct case_s {
            std::string cookie;
            int found; // 1 first, 2 second, 0 none
            bool hijack;
            const char* why;
        };
        const case_s cases[] = {
            {name + "=" + value, 1, false, "the whole cookie"},
            {"  " + name + "=" + value + "\t", 1, false, "blanks around a piece are trimmed"},
            {name + "=" + changed, 0, true, "one secret digit changed"},
            {name + "=" + lower, 0, true, "lower-case digits are another value"},
            {name.substr(0, 7) + "=" + value, 0, false, "a name shorter than 8"},
            {name + "=" + value.substr(0, 47), 0, false, "a value shorter than id and secret"},
            {"x=1; " + other + "; " + name + "=" + value, 1, false,
             "of two live sessions the one used last wins, not the first piece"},
            {name + "=" + changed + ";" + name + "=" + value, 1, true, "a bad piece, then the good one"},
            {"", 0, false, "no cookie"},
        };
        for (const case_s& c : cases) {
            SCOPED_TRACE(c.why);
            clearlog();
            session_p found;
            const bool got = svr->findsession(request({{"cookie", c.cookie}}), found);
            EXPECT_EQ(got, c.found != 0);
            if (c.found) {
                EXPECT_EQ(found->identity(), (c.found == 1 ? first : second)->identity());
            }
            EXPECT_EQ(daylog().find("Possibly hijacked session.") != std::string::npos, c.hijack);
        }
    });
}

// A browser whose requests crossed a restart can hold the cookies of two
// live sessions, in either order: it reaches the one its user logged in
// with, else the one it used last; a piece with another secret is never
// taken, however its session ranks.
TEST_F(ServiceSessions, OfTwoLiveSessionsABrowserReachesTheOneWithAUserElseTheOneUsedLast)
{
    powerup();
    auto svr = server();
    brm::asthread([&] {
        session_p made[3];
        for (session_p& s : made)
            ASSERT_TRUE(svr->createsession(request({}), s));
        const auto piece = [&](int n) {
            const std::string cookie = plain(made[n - 1]->getcookie());
            return cookie.substr(0, cookie.find(';'));
        };
        // The session reached: 1 to 3, 0 for none.
        const auto reached = [&](const std::string& cookie) {
            session_p found;
            if (!svr->findsession(request({{"cookie", cookie}}), found))
                return 0;
            for (int n = 1; n <= 3; ++n)
                if (found->identity() == made[n - 1]->identity())
                    return n;
            return -1;
        };
        EXPECT_EQ(reached(piece(2)), 2);
        EXPECT_EQ(reached(piece(1) + "; " + piece(2)), 2) << "the second, used last";
        EXPECT_EQ(reached(piece(1)), 1);
        EXPECT_EQ(reached(piece(2) + "; " + piece(1)), 1) << "the first, used last";
        EXPECT_EQ(reached(piece(1) + "; " + piece(2)), 1) << "in either order";
        ASSERT_TRUE(made[1]->getuser().login(usertest::request(true, "ann", "", "pw1")));
        EXPECT_EQ(reached(piece(3)), 3);
        for (const std::string& cookie :
             {piece(2) + "; " + piece(3), piece(3) + "; " + piece(2), piece(1) + "; " + piece(3) + "; " + piece(2)})
            EXPECT_EQ(reached(cookie), 2) << "the one with a user: " << cookie;
        std::string other = piece(2);
        other.back() = other.back() == '0' ? '1' : '0';
        clearlog();
        EXPECT_EQ(reached(other + "; " + piece(3)), 3) << "the user's session under another secret";
        EXPECT_NE(daylog().find("Possibly hijacked session."), std::string::npos);
        made[1]->getuser().logout();
    });
}

// A server that ends lets its sessions go, and each says why to its
// browser's next page on the machine's next server: after the server's
// quiet time a session with a user ended idle, one without says nothing;
// at the program's stop each was ended by the program's restart (the
// service may be started again in the same process).
TEST_F(ServiceSessions, SessionsLetGoAsTheirServerEndsSayWhy)
{
    powerup();
    using why_e = session_t::ended_e;
    for (const bool stopping : {false, true}) {
        SCOPED_TRACE(stopping ? "the program's stop" : "the server's quiet time");
        auto svr = server();
        auto next = server();
        brm::asthread([&] {
            session_p withuser, without;
            ASSERT_TRUE(svr->createsession(request({}), withuser));
            ASSERT_TRUE(svr->createsession(request({}), without));
            const auto piece = [](const session_p& s) {
                const std::string cookie = plain(s->getcookie());
                return cookie.substr(0, cookie.find(';'));
            };
            for (const session_p& s : {withuser, without}) {
                session_p found;
                ASSERT_TRUE(svr->findsession(request({{"cookie", piece(s)}}), found)) << "its cookie came back";
            }
            ASSERT_TRUE(withuser->getuser().login(usertest::request(true, stopping ? "bob" : "ann", "", "pw1")));
            httpserver_t::stopbegins(stopping);
            svr->servertini();
            httpserver_t::stopbegins(false);
            withuser->getuser().logout();
            const auto told = [&](const session_p& s) {
                session_p made;
                EXPECT_TRUE(next->createsession(request({{"cookie", piece(s)}}), made));
                return int(made->getended());
            };
            EXPECT_EQ(told(withuser), int(stopping ? why_e::restarted : why_e::idle));
            EXPECT_EQ(told(without), int(stopping ? why_e::restarted : why_e::none));
        });
    }
}

TEST_F(ServiceSessions, SessionsAreReapedByTheirIdleTimeNeverWhileSendingAFile)
{
    powerup();
    auto svr = server();
    brm::asthread([&] {
        session_p plainone, withuser, sending;
        ASSERT_TRUE(svr->createsession(request({}), plainone));
        ASSERT_TRUE(svr->createsession(request({}), withuser));
        ASSERT_TRUE(svr->createsession(request({}), sending));
        ASSERT_TRUE(withuser->getuser().login(usertest::request(true, "ann", "", "pw1")));
        auto download = std::make_unique<downloadinfo>(sending.getobjref(), text("text/plain"),
                                                       brm::date_t::getnow(true), text("a.txt"), 1);
        const auto alive = [&](const session_p& s) {
            session_p found;
            return svr->findsession(request({{"cookie", plain(s->getcookie()).substr(0, 57)}}), found);
        };
        // The browser came back with its cookie, as browsers do: one that
        // never does is let go far sooner (the test below).
        ASSERT_TRUE(alive(plainone));
        brm::clockpin_t::advance(std::chrono::seconds(119));
        svr->reapsessions();
        EXPECT_EQ(svr->countsessions(), 3u) << "119 seconds is not yet idle";
        brm::clockpin_t::advance(std::chrono::seconds(2));
        svr->reapsessions();
        EXPECT_FALSE(alive(plainone)) << "120 seconds without a user";
        EXPECT_TRUE(alive(withuser));
        EXPECT_TRUE(alive(sending));
        EXPECT_NE(daylog().find("Exited session..." + plain(plainone->getid())), std::string::npos);
        brm::clockpin_t::advance(std::chrono::minutes(27));
        svr->reapsessions();
        EXPECT_TRUE(alive(withuser)) << "a user keeps it for 30 minutes";
        brm::clockpin_t::advance(std::chrono::minutes(2));
        svr->reapsessions();
        EXPECT_FALSE(alive(withuser));
        EXPECT_TRUE(alive(sending)) << "never while a file is being sent";
        download.reset();
        svr->reapsessions();
        EXPECT_FALSE(alive(sending));
        EXPECT_EQ(svr->countsessions(), 0u);
        withuser->getuser().logout();
    });
}

// A session asked to end because another asked for the line its call
// holds (its browser gone) is reaped at the server's next look, not half an
// hour on, unless it is serving a request; the other sessions stay.
TEST_F(ServiceSessions, ASessionAskedToGiveUpItsCallsLineIsReapedAtOnce)
{
    powerup();
    auto svr = server();
    brm::asthread([&] {
        session_p asked, other;
        ASSERT_TRUE(svr->createsession(request({}), asked));
        ASSERT_TRUE(svr->createsession(request({}), other));
        ASSERT_TRUE(asked->getuser().login(usertest::request(true, "ann", "", "pw1")));
        ASSERT_TRUE(other->getuser().login(usertest::request(true, "bob", "", "pw1")));
        const auto alive = [&](const session_p& s) {
            session_p found;
            return svr->findsession(request({{"cookie", plain(s->getcookie())}}), found);
        };
        brm::clockpin_t::advance(std::chrono::seconds(1));
        svr->reapsessions();
        ASSERT_TRUE(alive(asked));
        asked->askyield();
        asked->setstate(session_t::st_serving, true);
        svr->reapsessions();
        EXPECT_TRUE(alive(asked)) << "never while it serves a request";
        asked->setstate(session_t::st_serving, false);
        svr->reapsessions();
        EXPECT_FALSE(alive(asked));
        EXPECT_TRUE(alive(other));
        EXPECT_NE(daylog().find("Exited session..." + plain(asked->getid())), std::string::npos) << daylog();
        asked->getuser().logout();
        other->getuser().logout();
    });
}

TEST_F(ServiceSessions, AFullRegistryReplacesTheLeastActiveSessionWithoutAUser)
{
    powerup();
    auto svr = server("&sessions=2");
    brm::asthread([&] {
        std::vector<session_p> made;
        for (int i = 0; i < 40; ++i) {
            session_p s;
            ASSERT_TRUE(svr->createsession(request({}), s)) << i;
            made.push_back(s);
            EXPECT_LE(svr->countsessions(), 2u);
            brm::clockpin_t::advance(std::chrono::seconds(1));
        }
        session_p kept;
        EXPECT_TRUE(svr->findsession(request({{"cookie", plain(made[39]->getcookie())}}), kept));
        EXPECT_FALSE(svr->findsession(request({{"cookie", plain(made[37]->getcookie())}}), kept))
            << "the least active one went";

        ASSERT_TRUE(made[38]->getuser().login(usertest::request(true, "ann", "", "pw1")));
        ASSERT_TRUE(made[39]->getuser().login(usertest::request(true, "bob", "", "pw2")));
        session_p refused;
        EXPECT_FALSE(svr->createsession(request({}), refused)) << "every session has a user";
        EXPECT_TRUE(made[38]->hasuser());
        EXPECT_TRUE(made[39]->hasuser());
        made[38]->getuser().logout();
        made[39]->getuser().logout();
    });
}

// A user logged in keeps the session however idle, until it is reaped:
// sessions made after it never push it out; one without a user gives way.
TEST_F(ServiceSessions, AFullRegistryOfUsersGivesNoUserWayToANewerSession)
{
    powerup();
    auto svr = server("&sessions=3");
    brm::asthread([&] {
        std::vector<session_p> users(2);
        const char* names[] = {"ann", "bob"};
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(svr->createsession(request({}), users[i]));
            ASSERT_TRUE(users[i]->getuser().login(usertest::request(true, names[i], "", "pw")));
        }
        const auto alive = [&](const session_p& s) {
            session_p found;
            return svr->findsession(request({{"cookie", plain(s->getcookie())}}), found);
        };
        session_p third;
        ASSERT_TRUE(svr->createsession(request({}), third));
        ASSERT_TRUE(third->getuser().login(usertest::request(true, "cy", "", "pw")));
        // Idle past a minute: long for a user reading a page, short of the
        // time that reaps a user's session.
        brm::clockpin_t::advance(std::chrono::seconds(65));
        session_p refused;
        EXPECT_FALSE(svr->createsession(request({}), refused)) << "no user gives way to a newer session";
        for (const session_p& each : {users[0], users[1], third})
            EXPECT_TRUE(alive(each)) << plain(each->getcookie());
        third->getuser().logout();
        session_p fourth;
        ASSERT_TRUE(svr->createsession(request({}), fourth)) << "a session without a user gives way";
        EXPECT_FALSE(alive(third));
        EXPECT_TRUE(alive(users[0]));
        EXPECT_TRUE(alive(users[1]));
        for (session_p* each : {&users[0], &users[1]})
            (*each)->getuser().logout();
    });
}

TEST_F(ServiceSessions, ASessionWhoseCookieNeverCameBackIdlesOnlyBriefly)
{
    powerup();
    auto svr = server();
    const auto seconds = [](const brm::period_t& p) { return p.getvalueas(brm::iv_second); };
    const double fresh = seconds(httpserver_t::getfreshtimeo());
    ASSERT_LT(fresh, 10.0) << "a burst of new browsers is let go within ten seconds";
    brm::asthread([&] {
        EXPECT_EQ(seconds(svr->nextreap()), seconds(httpserver_t::getshorttimeo())) << "nothing falls due";
        // One request each without a cookie; the second's cookie comes
        // back, the third logs a user in, the fourth sends a file.
        session_p unanswered, confirmed, withuser, sending;
        for (session_p* each : {&unanswered, &confirmed, &withuser, &sending})
            ASSERT_TRUE(svr->createsession(request({}), *each));
        session_p found;
        ASSERT_TRUE(svr->findsession(request({{"cookie", plain(confirmed->getcookie())}}), found));
        ASSERT_TRUE(withuser->getuser().login(usertest::request(true, "ann", "", "pw1")));
        auto download = std::make_unique<downloadinfo>(sending.getobjref(), text("text/plain"),
                                                       brm::date_t::getnow(true), text("a.txt"), 1);
        EXPECT_NEAR(seconds(svr->nextreap()), fresh, 0.01) << "the server wakes when the first falls due";
        brm::clockpin_t::advance(std::chrono::milliseconds(int64_t(fresh * 1000) - 1000));
        EXPECT_NEAR(seconds(svr->nextreap()), 1.0, 0.01);
        svr->reapsessions();
        EXPECT_EQ(svr->countsessions(), 4u) << "not idle yet";
        brm::clockpin_t::advance(std::chrono::seconds(2));
        svr->reapsessions();
        EXPECT_EQ(svr->countsessions(), 3u);
        EXPECT_NE(daylog().find("Exited session..." + plain(unanswered->getid())), std::string::npos)
            << "the one whose cookie never came back went";
        // Made fresh + 1 seconds ago, the browser that came back falls due
        // next, at the short time-out after its last request.
        EXPECT_NEAR(seconds(svr->nextreap()), seconds(httpserver_t::getshorttimeo()) - fresh - 1, 0.01)
            << "a file being sent is not waited for";
        const auto alive = [&](const session_p& s) {
            session_p got;
            return svr->findsession(request({{"cookie", plain(s->getcookie())}}), got);
        };
        EXPECT_TRUE(alive(confirmed)) << "a browser that came back keeps the short time-out";
        EXPECT_TRUE(alive(withuser)) << "a user's session is never let go for it";
        EXPECT_TRUE(alive(sending));
        download.reset();
        withuser->getuser().logout();
    });
}

// A session serving a request (a login under way, its user not in yet)
// makes no room, however long it has been idle before: it would be let go
// in the middle of its page.
TEST_F(ServiceSessions, AFullRegistryMakesNoRoomFromASessionServingARequest)
{
    powerup();
    auto svr = server("&sessions=2");
    brm::asthread([&] {
        session_p serving, other;
        for (session_p* each : {&serving, &other}) {
            ASSERT_TRUE(svr->createsession(request({}), *each));
            session_p found;
            ASSERT_TRUE(svr->findsession(request({{"cookie", plain((*each)->getcookie())}}), found));
            brm::clockpin_t::advance(std::chrono::seconds(1));
        }
        serving->setstate(session_t::st_serving, true);
        session_p next;
        ASSERT_TRUE(svr->createsession(request({}), next));
        const auto alive = [&](const session_p& s) {
            session_p got;
            return svr->findsession(request({{"cookie", plain(s->getcookie())}}), got);
        };
        EXPECT_TRUE(alive(serving)) << "the least active, but serving";
        EXPECT_FALSE(alive(other));
        serving->setstate(session_t::st_serving, false);
    });
}

TEST_F(ServiceSessions, AFullRegistryGivesUpASessionWhoseCookieNeverCameBackFirst)
{
    powerup();
    auto svr = server("&sessions=3");
    brm::asthread([&] {
        // The oldest browser came back with its cookie; the two newer ones
        // never did.
        std::vector<session_p> made(3);
        for (session_p& s : made) {
            ASSERT_TRUE(svr->createsession(request({}), s));
            brm::clockpin_t::advance(std::chrono::seconds(1));
        }
        session_p found;
        ASSERT_TRUE(svr->findsession(request({{"cookie", plain(made[0]->getcookie())}}), found));
        session_p next;
        ASSERT_TRUE(svr->createsession(request({}), next));
        EXPECT_NE(daylog().find("Exited session..." + plain(made[1]->getid())), std::string::npos)
            << "the least active of those never confirmed went";
        EXPECT_TRUE(svr->findsession(request({{"cookie", plain(made[0]->getcookie())}}), found))
            << "not the browser that came back, though it was idle longer";
    });
}

TEST_F(ServiceSessions, SessionsWhoseCookieNeverCameBackAreFewAtATime)
{
    powerup();
    auto svr = server();
    brm::asthread([&] {
        // A browser that came back, and one whose request still waits for
        // its session's thread: neither gives way to new clients.
        session_p confirmed, waiting;
        ASSERT_TRUE(svr->createsession(request({}), confirmed));
        session_p found;
        ASSERT_TRUE(svr->findsession(request({{"cookie", plain(confirmed->getcookie())}}), found));
        ASSERT_TRUE(svr->createsession(request({}), waiting));
        ASSERT_TRUE(waiting->postrequest(request({}), brm::stream_t{brm::terminal_p(), 0}));
        for (brm::xword_t i = 0; i < 3 * httpserver_t::freshlimit; ++i) {
            brm::clockpin_t::advance(std::chrono::milliseconds(10));
            session_p s;
            ASSERT_TRUE(svr->createsession(request({}), s)) << i;
            EXPECT_LE(svr->countsessions(), httpserver_t::freshlimit + 2) << i;
        }
        EXPECT_TRUE(svr->findsession(request({{"cookie", plain(confirmed->getcookie())}}), found));
        EXPECT_TRUE(svr->findsession(request({{"cookie", plain(waiting->getcookie())}}), found))
            << "a request that waits is not dropped unanswered";
        waiting->cancelqueue();
    });
}

TEST(ServicePeer, ThePeerIdBelievesForwardingOnlyFromAListedProxy)
{
    struct case_s {
        std::string proxies;
        std::string forwarded;
        std::string want;
        const char* why;
    };
    const case_s cases[] = {
        {"", "7.7.7.7", "127.0.0.1", "no proxy: the socket's host"},
        {"10.0.0.1", "7.7.7.7", "127.0.0.1", "another host is the proxy"},
        {"10.0.0.1, 127.0.0.1", "7.7.7.7", "7.7.7.7", "a listed proxy"},
        {"127.0.0.1", "unknown", "127.0.0.1", "unknown counts as missing"},
        {"127.0.0.1", "", "127.0.0.1", "missing"},
        {"127.0.0.1", "FE80::1", "fe80::1", "lower-cased"},
    };
    brm::asthread([&] {
        for (const case_s& c : cases) {
            SCOPED_TRACE(c.why);
            brm::webmsg_t m;
            ASSERT_TRUE(m.createheaders());
            if (!c.forwarded.empty()) {
                ASSERT_TRUE(m.insheader(text("x-forwarded-for"), text(c.forwarded), false));
            }
            EXPECT_EQ(plain(httpserver_t::peerid(m, text(c.proxies), text("127.0.0.1"))), c.want);
        }
    });
}

TEST(ServicePeer, TheServersXPeerReplacesEveryOneTheClientSent)
{
    brm::asthread([&] {
        brm::webmsg_t m;
        ASSERT_TRUE(m.createheaders());
        ASSERT_TRUE(m.insheader(text("x-peer"), text("6.6.6.6"), false));
        ASSERT_TRUE(m.insheader(text("x-peer"), text("5.5.5.5"), false));
        ASSERT_TRUE(httpserver_t::markpeer(m, text("127.0.0.1")));
        EXPECT_EQ(plain(m.getxhdrvalue(text("x-peer"))), "127.0.0.1");
        EXPECT_EQ(countof(plain(m.gethdrtext()), "x-peer"), 1u);
    });
}

TEST(ServicePeer, LoggedHeadersKeepToOneLine)
{
    struct case_s {
        std::string in;
        std::string out;
    };
    const case_s cases[] = {
        {"Mozilla/5.0 (X11)", "Mozilla/5.0 (X11)"},
        {"a\r\n04Mar2031@10:20 info     fake", "a\\x0D\\x0A04Mar2031@10:20 info     fake"},
        {"tab\there\x7f", "tab\\x09here\\x7F"},
    };
    brm::asthread([&] {
        for (const case_s& c : cases)
            EXPECT_EQ(plain(httpserver_t::loggable(text(c.in))), c.out);
    });
}

TEST_F(ServiceSessions, ABusyHostMakesRoomFromItsLongestWaitingConnectionAndAnotherHostIsServed)
{
    powerup();
    const int port = brm::freeport();
    const auto service = started(port, "");
    // Half a request keeps the server of 127.0.0.1 reading it.
    brm::rawconn_t busy("127.0.0.1", port, "127.0.0.2");
    ASSERT_TRUE(busy.ok());
    ASSERT_TRUE(busy.send("GET / HTTP/1.1\r\nhost: x\r\n"));
    ASSERT_TRUE(awaitlog("Http server started...1"));
    // Read before the others come: bytes that wait unread when room is
    // made are taken as come just then.
    ASSERT_TRUE(busy.readbypeer(10000)) << "the server reads the half request";
    // And silent past the quiet time: one silent for less is not told from
    // one whose bytes waited unread.
    std::this_thread::sleep_for(std::chrono::milliseconds(brm::websvr_t::quietms + 100));
    std::vector<std::unique_ptr<brm::rawconn_t>> waiting;
    for (int i = 0; i < 10; ++i) {
        waiting.push_back(std::make_unique<brm::rawconn_t>("127.0.0.1", port, "127.0.0.2"));
        ASSERT_TRUE(waiting.back()->ok());
    }
    // An eleventh waiting: the connection that has waited longest without
    // a whole request makes room for it, and is told why.
    brm::rawconn_t eleventh("127.0.0.1", port, "127.0.0.2");
    ASSERT_TRUE(eleventh.ok());
    bool closed = false;
    const std::string turned = busy.recv(10000, closed);
    EXPECT_TRUE(closed) << "the half request waited longest";
    EXPECT_EQ(turned.rfind("HTTP/1.1 408 ", 0), 0u) << turned;
    EXPECT_TRUE(awaitlog("warning  Denying http connection to 127.0.0.1:"));
    // The eleventh keeps its place: its request is served.
    ASSERT_TRUE(eleventh.send("GET / HTTP/1.1\r\nhost: 127.0.0.2:" + std::to_string(port) + "\r\n\r\n"));
    EXPECT_EQ(eleventh.recv(10000, closed).rfind("HTTP/1.1 302 ", 0), 0u);

    brm::rawconn_t other("127.0.0.3", port, "127.0.0.2");
    ASSERT_TRUE(other.send("GET / HTTP/1.1\r\nhost: 127.0.0.2:" + std::to_string(port) +
                           "\r\nuser-agent: second\r\n\r\n"));
    EXPECT_TRUE(awaitlog("127.0.0.3   Created session..."));
    EXPECT_TRUE(awaitlog("UserAgent: second"));
    bool ended = false;
    const std::string reply = other.recv(10000, ended);
    EXPECT_EQ(reply.rfind("HTTP/1.1 302 ", 0), 0u) << "its session answers: " << reply;
    EXPECT_TRUE(std::regex_search(reply, std::regex("\r\nset-cookie: [0-9A-F]{8}=[0-9A-F]{48}; path=/; HttpOnly; "
                                                    "SameSite=Strict\r\n", std::regex::icase)))
        << reply;
    EXPECT_TRUE(ended) << "and closes the connection";
    brm::asthread([&] { EXPECT_TRUE(service->control(brm::ctl_stop, false)); });
}

TEST_F(ServiceSessions, MachinesPastTheServerLimitAreAnswered503)
{
    powerup();
    const int port = brm::freeport();
    const auto service = started(port, "&servers=2");
    // Two machines each hold a server with half a request.
    brm::rawconn_t first("127.0.0.3", port, "127.0.0.2"), second("127.0.0.4", port, "127.0.0.2");
    ASSERT_TRUE(first.send("GET / HTTP/1.1\r\nhost: x\r\n"));
    ASSERT_TRUE(second.send("GET / HTTP/1.1\r\nhost: x\r\n"));
    brm::rawconn_t third("127.0.0.5", port, "127.0.0.2");
    ASSERT_TRUE(third.send("GET / HTTP/1.1\r\nhost: 127.0.0.2:" + std::to_string(port) + "\r\n\r\n"));
    bool closed = false;
    const std::string reply = third.recv(10000, closed);
    EXPECT_EQ(reply.rfind("HTTP/1.1 503 ", 0), 0u) << "a third finds no room: " << reply.substr(0, 200);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(awaitlog("warning  Denying http connection to 127.0.0.5:"));
    brm::asthread([&] { EXPECT_TRUE(service->control(brm::ctl_stop, false)); });
}

// Machines that sent a few bytes and closed hold no session and no
// connection: their servers give their slots back at once, and the next
// machine is served.
TEST_F(ServiceSessions, ServersLeftWithNoSessionAndNoConnectionGiveTheirSlotsBack)
{
    powerup();
    const int port = brm::freeport();
    const auto service = started(port, "&servers=2");
    for (const char* host : {"127.0.0.3", "127.0.0.4"}) {
        brm::rawconn_t left(host, port, "127.0.0.2");
        ASSERT_TRUE(left.send("GET / HTTP/1.1\r\nh"));
    }
    EXPECT_TRUE(awaitlog("Http server exited...1")) << daylog();
    EXPECT_TRUE(awaitlog("Http server exited...2")) << daylog();
    brm::rawconn_t next("127.0.0.5", port, "127.0.0.2");
    ASSERT_TRUE(next.send("GET / HTTP/1.1\r\nhost: 127.0.0.2:" + std::to_string(port) + "\r\n\r\n"));
    bool closed = false;
    const std::string reply = next.recv(10000, closed);
    EXPECT_EQ(reply.rfind("HTTP/1.1 302 ", 0), 0u) << "a third machine finds room: " << reply.substr(0, 200);
    brm::asthread([&] { EXPECT_TRUE(service->control(brm::ctl_stop, false)); });
}

// The budget of the requests in progress is the "heldmb" item in MiB, the
// default without it, and one MiB at the least.
TEST_F(ServiceSessions, ItemHeldmbIsTheBudgetOfTheRequestsInProgress)
{
    powerup();
    const brm::ucard_t kept = brm::websvr_t::getheldbudget();
    const int port = brm::freeport();
    struct case_s {
        const char* extra;
        brm::ucard_t budget;
    };
    const case_s cases[] = {
        {"&heldmb=3", brm::ucard_t(3) << 20},
        {"&heldmb=200", brm::ucard_t(200) << 20},
        {"&heldmb=0", brm::ucard_t(1) << 20},
        {"", brm::ucard_t(httpservice_t::stdheldmb) << 20},
    };
    for (const case_s& c : cases) {
        brm::websvr_t::setheldbudget(12345);
        settings(port, c.extra);
        homeservice_t service(folder(""));
        brm::asthread([&] {
            ASSERT_TRUE(service.control(brm::ctl_start, false)) << c.extra;
            ASSERT_TRUE(service.awaitopened(brm::period_t(10, brm::iv_second))) << c.extra;
            EXPECT_EQ(brm::websvr_t::getheldbudget(), c.budget) << c.extra;
            EXPECT_TRUE(service.control(brm::ctl_stop, false));
        });
    }
    brm::websvr_t::setheldbudget(kept);
}

TEST_F(ServiceSessions, ForwardingAndTheClientsOwnPeerDoNotChangeTheLoggedAddress)
{
    powerup();
    const int port = brm::freeport();
    const auto service = started(port, "");
    brm::rawconn_t conn("127.0.0.1", port, "127.0.0.2");
    ASSERT_TRUE(conn.send("GET / HTTP/1.1\r\nhost: x\r\nx-peer: 6.6.6.6\r\nx-forwarded-for: 7.7.7.7\r\n\r\n"));
    EXPECT_TRUE(awaitlog("127.0.0.1   Created session..."));
    EXPECT_EQ(daylog().find("7.7.7.7"), std::string::npos);
    EXPECT_EQ(daylog().find("6.6.6.6"), std::string::npos);
    brm::asthread([&] { EXPECT_TRUE(service->control(brm::ctl_stop, false)); });
}

TEST_F(ServiceSessions, TheDeviceTablesComeFromTheSettings)
{
    powerup();
    const int port = brm::freeport();
    const std::string entries = "   entry ports\r\n   {\r\n      com1=/dev/pts/77&com2=/dev/ttyS0\r\n   }\r\n"
                                "   entry drives\r\n   {\r\n      d=/mnt/disc\r\n   }\r\n"
                                "   entry wave\r\n   {\r\n      out1=" + dir.at("out1.wav") + "&in1=" +
                                dir.at("in1.wav") + "\r\n   }\r\n";
    struct case_s {
        std::string entries;
        std::vector<std::string> ports;
        std::vector<std::string> drives;
        brm::xword_t outs, ins;
    };
    const case_s cases[] = {
        {entries, {"/dev/pts/77", "/dev/ttyS0"}, {"C:/", "D:/mnt/disc"}, 1, 1},
        {"", {}, {"C:/"}, 0, 0},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.entries.empty() ? "without the entries" : "with the entries");
        settings(port, "", c.entries);
        homeservice_t service(folder(""));
        brm::asthread([&] {
            ASSERT_TRUE(service.control(brm::ctl_start, false));
            std::vector<std::string> ports;
            std::string path;
            for (brm::xword_t devno = 0; brm::os_getttypath(devno, path); ++devno)
                ports.push_back(path);
            EXPECT_EQ(ports, c.ports);
            std::vector<std::string> drives;
            for (const brm::os_drive_t& d : brm::os_getdrivetable())
                drives.push_back(d.name + d.mount);
            EXPECT_EQ(drives, c.drives);
            brm::xword_t outs = 9, ins = 9;
            EXPECT_TRUE(brm::os_countwavedevs(brm::wave_out, outs));
            EXPECT_TRUE(brm::os_countwavedevs(brm::wave_in, ins));
            EXPECT_EQ(outs, c.outs);
            EXPECT_EQ(ins, c.ins);
            EXPECT_TRUE(service.control(brm::ctl_stop, false));
        });
    }
}

TEST_F(ServiceSessions, APortInUseEndsTheServiceThreadAtOnce)
{
    powerup();
    const int port = brm::freeport();
    settings(port, "");
    homeservice_t first(folder("")), second(folder(""));
    brm::asthread([&] {
        ASSERT_TRUE(first.control(brm::ctl_start, false));
        ASSERT_TRUE(first.awaitopened(brm::period_t(10, brm::iv_second)));
        EXPECT_FALSE(second.control(brm::ctl_start, false)) << "its thread ends before it runs";
        EXPECT_FALSE(second.awaitopened(brm::period_t(10, brm::iv_second)));
        EXPECT_TRUE(first.control(brm::ctl_stop, false));
    });
}


// The program's service on a free port, talked to over loopback as the
// browser of 127.0.0.1 would.
class ServiceTraffic : public ServiceSessions {
protected:
    void SetUp() override
    {
        ServiceSessions::SetUp();
        // The pages a logged-in user walks.
        dir.write("web/documents/dhtml/main.htm", "main\r\n");
        dir.write("web/documents/dhtml/wait.htm", "wait\r\n");
        dir.write("web/documents/menubar.htm", "menu\r\n");
        dir.write("web/documents/dblank.htm", "blank\r\n");
        powerup();
        port = brm::freeport();
        service = started(port, "");
    }
    void TearDown() override
    {
        brm::asthread([&] { EXPECT_TRUE(service->control(brm::ctl_stop, false)); });
        service.reset();
        ServiceSessions::TearDown();
    }

    std::string hostline() const { return "host: 127.0.0.2:" + std::to_string(port) + "\r\n"; }
    // The bytes on a connection of their own from the machine (127.0.0.1
    // unless given); the reply up to the close or the deadline.
    std::string ask(const std::string& bytes, int ms = 10000, const std::string& from = "127.0.0.1")
    {
        brm::rawconn_t conn(from, port, "127.0.0.2");
        bool closed = false;
        return conn.send(bytes) ? conn.recv(ms, closed) : std::string();
    }
    std::string get(const std::string& path, const std::string& cookie, int ms = 10000,
                    const std::string& from = "127.0.0.1")
    {
        return ask("GET " + path + " HTTP/1.1\r\n" + hostline() + "cookie: " + cookie + "\r\n\r\n", ms, from);
    }
    // The answer to a login form posted by a new session of a browser on
    // the machine, come to the login the way a browser comes to it.
    std::string dologin(const std::string& form, const std::string& from = "127.0.0.1")
    {
        std::smatch found;
        const std::string first = ask("GET / HTTP/1.1\r\n" + hostline() + "\r\n", 10000, from);
        if (!std::regex_search(first, found, std::regex("\r\nset-cookie: ([0-9A-F]{8}=[0-9A-F]{48});", std::regex::icase)))
            return "";
        const std::string cookie = found[1].str();
        get("/quennick/documents/sessionhtm", cookie, 10000, from);
        return ask("POST /quennick/documents/dhtml/dologin HTTP/1.1\r\n" + hostline() + "cookie: " + cookie +
                       "\r\ncontent-type: application/x-www-form-urlencoded\r\ncontent-length: " +
                       std::to_string(form.size()) + "\r\n\r\n" + form,
                   30000, from);
    }
    // Where a reply leads: the page its "location" names, or empty.
    static std::string leadsto(const std::string& reply)
    {
        std::smatch found;
        return std::regex_search(reply, found, std::regex("\r\nlocation: [^\r]*/([^/\r]*)\r\n", std::regex::icase))
                   ? found[1].str()
                   : "";
    }
    static int statusof(const std::string& reply)
    {
        std::smatch m;
        return std::regex_search(reply, m, std::regex("^HTTP/1\\.1 (\\d{3}) ")) ? std::stoi(m[1].str()) : 0;
    }
    // A new session's cookie, its user registered and logged in the way a
    // browser comes to it.
    std::string loggedin(const std::string& user)
    {
        std::smatch found;
        const std::string reply = dologin("user=" + user + "&passwd=pw1&project=&register=on");
        if (!std::regex_search(reply, std::regex("\r\nlocation: [^\r]*/setup\\.htm\r\n", std::regex::icase))) {
            lastlogin = reply;
            return "";
        }
        // The login draws a new secret: the cookie before it has ended.
        return std::regex_search(reply, found, std::regex("\r\nset-cookie: ([0-9A-F]{8}=[0-9A-F]{48});", std::regex::icase))
                   ? found[1].str()
                   : "";
    }

    int port = 0;
    std::unique_ptr<homeservice_t> service;
    // The answer to a login that did not lead to the settings page.
    std::string lastlogin;
};

// Started again on its port right after it answered a page, whose closed
// connection still waits out its close there, the service opens at once:
// an upgrade starts the new program so.
TEST_F(ServiceTraffic, StartedAgainOnItsPortItOpensWhileItsClosedConnectionsLinger)
{
    EXPECT_EQ(statusof(ask("GET / HTTP/1.1\r\n" + hostline() + "\r\n")), 302);
    brm::asthread([&] { EXPECT_TRUE(service->control(brm::ctl_stop, false)); });
    service = std::make_unique<homeservice_t>(folder(""));
    brm::asthread([&] {
        ASSERT_TRUE(service->control(brm::ctl_start, false));
        ASSERT_TRUE(service->awaitopened(brm::period_t(10, brm::iv_second))) << "the port is still taken";
    });
    EXPECT_EQ(statusof(ask("GET / HTTP/1.1\r\n" + hostline() + "\r\n")), 302);
}

// A browser whose requests crossed restarts holds a cookie of each start,
// and may hold two of live sessions. A login posted with them all reaches
// the live session used last, and the replies let the browser drop the
// others that this program made: the earlier start's and the other live
// session's. A cookie of the program's form that it did not make is left
// alone, and so is a live session's cookie under a secret it held before
// its login: the browser may hold the new one under the same name.
TEST_F(ServiceTraffic, RepliesLetTheBrowserDropTheProgramsOtherCookiesAndItsLoginReachesItsSession)
{
    const std::regex set("\r\nset-cookie: ([0-9A-F]{8}=[0-9A-F]{48});");
    const auto cookieof = [&](const std::string& reply) {
        std::smatch found;
        return std::regex_search(reply, found, set) ? found[1].str() : std::string();
    };
    // The names of the cookies the reply expires, in order.
    const auto dropped = [](const std::string& reply) {
        std::string names;
        const std::regex expired("\nset-cookie: ([^=\r]*)=; path=/; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT\r");
        for (auto at = std::sregex_iterator(reply.begin(), reply.end(), expired); at != std::sregex_iterator(); ++at)
            names += (names.empty() ? "" : " ") + (*at)[1].str();
        return names;
    };
    // A new browser's cookie, come back once.
    const auto browser = [&] {
        const std::string cookie = cookieof(ask("GET / HTTP/1.1\r\n" + hostline() + "\r\n"));
        EXPECT_EQ(statusof(get("/quennick/documents/sessionhtm", cookie)), 302);
        return cookie;
    };
    const auto name = [](const std::string& cookie) { return cookie.substr(0, 8); };
    const std::string earlier = browser();
    brm::asthread([&] { EXPECT_TRUE(service->control(brm::ctl_stop, false)); });
    service = started(port, "");
    const std::string first = browser(), second = browser();
    const std::string madeup = "0BADC0DE=00000001000000070123456789ABCDEF0123456789ABCDEF";
    const std::string form = "user=ann&passwd=pw1&project=&register=on";
    const std::string login =
        ask("POST /quennick/documents/dhtml/dologin HTTP/1.1\r\n" + hostline() + "cookie: " + earlier + "; " + first +
                "; " + madeup + "; " + second + "\r\ncontent-type: application/x-www-form-urlencoded\r\ncontent-length: " +
                std::to_string(form.size()) + "\r\n\r\n" + form,
            30000);
    EXPECT_EQ(leadsto(login), "setup.htm") << login.substr(0, 400);
    const std::string renewed = cookieof(login);
    EXPECT_EQ(name(renewed), name(second)) << "the session used last";
    EXPECT_NE(renewed, second) << "under a new secret";
    EXPECT_EQ(dropped(login), name(earlier) + " " + name(first)) << login.substr(0, 600);
    // The browser sends the renewed cookie last, and the other one still.
    const std::string page = get("/quennick/documents/dhtml/mainhtm", first + "; " + renewed);
    EXPECT_EQ(statusof(page), 200) << page.substr(0, 400);
    EXPECT_EQ(dropped(page), name(first));
    const std::string stale = get("/quennick/documents/dhtml/mainhtm", second + "; " + first);
    EXPECT_EQ(cookieof(stale), first) << "the other live session";
    EXPECT_EQ(dropped(stale), "") << "the user's session under the secret it had before its login";
    EXPECT_EQ(statusof(ask("POST /quennick/documents/dhtml/quit HTTP/1.1\r\n" + hostline() + "cookie: " + renewed +
                           "\r\ncontent-type: application/x-www-form-urlencoded\r\ncontent-length: 3\r\n\r\na=b")),
              302);
}

// A browser ended without a logout leaves its session holding the user's
// store: the same user logging in again from a browser of the same machine
// ends that session first (its user logged out and saved, its store
// closed) and is let in at once. A wrong password, or the right one from
// another machine, ends nothing and is refused.
TEST_F(ServiceTraffic, ALoginFromTheSameMachineEndsTheUsersOtherSession)
{
    const std::string first = loggedin("bob");
    ASSERT_FALSE(first.empty()) << daylog();
    const auto stillin = [&](const std::string& cookie) {
        return statusof(get("/quennick/documents/dhtml/mainhtm", cookie)) == 200;
    };
    ASSERT_TRUE(stillin(first));
    const struct {
        const char* why;
        const char* from;
        const char* password;
        const char* lands;
        bool endsfirst;
    } rows[] = {
        {"a wrong password", "127.0.0.1", "pw2", "index.htm", false},
        {"the right one from another machine", "127.0.0.3", "pw1", "index.htm", false},
        {"the right one from the same machine", "127.0.0.1", "pw1", "setup.htm", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        const std::string reply = dologin(std::string("user=bob&project=&passwd=") + r.password, r.from);
        EXPECT_EQ(leadsto(reply), r.lands) << reply.substr(0, 300);
        EXPECT_EQ(stillin(first), !r.endsfirst);
    }
    EXPECT_TRUE(awaitlog("Logout successful for user 'bob' in project ''")) << daylog();
}

// On the running service, a user in a call whose browser is gone (ann, on
// her machine) holds the one modem; once she has asked nothing for her
// bound, a user of another machine asking for the line has her session
// ended at once, her server woken for it out of its wait for the next reap,
// and that user's next call gets the modem.
TEST_F(ServiceTraffic, ASessionWhoseBrowserLeftItsCallIsEndedAtOnceForAnotherThatAsks)
{
    usephone();
    dir.write("web/documents/dhtml/busydata.htm", "device=[{device}]\r\n");
    brm::asthread([&] { EXPECT_TRUE(service->control(brm::ctl_stop, false)); });
    // The site's depot made again with the line's data page.
    std::filesystem::remove(dir.at("tolvane.web"));
    powerup();
    // The service sets the ports from its settings.
    settings(port, "",
             "   entry ldev\r\n   {\r\n      ndevs=4&yieldidle=3\r\n   }\r\n   entry ports\r\n   {\r\n      com1=" +
                 lines->path(0) + "\r\n   }\r\n");
    service = std::make_unique<homeservice_t>(folder(""));
    brm::asthread([&] {
        ASSERT_TRUE(service->control(brm::ctl_start, false));
        ASSERT_TRUE(service->awaitopened(brm::period_t(10, brm::iv_second)));
    });
    const auto post = [&](const std::string& page, const std::string& cookie, const std::string& form,
                          const std::string& from) {
        return ask("POST /quennick/documents/dhtml/" + page + " HTTP/1.1\r\n" + hostline() + "cookie: " + cookie +
                       "\r\ncontent-type: application/x-www-form-urlencoded\r\ncontent-length: " +
                       std::to_string(form.size()) + "\r\n\r\n" + form,
                   30000, from);
    };
    const auto device = [&](const std::string& cookie, const std::string& from) {
        const std::string reply = get("/quennick/documents/dhtml/busydhtm", cookie, 10000, from);
        const size_t at = reply.find("device=");
        return at == std::string::npos ? std::string() : reply.substr(at + 7, reply.find("\r\n", at) - at - 7);
    };
    // Registered, started, and the line looked for as the main frame looks.
    const auto begin = [&](const std::string& user, const std::string& from) {
        const std::string reply = dologin("user=" + user + "&passwd=pw1&project=&register=on", from);
        std::smatch found;
        if (!std::regex_search(reply, found, std::regex("\r\nset-cookie: ([0-9A-F]{8}=[0-9A-F]{48});", std::regex::icase)))
            return std::string();
        const std::string cookie = found[1].str();
        EXPECT_EQ(leadsto(post("startup", cookie,
                               "firstname=A&lastname=B&npanxx=905555&timezone=tzest&dlocal=on&dlongd=on&start=1",
                               from)),
                  "mainindex.htm");
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(statusof(get("/quennick/documents/dhtml/mainhtm", cookie, 30000, from)), 200);
        return cookie;
    };
    // The line the browser's page shows once it holds (20 s at most).
    const auto awaitline = [&](const std::string& cookie, const std::string& from, const auto& holds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!holds(device(cookie, from)) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return device(cookie, from);
    };
    const auto awaitdevice = [&](const std::string& cookie, const std::string& from, const std::string& lead) {
        return awaitline(cookie, from, [&](const std::string& d) { return d.rfind(lead, 0) == 0; });
    };
    const std::string ann = begin("ann", "127.0.0.1");
    ASSERT_FALSE(ann.empty()) << daylog();
    ASSERT_EQ(awaitdevice(ann, "127.0.0.1", "LINE #0").rfind("LINE #0", 0), 0u) << device(ann, "127.0.0.1");
    const std::string bea = begin("bea", "127.0.0.3");
    ASSERT_FALSE(bea.empty()) << daylog();
    // Once her scan is over: meanwhile the line says it is looked for.
    EXPECT_NE(awaitdevice(bea, "127.0.0.3", "NO LINE - in use").find("in use by another session"), std::string::npos);

    brm::modemsim_t& sim = lines->sim(0);
    EXPECT_EQ(statusof(post("qdial", ann, "qdialbtn=P1&P1T=5551234", "127.0.0.1")), 204);
    ASSERT_TRUE(sim.awaitlog("5551234", 15000)) << sim.log();
    // Ann's browser is gone: nothing more comes from her machine, and her
    // server, as Bea's, sleeps until its next reap, minutes off: only the
    // ask can wake it in time.
    ASSERT_TRUE(brm::awaitlongwaiters(2, 60000, 20000)) << "both servers wait for their next reap";
    brm::clockpin_t::advance(std::chrono::seconds(5));
    EXPECT_EQ(statusof(post("qdial", bea, "qdialbtn=P2&P2T=5559876", "127.0.0.3")), 204);
    // Ann's is the first session of the first server.
    EXPECT_TRUE(awaitlog("Exited session...0000000100000001")) << "ann's session is ended at once: " << daylog();
    EXPECT_TRUE(sim.awaitlog("AT+VLS=0\r", 15000)) << "her call is dropped: " << sim.log();
    // Once her session has let the modem go, Bea's line says so.
    awaitline(bea, "127.0.0.3",
              [](const std::string& d) { return d.find("in use by another session") == std::string::npos; });
    EXPECT_EQ(statusof(post("qdial", bea, "qdialbtn=P2&P2T=5559876", "127.0.0.3")), 204);
    EXPECT_TRUE(sim.awaitlog("5559876", 15000)) << "bea's call takes the modem: " << sim.log();
    EXPECT_EQ(device(bea, "127.0.0.3").rfind("LINE #0", 0), 0u) << device(bea, "127.0.0.3");
}

// A session's idle time starts at the end of its page: a server that went
// to sleep while the page was being sent (a client reading slowly), and so
// left that session out of its wait, is woken when the page is done, and
// reaps the session on its own time, not minutes later at its next reap.
TEST_F(ServiceTraffic, ASessionWhosePageEndedWhileItsServerSleptIsReapedOnItsOwnTime)
{
    brm::asthread([&] { EXPECT_TRUE(service->control(brm::ctl_stop, false)); });
    // Far more than the sockets between the session and the client hold, so
    // that the page's sending waits on the client.
    dir.write("web/documents/images/big.png", std::string(32 << 20, 'x'));
    std::filesystem::remove(dir.at("tolvane.web"));
    powerup();
    service = started(port, "");
    // A client that keeps no cookie: its session has the short time-out of
    // such sessions.
    brm::rawconn_t reader("127.0.0.1", port, "127.0.0.2");
    ASSERT_TRUE(reader.send("GET /quennick/documents/images/big.png HTTP/1.1\r\n" + hostline() + "\r\n"));
    ASSERT_TRUE(awaitlog("Created session...0000000100000001")) << daylog();
    // The server falls asleep until its next reap, minutes off, while the
    // session still sends: only the page's end can wake it early.
    ASSERT_TRUE(brm::awaitlongwaiters(1, 60000, 30000)) << "the server waits for its next reap";
    bool closed = false;
    const std::string page = reader.recv(60000, closed);
    ASSERT_TRUE(closed) << page.size() << " bytes";
    EXPECT_EQ(statusof(page), 200);
    EXPECT_GT(page.size(), size_t(32 << 20));
    // Idle past that time-out from the page's end.
    brm::clockpin_t::advance(
        std::chrono::milliseconds(int64_t(httpserver_t::getfreshtimeo().getvalueas(brm::iv_millisecond)) + 1000));
    // The server's wait for the page's session is that time-out at most.
    EXPECT_TRUE(awaitlog("Exited session...0000000100000001", 15))
        << "reaped within seconds of its time-out: " << daylog();
}

// A session whose thread runs on past the program's stop (held at its end
// here) is kept, never freed under its thread, and the stop says so; the
// kept session is let go once its thread has ended.
TEST_F(ServiceTraffic, AStopKeepsASessionWhoseThreadOutlivesIt)
{
    const std::string ann = loggedin("ann");
    ASSERT_FALSE(ann.empty()) << daylog();
    const xword_t before = httpserver_t::countkept();
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> held{0};
    session_t::setendpause([&] {
        ++held;
        released.wait();
    });
    brm::asthread([&] { EXPECT_TRUE(service->control(brm::ctl_stop, false)); });
    EXPECT_EQ(held.load(), 1);
    EXPECT_EQ(httpserver_t::countkept(), before + 1) << "the session still running is kept";
    EXPECT_NE(daylog().find("Failed to stop session"), std::string::npos) << daylog();
    session_t::setendpause(nullptr);
    release.set_value();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (httpserver_t::countkept() > before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(httpserver_t::countkept(), before) << "let go once its thread has ended";
    service = started(port, "");
}

// The run of a stop that keeps a session, in a process of its own: the
// session's thread is held at its end (as by a call that no cut reaches)
// until TOLVANE_EXITRUN milliseconds after the case has ended; with
// TOLVANE_EXITRUN_FAILS=1 the case fails besides.
using ServiceExitRun = ServiceTraffic;

namespace exitrun {
// Steady milliseconds at which the case ended; 0 before.
std::atomic<int64_t> began{0};
std::atomic<int64_t> held{0};
int64_t nowms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// Marks the case's end, however it ends.
struct endmark_s {
    ~endmark_s() { began.store(nowms()); }
};
} // namespace exitrun

TEST_F(ServiceExitRun, TheStopOfAProcessThatEndsWithASessionKept)
{
    const char* held = std::getenv("TOLVANE_EXITRUN");
    if (held == nullptr)
        GTEST_SKIP() << "run by ServiceExit, in a process of its own";
    const exitrun::endmark_s ends;
    exitrun::held = std::stoll(held);
    // Runs after the exit's own waits: what the kept sessions left.
    std::atexit([] { std::printf("kept sessions at the end: %u\n", unsigned(httpserver_t::countkept())); });
    ASSERT_FALSE(loggedin("ann").empty()) << lastlogin;
    session_t::setendpause([] {
        const int64_t until = exitrun::nowms() + 120000;
        const auto waiting = [] {
            const int64_t began = exitrun::began.load();
            return began == 0 || exitrun::nowms() < began + exitrun::held.load();
        };
        while (exitrun::nowms() < until && waiting())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::printf("the kept session goes on\n");
    });
    brm::asthread([&] { EXPECT_TRUE(service->control(brm::ctl_stop, false)); });
    session_t::setendpause(nullptr);
    EXPECT_EQ(httpserver_t::countkept(), 1u) << "the session still running is kept";
    service = started(port, "");
    if (std::getenv("TOLVANE_EXITRUN_FAILS") != nullptr && std::string(std::getenv("TOLVANE_EXITRUN_FAILS")) == "1")
        ADD_FAILURE() << "the case fails, as it was asked to";
}

// A process whose stop kept a session gives its thread a while at its end,
// its user's logout saving the data, before anything it uses is destroyed,
// and ends with its own status. One that runs on past that ends the process
// at once, nothing freed under it, with a failing status whatever the
// process was ending with, and the daily log names the session and its
// user, whose data was not saved.
TEST(ServiceExit, AProcessEndsAfterItsKeptSessionAndFreesNothingUnderIt)
{
    const struct {
        const char* why;
        const char* heldms;
        bool fails;
        bool goeson;
        int status;
    } rows[] = {
        {"held a moment past the case", "1500", false, true, 0},
        {"held a moment past a case that failed", "1500", true, true, 1},
        {"held past the exit's wait", "60000", false, false, 1},
        {"held past the exit's wait after a case that failed", "60000", true, false, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        // The run's own folder of temporary files, where its log goes.
        brm::tempdir_t temp;
        ASSERT_TRUE(temp.ok());
        temp.mkdir("bsdv/tempfiles");
        std::filesystem::permissions(temp.at("bsdv"), std::filesystem::perms::owner_all);
        const auto start = std::chrono::steady_clock::now();
        brm::selfrun_t run("ServiceExitRun.TheStopOfAProcessThatEndsWithASessionKept",
                           {std::string("TOLVANE_EXITRUN=") + r.heldms,
                            std::string("TOLVANE_EXITRUN_FAILS=") + (r.fails ? "1" : "0"), "TMPDIR=" + temp.root()});
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.drain(std::chrono::seconds(120))) << run.output();
        const std::string out = run.output();
        EXPECT_EQ(run.status(), r.status) << out;
        EXPECT_NE(out.find(r.fails ? "[  FAILED  ] 1 test," : "[  PASSED  ] 1 test."), std::string::npos) << out;
        EXPECT_EQ(out.find("the kept session goes on") != std::string::npos, r.goeson) << out;
        if (r.goeson)
            EXPECT_NE(out.find("kept sessions at the end: 0"), std::string::npos) << "its thread had ended: " << out;
        else
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50)) << "the exit waited on it";
        std::string log;
        for (const auto& e : std::filesystem::directory_iterator(temp.at("bsdv/tempfiles")))
            if (e.path().extension() == ".log")
                log += brm::wholefile(e.path().string());
        const bool named =
            std::regex_search(log, std::regex(" warning  Data not saved: session [0-9A-F]{16} of user ann\r\n"));
        EXPECT_EQ(named, !r.goeson) << log;
        for (const char* report : {"AddressSanitizer", "runtime error", "LeakSanitizer"})
            EXPECT_EQ(out.find(report), std::string::npos) << out;
    }
}

// With every place among the logins taken, the user who closed the browser
// and comes back to the same machine takes the session left behind over:
// its place is the returning login's, and no other user gives way.
TEST_F(ServiceTraffic, AReturningUserIsLetInWhileTheLoginsAreFull)
{
    brm::asthread([&] { EXPECT_TRUE(service->control(brm::ctl_stop, false)); });
    service = started(port, "&logins=2");
    const std::string ann = loggedin("ann");
    const std::string bob = loggedin("bob");
    ASSERT_FALSE(ann.empty() || bob.empty()) << daylog();
    ASSERT_TRUE(loggedin("cy").empty()) << "the logins are full";
    const std::string back = dologin("user=ann&project=&passwd=pw1");
    EXPECT_EQ(leadsto(back), "setup.htm") << "in at once: " << back.substr(0, 300) << daylog();
    EXPECT_NE(statusof(get("/quennick/documents/dhtml/mainhtm", ann)), 200) << "the session left behind ended";
    EXPECT_EQ(statusof(get("/quennick/documents/menubar.htm", bob)), 200) << "the other user stays";
    EXPECT_TRUE(loggedin("dee").empty()) << "the returning user took the place of the session it ended, no other";
}

// One request from each of as many machines as may be served at once: each
// server lets its session go a few seconds after the page, counted from the
// page's end, and gives its slot back, so a further machine is served.
TEST_F(ServiceTraffic, OneRequestFromEachMachineLocksNoNewMachineOut)
{
    brm::asthread([&] { EXPECT_TRUE(service->control(brm::ctl_stop, false)); });
    service = started(port, "&servers=3");
    const std::string robots = "GET /robots.txt HTTP/1.1\r\n" + hostline() + "\r\n";
    for (const char* host : {"127.0.0.3", "127.0.0.4", "127.0.0.5"})
        EXPECT_NE(statusof(ask(robots, 10000, host)), 0) << host;
    EXPECT_EQ(statusof(ask(robots, 10000, "127.0.0.6")), 503) << "every slot is taken";
    // Past the few seconds a session whose cookie never came back is kept.
    clock.advance(std::chrono::seconds(int64_t(httpserver_t::getfreshtimeo().getvalueas(brm::iv_second)) + 1));
    for (const char* n : {"1", "2", "3"})
        EXPECT_TRUE(awaitlog(std::string("Http server exited...") + n)) << daylog();
    EXPECT_NE(statusof(ask(robots, 10000, "127.0.0.6")), 503) << daylog();
}

TEST_F(ServiceTraffic, SlowConnectionsFromTheBrowsersAddressHoldUpNoPage)
{
    const std::string cookie = loggedin("ann");
    ASSERT_FALSE(cookie.empty()) << daylog();
    // Two header blocks and a POST's body, each a byte at a time, from the
    // browser's own address, begun before the pages are asked for.
    brm::rawconn_t header1("127.0.0.1", port, "127.0.0.2");
    brm::rawconn_t header2("127.0.0.1", port, "127.0.0.2");
    brm::rawconn_t body("127.0.0.1", port, "127.0.0.2");
    ASSERT_TRUE(header1.send("GET /quennick/documents/mainhtm HTTP/1.1\r\n"));
    ASSERT_TRUE(header2.send("G"));
    ASSERT_TRUE(body.send("POST /quennick/documents/dhtml/browsectl HTTP/1.1\r\n" + hostline() +
                          "content-type: application/x-www-form-urlencoded\r\ncontent-length: 40\r\n\r\nx"));
    for (const char* page : {"mainhtm", "menubar.htm", "dblank.htm"}) {
        SCOPED_TRACE(page);
        ASSERT_TRUE(header1.send("x"));
        ASSERT_TRUE(header2.send("E"));
        ASSERT_TRUE(body.send("y"));
        const std::string reply = get(std::string("/quennick/documents/") + page, cookie, 1000);
        EXPECT_EQ(statusof(reply), 200) << "answered within a second: " << reply.substr(0, 200);
    }
}

// Requests held open almost whole from the browser's own address, more
// than may wait: the user's pages are served all the same, room being
// made from the connections that waited longest without a whole request.
TEST_F(ServiceTraffic, RequestsHeldOpenFromTheBrowsersAddressLockNoPageOut)
{
    const std::string cookie = loggedin("ann");
    ASSERT_FALSE(cookie.empty()) << daylog();
    std::vector<std::unique_ptr<brm::rawconn_t>> held;
    const std::string body(100000, 'x');
    for (int i = 0; i < 12; ++i) {
        held.push_back(std::make_unique<brm::rawconn_t>("127.0.0.1", port, "127.0.0.2"));
        ASSERT_TRUE(held.back()->send("POST /quennick/documents/dhtml/browsectl HTTP/1.1\r\n" + hostline() +
                                      "content-type: application/x-www-form-urlencoded\r\ncontent-length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body.substr(1)));
        held.push_back(std::make_unique<brm::rawconn_t>("127.0.0.1", port, "127.0.0.2"));
        ASSERT_TRUE(held.back()->send("GET /quennick/documents/mainhtm HTTP/1.1\r\n" + hostline()));
    }
    for (const char* page : {"mainhtm", "menubar.htm", "dblank.htm", "mainhtm", "menubar.htm"}) {
        SCOPED_TRACE(page);
        const std::string reply = get(std::string("/quennick/documents/") + page, cookie, 1000);
        EXPECT_EQ(statusof(reply), 200) << "answered within a second: " << reply.substr(0, 200) << daylog();
    }
}

// Every connection turned away is told so with a status line.
TEST_F(ServiceTraffic, HeaderBlocksHeldOpenAreEachAnsweredWithAStatus)
{
    std::vector<std::unique_ptr<brm::rawconn_t>> held;
    for (int i = 0; i < 40; ++i) {
        held.push_back(std::make_unique<brm::rawconn_t>("127.0.0.1", port, "127.0.0.2"));
        ASSERT_TRUE(held.back()->send("GET /quennick/documents/mainhtm HTTP/1.1\r\n" + hostline()));
    }
    // The last are answered when their header deadline passes.
    const int ms = int(brm::webbounds_t().hdrms) + 5000;
    for (size_t i = 0; i < held.size(); ++i) {
        bool closed = false;
        const std::string reply = held[i]->recv(ms, closed);
        const int status = statusof(reply);
        EXPECT_TRUE(status == 408 || status == 503) << i << ": " << reply.substr(0, 200);
        EXPECT_TRUE(closed) << i;
    }
}

// A browser drops connections it opened and never used (a load given up,
// a page left): gone, they take no place among the ten that may wait, and
// the page asked for next is served.
// The user's own page asked for many times at once, more than the
// session's queue holds: each connection is answered with a status line,
// those the session has no room for with 503.
TEST_F(ServiceTraffic, RequestsPastTheSessionsQueueAreAnswered503)
{
    const std::string cookie = loggedin("ann");
    ASSERT_FALSE(cookie.empty()) << daylog();
    std::vector<std::unique_ptr<brm::rawconn_t>> asked;
    for (int i = 0; i < 60; ++i) {
        asked.push_back(std::make_unique<brm::rawconn_t>("127.0.0.1", port, "127.0.0.2"));
        ASSERT_TRUE(asked.back()->send("GET /quennick/documents/dhtml/mainhtm HTTP/1.1\r\n" + hostline() +
                                       "cookie: " + cookie + "\r\n\r\n"));
    }
    int refused = 0;
    for (size_t i = 0; i < asked.size(); ++i) {
        bool closed = false;
        const std::string reply = asked[i]->recv(30000, closed);
        const int status = statusof(reply);
        EXPECT_TRUE(status == 200 || status == 408 || status == 503) << i << ": " << reply.substr(0, 200);
        EXPECT_TRUE(closed) << i;
        refused += status == 503 ? 1 : 0;
    }
    const size_t overloaded = countof(daylog(), "Session overloaded");
    EXPECT_LE(overloaded, size_t(refused)) << "each request the session had no room for heard 503";
}

// Logins past the registry's bound are refused with a notice, and the
// users logged in before stay, idle or not.
TEST_F(ServiceTraffic, LoginsPastTheBoundAreRefusedWithANoticeAndNoUserGivesWay)
{
    brm::asthread([&] { EXPECT_TRUE(service->control(brm::ctl_stop, false)); });
    service = started(port, "&sessions=5&logins=2");
    const std::string ann = loggedin("ann");
    ASSERT_FALSE(ann.empty()) << daylog();
    brm::clockpin_t::advance(std::chrono::seconds(65));
    const std::string bob = loggedin("bob");
    ASSERT_FALSE(bob.empty()) << daylog();
    for (const char* name : {"cy", "dee", "eve"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(loggedin(name).empty()) << "past the bound";
        EXPECT_TRUE(std::regex_search(lastlogin, std::regex("\r\nlocation: [^\r]*/index\\.htm\r\n", std::regex::icase)))
            << "back to the login page, with the notice: " << lastlogin.substr(0, 400);
    }
    EXPECT_EQ(countof(daylog(), "Login refused, too many logged in"), size_t(3)) << daylog();
    for (const std::string* cookie : {&ann, &bob})
        EXPECT_EQ(statusof(get("/quennick/documents/menubar.htm", *cookie)), 200) << *cookie;
}

TEST_F(ServiceTraffic, ConnectionsTheBrowserLeftTakeNoPlaceInTheQueue)
{
    const std::string cookie = loggedin("ann");
    ASSERT_FALSE(cookie.empty()) << daylog();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        {
            std::vector<std::unique_ptr<brm::rawconn_t>> left;
            for (int i = 0; i < 10; ++i) {
                left.push_back(std::make_unique<brm::rawconn_t>("127.0.0.1", port, "127.0.0.2"));
                ASSERT_TRUE(left.back()->ok());
            }
        }
        const std::string reply = get("/quennick/documents/menubar.htm", cookie);
        ASSERT_EQ(statusof(reply), 200) << reply.substr(0, 200);
    }
}

TEST_F(ServiceTraffic, ABurstOfNewBrowsersIsLetGoSoonWhileAUserIsServed)
{
    const std::string cookie = loggedin("ann");
    ASSERT_FALSE(cookie.empty()) << daylog();
    ASSERT_EQ(statusof(get("/quennick/documents/menubar.htm", cookie)), 200);
    // The threads of this process, from /proc.
    const auto threads = [] {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("Threads:", 0) == 0)
                return std::stoi(line.substr(8));
        return 0;
    };
    const int before = threads();
    clearlog();
    constexpr int burst = 12;
    for (int i = 0; i < burst; ++i)
        EXPECT_EQ(statusof(ask("GET / HTTP/1.1\r\n" + hostline() + "\r\n")), 302) << i;
    EXPECT_EQ(countof(daylog(), "Created session..."), size_t(burst));
    brm::clockpin_t::advance(
        std::chrono::seconds(int64_t(httpserver_t::getfreshtimeo().getvalueas(brm::iv_second)) + 1));
    EXPECT_EQ(statusof(get("/quennick/documents/menubar.htm", cookie, 1000)), 200) << "the user is served";
    EXPECT_EQ(countof(daylog(), "Exited session..."), size_t(burst)) << "every new browser's session went\n" << daylog();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (threads() > before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(threads(), before) << "their threads ended";
    // No session of the browser's address waits for its cookie any more.
    clearlog();
    EXPECT_EQ(statusof(ask("GET / HTTP/1.1\r\n" + hostline() + "\r\n")), 302);
    EXPECT_NE(daylog().find("Created session..."), std::string::npos);
    EXPECT_EQ(daylog().find("Unable to register host."), std::string::npos) << daylog();
}

TEST_F(ServiceTraffic, RequestsNoSessionServesAreAnsweredAndClosed)
{
    const std::string h = hostline();
    const std::string post = "POST /quennick/documents/dhtml/browsectl HTTP/1.1\r\n" + h;
    struct case_s {
        const char* what;
        std::string bytes;
        int status;
    };
    const case_s cases[] = {
        {"an unknown method", "BREW /quennick/documents/mainhtm HTTP/1.1\r\n" + h + "\r\n", 501},
        {"an absolute-form target",
         "GET http://127.0.0.2:" + std::to_string(port) + "/quennick/documents/mainhtm HTTP/1.1\r\n" + h + "\r\n", 400},
        {"a request of the whole server", "OPTIONS * HTTP/1.1\r\n" + h + "\r\n", 400},
        {"the preface of a newer protocol", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 501},
        {"a negative length", post + "content-length: -5\r\n\r\n", 400},
        {"a word for a length", post + "content-length: abc\r\n\r\n", 400},
        {"a list of lengths", post + "content-length: 5, 7\r\n\r\nhello", 400},
        {"bytes of another protocol", std::string("\x16\x03\x01\x02\x00\x01\x00\r\n\r\n", 11), 400},
        {"the search mode from another site",
         "GET /quennick/documents/dhtml/searchhtm0 HTTP/1.1\r\n" + h + "sec-fetch-site: cross-site\r\n\r\n", 403},
        {"the search mode from another site",
         "GET /quennick/documents/dhtml/searchhtm3 HTTP/1.1\r\n" + h + "origin: http://evil.example\r\n\r\n", 403},
    };
    int bad = 0;
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        brm::rawconn_t conn("127.0.0.1", port, "127.0.0.2");
        ASSERT_TRUE(conn.send(c.bytes));
        bool closed = false;
        const std::string reply = conn.recv(10000, closed);
        EXPECT_EQ(statusof(reply), c.status) << reply;
        EXPECT_TRUE(closed);
        bad += c.status != 403;
    }
    std::string log = daylog();
    size_t lines = 0;
    for (size_t at = log.find("Bad message format."); at != std::string::npos; at = log.find("Bad message format.", at + 1))
        ++lines;
    EXPECT_EQ(lines, size_t(bad)) << "each request that no session serves is logged\n" << log;
    EXPECT_NE(log.find("127.0.0.1   Bad message format."), std::string::npos) << "with the peer";
}

TEST_F(ServiceTraffic, ABodyOverTheProgramsLimitIsRefusedUnreadAndUndispatched)
{
    // The client waits for leave to send: over the limit, none is given.
    const std::string reply =
        ask("POST /quennick/documents/dhtml/dologin HTTP/1.1\r\n" + hostline() +
            "content-type: application/x-www-form-urlencoded\r\nexpect: 100-continue\r\ncontent-length: " +
            std::to_string(5 * 1024 * 1024 + 1) + "\r\n\r\n");
    EXPECT_EQ(statusof(reply), 413) << reply;
    EXPECT_EQ(daylog().find("Created session"), std::string::npos) << "nothing dispatched";
}


// The user's upload beside bursts of partial connections from the same
// machine: the result page of the import shows it once a page, the
// program's service on loopback.
class ServiceUploads : public ServiceTraffic {
protected:
    void SetUp() override
    {
        // Before the site is packed, as the service starts.
        dir.write("web/documents/dhtml/result.htm", "pages=[{pageno}]/[{npages}]\r\n");
        ServiceTraffic::SetUp();
    }
};

// An import of 1.3 MB sent at 200 KiB/s while, two seconds into it and
// each second after, twelve connections from the same machine each send a
// request line and a header and hold. The upload, whose bytes keep coming,
// is never the one let go: it is answered 200 with every record it
// carried. Room is made from the held connections: those that came last
// are turned away with 503, those silent since the burst before with 408.
TEST_F(ServiceUploads, AnImportBesideBurstsOfPartialConnectionsEndsWhole)
{
    const std::string cookie = loggedin("ann");
    ASSERT_FALSE(cookie.empty()) << daylog();
    // Five records a page: whole pages.
    constexpr int records = 13600;
    // A record a line, in the order of the file's columns.
    std::string csv;
    for (int i = 0; i < records; ++i) {
        const std::string n = std::to_string(1000000 + i);
        csv += "\"NAME " + n + "\",\"12\",\"MAIN STREET WEST OF THE OLD TOWN\",\"\",\"TORONTO\",\"M5V2T6\",\"ON\",\"416" +
               n.substr(0, 7) + "\"\r\n";
    }
    const std::string boundary = "----upload7d1a";
    const auto part = [&](const std::string& name, const std::string& extra) {
        return "--" + boundary + "\r\ncontent-disposition: form-data; name=\"" + name + "\"" + extra + "\r\n\r\n";
    };
    const std::string body = part("csvformat", "") + "on\r\n" + part("passphrase", "") + "\r\n" +
                             part("filename", "; filename=\"list.csv\"\r\ncontent-type: text/csv") + csv + "\r\n--" +
                             boundary + "--\r\n";
    ASSERT_GT(body.size(), 1300000u);
    brm::rawconn_t upload("127.0.0.1", port, "127.0.0.2");
    ASSERT_TRUE(upload.send("POST /quennick/documents/dhtml/doimport HTTP/1.1\r\n" + hostline() + "cookie: " + cookie +
                            "\r\ncontent-type: multipart/form-data; boundary=" + boundary +
                            "\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n"));
    // 20 KiB each tenth of a second.
    constexpr size_t piece = 20 << 10;
    const auto began = std::chrono::steady_clock::now();
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        for (size_t at = 0, k = 0; at < body.size(); at += piece, ++k) {
            std::this_thread::sleep_until(began + std::chrono::milliseconds(100 * k));
            if (!upload.send(body.substr(at, piece)))
                break;
        }
        sent.store(true);
    });
    std::vector<std::unique_ptr<brm::rawconn_t>> held;
    for (int burst = 0; !sent.load(); ++burst) {
        const auto at = began + std::chrono::seconds(2 + burst);
        while (!sent.load() && std::chrono::steady_clock::now() < at)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (sent.load())
            break;
        for (int i = 0; i < 12; ++i) {
            held.push_back(std::make_unique<brm::rawconn_t>("127.0.0.1", port, "127.0.0.2"));
            held.back()->send("GET /quennick/documents/mainhtm HTTP/1.1\r\n" + hostline());
        }
    }
    sender.join();
    bool closed = false;
    // The import of every record takes long on a loaded machine under a
    // sanitizer; a connection let go is answered at once.
    const std::string reply = upload.recv(180000, closed);
    EXPECT_EQ(statusof(reply), 200) << "the upload was let go: " << reply.substr(0, 200);
    EXPECT_NE(reply.find("pages=1/" + std::to_string(records / 5) + "\r\n"), std::string::npos)
        << "every record came: " << reply.substr(0, 400);
    EXPECT_EQ(reply.find("<script>"), std::string::npos) << "no line refused: " << reply.substr(0, 400);
    ASSERT_GE(held.size(), 24u) << "two bursts at least";
    // Those turned away were answered as they went.
    int refused = 0;
    for (size_t i = 0; i < held.size(); ++i) {
        bool ended = false;
        const std::string got = held[i]->recv(20, ended);
        if (got.empty())
            continue;
        const int status = statusof(got);
        EXPECT_TRUE(status == 503 || status == 408) << i << ": " << got.substr(0, 100);
        refused += status == 503 ? 1 : 0;
    }
    EXPECT_GT(refused, 0) << "newcomers were turned away with 503";
}

} // namespace
} // namespace tolvane
