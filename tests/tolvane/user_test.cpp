// Tests of the user object: the project store under a temporary environment
// folder (registration, login, the table cache, the "config" table), the
// names a store may have, the browser's time offset, the pass-throughs to
// the listings client against the rdb test server, and the callbacks
// through which its engines reach it.
#include "support/badrdbpeer.h"
#include "support/fulldisk.h"
#include "support/userhome.h"
#include "support/zoneguard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

using namespace usertest;

using UserStore = UserFixture;
using UserNames = UserFixture;
using UserTime = UserFixture;
using UserListings = UserFixture;
using UserCallbacks = UserFixture;
using UserCalls = UserFixture;
using UserThreads = UserFixture;
using UserSharedClient = UserFixture;

// ---- the project store

TEST_F(UserStore, RegisteringMakesTheDefaultStoreThatOnlyItsPasswordOpens)
{
    brm::asthread([&] {
        user_t user;
        ASSERT_TRUE(user.login(request(true, "ann", "", "pw1")));
        EXPECT_TRUE(user.hasuser());
        EXPECT_EQ(plain(user.getusername()), "ann");
        user.logout();
        EXPECT_FALSE(user.hasuser());
        EXPECT_EQ(listing(envi()), (std::set<std::string>{"usr", "usr/ann", "usr/ann/projects",
                                                          "usr/ann/projects/default.dbs"}));

        EXPECT_FALSE(user.login(request(true, "ann", "", "pw1"))) << "registered twice";
        EXPECT_TRUE(user.login(request(false, "ann", "", "pw1")));
        EXPECT_TRUE(user.hasuser());
        EXPECT_FALSE(user.login(request(false, "ann", "", "pw2")));
        EXPECT_FALSE(user.hasuser());
        EXPECT_FALSE(user.login(request(false, "bob", "", "pw1"))) << "a user never registered";
    });
    EXPECT_TRUE(readstore("base/tolvane/usr/ann/projects/default.dbs", "pw1", ""));
    EXPECT_FALSE(readstore("base/tolvane/usr/ann/projects/default.dbs", "pw2", ""));
}

TEST_F(UserStore, RegisteringWithAProjectCreatesNothing)
{
    const std::set<std::string> before = listing(dir.root());
    brm::asthread([&] {
        user_t user;
        EXPECT_FALSE(user.login(request(true, "ann", "q3", "pw1")));
        EXPECT_FALSE(user.hasuser());
    });
    EXPECT_EQ(listing(dir.root()), before);
}

TEST_F(UserStore, ANamedProjectGetsItsFolderAndStoreOnFirstLogin)
{
    brm::asthread([&] {
        user_t user;
        ASSERT_TRUE(user.login(request(true, "ann", "", "pw1")));
        user.logout();
        EXPECT_FALSE(exists(envi("usr/ann/projects/q3")));
        ASSERT_TRUE(user.login(request(false, "ann", "q3", "pw1")));
        EXPECT_EQ(plain(user.getprojectname()), "q3");
        user.logout();
        EXPECT_TRUE(user.login(request(false, "ann", "q3", "pw1"))) << "the second login opens it";
    });
    EXPECT_TRUE(exists(envi("usr/ann/projects/q3/q3.dbs")));
    EXPECT_TRUE(readstore("base/tolvane/usr/ann/projects/q3/q3.dbs", "pw1", ""));
}

TEST_F(UserStore, ATableIsMadeOnFirstUseAndThenKeptOpen)
{
    brm::asthread([&] {
        user_t user;
        ASSERT_TRUE(user.login(request(true, "ann", "", "pw1")));
        brm::table_p first, second;
        ASSERT_TRUE(user.gettable(text("notes"), first));
        ASSERT_TRUE(first->isopened());
        const std::string store = envi("usr/ann/projects/default.dbs");
        const auto size = std::filesystem::file_size(store);
        const auto written = std::filesystem::last_write_time(store);
        ASSERT_TRUE(user.gettable(text("notes"), second));
        EXPECT_EQ(&first.getobjref(), &second.getobjref());
        EXPECT_EQ(std::filesystem::file_size(store), size);
        EXPECT_EQ(std::filesystem::last_write_time(store), written);
    });
}

// The store closed under open tables: the tables are closed first, so what
// they hold is kept and neither the logout nor the user's end raises.
TEST_F(UserStore, ClosingTheStoreClosesItsTablesFirst)
{
    brm::asthread([&] {
        for (const bool logout : {true, false}) {
            SCOPED_TRACE(logout ? "logged out" : "destroyed");
            auto user = std::make_unique<user_t>();
            ASSERT_TRUE(user->login(request(logout, "ann", "", "pw1")));
            {
                brm::table_p notes;
                ASSERT_TRUE(user->gettable(text(logout ? "notes" : "more"), notes));
                ASSERT_TRUE(notes->insert(rvalue_t(text("k")), rvalue_t(text("v")), true));
            }
            user->closestore();
            if (logout) {
                EXPECT_NO_THROW(user->logout());
            }
            EXPECT_NO_THROW(user.reset());
        }
        user_t user;
        ASSERT_TRUE(user.login(request(false, "ann", "", "pw1")));
        for (const char* name : {"notes", "more"}) {
            brm::table_p table;
            ASSERT_TRUE(user.gettable(text(name), table));
            brm::union_t data;
            EXPECT_TRUE(table->findfirst(rvalue_t(text("k")), data).isnotnil()) << name << ": the insert was kept";
        }
        user.logout();
    });
}

TEST_F(UserStore, AValuePutWithoutCommitReachesTheFileAtLogout)
{
    brm::asthread([&] {
        user_t user;
        ASSERT_TRUE(user.login(request(true, "ann", "", "pw1")));
        ASSERT_TRUE(user.putconfig(false, text("P0"), rvalue_t(text("5551234"))));
        EXPECT_EQ(plain(user.getconfigstr(text("P0"))), "5551234");
        brm::cgienv_t form;
        EXPECT_FALSE(user.getconfig(text("P0"), lvalue_t(form))) << "a string read as a form";
        EXPECT_TRUE(plain(user.getconfigstr(text("P1"))).empty());
        user.logout();
    });
    std::string stored;
    EXPECT_TRUE(readstore("base/tolvane/usr/ann/projects/default.dbs", "pw1", "P0", &stored));
    EXPECT_EQ(stored, "5551234");
}

// Events saved into a store whose disk fills: the first that cannot be
// committed is refused, nothing after it is written even once the disk
// has room (the logout's own commits included), and the store opens again
// with exactly the events that were answered as saved.
TEST_F(UserStore, AFullDiskRefusesTheSaveAndKeepsTheStoreAsCommitted)
{
    const brm::date_t from(2031, 1, 1), to(2032, 1, 1);
    // The labels of the stored events.
    const auto listed = [&](user_t& user) {
        brm::variant_t list;
        EXPECT_TRUE(user.findevents(text("work"), from, to, false, list));
        std::set<std::string> labels;
        for (xword_t i = 1; i < list.getcount(); i += 2) {
            brm::tuple_t event;
            string_t label;
            if (list.getvalueat(i, lvalue_t(event), true) && event.geteltat(1, lvalue_t(label), false))
                labels.insert(plain(label));
        }
        return labels;
    };
    xword_t saved = 0;
    brm::asthread([&] {
        user_t user;
        ASSERT_TRUE(user.login(request(true, "ann", "", "pw1")));
        const auto add = [&](xword_t i) {
            return user.addevent(text("work"), brm::date_t(2031, 3, 1 + i % 28, i / 28 % 24, i % 60, i / 3360), false,
                                 text("label " + std::to_string(i)), text(std::string(200, 'n')), false);
        };
        for (; saved < 3; ++saved)
            ASSERT_TRUE(add(saved));
        brm::fulldisk_t disk(std::filesystem::file_size(envi("usr/ann/projects/default.dbs")));
        ASSERT_TRUE(disk.isset());
        bool refused = false;
        xword_t refusedat = 0;
        for (xword_t i = saved; i < 3000 && !refused; ++i)
            if (add(i))
                ++saved;
            else
                refused = true, refusedat = i;
        ASSERT_TRUE(refused) << "the store never grew";
        disk.freed();
        const std::string refusedlabel = "label " + std::to_string(refusedat);
        EXPECT_EQ(listed(user).count(refusedlabel), 0u) << "the refused event is listed by the session";
        EXPECT_FALSE(add(5000)) << "a store that failed takes no further commit";
        EXPECT_FALSE(user.putconfig(true, text("P0"), rvalue_t(text("1"))));
        user.logout();
        ASSERT_TRUE(user.login(request(false, "ann", "", "pw1"))) << "the store opens again";
        const std::set<std::string> stored = listed(user);
        for (xword_t i = 0; i < saved; ++i)
            EXPECT_EQ(stored.count("label " + std::to_string(i)), 1u) << "saved event " << i;
        EXPECT_EQ(stored.count("label 5000"), 0u) << "written after the failure";
        EXPECT_EQ(stored.count(refusedlabel), 0u) << "the refused event reached the file";
        EXPECT_EQ(stored.size(), saved) << "only the saved events are stored";
        EXPECT_TRUE(add(5001)) << "a store opened again takes commits";
        user.logout();
    });
}

// A store that a full disk keeps from being made, at registration or at a
// project's first login, is refused and leaves no file or folder behind:
// with room again the same name registers, the same project opens, and
// both log in. The limits stop the making at its start, inside the heap's
// first save, and after the heap is made, in its database's first commit.
TEST_F(UserStore, AStoreAFullDiskKeepsFromBeingMadeLeavesNothingBehind)
{
    brm::asthread([&] {
        user_t user;
        ASSERT_TRUE(user.login(request(true, "bob", "", "pw1")));
        const auto made = std::filesystem::file_size(envi("usr/bob/projects/default.dbs"));
        user.logout();
        for (const std::uintmax_t limit : {std::uintmax_t(0), std::uintmax_t(4096), made / 2, made - 1}) {
            SCOPED_TRACE("disk full at " + std::to_string(limit) + " of " + std::to_string(made) + " bytes");
            std::filesystem::remove_all(envi("usr/ann"));
            std::filesystem::remove_all(envi("usr/bob/projects/q3"));
            const std::set<std::string> before = listing(dir.root());
            {
                brm::fulldisk_t disk(limit);
                ASSERT_TRUE(disk.isset());
                EXPECT_FALSE(user.login(request(true, "ann", "", "pw1"))) << "registered";
                EXPECT_FALSE(user.hasuser());
                EXPECT_FALSE(user.login(request(false, "bob", "q3", "pw1"))) << "the project opened";
                EXPECT_FALSE(user.hasuser());
            }
            EXPECT_EQ(listing(dir.root()), before) << "left behind by the refusals";
            ASSERT_TRUE(user.login(request(true, "ann", "", "pw1"))) << "the name registers with room again";
            user.logout();
            EXPECT_TRUE(user.login(request(false, "ann", "", "pw1")));
            EXPECT_FALSE(user.login(request(false, "ann", "", "pw2")));
            EXPECT_TRUE(user.login(request(false, "bob", "q3", "pw1"))) << "the project opens with room again";
            user.logout();
            EXPECT_TRUE(user.login(request(false, "bob", "q3", "pw1")));
            user.logout();
        }
    });
}

// ---- names

TEST_F(UserNames, OnlyANameOfOneComponentMakesAStore)
{
    struct case_s {
        std::string name;
        const char* why;
    };
    const case_s refused[] = {
        {"..", "the parent"},        {".", "the folder itself"},     {"a/b", "a separator"},
        {"/etc", "an absolute name"}, {".x", "a hidden name"},       {std::string(65, 'n'), "65 characters"},
        {std::string("a\x01" "b"), "a control character"},          {"a\\b", "the other separator"},
    };
    brm::asthread([&] {
        user_t user;
        ASSERT_TRUE(user.login(request(true, "ann", "", "pw1")));
        user.logout();
        const std::set<std::string> before = listing(dir.at("base"));
        for (const case_s& c : refused) {
            EXPECT_FALSE(user.login(request(true, c.name, "", "pw1"))) << "user: " << c.why;
            EXPECT_FALSE(user.login(request(false, c.name, "", "pw1"))) << "user: " << c.why;
            EXPECT_FALSE(user.login(request(false, "ann", c.name, "pw1"))) << "project: " << c.why;
            EXPECT_FALSE(user.hasuser()) << c.why;
            EXPECT_EQ(listing(dir.at("base")), before) << c.why;
        }
        EXPECT_FALSE(user.login(request(true, "", "", "pw1"))) << "no user name";
        EXPECT_EQ(listing(dir.at("base")), before);
    });

    // Stored as typed; 0xE9 reaches the file system as UTF-8.
    const std::pair<std::string, std::string> accepted[] = {
        {"Ann Lee", "Ann Lee"}, {"O'Brien", "O'Brien"}, {"Ren\xE9", "Ren\xC3\xA9"}, {std::string(64, 'n'), std::string(64, 'n')}};
    brm::asthread([&] {
        user_t user;
        for (const auto& [name, stored] : accepted) {
            EXPECT_TRUE(user.login(request(true, name, "", "pw1"))) << stored;
            EXPECT_TRUE(user.login(request(false, "ann", name, "pw1"))) << stored;
            user.logout();
            EXPECT_TRUE(exists(envi("usr/" + stored + "/projects/default.dbs"))) << stored;
            EXPECT_TRUE(exists(envi("usr/ann/projects/" + stored + "/" + stored + ".dbs"))) << stored;
        }
    });
}

// ---- time

TEST_F(UserTime, TheTimeOffsetIsTheSystemZoneLessTheBrowsers)
{
    // The system five hours behind UTC.
    const brm::zoneguard_t zone("EST5");
    const double system = -5.0 / 24;
    brm::string_t wide(2, 2);
    wide.setord(0, 0x2212);
    wide.setord(1, '5');
    struct case_s {
        brm::string_t hours;
        double offset;
        const char* why;
    };
    const case_s cases[] = {
        {text("-5"), 0, "the browser in the system's zone"},
        {wide, 0, "a text that is not one-byte: the system's zone"},
        {text(""), system, "no text counts as 0 hours"},
        {text("1.5"), system - 1.5 / 24, "a fractional bias"},
    };
    brm::asthread([&] {
        user_t user;
        for (const case_s& c : cases) {
            user.settimebias(c.hours);
            EXPECT_NEAR(user.gettimebias(), c.offset, 1e-12) << c.why;
            EXPECT_EQ(user.getphone().gettimebias(), user.gettimebias()) << "the phone client not told";
        }
        brm::date_t read, parsed;
        ASSERT_TRUE(user.str2date(text("06-Nov-1994 08:49:37"), read));
        ASSERT_TRUE(dirdb::str2date(text("06-Nov-1994 08:49:37"), parsed));
        EXPECT_NEAR(read.subasdays(parsed), system - 1.5 / 24, 1e-6);
        EXPECT_NEAR(user.tolocal(read).subasdays(parsed), 0, 1e-6);
        EXPECT_NEAR(user.fromlocal(parsed).subasdays(read), 0, 1e-6);
        user.logout();
        EXPECT_EQ(user.gettimebias(), 0) << "a logout clears it";
    });
}

// ---- the listings client

TEST_F(UserListings, OffThisMachineOnlyTheRemoteSearchModeIsAccepted)
{
    startserver(std::nullopt);
    writesettings(server->port());
    powerup();
    brm::asthread([&] {
        ASSERT_FALSE(dirdb::islocalhost());
        user_t user;
        const struct {
            xword_t mode;
            bool accepted;
        } cases[] = {{dirdb::sm_disc, false}, {dirdb::sm_remote, true}, {dirdb::sm_harddisk, false}};
        for (const auto& c : cases) {
            EXPECT_EQ(user.setsearchmode(c.mode), c.accepted) << "mode " << c.mode;
            EXPECT_FALSE(dirdb::rdbclient_t::getrdbc().isconnected()) << "the client was told: mode " << c.mode;
        }
    });
}

TEST_F(UserListings, ANewVersionIsOneThatSortsAfterThisRelease)
{
    struct case_s {
        std::optional<std::string> served;
        bool newer;
        std::string version;
        const char* why;
    };
    const case_s cases[] = {
        {TOLVANE_PRODVER, false, TOLVANE_PRODVER, "this release"},
        {"2008Q2A", true, "2008Q2A", "a later one"},
        {std::nullopt, false, "", "no server"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.served) {
            startserver(c.served);
            writesettings(server->port());
        } else {
            server.reset();
            writesettings("1");
        }
        powerup();
        brm::asthread([&] {
            dirdb::rdbclient_t& rdb = dirdb::rdbclient_t::getrdbc();
            ASSERT_FALSE(rdb.isconnected());
            user_t user;
            brm::string_t version;
            EXPECT_EQ(user.querynewversion(version), c.newer);
            EXPECT_EQ(plain(version), c.version);
            EXPECT_FALSE(rdb.isconnected()) << "left connected";
            rdb.shutdown();
        });
        server.reset();
        std::filesystem::remove_all(dir.at("srv"));
    }
}

// Visitors' first pages ask the listings server for its version, each
// connecting the process's one listings client for it and leaving it as it
// found it, while a user's search page puts the client in hard-disk mode,
// which closes its connection: against a healthy server every page gets
// its answer, every connection carries its requests and their replies, and
// the server is not taken for a silent one.
TEST_F(UserSharedClient, ManySessionsAtOnceShareTheOneConnection)
{
    startserver(std::string("2008Q2A"));
    brm::rdbrelay_t relay(server->port());
    ASSERT_TRUE(relay.ok());
    writesettings(relay.port(), "127.0.0.1");
    powerup();
    constexpr int sessions = 12, rounds = 10;
    std::atomic<int> answered{0}, searched{0};
    std::vector<std::unique_ptr<brm::fnthread_t>> threads;
    for (int t = 0; t < sessions; ++t)
        threads.push_back(std::make_unique<brm::fnthread_t>([&, t] {
            user_t user;
            for (int round = 0; round < rounds; ++round) {
                // One of the users is on the search page.
                if (t == 0 && user.setsearchmode(dirdb::sm_harddisk))
                    ++searched;
                brm::string_t version;
                if (user.querynewversion(version) && plain(version) == "2008Q2A")
                    ++answered;
            }
        }));
    for (auto& t : threads)
        ASSERT_TRUE(t->execute());
    for (auto& t : threads)
        EXPECT_TRUE(t->join());
    EXPECT_EQ(answered.load(), sessions * rounds);
    EXPECT_EQ(searched.load(), rounds);
    ASSERT_TRUE(relay.awaitallended(10000)) << "the client left connected";
    const brm::rdbrelay_t::tally_s tally = relay.tally();
    EXPECT_EQ(tally.idle, 0) << "connections opened and closed with no request";
    EXPECT_EQ(tally.cut, 0) << "connections closed with a request unanswered";
    EXPECT_EQ(tally.requests, sessions * rounds);
    EXPECT_EQ(tally.replies, tally.requests);
    brm::asthread([&] {
        user_t user;
        brm::string_t version;
        EXPECT_TRUE(user.querynewversion(version)) << "the server is asked again";
    });
}

// A logout synchronises the user's exclusion lists with the listings
// server: one that says nothing, half a reply, or a reply too slowly holds
// it up no longer than a version query, not for the read time-out that
// searches are given, and is then left alone: the next logout sends it
// nothing.
TEST_F(UserListings, ALogoutWaitsForAServerThatMissesItsDeadlineNoLongerThanTheVersionQuery)
{
    int made = 0;
    for (const brm::badrdb_e kind : {brm::badrdb_e::silent, brm::badrdb_e::half, brm::badrdb_e::slow}) {
        SCOPED_TRACE(brm::nameof(kind));
        brm::badrdbpeer_t peer(kind);
        ASSERT_TRUE(peer.ok());
        writesettings(peer.port(), "127.0.0.1");
        powerup();
        brm::asthread([&] {
            dirdb::rdbclient_t::getrdbc().setrtimeo(brm::period_t(120, brm::iv_second));
            for (int logout = 0; logout < 2; ++logout) {
                user_t user;
                ASSERT_TRUE(user.login(request(true, "user" + std::to_string(++made), "", "pw1")));
                const auto start = std::chrono::steady_clock::now();
                EXPECT_TRUE(user.logout());
                EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << "logout " << logout;
            }
            EXPECT_EQ(peer.requests(), 1) << "the second logout sent nothing";
        });
    }
}

// A logout behind another user's step on the one connection (here a step
// that lasts as long as the test holds it, as a call to a server slow to
// answer would) gives its synchronisation up once the logout's own wait
// has passed, not the read time-out, and ends.
TEST_F(UserListings, ALogoutBehindAnotherUsersCallWaitsOnlyItsOwnWait)
{
    brm::badrdbpeer_t peer(brm::badrdb_e::silent);
    ASSERT_TRUE(peer.ok());
    writesettings(peer.port(), "127.0.0.1");
    powerup();
    dirdb::rdbclient_t& rdb = dirdb::rdbclient_t::getrdbc();
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    std::thread other([&] {
        brm::asthread([&] {
            rdb.setrtimeo(brm::period_t(120, brm::iv_second));
            rdb.remotely(brm::period_t(120, brm::iv_second), [&] {
                holding = true;
                released.wait_for(std::chrono::seconds(120));
                return true;
            });
        });
    });
    const auto held = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!holding.load() && std::chrono::steady_clock::now() < held)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(holding.load()) << "the other step holds the connection";
    std::promise<std::chrono::steady_clock::duration> took;
    std::thread leaving([&] {
        brm::asthread([&] {
            user_t user;
            ASSERT_TRUE(user.login(request(true, "ann", "", "pw1")));
            const auto start = std::chrono::steady_clock::now();
            EXPECT_TRUE(user.logout());
            took.set_value(std::chrono::steady_clock::now() - start);
            EXPECT_FALSE(user.hasuser());
        });
    });
    auto done = took.get_future();
    // The logout's own wait is five seconds; the read time-out it must not
    // take is two minutes.
    const bool intime = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(intime) << "the logout waited behind the other user's step";
    release.set_value();
    leaving.join();
    other.join();
    if (intime) {
        const auto logout = done.get();
        EXPECT_GE(logout, std::chrono::seconds(4)) << "it waited for its turn on the connection";
        EXPECT_LT(logout, std::chrono::seconds(12));
    }
    EXPECT_EQ(peer.requests(), 0) << "the logout sent nothing";
}

// A listings server that takes no connection until told (its queue holds
// one, so every later connect waits for room, as at a server that has all
// the connections it takes), then takes each one and says nothing. On a
// claimed loopback port; its thread and connections end with it.
struct heldqueue_s {
    heldqueue_s() : port(brm::freeport()), fd(brm::listenloopback(port, 0)) {}
    ~heldqueue_s()
    {
        {
            const std::lock_guard<std::mutex> hold(lock);
            ending = true;
        }
        changed.notify_all();
        if (thread.joinable())
            thread.join();
        for (const int each : taken)
            ::close(each);
        if (fd >= 0)
            ::close(fd);
    }
    heldqueue_s(const heldqueue_s&) = delete;
    heldqueue_s& operator=(const heldqueue_s&) = delete;

    // From then on every connection, the one queued first too, is taken.
    void acceptafter(std::chrono::milliseconds wait)
    {
        const auto from = std::chrono::steady_clock::now() + wait;
        thread = std::thread([this, from] {
            std::unique_lock<std::mutex> hold(lock);
            if (changed.wait_until(hold, from, [&] { return ending; }))
                return;
            while (!ending) {
                hold.unlock();
                pollfd p{fd, POLLIN, 0};
                const int got = ::poll(&p, 1, 50) > 0 ? ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
                hold.lock();
                if (got >= 0)
                    taken.push_back(got);
            }
        });
    }

    const int port;
    const int fd;
    std::mutex lock;
    std::condition_variable changed;
    bool ending = false;
    std::vector<int> taken;
    std::thread thread;
};

// The client's clock moved on, past the two minutes a server that let a
// deadline pass is left alone.
struct clockhand_s : dirdb::rdbclient_t {
    static void move(const brm::period_t& p) { (getrdbc().*(&clockhand_s::passtime))(p); }
};

// A logout's whole wait on the listings server is its own five seconds,
// the connect included. The first logout's synchronisation goes to a
// server that never reads it (queued, never taken), misses its deadline
// and leaves that server alone; two minutes on, the same user, with a
// blocked and an invalid record to send, logs out while the server's
// queue is still full: it takes the connection a few seconds in and says
// nothing, or never takes it. The filter form is saved all the same.
TEST_F(UserListings, ALogoutWaitsItsBoundOnAServerThatTakesNoConnectionAfterItsTimeAlone)
{
    const struct {
        const char* what;
        std::optional<std::chrono::milliseconds> accept;
    } cases[] = {{"takes it 3 s in, then says nothing", std::chrono::milliseconds(3000)},
                 {"never takes it", std::nullopt}};
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        heldqueue_s peer;
        ASSERT_GE(peer.fd, 0);
        writesettings(std::to_string(peer.port), "127.0.0.1");
        powerup();
        brm::asthread([&] {
            dirdb::rdbclient_t& rdb = dirdb::rdbclient_t::getrdbc();
            rdb.setrtimeo(brm::period_t(120, brm::iv_second));
            const std::string name = "user" + std::to_string(++made);
            {
                user_t user;
                ASSERT_TRUE(user.login(request(true, name, "", "pw1")));
                const auto start = std::chrono::steady_clock::now();
                EXPECT_TRUE(user.logout());
                EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6)) << "the first logout";
            }
            EXPECT_TRUE(rdb.setlocal(false)) << "the server is left alone";
            clockhand_s::move(brm::period_t(121, brm::iv_second));
            {
                user_t user;
                ASSERT_TRUE(user.login(request(false, name, "", "pw1")));
                ASSERT_TRUE(user.setblocked(text("Ann#6132345678"), recordof("Ann", "6132345678"), true));
                ASSERT_TRUE(user.setinvalid(text("Bob#6132345679"), recordof("Bob", "6132345679"), true));
                brm::cgienv_t filter;
                filter.includepair(text("field"), text("city"));
                ASSERT_TRUE(user.preparefilter(filter));
                if (c.accept)
                    peer.acceptafter(*c.accept);
                const auto start = std::chrono::steady_clock::now();
                EXPECT_TRUE(user.logout());
                const auto took = std::chrono::steady_clock::now() - start;
                EXPECT_LT(took, std::chrono::seconds(6))
                    << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
            }
            // Not logged out again: that would ask the server once more.
            user_t again;
            ASSERT_TRUE(again.login(request(false, name, "", "pw1")));
            brm::cgienv_t saved;
            ASSERT_TRUE(again.getfilterform(saved));
            EXPECT_EQ(plain(saved.getvalueof(text("field"))), "city") << "the filter form was saved";
        });
    }
}

// ---- the callbacks

TEST_F(UserCallbacks, TheListsGoOutAndComeBackThroughTheCallbacks)
{
    brm::asthread([&] {
        user_t user;
        brm::callback_t& callback = user.getcallback();
        ASSERT_TRUE(callback.notify(oc_givelists, rvalue_t(listsof({"A#1", "B#2"}, 2))));
        EXPECT_EQ(keysof(user.getcurrentlist()), (std::vector<std::string>{"A#1", "B#2"}));
        EXPECT_EQ(user.getresume(), 2);

        resultset_t out;
        ASSERT_TRUE(callback.query(oc_takelists, lvalue_t(out)));
        EXPECT_EQ(keysof(out.current), (std::vector<std::string>{"A#1", "B#2"}));
        EXPECT_EQ(keysof(out.base), (std::vector<std::string>{"A#1", "B#2"}));
        EXPECT_EQ(out.lookup.getkeycount(), 2u);
        EXPECT_EQ(out.resume, 2);

        ASSERT_TRUE(callback.notify(oc_givelists, rvalue_t(listsof({}))));
        EXPECT_EQ(user.getcurrentlist().getcount(), 0u);
        EXPECT_EQ(user.getbaselist().getcount(), 0u);
        EXPECT_EQ(user.getlookup().getkeycount(), 0u);
        EXPECT_EQ(user.getresume(), -1);

        // Another type than a result set, and codes nobody answers.
        EXPECT_FALSE(callback.notify(oc_givelists, rvalue_t(text("A#1"))));
        EXPECT_FALSE(callback.query(oc_takelists, lvalue_t(out.current)));
        for (const xword_t code : {0u, 1u, 2u, 3u, 4u, 99u})
            EXPECT_FALSE(callback.perform(code)) << code;
        EXPECT_FALSE(callback.query(2, lvalue_t(out)));
        EXPECT_FALSE(callback.notify(4, rvalue_t(listsof({"A#1"}))));
        EXPECT_EQ(user.getcurrentlist().getcount(), 0u) << "an unknown code changed the lists";
    });
}

TEST_F(UserCallbacks, AKeyIsInAnExclusionListOnlyWhenThatListIsAsked)
{
    struct case_s {
        bool invalid;
        bool blocked;
        std::string key;
        bool answer;
    };
    // "I#1" is invalid, "B#2" blocked, "N#3" in neither.
    const case_s cases[] = {
        {false, false, "I#1", false}, {false, false, "B#2", false}, {true, false, "I#1", true},
        {true, false, "B#2", false},  {false, true, "B#2", true},   {false, true, "I#1", false},
        {true, true, "N#3", false},   {true, true, "B#2", true},
    };
    brm::asthread([&] {
        user_t user;
        ASSERT_TRUE(user.login(request(true, "ann", "", "pw1")));
        brm::table_p invalid, blocked;
        ASSERT_TRUE(user.gettable(text("basket/Invalid Records"), invalid));
        ASSERT_TRUE(user.gettable(text("basket/Blocked Records"), blocked));
        ASSERT_TRUE(invalid->insert(rvalue_t(text("I#1")), rvalue_t(recordof("I", "1")), false));
        ASSERT_TRUE(blocked->insert(rvalue_t(text("B#2")), rvalue_t(recordof("B", "2")), false));
        for (const case_s& c : cases) {
            variant_t args;
            args.appendval(rvalue_t(c.invalid));
            args.appendval(rvalue_t(c.blocked));
            args.appendval(rvalue_t(text(c.key)));
            bool answer = !c.answer;
            EXPECT_TRUE(user.getcallback().execute(oc_inbasket, rvalue_t(args), lvalue_t(answer)));
            EXPECT_EQ(answer, c.answer) << c.key << " invalid " << c.invalid << " blocked " << c.blocked;
        }
        variant_t flagless;
        flagless.appendval(rvalue_t(text("I#1")));
        bool answer = false;
        EXPECT_FALSE(user.getcallback().execute(oc_inbasket, rvalue_t(flagless), lvalue_t(answer)));
        EXPECT_FALSE(user.getcallback().execute(9, rvalue_t(flagless), lvalue_t(answer)));
    });
}

// A filter on the engine of a copy (or of an object assigned to) takes
// that object's lists and hands the result back to it alone.
TEST_F(UserCallbacks, ACopysEnginesCallBackIntoTheCopy)
{
    brm::asthread([&] {
        user_t original;
        ASSERT_TRUE(original.getcallback().notify(oc_givelists, rvalue_t(listsof({"A#1"}))));
        std::optional<user_t> copied(std::in_place, original);
        user_t assigned;
        assigned = original;
        for (user_t* other : {&*copied, &assigned}) {
            const auto& table = other->getcallback().gettable();
            EXPECT_EQ(table.exec.owner, other);
            EXPECT_EQ(table.query.owner, other);
            EXPECT_EQ(table.notify.owner, other);
            ASSERT_TRUE(other->getcallback().notify(oc_givelists, rvalue_t(listsof({"B#2", "C#3"}))));
            brm::cgienv_t form;
            form.includepair(text("field"), text("99"));
            form.includepair(text("value"), text("C#3"));
            ASSERT_TRUE(other->preparefilter(form));
            ASSERT_TRUE(other->startsearch(true));
            ASSERT_TRUE(const_cast<searchengine_t&>(other->getengine()).join());
            EXPECT_EQ(keysof(other->getcurrentlist()), std::vector<std::string>{"C#3"});
            EXPECT_EQ(keysof(original.getcurrentlist()), std::vector<std::string>{"A#1"});
        }
        copied.reset();
        EXPECT_EQ(keysof(original.getcurrentlist()), std::vector<std::string>{"A#1"});
    });
}

TEST_F(UserCalls, ABroadcastIsRefusedFromTheUsersLine)
{
    brm::asthread([&] {
        user_t user;
        try {
            user.startbroadcast();
            ADD_FAILURE() << "no error";
        } catch (const brm::error_t& e) {
            EXPECT_EQ(e.geterrcode(), 0x80000005u);
            EXPECT_EQ(e.getfilectx(), 4191u);
            EXPECT_STREQ(e.getfilename(), "user");
        }
        EXPECT_TRUE(user.enterbroadcast(brm::cgienv_t()));
    });
}

// ---- calls and engines

const lstgen::family_t business = {"on", "ottawa", "613", "bus"};
constexpr auto deadline = std::chrono::seconds(60);

TEST_F(UserCalls, ARecordInAnExclusionListIsNotCalled)
{
    usephone();
    brm::asthread([&] {
        user_t user;
        loginwithphone(user);
        brm::table_p invalid;
        ASSERT_TRUE(user.gettable(text("basket/Invalid Records"), invalid));
        ASSERT_TRUE(invalid->insert(rvalue_t(text("Ann#6132345678")), rvalue_t(recordof("Ann", "6132345678")), false));

        EXPECT_FALSE(user.makecall(recordof("Ann", "6132345678"), 10));
        EXPECT_FALSE(user.getphone().hasstarted()) << "the thread was started";
        EXPECT_EQ(user.getphone().getflags() & 1, 0u) << "a call was posted";

        ASSERT_TRUE(user.makecall(recordof("Bob", "6132345679"), 10));
        EXPECT_TRUE(lines->sim(0).awaitlog("2345679", 10000)) << lines->sim(0).log();
        user.hangup();
        EXPECT_TRUE(user.getphone().hasstopped());
        EXPECT_EQ(lines->sim(0).log().find("2345678"), std::string::npos) << "the excluded number was dialled";
        user.logout();
    });
}

// The phone client dials what was posted (its dialling rules let this
// number through as it is); an empty number is posted and started too,
// and dials nothing.
TEST_F(UserCalls, ANumberIsPostedAsItCameEvenEmpty)
{
    usephone();
    const std::pair<std::string, std::string> cases[] = {{"6132345679", "ATD6132345679\r"}, {"", ""}};
    brm::asthread([&] {
        user_t user;
        loginwithphone(user);
        for (const auto& [number, dialled] : cases) {
            lines->sim(0).clearlog();
            EXPECT_TRUE(user.dialnumber(text(number), 10)) << number;
            EXPECT_TRUE(user.getphone().hasstarted()) << number;
            if (!dialled.empty()) {
                EXPECT_TRUE(lines->sim(0).awaitlog(dialled, 15000)) << lines->sim(0).log();
            }
            user.hangup();
            EXPECT_TRUE(user.getphone().hasstopped()) << number;
            if (dialled.empty()) {
                EXPECT_EQ(lines->sim(0).log().find("ATD"), std::string::npos) << lines->sim(0).log();
            }
        }
        user.logout();
    });
}

// Call, hang up, call: every call of a login reaches the modem, and the
// modem stays the user's.
TEST_F(UserCalls, EachCallOfALoginIsDialled)
{
    usephone();
    brm::asthread([&] {
        user_t user;
        loginwithphone(user);
        for (const std::string number : {"6132345671", "6132345672", "6132345673"}) {
            SCOPED_TRACE(number);
            lines->sim(0).clearlog();
            ASSERT_TRUE(user.dialnumber(text(number), 10));
            EXPECT_TRUE(lines->sim(0).awaitlog("ATD" + number + "\r", 15000)) << lines->sim(0).log();
            user.hangup();
            EXPECT_TRUE(user.getphone().hasstopped());
            EXPECT_TRUE(user.hassupdev());
        }
        user.logout();
    });
}

// The first step of the search is held by the listings server, so the
// engine can be paused for certain while a call runs.
TEST_F(UserThreads, EnginesArePausedOnlyWhenBothThreadsAre)
{
    servefamily(business, 200);
    usephone();
    brm::asthread([&] {
        user_t user;
        loginwithphone(user);
        EXPECT_FALSE(user.enginespaused()) << "neither runs";
        ASSERT_TRUE(user.dialnumber(text("6132345679"), 10));
        EXPECT_FALSE(user.enginespaused()) << "the phone runs";

        user.setlistid(false, text(business.province), text(business.community), text(business.npa),
                       text(business.category));
        brm::cgienv_t form;
        form.includepair(text("name"), text("."));
        user.preparesearch(brm::strstr_t(text("list"), text("search")), text("query"), searchengine_t::nolimit, form);
        server->setfault({dirdb::rdbtest::rf_hold, dirdb::rdb_dnldata, 0, 0});
        ASSERT_TRUE(user.startsearch(true));
        ASSERT_TRUE(server->awaitheld(60000));
        EXPECT_FALSE(user.enginespaused()) << "both run";
        ASSERT_TRUE(user.pausesearch(false));
        server->release();
        ASSERT_TRUE(const_cast<searchengine_t&>(user.getengine()).awaitack(brm::ms(60000)));
        EXPECT_FALSE(user.enginespaused()) << "the phone runs";

        phoneclient_t& phone = const_cast<phoneclient_t&>(user.getphone());
        EXPECT_TRUE(phone.control(brm::ctl_pause, false));
        EXPECT_TRUE(user.enginespaused()) << "both paused";
        EXPECT_TRUE(phone.control(brm::ctl_resume, false));
        EXPECT_FALSE(user.enginespaused()) << "the phone runs again";

        ASSERT_TRUE(user.resumesearch(true));
        user.hangup();
        user.stopengines(true);
        user.logout();
    });
}

// The session thread reads the search's progress while it plays and stops
// sounds on a call; the engine's thread hands its lists back meanwhile.
TEST_F(UserThreads, ProgressIsReadWhileACallsSoundsStart)
{
    servefamily(business, 200);
    usephone();
    dir.write("sounds/hello.wav", std::string(1600, '\x7F'));
    brm::asthread([&] {
        user_t user;
        loginwithphone(user);
        ASSERT_TRUE(user.makecall(recordof("Bob", "6132345679"), 10));

        user.setlistid(false, text(business.province), text(business.community), text(business.npa),
                       text(business.category));
        brm::cgienv_t form;
        form.includepair(text("name"), text("."));
        user.preparesearch(brm::strstr_t(text("list"), text("search")), text("query"), searchengine_t::nolimit, form);
        brm::cgienv_t play;
        play.includename(text("play"));
        play.includepair(text("audiofile"), text("hello.wav"));
        play.includepair(text("bitrate"), text("8000"));

        ASSERT_TRUE(user.startsearch(true));
        const searchengine_t& engine = user.getengine();
        const auto end = std::chrono::steady_clock::now() + deadline;
        xword_t found = 0, percent = 0, played = 0;
        string_t status;
        while (!engine.hasstopped() && std::chrono::steady_clock::now() < end) {
            EXPECT_TRUE(user.getprogress(found, percent, status));
            played += user.startsound(play) ? 1 : 0;
            user.stopsound(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(const_cast<searchengine_t&>(engine).join());
        EXPECT_GT(played, 0u);
        EXPECT_TRUE(user.getprogress(found, percent, status));
        EXPECT_GT(found, 0u) << "at " << percent << "%: " << plain(status);
        EXPECT_EQ(user.getcurrentlist().getcount(), 2 * found) << "the lists handed back";
        user.hangup();
        user.logout();
    });
}

} // namespace
} // namespace tolvane
