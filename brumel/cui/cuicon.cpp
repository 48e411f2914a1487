// cuicon: commands, and the display's tree, focus, modal loops, routing,
// geometry, caret, drawing, resources, gestures and colours.
#include "brumel/cui/cuicon.h"

#include "brumel/containers/adtstk.h"
#include "brumel/platform/oscon.h"

#include <algorithm>
#include <vector>

namespace brm {

// cmdset_t

cmdset_t::cmdset_t(xword_t low, xword_t high, bool filled) : bitset_t(std::min(low, high), std::max(low, high), filled)
{
}

const cmdset_t& cmdset_t::sample()
{
    static const cmdset_t s;
    return s;
}

// Takes the two ends in either order and clips them to the set's own span, so commands outside it
// are ignored. In a set spanning 10 to 20, setrange(25, 15, true) gives lo = 15 and hi = 20;
// setrange(30, 25, true) gives lo = 25 and hi = 20, and nothing changes.
void cmdset_t::setrange(xword_t low, xword_t high, bool on)
{
    const xword_t lo = std::max(std::min(low, high), getminval());
    const xword_t hi = std::min(std::max(low, high), getmaxval());
    if (lo > hi)
        return;
    if (on)
        include(lo, hi);
    else
        exclude(lo, hi);
}

// Works on a copy of a, so neither operand changes; operator| does the same.
cmdset_t operator&(const cmdset_t& a, const cmdset_t& b)
{
    cmdset_t r(a);
    r &= b;
    return r;
}

cmdset_t operator|(const cmdset_t& a, const cmdset_t& b)
{
    cmdset_t r(a);
    r |= b;
    return r;
}

// cmdtext_t

cmdtext_t::cmdtext_t(ucard_t keysym, xword_t cmd) : m_cmd(cmd) { setkeysym(keysym); }

cmdtext_t::cmdtext_t(const string_t& text, ucard_t keysym, xword_t cmd) : string_t(text), m_cmd(cmd)
{
    setkeysym(keysym);
}

const cmdtext_t& cmdtext_t::sample()
{
    static const cmdtext_t s;
    return s;
}

// The low 32 bits become the key code and the high 32 bits the modifiers, the packing that sym()
// below builds. Starting from a new cinkey_t leaves nothing of the former key behind.
void cmdtext_t::setkeysym(ucard_t sym)
{
    m_key = cinkey_t();
    m_key.keycode = xword_t(sym);
    m_key.modifiers = xword_t(sym >> 32);
    m_key.keyflags = kf_code;
}

// Counts the characters that differ from marker, which is the text's length once the markers are
// taken out: "~Y~es" with '~' gives 3.
xword_t cmdtext_t::getcmdlen(xword_t marker) const
{
    xword_t n = 0;
    for (xword_t i = 0; i < getlength(); ++i)
        n += (*this)[i] != marker;
    return n;
}

// Orders by command number first, then by key, and by text only when both are equal. Two items
// with the same text but different commands are therefore unequal.
bias_t cmdtext_t::comparewith(const cmdtext_t& o) const
{
    if (m_cmd != o.m_cmd)
        return bias_t(m_cmd < o.m_cmd ? cmp_lt : cmp_gt);
    if (m_key.native != o.m_key.native)
        return bias_t(m_key.native < o.m_key.native ? cmp_lt : cmp_gt);
    return string_t::comparewith(o);
}

const cmditem_t& cmditem_t::sample()
{
    static const cmditem_t s;
    return s;
}

// display_t: tree

const display_t& display_t::sample()
{
    static const display_t s;
    return s;
}

// Gives null for a nil position, a position without an item and an item holding a nil handle, so
// callers have one test for "no view here". The pointer is borrowed from the tree and holds no
// reference: look it up again after anything that may remove the view.
view_t* display_t::findobj(const pos_t& pos) const
{
    if (pos.isnil() || !hasitem(pos))
        return nullptr;
    const rvalue_t item = getitem(pos);
    // The cast below trusts the item's type, so it is checked first; insert puts items in as
    // tid_view_p.
    item.chkhastype(tid_view_p);
    const view_p& h = *static_cast<const view_p*>(item.getdata());
    // The handles of the tree hold aliased blocks: a view is changed in place.
    return h.isnil() ? nullptr : const_cast<view_t*>(&h.getobj());
}

// The raising form of findobj: err::nodata instead of null. Use findobj where an absent view is an
// ordinary case.
view_t& display_t::viewat(const pos_t& pos) const
{
    view_t* v = findobj(pos);
    if (!v)
        BRM_RAISE(err::nodata);
    return *v;
}

// Returns a handle of its own rather than a pointer, so the caller can keep the view beyond its
// removal from the tree, as showmodal does. Without a view the result is an empty handle when
// nilok, otherwise err::nodata.
view_p display_t::getview(const pos_t& pos, bool nilok) const
{
    if (!findobj(pos)) {
        if (!nilok)
            BRM_RAISE(err::nodata);
        return view_p();
    }
    return *static_cast<const view_p*>(getitem(pos).getdata());
}

// The root's parent position is nil, so for the root nilok decides between an empty handle and the
// raise.
view_p display_t::getparentof(const pos_t& pos, bool nilok) const { return getview(parentof(pos), nilok); }

// The common way into the tree: how picks the place, and at is read to suit it, as the parent (0,
// 1), a sibling (2, 3), the child (4) or not at all (5). A nil view gives a nil position and
// leaves the tree alone.
pos_t display_t::insert(const view_p& view, const pos_t& at, int how)
{
    if (view.isnil())
        return pos_t();
    const view_p held(*view, true);
    // item refers to held by address, so held has to outlive the add call below.
    const rvalue_t item(&held, tid_view_p);
    pos_t pos;
    switch (how) {
    case 0: pos = console_t::addtopmost(item, at); break;
    case 1: pos = console_t::addbotmost(item, at); break;
    case 2: pos = console_t::addnextsib(item, at); break;
    case 3: pos = console_t::addprevsib(item, at); break;
    case 4: pos = console_t::addasparent(item, at); break;
    default: pos = console_t::addasroot(item); break;
    }
    return added(held, pos);
}

// Finishes an insertion: the bounds are fitted first, so the view hears nfy_inserted with its
// bounds settled. When that send comes back false the view is hidden and taken out again, and the
// caller gets nil. No drawing is asked for here; show, showroot and showmodal do that.
pos_t display_t::added(const view_p& view, pos_t pos)
{
    if (pos.isnil())
        return pos;
    rect_t r = view->getbounds();
    alignbounds(pos, r);
    if (!sendnfy(pos, rvalue_t(xword_t(0)), nfy_inserted)) {
        hide(pos);
        console_t::remove(pos);
        return pos_t();
    }
    return pos;
}

pos_t display_t::addtopmost(const view_p& view, const pos_t& parent) { return insert(view, parent, 0); }
pos_t display_t::addbotmost(const view_p& view, const pos_t& parent) { return insert(view, parent, 1); }
pos_t display_t::addnextsib(const view_p& view, const pos_t& sibling) { return insert(view, sibling, 2); }
pos_t display_t::addprevsib(const view_p& view, const pos_t& sibling) { return insert(view, sibling, 3); }
pos_t display_t::addasparent(const view_p& view, const pos_t& child) { return insert(view, child, 4); }

// Works on an empty display only; with items present it returns nil instead of putting a new root
// above them.
pos_t display_t::addasroot(const view_p& view)
{
    if (hasitems())
        return pos_t();
    return insert(view, pos_t(), 5);
}

// Removes the subtree at pos. Each view is asked through detach, and one that refuses stays while
// the walk goes on with the others. If pos itself is still there at the end, it is shown again to
// undo the early hide.
void display_t::remove(const pos_t& pos)
{
    if (!hasitem(pos))
        return;
    // The positions are collected before anything is detached, since removing items would disturb
    // a walk in progress. The hasitem test in the loop below passes over those that went in the
    // meantime.
    std::vector<pos_t> order;
    stack_t walk = gettree().dfstart(pos);
    for (pos_t p = gettree().dfnext(walk, 0xFFFFFFFF); p.isnotnil(); p = gettree().dfnext(walk, 0xFFFFFFFF))
        order.push_back(p);
    // The subtree leaves the screen at once, while it is whole; its views
    // then go without drawing, as nothing of them is exposed any more.
    const bool shown = viewat(pos).isvisible() && !isroot(pos);
    if (shown)
        hide(pos);
    for (const pos_t& p : order)
        if (hasitem(p))
            detach(p);
    if (shown && hasitem(pos))
        show(pos);
}

void display_t::removeall()
{
    if (hasitems())
        remove(getroot());
}

// Takes one view out, in a fixed order. The notification comes first, and a false leaves
// everything as it was. Then the view is hidden, the display's references to it are cleared, and
// its data is purged while the position still stands for it. Returns whether the view was removed.
bool display_t::detach(const pos_t& pos)
{
    if (!sendnfy(pos, rvalue_t(xword_t(0)), nfy_removing))
        return false;
    hide(pos);
    if (m_active == pos)
        m_active.nilify();
    if (m_focus == pos)
        m_focus.nilify();
    if (m_modal == pos)
        m_modal.nilify();
    // hide has already tried to select another child. The selection still names pos when no
    // sibling qualified, and then it is cleared here so that the parent does not keep a dead
    // position.
    const pos_t parent = parentof(pos);
    if (parent.isnotnil() && getselchild(parent) == pos)
        storeselchild(parent, pos_t());
    // Per-view data is keyed by position, not by view, so entries left here would outlive the
    // view.
    purgedata(pos);
    pos_t p = pos;
    console_t::remove(p);
    return true;
}

// Runs a whole session: the view becomes the root, is made modal and drawn, its domodal runs to
// the end, and it is removed again. Returns domodal's result, or 32 when the display already has
// items, the view is nil or the insertion was refused.
xword_t display_t::showroot(const view_p& view)
{
    if (hasitems() || view.isnil())
        return 32;
    const pos_t root = addasroot(view);
    if (root.isnil())
        return 32;
    setmodal(root);
    drawshow(root, pos_t());
    const xword_t result = viewat(root).domodal(*this, root);
    remove(root);
    return result;
}

// Searches.

void display_t::children(const pos_t& parent, std::vector<pos_t>& out) const
{
    // Front to back: topmostof gives the frontmost child and prevsibof steps one further back.
    // Callers use the list where handlers may change the tree during the walk.
    for (pos_t p = topmostof(parent); p.isnotnil(); p = prevsibof(p))
        out.push_back(p);
}

// A name, when given, decides alone and type is ignored. Otherwise the view's type has to equal
// type or, unless exact, derive from it.
bool display_t::matches(const pos_t& p, const string_t* name, typeid_t type, bool exact) const
{
    const view_t& v = viewat(p);
    if (name)
        return v.getname().comparewith(*name).eq();
    const typeid_t t = v.getvt();
    return t == type || (!exact && curator_t::lookup(type).isbaseof(t));
}

// Gathers the candidates of the chosen family in search order, then returns the first that
// matches, or nil. A family outside fam_child..fam_offspring raises err::failed even on an empty
// display. Asking for the parent of the root raises err::nodata rather than giving nil.
pos_t display_t::findin(const pos_t& from, const string_t* name, typeid_t type, bool exact, xword_t family) const
{
    if (family < fam_child || family > fam_offspring)
        BRM_RAISE(err::failed);
    if (!hasitems())
        return pos_t();
    std::vector<pos_t> order;
    switch (family) {
    case fam_child: children(from, order); break;
    case fam_parent:
        if (isroot(from))
            BRM_RAISE(err::nodata);
        order.push_back(parentof(from));
        break;
    case fam_sibling:
        // The list runs over the whole sibling row, from itself included. When topsibof finds
        // nothing, from is the single candidate.
        for (pos_t p = topsibof(from); p.isnotnil(); p = prevsibof(p))
            order.push_back(p);
        if (order.empty())
            order.push_back(from);
        break;
    case fam_ancestor:
        // Nearest ancestor first, ending with the root.
        for (pos_t p = parentof(from); p.isnotnil(); p = parentof(p))
            order.push_back(p);
        break;
    default: {
        // The same depth-first walk that remove uses, so from is itself a candidate.
        stack_t walk = gettree().dfstart(from);
        for (pos_t p = gettree().dfnext(walk, 0xFFFFFFFF); p.isnotnil(); p = gettree().dfnext(walk, 0xFFFFFFFF))
            order.push_back(p);
    }
    }
    for (const pos_t& p : order)
        if (matches(p, name, type, exact))
            return p;
    return pos_t();
}

pos_t display_t::findview(const string_t& name) const
{
    return hasitems() ? findin(getroot(), &name, tid_none, true, fam_offspring) : pos_t();
}

pos_t display_t::findview(typeid_t type, bool exact) const
{
    return hasitems() ? findin(getroot(), nullptr, type, exact, fam_offspring) : pos_t();
}

pos_t display_t::findview(const pos_t& from, const string_t& name, xword_t family) const
{
    return findin(from, &name, tid_none, true, family);
}

pos_t display_t::findview(const pos_t& from, typeid_t type, bool exact, xword_t family) const
{
    return findin(from, nullptr, type, exact, family);
}

// point is in the display's coordinates; isitempoint converts it for each child. Only direct
// children of parent are tried, frontmost first, without going deeper.
pos_t display_t::firsthit(const pos_t& parent, const point_t& point) const
{
    for (pos_t p = topmostof(parent); p.isnotnil(); p = prevsibof(p))
        if (isitempoint(p, point, true))
            return p;
    return pos_t();
}

pos_t display_t::firstnamed(const pos_t& parent, const string_t& name) const
{
    for (pos_t p = topmostof(parent); p.isnotnil(); p = prevsibof(p))
        if (matches(p, &name, tid_none, true))
            return p;
    return pos_t();
}

pos_t display_t::firsttyped(const pos_t& parent, typeid_t type, bool exact) const
{
    for (pos_t p = topmostof(parent); p.isnotnil(); p = prevsibof(p))
        if (matches(p, nullptr, type, exact))
            return p;
    return pos_t();
}

pos_t display_t::firstmatch(const pos_t& parent, xword_t statebits, xword_t optionbits) const
{
    for (pos_t p = topmostof(parent); p.isnotnil(); p = prevsibof(p)) {
        const view_t& v = viewat(p);
        if (v.getallstate(statebits) && v.getalloption(optionbits))
            return p;
    }
    return pos_t();
}

// Finds the root's child under the point, or the root itself when no child has it; nil only on an
// empty display.
pos_t display_t::getviewatpoint(const point_t& point) const
{
    if (!hasitems())
        return pos_t();
    const pos_t p = firsthit(getroot(), point);
    return p.isnil() ? getroot() : p;
}

// Focus and selection.

pos_t display_t::getselchild(const pos_t& parent) const
{
    // p stays nil when nothing is stored for the parent, so nil means "no selected child".
    pos_t p;
    peekdata(parent, key_selchild, lvalue_t(p));
    return p;
}

// Restacks pos directly in front of other and redraws. The view behind pos is noted before the
// move, as prevsibof would answer differently afterwards; it bounds the redrawing on both sides of
// the move.
void display_t::bringbefore(const pos_t& pos, const pos_t& other)
{
    const pos_t behind = prevsibof(pos);
    view_t& v = viewat(pos);
    const bool visible = v.isvisible();
    // Switched on the view directly, without a command, so its handler does not take this for a
    // real hide. While the bit is off, the exposure tests and walklevel treat pos as absent, and
    // what it covered can be drawn.
    v.setstate(vs_visible, false);
    drawhide(other, behind);
    makenext(pos, other);
    v.setstate(vs_visible, visible);
    drawshow(pos, behind);
}

// A view without vo_selectable is left alone. One with vo_tofront is first raised above its
// siblings, and then selection and focus follow in selectfocus.
void display_t::select(const pos_t& pos)
{
    const view_t& v = viewat(pos);
    if (!v.getoption(vo_selectable))
        return;
    if (v.getoption(vo_tofront) && !istopmost(pos))
        bringbefore(pos, topsibof(pos));
    selectfocus(pos);
}

// As select, but raises pos just in front of other instead of to the top, and skips the restacking
// when it already stands there.
void display_t::selecttop(const pos_t& pos, const pos_t& other)
{
    if (!viewat(pos).getoption(vo_selectable))
        return;
    if (pos != other && nextsibof(other) != pos)
        bringbefore(pos, other);
    selectfocus(pos);
}

// Activates the ancestor directly below the root, which is pos itself when its parent is the root,
// then makes pos its parent's selected child. The focus moves only if that selection changed. The
// root returns at once, as the climb needs a parent.
void display_t::selectfocus(const pos_t& pos)
{
    if (isroot(pos))
        return;
    pos_t top = pos;
    while (!isroot(parentof(top)))
        top = parentof(top);
    setactive(top);
    const pos_t parent = parentof(pos);
    if (getselchild(parent) != pos) {
        storeselchild(parent, pos);
        setfocus(pos);
    }
}

// m_active is changed before the two commands go out, so a handler that asks sees the new view. A
// nil old position needs no test: sendwhat drops sends to a position without a view.
void display_t::setactive(const pos_t& pos)
{
    if (pos == m_active)
        return;
    const pos_t old = m_active;
    m_active = pos;
    setviewstate(old, vs_active, false);
    setviewstate(pos, vs_active, true);
}

// Both state bits are switched before the two notifications. Each notification carries the other
// view's position: the loser learns who got the focus and the winner who had it, nil if nobody.
void display_t::setfocus(const pos_t& pos)
{
    if (pos == m_focus)
        return;
    const pos_t old = m_focus;
    m_focus = pos;
    setviewstate(old, vs_focused, false);
    setviewstate(pos, vs_focused, true);
    sendnfy(old, rvalue_t(pos), nfy_focuslost);
    sendnfy(pos, rvalue_t(old), nfy_focusgot);
}

// The selected child is kept in the parent's per-view data under key_selchild, and vs_selected
// moves along with it. Storing nil clears the selection.
void display_t::storeselchild(const pos_t& parent, const pos_t& child)
{
    const pos_t old = getselchild(parent);
    if (old == child)
        return;
    pokedata(parent, key_selchild, rvalue_t(child), true);
    setviewstate(old, vs_selected, false);
    setviewstate(child, vs_selected, true);
}

// df_modal follows whether there is a modal view. The flag keeps endloop from ending the loop, so
// it has to be set before a view's domodal starts, as showroot and showmodal do.
void display_t::setmodal(const pos_t& pos)
{
    if (pos == m_modal)
        return;
    if (pos.isnotnil())
        m_flags |= df_modal;
    else
        m_flags &= ~df_modal;
    const pos_t old = m_modal;
    m_modal = pos;
    setviewstate(old, vs_modal, false);
    setviewstate(pos, vs_modal, true);
}

// Selects the stored child again; a nil position or a view that has gone is passed over.
void display_t::selchild(const pos_t& parent)
{
    const pos_t p = getselchild(parent);
    if (hasitem(p))
        select(p);
}

// The test for moving the selection by itself: there is a view, and it is visible, enabled and
// selectable.
bool display_t::qualifies(const pos_t& pos) const
{
    const view_t* v = findobj(pos);
    return v && v->isvisible() && !v->isdisabled() && v->getoption(vo_selectable);
}

void display_t::seltopchild(const pos_t& parent)
{
    for (pos_t p = topmostof(parent); p.isnotnil(); p = prevsibof(p))
        if (qualifies(p)) {
            select(p);
            return;
        }
}

// Walks round the sibling ring from the selected child to the next that qualifies. With A, B, C
// from back to front and B selected, forward tries C, runs off the front, wraps to A and stops on
// reaching B. Without a selected child nothing happens.
void display_t::selstep(const pos_t& parent, bool forward)
{
    const pos_t start = getselchild(parent);
    if (!hasitem(start))
        return;
    pos_t p = start;
    for (;;) {
        p = forward ? nextsibof(p) : prevsibof(p);
        if (p.isnil())
            p = forward ? botsibof(start) : topsibof(start);
        if (p == start)
            return;
        if (qualifies(p)) {
            select(p);
            return;
        }
    }
}

void display_t::selnextchild(const pos_t& parent) { selstep(parent, true); }

void display_t::selprevchild(const pos_t& parent) { selstep(parent, false); }

// Sends the view a command instead of changing it here, so the view's own handling applies the
// change. The value packs on into the high 32 bits and the state bits into the low ones: bits 0x10
// switched on travel as 0x0000000100000010. setviewoption packs its value alike.
bool display_t::setviewstate(const pos_t& pos, xword_t bits, bool on)
{
    return sendcmd(pos, rvalue_t((ucard_t(on ? 1 : 0) << 32) | bits), cmd_setstate);
}

bool display_t::setviewoption(const pos_t& pos, xword_t bits, bool on)
{
    return sendcmd(pos, rvalue_t((ucard_t(on ? 1 : 0) << 32) | bits), cmd_setoption);
}

bool display_t::setviewbounds(const pos_t& pos, const rect_t& r) { return sendcmd(pos, rvalue_t(r), cmd_setbounds); }

// Commands.

void display_t::setcmdset(const cmdset_t& set)
{
    // The flag does not notify by itself: idleloop reads it and tells the root once, however many
    // changes came before.
    if (!(set.hasrange(m_cmds) && set == m_cmds))
        m_flags |= df_cmdschanged;
    m_cmds = set;
}

// A command outside the set's span is ignored, and one already enabled does not raise the changed
// flag, so repeated calls cause no extra notification.
void display_t::enablecmd(xword_t cmd)
{
    if (m_cmds.ishosting(cmd) && !m_cmds.hascmd(cmd)) {
        m_cmds.enablecmd(cmd);
        m_flags |= df_cmdschanged;
    }
}

void display_t::disablecmd(xword_t cmd)
{
    if (m_cmds.hascmd(cmd)) {
        m_cmds.disablecmd(cmd);
        m_flags |= df_cmdschanged;
    }
}

void display_t::enablecmds(const cmdset_t& set)
{
    if (!set.issubseq(m_cmds)) {
        m_flags |= df_cmdschanged;
        m_cmds.enablecmds(set);
    }
}

void display_t::disablecmds(const cmdset_t& set)
{
    if (set.isjoint(m_cmds)) {
        m_flags |= df_cmdschanged;
        m_cmds.disablecmds(set);
    }
}

// The length the text has on screen, markers left out: "~O~K" gives 2 when '~' is the marker.
// Without a marker resource 0 is passed as the marker.
xword_t display_t::getcmdlen(const cmdtext_t& text)
{
    coutcell_t marker;
    return text.getcmdlen(mapres(cr_marker, marker) ? marker.getch() : 0);
}

// Loop and modal state.

bool display_t::startloop(xword_t&)
{
    // Keeps endloop answering false until quit or endmodal clears the bit.
    m_flags |= df_looping;
    return true;
}

bool display_t::idleloop()
{
    if (hasitems()) {
        if (m_flags & df_cmdschanged) {
            // Cleared before the notification goes out, so a command changed by the root's handler
            // raises it again for the next pass instead of being lost.
            m_flags &= ~df_cmdschanged;
            sendnfy(getroot(), rvalue_t(xword_t(0)), nfy_cmdschanged);
        }
        sendcmd(getroot(), rvalue_t(xword_t(0)), cmd_idle);
    }
    // Sleeps on the console's input, so that no loop spins while idle.
    os_waitkbd(idlems);
    return true;
}

// The result is written on every call, also when the loop goes on. The loop ends on df_quitting,
// or once both df_modal and df_looping are off.
bool display_t::endloop(xword_t& result)
{
    result = m_result;
    return (m_flags & df_quitting) || !(m_flags & (df_modal | df_looping));
}

// df_quitting stays set through setmodalstate, which restores only the modal and looping bits. The
// loops around a nested modal view therefore end as well.
void display_t::quit()
{
    m_flags |= df_quitting;
    m_flags &= ~(df_modal | df_looping);
}

// Ends the current loop only: showmodal puts the outer loop's bits back afterwards, and the outer
// loop goes on.
void display_t::endmodal(xword_t result)
{
    m_result = result;
    m_flags &= ~(df_modal | df_looping);
}

// Runs the loop again for as long as the modal view refuses the result it ended with.
xword_t display_t::domodal()
{
    for (;;) {
        const xword_t result = loop();
        if (canendmodal(result))
            return result;
    }
}

// answer goes out holding the proposed result and comes back with the view's reply. Only a reply
// of type tid_bool1 counts; a view that leaves the question alone consents.
bool display_t::canendmodal(xword_t result)
{
    if (!ismodal())
        return true;
    union_t answer{rvalue_t(result)};
    sendwhat(m_modal, answer, qry_canend, act_query);
    bool ok = true;
    if (answer.hastype(tid_bool1))
        answer.getvalue(lvalue_t(ok), true);
    return ok;
}

// Runs the view at pos modally and then restores the state around it. Under its own parent the
// view is only raised to the top; under another parent the same view is added there for the
// duration and removed afterwards. Returns 32 for a nil parent or a refused insertion. A position
// without a view raises err::nodata in getview.
xword_t display_t::showmodal(const pos_t& pos, const pos_t& parent)
{
    const view_p view = getview(pos, false);
    if (view.isnil() || parent.isnil())
        return 32;
    const variant_t saved = getmodalstate();
    const pos_t savedmodal = m_modal;
    pos_t at = pos;
    bool addedhere = false;
    if (parent == parentof(pos)) {
        maketopmost(pos);
    } else {
        at = addtopmost(view, parent);
        if (at.isnil())
            return 32;
        addedhere = true;
    }
    setmodal(at);
    select(at);
    drawshow(at, pos_t());
    const xword_t result = viewat(at).domodal(*this, at);
    // setmodal comes first because it moves vs_modal between the views and also changes df_modal;
    // setmodalstate then puts back the saved flags, result and command set. The dialog's own
    // result was taken out before, as m_result is overwritten here.
    setmodal(savedmodal);
    setmodalstate(saved);
    if (addedhere)
        remove(at);
    return result;
}

// Adds the view under parent, so the overload above finds it in place and adds no second entry;
// the removal is done here.
xword_t display_t::showmodal(const view_p& view, const pos_t& parent)
{
    if (view.isnil() || !hasitem(parent))
        return 32;
    const pos_t at = addtopmost(view, parent);
    if (at.isnil())
        return 32;
    const xword_t result = showmodal(at, parent);
    remove(at);
    return result;
}

// The order flags, result, modal position, command set is the contract with setmodalstate, which
// reads them by index. Change both together.
variant_t display_t::getmodalstate() const
{
    variant_t v;
    v.appendval(rvalue_t(m_flags)).appendval(rvalue_t(m_result)).appendval(rvalue_t(m_modal));
    v.appendval(rvalue_t(m_cmds));
    return v;
}

// A state with fewer than four values, or whose first is not a flags word, is ignored as a whole.
// From the saved flags only df_modal and df_looping are taken; the others keep their present
// setting. m_modal is assigned directly and no vs_modal command goes out, which is why showmodal
// calls setmodal first.
void display_t::setmodalstate(const variant_t& state)
{
    xword_t flags = 0;
    if (state.getcount() < 4 || !state.getvalueat(0, lvalue_t(flags), true))
        return;
    state.getvalueat(1, lvalue_t(m_result), true);
    state.getvalueat(2, lvalue_t(m_modal), true);
    state.getvalueat(3, lvalue_t(m_cmds), true);
    m_flags = (m_flags & ~(df_modal | df_looping)) | (flags & (df_modal | df_looping));
}

// Messages and routing.

bool display_t::sendwhat(const pos_t& pos, union_t& value, xword_t code, xword_t what)
{
    // A position without a view sends nothing: the root must not take
    // what was meant for a view that is gone.
    if (!hasitem(pos))
        return false;
    // words[0] carries the code, and what tells query, notification and command apart. rte_none
    // makes routevent hand the event to pos itself and not to its children. value is both the
    // argument and the place for the answer.
    cindetail_t d;
    d.words[0] = code;
    cinevent_t e(cinkind_t(cin_action), pos.getascard(), rte_none, mth_rootcast, d);
    e.setwhat(what);
    return sendsync(e, value);
}

bool display_t::sendqry(const pos_t& pos, union_t& answer, xword_t code)
{
    // Emptied first, so an answer from an earlier query cannot pass for this one; calcminmax sends
    // two queries with the same union. Callers test the answer's type to see whether the view
    // replied.
    answer = union_t();
    return sendwhat(pos, answer, code, act_query);
}

bool display_t::sendnfy(const pos_t& pos, const rvalue_t& value, xword_t code)
{
    // The value travels in a local union, so whatever the view writes into it is dropped; use
    // sendwhat or sendqry to get an answer.
    union_t u(value);
    return sendwhat(pos, u, code, act_notify);
}

bool display_t::sendcmd(const pos_t& pos, const rvalue_t& value, xword_t code)
{
    union_t u(value);
    return sendwhat(pos, u, code, act_command);
}

// While a view is modal, events that were not sent synchronously go straight to it, past routing
// and the notices to siblings. Synchronous sends still reach their target wherever it is, so
// commands and queries work on views outside the modal one.
bool display_t::handledispatch(const pos_t& node, cinevent_t& event, union_t& result)
{
    bool took = false;
    if (event.getsource() != src_sync && ismodal())
        took = callhandlevent(0, m_modal, event, result);
    else
        took = routevent(node, event, result);
    // Kept after handling, so getlastev returns the event with whatever the handlers changed in
    // it. One event is kept per kind.
    m_lastevs[event.getkind()] = event;
    return took;
}

// The last step before a view's handler. kind 0 means the view is a receiver; 1 and 2 mean it is
// told before or after a sibling's event, for which it needs vo_preevent or vo_postevent. Disabled
// views get no positional events and no such notices, but do get the rest of kind 0, so a command
// can enable them again.
bool display_t::callhandlevent(xword_t kind, const pos_t& pos, cinevent_t& event, union_t& result)
{
    view_t* v = findobj(pos);
    if (!v)
        return false;
    if ((event.getroute() == rte_position || kind != 0) && v->isdisabled())
        return false;
    if ((kind == 1 && !v->getoption(vo_preevent)) || (kind == 2 && !v->getoption(vo_postevent)))
        return false;
    return v->handlevent(*this, pos, event, result);
}

// Tells the siblings of pos, delivers by route, then tells the siblings again. A leaf and rte_none
// deliver to pos itself, rte_position to the frontmost child under the point, rte_zorder to the
// children from front to back. True means the route was known, not that a view took the event.
bool display_t::routevent(const pos_t& pos, cinevent_t& event, union_t& result)
{
    const xword_t route = event.getroute();
    // The pair carries the address of result, so a sibling can read the answer or change it; the
    // address holds for the duration of this call.
    emitevent(1, pos, pair_t(rvalue_t(event), rvalue_t(&result, tid_union)));
    if (isleaf(pos) || route == rte_none) {
        callhandlevent(0, pos, event, result);
    } else if (route == rte_position) {
        xint_t x = 0, y = 0;
        event.getwhere(x, y);
        const pos_t hit = firsthit(pos, point_t(x, y));
        if (hit.isnotnil())
            callhandlevent(0, hit, event, result);
    } else if (route == rte_zorder) {
        zorderevent(0, pos, event, result);
    } else {
        return false;
    }
    emitevent(2, pos, pair_t(rvalue_t(event), rvalue_t(&result, tid_union)));
    return true;
}

// Goes to the siblings of pos, front to back, leaving pos out. callhandlevent lets through only
// those with the option that fits kind.
bool display_t::emitevent(xword_t kind, const pos_t& pos, const pair_t& pair)
{
    cindetail_t d;
    d.words[0] = kind == 1 ? nfy_before : nfy_after;
    cinevent_t e(cinkind_t(cin_action), d);
    e.setsender(pos.getascard());
    e.setwhat(act_notify);
    bool took = false;
    for (pos_t s = topsibof(pos); s.isnotnil(); s = prevsibof(s)) {
        if (s == pos)
            continue;
        // Made anew for each sibling, so what one writes into its union does not reach the next.
        union_t u{static_cast<rvalue_t>(pair)};
        e.setsink(s.getascard());
        took |= callhandlevent(kind, s, e, u);
    }
    return took;
}

// The children are listed first, so a handler may restack or remove views; callhandlevent passes
// over positions that have gone. An event taken by one child still goes on to those behind it.
bool display_t::zorderevent(xword_t kind, const pos_t& pos, cinevent_t& event, union_t& result)
{
    bool took = false;
    std::vector<pos_t> order;
    children(pos, order);
    for (const pos_t& p : order)
        took |= callhandlevent(kind, p, event, result);
    return took;
}

// Per-view data.

bool display_t::pokedata(const pos_t& pos, int32_t key, const rvalue_t& value, bool replace)
{
    // The entry's key is the position as a number together with the caller's key. With replace
    // false an existing value is kept and the call returns false.
    const auto k = std::make_pair(pos.getascard(), key);
    auto it = m_data.find(k);
    if (it != m_data.end()) {
        if (!replace)
            return false;
        it->second = union_t(value);
        return true;
    }
    m_data.emplace(k, union_t(value));
    return true;
}

bool display_t::peekdata(const pos_t& pos, int32_t key, union_t& value) const
{
    const auto it = m_data.find(std::make_pair(pos.getascard(), key));
    if (it == m_data.end())
        return false;
    value = it->second;
    return true;
}

// False when there is no entry or when its value cannot be given to the target.
bool display_t::peekdata(const pos_t& pos, int32_t key, const lvalue_t& target) const
{
    union_t u;
    return peekdata(pos, key, u) && u.getvalue(target, true);
}

bool display_t::purgedata(const pos_t& pos, int32_t key) { return m_data.erase(std::make_pair(pos.getascard(), key)) != 0; }

// The keys are gathered first because erasing during the walk would invalidate the iterator.
// Having nothing to purge counts as success.
bool display_t::purgedata(const pos_t& pos)
{
    std::vector<int32_t> keys;
    for (const auto& e : m_data)
        if (e.first.first == pos.getascard())
            keys.push_back(e.first.second);
    bool ok = true;
    for (const int32_t k : keys)
        ok &= purgedata(pos, k);
    return ok;
}

bool display_t::getlastev(xword_t kind, cinevent_t& event) const
{
    const auto it = m_lastevs.find(kind);
    if (it == m_lastevs.end())
        return false;
    event = it->second;
    return true;
}

// The theme is stored before the root is told, so colours asked for in its handler already come
// from the new palettes: mapcolor reads m_theme on each call.
void display_t::settheme(paltheme_t theme)
{
    m_theme = theme;
    if (hasitems())
        sendnfy(getroot(), rvalue_t(theme), nfy_theme);
}

// Geometry.

void display_t::show(const pos_t& pos)
{
    const pos_t parent = parentof(pos);
    if (parent.isnil())
        return;
    // Called for its raise alone: err::nodata when pos holds no view.
    viewat(pos);
    // vs_exposed goes along with vs_visible only when the parent is exposed itself.
    setviewstate(pos, vs_visible | (viewat(parent).isexposed() ? xword_t(vs_exposed) : xword_t(0)), true);
    select(pos);
    drawshow(pos, pos_t());
}

void display_t::hide(const pos_t& pos)
{
    const pos_t parent = parentof(pos);
    if (parent.isnil())
        return;
    viewat(pos);
    // Read before the state changes. The order after it matters too: with the visible bit off,
    // qualifies rejects this view when seltopchild looks for a successor, and the redraw in
    // drawhide reaches what lay behind it.
    const bool wasvisible = viewat(pos).isvisible();
    setviewstate(pos, vs_visible | (viewat(parent).isexposed() ? xword_t(vs_exposed) : xword_t(0)), false);
    if (getselchild(parent) == pos)
        seltopchild(parent);
    if (wasvisible)
        drawhide(pos, pos_t());
}

// Clips the wanted bounds to the view's size limits and returns early if they equal the present
// ones. Otherwise it moves the view with its children, then redraws the old and the new place
// together, with the shadow if there is one. The root and invisible views change without this
// redraw.
void display_t::relocate(const pos_t& pos, const rect_t& r)
{
    rect_t to = r;
    rsize_t min, max;
    calcminmax(pos, min, max);
    to.clipwithin(min, max);
    const view_t& v = viewat(pos);
    if (to == v.getbounds())
        return;
    const bool wasvisible = v.isvisible() && !isroot(pos);
    // A copy, as changebounds alters the view's own rectangle before the old place is redrawn.
    const rect_t old = v.getbounds();
    changebounds(pos, to);
    if (!wasvisible)
        return;
    rect_t area = old;
    area.unify(viewat(pos).getbounds());
    if (viewat(pos).hasshadow())
        area.inflate(false, true, m_shadow);
    drawbounds(pos, pos_t(), area);
}

void display_t::move(const pos_t& pos, const point_t& p) { relocate(pos, rect_t(p, p + viewat(pos).getsize())); }

void display_t::resize(const pos_t& pos, const rsize_t& s)
{
    const point_t& o = viewat(pos).getorigin();
    relocate(pos, rect_t(o, o + s));
}

// Asks the view by query which bounds the new state calls for; without a rectangle in reply
// neither state nor bounds change. The bit is switched before the move because alignbounds looks
// at the view's state.
void display_t::tostate(const pos_t& pos, xword_t query, xword_t bit, bool on)
{
    union_t answer;
    sendqry(pos, answer, query);
    rect_t r;
    if (!answer.hastype(tid_rect) || !answer.getvalue(lvalue_t(r), true))
        return;
    setviewstate(pos, bit, on);
    relocate(pos, r);
}

// The view is asked for both limits; 16 by 6 stands in for each one it does not answer with a
// size.
void display_t::calcminmax(const pos_t& pos, rsize_t& min, rsize_t& max)
{
    union_t answer;
    sendqry(pos, answer, qry_minsize);
    if (!answer.hastype(tid_rsize) || !answer.getvalue(lvalue_t(min), true))
        min = rsize_t(16, 6);
    sendqry(pos, answer, qry_maxsize);
    if (!answer.hastype(tid_rsize) || !answer.getvalue(lvalue_t(max), true))
        max = rsize_t(16, 6);
}

void display_t::clipbounds(const pos_t& pos, rect_t& r)
{
    rsize_t min, max;
    calcminmax(pos, min, max);
    r.clipwithin(min, max);
}

// Clips r, places it by the view's align mode and sends the result to the view; r returns the
// bounds used. The returned change is the clipped size minus the old size, taken before the view
// gets its new bounds, and changebounds passes it on to the children. Without a mode, when not
// restored or while dragging, r is only clipped.
point_t display_t::alignbounds(const pos_t& pos, rect_t& r)
{
    clipbounds(pos, r);
    const view_t& v = viewat(pos);
    const point_t change(xint_t(r.getwidth()) - xint_t(v.getwidth()), xint_t(r.getheight()) - xint_t(v.getheight()));
    const xword_t mode = v.getalignmode();
    if (mode == 0 || !v.isrestored() || v.getstate(vs_dragging)) {
        setviewbounds(pos, r);
        return change;
    }
    const pos_t parent = parentof(pos);
    // The parent says what area its children may be placed in, and the root is asked about itself.
    // Without a rectangle in reply the extent of the view asked serves.
    const pos_t asked = parent.isnil() ? pos : parent;
    union_t answer;
    sendqry(asked, answer, qry_alignarea);
    rect_t area;
    if (!answer.hastype(tid_rect) || !answer.getvalue(lvalue_t(area), true))
        area = viewat(asked).getextent();
    rect_t shrunk = area;
    xword_t w = r.getwidth(), h = r.getheight();
    if (v.hasshadow()) {
        shrunk.deflate(false, true, m_shadow);
        w += m_shadow.getwidth();
        h += m_shadow.getheight();
    }
    // The free space beside the view, its shadow counted in. The min keeps the unsigned
    // subtraction from wrapping when the view is larger than the area. In an 80-wide area a view
    // of 20 with a shadow of 2 leaves 58: bit 64 moves it 58 to the right, so the shadow ends at
    // the area's edge, and bit 8 moves it 29.
    const xint_t wslack = xint_t(area.getwidth() - std::min(area.getwidth(), w));
    const xint_t hslack = xint_t(area.getheight() - std::min(area.getheight(), h));
    point_t offset = area.gettopl();
    bool fill = false;
    // Mode bits add up: 8 and 16 together centre both ways. Bits 1 and 32 add nothing, leaving the
    // area's top left corner as the start. Bit 4 ends the loop, and the view takes the whole area
    // less the shadow.
    for (xword_t bit = 1; bit <= 64 && !fill; bit <<= 1) {
        if (!(mode & bit))
            continue;
        switch (bit) {
        case 2: offset.offset(0, hslack); break;
        case 4: fill = true; break;
        case 8: offset.offset(wslack / 2, 0); break;
        case 16: offset.offset(0, hslack / 2); break;
        case 64: offset.offset(wslack, 0); break;
        default: break;
        }
    }
    if (fill)
        r = shrunk;
    else
        r.move(offset, false);
    setviewbounds(pos, r);
    return change;
}

// Sets the bounds of pos, then those of its whole subtree, with children adapted by their grow
// mode. Updates are locked meanwhile: a child's own unlock asks for drawing, but walklevel stops
// at a parent that is still locked, so the picture appears at the outermost unlock.
void display_t::changebounds(const pos_t& pos, const rect_t& r)
{
    rect_t to = r;
    const point_t change = alignbounds(pos, to);
    lockupdate(pos);
    try {
        std::vector<pos_t> order;
        children(pos, order);
        for (const pos_t& c : order)
            changebounds(c, recalcbounds(c, change));
    } catch (...) {
        // Without this an exception would leave the view locked and its subtree undrawn from then
        // on.
        unlockupdate(pos);
        throw;
    }
    unlockupdate(pos);
}

// Only calculates; changebounds applies the result. It has to run after the parent took its new
// bounds, as it reads the parent's present size along with the change.
rect_t display_t::recalcbounds(const pos_t& pos, const point_t& change)
{
    const view_t& v = viewat(pos);
    rect_t b = v.getbounds();
    b.grow(viewat(parentof(pos)).getsize(), change, v.getgrowmode());
    clipbounds(pos, b);
    return b;
}

// Bounds are in the parent's coordinates, and so is the parent's own clip rectangle, so the two
// are intersected there and then moved to local coordinates. Bounds (10,5)-(30,15) under a parent
// clip of (0,0)-(20,10) leave (10,5)-(20,10), which is (0,0)-(10,5) locally.
rect_t display_t::getcliprect(const pos_t& pos) const
{
    const view_t& v = viewat(pos);
    rect_t r = v.getbounds();
    const view_t* parent = findobj(parentof(pos));
    if (parent)
        r.intersect(parent->getcliprect());
    r.move(-v.getorigin(), true);
    return r;
}

// Subtracts the origins of pos and of its ancestors, the root's included. With the root at (0,0),
// a window at (10,5) and a button in it at (3,2), the point (15,8) becomes (2,1) in the button.
// makegpoint is the inverse.
void display_t::makelpoint(const pos_t& pos, point_t& p) const
{
    for (pos_t q = pos; q.isnotnil(); q = parentof(q))
        p -= viewat(q).getorigin();
}

void display_t::makegpoint(const pos_t& pos, point_t& p) const
{
    for (pos_t q = pos; q.isnotnil(); q = parentof(q))
        p += viewat(q).getorigin();
}

// p is in the display's coordinates. any drops the demand that the view be visible.
bool display_t::isitempoint(const pos_t& pos, const point_t& p, bool any) const
{
    point_t l = p;
    makelpoint(pos, l);
    const view_t& v = viewat(pos);
    return v.haspoint(l) && (any || v.isvisible());
}

// Tests the direct parent, or with deep each ancestor up to the root until one has the point.
bool display_t::isparentpoint(const pos_t& pos, const point_t& p, bool deep) const
{
    for (pos_t q = parentof(pos); q.isnotnil(); q = parentof(q)) {
        point_t l = p;
        makelpoint(q, l);
        if (viewat(q).haspoint(l))
            return true;
        if (!deep)
            return false;
    }
    return false;
}

// Caret.

void display_t::showcaret(const pos_t& pos)
{
    setviewstate(pos, vs_caret, true);
    updatecaret(pos);
}

void display_t::hidecaret(const pos_t& pos)
{
    setviewstate(pos, vs_caret, false);
    updatecaret(pos);
}

void display_t::changecaret(const pos_t& pos, bool insert)
{
    // The block form stands for overwriting, so insert switches it off.
    setviewstate(pos, vs_caretblock, !insert);
    updatecaret(pos);
}

void display_t::resetcaret(const pos_t& pos, const point_t& p)
{
    viewat(pos).setcaret(p);
    updatecaret(pos);
}

// Hides the console's caret unless the view is focused, visible and shows a caret. Otherwise it
// climbs to the root adding carets and origins, and gives up with a hidden caret where a level's
// caret lies outside its size or the point is covered. A caret at (4,0) in a view at (3,2), in a
// window at (10,5) whose caret is (0,0), ends at (17,7) under a root at (0,0): row 7, column 17.
void display_t::updatecaret(const pos_t& pos)
{
    const view_t& v = viewat(pos);
    if (!hascout())
        return;
    const auto hidden = [this] { setcaret(0xFFFFFFFF, 0xFFFFFFFF, false, false); };
    if (!v.getallstate(vs_focused | vs_visible | vs_caret)) {
        hidden();
        return;
    }
    point_t running;
    for (pos_t p = pos;; p = parentof(p)) {
        const view_t& level = viewat(p);
        const point_t& c = level.getcaret();
        if (!c.hasxbtw(0, level.getsize().getxiw()) || !c.hasybtw(0, level.getsize().getxih())) {
            hidden();
            return;
        }
        running += c;
        running += level.getorigin();
        if (isroot(p)) {
            setcaret(xword_t(running.gety()), xword_t(running.getx()), v.getstate(vs_caretblock), true);
            return;
        }
        // With p's origin added, running is in the parent's coordinates, the ones in which the
        // bounds of p's siblings are given.
        if (iscarethidden(p, running)) {
            hidden();
            return;
        }
    }
}

// Covered means that a visible sibling in front of pos has the point; siblings behind it do not
// count. An absent or invisible parent hides the caret too.
bool display_t::iscarethidden(const pos_t& pos, const point_t& p) const
{
    const view_t* parent = findobj(parentof(pos));
    if (!parent || !parent->isvisible())
        return true;
    for (pos_t s = topsibof(pos); s.isnotnil() && s != pos; s = prevsibof(s)) {
        const view_t& v = viewat(s);
        if (v.isvisible() && v.getbounds().haspoint(p))
            return true;
    }
    return false;
}

// Exposure.

bool display_t::isexposed(const pos_t& pos) const
{
    const view_t& v = viewat(pos);
    if (!v.isexposed() || v.getsize().ismarginal())
        return false;
    // One row with a visible stretch is enough. The three functions below follow the run from
    // column x1 up to, but not including, x2 upwards through the tree.
    for (xint_t row = 0; row < v.getsize().getxih(); ++row)
        if (exposed0(pos, 0, v.getsize().getxiw(), row))
            return true;
    return false;
}

// Moves the run into the parent's coordinates, cuts it to the parent's clip rectangle and passes
// it to the siblings in front. A visible root ends the climb with true; an invisible view or an
// empty run ends it with false.
bool display_t::exposed0(const pos_t& pos, xint_t x1, xint_t x2, xint_t y) const
{
    const view_t& v = viewat(pos);
    if (!v.isvisible())
        return false;
    if (isroot(pos))
        return true;
    const point_t& o = v.getorigin();
    x1 += o.getx();
    x2 += o.getx();
    y += o.gety();
    const rect_t& clip = viewat(parentof(pos)).getcliprect();
    if (y < clip.getty() || y >= clip.getby())
        return false;
    x1 = std::max(x1, clip.getlx());
    x2 = std::min(x2, clip.getrx());
    if (x1 >= x2)
        return false;
    return exposed1(topsibof(pos), pos, x1, x2, y);
}

// Lets the siblings from start down to target cut the run in turn. x1 and x2 are this call's own
// copies, which exposed2 shortens. What is left after the last sibling is tested one level up,
// through the parent.
bool display_t::exposed1(const pos_t& start, const pos_t& target, xint_t x1, xint_t x2, xint_t y) const
{
    for (pos_t s = start; s.isnotnil() && s != target; s = prevsibof(s)) {
        const int d = exposed2(s, target, x1, x2, y);
        if (d >= 0)
            return d != 0;
    }
    return exposed0(parentof(target), x1, x2, y);
}

// 1 exposed, 0 not exposed, -1 no decision (the run may have shrunk).
int display_t::exposed2(const pos_t& sib, const pos_t& target, xint_t& x1, xint_t& x2, xint_t y) const
{
    const view_t& s = viewat(sib);
    const rect_t& b = s.getbounds();
    if (!s.isvisible() || y < b.getty() || y >= b.getty() + s.getsize().getxih())
        return -1;
    const xint_t ox = b.getlx();
    const xint_t right = ox + s.getsize().getxiw();
    if (x1 < ox) {
        if (ox >= x2)
            return -1;
        // The sibling lies inside the run and splits it. The left piece is followed by itself
        // against the siblings further back, and if it is hidden the search goes on with the right
        // piece. A run 0..80 with a sibling at 20..50 tries 0..20 first, then 50..80.
        if (right < x2) {
            if (exposed1(prevsibof(sib), target, x1, ox, y))
                return 1;
            x1 = right;
            return -1;
        }
        x2 = ox;
        return -1;
    }
    // The sibling covers the start of the run. A run 30..40 under a sibling at 20..50 moves x1 to
    // 50, past the end, so nothing of it shows.
    if (x1 < right) {
        x1 = right;
        if (x1 >= x2)
            return 0;
    }
    return -1;
}

// Drawing.

void display_t::drawview(const pos_t& pos)
{
    // Views with no exposed cell are not asked to draw, which is why state and bounds have to be
    // settled before this call.
    if (!hascout() || !findobj(pos) || !isexposed(pos))
        return;
    if (sendcmd(pos, rvalue_t(xword_t(0)), cmd_draw))
        paint();
}

// A shadow is not drawn by its own view. Redrawing what lies behind, the shadow's strip included,
// lets walklevel find those cells under the shadow and darken them.
void display_t::drawshow(const pos_t& pos, const pos_t& stop)
{
    drawview(pos);
    if (viewat(pos).hasshadow())
        drawshadow(pos, stop, true);
}

// Redraws what lies behind the view's place, its shadow strip included.
void display_t::drawhide(const pos_t& pos, const pos_t& stop)
{
    updatecaret(pos);
    drawshadow(pos, stop, viewat(pos).hasshadow());
}

void display_t::drawshadow(const pos_t& pos, const pos_t& stop, bool withshadow)
{
    rect_t area = viewat(pos).getbounds();
    if (withshadow)
        area.inflate(false, true, m_shadow);
    drawbounds(pos, stop, area);
}

void display_t::drawbounds(const pos_t& pos, const pos_t& stop, const rect_t& area)
{
    view_t* parent = findobj(parentof(pos));
    if (!parent)
        return;
    // stepup and exposed0 read the parent's clip rectangle, so narrowing it confines the drawing
    // below to area. It has to be restored on both ways out, or later drawing in the parent would
    // stay cut.
    parent->intersectclip(area);
    try {
        // Without a stop everything behind is drawn again, the parent's own
        // cells too: siblings behind need not cover the area, and what the
        // view left there must not stay on screen.
        if (stop.isnil())
            drawview(parentof(pos));
        else
            drawsibls(prevsibof(pos), stop);
    } catch (...) {
        parent->restoreclip();
        throw;
    }
    parent->restoreclip();
}

// The order among the siblings does not matter for the picture, as walklevel leaves out cells
// covered by a view in front.
void display_t::drawsibls(const pos_t& from, const pos_t& stop)
{
    for (pos_t p = from; p.isnotnil() && p != stop; p = prevsibof(p))
        drawview(p);
}

void display_t::lockupdate(const pos_t& pos)
{
    if (view_t* v = findobj(pos))
        v->blockupdates(true);
}

// Locks are counted: the view is drawn, and its caret placed, when the last one is released. Views
// that are absent or not locked are passed over.
void display_t::unlockupdate(const pos_t& pos)
{
    view_t* v = findobj(pos);
    if (v && v->islocked() && v->blockupdates(false) == 0) {
        drawshow(pos, pos_t());
        updatecaret(pos);
    }
}

// One horizontal run of cells on its way from a view up to the root. row, start, end and bufoff
// are in the coordinates of the level reached and move with each stepup; the call* fields and
// buftop keep what putview0 was given. target is the view whose front siblings are being tested,
// pos the level to write to, shadow the number of shadows on the run. canvas is borrowed from
// putview0's caller.
struct display_t::drawctx_t {
    pos_t pos;
    pos_t target;
    xint_t shadow = 0;
    xint_t callrow = 0;
    xint_t callend = 0;
    xint_t callstart = 0;
    xint_t row = 0;
    xint_t buftop = 0;
    xint_t end = 0;
    xint_t start = 0;
    xint_t bufoff = 0;
    const canvas_t* canvas = nullptr;
};

// Draws one row of a view, columns start up to end, from a canvas whose first row stands for
// buftop. The run is cut to the view, then carried upwards: stepup changes coordinates and clips,
// walklevel cuts out what siblings cover, render writes.
void display_t::putview0(const pos_t& pos, xint_t start, xint_t end, xint_t buftop, xint_t row,
                         const canvas_t& canvas)
{
    drawctx_t c;
    c.pos = pos;
    c.callrow = row;
    c.callend = end;
    c.callstart = start;
    c.row = row;
    c.buftop = buftop;
    c.end = end;
    c.start = start;
    // Keeps the unclipped start, so render can tell how many source cells were cut off on the
    // left. A run put at column -3 starts at 0 after clipping, and 0 - (-3) = 3 is its first
    // source cell.
    c.bufoff = start;
    c.canvas = &canvas;
    const view_t* v = findobj(pos);
    if (!hascout() || !v || row < 0 || row >= v->getsize().getxih())
        return;
    c.start = std::max(c.start, 0);
    c.end = std::min(c.end, v->getsize().getxiw());
    if (c.start >= c.end || !stepup(c))
        return;
    walklevel(c, isroot(c.target) ? pos_t() : topsibof(c.target));
}

// Moves the run into the parent's coordinates and cuts it to the parent's clip rectangle; for the
// root the whole console takes that part. False when the view is invisible or nothing of the run
// is left.
bool display_t::stepup(drawctx_t& c)
{
    const view_t& v = viewat(c.pos);
    if (!v.isvisible())
        return false;
    const point_t& o = v.getorigin();
    c.row += o.gety();
    c.start += o.getx();
    c.end += o.getx();
    c.bufoff += o.getx();
    // Set before walklevel moves pos up to the parent, so the sibling walk knows where to stop.
    c.target = c.pos;
    const view_t* parent = findobj(parentof(c.pos));
    const rect_t clip = parent ? parent->getcliprect() : rect_t(0, 0, xint_t(tellncols()), xint_t(tellnrows()));
    if (c.row < clip.getty() || c.row >= clip.getby())
        return false;
    c.start = std::max(c.start, clip.getlx());
    c.end = std::min(c.end, clip.getrx());
    return c.start < c.end;
}

// Carries the run past the siblings in front of c.target, from s on, and then up level by level. c
// is taken by value because a sibling may split the run: a piece goes on by itself in a recursive
// call, starting behind that sibling, while this call keeps the rest.
void display_t::walklevel(drawctx_t c, pos_t s)
{
    for (;;) {
        for (; s.isnotnil() && s != c.target; s = prevsibof(s)) {
            const view_t& v = viewat(s);
            if (!v.isvisible())
                continue;
            const xint_t left = v.getbounds().getlx(), top = v.getbounds().getty();
            const xint_t w = v.getsize().getxiw(), h = v.getsize().getxih();
            const xint_t right = left + w;
            const xint_t sw = m_shadow.getxiw(), sh = m_shadow.getxih();
            const pos_t next = prevsibof(s);
            // The row crosses the sibling's body, which hides columns left up to right. A run
            // 0..80 against a sibling at 20..50 sends 0..20 on by itself, drops 20..50 and
            // continues at 50.
            if (top <= c.row && c.row < top + h) {
                if (c.start < right) {
                    if (c.start < left) {
                        if (left >= c.end)
                            continue;
                        drawctx_t part = c;
                        part.end = left;
                        walklevel(part, next);
                        c.start = left;
                    }
                    if (c.end <= right)
                        return;
                    c.start = right;
                }
                // To the right of the body lies the shadow, beginning sh rows below its top. With
                // a shadow 2 wide in the example above, 50..52 goes on as a shaded piece and
                // 52..80 stays as it was.
                if (v.hasshadow() && c.row >= top + sh && c.start < right + sw) {
                    if (c.end > right + sw) {
                        drawctx_t part = c;
                        part.end = right + sw;
                        ++part.shadow;
                        walklevel(part, next);
                        c.start = right + sw;
                    } else {
                        ++c.shadow;
                    }
                }
            } else if (v.hasshadow() && top + h <= c.row && c.row < top + h + sh) {
                // Below the body the shadow is as wide as the view but moved right by sw: a view
                // at 20..50 with sw = 2 darkens 22..52. The run is split into the part before it,
                // the shaded part and the part after it.
                const xint_t sl = left + sw, sr = left + sw + w;
                if (c.start >= sr || c.end <= sl)
                    continue;
                if (c.start < sl) {
                    drawctx_t part = c;
                    part.end = sl;
                    walklevel(part, next);
                    c.start = sl;
                }
                if (c.end > sr) {
                    drawctx_t part = c;
                    part.end = sr;
                    ++part.shadow;
                    walklevel(part, next);
                    c.start = sr;
                } else {
                    ++c.shadow;
                }
            }
        }
        // When the run came from the root itself, pos is already the level to write to and stays.
        if (!isroot(c.pos))
            c.pos = parentof(c.pos);
        // The order counts: a locked level stops the run before anything is written, and render
        // comes before stepup because it needs the coordinates of this level. The root is the last
        // level.
        if (viewat(c.pos).islocked() || !render(c) || isroot(c.pos) || !stepup(c))
            return;
        s = isroot(c.target) ? pos_t() : topsibof(c.target);
    }
}

// Writes the run at the level c.pos. True lets walklevel climb on, also when the draw mode says
// that nothing is written at this level; false ends the run.
bool display_t::render(drawctx_t& c)
{
    const view_t& v = viewat(c.pos);
    if (v.getdrawmode() == dm_pass || (v.getdrawmode() == dm_rootonly && !isroot(c.pos)))
        return true;
    if (c.start >= c.end || !hascout())
        return false;
    const xword_t n = xword_t(c.end - c.start);
    // The run's first cell as a linear index over rows of the view's width: row 2, column 5 in a
    // view 80 wide is 165. tellpage turns it into page, row and column, or none.
    const ucard_t cell = ucard_t(c.row) * v.getwidth() + xword_t(c.start);
    xword_t row = 0, col = 0;
    const xword_t page = tellpage(cell, row, col);
    if (page == canvas_t::none)
        return false;
    // The source cell for the run's start: the columns cut off on the left, plus whole source rows
    // when callrow lies below buftop. putrow passes the same value for both, so there the second
    // term is 0.
    const ucard_t from = ucard_t(c.start - c.bufoff) + ucard_t(c.callrow - c.buftop) * xword_t(c.callend - c.callstart);
    // A copy, as selectcell changes the canvas it is called on and the caller's is const.
    canvas_t src(*c.canvas);
    xword_t srow = 0, scol = 0;
    const xword_t spage = src.tellpage(from, srow, scol);
    src.selectcell(spage, srow, scol);
    coutcell_t shade;
    // Shaded cells keep their character and take the colour of the shadow resource. One shadow or
    // several look the same, since only a count above 0 is asked for. Without the resource the run
    // is written unshaded.
    if (c.shadow > 0 && mapres(cr_shadow, shade)) {
        canvas_t shaded(1, n);
        for (xword_t k = 0; k < n; ++k) {
            // The 64-bit linear index split into segment and offset, the form in which the
            // canvas's linear walk takes positions.
            pos_t at(xword_t((from + k) >> 32), xword_t(from + k));
            const coutcell_t orig = c.canvas->getcellat(at, false);
            shaded.setcellat(0, 0, k, coutcell_t(shade.getcolor(), orig.getch()));
        }
        return bltregion(shaded, page, row, col, page, row, col + n - 1);
    }
    return bltregion(src, page, row, col, page, row, col + n - 1);
}

// row holds the cells for p's line, its first cell standing at column p.getx(). Cells past the
// view's right edge are cut here, those left of column 0 in putview0.
void display_t::putrow(const pos_t& pos, const point_t& p, const canvas_t& row, xword_t ncells)
{
    const view_t& v = viewat(pos);
    const xint_t end = std::min(v.getsize().getxiw(), xint_t(p.getx() + xint_t(ncells)));
    putview0(pos, p.getx(), end, p.gety(), p.gety(), row);
}

// At most one view width of cells is written, however large count is; a width or count of 0 draws
// nothing.
void display_t::putcell(const pos_t& pos, const point_t& p, const coutcell_t& cell, xword_t count)
{
    const xword_t w = viewat(pos).getwidth();
    const xword_t n = std::min(count, w);
    if (n == 0)
        return;
    canvas_t row(1, w);
    row.putcellcol(0, cell, n);
    putrow(pos, p, row, n);
}

void display_t::puttext(const pos_t& pos, const point_t& p, const coutcell_t& cell, const string_t& text)
{
    const xword_t w = viewat(pos).getwidth();
    if (text.getlength() == 0 || w == 0)
        return;
    canvas_t row(1, w);
    const xword_t n = row.puttextcol(0, cell, string_t(text, 0, std::min(w, text.getlength())));
    putrow(pos, p, row, n);
}

void display_t::putcmd(const pos_t& pos, const point_t& p, const coutcell_t& cell, const cmdtext_t& text)
{
    const xword_t w = viewat(pos).getwidth();
    if (text.getlength() == 0 || w == 0)
        return;
    // If there is no marker resource the marker keeps the value of cell, as mapres leaves its
    // argument alone when it returns false.
    coutcell_t marker = cell;
    mapres(cr_marker, marker);
    canvas_t row(1, w);
    const xword_t n = row.putaltcol(0, cell, text, marker, w);
    putrow(pos, p, row, n);
}

void display_t::putrect(const pos_t& pos, const rect_t& r, const coutcell_t& cell)
{
    for (xint_t y = r.getty(); y < r.getby(); ++y)
        putcell(pos, point_t(r.getlx(), y), cell, r.getwidth());
}

void display_t::putcanvas(const pos_t& pos, const rect_t& r, const canvas_t& canvas)
{
    // The smaller of rectangle and canvas decides in both directions: cells of the rectangle
    // beyond the canvas are not touched.
    const xword_t n = std::min(r.getwidth(), canvas.getcolcount());
    for (xword_t k = 0; k < canvas.getrowcount() && xint_t(k) < r.getsize().getxih(); ++k)
        putrow(pos, point_t(r.getlx(), r.getty() + xint_t(k)), canvas.getrowslice(0, k, 1), n);
}

// Resources, gestures and colours.

namespace {

// The length is given explicitly because one of the strings contains zero bytes, which would end a
// text read up to its terminator.
string_t bytes(const char* p, xword_t n) { return string_t(strhdl_t(p, 1, n)); }

struct textrow_s {
    const char* bytes;
    xword_t n;
};

// The glyph strings, code page 437 bytes, by resource number from 1.
const textrow_s textres[] = {
    {"\x5B\x7E\x18\x7E\x5D", 5},
    {"\x5B\x7E\xFE\x7E\x5D", 5},
    {"\x5B\x7E\x12\x7E\x5D", 5},
    {"\x7E\xC4\xD9\x7E", 4},
    {"\x06\x0A\x0C\x05\x00\x05\x03\x0A\x09\x16\x1A\x1C\x15\x00\x15\x13\x1A\x19", 18},
    {"\x20\x20\x20\xC0\x20\xB3\xDA\xC3\x20\xD9\xC4\xC1\xBF\xB4\xC2\xC5"
     "\x20\x20\x20\xC8\x20\xBA\xC9\xC7\x20\xBC\xCD\xCF\xBB\xB6\xD1\x20",
     32},
    {"\x20\xDA\xC4\xBF\x20\x20\xC0\xC4\xD9\x20\x20\xB3\x20\xB3\x20\x20\xC3\xC4\xB4\x20", 20},
    {"\x5B\x5D", 2},
    {"\xDC\xDB\xDF", 3},
    {"\xAF\xAE\x1A\x1B\x20\x20", 6},
    {"\x1E\x1F\xB1\xFE\xB2", 5},
    {"\x11\x10\xB1\xFE\xB2", 5},
    {"\x11\x10", 2},
    {"\x20\xB3\xC3\xC0\xC4\x2B\x2D\x04", 8},
    {"\x20\x5B\x58\x5D\x20", 5},
    {"\x20\x5B\x58\x5D\x20", 5},
    {"\x20\x5B\x20\x5D\x20", 5},
    {"\x20\x5B\x20\x5D\x20", 5},
    {"\x20\x28\x07\x29\x20", 5},
    {"\x20\x28\x07\x29\x20", 5},
    {"\x20\x28\x20\x29\x20", 5},
    {"\x20\x28\x20\x29\x20", 5},
};

struct dlgrow_s {
    const char* text;
    xword_t scan;
    xword_t cmd;
};

// Found by resource number minus 1, so the order of the rows is fixed. The '~' pairs enclose the
// letter that putcmd sets off; mapres joins scan with the left Alt key.
const dlgrow_s dlgres[] = {
    {"~N~o", 0x31, 28},     {"~Y~es", 0x15, 29},    {"~O~K", 0x18, 30},     {"~R~etry", 0x13, 31},
    {"~A~bort", 0x1E, 32},  {"~I~gnore", 0x17, 33}, {"~C~ancel", 0x2E, 34},
};

struct gest_s {
    ucard_t sym;
    gesture_t gesture;
};

// Modifiers high, scan code low, as cmdtext_t::setkeysym takes them apart. gesture compares whole
// values of this form.
constexpr ucard_t sym(xword_t mods, xword_t scan) { return (ucard_t(mods) << 32) | scan; }

enum : xword_t {
    k_esc = 0x01,
    k_bksp = 0x0E,
    k_tab = 0x0F,
    k_enter = 0x1C,
    k_z = 0x2C,
    k_x = 0x2D,
    k_c = 0x2E,
    k_v = 0x2F,
    k_space = 0x39,
    k_f4 = 0x3E,
    k_f5 = 0x3F,
    k_home = 0xE047,
    k_up = 0xE048,
    k_pgup = 0xE049,
    k_left = 0xE04B,
    k_right = 0xE04D,
    k_end = 0xE04F,
    k_down = 0xE050,
    k_pgdn = 0xE051,
    k_ins = 0xE052,
    k_del = 0xE053,
    k_app = 0xE05D,
};

// The order sets the gesture numbers: gm_navigate adds the index to g_left, and gm_extend computes
// 0x200 + 0x100 * index, so k_up, at index 2, gives 0x400.
const xword_t navkeys[] = {k_left, k_right, k_up, k_down, k_home, k_end, k_pgup, k_pgdn};

// Builds the list of one mode, which gesture searches from the front. Modifiers have to match
// exactly, so the left and the right key of a pair need an entry each. An unknown mode gives an
// empty list.
std::vector<gest_s> maketable(xword_t mode)
{
    std::vector<gest_s> t;
    switch (mode) {
    case gm_button: t = {{sym(0, k_esc), 2}, {sym(0, k_enter), 3}, {sym(0, k_space), 1}}; break;
    case gm_navigate:
        for (xword_t i = 0; i < 8; ++i)
            t.push_back({sym(0, navkeys[i]), g_left + i});
        break;
    case gm_extend:
        for (xword_t i = 0; i < 8; ++i) {
            t.push_back({sym(mod_shift, navkeys[i]), 0x200 + 0x100 * i});
            t.push_back({sym(0x20, navkeys[i]), 0x200 + 0x100 * i});
        }
        break;
    case gm_window:
        t.push_back({sym(0, k_f5), 0x8200});
        // The ten digit keys with either Alt: scan codes 2 to 10 for d from 1 to 9, and 0x0B for d
        // = 0. They share one gesture, so a receiver has to look at the key itself to learn the
        // digit.
        for (const xword_t alt : {mod_lalt, mod_ralt})
            for (xword_t d = 0; d < 10; ++d)
                t.push_back({sym(alt, d == 0 ? 0x0B : d + 1), 0x8100});
        t.push_back({sym(mod_lalt, k_f4), 0x8000});
        t.push_back({sym(mod_ralt, k_f4), 0x8000});
        t.push_back({sym(mod_lctrl, k_f5), 0x8400});
        t.push_back({sym(mod_rctrl, k_f5), 0x8400});
        t.push_back({sym(0, k_tab), 0x8500});
        t.push_back({sym(mod_shift, k_tab), 0x8600});
        t.push_back({sym(0x20, k_tab), 0x8600});
        break;
    case gm_menu: {
        // Numbered from 0x10000 in this order up to 0x80000 for k_esc; the entries after the loop
        // continue with 0x90000.
        const xword_t keys[] = {k_up, k_down, k_left, k_right, k_home, k_end, k_enter, k_esc};
        for (xword_t i = 0; i < 8; ++i)
            t.push_back({sym(0, keys[i]), 0x10000 * (i + 1)});
        t.push_back({sym(mod_shift, k_app), 0x90000});
        t.push_back({sym(0x20, k_app), 0x90000});
        break;
    }
    case gm_scroll: {
        // Up and down come first here, unlike in navkeys, so the two arrays cannot replace each
        // other. The gestures run from 0x800000 to 0x870000, and the Ctrl forms continue the row.
        const xword_t keys[] = {k_up, k_down, k_left, k_right, k_home, k_end, k_pgup, k_pgdn};
        for (xword_t i = 0; i < 8; ++i)
            t.push_back({sym(0, keys[i]), 0x800000 + 0x10000 * i});
        for (const xword_t ctrl : {mod_lctrl, mod_rctrl})
            t.push_back({sym(ctrl, k_left), 0x880000});
        for (const xword_t ctrl : {mod_lctrl, mod_rctrl})
            t.push_back({sym(ctrl, k_right), 0x890000});
        break;
    }
    case gm_edit: {
        t = {{sym(0, k_bksp), 0x1000}, {sym(0, k_del), 0x1100}, {sym(0, k_ins), 0x1200},
             {sym(0, k_enter), 3},     {sym(0, k_esc), 2},      {sym(0, k_tab), 0x1300}};
        // k_x, k_c, k_v and k_z give 0x1400, 0x1500, 0x1600 and 0x1700, the same for either Ctrl
        // key.
        const xword_t keys[] = {k_x, k_c, k_v, k_z};
        for (xword_t i = 0; i < 4; ++i)
            for (const xword_t ctrl : {mod_lctrl, mod_rctrl})
                t.push_back({sym(ctrl, keys[i]), 0x1400 + 0x100 * i});
        break;
    }
    default: break;
    }
    return t;
}

} // namespace

// An unknown number returns false and leaves cell as it was; putcmd and render depend on that.
bool display_t::mapres(cellres_t res, coutcell_t& cell)
{
    switch (res) {
    case cr_marker: cell = coutcell_t(rgbpair_t(1, 10), '~'); return true;
    case cr_shadow: cell = coutcell_t(rgbpair_t(7, 0), ' '); return true;
    case cr_submenu: cell = coutcell_t(rgbpair_t(0, 7), 0x10); return true;
    default: return false;
    }
}

bool display_t::mapres(textres_t res, string_t& text)
{
    // Resource numbers start at 1, so 0 is refused along with those past the table, before res - 1
    // is used as an index.
    if (res < 1 || res > std::size(textres))
        return false;
    text = bytes(textres[res - 1].bytes, textres[res - 1].n);
    return true;
}

bool display_t::mapres(dlgres_t res, cmdtext_t& text)
{
    if (res < 1 || res > std::size(dlgres))
        return false;
    const dlgrow_s& r = dlgres[res - 1];
    text = cmdtext_t(string_t(strhdl_t(r.text, 1, 0)), sym(mod_lalt, r.scan), r.cmd);
    return true;
}

// Returns the gesture of a key in the given mode, or 0 for none. The tables are built once, at the
// first call, and indexed by mode, so the list below has to keep the numeric order of the modes up
// to gm_edit.
gesture_t display_t::gesture(gestmode_t mode, const cinkey_t& key)
{
    static const std::vector<gest_s> tables[] = {maketable(0), maketable(1), maketable(2), maketable(3),
                                                 maketable(4), maketable(5), maketable(6)};
    if (mode > gm_edit)
        return 0;
    // The lock keys take no part in a gesture.
    const xword_t mods = key.modifiers & ~(mod_numlock | mod_capslock | mod_scrolllock);
    const ucard_t s = sym(mods, key.keycode);
    for (const gest_s& g : tables[mode])
        if (g.sym == s)
            return g.gesture;
    return 0;
}

// Rearranges the low four bits: bit 0 moves to bit 1, bit 1 to bit 2 and bit 2 to bit 0, while bit
// 3 stays. So 1 gives 2, 4 gives 1, and 14 gives 13. Higher bits are dropped.
rgbcol_t display_t::maptvcolor(xword_t n)
{
    return rgbcol_t(((n & 1) ? 2 : 0) | ((n & 2) ? 4 : 0) | ((n & 4) ? 1 : 0) | (n & 8));
}

// Takes the low half of b for the pair's first colour and the high half of a for its second. With
// a = b = 0x1E the halves are 14 and 1, giving the pair (13, 2).
rgbpair_t display_t::mapcolor(xword_t a, xword_t b)
{
    return rgbpair_t(maptvcolor(b & 0xF), maptvcolor((a >> 4) & 0xF));
}

// Translates the two palette indexes through the palette of the view, then its parent's and so on
// to the root; each result is the index into the next palette. What comes out of the root's
// palette is read as a colour byte. Equal indexes stay equal all the way, so the second lookup is
// spared.
rgbpair_t display_t::mapcolor(const pos_t& pos, xword_t a, xword_t b)
{
    const bool same = a == b;
    for (pos_t p = pos; p.isnotnil(); p = parentof(p)) {
        const palette_t pal = viewat(p).getpalette(m_theme);
        a = pal[a];
        b = same ? a : pal[b];
    }
    return mapcolor(a, b);
}

} // namespace brm
