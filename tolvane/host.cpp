// host: the main program's start-up, message loop and shut-down (see
// host.h).
#include "tolvane/host.h"
#include "tolvane/literal.h"
#include "tolvane/service.h"

#include "brumel/containers/adtsdl.h"
#include "brumel/io/adtpip.h"
#include "brumel/io/adtstm.h"
#include "brumel/platform/osrun.h"
#include "brumel/platform/osshm.h"
#include "brumel/sync/adtpss.h"
#include "brumel/sync/adtthd.h"
#include "libdirdb/dbacfg.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane {

namespace {

using brm::xword_t;

const char* const caption = "Tolvane";
const char* const startfailed =
    "Unable to start the program. Please try starting the program again and if the problem persists, check your "
    "internet connection as well as your browser and firewall settings.";
const char* const browserfailed =
    "Unable to start your browser. Please check your internet connection as well as your browser and firewall "
    "settings.";

// Signal events of kind 1 carry the signal's code; the socket's messages
// travel the same queue as kind 2, wParam and lParam in the detail.
constexpr xword_t kind_signal = 1;
constexpr xword_t kind_message = 2;
constexpr xword_t sig_hangup = 1;
// How long the loop sleeps at most between looks at the service.
constexpr xword_t idlepoll = 15000;
// How long the service may take to open its listening side.
const brm::period_t openwait(60, brm::iv_second);
// A message left incomplete this long ends its connection.
constexpr int64_t messagewait = 1000;
// The pipe's waits are cut into slices so that its end is seen soon.
const brm::period_t pipeslice(200, brm::iv_millisecond);

std::string plain(const brm::string_t& s)
{
    std::string out;
    for (xword_t i = 0; i < s.getlength(); ++i)
        out += char(s[i] & 0xFF);
    return out;
}

void messagebox(const char* message) { std::fprintf(stderr, "%s: %s\n", caption, message); }

xword_t readu32(const unsigned char* p) { return xword_t(p[0]) | xword_t(p[1]) << 8 | xword_t(p[2]) << 16 | xword_t(p[3]) << 24; }

void writeu32(unsigned char* p, xword_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The socket "tolvane": one server end at a time; each client's messages
// go to the host's queue as events, and each is answered once the host has
// handled it.
class pipehost_t : public brm::thread_t {
public:
    pipehost_t() : thread_t(0, 0, false) {}
    ~pipehost_t() noexcept(false) override
    {
        if (ishot()) {
            end();
            join();
        }
    }

    void end() { m_ending.store(true); }
    // The host has handled every message posted so far.
    void handled()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_handled = m_posted;
        m_done.notify_all();
    }

    void threadproc() override
    {
        while (!m_ending.load())
            serveclient();
    }

private:
    // Waits in slices until the stream has something or the end is asked;
    // false at the deadline or the end.
    bool await(brm::stream_t& s, const std::chrono::steady_clock::time_point* deadline)
    {
        while (!m_ending.load()) {
            if ((s.poll(1, pipeslice) & 1) != 0)
                return true;
            if (deadline && std::chrono::steady_clock::now() >= *deadline)
                return false;
        }
        return false;
    }

    void serveclient()
    {
        brm::stream_t s(brm::terminal_p(brm::fifoterm_t(lit("tolvane"), true), true), 0);
        if (!s.createopen(brm::acc_read | brm::acc_write, 0)) {
            // Another server holds the name: try again after a slice.
            std::this_thread::sleep_for(std::chrono::milliseconds(int64_t(pipeslice.getvalueas(brm::iv_millisecond))));
            return;
        }
        // The wait takes the client (a named pipe's poll does).
        converse(s);
        s.close();
    }

    void converse(brm::stream_t& s)
    {
        std::string pending;
        std::chrono::steady_clock::time_point started;
        for (;;) {
            const auto deadline = started + std::chrono::milliseconds(messagewait);
            if (!await(s, pending.empty() ? nullptr : &deadline))
                return;
            brm::buffer_t got;
            brm::ucard_t n = 64;
            if (!s.readbuf(got, n) || n == 0)
                return;
            if (pending.empty())
                started = std::chrono::steady_clock::now();
            pending.append(reinterpret_cast<const char*>(got.gethdl()), size_t(n));
            while (pending.size() >= 8) {
                const auto* p = reinterpret_cast<const unsigned char*>(pending.data());
                if (!deliver(readu32(p), readu32(p + 4)))
                    return;
                unsigned char answer[4];
                writeu32(answer, 0);
                brm::ucard_t w = 4;
                if (!s.writeblk(brm::buffer_t(answer, 4), w) || w != 4)
                    return;
                pending.erase(0, 8);
                started = std::chrono::steady_clock::now();
            }
        }
    }

    // Posts the message to the host and waits until it has been handled.
    bool deliver(xword_t wparam, xword_t lparam)
    {
        brm::sigevent_t e;
        e.kind = kind_message;
        writeu32(e.detail, wparam);
        writeu32(e.detail + 4, lparam);
        std::unique_lock<std::mutex> hold(m_lock);
        const ucard_t mine = ++m_posted;
        brm::os_postsignal(e);
        m_done.wait(hold, [&] { return m_handled >= mine || m_ending.load(); });
        return m_handled >= mine;
    }

    using ucard_t = brm::ucard_t;
    std::atomic<bool> m_ending{false};
    std::mutex m_lock;
    std::condition_variable m_done;
    ucard_t m_posted = 0;
    ucard_t m_handled = 0;
};

class host_t {
public:
    int run();

private:
    bool openbrowser();
    bool restart();
    // The window procedure: the tray message's event and menu command.
    xword_t windowproc(xword_t wparam, xword_t lparam);
    void onsignal(xword_t code);

    httpservice_t m_service;
    pipehost_t m_pipe;
    bool m_quit = false;
};

bool host_t::openbrowser()
{
    brm::string_t url;
    if (!dirdb::makewebhost(url))
        return false;
    std::printf("Tolvane is at %s\n", plain(url).c_str());
    std::fflush(stdout);
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland))
        return true;
    brm::slist_t paths;
    if (!brm::process_t::getsearchpaths(paths))
        return false;
    brm::dlist_t folders(brm::tid_path, 1, 25, false);
    for (brm::pos_t p = paths.gethead(); p.isnotnil(); paths.movenext(p, true))
        folders.addtail(paths.getelt(p, 0), 0);
    brm::environ_t env;
    brm::program_t opener(lit("xdg-open"), url);
    if (!brm::process_t::loadenv(env))
        return false;
    opener.setenv(env);
    return opener.spawn(folders, 0) && opener.detach();
}

bool host_t::restart()
{
    return m_service.control(brm::ctl_restart, false) && m_service.awaitopened(openwait) && openbrowser();
}

xword_t host_t::windowproc(xword_t wparam, xword_t lparam)
{
    if (lparam == ev_close)
        m_quit = true;
    else if (lparam == ev_menu && wparam == cmd_restart)
        restart();
    else if (lparam == ev_menu && wparam == cmd_quit)
        m_quit = true;
    return 0;
}

void host_t::onsignal(xword_t code)
{
    windowproc(code == sig_hangup ? cmd_restart : cmd_quit, ev_menu);
}

int host_t::run()
{
    if (!m_service.control(brm::ctl_start, false) || !m_service.awaitopened(openwait)) {
        messagebox(startfailed);
        if (m_service.ishot() && m_service.control(brm::ctl_stop, false))
            m_service.join();
        return 1;
    }
    if (!openbrowser()) {
        messagebox(browserfailed);
        if (m_service.control(brm::ctl_stop, false))
            m_service.join();
        return 1;
    }
    brm::os_hookconsolectrl();
    m_pipe.execute();
    while (!m_quit) {
        const brm::ucard_t seen = brm::os_countsignals();
        brm::sigevent_t e;
        while (!m_quit && brm::os_recvsignal(e)) {
            if (e.kind == kind_signal)
                onsignal(e.getcode());
            else if (e.kind == kind_message) {
                windowproc(readu32(e.detail), readu32(e.detail + 4));
                m_pipe.handled();
            }
        }
        // A service whose thread ended by itself leaves nothing to serve.
        if (m_quit || m_service.iscold())
            break;
        brm::os_awaitsignals(seen, idlepoll);
    }
    m_pipe.end();
    m_pipe.handled();
    m_pipe.join();
    if (m_service.ishot() && m_service.control(brm::ctl_stop, false))
        m_service.join();
    return 0;
}

// The host's thread object: the main thread itself.
class hostthread_t : public brm::thread_t {
public:
    hostthread_t() : thread_t(0, 0, true) {}
    void threadproc() override { status = host_t().run(); }
    int status = 1;
};

} // namespace

int hostmain(int, char**)
{
    const int32_t lock = brm::os_acquiresysmutex("tolvane", 0);
    if (lock < 0)
        return 0;
    hostthread_t host;
    host.execute();
    // Before main returns and the statics go: a session the stop kept may
    // still be saving its user's data, and is waited for holding the lock,
    // so that no new copy opens that user's store meanwhile.
    httpserver_t::endkept();
    brm::os_releasesysmutex(lock);
    return host.status;
}

} // namespace tolvane
