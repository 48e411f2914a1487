// Fuzz target: the arguments of the rdb operations. An rdb test server whose
// engine serves one small listing family and keeps its exclusion lists in
// the rig's folder, and whose served folder holds one file, answers the operation the first byte picks with the union that the
// rest of the input holds in its serialized form, big-endian (an empty union
// when it holds none). Nothing may escape the server's answer or fault.
#include "fuzzrig.h"
#include "fuzzunion.h"
#include "lstwks.h"

#include "libdirdb/dbacfg.h"
#include "support/plaintext.h"
#include "support/rdbserver.h"
#include "support/threads.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using brm::text;
using brm::union_t;
using brm::xword_t;

// Every id the server serves and a few it does not.
const xword_t ids[] = {1, 2, 4, 5, 6, 7, 8, 9, 10, 16, 17, 18, 19, 21, 0, 3, 11, 20, 22};

// A raise that ends the process (out of a destructor, say, in the
// teardown) is told with where it was raised, before libFuzzer reports the
// abort that follows.
[[noreturn]] void sayraise()
{
    if (const std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const brm::error_t& x) {
            std::fprintf(stderr, "raise ended the process: %s:%lu code %08lX\n",
                         x.getfilename() ? x.getfilename() : "?", static_cast<unsigned long>(x.getfilectx()),
                         static_cast<unsigned long>(x.geterrcode()));
        } catch (...) {
        }
    }
    std::abort();
}

struct rig_t {
    std::string folder;
    dirdb::rdbtest::rdbstate_s state;
    dirdb::rdbtest::rdbsvr_t server{brm::serverinfo_t(), &state};

    rig_t()
    {
        std::set_terminate(sayraise);
        char pattern[] = "/tmp/fuzzrdb.XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        folder = pattern;
        lstgen::family_t family;
        dirdb::rdbtest::rdbsetup_t setup;
        setup.listings = folder + "/wks";
        setup.enquirycap = 4096;
        setup.roles = {{"ann", 0}, {"gus", 1}, {"sam", 256}};
        if (!lstgen::parsefamily("on/toronto/416/bus", family) ||
            !lstgen::writefamily(brm::path_t(text("C:" + setup.listings), true), family, 5, 40, lstgen::options_t()) ||
            !dirdb::rdbtest::writesetup(folder + "/srv", setup))
            std::abort();
        std::ofstream(folder + "/srv/files/served.bin", std::ios::binary) << std::string(5000, 'x');
        // The exclusion lists go to the environment folder of the settings:
        // "tolvane" inside the rig's folder.
        std::ofstream(folder + "/tolvane.cfg") << "section main\r\n{\r\n   entry path\r\n   {\r\n      base=\r\n   }\r\n}\r\n";
        state.folder = folder + "/srv";
        bool ok = false;
        brm::asthread([&] {
            dirdb::sethomehook(brm::path_t(text("C:" + folder), true));
            xword_t port = 0;
            ok = dirdb::rdbtest::loadstate(state, port);
        });
        if (!ok)
            std::abort();
    }
    // On a framework thread (fuzzrig).
    ~rig_t()
    {
        state.engine.shutdown();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rig_t& rig = brm::fuzzrig<rig_t>();
    if (size == 0)
        return 0;
    const xword_t id = ids[data[0] % (sizeof ids / sizeof ids[0])];
    const union_t argument = brm::fuzzunion(data + 1, size - 1, 4096);
    brm::asthread([&] {
        union_t result;
        try {
            rig.server.answer(id, argument, result);
        } catch (const brm::error_t&) {
        }
    });
    return 0;
}
