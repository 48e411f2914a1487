// Phone lines for the phone library's tests: the chosen port numbers on
// pseudo-terminals with a simulated voice modem behind each, the other
// numbers below four on paths that do not exist, and a line backend that
// reports CTS and DSR on (a test may set other lines for a port). The port
// table and the backend are restored when the lines go. Also the voice
// modem device to drive a simulated one with.
#pragma once

#include "brumel/platform/ostty.h"
#include "brumel/tel/ctimod.h"
#include "support/modemsim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace brm {

class phonelines_t {
public:
    // Simulated modems on the ports of modems; ports 0 to 3 otherwise
    // missing.
    explicit phonelines_t(std::initializer_list<xword_t> modems)
    {
        std::vector<os_ttyport_t> table;
        for (xword_t devno = 0; devno < 4; ++devno)
            table.push_back({devno, "/nonexistent/tty" + std::to_string(devno)});
        for (xword_t devno : modems) {
            const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
                return;
            m_masters.push_back(master);
            table[devno].path = ptsname(master);
            m_paths[devno] = table[devno].path;
            m_sims[devno] = std::make_unique<modemsim_t>(master);
        }
        m_ok = os_setttyports(table);
    }
    ~phonelines_t()
    {
        m_sims.clear();
        os_setttyports({});
        for (int m : m_masters)
            close(m);
    }
    phonelines_t(const phonelines_t&) = delete;
    phonelines_t& operator=(const phonelines_t&) = delete;

    bool ok() const { return m_ok; }
    // The simulator on port devno, and the path of its terminal.
    modemsim_t& sim(xword_t devno) { return *m_sims.at(devno); }
    const std::string& path(xword_t devno) const { return m_paths.at(devno); }
    // The input lines port devno reports from now on (tty_cts, tty_dsr ...).
    void setlines(xword_t devno, xword_t lines) { m_lines.setlines(m_paths.at(devno), lines); }

private:
    modemlines_t m_lines;
    std::map<xword_t, std::string> m_paths;
    std::vector<int> m_masters;
    std::map<xword_t, std::unique_ptr<modemsim_t>> m_sims;
    bool m_ok = false;
};

// A modem of class M on port devno without the pauses a real modem needs
// around the DTR pulse, after each command and after a drop: the simulated
// modem answers at once, and the pauses only made each set-up take seconds.
// Every command and reply still goes over the line. A test that wants a
// start that takes its time gives the first two pauses, in milliseconds.
template <class M>
class quick_t : public M {
public:
    explicit quick_t(xword_t devno, xword_t dtrpause = 0, xword_t cmdpause = 0) : M(0, devno)
    {
        this->setdtrpause(dtrpause);
        this->getstate().cmdpause = cmdpause;
        this->getstate().droppause = 0;
    }
};

// The voice modem on port devno, without those pauses.
inline linedev_p pauselessmodem(xword_t devno) { return linedev_p(vmodem_p(vmodem_t(quick_t<vmodem_t>(devno)), true)); }

} // namespace brm
