// ctildv: the line model of the telephony layer. Tones, command ids and
// line events with the code tables they carry; the line device, a pump
// that takes numbered commands from one queue and posts events to another;
// and the line application, which takes those events on its caller's
// thread and hands each to a virtual handler. The voice-modem driver
// derives its devices from linedev_t, the phone library its line
// controller from lineapp_t.
//
// A command travels on the command queue as a variant of four elements:
//
// | index | type          | meaning                                        |
// |-------|---------------|------------------------------------------------|
// | 0     | ucard (17)    | command number, from 1 per device              |
// | 1     | xword (9)     | command code (lineop_t)                        |
// | 2     | xword (9)     | flags                                          |
// | 3     | variant (60)  | the arguments of the request method            |
//
// An event travels on the event and hint queues as a variant of six:
//
// | index | type          | meaning                                        |
// |-------|---------------|------------------------------------------------|
// | 0     | xword (9)     | event code within its class                    |
// | 1     | variant (60)  | payload                                        |
// | 2     | ucard (17)    | command number of the event's command id       |
// | 3     | xword (9)     | flags of the command id                        |
// | 4     | xword (9)     | command code of the command id                 |
// | 5     | xword (9)     | event class (lineevecl_t)                      |
#pragma once

#include "brumel/core/adtaim.h"
#include "brumel/text/adtdte.h"
#include "brumel/containers/adtsdl.h"
#include "brumel/sync/adtlck.h"
#include "brumel/sync/adtmqu.h"
#include "brumel/containers/adtstr.h"
#include "brumel/sync/adtthd.h"
#include "brumel/containers/adttpl.h"
#include "brumel/containers/adtvnt.h"

#include <memory>

namespace brm {

namespace cti {
struct queues_t;
}

// The kind of a tone.
enum dtmf_t : int32_t {
    dtmf_dual = 0,
    dtmf_digit = 1,
    dtmf_single = 2,
    dtmf_silence = 3,
};

// Command codes; each has a request method on the line device and a
// handler on the line application.
enum lineop_t : int32_t {
    lop_none = 0,
    lop_ping = 1,
    lop_sync = 2,
    lop_resetrelay = 3,
    lop_queryrelay = 4,
    lop_resetevmask = 5,
    lop_queryevmask = 6,
    lop_resetfeature = 7,
    lop_queryfeature = 8,
    lop_resetperiod = 9,
    lop_queryperiod = 10,
    lop_resetgain = 11,
    lop_querygain = 12,
    lop_resetcodec = 13,
    lop_querycodec = 14,
    lop_resetconf = 15,
    lop_queryconf = 16,
    lop_dropcall = 17,
    lop_hold = 18,
    lop_unhold = 19,
    lop_pickcall = 20,
    lop_acceptcall = 21,
    lop_makecall = 22,
    lop_copyin = 23,
    lop_copyout = 24,
    lop_sendtone = 25,
    lop_sendtones = 26,
    lop_stop = 27,
    lop_play = 28,
    lop_record = 29,
    lop_select = 30,
    lop_selswap = 31,
    lop_seldrop = 32,
    lop_resetreg = 33,
    lop_queryreg = 34,
    lop_flashcall = 35,
    lop_dialcall = 36,
    lop_last = lop_dialcall,
};

// The state of a command as the application sees it.
enum lcmdstate_t : int32_t {
    lcs_begin = 0,
    lcs_end = 1,
    lcs_fail = 2,
    lcs_success = 3,
    lcs_cancel = 4,
};

// Event classes (values, not bits; 3 is not used).
enum lineevecl_t : int32_t {
    lec_device = 0,
    lec_message = 1,
    lec_request = 2,
    lec_extended = 4,
};

// Message events (class 1). The device thread posts ready, cmdbeg and
// cmdend; the device implementation posts the others.
enum linemsgevent_t : int32_t {
    lme_ready = 1,
    lme_cmdbeg = 2,
    lme_cmdend = 3,
    lme_rdfail = 4,
    lme_wrfail = 5,
    lme_pingok = 6,
    lme_syncok = 7,
    lme_unkcmd = 8,
    lme_wedged = 9,
    lme_cmdfail = 10,
    lme_cmdsucc = 11,
    lme_cmdcanc = 12,
    lme_rlymodf = 13,
    lme_hookswt = 14,
    lme_unwedged = 15,
};

// The one request event (class 2): a yes/no question of the device.
constexpr xword_t lre_yesno = 1;

// Device events (class 0), one bit each, so that a set of them is the mask
// of resetevmask.
enum linedevevent_t : int32_t {
    lde_eod = 0x1,
    lde_rgba = 0x2,
    lde_sits = 0x4,
    lde_ring = 0x8,
    lde_busy = 0x10,
    lde_cedrb = 0x20,
    lde_cedrr = 0x40,
    lde_cedre = 0x80,
    lde_dtmfb = 0x100,
    lde_dtmfr = 0x200,
    lde_dtmfe = 0x400,
    lde_dring = 0x800,
    lde_faxin = 0x1000,
    lde_faxans = 0x2000,
    lde_sorbxa = 0x4000,
    lde_prehup = 0x8000,
    lde_preeom = 0x10000,
    lde_lcintr = 0x20000,
    lde_lcpolr = 0x40000,
    lde_rxorun = 0x80000,
    lde_txurun = 0x100000,
    lde_datain = 0x200000,
    lde_lponhk = 0x400000,
    lde_xponhk = 0x800000,
    lde_xpoffhk = 0x1000000,
    lde_lpoffhk = 0x2000000,
    lde_dataans = 0x4000000,
    lde_unknown = 0x8000000,
    lde_dialtone = 0x10000000,
    lde_ringback = 0x20000000,
};

// Extended events (class 4): code 0, then single bits.
enum lineextevent_t : int32_t {
    lxe_bong = 0,
    lxe_cidcw = 1,
    lxe_callw = 2,
    lxe_tmark = 4,
    lxe_pktctl = 8,
    lxe_bautdd = 16,
    lxe_edttdd = 32,
    lxe_bhlcvd = 64,
    lxe_stutdt = 128,
    lxe_reorder = 256,
    lxe_v21ch2f = 512,
    lxe_castone = 1024,
    lxe_lostdata = 2048,
};

// The identity item of a ping.
enum lineident_t : int32_t {
    lid_none = 0,
    lid_vendor = 1,
    lid_chipset = 2,
    lid_firmware = 3,
};

// Timing parameters, each in milliseconds.
enum lineperiod_t : int32_t {
    lpd_tonedur = 0,
    lpd_rbaway = 1,
    lpd_rbnever = 2,
    lpd_inactive = 3,
    lpd_ringgap = 4,
    lpd_hintwait = 5,
    lpd_noringback = 6,
    lpd_noanswer = 7,
    lpd_cmdpause = 8,
    lpd_droppause = 9,
};

// Gains.
enum linevol_t : int32_t {
    lvl_microphone = 0,
    lvl_output = 1,
    lvl_transmit = 2,
    lvl_receive = 3,
};

// Voice sample formats; the device implementation maps them.
enum linecodec_t : int32_t {
    lcd_format0 = 0,
    lcd_format1 = 1,
    lcd_format2 = 2,
    lcd_format3 = 3,
    lcd_format4 = 4,
};

// Configuration items.
enum lineconf_t : int32_t {
    lcf_distring = 0,
    lcf_silence = 1,
    lcf_handsfree = 2,
};

// Features that switch on and off.
enum linefeature_t : int32_t {
    lft_callerid = 0,
    lft_second = 1,
};

// A tone to send on the line, or a touch-tone digit that was heard. The
// setters keep the invariants: a single tone never has frequency 0 (it is
// a silence), a dual tone never has a frequency 0 (it is a single tone or
// a silence), a silence has both parameters 0. A digit is stored as given.
// Tones order by kind, then the two parameters; the duration takes no part.
class tone_t : public ordered_t<tone_t> {
public:
    BRM_SELFDESC(tid_tone, virtual)

    static const tone_t& sample();

    // A silence of duration milliseconds.
    explicit tone_t(xword_t duration = 0) { setsilence(duration); }
    tone_t(xword_t frequency, xword_t duration) { setsingle(frequency, duration); }
    tone_t(xword_t first, xword_t second, xword_t duration) { setdual(first, second, duration); }
    // The digit at index of text.
    tone_t(const string_t& text, xword_t index, xword_t duration);
    tone_t(const tone_t& other) = default;
    tone_t& operator=(const tone_t& other) = default;
    virtual ~tone_t() = default;

    void setsilence(xword_t duration);
    void setsingle(xword_t frequency, xword_t duration);
    void setdigit(xword_t code, xword_t width, xword_t duration);
    void setdual(xword_t first, xword_t second, xword_t duration);

    dtmf_t getdtmf() const { return m_kind; }
    bool isdual() const { return m_kind == dtmf_dual; }
    bool isdigit() const { return m_kind == dtmf_digit; }
    bool issingle() const { return m_kind == dtmf_single; }
    bool issilence() const { return m_kind == dtmf_silence; }
    xword_t getduration() const { return m_duration; }
    void getparams(xword_t& first, xword_t& second) const
    {
        first = m_first;
        second = m_second;
    }

    bias_t comparewith(const tone_t& other) const;

private:
    dtmf_t m_kind = dtmf_silence;
    xword_t m_duration = 0;
    xword_t m_first = 0;  // frequency, or the digit's character code
    xword_t m_second = 0; // frequency, or the digit's character width
};

// The identity of one command.
struct linecmdi_t {
    ucard_t cmdno = 0;
    xword_t flags = 0;
    lineop_t code = lop_none;

    linecmdi_t() = default;
    linecmdi_t(ucard_t number, xword_t cmdflags, lineop_t cmdcode) : cmdno(number), flags(cmdflags), code(cmdcode) {}
};

// One event: its code within its class, its payload, the command during or
// after which it happened, and its class.
struct lineevent_t {
    xword_t code = 0;
    variant_t payload;
    linecmdi_t command;
    lineevecl_t evclass = lec_device;

    lineevent_t() = default;
    lineevent_t(lineevecl_t cls, xword_t evcode, const linecmdi_t& cmd, const variant_t& data)
        : code(evcode), payload(data), command(cmd), evclass(cls)
    {
    }
};

class lineapp_t;

// The abstract line device: a pump whose thread owns one line. Any thread
// may call the request methods, postcommand, posthint, fetchevent and the
// drains; linedevcap runs on the requesting thread. The command counter is
// the only field several threads change, under the lock; each queue has
// its own lock, and no post waits (the queues have no limit). Everything
// else belongs to the device thread.
class linedev_t : public pump_t {
public:
    BRM_SELFDESC(tid_linedev, override)

    static const linedev_t& sample();

    linedev_t();
    linedev_t(xword_t stacksize, xword_t lineno);
    linedev_t(const linedev_t& other);
    linedev_t& operator=(const linedev_t& other);
    ~linedev_t() noexcept(false) override;

    xword_t getlineno() const { return getthreadno(); }
    bias_t comparewith(const linedev_t& other) const { return thread_t::comparewith(other); }

    // The request methods. The reply's type picks the mode: bool receives
    // only whether the device supports the command; a variant receives the
    // command, unposted; a ucard receives the number of the posted command.
    bool ping(lineident_t item, const lvalue_t& reply);
    bool sync(xword_t tag, xword_t delay, const lvalue_t& reply);
    bool resetrelay(xword_t mask, const lvalue_t& reply);
    bool queryrelay(const lvalue_t& reply);
    bool resetevmask(xword_t mask, const lvalue_t& reply);
    bool queryevmask(const lvalue_t& reply);
    bool resetfeature(linefeature_t feature, bool on, const lvalue_t& reply);
    bool queryfeature(linefeature_t feature, const lvalue_t& reply);
    bool resetperiod(lineperiod_t param, xword_t ms, const lvalue_t& reply);
    bool queryperiod(lineperiod_t param, const lvalue_t& reply);
    bool resetgain(linevol_t gain, xword_t level, bool percent, const lvalue_t& reply);
    bool querygain(linevol_t gain, const lvalue_t& reply);
    bool resetcodec(linecodec_t format, xword_t rate, xword_t param2, xword_t param3, const lvalue_t& reply);
    bool querycodec(const lvalue_t& reply);
    bool resetconf(lineconf_t item, xword_t value1, xword_t value2, const lvalue_t& reply);
    bool queryconf(lineconf_t item, const lvalue_t& reply);
    bool dropcall(const lvalue_t& reply);
    bool hold(xword_t mask, const lvalue_t& reply);
    bool unhold(bool flag, const lvalue_t& reply);
    bool pickcall(xword_t mask, const lvalue_t& reply);
    bool acceptcall(xword_t mask, const lvalue_t& reply);
    bool makecall(xword_t dialmask, xword_t aftermask, xword_t dialflags, const string_t& number,
                  const lvalue_t& reply);
    bool copyin(xword_t most, const lvalue_t& reply);
    bool copyout(const string_t& data, const lvalue_t& reply);
    bool sendtone(const tone_t& tone, const lvalue_t& reply);
    bool sendtones(const dlist_t& tones, const lvalue_t& reply);
    using pump_t::stop;
    bool stop(bool abort, const lvalue_t& reply);
    bool play(const lvalue_t& reply);
    bool record(const lvalue_t& reply);
    bool select(ucard_t callid, const lvalue_t& reply);
    bool selswap(ucard_t callid, const lvalue_t& reply);
    bool seldrop(ucard_t callid, const lvalue_t& reply);
    bool resetreg(xword_t reg, xword_t value, const lvalue_t& reply);
    bool queryreg(xword_t reg, const lvalue_t& reply);
    bool flashcall(xword_t ms, const lvalue_t& reply);
    bool dialcall(xword_t dialmask, xword_t aftermask, xword_t dialflags, const string_t& number,
                  const lvalue_t& reply);

    // Posts a command made earlier; false for a malformed one. number
    // receives its number once it is posted.
    bool postcommand(const variant_t& command, ucard_t& number);
    // Posts an event of the request class on the hint queue; false for any
    // other class.
    bool posthint(const lineevent_t& event);
    bool fetchevent(lineevent_t& event, bool nowait);
    // Waits up to limit for an event to fetch; false at the limit.
    bool awaitevent(const period_t& limit);
    bool draincommands();
    bool drainevents();
    bool drainhints();

    void threadproc() override;
    bool resilient() const override { return true; }
    // A stop or pause also wakes the idle wait of the device thread.
    bool awaitack(const period_t& limit) override;
    bool awaitack(bool nowait) override;

    // What a device implementation supplies.
    virtual bool probe(linedev_p& found) const;
    virtual void linedevtini() {}
    virtual bool linedevinit() { return true; }
    virtual bool lineidleproc() { return true; }
    // Waits up to limit for a command.
    virtual bool linewaitproc(const period_t& limit);
    virtual bool linedevcap(lineop_t code, xword_t flags);
    virtual bool linedevproc(const linecmdi_t& command, const variant_t& args);

protected:
    ucard_t getnextcmdno();
    variant_t makecommand(lineop_t code, xword_t flags, const variant_t& args);
    static variant_t makecommand(ucard_t number, lineop_t code, xword_t flags, const variant_t& args);
    static ucard_t parsecommand(const variant_t& command, lineop_t& code, xword_t& flags, variant_t& args);
    bool isvalid(const variant_t& command, ucard_t& number) const;
    bool makereply(lineop_t code, xword_t flags, const variant_t& args, const lvalue_t& reply);
    bool postcmdnochk(const variant_t& command);
    bool fetchcommand(variant_t& command, bool nowait);
    static lineevent_t makeevent(lineevecl_t cls, xword_t code, const linecmdi_t& command);
    static lineevent_t makeevent(lineevecl_t cls, xword_t code, const linecmdi_t& command, const variant_t& payload);
    bool postevent(const lineevent_t& event);
    bool fetchhint(lineevent_t& event, bool nowait);
    // Waits up to limit for a hint, taking none.
    bool awaithint(const period_t& limit);
    bool eve2vnt(const lineevent_t& event, variant_t& out) const;
    bool vnt2eve(const variant_t& in, lineevent_t& event) const;
    // The idle wait of the thread procedure: 10 seconds.
    period_t getitimeo() const { return period_t(10, iv_second); }
    bool lockmutex();
    bool unlockmutex();

private:
    friend class lineapp_t;

    // The body of the thread procedure's loop, between linedevinit and the
    // release.
    void runloop();

    ucard_t m_counter = 0;
    std::unique_ptr<cti::queues_t> m_q; // the lock and the three queues
    xword_t m_backoff = 0; // device thread: the pause before the next run, ms
};

// The application side of one line device. It has no thread: its loops
// run on the caller's thread, take the device's events without waiting and
// call doidle when there is none. The loops, the handlers and the stored
// values belong to the thread that runs the loop, with one exception: any
// thread may take a copy of the device handle (copydevice) and wait on
// that device, so the owner changes the handle (setdevice, assignment)
// only under a lock that guards the handle alone. A copy gets a lock of
// its own.
class lineapp_t : public ordered_t<lineapp_t> {
public:
    BRM_SELFDESC(tid_lineapp, virtual)

    // Bit of the flags: the line is off hook.
    static constexpr xword_t offhook = 1;

    static const lineapp_t& sample();

    lineapp_t() = default;
    explicit lineapp_t(const linedev_p& device) : m_device(device) {}
    lineapp_t(const lineapp_t& other);
    lineapp_t& operator=(const lineapp_t& other);
    virtual ~lineapp_t() = default;

    bool hasdevice() const { return m_device.isnotnil(); }
    linedev_t* getdevptr(bool nilok);
    const linedev_t* getdevhdl(bool nilok) const;
    // 0x80000001, keeping the old handle, while the current device runs.
    void setdevice(const linedev_p& device);
    // From any thread: the device handle, nil without a device or when the
    // device lock cannot be had.
    linedev_p copydevice() const;

    bool isoffhook() const { return getflags(offhook); }
    bool getflags(xword_t mask) const { return (m_flags & mask) != 0; }
    xword_t getrelay() const { return m_relay; }
    const string_t& getvendor() const { return m_vendor; }
    const string_t& getchipset() const { return m_chipset; }
    const string_t& getfirmware() const { return m_firmware; }

    // Stops when an event's class shares a bit with classmask and its code
    // one with codemask; with a limit, false once the limit has passed.
    bool loopuntil(xword_t classmask, xword_t codemask);
    bool loopuntil(xword_t classmask, xword_t codemask, const period_t& limit);
    bool loopuntil(xword_t classmask, xword_t codemask, const period_t& limit, lineevent_t& event);

    bias_t comparewith(const lineapp_t& other) const { return m_device.comparewith(other.m_device); }

    virtual bool execute();
    virtual bool step(bool nowait, lineevent_t& event);
    virtual bool step(bool nowait);
    // Waits a short while for an event of the device.
    virtual void doidle();
    virtual bool endexec() { return true; }
    virtual bool startexec();
    virtual bool dispatch(lineevent_t& event);

    virtual bool ondevevent(lineevent_t& event);
    virtual bool onmsgevent(lineevent_t& event);
    virtual bool onreqevent(lineevent_t& event);
    virtual bool onextevent(lineevent_t& event);

    virtual bool oneod(lineevent_t&) { return true; }
    virtual bool onrgba(lineevent_t&) { return true; }
    virtual bool onring(lineevent_t&) { return true; }
    virtual bool onbusy(lineevent_t&) { return true; }
    virtual bool onsits(lineevent_t&) { return true; }
    virtual bool oncedrb(lineevent_t&) { return true; }
    virtual bool oncedrr(lineevent_t&) { return true; }
    virtual bool oncedre(lineevent_t&) { return true; }
    virtual bool ondtmfb(lineevent_t&) { return true; }
    virtual bool ondtmfr(lineevent_t&) { return true; }
    virtual bool ondtmfe(lineevent_t&) { return true; }
    virtual bool ondring(lineevent_t&) { return true; }
    virtual bool onfaxin(lineevent_t&) { return true; }
    virtual bool onfaxans(lineevent_t&) { return true; }
    virtual bool onsorbxa(lineevent_t&) { return true; }
    virtual bool onprehup(lineevent_t&) { return true; }
    virtual bool onpreeom(lineevent_t&) { return true; }
    virtual bool onlcintr(lineevent_t&) { return true; }
    virtual bool onlcpolr(lineevent_t&) { return true; }
    virtual bool onrxorun(lineevent_t&) { return true; }
    virtual bool ontxurun(lineevent_t&) { return true; }
    virtual bool ondatain(lineevent_t&) { return true; }
    virtual bool onlponhk(lineevent_t&) { return true; }
    virtual bool onxponhk(lineevent_t&) { return true; }
    virtual bool onxpoffhk(lineevent_t&) { return true; }
    virtual bool onlpoffhk(lineevent_t&) { return true; }
    virtual bool ondataans(lineevent_t&) { return true; }
    virtual bool onunknown(lineevent_t&) { return true; }
    virtual bool ondialtone(lineevent_t&) { return true; }
    virtual bool onringback(lineevent_t&) { return true; }

    virtual bool onmsgready(lineevent_t&) { return true; }
    virtual bool onmsgcmdbeg(lineevent_t& event) { return onmsgcmd(lcs_begin, event); }
    virtual bool onmsgcmdend(lineevent_t& event) { return onmsgcmd(lcs_end, event); }
    virtual bool onmsgrdfail(lineevent_t&) { return true; }
    virtual bool onmsgwrfail(lineevent_t&) { return true; }
    virtual bool onmsgpingok(lineevent_t& event);
    virtual bool onmsgsyncok(lineevent_t&) { return true; }
    virtual bool onmsgunkcmd(lineevent_t&) { return true; }
    virtual bool onmsgwedged(lineevent_t&) { return true; }
    virtual bool onmsgcmdfail(lineevent_t& event) { return onmsgcmd(lcs_fail, event); }
    virtual bool onmsgcmdsucc(lineevent_t& event) { return onmsgcmd(lcs_success, event); }
    virtual bool onmsgcmdcanc(lineevent_t& event) { return onmsgcmd(lcs_cancel, event); }
    virtual bool onmsgrlymodf(lineevent_t& event);
    virtual bool onmsghookswt(lineevent_t& event);
    virtual bool onmsgunwedged(lineevent_t&) { return true; }

    virtual bool onreqyesno(lineevent_t& event);

    virtual bool onbong(lineevent_t&) { return true; }
    virtual bool oncidcw(lineevent_t&) { return true; }
    virtual bool oncallw(lineevent_t&) { return true; }
    virtual bool ontmark(lineevent_t&) { return true; }
    virtual bool onpktctl(lineevent_t&) { return true; }
    virtual bool onbautdd(lineevent_t&) { return true; }
    virtual bool onedttdd(lineevent_t&) { return true; }
    virtual bool onbhlcvd(lineevent_t&) { return true; }
    virtual bool onstutdt(lineevent_t&) { return true; }
    virtual bool onreorder(lineevent_t&) { return true; }
    virtual bool onv21ch2f(lineevent_t&) { return true; }
    virtual bool oncastone(lineevent_t&) { return true; }
    virtual bool onlostdata(lineevent_t&) { return true; }

    virtual bool onmsgcmd(lcmdstate_t state, lineevent_t& event);

    virtual bool onrstreg(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onrstgain(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onrstconf(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onrstcodec(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onrstrelay(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onrstevmask(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onrstperiod(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onrstfeature(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onqryreg(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onqrygain(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onqryconf(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onqrycodec(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onqryrelay(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onqryevmask(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onqryperiod(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onqryfeature(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onping(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onsync(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onstop(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onplay(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onhold(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onunhold(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onrecord(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool oncopyin(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onselect(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onselswap(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onseldrop(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool oncopyout(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onsendtone(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onsendtones(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool ondropcall(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onpickcall(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onmakecall(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool ondialcall(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onflashcall(lcmdstate_t, lineevent_t&) { return true; }
    virtual bool onacceptcall(lcmdstate_t, lineevent_t&) { return true; }

protected:
    void setflags(xword_t mask, bool on) { m_flags = on ? m_flags | mask : m_flags & ~mask; }
    void setflagsonoff(xword_t on, xword_t off) { m_flags = (m_flags | on) & ~off; }

private:
    // Dispatches the next event, or idles when there is none; true when
    // the event matches the masks.
    bool loopstep(linedev_t& dev, xword_t classmask, xword_t codemask, lineevent_t& event);
    // Stores the handle under the device lock, when the caller can take it.
    void setdevicelocked(const linedev_p& device);

    xword_t m_flags = 0;
    xword_t m_relay = 0;
    string_t m_vendor;
    string_t m_firmware;
    string_t m_chipset;
    linedev_p m_device;
    mutable mutex_t m_devlock; // guards m_device against copydevice
};

} // namespace brm
