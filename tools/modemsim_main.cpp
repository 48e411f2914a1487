// brumel_modemsim: the simulated voice modem as a program, for manual runs,
// `make run` (tools/mkrun) and tests that need the modem in another
// process. It opens a pseudo-terminal, writes the path of its slave side on
// a line of standard output and answers there until standard input ends.
// The argument names the persona: generic (the default), cirrus, intel,
// intellower, intelother or novendor; a second argument "answered", "busy"
// or "dialtone" picks what a dial leads to; a third names a file that
// receives every byte the modem is sent, as it arrives, so that what the
// modem was told can be read while it runs.
#include "support/modemsim.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// How often the log's writer looks whether standard input has ended.
constexpr unsigned logslice = 200;

// Appends what the modem is sent to the file until told to stop, then what
// came last.
void writelog(const brm::modemsim_t& sim, const char* file, const std::atomic<bool>& stop)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    size_t written = 0;
    for (bool last = false; !last;) {
        last = stop.load();
        const std::string more = sim.awaitlogafter(written, last ? 0 : logslice);
        out << more << std::flush;
        written += more.size();
    }
}

} // namespace

int main(int argc, char** argv)
{
    using brm::modemsim_t;
    const std::string persona = argc > 1 ? argv[1] : "generic";
    const std::string scenario = argc > 2 ? argv[2] : "";
    const char* names[] = {"generic", "cirrus", "intel", "intellower", "intelother", "novendor"};
    int p = -1;
    for (int i = 0; i < 6; ++i)
        if (persona == names[i])
            p = i;
    if (p < 0) {
        std::fprintf(stderr, "unknown persona %s\n", persona.c_str());
        return 2;
    }
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return 1;
    std::printf("%s\n", ptsname(master));
    std::fflush(stdout);
    {
        modemsim_t sim(master, static_cast<modemsim_t::persona_t>(p));
        if (scenario == "answered")
            sim.setscenario(modemsim_t::sc_answered, 3, 1000);
        else if (scenario == "busy")
            sim.setscenario(modemsim_t::sc_busy, 0, 1000);
        else if (scenario == "dialtone")
            sim.setscenario(modemsim_t::sc_dialtone, 0, 1000);
        std::atomic<bool> stop{false};
        std::thread logger;
        if (argc > 3)
            logger = std::thread(writelog, std::cref(sim), argv[3], std::cref(stop));
        char buf[256];
        while (read(0, buf, sizeof buf) > 0) {
        }
        stop.store(true);
        if (logger.joinable())
            logger.join();
    }
    close(master);
    return 0;
}
