// podtbc: the node cache: the resident root, the gather buffer, and the
// list of node buffers with its eviction cursor and assignment budget.
#include "brumel/base/podtbc.h"

#include "brumel/base/adtddt.h"
#include "brumel/base/poddbs.db.h"

namespace brm {

const tblcache_t& tblcache_t::sample()
{
    static const tblcache_t s;
    return s;
}

tblcache_t::tblcache_t() : dlist_t(tid_tblnode_p, 1, 0, false) {}

// Builds the new handle from the node object rather than from the handle h. A nil h is answered
// first, as it has no object to pass on.
tblnode_p tblcache_t::copyof(const tblnode_p& h)
{
    return h.isnil() ? tblnode_p() : tblnode_p(h.getobj(), true);
}

tblcache_t::tblcache_t(const tblcache_t& o)
    : dlist_t(o), m_cursor(o.m_cursor), m_budget(o.m_budget), m_tids(o.m_tids), m_gb(copyof(o.m_gb)),
      m_root(copyof(o.m_root))
{
}

tblcache_t& tblcache_t::operator=(const tblcache_t& o)
{
    if (this == &o)
        return *this;
    dlist_t::operator=(o);
    m_cursor = o.m_cursor;
    m_budget = o.m_budget;
    m_tids = o.m_tids;
    m_gb = copyof(o.m_gb);
    m_root = copyof(o.m_root);
    return *this;
}

tblnode_p tblcache_t::makenode(typeid_t nodetid, xword_t rank) const
{
    tblnode_p h = tblnode_p::upcast(curator_t::lookup(nodetid).makeinstance(true), false);
    h.getobjref().setrank(rank);
    return h;
}

// Sets up the root of a table with nothing stored yet: it is validated and marked dirty here
// instead of being read.
void tblcache_t::cinit(xword_t rank, const tbntids_t& tids, const pos_t& root)
{
    m_tids = tids;
    m_root = makenode(tids.nodetid, rank);
    tblnode_t& r = m_root.getobjref();
    r.setrootleaf(true, true);
    r.setvnode(root);
    r.validate();
    r.makedirty();
}

bool tblcache_t::oinit(xword_t rank, const tbntids_t& tids, const pos_t& root, dbase_t& db, tbldir_t& dir)
{
    m_tids = tids;
    m_root = makenode(tids.nodetid, rank);
    tblnode_t& r = m_root.getobjref();
    r.setrootleaf(true, true);
    // The vnode is set before readnode, which learns from the node itself what to load. A node
    // that loads but is not marked as a root also gives false.
    r.setvnode(root);
    return dir.readnode(tids.keytid, tids.datatid, r, db) && r.isroot();
}

// Needs the type ids left by cinit or oinit. The budget starts at 0, so assign raises for any node
// but the root until initassign is called.
void tblcache_t::populate(xword_t rank, xword_t n)
{
    m_gb = makenode(m_tids.nodetid, rank + 1);
    m_gb.getobjref().setroot(true);
    dlist_t::operator=(dlist_t(tid_tblnode_p, 1, n, false));
    for (xword_t i = 0; i < n; ++i)
        addhead(makenode(m_tids.nodetid, rank), 0);
    m_cursor = gethead();
    m_budget = 0;
}

// Drops the buffers without writing them; changes that must survive need a flush first.
void tblcache_t::depopulate()
{
    removeall();
    m_cursor = pos_t::nil();
    m_budget = 0;
    m_gb.deinit();
    m_root.deinit();
}

bool tblcache_t::initassign(xword_t n)
{
    // The budget is replaced, not added to. Each assign of a node other than the root costs one,
    // even when that node is already cached.
    m_budget = int32_t(n);
    return true;
}

bool tblcache_t::isroot(const pos_t& vnode) const
{
    return m_root.isnotnil() && m_root.getobj().getvnode() == vnode;
}

tblnode_t& tblcache_t::getnodeat(const pos_t& at)
{
    // A count other than 1 means a handle outside the list shares the buffer, which must then not
    // be moved or reused.
    tblnode_p& h = geteltref(at, 0);
    if (h.getrefc() != 1)
        BRM_RAISE(err::inuse);
    return h.getobjref();
}

void tblcache_t::movehead(const pos_t& at)
{
    if (at != gethead() && !tohead(at))
        BRM_RAISE(err::failed);
}

void tblcache_t::movetail(const pos_t& at)
{
    if (at != gettail() && !totail(at))
        BRM_RAISE(err::failed);
}

// Finds the buffer of vnode or takes over the one at the cursor, then moves it to the head. Only
// buffers from the head to the cursor are searched. The list thus stays ordered by last use, with
// the cursor on the next buffer to give up.
tblnode_t& tblcache_t::assign(const pos_t& vnode, bool fresh, dbase_t& db, tbldir_t& dir, spotlist_t& retired)
{
    if (isroot(vnode))
        return m_root.getobjref();
    if (m_budget <= 0)
        BRM_RAISE(err::noroom);
    --m_budget;
    // A fresh node cannot be in the cache yet, so the search is skipped and the cursor's buffer is
    // taken directly.
    pos_t at = fresh ? m_cursor : gethead();
    while (getnodeat(at).getvnode() != vnode) {
        if (at == m_cursor) {
            tblnode_t& n = getnodeat(at);
            // A valid buffer is written out before reuse; if that fails, the raise comes before it
            // is invalidated. The buffer taken over is returned invalid, so its content still has
            // to be filled in.
            if (n.isvalid() && !dir.writenode(m_tids.keytid, m_tids.datatid, n, db, retired))
                BRM_RAISE(err::failed);
            n.invalidate();
            n.setvnode(vnode);
            break;
        }
        movenext(at, true);
    }
    // The cursor leaves the buffer before that moves to the head. With A, B, C and the cursor on
    // B, taking B gives B, A, C with the cursor on C; taking C then gives C, B, A with the cursor
    // on A, the least recently used.
    if (at == m_cursor)
        m_cursor = at == gettail() ? peepprev(at, true) : peepnext(at, true);
    // With a single buffer there is no neighbour, so the cursor stays on it.
    if (m_cursor.isnil())
        m_cursor = at;
    movehead(at);
    return getnodeat(at);
}

bool tblcache_t::flush(tbldir_t& dir, dbase_t& db, spotlist_t& retired)
{
    if (m_root.isnotnil()) {
        tblnode_t& r = m_root.getobjref();
        // The root lives outside the list, so releaseall does not reach it. Unlike the list's
        // buffers it stays valid after writing.
        if (r.isvalid() && r.getverid() == dir.getverid() &&
            !dir.writenode(m_tids.keytid, m_tids.datatid, r, db, retired))
            return false;
    }
    return releaseall(dir.getverid(), [&](tblnode_t& n) {
        return dir.writenode(m_tids.keytid, m_tids.datatid, n, db, retired);
    });
}

void tblcache_t::discard(const tbldir_t& dir)
{
    releaseall(dir.getverid(), [](tblnode_t&) { return true; });
}

bool tblcache_t::releaseall(xword_t verid, const std::function<bool(tblnode_t&)>& keep)
{
    if (isempty())
        return true;
    // Walks from the head through the cursor. With A, B, C, D, the cursor on C, and A and C
    // matching, A goes to the tail and C is invalidated in place, leaving B, C, D, A. A false from
    // keep stops the walk, with earlier buffers already released.
    pos_t at = gethead();
    for (;;) {
        // Taken before movetail, which changes the neighbours of at.
        const pos_t next = peepnext(at, true);
        tblnode_t& n = getnodeat(at);
        const bool iscursor = at == m_cursor;
        if (n.isvalid() && n.getverid() == verid) {
            if (!keep(n))
                return false;
            n.invalidate();
            if (!iscursor)
                movetail(at);
        }
        if (iscursor || next.isnil())
            return true;
        at = next;
    }
}

void tblcache_t::unassign(const tblnode_t& node)
{
    if (isempty())
        BRM_RAISE(err::bounds);
    pos_t at = gethead();
    while (getnodeat(at).getvnode() != node.getvnode()) {
        if (at == m_cursor)
            BRM_RAISE(err::bounds);
        movenext(at, true);
    }
    // The cursor steps on first, or it would travel to the tail with the released buffer.
    if (at == m_cursor && at != gettail())
        m_cursor = peepnext(at, true);
    movetail(at);
    // The content is dropped without being written.
    getnodeat(at).invalidate();
}

} // namespace brm
