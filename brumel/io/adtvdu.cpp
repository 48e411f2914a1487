// adtvdu: the screen terminal over the console device.
#include "brumel/io/adtvdu.h"

#include "brumel/containers/adtvnt.h"
#include "brumel/platform/oscon.h"

#include <algorithm>

namespace brm {

namespace {

// Codes that ioctlset and ioctlget switch on. The cursor is the one control that can be set; the
// other three are read from the canvas and not from the console.
constexpr xword_t ctl_cursor = 0;
constexpr xword_t ctl_cols = 1;
constexpr xword_t ctl_rows = 2;
constexpr xword_t ctl_size = 3;
constexpr xword_t keep = 0xFFFFFFFFu;

// Widened to 64 bits before multiplying, so a large canvas cannot wrap to 0 and pass for one
// without cells.
ucard_t cellsofpage(const canvas_t& c) { return ucard_t(c.getrowcount()) * c.getcolcount(); }

} // namespace

vduterm_t::vduterm_t(xword_t rows, xword_t cols, const string_t& title) : m_title(title), m_canvas(rows, cols) {}

const vduterm_t& vduterm_t::sample()
{
    static const vduterm_t s;
    return s;
}

// Asks about the shared console, so a keyboard terminal that holds it makes this true as well.
bool vduterm_t::iscreated() const { return os_isvducreated(); }

bias_t vduterm_t::compareterm(const terminal_t& other) const
{
    if (dynamic_cast<const vduterm_t*>(&other) == nullptr)
        return bias_t(cmp_nd);
    return comparedev(other);
}

bool vduterm_t::settitle(const string_t& title)
{
    m_title = title;
    // On a closed terminal the title is just kept; open hands it to the console later.
    return !isopened() || os_setvdutitle(title);
}

bool vduterm_t::close() { return os_closevdu(gettokref()); }

bool vduterm_t::trash() { return os_trashvdu(); }

// Gives up two holds on the console: the one open took and the one create took.
bool vduterm_t::closetrash() { return os_closetrashvdu(gettokref()); }

bool vduterm_t::create() { return os_createvdu(); }

bool vduterm_t::open(xword_t& access, xword_t& share)
{
    // Copies, because os_openvdu may replace them: for a size of 0 it fills in the console's own,
    // and the canvas is then rebuilt to match.
    xword_t rows = m_canvas.getrowcount();
    xword_t cols = m_canvas.getcolcount();
    if (!os_openvdu(this, gettokref(), access, share, rows, cols, m_title))
        return false;
    setaccessmode(access);
    setsharemode(share);
    if (rows != m_canvas.getrowcount() || cols != m_canvas.getcolcount())
        m_canvas.create(rows, cols);
    return true;
}

bool vduterm_t::commit()
{
    const xword_t page = m_canvas.getselpage();
    if (!showpage(page))
        return false;
    // Set after the page went out, so a failed commit leaves the record of the shown page as it
    // was.
    m_shown = page;
    return true;
}

bool vduterm_t::showpage(xword_t page)
{
    if (!os_showvdupage(m_canvas, getcharwidth(), page))
        return false;
    // Emptied after success; after a failed write the changed cells stay marked and the next
    // commit sends them again.
    m_canvas.invalidate();
    return true;
}

bool vduterm_t::read(void* data, ucard_t& n)
{
    // Counts whole cells: n = 20 asks for 2 cells, and n comes back as 16. At the end of the
    // canvas, or without cells, n becomes 0 and the result is still true.
    const ucard_t count = cellsofpage(m_canvas) == 0 ? 0 : std::min(m_canvas.tellavail(), n / cellsize);
    coutcell_t* out = static_cast<coutcell_t*>(data);
    pos_t pos = m_canvas.getselpos();
    for (ucard_t k = 0; k < count; ++k)
        out[k] = m_canvas.getcellat(pos, true);
    n = count * cellsize;
    return true;
}

bool vduterm_t::write(const void* data, ucard_t& n)
{
    // Writing adds no pages: cells beyond the canvas's end are left out and n tells how many bytes
    // were taken. Growth comes from resize and seekto.
    const ucard_t count = cellsofpage(m_canvas) == 0 ? 0 : std::min(m_canvas.tellavail(), n / cellsize);
    const coutcell_t* in = static_cast<const coutcell_t*>(data);
    pos_t pos = m_canvas.getselpos();
    for (ucard_t k = 0; k < count; ++k)
        m_canvas.setcellat(pos, in[k], true);
    n = count * cellsize;
    return true;
}

bool vduterm_t::resize(ucard_t size, bool)
{
    const ucard_t c = cellsofpage(m_canvas);
    if (c == 0)
        return false;
    // With 25 x 80 cells a page takes 16000 bytes: size 15999 gives 0 and one page is kept, size
    // 16000 gives 1 and two are kept. The extra page gives the position just past the contents a
    // cell to stand on.
    const ucard_t pages = size / cellsize / c;
    if (pages >= 0xFFFFFFFFull)
        BRM_RAISE(err::bounds);
    const xword_t want = xword_t(pages) + 1;
    if (m_canvas.getpagecount() == want)
        return true;
    // The page on show is about to be dropped. Moving to the last remaining page comes first, so a
    // failure returns before the page count changes.
    if (m_shown > pages) {
        if (!showpage(xword_t(pages)))
            return false;
        m_shown = xword_t(pages);
    }
    if (m_canvas.getpagecount() < want)
        m_canvas.addpages(want - m_canvas.getpagecount());
    else
        m_canvas.droppages(m_canvas.getpagecount() - want);
    return true;
}

bool vduterm_t::seekto(ucard_t pos)
{
    const ucard_t c = cellsofpage(m_canvas);
    if (c == 0)
        return false;
    // A position inside a cell rounds down to that cell. With 25 x 80 cells, byte 17000 is cell
    // 2125: page 1, remainder 125, so row 1, column 45.
    const ucard_t n = pos / cellsize;
    const ucard_t page = n / c;
    // The page count is page + 1 and must fit 32 bits.
    if (page > 0xFFFFFFFEull)
        BRM_RAISE(err::bounds);
    if (page >= m_canvas.getpagecount())
        m_canvas.addpages(xword_t(page) + 1 - m_canvas.getpagecount());
    const xword_t cols = m_canvas.getcolcount();
    return m_canvas.selectcell(xword_t(page), xword_t(n % c / cols), xword_t(n % c % cols));
}

bool vduterm_t::fseek(ucard_t offset, ucard_t& pos)
{
    if (!seekto(offset))
        return false;
    // Reports the byte offset asked for, not the start of the cell it fell in.
    pos = offset;
    return true;
}

bool vduterm_t::rseek(ucard_t dist, ucard_t& pos)
{
    const ucard_t end = m_canvas.tellend() * cellsize;
    // Counts back from the end: with an end of 32000, dist 8 seeks to 31992. A distance of 4 GiB
    // or more, or one reaching the start, seeks to 0.
    return fseek(dist < 0x100000000ull && dist < end ? end - dist : 0, pos);
}

bool vduterm_t::diverted() const { return os_isvdudiverted(gettok()); }

bool vduterm_t::capture(ioclass_t c) { return os_capturevdu(gettok(), c); }

bool vduterm_t::ioctlset(xword_t code, const rvalue_t& value)
{
    if (code != ctl_cursor)
        return false;
    const variant_t& v = value;
    xword_t row = 0, col = 0;
    bool small = false, visible = false;
    // All four values are fetched before the cursor is touched, so a short or unfitting list
    // changes nothing. Values after the fourth are ignored.
    if (v.getcount() < 4 || !v.getvalueat(0, lvalue_t(row), true) || !v.getvalueat(1, lvalue_t(col), true) ||
        !v.getvalueat(2, lvalue_t(small), true) || !v.getvalueat(3, lvalue_t(visible), true))
        return false;
    return os_setvducursor(row, col, small, visible);
}

bool vduterm_t::ioctlget(xword_t code, const lvalue_t& target)
{
    switch (code) {
    case ctl_cursor: {
        variant_t& v = target;
        xword_t row = keep, col = keep;
        bool small = false, visible = false;
        if (!os_getvducursor(row, col, small, visible))
            return false;
        // Emptied after the console has answered, so a failure leaves the caller's variant as it
        // was.
        v.destroy();
        v.appendval(rvalue_t(row));
        v.appendval(rvalue_t(col));
        v.appendval(rvalue_t(small));
        v.appendval(rvalue_t(visible));
        return true;
    }
    case ctl_cols: static_cast<xword_t&>(target) = m_canvas.getcolcount(); return true;
    case ctl_rows: static_cast<xword_t&>(target) = m_canvas.getrowcount(); return true;
    case ctl_size:
        // Widened before the shift, since a 32-bit value cannot be shifted by 32. 25 rows and 80
        // columns give 0x0000001900000050.
        static_cast<ucard_t&>(target) = (ucard_t(m_canvas.getrowcount()) << 32) | m_canvas.getcolcount();
        return true;
    default: return false;
    }
}

} // namespace brm
