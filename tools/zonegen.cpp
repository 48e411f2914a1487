// zonegen: the deterministic zone writer (layout in zonegen.h).
#include "zonegen.h"

#include "draws.h"

#include "brumel/io/adtcfg.h"
#include "brumel/io/adtent.h"
#include "brumel/io/adtfsy.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace brm {

namespace {

// The order counts: a zone uses the first nregions names and deals exchange i to entry i %
// nregions, so reordering the list changes the output for a given seed.
const char* const provinces[] = {"ON", "QC", "BC", "AB", "MB", "SK", "NS", "NB", "NL", "PE", "YT", "NT", "NU"};
constexpr xword_t maxregions = sizeof(provinces) / sizeof(provinces[0]);
// Syllables of city names; "\xE9" is a one-byte e with an acute accent.
const char* const syllables[] = {"ma", "ri", "to", "ka", "ne", "lo", "b\xE9", "sa", "vi", "ton", "r\xE9", "dor",
                                 "mi", "la", "que", "ber", "nor", "wa", "st", "ville"};
constexpr uint64_t nsyllables = sizeof(syllables) / sizeof(syllables[0]);

// One exchange as drawn. nxxs holds at least one code once the exchange is in the list, which
// lcatext needs to draw from it.
struct exchange_s {
    std::string region;
    std::string key;
    std::string city;
    std::string npa;
    std::vector<std::string> nxxs;
};

string_t lit(const std::string& s) { return string_t(strhdl_t(s.data(), 1, xword_t(s.size()))); }

// Maps any draw to 200 through 999, so the text has exactly three digits: 1000 gives 200 + 200 =
// "400".
std::string threedigits(uint64_t n) { return std::to_string(200 + n % 800); }

// A calling-area line naming an exchange, seen from a region.
std::string lcaline(const exchange_s& x, const std::string& nxx, const std::string& from)
{
    // The path is relative to the region of the reader: X5 of QC is "X5.cfg" seen from QC, but
    // "QC/X5.cfg" seen from ON.
    const std::string file = x.key + ".cfg";
    return x.npa + ";" + nxx + ";" + x.key + ";" + (x.region == from ? file : x.region + "/" + file);
}

// n lines naming codes of other exchanges, most of them in the region.
std::string lcatext(const exchange_s& x, const std::vector<exchange_s>& all, draws_t& draw, xword_t n,
                    bool own)
{
    std::vector<std::string> lines;
    if (own)
        for (const std::string& nxx : x.nxxs)
            lines.push_back(lcaline(x, nxx, x.region));
    // n counts attempts, not lines: a skipped draw is not repeated, so fewer lines, even none, may
    // come out. With a single exchange there is no other to name.
    for (xword_t i = 0; i < n && all.size() > 1; ++i) {
        const exchange_s& other = all[draw.below(all.size())];
        // Compares addresses, so x must be the element of all itself; a copy would never match.
        if (&other == &x)
            continue;
        // An exchange of another region is kept for one value in four. The second draw is made
        // only for those, so swapping the two tests would shift every later draw.
        if (other.region != x.region && draw.below(4) != 0)
            continue;
        lines.push_back(lcaline(other, other.nxxs[draw.below(other.nxxs.size())], x.region));
    }
    std::string text;
    for (const std::string& l : lines)
        text += (text.empty() ? "" : "\r\n") + l;
    return text;
}

bool writefile(const diskfs_t& fs, const path_t& folder, const std::string& name, const config_t& cfg)
{
    return fs.create(folder, false) && cfg.saveto(file_t(folder, lit(name)));
}

} // namespace

bool writezone(const path_t& folder, uint64_t seed, xword_t size)
{
    const diskfs_t fs(folder);
    if (!fs.hasname() || size == 0 || size > 100000)
        return false;
    // All choices come from this one generator, in program order; adding, dropping or moving a
    // draw changes everything after it.
    draws_t draw(seed);
    // Size 100 gives 2 + 1 = 3 regions and 1 + 2 = 3 area codes each.
    const xword_t nregions = std::min<xword_t>(maxregions, 2 + size / 64);
    const xword_t npasper = std::min<xword_t>(60, 1 + size / 48);

    std::set<std::string> takennpa;
    std::vector<std::vector<std::string>> npas(nregions);
    // Repeats until the code is new. At most 13 * 60 = 780 are wanted of the 800 possible, so
    // unused ones remain.
    for (xword_t r = 0; r < nregions; ++r)
        while (npas[r].size() < npasper) {
            const std::string npa = threedigits(draw.next());
            if (takennpa.insert(npa).second)
                npas[r].push_back(npa);
        }

    std::set<std::string> takencity, takencode;
    std::vector<exchange_s> all;
    for (xword_t i = 0; i < size; ++i) {
        exchange_s x;
        x.region = provinces[i % nregions];
        const std::vector<std::string>& pool = npas[i % nregions];
        x.npa = pool[draw.below(pool.size())];
        const uint64_t parts = 2 + draw.below(2);
        for (uint64_t s = 0; s < parts; ++s)
            x.city += syllables[draw.below(nsyllables)];
        x.city[0] = char(std::toupper(static_cast<unsigned char>(x.city[0])));
        // The names run out long before the large sizes do.
        if (!takencity.insert(x.city).second)
            x.city += "-" + std::to_string(i);
        x.key = "X" + std::to_string(i);
        const uint64_t codes = 1 + draw.below(3);
        // A code still taken after 16 tries is dropped, so an exchange may get fewer than drawn.
        for (uint64_t c = 0; c < codes; ++c)
            for (int tries = 0; tries < 16; ++tries) {
                const std::string nxx = threedigits(draw.next());
                if (takencode.insert(x.npa + nxx).second) {
                    x.nxxs.push_back(nxx);
                    break;
                }
            }
        // Gives up before any file is written.
        if (x.nxxs.empty())
            return false;
        all.push_back(x);
    }

    config_t zone;
    zone.setheader(lit("//generated zone"));
    if (!zone.addsection(lit("zone"), false) ||
        !zone.addentry(lit("zone"), lit("info"), lit("icode=011&iaccess=1&country=CA"), false) ||
        !writefile(fs, folder, "zone.cfg", zone))
        return false;
    // By reference, for the address test in lcatext, and only after the list is complete, since
    // lines may name later exchanges.
    for (const exchange_s& x : all) {
        std::string nxxtext = x.npa + "=";
        // Two codes to a line: "416=234 567", then "890" on the next.
        for (size_t c = 0; c < x.nxxs.size(); ++c)
            nxxtext += (c == 0 ? "" : c % 2 == 0 ? "\r\n" : " ") + x.nxxs[c];
        const string_t key = lit(x.key);
        config_t cfg;
        if (!cfg.addsection(key, false) ||
            !cfg.addentry(key, lit("0:info"), lit("city=" + x.city + "&state=" + x.region + "&country=CA"), false) ||
            !cfg.addentry(key, lit("1:npa"), lit(nxxtext), false) ||
            !cfg.addentry(key, lit("2:lca"), lit(lcatext(x, all, draw, 6, true)), false) ||
            !cfg.addentry(key, lit("3:rlca"), lit(lcatext(x, all, draw, 3, false)), false) ||
            !writefile(fs, path_t(folder, lit(x.region)), x.key + ".cfg", cfg))
            return false;
    }
    return true;
}

} // namespace brm
