// Fuzz target: the user's data files. The first byte picks the file and
// the rest is its bytes: 0 a records file without a pass phrase, 1 a
// records file with the pass phrase "P", 2 a CSV file. A records file's
// import is either refused with its message, the lists left as they were,
// or it gives lists; its list, whatever its entries, is written back and
// reads again as it was. A CSV file gives listing keys and record tuples,
// whole or with the message that lines were not taken, and what is written
// of them reads back whole, to the same keys and the same file again.
// The other form takes the lists too, a CSV file only lists of record
// tuples (any other entry raises the type error).
#include "tolvane/user.h"
#include "tolvane/userfiles.h"

#include "support/threads.h"

#include "brumel/core/adtpai.h"
#include "brumel/platform/osdsk.h"
#include "libdirdb/dbacfg.h"
#include "libdirdb/dbahlp.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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
    std::string bytesat(const char* name) const
    {
        std::ifstream in(folder + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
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

// Every entry after a key is a record tuple.
bool holdsrecords(const brm::variant_t& list)
{
    for (xword_t i = 1; i < list.getcount(); i += 2) {
        brm::tuple_t record;
        if (!list.getvalueat(i, lvalue_t(record), true) || !tolvane::isrecordtuple(record))
            return false;
    }
    return true;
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

// ---- the diary's files: first byte 3 an events file without a pass phrase,
// 4 one with "P", 5 a reports file without one, 6 one with "P". A user
// logged in to a store of its own reads them, and the store is emptied
// after every input. A refusal gives its message and stores nothing; an
// import stores only events and report entries of their shapes.

constexpr uint8_t firstdiary = 3;
constexpr uint8_t lastdiary = 6;
constexpr brm::typeid_t eventtids[] = {brm::tid_bool1, brm::tid_string, brm::tid_string, brm::tid_date};

// The user's store lives under the rig's folder: its settings name the
// base folder there.
struct diaryrig_s {
    tolvane::user_t* user = nullptr;

    diaryrig_s()
    {
        const rig_s& r = rig();
        std::ofstream(r.folder + "/tolvane.cfg", std::ios::binary)
            << "section main\r\n{\r\n   entry path\r\n   {\r\n      base=C:" << r.folder
            << "/base\r\n   }\r\n}\r\n";
        brm::asthread([&] {
            dirdb::initglobals();
            dirdb::sethomehook(brm::path_t(text("C:" + r.folder), true));
            user = new tolvane::user_t;
            tolvane::loginreq_t request;
            request.registering = true;
            request.user = text("fz");
            request.password = text("pw");
            check(user->login(request));
        });
    }
    ~diaryrig_s()
    {
        brm::asthread([&] {
            delete user;
            dirdb::initglobals();
        });
        std::filesystem::remove_all(rig().folder + "/base");
        std::filesystem::remove(rig().folder + "/tolvane.cfg");
    }
};

diaryrig_s& diaryrig()
{
    static diaryrig_s d;
    return d;
}

std::vector<string_t> calendarsof(tolvane::user_t& user)
{
    brm::slist_t list;
    check(user.listcalendars(list));
    std::vector<string_t> names;
    for (xword_t i = 0; i < list.getcount(); ++i)
        names.push_back(list.getvalueat(i, 0));
    return names;
}

// Every stored event and report entry has its shape; the pages' readers
// take them.
void checkstored(tolvane::user_t& user)
{
    const brm::date_t& bot = brm::date_t::getbot();
    const brm::date_t& eot = brm::date_t::geteot();
    for (const string_t& calendar : calendarsof(user)) {
        brm::variant_t events;
        check(user.findevents(calendar, bot, eot, false, events) && events.getcount() % 2 == 0);
        for (xword_t i = 0; i < events.getcount(); i += 2) {
            brm::date_t time;
            brm::tuple_t event;
            check(events.getvalueat(i, lvalue_t(time), true) && events.getvalueat(i + 1, lvalue_t(event), true) &&
                  event.hastids(brm::rseries_t(eventtids, 4)));
        }
        user.getyearmap(2026, calendar);
    }
    brm::variant_t entries;
    check(user.findreports(text(""), brm::cgienv_t(), bot, eot, false, entries) && entries.getcount() % 2 == 0);
    for (xword_t i = 0; i < entries.getcount(); i += 2) {
        brm::pair_t key, value;
        brm::tuple_t record;
        check(entries.getvalueat(i, lvalue_t(key), true) && key.hastypes(brm::tid_string, brm::tid_date) &&
              entries.getvalueat(i + 1, lvalue_t(value), true) && value.hastypes(brm::tid_string, brm::tid_tuple) &&
              value.gettailval(lvalue_t(record), true) && tolvane::isrecordtuple(record));
    }
    check(entries.getcount() == 0 || user.zoomreport(0));
}

void emptystore(tolvane::user_t& user)
{
    for (const string_t& calendar : calendarsof(user))
        check(user.droptable(text("diary/") + calendar));
    check(user.droptable(text("calends")) && user.droptable(text("reports")));
}

int diaryinput(uint8_t kind, const uint8_t* data, size_t size)
{
    rig_s& r = rig();
    diaryrig_s& d = diaryrig();
    std::ofstream(r.folder + "/in", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    const bool events = kind < 5;
    const std::string phrase = kind % 2 == 0 ? "P" : "";
    brm::asthread([&] {
        tolvane::user_t& user = *d.user;
        brm::streak_t file(r.fs, r.fileat("in"), 1, 256);
        check(file.open(brm::acc_read, 0));
        string_t message;
        const bool imported = events ? user.importevents(text(phrase), file, message)
                                     : user.importreports(text(phrase), file, message);
        if (!imported && message.comparewith(text(tolvane::msg_read)).eq()) {
            check(calendarsof(user).empty());
            brm::variant_t entries;
            check(user.findreports(text(""), brm::cgienv_t(), brm::date_t::getbot(), brm::date_t::geteot(), false,
                                   entries) &&
                  entries.getcount() == 0);
        } else {
            // Two events of one time in one file: those before the second stay.
            check(imported || (events && message.comparewith(text("Unable to import events completely !")).eq()));
        }
        checkstored(user);
        emptystore(user);
    });
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= 1 && data[0] >= firstdiary && data[0] <= lastdiary)
        return diaryinput(data[0], data + 1, size - 1);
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
        const bool whole = import(user, csv, phrase, "in", message);
        if (csv && !whole) {
            const string_t notall = text(tolvane::msg_notall);
            check(message.getlength() > notall.getlength() &&
                  message.mid(0, notall.getlength()).comparewith(notall).eq());
        }
        if (!csv && !whole) {
            check(message.comparewith(text(tolvane::msg_read)).eq());
            check(keysof(user.getcurrentlist()) == std::vector<std::string>{"KEPT#1"});
            check(keysof(user.getbaselist()) == std::vector<std::string>{"KEPT#1"});
            return;
        }
        if (!csv) {
            const brm::variant_t list = user.getcurrentlist();
            check(user.getbaselist().getcount() == list.getcount());
            writeback(user, false, phrase);
            const std::string written = r.bytesat("out");
            check(import(user, false, phrase, "out", message));
            writeback(user, false, phrase);
            check(r.bytesat("out") == written);
            xword_t code = 0;
            try {
                writeback(user, true, phrase);
            } catch (const brm::error_t& e) {
                code = e.geterrcode();
            }
            check(code == (holdsrecords(list) ? 0 : brm::err::mismatch));
            return;
        }
        const std::vector<std::string> taken = wellformed(user);
        writeback(user, true, phrase);
        const std::string written = r.bytesat("out");
        check(import(user, true, phrase, "out", message));
        check(wellformed(user) == taken);
        writeback(user, true, phrase);
        check(r.bytesat("out") == written);
        // The other form takes every list as well.
        writeback(user, !csv, phrase);
    });
    return 0;
}
