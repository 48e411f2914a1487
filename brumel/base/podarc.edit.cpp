// podarc: editing the archive tree: making roots, adding nodes with their
// link steps.
#include "brumel/base/podarc.h"

namespace brm {

// ---------------------------------------------------------------- link steps

pospos_t archive_t::insroot(const pospos_t& n)
{
    // Checked before the root moves, so a failed allocation keeps the tree.
    chkisallocd(n);
    // The old root is read before setroot replaces it, as it could not be found afterwards.
    const pospos_t old = getroot();
    setroot(n);
    // An empty tree has no old root to hang below n. Otherwise the old root becomes n's first
    // child with its whole subtree, so the tree grows at the top.
    if (old.isnotnil())
        insdown(n, old);
    return n;
}

// Puts n between anchor and its parent: n takes anchor's place among the siblings and anchor
// becomes n's first child. With children A, B, C below P, insup(B, N) leaves A, N, C below P and B
// below N.
bool archive_t::insup(const pospos_t& anchor, const pospos_t& n)
{
    // The root has no parent to hang n under; addup sends that case to insroot instead.
    if (isroot(anchor))
        return false;
    // All four neighbours are read before the first put, because the puts overwrite the edges they
    // come from.
    const pospos_t parent = up(anchor);
    const pospos_t d = down(n);
    const pospos_t nx = next(anchor);
    const pospos_t pv = prev(anchor);
    put(n, up_edge, parent);
    put(n, down_edge, anchor);
    put(anchor, up_edge, n);
    // A parent points only at its first child, so its down edge changes only when anchor was the
    // first.
    if (pv.isnil())
        put(parent, down_edge, n);
    // n's own sibling edges are set only where a neighbour exists, so n must arrive without
    // siblings.
    if (nx.isnotnil()) {
        put(n, next_edge, nx);
        put(nx, prev_edge, n);
    }
    if (pv.isnotnil()) {
        put(n, prev_edge, pv);
        put(pv, next_edge, n);
    }
    // Anchor now heads n's child list, so its link to the old previous sibling has to go.
    put(anchor, prev_edge, nilnode());
    // n's former children follow anchor.
    put(anchor, next_edge, d);
    if (d.isnotnil())
        put(d, prev_edge, anchor);
    return true;
}

// Links n right after anchor. The parent's down edge stays as it is, since n can never become the
// first child here.
bool archive_t::insnext(const pospos_t& anchor, const pospos_t& n)
{
    if (isroot(anchor))
        return false;
    put(n, up_edge, up(anchor));
    const pospos_t nx = next(anchor);
    if (nx.isnotnil()) {
        put(n, next_edge, nx);
        put(nx, prev_edge, n);
    }
    put(n, prev_edge, anchor);
    put(anchor, next_edge, n);
    return true;
}

// Links n right before anchor; when anchor was the first child, the parent's down edge moves to n.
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

// Makes n the first child, ahead of the existing ones. It accepts the root as anchor and never
// refuses; the bool result only matches the signature addwith expects.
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
        // Only the first child is reachable from the parent, so the end of the chain has to be
        // looked up from there.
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

// Slots count from 0, so the node gets slot + 1 of them: slot 2 needs three.
pospos_t archive_t::makeroot(const rvalue_t& value, xword_t slot)
{
    return insroot(allocnode(value, slot, nedges, slot + 1));
}

// ---------------------------------------------------------------- adds

pospos_t archive_t::addwith(const pospos_t& anchor, xword_t n,
                            bool (archive_t::*step)(const pospos_t&, const pospos_t&))
{
    // Checked before allocating, so a bad anchor leaves no unlinked node behind.
    chkisallocd(anchor);
    pospos_t made = allocnode(nedges, n);
    // A step refuses before its first put, so no edge points at the new node yet and freeing it
    // undoes everything.
    if (!(this->*step)(anchor, made)) {
        freenode(made);
        return nilnode();
    }
    return made;
}

pospos_t archive_t::addup(const pospos_t& anchor, xword_t n)
{
    // The root branch below does not pass through addwith, so the check is needed here as well.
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

pospos_t archive_t::addvup(const rvalue_t& value, const pospos_t& anchor, xword_t slot)
{
    const pospos_t made = addup(anchor, slot + 1);
    setvalue(made, slot, value);
    return made;
}

pospos_t archive_t::addvnext(const rvalue_t& value, const pospos_t& anchor, xword_t slot)
{
    const pospos_t made = addnext(anchor, slot + 1);
    setvalue(made, slot, value);
    return made;
}

pospos_t archive_t::addvprev(const rvalue_t& value, const pospos_t& anchor, xword_t slot)
{
    const pospos_t made = addprev(anchor, slot + 1);
    setvalue(made, slot, value);
    return made;
}

// The insdown step never refuses, so made is a linked node by the time its value is stored.
pospos_t archive_t::addvdown(const rvalue_t& value, const pospos_t& anchor, xword_t slot)
{
    const pospos_t made = adddown(anchor, slot + 1);
    setvalue(made, slot, value);
    return made;
}

pospos_t archive_t::addvdownl(const rvalue_t& value, const pospos_t& anchor, xword_t slot)
{
    const pospos_t made = adddownl(anchor, slot + 1);
    setvalue(made, slot, value);
    return made;
}

} // namespace brm
