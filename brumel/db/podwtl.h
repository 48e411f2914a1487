// podwtl: wattle_t, the page graph: a persistent graph of named nodes with
// typed slots and edges, kept in a database beside its tables. Its vector
// base is the version table: element n is the directory (watdir_t) of
// version number n. Nodes live in pages (watpage_t) read and changed through
// the page cache (watcache_t); the stored header is in podwtl.hdr.h.
//
// A node is addressed by a pospos_t {page position (version id, page
// index), node position (page index, node index)}, usable only while its
// version is the current one.
//
// A graph is registered in its database's catalogue under its object id
// (its class's type id and its name) with the spot of its header cell, in
// the database version whose id is its registration version. Every cell
// it replaces is handed to the database only once the structures naming
// the replacement are written, and a graph that changed nothing writes
// nothing. Each node operation reserves the pages it touches; touching
// more raises 0x8000001E. One thread uses a graph, its database and their
// workspace at a time.
#pragma once

#include "brumel/containers/adtoid.h"
#include "brumel/io/adtpth.h"
#include "brumel/db/podcat.h"
#include "brumel/db/podtbn.rec.h"
#include "brumel/db/podwtc.h"
#include "brumel/db/podwtl.hdr.h"

namespace brm {

class dbase_t;

// The open record: as a table's; the graph reads only the cache size (0
// keeps the stored one, any other gives max(8, value)).
using wattleoinfo_t = tableoinfo_t;

class wattle_t : public vector_t, public ordered_t<wattle_t> {
public:
    BRM_SELFDESC(tid_wattle, override)

    using wtlhdr_t = brm::wtlhdr_t;
    static constexpr xword_t noversion = 0xFFFFFFFFu;
    static constexpr xword_t nocount = 0xFFFFFFFFu;
    static constexpr xword_t alledges = 0xFFFFFFFFu;
    static constexpr ucard_t nilspot = ~ucard_t(0);

    static const wattle_t& sample();

    wattle_t();
    explicit wattle_t(const string_t& name);
    wattle_t(const string_t& name, const dbase_p& db);
    // In a new database of its own over a new workspace file (not opened).
    wattle_t(const string_t& name, const path_t& folder, const string_t& wsname, const string_t& dbname,
             const string_t& passphrase);
    wattle_t(const wattle_t& o);
    wattle_t(const wattle_t& o, bool autoclose, bool autopurge);
    // An open graph is written back (without commit) first.
    wattle_t& operator=(const wattle_t& o);
    // Purges with autopurge, closes with autoclose, else writes nothing.
    ~wattle_t() override;

    // Graphs without a database first, then by database, then object id.
    bias_t comparewith(const wattle_t& o) const;
    static constexpr bool serializable() { return false; }

    virtual void close();
    virtual void purge();
    virtual bool packextra(packetbuf_t& pb, bool append) const;
    virtual bool unpackextra(const packetbuf_t& pb, xword_t& pos);

    // Node addresses.
    static pos_t xtvpage(const pospos_t& node) { return node.gethi(); }
    static pos_t xtvnode(const pospos_t& node) { return node.getlo(); }
    static pospos_t makenode(const pos_t& vpage, const pos_t& vnode) { return pospos_t(vpage, vnode); }
    static pospos_t makenode(xword_t verid, const pos_t& vnode)
    {
        return pospos_t(watdir_t::makevpage(verid, watpage_t::xtipage(vnode)), vnode);
    }
    static pospos_t nilnode() { return pospos_t(); }
    static constexpr typeid_t cursortid() { return tid_pospos; }

    // Identity and database.
    const dbase_p& getdbase() const { return m_dbase; }
    const string_t& getname() const { return m_name; }
    oid_t getoid() const { return oid_t(m_name, getvt()); }
    bool hasbadname() const { return m_name.isempty(); }
    bool haslivedb() const;
    xword_t getdbaseid() const;
    const ucard_t& getwattlespot() const { return m_wattlespot; }
    const union_t& getuserdata() const { return m_userdata; }
    void setuserdata(const union_t& u);

    // Header values.
    xword_t getrank() const { return m_hdr.rank; }
    xword_t getbufct() const { return m_hdr.bufct; }
    xword_t getattribute() const { return m_hdr.attr; }
    void setattribute(xword_t attr) { m_hdr.attr = attr; }
    typeid_t getpagetid() const { return m_hdr.pagetid; }
    bool getautoclose() const;
    bool getautopurge() const { return (m_hdr.attr & wtlhdr_t::at_autopurge) != 0; }
    void setautoclose(bool on);
    void setautopurge(bool on);
    bool isopened() const { return m_open; }
    // 0x80000015 when closed / 0x80000001 when open.
    void chkisopened() const;
    void chknotopened() const;
    wattlecinfo_t getcreateinfo() const;
    const watcache_t& getcache() const { return m_cache; }

    // The current version's counters (a default directory's when closed).
    wattleinfo_t getinfo() const;
    xword_t ntotalnodes() const { return getinfo().ntotal; }
    xword_t navailnodes() const { return getinfo().navail; }
    xword_t nlinkdnodes() const { return getinfo().nlinkd; }
    xword_t nallocdnodes() const { return ntotalnodes() - navailnodes(); }
    xword_t nloosenodes() const { return nallocdnodes() - nlinkdnodes(); }

    // The current directory's items, after chkisopened (hasdls: false
    // when closed).
    bool hasdls(xword_t i) const;
    union_t getdlsitem(xword_t i) const;
    bool getdlsvalue(xword_t i, const lvalue_t& target) const;
    void setdlsitem(xword_t i, const union_t& u);
    void setdlsvalue(xword_t i, const rvalue_t& v);

    // Records: nodes per page 0, extra cache pages that wrap, or a page type
    // that is not a page's kind.
    static bool isbadci(const wattlecinfo_t& ci);
    static bool isbadoi(const wattleoinfo_t&) { return false; }

    // Life cycle.
    bool createwattle(const wattlecinfo_t& ci);
    bool createwattle(const wattlecinfo_t& ci, const tablecinfo_t& dbci);
    bool openwattle(const wattleoinfo_t& oi);
    // False on a closed graph or when writing back fails.
    bool commitupdates();
    // Resets the object even when writing back fails; false then.
    bool closewattle();
    bool purgewattle();
    bool renamewattle(const string_t& name);
    void closepurge();
    // A name no graph of this class has in the database.
    string_t gettempname();
    // target becomes a new graph of this one's create record under a
    // temporary name, purged when destroyed.
    bool maketemp(wattle_t& target);
    bool clonecurrent(wattle_t&) { return false; }
    bool clonewattle(wattle_t&) { return false; }

    // Versions: numbers 0 to verct - 1 in increasing order of version id.
    xword_t getverct() const { return m_hdr.verct; }
    xword_t getverno() const { return isopened() ? m_hdr.verno : noversion; }
    xword_t getverno(xword_t id) const;
    xword_t getverid() const;
    xword_t getverid(xword_t n) const;
    xword_t getparent(xword_t n) const;
    xword_t createversion(xword_t n);
    bool selectversion(xword_t n);
    bool deleteversion(xword_t n);
    bool beginupdates();
    bool cancelupdates();

    // Node queries: false, 0 or empty for a node that is not allocated.
    bool isallocd(const pospos_t& node);
    bool isunallocd(const pospos_t& node) { return !isallocd(node); }
    bool isloose(const pospos_t& node);
    bool ishead(const pospos_t& node) { return getntargets(node) != 0; }
    bool istail(const pospos_t& node) { return getnsources(node) != 0; }
    bool issource(const pospos_t& node) { return ishead(node) && !istail(node); }
    bool issink(const pospos_t& node) { return istail(node) && !ishead(node); }
    xword_t getnedges(const pospos_t& node);
    xword_t getnslots(const pospos_t& node);
    xword_t getdegree(const pospos_t& node);
    xword_t getntargets(const pospos_t& node);
    xword_t getnsources(const pospos_t& node);
    string_t getnodename(const pospos_t& node);
    bool haslink(const pospos_t& node, xword_t edge, const pospos_t& node2);

    // Node data: 0x80000013 for a node that is not allocated; changes on a
    // graph whose database cannot be written are refused (false, nocount).
    bool setnodename(const pospos_t& node, const string_t& name);
    bool getitem(const pospos_t& node, xword_t slot, union_t& item);
    bool getvalue(const pospos_t& node, xword_t slot, const lvalue_t& target);
    bool setitem(const pospos_t& node, xword_t slot, const union_t& item);
    bool setvalue(const pospos_t& node, xword_t slot, const rvalue_t& v);
    xword_t insertslots(const pospos_t& node, xword_t n);
    xword_t insertedges(const pospos_t& node, xword_t n);
    bool removeslots(const pospos_t& node, xword_t first, xword_t n);
    bool removeedges(const pospos_t& node, xword_t first, xword_t n);
    xword_t findslot(const pospos_t& node, xword_t first, const rvalue_t& probe);
    xword_t findedge(const pospos_t& node, const pos_t& target);
    bool getlink(const pospos_t& node, xword_t edge, pos_t& target);
    // 0x80000007 (page) when the edge does not exist.
    pospos_t peep(const pospos_t& node, xword_t edge);
    xword_t getidofnode(const pospos_t& node);
    pospos_t getnodebyid(xword_t id);
    bool swapdata(const pospos_t& node, wattle_t& other, const pospos_t& node2);
    bool copydata(const pospos_t& node, wattle_t& other, const pospos_t& node2);

    // Links.
    bool link(const pospos_t& node, xword_t edge, const pospos_t& node2);
    bool link(const pospos_t& node, xword_t edge, const pospos_t& node2, xword_t edge2);
    // alledges cuts every edge.
    bool sink(const pospos_t& node, xword_t edge);
    bool source(const pospos_t& node);
    bool loose(const pospos_t& node);

    // Allocation (0x80000015 on a closed graph) and release.
    pospos_t allocnode(xword_t nedges, xword_t nslots);
    pospos_t allocnode(const rvalue_t& value, xword_t slot, xword_t nedges, xword_t nslots);
    pospos_t allocnodes(const pospos_t& node, xword_t edge, xword_t count, bool backward);
    pospos_t allocnodes(const rvalue_t& value, xword_t slot, const pospos_t& node, xword_t edge, xword_t count,
                        bool backward);
    // A node with sources raises 0x80000001 (page) before anything changes.
    bool freenode(pospos_t& node);
    pospos_t freenode(pospos_t& node, xword_t edge);
    xword_t freenodes(pospos_t& node, xword_t edge, xword_t count);
    bool freeall();
    bool setcapacity(xword_t n, bool compact);

    // Walks in page and index order over allocated nodes.
    pospos_t pickfirst();
    pospos_t pickafter(const pospos_t& node);
    xword_t getnodecount(const pospos_t& from, const pospos_t& to, const pospos_t& stop, xword_t edge,
                         xword_t count);
    // Raises 0x80000013 for a node that is not allocated.
    void chkisallocd(const pospos_t& node);

protected:
    dbase_t& getdbs();
    bool iswritable();
    // Open and writable: a change may start.
    bool canchange();

    // Registration; failures raise 0x80000005.
    bool findspot(ucard_t& spot);
    void regist(const ucard_t& spot);
    void deregist();
    bool reregist(const string_t& name);
    [[noreturn]] static void bailout();

    // Creating and opening.
    void initcheader(const wattlecinfo_t& ci);
    bool createpages();
    void abortcreate();
    bool readheader(const ucard_t& spot);
    bool openpages();
    bool readvtable();
    void prepcache();
    void resetstate();

    // Writing back.
    bool writeall(bool commit);
    bool writedirty();
    bool writemetadata();
    bool writevtable();
    bool writepages(xword_t n);
    bool readpages(xword_t n);
    bool writeheader();
    void setwattlespot(const ucard_t& spot);
    void setcurdir();
    bool packheader(packetbuf_t& pb) const;
    bool unpackheader(const packetbuf_t& pb);
    bool isbadhdr() const;
    static bool ispagetid(typeid_t tid);

    // Versions.
    xword_t findverno(xword_t id) const;
    bool isversion(xword_t n) const { return n < m_hdr.verct; }
    bool iscurrent(xword_t n) const { return n == m_hdr.verno; }
    const watdir_t& getdir(xword_t n) const;
    watdir_t& getdirref(xword_t n);
    const watdir_t& getcurd() const;
    watdir_t& getcurdref();
    wattleinfo_t& getinforef() { return getcurdref().getinforef(); }

    // Page loading: the budget of one operation, then each page through
    // the cache (read when not valid and not fresh; 0x80000005 when it
    // does not read).
    void initassign(xword_t n) { m_cache.initassign(n); }
    watpage_t& loadpage(const pos_t& vpage, bool fresh);
    watpage_t& loadnodepage(const pos_t& vnode);
    watpage_t& pageof(const pospos_t& node) { return loadpage(xtvpage(node), false); }
    // The counters and directory changed.
    void setmetadirty() { m_written.metadirty = true; }

    // Node steps.
    void connect(watpage_t& page, const pos_t& v, xword_t edge, watpage_t& page2, const pos_t& target);
    void disconnect(watpage_t& page, const pos_t& v, xword_t edge);
    pos_t allocvnode(xword_t nedges, xword_t nslots);
    // As above, page getting the node's page.
    pos_t allocvnode(xword_t nedges, xword_t nslots, watpage_t*& page);
    pos_t allocvpage();
    void freevnode(pos_t& v, bool cut);
    // False when the directory keeps the slot (page 0 before others).
    bool freevpage(const pos_t& vpage);
    bool release(watpage_t& page, pos_t& v);
    void expand();
    void expand(xword_t n);
    xword_t compactify();
    pospos_t findpick(const pos_t& from);
    bool crossdata(const pospos_t& node, wattle_t& other, const pospos_t& node2, bool swap);
    pospos_t allocchain(const rvalue_t* value, xword_t slot, const pospos_t& node, xword_t edge, xword_t count,
                        bool backward);
    // Pages below the page count that hold a page (not on the free chain).
    bool ismapped(xword_t ipage) const;
    pospos_t addressof(const pos_t& vnode) const { return makenode(getverid(), vnode); }
    template <class F>
    bool changing(F f);

private:
    dbase_p m_dbase;
    ucard_t m_wattlespot = 0;
    union_t m_userdata;
    wtlhdr_t m_hdr;
    string_t m_name;
    // There is a current directory: element verno of the version table.
    bool m_open = false;
    watcache_t m_cache;
    // What was last stored and the cells given up since.
    podcat::written_t m_written;

    ucard_t changestamp() const;
};

} // namespace brm
