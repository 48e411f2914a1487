// Tests of the call and sound commands through the session's own thread,
// with the user's phone client on a simulated modem whose log shows every
// dial, hold, codec, gain and drop: one call at a time on the records of
// the list and their "SD" and "ED" reports, sounds during a call, quick
// dial and the keys it may store, gains, and the broadcast panel's form
// and actions.
#include "tolvane/session.h"

#include "support/bytestreak.h"
#include "support/sessionpages.h"

#include "brumel/core/adtpai.h"
#include "brumel/core/adttup.h"
#include "brumel/web/netmim.h"
#include "libdirdb/dbahlp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolvane {
namespace {

using namespace usertest;
using brm::countof;

const PageFixture::pairs_t callsite = {
    {"dhtml/result.htm", "page=[{pageno}]\r\nlinenote=[{linenote}]\r\n[(rows)]\r\n"},
    {"dhtml/busydata.htm", "isbusy=[{isbusy}]\r\nonhold=[{onhold}]\r\ndevice=[{device}]\r\nlooking=[{looking}]\r\n"
                           "incall=[{incall}]\r\ncallnote=[{callnote}]\r\n"},
    {"dhtml/report.htm", "detail=[(detail)]\r\n"},
    {"dhtml/statusdata.htm", "done=[{done}]\r\n"},
    {"dhtml/wait.htm", "WAIT\r\n"},
    {"dhtml/main.htm", "device=[{device}]\r\n"},
};

// The dial of a number as it reaches the modem, and the drop of a call.
std::string dialof(const std::string& number) { return "ATD" + number + "\r"; }
const std::string dropcmd = "AT+VLS=0\r";

// The refusals of a call without a line.
const std::string nomodem = "No modem is ready: calls cannot be placed.";
const std::string looking = "The modem is still being looked for: the call can be placed once the main frame shows its line.";
const std::string heldelsewhere = "The modem is in use by another session: the call can be placed once it is free.";
// The main frame's line meanwhile.
const std::string lookingline = "NO LINE - still being looked for: calls can be placed once it is found";

const std::vector<std::string> numbers = {"6132345670", "6132345672", "6132345674"};

class SessionCalls : public PageFixture {
protected:
    void SetUp() override
    {
        PageFixture::SetUp();
        usephone();
        site(callsite);
    }
    void TearDown() override
    {
        endother();
        PageFixture::TearDown();
    }
    brm::modemsim_t& sim() { return lines->sim(0); }

    // The settings with item "yieldidle" of entry "ldev": the seconds a
    // session with the line and no call has to be without a request before
    // it gives the line to another that asks.
    void yieldidle(unsigned seconds)
    {
        const std::string head = "section main\r\n{\r\n";
        for (const char* file : {"tolvane.cfg", "base/tolvane.cfg"}) {
            std::string settings = dir.read(file);
            ASSERT_EQ(settings.rfind(head, 0), 0u) << settings;
            settings.insert(head.size(), "   entry ldev\r\n   {\r\n      ndevs=4&yieldidle=" + std::to_string(seconds) +
                                             "\r\n   }\r\n");
            dir.write(file, settings);
        }
    }
    // The settings of the test as a login is given them.
    brm::config_t settings()
    {
        brm::config_t cfg;
        cfg.reset();
        EXPECT_TRUE(cfg.loadfrom(fileat("tolvane.cfg")));
        return cfg;
    }
    // The line looked for as a login looks for it, whatever it finds.
    static void seekphone(user_t& user)
    {
        user.setdevinfo(4, text(""));
        brm::cgienv_t form;
        form.includename(text("dlongd"));
        form.includename(text("dlocal"));
        ASSERT_TRUE(user.applysettings(form));
        ASSERT_TRUE(awaitfor([&] { return !user.islooking(); }));
    }
    // Polls cond until it holds or 30 seconds have gone; whether it holds.
    static bool awaitfor(const std::function<bool()>& cond)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!cond()) {
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // The line the busy data of the session served now tells.
    std::string device() { return fieldsof(get("busydhtm"))["device"]; }
    // Beside the modem on port 0, one on port 1 that shows a line and never
    // answers: its probe takes the scan's whole wait, as a serial port with
    // nothing behind it does.
    void withmuteport()
    {
        lines.reset();
        lines = std::make_unique<brm::phonelines_t>(std::initializer_list<xword_t>{0, 1});
        ASSERT_TRUE(lines->ok());
        lines->sim(0).setscenario(brm::modemsim_t::sc_answered);
        brm::modemsim_t::faults_t mute;
        mute.mute = true;
        lines->sim(1).setfaults(mute);
    }

    // Another session, of "bob", logged in on the settings with the numbers
    // as its current list and the line looked for as a login looks for it;
    // its thread runs, and the host serves it once given it (serveother).
    void beginother(const std::vector<std::string>& list)
    {
        endother();
        std::vector<std::string> keys;
        for (size_t i = 0; i < list.size(); ++i)
            keys.push_back("B" + std::to_string(i) + "#" + list[i]);
        brm::asthread([&] {
            const brm::config_t cfg = settings();
            other = std::make_unique<session_t>(cfg);
            ASSERT_TRUE(other->startsession());
            other->setstate(session_t::st_seen | session_t::st_loggedin, true);
            loginreq_t login = request(!otherregistered, "bob", "", "pw1");
            login.config = cfg;
            ASSERT_TRUE(other->getuser().login(login));
            seekphone(other->getuser());
            ASSERT_TRUE(other->getuser().getcallback().notify(oc_givelists, rvalue_t(listsof(keys))));
            ASSERT_TRUE(other->control(brm::ctl_start, false));
        });
        otherregistered = true;
    }
    bool otherline()
    {
        bool has = false;
        brm::asthread([&] { has = other->getuser().hassupdev(); });
        return has;
    }
    void serveother(bool on) { host->setsession(on ? other.get() : served.get()); }
    // The other session begun on the numbers with the line, served, and its
    // call of the first number placed and dialled; it is still served after.
    testing::AssertionResult othercalls()
    {
        beginother(numbers);
        if (!otherline())
            return testing::AssertionFailure() << "the other session has no line";
        serveother(true);
        sim().clearlog();
        const int status = statusof(get("makecall?id=0"));
        if (status != 200)
            return testing::AssertionFailure() << "the call was answered " << status;
        if (!sim().awaitlog(dialof(numbers[0]), 15000))
            return testing::AssertionFailure() << "nothing dialled: " << sim().log();
        return testing::AssertionSuccess();
    }
    // The other session ended as a logout ends it, its modem given up.
    void endother()
    {
        if (!other)
            return;
        if (host)
            host->setsession(served.get());
        brm::asthread([&] {
            other->cancelqueue();
            other->control(brm::ctl_stop, false);
            other->join();
            other.reset();
        });
    }

    // A session of a user whose phone client took the modem and whose
    // current list holds the numbers; gains are the line's gains then.
    void withcalls(const std::vector<std::string>& numbers, bool phone = true)
    {
        std::vector<std::string> keys;
        for (size_t i = 0; i < numbers.size(); ++i)
            keys.push_back("R" + std::to_string(i) + "#" + numbers[i]);
        begin("ann", !registered, [&](user_t& user) {
            if (phone)
                takephone(user);
            ASSERT_TRUE(user.getcallback().notify(oc_givelists, rvalue_t(listsof(keys))));
            user.getvolume(gains);
            if (!registered)
                user.newrecordid();
            counter = plain(user.getconfigstr(text("ndnc")));
        });
        registered = true;
    }
    // After the session: the user logged in again on its own.
    void afterwards(const std::function<void(user_t&)>& check)
    {
        stop();
        brm::asthread([&] {
            user_t user;
            ASSERT_TRUE(user.login(request(false, "ann", "", "pw1")));
            check(user);
            user.logout();
        });
    }
    // The call reports of the session, oldest first: code and number.
    std::vector<std::string> reports()
    {
        std::vector<std::string> out;
        afterwards([&](user_t& user) {
            brm::variant_t list;
            ASSERT_TRUE(user.findreports(text(""), brm::cgienv_t(), brm::date_t(2000, 1, 1), brm::date_t(2100, 1, 1),
                                         false, list));
            for (xword_t i = 1; i < list.getcount(); i += 2) {
                brm::pair_t entry;
                brm::string_t code;
                brm::tuple_t record;
                ASSERT_TRUE(list.getvalueat(i, lvalue_t(entry), true));
                ASSERT_TRUE(entry.getheadval(lvalue_t(code), true) && entry.gettailval(lvalue_t(record), true));
                brm::string_t phone;
                record.geteltat(10, lvalue_t(phone), true);
                out.push_back(plain(code) + " " + plain(phone));
            }
        });
        return out;
    }
    // The report rows logged since the count seen, which it moves on.
    std::vector<std::string> reportssince(size_t& seen)
    {
        const std::vector<std::string> all = reports();
        const size_t from = std::min(seen, all.size());
        seen = all.size();
        return std::vector<std::string>(all.begin() + std::ptrdiff_t(from), all.end());
    }
    // A call on the number ended: the drop reached the modem, and the
    // reports logged since the count seen (moved on) are its start and its
    // end, once each. A minute then passes before the next call, idle.
    testing::AssertionResult endlogged(size_t& seen, const std::string& number)
    {
        testing::AssertionResult out = testing::AssertionSuccess();
        if (!sim().awaitlog(dropcmd, 15000))
            out = testing::AssertionFailure() << "no drop: " << sim().log() << "\n";
        const std::vector<std::string> logged = reportssince(seen), wanted = {"SD " + number, "ED " + number};
        if (logged != wanted)
            out = testing::AssertionFailure() << out.message() << "reports " << testing::PrintToString(logged)
                                              << ", not " << testing::PrintToString(wanted);
        clock.advance(std::chrono::seconds(60));
        return out;
    }
    // The time card of the user that a new session's report page shows
    // holds each of the lines.
    testing::AssertionResult timecardshows(const std::vector<std::string>& lines)
    {
        withcalls(numbers);
        const std::string detail = fieldsof(post("findreport", {{"period", "10"}, {"suser", "ann"}}))["detail"];
        std::string missing;
        for (const std::string& line : lines)
            if (detail.find(line) == std::string::npos)
                missing += "\"" + line + "\" ";
        if (missing.empty())
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << missing << "not in " << detail;
    }
    // The busy data page's "onhold" of a reply.
    static std::string onhold(const std::string& reply) { return fieldsof(reply)["onhold"]; }

    dialer::telvol_t gains;
    // The record counter when the session began.
    std::string counter;
    bool registered = false;
    std::unique_ptr<session_t> other;
    bool otherregistered = false;
};

// The start tags of a row with a call running on it and of one whose call
// was ended.
const std::string running = "BGCOLOR=\"#FFFF66\"";
const std::string ended = "BGCOLOR=\"#66CCFF\"";

// Each scenario is a session of its own: its first call is the one the
// modem sees dialled.
TEST_F(SessionCalls, OneCallAtATimeWithItsReports)
{
    struct step_s {
        std::vector<std::string> request;
        int status;
        std::string highlight;
        std::string awaited;
    };
    struct scenario_s {
        const char* why;
        std::vector<step_s> steps;
        std::vector<std::string> reports;
    };
    const step_s first = {{"makecall?id=0"}, 200, running, dialof(numbers[0])};
    const scenario_s scenarios[] = {
        {"the same record twice, then another one",
         {first, {{"makecall?id=0"}, 200, running, ""}, {{"makecall?id=2"}, 200, running, dropcmd}},
         {"SD " + numbers[0], "ED " + numbers[0], "SD " + numbers[1], "ED " + numbers[1]}},
        {"ended from the result page, twice",
         {first, {{"browsectl", "--data-raw", "hangup=1"}, 200, ended, dropcmd},
          {{"browsectl", "--data-raw", "hangup=1"}, 200, ended, ""}},
         {"SD " + numbers[0], "ED " + numbers[0]}},
        {"no record to call",
         {{{"makecall?id=1"}, 204, "", ""}, {{"makecall?id=5"}, 204, "", ""}, {{"makecall"}, 400, "", ""}},
         {}},
        {"placed and ended from the record page",
         {{{"calldrop", "--data-raw", "makecall=1&callid=4"}, 204, "", dialof(numbers[2])},
          {{"calldrop", "--data-raw", "hangup=1"}, 204, "", dropcmd}},
         {"SD " + numbers[2], "ED " + numbers[2]}},
        {"deferred, ended by the session's end",
         {{{"defercall", "--data-raw", "deferid=2"}, 204, "", dialof(numbers[1])}},
         {"SD " + numbers[1], "ED " + numbers[1]}},
    };
    size_t seen = 0;
    for (const scenario_s& sc : scenarios) {
        SCOPED_TRACE(sc.why);
        withcalls(numbers);
        for (const step_s& s : sc.steps) {
            SCOPED_TRACE(s.request[0]);
            sim().clearlog();
            const std::vector<std::string> extra(s.request.begin() + 1, s.request.end());
            const std::string reply = curl(s.request[0], extra);
            EXPECT_EQ(statusof(reply), s.status) << reply;
            if (s.status == 200) {
                EXPECT_EQ(countof(reply, "BGCOLOR"), 1u) << reply;
                EXPECT_NE(reply.find(s.highlight), std::string::npos) << reply;
            }
            if (!s.awaited.empty()) {
                EXPECT_TRUE(sim().awaitlog(s.awaited, 15000)) << sim().log();
            }
        }
        const std::vector<std::string> all = reports();
        ASSERT_GE(all.size(), seen);
        EXPECT_EQ(std::vector<std::string>(all.begin() + std::ptrdiff_t(seen), all.end()), sc.reports);
        seen = all.size();
    }
}

// A call that cannot be placed says why where it was asked: the result
// page with an alert, the record page's line frame with a notice. Without a
// modem no call is placed; with one a blocked record is not called. An
// index that names no record is still answered 204.
TEST_F(SessionCalls, ACallThatCannotBePlacedSaysWhy)
{
    const std::string blocked = "This record is blocked or not in service: it is not called.";
    struct row_s {
        const char* why;
        bool phone;
        bool block;
        std::string notice;
    } rows[] = {{"no modem", false, false, nomodem}, {"a blocked record", true, true, blocked}};
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.why);
        withcalls(numbers, r.phone);
        if (r.block) {
            ASSERT_EQ(statusof(get("blockhtm?id=0")), 200);
        }
        sim().clearlog();
        const std::string result = get("makecall?id=0");
        EXPECT_EQ(statusof(result), 200) << result;
        EXPECT_NE(result.find("<script>alert('" + r.notice + "')"), std::string::npos) << result;
        for (const auto& [command, form] : {std::pair<const char*, const char*>{"saverecord", "recid=0&makecall=1"},
                                            {"defercall", "deferid=0"}}) {
            SCOPED_TRACE(command);
            const std::string reply = curl(command, {"--data-raw", form});
            EXPECT_EQ(statusof(reply), 200) << reply;
            EXPECT_EQ(fieldsof(reply)["callnote"], r.notice) << reply;
        }
        EXPECT_EQ(statusof(get("makecall?id=5")), 204) << "no record there";
        EXPECT_EQ(sim().log().find("ATD"), std::string::npos) << sim().log();
    }
}

// The line frame's data tells the line once it is known, and whether the
// modem is still being looked for.
TEST_F(SessionCalls, TheBusyDataTellsTheLine)
{
    const struct {
        bool phone;
        const char* device;
    } rows[] = {{false, "NO LINE"}, {true, "LINE #0"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.device);
        withcalls(numbers, r.phone);
        const auto fields = fieldsof(get("busydhtm"));
        EXPECT_EQ(fields.at("device").rfind(r.device, 0), 0u) << fields.at("device");
        EXPECT_EQ(fields.at("looking"), "0");
        EXPECT_EQ(fields.at("incall"), "0");
    }
    // A call running is told, so that the browser showing it keeps asking.
    sim().clearlog();
    ASSERT_EQ(statusof(get("makecall?id=0")), 200);
    ASSERT_TRUE(sim().awaitlog(dialof(numbers[0]), 15000)) << sim().log();
    EXPECT_EQ(fieldsof(get("busydhtm"))["incall"], "1");
    ASSERT_EQ(statusof(curl("browsectl", {"--data-raw", "hangup=1"})), 200);
    ASSERT_TRUE(sim().awaitlog(dropcmd, 15000)) << sim().log();
    clock.advance(std::chrono::milliseconds(phoneclient_t::dropwait));
    EXPECT_TRUE(awaitfor([&] { return fieldsof(get("busydhtm"))["incall"] == "0"; }));
}

// While the modem is looked for the line frame's data says so, and a call
// asked for meanwhile is refused with that reason, not as one without a
// modem; once the scan has ended the data says so too.
TEST_F(SessionCalls, WhileTheModemIsLookedForTheDataAndTheCallSaySo)
{
    // A modem that never answers holds the scan for the whole wait of its
    // start.
    brm::modemsim_t::faults_t mute;
    mute.mute = true;
    sim().setfaults(mute);
    // A call waits less than the scan takes.
    phoneclient_t::setcallwait(200);
    const std::shared_ptr<void> restore(nullptr, [](void*) { phoneclient_t::setcallwait(0); });
    withcalls(numbers, false);
    brm::asthread([&] {
        user_t& user = served->getuser();
        user.setdevinfo(4, text(""));
        ASSERT_TRUE(user.applysettings(brm::cgienv_t()));
    });
    auto fields = fieldsof(get("busydhtm"));
    EXPECT_EQ(fields["looking"], "1");
    // The main frame's line says what the results page says.
    EXPECT_EQ(fields["device"], lookingline);
    const std::string result = get("makecall?id=0");
    EXPECT_NE(result.find("<script>alert('" + looking + "')"), std::string::npos) << result;
    EXPECT_EQ(fieldsof(result)["linenote"], looking) << "the results page's status says the same";
    EXPECT_EQ(fieldsof(curl("defercall", {"--data-raw", "deferid=0"}))["callnote"], looking);
    EXPECT_TRUE(awaitfor([&] { return fieldsof(get("busydhtm"))["looking"] == "0"; }));
    EXPECT_EQ(fieldsof(get("busydhtm"))["device"], "NO LINE") << "the scan is over: nothing is looked for";
    EXPECT_EQ(sim().log().find("ATD"), std::string::npos) << sim().log();
}

// However a call ends (the logout, a login of the same user from another
// browser, the reap of the session or the program's stop) its end is logged
// once, when it ended; the time card then counts each call's own talk time
// and the gaps between calls as idle.
TEST_F(SessionCalls, EveryWayACallEndsLogsItsEnd)
{
    const struct {
        const char* why;
        std::function<void()> end;
    } ways[] = {
        {"the logout", [&] { EXPECT_EQ(statusof(post("quit", {{"quit", "1"}})), 302); }},
        {"a login from another browser",
         [&] {
             brm::asthread([&] {
                 session_t taker(settings());
                 taker.setcookie(text("00000001000000B2"));
                 EXPECT_TRUE(taker.takestore(request(false, "ann", "", "pw1")));
             });
         }},
        {"the reap",
         [&] {
             host->setsession(nullptr);
             brm::asthread([&] {
                 served->cancelqueue();
                 served->control(brm::ctl_kill, false);
                 served->join();
             });
         }},
        {"the program's stop", [&] { end(); }},
    };
    size_t seen = 0;
    for (const auto& w : ways) {
        SCOPED_TRACE(w.why);
        withcalls(numbers);
        brm::asthread([&] {
            served->setcookie(text("00000001000000A1"));
            served->holdstore(request(false, "ann", "", "pw1"));
        });
        sim().clearlog();
        ASSERT_EQ(statusof(get("makecall?id=2")), 200);
        ASSERT_TRUE(sim().awaitlog(dialof(numbers[1]), 15000)) << sim().log();
        clock.advance(std::chrono::seconds(3));
        w.end();
        EXPECT_TRUE(endlogged(seen, numbers[1]));
    }
    EXPECT_TRUE(timecardshows({"Total Calls: 4&nbsp;", "Talk Time: 12 secs </TD>", "Idle Time: 3 mins </TD>"}));
}

// A call keeps the record it called until it ends, whatever the list does
// meanwhile: cleared, back to its base, pinned, searched anew, a basket
// loaded, a file imported or the record called edited. Its end is logged once, when the user hangs
// up, and the time card counts its talk time. Settings sent again during a
// call end it there, and its end is logged then, not at the next hang-up.
TEST_F(SessionCalls, ACallsEndIsLoggedWhateverItsListDoes)
{
    // "Clear list" shows the emptied list, "Restart" the base list again.
    const auto browse = [this](const char* action, int status) {
        return [this, action, status] { EXPECT_EQ(statusof(post("browsectl", {{action, "1"}})), status); };
    };
    const pairs_t settings = {{"firstname", "Ann"}, {"npanxx", "905270"}, {"ldprefix", "1"},
                              {"dlongd", "on"},     {"dlocal", "on"},      {"bias", "0"}};
    // A session under way: its start-up form taken, its main page shown
    // (after the wait page), the line found again. A distant number is then
    // dialled with its prefix.
    const auto underway = [&] {
        ASSERT_EQ(location(post("startup", settings)), pages() + "mainindex.htm");
        ASSERT_EQ(bodyof(get("mainhtm")), "WAIT\r\n");
        ASSERT_EQ(statusof(get("mainhtm")), 200);
        ASSERT_TRUE(awaitfor([&] { return device().rfind("LINE #0", 0) == 0; })) << device();
    };
    const struct {
        const char* why;
        std::function<void()> change;
        bool endsthecall;
    } cases[] = {
        {"Clear list", browse("clearlist", 200), false},
        {"Restart", browse("defilter", 302), false},
        {"pinned", [&] { EXPECT_EQ(statusof(get("pinhtm")), 302); }, false},
        {"a search",
         [&] {
             EXPECT_EQ(statusof(post("search", {{"limit", "5"}, {"npa", ""}})), 302);
             EXPECT_TRUE(awaitfor([&] { return fieldsof(get("statusdata"))["done"] == "1"; }));
         },
         false},
        {"a basket loaded",
         [&] { EXPECT_EQ(statusof(post("dobasket", {{"basket", "all"}, {"load", "Load"}})), 200); }, false},
        {"a file imported",
         [&] {
             const std::string imported =
                 curl("doimport", {"-F", "passphrase=pp", "-F", "filename=@" + dir.at("list.dat")});
             EXPECT_EQ(statusof(imported), 200) << imported;
             EXPECT_EQ(imported.find("<script>"), std::string::npos) << imported;
             EXPECT_EQ(imported.find("BGCOLOR"), std::string::npos) << "a new list: nothing highlighted\n" << imported;
         },
         false},
        {"the record called edited",
         [&] {
             post("saverecord", {{"recid", "2"}, {"fullname", "R1"}, {"phone", "6132345699"}, {"saverec", "1"}});
             EXPECT_NE(get("resulthtm").find("6132345699"), std::string::npos) << "the list holds the edit";
         },
         false},
        {"the settings sent again",
         [&] { EXPECT_EQ(location(post("startup", settings)), pages() + "mainindex.htm"); }, true},
    };
    size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        withcalls(numbers);
        // The basket loaded and the file imported hold the list.
        ASSERT_EQ(statusof(post("dobasket", {{"basket", "all"}, {"update", "Update"}})), 200);
        dir.write("list.dat", bodyof(post("doexport", {{"filename", "list.dat"}, {"passphrase", "pp"}})));
        if (c.endsthecall)
            underway();
        sim().clearlog();
        ASSERT_EQ(statusof(get("makecall?id=2")), 200);
        ASSERT_TRUE(sim().awaitlog(dialof((c.endsthecall ? "1" : "") + numbers[1]), 15000)) << sim().log();
        clock.advance(std::chrono::seconds(3));
        c.change();
        if (c.endsthecall) {
            EXPECT_TRUE(sim().awaitlog(dropcmd, 15000)) << sim().log();
            // The line is looked for anew: the hang-up finds it again.
            EXPECT_TRUE(awaitfor([&] { return device().rfind("LINE #0", 0) == 0; })) << device();
        } else {
            EXPECT_EQ(sim().log().find(dropcmd), std::string::npos) << "the call goes on: " << sim().log();
        }
        clock.advance(std::chrono::seconds(2));
        EXPECT_EQ(statusof(post("browsectl", {{"hangup", "1"}})), 200);
        EXPECT_TRUE(endlogged(seen, numbers[1]));
    }
    // Seven calls of 5 seconds and one of 3.
    EXPECT_TRUE(timecardshows({"Total Calls: 8&nbsp;", "Talk Time: 38 secs </TD>"}));
}

// While another session's call holds the modem, its browser there, a call
// asked for is refused because the modem is in use, and the main frame's
// line and the results page's status say the same, call after call;
// nothing is dialled and the other's call goes on.
TEST_F(SessionCalls, WhileAnotherSessionsCallHoldsTheModemEveryPageSaysSo)
{
    withmuteport();
    ASSERT_TRUE(othercalls());
    serveother(false);
    withcalls({"6132345676"}, false);
    brm::asthread([&] { seekphone(served->getuser()); });
    // The login's scan probed the mute port; a call's asks the holder first.
    lines->sim(1).clearlog();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The other's browser asks during its call.
        serveother(true);
        ASSERT_EQ(statusof(get("busydhtm")), 200);
        serveother(false);
        const std::string refused = get("makecall?id=0");
        EXPECT_NE(refused.find("<script>alert('" + heldelsewhere + "')"), std::string::npos) << refused;
        EXPECT_EQ(fieldsof(refused)["linenote"], heldelsewhere);
        EXPECT_NE(device().find("NO LINE - in use by another session"), std::string::npos) << device();
        EXPECT_EQ(fieldsof(curl("defercall", {"--data-raw", "deferid=0"}))["callnote"], heldelsewhere);
    }
    EXPECT_EQ(sim().log().find(dialof("6132345676")), std::string::npos) << sim().log();
    EXPECT_EQ(sim().log().find(dropcmd), std::string::npos) << "the other's call goes on: " << sim().log();
    EXPECT_EQ(lines->sim(1).log(), "") << "the holder kept its port: nothing is probed";
}

// Once the session holding the modem has asked nothing for its bound, the
// first call another asks for is placed, the page waiting for the port the
// holder gave up, and the holder's line then says another session has it.
TEST_F(SessionCalls, TheFirstCallPastTheHoldersBoundIsPlaced)
{
    withmuteport();
    yieldidle(20);
    ASSERT_TRUE(othercalls());
    ASSERT_EQ(statusof(curl("browsectl", {"--data-raw", "hangup=1"})), 200);
    ASSERT_TRUE(sim().awaitlog(dropcmd, 15000)) << sim().log();
    clock.advance(std::chrono::milliseconds(phoneclient_t::dropwait));
    ASSERT_TRUE(awaitfor([&] { return (other->getuser().getphone().getflags() & phoneclient_t::f_call) == 0; }));
    ASSERT_EQ(statusof(get("busydhtm")), 200);
    serveother(false);
    withcalls({"6132345676"}, false);
    brm::asthread([&] { seekphone(served->getuser()); });
    EXPECT_NE(device().find("in use by another session"), std::string::npos) << device();

    clock.advance(std::chrono::seconds(21));
    sim().clearlog();
    lines->sim(1).clearlog();
    const std::string placed = get("makecall?id=0");
    EXPECT_EQ(statusof(placed), 200);
    EXPECT_EQ(placed.find("<script>alert("), std::string::npos) << placed;
    EXPECT_EQ(fieldsof(placed)["linenote"], "");
    EXPECT_TRUE(sim().awaitlog(dialof("6132345676"), 15000)) << sim().log();
    EXPECT_EQ(device().rfind("LINE #0", 0), 0u) << device();
    EXPECT_EQ(lines->sim(1).log(), "") << "only the port given up is probed";
    serveother(true);
    EXPECT_NE(device().find("NO LINE - in use by another session"), std::string::npos) << device();
    serveother(false);
}

// However short the bound is set, a browser showing a call asks often
// enough that one missing a beat keeps its call when another session asks
// for the line.
TEST_F(SessionCalls, AtTheLeastBoundABrowserThatMissesABeatKeepsItsCall)
{
    yieldidle(1);
    ASSERT_TRUE(othercalls());
    const xword_t beat = other->getuser().getcallbeat();
    ASSERT_EQ(statusof(get("busydhtm")), 200);
    serveother(false);
    clock.advance(std::chrono::milliseconds(2 * beat));
    withcalls({"6132345676"}, false);
    brm::asthread([&] { seekphone(served->getuser()); });
    EXPECT_FALSE(other->yieldasked()) << "asked to end " << 2 * beat << " ms after its browser's last ask";
    EXPECT_NE(device().find("in use by another session"), std::string::npos) << device();
    EXPECT_EQ(sim().log().find(dropcmd), std::string::npos) << sim().log();
}

// A session that found the modem held by another says so, and looks for it
// again when its user asks for a call: once the other session has let it
// go, the call is placed.
TEST_F(SessionCalls, ALineFreedIsTakenAtTheNextCall)
{
    beginother(numbers);
    ASSERT_TRUE(otherline());
    withcalls(numbers, false);
    brm::asthread([&] { seekphone(served->getuser()); });
    const std::string held = device();
    EXPECT_EQ(held.rfind("NO LINE", 0), 0u) << held;
    EXPECT_NE(held.find("in use by another session"), std::string::npos) << held;
    sim().clearlog();
    const std::string refused = get("makecall?id=0");
    EXPECT_NE(refused.find("<script>alert('" + heldelsewhere + "')"), std::string::npos) << refused;

    endother();
    // The call asked for looks for the line; once it is shown the call goes.
    sim().clearlog();
    get("makecall?id=0");
    EXPECT_TRUE(awaitfor([&] { return device().rfind("LINE #0", 0) == 0; })) << device();
    EXPECT_EQ(statusof(get("makecall?id=0")), 200);
    EXPECT_TRUE(sim().awaitlog(dialof(numbers[0]), 15000)) << sim().log();
}

// A session that holds the modem without a call and has had no request for
// longer than its bound gives it to another session that asks, and takes it
// back at its own next call once it is free; a session asked for a page
// within the bound keeps it. A session in a call keeps it too, its call
// going on, but when it has had no request for the bound (its browser,
// which asks now and then during a call, is gone) it is asked to end, and
// a request served since takes that back.
TEST_F(SessionCalls, AnIdleSessionGivesTheLineToAnotherThatAsks)
{
    enum call_e { nocall, hungup, incall };
    const struct {
        const char* why;
        unsigned bound; // 0: the default
        call_e call;
        bool gives;
        bool asksend;
        unsigned idle = 4; // seconds
        // Its main frame asks for the line on its own meanwhile.
        bool watched = false;
    } cases[] = {
        {"idle past its bound", 3, nocall, true, false},
        {"idle past its bound after a call it ended", 3, hungup, true, false},
        {"idle past its bound in a call", 3, incall, false, true},
        {"asked for a page within its bound", 0, nocall, false, false},
        {"asked for a page within its bound in a call", 0, incall, false, false},
        {"idle for minutes, within the default bound", 0, nocall, false, false, 240},
        {"idle past its bound, its main frame watching the line", 3, nocall, true, false, 4, true},
        {"idle past its bound in a call, its main frame watching the line", 3, incall, false, true, 4, true},
    };
    const std::string shipped = dir.read("tolvane.cfg"), basecopy = dir.read("base/tolvane.cfg");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        dir.write("tolvane.cfg", shipped);
        dir.write("base/tolvane.cfg", basecopy);
        if (c.bound != 0)
            yieldidle(c.bound);
        beginother(numbers);
        ASSERT_TRUE(otherline());
        serveother(true);
        sim().clearlog();
        if (c.call != nocall) {
            ASSERT_EQ(statusof(get("makecall?id=0")), 200);
            ASSERT_TRUE(sim().awaitlog(dialof(numbers[0]), 15000)) << sim().log();
        }
        if (c.call == hungup) {
            ASSERT_EQ(statusof(curl("browsectl", {"--data-raw", "hangup=1"})), 200);
            ASSERT_TRUE(sim().awaitlog(dropcmd, 15000)) << sim().log();
            sim().clearlog();
            // The end of the call lets the device run the drop, at most its
            // wait on the clock.
            clock.advance(std::chrono::milliseconds(phoneclient_t::dropwait));
            ASSERT_TRUE(awaitfor([&] { return (other->getuser().getphone().getflags() & phoneclient_t::f_call) == 0; }));
        }
        ASSERT_EQ(statusof(get("busydhtm")), 200);
        serveother(false);
        clock.advance(std::chrono::seconds(c.idle));
        if (c.watched) {
            serveother(true);
            EXPECT_EQ(fieldsof(get("busydhtm?watch=line"))["device"].rfind("LINE #0", 0), 0u);
            serveother(false);
        }

        withcalls({"6132345676"}, false);
        brm::asthread([&] { seekphone(served->getuser()); });
        const std::string line = device();
        EXPECT_EQ(line.rfind(c.gives ? "LINE #0" : "NO LINE", 0), 0u) << line;
        if (c.gives) {
            ASSERT_EQ(statusof(get("makecall?id=0")), 200);
            EXPECT_TRUE(sim().awaitlog(dialof("6132345676"), 15000)) << sim().log();
            serveother(true);
            EXPECT_NE(device().find("in use by another session"), std::string::npos);
            // Back once the other has gone: the next call looks for it.
            serveother(false);
            stop();
            serveother(true);
            sim().clearlog();
            // Placed at once when the scan found the line in the moment it
            // is waited for; else asked for again once the line is shown.
            get("makecall?id=2");
            EXPECT_TRUE(awaitfor([&] { return device().rfind("LINE #0", 0) == 0; })) << device();
            EXPECT_EQ(statusof(get("makecall?id=2")), 200);
            EXPECT_TRUE(sim().awaitlog(dialof(numbers[1]), 15000)) << sim().log();
            serveother(false);
        } else {
            EXPECT_NE(line.find("in use by another session"), std::string::npos) << line;
            EXPECT_EQ(sim().log().find(dropcmd), std::string::npos) << "the other's call goes on: " << sim().log();
            EXPECT_EQ(other->yieldasked(), c.asksend);
            serveother(true);
            // The main frame's own ask is no sign of its user: the ask to
            // end stands.
            ASSERT_EQ(statusof(get("busydhtm?watch=line")), 200);
            EXPECT_EQ(other->yieldasked(), c.asksend) << "after the main frame's own ask";
            ASSERT_EQ(statusof(get("busydhtm")), 200);
            EXPECT_FALSE(other->yieldasked()) << "the browser is there";
            serveother(false);
        }
        stop();
        endother();
    }
}

TEST_F(SessionCalls, SoundsDuringACall)
{
    dir.write("sounds/MUSIC.WAV", std::string(800, '\x7F'));
    dir.write("sounds/tune.mp3", std::string(800, '\x11'));
    dir.write("sounds/tone.wav", std::string(800, '\x22'));
    dir.write("x.wav", std::string(800, '\x33'));
    withcalls(numbers);
    const auto call = [&] {
        sim().clearlog();
        ASSERT_EQ(statusof(get("makecall?id=0")), 200);
        ASSERT_TRUE(sim().awaitlog(dialof(numbers[0]), 15000)) << sim().log();
    };

    // The codec and rate of a sound reach the modem as its compression
    // method (2 is 128, 1 is 132) and rate. The line reports a hold a
    // little after the modem took it: until then a hold holds again. Each
    // file is held in a call of its own: call, hang up, call.
    const auto holduntil = [&](const char* file, const std::string& wanted) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        std::string answer;
        while (std::chrono::steady_clock::now() < deadline) {
            answer = onhold(post("playhold", {{"hold", "1"}, {"holdfile", file}}));
            if (answer == wanted)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return answer;
    };
    struct hold_s {
        const char* file;
        const char* codec;
    } holds[] = {{"MUSIC.WAV", "AT+VSM=128,8000,0,0\r"}, {"tune.mp3", "AT+VSM=132,11025,0,0\r"}};
    for (const hold_s& h : holds) {
        SCOPED_TRACE(h.file);
        call();
        sim().clearlog();
        EXPECT_EQ(onhold(post("playhold", {{"hold", "1"}, {"holdfile", h.file}})), "1");
        EXPECT_TRUE(sim().awaitlog(h.codec, 15000)) << sim().log();
        // A hold while on hold stops the sound and takes the line off hold.
        EXPECT_EQ(holduntil(h.file, "0"), "0");
        EXPECT_TRUE(sim().awaitlog("AT+VSP=1\r", 15000)) << "unheld: " << sim().log();
        EXPECT_EQ(statusof(post("calldrop", {{"hangup", "1"}})), 204);
        EXPECT_TRUE(sim().awaitlog(dropcmd, 15000)) << sim().log();
    }
    call();

    sim().clearlog();
    EXPECT_EQ(onhold(post("playhold", {{"play", "1"}, {"playfile", "../x.wav"}})), "0");
    EXPECT_EQ(sim().log().find("AT+VSM"), std::string::npos) << "a file outside the sound folder is a missing one";
    EXPECT_EQ(onhold(post("playhold", {{"play", "1"}, {"playfile", "tone.wav"}})), "0");
    const std::string tone(800, '\x22');
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (sim().voice().find(tone) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        sim().awaitvoice(sim().voice().size() + 1, 1000);
    EXPECT_NE(sim().voice().find(tone), std::string::npos) << "the sound folder's file played";
    EXPECT_EQ(sim().voice().find('\x33'), std::string::npos) << "the file outside it never was";

    const auto stopped = fieldsof(post("playhold", {{"stop", "1"}, {"play", "1"}}));
    EXPECT_EQ(stopped.at("isbusy"), "0");
    EXPECT_EQ(stopped.at("onhold"), "") << "the busy page without a hold state";
    EXPECT_EQ(statusof(post("playhold", {{"other", "1"}})), 204);
}

TEST_F(SessionCalls, GainsChangeOnlyWhereThePostDiffers)
{
    withcalls(numbers);
    const auto field = [](xword_t gain) { return std::to_string(gain); };
    const pairs_t same = {{"setvol", "1"},
                          {"rxvol", field(gains.rxgain)},
                          {"txvol", field(gains.txgain)},
                          {"micvol", field(gains.micgain)},
                          {"spkvol", field(gains.spkgain)}};
    pairs_t louder = same;
    louder[3].second = field(gains.micgain + 1);
    sim().clearlog();
    EXPECT_EQ(statusof(post("playhold", same)), 204);
    EXPECT_EQ(statusof(post("playhold", louder)), 204);
    ASSERT_TRUE(sim().awaitlog("AT+VGM=", 15000)) << sim().log();
    const std::string log = sim().log();
    EXPECT_EQ(countof(log, "AT+VG"), 1u) << "the microphone of the second post alone: " << log;
}

// A session for each case: its dial is the first call of the session.
TEST_F(SessionCalls, QuickDialStoresOnlyItsButtons)
{
    struct case_s {
        pairs_t form;
        std::string dialled;
        // A key the post names that the store did not hold before, and what
        // it holds afterwards (null: nothing); the settings and the record
        // counter are checked after every case.
        const char* key;
        const char* stored;
        const char* why;
    };
    const case_s cases[] = {
        {{{"qdialbtn", "P3"}, {"P3T", "6132345679"}}, dialof("6132345679"), "P3", "6132345679", "the posted number"},
        {{{"qdialbtn", "PA"}, {"PAT", ""}}, dialof("0"), "PA", "0", "the button's default"},
        {{{"qdialbtn", "PD"}, {"PDT", ""}}, "", "PD", "", "a button without a default dials nothing"},
        {{{"qdialbtn", "settings"}, {"settingsT", "x"}}, "", nullptr, nullptr, "not a button"},
        {{{"qdialbtn", "ndnc"}, {"ndncT", "12345678"}}, "", nullptr, nullptr, "not a button"},
        {{{"qdialbtn", "P0/../x"}, {"P0/../xT", "5"}}, "", "P0/../x", nullptr, "not a button"},
        {{{"qdialbtn", "pb"}, {"pbT", "5"}}, "", "pb", nullptr, "not a button"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.why);
        withcalls(numbers);
        ASSERT_EQ(counter.size(), 8u);
        sim().clearlog();
        EXPECT_EQ(statusof(post("qdial", c.form)), 204);
        if (!c.dialled.empty()) {
            EXPECT_TRUE(sim().awaitlog(c.dialled, 15000)) << sim().log();
        }
        EXPECT_EQ(statusof(post("calldrop", {{"hangup", "1"}})), 204);
        if (c.dialled.empty()) {
            EXPECT_EQ(sim().log().find("ATD"), std::string::npos) << sim().log();
        }
        afterwards([&](user_t& user) {
            brm::string_t number;
            if (c.key) {
                EXPECT_EQ(user.getconfig(text(c.key), lvalue_t(number)), c.stored != nullptr) << c.key;
                EXPECT_EQ(plain(number), c.stored ? c.stored : "") << c.key;
            }
            brm::cgienv_t settings;
            EXPECT_TRUE(user.getsettings(settings)) << "the settings form is still one";
            EXPECT_TRUE(settings.hasname(text("dlongd")));
            EXPECT_EQ(plain(user.getconfigstr(text("ndnc"))), counter);
        });
    }
}

TEST(SessionQuickDial, DefaultsByTheButtonsLastDigit)
{
    const std::pair<const char*, const char*> cases[] = {
        {"P0", "1"}, {"P8", "9"}, {"P9", "*"}, {"PA", "0"}, {"PB", "#"}, {"PC", ""}, {"PE", ""},
    };
    brm::asthread([&] {
        for (const auto& [button, number] : cases)
            EXPECT_EQ(plain(session_t::qdialkey(text(button))), number) << button;
    });
}

// ---- the broadcast panel

// One part of a multipart form: its name, its text and, for a file, the
// file's name.
struct part_s {
    std::string name;
    std::string value;
    std::string file;
};

std::string multipart(const std::vector<part_s>& parts)
{
    std::string body;
    for (const part_s& p : parts) {
        body += "--XyZ\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
        if (!p.file.empty())
            body += "; filename=\"" + p.file + "\"\r\nContent-Type: audio/wav";
        body += "\r\n\r\n" + p.value + "\r\n";
    }
    return body + "--XyZ--\r\n";
}

TEST(SessionBroadcastForm, LoopCountAndFileName)
{
    struct case_s {
        std::vector<part_s> parts;
        std::vector<std::pair<std::string, std::string>> pairs;
        std::vector<std::string> absent;
        const char* why;
    };
    const case_s cases[] = {
        {{{"loopcount", "0", ""}, {"playloop", "on", ""}, {"play", "1", ""}},
         {{"loopcount", "9999"}, {"play", "1"}},
         {"playloop", "stop", "recd", "audiofile"},
         "looping with no count: endless"},
        {{{"loopcount", "5", ""}, {"play", "1", ""}}, {{"loopcount", "0"}}, {}, "not looping: whatever the count"},
        {{{"loopcount", "5", ""}, {"playloop", "on", ""}}, {{"loopcount", "5"}}, {}, "looping with a count"},
        {{{"stop", "1", ""}, {"play", "1", ""}}, {{"loopcount", "0"}, {"stop", "1"}, {"play", "1"}}, {},
         "no count at all: the pair is added"},
        {{{"sds", "128", ""}, {"codec", "2", ""}, {"bitrate", "8000", ""}, {"audiofile", "RIFF", "my tune.wav"},
          {"recd", "1", ""}},
         {{"sds", "128"}, {"codec", "2"}, {"bitrate", "8000"}, {"audiofile", "my tune.wav"}, {"recd", "1"}},
         {"sdi", "sense", "compre"},
         "the file's name, not its bytes"},
    };
    brm::asthread([&] {
        for (const case_s& c : cases) {
            SCOPED_TRACE(c.why);
            brm::mime_t body;
            brm::bytestreak_t in(multipart(c.parts));
            ASSERT_TRUE(body.parse(text("multipart/form-data; boundary=XyZ"), in));
            const brm::cgienv_t form = session_t::broadcastform(body);
            for (const auto& [name, value] : c.pairs) {
                EXPECT_TRUE(form.hasname(text(name))) << name;
                EXPECT_EQ(plain(form.getvalueof(text(name))), value) << name;
            }
            for (const std::string& name : c.absent)
                EXPECT_FALSE(form.hasname(text(name))) << name;
        }
    });
}

using SessionBroadcast = SessionCalls;

TEST_F(SessionBroadcast, StopEndsTheCallPlayAndRecordAnswerNothing)
{
    withcalls(numbers);
    ASSERT_EQ(statusof(get("makecall?id=0")), 200);
    ASSERT_TRUE(sim().awaitlog(dialof(numbers[0]), 15000)) << sim().log();
    const auto send = [&](const std::vector<std::string>& parts) {
        std::vector<std::string> extra;
        for (const std::string& p : parts)
            extra.insert(extra.end(), {"-F", p});
        return curl("playrecd", extra);
    };
    struct step_s {
        std::vector<std::string> parts;
        int status;
        bool drops;
        const char* why;
    } steps[] = {
        {{"loopcount=3", "stop=1", "play=1"}, 200, true, "stop goes first and ends the call"},
        {{"stop=1"}, 200, false, "no loop count: still stopped"},
        {{"loopcount=0", "playloop=on", "play=1"}, 500, false, "no broadcast engine: the start raises"},
        {{"loopcount=0", "recd=1", "audiofile=@" + dir.at("x.wav")}, 500, false, "no broadcast engine: the start raises"},
        {{"loopcount=0", "sds=128"}, 204, false, "no action, and the session still answers"},
    };
    dir.write("x.wav", "RIFF");
    for (const step_s& s : steps) {
        SCOPED_TRACE(s.why);
        sim().clearlog();
        const std::string reply = send(s.parts);
        EXPECT_EQ(statusof(reply), s.status) << reply;
        if (s.status == 200) {
            EXPECT_EQ(fieldsof(reply)["isbusy"], "0");
        }
        EXPECT_EQ(countof(sim().log(), dropcmd), s.drops ? 1u : 0u) << sim().log();
    }
}

} // namespace
} // namespace tolvane
