// dbadbs.lca: the listings engine's local calling areas. The zone archive
// "canada.zdb" is opened on the first lookup with the password of the
// settings and kept open under zonemutex until shut-down or a lookup on
// another base pair.
#include "libdirdb/dbadbs.h"

#include "libdirdb/dbacfg.h"

namespace dirdb {

using brm::strhdl_t;
using brm::strstr_t;

path_t dbadbs_t::getzonepath() const
{
    path_t folder;
    if (isoncd() ? getbasepath(folder) : gethomepath(folder))
        return folder;
    return path_t();
}

bool dbadbs_t::lockzone() { return zonemutex.awaitlock(); }

bool dbadbs_t::unlockzone() { return zonemutex.unlock(); }

bool dbadbs_t::getlcadata(const strstr_t& base, const string_t& number, lcadata_t& data)
{
    const strstr_t npanxx(number.left(3), number.mid(3, 3));
    brm::map_t lcamap;
    strstr_t exchange;
    string_t info;
    bool open = false;
    if (lockzone()) {
        struct release_t {
            dbadbs_t& engine;
            ~release_t() { engine.unlockzone(); }
        } release{*this};
        if (base != zone.getrbase()) {
            zone.close();
            zone.setrbase(base);
        }
        open = zone.isopened() ||
               zone.open(sharemode, file_t(getzonepath(), strhdl_t("canada.zdb", 1, 0)), zonekey);
        if (open && !zone.findxchg(false, npanxx, exchange))
            exchange = strstr_t();
        else if (open && zone.getlcamap(exchange, lcamap))
            zone.getxchginfo(brm::nxi_city, exchange, info);
        else
            lcamap = brm::map_t();
    }
    data.exchange = exchange;
    data.lcamap = lcamap;
    data.npanxx = npanxx;
    data.info = info;
    return open;
}

} // namespace dirdb
