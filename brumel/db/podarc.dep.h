// podarc.dep: depot_t, one database file kept as a store of folders and
// files. The file is a workspace; database 10 "ARCHDIR" holds the directory
// table that names the archives; each archive is a tree of named nodes
// (podarc.h) in a database of its own, and the slots of a node name the
// stored files, each a blob (podrcs.blob.h) in the archive's database
// labelled with the file's name.
//
// | item               | where                  | content                               |
// |--------------------|------------------------|---------------------------------------|
// | directory database | id 10, "ARCHDIR"       | the table "ARCHDIR"                   |
// | directory table    | "ARCHDIR" in 10        | key the archive's name (string_t),    |
// |                    |                        | data its database id (xword_t); no    |
// |                    |                        | fixed key or data type                |
// | archive database   | the id the workspace   | the archive's graph, named like it,   |
// |                    | gives it, named like   | and one blob table per stored file    |
// |                    | the archive            |                                       |
// | archive id         |                        | the id of the archive's database      |
// | slot item          | a slot of a node       | oid_t: 449 (or a type derived from    |
// |                    |                        | blob_t) and the blob table's name     |
// | blob table         | archive database       | "tmp$" and a 17-digit stamp; its      |
// |                    |                        | label is the file's name              |
//
// Records: databases, the directory and imported blobs are created with
// rank 107 (extra 100), 38 buffers (extra 30), ascending unique keys and
// the workspace's share mode; everything is opened with 10 buffers.
//
// Names read from the file become disk names only when they are one
// component (not empty, "." or "..", no "/" and no NUL), and disk names
// become node names under the same rule. Export opens every folder
// relative to its parent and creates every file relative to its folder
// without following links; import passes links over. A file counts as
// copied only when all its bytes moved.
#pragma once

#include "brumel/db/podarc.h"
#include "brumel/db/podrcs.blob.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace brm {

class depot_t : public ordered_t<depot_t> {
public:
    BRM_SELFDESC(tid_depot, virtual)

    static constexpr xword_t cachelimit = 500;
    static constexpr xword_t extrarank = 100;
    static constexpr xword_t extrabufs = 30;
    static constexpr xword_t openbufs = 10;

    static const depot_t& sample();

    depot_t() = default;
    depot_t(const depot_t& o) = default;
    depot_t& operator=(const depot_t& o) = default;
    // Closes an open depot first.
    virtual ~depot_t();

    // The same object, else by workspace handle.
    bias_t comparewith(const depot_t& o) const;

    // The file. passphrase keys every database of it.
    bool open(bool writable, xword_t share, const path_t& folder, const string_t& name, const string_t& passphrase);
    // created: the file held no depot and one was made in it.
    bool createopen(bool writable, xword_t share, const path_t& folder, const string_t& name,
                    const string_t& passphrase, bool& created);
    // Commits the directory when writable; true when not open.
    bool close();
    // Closes without committing and deletes the file.
    bool closetrash();
    // Empties the file; the depot is closed afterwards.
    bool clean();
    bool isopened() const { return m_dir.isopened(); }
    // 0x80000015 when closed / 0x80000001 when open.
    void chkisopened() const;
    void chknotopened() const;

    // Archives. A name is checked against the directory before anything
    // is made; a later failure purges the new database again.
    bool createarch(const string_t& name, const wattlecinfo_t& ci, xword_t& id);
    bool maketemparch(const wattlecinfo_t& ci, xword_t& id);
    bool openarch(const string_t& name, const wattleoinfo_t& oi, xword_t& id);
    // The id keeps naming the closed archive until shutdown.
    void closearch(xword_t id);
    // The archive's database goes with it, stored files and all.
    bool purgearch(xword_t id);
    // False, changing nothing, when another archive has the name.
    bool renamearch(xword_t id, const string_t& name);
    // "$$$" and a stamp ("$xxx" appended while taken); "arch" and a stamp
    // when closed.
    string_t gettempname();
    string_t getarchname(xword_t id) { return getharch(id).getname(); }

    // Stored files.
    bool findslot(const archnodesl_t& start, const string_t& label, archnodesl_t& out);
    bool findnode(const archnodesl_t& start, const string_t& label, archnodesl_t& out);
    // The file of that label in the folder the path names from the root.
    bool maplabel(xword_t id, const path_t& folder, const string_t& label, archnodesl_t& out);
    bool locate(xword_t id, const path_t& folder, const string_t& label, blob_p& out);
    // The opened blob of a slot; only blob_t and its registered descendants
    // are made.
    bool fetch(const archnodesl_t& at, blob_p& out);
    bool create(const archnodesl_t& at, const string_t& label, const tablecinfo_t& ci, blob_p& io);
    bool maketemp(const archnodesl_t& at, const tablecinfo_t& ci, blob_p& io);
    bool purge(const archnodesl_t& at);

    // Whole folder trees: the number of files not copied (0: all of them).
    xword_t importpath(const archnodesl_t& start, const path_t& folder, xword_t segsize, xword_t count);
    xword_t exportpath(const archnodesl_t& start, const path_t& folder, bool reverse);

    // Forwarded to the archive of an id (0x80000053, stem adttpl, when the
    // id is not in the map of open archives).
    bool isopened(xword_t id) { return getharch(id).isopened(); }
    void chkisopened(xword_t id) { getharch(id).chkisopened(); }
    void chknotopened(xword_t id) { getharch(id).chknotopened(); }
    pospos_t getroot(xword_t id) { return getharch(id).getroot(); }
    bool isempty(xword_t id) { return getharch(id).isempty(); }
    bool isleaf(xword_t id, const pospos_t& node) { return getharch(id).isleaf(node); }
    bool isroot(xword_t id, const pospos_t& node) { return getharch(id).isroot(node); }
    pospos_t up(xword_t id, const pospos_t& node) { return getharch(id).up(node); }
    pospos_t down(xword_t id, const pospos_t& node) { return getharch(id).down(node); }
    pospos_t downl(xword_t id, const pospos_t& node) { return getharch(id).downl(node); }
    pospos_t next(xword_t id, const pospos_t& node) { return getharch(id).next(node); }
    pospos_t prev(xword_t id, const pospos_t& node) { return getharch(id).prev(node); }
    pospos_t first(xword_t id, const pospos_t& node) { return getharch(id).first(node); }
    pospos_t last(xword_t id, const pospos_t& node) { return getharch(id).last(node); }
    xword_t getdbaseid(xword_t id) { return getharch(id).getdbaseid(); }
    oid_t getoid(xword_t id) { return getharch(id).getoid(); }
    wattleinfo_t getinfo(xword_t id) { return getharch(id).getinfo(); }
    xword_t getnslots(xword_t id, const pospos_t& node) { return getharch(id).getnslots(node); }
    string_t getnodename(xword_t id, const pospos_t& node) { return getharch(id).getnodename(node); }
    bool setnodename(xword_t id, const pospos_t& node, const string_t& name)
    {
        return getparch(id).setnodename(node, name);
    }
    xword_t insertslots(xword_t id, const pospos_t& node, xword_t n) { return getparch(id).insertslots(node, n); }
    bool removeslots(xword_t id, const pospos_t& node, xword_t first, xword_t n)
    {
        return getparch(id).removeslots(node, first, n);
    }
    bool commitupdates(xword_t id) { return getparch(id).commitupdates(); }
    bool beginupdates(xword_t id) { return getparch(id).beginupdates(); }
    bool cancelupdates(xword_t id) { return getparch(id).cancelupdates(); }
    pospos_t pickfirst(xword_t id) { return getharch(id).pickfirst(); }
    pospos_t pickafter(xword_t id, const pospos_t& node) { return getharch(id).pickafter(node); }
    pospos_t makeroot(xword_t id, xword_t n) { return getparch(id).makeroot(n); }
    pospos_t makeroot(xword_t id, const string_t& name) { return getparch(id).makeroot(name); }
    pospos_t makeroot(xword_t id, const rvalue_t& value, xword_t slot) { return getparch(id).makeroot(value, slot); }
    pospos_t addup(xword_t id, const pospos_t& anchor, xword_t n) { return getparch(id).addup(anchor, n); }
    pospos_t addnext(xword_t id, const pospos_t& anchor, xword_t n) { return getparch(id).addnext(anchor, n); }
    pospos_t addprev(xword_t id, const pospos_t& anchor, xword_t n) { return getparch(id).addprev(anchor, n); }
    pospos_t adddown(xword_t id, const pospos_t& anchor, xword_t n) { return getparch(id).adddown(anchor, n); }
    pospos_t adddownl(xword_t id, const pospos_t& anchor, xword_t n) { return getparch(id).adddownl(anchor, n); }
    path_t mapnode(xword_t id, const pospos_t& node, const pospos_t& upto) { return getharch(id).mapnode(node, upto); }
    path_t mapnode(xword_t id, const pospos_t& node) { return getharch(id).mapnode(node); }
    pospos_t mappath(xword_t id, const path_t& path, const pospos_t& start) { return getharch(id).mappath(path, start); }
    pospos_t mappath(xword_t id, const path_t& path) { return getharch(id).mappath(path); }
    pospos_t createpath(xword_t id, const path_t& path, const pospos_t& start)
    {
        return getparch(id).createpath(path, start);
    }
    pospos_t createpath(xword_t id, const path_t& path) { return getparch(id).createpath(path); }
    bool remove(xword_t id, pospos_t& node) { return getparch(id).remove(node); }
    void prune(xword_t id, const pospos_t& node) { getparch(id).prune(node); }
    void isolate(xword_t id, const pospos_t& node) { getparch(id).isolate(node); }
    bool removeall(xword_t id) { return getparch(id).removeall(); }
    queue_t bfstart(xword_t id, const pospos_t& start) { return getharch(id).bfstart(start); }
    pospos_t bfnext(xword_t id, queue_t& queue, xword_t& level, xword_t limit)
    {
        return getharch(id).bfnext(queue, level, limit);
    }
    pospos_t bfnext(xword_t id, queue_t& queue, xword_t limit) { return getharch(id).bfnext(queue, limit); }
    stack_t dfstart(xword_t id, const pospos_t& start) { return getharch(id).dfstart(start); }
    pospos_t dfnext(xword_t id, stack_t& stack, xword_t& level, xword_t limit)
    {
        return getharch(id).dfnext(stack, level, limit);
    }
    pospos_t dfnext(xword_t id, stack_t& stack, xword_t limit) { return getharch(id).dfnext(stack, limit); }
    xword_t countleaves(xword_t id) { return getharch(id).countleaves(); }
    xword_t countleaves(xword_t id, const pospos_t& node) { return getharch(id).countleaves(node); }
    xword_t countdown(xword_t id, const pospos_t& node, xword_t limit) { return getharch(id).countdown(node, limit); }
    xword_t countlevel(xword_t id, const pospos_t& node) { return getharch(id).countlevel(node); }
    xword_t countup(xword_t id, const pospos_t& node, xword_t n) { return getharch(id).countup(node, n); }
    xword_t getdepth(xword_t id) { return getharch(id).getdepth(); }
    xword_t getdepth(xword_t id, const pospos_t& node) { return getharch(id).getdepth(node); }
    bool isodd(xword_t id) { return getharch(id).isodd(); }
    bool isdown(xword_t id, const pospos_t& node) { return getharch(id).isdown(node); }
    bool islast(xword_t id, const pospos_t& node) { return getharch(id).islast(node); }
    bool isintern(xword_t id, const pospos_t& node) { return getharch(id).isintern(node); }
    bool hassiblings(xword_t id, const pospos_t& a, const pospos_t& b) { return getharch(id).hassiblings(a, b); }
    void chkisempty(xword_t id) { getharch(id).chkisempty(); }
    void chknotempty(xword_t id) { getharch(id).chknotempty(); }
    void chkisleaf(xword_t id, const pospos_t& node) { getharch(id).chkisleaf(node); }
    void chkisroot(xword_t id, const pospos_t& node) { getharch(id).chkisroot(node); }
    void chkisdown(xword_t id, const pospos_t& node) { getharch(id).chkisdown(node); }
    void chkislast(xword_t id, const pospos_t& node) { getharch(id).chkislast(node); }
    void chkisnotleaf(xword_t id, const pospos_t& node) { getharch(id).chkisnotleaf(node); }
    void chkisnotroot(xword_t id, const pospos_t& node) { getharch(id).chkisnotroot(node); }
    void chkhassiblings(xword_t id, const pospos_t& a, const pospos_t& b) { getharch(id).chkhassiblings(a, b); }
    pospos_t down(xword_t id) { return getharch(id).down(); }
    pospos_t downl(xword_t id) { return getharch(id).downl(); }
    void setfwd(xword_t id, const pospos_t& node) { getparch(id).setfwd(node); }
    void setbwd(xword_t id, const pospos_t& node) { getparch(id).setbwd(node); }
    void setfirst(xword_t id, const pospos_t& node) { getparch(id).setfirst(node); }
    void setlast(xword_t id, const pospos_t& node) { getparch(id).setlast(node); }
    void setnext(xword_t id, const pospos_t& node, const pospos_t& anchor) { getparch(id).setnext(node, anchor); }
    void setprev(xword_t id, const pospos_t& node, const pospos_t& anchor) { getparch(id).setprev(node, anchor); }

    // Forwarded to the archive's graph.
    bool isallocd(xword_t id, const pospos_t& node) { return getharch(id).isallocd(node); }
    bool isunallocd(xword_t id, const pospos_t& node) { return getharch(id).isunallocd(node); }
    void chkisallocd(xword_t id, const pospos_t& node) { getharch(id).chkisallocd(node); }
    xword_t ntotalnodes(xword_t id) { return getharch(id).ntotalnodes(); }
    xword_t nloosenodes(xword_t id) { return getharch(id).nloosenodes(); }
    xword_t nlinkdnodes(xword_t id) { return getharch(id).nlinkdnodes(); }
    xword_t navailnodes(xword_t id) { return getharch(id).navailnodes(); }
    xword_t nallocdnodes(xword_t id) { return getharch(id).nallocdnodes(); }
    xword_t getrank(xword_t id) { return getharch(id).getrank(); }
    xword_t getbufct(xword_t id) { return getharch(id).getbufct(); }
    xword_t getverct(xword_t id) { return getharch(id).getverct(); }
    xword_t getverno(xword_t id) { return getharch(id).getverno(); }
    xword_t getverno(xword_t id, xword_t verid) { return getharch(id).getverno(verid); }
    xword_t getverid(xword_t id) { return getharch(id).getverid(); }
    xword_t getverid(xword_t id, xword_t n) { return getharch(id).getverid(n); }
    typeid_t getpagetid(xword_t id) { return getharch(id).getpagetid(); }
    bool getautoclose(xword_t id) { return getharch(id).getautoclose(); }
    bool getautopurge(xword_t id) { return getharch(id).getautopurge(); }
    union_t getuserdata(xword_t id) { return getharch(id).getuserdata(); }
    void setuserdata(xword_t id, const union_t& u) { getparch(id).setuserdata(u); }
    pospos_t getnodebyid(xword_t id, xword_t nodeid) { return getharch(id).getnodebyid(nodeid); }
    xword_t getidofnode(xword_t id, const pospos_t& node) { return getharch(id).getidofnode(node); }
    bool setcapacity(xword_t id, xword_t n, bool compact) { return getparch(id).setcapacity(n, compact); }
    xword_t createversion(xword_t id, xword_t n) { return getparch(id).createversion(n); }
    bool deleteversion(xword_t id, xword_t n) { return getparch(id).deleteversion(n); }
    bool selectversion(xword_t id, xword_t n) { return getparch(id).selectversion(n); }

protected:
    // The directory's open record, and the create record of every table
    // and database the depot makes.
    tableoinfo_t diroinfo(xword_t dbaseid, bool writable) const;
    tablecinfo_t makecinfo() const;
    // The archive of an id, for changing or for reading; nil raises
    // 0x80000053 (stem adttpl).
    archive_t& getparch(xword_t id);
    archive_t& getharch(xword_t id) { return getparch(id); }
    // Nil when the id is not in the map.
    archive_p getarchive(xword_t id) const;
    bool fetchcached(const archnodesl_t& at, const oid_t& oid, blob_p& out);
    void encache(const blob_p& blob);
    void decache(const blob_p& blob);
    xword_t getcachecount() const { return xword_t(m_cache.size()); }
    // Closes the directory and lets go of every archive and blob.
    void shutdown();
    // The target of an export: its folder, opened when first needed.
    struct target_t;
    // The files of one node into the folder a chain of components leads to
    // below the target: the number of files not written.
    xword_t exportfiles(archive_t& arch, const archnodesl_t& at, target_t& target,
                        const std::vector<std::string>& chain, bool reverse);
    // The files of one open folder into new slots of one node: the number
    // of files not stored.
    xword_t importfiles(const token_t& folder, archive_t& arch, const archnodesl_t& at, xword_t segsize,
                        xword_t count);

private:
    using blobkey_t = std::pair<xword_t, oid_t>;
    bool prepare(const path_t& folder, const string_t& name, const string_t& passphrase, bool writable,
                 xword_t share);
    bool opendir(bool writable);

    table_t m_dir;
    dbase_p m_dirdb;
    std::map<blobkey_t, blob_p> m_cache;
    std::map<xword_t, archive_p> m_arcs;
    workspace_p m_ws;
    bool m_writable = false;
    xword_t m_share = 0;
};

} // namespace brm
