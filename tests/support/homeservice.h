// The main program's HTTP service on a test's home folder: its settings
// are read from that folder instead of beside the program, and it is
// stopped and joined when it goes.
#pragma once

#include "tolvane/service.h"

#include "libdirdb/dbacfg.h"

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

} // namespace tolvane
