// Tests of the listings client: which engine a routed operation reaches,
// the mode changes, the refusal off a framework thread, and the requests on
// the wire, read raw from a loopback listener the client connects to (the
// request bytes of one call against a golden file, the argument shapes of
// the others, the padding under the phrase); the replies of a scripted
// server (every reply shape, failures, late and short replies); and, over
// the rdb test server, every operation against the local engine's answers,
// the server's faults and sixteen threads searching at once.
#include "lstrow.h"

#include "support/badrdbpeer.h"
#include "support/common.h"
#include "support/rdbserver.h"
#include "support/diskfile.h"
#include "support/longrun.h"
#include "support/sitedepot.h"
#include "support/threads.h"

#include "brumel/sync/adtrpc.h"
#include "brumel/core/adttim.h"
#include "libdirdb/dbacfg.h"
#include "libdirdb/dbacli.h"
#include "libdirdb/dbahlp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace dirdb {
namespace {

using brm::bytes_t;
using brm::lvalue_t;
using brm::plain;
using brm::text;
using brm::variant_t;

// A listener on loopback that the client connects to; the test reads what
// the client sends, raw, from the accepted end. Nothing ever answers.
class tap_t {
public:
    tap_t()
    {
        lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        socklen_t size = sizeof a;
        if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lfd, 4) != 0 ||
            ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return;
        port = std::to_string(ntohs(a.sin_port));
    }
    ~tap_t()
    {
        if (cfd >= 0)
            ::close(cfd);
        if (lfd >= 0)
            ::close(lfd);
    }
    tap_t(const tap_t&) = delete;
    tap_t& operator=(const tap_t&) = delete;

    // A connection waits to be accepted. A loopback connect is complete
    // when it returns, so this needs no wait.
    bool pending() const
    {
        pollfd p{lfd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }
    bool accept()
    {
        pollfd p{lfd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1)
            return false;
        cfd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        return cfd >= 0;
    }
    // One packet, header and value field; empty when none came within ten
    // seconds.
    bytes_t packet()
    {
        bytes_t head, body;
        if (!take(8, head))
            return {};
        const size_t length = size_t(head[4]) << 24 | size_t(head[5]) << 16 | size_t(head[6]) << 8 | head[7];
        if (!take(length, body))
            return {};
        head.insert(head.end(), body.begin(), body.end());
        return head;
    }
    bool send(const bytes_t& bytes)
    {
        return ::send(cfd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Closes the accepted end, as a server that goes.
    void hangup()
    {
        ::close(cfd);
        cfd = -1;
    }
    // The client closed its end (within ten seconds).
    bool ended()
    {
        pollfd p{cfd, POLLIN, 0};
        char b = 0;
        return ::poll(&p, 1, 10000) == 1 && ::recv(cfd, &b, 1, 0) == 0;
    }

    std::string port;

private:
    bool take(size_t n, bytes_t& out)
    {
        out.resize(n);
        size_t got = 0;
        while (got < n) {
            pollfd p{cfd, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1)
                return false;
            const ssize_t r = ::recv(cfd, out.data() + got, n - got, 0);
            if (r <= 0)
                return false;
            got += size_t(r);
        }
        return true;
    }

    int lfd = -1;
    int cfd = -1;
};

// A plain packet read back as a remote-call message.
bool decode(const bytes_t& packet, brm::rpcmsg_t& m)
{
    if (packet.size() < 8)
        return false;
    const bytes_t body(packet.begin() + 8, packet.end());
    const brm::packetbuf_t pb = brm::bigbuf(body);
    variant_t v;
    xword_t pos = 0;
    return v.deserialize(pb, pos) && m.fromvariant(v);
}

// A message as the packet a server writes, plain.
bytes_t encode(const brm::rpcmsg_t& m)
{
    brm::packetbuf_t pb(brm::bo_big, true);
    EXPECT_TRUE(m.tovariant().serialize(pb, true));
    const bytes_t body = brm::bytesof(pb);
    bytes_t packet = brm::hex("0000003C");
    for (int shift = 24; shift >= 0; shift -= 8)
        packet.push_back(brm::word1_t(body.size() >> shift));
    packet.insert(packet.end(), body.begin(), body.end());
    return packet;
}

// The reply to a request with the given status and result.
brm::rpcmsg_t replyto(const brm::rpcmsg_t& request, xword_t status, const union_t& result)
{
    brm::rpcmsg_t m = request;
    m.status = status;
    m.argument = union_t();
    m.result = result;
    return m;
}

// The elements of a variant as texts, each tagged by its type: strings as
// they are, unions by what they hold, unsigned numbers in decimal.
std::vector<std::string> describe(const variant_t& v)
{
    std::vector<std::string> out;
    for (xword_t i = 0; i < v.getcount(); ++i) {
        string_t s;
        union_t u;
        variant_t inner;
        xword_t n = 0;
        bool b = false;
        brm::strstr_t pair;
        if (v.getvalueat(i, lvalue_t(s), true))
            out.push_back("s:" + plain(s));
        else if (v.getvalueat(i, lvalue_t(u), true) && u.getvalue(lvalue_t(s), true))
            out.push_back("u:" + plain(s));
        else if (v.getvalueat(i, lvalue_t(&n, brm::tid_xword), true))
            out.push_back("x:" + std::to_string(n));
        else if (v.getvalueat(i, lvalue_t(&b, brm::tid_bool1), true))
            out.push_back(b ? "b:1" : "b:0");
        else if (v.getvalueat(i, lvalue_t(pair), true))
            out.push_back("p:" + plain(pair.getname()) + "," + plain(pair.getvalue()));
        else if (v.getvalueat(i, lvalue_t(inner), true)) {
            std::string all = "v:[";
            for (const std::string& e : describe(inner))
                all += e + ";";
            out.push_back(all + "]");
        } else
            out.push_back("?" + std::to_string(v.gettypeof(i)));
    }
    return out;
}

// The client with its protected parts in reach.
class probe_t : public rdbclient_t {
public:
    using rdbclient_t::getflags;
    using rdbclient_t::passtime;
    using rdbclient_t::rgetnlistings;
    using rdbclient_t::setflagsonoff;
};

const lstgen::family_t family = lstgen::defaultfamilies()[0];
const listid_t listid(text(family.province), text(family.community), text(family.npa), text(family.category));

dsetname_t smalldset(const std::string& suffix)
{
    return dsetname_t(listid, text("veskdb"), text(family.tablebase() + suffix));
}

// One family of the small listings set as the local engine's, the web server's host, and
// entry "rdbcli" naming a loopback port, with a phrase item or without.
class RdbClientTest : public brm::DiskFileTest {
protected:
    void SetUp() override
    {
        brm::DiskFileTest::SetUp();
        dir.mkdir("dbx");
        dir.mkdir("dba");
        // A copy: with another web host the engine may write to it.
        const std::string name = family.wksname() + ".dbx";
        std::filesystem::copy_file(std::string(BRM_LISTINGS_DIR) + "/" + name, dir.at("dba/" + name));
        // The engines' site archives lie in the home folder: the test's.
        brm::asthread([&] {
            initglobals();
            sethomehook(path_t(text("C:" + dir.root()), true));
        });
    }
    void TearDown() override
    {
        brm::asthread([] {
            rdbclient_t::getveskdbs().shutdown();
            initglobals();
        });
        brm::DiskFileTest::TearDown();
    }
    void configure(const std::string& webhost, const std::string& port, const std::string& phraseitem = "&phrase=")
    {
        dir.write("tolvane.cfg", "section main\r\n{\r\n   entry path\r\n   {\r\n      dba=C:" + dir.at("dba") +
                                 "&dbx=C:" + dir.at("dbx") + "&dbkey=dunfrip\r\n   }\r\n   entry http\r\n   {\r\n"
                                 "      host=" + webhost + "&port=8080\r\n   }\r\n   entry rdbcli\r\n   {\r\n"
                                 "      service=rdb&host=127.0.0.1&port=" + port + phraseitem + "\r\n   }\r\n" +
                                 brm::siteentry("tolvane.web") + "}\r\n");
        dir.write("web/pages/index.htm", "<p>hello</p>");
        brm::asthread([&] {
            initglobals();
            const path_t home(text("C:" + dir.root()), true);
            sethomehook(home);
            if (!std::filesystem::exists(dir.at("tolvane.web"))) {
                ASSERT_TRUE(brm::makesitedepot(home, "tolvane.web", path_t(text("C:" + dir.at("web")), true)));
            }
        });
    }
    brm::config_t config() const
    {
        brm::config_t cfg;
        cfg.reset();
        EXPECT_TRUE(cfg.loadfrom(fileat("tolvane.cfg")));
        return cfg;
    }
    // Powered up, the read time-out short: no one answers on the tap.
    void powerup(probe_t& c) const
    {
        ASSERT_TRUE(c.powerup(config()));
        c.setrtimeo(brm::ms(300));
    }
    // f on a framework thread with a client powered up and connected to
    // the tap, its read time-out readtimeo when given; shut down afterwards.
    void onconnected(const tap_t& tap, const std::string& phraseitem, const std::function<void(probe_t&)>& f,
                     std::optional<brm::period_t> readtimeo = std::nullopt)
    {
        configure("127.0.0.1", tap.port, phraseitem);
        brm::asthread([&] {
            probe_t c;
            powerup(c);
            if (readtimeo)
                c.setrtimeo(*readtimeo);
            ASSERT_FALSE(c.setlocal(false));
            f(c);
            c.shutdown();
        });
    }
};

class RdbClientRouting : public RdbClientTest {};

// Connected, a routed operation reaches the server only when the web host
// is this machine; the tap shows which call was the first sent.
TEST_F(RdbClientRouting, RoutedOperationsByWebHost)
{
    struct row_s {
        const char* webhost;
        bool local;
        xword_t firstcode;
    };
    const row_s rows[] = {{"example.invalid", true, rdb_getversion}, {"127.0.0.1", false, rdb_keycount}};
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.webhost);
        tap_t tap;
        configure(r.webhost, tap.port);
        brm::asthread([&] {
            probe_t c;
            powerup(c);
            ASSERT_FALSE(c.setlocal(false)) << "connected";
            EXPECT_TRUE(c.getflags(rdbclient_t::f_remote));
            EXPECT_EQ(c.searchlocaldb(), r.local);

            // Sent to the tap, the first misses its deadline: the server is
            // left alone, and that call and the next are the local engine's.
            xword_t count = 0;
            EXPECT_TRUE(c.keycount(smalldset("data"), count));
            EXPECT_EQ(count, xword_t(BRM_LISTINGS_SMALL));
            EXPECT_TRUE(c.searchlocaldb());
            EXPECT_EQ(c.querycount(smalldset("data")), xword_t(BRM_LISTINGS_SMALL));
            union_t key;
            ASSERT_TRUE(c.keymin(smalldset("name"), key).isnotnil());
            variant_t values;
            EXPECT_TRUE(c.dnldata(smalldset("name"), key.getvalue(), 1, values));
            const brm::date_t before = brm::date_t::getlocalnow();
            const brm::date_t when = c.querydate(listid);
            const brm::date_t after = brm::date_t::getlocalnow();
            const bool now = when.comparewith(before).ge() && when.comparewith(after).le();
            EXPECT_FALSE(now) << "the file's date";
            EXPECT_TRUE(c.queryversion().isempty());
            EXPECT_TRUE(c.getflags(rdbclient_t::f_remote)) << "a failed call leaves the mode";
            c.shutdown();
        });
        ASSERT_TRUE(tap.accept());
        brm::rpcmsg_t first;
        ASSERT_TRUE(decode(tap.packet(), first));
        EXPECT_EQ(first.code, r.firstcode);
    }
}

// The site's files and the calling areas come from the local engine in
// remote mode too: the first call the server sees is the version asked
// after them.
TEST_F(RdbClientRouting, SiteAndCallingAreasStayLocal)
{
    tap_t tap;
    configure("127.0.0.1", tap.port);
    brm::asthread([&] {
        probe_t c;
        powerup(c);
        ASSERT_FALSE(c.setlocal(false)) << "connected";
        ASSERT_FALSE(c.searchlocaldb());

        const path_t pages(text("/vesk/pages/"), true);
        EXPECT_TRUE(c.mappath(false, pages).isnotnil());
        const brm::archnodesl_t file = c.mapresource(false, pages, text("index.htm"));
        ASSERT_TRUE(file.node.isnotnil());
        EXPECT_EQ(c.slotcount(false, file.node), 2u) << "slot 0 is the folder's own";
        EXPECT_EQ(plain(c.slotlabel(false, file.node, file.slot)), "index.htm");
        brm::ucard_t key = 0;
        brm::buffer_t bytes;
        pospos_t at = c.movefirst(false, file, key, bytes);
        ASSERT_TRUE(at.isnotnil());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.getconstdata()), bytes.getsize()), "<p>hello</p>");
        c.movenext(false, file, at, key, bytes);
        EXPECT_TRUE(at.isnil());

        // No zone archive in the home folder: false, the number's exchange
        // filled by the engine.
        lcadata_t lca;
        EXPECT_FALSE(c.querylca(brm::strstr_t(text("root"), text("can")), text("6132345678"), lca));
        EXPECT_EQ(plain(lca.npanxx.getname()), "613");
        EXPECT_EQ(plain(lca.npanxx.getvalue()), "234");

        EXPECT_TRUE(c.queryversion().isempty());
        c.shutdown();
    });
    ASSERT_TRUE(tap.accept());
    brm::rpcmsg_t first;
    ASSERT_TRUE(decode(tap.packet(), first));
    EXPECT_EQ(first.code, xword_t(rdb_getversion));
}

// setlocal and setsearchmode: what each answers, whether it connects, and
// the flag bit it leaves.
TEST_F(RdbClientRouting, ModeChanges)
{
    tap_t tap;
    configure("127.0.0.1", tap.port);
    brm::asthread([&] {
        probe_t c;
        powerup(c);
        EXPECT_TRUE(c.setlocal(true)) << "local already";
        EXPECT_TRUE(c.queryversion().isempty()) << "not connected: nothing sent";
        EXPECT_FALSE(tap.pending()) << "no connection for a client that stays local";
        EXPECT_EQ(c.getflags(), 0u);

        EXPECT_TRUE(c.setsearchmode(sm_remote));
        EXPECT_TRUE(c.getflags(rdbclient_t::f_remote));
        ASSERT_TRUE(tap.accept());
        EXPECT_FALSE(c.setlocal(false)) << "connected already";
        EXPECT_FALSE(tap.pending()) << "the open connection is kept";
        EXPECT_FALSE(c.setsearchmode(searchmod_t(3)));
        EXPECT_TRUE(c.getflags(rdbclient_t::f_remote)) << "an unknown mode changes nothing";
        EXPECT_TRUE(c.isconnected());

        EXPECT_TRUE(c.setsearchmode(sm_harddisk));
        EXPECT_EQ(c.getflags(), 0u);
        EXPECT_TRUE(tap.ended());
        EXPECT_FALSE(c.setsearchmode(sm_disc)) << "no listings disc here";

        c.setflagsonoff(rdbclient_t::f_remote | 8, 0);
        c.setflagsonoff(0, 8);
        EXPECT_EQ(c.getflags(), rdbclient_t::f_remote);
        c.setflagsonoff(0, rdbclient_t::f_remote);
        EXPECT_EQ(c.getflags(), 0u);
        c.shutdown();
    });
}

// A restart while connected leaves the client local: routed operations
// answer from the local engine.
TEST_F(RdbClientRouting, PowerUpAgainIsLocal)
{
    tap_t tap;
    onconnected(tap, "&phrase=", [&](probe_t& c) {
        ASSERT_TRUE(c.getflags(rdbclient_t::f_remote));
        powerup(c);
        EXPECT_EQ(c.getflags(), 0u);
        EXPECT_FALSE(c.isconnected());
        EXPECT_EQ(c.querycount(smalldset("data")), xword_t(BRM_LISTINGS_SMALL));
    });
    ASSERT_TRUE(tap.accept());
    EXPECT_TRUE(tap.ended());
}

// A connection the server closed stays closed: the remote operations fail
// and the client does not connect again by itself.
TEST_F(RdbClientRouting, NoReconnectAfterTheServerGoes)
{
    tap_t tap;
    onconnected(tap, "&phrase=", [&](probe_t& c) {
        ASSERT_TRUE(tap.accept());
        tap.hangup();
        for (int round = 0; round < 3; ++round) {
            EXPECT_TRUE(c.queryversion().isempty()) << round;
            xword_t count = 0;
            EXPECT_FALSE(c.keycount(smalldset("data"), count)) << round;
        }
        EXPECT_FALSE(tap.pending());
        EXPECT_TRUE(c.getflags(rdbclient_t::f_remote)) << "the mode is not changed";
    });
}

// Power-up needs the engine and entry "rdbcli"; a server that cannot be
// reached keeps the client local.
TEST_F(RdbClientRouting, PowerUpAndUnreachableServer)
{
    std::string closed;
    {
        tap_t gone;
        closed = gone.port;
    }
    configure("127.0.0.1", closed);
    brm::asthread([&] {
        probe_t c;
        brm::config_t noentry = config();
        ASSERT_TRUE(noentry.purgentry(text("main"), text("rdbcli")));
        EXPECT_FALSE(c.powerup(noentry));
        EXPECT_EQ(c.querycount(smalldset("data")), xword_t(BRM_LISTINGS_SMALL)) << "the engine stays powered up";
        EXPECT_FALSE(c.powerup(brm::config_t())) << "no folders for the engine";

        powerup(c);
        EXPECT_TRUE(c.setlocal(false)) << "the connection fails: still local";
        EXPECT_EQ(c.getflags(), 0u);
        EXPECT_FALSE(c.setsearchmode(sm_remote));
        EXPECT_EQ(c.getflags(), 0u);
        EXPECT_TRUE(c.queryversion().isempty());
        c.shutdown();
    });
}

// Off a framework thread the client's mutex is not had: every remote
// operation gives its failure value and nothing is sent.
TEST_F(RdbClientRouting, PlainThreadSendsNothing)
{
    tap_t tap;
    configure("127.0.0.1", tap.port);
    probe_t c;
    brm::asthread([&] {
        powerup(c);
        ASSERT_FALSE(c.setlocal(false));
    });
    ASSERT_TRUE(tap.accept());

    xword_t count = 7;
    bool counted = true, listed = true, posted = true, sized = true;
    union_t key;
    bool nilkey = false;
    string_t version = text("unchanged");
    std::thread plainthread([&] {
        counted = c.keycount(smalldset("data"), count);
        nilkey = c.keymin(smalldset("name"), key).isnil();
        variant_t data;
        listed = c.dnldata(smalldset("name"), rvalue_t(text("A")), 1, data);
        version = c.queryversion();
        inquiry_t e;
        posted = c.postenquiry(e);
        brm::ucard_t size = 0;
        sized = c.querysize(brm::strid_t(text("x"), 0), size);
    });
    plainthread.join();
    EXPECT_FALSE(counted);
    EXPECT_EQ(count, 7u);
    EXPECT_TRUE(nilkey);
    EXPECT_FALSE(listed);
    EXPECT_TRUE(version.isempty());
    EXPECT_FALSE(posted);
    EXPECT_FALSE(sized);

    brm::asthread([&] {
        EXPECT_TRUE(c.queryversion().isempty());
        c.shutdown();
    });
    brm::rpcmsg_t first;
    ASSERT_TRUE(decode(tap.packet(), first));
    EXPECT_EQ(first.code, rdb_getversion) << "the first request is the framework thread's";
    EXPECT_EQ(first.seq, 0u);
}

class RdbClientWire : public RdbClientTest {
protected:
    // The packets of the calls that f makes on a connected client.
    std::vector<bytes_t> capture(const std::string& phraseitem, size_t calls, const std::function<void(probe_t&)>& f)
    {
        tap_t tap;
        onconnected(tap, phraseitem, f);
        std::vector<bytes_t> packets;
        if (!tap.accept())
            return packets;
        for (size_t i = 0; i < calls; ++i)
            packets.push_back(tap.packet());
        return packets;
    }
};

const dsetname_t busname(listid_t(text("on"), text("on"), text("905"), text("bus")), text("veskdb"), text("905busname"));

// The tap never answers, so each call leaves it alone for two minutes: the
// client's clock is moved past them for the next call to be sent.
void pastpause(probe_t& c) { c.passtime(brm::period_t(121, brm::iv_second)); }

// Which answers a routed operation once the server has let its deadline
// pass.
dbadbs_t& localengine() { return rdbclient_t::getveskdbs(); }

std::string hexof(const bytes_t& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i)
        out += std::string(i % 4 == 0 && i != 0 ? (i % 32 == 0 ? "\n" : " ") : "") + digits[bytes[i] >> 4] + digits[bytes[i] & 15];
    return out;
}

bytes_t golden(const std::string& name)
{
    std::ifstream in(std::string(BRM_SOURCE_DIR) + "/tests/libdirdb/golden/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string digits = s.str();
    std::replace(digits.begin(), digits.end(), '\n', ' ');
    return brm::hex(digits);
}

// The keycount request with sequence number 1, byte for byte; under the
// phrase the same message, its value field padded to a multiple of 8.
TEST_F(RdbClientWire, KeycountRequestBytes)
{
    // The tap never answers: each count is the local engine's.
    auto twice = [](probe_t& c) {
        xword_t count = 0, local = 0;
        ASSERT_TRUE(localengine().keycount(busname, local));
        EXPECT_TRUE(c.keycount(busname, count));
        EXPECT_EQ(count, local);
        pastpause(c);
        EXPECT_TRUE(c.keycount(busname, count));
    };
    const std::vector<bytes_t> plainform = capture("&phrase=", 2, twice);
    ASSERT_EQ(plainform.size(), 2u);
    EXPECT_EQ(plainform[1], golden("rdbkeycount.hex")) << hexof(plainform[1]);
    brm::rpcmsg_t m;
    ASSERT_TRUE(decode(plainform[1], m));
    EXPECT_EQ(m.kind, xword_t(brm::rk_execute));
    EXPECT_EQ(m.status, xword_t(brm::rs_request));
    EXPECT_EQ(m.seq, 1u);
    EXPECT_EQ(m.code, rdb_keycount);
    variant_t argument;
    ASSERT_TRUE(m.argument.getvalue(lvalue_t(argument), true));
    EXPECT_EQ(describe(argument),
              (std::vector<std::string>{"s:on", "s:on", "s:905", "s:bus", "s:veskdb", "s:905busname"}));

    for (const char* item : {"", "&phrase=tiber@vosk", "&phrase=another"}) {
        SCOPED_TRACE(item);
        const std::vector<bytes_t> ciphered = capture(item, 2, twice);
        ASSERT_EQ(ciphered.size(), 2u);
        ASSERT_GE(ciphered[1].size(), 8u);
        const size_t length = ciphered[1].size() - 8;
        EXPECT_EQ(length % 8, 0u);
        EXPECT_GE(length, plainform[1].size() - 8);
        EXPECT_EQ(bytes_t(ciphered[1].begin(), ciphered[1].begin() + 4), bytes_t(plainform[1].begin(), plainform[1].begin() + 4));
        EXPECT_NE(ciphered[1], plainform[1]);
    }
    // No item is the shipped phrase.
    EXPECT_EQ(capture("", 2, twice), capture("&phrase=tiber@vosk", 2, twice));
}

// The argument of every operation, element by element. The tap never
// answers: the routed operations are the local engine's.
TEST_F(RdbClientWire, ArgumentShapes)
{
    const std::string six = "s:on;s:on;s:905;s:bus;s:veskdb;s:905busname;";
    const dsetname_t other(listid_t(text("qc"), text("hull"), text("819"), text("peo")), text("veskdb"), text("819peodata"));
    struct row_s {
        xword_t code;
        std::function<void(probe_t&)> call;
        std::vector<std::string> argument;
    };
    const std::vector<row_s> rows = {
        {rdb_getlistingdate, [](probe_t& c) { c.querydate(busname.listid); }, {"s:on", "s:on", "s:905", "s:bus"}},
        {rdb_getnlistings, [](probe_t& c) { EXPECT_EQ(c.rgetnlistings(busname), 0u); },
         {"s:on", "s:on", "s:905", "s:bus", "s:veskdb", "s:905busname"}},
        {rdb_keymin,
         [](probe_t& c) {
             union_t k, l;
             EXPECT_TRUE(c.keymin(busname, k) == localengine().keymin(busname, l));
         },
         {"s:on", "s:on", "s:905", "s:bus", "s:veskdb", "s:905busname"}},
        {rdb_keysucc,
         [](probe_t& c) {
             union_t k, l;
             EXPECT_TRUE(c.keysucc(busname, rvalue_t(text("ACME")), k) ==
                         localengine().keysucc(busname, rvalue_t(text("ACME")), l));
         },
         {"u:ACME", "s:on", "s:on", "s:905", "s:bus", "s:veskdb", "s:905busname"}},
        {rdb_searchmin,
         [](probe_t& c) {
             union_t k, l;
             EXPECT_TRUE(c.searchmin(busname, rvalue_t(text("AC")), k) ==
                         localengine().searchmin(busname, rvalue_t(text("AC")), l));
         },
         {"u:AC", "s:on", "s:on", "s:905", "s:bus", "s:veskdb", "s:905busname"}},
        {rdb_dnldata,
         [](probe_t& c) {
             variant_t d, e;
             EXPECT_EQ(c.dnldata(busname, rvalue_t(text("ACME")), 5, d),
                       localengine().dnldata(busname, rvalue_t(text("ACME")), 5, e));
         },
         {"u:ACME", "x:5", "s:on", "s:on", "s:905", "s:bus", "s:veskdb", "s:905busname"}},
        {rdb_findindex,
         [&](probe_t& c) {
             union_t v, w;
             EXPECT_EQ(c.findindex(busname, rvalue_t(text("ACME")), other, rvalue_t(text("ACME#9055550001")), v),
                       localengine().findindex(busname, rvalue_t(text("ACME")), other, rvalue_t(text("ACME#9055550001")), w));
         },
         {"u:ACME#9055550001", "u:ACME", "v:[" + six + "]", "v:[s:qc;s:hull;s:819;s:peo;s:veskdb;s:819peodata;]"}},
        {rdb_synch,
         [](probe_t& c) {
             variant_t first, second;
             first.appendval(rvalue_t(text("A#1")));
             EXPECT_FALSE(c.synch(256, brm::strstr_t(text("ann"), string_t()), brm::strid_t(text("proj"), 0), first, second));
             EXPECT_EQ(first.getcount(), 1u) << "a failed call leaves the lists";
         },
         {"x:256", "p:ann,", "?" + std::to_string(brm::tid_strid), "v:[s:A#1;]", "v:[]"}},
        {rdb_status,
         [](probe_t& c) {
             bool a = true, b = false;
             EXPECT_FALSE(c.status(brm::strstr_t(text("k"), text("v")), rvalue_t(text("x")), a, b));
         },
         {"p:k,v", "u:x", "b:1", "b:0"}},
        {rdb_postenquiry,
         [](probe_t& c) {
             inquiry_t e;
             e.name = text("Ann");
             e.phone = text("6135550100");
             e.email = text("ann@example.invalid");
             e.subject = text("Hello");
             e.reply = text("kept");
             EXPECT_FALSE(c.postenquiry(e));
             EXPECT_EQ(plain(e.reply), "kept");
         },
         {"s:<id>", "s:Ann", "s:6135550100", "s:ann@example.invalid", "s:Hello", "s:"}},
    };
    std::vector<bytes_t> packets = capture("&phrase=", rows.size(), [&](probe_t& c) {
        for (const row_s& r : rows) {
            r.call(c);
            pastpause(c);
        }
    });
    ASSERT_EQ(packets.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].code);
        brm::rpcmsg_t m;
        ASSERT_TRUE(decode(packets[i], m));
        EXPECT_EQ(m.code, rows[i].code);
        EXPECT_EQ(m.seq, brm::ucard_t(i));
        variant_t argument;
        ASSERT_TRUE(m.argument.getvalue(lvalue_t(argument), true));
        std::vector<std::string> got = describe(argument);
        if (rows[i].code == rdb_postenquiry && !got.empty() && got[0].size() == 34)
            got[0] = "s:<id>";
        EXPECT_EQ(got, rows[i].argument);
    }
}

// Operations 10, 18 and 19 send single values; the installation identifier
// is 32 hexadecimal digits kept in the environment folder.
TEST_F(RdbClientWire, SingleValueArgumentsAndInstallation)
{
    const std::vector<bytes_t> packets = capture("&phrase=", 4, [](probe_t& c) {
        EXPECT_TRUE(c.queryversion().isempty());
        pastpause(c);
        brm::ucard_t size = 5;
        EXPECT_FALSE(c.querysize(brm::strid_t(text("big.bin"), 0), size));
        EXPECT_EQ(size, 5u);
        pastpause(c);
        brm::buffer_t bytes;
        EXPECT_FALSE(c.fetchblock(brm::strid_t(text("big.bin"), 0), 6, 16384, bytes));
        pastpause(c);
        EXPECT_TRUE(c.queryversion().isempty());
    });
    ASSERT_EQ(packets.size(), 4u);
    brm::rpcmsg_t m[4];
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(decode(packets[i], m[i])) << i;

    brm::strstr_t ids[2];
    ASSERT_TRUE(m[0].argument.getvalue(lvalue_t(ids[0]), true));
    ASSERT_TRUE(m[3].argument.getvalue(lvalue_t(ids[1]), true));
    const std::string id = plain(ids[0].getname());
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(plain(ids[0].getvalue()), "2007Q1F");
    EXPECT_EQ(plain(ids[1].getname()), id) << "the same on every call";
    EXPECT_NE(dir.read("tolvane/install.cfg").find(id), std::string::npos);

    brm::strid_t name;
    ASSERT_TRUE(m[1].argument.getvalue(lvalue_t(name), true));
    EXPECT_EQ(plain(name.getname()), "big.bin");
    brm::triple_t block;
    ASSERT_TRUE(m[2].argument.getvalue(lvalue_t(block), true));
    xword_t number = 0, size = 0;
    brm::strid_t blockname;
    ASSERT_EQ(block.getheadtype(), brm::tid_strid);
    ASSERT_EQ(block.getbodytype(), brm::tid_xword);
    ASSERT_EQ(block.gettailtype(), brm::tid_xword);
    ASSERT_TRUE(block.getheadval(lvalue_t(blockname), true));
    ASSERT_TRUE(block.getbodyval(lvalue_t(&number, brm::tid_xword), true));
    ASSERT_TRUE(block.gettailval(lvalue_t(&size, brm::tid_xword), true));
    EXPECT_EQ(plain(blockname.getname()), "big.bin");
    EXPECT_EQ(number, 6u);
    EXPECT_EQ(size, 16384u);
}

// A second client, in a folder of its own, gets another identifier.
TEST_F(RdbClientWire, InstallationsDiffer)
{
    std::string ids[2];
    for (std::string& id : ids) {
        std::filesystem::remove_all(dir.at("tolvane"));
        const std::vector<bytes_t> packets =
            capture("&phrase=", 1, [](probe_t& c) { EXPECT_TRUE(c.queryversion().isempty()); });
        ASSERT_EQ(packets.size(), 1u);
        brm::rpcmsg_t m;
        ASSERT_TRUE(decode(packets[0], m));
        brm::strstr_t pair;
        ASSERT_TRUE(m.argument.getvalue(lvalue_t(pair), true));
        id = plain(pair.getname());
    }
    EXPECT_EQ(ids[0].size(), 32u);
    EXPECT_NE(ids[0], ids[1]);
}

// The descriptors of the type and its handle.
TEST(RdbClientType, Descriptors)
{
    const brm::curator_t& value = brm::curator_t::lookup(brm::tid_rdbclient);
    const brm::curator_t& handle = brm::curator_t::lookup(brm::typeid_t(brm::tid_rdbclient + brm::tid_apphandleshift));
    EXPECT_EQ(brm::tid_rdbclient, 3048);
    EXPECT_EQ(handle.gettypeid(), 3304);
    for (const brm::curator_t* c : {&value, &handle}) {
        EXPECT_EQ(plain(c->gettypename()), "ST");
        EXPECT_FALSE(c->memsetable());
        EXPECT_FALSE(c->comparable());
        EXPECT_FALSE(c->serializable());
    }
    EXPECT_EQ(value.getbt(0), brm::tid_rpccli);
    EXPECT_EQ(handle.getbt(0), brm::tid_ref);
    EXPECT_TRUE(rdbclient_t::compare(rdbclient_t::sample(), rdbclient_t::getrdbc()).nd());
    EXPECT_NE(&rdbclient_t::getveskdbs(), &dbadbs_t::sample());
    EXPECT_EQ(&rdbclient_t::getrdbc(), &rdbclient_t::getrdbc());
    EXPECT_EQ(plain(rdbclient_t::gettblname(busname.listid, text("name"))), "905busname");
}

} // namespace
} // namespace dirdb

namespace dirdb {
namespace {

// Whether the call gave what is wanted and returned within the bound on
// the steady clock (unbounded: no bound); what it gave and took when not.
constexpr std::chrono::steady_clock::duration unbounded = std::chrono::steady_clock::duration::max();
template <class T, class F>
testing::AssertionResult giveswithin(const T& wanted, std::chrono::steady_clock::duration bound, F&& call)
{
    const auto start = std::chrono::steady_clock::now();
    const T gave = call();
    const auto took = std::chrono::steady_clock::now() - start;
    if (gave == wanted && took < bound)
        return testing::AssertionSuccess();
    testing::AssertionResult failed = testing::AssertionFailure();
    failed << "gave " << testing::PrintToString(gave) << " (wanted " << testing::PrintToString(wanted) << ") in "
           << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    if (bound != unbounded)
        failed << " (bound " << std::chrono::duration_cast<std::chrono::milliseconds>(bound).count() << " ms)";
    return failed;
}

// A server played from a script: each request the client sends is read on
// a thread of its own and the request's step writes what the server says
// (possibly nothing, or first a stale reply to an earlier request); or a
// server that never answers whole (onbadpeer).
class RdbClientReplies : public RdbClientTest {
protected:
    using step_t = std::function<std::vector<brm::rpcmsg_t>(const brm::rpcmsg_t& request)>;

    // Runs f on a client connected to the scripted server; the codes of
    // the requests that reached it come back. The script answers every
    // call, so the calls wait as long as a loaded machine needs.
    std::vector<xword_t> play(const std::vector<step_t>& script, const std::function<void(probe_t&)>& f)
    {
        tap_t tap;
        std::vector<xword_t> codes;
        std::thread server([&] {
            if (!tap.accept())
                return;
            for (const step_t& step : script) {
                brm::rpcmsg_t request;
                if (!decode(tap.packet(), request))
                    return;
                codes.push_back(request.code);
                for (const brm::rpcmsg_t& m : step(request))
                    tap.send(encode(m));
            }
        });
        onconnected(tap, "&phrase=", f, brm::ms(10000));
        server.join();
        return codes;
    }
    // f on a framework thread with a client powered up and connected to a
    // server of the kind that never answers whole, its read time-out
    // readtimeo when given (else the power-up's); shut down afterwards.
    void onbadpeer(brm::badrdb_e kind, const std::function<void(probe_t&, brm::badrdbpeer_t&)>& f,
                   std::optional<brm::period_t> readtimeo = std::nullopt)
    {
        brm::badrdbpeer_t peer(kind);
        ASSERT_TRUE(peer.ok());
        configure("127.0.0.1", peer.port());
        brm::asthread([&] {
            probe_t c;
            ASSERT_TRUE(c.powerup(config()));
            if (readtimeo)
                c.setrtimeo(*readtimeo);
            ASSERT_FALSE(c.setlocal(false)) << "connected";
            f(c, peer);
            c.shutdown();
        });
    }
    static step_t answer(const union_t& result, xword_t status = brm::rs_replyok)
    {
        return [=](const brm::rpcmsg_t& request) { return std::vector<brm::rpcmsg_t>{replyto(request, status, result)}; };
    }
    static step_t silence()
    {
        return [](const brm::rpcmsg_t&) { return std::vector<brm::rpcmsg_t>{}; };
    }
    template <class... T>
    static union_t items(const T&... elements)
    {
        return union_t(rvalue_t(rdbclient_t::wrapall({rvalue_t(elements)...})));
    }
    static union_t word(xword_t n) { return union_t(rvalue_t(&n, brm::tid_xword)); }
    static rvalue_t flag(const bool& b) { return rvalue_t(&b, brm::tid_bool1); }
};

const pospos_t at(1, 2, 3, 4);
const bool yes = true, no = false;

std::string unionstr(const union_t& u)
{
    string_t s;
    return u.getvalue(lvalue_t(s), true) ? plain(s) : "<not a string>";
}

// Every operation reads its reply's shape into its results.
TEST_F(RdbClientReplies, EveryReplyShape)
{
    brm::date_t stamp;
    stamp.setnow(false);
    variant_t data;
    data.appendval(rvalue_t(text("ACME|1 MAIN")));
    variant_t newfirst, newsecond;
    newfirst.appendval(rvalue_t(text("B#2")));
    newsecond.appendval(rvalue_t(text("C#3")));
    const brm::buffer_t bytes("abc", 3);
    const brm::ucard_t size = 100000;
    const std::vector<step_t> script = {
        answer(union_t(rvalue_t(stamp))),
        answer(word(17)),
        answer(word(2000)),
        answer(items(union_t(rvalue_t(text("ACME"))), at)),
        answer(items(union_t(rvalue_t(text("BETA"))), at)),
        answer(items(union_t(rvalue_t(text("CITY"))), at)),
        answer(items(data, flag(yes))),
        answer(items(union_t(rvalue_t(text("ACME|1 MAIN"))), flag(yes))),
        answer(union_t(rvalue_t(text("2007Q2A")))),
        answer(items(newfirst, newsecond, flag(yes))),
        answer(items(flag(no), flag(yes), flag(yes))),
        answer(union_t(rvalue_t(&size, brm::tid_ucard))),
        answer(union_t(rvalue_t(bytes))),
        answer(union_t(rvalue_t(text("Thank you")))),
    };
    const std::vector<xword_t> codes = play(script, [&](probe_t& c) {
        EXPECT_TRUE(c.querydate(busname.listid).comparewith(stamp).eq());
        EXPECT_EQ(c.rgetnlistings(busname), 17u);
        EXPECT_EQ(c.querycount(busname), 2000u);
        union_t key;
        EXPECT_TRUE(c.keymin(busname, key) == at);
        EXPECT_EQ(unionstr(key), "ACME");
        EXPECT_TRUE(c.keysucc(busname, key.getvalue(), key) == at);
        EXPECT_EQ(unionstr(key), "BETA");
        EXPECT_TRUE(c.searchmin(busname, rvalue_t(text("C")), key) == at);
        EXPECT_EQ(unionstr(key), "CITY");
        variant_t got;
        ASSERT_TRUE(c.dnldata(busname, rvalue_t(text("ACME")), 1, got));
        EXPECT_EQ(describe(got), std::vector<std::string>{"s:ACME|1 MAIN"});
        union_t value;
        EXPECT_TRUE(c.findindex(busname, rvalue_t(text("ACME")), busname, rvalue_t(text("ACME#1")), value));
        EXPECT_EQ(unionstr(value), "ACME|1 MAIN");
        EXPECT_EQ(plain(c.queryversion()), "2007Q2A");
        variant_t first, second;
        first.appendval(rvalue_t(text("A#1")));
        EXPECT_TRUE(c.synch(256, brm::strstr_t(text("ann"), string_t()), brm::strid_t(text("p"), 0), first, second));
        EXPECT_EQ(describe(first), std::vector<std::string>{"s:B#2"});
        EXPECT_EQ(describe(second), std::vector<std::string>{"s:C#3"});
        bool a = true, b = false;
        EXPECT_TRUE(c.status(brm::strstr_t(text("k"), text("v")), rvalue_t(text("x")), a, b));
        EXPECT_FALSE(a);
        EXPECT_TRUE(b);
        brm::ucard_t got64 = 0;
        EXPECT_TRUE(c.querysize(brm::strid_t(text("big.bin"), 0), got64));
        EXPECT_EQ(got64, 100000u);
        brm::buffer_t block;
        EXPECT_TRUE(c.fetchblock(brm::strid_t(text("big.bin"), 0), 0, 3, block));
        EXPECT_EQ(brm::bytesof(block), brm::hex("616263"));
        inquiry_t e;
        EXPECT_TRUE(c.postenquiry(e));
        EXPECT_EQ(plain(e.reply), "Thank you");
    });
    EXPECT_EQ(codes, (std::vector<xword_t>{1, 2, 4, 5, 6, 9, 7, 8, 10, 16, 17, 18, 19, 21}));
}

// Status failed, a result of another type, an element of another type: the
// failure values, with what was read before the misfit kept.
TEST_F(RdbClientReplies, FailuresGiveFailureValues)
{
    variant_t newfirst;
    newfirst.appendval(rvalue_t(text("B#2")));
    const std::vector<step_t> script = {
        answer(word(5), brm::rs_replyfailed),
        answer(union_t(rvalue_t(text("5")))),
        answer(union_t(rvalue_t(text("not a date")))),
        answer(items(union_t(rvalue_t(text("ACME"))), text("not a position"))),
        answer(items(text("not a union"), at)),
        answer(items(variant_t(), text("not a bool"))),
        answer(items(newfirst, text("not a variant"), flag(yes))),
        answer(items(flag(yes), flag(yes), flag(no))),
        answer(word(7)),
        answer(union_t(rvalue_t(text("abc")))),
        answer(word(1)),
    };
    play(script, [&](probe_t& c) {
        xword_t count = 9;
        EXPECT_FALSE(c.keycount(busname, count));
        EXPECT_EQ(count, 9u);
        EXPECT_EQ(c.querycount(busname), 0xFFFFFFFFu);
        const brm::date_t before = brm::date_t::getlocalnow();
        const brm::date_t when = c.querydate(busname.listid);
        EXPECT_TRUE(when.comparewith(before).ge() && when.comparewith(brm::date_t::getlocalnow()).le());
        union_t key(rvalue_t(text("old")));
        EXPECT_TRUE(c.keymin(busname, key).isnil());
        EXPECT_EQ(unionstr(key), "ACME") << "element 0 was read";
        key = union_t(rvalue_t(text("old")));
        EXPECT_TRUE(c.keysucc(busname, rvalue_t(text("A")), key).isnil());
        EXPECT_EQ(unionstr(key), "old");
        variant_t data;
        EXPECT_FALSE(c.dnldata(busname, rvalue_t(text("A")), 1, data));
        variant_t first, second;
        second.appendval(rvalue_t(text("kept")));
        EXPECT_FALSE(c.synch(256, brm::strstr_t(), brm::strid_t(), first, second));
        EXPECT_EQ(describe(first), std::vector<std::string>{"s:B#2"});
        EXPECT_EQ(describe(second), std::vector<std::string>{"s:kept"});
        bool a = false, b = false;
        EXPECT_FALSE(c.status(brm::strstr_t(), rvalue_t(text("x")), a, b)) << "the server's answer is false";
        EXPECT_TRUE(a && b) << "both flags replaced";
        brm::ucard_t size = 3;
        EXPECT_FALSE(c.querysize(brm::strid_t(), size)) << "a 32-bit size is another type";
        EXPECT_EQ(size, 3u);
        brm::buffer_t block;
        EXPECT_FALSE(c.fetchblock(brm::strid_t(), 0, 3, block));
        EXPECT_TRUE(c.queryversion().isempty());
    });
}

// A late reply is the failure value after the read time-out and is passed
// over when it comes; a reply one element short raises, and the next call
// works: the mutex was released.
TEST_F(RdbClientReplies, LateAndShortReplies)
{
    std::vector<brm::rpcmsg_t> held;
    const std::vector<step_t> script = {
        [&](const brm::rpcmsg_t& request) {
            held.push_back(replyto(request, brm::rs_replyok, union_t(rvalue_t(text("late")))));
            return std::vector<brm::rpcmsg_t>{};
        },
        [&](const brm::rpcmsg_t& request) {
            return std::vector<brm::rpcmsg_t>{held[0], replyto(request, brm::rs_replyok, union_t(rvalue_t(text("now"))))};
        },
        answer(items(union_t(rvalue_t(text("ACME"))))),
        answer(union_t(rvalue_t(text("after")))),
    };
    const std::vector<xword_t> codes = play(script, [&](probe_t& c) {
        const auto start = std::chrono::steady_clock::now();
        c.setrtimeo(brm::ms(300));
        EXPECT_TRUE(c.queryversion().isempty());
        // The client counts whole milliseconds: its deadline may fall up to
        // one short of the same wait on this clock.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(299)) << "the read time-out passed";
        c.setrtimeo(brm::ms(10000));
        // Asked again once it is no longer left alone.
        c.passtime(brm::period_t(121, brm::iv_second));
        EXPECT_EQ(plain(c.queryversion()), "now") << "the stale reply is passed over";
        union_t key;
        EXPECT_THROW(c.keymin(busname, key), brm::error_t);
        EXPECT_EQ(plain(c.queryversion()), "after");
    });
    EXPECT_EQ(codes, (std::vector<xword_t>{10, 10, 5, 10}));
}

// A server that answers wrongly, or never, costs a call no more than the
// read time-out counted from its request, however its bytes come: the call
// gives the failure value. One that let the call's deadline pass, whether
// it said nothing, half a reply or a reply too slowly, is then left alone:
// the next call fails at once and sends nothing, and no new connection is
// made to it. One that closed the connection did not keep the call waiting:
// the next call, on a new connection, is sent.
TEST_F(RdbClientReplies, AServerThatNeverAnswersWholeCostsACallItsReadTimeOut)
{
    for (const brm::badrdb_e kind : brm::badrdbkinds) {
        SCOPED_TRACE(brm::nameof(kind));
        const bool leftalone = brm::outlastsdeadline(kind);
        onbadpeer(
            kind,
            [&](probe_t& c, brm::badrdbpeer_t& peer) {
                xword_t count = 0;
                // Left alone, the local engine counts, that call too.
                EXPECT_TRUE(giveswithin(leftalone, std::chrono::milliseconds(5000),
                                        [&] { return c.keycount(smalldset("data"), count); }))
                    << "ended by its read time-out";
                EXPECT_EQ(count, leftalone ? xword_t(BRM_LISTINGS_SMALL) : 0u);
                EXPECT_TRUE(peer.awaitrequests(1)) << peer.requests();

                // The mode changed back and forth: a new connection only to a
                // server not left alone.
                EXPECT_TRUE(c.setlocal(true));
                EXPECT_EQ(c.setlocal(false), leftalone) << "still local";
                EXPECT_TRUE(giveswithin(true, leftalone ? std::chrono::milliseconds(500) : unbounded,
                                        [&] { return c.queryversion().isempty(); }))
                    << "failed at once";
                EXPECT_TRUE(peer.awaitrequests(leftalone ? 1 : 2)) << peer.requests();
            },
            brm::ms(1000));
    }
}

// The version, which every session's first page asks for, waits for a
// server that never answers a few seconds, not the two minutes the client
// gives its other calls; the client's read time-out stays as it was. The
// server is then left alone for two minutes: the calls fail at once, as
// when it cannot be reached, and send nothing, until then or until the
// client is powered up again.
TEST_F(RdbClientReplies, AVersionQueryWaitsShortOfTheReadTimeOutAndLeavesASilentServerAlone)
{
    onbadpeer(brm::badrdb_e::silent, [&](probe_t& c, brm::badrdbpeer_t& peer) {
        const double readtimeo = c.getrtimeo().getvalueas(brm::iv_second);
        ASSERT_GE(readtimeo, 60.0) << "the long wait the version query is spared";
        EXPECT_TRUE(giveswithin(true, std::chrono::seconds(40), [&] { return c.queryversion().isempty(); }));
        EXPECT_TRUE(peer.awaitrequests(1)) << peer.requests();
        EXPECT_EQ(c.getrtimeo().getvalueas(brm::iv_second), readtimeo);

        brm::ucard_t size = 0;
        // The size's failure, then the version's.
        EXPECT_TRUE(giveswithin(std::pair(false, true), std::chrono::seconds(5), [&] {
            const bool sized = c.querysize(brm::strid_t(text("setup.pak"), 0), size);
            return std::pair(sized, c.queryversion().isempty());
        }));
        EXPECT_TRUE(c.setlocal(true));
        EXPECT_TRUE(c.setlocal(false)) << "no new connection to it: still local";
        EXPECT_EQ(peer.requests(), 1) << "nothing more was sent";

        // Two minutes on, not before and not never, it is asked again: the
        // client's clock is moved on past the pause in two steps.
        c.passtime(brm::period_t(119, brm::iv_second));
        EXPECT_TRUE(c.setlocal(false)) << "still left alone after 119 seconds";
        c.passtime(brm::period_t(2, brm::iv_second));
        ASSERT_FALSE(c.setlocal(false)) << "connected after two minutes";
        c.setrtimeo(brm::ms(500));
        EXPECT_FALSE(c.querysize(brm::strid_t(text("setup.pak"), 0), size));
        EXPECT_TRUE(peer.awaitrequests(2)) << "asked again after two minutes: " << peer.requests();

        // Left alone again, until the next power-up.
        EXPECT_TRUE(c.setlocal(true));
        ASSERT_TRUE(c.powerup(config()));
        c.setrtimeo(brm::ms(500));
        ASSERT_FALSE(c.setlocal(false)) << "connected again";
        EXPECT_FALSE(c.querysize(brm::strid_t(text("setup.pak"), 0), size));
        EXPECT_TRUE(peer.awaitrequests(3)) << "asked again: " << peer.requests();
    });
}

// The call, its client's calls cut once the bound has passed (as the
// program's stop cuts them): a fault that would keep it waiting on the
// read time-out ends it at the bound instead, and so fails there.
template <class F>
auto cutafter(probe_t& c, std::chrono::steady_clock::duration bound, F&& call)
{
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::thread watch([&] {
        std::unique_lock<std::mutex> hold(lock);
        if (!changed.wait_for(hold, bound, [&] { return done; }))
            c.cutcalls(true);
    });
    const auto gave = call();
    {
        std::lock_guard<std::mutex> hold(lock);
        done = true;
    }
    changed.notify_all();
    watch.join();
    return gave;
}

// A step or a caller's bound holds every call in it to the sooner of its
// own deadline and the call's, and a bound inside another to the sooner of
// both: a server that never answers whole keeps each case as long as the
// soonest deadline, not the ten seconds of the version query nor the read
// time-out of two minutes, and the call was sent. Each case is cut at its
// bound, so that a fault costs no more than that.
TEST_F(RdbClientReplies, ACallInAStepOrABoundWaitsTheSoonerDeadline)
{
    struct case_s {
        const char* name;
        // What the call gave: whether it was had.
        std::function<bool(probe_t&)> ask;
        bool gives;
        std::chrono::milliseconds bound = std::chrono::milliseconds(5000);
    };
    const case_s cases[] = {
        {"the version query in a step of half a second",
         [](probe_t& c) { return c.remotely(brm::ms(500), [&] { return !c.queryversion().isempty(); }); }, false},
        {"a size in a step of ten seconds, the read time-out half a second",
         [](probe_t& c) {
             c.setrtimeo(brm::ms(500));
             brm::ucard_t size = 0;
             return c.remotely(brm::ms(10000), [&] { return c.querysize(brm::strid_t(text("a"), 0), size); });
         },
         false},
        {"a count in a bound of half a second, then the local engine's",
         [](probe_t& c) {
             xword_t count = 0;
             bool counted = false;
             c.within(brm::ms(500), [&] { counted = c.keycount(smalldset("data"), count); });
             EXPECT_EQ(count, xword_t(BRM_LISTINGS_SMALL));
             return counted;
         },
         true},
        {"the version query in a step of ten seconds in a bound of half a second",
         [](probe_t& c) {
             bool had = false;
             c.within(brm::ms(500),
                      [&] { had = c.remotely(brm::ms(10000), [&] { return !c.queryversion().isempty(); }); });
             return had;
         },
         false},
        // The client's clock moved on 1.5 s of the outer 2 s: half a second
        // is left of it, where the inner bound alone would give 2 s.
        {"a count in a bound of two seconds inside one of two seconds that has mostly passed",
         [](probe_t& c) {
             xword_t count = 0;
             bool counted = false;
             c.within(brm::ms(2000), [&] {
                 c.passtime(brm::ms(1500));
                 c.within(brm::ms(2000), [&] { counted = c.keycount(smalldset("data"), count); });
             });
             EXPECT_EQ(count, xword_t(BRM_LISTINGS_SMALL));
             return counted;
         },
         true, std::chrono::milliseconds(1500)},
    };
    for (const brm::badrdb_e kind : {brm::badrdb_e::silent, brm::badrdb_e::slow})
        for (const case_s& k : cases) {
            SCOPED_TRACE(std::string(brm::nameof(kind)) + ": " + k.name);
            onbadpeer(kind, [&](probe_t& c, brm::badrdbpeer_t& peer) {
                ASSERT_GE(c.getrtimeo().getvalueas(brm::iv_second), 60.0);
                EXPECT_TRUE(giveswithin(k.gives, k.bound, [&] { return cutafter(c, k.bound, [&] { return k.ask(c); }); }));
                EXPECT_TRUE(peer.awaitrequests(1)) << "sent: " << peer.requests();
            });
        }
}

// The change to the local listings while a call waits on a server that
// never answers: it does not wait behind that call, the search is local at
// once, and the connection is closed once the call has ended (never under
// a call: RdbClientSearch.ModeChangesWaitForTheCallOnTheConnection).
TEST_F(RdbClientReplies, AChangeToTheLocalListingsNeverWaitsOnACallToTheServer)
{
    brm::badrdbpeer_t peer(brm::badrdb_e::silent);
    ASSERT_TRUE(peer.ok());
    configure("127.0.0.1", peer.port());
    probe_t c;
    brm::asthread([&] {
        ASSERT_TRUE(c.powerup(config()));
        c.setrtimeo(brm::ms(60000));
        ASSERT_FALSE(c.setlocal(false)) << "connected";
    });
    brm::fnthread_t asking([&] {
        brm::ucard_t size = 0;
        EXPECT_FALSE(c.querysize(brm::strid_t(text("setup.pak"), 0), size));
    });
    ASSERT_TRUE(asking.execute());
    ASSERT_TRUE(peer.awaitrequests(1));
    brm::asthread([&] {
        EXPECT_TRUE(giveswithin(true, std::chrono::seconds(5), [&] { return c.setsearchmode(sm_harddisk); }))
            << "waited on the call";
        EXPECT_TRUE(c.searchlocaldb());
        xword_t count = 0;
        EXPECT_TRUE(c.keycount(smalldset("data"), count));
        EXPECT_EQ(count, xword_t(BRM_LISTINGS_SMALL));
        // The call ends (the program's stop cuts it so), and the connection
        // with it.
        c.cutcalls(true);
    });
    EXPECT_TRUE(asking.join());
    brm::asthread([&] {
        EXPECT_FALSE(c.isconnected()) << "left open after the call";
        c.shutdown();
    });
}

} // namespace
} // namespace dirdb

namespace dirdb {
namespace {

// The rdb test server on a copy of the same family, with a served file.
class RdbClientServed : public RdbClientTest {
protected:
    void SetUp() override
    {
        RdbClientTest::SetUp();
        dir.mkdir("srvwks");
        // Both copies carry the original's date: the listing date is the
        // file's.
        const std::string name = family.wksname() + ".dbx";
        std::filesystem::copy_file(dir.at("dba/" + name), dir.at("srvwks/" + name));
        const auto stamp = std::filesystem::last_write_time(std::string(BRM_LISTINGS_DIR) + "/" + name);
        std::filesystem::last_write_time(dir.at("dba/" + name), stamp);
        std::filesystem::last_write_time(dir.at("srvwks/" + name), stamp);
    }
    void TearDown() override
    {
        server.reset();
        RdbClientTest::TearDown();
    }
    void startserver(const std::optional<std::string>& phrase)
    {
        server.reset();
        rdbtest::rdbsetup_t setup;
        setup.listings = dir.at("srvwks");
        setup.phrase = phrase;
        ASSERT_TRUE(rdbtest::writesetup(dir.at("srv"), setup));
        std::string content;
        for (int i = 0; i < 100000; ++i)
            content += char('a' + i % 23);
        dir.write("srv/files/big.bin", content);
        server = std::make_unique<rdbtest::rdbserver_t>(dir.at("srv"));
        ASSERT_TRUE(server->start());
    }

    // The routed answers of a local client, before any server runs.
    std::vector<std::string> localanswers();

    std::unique_ptr<rdbtest::rdbserver_t> server;
};

std::string posof(const pospos_t& p)
{
    if (p.isnil())
        return "nil";
    return std::to_string(p.gethi().getsegment()) + "." + std::to_string(p.gethi().getoffset()) + "/" +
           std::to_string(p.getlo().getsegment()) + "." + std::to_string(p.getlo().getoffset());
}

// Each routed operation as a text, in either mode; the first name key and
// its first listing key lead the walk.
std::vector<std::string> routedanswers(probe_t& c, bool remote)
{
    std::vector<std::string> out;
    out.push_back(plain(date2str(c.querydate(listid))));
    out.push_back(std::to_string(remote ? c.rgetnlistings(smalldset("data")) : c.querycount(smalldset("data"))));
    out.push_back(std::to_string(c.querycount(smalldset("data"))));
    union_t name;
    out.push_back(posof(c.keymin(smalldset("name"), name)) + " " + unionstr(name));
    union_t next;
    out.push_back(posof(c.keysucc(smalldset("name"), name.getvalue(), next)) + " " + unionstr(next));
    union_t found;
    const string_t prefix = text(unionstr(next).substr(0, 2));
    out.push_back(posof(c.searchmin(smalldset("name"), rvalue_t(prefix), found)) + " " + unionstr(found));
    variant_t keys;
    const bool listed = c.dnldata(smalldset("name"), name.getvalue(), 0xFFFFFFFF, keys);
    std::string all = listed ? "listed:" : "not listed:";
    for (const std::string& k : describe(keys))
        all += k + ";";
    out.push_back(all);
    string_t first;
    union_t value;
    if (keys.getcount() > 0 && keys.getvalueat(0, lvalue_t(first), true))
        out.push_back(c.findindex(smalldset("name"), name.getvalue(), smalldset("data"), rvalue_t(first), value)
                          ? "found " + std::to_string(value.gettypeid())
                          : "not found");
    union_t none;
    out.push_back(posof(c.keysucc(smalldset("name"), rvalue_t(text("~~~~")), none)));
    return out;
}

std::vector<std::string> RdbClientServed::localanswers()
{
    configure("127.0.0.1", "0");
    std::vector<std::string> local;
    brm::asthread([&] {
        probe_t c;
        powerup(c);
        local = routedanswers(c, false);
        c.shutdown();
    });
    return local;
}

// Every operation over the server answers as the local engine does, plain
// and under the phrase; the remote-only ones answer what the server holds.
TEST_F(RdbClientServed, RoundTrip)
{
    const std::vector<std::string> local = localanswers();
    ASSERT_EQ(local.size(), 9u);
    EXPECT_EQ(local[1], std::to_string(BRM_LISTINGS_SMALL));
    EXPECT_EQ(local[8], "nil") << "no key after the last";

    struct mode_s {
        const char* clientitem;
        std::optional<std::string> serverphrase;
    };
    const mode_s modes[] = {{"&phrase=", std::string()}, {"", std::nullopt}};
    for (const mode_s& m : modes) {
        SCOPED_TRACE(m.clientitem);
        startserver(m.serverphrase);
        configure("127.0.0.1", server->port(), m.clientitem);
        brm::asthread([&] {
            probe_t c;
            ASSERT_TRUE(c.powerup(config()));
            c.setrtimeo(brm::ms(10000));
            EXPECT_EQ(routedanswers(c, false), local) << "local before connecting";
            ASSERT_FALSE(c.setlocal(false));
            EXPECT_EQ(routedanswers(c, true), local);

            EXPECT_EQ(plain(c.queryversion()), "2007Q1F");
            brm::ucard_t size = 0;
            EXPECT_TRUE(c.querysize(brm::strid_t(text("big.bin"), 0), size));
            EXPECT_EQ(size, 100000u);
            brm::buffer_t block;
            EXPECT_TRUE(c.fetchblock(brm::strid_t(text("big.bin"), 0), 6, 16384, block));
            const std::string content = dir.read("srv/files/big.bin");
            EXPECT_EQ(brm::bytesof(block), bytes_t(content.begin() + 6 * 16384, content.end()));
            EXPECT_FALSE(c.fetchblock(brm::strid_t(text("../x"), 0), 0, 16384, block));
            inquiry_t e;
            e.name = text("Ann");
            EXPECT_TRUE(c.postenquiry(e));
            EXPECT_EQ(plain(e.reply), rdbtest::rdbenquiryreply);

            bool nis = true, dnc = false, localnis = true, localdnc = false;
            const brm::strstr_t grouplist(text("grp"), text("lst"));
            const bool answered = c.status(grouplist, rvalue_t(text("ACME#1")), nis, dnc);
            EXPECT_EQ(answered, rdbclient_t::getveskdbs().status(grouplist, rvalue_t(text("ACME#1")), localnis, localdnc));
            EXPECT_EQ(nis, localnis);
            EXPECT_EQ(dnc, localdnc);
            variant_t first, second;
            first.appendval(rvalue_t(text("A#1")));
            EXPECT_FALSE(c.synch(dbadbs_t::role_sysadmin, brm::strstr_t(text("ann"), text("grp")),
                                 brm::strid_t(text("lst"), 0), first, second))
                << "a claim above the user's role";
            EXPECT_EQ(describe(first), std::vector<std::string>{"s:A#1"});
            c.shutdown();
        });
        std::vector<xword_t> codes;
        for (const rdbtest::rdbcall_t& call : server->calls())
            codes.push_back(call.op);
        EXPECT_EQ(codes, (std::vector<xword_t>{1, 2, 4, 5, 6, 9, 7, 8, 6, 10, 18, 19, 19, 21, 17, 16}));
    }
}

// With the web host another machine, a connected client still searches
// its own engine: the server hears nothing.
TEST_F(RdbClientServed, OtherWebHostNeverCallsTheServer)
{
    const std::vector<std::string> local = localanswers();
    startserver(std::nullopt);
    configure("example.invalid", server->port(), "");
    brm::asthread([&] {
        probe_t c;
        powerup(c);
        ASSERT_FALSE(c.setlocal(false));
        EXPECT_EQ(routedanswers(c, false), local);
        c.shutdown();
    });
    EXPECT_TRUE(server->calls().empty());
}

// The faults the server makes on demand, through the client.
TEST_F(RdbClientServed, ServerFaults)
{
    startserver(std::nullopt);
    configure("127.0.0.1", server->port(), "");
    brm::asthread([&] {
        probe_t c;
        powerup(c);
        ASSERT_FALSE(c.setlocal(false));
        // Only the late reply below tests a time-out: the other calls wait
        // as long as a loaded machine needs.
        c.setrtimeo(brm::ms(10000));
        union_t key(rvalue_t(text("old")));
        server->setfault({rdbtest::rf_otherelement, rdb_keymin, 1, 0});
        EXPECT_TRUE(c.keymin(smalldset("name"), key).isnil());
        EXPECT_NE(unionstr(key), "old") << "element 0 was written";
        server->setfault({rdbtest::rf_shortreply, rdb_keymin, 0, 0});
        EXPECT_THROW(c.keymin(smalldset("name"), key), brm::error_t);
        EXPECT_EQ(c.querycount(smalldset("data")), xword_t(BRM_LISTINGS_SMALL)) << "the mutex was released";
        server->setfault({rdbtest::rf_failed, rdb_keycount, 0, 0});
        EXPECT_EQ(c.querycount(smalldset("data")), 0xFFFFFFFFu);
        server->setfault({rdbtest::rf_othertype, rdb_getversion, 0, 0});
        EXPECT_TRUE(c.queryversion().isempty());
        server->setfault({rdbtest::rf_late, rdb_getversion, 0, 2000});
        c.setrtimeo(brm::ms(300));
        EXPECT_TRUE(c.queryversion().isempty());
        c.setrtimeo(brm::ms(10000));
        EXPECT_TRUE(c.queryversion().isempty()) << "left alone after a late reply";
        c.passtime(brm::period_t(121, brm::iv_second));
        EXPECT_EQ(plain(c.queryversion()), "2007Q1F") << "the late reply is passed over";
        server->setfault({rdbtest::rf_close, rdb_keycount, 0, 0});
        EXPECT_EQ(c.querycount(smalldset("data")), 0xFFFFFFFFu);
        EXPECT_TRUE(c.queryversion().isempty()) << "closed, and not opened again";
        c.shutdown();
    });
}

// A name-prefix page: the name keys from the prefix on and the listing
// keys under each, at most five, walked through the client.
std::vector<std::string> namepage(probe_t& c, const std::string& prefix)
{
    std::vector<std::string> page;
    union_t name;
    for (pospos_t at = c.searchmin(smalldset("name"), rvalue_t(text(prefix)), name);
         at.isnotnil() && unionstr(name).compare(0, prefix.size(), prefix) == 0 && page.size() < 5;
         at = c.keysucc(smalldset("name"), name.getvalue(), name)) {
        variant_t keys;
        if (!c.dnldata(smalldset("name"), name.getvalue(), 0xFFFFFFFF, keys))
            return {"no keys under " + unionstr(name)};
        for (xword_t i = 0; i < keys.getcount() && page.size() < 5; ++i) {
            string_t key;
            union_t listing;
            if (!keys.getvalueat(i, lvalue_t(key), true) ||
                !c.findindex(smalldset("name"), name.getvalue(), smalldset("data"), rvalue_t(key), listing))
                return {"no listing for " + plain(key)};
            page.push_back(plain(key));
        }
    }
    return page;
}

class RdbClientSearch : public RdbClientServed {};

// Sixteen framework threads searching at once over one connection each get
// the page that the local engine gives.
TEST_F(RdbClientSearch, SixteenThreadsGetTheLocalPages)
{
    const std::vector<std::string> prefixes = {"A", "B", "C", "M", "S", "T", "W", "Z"};
    configure("127.0.0.1", "0");
    std::vector<std::vector<std::string>> local;
    brm::asthread([&] {
        probe_t c;
        powerup(c);
        for (const std::string& p : prefixes)
            local.push_back(namepage(c, p));
        c.shutdown();
    });
    size_t filled = 0;
    for (const auto& page : local)
        filled += page.empty() ? 0 : 1;
    ASSERT_GE(filled, 4u) << "the prefixes find listings";

    startserver(std::nullopt);
    configure("127.0.0.1", server->port(), "");
    probe_t c;
    brm::asthread([&] {
        powerup(c);
        c.setrtimeo(brm::ms(30000));
        ASSERT_FALSE(c.setlocal(false));
        EXPECT_EQ(namepage(c, prefixes[0]), local[0]) << "one thread";
    });
    // Each thread walks the prefixes from its own; two rounds already ask
    // for every prefix from several threads at once.
    const size_t rounds = brm::longor(prefixes.size(), size_t(2));
    std::vector<std::vector<std::vector<std::string>>> got(16);
    std::vector<std::unique_ptr<brm::fnthread_t>> threads;
    for (size_t t = 0; t < got.size(); ++t)
        threads.push_back(std::make_unique<brm::fnthread_t>([&, t] {
            for (size_t round = 0; round < rounds; ++round)
                got[t].push_back(namepage(c, prefixes[(t + round) % prefixes.size()]));
        }));
    for (auto& t : threads)
        ASSERT_TRUE(t->execute());
    for (auto& t : threads)
        EXPECT_TRUE(t->join());
    for (size_t t = 0; t < got.size(); ++t)
        for (size_t round = 0; round < got[t].size(); ++round)
            EXPECT_EQ(got[t][round], local[(t + round) % prefixes.size()]) << "thread " << t << " round " << round;
    brm::asthread([&] { c.shutdown(); });
    EXPECT_FALSE(server->calls().empty());
}

// Sessions ask the version in remote mode while the search pages switch
// the mode back and forth, each switch closing or opening the one
// connection: a switch waits for the call on the connection, so every
// request that went out has its reply on the connection it went out on,
// and the server is not taken for a silent one.
TEST_F(RdbClientSearch, ModeChangesWaitForTheCallOnTheConnection)
{
    startserver(std::nullopt);
    brm::rdbrelay_t relay(server->port());
    ASSERT_TRUE(relay.ok());
    configure("127.0.0.1", relay.port(), "");
    probe_t c;
    brm::asthread([&] {
        powerup(c);
        c.setrtimeo(brm::ms(30000));
    });
    constexpr int askers = 6, rounds = 50;
    std::atomic<int> answered{0}, asking{askers};
    std::vector<std::unique_ptr<brm::fnthread_t>> threads;
    for (int t = 0; t < askers; ++t)
        threads.push_back(std::make_unique<brm::fnthread_t>([&] {
            for (int round = 0; round < rounds; ++round)
                if (plain(c.queryversion()) == "2007Q1F")
                    ++answered;
            --asking;
        }));
    // Switches for as long as any session asks.
    threads.push_back(std::make_unique<brm::fnthread_t>([&] {
        while (asking.load() > 0) {
            c.setsearchmode(sm_remote);
            c.setsearchmode(sm_harddisk);
        }
    }));
    for (auto& t : threads)
        ASSERT_TRUE(t->execute());
    for (auto& t : threads)
        EXPECT_TRUE(t->join());
    brm::asthread([&] {
        ASSERT_TRUE(c.setsearchmode(sm_remote));
        EXPECT_EQ(plain(c.queryversion()), "2007Q1F") << "the server is asked again";
        c.shutdown();
    });
    ASSERT_TRUE(relay.awaitallended(10000));
    const brm::rdbrelay_t::tally_s tally = relay.tally();
    EXPECT_EQ(tally.cut, 0) << "connections closed with a request unanswered";
    EXPECT_EQ(tally.replies, tally.requests);
    EXPECT_EQ(tally.requests, answered.load() + 1) << "every request sent was answered to its caller";
}

} // namespace
} // namespace dirdb
