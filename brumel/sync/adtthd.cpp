// adtthd: thread objects, over the thread services of the platform layer,
// and the controlled thread loops built on them.
#include "brumel/sync/adtthd.h"

#include "brumel/sync/adtdln.int.h"
#include "brumel/text/adtdte.h"

#include <algorithm>
#include <exception>

namespace brm {

namespace {

// Undoes a registration when the procedure leaves by an exception.
class leaver_s {
public:
    leaver_s(const thread_t& t, bool fake, thrheap_t*& ctx) : m_thread(t), m_fake(fake), m_ctx(ctx) {}
    ~leaver_s()
    {
        if (m_armed)
            os_leavethread(m_thread, m_fake, m_ctx);
    }
    leaver_s(const leaver_s&) = delete;
    leaver_s& operator=(const leaver_s&) = delete;
    void leave()
    {
        m_armed = false;
        os_leavethread(m_thread, m_fake, m_ctx);
    }

private:
    const thread_t& m_thread;
    bool m_fake;
    thrheap_t*& m_ctx;
    bool m_armed = true;
};

// How often, in milliseconds, a control waiting for its acknowledgement
// looks whether the loop's thread has ended.
constexpr ucard_t ackslice = 50;

// Nils a fake thread's token when an exception leaves its execute, so that
// the object does not stay hot.
class unbinder_s {
public:
    unbinder_s(const thread_t& t, thrtoken_t& token) : m_fake(t.isfake()), m_token(token) {}
    ~unbinder_s()
    {
        if (m_armed && m_fake)
            m_token.nilify();
    }
    unbinder_s(const unbinder_s&) = delete;
    unbinder_s& operator=(const unbinder_s&) = delete;
    void keep() { m_armed = false; }

private:
    bool m_fake;
    thrtoken_t& m_token;
    bool m_armed = true;
};

} // namespace

const thread_t& thread_t::sample()
{
    static const thread_t s;
    return s;
}

thread_t::thread_t() : m_flags(fake) {}

thread_t::thread_t(xword_t stacksize, xword_t threadno, bool isfake)
    : m_threadno(threadno), m_stacksize(stacksize), m_flags(isfake ? fake : 0)
{
}

thread_t::thread_t(const thread_t& other)
    : system_t(), m_ctx(other.m_ctx), m_token(other.m_token), m_threadno(other.m_threadno),
      m_stacksize(other.m_stacksize), m_flags(other.m_flags)
{
}

thread_t::thread_t(const thread_t& other, xword_t threadno, bool isfake)
    : system_t(), m_ctx(other.m_ctx), m_token(other.m_token), m_threadno(threadno),
      m_stacksize(other.m_stacksize), m_flags(isfake ? fake : 0)
{
}

thread_t& thread_t::operator=(const thread_t& other)
{
    if (this != &other) {
        m_ctx = other.m_ctx;
        m_token = other.m_token;
        m_threadno = other.m_threadno;
        m_stacksize = other.m_stacksize;
        m_flags = other.m_flags;
    }
    return *this;
}

thread_t::~thread_t() noexcept(false)
{
    // A copy holds the token of the thread that runs its source; only the
    // object that runs may not go.
    if (m_token.getowner() == this && !std::uncaught_exceptions())
        BRM_RAISE(err::state);
}

bool thread_t::execute()
{
    if (isreal()) {
        if (m_token.getowner() == this && !m_token.isnil()) {
            if (!iscurrent())
                return false;
        } else {
            return os_startthread(*this, m_token, m_stacksize);
        }
    } else if (!os_bindthread(*this, m_token)) {
        return false;
    }
    unbinder_s unbinder(*this, m_token);
    const bool done = doexecute() && shutdown();
    unbinder.keep();
    return done;
}

bool thread_t::doexecute()
{
    const bool isfk = isfake();
    if (!os_enterthread(*this, isfk, m_ctx))
        return false;
    leaver_s leaver(*this, isfk, m_ctx);
    for (;;) {
        try {
            threadproc();
            break;
        } catch (const error_t& e) {
            if (e.geterrcode() == err::endloop)
                break;
            if (e.geterrcode() != err::rerun && !resilient())
                throw;
        } catch (...) {
            if (!resilient())
                throw;
        }
    }
    leaver.leave();
    return true;
}

bool thread_t::shutdown()
{
    // A started thread's token is nilled by its start routine once the
    // thread's context is gone, so that a joiner finds it all ended.
    const bool ending = noreturn() && !os_exitthread(*this, m_token);
    if (isfake())
        m_token.nilify();
    if (ending)
        BRM_RAISE(err::failed);
    return true;
}

bool thread_t::join()
{
    if (iscurrent())
        return false;
    os_awaitthreadend(*this, m_token);
    return true;
}

bool thread_t::yield() { return iscurrent() && os_yieldthread(); }

bool thread_t::iscurrent() const
{
    return !m_token.isnil() && m_token.getserial() == os_getthreadserial();
}

xint_t thread_t::getpriority() const { return os_getthreadprio(*this, m_token); }

bool thread_t::setpriority(xint_t priority) { return os_setthreadprio(*this, m_token, priority); }

bias_t thread_t::comparewith(const thread_t& other) const
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(m_token.getowner());
    const uintptr_t b = reinterpret_cast<uintptr_t>(other.m_token.getowner());
    if (a != b)
        return bias_t(a < b ? cmp_lt : cmp_gt);
    const xword_t x = m_token.getserial();
    const xword_t y = other.m_token.getserial();
    return bias_t(x < y ? cmp_lt : x == y ? cmp_eq : cmp_gt);
}

bool thread_t::synchronize(bool nowait) { return os_lockthreadctx(m_ctx, nowait); }

bool thread_t::unsynchronize() { return os_unlockthreadctx(m_ctx); }

void thread_t::setthreadf(xword_t mask, bool on)
{
    for (xword_t cur = m_flags.echo();;) {
        const xword_t found = m_flags.test(cur, on ? (cur | mask) : (cur & ~mask));
        if (found == cur)
            return;
        cur = found;
    }
}

void thread_t::setthreadf(xword_t on, xword_t off)
{
    for (xword_t cur = m_flags.echo();;) {
        const xword_t found = m_flags.test(cur, (cur & ~off) | on);
        if (found == cur)
            return;
        cur = found;
    }
}

// ---- pump_t ----

const pump_t& pump_t::sample()
{
    static const pump_t s;
    return s;
}

pump_t::pump_t() = default;

pump_t::pump_t(const thread_t& other) : thread_t(other) {}

pump_t::pump_t(xword_t stacksize, xword_t threadno, bool isfake) : thread_t(stacksize, threadno, isfake) {}

// A pump with no thread reads as stopped, whatever the word last said.
static xword_t ctlview(xword_t word, bool hot) { return hot ? word : (word & ~(pump_t::started | pump_t::paused)) | pump_t::stopped; }

xword_t pump_t::getctlstate() const { return ctlview(m_state.echo(), ishot()); }

void pump_t::setctlstate(xword_t mask, bool on) { on ? setctlonoff(mask, 0) : setctlonoff(0, mask); }

// The loop's thread and a controller change the word at the same time (the
// loop's end marks it stopped while a kill clears its transition bits), so
// every change is a compare-and-swap over the word as it was read.
void pump_t::setctlonoff(xword_t on, xword_t off)
{
    xword_t seen = m_state.echo();
    for (;;) {
        const xword_t prior = m_state.test(seen, (ctlview(seen, ishot()) & ~off) | on);
        if (prior == seen)
            return;
        seen = prior;
    }
}

ctl_t pump_t::getstate() const
{
    const xword_t word = getctlstate();
    if (word & started)
        return ctl_start;
    if (word & paused)
        return ctl_pause;
    if (word & stopped)
        return ctl_stop;
    BRM_RAISE(err::failed);
}

void pump_t::chkhasstarted() const
{
    if (!hasstarted())
        BRM_RAISE(err::notopen);
}

void pump_t::chkhaspaused() const
{
    if (!haspaused())
        BRM_RAISE(err::notopen);
}

void pump_t::chkhasstopped() const
{
    if (!hasstopped())
        BRM_RAISE(err::notopen);
}

void pump_t::chknotstarted() const
{
    if (hasstarted())
        BRM_RAISE(err::state);
}

void pump_t::chknotpaused() const
{
    if (haspaused())
        BRM_RAISE(err::state);
}

void pump_t::chknotstopped() const
{
    if (hasstopped())
        BRM_RAISE(err::state);
}

bool pump_t::control(ctl_t code, bool nowait)
{
    if (iscurrent() || !m_control.awaitopen())
        return false;
    // An acknowledgement left open by an earlier pass (or by the loop's
    // previous thread) does not answer this call.
    m_ack.setclose();
    bool result = false;
    try {
        switch (code) {
        case ctl_kill:
            result = kill(nowait);
            onstopped(result, nowait);
            break;
        case ctl_wake:
            result = wake(nowait);
            onstarted(result, nowait);
            break;
        case ctl_stop:
            result = stop(nowait);
            onstopped(result, nowait);
            break;
        case ctl_start:
            result = start(nowait);
            onstarted(result, nowait);
            break;
        case ctl_pause:
            result = pause(nowait);
            onpaused(result, nowait);
            break;
        case ctl_resume:
            result = resume(nowait);
            onresumed(result, nowait);
            break;
        case ctl_restart:
            result = restart(nowait);
            break;
        }
    } catch (...) {
        setctlstate(transitions, false);
        m_control.setopen();
        throw;
    }
    setctlstate(transitions, false);
    m_control.setopen();
    return result;
}

// A thread that ends without answering (a loop whose set-up failed) leaves
// no one to answer: a control's wait looks in on the thread every slice
// rather than sitting out the whole limit. Each slice ends with a look at the
// answer itself, since a timed wait that the scheduler kept past its end gives
// up without one; once the thread has gone, that look is the answer.
template <typename Wait, typename Look>
static bool inslices(const thread_t& thread, const period_t& limit, Wait wait, Look look)
{
    const ucard_t end = dln::deadlineof(limit);
    for (;;) {
        const bool hot = thread.ishot();
        const ucard_t now = dln::uptime();
        const ucard_t left = end > now ? end - now : 0;
        if (hot && wait(period_t(double(std::min(left, ackslice)), iv_millisecond)))
            return true;
        if (look())
            return true;
        if (!hot || left <= ackslice)
            return false;
    }
}

bool pump_t::awaitack(const period_t& limit)
{
    // A loop quick enough to run and end before its controller came to wait
    // opened the gate on its way: that acknowledgement stands.
    return inslices(
        *this, limit, [this](const period_t& slice) { return m_ack.awaitopen(slice); },
        [this] { return m_ack.testopen() && m_ack.setclose(); });
}

bool pump_t::awaitack(bool nowait) { return nowait || awaitack(period_t(acktimeout, iv_millisecond)); }

bool pump_t::setpause(bool on)
{
    // Only a change can leave a loop acting on an old read; closing the gate
    // otherwise would drop an acknowledgement already given (a loop that
    // left on seeing the stopping bit, say).
    if (m_pause.testtrue() == on)
        return true;
    // Before the change: an acknowledgement given after it must stand (a
    // woken loop acknowledges once and goes on to its pass).
    m_ack.setclose();
    // After the close: a held loop that read the count before it answers
    // this pause again (loopstart).
    if (on)
        m_pauses.increment();
    return on ? m_pause.settrue() : m_pause.setfalse();
}

bool pump_t::awaitheld(bool on, bool nowait)
{
    return nowait ||
           inslices(
               *this, period_t(acktimeout, iv_millisecond),
               [&](const period_t& slice) { return on ? m_held.awaittrue(slice) : m_held.awaitfalse(slice); },
               [&] { return m_held.testtrue() == on; });
}

bool pump_t::start(bool nowait)
{
    if (haspaused() || !canstart())
        return false;
    setctlstate(starting, true);
    m_stop.setfalse();
    if ((ishot() || execute()) && awaitack(nowait)) {
        setctlonoff(started, paused | stopped);
        return true;
    }
    m_stop.settrue();
    return false;
}

bool pump_t::stop(bool nowait)
{
    if (haspaused() || !canstop())
        return false;
    // A loop that has already ended has nothing left to acknowledge.
    const bool ended = hasstopped();
    setctlstate(stopping, true);
    const bool asked = m_stop.settrue();
    if (!(asked && (ended || awaitack(nowait))) && !hasstopped())
        return false;
    setctlonoff(stopped, started | paused);
    return true;
}

bool pump_t::kill(bool nowait)
{
    if (!canstop())
        return false;
    const bool ended = hasstopped();
    setctlstate(stopping, true);
    const bool asked = m_stop.settrue() && setpause(false);
    if (!(asked && (ended || awaitack(nowait))) && !hasstopped())
        return false;
    setctlonoff(stopped, started | paused);
    return true;
}

bool pump_t::pause(bool nowait)
{
    if (hasstopped() || !canpause())
        return false;
    setctlstate(pausing, true);
    const bool asked = setpause(true);
    if (!(asked && awaitheld(true, nowait)) && !haspaused())
        return false;
    setctlonoff(paused, started | stopped);
    return true;
}

bool pump_t::resume(bool nowait)
{
    if (!haspaused() || !canresume())
        return false;
    const bool asked = setpause(false);
    if (!(asked && awaitheld(false, nowait)) && !hasstarted())
        return false;
    setctlonoff(started, paused | stopped);
    return true;
}

bool pump_t::wake(bool nowait)
{
    if (!(ishot() ? canresume() : canstart()))
        return false;
    setctlstate(starting, true);
    const bool asked = m_stop.setfalse() && setpause(false);
    const bool running = ishot() || execute();
    if (!(asked && running && awaitack(nowait)) && !hasstarted())
        return false;
    setctlonoff(started, paused | stopped);
    return true;
}

bool pump_t::restart(bool nowait)
{
    const bool stoppedok = stop(nowait);
    onstopped(stoppedok, nowait);
    if (!stoppedok)
        return false;
    // The stop is over: its transition must not read as a stop to the loop
    // that starts next.
    setctlstate(transitions, false);
    if (!join()) {
        onstarted(false, nowait);
        return false;
    }
    // The old loop's end acknowledges on its way out, after the stop may
    // have had its answer: that is no answer to the start that follows.
    m_ack.setclose();
    const bool startedok = start(nowait);
    onstarted(startedok, nowait);
    return startedok;
}

bool pump_t::loopstart()
{
    if (!iscurrent())
        return false;
    m_ack.setopen();
    if (m_stop.testtrue() || !dorest())
        return false;
    // A paused loop says it is held and sleeps until the pause is cleared.
    // It reads the pause once more after saying it has left: a pause set
    // while it was leaving, whose controller may have seen it still held,
    // holds it again before any pass.
    for (;;) {
        while (m_pause.testtrue()) {
            xword_t answered = m_pauses.echo();
            m_held.settrue();
            m_ack.setopen();
            // The pause read here may be one already resumed, and the loop
            // held again by the next before it came to wait: that pause's
            // control closed the answer given above, so the loop, still
            // held, gives it again.
            while (!m_pause.awaitfalse(period_t(double(ackslice), iv_millisecond)))
                if (m_pauses.echo() != answered && m_pause.testtrue()) {
                    answered = m_pauses.echo();
                    m_ack.setopen();
                }
        }
        m_held.setfalse();
        m_ack.setopen();
        if (!m_pause.testtrue())
            return !m_stop.testtrue();
    }
}

void pump_t::loopend()
{
    m_stop.settrue();
    setctlonoff(stopped, started | paused);
    // The end of the loop acknowledges a control under way: a loop may leave
    // on seeing the stopping bit without coming back to loopstart.
    m_ack.setopen();
}

bool pump_t::dorest()
{
    // The stop condition, not the state word: a loop that starts reaches
    // here before its starter has marked the word started.
    if (m_stop.testtrue())
        return false;
    if (haspaused() || !permitrest())
        return true;
    setctlstate(pausing, true);
    if (!m_pause.settrue())
        return false;
    setctlonoff(paused, started | stopped);
    return true;
}

} // namespace brm
