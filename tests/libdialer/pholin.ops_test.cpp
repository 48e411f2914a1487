// Tests of the line operations against a simulated modem, whose log shows
// what reached it: calls, hold, the yes to the dialling question, the
// pause and stop of the device thread, and the filter of old replies.
#include "libdialer/phtest.h"
#include "libdirdb/dbahlp.h"

#include <algorithm>
#include <ctime>
#include <set>

namespace dialer {
namespace {

// Local and long-distance calls allowed, local ones with their area code.
class PhoneLineCalls : public PhoneLineTest {
protected:
    void withline(const std::function<void(testline_t&, brm::modemsim_t&)>& f)
    {
        PhoneLineTest::withline(settingsform({{"dlongd", ""}, {"dlocal", ""}, {"usearea", ""}}), f);
    }
};

brm::variant_t textparams(const char* s)
{
    brm::variant_t v;
    v.appendval(text(s));
    return v;
}

const brm::variant_t none;

// Whether the pieces stand in the text in this order.
bool inorder(const std::string& text, std::initializer_list<std::string> pieces)
{
    size_t at = 0;
    for (const std::string& p : pieces) {
        at = text.find(p, at);
        if (at == std::string::npos)
            return false;
        at += p.size();
    }
    return true;
}

// Runs an operation from a clear log and waits for the outcome of the
// last command it leads to (by default its own); what reached the modem.
std::string run(testline_t& lin, brm::modemsim_t& sim, brm::lineop_t op, const brm::variant_t& params, bool& ok,
                brm::lineop_t last = brm::lop_none)
{
    if (last == brm::lop_none)
        last = op;
    sim.clearlog();
    lin.outcomes.clear();
    ok = lin.perform(op, params);
    EXPECT_TRUE(lin.pump([&] { return lin.outcome(last, brm::lcs_success) || lin.outcome(last, brm::lcs_fail); },
                         10000))
        << last;
    return sim.log();
}

TEST_F(PhoneLineCalls, CallHoldUnholdAndDrop)
{
    withline([&](testline_t& lin, brm::modemsim_t& sim) {
        bool ok = false;
        std::string log = run(lin, sim, brm::lop_makecall, textparams("(613) 234-5678"), ok);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(inorder(log, {"AT+VSP=1\r", "AT+VLS=7\r", "ATD6132345678"})) << log;
        const auto* made = lin.outcome(brm::lop_makecall, brm::lcs_success);
        ASSERT_NE(made, nullptr) << "the dialling question was answered yes";
        EXPECT_EQ(lin.getcallid(), *static_cast<const brm::ucard_t*>(made->values.getvalueat(0).getas(brm::tid_ucard)));
        EXPECT_NE(lin.getcallid(), pholin_t::nocall);

        log = run(lin, sim, brm::lop_hold, playparams("", 0), ok, brm::lop_resetrelay);
        EXPECT_TRUE(ok);
        EXPECT_EQ(lin.getholdmask(), 0x400080u);
        EXPECT_EQ(log, "AT+VLS?\rAT#VSPS=0\rAT+VSP=0\rAT+VLS=1\r");
        EXPECT_TRUE(lin.getvolume().onhold);

        log = run(lin, sim, brm::lop_unhold, none, ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(log, "AT#VSPS=0\rAT+VSP=1\rAT+VLS=7\r") << "stop, hands-free, unhold";
        EXPECT_FALSE(lin.getvolume().onhold);

        const std::string sound = std::string("hold\x10music\0", 11);
        log = run(lin, sim, brm::lop_hold, playparams(sound, 0), ok, brm::lop_copyout);
        EXPECT_TRUE(ok);
        EXPECT_EQ(lin.getholdmask(), 0x400880u);
        EXPECT_TRUE(sim.awaitlog(brm::modemsim_t::shield(sound), 5000)) << "the bytes reach the modem as they are";
        log = sim.log();
        EXPECT_TRUE(inorder(log, {"AT+VLS?\r", "AT+VLS=5\r", "AT+VTX\r", brm::modemsim_t::shield(sound)})) << log;
        EXPECT_EQ(log.find(brm::modemsim_t::shield(sound) + "AT+VTX"), std::string::npos) << "sent once: " << log;

        run(lin, sim, brm::lop_unhold, none, ok);
        log = run(lin, sim, brm::lop_dropcall, none, ok);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(inorder(log, {"AT+VLS=0\r"})) << log;
        const auto* stopped = lin.outcome(brm::lop_stop, brm::lcs_success);
        const auto* dropped = lin.outcome(brm::lop_dropcall, brm::lcs_success);
        ASSERT_NE(stopped, nullptr);
        ASSERT_NE(dropped, nullptr);
        EXPECT_LT(stopped->cmdno, dropped->cmdno) << "stop before the drop";
        EXPECT_EQ(lin.getcallid(), pholin_t::nocall);
    });
}

TEST_F(PhoneLineCalls, DemoNumbersAreDialledInsteadOfTheNumberGiven)
{
    withline([&](testline_t& lin, brm::modemsim_t& sim) {
        lin.setdevinfo(4, demonumbers());
        std::set<std::string> dialled;
        for (int call = 0; call < 2; ++call) {
            bool ok = false;
            const std::string log = run(lin, sim, brm::lop_makecall, textparams("(613) 234-5678"), ok);
            EXPECT_TRUE(ok) << call;
            const size_t at = log.find("ATD");
            ASSERT_NE(at, std::string::npos) << log;
            dialled.insert(log.substr(at, log.find('\r', at) - at));
        }
        EXPECT_EQ(dialled, (std::set<std::string>{"ATD4165550001", "ATD4165550002"}))
            << "each demo number in turn, transformed; never the number given";
    });
}

// Settings whose prefix, PIN or access number holds a character the modem
// does not dial, and a number typed with one.
TEST_F(PhoneLineCalls, CharactersOutsideTheDialSetFailTheCallAndReachNoModem)
{
    using fields_t = std::initializer_list<std::pair<const char*, const char*>>;
    struct row {
        const char* why;
        fields_t form;
        const char* number;
    };
    const row rows[] = {
        {"long-distance prefix", {{"dlongd", ""}, {"ldprefix", "1;"}}, "4165551234"},
        {"general prefix", {{"dlongd", ""}, {"glprefix", "9;"}}, "4165551234"},
        {"PIN", {{"dlongd", ""}, {"usebuddy", ""}, {"accessno", "18005550000"}, {"pincode", "9;9"}}, "4165551234"},
        {"access number", {{"dlongd", ""}, {"usebuddy", ""}, {"accessno", "1800;5550000"}}, "4165551234"},
        {"the number", {{"dlongd", ""}}, "416555;1234"},
    };
    for (const row& r : rows) {
        PhoneLineTest::withline(settingsform(r.form), [&](testline_t& lin, brm::modemsim_t& sim) {
            bool ok = false;
            const std::string log = run(lin, sim, brm::lop_makecall, textparams(r.number), ok);
            EXPECT_NE(lin.outcome(brm::lop_makecall, brm::lcs_fail), nullptr) << r.why;
            EXPECT_EQ(lin.getcallid(), pholin_t::nocall) << r.why;
            EXPECT_EQ(log.find("ATD"), std::string::npos) << r.why << ": " << log;
            EXPECT_EQ(log.find("AT+VLS="), std::string::npos) << r.why << ": no relay change: " << log;
            EXPECT_EQ(log.find(';'), std::string::npos) << r.why << ": " << log;
        });
    }
}

TEST_F(PhoneLineCalls, IncomingCallIsAcceptedOnlyAfterARing)
{
    withline([&](testline_t& lin, brm::modemsim_t& sim) {
        bool ok = false;
        brm::variant_t relay;
        const xword_t index = 1;
        relay.appendval(brm::rvalue_t(&index, brm::tid_xword));
        run(lin, sim, brm::lop_acceptcall, relay, ok);
        EXPECT_TRUE(ok) << "posted";
        EXPECT_NE(lin.outcome(brm::lop_acceptcall, brm::lcs_fail), nullptr) << "no ring: nothing to accept";

        sim.clearlog();
        lin.devevents.clear();
        sim.incoming("NMBR = 6135550000", 100);
        EXPECT_TRUE(lin.pump([&] { return std::count(lin.devevents.begin(), lin.devevents.end(), brm::lde_ring) == 2; },
                             5000));
        EXPECT_EQ(sim.log(), "") << "the ring and the caller id are only taken";

        const std::string log = run(lin, sim, brm::lop_acceptcall, relay, ok);
        EXPECT_TRUE(ok);
        EXPECT_NE(lin.outcome(brm::lop_acceptcall, brm::lcs_success), nullptr);
        EXPECT_EQ(log, "AT+VLS=1\r");
    });
}

TEST_F(PhoneLineCalls, PauseStopAndRestartOfTheDeviceThread)
{
    withline([&](testline_t& lin, brm::modemsim_t& sim) {
        EXPECT_TRUE(lin.pausephone());
        EXPECT_FALSE(lin.perform(brm::lop_dropcall)) << "paused";
        EXPECT_FALSE(lin.perform(brm::lop_unhold));
        EXPECT_TRUE(lin.resumephone());
        bool ok = false;
        run(lin, sim, brm::lop_dropcall, none, ok);
        EXPECT_TRUE(ok);
        EXPECT_NE(lin.outcome(brm::lop_dropcall, brm::lcs_success), nullptr);

        EXPECT_TRUE(lin.stopphone());
        EXPECT_FALSE(lin.getdevptr(false)->hasstarted());
        run(lin, sim, brm::lop_dropcall, none, ok);
        EXPECT_TRUE(ok) << "the operation starts the thread again";
        EXPECT_TRUE(lin.getdevptr(false)->hasstarted());
        EXPECT_NE(lin.outcome(brm::lop_dropcall, brm::lcs_success), nullptr);
    });
}

// Hold, unhold and hold again in one call, each request made as soon as the
// one before it is posted, as a page's sound requests come: the line's hold
// state follows every one, though the relay changes of the unhold are
// replies to commands that the next request's reset leaves unread.
TEST_F(PhoneLineCalls, EachHoldOfACallHoldsAfterAnUnhold)
{
    withline([&](testline_t& lin, brm::modemsim_t& sim) {
        bool ok = false;
        run(lin, sim, brm::lop_makecall, textparams("6132345678"), ok);
        ASSERT_TRUE(ok);
        brm::variant_t stop;
        const bool abort = true;
        stop.appendval(brm::rvalue_t(&abort, brm::tid_bool1));
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            sim.clearlog();
            ASSERT_TRUE(lin.perform(brm::lop_hold, playparams("", 0)));
            EXPECT_TRUE(lin.pump(
                [&] { return sim.log().find("AT+VLS=1\r") != std::string::npos && lin.getvolume().onhold; }, 5000))
                << sim.log();

            sim.clearlog();
            ASSERT_TRUE(lin.perform(brm::lop_unhold));
            EXPECT_FALSE(lin.getvolume().onhold) << "taken off hold";
            // The modem takes the line off hold; the next request comes
            // before the owner read a reply.
            EXPECT_TRUE(sim.awaitlog("AT+VLS=7\r", 5000)) << sim.log();
            lin.outcomes.clear();
            ASSERT_TRUE(lin.perform(brm::lop_stop, stop));
            EXPECT_TRUE(lin.pump([&] { return lin.outcome(brm::lop_stop, brm::lcs_success) != nullptr; }, 5000));
            EXPECT_FALSE(lin.getvolume().onhold) << "still off hold once the line is quiet";
        }
    });
}

TEST_F(PhoneLineCalls, RepliesOfAnEarlierOperationAreDropped)
{
    withline([&](testline_t& lin, brm::modemsim_t& sim) {
        ASSERT_TRUE(lin.perform(brm::lop_makecall, textparams("6132345678")));
        // The dial waits for the answer to its question, which only the
        // owner's loop gives: the reset comes before the call's outcome.
        ASSERT_TRUE(lin.pump([&] { return lin.outcome(brm::lop_makecall, brm::lcs_begin) != nullptr; }, 5000));
        brm::variant_t gain;
        const xword_t volume = brm::lvl_receive, value = 40;
        const bool percent = true;
        gain.appendval(brm::rvalue_t(&volume, brm::tid_xword));
        gain.appendval(brm::rvalue_t(&value, brm::tid_xword));
        gain.appendval(brm::rvalue_t(&percent, brm::tid_bool1));
        lin.outcomes.clear();
        ASSERT_TRUE(lin.perform(brm::lop_resetgain, gain));
        EXPECT_TRUE(lin.pump([&] { return lin.outcome(brm::lop_resetgain, brm::lcs_success) != nullptr; }, 10000));
        EXPECT_EQ(lin.getvolume().rxgain, 40u);
        for (const auto& o : lin.outcomes)
            EXPECT_NE(o.code, brm::lop_makecall) << "state " << o.state;
        EXPECT_EQ(lin.getcallid(), pholin_t::nocall);
    });
}

TEST_F(PhoneLineCalls, PollingAMuteModemEndsAtItsLimitAndAnIdleLoopSleeps)
{
    withline([&](testline_t& lin, brm::modemsim_t& sim) {
        const auto cpu = [] {
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return double(t.tv_sec) * 1000 + double(t.tv_nsec) / 1e6;
        };
        // An idle owner waits in its step until the modem has something.
        sim.sendlater(400, std::string{0x10, 'R'});
        const auto start = std::chrono::steady_clock::now();
        const double before = cpu();
        lin.devevents.clear();
        while (lin.devevents.empty() &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
            lin.onestep(true);
        EXPECT_EQ(lin.devevents, (std::vector<xword_t>{brm::lde_ring}));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
        EXPECT_LT(cpu() - before, 100.0) << "milliseconds of CPU while waiting";

        brm::modemsim_t::faults_t mute;
        mute.mute = true;
        sim.setfaults(mute);
        ASSERT_TRUE(lin.perform(brm::lop_unhold));
        const auto polled = std::chrono::steady_clock::now();
        lin.polldev(2);
        EXPECT_LT(std::chrono::steady_clock::now() - polled, std::chrono::milliseconds(2500));
        EXPECT_FALSE(lin.isready());
        // A late answer ends the device's wait for it, which would
        // otherwise hold the line's end for the whole reply time-out.
        sim.setfaults(brm::modemsim_t::faults_t());
        sim.send("\r\nOK\r\n");
    });
}

TEST_F(PhoneLineCalls, AWaitingStepEndsAtThePollTimeOutWhenNothingComes)
{
    withline([&](testline_t& lin, brm::modemsim_t&) {
        using clock = std::chrono::steady_clock;
        const auto limit = std::chrono::milliseconds(long(dirdb::getpolltimeo().getvalueas(brm::iv_millisecond)));
        // Replies of the set-up may still come in: a step that takes one
        // ends early and the next one waits again.
        bool idle = false;
        clock::duration took{};
        for (int step = 0; step < 50 && !idle; ++step) {
            const auto start = clock::now();
            lin.onestep(true);
            took = clock::now() - start;
            idle = lin.getflags(0x1);
            EXPECT_LT(took, limit + std::chrono::seconds(3)) << "step " << step << ": no longer than its limit";
        }
        ASSERT_TRUE(idle) << "a step found nothing";
        EXPECT_GE(took, limit - std::chrono::milliseconds(100)) << "it waited";
    });
}

} // namespace
} // namespace dialer
