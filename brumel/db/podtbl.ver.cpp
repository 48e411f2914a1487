// podtbl.ver: the versions of a table: making, allocating, selecting and
// deleting them, update transactions, and whole-table clones and copies.
#include "brumel/db/poddbs.db.h"
#include "brumel/db/podcat.h"
#include "brumel/db/podcat.int.h"

namespace brm {

// Manages the versions of an open table, of which one at a time is current and reached through the
// root buffer and node cache. A version number is a position in the version table, while a version
// id is stored with the version and names its parent. Changing the current version writes its
// dirty nodes first and then re-aims the root. The clones and copies build on this: they make a
// version, select it and insert the source's entries into it.
xword_t table_t::getverid() const
{
    return isopened() ? getcurdir().getverid() : noversion;
}

xword_t table_t::getverid(xword_t n) const
{
    return podcat::veridof<tbldir_t>(*this, m_verct, n);
}

xword_t table_t::getparent(xword_t n) const
{
    return podcat::parentof<tbldir_t>(*this, m_verct, n);
}

xword_t table_t::getverno(xword_t id) const
{
    return isopened() ? findverno(id) : noversion;
}

tablecinfo_t table_t::getcreateinfo() const
{
    tablecinfo_t ci;
    // Rank and buffer count are passed as the excess over their minimum, not as totals.
    ci.extrarank = m_rank - tablecinfo_t::minrank;
    ci.extrabufs = m_bufct - tablecinfo_t::minbufs;
    ci.sharemode = 0;
    ci.nodetid = m_nodetid;
    ci.sortorder = xword_t(getsortorder());
    ci.seqorder = xword_t(getseqorder());
    return ci;
}

// ---------------------------------------------------------------- making versions

xword_t table_t::createversion(xword_t n)
{
    if (!isopened() || !isversion(n))
        return noversion;
    podcat::growvtable(*this, m_verct);
    // The clone is taken from the stored directory, so changes still in the cache must be written
    // first. Other versions need no such write, because selectversion wrote them out when they
    // were left.
    if (iscurrent(n) && !writedirty())
        return noversion;
    const xword_t v = m_verct;
    if (!getdirref(v).clonefrom(getdirref(n), getdbs(), m_lastverid + 1))
        return noversion;
    // The id and count advance only once the clone has succeeded, so a failure uses up neither.
    ++m_lastverid;
    ++m_verct;
    m_written.metadirty = true;
    return v;
}

xword_t table_t::allocversion(xword_t id, xword_t parent)
{
    if (!isopened())
        return noversion;
    podcat::growvtable(*this, m_verct);
    const xword_t v = m_verct;
    tbldir_t& d = getdirref(v);
    d = tbldir_t(id, parent);
    // Every version has a root: an empty root leaf at node 0, as creation
    // makes for version 0.
    dbase_t& db = getdbs();
    const pos_t root = d.map(db);
    if (root.isnil())
        return noversion;
    tblnode_p node = m_cache.newnode(m_rank);
    tblnode_t& r = node.getobjref();
    r.setrootleaf(true, true);
    r.setvnode(root);
    r.validate();
    r.makedirty();
    // The count is not yet raised here, so emptying the directory is enough to leave no trace of
    // the version in the table.
    if (!d.writenode(m_keytid, m_datatid, r, db, m_written.retired)) {
        d.purgefrom(db, m_written.retired);
        d = tbldir_t();
        return noversion;
    }
    // Keeps later ids above both the old counter and the given id: with 4 handed out, id 9 gives 9
    // and id 3 gives 5.
    m_lastverid = std::max(m_lastverid + 1, id);
    ++m_verct;
    m_written.metadirty = true;
    return v;
}

bool table_t::selectversion(xword_t n)
{
    if (!isopened() || !isversion(n))
        return false;
    if (iscurrent(n))
        return true;
    // Dirty nodes belong to the version being left and must be written while its directory is
    // still the current one.
    if (!writedirty())
        return false;
    if (!getdir(n).isloaded() && !readinodes(n))
        return false;
    const pos_t root = getdir(n).getroot();
    m_rootvnode = root.getascard();
    m_verno = n;
    setcurdir();
    tblnode_t& r = m_cache.getrootref();
    // The root buffer still holds the old version's root; it is invalidated and given the new
    // position before the read.
    r.invalidate();
    r.setrootleaf(true, true);
    r.setvnode(root);
    return readnode(r);
}

bool table_t::deleteversion(xword_t n)
{
    if (!isopened() || !podcat::deleteversion<tbldir_t>(*this, getdbs(), n, m_verno, m_verct, m_written))
        return false;
    // The deletion may have shifted the directories, so the current one is set again.
    setcurdir();
    return true;
}

// ---------------------------------------------------------------- update transactions

bool table_t::beginupdates()
{
    return podcat::beginupdates(*this);
}

bool table_t::cancelupdates()
{
    return podcat::cancelupdates(*this);
}

// ---------------------------------------------------------------- clones and copies

bool table_t::clonetable(table_t& source)
{
    if (&source == this || !source.isopened() || comparewith(source) == cmp_eq)
        return false;
    const xword_t s = source.m_verno;
    // The new table starts with version 0 only, and copydata reads the source's current version,
    // so the source must stand at 0 as well.
    if (!source.selectversion(0))
        return false;
    if (!createtable(source.getcreateinfo(), tid_none, tid_none)) {
        source.selectversion(s);
        return false;
    }
    // Version 0 takes the source's id before anything is stored in it.
    tbldir_t& d0 = getdirref(0);
    // Images are keyed by version id, so the entry is removed while the old id is still known.
    m_written.slotimages.erase(d0.getverid());
    d0.setverid(source.getverid(0), source.getparent(0));
    const pos_t root = d0.getroot();
    // A root position includes the version id, so the stored root and the cached root node must
    // both follow the new id.
    m_rootvnode = root.getascard();
    m_cache.getrootref().setvnode(root);
    m_written.metadirty = true;
    bool ok = copydata(source, !source.hasdups());
    for (xword_t i = 1; ok && i < source.m_verct; ++i) {
        ok = source.selectversion(i);
        // Each version starts empty under the source's id and parent and is filled in full, so it
        // shares no nodes with its parent.
        const xword_t v = ok ? allocversion(source.getverid(i), source.getparent(i)) : noversion;
        ok = v != noversion && selectversion(v) && copydata(source, !source.hasdups());
    }
    source.selectversion(s);
    if (!ok) {
        purgetable();
        return false;
    }
    // The source may have handed out ids above those of its remaining versions; the clone goes on
    // from the same point.
    m_lastverid = source.m_lastverid;
    return true;
}

bool table_t::clonecurrent(table_t& source)
{
    if (&source == this || !source.isopened() || comparewith(source) == cmp_eq)
        return false;
    if (!createtable(source.getcreateinfo(), tid_none, tid_none))
        return false;
    if (copydata(source, !source.hasdups()))
        return true;
    purgetable();
    return false;
}

bool table_t::copytable(table_t& source, bool replace)
{
    if (&source == this || !isopened() || !source.isopened() || comparewith(source) == cmp_eq)
        return false;
    const xword_t s = source.m_verno;
    const xword_t b = m_verno;
    const xword_t c = m_verct;
    xword_t i = 0;
    for (; i < source.m_verct; ++i) {
        // Each copy starts from b, not from the copy before it, so source version i lands at c + i
        // on top of b's entries.
        const xword_t d = createversion(b);
        if (d == noversion)
            break;
        if (!selectversion(d) || !source.selectversion(i) || !copydata(source, replace)) {
            // Returns to the last complete copy, or to b if there is none, before dropping the
            // failed one: with c = 3 and i = 2, version 4 is selected and 5 deleted.
            selectversion(i == 0 ? b : c + i - 1);
            deleteversion(d);
            break;
        }
    }
    source.selectversion(s);
    // Copies finished before a failure are kept, so true means at least one version was copied,
    // not all.
    return i > 0;
}

bool table_t::copycurrent(table_t& source, bool replace)
{
    if (&source == this || !isopened() || !source.isopened() || comparewith(source) == cmp_eq)
        return false;
    const xword_t b = m_verno;
    const xword_t d = createversion(b);
    if (d == noversion)
        return false;
    if (selectversion(d) && copydata(source, replace))
        return true;
    // The entries went into a version of their own, so dropping it undoes a partial copy and
    // leaves b as it was.
    selectversion(b);
    deleteversion(d);
    return false;
}

} // namespace brm
