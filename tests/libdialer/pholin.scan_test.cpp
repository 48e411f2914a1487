// Tests of the controller's device scan and claims against simulated
// modems: which numbers are taken, the set-up a taken modem gets, the name
// of the line, and what gives a number back.
#include "libdialer/phtest.h"

#include <algorithm>
#include <filesystem>
#include <memory>

namespace dialer {
namespace {

class PhoneLineScan : public PhoneLineTest {};

TEST_F(PhoneLineScan, AGenericModemIsTakenSetUpAndNamed)
{
    // The simulated modem has to exist before the scan looks for it, and it outlives the
    // controller, which is created and destroyed inside the thread's function.
    brm::phonelines_t lines({0});
    ASSERT_TRUE(lines.ok());
    brm::asthread([&] {
        testline_t lin;
        scan(lin, 4);
        EXPECT_EQ(lin.getstate().ttydevno, 0u);
        EXPECT_TRUE(lin.hassupdev());
        EXPECT_TRUE(lin.getflags(0x40000 | 0x80000));
        // The deadlines are only patience; the set-up is queued to the
        // modem's thread, so its commands are read from the log once the
        // last one's reply has come back.
        const std::string name = "LINE #0 | GV-1000 voice | 1.00 | Generic Voice Modems";
        EXPECT_TRUE(lin.pump([&] { return lin.pings.size() == 4; }, 30000));
        EXPECT_EQ(lin.pings, (std::vector<xword_t>{0, 1, 3, 2})) << "the first ready's identification pings";
        EXPECT_EQ(plain(lin.getdevname()), name);
        // The receive gain serves as the sign that the last set-up reply is in. The other gains
        // and the log are compared after it, since an earlier look could find them half done.
        EXPECT_TRUE(lin.pump([&] { return lin.getvolume().rxgain == 100; }, 30000));
        const telvol_t v = lin.getvolume();
        EXPECT_EQ(v, (telvol_t{false, 100, 100, 100, 100})) << "the gain replies";
        // The modem is sent 131 where the controller reports 100, so the two use different scales
        // for the same gain.
        for (const char* gain : {"AT+VGM=131\r", "AT+VGS=131\r", "AT+VGT=131\r", "AT+VGR=131\r"})
            EXPECT_NE(lines.sim(0).log().find(gain), std::string::npos) << gain;
        EXPECT_TRUE(lin.powerdown());
        EXPECT_TRUE(lin.powerdown()) << "twice";
        EXPECT_EQ(plain(lin.getdevname()), "NO LINE");
    });
}

TEST_F(PhoneLineScan, NumbersTakenByEachController)
{
    struct row {
        const char* why;
        std::initializer_list<xword_t> modems;
        // Given to the first controller alone. The second can then show that a number whose probe
        // failed was released: with 0 failing, the first takes 1 and the second takes 0.
        std::set<xword_t> noprobe;
        xword_t devcount;
        // The length of this list also sets how many controllers the row creates.
        std::vector<xword_t> taken; // by each controller in turn
        std::set<xword_t> nodsr;    // lines that show nothing behind them
    };
    const xword_t none = pholin_t::nodevice;
    const row rows[] = {
        {"no device to try", {0}, {}, 0, {none}, {}},
        {"device 0 missing", {1}, {}, 4, {1}, {}},
        {"one modem, two controllers", {0}, {}, 4, {0, none}, {}},
        {"two modems, two controllers", {0, 1}, {}, 4, {0, 1}, {}},
        {"a failing probe is passed over", {0, 1}, {0}, 4, {1}, {}},
        {"the passed-over number is free again", {0, 1}, {0}, 4, {1, 0}, {}},
        {"a line without DSR is probed while no modem is held", {0, 1}, {}, 4, {0}, {0}},
        {"once the modem is held, a line without DSR is passed over", {0, 1}, {}, 4, {0, none}, {1}},
    };
    for (const row& r : rows) {
        brm::phonelines_t lines(r.modems);
        ASSERT_TRUE(lines.ok()) << r.why;
        // Raising CTS alone leaves DSR off. This is done before the first scan, which reads the
        // lines.
        for (const xword_t devno : r.nodsr)
            lines.setlines(devno, brm::tty_cts);
        brm::asthread([&] {
            // The controllers stay alive until the row is checked, because a destroyed one gives
            // its number back and the next could then take it.
            std::vector<std::unique_ptr<testline_t>> lins;
            for (size_t i = 0; i < r.taken.size(); ++i) {
                lins.push_back(std::make_unique<testline_t>());
                if (i == 0)
                    lins.back()->noprobe = r.noprobe;
                scan(*lins.back(), r.devcount);
                EXPECT_EQ(lins.back()->getstate().ttydevno, r.taken[i]) << r.why << ", controller " << i;
                EXPECT_EQ(lins.back()->hassupdev(), r.taken[i] != none) << r.why;
                EXPECT_TRUE(lins.back()->getflags(0x40000)) << r.why;
            }
            for (const xword_t devno : r.nodsr) {
                // A line without DSR that some controller took has been talked to, so the empty
                // log is expected just of those that were passed over.
                if (std::find(r.taken.begin(), r.taken.end(), devno) == r.taken.end()) {
                    EXPECT_EQ(lines.sim(devno).log(), "") << r.why << ": nothing was sent to port " << devno;
                }
            }
            if (r.devcount == 0) {
                EXPECT_EQ(lines.sim(0).log(), "") << r.why << ": nothing reached the modem";
                // The mask covers every bit except the one that marks the scan as done.
                EXPECT_FALSE(lins.front()->getflags(~xword_t(0x40000))) << r.why << ": no flag but the scan's";
            }
            for (auto& l : lins)
                l->powerdown();
        });
    }
}

TEST_F(PhoneLineScan, SetenvWithoutScanRefusesAndASecondScanTakesTheModemAgain)
{
    brm::phonelines_t lines({0});
    ASSERT_TRUE(lines.ok());
    brm::asthread([&] {
        testline_t lin;
        // With scan false the controller is marked as scanned but claims no device, though a modem
        // is there to be found. The refusals below therefore come from the missing claim and not
        // from missing hardware.
        scan(lin, 4, brm::cgienv_t(), false);
        EXPECT_TRUE(lin.getflags(0x40000));
        EXPECT_FALSE(lin.hassupdev());
        brm::variant_t stop;
        const bool yes = true;
        stop.appendval(brm::rvalue_t(&yes, brm::tid_bool1));
        EXPECT_FALSE(lin.perform(brm::lop_stop, stop));
        EXPECT_FALSE(lin.perform(brm::lop_dropcall));
        // Every operation, each with parameters it would take.
        brm::variant_t number, index, gain;
        number.appendval(text("4165551234"));
        const xword_t one = 1;
        index.appendval(brm::rvalue_t(&one, brm::tid_xword));
        gain = index;
        gain.appendval(brm::rvalue_t(&one, brm::tid_xword)).appendval(brm::rvalue_t(&yes, brm::tid_bool1));
        // Record parameters have the layout of play parameters with a file name in the first
        // place, so that one value is replaced.
        brm::variant_t record = playparams("", 0);
        record.setvalueat(0, brm::rvalue_t(text("scanless.raw")), false);
        const std::pair<brm::lineop_t, brm::variant_t> ops[] = {
            {brm::lop_resetrelay, index},          {brm::lop_resetgain, gain},  {brm::lop_dropcall, brm::variant_t()},
            {brm::lop_hold, playparams("", 0)},    {brm::lop_unhold, brm::variant_t()}, {brm::lop_acceptcall, index},
            {brm::lop_makecall, number},           {brm::lop_dialcall, number}, {brm::lop_stop, stop},
            {brm::lop_play, playparams("tune", 0)}, {brm::lop_record, record},  {brm::lop_flashcall, index},
        };
        for (const auto& [op, params] : ops)
            EXPECT_FALSE(lin.perform(op, params)) << op;
        string_t bcast = text("4165551234");
        brm::variant_t bparams = playparams("msg", 0);
        // A broadcast takes the play parameters followed by one more number.
        bparams.appendval(brm::rvalue_t(&one, brm::tid_xword));
        EXPECT_FALSE(lin.sendbcast(true, bcast, bparams));
        EXPECT_FALSE(lin.isbcasting());
        EXPECT_EQ(lines.sim(0).log(), "") << "nothing reached the modem";
        // The refusal has to come before the file is opened, or a controller without a modem would
        // leave empty recordings behind.
        EXPECT_FALSE(std::filesystem::exists(dir.at("sounds/scanless.raw"))) << "no recording file";

        scan(lin, 4);
        EXPECT_EQ(lin.getstate().ttydevno, 0u);
        // The controller now holds number 0 itself. If it scanned before releasing its own claim,
        // it would find 0 taken and end with nodevice, as the second controller does when there is
        // one modem.
        scan(lin, 4);
        EXPECT_EQ(lin.getstate().ttydevno, 0u) << "the modem held is given up before the scan, not lost";
        // The same operation was refused above, so it is the claimed device that makes the
        // difference.
        EXPECT_TRUE(lin.perform(brm::lop_dropcall));
        lin.powerdown();
    });
}

TEST_F(PhoneLineScan, ADestroyedControllerGivesItsNumberBack)
{
    brm::phonelines_t lines({0});
    ASSERT_TRUE(lines.ok());
    brm::asthread([&] {
        {
            // This controller leaves its block without a powerdown, so the destructor alone has to
            // release the claim.
            testline_t first;
            scan(first, 4);
            ASSERT_EQ(first.getstate().ttydevno, 0u);
        }
        testline_t next;
        scan(next, 4);
        EXPECT_EQ(next.getstate().ttydevno, 0u);
        // Operation 0 claims a number and fails if it is already claimed. Operation 1 releases it
        // and fails if it is not claimed. Any other operation raises an error, as the last check
        // shows with 2.
        EXPECT_FALSE(next.devicectl(0, 0)) << "claimed by the next controller";
        next.powerdown();
        EXPECT_TRUE(next.devicectl(0, 0)) << "released by powerdown";
        // Releasing the claim just made also leaves number 0 free for the tests that follow in the
        // same process.
        EXPECT_TRUE(next.devicectl(1, 0));
        EXPECT_FALSE(next.devicectl(1, 0)) << "not claimed";
        EXPECT_FALSE(next.devicectl(0, pholin_t::claimbound)) << "beyond the claims";
        EXPECT_EQ(brm::codeof([&] { next.devicectl(2, 0); }), brm::err::failed);
    });
}

} // namespace
} // namespace dialer
