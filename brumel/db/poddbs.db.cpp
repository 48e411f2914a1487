// poddbs.db: the database: its auth record, its cipher over every packet,
// its space taken from the workspace, open, create, close and purge.
#include "brumel/db/poddbs.db.h"

#include <bit>

namespace brm {

// Makes a table into a database that lives in a workspace: cell requests go to the workspace, and
// packets pass through the cipher on their way in and out. A database is found in two steps, from
// its id's root to an auth record and from there to the spot of the table's header; open follows
// these, and regist writes a new auth record for a new spot. Cells given up collect in m_pending
// until a commit or a purge frees them. m_id is 0 while the database has no id.
const dbase_t& dbase_t::sample()
{
    static const dbase_t s;
    return s;
}

// Every packet restarts the cipher, and a database stays open for long:
// its cipher keeps the key stream the restarts share.
dbase_t::dbase_t() { m_cipher.keepstream(true); }

dbase_t::dbase_t(const workspace_p& ws, const string_t& name, const string_t& passphrase)
    : table_t(name), m_cipher(passphrase), m_ws(ws)
{
    m_cipher.keepstream(true);
}

dbase_t::dbase_t(const path_t& folder, const string_t& file, const string_t& name, const string_t& passphrase)
    : table_t(name), m_cipher(passphrase)
{
    m_cipher.keepstream(true);
    m_ws = workspace_t(folder, file, 0);
}

// The table's destructor would reach only the table's own close and purge.
dbase_t::~dbase_t()
{
    closepurge();
}

void dbase_t::detach()
{
    table_t::detach();
    m_cipher.detach();
}

bias_t dbase_t::comparewith(const dbase_t& o) const
{
    const bool mine = m_ws.isnotnil();
    const bool theirs = o.m_ws.isnotnil();
    if (mine != theirs)
        return bias_t(mine ? cmp_gt : cmp_lt);
    if (mine) {
        const bias_t b = m_ws.getobj().comparewith(o.m_ws.getobj());
        if (b != cmp_eq)
            return b;
    }
    // Databases not open have id 0, so two of them in the same workspace compare equal.
    return bias_t(m_id < o.m_id ? cmp_lt : m_id > o.m_id ? cmp_gt : cmp_eq);
}

// A workspace is shared by every database in it: reached in place.
workspace_t& dbase_t::ws()
{
    return const_cast<workspace_t&>(m_ws.getobj());
}

const workspace_t& dbase_t::ws() const
{
    return m_ws.getobj();
}

bool dbase_t::haslivedb() const
{
    return m_ws.isnotnil() && ws().isopened();
}

bool dbase_t::hasworkspace(bool writable) const
{
    // For reading, a workspace that is set is enough, even if not yet open; for writing it must be
    // open and writable.
    return m_ws.isnotnil() && (!writable || (ws().isopened() && ws().iswritable()));
}

void dbase_t::setcryptokey(const string_t& passphrase)
{
    // The key must not change while open: packets already stored under the old one would no longer
    // decrypt.
    chknotopened();
    m_cipher.setseed(passphrase);
}

// ---------------------------------------------------------------- space and packets

ucard_t dbase_t::minallocate()
{
    return m_ws.isnil() ? nilspot : ws().minallocate();
}

ucard_t dbase_t::allocate(xword_t n)
{
    return m_ws.isnil() ? nilspot : ws().allocate(n);
}

bool dbase_t::deallocate(ucard_t& spot)
{
    return m_ws.isnotnil() && ws().deallocate(spot);
}

ucard_t dbase_t::clonecate(const ucard_t& spot)
{
    return m_ws.isnil() ? nilspot : ws().clonecate(spot);
}

bool dbase_t::reallocate(ucard_t& spot, xword_t n, bool move)
{
    return m_ws.isnotnil() && ws().reallocate(spot, n, move);
}

xword_t dbase_t::getsizeof(const ucard_t& spot) const
{
    return m_ws.isnil() ? 0 : ws().getsizeof(spot);
}

ucard_t dbase_t::getstamp() const { return m_ws.isnil() ? 0 : ws().getstamp(); }

bool dbase_t::isfresh(const ucard_t& spot) const
{
    return m_ws.isnotnil() && ws().isfresh(spot);
}

// The size class for n bytes: the smallest cell, then powers of two up to maxcell, then whole
// pages. A request for 300 between the first two bounds gives 512.
xword_t dbase_t::roomfor(xword_t n)
{
    if (n <= cellar_t::cellsz)
        return cellar_t::cellsz;
    if (n <= cellar_t::maxcell)
        return std::bit_ceil(n);
    return (n + cellar_t::pagesz - 1) / cellar_t::pagesz * cellar_t::pagesz;
}

byteorder_t dbase_t::getinputbo() const
{
    return m_ws.isnil() ? bo_little : ws().getinputbo();
}

byteorder_t dbase_t::getoutputbo() const
{
    return m_ws.isnil() ? bo_little : ws().getoutputbo();
}

bool dbase_t::readpacket(const spoff_t& at, packetbuf_t& packet, xword_t& count)
{
    if (m_ws.isnil() || !ws().readpacket(at, packet, count))
        return false;
    // The key stream starts anew with each packet, so a packet must be read from the offset at
    // which it was written, not from its middle.
    if (packet.getsize() != 0)
        m_cipher.decrypt(packet, false);
    return true;
}

bool dbase_t::viewpacket(const spoff_t& at, xword_t count, const word1_t*& p)
{
    p = nullptr;
    if (m_ws.isnil())
        return false;
    // With a cipher the stored bytes are of no use in place: the answer is true but p stays null,
    // and the caller has to use readpacket.
    return m_cipher.ciphers() || ws().viewbuffer(at, count, p);
}

bool dbase_t::writepacket(const spoff_t& at, packetbuf_t& packet, xword_t& count)
{
    bool ok = false;
    if (m_ws.isnotnil() && packet.getsize() != 0) {
        m_cipher.encrypt(packet, false);
        ok = ws().writepacket(at, packet, count);
    }
    // The packet is given up on failure too, and its bytes were encrypted in place: a caller that
    // needs them afterwards must keep its own copy.
    packet.deallocate();
    return ok;
}

// ---------------------------------------------------------------- cells given up

void dbase_t::handover(spotlist_t& spots)
{
    m_pending.insert(m_pending.end(), spots.begin(), spots.end());
    spots.clear();
}

void dbase_t::releasepending()
{
    for (ucard_t spot : m_pending)
        if (getsizeof(spot) != 0)
            deallocate(spot);
    m_pending.clear();
}

// ---------------------------------------------------------------- the table's slots

bool dbase_t::findspot(const tableoinfo_t& oi, ucard_t& spot)
{
    // A database is not looked up in a catalogue: open has already put the header's spot from the
    // auth record into dbaseid.
    spot = oi.dbaseid;
    return true;
}

bool dbase_t::docommit()
{
    // Freed before the commit, so that the frees are part of it and do not wait for the next one.
    releasepending();
    return ws().commit();
}

bool dbase_t::writeauth(const ucard_t& spot)
{
    dbauth_t a;
    a.id = m_id;
    a.spot = spot;
    packetbuf_t pb(bo_big);
    if (!a.pack(pb))
        return false;
    // The new record is written to its own cell before the location changes, so a failure up to
    // here leaves the id pointing at the old record.
    const ucard_t cell = allocate(dbauth_t::packetsz);
    if (cell == nilspot)
        return false;
    xword_t count = dbauth_t::packetsz;
    if (!writepacket(spoff_t(cell, 0), pb, count) || count != dbauth_t::packetsz) {
        ucard_t c = cell;
        deallocate(c);
        return false;
    }
    const ucard_t old = ws().getlocation(m_id);
    ws().setlocation(m_id, cell);
    if (old != 0 && getsizeof(old) != 0)
        m_pending.push_back(old);
    return true;
}

void dbase_t::regist(const ucard_t& spot)
{
    // While createtable runs there is no id yet and nothing to write; takeid writes the first auth
    // record itself.
    if (m_id != 0 && !writeauth(spot))
        BRM_RAISE(err::failed);
}

// ---------------------------------------------------------------- open and create

bool dbase_t::open(const tableoinfo_t& oi)
{
    tableoinfo_t copy = oi;
    if (isbadoi(copy) || m_ws.isnil() || isopened())
        return false;
    const xword_t id = xword_t(copy.dbaseid);
    if (!ws().opendbaseid(id, copy.writable, copy.sharemode))
        return false;
    const ucard_t at = ws().getlocation(id);
    const xword_t size = getsizeof(at);
    if (size == 0)
        return false;
    packetbuf_t pb(bo_big);
    xword_t count = size;
    dbauth_t a;
    // A short read, or a record that does not belong to this id, is refused before its spot is
    // used.
    if (!readpacket(spoff_t(at, 0), pb, count) || count != size || !a.unpack(pb) || !a.istied(id))
        return false;
    // dbaseid changes meaning here: the caller passed the database's id, and findspot expects the
    // spot of the table's header.
    copy.dbaseid = a.spot;
    if (!opentable(copy))
        return false;
    m_id = id;
    return true;
}

xword_t dbase_t::createdbase(const tablecinfo_t& ci)
{
    if (isbadci(ci) || m_ws.isnil() || isopened())
        return workspace_t::noid;
    bool fresh = false;
    if (!ws().createopen(true, ci.sharemode, fresh))
        return workspace_t::noid;
    // The table comes first because the auth record needs its spot; only then does takeid draw an
    // id.
    if (!createtable(ci, tid_oid, tid_ucard))
        return workspace_t::noid;
    return takeid();
}

void dbase_t::close()
{
    closetable();
    // Cleared after closetable, since regist writes an auth record only while m_id is set.
    m_id = 0;
}

void dbase_t::purge()
{
    if (!isopened())
        return;
    purgeregistered();
    // Read while the id is still held: once released, its root may carry a chain link instead of
    // the spot.
    const ucard_t auth = ws().getlocation(m_id);
    // If the table cannot be purged, the id and its auth record stay as they are.
    if (!purgetable())
        return;
    if (auth != 0 && getsizeof(auth) != 0)
        m_pending.push_back(auth);
    ws().releasedbaseid(m_id);
    m_id = 0;
    releasepending();
}

// ---------------------------------------------------------------- clones and copies

xword_t dbase_t::makefrom(dbase_t& from, bool all)
{
    if (m_ws.isnil() || isopened() || !from.isopened())
        return workspace_t::noid;
    bool fresh = false;
    if (!ws().createopen(true, from.ws().getsharemode() & ~shr_denywrite, fresh))
        return workspace_t::noid;
    // The qualified name is needed: plain clonecurrent would pick this class's own, which calls
    // makefrom again without end.
    if (!(all ? clonetable(from) : table_t::clonecurrent(from)))
        return workspace_t::noid;
    return takeid();
}

xword_t dbase_t::takeid()
{
    m_id = ws().createdbaseid();
    if (m_id != workspace_t::noid && writeauth(gettablespot()))
        return m_id;
    if (m_id != workspace_t::noid)
        ws().releasedbaseid(m_id);
    // Cleared before the table is purged, so that regist has no id to write for. The table made
    // for the failed database goes, and its id, if one was drawn, is back in the workspace.
    m_id = 0;
    purgetable();
    return workspace_t::noid;
}

xword_t dbase_t::clonedbase(dbase_t& from)
{
    return makefrom(from, true);
}

xword_t dbase_t::clonecurrent(dbase_t& from)
{
    return makefrom(from, false);
}

bool dbase_t::copydbase(dbase_t& to, bool replace)
{
    // The target does the copying, from this database into itself.
    return to.copytable(*this, replace);
}

bool dbase_t::copycurrent(dbase_t& to, bool replace)
{
    // Without the table_t qualifier this would call dbase_t::copycurrent on to, with the two
    // databases swapped, and recurse.
    return to.table_t::copycurrent(*this, replace);
}

} // namespace brm
