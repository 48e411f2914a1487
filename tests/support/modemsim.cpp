// The simulated voice modem: its thread, the AT command interpreter, the
// voice modes and the scripted codes.
#include "support/modemsim.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace brm {

namespace {

// The control characters that onbyte knows as the second byte of a DLE pair. While the modem takes
// voice, SUB stands for two DLE bytes, CAN drops the voice of the current transmission and ETX
// ends it; while it sends voice, ESC stops it just as "!" does.
constexpr char SUB = 0x1A;
constexpr char ETX = 0x03;
constexpr char CAN = 0x18;
constexpr char ESC = 0x1B;

// Taken from the steady clock, so a change of the system's time neither delays nor releases queued
// bytes.
unsigned long long nowms()
{
    using namespace std::chrono;
    return static_cast<unsigned long long>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// This table is also the list of the + and # names that doextended knows: a name without an entry
// here is answered with ERROR, so a new setting needs a row even if its value does not matter.
const std::map<std::string, std::string>& defaults()
{
    static const std::map<std::string, std::string> d = {
        {"+FCLASS", "0"}, {"+FLO", "0"},        {"+VLS", "0"},   {"+VEM", "0"},    {"+VRA", "50"},
        {"+VRN", "10"},   {"+VIT", "0"},        {"+VTD", "10"},  {"+VGM", "128"},  {"+VGS", "128"},
        {"+VGT", "128"},  {"+VGR", "128"},      {"+VSM", "128,8000,0,0"},          {"+VDR", "0,0"},
        {"+VSD", "128,50"}, {"#VSPS", "0"},     {"+VSP", "0"},   {"+VCID", "0"},   {"#VCSD", "0"},
        {"S0", "0"},
    };
    return d;
}

// An empty string is refused, so a caller that goes on to std::stoul has at least one digit to
// convert. The casts are needed because the character tests are undefined for negative char
// values.
bool alldigits(const std::string& s, bool hexdigits = false)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [hexdigits](char c) {
        return hexdigits ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                         : std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

// Empty parts are kept: "a,,b" gives three parts and an empty string gives one empty part. That
// lets numbers and validtones refuse a missing field by its count or its content.
std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = s.find(sep, from);
        parts.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            return parts;
        from = at + 1;
    }
}

std::string trimmed(const std::string& s)
{
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos)
        return std::string();
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// A number list of count decimals ("a,b").
bool numbers(const std::string& v, size_t count)
{
    // Blanks around a number are allowed, an empty field is not: with count 2, "0, 0" passes,
    // while "0," and "0,0,0" fail.
    const std::vector<std::string> parts = split(v, ',');
    return parts.size() == count && std::all_of(parts.begin(), parts.end(), [](const std::string& p) {
               return alldigits(trimmed(p));
           });
}

const std::string alphabet = "0123456789ABCD*#!";

// An information reply's value between its line ends. Appended piece by
// piece: g++ 12 warns falsely of overlapping and out-of-bounds copies in
// the literal-first string additions it inlines here.
std::string infoline(const std::string& value)
{
    std::string line("\r\n");
    line += value;
    line += "\r\n";
    return line;
}

} // namespace

// The master descriptor stays the caller's: the destructor does not close it, so it must stay open
// until the destructor has joined the thread.
modemsim_t::modemsim_t(int master, persona_t persona) : m_master(master), m_persona(persona), m_settings(defaults())
{
    m_pattern = defaultpattern();
    // The simulator holds the slave open too, so that the master never
    // reports a hang-up while the port is closed.
    const char* path = ptsname(master);
    m_slave = path ? ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    // The thread must never block on the master, or it could neither see m_stop nor send bytes
    // when they fall due.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // A byte in this pipe ends the thread's poll early. Both ends are non-blocking: queue writes
    // to it with the lock held and must not hang on a full pipe, and run reads it until nothing is
    // left.
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        std::abort();
    // Started last, because run uses the pipe and the settings at once.
    m_thread = std::thread([this] { run(); });
}

modemsim_t::~modemsim_t()
{
    {
        const std::lock_guard<std::mutex> g(m_lock);
        m_stop = true;
    }
    // The thread may be in a poll without a time-out, so setting m_stop alone would not end it.
    const char c = 0;
    (void)!::write(m_wake[1], &c, 1);
    // The thread polls the pipe, so the descriptors may be closed only after it has ended.
    m_thread.join();
    ::close(m_wake[0]);
    ::close(m_wake[1]);
    if (m_slave >= 0)
        ::close(m_slave);
}

void modemsim_t::setpersona(persona_t p)
{
    const std::lock_guard<std::mutex> g(m_lock);
    m_persona = p;
}

void modemsim_t::setfaults(const faults_t& f)
{
    // The faults act on lines that arrive and bytes that are queued from now on; what is already
    // in m_pending keeps its pieces and times.
    const std::lock_guard<std::mutex> g(m_lock);
    m_faults = f;
}

void modemsim_t::setscenario(scenario_t s, int ringbacks, unsigned gapms)
{
    // Read when a number is complete, so it has to be set before the last dial command of a call.
    const std::lock_guard<std::mutex> g(m_lock);
    m_scenario = s;
    m_ringbacks = ringbacks;
    m_gap = gapms;
}

void modemsim_t::setrecording(const std::string& pattern, const std::string& tail)
{
    // Both strings go out as they are, without shield: a DLE meant as voice data must already be
    // shielded by the caller, and codes may be placed between the data. The pattern follows
    // CONNECT, the tail follows the stop command.
    const std::lock_guard<std::mutex> g(m_lock);
    m_pattern = pattern;
    m_tail = tail;
}

std::string modemsim_t::log() const
{
    const std::lock_guard<std::mutex> g(m_lock);
    return m_log;
}

void modemsim_t::clearlog()
{
    const std::lock_guard<std::mutex> g(m_lock);
    m_log.clear();
}

bool modemsim_t::awaitlog(const std::string& text, unsigned ms) const
{
    // The whole log is searched, so text from an earlier command satisfies the wait at once unless
    // clearlog was called in between.
    std::unique_lock<std::mutex> g(m_lock);
    return m_changed.wait_for(g, std::chrono::milliseconds(ms),
                              [&] { return m_log.find(text) != std::string::npos; });
}

std::string modemsim_t::awaitlogafter(size_t from, unsigned ms) const
{
    // Pass the log's size from before the action as from. The wait ends with the first new bytes,
    // so the result may be only the start of a command; it is empty when the time runs out.
    std::unique_lock<std::mutex> g(m_lock);
    if (!m_changed.wait_for(g, std::chrono::milliseconds(ms), [&] { return m_log.size() > from; }))
        return std::string();
    return m_log.substr(from);
}

bool modemsim_t::awaitvoice(size_t n, unsigned ms) const
{
    // The count covers the voice of all transmissions so far, without DLE shielding, and a
    // cancelled transmission is taken off it again.
    std::unique_lock<std::mutex> g(m_lock);
    return m_changed.wait_for(g, std::chrono::milliseconds(ms), [&] { return m_voice.size() >= n; });
}

std::string modemsim_t::voice() const
{
    const std::lock_guard<std::mutex> g(m_lock);
    return m_voice;
}

std::string modemsim_t::setting(const std::string& name) const
{
    const std::lock_guard<std::mutex> g(m_lock);
    const auto it = m_settings.find(name);
    return it == m_settings.end() ? std::string() : it->second;
}

bool modemsim_t::echo() const
{
    const std::lock_guard<std::mutex> g(m_lock);
    return m_echo;
}

std::string modemsim_t::shield(const std::string& data)
{
    // The reverse of what onbyte does while it takes voice. Pairs are matched from the left: three
    // DLE bytes become DLE SUB for the first two and DLE DLE for the third.
    std::string out;
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] != DLE) {
            out += data[i];
        } else if (i + 1 < data.size() && data[i + 1] == DLE) {
            out += {DLE, SUB};
            ++i;
        } else {
            out += {DLE, DLE};
        }
    }
    return out;
}

std::string modemsim_t::patterndata()
{
    // Four rounds of all 256 byte values and three DLE bytes make 1027 bytes, so both shielded
    // forms occur: the single DLE within each round and the pair at the end.
    std::string data;
    for (int round = 0; round < 4; ++round)
        for (int b = 0; b < 256; ++b)
            data += char(b);
    data += std::string(3, DLE); // a pair and a single one at the end
    return data;
}

std::string modemsim_t::defaultpattern()
{
    // The data is cut into 600, 300 and 127 bytes with a code at each cut. A reader that removes
    // the codes and undoes the shielding gets patterndata back. Neither cut falls beside a DLE, so
    // shielding the parts separately gives the same bytes as shielding the whole.
    const std::string data = patterndata();
    return shield(data.substr(0, 600)) + std::string{DLE, '$'} + shield(data.substr(600, 300)) +
           std::string{DLE, 'T'} + shield(data.substr(900));
}

void modemsim_t::send(const std::string& bytes)
{
    const std::lock_guard<std::mutex> g(m_lock);
    queue(0, bytes, false);
}

void modemsim_t::sendcode(char code)
{
    const std::lock_guard<std::mutex> g(m_lock);
    // Marked as a code, so the splitdle fault can part the DLE from its character and the bytewise
    // fault leaves it alone.
    queue(0, std::string{DLE, code}, true);
}

void modemsim_t::sendlater(unsigned ms, const std::string& bytes)
{
    const std::lock_guard<std::mutex> g(m_lock);
    queue(ms, bytes, false);
}

void modemsim_t::incoming(const std::string& report, unsigned gapms)
{
    const std::lock_guard<std::mutex> g(m_lock);
    // The report is shielded so that a DLE within it cannot be taken for the closing DLE "." pair.
    // The second DLE "R" is timed from now, not from the end of the report.
    queue(0, std::string{DLE, 'R'}, true);
    queue(0, std::string{DLE, 'X'} + shield(report) + std::string{DLE, '.'}, true);
    queue(gapms, std::string{DLE, 'R'}, true);
}

void modemsim_t::dtmf(const std::string& digits, int repeats)
{
    const std::lock_guard<std::mutex> g(m_lock);
    // For digits "12" and two repeats the codes are DLE /, DLE 1, DLE 1, DLE 2, DLE 2, DLE ~. They
    // are queued in one call, so nothing else gets between them when they are sent whole.
    std::string codes{DLE, '/'};
    for (char d : digits)
        for (int i = 0; i < repeats; ++i)
            codes += {DLE, d};
    codes += {DLE, '~'};
    queue(0, codes, true);
}

// Called with the lock held. Bytes sent now go out in order after those
// sent before; delayed ones take their place in time.
void modemsim_t::queue(unsigned ms, const std::string& bytes, bool code)
{
    const unsigned long long now = nowms();
    // m_lastat is where the last undelayed bytes ended, which lies in the future when a fault
    // spread them out. Starting no earlier keeps a later reply from overtaking them.
    unsigned long long at = ms ? now + ms : std::max(now, m_lastat);
    const auto put = [this](unsigned long long when, const std::string& b) {
        // The upper bound puts a piece behind those due at the same millisecond, so they leave in
        // the order of the calls. run relies on m_pending being sorted by time.
        const auto pos = std::upper_bound(m_pending.begin(), m_pending.end(), when,
                                          [](unsigned long long w, const pending_t& p) { return w < p.at; });
        m_pending.insert(pos, pending_t{when, b});
    };
    // One byte per millisecond: two bytes queued at 1000 are due at 1000 and 1001, and the next
    // undelayed bytes start at 1002.
    if (m_faults.bytewise && !code) {
        for (char c : bytes)
            put(at++, std::string(1, c));
    } else if (m_faults.splitdle && code) {
        // Each DLE is followed by a gap of 20 ms: a DLE due at 1000 has its character due at 1020,
        // so the reader can meet the two in separate reads.
        for (char c : bytes) {
            put(at, std::string(1, c));
            if (c == DLE)
                at += 20;
        }
    } else {
        put(at, bytes);
    }
    // Delayed bytes leave m_lastat alone, or every reply after them would wait for them too.
    if (!ms)
        m_lastat = at;
    // The thread worked out its time-out before this piece was there and has to do so again.
    const char c = 0;
    (void)!::write(m_wake[1], &c, 1);
}

void modemsim_t::run()
{
    // Bytes that are due but not yet accepted by the master; they are kept from round to round.
    std::string out;
    for (;;) {
        int timeout = -1;
        {
            const std::lock_guard<std::mutex> g(m_lock);
            if (m_stop)
                return;
            const unsigned long long now = nowms();
            size_t due = 0;
            while (due < m_pending.size() && m_pending[due].at <= now)
                out += m_pending[due++].bytes;
            m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(due));
            if (!m_pending.empty())
                timeout = static_cast<int>(m_pending.front().at - now);
        }
        // POLLOUT is asked for only when there is something to write. A master that can take bytes
        // would otherwise end every poll at once and the loop would spin.
        pollfd p[2] = {{m_master, short(POLLIN | (out.empty() ? 0 : POLLOUT)), 0}, {m_wake[0], POLLIN, 0}};
        // After a failed poll, such as one interrupted by a signal, revents says nothing; out is
        // kept for the next round.
        if (poll(p, 2, timeout) < 0)
            continue;
        if (p[1].revents & POLLIN) {
            char drain[64];
            while (::read(m_wake[0], drain, sizeof drain) > 0) {
            }
        }
        if ((p[0].revents & POLLOUT) && !out.empty()) {
            // The master may take only part; the rest stays in out for the next POLLOUT.
            const ssize_t n = ::write(m_master, out.data(), out.size());
            if (n > 0)
                out.erase(0, static_cast<size_t>(n));
        }
        if (p[0].revents & POLLIN) {
            char buf[4096];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i) {
                {
                    // The lock is released before onbyte, which takes it itself; the mutex is not
                    // recursive.
                    const std::lock_guard<std::mutex> g(m_lock);
                    m_log += buf[i];
                }
                onbyte(buf[i]);
            }
            // Told after the whole block has been interpreted, so a waiter finds the log, the
            // voice and the settings all brought up to date.
            m_changed.notify_all();
        }
    }
}

void modemsim_t::onbyte(char c)
{
    const std::lock_guard<std::mutex> g(m_lock);
    switch (m_mode) {
    case md_command:
        // A carriage return runs the line and line feeds are dropped. If the line connects, the
        // very next byte is already handled in the new mode.
        if (c == '\r') {
            online(m_line);
            m_line.clear();
        } else if (c != '\n') {
            m_line += c;
        }
        return;
    case md_transmit:
        // m_dle carries the first half of a pair over to the next byte, so it does not matter if
        // the pair arrives in two reads. A character not listed here is dropped together with its
        // DLE.
        if (m_dle) {
            m_dle = false;
            if (c == DLE) {
                m_voice += DLE;
            } else if (c == SUB) {
                m_voice += {DLE, DLE};
            } else if (c == CAN) {
                // Back to the length the voice had at CONNECT: earlier transmissions are kept.
                m_voice.resize(m_txstart);
            } else if (c == ETX) {
                m_mode = md_command;
                queue(0, "\r\nOK\r\n", false);
            }
        } else if (c == DLE) {
            m_dle = true;
        } else {
            m_voice += c;
        }
        return;
    case md_receive:
        if (m_dle) {
            m_dle = false;
            // With this fault the mode stays md_receive, so a command line sent next is ignored
            // until the fault is cleared and a stop gets through.
            if ((c == '!' || c == ESC) && m_faults.stoperror) {
                queue(0, "\r\nERROR\r\n", false);
            } else if (c == '!' || c == ESC) {
                m_mode = md_command;
                // The order matters to a reader: last voice data, then DLE ETX as its end, then OK
                // as a reply in command mode.
                queue(0, m_tail, false);
                queue(0, std::string{DLE, ETX}, true);
                queue(0, "\r\nOK\r\n", false);
            }
        } else if (c == DLE) {
            m_dle = true;
        }
        return;
    }
}

// Called with the lock held.
void modemsim_t::online(const std::string& line)
{
    const faults_t f = m_faults;
    // Echoed before the line is run, so the line that turns echo off is still echoed itself. The
    // mute fault silences replies but not the echo.
    if (m_echo)
        queue(0, line + "\r", false);
    if (f.mute)
        return;
    if (line.size() < 2 || std::toupper(static_cast<unsigned char>(line[0])) != 'A' ||
        std::toupper(static_cast<unsigned char>(line[1])) != 'T')
        return;
    // An empty string means that the fault is off; without that test find would match it in every
    // line. Case counts, in the line as it was sent.
    const auto holds = [&](const std::string& part) { return !part.empty() && line.find(part) != std::string::npos; };
    // The first fault that matches answers in place of the command, which is not run: no setting
    // changes and nothing is dialled.
    if (holds(f.rawfor)) {
        queue(0, f.raw, false);
        return;
    }
    if (holds(f.errorfor)) {
        queue(0, "\r\nERROR\r\n", false);
        return;
    }
    if (holds(f.bothfor)) {
        queue(0, "\r\nERROR\r\n\r\nOK\r\n", false);
        return;
    }
    bool connect = false;
    mode_t next = md_command;
    const std::string reply = execute(line.substr(2), connect, next);
    queue(0, reply, false);
    // Done after the reply is queued, so that even codes without delay follow the OK.
    if (!m_dialled.empty()) {
        ondialled(m_dialled);
        m_dialled.clear();
    }
    if (connect) {
        m_mode = next;
        m_dle = false;
        // Marks where this transmission's voice begins, for a CAN in onbyte.
        m_txstart = m_voice.size();
        if (next == md_receive)
            queue(0, m_pattern, false);
    }
}

std::string modemsim_t::identify(char item) const
{
    struct texts_t {
        const char* vendor;
        const char* model;
        const char* revision;
    };
    // Indexed by persona_t, so the rows must keep the order of its values. An empty text makes
    // identify give no line at all, and the command then has OK as its only answer.
    static const texts_t personas[] = {
        {"Generic Voice Modems", "GV-1000 voice", "1.00"},
        {"Cirrus Logic, Inc. (modem division)", "CL-MD56xx V.90 voice", "2.10"},
        {"Intel Corporation", "536EP V.92 data fax voice", "3.0.1"},
        {"intel corporation", "536EP V.92 data fax voice", "3.0.1"},
        {"Intel Corporation", "537EP V.92 data fax", "3.0.1"},
        {"", "GV-1000 voice", "1.00"},
    };
    const texts_t& t = personas[m_persona];
    const char* text = item == 'v' ? t.vendor : item == 'm' ? t.model : t.revision;
    return *text ? infoline(text) : std::string();
}

bool modemsim_t::validtones(const std::string& text) const
{
    std::vector<std::string> items;
    // Commas split items only outside brackets: "1,{2,50},[697,1209,10]" gives three items. An
    // unclosed bracket leaves the rest as one item, which is refused below.
    int depth = 0;
    std::string item;
    for (char c : text) {
        if (c == '[' || c == '{')
            ++depth;
        if (c == ']' || c == '}')
            --depth;
        if (c == ',' && depth == 0) {
            items.push_back(trimmed(item));
            item.clear();
        } else {
            item += c;
        }
    }
    items.push_back(trimmed(item));
    for (const std::string& t : items) {
        if (t.size() == 1 && alphabet.find(t[0]) != std::string::npos)
            continue;
        if (t.size() >= 2 && t.front() == '{' && t.back() == '}') {
            const std::vector<std::string> f = split(t.substr(1, t.size() - 2), ',');
            if (f.size() == 2 && f[0].size() == 1 && alphabet.find(f[0][0]) != std::string::npos && alldigits(f[1]))
                continue;
            return false;
        }
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
            const std::vector<std::string> f = split(t.substr(1, t.size() - 2), ',');
            // A single blank may stand for a frequency when there are one or three fields, so "[
            // ,1209,10]" passes; with two fields both must be digits. "[]" has one empty field and
            // is refused.
            const auto freq = [](const std::string& s) { return s == " " || alldigits(s); };
            if (f.size() == 1 && freq(f[0]))
                continue;
            if (f.size() == 2 && alldigits(f[0]) && alldigits(f[1]))
                continue;
            if (f.size() == 3 && freq(f[0]) && freq(f[1]) && alldigits(f[2]))
                continue;
            return false;
        }
        // Empty items end here too, so an empty list or a stray comma is refused.
        return false;
    }
    return true;
}

bool modemsim_t::doextended(const std::string& name, char op, const std::string& value, std::string& info)
{
    // An op of 0 means that the bare name was given, without "?" or "=".
    if (name == "+GMI" || name == "+GMM" || name == "+GMR") {
        info += identify(name == "+GMI" ? 'v' : name == "+GMM" ? 'm' : 'r');
        return op == '?' || op == 0;
    }
    if (name == "+VTX" || name == "+VRX")
        return op == 0;
    // The tones are only checked; nothing is stored or sent.
    if (name == "+VTS")
        return op == '=' && validtones(value);
    const auto it = m_settings.find(name);
    if (it == m_settings.end())
        return false;
    if (op == '?') {
        info += "\r\n" + it->second + "\r\n";
        return true;
    }
    if (op != '=')
        return false;
    // The length is tested before std::stoul for the gains, which must lie in 121 to 131 and have
    // at most three digits: "0128" is refused although its value would fit.
    bool ok = false;
    if (name == "+VLS")
        ok = alldigits(value) && std::stoul(value) <= 16;
    else if (name == "+VEM")
        ok = alldigits(value, true) && value.size() <= 8;
    else if (name == "+VGM" || name == "+VGS" || name == "+VGT" || name == "+VGR")
        ok = alldigits(value) && value.size() <= 3 && std::stoul(value) >= 121 && std::stoul(value) <= 131;
    else if (name == "+VSM")
        ok = numbers(value, 4);
    else if (name == "+VDR" || name == "+VSD")
        ok = numbers(value, 2);
    else
        ok = alldigits(value);
    // A refused value leaves the old one in place.
    if (ok)
        it->second = value;
    return ok;
}

void modemsim_t::ondial(const std::string& piece)
{
    // A trailing ";" means that the number goes on in a later dial command: "ATDT12;" and then
    // "ATD34" give "T1234". The T stays part of the number.
    const bool more = !piece.empty() && piece.back() == ';';
    m_dial += more ? piece.substr(0, piece.size() - 1) : piece;
    if (more)
        return;
    // Only handed over here; online starts the scenario once it has queued the reply.
    m_dialled = m_dial;
    m_dial.clear();
}

void modemsim_t::ondialled(const std::string& number)
{
    // This string gets no codes in any scenario.
    if (number == "T!")
        return;
    switch (m_scenario) {
    case sc_quiet: return;
    case sc_answered:
        // Each is timed from now: with a gap of 100 and three ringbacks they are due after 100,
        // 200 and 300 ms.
        for (int i = 1; i <= m_ringbacks; ++i)
            queue(m_gap * unsigned(i), std::string{DLE, 'r'}, true);
        return;
    case sc_busy: queue(m_gap, std::string{DLE, 'b'}, true); return;
    case sc_dialtone: queue(m_gap, std::string{DLE, 'd'}, true); return;
    }
}

std::string modemsim_t::execute(const std::string& body, bool& connect, mode_t& next)
{
    static const std::string error = "\r\nERROR\r\n";
    std::string info;
    size_t i = 0;
    const size_t n = body.size();
    // Moves the shared position i past the digits and may return an empty string; callers that
    // only skip a parameter ignore the result.
    const auto digits = [&] {
        std::string d;
        while (i < n && std::isdigit(static_cast<unsigned char>(body[i])))
            d += body[i++];
        return d;
    };
    while (i < n) {
        const char c = body[i];
        const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (c == ' ' || c == ';') {
            ++i;
        } else if (c == '+' || c == '#') {
            std::string name(1, c);
            ++i;
            while (i < n && std::isalnum(static_cast<unsigned char>(body[i])))
                name += static_cast<char>(std::toupper(static_cast<unsigned char>(body[i++])));
            char op = 0;
            std::string value;
            if (i < n && body[i] == '?') {
                op = '?';
                ++i;
            } else if (i < n && body[i] == '=') {
                op = '=';
                ++i;
                // The value runs to the next ";" or the end of the line, so another command after
                // it needs that separator.
                while (i < n && body[i] != ';')
                    value += body[i++];
                value = name == "+VTS" ? value : trimmed(value);
            }
            // An error ends the line and drops the replies gathered so far, but earlier commands
            // have taken effect: "AT+VGM=125;+VLS=99" answers ERROR and leaves +VGM at 125.
            if (!doextended(name, op, value, info))
                return error;
            // CONNECT takes the place of OK and ends the line; whatever follows on it is not run.
            if (name == "+VTX" || name == "+VRX") {
                connect = true;
                next = name == "+VTX" ? md_transmit : md_receive;
                return info + "\r\nCONNECT\r\n";
            }
        } else if (up == 'D') {
            // Dialling takes the rest of the line, so no other command can follow it. The reply is
            // OK at once, before any progress code.
            ondial(body.substr(i + 1));
            break;
        } else if (c == '&') {
            // Accepted without effect: the letter after "&" and its digits are skipped. At the end
            // of the line i may pass n, which simply ends the loop.
            i += 2;
            digits();
        } else if (up == 'S') {
            ++i;
            const std::string reg = digits();
            if (reg.empty() || i >= n)
                return error;
            // Appended, as infoline is.
            std::string key(1, 'S');
            // Going through a number drops leading zeros, so "S00" and "S0" are the same register.
            key += std::to_string(std::stoul(reg));
            if (body[i] == '?') {
                ++i;
                // A register that was never set reads as 0. Unlike the + names, registers need no
                // entry in defaults.
                info += infoline(m_settings.count(key) ? m_settings[key] : std::string("0"));
            } else if (body[i] == '=') {
                ++i;
                const std::string v = digits();
                if (v.empty())
                    return error;
                m_settings[key] = v;
            } else {
                return error;
            }
        } else if (up == 'E') {
            ++i;
            const std::string d = digits();
            // "E" alone turns echo on, and only "E0" turns it off.
            m_echo = d.empty() || d != "0";
        } else if (up == 'Z') {
            ++i;
            m_echo = true;
            // Resets the settings and the echo, but not the test's own choices: persona, faults,
            // scenario and recording stay.
            m_settings = defaults();
        } else if (up == 'I') {
            ++i;
            const std::string d = digits();
            info += identify(d == "1" ? 'r' : d == "2" || d == "22" ? 'v' : 'm');
        } else if (std::string("HLMNQVWXY").find(up) != std::string::npos) {
            // Accepted with an optional number and without effect.
            ++i;
            digits();
        } else {
            return error;
        }
    }
    return info + "\r\nOK\r\n";
}

// From here until the destructor the system layer holds a pointer to this object. The destructor
// sets null rather than what was there before, so such objects should not overlap in time.
modemlines_t::modemlines_t() : m_lines(tty_cts | tty_dsr) { os_setttylines(this); }

modemlines_t::~modemlines_t() { os_setttylines(nullptr); }

void modemlines_t::setlines(xword_t lines)
{
    // Applies to every descriptor whose path has no lines of its own.
    const std::lock_guard<std::mutex> g(m_lock);
    m_lines = lines;
}

// The terminal attributes are really set, at once, unlike the line and break requests, which only
// report success.
bool modemlines_t::setattr(int32_t fd, const ::termios& t) { return tcsetattr(fd, TCSANOW, &t) == 0; }

bool modemlines_t::setlines(int32_t, xword_t, xword_t) { return true; }

void modemlines_t::setlines(const std::string& path, xword_t lines)
{
    // The path must be spelled as ttyname_r gives it for the open descriptor, or getlines will not
    // find it.
    const std::lock_guard<std::mutex> g(m_lock);
    m_paths[path] = lines;
}

bool modemlines_t::getlines(int32_t fd, xword_t& lines)
{
    char name[256];
    // If the descriptor has no terminal name, the common lines are reported, so the call succeeds
    // either way.
    const bool named = ttyname_r(fd, name, sizeof name) == 0;
    const std::lock_guard<std::mutex> g(m_lock);
    const auto it = named ? m_paths.find(name) : m_paths.end();
    lines = it != m_paths.end() ? it->second : m_lines;
    return true;
}

bool modemlines_t::setbreak(int32_t, bool) { return true; }

} // namespace brm
