// Tests of the phone client's modes: it starts local and power-up leaves it
// local; going remote needs a reachable phone service; a remote client
// whose server is gone, or that is called from a thread that is no
// framework thread, answers the failure values; a copy gets a controller
// of its own.
#include "rphsite.h"

#include <gtest/gtest.h>

#include <thread>

namespace dialer {
namespace {

using brm::text;

// A port on loopback where nothing listens: bound, then let go.
std::string closedport()
{
    brm::socket_t s(brm::address_t(text("rph"), text("127.0.0.1"), 0, brm::as_ipv4, 0), brm::st_stream, 1);
    if (!s.open())
        return "1";
    brm::string_t p;
    s.getaddress().retrieve(brm::ai_port, p);
    s.close();
    return brm::plain(p);
}

TEST(RphClient, StartsLocalAndPowerUpKeepsItLocal)
{
    brm::asthread([] {
        rphclient_t cli;
        EXPECT_TRUE(cli.islocal());
        EXPECT_TRUE(cli.istalking()) << "no modem was ever looked for";
        EXPECT_TRUE(cli.setlocal(true));
        EXPECT_TRUE(cli.powerup(rphtest::clientcfg("2006")));
        EXPECT_TRUE(cli.islocal());
        EXPECT_FALSE(cli.powerup(brm::config_t())) << "no entry rphcli";
        EXPECT_TRUE(cli.islocal());
        EXPECT_EQ(brm::plain(cli.getdevname()), "NO LINE");
    });
}

TEST(RphClient, RemoteNeedsAReachableServer)
{
    brm::asthread([] {
        rphclient_t cli;
        ASSERT_TRUE(cli.powerup(rphtest::clientcfg(closedport())));
        EXPECT_FALSE(cli.setlocal(false));
        EXPECT_TRUE(cli.islocal());
    });
}

TEST(RphClient, RemoteFailureValues)
{
    rphtest::site_t site("service=rph&host=127.0.0.1&port=0");
    rphtest::service_t svc;
    ASSERT_TRUE(svc.start());
    rphclient_t cli;
    brm::asthread([&] {
        ASSERT_TRUE(cli.powerup(rphtest::clientcfg(svc.port())));
        ASSERT_TRUE(cli.setlocal(false));
        EXPECT_FALSE(cli.islocal());
        EXPECT_EQ(brm::plain(cli.getdevname()), "NO LINE") << "the server's controller answers";
    });

    // Off a framework thread the mutex is not obtained: nothing is sent.
    brm::string_t name = text("unchanged");
    std::thread plain([&] { name = cli.getdevname(); });
    plain.join();
    EXPECT_TRUE(name.isempty());

    svc.stop();
    brm::asthread([&] {
        EXPECT_FALSE(cli.islocal()) << "a failed call does not change the mode";
        const telvol_t vol = cli.getvolume();
        EXPECT_TRUE(vol == telvol_t());
        const vesklca_t env = cli.getstate();
        EXPECT_EQ(env.hoverelay, 0u);
        EXPECT_FALSE(env.usearea);
        EXPECT_TRUE(cli.getdevname().isempty());
        brm::string_t number = text("(613) 234-5678");
        EXPECT_FALSE(cli.doxform(number, true));
        EXPECT_EQ(brm::plain(number), "(613) 234-5678");
        EXPECT_FALSE(cli.hassupdev());
        EXPECT_FALSE(cli.islocal());
        EXPECT_TRUE(cli.setlocal(true));
        EXPECT_TRUE(cli.islocal());
    });
}

TEST(RphClient, CopiesGetControllersOfTheirOwn)
{
    brm::asthread([] {
        brm::vector_t demos(0, 0, brm::tid_string);
        demos.seteltat(0, brm::rvalue_t(text("6135550100")));
        rphclient_t a;
        a.setdevinfo(1, demos);
        ASSERT_TRUE(a.getrundemo());
        const rphclient_t b(a);
        EXPECT_FALSE(const_cast<rphclient_t&>(b).getrundemo()) << "a copy gets a new controller";
        EXPECT_EQ(b.islocal(), a.islocal());

        rphclient_t c;
        c = a;
        EXPECT_FALSE(c.getrundemo()) << "assignment leaves the controller alone";
        rphclient_t d;
        d.setdevinfo(1, demos);
        d = rphclient_t();
        EXPECT_TRUE(d.getrundemo());
    });
}

} // namespace
} // namespace dialer
