// podwtl: the page graph's life cycle: construction and copies, the stored
// header and version table, create, open, write back, commit, close, purge,
// rename and temporary graphs, registration, and how graphs compare.
#include "brumel/db/podwtl.h"

#include "brumel/core/adtddt.h"
#include "brumel/db/podcat.h"
#include "brumel/db/poddbs.db.h"

namespace brm {

const wattle_t& wattle_t::sample()
{
    static const wattle_t s;
    return s;
}

wattle_t::wattle_t() = default;

wattle_t::wattle_t(const string_t& name) : m_name(name) {}

wattle_t::wattle_t(const string_t& name, const dbase_p& db) : m_dbase(db), m_name(name) {}

wattle_t::wattle_t(const string_t& name, const path_t& folder, const string_t& wsname, const string_t& dbname,
                   const string_t& passphrase)
    : m_name(name)
{
    // This makes the database object only; the createwattle overload taking a tablecinfo_t is what
    // creates the database in storage.
    m_dbase = dbase_t(folder, wsname, dbname, passphrase);
}

wattle_t::wattle_t(const wattle_t& o)
    : vector_t(o), m_dbase(o.m_dbase), m_wattlespot(o.m_wattlespot), m_userdata(o.m_userdata), m_hdr(o.m_hdr),
      m_name(o.m_name), m_open(o.m_open), m_cache(o.m_cache), m_written(o.m_written)
{
    // Without detach the copy would go on sharing the version table's storage with o; setcurdir
    // then derives m_open again from the copied header and table.
    vector_t::detach();
    setcurdir();
}

wattle_t::wattle_t(const wattle_t& o, bool autoclose, bool autopurge) : wattle_t(o)
{
    setautoclose(autoclose);
    setautopurge(autopurge);
}

wattle_t& wattle_t::operator=(const wattle_t& o)
{
    if (this == &o)
        return *this;
    // The old graph's changed pages and directories exist only in the members replaced below, so
    // they are written back first.
    if (isopened())
        writeall(false);
    vector_t::operator=(o);
    vector_t::detach();
    m_dbase = o.m_dbase;
    m_wattlespot = o.m_wattlespot;
    m_userdata = o.m_userdata;
    m_hdr = o.m_hdr;
    m_name = o.m_name;
    m_open = o.m_open;
    m_cache = o.m_cache;
    m_written = o.m_written;
    setcurdir();
    return *this;
}

wattle_t::~wattle_t()
{
    // During destruction the virtual close and purge called from here resolve to this class's
    // versions, so an override in a derived class does not run.
    closepurge();
}

void wattle_t::closepurge()
{
    // Purging comes first: with both attributes set the graph is purged, not closed.
    if (getautopurge())
        purge();
    else if (getautoclose())
        close();
}

bias_t wattle_t::comparewith(const wattle_t& o) const
{
    return podcat::compare(m_dbase, getoid(), o.m_dbase, o.getoid());
}

void wattle_t::close()
{
    closewattle();
}

void wattle_t::purge()
{
    purgewattle();
}

// An override appends its own fields behind the header; unpackextra must read them back from pos
// in the same order and advance it.
bool wattle_t::packextra(packetbuf_t&, bool) const
{
    return true;
}

bool wattle_t::unpackextra(const packetbuf_t&, xword_t&)
{
    return true;
}

// ---------------------------------------------------------------- the database

bool wattle_t::haslivedb() const
{
    return podcat::islive(m_dbase);
}

// A database is shared by every object stored in it: it is reached in
// place, never copied on write.
dbase_t& wattle_t::getdbs()
{
    return const_cast<dbase_t&>(m_dbase.getobj());
}

xword_t wattle_t::getdbaseid() const
{
    return haslivedb() ? m_dbase.getobj().getdbaseid() : 0xFFFFFFFFu;
}

bool wattle_t::iswritable()
{
    return m_dbase.isnotnil() && getdbs().hasworkspace(true);
}

bool wattle_t::canchange()
{
    return isopened() && iswritable();
}

void wattle_t::setuserdata(const union_t& u)
{
    m_userdata = u;
}

bool wattle_t::getautoclose() const
{
    // Both bits are masked but only at_autoclose may remain, so a graph with autopurge set reports
    // false even when its autoclose bit is on.
    return (m_hdr.attr & (wtlhdr_t::at_autoclose | wtlhdr_t::at_autopurge)) == wtlhdr_t::at_autoclose;
}

void wattle_t::setautoclose(bool on)
{
    m_hdr.attr = on ? m_hdr.attr | wtlhdr_t::at_autoclose : m_hdr.attr & ~wtlhdr_t::at_autoclose;
}

void wattle_t::setautopurge(bool on)
{
    m_hdr.attr = on ? m_hdr.attr | wtlhdr_t::at_autopurge : m_hdr.attr & ~wtlhdr_t::at_autopurge;
}

void wattle_t::chkisopened() const
{
    if (!isopened())
        BRM_RAISE(err::notopen);
}

void wattle_t::chknotopened() const
{
    if (isopened())
        BRM_RAISE(err::already);
}

void wattle_t::bailout()
{
    BRM_RAISE(err::failed);
}

wattlecinfo_t wattle_t::getcreateinfo() const
{
    wattlecinfo_t ci;
    ci.rank = m_hdr.rank;
    ci.extrabufs = m_hdr.bufct;
    ci.pagetid = m_hdr.pagetid;
    return ci;
}

wattleinfo_t wattle_t::getinfo() const
{
    return isopened() ? getcurd().getinfo() : watdir_t::sample().getinfo();
}

// ---------------------------------------------------------------- directories

const watdir_t& wattle_t::getdir(xword_t n) const
{
    return geteltat(n);
}

watdir_t& wattle_t::getdirref(xword_t n)
{
    return geteltref(n);
}

const watdir_t& wattle_t::getcurd() const
{
    // The check protects the index: a closed graph has an empty version table, so verno would name
    // no element.
    chkisopened();
    return getdir(m_hdr.verno);
}

watdir_t& wattle_t::getcurdref()
{
    chkisopened();
    return getdirref(m_hdr.verno);
}

void wattle_t::setcurdir()
{
    // The graph counts as open when verno names an existing directory: verno 0 with one element is
    // open, verno 0 with an empty table is closed.
    m_open = m_hdr.verct != 0 && m_hdr.verno < vector_t::getcount();
}

bool wattle_t::hasdls(xword_t i) const
{
    return isopened() && getcurd().hasdls(i);
}

union_t wattle_t::getdlsitem(xword_t i) const
{
    return getcurd().getdlsitem(i);
}

bool wattle_t::getdlsvalue(xword_t i, const lvalue_t& target) const
{
    return getcurd().getdlsvalue(i, target);
}

void wattle_t::setdlsitem(xword_t i, const union_t& u)
{
    getcurdref().setdlsitem(i, u);
    // An item change alters neither the version count, the last version id nor a write counter, so
    // changestamp cannot show it; this flag does.
    m_written.metadirty = true;
}

void wattle_t::setdlsvalue(xword_t i, const rvalue_t& v)
{
    getcurdref().setdlsvalue(i, v);
    m_written.metadirty = true;
}

// ---------------------------------------------------------------- records

bool wattle_t::ispagetid(typeid_t tid)
{
    if (tid == tid_watpage)
        return true;
    // An unknown type id is turned away before lookup, since the id may come from a stored header
    // or from a caller.
    if (!curator_t::isvalid(tid))
        return false;
    return curator_t::lookup(tid_watpage).isbaseof(tid);
}

bool wattle_t::isbadci(const wattlecinfo_t& ci)
{
    // The second test stops the later addition of minbufs from wrapping: with minbufs 8,
    // 0xFFFFFFF7 extra pages still pass, while 0xFFFFFFF8 would sum to 0. tid_none passes because
    // initcheader replaces it with tid_watpage.
    return ci.rank == 0 || ci.extrabufs > 0xFFFFFFFFu - wtlhdr_t::minbufs ||
           (ci.pagetid != tid_none && !ispagetid(ci.pagetid));
}

bool wattle_t::isbadhdr() const
{
    return m_hdr.isbad() || !ispagetid(m_hdr.pagetid);
}

bool wattle_t::packheader(packetbuf_t& pb) const
{
    // User data and name live in members of the graph, not in m_hdr, so they are put into a copy
    // just for packing.
    wtlhdr_t h = m_hdr;
    h.userdata = m_userdata;
    h.name = m_name;
    // The buffer is emptied first, so a reused one holds a single header image from its start.
    pb.deallocate();
    return h.pack(pb) && packextra(pb, true);
}

bool wattle_t::unpackheader(const packetbuf_t& pb)
{
    wtlhdr_t h;
    xword_t pos = 0;
    if (!h.unpack(pb, pos) || !unpackextra(pb, pos))
        return false;
    m_userdata = h.userdata;
    m_name = h.name;
    // The members now own these two values; m_hdr keeps them empty so that there is one working
    // copy, which packheader puts back.
    h.userdata = union_t();
    h.name = string_t();
    m_hdr = h;
    return true;
}

ucard_t wattle_t::changestamp() const
{
    // The stamp changes with each page write: 2 versions, last id 5 and write counts 10 and 3 give
    // 20, and one more page write gives 21. The cast makes the sum run in ucard_t rather than
    // xword_t.
    ucard_t sum = ucard_t(m_hdr.verct) + m_hdr.lastverid;
    for (xword_t n = 0; n < m_hdr.verct; ++n)
        sum += getdir(n).getinfo().nwrites;
    return sum;
}

// ---------------------------------------------------------------- registration

bool wattle_t::findspot(ucard_t& spot)
{
    // The live test must come first, as getdbs reaches straight into the database handle.
    return haslivedb() && podcat::findspot(getdbs(), getoid(), spot);
}

void wattle_t::regist(const ucard_t& spot)
{
    if (!podcat::regist(getdbs(), m_hdr.regverid, getoid(), spot))
        bailout();
}

void wattle_t::deregist()
{
    if (!podcat::deregist(getdbs(), m_hdr.regverid, getoid()))
        bailout();
}

bool wattle_t::reregist(const string_t& name)
{
    // getoid still yields the old id here because m_name has not changed yet; renamewattle sets it
    // once this succeeds.
    return podcat::reregist(getdbs(), m_hdr.regverid, getoid(), oid_t(name, getvt()), m_wattlespot);
}

string_t wattle_t::gettempname()
{
    if (haslivedb())
        return podcat::uniquename(getdbs(), getvt());
    return tplname("wattle!") + date_t::gettimestamp();
}

bool wattle_t::maketemp(wattle_t& target)
{
    if (!isopened() || !haslivedb())
        return false;
    target = wattle_t(gettempname(), m_dbase);
    if (!target.createwattle(getcreateinfo()))
        return false;
    // Autopurge is set after creation because initcheader resets the attributes to autoclose
    // alone; set earlier, it would be lost.
    target.setautopurge(true);
    return true;
}

// ---------------------------------------------------------------- cells

void wattle_t::setwattlespot(const ucard_t& spot)
{
    // regist raises on failure, so m_wattlespot moves only when the catalogue names the new spot.
    regist(spot);
    m_wattlespot = spot;
}

bool wattle_t::readpages(xword_t n)
{
    watdir_t& d = getdirref(n);
    if (!d.readpages(getdbs()))
        return false;
    // This records the page table as just read, under the version id that writepages uses when it
    // stores the table again.
    m_written.keepslots(getdbs(), d.getverid(), [&](packetbuf_t& pb) { return d.packpages(pb); });
    return true;
}

bool wattle_t::writepages(xword_t n)
{
    watdir_t& d = getdirref(n);
    return m_written.writeslots(
        getdbs(), d.getverid(), d.isloaded(), d.getpagespot(), [&](packetbuf_t& pb) { return d.packpages(pb); },
        [&] { return d.writepages(getdbs(), m_written.retired); });
}

// ---------------------------------------------------------------- write back

bool wattle_t::writedirty()
{
    return m_cache.flush(getcurdref(), getdbs(), m_written.retired);
}

bool wattle_t::writevtable()
{
    // Page tables go first: each directory record holds the spot of its page-table cell, which
    // writing the table may change.
    for (xword_t n = 0; n < m_hdr.verct; ++n)
        if (!writepages(n))
            return false;
    return m_written.writevtable(getdbs(), m_hdr.vtablespot, changestamp(), [&](packetbuf_t& pb) {
        return podcat::packdirs<watdir_t>(*this, m_hdr.verct, pb);
    });
}

bool wattle_t::writeheader()
{
    packetbuf_t pb(getdbs().getoutputbo());
    if (!packheader(pb))
        return false;
    // The callback keeps the catalogue in step: a spot it is given is registered before the graph
    // adopts it.
    return m_written.writeheader(getdbs(), m_wattlespot, pb, [&](const ucard_t& at) { setwattlespot(at); });
}

bool wattle_t::writemetadata()
{
    // The version table is written before the header because the header stores its spot. When
    // either fails, the retired cells stay on the list, as stored structures may still name them.
    if (!writevtable() || !writeheader())
        return false;
    getdbs().handover(m_written.retired);
    return true;
}

bool wattle_t::writeall(bool commit)
{
    // Without write access this succeeds only when nothing needs storing: no metadata flag, an
    // unchanged stamp, and no dirty page, since writepage passes a clean page but fails a dirty
    // one.
    if (!iswritable())
        return !m_written.metadirty && m_written.stamp == changestamp() && writedirty();
    // Pages come before metadata because writing them changes page slots and write counters, which
    // the page tables and version table must then contain.
    if (!writedirty() || !writemetadata())
        return false;
    return !commit || getdbs().commitupdates();
}

bool wattle_t::commitupdates()
{
    return isopened() && writeall(true);
}

bool wattle_t::closewattle()
{
    if (!isopened())
        return true;
    // Without autoclose the changes are written to the database but not committed.
    const bool ok = writeall(getautoclose());
    resetstate();
    return ok;
}

// Name, database and header spot survive, so the object can be opened again. A caller that has
// given up the header cell sets m_wattlespot to 0 first.
void wattle_t::resetstate()
{
    m_userdata = union_t();
    const ucard_t spot = m_wattlespot;
    m_hdr = wtlhdr_t();
    m_wattlespot = spot;
    m_open = false;
    vector_t::destroy();
    m_cache.depopulate();
    m_written.clear();
}

// ---------------------------------------------------------------- create

void wattle_t::initcheader(const wattlecinfo_t& ci)
{
    m_hdr = wtlhdr_t();
    m_hdr.rank = std::max<xword_t>(1, ci.rank);
    m_hdr.attr = wtlhdr_t::at_autoclose;
    m_hdr.pagetid = ci.pagetid == tid_none ? tid_watpage : ci.pagetid;
    // With minbufs 8, a request for 4 extra pages gives a cache of 12.
    m_hdr.bufct = ci.extrabufs + wtlhdr_t::minbufs;
    m_hdr.verct = 1;
}

bool wattle_t::createpages()
{
    dbase_t& db = getdbs();
    vector_t::create(0, watdir_t::firstslots - 1, tid_watdir);
    // The registration version must be set before setwattlespot below, which registers the graph
    // under it.
    m_hdr.regverid = db.getverid();
    const ucard_t hdr = db.minallocate();
    if (hdr == nilspot)
        return false;
    setwattlespot(hdr);
    m_hdr.vtablespot = db.minallocate();
    if (m_hdr.vtablespot == nilspot) {
        // nilspot becomes 0 because abortcreate treats any other value as a cell to retire.
        m_hdr.vtablespot = 0;
        return false;
    }
    m_hdr.verno = 0;
    // This opens the graph: initcheader set one version and the table now has its directory, which
    // writemetadata needs.
    setcurdir();
    m_written.metadirty = true;
    return writemetadata();
}

void wattle_t::abortcreate()
{
    dbase_t& db = getdbs();
    // m_open is tested first because getcurdref raises on a closed graph, and creation can fail
    // before the graph opens.
    if (m_open && getcurdref().isloaded())
        getcurdref().purgefrom(db, m_written.retired);
    ucard_t taken = 0;
    // The entry is removed only when it names this graph's own header cell, so an entry with
    // another spot is left alone.
    if (m_wattlespot != 0 && podcat::findspot(db, getoid(), taken) && taken == m_wattlespot)
        podcat::deregist(db, m_hdr.regverid, getoid());
    if (m_hdr.vtablespot != 0)
        m_written.retired.push_back(m_hdr.vtablespot);
    if (m_wattlespot != 0)
        m_written.retired.push_back(m_wattlespot);
    for (ucard_t& spot : m_written.retired)
        if (db.getsizeof(spot) != 0)
            db.deallocate(spot);
    m_wattlespot = 0;
    resetstate();
}

void wattle_t::prepcache()
{
    // The page type, capacity and cache size come from the header, so this runs only once the
    // header is created or read.
    m_cache.populate(m_hdr.pagetid, m_hdr.rank, m_hdr.bufct);
}

bool wattle_t::createwattle(const wattlecinfo_t& ci)
{
    if (isbadci(ci) || hasbadname() || !haslivedb() || isopened())
        return false;
    // Beyond these bounds the graph could not be opened again.
    if (ci.rank > wtlhdr_t::maxrank || ci.extrabufs > wtlhdr_t::maxbufs - wtlhdr_t::minbufs)
        return false;
    // Another graph of this class and name keeps its cells and entry.
    ucard_t taken = 0;
    if (findspot(taken))
        return false;
    initcheader(ci);
    try {
        // A failed registration raises out of createpages; the handler below turns it into the
        // same abortcreate and false as a plain failure.
        if (createpages()) {
            prepcache();
            return true;
        }
    } catch (const error_t&) {
    }
    abortcreate();
    return false;
}

bool wattle_t::createwattle(const wattlecinfo_t& ci, const tablecinfo_t& dbci)
{
    // The database is created first and stays in place when creating the graph then fails.
    if (m_dbase.isnil() || getdbs().createdbase(dbci) == workspace_t::noid)
        return false;
    return createwattle(ci);
}

// ---------------------------------------------------------------- open

bool wattle_t::readheader(const ucard_t& spot)
{
    packetbuf_t pb(getdbs().getinputbo());
    if (!watdir_t::readcell(getdbs(), spot, pb) || !unpackheader(pb) || isbadhdr())
        return false;
    // The spot is adopted only once the header has been read and passed its checks.
    m_wattlespot = spot;
    return true;
}

bool wattle_t::readvtable()
{
    packetbuf_t pb(getdbs().getinputbo());
    xword_t pos = 0;
    if (!watdir_t::readcell(getdbs(), m_hdr.vtablespot, pb) ||
        !podcat::unpackdirs<watdir_t>(*this, m_hdr.verct, watdir_t::minrecordsz, pb, pos))
        return false;
    // The version ids ascend, so the last one is the largest handed out.
    return getdir(m_hdr.verct - 1).getverid() <= m_hdr.lastverid;
}

bool wattle_t::openpages()
{
    // The version table is read first, as it gives the directory that names the page table. Only
    // the current version's page table is loaded here.
    if (!readvtable() || !readpages(m_hdr.verno))
        return false;
    setcurdir();
    // The stamp is taken once the counters are loaded, so a graph left unchanged still matches it
    // when written back.
    m_written.stamp = changestamp();
    return true;
}

bool wattle_t::openwattle(const wattleoinfo_t& oi)
{
    if (isbadoi(oi) || hasbadname() || !haslivedb() || isopened())
        return false;
    try {
        ucard_t spot = 0;
        if (findspot(spot) && readheader(spot)) {
            // The image is taken before the cache size is overridden, so it reflects the header as
            // read from the database.
            packheader(m_written.hdrimage);
            // A request for 3 pages gives 8, the minimum; 0 keeps the stored size, and larger
            // requests are cut at maxbufs.
            if (oi.bufct != 0)
                m_hdr.bufct = std::min(wtlhdr_t::maxbufs, std::max(wtlhdr_t::minbufs, oi.bufct));
            if (openpages()) {
                prepcache();
                return true;
            }
        }
    } catch (const error_t&) {
    }
    // A failure part way can leave a header or directories loaded, so the object is returned to
    // its closed state.
    resetstate();
    return false;
}

// ---------------------------------------------------------------- purge, rename

bool wattle_t::purgewattle()
{
    if (m_hdr.verct == 0)
        return true;
    if (!isopened() || !podcat::purgeversions(*this))
        return false;
    dbase_t& db = getdbs();
    // Cached pages are dropped unwritten before their cells are given up, so no later eviction
    // writes to a purged page.
    m_cache.discard(getcurd());
    if (!getcurdref().purgefrom(db, m_written.retired))
        return false;
    // The catalogue entry goes before the header cell is handed over, so it does not name a
    // released cell; a refusal raises 0x80000005 before the handover.
    deregist();
    m_written.retired.push_back(m_wattlespot);
    // Both spots are saved on the retired list before resetstate clears the header that holds this
    // one.
    m_written.retired.push_back(m_hdr.vtablespot);
    db.handover(m_written.retired);
    m_wattlespot = 0;
    resetstate();
    return true;
}

bool wattle_t::renamewattle(const string_t& name)
{
    // A closed graph changes only the name in this object; the catalogue is updated for an open
    // one, and a refusal there keeps the old name.
    if (isopened() && !reregist(name))
        return false;
    m_name = name;
    return true;
}

} // namespace brm
