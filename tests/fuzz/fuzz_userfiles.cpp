// Fuzz target: the user's data files. The first byte picks the file and
// the rest is its bytes: 0 a records file without a pass phrase, 1 a
// records file with the pass phrase "P", 2 a CSV file. An import is either
// refused with its message, the lists left as they were, or it gives lists
// of listing keys and record tuples; those are written back in the same
// form and must read again to the same keys (CSV: from its second round),
// and the other form must take them.
#include "tolvane/user.h"
#include "tolvane/userfiles.h"

#include "support/threads.h"

#include "brumel/platform/osdsk.h"
#include "libdirdb/dbahlp.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using brm::lvalue_t;
using brm::rvalue_t;
using brm::string_t;
using brm::xword_t;

string_t text(const std::string& s) { return string_t(brm::strhdl_t(s.data(), 1, xword_t(s.size()))); }

void check(bool holds)
{
    if (!holds)
        std::abort();
}

// The input file and the file written back, in a folder of their own that
// goes at exit, and the user who reads them; made and destroyed on a
// framework thread, as a user's engines ask.
struct rig_s {
    std::string folder = "/tmp/fuzzuserfiles.XXXXXX";
    brm::diskfs_t fs;
    tolvane::user_t* user = nullptr;

    rig_s()
    {
        check(::mkdtemp(folder.data()) && brm::os_setdrivetable({{"C:", "/", "", "", 0}}));
        fs = brm::diskfs_t(brm::path_t(text("C:/"), true));
        brm::asthread([&] { user = new tolvane::user_t; });
    }
    ~rig_s()
    {
        brm::asthread([&] { delete user; });
        for (const char* name : {"/in", "/out"})
            ::unlink((folder + name).c_str());
        ::rmdir(folder.c_str());
    }
    brm::file_t fileat(const char* name) const { return brm::file_t(brm::path_t(text("C:" + folder), true), text(name)); }
};

rig_s& rig()
{
    static rig_s r;
    return r;
}

std::vector<std::string> keysof(const brm::variant_t& list)
{
    std::vector<std::string> keys;
    for (xword_t i = 0; i < list.getcount(); i += 2) {
        string_t key;
        check(list.getvalueat(i, lvalue_t(key), true));
        std::string bytes;
        for (xword_t c = 0; c < key.getlength(); ++c)
            bytes.push_back(char(key.getord(c)));
        keys.push_back(bytes);
    }
    return keys;
}

// The lists hold listing keys and record tuples, the base list the same.
std::vector<std::string> wellformed(const tolvane::user_t& user)
{
    const brm::variant_t& list = user.getcurrentlist();
    check(list.getcount() % 2 == 0 && list.getcount() == user.getbaselist().getcount());
    for (xword_t i = 1; i < list.getcount(); i += 2) {
        brm::tuple_t record;
        check(list.getvalueat(i, lvalue_t(record), true) && tolvane::isrecordtuple(record));
    }
    return keysof(list);
}

bool import(tolvane::user_t& user, bool csv, const std::string& phrase, const char* name, string_t& message)
{
    brm::streak_t file(rig().fs, rig().fileat(name), 1, 256);
    check(file.open(brm::acc_read, 0));
    return user.importcsv(csv, text(phrase), file, message);
}

void writeback(tolvane::user_t& user, bool csv, const std::string& phrase)
{
    brm::streak_t file(rig().fs, rig().fileat("out"), 1, 256);
    string_t message;
    check(file.createopen(brm::acc_read | brm::acc_write, 0) && user.exportcsv(csv, text(phrase), file, message) &&
          file.close());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || data[0] > 2)
        return 0;
    rig_s& r = rig();
    std::ofstream(r.folder + "/in", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
    const bool csv = data[0] == 2;
    const std::string phrase = data[0] == 1 ? "P" : "";
    brm::asthread([&] {
        tolvane::user_t& user = *r.user;
        tolvane::resultset_t kept;
        kept.current.appendval(rvalue_t(text("KEPT#1")));
        kept.current.appendval(rvalue_t(dirdb::inittuple()));
        kept.base = kept.current;
        check(user.getcallback().notify(tolvane::oc_givelists, rvalue_t(kept)));

        string_t message;
        if (!import(user, csv, phrase, "in", message)) {
            check(!csv && message.comparewith(text(tolvane::msg_read)).eq());
            check(keysof(user.getcurrentlist()) == std::vector<std::string>{"KEPT#1"});
            check(keysof(user.getbaselist()) == std::vector<std::string>{"KEPT#1"});
            return;
        }
        const std::vector<std::string> keys = wellformed(user);
        writeback(user, csv, phrase);
        check(import(user, csv, phrase, "out", message));
        // A records file carries every record. CSV drops, once, the records
        // that missing columns left breaking a rule (an empty postal code).
        const std::vector<std::string> again = wellformed(user);
        check(csv || again == keys);
        writeback(user, csv, phrase);
        check(import(user, csv, phrase, "out", message));
        check(wellformed(user) == again);
        // The other form takes every list as well.
        writeback(user, !csv, phrase);
    });
    return 0;
}
