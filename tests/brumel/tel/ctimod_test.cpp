// Tests of the voice-modem line device against the simulated modem: the
// tables and number texts, the set-up of each persona byte for byte, the
// reply wait and the wedged modem, the DLE-shielded stream and the events
// of its codes, the commands run one by one on the test's thread, the voice
// data, the probe of the chip variants, and a whole call against the
// simulator's program on the default line backend.
#include "brumel/tel/ctimod.h"

#include "brumel/tel/ctildv.int.h"
#include "brumel/platform/osclock.h"
#include "support/common.h"
#include "support/modemsim.h"
#include "support/peerproc.h"
#include "support/ptyline.h"
#include "support/tempdir.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace brm {
namespace {

using cti::args_t;

// A device of class D whose inner steps the test runs on its own thread.
template <class D>
class opened_t : public D {
public:
    // Every wait that would slow a test is cut: the pauses go to 0 and the reply wait to 1500, so
    // a silent modem costs a second and a half rather than the default. Tests that need another
    // wait set it after construction.
    opened_t() : D(0, 0)
    {
        this->setreplywait(1500);
        this->setdtrpause(0);
        this->getstate().cmdpause = 0;
        this->getstate().droppause = 0;
    }

    using D::cmdgetv;
    using D::dosorbna;
    using D::getflags;
    using D::getstate;
    using D::outcmd;
    using D::readln;
    using D::setflags;
    using D::waitport;
    using D::writestr;

    // Runs one command with the arguments; the events it posted.
    std::vector<lineevent_t> run(lineop_t code, const variant_t& args = variant_t())
    {
        // The command runs to its end on the calling thread, so the events it posted are already
        // queued when drain takes them. The number is raised before use: the first command of a
        // device is number 1, and a test that answers a command's question has to count along.
        this->linedevproc(linecmdi_t(++m_number, 0, code), args);
        return drain();
    }
    // Taking the events also empties the queue. Tests call this right after linedevinit, so that
    // what the start posted does not show up among the events of the first command.
    std::vector<lineevent_t> drain()
    {
        std::vector<lineevent_t> all;
        lineevent_t e;
        while (this->fetchevent(e, true))
            all.push_back(e);
        return all;
    }
    // Reads the port on idle passes until pred holds of the events so far,
    // or ms pass.
    std::vector<lineevent_t> idleuntil(const std::function<bool(const std::vector<lineevent_t>&)>& pred,
                                       unsigned ms)
    {
        // The events of all passes add up here and pred sees the whole list, so a sequence that
        // arrives in several reads still counts together. A pass may bring more than pred asked
        // for, and on a time-out the list comes back short, so callers compare the exact contents
        // afterwards.
        std::vector<lineevent_t> all;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            this->lineidleproc();
            for (const lineevent_t& e : drain())
                all.push_back(e);
            if (pred(all))
                break;
            // The wait comes after the test of pred, so bytes that are already there are handled
            // without delay. At most about 20 ms pass before the next idle pass, which is also how
            // finely the driver's own timers are seen here.
            this->waitport(20);
        }
        return all;
    }

private:
    ucard_t m_number = 0;
};

using testmodem_t = opened_t<vmodem_t>;

// An event's code and class, and its value's first element as text.
struct seen_t {
    // Only these two take part in the comparison. What an event carries is checked apart from it,
    // with valueat or textat.
    lineevecl_t cls;
    xword_t code;
    bool operator==(const seen_t& o) const { return cls == o.cls && code == o.code; }
};

// The order and the number of events are kept, so comparing the result with a list also catches an
// extra, a missing or a swapped event.
std::vector<seen_t> kinds(const std::vector<lineevent_t>& events)
{
    std::vector<seen_t> out;
    for (const lineevent_t& e : events)
        out.push_back({e.evclass, e.code});
    return out;
}

// t must be the tag that belongs to T, because the value is written through the address of x
// together with that tag. A missing element is reported but does not end the test: x was zeroed
// first, so the caller then gets 0, false or an empty value.
template <class T>
T valueat(const lineevent_t& e, xword_t i, typeid_t t)
{
    T x{};
    EXPECT_TRUE(e.payload.getvalueat(i, lvalue_t(&x, t), true)) << "element " << i;
    return x;
}

std::string textat(const lineevent_t& e, xword_t i) { return plain(valueat<string_t>(e, i, tid_string)); }

// Gives the first match, or null when there is none. The pointer leads into the caller's vector
// and holds only until that vector changes or goes away, so it must not be taken from a temporary
// list.
const lineevent_t* find(const std::vector<lineevent_t>& events, lineevecl_t cls, xword_t code)
{
    for (const lineevent_t& e : events)
        if (e.evclass == cls && e.code == code)
            return &e;
    return nullptr;
}

// Stands in the namespace of seen_t so that the test framework finds it by argument-dependent
// lookup and prints a failed list as pairs of class and code instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const seen_t& s) { return os << "(" << s.cls << "," << s.code << ")"; }

// The one short command that asks whether anything answers on the port.
const std::string probe = "AT\r";

// Holds neither the probe before it nor the relay command AT+VLS=0 after it, as a start that fails
// may stop short of either end. Tests of a complete start put all three together.
const std::string setup_generic = "AT+FCLASS=0; Z\rAT&F E0 L2 M2 Q0 V1 W3 X4 Y0\rAT&C1 &D3 &K3 &S0\r"
                                  "AT+GMI?\rAT+GMM?\rAT+GMR?\rAT+FCLASS=8; +FLO=2; +VIT=0\r";

// Port 0 on a pseudo-terminal with the simulated modem behind it, on the
// default line backend, which finds no modem lines there.
class ModemPort : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works on a port that was
    // not opened.
    void SetUp() override { ASSERT_TRUE(line.ok()); }

    // The order of these two members matters: the simulator is built on the line's master side, so
    // the line must exist first, and it is destroyed last.
    ptyline_t line{0};
    modemsim_t sim{line.master()};
};

// The same with a line backend that reports CTS and DSR on, and lets a test
// drop them.
class ModemLink : public ModemPort {
protected:
    // setlines takes the lines that are on, so passing tty_dsr alone means that CTS has dropped.
    modemlines_t lines;
};

TEST(ModemTables, RowsTokensAndRelayMasksFallBackToTheirEmptyOrZeroEntries)
{
    asthread([] {
        // The devices in this test are built but not started, so it needs no port and no
        // simulator. The tables can be read from a constant object.
        const testmodem_t m;
        EXPECT_EQ(m.getatcmd(atc_voice), "AT+FCLASS=8; +FLO=2; +VIT=0\r");
        EXPECT_EQ(m.getatcmd(atc_datasuffix), "; +FCLASS=8");
        // An index that has no command text gives an empty string, also when it lies far out, so a
        // caller can pass a number cast to atcmd_t without a check of its own.
        EXPECT_EQ(m.getatcmd(atcmd_t(49)), "");
        EXPECT_EQ(m.getatcmd(atcmd_t(1000)), "");
        EXPECT_EQ(mdmtokens(18), "T!");
        EXPECT_EQ(mdmtokens(7), " ");
        EXPECT_EQ(mdmtokens(19), "");
        // The variants answer the same indexes with their own rows. The defaults of md56xdev_t
        // carry an extra N1, and the vendor question is ATI22 for one and ATI2 for the other,
        // where the general device asks AT+GMI?.
        const md56xdev_t cirrus;
        const vm536ep_t intel;
        EXPECT_EQ(cirrus.getatcmd(atc_defaults), "AT&F E0 L2 M2 N1 Q0 V1 W3 X4 Y0\r");
        EXPECT_EQ(cirrus.getatcmd(atc_vendor), "ATI22\r");
        EXPECT_EQ(intel.getatcmd(atc_vendor), "ATI2\r");
        EXPECT_EQ(intel.getatcmd(atc_vts), "AT+VTS=");
        EXPECT_EQ(cirrus.getatcmd(atcmd_t(49)), "");

        // The pairs hold in both directions, and later tests lean on them: a relay mask of 0x100
        // goes out as AT+VLS=0 and 0x400080 as AT+VLS=1.
        const std::pair<xword_t, xword_t> vls[] = {{0, 0x100}, {1, 0x400080}, {9, 0x401080}, {16, 0x602080}};
        for (const auto& [n, mask] : vls) {
            EXPECT_EQ(vmodem_t::vls2rly(n), mask) << n;
            EXPECT_EQ(vmodem_t::rly2vls(mask), n) << n;
        }
        // A configuration beyond the table gives the mask 0. In the other direction 0 is the
        // answer both for 0x100 and for a mask that is not listed, so a result of 0 does not show
        // that the mask was known.
        EXPECT_EQ(vmodem_t::vls2rly(17), 0u);
        EXPECT_EQ(vmodem_t::rly2vls(0x100), 0u);
        EXPECT_EQ(vmodem_t::rly2vls(0x400000), 0u) << "a mask not in the table selects configuration 0";
    });
}

TEST(ModemTables, NumberTextsParseWithinTheirLimits)
{
    struct row {
        const char* text;
        xword_t start, last;
        bool ok;
        xword_t value, lastout;
    };
    // last is an inclusive index. In "123" a last of 2 takes all three digits and gives 123, while
    // 1 gives 12. With "42" and a last of 99 the text ends first and last comes back as 1, the
    // index of the final digit used. Parsing fails when there is no digit at start, as in "x42"
    // from 0, when start lies past the text, and when start is greater than last.
    const row rows[] = {
        {"123\r\n\r\nOK", 0, 2, true, 123, 2}, {"123\r\n\r\nOK", 0, 1, true, 12, 1}, {"42", 0, 99, true, 42, 1},
        {"x42", 0, 9, false, 0, 0},            {"x42", 1, 9, true, 42, 2},          {"", 0, 9, false, 0, 0},
        {"42", 2, 9, false, 0, 0},             {"42", 1, 0, false, 0, 0},
    };
    for (const row& r : rows) {
        // last is both limit and result, so each row works on a copy. For a row that must fail,
        // the outputs are not looked at, and no caller should count on them.
        xword_t last = r.last, value = 0;
        EXPECT_EQ(vmodem_t::parsedec(r.text, r.start, last, value), r.ok) << r.text << " " << r.last;
        if (r.ok) {
            EXPECT_EQ(value, r.value) << r.text;
            EXPECT_EQ(last, r.lastout) << r.text;
        }
    }
    // Eight hexadecimal digits fill the indexes 0 to 7, and this value uses the top bit, so the
    // parser has to work in unsigned arithmetic to give it back whole.
    xword_t last = 7, value = 0;
    EXPECT_TRUE(vmodem_t::parsehex("80000000 rest", 0, last, value));
    EXPECT_EQ(value, 0x80000000u);
    EXPECT_EQ(vmodem_t::formathex(0x10001000), "10001000");
    EXPECT_EQ(vmodem_t::formatdec(126, "\r"), "126\r");
    std::string t = "\r\n\t\v 12 \r\n";
    vmodem_t::trimws(t);
    EXPECT_EQ(t, "12");
    EXPECT_EQ(vmodem_t::ev2vem(lde_ring | lde_busy), 0x10001000u);
    // One bit of the modem's mask covers three of the driver's events: 0x80000000 becomes 0xE0,
    // which is 0x20, 0x40 and 0x80. Switching on one of the three therefore reads back as all
    // three.
    EXPECT_EQ(vmodem_t::vem2ev(0x80000000), 0xE0u);
    // A round trip through the modem's mask with the low 30 event bits set loses the five events
    // named here, as that mask has no bit for them. The other bits must come back unchanged.
    EXPECT_EQ(vmodem_t::vem2ev(vmodem_t::ev2vem(0x3FFFFFFF)), 0x3FFFFFFFu & ~xword_t(lde_eod | lde_rgba | lde_sits | lde_sorbxa | lde_unknown));
}

TEST(ModemTables, TonesBecomeTheTextsOfTheToneCommand)
{
    // The second argument of a digit tone is an index into this text. Index 0 picks the 5, index 1
    // the Z, which is no touch-tone digit and so gives an empty command text.
    const string_t digits = text("5Z");
    struct row {
        tone_t tone;
        const char* text;
    };
    // The unit passed below is 10, so a duration of 100 is written as the count 10, 1000 as 100
    // and 250 as 25. A duration of 0 leaves the count out. Digits go in braces and frequencies in
    // brackets. With one frequency and a count, the place of the second frequency stays as a
    // blank, and a pause leaves both blank.
    const row rows[] = {
        {tone_t(digits, 0, 100), "{5,10}"}, {tone_t(digits, 0, 0), "5"},   {tone_t(digits, 1, 100), ""},
        {tone_t(350, 440, 1000), "[350,440,100]"}, {tone_t(350, 440, 0), "[350,440]"},
        {tone_t(1000, 0), "[1000]"},        {tone_t(1000, 250), "[1000, ,25]"},
        {tone_t(500), "[ , ,50]"},          {tone_t(0), "[ ]"},
    };
    for (const row& r : rows)
        EXPECT_EQ(vmodem_t::formattone(r.tone, 10), r.text) << r.text;
    // A unit of 0 cannot turn 250 into a count, and dividing by it must not be tried, so the text
    // is the one for a tone without a duration.
    EXPECT_EQ(vmodem_t::formattone(tone_t(1000, 250), 0), "[1000]") << "no unit, no count";
}

TEST_F(ModemLink, EachPersonaIsSetUpByteForByteAndTheWrongOnesFail)
{
    struct row {
        const char* why;
        modemsim_t::persona_t persona;
        std::function<bool(modemsim_t&)> start;
        std::string log;
        bool ok;
    };
    // The lambda is generic because each row makes a device of its own class. That device lives
    // only within the row's start function, so every row opens the port anew.
    const auto run = [](auto& device) { return device.linedevinit(); };
    // This variant is asked for its identification with ATI22, ATI3 and ATI1, in that order. The
    // steps before and after match the general device, apart from the N1 among the defaults.
    const std::string cirrus = probe + "AT+FCLASS=0; Z\rAT&F E0 L2 M2 N1 Q0 V1 W3 X4 Y0\rAT&C1 &D3 &K3 &S0\r"
                               "ATI22\rATI3\rATI1\rAT+FCLASS=8; +FLO=2; +VIT=0\rAT+VLS=0\r";
    const std::string intel = probe + "AT+FCLASS=0; Z\rAT&F E0 L2 M2 Q0 V1 W3 X4 Y0\rAT&C1 &D3 &K3 &S0\r"
                              "ATI2\rATI3\rATI1\rAT+FCLASS=8; +FLO=2; +VIT=0\rAT+VLS=0\r";
    // The text "AT+VLS=0\r" is 9 characters long, so cutting 9 from the end of the intel log
    // leaves a start that stops after the voice class command, before the relays are touched. In
    // the last row the vendor question gets no usable reply: the set-up is then repeated from the
    // reset on, three times in all, while the probe before it is sent just once.
    const row rows[] = {
        {"generic", modemsim_t::ps_generic, [&](modemsim_t&) { testmodem_t d; return run(d); },
         probe + setup_generic + "AT+VLS=0\r", true},
        {"cirrus", modemsim_t::ps_cirrus, [&](modemsim_t&) { opened_t<md56xdev_t> d; return run(d); }, cirrus, true},
        {"intel", modemsim_t::ps_intel, [&](modemsim_t&) { opened_t<vm536ep_t> d; return run(d); }, intel, true},
        {"intel chip, other model", modemsim_t::ps_intelother,
         [&](modemsim_t&) { opened_t<vm536ep_t> d; return run(d); }, intel.substr(0, intel.size() - 9), false},
        {"no vendor: three attempts", modemsim_t::ps_novendor,
         [&](modemsim_t&) { testmodem_t d; return run(d); },
         probe + "AT+FCLASS=0; Z\rAT&F E0 L2 M2 Q0 V1 W3 X4 Y0\rAT&C1 &D3 &K3 &S0\rAT+GMI?\r"
                 "AT+FCLASS=0; Z\rAT&F E0 L2 M2 Q0 V1 W3 X4 Y0\rAT&C1 &D3 &K3 &S0\rAT+GMI?\r"
                 "AT+FCLASS=0; Z\rAT&F E0 L2 M2 Q0 V1 W3 X4 Y0\rAT&C1 &D3 &K3 &S0\rAT+GMI?\r",
         false},
    };
    asthread([&] {
        // The second round has the modem answer a byte at a time. The commands must be the same as
        // in the first, since a reply that arrives in pieces must not be taken for a missing one
        // and lead to a repeat.
        for (bool bytewise : {false, true}) {
            modemsim_t::faults_t f;
            f.bytewise = bytewise;
            sim.setfaults(f);
            for (const row& r : rows) {
                sim.setpersona(r.persona);
                // The log is cleared just before the start, so it holds only what this row's
                // device sent.
                sim.clearlog();
                EXPECT_EQ(r.start(sim), r.ok) << r.why << (bytewise ? " bytewise" : "");
                EXPECT_EQ(sim.log(), r.log) << r.why << (bytewise ? " bytewise" : "");
            }
        }
    });
}

// A port that gives no answer to the probe is not a modem: its start sends
// nothing more and gives the port up within the probe's short wait, where
// the set-up's reply waits would take three times the reply wait. A modem
// that answers, if only slowly, is set up.
TEST_F(ModemLink, APortThatDoesNotAnswerTheProbeIsNoModem)
{
    struct row {
        const char* why;
        modemsim_t::faults_t faults;
        bool ok;
    };
    // A mute modem still takes in and logs what it is sent. That is how the test can tell that the
    // probe went out and that nothing followed it.
    modemsim_t::faults_t mute, bytewise;
    mute.mute = true;
    bytewise.bytewise = true;
    const row rows[] = {
        {"silent", mute, false},
        {"answers a byte at a time", bytewise, true},
    };
    asthread([&] {
        for (const row& r : rows) {
            sim.setfaults(r.faults);
            sim.clearlog();
            testmodem_t m;
            // A reply wait far longer than the probe's own second: a silent
            // port is known by the probe's wait alone.
            m.setreplywait(10000);
            const auto began = std::chrono::steady_clock::now();
            EXPECT_EQ(m.linedevinit(), r.ok) << r.why;
            const auto took = std::chrono::steady_clock::now() - began;
            // Five seconds lies between the probe's one second and a single reply wait of ten. One
            // step that falls back to the reply wait is thus enough to fail the row, while a slow
            // machine still has room.
            EXPECT_LT(took, std::chrono::seconds(5)) << r.why << ": the probe waits its own second, not the reply wait";
            if (r.ok) {
                EXPECT_EQ(sim.log(), probe + setup_generic + "AT+VLS=0\r") << r.why;
                // Only a device that started needs to be ended. After a failed start the flags
                // checked in the other branch are already clear, so no call of linedevtini is due.
                m.linedevtini();
            } else {
                EXPECT_EQ(sim.log(), probe) << r.why << ": the probe alone";
                EXPECT_FALSE(m.getflags(vmodem_t::f_created | vmodem_t::f_opened)) << r.why << ": port given up";
            }
        }
    });
}

TEST_F(ModemLink, StartPostsTheRelaysAndHookAndKeepsTheIdentification)
{
    asthread([&] {
        testmodem_t m;
        ASSERT_TRUE(m.linedevinit());
        // The relays are reported before the hook. The start ends with AT+VLS=0, which matches the
        // mask 0x100 and a hook value of false in the two payloads.
        const std::vector<lineevent_t> events = m.drain();
        ASSERT_EQ(kinds(events), (std::vector<seen_t>{{lec_message, lme_rlymodf}, {lec_message, lme_hookswt}}));
        EXPECT_EQ(valueat<xword_t>(events[0], 0, tid_xword), 0x100u);
        EXPECT_FALSE(valueat<bool1_t>(events[1], 0, tid_bool1));
        EXPECT_EQ(plain(m.getvendorreply()), "Generic Voice Modems");
        EXPECT_EQ(plain(m.getchipsetreply()), "GV-1000 voice");
        EXPECT_EQ(plain(m.getfirmwarereply()), "1.00");
        m.linedevtini();
        // The simulator works beside this thread, so the log is waited for rather than read at
        // once. The text joins the last command of the start to the reset, which also shows that
        // nothing was sent between the two.
        EXPECT_TRUE(sim.awaitlog("AT+VLS=0\rAT+FCLASS=0; Z\r", 2000)) << "the end resets the modem";
        EXPECT_FALSE(m.getflags(vmodem_t::f_opened)) << "and closes the port";
        std::string path;
        ASSERT_TRUE(os_getttypath(0, path));
        // A pseudo-terminal's path stays while its master side is open. The check makes sure that
        // closing the device does not take the path away, as the port has to be opened again
        // later.
        EXPECT_EQ(access(path.c_str(), F_OK), 0) << "the device path is still there";
    });
}

TEST_F(ModemLink, TheReplyWaitEndsOnItsCodesOrMarksTheModemWedged)
{
    asthread([&] {
        testmodem_t m;
        ASSERT_TRUE(m.linedevinit());
        m.drain();
        modemsim_t::faults_t f;
        f.bothfor = "AT+VGM?";
        f.rawfor = "ATS0?";
        f.raw = "\r\n123\r\n\r\nOK\r\n";
        sim.setfaults(f);
        // mask goes in as the set of reply codes to wait for and comes back as the one that was
        // found. The modem gives both replies to this command, and only the OK bit may be left.
        xword_t mask = 3;
        EXPECT_TRUE(m.outcmd("AT+VGM?\r", mask));
        EXPECT_EQ(mask, vmodem_t::rc_ok) << "OK is searched before ERROR";
        // The modem's reply is 123 both times. A limit of 2 lets all three digits through, a limit
        // of 1 stops after 12. In each case the index of the last digit used equals the limit, so
        // last does not change.
        for (const auto& [limit, value] : {std::pair<xword_t, xword_t>{2, 123}, {1, 12}}) {
            xword_t last = limit, got = 0;
            EXPECT_TRUE(m.cmdgetv(false, "ATS0?\r", 0, last, got));
            EXPECT_EQ(got, value);
            EXPECT_EQ(last, limit);
        }

        // A line without LF, then silence.
        f.rawfor = "AT+VLS?";
        f.raw = "\r\n5";
        sim.setfaults(f);
        // The digit 5 has arrived, but the line is not complete. The value must not be handed out
        // early, because further digits could still follow: the call waits out the reply wait,
        // fails and sets the wedged flag.
        xword_t last = 1, got = 0;
        EXPECT_FALSE(m.cmdgetv(true, "AT+VLS?\r", 0, last, got));
        EXPECT_TRUE(m.getflags(vmodem_t::f_wedged));
        EXPECT_TRUE(m.drain().empty()) << "a time-out posts nothing";
        sim.setfaults(modemsim_t::faults_t());
        // The time-out itself told nobody. The next command finds the flag, first gets the modem
        // to answer again and reports that, and only then does its own work, so lme_unwedged comes
        // ahead of the ping's two messages.
        EXPECT_EQ(kinds(m.run(lop_ping, args_t().word(lid_none).get())),
                  (std::vector<seen_t>{{lec_message, lme_unwedged}, {lec_message, lme_pingok}, {lec_message, lme_cmdsucc}}));
        EXPECT_FALSE(m.getflags(vmodem_t::f_wedged));
        EXPECT_EQ(kinds(m.run(lop_ping, args_t().word(lid_none).get())),
                  (std::vector<seen_t>{{lec_message, lme_pingok}, {lec_message, lme_cmdsucc}}))
            << "unwedge posts nothing when the modem answers";

        // A modem that never answers stays wedged, and the command does not run.
        f = modemsim_t::faults_t();
        f.mute = true;
        sim.setfaults(f);
        // The flag is set by hand to save a time-out. With recovery failing too, the command posts
        // only lme_wedged, with neither success nor failure, so whoever waits for an outcome has
        // to watch for this message as well.
        m.setflags(vmodem_t::f_wedged, true);
        EXPECT_EQ(kinds(m.run(lop_ping, args_t().word(lid_none).get())), (std::vector<seen_t>{{lec_message, lme_wedged}}));

        // CTS off, seen by an idle pass.
        sim.setfaults(modemsim_t::faults_t());
        m.setflags(vmodem_t::f_wedged, false);
        // DSR stays on and only CTS drops. No command is under way, so the idle pass alone has to
        // notice the lines and set the flag, which was cleared just before.
        lines.setlines(tty_dsr);
        m.lineidleproc();
        EXPECT_TRUE(m.getflags(vmodem_t::f_wedged));
    });
}

TEST_F(ModemLink, NothingIsSentWhilePlaying)
{
    asthread([&] {
        testmodem_t m;
        ASSERT_TRUE(m.linedevinit());
        m.drain();
        sim.clearlog();
        // The flag is set by hand while the modem is in fact idle, so the refusal comes from the
        // driver's own check. During real playing the bytes on the line are voice data, and a
        // command text would end up in the sound.
        m.setflags(vmodem_t::f_playing, true);
        xword_t mask = 3;
        EXPECT_FALSE(m.outcmd("AT\r", mask));
        EXPECT_TRUE(m.drain().empty()) << "no wrfail";
        m.setflags(vmodem_t::f_playing, false);
        EXPECT_TRUE(m.outcmd("AT\r", mask));
        EXPECT_EQ(sim.log(), "AT\r") << "only the command sent when idle";
    });
}

TEST_F(ModemLink, DataIsShieldedOnTheWayOutAndUnshieldedOnTheWayIn)
{
    asthread([&] {
        testmodem_t m;
        ASSERT_TRUE(m.linedevinit());
        m.drain();
        struct row {
            std::string data;
            std::string wire;
        };
        // Shielding works from left to right. Two DLEs in a row become DLE and 0x1A, a single one
        // is doubled. In the last row the first DLE stands alone and gives two, and of the three
        // at the end the first two make a pair and the third is doubled.
        const row rows[] = {
            {std::string{DLE, DLE, 'x'}, std::string{DLE, 0x1A, 'x'}},
            {std::string{'a', DLE}, std::string{'a', DLE, DLE}},
            {std::string{DLE, 'a', DLE, DLE, DLE}, std::string{DLE, DLE, 'a', DLE, 0x1A, DLE, DLE}},
        };
        for (const row& r : rows) {
            sim.clearlog();
            // last counts in the caller's data, not in bytes on the wire. In the second row it
            // comes back as 1 for two data bytes, though three bytes were sent. A caller can thus
            // go on from last + 1 after a partial write.
            xword_t last = xword_t(r.data.size() - 1);
            ASSERT_TRUE(m.writestr(false, r.data, 0, last));
            EXPECT_EQ(last, r.data.size() - 1);
            EXPECT_TRUE(sim.awaitlog(r.wire, 2000));
            EXPECT_EQ(sim.log(), r.wire);
        }
        // With true as its first argument writestr sends a code instead of data. DLE is what
        // introduces a code, so it cannot be one itself, and the call ends in an error instead of
        // writing.
        EXPECT_NE(codeof([&] {
                      xword_t last = 0;
                      m.writestr(true, std::string{DLE}, 0, last);
                  }),
                  0u)
            << "DLE is no code";

        // The pair DLE 0x1A stands for two DLE bytes. The line terminator chosen below is DLE as
        // well, so the first of the two would end the line if the pair were not kept whole.
        sim.send(std::string{'a', DLE, 0x1A, 'b', '\n'});
        std::string got;
        xword_t term = DLE;
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (got.size() < 2 && std::chrono::steady_clock::now() < end) {
            if (m.readln(term, line)) {
                got += line + "|";
                // term is passed as a variable, so it is set again after each line: every read
                // then asks for DLE, whatever the call before left in it.
                term = DLE;
            } else {
                m.waitport(50);
            }
        }
        EXPECT_EQ(got.substr(0, 4), (std::string{'a', DLE, DLE, '|'})) << "a line never ends inside a DLE SUB pair";
    });
}

TEST_F(ModemLink, EveryCodePostsItsEvent)
{
    struct row {
        char code;
        lineevecl_t cls;
        xword_t event;
        int value; // the word carried, -1 none
    };
    // Several codes can lead to one event. The codes a and m both mean lde_faxans. The seven
    // lxe_pktctl codes are told apart by the word they carry, 0 to 6, and the three lxe_bhlcvd
    // codes by 0 to 2. Digits, rings and caller-id reports depend on what came before them and
    // have a test of their own.
    const row rows[] = {
        {'H', lec_device, lde_lpoffhk, -1}, {'I', lec_device, lde_lcintr, -1}, {'J', lec_device, lde_sits, -1},
        {'L', lec_device, lde_lcpolr, -1},  {'O', lec_device, lde_rgba, -1},   {'P', lec_device, lde_xpoffhk, -1},
        {'a', lec_device, lde_faxans, -1},  {'m', lec_device, lde_faxans, -1}, {'b', lec_device, lde_busy, -1},
        {'c', lec_device, lde_faxin, -1},   {'d', lec_device, lde_dialtone, -1}, {'e', lec_device, lde_datain, -1},
        {'f', lec_device, lde_dataans, -1}, {'h', lec_device, lde_lponhk, -1}, {'o', lec_device, lde_rxorun, -1},
        {'p', lec_device, lde_xponhk, -1},  {'q', lec_device, lde_preeom, -1}, {'s', lec_device, lde_prehup, -1},
        {'u', lec_device, lde_txurun, -1},  {'/', lec_device, lde_dtmfb, -1},  {'~', lec_device, lde_dtmfe, -1},
        {'$', lec_extended, lxe_bong, -1},  {'@', lec_extended, lxe_castone, -1}, {'E', lec_extended, lxe_bhlcvd, 0},
        {'F', lec_extended, lxe_pktctl, 2}, {'G', lec_extended, lxe_pktctl, 4}, {'K', lec_extended, lxe_reorder, -1},
        {'M', lec_extended, lxe_pktctl, 0}, {'N', lec_extended, lxe_v21ch2f, -1}, {'Q', lec_extended, lxe_pktctl, 5},
        {'S', lec_extended, lxe_pktctl, 6}, {'T', lec_extended, lxe_tmark, -1}, {'U', lec_extended, lxe_pktctl, 3},
        {'V', lec_extended, lxe_bhlcvd, 2}, {'W', lec_extended, lxe_pktctl, 1}, {'Y', lec_extended, lxe_lostdata, -1},
        {'g', lec_extended, lxe_cidcw, -1}, {'i', lec_extended, lxe_stutdt, -1}, {'n', lec_extended, lxe_edttdd, -1},
        {'t', lec_extended, lxe_bautdd, -1}, {'v', lec_extended, lxe_bhlcvd, 1}, {'w', lec_extended, lxe_callw, -1},
    };
    asthread([&] {
        testmodem_t m;
        ASSERT_TRUE(m.linedevinit());
        m.drain();
        // In the second round the DLE and its code arrive apart, so a read may end between them.
        // The driver has to remember the open DLE until the next read, or the code would pass for
        // an ordinary character.
        for (bool split : {false, true}) {
            modemsim_t::faults_t f;
            f.splitdle = split;
            sim.setfaults(f);
            for (const row& r : rows) {
                sim.sendcode(r.code);
                const auto events = m.idleuntil([](const auto& all) { return !all.empty(); }, 3000);
                // A fatal check, because the lines after it look at the first event. It also
                // catches a code that posts two events, or one left over from the row before.
                ASSERT_EQ(events.size(), 1u) << r.code << (split ? " split" : "");
                EXPECT_EQ(events[0].evclass, r.cls) << r.code;
                EXPECT_EQ(events[0].code, r.event) << r.code;
                if (r.value >= 0)
                    EXPECT_EQ(valueat<xword_t>(events[0], 0, tid_xword), xword_t(r.value)) << r.code;
                else
                    EXPECT_EQ(events[0].payload.getcount(), 0u) << r.code;
            }
            // A code outside the table is not dropped: it is posted as lde_unknown with the
            // character as text, so an application can still act on it.
            sim.sendcode('Z');
            const auto unknown = m.idleuntil([](const auto& all) { return !all.empty(); }, 3000);
            ASSERT_EQ(unknown.size(), 1u);
            EXPECT_EQ(unknown[0].code, xword_t(lde_unknown));
            EXPECT_EQ(textat(unknown[0], 0), "Z");
        }
    });
}

TEST_F(ModemLink, TouchTonesRingsAndCallerIdFollowTheirStates)
{
    asthread([&] {
        testmodem_t m;
        ASSERT_TRUE(m.linedevinit());
        m.drain();
        const auto upto = [&](size_t n) {
            return m.idleuntil([n](const auto& all) { return all.size() >= n; }, 3000);
        };

        // No begin code is sent, so the first 5 has to post the beginning itself before its own
        // report. The two repeats belong to the same tone and post nothing. After the end code the
        // next 5 counts as a new tone, which makes five events from five codes.
        sim.send(std::string{DLE, '5', DLE, '5', DLE, '5', DLE, '~', DLE, '5'});
        auto ev = upto(5);
        ASSERT_EQ(kinds(ev), (std::vector<seen_t>{{lec_device, lde_dtmfb}, {lec_device, lde_dtmfr},
                                                  {lec_device, lde_dtmfe}, {lec_device, lde_dtmfb},
                                                  {lec_device, lde_dtmfr}}));
        const tone_t five = valueat<tone_t>(ev[1], 0, tid_tone);
        xword_t p1 = 0, p2 = 0;
        five.getparams(p1, p2);
        EXPECT_TRUE(five.isdigit());
        EXPECT_EQ(p1, xword_t('5'));

        // Between DLE X and DLE . the characters belong to the caller-id report. Each is posted by
        // itself as it comes, and the end event carries them all as "abc". Only the z after the
        // report is part of the line.
        sim.send(std::string{DLE, 'X', 'a', 'b', 'c', DLE, '.', 'z', '\n'});
        std::string line;
        xword_t term = '\n';
        ev.clear();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        // This loop calls readln instead of the idle pass because the test wants the line itself.
        // The events are posted as a by-product of reading and are fetched afterwards.
        while (!m.readln(term, line) && std::chrono::steady_clock::now() < end)
            m.waitport(50);
        ev = m.drain();
        EXPECT_EQ(line, "z\n") << "the report's characters are not in the line";
        ASSERT_EQ(kinds(ev), (std::vector<seen_t>{{lec_device, lde_cedrb}, {lec_device, lde_cedrr},
                                                  {lec_device, lde_cedrr}, {lec_device, lde_cedrr},
                                                  {lec_device, lde_cedre}}));
        EXPECT_EQ(textat(ev[2], 0), "b");
        EXPECT_EQ(textat(ev[4], 0), "abc");

        // Rings within the gap count on, a ring after it starts again.
        m.getstate().ringgap = 300;
        // With a gap of 300 the ringback after 60 ms is close enough to count on to 2. The ring at
        // 500 ms comes 440 ms after that, beyond the gap, so the counter starts again at 1.
        sim.sendcode('R');
        sim.sendlater(60, std::string{DLE, 'r'});
        sim.sendlater(500, std::string{DLE, 'R'});
        ev = upto(3);
        ASSERT_EQ(kinds(ev), (std::vector<seen_t>{{lec_device, lde_ring}, {lec_device, lde_ringback},
                                                  {lec_device, lde_ring}}));
        EXPECT_EQ(valueat<xword_t>(ev[0], 0, tid_xword), 1u);
        EXPECT_EQ(valueat<xword_t>(ev[1], 0, tid_xword), 2u) << "rings and ringbacks share one counter";
        EXPECT_EQ(valueat<xword_t>(ev[2], 0, tid_xword), 1u);
    });
}

TEST_F(ModemLink, TheRingbackWatchReportsEachTimer)
{
    asthread([&] {
        testmodem_t m;
        ASSERT_TRUE(m.linedevinit());
        m.drain();
        // Two periods are at work. The first runs from arming until a ringback is heard, the
        // second from the ringback on. Both are kept short here, so each can be seen to run out in
        // turn.
        m.getstate().noringback = 100;
        m.getstate().noanswer = 150;
        ucard_t armed = 0;
        os_getuptime(armed);
        m.dosorbna(armed);
        auto ev = m.idleuntil([](const auto& all) { return !all.empty(); }, 3000);
        ucard_t fired = 0;
        os_getuptime(fired);
        ASSERT_EQ(kinds(ev), (std::vector<seen_t>{{lec_device, lde_sorbxa}}));
        // The event's word is the number of the period that ran out: 6 when no ringback was heard,
        // and 7 below, when ringing was heard and then stopped.
        EXPECT_EQ(valueat<xword_t>(ev[0], 0, tid_xword), 6u);
        // Only the lower bound is checked. The timer is looked at on idle passes, so it may be
        // reported somewhat late, by an amount that depends on the machine, but it must not fire
        // early.
        EXPECT_GE(fired - armed, 100u);
        EXPECT_TRUE(m.getflags(vmodem_t::f_watch)) << "still armed for a late ringback";
        // The late ringback starts the second period. When that has run out too, nothing is left
        // to watch for, and all three watch flags have to be clear, or a later pass would report
        // again.
        sim.sendcode('r');
        ev = m.idleuntil([](const auto& all) { return all.size() >= 2; }, 3000);
        ASSERT_EQ(kinds(ev), (std::vector<seen_t>{{lec_device, lde_ringback}, {lec_device, lde_sorbxa}}));
        EXPECT_EQ(valueat<xword_t>(ev[1], 0, tid_xword), 7u);
        EXPECT_FALSE(m.getflags(vmodem_t::f_watch | vmodem_t::f_watchnone | vmodem_t::f_watchseen));
    });
}

// A started generic modem on port 0, its set-up out of the log and its
// events taken.
class ModemCommands : public ModemLink {
protected:
    // Runs body with the modem started, on a thread of the framework.
    void withmodem(const std::function<void()>& body)
    {
        // The device lives in this lambda, and m is valid only while body runs. The start does not
        // go through run, so the first command of a body is number 1. The failing assertion leaves
        // the lambda, so body is skipped when the modem does not start.
        asthread([&] {
            testmodem_t dev;
            m = &dev;
            ASSERT_TRUE(m->linedevinit());
            m->drain();
            sim.clearlog();
            body();
            m = nullptr;
        });
    }
    // Runs the command; its outcome (the last event) and the log it made.
    lineevent_t outcome(lineop_t code, const variant_t& args, std::string* log = nullptr)
    {
        // The log is cleared first, so that it holds this command alone. Events before the last
        // are dropped: a test that needs them calls run itself. A command that posts nothing gives
        // a default event, which is distinct from having failed.
        sim.clearlog();
        const std::vector<lineevent_t> events = m->run(code, args);
        if (log)
            *log = sim.log();
        return events.empty() ? lineevent_t() : events.back();
    }
    // Not the opposite of failed: a cancelled command is neither, so a test that expects a failure
    // asks for failed rather than for no success.
    static bool succeeded(const lineevent_t& e) { return e.evclass == lec_message && e.code == lme_cmdsucc; }
    static bool failed(const lineevent_t& e) { return e.evclass == lec_message && e.code == lme_cmdfail; }

    testmodem_t* m = nullptr;
};

// The first two words are the relay masks set before and after dialling. The third holds flags,
// where 1 makes the driver ask the application before it dials.
variant_t callargs(xword_t during, xword_t after, xword_t flags, const std::string& number)
{
    const string_t n = text(number);
    return args_t().word(during).word(after).word(flags).value(rvalue_t(&n, tid_string)).get();
}

TEST_F(ModemCommands, MakeCallDialsInPiecesAndOnlyDialCharacters)
{
    withmodem([&] {
        struct row {
            const char* number;
            bool ok;
            const char* dialled;
        };
        // A number is sent in pieces of 12 characters. Twenty digits become 12 and 8, and the
        // semicolon after the first piece keeps the modem in command mode for the next one.
        // Exactly 12 fit in one command without a semicolon. A carriage return is left out, while
        // a semicolon, a line feed, a plus or an empty number fails the whole command, since such
        // characters could end or extend the command line.
        const row rows[] = {
            {"5551234", true, "ATD5551234\r"},
            {"555\r1234", true, "ATD5551234\r"},
            {"12345678901234567890", true, "ATD123456789012;\rATD34567890\r"},
            {"123456789012", true, "ATD123456789012\r"},
            {"9,5551234W#*ABCD", true, "ATD9,5551234W#*;\rATDABCD\r"},
            {"5551234;Z", false, ""},
            {"555\n1234", false, ""},
            {"555+1", false, ""},
            {"", false, ""},
        };
        for (const row& r : rows) {
            std::string log;
            const lineevent_t e = outcome(lop_makecall, callargs(0x400080, 0x400080, 0, r.number), &log);
            EXPECT_EQ(succeeded(e), r.ok) << r.number;
            if (r.ok) {
                EXPECT_EQ(log, std::string("AT+VLS=1\r") + r.dialled + "AT+VLS=1\r") << r.number;
                // The call is dropped so that the next row starts without one. What this sends
                // does not disturb that row, because outcome clears the log first.
                m->run(lop_dropcall);
            } else {
                EXPECT_TRUE(failed(e)) << r.number;
                // The empty log shows that the number is checked before the relays are switched,
                // so a refused call leaves the line as it was.
                EXPECT_EQ(log, "") << r.number << ": nothing reaches the modem";
            }
        }
        std::string log;
        EXPECT_TRUE(succeeded(outcome(lop_flashcall, args_t().word(100).get(), &log)));
        EXPECT_EQ(log, "ATDT!\r");
    });
}

TEST_F(ModemCommands, AskingBeforeDiallingCancelsFailsOrGoesOn)
{
    withmodem([&] {
        m->getstate().hintwait = 300;
        // The command runs on this same thread, so nobody could answer while it waits. The answers
        // are therefore queued beforehand, each with the number of the command it is meant for.
        const auto hint = [&](ucard_t number, bool yes) {
            lineevent_t h(lec_request, lre_yesno, linecmdi_t(number, 0, lop_makecall), args_t().flag(yes).get());
            ASSERT_TRUE(m->posthint(h));
        };
        // The next command is number 1.
        hint(99, true);
        // The answer for 99 says yes and was queued first. That the call is still cancelled shows
        // that answers are matched by command number and not taken in turn.
        hint(1, false);
        std::string log;
        lineevent_t e = outcome(lop_makecall, callargs(0x100, 0x400080, 1, "5551234"), &log);
        EXPECT_EQ(e.code, xword_t(lme_cmdcanc)) << "the application said no";
        EXPECT_EQ(log, "AT+VLS=0\r") << "nothing dialled";
        // This is command 2, and no answer was queued for it, so the wait of 300 runs out. The
        // relays are already switched when the question is asked, which is why their command
        // appears in the log even though nothing is dialled.
        e = outcome(lop_makecall, callargs(0x100, 0x400080, 1, "5551234"), &log);
        EXPECT_TRUE(failed(e)) << "no answer within the wait";
        EXPECT_EQ(log, "AT+VLS=0\r");
        hint(3, true);
        e = outcome(lop_makecall, callargs(0x100, 0x400080, 1, "5551234"), &log);
        EXPECT_TRUE(succeeded(e));
        EXPECT_EQ(log, "AT+VLS=0\rATD5551234\rAT+VLS=1\r");
        // The cancelled and the failed attempt used up no id: numbering starts with the first call
        // that was really made.
        EXPECT_EQ(valueat<ucard_t>(e, 0, tid_ucard), 0u) << "the first call's id";
    });
}

TEST_F(ModemCommands, CallsArePickedAcceptedSelectedAndDropped)
{
    withmodem([&] {
        std::string log;
        // Accepting needs a ring that was heard, while picking up needs a line that is not
        // ringing. The two commands exclude each other, so a call that comes in is not mistaken
        // for one going out.
        lineevent_t e = outcome(lop_acceptcall, args_t().word(0x400080).get());
        EXPECT_TRUE(failed(e)) << "accept without a ring";
        e = outcome(lop_pickcall, args_t().word(0x400080).get(), &log);
        ASSERT_TRUE(succeeded(e));
        EXPECT_EQ(valueat<ucard_t>(e, 0, tid_ucard), 0u);
        EXPECT_EQ(log, "AT+VLS=1\r");
        sim.sendcode('R');
        ASSERT_EQ(m->idleuntil([](const auto& all) { return !all.empty(); }, 3000).size(), 1u);
        EXPECT_TRUE(failed(outcome(lop_pickcall, args_t().word(0x400080).get()))) << "pick up while ringing";
        e = outcome(lop_acceptcall, args_t().word(0x400080).get());
        ASSERT_TRUE(succeeded(e));
        EXPECT_EQ(valueat<ucard_t>(e, 0, tid_ucard), 1u);

        EXPECT_TRUE(failed(outcome(lop_select, args_t().card(7).get()))) << "an id never issued";
        // Selecting answers with the id that was current until then, here 1, so that an
        // application can switch back to it.
        e = outcome(lop_select, args_t().card(0).get());
        ASSERT_TRUE(succeeded(e));
        EXPECT_EQ(valueat<ucard_t>(e, 0, tid_ucard), 1u) << "the previous current call";
        // Swapping and dropping by selection are refused by this device even for an id that was
        // issued.
        EXPECT_TRUE(failed(outcome(lop_selswap, args_t().card(1).get())));
        EXPECT_TRUE(failed(outcome(lop_seldrop, args_t().card(1).get())));

        // With two calls open, the first drop only forgets a call and sets the off-hook relays
        // again. Only when the last one goes is the line hung up with AT+VLS=0.
        EXPECT_TRUE(succeeded(outcome(lop_dropcall, variant_t(), &log)));
        EXPECT_EQ(log, "AT+VLS=1\r") << "two calls: the line stays off hook";
        EXPECT_TRUE(succeeded(outcome(lop_dropcall, variant_t(), &log)));
        EXPECT_EQ(log, "AT+VLS=0\r");

        // An operation the driver does not know posts a message of its own and no failure, and
        // lop_none posts nothing at all.
        EXPECT_EQ(kinds(m->run(lineop_t(40))), (std::vector<seen_t>{{lec_message, lme_unkcmd}}));
        EXPECT_TRUE(m->run(lop_none).empty());
    });
}

TEST_F(ModemCommands, HoldsStackTheConfigurationsToReturnTo)
{
    withmodem([&] {
        // The holds below put the present configuration on the stack, so the test first fixes it
        // at 1.
        ASSERT_TRUE(succeeded(outcome(lop_resetrelay, args_t().word(0x400080).get()))); // configuration 1
        struct step {
            lineop_t code;
            variant_t args;
            bool ok;
            const char* log;
        };
        const variant_t into5 = args_t().word(0x400880).get();
        // The flag chooses how much is undone: false returns to the configuration held last, true
        // empties the stack.
        const variant_t one = args_t().flag(false).get();
        // A hold asks for the present configuration, stacks it and switches only if the new one
        // differs. After two holds the stack holds 1 and 5, so the first return sends 5, though it
        // is already set, and the second sends 1. The third finds the stack empty and fails
        // without a command. Emptying the stack with true succeeds and sends nothing, so the
        // relays stay as they are.
        const step steps[] = {
            {lop_hold, into5, true, "AT+VLS?\rAT+VLS=5\r"},
            {lop_hold, into5, true, "AT+VLS?\r"},
            {lop_unhold, one, true, "AT+VLS=5\r"},
            {lop_unhold, one, true, "AT+VLS=1\r"},
            {lop_unhold, one, false, ""},
            {lop_hold, args_t().word(0x400080).get(), true, "AT+VLS?\r"},
            {lop_hold, args_t().word(0x400080).get(), true, "AT+VLS?\r"},
            {lop_unhold, one, true, "AT+VLS=1\r"},
            {lop_unhold, args_t().flag(true).get(), true, ""},
            {lop_unhold, one, false, ""},
        };
        // The steps share one stack and build on each other, so their order cannot be changed.
        for (size_t i = 0; i < std::size(steps); ++i) {
            std::string log;
            EXPECT_EQ(succeeded(outcome(steps[i].code, steps[i].args, &log)), steps[i].ok) << "step " << i;
            EXPECT_EQ(log, steps[i].log) << "step " << i;
        }
    });
}

TEST_F(ModemCommands, SettingsBecomeTheirCommandsAndRepliesTheirValues)
{
    withmodem([&] {
        struct row {
            const char* why;
            lineop_t code;
            variant_t args;
            const char* log;
            std::vector<xword_t> words; // the outcome's words
            bool ok = true;
        };
        const string_t digits = text("12Z");
        tone_t five(text("5"), 0, 100);
        dlist_t tones(tid_tone, 1, 4, false);
        // The indexes pick 1, Z and 2 in that order. Z is no touch-tone digit and is left out of
        // the command, which then holds {1,10}, {2,10} without a gap.
        for (xword_t i : {0u, 2u, 1u}) {
            tone_t t(digits, i, 100);
            tones.addtail(rvalue_t(&t, tid_tone), 0);
        }
        // An empty list fails rather than sending a tone command with nothing in it.
        dlist_t none(tid_tone, 1, 4, false);
        // Gains run from 121 to 131, so 50 percent is 121 + 10 * 50 / 100 = 126. Values outside
        // the range are moved to its nearest end and the outcome tells the result: 200 becomes 131
        // or 100 percent, 5 becomes 121 or 0 percent. A read gives the number of the gain, its
        // value, the bottom, the top and the step.
        const row rows[] = {
            {"gain in percent", lop_resetgain, args_t().word(1).word(50).flag(true).get(), "AT+VGS=126\r", {1, 50}},
            {"gain above the top", lop_resetgain, args_t().word(1).word(200).flag(false).get(), "AT+VGS=131\r", {1, 100}},
            {"gain below the bottom", lop_resetgain, args_t().word(1).word(5).flag(false).get(), "AT+VGS=121\r", {1, 0}},
            {"percent above 100", lop_resetgain, args_t().word(3).word(150).flag(true).get(), "AT+VGR=131\r", {3, 100}},
            {"no such gain", lop_resetgain, args_t().word(4).word(50).flag(true).get(), "", {}, false},
            {"gain read", lop_querygain, args_t().word(3).get(), "AT+VGR?\r", {3, 131, 121, 131, 1}},
            {"tone duration", lop_resetperiod, args_t().word(0).word(120).get(), "AT+VTD=12\r", {}},
            {"tone duration read", lop_queryperiod, args_t().word(0).get(), "AT+VTD?\r", {120, 50, 2550, 10}},
            {"ringback away", lop_resetperiod, args_t().word(1).word(1250).get(), "AT+VRA=12\r", {}},
            {"no answer", lop_resetperiod, args_t().word(7).word(9000).get(), "", {}},
            {"no answer read", lop_queryperiod, args_t().word(7).get(), "", {9000, 0, 0xFFFFFFFF, 1}},
            {"no such period", lop_queryperiod, args_t().word(10).get(), "", {}, false},
            {"events", lop_resetevmask, args_t().word(0x18).get(), "AT+VEM=10001000\r", {}},
            {"caller-id report", lop_resetevmask, args_t().word(0x20).get(), "AT+VEM=80000000\r", {}},
            {"events read", lop_queryevmask, variant_t(), "AT+VEM?\r", {0xE0}},
            {"codec", lop_resetcodec, args_t().word(0).word(8000).word(0).word(0).get(), "AT+VSM=141,8000,0,0\r", {}},
            {"codec read", lop_querycodec, variant_t(), "AT+VSM?\r", {0, 8000, 0, 0}},
            {"other method", lop_resetcodec, args_t().word(7).word(8000).word(1).word(2).get(), "AT+VSM=7,8000,1,2\r", {}},
            {"pair", lop_resetconf, args_t().word(2).word(1).word(0).get(), "AT#VSPS=0\rAT+VSP=1\r", {}},
            {"pair read", lop_queryconf, args_t().word(2).get(), "AT#VSPS?\rAT+VSP?\r", {1, 0}},
            {"ring cadence", lop_resetconf, args_t().word(0).word(1).word(20).get(), "AT+VDR=1,20\r", {}},
            {"ring cadence read", lop_queryconf, args_t().word(0).get(), "AT+VDR?\r", {1, 20}},
            {"register", lop_resetreg, args_t().word(7).word(45).get(), "ATS7=45\r", {}},
            {"register read", lop_queryreg, args_t().word(7).get(), "ATS7?\r", {7, 45}},
            {"register 0", lop_queryreg, args_t().word(0).get(), "ATS0?\r", {0, 0}},
            {"caller id", lop_resetfeature, args_t().word(0).flag(true).get(), "AT+VCID=1\r", {}},
            {"no such feature", lop_resetfeature, args_t().word(2).flag(true).get(), "", {}, false},
            {"tone", lop_sendtone, args_t().value(rvalue_t(&five, tid_tone)).get(), "AT+VTS={5,10}\r", {}},
            {"tones", lop_sendtones, args_t().value(rvalue_t(&tones, tid_dlist)).get(), "AT+VTS={1,10}, {2,10}\r", {}},
            {"no tones", lop_sendtones, args_t().value(rvalue_t(&none, tid_dlist)).get(), "", {}, false},
        };
        // The simulator keeps what was set, so a read must come after its setting. Periods are
        // sent in the modem's unit: 120 becomes 12 tens, 1250 becomes 12 hundreds with the rest
        // cut off. The no-answer period is the driver's own and needs no command. Codec method 0
        // travels as 141 and is read back as 0, while 7 goes out as it is. For the pair, the
        // second value is sent first.
        for (const row& r : rows) {
            std::string log;
            const lineevent_t e = outcome(r.code, r.args, &log);
            EXPECT_EQ(log, r.log) << r.why;
            // Both checks are needed for a row that should succeed: an outcome that is neither
            // success nor failure passes this one and is caught by the assertion below.
            EXPECT_EQ(failed(e), !r.ok) << r.why;
            if (r.ok) {
                ASSERT_TRUE(succeeded(e)) << r.why;
                ASSERT_EQ(e.payload.getcount(), r.words.size()) << r.why;
                for (xword_t i = 0; i < r.words.size(); ++i)
                    EXPECT_EQ(valueat<xword_t>(e, i, tid_xword), r.words[i]) << r.why << " word " << i;
            }
        }
        EXPECT_EQ(m->getstate().noanswer, 9000u);
        modemsim_t::faults_t f;
        // The value is valid, so this failure can come only from the modem's ERROR reply, which
        // the driver must not take for an answer like any other.
        f.errorfor = "AT+VGS";
        sim.setfaults(f);
        EXPECT_TRUE(failed(outcome(lop_resetgain, args_t().word(1).word(50).flag(true).get())));
    });
}

TEST_F(ModemCommands, VoiceDataPassesExactlyAndOnlyWhilePlayingOrRecording)
{
    withmodem([&] {
        // As 7 is odd, each run of 256 bytes holds every byte value once, and i / 256 shifts the
        // next run by one. The 65536 bytes thus contain 256 DLEs. Neighbours differ by 7 or 8, so
        // no two DLEs meet and each is doubled on the wire.
        std::string all;
        for (int i = 0; i < 65536; ++i)
            all += char(i * 7 + i / 256);
        const string_t data = text(all);
        std::string log;
        EXPECT_TRUE(failed(outcome(lop_copyout, args_t().value(rvalue_t(&data, tid_string)).get(), &log)));
        EXPECT_EQ(log, "") << "no voice data while idle";

        EXPECT_TRUE(succeeded(outcome(lop_play, variant_t(), &log)));
        EXPECT_EQ(log, "AT+VTX\r");
        // Asking again for the state the modem is already in succeeds without a command. Asking
        // for the other direction fails, as play and record each need the modem to themselves
        // until a stop.
        EXPECT_TRUE(succeeded(outcome(lop_play, variant_t(), &log)));
        EXPECT_EQ(log, "") << "already playing";
        EXPECT_TRUE(failed(outcome(lop_record, variant_t(), &log)));
        EXPECT_EQ(log, "");
        const lineevent_t e = outcome(lop_copyout, args_t().value(rvalue_t(&data, tid_string)).get());
        ASSERT_TRUE(succeeded(e));
        // The count is that of the caller's bytes. The 256 doubled DLEs on the wire are not
        // included.
        EXPECT_EQ(valueat<xword_t>(e, 0, tid_xword), 65536u);
        EXPECT_TRUE(succeeded(outcome(lop_stop, args_t().flag(false).get())));
        EXPECT_TRUE(sim.awaitvoice(all.size(), 5000));
        // The whole comparison stands inside the check, so that a failure does not print two texts
        // of 64 KB each.
        EXPECT_TRUE(sim.voice() == all) << "every byte value arrives as sent";

        EXPECT_TRUE(succeeded(outcome(lop_record, variant_t(), &log)));
        EXPECT_EQ(log, "AT+VRX\r");
        EXPECT_TRUE(failed(outcome(lop_play, variant_t(), &log)));
        EXPECT_EQ(log, "");
        const std::string want = modemsim_t::patterndata();
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::vector<lineevent_t> events;
        while (got.size() < want.size() && std::chrono::steady_clock::now() < end) {
            // A read may give fewer bytes than asked for, so the loop asks for just the missing
            // part until all are there. Events that are no messages come from codes among the data
            // and are kept apart. They must not leave a trace in the recording.
            for (const lineevent_t& ev : m->run(lop_copyin, args_t().word(xword_t(want.size() - got.size())).get())) {
                if (succeeded(ev))
                    got += textat(ev, 0);
                else if (ev.evclass != lec_message)
                    events.push_back(ev);
            }
            if (got.size() < want.size())
                m->waitport(50);
        }
        EXPECT_TRUE(got == want) << "the recording as the modem sent it, " << got.size() << " of " << want.size();
        EXPECT_EQ(kinds(events), (std::vector<seen_t>{{lec_extended, lxe_bong}, {lec_extended, lxe_tmark}}))
            << "the codes among the data become events";
        // Ending a recording gently is DLE 0x1B, while the end of playing is DLE 0x03. With abort
        // the recording is ended by DLE and an exclamation mark, and playing by DLE 0x18 followed
        // by DLE 0x03.
        EXPECT_TRUE(succeeded(outcome(lop_stop, args_t().flag(false).get(), &log)));
        EXPECT_EQ(log, (std::string{DLE, 0x1B})) << "stop without abort";
    });
}

TEST_F(ModemCommands, StopWithAbortHandsBackTheDataBeforeTheEnd)
{
    withmodem([&] {
        const std::string tail = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
        ASSERT_EQ(tail.size(), 40u);
        // Nothing comes while recording runs: all 40 bytes arrive only after the stop was sent.
        // The driver therefore has to read on until the data ends, or they would be lost.
        sim.setrecording("", tail);
        std::string log;
        ASSERT_TRUE(succeeded(outcome(lop_record, variant_t())));
        sim.clearlog();
        const std::vector<lineevent_t> events = m->run(lop_stop, args_t().flag(true).get());
        EXPECT_EQ(sim.log().substr(sim.log().size() - 2), (std::string{DLE, '!'}));
        // No copyin can fetch the rest once the recording is over, so it is handed over in the
        // payload of this event, ahead of the success message that ends the command.
        const lineevent_t* eod = find(events, lec_device, lde_eod);
        ASSERT_NE(eod, nullptr);
        EXPECT_EQ(textat(*eod, 0), tail);
        EXPECT_TRUE(succeeded(events.back()));
        EXPECT_FALSE(m->getflags(vmodem_t::f_recording));
        xword_t mask = 3;
        // That a plain command is answered shows that the voice stream was read to its end and no
        // part of it is left to be taken for a reply.
        EXPECT_TRUE(m->outcmd("AT\r", mask)) << "commands again";

        ASSERT_TRUE(succeeded(outcome(lop_play, variant_t())));
        EXPECT_TRUE(succeeded(outcome(lop_stop, args_t().flag(true).get(), &log)));
        EXPECT_EQ(log, (std::string{DLE, 0x18, DLE, 0x03}));
    });
}

TEST_F(ModemLink, ProbeHandsBackTheVariantThatMatchesTheIdentification)
{
    struct row {
        const char* why;
        modemsim_t::persona_t persona;
        typeid_t type;
    };
    // The variant is chosen by comparing the identification texts exactly. The same vendor in
    // lower case, or with a model that is not the expected one, falls back to the general device,
    // which can still run such a modem.
    const row rows[] = {
        {"cirrus", modemsim_t::ps_cirrus, tid_md56xdev},
        {"intel", modemsim_t::ps_intel, tid_vm536ep},
        {"intel in lower case", modemsim_t::ps_intellower, tid_vmodem},
        {"intel with another model", modemsim_t::ps_intelother, tid_vmodem},
        {"generic", modemsim_t::ps_generic, tid_vmodem},
    };
    asthread([&] {
        for (const row& r : rows) {
            sim.setpersona(r.persona);
            testmodem_t m;
            ASSERT_TRUE(m.linedevinit()) << r.why;
            // The device is ended before probe is called: probe works from the replies kept from
            // the start, and the port has to be free for the device it hands back.
            m.linedevtini();
            linedev_p found;
            ASSERT_TRUE(m.probe(found));
            ASSERT_TRUE(found.isnotnil()) << r.why;
            vmodem_t* dev = dynamic_cast<vmodem_t*>(found.getobjptr(false));
            ASSERT_NE(dev, nullptr) << r.why;
            EXPECT_EQ(dev->getvt(), r.type) << r.why;
            // The device handed back is a plain one without the short waits of opened_t, so they
            // are set again before it starts.
            dev->setreplywait(1500);
            dev->setdtrpause(0);
            sim.clearlog();
            EXPECT_TRUE(dev->linedevinit()) << r.why << ": the handed-back device starts";
            // The vendor question differs between the variants, so finding it in the log shows
            // that the device really uses its own command table and not that of the modem that was
            // asked.
            EXPECT_TRUE(sim.awaitlog(dev->getatcmd(atc_vendor), 100)) << r.why << ": with its own rows";
            dev->linedevtini();
        }
        // Without a start there is no identification to compare, and the general device is the
        // answer then too.
        const testmodem_t never;
        linedev_p found;
        ASSERT_TRUE(never.probe(found));
        EXPECT_EQ(found.getobjhdl(false)->getvt(), tid_vmodem) << "a device that never started";
    });
}

// A line application that notes the device events it is handed, and the
// outcomes of commands.
class modnoteapp_t : public lineapp_t {
public:
    using lineapp_t::lineapp_t;

    bool ondevevent(lineevent_t& e) override
    {
        // The event is copied before the base class gets it, because the handler takes it by
        // reference and is free to change it.
        events.push_back(e);
        return lineapp_t::ondevevent(e);
    }
    bool onmsgcmd(lcmdstate_t state, lineevent_t& e) override
    {
        // A command reports other states on its way too. Only the three final ones are kept, so
        // each finished command adds exactly one entry and tests can count them.
        if (state == lcs_success || state == lcs_fail || state == lcs_cancel)
            outcomes.push_back(state);
        return lineapp_t::onmsgcmd(state, e);
    }
    // Steps until pred holds or ms pass; pred's last answer.
    bool until(const std::function<bool()>& pred, unsigned ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // pred is asked before the first step, so a condition that already holds costs nothing.
        // The handlers above run from within step, on this thread, and so the lists they fill need
        // no lock.
        while (!pred() && std::chrono::steady_clock::now() < end)
            if (!step(true))
                doidle();
        return pred();
    }
    std::vector<xword_t> codes() const
    {
        std::vector<xword_t> c;
        for (const lineevent_t& e : events)
            c.push_back(e.code);
        return c;
    }

    bool onmsgwedged(lineevent_t& e) override
    {
        recoveries.push_back(e.code);
        return lineapp_t::onmsgwedged(e);
    }
    bool onmsgunwedged(lineevent_t& e) override
    {
        recoveries.push_back(e.code);
        return lineapp_t::onmsgunwedged(e);
    }

    std::vector<lineevent_t> events;
    std::vector<lcmdstate_t> outcomes;
    std::vector<xword_t> recoveries; // wedged and unwedged messages
};

double cpuseconds()
{
    timespec t{};
    // This clock adds up the processor time of all threads of the process, so it covers the
    // device's thread as well as the application and the simulator. Time spent blocked does not
    // count, and that is what tells a sleeping wait from a busy loop.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The modem's own thread behind a line application, on the default line
// backend as the phone library runs it.
class ModemScenario : public ModemPort {
protected:
    void withapp(const std::function<void(modnoteapp_t&, vmodem_t&)>& body)
    {
        asthread([&] {
            modnoteapp_t app(linedev_p(vmodem_p(vmodem_t(0, 0), true)));
            // The application owns the device, so this reference holds only as long as app does. A
            // device of another class would throw here instead of going on with a bad reference.
            vmodem_t& dev = dynamic_cast<vmodem_t&>(*app.getdevptr(false));
            // The waits are set before the thread starts, so it works with them from its first
            // command on.
            dev.setreplywait(1000);
            dev.setdtrpause(0);
            ASSERT_TRUE(dev.control(ctl_start, false));
            ucard_t number = 0;
            // The thread is running now and the device state belongs to it, so the periods go
            // through the command queue instead of being written directly. The five commands give
            // five outcomes, which are awaited and cleared before body starts to count its own.
            for (const auto& [period, ms] : {std::pair<lineperiod_t, xword_t>{lpd_cmdpause, 0}, {lpd_droppause, 0},
                                             {lpd_noringback, 1000}, {lpd_noanswer, 300}, {lpd_ringgap, 2000}})
                ASSERT_TRUE(dev.resetperiod(period, ms, number));
            ASSERT_TRUE(app.until([&] { return app.outcomes.size() == 5; }, 10000));
            app.outcomes.clear();
            body(app, dev);
            // The thread has to be stopped and joined before app goes out of scope, as it works on
            // the device that app owns.
            EXPECT_TRUE(dev.control(ctl_stop, false));
            EXPECT_TRUE(dev.join());
            std::string path;
            ASSERT_TRUE(os_getttypath(0, path));
            EXPECT_EQ(access(path.c_str(), F_OK), 0) << "the device path outlives the device";
        });
    }
};

TEST_F(ModemScenario, EachScenarioYieldsItsEventsInOrder)
{
    struct row {
        const char* why;
        modemsim_t::scenario_t scenario;
        std::vector<xword_t> codes;
        std::vector<xword_t> values; // the first word of each
    };
    // In the first row the two ringbacks come 150 ms apart, within the no-answer period of 300, so
    // the second one arrives before the timer runs out. The silence after it then lets it fire. In
    // the second row nothing is heard, and the other period of 1000 runs out.
    const row rows[] = {
        {"answered", modemsim_t::sc_answered, {lde_ringback, lde_ringback, lde_sorbxa}, {1, 2, lpd_noanswer}},
        {"no ringback", modemsim_t::sc_quiet, {lde_sorbxa}, {lpd_noringback}},
        {"busy", modemsim_t::sc_busy, {lde_busy}, {}},
        {"dial tone", modemsim_t::sc_dialtone, {lde_dialtone}, {}},
    };
    withapp([&](modnoteapp_t& app, vmodem_t& dev) {
        for (const row& r : rows) {
            sim.setscenario(r.scenario, 2, 150);
            app.events.clear();
            app.outcomes.clear();
            ucard_t number = 0;
            ASSERT_TRUE(dev.makecall(0x400080, 0x400080, 0, text("5551234"), number));
            // Both conditions are awaited because the outcome of the command and the events of the
            // line may come in either order.
            EXPECT_TRUE(app.until([&] { return app.events.size() >= r.codes.size() && !app.outcomes.empty(); }, 5000))
                << r.why;
            EXPECT_EQ(app.codes(), r.codes) << r.why;
            EXPECT_EQ(app.outcomes, (std::vector<lcmdstate_t>{lcs_success})) << r.why;
            for (size_t i = 0; i < r.values.size() && i < app.events.size(); ++i)
                EXPECT_EQ(valueat<xword_t>(app.events[i], 0, tid_xword), r.values[i]) << r.why << " " << i;
            // Each row drops its call, so the next one starts on hook. The second outcome is
            // awaited to be sure that the drop is done before the scenario changes.
            ASSERT_TRUE(dev.dropcall(number));
            ASSERT_TRUE(app.until([&] { return app.outcomes.size() == 2; }, 5000)) << r.why;
        }
        app.events.clear();
        // One incoming call gives eight events: a ring, the beginning of the report, its four
        // characters, its end and the second ring.
        sim.incoming("0613", 100);
        EXPECT_TRUE(app.until([&] { return app.events.size() >= 8; }, 5000));
        EXPECT_EQ(app.codes(), (std::vector<xword_t>{lde_ring, lde_cedrb, lde_cedrr, lde_cedrr, lde_cedrr, lde_cedrr,
                                                     lde_cedre, lde_ring}));
        if (app.events.size() == 8) {
            EXPECT_EQ(textat(app.events[6], 0), "0613");
            // The two counts are compared with each other and not with 1 and 2. Rings and
            // ringbacks share a counter, and the ringbacks of the calls before may still lie
            // within the ring gap of 2000.
            EXPECT_EQ(valueat<xword_t>(app.events[7], 0, tid_xword), valueat<xword_t>(app.events[0], 0, tid_xword) + 1)
                << "the second ring of the burst";
        }
        app.events.clear();
        // Four digits are sent within one tone, but only three are reported, because the second 5
        // repeats the first.
        sim.dtmf("5512", 3);
        EXPECT_TRUE(app.until([&] { return app.events.size() >= 5; }, 5000));
        EXPECT_EQ(app.codes(), (std::vector<xword_t>{lde_dtmfb, lde_dtmfr, lde_dtmfr, lde_dtmfr, lde_dtmfe}))
            << "a digit repeated while its tone lasts posts nothing";
    });
}

TEST_F(ModemScenario, AnIdleThreadAndAReplyWaitUseNextToNoTime)
{
    withapp([&](modnoteapp_t& app, vmodem_t& dev) {
        double before = cpuseconds();
        EXPECT_FALSE(app.until([&] { return !app.events.empty(); }, 1000)) << "nothing happens";
        EXPECT_LT(cpuseconds() - before, 0.25) << "idle for a second";

        modemsim_t::faults_t f;
        f.mute = true;
        sim.setfaults(f);
        ucard_t number = 0;
        before = cpuseconds();
        ASSERT_TRUE(dev.queryreg(0, number));
        // 1300 ms is longer than the reply wait of 1000, so the whole wait and its time-out lie
        // inside the measured stretch.
        EXPECT_FALSE(app.until([&] { return !app.outcomes.empty(); }, 1300)) << "a time-out posts no outcome";
        EXPECT_LT(cpuseconds() - before, 0.3) << "waiting for a reply that never comes";
    });
}

// Waits up to ms for the file to hold text.
bool fileholds(const std::string& file, const std::string& text, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // The file is opened anew on each round, since another program is still writing to it and
        // may not even have created it yet. Binary mode keeps the carriage returns that end the
        // commands. The look comes before the deadline check, so there is at least one.
        std::ifstream in(file, std::ios::binary);
        if (std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}.find(text) != std::string::npos)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The simulated modem as a program of its own on a plain pseudo-terminal,
// and the driver on the default line backend: the status of the modem
// lines cannot be read there, which is no reason to set the modem up again.
TEST(ModemProgram, AWholeCallSendsEachCommandAloneAndNeverSetsTheModemUpAgain)
{
    tempdir_t dir;
    const std::string logfile = dir.root() + "/modem.log";
    // The program gets the persona, the scenario and the log file as arguments. The first line it
    // prints is the path of its terminal, so that line is awaited before the path is cut out and
    // given to port 0.
    peerproc_t program({BRM_MODEMSIM_PROGRAM, "generic", "answered", logfile}, true);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.awaitoutput("\n", std::chrono::seconds(10)));
    ASSERT_TRUE(os_setttyports({{0, program.output().substr(0, program.output().find('\n'))}}));

    std::string voice;
    // The same pattern as in the voice data test: every run of 256 bytes holds each value once, so
    // the data contain DLEs that have to be shielded.
    for (int i = 0; i < 65536; ++i)
        voice += char(i * 7 + i / 256);
    asthread([&] {
        modnoteapp_t app(linedev_p(vmodem_p(vmodem_t(0, 0), true)));
        vmodem_t& dev = dynamic_cast<vmodem_t&>(*app.getdevptr(false));
        ASSERT_TRUE(dev.control(ctl_start, false));
        ucard_t number = 0;
        // Posts a command and waits for its outcome; true when it succeeded.
        const auto done = [&](bool posted) {
            // The command was already posted when this runs, as it is evaluated for the argument.
            // Clearing now loses nothing, because outcomes are noted only while until steps the
            // application.
            app.outcomes.clear();
            return posted && app.until([&] { return !app.outcomes.empty(); }, 20000) &&
                   app.outcomes == std::vector<lcmdstate_t>{lcs_success};
        };
        EXPECT_TRUE(done(dev.resetperiod(lpd_cmdpause, 0, number)));
        EXPECT_TRUE(done(dev.resetperiod(lpd_droppause, 0, number)));
        EXPECT_TRUE(done(dev.ping(lid_none, number)));
        EXPECT_TRUE(done(dev.resetgain(lvl_output, 50, true, number)));
        EXPECT_TRUE(done(dev.makecall(0x400080, 0x400080, 0, text("5551234"), number)));
        EXPECT_TRUE(app.until([&] { return find(app.events, lec_device, lde_ringback) != nullptr; }, 5000))
            << "the call rings at the far end";
        // The far end rings before the log is looked at, and the file is polled because the other
        // program writes it at its own pace.
        EXPECT_TRUE(fileholds(logfile, "ATD5551234\r", 10000)) << "the log is written as the modem is told";
        EXPECT_TRUE(done(dev.play(number)));
        EXPECT_TRUE(done(dev.copyout(text(voice), number)));
        EXPECT_TRUE(done(dev.stop(false, number)));
        EXPECT_TRUE(done(dev.dropcall(number)));
        EXPECT_EQ(app.recoveries, std::vector<xword_t>{}) << "the modem was never taken for wedged";
        EXPECT_TRUE(dev.control(ctl_stop, false));
        EXPECT_TRUE(dev.join());
    });
    // The port table is shared by the whole process, so it is emptied again for the tests that
    // follow.
    os_setttyports({});
    program.closeinput();
    // The log is read only after the program has finished, so its last lines, the hang-up and the
    // reset, are there.
    ASSERT_TRUE(program.drain(std::chrono::seconds(10)));
    std::ifstream in(logfile, std::ios::binary);
    const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    // The two periods and the ping send nothing, so the gain follows directly on the set-up. A
    // second set-up anywhere would shift all that comes after it and fail the comparison.
    const std::string commands = probe + setup_generic + "AT+VLS=0\r" + "AT+VGS=126\r" +
                                 "AT+VLS=1\rATD5551234\rAT+VLS=1\r" + "AT+VTX\r";
    // The expected bytes are shielded by the simulator's helper and not by the driver, so the
    // driver's own shielding is not checked against itself.
    const std::string shielded = modemsim_t::shield(voice);
    const std::string end = std::string{DLE, 0x03} + "AT+VLS=0\r" + "AT+FCLASS=0; Z\r";
    EXPECT_EQ(log.substr(0, commands.size()), commands) << "the probe and the set-up once, then the ping (nothing), gain and dial";
    EXPECT_TRUE(log.substr(commands.size(), shielded.size()) == shielded) << "the voice data and nothing among it";
    // The start is held within the log because substr throws for a position past the end. A log
    // that is too short then fails with an empty text instead.
    EXPECT_EQ(log.substr(std::min(log.size(), commands.size() + shielded.size())), end)
        << "the stop, the hang-up and the reset at the end";
}

} // namespace
} // namespace brm
