// A stand-in for the service in front of browser sessions: it listens on
// 127.0.0.1, parses each request on its own thread and hands it with its
// connection to the session set at that moment, with the "x-peer" the
// service adds; the session's own thread answers. Without a session a
// connection is closed unanswered.
#pragma once

#include "tolvane/session.h"

#include "support/plaintext.h"
#include "support/threads.h"

#include "brumel/sync/adtskt.h"

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tolvane {

class sessionhost_t {
public:
    sessionhost_t()
    {
        m_thread = std::thread([this] { brm::asthread([this] { run(); }); });
        std::unique_lock<std::mutex> hold(m_lock);
        m_ready.wait_for(hold, std::chrono::seconds(30), [this] { return m_port != 0; });
    }
    ~sessionhost_t()
    {
        m_stop = true;
        m_thread.join();
    }
    sessionhost_t(const sessionhost_t&) = delete;
    sessionhost_t& operator=(const sessionhost_t&) = delete;

    // 0 when the socket did not open.
    int port() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_port > 0 ? m_port : 0;
    }
    void setsession(session_t* session)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_session = session;
    }

private:
    void run()
    {
        brm::socket_p sock(brm::socket_t(brm::address_t(brm::text("0"), brm::text("127.0.0.1"), 0, brm::as_ipv4, 0),
                                         brm::st_stream, 16),
                           true);
        brm::string_t port;
        const bool ok = sock->open() && sock->getaddress().retrieve(brm::ai_port, port);
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_port = ok ? std::stoi(brm::plain(port)) : -1;
        }
        m_ready.notify_all();
        // The poll's period bounds how late a stop is seen.
        while (ok && !m_stop) {
            if (sock->poll(1, brm::ms(50)) != 1)
                continue;
            brm::stream_t connection(brm::terminal_p(brm::asockterm_t(sock), true), 0);
            if (!connection.open(brm::acc_read | brm::acc_write, 0))
                continue;
            brm::webmsg_t request;
            const bool parsed =
                request.parse(connection) && request.insheader(brm::text("x-peer"), brm::text("127.0.0.1"), true);
            std::lock_guard<std::mutex> hold(m_lock);
            // The session's copies share the request's and the connection's
            // terminals now: these let go, so that going they close nothing.
            if (!parsed || !m_session || !m_session->postrequest(request, connection)) {
                connection.close();
            } else {
                request.handsoff();
                connection.handsoff();
            }
        }
    }

    mutable std::mutex m_lock;
    std::condition_variable m_ready;
    int m_port = 0;
    session_t* m_session = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace tolvane
