// ctinpa: the zone index builders (formats in ctinpa.h).
#include "brumel/base/ctinpa.h"

#include "brumel/base/adtfil.h"
#include "brumel/base/adtfsy.h"
#include "brumel/base/adtuni.h"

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

} // namespace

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
        // Level 0 is the zone folder itself. Skipping it keeps the index files saved there from
        // being read as exchange files on the next run.
        if (level == 0)
            continue;
        const folder_t& region = tree.getfolder(p, 0);
        const folder_t files = fs.explore(region.getfullpath());
        for (xword_t i = 0; i < files.getcount(); ++i) {
            const file_t& file = files.getfileat(i, 0);
            config_t xchg;
            dlist_t sections;
            // A file that does not load or has no section is passed over, so front() below has an
            // element to return.
            if (!xchg.loadfrom(file) || !xchg.listsections(sections) || sections.getcount() == 0)
                continue;
            const string_t key = stringsof(sections).front();
            updnpaindex(npaindex, region.getname(), key, file, xchg);
            updregindex(regindex, region.getname(), key, file, xchg);
        }
    }
    const file_t npafile(folder, lit("npa.cfg"));
    const file_t regfile(folder, lit("reg.cfg"));
    const bool npaok = npaindex.saveto(npafile);
    // Each step runs only if the one before it succeeded. crossindex works from npaindex in
    // memory, not from the saved file. After a failure at any step both index files are trashed,
    // so that one is not left without the other.
    const bool regok = npaok && regindex.saveto(regfile);
    if (regok && crossindex(folder, npaindex))
        return true;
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
    const string_t value = indexvalue("region=", region, file, key);
    union_t k, v;
    for (pospos_t c = items.movefirst(k, v); !c.isnil(); items.movenext(c, k, v)) {
        string_t npa, nxxs;
        if (!stringof(k, npa) || !stringof(v, nxxs))
            continue;
        // Several exchange files can share an npa, so only the first one to name it adds the
        // section.
        if (!index.hassection(npa) && !index.addsection(npa, false))
            return false;
        // Line breaks become blanks so that one separator splits the whole list: 200 201 CR LF 202
        // gives the entries 200, 201 and 202. A blank next to a line break makes two in a row,
        // which can leave an empty token for the test below to drop.
        nxxs.replaceach(lit("\r\n"), lit(" "));
        for (const string_t& nxx : stringsof(nxxs.tokenize(lit(" "), false))) {
            if (nxx.isempty())
                continue;
            // An nxx already listed under this npa ends the work on this file. The earlier value
            // stays, and so do the entries added so far.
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
    // Both items are fetched before the section is added, so a file that lacks either leaves no
    // empty region behind.
    if (!config_t::getmapitem(lit("state"), items, state) || !config_t::getmapitem(lit("city"), items, city))
        return false;
    if (!index.hassection(region) && !index.addsection(region, false))
        return false;
    // A city has one entry in its region: the first file that names it supplies the value, and
    // later ones count as success.
    if (index.hasentry(region, city))
        return true;
    return index.addentry(region, city, indexvalue("state=", state, file, key), false);
}

bool npazone_t::crossindex(const path_t& folder, const config_t& npaindex)
{
    dlist_t npas;
    if (!npaindex.listsections(npas))
        return false;
    // Many nxxs of an npa can name the same region, and the set reduces them to one pair. It also
    // sorts by region and then npa, which the heading test below relies on, since equal regions
    // must stand together.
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
    const string_t* previous = nullptr;
    for (const auto& [region, npa] : pairs) {
        string_t piece;
        // A heading goes out whenever the region changes. The pairs (A, 201), (A, 202) and (B,
        // 201) give an empty line, [A], 201, 202, an empty line, [B] and 201.
        if (previous == nullptr || *previous != region)
            piece = crlf + lit("[") + region + lit("]") + crlf;
        piece = piece + npa + crlf;
        // A short write clears written, and the later writes are then skipped.
        written = written && stream.writestr(piece, string_t::npos) == piece.getlength();
        // This points into pairs, which does not change during the loop, so it still holds on the
        // next turn.
        previous = &region;
    }
    // close stands first so that it is called even after a failed write.
    return stream.close() && written;
}

} // namespace brm
