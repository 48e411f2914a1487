// Tests of the broadcast call against a simulated modem: dialling, the
// answer signal that starts the message once, its repetitions, and every
// event that ends the call early.
#include "libdialer/phtest.h"

#include <algorithm>
#include <optional>

namespace dialer {
namespace {

// Broadcast parameters: the message, codec 0 at 8000, no silence
// detection, the repeat count and an answer time of 200 ms.
brm::variant_t bcastparams(const std::string& sound, xword_t repeats)
{
    brm::variant_t v = playparams(sound, repeats);
    // The answer time is the one parameter a broadcast has beyond those of playparams, and it goes
    // after them because parameters are told apart by position.
    const xword_t answer = 200;
    v.appendval(brm::rvalue_t(&answer, brm::tid_xword));
    return v;
}

// Builds the event by hand, with the value as payload element 0 and an empty command, so a test
// can pass it straight to a handler without the modem.
lineevent_t answersignal(xword_t value)
{
    brm::variant_t v;
    v.appendval(brm::rvalue_t(&value, brm::tid_xword));
    return lineevent_t(brm::lec_device, brm::lde_sorbxa, brm::linecmdi_t(), v);
}

// A controller that notes, after each ring-back, its count and whether the
// broadcast still runs.
class bcastline_t : public testline_t {
public:
    bool onringback(lineevent_t& e) override
    {
        // The base handler runs first because it may end the broadcast; isbcasting below then
        // tells the state after this ring-back, as in the pair 8, false.
        const bool r = testline_t::onringback(e);
        ringbacks.push_back({*static_cast<const xword_t*>(e.payload.getvalueat(0).getas(brm::tid_xword)), isbcasting()});
        return r;
    }
    std::vector<std::pair<xword_t, bool>> ringbacks;

    // The number of the last command posted.
    brm::ucard_t posted() { return static_cast<brm::ucard_t&>(cmdno()); }

    // Whether the call was hung up by a stop and two drops in a row, all
    // posted after command number after, both drops ended.
    bool hungupinorder(brm::ucard_t after) const
    {
        // The search runs from the back, so drops of an earlier hang-up do not count. If the last
        // drop is number 12, then 12 and 11 must be ended drops, 10 a stop, and 10 must be greater
        // than the number given.
        const auto last = std::find_if(outcomes.rbegin(), outcomes.rend(),
                                       [](const outcome_s& o) { return o.code == brm::lop_dropcall; });
        if (last == outcomes.rend())
            return false;
        const auto is = [&](brm::lineop_t code, brm::ucard_t cmdno, std::optional<brm::lcmdstate_t> state) {
            return std::any_of(outcomes.begin(), outcomes.end(), [&](const outcome_s& o) {
                return o.code == code && o.cmdno == cmdno && (!state || o.state == *state);
            });
        };
        // The stop may be in any state, since only its place in the order matters here, while both
        // drops must have ended.
        return is(brm::lop_dropcall, last->cmdno, brm::lcs_end) && is(brm::lop_dropcall, last->cmdno - 1, brm::lcs_end) &&
               last->cmdno - 2 > after && is(brm::lop_stop, last->cmdno - 2, std::nullopt);
    }

    // The outcomes as "code/state#number", for failure messages.
    std::string described() const
    {
        std::string s;
        for (const outcome_s& o : outcomes)
            s += std::to_string(o.code) + "/" + std::to_string(o.state) + "#" + std::to_string(o.cmdno) + " ";
        return s;
    }

    long drops() const
    {
        // Only the end state is counted, so a drop that reports several states still counts once.
        // One hang-up gives 2.
        return std::count_if(outcomes.begin(), outcomes.end(),
                             [](const outcome_s& o) { return o.code == brm::lop_dropcall && o.state == brm::lcs_end; });
    }
};

// Local and long-distance calls allowed, long-distance ones after a 1.
class PhoneLineBroadcast : public PhoneLineTest {
protected:
    // The default form has no usearea, so (613) 234-5678 is dialled as 2345678, while 4165551234
    // gets the prefix and becomes 14165551234. A test that needs other rules passes its own form.
    void withline(const std::function<void(bcastline_t&, brm::modemsim_t&)>& f,
                  const brm::cgienv_t& form = settingsform({{"dlongd", ""}, {"dlocal", ""}, {"ldprefix", "1"}}))
    {
        PhoneLineTest::withline<bcastline_t>(form, f);
    }
};

TEST_F(PhoneLineBroadcast, TheAnswerStartsTheMessageOnceAndTheUnderrunHangsUp)
{
    withline([&](bcastline_t& lin, brm::modemsim_t& sim) {
        // Two ring-backs stay well below the eighth, which would end the call before the answer.
        sim.setscenario(brm::modemsim_t::sc_answered, 2, 100);
        // The 0x10 byte has to be shielded on its way to the modem, so the log is searched for the
        // shielded form. The letter after the escape must not be a hex digit, or the compiler
        // would read it as part of the escape.
        const std::string message = "hello\x10there";
        const std::string sent = brm::modemsim_t::shield(message);
        string_t number = text("(613) 234-5678");
        ASSERT_TRUE(lin.sendbcast(true, number, bcastparams(message, 1)));
        EXPECT_EQ(plain(number), "2345678") << "the caller gets the dialled form";
        EXPECT_TRUE(lin.isbcasting());
        EXPECT_TRUE(lin.pump([&] { return lin.getflags(0x40); }, 10000)) << "the answer signal starts the message";
        EXPECT_TRUE(lin.getflags(0x20)) << "listening before";
        EXPECT_TRUE(lin.pump([&] { return lin.outcome(brm::lop_copyout, brm::lcs_success) != nullptr; }, 10000));
        lineevent_t again = answersignal(brm::lpd_noringback);
        // Handed over after a copy was sent, when the message is already running; the count of
        // copies at the end shows that it changed nothing.
        lin.onsorbxa(again);
        EXPECT_TRUE(lin.pump([&] { return lin.getflags(0x10); }, 10000)) << "the last repetition sent";
        EXPECT_TRUE(lin.isbcasting()) << "until the underrun";
        // Taken right before the underrun, so that only commands posted because of it can satisfy
        // hungupinorder.
        const brm::ucard_t before = lin.posted();
        sim.sendcode('u');
        EXPECT_TRUE(lin.pump([&] { return !lin.isbcasting(); }, 10000));
        // The drops' outcomes can come after the broadcast has ended.
        EXPECT_TRUE(lin.pump([&] { return lin.hungupinorder(before); }, 10000))
            << "the stop, then the two drops: " << lin.described();
        EXPECT_TRUE(sim.awaitlog("AT+VLS=0\r", 5000)) << "hung up";
        // A repeat count of 1 means one copy and one repetition, hence 2; a restart would add
        // more.
        EXPECT_EQ(count(sim.log(), sent), 2u) << "sent twice, not restarted by the second signal: " << sim.log();
        EXPECT_TRUE(sim.awaitlog("ATD2345678", 0));
    });
}

TEST_F(PhoneLineBroadcast, EventsThatEndTheCall)
{
    struct row {
        const char* why;
        brm::modemsim_t::scenario_t scenario;
        int ringbacks;
        bool ring; // an incoming ring while listening
    };
    const row rows[] = {
        {"busy", brm::modemsim_t::sc_busy, 0, false},
        {"the eighth ring-back", brm::modemsim_t::sc_answered, 8, false},
        {"an incoming ring", brm::modemsim_t::sc_quiet, 0, true},
    };
    for (const row& r : rows) {
        withline([&](bcastline_t& lin, brm::modemsim_t& sim) {
            sim.setscenario(r.scenario, r.ringbacks, 100);
            string_t number = text("4165551234");
            ASSERT_TRUE(lin.sendbcast(true, number, bcastparams("msg", 0))) << r.why;
            // Everything sendbcast itself posted has a number up to this one, so the hang-up must
            // be made of later commands.
            const brm::ucard_t dialled = lin.posted();
            EXPECT_EQ(plain(number), "14165551234");
            if (r.ring) {
                // The ring is held back until the line is listening; sent earlier, it would meet
                // the dialling and test another case.
                EXPECT_TRUE(lin.pump([&] { return lin.getflags(0x20); }, 10000)) << r.why;
                sim.sendcode('R');
            }
            EXPECT_TRUE(lin.pump([&] { return !lin.isbcasting(); }, 10000)) << r.why;
            EXPECT_TRUE(lin.pump([&] { return lin.hungupinorder(dialled); }, 10000)) << r.why << ": " << lin.described();
            if (r.ringbacks) {
                std::vector<std::pair<xword_t, bool>> want;
                // Gives 1 to 7 with true and 8 with false: the broadcast has ended by the time the
                // eighth is handled.
                for (xword_t i = 1; i <= 8; ++i)
                    want.push_back({i, i < 8});
                EXPECT_EQ(lin.ringbacks, want) << "one to seven keep the call";
            }
        });
    }
}

TEST_F(PhoneLineBroadcast, ASecondBroadcastHangsTheFirstUpBeforeDialling)
{
    withline([&](bcastline_t& lin, brm::modemsim_t& sim) {
        string_t first = text("4165551234"), second = text("4165559999");
        ASSERT_TRUE(lin.sendbcast(false, first, bcastparams("msg", 0)));
        EXPECT_TRUE(lin.pump([&] { return lin.getflags(0x20); }, 10000));
        // The same event goes to both handlers below, so the different results come from the
        // handlers and not from the signal.
        lineevent_t signal = answersignal(brm::lpd_noanswer);
        lin.onsorbxa(signal);
        EXPECT_FALSE(lin.getflags(0x40)) << "not waiting for the answer: the signal starts nothing";
        lin.onrbga(signal);
        EXPECT_TRUE(lin.getflags(0x40)) << "the handler no event reaches starts the message";
        // Log and outcomes are cleared together just before the second call, so the two drops and
        // the relay command found below cannot be left over from the first call's set-up.
        sim.clearlog();
        lin.outcomes.clear();
        ASSERT_TRUE(lin.sendbcast(true, second, bcastparams("msg", 0)));
        // The drops' outcomes can come after the new call is posted: they
        // end the first call, not the second.
        EXPECT_TRUE(lin.pump([&] { return lin.drops() == 2; }, 10000)) << "the first call was hung up: " << lin.described();
        EXPECT_TRUE(lin.pump([&] { return sim.log().find("ATD14165559999") != std::string::npos; }, 10000));
        EXPECT_TRUE(lin.isbcasting()) << "the second broadcast goes on: " << lin.described();
        const std::string log = sim.log();
        // The dial string is known to be in the log by now. Were the hang-up missing, find would
        // return npos, the largest value, and the comparison would fail.
        EXPECT_LT(log.find("AT+VLS=0\r"), log.find("ATD14165559999")) << log;
    });
}

TEST_F(PhoneLineBroadcast, RefusedNumbersPostNothing)
{
    withline(
        [&](bcastline_t& lin, brm::modemsim_t& sim) {
            // Removes what the set-up sent, so that the empty log expected at the end speaks only
            // for the refused calls.
            sim.clearlog();
            string_t local = text("(613) 234-5678");
            // The form of this test lacks dlocal, which makes the 613 number a refused one. The
            // caller's string loses its punctuation but gets no dialling form.
            EXPECT_FALSE(lin.sendbcast(true, local, bcastparams("msg", 0)));
            EXPECT_EQ(plain(local), "6132345678") << "left cleaned";
            EXPECT_FALSE(lin.isbcasting());
            brm::variant_t call;
            call.appendval(text("613-234-5678"));
            EXPECT_FALSE(lin.perform(brm::lop_makecall, call));
            // Gives a command posted by mistake time to reach the modem before the log is checked.
            lin.polldev(1);
            EXPECT_EQ(sim.log(), "") << "nothing reached the modem";
            EXPECT_TRUE(lin.outcomes.empty()) << lin.described();
        },
        settingsform({{"dlongd", ""}}));
}

TEST_F(PhoneLineBroadcast, DemoNumbersReplaceTheNumberGiven)
{
    withline([&](bcastline_t& lin, brm::modemsim_t& sim) {
        lin.setdevinfo(4, demonumbers());
        string_t number = text("6132345678");
        ASSERT_TRUE(lin.sendbcast(true, number, bcastparams("msg", 0)));
        const std::string dialled = plain(number);
        // Either demo number may come first, so the test takes the one it sees and derives the
        // other from it. Both carry the long-distance prefix 1 from the form.
        EXPECT_TRUE(dialled == "14165550001" || dialled == "14165550002") << dialled;
        EXPECT_TRUE(lin.pump([&] { return sim.log().find("ATD" + dialled) != std::string::npos; }, 10000));

        // The next broadcast takes the other number, and its caller sees
        // exactly what the modem dialled.
        string_t next = text("6132345678");
        ASSERT_TRUE(lin.sendbcast(true, next, bcastparams("msg", 0)));
        EXPECT_EQ(plain(next), dialled == "14165550001" ? "14165550002" : "14165550001");
        // The closing carriage return makes this a match of the whole number, so extra digits
        // after it would not pass.
        EXPECT_TRUE(lin.pump([&] { return count(sim.log(), "ATD" + plain(next) + "\r") == 1; }, 10000)) << sim.log();
        EXPECT_EQ(sim.log().find("ATD6132345678"), std::string::npos) << "never the number given";
    });
}

} // namespace
} // namespace dialer
