// Tests of variants: capacities as they grow, spare slots, insertion and
// removal, typed access and its checks, appending, searching, the byte
// form (golden bytes, every truncation and random mutations, short forms
// claiming huge counts), and the deep detach of a variant of nested
// containers.
#include "brumel/containers/adtvnt.h"

#include "brumel/containers/adtmap.h"
#include "brumel/core/adtpkt.h"
#include "brumel/containers/adtsdl.h"
#include "brumel/containers/adtstr.h"
#include "brumel/core/adttup.h"
#include "support/census.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace brm {
namespace {

// Goes through the base vector, whose count covers all slots, while variant_t::getcount gives the
// elements in use. After one append to an empty variant the two answer 10 and 1.
xword_t capacityof(const variant_t& v) { return static_cast<const vector_t&>(v).getcount(); }

variant_t ints(const std::vector<int4_t>& v) { return variant_t(rseries_t(v.data(), xword_t(v.size()))); }

// Reads the bytes as int4_t without asking for the type, so the caller must know what the slot
// holds. The index may name a spare slot; an empty element raises err::nodata in getvalueat before
// the cast matters.
int4_t intat(const variant_t& v, xword_t i) { return *static_cast<const int4_t*>(v.getvalueat(i).getdata()); }

// The int4 values in use; -1 stands for an empty element.
std::vector<int4_t> intsof(const variant_t& v)
{
    std::vector<int4_t> out;
    // The type is asked first because getvalueat raises on an empty element. A stored -1 would
    // look like an empty one, so the values used here stay at zero or above.
    for (xword_t i = 0; i < v.getcount(); ++i)
        out.push_back(v.gettypeof(i) == tid_none ? -1 : intat(v, i));
    return out;
}

// The capacity depends on how the variant came to be: create makes 26 slots at once, while
// appending to an empty variant makes 10 and grows when they are full.
TEST(Variants, CapacitiesAsTheyGrow)
{
    variant_t made;
    const int4_t seven = 7;
    made.create(seven);
    EXPECT_EQ(made.getcount(), 1u);
    EXPECT_EQ(capacityof(made), 26u);

    variant_t grown;
    EXPECT_EQ(capacityof(grown), 0u);
    for (int4_t i = 0; i < 11; ++i) {
        grown.appendval(i);
        // The first and the tenth append are checked, the two ends of the run that fits in 10
        // slots. The eleventh, with i equal to 10, finds them full and the capacity goes to 19.
        if (i == 0 || i == 9) {
            EXPECT_EQ(capacityof(grown), 10u) << "append " << i + 1;
        }
    }
    EXPECT_EQ(capacityof(grown), 19u) << "the eleventh";
    EXPECT_EQ(grown.getcount(), 11u);
    EXPECT_EQ(intat(grown, 10), 10);

    // A count given to the constructor makes elements in use, each of them empty, and a count of 0
    // leaves the variant without a vector.
    const variant_t sized(3);
    EXPECT_EQ(sized.getcount(), 3u);
    EXPECT_EQ(sized.gettypeof(2), tid_none);
    EXPECT_FALSE(variant_t(0).hasdata());
    // The cast gives the null pointer an element type, so that the series is one of int4_t with no
    // element.
    const variant_t none(rseries_t(static_cast<const int4_t*>(nullptr), 0));
    EXPECT_FALSE(none.hasdata());
}

TEST(Variants, SpareSlotsKeepTheirUnions)
{
    variant_t v = ints({1, 2, 3});
    // Removing the tail lowers the count from 3 to 2 and leaves the third slot with its 3. The
    // checks below rest on that: reads are bounded by the capacity of 3, writes by the count of 2.
    v.removetail(1);
    EXPECT_EQ(v.getcount(), 2u);
    EXPECT_EQ(intat(v, 2), 3) << "a spare slot answers for its index";
    EXPECT_EQ(codeof([&] { v.setvalueat(2, int4_t(4), false); }), err::bounds) << "writes need the count";
    // Raising the count again does not blank the slot it takes in, so the old 3 is back in use.
    // Code that wants an empty element here has to clear it.
    v.appendnil();
    EXPECT_EQ(intsof(v), (std::vector<int4_t>{1, 2, 3})) << "the removed element comes back as it was";
    EXPECT_EQ(codeof([&] { v.getvalueat(3); }), err::bounds) << "past the capacity";

    // Both hold 1 and 2 in use, but b has a third slot with 9 in it, and that alone makes them
    // unequal. A variant without the spare slot compares equal.
    variant_t a = ints({1, 2});
    variant_t b = ints({1, 2, 9});
    b.removetail(1);
    EXPECT_EQ(a.getcount(), b.getcount());
    EXPECT_FALSE(a == b) << "the whole element vectors are compared";
    EXPECT_TRUE(a == ints({1, 2}));
    // The static compare gives cmp_nd even for a variant against itself, so equality has to be
    // asked with the operator.
    EXPECT_EQ(variant_t::compare(a, a).getcmp(), cmp_nd);
}

// A list emptied by clear keeps its slots; appendslot hands the next slot's
// union as it was, to be written in place, without touching a copy that
// shares the slots.
TEST(Variants, AClearedListIsRefilledThroughItsSlots)
{
    variant_t v = ints({1, 2, 3});
    const xword_t slots = capacityof(v);
    v.clear();
    EXPECT_EQ(v.getcount(), 0u);
    EXPECT_TRUE(v.isempty());
    EXPECT_EQ(capacityof(v), slots);
    EXPECT_EQ(intat(v, 1), 2) << "the slots keep their unions";

    // The count was 0, so this hands out slot 0, which still holds the 1 from before clear. A
    // caller must set the union and not take it for empty.
    union_t& first = v.appendslot();
    EXPECT_EQ(intsof(v), (std::vector<int4_t>{1})) << "the slot's union as it was";
    first.setvalue(int4_t(5));
    // From here v and copy share their slots. The next appendslot has to give v its own before it
    // hands out a writable reference, or the 6 would appear in slot 1 of copy, where 2 is
    // expected.
    const variant_t copy = v;
    v.appendslot().setvalue(int4_t(6));
    EXPECT_EQ(intsof(v), (std::vector<int4_t>{5, 6}));
    EXPECT_EQ(intsof(copy), (std::vector<int4_t>{5})) << "a copy keeps its own slots";
    EXPECT_EQ(intat(copy, 1), 2);
    EXPECT_EQ(capacityof(v), slots);

    // With no slots to reuse, appendslot makes them, and the union it returns is empty.
    variant_t fresh;
    EXPECT_EQ(fresh.appendslot().gettypeid(), tid_none);
    EXPECT_EQ(fresh.getcount(), 1u);
    EXPECT_EQ(capacityof(fresh), 10u) << "grown as appendnil grows";
    // clear keeps the vector, so hasdata stays true with no element in use, whereas the removals
    // in InsertAndRemove that take out all elements give the vector up.
    fresh.clear();
    EXPECT_TRUE(fresh.hasdata());
}

// Runs each edit on a fresh {1, 2, 3} and checks the raised code, the elements left, whether a
// vector is still held, and that the count stays within the capacity.
TEST(Variants, InsertAndRemove)
{
    struct editcase_t {
        const char* why;
        std::function<void(variant_t&)> op;
        std::vector<int4_t> vals;
        // The code the edit must raise, 0 for none. Where it is not 0, vals is the untouched
        // start, since a refused edit changes nothing.
        xword_t code;
    };
    // removeat clamps the number but not the index: from index 1 a number of 9 removes the two
    // that are there, while index 3, the count itself, raises. insertat accepts the count as its
    // index and refuses 5. The shifts keep the count at 3: lshift(1, 1) moves 2 and 3 down over
    // the 1 and empties the last place, and rshift(0, 1) moves everything up, so that the 3 falls
    // off the end.
    const std::vector<editcase_t> cases = {
        {"removeat the middle", [](variant_t& v) { v.removeat(1, 1); }, {1, 3}, 0},
        {"removeat to the end", [](variant_t& v) { v.removeat(1, 2); }, {1}, 0},
        {"removeat past the count", [](variant_t& v) { v.removeat(1, 9); }, {1}, 0},
        {"removeat all", [](variant_t& v) { v.removeat(0, 3); }, {}, 0},
        {"removeat at the count", [](variant_t& v) { v.removeat(3, 1); }, {1, 2, 3}, err::bounds},
        {"removeat of none", [](variant_t& v) { v.removeat(0, 0); }, {1, 2, 3}, 0},
        {"insertat the end", [](variant_t& v) { v.insertat(3, 2); }, {1, 2, 3, -1, -1}, 0},
        {"insertat past the count", [](variant_t& v) { v.insertat(5, 1); }, {1, 2, 3}, err::bounds},
        {"insertat the middle", [](variant_t& v) { v.insertat(1, 1); }, {1, -1, 2, 3}, 0},
        {"inserthead", [](variant_t& v) { v.inserthead(2); }, {-1, -1, 1, 2, 3}, 0},
        {"removehead", [](variant_t& v) { v.removehead(2); }, {3}, 0},
        {"removehead all", [](variant_t& v) { v.removehead(3); }, {}, 0},
        {"removetail", [](variant_t& v) { v.removetail(1); }, {1, 2}, 0},
        {"swap", [](variant_t& v) { v.swap(0, 2); }, {3, 2, 1}, 0},
        {"lshift", [](variant_t& v) { v.lshift(1, 1); }, {2, 3, -1}, 0},
        {"rshift", [](variant_t& v) { v.rshift(0, 1); }, {-1, 1, 2}, 0},
        {"setcount lower", [](variant_t& v) { v.setcount(1); }, {1}, 0},
        {"setcount higher", [](variant_t& v) { v.setcount(4); }, {1, 2, 3, -1}, 0},
        {"setcapacity below the count", [](variant_t& v) { v.setcapacity(2); }, {1, 2}, 0},
    };
    for (const editcase_t& c : cases) {
        variant_t v = ints({1, 2, 3});
        EXPECT_EQ(codeof([&] { c.op(v); }), c.code) << c.why;
        EXPECT_EQ(intsof(v), c.vals) << c.why;
        EXPECT_EQ(v.hasdata(), !c.vals.empty()) << c.why << ": an empty variant holds no vector";
        EXPECT_LE(v.getcount(), capacityof(v)) << c.why;
    }
}

TEST(Variants, TypedAccessAndChecks)
{
    const string_t s(strhdl_t("abc", 1, 0));
    variant_t v = ints({1, 2});
    v.appendnil();
    // The last argument asks for a type check. It passes here because element 2 is empty; the same
    // call on element 0, which holds an int4_t, is refused.
    v.setvalueat(2, rvalue_t(&s, tid_string), true);
    EXPECT_EQ(v.gettypeof(2), tid_string) << "an empty element takes any type";
    EXPECT_EQ(codeof([&] { v.setvalueat(0, rvalue_t(&s, tid_string), true); }), err::mismatch);
    v.setvalueat(0, rvalue_t(&s, tid_string), false);
    EXPECT_EQ(v.gettypeof(0), tid_string) << "without the check the type may change";
    // Element 0 has become a string by now, so the checked store of an int4_t union fails there
    // and succeeds on element 1, still an int4_t.
    const union_t u(rvalue_t(int4_t(5)));
    EXPECT_EQ(codeof([&] { v.setitemat(0, u, true); }), err::mismatch);
    v.setitemat(1, u, true);
    EXPECT_EQ(intat(v, 1), 5);
    EXPECT_EQ(codeof([&] { v.setitemat(3, u, false); }), err::bounds);

    int4_t target = 0;
    // With true as the last argument a value of another type is answered with false; with false it
    // raises err::mismatch. Element 0, a string, is read both ways.
    EXPECT_TRUE(v.getvalueat(1, lvalue_t(target), true));
    EXPECT_EQ(target, 5);
    EXPECT_FALSE(v.getvalueat(0, lvalue_t(target), true));
    EXPECT_EQ(codeof([&] { v.getvalueat(0, lvalue_t(target), false); }), err::mismatch);
    *static_cast<int4_t*>(v.getrefat(1).getdata()) = 6;
    EXPECT_EQ(intat(v, 1), 6);
    EXPECT_EQ(v[1].gettypeid(), tid_int4);

    // Both elements are in use but empty, so the index is fine and it is the missing value that
    // raises.
    variant_t empty(2);
    EXPECT_EQ(codeof([&] { empty.getvalueat(0); }), err::nodata);
    EXPECT_EQ(codeof([&] { variant_t().chknotempty(); }), err::nodata);
    // Three elements are in use and the range 0 to 3 is refused, so the second argument is a last
    // index, not a number of elements.
    EXPECT_EQ(codeof([&] { v.chkisrange(0, 3); }), err::bounds);

    // The types must agree in number as well as in order: the first two alone match the first two
    // elements and still give false.
    const typeid_t tids[] = {tid_string, tid_int4, tid_string};
    EXPECT_TRUE(v.hastids(rseries_t(tids, 3)));
    EXPECT_FALSE(v.hastids(rseries_t(tids, 2)));
    // Plain int4_t numbers are not a series of type ids, whatever their values. hastids raises for
    // them, so a false answer means a real difference of types.
    const int4_t notids[] = {68, 4, 68};
    EXPECT_EQ(codeof([&] { v.hastids(rseries_t(notids, 3)); }), err::mismatch);
}

TEST(Variants, AppendGoesWhereTheCountSays)
{
    variant_t spare;
    // Gives five slots with none in use, so the append below has to start at index 0, the count,
    // and not at index 5.
    spare.setcapacity(5);
    EXPECT_EQ(spare.getcount(), 0u);
    spare.append(ints({1, 2}));
    EXPECT_EQ(intsof(spare), (std::vector<int4_t>{1, 2})) << "not after the spare slots";

    variant_t a = ints({1, 2, 9});
    a.removetail(1);
    a += ints({3});
    EXPECT_EQ(intsof(a), (std::vector<int4_t>{1, 2, 3})) << "the spare slot is dropped first";
    // Source and target are the same variant. The three elements have to be read from the old
    // state, or the append would run into what it has just written.
    a.append(a);
    EXPECT_EQ(intsof(a), (std::vector<int4_t>{1, 2, 3, 1, 2, 3}));

    // The statement below uses an overloaded comma operator that appends each value in turn to c.
    // With the built-in comma it would do nothing and c would stay empty.
    variant_t c;
    (c, int4_t(4), int4_t(5));
    EXPECT_EQ(intsof(c), (std::vector<int4_t>{4, 5}));
    union_t u(rvalue_t(int4_t(8)));
    // appenditem stores the union's content as the element, so the 8 reads back as an int4_t.
    // appendval given a union, as in the loop below, wraps it and the element has type tid_union.
    c.appenditem(u);
    EXPECT_EQ(intat(c, 2), 8);
    c.appendval(c.getvalueat(0));
    EXPECT_EQ(intat(c, 3), 4);
    // Each pass appends a reference to c's own slot 1. Twelve passes take the count from 4 to 16,
    // so the slots have to grow on the way, and the source must be read before its old block goes.
    for (int i = 0; i < 12; ++i)
        c.appendval(static_cast<const vector_t&>(c).geteltat(1));
    EXPECT_EQ(c.gettypeof(15), tid_union) << "a union taken from a slot that growing moved";
}

TEST(Variants, AVariantAppendedToItselfHoldsItsOldSelf)
{
    variant_t v = ints({1});
    // The value appended is v itself. It has to be taken as it was before the append, with one
    // element; a reference to the live v would make the variant contain itself.
    v.appendval(rvalue_t(&v, tid_variant));
    ASSERT_EQ(v.getcount(), 2u);
    const variant_t& inner = v.getvalueat(1);
    EXPECT_EQ(inner.getcount(), 1u);
    EXPECT_EQ(intat(inner, 0), 1);
    // The same for an overwrite, unchecked because the type changes from int4_t to a variant. The
    // stored value has the two elements v had just before.
    v.setvalueat(0, rvalue_t(&v, tid_variant), false);
    const variant_t& again = v.getvalueat(0);
    EXPECT_EQ(again.getcount(), 2u);
}

TEST(Variants, LookupStaysWithinTheCount)
{
    variant_t v = ints({5, 6, 7});
    const union_t six(rvalue_t(int4_t(6)));
    const union_t seven(rvalue_t(int4_t(7)));
    // at goes in as the first index to look at and comes out as the place found. It is left alone
    // when nothing is found.
    xword_t at = 0;
    EXPECT_TRUE(v.lookup(six, 0, at));
    EXPECT_EQ(at, 1u);
    v.removetail(1);
    at = 0;
    EXPECT_FALSE(v.lookup(seven, 0, at)) << "a removed element in a spare slot is not found";
    EXPECT_EQ(at, 0u);
    // The count is 2 after the removal, so 2 is no valid start, although slot 2 exists and could
    // be read.
    at = 2;
    EXPECT_EQ(codeof([&] { v.lookup(six, 0, at); }), err::bounds);
    // In this form the search begins at 0 and last is the inclusive end. With 0 it sees just the
    // 5; with 1 it reaches the 6.
    xword_t last = 0;
    EXPECT_FALSE(v.lookup(six, 0, 0, last));
    last = 1;
    EXPECT_TRUE(v.lookup(six, 0, 0, last));
    EXPECT_EQ(last, 1u);
}

// The byte form

TEST(VariantForm, GoldenBytes)
{
    // One int4_t and one empty element cover both forms of a union: a type followed by its value,
    // and a bare type of 0. With the count that makes 4 + 8 + 4 = 16 bytes.
    variant_t v(2);
    v.setvalueat(0, int4_t(1), false);
    packetbuf_t big(bo_big);
    ASSERT_TRUE(v.serialize(big, true));
    // count 2; union {type 4, value 1}; empty union {type 0}
    EXPECT_EQ(bytesof(big), (bytes_t{0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0}));
    packetbuf_t little(bo_little);
    ASSERT_TRUE(v.serialize(little, true));
    EXPECT_EQ(bytesof(little), (bytes_t{2, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));

    variant_t spare = ints({1, 2});
    spare.removetail(1);
    packetbuf_t one(bo_big);
    spare.serialize(one, true);
    EXPECT_EQ(bytesof(one), (bytes_t{0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 1})) << "spare slots are not written";
    packetbuf_t none(bo_big);
    // Without the flag the variant is refused, and nothing is written: the four bytes found in
    // this packet further down come from the nil variant alone.
    EXPECT_FALSE(v.serialize(none, false));
    variant_t().serialize(none, true);
    EXPECT_EQ(bytesof(none), (bytes_t{0, 0, 0, 0}));

    // Starts with four elements so that anything left over would show. Reading replaces them all
    // and moves pos past the 16 bytes; a count of 0 then leaves no vector.
    variant_t back = ints({9, 9, 9, 9});
    xword_t pos = 0;
    ASSERT_TRUE(back.deserialize(big, pos));
    EXPECT_EQ(pos, 16u);
    EXPECT_EQ(intsof(back), (std::vector<int4_t>{1, -1}));
    EXPECT_EQ(capacityof(back), 3u) << "one spare slot";
    pos = 0;
    ASSERT_TRUE(back.deserialize(none, pos));
    EXPECT_FALSE(back.hasdata());
}

TEST(VariantForm, AFailedReadKeepsTheUnionsReadBeforeIt)
{
    const bytes_t good = {0, 0, 0, 4, 0, 0, 0, 1};      // union {int4_t, 1}
    const bytes_t bad = {0, 0, 0x0D, 0xAC, 0, 0, 0, 0}; // an unregistered type
    // Puts the bad union first, second and last in turn. With failing equal to 2 the result is {1,
    // 1}: the two read before it remain, and the sevens the variant started with are gone.
    for (xword_t failing = 0; failing < 3; ++failing) {
        bytes_t form = {0, 0, 0, 3}; // count 3
        for (xword_t i = 0; i < 3; ++i)
            form.insert(form.end(), (i == failing ? bad : good).begin(), (i == failing ? bad : good).end());
        variant_t v = ints({7, 7, 7, 7});
        xword_t pos = 0;
        EXPECT_FALSE(v.deserialize(packetof(form, bo_big), pos)) << failing;
        EXPECT_EQ(v.getcount(), failing) << "the unions before the failing one";
        EXPECT_EQ(intsof(v), std::vector<int4_t>(failing, 1)) << failing;
    }
}

TEST(VariantForm, EveryTruncationAndMutationLeavesAConsistentVariant)
{
    const string_t s(strhdl_t("words", 1, 0));
    variant_t v = ints({1, 2});
    v.appendval(rvalue_t(&s, tid_string));
    v.appendnil();
    // Appends the variant to itself, so the form also holds a nested variant: five elements
    // outside, and inside the four that were there before this line.
    v.appendval(rvalue_t(&v, tid_variant));
    // A fixed seed makes the mutations the same on each run, so a failing round can be repeated.
    std::mt19937 rng(60);
    for (const byteorder_t order : {bo_big, bo_little}) {
        packetbuf_t whole(order);
        ASSERT_TRUE(v.serialize(whole, true));
        const bytes_t form = bytesof(whole);
        variant_t back;
        xword_t pos = 0;
        ASSERT_TRUE(back.deserialize(whole, pos));
        EXPECT_EQ(pos, whole.getsize());
        EXPECT_EQ(back.getcount(), 5u);
        EXPECT_EQ(static_cast<const variant_t&>(back.getvalueat(4)).getcount(), 4u);

        // Reads b into a variant that already holds elements and checks what must hold whether or
        // not the read succeeds: the count within the capacity, the position within the packet, a
        // type for each element, and a result that can be written again.
        const auto survive = [&](const bytes_t& b, const char* what, size_t n) {
            packetbuf_t pb(b.data(), xword_t(b.size()));
            pb.setorder(order);
            variant_t t = ints({7, 7, 7});
            xword_t at = 0;
            const bool ok = t.deserialize(pb, at);
            EXPECT_LE(t.getcount(), capacityof(t)) << what << " " << n;
            EXPECT_LE(at, pb.getsize()) << what << " " << n;
            for (xword_t i = 0; i < t.getcount(); ++i)
                t.gettypeof(i);
            packetbuf_t again(order);
            EXPECT_TRUE(t.serialize(again, true)) << what << " " << n;
            return ok;
        };
        // The full form has no byte to spare, so a cut at any length leaves a union or the count
        // short and the read must fail.
        for (size_t n = 0; n < form.size(); ++n)
            EXPECT_FALSE(survive(bytes_t(form.begin(), form.begin() + n), "cut to", n));
        // Changes one to four bytes a round. The answer is not checked, since a changed value byte
        // still gives a valid form.
        for (int round = 0; round < 400; ++round) {
            bytes_t b = form;
            for (int hits = 1 + int(rng() % 4); hits > 0; --hits)
                b[rng() % b.size()] = word1_t(rng());
            survive(b, "mutation", size_t(round));
        }
    }
    // Claims 2^30 unions and gives four more bytes. At four bytes for the smallest union that
    // would need 2^32 bytes, which is 0 in 32 bits, so a size check done in 32 bits would let it
    // through.
    const bytes_t huge = {0x40, 0, 0, 0, 0, 0, 0, 0};
    packetbuf_t pb(huge.data(), xword_t(huge.size()));
    pb.setorder(bo_big);
    variant_t t;
    xword_t pos = 0;
    EXPECT_FALSE(t.deserialize(pb, pos)) << "a count the bytes cannot hold";
    EXPECT_FALSE(t.hasdata());
}

TEST(VariantForm, AShortFormClaimingAHugeCountMakesNoSlotsForIt)
{
    // Each count is one the memory could hold, so a reader without its
    // check on the count would make the slots and show them.
    const struct {
        const char* why;
        bytes_t form;
    } cases[] = {
        {"2^20 unions in no bytes", {0, 0x10, 0, 0}},
        {"2^20 unions, one empty union given", {0, 0x10, 0, 0, 0, 0, 0, 0}},
        {"2^20 unions, one int4_t union given", {0, 0x10, 0, 0, 0, 0, 0, 4, 0, 0, 0, 1}},
        {"2^20 - 1 unions, two empty unions given", {0, 0x0F, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        variant_t v;
        xword_t pos = 0;
        EXPECT_FALSE(v.deserialize(packetof(c.form, bo_big), pos)) << c.why;
        // An empty union takes four bytes, so the length divided by 4 bounds the slots: the 12
        // bytes of the third form allow 3, against the 2^20 it claims.
        EXPECT_LE(capacityof(v), c.form.size() / 4) << c.why << ": no slot past what the bytes could fill";
    }
}

// A list of strings with no free node: a copied pool chains its free nodes
// anew, which would show in the byte form.
slist_t textlist(std::initializer_list<const char*> texts)
{
    // Asks for as many nodes as there are texts, so adding them uses up the pool.
    slist_t l(tid_string, 1, xword_t(texts.size()), false);
    for (const char* t : texts)
        l.addtail(text(t), 0);
    return l;
}

census_t censusof(const variant_t& v) { return censusof(rvalue_t(v)); }

// Fixes the byte order, so that two forms can be compared byte by byte as a test of equal value.
bytes_t formof(const variant_t& v)
{
    packetbuf_t pb(bo_big);
    EXPECT_TRUE(v.serialize(pb, true));
    return bytesof(pb);
}

// Strings, a list of strings, a map of strings, a union holding a variant
// of a string, and a tuple of a string and a list.
variant_t nested()
{
    variant_t v;
    v.appendval(text("alpha"));
    v.appendval(textlist({"b1", "b2"}));
    map_t m(text("m"), so_ascending, sq_single, 0);
    m.insert(text("key"), text("value"), false);
    v.appendval(m);
    variant_t deep;
    deep.appendval(text("deep"));
    // appendval wraps the union it is given, so the element is a union that holds a variant that
    // holds a string, one level more than its neighbours.
    v.appendval(union_t(deep));
    const typeid_t tids[] = {tid_string, tid_slist};
    tuple_t t(rseries_t(tids, 2));
    t.seteltat(0, text("t0"));
    t.seteltat(1, textlist({"t1"}));
    v.appendval(t);
    // The local containers share blocks with v until they go out of scope here. After that each
    // block has one holder, which the detach test checks first.
    return v;
}

TEST(VariantDetach, ADetachedCopySharesNoBlockWithTheOriginal)
{
    const variant_t original = nested();
    const census_t alone = censusof(original);
    ASSERT_GE(alone.size(), 20u) << "every container and string is reached";
    for (const auto& [path, refc] : alone)
        EXPECT_EQ(refc, 1u) << "built with no other holder: " << path;
    const bytes_t form = formof(original);

    variant_t shallow = original;
    shallow.divorce();
    // Collects the blocks with more than one holder. The five unions are held by both variants and
    // count 2; the blocks below them have the shared union as their single holder and still count
    // 1.
    census_t unions;
    for (const auto& [path, refc] : censusof(shallow))
        if (refc != 1)
            unions.emplace_back(path, refc);
    const census_t held = {{"/0", 2}, {"/1", 2}, {"/2", 2}, {"/3", 2}, {"/4", 2}};
    EXPECT_EQ(unions, held) << "a divorce copies the top block only: its unions stay shared";

    variant_t copy = original;
    EXPECT_EQ(copy.getrefc(), 2u);
    copy.detach();
    // shallow still holds the original's five unions. It has to go before the census, or they
    // would count 2 even after a correct detach.
    shallow.destroy();
    EXPECT_EQ(censusof(copy), alone) << "every block of the copy is its own";
    EXPECT_EQ(censusof(original), alone) << "and the original's blocks are back to one holder";
    EXPECT_EQ(formof(copy), form) << "the same value";

    // From here one thing is changed at each kind of nesting, through writable references into the
    // copy: a string, a list node, a map value, a string inside a union's variant, and a list
    // inside a tuple.
    string_t& first = copy.getrefat(0);
    first.setord(0, 'A');
    slist_t& list = copy.getrefat(1);
    string_t& b1 = list.geteltref(list.gethead(), 0);
    b1.setord(0, 'B');
    map_t& m = copy.getrefat(2);
    // The last argument lets the insert replace the value of a key that is present; nested passes
    // false for its first insert.
    EXPECT_TRUE(m.insert(text("key"), text("other"), true));
    union_t& holder = copy.getrefat(3);
    variant_t& deep = holder.grabvalue();
    string_t& d = deep.getrefat(0);
    d.setord(0, 'D');
    tuple_t& t = copy.getrefat(4);
    slist_t& t1 = t.getrefat(1);
    t1.removeall();
    // Shows that the edits took effect. Without it the next check would also pass if none of them
    // had reached the copy.
    EXPECT_NE(formof(copy), form);
    EXPECT_EQ(formof(original), form) << "changing the copy leaves the original as it was";
    EXPECT_EQ(censusof(original), alone);
}

} // namespace
} // namespace brm
