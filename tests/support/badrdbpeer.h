// A listings server that misbehaves, for the pages that ask one: a loopback
// listener on a claimed port that accepts every connection and reads each
// request packet whole, then answers it in one of four wrong ways:
//
// | kind    | what follows each request                                    |
// |---------|--------------------------------------------------------------|
// | silent  | nothing: the connection stays open and quiet                 |
// | half    | half a reply packet (its header and half its value), then    |
// |         | nothing                                                      |
// | slow    | a reply packet a byte every 100 ms, far too long to finish   |
// | closing | half a reply packet, then the connection is closed           |
//
// The listener's thread and every connection end with the object, however
// the test ends.
//
// Beside it, rdbrelay_t: a loopback relay in front of a working listings
// server that passes every byte both ways and tells, per connection of the
// client's, how it ended: with no request at all, or with a request whose
// reply had not come back. Turned, it goes on passing the requests but
// answers what the server replies from then on as the kind says (silent,
// half, or slow at a byte every 500 ms).
#pragma once

#include "support/webpeer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace brm {

enum class badrdb_e { silent, half, slow, closing };

inline constexpr badrdb_e badrdbkinds[] = {badrdb_e::silent, badrdb_e::half, badrdb_e::slow, badrdb_e::closing};

// A call to the kind waits out its deadline: every kind but the one that
// closes the connection, which ends the call at once.
inline bool outlastsdeadline(badrdb_e kind) { return kind != badrdb_e::closing; }

inline const char* nameof(badrdb_e kind)
{
    switch (kind) {
    case badrdb_e::silent:
        return "accepts and never answers";
    case badrdb_e::half:
        return "answers half a reply";
    case badrdb_e::slow:
        return "answers slowly";
    case badrdb_e::closing:
        return "closes mid-reply";
    }
    return "";
}

inline sockaddr_in loopbackof(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    return a;
}

// A socket listening on the loopback port; -1 when there is none.
inline int listenloopback(int port, int backlog)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = loopbackof(port);
    const int on = 1;
    if (fd >= 0 && port != 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
        ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, backlog) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

class badrdbpeer_t {
public:
    explicit badrdbpeer_t(badrdb_e kind) : m_kind(kind), m_port(freeport())
    {
        m_listen = listenloopback(m_port, 16);
        if (m_listen < 0 || ::pipe2(m_wake, O_CLOEXEC) != 0)
            return;
        m_ok = true;
        m_thread = std::thread([this] { run(); });
    }
    ~badrdbpeer_t()
    {
        if (m_thread.joinable()) {
            const char b = 0;
            (void)!::write(m_wake[1], &b, 1);
            m_thread.join();
        }
        for (const auto& [fd, c] : m_conns)
            ::close(fd);
        for (int fd : {m_listen, m_wake[0], m_wake[1]})
            if (fd >= 0)
                ::close(fd);
    }
    badrdbpeer_t(const badrdbpeer_t&) = delete;
    badrdbpeer_t& operator=(const badrdbpeer_t&) = delete;

    bool ok() const { return m_ok; }
    std::string port() const { return std::to_string(m_port); }
    // Request packets read whole so far, on every connection.
    int requests() const { return m_requests.load(); }
    // Waits up to 10 s for n of them: a call that timed out has not waited
    // for the peer's thread to read its request. True when n came, no more.
    bool awaitrequests(int n) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_requests.load() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return m_requests.load() == n;
    }

private:
    struct conn_s {
        std::string in;
        // What the slow kind still has to send.
        size_t trickle = 0;
    };

    // The header of a variant packet of n value bytes, and half of them.
    static std::string halfpacket(uint32_t n)
    {
        std::string p = {0, 0, 0, 60, char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        return p + std::string(n / 2, '\x5A');
    }

    void answer(int fd, conn_s& c)
    {
        switch (m_kind) {
        case badrdb_e::silent:
            break;
        case badrdb_e::half:
        case badrdb_e::closing: {
            const std::string p = halfpacket(48);
            (void)!::send(fd, p.data(), p.size(), MSG_NOSIGNAL);
            if (m_kind == badrdb_e::closing)
                ::shutdown(fd, SHUT_RDWR);
            break;
        }
        case badrdb_e::slow:
            // A header promising 4 KiB, then the bytes one at a time.
            c.trickle = 8 + 4096;
            break;
        }
    }

    // Each whole request packet in c's input is answered.
    void take(int fd, conn_s& c)
    {
        while (c.in.size() >= 8) {
            const auto* b = reinterpret_cast<const unsigned char*>(c.in.data());
            const size_t n = size_t(b[4]) << 24 | size_t(b[5]) << 16 | size_t(b[6]) << 8 | b[7];
            if (c.in.size() < 8 + n)
                return;
            c.in.erase(0, 8 + n);
            ++m_requests;
            answer(fd, c);
        }
    }

    void run()
    {
        const std::string slowbytes = halfpacket(4096) + std::string(2048, '\x5A');
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            std::vector<pollfd> fds = {{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
            bool trickling = false;
            for (const auto& [fd, c] : m_conns) {
                fds.push_back({fd, POLLIN, 0});
                trickling = trickling || c.trickle != 0;
            }
            ::poll(fds.data(), fds.size(), trickling ? 100 : -1);
            if (fds[0].revents)
                return;
            if (fds[1].revents & POLLIN) {
                const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0)
                    m_conns[fd] = conn_s();
            }
            for (size_t i = 2; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const int fd = fds[i].fd;
                char buf[4096];
                const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
                if (got <= 0) {
                    ::close(fd);
                    m_conns.erase(fd);
                    continue;
                }
                conn_s& c = m_conns[fd];
                c.in.append(buf, size_t(got));
                take(fd, c);
            }
            if (trickling && std::chrono::steady_clock::now() >= next) {
                next = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
                for (auto& [fd, c] : m_conns) {
                    if (c.trickle == 0)
                        continue;
                    const size_t at = slowbytes.size() - c.trickle;
                    (void)!::send(fd, slowbytes.data() + at, 1, MSG_NOSIGNAL);
                    --c.trickle;
                }
            }
        }
    }

    badrdb_e m_kind;
    int m_port = 0;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    bool m_ok = false;
    std::atomic<int> m_requests{0};
    std::map<int, conn_s> m_conns;
    std::thread m_thread;
};

// A relay on a claimed loopback port to the listings server on upstream:
// each connection made to it gets one of its own to the server, the bytes
// pass unchanged, and the packets are counted each way (a packet is an
// 8-byte header, whose last four bytes give the length of the value, and
// the value). A connection ends when either end closes it, and is then
// counted as idle when no request went through it and as cut when a
// request was still unanswered.
class rdbrelay_t {
public:
    explicit rdbrelay_t(const std::string& upstream) : m_upstream(std::stoi(upstream)), m_port(freeport())
    {
        m_listen = listenloopback(m_port, 64);
        if (m_listen < 0 || ::pipe2(m_wake, O_CLOEXEC) != 0)
            return;
        m_ok = true;
        m_thread = std::thread([this] { run(); });
    }
    ~rdbrelay_t()
    {
        if (m_thread.joinable()) {
            const char b = 0;
            (void)!::write(m_wake[1], &b, 1);
            m_thread.join();
        }
        for (const auto& [fd, p] : m_pairs)
            if (p.client == fd)
                closepair(p, false);
        for (int fd : {m_listen, m_wake[0], m_wake[1]})
            if (fd >= 0)
                ::close(fd);
    }
    rdbrelay_t(const rdbrelay_t&) = delete;
    rdbrelay_t& operator=(const rdbrelay_t&) = delete;

    bool ok() const { return m_ok; }
    std::string port() const { return std::to_string(m_port); }
    // The server's replies from now on, as the kind (not closing) answers.
    void turn(badrdb_e kind) { m_turned = int(kind); }
    // Waits up to 20 s for n requests to have reached the server so far.
    bool awaitrequests(int n)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::seconds(20), [&] { return m_requested >= n; });
    }
    int requests()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_requested;
    }

    struct tally_s {
        int opened = 0;
        int requests = 0;
        int replies = 0;
        // Ended with no request.
        int idle = 0;
        // Ended with a request unanswered.
        int cut = 0;
        // Not ended yet.
        int open = 0;
    };
    tally_s tally()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_tally;
    }
    // Waits until every connection made so far has ended, at most ms.
    bool awaitallended(int ms)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return m_tally.open == 0; });
    }

private:
    // One relayed connection, filed under both its descriptors.
    struct pair_s {
        int client = -1;
        int server = -1;
        // The bytes of the packet in progress each way, as far as its
        // header is concerned, and what is left of its value.
        std::string head[2];
        size_t left[2] = {0, 0};
        int packets[2] = {0, 0};
        // Turned: the replies' bytes held back, and whether the half one
        // went.
        std::string held;
        bool spent = false;
    };

    // Counts the whole packets among bytes going way 0 (to the server) or
    // 1 (to the client).
    static void count(pair_s& p, int way, const char* b, size_t n)
    {
        while (n > 0) {
            if (p.left[way] > 0) {
                const size_t take = std::min(n, p.left[way]);
                p.left[way] -= take;
                b += take;
                n -= take;
                if (p.left[way] == 0)
                    ++p.packets[way];
                continue;
            }
            p.head[way].push_back(*b++);
            --n;
            if (p.head[way].size() == 8) {
                const auto* h = reinterpret_cast<const unsigned char*>(p.head[way].data());
                p.left[way] = size_t(h[4]) << 24 | size_t(h[5]) << 16 | size_t(h[6]) << 8 | h[7];
                p.head[way].clear();
                if (p.left[way] == 0)
                    ++p.packets[way];
            }
        }
    }

    void closepair(const pair_s& p, bool tallied)
    {
        ::close(p.client);
        ::close(p.server);
        if (!tallied)
            return;
        std::lock_guard<std::mutex> hold(m_lock);
        m_tally.requests += p.packets[0];
        m_tally.replies += p.packets[1];
        if (p.packets[0] == 0)
            ++m_tally.idle;
        else if (p.packets[1] < p.packets[0])
            ++m_tally.cut;
        --m_tally.open;
        m_changed.notify_all();
    }

    void accept()
    {
        const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = loopbackof(m_upstream);
        if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            ::close(client);
            if (server >= 0)
                ::close(server);
            return;
        }
        pair_s p;
        p.client = client;
        p.server = server;
        m_pairs[client] = p;
        m_pairs[server] = p;
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_tally.opened;
        ++m_tally.open;
    }

    // The server's bytes to the client p, turned: half sends the first
    // half of the first reply, slow holds them for the trickle.
    void turned(pair_s& p, const char* b, size_t n)
    {
        const int kind = m_turned.load();
        if (kind == int(badrdb_e::silent) || p.spent)
            return;
        p.held.append(b, n);
        if (kind != int(badrdb_e::half) || p.held.size() < 8)
            return;
        const auto* h = reinterpret_cast<const unsigned char*>(p.held.data());
        const size_t half = 8 + (size_t(h[4]) << 24 | size_t(h[5]) << 16 | size_t(h[6]) << 8 | h[7]) / 2;
        if (p.held.size() < half)
            return;
        (void)!::send(p.client, p.held.data(), half, MSG_NOSIGNAL);
        p.spent = true;
        p.held.clear();
    }

    void run()
    {
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            std::vector<pollfd> fds = {{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
            bool trickling = false;
            for (const auto& [fd, p] : m_pairs) {
                fds.push_back({fd, POLLIN, 0});
                trickling = trickling || !p.held.empty();
            }
            ::poll(fds.data(), fds.size(), trickling ? 100 : -1);
            if (fds[0].revents)
                return;
            if (trickling && std::chrono::steady_clock::now() >= next) {
                next = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
                for (auto& [fd, p] : m_pairs)
                    if (fd == p.client && !p.held.empty() && m_turned.load() == int(badrdb_e::slow)) {
                        (void)!::send(fd, p.held.data(), 1, MSG_NOSIGNAL);
                        p.held.erase(0, 1);
                    }
            }
            if (fds[1].revents & POLLIN)
                accept();
            for (size_t i = 2; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const auto at = m_pairs.find(fds[i].fd);
                if (at == m_pairs.end())
                    continue;
                const int from = fds[i].fd;
                const int way = at->second.client == from ? 0 : 1;
                pair_s& p = m_pairs[at->second.client];
                const int to = way == 0 ? p.server : p.client;
                char buf[4096];
                const ssize_t got = ::recv(from, buf, sizeof buf, 0);
                if (got > 0 && way == 1 && m_turned.load() >= 0) {
                    turned(p, buf, size_t(got));
                    continue;
                }
                if (got > 0 && ::send(to, buf, size_t(got), MSG_NOSIGNAL) == got) {
                    const int before = p.packets[0];
                    count(p, way, buf, size_t(got));
                    if (p.packets[0] != before) {
                        std::lock_guard<std::mutex> hold(m_lock);
                        m_requested += p.packets[0] - before;
                        m_changed.notify_all();
                    }
                    continue;
                }
                const pair_s ended = p;
                m_pairs.erase(ended.client);
                m_pairs.erase(ended.server);
                closepair(ended, true);
            }
        }
    }

    int m_upstream = 0;
    int m_port = 0;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    bool m_ok = false;
    // Both descriptors of a pair lead to it; the client's entry is the one
    // counted in.
    std::map<int, pair_s> m_pairs;
    std::mutex m_lock;
    std::condition_variable m_changed;
    tally_s m_tally;
    int m_requested = 0;
    // The kind turned to; -1 while passing.
    std::atomic<int> m_turned{-1};
    std::thread m_thread;
};

} // namespace brm
