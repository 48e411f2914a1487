// ctiwav: wave audio in the line device's manner. wavedev_t is a pump that
// takes wave commands from a queue, carries each out through virtual
// operations and posts the results as events on a second queue; every
// command names the audio device it is for, so one thread serves every
// audio device of the machine. sounddev_t carries the commands out over the
// platform's wave devices (brumel/platform/oswav).
//
// Everything crosses between the callers and the device thread as
// variants. Types: xword 9, ucard 17, byte 6, hdl 13, variant 60, string
// 68, buffer 63; a number not marked otherwise is an xword.
//
// | variant          | elements in order                                     |
// |------------------|-------------------------------------------------------|
// | command (5)      | 0 command number (ucard); 1 code; 2 flags; 3 device    |
// |                  | (variant); 4 arguments (variant)                       |
// | device (3)       | 0 open handle (hdl); 1 device number; 2 kind           |
// | event (6)        | 0 code; 1 payload (variant); 2 command number (ucard); |
// |                  | 3 command flags; 4 command code; 5 class               |
// | position (2, 6)  | 0 kind; kinds 1, 2, 4, 5, 6: 1 value; kind 3 (SMPTE):  |
// |                  | 1 hour, 2 minute, 3 second, 4 frame, 5 frames per      |
// |                  | second (bytes)                                         |
// | capabilities     | 0 manufacturer; 1 product; 2 driver version; 3 support |
// | (8 or 6)         | bits; 4 device (variant); 5 name (string); inputs and  |
// |                  | outputs only: 6 channels, 7 formats                    |
// | format (8)       | 0 format kind; 1 channels; 2 channel positions         |
// |                  | (variant of xwords); 3 valid bits per sample; 4 bits   |
// |                  | per sample; 5 average bytes per second; 6 samples per  |
// |                  | second; 7 block alignment                              |
//
// The arguments of each command, by code: 1 ping [value]; 2 sync [tag,
// delay]; 3 open [flags, format]; 5 copyin [size]; 6 copyout [loops, data
// (buffer)]; 15 queryvol [selector]; 19 updatevol [selector, volume]; 20
// updaterate [rate]; 21 updatepitch [pitch]; the others none.
#pragma once

#include "brumel/core/adtbuf.h"
#include "brumel/text/adtdte.h"
#include "brumel/sync/adtmqu.h"
#include "brumel/sync/adtthd.h"
#include "brumel/containers/adttpl.h"
#include "brumel/containers/adtvnt.h"

#include <memory>
#include "brumel/platform/oswav.h"

#include <vector>

namespace brm {

namespace cti {
struct queues_t;
}

// The kind of an audio device.
enum wavetype_t : int32_t {
    wt_input = 0,
    wt_output = 1,
    wt_auxiliary = 2,
};

// Wave command codes; 11 and 12 are not used.
enum waveop_t : int32_t {
    wop_none = 0,
    wop_ping = 1,
    wop_sync = 2,
    wop_open = 3,
    wop_close = 4,
    wop_copyin = 5,
    wop_copyout = 6,
    wop_stopio = 7,
    wop_startio = 8,
    wop_resetio = 9,
    wop_breakio = 10,
    wop_querycap = 13,
    wop_querypos = 14,
    wop_queryvol = 15,
    wop_querydevices = 16,
    wop_queryrate = 17,
    wop_querypitch = 18,
    wop_updatevol = 19,
    wop_updaterate = 20,
    wop_updatepitch = 21,
    wop_last = wop_updatepitch,
};

// Event classes: every event of these devices is a message event.
enum waveevecl_t : int32_t {
    wec_message = 0,
};

// Message events.
enum wavemsgevent_t : int32_t {
    wme_ready = 1,
    wme_begun = 2,
    wme_ended = 3,
    wme_ping = 4,
    wme_sync = 5,
    wme_unsupported = 6,
    wme_failed = 7,
    wme_succeeded = 8,
    wme_cancelled = 9,
};

// Channel selectors of the volume commands.
constexpr xword_t wave_left = 4;
constexpr xword_t wave_right = 0x20;

// Flags of the open command.
constexpr xword_t wave_queryonly = 1;
constexpr xword_t wave_direct = 2;

// One event: code, payload, the command it belongs to (its device is not
// carried on the queue), class.
struct waveevent_t {
    xword_t code = 0;
    variant_t payload;
    wavecmdi_t command;
    waveevecl_t evclass = wec_message;

    waveevent_t() = default;
    waveevent_t(waveevecl_t cls, xword_t evcode, const wavecmdi_t& cmd, const variant_t& data)
        : code(evcode), payload(data), command(cmd), evclass(cls)
    {
    }
};

// The abstract wave device. Any thread may call the request methods,
// postcommand, fetchevent and the drains; wavedevcheck runs on the
// requesting thread. The command counter is the only field several
// threads change, under the lock; each queue has its own lock, and no post
// waits. Everything else belongs to the device thread.
class wavedev_t : public pump_t {
public:
    BRM_SELFDESC(tid_wavedev, override)

    static const wavedev_t& sample();

    wavedev_t();
    wavedev_t(xword_t stacksize, xword_t waveno);
    wavedev_t(const wavedev_t& other);
    wavedev_t& operator=(const wavedev_t& other);
    ~wavedev_t() noexcept(false) override;

    xword_t getwaveno() const { return getthreadno(); }
    bias_t comparewith(const wavedev_t& other) const { return thread_t::comparewith(other); }

    // The request methods; the reply's type picks the mode as for the line
    // device: bool (capability only), variant (the command, unposted),
    // ucard (the number of the posted command).
    bool ping(xword_t value, const lvalue_t& reply);
    bool sync(xword_t tag, xword_t delay, const lvalue_t& reply);
    // False, making no command, for a format without its variant.
    bool open(const waveid_t& device, xword_t flags, const waveformat_t& format, const lvalue_t& reply);
    bool close(const waveid_t& device, const lvalue_t& reply);
    bool copyin(const waveid_t& device, xword_t size, const lvalue_t& reply);
    bool copyout(const waveid_t& device, xword_t loops, const buffer_t& data, const lvalue_t& reply);
    bool stopio(const waveid_t& device, const lvalue_t& reply);
    bool startio(const waveid_t& device, const lvalue_t& reply);
    bool resetio(const waveid_t& device, const lvalue_t& reply);
    bool breakio(const waveid_t& device, const lvalue_t& reply);
    bool querycap(const waveid_t& device, const lvalue_t& reply);
    bool querypos(const waveid_t& device, const lvalue_t& reply);
    bool queryvol(const waveid_t& device, xword_t selector, const lvalue_t& reply);
    bool querydevices(wavetype_t kind, const lvalue_t& reply);
    bool queryrate(const waveid_t& device, const lvalue_t& reply);
    bool querypitch(const waveid_t& device, const lvalue_t& reply);
    bool updatevol(const waveid_t& device, xword_t selector, xword_t volume, const lvalue_t& reply);
    bool updaterate(const waveid_t& device, xword_t rate, const lvalue_t& reply);
    bool updatepitch(const waveid_t& device, xword_t pitch, const lvalue_t& reply);

    bool postcommand(const variant_t& command, ucard_t& number);
    bool fetchevent(waveevent_t& event, bool nowait);
    // Waits up to limit for an event to fetch; false at the limit.
    bool awaitevent(const period_t& limit);
    bool draincommands();
    bool drainevents();
    bool drainhints();

    // The record conversions. The readers answer false for an element of
    // another type; an unknown position or device kind raises 0x80000005.
    static bool vnt2pos(const variant_t& in, wavepos_t& pos);
    static bool pos2vnt(const wavepos_t& pos, variant_t& out);
    static bool vnt2cap(const variant_t& in, wavecap_t& caps);
    static bool cap2vnt(const wavecap_t& caps, variant_t& out);
    static bool vnt2fmt(const variant_t& in, waveformat_t& format);
    static bool fmt2vnt(const waveformat_t& format, variant_t& out);

    void threadproc() override;
    bool resilient() const override { return true; }
    // A stop or pause also wakes the idle wait of the device thread.
    bool awaitack(const period_t& limit) override;
    bool awaitack(bool nowait) override;

    virtual void wavedevtini() {}
    virtual bool wavedevinit() { return true; }
    virtual bool waveidleproc() { return true; }
    virtual bool wavedevcheck(waveop_t code, xword_t flags);
    virtual bool wavedevproc(const wavecmdi_t& command, const variant_t& args);
    // The wait of an idle pass, after the ready event: by default until a
    // command arrives.
    virtual bool wavewaitproc();

protected:
    ucard_t getnextcmdno();
    variant_t makecommand(waveop_t code, xword_t flags, const waveid_t& device, const variant_t& args);
    static variant_t makecommand(ucard_t number, waveop_t code, xword_t flags, const waveid_t& device,
                                 const variant_t& args);
    static ucard_t parsecommand(const variant_t& command, waveop_t& code, xword_t& flags, waveid_t& device,
                                variant_t& args);
    bool isvalid(const variant_t& command, ucard_t& number) const;
    bool makereply(waveop_t code, xword_t flags, const variant_t& args, const waveid_t& device,
                   const lvalue_t& reply);
    bool postcmdnochk(const variant_t& command);
    bool fetchcommand(variant_t& command, bool nowait);
    static waveevent_t makeevent(waveevecl_t cls, xword_t code, const wavecmdi_t& command);
    static waveevent_t makeevent(waveevecl_t cls, xword_t code, const wavecmdi_t& command, const variant_t& payload);
    bool postevent(const waveevent_t& event);
    bool fetchhint(waveevent_t& event, bool nowait);
    static bool vnt2dev(const variant_t& in, waveid_t& device);
    static bool dev2vnt(const waveid_t& device, variant_t& out);
    static bool vnt2eve(const variant_t& in, waveevent_t& event);
    static bool eve2vnt(const waveevent_t& event, variant_t& out);
    bool lockmutex();
    bool unlockmutex();
    // For the idle wait of a derived device.
    mqueue_t& getcommands();

private:
    void runloop();

    ucard_t m_counter = 0;
    std::unique_ptr<cti::queues_t> m_q; // the lock and the three queues
    xword_t m_backoff = 0; // device thread: the pause before the next run, ms
};

// The wave device over the platform's wave devices. The buffers it has
// queued stay pending, as records in its thread's private heap, until the
// platform is done with them; each pass of the loop looks at one of them
// and hands a finished buffer back in a succeeded event of the command
// that queued it. Pending records belong to the running thread: a copy of
// the device starts without any.
class sounddev_t : public wavedev_t {
public:
    BRM_SELFDESC(tid_sounddev, override)

    // Bit of the flags: the command loop ends after the current command.
    static constexpr xword_t quit = 1;

    // The pending buffers: the record of each with the device it was
    // queued on, and the one the next completion check looks at.
    struct soundinfo_t {
        struct pending_s {
            os_wavebuf_t* record = nullptr;
            waveid_t device;
        };
        std::vector<pending_s> pending;
        size_t position = 0;
        xword_t flags = 0;
        size_t misses = 0; // checks in a row that found the buffer still busy
    };

    static const sounddev_t& sample();

    sounddev_t() = default;
    sounddev_t(xword_t stacksize, xword_t waveno) : wavedev_t(stacksize, waveno) {}
    sounddev_t(const sounddev_t& other);
    sounddev_t& operator=(const sounddev_t& other);
    ~sounddev_t() noexcept(false) override = default;

    bias_t comparewith(const sounddev_t& other) const { return thread_t::comparewith(other); }

    void wavedevtini() override;
    bool waveidleproc() override;
    bool wavedevproc(const wavecmdi_t& command, const variant_t& args) override;
    // With buffers pending, waits a short while for a command before the
    // next completion check.
    bool wavewaitproc() override;

protected:
    bool getquit() const { return getflags(quit); }
    void setquit(bool on) { setflags(quit, on); }
    bool getflags(xword_t mask) const { return (m_info.flags & mask) != 0; }
    void setflags(xword_t mask, bool on) { m_info.flags = on ? m_info.flags | mask : m_info.flags & ~mask; }
    void setflagsonoff(xword_t on, xword_t off) { m_info.flags = (m_info.flags | on) & ~off; }
    xword_t getwordparam(xword_t index) const;
    buffer_t getbufparam(xword_t index) const;
    variant_t getvntparam(xword_t index) const;
    static void dosleep(xword_t ms);

    bool postfailure() { return postmsgevent(wme_failed); }
    bool postsuccess() { return postmsgevent(wme_succeeded); }
    bool postsuccess(const variant_t& payload) { return postmsgevent(wme_succeeded, payload); }
    bool postcancell() { return postmsgevent(wme_cancelled); }
    bool postmsgevent(xword_t code);
    bool postmsgevent(xword_t code, const variant_t& payload);
    bool postmsgevent(xword_t code, const wavecmdi_t& command);
    bool postmsgevent(xword_t code, const wavecmdi_t& command, const variant_t& payload);

    void dosync();
    void doping();
    void doquerypos();
    void doquerycap();
    void doqueryvol();
    void doqueryrate();
    void doquerydevs();
    void doquerypitch();
    void doupdatevol();
    void doupdaterate();
    void doupdatepitch();
    void doopen();
    void doclose();
    void dostopio();
    void dostartio();
    void doresetio();
    void dobreakio();
    void docopyin();
    void docopyout();
    void dounsupported();
    void enlist(os_wavebuf_t* record);
    void delist(size_t at);

private:
    // Takes back the oldest record of the device at the position when the
    // platform is done with it; answers whether it did, moving the position
    // on to the next record when it did not.
    bool collect(wavecmdi_t& command, buffer_t& buffer);
    // Posts succeeded, or failed, by the platform's answer.
    void postoutcome(bool ok);

    variant_t m_args;
    wavecmdi_t m_command;
    soundinfo_t m_info;
};

} // namespace brm
