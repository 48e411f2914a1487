// adtthd: the framework's thread object thread_t and the controlled thread
// loop pump_t. A thread object either starts an operating-system thread of
// its own (real) or adopts the thread that calls it (fake), and runs its
// thread procedure there under a fixed restart policy. While it runs it is
// registered as the calling thread's current thread, which every lock of
// adtlck asks for first. A pump is a thread whose procedure is a loop that
// other threads start, stop, pause, resume, kill, wake and restart.
#pragma once

#include "brumel/sync/adtlck.h"
#include "brumel/platform/osthr.h"

namespace brm {

// A thread object. The token names the operating-system thread that runs
// it (nil while none does); any thread may read it and the flags, only the
// running thread sets and nils the token. The context is the private
// context of the thread that runs the procedure, set while it runs.
//
// The procedure's end codes: error err::rerun runs it again, err::endloop
// ends it normally; any other error ends the thread with that error unless
// resilient () answers true, which runs it again.
class thread_t : public system_t {
public:
    BRM_SELFDESC(tid_thread, virtual)

    static constexpr xword_t fake = 1; // the fake bit of the flags

    static const thread_t& sample();

    // Fake, stack size 0 (the system's default), number 0.
    thread_t();
    thread_t(xword_t stacksize, xword_t threadno, bool isfake);
    thread_t(const thread_t& other);
    // Takes other's context, token and stack size with its own number.
    thread_t(const thread_t& other, xword_t threadno, bool isfake);
    thread_t& operator=(const thread_t& other);
    // Raises 0x8000001C while the thread is hot.
    virtual ~thread_t() noexcept(false);

    // A real cold object starts a new operating-system thread (true once it
    // runs and is registered); a fake one runs its procedure on the calling
    // thread and answers when it has ended. False for a hot real object
    // called from another thread, or when no thread can be started.
    bool execute();
    // Sleeps until the thread is cold; false on the thread itself.
    bool join();
    bool yield();

    bool ishot() const { return !iscold(); }
    bool iscold() const { return m_token.isnil(); }
    bool isfake() const { return getthreadf(fake); }
    bool isreal() const { return !isfake(); }
    bool iscurrent() const;

    xint_t getpriority() const;
    bool setpriority(xint_t priority);
    xword_t getthreadno() const { return m_threadno; }
    xword_t getstacksize() const { return m_stacksize; }

    // Tokens: the owners, then the thread serials.
    bias_t comparewith(const thread_t& other) const;
    bool operator==(const thread_t& other) const { return comparewith(other).eq(); }
    bool operator!=(const thread_t& other) const { return comparewith(other).ne(); }

    static bool yieldcurrent() { return os_yieldthread(); }
    // The live thread object of the calling thread, null when none runs.
    static thread_t* getcurrent() { return os_getcurthread(); }
    // A new fake object, bound to the calling thread once it executes.
    static thread_t fakecurrent() { return thread_t(); }

    virtual void threadproc() {}
    // True ends the operating-system thread at the end of execute.
    virtual bool noreturn() const { return false; }
    // True runs the procedure again after an exception.
    virtual bool resilient() const { return false; }

protected:
    bool doexecute();
    bool shutdown();
    bool synchronize(bool nowait);
    bool unsynchronize();
    bool hasctx() const { return m_ctx != nullptr; }

    xword_t getthreadf() const { return m_flags.echo(); }
    bool getthreadf(xword_t mask) const { return (m_flags.echo() & mask) != 0; }
    void setthreadf(xword_t mask, bool on);
    void setthreadf(xword_t on, xword_t off);

private:
    thrheap_t* m_ctx = nullptr;
    thrtoken_t m_token;
    xword_t m_threadno = 0;
    xword_t m_stacksize = 0;
    atomval_t m_flags;
};

// The control codes of a pump.
enum ctl_t : int32_t {
    ctl_kill = 0,
    ctl_wake = 1,
    ctl_stop = 2,
    ctl_start = 3,
    ctl_pause = 4,
    ctl_resume = 5,
    ctl_restart = 6,
};

// A thread whose procedure is a loop driven from other threads through
// control, each call waiting (unless its no-wait flag is set) up to 10
// seconds for the loop's acknowledgement. The procedure of a derived pump
// does one pass of its work for as long as loopstart answers true, then
// calls loopend.
//
// The control gate lets one control call in at a time, and the transition
// bits of the state word belong to that caller; the loop opens the ack gate
// at every loopstart and at loopend (and, while paused, after every close
// of the gate: a pause or resume closes it after its change), and writes
// the state word only in
// loopend and dorest. Every write of the state word is one exchange of a
// value computed from a fresh getctlstate. A cold thread reads as stopped,
// and a stop or kill of a loop that has already ended answers at once.
class pump_t : public thread_t {
public:
    BRM_SELFDESC(tid_pump, override)

    // The bits of the state word.
    static constexpr xword_t started = 1;
    static constexpr xword_t paused = 2;
    static constexpr xword_t stopped = 4;
    static constexpr xword_t starting = 16;
    static constexpr xword_t pausing = 32;
    static constexpr xword_t stopping = 64;
    static constexpr xword_t transitions = 0xF0;
    // How long a control waits for the acknowledgement, in milliseconds.
    static constexpr xword_t acktimeout = 10000;

    static const pump_t& sample();

    pump_t();
    explicit pump_t(const thread_t& other);
    pump_t(xword_t stacksize, xword_t threadno, bool isfake);
    pump_t(const pump_t& other) = default;
    pump_t& operator=(const pump_t& other) = default;
    ~pump_t() noexcept(false) override = default;

    // Drives the loop; false from the pump's own thread, for a code above 6
    // and when the operation is refused or not acknowledged in time.
    bool control(ctl_t code, bool nowait);

    xword_t getctlstate() const;
    bool hasstarted() const { return (getctlstate() & started) != 0; }
    bool haspaused() const { return (getctlstate() & paused) != 0; }
    bool hasstopped() const { return (getctlstate() & stopped) != 0; }
    bool isstarting() const { return (getctlstate() & starting) != 0; }
    bool ispausing() const { return (getctlstate() & pausing) != 0; }
    bool isstopping() const { return (getctlstate() & stopping) != 0; }
    bool isbreaking() const { return (getctlstate() & (pausing | stopping)) != 0; }
    bool hasbroken() const { return (getctlstate() & (paused | stopped)) != 0; }
    // ctl_start, ctl_pause or ctl_stop by the state bits; 0x80000005 when
    // none is set.
    ctl_t getstate() const;
    // 0x80000015 when the bit is clear.
    void chkhasstarted() const;
    void chkhaspaused() const;
    void chkhasstopped() const;
    // 0x8000001C when the bit is set.
    void chknotstarted() const;
    void chknotpaused() const;
    void chknotstopped() const;

    virtual bool kill(bool nowait);
    virtual bool wake(bool nowait);
    virtual bool stop(bool nowait);
    virtual bool start(bool nowait);
    virtual bool pause(bool nowait);
    virtual bool resume(bool nowait);
    virtual bool restart(bool nowait);
    virtual bool awaitack(const period_t& limit);
    virtual bool awaitack(bool nowait);
    virtual bool canstop() { return true; }
    virtual bool canstart() { return true; }
    virtual bool canpause() { return true; }
    virtual bool canresume() { return true; }
    virtual void onpaused(bool, bool) {}
    virtual void onstopped(bool, bool) {}
    virtual void onstarted(bool, bool) {}
    virtual void onresumed(bool, bool) {}
    // One rest between passes; the base pauses the loop itself when
    // permitrest allows it.
    virtual bool dorest();
    virtual bool permitrest() { return false; }

protected:
    // On the pump's own thread only: acknowledges any control under way,
    // then answers false when the loop is to end, after waiting while it is
    // paused.
    bool loopstart();
    void loopend();

    void setctlstate(xword_t mask, bool on);
    void setctlonoff(xword_t on, xword_t off);

private:
    // Closes the ack gate, then sets or clears the pause.
    bool setpause(bool on);
    // Waits until the loop is held in its pause (on) or has left it (off).
    bool awaitheld(bool on, bool nowait);

    gate_t m_ack{false, false};
    gate_t m_control{false, true};
    cond_t m_stop{false, true};
    cond_t m_pause{false, false};
    // True while the loop sits in its pause: what a pause or resume waits
    // on, since the ack gate is shared with every other control.
    cond_t m_held{false, false};
    // The pauses asked so far: a loop held since before the latest one
    // answers it again (loopstart).
    atomval_t m_pauses{0};
    atomval_t m_state{stopped};
};

} // namespace brm
