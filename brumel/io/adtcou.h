// adtcou: console output: colours, colour pairs, character cells, canvases
// of cells and palettes. The screen terminal keeps a canvas as its screen
// image, the console binding copies canvas regions to it, and the console
// UI draws into canvases and maps colours through palettes.
//
// A cell crosses the canvas, the screen terminal and the output stream as
// 8 raw bytes, in machine order:
//
// | offset | size | field                                      |
// |--------|------|--------------------------------------------|
// | 0      | 4    | character code, unsigned 32-bit            |
// | 4      | 1    | foreground rgbcol_t                        |
// | 5      | 1    | background rgbcol_t                        |
// | 6      | 2    | padding                                    |
//
// A colour byte: bit 0 red, bit 1 blue, bit 2 green, bit 3 intensity, bits
// 4-7 always 0 (red, blue, green: not the order of a screen attribute).
#pragma once

#include "brumel/containers/adtstr.h"
#include "brumel/core/adtvec.h"

#include <cstdint>

namespace brm {

// One colour: a plain byte.
class rgbcol_t : public ordered_t<rgbcol_t> {
public:
    BRM_SELFDESC(tid_rgbcol, plain)

    rgbcol_t() = default;
    rgbcol_t(const rgbcol_t&) = default;
    explicit rgbcol_t(xword_t mask) { setmask(mask); }
    rgbcol_t(xword_t red, xword_t blue, xword_t green, xword_t flags) { setinfo(red, blue, green, flags); }
    rgbcol_t& operator=(const rgbcol_t&) = default;

    xword_t getred() const { return m_bits & 1u; }
    xword_t getblue() const { return (m_bits >> 1) & 1u; }
    xword_t getgreen() const { return (m_bits >> 2) & 1u; }
    xword_t getflags() const { return (m_bits >> 3) & 1u; }
    xword_t getmask() const { return m_bits; }
    void getinfo(xword_t& red, xword_t& blue, xword_t& green, xword_t& flags) const;

    void setred(xword_t v) { setbit(0, v); }
    void setblue(xword_t v) { setbit(1, v); }
    void setgreen(xword_t v) { setbit(2, v); }
    void setflags(xword_t v) { setbit(3, v); }
    void setmask(xword_t m) { m_bits = word1_t(m & 0xFu); }
    void setinfo(xword_t red, xword_t blue, xword_t green, xword_t flags);
    void reset() { m_bits = 0; }

    bias_t comparewith(const rgbcol_t& o) const;
    static const rgbcol_t& sample();

private:
    void setbit(xword_t bit, xword_t v) { m_bits = word1_t((m_bits & ~(1u << bit)) | ((v & 1u) << bit)); }

    word1_t m_bits = 0;
};

// A foreground and a background colour.
class rgbpair_t : public ordered_t<rgbpair_t> {
public:
    BRM_SELFDESC(tid_rgbpair, plain)

    rgbpair_t() = default;
    rgbpair_t(const rgbpair_t&) = default;
    rgbpair_t(xword_t fgmask, xword_t bgmask) : m_fg(fgmask), m_bg(bgmask) {}
    rgbpair_t(const rgbcol_t& fg, const rgbcol_t& bg) : m_fg(fg), m_bg(bg) {}
    // Foreground colour; background colour too when both, else black.
    rgbpair_t(const rgbcol_t& colour, bool both) : m_fg(colour), m_bg(both ? colour : rgbcol_t()) {}
    rgbpair_t& operator=(const rgbpair_t&) = default;

    const rgbcol_t& getfg() const { return m_fg; }
    const rgbcol_t& getbg() const { return m_bg; }
    rgbpair_t getswap() const { return rgbpair_t(m_bg, m_fg); }
    void setfg(const rgbcol_t& c) { m_fg = c; }
    void setbg(const rgbcol_t& c) { m_bg = c; }
    void setcolor(const rgbcol_t& fg, const rgbcol_t& bg)
    {
        m_fg = fg;
        m_bg = bg;
    }
    void setmask(xword_t fgmask, xword_t bgmask) { setcolor(rgbcol_t(fgmask), rgbcol_t(bgmask)); }
    void reset() { setcolor(rgbcol_t(), rgbcol_t()); }

    bias_t comparewith(const rgbpair_t& o) const;
    static const rgbpair_t& sample();

private:
    rgbcol_t m_fg;
    rgbcol_t m_bg;
};

// One character cell: 8 raw bytes (see the table above).
class coutcell_t : public ordered_t<coutcell_t> {
public:
    BRM_SELFDESC(tid_coutcell, plain)

    static constexpr xword_t cellsize = 8;

    coutcell_t() = default;
    coutcell_t(const coutcell_t&) = default;
    explicit coutcell_t(xword_t ch) : m_ch(ch) {}
    coutcell_t(const coutcell_t& other, xword_t ch) : m_ch(ch), m_fg(other.m_fg), m_bg(other.m_bg) {}
    coutcell_t(const rgbpair_t& pair, xword_t ch) : m_ch(ch), m_fg(pair.getfg()), m_bg(pair.getbg()) {}
    coutcell_t(const rgbcol_t& fg, const rgbcol_t& bg, xword_t ch) : m_ch(ch), m_fg(fg), m_bg(bg) {}
    coutcell_t& operator=(const coutcell_t&) = default;

    xword_t getch() const { return m_ch; }
    void setch(xword_t ch) { m_ch = ch; }
    const rgbcol_t& getfg() const { return m_fg; }
    const rgbcol_t& getbg() const { return m_bg; }
    rgbpair_t getcolor() const { return rgbpair_t(m_fg, m_bg); }
    void getcolor(rgbcol_t& fg, rgbcol_t& bg) const
    {
        fg = m_fg;
        bg = m_bg;
    }
    void getinfo(rgbcol_t& fg, rgbcol_t& bg, xword_t& ch) const
    {
        getcolor(fg, bg);
        ch = m_ch;
    }
    void setfg(const rgbcol_t& c) { m_fg = c; }
    void setbg(const rgbcol_t& c) { m_bg = c; }
    void setcolor(const rgbpair_t& p) { setcolor(p.getfg(), p.getbg()); }
    void setcolor(const rgbcol_t& fg, const rgbcol_t& bg)
    {
        m_fg = fg;
        m_bg = bg;
    }
    void setinfo(const rgbcol_t& fg, const rgbcol_t& bg, xword_t ch)
    {
        setcolor(fg, bg);
        m_ch = ch;
    }
    void reset() { *this = coutcell_t(); }
    coutcell_t getswap() const { return coutcell_t(m_bg, m_fg, m_ch); }

    // The character as an unsigned number, then the pair.
    bias_t comparewith(const coutcell_t& o) const;
    static const coutcell_t& sample();
    // Cells travel as raw records only: these write and read nothing.
    bool serialize(packetbuf_t& pb, bool append) const;
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

private:
    xword_t m_ch = 0;
    rgbcol_t m_fg;
    rgbcol_t m_bg;
    [[maybe_unused]] word2_t m_pad = 0;
};

static_assert(sizeof(coutcell_t) == coutcell_t::cellsize, "one cell is one 8-byte record");

// A canvas: pages x rows x columns of cells, a selected cell and the range
// of changed cells [lb, ub] (empty whenever lb > ub). A cell index is
// col + ncols x (row + page x nrows); a pos_t of the canvas carries it in
// its low 32 bits. Belongs to one thread at a time.
class canvas_t : public lattix_t {
public:
    BRM_SELFDESC(tid_canvas, override)

    static constexpr xword_t none = 0xFFFFFFFFu;

    canvas_t() = default;
    canvas_t(const canvas_t&) = default;
    // One page of rows x cols default cells.
    canvas_t(xword_t rows, xword_t cols);
    ~canvas_t() override = default;
    canvas_t& operator=(const canvas_t&) = default;

    // Two pages of rows x cols default cells; selection and range stay.
    void create(xword_t rows, xword_t cols);

    // Geometry: the count minus n, or none when n exceeds the count.
    xword_t getlrow(xword_t n) const { return lastof(getrowcount(), n); }
    xword_t getlcol(xword_t n) const { return lastof(getcolcount(), n); }
    xword_t getlpage(xword_t n) const { return lastof(getpagecount(), n); }
    static constexpr xword_t getcellsize() { return coutcell_t::cellsize; }

    // Positions.
    ucard_t tellcell(xword_t page, xword_t row, xword_t col) const;
    // The page of cell, its row and column into row and col; none, the
    // outputs untouched, when a page has no cells.
    xword_t tellpage(ucard_t cell, xword_t& row, xword_t& col) const;
    ucard_t tell() const { return tellcell(m_page, m_row, m_col); }
    ucard_t tellend() const;
    ucard_t tellavail() const { return tellend() - tell() + 1; }

    // Selection.
    xword_t getselpage() const { return m_page; }
    xword_t getselrow() const { return m_row; }
    xword_t getselcol() const { return m_col; }
    pos_t getselpos() const { return posof(tell()); }
    bool selectrow(xword_t row);
    bool selectcol(xword_t col);
    // A change of page empties the changed range.
    bool selectpage(xword_t page);
    bool selectcell(xword_t page, xword_t row, xword_t col);
    bool selwraprow(xword_t row) { return selectrow(row); }
    bool selwrapcol(xword_t col) { return selectcol(col); }
    bool selwrappage(xword_t page) { return selectpage(page); }
    bool selwrapcell(xword_t page, xword_t row, xword_t col) { return selectcell(page, row, col); }

    // Changed range.
    void invalidate();
    bool haschanges() const { return m_lb <= m_ub; }
    xword_t getlbpage(xword_t& row, xword_t& col) const;
    xword_t getubpage(xword_t& row, xword_t& col) const;

    // Reading; 0x80000007 outside the canvas.
    coutcell_t operator()(xword_t page, xword_t row, xword_t col) const { return getcellat(page, row, col); }
    coutcell_t getcellat(xword_t page, xword_t row, xword_t col) const;
    coutcell_t getcell() const { return getcellat(m_page, m_row, m_col); }
    // The cell at pos, moving pos to the next index when advance.
    coutcell_t getcellat(pos_t& pos, bool advance) const;

    // Writing one cell; each keeps the changed range.
    void setcellat(pos_t& pos, const coutcell_t& cell, bool advance);
    void setcellat(xword_t page, xword_t row, xword_t col, const coutcell_t& cell);
    void setcell(const coutcell_t& cell) { setcellat(m_page, m_row, m_col, cell); }
    void setchat(pos_t& pos, xword_t ch, bool advance);
    void setchat(xword_t page, xword_t row, xword_t col, xword_t ch);
    void setch(xword_t ch) { setchat(m_page, m_row, m_col, ch); }
    void setcolorat(pos_t& pos, const rgbpair_t& pair, bool advance);
    void setcolorat(xword_t page, xword_t row, xword_t col, const rgbpair_t& pair);
    void setcolor(const rgbpair_t& pair) { setcolorat(m_page, m_row, m_col, pair); }

    // Runs from the selected cell (which stays); each answers the cells it
    // moved over.
    xword_t putch(xword_t ch, xword_t n);
    xword_t putcolor(const rgbpair_t& pair, xword_t n);
    xword_t putcell(const coutcell_t& cell, xword_t n);
    xword_t puttext(const coutcell_t& cell, const string_t& text);
    xword_t putline(const vector_t& line, xword_t first, xword_t n);
    // The character of altcell switches between the two colourings and is
    // not written; at most n cells are written.
    xword_t putalt(const coutcell_t& cell, const string_t& text, const coutcell_t& altcell, xword_t n);
    xword_t putbox(const matrix_t& box, xword_t row0, xword_t nrows, xword_t col0, xword_t ncols);
    xword_t fillregion(const coutcell_t& cell, xword_t row0, xword_t nrows, xword_t col0, xword_t ncols);

    // Column forms: select the column, then the plain form.
    xword_t putchcol(xword_t col, xword_t ch, xword_t n);
    xword_t putcolorcol(xword_t col, const rgbpair_t& pair, xword_t n);
    xword_t putcellcol(xword_t col, const coutcell_t& cell, xword_t n);
    xword_t puttextcol(xword_t col, const coutcell_t& cell, const string_t& text);
    xword_t putlinecol(xword_t col, const vector_t& line, xword_t first, xword_t n);
    xword_t putaltcol(xword_t col, const coutcell_t& cell, const string_t& text, const coutcell_t& altcell, xword_t n);

    // Row forms: one cell per row down the selected column, each row
    // selected first (a row beyond the last leaves the row as it was).
    xword_t putchrow(xword_t row0, xword_t ch, xword_t n);
    xword_t putcolorrow(xword_t row0, const rgbpair_t& pair, xword_t n);
    xword_t putcellrow(xword_t row0, const coutcell_t& cell, xword_t n);
    xword_t puttextrow(xword_t row0, const coutcell_t& cell, const string_t& text);
    xword_t putlinerow(xword_t row0, const vector_t& line, xword_t first, xword_t n);
    xword_t putaltrow(xword_t row0, const coutcell_t& cell, const string_t& text, const coutcell_t& altcell, xword_t n);

    // Filling, then the changed range.
    void fillall(const coutcell_t& cell);
    void fillrows(const coutcell_t& cell, xword_t first, xword_t n);
    void fillcols(const coutcell_t& cell, xword_t first, xword_t n);
    void fillpages(const coutcell_t& cell, xword_t first, xword_t n);

    // Shrinking, then the selection pulled back into range.
    void droprows(xword_t n);
    void dropcols(xword_t n);
    void droppages(xword_t n);
    void removerows(xword_t first, xword_t n);
    void removecols(xword_t first, xword_t n);
    void removepages(xword_t first, xword_t n);

    // Slices: new one-page canvases (the default canvas when empty).
    canvas_t getrowslice(xword_t page, xword_t row, xword_t nrows) const;
    canvas_t getcolslice(xword_t page, xword_t col, xword_t ncols) const;

    static constexpr bool memsetable() { return false; }
    static constexpr bool comparable() { return true; }
    static constexpr bool serializable() { return false; }
    bias_t comparewith(const canvas_t& o) const { return array_t::comparewith(o); }
    static const canvas_t& sample();

private:
    static xword_t lastof(xword_t count, xword_t n) { return n > count ? none : count - n; }
    static pos_t posof(ucard_t cell) { return pos_t(xword_t(cell >> 32), xword_t(cell)); }
    static ucard_t indexof(const pos_t& pos) { return pos.getoffset(); }
    ucard_t tellcellsize() const { return ucard_t(getpagecount()) * getrowcount() * getcolcount(); }
    const coutcell_t& cellref(ucard_t i) const;
    coutcell_t& cellrefw(ucard_t i);
    void widen(ucard_t i);
    void widen(ucard_t lb, ucard_t ub);
    void store(pos_t& pos, const coutcell_t& cell, bool advance);
    void adjust();
    // Writes count copies of cell (or its character, or its colours, by
    // what) from the selected cell; the cells moved over.
    xword_t run(const coutcell_t& cell, xword_t n, int what);
    xword_t downrows(xword_t row0, xword_t n, const coutcell_t& cell, int what);

    ucard_t m_lb = 0x00000000FFFFFFFFull;
    ucard_t m_ub = 0;
    xword_t m_row = 0;
    xword_t m_col = 0;
    xword_t m_page = 0;
};

enum palformat_t : xword_t { pal_plain = 0 };

// A table of colour numbers held as the characters of a string: entry i is
// the code of character i.
class palette_t : public string_t {
public:
    BRM_SELFDESC(tid_palette, override)

    palette_t() = default;
    palette_t(const palette_t&) = default;
    palette_t(palformat_t format, const string_t& entries) : string_t(entries), m_format(format) {}
    ~palette_t() override = default;
    palette_t& operator=(const palette_t&) = default;

    // 0 outside the table.
    xword_t getvalueat(xword_t i) const { return isindex(i) ? getord(i) : 0; }
    xword_t operator[](xword_t i) const { return getvalueat(i); }
    // Nothing outside the table.
    void setvalueat(xword_t i, xword_t v);

    palformat_t getformat() const { return m_format; }
    void setformat(palformat_t f) { m_format = f; }
    string_t getpaldata() const { return *this; }
    void setpaldata(const string_t& entries) { string_t::operator=(entries); }

    static constexpr bool memsetable() { return true; }
    static constexpr bool comparable() { return true; }
    static constexpr bool serializable() { return true; }
    // The entries as strings; the format takes no part.
    bias_t comparewith(const palette_t& o) const { return string_t::comparewith(o); }
    bool operator==(const palette_t& o) const { return comparewith(o).eq(); }
    bool operator!=(const palette_t& o) const { return !(*this == o); }
    static const palette_t& sample();
    // Palettes are never written as typed values: these write and read
    // nothing.
    bool serialize(packetbuf_t& pb, bool append) const;
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

private:
    palformat_t m_format = pal_plain;
};

} // namespace brm
