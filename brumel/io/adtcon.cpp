// adtcon: the handler tree's dispatch, casts and multicast lists.
#include "brumel/io/adtcon.h"

#include "brumel/containers/adtstk.h"

namespace brm {

// Routes console events to handlers kept as nodes of a tree, and keeps the lists of nodes that
// multicast reads. dispatch tries the sink's handler, then picks one of five casts by the event's
// method; each cast hands its nodes to safecallhandler and stops at the first that takes the
// event. A list is a dlist of node positions stored inside m_lists, so its handle is its position
// there. The handlers defined here decline everything; a derived class overrides them.
const console_t& console_t::sample()
{
    static const console_t s;
    return s;
}

pos_t console_t::addasroot(const rvalue_t& item)
{
    // The tree is made on first use because its element type comes from the first item.
    if (!m_tree.hasdata())
        m_tree.create(item.gettypeid(), 1, 10);
    return m_tree.makeroot(item, 0);
}

void console_t::chkhasitem(const pos_t& node) const
{
    if (!hasitem(node))
        BRM_RAISE(err::nodekind);
}

void console_t::chkhaslist(const pos_t& list) const
{
    if (!haslist(list))
        BRM_RAISE(err::nodekind);
}

void console_t::setuitem(const pos_t& node)
{
    // Checked before the store, so a refused node leaves the old target in place. safecallhandler
    // checks the target again at each unicast, since removing a node does not clear m_uitem.
    chkhasitem(node);
    m_uitem = node;
}

void console_t::setmlist(const pos_t& list)
{
    chkhaslist(list);
    m_mlist = list;
}

pos_t console_t::createlist()
{
    if (!m_lists.hasdata())
        m_lists.create(tid_dlist, 1, 10, false);
    dlist_t empty(tid_pos, 1, 10, false);
    return m_lists.addtail(rvalue_t(&empty, tid_dlist), 0);
}

pos_t console_t::createlist(const pos_t& node, bool select, xword_t levels)
{
    const pos_t list = createlist();
    dlist_t& l = getlistref(list);
    stack_t walk = m_tree.dfstart(node);
    // The node itself is no member, wherever the walk gives it.
    for (pos_t p = m_tree.dfnext(walk, levels); p.isnotnil(); p = m_tree.dfnext(walk, levels))
        if (p != node)
            l.addtail(rvalue_t(&p, tid_pos), 0);
    if (select)
        m_mlist = list;
    return list;
}

const dlist_t& console_t::getlist(const pos_t& list) const
{
    chkhaslist(list);
    return m_lists.getelt(list, 0);
}

dlist_t& console_t::getlistref(const pos_t& list)
{
    chkhaslist(list);
    return m_lists.geteltref(list, 0);
}

// Duplicates are not filtered: a node enlisted twice can be offered one event twice by multicast,
// and delist takes out only its first entry.
void console_t::enlist(const pos_t& node, const pos_t& list)
{
    chkhasitem(node);
    getlistref(list).addtail(rvalue_t(&node, tid_pos), 0);
}

void console_t::delist(const pos_t& node, const pos_t& list)
{
    chkhasitem(node);
    dlist_t& l = getlistref(list);
    for (pos_t p = l.gethead(); p.isnotnil(); p = l.peepnext(p, true)) {
        const pos_t& entry = l.getelt(p, 0);
        if (entry == node) {
            l.remove(p);
            return;
        }
    }
}

bool console_t::removelist() { return m_mlist.isnotnil() && removelist(m_mlist); }

bool console_t::removelist(pos_t& list)
{
    if (!haslist(list))
        return false;
    // Compared before the removal, because the form without arguments passes m_mlist itself as
    // list.
    const bool current = list == m_mlist;
    m_lists.remove(list);
    if (current)
        m_mlist.nilify();
    return true;
}

bool console_t::transform(cinevent_t&) { return true; }

// Answers whether the node took the event. An unallocated or discarded node counts as declining.
// The catch turns rerun into false and endloop into true; another error passes up and ends the
// cast.
bool console_t::safecallhandler(const pos_t& node, cinevent_t& event, union_t& result)
{
    if (!hasitem(node))
        return false;
    try {
        if (handlediscard(node, event, result))
            return false;
        return handledispatch(node, event, result);
    } catch (const error_t& e) {
        if (e.geterrcode() == err::rerun)
            return false;
        if (e.geterrcode() == err::endloop)
            return true;
        throw;
    }
}

bool console_t::dispatch(cinevent_t& event, union_t& result)
{
    // A sink that declines can be asked again by the cast: when the sink is the root, mth_rootcast
    // calls it a second time.
    if (safecallhandler(pos_t(event.getsink()), event, result))
        return true;
    switch (event.getmethod()) {
    case mth_rootcast: return rootcast(event, result);
    case mth_unicast: return unicast(event, result);
    case mth_deepcast: return deepcast(event, result);
    case mth_broadcast: return broadcast(event, result);
    case mth_multicast: return multicast(event, result);
    default: BRM_RAISE(err::failed);
    }
}

bool console_t::unicast(cinevent_t& event, union_t& result) { return safecallhandler(m_uitem, event, result); }

bool console_t::rootcast(cinevent_t& event, union_t& result)
{
    return safecallhandler(m_tree.getroot(), event, result);
}

bool console_t::deepcast(cinevent_t& event, union_t& result)
{
    if (!hasitems())
        return false;
    stack_t walk = m_tree.dfstart(m_tree.getroot());
    for (pos_t p = m_tree.dfnext(walk, 0xFFFFFFFF); p.isnotnil(); p = m_tree.dfnext(walk, 0xFFFFFFFF))
        if (safecallhandler(p, event, result))
            return true;
    return false;
}

// Goes level by level from the root and, like deepcast, ends at the first handler that takes the
// event, so later nodes may not see it.
bool console_t::broadcast(cinevent_t& event, union_t& result)
{
    if (!hasitems())
        return false;
    queue_t walk = m_tree.bfstart(m_tree.getroot());
    for (pos_t p = m_tree.bfnext(walk, 0xFFFFFFFF); p.isnotnil(); p = m_tree.bfnext(walk, 0xFFFFFFFF))
        if (safecallhandler(p, event, result))
            return true;
    return false;
}

bool console_t::multicast(cinevent_t& event, union_t& result)
{
    if (!haslist(m_mlist))
        return false;
    // The walk uses its own copy, so a handler may enlist, delist or remove the list meanwhile. A
    // member no longer allocated in the tree is passed over by safecallhandler.
    const dlist_t members = getlist(m_mlist);
    for (pos_t p = members.gethead(); p.isnotnil(); p = members.peepnext(p, true)) {
        const pos_t& node = members.getelt(p, 0);
        if (safecallhandler(node, event, result))
            return true;
    }
    return false;
}

bool console_t::handlediscard(const pos_t&, cinevent_t&, union_t&) { return false; }

bool console_t::handledispatch(const pos_t&, cinevent_t&, union_t&) { return false; }

} // namespace brm
