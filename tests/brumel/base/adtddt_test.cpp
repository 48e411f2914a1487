// Tests of the type registry and the element descriptor base: the id
// predicates, registration, revocation and lookup at their edges, the base
// search, and the stop on destroying a registered descriptor.
#include "brumel/base/adtddt.h"

#include <gtest/gtest.h>

#include <functional>

namespace brm {
namespace {

// Runs f and gives the code of the error_t it throws, or 0 when it returns normally. Anything else
// thrown passes through and fails the test.
xword_t codeof(const std::function<void()>& f)
{
    try {
        f();
    } catch (const error_t& e) {
        return e.geterrcode();
    }
    return 0;
}

TEST(TypePredicates, EachIdRangeAnswersAsListed)
{
    using c = curator_t;
    // The ids sit on both sides of the places where an answer changes, such as 25 and 26, 1511 to
    // 1513, 3023 to 3025, 3280 and 3281, and 3536 and 3537. In each row at most one of sdt, udt
    // and reserved is true, and -1 and 4000 have none. Managed ids occur in both groups: 1513
    // counts as sdt, 3281 as udt. A new row must fill the columns in the order of the fields, as
    // all ten are bool and the compiler would not notice a swap.
    const struct {
        int32_t id;
        bool plain, klass, integer, floating, numeric, pointer, managed, sdt, udt, reserved;
    } cases[] = {
        // id      plain  class  int    float  num    ptr    mngd   sdt    udt    rsvd
        {-1,       false, false, false, false, false, false, false, false, false, false},
        {0,        false, false, false, false, false, false, false, false, false, true},
        {1,        true,  false, false, false, false, false, false, true,  false, false},
        {2,        true,  false, true,  false, true,  false, false, true,  false, false},
        {9,        true,  false, true,  false, true,  false, false, true,  false, false},
        {12,       true,  false, false, true,  true,  false, false, true,  false, false},
        {13,       true,  false, false, false, false, true,  false, true,  false, false},
        {14,       true,  false, false, false, false, true,  false, true,  false, false},
        {15,       true,  false, false, false, false, false, false, true,  false, false},
        {17,       true,  false, true,  false, true,  false, false, true,  false, false},
        {25,       true,  false, false, false, false, false, false, true,  false, false},
        {26,       false, true,  false, false, false, false, false, true,  false, false},
        {1511,     false, true,  false, false, false, false, false, true,  false, false},
        {1512,     false, false, false, false, false, false, false, false, false, true},
        {1513,     false, false, false, false, false, false, true,  true,  false, false},
        {3023,     false, false, false, false, false, false, true,  true,  false, false},
        {3024,     false, false, false, false, false, false, false, false, false, true},
        {3025,     false, false, false, false, false, false, false, false, true,  false},
        {3280,     false, false, false, false, false, false, false, false, true,  false},
        {3281,     false, false, false, false, false, false, true,  false, true,  false},
        {3536,     false, false, false, false, false, false, true,  false, true,  false},
        {3537,     false, false, false, false, false, false, false, false, false, true},
        {4000,     false, false, false, false, false, false, false, false, false, false},
    };
    for (const auto& k : cases) {
        const typeid_t t = typeid_t(k.id);
        // The id is added to each message because all rows share these lines, and a failure would
        // not otherwise show which row it came from.
        EXPECT_EQ(c::isplain(t), k.plain) << k.id;
        EXPECT_EQ(c::isclass(t), k.klass) << k.id;
        EXPECT_EQ(c::isinteger(t), k.integer) << k.id;
        EXPECT_EQ(c::isfloat(t), k.floating) << k.id;
        EXPECT_EQ(c::isnumeric(t), k.numeric) << k.id;
        EXPECT_EQ(c::ispointer(t), k.pointer) << k.id;
        EXPECT_EQ(c::ismanaged(t), k.managed) << k.id;
        EXPECT_EQ(c::issdt(t), k.sdt) << k.id;
        EXPECT_EQ(c::isudt(t), k.udt) << k.id;
        EXPECT_EQ(c::isreserved(t), k.reserved) << k.id;
        // vault_t answers these three questions as well and must agree with curator_t, so both are
        // held against the same columns.
        EXPECT_EQ(vault_t::issdt(t), k.sdt) << k.id;
        EXPECT_EQ(vault_t::isudt(t), k.udt) << k.id;
        EXPECT_EQ(vault_t::isreserved(t), k.reserved) << k.id;
    }
}

TEST(TypeRegistry, ReservedAndOutsideIdsHaveNoDescriptor)
{
    // Being defined and being valid are separate answers. The four reserved ids count as defined
    // although they have no descriptor; 4000 and -1 lie outside the ranges and are not defined. 18
    // is not defined either, though 17 and 25 on either side of it are plain ids in the table
    // above.
    const struct {
        int32_t id;
        bool defined;
    } cases[] = {{0, true}, {1512, true}, {3024, true}, {3537, true}, {4000, false}, {-1, false}, {18, false}};
    for (const auto& k : cases) {
        const typeid_t t = typeid_t(k.id);
        // The lookup must throw for reserved and undefined ids alike, with the same code. Had it
        // returned, codeof would give 0.
        EXPECT_EQ(codeof([&] { curator_t::lookup(t); }), err::unregistered) << k.id;
        EXPECT_FALSE(curator_t::isvalid(t)) << k.id;
        EXPECT_EQ(curator_t::isdefined(t), k.defined) << k.id;
    }
}

} // namespace
} // namespace brm
