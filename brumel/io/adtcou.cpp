// adtcou: colours, cells, canvases and palettes.
#include "brumel/io/adtcou.h"

#include <algorithm>

namespace brm {

namespace {

// Implements console colours, character cells, canvases of cells and palettes. On a canvas,
// single-cell writes and runs end in store, which works on linear cell indexes, writes only a cell
// that differs and widens the changed range; the fill methods write through lattix_t and then
// update the range themselves. The selection gives runs their start and the row forms their
// column, and selecting another page empties the range. Colours and characters are compared as
// unsigned numbers through orderof.
bias_t orderof(ucard_t a, ucard_t b) { return bias_t(a < b ? cmp_lt : a > b ? cmp_gt : cmp_eq); }

// What a run writes of its cell.
enum { put_cell = 0, put_char = 1, put_color = 2 };

} // namespace

// rgbcol_t

void rgbcol_t::getinfo(xword_t& red, xword_t& blue, xword_t& green, xword_t& flags) const
{
    red = getred();
    blue = getblue();
    green = getgreen();
    flags = getflags();
}

// Only the low bit of each argument counts: (1, 0, 1, 1) gives 1 + 4 + 8 = 13, while a red of 2 is
// stored as 0.
void rgbcol_t::setinfo(xword_t red, xword_t blue, xword_t green, xword_t flags)
{
    m_bits = 0;
    setred(red);
    setblue(blue);
    setgreen(green);
    setflags(flags);
}

// Orders by the whole mask, so intensity weighs most: mask 8 sorts after mask 7.
bias_t rgbcol_t::comparewith(const rgbcol_t& o) const { return orderof(m_bits, o.m_bits); }

const rgbcol_t& rgbcol_t::sample()
{
    static const rgbcol_t s;
    return s;
}

// rgbpair_t

bias_t rgbpair_t::comparewith(const rgbpair_t& o) const
{
    const bias_t b = m_fg.comparewith(o.m_fg);
    return b.eq() ? m_bg.comparewith(o.m_bg) : b;
}

const rgbpair_t& rgbpair_t::sample()
{
    static const rgbpair_t s;
    return s;
}

// coutcell_t

bias_t coutcell_t::comparewith(const coutcell_t& o) const
{
    // Compared field by field, so the padding bytes take no part.
    const bias_t b = orderof(m_ch, o.m_ch);
    return b.eq() ? getcolor().comparewith(o.getcolor()) : b;
}

const coutcell_t& coutcell_t::sample()
{
    static const coutcell_t s;
    return s;
}

bool coutcell_t::serialize(packetbuf_t&, bool) const { return false; }

bool coutcell_t::deserialize(const packetbuf_t&, xword_t&) { return false; }

// canvas_t

canvas_t::canvas_t(xword_t rows, xword_t cols) : lattix_t(1, rows, cols, tid_coutcell) {}

void canvas_t::create(xword_t rows, xword_t cols) { lattix_t::create(2, rows, cols, tid_coutcell); }

const canvas_t& canvas_t::sample()
{
    static const canvas_t s;
    return s;
}

// The counts are widened to 64 bits before multiplying, so the products do not wrap at 32 bits. On
// pages of 25 x 80, page 1, row 2, column 3 is 3 + 80 * (2 + 25) = 2163.
ucard_t canvas_t::tellcell(xword_t page, xword_t row, xword_t col) const
{
    return col + ucard_t(getcolcount()) * (row + ucard_t(page) * getrowcount());
}

// Inverse of tellcell: with 25 x 80 pages, cell 2163 is page 1 with 163 left over, hence row 2,
// column 3. The page is not checked against the page count, so callers bound the cell themselves.
xword_t canvas_t::tellpage(ucard_t cell, xword_t& row, xword_t& col) const
{
    const ucard_t n = ucard_t(getrowcount()) * getcolcount();
    if (n == 0)
        return none;
    row = xword_t(cell % n / getcolcount());
    col = xword_t(cell % n % getcolcount());
    return xword_t(cell / n);
}

// Index of the last cell over all pages. An empty canvas and a canvas of one cell both answer 0.
ucard_t canvas_t::tellend() const
{
    const ucard_t n = tellcellsize();
    return n == 0 ? 0 : n - 1;
}

bool canvas_t::selectrow(xword_t row)
{
    if (row >= getrowcount())
        return false;
    m_row = row;
    return true;
}

bool canvas_t::selectcol(xword_t col)
{
    if (col >= getcolcount())
        return false;
    m_col = col;
    return true;
}

bool canvas_t::selectpage(xword_t page)
{
    if (page >= getpagecount())
        return false;
    // Selecting the same page again keeps the range; only a real change drops it.
    if (page != m_page)
        invalidate();
    m_page = page;
    return true;
}

bool canvas_t::selectcell(xword_t page, xword_t row, xword_t col)
{
    // All three are checked before anything is stored, so a refused call leaves the selection and
    // the changed range as they were.
    if (page >= getpagecount() || row >= getrowcount() || col >= getcolcount())
        return false;
    selectpage(page);
    m_row = row;
    m_col = col;
    return true;
}

void canvas_t::invalidate()
{
    // The lower bound must lie above the upper one to mean empty; 0 and 0 would say that cell 0
    // had changed.
    m_lb = 0x00000000FFFFFFFFull;
    m_ub = 0;
}

xword_t canvas_t::getlbpage(xword_t& row, xword_t& col) const
{
    return haschanges() ? tellpage(xword_t(m_lb), row, col) : none;
}

xword_t canvas_t::getubpage(xword_t& row, xword_t& col) const
{
    return haschanges() ? tellpage(xword_t(m_ub), row, col) : none;
}

const coutcell_t& canvas_t::cellref(ucard_t i) const
{
    // tellpage accepts an index beyond the last page, so the bound over all pages is kept here.
    if (i >= tellcellsize())
        BRM_RAISE(err::bounds);
    xword_t row = 0, col = 0;
    const xword_t page = tellpage(i, row, col);
    return *static_cast<const coutcell_t*>(getaddrof(page, row, col));
}

coutcell_t& canvas_t::cellrefw(ucard_t i)
{
    if (i >= tellcellsize())
        BRM_RAISE(err::bounds);
    xword_t row = 0, col = 0;
    const xword_t page = tellpage(i, row, col);
    return *static_cast<coutcell_t*>(getrefaddrof(page, row, col));
}

coutcell_t canvas_t::getcellat(xword_t page, xword_t row, xword_t col) const
{
    chkhascell(page, row, col);
    return *static_cast<const coutcell_t*>(getaddrof(page, row, col));
}

coutcell_t canvas_t::getcellat(pos_t& pos, bool advance) const
{
    const ucard_t i = indexof(pos);
    const coutcell_t c = cellref(i);
    // Moves by index, from the end of a row to the next row and from the end of a page to the next
    // page. Stepping past the last cell is allowed; the next access there raises.
    if (advance)
        pos = posof(i + 1);
    return c;
}

void canvas_t::widen(ucard_t i) { widen(i, i); }

void canvas_t::widen(ucard_t lb, ucard_t ub)
{
    // An empty range is replaced rather than merged, so its old bounds cannot leak into the new
    // one.
    if (!haschanges()) {
        m_lb = lb;
        m_ub = ub;
        return;
    }
    m_lb = std::min(m_lb, lb);
    m_ub = std::max(m_ub, ub);
}

void canvas_t::store(pos_t& pos, const coutcell_t& cell, bool advance)
{
    // Taken first because getcellat moves pos when advance is set, while the write and the range
    // still need the old cell. An index outside the canvas raises in getcellat, before pos or a
    // cell changes.
    const ucard_t i = indexof(pos);
    const coutcell_t current = getcellat(pos, advance);
    const bool differs = current != cell;
    if (differs)
        cellrefw(i) = cell;
    // An equal cell is not rewritten, but it still opens an empty range. With range [10, 20], an
    // equal cell at 30 leaves it alone and a differing one makes it [10, 30].
    if (differs || !haschanges())
        widen(i);
}

void canvas_t::setcellat(pos_t& pos, const coutcell_t& cell, bool advance) { store(pos, cell, advance); }

void canvas_t::setcellat(xword_t page, xword_t row, xword_t col, const coutcell_t& cell)
{
    chkhascell(page, row, col);
    pos_t pos = posof(tellcell(page, row, col));
    store(pos, cell, false);
}

// Keeps the cell's colours. The read does not move, so that store makes the single advance.
void canvas_t::setchat(pos_t& pos, xword_t ch, bool advance)
{
    pos_t at = pos;
    store(pos, coutcell_t(getcellat(at, false), ch), advance);
}

void canvas_t::setchat(xword_t page, xword_t row, xword_t col, xword_t ch)
{
    setcellat(page, row, col, coutcell_t(getcellat(page, row, col), ch));
}

void canvas_t::setcolorat(pos_t& pos, const rgbpair_t& pair, bool advance)
{
    pos_t at = pos;
    store(pos, coutcell_t(pair, getcellat(at, false).getch()), advance);
}

void canvas_t::setcolorat(xword_t page, xword_t row, xword_t col, const rgbpair_t& pair)
{
    setcellat(page, row, col, coutcell_t(pair, getcellat(page, row, col).getch()));
}

// Follows the cell index, so a run flows into the next row and page: from column 78 of 80, n = 5
// writes two cells there and three on the next row. Running past the last cell raises, with the
// earlier cells already written. Only the local pos moves.
xword_t canvas_t::run(const coutcell_t& cell, xword_t n, int what)
{
    pos_t pos = getselpos();
    for (xword_t k = 0; k < n; ++k) {
        if (what == put_char)
            setchat(pos, cell.getch(), true);
        else if (what == put_color)
            setcolorat(pos, cell.getcolor(), true);
        else
            store(pos, cell, true);
    }
    return n;
}

xword_t canvas_t::putch(xword_t ch, xword_t n) { return run(coutcell_t(ch), n, put_char); }

// The character 0 is never written: with put_color, run takes only the colours from this cell.
xword_t canvas_t::putcolor(const rgbpair_t& pair, xword_t n) { return run(coutcell_t(pair, 0), n, put_color); }

xword_t canvas_t::putcell(const coutcell_t& cell, xword_t n) { return run(cell, n, put_cell); }

xword_t canvas_t::puttext(const coutcell_t& cell, const string_t& text)
{
    pos_t pos = getselpos();
    const xword_t n = text.getlength();
    for (xword_t k = 0; k < n; ++k)
        store(pos, coutcell_t(cell, text.getord(k)), true);
    return n;
}

xword_t canvas_t::putline(const vector_t& line, xword_t first, xword_t n)
{
    pos_t pos = getselpos();
    coutcell_t cell;
    for (xword_t k = 0; k < n; ++k) {
        coutcell_t next;
        // Where geteltat answers false, the previous cell is written again, or the default cell if
        // there is none yet, so element k still lands k cells along. putlinerow skips such an
        // element instead.
        if (line.geteltat(line.getlbound() + first + k, lvalue_t(&next, tid_coutcell), false))
            cell = next;
        store(pos, cell, true);
    }
    return n;
}

xword_t canvas_t::putalt(const coutcell_t& cell, const string_t& text, const coutcell_t& altcell, xword_t n)
{
    pos_t pos = getselpos();
    bool alt = false;
    xword_t written = 0;
    for (xword_t k = 0; k < text.getlength() && written < n; ++k) {
        const xword_t ch = text.getord(k);
        // A switch character uses up neither a cell nor the count. With '|' as the switch and n =
        // 3, "ab|cd" writes a and b in the colours of cell, c in those of altcell, and answers 3.
        if (ch == altcell.getch()) {
            alt = !alt;
            continue;
        }
        store(pos, coutcell_t(alt ? altcell : cell, ch), true);
        ++written;
    }
    return written;
}

// The box is laid out as one run, row after row with no return to the starting column, so its rows
// line up only when ncols equals the canvas's column count.
xword_t canvas_t::putbox(const matrix_t& box, xword_t row0, xword_t nrows, xword_t col0, xword_t ncols)
{
    pos_t pos = getselpos();
    xword_t written = 0;
    for (xword_t r = 0; r < nrows; ++r)
        for (xword_t c = 0; c < ncols; ++c) {
            coutcell_t cell;
            box.geteltat(row0 + r, col0 + c, lvalue_t(&cell, tid_coutcell), true);
            store(pos, cell, true);
            ++written;
        }
    return written;
}

xword_t canvas_t::fillregion(const coutcell_t& cell, xword_t row0, xword_t nrows, xword_t col0, xword_t ncols)
{
    if (ucard_t(row0) + nrows > 0xFFFFFFFFull || ucard_t(col0) + ncols > 0xFFFFFFFFull)
        return 0;
    // Multiplied in 64 bits because run takes a 32-bit count: 0x10000 x 0x10000 raises here
    // instead of wrapping to 0.
    const ucard_t n = ucard_t(nrows) * ncols;
    if (n > 0xFFFFFFFFull)
        BRM_RAISE(err::bounds);
    return run(cell, xword_t(n), put_cell);
}

xword_t canvas_t::putchcol(xword_t col, xword_t ch, xword_t n)
{
    // The answer is ignored in this and the other column forms: a column out of range leaves the
    // old one selected and the run starts there. A valid column stays selected afterwards.
    selectcol(col);
    return putch(ch, n);
}

xword_t canvas_t::putcolorcol(xword_t col, const rgbpair_t& pair, xword_t n)
{
    selectcol(col);
    return putcolor(pair, n);
}

xword_t canvas_t::putcellcol(xword_t col, const coutcell_t& cell, xword_t n)
{
    selectcol(col);
    return putcell(cell, n);
}

xword_t canvas_t::puttextcol(xword_t col, const coutcell_t& cell, const string_t& text)
{
    selectcol(col);
    return puttext(cell, text);
}

xword_t canvas_t::putlinecol(xword_t col, const vector_t& line, xword_t first, xword_t n)
{
    selectcol(col);
    return putline(line, first, n);
}

xword_t canvas_t::putaltcol(xword_t col, const coutcell_t& cell, const string_t& text, const coutcell_t& altcell,
                            xword_t n)
{
    selectcol(col);
    return putalt(cell, text, altcell, n);
}

// Unlike run, this moves the selected row and leaves it there. With 25 rows, row0 = 23 and n = 4
// write rows 23, 24, 24 and 24, so the last cell wins, and the answer is still 4.
xword_t canvas_t::downrows(xword_t row0, xword_t n, const coutcell_t& cell, int what)
{
    for (xword_t k = 0; k < n; ++k) {
        selwraprow(row0 + k);
        if (what == put_char)
            setch(cell.getch());
        else if (what == put_color)
            setcolor(cell.getcolor());
        else
            setcell(cell);
    }
    return n;
}

xword_t canvas_t::putchrow(xword_t row0, xword_t ch, xword_t n) { return downrows(row0, n, coutcell_t(ch), put_char); }

xword_t canvas_t::putcolorrow(xword_t row0, const rgbpair_t& pair, xword_t n)
{
    return downrows(row0, n, coutcell_t(pair, 0), put_color);
}

xword_t canvas_t::putcellrow(xword_t row0, const coutcell_t& cell, xword_t n) { return downrows(row0, n, cell, put_cell); }

xword_t canvas_t::puttextrow(xword_t row0, const coutcell_t& cell, const string_t& text)
{
    const xword_t n = text.getlength();
    for (xword_t k = 0; k < n; ++k)
        downrows(row0 + k, 1, coutcell_t(cell, text.getord(k)), put_cell);
    return n;
}

xword_t canvas_t::putlinerow(xword_t row0, const vector_t& line, xword_t first, xword_t n)
{
    xword_t row = row0;
    xword_t written = 0;
    for (xword_t k = 0; k < n; ++k) {
        coutcell_t cell;
        if (!line.geteltat(line.getlbound() + first + k, lvalue_t(&cell, tid_coutcell), false))
            continue;
        // The row advances only for an element that was read, so skipped elements leave no gap
        // down the column.
        written += downrows(row++, 1, cell, put_cell);
    }
    return written;
}

xword_t canvas_t::putaltrow(xword_t row0, const coutcell_t& cell, const string_t& text, const coutcell_t& altcell,
                            xword_t n)
{
    bool alt = false;
    xword_t written = 0;
    for (xword_t k = 0; k < text.getlength() && written < n; ++k) {
        const xword_t ch = text.getord(k);
        if (ch == altcell.getch()) {
            alt = !alt;
            continue;
        }
        // Each call answers 1, so row0 + written is the next free row, and switch characters take
        // no row.
        written += downrows(row0 + written, 1, coutcell_t(alt ? altcell : cell, ch), put_cell);
    }
    return written;
}

void canvas_t::fillall(const coutcell_t& cell)
{
    lattix_t::fillall(rvalue_t(&cell, tid_coutcell));
    m_lb = 0;
    // Set outright rather than widened: with page 0 of 25 x 80 selected the range becomes [0,
    // 1999].
    m_ub = tellcell(m_page, getlrow(1), getlcol(1));
}

void canvas_t::fillrows(const coutcell_t& cell, xword_t first, xword_t n)
{
    lattix_t::fillrows(first, rvalue_t(&cell, tid_coutcell), n);
    // The range belongs to the selected page and runs over whole rows: on page 0 with 80 columns,
    // first = 2 and n = 3 give [160, 399].
    widen(tellcell(m_page, first, 0), tellcell(m_page, first + n - 1, getlcol(1)));
}

void canvas_t::fillcols(const coutcell_t& cell, xword_t first, xword_t n)
{
    lattix_t::fillcols(first, rvalue_t(&cell, tid_coutcell), n);
    // One range cannot describe separate columns, so it also spans the untouched cells between
    // them: on page 0 of 25 x 80, first = 10 and n = 5 give [10, 1934].
    widen(tellcell(m_page, 0, first), tellcell(m_page, getlrow(1), first + n - 1));
}

void canvas_t::fillpages(const coutcell_t& cell, xword_t first, xword_t n)
{
    lattix_t::fillpages(first, rvalue_t(&cell, tid_coutcell), n);
    if (first == m_page) {
        m_lb = 0;
        m_ub = tellcell(m_page, getlrow(1), getlcol(1));
    }
}

// Run after each shrink, because the selected cell may be gone: with 5 rows left, a selected row 7
// becomes 4, and a row still in range stays.
void canvas_t::adjust()
{
    const auto pull = [](xword_t& index, xword_t count) {
        if (count == 0 || index >= count)
            index = count - 1;
    };
    pull(m_page, getpagecount());
    pull(m_row, getrowcount());
    pull(m_col, getcolcount());
}

void canvas_t::droprows(xword_t n)
{
    lattix_t::droprows(n);
    adjust();
}

void canvas_t::dropcols(xword_t n)
{
    lattix_t::dropcols(n);
    adjust();
}

void canvas_t::droppages(xword_t n)
{
    lattix_t::droppages(n);
    adjust();
}

void canvas_t::removerows(xword_t first, xword_t n)
{
    lattix_t::removerows(first, n);
    adjust();
}

void canvas_t::removecols(xword_t first, xword_t n)
{
    lattix_t::removecols(first, n);
    adjust();
}

void canvas_t::removepages(xword_t first, xword_t n)
{
    lattix_t::removepages(first, n);
    adjust();
}

canvas_t canvas_t::getrowslice(xword_t page, xword_t row, xword_t nrows) const
{
    const xword_t cols = getcolcount();
    if (nrows == 0 || cols == 0)
        return sample();
    // Filled through cellrefw instead of store, so the slice starts with an empty changed range.
    canvas_t slice(nrows, cols);
    // Rows lie one after another by index, so a single counter covers them. The bound is the whole
    // canvas: rows asked for beyond the page's last come from the next page, and past the last
    // page cellref raises.
    ucard_t from = tellcell(page, row, 0);
    for (xword_t r = 0; r < nrows; ++r)
        for (xword_t c = 0; c < cols; ++c)
            slice.cellrefw(slice.tellcell(0, r, c)) = cellref(from++);
    return slice;
}

canvas_t canvas_t::getcolslice(xword_t page, xword_t col, xword_t ncols) const
{
    const xword_t rows = getrowcount();
    if (ncols == 0 || rows == 0)
        return sample();
    // A slice's columns are not contiguous, so each cell is read by its coordinates and checked on
    // its own; nothing flows into the next row as it would by index.
    canvas_t slice(rows, ncols);
    for (xword_t r = 0; r < rows; ++r)
        for (xword_t j = 0; j < ncols; ++j)
            slice.cellrefw(slice.tellcell(0, r, j)) = getcellat(page, r, col + j);
    return slice;
}

// palette_t

void palette_t::setvalueat(xword_t i, xword_t v)
{
    // An index outside the table is dropped silently, so the palette never grows through this
    // call.
    if (isindex(i))
        setord(i, v);
}

const palette_t& palette_t::sample()
{
    static const palette_t s;
    return s;
}

bool palette_t::serialize(packetbuf_t&, bool) const { return false; }

bool palette_t::deserialize(const packetbuf_t&, xword_t&) { return false; }

} // namespace brm
