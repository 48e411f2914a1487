// Tests of the screen terminal over a fake console: opening at the
// console's size, cell reads and writes, commits that send only changes,
// seeks and resizes in pages, and the controls.
#include "brumel/io/adtvdu.h"
#include "brumel/containers/adtvnt.h"

#include "support/common.h"
#include "support/fakecon.h"

#include <gtest/gtest.h>

namespace brm {

namespace {

// Makes the protected operations callable from the tests without changing any behaviour.
class openvdu_t : public vduterm_t {
public:
    using vduterm_t::vduterm_t;
    using vduterm_t::close;
    using vduterm_t::commit;
    using vduterm_t::fseek;
    using vduterm_t::ioctlget;
    using vduterm_t::ioctlset;
    using vduterm_t::open;
    using vduterm_t::read;
    using vduterm_t::resize;
    using vduterm_t::rseek;
    using vduterm_t::write;
};


// Opens with the one pair of modes these tests use. The fake console has to exist and have its
// size set before this call.
bool openon(openvdu_t& v)
{
    xword_t access = 4, share = 0;
    return v.open(access, share);
}

} // namespace

TEST(ScreenTerminal, OpensAtTheConsolesSize)
{
    // A canvas with a size of its own keeps it and has one page. A canvas of 0 by 0 takes the
    // console's 50 rows on opening and gets two pages.
    struct {
        xword_t rows, cols;       // the terminal's canvas
        xword_t conrows, concols; // what the console reports
        xword_t pages, wantrows;
    } cases[] = {
        {25, 80, 25, 80, 1, 25},
        {50, 80, 50, 80, 1, 50},
        {0, 0, 50, 80, 2, 50},
    };
    for (const auto& c : cases) {
        fakeprocess_t fake;
        fake.device.rows = c.conrows;
        fake.device.cols = c.concols;
        openvdu_t v(c.rows, c.cols, text("screen"));
        ASSERT_TRUE(openon(v));
        EXPECT_EQ(v.getcanvas().getpagecount(), c.pages) << c.rows;
        EXPECT_EQ(v.getcanvas().getrowcount(), c.wantrows) << c.rows;
        // The screen replays the bytes sent to the console, so the checks see what a viewer would
        // see and do not depend on the exact sequences.
        vtscreen_t screen(c.conrows, c.concols);
        screen.play(fake.device.output);
        EXPECT_EQ(screen.title, "screen");
        EXPECT_TRUE(v.settitle(text("next")));
        // The output was not cleared, so the opening's bytes play again before the new title, and
        // the last title wins.
        screen.play(fake.device.output);
        EXPECT_EQ(screen.title, "next") << "an open terminal sets the console's title";
        EXPECT_TRUE(v.close());
    }
}

TEST(ScreenTerminal, CellsGoThroughTheSelectedCellAndCommitSendsOnlyChanges)
{
    fakeprocess_t fake;
    fake.device.rows = 3;
    fake.device.cols = 4;
    openvdu_t v(3, 4, text("t"));
    ASSERT_TRUE(openon(v));
    ucard_t pos = 0;
    // Positions are in bytes, 8 to a cell. Offset 40 is cell 5, which on 4 columns is row 5 / 4 =
    // 1 and column 5 % 4 = 1.
    ASSERT_TRUE(v.fseek(5 * 8, pos));
    const coutcell_t cells[2] = {coutcell_t('x'), coutcell_t('y')};
    // Twelve bytes hold one whole cell and half of the next, so 'x' is written and 'y' is not.
    ucard_t n = 12;
    ASSERT_TRUE(v.write(cells, n));
    EXPECT_EQ(n, 8u) << "one whole cell of 12 bytes";
    EXPECT_EQ(v.getcanvas().getcellat(0, 1, 1).getch(), xword_t('x'));
    EXPECT_EQ(v.getcanvas().getselcol(), 1u) << "the selection stays";

    coutcell_t back[3];
    // Because writing left the selection in place, this read starts at the cell just written and
    // needs no seek.
    n = sizeof back;
    ASSERT_TRUE(v.read(back, n));
    EXPECT_EQ(n, 24u);
    EXPECT_EQ(back[0].getch(), xword_t('x'));

    // Drops what opening sent, so that only the commit's own bytes are judged.
    fake.device.output.clear();
    ASSERT_TRUE(v.commit());
    vtscreen_t screen(3, 4);
    screen.play(fake.device.output);
    EXPECT_EQ(screen.at(1, 1).ch, xword_t('x'));
    fake.device.output.clear();
    ASSERT_TRUE(v.commit());
    EXPECT_TRUE(fake.device.output.empty()) << "a second commit sends nothing";

    // Counting back 0 lands on the last cell, not behind it: 3 * 4 = 12 cells, so index 11 and
    // offset 88.
    ASSERT_TRUE(v.rseek(0, pos));
    EXPECT_EQ(pos, 11u * 8) << "the last cell";
    n = 16;
    ASSERT_TRUE(v.write(cells, n));
    EXPECT_EQ(n, 8u) << "no room past the last cell";
    EXPECT_TRUE(v.close());
}

TEST(ScreenTerminal, SeeksAndResizesCountInPages)
{
    fakeprocess_t fake;
    fake.device.rows = 2;
    fake.device.cols = 3;
    openvdu_t v(2, 3, text("t"));
    ASSERT_TRUE(openon(v));
    ucard_t pos = 0;
    // A page is 2 * 3 = 6 cells. Cell 16 is page 16 / 6 = 2 with 4 left over, which is row 1,
    // column 1; three pages are needed to hold it.
    ASSERT_TRUE(v.fseek(ucard_t(2 * 6 + 4) * 8, pos));
    EXPECT_EQ(v.getcanvas().getpagecount(), 3u) << "pages are added up to the seek";
    EXPECT_EQ(v.getcanvas().getselpage(), 2u);
    EXPECT_EQ(v.getcanvas().getselrow(), 1u);
    EXPECT_EQ(v.getcanvas().getselcol(), 1u);
    struct {
        ucard_t size;
        xword_t pages;
    } sizes[] = {{0, 1}, {3 * 6 * 8, 4}, {6 * 8 - 1, 1}, {6 * 8, 2}};
    // The page count is size / 48 + 1: 0 and 47 bytes give 1, 48 gives 2 and 144 gives 4. Going
    // from 3 pages to 1 shows that resizing also removes pages.
    for (const auto& s : sizes) {
        ASSERT_TRUE(v.resize(s.size, false));
        EXPECT_EQ(v.getcanvas().getpagecount(), s.pages) << s.size;
    }
    // This offset is 2^32 pages of 48 bytes, more than a 32-bit page number can hold, so the seek
    // raises an error and does not return false.
    EXPECT_EQ(codeof([&] { v.fseek(ucard_t(6) * 8 << 32, pos); }), err::bounds);

    openvdu_t empty;
    EXPECT_FALSE(empty.fseek(8, pos)) << "no cells: refused, not divided by";
    EXPECT_FALSE(empty.resize(8, false));
    EXPECT_TRUE(v.close());
}

TEST(ScreenTerminal, Controls)
{
    fakeprocess_t fake;
    openvdu_t v(25, 80, text("t"));
    ASSERT_TRUE(openon(v));
    ucard_t size = 0;
    ASSERT_TRUE(v.ioctlget(3, lvalue_t(size)));
    // Code 3 packs both sizes into one value: the rows, 0x19 = 25, in the high 32 bits and the
    // columns, 0x50 = 80, in the low ones.
    EXPECT_EQ(size, 0x0000001900000050ull);
    xword_t cols = 0, rows = 0;
    ASSERT_TRUE(v.ioctlget(1, lvalue_t(cols)));
    ASSERT_TRUE(v.ioctlget(2, lvalue_t(rows)));
    EXPECT_EQ(cols, 80u);
    EXPECT_EQ(rows, 25u);
    // A known code with a variable of the wrong width raises an error, while an unknown code, or
    // setting the read-only width, returns false.
    EXPECT_EQ(codeof([&] { v.ioctlget(1, lvalue_t(size)); }), err::mismatch);
    EXPECT_FALSE(v.ioctlget(7, lvalue_t(cols)));
    EXPECT_FALSE(v.ioctlset(1, rvalue_t(cols)));

    variant_t set;
    // The order is fixed: row, column, small, visible. Reading code 0 back below gives the values
    // in the same order.
    set.appendval(rvalue_t(xword_t(4))).appendval(rvalue_t(xword_t(9))).appendval(rvalue_t(true)).appendval(rvalue_t(true));
    ASSERT_TRUE(v.ioctlset(0, rvalue_t(&set, tid_variant)));
    variant_t got;
    ASSERT_TRUE(v.ioctlget(0, lvalue_t(&got, tid_variant)));
    ASSERT_EQ(got.getcount(), 4u);
    xword_t r = 0, c = 0;
    bool small = false, visible = false;
    ASSERT_TRUE(got.getvalueat(0, lvalue_t(r), true));
    ASSERT_TRUE(got.getvalueat(1, lvalue_t(c), true));
    ASSERT_TRUE(got.getvalueat(2, lvalue_t(small), true));
    ASSERT_TRUE(got.getvalueat(3, lvalue_t(visible), true));
    // The two flags widen to 1, so one comparison covers all four values.
    EXPECT_EQ((std::vector<xword_t>{r, c, small, visible}), (std::vector<xword_t>{4, 9, 1, 1}));
    variant_t shortset;
    shortset.appendval(rvalue_t(xword_t(4)));
    // One value where four are needed is refused with false; an argument that is no variant at all
    // raises an error.
    EXPECT_FALSE(v.ioctlset(0, rvalue_t(&shortset, tid_variant)));
    EXPECT_EQ(codeof([&] { v.ioctlset(0, rvalue_t(cols)); }), err::mismatch);
    EXPECT_TRUE(v.close());
}

} // namespace brm
