// Tests of the connection terminals: accepting and connecting on loopback,
// the peer's numeric address, transfers and their counters, options by
// code, checks that raise, copies and sending a file.
#include "brumel/sync/adtskt.h"

#include "brumel/text/adtdte.h"
#include "brumel/text/adtsid.h"
#include "brumel/io/adtstm.h"
#include "brumel/core/adttim.h"
#include "support/common.h"
#include "support/heapuse.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <thread>

namespace brm {

namespace {


// Gives "-" when the address does not hold the item, so that an expectation can tell a missing
// item from one that holds text.
std::string termaddritem(const address_t& a, addritem_t i)
{
    string_t v;
    return a.retrieve(i, v) ? plain(v) : "-";
}

// The device operations, reached as the buffered engine reaches them.
struct aterm : asockterm_t {
    using asockterm_t::asockterm_t;
    using asockterm_t::close;
    using asockterm_t::closetrash;
    using asockterm_t::create;
    using asockterm_t::createopen;
    using asockterm_t::fseek;
    using asockterm_t::ioctlcall;
    using asockterm_t::ioctlget;
    using asockterm_t::ioctlset;
    using asockterm_t::open;
    using asockterm_t::poll;
    using asockterm_t::read;
    using asockterm_t::resize;
    using asockterm_t::rseek;
    using asockterm_t::trash;
    using asockterm_t::write;
};

// The connecting counterpart of aterm. The using-declarations only widen access: nothing is
// overridden, so a call through cterm runs the code of csockterm_t itself.
struct cterm : csockterm_t {
    using csockterm_t::csockterm_t;
    using csockterm_t::close;
    using csockterm_t::ioctlcall;
    using csockterm_t::ioctlget;
    using csockterm_t::ioctlset;
    using csockterm_t::open;
    using csockterm_t::poll;
    using csockterm_t::read;
    using csockterm_t::rseek;
    using csockterm_t::write;
};

// A listening socket on loopback with a port the system chooses, and the
// address a client connects to.
socket_p listener() { return socket_p(socket_t(address_t(text("0"), text("127.0.0.1"), 0, as_ipv4, 0), st_stream, 10), true); }

// Reads the port from the socket, so the socket has to be open first: listener() asks for port
// "0", and the port the system chose is known only once it listens. The host is set to loopback by
// hand.
address_t target(const socket_t& s)
{
    address_t to(as_ipv4, 0);
    to.update(ai_host, text("127.0.0.1"));
    to.update(ai_port, text(termaddritem(s.getaddress(), ai_port).c_str()));
    return to;
}

// The casts are unchecked, so accepted must tell the truth: true for an aterm, false for a cterm.
// A share of 0 matters, since another test expects open to fail with a share of 1.
bool openterm(terminal_t& t, bool accepted)
{
    xword_t access = 6;
    xword_t share = 0;
    return accepted ? static_cast<aterm&>(t).open(access, share) : static_cast<cterm&>(t).open(access, share);
}

// A server terminal accepted from a client terminal.
struct pair_s {
    // The order of the members counts: they are initialised as declared, and server is built from
    // sock.
    socket_p sock = listener();
    aterm server{sock};
    cterm client;

    // Both ends are set up on one thread. This works because the system completes a client's
    // connect while the connection waits in the listener's queue, before the server accepts it.
    bool connect()
    {
        // Opens the listening socket and nothing more, and has to come before target() reads its
        // port.
        if (!server.create())
            return false;
        // The client is assigned here and not in its declaration, because the address to connect
        // to does not exist until the socket listens.
        client = cterm(target(*sock), st_stream);
        if (!openterm(client, false))
            return false;
        // Waits up to five seconds for the connection to show up in the queue. An accept with
        // nothing pending fails at once, so without this wait the open below could fail by chance.
        if (sock->poll(1, period_t(5, iv_second)) != 1)
            return false;
        return openterm(server, true);
    }
};

// The count goes in as the bytes to write and comes back as the bytes written, so a short write is
// a failure here even when write answers true.
bool sendall(terminal_t& t, const std::string& s, bool accepted)
{
    ucard_t n = s.size();
    const bool ok = accepted ? static_cast<aterm&>(t).write(s.data(), n) : static_cast<cterm&>(t).write(s.data(), n);
    return ok && n == s.size();
}

} // namespace

// Checks the peer an accepted terminal reports against the client's own address, then sends in
// each direction and closes both ends.
TEST(SocketTerminals, AcceptedPeerIsNumericAndBytesFlowBothWays)
{
    pair_s p;
    ASSERT_TRUE(p.connect());
    EXPECT_TRUE(p.server.isopened());
    EXPECT_TRUE(p.server.iscreated());
    EXPECT_TRUE(p.server.isdirect());
    ASSERT_TRUE(p.server.haspeer());
    const address_p mine = p.client.getaddress();
    ASSERT_TRUE(mine.isnotnil());
    const address_t& peer = p.server.getpeer();
    EXPECT_EQ(termaddritem(peer, ai_host), "127.0.0.1");
    // The peer's port is the one the system gave the client's end, so it is compared with the
    // client's own address and not with the listener's port.
    EXPECT_EQ(termaddritem(peer, ai_port), termaddritem(*mine, ai_port));
    EXPECT_EQ(termaddritem(peer, ai_hive), termaddritem(peer, ai_port));
    EXPECT_EQ(peer.getspace(), as_ipv4);
    EXPECT_EQ(peer.getflags(), 0u);

    ASSERT_TRUE(sendall(p.client, "hello", false));
    char buf[8] = {};
    ucard_t n = 5;
    ASSERT_TRUE(p.server.read(buf, n));
    EXPECT_EQ(std::string(buf, 5), "hello");
    ASSERT_TRUE(sendall(p.server, "back", true));
    n = 4;
    ASSERT_TRUE(p.client.read(buf, n));
    EXPECT_EQ(std::string(buf, 4), "back");
    ucard_t pos = 0;
    // rseek measures back from the end of the count, so a distance of 0 reports the total without
    // moving any data.
    ASSERT_TRUE(p.server.rseek(0, pos));
    EXPECT_EQ(pos, 9u) << "five read and four written";

    EXPECT_TRUE(p.client.close());
    EXPECT_FALSE(p.client.isopened());
    // Unlike the client's close, this ends the listening socket as well as the connection, as the
    // last expectation on the socket shows.
    EXPECT_TRUE(p.server.closetrash());
    EXPECT_FALSE(p.server.isopened());
    EXPECT_TRUE(p.sock->isclosed());
}

TEST(SocketTerminals, MebibyteRoundTrip)
{
    pair_s p;
    ASSERT_TRUE(p.connect());
    std::string out(1u << 20, 0);
    // The second term keeps 256-byte blocks from being alike. With k * 7 alone, bytes 0 and 256
    // would both be 0; here k = 256 gives 1792 + 1, whose low byte is 1. A block lost or out of
    // place therefore shows.
    for (size_t k = 0; k < out.size(); ++k)
        out[k] = char(k * 7 + k / 251);
    bool sent = false;
    // The write needs a thread of its own. A mebibyte may not fit in the system's socket buffers,
    // and then a write on the reading thread would wait for a read that never starts.
    std::thread writer([&] { sent = sendall(p.client, out, false); });
    std::string in(out.size(), 0);
    ucard_t n = in.size();
    const bool got = p.server.read(in.data(), n);
    // sent belongs to the writer until this join, so it may be looked at only after it.
    writer.join();
    EXPECT_TRUE(sent);
    EXPECT_TRUE(got);
    EXPECT_EQ(n, out.size());
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of a mebibyte each.
    EXPECT_TRUE(in == out);
}

// Through unbuffered typed value streams, as the services carry values.
TEST(SocketTerminals, MebibyteValueRoundTripThroughStreams)
{
    socket_p sock = listener();
    // No terminal calls create here, so the socket is opened directly. It must be listening before
    // target() is asked for its port below.
    ASSERT_TRUE(sock->open());
    stream_t server(terminal_p(asockterm_t(sock), true), 0);
    stream_t client(terminal_p(csockterm_t(target(*sock), st_stream), true), 0);
    ASSERT_TRUE(client.open(acc_read | acc_write, 0));
    // The client is connected first and then awaited, as in pair_s, since opening the server
    // stream accepts and needs a pending connection.
    ASSERT_EQ(sock->poll(1, period_t(5, iv_second)), 1u);
    ASSERT_TRUE(server.open(acc_read | acc_write, 0));
    // The cast holds because server was built around an asockterm_t.
    const auto& accepted = static_cast<const asockterm_t&>(*server.getterminal());
    EXPECT_EQ(termaddritem(accepted.getpeer(), ai_host), "127.0.0.1");

    std::vector<word1_t> bytes(1u << 20);
    // Again a pattern whose blocks differ: byte 0 is 0, while byte 4096 is 53248 + 1, with a low
    // byte of 1.
    for (size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = word1_t(k * 13 + k / 4093);
    const buffer_t out(bytes.data(), xword_t(bytes.size()));
    bool sent = false;
    std::thread writer([&] { sent = client.writevalue(out); });
    buffer_t in;
    const bool got = server.readvalue(in);
    writer.join();
    EXPECT_TRUE(sent);
    ASSERT_TRUE(got);
    EXPECT_TRUE(bytesof(in) == bytesof(out));

    // And back, as a reply.
    const int4_t answer = 42;
    // The reply uses the same connection the other way. The reader names the type it expects, and
    // it matches the type written.
    ASSERT_TRUE(server.writevalue(rvalue_t(&answer, tid_int4)));
    int4_t echoed = 0;
    ASSERT_TRUE(client.readvalue(lvalue_t(&echoed, tid_int4)));
    EXPECT_EQ(echoed, 42);
    EXPECT_TRUE(client.close());
    EXPECT_TRUE(server.close());
}

TEST(SocketTerminals, NothingPendingAndShareModesFailWithoutTouchingTheNetwork)
{
    socket_p sock = listener();
    aterm t(sock);
    xword_t access = 6;
    xword_t share = 0;
    // createopen joins the two steps, listening and accepting. When the second fails it undoes the
    // first, so the caller is left with nothing to close.
    EXPECT_FALSE(t.createopen(access, share)) << "nothing pending";
    EXPECT_TRUE(sock->isclosed()) << "createopen closes what it opened";
    EXPECT_FALSE(t.isopened());

    // The socket has to listen again before the share mode is tried: on a closed socket open would
    // raise instead of answering false.
    ASSERT_TRUE(t.create());
    share = 1;
    EXPECT_FALSE(t.open(access, share));
    cterm c(target(*sock), st_stream);
    EXPECT_FALSE(c.open(access, share));
    EXPECT_FALSE(c.isopened());
    // The client's refused open must not have reached the listener, so a short wait finds the
    // queue empty.
    EXPECT_EQ(sock->poll(1, period_t(50, iv_millisecond)), 0u) << "no connection was made";
    EXPECT_TRUE(t.trash());
    EXPECT_TRUE(sock->isclosed());
}

// Each check raises its own code. The rows run while both sockets are still closed, and the
// mismatch of terminal and socket is tried only after one is opened.
TEST(SocketTerminals, ChecksRaise)
{
    socket_p sock = listener();
    socket_p other = listener();
    aterm t(sock);
    aterm none;
    xword_t access = 6;
    xword_t share = 0;
    struct row {
        std::function<void()> f;
        xword_t code;
        const char* why;
    };
    // The second row breaks two rules at once, a closed socket and a terminal of another socket.
    // The code for the closed socket wins, which fixes the order of the checks.
    const row rows[] = {
        {[&] { t.open(access, share); }, 0x80000015, "accept on a closed socket"},
        {[&] { other->accept(t); }, 0x80000015, "accept on a closed socket, terminal of another"},
        {[&] { none.open(access, share); }, 0x80000053, "no socket to accept from"},
        {[&] { none.chkhassocket(); }, 0x80000015, "no socket"},
        {[&] { t.chkhaspeer(); }, 0x80000002, "no peer yet"},
        {[&] { none.getsocket(); }, 0x80000054, "no socket to read"},
    };
    for (const row& r : rows)
        EXPECT_EQ(codeof(r.f), r.code) << r.why;
    // With the socket open the first check passes, so the same accept now gets as far as comparing
    // the terminal's socket with this one.
    ASSERT_TRUE(other->open());
    std::string stem;
    EXPECT_EQ(codeof([&] { other->accept(t); }, &stem), 0x80000003u) << "a terminal made for another socket";
    EXPECT_EQ(stem, "adtskt");
    EXPECT_TRUE(t.hassocket(*sock));
    EXPECT_FALSE(t.hassocket(*other));
    EXPECT_EQ(termaddritem(t.getpeer(), ai_host), "-") << "the default address";
    EXPECT_TRUE(t.getaddress().isnil()) << "closed";
}

TEST(SocketTerminals, SettersRaiseWhileOpen)
{
    pair_s p;
    ASSERT_TRUE(p.connect());
    // Differs from the pair's real peer in host and port, so a setter that stored it in spite of
    // raising would leave a trace.
    const address_t elsewhere(text("x"), text("127.0.0.2"), 1, as_ipv4, 0);
    const std::function<void()> setters[] = {
        [&] { p.client.setpeer(elsewhere); },
        [&] { p.client.setsocktype(st_datagram); },
        [&] { p.client.setinfo(elsewhere, st_datagram); },
        [&] { p.server.setsocket(listener()); },
    };
    for (const auto& f : setters)
        EXPECT_EQ(codeof(f), 0x80000001u);
    // Two of the setters asked for st_datagram, so finding st_stream shows that they raised before
    // changing the type.
    EXPECT_EQ(p.client.getsocktype(), st_stream);
    ASSERT_TRUE(p.client.close());
    // The call that raised a moment ago is accepted once the terminal is closed, and sets the
    // address and the type together.
    p.client.setinfo(elsewhere, st_datagram);
    EXPECT_EQ(termaddritem(p.client.getpeer(), ai_host), "127.0.0.2");
    EXPECT_EQ(p.client.getsocktype(), st_datagram);
}

// fseek counts from the front and rseek back from the end. Seeking to 10 moves the end there, so
// rseek 3 gives 7 and 11 fails. After a resize to 4, rseek 4 gives 0; fseek 2 leaves the end at 4,
// so rseek 4 still works and 5 does not.
TEST(SocketTerminals, CountersMoveWithoutTraffic)
{
    aterm t;
    ucard_t pos = 99;
    struct row {
        char op; // f fseek, r rseek, z resize
        ucard_t arg;
        bool ok;
        ucard_t pos;
    };
    const row rows[] = {
        {'f', 10, true, 10}, {'r', 3, true, 7}, {'r', 11, false, 7}, {'z', 4, true, 7},
        {'r', 4, true, 0},   {'f', 2, true, 2}, {'r', 4, true, 0},   {'r', 5, false, 0},
    };
    for (const row& r : rows) {
        const bool ok = r.op == 'f' ? t.fseek(r.arg, pos) : r.op == 'r' ? t.rseek(r.arg, pos) : t.resize(r.arg, false);
        EXPECT_EQ(ok, r.ok) << r.op << r.arg;
        // A failed seek and a resize report no position, so there is none to compare.
        if (ok && r.op != 'z') {
            EXPECT_EQ(pos, r.pos) << r.op << r.arg;
        }
    }
}

TEST(SocketTerminals, OptionsByCode)
{
    pair_s p;
    aterm closed;
    bool b = false;
    EXPECT_FALSE(closed.ioctlget(14, b)) << "not open";
    ASSERT_TRUE(p.connect());
    // Packs two numbers into one value, 2 in the upper 32 bits and 500000 in the lower. The shift
    // binds tighter than the or, so no brackets are needed. Reading it back equal shows that
    // neither half was lost.
    const ucard_t timeo = ucard_t(2) << 32 | 500000;
    EXPECT_TRUE(p.server.ioctlset(10, timeo));
    ucard_t back = 0;
    ASSERT_TRUE(p.server.ioctlget(10, back));
    EXPECT_EQ(back, timeo);
    EXPECT_TRUE(p.client.ioctlset(1, true));
    ASSERT_TRUE(p.client.ioctlget(1, b));
    EXPECT_TRUE(b);
    xword_t type = 0;
    ASSERT_TRUE(p.server.ioctlget(12, type));
    // The answer is the platform's own constant, not the library's st_stream.
    EXPECT_EQ(type, xword_t(SOCK_STREAM));
    // These codes can be read but not set. Code 14 is given a bool because that is the type it is
    // read with: the refusal should be about setting, while a wrong type raises, as the next check
    // shows.
    for (xword_t code : {12u, 13u, 14u, 15u})
        EXPECT_FALSE(p.server.ioctlset(code, code == 14 ? rvalue_t(true) : rvalue_t(xword_t(0)))) << code;
    EXPECT_EQ(codeof([&] { p.server.ioctlset(10, xword_t(1)); }), 0x8000000Du) << "wrong value type";
    // Code 1 was read into a bool above, so asking for it as a ucard_t raises and does not
    // convert.
    EXPECT_EQ(codeof([&] { p.server.ioctlget(1, back); }), 0x8000000Du);

    ASSERT_TRUE(p.server.ioctlget(14, b));
    EXPECT_TRUE(b) << "idle and connected";
    ASSERT_TRUE(p.client.close());
    // The server's end has not been closed itself. The option still turns false, because it
    // reports whether the connection is up and not whether the terminal is open.
    ASSERT_TRUE(p.server.ioctlget(14, b));
    EXPECT_FALSE(b) << "the peer closed";
}

// The read time-out as the socket holds it, whatever the terminal keeps of
// what it set: a set of a value it set before on that connection may be
// spared, a set after a copy changed it or on a new connection may not.
TEST(SocketTerminals, ReadTimeoutIsWhatWasLastSetOnTheConnection)
{
    pair_s p;
    ASSERT_TRUE(p.connect());
    const ucard_t shorter = ucard_t(0) << 32 | 200000;
    const ucard_t longer = ucard_t(3) << 32 | 0;
    const auto held = [](aterm& t) {
        // Starts at 99, a value no step sets, so a get that stored nothing would not pass for a
        // right answer.
        ucard_t v = 99;
        EXPECT_TRUE(t.ioctlget(11, v));
        return v;
    };
    // Covers a first set, a repeat, a change and a return to an earlier value. The last step would
    // fail if a set were spared because the value had been used at some time and not because it is
    // the current one.
    for (ucard_t v : {shorter, shorter, longer, shorter}) {
        ASSERT_TRUE(p.server.ioctlset(11, v));
        EXPECT_EQ(held(p.server), v);
    }
    {
        aterm copy(p.server);
        ASSERT_TRUE(copy.ioctlset(11, longer));
        EXPECT_EQ(held(p.server), longer) << "copies share the socket";
        // The original last set shorter itself, and the copy has since put longer on the socket.
        // If the original trusted its own memory it would skip this set, and the socket would
        // still hold longer.
        ASSERT_TRUE(p.server.ioctlset(11, shorter));
        EXPECT_EQ(held(copy), shorter) << "a copy's change is not taken for the original's";
        EXPECT_TRUE(copy.close());
    }

    ASSERT_TRUE(p.client.close());
    ASSERT_TRUE(p.server.close());
    // The listening socket outlived the server's close, so a new client can connect to the same
    // port and the same server terminal can accept it.
    p.client = cterm(target(*p.sock), st_stream);
    ASSERT_TRUE(openterm(p.client, false));
    ASSERT_EQ(p.sock->poll(1, period_t(5, iv_second)), 1u);
    ASSERT_TRUE(openterm(p.server, true));
    EXPECT_EQ(held(p.server), 0u) << "a new connection starts without one";
    // The same value the terminal set last on the old connection, so anything remembered from
    // there must not spare this set.
    ASSERT_TRUE(p.server.ioctlset(11, shorter));
    EXPECT_EQ(held(p.server), shorter) << "set on the new connection too";
}

// A copy refers to the same listening socket but has its own descriptor for the connection and its
// own peer address, so changing or closing the copy leaves the original as it was.
TEST(SocketTerminals, CopiesShareTheSocketAndCopyThePeer)
{
    pair_s p;
    ASSERT_TRUE(p.connect());
    aterm copy(p.server);
    EXPECT_TRUE(copy.hassocket(*p.sock));
    EXPECT_EQ(termaddritem(copy.getpeer(), ai_port), termaddritem(p.server.getpeer(), ai_port));
    EXPECT_TRUE(copy.isopened());
    EXPECT_NE(copy.gettok().gethandle(), p.server.gettok().gethandle());
    copy.getpeeref()->update(ai_host, text("changed"));
    EXPECT_EQ(termaddritem(p.server.getpeer(), ai_host), "127.0.0.1");
    EXPECT_TRUE(copy.close());
    EXPECT_FALSE(copy.isopened());
    EXPECT_TRUE(p.server.isopened()) << "the original keeps its own descriptor";
    // The copy is closed by now and its peer's host has been changed, yet it still compares equal,
    // so neither of these takes part in the comparison.
    EXPECT_TRUE(p.server.compareterm(copy).eq());
    EXPECT_TRUE(p.server.compareterm(p.client).nd());
}

TEST(SocketTerminals, SendFileThroughTheAcceptedTerminal)
{
    tempdir_t dir;
    ASSERT_TRUE(dir.ok());
    dir.write("f.bin", "body");
    pair_s p;
    ASSERT_TRUE(p.connect());
    const file_t f(path_t(text(dir.root().c_str()), true), text("f.bin"));
    strstr_t around(text("head:"), text(":tail"));
    // The arguments are the file, the offset to start from and the texts to put around it. From
    // offset 1, "body" gives "ody", so 5 + 3 + 5 = 13 bytes are sent.
    const triple_t args(rvalue_t(f), rvalue_t(ucard_t(1)), rvalue_t(around));
    bool sent = false;
    EXPECT_TRUE(p.server.ioctlcall(asockterm_t::io_sendfile, args, sent));
    EXPECT_TRUE(sent);
    EXPECT_FALSE(p.server.ioctlcall(14, args, sent)) << "another code";
    // A number stands where the file belongs. A triple of the wrong shape answers false and does
    // not raise.
    const triple_t wrong(rvalue_t(ucard_t(1)), rvalue_t(ucard_t(1)), rvalue_t(around));
    EXPECT_FALSE(p.server.ioctlcall(asockterm_t::io_sendfile, wrong, sent)) << "another shape";
    char buf[16] = {};
    ucard_t n = 13;
    ASSERT_TRUE(p.client.read(buf, n));
    EXPECT_EQ(std::string(buf, size_t(n)), "head:ody:tail");
}

// The read of what a connection holds now, from either end: it takes at
// most what was asked, finds nothing without waiting for it, counts what it
// moved, and tells the peer's end from an empty connection.
TEST(SocketTerminals, ReadNowTakesWhatWaitsFromEitherEnd)
{
    for (const bool accepted : {true, false}) {
        SCOPED_TRACE(accepted ? "accepted end" : "connecting end");
        pair_s p;
        ASSERT_TRUE(p.connect());
        const auto pollreader = [&](xword_t mask) {
            return accepted ? p.server.poll(mask, period_t(5, iv_second)) : p.client.poll(mask, period_t(5, iv_second));
        };
        // The writer is the end opposite to the reader, which is why the calls to sendall below
        // pass !accepted.
        terminal_t& writer = accepted ? static_cast<terminal_t&>(p.client) : p.server;
        const auto readnow = [&](xword_t most, buffer_t& got) {
            const rvalue_t v(&most, tid_xword);
            const lvalue_t t(&got, tid_buffer);
            return accepted ? p.server.ioctlcall(asockterm_t::io_readnow, v, t)
                            : p.client.ioctlcall(asockterm_t::io_readnow, v, t);
        };
        const auto seen = [&](buffer_t& got) {
            return got.hasdata() ? std::string(reinterpret_cast<const char*>(got.gethdl()), got.getsize()) : std::string();
        };
        buffer_t got(xword_t(4));
        EXPECT_TRUE(readnow(16, got)) << "nothing waits";
        EXPECT_EQ(got.getsize(), 0u);

        ASSERT_TRUE(sendall(writer, "hello", !accepted));
        // The read does not wait, so the test has to: without this poll the first step could run
        // before the bytes arrive.
        ASSERT_EQ(pollreader(1) & 1, 1u);
        struct step_s {
            xword_t most;
            bool up;
            const char* bytes;
        };
        // Traced over "hello": a limit of 3 takes "hel", 0 takes nothing and leaves the rest, 64
        // takes the "lo" that remains, and the last finds nothing. All answer true, because an
        // empty connection is not an ended one.
        const step_s steps[] = {{3, true, "hel"}, {0, true, ""}, {64, true, "lo"}, {64, true, ""}};
        for (const step_s& st : steps) {
            EXPECT_EQ(readnow(st.most, got), st.up) << st.most;
            EXPECT_EQ(seen(got), st.bytes) << st.most;
        }
        ucard_t pos = 0;
        EXPECT_TRUE(accepted ? p.server.rseek(0, pos) : p.client.rseek(0, pos));
        EXPECT_EQ(pos, 5u) << "the bytes read are counted";

        // Wrong shapes are refused without reading.
        const ucard_t wide = 8;
        bool flag = false;
        EXPECT_FALSE(accepted ? p.server.ioctlcall(asockterm_t::io_readnow, rvalue_t(&wide, tid_ucard), lvalue_t(&got, tid_buffer))
                              : p.client.ioctlcall(asockterm_t::io_readnow, rvalue_t(&wide, tid_ucard), lvalue_t(&got, tid_buffer)));
        const xword_t most = 8;
        EXPECT_FALSE(accepted ? p.server.ioctlcall(asockterm_t::io_readnow, rvalue_t(&most, tid_xword), lvalue_t(&flag, tid_bool1))
                              : p.client.ioctlcall(asockterm_t::io_readnow, rvalue_t(&most, tid_xword), lvalue_t(&flag, tid_bool1)));

        // Bytes sent before the end are read first; then the end answers false.
        ASSERT_TRUE(sendall(writer, "xy", !accepted));
        ASSERT_TRUE(accepted ? p.client.close() : p.server.close());
        ASSERT_NE(pollreader(1 | 4), 0u);
        EXPECT_TRUE(readnow(64, got));
        EXPECT_EQ(seen(got), "xy");
        EXPECT_FALSE(readnow(64, got)) << "the peer has gone";
        EXPECT_EQ(got.getsize(), 0u);
        EXPECT_FALSE(readnow(64, got)) << "the end stays";
        bool on = true;
        // The get itself succeeds and its value is false: a connection the peer ended can still be
        // asked about until this end is closed.
        EXPECT_TRUE(accepted ? p.server.ioctlget(os_optconnected, lvalue_t(&on, tid_bool1))
                             : p.client.ioctlget(os_optconnected, lvalue_t(&on, tid_bool1)));
        EXPECT_FALSE(on) << "the connection is seen as ended";

        ASSERT_TRUE(accepted ? p.server.close() : p.client.close());
        EXPECT_FALSE(readnow(64, got)) << "a closed terminal";
    }
}

// A read that has handed its bytes over keeps no block of its own: every
// server and session thread reads its connections this way, and one kept
// for each thread's life is held by every idle thread.
TEST(SocketTerminals, ReadNowKeepsNothingOnceItsBytesAreTaken)
{
    pair_s p;
    ASSERT_TRUE(p.connect());
    ASSERT_TRUE(sendall(p.client, "hello", false));
    ASSERT_EQ(p.server.poll(1, period_t(5, iv_second)) & 1, 1u);
    // A thread of its own, so that its read is that thread's first.
    size_t kept = 0;
    std::string seen;
    std::thread reader([&] {
        // Measured inside the thread, so that starting it does not count. The inner block destroys
        // the buffer before the second measure, leaving only what the read itself kept.
        const size_t before = heapinuse();
        {
            buffer_t got;
            const xword_t most = 0x10000;
            if (p.server.ioctlcall(asockterm_t::io_readnow, rvalue_t(&most, tid_xword), lvalue_t(&got, tid_buffer)) && got.hasdata())
                seen.assign(reinterpret_cast<const char*>(got.gethdl()), got.getsize());
        }
        const size_t after = heapinuse();
        // The sizes are unsigned, so a heap that shrank is counted as 0 and not as a huge
        // difference.
        kept = after > before ? after - before : 0;
    });
    reader.join();
    EXPECT_EQ(seen, "hello");
    // The limit of 16384 bytes leaves room for small allocations but is well below the 65536 the
    // read was allowed to take, so a kept block of that size would show.
    EXPECT_LT(kept, size_t(0x4000)) << "bytes the read left allocated";
}

// A connect to a listener whose queue is full (it holds what its backlog
// lets it and takes none) waits for room: a bound of the thread ends it by
// its deadline, inside another bound by the sooner one, and one whose
// deadline has passed fails before it is begun.
TEST(SocketTerminals, AConnectEndsByTheSoonerBoundOfItsThread)
{
    socket_p sock(socket_t(address_t(text("0"), text("127.0.0.1"), 0, as_ipv4, 0), st_stream, 1), true);
    aterm server(sock);
    ASSERT_TRUE(server.create());
    // Never accepted, so these two stay in the queue and keep it full for all the cases below.
    cterm queued[2];
    for (cterm& each : queued) {
        each = cterm(target(*sock), st_stream);
        ASSERT_TRUE(openterm(each, false)) << "the queue takes two";
    }
    const struct {
        const char* what;
        int outerms;
        int innerms;
    } cases[] = {{"alone", 0, 300}, {"inside a sooner one", 300, 20000}, {"inside a later one", 20000, 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before inner, so that it is also destroyed after it and the bounds nest
        // properly.
        std::optional<csockterm_t::within_t> outer;
        if (c.outerms != 0)
            outer.emplace(period_t(c.outerms, iv_millisecond));
        const csockterm_t::within_t inner{period_t(c.innerms, iv_millisecond)};
        cterm waiting(target(*sock), st_stream);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(openterm(waiting, false));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, std::chrono::milliseconds(250)) << "it waited for room";
        EXPECT_LT(took, std::chrono::seconds(3)) << "the connect's own half minute";
    }
    for (cterm& each : queued)
        EXPECT_TRUE(each.close());
    EXPECT_TRUE(server.trash());

    // A fresh listener with room in its queue, so that a failure below comes from the passed
    // deadline and not from a full queue.
    socket_p room = listener();
    aterm roomy(room);
    ASSERT_TRUE(roomy.create());
    {
        const csockterm_t::within_t passed{period_t(0, iv_millisecond)};
        cterm late(target(*room), st_stream);
        EXPECT_FALSE(openterm(late, false));
        EXPECT_EQ(room->poll(1, period_t(50, iv_millisecond)), 0u) << "no connection was made";
    }
    cterm unbound(target(*room), st_stream);
    EXPECT_TRUE(openterm(unbound, false)) << "the bound ends with its scope";
    EXPECT_TRUE(unbound.close());
    EXPECT_TRUE(roomy.trash());
}

} // namespace brm
