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

#include "brumel/base/adtoid.h"
#include "brumel/base/adtpth.h"
#include "brumel/base/podtbc.h"
#include "brumel/base/podtbl.hdr.h"

#include <map>

namespace brm {

class table_t : public vector_t, public ordered_t<table_t> {
public:
    BRM_SELFDESC(tid_table, virtual)

    static constexpr xword_t at_dups1 = 1;
    static constexpr xword_t at_dups2 = 2;
    static constexpr xword_t at_incr = 4;
    static constexpr xword_t at_autoclose = 8;
    static constexpr xword_t at_autopurge = 16;
    // Node assignments one step of a key operation may make.
    static constexpr xword_t stepassigns = 8;
    static constexpr xword_t noversion = 0xFFFFFFFFu;
    static constexpr ucard_t nilspot = ~ucard_t(0);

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

protected:
    // Versions and copies.
    xword_t allocversion(xword_t id, xword_t parent);
    tablecinfo_t getcreateinfo() const;
    bool copydata(table_t& source, bool replace);
    // The number of the version with that id, by bisection; noversion.
    xword_t findverno(xword_t id) const;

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
    bool writedirty();
    bool writemetadata();
    bool writevtable();
    bool writeinodes(xword_t n);
    bool writeheader();
    bool writenode(tblnode_t& node);
    bool readnode(tblnode_t& node);
    bool readinodes(xword_t n);
    pos_t allocvnode();
    void deallocvnode(const pos_t& vnode);
    ucard_t makeroom(const ucard_t& spot, xword_t size);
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
    void setmetadirty() { m_metadirty = true; }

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
    // Cells given up since the header was last written.
    spotlist_t m_retired;
    bool m_broken = false;
    // What was last stored, so that an unchanged table writes nothing: the
    // header's bytes, each loaded inode table's bytes by version id, and
    // the counters of change of the version table.
    packetbuf_t m_hdrimage;
    std::map<xword_t, packetbuf_t> m_inodeimages;
    ucard_t m_stamp = 0;
    bool m_metadirty = false;

    // The sum of the counters that grow with every change of any version.
    ucard_t changestamp() const;
};

} // namespace brm
