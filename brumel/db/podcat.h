// podcat: what every object stored in a database does alike, whether a
// table or a page graph: its entry in the database's catalogue (object id
// to the spot of its header cell, kept in the database version whose id is
// the object's registration version), temporary names, what it last wrote,
// and its version table's records, growth, lookup and purge.
//
// Catalogue operations answer false where the object raises: the raise
// then names the object's own source.
#pragma once

#include "brumel/containers/adtoid.h"
#include "brumel/core/adtpkt.h"
#include "brumel/core/adtvec.h"
#include "brumel/db/podtbd.h"

#include <functional>
#include <map>

namespace brm {

class dbase_t;

namespace podcat {

// The database is open and its catalogue keeps one entry a key.
bool islive(const dbase_p& db);
// Objects without a database first, then by database, then by object id.
bias_t compare(const dbase_p& a, const oid_t& ida, const dbase_p& b, const oid_t& idb);

// The spot stored under id in the database's current version; false when
// there is no entry or it does not hold a spot.
bool findspot(dbase_t& db, const oid_t& id, ucard_t& spot);
// id to spot, replacing the data of a present key; false when the
// registration version is gone or the insert fails.
bool regist(dbase_t& db, xword_t regverid, const oid_t& id, const ucard_t& spot);
// Removes id's key; false when absent or the version is gone.
bool deregist(dbase_t& db, xword_t regverid, const oid_t& id);
// Moves the entry of from to to (spot as its data) without replacing an
// entry of to; on a failed removal the new key goes again.
bool reregist(dbase_t& db, xword_t regverid, const oid_t& from, const oid_t& to, const ucard_t& spot);
// "tmp$" and a time stamp, "$xxx" appended while an object of class tid
// has that name in the database.
string_t uniquename(dbase_t& db, typeid_t tid);

// The same bytes, whatever else the two buffers record.
bool samebytes(const packetbuf_t& a, const packetbuf_t& b);

// What a stored object last wrote, so that an unchanged object writes
// nothing, and the cells it gave up since its header was last written.
struct written_t {
    using pack_f = std::function<bool(packetbuf_t&)>;

    spotlist_t retired;
    // The header's bytes.
    packetbuf_t hdrimage;
    // Each loaded slot table's bytes by version id.
    std::map<xword_t, packetbuf_t> slotimages;
    // The sum of the counters that grow with every stored change when the
    // version table was last written.
    ucard_t stamp = 0;
    // Version tables or directories changed beyond what the counters show.
    bool metadirty = false;

    void clear();
    // pb written as the header unless it holds the bytes last written;
    // moved is told of a new spot before the write.
    bool writeheader(dbase_t& db, const ucard_t& spot, packetbuf_t& pb,
                     const std::function<void(const ucard_t&)>& moved);
    // A version's slot table, unless it is stored and not in memory, or its
    // bytes (made by pack) are those last written; write stores it.
    bool writeslots(dbase_t& db, xword_t verid, bool loaded, const ucard_t& spot, const pack_f& pack,
                    const std::function<bool()>& write);
    // The bytes of a slot table just read.
    void keepslots(dbase_t& db, xword_t verid, const pack_f& pack);
    // The version table (made by pack) at vtspot, unless the stored one
    // stands and nothing changed since (stamp is the counters' sum now).
    bool writevtable(dbase_t& db, ucard_t& vtspot, ucard_t stamp, const pack_f& pack);
};

// Keeps at least 5 spare directories beyond the versions.
void growvtable(vector_t& dirs, xword_t verct);
// The number of the version with that id among directories 0 to verct - 1,
// whose ids ascend; 0xFFFFFFFF when absent.
template <class Dir>
xword_t findverno(const vector_t& dirs, xword_t verct, xword_t id)
{
    xword_t lo = 0;
    xword_t hi = verct;
    while (lo < hi) {
        const xword_t mid = lo + (hi - lo) / 2;
        const xword_t at = static_cast<const Dir&>(dirs.geteltat(mid)).getverid();
        if (at == id)
            return mid;
        if (at < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return 0xFFFFFFFFu;
}
// The records of directories 0 to verct - 1 of dirs, back to back.
template <class Dir>
bool packdirs(const vector_t& dirs, xword_t verct, packetbuf_t& pb)
{
    if (verct > dirs.getcount())
        return false;
    for (xword_t n = 0; n < verct; ++n)
        if (!static_cast<const Dir&>(dirs.geteltat(n)).packinto(pb))
            return false;
    return true;
}
// Reads verct records, none shorter than minsize bytes, into a new vector
// of verct + 1 directories (bounds 0 to verct): false when the bytes cannot
// hold them, a record does not read or the version ids do not ascend; dirs
// and pos unchanged then.
template <class Dir>
bool unpackdirs(vector_t& dirs, xword_t verct, xword_t minsize, const packetbuf_t& pb, xword_t& pos)
{
    if (pos > pb.getsize() || verct > (pb.getsize() - pos) / minsize)
        return false;
    vector_t read(0, verct, Dir::getdt());
    xword_t at = pos;
    for (xword_t n = 0; n < verct; ++n) {
        Dir& d = read.geteltref(n);
        if (!d.unpackfrom(pb, at))
            return false;
        if (n > 0 && d.getverid() <= static_cast<const Dir&>(read.geteltat(n - 1)).getverid())
            return false;
    }
    dirs = read;
    pos = at;
    return true;
}
// A stored object's cells, read from its header at spot: every version's
// pages or nodes and slot table, the version table and the header, added to
// out. Hdr reads the header; Dir is the object's version directory. A header
// or version table that does not read gives what could be found.
template <class Dir, class Hdr, class Db>
void purgestored(Db& db, const ucard_t& spot, spotlist_t& out)
{
    packetbuf_t hdr(db.getinputbo());
    Hdr h;
    xword_t pos = 0;
    if (!Dir::readcell(db, spot, hdr) || !h.unpack(hdr, pos))
        return;
    packetbuf_t vt(db.getinputbo());
    vector_t dirs;
    pos = 0;
    if (Dir::readcell(db, h.vtablespot, vt) && unpackdirs<Dir>(dirs, h.verct, Dir::minrecordsz, vt, pos)) {
        for (xword_t n = 0; n < h.verct; ++n)
            static_cast<Dir&>(dirs.geteltref(n)).purgefrom(db, out);
        out.push_back(h.vtablespot);
    }
    out.push_back(spot);
}
// The id and the parent id of version n among verct directories;
// 0xFFFFFFFF when n is not a version.
template <class Dir>
xword_t veridof(const vector_t& dirs, xword_t verct, xword_t n)
{
    return n < verct ? static_cast<const Dir&>(dirs.geteltat(n)).getverid() : 0xFFFFFFFFu;
}
template <class Dir>
xword_t parentof(const vector_t& dirs, xword_t verct, xword_t n)
{
    return n < verct ? static_cast<const Dir&>(dirs.geteltat(n)).getparent() : 0xFFFFFFFFu;
}
// A new version made from the current one and selected, then committed.
template <class Obj>
bool beginupdates(Obj& obj)
{
    const xword_t v = obj.createversion(obj.getverno());
    return v != 0xFFFFFFFFu && obj.selectversion(v) && obj.commitupdates();
}
// Back to the current version's parent, which must be another version,
// the current one deleted.
template <class Obj>
bool cancelupdates(Obj& obj)
{
    const xword_t n = obj.getverno();
    if (!obj.isopened())
        return false;
    const xword_t p = obj.getverno(obj.getparent(n));
    if (p == 0xFFFFFFFFu || p == n || !obj.selectversion(p))
        return false;
    return obj.deleteversion(n);
}
// Removes directory n, whose cells are given up, from the version table:
// the current number follows it down, the count drops.
template <class Dir>
void dropversion(vector_t& dirs, xword_t n, xword_t& verno, xword_t& verct, written_t& written)
{
    written.slotimages.erase(static_cast<const Dir&>(dirs.geteltat(n)).getverid());
    dirs.removeat(n, 1, true);
    if (n < verno)
        --verno;
    --verct;
    written.metadirty = true;
}
// Deletes every version but the current one (first those below it, then
// those above): false at the first that cannot go.
template <class Obj>
bool purgeversions(Obj& obj)
{
    bool ok = true;
    while (ok && obj.getverno() != 0)
        ok = obj.deleteversion(0);
    while (ok && obj.getverct() > 1)
        ok = obj.deleteversion(1);
    return ok;
}

} // namespace podcat

} // namespace brm
