// podtbl.reg: a plain table's registration in its database's catalogue
// (object id to header spot, in the database version whose id is the
// table's registration version), its temporary names, the copying of
// entries between tables, and a database's purge of what it registers.
#include "brumel/base/poddbs.db.h"

#include "brumel/base/adtddt.h"
#include "brumel/base/podcat.h"

namespace brm {

bool table_t::findspot(const tableoinfo_t&, ucard_t& spot)
{
    return haslivedb() && podcat::findspot(getdbs(), getoid(), spot);
}

void table_t::regist(const ucard_t& spot)
{
    if (!podcat::regist(getdbs(), m_regverid, getoid(), spot))
        BRM_RAISE(err::failed);
}

void table_t::deregist()
{
    if (!podcat::deregist(getdbs(), m_regverid, getoid()))
        BRM_RAISE(err::failed);
}

bool table_t::reregist(const string_t& name)
{
    return podcat::reregist(getdbs(), m_regverid, getoid(), oid_t(name, getvt()), m_tablespot);
}

bool table_t::finduname(typeid_t tid, string_t& name)
{
    if (!haslivedb())
        return false;
    name = podcat::uniquename(getdbs(), tid);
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
    return podcat::findverno<tbldir_t>(*this, m_verct, id);
}

// A registered table's cells: every version's nodes and inode table, the
// version table and the header, read from the header at spot.
static void purgecells(dbase_t& db, const ucard_t& spot, spotlist_t& out)
{
    packetbuf_t hdr(db.getinputbo());
    tblhdr_t h;
    xword_t pos = 0;
    if (!tbldir_t::readcell(db, spot, hdr) || !h.unpack(hdr, pos))
        return;
    packetbuf_t vt(db.getinputbo());
    vector_t dirs;
    pos = 0;
    if (tbldir_t::readcell(db, h.vtablespot, vt) && unpackvtable(dirs, h.verct, vt, pos)) {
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
