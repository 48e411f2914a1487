// ctimod: the voice-modem line device: its tables, the serial link and the
// reply wait, the DLE-shielded stream and the codes it meets, the command
// frame with call control, the settings, tone and voice data commands, and
// the two chip variants with the probe that picks between them.
#include "brumel/tel/ctimod.h"

#include "brumel/io/adttty.h"
#include "brumel/tel/ctildv.int.h"
#include "brumel/platform/osclock.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace brm {

using cti::args_t;
using cti::itemat;

namespace {

// Control characters of the shielded stream. A DLE on the wire announces that the next character
// is a code and not data. writech adds it on the way out and readch takes it off on the way in.
constexpr xword_t ch_nul = 0;
constexpr xword_t ch_etx = 3;
constexpr xword_t ch_lf = 10;
constexpr xword_t ch_dle = 16;
constexpr xword_t ch_can = 24;
constexpr xword_t ch_sub = 26;
constexpr xword_t ch_esc = 27;

// Terminal codes of the serial terminal.
constexpr xword_t tty_dropdtr = 5;
// Raises DTR again; pulsedtr sends it after tty_dropdtr.
constexpr xword_t tty_raisedtr = 6;
// lineidleproc asks the port with this code whether its output is held. An output that is held
// counts as a wedged modem.
constexpr xword_t tty_flowstop = 12;

// Access and share of the port.
constexpr xword_t port_access = 6;
// How long the start waits for an answer to its probe, the short command
// that tells a modem from a port with nothing behind it.
constexpr xword_t probewait_ms = 1000;

// While playing or recording the idle loop comes round this often.
constexpr xword_t busy_wait_ms = 50;
// An idle loop looks at the port this long before it looks for commands.
constexpr xword_t idle_wait_ms = 50;
// Slices of a sleep, so that a stop request ends it early.
constexpr xword_t sleep_slice_ms = 20;

// Milliseconds of uptime. Deadlines and gaps in this file are sums and differences of this value,
// so they are to be compared with it and not with a time of day.
ucard_t nowms()
{
    ucard_t ms = 0;
    os_getuptime(ms);
    return ms;
}

// The text as one-byte characters; 0x80000019 when it holds wider ones.
std::string narrowed(const string_t& s)
{
    string_t n;
    // An empty string leaves here, so that narrow is not asked to convert nothing.
    if (s.getlength() == 0)
        return std::string();
    if (!s.narrow(1, n))
        BRM_RAISE(err::writefail);
    std::string out;
    out.reserve(n.getlength());
    // Characters are copied one by one by index, so a zero byte inside the text is kept like the
    // others.
    for (xword_t i = 0; i < n.getlength(); ++i)
        out += char(n.getord(i) & 0xFF);
    return out;
}

// The length is passed along with the pointer. Recorded data goes through here by way of textvalue
// and may hold zero bytes.
string_t widened(const std::string& s) { return string_t(strhdl_t(s.data(), 1, xword_t(s.size()))); }

// The payload of an event or answer that consists of numbers. The receiver finds them by position,
// so the order in the braces is part of the event's format.
variant_t words(std::initializer_list<xword_t> ws)
{
    args_t a;
    for (xword_t w : ws)
        a.word(w);
    return a.get();
}

variant_t textvalue(const std::string& s)
{
    // t has to be a named object, because rvalue_t takes its address and the value must still
    // exist while it is appended.
    const string_t t = widened(s);
    return args_t().value(rvalue_t(&t, tid_string)).get();
}

// The device-event bits and the modem's event-mask bit they stand for.
struct evbit_t {
    // One or more event bits. Any one of them is enough for ev2vem, while vem2ev gives back the
    // whole group.
    xword_t events;
    // A single bit of the mask that the atc_vems and atc_vemq commands carry.
    xword_t vem;
};
// Groups make the way there and back uneven: event 0x20 alone asks the modem for 0x80000000, and
// reading that bit back yields 0xE0.
constexpr evbit_t evbits[] = {
    {0xE0, 0x80000000},    {0x800, 0x20000000},   {0x8, 0x10000000},     {0x700, 0x08000000},
    {0x80000, 0x04000000}, {0x1000, 0x02000000},  {0x200000, 0x01000000}, {0x2400000, 0x00800000},
    {0x8000, 0x00400000},  {0x10000, 0x00200000}, {0x20000, 0x00040000},  {0x40000, 0x00020000},
    {0x20000000, 0x00002000}, {0x10, 0x00001000}, {0x10000000, 0x00000800}, {0x100000, 0x00000100},
    {0x1800000, 0x00000080}, {0x2000, 0x00000040}, {0x4000000, 0x00000020},
};

// Relay masks by line configuration.
constexpr xword_t relays[17] = {0x100,    0x400080, 0x8000,   0x400180, 0x40100,  0x400880,
                                0x10100,  0x400A80, 0x80100,  0x401080, 0x401280, 0x20100,
                                0x400C80, 0x401480, 0x100100, 0x402080, 0x602080};

// Compression methods by codec number.
constexpr xword_t codecs[5] = {141, 132, 128, 129, 140};

// A timing parameter: the modem's query and set rows, or a field.
struct period_row_t {
    // atc_none here and in set marks a period the modem knows nothing of; its value lives in a
    // field of m_info, found through periodfields.
    atcmd_t query;
    atcmd_t set;
    // Milliseconds in one unit of the modem's number. Setting divides by it and querying
    // multiplies by it.
    xword_t unit;
    // How many digits of the modem's reply are read at most; unused by rows without a query
    // command.
    xword_t digits;
    // The least and greatest value in milliseconds, handed to the client in the answer to a period
    // query.
    xword_t least;
    xword_t most;
};
// Indexed by the period number of the command, in step with periodfields. The first row reads:
// units of 10 ms, three digits, so a reply of 255 means 2550 ms, which is its upper limit.
constexpr period_row_t periods[10] = {
    {atc_vtdq, atc_vtds, 10, 3, 50, 2550},           {atc_vraq, atc_vras, 100, 2, 0, 5000},
    {atc_vrnq, atc_vrns, 1000, 3, 0, 255000},        {atc_vitq, atc_vits, 1000, 3, 0, 255000},
    {atc_none, atc_none, 1, 0, 0, 0xFFFFFFFF},       {atc_none, atc_none, 1, 0, 0, 0xFFFFFFFF},
    {atc_none, atc_none, 1, 0, 0, 0xFFFFFFFF},       {atc_none, atc_none, 1, 0, 0, 0xFFFFFFFF},
    {atc_none, atc_none, 1, 0, 0, 0xFFFFFFFF},       {atc_none, atc_none, 1, 0, 0, 0xFFFFFFFF},
};

// The modem's gain numbers run from 121 to 131, ten steps, so one step is ten percent in
// doresetgain.
constexpr xword_t gain_least = 121;
constexpr xword_t gain_most = 131;

} // namespace

// Fixed pieces of command and reply text, picked by literal index all over this file. Inserting or
// reordering an entry shifts the meaning of those indexes, so new ones belong at the end. An index
// out of range gives the empty string.
const std::string& mdmtokens(xword_t index)
{
    static const std::array<std::string, 19> tokens = {
        "",  "\r\n\t\v ", "%X", "%d", "\r", ",",  "?",  " ",       "{",       "}",
        "[", "]",         "=",  ";\r", "0123456789ABCD*#!", "OK\r\n", "ERROR\r\n", "CONNECT", "T!",
    };
    return tokens[index < tokens.size() ? index : 0];
}

// Construction.

const vmodem_t& vmodem_t::sample()
{
    static const vmodem_t s;
    return s;
}

const ttyinfo_t& vmodem_t::getserialinfo()
{
    // Built once, on the first call: the terminal's standard settings with flow control, DTR, RTS
    // and speed replaced. The constructor hands them to the terminal it makes.
    static const ttyinfo_t info = [] {
        ttyinfo_t i = ttyterm_t::getstdinfo();
        i.flowctl = 8;
        i.dtrmode = 1;
        i.rtsmode = 3;
        i.baudrate = 115200;
        return i;
    }();
    return info;
}

vmodem_t::vmodem_t() : m_stream(0) {}

// Only the objects are built here. The port is opened by linedevinit, and that is also where a
// missing modem shows.
vmodem_t::vmodem_t(xword_t stacksize, xword_t devno)
    : linedev_t(stacksize, devno), m_stream(terminal_p(ttyterm_t(devno, getserialinfo()), true), 1, 0)
{
}

// The members are listed by hand here and again in operator=, so a new member has to be added in
// both places. probe relies on this copy when it returns a device of the same kind.
vmodem_t::vmodem_t(const vmodem_t& other)
    : linedev_t(other), m_stream(other.m_stream), m_args(other.m_args), m_cmd(other.m_cmd), m_info(other.m_info),
      m_replywait(other.m_replywait), m_dtrpause(other.m_dtrpause)
{
}

vmodem_t& vmodem_t::operator=(const vmodem_t& other)
{
    if (this == &other)
        return *this;
    linedev_t::operator=(other);
    m_stream = other.m_stream;
    m_args = other.m_args;
    m_cmd = other.m_cmd;
    m_info = other.m_info;
    m_replywait = other.m_replywait;
    m_dtrpause = other.m_dtrpause;
    return *this;
}

// The thread calls the virtuals of this object: it ends before they go.
vmodem_t::~vmodem_t() noexcept(false)
{
    if (hasstarted())
        control(ctl_stop, false);
    // Waits until the thread has ended. Members such as m_stream and m_info, which the thread
    // uses, are destroyed after this body.
    join();
}

// Tables.

const std::string& vmodem_t::getatcmd(atcmd_t row) const
{
    // Indexed by atcmd_t, so the order must follow that enumeration. Rows that end in a CR are
    // sent as they are; the others are beginnings, to which cmdsett or dial adds a value and the
    // CR. The chip variants replace the first eight rows and share the rest.
    static const std::array<std::string, atc_count> rows = {
        "",
        "AT+GMR?\r",
        "AT+GMM?\r",
        "AT+GMI?\r",
        "AT+FCLASS=0; Z\r",
        "AT&F E0 L2 M2 Q0 V1 W3 X4 Y0\r",
        "AT&C1 &D3 &K3 &S0\r",
        "AT+FCLASS=8; +FLO=2; +VIT=0\r",
        "ATD",
        "ATS",
        "AT+VLS?\r",
        "AT+VLS=",
        "AT+VEM?\r",
        "AT+VEM=",
        "AT+VTX\r",
        "AT+VRX\r",
        "AT+VRA?\r",
        "AT+VRN?\r",
        "AT+VIT?\r",
        "AT+VRA=",
        "AT+VRN=",
        "AT+VIT=",
        "AT+VGM?\r",
        "AT+VGS?\r",
        "AT+VGT?\r",
        "AT+VGR?\r",
        "AT+VGM=",
        "AT+VGS=",
        "AT+VGT=",
        "AT+VGR=",
        "AT+VSM?\r",
        "AT+VSM=",
        "AT+VTD?\r",
        "AT+VTD=",
        "AT+VDR?\r",
        "AT+VSD?\r",
        "AT+VSP?\r",
        "AT+VDR=",
        "AT+VSD=",
        "AT+VSP=",
        "AT+VTS=",
        "AT#VSPS=",
        "AT#VSPS?\r",
        "AT+VCID?\r",
        "AT+VCID=",
        "AT#VCSD?\r",
        "AT#VCSD=",
        "AT+FCLASS=0; M0 D",
        "; +FCLASS=8",
    };
    const xword_t i = static_cast<xword_t>(row);
    // An unknown row gives the empty row 0, which outcmd refuses to send.
    return rows[i < rows.size() ? i : 0];
}

// Number texts.

std::string vmodem_t::formatdec(xword_t value, const std::string& suffix)
{
    // Sixteen bytes hold the longest result, a sign, ten digits and the closing zero. The value is
    // printed as signed, so 0xFFFFFFFF comes out as -1.
    char buf[16];
    std::snprintf(buf, sizeof buf, mdmtokens(3).c_str(), static_cast<int32_t>(value));
    return buf + suffix;
}

std::string vmodem_t::formathex(xword_t value, const std::string& suffix)
{
    // Upper-case digits without prefix or leading zeros: 0x08000000 becomes 8000000.
    char buf[16];
    std::snprintf(buf, sizeof buf, mdmtokens(2).c_str(), value);
    return buf + suffix;
}

bool vmodem_t::gethexdigit(xword_t ch, xword_t& value)
{
    // Both cases of the letters are accepted. When the character is no hex digit, value stays
    // untouched.
    if (ch >= '0' && ch <= '9')
        value = ch - '0';
    else if (ch >= 'A' && ch <= 'F')
        value = ch - 'A' + 10;
    else if (ch >= 'a' && ch <= 'f')
        value = ch - 'a' + 10;
    else
        return false;
    return true;
}

namespace {

// Reads a number that starts at index start. On entry last is the highest index that may be read,
// on return the index of the last digit used. In "19,50" with start 0 and last 10 the comma ends
// the number: value is 19 and last is 1.
template <class Digit>
bool parsenumber(const std::string& text, xword_t start, xword_t& last, xword_t& value, xword_t base, Digit digit)
{
    if (text.empty() || start >= text.size())
        return false;
    // The caller's last may lie far beyond the text. The test above has ruled out an empty text,
    // so size() - 1 cannot wrap.
    const xword_t limit = std::min<xword_t>(last, xword_t(text.size() - 1));
    if (limit < start)
        return false;
    xword_t v = 0;
    xword_t i = start;
    for (; i <= limit; ++i) {
        xword_t d = 0;
        if (!digit(xword_t(static_cast<unsigned char>(text[i])), d))
            break;
        v = v * base + d;
    }
    // Not a single digit: the call fails and leaves last and value as they were.
    if (i == start)
        return false;
    last = i - 1;
    value = v;
    return true;
}

bool decdigit(xword_t ch, xword_t& d)
{
    if (ch < '0' || ch > '9')
        return false;
    d = ch - '0';
    return true;
}

} // namespace

bool vmodem_t::parsedec(const std::string& text, xword_t start, xword_t& last, xword_t& value)
{
    return parsenumber(text, start, last, value, 10, decdigit);
}

bool vmodem_t::parsehex(const std::string& text, xword_t start, xword_t& last, xword_t& value)
{
    return parsenumber(text, start, last, value, 16, gethexdigit);
}

void vmodem_t::trimws(std::string& text)
{
    const std::string& set = mdmtokens(1);
    const size_t b = text.find_first_not_of(set);
    // A text of nothing but blanks and line ends has no first character to keep, and substr would
    // throw on npos, so it is emptied instead.
    if (b == std::string::npos) {
        text.clear();
        return;
    }
    text = text.substr(b, text.find_last_not_of(set) - b + 1);
}

// A configuration number outside the table gives the mask 0.
xword_t vmodem_t::vls2rly(xword_t vls) { return vls < 17 ? relays[vls] : 0; }

// The reverse search: 0x400180 gives 3. A mask that is not in the table gives 0, the same as 0x100
// does, and that configuration lacks the off-hook bit 0x400000 tested in cmdsetvls.
xword_t vmodem_t::rly2vls(xword_t mask)
{
    for (xword_t i = 0; i < 17; ++i)
        if (relays[i] == mask)
            return i;
    return 0;
}

xword_t vmodem_t::ev2vem(xword_t events)
{
    xword_t vem = 0;
    // Rows are or-ed together, so several events may be asked for in one mask. Event bits that
    // occur in no row are dropped.
    for (const evbit_t& b : evbits)
        if (events & b.events)
            vem |= b.vem;
    return vem;
}

xword_t vmodem_t::vem2ev(xword_t vem)
{
    xword_t events = 0;
    for (const evbit_t& b : evbits)
        if (vem & b.vem)
            events |= b.events;
    return events;
}

// The check is strict: lower-case letters, blanks, hyphens, a semicolon or a CR make the number
// undialable, and so does an empty text. The flash text "T!" passes.
bool vmodem_t::isdialable(const std::string& number)
{
    static const std::string allowed = "0123456789ABCD*#,TPW!@";
    return !number.empty() && number.find_first_not_of(allowed) == std::string::npos;
}

std::string vmodem_t::formattone(const tone_t& tone, xword_t unit)
{
    // The length in the modem's units. With unit 10 a duration of 250 gives 25. A duration below
    // one unit gives 0, and the tone is then written without a length.
    const xword_t count = unit != 0 ? tone.getduration() / unit : 0;
    xword_t p1 = 0, p2 = 0;
    tone.getparams(p1, p2);
    const std::string& comma = mdmtokens(5);
    const std::string& blank = mdmtokens(7);
    const std::string& open = mdmtokens(10);
    const std::string& close = mdmtokens(11);
    switch (tone.getdtmf()) {
    // Two frequencies: 697 and 1209 with count 25 give "[697,1209,25]", without a length
    // "[697,1209]".
    case dtmf_dual:
        return count ? open + formatdec(p1) + comma + formatdec(p2) + comma + formatdec(count) + close
                     : open + formatdec(p1) + comma + formatdec(p2) + close;
    case dtmf_digit: {
        const std::string& alphabet = mdmtokens(14);
        // The range is tested before the cast, otherwise 0x131 would be cut to 0x31 and pass as
        // the digit 1. A character that is no tone digit gives an empty text, which dosendtones
        // skips.
        if (p1 > 0xFF || alphabet.find(char(p1)) == std::string::npos)
            return std::string();
        const std::string digit(1, char(p1));
        // The digit 5 with count 25 becomes "{5,25}"; without a length the bare digit is enough.
        return count ? mdmtokens(8) + digit + comma + formatdec(count) + mdmtokens(9) : digit;
    }
    case dtmf_single:
        // The blank holds the place of the second frequency so that the count stays in third
        // position: "[440, ,25]".
        return count ? open + formatdec(p1) + comma + blank + comma + formatdec(count) + close
                     : open + formatdec(p1) + close;
    case dtmf_silence:
        return count ? open + blank + comma + blank + comma + formatdec(count) + close : open + blank + close;
    }
    // Reached only when the tone's kind is none of the four above.
    BRM_RAISE(err::failed);
}

// The serial link.

ttyterm_t* vmodem_t::getterm()
{
    // The stream may have no terminal, or one that is not a serial terminal. Both cases give a
    // null pointer, which waitport tests before use.
    const terminal_p& t = m_stream.getterminal();
    if (t.isnil())
        return nullptr;
    return dynamic_cast<ttyterm_t*>(const_cast<terminal_p&>(t).getobjptr(true));
}

bool vmodem_t::waitport(xword_t ms)
{
    ttyterm_t* t = getterm();
    return t && t->awaitinput(ms);
}

void vmodem_t::dosleep(xword_t ms)
{
    // The end is fixed first and the rest computed anew on each round, so slices that run long do
    // not add up. A sleep of 50 ms is cut into 20, 20 and 10, and a stop request is noticed
    // between two slices.
    const ucard_t end = nowms() + ms;
    for (ucard_t now = nowms(); now < end && !isbreaking(); now = nowms())
        process_t::sleep(static_cast<xword_t>(std::min<ucard_t>(end - now, sleep_slice_ms)));
}

bool vmodem_t::pulsedtr()
{
    // A line without modem lines (a pseudo-terminal) refuses the controls;
    // the modem is spoken to all the same.
    m_stream.ioctldo(tty_dropdtr);
    // DTR stays low this long so that the modem notices, and after it is raised the same time
    // passes before the first command is sent.
    dosleep(m_dtrpause);
    m_stream.ioctldo(tty_raisedtr);
    dosleep(m_dtrpause);
    return true;
}

bool vmodem_t::outcmd(const std::string& line, xword_t& mask)
{
    std::string reply;
    return outcmd(line, mask, reply);
}

// Sends one command line and waits for its result. On entry mask holds the result codes that may
// end the wait, on return the one that came. True means only that a result arrived; callers still
// have to compare mask with rc_ok.
bool vmodem_t::outcmd(const std::string& line, xword_t& mask, std::string& reply)
{
    // In these modes the port carries voice data, and a command line would be played or lost among
    // it. dostop ends the mode first, which is why it calls respmatch itself.
    if (getflags(f_playing | f_recording))
        return false;
    // What came before the command (codes, a late reply) is not its reply.
    drainport();
    // For an empty line this wraps around, but line.empty() is tested before last is used.
    xword_t last = xword_t(line.size() - 1);
    // writestr also succeeds when it got only part of the line out and then moves last back. A
    // command cut short counts as a write failure, hence the comparison.
    if (line.empty() || !writestr(false, line, 0, last) || last != line.size() - 1) {
        postmsgevent(lme_wrfail);
        return false;
    }
    return respmatch(mask, reply);
}

bool vmodem_t::matchstop(const std::string& reply, xword_t& mask)
{
    // The order decides when a reply holds several results: OK is looked for before ERROR, and
    // ERROR before CONNECT. The tokens of the first two include their line end, so an OK inside
    // other text does not count.
    const std::pair<xword_t, xword_t> order[] = {{rc_ok, 15}, {rc_error, 16}, {rc_connect, 17}};
    for (const auto& [code, token] : order) {
        if ((mask & code) && reply.find(mdmtokens(token)) != std::string::npos) {
            // Narrowed to the one code found, which callers compare with rc_ok or rc_connect.
            mask = code;
            return true;
        }
    }
    return false;
}

bool vmodem_t::respmatch(xword_t& mask, std::string& reply)
{
    reply.clear();
    // One deadline for the whole reply; lines that arrive do not extend it.
    const ucard_t end = nowms() + m_replywait;
    for (;;) {
        // Everything that has arrived is read, so that codes that came
        // together are judged together; voice data after CONNECT stays.
        bool got = false;
        std::string line;
        xword_t term = ch_lf;
        while (readln(term, line)) {
            // readln also hands over an unfinished line when the port runs dry. The pieces are
            // joined before matching, so "O" in one read and "K" with its line end in the next are
            // still recognised.
            reply += line;
            got = true;
            // readln has overwritten term with the last character it read, so the line end must be
            // set again.
            term = ch_lf;
            // What follows the CONNECT line is left in the port, where readstr will fetch it as
            // voice data.
            if ((mask & rc_connect) && line.find(mdmtokens(17)) != std::string::npos)
                break;
        }
        if (got && matchstop(reply, mask))
            return true;
        const ucard_t now = nowms();
        if (now >= end)
            break;
        // The wait is skipped when something was read, since more may already be there. It lasts
        // at most until the deadline.
        if (!got)
            waitport(static_cast<xword_t>(end - now));
    }
    // After silence the modem's state is unknown. The flag makes unwedge set the modem up again
    // before the next command is carried out.
    setflags(f_wedged, true);
    return false;
}

// Value commands.

bool vmodem_t::cmdsett(bool post, const std::string& cmd, const std::string& arg)
{
    // Sends cmd, arg and a CR: "AT+VLS=" with "5" goes out as "AT+VLS=5" and the CR. With post
    // set, this call answers the client for OK and for ERROR, so the caller must not answer again.
    xword_t mask = rc_ok | rc_error;
    // When outcmd fails nothing is posted here, whatever post says. After a time-out the news
    // comes from unwedge, before the next command.
    if (!outcmd(cmd + arg + mdmtokens(4), mask))
        return false;
    if (mask == rc_ok) {
        if (post)
            postsuccess();
        return true;
    }
    if (post)
        postfailure();
    return false;
}

bool vmodem_t::cmdsetv(bool post, const std::string& cmd, xword_t value) { return cmdsett(post, cmd, formatdec(value)); }

bool vmodem_t::cmdsetxv(bool post, const std::string& cmd, xword_t value)
{
    return cmdsett(post, cmd, formathex(value));
}

bool vmodem_t::cmdsetvp(bool post, const std::string& cmd, xword_t a, xword_t b)
{
    // Both numbers go out in one argument: 1 and 5 become "1,5".
    return cmdsett(post, cmd, formatdec(a) + mdmtokens(5) + formatdec(b));
}

namespace {

// The trimmed reply to a query that ended in OK; false after a time-out
// (timedout set) or another result.
template <class Send>
bool queryreply(Send send, std::string& reply, bool& timedout)
{
    // timedout is set whenever the command brought no result at all, so it also covers a failed
    // write and a command refused in play or record mode.
    xword_t mask = vmodem_t::rc_ok | vmodem_t::rc_error;
    timedout = !send(mask, reply);
    if (timedout || mask != vmodem_t::rc_ok)
        return false;
    // Trimming removes the line ends the modem puts before its answer, so index 0 is the first
    // character of the value. The OK at the end of the reply stays in the text.
    vmodem_t::trimws(reply);
    return true;
}

} // namespace

// start and last bound the digits as in parsedec. With post set only the failure is answered here;
// a caller that succeeds posts the success itself, together with the value it read.
bool vmodem_t::cmdgetv(bool post, const std::string& cmd, xword_t start, xword_t& last, xword_t& value)
{
    std::string reply;
    bool timedout = false;
    if (queryreply([&](xword_t& m, std::string& r) { return outcmd(cmd, m, r); }, reply, timedout) &&
        parsedec(reply, start, last, value))
        return true;
    if (post && !timedout)
        postfailure();
    return false;
}

bool vmodem_t::cmdgetxv(bool post, const std::string& cmd, xword_t start, xword_t& last, xword_t& value)
{
    std::string reply;
    bool timedout = false;
    if (queryreply([&](xword_t& m, std::string& r) { return outcmd(cmd, m, r); }, reply, timedout) &&
        parsehex(reply, start, last, value))
        return true;
    if (post && !timedout)
        postfailure();
    return false;
}

bool vmodem_t::cmdgetvp(bool post, const std::string& cmd, xword_t& a, xword_t& b)
{
    std::string reply;
    bool timedout = false;
    // Up to eleven characters may belong to the first number; the separator normally ends it
    // sooner.
    xword_t last = 10;
    if (queryreply([&](xword_t& m, std::string& r) { return outcmd(cmd, m, r); }, reply, timedout) &&
        parsedec(reply, 0, last, a)) {
        // Skips the one separator. For "19,50" the first number ends at index 1, so the second is
        // read from index 3 and gives 50.
        const xword_t start = last + 2;
        last = start + 10;
        if (parsedec(reply, start, last, b))
            return true;
    }
    if (post && !timedout)
        postfailure();
    return false;
}

bool vmodem_t::cmdgett(bool post, const std::string& cmd, xword_t start, xword_t& last, std::string& text)
{
    std::string reply;
    bool timedout = false;
    if (queryreply([&](xword_t& m, std::string& r) { return outcmd(cmd, m, r); }, reply, timedout) &&
        !reply.empty()) {
        // last is cut to the end of the reply, so a caller may pass a larger index. An empty range
        // counts as a failure.
        last = std::min<xword_t>(last, xword_t(reply.size() - 1));
        if (start < reply.size() && last >= start) {
            text = reply.substr(start, last - start + 1);
            return true;
        }
    }
    if (post && !timedout)
        postfailure();
    return false;
}

bool vmodem_t::cmdgett(bool post, const std::string& cmd, xword_t n, bool cutend, std::string& text)
{
    std::string reply;
    bool timedout = false;
    // Something must remain after n characters are cut off. A reply that is nothing but "OK"
    // therefore fails with n of 2.
    if (queryreply([&](xword_t& m, std::string& r) { return outcmd(cmd, m, r); }, reply, timedout) &&
        n < reply.size()) {
        text = cutend ? reply.substr(0, reply.size() - n) : reply.substr(n);
        return true;
    }
    if (post && !timedout)
        postfailure();
    return false;
}

// Switches the relays and reports the change. It never answers the command itself, since its
// callers usually have more to do before they can claim success.
bool vmodem_t::cmdsetvls(xword_t vls)
{
    if (!cmdsetv(false, getatcmd(atc_vlss), vls))
        return false;
    const xword_t mask = vls2rly(vls);
    // 0x400000 in the relay mask stands for off hook here: configuration 5 has 0x400880 and
    // reports true, configuration 0 has 0x100 and reports false.
    const bool offhook = (mask & 0x400000) != 0;
    postmsgevent(lme_rlymodf, words({mask}));
    postmsgevent(lme_hookswt, args_t().flag(offhook).get());
    return true;
}

bool vmodem_t::cmdgetvls(xword_t& vls)
{
    // Index 0 and 1: two digits are enough for the configurations 0 to 16.
    xword_t last = 1;
    return cmdgetv(false, getatcmd(atc_vlsq), 0, last, vls);
}

bool vmodem_t::cmdswapvls(xword_t vls, xword_t& old) { return cmdgetvls(old) && cmdsetvls(vls); }

// The device's life.

bool vmodem_t::linedevinit()
{
    // True when this call opened the port. Only then is it closed again on failure; a stream that
    // was open before belongs to someone else.
    bool mine = false;
    if (!m_stream.iscreated()) {
        if (!m_stream.createopen(port_access, os_ttyshare))
            return false;
        // linedevtini closes the port only when this flag or f_opened is set.
        setflags(f_created, true);
        mine = true;
    } else if (!m_stream.isopened()) {
        if (!m_stream.open(port_access, os_ttyshare))
            return false;
        setflags(f_opened, true);
        mine = true;
    }
    // Only the beginning has to agree, because a modem may add more text after its name. An empty
    // expected name matches nothing.
    const auto prefixed = [](const string_t& field, const string_t& text) {
        const std::string f = narrowed(field), t = narrowed(text);
        return !t.empty() && f.compare(0, t.size(), t) == 0;
    };
    // A port with nothing behind it would hold the set-up for three full
    // reply waits: one short command, answered at once by a modem (OK or
    // ERROR alike), tells it first.
    static const std::string probeline = "AT" + mdmtokens(4);
    const xword_t replywait = m_replywait;
    // Shortened only for the probe and put back right after it, so that the set-up runs with the
    // configured wait.
    m_replywait = probewait_ms;
    xword_t mask = rc_ok | rc_error;
    const bool answered = outcmd(probeline, mask);
    m_replywait = replywait;
    // Silence here says no modem, not a wedged one.
    setflags(f_wedged, false);
    // The order matters: initcmd fills the vendor and chipset that the next two tests compare with
    // this class's own names, and the relays are touched only when the modem is the expected one.
    if (answered && initcmd() && prefixed(m_info.vendor, getvendor()) && prefixed(m_info.chipset, getchipset()) &&
        cmdsetvls(0))
        return true;
    // A port opened here is not left open by a start that failed.
    if (mine && m_stream.close())
        setflags(f_created | f_opened, false);
    return false;
}

bool vmodem_t::initcmd()
{
    setflags(f_session, false);
    // An attempt runs from the DTR pulse to the voice class. Any step that fails starts the whole
    // sequence again, up to three times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        pulsedtr();
        bool ok = true;
        for (atcmd_t row : {atc_reset, atc_defaults, atc_lines}) {
            xword_t mask = rc_ok | rc_error;
            if (!outcmd(getatcmd(row), mask) || mask != rc_ok) {
                ok = false;
                break;
            }
        }
        std::string vendor, chipset, firmware;
        // The 2 with cutend set drops the "OK" that ends the trimmed reply. The line ends in front
        // of it remain and are removed by trimws below.
        ok = ok && cmdgett(false, getatcmd(atc_vendor), 2, true, vendor) &&
             cmdgett(false, getatcmd(atc_model), 2, true, chipset) &&
             cmdgett(false, getatcmd(atc_revision), 2, true, firmware);
        xword_t mask = rc_ok | rc_error;
        // The voice class comes last, because the reset row at the start of the sequence puts the
        // modem into class 0.
        if (ok && outcmd(getatcmd(atc_voice), mask) && mask == rc_ok) {
            trimws(vendor);
            trimws(chipset);
            trimws(firmware);
            // The names are stored only when the whole attempt has worked, so a failed one leaves
            // the earlier values in m_info.
            m_info.vendor = widened(vendor);
            m_info.chipset = widened(chipset);
            m_info.firmware = widened(firmware);
            return true;
        }
    }
    return false;
}

bool vmodem_t::finicmd()
{
    setflags(f_session, false);
    pulsedtr();
    xword_t mask = rc_ok | rc_error;
    // The reset row also takes the modem out of the voice class.
    return outcmd(getatcmd(atc_reset), mask) && mask == rc_ok;
}

void vmodem_t::linedevtini()
{
    // The result does not matter here: the port is closed even when the modem no longer answers.
    finicmd();
    // The port is a device node: it is closed, never deleted.
    if (getflags(f_created | f_opened) && m_stream.close())
        setflags(f_created | f_opened, false);
}

// Called before each command is carried out. False means that the modem could not be revived; the
// command is then dropped and the client gets lme_wedged.
bool vmodem_t::unwedge()
{
    if (!getflags(f_wedged))
        return true;
    const bool ok = initcmd();
    // Set from the outcome and not merely cleared on success: a failed attempt inside initcmd may
    // have set the flag again although a later one worked. After a failure it stays set, and the
    // next command tries anew.
    setflags(f_wedged, !ok);
    postmsgevent(ok ? lme_unwedged : lme_wedged);
    return ok;
}

// Reads for the side effect: readln passes each code to acceptdle, which posts the events, while
// the plain text is thrown away.
void vmodem_t::drainport()
{
    std::string line;
    xword_t term = ch_lf;
    while (readln(term, line))
        term = ch_lf;
}

bool vmodem_t::lineidleproc()
{
    // Comes first because it depends on time and not on input, so it must run in every round.
    dosorbxa();
    if (getflags(f_recording)) {
        // While recording, the input is voice data for docopyin and must not be drained. The modem
        // gets a DLE with a NUL instead.
        writech(ch_nul, true);
        return true;
    }
    drainport();
    bool1_t stopped = false;
    // A modem that holds back the output takes no command either, so it is marked here and set up
    // again before the next one.
    if (m_stream.ioctlget(tty_flowstop, lvalue_t(&stopped, tid_bool1)) && stopped)
        setflags(f_wedged, true);
    return true;
}

bool vmodem_t::linewaitproc(const period_t& limit)
{
    if (!lineidleproc())
        return false;
    // In these modes the port is not waited on, since voice data would end such a wait at once.
    // The base class waits, and the loop comes round after 50 ms.
    if (getflags(f_playing | f_recording))
        return linedev_t::linewaitproc(period_t(busy_wait_ms, iv_millisecond));
    // Unsolicited codes come on the port, commands on the queue: the port
    // is watched in short waits so that a command waits no longer.
    const xword_t most = static_cast<xword_t>(std::min<double>(limit.getvalueas(iv_millisecond), idle_wait_ms));
    // With a limit of 500 ms this waits 50, with one of 20 ms it waits 20. The result is ignored,
    // because the next call reads whatever has come.
    waitport(most);
    return true;
}

// Events.

void vmodem_t::postmsgevent(linemsgevent_t code, const variant_t& value)
{
    // m_cmd is the command taken up last. Events raised by codes from the idle loop carry it too,
    // although they need not have to do with it.
    postevent(makeevent(lec_message, static_cast<xword_t>(code), m_cmd, value));
}

void vmodem_t::postdevevent(linedevevent_t code, const variant_t& value)
{
    postevent(makeevent(lec_device, static_cast<xword_t>(code), m_cmd, value));
}

void vmodem_t::postextevent(lineextevent_t code, const variant_t& value)
{
    postevent(makeevent(lec_extended, static_cast<xword_t>(code), m_cmd, value));
}

// The DLE-shielded stream.

bool vmodem_t::writech(xword_t ch, bool dle)
{
    // With dle set, ch goes out as a code. DLE and SUB are refused, because after a DLE they stand
    // for data: for one DLE and for two.
    if (dle && (ch == ch_dle || ch == ch_sub))
        BRM_RAISE(err::illegal);
    // f_txdle says that the first half of a data DLE is on the wire. The next character decides
    // the second half: another DLE gives SUB, anything else a second DLE. So data 16, 16, 65 goes
    // out as 16, 26, 65, and data 16, 65 as 16, 16, 65.
    if (getflags(f_txdle)) {
        if (ch == ch_dle && !dle) {
            xword_t sub = ch_sub;
            if (!m_stream.writech(sub))
                return false;
            setflags(f_txdle, false);
            return true;
        }
        xword_t d = ch_dle;
        if (!m_stream.writech(d))
            return false;
    }
    if (dle) {
        xword_t d = ch_dle;
        if (!m_stream.writech(d))
            return false;
    }
    if (!m_stream.writech(ch))
        return false;
    // Only a DLE sent as data stays open; whoever writes the last character must call writechdone.
    setflags(f_txdle, ch == ch_dle && !dle);
    return true;
}

// Completes a data DLE at the end of a block. Without it the modem would take the first character
// of the next block for a code.
bool vmodem_t::writechdone()
{
    if (!getflags(f_txdle))
        return true;
    xword_t d = ch_dle;
    if (!m_stream.writech(d))
        return false;
    setflags(f_txdle, false);
    return true;
}

bool vmodem_t::writestr(bool dle, const std::string& text, xword_t start, xword_t& last)
{
    if (text.empty() || start >= text.size())
        return false;
    // On entry the last index wanted, on return the last one written. True is also returned for a
    // part of the text, so callers that need all of it compare last.
    last = std::min<xword_t>(last, xword_t(text.size() - 1));
    if (last < start)
        return false;
    xword_t i = start;
    for (; i <= last; ++i)
        if (!writech(xword_t(static_cast<unsigned char>(text[i])), dle))
            break;
    if (i == start)
        return false;
    // A block that ends in a DLE is completed here, so f_txdle does not normally outlive the call.
    writechdone();
    last = i - 1;
    return true;
}

// Returns the next character or code, or false when the port has nothing more for now. whole is
// false after the first half of a DLE SUB pair; a caller must then read once more, or the second
// DLE would turn up in some later text.
bool vmodem_t::readch(xword_t& ch, bool& iscode, bool& whole)
{
    whole = true;
    iscode = false;
    // The second of the two DLEs that one SUB stood for. It needs no input from the port.
    if (getflags(f_rxsub)) {
        ch = ch_dle;
        setflags(f_rxsub, false);
        return true;
    }
    xword_t c = 0;
    // An earlier call got the DLE but not the character behind it. Reading goes on from there as
    // if the DLE had just come.
    if (getflags(f_dlepending)) {
        c = ch_dle;
        setflags(f_dlepending, false);
    } else {
        if (!m_stream.readch(c))
            return false;
        if (c != ch_dle) {
            ch = c;
            return true;
        }
    }
    xword_t code = 0;
    if (!m_stream.readch(code)) {
        // Its code comes in a later read.
        setflags(f_dlepending, true);
        return false;
    }
    if (code == ch_dle) {
        ch = ch_dle;
    } else if (code == ch_sub) {
        ch = ch_dle;
        // One SUB yields two characters: a DLE now and, through this flag, another on the next
        // call.
        setflags(f_rxsub, true);
        whole = false;
    } else {
        ch = code;
        iscode = true;
    }
    return true;
}

bool vmodem_t::readln(xword_t& term, std::string& line)
{
    line.clear();
    bool seen = false;
    bool whole = true;
    // Ends at the wanted character, provided no DLE is still owed, or when the port runs dry. In
    // the second case the unfinished line is returned.
    while (!(seen && whole)) {
        xword_t ch = 0;
        bool code = false;
        if (!readch(ch, code, whole))
            break;
        if (code) {
            // Codes are handled where they stand in the stream and leave nothing in the line; pos
            // tells acceptdle how much text came before.
            acceptdle(ch, xword_t(line.size()));
            continue;
        }
        if (getflags(f_report)) {
            // The stored packet is capped at maxreport characters. The single-character events go
            // on beyond that.
            if (m_info.packet.size() < maxreport)
                m_info.packet += char(ch);
            postdevevent(lde_cedrr, textvalue(std::string(1, char(ch))));
            continue;
        }
        line += char(ch);
        if ((ch & 0xFF) == (term & 0xFF))
            seen = true;
    }
    // False although codes may have been handled: the result speaks only of text.
    if (line.empty())
        return false;
    // Tells the caller how the line ended: the wanted character for a whole line, another one for
    // a line cut off by lack of input.
    term = xword_t(static_cast<unsigned char>(line.back()));
    return true;
}

bool vmodem_t::readstr(xword_t& count, std::string& text)
{
    text.clear();
    bool whole = true;
    // May return one character more than asked for, when the last one is the first half of a DLE
    // SUB pair: 10 wanted, 11 delivered. It returns fewer when the port runs dry.
    while (!(text.size() >= count && whole)) {
        xword_t ch = 0;
        bool code = false;
        if (!readch(ch, code, whole))
            break;
        if (code) {
            acceptdle(ch, xword_t(text.size()));
            continue;
        }
        if (getflags(f_report)) {
            if (m_info.packet.size() < maxreport)
                m_info.packet += char(ch);
            postdevevent(lde_cedrr, textvalue(std::string(1, char(ch))));
            continue;
        }
        text += char(ch);
    }
    if (text.empty())
        return false;
    count = xword_t(text.size());
    return true;
}

bool vmodem_t::isringing() const
{
    // lastring 0 means that no ring has been noted. A ring counts as still going on until ringgap
    // milliseconds have passed since the last one.
    return m_info.lastring != 0 && nowms() - m_info.lastring <= m_info.ringgap;
}

// Starts the watch after dialling. f_watchnone is its first stage, in which not even a ring-back
// has been heard.
void vmodem_t::dosorbna(ucard_t now)
{
    setflags(f_watch | f_watchnone, true);
    m_info.watchstart = now;
}

// A ring-back moves the watch to its second stage and restarts the clock. Since each further
// ring-back does the same, the no-answer time counts from the last one heard.
void vmodem_t::dosorbga(ucard_t now)
{
    if (!getflags(f_watch))
        return;
    setflagsonoff(f_watchseen, f_watchnone);
    m_info.watchstart = now;
}

void vmodem_t::dosorbxa()
{
    if (!getflags(f_watch | f_watchnone | f_watchseen))
        return;
    const ucard_t e = nowms() - m_info.watchstart;
    if (getflags(f_watchnone) && e >= m_info.noringback) {
        postdevevent(lde_sorbxa, words({lpd_noringback}));
        // f_watch stays set, so a ring-back that comes late can still start the second stage
        // through dosorbga.
        setflags(f_watchnone, false);
    } else if (getflags(f_watchseen) && e >= m_info.noanswer) {
        postdevevent(lde_sorbxa, words({lpd_noanswer}));
        doclrbxa();
    }
}

void vmodem_t::acceptdle(xword_t code, xword_t pos)
{
    const auto ringcode = [this](linedevevent_t event) {
        // isringing looks at the previous ring, so the count has to be taken before lastring is
        // renewed. A ring after too long a gap starts again at 1.
        m_info.ringcount = isringing() ? m_info.ringcount + 1 : 1;
        postdevevent(event, words({m_info.ringcount}));
        m_info.lastring = nowms();
    };
    if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'D') || code == '*' || code == '#') {
        // The modem may repeat the code of a key that is held down; only its first arrival makes
        // an event.
        if (getflags(f_dtmf) && code == m_info.lastdigit)
            return;
        tone_t digit;
        digit.setdigit(code, 1, 0);
        const variant_t value = args_t().value(rvalue_t(&digit, tid_tone)).get();
        // A digit that comes without a preceding '/' still gets its begin event. The sequence '/',
        // '5', '5', '~' gives one begin, one digit and one end event.
        if (!getflags(f_dtmf))
            postdevevent(lde_dtmfb, value);
        postdevevent(lde_dtmfr, value);
        setflags(f_dtmf, true);
        m_info.lastdigit = code;
        return;
    }
    switch (code) {
    case ch_etx:
        // Only noted here. dostop makes the end-of-data event out of it once the result code is
        // in.
        setflags(f_etx, true);
        m_info.etxpos = pos;
        return;
    case '.':
        // The whole packet goes out at the end of the report; its characters have already been
        // posted one by one by readln or readstr.
        postdevevent(lde_cedre, textvalue(m_info.packet));
        setflags(f_report, false);
        return;
    case '/':
        postdevevent(lde_dtmfb);
        setflags(f_dtmf, true);
        return;
    case 'H': postdevevent(lde_lpoffhk); return;
    case 'I': postdevevent(lde_lcintr); return;
    case 'J': postdevevent(lde_sits); return;
    case 'L': postdevevent(lde_lcpolr); return;
    case 'O':
        postdevevent(lde_rgba);
        // An answer ends the ring-back watch. Fax, busy, dial tone and data codes below do the
        // same, since after them no-answer would be a wrong message.
        doclrbxa();
        return;
    case 'P': postdevevent(lde_xpoffhk); return;
    case 'R': ringcode(lde_ring); return;
    case 'X':
        postdevevent(lde_cedrb);
        // A new report starts with an empty packet, so nothing of an earlier one is mixed in.
        m_info.packet.clear();
        setflags(f_report, true);
        return;
    case 'a':
    case 'm':
        postdevevent(lde_faxans);
        doclrbxa();
        return;
    case 'b':
        postdevevent(lde_busy);
        doclrbxa();
        return;
    case 'c': postdevevent(lde_faxin); return;
    case 'd':
        postdevevent(lde_dialtone);
        doclrbxa();
        return;
    case 'e': postdevevent(lde_datain); return;
    case 'f':
        postdevevent(lde_dataans);
        doclrbxa();
        return;
    case 'h': postdevevent(lde_lponhk); return;
    case 'o': postdevevent(lde_rxorun); return;
    case 'p': postdevevent(lde_xponhk); return;
    case 'q': postdevevent(lde_preeom); return;
    case 'r':
        ringcode(lde_ringback);
        // Uses the time ringcode has just stored, so ringcode has to come first.
        dosorbga(m_info.lastring);
        return;
    case 's': postdevevent(lde_prehup); return;
    case 'u': postdevevent(lde_txurun); return;
    case '~':
        postdevevent(lde_dtmfe);
        setflags(f_dtmf, false);
        // Without this the same key pressed again would be taken for a repetition.
        m_info.lastdigit = 0;
        return;
    default: acceptdlex(code, pos); return;
    }
}

void vmodem_t::acceptdlex(xword_t code, xword_t)
{
    struct ext_t {
        char code;
        lineextevent_t event;
        int value; // -1: none
    };
    // Several codes share an event and differ in its value: 'M', 'W' and 'F' are lxe_pktctl with
    // 0, 1 and 2. Entries with -1 post an empty payload.
    static constexpr ext_t table[] = {
        {'$', lxe_bong, -1},    {'@', lxe_castone, -1}, {'E', lxe_bhlcvd, 0},  {'F', lxe_pktctl, 2},
        {'G', lxe_pktctl, 4},   {'K', lxe_reorder, -1}, {'M', lxe_pktctl, 0},  {'N', lxe_v21ch2f, -1},
        {'Q', lxe_pktctl, 5},   {'S', lxe_pktctl, 6},   {'T', lxe_tmark, -1},  {'U', lxe_pktctl, 3},
        {'V', lxe_bhlcvd, 2},   {'W', lxe_pktctl, 1},   {'Y', lxe_lostdata, -1}, {'g', lxe_cidcw, -1},
        {'i', lxe_stutdt, -1},  {'n', lxe_edttdd, -1},  {'t', lxe_bautdd, -1}, {'v', lxe_bhlcvd, 1},
        {'w', lxe_callw, -1},
    };
    for (const ext_t& e : table) {
        if (xword_t(static_cast<unsigned char>(e.code)) == code) {
            postextevent(e.event, e.value < 0 ? variant_t() : words({xword_t(e.value)}));
            return;
        }
    }
    // A code known to neither table is still reported, with the character itself as payload.
    postdevevent(lde_unknown, textvalue(std::string(1, char(code))));
}

// The command frame.

xword_t vmodem_t::getwordparam(xword_t i) const { return itemat<xword_t>(m_args, i, tid_xword); }

bool vmodem_t::getboolparam(xword_t i) const { return itemat<bool1_t>(m_args, i, tid_bool1); }

string_t vmodem_t::getstrparam(xword_t i) const { return itemat<string_t>(m_args, i, tid_string); }

ucard_t vmodem_t::getucardparam(xword_t i) const { return itemat<ucard_t>(m_args, i, tid_ucard); }

bool vmodem_t::linedevproc(const linecmdi_t& command, const variant_t& args)
{
    setflags(f_quit, false);
    // Stored before unwedge runs, because the events it posts already name this command. The
    // command methods below read their arguments from m_args.
    m_cmd = command;
    m_args = args;
    if (unwedge()) {
        switch (command.code) {
        case lop_none: break;
        case lop_ping: doping(); break;
        case lop_sync: dosync(); break;
        case lop_resetrelay: doresetrelay(); break;
        case lop_queryrelay: doqueryrelay(); break;
        case lop_resetevmask: doresetevmask(); break;
        case lop_queryevmask: doqueryevmask(); break;
        case lop_resetfeature: doresetfeature(); break;
        case lop_queryfeature: doqueryfeature(); break;
        case lop_resetperiod: doresetperiod(); break;
        case lop_queryperiod: doqueryperiod(); break;
        case lop_resetgain: doresetgain(); break;
        case lop_querygain: doquerygain(); break;
        case lop_resetcodec: doresetcodec(); break;
        case lop_querycodec: doquerycodec(); break;
        case lop_resetconf: doresetconf(); break;
        case lop_queryconf: doqueryconf(); break;
        case lop_dropcall: dodropcall(); break;
        case lop_hold: dohold(); break;
        case lop_unhold: dounhold(); break;
        case lop_pickcall: dopickcall(); break;
        case lop_acceptcall: doacceptcall(); break;
        case lop_makecall: domakecall(); break;
        case lop_copyin: docopyin(); break;
        case lop_copyout: docopyout(); break;
        case lop_sendtone: dosendtone(); break;
        case lop_sendtones: dosendtones(); break;
        case lop_stop: dostop(); break;
        case lop_play: doplay(); break;
        case lop_record: dorecord(); break;
        case lop_select: doselect(); break;
        case lop_selswap:
        // These two are recognised but not offered by this device, so they fail instead of being
        // reported as unknown.
        case lop_seldrop: postfailure(); break;
        case lop_resetreg: doresetreg(); break;
        case lop_queryreg: doqueryreg(); break;
        case lop_flashcall: doflashcall(); break;
        case lop_dialcall: dodialcall(); break;
        default: postmsgevent(lme_unkcmd); break;
        }
    }
    // The pause also follows a command that was dropped or unknown.
    dosleep(m_info.cmdpause);
    return !getquit();
}

// Calls.

ucard_t vmodem_t::addcallinfo(xword_t kind)
{
    // The id of a call is its index in the list. Callers pass 1 for a call picked up or accepted
    // and 2 for one that was dialled.
    m_info.calls.push_back(kind);
    return m_info.calls.size() - 1;
}

// The id is not looked at: the whole list goes, and with it every id handed out before.
bool vmodem_t::delcallinfo(ucard_t)
{
    m_info.calls.clear();
    return true;
}

void vmodem_t::doresetrelay()
{
    if (cmdsetvls(rly2vls(getwordparam(0))))
        postsuccess();
    else
        postfailure();
}

void vmodem_t::doqueryrelay()
{
    xword_t vls = 0;
    if (cmdgetvls(vls))
        postsuccess(words({vls2rly(vls)}));
    else
        postfailure();
}

void vmodem_t::dodropcall()
{
    xword_t vls = 0;
    if (isvalid(m_info.curcall)) {
        // Counted before delcallinfo empties the list. With a single call the line goes to
        // configuration 0, with more to configuration 1.
        vls = m_info.calls.size() == 1 ? 0 : 1;
        delcallinfo(m_info.curcall);
        // The value for no current call.
        m_info.curcall = ~ucard_t(0);
    }
    if (!cmdsetvls(vls)) {
        postfailure();
        return;
    }
    // Success is posted after the pause, so a client that waits for it does not seize the line too
    // early.
    dosleep(m_info.droppause);
    postsuccess();
}

// Asks the client whether to dial. True means an answer came, and cancelled holds it; false means
// no usable answer, through a time-out, a stop or a wrong payload.
bool vmodem_t::dialhint(bool& cancelled)
{
    if (!postevent(makeevent(lec_request, lre_yesno, m_cmd)))
        return false;
    const ucard_t end = nowms() + m_info.hintwait;
    for (;;) {
        lineevent_t hint;
        while (fetchhint(hint, true)) {
            // Hints that belong to another command are taken off the queue and dropped, so an old
            // answer cannot decide this call.
            if (hint.command.cmdno != m_cmd.cmdno)
                continue;
            bool1_t yes = false;
            if (!cti::readat(hint.payload, 0, tid_bool1, yes))
                return false;
            cancelled = !yes;
            return true;
        }
        const ucard_t now = nowms();
        if (now >= end || isbreaking())
            return false;
        // Waits only for what is left of hintwait, then the queue is read again.
        awaithint(period_t(double(end - now), iv_millisecond));
    }
}

// True with cancelled set means the client said no and nothing was dialled. False means failure.
// Bit 0x1 of flags asks first, bit 0x2 dials through the data class.
bool vmodem_t::dial(xword_t flags, const std::string& number, bool& cancelled)
{
    std::string s = number;
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    // Only dial characters reach the modem's command interpreter.
    if (!isdialable(s))
        return false;
    if (flags & 0x1) {
        if (!dialhint(cancelled))
            return false;
        if (cancelled)
            return true;
    }
    std::vector<std::string> pieces;
    const std::string& cont = mdmtokens(13);
    const std::string& cr = mdmtokens(4);
    if (flags & 0x2) {
        // The data-class prefix is whole in every piece; only the number
        // is cut.
        const std::string& p = getatcmd(atc_datadial);
        // The "ATD" of the plain form takes 3 of 15 characters, which leaves 12 digits a piece
        // here. A number of 14 digits goes out as 12 and 2.
        const size_t step = 15 - getatcmd(atc_dial).size();
        for (size_t i = 0; i < s.size(); i += step) {
            const bool lastpiece = i + step >= s.size();
            // A semicolon at the end of a dial command brings the modem back to command mode, so
            // more digits can follow. The last piece also returns it to the voice class.
            pieces.push_back(p + s.substr(i, step) + (lastpiece ? getatcmd(atc_datasuffix) + cr : cont));
        }
    } else {
        // The line is cut before its CR, so that no piece is a bare "ATD"
        // that would take the line off hook without a digit.
        const std::string& p = getatcmd(atc_dial);
        const std::string line = p + s;
        // With 13 digits the line has 16 characters. The first piece is "ATD" with 12 digits and a
        // semicolon, the second gets its own "ATD" and the last digit.
        for (size_t i = 0; i < line.size(); i += 15) {
            const bool lastpiece = i + 15 >= line.size();
            pieces.push_back((i ? p : std::string()) + line.substr(i, 15) + (lastpiece ? cr : cont));
        }
    }
    for (const std::string& piece : pieces) {
        xword_t mask = rc_ok | rc_error;
        // Every piece must be answered with OK before the next is sent.
        if (!outcmd(piece, mask) || mask != rc_ok)
            return false;
    }
    cancelled = false;
    return true;
}

// The common body of domakecall and dodialcall. Arguments 0 and 1 are the relay masks for dialling
// and for afterwards, 2 the dial flags, 3 the number. With keep set a new call is entered;
// otherwise the digits are sent within the present one.
bool vmodem_t::placecall(bool keep)
{
    std::string number = narrowed(getstrparam(3));
    number.erase(std::remove(number.begin(), number.end(), '\r'), number.end());
    // The number is checked before the relays move, so a bad one leaves the line as it was.
    if (!isdialable(number) || !cmdsetvls(rly2vls(getwordparam(0)))) {
        postfailure();
        return false;
    }
    bool cancelled = false;
    if (!dial(getwordparam(2), number, cancelled)) {
        postfailure();
        return false;
    }
    if (cancelled) {
        postcancell();
        return false;
    }
    ucard_t id = m_info.curcall;
    if (keep)
        id = addcallinfo(2);
    if (!cmdsetvls(rly2vls(getwordparam(1)))) {
        // The call was entered before the last relay change and is taken out again when that
        // fails.
        if (keep)
            delcallinfo(id);
        postfailure();
        return false;
    }
    if (keep) {
        m_info.curcall = id;
        // The watch starts only for a new call that is fully set up; dosorbxa follows it from the
        // idle loop.
        dosorbna(nowms());
    }
    postsuccess(args_t().card(id).get());
    return true;
}

void vmodem_t::domakecall() { placecall(true); }

void vmodem_t::dodialcall() { placecall(false); }

void vmodem_t::dopickcall()
{
    // A ringing line is left to doacceptcall, which in turn insists on a ring.
    if (isringing()) {
        postfailure();
        return;
    }
    const ucard_t id = addcallinfo(1);
    if (!cmdsetvls(rly2vls(getwordparam(0)))) {
        delcallinfo(id);
        postfailure();
        return;
    }
    // curcall changes only after the relays have switched, so a failure does not make the new id
    // current.
    m_info.curcall = id;
    postsuccess(args_t().card(id).get());
}

void vmodem_t::doacceptcall()
{
    if (!isringing()) {
        postfailure();
        return;
    }
    const ucard_t id = addcallinfo(1);
    if (!cmdsetvls(rly2vls(getwordparam(0)))) {
        delcallinfo(id);
        postfailure();
        return;
    }
    m_info.curcall = id;
    postsuccess(args_t().card(id).get());
}

void vmodem_t::doflashcall()
{
    if (!setflashtime(getwordparam(0)))
        return;
    bool cancelled = false;
    // Flash goes out as the dial string "T!". Flags 0 means no question to the client and the
    // plain dial form.
    if (dial(0, mdmtokens(18), cancelled))
        postsuccess();
    else
        postfailure();
}

void vmodem_t::dohold()
{
    xword_t k = 0;
    if (!cmdgetvls(k)) {
        postfailure();
        return;
    }
    const xword_t n = rly2vls(getwordparam(0));
    // An entry of holds keeps the configuration to return to in its upper half and a count in its
    // lower half. Holding again from the same configuration raises the count instead of adding an
    // entry: first 0x500000001, then 0x500000002 for configuration 5.
    xword_t depth = 1;
    if (!m_info.holds.empty() && xword_t(m_info.holds.back() >> 32) == k)
        depth = xword_t(m_info.holds.back() & 0xFFFFFFFF) + 1;
    // No command is sent when the line is already in the wanted configuration. The stack changes
    // only after the modem has agreed.
    if (n != k && !cmdsetvls(n)) {
        postfailure();
        return;
    }
    const ucard_t entry = (ucard_t(k) << 32) | depth;
    if (depth == 1)
        m_info.holds.push_back(entry);
    else
        m_info.holds.back() = entry;
    postsuccess();
}

void vmodem_t::dounhold()
{
    // True as argument forgets all holds and leaves the relays alone.
    if (getboolparam(0)) {
        m_info.holds.clear();
        postsuccess();
        return;
    }
    if (m_info.holds.empty()) {
        postfailure();
        return;
    }
    const ucard_t top = m_info.holds.back();
    const xword_t k = xword_t(top >> 32);
    const xword_t depth = xword_t(top & 0xFFFFFFFF);
    // Returns to the configuration of the top entry. The entry loses one count and goes when the
    // count was 1.
    if (!cmdsetvls(k)) {
        postfailure();
        return;
    }
    if (depth <= 1)
        m_info.holds.pop_back();
    else
        m_info.holds.back() = (ucard_t(k) << 32) | (depth - 1);
    postsuccess();
}

void vmodem_t::doselect()
{
    const ucard_t id = getucardparam(0);
    if (!isvalid(id)) {
        postfailure();
        return;
    }
    const ucard_t previous = m_info.curcall;
    m_info.curcall = id;
    // The answer carries the call that was current before, so a client can switch back. The relays
    // are not touched.
    postsuccess(args_t().card(previous).get());
}

// Settings.

void vmodem_t::doping()
{
    const xword_t item = getwordparam(0);
    // Indexed by item. The null for lid_none is not followed, because that case is handled
    // separately below.
    const string_t* fields[] = {nullptr, &m_info.vendor, &m_info.chipset, &m_info.firmware};
    if (item > lid_firmware) {
        postfailure();
        return;
    }
    if (item == lid_none) {
        postmsgevent(lme_pingok);
    } else {
        const string_t copy = *fields[item];
        postmsgevent(lme_pingok, args_t().word(item).value(rvalue_t(&copy, tid_string)).get());
    }
    postsuccess();
}

void vmodem_t::dosync()
{
    const xword_t tag = getwordparam(0);
    const xword_t delay = getwordparam(1);
    // A stop request ends the delay early; the sync event is then posted all the same.
    dosleep(delay);
    postmsgevent(lme_syncok, words({tag, delay}));
    postsuccess();
}

void vmodem_t::doresetevmask() { cmdsetxv(true, getatcmd(atc_vems), ev2vem(getwordparam(0))); }

void vmodem_t::doqueryevmask()
{
    // Index 0 to 7: eight hex digits, a full 32-bit mask.
    xword_t last = 7, vem = 0;
    if (cmdgetxv(true, getatcmd(atc_vemq), 0, last, vem))
        postsuccess(words({vem2ev(vem)}));
}

void vmodem_t::doresetfeature()
{
    const xword_t feature = getwordparam(0);
    if (feature > lft_second) {
        postfailure();
        return;
    }
    cmdsetv(true, getatcmd(feature == lft_callerid ? atc_vcids : atc_vcsds), getboolparam(1) ? 1 : 0);
}

void vmodem_t::doqueryfeature()
{
    const xword_t feature = getwordparam(0);
    if (feature > lft_second) {
        postfailure();
        return;
    }
    xword_t last = 1, value = 0;
    if (cmdgetv(true, getatcmd(feature == lft_callerid ? atc_vcidq : atc_vcsdq), 0, last, value))
        postsuccess(args_t().flag(value != 0).get());
}

namespace {

// Pointers to the fields of the periods that the device times itself, in step with the periods
// table. A null belongs to a row with modem commands and is not used there, so both tables must
// change together.
xword_t vmodem_t::modeminfo_t::*const periodfields[10] = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    &vmodem_t::modeminfo_t::ringgap,
    &vmodem_t::modeminfo_t::hintwait,
    &vmodem_t::modeminfo_t::noringback,
    &vmodem_t::modeminfo_t::noanswer,
    &vmodem_t::modeminfo_t::cmdpause,
    &vmodem_t::modeminfo_t::droppause,
};

} // namespace

void vmodem_t::doresetperiod()
{
    const xword_t index = getwordparam(0);
    const xword_t ms = getwordparam(1);
    if (index > lpd_droppause) {
        postfailure();
        return;
    }
    const period_row_t& row = periods[index];
    if (row.set != atc_none) {
        // The division drops the rest: 255 ms in units of 10 is sent as 25. cmdsetv answers the
        // client.
        cmdsetv(true, getatcmd(row.set), ms / row.unit);
        return;
    }
    m_info.*periodfields[index] = ms;
    postsuccess();
}

void vmodem_t::doqueryperiod()
{
    const xword_t index = getwordparam(0);
    if (index > lpd_droppause) {
        postfailure();
        return;
    }
    const period_row_t& row = periods[index];
    xword_t value = 0;
    if (row.query != atc_none) {
        xword_t last = row.digits - 1, read = 0;
        if (!cmdgetv(true, getatcmd(row.query), 0, last, read))
            return;
        // Back to milliseconds: 25 in units of 10 is reported as 250.
        value = read * row.unit;
    } else {
        value = m_info.*periodfields[index];
    }
    postsuccess(words({value, row.least, row.most, row.unit}));
}

void vmodem_t::doresetgain()
{
    const xword_t selector = getwordparam(0);
    xword_t level = getwordparam(1);
    const bool percent = getboolparam(2);
    if (selector > lvl_receive) {
        postfailure();
        return;
    }
    xword_t value = 0;
    if (percent) {
        level = std::min<xword_t>(level, 100);
        // A percentage is rounded down to one of ten steps: 50 gives 126, 55 gives 126 too, and
        // 100 gives 131.
        value = level * 10 / 100 + gain_least;
    } else {
        value = std::clamp(level, gain_least, gain_most);
        // The answer is in percent in both cases, so a raw value is converted: 126 gives 50.
        level = (value * 100 - gain_least * 100) / 10;
    }
    // The selector is added to the first row, so the four gain rows must stay next to each other
    // and in the selector's order.
    if (cmdsetv(false, getatcmd(atcmd_t(atc_vgms + selector)), value))
        postsuccess(words({selector, level}));
    else
        postfailure();
}

void vmodem_t::doquerygain()
{
    const xword_t selector = getwordparam(0);
    if (selector > lvl_receive) {
        postfailure();
        return;
    }
    xword_t last = 2, value = 0;
    // Unlike doresetgain, this answers with the modem's raw number, followed by its range and
    // step.
    if (cmdgetv(true, getatcmd(atcmd_t(atc_vgmq + selector)), 0, last, value))
        postsuccess(words({selector, value, gain_least, gain_most, 1}));
}

void vmodem_t::doresetcodec()
{
    const xword_t codec = getwordparam(0);
    // Numbers 0 to 4 pick from the table, codec 2 for instance means method 128. Larger numbers
    // are sent as the method itself.
    const xword_t method = codec < 5 ? codecs[codec] : codec;
    const std::string& comma = mdmtokens(5);
    xword_t mask = rc_ok | rc_error;
    if (!outcmd(getatcmd(atc_vsms) + formatdec(method) + comma + formatdec(getwordparam(1)) + comma +
                    formatdec(getwordparam(2)) + comma + formatdec(getwordparam(3)) + mdmtokens(4),
                mask))
        return;
    if (mask == rc_ok)
        postsuccess();
    else
        postfailure();
}

void vmodem_t::doquerycodec()
{
    std::string reply;
    xword_t mask = rc_ok | rc_error;
    if (!outcmd(getatcmd(atc_vsmq), mask, reply))
        return;
    trimws(reply);
    xword_t v[4] = {};
    xword_t last = 2;
    bool ok = mask == rc_ok && parsedec(reply, 0, last, v[0]);
    // Each number starts two places after the end of the one before and may have five digits. In
    // "128,8000,0,0" they are read from index 0, 4, 9 and 11.
    for (int i = 1; ok && i < 4; ++i) {
        const xword_t start = last + 2;
        last = start + 4;
        ok = parsedec(reply, start, last, v[i]);
    }
    if (!ok) {
        postfailure();
        return;
    }
    // A method that is not in the table is reported as it is, which doresetcodec accepts again.
    xword_t codec = v[0];
    for (xword_t i = 0; i < 5; ++i)
        if (codecs[i] == v[0])
            codec = i;
    postsuccess(words({codec, v[1], v[2], v[3]}));
}

void vmodem_t::doresetconf()
{
    const xword_t item = getwordparam(0);
    const xword_t a = getwordparam(1);
    const xword_t b = getwordparam(2);
    switch (item) {
    case lcf_distring: cmdsetvp(true, getatcmd(atc_vdrs), a, b); return;
    case lcf_silence: cmdsetvp(true, getatcmd(atc_vsds), a, b); return;
    // Two commands make up this setting, but the client gets one answer: the first posts nothing
    // on success, and the second posts the result of both.
    case lcf_handsfree: {
        xword_t mask = rc_ok | rc_error;
        if (!outcmd(getatcmd(atc_vspss) + formatdec(b) + mdmtokens(4), mask))
            return;
        if (mask != rc_ok) {
            postfailure();
            return;
        }
        cmdsetv(true, getatcmd(atc_vsps), a);
        return;
    }
    default: postfailure(); return;
    }
}

void vmodem_t::doqueryconf()
{
    const xword_t item = getwordparam(0);
    xword_t a = 0, b = 0;
    switch (item) {
    case lcf_distring:
    case lcf_silence:
        if (cmdgetvp(true, getatcmd(item == lcf_distring ? atc_vdrq : atc_vsdq), a, b))
            postsuccess(words({a, b}));
        return;
    case lcf_handsfree: {
        xword_t last = 1;
        // On success cmdgetv posts nothing, so the single answer comes after the second query.
        if (!cmdgetv(true, getatcmd(atc_vspsq), 0, last, b))
            return;
        last = 1;
        if (cmdgetv(true, getatcmd(atc_vspq), 0, last, a))
            postsuccess(words({a, b}));
        return;
    }
    default: postfailure(); return;
    }
}

void vmodem_t::doresetreg()
{
    const xword_t reg = getwordparam(0);
    // Register 7 with value 30 goes out as "ATS7=30".
    cmdsetv(true, getatcmd(atc_reg) + formatdec(reg) + mdmtokens(12), getwordparam(1));
}

void vmodem_t::doqueryreg()
{
    const xword_t reg = getwordparam(0);
    // No limit on the digits; parsenumber cuts this to the end of the reply.
    xword_t last = 0xFFFFFFFF, value = 0;
    if (cmdgetv(true, getatcmd(atc_reg) + formatdec(reg) + mdmtokens(6) + mdmtokens(4), 0, last, value))
        postsuccess(words({reg, value}));
}

void vmodem_t::dosendtone()
{
    const tone_t tone = itemat<tone_t>(m_args, 0, tid_tone);
    cmdsett(true, getatcmd(atc_vts), formattone(tone, 10));
}

void vmodem_t::dosendtones()
{
    const dlist_t tones = itemat<dlist_t>(m_args, 0, tid_dlist);
    // The list must have tones as its element type, because the loop below casts its elements
    // without a further test.
    if (tones.isempty() || tones.gettypeid() != tid_tone) {
        postfailure();
        return;
    }
    std::string all;
    for (xword_t i = 0; i < tones.getcount(); ++i) {
        tone_t tone;
        tone = *static_cast<const tone_t*>(tones.getvalueat(i, 0).getas(tid_tone));
        const std::string t = formattone(tone, 10);
        if (t.empty())
            continue;
        // The separator goes only between tones that were written, so a skipped one leaves no gap:
        // "{1,10}, {2,10}".
        if (!all.empty())
            all += mdmtokens(5) + mdmtokens(7);
        all += t;
    }
    cmdsett(true, getatcmd(atc_vts), all);
}

// Voice.

bool vmodem_t::startmode(atcmd_t row, xword_t mode, xword_t other)
{
    // Already in this mode: success without a command. The opposite mode has to be ended by dostop
    // first.
    if (getflags(mode))
        return true;
    if (getflags(other))
        return false;
    // The modem answers CONNECT, not OK, when it enters the mode. rc_ok is left out, so an OK does
    // not end the wait.
    xword_t mask = rc_error | rc_connect;
    if (!outcmd(getatcmd(row), mask) || mask != rc_connect)
        return false;
    setflags(mode, true);
    return true;
}

void vmodem_t::doplay()
{
    if (startmode(atc_vtx, f_playing, f_recording))
        postsuccess();
    else
        postfailure();
}

void vmodem_t::dorecord()
{
    if (startmode(atc_vrx, f_recording, f_playing))
        postsuccess();
    else
        postfailure();
}

bool vmodem_t::dostop(bool abort)
{
    if (!getflags(f_playing | f_recording))
        return true;
    bool ok = false;
    std::string reply;
    if (getflags(f_playing)) {
        xword_t mask = rc_ok | rc_error;
        // Playing ends with a DLE ETX; on abort a DLE CAN goes ahead of it. The mode flag falls
        // only after the modem has said OK.
        ok = (!abort || writech(ch_can, true)) && writech(ch_etx, true) && respmatch(mask, reply) && mask == rc_ok;
        if (ok)
            setflags(f_playing, false);
    } else {
        xword_t mask = rc_ok | rc_error;
        // Recording ends with '!' on abort and with ESC otherwise, both sent as codes.
        ok = writech(abort ? '!' : ch_esc, true) && respmatch(mask, reply) && mask == rc_ok;
        if (ok)
            setflags(f_recording, false);
    }
    if (getflags(f_etx)) {
        // Cleared before posting, so that one ETX makes one end-of-data event.
        setflags(f_etx, false);
        postdevevent(lde_eod, textvalue(reply.substr(0, m_info.etxpos)));
    }
    return ok;
}

void vmodem_t::dostop()
{
    if (dostop(getboolparam(0)))
        postsuccess();
    else
        postfailure();
}

void vmodem_t::docopyin()
{
    xword_t n = getwordparam(0);
    std::string data;
    // readstr takes what is there and does not wait. An empty port is a failure, and the data may
    // be shorter than asked for.
    if (n != 0 && readstr(n, data))
        postsuccess(textvalue(data));
    else
        postfailure();
}

void vmodem_t::docopyout()
{
    // Voice data goes only to a modem that plays it, never to its command
    // interpreter.
    const std::string data = narrowed(getstrparam(0));
    // Wraps around for empty data, which writestr then refuses.
    xword_t last = xword_t(data.size() - 1);
    if (!getflags(f_playing) || !writestr(false, data, 0, last)) {
        postfailure();
        return;
    }
    // The number of characters taken. It may be less than was sent, and the client then continues
    // from there.
    postsuccess(words({last + 1}));
}

// Probing.

bool vmodem_t::probe(linedev_p& found) const
{
    // True when the names read from the modem begin with those of the candidate.
    const auto matches = [this](const vmodem_t& candidate) {
        const std::string v = narrowed(m_info.vendor), c = narrowed(m_info.chipset);
        const std::string cv = narrowed(candidate.getvendor()), cc = narrowed(candidate.getchipset());
        return v.compare(0, cv.size(), cv) == 0 && v.size() >= cv.size() && c.size() >= cc.size() &&
               c.compare(0, cc.size(), cc) == 0;
    };
    // Both candidates are built just to ask for their names; their ports are not opened here.
    const md56xdev_p cirrus(md56xdev_t(getstacksize(), getthreadno()), true);
    const vm536ep_p intel(vm536ep_t(getstacksize(), getthreadno()), true);
    // Without a vendor the modem has not been identified yet. In that case, and when no variant
    // fits, the result is a copy of this device.
    if (!m_info.vendor.isempty() && matches(*cirrus.getobjhdl(false)))
        found = linedev_p(cirrus);
    else if (!m_info.vendor.isempty() && matches(*intel.getobjhdl(false)))
        found = linedev_p(intel);
    else
        found = linedev_p(vmodem_p(*this, true));
    return true;
}

// The chip variants.

namespace {

const std::string& variantrow(const std::array<std::string, 8>& rows, atcmd_t row, const vmodem_t& base)
{
    const xword_t i = static_cast<xword_t>(row);
    // The call names vmodem_t on purpose. A plain call would be dispatched to the variant's own
    // getatcmd, which calls this function again without end.
    return i < rows.size() ? rows[i] : base.vmodem_t::getatcmd(row);
}

} // namespace

const md56xdev_t& md56xdev_t::sample()
{
    static const md56xdev_t s;
    return s;
}

const string_t& md56xdev_t::getvendor() const
{
    // linedevinit and probe compare this as a prefix, so it must match the start of the modem's
    // answer exactly, case and punctuation included.
    static const string_t t = widened("Cirrus Logic, Inc.");
    return t;
}

const string_t& md56xdev_t::getchipset() const
{
    static const string_t t = widened("CL-MD56xx");
    return t;
}

const std::string& md56xdev_t::getatcmd(atcmd_t row) const
{
    // The same order as the first eight rows of the base table. The three identity queries differ,
    // and the defaults row adds N1.
    static const std::array<std::string, 8> rows = {
        "", "ATI1\r", "ATI3\r", "ATI22\r", "AT+FCLASS=0; Z\r", "AT&F E0 L2 M2 N1 Q0 V1 W3 X4 Y0\r",
        "AT&C1 &D3 &K3 &S0\r", "AT+FCLASS=8; +FLO=2; +VIT=0\r",
    };
    return variantrow(rows, row, *this);
}

const vm536ep_t& vm536ep_t::sample()
{
    static const vm536ep_t s;
    return s;
}

const string_t& vm536ep_t::getvendor() const
{
    static const string_t t = widened("Intel Corporation");
    return t;
}

const string_t& vm536ep_t::getchipset() const
{
    static const string_t t = widened("536EP");
    return t;
}

const std::string& vm536ep_t::getatcmd(atcmd_t row) const
{
    // Apart from the three identity queries these rows are equal to those of the base table.
    static const std::array<std::string, 8> rows = {
        "", "ATI1\r", "ATI3\r", "ATI2\r", "AT+FCLASS=0; Z\r", "AT&F E0 L2 M2 Q0 V1 W3 X4 Y0\r",
        "AT&C1 &D3 &K3 &S0\r", "AT+FCLASS=8; +FLO=2; +VIT=0\r",
    };
    return variantrow(rows, row, *this);
}

} // namespace brm
