// podtbd: the table version directory: its slots, items and stored forms.
#include "brumel/base/podtbd.h"

namespace brm {

const tbldir_t& tbldir_t::sample()
{
    static const tbldir_t s;
    return s;
}

tbldir_t::tbldir_t()
{
    makedls(newdls);
    initstats();
}

tbldir_t::tbldir_t(xword_t verid, xword_t parent) : tbldir_t()
{
    setverid(verid, parent);
}

void tbldir_t::detach()
{
    vector_t::detach();
    m_dls.detach();
}

bias_t tbldir_t::comparewith(const tbldir_t& o) const
{
    // Only the version id counts: two directories of one version compare equal whatever their
    // slots hold.
    return bias_t(m_verid < o.m_verid ? cmp_lt : m_verid > o.m_verid ? cmp_gt : cmp_eq);
}

void tbldir_t::chkisvalid(const pos_t& vnode) const
{
    if (!isvalid(vnode))
        BRM_RAISE(err::nodekind);
}

void tbldir_t::makedls(xword_t n)
{
    m_dls.destroy();
    // n counts the items beyond the fixed ones; the old items are destroyed, not carried over.
    m_dls.setcount(n + fixeddls);
}

union_t tbldir_t::getdlsitem(xword_t i) const
{
    m_dls.chkisvalid(i);
    return m_dls[i];
}

void tbldir_t::setdlsitem(xword_t i, const union_t& u)
{
    m_dls.setitemat(i, u, false);
}

bool tbldir_t::getdlsvalue(xword_t i, const lvalue_t& target) const
{
    m_dls.chkisvalid(i);
    const typeid_t t = m_dls.gettypeof(i);
    // An item that was never set has no type to convert from, so the target gets a value made from
    // its own type id, and the read still succeeds.
    if (t == tid_none) {
        target.copyrvalue(union_t(target.gettypeid()).getvalue());
        return true;
    }
    return m_dls.getvalueat(i, target, true);
}

void tbldir_t::setdlsvalue(xword_t i, const rvalue_t& v)
{
    m_dls.setvalueat(i, v, false);
}

ucard_t tbldir_t::query(const pos_t& vnode) const
{
    chkisvalid(vnode);
    return getslot(xtinode(vnode));
}

// Hands out a slot number, from the free chain first and else from the end. A reused slot still
// holds its old chain link until a spot is stored in it.
xword_t tbldir_t::takeslot()
{
    const xword_t n = vector_t::getcount();
    if (n == 0)
        create(0, firstinodes - 1, tid_ucard);
    else if (n - m_inodect < 5)
        setbounds(0, 2 * n);
    // Each free slot holds the number of the next, and 0 ends the chain. With m_freehead 7 and
    // slot 7 holding 3, 7 is returned and 3 becomes the head.
    if (m_freehead != 0) {
        const xword_t slot = m_freehead;
        m_freehead = xword_t(getslot(slot));
        return slot;
    }
    return m_inodect++;
}

ucard_t tbldir_t::giveslot(xword_t inode)
{
    chkisvalid(makevnode(m_verid, inode));
    // Read before the chain link overwrites it; the caller gets the spot back.
    const ucard_t spot = getslot(inode);
    // The last slot shrinks the count instead of joining the chain: with m_inodect 10, giving back
    // 9 leaves 9.
    if (inode + 1 == m_inodect) {
        --m_inodect;
    } else {
        setslot(inode, ucard_t(m_freehead));
        m_freehead = inode;
    }
    return spot;
}

bool tbldir_t::chainisgood() const
{
    xword_t steps = 0;
    for (xword_t at = m_freehead; at != 0; at = xword_t(getslot(at))) {
        const ucard_t next = getslot(at);
        // The next link is checked at full width before it is narrowed and followed. A chain
        // longer than m_inodect must contain a cycle. The head itself has to be in range already,
        // which unpackfrom checks.
        if (at >= m_inodect || next >= m_inodect || ++steps > m_inodect)
            return false;
    }
    return true;
}

bool tbldir_t::packinto(packetbuf_t& pb) const
{
    // The order here and that of the counters must match unpackfrom. The slots are not included;
    // packinodes stores them.
    const rvalue_t fixed[] = {m_verid, m_attr, m_parent, m_freehead, m_inodect, m_inodespot, m_dls, m_info.dateline};
    if (!pb.packfrom(fixed, xword_t(std::size(fixed)), true))
        return false;
    for (auto c : tableinfo_t::counters)
        if (!pb.packfrom(rvalue_t(m_info.*c), true))
            return false;
    return true;
}

bool tbldir_t::unpackfrom(const packetbuf_t& pb, xword_t& pos)
{
    // Everything is read into a local directory, so a failure leaves this one and pos unchanged.
    tbldir_t d;
    const lvalue_t fixed[] = {d.m_verid, d.m_attr,  d.m_parent, d.m_freehead,
                              d.m_inodect, d.m_inodespot, d.m_dls, d.m_info.dateline};
    xword_t at = pos;
    if (!pb.unpackinto(fixed, xword_t(std::size(fixed)), at, false))
        return false;
    for (auto c : tableinfo_t::counters)
        if (!pb.unpackinto(lvalue_t(d.m_info.*c), at))
            return false;
    if (d.m_freehead != 0 && d.m_freehead >= d.m_inodect)
        return false;
    *this = d;
    pos = at;
    return true;
}

bool tbldir_t::packinodes(packetbuf_t& pb) const
{
    // Only the first m_inodect slots are stored, not the spare ones; with none in use the buffer
    // ends up empty.
    if (m_inodect > vector_t::getcount())
        return false;
    pb.deallocate();
    if (m_inodect == 0)
        return true;
    return pb.packfrom(rseries_t(static_cast<const ucard_t*>(getaddrof(0)), m_inodect), false);
}

bool tbldir_t::unpackinodes(const packetbuf_t& pb)
{
    // m_inodect must already come from unpackfrom. At 8 bytes a slot, 100 slots need 800 bytes; a
    // count the buffer cannot hold is refused before anything is allocated for it.
    if (ucard_t(m_inodect) * 8 > pb.getsize())
        return false;
    tbldir_t d(*this);
    d.create(0, m_inodect, tid_ucard);
    xword_t pos = 0;
    for (xword_t i = 0; i < m_inodect; ++i)
        if (!pb.unpackinto(d.geteltref(i), pos))
            return false;
    if (!d.chainisgood())
        return false;
    *this = d;
    return true;
}

} // namespace brm
