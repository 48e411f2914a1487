// Tests of the platform's sockets on loopback: ports of addresses, opening
// and accepting, reads and writes with their deadlines, the graceful close,
// options and sending a file.
#include "brumel/platform/ossock.h"

#include "brumel/sync/adtadr.h"
#include "brumel/core/adtopa.h"
#include "brumel/platform/osrun.h"
#include "support/common.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

namespace brm {

namespace {


// A loopback address with a port the system chooses.
address_t loopback() { return address_t(text("0"), text("127.0.0.1"), 0, as_ipv4, 0); }

address_t toport(const address_t& bound)
{
    // Only the port is taken from the bound address, since the system chose it when the listener
    // opened. The flags are 0 so that the port counts: flag 2 would make it ignored.
    string_t port;
    bound.retrieve(ai_port, port);
    address_t to(as_ipv4, 0);
    to.update(ai_host, text("127.0.0.1"));
    to.update(ai_port, port);
    return to;
}

// The seconds fill the upper 32 bits and the microseconds the lower: timeout(2, 500000) is two and
// a half seconds, timeout(0, 100000) a tenth of a second.
constexpr ucard_t timeout(xword_t seconds, xword_t micros) { return ucard_t(seconds) << 32 | micros; }

// A listener, one client connection and the server's end of it.
struct link_s {
    // Only the address of this field matters, as the identity that opens and closes the sockets. A
    // link must therefore stay where it is while its sockets are open.
    int owner = 0;
    token_t listener;
    // The port starts as 0, and os_opensocket writes the real one back here, which connect needs
    // before it can reach the listener.
    address_t bound = loopback();
    token_t client;
    token_t server;
    address_t peer;

    bool connect()
    {
        if (!os_opensocket(&owner, listener, bound, 3, 4))
            return false;
        if (!os_connectsocket(&owner, client, toport(bound), 3, 0, 5000))
            return false;
        // os_acceptsocket does not wait and fails when no connection is pending, so the listener
        // is polled first.
        if (os_pollsock(listener, os_pollread, 5000) != os_pollread)
            return false;
        return os_acceptsocket(listener, &owner, server, peer);
    }
    bool send(token_t& t, const std::string& s)
    {
        // The count goes in as the bytes to send and comes back as the bytes sent, so both the
        // answer and the count are checked.
        ucard_t n = s.size();
        return os_writesock(t, s.data(), n) && n == s.size();
    }
};

} // namespace

TEST(PlatformSockets, PortOfAnAddress)
{
    struct row {
        xword_t flags;
        const char* port;
        const char* hive;
        word2_t expected;
        const char* why;
    };
    // The port item is tried first and the service name, in ai_hive, only when the port gives 0.
    // So "80x" gives 80 from its leading digits, while "x80" gives none and falls back to http,
    // which is 80 as well. "70000" does not fit 16 bits and has an empty service name, so the
    // result is 0.
    const row rows[] = {
        {2, "8080", "http", 0, "flag 2 ignores port and service"},
        {0, "8080", "", 8080, "decimal port"},
        {0, "80x", "", 80, "leading digits only"},
        {0, "x80", "http", 80, "no digits: the service's port"},
        {0, nullptr, "ssh", 22, "no port item: the service's port"},
        {0, "0", "ssh", 22, "port 0: the service's port"},
        {0, nullptr, "no-such-service", 0, "unknown service"},
        {0, "70000", "", 0, "beyond a port's range"},
        {0, nullptr, nullptr, 0, "neither item"},
    };
    for (const row& r : rows) {
        address_t a(as_ipv4, r.flags);
        // A null column leaves the item out altogether, which is a different case from an item
        // that holds an empty string.
        if (r.port)
            a.update(ai_port, text(r.port));
        if (r.hive)
            a.update(ai_hive, text(r.hive));
        EXPECT_EQ(detail::os_portof(a), r.expected) << r.why;
    }
}

TEST(PlatformSockets, NumericHostsAreDigitsAndDotsOnly)
{
    // This is a test of characters, not of a well-formed address: "10" passes without any dot, and
    // an empty host does not.
    const struct {
        const char* host;
        bool numeric;
    } rows[] = {{"127.0.0.1", true}, {"10", true}, {"localhost", false}, {"::1", false}, {"", false},
                {"1.2.3.4a", false}};
    for (const auto& r : rows)
        EXPECT_EQ(detail::os_isnumerichost(r.host), r.numeric) << r.host;
}

TEST(PlatformSockets, ListenerReportsTheBoundAddressInNumericForm)
{
    int owner = 0;
    struct row {
        address_t address;
        const char* host;
    };
    const row rows[] = {
        {loopback(), "127.0.0.1"},
        {address_t(as_ipv4, 3), "0.0.0.0"},
    };
    for (const row& r : rows) {
        // Opening rewrites the address with what was really bound, so each row works on a copy of
        // its own.
        address_t a = r.address;
        token_t t;
        ASSERT_TRUE(os_opensocket(&owner, t, a, 3, 0xFFFFFFFF)) << r.host;
        EXPECT_EQ(t.getknob(), xword_t(knob_socket));
        EXPECT_EQ(t.getowner(), &owner);
        string_t host, port, hive;
        ASSERT_TRUE(a.retrieve(ai_host, host));
        ASSERT_TRUE(a.retrieve(ai_port, port));
        ASSERT_TRUE(a.retrieve(ai_hive, hive));
        EXPECT_EQ(plain(host), r.host);
        EXPECT_NE(plain(port), "0");
        // No service name is looked up for the reported address, so both items hold the same
        // digits.
        EXPECT_EQ(plain(hive), plain(port)) << "the port is also the hive";
        EXPECT_EQ(a.getspace(), as_ipv4);
        EXPECT_EQ(a.getflags(), 0u);
        int other = 0;
        // Owners are compared by address. The refused close must leave the token as it was, since
        // the rightful owner closes it on the next line.
        EXPECT_FALSE(os_closesocket(&other, t)) << "another owner's socket stays open";
        EXPECT_TRUE(os_closesocket(&owner, t));
        EXPECT_TRUE(t.isnil());
        EXPECT_FALSE(os_closesocket(&owner, t));
    }
    address_t bad(as_atm, 3);
    token_t t;
    // An address space that sockets here do not serve is refused, and the token must stay nil so
    // that nothing is left to close.
    EXPECT_FALSE(os_opensocket(&owner, t, bad, 3, 1));
    EXPECT_TRUE(t.isnil());
}

TEST(PlatformSockets, AcceptGivesTheNumericPeerAndFailsAtOnceWithNonePending)
{
    link_s l;
    // The steps of link_s::connect are taken one by one here, because the accept with nothing
    // pending has to come between the open and the connection.
    ASSERT_TRUE(os_opensocket(&l.owner, l.listener, l.bound, 3, 4));
    token_t none;
    address_t peer;
    EXPECT_FALSE(os_acceptsocket(l.listener, &l.owner, none, peer));
    EXPECT_TRUE(none.isnil());

    int other = 0;
    EXPECT_FALSE(os_connectsocket(&other, l.client, toport(l.bound), 3, 1, 5000)) << "share mode 1";
    EXPECT_TRUE(l.client.isnil());
    // The client gets another owner than the server's end, so the owner check below shows that an
    // accepted socket belongs to the caller of the accept.
    ASSERT_TRUE(os_connectsocket(&other, l.client, toport(l.bound), 3, 0, 5000));
    ASSERT_EQ(os_pollsock(l.listener, os_pollread, 5000), os_pollread);
    ASSERT_TRUE(os_acceptsocket(l.listener, &l.owner, l.server, peer));
    EXPECT_EQ(l.server.getowner(), &l.owner);

    // The client's own address is the peer seen from the server's side, so the two ports must
    // agree.
    address_t mine;
    ASSERT_TRUE(os_getsockaddr(l.client, mine));
    string_t host, port, clientport;
    ASSERT_TRUE(peer.retrieve(ai_host, host));
    ASSERT_TRUE(peer.retrieve(ai_port, port));
    ASSERT_TRUE(mine.retrieve(ai_port, clientport));
    EXPECT_EQ(plain(host), "127.0.0.1");
    EXPECT_EQ(plain(port), plain(clientport));
    EXPECT_EQ(peer.getflags(), 0u);
    EXPECT_EQ(peer.getspace(), as_ipv4);

    // Both ends wait in poll, never in the system, and send without the
    // Nagle delay.
    for (const token_t* t : {&l.server, &l.client}) {
        // The settings are read from the system through the raw descriptor, so the check does not
        // depend on the platform layer's own option calls.
        const int fd = t->gethandle();
        EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << (t == &l.server ? "accepted" : "connected");
        int nodelay = 0;
        socklen_t len = sizeof nodelay;
        ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
        EXPECT_NE(nodelay, 0) << (t == &l.server ? "accepted" : "connected");
    }
}

TEST(PlatformSockets, ConnectToAClosedPortFails)
{
    int owner = 0;
    token_t listener;
    address_t a = loopback();
    ASSERT_TRUE(os_opensocket(&owner, listener, a, 3, 1));
    // Opening and closing a listener yields a port that was free a moment ago and that nobody
    // listens on now.
    const address_t to = toport(a);
    ASSERT_TRUE(os_closesocket(&owner, listener));
    token_t t;
    EXPECT_FALSE(os_connectsocket(&owner, t, to, 3, 0, 5000));
    EXPECT_TRUE(t.isnil());
}

// A read keeps waiting for missing bytes up to the receive time-out and
// reports a short count as a failure, never as a whole packet.
TEST(PlatformSockets, ReadWaitsForItsBytesUpToTheReceiveTimeout)
{
    link_s l;
    ASSERT_TRUE(l.connect());
    // Option 11 is the receive time-out. A tenth of a second keeps the reads that are meant to
    // fail short.
    ASSERT_TRUE(os_setsockopt(l.server, 11, timeout(0, 100000)));
    char buf[8] = {};

    ucard_t n = 4;
    EXPECT_FALSE(os_readsock(l.server, buf, n)) << "nothing came";
    EXPECT_EQ(n, 0u);

    // The two bytes are handed over although the read fails, and they are gone from the stream:
    // the next read starts at "c", not at "a".
    ASSERT_TRUE(l.send(l.client, "ab"));
    n = 4;
    EXPECT_FALSE(os_readsock(l.server, buf, n)) << "half a packet";
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(std::string(buf, 2), "ab");

    ASSERT_TRUE(l.send(l.client, "cdef"));
    n = 4;
    EXPECT_TRUE(os_readsock(l.server, buf, n));
    EXPECT_EQ(std::string(buf, size_t(n)), "cdef");

    // The stream is empty at this point, so a read of zero bytes must succeed without needing any
    // data.
    n = 0;
    EXPECT_TRUE(os_readsock(l.server, buf, n)) << "nothing asked";

    // The end of the stream cuts a read short without making it fail, as long as some bytes came.
    // Three of eight are a success here, while two of four at the time-out above were a failure.
    ASSERT_TRUE(l.send(l.client, "xyz"));
    ASSERT_TRUE(os_closeconn(&l.owner, l.client));
    n = 8;
    EXPECT_TRUE(os_readsock(l.server, buf, n)) << "bytes before the end of stream";
    EXPECT_EQ(std::string(buf, size_t(n)), "xyz");
    n = 8;
    EXPECT_FALSE(os_readsock(l.server, buf, n)) << "end of stream before any byte";
    EXPECT_EQ(n, 0u);
}

// One wait over several connections reports each one's readiness and
// returns as soon as any is ready; a token that is no socket never is.
TEST(PlatformSockets, WaitOnSeveralSocketsReportsEachOnesReadiness)
{
    link_s a, b;
    ASSERT_TRUE(a.connect());
    ASSERT_TRUE(b.connect());
    const token_t none;
    // The last field starts at 9, a value no wait reports, so the zeros checked below prove that
    // the call writes every entry, even the one whose token is nil.
    os_pollset_s set[] = {{&a.server, os_pollread, 9}, {&none, os_pollread, 9}, {&b.server, os_pollread, 9}};

    const auto quiet = std::chrono::steady_clock::now();
    EXPECT_EQ(os_pollsocks(set, 3, 100), 0u) << "nothing came";
    // The bound is a little under the 100 asked for, which leaves room for the rounding of clocks
    // and timers.
    EXPECT_GE(std::chrono::steady_clock::now() - quiet, std::chrono::milliseconds(90)) << "the wait lasted its time";
    for (const os_pollset_s& e : set)
        EXPECT_EQ(e.seen, 0u);

    ASSERT_TRUE(b.send(b.client, "x"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(os_pollsocks(set, 3, 60000), 1u);
    // Half of the 60 seconds allowed is far more than a slow machine needs, yet still tells a wait
    // that was ended from one that ran out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "the ready one ends the wait";
    EXPECT_EQ(set[0].seen, 0u);
    EXPECT_EQ(set[1].seen, 0u);
    EXPECT_EQ(set[2].seen, os_pollread);

    ASSERT_TRUE(os_closeconn(&a.owner, a.client));
    // The "x" sent to b was never read, so b still counts as ready along with the connection that
    // was hung up.
    EXPECT_EQ(os_pollsocks(set, 3, 60000), 2u);
    EXPECT_EQ(set[0].seen, os_pollread) << "a hang-up reads as readable";
    EXPECT_EQ(set[2].seen, os_pollread);
}

// A wake ends a wait on sockets whether it came before the wait or from
// another thread during it; the wait takes every wake it finds, and a
// closed waker wakes nobody.
TEST(PlatformSockets, AWakeEndsAWaitOnSockets)
{
    link_s a;
    ASSERT_TRUE(a.connect());
    os_waker_s w;
    ASSERT_TRUE(os_openwaker(w));
    os_pollset_s set[] = {{&a.server, os_pollread, 9}};
    const auto elapsed = [](std::chrono::steady_clock::time_point since) {
        return std::chrono::steady_clock::now() - since;
    };

    // Both wakes come before any wait, so they must be remembered until the next wait finds them.
    os_wake(w);
    os_wake(w);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(os_pollsocks(set, 1, 60000, &w), 0u) << "woken with no socket ready";
    EXPECT_LT(elapsed(start), std::chrono::seconds(30));
    EXPECT_EQ(set[0].seen, 0u);

    // Had the first wait taken only one of the two wakes, this one would return at once instead of
    // lasting its time.
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(os_pollsocks(set, 1, 100, &w), 0u);
    EXPECT_GE(elapsed(start), std::chrono::milliseconds(90)) << "both wakes went to the first wait";

    // The thread may wake before the wait begins or during it. Either order must end the wait, so
    // the test needs no timing of its own.
    std::thread other([&] { os_wake(w); });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(os_pollsocks(set, 1, 60000, &w), 0u);
    EXPECT_LT(elapsed(start), std::chrono::seconds(30)) << "a wake from another thread";
    other.join();

    ASSERT_TRUE(a.send(a.client, "x"));
    os_wake(w);
    // The result counts ready sockets only. The wake adds nothing to it, so the answer is 1 and
    // not 2.
    EXPECT_EQ(os_pollsocks(set, 1, 60000, &w), 1u) << "a wake hides no ready socket";
    EXPECT_EQ(set[0].seen, os_pollread);

    os_closewaker(w);
    os_wake(w);
    // The client's end is polled now, because the server's end still holds the unread "x" and
    // would end the wait at once.
    os_pollset_s none[] = {{&a.client, os_pollread, 9}};
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(os_pollsocks(none, 1, 100, &w), 0u);
    EXPECT_GE(elapsed(start), std::chrono::milliseconds(90)) << "a closed waker";
}

// A write that finds no room until its send time-out fails with the count
// it did send.
TEST(PlatformSockets, WriteToAStalledPeerFailsAtTheSendTimeout)
{
    link_s l;
    ASSERT_TRUE(l.connect());
    // Option 10 is the send time-out, set here to a fifth of a second.
    ASSERT_TRUE(os_setsockopt(l.server, 10, timeout(0, 200000)));
    ASSERT_TRUE(os_setsockopt(l.server, 6, 4096));
    // The client never reads, so the 32 MiB have to be more than the buffers of both ends can
    // hold. The write then stalls partway, with a count between zero and the full size.
    const std::string big(32u << 20, 'x');
    ucard_t n = big.size();
    EXPECT_FALSE(os_writesock(l.server, big.data(), n));
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, big.size());
}

TEST(PlatformSockets, GracefulCloseEndsTheStreamAndReleasesTheSocket)
{
    link_s l;
    ASSERT_TRUE(l.connect());
    int other = 0;
    EXPECT_FALSE(os_closeconn(&other, l.server));
    EXPECT_TRUE(l.server.isnotnil());
    // TCP answers a close that leaves received bytes unread with a reset, which can destroy data
    // still on its way to the peer. Draining them first lets the stream end in order.
    ASSERT_TRUE(l.send(l.client, "unread"));
    EXPECT_TRUE(os_closeconn(&l.owner, l.server)) << "unread bytes are drained";
    EXPECT_TRUE(l.server.isnil());
    char buf[4];
    ucard_t n = 4;
    // The stream ended without a byte, so the read fails, and the close after it fails because the
    // token is already nil.
    EXPECT_FALSE(os_readsock(l.client, buf, n));
    EXPECT_FALSE(os_closeconn(&l.owner, l.server));
}

// After a request read whole the close does not wait on the peer: the
// reply and the end of the stream reach it, bytes it sends later are
// refused; bytes that already wait unread are drained, so that no reset
// takes the reply with it.
TEST(PlatformSockets, CloseAfterAWholeRequestWaitsOnlyOnUnreadBytes)
{
    const std::string reply = "HTTP/1.1 200 OK\r\n\r\nbody";
    struct row {
        const char* extra;
        bool refused;
        const char* why;
    };
    const row rows[] = {
        {"", true, "nothing unread: closed without waiting"},
        {"GET /more HTTP/1.1\r\n", false, "unread bytes: drained until the peer ends"},
    };
    for (const row& r : rows) {
        link_s l;
        ASSERT_TRUE(l.connect());
        if (*r.extra != 0) {
            ASSERT_TRUE(l.send(l.client, r.extra));
            // The extra bytes must have arrived before the close starts. Otherwise it could find
            // nothing unread and take the path of the first row.
            ASSERT_EQ(os_pollsock(l.server, os_pollread, 5000), os_pollread) << r.why;
        }
        ASSERT_TRUE(l.send(l.server, reply));
        // In the second row the close lasts until the peer ends its stream, which this thread does
        // further down. Run on the same thread it would hold up the very step it waits for.
        std::thread closer([&] { EXPECT_TRUE(os_closeconn(&l.owner, l.server, true)) << r.why; });
        char buf[64] = {};
        // 64 bytes are asked for and the reply has 23, so the read comes back early only because
        // the end of the stream has arrived.
        ucard_t n = sizeof buf;
        os_readsock(l.client, buf, n);
        EXPECT_EQ(std::string(buf, size_t(n)), reply) << r.why;
        // With the server's end closed, these bytes are answered with a reset. In the second row
        // the close is still draining and takes them in. The send itself succeeds in both, because
        // it only hands the bytes to the local system.
        ASSERT_TRUE(l.send(l.client, "late"));
        if (!r.refused)
            ::shutdown(l.client.gethandle(), SHUT_WR);
        closer.join();
        const int fd = l.client.gethandle();
        // Both ends closed, or the reset, are what the wait is for.
        pollfd end{fd, 0, 0};
        // No events are asked for, but poll reports a hang-up or an error regardless, and those
        // are the two outcomes awaited.
        ASSERT_EQ(::poll(&end, 1, 5000), 1) << r.why;
        // The end of the stream came first, so a read tells 0 either way:
        // the socket's error tells a reset.
        int err = -1;
        socklen_t len = sizeof err;
        ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len), 0);
        EXPECT_EQ(err != 0, r.refused) << r.why << ": " << err;
    }
}

TEST(PlatformSockets, OptionsByCode)
{
    link_s l;
    ASSERT_TRUE(l.connect());
    struct row {
        xword_t code;
        ucard_t set;
        bool settable;
        ucard_t read;
    };
    // The rows run in order on one socket, so option 1 is seen switched on and then off. Codes 12,
    // 13 and 14 can only be read: setting them fails and the value read is the system's own.
    const row rows[] = {
        {1, 1, true, 1},
        {1, 0, true, 0},
        {5, 1, true, 1},
        {3, ucard_t(1) << 32 | 7, true, ucard_t(1) << 32 | 7},
        {10, timeout(2, 500000), true, timeout(2, 500000)},
        {11, timeout(0, 200000), true, timeout(0, 200000)},
        {12, 0, false, SOCK_STREAM},
        {13, 0, false, 0},
        {14, 1, false, 1},
    };
    for (const row& r : rows) {
        EXPECT_EQ(os_setsockopt(l.server, r.code, r.set), r.settable) << r.code;
        // 99 is not expected by any row, so a read that reports success without storing a value
        // shows up.
        ucard_t v = 99;
        ASSERT_TRUE(os_getsockopt(l.server, r.code, v)) << r.code;
        EXPECT_EQ(v, r.read) << r.code;
    }
    const struct {
        xword_t code;
        typeid_t type;
    } types[] = {{0, tid_bool1}, {3, tid_ucard}, {6, tid_xword}, {11, tid_ucard}, {14, tid_bool1}, {15, tid_none}};
    for (const auto& t : types)
        EXPECT_EQ(os_sockopttype(t.code), t.type) << t.code;
    ucard_t v = 0;
    EXPECT_FALSE(os_setsockopt(l.server, 15, 1));
    EXPECT_FALSE(os_getsockopt(l.server, 15, v));

    ASSERT_TRUE(os_closeconn(&l.owner, l.client));
    // Option 14 follows the state of the connection: it read 1 in the table above and must read 0
    // once the peer has closed.
    ASSERT_TRUE(os_getsockopt(l.server, 14, v));
    EXPECT_EQ(v, 0u) << "the peer closed";
}

TEST(PlatformSockets, SendFileWithHeaderAndTrailer)
{
    tempdir_t dir;
    ASSERT_TRUE(dir.ok());
    dir.write("f.txt", "0123456789");
    struct row {
        ucard_t offset;
        const char* head;
        const char* tail;
        bool ok;
        const char* expected;
    };
    // An offset equal to the file's size is allowed and sends just the header and the trailer. One
    // byte further the call fails, and it must do so before the header goes out, so the peer
    // receives nothing at all.
    const row rows[] = {
        {0, "", "", true, "0123456789"},
        {4, "<", ">", true, "<456789>"},
        {10, "h", "t", true, "ht"},
        {11, "h", "t", false, ""},
    };
    for (const row& r : rows) {
        // Each row has a connection of its own, because the end of the stream is what marks the
        // end of the data sent.
        link_s l;
        ASSERT_TRUE(l.connect());
        ASSERT_TRUE(os_setsockopt(l.client, 11, timeout(0, 100000)));
        EXPECT_EQ(os_sendfile(l.server, dir.at("f.txt"), r.offset, r.head, r.tail), r.ok) << r.offset;
        ASSERT_TRUE(os_closeconn(&l.owner, l.server));
        char buf[32] = {};
        ucard_t n = sizeof buf;
        // The answer is ignored because it is false for the row that sends nothing. The count, and
        // so the string built from it, tells all that is needed.
        os_readsock(l.client, buf, n);
        EXPECT_EQ(std::string(buf, size_t(n)), r.expected) << r.offset;
    }
    link_s l;
    ASSERT_TRUE(l.connect());
    EXPECT_FALSE(os_sendfile(l.server, dir.at("missing"), 0, "", ""));
}

} // namespace brm
