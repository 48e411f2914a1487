// dbadbs: the local listings engine (see dbadbs.h): folders and search
// modes, the files of a family, the cache of open workspaces, databases and
// tables, and the key searches over them.
#include "libdirdb/dbadbs.h"

#include "brumel/io/adtbuf.zpr.h"
#include "brumel/io/adtdsk.h"
#include "brumel/sync/adtsyc.h"
#include "libdirdb/dbacfg.h"
#include "libdirdb/dbahlp.h"

#include <algorithm>
#include <memory>
#include <string>

namespace dirdb {

using brm::config_t;
using brm::date_t;
using brm::dbase_p;
using brm::dbase_t;
using brm::diskfs_t;
using brm::map_t;
using brm::table_t;
using brm::tablecinfo_t;
using brm::tableoinfo_t;
using brm::variant_t;
using brm::workspace_p;
using brm::workspace_t;

namespace {

// The length comes from char_traits, so the terminating zero is not part of the string; the 1 is
// the width of a character in bytes.
string_t lit(const char* s) { return string_t(brm::strhdl_t(s, 1, xword_t(std::char_traits<char>::length(s)))); }

string_t joined(std::initializer_list<string_t> parts)
{
    string_t out;
    for (const string_t& p : parts)
        out.append(p);
    return out;
}

// The most a fresh name for an unzipped copy is looked for.
constexpr xword_t freshnamems = 1000;

// A lock held for one scope (waited for without limit), when it could be
// had: a mutex, or the guard of a workspace's critical section.
template <class L, bool (L::*take)(), bool (L::*give)()>
class scoped_t {
public:
    // Waits for the lock at once and remembers in m_held whether it was had. A scope that needs
    // the lock must test the object before it touches what the lock guards.
    explicit scoped_t(L& l) : m_lock(l), m_held((l.*take)()) {}
    scoped_t(const scoped_t&) = delete;
    scoped_t& operator=(const scoped_t&) = delete;
    ~scoped_t()
    {
        // A lock that was not obtained must not be given back.
        if (m_held)
            (m_lock.*give)();
    }
    explicit operator bool() const { return m_held; }

private:
    L& m_lock;
    bool m_held;
};
using held_t = scoped_t<brm::mutex_t, &brm::mutex_t::awaitlock, &brm::mutex_t::unlock>;
using heldguard_t = scoped_t<brm::nguard_t, &brm::nguard_t::awaitup, &brm::nguard_t::down>;

// The folders' answer asked at checked is still kept at now.
bool isfresh(const date_t& checked, const date_t& now)
{
    // A negative age, as after the clock is set back, counts as stale, so an answer dated in the
    // future is asked again rather than kept until the clock catches up.
    const brm::xint_t age = now.subasinterval(checked, brm::iv_millisecond);
    return age >= 0 && age < brm::xint_t(dbadbs_t::filecheckms);
}

// A view of the whole of a string, with its length in characters.
brm::strhdl_t viewof(const string_t& s, xword_t& length)
{
    length = s.getlength();
    return s.getstrhdl();
}

// FNV-1a over character codes, whatever their width.
constexpr size_t hashseed = 14695981039346656037ull;
// The hash so far is passed in and carried on, so a name can be hashed in pieces: "ab" and then
// "c" gives the same result as "abc". The lookup by name parts depends on this.
size_t hashcodes(size_t h, const brm::strhdl_t& view, xword_t length)
{
    for (xword_t i = 0; i < length; ++i)
        h = (h ^ view.codeat(i)) * 1099511628211ull;
    return h;
}

// A cached handle of exactly the handle's type.
template <class H>
bool takehandle(const union_t& value, H& handle)
{
    return value.getvalue(static_cast<brm::lvalue_t>(handle), true);
}

} // namespace

// The one shared instance, built on the first call and handed out read-only.
const dbadbs_t& dbadbs_t::sample()
{
    static const dbadbs_t s;
    return s;
}

dbadbs_t::dbadbs_t()
    : zonekey(lit(brm::npazone_t::defaultpassword)),
      zone(std::make_shared<brm::depotstore_t>(), brm::strstr_t(lit("root"), lit("can")))
{
}

// The cache's mutex is the copy's own: it guards that copy's map. The
// folders' answers are not copied: the copy asks again.
dbadbs_t::dbadbs_t(const dbadbs_t& o)
    : system_t(), cachemap(o.cachemap), altmutex(o.altmutex), sitemutex(o.sitemutex), zonemutex(o.zonemutex),
      flags(o.flags), siteid(o.siteid), sitedepot(o.sitedepot), altdepot(o.altdepot), sitefiles(o.sitefiles), altid(o.altid),
      srcpath(o.srcpath), locpath(o.locpath), dbapath(o.dbapath), dbxpath(o.dbxpath), dbkey(o.dbkey), zonekey(o.zonekey),
      zone(o.zone)
{
}

dbadbs_t& dbadbs_t::operator=(const dbadbs_t& o)
{
    // Assigning an object to itself returns before anything is touched, so its kept answers
    // survive.
    if (this == &o)
        return *this;
    cachemap = o.cachemap;
    altmutex = o.altmutex;
    sitemutex = o.sitemutex;
    zonemutex = o.zonemutex;
    flags = o.flags;
    siteid = o.siteid;
    sitedepot = o.sitedepot;
    altdepot = o.altdepot;
    sitefiles = o.sitefiles;
    altid = o.altid;
    srcpath = o.srcpath;
    locpath = o.locpath;
    dbapath = o.dbapath;
    dbxpath = o.dbxpath;
    dbkey = o.dbkey;
    zonekey = o.zonekey;
    zone = o.zone;
    // The folders have just changed, so answers found in the old ones must go. This has to follow
    // the path assignments: an answer asked between the two would still come from the old folders.
    forgetfiles();
    return *this;
}

dbadbs_t::~dbadbs_t() = default;

// ---- power and folders

bool dbadbs_t::powerup(const config_t& cfg)
{
    // zonemutex is held for the whole call, here and in shutdown, so power-up and shut-down cannot
    // overlap.
    held_t power(zonemutex);
    if (!power)
        return false;
    try {
        // When the flag is already set the depots are not opened a second time. A failed
        // opendepots leaves the flag cleared, so a later call tries again.
        const bool ok = getflags(f_powered) || opendepots(cfg);
        setflags(f_powered, ok);
        return ok;
    } catch (const brm::error_t&) {
        // An exception becomes a plain failure; setflags was not reached, so the flag stays as it
        // was.
        return false;
    }
}

void dbadbs_t::shutdown()
{
    held_t power(zonemutex);
    if (!power)
        return;
    {
        // This lock must end before forgetfiles runs. A search holds its workspace's lock while it
        // waits for cachemutex, and forgetfiles waits for the workspace locks, so keeping
        // cachemutex across that call could leave both waiting for each other.
        held_t cache(cachemutex);
        cachemap.purgemap();
    }
    forgetfiles();
    closeddb();
    closedepots();
    // Clears every flag, f_powered among them, so the next powerup opens the depots again.
    flags.exchange(0);
    zone.close();
}

bool dbadbs_t::setdbpaths(const config_t& cfg)
{
    map_t items;
    if (!cfg.getentmap(lit("main"), lit("path"), lit("="), lit("&"), false, items))
        return false;
    string_t text;
    path_t folder;
    // A missing or empty entry falls back to the "data" folder under the home path. If that path
    // cannot be had either, dbapath keeps its earlier value.
    if (config_t::getmapitem(lit("dba"), items, text) && !text.isempty())
        dbapath = path_t().setsyspath(text);
    else if (gethomepath(folder))
        dbapath = path_t(folder, lit("data"));
    // The same rule as for dbapath, with the base path as the fallback.
    if (config_t::getmapitem(lit("dbx"), items, text) && !text.isempty())
        dbxpath = path_t().setsyspath(text);
    else if (getbasepath(folder))
        dbxpath = path_t(folder, lit("data"));
    if (!config_t::getmapitem(lit("dbkey"), items, dbkey) || dbkey.isempty())
        dbkey = lit("dunfrip");
    if (!config_t::getmapitem(lit("zonekey"), items, zonekey) || zonekey.isempty())
        zonekey = lit(brm::npazone_t::defaultpassword);
    // Searches read srcpath and locpath, not dbapath and dbxpath, so the new folders take effect
    // only through this call, which also drops the answers kept for the old ones.
    return setsearchmode(sm_harddisk);
}

// Selects the pair of folders that searches use: srcpath is where a family's files are looked for
// first, locpath where unzipped copies are kept. Any change of the pair must be followed by
// forgetfiles. An unknown mode changes nothing and returns false.
bool dbadbs_t::setsearchmode(searchmod_t mode)
{
    switch (mode) {
    case sm_harddisk:
        srcpath = dbapath;
        locpath = dbxpath;
        forgetfiles();
        return true;
    case sm_disc:
        return setdiscpaths();
    default:
        return false;
    }
}

// Takes the first CD-ROM drive whose disc can be bound and whose label matches. The paths are set
// only on a match, so with no such disc the previous search mode stays in force.
bool dbadbs_t::setdiscpaths()
{
    const brm::dlist_t drives = brm::drive_t::getlist();
    for (brm::pos_t p = drives.gethead(); p.isnotnil(); drives.movenext(p, true)) {
        const brm::drive_t& drive = static_cast<const brm::drive_t&>(drives.getelt(p, 0));
        brm::disk_t disk;
        if (drive.getmedia(0) != brm::md_cdrom || !disk.bind(drive, 0))
            continue;
        string_t label = disk.getlabel();
        changecase(label, true);
        // Only the first seven characters are compared, so a label with more text after them still
        // matches.
        if (label.left(7) == lit("tolvane")) {
            srcpath = disk.getroot();
            // Only the source folder moves to the disc; unzipped copies still go to the hard disk
            // folder, since they have to be written.
            locpath = dbxpath;
            forgetfiles();
            return true;
        }
    }
    return false;
}

// ---- names and records

string_t dbadbs_t::getdwksname(const listid_t& l) const
{
    const nameparts_s n(l);
    string_t name;
    // Empty parts are skipped. The handle takes its length in bytes, hence characters times width.
    // Province "ON", community "Toronto", npa "416" and category "R" give "ON.Tor416R".
    for (size_t k = 0; k < nameparts_s::count; ++k)
        if (n.lengths[k] != 0)
            name.append(brm::strhdl_t(n.parts[k].getptr(), n.parts[k].getwidth(), n.lengths[k] * n.parts[k].getwidth()));
    return name;
}

string_t dbadbs_t::getcsname(const dsetname_t& d) const { return getdwksname(d.listid); }

// The parts are run together without a separator: npa "416" and category "R" give "416R".
string_t dbadbs_t::gettblname(const listid_t& l) { return joined({l.npa, l.category}); }

string_t dbadbs_t::gettblname(const listid_t& l, const string_t& suffix) { return joined({l.npa, l.category, suffix}); }

tableoinfo_t dbadbs_t::maketableoinfo(brm::ucard_t dbaseid, xword_t share, bool writable)
{
    tableoinfo_t oi;
    oi.dbaseid = dbaseid;
    oi.bufct = openbufs;
    oi.sharemode = share;
    oi.writable = writable;
    return oi;
}

// Starts from the database settings and changes only seqorder, so an edit to makedbasecinfo
// reaches tables as well.
tablecinfo_t dbadbs_t::maketablecinfo(xword_t share, bool dups)
{
    tablecinfo_t ci = makedbasecinfo(share);
    ci.seqorder = dups ? 2 : 0;
    return ci;
}

tablecinfo_t dbadbs_t::makedbasecinfo(xword_t share)
{
    tablecinfo_t ci;
    ci.extrarank = extrarank;
    ci.extrabufs = extrabufs;
    ci.sharemode = share;
    ci.nodetid = brm::tid_none;
    ci.sortorder = 1;
    ci.seqorder = 0;
    return ci;
}

// Decides more than writing rows: when it is false, getdwks opens existing files without creating
// them, getdtable does not create missing tables, and updateindex does nothing.
bool dbadbs_t::permitwrite() const { return !islocalhost() && !isoncd(); }

void dbadbs_t::setflags(xword_t mask, bool on)
{
    if (on)
        setflagonoff(mask, 0);
    else
        setflagonoff(0, mask);
}

// Changes the bits in one atomic step and leaves the others alone. With word 3, on 4 and off 1 the
// new word is (3 | 4) & ~1 = 6. A bit named in both masks ends up off.
void dbadbs_t::setflagonoff(xword_t on, xword_t off)
{
    xword_t word = flags.echo();
    for (;;) {
        // test returns the word it found. If that is not the word the new value was computed from,
        // another thread got in between, and the loop computes again from what was seen, so that
        // thread's change is not lost.
        const xword_t seen = flags.test(word, (word | on) & ~off);
        if (seen == word)
            return;
        word = seen;
    }
}

// ---- files of a family

bool dbadbs_t::getdwksfile(bool unzip, const listid_t& listid, file_t& file)
{
    // The answer is gathered in a local, so the caller's file is left alone on failure.
    wksfiles_s files;
    if (!getwksfiles(unzip, getdwksname(listid), files))
        return false;
    file = files.file;
    return true;
}

// Province, ".", the community's first three characters, npa, category.
dbadbs_t::nameparts_s::nameparts_s(const listid_t& l)
{
    // Static because parts[1] goes on pointing at it after the constructor returns. The other
    // parts are views into the listing id's own strings, so the id must outlive this object.
    static const char dot = '.';
    parts[0] = viewof(l.province, lengths[0]);
    parts[1] = brm::strhdl_t(&dot, 1, 1);
    lengths[1] = 1;
    parts[2] = viewof(l.community, lengths[2]);
    // A community name shorter than three characters is used whole.
    lengths[2] = std::min<xword_t>(lengths[2], 3);
    parts[3] = viewof(l.npa, lengths[3]);
    parts[4] = viewof(l.category, lengths[4]);
}

size_t dbadbs_t::namehash_s::operator()(const string_t& s) const
{
    xword_t length = 0;
    const brm::strhdl_t view = viewof(s, length);
    return hashcodes(hashseed, view, length);
}

// Must give the same value as hashing the joined name, because records are filed under that hash
// and looked up with this one. The parts are therefore hashed in the order getdwksname appends
// them.
size_t dbadbs_t::namehash_s::operator()(const nameparts_s& n) const
{
    size_t h = hashseed;
    for (size_t k = 0; k < nameparts_s::count; ++k)
        h = hashcodes(h, n.parts[k], n.lengths[k]);
    return h;
}

// Compares the parts with a joined name without building a string. The position at runs on through
// the whole name from part to part and never passes length, so length - at cannot wrap below zero.
bool dbadbs_t::nameeq_s::operator()(const nameparts_s& a, const string_t& b) const
{
    xword_t length = 0;
    const brm::strhdl_t whole = viewof(b, length);
    xword_t at = 0;
    for (size_t k = 0; k < nameparts_s::count; ++k) {
        if (a.lengths[k] > length - at)
            return false;
        for (xword_t i = 0; i < a.lengths[k]; ++i, ++at)
            if (a.parts[k].codeat(i) != whole.codeat(at))
                return false;
    }
    // All parts matched, but the name may still go on: parts that make "ON.Tor416R" must not match
    // "ON.Tor416RX".
    return at == length;
}

// Finds a workspace's record, first in the slots without a lock and without building the name,
// then through the map. The acquire load pairs with the release store that publishes a record, so
// its hash and name are complete when read here.
dbadbs_t::wksstate_s* dbadbs_t::getwksstate(const listid_t& listid)
{
    const nameparts_s parts(listid);
    const size_t hash = namehash_s()(parts);
    for (size_t i = 0; i < fastslots; ++i) {
        wksstate_s* const ws = fastwks[(hash + i) % fastslots].load(std::memory_order_acquire);
        // A record goes into the first free slot counted from its hash, and slots are not emptied
        // again, so nothing further along can be the one sought. It may still be in the map.
        if (ws == nullptr)
            break;
        // The hash is compared first because it is cheap; the name decides, since different names
        // can share a hash.
        if (ws->hash == hash && nameeq_s()(parts, ws->lock.getname()))
            return ws;
    }
    return getwksstate(getdwksname(listid));
}

// Finds or makes the record under filesmutex. The pointer is used after the mutex is released,
// which holds because the map owns each record through a unique_ptr and forgetfiles clears records
// without erasing them. Code that erases one would break both the callers and the slots.
dbadbs_t::wksstate_s* dbadbs_t::getwksstate(const string_t& name)
{
    held_t kept(filesmutex);
    if (!kept)
        return nullptr;
    const auto at = wksstates.find(name);
    if (at != wksstates.end())
        return at->second.get();
    // The name comes from a family a peer or a page sent: it must name a
    // file of the folder, not a path. A record is made only for such a name.
    bool component = !name.isempty() && !name.comparewith(lit(".")).eq() && !name.comparewith(lit("..")).eq();
    // Refuses both kinds of slash and a zero character, so "a/b" or "a\b" gets no record and the
    // search fails.
    for (xword_t i = 0; component && i < name.getlength(); ++i)
        component = name[i] != '/' && name[i] != '\\' && name[i] != 0;
    if (!component)
        return nullptr;
    const size_t hash = namehash_s()(name);
    wksstate_s* const ws = wksstates.emplace(name, std::make_unique<wksstate_s>(name, hash)).first->second.get();
    // Published once its fields are written; with every slot taken the
    // record is found through the map.
    for (size_t i = 0; i < fastslots; ++i) {
        fastslot_t& slot = fastwks[(hash + i) % fastslots];
        // A relaxed load is enough here, as slots are written only in this loop, with filesmutex
        // held.
        if (slot.load(std::memory_order_relaxed) == nullptr) {
            slot.store(ws, std::memory_order_release);
            break;
        }
    }
    return ws;
}

bool dbadbs_t::getwksfiles(bool unzip, const string_t& name, wksfiles_s& files)
{
    wksstate_s* const ws = getwksstate(name);
    return ws && getwksfiles(unzip, *ws, files);
}

bool dbadbs_t::getwksfiles(bool unzip, wksstate_s& ws, wksfiles_s& files)
{
    // Taken before the folders are asked, so an answer's age includes the time spent asking and it
    // is not thought newer than it is.
    const date_t now = date_t::getutcnow();
    {
        // The mutex is held only to read the kept answer, not while the disk is asked or a file is
        // unzipped, so searches of other workspaces need not wait for that.
        held_t kept(filesmutex);
        if (!kept)
            return false;
        // A kept answer that names a zipped file cannot serve a caller who wants it unzipped, so
        // that caller goes on to the folders even while the answer is fresh.
        if (ws.known && !(unzip && ws.files.zipped) && isfresh(ws.files.checked, now)) {
            files = ws.files;
            return true;
        }
    }
    const string_t& name = ws.lock.getname();
    if (!askfolders(name, files)) {
        keepfiles(ws, nullptr);
        return false;
    }
    files.checked = now;
    const bool unzipped = unzip && files.zipped && unzipcopy(files.file, files.copy);
    if (unzipped) {
        files.file = files.copy;
        files.zipped = false;
    }
    // Taken after the switch to the copy, so the key names the file that will really be opened.
    // The cache's handles are filed under it.
    files.key = files.file.getfullname(true);
    keepfiles(ws, &files);
    // When unzipping failed, the zipped file is still kept as the answer for callers who do not
    // need it unzipped, while this caller gets false.
    return !(unzip && files.zipped);
}

bool dbadbs_t::askfolders(const string_t& name, wksfiles_s& files) const
{
    const file_t srcdbx(srcpath, joined({name, lit(".dbx")}));
    const file_t srcdba(srcpath, joined({name, lit(".dba")}));
    const file_t locdbx(locpath, joined({name, lit(".dbx")}));
    // A folder's file system is its drive's: two folders on one drive (the
    // usual layout) ask it once.
    const diskfs_t srcfs(srcpath);
    const diskfs_t locfs = brm::drive_t(locpath).comparewith(brm::drive_t(srcpath)).eq() ? srcfs : diskfs_t(locpath);
    if (!srcfs.hasname() || !locfs.hasname())
        return false;
    // Set before the choice is made, because unzipcopy needs the target's name when only the .dba
    // is found.
    files.copy = locdbx;
    files.zipped = false;
    if (srcfs.doesexist(srcdbx)) {
        files.file = srcdbx;
        return true;
    }
    if (!srcfs.doesexist(srcdba))
        return false;
    if (locfs.doesexist(locdbx)) {
        date_t zipped, copy;
        if (!srcfs.getdate(srcdba, brm::when_created, zipped) || !locfs.getdate(locdbx, brm::when_created, copy))
            return false;
        // Equal dates count as up to date. With a .dba created at 09:00, a copy from 09:00 or
        // 10:00 is used, and one from 08:00 leads to the .dba being picked again.
        if (copy.comparewith(zipped).ge()) {
            files.file = locdbx;
            return true;
        }
    }
    files.file = srcdba;
    files.zipped = true;
    return true;
}

// Without files, the answer kept for the workspace is dropped.
void dbadbs_t::keepfiles(wksstate_s& ws, const wksfiles_s* files)
{
    held_t kept(filesmutex);
    if (!kept)
        return;
    ws.known = files != nullptr;
    if (files)
        ws.files = *files;
}

// The records stay, for searches that found them without a lock: each
// forgets its answer, then, inside its workspace's lock (never taken with
// filesmutex held, the order of a search), the tables it kept.
void dbadbs_t::forgetfiles()
{
    std::vector<wksstate_s*> records;
    {
        held_t kept(filesmutex);
        if (!kept)
            return;
        for (auto& [name, ws] : wksstates) {
            ws->known = false;
            ws->files = wksfiles_s();
            records.push_back(ws.get());
        }
    }
    for (wksstate_s* ws : records) {
        const heldguard_t lock(ws->lock);
        if (lock)
            ws->tables.clear();
    }
}

// Unzips under a fresh name in the copy's own folder and renames at the end, so a half-written
// file does not stand under the copy's name, where askfolders would take it for a good one.
bool dbadbs_t::unzipcopy(const file_t& zipped, const file_t& copy)
{
    const diskfs_t fs(copy.getpath());
    brm::streak_t stream(0);
    file_t fresh(copy);
    if (!stream.createuniqfile(freshnamems, joined({copy.getname(), lit(".")}), fresh))
        return false;
    // The stream served only to claim the unique name; it is closed before the unzipper writes to
    // that file.
    bool ok = stream.close();
    try {
        ok = ok && brm::zipper_t().unzip(zipped, fresh);
    } catch (const brm::error_t&) {
        ok = false;
    }
    if (ok && fs.rename(fresh, copy.getname()))
        return true;
    // Reached when closing, unzipping or renaming failed; the partly written file is removed so
    // that failed attempts do not pile up.
    fs.trash(fresh);
    return false;
}

// ---- the cache

pospos_t dbadbs_t::ddbfirst(const rvalue_t& key, union_t& value)
{
    held_t cache(cachemutex);
    // A nil position stands for three cases alike: the mutex was not had, the map was not made
    // yet, or the key is absent.
    if (!cache || !cachemap.hasdata())
        return pospos_t();
    return cachemap.findfirst(key, value);
}

bool dbadbs_t::ddbmap(const rvalue_t& key, const rvalue_t& value, bool overwrite)
{
    held_t cache(cachemutex);
    if (!cache)
        return false;
    // The map is created by the first insertion, not at start-up.
    if (!cachemap.hasdata() && !cachemap.createmap(brm::so_ascending, brm::sq_single, 0))
        return false;
    return cachemap.insert(key, value, overwrite);
}

// ---- workspaces, databases and tables

bool dbadbs_t::getdwks(const listid_t& listid, workspace_p& ws, bool& created)
{
    created = false;
    wksfiles_s files;
    // A workspace can be opened only on an unzipped file, so this asks for one, while the lookups
    // for databases and tables do not.
    if (!getwksfiles(true, getdwksname(listid), files))
        return false;
    // Workspaces, databases and tables share one map. A workspace's key is the file's full name; a
    // database adds its name to that, and a table adds database and table names.
    const string_t& key = files.key;
    union_t hit;
    if (ddbfirst(rvalue_t(key), hit).isnotnil())
        return takehandle(hit, ws);
    const bool writable = permitwrite();
    workspace_p made(workspace_t(diskfs_t(files.file.getpath()), files.file, 0), true);
    bool fresh = false;
    if (!(writable ? made->createopen(true, sharemode, fresh) : made->open(false, sharemode)))
        return false;
    // If the handle cannot be cached the opening is undone: a file made by this call is removed,
    // one that was there before is only closed.
    if (!ddbmap(rvalue_t(key), static_cast<rvalue_t>(made), false)) {
        if (fresh)
            made->closetrash();
        else
            made->close();
        return false;
    }
    ws = made;
    created = fresh;
    return true;
}

bool dbadbs_t::getddbs(const listid_t& listid, const string_t& dbname, dbase_p& db)
{
    wksfiles_s files;
    if (!getwksfiles(false, getdwksname(listid), files))
        return false;
    const string_t key = joined({files.key, dbname});
    union_t hit;
    if (ddbfirst(rvalue_t(key), hit).isnotnil())
        return takehandle(hit, db);
    workspace_p ws;
    bool created = false;
    if (!getdwks(listid, ws, created))
        return false;
    dbase_p made;
    if (!makeoropen(created, dbname, ws, permitwrite(), made))
        return false;
    if (!ddbmap(rvalue_t(key), static_cast<rvalue_t>(made), false)) {
        if (created)
            ws->closetrash();
        else
            ws->close();
        return false;
    }
    db = made;
    return true;
}

bool dbadbs_t::getdtable(bool dups, const dsetname_t& dset, table_p& table)
{
    return getdtable(dups, getdwksname(dset.listid), dset, table);
}

bool dbadbs_t::getdtable(bool dups, const string_t& name, const dsetname_t& dset, table_p& table)
{
    wksfiles_s files;
    if (!getwksfiles(false, name, files))
        return false;
    const string_t key = joined({files.key, dset.dbase, dset.table});
    union_t hit;
    if (ddbfirst(rvalue_t(key), hit).isnotnil())
        return takehandle(hit, table);
    workspace_p ws;
    bool created = false;
    dbase_p db;
    if (!getdwks(dset.listid, ws, created) || !getddbs(dset.listid, dset.dbase, db))
        return false;
    const xword_t share = ws->getsharemode();
    const bool writable = permitwrite();
    table_p made(table_t(dset.table, db), true);
    bool madehere = false;
    // Opening is tried first; a table is created only when that fails and writing is permitted. On
    // a read-only source a missing table is thus a failure.
    if (!made->opentable(maketableoinfo(db->getdbaseid(), share, writable))) {
        if (!writable || !made->createtable(maketablecinfo(share, dups), brm::tid_none, brm::tid_none))
            return false;
        madehere = true;
    }
    // Closing commits: what the index upkeep changed is kept at shut-down.
    made->setautoclose(true);
    // A new table is committed before it is cached, so others do not get a handle to one that was
    // never saved.
    if (madehere && !made->commitupdates())
        return false;
    if (!ddbmap(rvalue_t(key), static_cast<rvalue_t>(made), false)) {
        if (madehere)
            made->purgetable();
        else
            made->closetable();
        return false;
    }
    table = made;
    return true;
}

// Looks first in the workspace's own short list, which avoids building a key and searching the
// shared map. The caller must hold ws.lock, as ondataset does, because nothing else guards tables
// and tablesat.
bool dbadbs_t::getdtable(wksstate_s& ws, const dsetname_t& dset, table_p& table)
{
    // With a fresh list, a table not yet in it falls through to the general search below and is
    // added. A stale or empty list is dropped and the folders' answer is checked first.
    if (!ws.tables.empty() && isfresh(ws.tablesat, date_t::getutcnow())) {
        for (const wksstate_s::tableref_s& t : ws.tables)
            if (t.table.comparewith(dset.table).eq() && t.dbase.comparewith(dset.dbase).eq()) {
                table = t.handle;
                return true;
            }
    } else {
        wksfiles_s files;
        if (!getwksfiles(false, ws, files))
            return false;
        ws.tables.clear();
        // The list takes the time of the folders' answer, not the present, so the tables go stale
        // together with the answer they rest on.
        ws.tablesat = files.checked;
    }
    if (!getdtable(false, ws.lock.getname(), dset, table))
        return false;
    ws.tables.push_back({dset.dbase, dset.table, table});
    return true;
}

bool dbadbs_t::getuwks(const file_t& file, workspace_p& ws, bool& created)
{
    created = false;
    const diskfs_t fs(file.getpath());
    // Makes sure the folder exists before a file is created in it.
    if (!fs.hasname() || !fs.create(file.getpath(), false))
        return false;
    workspace_p made(workspace_t(fs, file, 0), true);
    bool fresh = false;
    if (!made->createopen(true, sharemode, fresh))
        return false;
    ws = made;
    created = fresh;
    return true;
}

bool dbadbs_t::getudbs(const file_t& file, const string_t& dbname, dbase_p& db, workspace_p& ws, bool& created)
{
    if (!getuwks(file, ws, created))
        return false;
    return makeoropen(created, dbname, ws, true, db);
}

// Opens or creates a table in a file the caller names, always for writing. Nothing is put in the
// cache, so each call opens the file anew and the handle returned is the caller's to keep.
bool dbadbs_t::getutable(bool dups, const file_t& file, const brm::strstr_t& names, table_p& table)
{
    workspace_p ws;
    dbase_p db;
    bool created = false;
    if (!getudbs(file, names.getname(), db, ws, created))
        return false;
    const xword_t share = ws->getsharemode();
    table_p made(table_t(names.getvalue(), db), true);
    const bool opened = made->opentable(maketableoinfo(db->getdbaseid(), share, true));
    if (!opened && !made->createtable(maketablecinfo(share, dups), brm::tid_none, brm::tid_none))
        return false;
    made->setautoclose(true);
    if (!opened && !made->commitupdates())
        return false;
    table = made;
    return true;
}

bool dbadbs_t::makeoropen(bool created, const string_t& dbname, workspace_p& ws, bool writable, dbase_p& db)
{
    const xword_t share = ws->getsharemode();
    // A workspace just created holds no database yet, so one must be made in it; otherwise the
    // existing one is opened.
    if (!(created ? initxdb(dbname, dbkey, ws, share, db) : openxdb(dbname, dbkey, ws, share, writable, db)))
        return false;
    db->setautoclose(true);
    return true;
}

bool dbadbs_t::initxdb(const string_t& dbname, const string_t& key, workspace_p& ws, xword_t share, dbase_p& db)
{
    dbase_p made(dbase_t(ws, dbname, key), true);
    // The new database must get this very id, because openxdb opens by it later; any other id
    // counts as failure.
    if (made->createdbase(makedbasecinfo(share)) != workspace_t::getzdbaseid())
        return false;
    // Both the database and the workspace have to be committed before the handle is given out.
    if (!made->commitupdates() || !ws->commit())
        return false;
    db = made;
    return true;
}

bool dbadbs_t::openxdb(const string_t& dbname, const string_t& key, workspace_p& ws, xword_t share, bool writable,
                       dbase_p& db)
{
    dbase_p made(dbase_t(ws, dbname, key), true);
    if (!made->open(maketableoinfo(workspace_t::getzdbaseid(), share, writable)))
        return false;
    made->setautoclose(true);
    db = made;
    return true;
}

// Tells whether the file opens read-only as this database with dbkey. The handles stay local; the
// caller gets only the answer.
bool dbadbs_t::openddb(const file_t& file, const diskfs_t& fs)
{
    if (!fs.doesexist(file))
        return false;
    workspace_p ws(workspace_t(fs, file, 0), true);
    if (!ws->open(false, sharemode))
        return false;
    dbase_p db;
    if (openxdb(lit("veskdb"), dbkey, ws, sharemode, false, db))
        return true;
    ws->close();
    return false;
}

// ---- key searches

template <class F>
bool dbadbs_t::ondataset(const dsetname_t& dset, F op)
{
    // The record of the workspace getcsname names.
    wksstate_s* const ws = getwksstate(dset.listid);
    if (!ws)
        return false;
    // Held until op returns, so searches on one workspace run one at a time while those on others
    // go ahead.
    const heldguard_t lock(ws->lock);
    if (!lock)
        return false;
    table_p table;
    if (!getdtable(*ws, dset, table))
        return false;
    // op runs only when the table was found. The callers therefore set their result to "not found"
    // beforehand, and that stands if this point is not reached.
    op(table.getobjref());
    return true;
}

bool dbadbs_t::keycount(const dsetname_t& dset, xword_t& count)
{
    return ondataset(dset, [&](table_t& t) { count = t.getkeycount(); });
}

pospos_t dbadbs_t::keymin(const dsetname_t& dset, union_t& key)
{
    // Stays nil both when the table has no key and when it could not be reached; a caller cannot
    // tell the two apart.
    pospos_t at;
    ondataset(dset, [&](table_t& t) { at = t.keymin(key); });
    return at;
}

pospos_t dbadbs_t::keysucc(const dsetname_t& dset, const rvalue_t& key, union_t& next)
{
    pospos_t at;
    ondataset(dset, [&](table_t& t) { at = t.keysucc(key, next); });
    return at;
}

pospos_t dbadbs_t::searchmin(const dsetname_t& dset, const rvalue_t& key, union_t& found)
{
    pospos_t at;
    ondataset(dset, [&](table_t& t) { at = t.searchmin(key, found); });
    return at;
}

bool dbadbs_t::dnldata(const dsetname_t& dset, const rvalue_t& key, xword_t count, variant_t& values)
{
    bool any = false;
    // The table empties the list but keeps its slots and their blocks for
    // a caller that downloads into it again.
    ondataset(dset, [&](table_t& t) { any = t.dnldata(key, false, count, values) && values.getcount() != 0; });
    return any;
}

int dbadbs_t::findindex(const dsetname_t& index, const rvalue_t& ikey, union_t& value)
{
    // Three results: -1 if the index could not be searched, 0 if it was searched and the key is
    // absent, 1 if found.
    int found = -1;
    ondataset(index, [&](table_t& t) { found = t.findfirst(ikey, value).isnotnil() ? 1 : 0; });
    return found;
}

bool dbadbs_t::findindex(const dsetname_t& data, const rvalue_t& key, const dsetname_t& index, const rvalue_t& ikey,
                         union_t& value)
{
    const int found = findindex(index, ikey, value);
    // Only a sure absence leads to upkeep. On -1 the index may well hold the key, and removing the
    // data's entry would lose a good reference.
    if (found == 0)
        updateindex(data, key, ikey);
    return found == 1;
}

// Removes from the data table the entries under key whose value is ikey, a reference the index no
// longer answers. Values A, B, A with ikey A leave only B.
void dbadbs_t::updateindex(const dsetname_t& data, const rvalue_t& key, const rvalue_t& ikey)
{
    if (!permitwrite())
        return;
    const union_t dangling(ikey);
    ondataset(data, [&](table_t& t) {
        union_t value;
        pospos_t at = t.findlast(key, value);
        while (at.isnotnil()) {
            // Position and value are copied and the walk moves on before anything is removed,
            // since findprev overwrites value and the next position must not be sought from a
            // removed entry.
            pospos_t noted = at;
            const union_t seen = value;
            at = t.findprev(at, value);
            if (seen.comparewith(dangling).eq())
                t.removeat(noted, 1);
        }
    });
}

date_t dbadbs_t::getlistingdate(const listid_t& listid)
{
    // The fallback date, used when the file or its date cannot be had, so the caller always gets a
    // usable date and no sign of the failure.
    const date_t now = date_t::getlocalnow();
    file_t file;
    // The date can be read from a zipped file too, so none is unzipped for it.
    if (!getdwksfile(false, listid, file))
        return now;
    const diskfs_t fs(file.getpath());
    date_t modified;
    if (fs.hasname() && fs.getdate(file, brm::when_modified, modified))
        return modified;
    return now;
}

string_t dbadbs_t::getversion() { return lit(TOLVANE_PRODVER); }

} // namespace dirdb
