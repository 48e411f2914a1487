// Tests of object ids: order by type id first, then by name.
#include "brumel/containers/adtoid.h"
#include "brumel/core/adtpkt.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <vector>

namespace brm {
namespace {


// The table goes through comparewith, the static compare and the six operators, so a change that
// makes one form disagree with the others shows up here.
TEST(ObjectId, TypeDecidesBeforeName)
{
    const struct {
        int32_t ta;
        const char* na;
        int32_t tb;
        const char* nb;
        // The expected result of a against b. The operator checks follow from it: for cmp_eq, ==,
        // <= and >= must be true and !=, < and > false.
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
    // Taken before the setters below, so the later checks prove that changing o does not reach its
    // copy.
    const oid_t copy(o);
    o.settypeid(tid_dbase);
    o.setname(text("zones"));
    EXPECT_EQ(copy.gettypeid(), tid_table);
    EXPECT_TRUE(copy.getname() == text("listings"));
    EXPECT_TRUE(o.getname() == text("zones"));
    // The sample that o equalled at the start must not have changed along with o.
    EXPECT_TRUE(oid_t::sample().getname().isempty());
    const rvalue_t r = copy;
    EXPECT_EQ(r.gettypeid(), tid_oid);
    // The value refers to the object itself, not to a copy of it, so copy has to outlive r.
    EXPECT_EQ(&static_cast<const oid_t&>(r), &copy);
    EXPECT_EQ(copy.getvt(), 119);
}

TEST(ObjectId, SerializedFormIsTypeIdThenName)
{
    const struct {
        byteorder_t order;
        int32_t tid;
        const char* name;
        // 437 is 0x1B5, which gives 0, 0, 1, 0xB5 in big order and the reverse in little order.
        // The characters keep their order in both.
        bytes_t bytes;
    } cases[] = {
        // type id; string width, area, characters
        {bo_big, 437, "ab", {0, 0, 1, 0xB5, 0, 0, 0, 1, 0, 0, 0, 2, 'a', 'b'}},
        {bo_little, 437, "ab", {0xB5, 1, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 'a', 'b'}},
        // an empty name is its width word 0 alone
        {bo_big, 3025, "", {0, 0, 0x0B, 0xD1, 0, 0, 0, 0}},
    };
    for (const auto& k : cases) {
        const oid_t o(text(k.name), typeid_t(k.tid));
        packetbuf_t pb(k.order);
        EXPECT_TRUE(o.serialize(pb, true)) << k.name;
        EXPECT_EQ(bytesof(pb), k.bytes) << k.name;
        oid_t back;
        xword_t pos = 0;
        EXPECT_TRUE(back.deserialize(pb, pos)) << k.name;
        EXPECT_TRUE(back == o) << k.name;
        // The position ends just past what was read: 4 + 4 + 4 + 2 = 14 bytes for "ab", and 4 + 4
        // = 8 for the empty name.
        EXPECT_EQ(pos, xword_t(k.bytes.size())) << k.name;
    }
    packetbuf_t none(bo_big);
    // With the flag false, an empty buffer makes serialize fail, and nothing may be left in it.
    EXPECT_FALSE(oid_t(text("x"), tid_table).serialize(none, false));
    EXPECT_FALSE(none.hasdata());
}

TEST(ObjectId, ShortInputFailsAndKeepsWhatWasRead)
{
    const struct {
        bytes_t bytes;
        int32_t tid; // the type id afterwards
        const char* why;
    } cases[] = {
        {{0, 0, 1}, 5, "type id cut short: nothing read"},
        {{0, 0, 1, 0xB5}, 437, "name missing: the type id stays"},
        {{0, 0, 1, 0xB5, 0, 0, 0, 1, 0, 0, 0, 9, 'a'}, 437, "name cut short"},
    };
    for (const auto& k : cases) {
        packetbuf_t pb(k.bytes.data(), xword_t(k.bytes.size()));
        pb.setorder(bo_big);
        // Neither start value occurs in the rows' bytes, so the checks can tell a kept field from
        // one that was read.
        oid_t o(text("kept"), typeid_t(5));
        xword_t pos = 0;
        EXPECT_FALSE(o.deserialize(pb, pos)) << k.why;
        EXPECT_EQ(o.gettypeid(), typeid_t(k.tid)) << k.why;
        // A failed read is not undone: after the second and third rows the object pairs the new
        // type id 437 with its old name.
        EXPECT_TRUE(o.getname() == text("kept")) << k.why;
    }
}

} // namespace
} // namespace brm
