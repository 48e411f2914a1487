// Tests of the serialization buffer: plain byte forms in both orders, series,
// order rules, the buffer's own form, and readers fed truncated and mutated
// input.
#include "brumel/core/adtpkt.h"

#include "brumel/core/adtpai.h"
#include "brumel/core/adtpos.h"
#include "brumel/core/adttim.h"
#include "brumel/core/adtuni.h"
#include "support/common.h"

#include "adtref_probe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace brm {
namespace {

// One plain value, its big-endian bytes; the little-endian bytes are their
// reverse.
struct plaincase_t {
    const char* why;
    std::function<rvalue_t()> value;
    bytes_t big;
};

TEST(PacketBuffer, PlainValuesHaveFixedWidthsInEitherOrder)
{
    // The values are static so that the lambdas in the table can name them without a capture, and
    // so that an rvalue_t built from an address finds them alive.
    static const bool1_t yes = true;
    static const int1_t i1 = -2;
    static const int2_t i2 = 0x0102;
    static const int4_t i4 = 0x01020304;
    static const word2_t w2 = 0xA1B2;
    static const word4_t w4 = 0xDEADBEEF;
    static const float4_t f4 = 1.0f;
    static const float8_t f8 = -2.0;
    static const typeid_t tid = typeid_t(59);
    static const card_t c = -1;
    static const ucard_t u = 0x0102030405060708ull;
    static const xint_t xi = -3;
    static int cell = 0;
    static const ptr_t nul = nullptr;
    static const ptr_t pcell = &cell;
    static const hdl_t h = reinterpret_cast<hdl_t>(uintptr_t(0x1234567890ABCDEFull));
    const std::vector<plaincase_t> cases = {
        {"a bool is one byte", [] { return rvalue_t(yes); }, {0x01}},
        {"a signed byte is one byte", [] { return rvalue_t(i1); }, {0xFE}},
        {"int2_t is two bytes", [] { return rvalue_t(i2); }, {0x01, 0x02}},
        {"int4_t is four bytes", [] { return rvalue_t(i4); }, {0x01, 0x02, 0x03, 0x04}},
        {"word2_t is two bytes", [] { return rvalue_t(w2); }, {0xA1, 0xB2}},
        {"word4_t is four bytes", [] { return rvalue_t(w4); }, {0xDE, 0xAD, 0xBE, 0xEF}},
        {"xint_t (id 5) is four bytes", [] { return rvalue_t(&xi, typeid_t(5)); }, {0xFF, 0xFF, 0xFF, 0xFD}},
        {"float4_t is an IEEE single", [] { return rvalue_t(f4); }, {0x3F, 0x80, 0x00, 0x00}},
        {"float8_t is an IEEE double", [] { return rvalue_t(f8); }, {0xC0, 0, 0, 0, 0, 0, 0, 0}},
        {"xfloat_t (id 12) is an IEEE double", [] { return rvalue_t(&f8, typeid_t(12)); },
         {0xC0, 0, 0, 0, 0, 0, 0, 0}},
        {"a type id is four bytes", [] { return rvalue_t(tid); }, {0, 0, 0, 0x3B}},
        {"card_t is eight bytes", [] { return rvalue_t(c); }, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"ucard_t is eight bytes", [] { return rvalue_t(u); }, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"an address is its low 32 bits", [] { return rvalue_t(h); }, {0x90, 0xAB, 0xCD, 0xEF}},
        {"a null address is four zero bytes", [] { return rvalue_t(nul); }, {0, 0, 0, 0}},
        {"a writable address is four bytes", [] { return rvalue_t(pcell); },
         [] {
             // The address is known only at run time, so its bytes are worked out here from the
             // low 32 bits, high byte first.
             const uint32_t low = uint32_t(reinterpret_cast<uintptr_t>(&cell));
             return bytes_t{word1_t(low >> 24), word1_t(low >> 16), word1_t(low >> 8), word1_t(low)};
         }()},
    };
    for (const plaincase_t& c : cases) {
        SCOPED_TRACE(c.why);
        // Reversing the whole form is right only because each case is a single value; in a series
        // each element would be reversed on its own.
        bytes_t little(c.big.rbegin(), c.big.rend());
        for (byteorder_t order : {bo_big, bo_little, bo_native}) {
            packetbuf_t pb(order);
            ASSERT_TRUE(pb.packfrom(c.value(), true));
            // bo_native shares the little-endian expectation, so this holds on little-endian
            // machines only.
            EXPECT_EQ(bytesof(pb), order == bo_big ? c.big : little) << "order " << order;
        }
    }
}

TEST(PacketBuffer, PlainValuesReadBackAndAddressesComeBackAsTheirLowHalf)
{
    for (byteorder_t order : {bo_big, bo_little}) {
        packetbuf_t pb(order);
        const int2_t a = -12345;
        const ucard_t b = 0xFEDCBA9876543210ull;
        const float4_t c = 3.5f;
        const hdl_t d = reinterpret_cast<hdl_t>(uintptr_t(0x7FFF00001234ABCDull));
        const bool1_t e = true;
        pb.packfrom(rvalue_t(a), true);
        pb.packfrom(rvalue_t(b), true);
        pb.packfrom(rvalue_t(c), true);
        pb.packfrom(rvalue_t(d), true);
        pb.packfrom(rvalue_t(e), true);
        // No type ids, counts or padding lie between the values: 2 + 8 + 4 + 4 + 1 = 19 bytes. The
        // reader therefore has to name the same types in the same order.
        ASSERT_EQ(pb.getsize(), 2u + 8 + 4 + 4 + 1);

        int2_t ra = 0;
        ucard_t rb = 0;
        float4_t rc = 0;
        hdl_t rd = nullptr;
        bool1_t re = false;
        xword_t pos = 0;
        const lvalue_t targets[] = {lvalue_t(ra), lvalue_t(rb), lvalue_t(rc), lvalue_t(rd), lvalue_t(re)};
        // With false as the last argument each target is read where the one before it ended, so
        // pos walks through 2, 10, 14, 18 and 19.
        ASSERT_TRUE(pb.unpackinto(targets, 5, pos, false));
        EXPECT_EQ(pos, pb.getsize());
        EXPECT_EQ(ra, a);
        EXPECT_EQ(rb, b);
        EXPECT_EQ(rc, c);
        // Only 4 of the pointer's 8 bytes are written, so 0x7FFF00001234ABCD comes back as
        // 0x1234ABCD. A pointer read back like this must not be dereferenced.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(rd), uintptr_t(0x1234ABCDu));
        EXPECT_TRUE(re);
    }
}

TEST(PacketBuffer, AppendFalseReplacesTheBytes)
{
    packetbuf_t pb(bo_big);
    const int4_t a = 1, b = 0x0A0B0C0D;
    pb.packfrom(rvalue_t(a), true);
    pb.packfrom(rvalue_t(a), true);
    // Drops the 8 bytes of the two values packed before.
    ASSERT_TRUE(pb.packfrom(rvalue_t(b), false));
    EXPECT_EQ(bytesof(pb), (bytes_t{0x0A, 0x0B, 0x0C, 0x0D}));
}

TEST(PacketBuffer, SeriesArePackedBackToBackWithoutCount)
{
    const word2_t w[] = {0x0102, 0x0304, 0x0506};
    const word1_t raw[] = {9, 8, 7};
    packetbuf_t big(bo_big), little(bo_little);
    ASSERT_TRUE(big.packfrom(rseries_t(w, 3), true));
    // Single bytes have no order, so raw goes in as 9, 8, 7 after the six bytes of w.
    ASSERT_TRUE(big.packfrom(rseries_t(raw, 3), true));
    ASSERT_TRUE(little.packfrom(rseries_t(w, 3), true));
    EXPECT_EQ(bytesof(big), (bytes_t{1, 2, 3, 4, 5, 6, 9, 8, 7}));
    EXPECT_EQ(bytesof(little), (bytes_t{2, 1, 4, 3, 6, 5}));

    const int4_t* none = nullptr;
    // An empty series of a plain type is an error, with or without a pointer, whereas one of a
    // class type packs nothing and succeeds, as the test of union series shows.
    EXPECT_EQ(codeof([&] { big.packfrom(rseries_t(none, 0), true); }), err::nodata);
    EXPECT_EQ(codeof([&] { big.packfrom(rseries_t(w, 0), true); }), err::nodata);
    EXPECT_EQ(big.getsize(), 9u) << "a refused pack leaves the buffer as it was";
}

TEST(PacketBuffer, UnionSeriesCarryEachValueInItsOwnType)
{
    const int2_t two = 0x0102;
    const bool1_t yes = true;
    const packetbuf_t ab("ab", 2);
    union_t unions[] = {union_t(rvalue_t(two)), union_t(rvalue_t(ab)), union_t(rvalue_t(yes))};
    packetbuf_t pb(bo_big);
    ASSERT_TRUE(pb.packunion(rseries_t(unions, 3), true));
    // The values stand without their type ids: 2 bytes for the int2_t, 18 for the buffer (4 + 2 +
    // 12) and 1 for the bool, 21 in all.
    const bytes_t form = {
        1, 2,                      // int2_t
        0, 0, 0, 2, 'a', 'b',      // the buffer: size and bytes
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // its flags, bits and order
        1,                         // bool1_t
    };
    EXPECT_EQ(bytesof(pb), form);

    // Since packunion writes no type ids, each union must be given its type before the read;
    // unpackunion takes the types from its targets.
    union_t back[] = {union_t(tid_int2), union_t(tid_packetbuf), union_t(tid_bool1)};
    xword_t pos = 0;
    ASSERT_TRUE(pb.unpackunion(lseries_t(back, 3), pos));
    EXPECT_EQ(pos, form.size());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(back[i].comparewith(unions[i]).getcmp(), cmp_eq) << i;

    // A series of another type is turned down with false, not by raising.
    const int4_t notunions[] = {1};
    EXPECT_FALSE(pb.packunion(rseries_t(notunions, 1), true));
    EXPECT_EQ(pb.getsize(), form.size());
    // The first union could be packed and the empty one raises, so no bytes of the first may stay
    // behind.
    union_t withempty[] = {union_t(rvalue_t(two)), union_t()};
    EXPECT_EQ(codeof([&] { pb.packunion(rseries_t(withempty, 2), true); }), err::unregistered);
    EXPECT_EQ(pb.getsize(), form.size());

    // An empty series of a class type packs nothing; with append false the
    // buffer is left empty.
    ASSERT_TRUE(pb.packfrom(rseries_t(unions, 0), true));
    EXPECT_EQ(pb.getsize(), form.size());
    ASSERT_TRUE(pb.packfrom(rseries_t(unions, 0), false));
    EXPECT_FALSE(pb.hasdata());
}

TEST(PacketBuffer, SeriesReadingStopsWhereTheBytesEnd)
{
    packetbuf_t pb(bo_big);
    const bytes_t ten = {0, 0, 0, 1, 0, 0, 0, 2, 0xAA, 0xBB};
    // Ten bytes hold two int4_t and two bytes over. The read asks for five, fills two, leaves pos
    // at 8 and still answers true, so a caller has to learn from pos how many were read.
    pb = packetof(ten, bo_big);
    int4_t got[5] = {-1, -1, -1, -1, -1};
    xword_t pos = 0;
    ASSERT_TRUE(pb.unpackinto(lseries_t(got, 5), pos));
    EXPECT_EQ(pos, 8u);
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(got[1], 2);
    EXPECT_EQ(got[2], -1);

    int4_t one = 7;
    // From 7 only three bytes remain, one too few for an int4_t.
    pos = 7;
    EXPECT_FALSE(pb.unpackinto(lvalue_t(one), pos));
    EXPECT_EQ(pos, 7u) << "a plain value that does not fit leaves the position";
    EXPECT_EQ(one, 7);

    packetbuf_t empty(bo_big);
    pos = 0;
    EXPECT_FALSE(empty.unpackinto(lvalue_t(one), pos));

    // Unions stop the same way, the one of a class type as well as the
    // plain one; the unions not reached keep their values.
    const int2_t two = 0x0102;
    const packetbuf_t justtwo = packetof({1, 2}, bo_big);
    for (const typeid_t next : {tid_int4, tid_packetbuf}) {
        union_t unions[] = {union_t(tid_int2), union_t(next)};
        pos = 0;
        // True here means that the first union was read; pos at 2 shows that the second was not.
        EXPECT_TRUE(justtwo.unpackunion(lseries_t(unions, 2), pos)) << next;
        EXPECT_EQ(pos, 2u) << next;
        EXPECT_EQ(unions[0].comparewith(union_t(rvalue_t(two))).getcmp(), cmp_eq) << next;
        EXPECT_EQ(unions[1].comparewith(union_t(next)).getcmp(), cmp_eq) << next;
    }
}

TEST(PacketBuffer, BoolBytesOtherThanZeroAndOneAreRefused)
{
    // Only 0 and 1 are valid bool bytes. A C++ bool holding 2 has no valid value and using it is
    // undefined, so the byte has to be checked before it is stored.
    const packetbuf_t pb = packetof({0x02}, bo_big);
    bool1_t b = false;
    xword_t pos = 0;
    EXPECT_FALSE(pb.unpackinto(lvalue_t(b), pos));
    EXPECT_EQ(pos, 0u);
}

TEST(PacketBuffer, OrderRules)
{
    // Native means the machine's own order, little-endian here, so the native and little buffers
    // accept each other although their recorded orders differ.
    packetbuf_t native(bo_native), big(bo_big), little(bo_little);
    EXPECT_TRUE(native.isnative());
    EXPECT_TRUE(little.isnative());
    EXPECT_FALSE(big.isnative());
    EXPECT_TRUE(native.hasorder(bo_little));
    EXPECT_TRUE(little.hasorder(bo_native));

    const int4_t v = 1;
    big.packfrom(rvalue_t(v), true);
    little.packfrom(rvalue_t(v), true);
    // Bytes of the other order cannot be joined, since nothing in the buffer would mark where the
    // order changes.
    EXPECT_EQ(codeof([&] { native.append(big, true); }), err::traits);
    EXPECT_FALSE(native.hasdata());
    native.append(little, true);
    EXPECT_EQ(bytesof(native), (bytes_t{1, 0, 0, 0}));
    native += little;
    EXPECT_EQ(native.getsize(), 8u);

    // Same bytes, different recorded orders: the smaller order is less.
    const packetbuf_t a = packetof({1, 2}, bo_native), b = packetof({1, 2}, bo_little);
    EXPECT_EQ(a.comparewith(b).getcmp(), cmp_lt);
    EXPECT_EQ(b.comparewith(a).getcmp(), cmp_gt);
    // Equality looks at the recorded order too, so it is stricter than append, which joins native
    // and little-endian bytes.
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a == packetof({1, 2}, bo_native));
}

TEST(PacketBuffer, CompressedCopyKeepsTheOrderAndRestoresTheBytes)
{
    packetbuf_t src(bo_big);
    // 800 bytes whose values repeat after every seven integers, so there is plenty to compress.
    for (int4_t i = 0; i < 200; ++i)
        src.packfrom(rvalue_t(i % 7), true);
    // Neither target is given an order, so the bo_big found in them afterwards was taken over from
    // the source.
    packetbuf_t packed, unpacked;
    ASSERT_TRUE(src.compinto(packed));
    EXPECT_EQ(packed.getorder(), bo_big);
    EXPECT_LT(packed.getsize(), src.getsize());
    ASSERT_TRUE(packed.decompinto(unpacked));
    EXPECT_EQ(unpacked.getorder(), bo_big);
    EXPECT_EQ(bytesof(unpacked), bytesof(src));
}

TEST(PacketBuffer, PackAsReordersWholeGroupsAndKeepsTheRecordedOrder)
{
    packetbuf_t six = packetof({1, 2, 3, 4, 5, 6}, bo_native);
    // Six bytes are not a whole number of 4-byte groups, so packas refuses and leaves all of them,
    // the first full group included.
    EXPECT_FALSE(six.packas(tid_int4, bo_big));
    EXPECT_EQ(bytesof(six), (bytes_t{1, 2, 3, 4, 5, 6}));

    packetbuf_t eight = packetof({1, 2, 3, 4, 5, 6, 7, 8}, bo_native);
    ASSERT_TRUE(eight.packas(tid_int4, bo_big));
    EXPECT_EQ(bytesof(eight), (bytes_t{4, 3, 2, 1, 8, 7, 6, 5}));
    EXPECT_EQ(eight.getorder(), bo_native);
    // packas goes by the recorded order, which is still bo_native and so the same as bo_little
    // here. It keeps no note of the reversal made above, so the caller has to remember it.
    ASSERT_TRUE(eight.packas(tid_int4, bo_little));
    EXPECT_EQ(bytesof(eight), (bytes_t{4, 3, 2, 1, 8, 7, 6, 5})) << "already in that order";

    packetbuf_t empty;
    EXPECT_FALSE(empty.packas(tid_int4, bo_big));
    // The form of a union has no fixed width, so there are no groups to reverse.
    EXPECT_FALSE(eight.packas(tid_union, bo_big));
}

TEST(PacketBuffer, EjectFillsTheSizedTargetAndAdvancesByItsSize)
{
    const packetbuf_t pb = packetof({1, 2, 3, 4, 5}, bo_big);
    // The size of the target is the request: 3 bytes from position 3 of 5. Only the bytes 4 and 5
    // are there, so the target shrinks to 2 while pos still moves by the 3 asked for.
    buffer_t target(3);
    xword_t pos = 3;
    pb.ejectbuf(target, pos);
    ASSERT_EQ(target.getsize(), 2u);
    EXPECT_EQ(target.gethdl()[0], 4);
    EXPECT_EQ(target.gethdl()[1], 5);
    EXPECT_EQ(pos, 6u);

    buffer_t past(2);
    // pos is 6, already past the 5 bytes. The target ends up empty, nothing is raised, and pos
    // goes on to 6 + 2 = 8.
    pb.ejectbuf(past, pos);
    EXPECT_FALSE(past.hasdata());
    EXPECT_EQ(pos, 8u);
}

TEST(PacketBuffer, RawBytesMoveAsTheyAre)
{
    const buffer_t raw(bytes_t{1, 2, 3, 4}.data(), 4);
    packetbuf_t pb = packetof({9}, bo_big);
    pb.injectbuf(raw, true);
    EXPECT_EQ(bytesof(pb), (bytes_t{9, 1, 2, 3, 4}));
    // Start 1 and count 2 take the bytes 2 and 3.
    pb.injectbuf(raw, 1, 2, true);
    EXPECT_EQ(bytesof(pb), (bytes_t{9, 1, 2, 3, 4, 2, 3}));
    // Nine bytes are asked for from position 3 but one is there, so the count is cut to what raw
    // holds; false drops the seven bytes from before.
    pb.injectbuf(raw, 3, 9, false);
    EXPECT_EQ(bytesof(pb), (bytes_t{4}));
    pb.injectbuf(raw, false);
    EXPECT_EQ(pb.gethdl(), raw.gethdl()) << "injecting without append shares the block";

    *pb.getasp(0) = 7;
    EXPECT_EQ(raw.gethdl()[0], 1) << "a writable pointer is taken from a private block";
    EXPECT_EQ(*pb.getash(3), 4);
    // An index equal to the size is out of range, while an empty buffer raises err::nodata even
    // for index 0.
    EXPECT_EQ(codeof([&] { pb.getash(4); }), err::bounds);
    EXPECT_EQ(codeof([] { packetbuf_t().getash(0); }), err::nodata);
    EXPECT_EQ(codeof([] { packetbuf_t().getasp(0); }), err::nodata);

    // Reading several targets, each from the start of the buffer.
    int4_t a = 0, b = 0;
    const lvalue_t both[] = {lvalue_t(a), lvalue_t(b)};
    xword_t pos = 0;
    // With true each target is read from the same position and pos stays, so a and b are both made
    // from the bytes 7, 2, 3, 4.
    ASSERT_TRUE(pb.unpackinto(both, 2, pos, true));
    EXPECT_EQ(a, b);
    EXPECT_EQ(pos, 0u);
}

TEST(PacketBuffer, OwnFormCarriesBytesFlagsBitsAndOrder)
{
    packetbuf_t src = packetof({0xAA, 0xBB}, bo_big);
    src.setflags(0x30, true);
    src.validate();
    packetbuf_t out(bo_big);
    // With append false the class form is refused and nothing is written, unlike a plain value
    // given to packfrom, which replaces the bytes.
    ASSERT_FALSE(src.serialize(out, false));
    EXPECT_FALSE(out.hasdata());
    ASSERT_TRUE(src.serialize(out, true));
    const bytes_t form = {
        0, 0, 0, 2,    // byte count
        0xAA, 0xBB,    // the bytes
        0, 0, 0, 0x30, // flags
        0, 0, 0, 1,    // bits: the valid mark
        0, 0, 0, 1,    // order: big-endian
    };
    EXPECT_EQ(bytesof(out), form);

    packetbuf_t back;
    xword_t pos = 0;
    ASSERT_TRUE(back.deserialize(out, pos));
    EXPECT_EQ(pos, form.size());
    EXPECT_EQ(bytesof(back), (bytes_t{0xAA, 0xBB}));
    EXPECT_EQ(back.getflags(), 0x30u);
    EXPECT_TRUE(back.isvalid());
    EXPECT_EQ(back.getorder(), bo_big);

    bytes_t badorder = form;
    // 3 is no byte order. It stands in the last field, so everything before it reads well and must
    // still not reach the target.
    badorder.back() = 3;
    // keep holds other bytes and another order than the form, so a reader that stored the fields
    // as it went would be found out.
    packetbuf_t keep = packetof({7}, bo_little);
    pos = 0;
    EXPECT_FALSE(keep.deserialize(packetof(badorder, bo_big), pos));
    EXPECT_EQ(bytesof(keep), (bytes_t{7}));
    EXPECT_EQ(keep.getorder(), bo_little);
}

// The worked example: a tuple of an int4_t 5 and a union holding the int2_t
// 7, packed as a class value.
TEST(PacketBuffer, TupleAndUnionFormsInBothOrders)
{
    const int4_t five = 5;
    const int2_t seven = 7;
    const bool1_t yes = true;
    const int4_t svn = 7;
    const union_t inner(rvalue_t{seven});
    const pair_t example{rvalue_t(five), rvalue_t(inner)};
    // Seen through its base class the pair must write the plain tuple form, count 2 in front, with
    // no mark that it was a pair.
    const tuple_t& asTuple = example;
    const typeid_t tids[] = {tid_int4, tid_union};
    tuple_t plain{rseries_t(tids, 2)};
    plain.seteltat(0, rvalue_t(five));
    plain.seteltat(1, rvalue_t(inner));
    const pair_t flag{rvalue_t(svn), rvalue_t(yes)};
    const union_t outer{rvalue_t(inner)};
    // A tuple writes its count, then all type ids, then the values; a union writes its type id and
    // then the value. So the tuple of int4 7 and bool true takes 4 + 8 + 4 + 1 = 17 bytes.
    struct {
        const char* why;
        rvalue_t value;
        bytes_t big;
        bytes_t little;
    } const cases[] = {
        {"tuple (int4 5, union of int2 7)", rvalue_t(plain),
         {
             0, 0, 0, 2,    // count
             0, 0, 0, 4,    // type id int4_t
             0, 0, 0, 0x3B, // type id union_t
             0, 0, 0, 5,    // 5
             0, 0, 0, 3,    // the union: type id int2_t
             0, 7,          // 7
         },
         {2, 0, 0, 0, 4, 0, 0, 0, 0x3B, 0, 0, 0, 5, 0, 0, 0, 3, 0, 0, 0, 7, 0}},
        {"the same as a pair", rvalue_t(asTuple), {0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 0x3B, 0, 0, 0, 5, 0, 0, 0, 3, 0, 7},
         {2, 0, 0, 0, 4, 0, 0, 0, 0x3B, 0, 0, 0, 5, 0, 0, 0, 3, 0, 0, 0, 7, 0}},
        {"tuple (int4 7, bool true)", rvalue_t(flag), {0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 7, 1},
         {2, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 1}},
        {"an empty union is its zero type id", rvalue_t(union_t::sample()), {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"an empty tuple is its zero count", rvalue_t(tuple_t::sample()), {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"a union of a union", rvalue_t(outer), {0, 0, 0, 0x3B, 0, 0, 0, 3, 0, 7},
         {0x3B, 0, 0, 0, 3, 0, 0, 0, 7, 0}},
    };
    for (const auto& c : cases) {
        packetbuf_t big(bo_big), little(bo_little), native(bo_native);
        ASSERT_TRUE(big.packfrom(c.value, true)) << c.why;
        ASSERT_TRUE(little.packfrom(c.value, true)) << c.why;
        ASSERT_TRUE(native.packfrom(c.value, true)) << c.why;
        EXPECT_EQ(bytesof(big), c.big) << c.why;
        EXPECT_EQ(bytesof(little), c.little) << c.why;
        EXPECT_EQ(bytesof(native), c.little) << c.why;
    }

    // A type that cannot be serialized: the union writes its id alone and
    // reads back the type's default; a tuple refuses to write it.
    registerprobes();
    const union_t mute{rvalue_t(&mute_t::sample(), tid_mute)};
    packetbuf_t idonly(bo_big);
    ASSERT_TRUE(idonly.packfrom(rvalue_t(mute), true));
    EXPECT_EQ(bytesof(idonly), (bytes_t{0, 0, 0x0D, 0x4A}));
    // back starts as an int4_t, so ending as tid_mute shows that the type was taken from the id
    // read. pos at 4 confirms that no value bytes were expected.
    union_t back{rvalue_t(five)};
    xword_t pos = 0;
    ASSERT_TRUE(back.deserialize(idonly, pos));
    EXPECT_EQ(pos, 4u);
    EXPECT_EQ(back.gettypeid(), tid_mute);
    tuple_t withmute(1, tid_mute);
    // A tuple raises where the union managed with the id alone, and the four bytes already in the
    // buffer must stay.
    EXPECT_EQ(codeof([&] { idonly.packfrom(rvalue_t(withmute), true); }), err::notserial);
    EXPECT_EQ(idonly.getsize(), 4u);

    union_t none;
    packetbuf_t refused(bo_big);
    EXPECT_FALSE(none.serialize(refused, false));
    EXPECT_FALSE(plain.serialize(refused, false));
    EXPECT_FALSE(refused.hasdata());
}

// Class values are written straight into the buffer: one that raises part
// way takes back what it wrote, in a buffer of its own or one shared with a
// copy, appending or replacing.
TEST(PacketBuffer, APackThatRaisesPartWayLeavesTheBytes)
{
    registerprobes();
    const int4_t five = 5;
    const tuple_t fine(1, tid_int4);
    const tuple_t withmute(1, tid_mute);
    // In each case at least one good value comes before the bad one, so the failure happens when
    // there is already something to take back.
    const tuple_t tuples[] = {fine, withmute};
    const rvalue_t values[] = {rvalue_t(five), rvalue_t(fine), rvalue_t(withmute)};
    const rseries_t series[] = {rseries_t(&five, 1), rseries_t(tuples, 2)};
    struct {
        const char* why;
        std::function<bool(packetbuf_t&, bool)> pack;
    } const cases[] = {
        {"a series of tuples, the second not serializable",
         [&](packetbuf_t& pb, bool append) { return pb.packfrom(rseries_t(tuples, 2), append); }},
        {"values: an int4, a tuple, then one not serializable",
         [&](packetbuf_t& pb, bool append) { return pb.packfrom(values, 3, append); }},
        {"series: an int4, then the tuples",
         [&](packetbuf_t& pb, bool append) { return pb.packfrom(series, 2, append); }},
    };
    // Twelve runs: three inputs, each appending or replacing, with a block of its own or a shared
    // one.
    for (const auto& c : cases)
        for (const bool append : {true, false})
            for (const bool shared : {false, true}) {
                packetbuf_t pb = packetof({1, 2, 3}, bo_big);
                // Holding a copy makes two buffers share one block; writing into that block in
                // place would change copy as well.
                const packetbuf_t copy = shared ? pb : packetbuf_t();
                EXPECT_EQ(codeof([&] { c.pack(pb, append); }), err::notserial) << c.why;
                // Replacing must keep the old bytes too, so they cannot be given up before the new
                // ones are complete.
                EXPECT_EQ(bytesof(pb), (bytes_t{1, 2, 3})) << c.why << (append ? ", appending" : ", replacing");
                if (shared) {
                    EXPECT_EQ(bytesof(copy), (bytes_t{1, 2, 3})) << c.why;
                }
                // The byte order and the end of the data have to be intact as well: the next
                // int4_t lands big-endian straight after the 3.
                pb.packfrom(rvalue_t(five), true);
                EXPECT_EQ(bytesof(pb), (bytes_t{1, 2, 3, 0, 0, 0, 5})) << c.why << ": the buffer takes more bytes";
            }
}

// Values read from the buffer being written: its own form, and plain values
// and series that lie in its block, which moves as it grows.
TEST(PacketBuffer, ValuesFromTheBufferItselfAreReadWhole)
{
    // The form that follows the first two bytes gives its count as 2, the size before the write
    // began. A count taken while the buffer grows would include bytes of the form itself.
    const bytes_t own = {0xAA, 0xBB, 0, 0, 0, 2, 0xAA, 0xBB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    packetbuf_t viapack = packetof({0xAA, 0xBB}, bo_big);
    ASSERT_TRUE(viapack.packfrom(rvalue_t(static_cast<const packetbuf_t&>(viapack)), true));
    EXPECT_EQ(bytesof(viapack), own);
    packetbuf_t direct = packetof({0xAA, 0xBB}, bo_big);
    ASSERT_TRUE(direct.serialize(direct, true));
    EXPECT_EQ(bytesof(direct), own);

    for (const bool append : {true, false}) {
        packetbuf_t pb = packetof({0, 0, 0, 5}, bo_big);
        ASSERT_EQ(pb.getcapacity(), 4u) << "full: the next byte moves the block";
        // The value points into the block being written. On a little-endian machine its bytes 0,
        // 0, 0, 5 read as 0x05000000. Growing the block before reading them would leave this
        // pointer on released memory.
        const rvalue_t inside(pb.getash(0), tid_int4);
        ASSERT_TRUE(pb.packfrom(inside, append));
        // Read in the machine's order and written big-endian: reversed.
        EXPECT_EQ(bytesof(pb), append ? (bytes_t{0, 0, 0, 5, 5, 0, 0, 0}) : (bytes_t{5, 0, 0, 0}));

        packetbuf_t run = packetof({1, 2, 3}, bo_big);
        const word1_t* bytes = run.getash(0);
        // The source is the buffer's own block; with append false the bytes replaced are the very
        // ones being read.
        ASSERT_TRUE(run.packfrom(rseries_t(bytes, 3), append));
        EXPECT_EQ(bytesof(run), append ? (bytes_t{1, 2, 3, 1, 2, 3}) : (bytes_t{1, 2, 3}));
    }
}

// A value rich enough to reach every reader of the object-model forms:
// tuples, pairs, triples, unions of plain and class values, strings and
// positions, nested.
tuple_t richvalue()
{
    const int4_t i4 = -7;
    const word2_t w2 = 0xBEEF;
    const float8_t f8 = 2.5;
    const bool1_t yes = true;
    const hdl_t h = reinterpret_cast<hdl_t>(uintptr_t(0xCAFE));
    const packetbuf_t text("listing", 7);
    const pos_t where(3, 4);
    const pospos_t range(1, 2, 3, 4);
    const triple_t three{rvalue_t(w2), rvalue_t(text), rvalue_t(union_t(rvalue_t(f8)))};
    const pair_t two{rvalue_t(where), rvalue_t(range)};
    // Eight ids, but only seven elements are set below: the last union stays empty, which puts a
    // bare zero type id at the end of the form.
    const typeid_t tids[] = {tid_int4, tid_union, tid_triple, tid_pair, tid_union, tid_bool1, tid_hdl, tid_union};
    tuple_t t{rseries_t(tids, 8)};
    t.seteltat(0, rvalue_t(i4));
    t.seteltat(1, rvalue_t(union_t(rvalue_t(text))));
    t.seteltat(2, rvalue_t(three));
    t.seteltat(3, rvalue_t(two));
    // A union in a union around a pair, so the reader has to go down several levels before it
    // reaches plain values.
    t.seteltat(4, rvalue_t(union_t(rvalue_t(union_t(rvalue_t(two))))));
    t.seteltat(5, rvalue_t(yes));
    t.seteltat(6, rvalue_t(h));
    return t;
}

using reader_t = std::function<bool(const packetbuf_t&, xword_t&)>;

// A reader of one form, with a check that what it read is a whole value: it
// writes again and reads back equal.
struct formreader_t {
    const char* name;
    std::function<bool(packetbuf_t&)> write;
    std::function<bool(const packetbuf_t&, xword_t&, bool check)> read;
};

template <class T>
formreader_t readerof(const char* name, const T& value)
{
    // value is captured by copy, since the reader outlives the argument it was made from.
    return {name, [value](packetbuf_t& pb) { return value.serialize(pb, true); },
            [](const packetbuf_t& pb, xword_t& pos, bool check) {
                // Each read gets a new target, so nothing left from an earlier input can hide a
                // field that was not set.
                T got;
                if (!got.deserialize(pb, pos))
                    return false;
                if (check) {
                    // The value read is written in the order of its input and read once more.
                    // Ending exactly at the size shows that reader and writer agree on the length
                    // of the form.
                    packetbuf_t again(pb.getorder());
                    if (!got.serialize(again, true))
                        return true; // e.g. a union of a type that cannot be written
                    T back;
                    xword_t p = 0;
                    EXPECT_TRUE(back.deserialize(again, p)) << "a value read must read back";
                    EXPECT_EQ(p, again.getsize());
                }
                return true;
            }};
}

std::vector<formreader_t> formreaders()
{
    const tuple_t rich = richvalue();
    packetbuf_t own(bo_big, true);
    const int4_t v = 0x01020304;
    own.packfrom(rvalue_t(v), true);
    own.setflags(5, true);
    return {
        readerof("tuple", rich),
        readerof("union", union_t(rvalue_t(rich))),
        readerof("pair", pair_t(rvalue_t(rich), rvalue_t(union_t()))),
        readerof("triple", triple_t(rvalue_t(rich), rvalue_t(v), rvalue_t(union_t(rvalue_t(v))))),
        readerof("packetbuf", own),
        readerof("pos", pos_t(1, 2)),
        readerof("poslot", poslot_t(1, 2, 3)),
        readerof("pospos", pospos_t(1, 2, 3, 4)),
        readerof("spoff", spoff_t(1, 2)),
        readerof("hdloff", hdloff_t(&own, 2)),
        readerof("ptroff", ptroff_t(&own, 2)),
    };
}

TEST(PacketBuffer, EveryTruncationOfAValidFormIsRefused)
{
    for (const formreader_t& r : formreaders()) {
        for (byteorder_t order : {bo_big, bo_little}) {
            packetbuf_t whole(order);
            ASSERT_TRUE(r.write(whole)) << r.name;
            xword_t pos = 0;
            // The full form has to read first; otherwise the refusals below could have another
            // cause than the cut.
            ASSERT_TRUE(r.read(whole, pos, true)) << r.name;
            EXPECT_EQ(pos, whole.getsize()) << r.name;
            // cut runs from 0 to one byte short of the whole, so the empty input and each break
            // inside a count, a type id or a value are tried.
            for (xword_t cut = 0; cut < whole.getsize(); ++cut) {
                // Takes the first cut bytes as a bare buffer and wraps them again, which is why
                // the order has to be given a second time.
                const packetbuf_t part(packetbuf_t(whole, 0, cut).getbuffer(), order);
                pos = 0;
                EXPECT_FALSE(r.read(part, pos, false)) << r.name << " cut at " << cut;
                // A failed read may have moved pos, but not beyond the bytes there are.
                EXPECT_LE(pos, cut) << r.name;
            }
        }
    }
}

TEST(PacketBuffer, RandomMutationsGiveFalseOrAWholeValue)
{
    // The seed is fixed and mt19937 gives the same sequence on every platform, so a failure comes
    // back with the same edits on the next run.
    std::mt19937 rng(20261213);
    for (const formreader_t& r : formreaders()) {
        for (byteorder_t order : {bo_big, bo_little}) {
            packetbuf_t whole(order);
            ASSERT_TRUE(r.write(whole)) << r.name;
            const bytes_t valid = bytesof(whole);
            int accepted = 0;
            // No particular outcome is required of a round, only that the reader answers: false,
            // or true with a value that passes the check in readerof. An exception fails the test.
            for (int round = 0; round < 1500; ++round) {
                bytes_t b = valid;
                const int edits = 1 + int(rng() % 4);
                for (int e = 0; e < edits; ++e) {
                    const size_t at = rng() % b.size();
                    switch (rng() % 4) {
                    case 0: // one byte anywhere
                        b[at] = word1_t(rng());
                        break;
                    case 1: // a word of all ones or a large count
                        // Each of the four bytes is chosen separately, 0xFF or 0x7F >> k (7F, 3F,
                        // 1F, 0F), so mixed words occur too. The second condition stops the loop
                        // at the end of the bytes.
                        for (size_t k = 0; k < 4 && at + k < b.size(); ++k)
                            b[at + k] = (rng() % 2) ? 0xFF : word1_t(0x7F >> k);
                        break;
                    case 2: // a byte dropped
                        b.erase(b.begin() + long(at));
                        break;
                    default: // a byte inserted
                        b.insert(b.begin() + long(at), word1_t(rng()));
                        break;
                    }
                    // Keeps rng() % b.size() in the next edit from dividing by zero.
                    if (b.empty())
                        b.push_back(0);
                }
                xword_t pos = 0;
                const packetbuf_t input = packetof(b, order);
                if (r.read(input, pos, true)) {
                    ++accepted;
                    EXPECT_LE(pos, input.getsize()) << r.name;
                }
            }
            // How many inputs were accepted is only reported; no number is required.
            RecordProperty(r.name, accepted);
        }
    }
}

TEST(PacketBuffer, ElementsWhoseMakingTakesSystemResourcesAreNeverMade)
{
    // Types a few bytes of form could ask for by the thousand: a database
    // file (its work streams), servers (their threads) and the standard
    // streams. One alone is refused as well: the type is, not the count.
    const typeid_t heavy[] = {tid_dbfile, tid_server, tid_mailsvr, tid_storesvr,
                              tid_rpcsvr, tid_websvr, tid_servlet, tid_stdio};
    const struct {
        const char* why;
        // The argument is the element type's id, and the words after it are the shape. A vector
        // from 0 to 0xFFFF, both included, has 65536 elements, as has a matrix of 0x100 x 0x100.
        std::function<bytes_t(xword_t)> form;
        typeid_t target;
    } readers[] = {
        {"one in a union", [](xword_t t) { return be({t}); }, tid_union},
        {"one in a vector", [](xword_t t) { return be({t, 0, 0}); }, tid_vector},
        {"65536 in a vector", [](xword_t t) { return be({t, 0, 0xFFFF}); }, tid_vector},
        {"65536 in a matrix", [](xword_t t) { return be({t, 0x100, 0x100}); }, tid_matrix},
        {"65536 in a variant's vector", [](xword_t t) { return be({1, tid_vector, t, 0, 0xFFFF}); }, tid_variant},
    };
    for (const auto& r : readers)
        for (const typeid_t t : heavy) {
            // The union makes a default value of the container type to read into, so one loop
            // serves all the target types.
            union_t target{r.target};
            xword_t pos = 0;
            EXPECT_FALSE(packetof(r.form(xword_t(t)), bo_big).unpackinto(target.grabvalue(), pos))
                << r.why << ": " << plain(curator_t::lookup(t).gettypename());
        }
}

TEST(PacketBuffer, ElementsMadeFromAShapeAloneAreNoMoreThanItsBytes)
{
    registerprobes();
    const struct {
        const char* why;
        bytes_t form;
        typeid_t target;
        // mute_t elements have no bytes of their own in the form, so the length of the input is
        // the only limit on how many may be made. Three words are 12 bytes, hence 12 elements pass
        // (1 to 12, or 3 x 4) and 13 do not.
        int made; // elements made, none when refused
    } cases[] = {
        {"a vector's 12 bytes make 12", be({tid_mute, 1, 12}), tid_vector, 12},
        {"but not 13", be({tid_mute, 1, 13}), tid_vector, 0},
        {"nor 65536", be({tid_mute, 0, 0xFFFF}), tid_vector, 0},
        {"a matrix's 12 bytes make 12", be({tid_mute, 3, 4}), tid_matrix, 12},
        {"but not 65536", be({tid_mute, 0x100, 0x100}), tid_matrix, 0},
        {"nor inside a variant", be({1, tid_vector, tid_mute, 0, 0xFFFF}), tid_variant, 0},
    };
    for (const auto& c : cases) {
        union_t target{c.target};
        xword_t pos = 0;
        // Reset after the target exists, so only what the read makes is counted.
        probe_t::made = 0;
        EXPECT_EQ(packetof(c.form, bo_big).unpackinto(target.grabvalue(), pos), c.made > 0) << c.why;
        // For a refused form this must be 0: the shape has to be checked before the first element
        // is made, not while making them.
        EXPECT_EQ(probe_t::made, c.made) << c.why;
    }
}

TEST(PacketBuffer, HostileCountsAndNestingAreRefused)
{
    // mute_t must be registered so that the id 0x0D4A is refused for being unreadable; 0x0DAC,
    // which is 3500, has no descriptor at all.
    registerprobes();
    struct {
        const char* why;
        // In the second row, for example, the count 4 calls for 16 bytes of type ids but only 12
        // bytes follow it.
        bytes_t input;
        reader_t read;
    } const cases[] = {
        {"a tuple count of 2^31", {0x80, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 1},
         [](const packetbuf_t& pb, xword_t& pos) { return tuple_t().deserialize(pb, pos); }},
        {"a tuple count the bytes cannot hold", {0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 1},
         [](const packetbuf_t& pb, xword_t& pos) { return tuple_t().deserialize(pb, pos); }},
        {"a tuple of an unregistered type", {0, 0, 0, 1, 0, 0, 0x0D, 0xAC, 0, 0, 0, 0},
         [](const packetbuf_t& pb, xword_t& pos) { return tuple_t().deserialize(pb, pos); }},
        {"a tuple of type id 0", {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
         [](const packetbuf_t& pb, xword_t& pos) { return tuple_t().deserialize(pb, pos); }},
        {"a union of an unregistered type", {0, 0, 0x0D, 0xAC, 0, 0, 0, 0},
         [](const packetbuf_t& pb, xword_t& pos) { return union_t().deserialize(pb, pos); }},
        {"a union of a negative type id", {0xFF, 0xFF, 0xFF, 0xFE},
         [](const packetbuf_t& pb, xword_t& pos) { return union_t().deserialize(pb, pos); }},
        {"a pair of three elements", {0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1},
         [](const packetbuf_t& pb, xword_t& pos) { return pair_t().deserialize(pb, pos); }},
        {"a tuple of a type that cannot be read", {0, 0, 0, 1, 0, 0, 0x0D, 0x4A, 0, 0, 0, 0},
         [](const packetbuf_t& pb, xword_t& pos) { return tuple_t().deserialize(pb, pos); }},
        {"a union_p handle whose instance is an int4_t",
         {0, 0, 0x06, 0x23, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 5},
         [](const packetbuf_t& pb, xword_t& pos) { return union_t().deserialize(pb, pos); }},
        {"a buffer size past the end", {0, 0, 0, 9, 1, 2, 3},
         [](const packetbuf_t& pb, xword_t& pos) { return packetbuf_t().deserialize(pb, pos); }},
    };
    for (const auto& c : cases) {
        xword_t pos = 0;
        EXPECT_FALSE(c.read(packetof(c.input, bo_big), pos)) << c.why;
    }

    // Plain series whose bytes would pass 2^32: refused before any is read.
    const int4_t one[1] = {1};
    const int2_t half[1] = {1};
    const float8_t real[1] = {1};
    const struct {
        const char* why;
        // Each series claims far more elements than its one-element array has, so the check must
        // come before the data is touched. The sizes all come to 2^32, as in 0x40000000 x 4, which
        // wraps to 0 in 32 bits and would slip past a check of the wrapped product.
        rseries_t series;
    } toolong[] = {
        {"2^30 int4_t", rseries_t(one, 0x40000000)},
        {"2^31 int2_t", rseries_t(half, 0x80000000)},
        {"2^29 float8_t", rseries_t(real, 0x20000000)},
    };
    for (const auto& c : toolong) {
        packetbuf_t pb(bo_big);
        EXPECT_EQ(codeof([&] { pb.packfrom(c.series, true); }), err::bounds) << c.why;
        EXPECT_FALSE(pb.hasdata()) << c.why;
    }

    // Unions of unions, far deeper than any value the framework builds.
    bytes_t deep;
    for (int i = 0; i < 100000; ++i)
        deep.insert(deep.end(), {0, 0, 0, 0x3B});
    // The innermost value is a complete int4_t 1, so the form is well made and only its depth of
    // 100000 can be the reason to refuse it. A reader that called itself for each level without a
    // limit would run out of stack.
    deep.insert(deep.end(), {0, 0, 0, 4, 0, 0, 0, 1});
    union_t u;
    xword_t pos = 0;
    EXPECT_FALSE(u.deserialize(packetof(deep, bo_big), pos));

    // A read that failed leaves the union empty, or with its type's default.
    union_t kept{rvalue_t(pos)};
    pos = 0;
    // The type id can be read, but only two of the four value bytes follow. The union has become
    // an int4_t by then, so it ends with 0 and not with its former value.
    EXPECT_FALSE(kept.deserialize(packetof({0, 0, 0, 4, 0, 0}, bo_big), pos));
    EXPECT_EQ(kept.gettypeid(), tid_int4);
    EXPECT_EQ(*static_cast<const int4_t*>(kept.getvalue().getdata()), 0);
}

} // namespace
} // namespace brm
