// podwtl.hdr: packing and checking the page graph's header.
#include "brumel/db/podwtl.hdr.h"

#include "brumel/db/podcat.int.h"

namespace brm {

// Turns the header into packet bytes and back, and judges whether its fields are usable; pack and
// unpack list the nine fixed values in one order, so a change to either list needs the same change
// in the other.
bool wtlhdr_t::pack(packetbuf_t& pb) const
{
    const rvalue_t fixed[] = {rank, vtablespot, bufct, attr, verct, verno, regverid, lastverid, pagetid};
    return podcat::packheader(pb, fixed, xword_t(std::size(fixed)), fixedsz, userdata, name);
}

bool wtlhdr_t::unpack(const packetbuf_t& pb, xword_t& pos)
{
    wtlhdr_t h;
    const lvalue_t fixed[] = {h.rank,  h.vtablespot, h.bufct,     h.attr,   h.verct,
                              h.verno, h.regverid,   h.lastverid, h.pagetid};
    xword_t at = pos;
    // Eight 4-byte values and one 8-byte value must take exactly 40 bytes.
    if (!pb.unpackinto(fixed, xword_t(std::size(fixed)), at, false) || at - pos != fixedsz ||
        !podcat::unpacktail(pb, at, h.userdata, h.name))
        return false;
    *this = h;
    pos = at;
    return true;
}

bool wtlhdr_t::isbad() const
{
    return rank == 0 || rank > maxrank || bufct < minbufs || bufct > maxbufs || verct == 0 || verno >= verct;
}

} // namespace brm
