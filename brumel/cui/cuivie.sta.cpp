// cuivie.sta: status bars.
#include "brumel/cui/cuivie.sta.h"

namespace brm {

namespace {

// Status bar colour numbers.
enum : xword_t { sc_normal = 1, sc_disabled = 2, sc_hot = 3, sc_pressed = 4, sc_presseddis = 5, sc_pressedhot = 6 };

// The vertical line before a hint (code page 437).
constexpr xword_t vline = 179;

} // namespace

// A list that was never created is accepted without the type check; append creates it when the
// first item comes.
statusbar_t::statusbar_t(const rect_t& bounds, const dlist_t& items) : view_t(bounds)
{
    if (items.hasdata())
        items.chkhastype(tid_cmditem);
    m_items = items;
}

statusbar_t::statusbar_t(const rect_t& bounds, const statusbar_t& other)
    : view_t(bounds), m_pressed(other.m_pressed), m_items(other.m_items)
{
}

const statusbar_t& statusbar_t::sample()
{
    static const statusbar_t s;
    return s;
}

statusbar_t& statusbar_t::append(const cmditem_t& item)
{
    // The first item creates the list with the element type itemat relies on for its cast. Later
    // items go to the tail, so they are drawn, searched and hit-tested in the order they were
    // appended.
    if (!m_items.hasdata())
        m_items.create(tid_cmditem, 1, 25, false);
    m_items.addtail(rvalue_t(item), 0);
    return *this;
}

statusbar_t& operator+(statusbar_t& bar, const cmditem_t& item) { return bar.append(item); }

palette_t statusbar_t::getpalette(const paltheme_t&) const
{
    return palette_t(pal_plain, string_t(strhdl_t("\x00\x02\x03\x04\x05\x06\x07", 1, 7)));
}

const cmditem_t& statusbar_t::itemat(const pos_t& p) const
{
    return *static_cast<const cmditem_t*>(m_items.getelt(p, 0).getdata());
}

bool statusbar_t::ondraw(eventinfo_t& ev)
{
    // Passing m_pressed keeps a held item in its pressed colours when the bar is redrawn in the
    // middle of a press.
    drawselect(ev, m_pressed);
    return true;
}

void statusbar_t::drawselect(eventinfo_t& ev, const pos_t& pressed)
{
    const xword_t w = getwidth();
    if (w == 0)
        return;
    // The array is indexed by colour number. The numbers start at 1, so entry 0 stays unused and
    // seven entries hold six colours.
    coutcell_t cells[7];
    for (xword_t i = sc_normal; i <= sc_pressedhot; ++i)
        cells[i] = ev.display->getcell(ev.pos, i, ' ');
    coutcell_t markercell;
    const xword_t marker = ev.display->mapres(cr_marker, markercell) ? markercell.getch() : 0;

    canvas_t row(1, w);
    row.fillall(cells[sc_normal]);
    // Writes within the row only.
    const auto text = [&](xword_t col, const coutcell_t& cell, const string_t& s) {
        for (xword_t i = 0; i < s.getlength() && col + i < w; ++i)
            row.setcellat(0, 0, col + i, coutcell_t(cell, s[i]));
    };
    string_t hint;
    xword_t g = 0;
    // An item of n cells takes n + 2, with a blank on either side. With items of 4 and 6 cells in
    // a row of 20, the first has its text in columns 1 to 4 and g becomes 6; the second has its
    // text in columns 7 to 12 and g becomes 14.
    if (m_items.hasdata())
        for (pos_t p = m_items.gethead(); p.isnotnil(); m_items.movenext(p, true)) {
            const cmditem_t& item = itemat(p);
            // An empty item takes no cells, and findmitem skips it too, so the columns agree.
            // findkitem does not skip it, so its key still works.
            if (item.getlength() == 0)
                continue;
            const xword_t n = item.getcmdlen(marker);
            const xword_t e = g + n;
            // e is the last text column, so e == w - 1 still fits; only the blank after it is then
            // left out by the test below.
            if (e >= w)
                break;
            const bool down = p == pressed;
            const bool enabled = ev.display->isenabled(item.getcmd());
            if (down && item.gethelpctx() == gethelpctx())
                hint = item.gethint();
            const coutcell_t& cell = cells[enabled ? (down ? sc_pressed : sc_normal) : (down ? sc_presseddis : sc_disabled)];
            const coutcell_t hot(cells[down ? sc_pressedhot : sc_hot], marker);
            row.setcellat(0, 0, g, cell);
            row.putaltcol(g + 1, cell, item, hot, n);
            if (e + 1 < w)
                row.setcellat(0, 0, e + 1, cell);
            g = e + 2;
        }
    if (getheight() <= 1) {
        // The line stands in column g and the hint starts two columns on. With g = 14 and w = 20
        // that is column 16, which leaves four characters; text cuts off the rest.
        if (g + 2 < w && hint.getlength() != 0) {
            row.setcellat(0, 0, g, coutcell_t(cells[sc_normal], vline));
            text(g + 2, cells[sc_normal], hint);
        }
        ev.display->putcanvas(ev.pos, rect_t(0, 0, xint_t(w), 1), row);
        return;
    }
    ev.display->putcanvas(ev.pos, rect_t(0, 0, xint_t(w), 1), row);
    // The second row is drawn blank without a hint, so that a hint
    // shown while an item was held goes with the release.
    row.fillall(cells[sc_normal]);
    text(0, cells[sc_normal], hint);
    ev.display->putcanvas(ev.pos, rect_t(0, 1, xint_t(w), 2), row);
}

pos_t statusbar_t::findmitem(eventinfo_t& ev) const
{
    const point_t p = getmousepos(ev, true, true);
    if (p.gety() != 0 || p.getx() < 0 || !m_items.hasdata())
        return pos_t();
    const xword_t x = xword_t(p.getx());
    xword_t c = 0;
    for (pos_t q = m_items.gethead(); q.isnotnil(); m_items.movenext(q, true)) {
        const cmditem_t& item = itemat(q);
        if (item.getlength() == 0)
            continue;
        // The two extra cells match the blanks drawselect puts around an item, so each column
        // belongs to one item. With items of 4 and 6 cells, columns 0 to 5 hit the first and 6 to
        // 13 the second.
        const xword_t span = ev.display->getcmdlen(item) + 2;
        if (c <= x && x < c + span)
            return q;
        c += span;
    }
    return pos_t();
}

pos_t statusbar_t::findkitem(eventinfo_t& ev, xword_t& cmd) const
{
    if (!m_items.hasdata())
        return pos_t();
    for (pos_t q = m_items.gethead(); q.isnotnil(); m_items.movenext(q, true)) {
        const cmditem_t& item = itemat(q);
        // A disabled item is passed over rather than ending the search, so a later enabled item
        // with the same key can still take it. cmd is written only on a match.
        if (ev.display->isenabled(item.getcmd()) && comparekeys(ev, item.getkey())) {
            cmd = item.getcmd();
            return q;
        }
    }
    return pos_t();
}

bool statusbar_t::onkeydown(eventinfo_t& ev)
{
    xword_t cmd = 0;
    if (findkitem(ev, cmd).isnil())
        return false;
    postcmd(ev, cmd, es_other);
    return true;
}

bool statusbar_t::onmousedown(eventinfo_t& ev)
{
    pos_t found = findmitem(ev);
    if (found.isnil())
        return false;
    pos_t shown;
    for (;;) {
        // shown starts as nil, so the first pass draws the pressed item; after that the bar is
        // redrawn only when the pointer reaches another item or leaves them. Off the items found
        // is nil, and ending the press there posts nothing.
        if (found != shown) {
            shown = found;
            m_pressed = found;
            drawview(ev);
        }
        if (!capturemouse(ev, mf_dragged | mf_repeat))
            break;
        found = findmitem(ev);
    }
    // This must come before the last drawview, which would otherwise leave the item in its pressed
    // colours with its hint showing.
    m_pressed = pos_t();
    if (found.isnotnil())
        postcmd(ev, itemat(found).getcmd(), es_other);
    drawview(ev);
    return true;
}

bool statusbar_t::onnotifyex(eventinfo_t& ev)
{
    if (ev.event->getdetail().words[0] != nfy_cmdschanged)
        return false;
    drawview(ev);
    return true;
}

bool statusbar_t::oncommandex(eventinfo_t& ev)
{
    const cindetail_t& d = ev.event->getdetail();
    if (d.words[0] != cmd_helpctx)
        return false;
    // The message counts as handled even when the context is unchanged; only the redraw is saved.
    if (d.words[2] != gethelpctx()) {
        sethelpctx(d.words[2]);
        drawview(ev);
    }
    return true;
}

} // namespace brm
