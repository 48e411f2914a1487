// dbadbs: the local listings engine. It finds the listing workspaces on the
// hard disk or on a listings disc, unzips a zipped one into a local copy
// when the copy is missing or older, opens workspaces, databases and tables
// and keeps each one it opened in a cache for its own life, and answers the
// key walks and index lookups that every search is made of.
//
// Names of one listing family (province, community, npa, category):
//
// | what                    | name                                            |
// |-------------------------|-------------------------------------------------|
// | workspace, dataset lock | province "." community[0..3) npa category       |
// | unzipped / zipped file  | workspace name ".dbx" / ".dba"                  |
// | table                   | npa category [suffix]                           |
//
// Cache keys (texts): a workspace by the canonical full name of the file it
// opened; a database by the canonical name of the family's file (never
// unzipped for the key) and the database name; a table by that name, the
// database name and the table name.
//
// Locks: zonemutex guards power-up, shut-down and the zone; the cache has a
// mutex of its own, held for one lookup or insertion, and so has the map of
// the workspaces' records, taken to make a record and to read or change the
// folders' answer it keeps; every table operation runs inside the
// process-wide critical section named by the workspace, whose guard each
// record binds once. A search finds its workspace's record without a lock:
// records live as long as the engine and are published, once made, in a
// table of atomic slots that only grows, so searches of different
// workspaces share no lock and write no shared word.
//
// The folders are asked where a workspace's file is (and whether its
// zipped form is newer than the copy) at most once every filecheckms per
// workspace: the answer is kept with the time it was asked, by the
// framework's clock. Changing the folders or the search mode forgets it.
// A key search takes its table from the workspace's record, where the
// tables the cache gave are kept as long as that answer.
#pragma once

#include "brumel/io/adtcfg.h"
#include "brumel/io/adtent.h"
#include "brumel/io/adtfsy.h"
#include "brumel/sync/adtlck.h"
#include "brumel/sync/adtsyc.h"
#include "brumel/containers/adtmap.h"
#include "brumel/containers/adttpl.h"
#include "brumel/tel/ctinpa.h"
#include "brumel/db/podarc.dep.h"
#include "brumel/db/poddbs.db.h"
#include "libdirdb/dbarec.h"

#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

namespace dirdb {

using brm::file_t;
using brm::path_t;
using brm::pospos_t;
using brm::rvalue_t;
using brm::table_p;
using brm::union_t;
using brm::xword_t;

class dbadbs_t : public brm::system_t {
public:
    BRM_SELFDESC(brm::tid_dbadbs, virtual)

    // Flag bit: powered up (the folders are set and the site archive open).
    static constexpr xword_t f_powered = 1;
    // Records of open and creation passed to every workspace, table and
    // database of the engine.
    static constexpr xword_t openbufs = 5;
    static constexpr xword_t extrarank = 200;
    static constexpr xword_t extrabufs = 20;
    static constexpr xword_t sharemode = 3;
    // How long the folders' answer on a workspace's files is kept.
    static constexpr xword_t filecheckms = 1000;

    static const dbadbs_t& sample();

    dbadbs_t();
    dbadbs_t(const dbadbs_t& other);
    dbadbs_t& operator=(const dbadbs_t& other);
    virtual ~dbadbs_t();

    // Power and folders.
    bool powerup(const brm::config_t& cfg);
    // Raises again, after releasing the power lock, what a step raised.
    void shutdown();
    // Disc (a drive of media type 2 whose label begins with "tolvane" in
    // any case) or hard disk; the remote mode and any other value: false,
    // nothing changed.
    bool setsearchmode(searchmod_t mode);
    const path_t& getsrcpath() const { return srcpath; }
    const path_t& getlocpath() const { return locpath; }

    // Names.
    string_t getdwksname(const listid_t& listid) const;
    string_t getcsname(const dsetname_t& dset) const;
    static string_t gettblname(const listid_t& listid);
    static string_t gettblname(const listid_t& listid, const string_t& suffix);
    static brm::tableoinfo_t maketableoinfo(brm::ucard_t dbaseid, xword_t share, bool writable);
    static brm::tablecinfo_t maketablecinfo(xword_t share, bool dups);
    static brm::tablecinfo_t makedbasecinfo(xword_t share);

    // Workspaces, databases and tables of the listing families.
    bool getdwksfile(bool unzip, const listid_t& listid, file_t& file);
    bool getdwks(const listid_t& listid, brm::workspace_p& ws, bool& created);
    bool getddbs(const listid_t& listid, const string_t& dbname, brm::dbase_p& db);
    bool getdtable(const dsetname_t& dset, table_p& table) { return getdtable(false, dset, table); }
    // dups: a table made here keeps duplicate keys.
    bool getdtable(bool dups, const dsetname_t& dset, table_p& table);
    // User files: a workspace made when missing (with its folders), its
    // database and tables, opened anew on every call and never cached.
    bool getuwks(const file_t& file, brm::workspace_p& ws, bool& created);
    bool getudbs(const file_t& file, const string_t& dbname, brm::dbase_p& db, brm::workspace_p& ws, bool& created);
    bool getutable(const file_t& file, const brm::strstr_t& names, table_p& table)
    {
        return getutable(false, file, names, table);
    }
    bool getutable(bool dups, const file_t& file, const brm::strstr_t& names, table_p& table);
    bool initxdb(const string_t& dbname, const string_t& key, brm::workspace_p& ws, xword_t share, brm::dbase_p& db);
    bool openxdb(const string_t& dbname, const string_t& key, brm::workspace_p& ws, xword_t share, bool writable,
                 brm::dbase_p& db);
    // The file opens as a listings workspace with database "veskdb"; a
    // missing file is false and is not made.
    bool openddb(const file_t& file, const brm::diskfs_t& fs);
    void closeddb() {}
    // The cache, under its own mutex.
    pospos_t ddbfirst(const rvalue_t& key, union_t& value);
    bool ddbmap(const rvalue_t& key, const rvalue_t& value, bool overwrite);
    // The web server is not this machine and the program is not on a disc.
    bool permitwrite() const;
    // The key of the listing databases.
    const string_t& getdbkey() const { return dbkey; }

    // The flag word.
    xword_t getflags() const { return flags.echo(); }
    bool getflags(xword_t mask) const { return (flags.echo() & mask) != 0; }
    void setflags(xword_t mask, bool on);
    void setflagonoff(xword_t on, xword_t off);

    // The site's files, from the depot the flag selects: false the site
    // archive, true the second depot, which the engine never opens (every
    // operation on it passes on the depot's error for an archive not open).
    // Each call holds the depot's mutex; one it cannot have raises
    // 0x80000005.
    xword_t slotcount(bool alt, const pospos_t& node);
    // Empty for a slot without a file.
    string_t slotlabel(bool alt, const pospos_t& node, xword_t slot);
    // Nil for a folder that is not in the archive.
    pospos_t mappath(bool alt, const path_t& folder);
    // The node position is nil when the file is not in the folder.
    brm::archnodesl_t mapresource(bool alt, const path_t& folder, const string_t& name);
    // A file's stored segments in turn: the position of the first, nil for
    // a file without any; movenext moves the position on, to nil after the
    // last.
    pospos_t movefirst(bool alt, const brm::archnodesl_t& file, brm::ucard_t& key, brm::buffer_t& bytes);
    void movenext(bool alt, const brm::archnodesl_t& file, pospos_t& at, brm::ucard_t& key, brm::buffer_t& bytes);

    // Local calling areas: the exchange of the number's first six
    // characters (NPA, NXX) in the zone archive "canada.zdb" on the base
    // pair, its calling area and its information text. True when the zone
    // is open; the record is filled in every case. The zone stays open
    // until shut-down or a lookup on another base pair.
    bool getlcadata(const brm::strstr_t& base, const string_t& number, lcadata_t& data);

    // Key searches; each runs in the dataset's lock on its cached table.
    bool keycount(const dsetname_t& dset, xword_t& count);
    pospos_t keymin(const dsetname_t& dset, union_t& key);
    pospos_t keysucc(const dsetname_t& dset, const rvalue_t& key, union_t& next);
    pospos_t searchmin(const dsetname_t& dset, const rvalue_t& key, union_t& found);
    // At most count values (0xFFFFFFFF: all); false for 0 or none.
    bool dnldata(const dsetname_t& dset, const rvalue_t& key, xword_t count, brm::variant_t& values);
    // The first value under ikey in the index set. When the index table was
    // read and holds no ikey, the dangling ikey is pruned from the values of
    // key in the data set (with write permission only).
    bool findindex(const dsetname_t& data, const rvalue_t& key, const dsetname_t& index, const rvalue_t& ikey,
                   union_t& value);
    // The modification date of the family's file, else now.
    brm::date_t getlistingdate(const listid_t& listid);
    static string_t getversion();

    // ---- Exclusion lists and their synchronisation (dbadbs.exl.cpp).
    // Roles of the synchronising user.
    static constexpr xword_t role_member = 0;
    static constexpr xword_t role_grpadmin = 1;
    static constexpr xword_t role_sysadmin = 256;
    // Longest group, list or user name (one path component each; a user's
    // upload file adds ".dat").
    static constexpr xword_t maxnamelen = 128;
    // A collection stops once this many elements were taken.
    static constexpr xword_t collectmax = 1000;

    // Each flag asks for a lookup in its list and takes the answer; false
    // when a requested lookup could not be made (an empty or bad group
    // with do-not-call asked for).
    bool status(const brm::strstr_t& grouplist, const rvalue_t& key, bool& nis, bool& dnc);
    // One phase (the strid's id) of the user's synchronisation of the list
    // (the strid's name) in the group: (user name, group).
    bool synch(xword_t role, const brm::strstr_t& usergroup, const brm::strid_t& listphase, brm::variant_t& nis,
               brm::variant_t& dnc);

protected:
    // The lookup alone: 1 found, 0 the table read and ikey absent, -1 the
    // lock or the table not had.
    int findindex(const dsetname_t& index, const rvalue_t& ikey, union_t& value);
    void updateindex(const dsetname_t& data, const rvalue_t& key, const rvalue_t& ikey);
    bool setdbpaths(const brm::config_t& cfg);
    bool setdiscpaths();
    // Runs op on the dataset's table inside its lock; false when the lock
    // or the table could not be had.
    template <class F>
    bool ondataset(const dsetname_t& dset, F op);

    // The site archive: item "file" of entry "site" in the depot folder
    // (the base folder on a disc, else the home folder), read-only, archive
    // "documents". The folders are set first. The advert depot, item "file"
    // of entry "advert" in the same folder, is opened the same way when it
    // is there; the answer is the site archive's alone.
    bool opendepots(const brm::config_t& cfg);
    bool opendepot(bool alt, const path_t& folder, const string_t& name);
    void closedepots();
    path_t getdepotpath() const;
    // The selected depot with its mutex held, and its archive id.
    brm::depot_t& lockdepot(bool alt, xword_t& archid);
    void unlockdepot(bool alt);
    // Runs op (depot, archive id) on the selected depot under its mutex,
    // which is released also when op raises.
    template <class F>
    auto ondepot(bool alt, F op);

    // The zone archive's folder: the base folder on a disc, else the home
    // folder.
    path_t getzonepath() const;
    bool lockzone();
    bool unlockzone();

    // ---- Exclusion lists (dbadbs.exl.cpp).
    // One path component: not empty, at most maxnamelen characters, not
    // "." or "..", without a separator or NUL.
    static bool isnamepart(const string_t& name);
    static bool isnormuser(xword_t role);
    static bool isgrpadmin(xword_t role);
    static bool issysadmin(xword_t role);
    bool getnispath(path_t& folder);
    // False for a group or list name that is not one path component.
    bool getdncpath(const string_t& group, const string_t& list, path_t& folder);
    // The phases of a role; the list name is never empty here.
    bool synchuser(const brm::strstr_t& usergroup, const string_t& list, brm::variant_t& nis, brm::variant_t& dnc);
    bool synchga0(const brm::strstr_t& usergroup, const string_t& list, brm::variant_t& nis, brm::variant_t& dnc);
    bool synchga1(const brm::strstr_t& usergroup, const string_t& list, brm::variant_t& nis, brm::variant_t& dnc);
    bool synchsa0(const brm::strstr_t& usergroup, const string_t& list, brm::variant_t& nis, brm::variant_t& dnc);
    bool synchsa1(const brm::strstr_t& usergroup, const string_t& list, brm::variant_t& nis, brm::variant_t& dnc);
    bool inspectbasket(const file_t& file, const brm::strstr_t& names, const rvalue_t& key, bool& found);
    // An odd element count is false with nothing changed; a change that
    // fails part way is dropped, the list staying as it was.
    bool updatebasket(const file_t& file, const brm::strstr_t& names, const brm::variant_t& pairs, bool replace);
    static bool loaddata(const file_t& file, brm::variant_t& list);
    static bool savedata(const file_t& file, const brm::variant_t& list);
    // The pending file when it reads; else the uploads, up to collectmax
    // elements (the last file whole), written as the pending file. Only
    // the uploads taken are deleted; one that does not read is kept.
    static bool makedata(const file_t& pending, const path_t& uploads, brm::variant_t& list);

private:
    // The folders' answer on one workspace's files.
    struct wksfiles_s {
        // The file to open; the zipped one when it must be unzipped first.
        file_t file;
        // The local copy the zipped file is unzipped into.
        file_t copy;
        bool zipped = false;
        // The file's canonical full name, which its cache keys begin with.
        string_t key;
        // When the folders were asked (UTC).
        brm::date_t checked;
    };
    // A workspace name as the texts it is joined from, read where they lie,
    // so that a search finds its workspace's record without building the
    // name.
    struct nameparts_s {
        static constexpr size_t count = 5;
        explicit nameparts_s(const listid_t& listid);
        brm::strhdl_t parts[count];
        // Characters of each part.
        xword_t lengths[count];
    };
    // Names and their parts hash and compare alike, character code by code.
    struct namehash_s {
        using is_transparent = void;
        size_t operator()(const string_t& s) const;
        size_t operator()(const nameparts_s& n) const;
    };
    struct nameeq_s {
        using is_transparent = void;
        bool operator()(const string_t& a, const string_t& b) const { return a.comparewith(b).eq(); }
        bool operator()(const nameparts_s& a, const string_t& b) const;
        bool operator()(const string_t& a, const nameparts_s& b) const { return (*this)(b, a); }
    };

    // What the engine keeps of one workspace, by its name, for the life of
    // the engine (forgetting empties it).
    struct wksstate_s {
        wksstate_s(const string_t& name, size_t hash) : lock(name, brm::guard_t(false)), hash(hash) {}
        // The guard of the workspace's critical section (the named guard
        // a csect_t of the name takes), bound once.
        brm::nguard_t lock;
        // Of the name, by namehash_s.
        const size_t hash;
        // Under filesmutex: the folders' answer, when one is kept.
        bool known = false;
        wksfiles_s files;
        // Under lock: the tables the cache gave, kept while the folders'
        // answer they came from (asked at tablesat) is younger than
        // filecheckms.
        struct tableref_s {
            string_t dbase;
            string_t table;
            table_p handle;
        };
        std::vector<tableref_s> tables;
        brm::date_t tablesat;
    };
    // The records found without a lock: open addressing by the name's
    // hash, a slot written once (under filesmutex) and never emptied.
    static constexpr size_t fastslots = 512;
    using fastslot_t = std::atomic<wksstate_s*>;

    // The record of the named workspace, made on first use; null for a
    // name that is not one path component.
    wksstate_s* getwksstate(const string_t& name);
    // The same for the family's workspace, found without building its name
    // or taking a lock once its record is made.
    wksstate_s* getwksstate(const listid_t& listid);
    // The files of the workspace, from the kept answer while it is younger
    // than filecheckms, else from the folders; with unzip, a zipped file is
    // unzipped first.
    bool getwksfiles(bool unzip, wksstate_s& ws, wksfiles_s& files);
    bool getwksfiles(bool unzip, const string_t& name, wksfiles_s& files);
    bool askfolders(const string_t& name, wksfiles_s& files) const;
    void keepfiles(wksstate_s& ws, const wksfiles_s* files);
    void forgetfiles();
    bool getdtable(bool dups, const string_t& name, const dsetname_t& dset, table_p& table);
    // The dataset's table, kept with the workspace; its lock is held.
    bool getdtable(wksstate_s& ws, const dsetname_t& dset, table_p& table);
    // The workspace's database, made (created) or opened, set to close
    // automatically.
    bool makeoropen(bool created, const string_t& dbname, brm::workspace_p& ws, bool writable, brm::dbase_p& db);
    // Unzips the zipped file into a fresh file beside the copy, then puts
    // it in the copy's place.
    static bool unzipcopy(const file_t& zipped, const file_t& copy);
    // Exclusion lists: the files of a kind of list in its folder.
    struct listkind_s {
        const char* list;
        const char* dbase;
        const char* table;
        const char* pending;
        file_t file(const path_t& folder) const;
        brm::strstr_t names() const;
    };
    static const listkind_s dnckind;
    static const listkind_s niskind;
    // The section of a list file; the steps of a phase.
    static string_t listsection(const file_t& file, const brm::strstr_t& names);
    // The user, group and list names of a phase 0 are good, and the folders
    // they name.
    bool phase0folders(const brm::strstr_t& usergroup, const string_t& list, path_t& nisfolder, path_t& dncfolder);
    // The list stored as the user's upload, emptied; cut to one element
    // when it could not be stored. Always true: the phase goes on.
    static bool upload(const path_t& folder, const string_t& user, brm::variant_t& list);
    // Replaces the list by the given one, which then becomes the pending
    // list (one element when it cannot be had).
    bool collect(const path_t& folder, const listkind_s& kind, brm::variant_t& list);
    static bool dropdata(const path_t& folder, const listkind_s& kind);

    brm::map_t cachemap;
    brm::mutex_t cachemutex;
    // The workspaces' records, by name, under filesmutex; never copied.
    std::unordered_map<string_t, std::unique_ptr<wksstate_s>, namehash_s, nameeq_s> wksstates;
    std::unique_ptr<fastslot_t[]> fastwks = std::make_unique<fastslot_t[]>(fastslots);
    brm::mutex_t filesmutex;
    // Each depot is used only under its own mutex.
    brm::mutex_t altmutex;
    brm::mutex_t sitemutex;
    brm::mutex_t zonemutex;
    brm::atomval_t flags;
    xword_t siteid = 0;
    brm::depot_t sitedepot;
    brm::depot_t altdepot;
    // The files found in each depot (0 the site's, 1 the adverts'), by
    // folder and name, each map used under its depot's mutex and shared by
    // the copies as the depots are. The depots are read-only while open: a
    // file found once is found there again until one is opened or closed,
    // which empties its map.
    struct sitefiles_s {
        std::unordered_map<std::string, brm::archnodesl_t> found[2];
    };
    std::shared_ptr<sitefiles_s> sitefiles = std::make_shared<sitefiles_s>();
    xword_t altid = 0;
    path_t srcpath;
    path_t locpath;
    path_t dbapath;
    path_t dbxpath;
    string_t dbkey;
    // The zone archive's password (item "zonekey" of entry "path").
    string_t zonekey;
    brm::npazone_t zone;
};

} // namespace dirdb
