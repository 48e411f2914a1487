// adtthd: thread objects, over the thread services of the platform layer.
#include "brumel/base/adtthd.h"

#include <exception>

namespace brm {

namespace {

constexpr xword_t err_hot = 0x8000001C;
constexpr xword_t err_exit = 0x80000005;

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
        // Disarming comes first, so that the destructor does not leave a second time.
        m_armed = false;
        os_leavethread(m_thread, m_fake, m_ctx);
    }

private:
    const thread_t& m_thread;
    bool m_fake;
    thrheap_t*& m_ctx;
    bool m_armed = true;
};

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

// An exception escaping a destructor while another one unwinds would end the program, so the check
// gives way then.
thread_t::~thread_t() noexcept(false)
{
    // A copy holds the token of the thread that runs its source; only the
    // object that runs may not go.
    if (m_token.getowner() == this && !std::uncaught_exceptions())
        BRM_RAISE(err_hot);
}

bool thread_t::execute()
{
    if (isreal()) {
        // The owner test tells a running object from its copy: a copy's token names the source, so
        // execute on a real copy asks for a thread of its own. A hot real object gets past this
        // block only on its own thread, where it runs the procedure below.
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
    // shutdown runs only after doexecute has returned true. An exception from either finds the
    // unbinder still armed, and a fake object's token is nilled on the way out.
    const bool done = doexecute() && shutdown();
    unbinder.keep();
    return done;
}

bool thread_t::doexecute()
{
    // Read once, so that entering and leaving use the same answer even if the procedure changes
    // the flags.
    const bool isfk = isfake();
    if (!os_enterthread(*this, isfk, m_ctx))
        return false;
    leaver_s leaver(*this, isfk, m_ctx);
    // A normal return or code_end leaves the loop, even for a resilient thread, and code_rerun
    // goes round again even for one that is not. Any other exception goes round only if
    // resilient() is true; otherwise it is thrown on, and leaver's destructor undoes the
    // registration.
    for (;;) {
        try {
            threadproc();
            break;
        } catch (const error_t& e) {
            if (e.geterrcode() == code_end)
                break;
            if (e.geterrcode() != code_rerun && !resilient())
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
    // Reached with ending true only when noreturn() asked for the thread's end and os_exitthread
    // came back false. The raise waits until a fake token is nil, so that the object is cold when
    // the error leaves.
    if (ending)
        BRM_RAISE(err_exit);
    return true;
}

bool thread_t::join()
{
    // A thread waiting for its own end would never wake.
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
    // The language gives pointers to unrelated objects no dependable order, so the addresses are
    // compared as integers. The serial decides only between equal owners.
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
        // A result other than cur means the flags changed since they were read. The new value is
        // then worked out again from what was found, so the other thread's change is not lost.
        const xword_t found = m_flags.test(cur, on ? (cur | mask) : (cur & ~mask));
        if (found == cur)
            return;
        cur = found;
    }
}

void thread_t::setthreadf(xword_t on, xword_t off)
{
    for (xword_t cur = m_flags.echo();;) {
        // Clearing and setting go in as one exchange, so no reader sees a state between them. A
        // bit in both masks ends up set: from 1, with off 1 and on 3, the result is 3.
        const xword_t found = m_flags.test(cur, (cur & ~off) | on);
        if (found == cur)
            return;
        cur = found;
    }
}

} // namespace brm
