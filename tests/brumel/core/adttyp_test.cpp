// Tests of the type table against itself and against the id space: ids,
// handle ids, bases, trait counts, registration order, the plain rows' C++
// types, widths and twins, and the compile-time expansions (typeid_t
// constants, tidtype, plaintid_v) that the generated code uses; and the
// lists of built classes in docs/architecture.md, folder by folder, against
// the table and the headers.
#include "brumel/core/adttyp.h"
#include "brumel/core/adtddt.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace brm {
namespace {

// Rows whose C++ type the table cannot name (the application's own types),
// counted by expanding the table at compile time as generated code does.
template <size_t... I>
constexpr size_t countunnamed(std::index_sequence<I...>)
{
    // A list, not a fold: a fold over the whole table nests deeper than
    // compilers allow.
    const bool unnamed[] = {std::is_void_v<tidtype_t<typetable[I].id>>...};
    // Counted in a plain loop during compilation; the result feeds a static_assert, so a wrong
    // table stops the build and not just a test.
    size_t n = 0;
    for (const bool u : unnamed)
        n += u ? 1 : 0;
    return n;
}
// The same 14 as the application rows counted in IdsAreUniqueAndHandlesFollowTheirRun. A new row
// without a C++ type has to be entered in both places.
static_assert(countunnamed(std::make_index_sequence<typecount>{}) == 14);
static_assert(std::is_same_v<tidtype_t<tid_xword>, xword_t>);
static_assert(std::is_same_v<tidtype_t<tid_typeid>, typeid_t>);
static_assert(std::is_same_v<tidtype_t<tid_string>, string_t>);
static_assert(std::is_same_v<tidtype_t<tid_string_p>, string_p>);
static_assert(std::is_void_v<tidtype_t<tid_user>>);

// The plain rows' C++ types as the generated code sees them, gathered at
// compile time: size, whether an address, and per pair of rows whether the
// two are one C++ type.
struct plainfact_s {
    // The size in memory. For an address this is the size of a pointer and not the width the table
    // gives, which is that of the stored form.
    size_t size;
    bool address;
};
// Takes the first plaincount rows of the table by index, so it relies on the plain rows standing
// at its front. RowsAreInRegistrationOrder pins that.
template <size_t... I>
constexpr std::array<plainfact_s, plaincount> plainfacts(std::index_sequence<I...>)
{
    return {plainfact_s{sizeof(tidtype_t<typetable[I].id>), std::is_pointer_v<tidtype_t<typetable[I].id>>}...};
}
template <size_t I, size_t... J>
constexpr std::array<bool, plaincount> sameasrow(std::index_sequence<J...>)
{
    return {std::is_same_v<tidtype_t<typetable[I].id>, tidtype_t<typetable[J].id>>...};
}
template <size_t... I>
constexpr std::array<std::array<bool, plaincount>, plaincount> samecpp(std::index_sequence<I...> rows)
{
    return {sameasrow<I>(rows)...};
}
constexpr auto plainfact = plainfacts(std::make_index_sequence<plaincount>{});
constexpr auto onecpptype = samecpp(std::make_index_sequence<plaincount>{});

// The way back from a C++ type to an id. A type shared by two rows has to give one answer: xint_t
// gives tid_int4 and not tid_xint.
static_assert(plaintid_v<xint_t> == tid_int4 && plaintid_v<xword_t> == tid_word4 && plaintid_v<xfloat_t> == tid_float8);
static_assert(plaintid_v<typeid_t> == tid_typeid && plaintid_v<hdl_t> == tid_hdl && plaintid_v<ptr_t> == tid_ptr);
// Classes and arithmetic types without a plain row answer tid_none, so the lookup compiles for
// them too.
static_assert(plaintid_v<string_t> == tid_none && plaintid_v<long double> == tid_none);

// Holds the widths written in the table against sizeof. A number must have the size of its C++
// type; an address is the exception, with width 4 whatever the size of a pointer, 8 bytes on a
// 64-bit platform.
TEST(TypeTable, PlainWidthsAgreeWithTheirCppTypes)
{
    EXPECT_EQ(plaincount, 17u);
    for (size_t i = 0; i < plaincount; ++i) {
        const typerow_t& r = typetable[i];
        EXPECT_EQ(plainwidth(r.id), r.width) << r.name;
        if (plainfact[i].address) {
            // An address keeps only its low 32 bits in a stored form.
            EXPECT_EQ(r.width, 4u) << r.name;
            EXPECT_EQ(plainfact[i].size, sizeof(void*)) << r.name;
        } else {
            EXPECT_EQ(r.width, plainfact[i].size) << r.name;
        }
    }
    // Counted apart, so that a further plain row with a pointer type cannot slip in under the
    // looser rule for addresses.
    size_t addresses = 0;
    for (const plainfact_s& f : plainfact)
        addresses += f.address ? 1 : 0;
    EXPECT_EQ(addresses, 2u) << "hdl and ptr";
    // A width belongs to plain rows alone. Classes have 0, and so do all handles, including the
    // handle of a plain value.
    for (const typerow_t& r : typetable) {
        if (r.area != area_plain) {
            EXPECT_EQ(r.width, 0u) << r.name;
            EXPECT_EQ(plainwidth(r.id), 0u) << r.name;
        }
        EXPECT_EQ(plainwidth(r.hid), 0u) << r.hname;
    }
    // Ids around the plain range 1 to 17: zero, the first one after it, one further on and a
    // negative one. Each must answer 0 and not the width of a neighbour.
    for (const int32_t t : {0, 18, 25, -1})
        EXPECT_EQ(plainwidth(typeid_t(t)), 0u) << t;
}

// Checks sametype against what the compiler says of the C++ types, for all 17 * 17 ordered pairs,
// then for named pairs that are readable without the matrix.
TEST(TypeTable, TwinsShareACppTypeExactlyWhenTheTableSaysSo)
{
    for (size_t i = 0; i < plaincount; ++i) {
        const typeid_t a = typetable[i].id;
        // The canonical twin is the first row of the C++ type.
        const typeid_t canon = tidcanon(a);
        EXPECT_LE(canon, a) << typetable[i].name;
        // The canonical id must map to itself. Otherwise two twins could be reduced to different
        // ids, depending on how often tidcanon is applied.
        EXPECT_EQ(tidcanon(canon), canon) << typetable[i].name;
        for (size_t j = 0; j < plaincount; ++j) {
            const typeid_t b = typetable[j].id;
            EXPECT_EQ(sametype(a, b), onecpptype[i][j]) << typetable[i].name << " and " << typetable[j].name;
        }
    }
    // {a, b, twins}: the pairs the table's C++ types make twins, and near
    // misses of the same width or of the same family.
    const std::tuple<typeid_t, typeid_t, bool> cases[] = {
        {tid_xint, tid_int4, true},     {tid_xword, tid_word4, true}, {tid_xfloat, tid_float8, true},
        {tid_int4, tid_word4, false},   {tid_xint, tid_xword, false}, {tid_hdl, tid_ptr, false},
        {tid_card, tid_ucard, false},   {tid_float4, tid_int4, false}, {tid_typeid, tid_int4, false},
        {tid_bool1, tid_word1, false},  {tid_int1, tid_word1, false},
    };
    // Asked in both orders, because being twins must not depend on which id comes first.
    for (const auto& [a, b, twins] : cases) {
        EXPECT_EQ(sametype(a, b), twins) << tidname(a) << " and " << tidname(b);
        EXPECT_EQ(sametype(b, a), twins) << tidname(b) << " and " << tidname(a);
    }
    // Three rows are reduced to another id, one for each of the three twin pairs above, so the 17
    // plain rows stand for 14 different C++ types.
    size_t twinrows = 0;
    for (size_t i = 0; i < plaincount; ++i)
        twinrows += tidcanon(typetable[i].id) != typetable[i].id ? 1 : 0;
    EXPECT_EQ(twinrows, 3u);
    // Ids outside the plain rows come back unchanged. The handle tid_xint_p is among them although
    // tid_xint has a twin: twins exist for values, not for their handles.
    for (const typeid_t t : {tid_string, tid_string_p, tid_xint_p, tid_none})
        EXPECT_EQ(tidcanon(t), t) << int32_t(t);
}

// The text of a file of the source tree; empty when it cannot be read.
std::string sourcefile(const std::string& path)
{
    // A missing file and an empty one look the same to the callers, which is why they test the
    // text for being empty before they search it.
    return wholefile(std::string(BRM_SOURCE_DIR) + "/" + path);
}

// A row of a folder's list of built classes in docs/architecture.md, under
// the heading of the folder (### `brumel/containers`):
// | `string_t` | `brumel/containers/adtstr.h` | what it is |
struct listed_s {
    std::string folder, name, header, what;
};

// The rows of the class tables in the sections of "## Folders of libbrumel",
// each with the folder of its section, up to the next section of that level.
std::vector<listed_s> builtclasslist(const std::string& doc)
{
    std::vector<listed_s> rows;
    // The newline in front ties the match to the start of a line, so a mention of the heading
    // within a sentence does not count. Without the section the list stays empty, which the test
    // reports.
    const size_t start = doc.find("\n## Folders of libbrumel\n");
    if (start == std::string::npos)
        return rows;
    std::istringstream lines(doc.substr(start + 1));
    std::string line, folder;
    // Drops the heading itself. It begins with the same "## " that ends the loop, so the loop
    // would stop before the first row.
    std::getline(lines, line);
    // A heading of the third level does not end the section: its third character is another # and
    // not a space.
    while (std::getline(lines, line) && line.rfind("## ", 0) != 0) {
        if (line.rfind("### `brumel/", 0) == 0) {
            // The prefix tested above is 12 characters long, so the name runs from there to the
            // closing backtick: "### `brumel/containers`" gives "containers". It holds for the
            // rows that follow until the next such heading.
            folder = line.substr(12, line.find('`', 12) - 12);
            continue;
        }
        // Only rows whose first cell opens with a backtick are entries; this passes over the title
        // row and the dashes of a table, and plain text.
        if (line.rfind("| `", 0) != 0)
            continue;
        std::vector<std::string> cells;
        // The leading bar is cut off, otherwise the first cell would be empty and name, header and
        // text would each move one place.
        std::istringstream cols(line.substr(1));
        std::string cell;
        while (std::getline(cols, cell, '|')) {
            // Strips blanks and backticks from both ends, so " `string_t` " becomes "string_t". A
            // cell with nothing else in it gives npos and is stored as an empty string.
            const size_t a = cell.find_first_not_of(" `"), b = cell.find_last_not_of(" `");
            cells.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
        }
        // A short row is filled up with empty cells, so the access below stays in range and the
        // test can name the class that lacks its text. Further cells are dropped.
        cells.resize(3);
        rows.push_back({folder, cells[0], cells[1], cells[2]});
    }
    return rows;
}

// True when a line of the header text opens the definition of class name
// ("class string_t : ..." or "class string_t {"), not a declaration.
bool declares(const std::string& text, const std::string& name)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Only lines with class in the first column count, and a semicolon at the end marks a
        // declaration. An empty line fails the first test, so back() is not called on it.
        if (line.rfind("class ", 0) != 0 || line.back() == ';')
            continue;
        // Compared word by word, so a longer name that contains this one does not match. The name
        // has to be followed by a blank, as in "class string_t : ...".
        std::istringstream words(line);
        std::string word;
        while (words >> word)
            if (word == name)
                return true;
    }
    return false;
}

// Compares the document with the table in both directions: each listed class must be a built row
// with a header that defines it, and each built framework class must be listed. Switching on a
// class therefore needs a line in the document as well.
TEST(ArchitectureMap, ListsEverySwitchedOnClassWithItsHeader)
{
    const std::string doc = sourcefile("docs/architecture.md");
    ASSERT_FALSE(doc.empty()) << "docs/architecture.md is not readable from " << BRM_SOURCE_DIR;
    const std::vector<listed_s> listed = builtclasslist(doc);
    ASSERT_FALSE(listed.empty()) << "no list of built classes";

    // Plain values and application types are left out, as they have no place in the folder lists.
    // The pointers go into the static table, so they stay valid.
    std::map<std::string, const typerow_t*> on;
    for (const typerow_t& r : typetable)
        if (r.built && r.area != area_plain && !r.isapp())
            on[r.name] = &r;
    // The text of each header is kept after the first read, since several classes may name the
    // same header.
    std::map<std::string, std::string> headertext;
    std::set<std::string> seen;
    for (const listed_s& l : listed) {
        EXPECT_TRUE(seen.insert(l.name).second) << l.name << " is listed twice";
        EXPECT_TRUE(on.count(l.name)) << l.name << " is listed but no switched-on row of the table";
        EXPECT_FALSE(l.what.empty()) << l.name << " has no line on what it is";
        // The path must begin with the folder of its section: a class listed under containers
        // needs a header that starts with "brumel/containers/".
        EXPECT_EQ(l.header.rfind("brumel/" + l.folder + "/", 0), 0u)
            << l.name << " is listed under brumel/" << l.folder << " but its header is " << l.header;
        if (!headertext.count(l.header))
            headertext[l.header] = sourcefile(l.header);
        const std::string& text = headertext[l.header];
        EXPECT_FALSE(text.empty()) << l.name << ": no header " << l.header;
        EXPECT_TRUE(declares(text, l.name)) << l.name << " is not declared in " << l.header;
    }
    // The other direction: a built class that no row of the document named.
    for (const auto& [name, row] : on)
        EXPECT_TRUE(seen.count(name)) << name << " is switched on but not listed";
}

// Value ids and handle ids go into one set, so a handle may not fall on the id of a value either.
// The distance from value to handle depends on the run: 1512 for plain and framework rows, 256 for
// application rows.
TEST(TypeTable, IdsAreUniqueAndHandlesFollowTheirRun)
{
    std::set<int32_t> seen;
    size_t plain = 0, framework = 0, app = 0;
    for (const typerow_t& r : typetable) {
        EXPECT_TRUE(seen.insert(r.id).second) << r.name;
        EXPECT_TRUE(seen.insert(r.hid).second) << r.hname;
        EXPECT_FALSE(curator_t::isreserved(r.id)) << r.name;
        EXPECT_TRUE(curator_t::ismanaged(r.hid)) << r.hname;
        EXPECT_FALSE(curator_t::ismanaged(r.id)) << r.name;
        if (r.isapp()) {
            ++app;
            EXPECT_TRUE(curator_t::isudt(r.id)) << r.name;
            // For example user_t is 3025 and its handle user_p 3281; in the other run string_t is
            // 68 and string_p 1580.
            EXPECT_EQ(r.hid, r.id + 256) << r.name;
        } else {
            EXPECT_TRUE(curator_t::issdt(r.id)) << r.name;
            EXPECT_EQ(r.hid, r.id + 1512) << r.name;
            if (r.area == area_plain) {
                ++plain;
                EXPECT_TRUE(curator_t::isplain(r.id)) << r.name;
            } else {
                ++framework;
                EXPECT_TRUE(curator_t::isclass(r.id)) << r.name;
            }
        }
        // The two names differ in the last letter alone: "string_t" needs "string_p". Generated
        // names and the table would drift apart otherwise.
        const std::string name = r.name, hname = r.hname;
        EXPECT_EQ(name.substr(name.size() - 2), "_t");
        EXPECT_EQ(hname, name.substr(0, name.size() - 2) + "_p");
    }
    // The three counts add up to 266 rows. They are fixed numbers on purpose: adding or removing a
    // row must be a deliberate change here as well.
    EXPECT_EQ(plain, 17u);
    EXPECT_EQ(framework, 235u);
    EXPECT_EQ(app, 14u);
}

TEST(TypeTable, EveryBaseIsARowAndEveryChainEnds)
{
    for (const typerow_t& r : typetable) {
        for (const typeid_t t : {r.id, r.hid}) {
            typeid_t b = typebase(t);
            size_t steps = 0;
            // Without a cycle a chain cannot have more steps than the table has rows. The limit
            // ends the walk on a cycle with typecount + 1 steps, which the check after the loop
            // reports, so a bad table fails and does not hang.
            while (b != tid_none && steps <= typecount) {
                // A base may itself be a handle, as atom_p is for natom_t, so typerowof has to
                // find a row by its handle id too.
                EXPECT_GE(typerowof(b), 0) << tidname(t) << " has base " << b;
                b = typebase(b);
                ++steps;
            }
            EXPECT_LE(steps, typecount) << tidname(t) << ": its bases form a cycle";
        }
        EXPECT_EQ(typebase(r.hid), tid_ref) << r.hname;
        if (r.area == area_plain) {
            EXPECT_EQ(r.base, tid_none) << r.name;
        }
    }
}

TEST(TypeTable, TraitCountsAndHandleTraits)
{
    // Application rows are kept out of these counts and checked by name further down.
    std::map<int, size_t> count; // framework classes by trait bits
    for (const typerow_t& r : typetable) {
        if (r.area == area_plain)
            EXPECT_EQ(r.traits, trt_MCS) << r.name;
        else if (!r.isapp())
            ++count[r.traits];
        // The traits of a handle follow from its value: S is always set and C is taken over, so
        // ucard_t with MCS gives CS and list_p has S alone. Application handles have none, even
        // where the value has C.
        if (r.isapp())
            EXPECT_EQ(typetraits(r.hid), trt_none) << r.hname;
        else
            EXPECT_EQ(typetraits(r.hid), trait_t(trt_S | (r.traits & trt_C))) << r.hname;
        EXPECT_FALSE(typetraits(r.hid) & trt_M) << r.hname;
    }
    // The numbers add up to 235, the count of framework rows, so no framework class is left over
    // with M alone, the one combination missing here.
    const std::pair<trait_t, size_t> expected[] = {
        {trt_CS, 42}, {trt_MCS, 11}, {trt_MC, 2}, {trt_MS, 2}, {trt_S, 15}, {trt_C, 90}, {trt_none, 73},
    };
    for (const auto& [traits, n] : expected)
        EXPECT_EQ(count[traits], n) << "traits " << int(traits);
    const std::pair<typeid_t, trait_t> app[] = {
        {tid_httpservice, trt_C}, {tid_pholin, trt_C}, {tid_rphsvc, trt_C}, {tid_user, trt_none}, {tid_rdbclient, trt_none},
    };
    for (const auto& [t, traits] : app)
        EXPECT_EQ(typetraits(t), traits) << tidname(t);
}

// Spells out ids as numbers beside the constants, since ids are written into stored forms and a
// renumbering would otherwise pass unnoticed. The rows cover plain, framework and application
// types with some of their handles.
TEST(TypeTable, NamedRowsAnswerAsListed)
{
    struct row {
        typeid_t t;
        int32_t id;
        const char* name;
        typeid_t base;
        trait_t traits;
    };
    const row cases[] = {
        {tid_bool1, 1, "bool1_t", tid_none, trt_MCS},
        {tid_bool1_p, 1513, "bool1_p", tid_ref, trt_CS},
        {tid_ucard_p, 1529, "ucard_p", tid_ref, trt_CS},
        {tid_string, 68, "string_t", tid_buffer, trt_CS},
        {tid_string_p, 1580, "string_p", tid_ref, trt_CS},
        {tid_folder, 44, "folder_t", tid_file, trt_C},
        {tid_natom, 96, "natom_t", tid_atom_p, trt_C},
        {tid_csect, 106, "csect_t", tid_nguard, trt_C},
        {tid_bias, 51, "bias_t", tid_none, trt_MCS},
        {tid_oid, 119, "oid_t", tid_none, trt_CS},
        {tid_list_p, 35 + 1512, "list_p", tid_ref, trt_S},
        {tid_outline_p, 2789, "outline_p", tid_ref, trt_S},
        {tid_tblnodex, 450, "tblnodex_t", tid_tblnode, trt_C},
        {tid_dirbox, 1275, "dirbox_t", tid_outline, trt_none},
        {tid_user, 3025, "user_t", tid_none, trt_none},
        {tid_user_p, 3281, "user_p", tid_ref, trt_none},
        {tid_rdbclient, 3048, "rdbclient_t", tid_rpccli, trt_none},
        {tid_rdbclient_p, 3304, "rdbclient_p", tid_ref, trt_none},
    };
    for (const row& c : cases) {
        EXPECT_EQ(int32_t(c.t), c.id) << c.name;
        EXPECT_STREQ(tidname(c.t), c.name);
        EXPECT_EQ(typebase(c.t), c.base) << c.name;
        EXPECT_EQ(typetraits(c.t), c.traits) << c.name;
    }
    // 18 lies just after the plain ids, and 1512 just before the first handle id, 1 + 1512 = 1513.
    // Neither has a row, so the answers are -1 and a null name.
    EXPECT_EQ(typerowof(typeid_t(18)), -1);
    EXPECT_EQ(tidname(typeid_t(1512)), nullptr);
}

TEST(TypeTable, RowsAreInRegistrationOrder)
{
    // Maps each value id to its place in the table. Handle ids are not entered, so the pairs below
    // must name values.
    std::map<int32_t, size_t> at;
    for (size_t i = 0; i < typecount; ++i)
        at[typetable[i].id] = i;
    // The plain ids 1 to 17 stand at places 0 to 16. The compile-time expansions at the top index
    // the table on this ground.
    for (int32_t t = 1; t <= 17; ++t)
        EXPECT_EQ(at[t], size_t(t - 1));
    // {earlier, later}: the second row follows the first directly.
    const std::pair<typeid_t, typeid_t> adjacent[] = {
        {tid_ucard, tid_tags},        {tid_atom, tid_spinlock},      {tid_spinlock, tid_basiclock},
        {tid_basiclock, tid_shmlock}, {tid_shmlock, tid_mutex},      {tid_server, tid_servlet},
        {tid_strstr, tid_stritem},    {tid_stritem, tid_config},     {tid_filemem, tid_rgbpair},
        {tid_rgbpair, tid_zipper},    {tid_zipper, tid_memterm},     {tid_memterm, tid_tblnode},
        {tid_tblnode, tid_tblnodex},
        {tid_tblnodex, tid_tbldir},   {tid_storehndl, tid_depot},    {tid_depot, tid_point},
        {tid_outline, tid_tone},      {tid_vm536ep, tid_npazone},    {tid_sounddev, tid_cgitext},
        {tid_mailcli, tid_user},      {tid_resultset, tid_pholin},   {tid_rphclient, tid_dbadbs},
    };
    // A later id without a row would be entered by the map with place 0, which can never be one
    // more than another place, so the check fails for it as well.
    for (const auto& [a, b] : adjacent)
        EXPECT_EQ(at[b], at[a] + 1) << tidname(a) << " then " << tidname(b);
    EXPECT_EQ(typetable[typecount - 1].id, tid_rdbclient);
}

TEST(TypeTable, ValueClassesWithoutVirtualTableAndBuiltFlags)
{
    // Counts the value classes without a virtual table. That there are 17 of them, as many as
    // plain rows, is chance: plain rows have form_P and are not counted here.
    size_t plainform = 0;
    for (const typerow_t& r : typetable) {
        if (r.form == form_N)
            ++plainform;
        // Handles have the form with a virtual table whatever the form of their value, so a plain
        // value and a form_N class get the same kind of handle.
        EXPECT_EQ(typeform(r.hid), form_V) << r.hname;
        // Holds in both directions: a plain row must have form_P, and no class may have it.
        EXPECT_EQ(r.area == area_plain, r.form == form_P) << r.name;
        if (r.area == area_plain) {
            EXPECT_TRUE(r.built) << r.name;
        }
    }
    EXPECT_EQ(plainform, 17u);
    for (const typeid_t t : {tid_pos, tid_token, tid_bias, tid_dateline, tid_htmlinfo, tid_rsize})
        EXPECT_EQ(typeform(t), form_N) << tidname(t);
    EXPECT_EQ(typeform(tid_string), form_V);
    EXPECT_TRUE(isbuilt(tid_xword));
    EXPECT_TRUE(isbuilt(tid_bias));
    EXPECT_TRUE(isbuilt(tid_oid));
}

} // namespace
} // namespace brm
