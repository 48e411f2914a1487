// ostty: serial ports on Linux through termios, the TIOCM ioctls and poll.
// Reads and writes are non-blocking system calls in chunks of
// os_ttychunk bytes; a write that would block waits in poll for room, up
// to its time-out.
#include "brumel/platform/ostty.h"

#include "brumel/platform/osclock.h"
#include "brumel/platform/osrun.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/serial.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace brm {

namespace {

// Guards g_ports. os_setttyports may swap the table while other threads look up a port, so both
// sides hold this lock.
std::mutex g_portlock;
std::map<xword_t, std::string> g_ports;

// Error counters of each open port when its errors were last read.
std::mutex g_countlock;
std::map<int32_t, serial_icounter_struct> g_counts;

// A line without modem lines (a pseudo-terminal): nothing to raise or drop.
bool nomodemlines(int error)
{
    return error == ENOTTY || error == EINVAL;
}

// The default line backend. It keeps no state and works straight on the descriptor, so one shared
// instance serves all ports and threads.
class ioctllines_t final : public os_ttylines_t {
public:
    bool setattr(int32_t fd, const ::termios& t) override
    {
        return tcsetattr(fd, TCSANOW, &t) == 0;
    }

    bool setlines(int32_t fd, xword_t set, xword_t clear) override
    {
        int bits = static_cast<int>(set);
        // A mask of 0 skips its ioctl. TIOCMBIS and TIOCMBIC touch just the bits named, so lines
        // in neither mask keep their level. Raising comes first: if the drop then fails, the
        // raised lines stay raised.
        if (set && ioctl(fd, TIOCMBIS, &bits) != 0 && !nomodemlines(errno))
            return false;
        bits = static_cast<int>(clear);
        if (clear && ioctl(fd, TIOCMBIC, &bits) != 0 && !nomodemlines(errno))
            return false;
        return true;
    }

    bool getlines(int32_t fd, xword_t& lines) override
    {
        lines = 0;
        int bits = 0;
        // Lines that cannot be read are not reported low: to a modem driver
        // that is a modem which has stopped.
        if (ioctl(fd, TIOCMGET, &bits) != 0)
            return false;
        // Translates the kernel's bits into the tty_ bits of ttystat_t: CTS and carrier both up
        // give 1 | 8 = 9.
        lines = (bits & TIOCM_CTS ? tty_cts : 0) | (bits & TIOCM_DSR ? tty_dsr : 0) |
                (bits & TIOCM_RNG ? tty_ring : 0) | (bits & TIOCM_CAR ? tty_rlsd : 0);
        return true;
    }

    bool setbreak(int32_t fd, bool on) override
    {
        return ioctl(fd, on ? TIOCSBRK : TIOCCBRK) == 0 || nomodemlines(errno);
    }
};

ioctllines_t g_ioctllines;
// Atomic, so the backend can be replaced while ports are in use. The pointer is loaded afresh at
// each call of lines(), so one operation that calls it twice may meet two backends.
std::atomic<os_ttylines_t*> g_lines{&g_ioctllines};

os_ttylines_t& lines()
{
    return *g_lines.load();
}

// The gate of the calls that take a token: a nil token, or one whose knob marks another kind of
// handle, is turned away before its descriptor is used.
bool isserial(const token_t& token)
{
    return token.isnotnil() && token.getknob() == knob_serial;
}

struct speed_s {
    xword_t rate;
    speed_t code;
};

// Rates must match a row exactly; nothing is rounded to a neighbour, so 14400 is refused and the
// open fails.
constexpr speed_s speeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool speedof(xword_t rate, speed_t& code)
{
    for (const speed_s& s : speeds)
        if (s.rate == rate) {
            code = s.code;
            return true;
        }
    return false;
}

bool sizeof_(xword_t bits, tcflag_t& size)
{
    switch (bits) {
    case 5: size = CS5; return true;
    case 6: size = CS6; return true;
    case 7: size = CS7; return true;
    case 8: size = CS8; return true;
    default: return false;
    }
}

// The termios of the line settings over the port's current one.
bool applyinfo(termios& t, const ttyinfo_t& info)
{
    // Both lookups come before the first change to t, so a refused baud rate or character size
    // leaves t as it was.
    speed_t speed = B0;
    tcflag_t size = CS8;
    if (!speedof(info.baudrate, speed) || !sizeof_(info.databits, size))
        return false;
    cfmakeraw(&t);
    // The fields set below are cleared first because they are ORed in. CSIZE is a field of several
    // bits: ORing CS7 into a leftover CS8 would still read as CS8.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // CREAD turns the receiver on. CLOCAL makes the driver ignore the carrier line, so a modem
    // that drops carrier does not hang up the port.
    t.c_cflag |= size | CREAD | CLOCAL;
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK);
    // Only the low byte chooses the parity; the higher bits are flags. 0x202 is even parity with
    // input checking left off, while plain 2 is even parity with INPCK. A low byte of 1 or above 4
    // means no parity.
    switch (info.parity & 0xFF) {
    case 0: t.c_cflag |= PARENB | PARODD; break;
    case 2: t.c_cflag |= PARENB; break;
    case 3: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 4: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if ((t.c_cflag & PARENB) && !(info.parity & 0x200))
        t.c_iflag |= INPCK;
    if (info.stopbits == 1 || info.stopbits == 2)
        t.c_cflag |= CSTOPB;
    // The two directions are separate: IXOFF lets this side send XOFF to hold back the peer, IXON
    // obeys an XOFF from the peer. A flowctl of 3 sets both.
    if (info.flowctl & 1)
        t.c_iflag |= IXOFF;
    if (info.flowctl & 2)
        t.c_iflag |= IXON;
    // Either setting alone is enough for hardware flow control; the defaults of ttyinfo_t ask for
    // it through both.
    if ((info.flowctl & 8) || info.rtsmode == 3)
        t.c_cflag |= CRTSCTS;
    t.c_cc[VSTART] = static_cast<cc_t>(info.xonchar);
    t.c_cc[VSTOP] = static_cast<cc_t>(info.xoffchar);
    // With VMIN and VTIME both 0 a read returns at once, even with no bytes. readchunk relies on
    // this and takes 0 bytes as nothing waiting.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    return true;
}

bool applylines(int fd, const ttyinfo_t& info)
{
    // Each line lands in at most one mask, so the order of raising and dropping cannot matter. The
    // defaults (dtrmode 1, rtsmode 3) give set = TIOCM_DTR and clear = 0, leaving RTS to CRTSCTS.
    xword_t set = 0, clear = 0;
    if (info.dtrmode == 1)
        set |= TIOCM_DTR;
    else if (info.dtrmode == 2)
        clear |= TIOCM_DTR;
    if (info.rtsmode == 1)
        set |= TIOCM_RTS;
    else if (info.rtsmode == 2)
        clear |= TIOCM_RTS;
    return lines().setlines(fd, set, clear);
}

ucard_t uptime()
{
    ucard_t now = 0;
    os_getuptime(now);
    return now;
}

// Waits for events on fd until the deadline (uptime milliseconds; 0 waits
// without end); the returned events, 0 on a time-out or failure.
short waitfd(int fd, short events, ucard_t deadline)
{
    for (;;) {
        // Worked out again on each pass, so a poll cut short by a signal resumes with the time
        // left, not the full wait. With a deadline of 5000 and an uptime of 4900 the wait is 100
        // ms.
        int timeout = -1;
        if (deadline) {
            const ucard_t now = uptime();
            if (now >= deadline)
                return 0;
            // The cap keeps the value within int: a larger one could turn negative, which poll
            // takes as a wait without end.
            timeout = static_cast<int>(std::min<ucard_t>(deadline - now, 0x7FFFFFFF));
        }
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, timeout);
        // poll may also report POLLERR or POLLHUP unasked, so callers must test for the event they
        // wanted, not for a nonzero result.
        if (n > 0)
            return p.revents;
        if (n == 0 || errno != EINTR)
            return 0;
    }
}

// One chunk of a read: up to os_ttyattempts issues when the call fails.
ucard_t readchunk(int fd, word1_t* p, ucard_t n)
{
    for (int attempt = 0; attempt < os_ttyattempts; ++attempt) {
        const ssize_t got = read(fd, p, n);
        if (got >= 0)
            return static_cast<ucard_t>(got);
        // No data yet is not a failure, so it ends the chunk without another attempt. Other
        // errors, an interrupting signal among them, use up one of the attempts.
        if (errno == EAGAIN)
            return 0;
    }
    return 0;
}

// One chunk of a write, waiting for room until the deadline.
ucard_t writechunk(int fd, const word1_t* p, ucard_t n, ucard_t deadline)
{
    // The count moves only on a failed or empty write. A full output queue does not use up
    // attempts; it is bounded by the deadline in waitfd instead.
    for (int attempt = 0; attempt < os_ttyattempts;) {
        const ssize_t put = write(fd, p, n);
        if (put > 0)
            return static_cast<ucard_t>(put);
        if (put < 0 && errno == EAGAIN) {
            if (!(waitfd(fd, POLLOUT, deadline) & POLLOUT))
                return 0;
            continue;
        }
        ++attempt;
    }
    return 0;
}

void sleepms(xword_t ms)
{
    // 1500 ms becomes 1 s and 500000000 ns; the nanoseconds must stay below one second or
    // nanosleep refuses them. An interrupted sleep writes the rest into left, and the loop sleeps
    // that off.
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// The kernel hands out descriptor numbers again after a close, so an old entry would be compared
// with the counters of a different port.
void forgetcounts(int32_t fd)
{
    const std::lock_guard<std::mutex> lock(g_countlock);
    g_counts.erase(fd);
}

// Line errors since the last reading of fd's counters; 0 on a line that
// keeps none.
xword_t newerrors(int32_t fd)
{
    serial_icounter_struct now{};
    if (ioctl(fd, TIOCGICOUNT, &now) != 0)
        return 0;
    const std::lock_guard<std::mutex> lock(g_countlock);
    const auto it = g_counts.find(fd);
    // Without an entry the comparison is against zeros, so the driver's whole past would count as
    // new. os_opentty therefore takes one reading and discards it.
    serial_icounter_struct before{};
    if (it != g_counts.end())
        before = it->second;
    g_counts[fd] = now;
    // Counters are compared for being different, not greater, so a wrapped counter still shows.
    // One bit covers any number of errors: a new break and a new framing error give 2 | 4 = 6.
    xword_t errors = 0;
    if (now.brk != before.brk)
        errors |= 2;
    if (now.frame != before.frame || now.overrun != before.overrun || now.parity != before.parity)
        errors |= 4;
    if (now.buf_overrun != before.buf_overrun)
        errors |= 8;
    return errors;
}

} // namespace

bool os_setttyports(const std::vector<os_ttyport_t>& rows)
{
    // The new table is built aside, so a bad row returns before g_ports is touched.
    std::map<xword_t, std::string> ports;
    for (const os_ttyport_t& row : rows)
        if (row.path.empty() || !ports.emplace(row.devno, row.path).second)
            return false;
    const std::lock_guard<std::mutex> lock(g_portlock);
    // After the swap the local map holds the old table. It was declared before the lock, so it is
    // freed after the lock is released.
    g_ports.swap(ports);
    return true;
}

bool os_getttypath(xword_t devno, std::string& path)
{
    const std::lock_guard<std::mutex> lock(g_portlock);
    const auto it = g_ports.find(devno);
    if (it == g_ports.end())
        return false;
    // Copied out under the lock, so the caller's path stays valid when the table is replaced.
    path = it->second;
    return true;
}

std::string os_getttyname(xword_t devno)
{
    // Widened before the addition, so the highest 32-bit port number gives 4294967296 and does not
    // wrap to 0. Port 0 is COM1.
    return "COM" + std::to_string(static_cast<ucard_t>(devno) + 1);
}

void os_setttylines(os_ttylines_t* backend)
{
    g_lines.store(backend ? backend : &g_ioctllines);
}

bool os_isttycreated(xword_t devno)
{
    std::string path;
    if (!os_getttypath(devno, path))
        return false;
    // O_NONBLOCK keeps the open from waiting for carrier, and O_NOCTTY keeps the port from
    // becoming the process's controlling terminal.
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // A port that is busy or not permitted still exists; only the errors that mean no device count
    // as absent.
    if (fd < 0)
        return errno != ENOENT && errno != ENXIO && errno != ENODEV;
    close(fd);
    return true;
}

bool os_opentty(hdl_t owner, xword_t devno, token_t& token, const ttyinfo_t& info, xword_t access, xword_t share)
{
    if (share != os_ttyshare)
        return false;
    const bool reads = access & 2, writes = access & 4;
    std::string path;
    if ((!reads && !writes) || !os_getttypath(devno, path))
        return false;
    const int mode = reads && writes ? O_RDWR : reads ? O_RDONLY : O_WRONLY;
    const int fd = open(path.c_str(), mode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    termios t{};
    // The order matters: exclusive use is claimed before anything is changed, and the current
    // termios is read before applyinfo edits it. The first failure stops the chain.
    const bool ok = isatty(fd) && ioctl(fd, TIOCEXCL) == 0 && tcgetattr(fd, &t) == 0 && applyinfo(t, info) &&
                    lines().setattr(fd, t) && applylines(fd, info);
    if (!ok) {
        close(fd);
        return false;
    }
    // Drops any entry under this descriptor number, then stores the present counters as the
    // baseline, so the first status query reports only errors since the open.
    forgetcounts(fd);
    newerrors(fd);
    tokendata_t data;
    data.owner = owner;
    data.handle = fd;
    data.knob = knob_serial;
    token.setdata(data);
    return true;
}

bool os_closetty(hdl_t owner, token_t& token)
{
    if (!isserial(token) || token.getowner() != owner || !os_flushtty(token))
        return false;
    // Done while the token still names the descriptor; after nilify the number could no longer be
    // asked for.
    forgetcounts(token.gethandle());
    token.nilify();
    return true;
}

bool os_flushtty(const token_t& token)
{
    // tcdrain has no time-out, so a line held by flow control can keep this call, and os_closetty
    // with it, waiting.
    return isserial(token) && tcdrain(token.gethandle()) == 0;
}

bool os_readtty(const token_t& token, void* buffer, ucard_t& count)
{
    const ucard_t want = count;
    count = 0;
    if (!isserial(token))
        return false;
    word1_t* const p = static_cast<word1_t*>(buffer);
    // A short chunk does not end the loop, an empty one does. Asked for 600 with 300 waiting, the
    // chunks give 256, 44 and 0, and count ends at 300.
    while (count < want) {
        const ucard_t n = std::min<ucard_t>(want - count, os_ttychunk);
        const ucard_t got = readchunk(token.gethandle(), p + count, n);
        if (got == 0)
            break;
        count += got;
    }
    return count > 0 || want == 0;
}

bool os_writetty(const token_t& token, const void* buffer, ucard_t& count)
{
    const ucard_t want = count;
    count = 0;
    if (!isserial(token))
        return false;
    const word1_t* const p = static_cast<const word1_t*>(buffer);
    while (count < want) {
        const ucard_t n = std::min<ucard_t>(want - count, os_ttychunk);
        // Each pass gets its own deadline, also after a partial write: 256 bytes get 100 + 10 *
        // 256 = 2660 ms.
        const ucard_t deadline = uptime() + os_ttywriteconst + os_ttywriteperbyte * n;
        const ucard_t put = writechunk(token.gethandle(), p + count, n, deadline);
        if (put == 0)
            break;
        count += put;
    }
    // A partial write is also true, so callers must compare count with what they asked for.
    return count > 0 || want == 0;
}

bool os_isttydiverted(const token_t& token)
{
    // The knob is not tested here, so a token of another kind can be asked about too. A nil token
    // or a failed fstat answers false, the same as a character device.
    struct stat st{};
    if (token.isnil() || fstat(token.gethandle(), &st) != 0)
        return false;
    return !S_ISCHR(st.st_mode);
}

bool os_ioctltty(const token_t& token, xword_t code)
{
    if (!isserial(token))
        return false;
    const int fd = token.gethandle();
    switch (code) {
    case 3: return tcflow(fd, TCOOFF) == 0;
    case 4: return tcflow(fd, TCOON) == 0;
    case 5: return lines().setlines(fd, 0, TIOCM_DTR);
    case 6: return lines().setlines(fd, TIOCM_DTR, 0);
    case 7: return lines().setlines(fd, 0, TIOCM_RTS);
    case 8: return lines().setlines(fd, TIOCM_RTS, 0);
    case 9: return lines().setbreak(fd, true);
    case 10: return lines().setbreak(fd, false);
    default: return false;
    }
}

bool os_breaktty(const token_t& token, xword_t milliseconds)
{
    if (!isserial(token) || !lines().setbreak(token.gethandle(), true))
        return false;
    // The calling thread sleeps here, with the line in break until the next call ends it.
    sleepms(milliseconds);
    return lines().setbreak(token.gethandle(), false);
}

bool os_querytty(const token_t& token, ttystat_t& status)
{
    if (!isserial(token))
        return false;
    const int fd = token.gethandle();
    // Filled aside and copied at the end, so a failure leaves the caller's status untouched.
    ttystat_t s;
    int in = 0, out = 0;
    if (!lines().getlines(fd, s.lines) || ioctl(fd, FIONREAD, &in) != 0 || ioctl(fd, TIOCOUTQ, &out) != 0)
        return false;
    // Read last because it moves the baseline: were it read before a step that then failed, those
    // errors would be lost to the next query.
    s.errors = newerrors(fd);
    s.inbytes = static_cast<xword_t>(in);
    s.outbytes = static_cast<xword_t>(out);
    status = s;
    return true;
}

bool os_purgetty(const token_t& token, bool input, bool output)
{
    if (!isserial(token))
        return false;
    if (!input && !output)
        return true;
    return tcflush(token.gethandle(), input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH) == 0;
}

bool os_awaitttyinput(const token_t& token, xword_t milliseconds)
{
    if (!isserial(token))
        return false;
    // A zero wait needs its own poll: waitfd would find the deadline already reached and return
    // without looking at the port.
    if (milliseconds == 0) {
        pollfd p{token.gethandle(), POLLIN, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
    }
    return (waitfd(token.gethandle(), POLLIN, uptime() + milliseconds) & POLLIN) != 0;
}

bool os_waittty(const token_t& token, xword_t mask, xword_t& occurred)
{
    occurred = 0;
    if (!isserial(token))
        return false;
    const int fd = token.gethandle();
    const xword_t modem = ttyev_cts | ttyev_dsr | ttyev_ring | ttyev_rlsd;
    const xword_t bytes = ttyev_rxchar | ttyev_txempty;
    // Byte events take precedence, and modem events in the same mask are then not looked at. With
    // ttyev_rxchar and ttyev_txempty both wanted and output still queued, the call waits for input
    // without a time limit.
    if (mask & bytes) {
        int out = 0;
        if ((mask & ttyev_txempty) && ioctl(fd, TIOCOUTQ, &out) == 0 && out == 0)
            occurred = ttyev_txempty;
        else if (mask & ttyev_rxchar)
            occurred = waitfd(fd, POLLIN, 0) & POLLIN ? ttyev_rxchar : 0;
        else if (tcdrain(fd) == 0)
            occurred = ttyev_txempty;
        return occurred != 0;
    }
    if (mask & modem) {
        xword_t before = 0, after = 0;
        const int wanted = (mask & ttyev_cts ? TIOCM_CTS : 0) | (mask & ttyev_dsr ? TIOCM_DSR : 0) |
                           (mask & ttyev_ring ? TIOCM_RNG : 0) | (mask & ttyev_rlsd ? TIOCM_CAR : 0);
        // The first reading must come before the wait, as the change is found by comparing the
        // two. The wait itself goes to the descriptor, not through the line backend.
        if (!lines().getlines(fd, before) || ioctl(fd, TIOCMIWAIT, wanted) != 0 || !lines().getlines(fd, after))
            return false;
        const xword_t changed = before ^ after;
        // CTS going from low to high gives before 0, after 1, changed 1, hence ttyev_cts. Ring
        // also counts when it is merely up after the wait.
        occurred = (changed & tty_cts ? ttyev_cts : 0) | (changed & tty_dsr ? ttyev_dsr : 0) |
                   (changed & tty_ring || after & tty_ring ? ttyev_ring : 0) | (changed & tty_rlsd ? ttyev_rlsd : 0);
        // Another line may have changed in the meantime; only the events asked for are reported.
        occurred &= mask;
        return occurred != 0;
    }
    return false;
}

} // namespace brm
