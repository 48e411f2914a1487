// podwtl.hdr: packing and checking the page graph's header.
#include "brumel/base/podwtl.hdr.h"

namespace brm {

// Converts the header to and from its packed form, fixed-width values first, then user data and
// name. Both directions list the fields in the same order and work on a local copy, so failure
// leaves the target and position unchanged.
bool wtlhdr_t::pack(packetbuf_t& pb) const
{
    const rvalue_t fixed[] = {rank, vtablespot, bufct, attr, verct, verno, regverid, lastverid, pagetid};
    packetbuf_t out(pb.getorder());
    if (!out.packfrom(fixed, xword_t(std::size(fixed)), false) || out.getsize() != fixedsz)
        return false;
    const rvalue_t tail[] = {userdata, name};
    if (!out.packfrom(tail, xword_t(std::size(tail)), true))
        return false;
    pb.injectbuf(out, true);
    return true;
}

bool wtlhdr_t::unpack(const packetbuf_t& pb, xword_t& pos)
{
    wtlhdr_t h;
    const lvalue_t fixed[] = {h.rank,  h.vtablespot, h.bufct,     h.attr,   h.verct,
                              h.verno, h.regverid,   h.lastverid, h.pagetid};
    xword_t at = pos;
    if (!pb.unpackinto(fixed, xword_t(std::size(fixed)), at, false) || at - pos != fixedsz)
        return false;
    const lvalue_t tail[] = {h.userdata, h.name};
    if (!pb.unpackinto(tail, xword_t(std::size(tail)), at, false))
        return false;
    *this = h;
    pos = at;
    return true;
}

// Range check kept apart from unpack, which accepts any values it can read. With verct 3, verno
// may be 0 to 2.
bool wtlhdr_t::isbad() const
{
    return rank == 0 || rank > maxrank || bufct < minbufs || bufct > maxbufs || verct == 0 || verno >= verct;
}

} // namespace brm
