// poddbs: the workspace, ids of databases over the roots of a cell heap
// (the roots are tabled in poddbs.h).
#include "brumel/db/poddbs.h"

namespace brm {

// Hands out ids for the databases that share one cell heap and keeps, in the heap's root numbered
// by the id, the spot stored for that database. Root 0 marks the heap as a workspace, root 1
// counts the ids in use, root 2 is the next id not yet handed out and root 3 heads a chain of
// released ids, each linked through its own root. createdbaseid takes from that chain before it
// raises root 2, and releasedbaseid gives back. dbauth_t packs the small record that ties an id to
// a spot.
const workspace_t& workspace_t::sample()
{
    static const workspace_t s;
    return s;
}

workspace_t::workspace_t(const diskfs_t& fs, const file_t& f, xword_t bufsize) : cellar_t(fs, f, bufsize) {}

workspace_t::workspace_t(const path_t& folder, const string_t& name, xword_t bufsize)
    : cellar_t(diskfs_t(folder), file_t(folder, name), bufsize)
{
}

bool workspace_t::rootsinrange() const
{
    // A heap without the mark has no workspace roots to check yet; createdbaseid sets them up.
    if (!hasmagic())
        return true;
    const ucard_t count = getroot(1);
    const ucard_t next = getroot(2);
    const ucard_t head = getroot(3);
    // next is tested against firstid first, so the subtraction cannot wrap. A head of 0 means that
    // no id waits for reuse.
    return next >= firstid && next <= lastid + 1 && count <= next - firstid &&
           (head == 0 || (head >= firstid && head < next));
}

bool workspace_t::refuse()
{
    abandon();
    return false;
}

bool workspace_t::open(bool writable, xword_t share)
{
    const bool was = isopened();
    if (!cellar_t::open(writable, share))
        return false;
    // The roots are checked only by the call that opened the heap: refusing abandons it, which
    // must not happen to one that was already open.
    return was || rootsinrange() || refuse();
}

bool workspace_t::createopen(bool writable, xword_t share, bool& fresh)
{
    fresh = false;
    const bool was = isopened();
    if (!cellar_t::createopen(writable, share))
        return false;
    if (!was && !rootsinrange())
        return refuse();
    fresh = !hasmagic();
    return true;
}

bool workspace_t::opendbaseid(xword_t id, bool writable, xword_t share)
{
    return cellar_t::open(writable, share) && hasmagic() && getroot(1) != 0 && isvalid(id);
}

xword_t workspace_t::createdbaseid()
{
    chkisopened();
    if (!hasmagic()) {
        setroot(0, magic);
        setroot(1, 0);
        setroot(2, firstid);
        setroot(3, 0);
    }
    const xword_t head = xword_t(getroot(3));
    if (head != 0) {
        const ucard_t after = getroot(head);
        // A chain link that names no valid id ends the chain.
        setroot(3, after != 0 && isvalid(xword_t(after)) && after <= lastid ? after : 0);
        offsetroot(1, 1);
        return head;
    }
    const ucard_t next = getroot(2);
    if (next > lastid)
        return noid;
    offsetroot(1, 1);
    offsetroot(2, 1);
    return xword_t(next);
}

bool workspace_t::isreleased(xword_t id) const
{
    xword_t steps = 0;
    // The step limit ends the loop on a chain that runs in a circle, and the test against lastid
    // comes before the link is narrowed to an xword_t.
    for (ucard_t at = getroot(3); at != 0 && at <= lastid && steps <= maxdbases; at = getroot(xword_t(at)), ++steps)
        if (at == id)
            return true;
    return false;
}

void workspace_t::releasedbaseid(xword_t& id)
{
    if (!isvalid(id) || isreleased(id))
        return;
    // The highest id simply lowers root 2; another goes to the head of the chain. With root 2 at
    // 23, releasing 22 makes it 22, while releasing 20 stores the old head in root 20 and 20 in
    // root 3. Chained ids thus stay below root 2.
    if (getroot(2) == ucard_t(id) + 1) {
        offsetroot(2, -1);
    } else {
        setroot(id, getroot(3) & 0xFFFFFFFFu);
        setroot(3, id);
    }
    offsetroot(1, -1);
    id = 0;
}

bool workspace_t::isvalid(xword_t id) const
{
    // A range test only: a released id still below root 2 passes, and its root then holds a chain
    // link.
    return isopened() && hasmagic() && id >= firstid && id <= lastid && id < getroot(2);
}

void workspace_t::chkisvalid(xword_t id) const
{
    if (!isvalid(id))
        BRM_RAISE(err::bounds);
}

xword_t workspace_t::getndbases() const { return isopened() ? xword_t(getroot(1)) : 0; }

ucard_t workspace_t::getformatid() const { return isopened() ? getroot(4) : 0; }

void workspace_t::setformatid(const ucard_t& id) { setroot(4, id); }

ucard_t workspace_t::getlocation(xword_t id) const
{
    chkisvalid(id);
    return getroot(id);
}

void workspace_t::setlocation(xword_t id, const ucard_t& spot)
{
    chkisvalid(id);
    setroot(id, spot);
}

bool dbauth_t::pack(packetbuf_t& pb) const
{
    // The order is fixed, whatever the heap's own, so unpack can read the record without knowing
    // the heap's.
    pb.setorder(bo_big);
    const rvalue_t fields[] = {magic, id, spot};
    return pb.packfrom(fields, xword_t(std::size(fields)), false);
}

bool dbauth_t::unpack(const packetbuf_t& pb)
{
    if (pb.getsize() < packetsz)
        return false;
    packetbuf_t be(pb, 0, packetsz);
    be.setorder(bo_big);
    // Read into a local first, so a failed read leaves this record unchanged. Bytes past packetsz
    // are ignored.
    dbauth_t a;
    const lvalue_t fields[] = {a.magic, a.id, a.spot};
    xword_t pos = 0;
    if (!be.unpackinto(fields, xword_t(std::size(fields)), pos, false))
        return false;
    *this = a;
    return true;
}

} // namespace brm
