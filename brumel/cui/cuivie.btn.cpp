// cuivie.btn: the button's keys, mouse tracking, its following of the
// command set, and its drawing (face, shadow, title, markers).
#include "brumel/cui/cuivie.btn.h"

#include <algorithm>

namespace brm {

namespace {

// Colour numbers of the button's palette.
enum : xword_t {
    bc_face = 1,
    bc_facedefault = 2,
    bc_faceselected = 3,
    bc_disabled = 4,
    bc_hot = 5,
    bc_hotdefault = 6,
    bc_hotselected = 7,
    bc_background = 8,
};

// Display resources the button draws with.
enum : textres_t { tr_brackets = 8, tr_shadow = 9, tr_markers = 10 };

// An index outside the resource string yields the fallback, so a short or empty resource still
// draws something usable: a blank for the shadow, square brackets for the marker mode.
xword_t glyph(const string_t& res, xword_t i, xword_t fallback) { return res.isindex(i) ? res[i] : fallback; }

} // namespace

button_t::button_t(const rect_t& bounds, const cmdtext_t& title, xword_t style)
    : view_t(bounds), m_style(style), m_title(title)
{
    initbutton();
}

void button_t::initbutton() { setoption(vo_selectable | vo_firstclick, true); }

const button_t& button_t::sample()
{
    static const button_t s;
    return s;
}

palette_t button_t::getpalette(const paltheme_t&) const
{
    static const char entries[] = {0, 10, 11, 12, 13, 14, 14, 14, 15};
    return bytepalette(entries, sizeof entries);
}

bool button_t::press(eventinfo_t& ev)
{
    // bs_sendsync alone decides between sendcmd and postcmd. Neither caller looks at the result:
    // the key or click counts as handled once the button was triggered.
    if (hasstyle(bs_sendsync))
        return sendcmd(ev, m_title.getcmd(), rvalue_t(int4_t(2)), es_other);
    return postcmd(ev, m_title.getcmd(), es_owner);
}

bool button_t::onkeydown(eventinfo_t& ev)
{
    // While the command is disabled the key is reported as not handled, before any gesture is
    // looked up.
    if (!iscmdactive(ev))
        return false;
    // Gesture 1 needs the focus, 3 the default style and 2 the cancel style. The title's own key
    // works whatever the focus or style.
    const gesture_t g = ev.display->gesture(gm_button, cinkey_t::of(ev.event->getdetail()));
    const bool pressed = (g == 1 && isfocused()) || (g == 3 && hasstyle(bs_default)) ||
                         (g == 2 && hasstyle(bs_cancel)) || comparekeys(ev, m_title.getkey());
    if (!pressed)
        return false;
    press(ev);
    return true;
}

bool button_t::onmousedown(eventinfo_t& ev)
{
    if (!iscmdactive(ev))
        return false;
    // A press must start on the raised face. With w = 10 and h = 2 that is columns 1 to 8 of row
    // 0; the shadow column and the bottom row don't count.
    const xint_t w = getsize().getxiw(), h = getsize().getxih();
    if (!rect_t(1, 0, w - 1, h - 1).haspoint(getmousepos(ev, true, true)))
        return false;
    // The pressed face is drawn one column to the right, so tracking tests columns 2 to w - 1
    // instead.
    const rect_t hit(2, 0, w, h - 1);
    bool inside = true, drawn = false;
    // The first pass always draws the button down, as inside starts true and drawn false. After
    // that it is redrawn only when the pointer crosses the edge of the face.
    do {
        if (inside != drawn) {
            drawbtn(ev, inside);
            drawn = inside;
        }
        inside = hit.haspoint(getmousepos(ev, true, true));
    } while (capturemouse(ev, 0x18));
    // Here inside holds the latest position and drawn the last painted state. They differ when the
    // pointer left or entered the face just before the release.
    if (inside)
        press(ev);
    // Released off the face: the button must not stay drawn down.
    if (inside || drawn)
        drawbtn(ev, false);
    return true;
}

void button_t::updatebtnui(eventinfo_t& ev)
{
    const bool off = !iscmdactive(ev);
    if (isdisabled() != off)
        updatestate(ev, vs_disabled, off);
}

bool button_t::onnotifyex(eventinfo_t& ev)
{
    switch (ev.event->getdetail().words[0]) {
    case nfy_inserted:
        setflag(bf_attached, true);
        // Insertion takes the initial state from the command set; later changes arrive as
        // nfy_cmdschanged and go through updatebtnui.
        setstate(vs_disabled, !iscmdactive(ev));
        return true;
    case nfy_removing: setflag(bf_attached, false); return true;
    case nfy_cmdschanged: updatebtnui(ev); return true;
    default: return false;
    }
}

void button_t::drawbtn(eventinfo_t& ev, bool pressed)
{
    if (!(m_flags & bf_attached))
        return;
    // The flag is kept rather than passed on, so that a later ondraw paints the same pressed
    // state.
    setflag(bf_pressed, pressed);
    drawview(ev);
}

bool button_t::ondraw(eventinfo_t& ev)
{
    drawstate(ev, (m_flags & bf_pressed) != 0);
    return true;
}

void button_t::drawstate(eventinfo_t& ev, bool pressed)
{
    const xword_t w = getwidth(), h = getheight();
    // One row is reserved for the shadow, and the unsigned w - 2 and h / 2 - 1 below would wrap
    // for a size of 1.
    if (w < 2 || h < 2)
        return;
    display_t& d = *ev.display;
    const bool marker = d.getstyle(1) != 0;
    const bool bare = pressed || marker;

    xword_t facecol = bc_face, hotcol = bc_hot;
    // Disabled wins over everything, and selected wins over default: a selected default button
    // shows the selected colours.
    if (isdisabled())
        facecol = hotcol = bc_disabled;
    else if (isactive() && isselected()) {
        facecol = bc_faceselected;
        hotcol = bc_hotselected;
    } else if (isactive() && hasstyle(bs_default)) {
        facecol = bc_facedefault;
        hotcol = bc_hotdefault;
    }
    const coutcell_t face = d.getcell(ev.pos, facecol, ' ');
    const coutcell_t hot = d.getcell(ev.pos, hotcol, ' ');
    const coutcell_t back = d.getcell(ev.pos, bc_background, ' ');
    string_t shadow, brackets;
    d.mapres(tr_shadow, shadow);
    d.mapres(tr_brackets, brackets);

    canvas_t row(1, w);
    // The title sits on the upper middle face row: row 0 for h = 2 or 3, row 1 for h = 4.
    const xword_t titlerow = h / 2 - 1;
    for (xword_t i = 0; i + 1 < h; ++i) {
        row.fillall(back);
        // The face first covers columns 1 to w - 1, then the background takes one end back: column
        // 1 when pressed, column w - 1 otherwise. This shifts the face right by one.
        row.putcellcol(1, face, w - 1);
        row.putcellcol(pressed ? 1 : w - 1, back, 1);
        if (!bare)
            row.putcellcol(w - 1, coutcell_t(back, glyph(shadow, i == 0 ? 0 : 1, ' ')), 1);
        if (i == titlerow && m_title.getlength() != 0)
            drawtitle(ev, row, face, hot, pressed);
        // Brackets come after the title, so they overwrite a title that reaches the ends of the
        // face.
        if (marker && !pressed) {
            row.putcellcol(1, coutcell_t(face, glyph(brackets, 0, '[')), 1);
            row.putcellcol(w - 2, coutcell_t(face, glyph(brackets, 1, ']')), 1);
        }
        d.putcanvas(ev.pos, rect_t(0, xint_t(i), xint_t(w), xint_t(i + 1)), row);
    }
    row.fillall(back);
    if (!bare)
        row.putcellcol(2, coutcell_t(back, glyph(shadow, 2, ' ')), w - 2);
    d.putcanvas(ev.pos, rect_t(0, xint_t(h - 1), xint_t(w), xint_t(h)), row);
}

void button_t::drawtitle(eventinfo_t& ev, canvas_t& row, const coutcell_t& face, const coutcell_t& hot, bool pressed)
{
    display_t& d = *ev.display;
    const xword_t w = getwidth();
    // Example with w = 12 and t = 4: centred, the title starts at column 4, or 5 when pressed;
    // right aligned, at 7, or 8 when pressed; left aligned, at 1, or 2 when pressed. It thus moves
    // along with the face.
    const xword_t t = d.getcmdlen(m_title);
    const xword_t room = t + (pressed ? 0 : 1);
    xword_t s = pressed ? 2 : 1;
    if (hasstyle(bs_right))
        s = std::max(s, w - std::min(w, room));
    else if (!hasstyle(bs_left))
        // Unsigned on purpose: a pressed title shorter than 2 cells stays at 2.
        s = std::max(s, (w - std::min(w, room - s)) / 2);
    coutcell_t marker;
    if (!d.mapres(cr_marker, marker))
        return;
    // A pressed button of width 2 has s equal to w, leaving no column for the title.
    if (s < w)
        row.putaltcol(s, face, m_title, coutcell_t(hot, marker.getch()), w - s);
    string_t outer;
    if (!pressed && d.getstyle(1) && d.mapres(tr_markers, outer)) {
        // The resource holds three pairs of left and right characters, for selected, default and
        // other buttons, tested in that order.
        const xword_t pair = isselected() ? 0 : hasstyle(bs_default) ? 2 : 4;
        row.putchcol(0, glyph(outer, pair, ' '), 1);
        row.putchcol(w - 1, glyph(outer, pair + 1, ' '), 1);
    }
    if (isactive() && isselected())
        d.resetcaret(ev.pos, point_t(xint_t(s) - 1, 0));
}

} // namespace brm
