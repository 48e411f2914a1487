// osthr: serial numbers, wake events and threads on Linux (a process-wide
// atomic counter; a mutex and condition variable, which are POSIX ones
// here; POSIX threads, with each thread's context in a thread-local slot).
#include "brumel/platform/osthr.h"

#include "brumel/containers/adthea.h"
#include "brumel/sync/adtlck.h"
#include "brumel/sync/adtthd.h"
#include "brumel/platform/osclock.h"
#include "brumel/platform/osrun.h"
#include "brumel/platform/osenv.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace brm {

namespace {

constexpr xword_t serial_free = 0;
constexpr xword_t serial_trashed = 0xFFFFFFFFu;
// One hour, in milliseconds.
constexpr ucard_t longest_slice = 3600000;

} // namespace

xword_t os_newserial()
{
    static std::atomic<xword_t> next{1};
    for (;;) {
        const xword_t s = next.fetch_add(1, std::memory_order_relaxed);
        if (s != serial_free && s != serial_trashed)
            return s;
    }
}

xword_t os_getthreadserial()
{
    thread_local const xword_t mine = os_newserial();
    return mine;
}

xword_t wakeevent_t::getgeneration()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_generation;
}

void wakeevent_t::signal()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_generation;
    }
    m_wake.notify_all();
}

void wakeevent_t::await(xword_t seen)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wake.wait(lock, [&] { return m_generation != seen; });
}

bool wakeevent_t::await(xword_t seen, ucard_t deadline)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_generation != seen)
            return true;
        ucard_t now = 0;
        os_getuptime(now);
        if (now >= deadline)
            return false;
        // The uptime clock counts through suspend and the condition's clock
        // may not, so the remaining time is measured afresh after each wake;
        // a far deadline is waited for in slices the condition's clock can
        // hold without overflow.
        m_wake.wait_for(lock, std::chrono::milliseconds(std::min(deadline - now, longest_slice)));
    }
}

xword_t os_getprocessid() { return xword_t(os_getpid()); }

bool os_yieldthread()
{
    ::sched_yield();
    return true;
}

thrtoken_t& thrtoken_t::operator=(const thrtoken_t& other)
{
    if (this != &other) {
        m_serial.store(other.m_serial.load());
        m_kernelid.store(other.m_kernelid.load());
        m_owner.store(other.m_owner.load());
    }
    return *this;
}

void thrtoken_t::bindcurrent(const thread_t* owner)
{
    m_serial.store(os_getthreadserial());
    m_kernelid.store(int32_t(::syscall(SYS_gettid)));
    m_owner.store(owner);
}

// The owner goes last: a joiner that sees it nil may free the token at
// once, so the ending thread must not touch the token after that store.
void thrtoken_t::nilify()
{
    m_serial.store(0);
    m_kernelid.store(0);
    m_owner.store(nullptr);
}

// One registration of a thread object on a thread.
struct thrrecord_s {
    static constexpr xword_t live = 2;

    xword_t flags = 0;
    xword_t nesting = 1; // how often a fake object registered itself in a row
    thread_t* thread = nullptr;
    thrrecord_s* next = nullptr; // the older record
};

class thrheap_t {
public:
    // The bytes of a context's area: its private heap.
    static constexpr xword_t areasize = 0x100000;

    // A new context laid inside its own area; null when the area or its
    // heap cannot be made.
    static thrheap_t* make()
    {
        heap_t area;
        if (!area.reserve(areasize, false, true) || !area.initheader(areasize))
            return nullptr;
        void* const where = area.cloak(sizeof(thrheap_t));
        if (!where)
            return nullptr;
        thrheap_t* const ctx = new (where) thrheap_t;
        ctx->m_heap.swap(area);
        return ctx;
    }
    // Ends the context; its records and the object itself go with its area.
    static void unmake(thrheap_t* ctx)
    {
        if (!ctx)
            return;
        heap_t area;
        area.swap(ctx->m_heap);
        ctx->~thrheap_t();
    }

    thrheap_t(const thrheap_t&) = delete;
    thrheap_t& operator=(const thrheap_t&) = delete;

    thrrecord_s* gethead() const { return m_head; }
    // False when the heap has no room for the record.
    bool push(thread_t* t)
    {
        void* const where = m_heap.allocate(sizeof(thrrecord_s));
        if (!where)
            return false;
        m_head = new (where) thrrecord_s{0, 1, t, m_head};
        return true;
    }
    void pop()
    {
        void* r = m_head;
        m_head = m_head->next;
        m_heap.deallocate(r);
    }

    heap_t m_heap;
    guard_t m_guard;
    // How many fake registrations are stacked on the thread.
    xword_t m_fakes = 0;
    // Set on a thread that the framework started.
    bool m_started = false;

    static std::atomic<xword_t> s_count;

private:
    thrheap_t() { s_count.fetch_add(1); }
    ~thrheap_t() { s_count.fetch_sub(1); }

    thrrecord_s* m_head = nullptr;
};

std::atomic<xword_t> thrheap_t::s_count{0};

namespace {

// The calling thread's context, freed when the thread ends if nothing freed
// it before.
struct ctxslot_s {
    thrheap_t* ctx = nullptr;
    ~ctxslot_s() { release(); }
    void release()
    {
        thrheap_t::unmake(ctx);
        ctx = nullptr;
    }
};

thread_local ctxslot_s t_slot;

thrheap_t* makectx()
{
    if (!t_slot.ctx)
        t_slot.ctx = thrheap_t::make();
    return t_slot.ctx;
}

// The wake events on which joiners sleep until a thread object's thread
// ends, shared by the objects whose addresses fall in one stripe; made once
// and never destroyed, so that an ending thread may signal after its object
// is gone.
wakeevent_t& endpark(const thread_t* t)
{
    constexpr uintptr_t stripes = 16;
    static wakeevent_t* const parks = new wakeevent_t[stripes];
    return parks[(reinterpret_cast<uintptr_t>(t) >> 4) % stripes];
}

// Thrown by os_exitthread to the start routine, so that the thread ends
// with every frame unwound; nothing else catches it.
struct threadexit_s {};

// What the starting thread hands the new one; it lives on the starter's
// stack until the promise is kept.
struct startrec_s {
    thread_t* thread = nullptr;
    thrtoken_t* token = nullptr;
    std::promise<bool> started;
};

// What os_atthreadend asked of the calling thread: plain pointers, so that
// they need no ending of their own.
struct atend_s {
    static constexpr size_t most = 8;
    void (*fns[most])() = {};
    size_t count = 0;
    bool framework = false;
};
thread_local atend_s t_atend;

// Frees the context, nils the token and wakes the joiners, however the
// start routine leaves; what the thread asked to run at its end runs first.
class finisher_s {
public:
    finisher_s(const thread_t* t, thrtoken_t& token) : m_thread(t), m_token(token) { t_atend.framework = true; }
    ~finisher_s()
    {
        while (t_atend.count > 0) {
            try {
                t_atend.fns[--t_atend.count]();
            } catch (...) {
                // Nothing is left to hear of it at a thread's end.
            }
        }
        t_slot.release();
        m_token.nilify();
        endpark(m_thread).signal();
    }
    finisher_s(const finisher_s&) = delete;
    finisher_s& operator=(const finisher_s&) = delete;

private:
    const thread_t* m_thread;
    thrtoken_t& m_token;
};

void* threadstart(void* arg)
{
    startrec_s* const rec = static_cast<startrec_s*>(arg);
    thread_t* const t = rec->thread;
    thrtoken_t& token = *rec->token;
    const finisher_s finisher(t, token);
    bool made = false;
    try {
        thrheap_t* const ctx = makectx();
        made = ctx && ctx->push(t);
        if (made) {
            ctx->m_started = true;
            token.bindcurrent(t);
        }
    } catch (...) {
        made = false;
    }
    if (!made) {
        rec->started.set_value(false);
        return nullptr;
    }
    rec->started.set_value(true); // rec is gone from here on
    try {
        t->execute();
    } catch (const threadexit_s&) {
        // Ended through os_exitthread.
    } catch (...) {
        // Nothing waits for what a framework-started thread raises: the
        // thread ends as if its procedure had.
    }
    return nullptr;
}

} // namespace

bool os_startthread(thread_t& t, thrtoken_t& token, xword_t stacksize)
{
    startrec_s rec;
    rec.thread = &t;
    rec.token = &token;
    std::future<bool> started = rec.started.get_future();
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0)
        return false;
    bool ok = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0;
    if (ok && stacksize != 0)
        ok = ::pthread_attr_setstacksize(&attr, std::max<size_t>(stacksize, PTHREAD_STACK_MIN)) == 0;
    pthread_t id;
    {
        const detail::sigshield_t shield;
        ok = ok && ::pthread_create(&id, &attr, threadstart, &rec) == 0;
    }
    ::pthread_attr_destroy(&attr);
    return ok && started.get();
}

bool os_bindthread(const thread_t& t, thrtoken_t& token)
{
    token.bindcurrent(&t);
    return true;
}

bool os_enterthread(thread_t& t, bool fake, thrheap_t*& ctx)
{
    thrheap_t* const c = makectx();
    if (!c)
        return false;
    if (fake) {
        thrrecord_s* const head = c->gethead();
        if (head && head->thread == &t && (head->flags & thrrecord_s::live) != 0) {
            ++head->nesting;
        } else if (!c->push(&t)) {
            if (c->m_fakes == 0 && !c->m_started)
                t_slot.release();
            return false;
        }
        ++c->m_fakes;
    }
    thrrecord_s* const head = c->gethead();
    if (!head)
        return false;
    head->flags |= thrrecord_s::live;
    ctx = c;
    return true;
}

bool os_leavethread(const thread_t& t, bool fake, thrheap_t*& ctx)
{
    ctx = nullptr;
    thrheap_t* const c = t_slot.ctx;
    if (!c)
        return false;
    thrrecord_s* const head = c->gethead();
    if (!head || head->thread != &t)
        return false;
    if (!fake) {
        head->flags &= ~thrrecord_s::live;
        return true;
    }
    if (--head->nesting == 0)
        c->pop();
    if (--c->m_fakes == 0 && !c->m_started)
        t_slot.release();
    return true;
}

bool os_lockthreadctx(thrheap_t* ctx, bool nowait)
{
    if (!ctx)
        return false;
    return nowait ? ctx->m_guard.tryup() : ctx->m_guard.awaitup();
}

bool os_unlockthreadctx(thrheap_t* ctx) { return ctx && ctx->m_guard.down(); }

thread_t* os_getcurthread()
{
    const thrheap_t* const c = t_slot.ctx;
    const thrrecord_s* const head = c ? c->gethead() : nullptr;
    return head && (head->flags & thrrecord_s::live) != 0 ? head->thread : nullptr;
}

heap_t* os_getthreadheap()
{
    thrheap_t* const c = t_slot.ctx;
    const thrrecord_s* const head = c ? c->gethead() : nullptr;
    return head && (head->flags & thrrecord_s::live) != 0 ? &c->m_heap : nullptr;
}

bool os_exitthread(const thread_t& t, const thrtoken_t& token)
{
    if (token.getowner() != &t || token.getserial() != os_getthreadserial() || !t_slot.ctx || !t_slot.ctx->m_started)
        return false;
    throw threadexit_s();
}

xint_t os_getthreadprio(const thread_t& t, const thrtoken_t& token)
{
    // A kernel id of 0 would name the calling thread: the thread is ending.
    const int32_t kid = token.getowner() == &t ? token.getkernelid() : 0;
    if (kid == 0)
        return 0;
    errno = 0;
    const int p = ::getpriority(PRIO_PROCESS, id_t(kid));
    return errno == 0 ? xint_t(p) : 0;
}

bool os_setthreadprio(const thread_t& t, const thrtoken_t& token, xint_t priority)
{
    const int32_t kid = token.getowner() == &t ? token.getkernelid() : 0;
    return kid != 0 && ::setpriority(PRIO_PROCESS, id_t(kid), priority) == 0;
}

bool os_atthreadend(void (*fn)())
{
    if (!fn || !t_atend.framework || t_atend.count >= atend_s::most)
        return false;
    t_atend.fns[t_atend.count++] = fn;
    return true;
}

void os_awaitthreadend(const thread_t& t, const thrtoken_t& token)
{
    wakeevent_t& park = endpark(&t);
    for (;;) {
        const xword_t seen = park.getgeneration();
        if (token.isnil())
            return;
        park.await(seen);
    }
}

namespace detail {

xword_t os_countthreadctx() { return thrheap_t::s_count.load(); }

} // namespace detail

} // namespace brm
