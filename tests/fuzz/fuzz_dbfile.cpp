// Fuzz target: the hashed key file's readers. The input is the whole file;
// it is opened, a few keys are looked up, records are reached by offsets
// taken from the input, and every key space is walked both ways. A record
// found by a key must hold that key; the sanitizers catch any read outside
// the file's view.
#include "brumel/db/adtdbf.h"
#include "brumel/platform/osdsk.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

brm::string_t text(const std::string& s) { return brm::string_t(brm::strhdl_t(s.c_str(), 1, 0)); }

// The file the input is written to, in a folder made once and removed
// at exit.
struct scratch_t {
    std::string folder = "/tmp/brmfuzz.XXXXXX";
    std::string name;
    scratch_t()
    {
        if (!::mkdtemp(folder.data()) || !brm::os_setdrivetable({{"C:", "/", "", "", 0}}))
            std::abort();
        name = folder + "/input.dbf";
    }
    ~scratch_t()
    {
        ::unlink(name.c_str());
        ::rmdir(folder.c_str());
    }
};

const std::string& filename()
{
    static const scratch_t scratch;
    return scratch.name;
}

void lookup(const brm::dbfile_t& db, brm::xword_t space, const brm::buffer_t& key)
{
    brm::pospos_t cur;
    if (!db.find(space, key, cur))
        return;
    brm::buffer_t k, v;
    if (!db.fetchk(cur, k, v) || k.getsize() != key.getsize() ||
        (k.getsize() && brm::buffer_t::comparemem(k.getaddr(), key.getaddr(), k.getsize()) != 0))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& name = filename();
    std::ofstream(name, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    const size_t cut = name.rfind('/');
    brm::dbfile_t db(brm::file_t(brm::path_t(text("C:" + name.substr(0, cut)), true), text(name.substr(cut + 1))));
    if (!db.readopen())
        return 0;
    const char* keys[] = {"", "abc", "key1", "key2", "num"};
    for (brm::xword_t space = 0; space < 16; ++space)
        for (const char* k : keys)
            lookup(db, space, brm::buffer_t(k, brm::xword_t(std::string(k).size())));
    // Offsets from the last bytes of the input.
    for (size_t i = 0; i + 8 <= size && i < 64; i += 8) {
        brm::ucard_t off = 0;
        for (size_t j = 0; j < 8; ++j)
            off = off << 8 | data[size - 8 - i + j];
        brm::buffer_t k, v;
        brm::ucard_t n = 0;
        const brm::pospos_t at = db.findcursor(off);
        db.fetchk(at, k, v);
        db.fetchl(at, n);
    }
    for (brm::xword_t space = 0; space < 16; ++space) {
        brm::buffer_t key;
        for (brm::pospos_t cur = db.keyfirst(space, key); cur.isnotnil(); db.keynext(cur, key))
            lookup(db, space, key);
        for (brm::pospos_t cur = db.keylast(space, key); cur.isnotnil(); db.keyprev(cur, key)) {
        }
    }
    return 0;
}
