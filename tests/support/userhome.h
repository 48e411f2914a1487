// The user object's test home: a temporary home folder whose settings name
// the base, listings and sounds folders, with the listings client powered up
// on them, and when asked an rdb test server, a simulated modem and
// generated listings; plus the small builders of login requests, records
// and lists that the user data tests share.
#pragma once

#include "tolvane/user.h"

#include "lstrow.h"
#include "lstwks.h"

#include "support/common.h"
#include "support/diskfile.h"
#include "support/phoneline.h"
#include "support/plaintext.h"
#include "support/rdbserver.h"
#include "support/sitedepot.h"
#include "support/threads.h"

#include "brumel/core/adttup.h"
#include "brumel/io/adtbuf.zpr.h"
#include "libdirdb/dbacfg.h"
#include "libdirdb/dbacli.h"
#include "libdirdb/dbahlp.h"
#include "libdialer/pholin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::usertest {

using brm::lvalue_t;
using brm::plain;
using brm::rvalue_t;
using brm::text;
using brm::variant_t;

// Every entry below a folder, as paths relative to it.
inline std::set<std::string> listing(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
        names.insert(std::filesystem::relative(e.path(), folder).string());
    return names;
}

inline bool exists(const std::string& path) { return std::filesystem::exists(path); }

inline loginreq_t request(bool registering, const std::string& user, const std::string& project,
                   const std::string& password)
{
    loginreq_t r;
    r.registering = registering;
    r.user = text(user);
    r.project = text(project);
    r.password = text(password);
    return r;
}

// A record with its name and phone, and its listing key.
inline brm::tuple_t recordof(const std::string& name, const std::string& phone)
{
    brm::tuple_t record = dirdb::inittuple();
    record.seteltat(1, rvalue_t(text(name)));
    record.seteltat(10, rvalue_t(text(phone)));
    return record;
}

// Lists of the given listing keys, current and base alike.
inline resultset_t listsof(const std::vector<std::string>& keys, xint_t resume = -1)
{
    resultset_t lists;
    lists.resume = resume;
    EXPECT_TRUE(lists.lookup.createmap(brm::so_ascending, brm::sq_single, 0));
    xword_t at = 0;
    for (const std::string& key : keys) {
        const size_t cut = key.find('#');
        lists.current.appendval(rvalue_t(text(key)));
        lists.current.appendval(rvalue_t(recordof(key.substr(0, cut), key.substr(cut + 1))));
        EXPECT_TRUE(lists.lookup.insert(rvalue_t(&at, brm::tid_xword), rvalue_t(&at, brm::tid_xword), false));
        at += 2;
    }
    lists.base = lists.current;
    return lists;
}

inline std::vector<std::string> keysof(const variant_t& list)
{
    std::vector<std::string> keys;
    for (xword_t i = 0; i < list.getcount(); i += 2) {
        brm::string_t key;
        keys.push_back(list.getvalueat(i, lvalue_t(key), true) ? plain(key) : "?");
    }
    return keys;
}

// The home folder of the test: its settings name the base folder (the
// environment folder is its "tolvane") and a web host that is not this
// machine, so the listings client is local and log lines are written.
class UserFixture : public brm::DiskFileTest {
protected:
    void SetUp() override
    {
        brm::DiskFileTest::SetUp();
        dir.mkdir("base");
        dir.mkdir("dba");
        dir.mkdir("dbx");
        dir.mkdir("sounds");
        writesettings("0");
    }
    void TearDown() override
    {
        brm::asthread([] {
            dirdb::rdbclient_t::getrdbc().shutdown();
            dirdb::initglobals();
        });
        server.reset();
        lines.reset();
        dialer::pholin_t::setwaits(dialer::pholin_t::readywait, dialer::pholin_t::bcastwait);
        dialer::pholin_t::setdevmaker(nullptr);
        brm::DiskFileTest::TearDown();
    }

    std::string envi(const std::string& rel = "") const { return dir.at("base/tolvane/" + rel); }
    brm::path_t folder(const std::string& rel) const { return brm::path_t(text("C:" + dir.at(rel)), true); }

    // webhost: 127.0.0.1 is this machine, and only then do the listings
    // go through a connected listings client.
    void writesettings(const std::string& rdbport, const std::string& webhost = "127.0.0.2",
                       const std::string& webport = "8080")
    {
        const std::string settings =
            "section main\r\n{\r\n   entry path\r\n   {\r\n      base=C:" + dir.at("base") + "&dba=C:" + dir.at("dba") +
            "&dbx=C:" + dir.at("dbx") + "&sounds=C:" + dir.at("sounds") +
            "&dbkey=dunfrip\r\n   }\r\n   entry http\r\n   {\r\n      host=" + webhost +
            "&port=" + webport + "\r\n   }\r\n   entry rdbcli\r\n   {\r\n      service=rdb&host=127.0.0.1&port=" + rdbport +
            "\r\n   }\r\n" + brm::siteentry("tolvane.web") + "}\r\n";
        // The web host is read from the base folder's copy.
        dir.write("tolvane.cfg", settings);
        dir.write("base/tolvane.cfg", settings);
        brm::asthread([&] {
            dirdb::initglobals();
            dirdb::sethomehook(folder(""));
        });
    }

    // The listings client powered up, local, on the settings of the test.
    void powerup()
    {
        brm::asthread([&] {
            if (!exists(dir.at("tolvane.web"))) {
                ASSERT_TRUE(brm::makesitedepot(folder(""), "tolvane.web", folder("web")));
            }
            brm::config_t cfg;
            cfg.reset();
            ASSERT_TRUE(cfg.loadfrom(fileat("tolvane.cfg")));
            dirdb::rdbclient_t& rdb = dirdb::rdbclient_t::getrdbc();
            ASSERT_TRUE(rdb.powerup(cfg));
            rdb.setrtimeo(brm::ms(30000));
        });
    }

    // A listings server answering version as the newest, serving the
    // listings written to "srvwks".
    void startserver(const std::optional<std::string>& version)
    {
        dirdb::rdbtest::rdbsetup_t setup;
        dir.mkdir("srvwks");
        setup.listings = dir.at("srvwks");
        setup.version = version;
        ASSERT_TRUE(dirdb::rdbtest::writesetup(dir.at("srv"), setup));
        server = std::make_unique<dirdb::rdbtest::rdbserver_t>(dir.at("srv"));
        ASSERT_TRUE(server->start());
    }

    // The bytes packed by the file compressor into the server's served
    // "setup.pak".
    void servepack(const std::string& bytes)
    {
        dir.write("input.bin", bytes);
        std::filesystem::create_directories(server->folder() + "/files");
        bool ok = false;
        brm::asthread([&] {
            const brm::path_t files(text("C:" + server->folder() + "/files"), true);
            ok = brm::zipper_t().zip(fileat("input.bin"), brm::file_t(files, text("setup.pak")), 0);
        });
        ASSERT_TRUE(ok);
    }

    // Whether the store file opens by itself with the password; with value,
    // also whether "config" holds a text under key, and that text.
    bool readstore(const std::string& file, const std::string& password, const std::string& key,
                   std::string* value = nullptr)
    {
        bool ok = false;
        brm::asthread([&] {
            const brm::file_t store = fileat(file);
            brm::workspace_p ws;
            ws = brm::workspace_t(brm::diskfs_t(store.getpath()), store, 0);
            if (!ws->open(false, 3))
                return;
            brm::tableoinfo_t oi;
            oi.dbaseid = brm::workspace_t::getzdbaseid();
            oi.sharemode = 3;
            brm::dbase_p db;
            db = brm::dbase_t(ws, text("veskdb"), text(password));
            ok = db->open(oi);
            if (ok && value) {
                brm::table_t config(text("config"), db);
                brm::union_t found;
                brm::string_t stored;
                ok = config.opentable(oi) && config.findfirst(rvalue_t(text(key)), found).isnotnil() &&
                     found.getvalue(lvalue_t(stored), true);
                *value = plain(stored);
                config.closetable();
            }
            db = brm::dbase_p();
            ws->close();
        });
        return ok;
    }

    // A simulated modem on port 0 that answers calls, for the phone client,
    // with the phone line controller's waits short and its device without
    // a real modem's pauses.
    void usephone()
    {
        lines = std::make_unique<brm::phonelines_t>(std::initializer_list<xword_t>{0});
        ASSERT_TRUE(lines->ok());
        lines->sim(0).setscenario(brm::modemsim_t::sc_answered);
        dialer::pholin_t::setwaits(5, 1);
        dialer::pholin_t::setdevmaker(brm::pauselessmodem);
    }
    // Registered and logged in, its phone client powered up and scanned
    // onto the modem with settings that dial local and distant numbers.
    void loginwithphone(user_t& user)
    {
        ASSERT_TRUE(user.login(request(true, "ann", "", "pw1")));
        takephone(user);
    }
    // The phone client of a logged-in user scanned onto the modem so.
    void takephone(user_t& user)
    {
        user.setdevinfo(4, text(""));
        brm::cgienv_t settings;
        settings.includename(text("dlongd"));
        settings.includename(text("dlocal"));
        ASSERT_TRUE(user.applysettings(settings));
        // The scan goes on on the phone client's thread: the line is there
        // once it has ended.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!user.hassupdev() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(user.hassupdev());
    }
    // The listings of the family in "srvwks", served by the listings
    // server and reached through the connected listings client.
    void servefamily(const lstgen::family_t& f, uint32_t count)
    {
        dir.mkdir("srvwks");
        bool ok = false;
        brm::asthread([&] { ok = lstgen::writefamily(folder("srvwks"), f, 7001, count, lstgen::options_t()); });
        ASSERT_TRUE(ok);
        startserver(std::nullopt);
        writesettings(server->port(), "127.0.0.1");
        powerup();
        brm::asthread([] { ASSERT_FALSE(dirdb::rdbclient_t::getrdbc().setlocal(false)) << "connected"; });
    }

    std::unique_ptr<dirdb::rdbtest::rdbserver_t> server;
    std::unique_ptr<brm::phonelines_t> lines;
};

} // namespace tolvane::usertest
