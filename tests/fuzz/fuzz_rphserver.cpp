// Fuzz target: the arguments of the rph operations. A phone server whose
// controller holds a simulated modem on device 0 (a pseudo-terminal behind
// the test modem) runs onexecute with the operation the first byte picks
// and the union that the rest of the input holds in its serialized form,
// big-endian (an empty union when it holds none). Waits are kept short: a
// poll asks for no time and a step does not wait. An error the framework
// raises is an answer of the operation; nothing else may escape or fault.
#include "fuzzrig.h"
#include "fuzzunion.h"
#include "libdialer/phocli.h"
#include "libdialer/phosvc.h"
#include "libdirdb/dbacfg.h"

#include "support/modemsim.h"
#include "support/plaintext.h"
#include "support/threads.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using brm::rvalue_t;
using brm::text;
using brm::union_t;
using brm::xword_t;

// Every id the server serves, a few it does not, and ids 32 and 33.
const xword_t ids[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 0, 10, 32, 33};

struct rig_t {
    int master = -1;
    brm::modemlines_t lines;
    std::unique_ptr<brm::modemsim_t> sim;
    std::string folder;
    dialer::rphserver_t server;

    rig_t()
    {
        char pattern[] = "/tmp/fuzzrph.XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        folder = pattern;
        std::ofstream(folder + "/tolvane.cfg") << "section main\r\n{\r\n   entry path\r\n   {\r\n      base=&sounds=" << folder
                                               << "\r\n   }\r\n}\r\n";
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
            !brm::os_setttyports({{0, ptsname(master)}}))
            std::abort();
        sim = std::make_unique<brm::modemsim_t>(master);
        dialer::pholin_t::setwaits(2, 0);
        brm::asthread([&] {
            dirdb::sethomehook(brm::path_t().setsyspath(text(folder)));
            brm::variant_t info;
            const xword_t one = 1;
            info.appendval(rvalue_t(&one, brm::tid_xword)).appendval(rvalue_t(brm::vector_t()));
            union_t result;
            server.onexecute(dialer::rph_setdevinfo, union_t(rvalue_t(info)), result);
            brm::variant_t env;
            const bool scan = true;
            env.appendval(rvalue_t(dialer::rphclient_t::wrap(dirdb::lcadata_t())))
                .appendval(rvalue_t(brm::cgienv_t()))
                .appendval(rvalue_t(&scan, brm::tid_bool1));
            if (!server.onexecute(dialer::rph_setenv, union_t(rvalue_t(env)), result))
                std::abort();
        });
    }
    // On a framework thread (fuzzrig): the controller's device thread is
    // stopped by a control, which only such a thread may send.
    ~rig_t()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

// The argument the input holds, with the waits cut short.
union_t argumentof(xword_t id, const uint8_t* data, size_t size)
{
    union_t u = brm::fuzzunion(data, size, size);
    if (id == dialer::rph_onestep && u.gettypeid() == brm::tid_bool1) {
        const bool nowait = false;
        u = union_t(rvalue_t(&nowait, brm::tid_bool1));
    }
    if (id == dialer::rph_polldev && u.gettypeid() == brm::tid_xword) {
        const xword_t none = 0;
        u = union_t(rvalue_t(&none, brm::tid_xword));
    }
    return u;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rig_t& rig = brm::fuzzrig<rig_t>();
    if (size == 0)
        return 0;
    const xword_t id = ids[data[0] % (sizeof ids / sizeof ids[0])];
    const union_t argument = argumentof(id, data + 1, std::min<size_t>(size - 1, 4096));
    brm::asthread([&] {
        union_t result;
        try {
            rig.server.onexecute(id, argument, result);
        } catch (const brm::error_t&) {
        }
    });
    return 0;
}
