// podvdr: slottable_t, what the version directories of tables and page graphs
// share: the slot table (vector base of ucard_t: element i is the spot of
// slot i's cell, or, for a slot on the free-slot chain, the index of the
// next free slot, 0 ending the chain), the version's identity, its
// per-version items, and the rules by which a version's cells are written,
// cloned and purged through its database.
//
// The part of the directory record this base writes, in the packet's byte
// order with nothing between values (each directory puts its own fields
// around it):
//
// | # | width | field                                           |
// |---|-------|-------------------------------------------------|
// | 1 | 4     | version id                                      |
// | 2 | 4     | attributes                                      |
// | 3 | 4     | parent version id                               |
// | 4 | 4     | free-slot head, 0 for none                      |
// | 5 | 4     | slot count                                      |
// | 6 | 8     | spot of the slot-table cell, 0 when not written |
// | 7 | var   | the per-version items, variant_t form           |
//
// The slot-table packet: optionally the slot count (u32), then slot count
// values of 8 bytes, element 0 first.
//
// A cell that a committed structure may name is never written: a packet
// whose cell is not fresh, or not of its size, goes to a new cell. A
// replaced cell made since the last commit is freed at once; any other joins
// the caller's list of retired spots, to be freed only once the structure
// naming the new cell has been written.
#pragma once

#include "brumel/core/adtpkt.h"
#include "brumel/containers/adtvnt.h"

#include <vector>

namespace brm {

class dbase_t;

// Spots replaced or given up while their old owner may still be committed.
using spotlist_t = std::vector<ucard_t>;

class slottable_t : public vector_t {
public:
    // Items a directory keeps beyond the owner's.
    static constexpr xword_t fixeddls = 3;
    // Elements of the first slot table.
    static constexpr xword_t firstslots = 32;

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
    // The slot table is in memory.
    bool isloaded() const { return vector_t::getcount() != 0; }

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

    // The spot of a cell of exactly size bytes that may be written: spot
    // itself when its cell is fresh and of that size, else a new cell (the
    // old one freed when fresh, else retired); nil when none is left.
    static ucard_t makeroom(dbase_t& db, const ucard_t& spot, xword_t size, spotlist_t& retired);
    // Writes pb whole into a cell that may be written, spot following the
    // cell; false when no cell is left or the write is short.
    static bool writecell(dbase_t& db, ucard_t& spot, packetbuf_t& pb, spotlist_t& retired);
    // Reads the cell at spot whole into pb; false when there is no cell or
    // the read is short.
    static bool readcell(dbase_t& db, const ucard_t& spot, packetbuf_t& pb);
    // The cell at spot in place (dbase_t::viewpacket): its bytes at p, or p
    // null where they are not held in memory; false when there is no cell
    // or the read fails.
    static bool viewcell(dbase_t& db, const ucard_t& spot, const word1_t*& p, xword_t& size);

protected:
    slottable_t();
    slottable_t(const slottable_t& o) = default;
    slottable_t& operator=(const slottable_t& o) = default;
    ~slottable_t() override = default;
    // Gives up shared storage of the slot table and the items.
    void detach();

    xword_t getslotct() const { return m_slotct; }
    const ucard_t& gettablespot() const { return m_tablespot; }
    bool isslot(xword_t verid, xword_t slot) const { return verid == m_verid && slot < m_slotct; }
    void setslot(xword_t slot, const ucard_t& v) { seteltat(slot, v); }
    const ucard_t& getslot(xword_t slot) const { return geteltat(slot); }

    // A new slot: the free-slot head when there is one, else a new slot at
    // the end, the slot table growing first (to 0..2n) when fewer than 5
    // spare elements are left.
    xword_t takeslot();
    // Frees slot (it must be below the slot count): the last slot
    // shrinks the count, any other but slot 0 joins the chain, and the
    // spot it held goes to spot. Slot 0 while other slots follow cannot
    // join the chain, whose end 0 marks: it stays as it is, and false.
    bool freeslot(xword_t slot, ucard_t& spot);
    // The free-slot chain is inside the slot count and has no cycle.
    bool chainisgood() const;
    // For each slot below the slot count, whether it is on the chain.
    std::vector<bool> chainmask() const;

    bool packcore(packetbuf_t& pb) const;
    // Reads the fields of packcore at pos, pos advancing; false, nothing
    // changed, when a field does not read or the free-slot head is not
    // below the slot count.
    bool unpackcore(const packetbuf_t& pb, xword_t& pos);

    // The slot-table packet, replacing pb's bytes; counted puts the slot
    // count first. False without a slot table covering the slot count.
    bool packslots(packetbuf_t& pb, bool counted) const;
    // The slot table from a packet: false when it holds too few values, a
    // count (counted) other than the slot count, or a chain that leaves the
    // slot count or runs in a cycle; nothing changes then.
    bool unpackslots(const packetbuf_t& pb, bool counted);
    bool writeslots(dbase_t& db, spotlist_t& retired, bool counted);
    bool readslots(dbase_t& db, bool counted);

    // Smaller version id first.
    bias_t compareverid(const slottable_t& o) const;
    // This directory, a copy of source, becomes version verid: the slot
    // table's cell forgotten, every cell in use copied, chain slots kept.
    // False, the copies freed and the slot table dropped, when a copy fails.
    bool clonecells(const slottable_t& source, dbase_t& db, xword_t verid);
    // target becomes version verid made from source (its slot table read
    // by read first when not in memory): layout, items and statistics,
    // created now, every cell in use copied; false, target unchanged, when
    // the read or a copy fails.
    template <class dir_t>
    static bool clonedir(dir_t& target, dir_t& source, dbase_t& db, xword_t verid, bool (dir_t::*read)(dbase_t&))
    {
        if (!source.isloaded() && !(source.*read)(db))
            return false;
        dir_t d(source);
        d.detach();
        d.getinforef().dateline.setcreatednow();
        if (!d.clonecells(source, db, verid))
            return false;
        target = d;
        return true;
    }
    // Clears the chain, retires every cell of the version and drops the
    // slot table, which must be loaded. False at the first cell the
    // database does not hold, the chain cleared and the cells before it
    // retired.
    bool purgecells(dbase_t& db, spotlist_t& retired);

private:
    xword_t m_verid = 0;
    xword_t m_attr = 0;
    xword_t m_parent = 0;
    xword_t m_freehead = 0;
    xword_t m_slotct = 0;
    ucard_t m_tablespot = 0;
    variant_t m_dls;
};

} // namespace brm
