// podarc: editing the archive tree: making roots, adding nodes with their
// link steps, removing nodes and subtrees, moving and sorting slot data,
// copying subtrees within and between archives, joining and planting.
#include "brumel/db/podarc.h"

#include <utility>
#include <vector>

namespace brm {

// ---------------------------------------------------------------- link steps

pospos_t archive_t::insroot(const pospos_t& n)
{
    // Checked before the root moves, so a failed allocation keeps the tree.
    chkisallocd(n);
    // Read before setroot overwrites it. A nil old root means the tree was empty and n stays
    // alone. Otherwise insdown hangs the old root before the children n may already have, as a
    // copied top does.
    const pospos_t old = getroot();
    setroot(n);
    if (old.isnotnil())
        insdown(n, old);
    return n;
}

// Puts n in anchor's place and makes anchor n's first child. With P holding A, B, C and n holding
// X, Y, insup(B, n) leaves P with A, n, C and n with B, X, Y.
bool archive_t::insup(const pospos_t& anchor, const pospos_t& n)
{
    if (isroot(anchor))
        return false;
    // All four neighbours are read before the first put, because the writes below overwrite
    // anchor's up, next and prev edges and n's down edge.
    const pospos_t parent = up(anchor);
    const pospos_t d = down(n);
    const pospos_t nx = next(anchor);
    const pospos_t pv = prev(anchor);
    put(n, up_edge, parent);
    put(n, down_edge, anchor);
    put(anchor, up_edge, n);
    // The parent points only at its first child, so its down edge changes only when anchor was
    // first.
    if (pv.isnil())
        put(parent, down_edge, n);
    if (nx.isnotnil()) {
        put(n, next_edge, nx);
        put(nx, prev_edge, n);
    }
    if (pv.isnotnil()) {
        put(n, prev_edge, pv);
        put(pv, next_edge, n);
    }
    // Anchor now heads n's child list. Its old previous sibling, if any, belongs to n, so the edge
    // has to be cleared.
    put(anchor, prev_edge, nilnode());
    // n's former children follow anchor.
    put(anchor, next_edge, d);
    if (d.isnotnil())
        put(d, prev_edge, anchor);
    return true;
}

bool archive_t::insnext(const pospos_t& anchor, const pospos_t& n)
{
    if (isroot(anchor))
        return false;
    put(n, up_edge, up(anchor));
    const pospos_t nx = next(anchor);
    // For a last anchor nothing is written: n is expected to arrive with nil sibling edges, so it
    // simply becomes the new end of the chain.
    if (nx.isnotnil()) {
        put(n, next_edge, nx);
        put(nx, prev_edge, n);
    }
    put(n, prev_edge, anchor);
    put(anchor, next_edge, n);
    return true;
}

bool archive_t::insprev(const pospos_t& anchor, const pospos_t& n)
{
    if (isroot(anchor))
        return false;
    const pospos_t parent = up(anchor);
    put(n, up_edge, parent);
    const pospos_t pv = prev(anchor);
    if (pv.isnil())
        put(parent, down_edge, n);
    put(n, next_edge, anchor);
    put(anchor, prev_edge, n);
    if (pv.isnotnil()) {
        put(n, prev_edge, pv);
        put(pv, next_edge, n);
    }
    return true;
}

// Accepts any anchor, the root included, and always returns true; the bool is there so that it
// fits the step pointer of addwith and addswith. Only n's up and next edges are set, so a subtree
// already below n is kept.
bool archive_t::insdown(const pospos_t& anchor, const pospos_t& n)
{
    const pospos_t d = down(anchor);
    put(n, up_edge, anchor);
    put(anchor, down_edge, n);
    if (d.isnotnil()) {
        put(n, next_edge, d);
        put(d, prev_edge, n);
    }
    return true;
}

bool archive_t::insdownl(const pospos_t& anchor, const pospos_t& n)
{
    const pospos_t d = down(anchor);
    put(n, up_edge, anchor);
    if (d.isnil()) {
        put(anchor, down_edge, n);
    } else {
        // The parent holds no edge to its last child, so the sibling chain is followed from the
        // first one; the cost grows with the number of children.
        const pospos_t l = last(d);
        put(n, prev_edge, l);
        put(l, next_edge, n);
    }
    return true;
}

// ---------------------------------------------------------------- roots

pospos_t archive_t::makeroot(xword_t n)
{
    return insroot(allocnode(nedges, n));
}

pospos_t archive_t::makeroot(const string_t& name)
{
    const pospos_t r = makeroot(1);
    if (r.isnotnil())
        setnodename(r, name);
    return r;
}

pospos_t archive_t::makeroot(const rvalue_t& value, xword_t slot)
{
    // Slots count from 0, so storing in slot 2 takes a row of three slots.
    return insroot(allocnode(value, slot, nedges, slot + 1));
}

// ---------------------------------------------------------------- adds

pospos_t archive_t::addwith(const pospos_t& anchor, xword_t n,
                            bool (archive_t::*step)(const pospos_t&, const pospos_t&))
{
    // Checked before allocating, so a bad anchor leaves no stray node behind.
    chkisallocd(anchor);
    pospos_t made = allocnode(nedges, n);
    if (!(this->*step)(anchor, made)) {
        freenode(made);
        return nilnode();
    }
    return made;
}

pospos_t archive_t::addup(const pospos_t& anchor, xword_t n)
{
    // Must come before isroot: in an empty archive the root is nil, and a nil anchor would compare
    // equal to it.
    chkisallocd(anchor);
    if (isroot(anchor))
        return insroot(allocnode(nedges, n));
    return addwith(anchor, n, &archive_t::insup);
}

pospos_t archive_t::addnext(const pospos_t& anchor, xword_t n)
{
    return addwith(anchor, n, &archive_t::insnext);
}

pospos_t archive_t::addprev(const pospos_t& anchor, xword_t n)
{
    return addwith(anchor, n, &archive_t::insprev);
}

pospos_t archive_t::adddown(const pospos_t& anchor, xword_t n)
{
    return addwith(anchor, n, &archive_t::insdown);
}

pospos_t archive_t::adddownl(const pospos_t& anchor, xword_t n)
{
    return addwith(anchor, n, &archive_t::insdownl);
}

pospos_t archive_t::withvalue(const pospos_t& made, xword_t slot, const rvalue_t& value)
{
    // When the add was refused, made is nil and this call is what raises.
    setvalue(made, slot, value);
    return made;
}

pospos_t archive_t::addvup(const rvalue_t& value, const pospos_t& anchor, xword_t slot)
{
    return withvalue(addup(anchor, slot + 1), slot, value);
}

pospos_t archive_t::addvnext(const rvalue_t& value, const pospos_t& anchor, xword_t slot)
{
    return withvalue(addnext(anchor, slot + 1), slot, value);
}

pospos_t archive_t::addvprev(const rvalue_t& value, const pospos_t& anchor, xword_t slot)
{
    return withvalue(addprev(anchor, slot + 1), slot, value);
}

pospos_t archive_t::addvdown(const rvalue_t& value, const pospos_t& anchor, xword_t slot)
{
    return withvalue(adddown(anchor, slot + 1), slot, value);
}

pospos_t archive_t::addvdownl(const rvalue_t& value, const pospos_t& anchor, xword_t slot)
{
    return withvalue(adddownl(anchor, slot + 1), slot, value);
}

// ---------------------------------------------------------------- removing

bool archive_t::remove(pospos_t& node)
{
    // The root takes the whole version with it, including nodes outside the tree. The caller's
    // position is cleared even if removeall returns false.
    if (isroot(node)) {
        const bool done = removeall();
        node = nilnode();
        return done;
    }
    prune(node);
    // The neighbours are read while node is still allocated; once it is freed its edges are gone.
    const pospos_t u = up(node);
    const pospos_t nx = next(node);
    const pospos_t pv = prev(node);
    // A first child hands the parent's down edge to its next sibling, or nil if it was the only
    // child. A node with neither parent nor previous sibling, such as the unlinked copy that
    // addswith discards, skips both branches and is just freed.
    if (pv.isnil() && u.isnotnil()) {
        put(u, down_edge, nx);
        if (nx.isnotnil())
            put(nx, prev_edge, nilnode());
    } else if (pv.isnotnil()) {
        put(pv, next_edge, nx);
        if (nx.isnotnil())
            put(nx, prev_edge, pv);
    }
    return freenode(node);
}

void archive_t::prune(const pospos_t& node)
{
    // For a node with children A and B, where A has child C, the order is B, C, A, and the loop
    // stops on reaching node. A leaf stops it at once.
    stack_t stack = dfstart(node);
    // Post-order: each node is freed only after the walk is past it, and
    // node itself comes last.
    for (pospos_t x = dfnext(stack, nolimit); x.isnotnil() && x != node; x = dfnext(stack, nolimit)) {
        loose(x);
        freenode(x);
    }
}

void archive_t::isolate(const pospos_t& node)
{
    xword_t steps = 0;
    for (pospos_t c = first(node); c.isnotnil();) {
        step(steps);
        pospos_t x = c;
        // Advances before the removal, since remove frees x and its next edge with it.
        c = next(c);
        if (x != node)
            remove(x);
    }
}

bool archive_t::removeall()
{
    if (isempty())
        return false;
    if (!freeall())
        return false;
    // Only reached once freeall has succeeded; after a failure the root still names the old tree.
    setroot(nilnode());
    return true;
}

// ---------------------------------------------------------------- slot data

bool archive_t::shuffle(xword_t count)
{
    if (isempty())
        return false;
    pospos_t a = pickfirst();
    pospos_t b = pickafter(a);
    while (b.isnotnil()) {
        // Pairs do not overlap: five nodes give swaps 1-2 and 3-4, and the fifth keeps its row.
        // The count is tested after the swap, so a count of 0 still exchanges one pair.
        swapdata(a, *this, b);
        a = pickafter(b);
        b = a.isnil() ? a : pickafter(a);
        if (count == 0)
            break;
        --count;
    }
    return true;
}

bool archive_t::sortdata(const pospos_t& start, srtorder_t order, xword_t limit)
{
    // First walk: collects the values. The second walk below uses the same start and limit and
    // changes no edges, so it meets the same slots in the same order.
    dlist_t values = getbfdata(start, limit);
    if (!values.sort(order, 0))
        return false;
    pos_t at = values.gethead();
    queue_t queue = bfstart(start);
    for (pospos_t x = bfnext(queue, limit); x.isnotnil() && at.isnotnil(); x = bfnext(queue, limit)) {
        const xword_t n = getnslots(x);
        for (xword_t i = 0; i < n && at.isnotnil(); ++i) {
            union_t item;
            // Slots without a value were not collected and must not use up a sorted one.
            // Ascending, the rows (5, empty) and (2, 9) become (2, empty) and (5, 9).
            if (!getitem(x, i, item) || !item.hasdata())
                continue;
            setitem(x, i, static_cast<const union_t&>(values.getelt(at, 0)));
            values.movenext(at, true);
        }
    }
    return true;
}

// ---------------------------------------------------------------- copying

pospos_t archive_t::copy(const pospos_t& node, archive_t& archive)
{
    // Node belongs to archive, not to this one, so archive does the check; the new top is
    // allocated here.
    archive.chkisallocd(node);
    const pospos_t top = allocnode(nedges, archive.getnslots(node));
    copydata(top, archive, node);
    return copynochks(top, node, archive);
}

pospos_t archive_t::copy(const pospos_t& target, const pospos_t& source, archive_t& archive, bool keepdata)
{
    archive.chkisallocd(source);
    if (!keepdata)
        copydata(target, archive, source);
    return copynochks(target, source, archive);
}

// Walks source with an explicit stack of (source node, its copy) pairs, so a deep tree does not
// deepen the call stack. The copies are placed before any children target already has, which is
// why plant prunes first.
pospos_t archive_t::copynochks(const pospos_t& target, const pospos_t& source, archive_t& archive)
{
    // Taken before copying: a copy within one archive raises the count.
    const xword_t bound = archive.nallocdnodes();
    xword_t copied = 0;
    std::vector<std::pair<pospos_t, pospos_t>> stack{{source, target}};
    while (!stack.empty()) {
        // Copied out by value, because pop_back and the later emplace_back would invalidate
        // references into the vector.
        const pospos_t s = stack.back().first, t = stack.back().second;
        stack.pop_back();
        pospos_t made;
        archive.eachchild(s, [&](const pospos_t& c) {
            // A sound subtree has fewer nodes below its top than the archive holds in all. Passing
            // the bound means a cycle, or a target inside source whose fresh copies are being
            // walked again.
            if (++copied > bound)
                BRM_RAISE(err::format);
            // The first child goes in with adddown and each later one after its predecessor, which
            // keeps sibling order. The single slot is provisional, as copydata brings the source's
            // slot count.
            made = made.isnil() ? adddown(t, 1) : addnext(made, 1);
            copydata(made, archive, c);
            stack.emplace_back(c, made);
        });
    }
    return target;
}

pospos_t archive_t::makeroot(archive_t& archive, const pospos_t& node)
{
    // The copy is complete before it is linked, so copying this archive's own root does not run
    // into the new nodes.
    return insroot(copy(node, archive));
}

pospos_t archive_t::addswith(archive_t& archive, const pospos_t& node, const pospos_t& anchor,
                             bool (archive_t::*step)(const pospos_t&, const pospos_t&))
{
    chkisallocd(anchor);
    pospos_t top = copy(node, archive);
    if (!(this->*step)(anchor, top)) {
        // Not freenode as in addwith: top may carry a whole copied subtree.
        remove(top);
        return nilnode();
    }
    return top;
}

pospos_t archive_t::addsup(archive_t& archive, const pospos_t& node, const pospos_t& anchor)
{
    // Unlike addup, this gives nil for a root anchor, because insup refuses it and no new root is
    // made. Otherwise anchor becomes the first child of the copied top, ahead of the copied
    // children.
    return addswith(archive, node, anchor, &archive_t::insup);
}

pospos_t archive_t::addsnext(archive_t& archive, const pospos_t& node, const pospos_t& anchor)
{
    return addswith(archive, node, anchor, &archive_t::insnext);
}

pospos_t archive_t::addsprev(archive_t& archive, const pospos_t& node, const pospos_t& anchor)
{
    return addswith(archive, node, anchor, &archive_t::insprev);
}

pospos_t archive_t::addsdown(archive_t& archive, const pospos_t& node, const pospos_t& anchor)
{
    return addswith(archive, node, anchor, &archive_t::insdown);
}

pospos_t archive_t::addsdownl(archive_t& archive, const pospos_t& node, const pospos_t& anchor)
{
    return addswith(archive, node, anchor, &archive_t::insdownl);
}

// ---------------------------------------------------------------- joining

archive_t::archive_t(const string_t& name, archive_t& source, const pospos_t& node)
    : wattle_t(name, source.getdbase())
{
    if (createwattle(source.getcreateinfo()))
        makeroot(source, node);
}

archive_t::archive_t(const string_t& name, const dbase_p& db, archive_t& a, archive_t& b) : wattle_t(name, db)
{
    if (!createwattle(a.getcreateinfo()))
        return;
    // An empty a has no root to copy; superarchive then makes b's copy the root, or leaves the
    // archive empty if b is empty too.
    if (!a.isempty())
        makeroot(a, a.getroot());
    superarchive(b);
}

pospos_t archive_t::superarchive(archive_t& archive)
{
    // Both roots are read before makeroot changes this one, so joining an archive to itself still
    // copies the old tree.
    const pospos_t r = getroot();
    const pospos_t ra = archive.getroot();
    if (ra.isnil())
        return r;
    if (r.isnil())
        return makeroot(archive, ra);
    const pospos_t top = makeroot(1);
    // Makeroot has just put r below top, so r is no longer the root and insnext accepts it as an
    // anchor. Top ends up with r and then the copy as its children.
    addsnext(archive, ra, r);
    return top;
}

pospos_t archive_t::plant(const pospos_t& target, const pospos_t& source, archive_t& archive, bool keepdata)
{
    if (&archive != this) {
        prune(target);
        return copy(target, source, archive, keepdata);
    }
    // Source may hold target: its subtree is set aside first.
    archive_t held(gettempname(), *this, source);
    // The temporary archive is purged when held goes out of scope, on an exception as well.
    held.setautopurge(true);
    // The constructor makes a root only if the archive could be created. Leaving here, before the
    // prune, keeps target's subtree intact.
    if (held.isempty())
        return nilnode();
    // This may free source itself when it lies below target, so from here on only held is read.
    prune(target);
    return copy(target, held.getroot(), held, keepdata);
}

} // namespace brm
