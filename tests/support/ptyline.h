// A pseudo-terminal for serial-port tests: the test holds the master end
// and plays the far side of the line; the slave's path is the device of a
// port in the port table while the line lives.
#pragma once

#include "brumel/platform/ostty.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace brm {

class ptyline_t {
public:
    // Maps port devno to a new pseudo-terminal.
    explicit ptyline_t(xword_t devno)
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            return;
        m_path = ptsname(m_master);
        m_ok = os_setttyports({{devno, m_path}});
    }
    ~ptyline_t()
    {
        os_setttylines(nullptr);
        os_setttyports({});
        if (m_master >= 0)
            close(m_master);
    }
    ptyline_t(const ptyline_t&) = delete;
    ptyline_t& operator=(const ptyline_t&) = delete;

    bool ok() const { return m_ok; }
    const std::string& path() const { return m_path; }
    int master() const { return m_master; }

    // Bytes to the port, from the far side.
    bool send(const std::string& bytes) const
    {
        return write(m_master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    // n bytes the port wrote, each part waited for up to ten seconds.
    std::string receive(size_t n) const
    {
        std::string got;
        while (got.size() < n) {
            pollfd p{m_master, POLLIN, 0};
            if (poll(&p, 1, 10000) != 1)
                break;
            char part[1024];
            const ssize_t r = read(m_master, part, sizeof part);
            if (r <= 0)
                break;
            got.append(part, static_cast<size_t>(r));
        }
        return got;
    }

private:
    int m_master = -1;
    std::string m_path;
    bool m_ok = false;
};

} // namespace brm
