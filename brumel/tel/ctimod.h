// ctimod: the voice-modem line device and its two chip variants. The
// device thread talks to the modem on a serial port with AT command lines
// and reads its replies; in voice mode data and event codes share the line,
// each code shielded by DLE. Commands from the line device's queue become
// AT commands; replies and codes become line events.
//
// Bits of the state word (flags):
//
// | bit       | meaning                                                  |
// |-----------|----------------------------------------------------------|
// | 0x1       | quit: the command frame ends the thread after this one   |
// | 0x2       | the port was created and opened by linedevinit           |
// | 0x4       | the port was opened by linedevinit                       |
// | 0x10000   | receive: the second data DLE of a DLE SUB is owed        |
// | 0x20000   | transmit: the doubling of a written data DLE is owed     |
// | 0x40000   | DLE ETX received while recording                         |
// | 0x80000   | a DTMF tone is in progress                               |
// | 0x100000  | an event report (DLE X ... DLE .) is being collected     |
// | 0x200000  | playing                                                  |
// | 0x400000  | recording                                                |
// | 0x800000  | wedged: no answer, or CTS or DSR off                     |
// | 0x1000000 | ringback watch armed                                     |
// | 0x2000000 | waiting for the first ringback                           |
// | 0x4000000 | ringback seen, waiting for it to stop                    |
// | 0x8000000 | a DLE was read whose code has not arrived yet            |
//
// Every bit from 0x10000 up is cleared when the modem is set up again.
#pragma once

#include "brumel/io/adtfil.h"
#include "brumel/io/adttty.h"
#include "brumel/tel/ctildv.h"

#include <string>
#include <vector>

namespace brm {

// Rows of the AT command table.
enum atcmd_t : int32_t {
    atc_none = 0,
    atc_revision = 1,
    atc_model = 2,
    atc_vendor = 3,
    atc_reset = 4,
    atc_defaults = 5,
    atc_lines = 6,
    atc_voice = 7,
    atc_dial = 8,
    atc_reg = 9,
    atc_vlsq = 10,
    atc_vlss = 11,
    atc_vemq = 12,
    atc_vems = 13,
    atc_vtx = 14,
    atc_vrx = 15,
    atc_vraq = 16,
    atc_vrnq = 17,
    atc_vitq = 18,
    atc_vras = 19,
    atc_vrns = 20,
    atc_vits = 21,
    atc_vgmq = 22,
    atc_vgsq = 23,
    atc_vgtq = 24,
    atc_vgrq = 25,
    atc_vgms = 26,
    atc_vgss = 27,
    atc_vgts = 28,
    atc_vgrs = 29,
    atc_vsmq = 30,
    atc_vsms = 31,
    atc_vtdq = 32,
    atc_vtds = 33,
    atc_vdrq = 34,
    atc_vsdq = 35,
    atc_vspq = 36,
    atc_vdrs = 37,
    atc_vsds = 38,
    atc_vsps = 39,
    atc_vts = 40,
    atc_vspss = 41,
    atc_vspsq = 42,
    atc_vcidq = 43,
    atc_vcids = 44,
    atc_vcsdq = 45,
    atc_vcsds = 46,
    atc_datadial = 47,
    atc_datasuffix = 48,
    atc_count = 49,
};

// The small texts of the driver, by index; 19 or more gives entry 0.
const std::string& mdmtokens(xword_t index);

// The voice modem on serial port devno ("COM" devno + 1). Everything but
// the request methods runs on the device thread; no lock is taken here.
class vmodem_t : public linedev_t {
public:
    BRM_SELFDESC(tid_vmodem, override)

    // Bits of the state word (table above).
    static constexpr xword_t f_quit = 0x1;
    static constexpr xword_t f_created = 0x2;
    static constexpr xword_t f_opened = 0x4;
    static constexpr xword_t f_rxsub = 0x10000;
    static constexpr xword_t f_txdle = 0x20000;
    static constexpr xword_t f_etx = 0x40000;
    static constexpr xword_t f_dtmf = 0x80000;
    static constexpr xword_t f_report = 0x100000;
    static constexpr xword_t f_playing = 0x200000;
    static constexpr xword_t f_recording = 0x400000;
    static constexpr xword_t f_wedged = 0x800000;
    static constexpr xword_t f_watch = 0x1000000;
    static constexpr xword_t f_watchnone = 0x2000000;
    static constexpr xword_t f_watchseen = 0x4000000;
    static constexpr xword_t f_dlepending = 0x8000000;
    static constexpr xword_t f_session = 0xFFFF0000;

    // Result codes of the reply wait.
    static constexpr xword_t rc_ok = 1;
    static constexpr xword_t rc_error = 2;
    static constexpr xword_t rc_connect = 4;

    // The longest caller-id report kept.
    static constexpr xword_t maxreport = 1024;

    // Everything the device thread keeps of the modem and its calls.
    struct modeminfo_t {
        ucard_t lastring = 0;   // uptime ms of the last ring or ringback
        ucard_t watchstart = 0; // uptime ms the current watch interval began
        std::vector<xword_t> calls; // kind of each call; its id is its index
        xword_t flags = 0;
        xword_t ringcount = 0;
        xword_t ringgap = 10000;
        xword_t etxpos = 0;
        xword_t hintwait = 10000;
        xword_t lastdigit = 0;
        ucard_t curcall = ~ucard_t(0);
        xword_t noringback = 5000;
        xword_t noanswer = 7000;
        xword_t cmdpause = 500;
        xword_t droppause = 1000;
        std::vector<ucard_t> holds; // (configuration << 32) | depth, top last
        std::string packet;
        string_t vendor;
        string_t chipset;
        string_t firmware;
    };

    static const vmodem_t& sample();

    vmodem_t();
    vmodem_t(xword_t stacksize, xword_t devno);
    vmodem_t(const vmodem_t& other);
    vmodem_t& operator=(const vmodem_t& other);
    ~vmodem_t() noexcept(false) override;

    bias_t comparewith(const vmodem_t& other) const { return linedev_t::comparewith(other); }

    // The standard serial settings with the modem's: 115200 baud, CTS
    // flow control, DTR on, RTS handshake.
    static const ttyinfo_t& getserialinfo();

    // How long a reply is awaited (15 s) and DTR stays down and then up
    // before the modem is spoken to (300 ms each). Set before the start.
    void setreplywait(xword_t ms) { m_replywait = ms; }
    void setdtrpause(xword_t ms) { m_dtrpause = ms; }

    bool probe(linedev_p& found) const override;
    void linedevtini() override;
    bool linedevinit() override;
    bool lineidleproc() override;
    bool linewaitproc(const period_t& limit) override;
    bool linedevcap(lineop_t, xword_t) override { return true; }
    bool linedevproc(const linecmdi_t& command, const variant_t& args) override;

    virtual const string_t& getvendor() const { return m_info.vendor; }
    virtual const string_t& getchipset() const { return m_info.chipset; }
    virtual const std::string& getatcmd(atcmd_t row) const;
    virtual bool setflashtime(xword_t) { return true; }
    virtual bool initcmd();
    virtual bool finicmd();
    virtual bool unwedge();
    virtual void acceptdle(xword_t code, xword_t pos);
    virtual void acceptdlex(xword_t code, xword_t pos);

    // The identification read by the last set-up.
    const string_t& getvendorreply() const { return m_info.vendor; }
    const string_t& getchipsetreply() const { return m_info.chipset; }
    const string_t& getfirmwarereply() const { return m_info.firmware; }

    // Number texts and the line configurations.
    static std::string formatdec(xword_t value, const std::string& suffix = std::string());
    static std::string formathex(xword_t value, const std::string& suffix = std::string());
    static bool parsedec(const std::string& text, xword_t start, xword_t& last, xword_t& value);
    static bool parsehex(const std::string& text, xword_t start, xword_t& last, xword_t& value);
    static bool gethexdigit(xword_t ch, xword_t& value);
    static void trimws(std::string& text);
    static xword_t vls2rly(xword_t vls);
    static xword_t rly2vls(xword_t mask);
    // The tone as AT+VTS text, durations counted in units of ms; 0x80000005
    // for a tone of another kind.
    static std::string formattone(const tone_t& tone, xword_t unit);
    // The device-event bits and the modem's event mask, both ways.
    static xword_t ev2vem(xword_t events);
    static xword_t vem2ev(xword_t vem);
    // True when every character of a number may be dialled.
    static bool isdialable(const std::string& number);

protected:
    // The state word.
    bool getflags(xword_t mask) const { return (m_info.flags & mask) != 0; }
    void setflags(xword_t mask, bool on) { m_info.flags = on ? m_info.flags | mask : m_info.flags & ~mask; }
    void setflagsonoff(xword_t on, xword_t off) { m_info.flags = (m_info.flags | on) & ~off; }
    bool getquit() const { return getflags(f_quit); }
    void setquit() { setflags(f_quit, true); }
    // Sleeps ms, ending early when the thread is asked to stop or pause.
    void dosleep(xword_t ms);
    // Waits up to ms for bytes from the modem; true when some are there.
    bool waitport(xword_t ms);

    // One command line and its result (mask in: the codes that end the
    // wait; out: the one that did).
    bool outcmd(const std::string& line, xword_t& mask);
    bool outcmd(const std::string& line, xword_t& mask, std::string& reply);
    bool respmatch(xword_t& mask, std::string& reply);
    static bool matchstop(const std::string& reply, xword_t& mask);

    bool cmdsetv(bool post, const std::string& cmd, xword_t value);
    bool cmdsetxv(bool post, const std::string& cmd, xword_t value);
    bool cmdsetvp(bool post, const std::string& cmd, xword_t a, xword_t b);
    bool cmdsett(bool post, const std::string& cmd, const std::string& arg);
    bool cmdgetv(bool post, const std::string& cmd, xword_t start, xword_t& last, xword_t& value);
    bool cmdgetxv(bool post, const std::string& cmd, xword_t start, xword_t& last, xword_t& value);
    bool cmdgetvp(bool post, const std::string& cmd, xword_t& a, xword_t& b);
    bool cmdgett(bool post, const std::string& cmd, xword_t start, xword_t& last, std::string& text);
    bool cmdgett(bool post, const std::string& cmd, xword_t n, bool cutend, std::string& text);
    bool cmdsetvls(xword_t vls);
    bool cmdgetvls(xword_t& vls);
    bool cmdswapvls(xword_t vls, xword_t& old);

    // The DLE-shielded stream.
    bool writech(xword_t ch, bool dle);
    bool writechdone();
    bool writestr(bool dle, const std::string& text, xword_t start, xword_t& last);
    bool readch(xword_t& ch, bool& iscode, bool& whole);
    bool readln(xword_t& term, std::string& line);
    bool readstr(xword_t& count, std::string& text);
    bool isringing() const;
    void dosorbna(ucard_t now);
    void dosorbga(ucard_t now);
    void dosorbxa();
    void doclrbxa() { setflags(f_watch | f_watchnone | f_watchseen, false); }

    // Events with the current command's identity.
    void postmsgevent(linemsgevent_t code, const variant_t& value = variant_t());
    void postdevevent(linedevevent_t code, const variant_t& value = variant_t());
    void postextevent(lineextevent_t code, const variant_t& value = variant_t());
    void postsuccess(const variant_t& value = variant_t()) { postmsgevent(lme_cmdsucc, value); }
    void postfailure() { postmsgevent(lme_cmdfail); }
    void postcancell() { postmsgevent(lme_cmdcanc); }

    // The current command's arguments; 0x8000000D for another type.
    xword_t getwordparam(xword_t i) const;
    bool getboolparam(xword_t i) const;
    string_t getstrparam(xword_t i) const;
    ucard_t getucardparam(xword_t i) const;

    // Calls.
    ucard_t addcallinfo(xword_t kind);
    bool delcallinfo(ucard_t id);
    using linedev_t::isvalid;
    bool isvalid(ucard_t id) const { return id < m_info.calls.size(); }
    bool dial(xword_t flags, const std::string& number, bool& cancelled);
    bool dialhint(bool& cancelled);

    // Command handlers.
    void doresetrelay();
    void doqueryrelay();
    void dodropcall();
    void dohold();
    void dounhold();
    void dopickcall();
    void doacceptcall();
    void domakecall();
    void dodialcall();
    void doflashcall();
    void doselect();
    void doping();
    void dosync();
    void doresetevmask();
    void doqueryevmask();
    void doresetfeature();
    void doqueryfeature();
    void doresetperiod();
    void doqueryperiod();
    void doresetgain();
    void doquerygain();
    void doresetcodec();
    void doquerycodec();
    void doresetconf();
    void doqueryconf();
    void doresetreg();
    void doqueryreg();
    void dosendtone();
    void dosendtones();
    void doplay();
    void dorecord();
    void dostop();
    bool dostop(bool abort);
    void docopyin();
    void docopyout();

    modeminfo_t& getstate() { return m_info; }

private:
    bool startmode(atcmd_t row, xword_t mode, xword_t other);
    bool placecall(bool keep);
    ttyterm_t* getterm();
    bool pulsedtr();
    // Reads lines until none is left, handling the codes met.
    void drainport();

    streak_t m_stream;
    variant_t m_args;
    linecmdi_t m_cmd;
    modeminfo_t m_info;
    xword_t m_replywait = 15000;
    xword_t m_dtrpause = 300;
};

// The Cirrus Logic CL-MD56xx voice modem.
class md56xdev_t : public vmodem_t {
public:
    BRM_SELFDESC(tid_md56xdev, override)

    static const md56xdev_t& sample();

    md56xdev_t() = default;
    md56xdev_t(xword_t stacksize, xword_t devno) : vmodem_t(stacksize, devno) {}
    md56xdev_t(const md56xdev_t& other) = default;
    md56xdev_t& operator=(const md56xdev_t& other) = default;
    ~md56xdev_t() noexcept(false) override = default;

    bias_t comparewith(const md56xdev_t& other) const { return vmodem_t::comparewith(other); }

    const string_t& getvendor() const override;
    const string_t& getchipset() const override;
    const std::string& getatcmd(atcmd_t row) const override;
};

// The Intel 536EP voice modem.
class vm536ep_t : public vmodem_t {
public:
    BRM_SELFDESC(tid_vm536ep, override)

    static const vm536ep_t& sample();

    vm536ep_t() = default;
    vm536ep_t(xword_t stacksize, xword_t devno) : vmodem_t(stacksize, devno) {}
    vm536ep_t(const vm536ep_t& other) = default;
    vm536ep_t& operator=(const vm536ep_t& other) = default;
    ~vm536ep_t() noexcept(false) override = default;

    bias_t comparewith(const vm536ep_t& other) const { return vmodem_t::comparewith(other); }

    const string_t& getvendor() const override;
    const string_t& getchipset() const override;
    const std::string& getatcmd(atcmd_t row) const override;
};

} // namespace brm
