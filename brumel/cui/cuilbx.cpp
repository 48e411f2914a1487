// cuilbx: the list box's items, selection, keys, presses, scroll limits and
// drawing. In several columns items fill each column top to bottom, as many
// to a column as the box has rows; a column is as wide as its widest mark
// and text.
#include "brumel/cui/cuilbx.h"

#include <algorithm>

namespace brm {

namespace {

// Colour numbers of the box's palette.
enum : xword_t { lc_normal = 1, lc_focused = 2, lc_disabled = 3, lc_selected = 4 };

// Display resources: the focus marks, and the first of the mark texts.
constexpr textres_t tr_focusmarks = 10;
// The mark texts run from 15 to 22: getitembox takes 15 to 18 for ls_multisel and 19 to 22 for the
// other box styles.
constexpr textres_t tr_boxes = 15;

// The button gesture of Space.
constexpr gesture_t g_space = 1;

// At most n characters of s from start; empty past its end.
string_t slice(const string_t& s, xword_t start, xword_t n)
{
    const xword_t len = s.getlength();
    if (start >= len || n == 0)
        return string_t();
    // The test above keeps start below len, so the subtraction can't wrap: from 4 in a text of 6,
    // with n 10, min(10, 2) takes the last 2.
    return string_t(s, start, std::min(n, len - start));
}

} // namespace

// m_style must be set before initlistbox runs, which reads it to choose the scroll bars.
listbox_t::listbox_t(const rect_t& bounds, xword_t style) : scroller_t(bounds, 0), m_style(style) { initlistbox(); }

listbox_t::listbox_t(const rect_t& bounds, const vector_t& items, xword_t style) : listbox_t(bounds, style)
{
    setitems(items);
}

void listbox_t::initlistbox()
{
    setgrowmode(0x4 | 0x8, true);
    setoption(vo_selectable | vo_firstclick, true);
    // The base's setstyle is named in full because the bar bits belong to the scroller's style,
    // not to m_style. Several columns get only the horizontal bar.
    scroller_t::setstyle(hasstyle(ls_multicol) ? sb_horz : sb_horz | sb_vert, true);
}

const listbox_t& listbox_t::sample()
{
    static const listbox_t s;
    return s;
}

xword_t listbox_t::measurewidth() const
{
    xword_t w = 0;
    for (xword_t i = 0, n = countitems(); i < n; ++i)
        w = std::max(w, getitemtext(i).getlength());
    return w;
}

// Item i is the vector's element i places after its lower bound; an index
// that is not an item raises through the vector before the type is checked.
stritem_t listbox_t::fetchitem(xword_t i) const
{
    const xword_t at = m_items.getlbound() + i;
    m_items.chkindex(at);
    if (!m_items.hastype(tid_stritem))
        BRM_RAISE(err::mismatch);
    // Returned by value, so changing the result leaves the list alone; accessitem is the way to
    // write. The cast relies on the type test above.
    return *static_cast<const stritem_t*>(m_items.geteltat(at).getdata());
}

// Same checks as fetchitem, but the reference reaches into m_items, so it must not be kept across
// a change of the items.
stritem_t& listbox_t::accessitem(xword_t i)
{
    const xword_t at = m_items.getlbound() + i;
    m_items.chkindex(at);
    if (!m_items.hastype(tid_stritem))
        BRM_RAISE(err::mismatch);
    return *static_cast<stritem_t*>(m_items.geteltref(at).getdata());
}

void listbox_t::updateitems(const vector_t& items)
{
    // Tested before the assignment, so a mismatch raises with the old items still in place. Focus
    // and first item are left to the caller; setitems resets them.
    if (!items.hastype(tid_stritem))
        BRM_RAISE(err::mismatch);
    m_items = items;
}

void listbox_t::chkhasitem(xword_t i) const
{
    if (!hasitem(i))
        BRM_RAISE(err::bounds);
}

void listbox_t::chkisenabled(xword_t i) const
{
    if (!isenabled(i))
        BRM_RAISE(err::illegal);
}

void listbox_t::chkisselected(xword_t i) const
{
    if (!isselected(i))
        BRM_RAISE(err::illegal);
}

// In one column the row count is the item count, not the height, so getcol answers 0 for every
// item there.
xword_t listbox_t::getrowcount() const { return hasstyle(ls_multicol) ? getheight() : countitems(); }

xword_t listbox_t::getcolcount() const
{
    if (!hasstyle(ls_multicol))
        return 1;
    const xword_t rows = getrowcount();
    if (rows == 0)
        return 1;
    // Rounds up, in 64 bits so that the sum can't wrap: 10 items in 4 rows give 13 / 4 = 3
    // columns. An empty multi-column box has 0.
    return xword_t((uint64_t(countitems()) + rows - 1) / rows);
}

xword_t listbox_t::getrow(xword_t i) const
{
    const xword_t h = getheight();
    return h == 0 ? 0 : i % h;
}

// Answers the x offset at which item i's column starts, by walking from item 0 and adding up the
// widths of the columns before it. With boxwidth 1, 2 rows and texts of 3, 5, 2 and 4 characters,
// the columns are 6 and 5 wide, so item 2 starts at 6. An i past the last item is allowed: the
// empty columns add nothing, so getcol(6) gives the full width, 11.
xword_t listbox_t::getcol(xword_t i, xword_t boxwidth) const
{
    const xword_t rows = getrowcount();
    const xword_t n = countitems();
    if (n == 0 || rows == 0 || i < rows)
        return 0;
    xword_t total = 0;
    xword_t column = boxwidth + getitemtext(0).getlength();
    for (xword_t j = 1; j <= i; ++j) {
        if (j % rows == 0) {
            total += column;
            column = 0;
        }
        if (j < n)
            column = std::max(column, boxwidth + getitemtext(j).getlength());
    }
    return total;
}

xword_t listbox_t::getboxstate(xword_t i) const
{
    const xword_t s = getitemstate(i);
    const bool on = (s & is_enabled) != 0;
    if (s & is_selected)
        return on ? bs_onsel : bs_offsel;
    return on ? bs_on : bs_off;
}

string_t listbox_t::getitembox(eventinfo_t& ev, xword_t i) const
{
    if (!hasboxes())
        return string_t();
    // Resources by box state 1, 2, 3, 4; radio marks four further on.
    static const textres_t offsets[] = {0, 1, 3, 2};
    // Box states start at 1, hence the -1. State 3 with ls_multisel gives 15 + 3 = 18, without it
    // 22.
    const textres_t res = tr_boxes + offsets[getboxstate(i) - 1] + (hasstyle(ls_multisel) ? 0 : 4);
    string_t text;
    if (!ev.display->mapres(res, text))
        return string_t();
    return text;
}

// The widest mark over all items, so that texts line up. It is never below 1: without boxes one
// cell stays free before the text, where drawlist puts the left focus mark.
xword_t listbox_t::getboxsize(eventinfo_t& ev) const
{
    if (!hasboxes())
        return 1;
    xword_t w = 1;
    for (xword_t i = 0, n = countitems(); i < n; ++i)
        w = std::max(w, getitembox(ev, i).getlength());
    return w;
}

xword_t listbox_t::getitemat(eventinfo_t& ev, const point_t& p) const
{
    if (!haspoint(p))
        return noitem;
    const xword_t n = countitems();
    const xword_t y = xword_t(p.gety());
    if (!hasstyle(ls_multicol)) {
        // Added in 64 bits so that a large m_first can't wrap round to a valid index.
        const uint64_t i = uint64_t(m_first) + y;
        return i < n ? xword_t(i) : noitem;
    }
    const xword_t rows = getrowcount();
    const xword_t boxwidth = getboxsize(ev);
    for (uint64_t k = 0; rows != 0; k += rows) {
        const uint64_t i = m_first + k + y;
        if (i >= n)
            return noitem;
        // The start of the next column is this one's right edge; less getdx() it is the edge on
        // screen. Take columns 6 and 5 wide, 2 rows and dx 4: the edges are 2 and 7, so point (2,
        // 1) misses the first column and hits item 3 in the second. A column scrolled off entirely
        // gets edge 0 and can't match.
        const xword_t col = getcol(xword_t(k + rows), boxwidth);
        const xword_t x = col > getdx() ? col - getdx() : 0;
        if (xword_t(p.getx()) < x)
            return xword_t(i);
    }
    return noitem;
}

void listbox_t::setitems(const vector_t& items)
{
    updateitems(items);
    // Measuring the marks needs the display, which comes only with an event, so the new limits
    // wait for the next ondraw.
    setstyle(ls_recalc, true);
    m_focus = 0;
    m_first = 0;
}

// An index that is no item is ignored. Nothing is scrolled, drawn or notified here; that is the
// work of pick.
void listbox_t::setfocusitem(xword_t i)
{
    if (hasitem(i))
        m_focus = i;
}

void listbox_t::setitemstate(xword_t i, xword_t bits, bool on)
{
    stritem_t& item = accessitem(i);
    const xword_t s = item.getstate();
    item.setstate(on ? s | bits : s & ~bits);
}

void listbox_t::enableall(bool on)
{
    for (xword_t i = 0, n = countitems(); i < n; ++i)
        enableitem(i, on);
}

void listbox_t::selectall(bool on)
{
    for (xword_t i = 0, n = countitems(); i < n; ++i)
        selectitem(i, on);
}

void listbox_t::changeitem(xword_t i, bool enabled, bool selected)
{
    setitemstate(i, is_enabled, enabled);
    if (!hassel())
        return;
    setitemstate(i, is_selected, selected);
    // Without ls_multisel at most the item just selected keeps the bit, so the others are cleared.
    // Deselecting touches item i alone.
    if (hasstyle(ls_multisel) || !selected)
        return;
    for (xword_t j = 0, n = countitems(); j < n; ++j)
        if (j != i)
            setitemstate(j, is_selected, false);
}

// Brings the focus back into [0, n - 1], or to 0 for an empty list, since updateitems can shorten
// the list without touching m_focus.
void listbox_t::clampfocus()
{
    const xword_t n = countitems();
    if (m_focus >= n)
        m_focus = n == 0 ? 0 : n - 1;
}

palette_t listbox_t::getpalette(const paltheme_t&) const
{
    static const char entries[] = {0, 26, 27, 28, 29};
    return bytepalette(entries, sizeof entries);
}

// Scrolls so that the focused item shows, then tells the owner its index. It doesn't draw; the key
// and mouse handlers do that afterwards.
void listbox_t::pick(eventinfo_t& ev)
{
    clampfocus();
    const xword_t h = getheight();
    if (!hasstyle(ls_multicol)) {
        if (m_focus < m_first)
            m_first = m_focus;
        else if (h != 0 && uint64_t(m_focus) >= uint64_t(m_first) + h)
            m_first = m_focus - h + 1;
    } else {
        // A page is the height times the rounded-up column count, so it holds all items and a
        // valid focus gives m_first 0: 10 items at height 4 make a page of 12.
        const uint64_t page = uint64_t(h) * getcolcount();
        if (page != 0)
            m_first = xword_t(m_focus / page * page);
    }
    scroll(ev, getcol(m_focus, getboxsize(ev)), m_first);
    sendnfy(ev, nfy_itempicked, rvalue_t(m_focus), es_owner);
}

// Acts on m_focus, so callers set it first. They also test isenabled first, because changeitem is
// told to set the enabled bit. Without selection a press is just a pick.
void listbox_t::press(eventinfo_t& ev)
{
    if (!hassel()) {
        pick(ev);
        return;
    }
    clampfocus();
    // ls_multisel toggles; otherwise pressing a selected item again leaves it selected.
    const bool on = hasstyle(ls_multisel) ? !isselected(m_focus) : true;
    changeitem(m_focus, true, on);
    sendnfy(ev, nfy_itempressed, rvalue_t(m_focus), es_owner);
}

bool listbox_t::onkeydown(eventinfo_t& ev)
{
    const xword_t n = countitems();
    if (!isfocused() || n == 0 || !hasrows())
        return false;
    clampfocus();
    const cinkey_t& key = cinkey_t::of(ev.event->getdetail());
    const xword_t rows = getrowcount();
    // In one column a page is the box height. In several it covers the whole list, so paging goes
    // to the first or last item.
    const uint64_t page = uint64_t(getcolcount()) * getheight();
    const xword_t f = m_focus;
    switch (ev.display->gesture(gm_navigate, key)) {
    case g_left:
        // In one column rows equals n, so left and right leave the focus where it is, yet the key
        // still counts as handled.
        if (f >= rows)
            m_focus = f - rows;
        break;
    case g_right:
        if (uint64_t(f) + rows < n)
            m_focus = f + rows;
        break;
    case g_up: m_focus = f == 0 ? n - 1 : f - 1; break;
    case g_down: m_focus = f + 1 >= n ? 0 : f + 1; break;
    case g_home: m_focus = 0; break;
    case g_end: m_focus = n - 1; break;
    case g_pgup: m_focus = f - xword_t(std::min<uint64_t>(f, page)); break;
    // The sum is 64-bit and cut to the last item: 7 + 5 in a list of 10 gives 9. Up and down wrap
    // round instead.
    case g_pgdn: m_focus = xword_t(std::min<uint64_t>(n - 1, f + page)); break;
    default:
        // Other keys, and Space on a disabled item, answer false and so stay unhandled.
        if (ev.display->gesture(gm_button, key) != g_space || !isenabled(m_focus))
            return false;
        press(ev);
        drawview(ev);
        return true;
    }
    pick(ev);
    drawview(ev);
    return true;
}

bool listbox_t::onmousedown(eventinfo_t& ev)
{
    if (!hasrows())
        return false;
    const xword_t i = getitemat(ev, getmousepos(ev, true, true));
    if (i == noitem)
        return false;
    m_focus = i;
    // A disabled item still takes the focus, but its state is not changed.
    if (isenabled(i))
        press(ev);
    else
        pick(ev);
    drawview(ev);
    return true;
}

bool listbox_t::onscrolled(eventinfo_t& ev)
{
    if (!scroller_t::onscrolled(ev))
        return false;
    // In one column the vertical scroll position is the index of the top item. In several, m_first
    // stays and drawlist reads the horizontal offset itself.
    if (!hasstyle(ls_multicol))
        m_first = getdy();
    drawview(ev);
    return true;
}

bool listbox_t::onnotifyex(eventinfo_t& ev)
{
    if (ev.event->getdetail().words[0] == nfy_scrolled)
        return onscrolled(ev);
    return scroller_t::onnotifyex(ev);
}

bool listbox_t::recalclimit(eventinfo_t& ev, rsize_t& size)
{
    const xword_t n = countitems();
    const xword_t h = getheight();
    const xword_t boxwidth = getboxsize(ev);
    xword_t x = 0;
    xword_t y = 0;
    if (!hasstyle(ls_multicol)) {
        y = n;
        x = boxwidth + measurewidth();
    } else {
        const uint64_t page = uint64_t(h) * getcolcount();
        if (page != 0)
            y = xword_t((h + page + n - 1) / page);
        // Index n + h always lies beyond the last filled column, so getcol returns the width of
        // all columns together.
        x = getcol(n + h, boxwidth);
    }
    // The limits are counts less one, so 10 items in one column give 9; a zero stays zero instead
    // of wrapping.
    size = rsize_t(x == 0 ? 0 : x - 1, y == 0 ? 0 : y - 1);
    return true;
}

bool listbox_t::ondraw(eventinfo_t& ev)
{
    if (hasstyle(ls_recalc)) {
        // Cleared before calibrate, so that a draw started from within it would not calibrate
        // again.
        setstyle(ls_recalc, false);
        calibrate(ev);
    }
    drawlist(ev);
    return true;
}

// Uses up the characters scrolled off to the left, the mark's cells first and then the text's.
// consumed runs on from call to call; true means more is still to be skipped. With dx 5 and
// boxwidth 3, boxskip is 3 and textskip 2. colwidth must not be below boxwidth, or the subtraction
// wraps.
bool listbox_t::skipcol(xword_t boxwidth, xword_t colwidth, xword_t& consumed, xword_t& boxskip,
                        xword_t& textskip) const
{
    const xword_t dx = getdx();
    boxskip = 0;
    textskip = 0;
    if (consumed < dx) {
        boxskip = std::min(boxwidth, dx - consumed);
        consumed += boxskip;
    }
    if (consumed < dx) {
        textskip = std::min(colwidth - boxwidth, dx - consumed);
        consumed += textskip;
    }
    return consumed < dx;
}

void listbox_t::drawlist(eventinfo_t& ev)
{
    const xword_t n = countitems();
    if (n == 0)
        return;
    clampfocus();
    display_t& d = *ev.display;
    const xword_t w = getwidth();
    const xword_t h = getheight();
    const xword_t boxwidth = getboxsize(ev);
    const xword_t rows = getrowcount();
    const xword_t cols = getcolcount();
    // In the order of the lc_ numbers, so that colour - 1 is the index.
    const coutcell_t cells[] = {d.getcell(ev.pos, lc_normal, ' '), d.getcell(ev.pos, lc_focused, ' '),
                                d.getcell(ev.pos, lc_disabled, ' '), d.getcell(ev.pos, lc_selected, ' ')};
    string_t marks;
    // Both marks are indexed further down, so a resource shorter than two characters turns marking
    // off.
    const bool marking = d.getstyle(1) != 0 && d.mapres(tr_focusmarks, marks) && marks.getlength() >= 2;
    for (xword_t y = 0; y < h && w != 0; ++y) {
        canvas_t row(1, w);
        row.fillall(cells[0]);
        xword_t consumed = 0;
        for (xword_t c = 0; c < cols; ++c) {
            xword_t boxskip = 0;
            xword_t textskip = 0;
            // With this unbounded width the first column takes the whole offset: from then on
            // consumed equals dx and later columns get no skip here.
            skipcol(boxwidth, 0xFFFFFFFF, consumed, boxskip, textskip);
            const uint64_t at = uint64_t(m_first) + uint64_t(c) * rows + y;
            // Past the last item: nothing to put over the blank row.
            if (at >= n)
                continue;
            const xword_t item = xword_t(at);
            const xword_t colx = getcol(item, boxwidth);
            xword_t sx = 0;
            if (colx >= consumed) {
                sx = colx - consumed;
                if (sx >= w)
                    continue;
            } else if (colx != 0) {
                // The column starts left of the visible edge. Starting at 6 with dx 8 and boxwidth
                // 1, 2 cells are hidden: the mark and one text character. A column at 0 is left
                // out above because skipcol has already counted its skip.
                const xword_t hidden = consumed - colx;
                const xword_t frombox = std::min(boxwidth, hidden);
                boxskip += frombox;
                textskip += hidden - frombox;
            }
            boxskip = std::min(boxskip, boxwidth);
            const xword_t tx = sx + boxwidth - boxskip;
            const string_t box = slice(getitembox(ev, item), boxskip, std::min(boxwidth, w - sx));
            // The test on tx keeps w - tx from wrapping; sx is already known to be below w.
            const string_t text = tx < w ? slice(getitemtext(item), textskip, w - tx) : string_t();
            const bool focus = item == m_focus;
            const xword_t state = getitemstate(item);
            xword_t colour = lc_disabled;
            // While the box has the focus, this colour wins over disabled and selected.
            if (focus && isfocused())
                colour = lc_focused;
            else if (state & is_enabled)
                colour = (state & is_selected) ? lc_selected : lc_normal;
            const coutcell_t& cell = cells[colour - 1];
            if (box.getlength() != 0)
                row.puttextcol(sx, cell, box);
            if (text.getlength() != 0)
                row.puttextcol(tx, cell, text);
            if (marking && focus && isfocused()) {
                row.putcellcol(sx, coutcell_t(cell, marks[0]), 1);
                const uint64_t after = uint64_t(tx) + text.getlength();
                // The right mark follows the text, or overwrites the last cell when the text fills
                // the row: with w 10, tx 1 and 9 characters shown, it goes to cell 9.
                row.putcellcol(after >= w ? w - 1 : xword_t(after), coutcell_t(cell, marks[1]), 1);
            }
        }
        d.putcanvas(ev.pos, rect_t(0, xint_t(y), xint_t(w), xint_t(y) + 1), row);
    }
}

} // namespace brm
