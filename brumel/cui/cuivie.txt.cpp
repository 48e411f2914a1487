// cuivie.txt: the text box's state adjustments, keys, mouse and drawing.
// Positions are character indexes; the box shows character k at column
// k - first + 1, column 0 and the last column holding the scroll marks.
#include "brumel/cui/cuivie.txt.h"

#include <algorithm>

namespace brm {

namespace {

// Colour numbers of the box's palette.
enum : xword_t { tc_text = 1, tc_focused = 2, tc_selected = 3, tc_marks = 4 };

// Display resource of the two scroll marks.
constexpr textres_t tr_marks = 13;

// Gestures the box answers.
enum : gesture_t {
    g_shleft = 0x200,
    g_shright = 0x300,
    g_shhome = 0x600,
    g_shend = 0x700,
    g_cancel = 2,
    g_enter = 3,
    g_bksp = 0x1000,
    g_del = 0x1100,
    g_ins = 0x1200,
    g_tab = 0x1300,
    g_cut = 0x1400,
    g_copy = 0x1500,
    g_paste = 0x1600,
    g_undo = 0x1700,
};

using wide_t = int64_t;

// The sum is made in wide_t by the caller, so a result below zero arrives as a negative number and
// becomes 0 instead of wrapping: with hi = 10, -3 gives 0 and 12 gives 10.
xword_t clampto(wide_t v, xword_t hi) { return xword_t(std::clamp<wide_t>(v, 0, hi)); }

gesture_t gestureof(const eventinfo_t& ev, gestmode_t mode)
{
    return ev.display->gesture(mode, cinkey_t::of(ev.event->getdetail()));
}

} // namespace

textbox_t::textbox_t(const rect_t& bounds, const string_t& text) : view_t(bounds), m_text(text) { inittextbox(); }

void textbox_t::inittextbox()
{
    // With vs_caretblock on, editinput inserts; with it off, it overwrites. A new box therefore
    // starts in insert mode.
    setstate(vs_caret | vs_caretblock, true);
    setoption(vo_selectable | vo_firstclick, true);
}

const textbox_t& textbox_t::sample()
{
    static const textbox_t s;
    return s;
}

void textbox_t::settext(const string_t& text)
{
    m_text = text;
    const xword_t n = m_text.getlength();
    m_caret = std::min(m_caret, n);
    m_first = std::min(m_first, n);
    // The end is cut first and the start then held to it, so start never passes end. A selection
    // of 4 to 9 over a new text of 3 characters becomes 3 to 3, which is empty.
    m_selend = std::min(m_selend, n);
    m_selstart = std::min(m_selstart, m_selend);
    m_anchor = -1;
}

palette_t textbox_t::getpalette(const paltheme_t&) const
{
    static const char entries[] = {0, 19, 19, 20, 21};
    return bytepalette(entries, sizeof entries);
}

bool textbox_t::canscroll(xword_t direction) const
{
    const wide_t w = getwidth();
    switch (direction) {
    case sd_left: return m_first > 0;
    // Two columns are kept for the marks, so w - 2 characters show. With w = 10 and 12 characters,
    // first = 3 leaves 9 and can scroll; first = 4 leaves 8, which all fit. The default case lets
    // callers pass sd_none and get false.
    case sd_right: return w > 2 && w - 2 < wide_t(m_text.getlength()) - wide_t(m_first);
    default: return false;
    }
}

int32_t textbox_t::getdelta(xword_t direction)
{
    switch (direction) {
    case sd_left: return -1;
    case sd_right: return 1;
    default: return 0;
    }
}

xword_t textbox_t::getdirection(const eventinfo_t& ev) const
{
    const point_t p = getmousepos(ev, true, true);
    if (!haspoint(p))
        return sd_none;
    if (p.getx() >= getsize().getxiw() - 1)
        return sd_right;
    return p.getx() < 1 ? sd_left : sd_none;
}

xword_t textbox_t::getoffset(const eventinfo_t& ev) const
{
    const wide_t x = getmousepos(ev, true, true).getx();
    // This inverts the column rule: with first = 5, column 3 gives 5 + 3 - 1 = 7. Columns left of
    // 1 count as column 1, and a point past the text gives its length, the caret position after
    // the last character.
    return clampto(wide_t(m_first) + std::max<wide_t>(x, 1) - 1, m_text.getlength());
}

void textbox_t::select(xword_t from, xword_t to)
{
    m_selstart = std::min(from, to);
    m_selend = std::max(from, to);
}

void textbox_t::scrollby(xword_t direction)
{
    m_first = clampto(wide_t(m_first) + getdelta(direction), m_text.getlength());
}

void textbox_t::update(xword_t kind)
{
    const wide_t w = getwidth();
    const xword_t n = m_text.getlength();
    switch (kind) {
    case up_selectall:
        m_anchor = -1;
        select(0, n);
        m_caret = n;
        // The text's end is lined up with the last text column and the caret goes to the mark
        // column. With w = 10 and 20 characters first becomes 12, so characters 12 to 19 fill
        // columns 1 to 8.
        m_first = clampto(wide_t(m_caret) - w + 2, n);
        break;
    case up_delsel:
        // The selection marks are left as they were, now pointing at removed text. editinput ends
        // with up_caretinview, which clears them; another caller must do the same.
        if (hasselection()) {
            m_text.remove(m_selstart, m_selend - m_selstart);
            m_caret = m_selstart;
        }
        break;
    // Here the window follows the caret, which is held to columns 1 to w - 2. With w = 10 and
    // first = 0, a caret at 8 exceeds 7 and first becomes 1.
    case up_caretinview:
        m_anchor = -1;
        select(0, 0);
        if (m_caret < m_first)
            m_first = m_caret;
        else if (wide_t(m_caret) > wide_t(m_first) + w - 3)
            m_first = clampto(wide_t(m_caret) - w + 3, n);
        break;
    // The reverse of up_caretinview: the window stays and the caret is pulled into it, so that a
    // scroll by the mouse is not undone.
    case up_caretwithin:
        m_anchor = -1;
        select(0, 0);
        if (wide_t(m_caret) > wide_t(m_first) + w - 3)
            m_caret = clampto(wide_t(m_first) + w - 3, n);
        else if (m_caret < m_first)
            m_caret = m_first;
        break;
    default: break;
    }
}

bool textbox_t::onkeydown(eventinfo_t& ev)
{
    if (!isfocused())
        return false;
    // The order matters: editinput accepts everything but cancel and enter, so it has to be asked
    // last. The other two change nothing when they return false.
    if (!movecaret(ev) && !extendsel(ev) && !editinput(ev))
        return false;
    drawview(ev);
    return true;
}

bool textbox_t::movecaret(eventinfo_t& ev)
{
    switch (gestureof(ev, gm_navigate)) {
    case g_left:
        if (m_caret > 0)
            --m_caret;
        break;
    case g_right:
        if (m_caret < m_text.getlength())
            ++m_caret;
        break;
    case g_home: m_caret = 0; break;
    case g_end: m_caret = m_text.getlength(); break;
    default: return false;
    }
    // This also clears anchor and selection, so a plain caret move drops the selection. A move at
    // either end of the text is still used up.
    update(up_caretinview);
    return true;
}

bool textbox_t::extendsel(eventinfo_t& ev)
{
    // The anchor is kept in a local because up_caretinview resets m_anchor; it is stored again
    // below. From caret 5, two steps left keep the anchor at 5 and select 3 to 5.
    const xword_t anchor = m_anchor >= 0 ? xword_t(m_anchor) : m_caret;
    switch (gestureof(ev, gm_extend)) {
    case g_shleft:
        if (m_caret > 0)
            --m_caret;
        break;
    case g_shright:
        if (m_caret < m_text.getlength())
            ++m_caret;
        break;
    case g_shhome:
        m_caret = 0;
        update(up_caretinview);
        break;
    case g_shend:
        m_caret = m_text.getlength();
        update(up_caretinview);
        break;
    default: return false;
    }
    m_anchor = int32_t(anchor);
    select(m_caret, anchor);
    return true;
}

bool textbox_t::editinput(eventinfo_t& ev)
{
    // False while there is a selection, so that deleting or overwriting removes just the selection
    // and not one more character.
    const bool atchar = !hasselection() && m_caret < m_text.getlength();
    switch (gestureof(ev, gm_edit)) {
    case g_cancel:
    case g_enter: return false;
    case g_bksp:
        if (m_caret > 0) {
            --m_caret;
            m_text.remove(m_caret, 1);
            // Moving the window back along with the caret keeps the caret in its column: caret 7
            // with first 3 is column 5, and so is caret 6 with first 2.
            if (m_first > 0)
                --m_first;
        }
        break;
    case g_del:
        if (atchar)
            select(m_caret, m_caret + 1);
        update(up_delsel);
        break;
    case g_ins: updatestate(ev, vs_caretblock, !getstate(vs_caretblock)); break;
    // These are used up here without an edit, so they never reach the default case and insert a
    // character. The common ending still clears the selection.
    case g_tab:
    case g_cut:
    case g_copy:
    case g_paste:
    case g_undo: break;
    default: {
        const cinkey_t& key = cinkey_t::of(ev.event->getdetail());
        if (key.haschar == 0)
            break;
        // Overwriting is done by selecting the character under the caret and letting up_delsel
        // remove it. Typing x at caret 1 of abc gives axc, or axbc in insert mode.
        if (!getstate(vs_caretblock) && atchar)
            select(m_caret, m_caret + 1);
        update(up_delsel);
        // Removing a selection may have put the caret left of the window.
        if (m_first > m_caret)
            m_first = m_caret;
        m_text.insert(m_caret, string_t(key.haschar, 1, key.ch));
        ++m_caret;
        break;
    }
    }
    update(up_caretinview);
    return true;
}

bool textbox_t::onmousedown(eventinfo_t& ev)
{
    if (!hasmouse(ev))
        return false;
    const xword_t d = getdirection(ev);
    // A press on a mark column scrolls by one character only if there is more text that way;
    // otherwise it places the caret like any other press.
    if (canscroll(d)) {
        scrollby(d);
        update(up_caretwithin);
    } else {
        m_caret = getoffset(ev);
        update(up_caretinview);
    }
    drawview(ev);
    return true;
}

bool textbox_t::onmousedrag(eventinfo_t& ev)
{
    if (!hasmouse(ev))
        return false;
    // The fixed end is a character index taken before any scrolling, so it stays on its character
    // while the window moves.
    const xword_t origin = getoffset(ev);
    do {
        const xword_t d = getdirection(ev);
        if (canscroll(d))
            scrollby(d);
        // Read after scrollby, because the offset depends on m_first.
        m_caret = getoffset(ev);
        select(m_caret, origin);
        drawview(ev);
    } while (capturemouse(ev, 0x18));
    return true;
}

bool textbox_t::onmousedblclk(eventinfo_t& ev)
{
    if (!hasmouse(ev))
        return false;
    update(up_selectall);
    drawview(ev);
    return true;
}

bool textbox_t::onnotifyex(eventinfo_t& ev)
{
    switch (ev.event->getdetail().words[0]) {
    case nfy_focusgot: ev.display->showcaret(ev.pos); return true;
    case nfy_focuslost: ev.display->hidecaret(ev.pos); return true;
    default: return false;
    }
}

bool textbox_t::ondraw(eventinfo_t& ev)
{
    drawbox(ev);
    return true;
}

void textbox_t::drawbox(eventinfo_t& ev)
{
    const xword_t w = getwidth();
    display_t& d = *ev.display;
    string_t marks;
    if (w <= 1 || !d.mapres(tr_marks, marks) || marks.getlength() < 2)
        return;
    const coutcell_t base = d.getcell(ev.pos, isfocused() ? tc_focused : tc_text, ' ');
    const coutcell_t markcell = d.getcell(ev.pos, tc_marks, ' ');
    canvas_t row(1, w);
    row.fillall(base);
    const xword_t n = m_text.getlength();
    // The test keeps n - m_first from going below zero. Up to w - 1 characters are written, one
    // more than may show; when that many remain, the right mark drawn afterwards covers the last
    // one.
    if (m_first < n)
        row.puttextcol(1, base, string_t(m_text, m_first, std::min(w - 1, n - m_first)));
    if (canscroll(sd_left))
        row.putcellcol(0, coutcell_t(markcell, marks[0]), 1);
    if (canscroll(sd_right))
        row.putcellcol(w - 1, coutcell_t(markcell, marks[1]), 1);
    if (isselected() && hasselection()) {
        // The selection is cut to the visible columns. With w = 10, first = 4 and a selection of 2
        // to 9, r is 0 and e is 5, so columns 1 to 5 are coloured. A selection wholly outside the
        // window gives r >= e.
        const wide_t r = std::max<wide_t>(wide_t(m_selstart) - wide_t(m_first), 0);
        const wide_t e = std::min<wide_t>(wide_t(m_selend) - wide_t(m_first), wide_t(w) - 2);
        if (r < e)
            row.putcolorcol(xword_t(r + 1), d.getcolor(ev.pos, tc_selected), xword_t(e - r));
    }
    d.putcanvas(ev.pos, rect_t(0, 0, xint_t(w), getsize().getxih()), row);
    d.resetcaret(ev.pos, point_t(xint_t(wide_t(m_caret) - wide_t(m_first) + 1), 0));
}

} // namespace brm
