// ostty: serial ports for the serial terminal (ttyterm_t): the name of a
// port number, probing a port, opening it in raw mode with the line
// settings of a ttyinfo_t, reading and writing in chunks, flushing,
// purging, breaks, the modem control lines, the line status and waiting for
// line events. Nothing raises; failure is false.
//
// Linux has no "COMn" devices: a port table from the settings maps each
// port number to a device path (a serial device, or a pseudo-terminal in
// the tests). The port is opened non-blocking and exclusive (TIOCEXCL) and
// put in raw mode (no echo, no line editing, no translation, a read returns
// at once with what has arrived).
//
// The line settings and the modem control lines (DTR, RTS, break, CTS,
// DSR, ring, carrier) go through a line backend that a test may replace: a
// pseudo-terminal keeps neither parity nor character sizes, so the tests
// see those settings there. The default backend uses tcsetattr and the
// TIOCM ioctls. On a line that has no modem lines (a pseudo-terminal
// answers ENOTTY or EINVAL) the controls have nothing to do and succeed,
// while the lines cannot be read: the status query fails rather than
// report them low.
//
// Line settings (ttyinfo_t, twelve 32-bit words) and how they map here:
//
// | word | field         | termios                                          |
// |------|---------------|--------------------------------------------------|
// | 0    | data bits     | CS5..CS8 (others refused)                         |
// | 1    | input queue   | not settable here                                 |
// | 2    | output queue  | not settable here                                 |
// | 3    | XON char      | c_cc[VSTART]                                      |
// | 4    | XOFF char     | c_cc[VSTOP]                                       |
// | 5    | error char    | not settable here: a byte with a parity error is  |
// |      |               | read as 0                                         |
// | 6    | flow control  | 1 IXOFF, 2 IXON, 8 CRTSCTS; 4, 0x10, 0x40 none    |
// | 7    | DTR mode      | 1 raised, 2 dropped at open; other: left as is    |
// | 8    | RTS mode      | 1 raised, 2 dropped; 3 CRTSCTS; other: as is      |
// | 9    | parity        | low byte: 0 odd, 1 none, 2 even, 3 mark, 4 space  |
// |      |               | (CMSPAR); bit 0x200 clear: INPCK when parity is   |
// |      |               | on; bit 0x100 accepted, see the error char        |
// | 10   | stop bits     | 0 one; 1 two and 2 one and a half: CSTOPB         |
// | 11   | baud rate     | the matching Bnnn speed (others refused)          |
#pragma once

#include "brumel/core/adtopa.h"

#include <string>
#include <vector>

struct termios;

namespace brm {

// Line settings of a serial port, in the order of the table above.
struct ttyinfo_t {
    xword_t databits = 8;
    xword_t inqueue = 1024;
    xword_t outqueue = 1024;
    xword_t xonchar = 0x11;
    xword_t xoffchar = 0x13;
    xword_t errorchar = 0;
    xword_t flowctl = 8;
    xword_t dtrmode = 1;
    xword_t rtsmode = 3;
    xword_t parity = 1;
    xword_t stopbits = 0;
    xword_t baudrate = 9600;
};

// Line status, four 32-bit words.
//
// | word    | bits or count                                                 |
// |---------|---------------------------------------------------------------|
// | lines   | 1 CTS, 2 DSR, 4 ring, 8 carrier detect                        |
// | errors  | 1 I/O error, 2 break, 4 framing/overrun/parity, 8 input       |
// |         | overflow, 0x10 output full                                    |
// | inbytes | bytes waiting in the input queue                              |
// | outbytes| bytes waiting in the output queue                             |
struct ttystat_t {
    xword_t lines = 0;
    xword_t errors = 0;
    xword_t inbytes = 0;
    xword_t outbytes = 0;
};

constexpr xword_t tty_cts = 1;
constexpr xword_t tty_dsr = 2;
constexpr xword_t tty_ring = 4;
constexpr xword_t tty_rlsd = 8;

// Line events of os_waittty.
constexpr xword_t ttyev_break = 1;
constexpr xword_t ttyev_error = 2;
constexpr xword_t ttyev_cts = 4;
constexpr xword_t ttyev_dsr = 8;
constexpr xword_t ttyev_ring = 0x10;
constexpr xword_t ttyev_rlsd = 0x20;
constexpr xword_t ttyev_rxchar = 0x40;
constexpr xword_t ttyev_txempty = 0x80;

// The share mode a serial terminal passes: the port is always opened
// exclusively, and any other share mode is refused.
constexpr xword_t os_ttyshare = 0x7FFFFFFF;
// Bytes per system call of a transfer, and issues of one chunk.
constexpr xword_t os_ttychunk = 256;
constexpr int os_ttyattempts = 3;
// Write time-out: a constant and a part per byte, in milliseconds.
constexpr ucard_t os_ttywriteconst = 100;
constexpr ucard_t os_ttywriteperbyte = 10;

// One row of the port table.
struct os_ttyport_t {
    xword_t devno = 0;
    std::string path;
};

// Replaces the port table; false (table unchanged) when a port number
// appears twice or a path is empty.
bool os_setttyports(const std::vector<os_ttyport_t>& rows);
// The device path of a port number; false when the table has none.
bool os_getttypath(xword_t devno, std::string& path);

// The system name of a port: "COM" and devno + 1 in decimal.
std::string os_getttyname(xword_t devno);

// The line settings and the modem control lines of an open port. Each
// answers true on success.
class os_ttylines_t {
public:
    virtual ~os_ttylines_t() = default;
    // Applies the termios made from the line settings (tcsetattr).
    virtual bool setattr(int32_t fd, const ::termios& t) = 0;
    // Raises the lines of set and drops those of clear (TIOCM_DTR,
    // TIOCM_RTS).
    virtual bool setlines(int32_t fd, xword_t set, xword_t clear) = 0;
    // The input lines as tty_cts, tty_dsr, tty_ring and tty_rlsd bits;
    // false when they cannot be read.
    virtual bool getlines(int32_t fd, xword_t& lines) = 0;
    virtual bool setbreak(int32_t fd, bool on) = 0;
};

// Replaces the line backend; null restores the default. The backend must
// outlive its use; it is called on the threads that call the port.
void os_setttylines(os_ttylines_t* backend);

// True when the port exists: an open for reading succeeds, or fails for
// another reason than that there is no such device. A port number without a
// path is not a port.
bool os_isttycreated(xword_t devno);

// Opens port devno for owner: access 2 reads, 4 writes; share must be
// os_ttyshare. On success the token holds {owner, descriptor, knob 1}.
bool os_opentty(hdl_t owner, xword_t devno, token_t& token, const ttyinfo_t& info, xword_t access, xword_t share);

// Waits until written output has gone, then releases the token; refused
// (token kept) when it is not owner's serial token or the flush fails.
bool os_closetty(hdl_t owner, token_t& token);

bool os_flushtty(const token_t& token);

// Reads up to count bytes, what has already arrived; count becomes the
// bytes read. False when nothing was read (a request of 0 is true).
bool os_readtty(const token_t& token, void* buffer, ucard_t& count);
// Writes count bytes in chunks, each within os_ttywriteconst plus
// os_ttywriteperbyte per byte; count becomes the bytes written. False when
// nothing was written (a request of 0 is true).
bool os_writetty(const token_t& token, const void* buffer, ucard_t& count);

// True when the descriptor is not a character device.
bool os_isttydiverted(const token_t& token);

// Modem control: 3 suspend output (as after XOFF), 4 resume it, 5 drop DTR,
// 6 raise DTR, 7 drop RTS, 8 raise RTS, 9 start a break, 10 end it; any
// other code false.
bool os_ioctltty(const token_t& token, xword_t code);

// Holds the line in break for milliseconds.
bool os_breaktty(const token_t& token, xword_t milliseconds);

// Reads the line status; the line errors are those since the last query.
// False, status unchanged, when the modem lines cannot be read.
bool os_querytty(const token_t& token, ttystat_t& status);

// Discards received (input) and unsent (output) bytes.
bool os_purgetty(const token_t& token, bool input, bool output);

// Waits for one of the events of mask; occurred gets the events seen.
// ttyev_txempty answers at once when no output is waiting; otherwise
// ttyev_rxchar waits for a byte, and ttyev_txempty alone waits until the
// output has gone. The modem-line events (ttyev_cts, ttyev_dsr, ttyev_ring,
// ttyev_rlsd) are waited for on their own, on a line that reports them;
// ttyev_break and ttyev_error are not reported here. False when no wanted
// event occurred or the wait is not possible.
bool os_waittty(const token_t& token, xword_t mask, xword_t& occurred);
// Waits up to milliseconds for a received byte; true when one is waiting.
bool os_awaitttyinput(const token_t& token, xword_t milliseconds);

} // namespace brm
