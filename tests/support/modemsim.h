// A simulated voice modem on the master side of a pseudo-terminal: it logs
// every byte it receives and answers as a scripted modem speaking AT command
// lines, verbose result codes and the DLE-shielded voice stream. A test
// picks a persona (the identification it gives), what a dial leads to, and
// faults; it waits on the log with a deadline. Also the modem line backend
// of the port, whose CTS and DSR a test can drop.
#pragma once

#include "brumel/platform/ostty.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brm {

// The voice stream's shield character.
constexpr char DLE = 0x10;

class modemsim_t {
public:
    // The identification the modem gives.
    enum persona_t {
        ps_generic,    // any vendor and model
        ps_cirrus,     // "Cirrus Logic, Inc." and "CL-MD56xx", with more text
        ps_intel,      // "Intel Corporation" and "536EP", with more text
        ps_intellower, // the Intel texts in lower case
        ps_intelother, // the Intel vendor with another model
        ps_novendor,   // the vendor query answers only OK
    };

    // What a completed dial leads to.
    enum scenario_t {
        sc_quiet,     // nothing
        sc_answered,  // ringbacks, then quiet
        sc_busy,      // the busy code
        sc_dialtone,  // the dial-tone code
    };

    struct faults_t {
        bool mute = false;          // never answers
        std::string errorfor;       // ERROR to a command line holding this text
        std::string bothfor;        // ERROR and OK in one reply to such a line
        bool bytewise = false;      // replies one byte per write
        bool splitdle = false;      // a code's DLE and its character in two writes
        std::string rawfor;         // the reply to such a line is raw, as given
        std::string raw;
        bool stoperror = false;     // ERROR to the stop of a recording, which goes on
    };

    // Runs on master (not owned) until destroyed.
    explicit modemsim_t(int master, persona_t persona = ps_generic);
    ~modemsim_t();
    modemsim_t(const modemsim_t&) = delete;
    modemsim_t& operator=(const modemsim_t&) = delete;

    void setpersona(persona_t p);
    void setfaults(const faults_t& f);
    void setscenario(scenario_t s, int ringbacks = 2, unsigned gapms = 100);
    // The voice data sent after the CONNECT of a recording, and the data
    // sent before the end of it when it is stopped.
    void setrecording(const std::string& pattern, const std::string& tail = std::string());

    // Every byte received so far, and forgetting them.
    std::string log() const;
    void clearlog();
    // Waits up to ms for the log to hold text; true when it does.
    bool awaitlog(const std::string& text, unsigned ms) const;
    // Waits up to ms for the log to grow past from bytes; what it holds
    // after them (empty at the deadline).
    std::string awaitlogafter(size_t from, unsigned ms) const;
    // Waits up to ms for the voice data of transmissions to reach n bytes.
    bool awaitvoice(size_t n, unsigned ms) const;
    // The voice data received in transmit mode (shielding undone).
    std::string voice() const;

    // Sends bytes now, or a DLE code, or bytes after a delay.
    void send(const std::string& bytes);
    void sendcode(char code);
    void sendlater(unsigned ms, const std::string& bytes);
    // An incoming call: ring, a caller-id report holding text, ring.
    void incoming(const std::string& report, unsigned gapms);
    // Touch tones: a start, each digit repeated, an end.
    void dtmf(const std::string& digits, int repeats);

    // The value of a setting as the modem keeps it ("+VLS", "S0", ...).
    std::string setting(const std::string& name) const;
    bool echo() const;

    // The voice data a recording carries by default (every byte value, and
    // DLEs in a pair and alone), and the bytes it sends for it: shielded,
    // with event codes among them.
    static std::string patterndata();
    static std::string defaultpattern();
    // A text shielded for the line: DLE doubled, two DLEs as DLE SUB.
    static std::string shield(const std::string& data);

private:
    enum mode_t { md_command, md_transmit, md_receive };
    struct pending_t {
        unsigned long long at;
        std::string bytes;
    };

    void run();
    void onbyte(char c);
    void online(const std::string& line);
    std::string execute(const std::string& body, bool& connect, mode_t& next);
    bool doextended(const std::string& name, char op, const std::string& value, std::string& info);
    bool validtones(const std::string& text) const;
    // The identification item ('v' vendor, 'm' model, 'r' revision) as an
    // information line; nothing for an empty one.
    std::string identify(char item) const;
    void queue(unsigned ms, const std::string& bytes, bool code);
    // A piece of a dial line; the last one completes the number.
    void ondial(const std::string& piece);
    // What a completed dial leads to, after its reply.
    void ondialled(const std::string& number);

    int m_master;
    int m_slave = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    bool m_stop = false;

    // Guarded by m_lock.
    std::string m_log;
    std::string m_voice;
    persona_t m_persona;
    faults_t m_faults;
    scenario_t m_scenario = sc_quiet;
    int m_ringbacks = 2;
    unsigned m_gap = 100;
    std::string m_pattern;
    std::string m_tail;
    std::vector<pending_t> m_pending;
    unsigned long long m_lastat = 0;
    std::map<std::string, std::string> m_settings;
    bool m_echo = true;

    mode_t m_mode = md_command;
    std::string m_line;
    bool m_dle = false;
    std::string m_dial;
    std::string m_dialled;
    size_t m_txstart = 0;
};

// A line backend for the port: settings applied as usual, the controls
// always done, and the input lines as the test sets them (CTS and DSR on
// at first), for every port or for the one at a path.
class modemlines_t final : public os_ttylines_t {
public:
    modemlines_t();
    ~modemlines_t() override;
    void setlines(xword_t lines);
    void setlines(const std::string& path, xword_t lines);

    bool setattr(int32_t fd, const ::termios& t) override;
    bool setlines(int32_t fd, xword_t set, xword_t clear) override;
    bool getlines(int32_t fd, xword_t& lines) override;
    bool setbreak(int32_t fd, bool on) override;

private:
    std::mutex m_lock;
    xword_t m_lines;
    std::map<std::string, xword_t> m_paths;
};

} // namespace brm
