// dbadbs.site: the listings engine's site depots. The web interface's files
// are blobs in the archive "documents" of the site depot, opened at power-up
// and read one stored segment per call, each call under the depot's mutex.
// The advert images lie the same way in the second depot, the file named by
// item "file" of entry "advert"; it is opened at power-up when it is there,
// and a power-up without it still succeeds.
#include "libdirdb/dbadbs.h"

#include "libdirdb/dbacfg.h"

namespace dirdb {

using brm::archnodesl_t;
using brm::blob_p;
using brm::buffer_t;
using brm::depot_t;
using brm::strhdl_t;
using brm::ucard_t;

namespace {

// The most files a depot's map of found files holds; past it, it starts
// over.
constexpr size_t foundlimit = 1024;

// The key of a file: the folder's text and the name, each its length and
// its characters, so no two pairs share one.
std::string foundkey(const path_t& folder, const string_t& name)
{
    std::string key;
    const string_t text = folder.getfulltext();
    for (const string_t* part : {&text, &name}) {
        const xword_t n = part->getlength();
        key.append(reinterpret_cast<const char*>(&n), sizeof n);
        for (xword_t i = 0; i < n; ++i) {
            const xword_t c = (*part)[i];
            key.append(reinterpret_cast<const char*>(&c), sizeof c);
        }
    }
    return key;
}

} // namespace

template <class F>
auto dbadbs_t::ondepot(bool alt, F op)
{
    xword_t id = 0;
    depot_t& depot = lockdepot(alt, id);
    struct release_t {
        dbadbs_t& engine;
        bool alt;
        ~release_t() { engine.unlockdepot(alt); }
    } release{*this, alt};
    return op(depot, id);
}

bool dbadbs_t::opendepots(const brm::config_t& cfg)
{
    setdbpaths(cfg);
    brm::map_t items;
    if (!cfg.getentmap(strhdl_t("main", 1, 0), strhdl_t("site", 1, 0), strhdl_t("=", 1, 0), strhdl_t("&", 1, 0),
                       false, items))
        return false;
    string_t name;
    brm::config_t::getmapitem(strhdl_t("file", 1, 0), items, name);
    const path_t folder = getdepotpath();
    if (!opendepot(false, folder, name))
        return false;
    // The advert depot is optional: without it advert images are not found.
    items = brm::map_t();
    name = string_t();
    if (cfg.getentmap(strhdl_t("main", 1, 0), strhdl_t("advert", 1, 0), strhdl_t("=", 1, 0), strhdl_t("&", 1, 0),
                      false, items))
        brm::config_t::getmapitem(strhdl_t("file", 1, 0), items, name);
    if (!name.isempty())
        opendepot(true, folder, name);
    return true;
}

bool dbadbs_t::opendepot(bool alt, const path_t& folder, const string_t& name)
{
    return ondepot(alt, [&](depot_t& depot, xword_t) {
        sitefiles->found[alt].clear();
        if (!depot.open(false, sharemode, folder, name, string_t()) && !depot.isopened())
            return false;
        brm::wattleoinfo_t oi;
        oi.dbaseid = 0;
        oi.bufct = 10;
        oi.sharemode = sharemode;
        oi.writable = false;
        return depot.openarch(strhdl_t("documents", 1, 0), oi, alt ? altid : siteid);
    });
}

void dbadbs_t::closedepots()
{
    for (const bool alt : {false, true})
        ondepot(alt, [&](depot_t& depot, xword_t) {
            sitefiles->found[alt].clear();
            return depot.close();
        });
}

// The depots lie beside the zone archive.
path_t dbadbs_t::getdepotpath() const { return getzonepath(); }

depot_t& dbadbs_t::lockdepot(bool alt, xword_t& archid)
{
    if (!(alt ? altmutex : sitemutex).awaitlock())
        BRM_RAISE(brm::err::failed);
    archid = alt ? altid : siteid;
    return alt ? altdepot : sitedepot;
}

void dbadbs_t::unlockdepot(bool alt) { (alt ? altmutex : sitemutex).unlock(); }

xword_t dbadbs_t::slotcount(bool alt, const pospos_t& node)
{
    return ondepot(alt, [&](depot_t& depot, xword_t id) { return depot.getnslots(id, node); });
}

string_t dbadbs_t::slotlabel(bool alt, const pospos_t& node, xword_t slot)
{
    return ondepot(alt, [&](depot_t& depot, xword_t id) {
        blob_p blob;
        if (!depot.fetch(archnodesl_t(id, node, slot), blob) || blob.isnil())
            return string_t();
        // A block of its own: the blob stays in the depot's cache.
        const string_t& label = blob->getlabel();
        return string_t(label, 0, label.getlength());
    });
}

pospos_t dbadbs_t::mappath(bool alt, const path_t& folder)
{
    return ondepot(alt, [&](depot_t& depot, xword_t id) { return depot.mappath(id, folder); });
}

archnodesl_t dbadbs_t::mapresource(bool alt, const path_t& folder, const string_t& name)
{
    return ondepot(alt, [&](depot_t& depot, xword_t id) {
        std::unordered_map<std::string, archnodesl_t>& found = sitefiles->found[alt];
        std::string key = foundkey(folder, name);
        if (const auto at = found.find(key); at != found.end())
            return at->second;
        archnodesl_t file;
        if (!depot.maplabel(id, folder, name, file))
            return archnodesl_t(id, pospos_t(), 0);
        if (found.size() >= foundlimit)
            found.clear();
        found.emplace(std::move(key), file);
        return file;
    });
}

pospos_t dbadbs_t::movefirst(bool alt, const archnodesl_t& file, ucard_t& key, buffer_t& bytes)
{
    return ondepot(alt, [&](depot_t& depot, xword_t) {
        blob_p blob;
        if (!depot.fetch(file, blob) || blob.isnil())
            return pospos_t();
        return blob->movefirst(key, bytes);
    });
}

void dbadbs_t::movenext(bool alt, const archnodesl_t& file, pospos_t& at, ucard_t& key, buffer_t& bytes)
{
    ondepot(alt, [&](depot_t& depot, xword_t) {
        blob_p blob;
        if (depot.fetch(file, blob) && blob.isnotnil())
            blob->movenext(at, key, bytes);
    });
}

} // namespace dirdb
