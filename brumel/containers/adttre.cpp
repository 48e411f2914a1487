// adttre: the general tree: node model, navigation, editing, walks, counts,
// searches and the byte form (see adttre.h).
#include "brumel/containers/adttre.h"

#include "brumel/core/adtpkt.h"
#include "brumel/core/adttim.h"

#include <utility>

namespace brm {

// One default-built tree, created on the first call and shared by reference among later callers.
const tree_t& tree_t::sample()
{
    static const tree_t s;
    return s;
}

tree_t::tree_t(typeid_t tid, xword_t grade, xword_t capacity) : list_t(tid, grade, courses, capacity) {}

// Makes a tree of its own from the subtree at pos. The pool is created before copy runs, because
// copy requires data and matching traits; the copied node then becomes the root directly, with no
// insroot call.
tree_t::tree_t(const tree_t& tree, const pos_t& pos)
{
    tree.chkisallocd(pos);
    list_t::create(tree.gettypeid(), tree.getgrade(), courses, tree.getextent());
    m_root = copy(pos, tree);
}

// The pool is copied as a whole, so tree's root position serves unchanged in the copy; supertree
// then joins other to it under a new root.
tree_t::tree_t(const tree_t& tree, const tree_t& other) : list_t(tree), m_root(tree.m_root) { supertree(other); }

tree_t& tree_t::operator=(const tree_t& other)
{
    list_t::operator=(other);
    m_root = other.m_root;
    return *this;
}

void tree_t::create(typeid_t tid, xword_t grade, xword_t capacity)
{
    list_t::create(tid, grade, courses, capacity);
    // A root position left over from the previous pool would mean nothing in the new one, so it is
    // cleared.
    m_root.nilify();
}

void tree_t::destroy()
{
    list_t::destroy();
    m_root.nilify();
}

// ---------------------------------------------------------------- queries

bool tree_t::hassiblings(const pos_t& a, const pos_t& b) const
{
    return a != b && !isroot(a) && !isroot(b) && up(a) == up(b);
}

// Raises err::failed for a kind outside the fam_ range, even when a or b is nil. A nil position
// has no relation. The question reads "is a the kind of b": with fam_parent, a must be the node
// directly above b.
bool tree_t::hasrelation(const pos_t& a, xword_t kind, const pos_t& b) const
{
    if (kind < fam_child || kind > fam_offspring)
        BRM_RAISE(err::failed);
    if (a.isnil() || b.isnil())
        return false;
    switch (kind) {
    case fam_child:
        return up(a) == b;
    case fam_parent:
        return up(b) == a;
    case fam_sibling:
        // The scan starts at the first sibling and includes b itself, so a == b yields true here,
        // unlike in hassiblings.
        for (pos_t s = first(b); s.isnotnil(); s = next(s))
            if (s == a)
                return true;
        return false;
    case fam_ancestor:
        // The climb starts at b, not at its parent, so a node counts as its own ancestor; the
        // offspring case below likewise counts a node as its own offspring.
        for (pos_t s = b; s.isnotnil(); s = up(s))
            if (s == a)
                return true;
        return false;
    default:
        for (pos_t s = a; s.isnotnil(); s = up(s))
            if (s == b)
                return true;
        return false;
    }
}

// The chk functions turn a query into a raised error: nodata when a tree must hold nodes, illegal
// when it must be empty, nodekind when a position has the wrong place in the tree.
void tree_t::chknotempty() const
{
    if (isempty())
        BRM_RAISE(err::nodata);
}

void tree_t::chkisempty() const
{
    if (!isempty())
        BRM_RAISE(err::illegal);
}

void tree_t::chkisleaf(const pos_t& pos) const
{
    if (!isleaf(pos))
        BRM_RAISE(err::nodekind);
}

void tree_t::chkisroot(const pos_t& pos) const
{
    if (!isroot(pos))
        BRM_RAISE(err::nodekind);
}

void tree_t::chkisdown(const pos_t& pos) const
{
    if (!isdown(pos))
        BRM_RAISE(err::nodekind);
}

void tree_t::chkislast(const pos_t& pos) const
{
    if (!islast(pos))
        BRM_RAISE(err::nodekind);
}

void tree_t::chkisnotleaf(const pos_t& pos) const
{
    if (isleaf(pos))
        BRM_RAISE(err::nodekind);
}

void tree_t::chkisnotroot(const pos_t& pos) const
{
    if (isroot(pos))
        BRM_RAISE(err::nodekind);
}

void tree_t::chkhassiblings(const pos_t& a, const pos_t& b) const
{
    if (!hassiblings(a, b))
        BRM_RAISE(err::nodekind);
}

// ------------------------------------------------------------- navigation

pos_t tree_t::downl(const pos_t& pos) const
{
    pos_t c = down(pos);
    if (c.isnil())
        return c;
    for (pos_t n = next(c); n.isnotnil(); n = next(c))
        c = n;
    return c;
}

// A node without a parent, such as the root, is its own first sibling.
pos_t tree_t::first(const pos_t& pos) const
{
    const pos_t p = up(pos);
    return p.isnil() ? pos : down(p);
}

pos_t tree_t::last(const pos_t& pos) const
{
    pos_t c = pos;
    for (pos_t n = next(c); n.isnotnil(); n = next(c))
        c = n;
    return c;
}

// Finds the child of the root on whose branch pos lies. With R above A above B, uptop(B) climbs to
// A, sees that its parent is R and returns A. The root itself, and a node whose climb does not end
// at the root, yield nil.
pos_t tree_t::uptop(const pos_t& pos) const
{
    if (isroot(pos))
        return nil();
    pos_t c = pos;
    for (pos_t p = up(c); p.isnotnil(); p = up(c)) {
        if (p == m_root)
            return c;
        c = p;
    }
    return nil();
}

// ---------------------------------------------------------------- placing

void tree_t::chkvalue(const rvalue_t& value, xword_t slot) const
{
    chkhasdata();
    if (slot >= getgrade())
        BRM_RAISE(err::bounds);
    value.chkhastype(gettypeid());
}

// Lets callers pass on a neighbour or parent that may be nil: the link is then cleared instead of
// set.
void tree_t::setlink(const pos_t& a, xword_t course, const pos_t& b)
{
    if (b.isnil())
        sink(a, course);
    else
        link(a, course, b);
}

// The old root becomes the first child of n, ahead of any children n brought along, as it does
// when n is a copied subtree.
bool tree_t::insroot(const pos_t& n)
{
    const pos_t old = m_root;
    m_root = n;
    if (old.isnotnil())
        insdown(n, old);
    return true;
}

// Places n as the first child of p. The old first child is read before down_c is overwritten;
// otherwise the rest of the children would be lost.
bool tree_t::insdown(const pos_t& p, const pos_t& n)
{
    const pos_t c = down(p);
    link(n, up_c, p);
    link(p, down_c, n);
    if (c.isnotnil()) {
        link(n, next_c, c);
        link(c, prev_c, n);
    }
    return true;
}

// Places n as the last child of p, or as its first when p has no children, in which case the
// parent's down link must be set too.
bool tree_t::insdownl(const pos_t& p, const pos_t& n)
{
    const pos_t l = downl(p);
    link(n, up_c, p);
    if (l.isnil()) {
        link(p, down_c, n);
        return true;
    }
    link(n, prev_c, l);
    link(l, next_c, n);
    return true;
}

// The root may have no siblings, so it is refused before any link changes; callers can then free n
// without undoing anything. insprev and insup refuse it the same way.
bool tree_t::insnext(const pos_t& s, const pos_t& n)
{
    if (isroot(s))
        return false;
    const pos_t x = next(s);
    setlink(n, up_c, up(s));
    if (x.isnotnil()) {
        link(n, next_c, x);
        link(x, prev_c, n);
    }
    link(n, prev_c, s);
    link(s, next_c, n);
    return true;
}

bool tree_t::insprev(const pos_t& s, const pos_t& n)
{
    if (isroot(s))
        return false;
    const pos_t p = up(s);
    const pos_t y = prev(s);
    setlink(n, up_c, p);
    // A parent points only at its first child, so when s was first, that pointer has to move to n.
    if (y.isnil() && p.isnotnil())
        link(p, down_c, n);
    link(n, next_c, s);
    link(s, prev_c, n);
    if (y.isnotnil()) {
        link(n, prev_c, y);
        link(y, next_c, n);
    }
    return true;
}

// Puts n in the place of s among its siblings and makes s the first child of n. If the siblings
// are y, s, x and n already has child c, the result is y, n, x, with s, c below n.
bool tree_t::insup(const pos_t& s, const pos_t& n)
{
    if (isroot(s))
        return false;
    const pos_t p = up(s);
    const pos_t x = next(s);
    const pos_t y = prev(s);
    // Read before down_c of n is overwritten with s; the old children are hooked on behind s
    // further down.
    const pos_t c = down(n);
    setlink(n, up_c, p);
    link(n, down_c, s);
    link(s, up_c, n);
    if (y.isnil() && p.isnotnil())
        link(p, down_c, n);
    if (y.isnotnil()) {
        link(n, prev_c, y);
        link(y, next_c, n);
    }
    if (x.isnotnil()) {
        link(n, next_c, x);
        link(x, prev_c, n);
    }
    // The old neighbours now belong to n, so s must drop its own links to them.
    sink(s, prev_c);
    if (c.isnotnil()) {
        link(s, next_c, c);
        link(c, prev_c, s);
    } else {
        sink(s, next_c);
    }
    return true;
}

// ------------------------------------------------------- adding and copying

pos_t tree_t::addnode(const pos_t& pos, placer_t place)
{
    chkisallocd(pos);
    pos_t n = allocnode();
    if ((this->*place)(pos, n))
        return n;
    freenode(n);
    return nil();
}

pos_t tree_t::addvalue(const rvalue_t& value, const pos_t& pos, xword_t slot, placer_t place)
{
    chkisallocd(pos);
    chkvalue(value, slot);
    const pos_t n = addnode(pos, place);
    setelt(n, value, slot);
    return n;
}

// The copy stays detached until it is complete, so tree may be this tree and pos may even lie
// below src: the walk over the source never meets the nodes being made.
pos_t tree_t::addcopy(const tree_t& tree, const pos_t& src, const pos_t& pos, placer_t place)
{
    chkisallocd(pos);
    const pos_t n = copy(src, tree);
    if ((this->*place)(pos, n))
        return n;
    // A refused copy is a whole subtree, so its descendants are freed before the node itself.
    prune(n);
    pos_t gone = n;
    freenode(gone);
    return nil();
}

pos_t tree_t::makeroot()
{
    const pos_t n = allocnode();
    insroot(n);
    return n;
}

pos_t tree_t::makeroot(const rvalue_t& value, xword_t slot)
{
    chkvalue(value, slot);
    const pos_t n = makeroot();
    setelt(n, value, slot);
    return n;
}

// The copied node becomes the root, and the old root becomes its first child, ahead of the copied
// children.
pos_t tree_t::makeroot(const tree_t& tree, const pos_t& pos)
{
    const pos_t n = copy(pos, tree);
    insroot(n);
    return n;
}

// insup refuses the root, so going above it means making a new root instead.
pos_t tree_t::addup(const pos_t& pos)
{
    if (!isroot(pos))
        return addnode(pos, &tree_t::insup);
    chkisallocd(pos);
    return makeroot();
}

pos_t tree_t::addnext(const pos_t& pos) { return addnode(pos, &tree_t::insnext); }
pos_t tree_t::addprev(const pos_t& pos) { return addnode(pos, &tree_t::insprev); }
pos_t tree_t::adddown(const pos_t& pos) { return addnode(pos, &tree_t::insdown); }
pos_t tree_t::adddownl(const pos_t& pos) { return addnode(pos, &tree_t::insdownl); }

pos_t tree_t::addvup(const rvalue_t& value, const pos_t& pos, xword_t slot)
{
    chkisallocd(pos);
    chkvalue(value, slot);
    const pos_t n = addup(pos);
    setelt(n, value, slot);
    return n;
}

pos_t tree_t::addvnext(const rvalue_t& value, const pos_t& pos, xword_t slot)
{
    return addvalue(value, pos, slot, &tree_t::insnext);
}

pos_t tree_t::addvprev(const rvalue_t& value, const pos_t& pos, xword_t slot)
{
    return addvalue(value, pos, slot, &tree_t::insprev);
}

pos_t tree_t::addvdown(const rvalue_t& value, const pos_t& pos, xword_t slot)
{
    return addvalue(value, pos, slot, &tree_t::insdown);
}

pos_t tree_t::addvdownl(const rvalue_t& value, const pos_t& pos, xword_t slot)
{
    return addvalue(value, pos, slot, &tree_t::insdownl);
}

pos_t tree_t::addsup(const tree_t& tree, const pos_t& src, const pos_t& pos)
{
    return addcopy(tree, src, pos, &tree_t::insup);
}

pos_t tree_t::addsnext(const tree_t& tree, const pos_t& src, const pos_t& pos)
{
    return addcopy(tree, src, pos, &tree_t::insnext);
}

pos_t tree_t::addsprev(const tree_t& tree, const pos_t& src, const pos_t& pos)
{
    return addcopy(tree, src, pos, &tree_t::insprev);
}

pos_t tree_t::addsdown(const tree_t& tree, const pos_t& src, const pos_t& pos)
{
    return addcopy(tree, src, pos, &tree_t::insdown);
}

pos_t tree_t::addsdownl(const tree_t& tree, const pos_t& src, const pos_t& pos)
{
    return addcopy(tree, src, pos, &tree_t::insdownl);
}

// Returns a detached copy of the subtree at src. The caller must place it with an ins function or
// make it the root, or else free it.
pos_t tree_t::copy(const pos_t& src, const tree_t& tree)
{
    chkhasdata();
    chkhastraits(tree);
    tree.chkisallocd(src);
    const pos_t n = allocnode();
    list_t::setelts(n, src, tree);
    copynochks(n, src, tree);
    return n;
}

// Copies the children of src below the existing node dst. With keep set, dst retains its own
// values; otherwise those of src replace them.
void tree_t::copy(const pos_t& dst, const pos_t& src, const tree_t& tree, bool keep)
{
    chkhasdata();
    chkhastraits(tree);
    tree.chkisallocd(src);
    chkisallocd(dst);
    if (!keep)
        list_t::setelts(dst, src, tree);
    copynochks(dst, src, tree);
}

// Pairs (source node, its copy) on an explicit stack: the children of each
// source node are copied first to last below the copy, ahead of any
// children the copy already has.
void tree_t::copynochks(const pos_t& dst, const pos_t& src, const tree_t& tree)
{
    std::vector<std::pair<pos_t, pos_t>> work;
    work.reserve(tree.getextent());
    work.emplace_back(src, dst);
    while (!work.empty()) {
        // The pair is copied out before pop_back, since the children pushed below may reuse or
        // move its storage.
        const auto [s, d] = work.back();
        work.pop_back();
        pos_t prevcopy;
        for (pos_t c = tree.down(s); c.isnotnil(); c = tree.next(c)) {
            const pos_t k = allocnode();
            // Only the first copied child goes in by insdown; the others follow their predecessor.
            // If the source has a, b and the copy already has z, the order becomes a, b, z.
            if (prevcopy.isnil())
                insdown(d, k);
            else
                insnext(prevcopy, k);
            list_t::setelts(k, c, tree);
            work.emplace_back(c, k);
            prevcopy = k;
        }
    }
}

// Joins the two trees under a new root with unset values: the old root becomes its first child and
// the copy of other its second. If either tree is empty no joining root is made, and the result is
// just the other tree.
pos_t tree_t::supertree(const tree_t& other)
{
    if (other.isempty())
        return m_root;
    if (isempty()) {
        *this = tree_t(other);
        return m_root;
    }
    // Copied before the new root exists, so that passing this very tree as other duplicates it as
    // it was.
    const pos_t copied = copy(other.m_root, other);
    const pos_t old = m_root;
    makeroot();
    insnext(old, copied);
    return m_root;
}

tree_t tree_t::subtree(const pos_t& pos) const { return tree_t(*this, pos); }

// Replaces everything below dst with copies of the children of src; keep decides, as in copy,
// whether dst retains its own values.
void tree_t::plant(const pos_t& dst, const pos_t& src, const tree_t& tree, bool keep)
{
    chkhasdata();
    chkhastraits(tree);
    tree.chkisallocd(src);
    chkisallocd(dst);
    // Within one tree, src may lie below dst and would be freed by prune, so its subtree is saved
    // in a separate tree first.
    if (&tree == this) {
        const tree_t snapshot(tree, src);
        prune(dst);
        copy(dst, snapshot.m_root, snapshot, keep);
        return;
    }
    prune(dst);
    copy(dst, src, tree, keep);
}

void tree_t::setelts(const pos_t& to, const pos_t& from) { list_t::setelts(to, from, *this); }

void tree_t::setelts(const pos_t& to, const pos_t& from, const tree_t& tree) { list_t::setelts(to, from, tree); }

// ------------------------------------------------------------- reordering

void tree_t::unlinksib(const pos_t& pos)
{
    const pos_t p = up(pos);
    const pos_t y = prev(pos);
    const pos_t x = next(pos);
    if (y.isnotnil())
        setlink(y, next_c, x);
    else if (p.isnotnil())
        setlink(p, down_c, x);
    if (x.isnotnil())
        setlink(x, prev_c, y);
    sink(pos, next_c);
    sink(pos, prev_c);
}

// Expects pos to have come out of unlinksib and to share the parent of target. When target is
// last, the next link of pos is left as it is, relying on unlinksib having cleared it.
void tree_t::linkafter(const pos_t& target, const pos_t& pos)
{
    const pos_t x = next(target);
    link(pos, prev_c, target);
    link(target, next_c, pos);
    if (x.isnotnil()) {
        link(pos, next_c, x);
        link(x, prev_c, pos);
    }
}

void tree_t::linkbefore(const pos_t& target, const pos_t& pos)
{
    const pos_t y = prev(target);
    link(pos, next_c, target);
    link(target, prev_c, pos);
    if (y.isnotnil()) {
        link(y, next_c, pos);
        link(pos, prev_c, y);
    } else {
        // With no predecessor, target was the first child, so pos takes over the parent's down
        // link. This requires target to have a parent.
        link(up(target), down_c, pos);
    }
}

// Swaps pos with its next sibling: a, b, c becomes b, a, c for a. The neighbour is read first
// because unlinksib clears the link to it.
void tree_t::setfwd(const pos_t& pos)
{
    const pos_t n = next(pos);
    if (n.isnil())
        return;
    unlinksib(pos);
    linkafter(n, pos);
}

void tree_t::setbwd(const pos_t& pos)
{
    const pos_t y = prev(pos);
    if (y.isnil())
        return;
    unlinksib(pos);
    linkbefore(y, pos);
}

// A node without a predecessor is already first; this also covers the root. Past this test,
// first(pos) is sure to be another node, so pos is never linked to itself.
void tree_t::setfirst(const pos_t& pos)
{
    if (prev(pos).isnil())
        return;
    const pos_t f = first(pos);
    unlinksib(pos);
    linkbefore(f, pos);
}

void tree_t::setlast(const pos_t& pos)
{
    if (next(pos).isnil())
        return;
    const pos_t l = last(pos);
    unlinksib(pos);
    linkafter(l, pos);
}

// Moves pos to just behind target. From a, b, c, d, setnext(a, c) gives b, c, a, d. Both must be
// different children of one parent, or chkhassiblings raises.
void tree_t::setnext(const pos_t& pos, const pos_t& target)
{
    chkhassiblings(pos, target);
    if (next(target) == pos)
        return;
    unlinksib(pos);
    linkafter(target, pos);
}

void tree_t::setprev(const pos_t& pos, const pos_t& target)
{
    chkhassiblings(pos, target);
    if (prev(target) == pos)
        return;
    unlinksib(pos);
    linkbefore(target, pos);
}

// --------------------------------------------------------------- removing

void tree_t::freeleaf(pos_t pos)
{
    unlinksib(pos);
    freenode(pos);
}

// Every node below pos, each after its descendants, the links into it
// cleared one by one: no scan of the pool.
void tree_t::prune(const pos_t& pos)
{
    chkisallocd(pos);
    if (isleaf(pos))
        return;
    std::vector<poslot_t> order;
    // The order is gathered in full before anything is freed, since freeing cuts the links the
    // walk follows. Its last entry is pos itself, which pop_back drops because prune keeps that
    // node.
    depthorder(pos, nolimit, order);
    order.pop_back();
    for (const poslot_t& e : order)
        freeleaf(e.getpos());
}

// Removes pos with its whole subtree. For the root this empties the pool in one go and clears
// m_root, which freeing node by node would not do.
void tree_t::remove(const pos_t& pos)
{
    if (isroot(pos)) {
        removeall();
        return;
    }
    prune(pos);
    freeleaf(pos);
}

void tree_t::isolate(const pos_t& pos)
{
    chkisallocd(pos);
    pos_t s = first(pos);
    while (s.isnotnil()) {
        // The next sibling is read before s is freed. For the root the loop finds only pos itself
        // and removes nothing.
        const pos_t n = next(s);
        if (s != pos)
            remove(s);
        s = n;
    }
}

void tree_t::removeall()
{
    if (isempty())
        return;
    freeall();
    m_root.nilify();
}

// ------------------------------------------------------------------ walks

void tree_t::levelorder(const pos_t& start, xword_t limit, std::vector<poslot_t>& out) const
{
    out.clear();
    out.emplace_back(start, 0);
    for (size_t i = 0; i < out.size(); ++i) {
        // Copied out of the vector because emplace_back may move its storage.
        const pos_t n = out[i].getpos();
        const xword_t level = out[i].getslot();
        if (level >= limit)
            continue;
        for (pos_t c = down(n); c.isnotnil(); c = next(c))
            out.emplace_back(c, level + 1);
    }
}

// Lists each node after its descendants, taking children last to first. For R with children A and
// B, and C below A, the result is B, C, A, R with levels 1, 2, 1, 0.
void tree_t::depthorder(const pos_t& start, xword_t limit, std::vector<poslot_t>& out) const
{
    out.clear();
    struct entry_s {
        pos_t node;
        xword_t level;
        bool visited;
    };
    std::vector<entry_s> stack{{start, 0, false}};
    while (!stack.empty()) {
        for (;;) {
            const entry_s top = stack.back();
            if (top.visited || top.level >= limit)
                break;
            const pos_t c = down(top.node);
            if (c.isnil())
                break;
            for (pos_t k = c; k.isnotnil(); k = next(k))
                stack.push_back({k, top.level + 1, false});
        }
        const entry_s done = stack.back();
        stack.pop_back();
        // A first child lies deepest among its siblings on the stack, so popping it means they are
        // all done and the parent is on top. Marking the parent keeps its children from being
        // pushed again.
        if (!stack.empty() && !isroot(done.node) && prev(done.node).isnil())
            stack.back().visited = true;
        out.emplace_back(done.node, done.level);
    }
}

// Starts a walk that the caller advances with bfnext. The queue carries the whole state: a node
// and its level per entry.
queue_t tree_t::bfstart(const pos_t& pos) const
{
    chkisallocd(pos);
    queue_t queue(tid_poslot, 1, getextent());
    queue.enqueue(poslot_t(pos, 0), 0);
    return queue;
}

pos_t tree_t::bfnext(queue_t& queue, xword_t limit) const
{
    xword_t level = 0;
    return bfnext(queue, level, limit);
}

// Returns the next node and sets level to its depth below the start; an empty queue gives nil and
// leaves level alone. Children are queued before their parent is returned, so a caller must not
// free a node still waiting in the queue.
pos_t tree_t::bfnext(queue_t& queue, xword_t& level, xword_t limit) const
{
    if (queue.isempty())
        return nil();
    const poslot_t front = static_cast<const poslot_t&>(queue.finspect(0));
    queue.dequeue();
    level = front.getslot();
    if (level < limit)
        for (pos_t c = down(front.getpos()); c.isnotnil(); c = next(c))
            queue.enqueue(poslot_t(c, level + 1), 0);
    return front.getpos();
}

namespace {

// The entry of a depth-first walk: {node, level, visited}.
triple_t dfentry(const pos_t& node, xword_t level, bool1_t visited)
{
    return triple_t(node, rvalue_t(&level, tid_xword), rvalue_t(visited));
}

} // namespace

stack_t tree_t::dfstart(const pos_t& pos) const
{
    chkisallocd(pos);
    stack_t stack(tid_triple, 1, getextent());
    stack.push(dfentry(pos, 0, false), 0);
    return stack;
}

pos_t tree_t::dfnext(stack_t& stack, xword_t limit) const
{
    xword_t level = 0;
    return dfnext(stack, level, limit);
}

// Children are pushed first to last, so the last child is walked first;
// popping a first child marks its parent, now on top, as visited.
pos_t tree_t::dfnext(stack_t& stack, xword_t& level, xword_t limit) const
{
    if (stack.isempty())
        return nil();
    pos_t node;
    for (;;) {
        const triple_t& top = stack.inspect(0);
        // Node, level and flag are copied out before anything is pushed, and top is fetched anew
        // on each pass, as the push puts another entry there.
        node = static_cast<const pos_t&>(top.getheadval());
        level = static_cast<const xword_t&>(top.getbodyval());
        const bool1_t visited = static_cast<const bool1_t&>(top.gettailval());
        if (visited || level >= limit)
            break;
        const pos_t c = down(node);
        if (c.isnil())
            break;
        for (pos_t k = c; k.isnotnil(); k = next(k))
            stack.push(dfentry(k, level + 1, false), 0);
    }
    stack.pop();
    if (!stack.isempty() && !isroot(node) && prev(node).isnil()) {
        triple_t& parent = stack.probe(0);
        parent.settailval(rvalue_t(true));
    }
    return node;
}

pos_t tree_t::getnodeat(xword_t n) const { return isempty() ? nil() : getnodeat(n, m_root); }

// Numbers nodes breadth first from start, which is 0. For R with children A and B, and C below A,
// the numbers are R 0, A 1, B 2, C 3; number 4 yields nil.
pos_t tree_t::getnodeat(xword_t n, const pos_t& start) const
{
    chkisallocd(start);
    if (n == 0)
        return start;
    std::vector<pos_t> queue{start};
    xword_t number = 0;
    for (size_t i = 0; i < queue.size(); ++i)
        for (pos_t c = down(queue[i]); c.isnotnil(); c = next(c)) {
            if (++number == n)
                return c;
            queue.push_back(c);
        }
    return nil();
}

xword_t tree_t::getoffsetof(const pos_t& pos) const { return isempty() ? notfound : getoffsetof(pos, m_root); }

// The inverse of getnodeat: the same walk with the same numbering, and notfound when pos is not in
// the subtree of start.
xword_t tree_t::getoffsetof(const pos_t& pos, const pos_t& start) const
{
    chkisallocd(start);
    if (pos == start)
        return 0;
    std::vector<pos_t> queue{start};
    xword_t number = 0;
    for (size_t i = 0; i < queue.size(); ++i)
        for (pos_t c = down(queue[i]); c.isnotnil(); c = next(c)) {
            ++number;
            if (c == pos)
                return number;
            queue.push_back(c);
        }
    return notfound;
}

rvalue_t tree_t::getval(xword_t n, xword_t slot) const { return getelt(getnodeat(n), slot); }

rvalue_t tree_t::getval(xword_t n, const pos_t& start, xword_t slot) const
{
    return getelt(getnodeat(n, start), slot);
}

bool tree_t::getval(xword_t n, xword_t slot, const lvalue_t& target) const
{
    const pos_t p = getnodeat(n);
    // A number past the last node gives nil, so the position is checked before the value is read.
    chkisallocd(p);
    return getelt(p, slot, target, false);
}

bool tree_t::getval(xword_t n, const pos_t& start, xword_t slot, const lvalue_t& target) const
{
    const pos_t p = getnodeat(n, start);
    chkisallocd(p);
    return getelt(p, slot, target, false);
}

lvalue_t tree_t::getrefval(xword_t n, xword_t slot) { return geteltref(getnodeat(n), slot); }

lvalue_t tree_t::getrefval(xword_t n, const pos_t& start, xword_t slot)
{
    return geteltref(getnodeat(n, start), slot);
}

// ------------------------------------------------------- counts and depths

xword_t tree_t::countdown(const pos_t& pos, xword_t limit) const
{
    if (isroot(pos) && limit == nolimit)
        return countnodes();
    chkisallocd(pos);
    std::vector<poslot_t> order;
    levelorder(pos, limit, order);
    return xword_t(order.size());
}

xword_t tree_t::countup(const pos_t& pos, xword_t n) const
{
    xword_t count = 0;
    for (pos_t p = up(pos); p.isnotnil() && count < n; p = up(p))
        ++count;
    return count;
}

xword_t tree_t::countleaves() const { return isempty() ? 0 : countleaves(m_root); }

// Counts the leaves below pos, so a leaf gives 0, not 1.
xword_t tree_t::countleaves(const pos_t& pos) const
{
    if (isleaf(pos))
        return 0;
    std::vector<poslot_t> order;
    levelorder(pos, nolimit, order);
    xword_t leaves = 0;
    for (const poslot_t& e : order)
        leaves += isleaf(e.getpos());
    return leaves;
}

xword_t tree_t::getdepth() const { return isempty() ? notfound : getdepth(m_root); }

xword_t tree_t::getdepth(const pos_t& pos) const
{
    chkisallocd(pos);
    std::vector<poslot_t> order;
    levelorder(pos, nolimit, order);
    // Levels never fall along a breadth-first order and the list always holds pos, so the last
    // entry has the greatest depth; a leaf gives 0.
    return order.back().getslot();
}

// The level is the number of ancestors, when the climb ends at the root.
xword_t tree_t::getlevel(const pos_t& pos) const
{
    if (isempty() || !isallocd(pos))
        return notfound;
    xword_t level = 0;
    pos_t c = pos;
    for (pos_t p = up(c); p.isnotnil(); p = up(c)) {
        c = p;
        ++level;
    }
    return c == m_root ? level : notfound;
}

// The walk goes no deeper than n, so the last level equals n exactly when the subtree reaches that
// far.
bool tree_t::hasmindepth(const pos_t& pos, xword_t n) const
{
    chkisallocd(pos);
    std::vector<poslot_t> order;
    levelorder(pos, n, order);
    return order.back().getslot() >= n;
}

// Makes one list node per entry, in the given order, with all slots of the tree node; the levels
// are not carried over.
dlist_t tree_t::copyslots(const std::vector<poslot_t>& order) const
{
    const xword_t grade = getgrade();
    dlist_t list(gettypeid(), grade, getextent(), false);
    for (const poslot_t& e : order) {
        const pos_t entry = list.addtail();
        for (xword_t s = 0; s < grade; ++s)
            list.setelt(entry, getelt(e.getpos(), s), s);
    }
    return list;
}

dlist_t tree_t::getbfdata(const pos_t& pos, xword_t limit) const
{
    chkisallocd(pos);
    std::vector<poslot_t> order;
    levelorder(pos, limit, order);
    return copyslots(order);
}

dlist_t tree_t::getdfdata(const pos_t& pos, xword_t limit) const
{
    chkisallocd(pos);
    std::vector<poslot_t> order;
    depthorder(pos, limit, order);
    return copyslots(order);
}

// ---------------------------------------------- searching, sorting, shuffling

bool tree_t::findelt(const pos_t& pos, const rvalue_t& value, poslot_t& out) const
{
    chkisallocd(pos);
    const auto tryat = [&](const pos_t& n) {
        const xword_t slot = findeltnochks(n, value, so_ascending);
        if (slot == pos_t::nilword)
            return false;
        out.setposlot(n, slot);
        return true;
    };
    if (tryat(pos))
        return true;
    std::vector<pos_t> queue{pos};
    for (size_t i = 0; i < queue.size(); ++i)
        for (pos_t c = down(queue[i]); c.isnotnil(); c = next(c)) {
            if (tryat(c))
                return true;
            queue.push_back(c);
        }
    return false;
}

// Sorts the contents and leaves nodes and links in place. All slots of a node travel together, and
// the sorted rows go back in level order: with R 3, A 1, B 2, an ascending sort gives R 1, A 2, B
// 3. If the list cannot be sorted, the tree is untouched.
bool tree_t::sort(const pos_t& pos, srtorder_t order, xword_t slot)
{
    chkisallocd(pos);
    std::vector<poslot_t> nodes;
    levelorder(pos, nolimit, nodes);
    dlist_t list = copyslots(nodes);
    if (!list.sort(order, slot))
        return false;
    const xword_t grade = getgrade();
    pos_t entry = list.gethead();
    for (const poslot_t& e : nodes) {
        for (xword_t s = 0; s < grade; ++s)
            setelt(e.getpos(), list.getelt(entry, s), s);
        list.movenext(entry, true);
    }
    return true;
}

// Works in separate pairs: for picks 1, 2, 3, 4 it exchanges 1 with 2 and 3 with 4, as the next
// pair starts after b.
bool tree_t::shuffle()
{
    if (isempty() || isodd())
        return false;
    for (pos_t a = pickfirst(); a.isnotnil();) {
        const pos_t b = pickafter(a);
        if (b.isnil())
            break;
        swapcontent(a, b, *this);
        a = pickafter(b);
    }
    return true;
}

// -------------------------------------------------------------- byte form

bool tree_t::serialize(packetbuf_t& buf, bool append) const
{
    if (!append)
        return false;
    return list_t::serialize(buf, true) && m_root.serialize(buf, true);
}

// Reads into a separate tree with its own cursor and checks the links before taking it over. On
// failure this tree ends up destroyed and pos is not advanced.
bool tree_t::deserialize(const packetbuf_t& buf, xword_t& pos)
{
    tree_t read;
    xword_t at = pos;
    const bool whole = read.list_t::deserialize(buf, at) && read.m_root.deserialize(buf, at) && read.isconsistent();
    destroy();
    if (!whole)
        return false;
    *this = read;
    pos = at;
    return true;
}

// Walks the tree from the root through its down and next links, checking
// every link against the invariants, and asks that the walk meet every
// allocated node exactly once.
bool tree_t::isconsistent() const
{
    if (!hasdata())
        return isempty();
    // The link functions use fixed course numbers, so a pool with another number of courses per
    // node cannot be a tree.
    if (getdimen() != courses)
        return false;
    if (isempty())
        return nallocnodes() == 0;
    if (!isallocd(m_root) || up(m_root).isnotnil() || next(m_root).isnotnil() || prev(m_root).isnotnil())
        return false;
    std::vector<bool> seen(getcapacity(), false);
    std::vector<pos_t> work{m_root};
    seen[getid(m_root)] = true;
    xword_t count = 1;
    while (!work.empty()) {
        const pos_t n = work.back();
        work.pop_back();
        pos_t before;
        for (pos_t c = down(n); c.isnotnil(); c = next(c)) {
            const xword_t id = getid(c);
            // isallocd comes first so that seen is indexed only for allocated nodes. The seen test
            // also ends the walk when links form a cycle or two parents share a child. A first
            // child must have no predecessor, since before starts out nil.
            if (!isallocd(c) || seen[id] || up(c) != n || prev(c) != before)
                return false;
            seen[id] = true;
            ++count;
            work.push_back(c);
            before = c;
        }
    }
    // A smaller count means that some allocated node cannot be reached from the root.
    return count == nallocnodes();
}

} // namespace brm
