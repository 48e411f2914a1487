// phone: the phone client thread of one user (phoneclient_t, type 3026).
// The user object owns one and reaches it from the session thread; the
// thread itself places the call the owner posted and then keeps the phone
// line controller stepping until the owner stops it, and on the way out
// drops the call and stops the phone. It owns a phone client
// (libdialer/phocli.h), which always runs its controller locally here.
//
// The call command the owner posts, a variant:
//
// | index | type     | meaning                                          |
// |-------|----------|--------------------------------------------------|
// | 0     | xword_t  | line operation: 22 make a call, 36 dial digits   |
// | 1     | string_t | the number or the digits                         |
// | 2     | xword_t  | a numeric argument (the owner passes 10)         |
//
// The sound variant sent for a sound form ("codec" ... "loopcount" are the
// form's fields read as numbers):
//
// | index | type     | meaning                                          |
// |-------|----------|--------------------------------------------------|
// | 0     | string_t | record: the file name in the sound folder        |
// |       | buffer_t | play, hold: the whole file (hold: may be empty)  |
// | 1-7   | xword_t  | "codec", "bitrate", "compre", "sense", "sds",    |
// |       |          | "sdi", "loopcount"                               |
//
// Stop sound: [bool1 the caller's flag, int4 10]; flash: [xword value];
// gain: [xword index, xword value, bool1 flag].
//
// Bits of the flag word (bits 1 to 16 form one group, cleared together):
//
// | bit | meaning                               | set by      |
// |-----|---------------------------------------|-------------|
// | 1   | a call is in progress                 | postcommand |
// | 2   | the last sound request named no sound | startsound  |
// | 4   | recording was started                 | startsound  |
// | 8   | playing was started                   | startsound  |
// | 16  | playing on hold was started           | startsound  |
//
// postcommand clears them all before it sets bit 1, and the loop's end
// clears them all; a sound bit stays set until then, stopsound included.
//
// A sound file is named by one component and lives in the sound folder,
// the recordings folder of the phone library (libdialer/pholin.h,
// recfolder); it is opened through that folder without following links.
// Any other name, or a link, counts as a missing file.
//
// Threads: the session thread calls every operation but the loop; the
// phone client thread runs the loop. The mutex serialises every use of the
// controller: the loop's strokes and its drop and stop at the end, and the
// post, sound, flash and gain operations. The loop waits for a line event
// outside the mutex (the controller's waitevent, the one call allowed
// beside the owner's), at most the "stepwait" of entry "ldev", so a stop is
// seen and the mutex is free within that bound. The end of a call drops
// it and lets the device run the drop (at most dropwait) before the phone
// stops. The forwarders take the mutex too, since a stroke changes what
// they read; without it they answer as the phone client does on failure
// (false, an all-zero volume, an empty name or state). Every change of the
// flag word is one atomic read-modify-write.
//
// The device scan of a settings change runs on this thread too, never on
// the session's: setenv gives the line up and sets the dialing rules at
// once, starts the thread on the scan and waits for it a moment at most.
// While the scan runs (bit 32), the session thread is answered from a
// controller of its own that holds the same rules and no line ("NO LINE",
// no supported modem, so no call); a settings change meanwhile is queued
// and scanned for when the running scan ends. The queued form is guarded
// by a second lock, never held together with the first.
//
// The one modem of the process goes to the session that wants it: a
// client without a line looks for it again when its user asks for a call
// (seekline), and a scan that finds none asks the other clients of the
// process to give theirs up. While another client holds a port, a call
// asks the holders first and probes only the port one of them gives up
// (a holder that keeps its port keeps it, and nothing is probed); the
// call waits callwait at most for that probe, or for a scan under way. A
// client gives it up only while it has no call posted or running, no scan,
// and its owner's idle test says the session has had no request for
// "yieldidle" seconds of entry "ldev" (defyieldidle by default); it takes
// it back at its own next call when it is free. A client whose call runs
// keeps it, but when its owner has had no request for that long (a browser
// showing a call asks now and then, so its browser is gone) the owner is
// told, and ends: the call's end is logged and the line goes free for the
// asker's next call. The process's list of clients has a lock of its own,
// taken before a client's mutex (only tried: a busy client keeps its line)
// and never while one is held.
#pragma once

#include "brumel/containers/adtvnt.h"
#include "brumel/sync/adtlck.h"
#include "brumel/sync/adtthd.h"
#include "brumel/text/adtsid.h"
#include "brumel/web/netcgi.h"
#include "libdialer/phocli.h"
#include "libdialer/pholin.h"

#include <algorithm>
#include <functional>

namespace brm {
class callback_t;
class config_t;
} // namespace brm

namespace tolvane {

using brm::string_t;
using brm::xword_t;

class phoneclient_t : public brm::pump_t {
public:
    BRM_SELFDESC(brm::tid_phoneclient, override)

    // The bits of the flag word.
    static constexpr xword_t f_call = 1;
    static constexpr xword_t f_nosound = 2;
    static constexpr xword_t f_record = 4;
    static constexpr xword_t f_play = 8;
    static constexpr xword_t f_hold = 16;
    static constexpr xword_t f_group = 31;
    // A device scan runs on the thread (outside the group).
    static constexpr xword_t f_scan = 32;
    // The most a settings change waits for its scan before it answers with
    // what is known, in milliseconds: a free modem that answers at once is
    // shown, a port slow to answer is not waited on.
    static constexpr xword_t scanmoment = 300;
    // The longest wait for a line event per step, in milliseconds, unless
    // item "stepwait" of entry "ldev" sets another.
    static constexpr xword_t defstepwait = 200;
    // How long the end of a call waits for the device to run the drop,
    // in milliseconds.
    static constexpr xword_t dropwait = 10000;
    // The seconds without a request after which a session with the line
    // and no call gives it to another session that asks, unless item
    // "yieldidle" of entry "ldev" sets another.
    static constexpr xword_t defyieldidle = 300;
    // The least "yieldidle" taken, in seconds: a browser showing a call
    // asks at least a second apart, three times within the bound.
    static constexpr xword_t minyieldidle = 3;
    // The most a call asked for without a line waits for the port given
    // up, or for the scan under way, in milliseconds: a modem's probe.
    static constexpr xword_t callwait = 8000;
    // Another wait for the tests, whose scans may be made to outlast it; 0
    // restores callwait.
    static void setcallwait(xword_t ms);
    // Whether the owner's session has had no request for the period.
    using idletest_t = std::function<bool(const brm::period_t&)>;
    // Tells the owner that the line is asked for while its call runs and it
    // has had no request for the period (see above).
    using yieldask_t = std::function<void()>;

    static const phoneclient_t& sample();

    // A thread of its own, of the default stack size, not started; one of
    // the process's clients.
    phoneclient_t();
    // Copies every member after the pump but the owner's idle test and ask,
    // which are its session's alone.
    phoneclient_t(const phoneclient_t& other);
    phoneclient_t& operator=(const phoneclient_t& other);
    // The owner stops and joins the thread first.
    ~phoneclient_t() noexcept(false) override;

    bool getrundemo();
    bool hassupdev();
    bool islocalno(const string_t& number);
    dialer::telvol_t getvolume();
    string_t getdevname();
    // The dialing rules at once; with scan, the line looked for on the
    // thread (see above).
    bool setenv(const brm::cgienv_t& form, const dirdb::lcadata_t& lca, bool scan);
    bool isscanning() const { return (m_flags.echo() & f_scan) != 0; }
    // Without a line, the line looked for again on the settings of the
    // last scan asked for (see above), callwait at most; whether it was
    // found. False at once with a line, or when no scan was ever asked.
    bool seekline();
    // No line here, none looked for, and another client holds one.
    bool isheldelsewhere();
    // The owner's idle test and its ask to end; none: the line is never
    // given up.
    void setidletest(const idletest_t& test, const yieldask_t& ask);
    bool doxform(string_t& number, bool keepplus);
    bool stopphone();
    // Powers the phone client up with the configuration and reads the step
    // wait; true whatever the phone client answers.
    bool powerup(const brm::config_t& cfg);
    bool powerdown();

    // The caller's NPA and NXX joined, and the exchange's information text.
    brm::strstr_t getstate();
    // The demo numbers: text split at every ";", empty pieces kept; an
    // empty text gives none.
    void setdevinfo(xword_t count, const string_t& text);
    void settimebias(double days) { m_timebias = days; }
    double gettimebias() const { return m_timebias; }
    // The owner's callback object; null detaches it.
    void setcallback(brm::callback_t* owner) { m_owner = owner; }
    xword_t getflags() const { return m_flags.echo(); }
    xword_t getstepwait() const { return m_stepwait; }
    // The seconds of "yieldidle" in force.
    xword_t getyieldidle() const { return m_yieldidle; }
    // How often a browser showing a call asks for the line's data, in
    // milliseconds: three times within the bound, once a minute at most.
    xword_t getcallbeat() const { return std::clamp<xword_t>(m_yieldidle * 1000 / 3, 1000, 60000); }

    bool setgain(xword_t index, xword_t value, bool flag);
    // Stores the call command for the next start; always true.
    bool postcommand(const brm::variant_t& command);
    bool startsound(const brm::cgienv_t& form);
    bool stopsound(bool flag);
    bool flashcall(xword_t value);

    // One call: the command, then the line's events until the owner stops.
    void threadproc() override;
    bool noreturn() const override { return false; }
    bool resilient() const override { return true; }

private:
    // f of the controller the session thread is answered from: the rules'
    // own while a scan runs, else the phone client's under the mutex.
    template <class R, class F>
    R known(R fail, F f);
    // The scan of the settings on the thread, queued behind one under way;
    // with asks, the holders asked first (see above).
    bool startscan(const brm::cgienv_t& form, const dirdb::lcadata_t& lca, bool asks);
    // The scans asked for, one after another, until none is queued.
    void scanloop();
    // The port some other client of the process gave up for asker; none:
    // nodevice.
    static xword_t askidle(const phoneclient_t* asker);
    // The line given up, the rules kept, when nothing keeps it (see above):
    // the port it held, else nodevice.
    xword_t giveup();
    // Runs f under the mutex, which it releases also when f raises; fail
    // when the mutex cannot be had.
    template <class R, class F>
    R locked(R fail, F f);
    // The same under the lock of the queued scan.
    template <class F>
    bool scanlocked(F f);
    // The same for a bool, an error of f counting as false.
    template <class F>
    bool quietly(F f);
    // Clears the bits of off, then sets those of on, in one exchange.
    void changeflags(xword_t on, xword_t off);
    // Under the mutex, an operation of a call: f when a supported modem
    // was found and, with running, the thread runs; false otherwise.
    template <class F>
    bool operate(bool running, F f);
    // The command first, then one stroke without waiting.
    bool step(bool& pending);
    bool sendcommand(bool& pending);
    // Sends the sound request of the form, of kind (its flag bit).
    bool soundcommand(const brm::cgienv_t& form, xword_t kind);
    // Strokes the line until the device has run every command posted, at
    // most dropwait: a stop of the phone before would cut the drop short.
    void settle();
    // The loop's end: the call dropped under the mutex and let run, the
    // flags cleared, the pump marked ended, the phone stopped.
    void endloop();

    brm::mutex_t m_mutex;
    brm::atomval_t m_flags;
    brm::variant_t m_command;
    brm::callback_t* m_owner = nullptr;
    dialer::rphclient_t m_phone;
    double m_timebias = 0;
    xword_t m_stepwait = defstepwait;
    // The rules as last set, without a line; the session thread's alone.
    dialer::pholin_t m_rules;
    // The scan asked for: its settings, and whether one is queued behind
    // the running scan; and whether the scan loop still takes requests.
    brm::mutex_t m_scanlock;
    brm::cgienv_t m_scanform;
    dirdb::lcadata_t m_scanlca;
    bool m_scanqueued = false;
    bool m_scanasks = false;
    bool m_scanloop = false;
    // True while no scan runs.
    brm::cond_t m_scandone{false, true};
    xword_t m_yieldidle = defyieldidle;
    // The settings of the last scan asked for, whether one was, and the
    // owner's idle test: written under the mutex, by the session thread.
    brm::cgienv_t m_seekform;
    dirdb::lcadata_t m_seeklca;
    bool m_sought = false;
    idletest_t m_idletest;
    yieldask_t m_yieldask;
};

} // namespace tolvane
