// adtvdu: the screen terminal, the terminal of the console's screen. Its
// contents are a canvas of cells: the stream above it reads and writes
// 8-byte cells at a cell position (byte position / 8: pages, then rows,
// then columns), commit shows the selected page on the console, and a few
// controls move and shape the cursor and report the screen's size. Only
// the cells changed since the last showing go to the console.
//
// | control | set                                  | get                          |
// |---------|--------------------------------------|------------------------------|
// | 0       | cursor: variant [row, col, small,    | the same four from the       |
// |         | visible] (xword, xword, bool, bool); | console's cursor             |
// |         | row or col 0xFFFFFFFF keeps it       |                              |
// | 1       | -                                    | column count (xword_t)       |
// | 2       | -                                    | row count (xword_t)          |
// | 3       | -                                    | rows << 32 | cols (ucard_t)  |
#pragma once

#include "brumel/io/adtcou.h"
#include "brumel/io/adttrm.h"

namespace brm {

// The screen terminal: the page last shown, the window title and the
// canvas. A canvas without cells refuses seeks and resizes. Belongs to one
// thread at a time.
class vduterm_t : public terminal_t {
public:
    BRM_SELFDESC(tid_vduterm, override)

    static constexpr xword_t cellsize = coutcell_t::cellsize;

    vduterm_t() = default;
    vduterm_t(const vduterm_t&) = default;
    // A one-page canvas of rows x cols.
    vduterm_t(xword_t rows, xword_t cols, const string_t& title);
    ~vduterm_t() override = default;
    vduterm_t& operator=(const vduterm_t&) = default;

    static const vduterm_t& sample();

    bool isdirect() const override { return false; }
    bool iscreated() const override;
    xword_t getrecsz() const override { return cellsize; }
    // The device comparison against another screen terminal, else not
    // determined.
    bias_t compareterm(const terminal_t& other) const override;

    const canvas_t& getcanvas() const { return m_canvas; }
    canvas_t& getcanvasref() { return m_canvas; }
    const string_t& gettitle() const { return m_title; }
    // Stores the title and, while opened, sets the console's title.
    bool settitle(const string_t& title);
    xword_t getshown() const { return m_shown; }
    // Characters go to the console as single bytes.
    static constexpr xword_t getcharwidth() { return 1; }

protected:
    bool setrecsz(xword_t) override { return false; }
    bool close() override;
    bool trash() override;
    bool closetrash() override;
    bool create() override;
    // Opens the console's output at the canvas's size; a console that
    // reports another size gets a canvas of two pages of that size.
    bool open(xword_t& access, xword_t& share) override;
    // Shows the canvas's selected page.
    bool commit() override;
    bool read(void* data, ucard_t& n) override;
    bool write(const void* data, ucard_t& n) override;
    // Pages for size bytes, plus one.
    bool resize(ucard_t size, bool flag) override;
    bool fseek(ucard_t offset, ucard_t& pos) override;
    bool rseek(ucard_t dist, ucard_t& pos) override;
    bool lock(ucard_t, ucard_t, xword_t&, bool) override { return false; }
    bool unlock(ucard_t, ucard_t, xword_t&, bool) override { return false; }
    bool diverted() const override;
    bool capture(ioclass_t c) override;
    bool ioctlset(xword_t code, const rvalue_t& value) override;
    bool ioctlget(xword_t code, const lvalue_t& target) override;
    bool ioctldo(xword_t) override { return false; }
    bool ioctlcall(xword_t, const rvalue_t&, const lvalue_t&) override { return false; }
    xword_t poll(xword_t, const period_t&) override { return 0; }

    // Sends page's changed cells; the changed range is emptied on success.
    bool showpage(xword_t page);
    // Selects the cell at byte position pos, adding pages up to it; false
    // for a canvas without cells.
    bool seekto(ucard_t pos);

private:
    xword_t m_shown = 0;
    string_t m_title;
    canvas_t m_canvas;
};

} // namespace brm
