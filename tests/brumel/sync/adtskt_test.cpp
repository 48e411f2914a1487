// Tests of the sockets: nested opening and closing of a listening socket,
// the bound address, checks that raise, copies, polling and order.
#include "brumel/sync/adtskt.h"

#include "brumel/text/adtdte.h"
#include "brumel/platform/ossock.h"
#include "support/common.h"

#include <gtest/gtest.h>

namespace brm {

namespace {


// Loopback, a port the system chooses.
address_t loopback() { return address_t(text("0"), text("127.0.0.1"), 0, as_ipv4, 0); }

// Gives the item as plain text, or "-" when retrieve answers false, so a comparison with an
// expected value also fails when the item is absent.
std::string addritem(const address_t& a, addritem_t i)
{
    string_t v;
    return a.retrieve(i, v) ? plain(v) : "-";
}

} // namespace

TEST(Sockets, DefaultsAndBacklog)
{
    const socket_t d;
    EXPECT_TRUE(d.isclosed());
    EXPECT_EQ(d.getsocktype(), st_stream);
    EXPECT_EQ(d.getbacklog(), 1u);
    EXPECT_EQ(d.getaddress().getflags(), 3u);
    EXPECT_TRUE(d.gettok().isnil());
    const struct {
        xword_t given;
        // Only a given 0 changes, to 1; the largest 32-bit value is kept as it is and must still
        // open.
        xword_t kept;
    } rows[] = {{0, 1}, {1, 1}, {10, 10}, {0xFFFFFFFF, 0xFFFFFFFF}};
    for (const auto& r : rows) {
        socket_t s(loopback(), st_stream, r.given);
        EXPECT_EQ(s.getbacklog(), r.kept);
        ASSERT_TRUE(s.open()) << r.given;
        EXPECT_TRUE(s.close());
    }
}

TEST(Sockets, OpensNestAndTheLastCloseClosesTheNativeSocket)
{
    socket_t s(loopback(), st_stream, 4);
    // Each step: open (true) or close (false), its answer, then the state.
    const struct {
        bool open;
        bool answer;
        bool opened;
        bool native;
    } steps[] = {
        {true, true, true, true},    {true, true, true, true},     {false, true, true, true},
        {false, true, false, false}, {false, false, false, false}, {true, true, true, true},
        {false, true, false, false},
    };
    // The rows run on one socket, so each depends on those before it. Two opens need two closes:
    // the first close answers true but leaves the native socket in place, the second releases it,
    // and a third finds nothing to close and answers false. The last two rows show that the count
    // starts afresh: after one new open, one close is enough.
    for (size_t k = 0; k < std::size(steps); ++k) {
        const auto& st = steps[k];
        EXPECT_EQ(st.open ? s.open() : s.close(), st.answer) << k;
        EXPECT_EQ(s.isopened(), st.opened) << k;
        EXPECT_EQ(s.gettok().isnotnil(), st.native) << k;
    }
}

TEST(Sockets, OpenReportsTheBoundAddressToEveryCopy)
{
    socket_t s(loopback(), st_stream, 1);
    // Copied while s is still closed, so the port it shows later can only come through the address
    // it shares with s.
    const socket_t before(s);
    ASSERT_TRUE(s.open());
    const address_t& a = s.getaddress();
    EXPECT_EQ(addritem(a, ai_host), "127.0.0.1");
    // Port 0 was asked for; open writes the port actually bound back into the address.
    EXPECT_NE(addritem(a, ai_port), "0");
    EXPECT_EQ(addritem(a, ai_hive), addritem(a, ai_port));
    EXPECT_EQ(a.getflags(), 0u);
    EXPECT_EQ(addritem(before.getaddress(), ai_port), addritem(a, ai_port)) << "copies share the address";

    // A copy of the open socket holds a socket of its own, which it closes.
    socket_t copy(s);
    EXPECT_TRUE(copy.isopened());
    EXPECT_NE(copy.gettok().gethandle(), s.gettok().gethandle());
    EXPECT_TRUE(copy.close());
    EXPECT_TRUE(copy.gettok().isnil());
    EXPECT_TRUE(s.gettok().isnotnil());
    EXPECT_TRUE(s.close());
}

TEST(Sockets, FailedOpenLeavesItClosed)
{
    socket_t s(address_t(as_osi, 3), st_stream, 1);
    EXPECT_FALSE(s.open());
    EXPECT_TRUE(s.isclosed());
    // A failed open counts for nothing, so there is no opening for this close to undo.
    EXPECT_FALSE(s.close());

    // A port already taken.
    socket_t first(loopback(), st_stream, 1);
    ASSERT_TRUE(first.open());
    // The address is read after the open and so names the real port. A fresh loopback() would ask
    // for port 0 and get a free one, with no clash.
    socket_t second(first.getaddress(), st_stream, 1);
    EXPECT_FALSE(second.open());
    EXPECT_TRUE(second.isclosed());
}

TEST(Sockets, ChecksRaise)
{
    socket_t s(loopback(), st_stream, 1);
    const period_t now(0, iv_millisecond);
    std::string stem;
    EXPECT_EQ(codeof([&] { s.poll(1, now); }, &stem), 0x80000015u);
    EXPECT_EQ(stem, "adtskt");
    EXPECT_EQ(codeof([&] { s.chkisopened(); }), 0x80000015u);
    // codeof yields 0 when nothing was raised.
    EXPECT_EQ(codeof([&] { s.chknotopened(); }), 0u);
    ASSERT_TRUE(s.open());
    const std::function<void()> setters[] = {
        [&] { s.setbacklog(3); },
        [&] { s.setaddress(loopback()); },
        [&] { s.setsocktype(st_datagram); },
        [&] { s.setinfo(loopback(), st_datagram); },
    };
    for (const auto& f : setters)
        EXPECT_EQ(codeof(f), 0x80000001u);
    // The refused setters left no trace: the backlog is still 1, not 3, and the type is still
    // stream. The check comes before any change.
    EXPECT_EQ(s.getbacklog(), 1u);
    EXPECT_EQ(s.getsocktype(), st_stream);
    ASSERT_TRUE(s.close());
    // Once closed, the same setter is accepted and replaces both address and type.
    s.setinfo(address_t(as_ipv6, 3), st_datagram);
    EXPECT_EQ(s.getsocktype(), st_datagram);
    EXPECT_EQ(s.getaddress().getspace(), as_ipv6);
}

TEST(Sockets, PollSeesAPendingConnection)
{
    socket_t s(loopback(), st_stream, 1);
    ASSERT_TRUE(s.open());
    const period_t brief(20, iv_millisecond);
    EXPECT_EQ(s.poll(1, brief), 0u);
    address_t to(as_ipv4, 0);
    to.update(ai_host, text("127.0.0.1"));
    to.update(ai_port, text(addritem(s.getaddress(), ai_port).c_str()));
    int owner = 0;
    token_t client;
    // Nothing accepts this connection, so it stays pending on the listener for the poll below,
    // which counts 1 although its first argument is 5.
    ASSERT_TRUE(os_connectsocket(&owner, client, to, st_stream, 0, 5000));
    EXPECT_EQ(s.poll(5, period_t(5, iv_second)), 1u);
}

TEST(Sockets, OrderByTypeThenAddress)
{
    const socket_t a(address_t(text("s"), text("a"), 1, as_ipv4, 0), st_stream, 1);
    const socket_t b(address_t(text("s"), text("b"), 1, as_ipv4, 0), st_stream, 1);
    // Host "z" sorts after "a", so coming out lower than a stream socket proves that the type is
    // compared before the address.
    const socket_t dgram(address_t(text("s"), text("z"), 1, as_ipv4, 0), st_datagram, 1);
    EXPECT_TRUE(a.comparewith(b).lt());
    EXPECT_TRUE(b.comparewith(a).gt());
    EXPECT_TRUE(dgram.comparewith(a).lt());
    EXPECT_TRUE(a.comparewith(socket_t(a)).eq());
    // The static compare gives no order even for a pair that comparewith does order.
    EXPECT_TRUE(socket_t::compare(a, b).nd());
}

} // namespace brm
