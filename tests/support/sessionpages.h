// Fixtures of the browser session's tests: a user's home with the clock
// pinned (10:20:30 UTC on a day of March 2031) and the day's log at hand;
// a session of a chosen type served through the stand-in service
// (sessionhost.h) on the home's settings, driven with curl or a raw
// connection; and for the page commands a logged-in session over the pages
// a test writes, with its searches held by the rdb test server on demand.
#pragma once

#include "tolvane/session.h"

#include "support/clockpin.h"
#include "support/peerproc.h"
#include "support/sessionhost.h"
#include "support/userhome.h"
#include "support/webpeer.h"
#include "support/zoneguard.h"

#include "brumel/io/adtfsy.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::usertest {

class PinnedHome : public UserFixture {
protected:
    // The clock stands on the given day of March 2031.
    explicit PinnedHome(unsigned day = 4) : clock(2031, 3, day, 10, 20, 30), m_day(day) {}

    // A file of the folder of temporary files, where the log writer keeps
    // the day's log.
    std::string tempfile(const std::string& name)
    {
        std::string path;
        brm::asthread([&] {
            brm::path_t temp;
            ASSERT_TRUE(brm::diskfs_t::getenvpath(brm::ep_tempfiles, temp));
            // The drive of a native path is "C:".
            path = plain(brm::file_t(temp, text(name)).getfullname(false));
            if (path.rfind("C:", 0) == 0)
                path.erase(0, 2);
        });
        return path;
    }
    // The log of the pinned day.
    std::string daylogpath()
    {
        char name[24];
        std::snprintf(name, sizeof name, "203103%02u.log", m_day);
        return tempfile(name);
    }
    std::string daylog()
    {
        std::ifstream in(daylogpath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void clearlog()
    {
        std::error_code ec;
        std::filesystem::remove(daylogpath(), ec);
    }

    brm::zoneguard_t zone{"UTC0"};
    brm::clockpin_t clock;

private:
    unsigned m_day;
};

// The settings name the web host 127.0.0.2 (so log lines are written), the
// stand-in's port and the further host name "tolvane.lan". A test writes
// its site files under "web" and then powers up.
template <class S>
class ServedSession : public PinnedHome {
protected:
    explicit ServedSession(unsigned day = 4) : PinnedHome(day) {}

    void SetUp() override
    {
        PinnedHome::SetUp();
        host = std::make_unique<sessionhost_t>();
        port = std::to_string(host->port());
        ASSERT_NE(port, "0");
        writesettings("0", "127.0.0.2", port + "&hosts=tolvane.lan");
    }
    void TearDown() override
    {
        // A held reply would keep the session's search, and so its end,
        // waiting.
        if (server)
            server->release();
        stop();
        host.reset();
        PinnedHome::TearDown();
    }

    // A new session, started, with the state bits given, serving the host;
    // before runs on it first, before its thread.
    void begin(xword_t state, const std::function<void(S&)>& before = nullptr)
    {
        stop();
        brm::asthread([&] {
            brm::config_t cfg;
            cfg.reset();
            ASSERT_TRUE(cfg.loadfrom(fileat("tolvane.cfg")));
            served = std::make_unique<S>(cfg);
            ASSERT_TRUE(served->startsession());
            served->setstate(state, true);
            if (before)
                before(*served);
            ASSERT_TRUE(served->control(brm::ctl_start, false));
        });
        host->setsession(served.get());
    }
    // The session's thread ended (its user is logged out): from here on the
    // test may read the session's members.
    void end()
    {
        host->setsession(nullptr);
        if (!served || served->iscold())
            return;
        brm::asthread([&] {
            served->cancelqueue();
            served->control(brm::ctl_stop, false);
            served->join();
        });
    }
    void stop()
    {
        end();
        if (served)
            brm::asthread([&] { served.reset(); });
    }

    // The session's family ("on", "on", "905", "bus") served by the rdb
    // test server through the connected listings client, the web host being
    // this machine, and the server's first listings of the next search held:
    // a search started now runs until the test releases the server.
    void holdsearches()
    {
        servefamily(lstgen::family_t{"on", "on", "905", "bus"}, 20);
        writesettings(server->port(), "127.0.0.1", port);
        powerup();
        brm::asthread([] { ASSERT_FALSE(dirdb::rdbclient_t::getrdbc().setlocal(false)) << "connected"; });
        server->setfault({dirdb::rdbtest::rf_hold, dirdb::rdb_dnldata, 0, 0});
    }

    // curl's output (headers and body) for the path with the arguments
    // given; empty when the connection closed without a reply.
    std::string curlpath(const std::string& path, const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{"/usr/bin/curl", "-s", "-i", "--max-time", "20"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back("http://127.0.0.1:" + port + path);
        const brm::peerrun_s run = brm::runpeer(argv, std::chrono::seconds(30));
        EXPECT_TRUE(run.ok) << path;
        return run.out;
    }
    // A POST sends body as a form.
    std::string curl(const std::string& method, const std::string& path, const std::vector<std::string>& headers = {},
                     const std::string& body = "a=b")
    {
        std::vector<std::string> args{"--path-as-is"};
        if (method == "HEAD")
            args.push_back("-I");
        else if (method == "POST")
            args.insert(args.end(), {"--data-raw", body});
        else if (method != "GET")
            args.insert(args.end(), {"-X", method});
        for (const std::string& h : headers)
            args.insert(args.end(), {"-H", h});
        return curlpath(path, args);
    }
    // What came back on a raw connection for the request.
    std::string raw(const std::string& request)
    {
        brm::rawconn_t c("127.0.0.1", std::stoi(port));
        EXPECT_TRUE(c.ok());
        EXPECT_TRUE(c.send(request));
        bool closed = false;
        return c.recv(30000, closed);
    }
    static int statusof(const std::string& reply)
    {
        return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(reply.substr(9, 3)) : 0;
    }
    // The "location" of a redirect; empty for another reply.
    static std::string location(const std::string& reply)
    {
        const size_t at = reply.find("location: ");
        return at == std::string::npos ? "" : reply.substr(at + 10, reply.find("\r\n", at) - at - 10);
    }
    // The URL of the site's pages.
    std::string pages() const { return "http://127.0.0.1:" + port + "/quennick/documents/"; }
    // The body of a reply: what follows its blank line.
    static std::string bodyof(const std::string& reply)
    {
        const size_t end = reply.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : reply.substr(end + 4);
    }

    std::unique_ptr<sessionhost_t> host;
    std::string port;
    std::unique_ptr<S> served;
};

// A session for the tests of page commands, on Wednesday 5 March 2031: the
// test writes the pages of the site, then begins a session of its user
// logged in (data seeded through the user before the thread runs); curl
// sends the page commands.
class PageFixture : public ServedSession<session_t> {
public:
    using pairs_t = std::vector<std::pair<std::string, std::string>>;

protected:
    PageFixture() : ServedSession<session_t>(5) {}

    // The pages of the site below "documents/"; the listings client is
    // powered up on them.
    void site(const pairs_t& files)
    {
        for (const auto& [file, content] : files)
            dir.write("web/documents/" + file, content);
        powerup();
    }

    // A new session of the user (registered first when asked), logged in,
    // seeded, then its thread started.
    void begin(const std::string& user = "ann", bool registering = true,
               const std::function<void(user_t&)>& seed = nullptr)
    {
        ServedSession<session_t>::begin(session_t::st_seen | session_t::st_loggedin, [&](session_t& s) {
            ASSERT_TRUE(s.getuser().login(request(registering, user, "", "pw1")));
            if (seed)
                seed(s.getuser());
        });
    }

    // curl's output for a page command; extra: curl's arguments for the
    // body.
    std::string curl(const std::string& command, const std::vector<std::string>& extra = {})
    {
        return curlpath("/quennick/documents/dhtml/" + command, extra);
    }
    std::string get(const std::string& command) { return curl(command); }
    // A URL-encoded POST of the pairs.
    std::string post(const std::string& command, const pairs_t& form)
    {
        return curl(command, {"--data-raw", encode(form)});
    }

    static std::string encode(const pairs_t& form)
    {
        std::string out;
        for (const auto& [name, value] : form)
            out += (out.empty() ? "" : "&") + escape(name) + "=" + escape(value);
        return out;
    }
    static std::string escape(const std::string& text)
    {
        std::string out;
        for (const unsigned char c : text) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
                out += char(c);
            } else {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                out += hex;
            }
        }
        return out;
    }
    // The "name=value" lines of a page whose template prints its values
    // that way; the first line of a name counts.
    static std::map<std::string, std::string> fieldsof(const std::string& reply)
    {
        std::map<std::string, std::string> fields;
        const std::string body = bodyof(reply);
        for (size_t at = 0; at < body.size();) {
            size_t end = body.find("\r\n", at);
            if (end == std::string::npos)
                end = body.size();
            const std::string line = body.substr(at, end - at);
            const size_t eq = line.find('=');
            if (eq != std::string::npos)
                fields.emplace(line.substr(0, eq), line.substr(eq + 1));
            at = end + 2;
        }
        return fields;
    }
};

} // namespace tolvane::usertest
