// Tests of the serial ports on a pseudo-terminal: the port table and names,
// the line settings as termios shows them, transfers both ways, reads of
// what has arrived, purging, the modem control codes and the line status
// through a recording line backend, waiting for events, and closing.
#include "brumel/platform/ostty.h"

#include "support/ptyline.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include <string>
#include <vector>

namespace brm {

namespace {

constexpr xword_t port = 3;

// Records every call and answers with the lines it is told.
class recordlines_t final : public os_ttylines_t {
public:
    // Holds line and break changes in order of arrival. Since setattr and getlines add nothing
    // here, comparing the whole vector checks both the order and the number of changes.
    std::vector<std::string> calls;
    xword_t lines = 0;
    // The last settings handed to setattr, which does not pass them on to the descriptor. A test
    // reading them sees what was asked for, not what the device kept.
    termios applied{};

    bool setattr(int32_t, const termios& t) override
    {
        applied = t;
        return true;
    }

    bool setlines(int32_t, xword_t set, xword_t clear) override
    {
        calls.push_back("set " + std::to_string(set) + " clear " + std::to_string(clear));
        return true;
    }
    bool getlines(int32_t, xword_t& out) override
    {
        out = lines;
        return true;
    }
    bool setbreak(int32_t, bool on) override
    {
        calls.push_back(on ? "break on" : "break off");
        return true;
    }
};

// The port on a pseudo-terminal; the test plays the far side of the line.
class PlatformSerial : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(line.ok()); }

    // The fixture itself is the owner of the port, so closing takes the same pointer. Access 6 is
    // what the tests use for ports they both read and write.
    bool openport(token_t& token, const ttyinfo_t& info = ttyinfo_t())
    {
        return os_opentty(this, port, token, info, 6, os_ttyshare);
    }

    termios settings(const token_t& token)
    {
        termios t{};
        EXPECT_EQ(tcgetattr(token.gethandle(), &t), 0);
        return t;
    }

    std::string fromport(size_t n) { return line.receive(n); }

    // The status of an open port: a pseudo-terminal has no modem lines to
    // read, so a backend reports them for the query.
    bool querystatus(const token_t& token, ttystat_t& status)
    {
        // The backend lives only for this call and is taken out before it goes out of scope. A
        // backend the caller had set is not put back, so tests with their own call os_querytty
        // directly.
        recordlines_t lines;
        lines.lines = tty_cts | tty_dsr;
        os_setttylines(&lines);
        const bool ok = os_querytty(token, status);
        os_setttylines(nullptr);
        return ok;
    }

    void toport(const std::string& bytes) { ASSERT_TRUE(line.send(bytes)); }

    // Must stay ahead of path, which is a reference bound through this object while the members
    // are initialised in order of declaration.
    ptyline_t line{port};
    const std::string& path = line.path();
};

// Byte i is i * 7 + seed, cut to eight bits: seed 1 gives 1, 8, 15, 22. As 7 is odd, 256 bytes in
// a row hold every byte value once, including the control characters that a terminal not in raw
// mode would act on.
std::string pattern(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) & 0xFF);
    return s;
}

} // namespace

TEST(PlatformSerialNames, PortNumbersNameComPortsFromOne)
{
    const std::vector<std::pair<xword_t, std::string>> rows = {{0, "COM1"}, {1, "COM2"}, {9, "COM10"}, {254, "COM255"}};
    for (const auto& [devno, name] : rows)
        EXPECT_EQ(os_getttyname(devno), name) << devno;
}

TEST(PlatformSerialNames, PortTableRefusesEmptyPathsAndRepeatedPorts)
{
    // A good table goes in first, so that the two refused ones have something to leave alone. One
    // names port 2 twice with different paths, the other gives it an empty path.
    ASSERT_TRUE(os_setttyports({{1, "/dev/one"}}));
    EXPECT_FALSE(os_setttyports({{2, "/dev/a"}, {2, "/dev/b"}}));
    EXPECT_FALSE(os_setttyports({{2, ""}}));
    std::string path;
    EXPECT_TRUE(os_getttypath(1, path)) << "a refused table leaves the old one";
    EXPECT_EQ(path, "/dev/one");
    EXPECT_FALSE(os_getttypath(2, path));
    ASSERT_TRUE(os_setttyports({}));
    EXPECT_FALSE(os_getttypath(1, path));
}

TEST_F(PlatformSerial, PortsExistWhenTheirDeviceDoes)
{
    tempdir_t dir;
    ASSERT_TRUE(os_setttyports({{port, path}, {port + 1, dir.root() + "/missing"}}));
    EXPECT_TRUE(os_isttycreated(port));
    EXPECT_FALSE(os_isttycreated(port + 1)) << "no such device";
    EXPECT_FALSE(os_isttycreated(port + 2)) << "no path for the port";
}

TEST_F(PlatformSerial, ShareModesOtherThanExclusiveAndEmptyAccessAreRefused)
{
    for (const xword_t share : {0u, 1u, 3u, 0x7FFFFFFEu, 0xFFFFFFFFu}) {
        token_t token;
        EXPECT_FALSE(os_opentty(this, port, token, ttyinfo_t(), 6, share)) << share;
        EXPECT_TRUE(token.isnil()) << share;
    }
    token_t token;
    EXPECT_FALSE(os_opentty(this, port, token, ttyinfo_t(), 0, os_ttyshare)) << "neither read nor write";
    EXPECT_FALSE(os_opentty(this, port + 1, token, ttyinfo_t(), 6, os_ttyshare)) << "no such port";
    ASSERT_TRUE(os_opentty(this, port, token, ttyinfo_t(), 6, os_ttyshare));
    EXPECT_EQ(token.getknob(), 1u);
    EXPECT_EQ(token.getowner(), this);
    EXPECT_FALSE(os_isttydiverted(token)) << "a terminal is a character device";
}

TEST_F(PlatformSerial, LineSettingsBecomeTheirTermiosFlags)
{
    // The backend has to be in place before the port is opened, as the settings are applied during
    // the opening. Looking at what it was given avoids the pseudo-terminal's own changes, which on
    // Linux drop such flags as parity.
    recordlines_t lines;
    os_setttylines(&lines);
    // Only these bits are compared. A row must therefore name each of them that should be set, and
    // the ones it leaves out are checked to be clear.
    const tcflag_t cmask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
    const tcflag_t imask = INPCK | IXON | IXOFF;
    struct row_s {
        ttyinfo_t info;
        tcflag_t cflag, iflag;
        speed_t speed;
        const char* why;
    };
    // The default record already turns on CRTSCTS, as the last row shows. Flow control is switched
    // off and rtsmode set to 1 first, so that the flags in a row come from its own change.
    const auto with = [](auto change) {
        ttyinfo_t info;
        info.flowctl = 0;
        info.rtsmode = 1;
        change(info);
        return info;
    };
    // In parity, 0x200 switches checking off: 2 gives PARENB with INPCK, 0x202 gives PARENB alone.
    // Mark and space are told apart by PARODD next to CMSPAR. One and a half stop bits map to
    // CSTOPB like two, for termios has no flag between them. flowctl 8 and rtsmode 3 end in the
    // same CRTSCTS, which on Linux covers both directions.
    const std::vector<row_s> rows = {
        {with([](ttyinfo_t&) {}), CS8, 0, B9600, "the defaults without flow control"},
        {with([](ttyinfo_t& i) { i.parity = 0x201; }), CS8, 0, B9600, "no parity, no checking"},
        {with([](ttyinfo_t& i) { i.parity = 0; }), CS8 | PARENB | PARODD, INPCK, B9600, "odd parity, checked"},
        {with([](ttyinfo_t& i) { i.parity = 2; }), CS8 | PARENB, INPCK, B9600, "even parity, checked"},
        {with([](ttyinfo_t& i) { i.parity = 0x202; }), CS8 | PARENB, 0, B9600, "even parity, not checked"},
        {with([](ttyinfo_t& i) { i.parity = 3; }), CS8 | PARENB | CMSPAR | PARODD, INPCK, B9600, "mark parity"},
        {with([](ttyinfo_t& i) { i.parity = 4; }), CS8 | PARENB | CMSPAR, INPCK, B9600, "space parity"},
        {with([](ttyinfo_t& i) { i.parity = 0x107; }), CS8, 0, B9600, "an unknown parity is none"},
        {with([](ttyinfo_t& i) { i.stopbits = 1; }), CS8 | CSTOPB, 0, B9600, "two stop bits"},
        {with([](ttyinfo_t& i) { i.stopbits = 2; }), CS8 | CSTOPB, 0, B9600, "one and a half stop bits"},
        {with([](ttyinfo_t& i) { i.stopbits = 5; }), CS8, 0, B9600, "an unknown stop-bit count is one"},
        {with([](ttyinfo_t& i) { i.databits = 7; }), CS7, 0, B9600, "seven data bits"},
        {with([](ttyinfo_t& i) { i.baudrate = 115200; }), CS8, 0, B115200, "the modem's rate"},
        {with([](ttyinfo_t& i) { i.flowctl = 1; }), CS8, IXOFF, B9600, "XON/XOFF on input"},
        {with([](ttyinfo_t& i) { i.flowctl = 2; }), CS8, IXON, B9600, "XON/XOFF on output"},
        {with([](ttyinfo_t& i) { i.flowctl = 8; }), CS8 | CRTSCTS, 0, B9600, "CTS output flow control"},
        {with([](ttyinfo_t& i) { i.rtsmode = 3; }), CS8 | CRTSCTS, 0, B9600, "RTS handshake"},
        {ttyinfo_t(), CS8 | CRTSCTS, 0, B9600, "the standard record"},
    };
    for (const row_s& row : rows) {
        token_t token;
        ASSERT_TRUE(openport(token, row.info)) << row.why;
        const termios t = lines.applied;
        EXPECT_EQ(t.c_cflag & cmask, row.cflag) << row.why;
        EXPECT_EQ(t.c_iflag & imask, row.iflag) << row.why;
        EXPECT_EQ(cfgetospeed(&t), row.speed) << row.why;
        EXPECT_EQ(cfgetispeed(&t), row.speed) << row.why;
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << row.why << ": raw mode";
        EXPECT_EQ(t.c_oflag & OPOST, 0u) << row.why << ": raw mode";
        EXPECT_EQ(t.c_cc[VSTART], 0x11) << row.why;
        EXPECT_EQ(t.c_cc[VSTOP], 0x13) << row.why;
        EXPECT_TRUE(os_closetty(this, token)) << row.why;
    }
}

TEST_F(PlatformSerial, SettingsThatAPseudoTerminalKeepsAreVisibleThroughTcgetattr)
{
    struct row_s {
        xword_t rate, stopbits, flowctl;
        speed_t speed;
        tcflag_t cflag, iflag;
    };
    const row_s rows[] = {
        {9600, 0, 0, B9600, 0, 0},
        {115200, 1, 8, B115200, CSTOPB | CRTSCTS, 0},
        {2400, 2, 3, B2400, CSTOPB, IXON | IXOFF},
    };
    for (const row_s& row : rows) {
        ttyinfo_t info;
        info.baudrate = row.rate;
        info.stopbits = row.stopbits;
        info.flowctl = row.flowctl;
        // Without this the RTS handshake of the default record would set CRTSCTS in each row, and
        // flowctl 8 could not be seen to do so.
        info.rtsmode = 1;
        info.xonchar = 0x21;
        info.xoffchar = 0x22;
        token_t token;
        ASSERT_TRUE(openport(token, info)) << row.rate;
        const termios t = settings(token);
        EXPECT_EQ(cfgetospeed(&t), row.speed) << row.rate;
        EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS), row.cflag) << row.rate;
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), row.iflag) << row.rate;
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << row.rate;
        EXPECT_EQ(t.c_cc[VSTART], 0x21) << row.rate;
        EXPECT_EQ(t.c_cc[VSTOP], 0x22) << row.rate;
        // With VMIN and VTIME both 0 a read returns at once with what is there, which the tests of
        // reading depend on.
        EXPECT_EQ(t.c_cc[VMIN], 0) << row.rate;
        EXPECT_EQ(t.c_cc[VTIME], 0) << row.rate;
        EXPECT_TRUE(os_closetty(this, token));
    }
}

TEST_F(PlatformSerial, UnsupportedRatesAndCharacterSizesAreRefused)
{
    ttyinfo_t rate;
    rate.baudrate = 12345;
    ttyinfo_t size;
    size.databits = 9;
    for (const ttyinfo_t& info : {rate, size}) {
        token_t token;
        EXPECT_FALSE(openport(token, info));
        EXPECT_TRUE(token.isnil());
    }
}

TEST_F(PlatformSerial, SixHundredBytesCrossIntactBothWays)
{
    token_t token;
    ASSERT_TRUE(openport(token));
    const std::string out = pattern(600, 1);
    ucard_t count = out.size();
    ASSERT_TRUE(os_writetty(token, out.data(), count));
    EXPECT_EQ(count, 600u);
    EXPECT_EQ(fromport(600), out);

    const std::string in = pattern(600, 5);
    toport(in);
    std::string got;
    // The bytes may come in several pieces, so the test waits and reads until it has them all.
    // Only the first n bytes of part were filled, and only they are appended.
    while (got.size() < in.size()) {
        xword_t seen = 0;
        ASSERT_TRUE(os_waittty(token, ttyev_rxchar, seen));
        ASSERT_EQ(seen, ttyev_rxchar);
        std::string part(1000, '\0');
        ucard_t n = part.size();
        ASSERT_TRUE(os_readtty(token, part.data(), n));
        got.append(part, 0, n);
    }
    EXPECT_EQ(got, in);
}

TEST_F(PlatformSerial, AReadReturnsWhatHasArrivedAtOnce)
{
    token_t token;
    ASSERT_TRUE(openport(token));
    char buffer[300];
    ucard_t count = sizeof buffer;
    // An empty line makes a read fail with a count of 0, whereas a request for 0 bytes succeeds on
    // the same empty line.
    EXPECT_FALSE(os_readtty(token, buffer, count)) << "nothing has arrived";
    EXPECT_EQ(count, 0u);
    count = 0;
    EXPECT_TRUE(os_readtty(token, buffer, count)) << "a request of nothing";

    const std::string in = pattern(40, 9);
    toport(in);
    xword_t seen = 0;
    ASSERT_TRUE(os_waittty(token, ttyev_rxchar, seen));
    ttystat_t status;
    ASSERT_TRUE(querystatus(token, status));
    EXPECT_EQ(status.inbytes, 40u);
    EXPECT_EQ(status.outbytes, 0u);
    // The count was 0 for the call above. It has to be set again, or the read would be another
    // request of nothing.
    count = sizeof buffer;
    ASSERT_TRUE(os_readtty(token, buffer, count));
    EXPECT_EQ(count, 40u);
    EXPECT_EQ(std::string(buffer, 40), in);
}

TEST_F(PlatformSerial, PurgingInputDiscardsWhatHasArrived)
{
    token_t token;
    ASSERT_TRUE(openport(token));
    toport("discarded");
    xword_t seen = 0;
    ASSERT_TRUE(os_waittty(token, ttyev_rxchar, seen));
    // Purging without a flag is the control for the purge below: all nine bytes of "discarded" are
    // still counted, so their later loss is due to the input flag.
    EXPECT_TRUE(os_purgetty(token, false, false)) << "neither flag: nothing to do";
    ttystat_t status;
    ASSERT_TRUE(querystatus(token, status));
    EXPECT_EQ(status.inbytes, 9u) << "nothing was discarded without a flag";
    EXPECT_TRUE(os_purgetty(token, true, false));
    ASSERT_TRUE(querystatus(token, status));
    EXPECT_EQ(status.inbytes, 0u);
    char buffer[16];
    ucard_t count = sizeof buffer;
    EXPECT_FALSE(os_readtty(token, buffer, count));
}

TEST_F(PlatformSerial, ControlCodesMoveTheModemLines)
{
    recordlines_t lines;
    os_setttylines(&lines);
    token_t token;
    ttyinfo_t info; // DTR raised, RTS handshake
    ASSERT_TRUE(openport(token, info));
    info.dtrmode = 2;
    info.rtsmode = 1;
    token_t other;
    ASSERT_TRUE(os_closetty(this, token));
    ASSERT_TRUE(openport(other, info));
    // 2 is DTR and 4 is RTS, as in TIOCM_DTR and TIOCM_RTS. The first opening raises DTR and
    // leaves RTS alone, since the handshake drives it; the second raises RTS and drops DTR. The
    // close in between adds no entry.
    const std::vector<std::string> opened = {"set 2 clear 0", "set 4 clear 2"};
    EXPECT_EQ(lines.calls, opened) << "DTR and RTS as the settings say at each opening";

    struct row_s {
        xword_t code;
        bool ok;
        // Null where the code must not touch the lines, whether it is accepted, as 3 and 4 are, or
        // refused.
        const char* call;
    };
    const std::vector<row_s> rows = {
        {5, true, "set 0 clear 2"}, {6, true, "set 2 clear 0"}, {7, true, "set 0 clear 4"},
        {8, true, "set 4 clear 0"}, {9, true, "break on"},      {10, true, "break off"},
        {3, true, nullptr},         {4, true, nullptr},         {0, false, nullptr},
        {2, false, nullptr},        {11, false, nullptr},       {0xFFFFFFFF, false, nullptr},
    };
    for (const row_s& row : rows) {
        lines.calls.clear();
        EXPECT_EQ(os_ioctltty(other, row.code), row.ok) << row.code;
        EXPECT_EQ(lines.calls, row.call ? std::vector<std::string>{row.call} : std::vector<std::string>{}) << row.code;
    }
    lines.calls.clear();
    // The break must be switched off again by the same call, or the line would stay in the break
    // state.
    EXPECT_TRUE(os_breaktty(other, 1));
    EXPECT_EQ(lines.calls, (std::vector<std::string>{"break on", "break off"}));
    EXPECT_FALSE(os_ioctltty(token, 6)) << "a closed port";
}

TEST_F(PlatformSerial, StatusReportsTheLinesOfTheBackend)
{
    recordlines_t lines;
    os_setttylines(&lines);
    token_t token;
    ASSERT_TRUE(openport(token));
    for (const xword_t state : {0u, tty_cts, tty_cts | tty_dsr, tty_ring | tty_rlsd}) {
        lines.lines = state;
        ttystat_t status;
        status.errors = 0xFF;
        ASSERT_TRUE(os_querytty(token, status));
        EXPECT_EQ(status.lines, state);
        EXPECT_EQ(status.errors, 0u) << "a pseudo-terminal keeps no error counters";
    }
}

TEST_F(PlatformSerial, APseudoTerminalsMissingModemLinesPassTheControlsAndFailTheStatus)
{
    token_t token;
    ASSERT_TRUE(openport(token));
    // No backend is set in this test, so the calls reach the pseudo-terminal. A change to lines it
    // does not have counts as done, while reading them fails.
    for (const xword_t code : {5u, 6u, 7u, 8u, 9u, 10u})
        EXPECT_TRUE(os_ioctltty(token, code)) << code;
    ttystat_t status;
    status.lines = tty_cts | tty_dsr;
    EXPECT_FALSE(os_querytty(token, status)) << "lines that cannot be read are not reported low";
    EXPECT_EQ(status.lines, tty_cts | tty_dsr) << "a failed query reports nothing";
}

TEST_F(PlatformSerial, WaitingForACharacterReturnsWhenOneArrives)
{
    token_t token;
    ASSERT_TRUE(openport(token));
    xword_t seen = 0;
    EXPECT_TRUE(os_waittty(token, ttyev_txempty | ttyev_rxchar, seen)) << "nothing is waiting to go out";
    EXPECT_EQ(seen, ttyev_txempty);
    // The byte may arrive before or during the wait; either order gives the same result. The
    // thread uses the fixture, so it is joined before the test ends.
    std::thread writer([&] { toport("x"); });
    seen = 0;
    EXPECT_TRUE(os_waittty(token, ttyev_rxchar, seen));
    EXPECT_EQ(seen, ttyev_rxchar);
    writer.join();
    // The x is still unread, but only events asked for count. seen held ttyev_rxchar and must come
    // back as 0.
    EXPECT_FALSE(os_waittty(token, ttyev_break | ttyev_error, seen)) << "not reported on this platform";
    EXPECT_EQ(seen, 0u);
}

TEST_F(PlatformSerial, OnlyTheOwnerClosesAndClosingReleasesTheDevice)
{
    token_t token;
    ASSERT_TRUE(openport(token));
    const int fd = token.gethandle();
    int other = 0;
    EXPECT_FALSE(os_closetty(&other, token)) << "another owner";
    EXPECT_TRUE(token.isnotnil());
    EXPECT_TRUE(os_closetty(this, token));
    EXPECT_TRUE(token.isnil());
    // fcntl fails on a number that is not open. This holds as long as nothing opens another
    // descriptor after the close, since the lowest free number is used again.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the descriptor is closed";
    EXPECT_FALSE(os_closetty(this, token)) << "closed already";
    ucard_t count = 1;
    EXPECT_FALSE(os_writetty(token, "x", count));
    EXPECT_EQ(count, 0u);
}

} // namespace brm
