// podtbd.dbs: the directory's cells: node slots, node packets, cloning and
// purging a version, all through the database.
#include "brumel/db/poddbs.db.h"

namespace brm {

// Moves nodes and slot tables between a version's directory and the database's cells. A node's
// position gives its inode, and that inode's slot holds the spot of its cell, which the calls here
// look up before they read or write. A cell unmapped here is put on the retired list for the
// caller, not freed. Cloning and purging work on the whole directory and load its slots with
// readinodes.
pos_t tbldir_t::map(dbase_t& db)
{
    // The cell comes before the slot, so a failed allocation returns nil with no slot taken.
    const ucard_t spot = db.minallocate();
    if (spot == dbase_t::nilspot)
        return pos_t::nil();
    const xword_t slot = takeslot();
    setslot(slot, spot);
    return makevnode(getverid(), slot);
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
    ucard_t spot = query(node.getvnode());
    if (spot == dbase_t::nilspot)
        return false;
    // A clean node counts as written once its cell is known to exist, so evicting one costs no
    // write.
    if (!node.isdirty())
        return true;
    if (!db.hasworkspace(true))
        return false;
    packetbuf_t pb(db.getoutputbo());
    if (!node.packinto(keytid, datatid, pb))
        return false;
    const bool written = writecell(db, spot, pb, retired);
    // Stored before the result is looked at, so the slot has the spot writecell left even when the
    // write failed. The node then stays dirty.
    setslot(inode, spot);
    if (!written)
        return false;
    getinforef().dateline.setmodifiednow();
    ++getinforef().nodewrites;
    node.makeclean();
    return true;
}

bool tbldir_t::readnode(typeid_t keytid, typeid_t datatid, tblnode_t& node, dbase_t& db)
{
    const ucard_t spot = query(node.getvnode());
    if (spot == dbase_t::nilspot)
        return false;
    // A node the file holds in memory is read where it lies; one the
    // one-pass reader cannot take is read again as a packet.
    packetbuf_t pb(db.getinputbo());
    const word1_t* p = nullptr;
    xword_t size = 0;
    if (!viewcell(db, spot, p, size))
        return false;
    // A null p or a refused view leads to readcell; the read fails only when that way fails too.
    if ((!p || !node.unpackview(keytid, datatid, p, size, !pb.isnative())) &&
        (!readcell(db, spot, pb) || !node.unpackfrom(keytid, datatid, pb)))
        return false;
    noteread();
    node.makeclean();
    return true;
}

tblnode_t::peek_e tbldir_t::peeknode(typeid_t keytid, typeid_t datatid, tblnode_t& node, dbase_t& db,
                                     const rvalue_t& key, bool first, pos_t& at, union_t& value)
{
    const ucard_t spot = query(node.getvnode());
    const word1_t* p = nullptr;
    xword_t size = 0;
    // peek_unread tells the caller nothing was learned from the cell; such a call is not counted
    // as a read.
    if (spot == dbase_t::nilspot || !viewcell(db, spot, p, size) || !p)
        return tblnode_t::peek_unread;
    const packetbuf_t order(db.getinputbo());
    const tblnode_t::peek_e told = node.peekview(keytid, datatid, p, size, !order.isnative(), key, first, at, value);
    if (told != tblnode_t::peek_unread)
        noteread();
    return told;
}

void tbldir_t::noteread()
{
    getinforef().dateline.setaccessednow();
    ++getinforef().nodereads;
}

bool tbldir_t::writeinodes(dbase_t& db, spotlist_t& retired)
{
    if (!writeslots(db, retired, false))
        return false;
    getinforef().dateline.setmodifiednow();
    return true;
}

bool tbldir_t::readinodes(dbase_t& db)
{
    if (!readslots(db, false))
        return false;
    getinforef().dateline.setaccessednow();
    return true;
}

bool tbldir_t::clonefrom(tbldir_t& source, dbase_t& db, xword_t verid)
{
    return clonedir(*this, source, db, verid, &tbldir_t::readinodes);
}

bool tbldir_t::purgefrom(dbase_t& db, spotlist_t& retired)
{
    // The slots must be loaded to find the cells to purge; a directory without inodes has none to
    // load. A failed load returns false, while a failed purge raises.
    if (getinodect() != 0 && !isloaded() && !readinodes(db))
        return false;
    if (!purgecells(db, retired))
        BRM_RAISE(err::failed);
    return true;
}

} // namespace brm
