// Tests of the installer downloader against the rdb test server: a packed
// file fetched block by block and unpacked into the target whole, the
// block arithmetic at the 1 MiB edge, a server that fails mid-download or
// on every block, damaged packs, the unpacked-size limit and its setting, a
// second start while a download runs, and the listings client put back as
// it was.
#include "tolvane/updater.h"

#include "support/userhome.h"

#include "brumel/core/adttim.h"
#include "brumel/io/adtcfg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace tolvane {
namespace {

using namespace usertest;

// Bytes that do not compress, so a pack is about as long as its input.
std::string noise(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        s[i] = char(seed >> 24);
    }
    return s;
}

class UpdaterTest : public UserFixture {
protected:
    void SetUp() override
    {
        UserFixture::SetUp();
        startserver(std::nullopt);
        writesettings(server->port());
        powerup();
        dir.mkdir("home");
    }
    void TearDown() override
    {
        if (server)
            server->release();
        brm::asthread([&] {
            if (!updater.hasstopped())
                updater.control(brm::ctl_stop, false);
            updater.join();
        });
        UserFixture::TearDown();
    }

    std::string served(const std::string& name) const { return server->folder() + "/files/" + name; }
    brm::file_t target() const { return fileat("home/setup.new"); }
    bool start()
    {
        bool ok = false;
        brm::asthread([&] { ok = updater.start(brm::file_t(brm::path_t(), text("setup.pak")), target()); });
        return ok;
    }
    // Waits for the download's thread to end.
    void finish()
    {
        brm::asthread([&] { ASSERT_TRUE(updater.join()); });
        ASSERT_TRUE(updater.hasstopped());
    }
    bool connected()
    {
        bool c = true;
        brm::asthread([&] { c = !dirdb::rdbclient_t::getrdbc().searchlocaldb(); });
        return c;
    }
    // The block numbers of the fetches the server saw, in order.
    std::vector<xword_t> fetches()
    {
        std::vector<xword_t> blocks;
        for (const auto& c : server->calls())
            if (c.op == 19) {
                brm::triple_t t;
                xword_t block = 0xFFFFFFFF;
                if (c.argument.getvalue(lvalue_t(t), true))
                    t.getbodyval(lvalue_t(&block, brm::tid_xword), true);
                blocks.push_back(block);
            }
        return blocks;
    }
    std::set<std::string> home() const { return listing(dir.at("home")); }
    // Whether the download's temporary file is still there.
    bool tempexists()
    {
        bool there = true;
        brm::asthread([&] {
            const brm::file_t f = updater.gettempfile();
            there = brm::diskfs_t(f.getpath()).doesexist(f);
        });
        return there;
    }

    // Held apart, since its destructor may raise and a test's may not.
    std::unique_ptr<updater_t> held = std::make_unique<updater_t>();
    updater_t& updater = *held;
};

TEST_F(UpdaterTest, APackIsFetchedBlockByBlockAndUnpackedWhole)
{
    // A little over 1 MiB of pack: two blocks, the last short.
    const std::string bytes = noise(1'100'000, 7);
    servepack(bytes);
    dir.write("home/setup.new", "the last installer");
    ASSERT_FALSE(connected());
    ASSERT_TRUE(start());
    finish();
    EXPECT_EQ(fetches(), (std::vector<xword_t>{0, 1}));
    EXPECT_EQ(updater.getblocksize(), updater_t::blockbytes);
    EXPECT_EQ(updater.gettotal(), std::filesystem::file_size(served("setup.pak")));
    EXPECT_TRUE(dir.read("home/setup.new") == bytes);
    EXPECT_EQ(home(), (std::set<std::string>{"setup.new"})) << "nothing else in the target's folder";
    EXPECT_FALSE(tempexists());
    EXPECT_FALSE(connected()) << "the client is local again";

    // A second download after the first one ended.
    servepack(noise(1000, 8));
    server->clearcalls();
    ASSERT_TRUE(start());
    finish();
    EXPECT_TRUE(dir.read("home/setup.new") == noise(1000, 8));
}

// The block count at the 1 MiB edge, with a served file that is no pack:
// the transfer moves it unchanged and unpacking refuses it.
TEST_F(UpdaterTest, BlocksAtTheEdgeOfOneMebibyte)
{
    struct row_s {
        size_t size;
        std::vector<xword_t> blocks;
    } rows[] = {
        {1'048'576, {0}},
        {1'048'577, {0, 1}},
        {1, {0}},
    };
    std::filesystem::create_directories(server->folder() + "/files");
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.size);
        dir.write("srv/files/setup.pak", std::string(r.size, '\xFF'));
        server->clearcalls();
        ASSERT_TRUE(start());
        finish();
        EXPECT_EQ(fetches(), r.blocks);
        EXPECT_EQ(updater.gettotal(), r.size);
        EXPECT_TRUE(home().empty()) << "a file that is no pack leaves no target";
    }
}

TEST_F(UpdaterTest, AMissingSourceDoesNotStart)
{
    EXPECT_FALSE(start());
    EXPECT_TRUE(updater.hasstopped());
    EXPECT_TRUE(fetches().empty());
    EXPECT_FALSE(connected());
}

// A second start while the thread runs raises; the running download goes
// on to its end.
TEST_F(UpdaterTest, StartingWhileADownloadRunsRaises)
{
    servepack(noise(5000, 3));
    server->setfault({dirdb::rdbtest::rf_hold, 19});
    ASSERT_TRUE(start());
    ASSERT_TRUE(server->awaitheld(30000));
    bool raised = false;
    brm::asthread([&] {
        try {
            updater.start(brm::file_t(brm::path_t(), text("setup.pak")), target());
        } catch (...) {
            raised = true;
        }
    });
    EXPECT_TRUE(raised);
    server->release();
    finish();
    EXPECT_TRUE(dir.read("home/setup.new") == noise(5000, 3));
}

// The server loses the file after the first block: the second is asked
// three times, then the download ends with no target and no temporary
// file. A file lost once its size was told has its first block asked three
// times.
TEST_F(UpdaterTest, AServerThatFailsEndsTheDownloadAfterThreeTries)
{
    struct row_s {
        const char* what;
        // The call held while the file goes: the size, or the first block.
        xword_t heldop;
        std::vector<xword_t> blocks;
    } rows[] = {
        {"mid-download", 19, {0, 1, 1, 1}},
        {"every block", 18, {0, 0, 0}},
    };
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.what);
        servepack(noise(1'100'000, 5));
        dir.write("home/setup.new", "the last installer");
        server->clearcalls();
        server->setfault({dirdb::rdbtest::rf_hold, r.heldop});
        bool started = false;
        std::thread starter([&] { started = start(); });
        ASSERT_TRUE(server->awaitheld(30000));
        std::filesystem::remove(served("setup.pak"));
        server->release();
        starter.join();
        ASSERT_TRUE(started);
        finish();
        EXPECT_EQ(fetches(), r.blocks);
        EXPECT_EQ(dir.read("home/setup.new"), "the last installer");
        EXPECT_EQ(home(), (std::set<std::string>{"setup.new"}));
        EXPECT_FALSE(tempexists());
        EXPECT_FALSE(connected());
        bool first = false, second = true;
        brm::asthread([&] {
            first = updater.takefailure();
            second = updater.takefailure();
        });
        EXPECT_TRUE(first) << "the failure is known";
        EXPECT_FALSE(second) << "and told once";
    }
}

// A process started while a download runs (the program starts others, a
// test starts curl) holds a copy of every descriptor until it runs its
// program: the download's file, and its lock, with them. The download
// still ends with its target, and is no failure.
TEST_F(UpdaterTest, AProcessStartedMeanwhileHoldsNoDownloadBack)
{
    const std::string bytes = noise(1000, 9);
    servepack(bytes);
    server->setfault({dirdb::rdbtest::rf_hold, 19});
    ASSERT_TRUE(start());
    ASSERT_TRUE(server->awaitheld(30000));
    // Forked now, it holds what this process holds until it is let go,
    // however the test ends.
    struct forked_s {
        int gate[2] = {-1, -1};
        pid_t pid = -1;
        ~forked_s()
        {
            ::close(gate[1]);
            if (pid > 0)
                ::waitpid(pid, nullptr, 0);
        }
    } forked;
    ASSERT_EQ(::pipe(forked.gate), 0);
    forked.pid = ::fork();
    if (forked.pid == 0) {
        char c;
        ::close(forked.gate[1]);
        const ssize_t n = ::read(forked.gate[0], &c, 1);
        ::_exit(n < 0 ? 1 : 0);
    }
    ::close(forked.gate[0]);
    ASSERT_GT(forked.pid, 0);
    server->release();
    finish();
    EXPECT_EQ(home(), (std::set<std::string>{"setup.new"}));
    EXPECT_TRUE(dir.read("home/setup.new") == bytes);
    EXPECT_FALSE(tempexists());
    bool failed = true;
    brm::asthread([&] { failed = updater.takefailure(); });
    EXPECT_FALSE(failed);
}

// Damaged packs and the unpacked-size limit: the target is written whole or
// not at all, and nothing else is left in its folder.
TEST_F(UpdaterTest, DamagedPacksAndTheSizeLimitLeaveNoTarget)
{
    const std::string input = noise(100'000, 9); // seven records of 16 KiB
    struct row_s {
        const char* what;
        ucard_t maxsize;
        std::function<void(std::string&)> damage;
        bool written;
    } rows[] = {
        {"whole, at the limit", 100'000, [](std::string&) {}, true},
        {"one byte over the limit", 99'999, [](std::string&) {}, false},
        {"more records than the limit holds", 20'000, [](std::string&) {}, false},
        {"cut short", updater_t::defaultmaxsize, [](std::string& p) { p.resize(p.size() - 10); }, false},
        {"a record's length changed", updater_t::defaultmaxsize, [](std::string& p) { p[3] = char(p[3] + 1); }, false},
        {"an empty record", updater_t::defaultmaxsize, [](std::string& p) { p.append(4, '\0'); }, false},
    };
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove_all(dir.at("home"));
        dir.mkdir("home");
        servepack(input);
        std::string pack = dir.read("srv/files/setup.pak");
        r.damage(pack);
        dir.write("srv/files/setup.pak", pack);
        updater.setmaxsize(r.maxsize);
        ASSERT_TRUE(start());
        finish();
        if (r.written) {
            EXPECT_TRUE(dir.read("home/setup.new") == input);
            EXPECT_EQ(home(), (std::set<std::string>{"setup.new"}));
        } else {
            EXPECT_TRUE(home().empty());
        }
    }
}

// The limit comes from item "maxsize" of entry "update", and it is the one a
// download keeps to.
TEST_F(UpdaterTest, TheSizeLimitIsReadFromTheSettings)
{
    struct row_s {
        const char* entry; // the entry's items; null: no entry "update"
        ucard_t maxsize;
    } rows[] = {
        {nullptr, updater_t::defaultmaxsize},
        {"sha256=ab", updater_t::defaultmaxsize},
        {"maxsize=99999", 99'999},
        {"sha256=ab&maxsize=100000", 100'000},
        {"maxsize=0", updater_t::defaultmaxsize},
        {"maxsize=big", updater_t::defaultmaxsize},
    };
    const std::string input = noise(100'000, 9);
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.entry ? r.entry : "no entry");
        std::string settings = "section main\r\n{\r\n";
        if (r.entry)
            settings += std::string("   entry update\r\n   {\r\n      ") + r.entry + "\r\n   }\r\n";
        dir.write("update.cfg", settings + "}\r\n");
        // Whatever limit an earlier row left.
        updater.setmaxsize(1);
        brm::asthread([&] {
            brm::config_t cfg;
            cfg.reset();
            ASSERT_TRUE(cfg.loadfrom(fileat("update.cfg")));
            updater.configure(cfg);
        });
        EXPECT_EQ(updater.getmaxsize(), r.maxsize);

        std::filesystem::remove_all(dir.at("home"));
        dir.mkdir("home");
        servepack(input);
        ASSERT_TRUE(start());
        finish();
        EXPECT_EQ(home().empty(), r.maxsize < input.size()) << "unpacked within the limit only";
    }
}

} // namespace
} // namespace tolvane
