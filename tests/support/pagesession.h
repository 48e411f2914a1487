// A browser session for the tests of page commands: the stand-in service
// on loopback hands each request to a session whose own thread answers;
// the session is started from the test's settings and its user logged in
// (data seeded through the user before the thread runs); curl sends the
// requests. The site depot holds the pages the test writes, and the clock
// and the zone are pinned (Wednesday 5 March 2031, 10:20:30 UTC).
#pragma once

#include "tolvane/session.h"

#include "support/clockpin.h"
#include "support/peerproc.h"
#include "support/sessionhost.h"
#include "support/userhome.h"
#include "support/zoneguard.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::usertest {

class PageFixture : public UserFixture {
public:
    using pairs_t = std::vector<std::pair<std::string, std::string>>;

protected:
    // The pages of the site below "documents/", written before the depot
    // is made.
    void site(const pairs_t& files)
    {
        host = std::make_unique<sessionhost_t>();
        port = std::to_string(host->port());
        ASSERT_NE(port, "0");
        writesettings("0", "127.0.0.2", port);
        for (const auto& [file, content] : files)
            dir.write("web/documents/" + file, content);
        powerup();
    }
    void TearDown() override
    {
        stop();
        host.reset();
        UserFixture::TearDown();
    }

    // A new session of the user (registered first when asked), logged in,
    // seeded, then its thread started.
    void begin(const std::string& user = "ann", bool registering = true,
               const std::function<void(user_t&)>& seed = nullptr)
    {
        stop();
        brm::asthread([&] {
            brm::config_t cfg;
            cfg.reset();
            ASSERT_TRUE(cfg.loadfrom(fileat("tolvane.cfg")));
            session = std::make_unique<session_t>(cfg);
            ASSERT_TRUE(session->startsession());
            ASSERT_TRUE(session->getuser().login(request(registering, user, "", "pw1")));
            session->setstate(session_t::st_seen | session_t::st_loggedin, true);
            if (seed)
                seed(session->getuser());
            ASSERT_TRUE(session->control(brm::ctl_start, false));
        });
        host->setsession(session.get());
    }
    void stop()
    {
        if (host)
            host->setsession(nullptr);
        if (!session)
            return;
        brm::asthread([&] {
            session->cancelqueue();
            session->control(brm::ctl_stop, false);
            session->join();
            session.reset();
        });
    }

    // curl's output (headers and body) for a page command; empty when the
    // connection closed without a reply. extra: curl's arguments for the
    // body.
    std::string curl(const std::string& command, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> argv{"/usr/bin/curl", "-s", "-i", "--max-time", "20"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back("http://127.0.0.1:" + port + "/quennick/documents/dhtml/" + command);
        const brm::peerrun_s run = brm::runpeer(argv, std::chrono::seconds(30));
        EXPECT_TRUE(run.ok) << command;
        return run.out;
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
    static int statusof(const std::string& reply)
    {
        return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(reply.substr(9, 3)) : 0;
    }
    static std::string bodyof(const std::string& reply)
    {
        const size_t end = reply.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : reply.substr(end + 4);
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

    brm::zoneguard_t zone{"UTC0"};
    brm::clockpin_t clock{2031, 3, 5, 10, 20, 30};
    std::unique_ptr<sessionhost_t> host;
    std::string port;
    std::unique_ptr<session_t> session;
};

} // namespace tolvane::usertest
