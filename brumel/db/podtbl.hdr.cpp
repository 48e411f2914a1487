// podtbl.hdr: packing and checking the table header and version table.
#include "brumel/db/podtbl.hdr.h"

#include "brumel/db/podcat.h"
#include "brumel/db/podcat.int.h"

namespace brm {

// Turns a table header into its stored bytes and back, and tells whether its values are within
// bounds. Writing is in format 1 whatever format was read, while reading takes 0 and 1. The
// version table depends on the header: its cell holds no count, so the caller passes the one
// unpacked there.
bool tblhdr_t::pack(packetbuf_t& pb) const
{
    // The mask drops the format that attr keeps from reading, so a format 0 header is stored as
    // format 1: attr 5 becomes 0x01000005.
    const xword_t stored = (attr & attrmask) | (format1 << 24);
    const rvalue_t fixed[] = {rank,     vtablespot, bufct,     rootvnode, stored,  verct,
                              verno,    regverid,   lastverid, nodetid,   keytid,  datatid};
    return podcat::packheader(pb, fixed, xword_t(std::size(fixed)), fixedsz1, userdata, name);
}

bool tblhdr_t::unpack(const packetbuf_t& pb, xword_t& pos)
{
    tblhdr_t h;
    const lvalue_t fixed[] = {h.rank, h.vtablespot, h.bufct,     h.rootvnode, h.attr,
                              h.verct, h.verno,     h.regverid, h.lastverid, h.nodetid};
    // Reading goes through a local header and position, committed together at the end, so that no
    // failure leaves either half changed.
    xword_t at = pos;
    if (!pb.unpackinto(fixed, xword_t(std::size(fixed)), at, false))
        return false;
    const xword_t format = getformat(h.attr);
    if (format == format1) {
        const lvalue_t tids[] = {h.keytid, h.datatid};
        if (!pb.unpackinto(tids, 2, at, false))
            return false;
    } else if (format != format0) {
        return false;
    }
    if (at - pos != calchdrsize(format) || !podcat::unpacktail(pb, at, h.userdata, h.name))
        return false;
    *this = h;
    pos = at;
    return true;
}

bool tblhdr_t::isbad() const
{
    return rank < tablecinfo_t::minrank || rank > tablecinfo_t::maxrank || bufct < tablecinfo_t::minbufs ||
           bufct > tablecinfo_t::maxbufs || verct == 0 || verno >= verct;
}

bool packvtable(const vector_t& dirs, xword_t verct, packetbuf_t& pb)
{
    return podcat::packdirs<tbldir_t>(dirs, verct, pb);
}

bool unpackvtable(vector_t& dirs, xword_t verct, const packetbuf_t& pb, xword_t& pos)
{
    return podcat::unpackdirs<tbldir_t>(dirs, verct, tbldir_t::minrecordsz, pb, pos);
}

} // namespace brm
