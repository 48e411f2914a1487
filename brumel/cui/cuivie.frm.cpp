// cuivie.frm: frames and windows.
#include "brumel/cui/cuivie.frm.h"

#include <algorithm>
#include <string>
#include <vector>

namespace brm {

namespace {

// Text resources of the frame.
enum : xword_t { tr_zoom = 1, tr_close = 2, tr_unzoom = 3, tr_corner = 4, tr_pattern = 5, tr_glyphs = 6 };

// Frame colour entries.
enum : xword_t { fc_border = 1, fc_title = 2, fc_actborder = 3, fc_acttitle = 4, fc_boxes = 5 };

// What a canvas row may hold past the frame's width: the boxes and the
// number are placed by the frame's width and never reach this far.
constexpr xword_t spare = 8;

} // namespace

// Frame.

const frame_t& frame_t::sample()
{
    static const frame_t s;
    return s;
}

// Border and title share a colour: 1 and 2 take the window's entry 1, 3 and 4 its entry 2, and the
// boxes its entry 3.
palette_t frame_t::getpalette(const paltheme_t&) const { return bytepalette("\x00\x01\x01\x02\x02\x03", 6); }

bool frame_t::isowneractive(const eventinfo_t& ev)
{
    const pos_t owner = ev.display->parentof(ev.pos);
    // At the root there is no owner, so the frame's own state is used.
    return ev.display->viewat(owner.isnil() ? ev.pos : owner).isactive();
}

bool frame_t::isownermaximized(const eventinfo_t& ev)
{
    const pos_t owner = ev.display->parentof(ev.pos);
    return ev.display->viewat(owner.isnil() ? ev.pos : owner).getstate(vs_maximized);
}

bool frame_t::zoom(eventinfo_t& ev)
{
    // The frame doesn't resize anything itself; it asks by command, and window_t::oncommandex has
    // the display do it.
    postcmd(ev, isownermaximized(ev) ? cmd_restore : cmd_maximize, es_other);
    return true;
}

bool frame_t::onmousedown(eventinfo_t& ev)
{
    // Not taken while the window is inactive, so a click there can't close or zoom it.
    if (!isowneractive(ev))
        return false;
    const point_t p = getmousepos(ev, true, true);
    const xint_t w = xint_t(getwidth());
    if (p.gety() != 0)
        return false;
    // Columns 2 to 4, as the upper bound is outside; drawframe puts the box at column 2. The press
    // is taken even when the frame has no close box.
    if (p.hasxbtw(2, 5)) {
        if (hasstyle(fs_closebox))
            postcmd(ev, cmd_close, es_other);
        return true;
    }
    // In a frame 80 wide these are columns 75 to 77, starting where drawframe puts the zoom box.
    if (hasstyle(fs_zoombox) && p.hasxbtw(w - 5, w - 2))
        return zoom(ev);
    return false;
}

bool frame_t::onmousedrag(eventinfo_t& ev)
{
    if (!isowneractive(ev))
        return false;
    const point_t p = getmousepos(ev, true, true);
    if (p.gety() == 0) {
        dragframe(ev, dk_move);
        return true;
    }
    // The corner is the last two columns of the bottom row: from x = 78 and y = 24 in a frame of
    // 80 by 25.
    if (p.getx() >= xint_t(getwidth()) - 2 && p.gety() >= xint_t(getheight()) - 1) {
        dragframe(ev, dk_resize);
        return true;
    }
    return false;
}

bool frame_t::onmousedblclk(eventinfo_t& ev)
{
    return isowneractive(ev) && hasstyle(fs_zoombox) && zoom(ev);
}

// A kind the style doesn't allow is dropped here, though onmousedrag still reports the drag as
// taken.
void frame_t::dragframe(eventinfo_t& ev, xword_t kind)
{
    if ((kind == dk_move && !hasstyle(fs_movable)) || (kind == dk_resize && !hasstyle(fs_resizable)))
        return;
    // The kind is the command's argument and arrives in words[2] of window_t::dragwindow. Its
    // upper word is 0, which dragwindow reads as a drag by mouse.
    postcmd(ev, cmd_drag, kind, es_owner);
}

bool frame_t::ondraw(eventinfo_t& ev)
{
    drawframe(ev);
    return true;
}

void frame_t::drawframe(eventinfo_t& ev)
{
    const pos_t owner = ev.display->parentof(ev.pos);
    // The state, bounds, title and number all come from the owner, so a frame at the root draws
    // nothing.
    if (owner.isnil())
        return;
    const view_t& win = ev.display->viewat(owner);
    // State and bounds are copied from the window at each draw, so the frame follows a move,
    // resize or activation without being told. This must precede the width, height and active
    // tests below, which read the copies.
    setstate(vs_active, win.isactive());
    setstate(vs_dragging, win.getstate(vs_dragging));
    setbounds(win.getextent());
    // At least two columns and rows, so that both ends of a line exist and the subtractions of 1
    // and 2 below can't wrap.
    const xword_t w = std::max<xword_t>(2, getwidth());
    const xword_t h = std::max<xword_t>(2, getheight());

    string_t pattern, glyphs;
    if (!ev.display->mapres(textres_t(tr_pattern), pattern) || !ev.display->mapres(textres_t(tr_glyphs), glyphs))
        return;
    coutcell_t cells[6];
    for (xword_t i = 1; i <= 5; ++i)
        cells[i] = ev.display->getcell(ev.pos, i, ' ');
    coutcell_t highlight;
    ev.display->mapres(cr_marker, highlight);
    // The marker resource supplies the character, the boxes' entry the colour.
    highlight = coutcell_t(cells[fc_boxes].getcolor(), highlight.getch());

    const bool active = isactive();
    const bool dragging = getstate(vs_dragging);
    const coutcell_t& border = active ? cells[dragging ? fc_boxes : fc_actborder] : cells[fc_border];
    const coutcell_t& titlecell = active ? cells[dragging ? fc_boxes : fc_acttitle] : cells[fc_title];
    // The pattern holds codes in threes: left end, middle, right end. Offsets 0, 3 and 6 serve the
    // top, middle and bottom rows, and 9, 12 and 15 the same rows of an active frame. While
    // dragged, an active frame uses the first set.
    const xword_t offset = active && !dragging ? 9 : 0;

    union_t answer;
    string_t title;
    // Without an answer of the right type the title stays empty, and the number below stays 0;
    // neither is then drawn.
    if (sendqry(ev, qry_title, answer, es_owner) && answer.hastype(tid_string))
        answer.getvalue(lvalue_t(title), true);
    xword_t number = 0;
    union_t numanswer;
    if (sendqry(ev, qry_number, numanswer, es_owner) && numanswer.hastype(tid_word4))
        numanswer.getvalue(lvalue_t(number), true);

    // One row's canvas serves the whole frame. On the top row later writes win: the line first,
    // then the number, the title and the boxes.
    canvas_t row(1, w + spare);
    frameline(0, offset, border, pattern, glyphs, row, ev);
    if (number != 0) {
        const std::string digits = std::to_string(number);
        // The number ends left of the zoom box, if there is one: with w = 80, the number 12 starts
        // at column 71, or at 75 without the box. In a narrow frame the position can be negative,
        // so digits left of column 0 are skipped.
        const xint_t at = xint_t(w) - (hasstyle(fs_zoombox) ? 7 : 3) - xint_t(digits.size());
        for (size_t i = 0; i < digits.size(); ++i)
            if (at + xint_t(i) >= 0)
                row.setcellat(0, 0, xword_t(at) + xword_t(i), coutcell_t(titlecell, xword_t(digits[i])));
    }
    if (title.getlength() != 0 && w > 10) {
        // The title is cut to w - 10 characters and centred with a blank at each end. At w = 30 a
        // title of 5 covers columns 12 to 16, with blanks at 11 and 17. The test w > 10 keeps the
        // subtraction from wrapping.
        const xword_t n = std::min(w - 10, title.getlength());
        const xword_t start = (w - n) / 2;
        row.setcellat(0, 0, start - 1, titlecell);
        for (xword_t i = 0; i < n; ++i)
            row.setcellat(0, 0, start + i, coutcell_t(titlecell, title[i]));
        row.setcellat(0, 0, start + n, titlecell);
    }
    string_t box;
    if (active && hasstyle(fs_closebox) && ev.display->mapres(textres_t(tr_close), box))
        row.putaltcol(2, border, box, highlight, 0xFFFFFFFF);
    // w - 5 is unsigned and would wrap in a narrower frame.
    if (active && hasstyle(fs_zoombox) && w >= 5 &&
        ev.display->mapres(textres_t(win.getstate(vs_maximized) ? tr_unzoom : tr_zoom), box))
        row.putaltcol(w - 5, border, box, highlight, 0xFFFFFFFF);
    // The rectangle is w wide, so the canvas's spare columns are left out.
    ev.display->putcanvas(ev.pos, rect_t(0, 0, xint_t(w), 1), row);

    for (xword_t y = 1; y + 1 < h; ++y) {
        // The row is built afresh each time, because the framed views it has to outline differ
        // from row to row.
        frameline(xint_t(y), offset + 3, border, pattern, glyphs, row, ev);
        ev.display->putcanvas(ev.pos, rect_t(0, xint_t(y), xint_t(w), xint_t(y) + 1), row);
    }

    frameline(xint_t(h) - 1, offset + 6, border, pattern, glyphs, row, ev);
    if (active && hasstyle(fs_resizable) && ev.display->mapres(textres_t(tr_corner), box))
        row.putaltcol(w - 2, border, box, highlight, 0xFFFFFFFF);
    ev.display->putcanvas(ev.pos, rect_t(0, xint_t(h) - 1, xint_t(w), xint_t(h)), row);
}

// Builds one row as line codes, first the frame's own line and then the outlines of framed
// siblings over it, and turns the codes into glyphs at the end.
void frame_t::frameline(xint_t row, xword_t offset, const coutcell_t& cell, const string_t& pattern,
                        const string_t& glyphs, canvas_t& canvas, eventinfo_t& ev) const
{
    const xword_t w = std::max<xword_t>(2, getwidth());
    // Room for the wider of the frame and the console, so that a frame
    // wider than the console is drawn and cut by the display's clipping.
    std::vector<word1_t> codes(std::max(w, ev.display->tellncols()) + 1, 0);
    codes[0] = word1_t(pattern[offset]);
    for (xword_t i = 1; i + 1 < w; ++i)
        codes[i] = word1_t(pattern[offset + 1]);
    codes[w - 1] = word1_t(pattern[offset + 2]);

    // Looks at the siblings in front of the frame. As onnotifyex inserts the frame back-most,
    // these are the window's other children.
    for (pos_t p = ev.display->topsibof(ev.pos); p.isnotnil() && p != ev.pos; p = ev.display->prevsibof(p)) {
        const view_t& v = ev.display->viewat(p);
        if (!v.getoption(vo_framed) || !v.isvisible())
            continue;
        const xint_t x = v.getorigin().getx(), y = v.getorigin().gety();
        const xint_t vw = xint_t(v.getwidth()), vh = xint_t(v.getheight());
        xword_t code = 0;
        // For a view at y = 3 with height 2, row 2 gets the line above it, rows 3 and 4 its two
        // sides, and row 5 the line below. A view at y = 0 has no room for an outline and gets
        // none.
        if (1 <= y && y <= row) {
            const xint_t d = row - y;
            if (d < vh)
                code = 0x0005;
            else if (d == vh)
                code = 0x0A03;
        } else if (row == y - 1) {
            code = 0x0A06;
        }
        if (code == 0)
            continue;
        const xint_t i = std::max<xint_t>(1, x);
        // codes has one element more than the wider width, so n may equal w here; that last code
        // is written but never drawn.
        const xint_t n = std::min<xint_t>(xint_t(w), i + vw);
        if (i >= n)
            continue;
        // The low byte is the left end, the high byte the run between, and their exclusive or the
        // right end: 0x0A06 gives 0x06, 0x0A and 0x0C. A view at x = 5 of width 10 has its ends at
        // columns 4 and 15. Beside a view the high byte is 0, so both ends are alike and the
        // columns between keep their codes.
        const word1_t lo = word1_t(code & 0xFF), hi = word1_t(code >> 8);
        codes[size_t(i - 1)] = lo;
        codes[size_t(n)] = word1_t(lo ^ hi);
        if (hi != 0)
            std::fill(codes.begin() + i, codes.begin() + n, hi);
    }
    // The mask limits the index to 0..31, so the glyph resource needs 32 entries.
    for (xword_t i = 0; i < w; ++i)
        canvas.setcellat(0, 0, i, coutcell_t(cell, glyphs[codes[i] & 0x1F]));
}

// Window.

window_t::window_t() { initwindow(); }

window_t::window_t(const rect_t& bounds, const string_t& title, xword_t number)
    : view_t(bounds), m_number(number), m_title(title)
{
    initwindow();
}

void window_t::initwindow()
{
    // Needs the bounds already set by view_t's constructor; they become the first restore bounds.
    m_restore = getbounds();
    setgrowmode(0x1F, true);
    setoption(vo_framed | vo_shadow | vo_tofront | vo_selectable, true);
}

const window_t& window_t::sample()
{
    static const window_t s;
    return s;
}

palette_t window_t::getpalette(const paltheme_t& theme) const
{
    char entries[9] = {};
    // Eight entries per theme: 16 to 23 for theme 1, 24 to 31 for theme 2, and 8 to 15 for any
    // other.
    const xword_t first = theme == 1 ? 16 : theme == 2 ? 24 : 8;
    for (xword_t i = 1; i < 9; ++i)
        entries[i] = char(first + i - 1);
    return bytepalette(entries, 9);
}

frame_p window_t::getframe(const eventinfo_t& ev)
{
    const pos_t p = ev.display->findview(ev.pos, tid_frame, true, fam_child);
    return p.isnil() ? frame_p() : frame_p::downcast(ev.display->getview(p, false), false);
}

xword_t window_t::getdragkind(const frame_t& frame)
{
    return (frame.hasstyle(fs_movable) ? dk_move : dk_none) | (frame.hasstyle(fs_resizable) ? dk_resize : dk_none);
}

frame_p window_t::createframe(const rect_t& bounds) const
{
    // 0xFE lacks fs_movable, so a window without drag modes gets a frame that ignores dragging by
    // its title row.
    frame_t f(bounds, getdragmode() != 0 ? 0xFF : 0xFE);
    // A window with no grow mode is taken as fixed in size: no corner and no zoom box.
    if (getgrowmode() == 0)
        f.setstyle(fs_resizable | fs_zoombox, false);
    return frame_p(f, false);
}

bool window_t::drag(eventinfo_t& ev, xword_t kind, bool bykeyboard)
{
    // Nothing to drag: a mouse drag of no kind would fail.
    if (kind != dk_none) {
        rsize_t min, max;
        ev.display->calcminmax(ev.pos, min, max);
        dragview(ev, getparentextent(ev), min, max, kind, bykeyboard);
    }
    // Bounds taken while maximized or minimized would overwrite the ones to return to, which
    // qry_restbounds reports.
    if (isrestored())
        m_restore = getbounds();
    return true;
}

bool window_t::dragwindow(eventinfo_t& ev)
{
    const cindetail_t& d = ev.event->getdetail();
    // Kinds above dk_both count as none. A nonzero words[3] asks for a keyboard drag.
    return drag(ev, d.words[2] >= 4 ? xword_t(dk_none) : d.words[2], d.words[3] != 0);
}

bool window_t::closewindow(eventinfo_t& ev, xword_t result)
{
    // A modal window only ends its loop here and isn't removed by this call. A window outside a
    // modal loop is removed, and the result is dropped.
    if (getstate(vs_modal))
        ev.display->endmodal(result);
    else
        ev.display->remove(ev.pos);
    return true;
}

bool window_t::onkeydown(eventinfo_t& ev)
{
    // The frame's style decides which keys work, so a window without a frame handles none here.
    const frame_p frame = getframe(ev);
    if (frame.isnil())
        return false;
    switch (ev.display->gesture(gm_window, cinkey_t::of(ev.event->getdetail()))) {
    case 0x8000:
        if (frame->hasstyle(fs_closebox))
            return closewindow(ev, 64);
        // The key is taken even when there is no close box, so it goes no further.
        return true;
    case 0x8200:
        if (frame->hasstyle(fs_zoombox)) {
            if (isrestored())
                ev.display->maximize(ev.pos);
            else
                ev.display->restore(ev.pos);
        }
        return true;
    case 0x8400: {
        const xword_t kind = getdragkind(*frame);
        return kind == dk_none || drag(ev, kind, true);
    }
    default: return false;
    }
}

bool window_t::onqueryex(eventinfo_t& ev)
{
    const xword_t code = ev.event->getdetail().words[0];
    switch (code) {
    case qry_maxbounds:
    case qry_minbounds: {
        union_t answer;
        rect_t r;
        // The limits are the owner's to give, so the query climbs until someone answers. A missing
        // or mistyped answer makes this one fail too.
        if (!sendqry(ev, code, answer, es_owner) || !answer.hastype(tid_rect) || !answer.getvalue(lvalue_t(r), true))
            return false;
        ev.result->create(rvalue_t(r));
        return true;
    }
    case qry_restbounds: ev.result->create(rvalue_t(m_restore)); return true;
    case qry_alignarea: ev.result->create(rvalue_t(getextent())); return true;
    // The cast matters: drawframe accepts a tid_word4 answer and would leave out the number for
    // another type.
    case qry_number: ev.result->create(rvalue_t(word4_t(m_number))); return true;
    case qry_title: ev.result->create(rvalue_t(m_title)); return true;
    default: return false;
    }
}

bool window_t::onnotifyex(eventinfo_t& ev)
{
    switch (ev.event->getdetail().words[0]) {
    case nfy_inserted:
        if (getoption(vo_framed))
            ev.display->addbotmost(view_p::upcast(createframe(getextent()), false), ev.pos);
        return true;
    case nfy_removing: return true;
    case nfy_focusgot: ev.display->selchild(ev.pos); return true;
    default: return false;
    }
}

bool window_t::oncommandex(eventinfo_t& ev)
{
    const cindetail_t& d = ev.event->getdetail();
    switch (d.words[0]) {
    case cmd_selectnum:
        // The argument fills two words, so the upper one must be 0 for the number to match. The
        // command is taken in either case.
        if (d.words[2] == m_number && d.words[3] == 0 && getoption(vo_selectable))
            ev.display->select(ev.pos);
        return true;
    case cmd_close: return closewindow(ev, 64);
    case cmd_maximize: ev.display->maximize(ev.pos); return true;
    case cmd_minimize: ev.display->minimize(ev.pos); return true;
    case cmd_restore: ev.display->restore(ev.pos); return true;
    case cmd_drag: return dragwindow(ev);
    default: return false;
    }
}

} // namespace brm
