// The main program's HTTP service on a test's home folder: its settings
// are read from that folder instead of beside the program, and it is
// stopped and joined when it goes. machineservice_t is such a service on a
// port of its own, asked for its pages as a browser of its machine asks.
#pragma once

#include "tolvane/service.h"

#include "support/clockpin.h"
#include "support/threads.h"
#include "support/webpeer.h"

#include "libdirdb/dbacfg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace tolvane {

class homeservice_t : public httpservice_t {
public:
    explicit homeservice_t(const brm::path_t& home) : m_home(home) {}
    ~homeservice_t() noexcept(false) override
    {
        if (ishot()) {
            control(brm::ctl_stop, false);
            join();
        }
    }
    void refreshsettings() override
    {
        dirdb::initglobals();
        dirdb::sethomehook(m_home);
    }

private:
    brm::path_t m_home;
};

// The service on a free port, reached as a browser of the program's machine
// (127.0.0.2) reaches it (brm::askprogram): the test writes the settings
// naming port() as the web port of host 127.0.0.2 and powers up, then
// starts it on the home folder.
class machineservice_t {
public:
    static constexpr const char* documents = "/quennick/documents/";

    machineservice_t() : m_port(brm::freeport()) {}

    std::string port() const { return std::to_string(m_port); }
    void start(const brm::path_t& home)
    {
        m_service = std::make_unique<homeservice_t>(home);
        brm::asthread([&] {
            ASSERT_TRUE(m_service->control(brm::ctl_start, false));
            ASSERT_TRUE(m_service->awaitopened(brm::period_t(10, brm::iv_second)));
        });
    }
    // Whether the stop was taken.
    bool stop()
    {
        bool stopped = false;
        brm::asthread([&] { stopped = m_service && m_service->control(brm::ctl_stop, false); });
        return stopped;
    }
    // The reply to a request for a page of the site (its path below
    // documents), with the cookie when one is given.
    std::string ask(const std::string& method, const std::string& page, const std::string& cookie = "",
                    const std::string& body = "") const
    {
        return brm::askprogram(m_port, method, documents + page, cookie, body);
    }
    // The address the service's redirects give a page of the site.
    std::string site(const std::string& page = "") const
    {
        return "http://127.0.0.2:" + port() + documents + page;
    }
    // The cookie a new browser is given at its first request.
    std::string firstcookie() const { return brm::sessioncookieof(ask("GET", "sessionhtm")); }
    // A new browser, logged in with the form: the reply to its login; cookie,
    // when given, becomes the browser's cookie after it.
    std::string login(const std::string& form, std::string* cookie = nullptr) const
    {
        const std::string first = firstcookie();
        const std::string reply = ask("POST", "dhtml/dologin", first, form);
        if (cookie) {
            const std::string renewed = brm::sessioncookieof(reply);
            *cookie = renewed.empty() ? first : renewed;
        }
        return reply;
    }
    // The pinned clock moved past a session's idle bound, the server kept
    // busy meanwhile with another browser's request so that only the session
    // falls idle; that request's reply.
    std::string letgoidle() const
    {
        brm::clockpin_t::advance(std::chrono::minutes(29));
        const std::string other = ask("GET", "sessionhtm");
        brm::clockpin_t::advance(std::chrono::minutes(2));
        return other;
    }

private:
    int m_port;
    std::unique_ptr<homeservice_t> m_service;
};

} // namespace tolvane
