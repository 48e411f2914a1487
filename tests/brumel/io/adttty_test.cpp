// Tests of the serial terminal on a pseudo-terminal: its settings and
// their guard while open, opening and closing, transfers and the
// sequential position model, the modem operations on open and closed
// terminals, the control codes through the terminal's ioctl operations,
// comparison and copies.
#include "brumel/io/adttty.h"

#include "support/common.h"
#include "support/ptyline.h"

#include <gtest/gtest.h>

#include <termios.h>
#include <string>
#include <vector>

namespace brm {

namespace {

// The protected operations, reachable for the tests.
struct ttyprobe_t : ttyterm_t {
    using ttyterm_t::ttyterm_t;
    using ttyterm_t::close;
    using ttyterm_t::closetrash;
    using ttyterm_t::create;
    using ttyterm_t::diverted;
    using ttyterm_t::fseek;
    using ttyterm_t::ioctlcall;
    using ttyterm_t::ioctldo;
    using ttyterm_t::ioctlget;
    using ttyterm_t::ioctlset;
    using ttyterm_t::lock;
    using ttyterm_t::open;
    using ttyterm_t::read;
    using ttyterm_t::resetstat;
    using ttyterm_t::resize;
    using ttyterm_t::rseek;
    using ttyterm_t::trash;
    using ttyterm_t::unlock;
    using ttyterm_t::write;

    // The modes are plain parameters here, so a test can pass literals and afterwards ask
    // getaccessmode and getsharemode what the terminal holds.
    bool openas(xword_t access, xword_t share) { return open(access, share); }
};

// Answers with the lines it is told.
class fixedlines_t final : public os_ttylines_t {
public:
    // Read afresh by every getlines call, so a test may change the lines between two queries
    // without installing the object again.
    xword_t lines = 0;
    // The one operation here that reaches the descriptor: TCSANOW applies the settings at once,
    // without waiting for pending output. The set operations below report success and do nothing.
    bool setattr(int32_t fd, const ::termios& t) override { return tcsetattr(fd, TCSANOW, &t) == 0; }
    bool setlines(int32_t, xword_t, xword_t) override { return true; }
    bool getlines(int32_t, xword_t& out) override
    {
        out = lines;
        return true;
    }
    bool setbreak(int32_t, bool) override { return true; }
};

// Port 0 on a pseudo-terminal.
class SerialTerminal : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // working line.
    void SetUp() override { ASSERT_TRUE(line.ok()); }

    // Each test gets a fixture of its own, and with it a fresh pseudo-terminal.
    ptyline_t line{0};
};

} // namespace

TEST(SerialTerminalSettings, TheDefaultTerminalHoldsPortZeroAndTheStandardSettings)
{
    const ttyinfo_t& info = ttyterm_t::getstdinfo();
    // Each pair holds the value found, then the value expected; a failure names the pair by its
    // index, counted from 0.
    const std::vector<std::pair<xword_t, xword_t>> words = {
        {info.databits, 8},  {info.inqueue, 1024}, {info.outqueue, 1024}, {info.xonchar, 0x11},
        {info.xoffchar, 0x13}, {info.errorchar, 0}, {info.flowctl, 8},     {info.dtrmode, 1},
        {info.rtsmode, 3},   {info.parity, 1},     {info.stopbits, 0},     {info.baudrate, 9600},
    };
    for (size_t i = 0; i < words.size(); ++i)
        EXPECT_EQ(words[i].first, words[i].second) << "word " << i;
    const ttyterm_t t;
    EXPECT_EQ(t.getdevno(), 0u);
    EXPECT_EQ(t.getinfo().baudrate, 9600u);
    // The OR of the four words is 0 only when every one of them is 0.
    EXPECT_EQ(t.getstatus().lines | t.getstatus().errors | t.getstatus().inbytes | t.getstatus().outbytes, 0u);
    EXPECT_TRUE(t.hasflowctl(8));
    // One shared bit is enough: the default flowctl is 8, so the mask 9 matches, while 1 | 2 | 4 =
    // 7 has no bit in common with it.
    EXPECT_TRUE(t.hasflowctl(8 | 1));
    EXPECT_FALSE(t.hasflowctl(1 | 2 | 4));
    EXPECT_TRUE(t.isdirect());
    EXPECT_FALSE(t.isopened());
}

TEST_F(SerialTerminal, OpeningNeedsTheExclusiveShareMode)
{
    ttyprobe_t t;
    // A share mode of 0 is refused by returning false, and the same object can still be opened
    // afterwards.
    EXPECT_FALSE(t.openas(6, 0));
    EXPECT_FALSE(t.isopened());
    ASSERT_TRUE(t.openas(6, os_ttyshare)) << "port 0, COM1";
    EXPECT_TRUE(t.isopened());
    EXPECT_EQ(t.getaccessmode(), 6u);
    EXPECT_EQ(t.getsharemode(), os_ttyshare);
    EXPECT_FALSE(t.diverted());
    EXPECT_TRUE(t.close());
    EXPECT_FALSE(t.isopened());
    EXPECT_FALSE(t.close()) << "closed already";
}

TEST_F(SerialTerminal, SettingsChangeOnlyWhileClosed)
{
    ttyinfo_t fast = ttyterm_t::getstdinfo();
    fast.baudrate = 115200;
    ttyprobe_t t;
    ASSERT_TRUE(t.openas(6, os_ttyshare));
    // Wrapping the setters as callables lets one loop check each for the same error code and for
    // the same untouched state.
    const std::vector<std::pair<const char*, std::function<void()>>> setters = {
        {"setinfo", [&] { t.setinfo(fast); }},
        {"setdevno", [&] { t.setdevno(1); }},
        {"setdata", [&] { t.setdata(1, fast); }},
    };
    // Device number and speed are both checked after each call, because setdata carries both and
    // must not apply one of them before it refuses.
    for (const auto& [name, set] : setters) {
        EXPECT_EQ(codeof(set), 0x80000001u) << name;
        EXPECT_EQ(t.getinfo().baudrate, 9600u) << name;
        EXPECT_EQ(t.getdevno(), 0u) << name;
    }
    ASSERT_TRUE(t.close());
    // The same call that failed above now goes through. The port stays 0, since that is where the
    // fixture's line is.
    t.setdata(0, fast);
    EXPECT_EQ(t.getinfo().baudrate, 115200u);
    ASSERT_TRUE(t.openas(6, os_ttyshare));
    termios tio{};
    // The speed is asked of the terminal's own descriptor, which shows that opening passed the
    // stored settings on to the device.
    ASSERT_EQ(tcgetattr(t.gettok().gethandle(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B115200) << "the settings apply at the next opening";
    EXPECT_TRUE(t.close());
}

TEST_F(SerialTerminal, TransfersMoveTheSequentialPositions)
{
    ttyprobe_t t;
    ASSERT_TRUE(t.openas(6, os_ttyshare));
    std::string out(600, '\0');
    // As 13 is odd, the low bytes of i * 13 run through all 256 values before repeating (i = 20
    // gives 260, stored as 4). Control characters and line ends are thus among the 600 bytes, and
    // a translation of any of them would break the comparison below.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(i * 13);
    // The count goes in as the bytes asked for and comes back as the bytes moved, so it is set
    // again before every transfer.
    ucard_t n = out.size();
    ASSERT_TRUE(t.write(out.data(), n));
    EXPECT_EQ(n, 600u);
    EXPECT_EQ(line.receive(600), out);
    EXPECT_EQ(t.getposition(), 600u);
    EXPECT_EQ(t.gettransfermark(), 600u);
    EXPECT_EQ(t.getendmark(), 600u);

    char in[100];
    n = sizeof in;
    EXPECT_FALSE(t.read(in, n)) << "nothing waiting";
    EXPECT_EQ(t.getposition(), 600u) << "a failed read moves nothing";
    ASSERT_TRUE(line.send(std::string(40, 'r')));
    xword_t events = 0;
    // The wait stands between send and read because a read that finds nothing waiting fails, as
    // just seen.
    ASSERT_TRUE(t.awaitevents(ttyev_rxchar, events));
    n = sizeof in;
    ASSERT_TRUE(t.read(in, n));
    // A short read is a success: 100 bytes were asked for, 40 came, and the position goes from 600
    // to 640.
    EXPECT_EQ(n, 40u);
    EXPECT_EQ(t.getposition(), 640u);

    // The fields pos and end are the values after the step; a refused step repeats the ones before
    // it.
    struct step_s {
        const char* op;
        ucard_t arg;
        bool ok;
        ucard_t pos, end;
    };
    // Each step starts from the state the last one left. A rseek counts back from the end mark:
    // 640 - 5 = 635, while 641 would fall before 0 and is refused. A fseek past the end raises the
    // mark to 1000, and seeking back to 10 keeps it there. Resizing to 20 moves only the mark, so
    // the last rseek gives 20 - 20 = 0.
    const std::vector<step_s> steps = {
        {"rseek", 5, true, 635, 640},    {"rseek", 641, false, 635, 640}, {"fseek", 1000, true, 1000, 1000},
        {"fseek", 10, true, 10, 1000},   {"resize", 20, true, 10, 20},    {"rseek", 20, true, 0, 20},
    };
    for (const step_s& s : steps) {
        ucard_t pos = 0;
        const std::string op = s.op;
        const bool ok = op == "rseek" ? t.rseek(s.arg, pos) : op == "fseek" ? t.fseek(s.arg, pos) : t.resize(s.arg, false);
        EXPECT_EQ(ok, s.ok) << op << " " << s.arg;
        EXPECT_EQ(t.getposition(), s.pos) << op << " " << s.arg;
        EXPECT_EQ(t.getendmark(), s.end) << op << " " << s.arg;
        // Only a seek that succeeded hands back a position; resize has no such result.
        if (ok && op != "resize") {
            EXPECT_EQ(pos, s.pos) << op << " " << s.arg;
        }
    }
    // The mark counts bytes really moved, 600 written and 40 read, whatever the seeks did to the
    // position.
    EXPECT_EQ(t.gettransfermark(), 640u) << "seeks leave the transfer mark";
    xword_t mode = 3;
    // Locking and unlocking a range are refused even though the terminal is open.
    EXPECT_FALSE(t.lock(0, 10, mode, true));
    EXPECT_FALSE(t.unlock(0, 10, mode, true));
    EXPECT_TRUE(t.close());
}

TEST_F(SerialTerminal, ModemOperationsNeedAnOpenTerminal)
{
    // Fixed lines answer here because a pseudo-terminal's modem lines cannot be read, and the
    // status query has to succeed once the terminal is open.
    fixedlines_t lines;
    lines.lines = tty_cts | tty_dsr;
    os_setttylines(&lines);
    ttyprobe_t t;
    ttystat_t status;
    xword_t events = 0;
    // The same calls run twice, first closed and then open, so the open state is the only thing
    // that can change their result.
    const std::vector<std::pair<const char*, std::function<bool()>>> ops = {
        {"drain", [&] { return t.drain(); }},
        {"sendbreak", [&] { return t.sendbreak(1); }},
        {"purge", [&] { return t.purge(false, false); }},
        {"querystatus", [&] { return t.querystatus(status); }},
        {"awaitevents", [&] { return t.awaitevents(ttyev_txempty, events); }},
        {"ioctldo", [&] { return t.ioctldo(6); }},
    };
    for (const auto& [name, op] : ops)
        EXPECT_FALSE(op()) << name << " while closed";
    ASSERT_TRUE(t.openas(6, os_ttyshare));
    for (const auto& [name, op] : ops)
        EXPECT_TRUE(op()) << name << " while open";
    // The terminal is open here, so these two refusals come from the codes themselves.
    EXPECT_FALSE(t.ioctldo(2)) << "no such control code";
    EXPECT_FALSE(t.ioctlset(1, rvalue_t()));
    EXPECT_TRUE(t.close());
}

TEST_F(SerialTerminal, ControlCodeTwelveTellsWhetherCtsAndDsrAreNotBothHigh)
{
    fixedlines_t lines;
    os_setttylines(&lines);
    ttyprobe_t t;
    ASSERT_TRUE(t.openas(6, os_ttyshare));
    struct row_s {
        xword_t lines;
        bool stopped;
    };
    // The answer is false only when both lines are high: CTS alone or DSR alone still gives true,
    // and an added ring line makes no difference.
    const row_s rows[] = {{tty_cts, true}, {tty_cts | tty_dsr, false}, {tty_dsr, true}, {0, true},
                          {tty_cts | tty_dsr | tty_ring, false}};
    for (const row_s& row : rows) {
        lines.lines = row.lines;
        // Starts as the opposite of the expected answer, so a call that succeeded without writing
        // its result would be noticed.
        bool1_t stopped = !row.stopped;
        ASSERT_TRUE(t.ioctlget(12, lvalue_t(&stopped, tid_bool1))) << row.lines;
        EXPECT_EQ(stopped, row.stopped) << row.lines;
        EXPECT_EQ(t.getstatus().lines, row.lines) << "the status read is kept";
    }
    // The last row left three lines set in the kept status, so the zero below can come only from
    // the reset.
    t.resetstat();
    EXPECT_EQ(t.getstatus().lines, 0u);
    bool1_t b = false;
    // Takes the fixed lines away, so that the next query meets the pseudo-terminal itself.
    os_setttylines(nullptr);
    b = true;
    EXPECT_FALSE(t.ioctlget(12, lvalue_t(&b, tid_bool1))) << "a pseudo-terminal's modem lines cannot be read";
    EXPECT_TRUE(b) << "and the question answers nothing";
    // Code 11 is refused as a plain query; the next test reaches it through ioctlcall, which takes
    // an input as well.
    EXPECT_FALSE(t.ioctlget(11, lvalue_t(&b, tid_bool1))) << "another code";
    EXPECT_TRUE(t.close());
    EXPECT_FALSE(t.ioctlget(12, lvalue_t(&b, tid_bool1))) << "closed";
}

TEST_F(SerialTerminal, ControlCodeElevenWaitsForEventsInTwoWords)
{
    ttyprobe_t t;
    ASSERT_TRUE(t.openas(6, os_ttyshare));
    // The byte goes out before the call, so the wait has an event to report.
    ASSERT_TRUE(line.send("z"));
    xword_t mask = ttyev_rxchar, events = 0;
    ASSERT_TRUE(t.ioctlcall(11, rvalue_t(&mask, tid_xword), lvalue_t(&events, tid_xword)));
    EXPECT_EQ(events, ttyev_rxchar);
    // A signed word is the wrong type on either side. The input and then the output are wrong
    // alone, so each check is exercised by itself.
    int32_t wrong = 0;
    EXPECT_EQ(codeof([&] { t.ioctlcall(11, rvalue_t(&wrong, tid_int4), lvalue_t(&events, tid_xword)); }), 0x8000000Du);
    EXPECT_EQ(codeof([&] { t.ioctlcall(11, rvalue_t(&mask, tid_xword), lvalue_t(&wrong, tid_int4)); }), 0x8000000Du);
    // An unknown code returns false, where a known code with a wrongly typed argument raises an
    // error.
    EXPECT_FALSE(t.ioctlcall(10, rvalue_t(&mask, tid_xword), lvalue_t(&events, tid_xword)));
    EXPECT_TRUE(t.close());
}

TEST_F(SerialTerminal, PortsExistAndNothingIsCreatedOrDeleted)
{
    ttyprobe_t zero, seven(7, ttyterm_t::getstdinfo());
    EXPECT_TRUE(zero.iscreated());
    // Creating only reports whether the port is there: true for port 0, false for port 7.
    EXPECT_TRUE(zero.create());
    EXPECT_FALSE(seven.iscreated()) << "no device for port 7";
    EXPECT_FALSE(seven.create());
    // Trashing succeeds even for a port that has no device.
    EXPECT_TRUE(seven.trash());
    ASSERT_TRUE(zero.openas(2, os_ttyshare));
    EXPECT_TRUE(zero.closetrash());
    EXPECT_FALSE(zero.isopened());
    EXPECT_TRUE(zero.iscreated()) << "trashing deletes nothing";
}

TEST(SerialTerminalOrder, TerminalsCompareByPortNames)
{
    struct row_s {
        xword_t a, b;
        cmp_t expected;
    };
    // The first three rows would pass under numeric order too. Only 9 against 1 tells the two
    // apart: as names, COM10 and COM2 differ first at '1' and '2', so the higher port comes first.
    const row_s rows[] = {{0, 1, cmp_lt}, {1, 0, cmp_gt}, {4, 4, cmp_eq},
                        {9, 1, cmp_lt}}; // COM10 comes before COM2
    for (const row_s& row : rows) {
        const ttyterm_t a(row.a, ttyterm_t::getstdinfo()), b(row.b, ttyterm_t::getstdinfo());
        EXPECT_EQ(a.compareterm(b).getcmp(), row.expected) << row.a << " " << row.b;
        EXPECT_EQ(a.comparewith(b).getcmp(), row.expected) << row.a << " " << row.b;
    }
    // A terminal of another kind has no order relative to a serial one, so the result is neither
    // less, equal nor greater.
    EXPECT_EQ(ttyterm_t().compareterm(terminal_t()).getcmp(), cmp_nd);
}

TEST_F(SerialTerminal, ACopyOfAnOpenTerminalOwnsItsOwnHandle)
{
    ttyprobe_t t;
    ASSERT_TRUE(t.openas(6, os_ttyshare));
    ucard_t n = 3;
    ASSERT_TRUE(t.write("abc", n));
    ttyprobe_t copy(t);
    EXPECT_TRUE(copy.isopened());
    // Separate descriptors are what let the copy be closed without closing the original.
    EXPECT_NE(copy.gettok().gethandle(), t.gettok().gethandle());
    EXPECT_EQ(copy.getposition(), 3u);
    EXPECT_TRUE(copy.close());
    EXPECT_TRUE(t.isopened());
    n = 2;
    EXPECT_TRUE(t.write("de", n)) << "the original's handle is still open";
    // Both writes reach the same line in order, the one before the copy and the one after its
    // close.
    EXPECT_EQ(line.receive(5), "abcde");
    EXPECT_TRUE(t.close());
}

} // namespace brm
