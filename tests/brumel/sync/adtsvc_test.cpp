// Tests of listening services, servers and servlets: the client queue of a
// server, and an echo service on loopback (servers per peer, connections
// served in turn, a full queue, idle servers ending, stop and restart,
// clients that stall or drop), the servlet's text and copy operations over
// a file, and the service's peer map.
#include "brumel/sync/adtsvc.h"

#include "brumel/platform/ossock.h"

#include "support/common.h"
#include "support/diskfile.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

namespace brm {

inline constexpr typeid_t tid_echo = typeid_t(3410);

namespace {

// How long a test waits for what its service does on other threads: only
// patience, so generous enough for a loaded machine.
period_t patience() { return period_t(30, iv_second); }

// What the test and every copy of one echo servlet share.
struct echoprobe_s {
    std::atomic<bool> holding{false};
    cond_t inside{false, false};
    cond_t release{false, false};
    std::atomic<int> requests{0};
    // While set, a server's end waits for letend, its loop already left.
    std::atomic<bool> holdend{false};
    cond_t ending{false, false};
    cond_t letend{false, false};
};

} // namespace

// A servlet that answers each int4_t value with the same value. While the
// probe is holding, a pass waits for the release before it reads, with its
// connection already taken and put back.
class echo_t : public servlet_t {
public:
    static constexpr typeid_t getdt() { return tid_echo; }
    typeid_t getvt() const override { return tid_echo; }

    echo_t() = default;
    echo_t(const serverinfo_t& info, echoprobe_s* probe) : servlet_t(info), m_probe(probe) {}
    echo_t(const echo_t& other) = default;
    echo_t& operator=(const echo_t& other) = default;
    ~echo_t() noexcept(false) override = default;

    static const echo_t& sample()
    {
        static const echo_t s;
        return s;
    }
    static bool memsetable() { return false; }
    static bool comparable() { return false; }
    static bool serializable() { return false; }
    static bias_t compare(const echo_t&, const echo_t&) { return bias_t(cmp_nd); }
    bool serialize(packetbuf_t&, bool) const { return false; }
    bool deserialize(const packetbuf_t&, xword_t&) { return false; }

    bool pullrequest() override
    {
        if (m_probe->holding.load()) {
            m_probe->inside.settrue();
            m_probe->release.awaittrue(patience());
        }
        int4_t v = 0;
        if (!readvalue(lvalue_t(&v, tid_int4)))
            return false;
        ++m_probe->requests;
        return writevalue(rvalue_t(&v, tid_int4));
    }

    void servertini() override
    {
        if (m_probe->holdend.load()) {
            m_probe->ending.settrue();
            m_probe->letend.awaittrue(patience());
        }
    }

private:
    echoprobe_s* m_probe = nullptr;
};

class echo_p;

template <>
struct tplrow<tid_echo> {
    using value_t = echo_t;
    using handle_t = echo_p;
    static constexpr typeid_t hid = typeid_t(tid_echo + tid_apphandleshift);
    static constexpr const char* name = "echo_t";
    static constexpr const char* hname = "echo_p";
    static constexpr typeid_t base = tid_servlet;
};

class echo_p : public typed_p<tid_echo> {
public:
    using typed_p::typed_p;
    using typed_p::operator=;
};

namespace {

void registerecho()
{
    static typed_tt<tid_echo> echo;
    echo_t::sample();
}

// An echo service on loopback, on a port the system chooses at each start.
// What its thread reports reaches the test through atomics and conditions.
class echosvc_t : public service_t {
public:
    echosvc_t(xword_t mode, const period_t& itimeo)
        : service_t(info(mode)), m_itimeo(itimeo)
    {
    }
    ~echosvc_t() noexcept(false) override
    {
        if (ishot()) {
            control(ctl_stop, false);
            join();
        }
    }

    bool serviceinit() override
    {
        const bool ok = service_t::serviceinit();
        opened.settrue();
        return ok;
    }

    // Each pass of the loop begins here: one begun after a connection was
    // made has taken it once it ends.
    bool serviceidle() override
    {
        {
            std::lock_guard<std::mutex> hold(passlock);
            ++passes;
        }
        passcond.notify_all();
        return service_t::serviceidle();
    }
    bool awaitpasses(int n)
    {
        std::unique_lock<std::mutex> hold(passlock);
        return passcond.wait_for(hold, std::chrono::seconds(30), [&] { return passes >= n; });
    }
    int passcount()
    {
        std::lock_guard<std::mutex> hold(passlock);
        return passes;
    }

    bool renewsocket(socket_t& s, string_t& phrase) override
    {
        s = socket_t(address_t(text("0"), text("127.0.0.1"), 0, as_ipv4, 0), st_stream, 16);
        phrase = text("echo phrase");
        return true;
    }

    bool createserver(serverinfo_t& i, server_p& s) override
    {
        echo_t e(i, &probe);
        e.setqueuelimit(10);
        e.setrtimeo(period_t(200, iv_millisecond));
        e.setitimeo(m_itimeo);
        s = server_p(e, true);
        ++created;
        return true;
    }

    void trackdenied(const address_t&) override
    {
        ++denied;
        deniedcond.settrue();
    }
    // A server is listed after it has started, so an echo can come back
    // before its listing: tests wait for the count instead of reading it.
    void serverlisted(xword_t, const server_p&) override
    {
        ++everlisted;
        if (++listed >= wantlisted.load())
            listedcond.settrue();
    }
    void serverdelisted(xword_t, const server_p&) override
    {
        --listed;
        delistedcond.settrue();
    }

    // Valid between a start and the next stop.
    address_t target()
    {
        address_t to(as_ipv4, 0);
        to.update(ai_host, text("127.0.0.1"));
        string_t port;
        getsockref()->getaddress().retrieve(ai_port, port);
        to.update(ai_port, port);
        return to;
    }
    bool listening() { return getsockptr() != nullptr && getsockptr()->isopened(); }

    echoprobe_s probe;
    std::atomic<int> created{0};
    std::atomic<int> listed{0};
    std::atomic<int> everlisted{0};
    std::atomic<int> denied{0};
    cond_t deniedcond{false, false};
    cond_t delistedcond{false, false};
    cond_t listedcond{false, false};
    std::atomic<int> wantlisted{INT_MAX};
    bool awaitlisted(int n)
    {
        wantlisted.store(n);
        return listed.load() >= n || listedcond.awaittrue(patience());
    }
    // Set once each start has opened its socket (or failed to).
    cond_t opened{false, false};
    std::mutex passlock;
    std::condition_variable passcond;
    int passes = 0;

private:
    static serviceinfo_t info(xword_t mode)
    {
        serviceinfo_t i;
        i.threadno = 7;
        i.peermode = mode;
        return i;
    }

    period_t m_itimeo;
};

// A client connection whose reads give up after thirty seconds.
std::unique_ptr<stream_t> connect(const address_t& to)
{
    auto s = std::make_unique<stream_t>(terminal_p(csockterm_t(to, st_stream), true), 0);
    if (!s->open(acc_read | acc_write, 0))
        return nullptr;
    s->ioctlset(11, ucard_t(30) << 32);
    return s;
}

// One value there and back, enciphered with the service's phrase.
bool echoes(stream_t& s, int4_t v)
{
    cipher_t c(text("echo phrase"));
    int4_t back = 0;
    return s.writevalue(c, rvalue_t(&v, tid_int4)) && s.readvalue(c, lvalue_t(&back, tid_int4)) && back == v;
}

class EchoService : public ::testing::Test {
protected:
    void SetUp() override { registerecho(); }
};

} // namespace

TEST(ServerQueue, LimitOrderCancelAndDone)
{
    asthread([] {
        server_t s;
        s.setqueuelimit(2);
        const stream_p a(stream_t(0), true);
        const stream_p b(stream_t(0), true);
        const stream_p c(stream_t(0), true);
        EXPECT_TRUE(s.enqueue(a));
        EXPECT_TRUE(s.enqueue(b));
        EXPECT_FALSE(s.enqueue(c)) << "the queue is full";
        EXPECT_EQ(s.countqueue(), 2u);
        EXPECT_TRUE(s.awaitclient(ms(100)));
        stream_p got;
        ASSERT_TRUE(s.dequeue(true, got));
        EXPECT_EQ(got.getobjhdl(true), a.getobjhdl(true)) << "the very stream object, first in first out";
        EXPECT_TRUE(s.enqueue(c)) << "room again";
        EXPECT_TRUE(s.cancelqueue());
        EXPECT_FALSE(s.enqueue(a)) << "cancelled";
        ASSERT_TRUE(s.dequeue(true, got));
        EXPECT_EQ(got.getobjhdl(true), b.getobjhdl(true));
        ASSERT_TRUE(s.dequeue(true, got));
        EXPECT_EQ(got.getobjhdl(true), c.getobjhdl(true));
        EXPECT_FALSE(s.dequeue(true, got)) << "empty";
        EXPECT_FALSE(s.awaitclient(ms(100))) << "a cancelled queue wakes no one";

        EXPECT_FALSE(s.getdone());
        s.setdone(true);
        EXPECT_TRUE(s.getdone());
        s.setflags(4, true);
        s.setdone(false);
        EXPECT_EQ(s.getflags(), 4u);
        s.setflagsonoff(1, 4);
        EXPECT_EQ(s.getflags(), 1u);
    });
}

// A server that takes connections beyond its queue's limit and lets go of
// the ones it chooses itself.
class overqueue_t : public server_t {
public:
    bool enqueueover(const stream_p& s) override { return enqueuewithin(s, 2); }
    using server_t::requeue;
};

// A connection the server's own thread took out of a queue grown beyond its
// limit goes back: dropped, it would be closed without an answer.
TEST(ServerQueue, BeyondItsLimitTheQueueTakesBackWhatTheServerTookOut)
{
    asthread([] {
        overqueue_t s;
        s.setqueuelimit(2);
        std::vector<stream_p> streams;
        for (int i = 0; i < 5; ++i)
            streams.emplace_back(stream_t(0), true);
        EXPECT_TRUE(s.enqueue(streams[0]));
        EXPECT_TRUE(s.enqueue(streams[1]));
        EXPECT_FALSE(s.enqueue(streams[2])) << "full for a newcomer";
        EXPECT_TRUE(s.enqueueover(streams[2]));
        EXPECT_TRUE(s.enqueueover(streams[3]));
        EXPECT_FALSE(s.enqueueover(streams[4])) << "twice the limit is full too";
        stream_p got;
        ASSERT_TRUE(s.dequeue(true, got));
        EXPECT_EQ(got.getobjhdl(true), streams[0].getobjhdl(true));
        EXPECT_TRUE(s.requeue(got)) << "taken back beyond the limit";
        EXPECT_EQ(s.countqueue(), 4u);
        // Still in order, the one taken back last.
        for (const int i : {1, 2, 3, 0}) {
            ASSERT_TRUE(s.dequeue(true, got));
            EXPECT_EQ(got.getobjhdl(true), streams[size_t(i)].getobjhdl(true)) << i;
        }
        EXPECT_TRUE(s.cancelqueue());
        EXPECT_FALSE(s.requeue(got)) << "cancelled";
    });
}

TEST(ServerQueue, QuiescenceAndThePhraseAndTheRecord)
{
    asthread([] {
        serverinfo_t info;
        info.threadno = 12;
        info.peerid = text("127.0.0.1");
        info.stream = stream_p(stream_t(0), true);
        info.peer = address_t(text("80"), text("127.0.0.1"), 0, as_ipv4, 0);
        server_t s(info);
        EXPECT_EQ(s.getsvrid(), 12u);
        EXPECT_EQ(plain(s.getpeerid()), "127.0.0.1");
        EXPECT_EQ(plain(s.getpeerad(16)), plain(info.peer.getpath(16)));
        EXPECT_EQ(s.countqueue(), 1u) << "the first stream is queued";
        EXPECT_EQ(s.getrtimeo().getvalueas(iv_second), 30.0);
        EXPECT_EQ(s.getitimeo().getvalueas(iv_minute), 30.0);
        EXPECT_FALSE(s.isquiescent(period_t(1, iv_hour))) << "just made";
        EXPECT_TRUE(s.isquiescent(period_t(0, iv_second)));
        EXPECT_EQ(plain(s.getphrase()), "") << "unkeyed";
        s.setphrase(text("key"));
        EXPECT_EQ(plain(s.getphrase()), "key");
        EXPECT_EQ(codeof([&] { server_t().pullclient(); }), 0x8000000Fu) << "a server must be derived";
    });
}

// Two connections from one host: which modes give them one server.
TEST_F(EchoService, ConnectionsFromOneHostByPeerIdMode)
{
    struct row {
        xword_t mode;
        int servers;
    };
    const std::vector<row> rows = {{pm_none, 2}, {pm_host, 1}, {pm_port, 1}, {pm_hostport, 2}};
    for (const row& r : rows)
        asthread([&] {
            echosvc_t svc(r.mode, period_t(20, iv_second));
            ASSERT_TRUE(svc.control(ctl_start, false));
            EXPECT_TRUE(svc.listening());
            auto a = connect(svc.target());
            auto b = connect(svc.target());
            ASSERT_TRUE(a && b);
            EXPECT_TRUE(echoes(*a, 1)) << r.mode;
            EXPECT_TRUE(echoes(*b, 2)) << r.mode;
            EXPECT_TRUE(echoes(*a, 3)) << r.mode << ": served in turn";
            EXPECT_TRUE(echoes(*b, 4)) << r.mode;
            EXPECT_EQ(svc.created.load(), r.servers) << r.mode;
            EXPECT_TRUE(svc.awaitlisted(r.servers)) << r.mode;
            EXPECT_EQ(svc.listed.load(), r.servers) << r.mode;
            EXPECT_EQ(svc.probe.requests.load(), 4) << r.mode;
            ASSERT_TRUE(svc.control(ctl_stop, false));
            EXPECT_TRUE(svc.join());
            EXPECT_EQ(svc.getnservers(), xword_t(r.servers)) << "stopped servers stay listed";
            EXPECT_EQ(svc.getsvcid(), 7u);
        });
}

TEST_F(EchoService, TheEleventhWaitingConnectionIsClosedAndReported)
{
    asthread([] {
        echosvc_t svc(pm_host, period_t(20, iv_second));
        svc.probe.holding.store(true);
        ASSERT_TRUE(svc.control(ctl_start, false));
        std::vector<std::unique_ptr<stream_t>> clients;
        clients.push_back(connect(svc.target()));
        ASSERT_TRUE(clients.back());
        ASSERT_TRUE(svc.probe.inside.awaittrue(patience())) << "the server holds its first pass";
        // Ten wait beside the one served; the eleventh waiting finds no room.
        for (int k = 0; k < 11; ++k) {
            clients.push_back(connect(svc.target()));
            ASSERT_TRUE(clients.back());
        }
        ASSERT_TRUE(svc.deniedcond.awaittrue(patience()));
        EXPECT_EQ(svc.denied.load(), 1);
        svc.probe.holding.store(false);
        svc.probe.release.settrue();
        int served = 0;
        for (size_t k = 0; k < clients.size(); ++k)
            served += echoes(*clients[k], int4_t(k + 100)) ? 1 : 0;
        EXPECT_EQ(served, 11) << "the one served and the ten that waited were served, one was closed";
        EXPECT_EQ(svc.created.load(), 1);
        ASSERT_TRUE(svc.control(ctl_stop, false));
        EXPECT_TRUE(svc.join());
    });
}

TEST_F(EchoService, AnIdleServerEndsAfterItsTimeOutAndLeavesTheList)
{
    asthread([] {
        // A server's idle clock runs from its making, before its thread has
        // started: the time-out leaves a loaded machine room to start it and
        // serve the first echo.
        const period_t itimeo(3, iv_second);
        echosvc_t svc(pm_host, itimeo);
        ASSERT_TRUE(svc.control(ctl_start, false));
        auto a = connect(svc.target());
        ASSERT_TRUE(a);
        const date_t began = date_t::getnow(true);
        ASSERT_TRUE(echoes(*a, 5));
        ASSERT_TRUE(svc.delistedcond.awaittrue(patience()));
        EXPECT_EQ(svc.everlisted.load(), 1) << "listed once before it ended";
        EXPECT_TRUE(date_t(began, itimeo).comparewith(date_t::getnow(true)).lt())
            << "not before its time-out";
        EXPECT_EQ(svc.listed.load(), 0);
        EXPECT_FALSE(echoes(*a, 6)) << "the ended server's connection is closed";
        auto b = connect(svc.target());
        ASSERT_TRUE(b);
        EXPECT_TRUE(echoes(*b, 7)) << "the peer gets a new server";
        EXPECT_EQ(svc.created.load(), 2);
        ASSERT_TRUE(svc.control(ctl_stop, false));
        EXPECT_TRUE(svc.join());
    });
}

// The peer comes back while its idle server is ending, its loop left but
// its thread not yet done: the connection goes to a new server at once,
// not to the queue of one that will never serve it.
TEST_F(EchoService, APeerBackWhileItsServerEndsIsServedByANewOne)
{
    asthread([] {
        echosvc_t svc(pm_host, period_t(300, iv_millisecond));
        svc.probe.holdend.store(true);
        ASSERT_TRUE(svc.control(ctl_start, false));
        auto a = connect(svc.target());
        ASSERT_TRUE(a);
        ASSERT_TRUE(echoes(*a, 1));
        a.reset();
        ASSERT_TRUE(svc.probe.ending.awaittrue(patience())) << "the idle server ends";
        auto b = connect(svc.target());
        ASSERT_TRUE(b);
        ASSERT_TRUE(svc.awaitpasses(svc.passcount() + 2)) << "the service takes the connection";
        svc.probe.letend.settrue();
        EXPECT_TRUE(echoes(*b, 2)) << "served";
        EXPECT_EQ(svc.created.load(), 2) << "by a server of its own";
        ASSERT_TRUE(svc.control(ctl_stop, false));
        EXPECT_TRUE(svc.join());
    });
}

// Finding the queue empty and closing it are one step under the queue's
// lock: split in two, a connection queued between them would wait in a
// closed queue that no one serves. No timing of a test reaches that moment
// (the thread that ends takes the lock again before a waiting one), so the
// function's code is read: its one take of the lock, then the check and
// the close, then its one release.
TEST(ServerQueue, RetireFindsTheQueueEmptyAndClosesItInOneLockedStep)
{
    std::ifstream in(std::string(BRM_SOURCE_DIR) + "/brumel/sync/adtsvc.cpp");
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = source.find("bool server_t::retire()");
    ASSERT_NE(at, std::string::npos);
    const std::string body = source.substr(at, source.find("\n}\n", at) - at);
    const auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t p = body.find(what); p != std::string::npos; p = body.find(what, p + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("qlock.awaitlock()"), 1u) << body;
    EXPECT_EQ(count("qlock.unlock()"), 1u) << body;
    const size_t lock = body.find("qlock.awaitlock()"), check = body.find("clients.empty()"),
                 close = body.find("qcancelled = true"), unlock = body.find("qlock.unlock()");
    ASSERT_NE(check, std::string::npos) << body;
    ASSERT_NE(close, std::string::npos) << body;
    EXPECT_LT(lock, check) << body;
    EXPECT_LT(check, close) << body;
    EXPECT_LT(close, unlock) << body;
}

TEST_F(EchoService, StopClosesTheSocketAndAStartOpensItAgain)
{
    asthread([] {
        echosvc_t svc(pm_host, period_t(20, iv_second));
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(svc.control(ctl_start, false)) << round;
            ASSERT_TRUE(svc.opened.awaittrue(patience())) << round;
            svc.opened.setfalse();
            EXPECT_TRUE(svc.hasstarted());
            ASSERT_TRUE(svc.listening()) << round;
            EXPECT_EQ(plain(svc.getphrase()), "echo phrase");
            const address_t to = svc.target();
            auto a = connect(to);
            ASSERT_TRUE(a) << round;
            EXPECT_TRUE(echoes(*a, round)) << round;
            ASSERT_TRUE(svc.control(ctl_stop, false)) << round;
            ASSERT_TRUE(svc.join());
            EXPECT_TRUE(svc.hasstopped());
            EXPECT_FALSE(svc.listening()) << round;
            EXPECT_FALSE(connect(to)) << round << ": nothing listens on the old port";
        }
        EXPECT_EQ(svc.created.load(), 2);
    });
}

TEST_F(EchoService, StalledAndDroppedClientsDoNotStopTheService)
{
    asthread([] {
        echosvc_t svc(pm_host, period_t(20, iv_second));
        ASSERT_TRUE(svc.control(ctl_start, false));
        auto silent = connect(svc.target());
        auto half = connect(svc.target());
        auto dropped = connect(svc.target());
        ASSERT_TRUE(silent && half && dropped);
        const bytes_t head = hex("00 00 00 04 00 00");
        ucard_t n = head.size();
        ASSERT_TRUE(half->writebuf(buffer_t(head.data(), xword_t(head.size())), n));
        n = head.size();
        ASSERT_TRUE(dropped->writebuf(buffer_t(head.data(), xword_t(head.size())), n));
        dropped->close();
        auto good = connect(svc.target());
        ASSERT_TRUE(good);
        for (int4_t v = 0; v < 4; ++v)
            EXPECT_TRUE(echoes(*good, v)) << v;
        auto later = connect(svc.target());
        ASSERT_TRUE(later);
        EXPECT_TRUE(echoes(*later, 42));
        EXPECT_EQ(svc.created.load(), 1) << "all from one host";
        ASSERT_TRUE(svc.control(ctl_stop, false));
        EXPECT_TRUE(svc.join());
    });
}

namespace {

// A servlet whose traffic operations are open to the test.
class textlet_t : public servlet_t {
public:
    using servlet_t::dumpfrom;
    using servlet_t::dumpto;
    using servlet_t::readtext;
    using servlet_t::setstream;
    using servlet_t::writetext;
};

// A servlet whose queue is open to the test.
class waitlet_t : public servlet_t {
public:
    waitlet_t() = default;
    explicit waitlet_t(const serverinfo_t& info) : servlet_t(info) {}
    using servlet_t::getqueue;
    using servlet_t::getstrmhdl;
    using servlet_t::setstream;
};

// Connections to a listener on loopback, each with the listener's end of it
// for the test to write on.
class links_s {
public:
    links_s() : m_listener(address_t(text("0"), text("127.0.0.1"), 0, as_ipv4, 0), st_stream, 8) {}

    bool open() { return m_listener.open(); }
    // A new connection, opened, whose far end is ends[index].
    stream_p connect()
    {
        address_t to(as_ipv4, 0);
        string_t port;
        m_listener.getaddress().retrieve(ai_port, port);
        to.update(ai_host, text("127.0.0.1"));
        to.update(ai_port, port);
        stream_p s(stream_t(terminal_p(csockterm_t(to, st_stream), true), 0), true);
        ends.emplace_back();
        address_t peer;
        if (!s->open(acc_read | acc_write, 0) || m_listener.poll(1, period_t(30, iv_second)) != 1 ||
            !os_acceptsocket(m_listener.gettok(), this, ends.back(), peer))
            return stream_p();
        return s;
    }
    bool send(size_t index, const std::string& bytes)
    {
        ucard_t n = bytes.size();
        return os_writesock(ends[index], bytes.data(), n) && n == bytes.size();
    }

    std::deque<token_t> ends;

private:
    socket_t m_listener;
};

// A service whose peer map is open to the test.
class peermap_t : public service_t {
public:
    peermap_t() : service_t(info()) {}
    using service_t::delist;
    using service_t::enlist;
    using service_t::findserver;
    using service_t::list_t;
    using service_t::lookup;

private:
    static serviceinfo_t info()
    {
        serviceinfo_t i;
        i.peermode = pm_host;
        return i;
    }
};

class ServletText : public DiskFileTest {
protected:
    // The servlet's current stream: "s.bin" opened for reading and writing.
    stream_p opened(textlet_t& t)
    {
        stream_p h(stream_t(fs, fileat("s.bin"), 0), true);
        EXPECT_TRUE(h.getobjref().createopen(acc_read | acc_write, 0));
        EXPECT_TRUE(t.setstream(h));
        return h;
    }
};

// Opens the links and three new connections, the first of them the
// servlet's current one; false when any step failed.
bool threeconns(links_s& l, waitlet_t& t, stream_p (&c)[3])
{
    if (!l.open())
        return false;
    for (stream_p& s : c) {
        s = l.connect();
        if (s.isnil())
            return false;
    }
    return t.setstream(c[0]);
}

} // namespace

// The idle wait covers the current connection and every queued one at
// once: bytes on any of them end it, and a queued one that has them goes
// to the front of the queue, to be served next.
TEST(ServletWait, BytesOnAnyConnectionEndTheWaitAndAReadyOneIsServedNext)
{
    asthread([] {
        links_s l;
        waitlet_t t;
        stream_p c[3];
        ASSERT_TRUE(threeconns(l, t, c));
        const stream_p &current = c[0], &first = c[1], &second = c[2];
        ASSERT_TRUE(t.enqueue(first));
        ASSERT_TRUE(t.enqueue(second));
        const xword_t wanted = os_pollread | os_pollerror;

        EXPECT_EQ(t.pollclients(wanted, ms(50)), 0u) << "all silent";
        ASSERT_EQ(t.getqueue().size(), 2u);
        EXPECT_EQ(t.getqueue()[0].getobjhdl(true), first.getobjhdl(true)) << "a wait that finds nothing keeps the order";

        // Each row: the connection that gets a byte (0 current, 1 and 2
        // the queue's first and second), and the queue's front after the wait.
        const struct {
            size_t sender;
            const stream_p* front;
        } rows[] = {{2, &second}, {0, &second}, {1, &first}};
        for (const auto& r : rows) {
            ASSERT_TRUE(l.send(r.sender, "x"));
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(t.pollclients(wanted, period_t(30, iv_second)), os_pollread) << r.sender;
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << r.sender;
            EXPECT_EQ(t.getqueue()[0].getobjhdl(true), r.front->getobjhdl(true)) << r.sender;
            buffer_t got;
            ucard_t n = 1;
            stream_p s = r.sender == 0 ? current : r.sender == 1 ? first : second;
            ASSERT_TRUE(s.getobjref().readbuf(got, n)) << r.sender;
        }
        EXPECT_EQ(t.getqueue().size(), 2u) << "the wait takes nothing off the queue";
    });
}

// Each pull serves the queue's front and sends the one served behind the
// rest, from the first pull of a servlet made with its first connection
// (which holds it current and queued at once) on: a connection is served or
// queued, never both, and never queued twice.
TEST(ServletWait, EachPullServesTheFrontAndQueuesTheServedOneBehind)
{
    asthread([] {
        links_s l;
        ASSERT_TRUE(l.open());
        serverinfo_t info;
        info.stream = l.connect();
        const stream_p other = l.connect();
        ASSERT_TRUE(info.stream.isnotnil() && other.isnotnil());
        waitlet_t t(info);
        ASSERT_TRUE(t.enqueue(other));
        const stream_p* served[] = {&info.stream, &other, &info.stream, &other};
        for (size_t i = 0; i < std::size(served); ++i) {
            ASSERT_TRUE(t.pullclient()) << i;
            const stream_p* waiting = served[i] == &other ? &info.stream : &other;
            EXPECT_EQ(t.getstrmhdl().getobjhdl(true), served[i]->getobjhdl(true)) << i;
            const std::vector<stream_p> queued = t.getqueue();
            ASSERT_EQ(queued.size(), 1u) << i;
            EXPECT_EQ(queued[0].getobjhdl(true), waiting->getobjhdl(true)) << i;
        }
    });
}

// A connection queued by another thread ends the idle wait at once, so its
// first request is not left waiting for the wait's time; the servlet's own
// turn of connections (its current one going back to the queue) does not.
TEST(ServletWait, AConnectionQueuedByAnotherThreadEndsTheWait)
{
    asthread([] {
        links_s l;
        waitlet_t t;
        stream_p c[3];
        ASSERT_TRUE(threeconns(l, t, c));
        const stream_p &later = c[1], &next = c[2];
        const xword_t wanted = os_pollread | os_pollerror;

        std::thread other([&] { asthread([&] { EXPECT_TRUE(t.enqueue(later)); }); });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(t.pollclients(wanted, period_t(30, iv_second)), 0u) << "woken, no bytes anywhere";
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        other.join();
        ASSERT_EQ(t.getqueue().size(), 1u);

        ASSERT_TRUE(t.setstream(next));
        ASSERT_EQ(t.getqueue().size(), 2u) << "the current one went back to the queue";
        const auto quiet = std::chrono::steady_clock::now();
        EXPECT_EQ(t.pollclients(wanted, ms(100)), 0u);
        EXPECT_GE(std::chrono::steady_clock::now() - quiet, std::chrono::milliseconds(90)) << "the wait lasted its time";
    });
}

TEST_F(ServletText, WriteTextAndReadItBack)
{
    asthread([&] {
        struct row {
            const char* why;
            string_t text;
            bool written;
            std::string file;
        };
        const char16_t wide[] = u"caf\u00e9";
        const char16_t wider[] = u"\u20ac5";
        const std::vector<row> rows = {
            {"plain text", text("hello"), true, "hello"},
            {"an empty text writes nothing", string_t(), true, ""},
            {"two-byte characters that fit a byte", string_t(strhdl_t(wide, 2, 8)), true, "caf\xe9"},
            {"a character above 0xFF", string_t(strhdl_t(wider, 2, 4)), false, ""},
        };
        for (const row& r : rows) {
            dir.write("s.bin", "");
            textlet_t t;
            stream_p h = opened(t);
            EXPECT_EQ(t.writetext(r.text), r.written) << r.why;
            ASSERT_TRUE(h.getobjref().flush(true)) << r.why;
            EXPECT_EQ(dir.read("s.bin"), r.file) << r.why;
            ASSERT_TRUE(h.getobjref().rewind()) << r.why;
            string_t back = text("stale");
            EXPECT_TRUE(t.readtext(back)) << r.why;
            EXPECT_EQ(plain(back), r.file) << r.why;
            EXPECT_EQ(back.getlength() == 0 || back.getwidth() == 1, true) << r.why;
        }
    });
}

TEST_F(ServletText, ReadTextTakesAtMostOneChunk)
{
    asthread([&] {
        const std::string big(servlet_t::textchunk + 100, 'x');
        dir.write("s.bin", big);
        textlet_t t;
        opened(t);
        string_t first, second;
        ASSERT_TRUE(t.readtext(first));
        EXPECT_EQ(first.getlength(), servlet_t::textchunk);
        ASSERT_TRUE(t.readtext(second));
        EXPECT_EQ(second.getlength(), 100u);
    });
}

TEST_F(ServletText, WithoutAStreamEveryOperationFails)
{
    asthread([&] {
        textlet_t t;
        string_t s = text("kept?");
        EXPECT_FALSE(t.readtext(s));
        EXPECT_EQ(plain(s), "") << "emptied first";
        EXPECT_FALSE(t.writetext(text("x")));
        EXPECT_TRUE(t.writetext(string_t())) << "nothing to write";
        stream_t other(fs, fileat("o.bin"), 0);
        EXPECT_EQ(t.dumpto(other, 0), 0u);
        EXPECT_EQ(t.dumpfrom(other, 0), 0u);
    });
}

TEST_F(ServletText, DumpToAndFromAnotherStream)
{
    asthread([&] {
        struct row {
            const char* why;
            std::string source;
            xword_t chunk;
            xword_t moved;
        };
        const std::vector<row> rows = {
            {"one chunk", "0123456789", 0, 1},
            {"several small chunks", "0123456789", 3, 1},
            {"nothing to copy", "", 0, 0},
        };
        for (const row& r : rows) {
            // To: from the servlet's stream into o.bin.
            dir.write("s.bin", r.source);
            dir.write("o.bin", "");
            {
                textlet_t t;
                opened(t);
                stream_t other(fs, fileat("o.bin"), 0);
                EXPECT_EQ(t.dumpto(other, r.chunk), r.moved) << r.why;
                EXPECT_FALSE(other.isopened()) << r.why << ": opened for the copy and closed again";
            }
            EXPECT_EQ(dir.read("o.bin"), r.source) << r.why;
            // From: from o.bin into the servlet's (empty) stream.
            dir.write("s.bin", "");
            {
                textlet_t t;
                stream_p h = opened(t);
                stream_t other(fs, fileat("o.bin"), 0);
                EXPECT_EQ(t.dumpfrom(other, r.chunk), r.moved) << r.why;
                ASSERT_TRUE(h.getobjref().flush(true));
            }
            EXPECT_EQ(dir.read("s.bin"), r.source) << r.why;
        }
    });
}

TEST(ServicePeerMap, LookupFindsTheListPositionOfAPeer)
{
    asthread([] {
        peermap_t svc;
        auto server = [](const char* id, xword_t no) {
            serverinfo_t i;
            i.threadno = no;
            i.peerid = text(id);
            return server_p(server_t(i), true);
        };
        ASSERT_TRUE(svc.enlist(server("10.0.0.1", 1)));
        ASSERT_TRUE(svc.enlist(server("10.0.0.2", 2)));
        struct row {
            const char* id;
            bool found;
            xword_t svrid;
        };
        const std::vector<row> rows = {{"10.0.0.1", true, 1}, {"10.0.0.2", true, 2}, {"10.0.0.3", false, 0}, {"", false, 0}};
        for (const row& r : rows) {
            peermap_t::list_t::iterator at;
            ASSERT_EQ(svc.lookup(text(r.id), at), r.found) << r.id;
            server_p s;
            EXPECT_EQ(svc.findserver(text(r.id), s), r.found) << r.id;
            if (r.found) {
                EXPECT_EQ((*at)->getsvrid(), r.svrid) << r.id;
                EXPECT_EQ(s->getsvrid(), r.svrid) << r.id;
            }
        }
        peermap_t::list_t::iterator first;
        ASSERT_TRUE(svc.lookup(text("10.0.0.1"), first));
        svc.delist(first);
        EXPECT_EQ(svc.getnservers(), 1u);
        peermap_t::list_t::iterator at;
        EXPECT_FALSE(svc.lookup(text("10.0.0.1"), at)) << "a delisted peer leaves the map";
        ASSERT_TRUE(svc.lookup(text("10.0.0.2"), at));
        EXPECT_EQ((*at)->getsvrid(), 2u) << "the other position stays valid";
    });
}

} // namespace brm
