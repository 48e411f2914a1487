// Tests of cells and data buffers: the cell's spot, bits and writable
// access; the data buffer's record maps, moves of values at the cursor,
// skips and the cursor stack.
#include "brumel/containers/adtcbf.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace brm {
namespace {

using words_t = std::vector<xword_t>;

// {offset, size, count} of every map entry, and the map size last.
words_t mapof(const databuf_t& d)
{
    // Flattens the map so that a whole table can be compared in one expectation. Fields of 4 and 2
    // bytes give 0,4,1 then 4,2,1 and the map size 6.
    words_t out;
    const tags_t& m = d.getmap();
    for (xword_t i = 0; i < m.getcount(); ++i) {
        const xword_t& offset = m.getitem(i);
        const pos_t& extent = m.gettag(i);
        out.insert(out.end(), {offset, extent.getsegment(), extent.getoffset()});
    }
    out.push_back(d.getmapsz());
    return out;
}

// Gives a buffer of n bytes whose map may cover fewer: sized(8, {4, 2}) has a 6-byte record and 2
// bytes left over. The cursor tests depend on that difference between buffer size and record size.
databuf_t sized(xword_t n, const words_t& sizes)
{
    databuf_t d;
    d.allocate(n, true);
    EXPECT_TRUE(d.setsizemap(rseries_t(sizes.data(), xword_t(sizes.size()))));
    return d;
}

TEST(Cells, SpotBitsAndWritableAccess)
{
    cellbuf_t c(5, false, true);
    EXPECT_TRUE(c.isvalid());
    EXPECT_FALSE(c.isdirty());
    EXPECT_EQ(c.getsize(), 0u);
    // A writable address into a cell without a buffer raises; codeof turns the raise into a code
    // that can be compared.
    EXPECT_EQ(codeof([&] { c.getasp(0); }), err::nodata);
    c.setbuffer(buffer_t("abcd", 4));
    // The flag is cleared here so that the checks below see only what getash and getasp do to it.
    c.setclean();
    EXPECT_EQ(*c.getash(1), 'b');
    EXPECT_FALSE(c.isdirty()) << "reading leaves it clean";
    *c.getasp(1) = 'x';
    EXPECT_TRUE(c.isdirty()) << "a writable address marks it modified";
    // The cell holds four bytes, so offsets 0 to 3 are in range and 4 raises.
    EXPECT_EQ(codeof([&] { c.getash(4); }), err::bounds);

    cellbuf_t other(5, true, false);
    // other has the same spot 5 but different bytes, which separates operator== from comparedata.
    other.setbuffer(buffer_t("zz", 2));
    EXPECT_TRUE(c == other) << "cells compare by spot";
    EXPECT_FALSE(c.comparedata(other).eq());
    EXPECT_EQ(cellbuf_t::compare(cellbuf_t(4, false, false), c).getcmp(), cmp_lt);
    // The all-ones spot must sort above 5. Read as a signed number it would be -1 and sort below.
    EXPECT_EQ(cellbuf_t(0xFFFFFFFFFFFFFFFFull, false, false).comparewith(c).getcmp(), cmp_gt) << "unsigned";
    EXPECT_TRUE(cellbuf_t(0xFFFFFFFFFFFFFFFFull, false, false).hasbadspot());
    EXPECT_FALSE(c.hasbadspot());

    cellbuf_t joined(9, false, true);
    joined.setbuffer(buffer_t("ab", 2));
    // Appending takes the bytes only: 2 + 2 = 4 bytes, while spot 9 does not become the other
    // cell's 5.
    joined += other;
    EXPECT_EQ(joined.getsize(), 4u);
    EXPECT_EQ(joined.getspot(), 9u) << "the spot is the cell's own";
    EXPECT_TRUE(joined.isvalid());
    // Flags are a bit mask: 6 sets the bits 4 and 2, and clearing 2 leaves 4.
    joined.setflags(6, true);
    EXPECT_TRUE(joined.hasflags(2));
    joined.setflags(2, false);
    EXPECT_EQ(joined.getflags(), 4u);
}

TEST(DataBuffers, Maps)
{
    // One way of setting a map, whether it must be accepted, and the flattened map expected
    // afterwards. The map is left out for refused rows, because the old one must then survive.
    struct mapcase_t {
        const char* why;
        std::function<bool(databuf_t&)> set;
        bool accepted;
        words_t map;
    };
    const words_t sizes = {4, 2, 8};
    const words_t toolarge = {4, 2, 9};
    const typeid_t types[] = {tid_int4, tid_float8};
    const typeid_t withstring[] = {tid_int4, tid_string};
    // Here the element type of the series is wrong, as these are int4_t and not typeid_t.
    const int4_t notypes[] = {4, 11};
    const std::vector<mapcase_t> cases = {
        {"sizes", [&](databuf_t& d) { return d.setsizemap(rseries_t(sizes.data(), 3)); }, true,
         {0, 4, 1, 4, 2, 1, 6, 8, 1, 14}},
        {"a size above 8", [&](databuf_t& d) { return d.setsizemap(rseries_t(toolarge.data(), 3)); }, false, {6}},
        {"types", [&](databuf_t& d) { return d.settypemap(rseries_t(types, 2)); }, true, {0, 4, 1, 4, 8, 1, 12}},
        {"a type that is not plain", [&](databuf_t& d) { return d.settypemap(rseries_t(withstring, 2)); }, false,
         {6}},
        {"types not of typeid_t", [&](databuf_t& d) { return d.settypemap(rseries_t(notypes, 2)); }, false, {6}},
        {"a contiguous table", [](databuf_t& d) {
             tags_t m(tid_xword, tid_pos, 2);
             const xword_t at0 = 0, at1 = 4;
             // An extent holds the element size in its segment and the element count in its
             // offset. Two elements of 2 bytes fill 4 bytes, so the next entry must start at 4;
             // three elements of 1 byte then end the map at 7.
             const pos_t e0(2, 2), e1(1, 3);
             m.append(pair_t(rvalue_t(&at0, tid_xword), rvalue_t(&e0, tid_pos)), dup_admit);
             m.append(pair_t(rvalue_t(&at1, tid_xword), rvalue_t(&e1, tid_pos)), dup_admit);
             return d.setmap(m);
         },
         true, {0, 2, 2, 4, 1, 3, 7}},
        {"a gap after the first entry", [](databuf_t& d) {
             tags_t m(tid_xword, tid_pos, 2);
             // The first entry is 4 bytes long, so a second one at 5 leaves byte 4 uncovered and
             // the table is refused.
             const xword_t at0 = 0, at1 = 5;
             const pos_t e0(4, 1), e1(2, 1);
             m.append(pair_t(rvalue_t(&at0, tid_xword), rvalue_t(&e0, tid_pos)), dup_admit);
             m.append(pair_t(rvalue_t(&at1, tid_xword), rvalue_t(&e1, tid_pos)), dup_admit);
             return d.setmap(m);
         },
         false, {6}},
        {"a table of other types", [](databuf_t& d) {
             tags_t m(tid_int4, tid_int4, 1);
             m.append(pair_t(rvalue_t(int4_t(0)), rvalue_t(int4_t(4))), dup_admit);
             return d.setmap(m);
         },
         false, {6}},
        {"an empty table", [](databuf_t& d) { return d.setmap(tags_t()); }, true, {0}},
    };
    for (const mapcase_t& c : cases) {
        // Each row starts from a fresh buffer with the 6-byte map, so a refused row can be checked
        // against that known map.
        databuf_t d = sized(8, {4, 2});
        EXPECT_EQ(c.set(d), c.accepted) << c.why;
        if (c.accepted)
            EXPECT_EQ(mapof(d), c.map) << c.why;
        else
            EXPECT_EQ(mapof(d), (words_t{0, 4, 1, 4, 2, 1, 6})) << c.why << ": the map stays";
    }
    databuf_t d = sized(8, {4, 2});
    d.resetmap();
    EXPECT_EQ(mapof(d), (words_t{0}));
}

TEST(DataBuffers, ValuesAtTheCursor)
{
    databuf_t d = sized(6, {4, 2});
    d.clean();
    EXPECT_TRUE(d.atbod());
    // The index chooses only the size and count of the field; the bytes go to the cursor, which
    // then moves on by that size. Entry 0 moves it from 0 to 4 and entry 1 from 4 to 6.
    EXPECT_TRUE(d.inject(0, int4_t(0x01020304)));
    EXPECT_TRUE(d.isdirty());
    EXPECT_TRUE(d.inject(1, int2_t(0x0506)));
    EXPECT_EQ(d.getcursor(), 6u);
    // The cursor is at 6 in a 6-byte buffer, so a skip of 4 is refused and the cursor stays.
    EXPECT_FALSE(d.apply(0)) << "past the end";
    EXPECT_EQ(d.getcursor(), 6u);
    EXPECT_TRUE(d.ateod());
    // The expected bytes have the low byte first, so this check holds only on a little-endian
    // machine.
    const word1_t machine[6] = {4, 3, 2, 1, 6, 5};
    EXPECT_EQ(std::memcmp(d.getash(0), machine, 6), 0) << "raw bytes in the machine's order";

    // Extracting also works from the cursor, so it has to go back to the start before the values
    // are read in the order they were written.
    d.restart();
    int4_t four = 0;
    int2_t two = 0;
    EXPECT_TRUE(d.extract(0, lvalue_t(four)));
    EXPECT_TRUE(d.extract(1, lvalue_t(two)));
    EXPECT_EQ(four, 0x01020304);
    EXPECT_EQ(two, 0x0506);

    struct refusecase_t {
        const char* why;
        std::function<bool(databuf_t&)> move;
    };
    const word2_t pair2[2] = {1, 2};
    // Every row runs on a fresh buffer and must leave the cursor at 0: a refused move has no
    // partial effect on the position.
    const std::vector<refusecase_t> refused = {
        {"another size", [](databuf_t& b) { return b.inject(0, int2_t(1)); }},
        {"not plain", [](databuf_t& b) {
             const pos_t p(1, 2);
             return b.inject(0, rvalue_t(&p, tid_pos));
         }},
        {"an entry beyond the map", [](databuf_t& b) { return b.inject(2, int4_t(1)); }},
        {"a series of another count", [&](databuf_t& b) { return b.inject(1, rseries_t(pair2, 2)); }},
        {"raw bytes beyond the map", [](databuf_t& b) { return b.extract(3, nullptr); }},
    };
    for (const refusecase_t& c : refused) {
        databuf_t b = sized(6, {4, 2});
        EXPECT_FALSE(c.move(b)) << c.why;
        EXPECT_EQ(b.getcursor(), 0u) << c.why;
    }

    databuf_t s;
    s.allocate(8, true);
    // One field of three 2-byte elements takes 6 of the 8 bytes. The first inject puts the cursor
    // at 6, and a second would need 12.
    const pos_t extent(2, 3);
    tags_t m(tid_xword, tid_pos, 1);
    const xword_t zero = 0;
    m.append(pair_t(rvalue_t(&zero, tid_xword), rvalue_t(&extent, tid_pos)), dup_admit);
    ASSERT_TRUE(s.setmap(m));
    const word2_t three[3] = {7, 8, 9};
    EXPECT_TRUE(s.inject(0, rseries_t(three, 3)));
    EXPECT_FALSE(s.inject(0, rseries_t(three, 3))) << "6 more bytes do not fit";
    word2_t back[3] = {};
    s.restart();
    EXPECT_TRUE(s.extract(0, lseries_t(back, 3)));
    EXPECT_EQ(back[2], 9);
    // The cursor is at 6 and two bytes are left, so the value would fit. It is refused because the
    // field holds three elements.
    EXPECT_FALSE(s.inject(0, int2_t(1))) << "a single value for a field of three";
    const word1_t raw[6] = {1, 2, 3, 4, 5, 6};
    s.restart();
    // The raw form passes no length: the map entry gives it, 2 * 3 = 6 bytes, so the array must
    // hold at least that many.
    EXPECT_TRUE(s.inject(0, raw));
    EXPECT_EQ(*s.getash(5), 6);
}

TEST(DataBuffers, DistancesAndSkips)
{
    databuf_t d = sized(12, {4, 2});
    // The distance runs from the start of the first entry to the end of the second, both included:
    // 4 + 2 = 6 here, and an entry paired with itself gives its own size. A reversed or missing
    // entry raises.
    EXPECT_EQ(d.getdistance(0, 1), 6u);
    EXPECT_EQ(d.getdistance(1, 1), 2u);
    EXPECT_EQ(d.getdistance(0, 0), 4u);
    EXPECT_EQ(codeof([&] { d.getdistance(1, 0); }), err::bounds);
    EXPECT_EQ(codeof([&] { d.getdistance(0, 2); }), err::bounds);
    EXPECT_EQ(codeof([&] { d.apply(1, 0, 1); }), err::bounds);
    // Skips entries 0 to 1 once, 6 bytes. Doing it twice more from 6 would end at 18, beyond the
    // 12 bytes.
    EXPECT_TRUE(d.apply(0, 1, 1));
    EXPECT_EQ(d.getcursor(), 6u);
    EXPECT_FALSE(d.apply(0, 1, 2)) << "12 more bytes do not fit";
    EXPECT_TRUE(d.apply(1));
    EXPECT_EQ(d.getcursor(), 8u);
    // A single skip by an entry that the map lacks answers false, unlike the range form above,
    // which raises.
    EXPECT_FALSE(d.apply(2));
}

TEST(DataBuffers, CursorStack)
{
    databuf_t d = sized(12, {4, 2});
    EXPECT_EQ(codeof([&] { d.pop(); }), err::nopop) << "only the bottom entry";
    // The cursor is at 4 when it is pushed. Popping drops the saved entry without moving the
    // cursor back.
    d.apply(0);
    d.push();
    EXPECT_EQ(codeof([&] { d.pop(); }), 0);
    EXPECT_EQ(codeof([&] { d.pop(); }), err::nopop);
    EXPECT_EQ(d.getcursor(), 4u) << "popping leaves the cursor";

    d.restart();
    // stkseek starts from the entry on top of the stack, here 0, and not from the cursor. Two
    // records of 6 bytes reach 12, the very end, which is allowed; three would need 18 and leave
    // the cursor alone.
    EXPECT_TRUE(d.stkseek(0, 1, 2));
    EXPECT_EQ(d.getcursor(), 12u);
    EXPECT_FALSE(d.stkseek(0, 1, 3));
    EXPECT_EQ(d.getcursor(), 12u);

    d.restart();
    // Positions in this block: the mark is pushed at 4, the next entry at 6, and apply(0) moves
    // the cursor to 10. updatestk then changes the top entry from 6 to 10, so seeking one 2-byte
    // field ends at 12.
    d.apply(0);
    pos_t mark;
    d.pushin(mark);
    d.apply(1);
    d.push();
    d.apply(0);
    d.updatestk();
    EXPECT_TRUE(d.stkseek(1, 1, 1));
    EXPECT_EQ(d.getcursor(), 12u) << "from the updated top, 10";
    // poptill drops the entries above the mark and keeps the marked one, so a seek of zero records
    // lands on 4. The pop below removes the marked entry and leaves only the bottom one.
    d.poptill(mark);
    EXPECT_TRUE(d.stkseek(0, 0, 0));
    EXPECT_EQ(d.getcursor(), 4u) << "the marked entry is the top again";
    d.pop();
    EXPECT_EQ(codeof([&] { d.pop(); }), err::nopop);

    // Copy construction takes over the map but not the cursor, which is 4 in d and 0 in the copy.
    // Assignment, tested below, takes the cursor and the stack as well.
    databuf_t copy(d);
    EXPECT_EQ(copy.getcursor(), 0u) << "a copy starts afresh";
    EXPECT_EQ(mapof(copy), mapof(d));
    d.apply(0);
    d.push();
    databuf_t assigned;
    assigned = d;
    EXPECT_EQ(assigned.getcursor(), d.getcursor());
    // This pop can succeed only because the entry pushed on d came across with the assignment.
    EXPECT_EQ(codeof([&] { assigned.pop(); }), 0) << "assignment copies the stack";
    EXPECT_TRUE(assigned == d);
    EXPECT_EQ(databuf_t::compare(databuf_t(), assigned).getcmp(), cmp_lt);
}

} // namespace
} // namespace brm
