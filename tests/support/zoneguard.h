// Test helper: runs a block of a test under a fixed time zone (TZ) and puts
// the process's zone back afterwards. Dates keep the zone's bias for up to a
// second, so each change is followed by a refresh.
#pragma once

#include "brumel/text/adtdte.h"

#include <cstdlib>
#include <ctime>
#include <string>

namespace brm {

class zoneguard_t {
public:
    explicit zoneguard_t(const char* tz)
    {
        const char* old = getenv("TZ");
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        setenv("TZ", tz, 1);
        tzset();
        date_t::refreshzone();
    }
    ~zoneguard_t()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        date_t::refreshzone();
    }
    zoneguard_t(const zoneguard_t&) = delete;
    zoneguard_t& operator=(const zoneguard_t&) = delete;

private:
    bool m_had = false;
    std::string m_old;
};

} // namespace brm
