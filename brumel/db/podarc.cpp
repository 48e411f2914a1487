// podarc: the archive tree's root, navigation, queries and checks,
// breadth-first numbering with slot access by index, and the reordering of
// siblings; the order of archnodesl_t.
#include "brumel/db/podarc.h"

#include <deque>

namespace brm {

namespace {

bias_t unsignedorder(xword_t a, xword_t b)
{
    return bias_t(a < b ? cmp_lt : a == b ? cmp_eq : cmp_gt);
}

} // namespace

// Sorts by archive id first, then by node, and looks at the slot when both match: slot 7 of a node
// in archive 2 comes before slot 0 of any node in archive 3.
bias_t archnodesl_t::comparewith(const archnodesl_t& o) const
{
    if (this == &o)
        return bias_t(cmp_eq);
    if (archid != o.archid)
        return unsignedorder(archid, o.archid);
    const bias_t n = node.comparewith(o.node);
    return n.eq() ? unsignedorder(slot, o.slot) : n;
}

const archive_t& archive_t::sample()
{
    static const archive_t s;
    return s;
}

// Called here rather than left to the base destructor, because virtual calls reach archive_t's own
// overrides only while this part of the object still exists.
archive_t::~archive_t()
{
    closepurge();
}

archive_t& archive_t::operator=(const archive_t& o)
{
    if (this == &o)
        return *this;
    // The base part goes first, since whether this archive is open is asked after the assignment.
    // The root is an item kept in the opened archive, so a closed target has nowhere to store it.
    wattle_t::operator=(o);
    if (isopened())
        setroot(o.getroot());
    return *this;
}

// ---------------------------------------------------------------- root

pospos_t archive_t::getroot() const
{
    pospos_t root;
    // A closed archive and one whose root item can't be read both answer nil, so callers test one
    // condition for "no tree".
    if (!isopened() || !getdlsvalue(rootitem, lvalue_t(root)))
        return nilnode();
    return root;
}

void archive_t::setroot(const pospos_t& node)
{
    setdlsvalue(rootitem, rvalue_t(node));
}

// ---------------------------------------------------------------- walks

void archive_t::step(xword_t& steps)
{
    // A well-formed walk meets each allocated node at most once.
    if (++steps > nallocdnodes())
        BRM_RAISE(err::format);
}

// Follows the next edges from node to the end, so a node without a later sibling is its own
// answer. Among siblings a, b, c, last(a) takes two steps and returns c. Edges that form a ring
// raise err::format through step.
pospos_t archive_t::last(const pospos_t& node)
{
    xword_t steps = 0;
    pospos_t at = node;
    for (pospos_t n = next(at); n.isnotnil(); n = next(at)) {
        step(steps);
        at = n;
    }
    return at;
}

pospos_t archive_t::downl(const pospos_t& node)
{
    const pospos_t d = down(node);
    return d.isnil() ? d : last(d);
}

// Goes up and down again instead of walking back over the prev edges. It therefore depends on the
// parent's down edge naming the first child, which the reordering methods below keep up. A node
// without a parent gives nil.
pospos_t archive_t::first(const pospos_t& node)
{
    const pospos_t u = up(node);
    return u.isnil() ? u : down(u);
}

pospos_t archive_t::down()
{
    const pospos_t root = getroot();
    return root.isnil() ? root : down(root);
}

pospos_t archive_t::downl()
{
    const pospos_t root = getroot();
    return root.isnil() ? root : downl(root);
}

// ---------------------------------------------------------------- queries

bool archive_t::isodd()
{
    // True for a tree that consists of its root alone; an archive without a root answers false.
    const pospos_t root = getroot();
    return root.isnotnil() && isleaf(root);
}

bool archive_t::isdown(const pospos_t& node)
{
    // The root has no previous sibling either, so it must be ruled out by name. An only child
    // passes both this test and islast.
    return prev(node).isnil() && !isroot(node);
}

bool archive_t::islast(const pospos_t& node)
{
    return next(node).isnil() && !isroot(node);
}

bool archive_t::hassiblings(const pospos_t& a, const pospos_t& b)
{
    // A node doesn't count as its own sibling. setnext and setprev rely on this, through
    // chkhassiblings, to refuse placing a node beside itself.
    if (a == b || isroot(a) || isroot(b))
        return false;
    return up(a) == up(b);
}

void archive_t::chkisempty() const
{
    if (!isempty())
        BRM_RAISE(err::illegal);
}

void archive_t::chknotempty() const
{
    if (isempty())
        BRM_RAISE(err::nodata);
}

void archive_t::chkisleaf(const pospos_t& node)
{
    if (!isleaf(node))
        BRM_RAISE(err::nodekind);
}

void archive_t::chkisnotleaf(const pospos_t& node)
{
    if (isleaf(node))
        BRM_RAISE(err::nodekind);
}

void archive_t::chkisroot(const pospos_t& node) const
{
    if (!isroot(node))
        BRM_RAISE(err::nodekind);
}

void archive_t::chkisnotroot(const pospos_t& node) const
{
    if (isroot(node))
        BRM_RAISE(err::nodekind);
}

void archive_t::chkisdown(const pospos_t& node)
{
    if (!isdown(node))
        BRM_RAISE(err::nodekind);
}

void archive_t::chkislast(const pospos_t& node)
{
    if (!islast(node))
        BRM_RAISE(err::nodekind);
}

void archive_t::chkhassiblings(const pospos_t& a, const pospos_t& b)
{
    if (!hassiblings(a, b))
        BRM_RAISE(err::nodekind);
}

// ---------------------------------------------------------------- numbering

template <class F>
xword_t archive_t::breadthfirst(const pospos_t& start, F stop)
{
    // Numbers the nodes below start level by level from 1; start itself is number 0 and isn't
    // offered to stop. If start has children A and B, and A has a child C, then A is 1, B is 2 and
    // C is 3. Returns the number at which stop answered true, or nooffset when the walk runs out.
    std::deque<pospos_t> queue{start};
    xword_t count = 0;
    xword_t steps = 0;
    while (!queue.empty()) {
        const pospos_t p = queue.front();
        queue.pop_front();
        for (pospos_t c = down(p); c.isnotnil(); c = next(c)) {
            step(steps);
            if (stop(c, ++count))
                return count;
            queue.push_back(c);
        }
    }
    return nooffset;
}

pospos_t archive_t::getnodeat(xword_t index, const pospos_t& start)
{
    chkisallocd(start);
    // breadthfirst doesn't offer start to its callback, so index 0 has to be answered here.
    if (index == 0)
        return start;
    pospos_t found;
    breadthfirst(start, [&](const pospos_t& c, xword_t count) {
        if (count != index)
            return false;
        found = c;
        return true;
    });
    return found;
}

pospos_t archive_t::getnodeat(xword_t index)
{
    const pospos_t root = getroot();
    return root.isnil() ? root : getnodeat(index, root);
}

xword_t archive_t::getoffsetof(const pospos_t& node, const pospos_t& start)
{
    chkisallocd(start);
    if (node == start)
        return 0;
    // The root lies below no node, so the answer is known without walking the whole subtree.
    if (isroot(node))
        return nooffset;
    return breadthfirst(start, [&](const pospos_t& c, xword_t) { return c == node; });
}

xword_t archive_t::getoffsetof(const pospos_t& node)
{
    const pospos_t root = getroot();
    return root.isnil() ? nooffset : getoffsetof(node, root);
}

// The index methods from here to setvalueat resolve the index with a new walk per call. An index
// holds only while the tree keeps its shape, and repeated access to one node is cheaper through a
// single getnodeat.
bool archive_t::getitemat(xword_t index, xword_t slot, union_t& item)
{
    return getitem(getnodeat(index), slot, item);
}

bool archive_t::getitemat(xword_t index, const pospos_t& start, xword_t slot, union_t& item)
{
    return getitem(getnodeat(index, start), slot, item);
}

bool archive_t::getvalueat(xword_t index, xword_t slot, const lvalue_t& target)
{
    return getvalue(getnodeat(index), slot, target);
}

bool archive_t::getvalueat(xword_t index, const pospos_t& start, xword_t slot, const lvalue_t& target)
{
    return getvalue(getnodeat(index, start), slot, target);
}

bool archive_t::setitemat(xword_t index, xword_t slot, const union_t& item)
{
    return setitem(getnodeat(index), slot, item);
}

bool archive_t::setitemat(xword_t index, const pospos_t& start, xword_t slot, const union_t& item)
{
    return setitem(getnodeat(index, start), slot, item);
}

bool archive_t::setvalueat(xword_t index, xword_t slot, const rvalue_t& v)
{
    return setvalue(getnodeat(index), slot, v);
}

bool archive_t::setvalueat(xword_t index, const pospos_t& start, xword_t slot, const rvalue_t& v)
{
    return setvalue(getnodeat(index, start), slot, v);
}

// ---------------------------------------------------------------- reordering

void archive_t::put(const pospos_t& node, xword_t edge, const pospos_t& target)
{
    if (target.isnil())
        sink(node, edge);
    else
        link(node, edge, target);
}

// Closes the gap around node but leaves node's own edges as they were, so up(node) still works and
// the caller must set next and prev again. Node needs at least one sibling: with none, the first
// branch would hand put a nil node.
void archive_t::unlink(const pospos_t& node)
{
    const pospos_t p = prev(node);
    const pospos_t n = next(node);
    if (n.isnil()) {
        put(p, next_edge, nilnode());
    } else if (p.isnil()) {
        put(n, prev_edge, nilnode());
        // The parent's down edge named node, which was the first child, and has to move on to n.
        put(up(node), down_edge, n);
    } else {
        put(p, next_edge, n);
        put(n, prev_edge, p);
    }
}

// Swaps node with its next sibling: p, node, n, nn becomes p, n, node, nn. The last sibling stays
// where it is. If node was first, the parent's down edge moves to n.
void archive_t::setfwd(const pospos_t& node)
{
    const pospos_t n = next(node);
    if (n.isnil())
        return;
    const pospos_t p = prev(node);
    if (p.isnil()) {
        put(n, prev_edge, nilnode());
        put(up(node), down_edge, n);
    } else {
        put(n, prev_edge, p);
        put(p, next_edge, n);
    }
    // Must be read before n's next edge is set to node below; read afterwards, nn would be node
    // itself.
    const pospos_t nn = next(n);
    put(node, next_edge, nn);
    if (nn.isnotnil())
        put(nn, prev_edge, node);
    put(n, next_edge, node);
    put(node, prev_edge, n);
}

void archive_t::setbwd(const pospos_t& node)
{
    const pospos_t p = prev(node);
    if (p.isnil())
        return;
    const pospos_t n = next(node);
    put(p, next_edge, n);
    if (n.isnotnil())
        put(n, prev_edge, p);
    // Read before p's prev edge is turned to node, for the same reason as nn in setfwd. A nil pp
    // means that p was the first child, so the parent's down edge must now name node.
    const pospos_t pp = prev(p);
    put(node, prev_edge, pp);
    if (pp.isnil())
        put(up(node), down_edge, node);
    else
        put(pp, next_edge, node);
    put(node, next_edge, p);
    put(p, prev_edge, node);
}

void archive_t::setlast(const pospos_t& node)
{
    const pospos_t n = next(node);
    if (n.isnil())
        return;
    unlink(node);
    // n stood after node, so walking on from n reaches the tail without meeting node.
    const pospos_t l = last(n);
    put(node, prev_edge, l);
    put(l, next_edge, node);
    put(node, next_edge, nilnode());
}

void archive_t::setfirst(const pospos_t& node)
{
    const pospos_t p = prev(node);
    if (p.isnil())
        return;
    unlink(node);
    // Node had a previous sibling, so unlink left the parent's down edge alone and it still names
    // the old first child, which may be p.
    const pospos_t f = first(p);
    put(node, next_edge, f);
    put(f, prev_edge, node);
    put(node, prev_edge, nilnode());
    put(up(node), down_edge, node);
}

void archive_t::setnext(const pospos_t& node, const pospos_t& anchor)
{
    chkhassiblings(node, anchor);
    // Read before unlink and still right after it, because node isn't a. Node may stand just
    // before anchor; unlink then changes anchor's prev edge, which this method doesn't use.
    const pospos_t a = next(anchor);
    if (node == a)
        return;
    // Unlinking node leaves anchor's neighbours alone: node is neither of them.
    unlink(node);
    put(node, next_edge, a);
    if (a.isnotnil())
        put(a, prev_edge, node);
    put(node, prev_edge, anchor);
    put(anchor, next_edge, node);
}

void archive_t::setprev(const pospos_t& node, const pospos_t& anchor)
{
    chkhassiblings(node, anchor);
    const pospos_t a = prev(anchor);
    if (node == a)
        return;
    unlink(node);
    put(node, prev_edge, a);
    // With no sibling before anchor, anchor was the first child, so the parent's down edge has to
    // name node now.
    if (a.isnil())
        put(up(node), down_edge, node);
    else
        put(a, next_edge, node);
    put(node, next_edge, anchor);
    put(anchor, prev_edge, node);
}

} // namespace brm
