// osrun: the library entry, the load checks, the platform root, the
// catalogue and the signal queue hung from it, and the self-pipe that turns
// signals into the queue's events.
#include "brumel/platform/osrun.h"

#include "brumel/containers/adtcat.h"
#include "brumel/io/adtcin.h"
#include "brumel/containers/adtstk.h"
#include "brumel/containers/adttpl.h"
#include "brumel/platform/osclock.h"
#include "brumel/platform/osmem.h"
#include "brumel/platform/osthr.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace brm {

namespace {

// A queue that holds more than queuehigh events drops queuedrop of them
// before the next one is appended.
constexpr size_t queuehigh = 100;
constexpr size_t queuedrop = 50;

// The signals that stand for console control events, and their codes.
struct sigmap_s {
    int signo;
    xword_t code;
};
constexpr sigmap_s sigmap[] = {{SIGHUP, 1}, {SIGINT, 2}, {SIGQUIT, 3}, {SIGTERM, 5}};
constexpr size_t sigcount = sizeof sigmap / sizeof sigmap[0];

// The byte that tells the reader thread to end; no signal has number 0.
constexpr unsigned char stopbyte = 0;

std::atomic<ucard_t> rootsmade{0};

// Holds a spin lock for a scope, so that every path out releases it. Locks
// here are never cancelled, so the waiting lock always takes it.
class spinhold_s {
public:
    explicit spinhold_s(spinlock_t& lock) : m_lock(lock) { m_lock.awaitlock(); }
    spinhold_s(const spinhold_s&) = delete;
    spinhold_s& operator=(const spinhold_s&) = delete;
    ~spinhold_s() { m_lock.unlock(); }

private:
    spinlock_t& m_lock;
};

// The list arguments of the signal queue: its grade and its first capacity.
constexpr xword_t queuegrade = 1;
constexpr xword_t queuecapacity = 25;

// The signal queue: made on first use, after the root, and destroyed at
// process exit before it. The reader thread posts to it, so its going
// undoes the hook first: an atexit entry of the library may run after the
// library's statics are gone (under ThreadSanitizer it does).
struct sigqueue_s {
    sigqueue_s() = default;
    sigqueue_s(const sigqueue_s&) = delete;
    sigqueue_s& operator=(const sigqueue_s&) = delete;
    ~sigqueue_s() { os_unhookconsolectrl(); }

    spinlock_t lock{false};
    queue_t events{tid_cinevent, queuegrade, queuecapacity};
    wakeevent_t posted; // signalled after every post
    ucard_t posts = 0;
};

sigqueue_s& sigqueue()
{
    os_sysroot();
    static sigqueue_s queue;
    return queue;
}

// The hook: the self-pipe, the reader thread and the handlers it replaced.
// Made by os_hookconsolectrl and undone by os_unhookconsolectrl, which the
// queue's destruction also runs so that the reader has ended before the
// queue is gone.
struct sighook_s {
    int pipe[2] = {-1, -1};
    std::thread reader;
    struct sigaction saved[sigcount] = {};
};

sighook_s* hook = nullptr;
std::mutex hooklock;
// The write end of the self-pipe as the handler reads it.
std::atomic<int> hookwrite{-1};

void onsignal(int signo)
{
    const int saved = errno;
    const int fd = hookwrite.load(std::memory_order_relaxed);
    const unsigned char b = static_cast<unsigned char>(signo);
    // A full pipe drops the signal: the handler must never block.
    if (fd >= 0)
        (void)!write(fd, &b, 1);
    errno = saved;
}

void readsignals(int fd)
{
    unsigned char bytes[64];
    for (;;) {
        const ssize_t n = read(fd, bytes, sizeof bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i) {
            if (bytes[i] == stopbyte)
                return;
            for (const sigmap_s& m : sigmap)
                if (m.signo == bytes[i]) {
                    cindetail_t d;
                    d.words[0] = m.code;
                    os_postsignal(cinevent_t(cin_signal, d));
                }
        }
    }
}

void closepipe(sighook_s& h)
{
    for (int& fd : h.pipe)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
}

xword_t systempagesize() { return os_getpagesize(); }

word2_t systemsockversion() { return detail::loadsockversion; }

} // namespace

sysroot_t& os_sysroot()
{
    // The language makes a static once, however many threads reach it.
    static sysroot_t root = [] {
        rootsmade.fetch_add(1);
        return sysroot_t();
    }();
    return root;
}

sigevent_t sigevent_t::fromcode(xword_t code)
{
    sigevent_t e;
    e.kind = 1;
    std::memcpy(e.detail, &code, sizeof code);
    return e;
}

xword_t sigevent_t::getcode() const
{
    xword_t code;
    std::memcpy(&code, detail, sizeof code);
    return code;
}

bool os_closehandle(hdl_t, int32_t handle, xword_t knob)
{
    if (knob == knob_std)
        return true;
    if (knob == knob_module)
        return false;
    return close(handle) == 0;
}

int32_t os_duphandle(hdl_t, int32_t handle, const xword_t& knob)
{
    if (knob == knob_module)
        return -1;
    const int flags = fcntl(handle, F_GETFD);
    if (flags < 0)
        return -1;
    return fcntl(handle, (flags & FD_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
}

namespace {

// The named-object catalogue: made on first use, after the root, and
// destroyed at process exit before it.
struct ncatalog_s {
    spinlock_t lock{false};
    catalog_t names;
};

ncatalog_s& ncatalog()
{
    os_sysroot();
    static ncatalog_s catalogue;
    return catalogue;
}

} // namespace

bool os_lookupname(const string_t& name, union_t& item)
{
    ncatalog_s& c = ncatalog();
    spinhold_s hold(c.lock);
    return c.names.allocate(name, item, false);
}

bool os_ignorebrokenpipes()
{
    struct sigaction act = {};
    act.sa_handler = SIG_IGN;
    sigemptyset(&act.sa_mask);
    return sigaction(SIGPIPE, &act, nullptr) == 0;
}

bool os_postsignal(const cinevent_t& e)
{
    sigqueue_s& q = sigqueue();
    {
        spinhold_s hold(q.lock);
        if (q.events.getcount() > queuehigh)
            q.events.dequeuen(queuedrop);
        q.events.enqueue(rvalue_t(&e, tid_cinevent), 0);
        ++q.posts;
    }
    q.posted.signal();
    return true;
}

bool os_recvsignal(cinevent_t& e)
{
    sigqueue_s& q = sigqueue();
    spinhold_s hold(q.lock);
    if (q.events.isempty())
        return false;
    e = *static_cast<const cinevent_t*>(q.events.inspect(0).getdata());
    q.events.dequeue();
    return true;
}

bool os_postsignal(const sigevent_t& e)
{
    cindetail_t d;
    static_assert(sizeof d.words == sizeof e.detail, "a signal's detail is an event's detail");
    std::memcpy(d.words, e.detail, sizeof d.words);
    return os_postsignal(cinevent_t(static_cast<cinkind_t>(e.kind), d));
}

bool os_recvsignal(sigevent_t& e)
{
    cinevent_t got;
    if (!os_recvsignal(got))
        return false;
    e.kind = got.getkind();
    std::memcpy(e.detail, got.getdetail().words, sizeof e.detail);
    return true;
}

bool os_hookconsolectrl()
{
    // The queue is made first: its destruction undoes the hook.
    sigqueue();
    std::lock_guard<std::mutex> guard(hooklock);
    if (hook)
        return true;
    auto* h = new sighook_s;
    if (pipe2(h->pipe, O_CLOEXEC) != 0) {
        delete h;
        return false;
    }
    // The handler's end never blocks; the reader's end does.
    fcntl(h->pipe[1], F_SETFL, fcntl(h->pipe[1], F_GETFL) | O_NONBLOCK);
    try {
        const detail::sigshield_t shield;
        h->reader = std::thread(readsignals, h->pipe[0]);
    } catch (...) {
        closepipe(*h);
        delete h;
        return false;
    }
    hookwrite.store(h->pipe[1]);
    struct sigaction act = {};
    act.sa_handler = onsignal;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    for (size_t i = 0; i < sigcount; ++i)
        sigaction(sigmap[i].signo, &act, &h->saved[i]);
    hook = h;
    return true;
}

bool os_unhookconsolectrl()
{
    std::lock_guard<std::mutex> guard(hooklock);
    sighook_s* h = hook;
    if (!h)
        return true;
    hook = nullptr;
    for (size_t i = 0; i < sigcount; ++i)
        sigaction(sigmap[i].signo, &h->saved[i], nullptr);
    // A handler already running may still write; the pipe stays open until
    // the reader has seen the stop byte. The stop byte waits for room in a
    // full pipe, which the reader keeps draining.
    fcntl(h->pipe[1], F_SETFL, fcntl(h->pipe[1], F_GETFL) & ~O_NONBLOCK);
    const unsigned char stop = stopbyte;
    while (write(h->pipe[1], &stop, 1) < 0 && errno == EINTR) {
    }
    h->reader.join();
    hookwrite.store(-1);
    closepipe(*h);
    delete h;
    return true;
}

bool libentry(entryreason_t reason)
{
    switch (reason) {
    case entry_processattach:
        // The sockets layer keeps nothing started on this platform, so a
        // refused version has nothing to stop.
        if (detail::loadprobe().sockversion() != detail::loadsockversion)
            return false;
        return detail::libstartup();
    case entry_processdetach:
        detail::libshutdown();
        return true;
    case entry_threadattach:
    case entry_threaddetach:
        return true;
    }
    return true;
}

namespace detail {

loadprobe_t systemprobe() { return {systempagesize, systemsockversion}; }

loadprobe_t& loadprobe()
{
    static loadprobe_t probe = systemprobe();
    return probe;
}

ucard_t sysrootsmade() { return rootsmade.load(); }

sigshield_t::sigshield_t()
{
    sigset_t block;
    sigemptyset(&block);
    for (const sigmap_s& m : sigmap)
        sigaddset(&block, m.signo);
    pthread_sigmask(SIG_BLOCK, &block, &m_old);
}

sigshield_t::~sigshield_t() { pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }

ucard_t sigposts()
{
    sigqueue_s& q = sigqueue();
    spinhold_s hold(q.lock);
    return q.posts;
}

bool waitsigposts(ucard_t seen, xword_t ms)
{
    sigqueue_s& q = sigqueue();
    ucard_t now = 0;
    os_getuptime(now);
    const ucard_t deadline = now + ms;
    for (;;) {
        // The generation is read before the count, so a post in between
        // ends the wait at once.
        const xword_t generation = q.posted.getgeneration();
        if (sigposts() > seen)
            return true;
        if (!q.posted.await(generation, deadline))
            return sigposts() > seen;
    }
}

} // namespace detail

ucard_t os_countsignals() { return detail::sigposts(); }

bool os_awaitsignals(ucard_t seen, xword_t ms) { return detail::waitsigposts(seen, ms); }

bool os_getrandom(void* bytes, xword_t n)
{
    auto* at = static_cast<unsigned char*>(bytes);
    for (xword_t done = 0; done < n;) {
        const ssize_t got = ::getrandom(at + done, n - done, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += xword_t(got);
    }
    return true;
}

namespace {

// The shared library's constructor and destructor: the loader's calls of the
// entry. A refused load ends the process, as the loader would end it.
__attribute__((constructor(101))) void onload()
{
    if (!libentry(entry_processattach)) {
        std::fputs("brumel: the library cannot start on this system\n", stderr);
        std::_Exit(1);
    }
}

__attribute__((destructor(101))) void onunload() { libentry(entry_processdetach); }

} // namespace

} // namespace brm
