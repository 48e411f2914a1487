// Tests of console output values: colour bits, pairs and cells, the
// canvas's selection, changed range, runs, fills and slices, and palettes.
#include "brumel/io/adtcou.h"

#include "support/common.h"

#include <gtest/gtest.h>

#include <cstring>

namespace brm {

namespace {


// The low three bits are red 1, blue 2 and green 4, so 0x7 is white without intensity and 0x1 is
// red.
const rgbcol_t white(0x7);
const rgbcol_t red(0x1);

// The changed range as {lb page, row, col, ub page, row, col}.
std::vector<xword_t> rangeof(const canvas_t& c)
{
    xword_t r1 = 0, c1 = 0, r2 = 0, c2 = 0;
    // Each call returns the page and fills in the row and column. With no changed range the page
    // is none and the position has no meaning, so the result then has two elements instead of six.
    const xword_t p1 = c.getlbpage(r1, c1);
    const xword_t p2 = c.getubpage(r2, c2);
    if (p1 == canvas_t::none)
        return {p1, p2};
    return {p1, r1, c1, p2, r2, c2};
}

// The characters of one row from a column on, as text.
std::string rowtext(const canvas_t& c, xword_t page, xword_t row, xword_t col, xword_t n)
{
    std::string s;
    // The caller keeps col + n within the row, since the column is not wrapped. The cast to char
    // suits the ASCII characters used in these tests.
    for (xword_t k = 0; k < n; ++k)
        s += char(c.getcellat(page, row, col + k).getch());
    return s;
}

} // namespace

TEST(ConsoleColour, BitsAreRedBlueGreenIntensity)
{
    // Only the low four bits of a mask count, so 0x1F becomes 15. Of each separate component only
    // bit 0 counts: red 2 gives 0 and blue 3 gives 1, which makes the mask 0x2.
    struct {
        rgbcol_t c;
        xword_t mask;
        xword_t red, blue, green, flags;
    } cases[] = {
        {rgbcol_t(0x1F), 15, 1, 1, 1, 1},
        {rgbcol_t(1, 0, 1, 1), 0xD, 1, 0, 1, 1},
        {rgbcol_t(2, 3, 0, 0), 0x2, 0, 1, 0, 0},
        {rgbcol_t(), 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.c.getmask(), c.mask);
        // Starting at 9, which is no possible component, shows that getinfo writes all four.
        xword_t r = 9, b = 9, g = 9, f = 9;
        c.c.getinfo(r, b, g, f);
        EXPECT_EQ((std::vector<xword_t>{r, b, g, f}), (std::vector<xword_t>{c.red, c.blue, c.green, c.flags}));
    }
    rgbcol_t c(0xF);
    // Bit 0 of 2 is clear, so green is switched off although the argument is not zero: 0xF loses
    // the 4 and becomes 0xB.
    c.setgreen(2);
    EXPECT_EQ(c.getmask(), 0xBu) << "bit 0 of the value";
    EXPECT_LT(rgbcol_t(3), rgbcol_t(4));
}

TEST(ConsoleColour, PairsAndCellsOrderAndSwap)
{
    EXPECT_EQ(rgbpair_t(white, true).getbg(), white);
    EXPECT_EQ(rgbpair_t(white, false).getbg(), rgbcol_t());
    EXPECT_EQ(rgbpair_t(1, 2).getswap(), rgbpair_t(2, 1));
    EXPECT_LT(rgbpair_t(1, 9), rgbpair_t(2, 0)) << "foreground first";
    EXPECT_LT(rgbpair_t(1, 1), rgbpair_t(1, 2));

    const coutcell_t a(white, red, 'a');
    EXPECT_EQ(a.getswap(), coutcell_t(red, white, 'a'));
    EXPECT_EQ(coutcell_t(a, 'b').getcolor(), a.getcolor());
    // The left cell has the highest colours and still ranks lower, because 'a' comes before 'b'.
    // Colours decide only between equal characters, as the next check shows.
    EXPECT_LT(coutcell_t(rgbpair_t(0xF, 0xF), 'a'), coutcell_t('b')) << "character first";
    EXPECT_LT(coutcell_t('a'), a);

    // The character takes four bytes, low byte first, and each colour one byte. The comparison
    // also requires the two padding bytes to be zero.
    coutcell_t raw(rgbcol_t(0x9), rgbcol_t(0x6), 0x263A);
    bytes_t b(8);
    std::memcpy(b.data(), &raw, 8);
    EXPECT_EQ(b, hex("3a260000 09 06 0000")) << "character, foreground, background, padding";
}

TEST(ConsoleCanvas, ShapeAndGeometry)
{
    canvas_t c(25, 80);
    EXPECT_EQ(c.getpagecount(), 1u);
    // These three count from the end, starting at 1: the first from the end of 25 rows is row 24,
    // the 80th from the end of 80 columns is column 0, and a second page from the end does not
    // exist yet.
    EXPECT_EQ(c.getlrow(1), 24u);
    EXPECT_EQ(c.getlcol(80), 0u);
    EXPECT_EQ(c.getlpage(2), canvas_t::none);
    // tellend gives the last cell itself, 1999, not the position after it.
    EXPECT_EQ(c.tellend(), 25u * 80 - 1);
    // create on a canvas that already has a page adds another of the same shape, and cell numbers
    // run on across pages: page 1, row 2, column 3 is 2000 + 160 + 3 = 2163.
    c.create(25, 80);
    EXPECT_EQ(c.getpagecount(), 2u);
    EXPECT_EQ(c.tellcell(1, 2, 3), 2000u + 160 + 3);
    xword_t row = 0, col = 0;
    EXPECT_EQ(c.tellpage(2163, row, col), 1u);
    EXPECT_EQ(row, 2u);
    EXPECT_EQ(col, 3u);
    // An empty canvas has no shape to divide by, so tellpage answers none and leaves the caller's
    // row and column alone.
    row = col = 7;
    EXPECT_EQ(canvas_t().tellpage(5, row, col), canvas_t::none);
    EXPECT_EQ(row, 7u) << "untouched";
    EXPECT_EQ(rangeof(canvas_t(3, 3)), (std::vector<xword_t>{canvas_t::none, canvas_t::none}));
}

TEST(ConsoleCanvas, SelectionRefusesOutOfRangeAndPageChangeEmptiesTheRange)
{
    canvas_t c(3, 4);
    c.create(3, 4);
    // The rows run in order on one canvas, each starting from the selection the one before it
    // left. A refused call changes nothing: selectcell(1, 0, 9) fails on its column and does not
    // move to page 1 either.
    struct {
        bool (*select)(canvas_t&);
        bool ok;
        xword_t page, row, col;
    } cases[] = {
        {[](canvas_t& k) { return k.selectrow(2); }, true, 0, 2, 0},
        {[](canvas_t& k) { return k.selectrow(3); }, false, 0, 2, 0},
        {[](canvas_t& k) { return k.selectcol(3); }, true, 0, 2, 3},
        {[](canvas_t& k) { return k.selectcol(4); }, false, 0, 2, 3},
        {[](canvas_t& k) { return k.selectcell(1, 0, 9); }, false, 0, 2, 3},
        {[](canvas_t& k) { return k.selectcell(1, 1, 1); }, true, 1, 1, 1},
        {[](canvas_t& k) { return k.selectpage(2); }, false, 1, 1, 1},
    };
    for (const auto& s : cases) {
        EXPECT_EQ(s.select(c), s.ok);
        EXPECT_EQ((std::vector<xword_t>{c.getselpage(), c.getselrow(), c.getselcol()}),
                  (std::vector<xword_t>{s.page, s.row, s.col}));
    }
    // setcell writes at the selection, here page 1, row 1, column 1, and so starts a range of that
    // single cell.
    c.setcell(coutcell_t('x'));
    EXPECT_TRUE(c.selectpage(1));
    EXPECT_EQ(rangeof(c), (std::vector<xword_t>{1, 1, 1, 1, 1, 1})) << "the same page keeps the range";
    // The range belongs to the selected page, so moving to another page drops it, while selecting
    // the same page again does not.
    EXPECT_TRUE(c.selectpage(0));
    EXPECT_FALSE(c.haschanges());
    EXPECT_EQ(c.getselrow(), 1u) << "the row and column stay";
}

TEST(ConsoleCanvas, ChangedRangeFollowsWrites)
{
    canvas_t c(4, 5);
    // Writing the value a cell already holds starts a range when there is none, but does not widen
    // an existing one. The real changes further down stretch it from (0, 1) to (3, 4).
    c.setcellat(0, 1, 2, coutcell_t());
    EXPECT_EQ(rangeof(c), (std::vector<xword_t>{0, 1, 2, 0, 1, 2})) << "an unchanged write starts a range";
    c.setcellat(0, 3, 4, coutcell_t());
    EXPECT_EQ(rangeof(c), (std::vector<xword_t>{0, 1, 2, 0, 1, 2})) << "and a second one does not widen it";
    c.setcellat(0, 3, 4, coutcell_t('z'));
    c.setcellat(0, 0, 1, coutcell_t('a'));
    EXPECT_EQ(rangeof(c), (std::vector<xword_t>{0, 0, 1, 0, 3, 4}));
    // invalidate empties the changed range, so the next write starts a new one instead of widening
    // the old.
    c.invalidate();
    // Character and colour are written separately, and each call keeps what the other set, as the
    // combined cell shows.
    c.setchat(0, 2, 0, 'q');
    c.setcolorat(0, 2, 0, rgbpair_t(white, red));
    EXPECT_EQ(c.getcellat(0, 2, 0), coutcell_t(white, red, 'q'));
    EXPECT_EQ(rangeof(c), (std::vector<xword_t>{0, 2, 0, 0, 2, 0}));
    EXPECT_EQ(codeof([&] { c.setcellat(0, 4, 0, coutcell_t()); }), err::bounds);
    // Here the position holds a page and a cell number within it. The true makes the read step the
    // position on, so the first read gets the last cell and the second one fails.
    pos_t end(0, xword_t(c.tellend()));
    c.getcellat(end, true);
    EXPECT_EQ(codeof([&] { c.getcellat(end, true); }), err::bounds) << "reading beyond the last cell";
}

TEST(ConsoleCanvas, RunsWriteFromTheSelectionAndWrapRows)
{
    const coutcell_t w(white, rgbcol_t(), ' ');
    const coutcell_t alt(red, rgbcol_t(), '~');
    // put returns the number of cells written. Each run starts at row 1, column 2 of a row of
    // five, so three cells fit in row 1 and the rest continue at the start of row 2.
    struct {
        xword_t (*put)(canvas_t&, const coutcell_t&, const coutcell_t&);
        xword_t moved;
        const char* row1; // row 1 from column 2, then row 2 from column 0
        const char* why;
    } cases[] = {
        {[](canvas_t& c, const coutcell_t&, const coutcell_t&) { return c.putch('x', 5); }, 5, "xxx|xx", "wraps"},
        {[](canvas_t& c, const coutcell_t& a, const coutcell_t&) { return c.puttext(a, text("hello")); }, 5, "hel|lo",
         "text"},
        {[](canvas_t& c, const coutcell_t& a, const coutcell_t& b) { return c.putalt(a, text("a~b~c"), b, 10); }, 3,
         "abc|..", "switches skipped"},
        {[](canvas_t& c, const coutcell_t& a, const coutcell_t& b) { return c.putalt(a, text("ab~cd"), b, 3); }, 3,
         "abc|..", "at most n"},
        {[](canvas_t& c, const coutcell_t& a, const coutcell_t&) { return c.fillregion(a, 0, 2, 0, 2); }, 4, "   | ",
         "nrows x ncols from the selection"},
        {[](canvas_t& c, const coutcell_t& a, const coutcell_t&) { return c.fillregion(a, 0xFFFFFFFF, 2, 0, 2); }, 0,
         "...|..", "an overflowing region writes nothing"},
    };
    for (const auto& k : cases) {
        canvas_t c(3, 5);
        c.fillall(coutcell_t('.'));
        c.invalidate();
        ASSERT_TRUE(c.selectcell(0, 1, 2));
        EXPECT_EQ(k.put(c, w, alt), k.moved) << k.why;
        // The expected text holds three characters of row 1 and a bar, so its length less 4 is the
        // number of cells to read from row 2.
        const std::string got = rowtext(c, 0, 1, 2, 3) + "|" + rowtext(c, 0, 2, 0, std::strlen(k.row1) - 4);
        EXPECT_EQ(got, k.row1) << k.why;
        EXPECT_EQ(c.getselrow(), 1u) << "the selection stays";
        EXPECT_EQ(c.getselcol(), 2u);
    }
    canvas_t c(1, 5);
    c.selectcol(0);
    // The first '~' turns to the alternate colour and the second turns back, so only 'b' is red.
    c.putalt(w, text("a~b~c"), alt, 10);
    EXPECT_EQ(c.getcellat(0, 0, 0).getfg(), white);
    EXPECT_EQ(c.getcellat(0, 0, 1).getfg(), red);
    EXPECT_EQ(c.getcellat(0, 0, 2).getfg(), white);
    // The row has five cells, so the sixth write raises the error, but the five before it are not
    // undone. A caller that catches the error has to expect a partly written run.
    EXPECT_EQ(codeof([&] { c.putch('x', 6); }), err::bounds) << "a run stops at the end";
    EXPECT_EQ(rowtext(c, 0, 0, 0, 5), "xxxxx") << "keeping what it wrote";
}

TEST(ConsoleCanvas, RowFormsGoDownTheSelectedColumn)
{
    canvas_t c(4, 3);
    c.selectcol(1);
    // The row forms select the given row and then go down one row per character in the selected
    // column, so 'a' lands at (2, 1) and 'b' at (3, 1).
    EXPECT_EQ(c.puttextrow(2, coutcell_t(), text("ab")), 2u);
    EXPECT_EQ(c.getcellat(0, 2, 1).getch(), xword_t('a'));
    EXPECT_EQ(c.getcellat(0, 3, 1).getch(), xword_t('b'));
    // Row 3 is the last. Selecting a row beyond it is refused and leaves row 3 selected, so the
    // remaining writes go there again and still count towards the 4.
    EXPECT_EQ(c.putchrow(2, 'z', 4), 4u) << "rows beyond the last rewrite the last selected one";
    EXPECT_EQ(c.getcellat(0, 3, 1).getch(), xword_t('z'));
    EXPECT_EQ(c.getselrow(), 3u);
    c.selectrow(1);
    // Unlike the row forms, this selects column 2 and then runs along the row: the first 'k' goes
    // to (1, 2), the end of a row of three, and the second wraps to (2, 0).
    EXPECT_EQ(c.putchcol(2, 'k', 2), 2u);
    EXPECT_EQ(c.getcellat(0, 1, 2).getch(), xword_t('k')) << "a run from the newly selected column";
    EXPECT_EQ(c.getcellat(0, 2, 0).getch(), xword_t('k'));
    EXPECT_EQ(c.getcellat(0, 1, 1).getch(), 0u);
}

TEST(ConsoleCanvas, FillsSetTheRange)
{
    canvas_t c(3, 4);
    c.create(3, 4);
    // The fill writes to both pages, but the range describes only the selected page 0.
    c.fillrows(coutcell_t('r'), 1, 1);
    EXPECT_EQ(rangeof(c), (std::vector<xword_t>{0, 1, 0, 0, 1, 3}));
    EXPECT_EQ(rowtext(c, 1, 1, 0, 4), "rrrr") << "every page";
    // Column 3 runs from cell 3 to cell 11 of the page. In cell order that span also encloses row
    // 1, cells 4 to 7, filled just before.
    c.fillcols(coutcell_t('c'), 3, 1);
    EXPECT_EQ(rangeof(c), (std::vector<xword_t>{0, 0, 3, 0, 2, 3}));
    c.invalidate();
    c.fillpages(coutcell_t('p'), 1, 1);
    EXPECT_FALSE(c.haschanges()) << "another page than the selected one";
    c.fillall(coutcell_t('a'));
    EXPECT_EQ(rangeof(c), (std::vector<xword_t>{0, 0, 0, 0, 2, 3}));
}

TEST(ConsoleCanvas, ShrinkingPullsTheSelectionBack)
{
    canvas_t c(4, 4);
    c.create(4, 4);
    ASSERT_TRUE(c.selectcell(1, 3, 3));
    // Each cut leaves the selection outside the canvas, and it is pulled back to the last row,
    // column or page that remains: row 3 becomes 1, column 3 becomes 0 and page 1 becomes 0.
    c.droprows(2);
    EXPECT_EQ(c.getselrow(), 1u);
    c.removecols(0, 3);
    EXPECT_EQ(c.getselcol(), 0u);
    c.droppages(1);
    EXPECT_EQ(c.getselpage(), 0u);
}

TEST(ConsoleCanvas, SlicesAreOnePageCanvases)
{
    canvas_t c(3, 4);
    // The cells hold 'a' to 'l' in order, four to a row, so rows 1 and 2 read "efghijkl". Columns
    // 2 and 3 hold "cd", "gh" and "kl", of which the first and last are checked.
    for (xword_t r = 0; r < 3; ++r)
        for (xword_t k = 0; k < 4; ++k)
            c.setchat(0, r, k, 'a' + r * 4 + k);
    const canvas_t rows = c.getrowslice(0, 1, 2);
    EXPECT_EQ(rows.getrowcount(), 2u);
    EXPECT_EQ(rowtext(rows, 0, 0, 0, 4) + rowtext(rows, 0, 1, 0, 4), "efghijkl");
    const canvas_t cols = c.getcolslice(0, 2, 2);
    EXPECT_EQ(cols.getcolcount(), 2u);
    EXPECT_EQ(rowtext(cols, 0, 0, 0, 2) + rowtext(cols, 0, 2, 0, 2), "cdkl");
    // A slice of zero rows or columns is an empty canvas, not an error.
    EXPECT_TRUE(c.getrowslice(0, 0, 0).isempty());
    EXPECT_TRUE(c.getcolslice(0, 0, 0).isempty());
    EXPECT_TRUE(c.getrowslice(0, 0, 3) == c) << "comparable as arrays";
}

TEST(ConsoleCanvas, LinesAndBoxesComeFromArrays)
{
    vector_t line;
    line.create(0, 2, tid_coutcell);
    const coutcell_t x('x'), y('y');
    xword_t i = 0;
    // Elements 0 and 2 are set and element 1 is left as created. putline still writes a cell for
    // the gap, with character 0, and counts it among the three.
    line.setelt(rvalue_t(&x, tid_coutcell), &i);
    i = 2;
    line.setelt(rvalue_t(&y, tid_coutcell), &i);
    canvas_t c(2, 4);
    EXPECT_EQ(c.putline(line, 0, 3), 3u);
    EXPECT_EQ(rowtext(c, 0, 0, 0, 3), std::string("x") + char(0) + "y");
}

TEST(ConsolePalette, EntriesAreCharacters)
{
    palette_t p(pal_plain, text("\x01\x02\x03"));
    EXPECT_EQ(p.getvalueat(1), 2u);
    EXPECT_EQ(p[3], 0u) << "past the end";
    p.setvalueat(2, 9);
    // A write past the end is ignored: it neither raises an error nor makes the palette longer, so
    // the data still has three characters.
    p.setvalueat(7, 9);
    EXPECT_EQ(p.getpaldata(), text("\x01\x02\x09"));
    palette_t q(pal_plain, text("\x01\x02\x09"));
    q.setformat(palformat_t(1));
    EXPECT_TRUE(p == q) << "the format takes no part";
}

} // namespace brm
