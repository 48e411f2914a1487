// lstrow: the word tables and the generator of the synthetic listings.
#include "lstrow.h"

#include "draws.h"
#include "support/plaintext.h"

#include <cstdio>
#include <unordered_set>

namespace lstgen {

namespace {

// The exchanges of the shipped zone (tools/zone, its index npa.cfg), with
// the postal letter of each area: a test holds this table to the index.
const std::vector<exchange_t> zonetable = {
    {"416", "361", "TORONTO", 'M'},  {"416", "362", "TORONTO", 'M'},     {"416", "363", "TORONTO", 'M'},
    {"514", "281", "MONTREAL", 'H'}, {"514", "282", "MONTREAL", 'H'},    {"514", "283", "MONTREAL", 'H'},
    {"514", "284", "LAVAL", 'H'},    {"613", "234", "OTTAWA", 'K'},      {"613", "235", "OTTAWA", 'K'},
    {"613", "236", "OTTAWA", 'K'},   {"613", "237", "OTTAWA", 'K'},      {"613", "592", "KANATA", 'K'},
    {"613", "599", "KANATA", 'K'},   {"819", "770", "HULL", 'J'},        {"819", "771", "GATINEAU", 'J'},
    {"819", "772", "HULL", 'J'},     {"819", "773", "GATINEAU", 'J'},    {"905", "270", "TORONTO", 'L'},
    {"905", "273", "MISSISSAUGA", 'L'}, {"905", "275", "MISSISSAUGA", 'L'},
};

template <size_t N>
using words_t = std::array<const char*, N>;

const words_t<20> heads = {"BRAN", "DOR", "KEL", "MAR", "TOV", "VEL", "SAN", "RID", "LOR", "PEL",
                           "GAR", "WEN", "HOL", "TAM", "NOR", "FEN", "CAL", "BEL", "MOR", "TREM"};
// The empty entry lets one surname in ten join head and tail directly, as in "DORVILLE".
const words_t<10> mids = {"", "A", "E", "I", "O", "RA", "LE", "NO", "VI", "DE"};
const words_t<12> tails = {"DALE", "VILLE", "TON", "WICK", "STEAD", "FORD", "MONT", "LEY", "ARD", "ER", "IN", "EAU"};
const words_t<20> givens = {"ANDIS", "BERIT", "CALEN", "DORA",  "EMRIC",  "FAELA", "GORAN", "HILDE", "ILSE",  "JORIN",
                            "KAIA",  "LEVAN", "MIRA",  "NESTOR", "ODILE", "PAVO",  "RENA",  "SOLVI", "TAVIN", "VERA"};
const words_t<12> places = {"MAPLE",   "NORTHGATE", "RIVERSIDE", "CEDAR",     "LAKESHORE", "PINECREST",
                            "STONEBRIDGE", "WESTVIEW", "SUMMIT",  "HARBOUR", "BIRCHWOOD", "GOLDEN"};
// A trade and the occupation of the businesses that carry it.
const std::array<std::array<const char*, 2>, 12> trades = {{{"HARDWARE", "HARDWARE STORE"},
                                                            {"PLUMBING", "PLUMBER"},
                                                            {"BAKERY", "BAKER"},
                                                            {"DENTAL CLINIC", "DENTIST"},
                                                            {"AUTO REPAIR", "MECHANIC"},
                                                            {"FLOWERS", "FLORIST"},
                                                            {"BOOKS", "BOOKSELLER"},
                                                            {"CATERING", "CATERER"},
                                                            {"ELECTRIC", "ELECTRICIAN"},
                                                            {"ROOFING", "ROOFER"},
                                                            {"PHARMACY", "PHARMACIST"},
                                                            {"TAILORS", "TAILOR"}}};
// The repeated empty entries are weights: two draws in six leave a business name without an
// ending.
const words_t<6> endings = {"", "", "LTD", "INC", "& SONS", "CO"};
const words_t<8> streettypes = {"ST", "AVE", "RD", "DR", "CRES", "BLVD", "WAY", "LANE"};
const words_t<4> comments = {"Open Sundays", "By appointment", "Closed in August", "Since 1987"};
// The letters of Canadian postal codes.
const char postalletters[] = "ABCEGHJKLMNPRSTVWXYZ";

// Narrows the 64-bit draws to the 32-bit numbers and table picks used here. Each call to below,
// chance or pick takes exactly one number from the stream.
class random_t : public brm::draws_t {
public:
    using draws_t::draws_t;
    // Hides the base method of the same name. n must not be 0, since the base divides by it, so
    // pick needs a container with at least one element.
    uint32_t below(size_t n) { return uint32_t(draws_t::below(n)); }
    // True in percent cases out of 100.
    bool chance(uint32_t percent) { return below(100) < percent; }
    template <class A>
    const auto& pick(const A& a)
    {
        return a[below(a.size())];
    }
};

// FNV-1a, to give each family a stream of its own from one seed.
uint64_t hashof(const std::string& s, uint64_t h)
{
    // Taking the bytes as unsigned keeps the hash the same whether plain char is signed or not.
    for (unsigned char c : s)
        h = (h ^ c) * 0x100000001B3ull;
    return h;
}

// Lowers A to Z from the second character on and keeps the first as it is: "MIRA" gives "Mira".
// Meant for a single word, since a second word would lose its capital.
std::string capitalised(const std::string& upper)
{
    std::string out = upper;
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i] >= 'A' && out[i] <= 'Z')
            out[i] = char(out[i] - 'A' + 'a');
    return out;
}

// Lower-case letters and digits, other runs as one "-".
std::string slug(const std::string& name)
{
    std::string out;
    // A dash is added only after some output that does not already end in one, so a leading run
    // vanishes and a longer run collapses: "KELTON BAKERY & SONS" gives "kelton-bakery-sons".
    for (char c : name) {
        if (c >= 'A' && c <= 'Z')
            out += char(c - 'A' + 'a');
        else if (c >= '0' && c <= '9')
            out += c;
        else if (!out.empty() && out.back() != '-')
            out += '-';
    }
    // A name that ends in other characters leaves one dash behind, which is dropped here.
    while (!out.empty() && out.back() == '-')
        out.pop_back();
    return out;
}

} // namespace

// A community shorter than three characters is taken whole: on/on/905/bus gives "on.on905bus",
// while toronto is cut to "tor".
std::string family_t::wksname() const { return province + "." + community.substr(0, 3) + npa + category; }

std::string family_t::tablebase() const { return npa + category; }

// These families do not pass through parsefamily, so each area code here must itself occur in
// zonetable; the row source draws its exchange from the matching entries and needs at least one.
std::vector<family_t> defaultfamilies()
{
    return {{"on", "on", "905", "bus"},     {"on", "on", "905", "peo"},  {"on", "ottawa", "613", "bus"},
            {"on", "toronto", "416", "peo"}, {"qc", "qc", "514", "bus"}, {"qc", "gatineau", "819", "peo"}};
}

// Writes to family only once all checks have passed; on false the caller's value is unchanged.
bool parsefamily(const std::string& text, family_t& family)
{
    std::array<std::string, 4> parts;
    size_t n = 0;
    for (char c : text) {
        if (c == '/') {
            // A fourth slash is refused before n could index past the four parts.
            if (++n == parts.size())
                return false;
        } else {
            parts[n] += c;
        }
    }
    // Three slashes make exactly four parts; fewer mean that a part is missing.
    if (n != 3)
        return false;
    for (const std::string& p : parts)
        if (p.empty())
            return false;
    family_t f{parts[0], parts[1], parts[2], parts[3]};
    if (f.category != "bus" && f.category != "peo")
        return false;
    // A family with an unknown area code would leave the row source without an exchange to draw
    // from.
    bool known = false;
    for (const exchange_t& e : zonetable)
        known = known || f.npa == e.npa;
    if (!known)
        return false;
    family = f;
    return true;
}

const std::vector<exchange_t>& exchanges() { return zonetable; }

std::string listing_t::text() const
{
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        // The separator is written for empty fields too, so a text holds 16 of them and a field is
        // found by its position.
        if (i != 0)
            out += '\0';
        out += fields[i];
    }
    return out;
}

// The generator behind rowsource_t. Names, streets, postal codes and keys already made are kept
// here, because later listings reuse them or must differ from them. All choices draw from the one
// stream rnd, so adding, removing or moving a draw changes the listings that follow for the same
// seed.
struct rowsource_t::state_t {
    // The seed is mixed into the starting value of the hash over the family's name, so families
    // with different names get different streams from one seed.
    state_t(const family_t& f, uint64_t seed) : family(f), rnd(hashof(f.wksname(), seed ^ 0xCBF29CE484222325ull))
    {
        // The pointers stay valid because zonetable is constant and lives as long as the program.
        for (const exchange_t& e : zonetable)
            if (family.npa == e.npa)
                local.push_back(&e);
    }

    std::string surname() { return std::string(rnd.pick(heads)) + rnd.pick(mids) + rnd.pick(tails); }

    // Makes a new name. For a business it also sets trade, which next() stores beside the name and
    // uses for the occupation; for people trade stays untouched.
    std::string fullname()
    {
        if (family.ispeople()) {
            std::string name = surname() + " " + rnd.pick(givens);
            // 0 to 25 give the initials A to Z and 26 gives none, so one name in 27 has no
            // initial.
            const uint32_t initial = rnd.below(27);
            return initial == 26 ? name : name + " " + char('A' + initial);
        }
        std::string name = rnd.chance(50) ? std::string(rnd.pick(places)) : surname();
        trade = rnd.below(uint32_t(trades.size()));
        name += std::string(" ") + trades[trade][0];
        const std::string end = rnd.pick(endings);
        return end.empty() ? name : name + " " + end;
    }

    // One of a pool that grows to size: later rows share the earlier values.
    // The street and postal code pools grow with the listings made, so
    // each of their keys holds about as many listings in a family of any
    // size (an insertion gathers a whole leaf of a table, values and all).
    template <class F>
    std::string pooled(std::vector<std::string>& pool, size_t size, F make)
    {
        // An empty pool must be filled first, as the pick below needs an element; size must
        // therefore be at least 1. Below its size the pool grows in about half of the calls, and a
        // full pool takes no chance draw.
        if (pool.size() < size && (pool.empty() || rnd.chance(50))) {
            pool.push_back(make());
            return pool.back();
        }
        return pool[rnd.below(uint32_t(pool.size()))];
    }

    std::string street()
    {
        // The limit rises by one street for every 16 listings: 20 at the start, 120 after 1600.
        return pooled(streets, 20 + made / 16, [this] {
            const std::string base = rnd.chance(40) ? std::string(rnd.pick(places)) : surname();
            return base + " " + rnd.pick(streettypes);
        });
    }

    std::string postalcode(const exchange_t& e)
    {
        // The index comes from the address, so e must be a reference into zonetable itself, not a
        // copy of an entry.
        const size_t ex = size_t(&e - zonetable.data());
        // Each exchange has its own pool, whose limit follows its own count: 8 at first, 18 after
        // 100 listings there.
        return pooled(pcodes[ex], 8 + perexchange[ex] / 10, [this, &e] {
            // The subtraction leaves out the terminating NUL of postalletters.
            auto letter = [this] { return postalletters[rnd.below(sizeof postalletters - 1)]; };
            auto digit = [this] { return char('0' + rnd.below(10)); };
            std::string pc;
            pc += e.postal;
            pc += digit();
            pc += letter();
            pc += ' ';
            pc += digit();
            pc += letter();
            pc += digit();
            return pc;
        });
    }

    std::string number(const exchange_t& e)
    {
        char line[8];
        // Padding to four digits keeps the number at ten: 42 on 416-361 becomes "4163610042".
        std::snprintf(line, sizeof line, "%04u", rnd.below(10000));
        return std::string(e.npa) + e.nxx + line;
    }

    listing_t next()
    {
        listing_t l;
        auto& f = l.fields;
        // One exchange supplies the city, the postal code and all the numbers of a listing, so
        // they agree with each other.
        const exchange_t& home = *local[rnd.below(uint32_t(local.size()))];
        // About one listing in eight repeats an earlier full name: one more
        // number under the same name key.
        if (!names.empty() && rnd.chance(12)) {
            const size_t at = rnd.below(uint32_t(names.size()));
            f[f_name] = names[at];
            // The trade comes back with the name, so that a repeated business keeps its
            // occupation.
            trade = trades_of[at];
        } else {
            f[f_name] = fullname();
        }
        // Repeats are stored again as well, which makes a name that has come back likelier to be
        // drawn once more. Both lists must grow together, as one index serves them.
        names.push_back(f[f_name]);
        trades_of.push_back(trade);
        f[f_house] = std::to_string(1 + rnd.below(2999));
        if (!rnd.chance(3))
            f[f_street] = street();
        if (rnd.chance(15))
            f[f_suite] = (rnd.chance(50) ? "SUITE " : "UNIT ") + std::to_string(1 + rnd.below(400));
        f[f_city] = home.city;
        if (!rnd.chance(3))
            f[f_pcode] = postalcode(home);
        // Counts the listing even when it has no postal code, and after the pool was used, so the
        // limit reflects earlier listings.
        ++perexchange[size_t(&home - zonetable.data())];
        f[f_province] = family.province == "qc" ? "QC" : "ON";
        // The key joins name and phone, so the name must be set before this loop. A number is
        // drawn again only when this name already has it; different names may share one.
        do
            f[f_phone] = number(home);
        while (!keys.insert(l.key()).second);
        static const words_t<4> flagset = {"0", "1", "2", "20"};
        // The table holds "0" too, so about 85 listings in 100 get "0" and about 5 each of the
        // other values.
        f[f_flags] = rnd.chance(80) ? "0" : rnd.pick(flagset);
        const bool people = family.ispeople();
        if (!people && rnd.chance(30))
            f[f_fax] = number(home);
        if (rnd.chance(people ? 30 : 10))
            f[f_cell] = number(home);
        const std::string s = slug(f[f_name]);
        if (!people && rnd.chance(40))
            f[f_web] = "www." + s + ".example.com";
        if (people ? rnd.chance(15) : rnd.chance(30)) {
            if (people) {
                const size_t cut = f[f_name].find(' ');
                f[f_email] = slug(f[f_name].substr(cut + 1)) + "." + slug(f[f_name].substr(0, cut)) + "@example.net";
            } else {
                f[f_email] = "info@" + s + ".example.org";
            }
        }
        if (!people && rnd.chance(50))
            f[f_contact] = capitalised(rnd.pick(givens)) + " " + capitalised(surname());
        if (rnd.chance(10))
            f[f_comment] = rnd.pick(comments);
        if (rnd.chance(30))
            f[f_source] = "SYNTH";
        if (!people)
            f[f_occup] = trades[trade][1];
        // Advanced last, so the street limit of a listing counts only those before it.
        ++made;
        return l;
    }

    family_t family;
    random_t rnd;
    // The entries of zonetable with the family's area code, from which each listing takes its
    // exchange.
    std::vector<const exchange_t*> local;
    std::vector<std::string> names;
    // Runs parallel to names: the entry at an index is the trade of the name there. For people it
    // stays 0 and is not used.
    std::vector<uint32_t> trades_of;
    uint32_t trade = 0;
    std::vector<std::string> streets;
    // One pool for each entry of zonetable, in its order; those outside the family's area code
    // stay empty.
    std::vector<std::vector<std::string>> pcodes = std::vector<std::vector<std::string>>(zonetable.size());
    std::vector<size_t> perexchange = std::vector<size_t>(zonetable.size());
    size_t made = 0;
    // Holds the keys of all listings made so far, so it grows with their count.
    std::unordered_set<std::string> keys;
};

rowsource_t::rowsource_t(const family_t& family, uint64_t seed) : m(std::make_unique<state_t>(family, seed)) {}

// Defined here, where state_t is complete, because the unique_ptr has to delete it.
rowsource_t::~rowsource_t() = default;

listing_t rowsource_t::next() { return m->next(); }

} // namespace lstgen
