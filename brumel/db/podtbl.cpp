// podtbl: the table object's life cycle: construction and copies, the
// stored header and version table, create, open, write back, commit,
// close, purge and rename, and how tables compare.
#include "brumel/db/podtbl.h"

#include "brumel/core/adtddt.h"
#include "brumel/db/podcat.h"
#include "brumel/db/poddbs.db.h"
#include "brumel/io/adtpth.h"

#include <cstdio>

namespace brm {

const table_t& table_t::sample()
{
    static const table_t s;
    return s;
}

table_t::table_t() = default;

table_t::table_t(const string_t& name) : m_name(name) {}

table_t::table_t(const string_t& name, const dbase_p& db) : m_dbase(db), m_name(name) {}

table_t::table_t(const string_t& name, const path_t& folder, const string_t& wsname, const string_t& dbname,
                 const string_t& passphrase)
    : m_name(name)
{
    m_dbase = dbase_t(folder, wsname, dbname, passphrase);
}

// The copy holds the same database handle as the source and takes over its cells' spots, cached
// nodes and write-back state. No cell is copied, so both objects describe one stored table.
table_t::table_t(const table_t& o)
    : vector_t(o), m_dbase(o.m_dbase), m_tablespot(o.m_tablespot), m_userdata(o.m_userdata), m_rank(o.m_rank),
      m_vtablespot(o.m_vtablespot), m_bufct(o.m_bufct), m_cachebytes(o.m_cachebytes),
      m_rootvnode(o.m_rootvnode), m_attr(o.m_attr),
      m_verct(o.m_verct), m_verno(o.m_verno), m_regverid(o.m_regverid), m_lastverid(o.m_lastverid),
      m_nodetid(o.m_nodetid), m_keytid(o.m_keytid), m_datatid(o.m_datatid), m_name(o.m_name), m_open(o.m_open),
      m_cache(o.m_cache), m_broken(o.m_broken), m_written(o.m_written)
{
    // The directories are separated from the source's, so later changes to them through the copy
    // stay in the copy.
    vector_t::detach();
    setcurdir();
}

table_t::table_t(const table_t& o, bool autoclose, bool autopurge) : table_t(o)
{
    setautoclose(autoclose);
    setautopurge(autopurge);
}

table_t& table_t::operator=(const table_t& o)
{
    if (this == &o)
        return *this;
    // An open target first writes its own nodes and metadata to its own database, without a
    // commit. This has to come before m_dbase, the spots and the cache are overwritten below.
    if (isopened())
        writeall(false);
    vector_t::operator=(o);
    vector_t::detach();
    m_dbase = o.m_dbase;
    m_tablespot = o.m_tablespot;
    m_userdata = o.m_userdata;
    m_rank = o.m_rank;
    m_vtablespot = o.m_vtablespot;
    m_bufct = o.m_bufct;
    m_cachebytes = o.m_cachebytes;
    m_rootvnode = o.m_rootvnode;
    m_attr = o.m_attr;
    m_verct = o.m_verct;
    m_verno = o.m_verno;
    m_regverid = o.m_regverid;
    m_lastverid = o.m_lastverid;
    m_nodetid = o.m_nodetid;
    m_keytid = o.m_keytid;
    m_datatid = o.m_datatid;
    m_name = o.m_name;
    m_open = o.m_open;
    m_cache = o.m_cache;
    m_broken = o.m_broken;
    m_written = o.m_written;
    setcurdir();
    return *this;
}

table_t::~table_t()
{
    // A destructor cannot raise: a write-back that raises here (its
    // database closed first, so the header's new spot cannot be
    // registered) is lost as a failed one is, and the object still ends.
    // Changes lost either way are reported on the error output, as the
    // framework reports what it cannot raise; a table with none to write
    // (one opened for reading) says nothing. Here close is this class's own.
    bool lost = false;
    // Starts true so that an error raised by purge(), or before the test below is finished, counts
    // as a loss.
    bool pending = true;
    xword_t code = 0;
    try {
        if (getautopurge()) {
            purge();
        } else if (getautoclose()) {
            // Worked out before closetable(), which resets the open state and the stamp. A change
            // shows either in the flag or as a stamp that differs from the recorded one.
            pending = isopened() && (m_written.metadirty || changestamp() != m_written.stamp);
            lost = !closetable() && pending;
        }
    } catch (const error_t& e) {
        lost = pending;
        code = e.geterrcode();
    }
    // The code printed is 0 when the write-back returned false without raising.
    if (lost)
        std::fprintf(stderr, "brumel: the table \"%s\" lost its uncommitted changes as it ended (error %08lX)\n",
                     nativeof(m_name).c_str(), static_cast<unsigned long>(code));
}

// Makes the destructor's choice, purge before close, but discards the result and lets errors reach
// the caller.
void table_t::closepurge()
{
    if (getautopurge())
        purge();
    else if (getautoclose())
        close();
}

// The database handle is left out because the tables of one database must go on reaching the same
// object.
void table_t::detach()
{
    vector_t::detach();
    m_userdata.detach();
    m_name.detach();
}

bias_t table_t::comparewith(const table_t& o) const
{
    return podcat::compare(m_dbase, getoid(), o.m_dbase, o.getoid());
}

// ---------------------------------------------------------------- the database

bool table_t::haslivedb() const
{
    return podcat::islive(m_dbase);
}

// A database is shared by every table stored in it: it is reached in place,
// never copied on write.
const dbase_t& table_t::getdbsref() const
{
    return m_dbase.getobj();
}

dbase_t& table_t::getdbs()
{
    return const_cast<dbase_t&>(m_dbase.getobj());
}

void table_t::close()
{
    closetable();
}

void table_t::purge()
{
    purgetable();
}

bool table_t::docommit()
{
    return getdbs().commitupdates();
}

// Adds nothing and succeeds, so a plain table's header ends after the fixed fields. packheader()
// calls it last and unpackheader() calls unpackextra() at the same place, so the two must agree on
// the bytes.
bool table_t::packextra(packetbuf_t&, bool) const
{
    return true;
}

bool table_t::unpackextra(const packetbuf_t&, xword_t&)
{
    return true;
}

void table_t::setdbase(const dbase_p& db)
{
    // Refused while open, since the spots and cached nodes held then belong to the present
    // database.
    chknotopened();
    m_dbase = db;
}

oid_t table_t::getoid() const
{
    return oid_t(m_name, getvt());
}

xword_t table_t::getdbaseid() const
{
    return haslivedb() ? getdbsref().getdbaseid() : 0xFFFFFFFFu;
}

bool table_t::iswritable() const
{
    return const_cast<table_t*>(this)->getdbs().hasworkspace(true);
}

// ---------------------------------------------------------------- attributes

seqorder_t table_t::getseqorder() const
{
    // at_dups1 wins if both bits are set, though initcheader() sets at most one of them. With
    // neither, the order is sq_single.
    if (m_attr & at_dups1)
        return sq_newfirst;
    return (m_attr & at_dups2) ? sq_newlast : sq_single;
}

srtorder_t table_t::getsortorder() const
{
    return (m_attr & at_incr) ? so_ascending : so_descending;
}

void table_t::setautoclose(bool on)
{
    m_attr = on ? m_attr | at_autoclose : m_attr & ~at_autoclose;
}

void table_t::setautopurge(bool on)
{
    m_attr = on ? m_attr | at_autopurge : m_attr & ~at_autopurge;
}

tableinfo_t table_t::getinfo() const
{
    // A closed table has no current directory, so it answers with the statistics of the sample
    // directory instead of raising.
    return isopened() ? getcurdir().getinfo() : tbldir_t::sample().getinfo();
}

// ---------------------------------------------------------------- directories

const tbldir_t& table_t::getdir(xword_t n) const
{
    return geteltat(n);
}

tbldir_t& table_t::getdirref(xword_t n)
{
    return geteltref(n);
}

// Every step of every walk asks for the current directory: a vector of
// directories, as the table makes it, hands out its element's address
// without the typed reference's checks; any other element type takes the
// general, checked way.
bool table_t::holdsdirs() const
{
    if (!m_open)
        BRM_RAISE(err::notopen);
    return gettypeid() == tid_tbldir;
}

const tbldir_t& table_t::getcurdir() const
{
    return holdsdirs() ? *static_cast<const tbldir_t*>(vector_t::getaddrof(m_verno)) : getdir(m_verno);
}

tbldir_t& table_t::getcurdiref()
{
    return holdsdirs() ? *static_cast<tbldir_t*>(vector_t::getrefaddrof(m_verno)) : getdirref(m_verno);
}

// Open means that there is at least one version and that the current index m_verno has a directory
// in the vector. With m_verct 1, m_verno 0 and one directory the table is open; with an empty
// vector it is not. Call it again after changing any of the three, because getcurdir() and
// getcurdiref() raise while m_open is false.
void table_t::setcurdir()
{
    m_open = m_verct != 0 && m_verno < vector_t::getcount();
}

bool table_t::hasdls(xword_t i) const
{
    return isopened() && getcurdir().hasdls(i);
}

union_t table_t::getdlsitem(xword_t i) const
{
    chkisopened();
    return getcurdir().getdlsitem(i);
}

bool table_t::getdlsvalue(xword_t i, const lvalue_t& target) const
{
    chkisopened();
    return getcurdir().getdlsvalue(i, target);
}

void table_t::setdlsitem(xword_t i, const union_t& u)
{
    chkisopened();
    getcurdiref().setdlsitem(i, u);
    // The items are not among the counters changestamp() adds up, so this flag is what tells the
    // destructor that there is something to write.
    m_written.metadirty = true;
}

void table_t::setdlsvalue(xword_t i, const rvalue_t& v)
{
    chkisopened();
    getcurdiref().setdlsvalue(i, v);
    m_written.metadirty = true;
}

void table_t::chkisopened() const
{
    if (!isopened())
        BRM_RAISE(err::notopen);
}

void table_t::chknotopened() const
{
    if (isopened())
        BRM_RAISE(err::already);
}

// Marks the table broken before raising. From then on writeall() refuses, so half-made changes are
// not written back; closetable() returns false but still resets the object, which clears the mark.
void table_t::bailout()
{
    m_broken = true;
    BRM_RAISE(err::failed);
}

// ---------------------------------------------------------------- records

bool table_t::isnodetid(typeid_t tid)
{
    if (tid == tid_tblnode)
        return true;
    // Checked before the lookup, so that lookup() is asked only about valid type ids.
    if (!curator_t::isvalid(tid))
        return false;
    return curator_t::lookup(tid_tblnode).isbaseof(tid);
}

// tid_none passes as a node type because initcheader() replaces it with tid_tblnode. The tighter
// limits on rank and buffers are checked separately in createtable().
bool table_t::isbadci(const tablecinfo_t& ci)
{
    return ci.sortorder == 0 || ci.extrarank > 0xFFFFFFF8u || ci.extrabufs > 0xFFFFFFF7u ||
           (ci.nodetid != tid_none && !isnodetid(ci.nodetid));
}

// Only the four fields copied here come from the table; the rest of h keeps its defaults. The node
// type is therefore tested on its own.
bool table_t::isbadhdr() const
{
    tblhdr_t h;
    h.rank = m_rank;
    h.bufct = m_bufct;
    h.verct = m_verct;
    h.verno = m_verno;
    return h.isbad() || !isnodetid(m_nodetid);
}

// Replaces the buffer's bytes. The table's own spot and m_cachebytes are not in the record, so
// they do not survive in the stored header.
bool table_t::packheader(packetbuf_t& pb) const
{
    tblhdr_t h;
    h.rank = m_rank;
    h.vtablespot = m_vtablespot;
    h.bufct = m_bufct;
    h.rootvnode = m_rootvnode;
    h.attr = m_attr;
    h.verct = m_verct;
    h.verno = m_verno;
    h.regverid = m_regverid;
    h.lastverid = m_lastverid;
    h.nodetid = m_nodetid;
    h.keytid = m_keytid;
    h.datatid = m_datatid;
    h.userdata = m_userdata;
    h.name = m_name;
    pb.deallocate();
    return h.pack(pb) && packextra(pb, true);
}

bool table_t::unpackheader(const packetbuf_t& pb)
{
    tblhdr_t h;
    xword_t pos = 0;
    // Everything is read into a local header first, so the fields below keep their old values when
    // either step fails. The extras are read from where the fixed fields ended, through the same
    // pos.
    if (!h.unpack(pb, pos) || !unpackextra(pb, pos))
        return false;
    m_rank = h.rank;
    m_vtablespot = h.vtablespot;
    m_bufct = h.bufct;
    m_rootvnode = h.rootvnode;
    m_attr = h.attr;
    m_verct = h.verct;
    m_verno = h.verno;
    m_regverid = h.regverid;
    m_lastverid = h.lastverid;
    m_nodetid = h.nodetid;
    m_keytid = h.keytid;
    m_datatid = h.datatid;
    m_userdata = h.userdata;
    m_name = h.name;
    return true;
}

bool table_t::packvtable(packetbuf_t& pb) const
{
    pb.deallocate();
    return brm::packvtable(*this, m_verct, pb);
}

bool table_t::unpackvtable(const packetbuf_t& pb)
{
    xword_t pos = 0;
    // The number of directories to read is m_verct, so the header must have been unpacked before.
    return brm::unpackvtable(*this, m_verct, pb, pos);
}

// Gives a number that moves when a counted change is made, for comparison with the stamp recorded
// earlier. One version with m_lastverid 0, 1 node added, 3 keys added and 2 node writes gives 1 +
// 0 + 1 + 3 + 2 = 7; one more key makes it 8. Additions and removals are separate counters that
// are both added, so adding a key and removing it does not cancel out. Reads are left out, so
// searching alone does not look like a change.
ucard_t table_t::changestamp() const
{
    ucard_t sum = ucard_t(m_verct) + m_lastverid;
    for (xword_t n = 0; n < m_verct; ++n) {
        const tableinfo_t& i = getdir(n).getinfo();
        sum += ucard_t(i.nodesadded) + i.nodesremoved + i.keysadded + i.keysremoved + i.dataupdates + i.nodewrites;
    }
    return sum;
}

// ---------------------------------------------------------------- cells

void table_t::retire(const ucard_t& spot)
{
    // Spot 0 stands for no cell and is skipped. The others are only listed here; they are given up
    // later, by handover() or by abortcreate().
    if (spot != 0)
        m_written.retired.push_back(spot);
}

void table_t::settablespot(const ucard_t& spot)
{
    // Registered first, so that m_tablespot keeps its old value if this raises.
    regist(spot);
    m_tablespot = spot;
}

pos_t table_t::allocvnode()
{
    // Set before the change, so the table counts as changed even if map() raises.
    m_written.metadirty = true;
    return getcurdiref().map(getdbs());
}

void table_t::deallocvnode(const pos_t& vnode)
{
    m_written.metadirty = true;
    getcurdiref().unmap(vnode, getdbs(), m_written.retired);
}

tblnode_t& table_t::assign(const pos_t& vnode, bool fresh)
{
    return m_cache.assign(vnode, fresh, getdbs(), getcurdiref(), m_written.retired);
}

bool table_t::writenode(tblnode_t& node)
{
    return getcurdiref().writenode(m_keytid, m_datatid, node, getdbs(), m_written.retired);
}

bool table_t::readnode(tblnode_t& node)
{
    return getcurdiref().readnode(m_keytid, m_datatid, node, getdbs());
}

bool table_t::readinodes(xword_t n)
{
    tbldir_t& d = getdirref(n);
    if (!d.readinodes(getdbs()))
        return false;
    // The packed form of what was just read goes to m_written under the version id, the same id
    // writeinodes() passes to writeslots() later.
    m_written.keepslots(getdbs(), d.getverid(), [&](packetbuf_t& pb) { return d.packinodes(pb); });
    return true;
}

bool table_t::writeinodes(xword_t n)
{
    tbldir_t& d = getdirref(n);
    return m_written.writeslots(
        getdbs(), d.getverid(), d.isloaded(), d.getinodespot(), [&](packetbuf_t& pb) { return d.packinodes(pb); },
        [&] { return d.writeinodes(getdbs(), m_written.retired); });
}

// ---------------------------------------------------------------- write back

bool table_t::writedirty(bool keep)
{
    return m_cache.flush(getcurdiref(), getdbs(), m_written.retired, keep);
}

// The inode tables go first because each directory record holds the spot of its inode table, which
// must be settled before the records are packed. The header comes after this for the same reason:
// it holds m_vtablespot.
bool table_t::writevtable()
{
    for (xword_t n = 0; n < m_verct; ++n)
        if (!writeinodes(n))
            return false;
    return m_written.writevtable(getdbs(), m_vtablespot, changestamp(),
                                 [&](packetbuf_t& pb) { return packvtable(pb); });
}

bool table_t::writeheader()
{
    packetbuf_t pb(getdbs().getoutputbo());
    if (!packheader(pb))
        return false;
    // The header's cell may get a new spot; the callback then registers it and records it in
    // m_tablespot.
    return m_written.writeheader(getdbs(), m_tablespot, pb, [&](const ucard_t& at) { settablespot(at); });
}

bool table_t::writemetadata()
{
    if (!writevtable() || !writeheader())
        return false;
    // Replaced cells are handed over only once the new header is written, since until then the
    // stored header may still lead to them. If a step above fails, they stay listed for the next
    // attempt.
    getdbs().handover(m_written.retired);
    return true;
}

// Writes from the bottom up: nodes, whose spots go into the inode tables, then inode tables,
// version table and header. Without commit, true means written but not yet committed.
bool table_t::writeall(bool commit)
{
    if (m_broken)
        return false;
    // A commit keeps the cached nodes: they are what it stores.
    if (!writedirty(commit) || !writemetadata())
        return false;
    return !commit || docommit();
}

bool table_t::commitupdates()
{
    return isopened() && writeall(true);
}

bool table_t::closetable()
{
    if (!isopened())
        return true;
    // The autoclose attribute decides whether closing also commits. It has to be read before
    // resetstate() zeroes m_attr. The state is reset even when the write fails, so the table is
    // closed either way and the result only tells whether its changes were written.
    const bool ok = writeall(getautoclose());
    resetstate();
    return ok;
}

// The name and the database handle stay, so the same object can open or create again. Zeroing
// m_attr also drops autoclose and autopurge, which leaves the destructor nothing to do after a
// close or purge.
void table_t::resetstate()
{
    m_userdata = union_t();
    m_rootvnode = nilspot;
    m_tablespot = 0;
    m_vtablespot = 0;
    m_lastverid = 0;
    m_nodetid = tid_none;
    m_attr = 0;
    m_bufct = 0;
    m_rank = 0;
    m_regverid = 0;
    m_verno = 0;
    m_verct = 0;
    m_open = false;
    vector_t::destroy();
    m_cache.depopulate();
    m_broken = false;
    m_written.clear();
}

// ---------------------------------------------------------------- create

void table_t::initcheader(const tablecinfo_t& ci, typeid_t keytid, typeid_t datatid)
{
    // Clears autoclose and autopurge too, so they have to be set after the table is created.
    m_attr = 0;
    m_nodetid = ci.nodetid == tid_none ? tid_tblnode : ci.nodetid;
    m_verno = 0;
    m_regverid = 0;
    m_lastverid = 0;
    m_verct = 1;
    // The caller gives amounts beyond the minimum: an extrarank of 0 gives exactly minrank.
    // createtable() has already checked that neither sum passes its maximum.
    m_rank = ci.extrarank + tablecinfo_t::minrank;
    m_bufct = ci.extrabufs + tablecinfo_t::minbufs;
    m_keytid = keytid;
    m_datatid = datatid;
    // A sort order other than 1 leaves the bit clear, which getsortorder() reports as descending.
    // Likewise a seqorder other than 1 or 2 means one entry per key.
    if (ci.sortorder == 1)
        m_attr |= at_incr;
    if (ci.seqorder == 1)
        m_attr |= at_dups1;
    else if (ci.seqorder == 2)
        m_attr |= at_dups2;
}

// Takes the header cell, the version-table cell and the root node, then writes them all. On false
// or a raised error the cells taken so far are left to abortcreate().
bool table_t::createinodes()
{
    dbase_t& db = getdbs();
    vector_t::create(0, tbldir_t::firstinodes - 1, tid_tbldir);
    m_regverid = db.getverid();
    const ucard_t hdr = db.minallocate();
    if (hdr == nilspot)
        return false;
    settablespot(hdr);
    m_vtablespot = db.minallocate();
    if (m_vtablespot == nilspot) {
        // Set back to 0 because retire() skips 0 but would list nilspot as if it were a cell.
        m_vtablespot = 0;
        return false;
    }
    m_verno = 0;
    // Needed before getcurdiref(), which raises while the table does not count as open.
    setcurdir();
    const pos_t root = getcurdiref().map(db);
    if (root.isnil())
        return false;
    m_rootvnode = root.getascard();
    m_cache.cinit(m_rank, gettids(), root);
    m_written.metadirty = true;
    // The root is written before the metadata, so that the inode table is packed with the root's
    // final spot.
    return writenode(m_cache.getrootref()) && writemetadata();
}

void table_t::abortcreate(bool registered)
{
    dbase_t& db = getdbs();
    // m_open tells whether createinodes() got as far as having a current directory; before that
    // there are no node cells to give up.
    if (m_open)
        getcurdiref().purgefrom(db, m_written.retired);
    if (registered)
        deregist();
    retire(m_vtablespot);
    retire(m_tablespot);
    // The cells are freed directly instead of through handover() as in purgetable(), because the
    // table was never completed. This must precede resetstate(), which clears the list.
    for (ucard_t& spot : m_written.retired)
        db.deallocate(spot);
    resetstate();
}

void table_t::prepcache()
{
    m_cache.populate(m_rank, m_bufct, m_cachebytes);
}

bool table_t::createtable(const tablecinfo_t& ci, typeid_t keytid, typeid_t datatid)
{
    if (isbadci(ci) || hasbadname() || !haslivedb() || isopened())
        return false;
    // Written as subtractions because extrarank + minrank could wrap around in unsigned arithmetic
    // and pass as a small number.
    if (ci.extrarank > tablecinfo_t::maxrank - tablecinfo_t::minrank ||
        ci.extrabufs > tablecinfo_t::maxbufs - tablecinfo_t::minbufs)
        return false;
    ucard_t taken = 0;
    // A name already stored in the database is refused. The test is skipped for a table that is
    // its own database.
    if (&getdbs() != this && findspot(tableoinfo_t(), taken))
        return false;
    initcheader(ci, keytid, datatid);
    bool registered = false;
    try {
        const bool ok = createinodes();
        // The table was closed, so a spot other than 0 means settablespot() ran and registration
        // succeeded.
        registered = m_tablespot != 0;
        if (ok) {
            prepcache();
            return true;
        }
    } catch (const error_t&) {
        registered = false;
    }
    abortcreate(registered);
    return false;
}

bool table_t::createtable(const tablecinfo_t& ci, const tablecinfo_t& dbci, typeid_t keytid, typeid_t datatid)
{
    // The handle is tested first because getdbs() needs an object to reach.
    if (m_dbase.isnil() || getdbs().createdbase(dbci) == workspace_t::noid)
        return false;
    return createtable(ci, keytid, datatid);
}

// ---------------------------------------------------------------- open

bool table_t::readheader(const ucard_t& spot)
{
    packetbuf_t pb(getdbs().getinputbo());
    // The fields are already filled in when isbadhdr() judges them, so a refused header leaves
    // them behind for opentable() to clear through abortopen().
    if (!tbldir_t::readcell(getdbs(), spot, pb) || !unpackheader(pb) || isbadhdr())
        return false;
    m_tablespot = spot;
    return true;
}

bool table_t::initoheader(const tableoinfo_t& oi)
{
    if (oi.bufct > tablecinfo_t::maxbufs)
        return false;
    ucard_t spot = 0;
    if (!findspot(oi, spot) || !readheader(spot))
        return false;
    // Packed before m_bufct is replaced below, so the kept image shows the buffer count as stored.
    packheader(m_written.hdrimage);
    // 0 keeps the stored buffer count; any other request is raised to at least minbufs. Requests
    // above maxbufs were refused at the top.
    if (oi.bufct != 0)
        m_bufct = std::max(tablecinfo_t::minbufs, oi.bufct);
    return true;
}

bool table_t::readvtable()
{
    packetbuf_t pb(getdbs().getinputbo());
    if (!tbldir_t::readcell(getdbs(), m_vtablespot, pb) || !unpackvtable(pb))
        return false;
    // The version ids ascend, so the last one is the largest handed out.
    return getdir(m_verct - 1).getverid() <= m_lastverid;
}

bool table_t::openinodes()
{
    // Only the current version's inode table is read here, and only after the version table, which
    // holds its spot.
    if (!readvtable() || !readinodes(m_verno))
        return false;
    const tbldir_t& cur = getdir(m_verno);
    // The root named in the header must be node 0 of the current version, and that node must
    // exist; otherwise header and version table do not belong together.
    if (m_rootvnode != cur.getroot().getascard() || !cur.isvalid(cur.getroot()))
        return false;
    setcurdir();
    // Records the state as stored; the destructor compares against it to tell whether anything
    // changed.
    m_written.stamp = changestamp();
    return m_cache.oinit(m_rank, gettids(), cur.getroot(), getdbs(), getcurdiref());
}

bool table_t::opentable(const tableoinfo_t& oi)
{
    if (table_t::isbadoi(oi) || hasbadname() || !haslivedb() || isopened())
        return false;
    try {
        if (initoheader(oi) && openinodes()) {
            prepcache();
            return true;
        }
    } catch (const error_t&) {
    }
    // Reached by a step that returned false and by a raised error alike, so the caller sees plain
    // false for both.
    abortopen();
    return false;
}

// ---------------------------------------------------------------- purge, rename

bool table_t::purgetable()
{
    // No versions means the table is not open, which counts as success.
    if (m_verct == 0)
        return true;
    // Must succeed before anything of the current version is given up; on false the table stays
    // open.
    if (!podcat::purgeversions(*this))
        return false;
    dbase_t& db = getdbs();
    getcurdiref().purgefrom(db, m_written.retired);
    deregist();
    retire(m_tablespot);
    retire(m_vtablespot);
    // Comes after both retire() calls, so the header and version-table cells go along, and before
    // resetstate(), which clears the list.
    db.handover(m_written.retired);
    resetstate();
    return true;
}

bool table_t::renametable(const string_t& name)
{
    // An open table is registered under the new name while m_name still holds the old one, and
    // keeps the old one if that fails. For a closed table only the name in this object changes.
    if (isopened() && !reregist(name))
        return false;
    m_name = name;
    return true;
}

} // namespace brm
