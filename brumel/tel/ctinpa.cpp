// ctinpa: the zone database's lookups and the zone index builders (formats
// in ctinpa.h).
#include "brumel/tel/ctinpa.h"

#include "brumel/io/adtfil.h"
#include "brumel/io/adtfsy.h"
#include "brumel/core/adtuni.h"

#include <set>
#include <utility>

namespace brm {

namespace {

string_t lit(const char* s) { return string_t(strhdl_t(s, 1, 0)); }

bool stringof(const union_t& u, string_t& out) { return u.getvalue(static_cast<lvalue_t>(out), true); }

// The strings of a list, in its order.
std::vector<string_t> stringsof(const dlist_t& list)
{
    std::vector<string_t> out;
    for (pos_t p = list.gethead(); p.isnotnil(); p = list.peepnext(p, true)) {
        string_t s;
        list.getelt(p, 0, static_cast<lvalue_t>(s), true);
        out.push_back(s);
    }
    return out;
}

// An index entry's value: first=a CR LF &file=f CR LF &exch=k.
string_t indexvalue(const char* first, const string_t& a, const file_t& file, const string_t& key)
{
    // findxchg splits this text again at "&" and "=", so the item names file and exch here must
    // stay the ones it asks for. first brings its own "=", as in "region=" or "state=".
    return lit(first) + a + lit("\r\n&file=") + file.getname() + lit("\r\n&exch=") + key;
}

config_t newindex()
{
    config_t index;
    index.setheader(lit("//LCA 1.0\r\n//local calling area configuration\r\n//"));
    return index;
}

// Deep enough for any zone folder: regions hold exchange files directly.
constexpr xword_t walkdepth = 64;

const string_t& defaultbase(bool name)
{
    // Built on the first call, so a zone database constructed during static initialisation
    // elsewhere still finds them ready.
    static const string_t root = lit("root");
    static const string_t files = lit("files");
    return name ? root : files;
}

// Blanks, carriage returns, line feeds and tabs: trimmed off list fields.
const string_t& blankset()
{
    static const string_t set = lit(" \r\n\t");
    return set;
}

// The archive of a zone: created as {10, 3, 0, 0}, opened with 10 buffers.
wattlecinfo_t zonecinfo()
{
    wattlecinfo_t ci;
    ci.rank = 10;
    ci.extrabufs = 3;
    return ci;
}

wattleoinfo_t zoneoinfo()
{
    wattleoinfo_t oi;
    oi.bufct = 10;
    return oi;
}

const string_t& archname()
{
    static const string_t name = lit("arch");
    return name;
}

// Stored files are imported in segments of this many bytes, as many as
// they need.
constexpr xword_t segsize = 16384;
constexpr xword_t segcount = 0xFFFFFFFFu;

// How long a name for the new archive beside the target may be sought.
constexpr xword_t freshtimeoutms = 5000;

} // namespace

bool depotstore_t::open(xword_t mode, const file_t& file, const string_t& password)
{
    if (!m_depot.open(false, mode, file.getpath(), file.getname(), password))
        return false;
    if (m_depot.openarch(archname(), zoneoinfo(), m_archid))
        return true;
    // openarch may have touched the id before it failed. Zeroing it keeps the rule that a closed
    // store reports archive id 0.
    m_archid = 0;
    m_depot.close();
    return false;
}

// The archive is closed before the depot that holds it. The result is the depot's alone, and the
// id is dropped whether or not the depot closes well.
bool depotstore_t::close()
{
    if (!m_depot.isopened())
        return true;
    m_depot.closearch(m_archid);
    m_archid = 0;
    return m_depot.close();
}

// Walks the stored blob segment by segment with a cursor. A blob without segments counts as copied
// and leaves out as it was. The caller has to rewind out before reading it.
bool depotstore_t::copyfile(const path_t& folder, const string_t& name, streak_t& out)
{
    blob_p blob;
    if (!m_depot.locate(m_archid, folder, name, blob) || blob.isnil())
        return false;
    ucard_t key = 0;
    buffer_t segment;
    for (pospos_t c = blob->movefirst(key, segment); !c.isnil(); blob->movenext(c, key, segment)) {
        ucard_t n = segment.getsize();
        // n goes in as the number of bytes to write and is compared again afterwards, so a short
        // write fails even when writebuf itself answers true.
        if (!out.writebuf(segment, n) || n != segment.getsize())
            return false;
    }
    return true;
}

bias_t depotstore_t::comparewith(const zonestore_t& other) const
{
    const auto* theirs = dynamic_cast<const depotstore_t*>(&other);
    if (theirs == nullptr)
        return bias_t(cmp_lt);
    return m_depot.comparewith(theirs->m_depot);
}

const npazone_t& npazone_t::sample()
{
    static const npazone_t s;
    return s;
}

npazone_t::npazone_t() : npazone_t(std::make_shared<depotstore_t>()) {}

npazone_t::npazone_t(std::shared_ptr<zonestore_t> store)
    : npazone_t(std::move(store), strstr_t(defaultbase(true), defaultbase(false)))
{
}

// The other constructors, apart from the copy, delegate down to this one, so the cache's order and
// its one entry per key are set here. close must recreate the map with the same settings.
npazone_t::npazone_t(std::shared_ptr<zonestore_t> store, const strstr_t& base)
    : m_cache(so_ascending, sq_single, 0), m_store(std::move(store)), m_base(base)
{
}

npazone_t::npazone_t(std::shared_ptr<zonestore_t> store, xword_t mode, const strstr_t& base, const file_t& file,
                     const string_t& password)
    : npazone_t(std::move(store), base)
{
    // The delegated constructor has finished by now, so the object counts as constructed: should
    // open raise, the destructor still runs. The result is dropped because a constructor cannot
    // return it.
    open(mode, file, password);
}

// Copies the pointer to the store, not the store. Both objects then answer isopened from the same
// store, and close on one closes it for the other.
npazone_t::npazone_t(const npazone_t& other) = default;

npazone_t& npazone_t::operator=(const npazone_t& other) = default;

npazone_t::~npazone_t() { close(); }

// A missing store counts as archive id 0, the same as a closed one. Ids that tie, as for two
// closed databases, are decided by the stores, and a database without a store comes before one
// that has a store.
bias_t npazone_t::comparewith(const npazone_t& other) const
{
    const xword_t mine = m_store ? m_store->getarchid() : 0;
    const xword_t theirs = other.m_store ? other.m_store->getarchid() : 0;
    if (mine != theirs)
        return bias_t(mine < theirs ? cmp_lt : cmp_gt);
    if (m_store == other.m_store)
        return bias_t(cmp_eq);
    if (!m_store || !other.m_store)
        return bias_t(m_store ? cmp_gt : cmp_lt);
    return m_store->comparewith(*other.m_store);
}

// Closes whatever was open first, so no index or cached file of the previous archive survives. The
// base must be set beforehand, since loadfile looks for the files below it.
bool npazone_t::open(xword_t mode, const file_t& file, const string_t& password)
{
    if (!close())
        return false;
    if (!m_store || !m_store->open(mode, file, password))
        return false;
    // These three stay in members for as long as the database is open, so they are not put into
    // the cache as well. If one is missing or does not parse, close empties those already loaded.
    if (loadfile(lit("zone.cfg"), false, m_zone) && loadfile(lit("npa.cfg"), false, m_npaindex) &&
        loadfile(lit("reg.cfg"), false, m_regindex))
        return true;
    close();
    return false;
}

bool npazone_t::close()
{
    bool ok = true;
    if (m_store && m_store->isopened())
        ok = m_store->close();
    m_npaindex.reset();
    m_regindex.reset();
    m_zone.reset();
    // recreatemap stands before ok so that the cache is emptied even when the store failed to
    // close. With the operands swapped, && would skip it.
    return m_cache.recreatemap(so_ascending, sq_single, 0) && ok;
}

bool npazone_t::isopened() const { return m_store && m_store->isopened(); }

void npazone_t::chkisopened() const
{
    if (!isopened())
        BRM_RAISE(err::notopen);
}

// The loaded index files were read below the current base, and later exchange files are looked for
// below it too. Changing it while open would mix two zones.
bool npazone_t::setrbase(const strstr_t& base)
{
    if (isopened())
        return false;
    m_base = base;
    return true;
}

void npazone_t::chkhasnpa(const string_t& npa) const
{
    if (!hasnpa(npa))
        BRM_RAISE(err::missing);
}

void npazone_t::chkhasnxx(const string_t& npa, const string_t& nxx) const
{
    if (!hasnxx(npa, nxx))
        BRM_RAISE(err::missing);
}

void npazone_t::chkhasregion(const string_t& region) const
{
    if (!hasregion(region))
        BRM_RAISE(err::missing);
}

void npazone_t::chkhascity(const string_t& region, const string_t& city) const
{
    if (!hascity(region, city))
        BRM_RAISE(err::missing);
}

// The base ("root", "files") gives "root/files/". The closing slash lets loadfile append a file
// name directly.
string_t npazone_t::getbasetext() const { return m_base.getname() + lit("/") + m_base.getvalue() + lit("/"); }

path_t npazone_t::getbasepath() const
{
    return path_t(getbasetext(), 0, lit("/"), path_t::getstddot(), path_t::getstdcut());
}

// The cache key is the full path: with the default base, "NJ/a.cfg" becomes "root/files/NJ/a.cfg".
// On a miss that path is split into folder "root/files/NJ" and name "a.cfg", copied out of the
// store into a temporary file and parsed from there. out is not set when copying or parsing fails.
bool npazone_t::loadfile(const string_t& name, bool cache, config_t& out) const
{
    const string_t key = getbasetext() + name;
    union_t cached;
    if (!m_cache.findfirst(rvalue_t(&key, tid_string), cached).isnil())
        return cached.getvalue(lvalue_t(&out, tid_config), true);
    if (!m_store || !m_store->isopened())
        return false;
    const path_t full(key, 0, lit("/"), path_t::getstddot(), path_t::getstdcut());
    string_t filename;
    const path_t folder = full.getprefix(filename);
    streak_t temp(0);
    if (!temp.createtempfile())
        return false;
    config_t parsed;
    // Copying leaves the stream positioned at its end, so without the rewind the parser would find
    // nothing to read.
    const bool ok = m_store->copyfile(folder, filename, temp) && temp.rewind() && parsed.loadfrom(temp);
    // Done before ok is tested, so that a failed load gives up its temporary file too.
    temp.closetrash();
    if (!ok)
        return false;
    out = parsed;
    // When the file should be cached but the insert fails, the answer is false although out
    // already holds the parsed file.
    return !cache || m_cache.insert(rvalue_t(&key, tid_string), rvalue_t(&parsed, tid_config), false);
}

// The region comes from a different place in each case: an entry of "reg.cfg" holds the state
// instead, so there the key's own name is the region, while an entry of "npa.cfg" names it. Region
// NJ, file a.cfg and exchange K give the location ("NJ/a.cfg", "K"). location is not changed on
// failure.
bool npazone_t::findxchg(bool byregion, const strstr_t& key, strstr_t& location) const
{
    map_t items;
    string_t region;
    if (byregion) {
        if (!m_regindex.getentmap(key.getname(), key.getvalue(), lit("="), lit("&"), false, items))
            return false;
        region = key.getname();
    } else if (!m_npaindex.getentmap(key.getname(), key.getvalue(), lit("="), lit("&"), false, items) ||
               !config_t::getmapitem(lit("region"), items, region)) {
        return false;
    }
    string_t file, exch;
    if (!config_t::getmapitem(lit("file"), items, file) || !config_t::getmapitem(lit("exch"), items, exch))
        return false;
    location.setnameval(region + lit("/") + file, exch);
    return true;
}

// Exchange files go through the cache, so repeated lookups in one exchange parse its file once
// until close empties the cache.
bool npazone_t::fetchxchg(const strstr_t& location, const string_t& entry, string_t& out) const
{
    config_t xchg;
    return loadfile(location.getname(), true, xchg) && xchg.fetchentry(location.getvalue(), entry, out);
}

bool npazone_t::getnpatext(const strstr_t& location, string_t& out) const
{
    return fetchxchg(location, lit("1:npa"), out);
}

bool npazone_t::getlcatext(const strstr_t& location, string_t& out) const
{
    return fetchxchg(location, lit("2:lca"), out);
}

bool npazone_t::getrlcatext(const strstr_t& location, string_t& out) const
{
    return fetchxchg(location, lit("3:rlca"), out);
}

bool npazone_t::getnpamap(const strstr_t& location, map_t& out) const
{
    config_t xchg;
    return loadfile(location.getname(), true, xchg) &&
           xchg.getentmap(location.getvalue(), lit("1:npa"), lit("="), lit("&"), false, out);
}

bool npazone_t::getlistmap(const strstr_t& location, const string_t& entry, map_t& out) const
{
    string_t text;
    // The map is recreated after the text was found, so a missing entry leaves the caller's map as
    // it was.
    if (!fetchxchg(location, entry, text) || !out.recreatemap(so_ascending, sq_newlast, 0))
        return false;
    const string_t& name = location.getname();
    const xword_t cut = name.rfind(lit("/"));
    // The region is what stands before the last slash: "NJ/a.cfg" gives "NJ". A location without a
    // slash gives an empty folder, and bare file names then stay bare.
    const string_t folder = cut == string_t::npos ? string_t() : name.left(cut);
    const string_t slash = lit("/");
    for (const string_t& line : stringsof(text.tokenize(lit("\n"), false))) {
        std::vector<string_t> fields = stringsof(line.tokenize(lit(";"), false));
        // Four fields are read below whatever the line holds, so a short line is filled up with
        // empty strings and fields past the fourth are dropped.
        fields.resize(4);
        for (string_t& f : fields)
            f.trimin(blankset());
        if (fields[3].find(slash) == string_t::npos && !folder.isempty())
            fields[3] = folder + slash + fields[3];
        const strstr_t number(fields[0], fields[1]);
        // The file is the fourth field and the key the third, so they change places here. In a
        // list of region NJ, "201;555;K2;b.cfg" maps ("201", "555") to ("NJ/b.cfg", "K2").
        const strstr_t where(fields[3], fields[2]);
        out.insert(rvalue_t(&number, tid_strstr), rvalue_t(&where, tid_strstr), false);
    }
    return true;
}

bool npazone_t::getlcamap(const strstr_t& location, map_t& out) const
{
    return getlistmap(location, lit("2:lca"), out);
}

bool npazone_t::getrlcamap(const strstr_t& location, map_t& out) const
{
    return getlistmap(location, lit("3:rlca"), out);
}

// The result says whether the list could be read; the answer itself is in local, which is not set
// on false.
bool npazone_t::findlist(const strstr_t& location, const string_t& entry, const strstr_t& number,
                         bool& local) const
{
    string_t text;
    if (!fetchxchg(location, entry, text))
        return false;
    const string_t semi = lit(";");
    // The closing semicolon makes the NXX match whole: "201;55;" is not found in "201;555;". The
    // raw text is searched without the trimming getlistmap does, so blanks around a semicolon
    // prevent a match.
    local = text.find(number.getname() + semi + number.getvalue() + semi) != string_t::npos;
    return true;
}

bool npazone_t::findlca(const strstr_t& location, const strstr_t& number, bool& local) const
{
    return findlist(location, lit("2:lca"), number, local);
}

bool npazone_t::findrlca(const strstr_t& location, const strstr_t& number, bool& local) const
{
    return findlist(location, lit("3:rlca"), number, local);
}

namespace {

// The item of kind in an item list; a kind past the names raises.
template <size_t n>
bool infoitem(const char* const (&names)[n], xword_t kind, const map_t& items, string_t& out)
{
    // kind is used as an index into names, so each table must list its names in the order of its
    // enum's values. The check keeps a value cast from elsewhere from reading past the table.
    if (kind >= n)
        BRM_RAISE(err::failed);
    return config_t::getmapitem(lit(names[kind]), items, out);
}

} // namespace

bool npazone_t::getzoneinfo(npazonei_t kind, string_t& out) const
{
    static const char* const names[] = {"icode", "iaccess", "country"};
    map_t items;
    return m_zone.getentmap(lit("zone"), lit("info"), lit("="), lit("&"), false, items) &&
           infoitem(names, kind, items, out);
}

// The kind is checked last. For a missing file or section even an unknown kind answers false, and
// it raises once the items have been found.
bool npazone_t::getxchginfo(npaxchgi_t kind, const strstr_t& location, string_t& out) const
{
    static const char* const names[] = {"city", "state", "country"};
    config_t xchg;
    map_t items;
    return loadfile(location.getname(), true, xchg) &&
           xchg.getentmap(location.getvalue(), lit("0:info"), lit("="), lit("&"), false, items) &&
           infoitem(names, kind, items, out);
}

bool npazone_t::importpath(const path_t& folder, const file_t& file, const string_t& password) const
{
    // Has to come first: the index files are written into the folder itself and are then imported
    // along with the rest, which is how open later finds them in the archive.
    if (!reindex(folder))
        return false;
    const diskfs_t fs(file.getpath());
    if (!fs.hasname())
        return false;
    // The new archive lies beside the target, so that the rename that puts
    // it in place stays on one file system and replaces the old file at
    // once; until then the old file stays as it was.
    file_t fresh(file);
    streak_t reserve(0);
    // The stream serves to claim an unused name starting with the target's name and a dot. It is
    // closed again so that the depot can open the file itself.
    if (!reserve.createuniqfile(freshtimeoutms, file.getname() + lit("."), fresh) || !reserve.close())
        return false;
    depot_t depot;
    bool created = false;
    if (!depot.createopen(true, 3, fresh.getpath(), fresh.getname(), password, created)) {
        fs.trash(fresh);
        return false;
    }
    xword_t id = 0;
    // created is tested as well, so that nothing is built into an archive that was opened and not
    // newly made.
    bool ok = created && depot.createarch(archname(), zonecinfo(), id);
    if (ok) {
        const pospos_t root = depot.makeroot(id, m_base.getname());
        // A nil root is passed on as a nil base, so one test below covers the failure of either
        // step.
        const pospos_t base = root.isnil() ? root : depot.createpath(id, getbasepath(), root);
        // The depot names the node it imports into like the folder; the
        // base folder keeps its own name whatever the folder is called.
        ok = base.isnotnil() && depot.importpath(archnodesl_t(id, base, 0), folder, segsize, segcount) == 0 &&
             depot.setnodename(id, base, m_base.getvalue());
    }
    if (ok) {
        depot.closearch(id);
        // The depot must be closed before the rename, so that the file put in place of the old one
        // is complete.
        ok = depot.close();
    }
    if (ok && fs.rename(fresh, file.getname()))
        return true;
    // Reached when building, closing or renaming failed. What is removed is the new file, never
    // the target.
    depot.closetrash();
    fs.trash(fresh);
    return false;
}

// Needs no open zone database, since it opens a depot of its own. The export starts at the root
// and not at the base folder, so with the default base the zone's "zone.cfg" arrives as
// "files/zone.cfg" below folder.
bool npazone_t::exportpath(const file_t& file, const string_t& password, const path_t& folder)
{
    depot_t depot;
    xword_t id = 0;
    if (!depot.open(false, 0, file.getpath(), file.getname(), password) ||
        !depot.openarch(archname(), zoneoinfo(), id))
        return false;
    if (depot.exportpath(archnodesl_t(id, depot.getroot(id), 0), folder, false) != 0)
        return false;
    depot.closearch(id);
    return depot.close();
}

bool npazone_t::reindex(const path_t& folder)
{
    const diskfs_t fs(folder);
    if (!fs.hasname())
        return false;
    config_t npaindex = newindex();
    config_t regindex = newindex();
    const dir_t tree = fs.discover(folder, walkdepth);
    queue_t walk = tree.bfstart(tree.getroot());
    xword_t level = 0;
    for (pos_t p = tree.bfnext(walk, level, 0xFFFFFFFFu); p.isnotnil(); p = tree.bfnext(walk, level, 0xFFFFFFFFu)) {
        // Level 0 is the top folder itself. Skipping it keeps "zone.cfg" and the index files of an
        // earlier run from being read as exchange files.
        if (level == 0)
            continue;
        const folder_t& region = tree.getfolder(p, 0);
        const folder_t files = fs.explore(region.getfullpath());
        for (xword_t i = 0; i < files.getcount(); ++i) {
            const file_t& file = files.getfileat(i, 0);
            config_t xchg;
            dlist_t sections;
            if (!xchg.loadfrom(file) || !xchg.listsections(sections) || sections.getcount() == 0)
                continue;
            // One section per file is indexed, the first one listed; further sections of the file
            // get no index entry.
            const string_t key = stringsof(sections).front();
            // Both results are ignored on purpose of the build going on: a file refused by one
            // index may still enter the other. Where files compete for a code or a city, the one
            // visited first keeps it.
            updnpaindex(npaindex, region.getname(), key, file, xchg);
            updregindex(regindex, region.getname(), key, file, xchg);
        }
    }
    const file_t npafile(folder, lit("npa.cfg"));
    const file_t regfile(folder, lit("reg.cfg"));
    const bool npaok = npaindex.saveto(npafile);
    // Each step runs only if the one before it succeeded, and crossindex works from the index in
    // memory, not from the saved file.
    const bool regok = npaok && regindex.saveto(regfile);
    if (regok && crossindex(folder, npaindex))
        return true;
    // Both are removed together, so a failed build does not leave one index without the other.
    fs.trash(npafile);
    fs.trash(regfile);
    return false;
}

bool npazone_t::updnpaindex(config_t& index, const string_t& region, const string_t& key, const file_t& file,
                            const config_t& xchg)
{
    map_t items;
    if (!xchg.getentmap(key, lit("1:npa"), lit("="), lit("&"), false, items))
        return false;
    // One value serves every code of the file: they all lead to the same region, file and exchange
    // key.
    const string_t value = indexvalue("region=", region, file, key);
    union_t k, v;
    for (pospos_t c = items.movefirst(k, v); !c.isnil(); items.movenext(c, k, v)) {
        string_t npa, nxxs;
        if (!stringof(k, npa) || !stringof(v, nxxs))
            continue;
        if (!index.hassection(npa) && !index.addsection(npa, false))
            return false;
        // Turning line ends into blanks lets one split handle both separators: "555 556" CR LF
        // "557" becomes "555 556 557" and gives three entries. Neighbouring separators may yield
        // empty pieces, which the loop skips.
        nxxs.replaceach(lit("\r\n"), lit(" "));
        for (const string_t& nxx : stringsof(nxxs.tokenize(lit(" "), false))) {
            if (nxx.isempty())
                continue;
            if (index.hasentry(npa, nxx))
                return false;
            if (!index.addentry(npa, nxx, value, false))
                return false;
        }
    }
    return true;
}

bool npazone_t::updregindex(config_t& index, const string_t& region, const string_t& key, const file_t& file,
                            const config_t& xchg)
{
    map_t items;
    if (!xchg.getentmap(key, lit("0:info"), lit("="), lit("&"), false, items))
        return false;
    string_t state, city;
    if (!config_t::getmapitem(lit("state"), items, state) || !config_t::getmapitem(lit("city"), items, city))
        return false;
    // The section is added after state and city were found, so a file lacking either does not
    // create an empty region.
    if (!index.hassection(region) && !index.addsection(region, false))
        return false;
    // A second file of the same city is no failure here, unlike a repeated code in updnpaindex.
    if (index.hasentry(region, city))
        return true;
    return index.addentry(region, city, indexvalue("state=", state, file, key), false);
}

bool npazone_t::crossindex(const path_t& folder, const config_t& npaindex)
{
    dlist_t npas;
    if (!npaindex.listsections(npas))
        return false;
    // The set sorts by region, then NPA, and drops repeats: an NPA with many codes in one region
    // is written once there, while one whose codes lie in two regions appears under both.
    std::set<std::pair<string_t, string_t>> pairs;
    for (const string_t& npa : stringsof(npas)) {
        dlist_t nxxs;
        if (!npaindex.listentries(npa, nxxs))
            continue;
        for (const string_t& nxx : stringsof(nxxs)) {
            map_t items;
            string_t region;
            if (npaindex.getentmap(npa, nxx, lit("="), lit("&"), false, items) &&
                config_t::getmapitem(lit("region"), items, region))
                pairs.emplace(region, npa);
        }
    }
    const diskfs_t fs(folder);
    if (!fs.hasname())
        return false;
    const file_t out(folder, lit("regnpa.txt"));
    if (!fs.trash(out))
        return false;
    streak_t stream(fs, out, 1, 0);
    if (!stream.createopen(acc_write, shr_denyread | shr_denywrite))
        return false;
    const string_t crlf = lit("\r\n");
    bool written = true;
    // Points at the region inside the set's own element. Elements of a std::set do not move, so it
    // stays valid into the next round.
    const string_t* previous = nullptr;
    for (const auto& [region, npa] : pairs) {
        string_t piece;
        // The heading is written when the region changes. The pairs (NJ, 201), (NJ, 908), (NY,
        // 212) give an empty line, [NJ], 201, 908, an empty line, [NY], 212.
        if (previous == nullptr || *previous != region)
            piece = crlf + lit("[") + region + lit("]") + crlf;
        piece = piece + npa + crlf;
        // A short write clears written, and the && then skips the remaining writes.
        written = written && stream.writestr(piece, string_t::npos) == piece.getlength();
        previous = &region;
    }
    // close comes first so that the stream is closed even after a failed write.
    return stream.close() && written;
}

} // namespace brm
