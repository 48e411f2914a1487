// The program's service with a listings server that misbehaves on the
// listings client's port: a page held up by it is answered once the
// client gives up, its session is kept meanwhile, and the program goes on
// serving. The web host is this machine, so the session page asks the
// server for its version.
#include "tolvane/service.h"

#include "support/badrdbpeer.h"
#include "support/homeservice.h"
#include "support/rdbserver.h"
#include "support/sessionpages.h"

#include "libdirdb/dbacli.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

using namespace usertest;

// How long the listings client waits for a reply here: past the ten
// seconds a stop waits for a session's loop.
constexpr int listingswait = 12000;

class ServiceListingsPeer : public PinnedHome {
protected:
    // web: the service's host; on another than this machine no page asks
    // the server for its version.
    void start(const std::string& rdbport, int wait = listingswait, const std::string& web = "127.0.0.1")
    {
        webhost = web;
        dir.write("web/documents/login.htm", "LOGIN\r\n");
        powerup();
        port = brm::freeport();
        writesettings(rdbport, webhost, std::to_string(port));
        service = std::make_unique<homeservice_t>(folder(""));
        brm::asthread([&] {
            ASSERT_TRUE(service->control(brm::ctl_start, false));
            ASSERT_TRUE(service->awaitopened(brm::period_t(10, brm::iv_second)));
            dirdb::rdbclient_t& rdb = dirdb::rdbclient_t::getrdbc();
            rdb.setrtimeo(brm::ms(wait));
            // A call that sends nothing, for its lock alone: the sessions'
            // calls, each under the same lock, see the wait set above.
            brm::ucard_t size = 0;
            EXPECT_FALSE(rdb.querysize(brm::strid_t(text("none"), 0), size));
        });
    }
    void TearDown() override
    {
        stop();
        PinnedHome::TearDown();
    }
    // The program's stop, when started.
    void stop()
    {
        if (service)
            brm::asthread([&] { EXPECT_TRUE(service->control(brm::ctl_stop, false)); });
        service.reset();
    }

    std::string hostline() const { return "host: " + webhost + ":" + std::to_string(port) + "\r\n"; }
    std::string ask(const std::string& bytes, int ms)
    {
        brm::rawconn_t conn("127.0.0.1", port, webhost);
        bool closed = false;
        return conn.send(bytes) ? conn.recv(ms, closed) : std::string();
    }
    std::string post(const std::string& cookie, const std::string& command, const std::string& form, int ms)
    {
        return ask("POST /quennick/documents/dhtml/" + command + " HTTP/1.1\r\n" + hostline() + "cookie: " + cookie +
                       "\r\ncontent-type: application/x-www-form-urlencoded\r\ncontent-length: " +
                       std::to_string(form.size()) + "\r\n\r\n" + form,
                   ms);
    }
    // The session's page of that name under "dhtml/".
    std::string dhtml(const std::string& cookie, const std::string& name, int ms)
    {
        return ask("GET /quennick/documents/dhtml/" + name + " HTTP/1.1\r\n" + hostline() + "cookie: " + cookie +
                       "\r\n\r\n",
                   ms);
    }
    // A request no session serves: the server looks at its sessions at once.
    std::string nudge() { return ask("OPTIONS * HTTP/1.1\r\n" + hostline() + "\r\n", 10000); }
    // A new browser's session with the user logged in (registered first
    // when asked), each page given ms: its cookie, empty when that failed.
    std::string loggedin(const std::string& user, bool registering = true, int ms = 30000)
    {
        const std::string first = ask("GET / HTTP/1.1\r\n" + hostline() + "\r\n", ms);
        EXPECT_FALSE(cookieof(first).empty()) << user << ": " << first.substr(0, 300);
        const std::string login = post(cookieof(first), "dologin",
                                       "user=" + user + "&passwd=pw1&project=" + (registering ? "&register=on" : ""), ms);
        const bool in = login.find("/setup.htm\r\n") != std::string::npos;
        EXPECT_TRUE(in) << user << ": " << login.substr(0, 300);
        return in ? cookieof(login) : std::string();
    }
    // n users not seen before, registered and logged in so: their cookies.
    void newusers(std::vector<std::string>& cookies, int n, int ms)
    {
        for (int i = 0; i < n; ++i) {
            cookies.push_back(loggedin("user" + std::to_string(++made), true, ms));
            ASSERT_FALSE(cookies.back().empty());
        }
    }
    bool awaitlog(const std::string& what, std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (daylog().find(what) == std::string::npos && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return daylog().find(what) != std::string::npos;
    }
    static int statusof(const std::string& reply)
    {
        std::smatch m;
        return std::regex_search(reply, m, std::regex("^HTTP/1\\.1 (\\d{3}) ")) ? std::stoi(m[1].str()) : 0;
    }
    static std::string cookieof(const std::string& reply)
    {
        std::smatch m;
        return std::regex_search(reply, m, std::regex("\r\nset-cookie: ([0-9A-F]{8}=[0-9A-F]{48});", std::regex::icase))
                   ? m[1].str()
                   : "";
    }

    // A per-peer server of 127.0.0.1 on the settings written, driven by the
    // test rather than by a service, with the listings client's read
    // time-out of two minutes; made on a framework thread.
    std::unique_ptr<httpserver_t> peerserver()
    {
        dirdb::rdbclient_t::getrdbc().setrtimeo(brm::ms(120000));
        brm::config_t cfg;
        cfg.reset();
        if (!cfg.loadfrom(fileat("tolvane.cfg")))
            return nullptr;
        brm::serverinfo_t info;
        info.threadno = 7;
        info.peer = brm::address_t(text("0"), text("127.0.0.1"), 0, brm::as_ipv4, 0);
        info.extra.appendval(brm::rvalue_t(cfg));
        return std::make_unique<httpserver_t>(info);
    }
    // A per-peer server on the listings server at rdbport with a session
    // for each user, logged in and then idle past the time a user is given,
    // so let go; armed runs once they are logged in, before the time passes.
    void letgo(const std::string& rdbport, const std::vector<std::string>& users, std::unique_ptr<httpserver_t>& svr,
               std::vector<session_p>& sessions, const std::function<void()>& armed = nullptr)
    {
        writesettings(rdbport, "127.0.0.2", "8080");
        powerup();
        sessions.resize(users.size());
        brm::asthread([&] {
            svr = peerserver();
            ASSERT_TRUE(svr);
            brm::webmsg_t m;
            ASSERT_TRUE(m.createheaders());
            for (size_t i = 0; i < users.size(); ++i) {
                ASSERT_TRUE(svr->createsession(m, sessions[i]));
                ASSERT_TRUE(sessions[i]->getuser().login(usertest::request(true, users[i], "", "pw1")));
                ASSERT_TRUE(svr->wakesession(*sessions[i]));
            }
            if (armed)
                armed();
            clock.advance(std::chrono::minutes(31));
            svr->reapsessions();
            EXPECT_EQ(svr->countsessions(), 0u) << "idle past the time a user is given";
        });
    }

    // The search pages, which show the listings' caption, and the listings
    // server serving twenty listings of the session's family.
    void servesearches()
    {
        dir.write("web/documents/dhtml/search.htm", "[{nlistings}]\r\n");
        dir.write("web/documents/dhtml/listings.htm", "[{nlistings}]\r\n");
        dir.mkdir("srvwks");
        bool written = false;
        brm::asthread([&] {
            written = lstgen::writefamily(folder("srvwks"), lstgen::family_t{"on", "on", "905", "bus"}, 7001, 20,
                                          lstgen::options_t());
        });
        ASSERT_TRUE(written);
        ASSERT_NO_FATAL_FAILURE(startserver(std::nullopt));
    }

    // The service on the relay, the listings client's read time-out two
    // minutes as the program's, and two new users logged in: their cookies.
    void startrelayed(const brm::rdbrelay_t& relay, std::vector<std::string>& cookies)
    {
        ASSERT_TRUE(relay.ok());
        start(relay.port(), 120000);
        ASSERT_NO_FATAL_FAILURE(newusers(cookies, 2, 30000));
    }

    // The program's stop on a thread of its own, so that the test bounds it.
    struct stopping_s {
        std::promise<bool> stopped;
        std::future<bool> done = stopped.get_future();
        std::thread thread;
        explicit stopping_s(homeservice_t& service)
            : thread([this, &service] { brm::asthread([&] { stopped.set_value(service.control(brm::ctl_stop, false)); }); })
        {
        }
        ~stopping_s() { join(); }
        // Whether it ended within the twenty seconds it is given here.
        bool intime() { return done.wait_for(std::chrono::seconds(20)) == std::future_status::ready; }
        void join()
        {
            if (thread.joinable())
                thread.join();
        }
    };

    int port = 0;
    // The users newusers has made.
    int made = 0;
    std::string webhost;
    std::unique_ptr<homeservice_t> service;
};

// The longer cases run as suites of their own, so that ctest runs them beside
// each other: a server that ends by its quiet time, and the search pages.
class ServiceListingsEnd : public ServiceListingsPeer {
protected:
    // The day's log cleared, the service with a message page on a healthy
    // listings server, waited on for two minutes; its web host another
    // machine, so that log lines are written.
    void serve()
    {
        clearlog();
        dir.write("web/documents/dhtml/message.htm", "message=[(message)]\r\n");
        ASSERT_NO_FATAL_FAILURE(startserver(std::nullopt));
        start(server->port(), 120000, "127.0.0.2");
    }
};
class ServiceListingsPages : public ServiceListingsPeer {};
class ServiceListingsSearch : public ServiceListingsPeer {};

// The first page of a browser that has no cookie yet: its session is one
// the server lets go after a few idle seconds, which it must not do while
// the session waits on the listings server. Time passes on the pinned
// clock, and a request no session serves makes the server look at its
// sessions at once.
TEST_F(ServiceListingsPeer, TheFirstPageIsAnsweredAndItsSessionKeptWhileTheServerHoldsItUp)
{
    for (const brm::badrdb_e kind :
         {brm::badrdb_e::silent, brm::badrdb_e::half, brm::badrdb_e::slow, brm::badrdb_e::closing}) {
        SCOPED_TRACE(brm::nameof(kind));
        brm::badrdbpeer_t peer(kind);
        ASSERT_TRUE(peer.ok());
        start(peer.port());
        std::string first;
        std::thread asking([&] { first = ask("GET /quennick/documents/sessionhtm HTTP/1.1\r\n" + hostline() + "\r\n", 60000); });
        EXPECT_TRUE(peer.awaitrequests(1)) << "the session page asked the server: " << peer.requests();
        // A page the server holds up is not idle; one it has let go of
        // at once is answered before this and its session may well go.
        if (kind != brm::badrdb_e::closing) {
            clock.advance(std::chrono::minutes(5));
            EXPECT_EQ(statusof(nudge()), 400);
        }
        asking.join();
        // As when the server cannot be reached: no newer version known.
        EXPECT_EQ(statusof(first), 302) << first.substr(0, 300);
        EXPECT_NE(first.find("location: http://127.0.0.1:" + std::to_string(port) + "/quennick/documents/index.htm\r\n"),
                  std::string::npos)
            << first.substr(0, 300);
        const std::string cookie = cookieof(first);
        ASSERT_FALSE(cookie.empty()) << first.substr(0, 300);
        // The same session serves the next page, under the same cookie.
        const std::string next =
            ask("GET /quennick/documents/index.htm HTTP/1.1\r\n" + hostline() + "cookie: " + cookie + "\r\n\r\n", 10000);
        EXPECT_EQ(statusof(next), 200) << next.substr(0, 300);
        EXPECT_EQ(cookieof(next), cookie) << "a session of its own";
        stop();
    }
}

// A logged-in user's page that waits on a listings server that never
// answers (an enquiry, which waits the read time-out): the program's stop
// cuts the call, the page is answered and the session logs out, its user's
// data saved, before the stop ends, well within the half minute a stop is
// given; none is left running past the program.
TEST_F(ServiceListingsPeer, TheStopCutsAPageThatWaitsOnASilentServerAndEndsItsSession)
{
    clearlog();
    auto peer = std::make_unique<brm::badrdbpeer_t>(brm::badrdb_e::silent);
    ASSERT_TRUE(peer->ok());
    start(peer->port(), 120000, "127.0.0.2");
    const std::string cookie = loggedin("ann");
    ASSERT_FALSE(cookie.empty()) << daylog();
    ASSERT_EQ(peer->requests(), 0) << "nothing asked the server before the enquiry";
    std::string answer;
    std::thread enquiring(
        [&] { answer = post(cookie, "enquiry", "name=Ann&email=ann%40x.ca&subject=lists&comment=more", 60000); });
    const auto asked = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (peer->requests() == 0 && std::chrono::steady_clock::now() < asked)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(peer->requests(), 1) << "the enquiry waits on the server";
    stopping_s stopping(*service);
    const bool intime = stopping.intime();
    EXPECT_TRUE(intime) << "the stop waited on the session's page";
    if (intime) {
        EXPECT_TRUE(stopping.done.get());
        // Its thread ended, the session's end (the user's data saved, the
        // store closed) behind it.
        EXPECT_EQ(httpserver_t::countkept(), 0u) << "a session still serving";
    }
    stopping.join();
    enquiring.join();
    EXPECT_NE(statusof(answer), 0) << "the enquiry's page was answered: " << answer.substr(0, 300);
    const std::string log = daylog();
    EXPECT_EQ(log.find("Failed to stop session"), std::string::npos) << log;
    service.reset();
    peer.reset();
}

// A session let go (a user's idle time out) whose logout then waits on a
// listings server that never answers: its server holds it until its thread
// has ended, since the object must outlive its thread.
TEST_F(ServiceListingsPeer, ASessionLetGoIsHeldUntilItsThreadEnds)
{
    auto peer = std::make_unique<brm::badrdbpeer_t>(brm::badrdb_e::silent);
    ASSERT_TRUE(peer->ok());
    std::unique_ptr<httpserver_t> svr;
    std::vector<session_p> sessions;
    letgo(peer->port(), {"ann"}, svr, sessions);
    ASSERT_FALSE(HasFatalFailure());
    session_p& s = sessions[0];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (peer->requests() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(peer->requests(), 1) << "the logout asks the server";
    brm::asthread([&] {
        svr->reapsessions();
        EXPECT_TRUE(s->ishot());
        EXPECT_EQ(svr->countending(), 1u) << "held while its thread runs";
    });
    // The server gone, the logout's call fails and the thread ends.
    peer.reset();
    while (s->ishot() && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    brm::asthread([&] {
        svr->reapsessions();
        EXPECT_EQ(svr->countending(), 0u) << "let go once ended";
        sessions.clear();
        svr.reset();
    });
}

// A server ended by its quiet time waits for a session whose page is still
// in a call to the listings server; the program's stop, coming meanwhile,
// ends that wait on its own schedule, as it ends every other server's: the
// call is cut, the page answered, and the stop is done in seconds, not when
// the call's read time-out is over.
TEST_F(ServiceListingsEnd, TheStopEndsTheWaitOfAServerEndedByItsQuietTime)
{
    ASSERT_NO_FATAL_FAILURE(serve());
    const std::string ann = loggedin("ann");
    ASSERT_FALSE(ann.empty()) << daylog();
    server->setfault({dirdb::rdbtest::rf_hold, dirdb::rdb_postenquiry});
    std::string answer;
    std::thread enquiring(
        [&] { answer = post(ann, "enquiry", "name=Ann&email=ann%40x.ca&subject=lists&comment=more", 120000); });
    ASSERT_TRUE(server->awaitheld(20000)) << "the enquiry waits on the server";
    clock.advance(std::chrono::minutes(31));
    nudge();
    // Ended: the cookie of its session names none on the machine's next
    // server.
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        const std::string reply = ask("GET / HTTP/1.1\r\n" + hostline() + "cookie: " + ann + "\r\n\r\n", 10000);
        const std::string cookie = cookieof(reply);
        ended = !cookie.empty() && cookie != ann;
    }
    ASSERT_TRUE(ended) << "the server ended by its quiet time";
    const auto began = std::chrono::steady_clock::now();
    stopping_s stopping(*service);
    const bool intime = stopping.intime();
    EXPECT_TRUE(intime) << "the stop waited for the call's read time-out";
    server->release();
    stopping.join();
    enquiring.join();
    if (intime) {
        EXPECT_TRUE(stopping.done.get());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
    EXPECT_NE(statusof(answer), 0) << "the enquiry's page was answered";
    EXPECT_EQ(daylog().find("Failed to stop session"), std::string::npos) << daylog();
    service.reset();
}

// Sessions let go that hold a user log out one after another, each logout
// given its own wait on the listings server from its start: two asked at
// once would spend the second's wait behind the first's call. The server
// takes a while over each synchronisation, well within a logout's wait.
TEST_F(ServiceListingsEnd, LogoutsOfSessionsLetGoGoOneAfterAnother)
{
    ASSERT_NO_FATAL_FAILURE(startserver(std::nullopt));
    std::unique_ptr<httpserver_t> svr;
    std::vector<session_p> sessions;
    letgo(server->port(), {"user1", "user2"}, svr, sessions, [&] {
        server->setfault({.kind = dirdb::rdbtest::rf_late, .op = dirdb::rdb_synch, .delayms = 3000, .times = 2});
    });
    ASSERT_FALSE(HasFatalFailure());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    xword_t ending = 2;
    while (ending > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        brm::asthread([&] {
            svr->reapsessions();
            ending = svr->countending();
        });
    }
    EXPECT_EQ(ending, 0u) << "the logouts ended";
    int synchs = 0;
    for (const auto& call : server->calls())
        synchs += call.op == dirdb::rdb_synch ? 1 : 0;
    EXPECT_EQ(synchs, 2) << "each logout synchronised";
    // Both were answered within their waits: the server is not left alone.
    brm::asthread([&] {
        dirdb::rdbclient_t& rdb = dirdb::rdbclient_t::getrdbc();
        brm::string_t version;
        rdb.remotely(rdb.quickwait(), [&] {
            version = rdb.queryversion();
            return true;
        });
        EXPECT_EQ(plain(version), dirdb::rdbtest::rdbstdversion) << "a logout's call missed its deadline";
        sessions.clear();
        svr.reset();
    });
}

// Two users' search pages, the internet one and the hard disk one, with
// the listings server healthy and then, behind a relay, silent, answering
// half a reply or trickling: no page waits on the server for longer than
// the version query, the hard disk one not behind the other's call at all,
// and once the call has missed its deadline the pages show the hard disk
// listings at once and the internet one says so.
TEST_F(ServiceListingsPages, TwoUsersSearchPagesWaitNoLongerThanTheVersionQueryWhateverTheServerDoes)
{
    ASSERT_NO_FATAL_FAILURE(servesearches());
    for (const brm::badrdb_e kind : {brm::badrdb_e::silent, brm::badrdb_e::half, brm::badrdb_e::slow}) {
        SCOPED_TRACE(brm::nameof(kind));
        brm::rdbrelay_t relay(server->port());
        std::vector<std::string> cookies;
        ASSERT_NO_FATAL_FAILURE(startrelayed(relay, cookies));
        const auto page = [&](int user, const std::string& name) { return dhtml(cookies[user], name, 150000); };
        const std::string internet = "The Internet Listings: 20&nbsp;", harddisk = "My Computer Listings: 0&nbsp;";
        const std::string alert = "<script>alert('Unable to set internet search mode'); </script>";
        // Healthy: each page shows the listings of its mode.
        std::string first = page(0, "searchhtm3");
        EXPECT_EQ(statusof(first), 200) << first.substr(0, 300);
        EXPECT_NE(first.find(internet), std::string::npos) << first;
        EXPECT_EQ(first.find("alert("), std::string::npos) << first;
        first = page(1, "searchhtm0");
        EXPECT_NE(first.find(harddisk), std::string::npos) << first;
        EXPECT_EQ(first.find("alert("), std::string::npos) << first;

        relay.turn(kind);
        // Each round: the internet page first, and once its call waits on
        // the server, the hard disk one.
        for (const int round : {1, 2}) {
            SCOPED_TRACE(round == 1 ? "the call that misses its deadline" : "the server left alone");
            std::string answers[2];
            std::chrono::steady_clock::duration took[2];
            const int asked = relay.requests();
            std::thread users[2];
            for (const int user : {0, 1}) {
                users[user] = std::thread([&, user] {
                    const auto began = std::chrono::steady_clock::now();
                    answers[user] = page(user, user == 0 ? "searchhtm3" : "searchhtm0");
                    took[user] = std::chrono::steady_clock::now() - began;
                });
                if (user == 0 && round == 1) {
                    EXPECT_TRUE(relay.awaitrequests(asked + 1)) << "the internet page asks the server";
                }
            }
            for (std::thread& t : users)
                t.join();
            // The first round's internet page waits the version query's
            // ten seconds at most, the others not at all.
            EXPECT_LT(took[0], std::chrono::seconds(round == 1 ? 12 : 5));
            EXPECT_LT(took[1], std::chrono::seconds(5)) << "the hard disk page waited on the server";
            EXPECT_EQ(statusof(answers[0]), 200) << answers[0].substr(0, 300);
            EXPECT_NE(answers[0].find(harddisk), std::string::npos) << answers[0];
            EXPECT_NE(answers[0].find(alert), std::string::npos) << answers[0];
            EXPECT_EQ(statusof(answers[1]), 200) << answers[1].substr(0, 300);
            EXPECT_NE(answers[1].find(harddisk), std::string::npos) << answers[1];
            EXPECT_EQ(answers[1].find("alert("), std::string::npos) << answers[1];
            if (round == 2) {
                // The count of the listings page too.
                const auto began = std::chrono::steady_clock::now();
                const std::string count = page(0, "countlist");
                EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
                EXPECT_NE(count.find(harddisk), std::string::npos) << count;
                EXPECT_EQ(relay.requests(), asked) << "the server left alone was asked";
            }
        }
        stop();
    }
}

// A user's search of every name on the internet listings, whose listings
// server turns silent or trickles once the search has found the first
// name's listings (the server holds the step's next call until the relay
// in front of it has turned): that user's status and main pages come at
// once, another user's too, and the call ends at the version query's ten
// seconds, not the read time-out of two minutes. The search then ends with
// what it had found, its pages say that the server did not answer, and the
// server is left alone.
TEST_F(ServiceListingsSearch, ASearchWhoseServerStopsAnsweringHoldsNoPageAndKeepsWhatItFound)
{
    dir.write("web/documents/dhtml/statusdata.htm", "[{percent}]|[{nrecords}]|[{done}]|[{info}]\r\n");
    dir.write("web/documents/dhtml/wait.htm", "WAIT\r\n");
    dir.write("web/documents/dhtml/main.htm", "MAIN\r\n");
    dir.write("web/documents/dhtml/result.htm", "[{pageno}]/[{npages}]\r\n");
    ASSERT_NO_FATAL_FAILURE(servesearches());
    const std::string unanswered = "The listings server did not answer";
    for (const brm::badrdb_e kind : {brm::badrdb_e::silent, brm::badrdb_e::slow}) {
        SCOPED_TRACE(brm::nameof(kind));
        brm::rdbrelay_t relay(server->port());
        std::vector<std::string> cookies;
        ASSERT_NO_FATAL_FAILURE(startrelayed(relay, cookies));
        // Each page timed; the ask gives up well after the bound checked.
        const auto page = [&](int user, const std::string& name, std::chrono::seconds bound) {
            const auto began = std::chrono::steady_clock::now();
            const std::string reply = dhtml(cookies[user], name, 30000);
            const auto took = std::chrono::steady_clock::now() - began;
            EXPECT_LT(took, bound) << "user " << user << "'s " << name;
            EXPECT_EQ(statusof(reply), 200) << "user " << user << "'s " << name << ": " << reply.substr(0, 300);
            return reply;
        };
        for (const int user : {0, 1})
            page(user, "mainhtm", std::chrono::seconds(5));
        const std::string form = page(0, "searchhtm3", std::chrono::seconds(5));
        ASSERT_NE(form.find("The Internet Listings: 20&nbsp;"), std::string::npos) << form;

        server->setfault({dirdb::rdbtest::rf_hold, dirdb::rdb_keysucc});
        const std::string posted = post(cookies[0], "search", "name=.*&limit=999", 10000);
        ASSERT_EQ(statusof(posted), 302) << posted.substr(0, 300);
        ASSERT_TRUE(server->awaitheld(20000)) << "the step after the first name's listings";
        relay.turn(kind);
        server->release();
        const int asked = relay.requests();

        // The status page's figures: percent, found, done and the status.
        const auto figures = [](const std::string& reply) {
            std::smatch m;
            const bool read = std::regex_search(reply, m, std::regex("\r\n\r\n(\\d+)\\|(\\d+)\\|(\\d)\\|([^\r]*)\r\n"));
            EXPECT_TRUE(read) << reply;
            return read ? std::vector<std::string>{m[1].str(), m[2].str(), m[3].str(), m[4].str()}
                        : std::vector<std::string>(4);
        };
        // What was found before the call, at once.
        const std::vector<std::string> during = figures(page(0, "statusdata", std::chrono::seconds(12)));
        EXPECT_EQ(during[2], "0") << "still searching";
        const std::string found = during[1];
        EXPECT_NE(found, "0") << "the first name's listings";
        page(0, "mainhtm", std::chrono::seconds(12));
        for (const std::string name : {"mainhtm", "statusdata"})
            page(1, name, std::chrono::seconds(2));

        // The search ends once the call has missed its deadline.
        std::vector<std::string> done;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        for (;;) {
            done = figures(page(0, "statusdata", std::chrono::seconds(12)));
            if (done[2] == "1" || std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(done[2], "1") << "the search ended";
        EXPECT_EQ(done[1], found) << "what it had found, no more";
        EXPECT_EQ(done[3].rfind(unanswered, 0), 0u) << done[3];
        const std::string results = page(0, "resulthtm", std::chrono::seconds(5));
        EXPECT_NE(results.find("1/"), std::string::npos) << results;
        EXPECT_NE(results.find("<script>alert('" + unanswered), std::string::npos) << results;
        EXPECT_EQ(relay.requests(), asked) << "the server left alone was asked";
        stop();
    }
}

// The program's stop logs its users out, and each logout synchronises the
// user's lists with the listings server: whatever that server does, the
// stop ends well within the thirty seconds a supervisor waits before it
// kills the program.
TEST_F(ServiceListingsPeer, TheStopWithUsersLoggedInEndsSoonWhateverTheServerDoes)
{
    for (const brm::badrdb_e kind : {brm::badrdb_e::silent, brm::badrdb_e::half, brm::badrdb_e::slow}) {
        SCOPED_TRACE(brm::nameof(kind));
        clearlog();
        brm::badrdbpeer_t peer(kind);
        ASSERT_TRUE(peer.ok());
        start(peer.port());
        std::vector<std::string> cookies;
        ASSERT_NO_FATAL_FAILURE(newusers(cookies, 3, 60000));
        const auto stopping = std::chrono::steady_clock::now();
        brm::asthread([&] { EXPECT_TRUE(service->control(brm::ctl_stop, false)); });
        EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(15));
        // Each logout had ended, the user's data saved, before the stop did:
        // none of the sessions was left running.
        EXPECT_EQ(daylog().find("Failed to stop session"), std::string::npos) << "a logout still under way";
        service.reset();
    }
}

// A server ends once its machine has been quiet for half an hour: its users'
// sessions are let go, their logouts one after another, here behind a
// listings server that holds the first one's synchronisation past its
// wait. Only the program's stop cuts the listings client's calls: once the
// server answers again (and its time left alone is over), every user's
// calls reach it.
TEST_F(ServiceListingsEnd, AServerEndedByItsQuietTimeLeavesTheListingsCallsToEveryUser)
{
    ASSERT_NO_FATAL_FAILURE(serve());
    for (const char* user : {"ann", "bob"})
        ASSERT_FALSE(loggedin(user).empty()) << user << daylog();
    server->setfault({dirdb::rdbtest::rf_hold, dirdb::rdb_synch});
    clock.advance(std::chrono::minutes(31));
    // Whatever wakes the server after the quiet time ends it; the
    // connection itself is left to the service.
    nudge();
    ASSERT_TRUE(server->awaitheld(20000)) << "a logout synchronises its user's lists";
    // The server the nudge reached may start and end first: the wait is
    // for the users' own.
    EXPECT_TRUE(awaitlog("Http server exited...1\r\n", std::chrono::seconds(60))) << daylog();
    server->release();
    // Their sessions have ended, their stores closed.
    for (const char* user : {"ann", "bob"})
        EXPECT_FALSE(loggedin(user, false).empty()) << user << daylog();
    // The client's clock moves past the two minutes a server that let a
    // deadline pass is left alone.
    struct clockhand_s : dirdb::rdbclient_t {
        static void move(const brm::period_t& p) { (getrdbc().*(&clockhand_s::passtime))(p); }
    };
    clockhand_s::move(brm::period_t(3, brm::iv_minute));
    const std::string cay = loggedin("cay");
    ASSERT_FALSE(cay.empty()) << daylog();
    const std::string answer = post(cay, "enquiry", "name=Cay&email=cay%40x.ca&subject=lists&comment=more", 30000);
    EXPECT_NE(answer.find(dirdb::rdbtest::rdbenquiryreply), std::string::npos) << answer.substr(0, 600);
}

} // namespace
} // namespace tolvane
