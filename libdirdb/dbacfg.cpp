// dbacfg: the settings cache (see dbacfg.h).
#include "libdirdb/dbacfg.h"

#include "brumel/sync/adtadr.h"
#include "brumel/io/adtcfg.h"
#include "brumel/io/adtdsk.h"
#include "brumel/io/adtent.h"
#include "brumel/io/adtfsy.h"
#include "brumel/sync/adtlck.h"
#include "brumel/containers/adtmap.h"
#include "brumel/sync/adtpss.h"

#include <array>
#include <utility>

namespace dirdb {

using brm::config_t;
using brm::file_t;
using brm::map_t;

namespace {

string_t textof(const char* s) { return string_t(brm::strhdl_t(s, 1, xword_t(std::char_traits<char>::length(s)))); }

// The hosts whose class is known, compared in this order. The listings
// servers' names are placeholders in a reserved domain until real servers
// exist.
const std::array<std::pair<const char*, xword_t>, 5> hosttable = {{
    {"127.0.0.1", 0},
    {"localhost", 0},
    {"listings1.tolvane.invalid", 2},
    {"listings2.tolvane.invalid", 2},
    {"listings3.tolvane.invalid", 2},
}};

enum entry_t : xword_t { en_webhost = 1, en_basepath = 2, en_homepath = 4, en_envipath = 8, en_hostclass = 16 };

struct settings_s {
    brm::guard_t lock;
    xword_t bits = 0;
    string_t webhost;
    path_t basepath;
    path_t homepath;
    path_t envipath;
    xword_t hostclass = 1;
    bool hooked = false;
    path_t hook;
};

settings_s& settings()
{
    static settings_s s;
    return s;
}

// Runs work under the lock when the entry is not valid; copies it out.
template <class T, class F>
bool lookupglobal(xword_t bit, T& member, T& out, F work)
{
    settings_s& s = settings();
    if (!s.lock.awaitup())
        return false;
    bool ok = (s.bits & bit) != 0;
    if (!ok) {
        try {
            ok = work(member);
        } catch (const brm::error_t&) {
            ok = false;
        }
        s.bits = ok ? (s.bits | bit) : (s.bits & ~bit);
    }
    if (ok)
        out = member;
    s.lock.down();
    return ok;
}

bool getexepath(path_t& folder)
{
    if (settings().hooked) {
        folder = settings().hook;
        return true;
    }
    string_t name;
    path_t native;
    if (!brm::process_t::getexecutable(native, name))
        return false;
    // The system names the folder natively; the framework's files are
    // on drive "C:", the root.
    folder = native.gethive().isempty() ? path_t(textof("C:") + native.getfulltext(), true) : native;
    return true;
}

// Entry "path" or "http" of section "main" of "tolvane.cfg" in the folder.
bool readmain(const path_t& folder, const char* entry, map_t& items)
{
    config_t cfg;
    cfg.reset();
    if (!loadsettings(folder, cfg))
        return false;
    return cfg.getentmap(textof("main"), textof(entry), textof("="), textof("&"), false, items);
}

bool findbasepath(path_t& base)
{
    path_t home;
    map_t items;
    if (!getexepath(home) || !readmain(home, "path", items))
        return false;
    string_t text;
    if (config_t::getmapitem(textof("base"), items, text) && !text.isempty()) {
        base = path_t().setsyspath(text);
        return true;
    }
    if (isoncd()) {
        path_t sys;
        if (!brm::diskfs_t::getsyspath(2, sys))
            return false;
        base = path_t(sys, textof("tolvane"));
        return true;
    }
    base = home;
    return true;
}

bool readwebhost(string_t& host)
{
    path_t base;
    map_t items;
    if (!getbasepath(base) || !readmain(base, "http", items))
        return false;
    string_t name, port;
    config_t::getmapitem(textof("host"), items, name);
    config_t::getmapitem(textof("port"), items, port);
    host = textof("http://");
    host.append(name);
    host.append(textof(":"));
    host.append(port);
    host.append(textof("/"));
    return true;
}

bool classifyhost(xword_t& hostclass)
{
    string_t web;
    if (!makewebhost(web))
        return false;
    // "http:" is the hive of the URL, the rest its track.
    const path_t url(web, 5, path_t::getstdsep(), path_t::getstddot(), path_t::getstdcut());
    const brm::address_t address(url, brm::as_ipv4, 0);
    string_t host;
    if (!address.retrieve(brm::ai_host, host))
        return false;
    for (xword_t i = 0; i < host.getlength(); ++i)
        if (host.getord(i) >= 'A' && host.getord(i) <= 'Z')
            host.setord(i, host.getord(i) + ('a' - 'A'));
    hostclass = 1;
    for (const auto& [name, cls] : hosttable)
        if (host == textof(name)) {
            hostclass = cls;
            break;
        }
    return true;
}

} // namespace

void initglobals()
{
    settings_s& s = settings();
    if (!s.lock.awaitup())
        return;
    s.bits = 0;
    s.hooked = false;
    s.lock.down();
}

void sethomehook(const path_t& folder)
{
    settings_s& s = settings();
    if (!s.lock.awaitup())
        return;
    s.hook = folder;
    s.hooked = true;
    s.bits = 0;
    s.lock.down();
}

bool gethomepath(path_t& path) { return lookupglobal(en_homepath, settings().homepath, path, getexepath); }

bool getbasepath(path_t& path) { return lookupglobal(en_basepath, settings().basepath, path, findbasepath); }

bool getenvipath(path_t& path)
{
    return lookupglobal(en_envipath, settings().envipath, path, [](path_t& envi) {
        path_t base;
        if (!findbasepath(base))
            return false;
        envi = path_t(base, textof("tolvane"));
        // In the program's own folder that name is the program's file: the
        // environment folder is then "tolvane.d" beside it.
        const brm::diskfs_t fs(base);
        if (fs.hasname() && fs.doesexist(file_t(base, textof("tolvane"))) && !fs.doesexist(envi))
            envi = path_t(base, textof("tolvane.d"));
        return true;
    });
}

bool makewebhost(string_t& host) { return lookupglobal(en_webhost, settings().webhost, host, readwebhost); }

xword_t identhost()
{
    xword_t cls = 1;
    return lookupglobal(en_hostclass, settings().hostclass, cls, classifyhost) ? cls : 1;
}

bool islocalhost() { return identhost() == 0; }

bool loadsettings(const path_t& folder, config_t& cfg)
{
    settings_s& s = settings();
    // A thread the framework does not know cannot take the lock: it reads
    // on its own, as every reader did before.
    const bool held = s.lock.awaitup();
    struct release_s {
        settings_s& s;
        bool held;
        ~release_s()
        {
            if (held)
                s.lock.down();
        }
    } release{s, held};
    return cfg.loadfrom(file_t(folder, textof("tolvane.cfg")));
}

bool isoncd()
{
    settings_s& s = settings();
    if (!s.lock.awaitup())
        return false;
    bool cd = false;
    try {
        path_t folder;
        cd = getexepath(folder) && brm::drive_t(folder).getmedia(0) == brm::md_cdrom;
    } catch (const brm::error_t&) {
        cd = false;
    }
    s.lock.down();
    return cd;
}

} // namespace dirdb
