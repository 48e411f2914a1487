// podtbl.reg: a plain table's registration in its database's catalogue,
// its temporary names and the copying of entries between tables. The
// catalogue is reached through the key operations, which are not part of
// this build yet: every registration is refused, as for a database without
// the table's registration version.
#include "brumel/base/poddbs.db.h"

namespace brm {

bool table_t::findspot(const tableoinfo_t&, ucard_t&)
{
    return false;
}

void table_t::regist(const ucard_t&)
{
    BRM_RAISE(err::failed);
}

void table_t::deregist()
{
    BRM_RAISE(err::failed);
}

bool table_t::reregist(const string_t&)
{
    return false;
}

string_t table_t::gettempname()
{
    return tplname("tbl") + date_t::gettimestamp();
}

bool table_t::copydata(table_t&, bool)
{
    return false;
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

void dbase_t::purgeregistered() {}

} // namespace brm
