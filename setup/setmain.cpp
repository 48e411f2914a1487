// setup: the installer's entry. It checks its whole payload before it asks
// or changes anything, then runs the flow the installation found calls
// for. Test builds read two knobs from the environment: SETUP_FAILWRITE (the
// payload file, 1 to 7, whose write fails) and SETUP_LOCKWAIT (the
// milliseconds closeprogram waits for the lock).
#include "setflow.h"

#include "brumel/platform/osproc.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

#ifdef SETUP_TESTKNOBS
void readknobs(setup::run_s& run)
{
    if (const char* k = std::getenv("SETUP_FAILWRITE"))
        run.failwrite = uint32_t(std::strtoul(k, nullptr, 10));
    if (const char* k = std::getenv("SETUP_LOCKWAIT"))
        run.lockwait = uint32_t(std::strtoul(k, nullptr, 10));
}
#endif

} // namespace

int main(int argc, char** argv)
{
    std::string self, why, desktop;
    setup::payload_s payload;
    if (!brm::os_getexecutable(self) || !setup::loadpayload(self, payload, why)) {
        std::fprintf(stderr, "%s: this installer is damaged (%s); please download it again.\n", setup::appname,
                     why.c_str());
        return 1;
    }
    if (!setup::desktopfolder(desktop)) {
        std::fprintf(stderr, "%s: the desktop folder cannot be found.\n", setup::appname);
        return 1;
    }
    const bool silent = setup::issilent(argc, argv);
    setup::console_t con(STDIN_FILENO, stdout, silent);
    setup::run_s run{con, payload, self, desktop, silent};
#ifdef SETUP_TESTKNOBS
    readknobs(run);
#endif
    const int status = setup::setupmain(run);
    std::fflush(stdout);
    return status;
}
