// Tests of the settings cache on a fixture folder standing for the program's
// own: the folders, the web server address and its host class from
// "tolvane.cfg", forgetting them, and lookups from several threads at once.
#include "support/common.h"
#include "support/diskfile.h"
#include "support/threads.h"

#include "libdirdb/dbacfg.h"

#include "brumel/io/adtcfg.h"
#include "brumel/io/adtfsy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <memory>
#include <vector>

namespace dirdb {
namespace {

using brm::plain;
using brm::text;

std::string config(const std::string& path, const std::string& http)
{
    return "section main\r\n{\r\n   entry path\r\n   {\r\n      " + path + "\r\n   }\r\n   entry http\r\n   {\r\n      " +
           http + "\r\n   }\r\n}\r\n";
}

// The fixture folder on drive C: stands for the program's own. The library
// is called from framework threads.
class DirdbSettings : public brm::DiskFileTest {
protected:
    void SetUp() override
    {
        brm::DiskFileTest::SetUp();
        brm::asthread([&] { sethomehook(homedir()); });
    }
    void TearDown() override
    {
        brm::asthread([] { initglobals(); });
        brm::DiskFileTest::TearDown();
    }
    path_t homedir() const { return path_t(text("C:" + dir.root()), true); }
    std::string folder(const path_t& p) { return plain(p.getfulltext()); }
};

TEST_F(DirdbSettings, FoldersWebHostAndHostClass)
{
    brm::asthread([&] {
        dir.write("tolvane.cfg", config("base=&x=1", "host=LocalHost&port=8080"));
        path_t home, base, envi;
        ASSERT_TRUE(gethomepath(home));
        ASSERT_TRUE(getbasepath(base));
        ASSERT_TRUE(getenvipath(envi));
        EXPECT_EQ(folder(base), folder(home));
        EXPECT_EQ(folder(envi), folder(path_t(home, text("tolvane"))));
        string_t web;
        ASSERT_TRUE(makewebhost(web));
        EXPECT_EQ(plain(web), "http://LocalHost:8080/");
        EXPECT_EQ(identhost(), 0u);
        EXPECT_TRUE(islocalhost());
        EXPECT_FALSE(isoncd());

        struct row_s {
            const char* http;
            const char* web;
            xword_t hostclass;
        };
        const row_s rows[] = {
            {"x=1", "http://:/", 1},
            {"host=127.0.0.1&port=80", "http://127.0.0.1:80/", 0},
            {"host=example.invalid&port=80", "http://example.invalid:80/", 1},
            {"host=listings2.tolvane.invalid&port=1", "http://listings2.tolvane.invalid:1/", 2},
        };
        for (const row_s& row : rows) {
            SCOPED_TRACE(row.http);
            dir.write("tolvane.cfg", config("base=", row.http));
            // The cache keeps what it read until it is told to forget.
            ASSERT_TRUE(makewebhost(web));
            EXPECT_NE(plain(web), row.web);
            initglobals();
            sethomehook(homedir());
            ASSERT_TRUE(makewebhost(web));
            EXPECT_EQ(plain(web), row.web);
            EXPECT_EQ(identhost(), row.hostclass);
            dir.write("tolvane.cfg", config("base=", "host=localhost&port=1"));
            initglobals();
            sethomehook(homedir());
            ASSERT_TRUE(makewebhost(web));
        }
    });
}

TEST_F(DirdbSettings, BaseFolderFromTheConfiguration)
{
    brm::asthread([&] {
        dir.mkdir("other");
        dir.write("tolvane.cfg", config("base=C:" + dir.at("other"), "host=h&port=1"));
        path_t base, envi;
        ASSERT_TRUE(getbasepath(base));
        EXPECT_EQ(folder(base), folder(path_t(text("C:" + dir.at("other")), false)));
        ASSERT_TRUE(getenvipath(envi));
        EXPECT_EQ(folder(envi), folder(path_t(base, text("tolvane"))));
    });
}

// Installed, the program's folder is the base folder and holds the program's
// file "tolvane": the environment folder must be another name there, one
// that takes the users' folders, or no user can register.
TEST_F(DirdbSettings, EnvironmentFolderBesideTheProgramsFile)
{
    dir.write("tolvane.cfg", config("base=", "host=127.0.0.1&port=8080"));
    dir.write("tolvane", "the program");
    brm::asthread([&] {
        path_t envi;
        ASSERT_TRUE(getenvipath(envi));
        EXPECT_EQ(folder(envi), folder(path_t(homedir(), text("tolvane.d"))));
        const brm::diskfs_t fs(envi);
        EXPECT_TRUE(fs.create(path_t(path_t(envi, text("usr")), text("ann")), false));
    });
    EXPECT_TRUE(std::filesystem::is_directory(dir.at("tolvane.d/usr/ann")));
    EXPECT_EQ(dir.read("tolvane"), "the program");
}

TEST_F(DirdbSettings, ProgramOnADisc)
{
    // Drive C: as a disc drive: the base folder is the system folder's
    // "tolvane" unless the configuration names one.
    ASSERT_TRUE(brm::os_setdrivetable({{"C:", "/", "", "", brm::os_mediaoptical}}));
    dir.write("tolvane.cfg", config("base=", "host=h&port=1"));
    brm::asthread([&] {
        initglobals();
        sethomehook(homedir());
        EXPECT_TRUE(isoncd());
        // Without a system folder there is no base folder either.
        path_t sys, base(text("/kept"), true), envi(text("/kept"), true);
        const bool hassys = brm::diskfs_t::getsyspath(2, sys);
        EXPECT_EQ(getbasepath(base), hassys);
        EXPECT_EQ(getenvipath(envi), hassys);
        EXPECT_EQ(folder(base), hassys ? folder(path_t(sys, text("tolvane"))) : "/kept");
        EXPECT_EQ(folder(envi), hassys ? folder(path_t(path_t(sys, text("tolvane")), text("tolvane"))) : "/kept");
    });
    ASSERT_TRUE(brm::os_setdrivetable({{"C:", "/", "", "", brm::os_mediafixed}}));
    brm::asthread([&] {
        initglobals();
        sethomehook(homedir());
        EXPECT_FALSE(isoncd());
    });
}

TEST_F(DirdbSettings, MissingConfigurationLeavesOutputs)
{
    brm::asthread([&] {
        string_t web = text("unchanged");
        path_t base(text("/nowhere"), true);
        EXPECT_FALSE(makewebhost(web));
        EXPECT_EQ(plain(web), "unchanged");
        EXPECT_FALSE(getbasepath(base));
        EXPECT_EQ(folder(base), "/nowhere");
        EXPECT_EQ(identhost(), 1u);
        EXPECT_FALSE(islocalhost());
        // Once the file is there, the failed lookups are tried again.
        dir.write("tolvane.cfg", config("base=", "host=127.0.0.1&port=8"));
        EXPECT_TRUE(makewebhost(web));
        EXPECT_EQ(identhost(), 0u);
    });
}

TEST_F(DirdbSettings, LookupsFromManyThreadsAgree)
{
    dir.write("tolvane.cfg", config("base=", "host=localhost&port=8080"));
    std::vector<std::string> answers(8);
    std::vector<std::unique_ptr<brm::fnthread_t>> threads;
    for (size_t t = 0; t < answers.size(); ++t)
        threads.push_back(std::make_unique<brm::fnthread_t>([&answers, t] {
            string_t web;
            path_t envi;
            const bool ok = makewebhost(web) && getenvipath(envi);
            answers[t] = ok ? plain(web) + "|" + plain(envi.getfulltext()) + "|" + std::to_string(identhost()) : "";
        }));
    for (auto& t : threads)
        ASSERT_TRUE(t->execute());
    for (auto& t : threads)
        EXPECT_TRUE(t->join());
    for (const std::string& a : answers)
        EXPECT_EQ(a, answers[0]);
    EXPECT_NE(answers[0], "");
}

// The file is opened exclusively: a thread reading the settings while
// another re-reads them for the host class must neither fail nor make the
// local host read as another.
TEST_F(DirdbSettings, ReadersOfTheSettingsTakeTurns)
{
    dir.write("tolvane.cfg", config("base=", "host=127.0.0.1&port=8080"));
    constexpr int rounds = 200;
    std::vector<int> failures(6, 0);
    std::vector<std::unique_ptr<brm::fnthread_t>> threads;
    for (size_t t = 0; t < failures.size(); ++t)
        threads.push_back(std::make_unique<brm::fnthread_t>([&, t] {
            for (int i = 0; i < rounds; ++i) {
                if (t % 2 == 0) {
                    brm::config_t cfg;
                    cfg.reset();
                    string_t web;
                    failures[t] += loadsettings(homedir(), cfg) && cfg.fetchentry(text("main"), text("http"), web) ? 0 : 1;
                } else {
                    // Forgets the cache, so the class is read again.
                    sethomehook(homedir());
                    failures[t] += identhost() == 0 ? 0 : 1;
                }
            }
        }));
    for (auto& t : threads)
        ASSERT_TRUE(t->execute());
    for (auto& t : threads)
        EXPECT_TRUE(t->join());
    for (size_t t = 0; t < failures.size(); ++t)
        EXPECT_EQ(failures[t], 0) << (t % 2 == 0 ? "reads" : "host classes") << " of thread " << t << " failed";
}

} // namespace
} // namespace dirdb
