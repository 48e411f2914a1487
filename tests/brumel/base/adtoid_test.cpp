// Tests of object ids: order by type id first, then by name.
#include "brumel/base/adtoid.h"

#include <gtest/gtest.h>

namespace brm {
namespace {

string_t text(const char* s) { return string_t(strhdl_t(s, 1, 0)); }

TEST(ObjectId, TypeDecidesBeforeName)
{
    // The unequal pairs with positive ids appear in both directions, so an order that is not
    // antisymmetric fails. In the first row 437 is below 449, which outweighs "b" being above "a".
    const struct {
        int32_t ta;
        const char* na;
        int32_t tb;
        const char* nb;
        cmp_t result;
    } cases[] = {
        {437, "b", 449, "a", cmp_lt}, // the type decides
        {449, "a", 437, "b", cmp_gt},
        {437, "a", 437, "b", cmp_lt}, // same type: the name
        {437, "b", 437, "a", cmp_gt},
        {437, "a", 437, "a", cmp_eq},
        {-1, "z", 5, "a", cmp_lt},    // ids are signed
        {0, "", 0, "", cmp_eq},
    };
    for (const auto& k : cases) {
        const oid_t a(text(k.na), typeid_t(k.ta)), b(text(k.nb), typeid_t(k.tb));
        const char* why = k.na;
        // The two comparison functions and the six operators are held to one expected result. For
        // cmp_lt, only <, <= and != may be true.
        EXPECT_EQ(a.comparewith(b).getcmp(), k.result) << why << " " << k.ta << " with " << k.tb;
        EXPECT_EQ(oid_t::compare(a, b).getcmp(), k.result) << why;
        EXPECT_EQ(a < b, k.result == cmp_lt) << why;
        EXPECT_EQ(a > b, k.result == cmp_gt) << why;
        EXPECT_EQ(a <= b, k.result != cmp_gt) << why;
        EXPECT_EQ(a >= b, k.result != cmp_lt) << why;
        EXPECT_EQ(a == b, k.result == cmp_eq) << why;
        EXPECT_EQ(a != b, k.result != cmp_eq) << why;
    }
}

TEST(ObjectId, FieldsAndSelfDescription)
{
    oid_t o;
    EXPECT_TRUE(o == oid_t::sample());
    EXPECT_EQ(o.gettypeid(), tid_none);
    EXPECT_TRUE(o.getname().isempty());
    o.setnametid(text("listings"), tid_table);
    // The copy is taken before o changes, so the checks below show that it keeps its own name and
    // type id.
    const oid_t copy(o);
    o.settypeid(tid_dbase);
    o.setname(text("zones"));
    EXPECT_EQ(copy.gettypeid(), tid_table);
    EXPECT_TRUE(copy.getname() == text("listings"));
    EXPECT_TRUE(o.getname() == text("zones"));
    // The sample is still empty after o was renamed, so a default-built id does not share its
    // fields with it.
    EXPECT_TRUE(oid_t::sample().getname().isempty());
    const rvalue_t r = copy;
    EXPECT_EQ(r.gettypeid(), tid_oid);
    // The value refers to the object instead of holding a copy, as the equal addresses show, so
    // the object must outlive it.
    EXPECT_EQ(&static_cast<const oid_t&>(r), &copy);
    EXPECT_EQ(copy.getvt(), 119);
}

} // namespace
} // namespace brm
