// Tests of the phone service over loopback: which peers it serves and the
// log line of a denied one, the connections it holds at once, the calls it
// refuses, and its types.
#include "rphsite.h"

#include "libdirdb/dbalog.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <fstream>
#include <iterator>

namespace dialer {
namespace {

using brm::text;

// A connection to the port on 127.0.0.1 from the given loopback address;
// -1 when it cannot be made.
int connectfrom(const std::string& from, const std::string& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(uint16_t(std::stoi(port)));
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The packet of an execute request of operation 8 (getdevname).
brm::bytes_t devnamerequest()
{
    brm::rpcmsg_t m;
    m.kind = brm::rk_execute;
    m.status = brm::rs_request;
    m.seq = 1;
    m.code = rph_getdevname;
    const brm::xword_t zero = 0;
    // The operation gets a plain zero as its argument, the same value the raw client below passes
    // to it.
    m.argument = brm::union_t(brm::rvalue_t(&zero, brm::tid_xword));
    brm::packetbuf_t pb(brm::bo_big, true);
    EXPECT_TRUE(m.tovariant().serialize(pb, true));
    const brm::bytes_t body = brm::bytesof(pb);
    // The packet is a fixed four-byte start, the body's length in four bytes with the highest
    // first, then the body. A body of 300 bytes has the length 00 00 01 2C.
    brm::bytes_t packet = brm::hex("0000003C");
    for (int shift = 24; shift >= 0; shift -= 8)
        packet.push_back(brm::word1_t(body.size() >> shift));
    packet.insert(packet.end(), body.begin(), body.end());
    return packet;
}

// Whether a request sent from the address gets a reply (the service
// served the peer) or the connection ends unanswered, within ten seconds.
bool served(const std::string& from, const std::string& port)
{
    // A connection that cannot be made counts as not served, so a false answer alone does not tell
    // a refusal from a service that is not listening.
    const int fd = connectfrom(from, port);
    if (fd < 0)
        return false;
    const brm::bytes_t packet = devnamerequest();
    bool answered = false;
    // The service may already have closed a denied connection. MSG_NOSIGNAL turns that into a
    // failed send, where a SIGPIPE would end the test program.
    if (::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) == ssize_t(packet.size())) {
        pollfd p{fd, POLLIN, 0};
        char b = 0;
        // A closed connection also makes poll return 1, but recv then gives 0, or -1 after a
        // reset. Only a byte really received counts as an answer, and one byte is enough.
        answered = ::poll(&p, 1, 10000) == 1 && ::recv(fd, &b, 1, 0) == 1;
    }
    ::close(fd);
    return answered;
}

// The UTC clock the log's file name comes from, pinned.
bool pinnedclock(int32_t& year, brm::word1_t& month, brm::word1_t& day, brm::word1_t& hour, brm::word1_t& minute,
                 brm::word1_t& second, brm::word2_t& ms)
{
    // The date matters to the log test, as it yields the file name 19941106.log.
    year = 1994;
    month = 11;
    day = 6;
    hour = 8;
    minute = 49;
    second = 37;
    ms = 0;
    return true;
}

TEST(RphService, ServesLoopbackPeersOrThoseAllowed)
{
    struct row {
        const char* allow;
        const char* from;
        bool served;
    };
    // Without an allow item any of these loopback peers is served. With one, only the listed
    // addresses are, loopback or not, and a space after the comma does no harm.
    const std::vector<row> rows = {
        {"", "127.0.0.1", true},
        {"", "127.0.0.2", true},
        {"&allow=127.0.0.1", "127.0.0.1", true},
        {"&allow=127.0.0.1", "127.0.0.2", false},
        {"&allow=127.0.0.3, 127.0.0.2", "127.0.0.2", true},
        {"&allow=127.0.0.3, 127.0.0.2", "127.0.0.1", false},
    };
    for (const row& r : rows) {
        // Each row needs a site of its own, made before the service, because the service takes its
        // settings from it.
        rphtest::site_t site(std::string("service=rph&host=127.0.0.1&port=0") + r.allow);
        rphtest::service_t svc;
        ASSERT_TRUE(svc.start()) << r.allow;
        EXPECT_EQ(served(r.from, svc.port()), r.served) << r.allow << " " << r.from;
        svc.stop();
    }
}

TEST(RphService, HoldsNoMoreConnectionsThanItemMaxconnSays)
{
    struct row {
        const char* maxconn;
        bool secondserved;
    };
    // A limit of 0 acts like a missing item: neither keeps the second connection out.
    const std::vector<row> rows = {
        {"&maxconn=1", false},
        {"&maxconn=0", true},
        {"", true},
    };
    for (const row& r : rows) {
        rphtest::site_t site(std::string("service=rph&host=127.0.0.1&port=0") + r.maxconn);
        rphtest::service_t svc;
        ASSERT_TRUE(svc.start()) << r.maxconn;
        // The first connection, answered and held open.
        const int held = connectfrom("127.0.0.1", svc.port());
        ASSERT_GE(held, 0) << r.maxconn;
        const brm::bytes_t packet = devnamerequest();
        ASSERT_EQ(::send(held, packet.data(), packet.size(), MSG_NOSIGNAL), ssize_t(packet.size())) << r.maxconn;
        pollfd p{held, POLLIN, 0};
        char b = 0;
        // Waiting for the reply makes sure that the service has taken up the first connection.
        // Otherwise the second could arrive before the only place is occupied and the result would
        // depend on timing.
        EXPECT_TRUE(::poll(&p, 1, 10000) == 1 && ::recv(held, &b, 1, 0) == 1) << r.maxconn;
        EXPECT_EQ(served("127.0.0.1", svc.port()), r.secondserved) << r.maxconn;
        ::close(held);
        svc.stop();
    }
}

TEST(RphService, ItemBudgetmbBoundsThePacketsInProgress)
{
    struct row {
        const char* budget;
        brm::ucard_t bytes;
    };
    // The item counts in units of 2^20 bytes, so 1 gives 1048576. Both 0 and a missing item fall
    // back to the library's default budget.
    const std::vector<row> rows = {
        {"&budgetmb=1", brm::ucard_t(1) << 20},
        {"&budgetmb=0", brm::rpcpacketbudget},
        {"", brm::rpcpacketbudget},
    };
    for (const row& r : rows) {
        rphtest::site_t site(std::string("service=rph&host=127.0.0.1&port=0") + r.budget);
        rphtest::service_t svc;
        ASSERT_TRUE(svc.start()) << r.budget;
        EXPECT_EQ(svc.getpacketbudget(), r.bytes) << r.budget;
        svc.stop();
    }
}

TEST(RphService, DeniedPeersAreLogged)
{
    // The clock and the drive table are global to the process, so the old ones are kept and put
    // back before the log is read. They are replaced before the log's path is worked out, since
    // the path depends on them.
    const auto saved = brm::date_t::setutcclock(pinnedclock);
    const auto drives = brm::os_getdrivetable();
    brm::os_setdrivetable({{"C:", "/", "", "", 0}});
    std::string logname;
    brm::asthread([&] {
        brm::path_t folder;
        ASSERT_TRUE(brm::diskfs_t::getenvpath(10, folder));
        const brm::file_t log(folder, text("19941106.log"));
        // A log left by an earlier run would have the same name under the pinned clock, and its
        // lines could satisfy the search below, so it is removed first.
        brm::diskfs_t(folder).trash(log);
        // The drive "C:" is the root folder.
        logname = brm::plain(log.getfullname(false)).substr(2);
    });
    {
        rphtest::site_t site("service=rph&host=127.0.0.1&port=0&allow=127.0.0.1", "example.invalid");
        rphtest::service_t svc;
        ASSERT_TRUE(svc.start());
        // The denied peer comes first and the served one second, so the log can be searched for
        // the one and for the absence of the other.
        EXPECT_FALSE(served("127.0.0.2", svc.port()));
        EXPECT_TRUE(served("127.0.0.1", svc.port()));
        svc.stop();
    }
    brm::date_t::setutcclock(saved);
    brm::os_setdrivetable(drives);
    std::ifstream in(logname, std::ios::binary);
    const std::string lines((std::istreambuf_iterator<char>(in)), {});
    // The searched text stops at the colon, because the system chose the peer's port and it
    // changes with each run.
    EXPECT_NE(lines.find(" warning  Denying rph connection to //127.0.0.2:"), std::string::npos) << lines;
    // A served peer leaves no trace in the log, so its address must not occur anywhere in the
    // file.
    EXPECT_EQ(lines.find("127.0.0.1"), std::string::npos) << lines;
    std::remove(logname.c_str());
}

TEST(RphService, RefusesWhatItDoesNotServe)
{
    rphtest::site_t site("service=rph&host=127.0.0.1&port=0");
    rphtest::service_t svc;
    ASSERT_TRUE(svc.start());
    brm::asthread([&] {
        rphclient_t cli;
        ASSERT_TRUE(cli.powerup(rphtest::clientcfg(svc.port())));
        ASSERT_TRUE(cli.setlocal(false));
        // These two calls fail on a client switched to the service, although it is connected and
        // powered up.
        EXPECT_FALSE(cli.startphone());
        EXPECT_FALSE(cli.restartphone());

        brm::address_t to(brm::as_ipv4, 0);
        to.update(brm::ai_host, text("127.0.0.1"));
        to.update(brm::ai_port, text(svc.port()));
        // A bare rpc client on a connection of its own can send operation numbers and kinds of
        // call that the phone client has no method for.
        brm::rpccli_t raw(brm::stream_p(brm::stream_t(brm::terminal_p(brm::csockterm_t(to, brm::st_stream), true), 0), true),
                          brm::string_t());
        raw.setrtimeo(brm::period_t(10, brm::iv_second));
        const brm::xword_t zero = 0;
        const brm::union_t none(brm::rvalue_t(&zero, brm::tid_xword));
        // Each unknown number must fail by itself without ending the connection, which the
        // getdevname call after the loop confirms on the same client.
        for (brm::xword_t id : {0u, 10u, 15u, 26u, 32u, 33u, 0xFFFFFFFFu}) {
            brm::union_t result;
            EXPECT_FALSE(raw.doexecute(id, none, result)) << id;
        }
        brm::union_t result;
        EXPECT_TRUE(raw.doexecute(rph_getdevname, none, result)) << "the connection still serves";
        // The service answers execute requests only; the other three kinds of call are refused
        // whatever their number.
        EXPECT_FALSE(raw.doperform(1));
        EXPECT_FALSE(raw.doquery(1, result));
        EXPECT_FALSE(raw.donotify(1, none));

        // Arguments of another shape fail without touching the controller.
        const brm::union_t text8(brm::rvalue_t(text("8")));
        // Text stands in where a number is due, and a single number where text or several values
        // are due, so the shape is wrong in both directions.
        EXPECT_FALSE(raw.doexecute(rph_perform, text8, result));
        EXPECT_FALSE(raw.doexecute(rph_islocalno, none, result));
        EXPECT_FALSE(raw.doexecute(rph_setenv, none, result));
        EXPECT_FALSE(raw.doexecute(rph_polldev, text8, result));
        // This client never called setenv, so it has no device and must still report the name for
        // that state.
        EXPECT_EQ(brm::plain(cli.getdevname()), "NO LINE");
    });
    svc.stop();
}

TEST(RphService, TypesOfTheLibrary)
{
    struct row {
        brm::typeid_t id;
        brm::typeid_t base;
        bool comparable;
    };
    const std::vector<row> rows = {
        {brm::tid_rphsvc, brm::tid_rpcsvc, true},
        {brm::tid_rphserver, brm::tid_rpcsvr, false},
        {brm::tid_rphclient, brm::tid_rpccli, false},
    };
    for (const row& r : rows) {
        const brm::curator_t& value = brm::curator_t::lookup(r.id);
        // A handle type's id is its value type's id plus a fixed shift, so each row needs to name
        // only the value.
        const brm::curator_t& handle = brm::curator_t::lookup(brm::typeid_t(r.id + brm::tid_apphandleshift));
        EXPECT_EQ(brm::plain(value.gettypename()), "ST") << r.id;
        EXPECT_EQ(brm::plain(handle.gettypename()), "ST") << r.id;
        EXPECT_EQ(value.gettypename().getwidth(), 2u) << r.id;
        EXPECT_EQ(value.getbt(0), r.base) << r.id;
        EXPECT_EQ(handle.getbt(0), brm::tid_ref) << r.id;
        EXPECT_EQ(value.comparable(), r.comparable) << r.id;
        EXPECT_FALSE(value.memsetable()) << r.id;
        EXPECT_FALSE(value.serializable()) << r.id;
        // Handles are not comparable even when their value type is, as for the service type in the
        // first row.
        EXPECT_FALSE(handle.comparable()) << r.id;
        EXPECT_FALSE(handle.serializable()) << r.id;
    }
    brm::packetbuf_t pb(brm::bo_big, true);
    // Beyond the flag checked above, an actual attempt to serialize a client or a server must
    // report failure.
    EXPECT_FALSE(brm::curator_t::lookup(brm::tid_rphclient).serialize(pb, brm::rvalue_t(rphclient_t::sample()), false));
    EXPECT_FALSE(brm::curator_t::lookup(brm::tid_rphserver).serialize(pb, brm::rvalue_t(rphserver_t::sample()), false));
}

} // namespace
} // namespace dialer
