// podtbl.reg: a plain table's registration in its database's catalogue
// (object id to header spot, in the database version whose id is the
// table's registration version), its temporary names, the copying of
// entries between tables, and a database's purge of the tables and page
// graphs it registers.
#include "brumel/db/poddbs.db.h"

#include "brumel/core/adtddt.h"
#include "brumel/db/podcat.h"
#include "brumel/db/podwtd.h"
#include "brumel/db/podwtl.hdr.h"

namespace brm {

// Ties a table to the catalogue entry that leads from its object id to its header spot, and walks
// tables entry by entry to copy or purge. A failed regist or deregist raises, whereas the look-ups
// and reregist report false. The purge runs on the database's own entries, since a database is
// walked with the same cursor calls as a table.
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
    // Without a live database no catalogue can supply a unique name, so a timestamp sets this one
    // apart.
    return tplname("tbl") + date_t::gettimestamp();
}

bool table_t::copydata(table_t& source, bool replace)
{
    union_t key;
    union_t data;
    for (pospos_t c = source.movefirst(key, data); c.isnotnil(); c = source.movenext(c, key, data)) {
        const bool ok = data.gettypeid() == tid_none ? insertkey(key.getvalue(), false)
                                       : insert(key.getvalue(), data.getvalue(), replace);
        // Without replace, a refused insertion is passed over when the key is already present, so
        // the target's entry stands. With replace, the first refusal ends the copy, and entries
        // copied before it remain.
        if (!ok && (replace || !findkey(key.getvalue())))
            return false;
    }
    return true;
}

xword_t table_t::findverno(xword_t id) const
{
    return podcat::findverno<tbldir_t>(*this, m_verct, id);
}

void dbase_t::purgeregistered()
{
    union_t key;
    union_t data;
    const auto derives = [](typeid_t tid, typeid_t base) {
        return tid == base || curator_t::lookup(base).isbaseof(tid);
    };
    // The spots are collected first, so the cursor walk has ended before the first purge changes
    // the database.
    std::vector<ucard_t> tables;
    std::vector<ucard_t> graphs;
    for (pospos_t c = movefirst(key, data); c.isnotnil(); c = movenext(c, key, data)) {
        // Entries that are not an object id with a spot, or whose type is not registered, are
        // skipped.
        const oid_t* id = static_cast<const oid_t*>(key.getvalue().getas(tid_oid));
        const ucard_t* spot = static_cast<const ucard_t*>(data.getvalue().getas(tid_ucard));
        if (id == nullptr || spot == nullptr || !curator_t::isvalid(id->gettypeid()))
            continue;
        if (derives(id->gettypeid(), tid_table))
            tables.push_back(*spot);
        else if (derives(id->gettypeid(), tid_wattle))
            graphs.push_back(*spot);
    }
    for (const ucard_t& s : tables)
        podcat::purgestored<tbldir_t, tblhdr_t>(*this, s, m_pending);
    for (const ucard_t& s : graphs)
        podcat::purgestored<watdir_t, wtlhdr_t>(*this, s, m_pending);
}

} // namespace brm
