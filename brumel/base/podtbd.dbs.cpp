// podtbd.dbs: the directory's cells: node slots, node and inode-table
// packets, cloning and purging a version, all through the database.
#include "brumel/base/poddbs.db.h"

namespace brm {

// Moves one version's nodes and inode table between memory and database cells. Both writers pack
// into a buffer, get a cell from makeroom and record its spot before writing to it; both readers
// take the length to read from the cell itself. Spots given up collect in the caller's retired
// list. Cloning and purging walk the whole inode table and must first tell free-chain links from
// cell spots, since an element can hold either.
ucard_t tbldir_t::makeroom(dbase_t& db, const ucard_t& spot, xword_t size, spotlist_t& retired)
{
    if (spot != 0 && db.getsizeof(spot) == dbase_t::roomfor(size) && db.isfresh(spot))
        return spot;
    // The new cell is taken before the old one is given up, so running out of cells leaves the old
    // one intact.
    const ucard_t fresh = db.allocate(size);
    if (fresh == dbase_t::nilspot)
        return fresh;
    // A cell made since the last commit is named by no committed structure:
    // it goes back to the heap at once, so that a node that grows many
    // times before a commit does not leave a trail of dead cells behind.
    ucard_t old = spot;
    // A fresh cell whose release is refused is retired too, while a spot of 0 or one whose size
    // reads 0 is dropped.
    if (old != 0 && db.getsizeof(old) != 0 && !(db.isfresh(old) && db.deallocate(old)))
        retired.push_back(spot);
    return fresh;
}

pos_t tbldir_t::map(dbase_t& db)
{
    // The cell comes before the slot, so a failed allocation leaves the directory's slots and free
    // chain untouched.
    const ucard_t spot = db.minallocate();
    if (spot == dbase_t::nilspot)
        return pos_t::nil();
    const xword_t slot = takeslot();
    setslot(slot, spot);
    return makevnode(m_verid, slot);
}

void tbldir_t::unmap(const pos_t& vnode, dbase_t&, spotlist_t& retired)
{
    const ucard_t spot = giveslot(xtinode(vnode));
    if (spot != 0)
        retired.push_back(spot);
}

bool tbldir_t::writenode(typeid_t keytid, typeid_t datatid, tblnode_t& node, dbase_t& db, spotlist_t& retired)
{
    const xword_t inode = xtinode(node.getvnode());
    const ucard_t spot = query(node.getvnode());
    if (spot == dbase_t::nilspot)
        return false;
    if (!node.isdirty())
        return true;
    if (!db.hasworkspace(true))
        return false;
    packetbuf_t pb(db.getoutputbo());
    if (!node.packinto(keytid, datatid, pb))
        return false;
    const xword_t size = pb.getsize();
    const ucard_t at = makeroom(db, spot, size, retired);
    if (at == dbase_t::nilspot)
        return false;
    // The slot names the new cell even if the write below fails. The node then stays dirty, so a
    // later call packs it again.
    setslot(inode, at);
    xword_t count = size;
    if (!db.writepacket(spoff_t(at, 0), pb, count) || count != size)
        return false;
    m_info.dateline.setmodifiednow();
    ++m_info.nodewrites;
    node.makeclean();
    return true;
}

bool tbldir_t::readnode(typeid_t keytid, typeid_t datatid, tblnode_t& node, dbase_t& db)
{
    const ucard_t spot = query(node.getvnode());
    if (spot == dbase_t::nilspot)
        return false;
    const xword_t size = db.getsizeof(spot);
    packetbuf_t pb(db.getinputbo());
    xword_t count = size;
    if (size == 0 || !db.readpacket(spoff_t(spot, 0), pb, count) || count != size)
        return false;
    if (!node.unpackfrom(keytid, datatid, pb))
        return false;
    m_info.dateline.setaccessednow();
    ++m_info.nodereads;
    node.makeclean();
    return true;
}

bool tbldir_t::writeinodes(dbase_t& db, spotlist_t& retired)
{
    packetbuf_t pb(db.getoutputbo());
    if (!packinodes(pb))
        return false;
    pb.setorder(db.getoutputbo());
    // An empty inode table still gets a cell, so that its spot names one.
    const xword_t size = pb.getsize() == 0 ? cellar_t::cellsz : pb.getsize();
    const ucard_t at = makeroom(db, m_inodespot, size, retired);
    if (at == dbase_t::nilspot)
        return false;
    m_inodespot = at;
    // This is 0 for an empty table, whose cell is allocated but not written.
    xword_t count = pb.getsize();
    if (count != 0 && (!db.writepacket(spoff_t(at, 0), pb, count) || count != size))
        return false;
    m_info.dateline.setmodifiednow();
    return true;
}

bool tbldir_t::readinodes(dbase_t& db)
{
    // A spot of 0 means the table was never stored, which counts as a failed read.
    const xword_t size = m_inodespot == 0 ? 0 : db.getsizeof(m_inodespot);
    if (size == 0)
        return false;
    packetbuf_t pb(db.getinputbo());
    xword_t count = size;
    if (!db.readpacket(spoff_t(m_inodespot, 0), pb, count) || count != size)
        return false;
    if (!unpackinodes(pb))
        return false;
    m_info.dateline.setaccessednow();
    return true;
}

bool tbldir_t::clonefrom(tbldir_t& source, dbase_t& db, xword_t verid)
{
    if (!source.isloaded() && !source.readinodes(db))
        return false;
    // All work is done on a local copy assigned at the end, so a failed clone leaves this
    // directory as it was.
    tbldir_t d(source);
    d.detach();
    d.m_verid = verid;
    d.m_parent = source.m_verid;
    d.m_inodespot = 0;
    d.m_info.dateline.setcreatednow();
    d.create(0, d.m_inodect, tid_ucard);
    std::vector<bool> onchain(d.m_inodect, false);
    // With head 3, slot 3 holding 1 and slot 1 holding 0, slots 3 and 1 are marked. Index 0 ends
    // the chain, so slot 0 is never marked.
    for (xword_t at = source.m_freehead; at != 0; at = xword_t(source.getslot(at)))
        onchain[at] = true;
    for (xword_t i = 0; i < d.m_inodect; ++i) {
        if (onchain[i]) {
            d.setslot(i, source.getslot(i));
            continue;
        }
        const ucard_t copy = db.clonecate(source.getslot(i));
        if (copy == dbase_t::nilspot) {
            // Undoes the copies made so far. Chain slots are skipped because they hold slot
            // indexes, and freeing those as spots would hit unrelated cells.
            for (xword_t j = 0; j < i; ++j)
                if (!onchain[j]) {
                    ucard_t s = d.getslot(j);
                    db.deallocate(s);
                }
            return false;
        }
        d.setslot(i, copy);
    }
    *this = d;
    return true;
}

bool tbldir_t::purgefrom(dbase_t& db, spotlist_t& retired)
{
    if (m_inodect != 0 && !isloaded() && !readinodes(db))
        return false;
    // Zeroes the free chain first; otherwise a link such as 1 would be retired below as if it were
    // the spot of a cell.
    while (m_freehead != 0) {
        const xword_t next = xword_t(getslot(m_freehead));
        setslot(m_freehead, ucard_t(0));
        m_freehead = next;
    }
    for (xword_t i = 0; i < m_inodect; ++i) {
        const ucard_t spot = getslot(i);
        if (spot != 0 && db.getsizeof(spot) == 0)
            BRM_RAISE(err::failed);
        if (spot != 0)
            retired.push_back(spot);
    }
    if (m_inodespot != 0) {
        if (db.getsizeof(m_inodespot) == 0)
            BRM_RAISE(err::failed);
        retired.push_back(m_inodespot);
        m_inodespot = 0;
    }
    // With table, count and inode spot all cleared, a second purge finds nothing to retire.
    vector_t::destroy();
    m_inodect = 0;
    return true;
}

} // namespace brm
