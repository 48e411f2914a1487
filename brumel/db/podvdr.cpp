// podvdr: the slot directory shared by table and page graph versions: its
// slots, items, core record and the cells of a version.
#include "brumel/db/podvdr.h"

#include "brumel/db/poddbs.db.h"

namespace brm {

slottable_t::slottable_t()
{
    // Gives a new directory its fixed items, 0 to 2, from the start.
    makedls(0);
}

void slottable_t::detach()
{
    // The slots and the items are separate containers, so each must detach. clonedir relies on
    // this before it changes its copy.
    vector_t::detach();
    m_dls.detach();
}

void slottable_t::makedls(xword_t n)
{
    // Old items are dropped even when the count stays the same, so values worth keeping must be
    // read first.
    m_dls.destroy();
    m_dls.setcount(n + fixeddls);
}

union_t slottable_t::getdlsitem(xword_t i) const
{
    m_dls.chkisvalid(i);
    return m_dls[i];
}

void slottable_t::setdlsitem(xword_t i, const union_t& u)
{
    m_dls.setitemat(i, u, false);
}

bool slottable_t::getdlsvalue(xword_t i, const lvalue_t& target) const
{
    m_dls.chkisvalid(i);
    const typeid_t t = m_dls.gettypeof(i);
    // An empty item also returns true, so the caller cannot tell it from a stored default value.
    if (t == tid_none) {
        target.copyrvalue(union_t(target.gettypeid()).getvalue());
        return true;
    }
    return m_dls.getvalueat(i, target, true);
}

void slottable_t::setdlsvalue(xword_t i, const rvalue_t& v)
{
    m_dls.setvalueat(i, v, false);
}

bias_t slottable_t::compareverid(const slottable_t& o) const
{
    return bias_t(m_verid < o.m_verid ? cmp_lt : m_verid > o.m_verid ? cmp_gt : cmp_eq);
}

xword_t slottable_t::takeslot()
{
    // An empty vector is taken for a new table, so a directory that has slots must be loaded
    // first. With 32 elements and 28 slots, 4 are spare and the bounds grow to 0..64. This happens
    // before the chain is looked at, so reusing a slot can also grow the table.
    const xword_t n = vector_t::getcount();
    if (n == 0)
        create(0, firstslots - 1, tid_ucard);
    else if (n - m_slotct < 5)
        setbounds(0, 2 * n);
    if (m_freehead != 0) {
        const xword_t slot = m_freehead;
        // The freed slot's element holds the next link: head 3 with element 3 holding 7 returns 3
        // and leaves head 7. The caller must then store a spot over the old link.
        m_freehead = xword_t(getslot(slot));
        return slot;
    }
    return m_slotct++;
}

bool slottable_t::freeslot(xword_t slot, ucard_t& spot)
{
    if (slot == 0 && m_slotct > 1)
        return false;
    // Read before the link below overwrites it. The slot must be in use, since a chained slot
    // holds an index and not a spot.
    spot = getslot(slot);
    // The count drops by one only, even when the slot before is free: with 6 slots and 4 on the
    // chain, freeing 5 leaves 5 slots and 4 still chained.
    if (slot + 1 == m_slotct) {
        --m_slotct;
    } else {
        setslot(slot, ucard_t(m_freehead));
        m_freehead = slot;
    }
    return true;
}

bool slottable_t::chainisgood() const
{
    xword_t steps = 0;
    // The head is read unchecked here, as unpackcore has already held it below the count; each
    // later link is checked before it is followed. The link is compared at full width, so
    // 0x100000003 is not taken for 3. A cycle 3, 5, 3 among 6 slots ends at the seventh step.
    for (xword_t at = m_freehead; at != 0; at = xword_t(getslot(at))) {
        const ucard_t next = getslot(at);
        if (at >= m_slotct || next >= m_slotct || ++steps > m_slotct)
            return false;
    }
    return true;
}

std::vector<bool> slottable_t::chainmask() const
{
    std::vector<bool> onchain(m_slotct, false);
    // Nothing is checked in this walk: it needs a chain that chainisgood would accept, or it could
    // run forever or index past the mask.
    for (xword_t at = m_freehead; at != 0; at = xword_t(getslot(at)))
        onchain[at] = true;
    return onchain;
}

bool slottable_t::packcore(packetbuf_t& pb) const
{
    // unpackcore lists the same seven values in the same order; a change to one needs the same
    // change in the other.
    const rvalue_t fixed[] = {m_verid, m_attr, m_parent, m_freehead, m_slotct, m_tablespot, m_dls};
    return pb.packfrom(fixed, xword_t(std::size(fixed)), true);
}

bool slottable_t::unpackcore(const packetbuf_t& pb, xword_t& pos)
{
    xword_t verid = 0, attr = 0, parent = 0, freehead = 0, slotct = 0;
    ucard_t tablespot = 0;
    variant_t dls;
    const lvalue_t fixed[] = {verid, attr, parent, freehead, slotct, tablespot, dls};
    xword_t at = pos;
    if (!pb.unpackinto(fixed, xword_t(std::size(fixed)), at, false))
        return false;
    // With a slot count of 0 only head 0 passes.
    if (freehead != 0 && freehead >= slotct)
        return false;
    // The slots in memory belong to the record being replaced. Dropping them makes isloaded false
    // until readslots fetches the new table.
    vector_t::destroy();
    m_verid = verid;
    m_attr = attr;
    m_parent = parent;
    m_freehead = freehead;
    m_slotct = slotct;
    m_tablespot = tablespot;
    m_dls = dls;
    pos = at;
    return true;
}

bool slottable_t::packslots(packetbuf_t& pb, bool counted) const
{
    if (m_slotct > vector_t::getcount())
        return false;
    pb.deallocate();
    if (counted && !pb.packfrom(rvalue_t(m_slotct), true))
        return false;
    // With no slots the packet is empty or holds just the count; writecell still gives an empty
    // one a cell.
    if (m_slotct == 0)
        return true;
    // In the processor's own order the packed values are the slots' bytes.
    if (pb.isnative() && m_slotct <= 0xFFFFFFFFu / sizeof(ucard_t)) {
        // The limit on the slot count keeps this 32-bit byte length from wrapping; a larger table
        // is packed value by value below.
        pb.injectbuf(buffer_t(getaddrof(0), m_slotct * xword_t(sizeof(ucard_t))), true);
        return true;
    }
    return pb.packfrom(rseries_t(static_cast<const ucard_t*>(getaddrof(0)), m_slotct), true);
}

bool slottable_t::unpackslots(const packetbuf_t& pb, bool counted)
{
    xword_t pos = 0;
    if (counted) {
        xword_t n = 0;
        if (!pb.unpackinto(lvalue_t(n), pos) || n != m_slotct)
            return false;
    }
    // Checked before the table is created, so a slot count the packet cannot back allocates
    // nothing: 3 slots need 24 bytes after the count.
    if (ucard_t(m_slotct) * 8 > ucard_t(pb.getsize() - pos))
        return false;
    slottable_t d(*this);
    // The bounds are inclusive, so there is one element more than slots, and a table of no slots
    // still counts as loaded.
    d.create(0, m_slotct, tid_ucard);
    for (xword_t i = 0; i < m_slotct; ++i)
        if (!pb.unpackinto(d.geteltref(i), pos))
            return false;
    if (!d.chainisgood())
        return false;
    *this = d;
    return true;
}

ucard_t slottable_t::makeroom(dbase_t& db, const ucard_t& spot, xword_t size, spotlist_t& retired)
{
    if (spot != 0 && db.getsizeof(spot) == dbase_t::roomfor(size) && db.isfresh(spot))
        return spot;
    // The new cell is obtained before the old one is given up, so a failure leaves the old cell
    // and the retired list untouched.
    const ucard_t fresh = db.allocate(size);
    if (fresh == dbase_t::nilspot)
        return fresh;
    // A cell made since the last commit is named by no committed structure:
    // it goes back to the heap at once, so that a node that grows many
    // times before a commit does not leave a trail of dead cells behind.
    ucard_t old = spot;
    // A fresh cell that deallocate refuses is retired instead. A spot of size 0 names no cell and
    // is not recorded.
    if (old != 0 && db.getsizeof(old) != 0 && !(db.isfresh(old) && db.deallocate(old)))
        retired.push_back(spot);
    return fresh;
}

bool slottable_t::writecell(dbase_t& db, ucard_t& spot, packetbuf_t& pb, spotlist_t& retired)
{
    // An empty packet still gets a cell, so that its spot names one.
    const xword_t size = pb.getsize() == 0 ? cellar_t::cellsz : pb.getsize();
    const ucard_t at = makeroom(db, spot, size, retired);
    if (at == dbase_t::nilspot)
        return false;
    // The spot moves before the write, as the old cell may already be freed; after a failed write
    // it names the new cell.
    spot = at;
    xword_t count = pb.getsize();
    return count == 0 || (db.writepacket(spoff_t(at, 0), pb, count) && count == size);
}

bool slottable_t::readcell(dbase_t& db, const ucard_t& spot, packetbuf_t& pb)
{
    // Size 0, from spot 0 or a spot without a cell, fails here before any read.
    const xword_t size = spot == 0 ? 0 : db.getsizeof(spot);
    xword_t count = size;
    return size != 0 && db.readpacket(spoff_t(spot, 0), pb, count) && count == size;
}

bool slottable_t::viewcell(dbase_t& db, const ucard_t& spot, const word1_t*& p, xword_t& size)
{
    p = nullptr;
    size = spot == 0 ? 0 : db.getsizeof(spot);
    return size != 0 && db.viewpacket(spoff_t(spot, 0), size, p);
}

bool slottable_t::writeslots(dbase_t& db, spotlist_t& retired, bool counted)
{
    packetbuf_t pb(db.getoutputbo());
    if (!packslots(pb, counted))
        return false;
    pb.setorder(db.getoutputbo());
    // This can change m_tablespot, so packcore must run afterwards for the record to name the new
    // cell.
    return writecell(db, m_tablespot, pb, retired);
}

bool slottable_t::readslots(dbase_t& db, bool counted)
{
    packetbuf_t pb(db.getinputbo());
    // Both the spot and the slot count come from the core record, so unpackcore has to run first.
    return readcell(db, m_tablespot, pb) && unpackslots(pb, counted);
}

bool slottable_t::clonecells(const slottable_t& source, dbase_t& db, xword_t verid)
{
    m_parent = source.m_verid;
    m_verid = verid;
    // Were the source's spot kept, the first writeslots of the clone could retire or free the
    // source's slot-table cell.
    m_tablespot = 0;
    create(0, m_slotct, tid_ucard);
    const std::vector<bool> onchain = source.chainmask();
    for (xword_t i = 0; i < m_slotct; ++i) {
        if (onchain[i]) {
            // Slot numbers are the same in both versions, so links can be copied as they are.
            setslot(i, source.getslot(i));
            continue;
        }
        const ucard_t copy = db.clonecate(source.getslot(i));
        if (copy == dbase_t::nilspot) {
            // Undoes the copies made so far, skipping links, which are not spots: a failure at
            // slot 4 with 2 chained frees 0, 1 and 3.
            for (xword_t j = 0; j < i; ++j)
                if (!onchain[j]) {
                    ucard_t s = getslot(j);
                    db.deallocate(s);
                }
            vector_t::destroy();
            return false;
        }
        setslot(i, copy);
    }
    return true;
}

bool slottable_t::purgecells(dbase_t& db, spotlist_t& retired)
{
    while (m_freehead != 0) {
        const xword_t next = xword_t(getslot(m_freehead));
        // Links are zeroed because the loop below takes any nonzero element for a spot and would
        // retire an index.
        setslot(m_freehead, ucard_t(0));
        m_freehead = next;
    }
    for (xword_t i = 0; i < m_slotct; ++i) {
        const ucard_t spot = getslot(i);
        if (spot != 0 && db.getsizeof(spot) == 0)
            return false;
        if (spot != 0)
            retired.push_back(spot);
    }
    if (m_tablespot != 0) {
        if (db.getsizeof(m_tablespot) == 0)
            return false;
        // Cells are only listed here, not freed, so the caller can wait until no committed
        // structure names them.
        retired.push_back(m_tablespot);
        m_tablespot = 0;
    }
    vector_t::destroy();
    m_slotct = 0;
    return true;
}

} // namespace brm
