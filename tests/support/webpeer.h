// An HTTP servlet and service for tests and benchmarks, and a raw loopback
// connection for byte-exact exchanges. The service listens on 127.0.0.1 on
// a port the system chooses and makes one pagesvr_t per peer host, with the
// shortened deadlines of webprobe(). The servlet's pages:
//
// | path          | answer                                                  |
// |---------------|---------------------------------------------------------|
// | /q...         | 200, the request URI as text                            |
// | /form         | 200, the URL-encoded body's pairs, "name=value" lines   |
// | /echo         | 200, the body as it arrived (kept in the probe too)     |
// | /page         | 200, the browser page (webpage below)                   |
// | /static       | 200, 4 KiB of fixed bytes, in one write                 |
// | /dyn          | 200, the same bytes through the status and header       |
// |               | writers and a body write                                |
// | /redirect     | sendredirect of /x, then the connection closes          |
// | /s404, /s404v | sendstatus 404 (version empty, HTTP/1.0), end, close     |
// | /nocache      | sendnocacheheaders, end, close                          |
// | /euro         | 204 with a server header holding 0x20AC, close          |
// | /badcode      | sendstatus 999 (the code it raises goes to the probe)   |
// | /crlf         | sendredirect of a location holding CR LF, close          |
// | /last         | 200, the request URI as text; the servlet then ends     |
//
// Answers of 200 carry a content length and keep the connection open,
// unless the request's connection header says close: then the answer says
// so too and the connection closes after it.
#pragma once

#include "brumel/containers/adttpl.h"
#include "brumel/sync/adtskt.h"
#include "brumel/web/netcgi.h"
#include "brumel/web/netweb.h"

#include "support/peerproc.h"
#include "support/tempdir.h"

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <regex>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <thread>
#include <utility>
#include <vector>

namespace brm {

inline constexpr typeid_t tid_pagesvr = typeid_t(3466);

// What the test and every pagesvr_t share.
struct webprobe_s {
    std::atomic<int> dispatched{0};
    std::atomic<xword_t> raised{0};
    std::atomic<int> refused{0};
    // Connections a servlet queues; read when it is made.
    std::atomic<xword_t> queuelimit{10};
    // Its wait limit instead, when not 0 (websvr_t::setwaitlimit).
    std::atomic<xword_t> waitlimit{0};
    std::mutex lock;
    std::string lastbody;
    std::string uris;
    // Called at the start of each dispatch when set; set it only while no
    // servlet runs.
    std::function<void(webmsg_t&)> ondispatch;
    // A servlet's idle time-out, read when it is made.
    std::atomic<xword_t> idlems{20000};
    // While set, a servlet that has closed its queue to end waits there
    // for letretire.
    std::atomic<bool> holdretire{false};
    cond_t retiring{false, false};
    cond_t letretire{false, false};
    webbounds_t bounds = [] {
        webbounds_t b;
        b.hdrms = 1500;
        b.stallms = 1500;
        return b;
    }();
};

inline webprobe_s& webprobe()
{
    static webprobe_s probe;
    return probe;
}

inline string_t webtext(const std::string& s) { return string_t(strhdl_t(s.data(), 1, xword_t(s.size()))); }

inline std::string webplain(const string_t& s)
{
    std::string out;
    for (xword_t i = 0; i < s.getlength(); ++i)
        out += char(s[i] & 0xFF);
    return out;
}

// The body of a message, from its start.
inline std::string webbody(webmsg_t& m)
{
    std::string out;
    if (!m.seektobody())
        return out;
    string_t chunk;
    for (;;) {
        const ucard_t n = m.readstr(chunk, 0x10000, false);
        if (n == 0 || n == ~ucard_t(0))
            break;
        out += webplain(chunk);
    }
    return out;
}

// A page whose script posts a URL-encoded form and a multipart form with a
// file made from a Blob, and writes both answers into the page.
inline const std::string webpage = R"(<!DOCTYPE html>
<html><head><title>served page</title></head>
<body style="background:#fff"><h1 id="head">Served by the test servlet</h1>
<pre id="plain"></pre><pre id="multi"></pre>
<script>
var x = new XMLHttpRequest();
x.open("POST", "/form", false);
x.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
x.send("who=" + encodeURIComponent("J\u00f6rg & Co") + "&n=42");
document.getElementById("plain").textContent = "plain:" + x.status + ":" + x.responseText;
var f = new FormData();
f.append("field", "value one");
f.append("upload", new Blob(["blob-bytes-0123456789"], {type: "text/plain"}), "b.txt");
var y = new XMLHttpRequest();
y.open("POST", "/echo", false);
y.send(f);
document.getElementById("multi").textContent = "multi:" + y.status + ":" + y.responseText;
</script></body></html>
)";

inline std::string staticfile()
{
    std::string s;
    for (int i = 0; i < 4096; ++i)
        s += char('a' + i % 26);
    return s;
}

class pagesvr_p;

class pagesvr_t : public websvr_t {
public:
    static constexpr typeid_t getdt() { return tid_pagesvr; }
    typeid_t getvt() const override { return tid_pagesvr; }

    pagesvr_t() = default;
    explicit pagesvr_t(const serverinfo_t& info) : websvr_t(info)
    {
        if (webprobe().waitlimit != 0)
            setwaitlimit(webprobe().waitlimit);
        else
            setqueuelimit(webprobe().queuelimit);
        setitimeo(period_t(double(webprobe().idlems.load()), iv_millisecond));
    }
    pagesvr_t(const pagesvr_t& other) = default;
    pagesvr_t& operator=(const pagesvr_t& other) = default;
    ~pagesvr_t() noexcept(false) override = default;

    static const pagesvr_t& sample()
    {
        static const pagesvr_t s;
        return s;
    }
    static bool memsetable() { return false; }
    static bool comparable() { return false; }
    static bool serializable() { return false; }
    static bias_t compare(const pagesvr_t&, const pagesvr_t&) { return bias_t(cmp_nd); }
    bool serialize(packetbuf_t&, bool) const { return false; }
    bool deserialize(const packetbuf_t&, xword_t&) { return false; }

    server_p createinstance(const serverinfo_t& info) override;

    void onretired() override
    {
        if (webprobe().holdretire.load()) {
            webprobe().retiring.settrue();
            webprobe().letretire.awaittrue(period_t(30, iv_second));
        }
    }

    bool input(webmsg_t& m) override
    {
        m.setlimit(0x500000);
        m.setbounds(webprobe().bounds);
        return websvr_t::input(m);
    }

    bool dispatch(webmsg_t& m) override
    {
        ++webprobe().dispatched;
        if (webprobe().ondispatch)
            webprobe().ondispatch(m);
        const std::string uri = webplain(m.getrequri());
        {
            std::lock_guard<std::mutex> g(webprobe().lock);
            webprobe().uris += uri + "\n";
        }
        if (uri.rfind("/q", 0) == 0)
            return answer(uri, "text/plain");
        if (uri == "/last") {
            setdone(true);
            return answer(uri, "text/plain");
        }
        if (uri == "/form") {
            cgienv_t pairs;
            std::string out;
            if (m.parsebody(xword_t(m.getbodysize()), pairs))
                for (pos_t p = pairs.getfirstpos(); p.isnotnil(); p = pairs.getnextpos(p))
                    out += webplain(pairs.getnameat(p)) + "=" + webplain(pairs.getvalueat(p)) + "\n";
            return answer(out, "text/plain");
        }
        if (uri == "/echo") {
            const std::string body = webbody(m);
            {
                std::lock_guard<std::mutex> g(webprobe().lock);
                webprobe().lastbody = body;
            }
            return answer(body, "text/plain");
        }
        if (uri == "/page")
            return answer(webpage, "text/html");
        if (uri == "/static") {
            static const std::string file = staticfile();
            return answer(file, "application/octet-stream", closing(m));
        }
        if (uri == "/dyn")
            return written(staticfile(), closing(m));
        if (uri == "/redirect")
            sendredirect(webtext("/x"));
        else if (uri == "/s404")
            sendstatus(weberr_t(404), string_t()) && sendheaderend();
        else if (uri == "/s404v")
            sendstatus(weberr_t(404), webtext("HTTP/1.0")) && sendheaderend();
        else if (uri == "/nocache")
            sendnocacheheaders() && sendheaderend();
        else if (uri == "/euro") {
            const string_t euro(2, 2, xword_t(0x20AC));
            sendstatus(weberr_t(204), string_t()) && sendheader(wh_server, euro) && sendheaderend();
        } else if (uri == "/badcode") {
            try {
                sendstatus(weberr_t(999), string_t());
            } catch (const error_t& e) {
                webprobe().raised = e.geterrcode();
            }
        } else if (uri == "/crlf") {
            if (!sendredirect(webtext("/a\r\nb")))
                ++webprobe().refused;
        } else
            return false;
        closestream();
        return true;
    }

private:
    static bool closing(const webmsg_t& m)
    {
        std::string v = webplain(m.gethdrvalue(wh_connection));
        for (char& c : v)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return v == "close";
    }

    // The status line, the headers and the body in one write, as a servlet
    // that cares for its rate sends them.
    bool answer(const std::string& body, const std::string& type, bool close = false)
    {
        const std::string whole = "HTTP/1.1 200 OK\r\n" + webplain(webmsg_t::gethdrname(wh_content_type)) + ": " +
                                  type + "\r\n" + webplain(webmsg_t::gethdrname(wh_content_length)) + ": " +
                                  std::to_string(body.size()) + "\r\n" + (close ? "connection: close\r\n" : "") +
                                  "\r\n" + body;
        ucard_t n = whole.size();
        const bool ok = writebuf(buffer_t(whole.data(), xword_t(whole.size())), n) && n == whole.size();
        if (close)
            closestream();
        return ok;
    }

    // The same answer through the writers, a line at a time, as a page
    // made on demand is written.
    bool written(const std::string& body, bool close)
    {
        ucard_t n = body.size();
        const bool ok = sendstatus(we_ok, string_t()) &&
                        sendheader(wh_content_type, webtext("application/octet-stream")) &&
                        sendheader(wh_content_length, webtext(std::to_string(body.size()))) &&
                        (!close || sendheader(wh_connection, webtext("close"))) && sendheaderend() &&
                        writebuf(buffer_t(body.data(), xword_t(body.size())), n) && n == body.size();
        if (close)
            closestream();
        return ok;
    }
};

template <>
struct tplrow<tid_pagesvr> {
    using value_t = pagesvr_t;
    using handle_t = pagesvr_p;
    static constexpr typeid_t hid = typeid_t(tid_pagesvr + tid_apphandleshift);
    static constexpr const char* name = "pagesvr_t";
    static constexpr const char* hname = "pagesvr_p";
    static constexpr typeid_t base = tid_websvr;
};

class pagesvr_p : public typed_p<tid_pagesvr> {
public:
    using typed_p::typed_p;
    using typed_p::operator=;
};

inline server_p pagesvr_t::createinstance(const serverinfo_t& info) { return server_p(pagesvr_t(info), true); }

inline void registerpagesvr()
{
    static typed_tt<tid_pagesvr> peer;
    pagesvr_t::sample();
}

// The connections the system queues for the service before it accepts them.
inline constexpr xword_t webbacklog = 16;
// nginx's listening backlog, written into its configuration; a benchmark
// gives the service the same for a fair comparison.
inline constexpr xword_t nginxbacklog = 511;

inline serviceinfo_t webinfo(xword_t peermode, xword_t backlog = webbacklog)
{
    serviceinfo_t i;
    i.peermode = peermode;
    i.socket = socket_t(address_t(webtext("0"), string_t(), 0, as_ipv4, 0), st_stream, backlog);
    return i;
}

// The HTTP service of a servlet type, per peer host, on loopback.
class websvctest_t : public websvc_t {
public:
    explicit websvctest_t(typeid_t type, xword_t backlog = webbacklog) : websvc_t(type, webinfo(pm_host, backlog)) {}
    ~websvctest_t() noexcept(false) override
    {
        if (ishot()) {
            control(ctl_stop, false);
            join();
        }
    }

    bool serviceinit() override
    {
        const bool ok = websvc_t::serviceinit();
        opened.settrue();
        return ok;
    }
    bool serviceidle() override
    {
        {
            std::lock_guard<std::mutex> hold(m_passlock);
            ++m_passes;
        }
        m_passcond.notify_all();
        return websvc_t::serviceidle();
    }
    // The service's passes so far, and a wait of up to 30 s for the count
    // to reach n.
    int passcount()
    {
        std::lock_guard<std::mutex> hold(m_passlock);
        return m_passes;
    }
    bool awaitpasses(int n)
    {
        std::unique_lock<std::mutex> hold(m_passlock);
        return m_passcond.wait_for(hold, std::chrono::seconds(30), [&] { return m_passes >= n; });
    }

    // Valid between a start and the next stop.
    int port()
    {
        string_t p;
        getsockref()->getaddress().retrieve(ai_port, p);
        return std::stoi(webplain(p));
    }

    cond_t opened{false, false};

private:
    std::mutex m_passlock;
    std::condition_variable m_passcond;
    int m_passes = 0;
};

// A raw client connection from a chosen loopback address to a loopback
// address (127.0.0.1 unless named), for byte-exact exchanges; every wait
// has a deadline. One made with later set only starts to connect, so that
// many can be on their way at once; connected() waits for it.
class rawconn_t {
public:
    enum later_t { later };

    rawconn_t(const std::string& from, int port, const std::string& at = "127.0.0.1") : rawconn_t(from, port, at, 0) {}
    rawconn_t(later_t, int port) : rawconn_t("127.0.0.1", port, "127.0.0.1", SOCK_NONBLOCK) {}
    rawconn_t(const rawconn_t&) = delete;
    rawconn_t& operator=(const rawconn_t&) = delete;
    ~rawconn_t() { ::close(m_fd); }

    // Waits up to ms for the connection, which is then a blocking one.
    bool connected(int ms)
    {
        pollfd p{m_fd, POLLOUT, 0};
        int r = 0;
        while ((r = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
        }
        int error = 0;
        socklen_t len = sizeof error;
        m_ok = r == 1 && ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0 &&
               ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK) == 0;
        return m_ok;
    }
    bool ok() const { return m_ok; }
    bool send(const std::string& s)
    {
        size_t done = 0;
        while (done < s.size()) {
            const ssize_t n = ::send(m_fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }
    // Reads until the peer closes, or until want bytes came; closed tells
    // whether the peer closed before the deadline.
    std::string recv(int ms, bool& closed, size_t want = std::string::npos)
    {
        std::string got;
        closed = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < want) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{m_fd, POLLIN, 0};
            if (left.count() <= 0)
                break;
            const int ready = ::poll(&p, 1, int(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            char buf[65536];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                closed = true;
                break;
            }
            got.append(buf, size_t(n));
        }
        return got;
    }

    // Waits up to ms until the other end of the connection, held in this
    // process (a service under test), has read every byte sent on it: its
    // socket's receive queue is empty.
    bool readbypeer(int ms)
    {
        sockaddr_in mine{};
        socklen_t len = sizeof mine;
        if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&mine), &len) != 0)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
                const int fd = std::atoi(e.path().filename().c_str());
                sockaddr_in peer{};
                socklen_t plen = sizeof peer;
                int queued = -1;
                if (fd != m_fd && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) == 0 &&
                    plen == sizeof peer && peer.sin_family == AF_INET && peer.sin_port == mine.sin_port &&
                    peer.sin_addr.s_addr == mine.sin_addr.s_addr && ::ioctl(fd, FIONREAD, &queued) == 0 && queued == 0)
                    return true;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Sends bytes and waits up to ms for the peer to answer them with a
    // reset: it had let go of the connection whole, not reading on.
    bool resetafter(const std::string& bytes, int ms)
    {
        if (::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0)
            return errno == ECONNRESET || errno == EPIPE;
        // Events 0: only an error or the end of both directions wakes it.
        pollfd p{m_fd, 0, 0};
        int r = 0;
        while ((r = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
        }
        int error = 0;
        socklen_t len = sizeof error;
        // A reset after the peer's end of the stream reads as a broken pipe.
        return r == 1 && ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 &&
               (error == ECONNRESET || error == EPIPE);
    }

private:
    rawconn_t(const std::string& from, int port, const std::string& at, int mode)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | mode, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &a.sin_addr);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        ::inet_pton(AF_INET, at.c_str(), &to.sin_addr);
        m_ok = ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }

    int m_fd = -1;
    bool m_ok = false;
};

// One request to the program's port from 127.0.0.1 on a connection of its
// own, naming the host 127.0.0.2 (a browser machine's own view), with the
// cookie when one is given and, for a POST, the body as a form; the reply
// up to the close.
inline std::string askprogram(int port, const std::string& method, const std::string& target,
                              const std::string& cookie = "", const std::string& body = "")
{
    std::string request = method + " " + target + " HTTP/1.1\r\nhost: 127.0.0.2:" + std::to_string(port) +
                          "\r\nconnection: close\r\n";
    if (!cookie.empty())
        request += "cookie: " + cookie + "\r\n";
    if (method == "POST")
        request += "content-type: application/x-www-form-urlencoded\r\ncontent-length: " +
                   std::to_string(body.size()) + "\r\n";
    rawconn_t conn("127.0.0.1", port, "127.0.0.2");
    bool closed = false;
    return conn.send(request + "\r\n" + body) ? conn.recv(30000, closed) : std::string();
}

// The session cookie ("name=value") a reply of the program sets; empty
// when it sets none.
inline std::string sessioncookieof(const std::string& reply)
{
    std::smatch found;
    return std::regex_search(reply, found, std::regex("\r\nset-cookie: ([0-9A-F]{8}=[0-9A-F]{48});"))
               ? found[1].str()
               : std::string();
}

// The servlet's ends of loopback connections, for tests that drive a
// servlet's passes themselves: each take() accepts the next connection a
// rawconn_t made to port().
class loopends_t {
public:
    loopends_t() : m_sock(socket_t(address_t(webtext("0"), webtext("127.0.0.1"), 0, as_ipv4, 0), st_stream, 16), true)
    {
        m_ok = m_sock->open();
    }
    bool ok() const { return m_ok; }
    int port() const
    {
        string_t p;
        m_sock->getaddress().retrieve(ai_port, p);
        return std::stoi(webplain(p));
    }
    // Nil when no connection came within 10 s.
    stream_p take()
    {
        if (!m_ok || m_sock->poll(1, period_t(10, iv_second)) != 1)
            return stream_p();
        stream_p s(stream_t(terminal_p(asockterm_t(m_sock), true), 0), true);
        return s.getobjref().open(acc_read | acc_write, 0) ? s : stream_p();
    }

private:
    socket_p m_sock;
    bool m_ok = false;
};

// The ports tests hand out: below the range the kernel gives outgoing
// connections (ip_local_port_range), so that no client of another test,
// coming and going by the thousand, holds one when a program started with
// it comes to bind it seconds later. Above it when that range starts too
// low to leave room below.
inline std::pair<int, int> ownports()
{
    int low = 32768, high = 60999;
    std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r");
    if (f) {
        if (std::fscanf(f, "%d %d", &low, &high) != 2)
            low = 32768, high = 60999;
        std::fclose(f);
    }
    constexpr int room = 12000;
    if (low - room >= 1024)
        return {low - room, low - 1};
    return {high + 1, std::min(65535, high + room)};
}

// A port on 127.0.0.1 of the tests' own (ownports), free a moment ago, that
// no other test process is handed while this one runs. A probed port is
// free again once probed, so a suite running beside this one could be
// handed it too before either binds it, and one of the two services would
// not start. Each port handed out is claimed under the abstract socket name
// "brm-port-N" for the rest of the process (the system lets go of it when
// the process ends); tools/mkrun claims its port the same way. 0 when no
// port could be had.
inline int freeport()
{
    static std::mutex lock;
    static std::vector<int> claims;
    static const std::pair<int, int> range = ownports();
    static int next = range.first + int(::getpid() % (range.second - range.first + 1));
    const std::lock_guard<std::mutex> held(lock);
    for (int tries = 0; tries <= range.second - range.first; ++tries) {
        const int port = next;
        next = next == range.second ? range.first : next + 1;
        const std::string name = "brm-port-" + std::to_string(port);
        const int claim = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un u{};
        u.sun_family = AF_UNIX;
        std::memcpy(u.sun_path + 1, name.data(), name.size());
        const auto size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (::bind(claim, reinterpret_cast<sockaddr*>(&u), size) != 0) {
            ::close(claim);
            continue;
        }
        // Claimed; free only when nothing else has it bound, not even a
        // connection ending.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (free) {
            claims.push_back(claim);
            return port;
        }
        ::close(claim);
    }
    return 0;
}

inline const std::string nginxpath = "/usr/sbin/nginx";

// nginx serving the folder www of a temporary folder on a free loopback
// port, with its own configuration, pid and log files there; ready once it
// accepts a connection, asked to quit when the object goes. workers is its
// worker_processes: "1" runs one process alone, anything else ("auto", its
// shipped setting) a master with that many workers.
class nginx_t {
public:
    explicit nginx_t(const tempdir_t& dir, const std::string& workers = "1") : m_port(freeport())
    {
        dir.mkdir("tmp");
        const std::string conf = "nginx-" + workers + ".conf";
        // A master run by root would hand its workers to nobody, who cannot
        // read the folder.
        const passwd* me = ::getpwuid(::geteuid());
        dir.write(conf, std::string("daemon off; master_process ") + (workers == "1" ? "off" : "on") +
                                "; worker_processes " + workers + ";\n" +
                                (workers != "1" && me ? "user " + std::string(me->pw_name) + ";\n" : "") +
                                "pid " + dir.at("nginx-" + workers + ".pid") + ";\nerror_log " + dir.at("error.log") + ";\n"
                                "events { worker_connections 4096; }\n"
                                "http { access_log off; client_body_temp_path " + dir.at("tmp/b") +
                                "; proxy_temp_path " + dir.at("tmp/p") + "; fastcgi_temp_path " + dir.at("tmp/f") +
                                "; uwsgi_temp_path " + dir.at("tmp/u") + "; scgi_temp_path " + dir.at("tmp/s") +
                                ";\n  server { listen 127.0.0.1:" + std::to_string(m_port) + " backlog=" +
                                std::to_string(nginxbacklog) + "; root " + dir.at("www") +
                                "; } }\n");
        m_proc = std::make_unique<peerproc_t>(std::vector<std::string>{nginxpath, "-c", dir.at(conf), "-p", dir.root()});
        // Ready once it accepts; an nginx that ends early never is.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_up && std::chrono::steady_clock::now() < deadline && !m_proc->drain(std::chrono::milliseconds(20)))
            m_up = rawconn_t("127.0.0.1", m_port).ok();
    }
    nginx_t(const nginx_t&) = delete;
    nginx_t& operator=(const nginx_t&) = delete;
    ~nginx_t() { m_proc->quit(std::chrono::seconds(5)); }

    static bool installed() { return std::filesystem::exists(nginxpath); }
    bool up() const { return m_up; }
    int port() const { return m_port; }
    const std::string& output() const { return m_proc->output(); }

private:
    int m_port;
    bool m_up = false;
    std::unique_ptr<peerproc_t> m_proc;
};

} // namespace brm
