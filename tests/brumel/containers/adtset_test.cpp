// Tests of bit sets: universes, members and ranges, algebra over different
// universes, inclusion, searches, text, the byte form, and universes that
// end at the largest 32-bit value.
#include "brumel/containers/adtset.h"
#include "brumel/core/adtpkt.h"
#include "brumel/containers/adtstr.h"
#include "brumel/core/adtvec.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace brm {
namespace {

// The members of a set, ascending.
std::vector<xword_t> members(const bitset_t& s)
{
    std::vector<xword_t> out;
    // The rank k counts from 1, and getsmallest answers false once k passes the number of members,
    // which ends the loop. For {3, 31} it gives 3, then 31, then fails at k = 3.
    for (xword_t k = 1, v = 0; s.getsmallest(k, v); ++k)
        out.push_back(v);
    return out;
}

// Builds a set over [lo, hi]. Listed values outside that range are dropped without an error, which
// some tests rely on. The vector is taken by value, so the storage the series points at lives
// until the set is built.
bitset_t of(xword_t lo, xword_t hi, std::vector<xword_t> values)
{
    return bitset_t(lo, hi, rseries_t(values.data(), xword_t(values.size())));
}

} // namespace

TEST(BitSet, UniversesAndMembers)
{
    // One number gives the universe [0, 31], hence the capacity of 32 below. A single value
    // outside it makes include and exclude answer false rather than raise an error.
    bitset_t s(31);
    EXPECT_FALSE(s.include(32)) << "outside the universe";
    EXPECT_TRUE(s.isempty());
    EXPECT_TRUE(s.include(31));
    EXPECT_TRUE(s.hasmember(31));
    EXPECT_EQ(s.getsize(), 1u);
    EXPECT_EQ(s.getcapacity(), 32u);
    EXPECT_FALSE(s.exclude(40));
    EXPECT_TRUE(s.flop(3, true));
    EXPECT_EQ(members(s), (std::vector<xword_t>{3, 31}));
    s.flip(3);
    // 99 lies outside [0, 31], so this flip must change nothing; only the flip of 3 shows in the
    // members.
    s.flip(99);
    EXPECT_EQ(members(s), (std::vector<xword_t>{31}));
    EXPECT_EQ(members(bitset_t::sample()), std::vector<xword_t>{});
    EXPECT_TRUE(bitset_t::sample().hasrange(0, 31));

    bitset_t r(20, 3, true);
    EXPECT_TRUE(r.hasrange(3, 20)) << "the ends are ordered";
    EXPECT_TRUE(r.isfull());
    EXPECT_EQ(codeof([&] { r.chkrange(3, 21); }), err::bounds);
    r.setuniverse(3, 20, false);
    EXPECT_TRUE(r.isempty()) << "a new universe discards the members even when it is the same";
    // The ends are reversed and partly outside: 5, 2 is read as 2 to 5 and clipped to the universe
    // [3, 20], leaving 3, 4 and 5.
    r.include(5, 2);
    bitset_t r2(3, 20, false);
    r2.include(2, 5);
    EXPECT_EQ(members(r), members(r2));
    EXPECT_EQ(members(r), (std::vector<xword_t>{3, 4, 5}));
    r.include(0, 4);
    EXPECT_EQ(members(r), (std::vector<xword_t>{3, 4, 5}));
    // Clipping needs at least one value in common with the universe. A range wholly outside raises
    // err::bounds, unlike a single value outside, which only answers false.
    EXPECT_EQ(codeof([&] { r.include(0, 2); }), err::bounds) << "a range that misses the universe";
    EXPECT_EQ(codeof([&] { r.exclude(21, 30); }), err::bounds);
    // Clipped to 4 to 20, so 4 and 5 go and 3 stays.
    r.exclude(4, 100);
    EXPECT_EQ(members(r), (std::vector<xword_t>{3}));
    r.setmaxval(40);
    EXPECT_TRUE(r.hasrange(3, 40));
    r.setminval(1);
    EXPECT_TRUE(r.hasrange(1, 40));

    EXPECT_EQ(members(bitset_t(0, 10, 4, 6)), (std::vector<xword_t>{4, 5, 6}));
    // The second argument asks for the complement within the same universe: [0, 3] without 1 and 2
    // leaves 0 and 3, as operator~ does on the next line.
    EXPECT_EQ(members(bitset_t(bitset_t(0, 3, 1, 2), true)), (std::vector<xword_t>{0, 3}));
    EXPECT_EQ(members(~bitset_t(0, 3, 1, 2)), (std::vector<xword_t>{0, 3}));

    // The character codes give both the universe and the members. The codes of abc are 97, 98 and
    // 99 with no gap, so the set is full.
    const bitset_t text(string_t(strhdl_t("abc", 1, 0)));
    EXPECT_TRUE(text.hasrange(97, 99));
    EXPECT_TRUE(text.isfull());
    EXPECT_TRUE(bitset_t(string_t()).hasrange(0, 0));
    EXPECT_TRUE(bitset_t(string_t()).isempty());
}

TEST(BitSet, SeriesGiveUniversesAndMembers)
{
    // Unsorted on purpose: the universe must come from the smallest and largest values, 7 and 40,
    // not from the first and last.
    const std::vector<xword_t> v{12, 7, 9, 40};
    const bitset_t s{rseries_t(v.data(), 4)};
    EXPECT_TRUE(s.hasrange(7, 40));
    EXPECT_EQ(members(s), (std::vector<xword_t>{7, 9, 12, 40}));
    EXPECT_EQ(members(of(8, 20, v)), (std::vector<xword_t>{9, 12}));
    bitset_t t(0, 10, false);
    // The answer counts the series values that lie in the universe. Of 12, 7, 9 and 40 only 7 and
    // 9 are in [0, 10].
    EXPECT_EQ(t.include(rseries_t(v.data(), 4)), 2u);
    EXPECT_EQ(t.exclude(rseries_t(v.data(), 4)), 2u);
    EXPECT_TRUE(t.isempty());
    t.setelements(rseries_t(v.data(), 0));
    EXPECT_TRUE(t.hasrange(0, 0) && t.isempty()) << "an empty series";
    // The elements are two bytes wide, not xword_t. Both the constructor and include must refuse
    // the series by its element type instead of reading it as wider values.
    const std::vector<word2_t> narrow{1, 2};
    EXPECT_EQ(codeof([&] { bitset_t bad{rseries_t(narrow.data(), 2)}; }), err::mismatch);
    EXPECT_EQ(codeof([&] { t.include(rseries_t(narrow.data(), 2)); }), err::mismatch);
}

TEST(BitSet, AlgebraOverDifferentUniverses)
{
    const bitset_t a = of(0, 5, {1, 2});
    const bitset_t b = of(100, 105, {100});
    // The universes do not touch, so the union's universe runs from the lower minval to the higher
    // maxval and takes in the gap from 6 to 99, none of which becomes a member.
    const bitset_t u = a | b;
    EXPECT_TRUE(u.hasrange(0, 105));
    EXPECT_EQ(members(u), (std::vector<xword_t>{1, 2, 100}));

    const bitset_t c = of(0, 10, {2, 3, 9});
    const bitset_t i = a & c;
    EXPECT_TRUE(i.hasrange(0, 5)) << "&= keeps the left universe";
    EXPECT_EQ(members(i), (std::vector<xword_t>{2}));
    const bitset_t d = a - c;
    EXPECT_TRUE(d.hasrange(0, 5));
    EXPECT_EQ(members(d), (std::vector<xword_t>{1}));
    // Unlike & and -, the symmetric difference can hold members of either side, so its universe
    // must widen to [0, 10] to have room for 9.
    const bitset_t x = a ^ c;
    EXPECT_TRUE(x.hasrange(0, 10));
    EXPECT_EQ(members(x), (std::vector<xword_t>{1, 3, 9}));

    bitset_t self = a;
    // The set is both operand and target. An operator that cleared or resized the target before
    // reading the operand would lose members here.
    self |= std::as_const(self);
    EXPECT_EQ(members(self), (std::vector<xword_t>{1, 2}));
    self -= std::as_const(self);
    EXPECT_TRUE(self.isempty());
    bitset_t into(0, 3, false);
    EXPECT_EQ(into.include(c), 2u) << "2 and 3 lie in [0, 3], 9 does not";
    // The answer counts values of a inside the universe, not members removed. Before the call the
    // set is {2, 3}; 1 and 2 are counted, but only 2 leaves.
    EXPECT_EQ(into.exclude(a), 2u) << "1 and 2 lie in [0, 3], whether members or not";
    EXPECT_EQ(members(into), (std::vector<xword_t>{3}));

    xword_t p = 0, q = 0, r = 0;
    // The counts come in the order only in a, in both, only in c. With {1, 2} and {2, 3, 9} that
    // is 1, 1 and 2.
    a.partition(c, p, q, r);
    EXPECT_EQ((std::vector<xword_t>{p, q, r}), (std::vector<xword_t>{1, 1, 2}));
    bitset_t onlya, both, onlyc;
    a.partition(c, onlya, both, onlyc);
    // The set form gives the shared part a universe covering both operands, where a & c above
    // keeps only [0, 5].
    EXPECT_TRUE(both.hasrange(0, 10));
    EXPECT_EQ(members(onlya), (std::vector<xword_t>{1}));
    EXPECT_EQ(members(both), (std::vector<xword_t>{2}));
    EXPECT_EQ(members(onlyc), (std::vector<xword_t>{3, 9}));
}

TEST(BitSet, InclusionByMembersOnly)
{
    const bitset_t e1(0, 5, false), e2(50, 60, false);
    // Expected relations of a pair. Loose means nothing is shared and neither set includes the
    // other; couple means something is shared while each also has a member of its own. Two empty
    // sets are disjoint but not loose, since each includes the other.
    struct row {
        bitset_t a, b;
        cmp_t order;
        bool disjoint, loose, couple;
        const char* why;
    };
    const row rows[] = {
        {e1, e2, cmp_eq, true, false, false, "empty sets of different universes are equal"},
        {of(0, 9, {1, 2}), of(0, 9, {2, 3}), cmp_nd, false, false, true, "each lacks one, share one"},
        {of(0, 9, {1}), of(0, 19, {1, 2}), cmp_lt, false, false, false, "proper subset"},
        {of(0, 19, {1, 2}), of(0, 9, {1}), cmp_gt, false, false, false, "proper superset"},
        {of(0, 9, {1}), of(5, 9, {7}), cmp_nd, true, true, false, "nothing shared"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(bitset_t::compare(r.a, r.b), bias_t(r.order)) << r.why;
        // The operators are derived from the same expected order, so an undetermined pair (cmp_nd)
        // must make all of ==, <, > and <= false.
        EXPECT_EQ(r.a == r.b, r.order == cmp_eq) << r.why;
        EXPECT_EQ(r.a < r.b, r.order == cmp_lt) << r.why;
        EXPECT_EQ(r.a > r.b, r.order == cmp_gt) << r.why;
        EXPECT_EQ(r.a <= r.b, r.order == cmp_lt || r.order == cmp_eq) << r.why;
        EXPECT_EQ(r.a.isdisjoint(r.b), r.disjoint) << r.why;
        EXPECT_EQ(r.a.isjoint(r.b), !r.disjoint) << r.why;
        EXPECT_EQ(r.a.isloose(r.b), r.loose) << r.why;
        EXPECT_EQ(r.a.iscouple(r.b), r.couple) << r.why;
    }
    const bitset_t s = of(0, 9, {4});
    EXPECT_FALSE(s.isdisjoint(s));
    // Two distinct empty sets count as disjoint in the first row, but a set compared with itself
    // never does, so identity matters here and not just the members.
    EXPECT_FALSE(e1.isdisjoint(e1)) << "even when empty";
    EXPECT_TRUE(s.issubseq(s) && s.issuperseq(s));
    EXPECT_FALSE(s.isloose(s) || s.iscouple(s) || s < s);
    EXPECT_EQ(s.comparewith(s), bias_t(cmp_eq));
}

TEST(BitSet, SearchesForMembersAndNonMembers)
{
    const bitset_t s = of(0, 12, {4, 9, 12});
    xword_t out = 77;
    // Ranks count from 1 at either end: the largest is 12 and the second largest 9.
    EXPECT_TRUE(s.getlargest(2, out));
    EXPECT_EQ(out, 9u);
    EXPECT_TRUE(s.getsmallest(3, out));
    EXPECT_EQ(out, 12u);
    out = 77;
    // A rank above the size and a rank of 0 both fail. The value 77 is planted to show that a
    // failed search writes nothing.
    EXPECT_FALSE(s.getsmallest(4, out));
    EXPECT_FALSE(s.getlargest(0, out));
    EXPECT_EQ(out, 77u) << "out unchanged";

    const bitset_t t = of(0, 9, {4, 9});
    // The last argument chooses what is sought: true a member, false a non-member. At or below 8
    // the nearest member is 4, while 8 itself is a non-member.
    EXPECT_TRUE(t.getmaxle(8, out, true));
    EXPECT_EQ(out, 4u);
    EXPECT_TRUE(t.getmaxle(8, out, false));
    EXPECT_EQ(out, 8u);
    // A start above maxval is no failure when searching downwards; the search begins at 9. Below
    // minval it fails, as nothing lies further down.
    EXPECT_TRUE(t.getmaxle(100, out, true));
    EXPECT_EQ(out, 9u);
    EXPECT_TRUE(t.getminge(5, out, true));
    EXPECT_EQ(out, 9u);
    EXPECT_TRUE(t.getminge(4, out, false));
    EXPECT_EQ(out, 5u);
    out = 77;
    EXPECT_FALSE(t.getminge(10, out, true)) << "past maxval";
    EXPECT_FALSE(of(3, 9, {5}).getmaxle(2, out, true)) << "below minval";
    EXPECT_FALSE(of(3, 9, {5}).getmaxle(4, out, true));
    EXPECT_TRUE(of(3, 9, {3}).getmaxle(3, out, true));
    EXPECT_EQ(out, 3u);
}

TEST(BitSet, ListsValuesInVectors)
{
    vector_t v;
    EXPECT_EQ(of(3, 9, {9, 4, 7}).getmembers(v), 3u);
    ASSERT_EQ(v.getlbound(), 0u);
    ASSERT_EQ(v.getubound(), 2u);
    EXPECT_TRUE(v.geteltat(0).hastype(tid_xword));
    // Captures v by reference, so the later at(1) reads the vector as refilled by getnonmembers.
    auto at = [&](xword_t i) { return static_cast<const xword_t&>(v.geteltat(i)); };
    const std::vector<xword_t> got{at(0), at(1), at(2)};
    EXPECT_EQ(got, (std::vector<xword_t>{4, 7, 9}));
    EXPECT_EQ(of(3, 5, {4}).getnonmembers(v), 2u);
    EXPECT_EQ(at(1), 5u);
    EXPECT_EQ(bitset_t(4).getmembers(v), 0u);
    EXPECT_FALSE(v.hasdata()) << "no members: no storage";
    EXPECT_EQ(bitset_t(0, 4, true).getnonmembers(v), 0u);
    EXPECT_FALSE(v.hasdata());
}

TEST(BitSet, TextListsValuesInTwoByteCharacters)
{
    string_t text;
    EXPECT_EQ(bitset_t(5).getmembers(text), 0u);
    // The opening and closing parts each bring their own blank, so an empty list shows two blanks
    // between the braces.
    EXPECT_EQ(plain(text), "{  }");
    EXPECT_EQ(text.getwidth(), 2u);
    EXPECT_EQ(of(0, 10, {0, 10}).getmembers(text), 2u);
    EXPECT_EQ(plain(text), "{ 0, 10 }");
    EXPECT_EQ(of(0, 10, {3}).getmembers(text), 1u);
    EXPECT_EQ(plain(text), "{ 3 }");
    EXPECT_EQ(of(0, 3, {1}).getnonmembers(text), 3u);
    EXPECT_EQ(plain(text), "{ 0, 2, 3 }");
    EXPECT_EQ(of(0xFFFFFFFEu, 0xFFFFFFFFu, {0xFFFFFFFFu}).getmembers(text), 1u);
    EXPECT_EQ(plain(text), "{ 4294967295 }");
}

TEST(BitSet, UniversesReachingTheLargestValueEnd)
{
    const xword_t top = 0xFFFFFFFFu;
    // Both ends of the universe are members. A walk that steps a 32-bit value while it is at most
    // top would wrap to 0 and not end.
    bitset_t s = of(top - 5, top, {top - 5, top});
    EXPECT_EQ(members(s), (std::vector<xword_t>{top - 5, top}));
    xword_t out = 0;
    EXPECT_TRUE(s.getlargest(1, out));
    EXPECT_EQ(out, top);
    // The value top is a member and nothing follows it, so the search for a non-member must fail
    // and not wrap round to 0.
    EXPECT_FALSE(s.getminge(top, out, false));
    EXPECT_TRUE(s.getmaxle(top, out, false));
    EXPECT_EQ(out, top - 1);

    // The two universes overlap in [top - 5, top - 3] and share only the member top - 5, so each
    // operator below has a distinct result.
    const bitset_t low = of(top - 9, top - 3, {top - 9, top - 5});
    const bitset_t u = s | low;
    EXPECT_TRUE(u.hasrange(top - 9, top));
    EXPECT_EQ(members(u), (std::vector<xword_t>{top - 9, top - 5, top}));
    EXPECT_EQ(members(s ^ low), (std::vector<xword_t>{top - 9, top}));
    EXPECT_EQ(members(s & low), (std::vector<xword_t>{top - 5}));
    EXPECT_EQ(members(s - low), (std::vector<xword_t>{top}));
    xword_t a = 0, b = 0, c = 0;
    s.partition(low, a, b, c);
    EXPECT_EQ((std::vector<xword_t>{a, b, c}), (std::vector<xword_t>{1, 1, 1}));
    bitset_t copy(top - 1, top, false);
    EXPECT_EQ(copy.include(s), 1u);
    EXPECT_TRUE(s > copy);

    // The universe [0, 0xFFFFFFFF] has 2^32 values, a count that wraps to 0 in 32 bits, so it must
    // be refused before any size is worked out from it.
    EXPECT_EQ(codeof([] { bitset_t whole(0xFFFFFFFFu); }), err::bounds) << "2^32 bits cannot be held";
    EXPECT_EQ(codeof([] { bitset_t whole(0, 0xFFFFFFFFu, false); }), err::bounds);
}

TEST(BitSet, ByteFormRoundTripsAndReadersRefuseBadInput)
{
    const bitset_t s = of(3, 12, {3, 5, 12});
    packetbuf_t buf(bo_big);
    ASSERT_TRUE(s.serialize(buf, true));
    // The refused call must also leave the buffer alone: the size check below still expects the 14
    // bytes of one set.
    EXPECT_FALSE(s.serialize(buf, false));
    // Bits are numbered from minval, lowest bit first. With minval 3, the values 3 and 5 are bits
    // 0 and 2, giving 0x05; 12 is bit 9, which is bit 1 of the second byte, giving 0x02.
    const std::vector<word1_t> golden{
        0x00, 0x00, 0x00, 0x0A, // count: 10 bits
        0x05, 0x02,             // bits: 3 and 5 in the first byte, 12 in the second
        0x00, 0x00, 0x00, 0x03, // minval
        0x00, 0x00, 0x00, 0x0C, // maxval
    };
    ASSERT_EQ(buf.getsize(), golden.size());
    EXPECT_EQ(std::vector<word1_t>(buf.gethdl(), buf.gethdl() + buf.getsize()), golden);

    // Starts with another universe, [0, 1], to show that reading replaces the universe along with
    // the members.
    bitset_t back(1);
    xword_t pos = 0;
    ASSERT_TRUE(back.deserialize(buf, pos));
    EXPECT_EQ(pos, golden.size());
    EXPECT_TRUE(back.hasrange(3, 12));
    EXPECT_EQ(members(back), members(s));

    packetbuf_t little(bo_little);
    ASSERT_TRUE(s.serialize(little, true));
    EXPECT_EQ(little.gethdl()[0], 0x0A) << "counts follow the buffer's order";
    pos = 0;
    ASSERT_TRUE(back.deserialize(little, pos));
    EXPECT_EQ(members(back), members(s));

    // Every cut of the form is refused and leaves the set as it was.
    for (xword_t n = 1; n < golden.size(); ++n) {
        // Lengths 1 to 13 stop inside each field in turn, so a reader that changed the set or the
        // position before having read everything would be caught.
        packetbuf_t cut(golden.data(), n);
        cut.setorder(bo_big);
        bitset_t kept = of(0, 2, {1});
        xword_t at = 0;
        EXPECT_FALSE(kept.deserialize(cut, at)) << n;
        EXPECT_EQ(at, 0u) << n;
        EXPECT_EQ(members(kept), (std::vector<xword_t>{1})) << n;
        EXPECT_TRUE(kept.hasrange(0, 2)) << n;
    }
    // A count that disagrees with the universe, and a huge count.
    std::vector<word1_t> wrong = golden;
    // Index 13 is the low byte of maxval. Raising it to 13 makes [3, 13] hold 11 values while the
    // count still says 10.
    wrong[13] = 0x0D;
    packetbuf_t bad(wrong.data(), xword_t(wrong.size()));
    bad.setorder(bo_big);
    pos = 0;
    EXPECT_FALSE(back.deserialize(bad, pos));
    // The count claims 0xFFFFFFFF bits but two bytes follow, so it has to be checked against the
    // data present.
    const std::vector<word1_t> huge{0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02};
    packetbuf_t big(huge.data(), xword_t(huge.size()));
    big.setorder(bo_big);
    pos = 0;
    EXPECT_FALSE(back.deserialize(big, pos));
}

} // namespace brm
