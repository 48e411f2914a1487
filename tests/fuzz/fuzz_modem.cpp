// Fuzz target: what a modem sends. The input arrives on the port of a
// started voice modem (a pseudo-terminal behind the simulated modem, which
// answered its set-up) and is read as the idle loop reads it, handling the
// codes met; then it arrives again, followed by a final code, as the reply
// to a command; the input is also handed to the number parsers. Nothing may
// fault, and the reply wait must end.
#include "brumel/tel/ctimod.h"

#include "support/modemsim.h"
#include "support/threads.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

class fuzzmodem_t : public brm::vmodem_t {
public:
    fuzzmodem_t() : vmodem_t(0, 0)
    {
        setreplywait(30);
        setdtrpause(0);
    }
    using vmodem_t::readln;
    using vmodem_t::respmatch;
    using vmodem_t::setflags;
    using vmodem_t::waitport;

    // Reads until nothing more comes within a short wait.
    void drain()
    {
        std::string line;
        brm::xword_t term = '\n';
        do {
            while (readln(term, line))
                term = '\n';
        } while (waitport(5));
        brm::lineevent_t e;
        while (fetchevent(e, true)) {
        }
    }
};

struct rig_t {
    int master = -1;
    brm::modemlines_t lines;
    std::unique_ptr<brm::modemsim_t> sim;
    std::unique_ptr<fuzzmodem_t> modem;

    rig_t()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
            !brm::os_setttyports({{0, ptsname(master)}}))
            std::abort();
        sim = std::make_unique<brm::modemsim_t>(master);
        brm::asthread([&] {
            modem = std::make_unique<fuzzmodem_t>();
            if (!modem->linedevinit())
                std::abort();
        });
        // From here on the input alone speaks on the line.
        brm::modemsim_t::faults_t mute;
        mute.mute = true;
        sim->setfaults(mute);
    }
};

void put(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            std::abort();
        done += size_t(n);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static rig_t rig;
    const std::string input(reinterpret_cast<const char*>(data), std::min<size_t>(size, 2048));
    brm::asthread([&] {
        fuzzmodem_t& m = *rig.modem;
        put(rig.master, input);
        m.drain();
        m.setflags(brm::vmodem_t::f_session, false);
        put(rig.master, input + "\r\nOK\r\n");
        std::string reply;
        brm::xword_t mask = brm::vmodem_t::rc_ok | brm::vmodem_t::rc_error | brm::vmodem_t::rc_connect;
        m.respmatch(mask, reply);
        m.drain();
        m.setflags(brm::vmodem_t::f_session, false);
        for (brm::xword_t start : {0u, 1u}) {
            brm::xword_t last = 0xFFFFFFFF, value = 0;
            brm::vmodem_t::parsedec(input, start, last, value);
            last = 7;
            brm::vmodem_t::parsehex(input, start, last, value);
        }
        std::string t = input;
        brm::vmodem_t::trimws(t);
    });
    return 0;
}
