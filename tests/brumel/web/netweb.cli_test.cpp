// The HTTP client against loopback listeners of the test and against nginx:
// the exact request bytes of fetch and of the writers, a response delimited
// by the end of the connection, a server that never answers, a request
// from the peer, and a file served by a real web server.
#include "brumel/web/netweb.h"

#include "support/common.h"
#include "support/peerproc.h"
#include "support/tempdir.h"
#include "support/webpeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace brm {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A listener on 127.0.0.1 that takes one connection, keeps what arrives up
// to the end of the header block, sends its reply and closes; with hold set
// it sends nothing and waits until released.
class listener_t {
public:
    listener_t(int port, std::string reply, bool hold = false) : m_reply(std::move(reply)), m_hold(hold)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 4) != 0)
            return;
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~listener_t()
    {
        release();
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }

    bool ok() const { return m_port != 0; }
    int port() const { return m_port; }
    void release()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_released = true;
        m_wake.notify_all();
    }
    // What arrived, once the connection is done with.
    std::string captured()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_got;
    }

private:
    void serve()
    {
        if (waitin(m_fd)) {
            const int c = ::accept(m_fd, nullptr, nullptr);
            bool closed = false;
            while (m_got.find("\r\n\r\n") == std::string::npos && !closed) {
                if (!waitin(c))
                    break;
                char buf[4096];
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                closed = n <= 0;
                if (n > 0)
                    m_got.append(buf, size_t(n));
            }
            if (m_hold) {
                std::unique_lock<std::mutex> g(m_lock);
                m_wake.wait_for(g, seconds(20), [this] { return m_released; });
            }
            size_t done = 0;
            while (done < m_reply.size()) {
                const ssize_t n = ::send(c, m_reply.data() + done, m_reply.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                done += size_t(n);
            }
            ::close(c);
        }
    }

    // Waits up to 20 s for the descriptor to become readable; a signal that
    // breaks the wait does not end it.
    static bool waitin(int fd)
    {
        const auto deadline = std::chrono::steady_clock::now() + seconds(20);
        for (;;) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{fd, POLLIN, 0};
            const int n = ::poll(&p, 1, int(left.count()));
            if (n > 0)
                return true;
            if (n == 0 || errno != EINTR)
                return false;
        }
    }

    int m_fd = -1;
    int m_port = 0;
    std::string m_reply;
    bool m_hold;
    std::string m_got;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_released = false;
    std::thread m_thread;
};

std::string randombytes(size_t size)
{
    std::mt19937 gen(7);
    std::string s(size, '\0');
    for (char& c : s)
        c = char(gen());
    return s;
}

TEST(WebClient, FetchWritesItsRequestAndReadsTheResponse)
{
    struct case_s {
        int port;
        std::string hostline;
    };
    const int other = freeport();
    const case_s cases[] = {{80, "localhost"}, {other, "localhost:" + std::to_string(other)}};
    for (const case_s& c : cases) {
        listener_t l(c.port, "HTTP/1.0 200 OK\r\ncontent-length: 2\r\n\r\nok");
        if (!l.ok() && c.port == 80)
            continue; // port 80 needs root; the other row covers the rest
        ASSERT_TRUE(l.ok()) << c.port;
        webmsg_t m;
        EXPECT_TRUE(webcli_t::fetch(webtext("/index.htm"), period_t(10, iv_second), webtext("localhost"),
                                    xword_t(l.port()), m));
        EXPECT_EQ(l.captured(), "GET /index.htm HTTP/1.0\r\nhost: " + c.hostline + "\r\nconnection: close\r\n\r\n");
        EXPECT_EQ(webplain(m.getrespcode()), "200");
        EXPECT_EQ(webbody(m), "ok");
    }
}

TEST(WebClient, CloseDelimitedResponseArrivesWholeAndSilenceTimesOut)
{
    const std::string mib = randombytes(1 << 20);
    listener_t l(0, "HTTP/1.0 200 OK\r\nconnection: close\r\n\r\n" + mib);
    ASSERT_TRUE(l.ok());
    webmsg_t m;
    ASSERT_TRUE(webcli_t::fetch(webtext("/big"), period_t(20, iv_second), webtext("127.0.0.1"), xword_t(l.port()), m));
    EXPECT_EQ(m.getbodysize(), mib.size());
    EXPECT_TRUE(webbody(m) == mib) << "the body changed";

    listener_t silent(0, std::string(), true);
    ASSERT_TRUE(silent.ok());
    webmsg_t none;
    EXPECT_FALSE(webcli_t::fetch(webtext("/"), period_t(300, iv_millisecond), webtext("127.0.0.1"),
                                 xword_t(silent.port()), none));
    silent.release();
    EXPECT_FALSE(webcli_t::fetch(webtext("/"), period_t(1, iv_second), webtext("127.0.0.1"), xword_t(freeport()), none));
}

// The tests' free ports: a port handed to one test process is never handed
// to another while the first runs, or two suites side by side each start a
// service on it and one of them fails to. Two children hold what they were
// handed until both have asked; with the kernel's free ports alone, some
// of 400 each meet.
TEST(WebClient, TwoTestProcessesAreNeverHandedTheSamePort)
{
    constexpr size_t each = 400;
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    std::vector<pid_t> children;
    // However the test ends, the children let go and are waited for.
    struct reap_s {
        int& out;
        std::vector<pid_t>& pids;
        ~reap_s()
        {
            ::close(out);
            for (const pid_t c : pids)
                ::waitpid(c, nullptr, 0);
        }
    } reap{hold[1], children};
    // A child's ports, read once it has them all; it holds them until the
    // test lets go.
    const auto handed = [&]() {
        std::vector<int> got(each);
        int ports[2];
        if (::pipe(ports) != 0)
            return std::vector<int>();
        const pid_t c = ::fork();
        if (c == 0) {
            // The test's end of the hold alone lets the child go.
            ::close(hold[1]);
            for (int& p : got)
                p = freeport();
            const bool sent = ::write(ports[1], got.data(), each * sizeof(int)) == ssize_t(each * sizeof(int));
            char byte = 0;
            const bool held = ::read(hold[0], &byte, 1) >= 0;
            ::_exit(sent && held ? 0 : 1);
        }
        ::close(ports[1]);
        if (c > 0)
            children.push_back(c);
        size_t have = 0;
        ssize_t n = 0;
        while (have < each * sizeof(int) &&
               (n = ::read(ports[0], reinterpret_cast<char*>(got.data()) + have, each * sizeof(int) - have)) > 0)
            have += size_t(n);
        ::close(ports[0]);
        return have == each * sizeof(int) ? got : std::vector<int>();
    };
    const std::vector<int> first = handed();
    const std::vector<int> second = handed();
    ASSERT_EQ(first.size(), each);
    ASSERT_EQ(second.size(), each);
    const std::set<int> mine(first.begin(), first.end());
    EXPECT_EQ(mine.size(), each) << "one process is handed a port twice";
    EXPECT_EQ(mine.count(0), 0u);
    std::set<int> both;
    for (const int p : second)
        if (mine.count(p))
            both.insert(p);
    EXPECT_TRUE(both.empty()) << both.size() << " ports handed to both, the first " << *both.begin();
}

// Every port handed out lies outside the range the kernel gives outgoing
// connections, read here from the kernel itself: a port inside it may be
// taken by any test's client by the time the program started on it binds.
TEST(WebClient, PortsHandedOutLieOutsideTheKernelsRangeForOutgoingConnections)
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0, high = 0;
    ASSERT_TRUE(range >> low >> high);
    ASSERT_LE(low, high);
    for (int i = 0; i < 400; ++i) {
        const int p = freeport();
        ASSERT_NE(p, 0) << i;
        ASSERT_TRUE(p < low || p > high) << i << ": port " << p << " inside " << low << "-" << high;
    }
}

// A client that counts the requests it refused.
class countcli_t : public webcli_t {
public:
    using webcli_t::webcli_t;
    void trackbadisp(webmsg_t&) override { ++refused; }
    int refused = 0;
};

TEST(WebClient, WritersRefuseLineBreaksAndRequestsFromThePeerAreRefused)
{
    listener_t l(0, "GET /from-peer HTTP/1.1\r\nhost: c\r\n\r\n");
    ASSERT_TRUE(l.ok());
    const address_t at(string_t(), webtext("127.0.0.1"), xword_t(l.port()), as_ipv4, 0);
    countcli_t c(stream_p(stream_t(terminal_p(csockterm_t(at, st_stream), true), 0), true), period_t(5, iv_second));
    ASSERT_TRUE(c.connect());
    EXPECT_TRUE(c.isconnected());
    EXPECT_FALSE(c.sendrequest(wr_get, webtext("/a\r\nb"), string_t()));
    EXPECT_FALSE(c.sendrequest(wr_get, webtext("/a"), webtext("HTTP/1.1\n")));
    EXPECT_FALSE(c.sendheader(wh_host, webtext(std::string("h\0x", 3))));
    EXPECT_TRUE(c.sendrequest(wr_post, webtext("/u"), string_t()));
    EXPECT_TRUE(c.sendheader(wh_host, string_t(2, 1, xword_t(0x20AC))));
    EXPECT_TRUE(c.sendheaderend());
    EXPECT_EQ(l.captured(), "POST /u HTTP/1.1\r\nhost: \xAC\r\n\r\n");
    ASSERT_TRUE(c.onidle(period_t(10, iv_second)));
    webmsg_t m;
    EXPECT_FALSE(c.input(m));
    EXPECT_EQ(c.refused, 1);
    EXPECT_EQ(webplain(m.getrequri()), "/from-peer");
    EXPECT_TRUE(c.disconnect());
    EXPECT_FALSE(webcli_t().connect());
    EXPECT_EQ(codeof([] { webcli_t().pollrecv(); }), err::nilhandle);
}

TEST(WebClient, FetchesAFileFromNginx)
{
    if (!nginx_t::installed())
        GTEST_SKIP() << "nginx is not installed (.ci/deps installs it)";
    tempdir_t dir;
    ASSERT_TRUE(dir.ok());
    const std::string file = randombytes(300000);
    dir.write("www/file.bin", file);
    nginx_t server(dir);
    ASSERT_TRUE(server.up()) << server.output() << dir.read("error.log");
    const int port = server.port();
    webmsg_t m;
    ASSERT_TRUE(webcli_t::fetch(webtext("/file.bin"), period_t(10, iv_second), webtext("127.0.0.1"), xword_t(port), m));
    EXPECT_EQ(webplain(m.getrespcode()), "200");
    EXPECT_TRUE(webbody(m) == file) << "the file changed";
}

} // namespace
} // namespace brm
