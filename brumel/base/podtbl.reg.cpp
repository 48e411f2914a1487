// podtbl.reg: a plain table's registration in its database's catalogue
// (object id to header spot, in the database version whose id is the
// table's registration version), its temporary names, the copying of
// entries between tables, and a database's purge of what it registers.
#include "brumel/base/poddbs.db.h"

#include "brumel/base/adtddt.h"

namespace brm {

// The database's table at the registration version: 0x80000005 when that
// version is gone or cannot be selected.
static dbase_t& catalogue(dbase_t& db, xword_t regverid)
{
    const xword_t n = db.getverno(regverid);
    if (n == table_t::noversion || !db.selectversion(n))
        BRM_RAISE(err::failed);
    return db;
}

bool table_t::findspot(const tableoinfo_t&, ucard_t& spot)
{
    if (!haslivedb())
        return false;
    union_t data;
    if (getdbs().findfirst(rvalue_t(getoid()), data).isnil())
        return false;
    const ucard_t* at = static_cast<const ucard_t*>(data.getvalue().getas(tid_ucard));
    if (at == nullptr)
        return false;
    spot = *at;
    return true;
}

void table_t::regist(const ucard_t& spot)
{
    if (!catalogue(getdbs(), m_regverid).insert(rvalue_t(getoid()), rvalue_t(spot), true))
        BRM_RAISE(err::failed);
}

void table_t::deregist()
{
    if (!catalogue(getdbs(), m_regverid).removekey(rvalue_t(getoid())))
        BRM_RAISE(err::failed);
}

bool table_t::reregist(const string_t& name)
{
    dbase_t& db = catalogue(getdbs(), m_regverid);
    const oid_t fresh(name, getvt());
    if (!db.insert(rvalue_t(fresh), rvalue_t(m_tablespot), false))
        return false;
    if (db.removekey(rvalue_t(getoid())))
        return true;
    db.removekey(rvalue_t(fresh));
    return false;
}

bool table_t::finduname(typeid_t tid, string_t& name)
{
    if (!haslivedb())
        return false;
    name = tplname("tmp$") + date_t::gettimestamp();
    union_t data;
    while (getdbs().findfirst(rvalue_t(oid_t(name, tid)), data).isnotnil())
        name = name + tplname("$xxx");
    return true;
}

string_t table_t::gettempname()
{
    string_t name;
    if (finduname(getvt(), name))
        return name;
    return tplname("tbl") + date_t::gettimestamp();
}

bool table_t::copydata(table_t& source, bool replace)
{
    union_t key;
    union_t data;
    for (pospos_t c = source.movefirst(key, data); c.isnotnil(); c = source.movenext(c, key, data)) {
        const bool ok = data.gettypeid() == tid_none ? insertkey(key.getvalue(), false)
                                       : insert(key.getvalue(), data.getvalue(), replace);
        if (!ok && (replace || !findkey(key.getvalue())))
            return false;
    }
    return true;
}

xword_t table_t::findverno(xword_t id) const
{
    xword_t lo = 0;
    xword_t hi = m_verct;
    while (lo < hi) {
        const xword_t mid = lo + (hi - lo) / 2;
        const xword_t at = getdir(mid).getverid();
        if (at == id)
            return mid;
        if (at < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return noversion;
}

// A registered table's cells: every version's nodes and inode table, the
// version table and the header, read from the header at spot.
static void purgecells(dbase_t& db, const ucard_t& spot, spotlist_t& out)
{
    const xword_t size = db.getsizeof(spot);
    packetbuf_t hdr(db.getinputbo());
    xword_t count = size;
    tblhdr_t h;
    xword_t pos = 0;
    if (size == 0 || !db.readpacket(spoff_t(spot, 0), hdr, count) || count != size || !h.unpack(hdr, pos))
        return;
    const xword_t vsize = db.getsizeof(h.vtablespot);
    packetbuf_t vt(db.getinputbo());
    count = vsize;
    vector_t dirs;
    pos = 0;
    if (vsize != 0 && db.readpacket(spoff_t(h.vtablespot, 0), vt, count) && count == vsize &&
        unpackvtable(dirs, h.verct, vt, pos)) {
        for (xword_t n = 0; n < h.verct; ++n)
            static_cast<tbldir_t&>(dirs.geteltref(n)).purgefrom(db, out);
        out.push_back(h.vtablespot);
    }
    out.push_back(spot);
}

void dbase_t::purgeregistered()
{
    union_t key;
    union_t data;
    std::vector<ucard_t> spots;
    for (pospos_t c = movefirst(key, data); c.isnotnil(); c = movenext(c, key, data)) {
        const oid_t* id = static_cast<const oid_t*>(key.getvalue().getas(tid_oid));
        const ucard_t* spot = static_cast<const ucard_t*>(data.getvalue().getas(tid_ucard));
        if (id == nullptr || spot == nullptr || !curator_t::isvalid(id->gettypeid()))
            continue;
        if (id->gettypeid() == tid_table || curator_t::lookup(tid_table).isbaseof(id->gettypeid()))
            spots.push_back(*spot);
    }
    for (const ucard_t& s : spots)
        purgecells(*this, s, m_pending);
}

} // namespace brm
