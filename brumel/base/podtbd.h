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
// Cells are taken, read and written through the table's database. A cell
// that a committed structure may name is never written: a packet whose
// cell is not fresh, or not of its size, goes to a new cell. A replaced
// cell made since the last commit is freed at once; any other joins the
// caller's list of retired spots, to be freed only once the structure
// naming the new cell has been written.
#pragma once

#include "brumel/base/adtpkt.h"
#include "brumel/base/adtvnt.h"
#include "brumel/base/podtbn.rec.h"

#include <vector>

namespace brm {

class dbase_t;
class tblnode_t;

// Spots replaced or given up while their old owner may still be committed.
using spotlist_t = std::vector<ucard_t>;

class tbldir_t : public vector_t, public ordered_t<tbldir_t> {
public:
    BRM_SELFDESC(tid_tbldir, virtual)

    // Items a new directory keeps for its owner beyond the fixed three.
    static constexpr xword_t fixeddls = 3;
    static constexpr xword_t newdls = 3;
    // Elements of the first inode table.
    static constexpr xword_t firstinodes = 32;
    // The shortest directory record: no items, 20-byte dates.
    static constexpr xword_t minrecordsz = 28 + 4 + 60 + 4 * tableinfo_t::ncounters;

    static const tbldir_t& sample();

    tbldir_t();
    tbldir_t(xword_t verid, xword_t parent);
    tbldir_t(const tbldir_t& o) = default;
    tbldir_t& operator=(const tbldir_t& o) = default;
    ~tbldir_t() override = default;
    void detach();

    // Smaller version id first.
    bias_t comparewith(const tbldir_t& o) const;
    // Stored only as the record and the inode packet below.
    static constexpr bool serializable() { return false; }

    static pos_t makevnode(xword_t verid, xword_t inode) { return pos_t(verid, inode); }
    static xword_t xtverid(const pos_t& vnode) { return vnode.getsegment(); }
    static xword_t xtinode(const pos_t& vnode) { return vnode.getoffset(); }

    xword_t getverid() const { return m_verid; }
    void setverid(xword_t verid) { m_verid = verid; }
    void setverid(xword_t verid, xword_t parent)
    {
        m_verid = verid;
        m_parent = parent;
    }
    xword_t getparent() const { return m_parent; }
    xword_t getattr() const { return m_attr; }
    void setattr(xword_t attr) { m_attr = attr; }
    xword_t getfreehead() const { return m_freehead; }
    xword_t getinodect() const { return m_inodect; }
    const ucard_t& getinodespot() const { return m_inodespot; }
    pos_t getroot() const { return makevnode(m_verid, 0); }
    // The inode table is in memory.
    bool isloaded() const { return vector_t::getcount() != 0; }
    bool isvalid(const pos_t& vnode) const { return xtverid(vnode) == m_verid && xtinode(vnode) < m_inodect; }
    // 0x80000013 unless isvalid.
    void chkisvalid(const pos_t& vnode) const;

    const tableinfo_t& getinfo() const { return m_info; }
    tableinfo_t& getinforef() { return m_info; }

    // Per-version items: n + 3 of them (freedls keeps the fixed 3).
    void makedls(xword_t n);
    void freedls() { makedls(0); }
    bool hasdls(xword_t i) const { return m_dls.isvalid(i); }
    union_t getdlsitem(xword_t i) const;
    void setdlsitem(xword_t i, const union_t& u);
    // False when the item holds a value of another type than the target;
    // an empty item gives the target its type's default value.
    bool getdlsvalue(xword_t i, const lvalue_t& target) const;
    void setdlsvalue(xword_t i, const rvalue_t& v);

    // The directory record (not the inode table), appended.
    bool packinto(packetbuf_t& pb) const;
    // The record at pos, pos advancing; any field that cannot be read, or a
    // free-slot head not below the inode count, gives false.
    bool unpackfrom(const packetbuf_t& pb, xword_t& pos);
    // The inode-table packet, replacing the buffer's bytes; false without
    // an inode table that covers the inode count.
    bool packinodes(packetbuf_t& pb) const;
    // The inode table from a packet: false when the packet holds fewer than
    // inode count values or the free-slot chain leaves the inode count or
    // runs in a cycle; nothing changes then.
    bool unpackinodes(const packetbuf_t& pb);

    // The spot of a cell of exactly size bytes that may be written: spot
    // itself when its cell is fresh and of that size, else a new cell (the
    // old one freed when fresh, else retired); nil when none is left.
    static ucard_t makeroom(dbase_t& db, const ucard_t& spot, xword_t size, spotlist_t& retired);
    // A node slot with a fresh minimal cell; nil when no cell is left.
    pos_t map(dbase_t& db);
    // Frees a node slot and retires its cell (0x80000013 outside the
    // directory).
    void unmap(const pos_t& vnode, dbase_t& db, spotlist_t& retired);
    // Stores a dirty node: false, the node still dirty, when the database
    // cannot be written or the write fails. A clean node writes nothing.
    bool writenode(typeid_t keytid, typeid_t datatid, tblnode_t& node, dbase_t& db, spotlist_t& retired);
    bool readnode(typeid_t keytid, typeid_t datatid, tblnode_t& node, dbase_t& db);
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
    // A slot for a new node: the free-slot head when there is one, else a
    // new slot at the end, the inode table growing first when fewer than 5
    // spare elements are left.
    xword_t takeslot();
    // Gives a slot back: the last slot shrinks the count, any other joins
    // the chain. The spot it held is returned.
    ucard_t giveslot(xword_t inode);
    void setslot(xword_t inode, const ucard_t& v) { seteltat(inode, v); }
    const ucard_t& getslot(xword_t inode) const { return geteltat(inode); }
    // The free-slot chain is inside the inode count and has no cycle.
    bool chainisgood() const;

private:
    xword_t m_verid = 0;
    xword_t m_attr = 0;
    xword_t m_parent = 0;
    xword_t m_freehead = 0;
    xword_t m_inodect = 0;
    ucard_t m_inodespot = 0;
    variant_t m_dls;
    tableinfo_t m_info;
};

} // namespace brm
