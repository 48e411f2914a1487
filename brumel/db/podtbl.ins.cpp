// podtbl.ins: the write side of a persistent table: inserting and removing
// keys and data values and keeping the B-tree balanced on the way down. A
// walk rebalances a child before it steps into it, when the child is full
// (insertion) or sparse (removal), by gathering it with two neighbours into
// the gather buffer and scattering the buffer over as many nodes as the
// fill rules ask for; the root grows a level when it is full and shrinks
// one when its three children fit into it.
#include "brumel/db/podtbl.h"

#include <algorithm>

namespace brm {

// Node access

void table_t::unreadable() { BRM_RAISE(err::failed); }

namespace {

// A link as the setters store it: the nil position of a missing neighbour
// is node 0, which no leaf is.
pos_t linkof(const pos_t& vnode) { return vnode.isnil() ? pos_t(0, 0) : vnode; }

// The entries node j of n gets when total entries are dealt out: total / n
// each, one more for nodes 1 to total % n (node 0 never takes the rest).
xword_t shareof(ucard_t total, xword_t n, xword_t j)
{
    return xword_t(total / n) + (j >= 1 && j <= total % n ? 1 : 0);
}

} // namespace

tblnode_t& table_t::loadnode(const pos_t& vnode)
{
    // Links come from stored packets: one that leaves the version is a
    // damaged node, not a broken precondition.
    // One look-up of the directory serves the check and the cache.
    tbldir_t& dir = getcurdiref();
    if (!dir.isvalid(vnode))
        unreadable();
    tblnode_t& node = m_cache.assign(vnode, false, getdbs(), dir, m_written.retired);
    if (!node.isvalid()) {
        if (!readnode(node)) {
            // A packet that failed half way may have set the flags: the
            // buffer must not pass for the node on the next assignment.
            node.invalidate();
            unreadable();
        }
        // A node just read holds what its cell holds: valid, but not dirty.
        node.validate();
        node.makeclean();
    }
    return node;
}

pos_t table_t::childof(const tblnode_t& node, const rvalue_t& key, bias_t& bias, xword_t& i)
{
    bias = node.bsearch(getsortorder(), key, i);
    if (bias.nd())
        unreadable();
    return bias.ge() ? node.getrchild(i) : node.getlchild(i);
}

tblnode_t& table_t::loadchildof(const tblnode_t& node, const rvalue_t& key, bias_t& bias, xword_t& i)
{
    return loadnode(childof(node, key, bias, i));
}

void table_t::updatesctx(searchctx_t& ctx, const pos_t& vnode, xword_t i, const bias_t& bias)
{
    ++ctx.depth;
    if (bias.ge() || i != 0) {
        ctx.found = true;
        ctx.leftmost = false;
        ctx.pos = vnode;
        ctx.slot = bias.lt() ? i - 1 : i;
    } else if (ctx.found) {
        ctx.leftmost = true;
    }
}

// A change starts only on an open table that may be written, with a key
// the stored keys can be compared with; a key that cannot be placed would
// otherwise fail half way down, after rebalancing.
bool table_t::canchange(const rvalue_t& key)
{
    if (!isopened() || !iswritable() || key.isnone())
        return false;
    const tblnode_t& root = getrootref();
    // An integer key always finds its place: keys of other types order
    // by type id. Only other keys need the search to tell.
    if (root.isempty() || curator_t::isinteger(key.gettypeid()))
        return true;
    xword_t i = 0;
    return !root.bsearch(getsortorder(), key, i).nd();
}

template <class F>
bool table_t::changing(F f)
{
    try {
        return f();
    } catch (...) {
        // The tree in memory may be half changed: it must never be stored.
        setbroken();
        throw;
    }
}

// Insertion

bool table_t::insert(const rvalue_t& key, const rvalue_t& data, bool overwrite)
{
    if (data.isnone())
        return false;
    return changing([&] { return insertfrom(key, &data, overwrite); });
}

bool table_t::insertkey(const rvalue_t& key, bool purge)
{
    return changing([&] { return insertfrom(key, nullptr, purge); });
}

bool table_t::insertfrom(const rvalue_t& key, const rvalue_t* data, bool flag)
{
    pos_t current;
    if (!canchange(key) || !preinsert(current))
        return false;
    searchctx_t ctx;
    initassign();
    tblnode_t* node = &loadnode(current);
    for (xword_t level = 0;; ++level) {
        if (node->isleaf())
            return data ? insertleaf(*node, key, *data, ctx, flag) : insertleaf(*node, key, ctx, flag);
        const tblnode_t* child = insertwalk(*node, key, ctx);
        if (child == nullptr)
            return false;
        if (level >= maxlevels)
            unreadable();
        // Each level is a step of its own; the child insertwalk just
        // loaded is taken again from the head rather than looked up.
        current = child->getvnode();
        initassign();
        node = m_cache.retake(current, getdbs(), getcurdiref(), m_written.retired);
        if (node == nullptr)
            node = &loadnode(current);
    }
}

bool table_t::preinsert(pos_t& vnode)
{
    if (!isopened())
        return false;
    tblnode_t& root = getrootref();
    if (root.isfull()) {
        initassign();
        gatherctx_t step;
        step.insertion = true;
        if (!gatherroot(step))
            return false;
        scatter(root, 0, step);
        tableinfo_t& info = getinforef();
        ++info.depth;
        ++info.maxdepth;
    }
    vnode = root.getvnode();
    return true;
}

tblnode_t* table_t::insertwalk(tblnode_t& node, const rvalue_t& key, searchctx_t& ctx)
{
    bias_t bias(cmp_nd);
    xword_t i = 0;
    tblnode_t* child = &loadchildof(node, key, bias, i);
    if (child->isfull()) {
        gatherctx_t step;
        step.insertion = true;
        xword_t at = i;
        if (!gather(node, step, at))
            return nullptr;
        scatter(node, at, step);
        child = &loadchildof(node, key, bias, i);
    }
    updatesctx(ctx, node.getvnode(), i, bias);
    return child;
}

bool table_t::insertleaf(tblnode_t& leaf, const rvalue_t& key, const rvalue_t& data, searchctx_t& ctx,
                         bool overwrite)
{
    return placeleaf(leaf, key, &data, ctx, overwrite);
}

bool table_t::insertleaf(tblnode_t& leaf, const rvalue_t& key, searchctx_t& ctx, bool purge)
{
    return placeleaf(leaf, key, nullptr, ctx, purge);
}

bool table_t::placeleaf(tblnode_t& leaf, const rvalue_t& key, const rvalue_t* data, searchctx_t& ctx, bool flag)
{
    tableinfo_t& info = getinforef();
    info.depth = ctx.depth;
    info.maxdepth = std::max(info.maxdepth, ctx.depth);
    xword_t at = 0;
    if (!leaf.isempty()) {
        xword_t i = 0;
        const bias_t bias = leaf.bsearch(getsortorder(), key, i);
        if (bias.nd())
            return false;
        if (bias.eq()) {
            const xword_t before = leaf.getndata(i);
            if (!data) {
                xword_t n = 0;
                if (flag && leaf.purgedata(i, n) && n != 0) {
                    info.datacount -= n;
                    ++info.dataupdates;
                }
                return true;
            }
            if (!leaf.insertdata(i, *data, getseqorder(), flag))
                return false;
            ++info.dataupdates;
            info.datacount += leaf.getndata(i) - before;
            return true;
        }
        at = bias.gt() ? i + 1 : i;
    }
    if (data)
        leaf.insertat(at, key, *data);
    else
        leaf.insertat(at, key);
    if (ctx.leftmost && at == 0)
        loadnode(ctx.pos).updatekey(ctx.slot, key);
    ++info.keysadded;
    if (data)
        ++info.datacount;
    return true;
}

// Removal

bool table_t::removekey(const rvalue_t& key) { return removeleaf(key, rm_key); }

bool table_t::removefirst(const rvalue_t& key) { return removeleaf(key, rm_first); }

bool table_t::removelast(const rvalue_t& key) { return removeleaf(key, rm_last); }

bool table_t::removeleaf(const rvalue_t& key, xword_t mode)
{
    if (!canchange(key) || getrootref().isempty())
        return false;
    return changing([&] {
        searchctx_t ctx;
        pos_t current = getrootref().getvnode();
        for (xword_t level = 0;; ++level) {
            if (level > maxlevels)
                unreadable();
            initassign();
            tblnode_t& node = loadnode(current);
            if (!node.isleaf()) {
                current = removewalk(node, key, ctx);
                if (current.isnil())
                    return false;
                continue;
            }
            xword_t i = 0;
            if (!node.bsearch(getsortorder(), key, i).eq())
                return false;
            bool gone = true;
            xword_t n = 0;
            xword_t dropped = 0;
            if (mode == rm_key) {
                node.release(i, n);
                dropped = n;
            } else {
                node.release(i, mode == rm_first, gone, n);
                dropped = gone ? n : 1;
            }
            if (gone && ctx.leftmost && i == 0 && !node.isempty())
                loadnode(ctx.pos).updatekey(ctx.slot, node, 0);
            tableinfo_t& info = getinforef();
            if (gone)
                ++info.keysremoved;
            info.datacount -= dropped;
            return true;
        }
    });
}

pos_t table_t::removewalk(tblnode_t& node, const rvalue_t& key, searchctx_t& ctx)
{
    bias_t bias(cmp_nd);
    xword_t i = 0;
    tblnode_t* child = &loadchildof(node, key, bias, i);
    if (child->issparse()) {
        gatherctx_t step;
        step.insertion = false;
        xword_t at = i;
        if (!gather(node, step, at))
            return pos_t::nil();
        if (node.isroot() && node.getct() == 2 && getgbref().getct() < (3 * node.getmaxct()) / 4 + 2) {
            if (!scatterroot(step))
                return pos_t::nil();
            tableinfo_t& info = getinforef();
            --info.depth;
            info.nodesremoved += 3;
            return node.getvnode();
        }
        scatter(node, at, step);
        child = &loadchildof(node, key, bias, i);
    }
    updatesctx(ctx, node.getvnode(), i, bias);
    return child->getvnode();
}

bool table_t::removeat(pospos_t& cursor, xword_t keyopt)
{
    const pos_t vnode = cursor.gethi();
    const pos_t pos = cursor.getlo();
    cursor.nilify();
    if (vnode.isnil() || !isopened() || !iswritable())
        return false;
    tblnode_t* leaf = nullptr;
    changing([&] {
        initassign();
        leaf = &loadleaf(vnode);
        return true;
    });
    // The node's own checks raise before it changes anything.
    union_t key;
    if (leaf->querypurge(pos, keyopt, key))
        return key.hasdata() && removekey(key.getvalue());
    bool changed = false, keyremoved = false, dataremoved = false;
    if (!leaf->deletedata(pos, keyopt, changed, keyremoved, dataremoved))
        return false;
    tableinfo_t& info = getinforef();
    if (changed)
        ++info.dataupdates;
    if (keyremoved)
        ++info.keysremoved;
    if (dataremoved)
        --info.datacount;
    return true;
}

bool table_t::removeall()
{
    union_t key, data;
    while (movefirst(key, data).isnotnil())
        if (!removekey(key.getvalue()))
            return false;
    return true;
}

// Changes of the data values of one key, without rebalancing

bool table_t::prune(const rvalue_t& key)
{
    if (!canchange(key))
        return false;
    return changing([&] {
        bias_t bias(cmp_nd);
        xword_t i = 0;
        tblnode_t* leaf = findleaf(key, bias, i);
        if (!leaf || !bias.eq())
            return false;
        xword_t n = 0;
        leaf->purgedata(i, n);
        tableinfo_t& info = getinforef();
        info.datacount -= n;
        ++info.dataupdates;
        return true;
    });
}

bool table_t::update(const rvalue_t& key, const rvalue_t& data)
{
    if (data.isnone() || !canchange(key))
        return false;
    return changing([&] {
        bias_t bias(cmp_nd);
        xword_t i = 0;
        tblnode_t* leaf = findleaf(key, bias, i);
        if (!leaf || !bias.eq())
            return false;
        xword_t n = 0;
        leaf->updatedata(i, data, n);
        tableinfo_t& info = getinforef();
        info.datacount += 1 - n;
        ++info.dataupdates;
        return true;
    });
}

bool table_t::replace(const pospos_t& cursor, const rvalue_t& data)
{
    if (cursor.isnil() || data.isnone() || !isopened() || !iswritable())
        return false;
    tblnode_t* leaf = nullptr;
    changing([&] {
        initassign();
        leaf = &loadleaf(cursor.gethi());
        return true;
    });
    if (!leaf->replacedata(cursor.getlo(), data))
        return false;
    ++getinforef().dataupdates;
    return true;
}

// Rebalancing

bool table_t::gatherroot(gatherctx_t& step)
{
    tblnode_t& root = getrootref();
    tblnode_t& gb = getgbref();
    gb.invalidate();
    if (gb.takeentries(root) == tblnode_t::noroom)
        return false;
    if (!root.isleaf())
        gb.setlchild(0, root.getlchild(0));
    gb.setleaf(root.isleaf());
    root.removeall();
    step.count = 0;
    return true;
}

bool table_t::gather(tblnode_t& parent, gatherctx_t& step, xword_t& i)
{
    if (parent.getct() < 2)
        unreadable();
    if (parent.islast(i))
        --i;
    tblnode_t& a = loadnode(parent.getlchild(i));
    tblnode_t& b = loadnode(parent.getrchild(i));
    tblnode_t& c = loadnode(parent.getrchild(i + 1));
    const bool inner = !a.isleaf();
    if (b.isleaf() == inner || c.isleaf() == inner)
        unreadable();
    tblnode_t& gb = getgbref();
    gb.invalidate();
    // The entries are moved into the buffer, not copied: all of them must
    // fit before the first moves, so that a gathering that fails leaves the
    // three nodes as they were.
    const ucard_t total = ucard_t(a.getct()) + b.getct() + c.getct() + (inner ? 2 : 0);
    if (total > gb.getroom())
        return false;
    if (inner)
        gb.setlchild(0, a.getlchild(0));
    gb.takeentries(a);
    gb.setleaf(!inner);
    step.nodes[0] = &a;
    step.count = 3;
    tblnode_t* const siblings[2] = {&b, &c};
    for (xword_t k = 0; k < 2; ++k) {
        tblnode_t& node = *siblings[k];
        step.nodes[k + 1] = &node;
        if (inner) {
            const xword_t j = gb.append(parent, i + k);
            gb.setrchild(j, node.getlchild(0));
        }
        gb.takeentries(node);
    }
    return true;
}

xword_t table_t::assignbufs(gatherctx_t& step, bool leaf)
{
    const ucard_t k = getrank();
    const ucard_t kx = leaf ? k : k + 1;
    const bool ins = step.insertion;
    const ucard_t upper = kx - (ins ? 2 : 1);
    const ucard_t upperlast = k - (ins ? 2 : 1);
    const ucard_t lower = kx / 2 + (ins ? 0 : 1);
    const ucard_t lowerlast = k / 2 + (ins ? 0 : 1);
    tblnode_t& gb = getgbref();
    const ucard_t total = gb.getct();
    tableinfo_t& info = getinforef();
    xword_t n = step.count;
    for (;;) {
        if (n == 0 || total > (n - 1) * upper + upperlast) {
            if (n == maxgather)
                unreadable();
            const pos_t vnode = allocvnode();
            if (vnode.isnil())
                unreadable();
            tblnode_t& node = assign(vnode, true);
            node.setnilinks();
            node.setrootleaf(false, leaf);
            if (leaf && n > 0) {
                tblnode_t& last = *step.nodes[n - 1];
                node.setprevn(last.getvnode());
                node.setnextn(linkof(last.getnextn()));
                last.setnextn(vnode);
            }
            step.nodes[n++] = &node;
            ++info.nodesadded;
            continue;
        }
        if (n < 2 || total >= (n - 1) * lower + lowerlast)
            break;
        tblnode_t& last = *step.nodes[--n];
        if (leaf)
            step.nodes[n - 1]->setnextn(linkof(last.getnextn()));
        deallocvnode(last.getvnode());
        unassign(last);
        step.nodes[n] = nullptr;
        ++info.nodesremoved;
    }
    // The nodes stay empty until the scatter moves each its share (see
    // shareof) out of the buffer.
    for (xword_t j = 0; j < n; ++j)
        step.nodes[j]->removeall();
    step.count = n;
    return n;
}

void table_t::scatter(tblnode_t& parent, xword_t i, gatherctx_t& step)
{
    if (getgbref().isleaf())
        scatterleaf(parent, i, step);
    else
        scatternode(parent, i, step);
    getgbref().invalidate();
}

xword_t table_t::reshape(tblnode_t& parent, xword_t i, gatherctx_t& step, bool leaf)
{
    const bool empty = parent.isempty();
    const xword_t before = step.count;
    const xword_t n = assignbufs(step, leaf);
    parent.setleaf(false);
    if (n != before) {
        const tblnode_t& last = *step.nodes[n - 1];
        if (leaf && last.getnextn().isnotnil())
            loadleaf(last.getnextn()).setprevn(last.getvnode());
        if (n < before)
            parent.remove(i, before - n);
        else
            parent.insertat(i, n - before);
        if (empty)
            parent.truncate(1);
    }
    return n;
}

void table_t::scatterleaf(tblnode_t& parent, xword_t i, gatherctx_t& step)
{
    tblnode_t& gb = getgbref();
    const ucard_t total = gb.getct();
    const xword_t n = reshape(parent, i, step, true);
    // From the last node back, each node moving its share off the end of
    // the buffer: the buffer only ever loses its tail. Node j > 0 goes
    // right of parent entry i + j - 1.
    for (xword_t j = n; j-- > 0;) {
        tblnode_t& node = *step.nodes[j];
        const xword_t size = shareof(total, n, j);
        if (j == 0) {
            parent.setlchild(i, node.getvnode());
        } else {
            // The new separator is a copy of the node's first key.
            parent.updatekey(i + j - 1, gb, gb.getct() - size);
            parent.setrchild(i + j - 1, node.getvnode());
        }
        node.taketail(gb, size);
        node.setleaf(true);
    }
    for (xword_t j = 0; j < n; ++j)
        step.nodes[j]->validate();
    parent.validate();
}

void table_t::scatternode(tblnode_t& parent, xword_t i, gatherctx_t& step)
{
    tblnode_t& gb = getgbref();
    const ucard_t total = gb.getct();
    const xword_t n = reshape(parent, i, step, false);
    // From the last node back, as scatterleaf.
    for (xword_t j = n; j-- > 0;) {
        tblnode_t& node = *step.nodes[j];
        const xword_t share = shareof(total, n, j);
        if (j == 0) {
            node.setlchild(0, gb.getlchild(0));
            parent.setlchild(i, node.getvnode());
            node.taketail(gb, share);
        } else {
            // The first entry of the share goes up as the separator; its
            // child becomes the node's child 0, and the node keeps the
            // share less that entry.
            if (share == 0)
                unreadable();
            const xword_t size = share - 1;
            const xword_t s = gb.getct() - size - 1;
            node.setlchild(0, gb.getrchild(s));
            parent.updatekey(i + j - 1, gb, s);
            parent.setrchild(i + j - 1, node.getvnode());
            node.taketail(gb, size);
            gb.truncate(1);
        }
        node.setleaf(false);
    }
    for (xword_t j = 0; j < n; ++j)
        step.nodes[j]->validate();
    parent.validate();
}

bool table_t::scatterroot(gatherctx_t& step)
{
    tblnode_t& root = getrootref();
    tblnode_t& gb = getgbref();
    root.removeall();
    if (root.takeentries(gb) == tblnode_t::noroom)
        return false;
    if (gb.isleaf())
        root.setnilinks();
    else
        root.setlchild(0, gb.getlchild(0));
    root.setleaf(gb.isleaf());
    root.makedirty();
    gb.invalidate();
    for (xword_t j = 0; j < step.count; ++j) {
        deallocvnode(step.nodes[j]->getvnode());
        unassign(*step.nodes[j]);
    }
    return true;
}

} // namespace brm
