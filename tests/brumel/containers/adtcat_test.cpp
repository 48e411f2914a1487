// Tests of the catalogue: get-or-add, replacing, retrieving, releasing,
// one value per type under a name, and the refused byte form.
#include "brumel/containers/adtcat.h"

#include "brumel/core/adtpkt.h"

#include <gtest/gtest.h>

#include <string>

namespace brm {

namespace {

// Builds a key from a literal, so equal texts give keys that find the same entry even though each
// call makes a new string.
string_t name(const char* text) { return string_t(strhdl_t(text, 1, 0)); }

// Reads the union as an int4 and dereferences the result unchecked, so it may be used only on a
// union known to hold an int4.
int4_t intof(const union_t& u) { return *static_cast<const int4_t*>(u.getvalue().getas(tid_int4)); }

union_t item(int4_t v) { return union_t(rvalue_t(v)); }

} // namespace

TEST(Catalogue, GetOrAddReturnsTheKnownItemAndAddsANewOne)
{
    catalog_t c;
    EXPECT_FALSE(c.contains(name("a"), tid_int4)) << "no map before the first allocate";
    // allocate takes the union by reference and may write to it, which is why each call here gets
    // its own named variable.
    union_t five = item(5);
    ASSERT_TRUE(c.allocate(name("a"), five, false));
    EXPECT_EQ(intof(five), 5);
    EXPECT_TRUE(c.contains(name("a"), tid_int4));
    EXPECT_FALSE(c.contains(name("a"), tid_string));
    EXPECT_FALSE(c.contains(name("b"), tid_int4));

    union_t seven = item(7);
    ASSERT_TRUE(c.allocate(name("a"), seven, false));
    EXPECT_EQ(intof(seven), 5) << "the existing item is handed back";
    union_t got = item(0);
    ASSERT_TRUE(c.retrieve(name("a"), got));
    EXPECT_EQ(intof(got), 5) << "and nothing changed";

    // With the last argument true the values change places: 7 goes into the catalogue and the 5
    // stored before comes back in newer.
    union_t newer = item(7);
    ASSERT_TRUE(c.allocate(name("a"), newer, true));
    EXPECT_EQ(intof(newer), 5) << "the value stored before";
    ASSERT_TRUE(c.retrieve(name("a"), got));
    EXPECT_EQ(intof(got), 7) << "the new one is stored";

    union_t text(rvalue_t(name("hello")));
    ASSERT_TRUE(c.allocate(name("a"), text, false)) << "a second type under the same name";
    EXPECT_TRUE(c.contains(name("a"), tid_string));
    union_t other = item(9);
    ASSERT_TRUE(c.allocate(name("b"), other, false));
    EXPECT_EQ(intof(other), 9) << "a new name takes the item";
    // got still holds an int4, and the type held by the union picks the entry, so the string
    // stored under the same name is not returned.
    ASSERT_TRUE(c.retrieve(name("a"), got));
    EXPECT_EQ(intof(got), 7) << "the names keep their own items";
}

TEST(Catalogue, RetrieveReplaceAndRelease)
{
    catalog_t c;
    union_t five = item(5);
    c.allocate(name("a"), five, false);

    // The union's current type is the request: a string union asks for a string, and "a" has only
    // an int4.
    union_t text(rvalue_t(name("x")));
    EXPECT_FALSE(c.retrieve(name("a"), text)) << "only an int4 value is stored";
    EXPECT_EQ(text.gettypeid(), tid_string) << "the union is unchanged";

    EXPECT_FALSE(c.replace(name("z"), item(1))) << "a missing name";
    EXPECT_FALSE(c.replace(name("a"), text)) << "a missing type";
    EXPECT_FALSE(c.contains(name("z"), tid_int4));
    EXPECT_FALSE(c.contains(name("a"), tid_string)) << "replace never adds";
    ASSERT_TRUE(c.replace(name("a"), item(6)));
    union_t got = item(0);
    ASSERT_TRUE(c.retrieve(name("a"), got));
    EXPECT_EQ(intof(got), 6);

    // The first release removes the int4 value, so the second finds nothing and answers false.
    EXPECT_TRUE(c.release(name("a"), tid_int4));
    EXPECT_FALSE(c.release(name("a"), tid_int4));
    EXPECT_FALSE(c.contains(name("a"), tid_int4));
    EXPECT_TRUE(c.findkey(name("a")).isnotnil()) << "the name stays in the outer map";
    EXPECT_FALSE(c.release(name("q"), tid_int4));

    // The copy is taken while "a" holds no value. Adding 8 to the original afterwards must not
    // show up in it.
    const catalog_t copy = c;
    union_t again = item(8);
    c.allocate(name("a"), again, false);
    EXPECT_TRUE(c.contains(name("a"), tid_int4));
    EXPECT_FALSE(copy.contains(name("a"), tid_int4)) << "a copy keeps its own contents";

    // Even with the flag set the catalogue refuses the byte form, and it must leave the buffer
    // empty rather than half written.
    packetbuf_t buf(bo_little);
    EXPECT_FALSE(c.serialize(buf, true));
    EXPECT_EQ(buf.getsize(), 0u);
    // Comparing two catalogues gives no order, although here their contents differ.
    EXPECT_EQ(catalog_t::compare(c, copy).getcmp(), cmp_nd);
    EXPECT_TRUE(c.hastraits(copy));
    EXPECT_EQ(c.getktype(), tid_string);
    EXPECT_EQ(c.getdtype(), tid_binmap);
}

} // namespace brm
