// podtbd: tbldir_t, the directory of one version of a persistent table. Its
// vector base is the inode table: element i is the spot of node i's cell, or,
// for a slot on the free-slot chain, the index of the next free slot (0 ends
// the chain). Node positions are pos_t {version id, node index}; the root of
// every version is node 0.
//
// The directory record, one per version in the table's version-table cell,
// in the packet's byte order with nothing between values:
//
// | #      | width | field                                              |
// |--------|-------|----------------------------------------------------|
// | 1      | 4     | version id                                         |
// | 2      | 4     | attributes                                         |
// | 3      | 4     | parent version id                                  |
// | 4      | 4     | free-slot head, 0 for none                         |
// | 5      | 4     | inode count                                        |
// | 6      | 8     | spot of the inode-table cell, 0 when not written   |
// | 7      | var   | the per-version items, variant_t form              |
// | 8      | var   | created, accessed, modified: dateline_t form       |
// | 9-18   | 4 x10 | the counters of tableinfo_t in field order         |
//
// The inode-table packet: inode count values of 8 bytes, element 0 first,
// with no count (the count is the record's).
//
// Cells are taken, read and written through the table's database, by the
// slot table's rules (podvdr).
#pragma once

#include "brumel/db/podtbn.h"
#include "brumel/db/podtbn.rec.h"
#include "brumel/db/podvdr.h"

namespace brm {

class dbase_t;

class tbldir_t : public slottable_t, public ordered_t<tbldir_t> {
public:
    BRM_SELFDESC(tid_tbldir, override)

    // Items a new directory keeps for its owner beyond the fixed three.
    static constexpr xword_t newdls = 3;
    // Elements of the first inode table.
    static constexpr xword_t firstinodes = firstslots;
    // The shortest directory record: no items, 20-byte dates.
    static constexpr xword_t minrecordsz = 28 + 4 + 60 + 4 * tableinfo_t::ncounters;

    static const tbldir_t& sample();

    tbldir_t();
    tbldir_t(xword_t verid, xword_t parent);
    tbldir_t(const tbldir_t& o) = default;
    tbldir_t& operator=(const tbldir_t& o) = default;
    ~tbldir_t() override = default;
    using slottable_t::detach;

    // Smaller version id first.
    bias_t comparewith(const tbldir_t& o) const;
    // Stored only as the record and the inode packet below.
    static constexpr bool serializable() { return false; }

    static pos_t makevnode(xword_t verid, xword_t inode) { return pos_t(verid, inode); }
    static xword_t xtverid(const pos_t& vnode) { return vnode.getsegment(); }
    static xword_t xtinode(const pos_t& vnode) { return vnode.getoffset(); }

    xword_t getinodect() const { return getslotct(); }
    const ucard_t& getinodespot() const { return gettablespot(); }
    pos_t getroot() const { return makevnode(getverid(), 0); }
    bool isvalid(const pos_t& vnode) const { return isslot(xtverid(vnode), xtinode(vnode)); }
    // 0x80000013 unless isvalid.
    void chkisvalid(const pos_t& vnode) const;
    // The spot of a node's cell; 0 outside the directory.
    ucard_t spotof(const pos_t& vnode) const { return isvalid(vnode) ? getslot(xtinode(vnode)) : 0; }

    const tableinfo_t& getinfo() const { return m_info; }
    tableinfo_t& getinforef() { return m_info; }

    // The directory record (not the inode table), appended.
    bool packinto(packetbuf_t& pb) const;
    // The record at pos, pos advancing; any field that cannot be read, or a
    // free-slot head not below the inode count, gives false.
    bool unpackfrom(const packetbuf_t& pb, xword_t& pos);
    // The inode-table packet, replacing the buffer's bytes; false without
    // an inode table that covers the inode count.
    bool packinodes(packetbuf_t& pb) const { return packslots(pb, false); }
    // The inode table from a packet: false when the packet holds fewer than
    // inode count values or the free-slot chain leaves the inode count or
    // runs in a cycle; nothing changes then.
    bool unpackinodes(const packetbuf_t& pb) { return unpackslots(pb, false); }

    // A node slot with a fresh minimal cell; nil when no cell is left.
    pos_t map(dbase_t& db);
    // Frees a node slot and retires its cell (0x80000013 outside the
    // directory).
    void unmap(const pos_t& vnode, dbase_t& db, spotlist_t& retired);
    // Stores a dirty node: false, the node still dirty, when the database
    // cannot be written or the write fails. A clean node writes nothing.
    bool writenode(typeid_t keytid, typeid_t datatid, tblnode_t& node, dbase_t& db, spotlist_t& retired);
    bool readnode(typeid_t keytid, typeid_t datatid, tblnode_t& node, dbase_t& db);
    // A keyed look-up in node's cell where the file holds it in memory,
    // without reading the node (tblnode_t::peekview into node, which only
    // names the position); unread also when the cell is not held so. A
    // look-up that tells counts as a node read.
    tblnode_t::peek_e peeknode(typeid_t keytid, typeid_t datatid, tblnode_t& node, dbase_t& db, const rvalue_t& key,
                               bool first, pos_t& at, union_t& value);
    bool writeinodes(dbase_t& db, spotlist_t& retired);
    bool readinodes(dbase_t& db);
    // This directory becomes version verid made from source: its layout
    // and statistics, every node cell copied, the free chain kept. False,
    // the copies freed, when a copy fails.
    bool clonefrom(tbldir_t& source, dbase_t& db, xword_t verid);
    // Gives up every cell of the version: node cells and the inode table.
    // A release the database refuses raises 0x80000005.
    bool purgefrom(dbase_t& db, spotlist_t& retired);

protected:
    // Counters 0; created now, accessed and modified the earliest date.
    void initstats() { m_info.initstats(); }
    // The spot of a valid node's cell (chkisvalid first).
    ucard_t query(const pos_t& vnode) const;
    // Gives a node slot back (0x80000013 outside the directory): the last
    // slot shrinks the count, any other but the root joins the chain. The
    // spot it held is returned; the root while other nodes follow stays,
    // and 0.
    ucard_t giveslot(xword_t inode);

private:
    // A node read from its cell: the accessed date and the read count.
    void noteread();

    tableinfo_t m_info;
};

} // namespace brm
