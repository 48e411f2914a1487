// Tests of the array block and handle: making and measuring, element
// access, shapes, reshaping, comparison, sorting and searching, strides, and
// the structural operations (taking, dropping, permuting, nesting, razing,
// partitioning, joining, reversing, rotating, positions and dimensions).
#include "brumel/core/adtarr.h"

#include "brumel/containers/adtstr.h"
#include "brumel/core/adtuni.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <utility>
#include <vector>

namespace brm {
namespace {

// A series that carries an exact type id (xword_t 9, xint_t 5), as the
// arrays' own storage does.
class typedseries_t : public rseries_t {
public:
    // Passes the type id on explicitly instead of having it deduced from T. The tests build the
    // series inside the call that reads it, so a temporary vector is still alive there.
    template <class T>
    typedseries_t(typeid_t t, const std::vector<T>& v) : rseries_t(t, v.data(), xword_t(v.size()))
    {
    }
};

using ints_t = std::vector<int4_t>;
using words_t = std::vector<xword_t>;

array_t ints(const ints_t& v) { return array_t(rseries_t(v.data(), xword_t(v.size()))); }
// cols is the second dimension, and there are as many rows as the values need: five values in 2
// columns make 3 rows with one cell left at its default.
array_t ints(const ints_t& v, xword_t cols) { return array_t(rseries_t(v.data(), xword_t(v.size())), cols); }
// a and b are the last two dimensions and the first follows from the number of values: 24 values
// with 3 and 4 make two layers.
array_t ints(const ints_t& v, xword_t a, xword_t b) { return array_t(rseries_t(v.data(), xword_t(v.size())), a, b); }

// A shape array of type 9: one row {lbound, ubound} per dimension.
array_t shape(const std::vector<std::pair<xword_t, xword_t>>& rows)
{
    // Lays the pairs end to end and cuts them into two columns, so {0, 1} and {4, 3} become the
    // rows of a 2 by 2 array. Nothing is checked here, which lets the tests pass reversed bounds.
    words_t w;
    for (const auto& r : rows) {
        w.push_back(r.first);
        w.push_back(r.second);
    }
    return array_t(typedseries_t(tid_xword, w), 2);
}

array_t words(const words_t& v) { return array_t(typedseries_t(tid_xword, v)); }
// Signed counts of type 5 for the rotations, which refuse the type 4 array that ints would give.
array_t xints(const std::vector<xint_t>& v) { return array_t(typedseries_t(tid_xint, v)); }

// The elements in storage order, row by row, whatever the bounds. It reads them as int4_t without
// a check, so it must not be given an array of another type.
ints_t vals(const array_t& a)
{
    if (!a.hasdata())
        return {};
    const int4_t* p = static_cast<const int4_t*>(a.getaddr());
    return ints_t(p, p + a.getcapacity());
}

// {lbound, ubound} of each dimension in turn.
words_t boundsof(const array_t& a)
{
    words_t b;
    // Dimensions are numbered from 1 here, as in the other calls that take one.
    for (xword_t k = 1; k <= a.getamplitude(); ++k) {
        b.push_back(a.getlbound(k));
        b.push_back(a.getubound(k));
    }
    return b;
}

// The nested array at an element of a type-58 array.
const array_t& nested(const array_t& nest, const words_t& at) { return *static_cast<const array_t*>(nest.getaddrof(at.data())); }

array_t nestof(const std::vector<array_t>& elts)
{
    // One dimension from 0 to the last index. The list must not be empty, or the upper bound would
    // wrap to 0xFFFFFFFF.
    const xword_t bounds[2] = {0, xword_t(elts.size()) - 1};
    array_t nest(1, bounds, tid_array);
    for (xword_t i = 0; i < elts.size(); ++i)
        nest.setelt(rvalue_t(&elts[i], tid_array), &i);
    return nest;
}


// Making, measuring, access

TEST(ArrayBlock, MakingAndMeasures)
{
    // Lower and upper bound of each dimension in turn: 1 to 2 and 0 to 2. The volume is the scope
    // of the first dimension, 2, the grade is the elements in one of its positions, 3, and their
    // product is the capacity, 6.
    const xword_t bounds[4] = {1, 2, 0, 2};
    const array_t a(2, bounds, tid_int4);
    EXPECT_EQ(vals(a), ints_t(6, 0)) << "default int4 elements";
    EXPECT_EQ(a.getvolume(), 2u);
    EXPECT_EQ(a.getgrade(), 3u);
    EXPECT_EQ(a.getcapacity(), 6u);
    EXPECT_EQ(a.getamplitude(), 2u);
    EXPECT_EQ(a.getdepth(), 0u);
    EXPECT_EQ(a.getpitch(), 4u);
    EXPECT_EQ(a.gettypeid(), tid_int4);
    EXPECT_EQ(a.getencltypeid(), tid_none);
    EXPECT_EQ(a.getscope(2), 3u);

    const array_t nil;
    EXPECT_EQ(nil.getcapacity(), 0u);
    // A nil array answers a scope with 0 but raises for a bound, and an array with data raises for
    // a scope past its last dimension.
    EXPECT_EQ(nil.getscope(1), 0u) << "nil answers 0";
    EXPECT_EQ(codeof([&] { a.getscope(3); }), err::bounds);
    EXPECT_EQ(codeof([&] { nil.getlbound(1); }), err::bounds);
}

TEST(ArrayBlock, MakingRefusesBadDimensions)
{
    struct makecase_t {
        const char* why;
        words_t bounds;
        typeid_t tid;
        xword_t code;
    };
    // An upper bound one below the lower is an empty dimension and allowed; {5, 3} is two below
    // and refused. The fourth case has 2^16 times 2^17 elements, 2^33, which would look like 0 in
    // 32 bits. In the last one 0 to 0xFFFFFFFF also has a scope of 0 once it wraps.
    const std::vector<makecase_t> cases = {
        {"no dimension", {}, tid_int4, err::bounds},
        {"unregistered type", {0, 1}, typeid_t(3500), err::unregistered},
        {"reversed bounds", {5, 3}, tid_int4, err::arraybounds},
        {"2^33 elements do not fit 32 bits", {0, 0xFFFF, 0, 0x1FFFF}, tid_word1, err::noroom},
        {"an empty dimension is allowed", {5, 4, 0, 0xFFFFFFFF}, tid_int4, 0},
    };
    // Two bounds make a dimension, so the count is half the length of the list, and 0 for the
    // empty one.
    for (const makecase_t& c : cases)
        EXPECT_EQ(codeof([&] { array_t a(xword_t(c.bounds.size() / 2), c.bounds.data(), c.tid); }), c.code) << c.why;
}

TEST(ArrayBlock, FromRangeFillsRowByRow)
{
    const ints_t five = {1, 2, 3, 4, 5};
    const array_t m = ints(five, 2);
    EXPECT_EQ(boundsof(m), (words_t{0, 2, 0, 1}));
    EXPECT_EQ(vals(m), (ints_t{1, 2, 3, 4, 5, 0})) << "the sixth cell keeps the default";
    // No columns gives a nil array instead of a division by zero when the rows are worked out; the
    // same holds for a last dimension of 0 below.
    EXPECT_FALSE(ints(five, 0).hasdata());

    // A layer of 2 by 2 takes four values, so five need two layers, and the last three of the
    // eight cells keep their defaults.
    const array_t l = ints(five, 2, 2);
    EXPECT_EQ(boundsof(l), (words_t{0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(vals(l), (ints_t{1, 2, 3, 4, 5, 0, 0, 0}));
    EXPECT_FALSE(ints(five, 3, 0).hasdata());

    const array_t empty = ints({});
    EXPECT_EQ(boundsof(empty), (words_t{0, 0xFFFFFFFF})) << "scope 0 modulo 2^32";
    EXPECT_EQ(empty.getcapacity(), 0u);
    EXPECT_EQ(empty.getscope(1), 0u);
}

TEST(ArrayBlock, OffsetsAreRowMajorAndIndicesOutsideRaise)
{
    const xword_t bounds[4] = {1, 2, 0, 2};
    const array_t a(2, bounds, tid_int4);
    // Row 2 is the second row, as the rows start at 1: (2 - 1) * 3 + 1 gives 4.
    const words_t at = {2, 1};
    EXPECT_EQ(a.calcoffset(at.data()), 4u);
    // Below the first row, past the last row, past the last column, and an index that would be -1
    // if it were signed.
    for (const words_t& bad : {words_t{0, 0}, words_t{3, 0}, words_t{1, 3}, words_t{0xFFFFFFFF, 0}})
        EXPECT_EQ(codeof([&] { a.calcoffset(bad.data()); }), err::arraybounds) << bad[0] << "," << bad[1];
}

TEST(ArrayBlock, CopiesShareUntilOneIsChanged)
{
    array_t a = ints({1, 2, 3});
    array_t b = a;
    EXPECT_EQ(a.getrefc(), 2u);
    const int4_t v = 99;
    // An index is passed as the address of one number per dimension, so a vector takes the address
    // of a single one.
    const xword_t at = 1;
    // a and b share a block until this write, which has to give b its own first. Afterwards each
    // block has one holder.
    b.setelt(v, &at);
    EXPECT_EQ(vals(a), (ints_t{1, 2, 3}));
    EXPECT_EQ(vals(b), (ints_t{1, 99, 3}));
    EXPECT_EQ(a.getrefc(), 1u);
    EXPECT_EQ(b.getrefc(), 1u);
}

TEST(ArrayBlock, SetBoundsKeepsPositionsInOrder)
{
    struct boundcase_t {
        const char* why;
        xword_t k, lbound, ubound;
        words_t bounds;
        ints_t vals;
        xword_t code;
    };
    const ints_t ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The values follow their position, not their index: renumbering to 5..14 leaves them in
    // place. An empty dimension, which the constructor allows, is refused here, as is a scope of
    // 2^32. A refused call leaves bounds and values as they were.
    const std::vector<boundcase_t> cases = {
        {"same scope renumbers", 1, 5, 14, {5, 14}, ten, 0},
        {"smaller keeps the first", 1, 0, 2, {0, 2}, {0, 1, 2}, 0},
        {"larger appends defaults", 1, 0, 11, {0, 11}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0}, 0},
        {"reversed", 1, 3, 2, {0, 9}, ten, err::arraybounds},
        {"2^32 positions", 1, 0, 0xFFFFFFFF, {0, 9}, ten, err::noroom},
        {"no such dimension", 2, 0, 1, {0, 9}, ten, err::bounds},
    };
    for (const boundcase_t& c : cases) {
        array_t a = ints(ten);
        EXPECT_EQ(codeof([&] { a.setbounds(c.k, c.lbound, c.ubound); }), c.code) << c.why;
        EXPECT_EQ(boundsof(a), c.bounds) << c.why;
        EXPECT_EQ(vals(a), c.vals) << c.why;
    }

    // Changing the last dimension moves data in storage. With four columns the 4 goes from offset
    // 3 to offset 4; going on to two columns keeps 1, 2 and 4, 5, not the first four cells.
    array_t m = ints({1, 2, 3, 4, 5, 6}, 3);
    m.setbounds(2, 0, 3);
    EXPECT_EQ(vals(m), (ints_t{1, 2, 3, 0, 4, 5, 6, 0})) << "every line along 2 grows";
    m.setbounds(2, 0, 1);
    EXPECT_EQ(vals(m), (ints_t{1, 2, 4, 5})) << "every line along 2 shrinks";
}

TEST(ArrayBlock, RavelWaiveAtomizeAndSetShape)
{
    ints_t n24(24);
    for (int4_t i = 0; i < 24; ++i)
        n24[i] = i + 1;
    array_t a = ints(n24, 3, 4);
    // Starts the first dimension at 1 to show that its lower bound survives: waive joins the
    // dimensions after it into one of 3 * 4 = 12, and ravel joins all of them into 1..24.
    a.setbounds(1, 1, 2);
    array_t w = a;
    w.waive();
    EXPECT_EQ(boundsof(w), (words_t{1, 2, 0, 11}));
    EXPECT_EQ(vals(w), n24);
    array_t r = a;
    r.ravel();
    EXPECT_EQ(boundsof(r), (words_t{1, 24}));
    EXPECT_EQ(vals(r), n24);

    // One element stays a vector of one position, while five get a dimension of a single position
    // in front.
    array_t one = ints({7});
    one.atomize();
    EXPECT_EQ(boundsof(one), (words_t{0, 0}));
    array_t five = ints({1, 2, 3, 4, 5});
    five.atomize();
    EXPECT_EQ(boundsof(five), (words_t{0, 0, 0, 4}));

    // Setting a shape works on the storage order. The 2 by 2 shape keeps four of the six values,
    // and going back to six positions gives defaults, not the 4 and 5 that were cut off.
    array_t s = ints({0, 1, 2, 3, 4, 5});
    s.setshape(shape({{0, 1}, {0, 1}}));
    EXPECT_EQ(vals(s), (ints_t{0, 1, 2, 3})) << "surplus trailing elements go";
    s.setshape(shape({{3, 8}}));
    EXPECT_EQ(boundsof(s), (words_t{3, 8}));
    EXPECT_EQ(vals(s), (ints_t{0, 1, 2, 3, 0, 0}));
    EXPECT_EQ(codeof([&] { s.setshape(shape({{0, 1}, {4, 3}})); }), err::arraybounds);
    // The values would make a good shape, but a shape has to be of type 9. In the line above the
    // type is right and the second dimension, 4 to 3, is refused.
    EXPECT_EQ(codeof([&] { s.setshape(ints({0, 1, 0, 1}, 2)); }), err::shape) << "an int4 array is no shape";
    EXPECT_EQ(boundsof(s), (words_t{3, 8})) << "a refused shape changes nothing";
}

TEST(ArrayBlock, ShapesFramesAndPackets)
{
    const array_t m = ints({1, 2, 3, 4, 5, 6}, 3);
    array_t b = m;
    b.setbounds(1, 1, 2);
    // Copies a shape out as plain numbers, lower and upper bound for each dimension. It reads
    // xword_t, which the type check further down confirms.
    const auto rowsof = [](const array_t& s) {
        const xword_t* p = static_cast<const xword_t*>(s.getaddr());
        return words_t(p, p + s.getcapacity());
    };
    // getshape(k) leaves out the first k dimensions and getframe(k) keeps them. Where nothing
    // remains both give the single row {0, 0}, and a frame asked for more dimensions than there
    // are gives them all.
    EXPECT_EQ(rowsof(b.getshape(0)), (words_t{1, 2, 0, 2}));
    EXPECT_EQ(rowsof(b.getshape(1)), (words_t{0, 2}));
    EXPECT_EQ(rowsof(b.getshape(2)), (words_t{0, 0})) << "past the last dimension";
    EXPECT_EQ(rowsof(b.getframe(0)), (words_t{0, 0}));
    EXPECT_EQ(rowsof(b.getframe(1)), (words_t{1, 2}));
    EXPECT_EQ(rowsof(b.getframe(7)), (words_t{1, 2, 0, 2}));
    EXPECT_EQ(b.getshape(0).gettypeid(), tid_xword);

    // The argument is a position counted from 0, not an index. The packet has the remaining
    // dimensions, here one row of three.
    const array_t row = m.getpacket(1);
    EXPECT_EQ(boundsof(row), (words_t{0, 2}));
    EXPECT_EQ(vals(row), (ints_t{4, 5, 6}));
    array_t v = ints({10, 20, 30, 40, 50});
    // With bounds 5..9 position 2 is the element at index 7, and the one-element result keeps that
    // index as its bounds. Positions end at 4, so 5 is refused.
    v.setbounds(1, 5, 9);
    const array_t cell = v.getpacket(2);
    EXPECT_EQ(boundsof(cell), (words_t{7, 7}));
    EXPECT_EQ(vals(cell), (ints_t{30}));
    EXPECT_EQ(codeof([&] { v.getpacket(5); }), err::arraybounds);
}

TEST(ArrayBlock, ComparisonNeedsEqualTraitsAndCapacities)
{
    const array_t a = ints({1, 2, 3, 4, 5, 6}, 3);
    array_t moved = a;
    moved.setbounds(1, 7, 8);
    struct cmpcase_t {
        const char* why;
        array_t other;
        cmp_t expect;
    };
    // The first difference decides: in {1, 2, 3, 4, 4, 9} the fifth element is smaller, so a is
    // greater in spite of the 9 after it. Six values in 2 columns have the same capacity but
    // another second dimension, which leaves no order to give.
    const std::vector<cmpcase_t> cases = {
        {"only the first lbound differs", moved, cmp_eq},
        {"a larger element", ints({1, 2, 3, 4, 5, 7}, 3), cmp_lt},
        {"a smaller element", ints({1, 2, 3, 4, 4, 9}, 3), cmp_gt},
        {"equal traits, another capacity", ints({1, 2, 3, 4, 5, 6, 7, 8, 9}, 3), cmp_nd},
        {"other bounds of dimension 2", ints({1, 2, 3, 4, 5, 6}, 2), cmp_nd},
        {"a nil array is less", array_t(), cmp_gt},
    };
    for (const cmpcase_t& c : cases)
        EXPECT_EQ(a.comparewith(c.other).getcmp(), c.expect) << c.why;
    // A nil array orders below one with data and equals another nil one.
    EXPECT_EQ(array_t().comparewith(a).getcmp(), cmp_lt);
    EXPECT_EQ(array_t().comparewith(array_t()).getcmp(), cmp_eq);
    EXPECT_TRUE(a == moved);
    EXPECT_TRUE(array_t() == array_t());
    EXPECT_FALSE(a == array_t());
    EXPECT_EQ(array_t::compare(a, a).getcmp(), cmp_nd) << "arrays are not comparable as elements";
}

TEST(ArrayBlock, ClearAndFillRanges)
{
    array_t m = ints({1, 2, 3, 4, 5, 6, 7, 8, 9}, 3);
    // Takes the dimension, the first position and the number of positions, so this blanks columns
    // 1 and 2 in all three rows.
    m.clear(2, 1, 2);
    EXPECT_EQ(vals(m), (ints_t{1, 0, 0, 4, 0, 0, 7, 0, 0}));
    const int4_t seven = 7;
    m.fill(1, 0, 1, seven);
    EXPECT_EQ(vals(m), (ints_t{7, 7, 7, 4, 0, 0, 7, 0, 0}));
    const words_t at = {1, 0};
    // The overload with an index blanks one cell: row 1, column 0, which is offset 3.
    m.clear(at.data());
    EXPECT_EQ(vals(m)[3], 0);

    // The calls below are refused for the type, for positions past the end, or for a count of 0.
    // The snapshot shows that none of them wrote part of its range first.
    const ints_t before = vals(m);
    const float8_t other = 1.5;
    EXPECT_EQ(codeof([&] { m.fill(at.data(), other); }), err::mismatch);
    EXPECT_EQ(codeof([&] { m.fill(1, 0, 3, other); }), err::mismatch);
    EXPECT_EQ(codeof([&] { m.clear(1, 2, 2); }), err::arraybounds) << "past the last row";
    EXPECT_EQ(codeof([&] { m.clear(1, 0, 0); }), err::arraybounds) << "count 0";
    EXPECT_EQ(codeof([&] { m.fill(2, 3, 1, seven); }), err::arraybounds);
    EXPECT_EQ(vals(m), before);
}

// Sorting, searching, strides

TEST(ArrayHandle, SortBothOrders)
{
    array_t up = ints({3, 1, 2});
    EXPECT_TRUE(up.sort(so_ascending));
    EXPECT_EQ(vals(up), (ints_t{1, 2, 3}));
    array_t down = ints({3, 1, 2});
    EXPECT_TRUE(down.sort(so_descending));
    EXPECT_EQ(vals(down), (ints_t{3, 2, 1}));
    array_t one = ints({5});
    // False says that there was nothing to sort, not that the sort failed; the element stays and
    // nothing raises.
    EXPECT_FALSE(one.sort(so_ascending));
    EXPECT_EQ(vals(one), (ints_t{5}));
    EXPECT_FALSE(array_t().sort(so_ascending));
    array_t m = ints({6, 5, 4, 3, 2, 1}, 3);
    EXPECT_TRUE(m.sort(so_ascending));
    EXPECT_EQ(vals(m), (ints_t{1, 2, 3, 4, 5, 6})) << "a matrix sorts as one sequence";

    // Checks against std::sort with a fixed seed. Twenty possible values in up to forty places
    // make duplicates common, and a length of 1 turns up too, which is why the answer of sort is
    // not checked here.
    std::mt19937 rng(58);
    for (int round = 0; round < 50; ++round) {
        ints_t v(1 + rng() % 40);
        for (int4_t& x : v)
            x = int4_t(rng() % 20) - 10;
        for (const srtorder_t order : {so_ascending, so_descending}) {
            array_t a = ints(v);
            a.sort(order);
            ints_t expect = v;
            std::sort(expect.begin(), expect.end());
            if (order == so_descending)
                std::reverse(expect.begin(), expect.end());
            EXPECT_EQ(vals(a), expect) << "round " << round;
        }
    }
}

TEST(ArrayHandle, SearchSequentialAndByHalving)
{
    const array_t up = ints({1, 3, 5, 7});
    const array_t down = ints({7, 5, 3, 1});
    struct searchcase_t {
        const char* why;
        const array_t* a;
        int4_t value;
        // 0 searches one by one and works on any order. The other two halve the range and need an
        // array sorted that way.
        xint_t order;
        xword_t from;
        bool found;
        xword_t index;
    };
    // The start index comes back as the place found and is unchanged when the value is absent.
    // Searching for 1 from index 1 therefore fails and leaves 1, although the value stands at
    // index 0.
    const std::vector<searchcase_t> cases = {
        {"ascending, present", &up, 5, so_ascending, 0, true, 2},
        {"ascending, absent", &up, 4, so_ascending, 0, false, 0},
        {"ascending, first", &up, 1, so_ascending, 0, true, 0},
        {"ascending, last", &up, 7, so_ascending, 0, true, 3},
        {"ascending, before the start", &up, 1, so_ascending, 1, false, 1},
        {"ascending, below all", &up, 0, so_ascending, 0, false, 0},
        {"descending, present", &down, 3, so_descending, 0, true, 2},
        {"descending, last", &down, 1, so_descending, 0, true, 3},
        {"descending, absent", &down, 6, so_descending, 0, false, 0},
        {"sequential", &down, 5, 0, 0, true, 1},
        {"sequential, absent", &down, 4, 0, 0, false, 0},
    };
    for (const searchcase_t& c : cases) {
        xword_t at = c.from;
        EXPECT_EQ(c.a->search(c.value, c.order, &at), c.found) << c.why;
        EXPECT_EQ(at, c.index) << c.why;
    }
    // A range whose end lies before its start is empty and answers false without raising.
    xword_t from = 2;
    const xword_t to = 1;
    const int4_t five = 5;
    EXPECT_FALSE(up.search(five, 0, &from, &to)) << "to before from";
    from = 0;
    // The end is inclusive: 5 stands at index 2 and is found with 2 as the last index.
    const xword_t two = 2;
    EXPECT_TRUE(up.search(five, so_ascending, &from, &two));
    EXPECT_EQ(from, 2u);
    xword_t at = 0;
    EXPECT_FALSE(array_t().search(five, 0, &at));
    const float8_t other = 5;
    EXPECT_EQ(codeof([&] { up.search(other, 0, &at); }), err::mismatch);
}

TEST(ArrayHandle, StridesOverRowsAndColumns)
{
    array_t m = ints({1, 2, 3, 4, 5, 6}, 3);
    // A stride gives the address of the element in row r and column c; this reads it as int4_t.
    const auto at = [](const stride_t& s, xword_t r, xword_t c) { return *reinterpret_cast<const int4_t*>(s(r, c)); };
    // Along dimension 2 with true the stride sees the matrix as it is stored, 2 rows of 3, and (1,
    // 2) is the last element. With false rows and columns trade places, so the same element is (2,
    // 1).
    const stride_t cols = m.getstride(2, true);
    EXPECT_EQ(cols.getrowcount(), 2u);
    EXPECT_EQ(cols.getcolcount(), 3u);
    EXPECT_EQ(at(cols, 1, 2), 6);
    EXPECT_EQ(at(cols, 0, 1), 2);
    const stride_t rows = m.getstride(2, false);
    EXPECT_EQ(rows.getrowcount(), 3u);
    EXPECT_EQ(rows.getcolcount(), 2u);
    EXPECT_EQ(at(rows, 2, 1), 6);
    EXPECT_EQ(at(rows, 1, 0), 2);
    // Along dimension 1 with true a step in c goes down a column of the matrix: (0, 1) is the 4
    // below the 1.
    const stride_t lines = m.getstride(1, true);
    EXPECT_EQ(lines.getrowcount(), 3u) << "the columns are the lines along 1";
    EXPECT_EQ(at(lines, 2, 1), 6);
    EXPECT_EQ(at(lines, 0, 1), 4);
    EXPECT_EQ(codeof([&] { cols(0, 3); }), err::bounds);
    EXPECT_EQ(codeof([&] { cols(2, 0); }), err::bounds);
    EXPECT_EQ(codeof([&] { m.getstride(3, true); }), err::bounds);
    // Two strides made separately with the same arguments are equal; the transposed one over the
    // same elements is not.
    EXPECT_TRUE(cols == m.getstride(2, true));
    EXPECT_FALSE(cols == rows);
}

// Structural operations

TEST(ArrayOps, TakeWithAndWithoutAlignment)
{
    const array_t m = ints({1, 2, 3, 4, 5, 6, 7, 8, 9}, 3);
    // A shape with fewer rows than the array has dimensions applies to the first ones and takes
    // the rest whole. The result keeps the bounds asked for, 1 to 2.
    const array_t rows = m.take(shape({{1, 2}}));
    EXPECT_EQ(boundsof(rows), (words_t{1, 2, 0, 2}));
    EXPECT_EQ(vals(rows), (ints_t{4, 5, 6, 7, 8, 9}));

    // The alignment shifts the content by one row and one column into the larger result, so the 1
    // lands at row 1, column 1. Without an alignment it stays in the top left corner.
    const array_t aligned = m.take(shape({{0, 4}, {0, 4}}), words({1, 1}));
    EXPECT_EQ(vals(aligned), (ints_t{0, 0, 0, 0, 0, 0, 1, 2, 3, 0, 0, 4, 5, 6, 0, 0, 7, 8, 9, 0, 0, 0, 0, 0, 0}));
    const array_t plain = m.take(shape({{0, 3}, {0, 3}}));
    EXPECT_EQ(vals(plain), (ints_t{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 0}));
    // Going from 3 to 5 positions leaves room for a shift of 2, and the 9 asked for is cut to
    // that.
    const array_t capped = ints({1, 2, 3}).take(shape({{0, 4}}), words({9}));
    EXPECT_EQ(vals(capped), (ints_t{0, 0, 1, 2, 3})) << "the shift is at most the growth";

    EXPECT_FALSE(array_t().take(shape({{0, 1}})).hasdata());
    // The shape has two rows for an array of one dimension. The two calls after it fail for the
    // type of the shape and of the alignment.
    EXPECT_EQ(codeof([&] { ints({1, 2}).take(shape({{0, 1}, {0, 1}})); }), err::bounds);
    EXPECT_EQ(codeof([&] { m.take(ints({0, 1}, 2)); }), err::shape);
    EXPECT_EQ(codeof([&] { m.take(shape({{0, 4}}), ints({1})); }), err::shape) << "alignment of type 4";
}

TEST(ArrayOps, DropBlanksARegion)
{
    array_t v = ints({1, 2, 3, 4, 5, 6});
    // Nothing is taken out: positions 2 and 3 get the default and the length stays 6.
    v.drop(shape({{2, 3}}));
    EXPECT_EQ(vals(v), (ints_t{1, 2, 0, 0, 5, 6}));
    array_t f = ints({1, 2, 3, 4, 5, 6});
    // Four positions are filled from two values, which start over: 8, 9, 8, 9.
    f.drop(shape({{1, 4}}), ints({8, 9}));
    EXPECT_EQ(vals(f), (ints_t{1, 8, 9, 8, 9, 6})) << "the fill repeats";
    array_t m = ints({1, 2, 3, 4, 5, 6, 7, 8, 9}, 3);
    m.drop(shape({{1, 1}}));
    EXPECT_EQ(vals(m), (ints_t{1, 2, 3, 0, 0, 0, 7, 8, 9})) << "the other dimensions whole";
    array_t self = ints({1, 2, 3});
    // Fill and target are the same array, so the fill has to be kept apart from the positions
    // being blanked; otherwise zeros would be copied back.
    self.drop(shape({{0, 2}}), self);
    EXPECT_EQ(vals(self), (ints_t{1, 2, 3})) << "filled from its own old content";

    const float8_t d[] = {1.0};
    EXPECT_EQ(codeof([&] { v.drop(shape({{0, 1}}), array_t(rseries_t(d, 1))); }), err::mismatch);
    EXPECT_EQ(codeof([&] { v.drop(shape({{0, 1}, {0, 1}})); }), err::bounds);
    EXPECT_EQ(vals(v), (ints_t{1, 2, 0, 0, 5, 6}));
    array_t nil;
    nil.drop(shape({{0, 1}}));
    EXPECT_FALSE(nil.hasdata());
}

TEST(ArrayOps, TransposeAndCommutate)
{
    const array_t m = ints({1, 2, 3, 4, 5, 6}, 3);
    const array_t t = m.transpose();
    EXPECT_EQ(boundsof(t), (words_t{0, 2, 0, 1}));
    EXPECT_EQ(vals(t), (ints_t{1, 4, 2, 5, 3, 6}));
    // The permutation names, for each dimension of the result in turn, the source dimension it
    // comes from, counted from 1. {2, 1} is therefore the transpose.
    EXPECT_TRUE(m.commutate(typedseries_t(tid_xword, words_t{2, 1})) == t);
    // A dimension given twice, one that does not exist, too few of them, and 0, which is below the
    // first.
    for (const words_t& bad : {words_t{1, 1}, words_t{1, 3}, words_t{1}, words_t{0, 1}})
        EXPECT_EQ(codeof([&] { m.commutate(typedseries_t(tid_xword, bad)); }), err::shape);

    ints_t n24(24);
    for (int4_t i = 0; i < 24; ++i)
        n24[i] = i;
    const array_t c = ints(n24, 3, 4);
    // The last source dimension comes first, so the scopes 2, 3, 4 become 4, 2, 3 and the element
    // at (i, j, k) is found at (k, i, j). The loops check this for all 24.
    const array_t p = c.commutate(typedseries_t(tid_xword, words_t{3, 1, 2}));
    EXPECT_EQ(boundsof(p), (words_t{0, 3, 0, 1, 0, 2}));
    for (xword_t i = 0; i < 2; ++i)
        for (xword_t j = 0; j < 3; ++j)
            for (xword_t k = 0; k < 4; ++k) {
                const words_t src = {i, j, k};
                const words_t dst = {k, i, j};
                EXPECT_EQ(*static_cast<const int4_t*>(p.getaddrof(dst.data())),
                          *static_cast<const int4_t*>(c.getaddrof(src.data())));
            }

    const array_t v = ints({1, 2});
    EXPECT_EQ(v.transpose().getrefc(), 2u) << "a vector is handed back shared";
}

TEST(ArrayOps, EncloseAndDisclose)
{
    array_t v = ints({1, 2, 3});
    // With 0 the whole array becomes a single nested element. Disclosing adds the cell's dimension
    // behind the one position, which is why the result has two dimensions and not the original
    // one.
    v.enclose(0);
    EXPECT_EQ(v.gettypeid(), tid_array);
    EXPECT_EQ(boundsof(v), (words_t{0, 0}));
    EXPECT_EQ(v.getdepth(), 1u);
    v.disclose(shape({{0, 2}}));
    EXPECT_EQ(v.gettypeid(), tid_int4);
    EXPECT_EQ(boundsof(v), (words_t{0, 0, 0, 2}));
    EXPECT_EQ(vals(v), (ints_t{1, 2, 3}));

    const array_t m = ints({1, 2, 3, 4, 5, 6}, 3);
    array_t rows = m;
    // Keeps one dimension outside and nests the rest, so each row becomes an element of its own.
    rows.enclose(1);
    EXPECT_EQ(boundsof(rows), (words_t{0, 1}));
    EXPECT_EQ(vals(nested(rows, {1})), (ints_t{4, 5, 6}));
    struct disclosecase_t {
        std::pair<xword_t, xword_t> cell;
        ints_t vals;
    };
    // The cell gives the size each nested row takes in the result: 3 restores the matrix, 2 cuts
    // each row, and 4 pads each with a default.
    for (const disclosecase_t& c : std::vector<disclosecase_t>{{{0, 2}, {1, 2, 3, 4, 5, 6}},
                                                                {{0, 1}, {1, 2, 4, 5}},
                                                                {{0, 3}, {1, 2, 3, 0, 4, 5, 6, 0}}}) {
        array_t d = rows;
        d.disclose(shape({c.cell}));
        EXPECT_EQ(vals(d), c.vals) << "a cell of " << c.cell.second + 1;
    }

    array_t each = m;
    // Keeping both dimensions nests each value alone, as an array with the bounds 0 to 0.
    each.enclose(2);
    EXPECT_EQ(boundsof(each), (words_t{0, 1, 0, 2}));
    EXPECT_EQ(vals(nested(each, {1, 2})), (ints_t{6}));
    EXPECT_EQ(boundsof(nested(each, {1, 2})), (words_t{0, 0}));
    EXPECT_EQ(codeof([&] { each.enclose(3); }), err::bounds);
    array_t cased = each;
    // Still two holders afterwards: a change would have had to give cased a block of its own.
    cased.encase(1);
    EXPECT_EQ(cased.getrefc(), 2u) << "an array already nested is left alone";

    const string_t s = text("x");
    const array_t strings(rseries_t(&s, 1));
    // The nested arrays hold int4_t and strings, so the type that can hold both is the union. The
    // nil one between them has no say in it.
    array_t mixed = nestof({ints({7, 8}), array_t(), strings});
    EXPECT_EQ(mixed.getencltypeid(), tid_union);
    // Two cells for each of the three elements make six unions: two numbers, two empty ones for
    // the nil array, then the string and an empty one, as there is just one string.
    mixed.disclose(shape({{0, 1}}));
    EXPECT_EQ(mixed.gettypeid(), tid_union);
    const union_t* u = static_cast<const union_t*>(mixed.getaddr());
    EXPECT_EQ(u[0].gettypeid(), tid_int4);
    EXPECT_EQ(u[1].gettypeid(), tid_int4);
    EXPECT_EQ(u[2].gettypeid(), tid_none) << "a nil element leaves its cell empty";
    EXPECT_EQ(u[4].gettypeid(), tid_string);
    EXPECT_EQ(u[5].gettypeid(), tid_none);
}

TEST(ArrayOps, RazeFlattensTheNest)
{
    // The nil array in the middle adds nothing to the flattened result, not even a default.
    const array_t deep = nestof({ints({3}), array_t(), ints({4, 5})});
    array_t a = nestof({ints({1, 2}), deep});
    EXPECT_EQ(a.getdepth(), 2u);
    a.raze();
    EXPECT_EQ(a.gettypeid(), tid_int4);
    EXPECT_EQ(vals(a), (ints_t{1, 2, 3, 4, 5}));
    // The deeper nest comes first here, which tells a walk in order from one that collects level
    // by level.
    array_t b = nestof({deep, ints({1, 2})});
    b.raze();
    EXPECT_EQ(vals(b), (ints_t{3, 4, 5, 1, 2})) << "depth first, in order";

    const string_t s = text("s");
    // The string lies one level deeper than the number. Their types differ, so the flat array is
    // made of unions.
    array_t mixed = nestof({ints({1}), nestof({array_t(rseries_t(&s, 1))})});
    mixed.raze();
    ASSERT_EQ(mixed.gettypeid(), tid_union);
    const union_t* u = static_cast<const union_t*>(mixed.getaddr());
    EXPECT_EQ(u[0].gettypeid(), tid_int4);
    EXPECT_EQ(u[1].gettypeid(), tid_string);

    array_t nils = nestof({array_t(), nestof({array_t()})});
    nils.raze();
    EXPECT_FALSE(nils.hasdata());
    array_t flat = ints({1, 2, 3, 4}, 2);
    flat.raze();
    EXPECT_EQ(boundsof(flat), (words_t{0, 3})) << "a plain array is ravelled";
}

TEST(ArrayOps, FenceSplitsAlongADimension)
{
    const array_t m = ints({1, 2, 3, 4, 5, 6}, 3);
    // With false the argument is the dimension that is split, one element for each of its
    // positions. With true it is the one that runs inside the elements. For a matrix fence(1,
    // false) and fence(2, true) therefore both give the rows.
    const array_t byrow = m.fence(1, false);
    EXPECT_EQ(boundsof(byrow), (words_t{0, 1}));
    EXPECT_EQ(vals(nested(byrow, {1})), (ints_t{4, 5, 6}));
    const array_t bycol = m.fence(2, false);
    EXPECT_EQ(boundsof(bycol), (words_t{0, 2}));
    EXPECT_EQ(vals(nested(bycol, {2})), (ints_t{3, 6}));
    const array_t lines = m.fence(2, true);
    EXPECT_EQ(boundsof(lines), (words_t{0, 1}));
    EXPECT_EQ(vals(nested(lines, {0})), (ints_t{1, 2, 3}));
    const array_t columns = m.fence(1, true);
    EXPECT_EQ(boundsof(columns), (words_t{0, 2}));
    EXPECT_EQ(vals(nested(columns, {1})), (ints_t{2, 5}));
    const array_t v = ints({1, 2});
    EXPECT_EQ(v.fence(1, false).getrefc(), 2u) << "a vector is handed back shared";
}

TEST(ArrayOps, Partitions)
{
    const array_t v = ints({10, 20, 30, 40, 50});
    // A label of 0 leaves its position out, and a new part begins where the label changes. 1, 1,
    // 0, 2, 1 gives 10 and 20, then 40, then 50, without the 30.
    const array_t p = v.partvert(1, typedseries_t(tid_xword, words_t{1, 1, 0, 2, 1}));
    EXPECT_EQ(boundsof(p), (words_t{0, 0, 0, 2}));
    EXPECT_EQ(vals(nested(p, {0, 0})), (ints_t{10, 20}));
    EXPECT_EQ(vals(nested(p, {0, 1})), (ints_t{40}));
    EXPECT_EQ(vals(nested(p, {0, 2})), (ints_t{50}));

    const array_t m = ints({1, 2, 3, 4, 5, 6}, 3);
    // The labels go with the three columns and each row is split alike, so the result has a row of
    // parts for each row of m.
    const array_t q = m.partvert(2, typedseries_t(tid_xword, words_t{2, 1, 1}));
    EXPECT_EQ(boundsof(q), (words_t{0, 1, 0, 1}));
    EXPECT_EQ(vals(nested(q, {0, 1})), (ints_t{2, 3}));
    EXPECT_EQ(vals(nested(q, {1, 0})), (ints_t{4}));
    // Here the dimension named is the one not split: the three labels go with the columns, and two
    // labels for dimension 1 are refused below. The two 1s are separate parts because the 0 stands
    // between them.
    const array_t h = m.parthorz(1, typedseries_t(tid_xword, words_t{1, 0, 1}));
    EXPECT_EQ(boundsof(h), (words_t{0, 1, 0, 1}));
    EXPECT_EQ(vals(nested(h, {0, 1})), (ints_t{3}));
    EXPECT_EQ(vals(nested(h, {1, 0})), (ints_t{4}));

    EXPECT_EQ(codeof([&] { v.partvert(1, typedseries_t(tid_xword, words_t{1, 1})); }), err::shape);
    // Labels that are all 0 leave no part, and this raises instead of giving an empty result.
    EXPECT_EQ(codeof([&] { v.partvert(1, typedseries_t(tid_xword, words_t{0, 0, 0, 0, 0})); }), err::shape);
    EXPECT_EQ(codeof([&] { m.parthorz(1, typedseries_t(tid_xword, words_t{1, 1})); }), err::shape);
}

TEST(ArrayOps, ReverseAndRotate)
{
    struct movecase_t {
        const char* why;
        std::function<void(array_t&)> op;
        ints_t vals;
    };
    // A positive count moves elements towards the end and a negative one towards the start: {1, 2,
    // 3} by 1 is {3, 1, 2}, and {4, 5, 6} by -1 is {5, 6, 4}. Counts wrap at the length, so 4 on
    // lines of three acts as 1, and a single count serves both rows. The horz forms name the
    // dimension that stays fixed for a matrix, which is why reversehorz(1) equals reversevert(2).
    const std::vector<movecase_t> cases = {
        {"reverse lines along 2", [](array_t& a) { a.reversevert(2); }, {3, 2, 1, 6, 5, 4}},
        {"reverse lines along 1", [](array_t& a) { a.reversevert(1); }, {4, 5, 6, 1, 2, 3}},
        {"reverse cross-sections of 1", [](array_t& a) { a.reversehorz(1); }, {3, 2, 1, 6, 5, 4}},
        {"reverse cross-sections of 2", [](array_t& a) { a.reversehorz(2); }, {4, 5, 6, 1, 2, 3}},
        {"rotate each row its own way", [](array_t& a) { a.rotatevert(2, xints({1, -1})); }, {3, 1, 2, 5, 6, 4}},
        {"rotate counts repeat", [](array_t& a) { a.rotatevert(2, xints({4})); }, {3, 1, 2, 6, 4, 5}},
        {"rotate cross-sections", [](array_t& a) { a.rotatehorz(2, xints({1})); }, {4, 5, 6, 1, 2, 3}},
        {"rotate by 0", [](array_t& a) { a.rotatevert(1, xints({0})); }, {1, 2, 3, 4, 5, 6}},
    };
    for (const movecase_t& c : cases) {
        array_t m = ints({1, 2, 3, 4, 5, 6}, 3);
        c.op(m);
        EXPECT_EQ(vals(m), c.vals) << c.why;
    }
    array_t abc = ints({1, 2, 3});
    abc.rotatevert(1, xints({-1}));
    EXPECT_EQ(vals(abc), (ints_t{2, 3, 1}));
    abc = ints({1, 2, 3});
    abc.rotatevert(1, xints({1}));
    EXPECT_EQ(vals(abc), (ints_t{3, 1, 2}));
    // Counts have to be of type 5, and a nil array of counts is refused as well. The vector keeps
    // the order of the last good rotation.
    EXPECT_EQ(codeof([&] { abc.rotatevert(1, ints({1})); }), err::shape) << "counts of type 4";
    EXPECT_EQ(codeof([&] { abc.rotatehorz(1, array_t()); }), err::shape);
    EXPECT_EQ(vals(abc), (ints_t{3, 1, 2}));
}

// Runs each join on a copy of its target and compares bounds and values. Other shapes are cut or
// filled with defaults to fit the target.
TEST(ArrayOps, Joins)
{
    struct joincase_t {
        const char* why;
        array_t target;
        std::function<void(array_t&, const array_t&)> op;
        array_t other;
        words_t bounds;
        ints_t vals;
    };
    // annex adds whole rows: five values at two per row need three rows, the last one filled with
    // 0. append matches row by row, cutting 1, 2, 3 to 1, 2 and completing a lone 7 to 7, 0. patch
    // and latch widen the rows; with a third value to add, patch makes a third row and latch drops
    // it. stitch spreads three values over two lines, two to a line. overlay and laminate add a
    // dimension in front: overlay uses as many layers as the values need, laminate exactly one.
    const std::vector<joincase_t> cases = {
        {"annex cuts rows of the grade", ints({10, 11, 12, 13}, 2), [](array_t& a, const array_t& o) { a.annex(o); },
         ints({1, 2, 3, 4, 5}), {0, 4, 0, 1}, {10, 11, 12, 13, 1, 2, 3, 4, 5, 0}},
        {"append cuts each row", ints({10, 11, 12, 13}, 2), [](array_t& a, const array_t& o) { a.append(o); },
         ints({1, 2, 3, 4, 5, 6}, 3), {0, 3, 0, 1}, {10, 11, 12, 13, 1, 2, 4, 5}},
        {"append completes each row", ints({10, 11, 12, 13}, 2), [](array_t& a, const array_t& o) { a.append(o); },
         ints({7, 8}), {0, 3, 0, 1}, {10, 11, 12, 13, 7, 0, 8, 0}},
        {"patch adds the rows only the second has", ints({1, 2, 3, 4}, 2),
         [](array_t& a, const array_t& o) { a.patch(o); }, ints({7, 8, 9}), {0, 2, 0, 2},
         {1, 2, 7, 3, 4, 8, 0, 0, 9}},
        {"latch keeps the rows", ints({1, 2, 3, 4}, 2), [](array_t& a, const array_t& o) { a.latch(o); },
         ints({7, 8, 9}), {0, 1, 0, 2}, {1, 2, 7, 3, 4, 8}},
        {"patch of a vector as a column", ints({1, 2}), [](array_t& a, const array_t& o) { a.patch(o); },
         ints({5, 6}), {0, 1, 0, 1}, {1, 5, 2, 6}},
        {"stitch spreads over the lines", ints({1, 2, 3, 4}, 2), [](array_t& a, const array_t& o) { a.stitch(o); },
         ints({5, 6, 7}), {0, 1, 0, 3}, {1, 2, 5, 6, 3, 4, 7, 0}},
        {"overlay adds layers", ints({1, 2}), [](array_t& a, const array_t& o) { a.overlay(o); }, ints({3, 4, 5}),
         {0, 2, 0, 1}, {1, 2, 3, 4, 5, 0}},
        {"overlay of nothing", ints({1, 2}), [](array_t& a, const array_t& o) { a.overlay(o); }, ints({}),
         {0, 0, 0, 1}, {1, 2}},
        {"laminate completes the layer", ints({1, 2, 3}), [](array_t& a, const array_t& o) { a.laminate(o); },
         ints({4, 5}), {0, 1, 0, 2}, {1, 2, 3, 4, 5, 0}},
        {"laminate cuts the layer", ints({1, 2}), [](array_t& a, const array_t& o) { a.laminate(o); },
         ints({4, 5, 6}), {0, 1, 0, 1}, {1, 2, 4, 5}},
    };
    for (const joincase_t& c : cases) {
        // The copy shares its block with the target in the table, so the join has to separate it
        // before writing.
        array_t a = c.target;
        c.op(a, c.other);
        EXPECT_EQ(boundsof(a), c.bounds) << c.why;
        EXPECT_EQ(vals(a), c.vals) << c.why;
    }

    // Source and target are one array, so the two values have to be read before the block is
    // replaced.
    array_t self = ints({1, 2});
    self.annex(self);
    EXPECT_EQ(vals(self), (ints_t{1, 2, 1, 2})) << "joined with itself";
    array_t nil;
    const array_t two = ints({1, 2});
    // Nothing is there to join to, so the target takes the other's block, which then counts two
    // holders. A nil other leaves the target alone, as below.
    nil.append(two);
    EXPECT_EQ(nil.getrefc(), 2u) << "a nil target shares the other";
    array_t keep = ints({1});
    keep.laminate(array_t());
    EXPECT_EQ(vals(keep), (ints_t{1}));
}

TEST(ArrayOps, JoinsRefuseOtherTypesAndEmptyDivisors)
{
    const string_t s = text("s");
    const array_t strings(rseries_t(&s, 1));
    // An upper bound one below the lower makes an empty dimension: two rows of no column, no row
    // of two columns, and a last dimension of no position. Each leaves a join with a size of 0 to
    // divide by.
    const xword_t nocols[4] = {0, 1, 5, 4};
    const xword_t norows[4] = {5, 4, 0, 1};
    const xword_t nodepth[6] = {0, 0, 0, 0, 5, 4};
    struct refusecase_t {
        const char* why;
        array_t target;
        std::function<void(array_t&, const array_t&)> op;
        array_t other;
        xword_t code;
    };
    const auto annex = [](array_t& a, const array_t& o) { a.annex(o); };
    // The strings fail for their type. The four after them have the right type but a target with
    // an empty dimension where the join needs the number of rows, lines or layers; they have to
    // raise before that division.
    const std::vector<refusecase_t> cases = {
        {"annex of strings", ints({1}), annex, strings, err::mismatch},
        {"append of strings", ints({1}), [](array_t& a, const array_t& o) { a.append(o); }, strings, err::mismatch},
        {"patch of strings", ints({1}), [](array_t& a, const array_t& o) { a.patch(o); }, strings, err::mismatch},
        {"latch of strings", ints({1}), [](array_t& a, const array_t& o) { a.latch(o); }, strings, err::mismatch},
        {"stitch of strings", ints({1}), [](array_t& a, const array_t& o) { a.stitch(o); }, strings, err::mismatch},
        {"overlay of strings", ints({1}), [](array_t& a, const array_t& o) { a.overlay(o); }, strings,
         err::mismatch},
        {"laminate of strings", ints({1}), [](array_t& a, const array_t& o) { a.laminate(o); }, strings,
         err::mismatch},
        {"annex onto rows of no element", array_t(2, nocols, tid_int4), annex, ints({1}), err::arraybounds},
        {"overlay onto no element", ints({}), [](array_t& a, const array_t& o) { a.overlay(o); }, ints({1}),
         err::arraybounds},
        {"stitch onto no line", array_t(2, norows, tid_int4), [](array_t& a, const array_t& o) { a.stitch(o); },
         ints({1}), err::arraybounds},
        {"patch onto an empty tail", array_t(3, nodepth, tid_int4),
         [](array_t& a, const array_t& o) { a.patch(o); }, ints({1}), err::arraybounds},
    };
    for (const refusecase_t& c : cases) {
        array_t a = c.target;
        EXPECT_EQ(codeof([&] { c.op(a, c.other); }), c.code) << c.why;
        // A refused join must leave the target as it was, so the checks have to come before the
        // first change.
        EXPECT_TRUE(a == c.target) << c.why << ": unchanged";
    }
}

// insert takes the dimension, a position and a number, and the number may not exceed the positions
// from there on: two values allow two in front, not three. remove may not run past the end either.
// swap takes two starts and a length, and blocks that share a position, such as 0..1 and 1..2, are
// refused.
TEST(ArrayOps, PositionsAlongADimension)
{
    struct poscase_t {
        const char* why;
        array_t start;
        std::function<void(array_t&)> op;
        words_t bounds;
        ints_t vals;
        xword_t code;
    };
    const ints_t abcd = {1, 2, 3, 4};
    // move takes the target before the source: (1, 3, 0, 1) puts the first at position 3 and
    // closes the gap. The target block must fit, so two elements cannot go to position 3 of four.
    // A left shift by 2 from index 3 moves 4 and 5 over 2 and 3 and blanks the places they left; a
    // right shift by 2 from index 1 pushes 4 and 5 out. A shift raises when its first element
    // would land outside.
    const std::vector<poscase_t> cases = {
        {"insert more than exist from at", ints({1, 2}), [](array_t& a) { a.insert(1, 0, 3); }, {0, 1}, {1, 2},
         err::arraybounds},
        {"insert two in front", ints({1, 2}), [](array_t& a) { a.insert(1, 0, 2); }, {0, 3}, {0, 0, 1, 2}, 0},
        {"insert a column", ints({1, 2, 3, 4, 5, 6}, 3), [](array_t& a) { a.insert(2, 1, 1); }, {0, 1, 0, 3},
         {1, 0, 2, 3, 4, 0, 5, 6}, 0},
        {"remove a column", ints({1, 2, 3, 4, 5, 6}, 3), [](array_t& a) { a.remove(2, 0, 1); }, {0, 1, 0, 1},
         {2, 3, 5, 6}, 0},
        {"remove past the end", ints({1, 2}), [](array_t& a) { a.remove(1, 1, 2); }, {0, 1}, {1, 2},
         err::arraybounds},
        {"swap columns", ints({1, 2, 3, 4, 5, 6}, 3), [](array_t& a) { a.swap(2, 0, 2, 1); }, {0, 1, 0, 2},
         {3, 2, 1, 6, 5, 4}, 0},
        {"swap overlapping blocks", ints(abcd), [](array_t& a) { a.swap(1, 0, 1, 2); }, {0, 3}, abcd,
         err::arraybounds},
        {"move the first to the end", ints(abcd), [](array_t& a) { a.move(1, 3, 0, 1); }, {0, 3}, {2, 3, 4, 1}, 0},
        {"move the last to the front", ints(abcd), [](array_t& a) { a.move(1, 0, 3, 1); }, {0, 3}, {4, 1, 2, 3},
         0},
        {"move a block", ints({1, 2, 3, 4, 5}), [](array_t& a) { a.move(1, 2, 0, 2); }, {0, 4}, {3, 4, 1, 2, 5},
         0},
        {"move rows", ints({1, 2, 3, 4, 5, 6}, 2), [](array_t& a) { a.move(1, 0, 2, 1); }, {0, 2, 0, 1},
         {5, 6, 1, 2, 3, 4}, 0},
        {"move beyond the dimension", ints(abcd), [](array_t& a) { a.move(1, 3, 0, 2); }, {0, 3}, abcd,
         err::arraybounds},
        {"shift left", ints({1, 2, 3, 4, 5}), [](array_t& a) { const xword_t at = 3; a.shiftleft(2, &at); },
         {0, 4}, {1, 4, 5, 0, 0}, 0},
        {"shift left past the start", ints({1, 2, 3, 4, 5}),
         [](array_t& a) { const xword_t at = 3; a.shiftleft(4, &at); }, {0, 4}, {1, 2, 3, 4, 5}, err::bounds},
        {"shift right", ints({1, 2, 3, 4, 5}), [](array_t& a) { const xword_t at = 1; a.shiftright(2, &at); },
         {0, 4}, {1, 0, 0, 2, 3}, 0},
        {"shift right past the end", ints({1, 2, 3, 4, 5}),
         [](array_t& a) { const xword_t at = 3; a.shiftright(2, &at); }, {0, 4}, {1, 2, 3, 4, 5}, err::bounds},
        {"shift from outside", ints({1, 2}), [](array_t& a) { const xword_t at = 5; a.shiftright(1, &at); }, {0, 1},
         {1, 2}, err::arraybounds},
        {"swap two elements", ints({1, 2, 3}),
         [](array_t& a) {
             // Two addresses of indices select the swap of single elements; the numbers used
             // elsewhere in the table select the swap of blocks.
             const xword_t i = 0, j = 2;
             a.swap(&i, &j);
         },
         {0, 2}, {3, 2, 1}, 0},
    };
    for (const poscase_t& c : cases) {
        array_t a = c.start;
        EXPECT_EQ(codeof([&] { c.op(a); }), c.code) << c.why;
        // Checked for refused calls too, where bounds and values must be those of the start.
        EXPECT_EQ(boundsof(a), c.bounds) << c.why;
        EXPECT_EQ(vals(a), c.vals) << c.why;
    }
    array_t two = ints({1, 2});
    two.remove(1, 0, 2);
    EXPECT_FALSE(two.hasdata()) << "removing every position leaves nil";
}

TEST(ArrayOps, AmplifyAndAbridge)
{
    array_t v = ints({1, 2, 3});
    // Adds a dimension of two behind the existing one. The values stay in storage order, so 1 and
    // 2 share the first row and the 3 starts the second; they do not each begin a row.
    v.amplify(shape({{0, 1}}));
    EXPECT_EQ(boundsof(v), (words_t{0, 2, 0, 1}));
    EXPECT_EQ(vals(v), (ints_t{1, 2, 3, 0, 0, 0})) << "elements keep their linear offsets";
    array_t front = ints({1, 2});
    // The first argument is where the new dimension goes. One of a single position in front keeps
    // both values.
    front.amplify(1, shape({{5, 5}}));
    EXPECT_EQ(boundsof(front), (words_t{5, 5, 0, 1}));
    // An empty dimension is refused, as the product of the scopes would drop to 0 and the values
    // would be lost.
    EXPECT_EQ(codeof([&] { front.amplify(shape({{2, 1}})); }), err::arraybounds);
    // 2^16 one-byte elements. Growing by a factor of 2^17 would make 2^33, which must be seen as
    // too many even though it is 0 in 32 bits.
    const xword_t wide[2] = {0, 0xFFFF};
    array_t bytes(1, wide, tid_word1);
    EXPECT_EQ(codeof([&] { bytes.amplify(shape({{0, 0x1FFFF}})); }), err::noroom) << "2^33 elements";
    // Real growth up to the last check: 0x10000 and 0xFFFF make 0x1FFFF, the annex brings it to
    // 0x2FFFF, and laminating it with itself doubles that to 0x5FFFE. The amplify after it would
    // multiply by 2^16 and pass 2^32.
    EXPECT_EQ(codeof([&] { bytes.insert(1, 0, 0xFFFF); }), 0);
    EXPECT_EQ(codeof([&] { bytes.annex(array_t(1, wide, tid_word1)); }), 0);
    EXPECT_EQ(codeof([&] { bytes.laminate(bytes); }), 0);
    EXPECT_EQ(codeof([&] { bytes.amplify(shape({{0, 0xFFFF}})); }), err::noroom) << "past 2^32";
    EXPECT_EQ(bytes.getcapacity(), 0x5FFFEu) << "the refused amplify changed nothing";

    array_t m = ints({1, 2, 3, 4, 5, 6}, 3);
    // Takes out one dimension, starting with the second. What is left are the first two values in
    // storage order, 1 and 2, not the first column, 1 and 4.
    m.abridge(2, 1);
    EXPECT_EQ(boundsof(m), (words_t{0, 1}));
    EXPECT_EQ(vals(m), (ints_t{1, 2}));
    array_t all = ints({1, 2, 3, 4}, 2);
    // Two dimensions from the second on would need a third, and a number of 0 is refused too.
    // Taking out both from the first leaves a nil array.
    EXPECT_EQ(codeof([&] { all.abridge(2, 2); }), err::bounds);
    EXPECT_EQ(codeof([&] { all.abridge(1, 0); }), err::bounds);
    all.abridge(1, 2);
    EXPECT_FALSE(all.hasdata());
}

TEST(ArrayOps, DepthEnclosedTypeAndShade)
{
    // One row with the columns 3 to 7, so that it differs from the nested vector in both the
    // number of dimensions and the bounds.
    const xword_t b[4] = {0, 0, 3, 7};
    const array_t wide(2, b, tid_int4);
    const array_t nest = nestof({ints({1, 2}), wide, array_t()});
    EXPECT_EQ(nest.getdepth(), 1u);
    EXPECT_EQ(nest.getencltypeid(), tid_int4);
    // The shade covers the nested arrays dimension by dimension: 0..1 and 0..0 give 0..1 for the
    // first, and the second comes from wide alone, 3..7. The nil one adds nothing.
    const array_t shade = nest.getshade();
    EXPECT_EQ(boundsof(shade), (words_t{0, 1, 0, 1}));
    const xword_t* rows = static_cast<const xword_t*>(shade.getaddr());
    EXPECT_EQ(words_t(rows, rows + 4), (words_t{0, 1, 3, 7}));

    // Nil elements still count as a level of nesting, but they have neither a type nor a dimension
    // to offer. An array that is not nested has no shade at all.
    const array_t nils = nestof({array_t(), array_t()});
    EXPECT_EQ(nils.getdepth(), 1u) << "an array of nil arrays";
    EXPECT_EQ(nils.getencltypeid(), tid_none);
    EXPECT_EQ(nils.getshade().getscope(1), 0u) << "a shape of no rows";
    EXPECT_FALSE(ints({1}).getshade().hasdata());
}

TEST(ArrayOps, AnArrayStoredInItselfKeepsItsOldContent)
{
    array_t a = nestof({array_t()});
    const xword_t at = 0;
    // The value stored is the array itself. It must be taken as it was before the write, a nest of
    // one nil array, or the block would contain itself and the depth would have no end.
    a.setelt(rvalue_t(&a, tid_array), &at);
    EXPECT_EQ(a.getdepth(), 2u);
    EXPECT_FALSE(nested(nested(a, {0}), {0}).hasdata());
    // The same through fill, which writes position 0 with the whole array and so adds one more
    // level.
    a.fill(1, 0, 1, rvalue_t(&a, tid_array));
    EXPECT_EQ(a.getdepth(), 3u);
}

} // namespace
} // namespace brm
