// A disk that fills, for tests of what a full disk does to stored files:
// while one is held, no file of the process may grow past the given size
// (the process's file size limit, with its signal ignored so that such a
// write fails with an error). Held only for a short stretch of one test.
#pragma once

#include <csignal>
#include <cstdint>

#include <sys/resource.h>

namespace brm {

class fulldisk_t {
public:
    explicit fulldisk_t(std::uintmax_t size)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_was);
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit full{rlim_t(size), m_was.rlim_max};
        m_set = ::setrlimit(RLIMIT_FSIZE, &full) == 0;
    }
    ~fulldisk_t() { freed(); }
    bool isset() const { return m_set; }
    void freed()
    {
        if (m_set)
            ::setrlimit(RLIMIT_FSIZE, &m_was);
        if (m_signal != SIG_ERR)
            std::signal(SIGXFSZ, m_signal);
        m_set = false;
        m_signal = SIG_ERR;
    }

private:
    rlimit m_was{};
    void (*m_signal)(int) = SIG_ERR;
    bool m_set = false;
};

} // namespace brm
