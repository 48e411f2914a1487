// Tests of the type table against itself and against the id space: ids,
// handle ids, bases, trait counts, registration order, and the compile-time
// expansions (typeid_t constants, tidtype) that the generated code uses.
#include "brumel/base/adttyp.h"
#include "brumel/base/adtddt.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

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
    // The array holds one flag per row, true where the id maps to void. A plain loop adds them up
    // and is still evaluated at compile time.
    size_t n = 0;
    for (const bool u : unnamed)
        n += u ? 1 : 0;
    return n;
}
// The 14 here matches the number of application rows counted at run time below. Adding such a row
// stops the build at this line, and both numbers have to move together.
static_assert(countunnamed(std::make_index_sequence<typecount>{}) == 14);
static_assert(std::is_same_v<tidtype_t<tid_xword>, xword_t>);
static_assert(std::is_same_v<tidtype_t<tid_typeid>, typeid_t>);
static_assert(std::is_same_v<tidtype_t<tid_string>, string_t>);
static_assert(std::is_same_v<tidtype_t<tid_string_p>, string_p>);
static_assert(std::is_void_v<tidtype_t<tid_user>>);

TEST(TypeTable, IdsAreUniqueAndHandlesFollowTheirRun)
{
    // Type ids and handle ids go into one set, so a handle id that equals some other type's id is
    // caught as well.
    std::set<int32_t> seen;
    size_t plain = 0, framework = 0, app = 0;
    for (const typerow_t& r : typetable) {
        EXPECT_TRUE(seen.insert(r.id).second) << r.name;
        EXPECT_TRUE(seen.insert(r.hid).second) << r.hname;
        EXPECT_FALSE(curator_t::isreserved(r.id)) << r.name;
        EXPECT_TRUE(curator_t::ismanaged(r.hid)) << r.hname;
        EXPECT_FALSE(curator_t::ismanaged(r.id)) << r.name;
        // The offset from a type to its handle depends on the range: user_t 3025 has handle 3281,
        // 256 further on, while string_t 68 has 1580, 1512 further on.
        if (r.isapp()) {
            ++app;
            EXPECT_TRUE(curator_t::isudt(r.id)) << r.name;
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
        // The handle's name is the type's name with its last two characters replaced, so
        // "string_t" must go with "string_p".
        const std::string name = r.name, hname = r.hname;
        EXPECT_EQ(name.substr(name.size() - 2), "_t");
        EXPECT_EQ(hname, name.substr(0, name.size() - 2) + "_p");
    }
    // These totals change with each row added to the table. The framework total must also equal
    // the sum of the counts by traits in the test of traits below.
    EXPECT_EQ(plain, 17u);
    EXPECT_EQ(framework, 234u);
    EXPECT_EQ(app, 14u);
}

TEST(TypeTable, EveryBaseIsARowAndEveryChainEnds)
{
    for (const typerow_t& r : typetable) {
        for (const typeid_t t : {r.id, r.hid}) {
            typeid_t b = typebase(t);
            size_t steps = 0;
            // A chain longer than the number of rows must visit some row twice. The bound lets a
            // cycle end after typecount + 1 steps, which the check after the loop reports; without
            // it the loop would not end.
            while (b != tid_none && steps <= typecount) {
                // A base may itself be a handle: natom_t has base atom_p, whose base is tid_ref.
                // The row lookup therefore has to accept handle ids too.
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
    std::map<int, size_t> count; // framework classes by trait bits
    for (const typerow_t& r : typetable) {
        if (r.area == area_plain)
            EXPECT_EQ(r.traits, trt_MCS) << r.name;
        else if (!r.isapp())
            ++count[r.traits];
        if (r.isapp())
            EXPECT_EQ(typetraits(r.hid), trt_none) << r.hname;
        else
            EXPECT_EQ(typetraits(r.hid), trait_t(trt_S | (r.traits & trt_C))) << r.hname;
        EXPECT_FALSE(typetraits(r.hid) & trt_M) << r.hname;
    }
    // The seven counts add up to 234, the number of framework rows, so no framework class can have
    // a combination outside this list.
    const std::pair<trait_t, size_t> expected[] = {
        {trt_CS, 42}, {trt_MCS, 11}, {trt_MC, 2}, {trt_MS, 2}, {trt_S, 15}, {trt_C, 90}, {trt_none, 72},
    };
    for (const auto& [traits, n] : expected)
        EXPECT_EQ(count[traits], n) << "traits " << int(traits);
    const std::pair<typeid_t, trait_t> app[] = {
        {tid_httpservice, trt_C}, {tid_pholin, trt_C}, {tid_rphsvc, trt_C}, {tid_user, trt_none}, {tid_rdbclient, trt_none},
    };
    for (const auto& [t, traits] : app)
        EXPECT_EQ(typetraits(t), traits) << tidname(t);
}

TEST(TypeTable, NamedRowsAnswerAsListed)
{
    struct row {
        typeid_t t;
        int32_t id;
        const char* name;
        typeid_t base;
        trait_t traits;
    };
    // Ids are written as numbers, so that renumbering a constant fails here even if the table
    // follows it. Handle ids are the type's id plus the offset of its range, such as 1277 + 1512 =
    // 2789 for outline_p.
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
    // Both ids lie just outside a run: the plain types end at 17, and the first handle is 1513. An
    // id without a row gives -1 as its row and a null name.
    EXPECT_EQ(typerowof(typeid_t(18)), -1);
    EXPECT_EQ(tidname(typeid_t(1512)), nullptr);
}

TEST(TypeTable, RowsAreInRegistrationOrder)
{
    // Turns the table round, from id to row index, so that positions can be compared by id.
    std::map<int32_t, size_t> at;
    for (size_t i = 0; i < typecount; ++i)
        at[typetable[i].id] = i;
    // The plain types come first and in id order: id 1 in row 0, up to id 17 in row 16.
    for (int32_t t = 1; t <= 17; ++t)
        EXPECT_EQ(at[t], size_t(t - 1));
    // {earlier, later}: the second row follows the first directly.
    const std::pair<typeid_t, typeid_t> adjacent[] = {
        {tid_ucard, tid_tags},        {tid_atom, tid_spinlock},      {tid_spinlock, tid_basiclock},
        {tid_basiclock, tid_shmlock}, {tid_shmlock, tid_mutex},      {tid_server, tid_servlet},
        {tid_strstr, tid_stritem},    {tid_stritem, tid_config},     {tid_filemem, tid_rgbpair},
        {tid_rgbpair, tid_zipper},    {tid_zipper, tid_tblnode},     {tid_tblnode, tid_tblnodex},
        {tid_tblnodex, tid_tbldir},   {tid_storehndl, tid_depot},    {tid_depot, tid_point},
        {tid_outline, tid_tone},      {tid_vm536ep, tid_npazone},    {tid_sounddev, tid_cgitext},
        {tid_mailcli, tid_user},      {tid_resultset, tid_pholin},   {tid_rphclient, tid_dbadbs},
    };
    // Pairs that share a member fix longer runs: atom, spinlock, basiclock, shmlock and mutex must
    // occupy five consecutive rows. A row inserted between any two of them breaks the check.
    for (const auto& [a, b] : adjacent)
        EXPECT_EQ(at[b], at[a] + 1) << tidname(a) << " then " << tidname(b);
    EXPECT_EQ(typetable[typecount - 1].id, tid_rdbclient);
}

TEST(TypeTable, ValueClassesWithoutVirtualTableAndBuiltFlags)
{
    // Counts the rows of form_N. These are not the 17 rows of the plain area, although the number
    // is the same: plain rows are exactly those of form_P, as the loop checks.
    size_t plainform = 0;
    for (const typerow_t& r : typetable) {
        if (r.form == form_N)
            ++plainform;
        EXPECT_EQ(typeform(r.hid), form_V) << r.hname;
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
