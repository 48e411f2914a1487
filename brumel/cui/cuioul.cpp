// cuioul: the outline's nodes and shown lines, its paths, keys and presses,
// its limits and its drawing with the line glyphs of the display.
#include "brumel/cui/cuioul.h"

#include <algorithm>

namespace brm {

namespace {

// Display resources: the line glyphs, and the first of the mark texts.
constexpr textres_t tr_lines = 14;
// Four texts for multiple selection start here, 15 to 18, and four for single selection follow, 19
// to 22; getitembox computes the number.
constexpr textres_t tr_boxes = 15;

// Indexes into the line glyphs.
enum : xword_t {
    lg_blank = 0,
    lg_vert = 1,
    lg_tee = 2,
    lg_corner = 3,
    lg_horz = 4,
    lg_closed = 5,
    lg_open = 6,
    lg_leaf = 7,
    // drawoutline refuses a glyph string shorter than this, so the indexes above stay inside it.
    lg_count = 8,
};

// The button gesture of Space.
constexpr gesture_t g_space = 1;

// Colour indexes of the palette.
enum : xword_t { oc_normal = 1, oc_focus = 2, oc_disabled = 3, oc_selected = 4 };

// Serves both as "no such line" and as a depth limit that no level reaches.
constexpr xword_t none = 0xFFFFFFFFu;

gesture_t gestureof(const eventinfo_t& ev, gestmode_t mode)
{
    return ev.display->gesture(mode, cinkey_t::of(ev.event->getdetail()));
}

} // namespace

outline_t::outline_t() = default;

outline_t::outline_t(const rect_t& bounds, xword_t style) : scroller_t(bounds, 0), m_style(style) { initoutline(); }

outline_t::outline_t(const rect_t& bounds, const tree_t& tree, xword_t style) : outline_t(bounds, style)
{
    setitems(tree);
}

void outline_t::initoutline()
{
    setgrowmode(0x4 | 0x8, true);
    setoption(vo_selectable | vo_firstclick, true);
    scroller_t::setstyle(sb_horz | sb_vert, true);
}

const outline_t& outline_t::sample()
{
    static const outline_t s;
    return s;
}

// Items.

stritem_t outline_t::fetchitem(const pos_t& node) const
{
    const tree_t& t = fetchitems();
    // The type is checked before the cast because static_cast verifies nothing at run time.
    t.chkhastype(tid_stritem);
    return static_cast<const stritem_t&>(t.getelt(node, 0));
}

stritem_t& outline_t::accessitem(const pos_t& node)
{
    tree_t& t = accessitems();
    t.chkhastype(tid_stritem);
    return t.geteltref(node, 0);
}

void outline_t::updateitems(const tree_t& tree)
{
    tree.chkhastype(tid_stritem);
    m_items = tree;
}

xword_t outline_t::measurewidth() const
{
    xword_t widest = 0, level = 0;
    // Only shown lines are measured, so opening or closing a node can change the width;
    // togglefocus recalibrates for that reason.
    stack_t walk = loopstart();
    for (pos_t n = loopnext(walk, level, none); n.isnotnil(); n = loopnext(walk, level, none)) {
        const xword_t indent = level > 0 ? 3 * level + 5 : 0;
        widest = std::max(widest, getitemtext(n).getlength() + indent);
    }
    return widest > 3 ? widest - 3 : widest;
}

bool outline_t::hasitem(const pos_t& node) const
{
    const tree_t& t = fetchitems();
    // Nil and the empty tree are ruled out before getlevel is asked, which then detects a position
    // that is not in this tree.
    return node.isnotnil() && !t.isempty() && t.getlevel(node) != tree_t::notfound;
}

void outline_t::chkhasitem(const pos_t& node) const
{
    if (!hasitem(node))
        BRM_RAISE(err::bounds);
}

void outline_t::chkisenabled(const pos_t& node) const
{
    if (!isenabled(node))
        BRM_RAISE(err::illegal);
}

void outline_t::chkisselected(const pos_t& node) const
{
    if (!isselected(node))
        BRM_RAISE(err::illegal);
}

void outline_t::chkisexpanded(const pos_t& node) const
{
    if (!isexpanded(node))
        BRM_RAISE(err::illegal);
}

// Shown lines.

stack_t outline_t::loopstart(const pos_t& node) const
{
    // The stack holds nodes still to visit with their levels. The level is taken from the tree, so
    // a walk begun at an inner node still reports depths from the root. An empty tree or a nil
    // node gives an empty stack, and loopnext then ends at once.
    stack_t s(tid_poslot, 1, 16);
    if (!isempty() && node.isnotnil())
        s.push(static_cast<rvalue_t>(poslot_t(node, fetchitems().getlevel(node))), 0);
    return s;
}

// Takes the next node in the order of the shown lines, parents before children. Closed nodes are
// returned but not entered. With maxdepth 1 a walk from the root gives the root and its children,
// no deeper. The stack keeps positions, so nodes must not be removed during a walk.
pos_t outline_t::loopnext(stack_t& stack, xword_t& level, xword_t maxdepth) const
{
    if (stack.isempty())
        return pos_t::nil();
    const poslot_t top = static_cast<const poslot_t&>(stack.inspect(0));
    stack.pop();
    const pos_t node = top.getpos();
    level = top.getslot();
    if (level < maxdepth && isexpanded(node)) {
        const tree_t& t = fetchitems();
        // Children are pushed last to first, so the first is popped next. For a root with an open
        // a, holding a1, and then b, the push order is b, a, and the lines come out as root, a,
        // a1, b.
        for (pos_t c = t.downl(node); c.isnotnil(); c = t.prev(c))
            stack.push(static_cast<rvalue_t>(poslot_t(c, level + 1)), 0);
    }
    return node;
}

pos_t outline_t::loopnext(stack_t& stack, xword_t maxdepth) const
{
    xword_t level = 0;
    return loopnext(stack, level, maxdepth);
}

xword_t outline_t::getlinecount() const
{
    xword_t n = 0;
    stack_t walk = loopstart();
    while (loopnext(walk, none).isnotnil())
        ++n;
    return n;
}

// Walks from the root for every call, so the cost grows with n. A number past the last line gives
// nil.
pos_t outline_t::getlineitem(xword_t n) const
{
    stack_t walk = loopstart();
    for (xword_t i = 0;; ++i) {
        const pos_t node = loopnext(walk, none);
        if (node.isnil() || i == n)
            return node;
    }
}

// A node below a closed ancestor is not a shown line and gives none, just as nil does.
xword_t outline_t::getitemline(const pos_t& node) const
{
    if (node.isnil())
        return none;
    stack_t walk = loopstart();
    xword_t i = 0;
    for (pos_t n = loopnext(walk, none); n.isnotnil(); n = loopnext(walk, none), ++i)
        if (n == node)
            return i;
    return none;
}

// Changes.

void outline_t::setitems(const tree_t& tree)
{
    updateitems(tree);
    // Limits need a draw event, which is not at hand here, so the flag leaves the calibration to
    // the next ondraw.
    setstyle(ol_recalc, true);
    // The old focus is a position in the replaced tree, so it must be set anew after the update.
    m_focus = getrootitem();
}

void outline_t::setfocusitem(const pos_t& node)
{
    // A nil or foreign position leaves the focus where it was.
    if (hasitem(node))
        m_focus = node;
}

void outline_t::setitemstate(const pos_t& node, xword_t bits, bool on)
{
    stritem_t& item = accessitem(node);
    item.setstate(on ? item.getstate() | bits : item.getstate() & ~bits);
}

// Lists the node and everything below it, closed or not, unlike loopnext. The vector is result and
// queue at once: nodes come level by level, so a with children b and c and b's child d gives a, b,
// c, d.
std::vector<pos_t> outline_t::subtree(const pos_t& node) const
{
    std::vector<pos_t> order;
    const tree_t& t = fetchitems();
    if (node.isnil() || t.isempty())
        return order;
    order.push_back(node);
    // Walks by index because push_back may move the elements and would invalidate iterators.
    for (size_t i = 0; i < order.size(); ++i)
        for (pos_t c = t.down(order[i]); c.isnotnil(); c = t.next(c))
            order.push_back(c);
    return order;
}

void outline_t::selectitem(const pos_t& node, bool on)
{
    if (!hassel())
        return;
    setitemstate(node, on_selected, on);
    // Only selecting in single mode has to clear the others; it does so over the whole tree, so a
    // selection hidden under a closed node goes too.
    if (!on || hasstyle(ol_multi))
        return;
    for (const pos_t& other : subtree(getrootitem()))
        if (other != node)
            setitemstate(other, on_selected, false);
}

void outline_t::enabletree(const pos_t& node, bool on)
{
    for (const pos_t& n : subtree(node))
        enableitem(n, on);
}

// In single selection each step clears the others, so selecting a tree leaves just the last node
// of subtree's order selected.
void outline_t::selecttree(const pos_t& node, bool on)
{
    for (const pos_t& n : subtree(node))
        selectitem(n, on);
}

void outline_t::expandtree(const pos_t& node, bool on)
{
    for (const pos_t& n : subtree(node))
        expanditem(n, on);
}

void outline_t::enableall(bool on) { enabletree(getrootitem(), on); }

void outline_t::selectall(bool on) { selecttree(getrootitem(), on); }

void outline_t::expandall(bool on) { expandtree(getrootitem(), on); }

// Paths.

pos_t outline_t::createpath(const path_t& path)
{
    path_t rel(path);
    rel.relativize();
    stack_t parts = rel.reduce(false);
    // A path without parts gives nil, not the root.
    if (parts.isempty())
        return pos_t::nil();
    pos_t node = getrootitem();
    // Each pass goes one level down: it looks for the part among the children and makes the
    // missing one. For "a/b" with only a present, a is found and b is added below it. Once a part
    // is new, all later ones are new as well.
    while (node.isnotnil() && !parts.isempty()) {
        const string_t part = static_cast<const string_t&>(parts.inspect(0));
        parts.pop();
        const pos_t parent = node;
        pos_t last = pos_t::nil();
        node = pos_t::nil();
        for (pos_t c = fetchitems().down(parent); c.isnotnil(); c = fetchitems().next(c)) {
            if (getitemtext(c).comparewith(part).eq()) {
                node = c;
                break;
            }
            // Remembers the last sibling seen, so that a new item is added after it at the end.
            last = c;
        }
        if (node.isnil()) {
            tree_t& t = accessitems();
            node = last.isnil() ? t.adddown(parent) : t.addnext(last);
            // The whole item is reset to the sample before it gets its text, so its state and data
            // are defined.
            accessitem(node) = stritem_t::sample();
            setitemtext(node, part);
        }
    }
    return node;
}

pos_t outline_t::findpathitem(const path_t& path) const
{
    path_t rel(path);
    rel.relativize();
    stack_t parts = rel.reduce(false);
    if (parts.isempty())
        return pos_t::nil();
    pos_t node = getrootitem();
    // Same descent as createpath, but it adds nothing: the first part without a match sets node to
    // nil and ends the loop.
    while (node.isnotnil() && !parts.isempty()) {
        const string_t part = static_cast<const string_t&>(parts.inspect(0));
        parts.pop();
        pos_t c = fetchitems().down(node);
        while (c.isnotnil() && !getitemtext(c).comparewith(part).eq())
            c = fetchitems().next(c);
        node = c;
    }
    return node;
}

path_t outline_t::finditempath(const pos_t& node) const
{
    const string_t& sep = path_t::getstdsep();
    string_t text;
    const tree_t& t = fetchitems();
    // Climbs to the root and puts each text in front, so a node b under a gives "b/" and then
    // "a/b/" if "/" is the separator. The root's own text is left out, and the root itself gives
    // an empty path.
    for (pos_t n = node; n.isnotnil() && !t.isroot(n); n = t.up(n))
        text = getitemtext(n) + sep + text;
    return path_t(string_t(), text, sep, path_t::getstddot(), path_t::getstdcut());
}

// Marks.

xword_t outline_t::getboxstate(const pos_t& node) const
{
    const bool enabled = isenabled(node), selected = isselected(node);
    if (selected)
        return enabled ? 1 : 2;
    return enabled ? 4 : 3;
}

string_t outline_t::getitembox(eventinfo_t& ev, const pos_t& node) const
{
    if (!hasboxes())
        return string_t();
    static const xword_t offset[] = {0, 0, 1, 3, 2};
    // States count from 1, so offset[0] is never used. An enabled, unselected node has state 4 and
    // offset 2: text 17 in multiple selection, 21 in single.
    const textres_t res = tr_boxes + offset[getboxstate(node)] + (hasstyle(ol_multi) ? 0 : 4);
    string_t box;
    if (!ev.display->mapres(res, box))
        return string_t();
    return box;
}

xword_t outline_t::getboxsize(eventinfo_t& ev) const
{
    if (!hasboxes())
        return 1;
    // The marks may differ in length, so the widest among the shown lines counts, and at least 1.
    xword_t widest = 1;
    stack_t walk = loopstart();
    for (pos_t n = loopnext(walk, none); n.isnotnil(); n = loopnext(walk, none))
        widest = std::max(widest, getitembox(ev, n).getlength());
    return widest;
}

pos_t outline_t::getitemat(eventinfo_t&, const point_t& p) const
{
    if (!haspoint(p))
        return pos_t::nil();
    return getlineitem(getdy() + xword_t(p.gety()));
}

// Selection and focus.

void outline_t::pick(eventinfo_t& ev)
{
    const xword_t line = getitemline(m_focus), top = getdy(), h = getheight();
    if (line < top)
        yscroll(ev, line);
    else if (ucard_t(line) >= ucard_t(top) + h)
        yscroll(ev, line + 1 - h);
    sendnfy(ev, nfy_picked, static_cast<rvalue_t>(m_focus), es_owner);
}

void outline_t::press(eventinfo_t& ev)
{
    // Without a selection style a press is no more than a pick, and the owner gets nfy_picked
    // instead of nfy_pressed.
    if (!hassel()) {
        pick(ev);
        return;
    }
    // Multiple selection toggles the node; in single selection a second press leaves it selected.
    selectitem(m_focus, hasstyle(ol_multi) ? !isselected(m_focus) : true);
    sendnfy(ev, nfy_pressed, static_cast<rvalue_t>(m_focus), es_owner);
}

void outline_t::togglefocus(eventinfo_t& ev, bool on)
{
    // uiexpand is virtual: a directory box reads missing folders there, so the line count is only
    // right for calibrate afterwards.
    uiexpand(m_focus, on);
    calibrate(ev);
}

bool outline_t::onkeydown(eventinfo_t& ev)
{
    const xword_t n = getlinecount();
    // Leaving on an empty outline also protects the n - 1 below from wrapping around.
    if (!isfocused() || n == 0)
        return false;
    const xword_t l = getitemline(m_focus), h = getheight();
    xword_t line = l;
    switch (gestureof(ev, gm_navigate)) {
    case g_left:
        // Left on a closed node and right on an open one are not taken, so the key stays free for
        // others.
        if (!focusenabled() || !isexpanded(m_focus))
            return false;
        // Opening or closing changes only the lines below the focus, so the line number taken
        // before still names the same node.
        togglefocus(ev, false);
        break;
    case g_right:
        if (!focusenabled() || isexpanded(m_focus))
            return false;
        togglefocus(ev, true);
        break;
    case g_up: line = l == 0 ? n - 1 : l - 1; break;
    case g_down: line = l + 1 == n ? 0 : l + 1; break;
    case g_home: line = 0; break;
    case g_end: line = n - 1; break;
    case g_pgup: line = l - std::min(l, h); break;
    case g_pgdn: line = std::min(n - 1, l + h); break;
    default:
        if (!focusenabled() || gestureof(ev, gm_button) != g_space)
            return false;
        press(ev);
        drawview(ev);
        return true;
    }
    setfocusitem(getlineitem(line));
    pick(ev);
    drawview(ev);
    return true;
}

bool outline_t::onmousedown(eventinfo_t& ev)
{
    const pos_t node = getitemat(ev, getmousepos(ev, true, true));
    if (node.isnil())
        return false;
    // A disabled node still takes the focus, but it is only picked, so its selection does not
    // change.
    m_focus = node;
    if (isenabled(node))
        press(ev);
    else
        pick(ev);
    drawview(ev);
    return true;
}

bool outline_t::onmousedblclk(eventinfo_t& ev)
{
    if (!hasitem(m_focus))
        return false;
    // Acts on the focus node, which onmousedown sets at a press. A disabled node stays as it is,
    // yet the event counts as handled.
    if (isenabled(m_focus))
        togglefocus(ev, !isexpanded(m_focus));
    drawview(ev);
    return true;
}

bool outline_t::onnotifyex(eventinfo_t& ev)
{
    if (ev.event->getdetail().words[0] == nfy_scrolled)
        return onscrolled(ev);
    return scroller_t::onnotifyex(ev);
}

bool outline_t::onscrolled(eventinfo_t& ev)
{
    if (!scroller_t::onscrolled(ev))
        return false;
    drawview(ev);
    return true;
}

// Limits and drawing.

palette_t outline_t::getpalette(const paltheme_t&) const
{
    static const char entries[] = {0, 22, 23, 24, 25};
    return bytepalette(entries, sizeof entries);
}

bool outline_t::recalclimit(eventinfo_t& ev, rsize_t& limit)
{
    const xword_t w = getboxsize(ev) + measurewidth(), h = getlinecount();
    // The limits are the last column and line, not counts: 7 lines give 6. Zero is kept at zero,
    // as subtracting would wrap around.
    limit = rsize_t(w > 0 ? w - 1 : 0, h > 0 ? h - 1 : 0);
    return true;
}

bool outline_t::ondraw(eventinfo_t& ev)
{
    if (hasstyle(ol_recalc)) {
        // The flag is cleared first, so a draw that comes out of calibrate would not start another
        // one.
        setstyle(ol_recalc, false);
        calibrate(ev);
    }
    drawoutline(ev);
    return true;
}

void outline_t::drawoutline(eventinfo_t& ev)
{
    string_t glyphs;
    if (isempty() || !ev.display->mapres(tr_lines, glyphs) || glyphs.getlength() < lg_count)
        return;
    const xword_t w = getwidth(), h = getheight(), dx = getdx(), dy = getdy();
    if (w == 0)
        return;
    display_t& d = *ev.display;
    // The first cell is a filler, so the colour indexes, which start at 1, can be used directly.
    const coutcell_t cells[] = {coutcell_t(), d.getcell(ev.pos, oc_normal, ' '), d.getcell(ev.pos, oc_focus, ' '),
                                d.getcell(ev.pos, oc_disabled, ' '), d.getcell(ev.pos, oc_selected, ' ')};
    const tree_t& t = fetchitems();
    auto glyph = [&](xword_t i) { return string_t(glyphs, i, 1); };
    // Bit k: the line of level k still has siblings to come.
    std::vector<bool> open(size_t(t.getdepth()) + 2, false);
    canvas_t row(1, w);
    stack_t walk = loopstart();
    // Lines above the view are walked too, although not drawn: the walk must reach the first
    // visible one, and the open levels depend on the ancestors passed on the way.
    for (ucard_t i = 0; i < ucard_t(dy) + h; ++i) {
        xword_t level = 0;
        const pos_t node = loopnext(walk, level, none);
        const rect_t at(0, xint_t(i - dy), xint_t(w), xint_t(i - dy + 1));
        // Past the last shown line the loop goes on and paints the remaining rows blank, which
        // wipes lines left by a closed node.
        if (node.isnil()) {
            if (i >= dy) {
                row.fillall(cells[oc_disabled]);
                d.putcanvas(ev.pos, at, row);
            }
            continue;
        }
        const bool last = t.isroot(node) || t.next(node).isnil();
        // Must be set before the skip below, since a visible child reads the entry of a parent
        // scrolled out at the top.
        open[level] = !last;
        if (i < dy)
            continue;
        const bool enabled = isenabled(node);
        // Focus wins over disabled, and disabled over selected, so a selected but disabled node
        // shows its selection only by its mark.
        const xword_t c = isfocused() && node == m_focus ? oc_focus
                          : !enabled                     ? oc_disabled
                          : isselected(node)             ? oc_selected
                                                         : oc_normal;
        string_t line;
        // Levels between the root and the node take three cells each, then the node's own branch
        // takes five. At level 3 that is 2 * 3 + 5 = 11 cells before the text.
        for (xword_t k = 1; k < level; ++k)
            line = line + glyph(open[k] ? lg_vert : lg_blank) + glyph(lg_blank) + glyph(lg_blank);
        if (level > 0)
            line = line + glyph(last ? lg_corner : lg_tee) + glyph(lg_horz) + glyph(lg_blank) +
                   glyph(isleaf(node) ? lg_leaf : isexpanded(node) ? lg_open : lg_closed) + glyph(lg_blank);
        const string_t box = getitembox(ev, node), text = getitemtext(node);
        line = hasstyle(ol_boxfirst) ? line + box + text : line + text + box;
        row.fillall(cells[c]);
        // Cuts out the visible part: offset 4, width 10 and a line of 20 give cells 4 to 13. A
        // line that ends left of the offset leaves the row blank in its colour.
        if (dx < line.getlength())
            row.puttextcol(0, cells[c], string_t(line, dx, std::min(w, line.getlength() - dx)));
        d.putcanvas(ev.pos, at, row);
    }
}

} // namespace brm
