// podtbl: table_t, a persistent B-tree of keys and data values kept in a
// database. Its vector base is the version table: element n is the
// directory (tbldir_t) of version number n. The stored forms of its header
// and version table are in podtbl.hdr.h; its nodes in podtbn.h; its node
// cache in podtbc.h.
//
// Attribute bits (the low 24 bits of the stored attributes):
//
// | bit | meaning                                                        |
// |-----|----------------------------------------------------------------|
// | 1   | duplicate keys, a new value before the existing ones            |
// | 2   | duplicate keys, a new value after them (only when bit 1 is off) |
// | 4   | keys ascending; off: descending                                 |
// | 8   | autoclose: destroying the open table closes it, closing commits |
// | 16  | autopurge: destroying the table purges it (autoclose reads off) |
//
// A table is registered in its database's own table (the catalogue) under
// its object id (its class's type id and its name) with the spot of its
// header cell, in the database version whose id is its registration
// version. One thread uses a table, its database and their workspace at a
// time.
#pragma once

#include "brumel/containers/adtoid.h"
#include "brumel/io/adtpth.h"
#include "brumel/db/podcat.h"
#include "brumel/db/podtbc.h"
#include "brumel/db/podtbl.hdr.h"

namespace brm {

class table_t : public vector_t, public ordered_t<table_t> {
public:
    BRM_SELFDESC(tid_table, override)

    static constexpr xword_t at_dups1 = 1;
    static constexpr xword_t at_dups2 = 2;
    static constexpr xword_t at_incr = 4;
    static constexpr xword_t at_autoclose = 8;
    static constexpr xword_t at_autopurge = 16;
    // Node assignments one step of a key operation may make.
    static constexpr xword_t stepassigns = 8;
    static constexpr xword_t noversion = 0xFFFFFFFFu;
    static constexpr ucard_t nilspot = ~ucard_t(0);
    // The memory a table's node cache may take unless told otherwise: a
    // table of a million short entries stays in memory on a desktop.
    static constexpr ucard_t defaultcachebytes = ucard_t(32) << 20;

    // A closed default table, built on first use.
    static const table_t& sample();

    table_t();
    explicit table_t(const string_t& name);
    table_t(const string_t& name, const dbase_p& db);
    // In a new database of its own over a new workspace file (not opened).
    table_t(const string_t& name, const path_t& folder, const string_t& wsname, const string_t& dbname,
            const string_t& passphrase);
    table_t(const table_t& o);
    table_t(const table_t& o, bool autoclose, bool autopurge);
    // An open table is written back (without commit) first.
    table_t& operator=(const table_t& o);
    // Purges with autopurge, closes with autoclose, else writes nothing.
    ~table_t() override;
    void detach();

    // Tables without a database first, then by database, then object id.
    bias_t comparewith(const table_t& o) const;
    static constexpr bool serializable() { return false; }

    // What the class may change.
    virtual bool haslivedb() const;
    virtual const dbase_t& getdbsref() const;
    virtual dbase_t& getdbs();
    virtual void close();
    virtual void purge();
    virtual bool findspot(const tableoinfo_t& oi, ucard_t& spot);
    virtual bool docommit();
    virtual void deregist();
    virtual void regist(const ucard_t& spot);
    virtual bool reregist(const string_t& name);
    virtual bool packextra(packetbuf_t& pb, bool append) const;
    virtual bool unpackextra(const packetbuf_t& pb, xword_t& pos);

    // The database and the table's identity.
    const dbase_p& getdbase() const { return m_dbase; }
    // 0x80000001 while open.
    void setdbase(const dbase_p& db);
    const string_t& getname() const { return m_name; }
    oid_t getoid() const;
    bool hasbadname() const { return m_name.isempty(); }
    xword_t getdbaseid() const;
    const ucard_t& gettablespot() const { return m_tablespot; }
    const union_t& getuserdata() const { return m_userdata; }
    void setuserdata(const union_t& u) { m_userdata = u; }

    // Header values.
    xword_t getrank() const { return m_rank; }
    xword_t getbufct() const { return m_bufct; }
    // The node cache's memory budget, taken at the next create or open;
    // 0 keeps it to the header's buffer count.
    ucard_t getcachebytes() const { return m_cachebytes; }
    void setcachebytes(ucard_t bytes) { m_cachebytes = bytes; }
    xword_t getattribute() const { return m_attr; }
    void setattribute(xword_t attr) { m_attr = attr & tblhdr_t::attrmask; }
    typeid_t getnodetid() const { return m_nodetid; }
    typeid_t getkeytid() const { return m_keytid; }
    typeid_t getdatatid() const { return m_datatid; }
    bool isopened() const { return m_open; }
    seqorder_t getseqorder() const;
    srtorder_t getsortorder() const;
    bool hasdups() const { return getseqorder() != 0; }
    bool isincr() const { return getsortorder() == so_ascending; }
    bool isdecr() const { return !isincr(); }
    bool getautoclose() const { return (m_attr & (at_autoclose | at_autopurge)) == at_autoclose; }
    bool getautopurge() const { return (m_attr & at_autopurge) != 0; }
    void setautoclose(bool on);
    void setautopurge(bool on);

    // The current version's statistics (an empty directory's when closed).
    tableinfo_t getinfo() const;
    xword_t getkeycount() const { return getinfo().getkeycount(); }

    // The current directory's items, after chkisopened.
    bool hasdls(xword_t i) const;
    union_t getdlsitem(xword_t i) const;
    bool getdlsvalue(xword_t i, const lvalue_t& target) const;
    void setdlsitem(xword_t i, const union_t& u);
    void setdlsvalue(xword_t i, const rvalue_t& v);

    // Validation of the records: a create record with sort order 0, an
    // extra rank or buffer count past the bounds, or a node type that is
    // not the table node's kind; an open record is always good.
    static bool isbadci(const tablecinfo_t& ci);
    static bool isbadoi(const tableoinfo_t&) { return false; }

    // Life cycle.
    bool createtable(const tablecinfo_t& ci, typeid_t keytid, typeid_t datatid);
    bool createtable(const tablecinfo_t& ci, const tablecinfo_t& dbci, typeid_t keytid, typeid_t datatid);
    bool opentable(const tableoinfo_t& oi);
    bool commitupdates();
    // Resets the object even when writing back fails; false then.
    bool closetable();
    bool purgetable();
    bool renametable(const string_t& name);
    string_t gettempname();
    // 0x80000015 when closed / 0x80000001 when open.
    void chkisopened() const;
    void chknotopened() const;
    // Writing back refused until reopened, after an error in the middle
    // of a change left the tree in memory unsound.
    bool isbroken() const { return m_broken; }

    // Versions: numbers 0 to verct - 1 in increasing order of version id;
    // an id is never reused in a table.
    xword_t getverct() const { return m_verct; }
    xword_t getverno() const { return isopened() ? m_verno : noversion; }
    xword_t getverno(xword_t id) const;
    xword_t getverid() const;
    xword_t getverid(xword_t n) const;
    xword_t getparent(xword_t n) const;
    xword_t getlastverid() const { return m_lastverid; }
    xword_t createversion(xword_t n);
    bool selectversion(xword_t n);
    bool deleteversion(xword_t n);
    bool beginupdates();
    bool cancelupdates();
    bool clonetable(table_t& source);
    bool clonecurrent(table_t& source);
    bool copytable(table_t& source, bool replace);
    bool copycurrent(table_t& source, bool replace);

    // key reads, walks and changes
    // Searches, walks and changes act on the current version. Cursors are
    // (leaf position, (entry, value index)), value index 0xFFFFFFFF on a
    // key without values; nothing updates a cursor when the table changes.
    // A closed table gives false or the nil cursor everywhere; a table
    // whose database cannot be written refuses every change.
    bool findkey(const rvalue_t& key);
    bool finddups(const rvalue_t& key, xword_t& count);
    // On success the cursor stands on the key's first or last value; else
    // it is left as it was.
    bool locate(const rvalue_t& key, bool first, pospos_t& cursor);
    pospos_t findfirst(const rvalue_t& key, union_t& data);
    pospos_t findlast(const rvalue_t& key, union_t& data);
    // The next or previous value of the same key only.
    pospos_t findnext(pospos_t& cursor, union_t& data);
    pospos_t findprev(pospos_t& cursor, union_t& data);
    // Bound searches answer by key value in either sort order: the smallest
    // key at or above key, the largest at or below it, the ranged forms
    // within lo and hi, and the keys strictly after or before key.
    pospos_t searchmin(const rvalue_t& key, union_t& found);
    pospos_t searchmax(const rvalue_t& key, union_t& found);
    pospos_t searchmin(const rvalue_t& lo, const rvalue_t& hi, union_t& found);
    pospos_t searchmax(const rvalue_t& lo, const rvalue_t& hi, union_t& found);
    pospos_t keysucc(const rvalue_t& key, union_t& found);
    pospos_t keypred(const rvalue_t& key, union_t& found);
    // Walks in storage order (first, last, next, prev) or in value order
    // (min, max, up, down): over keys, or over values with one stop for a
    // key without values.
    pospos_t keyfirst(union_t& key);
    pospos_t keylast(union_t& key);
    pospos_t keynext(pospos_t& cursor, union_t& key);
    pospos_t keyprev(pospos_t& cursor, union_t& key);
    pospos_t keymin(union_t& key);
    pospos_t keymax(union_t& key);
    pospos_t movefirst(union_t& key, union_t& data);
    pospos_t movelast(union_t& key, union_t& data);
    pospos_t movenext(pospos_t& cursor, union_t& key, union_t& data);
    pospos_t moveprev(pospos_t& cursor, union_t& key, union_t& data);
    pospos_t movemin(union_t& key, union_t& data);
    pospos_t movemax(union_t& key, union_t& data);
    pospos_t moveup(pospos_t& cursor, union_t& key, union_t& data);
    pospos_t movedown(pospos_t& cursor, union_t& key, union_t& data);
    // Through a cursor that no longer fits its leaf these raise as the
    // node does; findcursor answers the same question without raising.
    bool lkpkey(const pospos_t& cursor, union_t& key);
    bool lkpdata(const pospos_t& cursor, union_t& data);
    bool lookup(const pospos_t& cursor, union_t& key, union_t& data);
    bool findcursor(const pospos_t& cursor);

    // A key with one value, or one more value for a present key by the
    // duplicate order (overwrite: a table of unique keys replaces it).
    bool insert(const rvalue_t& key, const rvalue_t& data, bool overwrite);
    // A key without values; a present key keeps them unless purge.
    bool insertkey(const rvalue_t& key, bool purge);
    bool removekey(const rvalue_t& key);
    // The first or last value of a key; the key with its last value.
    bool removefirst(const rvalue_t& key);
    bool removelast(const rvalue_t& key);
    // The item the cursor names, the key's last value as keyopt says
    // (keyopt_t); the cursor is left nil in every case.
    bool removeat(pospos_t& cursor, xword_t keyopt);
    // The version table's own removal stays reachable.
    using vector_t::removeat;
    bool removeall();
    // All values of a key removed, the key kept; no rebalancing.
    bool prune(const rvalue_t& key);
    // All values of a key replaced by one.
    bool update(const rvalue_t& key, const rvalue_t& data);
    // The value a cursor names.
    bool replace(const pospos_t& cursor, const rvalue_t& data);

    // Bulk transfer through flat items: key, then data (empty for a key
    // without values). maximum counts items and is checked after whole
    // keys only.
    bool upload(variant_t& items, bool replace);
    bool upldata(const rvalue_t& key, variant_t& items, bool replace);
    bool dnldata(const rvalue_t& key, bool withkeys, xword_t maximum, variant_t& items);
    bool download(bool fromsmallest, xword_t maximum, variant_t& items);
    bool fetchfirst(bool forward, bool remove, xword_t maximum, variant_t& items);
    bool fetchnext(bool forward, bool remove, xword_t maximum, const rvalue_t& after, variant_t& items);

    // Everything: the limit of the bulk transfers.
    static constexpr xword_t allitems = 0xFFFFFFFFu;
    // A descent deeper than this is a damaged tree.
    static constexpr xword_t maxlevels = 64;
    // No rebalancing step involves more nodes.
    static constexpr xword_t maxgather = 4;

protected:
    // The memory of one walk: the separator whose right subtree the walk
    // entered last, and whether it has stepped only to child 0 since.
    struct searchctx_t {
        bool found = false;
        bool leftmost = false;
        xword_t depth = 0;
        pos_t pos;
        xword_t slot = 0;
    };
    // The nodes of one rebalancing step, left to right.
    struct gatherctx_t {
        bool insertion = false;
        xword_t count = 0;
        tblnode_t* nodes[maxgather] = {};
    };
    enum removemode_t : xword_t { rm_first = 1, rm_last = 2, rm_key = 3 };

    bool preinsert(pos_t& vnode);
    // One level of the insert walk from node: the child the key goes to,
    // split first when full; null when the split fails.
    tblnode_t* insertwalk(tblnode_t& node, const rvalue_t& key, searchctx_t& ctx);
    bool insertleaf(tblnode_t& leaf, const rvalue_t& key, const rvalue_t& data, searchctx_t& ctx, bool overwrite);
    bool insertleaf(tblnode_t& leaf, const rvalue_t& key, searchctx_t& ctx, bool purge);
    bool removeleaf(const rvalue_t& key, xword_t mode);
    pos_t removewalk(tblnode_t& node, const rvalue_t& key, searchctx_t& ctx);
    static void updatesctx(searchctx_t& ctx, const pos_t& vnode, xword_t i, const bias_t& bias);
    // The node at vnode, read when not cached (valid and clean then); an
    // unreadable node or a position outside the version is unreadable.
    tblnode_t& loadnode(const pos_t& vnode);
    tblnode_t& loadleaf(const pos_t& vnode);
    tblnode_t& loadchildof(const tblnode_t& node, const rvalue_t& key, bias_t& bias, xword_t& i);
    // The child of node key leads to, bias and i from node's search; a
    // node whose search fails is unreadable.
    pos_t childof(const tblnode_t& node, const rvalue_t& key, bias_t& bias, xword_t& i);
    bool gatherroot(gatherctx_t& step);
    // May move i one to the left, for scatter to use.
    bool gather(tblnode_t& parent, gatherctx_t& step, xword_t& i);
    bool scatterroot(gatherctx_t& step);
    xword_t assignbufs(gatherctx_t& step, bool leaf);
    void scatter(tblnode_t& parent, xword_t i, gatherctx_t& step);
    void scatterleaf(tblnode_t& parent, xword_t i, gatherctx_t& step);
    void scatternode(tblnode_t& parent, xword_t i, gatherctx_t& step);
    static pospos_t nilcursor() { return pospos_t(); }
    // A node that cannot be read, a link that leaves the version or a walk
    // longer than the tree can be: 0x80000005. A change that meets it
    // marks the table broken; a read leaves the table as it is.
    [[noreturn]] static void unreadable();

private:
    // A keyed look-up that findleaf may answer from a leaf's cell where
    // the file holds it in memory, without reading the leaf into the
    // cache: which of the key's values is asked for, where it goes, and,
    // once told, the key's place (nil when absent).
    struct leafpeek_s {
        bool first = true;
        union_t* value = nullptr;
        bool told = false;
        pospos_t found;
    };
    // The leaf where key is or belongs with bsearch's answer; null for a
    // closed table, an empty root or an empty key, and, with peek, when a
    // leaf not in the cache answered the look-up in place.
    tblnode_t* findleaf(const rvalue_t& key, bias_t& bias, xword_t& i, leafpeek_s* peek = nullptr);
    // Whether the cell of vnode, a node not in the cache, is a leaf that
    // answered peek's look-up of key where the file holds it.
    bool peekleaf(const pos_t& vnode, const rvalue_t& key, leafpeek_s& peek);
    pospos_t findedge(const rvalue_t& key, bool first, union_t& data);
    pospos_t searchnear(const rvalue_t& key, bool (*hit)(const bias_t&), bool up, union_t& found);
    // One key from entry i toward the chain's next leaf (right) or its
    // previous one; nil past the end.
    pospos_t stepleaf(const tblnode_t& leaf, xword_t i, bool right, union_t& found);
    const tblnode_t* cursorleaf(const pospos_t& cursor);
    pospos_t fetchstep(pospos_t& cursor, bool next, union_t& data);
    // The leftmost leaf when first, else the rightmost; null when empty.
    const tblnode_t* edgeleaf(bool first);
    template <class Step, class Edge>
    pospos_t walkchain(pospos_t& cursor, bool forward, Step step, Edge edge);
    // Whether a change may start: an open writable table and a key that
    // compares with the stored ones.
    bool canchange(const rvalue_t& key);
    // Runs a change; an error raised in its middle marks the table broken.
    template <class F>
    bool changing(F f);
    bool insertfrom(const rvalue_t& key, const rvalue_t* data, bool flag);
    bool placeleaf(tblnode_t& leaf, const rvalue_t& key, const rvalue_t* data, searchctx_t& ctx, bool flag);
    // The parent's entries fitted to the step's new node count.
    xword_t reshape(tblnode_t& parent, xword_t i, gatherctx_t& step, bool leaf);
    // The transfer loop of fetchfirst and fetchnext, from found on.
    bool fetchfrom(bool forward, bool remove, xword_t maximum, union_t& found, variant_t& items);

protected:
    // Versions and copies.
    xword_t allocversion(xword_t id, xword_t parent);
    tablecinfo_t getcreateinfo() const;
    bool copydata(table_t& source, bool replace);
    // The number of the version with that id, by bisection; noversion.
    xword_t findverno(xword_t id) const;
    // A name of the class tid not registered in the database: "tmp$" and a
    // time stamp, "$xxx" appended while taken; false without a live database.
    bool finduname(typeid_t tid, string_t& name);

    // Creating and opening.
    void initcheader(const tablecinfo_t& ci, typeid_t keytid, typeid_t datatid);
    bool createinodes();
    void abortcreate(bool registered);
    bool initoheader(const tableoinfo_t& oi);
    bool readheader(const ucard_t& spot);
    bool openinodes();
    bool readvtable();
    void abortopen() { resetstate(); }
    void prepcache();

    // Writing back.
    bool writeall(bool commit);
    // Writes the dirty nodes; keep leaves the cache's nodes in place.
    bool writedirty(bool keep = false);
    bool writemetadata();
    bool writevtable();
    bool writeinodes(xword_t n);
    bool writeheader();
    bool writenode(tblnode_t& node);
    bool readnode(tblnode_t& node);
    bool readinodes(xword_t n);
    pos_t allocvnode();
    void deallocvnode(const pos_t& vnode);
    void settablespot(const ucard_t& spot);
    void setcurdir();
    void resetstate();
    void closepurge();
    // Gives up a cell: freed now when fresh, else when the structures that
    // may name it have been written.
    void retire(const ucard_t& spot);

    // Stored forms.
    bool isbadhdr() const;
    static xword_t calchdrsize(xword_t format) { return tblhdr_t::calchdrsize(format); }
    bool packheader(packetbuf_t& pb) const;
    bool unpackheader(const packetbuf_t& pb);
    bool packvtable(packetbuf_t& pb) const;
    bool unpackvtable(const packetbuf_t& pb);

    // Steps of key operations.
    bool initassign() { return m_cache.initassign(stepassigns); }
    void unassign(const tblnode_t& node) { m_cache.unassign(node); }
    // Marks the table broken and raises 0x80000005.
    [[noreturn]] void bailout();
    void setbroken() { m_broken = true; }
    // The database accepts writes.
    bool iswritable() const;
    // The node object holding vnode for this step (the cache's assign
    // through the current directory).
    tblnode_t& assign(const pos_t& vnode, bool fresh);
    // Version tables or directories changed beyond what the counters show.
    void setmetadirty() { m_written.metadirty = true; }

    bool isroot(const pos_t& vnode) const { return vnode.getascard() == m_rootvnode; }
    bool isversion(xword_t n) const { return n < m_verct; }
    bool iscurrent(xword_t n) const { return n == m_verno; }
    static bool isbadvn(const pos_t& vnode) { return vnode == pos_t::nil(); }
    static bool isnodetid(typeid_t tid);
    const tblnode_t& getroot() const { return m_cache.getroot(); }
    tblnode_t& getrootref() { return m_cache.getrootref(); }
    const tblnode_t& getgb() const { return m_cache.getgb(); }
    tblnode_t& getgbref() { return m_cache.getgbref(); }
    tableinfo_t& getinforef() { return getcurdiref().getinforef(); }
    const tbldir_t& getcurdir() const;
    tbldir_t& getcurdiref();
    // Whether the elements are directories as the table makes them, whose
    // addresses the current directory is taken from unchecked; 0x80000015
    // when the table is not open.
    bool holdsdirs() const;
    tbldir_t& getdirref(xword_t n);
    const tbldir_t& getdir(xword_t n) const;
    tblcache_t& getcache() { return m_cache; }
    const tblcache_t& getcache() const { return m_cache; }
    ucard_t getrootvnode() const { return m_rootvnode; }
    tbntids_t gettids() const { return tbntids_t{m_nodetid, m_keytid, m_datatid}; }

private:
    dbase_p m_dbase;
    ucard_t m_tablespot = 0;
    union_t m_userdata;
    xword_t m_rank = 0;
    ucard_t m_vtablespot = 0;
    xword_t m_bufct = 0;
    ucard_t m_cachebytes = defaultcachebytes;
    ucard_t m_rootvnode = nilspot;
    xword_t m_attr = 0;
    xword_t m_verct = 0;
    xword_t m_verno = 0;
    xword_t m_regverid = 0;
    xword_t m_lastverid = 0;
    typeid_t m_nodetid = tid_none;
    typeid_t m_keytid = tid_none;
    typeid_t m_datatid = tid_none;
    string_t m_name;
    // There is a current directory: element verno of the version table.
    bool m_open = false;
    tblcache_t m_cache;
    bool m_broken = false;
    // What was last stored and the cells given up since.
    podcat::written_t m_written;

    // The sum of the counters that grow with every change of any version.
    ucard_t changestamp() const;
};

} // namespace brm
