// Helpers for tests that start the test child program brumel_child
// (tests/child) or share named objects with it: its path, a condition wait
// with a deadline, names no other test or run uses, words as bytes, a
// child's environment from pairs and everything a child writes.
#pragma once

#include "brumel/sync/adtpss.h"
#include "brumel/io/adtpth.h"
#include "brumel/platform/osshm.h"
#include "support/common.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace brm {

inline const std::string childpath = BRM_CHILD_PROGRAM;

// Every wait of these tests has a deadline.
inline constexpr auto childdeadline = std::chrono::seconds(20);

// Polls done until it holds; false when the deadline passes first.
template <typename F>
bool waitfor(F done)
{
    const auto end = std::chrono::steady_clock::now() + childdeadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        process_t::sleep(1);
    }
    return true;
}

// The names freshname handed out. When the process that took them ends,
// their shared-memory segments and the lock files of the named mutexes go:
// a test that kills a block's holder, or fails before it detaches, would
// otherwise leave the segment behind, and a lock file stays after its last
// release. A forked child that ends leaves them to its parent.
class freshnames_t {
public:
    ~freshnames_t()
    {
        if (::getpid() != m_owner)
            return;
        for (const std::string& name : m_names) {
            os_dropshmname(name);
            os_dropsysmutexname(name);
        }
    }
    std::string take(const std::string& prefix)
    {
        const std::lock_guard<std::mutex> held(m_lock);
        m_names.push_back(prefix + "." + std::to_string(process_t::getid()) + "." + std::to_string(m_names.size()));
        return m_names.back();
    }

private:
    const pid_t m_owner = ::getpid();
    std::mutex m_lock;
    std::vector<std::string> m_names;
};

// prefix, this process's id and a count: a name no other test or run uses.
inline std::string freshname(const std::string& prefix)
{
    static freshnames_t names;
    return names.take(prefix);
}

// The words' bytes in this machine's order.
inline bytes_t words(std::initializer_list<xword_t> ws)
{
    bytes_t out;
    for (xword_t w : ws) {
        word1_t b[4];
        std::memcpy(b, &w, 4);
        out.insert(out.end(), b, b + 4);
    }
    return out;
}

// An environment holding exactly these variables, names and values taken
// as native text.
inline environ_t envof(const std::vector<std::pair<std::string, std::string>>& vars)
{
    environ_t e(path_t(), 1);
    for (const auto& v : vars) {
        property_t q(textofnative(v.first), path_t());
        q.setdatav(static_cast<rvalue_t>(textofnative(v.second)));
        e.addprop(q, 0);
    }
    return e;
}

// Everything the child writes until it ends (or the deadline passes): each
// pass reads what has arrived, then sleeps until the child writes or ends.
inline std::string drain(program_t& p)
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + childdeadline;
    for (;;) {
        const bool ended = !p.isactive();
        buffer_t b;
        xword_t n = 4096;
        while (p.recvbuf(b, n)) {
            got.append(reinterpret_cast<const char*>(b.getaddr()), n);
            n = 4096;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (ended || left.count() <= 0)
            return got;
        p.awaitoutput(period_t(double(left.count()), iv_millisecond));
    }
}

} // namespace brm
