// podtbc: the node cache: the resident root, the gather buffer, and the
// list of node buffers with its eviction cursor and assignment budget.
#include "brumel/db/podtbc.h"

#include "brumel/core/adtddt.h"
#include "brumel/db/poddbs.db.h"

#include <algorithm>

namespace brm {

// Serves a table's nodes from memory: a resident root, the list's buffers and, below them, parked
// clean nodes. A non-root assignment first runs upkeep, then may grow the list, then takes a
// buffer, whose evicted node is written and, if it was clean, parked; a miss last tries the parked
// nodes. With a budget, m_bufbytes follows the charges stored on the buffers' nodes, so code that
// swaps an entry's node adjusts both. populate uses the type ids that cinit or oinit stores, so
// one of those goes first.
const tblcache_t& tblcache_t::sample()
{
    static const tblcache_t s;
    return s;
}

void tblkeys_t::raise(xword_t code)
{
    BRM_RAISE(code);
}

// ---- parked nodes

void tblpark_t::sync(ucard_t stamp)
{
    if (stamp == m_stamp)
        return;
    clear();
    m_stamp = stamp;
}

void tblpark_t::clear()
{
    m_byvnode.clear();
    m_order.clear();
    m_spares.clear();
    m_bytes = 0;
}

void tblpark_t::dropoldest()
{
    parked_s& old = m_order.front();
    m_bytes -= old.bytes;
    // The index entry goes while old still refers to the list's front; after pop_front its key
    // could no longer be read.
    m_byvnode.erase(old.node.getobj().getvnode().getascard());
    m_order.pop_front();
}

void tblpark_t::setlimit(ucard_t bytes)
{
    m_limit = std::min(bytes, parkbytes);
    while (!m_order.empty() && m_bytes > m_limit)
        dropoldest();
}

void tblpark_t::park(tblnode_p& h, const ucard_t& spot, xword_t bytes, tblnode_p spare)
{
    const ucard_t key = h.getobj().getvnode().getascard();
    // A node too large for the limit, or a second one for the same position, stays in h, only
    // invalidated. The caller tells the two outcomes apart by whether h still holds its node.
    if (bytes > m_limit || m_byvnode.count(key) != 0) {
        h.getobjref().invalidate();
        return;
    }
    // Ends with room at the latest when the list is empty, since bytes is within the limit. With a
    // limit of 100, nodes of 40 and 50 parked and 30 to add, dropping the 40 is enough: 50 + 30 =
    // 80.
    while (!m_order.empty() && m_bytes + bytes > m_limit)
        dropoldest();
    m_order.push_back(parked_s{h, spot, bytes});
    m_byvnode.emplace(key, std::prev(m_order.end()));
    m_bytes += bytes;
    h = spare;
}

bool tblpark_t::recall(const pos_t& vnode, const ucard_t& spot, tblnode_p& h)
{
    const auto it = m_byvnode.find(vnode.getascard());
    if (it == m_byvnode.end())
        return false;
    const order_t::iterator at = it->second;
    m_byvnode.erase(it);
    // A node read from another cell than the position has now is out of date: it leaves the index
    // and the list as well, but h is not touched.
    const bool same = at->spot == spot;
    if (same) {
        if (m_spares.size() < maxspares) {
            // A spare keeps no run: a free node takes little memory.
            tblnode_t& spare = h.getobjref();
            spare.trimrun();
            spare.setcharge(0);
            m_spares.push_back(h);
        }
        h = at->node;
    }
    m_bytes -= at->bytes;
    // Erasing the entry drops the parked handle, which leaves h the only holder of the node it
    // took.
    m_order.erase(at);
    return same;
}

tblnode_p tblpark_t::takespare()
{
    if (m_spares.empty())
        return tblnode_p();
    tblnode_p h = m_spares.back();
    m_spares.pop_back();
    return h;
}

// ---- the cache

tblcache_t::tblcache_t() : lrulist_t(tid_tblnode_p) {}

tblnode_p tblcache_t::copyof(const tblnode_p& h)
{
    return h.isnil() ? tblnode_p() : tblnode_p(h.getobj(), true);
}

tblcache_t::tblcache_t(const tblcache_t& o)
    : lrulist_t(o), m_tids(o.m_tids), m_least(o.m_least), m_budget(o.m_budget),
      m_fixed(o.m_fixed), m_bufbytes(o.m_bufbytes), m_gb(copyof(o.m_gb)),
      m_root(copyof(o.m_root))
{
    // The parked nodes of the copy start with the default limit, so it is worked out again from
    // the copied budget and counts.
    limitparked();
}

tblcache_t& tblcache_t::operator=(const tblcache_t& o)
{
    if (this == &o)
        return *this;
    lrulist_t::operator=(o);
    m_parked.clear();
    m_tids = o.m_tids;
    m_least = o.m_least;
    m_budget = o.m_budget;
    m_fixed = o.m_fixed;
    m_bufbytes = o.m_bufbytes;
    // The marks and m_out name entries of the list just replaced, so none may count as handed out.
    newstep();
    limitparked();
    m_gb = copyof(o.m_gb);
    m_root = copyof(o.m_root);
    m_peek.deinit();
    return *this;
}

tblnode_p tblcache_t::makenode(typeid_t nodetid, xword_t rank) const
{
    tblnode_p h = tblnode_p::upcast(curator_t::lookup(nodetid).makeinstance(true), false);
    h.getobjref().setrank(rank);
    return h;
}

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
    r.setvnode(root);
    // A cell that can be read but does not hold a root fails too. m_root stays set on failure, so
    // ispopulated answers true until depopulate.
    return dir.readnode(tids.keytid, tids.datatid, r, db) && r.isroot();
}

void tblcache_t::populate(xword_t rank, xword_t n, ucard_t bytes)
{
    // getrank reads the buffers' rank back from this node, as its rank less one: buffers of rank 8
    // go with a gather buffer of rank 9.
    m_gb = makenode(m_tids.nodetid, rank + 1);
    m_gb.getobjref().setroot(true);
    m_bufbytes = 0;
    fill(tid_tblnode_p, n, [&] {
        tblnode_p h = makenode(m_tids.nodetid, rank);
        h.getobjref().setcharge(nodebytes(0));
        m_bufbytes += h.getobj().getcharge();
        return h;
    });
    newstep();
    m_budget = bytes;
    // For rank 8 this is nodebytes(21) + nodebytes(24): two node objects and 45 entries of 48
    // bytes, 2160 bytes of entries.
    m_fixed = bytes == 0 ? 0 : fixedbytes(rank);
    m_least = n;
    limitparked();
}

bool tblcache_t::initassign(xword_t n)
{
    // Measured before newstep, which empties the list of entries that settle walks.
    if (m_budget != 0)
        settle();
    newstep();
    return lrulist_t::initassign(n);
}

void tblcache_t::newstep()
{
    m_out.clear();
    // Raising the count makes all older marks stale without touching them. Step 0 is never
    // current, because 0 in m_outstep means not handed out.
    if (++m_step != 0)
        return;
    // The step count wrapped: no older mark may pass for the new step's.
    std::fill(m_outstep.begin(), m_outstep.end(), 0);
    m_step = 1;
}

void tblcache_t::handout(const pos_t& at)
{
    const xword_t id = getid(at);
    if (id >= m_outstep.size())
        m_outstep.resize(std::max<size_t>(id + 1, getcapacity()), 0);
    // An entry assigned again in the same step is listed once, so settle measures it once.
    if (m_outstep[id] == m_step)
        return;
    m_outstep[id] = m_step;
    m_out.push_back(at);
}

bool tblcache_t::isout(const pos_t& at) const
{
    const xword_t id = getid(at);
    return id < m_outstep.size() && m_outstep[id] == m_step;
}

void tblcache_t::settle(const pos_t& at)
{
    // A buffer is counted by its run: visiting its entries for the blocks
    // of their values at every step would cost a walk of the node.
    const tblnode_t& n = gethandleat(at).getobj();
    const ucard_t now = nodebytes(xword_t(n.runcapacity()));
    if (now == n.getcharge())
        return;
    // The old charge is part of the total, so taking it off first cannot go below zero. A run
    // grown from room for 8 entries to 16 adds 8 * 48 = 384 bytes.
    m_bufbytes = m_bufbytes - n.getcharge() + now;
    getnodeat(at).setcharge(now);
}

void tblcache_t::settle()
{
    for (const pos_t& at : m_out)
        settle(at);
}

void tblcache_t::trim(dbase_t& db, tbldir_t& dir, spotlist_t& retired)
{
    while (m_fixed + m_bufbytes > m_budget && getcount() > m_least) {
        const pos_t at = gettail();
        // A caller may still use a node handed out in this step, so trimming stops there even when
        // the budget is passed. Free buffers lie nearest the tail and go first.
        if (isout(at))
            return;
        // Read before droptail, which takes the node away.
        const ucard_t charge = getnodeat(at).getcharge();
        droptail([&](tblnode_t& old) { return dir.writenode(m_tids.keytid, m_tids.datatid, old, db, retired); });
        m_bufbytes -= charge;
    }
}

void tblcache_t::limitparked()
{
    if (m_budget == 0) {
        m_parked.setlimit(tblpark_t::parkbytes);
        return;
    }
    const ucard_t held = m_bufbytes + m_fixed;
    // The test keeps the unsigned difference from wrapping. A budget of 1000 with 300 fixed and
    // 500 in buffers leaves 200; at 1000 or more held, nothing stays parked.
    m_parked.setlimit(held < m_budget ? m_budget - held : 0);
}

void tblcache_t::depopulate()
{
    m_parked.clear();
    clear();
    newstep();
    m_bufbytes = 0;
    m_least = 0;
    m_budget = 0;
    m_fixed = 0;
    m_gb.deinit();
    m_root.deinit();
    m_peek.deinit();
}

bool tblcache_t::isroot(const pos_t& vnode) const
{
    return m_root.isnotnil() && m_root.getobj().getvnode() == vnode;
}

bool tblcache_t::missevicts(const pos_t& vnode)
{
    // A buffer holding vnode, valid or free, is a hit that evicts nothing.
    return !isroot(vnode) && !m_parked.isparked(vnode) && !hasroom() && wouldevict(vnode, false);
}

tblnode_t& tblcache_t::peeknode(const pos_t& vnode)
{
    // One node is made at the first use and then reused, so the next call changes what an earlier
    // reference shows.
    if (m_peek.isnil())
        m_peek = makenode(m_tids.nodetid, getrank());
    tblnode_t& n = m_peek.getobjref();
    n.setvnode(vnode);
    return n;
}

tblnode_t& tblcache_t::assign(const pos_t& vnode, bool fresh, dbase_t& db, tbldir_t& dir, spotlist_t& retired)
{
    if (isroot(vnode))
        return m_root.getobjref();
    upkeep(db, dir, retired);
    // Growing comes before take, so that take finds the new free buffer instead of evicting.
    // Without a budget hasroom is false and the count stays fixed.
    if (hasroom() && wouldevict(vnode, fresh)) {
        tblnode_p h = makenode(m_tids.nodetid, getrank());
        h.getobjref().setcharge(nodebytes(0));
        m_bufbytes += h.getobj().getcharge();
        grow(h);
        limitparked();
    }
    tblnode_t& n = take(vnode, fresh, [&](tblnode_t& old) {
        // Asked before writenode, which marks the node clean. A node that had to be written is not
        // parked, as the write changes the heap's stamp and the next sync would drop it.
        const bool clean = !old.isdirty();
        if (!dir.writenode(m_tids.keytid, m_tids.datatid, old, db, retired))
            return false;
        if (clean)
            park(old, dir);
        return true;
    });
    if (m_budget != 0)
        handout(gethead());
    // A fresh node has no earlier contents to take back, and a valid one is a hit; only a miss
    // looks among the parked nodes.
    if (fresh || n.isvalid())
        return n;
    return recall(vnode, dir);
}

tblnode_t* tblcache_t::retake(const pos_t& vnode, dbase_t& db, tbldir_t& dir, spotlist_t& retired)
{
    upkeep(db, dir, retired);
    tblnode_t* n = takehead(vnode);
    if (n != nullptr && m_budget != 0)
        handout(gethead());
    return n;
}

void tblcache_t::upkeep(dbase_t& db, tbldir_t& dir, spotlist_t& retired)
{
    m_parked.sync(db.getstamp());
    if (m_budget == 0)
        return;
    // The order matters: settle brings the total up to date, trim acts on it, and limitparked
    // shares out what is then left.
    settle();
    trim(db, dir, retired);
    limitparked();
}

void tblcache_t::park(tblnode_t& node, tbldir_t& dir)
{
    const ucard_t spot = dir.spotof(node.getvnode());
    // Without a budget the parked nodes are held to parkbytes by their
    // runs alone, which spares the visit of entries with blocks.
    const ucard_t bytes = m_budget != 0 ? memoryof(node) : nodebytes(xword_t(node.runcapacity()));
    if (bytes > m_parked.getlimit())
        return;
    const ucard_t charge = node.getcharge();
    tblnode_p& h = gethandleat(getcursor());
    {
        // The scope ends this handle on the spare before settle runs below, whose getnodeat raises
        // when a node's handle is shared.
        tblnode_p spare = m_parked.takespare();
        if (spare.isnil())
            spare = makenode(m_tids.nodetid, node.getrank());
        m_parked.park(h, spot, xword_t(std::min<ucard_t>(bytes, 0xFFFFFFFFu)), spare);
    }
    // A changed handle means the node was parked. The reference stays good, as the parked list now
    // holds the node.
    if (&h.getobj() != &node) {
        // The node left the buffers for the parked ones; the spare in its
        // place is counted as it is.
        node.setcharge(0);
        m_bufbytes -= charge;
        if (m_budget != 0)
            settle(getcursor());
    }
}

tblnode_t& tblcache_t::recall(const pos_t& vnode, tbldir_t& dir)
{
    const pos_t at = gethead();
    tblnode_p& h = gethandleat(at);
    // Read first, because the parked nodes' recall clears this node's charge or drops the node.
    const ucard_t charge = h.getobj().getcharge();
    if (m_parked.recall(vnode, dir.spotof(vnode), h)) {
        // The buffer's node went to the spares, which count for nothing.
        m_bufbytes -= charge;
        // From a charge of 0, settle adds the node's full measure to the total.
        h.getobjref().setcharge(0);
        if (m_budget != 0)
            settle(at);
    }
    return h.getobjref();
}

bool tblcache_t::flush(tbldir_t& dir, dbase_t& db, spotlist_t& retired, bool keep)
{
    if (m_root.isnotnil()) {
        tblnode_t& r = m_root.getobjref();
        // A root of another version than dir's is passed over, not written, and does not fail the
        // flush.
        if (r.isvalid() && r.getverid() == dir.getverid() &&
            !dir.writenode(m_tids.keytid, m_tids.datatid, r, db, retired))
            return false;
    }
    return releaseall(
        dir.getverid(), [&](tblnode_t& n) { return dir.writenode(m_tids.keytid, m_tids.datatid, n, db, retired); },
        !keep);
}

void tblcache_t::discard(const tbldir_t& dir)
{
    m_parked.clear();
    releaseall(dir.getverid(), [](tblnode_t&) { return true; });
}

void tblcache_t::unassign(const tblnode_t& node)
{
    release(node.getvnode());
}

} // namespace brm
