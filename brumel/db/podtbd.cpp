// podtbd: the table version directory: its record and its checks.
#include "brumel/db/podtbd.h"

namespace brm {

// Sets up a table version's directory, checks node positions before their slots are used, and
// packs and unpacks its record in one fixed order: core, dateline, counters.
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

bias_t tbldir_t::comparewith(const tbldir_t& o) const
{
    return compareverid(o);
}

void tbldir_t::chkisvalid(const pos_t& vnode) const
{
    if (!isvalid(vnode))
        BRM_RAISE(err::nodekind);
}

ucard_t tbldir_t::query(const pos_t& vnode) const
{
    chkisvalid(vnode);
    return getslot(xtinode(vnode));
}

ucard_t tbldir_t::giveslot(xword_t inode)
{
    // An invalid inode raises err::nodekind here, before freeslot changes anything.
    chkisvalid(makevnode(getverid(), inode));
    ucard_t spot = 0;
    freeslot(inode, spot);
    return spot;
}

bool tbldir_t::packinto(packetbuf_t& pb) const
{
    if (!packcore(pb) || !pb.packfrom(rvalue_t(m_info.dateline), true))
        return false;
    for (auto c : tableinfo_t::counters)
        if (!pb.packfrom(rvalue_t(m_info.*c), true))
            return false;
    return true;
}

bool tbldir_t::unpackfrom(const packetbuf_t& pb, xword_t& pos)
{
    // Unpacking goes into a separate directory, so a failure part way leaves this one and pos as
    // they were.
    tbldir_t d;
    xword_t at = pos;
    if (!d.unpackcore(pb, at) || !pb.unpackinto(lvalue_t(d.m_info.dateline), at))
        return false;
    // Walks the same counters list as packinto, so the two must keep the same order.
    for (auto c : tableinfo_t::counters)
        if (!pb.unpackinto(lvalue_t(d.m_info.*c), at))
            return false;
    *this = d;
    pos = at;
    return true;
}

} // namespace brm
