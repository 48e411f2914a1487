// Fixtures of the browser session's tests: a user's home with the clock
// pinned (10:20:30 on 4 March 2031, UTC) and the day's log at hand, and a
// session of a chosen type served through the stand-in service
// (sessionhost.h) on the home's settings, driven with curl or a raw
// connection.
#pragma once

#include "support/clockpin.h"
#include "support/peerproc.h"
#include "support/sessionhost.h"
#include "support/userhome.h"
#include "support/webpeer.h"
#include "support/zoneguard.h"

#include "brumel/io/adtfsy.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace tolvane::usertest {

class PinnedHome : public UserFixture {
protected:
    // The log of the pinned day, where the log writer keeps it.
    std::string daylogpath()
    {
        std::string path;
        brm::asthread([&] {
            brm::path_t temp;
            ASSERT_TRUE(brm::diskfs_t::getenvpath(brm::ep_tempfiles, temp));
            // The drive of a native path is "C:".
            path = plain(brm::file_t(temp, text("20310304.log")).getfullname(false));
            if (path.rfind("C:", 0) == 0)
                path.erase(0, 2);
        });
        return path;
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
    brm::clockpin_t clock{2031, 3, 4, 10, 20, 30};
};

// The settings name the web host 127.0.0.2 (so log lines are written), the
// stand-in's port and the further host name "tolvane.lan". A test writes
// its site files under "web" and then powers up.
template <class S>
class ServedSession : public PinnedHome {
protected:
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
    // curl's output (headers and body) for the request; empty when the
    // connection closed without a reply. A POST sends body as a form.
    std::string curl(const std::string& method, const std::string& path, const std::vector<std::string>& headers = {},
                     const std::string& body = "a=b")
    {
        std::vector<std::string> argv{"/usr/bin/curl", "-s", "-i", "--path-as-is", "--max-time", "20"};
        if (method == "HEAD")
            argv.push_back("-I");
        else if (method == "POST")
            argv.insert(argv.end(), {"--data-raw", body});
        else if (method != "GET")
            argv.insert(argv.end(), {"-X", method});
        for (const std::string& h : headers)
            argv.insert(argv.end(), {"-H", h});
        argv.push_back("http://127.0.0.1:" + port + path);
        const brm::peerrun_s run = brm::runpeer(argv, std::chrono::seconds(30));
        EXPECT_TRUE(run.ok) << path;
        return run.out;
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

} // namespace tolvane::usertest
