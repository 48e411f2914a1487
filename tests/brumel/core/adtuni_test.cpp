// Tests of unions and tuples as values: copy-on-write, type and trait checks,
// access to empty ones, assignment into live targets, and comparison. Their
// byte forms are pinned in adtpkt_test.cpp.
#include "brumel/core/adtpai.h"
#include "brumel/core/adtpkt.h"
#include "brumel/core/adttim.h"
#include "brumel/core/adtuni.h"
#include "brumel/core/adtvec.h"

#include "adtref_probe.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace brm {
namespace {


// A class value that owns a heap block: bytes of a text.
packetbuf_t textof(const char* s) { return packetbuf_t(s, xword_t(std::strlen(s))); }

// The cast is unchecked, so the union must already hold an int4_t; another type's bytes would be
// read as an int. An empty union raises err::nodata in getvalue before the cast is reached.
int4_t intof(const union_t& u) { return *static_cast<const int4_t*>(u.getvalue().getdata()); }
// Like intof, this trusts the caller that element i is an int4_t. A bad index or an empty tuple
// raises in geteltat, so only the element's type is left to the caller.
int4_t intat(const tuple_t& t, xword_t i) { return *static_cast<const int4_t*>(t.geteltat(i).getdata()); }

// One refusal: act is run through codeof, the error code it yields must equal code, and why names
// the row when it does not.
struct raisecase_t {
    const char* why;
    std::function<void()> act;
    xword_t code;
};

// The rows share the objects below by reference, so a refused call must also leave its object as
// it was. The union "empty", for instance, goes through a read, a write and a failed copy, and is
// still expected to be of tid_none after the loop.
TEST(UnionsAndTuples, ChecksRaiseTheirCodes)
{
    const int4_t five = 5;
    const int2_t seven = 7;
    const word4_t w = 1;
    // Two different types, so that a valid index can still meet a wrong type: an int4_t offered to
    // element 1, which is an int2_t, raises err::mismatch and not err::bounds.
    const typeid_t tids[] = {tid_int4, tid_int2};
    // These are plain int4_t values, so the series has element type tid_int4 and is refused with
    // err::format for that type, whatever the numbers are.
    const int4_t notids[] = {4, 3};
    // The first id is registered and the second is not, so the refusal shows that the check goes
    // on past the first entry of the list.
    const typeid_t badtid[] = {tid_int4, typeid_t(3500)};
    union_t empty;
    union_t i4(rvalue_t{five});
    union_t i2(rvalue_t{seven});
    tuple_t none;
    tuple_t two(rseries_t(tids, 2));
    vector_t novec;
    vector_t intvec(0, 1, tid_int4);
    // The element type is right here, which gets the vector past the err::format check that stops
    // intvec; only the id stored at index 1 is then refused, with err::unregistered.
    vector_t badvec(0, 1, tid_typeid);
    badvec.seteltat(0, rvalue_t(tid_int4));
    badvec.seteltat(1, rvalue_t(typeid_t(3500)));
    // The same unregistered id gives two codes, depending on the constructor: err::unregistered
    // from a list or a vector of ids, err::format from the form that takes a count and one id. The
    // lambdas refer to locals of this test and must run before it returns.
    const std::vector<raisecase_t> cases = {
        {"empty union: read", [&] { empty.getvalue(); }, err::nodata},
        {"empty union: write", [&] { empty.grabvalue(); }, err::nodata},
        {"empty union: chkhasdata", [&] { empty.chkhasdata(); }, err::nodata},
        {"empty union into a target", [&] {
             int4_t t = 0;
             empty.getvalue(lvalue_t(t), false);
         },
         err::mismatch},
        {"union of int2 is not int4", [&] { i2.chkhastype(tid_int4); }, err::mismatch},
        {"union into a target of another type", [&] {
             word4_t t = 0;
             i4.getvalue(lvalue_t(t), false);
         },
         err::mismatch},
        {"unions of int4 and int2 differ in traits", [&] { i4.chkhastraits(i2); }, err::traits},
        {"an empty and a full union differ in traits", [&] { empty.chkhastraits(i4); }, err::traits},
        {"a union of an unregistered type", [] { union_t u{typeid_t(3500)}; }, err::unregistered},
        {"empty tuple: read", [&] { none.geteltat(0); }, err::nodata},
        {"empty tuple: write", [&] { none.getrefat(0); }, err::nodata},
        {"empty tuple: seteltat", [&] { none.seteltat(0, rvalue_t(five)); }, err::nodata},
        {"empty tuple: exchange", [&] { none.exchange(0, 1); }, err::nodata},
        {"empty tuple: chkhasdata", [&] { none.chkhasdata(); }, err::nodata},
        {"tuple index past the count", [&] { two.geteltat(2); }, err::bounds},
        {"tuple type of a bad index", [&] { two.gettypeof(2); }, err::bounds},
        {"tuple exchange with a bad index", [&] { two.exchange(0, 2); }, err::bounds},
        {"tuple element into a target of a bad index", [&] {
             int4_t t = 0;
             two.geteltat(5, lvalue_t(t), true);
         },
         err::bounds},
        {"tuple element of another type", [&] { two.seteltat(1, rvalue_t(five)); }, err::mismatch},
        {"tuple element into a target of another type", [&] {
             word4_t t = 0;
             two.geteltat(0, lvalue_t(t), false);
         },
         err::mismatch},
        {"tuple chkhastype", [&] { two.chkhastype(1, tid_int4); }, err::mismatch},
        {"tuples of other shapes differ in traits", [&] { two.chkhastraits(none); }, err::traits},
        {"a type list not of type ids", [&] { tuple_t t{rseries_t(notids, 2)}; }, err::format},
        {"an empty type list", [&] { tuple_t t{rseries_t(tids, 0)}; }, err::bounds},
        {"an unregistered type in the list", [&] { tuple_t t{rseries_t(badtid, 2)}; }, err::unregistered},
        {"a vector not of type ids", [&] { tuple_t t{intvec}; }, err::format},
        {"a vector without elements", [&] { tuple_t t{novec}; }, err::bounds},
        {"an unregistered type in a vector", [&] { tuple_t t{badvec}; }, err::unregistered},
        {"an unregistered type in the count form", [] { tuple_t t(3, typeid_t(3500)); }, err::format},
        {"pair of other types", [&] { pair_t(rvalue_t(five), rvalue_t(w)).chkhastypes(tid_int4, tid_int4); },
         err::mismatch},
        {"triple of other types", [&] { triple_t(tid_int4, tid_int4, tid_int2).chkhastypes(tid_int4, tid_int4, tid_int4); },
         err::mismatch},
    };
    for (const raisecase_t& c : cases)
        EXPECT_EQ(codeof(c.act), c.code) << c.why;

    // Refusals that do not raise.
    int4_t target = 99;
    word4_t other = 99;
    // The last argument picks how a mismatch is told: true returns false and leaves the target
    // alone, false raises err::mismatch as in the table above. Both targets start at 99 so that a
    // stray write would show.
    EXPECT_FALSE(empty.getvalue(lvalue_t(target), true));
    EXPECT_FALSE(i4.getvalue(lvalue_t(other), true));
    EXPECT_FALSE(two.geteltat(1, lvalue_t(target), true));
    EXPECT_EQ(target, 99);
    EXPECT_EQ(other, 99u);
    EXPECT_TRUE(empty.hastype(tid_none));
    EXPECT_TRUE(union_t().hastraits(empty));
    // An empty tuple answers tid_none for an index it does not have, whereas a tuple with elements
    // raises err::bounds, as two.gettypeof(2) does above.
    EXPECT_EQ(none.gettypeof(7), tid_none);
    EXPECT_FALSE(tuple_t(0, tid_int4).hasdata()) << "a count of 0 gives an empty tuple";
}

// Sharing is seen from outside in two ways: unions by the address of their data, tuples by the
// reference count of their block. Each write goes through one copy, and the other copy is then
// read to prove that it kept its value.
TEST(UnionsAndTuples, CopiesShareUntilOneWrites)
{
    const int4_t five = 5, nine = 9;
    union_t a(rvalue_t{five});
    union_t b(a);
    // The addresses are taken with getvalue, which leaves the block shared. grabvalue would not do
    // here, since it gives its union a private block, as the next write shows.
    EXPECT_EQ(a.getvalue().getdata(), b.getvalue().getdata()) << "a copy shares the block";
    *static_cast<int4_t*>(b.grabvalue().getdata()) = 6;
    EXPECT_EQ(intof(a), 5);
    EXPECT_EQ(intof(b), 6);
    EXPECT_NE(a.getvalue().getdata(), b.getvalue().getdata());
    union_t c = a;
    c.setvalue(rvalue_t(nine));
    EXPECT_EQ(intof(a), 5) << "setvalue makes the block private first";
    EXPECT_EQ(intof(c), 9);

    const typeid_t tids[] = {tid_int4, tid_int4, tid_int4};
    // Element 1 is left unset on purpose: a new int4_t element reads as 0, so t is (5, 0, 9) once
    // the two calls below are done.
    tuple_t t(rseries_t(tids, 3));
    t.seteltat(0, rvalue_t(five));
    t.seteltat(2, rvalue_t(nine));
    tuple_t u(t);
    // The count belongs to the shared block, so both tuples report 2. The write through u.getrefat
    // then splits them, and each is the one owner of its block.
    EXPECT_EQ(t.getrefc(), 2u);
    EXPECT_EQ(u.getrefc(), 2u);
    *static_cast<int4_t*>(u.getrefat(1).getdata()) = 7;
    EXPECT_EQ(t.getrefc(), 1u);
    EXPECT_EQ(u.getrefc(), 1u);
    EXPECT_EQ(intat(t, 1), 0);
    EXPECT_EQ(intat(u, 1), 7);

    // v starts on t's block as (5, 0, 9). The exchange of 0 and 2 must separate it first and
    // leaves (9, 0, 5) in v alone.
    tuple_t v(t);
    v.exchange(0, 2);
    EXPECT_EQ(intat(v, 0), 9);
    EXPECT_EQ(intat(v, 2), 5);
    EXPECT_EQ(intat(t, 0), 5) << "exchange on a copy reorders that copy only";
    EXPECT_EQ(intat(t, 2), 9);

    // Traced as (head, body, tail): (5, 9, 9) becomes (5, 9, 5) with settailval, (5, 5, 9) when
    // sbwtail swaps body and tail, and (9, 5, 5) when shwtail swaps head and tail.
    triple_t tr{rvalue_t(five), rvalue_t(nine), rvalue_t(nine)};
    tr.settailval(rvalue_t(five));
    tr.sbwtail();
    EXPECT_EQ(*static_cast<const int4_t*>(tr.getbodyval().getdata()), 5);
    tr.shwtail();
    EXPECT_EQ(*static_cast<const int4_t*>(tr.getheadval().getdata()), 9);
    // The tail is given by type id alone. The swap has to carry the types along with the values,
    // so the int2 type moves to the head.
    pair_t p(rvalue_t(five), tid_int2);
    p.swap();
    EXPECT_EQ(p.getheadtype(), tid_int2);
    EXPECT_EQ(p.gettailtype(), tid_int4);
}

TEST(UnionsAndTuples, TypeIdVectorsBuildTuplesAndReadTheirTypes)
{
    const std::vector<typeid_t> mixed = {tid_int4, tid_string, tid_bool1};
    struct {
        const char* why;
        xword_t lbound;
        std::vector<typeid_t> tids;
    } const cases[] = {
        {"three types from index 0", 0, mixed},
        {"the vector's own bounds do not matter", 7, mixed},
        {"one element", 3, {tid_word2}},
        {"the same type repeated", 0, {tid_int4, tid_int4}},
    };
    for (const auto& c : cases) {
        const xword_t n = xword_t(c.tids.size());
        // With lbound 7 and three ids the bounds are 7 to 9. Each row needs at least one id,
        // because n is unsigned and n - 1 would wrap at 0.
        vector_t in(c.lbound, c.lbound + n - 1, tid_typeid);
        for (xword_t i = 0; i < n; ++i)
            in.seteltat(c.lbound + i, rvalue_t(c.tids[i]));
        // Tuple elements count from 0 whatever the vector's lower bound: the id at lbound + i
        // becomes the type of element i.
        tuple_t t(in);
        ASSERT_EQ(t.getcount(), n) << c.why;
        EXPECT_TRUE(t.hastids(rseries_t(c.tids.data(), n))) << c.why;

        // The out vector held something else: it is made anew.
        vector_t out(5, 9, tid_int4);
        // gettids returns the element count and rebuilds the vector with bounds 0 to n - 1, so
        // neither the old bounds 5 to 9 nor the old element type survives.
        ASSERT_EQ(t.gettids(out), n) << c.why;
        EXPECT_EQ(out.gettypeid(), tid_typeid) << c.why;
        EXPECT_EQ(out.getlbound(), 0u) << c.why;
        EXPECT_EQ(out.getubound(), n - 1) << c.why;
        for (xword_t i = 0; i < n; ++i)
            EXPECT_EQ(*static_cast<const typeid_t*>(out.geteltat(i).getdata()), c.tids[i]) << c.why << " at " << i;

        // create replaces the block of a tuple of another shape.
        tuple_t u(2, tid_float8);
        // In the row with the repeated type the old and new tuples both have two elements, so
        // there the types alone must bring about the change.
        u.create(in);
        EXPECT_TRUE(u.hastraits(t)) << c.why;
    }

    // An empty tuple leaves the vector as it was.
    vector_t kept(2, 3, tid_int4);
    const int4_t six = 6;
    kept.seteltat(3, rvalue_t(six));
    // The return value of 0 is the only sign that nothing was written; the old type, bounds and
    // the 6 at index 3 all stay, so a caller must check it before reading ids.
    EXPECT_EQ(tuple_t().gettids(kept), 0u);
    EXPECT_EQ(kept.gettypeid(), tid_int4);
    EXPECT_EQ(kept.getlbound(), 2u);
    EXPECT_EQ(*static_cast<const int4_t*>(kept.geteltat(3).getdata()), 6);
}

TEST(UnionsAndTuples, ValuesOfOtherTypesReplaceAndTargetsAreAssigned)
{
    const int4_t five = 5;
    const packetbuf_t hello = textof("hello, a string longer than any small-string buffer");
    union_t u(rvalue_t{five});
    // The new value has another type, so the union changes its type id from int4 to packetbuf
    // rather than raising. A tuple element, by contrast, keeps its type and refuses such a value.
    u.setvalue(rvalue_t(hello));
    ASSERT_EQ(u.gettypeid(), tid_packetbuf);
    EXPECT_TRUE(static_cast<const packetbuf_t&>(u.getvalue()) == hello);

    // The target already holds a string: assignment releases it (ASan
    // reports a leak otherwise).
    packetbuf_t target = textof("an old value the target must let go of, long enough to be on the heap");
    // An lvalue_t target must be a live object, since its old value is released here and not just
    // overwritten as raw memory.
    ASSERT_TRUE(u.getvalue(lvalue_t(target), false));
    EXPECT_TRUE(target == hello);

    const typeid_t tids[] = {tid_int4, tid_packetbuf};
    tuple_t t(rseries_t(tids, 2));
    t.seteltat(1, rvalue_t(hello));
    packetbuf_t other = textof("yet another old value of the target, also long enough for the heap");
    ASSERT_TRUE(t.geteltat(1, lvalue_t(other), false));
    EXPECT_TRUE(other == hello);

    // Going back to a plain type also has to let go of the union's hold on the string.
    u.setvalue(rvalue_t(five));
    EXPECT_EQ(intof(u), 5);
}

TEST(UnionsAndTuples, Comparison)
{
    const int4_t five = 5, seven = 7, nine = 9;
    const word4_t one = 1;
    const packetbuf_t a = textof("a"), b = textof("b");
    const union_t empty;
    const typeid_t two[] = {tid_int4, tid_int4};
    const typeid_t three[] = {tid_int4, tid_int4, tid_int4};
    // Each row returns a bias_t, so that "not ordered" can be told from less, equal and greater.
    // Note the difference on empty values: two empty unions give cmp_nd, two empty tuples give
    // cmp_eq.
    struct {
        const char* why;
        std::function<bias_t()> got;
        cmp_t want;
    } const cases[] = {
        {"two empty unions are not ordered", [&] { return empty.comparewith(union_t()); }, cmp_nd},
        {"an empty union is less than a full one", [&] { return empty.comparewith(union_t(rvalue_t(five))); },
         cmp_lt},
        {"values of one type", [&] { return union_t(rvalue_t(five)).comparewith(union_t(rvalue_t(seven))); },
         cmp_lt},
        {"the type id decides first",
         [&] { return union_t(rvalue_t(nine)).comparewith(union_t(rvalue_t(union_t(rvalue_t(one))))); }, cmp_lt},
        {"a union of a union is greater than one of int4",
         [&] { return union_t(rvalue_t(union_t(rvalue_t(one)))).comparewith(union_t(rvalue_t(nine))); }, cmp_gt},
        {"class values by their own order", [&] { return union_t(rvalue_t(b)).comparewith(union_t(rvalue_t(a))); },
         cmp_gt},
        {"two empty tuples are equal", [&] { return tuple_t().comparewith(tuple_t()); }, cmp_eq},
        {"an empty tuple is less", [&] { return tuple_t().comparewith(tuple_t(1, tid_int4)); }, cmp_lt},
        {"fewer elements are less whatever the values",
         [&] {
             // x is (9, 0) against (0, 0, 0). By elements x would be greater, since 9 > 0, so
             // cmp_lt shows that the count is compared first.
             tuple_t x{rseries_t(two, 2)};
             x.seteltat(0, rvalue_t(nine));
             return x.comparewith(tuple_t(rseries_t(three, 3)));
         },
         cmp_lt},
        {"(int4 5, bytes a) < (int4 5, bytes b)",
         [&] { return pair_t(rvalue_t(five), rvalue_t(a)).comparewith(pair_t(rvalue_t(five), rvalue_t(b))); },
         cmp_lt},
        {"(int4 9) < (word4 1): equal sizes leave the type ids",
         [&] {
             // By value 9 against 1 would give cmp_gt; the expected cmp_lt can only come from the
             // types.
             tuple_t x(1, tid_int4), y(1, tid_word4);
             x.seteltat(0, rvalue_t(nine));
             y.seteltat(0, rvalue_t(one));
             return x.comparewith(y);
         },
         cmp_lt},
        {"equal elements", [&] { return pair_t(rvalue_t(five), rvalue_t(a)).comparewith(pair_t(rvalue_t(five), rvalue_t(a))); },
         cmp_eq},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got().getcmp(), c.want) << c.why;

    // An element that cannot be compared stops the comparison once reached.
    registerprobes();
    // The probe types are registered before any value of tid_mute is built, since a union of an
    // unregistered id raises. One sample serves both sides below, so even the same object does not
    // compare as equal to itself.
    const mute_t& m = mute_t::sample();
    const int4_t four = 4;
    const pair_t x{rvalue_t(five), rvalue_t(&m, tid_mute)};
    EXPECT_EQ(x.comparewith(pair_t(rvalue_t(five), rvalue_t(&m, tid_mute))).getcmp(), cmp_nd);
    EXPECT_EQ(pair_t(rvalue_t(four), rvalue_t(&m, tid_mute)).comparewith(x).getcmp(), cmp_lt);
    EXPECT_EQ(union_t(rvalue_t(&m, tid_mute)).comparewith(union_t(rvalue_t(&m, tid_mute))).getcmp(), cmp_nd);
}

} // namespace
} // namespace brm
