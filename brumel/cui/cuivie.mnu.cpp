// cuivie.mnu: menu lists, items, views, bars and boxes.
#include "brumel/cui/cuivie.mnu.h"

#include <algorithm>

namespace brm {

namespace {

// Menu colour numbers.
enum : xword_t { mc_normal = 1, mc_disabled = 2, mc_hot = 3, mc_current = 4, mc_currentdis = 5, mc_currenthot = 6 };

// Gestures of the menu mode.
enum : gesture_t {
    mg_up = 0x10000,
    mg_down = 0x20000,
    mg_left = 0x30000,
    mg_right = 0x40000,
    mg_home = 0x50000,
    mg_end = 0x60000,
    mg_enter = 0x70000,
    mg_esc = 0x80000,
    mg_menukey = 0x90000,
};

// What a step of the modal loop leaves: go on, close, choose.
enum : xword_t { ms_goon = 1, ms_close = 2, ms_choose = 3 };

// The groups of the box frame text: five characters each.
enum : xword_t { fr_top = 0, fr_bottom = 5, fr_item = 10, fr_divider = 15 };

// Floor for the box width: a list of short items still gets ten columns, since getrect starts from
// this and only ever widens it.
constexpr xword_t minboxwidth = 10;

// The index of the frame text resource.
constexpr textres_t boxframe = 7;

} // namespace

// Menu list.

menulist_t::menulist_t(const dlist_t& list, xword_t index) : dlist_t(list)
{
    // getitemat and getitemref cast the raw element data to menuitem_t, so a list that already
    // holds data must have that element type. A list without data passes unchecked and gets its
    // type in append.
    if (hasdata())
        chkhastype(tid_menuitem);
    setitem(index);
}

menulist_t::menulist_t(const dlist_t& list, const pos_t& item) : dlist_t(list)
{
    if (hasdata())
        chkhastype(tid_menuitem);
    setitem(item);
}

const menulist_t& menulist_t::sample()
{
    static const menulist_t s;
    return s;
}

pos_t menulist_t::append(const menuitem_t& item)
{
    // The element list is created on the first append, so an unused menu list has no data. That is
    // why the walks over the list test hasdata before they call gethead.
    if (!hasdata())
        create(tid_menuitem, 1, 25, false);
    return addtail(rvalue_t(item), 0);
}

const menuitem_t& menulist_t::getitemat(const pos_t& p) const
{
    chkhastype(tid_menuitem);
    return *static_cast<const menuitem_t*>(getelt(p, 0).getdata());
}

menuitem_t& menulist_t::getitemref(const pos_t& p)
{
    chkhastype(tid_menuitem);
    return *static_cast<menuitem_t*>(geteltref(p, 0).getdata());
}

void menulist_t::setitem(xword_t index)
{
    // 0xFFFFFFFF stands for no current item; other values are turned into a node position by
    // index.
    if (index == 0xFFFFFFFF)
        m_item.nilify();
    else
        m_item = getnodeat(index);
}

void menulist_t::setitem(const pos_t& p)
{
    // Nil is a valid value here and means no current item, so only a real position is checked
    // against this list.
    if (p.isnotnil())
        chkisallocd(p);
    m_item = p;
}

// Computes the box rectangle for this list inside bounds. It starts at the top left corner of
// bounds, and in each direction where it would not end before the far edge, it is aligned to that
// edge instead. With lx 70, rx 80 and a width of 26, 96 is not below 80, so the box runs from 54
// to 80.
rect_t menulist_t::getrect(xword_t hotch, const rect_t& bounds) const
{
    xword_t width = minboxwidth;
    // One row for each item, dividers included, plus the top and bottom frame rows.
    // menubox_t::ondraw uses the same count of rows, so the two must change together.
    const xword_t height = 2 + getcount();
    if (hasdata())
        for (pos_t p = gethead(); p.isnotnil(); movenext(p, true)) {
            const menuitem_t& item = getitemat(p);
            if (item.getlength() == 0)
                continue;
            // The six extra columns are two frame cells and one blank on each side of the text. An
            // accelerator adds its own length and a gap of two, so a text of 12 with an
            // accelerator of 6 needs 12 + 6 + 6 + 2 = 26. A submenu adds three for its arrow,
            // which ondraw puts at column w - 4.
            xword_t w = item.getcmdlen(hotch) + 6;
            if (item.hasaccel())
                w += item.getaccel().getcmdlen(hotch) + 2;
            else if (item.hassubmenu())
                w += 3;
            width = std::max(width, w);
        }
    rect_t r = bounds;
    if (r.getlx() + xint_t(width) < r.getrx())
        r.setrx(r.getlx() + xint_t(width));
    else
        r.setlx(r.getrx() - xint_t(width));
    if (r.getty() + xint_t(height) < r.getby())
        r.setby(r.getty() + xint_t(height));
    else
        r.setty(r.getby() - xint_t(height));
    return r;
}

menulist_t operator+(menulist_t list, const menuitem_t& item)
{
    list.append(item);
    return list;
}

// Menu item.

const menuitem_t& menuitem_t::sample()
{
    static const menuitem_t s;
    return s;
}

menuitem_t operator+(menuitem_t item, const menuitem_t& sub)
{
    item.append(sub);
    return item;
}

// Menu view.

menuview_t::menuview_t() { seteventmask(cin_key, true); }

menuview_t::menuview_t(const rect_t& bounds) : view_t(bounds) { seteventmask(cin_key, true); }

menuview_t::menuview_t(const rect_t& bounds, const menulist_t& menu) : view_t(bounds), m_menu(menu)
{
    seteventmask(cin_key, true);
}

menuview_t::menuview_t(const rect_t& bounds, const menulist_t& menu, const pos_t& elder)
    : view_t(bounds), m_elder(elder), m_menu(menu)
{
    seteventmask(cin_key, true);
}

const menuview_t& menuview_t::sample()
{
    static const menuview_t s;
    return s;
}

bool menuview_t::ishorz() const
{
    // Works from the run-time type, so a class derived from the menu bar counts as horizontal too.
    // The answer decides what the arrow keys do and on which side a submenu opens.
    const typeid_t t = getvt();
    return t == tid_menubar || curator_t::lookup(t).isdescof(tid_menubar);
}

// The base view has no layout and returns an empty rectangle. The bar and the box override this,
// and mouse hits and submenu placement both depend on their rectangles matching what ondraw
// paints.
rect_t menuview_t::getitemrect(eventinfo_t&, const pos_t&) const { return rect_t(0, 0, 0, 0); }

xword_t menuview_t::gethelpctx() const { return hasitem() ? getmenuitem().gethelpctx() : 0; }

palette_t menuview_t::getpalette(const paltheme_t&) const { return bytepalette("\x00\x02\x03\x04\x05\x06\x07", 7); }

xword_t menuview_t::getcmdch(eventinfo_t& ev)
{
    coutcell_t cell;
    // Without a mapped marker the result is 0. The same value is used both to measure and to draw
    // texts, which keeps widths and columns consistent.
    return ev.display->mapres(cr_marker, cell) ? cell.getch() : 0;
}

bool menuview_t::isenabled(eventinfo_t& ev, const menuitem_t& item)
{
    // A zero-length item counts as disabled whatever its command, so key search and selection
    // cannot land on a separator.
    return item.getlength() != 0 && ev.display->isenabled(item.getcmd());
}

// The chain of open menus.

bool menuview_t::haselder(eventinfo_t& ev) const
{
    // The stored elder position may outlive the elder view, so it is checked against the display
    // before use. The elder must also be a sibling of this view, which holds for a box from
    // showsubmenu because that shows it under the parent of the opening menu.
    return m_elder.isnotnil() && ev.display->hasitem(m_elder) && ev.display->findobj(m_elder) &&
           ev.display->parentof(m_elder) == ev.display->parentof(ev.pos);
}

bool menuview_t::hasparent(eventinfo_t& ev) const
{
    const pos_t parent = ev.display->parentof(ev.pos);
    return parent.isnotnil() && getmenuview(ev, parent).isnotnil();
}

menuview_p menuview_t::getmenuview(eventinfo_t& ev, const pos_t& pos)
{
    // The result is nil when the view at this position is not a menu; callers test for that.
    return menuview_p::downcast(ev.display->getview(pos, false), true);
}

pos_t menuview_t::getelderpos(eventinfo_t& ev, const pos_t& pos)
{
    const menuview_p view = getmenuview(ev, pos);
    if (view.isnil())
        return pos_t();
    // haselder compares parents through ev.pos, so the question is put with a copy of the event
    // info whose position is the view being examined. A nil result ends the walk up the chain.
    eventinfo_t at = ev;
    at.pos = pos;
    return view->haselder(at) ? view->getelderpos() : pos_t();
}

menuview_p menuview_t::geteldermenu(eventinfo_t& ev, bool nilok) const
{
    menuview_p elder;
    if (haselder(ev))
        elder = getmenuview(ev, m_elder);
    if (!nilok)
        elder.chkisnotnil();
    return elder;
}

menuview_p menuview_t::gettopmenu(eventinfo_t& ev, bool nilok) const
{
    pos_t top = ev.pos;
    // Climbs from elder to elder until one has no valid elder of its own; a menu without an elder
    // is its own top.
    for (pos_t up = getelderpos(ev, top); up.isnotnil(); up = getelderpos(ev, top))
        top = up;
    menuview_p view = getmenuview(ev, top);
    if (!nilok)
        view.chkisnotnil();
    return view;
}

bool menuview_t::mouseinelder(eventinfo_t& ev) const
{
    const menuview_p elder = geteldermenu(ev, true);
    // Only a horizontal elder with a current item counts, that is, the bar title from which this
    // box was opened.
    if (elder.isnil() || !elder->ishorz() || !elder->hasitem())
        return false;
    eventinfo_t at = ev;
    at.pos = m_elder;
    rect_t r = elder->getitemrect(at, elder->getitem());
    // getitemrect gives coordinates local to the elder, so the rectangle is shifted by the elder's
    // origin before it is compared with the mouse position.
    r.move(elder->getorigin(), true);
    return r.haspoint(getmousepos(ev, true, false));
}

bool menuview_t::mouseinmenus(eventinfo_t& ev) const
{
    eventinfo_t at = ev;
    // The walk begins at the elder, so the mouse being over this view itself does not count.
    for (at.pos = getelderpos(ev, ev.pos); at.pos.isnotnil(); at.pos = getelderpos(ev, at.pos))
        if (ev.display->viewat(at.pos).hasmouse(at))
            return true;
    return false;
}

bool menuview_t::ismenukey(eventinfo_t& ev)
{
    return ev.display->gesture(gm_menu, cinkey_t::of(ev.event->getdetail())) == mg_menukey;
}

// Matching items.

pos_t menuview_t::findmouse(eventinfo_t& ev) const
{
    if (!m_menu.hasdata())
        return pos_t();
    const point_t p = getmousepos(ev, true, true);
    for (pos_t q = m_menu.gethead(); q.isnotnil(); m_menu.movenext(q, true)) {
        const menuitem_t& item = m_menu.getitemat(q);
        if (item.getlength() == 0 || !getitemrect(ev, q).haspoint(p))
            continue;
        // The item under the mouse settles the search: if it is disabled the result is nil, just
        // as for a miss.
        return ev.display->isenabled(item.getcmd()) ? q : pos_t();
    }
    return pos_t();
}

pos_t menuview_t::findkey(eventinfo_t& ev, xword_t& cmd) const
{
    if (!m_menu.hasdata())
        return pos_t();
    for (pos_t q = m_menu.gethead(); q.isnotnil(); m_menu.movenext(q, true)) {
        const menuitem_t& item = m_menu.getitemat(q);
        if (isenabled(ev, item) && comparekeys(ev, item.getkey())) {
            cmd = item.getcmd();
            return q;
        }
    }
    return pos_t();
}

// Searches depth first for an enabled item whose accelerator matches the key, and stores its
// command in cmd. The returned position may belong to the list of a nested submenu, so callers
// should use it only as a sign of success and take the command from cmd. On a miss cmd is left
// untouched.
pos_t menuview_t::findhotkey(eventinfo_t& ev, const menulist_t& menu, xword_t& cmd)
{
    if (!menu.hasdata())
        return pos_t();
    for (pos_t q = menu.gethead(); q.isnotnil(); menu.movenext(q, true)) {
        const menuitem_t& item = menu.getitemat(q);
        if (item.getlength() == 0)
            continue;
        if (item.hassubmenu()) {
            const pos_t hit = findhotkey(ev, item.getsubmenu(), cmd);
            if (hit.isnotnil())
                return hit;
        } else if (item.hasaccel() && isenabled(ev, item) && comparekeys(ev, item.getaccel().getkey())) {
            cmd = item.getcmd();
            return q;
        }
    }
    return pos_t();
}

void menuview_t::trackkey(eventinfo_t&, bool forward)
{
    if (m_item.isnil())
        return;
    pos_t p = m_item;
    // Steps at least once, wraps at both ends and passes over zero-length items. From the last of
    // A, separator, B, a forward step wraps to A, and the next one skips the separator to B.
    // Coming back to the start ends the loop, so a list with no other usable item cannot spin
    // forever. Disabled items are not skipped.
    do {
        const pos_t next = forward ? m_menu.peepnext(p, true) : m_menu.peepprev(p, true);
        p = next.isnotnil() ? next : forward ? m_menu.gethead() : m_menu.gettail();
    } while (p != m_item && m_menu.getitemat(p).getlength() == 0);
    m_item = p;
}

// The modal loop.

xword_t menuview_t::showsubmenu(eventinfo_t& ev)
{
    const rect_t r = getitemrect(ev, m_item);
    const point_t& o = getorigin();
    // A bar opens its submenu just below the item, a box opens it to the right on the item's own
    // row. With a bar at origin (0, 0) and an item rectangle from x 7 to 14, the corner is (6, 1).
    const point_t topl = ishorz() ? point_t(r.getlx() + o.getx() - 1, r.getby() + o.gety())
                                  : point_t(r.getrx() + o.getx() - 1, r.getty() + o.gety());
    const rsize_t room = getparentsize(ev);
    const rect_t bounds(topl, point_t(room.getxiw(), room.getxih()));
    // The bounds reach to the far corner of the parent, and the box constructor shrinks them to
    // the needed size through getrect. Passing ev.pos makes this menu the elder of the box.
    const menubox_t box(bounds, getmenuitem().getsubmenu(), getcmdch(ev), ev.pos);
    return ev.display->showmodal(view_p(box, false), ev.display->parentof(ev.pos));
}

void menuview_t::redrawmenu(eventinfo_t& ev)
{
    if (m_item.isnil())
        return;
    // The last item is remembered in the list before m_item is cleared, because doexecute starts
    // from it next time. Drawing comes last so that the idle menu shows no highlighted item.
    m_menu.setitem(m_item);
    m_item.nilify();
    drawview(ev);
}

void menuview_t::docommand(eventinfo_t& ev, const pos_t& item)
{
    // The item must be set before the modal loop starts: doexecute takes an item already present
    // as a request to open it at once.
    m_item = item;
    if (m_menu.isempty())
        return;
    const xword_t cmd = ev.display->showmodal(ev.pos);
    postcmd(ev, cmd, es_other);
}

// Runs the menu until it closes and returns the chosen command, or 0 for none. Each round first
// acts on the previous state through selectmenu and only then waits for an event, so an item
// preset by docommand opens without further input.
xword_t menuview_t::doexecute(eventinfo_t& ev)
{
    bool open = hasitem();
    if (!open)
        m_item = m_menu.getitem().isnotnil() ? m_menu.getitem() : m_menu.gethead();
    xword_t state = ms_goon, cmd = 0;
    pos_t drawn;
    for (;;) {
        selectmenu(ev, open, cmd, state);
        if (state == ms_close) {
            redrawmenu(ev);
            return cmd;
        }
        if (!nextevent(ev, open, cmd, state))
            return 0;
        // Redraws only when the current item has moved, not after each event.
        if (m_item != drawn) {
            drawn = m_item;
            drawview(ev);
        }
    }
}

bool menuview_t::nextevent(eventinfo_t& ev, bool& open, xword_t& cmd, xword_t& state)
{
    // The results of the last round are cleared before each event. Otherwise choosing a disabled
    // item, which selectmenu leaves as it is, would be tried again in the next round.
    open = false;
    cmd = 0;
    state = ms_goon;
    // A failed fetch ends the loop only when the display is quitting; otherwise the round passes
    // with nothing to do.
    if (!fetchmodal(ev))
        return !ev.display->isquiting();
    switch (ev.event->getkind()) {
    case cin_key: state = handlekeybd(ev, open, cmd); break;
    case cin_mouse: state = handlemouse(ev); break;
    case cin_action:
        // The menu command leaves a top menu open, since it is already active. In a submenu it
        // closes the box, as does any other command event at either level.
        state = ev.event->getdetail().words[0] == cmd_menu && !haselder(ev) ? ms_goon : ms_close;
        break;
    default: break;
    }
    return true;
}

bool menuview_t::selectmenu(eventinfo_t& ev, bool& open, xword_t& cmd, xword_t& state)
{
    // Acts on an explicit choice, or on an open request unless the menu is already closing. A
    // close must pass through untouched, because handlekeybd may have put an accelerator's command
    // in cmd.
    if (state != ms_choose && !(open && state != ms_close))
        return true;
    if (!hasitem() || !isenabled(ev, getmenuitem()))
        return true;
    if (getmenuitem().hassubmenu()) {
        cmd = showsubmenu(ev);
        // A submenu that returns 0 was left without a choice, so this menu stays active. A nonzero
        // command closes this menu as well and so travels up through all open levels to docommand.
        state = cmd == 0 ? ms_goon : ms_close;
        open = false;
    } else {
        cmd = state == ms_choose ? getmenuitem().getcmd() : 0;
        state = ms_close;
    }
    return true;
}

xword_t menuview_t::handlemouse(eventinfo_t& ev)
{
    if (!ismousedown(ev))
        return ms_goon;
    // A press on the bar title that opened this box is handled here rather than passed on, so the
    // box stays open: findmouse finds no item there and selectmenu has nothing to act on.
    if (hasmouse(ev) || mouseinelder(ev)) {
        m_item = findmouse(ev);
        return ms_choose;
    }
    // The press goes back to the head of the queue before closing. The box returns 0, its elder
    // stays in its loop and fetches the same press, and so on up the chain until a menu contains
    // the mouse or the top one closes.
    postheadevent(ev);
    return ms_close;
}

xword_t menuview_t::handlekeybd(eventinfo_t& ev, bool& open, xword_t& cmd)
{
    if (iskeyup(ev))
        return ms_goon;
    const bool horz = ishorz();
    switch (ev.display->gesture(gm_menu, cinkey_t::of(ev.event->getdetail()))) {
    case mg_up:
        if (!horz)
            trackkey(ev, false);
        return ms_goon;
    case mg_down:
        if (horz)
            open = true;
        else
            trackkey(ev, true);
        return ms_goon;
    case mg_left:
        // In a box, left closes it with command 0, which returns control to the elder menu; in a
        // bar it moves to the previous item.
        if (!horz)
            return ms_close;
        trackkey(ev, false);
        return ms_goon;
    case mg_right:
        if (horz)
            trackkey(ev, true);
        else
            open = true;
        return ms_goon;
    case mg_home:
        // Starting at the tail and stepping forward wraps to the first item that is not of zero
        // length. End does the mirror image from the head. On an empty list the position is nil
        // and trackkey returns at once.
        m_item = m_menu.gettail();
        trackkey(ev, true);
        return ms_goon;
    case mg_end:
        m_item = m_menu.gethead();
        trackkey(ev, false);
        return ms_goon;
    case mg_enter: return ms_choose;
    case mg_esc: return ms_close;
    default: break;
    }
    // Keys with no gesture are matched first against the items of this menu, then against
    // accelerators in the whole menu. The command goes into a local, since for an item of this
    // menu selectmenu fetches it.
    xword_t found = 0;
    const pos_t hit = findkey(ev, found);
    if (hit.isnotnil()) {
        m_item = hit;
        if (!horz)
            return ms_choose;
        open = true;
        return ms_goon;
    }
    if (findhotkey(ev, found).isnotnil()) {
        cmd = found;
        return ms_close;
    }
    return ms_goon;
}

// Handlers while idle.

bool menuview_t::onkeydown(eventinfo_t& ev)
{
    // The order matters: the menu key and item keys start the modal loop, while an accelerator
    // posts its command without opening a menu. A key that matches nothing returns false and is
    // left unhandled.
    if (ismenukey(ev)) {
        docommand(ev, m_menu.gethead());
        return true;
    }
    xword_t cmd = 0;
    const pos_t hit = findkey(ev, cmd);
    if (hit.isnotnil()) {
        docommand(ev, hit);
        return true;
    }
    if (findhotkey(ev, cmd).isnil())
        return false;
    postcmd(ev, cmd, es_other);
    return true;
}

bool menuview_t::onmousedown(eventinfo_t& ev)
{
    const pos_t hit = findmouse(ev);
    // A press on a gap, separator or disabled item is left unhandled and does not start the modal
    // loop.
    if (hit.isnil())
        return false;
    docommand(ev, hit);
    return true;
}

bool menuview_t::oncommandex(eventinfo_t& ev)
{
    if (ev.event->getdetail().words[0] != cmd_menu)
        return false;
    docommand(ev, m_menu.gethead());
    return true;
}

bool menuview_t::onnotifyex(eventinfo_t& ev)
{
    // Item colours depend on which commands are enabled, so a change in those calls for a redraw.
    if (ev.event->getdetail().words[0] != nfy_cmdschanged)
        return false;
    drawview(ev);
    return true;
}

// Drawing.

void menuview_t::getcells(eventinfo_t& ev, coutcell_t (&cells)[7])
{
    // The colour numbers serve directly as indexes and start at 1, so cells[0] is not filled and
    // the array needs seven entries.
    for (xword_t i = mc_normal; i <= mc_currenthot; ++i)
        cells[i] = ev.display->getcell(ev.pos, i, ' ');
}

void menuview_t::putitem(eventinfo_t& ev, canvas_t& row, xword_t col, const cmdtext_t& text, const coutcell_t& cell,
                         const coutcell_t& hot)
{
    const xword_t marker = getcmdch(ev);
    // The text and its hot part share one marker character, and the length passed is measured with
    // that marker as well.
    row.putaltcol(col, cell, text, coutcell_t(hot, marker), text.getcmdlen(marker));
}

// Menu bar.

const menubar_t& menubar_t::sample()
{
    static const menubar_t s;
    return s;
}

rect_t menubar_t::getitemrect(eventinfo_t& ev, const pos_t& item) const
{
    const menulist_t& menu = getmenu();
    const xword_t marker = getcmdch(ev);
    xint_t x = 0;
    if (menu.hasdata())
        for (pos_t p = menu.gethead(); p.isnotnil(); menu.movenext(p, true)) {
            const menuitem_t& it = menu.getitemat(p);
            // Each item takes its text plus one blank on either side, a separator nothing. Two
            // texts of length 4 cover columns 0 to 6 and 6 to 12, end excluded. ondraw advances x
            // by the same f + 2, which keeps mouse hits on the painted items.
            const xint_t span = it.getlength() == 0 ? 0 : xint_t(it.getcmdlen(marker) + 2);
            if (p == item)
                return rect_t(x, 0, x + span, 1);
            x += span;
        }
    return rect_t(0, 0, 0, 0);
}

bool menubar_t::ondraw(eventinfo_t& ev)
{
    const xword_t w = getwidth();
    if (w == 0)
        return true;
    coutcell_t cells[7];
    getcells(ev, cells);
    const xword_t marker = getcmdch(ev);
    canvas_t row(1, w);
    row.fillall(cells[mc_normal]);
    const menulist_t& menu = getmenu();
    xword_t x = 0;
    if (menu.hasdata())
        for (pos_t p = menu.gethead(); p.isnotnil(); menu.movenext(p, true)) {
            const menuitem_t& item = menu.getitemat(p);
            if (item.getlength() == 0)
                continue;
            const xword_t f = item.getcmdlen(marker);
            // Drawing stops at the first item whose text does not fit. With x 6 and length 4, a
            // width of 11 is enough for the text, and only the trailing blank is dropped by the
            // test below; at width 10 the item is left out.
            if (x + f >= w)
                break;
            const bool current = p == getitem();
            const bool enabled = ev.display->isenabled(item.getcmd());
            const coutcell_t& cell =
                cells[enabled ? (current ? mc_current : mc_normal) : (current ? mc_currentdis : mc_disabled)];
            row.setcellat(0, 0, x, cell);
            putitem(ev, row, x + 1, item, cell, cells[current ? mc_currenthot : mc_hot]);
            if (x + f + 1 < w)
                row.setcellat(0, 0, x + f + 1, cell);
            x += f + 2;
        }
    ev.display->putcanvas(ev.pos, rect_t(0, 0, xint_t(w), 1), row);
    return true;
}

// Menu box.

menubox_t::menubox_t(const rect_t& bounds, const menulist_t& menu, xword_t hotch, const pos_t& elder)
    : menuview_t(menu.getrect(hotch, bounds), menu, elder)
{
    initbox();
}

void menubox_t::initbox()
{
    setoption(vo_shadow, true);
    setstate(vs_exposed, true);
}

const menubox_t& menubox_t::sample()
{
    static const menubox_t s;
    return s;
}

rect_t menubox_t::getitemrect(eventinfo_t&, const pos_t& item) const
{
    // Row 0 is the top frame, so the item at index n lies on row n + 1, and the two frame columns
    // on each side are excluded. In a box 20 wide the first item covers columns 2 to 18 on row 1.
    const xint_t n = xint_t(getmenu().getindexof(item)) + 1;
    return rect_t(2, n, xint_t(getwidth()) - 2, n + 1);
}

bool menubox_t::ondraw(eventinfo_t& ev)
{
    const xword_t w = getwidth();
    // Each row needs two edge cells on both sides. The width is unsigned, so the w - 2 and w - 4
    // below would wrap round in a narrower box.
    if (w < 4)
        return true;
    coutcell_t cells[7];
    getcells(ev, cells);
    string_t frame;
    // There are four groups of five characters, and the last index read is fr_divider + 4 = 19. A
    // missing or shorter text leaves the box undrawn.
    if (!ev.display->mapres(boxframe, frame) || frame.getlength() < 20)
        return true;
    canvas_t row(1, w);
    // Fills the shared row from one group: two left edge characters, one fill character repeated
    // across the middle, two right edge characters. It overwrites all columns, so nothing from the
    // previous item is left behind.
    const auto frameline = [&](xword_t k, const coutcell_t& edge, const coutcell_t& fill) {
        row.setcellat(0, 0, 0, coutcell_t(edge, frame[k]));
        row.setcellat(0, 0, 1, coutcell_t(edge, frame[k + 1]));
        for (xword_t c = 2; c < w - 2; ++c)
            row.setcellat(0, 0, c, coutcell_t(fill, frame[k + 2]));
        row.setcellat(0, 0, w - 2, coutcell_t(edge, frame[k + 3]));
        row.setcellat(0, 0, w - 1, coutcell_t(edge, frame[k + 4]));
    };
    const auto put = [&](xint_t y) { ev.display->putcanvas(ev.pos, rect_t(0, y, xint_t(w), y + 1), row); };
    frameline(fr_top, cells[mc_normal], cells[mc_normal]);
    put(0);
    const menulist_t& menu = getmenu();
    xint_t y = 1;
    // y advances for dividers too, as continue still runs the loop's step. This keeps rows in line
    // with getitemrect and leaves y on the bottom frame row after the last item, or on row 1 for
    // an empty list.
    if (menu.hasdata())
        for (pos_t p = menu.gethead(); p.isnotnil(); menu.movenext(p, true), ++y) {
            const menuitem_t& item = menu.getitemat(p);
            if (item.isdivider()) {
                frameline(fr_divider, cells[mc_normal], cells[mc_normal]);
                put(y);
                continue;
            }
            const bool current = p == getitem();
            const bool enabled = ev.display->isenabled(item.getcmd());
            const coutcell_t& cell =
                cells[enabled ? (current ? mc_current : mc_normal) : (current ? mc_currentdis : mc_disabled)];
            // The edges keep the normal colour while the fill takes the item's colour, so the
            // highlight stays inside the frame.
            frameline(fr_item, cells[mc_normal], cell);
            putitem(ev, row, 3, item, cell, cells[current ? mc_currenthot : mc_hot]);
            if (item.hassubmenu()) {
                coutcell_t arrow;
                if (ev.display->mapres(cr_submenu, arrow))
                    row.setcellat(0, 0, w - 4, coutcell_t(cell, arrow.getch()));
            } else if (item.hasaccel()) {
                const xword_t n = ev.display->getcmdlen(item.getaccel());
                // The accelerator is right-aligned and ends three columns before the edge: with w
                // 26 and n 6 it starts at column 17. The test keeps the unsigned subtraction from
                // wrapping when the box is too narrow.
                if (w >= 3 + n)
                    putitem(ev, row, w - 3 - n, item.getaccel(), cell, cells[current ? mc_currenthot : mc_hot]);
            }
            put(y);
        }
    frameline(fr_bottom, cells[mc_normal], cells[mc_normal]);
    put(y);
    return true;
}

} // namespace brm
