// Tests of vectors, matrices and lattices: their byte forms (golden bytes,
// truncated and mutated input), the vector's insertion and removal with and
// without keeping the bounds, searching, the matrix's rows and columns, and
// the lattice's linear walk.
#include "brumel/core/adtvec.h"

#include "brumel/core/adtpkt.h"
#include "brumel/containers/adtstr.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

namespace brm {
namespace {

using ints_t = std::vector<int4_t>;
// Values land at indices from lbound up. A non-zero lbound renumbers them through setbounds, with
// the upper bound derived from the size: five values at 5 give 5..9. Pass at least one value with
// a non-zero lbound, because an empty list would put the upper bound one below the lower.
vector_t ints(const ints_t& v, xword_t lbound = 0)
{
    vector_t out(rseries_t(v.data(), xword_t(v.size())));
    if (lbound != 0)
        out.setbounds(lbound, lbound + xword_t(v.size()) - 1);
    return out;
}

// Copies the raw storage, which for matrices and lattices means row after row and page after page.
// The cast checks nothing, so the array must hold int4_t elements. An array without storage gives
// an empty list, and its address is never read.
ints_t vals(const array_t& a)
{
    if (!a.hasdata())
        return {};
    const int4_t* p = static_cast<const int4_t*>(a.getaddr());
    return ints_t(p, p + a.getcapacity());
}

// Both ends are included: range(3, 9) has seven values. A from above to gives an empty list.
ints_t range(int4_t from, int4_t to)
{
    ints_t v;
    for (int4_t i = from; i <= to; ++i)
        v.push_back(i);
    return v;
}

// EXPECT_TRUE does not stop the test, so a refused write still returns whatever bytes the packet
// holds and the caller's comparison fails as well.
template <class T>
bytes_t formof(const T& value, byteorder_t order)
{
    packetbuf_t pb(order);
    EXPECT_TRUE(value.serialize(pb, true));
    return bytesof(pb);
}

// The byte forms

TEST(VectorForms, GoldenBytes)
{
    const vector_t v = ints({1, 2, 3, 4, 5}, 5);
    // type id 4, lbound 5, ubound 9, then the five values
    EXPECT_EQ(formof(v, bo_big), be({4, 5, 9, 1, 2, 3, 4, 5}));
    // Eight fields of four bytes: three for the shape and five for the values.
    EXPECT_EQ(formof(v, bo_big).size(), 32u);
    const bytes_t little = formof(v, bo_little);
    // The first two fields suffice to show that the byte order is applied inside each four-byte
    // field, while the order of the fields stays the same.
    EXPECT_EQ(bytes_t(little.begin(), little.begin() + 8), (bytes_t{4, 0, 0, 0, 5, 0, 0, 0}));

    matrix_t m(2, 3, tid_int4);
    for (xword_t r = 0; r < 2; ++r)
        for (xword_t c = 0; c < 3; ++c) {
            // The tens digit is the row and the units digit the column, so a misplaced cell shows
            // where it came from: 12 belongs at row 1, column 2.
            const int4_t x = int4_t(10 * r + c);
            m.seteltat(r, c, x);
        }
    // type id, rows, columns, then row 0 and row 1
    EXPECT_EQ(formof(m, bo_big), be({4, 2, 3, 0, 1, 2, 10, 11, 12}));
    // Two pages of one row and two columns make four elements. Cell (1, 0, 1) is the last of them,
    // at 1 * 2 + 0 + 1 = 3, which is why the 9 ends the form.
    lattix_t l(2, 1, 2, tid_word1);
    const word1_t nine = 9;
    l.seteltat(1, 0, 1, nine);
    // type id 6, pages, rows, columns, then four bytes
    bytes_t lform = be({6, 2, 1, 2});
    // One-byte elements follow the shape without padding, so this form has 16 + 4 = 20 bytes.
    lform.insert(lform.end(), {0, 0, 0, 9});
    EXPECT_EQ(formof(l, bo_big), lform);

    EXPECT_EQ(formof(vector_t(), bo_big), be({0})) << "no storage: the type id 0 alone";
    EXPECT_EQ(formof(matrix_t(), bo_big), be({0}));
    EXPECT_EQ(formof(lattix_t(), bo_big), be({0}));

    // Bounds 0..2 mean three elements, yet the form stops after its 12 bytes of shape. The write
    // still counts as a success.
    const vector_t nested(0, 2, tid_array);
    EXPECT_EQ(formof(nested, bo_big), be({58, 0, 2})) << "elements that cannot be written: the shape only";
    packetbuf_t none(bo_big);
    EXPECT_FALSE(v.serialize(none, false));
    EXPECT_EQ(none.getsize(), 0u);
}

TEST(VectorForms, ReadBackReplacesWhateverWasHeld)
{
    const string_t s(strhdl_t("x", 1, 0));
    for (const byteorder_t order : {bo_big, bo_little}) {
        packetbuf_t pb(order);
        ASSERT_TRUE(ints({1, 2, 3, 4, 5}, 5).serialize(pb, true));
        // The vector starts out holding a string, so the read has to replace the element type and
        // the bounds along with the values.
        vector_t held(rseries_t(&s, 1));
        xword_t pos = 0;
        ASSERT_TRUE(held.deserialize(pb, pos));
        // The position goes in as the start and comes out just past the form, which is why it is
        // set back to 0 before each further read from a new packet.
        EXPECT_EQ(pos, 32u);
        EXPECT_EQ(held.gettypeid(), tid_int4);
        EXPECT_EQ(held.getlbound(), 5u);
        EXPECT_EQ(held.getubound(), 9u);
        EXPECT_EQ(vals(held), range(1, 5));

        packetbuf_t empty(order);
        vector_t().serialize(empty, true);
        pos = 0;
        // Reading the lone type id 0 succeeds and drops the five values held from the read before.
        // Success therefore does not imply that there is storage afterwards.
        ASSERT_TRUE(held.deserialize(empty, pos));
        EXPECT_FALSE(held.hasdata());
    }
    packetbuf_t pb(bo_big);
    vector_t(0, 2, tid_array).serialize(pb, true);
    vector_t back = ints({7});
    xword_t pos = 0;
    ASSERT_TRUE(back.deserialize(pb, pos));
    EXPECT_EQ(back.gettypeid(), tid_array);
    EXPECT_EQ(back.getcount(), 3u) << "default elements of the shape";

    // A packed tid_none gives the matrix and the lattice a form without shape fields. Both read
    // the same packet from position 0, and both hold storage beforehand, so its absence afterwards
    // comes from the read.
    packetbuf_t zero(bo_big);
    zero.packfrom(rvalue_t(tid_none), true);
    matrix_t m(2, 2, tid_int4);
    lattix_t l(1, 2, 2, tid_int4);
    pos = 0;
    ASSERT_TRUE(m.deserialize(zero, pos));
    pos = 0;
    ASSERT_TRUE(l.deserialize(zero, pos));
    EXPECT_FALSE(m.hasdata()) << "an empty form leaves no storage";
    EXPECT_FALSE(l.hasdata());
}

// Each form is well formed up to its shape and then claims something that must be refused. The
// table pairs it with the reader to run, so vectors and matrices share one loop.
TEST(VectorForms, ReadersRefuseHostileShapes)
{
    struct hostilecase_t {
        const char* why;
        bytes_t form;
        std::function<bool(const packetbuf_t&, xword_t&)> read;
    };
    const auto asvector = [](const packetbuf_t& pb, xword_t& pos) {
        vector_t v = ints({1});
        return v.deserialize(pb, pos);
    };
    const auto asmatrix = [](const packetbuf_t& pb, xword_t& pos) {
        matrix_t m;
        return m.deserialize(pb, pos);
    };
    // Some counts worked out: bounds 0..3 of type 4 need 16 bytes where 8 follow. 0x10000 rows by
    // 0x20000 columns are 2^33 elements, a product that wraps to 0 in 32 bits. Bounds 1 to 12 *
    // shapesperbyte + 1 hold exactly one element more than 12 bytes of shape allow.
    const std::vector<hostilecase_t> cases = {
        {"unregistered element type", be({3500, 0, 0}), asvector},
        {"reversed bounds", be({4, 9, 5}), asvector},
        {"four billion elements in 12 bytes", be({4, 0, 0xFFFFFFFE}), asvector},
        {"more elements than bytes", be({4, 0, 3, 1, 2}), asvector},
        {"a shape of nested arrays too large to make", be({58, 0, 0x10000}), asvector},
        {"more callbacks, which write no bytes, than a shape alone makes", be({152, 0, 0x10000}), asvector},
        {"one callback more than the 12 bytes of a vector's shape make", be({152, 1, 12 * shapesperbyte + 1}),
         asvector},
        {"one shape-only element more than the 12 bytes of a vector's shape make", be({58, 1, 12 * shapesperbyte + 1}),
         asvector},
        {"a matrix of no rows", be({4, 0, 3}), asmatrix},
        {"a matrix of 2^33 elements", be({6, 0x10000, 0x20000}), asmatrix},
    };
    for (const hostilecase_t& c : cases) {
        const packetbuf_t pb = packetof(c.form, bo_big);
        xword_t pos = 0;
        EXPECT_FALSE(c.read(pb, pos)) << c.why;
    }
    // A vector with contents shows the other half of a refusal: nothing held may be touched before
    // the shape has been accepted.
    vector_t kept = ints({1, 2});
    const packetbuf_t reversed = packetof(be({4, 9, 5}), bo_big);
    xword_t pos = 0;
    EXPECT_FALSE(kept.deserialize(reversed, pos));
    EXPECT_EQ(vals(kept), (ints_t{1, 2})) << "a refused shape leaves the vector as it was";
}

// For these types the bytes left in the packet say nothing about the element count, so the limit
// comes from the size of the shape times shapesperbyte. The cases check that honest shapes up to
// that limit are still read.
TEST(VectorForms, ElementsThatWriteNoBytesReadBack)
{
    struct shapecase_t {
        const char* why;
        std::function<bool(packetbuf_t&)> write;
        // Besides reading, it checks type and shape itself, since those differ by container. The
        // count goes out through the last argument for the shared loop to compare.
        std::function<bool(const packetbuf_t&, xword_t&, xword_t&)> read; // and the count read
        xword_t count;
    };
    const std::vector<shapecase_t> cases = {
        {"a vector of callbacks", [](packetbuf_t& pb) { return vector_t(3, 7, tid_callback).serialize(pb, true); },
         [](const packetbuf_t& pb, xword_t& pos, xword_t& n) {
             vector_t v = ints({1});
             const bool ok = v.deserialize(pb, pos);
             n = v.getcount();
             return ok && v.gettypeid() == tid_callback && v.getlbound() == 3;
         },
         5},
        {"a matrix of callbacks", [](packetbuf_t& pb) { return matrix_t(2, 3, tid_callback).serialize(pb, true); },
         [](const packetbuf_t& pb, xword_t& pos, xword_t& n) {
             matrix_t m;
             const bool ok = m.deserialize(pb, pos);
             n = m.getcapacity();
             return ok && m.getrowcount() == 2 && m.getcolcount() == 3;
         },
         6},
        {"a lattice of callbacks at the cap of its 16 bytes",
         [](packetbuf_t& pb) { return lattix_t(1, 1, 16 * shapesperbyte, tid_callback).serialize(pb, true); },
         [](const packetbuf_t& pb, xword_t& pos, xword_t& n) {
             // Type id, pages, rows and columns take 16 bytes, and 1 * 1 * (16 * shapesperbyte)
             // elements meet the cap exactly. A comparison that refused equality would fail here.
             lattix_t l;
             const bool ok = l.deserialize(pb, pos);
             n = l.getcapacity();
             return ok;
         },
         16 * shapesperbyte},
    };
    for (const shapecase_t& c : cases) {
        for (const byteorder_t order : {bo_big, bo_little}) {
            packetbuf_t pb(order);
            ASSERT_TRUE(c.write(pb)) << c.why;
            xword_t pos = 0;
            xword_t n = 0;
            EXPECT_TRUE(c.read(pb, pos, n)) << c.why;
            EXPECT_EQ(pos, pb.getsize()) << c.why << ": the shape alone was written";
            EXPECT_EQ(n, c.count) << c.why;
        }
    }
}

// Truncated forms must be refused, whereas mutated ones may still be valid, so for those only the
// read position is checked.
TEST(VectorForms, EveryTruncationAndRandomMutationIsSurvived)
{
    const string_t s(strhdl_t("text", 1, 0));
    vector_t strings(0, 2, tid_string);
    // Only the middle string is set, so the form also carries default strings before and after it.
    strings.seteltat(1, rvalue_t(&s, tid_string));
    matrix_t m(2, 2, tid_int2);
    lattix_t l(1, 2, 1, tid_float8);
    // A fixed seed repeats the same mutations in every run, so a failure can be reproduced.
    std::mt19937 rng(62);
    for (const byteorder_t order : {bo_big, bo_little}) {
        const std::vector<bytes_t> forms = {formof(ints({1, 2, 3}, 7), order), formof(strings, order),
                                            formof(m, order), formof(l, order)};
        // Readers and forms are matched by index: the first two forms are both vectors, hence the
        // vector reader twice. Keep both lists in the same order when adding a form.
        const std::vector<std::function<bool(const packetbuf_t&, xword_t&)>> readers = {
            [](const packetbuf_t& pb, xword_t& pos) {
                vector_t v;
                return v.deserialize(pb, pos);
            },
            [](const packetbuf_t& pb, xword_t& pos) {
                vector_t v;
                return v.deserialize(pb, pos);
            },
            [](const packetbuf_t& pb, xword_t& pos) {
                matrix_t x;
                return x.deserialize(pb, pos);
            },
            [](const packetbuf_t& pb, xword_t& pos) {
                lattix_t x;
                return x.deserialize(pb, pos);
            },
        };
        for (size_t f = 0; f < forms.size(); ++f) {
            // n stays below the full size, so every proper prefix is tried, the empty one
            // included, and the whole form never is.
            for (size_t n = 0; n < forms[f].size(); ++n) {
                const packetbuf_t cut = packetof(bytes_t(forms[f].begin(), forms[f].begin() + n), order);
                xword_t pos = 0;
                EXPECT_FALSE(readers[f](cut, pos)) << "form " << f << " cut to " << n;
            }
            for (int round = 0; round < 300; ++round) {
                bytes_t b = forms[f];
                // One to three bytes are overwritten. Hits may coincide or write the value already
                // there, so the form may come through unchanged.
                for (int hits = 1 + int(rng() % 3); hits > 0; --hits)
                    b[rng() % b.size()] = word1_t(rng());
                const packetbuf_t pb = packetof(b, order);
                xword_t pos = 0;
                // The result is ignored on purpose, because a changed value byte still leaves a
                // readable form.
                readers[f](pb, pos);
                EXPECT_LE(pos, pb.getsize());
            }
        }
    }
}

// Vectors

TEST(Vectors, CountAndBounds)
{
    vector_t v = ints({1, 2, 3}, 5);
    v.setcount(3);
    EXPECT_EQ(v.getlbound(), 5u);
    EXPECT_EQ(v.getubound(), 7u);
    v.setcount(5);
    EXPECT_EQ(vals(v), (ints_t{1, 2, 3, 0, 0}));
    // A count of 0 gives up the storage and the element type with it. That is why the later
    // setcount(2) throws instead of making two zeros.
    v.setcount(0);
    EXPECT_FALSE(v.hasdata());
    EXPECT_EQ(v.getcount(), 0u);
    EXPECT_TRUE(v.isempty());
    EXPECT_EQ(codeof([&] { v.setcount(2); }), err::nodata) << "no element type to make them of";

    const vector_t w = ints({4, 5}, 5);
    // The bounds are 5..6, so 4 and 7 are the nearest indices outside on either side.
    EXPECT_EQ(codeof([&] { w.geteltat(4); }), err::bounds);
    EXPECT_EQ(codeof([&] { w.geteltat(7); }), err::bounds);
    EXPECT_EQ(*static_cast<const int4_t*>(w.geteltat(6).getdata()), 5);
    int4_t target = 0;
    EXPECT_TRUE(w.geteltat(5, lvalue_t(target), true));
    EXPECT_EQ(target, 4);
    float8_t other = 0;
    // With true as the last argument a target of another type is reported by the result; with
    // false, as in the next check, the same mismatch is thrown.
    EXPECT_FALSE(w.geteltat(5, lvalue_t(other), true));
    EXPECT_EQ(codeof([&] { w.geteltat(5, lvalue_t(other), false); }), err::mismatch);
}

TEST(Vectors, InsertAndRemove)
{
    struct editcase_t {
        const char* why;
        std::function<void(vector_t&)> op;
        ints_t vals;
        // Compared only while the vector has storage, so the 0 in the cases that remove everything
        // is a filler. For one remaining element 0 is the real bound.
        xword_t ubound;
        // The error code expected from codeof, 0 where the operation completes. The cases with
        // err::bounds also list the ten values unchanged, so a refused edit must leave the vector
        // alone.
        xword_t code;
    };
    const ints_t ten = range(0, 9);
    // Keeping the bounds keeps ten elements: removing three at 2 moves 5..9 down and zeroes the
    // last three, and inserting two at 3 pushes 8 and 9 out. When nothing lies behind the removed
    // range, as in removing 5 to the end, the old values stay. A shift left by 3 from 8 puts 8 and
    // 9 at 5 and 6.
    const std::vector<editcase_t> cases = {
        {"removeat to the end", [](vector_t& v) { v.removeat(5, 5, false); }, range(0, 4), 4, 0},
        {"removeat in the middle", [](vector_t& v) { v.removeat(5, 4, false); }, {0, 1, 2, 3, 4, 9}, 5, 0},
        {"removeat all", [](vector_t& v) { v.removeat(0, 10, false); }, {}, 0, 0},
        {"removeat past the end", [](vector_t& v) { v.removeat(10, 1, false); }, ten, 9, err::bounds},
        {"removeat keeping the bounds", [](vector_t& v) { v.removeat(2, 3, true); },
         {0, 1, 5, 6, 7, 8, 9, 0, 0, 0}, 9, 0},
        {"removeat to the end keeping", [](vector_t& v) { v.removeat(5, 9, true); }, ten, 9, 0},
        {"removeat of none", [](vector_t& v) { v.removeat(3, 0, false); }, ten, 9, 0},
        {"insertat past the end", [](vector_t& v) { v.insertat(11, 1, false); }, ten, 9, err::bounds},
        {"insertat at the end", [](vector_t& v) { v.insertat(10, 2, false); },
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0}, 11, 0},
        {"insertat in the middle", [](vector_t& v) { v.insertat(3, 2, false); },
         {0, 1, 2, 0, 0, 3, 4, 5, 6, 7, 8, 9}, 11, 0},
        {"insertat keeping the bounds", [](vector_t& v) { v.insertat(3, 2, true); }, {0, 1, 2, 0, 0, 3, 4, 5, 6, 7},
         9, 0},
        {"inserthead", [](vector_t& v) { v.inserthead(1, false); }, {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 10, 0},
        {"inserttail", [](vector_t& v) { v.inserttail(1, false); }, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, 10, 0},
        {"removehead keeping", [](vector_t& v) { v.removehead(3, true); }, {3, 4, 5, 6, 7, 8, 9, 0, 0, 0}, 9, 0},
        {"removehead", [](vector_t& v) { v.removehead(3, false); }, range(3, 9), 6, 0},
        {"removehead all keeping", [](vector_t& v) { v.removehead(10, true); }, ten, 9, 0},
        {"removetail", [](vector_t& v) { v.removetail(4, false); }, range(0, 5), 5, 0},
        {"removetail keeping", [](vector_t& v) { v.removetail(4, true); }, ten, 9, 0},
        {"removetail all", [](vector_t& v) { v.removetail(12, false); }, {}, 0, 0},
        {"remexclhead", [](vector_t& v) { v.remexclhead(false); }, {0}, 0, 0},
        {"remexcltail", [](vector_t& v) { v.remexcltail(false); }, {9}, 0, 0},
        {"shift left", [](vector_t& v) { v.shiftleft(8, 3); }, {0, 1, 2, 3, 4, 8, 9, 0, 0, 0}, 9, 0},
        {"shift right", [](vector_t& v) { v.shiftright(6, 3); }, {0, 1, 2, 3, 4, 5, 0, 0, 0, 6}, 9, 0},
        {"shift from outside", [](vector_t& v) { v.shiftleft(10, 1); }, ten, 9, err::bounds},
        {"swap", [](vector_t& v) { v.swap(0, 9); }, {9, 1, 2, 3, 4, 5, 6, 7, 8, 0}, 9, 0},
    };
    for (const editcase_t& c : cases) {
        vector_t v = ints(ten);
        EXPECT_EQ(codeof([&] { c.op(v); }), c.code) << c.why;
        EXPECT_EQ(vals(v), c.vals) << c.why;
        if (v.hasdata()) {
            EXPECT_EQ(v.getubound(), c.ubound) << c.why;
        }
    }
    // The same edits with a lower bound of 5: index 6 is the second value, and removing it lowers
    // the upper bound from 7 to 6 while the lower stays.
    vector_t based = ints({1, 2, 3}, 5);
    based.removeat(6, 1, false);
    EXPECT_EQ(vals(based), (ints_t{1, 3}));
    EXPECT_EQ(based.getubound(), 6u);
    EXPECT_EQ(codeof([&] { based.removeat(4, 1, false); }), err::bounds) << "below the lower bound";
}

TEST(Vectors, FindValue)
{
    // Indices run 10..14, so the value 7 sits at 13. Results are indices within the bounds, not
    // offsets from 0.
    const vector_t sorted = ints({1, 3, 5, 7, 9}, 10);
    struct findcase_t {
        const char* why;
        int4_t value;
        xint_t order;
        xword_t start;
        bool found;
        // Expected in the in/out argument after the call: the hit, or the start index if nothing
        // was found. Searching for 3 from index 12 misses it at 11 and leaves 12.
        xword_t index;
    };
    const std::vector<findcase_t> cases = {
        {"halving", 7, so_ascending, 10, true, 13},
        {"halving, absent", 4, so_ascending, 10, false, 10},
        {"sequential from the middle", 3, 0, 12, false, 12},
        {"sequential", 9, 0, 11, true, 14},
    };
    for (const findcase_t& c : cases) {
        xword_t at = c.start;
        EXPECT_EQ(sorted.findvalue(c.value, c.order, at), c.found) << c.why;
        EXPECT_EQ(at, c.index) << c.why;
    }
    xword_t last = 12;
    const int4_t nine = 9;
    // In this overload the start is passed separately, and last carries the final index to search
    // on the way in and the answer on the way out. The 9 sits at 14, beyond it.
    EXPECT_FALSE(sorted.findvalue(nine, 0, 10, last)) << "searched through index 12 only";
    EXPECT_EQ(last, 10u) << "a failed search answers the start index";
    const int4_t three = 3;
    // The failed search overwrote last with 10, so the limit has to be set again.
    last = 12;
    EXPECT_TRUE(sorted.findvalue(three, so_ascending, 10, last));
    EXPECT_EQ(last, 11u);
    xword_t none = 0;
    EXPECT_FALSE(vector_t().findvalue(three, 0, none));
    EXPECT_EQ(ints({1, 2}).comparewith(ints({1, 3})).getcmp(), cmp_lt);
    EXPECT_EQ(vector_t::compare(ints({1, 2}), ints({1, 2})).getcmp(), cmp_eq);
}

// Matrices and lattices

TEST(Matrices, RowsColumnsAndReshaping)
{
    matrix_t m(2, 3, tid_int4);
    for (xword_t r = 0; r < 2; ++r)
        for (xword_t c = 0; c < 3; ++c) {
            const int4_t x = int4_t(10 * r + c);
            m.seteltat(r, c, x);
        }
    EXPECT_EQ(vals(m.getcolvector(1)), (ints_t{1, 11}));
    EXPECT_EQ(m.getcolvector(1).getubound(), 1u);
    EXPECT_EQ(vals(m.getrowvector(1)), (ints_t{10, 11, 12}));
    EXPECT_EQ(*static_cast<const int4_t*>(m(1, 2).getdata()), 12);

    // A copy to write into, so that m keeps its values for the checks further down.
    matrix_t s = m;
    s.setrowvector(0, ints({7, 8}));
    EXPECT_EQ(vals(s), (ints_t{7, 8, 2, 10, 11, 12})) << "a shorter vector leaves the rest";
    s.setcolvector(2, ints({5, 6, 99}));
    EXPECT_EQ(vals(s), (ints_t{7, 8, 5, 10, 11, 6})) << "a longer vector is cut";
    // The value 1 would fit an int4_t, but the element types are compared and no conversion takes
    // place.
    const float8_t d[] = {1};
    EXPECT_EQ(codeof([&] { s.setrowvector(0, vector_t(rseries_t(d, 1))); }), err::mismatch);
    EXPECT_EQ(vals(m), (ints_t{0, 1, 2, 10, 11, 12})) << "the copy was private";

    struct checkcase_t {
        const char* why;
        std::function<void()> act;
        xword_t code;
    };
    // m has rows 0..1 and columns 0..2. The row and column ranges take a start and a count, so 1,
    // 2 asks for rows 1 and 2 and fails, while columns 1 and 2 exist. chkhasrange takes two
    // corners, both included.
    const std::vector<checkcase_t> checks = {
        {"row 2", [&] { m.chkhasrow(2); }, err::bounds},
        {"column 3", [&] { m.chkhascol(3); }, err::bounds},
        {"cell (1, 3)", [&] { m.geteltat(1, 3); }, err::bounds},
        {"rows 1..2", [&] { m.chkisrowrange(1, 2); }, err::bounds},
        {"no rows", [&] { m.chkisrowrange(0, 0); }, err::bounds},
        {"columns 1..2", [&] { m.chkiscolrange(1, 2); }, 0},
        {"range to (1, 2)", [&] { m.chkhasrange(0, 0, 1, 2); }, 0},
        {"row vector 2", [&] { m.getrowvector(2); }, err::bounds},
        {"set outside", [&] { m.clearcell(2, 0); }, err::bounds},
    };
    for (const checkcase_t& c : checks)
        EXPECT_EQ(codeof(c.act), c.code) << c.why;

    // Adding returns the index of the first new row or column. After the insertion and dropping
    // two columns the rows are (0,0,1), (10,0,11), (0,0,0). moverows(0, 2, 1) brings row 2 to the
    // front, and swapcols then exchanges columns 0 and 2.
    matrix_t g = m;
    EXPECT_EQ(g.addrows(1), 2u);
    EXPECT_EQ(g.addcols(1), 3u);
    EXPECT_EQ(vals(g), (ints_t{0, 1, 2, 0, 10, 11, 12, 0, 0, 0, 0, 0}));
    EXPECT_EQ(g.insertcols(1, 1), 1u);
    EXPECT_EQ(g.getcolcount(), 5u);
    g.dropcols(2);
    g.moverows(0, 2, 1);
    EXPECT_EQ(vals(g), (ints_t{0, 0, 0, 0, 0, 1, 10, 0, 11}));
    g.swapcols(0, 2, 1);
    g.fillrows(0, int4_t(4), 1);
    EXPECT_EQ(vals(g), (ints_t{4, 4, 4, 1, 0, 0, 11, 0, 10}));
    g.clearall();
    EXPECT_EQ(vals(g), ints_t(9, 0));
    g.fillall(int4_t(3));
    EXPECT_EQ(vals(g), ints_t(9, 3));

    matrix_t d2 = m;
    EXPECT_EQ(codeof([&] { d2.droprows(3); }), err::bounds);
    d2.droprows(2);
    EXPECT_FALSE(d2.hasdata()) << "dropping every row releases the storage";
    EXPECT_FALSE(matrix_t(0, 3, tid_int4).hasdata());
    // Even a matrix against itself gives cmp_nd, so this comparison cannot serve as a test for
    // equality.
    EXPECT_EQ(matrix_t::compare(m, m).getcmp(), cmp_nd);
}

TEST(Lattices, LinearWalk)
{
    lattix_t l(2, 2, 2, tid_int4);
    pos_t pos = l.getpos(0, 0, 0);
    // setnextelt advances pos itself. After eight calls it stands past the end, and the ninth
    // write is refused.
    for (int4_t i = 0; i < 8; ++i)
        l.setnextelt(pos, i);
    EXPECT_EQ(codeof([&] { l.setnextelt(pos, int4_t(8)); }), err::bounds);
    // The column runs fastest, then the row, then the page, so the offset is page * 4 + row * 2 +
    // column. Cell (1, 0, 1) has offset 5.
    const xword_t order[8][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1}, {1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}};
    for (int4_t i = 0; i < 8; ++i)
        EXPECT_EQ(*static_cast<const int4_t*>(l(order[i][0], order[i][1], order[i][2]).getdata()), i);

    pos = l.getpos(1, 0, 1);
    EXPECT_EQ(pos.getsegment(), 0u);
    EXPECT_EQ(pos.getoffset(), 5u);
    EXPECT_EQ(*static_cast<const int4_t*>(l.getnextelt(pos).getdata()), 5);
    int4_t target = 0;
    EXPECT_TRUE(l.getnextelt(pos, lvalue_t(target), true));
    EXPECT_EQ(target, 6);
    float8_t other = 0;
    EXPECT_FALSE(l.getnextelt(pos, lvalue_t(other), true));
    EXPECT_EQ(pos.getoffset(), 7u) << "a refused target does not move the walk";
    l.getnextelt(pos);
    EXPECT_EQ(codeof([&] { l.getnextelt(pos); }), err::bounds) << "after the eighth element";
    pos_t far(1, 0);
    EXPECT_EQ(codeof([&] { l.getnextelt(far); }), err::bounds) << "the segment counts 2^32";

    // The new page is index 2. Removing page 0 and dropping the last, which is the added one,
    // leaves the old page 1 with 4..7.
    lattix_t p = l;
    EXPECT_EQ(p.addpages(1), 2u);
    p.removepages(0, 1);
    p.droppages(1);
    EXPECT_EQ(vals(p), (ints_t{4, 5, 6, 7}));
    // One page of two rows is left, so a region reaching to row 2 is outside.
    EXPECT_EQ(codeof([&] { p.chkhasregion(0, 0, 0, 0, 2, 0); }), err::bounds);
    EXPECT_FALSE(lattix_t(1, 0, 1, tid_int4).hasdata());
}

} // namespace
} // namespace brm
