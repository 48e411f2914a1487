// podcat: catalogue entries, temporary names and whole cells of the objects
// stored in a database.
#include "brumel/db/podcat.h"
#include "brumel/db/podcat.int.h"

#include "brumel/core/adtddt.h"
#include "brumel/db/poddbs.db.h"

#include <cstring>

namespace brm::podcat {

// The database's table at the registration version; null when that
// version is gone or cannot be selected.
static dbase_t* catalogue(dbase_t& db, xword_t regverid)
{
    const xword_t n = db.getverno(regverid);
    // The version is selected on db itself and nothing here selects the earlier one again, so
    // regist, deregist and reregist leave db at the registration version.
    if (n == table_t::noversion || !db.selectversion(n))
        return nullptr;
    return &db;
}

bool islive(const dbase_p& db)
{
    return db.isnotnil() && db.getobj().isopened() && !db.getobj().hasdups();
}

bias_t compare(const dbase_p& a, const oid_t& ida, const dbase_p& b, const oid_t& idb)
{
    const bool mine = a.isnotnil();
    const bool theirs = b.isnotnil();
    // Settled before getobj is called, which below happens only when both sides have a database.
    if (mine != theirs)
        return bias_t(mine ? cmp_gt : cmp_lt);
    if (mine) {
        const bias_t bias = a.getobj().comparewith(b.getobj());
        if (bias != cmp_eq)
            return bias;
    }
    return ida.comparewith(idb);
}

bool findspot(dbase_t& db, const oid_t& id, ucard_t& spot)
{
    union_t data;
    if (db.findfirst(rvalue_t(id), data).isnil())
        return false;
    // An entry can hold data of another type; spot is then left untouched, as it is when the key
    // is absent.
    const ucard_t* at = static_cast<const ucard_t*>(data.getvalue().getas(tid_ucard));
    if (at == nullptr)
        return false;
    spot = *at;
    return true;
}

bool regist(dbase_t& db, xword_t regverid, const oid_t& id, const ucard_t& spot)
{
    dbase_t* c = catalogue(db, regverid);
    return c != nullptr && c->insert(rvalue_t(id), rvalue_t(spot), true);
}

bool deregist(dbase_t& db, xword_t regverid, const oid_t& id)
{
    dbase_t* c = catalogue(db, regverid);
    return c != nullptr && c->removekey(rvalue_t(id));
}

bool reregist(dbase_t& db, xword_t regverid, const oid_t& from, const oid_t& to, const ucard_t& spot)
{
    dbase_t* c = catalogue(db, regverid);
    // Inserting before removing keeps the object under at least one key throughout; an insert
    // refused because the new key is present leaves the old entry alone.
    if (c == nullptr || !c->insert(rvalue_t(to), rvalue_t(spot), false))
        return false;
    if (c->removekey(rvalue_t(from)))
        return true;
    c->removekey(rvalue_t(to));
    return false;
}

string_t uniquename(dbase_t& db, typeid_t tid)
{
    string_t name = tplname("tmp$") + date_t::gettimestamp();
    union_t data;
    // Each round lengthens the name, so it cannot come back to one already tried. The lookup is in
    // the version db has selected, and the name is not reserved: the caller has to register it.
    while (db.findfirst(rvalue_t(oid_t(name, tid)), data).isnotnil())
        name = name + tplname("$xxx");
    return name;
}

bool samebytes(const packetbuf_t& a, const packetbuf_t& b)
{
    // The size test comes first, so memcmp stays inside both buffers, and two empty buffers are
    // equal without their handles being read.
    return a.getsize() == b.getsize() && (a.getsize() == 0 || std::memcmp(a.gethdl(), b.gethdl(), a.getsize()) == 0);
}

void written_t::clear()
{
    retired.clear();
    hdrimage = packetbuf_t();
    slotimages.clear();
    stamp = 0;
    metadirty = false;
}

bool written_t::writeheader(dbase_t& db, const ucard_t& spot, packetbuf_t& pb,
                            const std::function<void(const ucard_t&)>& moved)
{
    // Equal bytes are not enough to skip the write: the spot must also still be an allocated cell.
    if (spot != 0 && db.getsizeof(spot) != 0 && samebytes(hdrimage, pb))
        return true;
    // The cipher works on the packet's bytes in place: the image keeps its own.
    packetbuf_t image(pb);
    image.detach();
    ucard_t at = spot;
    const bool written = tbldir_t::writecell(db, at, pb, retired);
    // Passed on before the result is looked at, so the owner learns of a new spot even when the
    // write failed.
    if (at != spot)
        moved(at);
    if (!written)
        return false;
    // Kept only after a successful write; otherwise the next call would take the unwritten header
    // for stored.
    hdrimage = image;
    return true;
}

bool written_t::writeslots(dbase_t& db, xword_t verid, bool loaded, const ucard_t& spot, const pack_f& pack,
                           const std::function<bool()>& write)
{
    // A stored table that is not in memory cannot have changed here. With spot 0 it has no cell
    // yet and goes on to be written.
    if (!loaded && spot != 0)
        return true;
    packetbuf_t pb(db.getoutputbo());
    if (!pack(pb))
        return false;
    const auto it = slotimages.find(verid);
    if (spot != 0 && it != slotimages.end() && samebytes(it->second, pb))
        return true;
    if (!write())
        return false;
    slotimages[verid] = pb;
    // Makes the next writevtable write even if the sum of the counters stands still.
    metadirty = true;
    return true;
}

void written_t::keepslots(dbase_t& db, xword_t verid, const pack_f& pack)
{
    // Packed in the output byte order, the one writeslots packs in, so that an unchanged table
    // compares equal there.
    packetbuf_t image(db.getoutputbo());
    pack(image);
    slotimages[verid] = image;
}

bool written_t::writevtable(dbase_t& db, ucard_t& vtspot, ucard_t now, const pack_f& pack)
{
    if (vtspot != 0 && db.getsizeof(vtspot) != 0 && !metadirty && now == stamp)
        return true;
    packetbuf_t pb(db.getoutputbo());
    if (!pack(pb))
        return false;
    if (!tbldir_t::writecell(db, vtspot, pb, retired))
        return false;
    stamp = now;
    metadirty = false;
    return true;
}

void growvtable(vector_t& dirs, xword_t verct)
{
    const xword_t n = dirs.getcount();
    // The subtraction is unsigned and needs verct to be at most n. Bounds include both ends: 10
    // directories with 6 versions leave 4 spare, so the bounds become 0 to 20, which is 21
    // directories.
    if (n - verct < 5)
        dirs.setbounds(0, 2 * n);
}

bool packheader(packetbuf_t& pb, const rvalue_t* fixed, xword_t n, xword_t fixedsz, const union_t& userdata,
                const string_t& name)
{
    // Built apart in the same byte order, so that a failure, or fixed values of another total
    // size, leaves pb as it was.
    packetbuf_t out(pb.getorder());
    if (!out.packfrom(fixed, n, false) || out.getsize() != fixedsz)
        return false;
    const rvalue_t tail[] = {userdata, name};
    if (!out.packfrom(tail, xword_t(std::size(tail)), true))
        return false;
    pb.injectbuf(out, true);
    return true;
}

bool unpacktail(const packetbuf_t& pb, xword_t& at, union_t& userdata, string_t& name)
{
    const lvalue_t tail[] = {userdata, name};
    return pb.unpackinto(tail, xword_t(std::size(tail)), at, false);
}

} // namespace brm::podcat
