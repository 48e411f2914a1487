// Tests of the phone service with simulated modems behind it: the rph
// operations answer as the local controller does on the same modem, each
// remote client claims a modem of its own and frees it when it goes, a
// recording outside the recordings folder sends nothing, and the poll
// operation keeps to its time, its cap and a stop.
#include "rphsite.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace dialer {
namespace {

using brm::text;
using clock_t_ = std::chrono::steady_clock;

// The client with its poll and step in reach.
class probecli_t : public rphclient_t {
public:
    using rphclient_t::onestep;
    using rphclient_t::polldev;
};

// The one key in the map is the home exchange itself, 613-234. So 6132345678 counts as local,
// while 2125551234 finds no key and counts as distant.
dirdb::lcadata_t ottawa()
{
    dirdb::lcadata_t c;
    c.info = text("Ottawa");
    c.npanxx = brm::strstr_t(text("613"), text("234"));
    c.exchange = brm::strstr_t(text("613"), text("234"));
    c.lcamap = brm::map_t(brm::so_ascending, brm::sq_single, 7);
    const brm::xword_t one = 1;
    c.lcamap.insert(brm::rvalue_t(brm::strstr_t(text("613"), text("234"))), brm::rvalue_t(&one, brm::tid_xword), false);
    return c;
}

// Long distance allowed with prefix 1, local numbers refused.
brm::cgienv_t rules()
{
    // With this form 2125551234 turns into 12125551234 and is accepted, while 6132345678 is
    // refused. The expected answers of the doxform steps rest on these fields.
    brm::cgienv_t form;
    form.includepair(text("ldprefix"), text("1"));
    form.includename(text("dlongd"));
    form.includename(text("usearea"));
    return form;
}

// The values keep the order given, and the operations read them by position.
brm::variant_t args(std::initializer_list<brm::rvalue_t> items)
{
    brm::variant_t v;
    for (const brm::rvalue_t& i : items)
        v.appendval(i);
    return v;
}

std::string yes(bool b) { return b ? "true" : "false"; }

// The order of the fields matters to the setgain check, which expects the text to begin with the
// hold flag and the microphone gain, "false 50 ".
std::string render(const telvol_t& v)
{
    return yes(v.onhold) + " " + std::to_string(v.micgain) + " " + std::to_string(v.spkgain) + " " +
           std::to_string(v.txgain) + " " + std::to_string(v.rxgain);
}

// The bars keep empty fields visible, so a missing prefix cannot pass for a missing postfix. The
// area map enters only through its number of keys.
std::string render(const vesklca_t& e)
{
    return brm::plain(e.glprefix) + "|" + brm::plain(e.glpostfix) + "|" + brm::plain(e.ldprefix) + "|" +
           brm::plain(e.ldpostfix) + "|" + yes(e.usearea) + "|" + std::to_string(e.ttydevno) + "|" +
           std::to_string(e.hoverelay) + "|" + yes(e.nolongd) + "|" + yes(e.nolocal) + "|" + brm::plain(e.lcadata.info) +
           "|" + std::to_string(e.lcadata.lcamap.getkeycount());
}

class RphModem : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(modems.ok());
        pholin_t::setwaits(5, 1);
        // The service's scan builds the simulated modems without a real
        // modem's pauses.
        pholin_t::setdevmaker(brm::pauselessmodem);
        // The waits and the device maker are static settings of the controller class. They are set
        // before the service starts, so that the scans made by its servers find them in place.
        ASSERT_TRUE(svc->start());
    }
    void TearDown() override
    {
        // The service stops before the static settings go back to their defaults, so its servers
        // do not scan with a changed device maker halfway through. The poll cap is restored here
        // too, since a test may leave early on a failed assertion.
        svc->stop();
        pholin_t::setdevmaker(nullptr);
        pholin_t::setwaits(pholin_t::readywait, pholin_t::bcastwait);
        rphserver_t::setpollcap(rphpollcap);
    }

    // A client connected to the service, on the calling framework thread.
    void connect(probecli_t& cli)
    {
        // A client that is only powered up works on a controller of its own; setlocal(false) is
        // what sends its calls to the service. RemoteAnswersAsLocal uses both modes.
        ASSERT_TRUE(cli.powerup(rphtest::clientcfg(svc->port())));
        ASSERT_TRUE(cli.setlocal(false));
    }

    // Port 0 lets the system pick a free port, so clients must ask the started service for the
    // real one.
    rphtest::site_t site{"service=rph&host=127.0.0.1&port=0"};
    brm::phonelines_t modems{0};
    // More modems for a test: made there, and ended only after the service
    // below, whose ending servers may still be closing their modems.
    std::unique_ptr<brm::phonelines_t> more;
    // Held apart: its destructor may raise, a fixture's may not.
    std::unique_ptr<rphtest::service_t> svc = std::make_unique<rphtest::service_t>();
};

// Each step's answer, run on one client.
using step_t = std::function<std::string(probecli_t&)>;

// The steps share one client and build on each other's state. Each answer carries its step's name,
// so a mismatch between two runs shows which operation differed.
std::vector<std::string> runsteps(probecli_t& cli, const std::vector<std::pair<const char*, step_t>>& steps)
{
    std::vector<std::string> out;
    for (const auto& s : steps)
        out.push_back(std::string(s.first) + ": " + s.second(cli));
    return out;
}

TEST_F(RphModem, RemoteAnswersAsLocal)
{
    const brm::vector_t nodemos;
    // The order counts: setenv scans for the modem that later steps use, and the pause must come
    // before the refused dropcall. The checks below address the answers by index from 0, so
    // "islocalno local" is 7, and a step put in earlier shifts them.
    const std::vector<std::pair<const char*, step_t>> steps = {
        {"setdevinfo, getrundemo", [&](probecli_t& c) { return c.setdevinfo(2, nodemos), yes(c.getrundemo()); }},
        {"setenv", [](probecli_t& c) { return yes(c.setenv(ottawa(), rules(), true)); }},
        {"hassupdev", [](probecli_t& c) { return yes(c.hassupdev()); }},
        {"getdevname", [](probecli_t& c) { return brm::plain(c.getdevname()); }},
        {"isready after a poll", [](probecli_t& c) { return c.polldev(2), yes(c.isready()); }},
        {"getvolume", [](probecli_t& c) { return render(c.getvolume()); }},
        {"getstate", [](probecli_t& c) { return render(c.getstate()); }},
        {"islocalno local", [](probecli_t& c) { return yes(c.islocalno(text("6132345678"))); }},
        {"islocalno distant", [](probecli_t& c) { return yes(c.islocalno(text("2125551234"))); }},
        {"islocalno short", [](probecli_t& c) { return yes(c.islocalno(text("911"))); }},
        {"doxform distant",
         [](probecli_t& c) {
             // The number is rewritten in place, so the call stands in a statement of its own and
             // n is read afterwards. Here (212) 555-1234 loses its punctuation and gains the
             // prefix 1, giving 12125551234.
             brm::string_t n = text("(212) 555-1234");
             const bool ok = c.doxform(n, true);
             return yes(ok) + " " + brm::plain(n);
         }},
        {"doxform local refused",
         [](probecli_t& c) {
             // A refused number is rewritten as well: the answer is false, yet n comes back as
             // 6132345678, without punctuation and without a prefix.
             brm::string_t n = text("(613) 234-5678");
             const bool ok = c.doxform(n, true);
             return yes(ok) + " " + brm::plain(n);
         }},
        {"isbcasting", [](probecli_t& c) { return yes(c.isbcasting()); }},
        {"broadcast of a refused number",
         [](probecli_t& c) {
             brm::string_t n = text("6132345678");
             return yes(c.broadcast(false, n, brm::variant_t())) + " " + yes(c.isbcasting());
         }},
        {"dropcall", [](probecli_t& c) { return yes(c.dropcall()); }},
        {"setgain",
         [](probecli_t& c) {
             // Selector 0 with the value 50 taken as a percentage sets the microphone gain, which
             // is why the expected text shows 50 as its first number.
             const brm::xword_t vol = 0, value = 50;
             const bool pct = true;
             const bool ok = c.setgain(
                 args({brm::rvalue_t(&vol, brm::tid_xword), brm::rvalue_t(&value, brm::tid_xword), brm::rvalue_t(&pct, brm::tid_bool1)}));
             // The poll gives the controller time to take the modem's answer before the volume is
             // read back.
             c.polldev(2);
             return yes(ok) + " " + render(c.getvolume());
         }},
        {"pausephone", [](probecli_t& c) { return yes(c.pausephone()); }},
        {"dropcall while paused", [](probecli_t& c) { return yes(c.dropcall()); }},
        {"resumephone", [](probecli_t& c) { return yes(c.resumephone()); }},
        {"stopphone", [](probecli_t& c) { return yes(c.stopphone()); }},
        {"a step", [](probecli_t& c) { return c.onestep(false), std::string(); }},
        {"dropcall restarts the device", [](probecli_t& c) { return yes(c.dropcall()); }},
    };
    // The two runs follow one another, each with a fresh client. The first powers down before the
    // second starts, because both need the single modem on port 0.
    std::vector<std::string> local, remote;
    brm::asthread([&] {
        // Without setlocal(false) this client answers through its own controller, which gives the
        // reference for the remote run.
        probecli_t cli;
        ASSERT_TRUE(cli.powerup(rphtest::clientcfg(svc->port())));
        local = runsteps(cli, steps);
        cli.powerdown();
    });
    brm::asthread([&] {
        probecli_t cli;
        connect(cli);
        remote = runsteps(cli, steps);
        cli.powerdown();
    });
    // Two empty lists would be equal too, for instance when both clients failed to power up; the
    // size check that follows rules that out.
    EXPECT_EQ(remote, local);
    // The answers themselves, where the modem does not decide them.
    ASSERT_EQ(local.size(), steps.size());
    EXPECT_EQ(local[1], "setenv: true");
    EXPECT_EQ(local[2], "hassupdev: true");
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the name. The rest of it depends on the modem.
    EXPECT_EQ(local[3].rfind("getdevname: LINE #0 | ", 0), 0u) << local[3];
    EXPECT_EQ(local[7], "islocalno local: true");
    EXPECT_EQ(local[8], "islocalno distant: false");
    EXPECT_EQ(local[10], "doxform distant: true 12125551234");
    EXPECT_EQ(local[11], "doxform local refused: false 6132345678");
    EXPECT_EQ(local[15].rfind("setgain: true false 50 ", 0), 0u) << local[15];
    EXPECT_EQ(local[17], "dropcall while paused: false");
}

TEST_F(RphModem, EachClientClaimsAModemAndFreesItWhenItGoes)
{
    more = std::make_unique<brm::phonelines_t>(std::initializer_list<brm::xword_t>{0, 1});
    ASSERT_TRUE(more->ok());
    brm::asthread([&] {
        probecli_t a, b;
        connect(a);
        connect(b);
        // The order of the two scans decides who gets which modem: the first takes number 0, and
        // the second finds it claimed and goes on to 1.
        ASSERT_TRUE(a.setenv(ottawa(), rules(), true));
        ASSERT_TRUE(b.setenv(ottawa(), rules(), true));
        EXPECT_EQ(a.getstate().ttydevno, 0u);
        EXPECT_EQ(b.getstate().ttydevno, 1u);

        // Once a's server has ended, a new client takes modem 0 again. The
        // server ends on its own thread, so a scan may still find the modem
        // claimed; each scan waits out the ready time, hence the deadline.
        a.powerdown();
        probecli_t c;
        connect(c);
        const auto end = clock_t_::now() + std::chrono::seconds(30);
        // Each turn scans again and then polls for a second. The loop ends when a modem is found,
        // when setenv fails or at the deadline, so the checks after it must tell which of these
        // happened.
        while (c.setenv(ottawa(), rules(), true) && !c.hassupdev() && clock_t_::now() < end)
            c.polldev(1);
        EXPECT_TRUE(c.hassupdev());
        // Client b still holds modem 1, so only the modem that a gave back can be found here.
        EXPECT_EQ(c.getstate().ttydevno, 0u);
        b.powerdown();
        c.powerdown();
    });
}

TEST_F(RphModem, RecordingOutsideTheFolderSendsNothing)
{
    namespace fs = std::filesystem;
    // Seen from the recordings folder, "../../x" lands beside the test's own folder, where the
    // listing of that folder cannot show it. Something of that name may already be there, so its
    // existence and time are noted beforehand and compared afterwards.
    const std::string upper = site.dir.at("sounds") + "/../../x";
    std::error_code ec;
    const bool existed = fs::exists(upper, ec);
    const auto stamp = existed ? fs::last_write_time(upper, ec) : fs::file_time_type();
    // The link sits inside the recordings folder but its target lies outside, so a check of the
    // name alone would let it through.
    site.dir.write("elsewhere/kept", "kept");
    fs::create_symlink(site.dir.at("elsewhere/kept"), site.dir.at("sounds/link"));
    brm::asthread([&] {
        probecli_t cli;
        connect(cli);
        ASSERT_TRUE(cli.setenv(ottawa(), rules(), true));
        // The modem's commands from the scan get a second to finish, so that what the cleared log
        // holds afterwards comes from the recording attempts.
        cli.polldev(1);
        modems.sim(0).clearlog();
        const brm::xword_t zero = 0;
        // The names try four ways out: two climb with "..", one is an absolute path and one is a
        // plain name that is a link. The second and third would both create "escaped" in the
        // test's folder.
        for (const std::string& name : {std::string("../../x"), std::string("../escaped"), site.dir.at("escaped"),
                                        std::string("link")}) {
            const brm::variant_t params = args({brm::rvalue_t(text(name)), brm::rvalue_t(&zero, brm::tid_xword),
                                                brm::rvalue_t(&zero, brm::tid_xword), brm::rvalue_t(&zero, brm::tid_xword),
                                                brm::rvalue_t(&zero, brm::tid_xword), brm::rvalue_t(&zero, brm::tid_xword),
                                                brm::rvalue_t(&zero, brm::tid_xword)});
            EXPECT_FALSE(cli.recordsound(params)) << name;
        }
        // A command sent by mistake would need time to reach the simulator, so the log is read
        // only after another poll.
        cli.polldev(1);
        // VRX is the voice modem command that starts receiving sound; its absence shows that the
        // refusal came before the modem was asked to record.
        EXPECT_EQ(modems.sim(0).log().find("VRX"), std::string::npos) << modems.sim(0).log();
        cli.powerdown();
    });
    EXPECT_EQ(fs::exists(upper, ec), existed);
    if (existed) {
        EXPECT_TRUE(fs::last_write_time(upper, ec) == stamp);
    }
    // No "escaped" may appear here. The listing leaves the link out, so the link and its target's
    // content are checked separately.
    EXPECT_EQ(site.dir.tree(), (std::set<std::string>{"elsewhere/", "elsewhere/kept", "sounds/", "tolvane.cfg"}));
    EXPECT_TRUE(fs::is_symlink(site.dir.at("sounds/link")));
    EXPECT_EQ(site.dir.read("elsewhere/kept"), "kept");
}

TEST_F(RphModem, PollKeepsToItsTimeItsCapAndAStop)
{
    brm::asthread([&] {
        probecli_t cli;
        connect(cli);
        ASSERT_TRUE(cli.setenv(ottawa(), rules(), true));
        auto start = clock_t_::now();
        cli.polldev(2);
        const auto two = clock_t_::now() - start;
        // The lower bounds sit 100 ms under the two seconds asked to allow for timer rounding, and
        // the upper ones leave room for a slow machine.
        EXPECT_GE(two, std::chrono::milliseconds(1900));
        EXPECT_LT(two, std::chrono::seconds(8));

        // The cap is in seconds, like the argument of polldev. A request for 1000000000 seconds
        // must now last about 2, hence the same bounds as before.
        rphserver_t::setpollcap(2);
        start = clock_t_::now();
        cli.polldev(1000000000);
        const auto capped = clock_t_::now() - start;
        EXPECT_GE(capped, std::chrono::milliseconds(1900));
        EXPECT_LT(capped, std::chrono::seconds(8));
        cli.powerdown();
    });

    // A server asked to stop ends its poll: the service stops well within
    // the cap. The stop waits for the client to be connected, and the
    // bound, half the cap, leaves a loaded machine room.
    rphserver_t::setpollcap(rphpollcap);
    // The poll blocks its caller, so it runs on a second thread, and the promise tells this one
    // when the client is connected.
    std::promise<void> connected;
    std::thread caller([&] {
        brm::asthread([&] {
            probecli_t cli;
            connect(cli);
            connected.set_value();
            cli.polldev(1000000000);
        });
    });
    // This expects rather than asserts, since leaving the test with the thread still joinable
    // would end the whole program. The limit of 30 seconds keeps a failed connection from hanging
    // the test.
    EXPECT_EQ(connected.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The time covers both the stop and the return of the client's poll, as the join waits for
    // that call to end.
    const auto start = clock_t_::now();
    svc->stop();
    caller.join();
    EXPECT_LT(clock_t_::now() - start, std::chrono::seconds(rphpollcap / 2));
}

TEST(RphServerPoll, StopEndsAPollWithoutDevice)
{
    // The cap of 60 seconds lies well above the 10 allowed at the end, so an early return can only
    // come from the stop.
    rphserver_t::setpollcap(60);
    rphserver_t srv;
    const brm::xword_t forever = 1000000000;
    bool answered = false;
    const auto start = clock_t_::now();
    std::thread poller([&] {
        brm::asthread([&] {
            brm::union_t result;
            // The operation is called directly on a server without a connection or a scanned
            // modem, so the poll has no device to wait on and must still notice the stop.
            answered = srv.onexecute(rph_polldev, brm::union_t(brm::rvalue_t(&forever, brm::tid_xword)), result);
        });
    });
    // Nothing orders this against the start of the poll. The stop may arrive first, so the server
    // has to remember it for a poll that begins later.
    brm::asthread([&] { srv.control(brm::ctl_stop, false); });
    poller.join();
    // This test has no fixture to restore the static cap, so it does so itself once the poller has
    // ended. The join also makes the flag written by that thread readable here without a lock.
    rphserver_t::setpollcap(rphpollcap);
    EXPECT_TRUE(answered);
    EXPECT_LT(clock_t_::now() - start, std::chrono::seconds(10));
}

} // namespace
} // namespace dialer
