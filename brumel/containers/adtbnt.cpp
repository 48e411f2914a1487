// adtbnt: the positional binary tree: tests, measures, navigation, the
// five walks, building by the displacement rule, removal, rearranging and
// the byte form (see adtbnt.h).
#include "brumel/containers/adtbnt.h"

#include "brumel/core/adtpkt.h"
#include "brumel/core/adttim.h"

#include <utility>

namespace brm {

// The shared instance is a function-local static, so it is built on the first call and each later
// call returns that same const tree.
const bintree_t& bintree_t::sample()
{
    static const bintree_t s;
    return s;
}

bintree_t::bintree_t(typeid_t tid, xword_t grade, xword_t extent) : list_t(tid, grade, courses, extent) {}

// Copies just the subtree at s: the store is set up with the source's type, grade and extent, then
// copy returns a node with no parent, which is exactly what a root must be.
bintree_t::bintree_t(const bintree_t& src, const pos_t& s)
{
    src.chkisallocd(s);
    list_t::create(src.gettypeid(), src.getgrade(), courses, src.getextent());
    m_root = copy(s, src);
}

// Joins two trees: a is copied whole first, then getsuptree hangs a copy of b beside it. If either
// tree is empty, the result is simply the other one, with no extra root above it.
bintree_t::bintree_t(const bintree_t& a, const bintree_t& b) : list_t(a), m_root(a.m_root) { getsuptree(b); }

bintree_t& bintree_t::operator=(const bintree_t& other)
{
    list_t::operator=(other);
    // The root is taken over as a bare position, so this relies on the list copy keeping the nodes
    // at the same positions as in other.
    m_root = other.m_root;
    return *this;
}

void bintree_t::create(typeid_t tid, xword_t grade, xword_t extent)
{
    list_t::create(tid, grade, courses, extent);
    // A root position from the former store would point into nodes that are gone, so the tree must
    // start again with a nil root.
    m_root.nilify();
}

void bintree_t::destroy()
{
    list_t::destroy();
    m_root.nilify();
}

// ------------------------------------------------------------------- tests

bool bintree_t::isleft(const pos_t& p) const
{
    // The root has no parent, so u has to be tested before its left link is read; the root is
    // neither a left nor a right child.
    const pos_t u = up(p);
    return u.isnotnil() && leftof(u) == p;
}

bool bintree_t::isright(const pos_t& p) const
{
    const pos_t u = up(p);
    return u.isnotnil() && rightof(u) == p;
}

void bintree_t::chkisempty() const
{
    if (!isempty())
        BRM_RAISE(err::illegal);
}

void bintree_t::chknotempty() const
{
    if (isempty())
        BRM_RAISE(err::nodata);
}

void bintree_t::chkisleaf(const pos_t& p) const
{
    if (!isleaf(p))
        BRM_RAISE(err::nodekind);
}

void bintree_t::chkisnotleaf(const pos_t& p) const
{
    if (isleaf(p))
        BRM_RAISE(err::nodekind);
}

void bintree_t::chkisroot(const pos_t& p) const
{
    if (!isroot(p))
        BRM_RAISE(err::nodekind);
}

void bintree_t::chkisnotroot(const pos_t& p) const
{
    if (isroot(p))
        BRM_RAISE(err::nodekind);
}

// Slots run from 0 to grade - 1. The building methods call this before they allocate a node, so a
// bad slot or type raises while the tree is still unchanged.
void bintree_t::chkvalue(const rvalue_t& value, xword_t slot) const
{
    chkhasdata();
    if (slot >= getgrade())
        BRM_RAISE(err::bounds);
    value.chkhastype(gettypeid());
}

// -------------------------------------------------------- counts, measures

void bintree_t::levelorder(const pos_t& p, xword_t maxlevel, std::vector<poslot_t>& out) const
{
    out.clear();
    out.emplace_back(p, 0);
    for (size_t i = 0; i < out.size(); ++i) {
        // Node and level are copied out because the emplace_back calls below may move the vector's
        // storage.
        const pos_t n = out[i].getpos();
        const xword_t level = out[i].getslot();
        // A node at maxlevel is listed but not expanded, so maxlevel 0 yields p alone and 1 yields
        // p with its children.
        if (level >= maxlevel)
            continue;
        const pos_t l = leftof(n);
        const pos_t r = rightof(n);
        if (l.isnotnil())
            out.emplace_back(l, level + 1);
        if (r.isnotnil())
            out.emplace_back(r, level + 1);
    }
}

void bintree_t::inorder(const pos_t& p, std::vector<pos_t>& out) const
{
    out.clear();
    std::vector<pos_t> stack;
    // The stack first holds the left spine from p down, with the leftmost node on top; a nil p
    // gives an empty result.
    for (pos_t n = p; n.isnotnil(); n = leftof(n))
        stack.push_back(n);
    while (!stack.empty()) {
        const pos_t n = stack.back();
        stack.pop_back();
        out.push_back(n);
        // Once n is visited, the left spine of its right child goes on top, so that whole right
        // subtree comes out before the ancestors still waiting below.
        for (pos_t c = rightof(n); c.isnotnil(); c = leftof(c))
            stack.push_back(c);
    }
}

xword_t bintree_t::countleaves(const pos_t& p) const
{
    if (isleaf(p))
        return 0;
    std::vector<poslot_t> order;
    levelorder(p, nolimit, order);
    xword_t leaves = 0;
    for (const poslot_t& e : order)
        leaves += isleaf(e.getpos());
    return leaves;
}

xword_t bintree_t::countdown(const pos_t& p, xword_t maxlevel) const
{
    // For the whole tree without a limit the store's own node count is the answer, which saves the
    // walk.
    if (isroot(p) && maxlevel == nolimit)
        return countnodes();
    chkisallocd(p);
    std::vector<poslot_t> order;
    levelorder(p, maxlevel, order);
    return xword_t(order.size());
}

// Counts ancestors, not p itself: the root gives 0 and its grandchild gives 2, or 1 if maxsteps is
// 1.
xword_t bintree_t::countup(const pos_t& p, xword_t maxsteps) const
{
    xword_t count = 0;
    for (pos_t u = up(p); u.isnotnil() && count < maxsteps; u = up(u))
        ++count;
    return count;
}

xword_t bintree_t::getdepth(const pos_t& p) const
{
    chkisallocd(p);
    std::vector<poslot_t> order;
    levelorder(p, nolimit, order);
    // The last entry in level order lies on the deepest level. Depth counts links, so a lone node
    // has depth 0 while getheight gives it 1.
    return order.back().getslot();
}

xword_t bintree_t::getheight(const pos_t& p, xword_t maxleft, xword_t maxright) const
{
    chkisallocd(p);
    // The larger side is established before subtracting, so neither difference can go below zero.
    // With maxleft 1, a node with lh 3 and rh 1 raises, since 3 - 1 exceeds 1. The callback
    // otherwise returns true, so the walk always runs to the end and yields p's height.
    return heightwalk(p, [&](const pos_t&, xword_t lh, xword_t rh) {
        if ((lh > rh && lh - rh > maxleft) || (rh > lh && rh - lh > maxright))
            BRM_RAISE(err::bounds);
        return true;
    });
}

// On an explicit stack; every node's height is known once both of its
// children are done.
xword_t bintree_t::heightwalk(const pos_t& p, const std::function<bool(const pos_t&, xword_t, xword_t)>& fits) const
{
    struct entry_s {
        pos_t node;
        bool expanded;
    };
    std::vector<entry_s> stack{{p, false}};
    std::vector<xword_t> heights; // of the finished subtrees, in stack order
    while (!stack.empty()) {
        entry_s& top = stack.back();
        const pos_t l = leftof(top.node);
        const pos_t r = rightof(top.node);
        if (!top.expanded) {
            // The flag must be set before the pushes below: they may move the stack's storage and
            // leave the reference top dangling.
            top.expanded = true;
            if (r.isnotnil())
                stack.push_back({r, false});
            if (l.isnotnil())
                stack.push_back({l, false});
            continue;
        }
        xword_t rh = 0;
        xword_t lh = 0;
        // The left child was pushed last and so finished first; its height lies under the right
        // one's. The right height must come off first or the two would be mixed up.
        if (r.isnotnil()) {
            rh = heights.back();
            heights.pop_back();
        }
        if (l.isnotnil()) {
            lh = heights.back();
            heights.pop_back();
        }
        // A refusal by fits ends the walk at once with notfound, before the nodes further up have
        // been measured.
        if (!fits(top.node, lh, rh))
            return notfound;
        // A missing child counts as 0, so a leaf gets height 1, and a node whose one child is a
        // leaf gets 2.
        heights.push_back((lh > rh ? lh : rh) + 1);
        stack.pop_back();
    }
    return heights.back();
}

// Follows test down from the root until it reports equality or the wanted side has no child. The
// returned node is then either the match or the would-be parent, and bias tells which: eq for a
// match, gt for the free right side, otherwise the free left side. The tree must not be empty,
// because test is called on m_root unconditionally.
pos_t bintree_t::descend(const std::function<bias_t(const pos_t&)>& test, bias_t& bias) const
{
    pos_t n = m_root;
    for (;;) {
        bias = test(n);
        if (bias.nd())
            BRM_RAISE(err::search);
        if (bias.eq())
            return n;
        const pos_t next = bias.gt() ? rightof(n) : leftof(n);
        if (next.isnil())
            return n;
        n = next;
    }
}

// An admitted duplicate keeps descending right of its equals, so it lands
// after every equal key and before every greater one.
bool bintree_t::placenew(const rvalue_t& value, xword_t dup, pos_t& out, const std::function<bias_t(const pos_t&)>& test)
{
    pos_t n = m_root;
    for (;;) {
        bias_t bias = test(n);
        if (bias.nd())
            BRM_RAISE(err::search);
        if (bias.eq()) {
            if (dup == dup_raise)
                BRM_RAISE(err::duplicate);
            // Here the existing equal node is handed back through out, and false tells the caller
            // that nothing was added.
            if (dup == dup_skip || dup == 3) {
                out = n;
                return false;
            }
            if (dup != dup_admit)
                BRM_RAISE(err::failed);
            // Treating equality as greater sends the descent to the right. Adding a second 5 to a
            // root 5 with right child 7 goes right at 5, then left at 7, and ends up as the left
            // child of 7.
            bias = bias_t(cmp_gt);
        }
        const pos_t next = bias.gt() ? rightof(n) : leftof(n);
        if (next.isnil()) {
            // The side was just found free, so the insertion displaces nothing and the new node
            // becomes a leaf.
            out = bias.gt() ? addvright(value, n, 0) : addvleft(value, n, 0);
            return true;
        }
        n = next;
    }
}

// ------------------------------------------------------------- navigation

pos_t bintree_t::getleftmost(const pos_t& p) const
{
    pos_t n = p;
    for (pos_t l = leftof(n); l.isnotnil(); l = leftof(n))
        n = l;
    return n;
}

pos_t bintree_t::getrightmost(const pos_t& p) const
{
    pos_t n = p;
    for (pos_t r = rightof(n); r.isnotnil(); r = rightof(n))
        n = r;
    return n;
}

// Gives nil for the root and for an only child. If p is not the left child it must be the right
// one, so the left link is the answer even when it is nil.
pos_t bintree_t::sibof(const pos_t& p) const
{
    const pos_t u = up(p);
    if (u.isnil())
        return nil();
    const pos_t l = leftof(u);
    return l == p ? rightof(u) : l;
}

pos_t bintree_t::upleftof(const pos_t& p) const
{
    const pos_t u = up(p);
    return u.isnil() ? nil() : leftof(u);
}

pos_t bintree_t::uprightof(const pos_t& p) const
{
    const pos_t u = up(p);
    return u.isnil() ? nil() : rightof(u);
}

// In-order predecessor. With a left subtree it is that subtree's rightmost node; otherwise the
// climb goes on while the node is a left child and stops at the first ancestor reached from the
// right. It gives nil for the first node of the whole tree, since the climb is not confined to any
// subtree.
pos_t bintree_t::predof(const pos_t& p) const
{
    const pos_t l = leftof(p);
    if (l.isnotnil())
        return getrightmost(l);
    pos_t c = p;
    pos_t u = up(c);
    while (u.isnotnil() && leftof(u) == c) {
        c = u;
        u = up(c);
    }
    return u;
}

// The mirror image of predof: the leftmost node of the right subtree, or else the first ancestor
// reached from its left side, or nil after the last node.
pos_t bintree_t::succof(const pos_t& p) const
{
    const pos_t r = rightof(p);
    if (r.isnotnil())
        return getleftmost(r);
    pos_t c = p;
    pos_t u = up(c);
    while (u.isnotnil() && rightof(u) == c) {
        c = u;
        u = up(c);
    }
    return u;
}

pos_t bintree_t::getnodeat(xword_t k) const { return isempty() ? nil() : getnodeat(k, m_root); }

// Offsets number p's subtree level by level from left to right, with p as 0. If p has children a
// and b, and a has one child d, then a is 1, b is 2 and d is 3. An offset past the last node gives
// nil.
pos_t bintree_t::getnodeat(xword_t k, const pos_t& p) const
{
    chkisallocd(p);
    if (k == 0)
        return p;
    std::vector<pos_t> queue{p};
    xword_t offset = 0;
    for (size_t i = 0; i < queue.size(); ++i)
        for (const pos_t& c : {leftof(queue[i]), rightof(queue[i])}) {
            if (c.isnil())
                continue;
            if (++offset == k)
                return c;
            queue.push_back(c);
        }
    return nil();
}

xword_t bintree_t::getoffsetof(const pos_t& q) const { return isempty() ? notfound : getoffsetof(q, m_root); }

// The inverse of getnodeat, numbering in the same order; a q outside p's subtree gives notfound
// once the queue is used up.
xword_t bintree_t::getoffsetof(const pos_t& q, const pos_t& p) const
{
    chkisallocd(p);
    if (q == p)
        return 0;
    std::vector<pos_t> queue{p};
    xword_t offset = 0;
    for (size_t i = 0; i < queue.size(); ++i)
        for (const pos_t& c : {leftof(queue[i]), rightof(queue[i])}) {
            if (c.isnil())
                continue;
            ++offset;
            if (c == q)
                return offset;
            queue.push_back(c);
        }
    return notfound;
}

rvalue_t bintree_t::getoffrval(xword_t k, xword_t slot) const { return getelt(getnodeat(k), slot); }

rvalue_t bintree_t::getoffrval(xword_t k, const pos_t& p, xword_t slot) const
{
    return getelt(getnodeat(k, p), slot);
}

lvalue_t bintree_t::getofflval(xword_t k, xword_t slot) { return list_t::geteltref(getnodeat(k), slot); }

lvalue_t bintree_t::getofflval(xword_t k, const pos_t& p, xword_t slot)
{
    return list_t::geteltref(getnodeat(k, p), slot);
}

// The search runs in level order, so among several matches the one on the highest level wins, and
// the leftmost on that level. When nothing matches, out is left as it was.
bool bintree_t::findelt(const pos_t& p, const rvalue_t& value, poslot_t& out) const
{
    chkisallocd(p);
    std::vector<poslot_t> order;
    levelorder(p, nolimit, order);
    for (const poslot_t& e : order) {
        const xword_t slot = findeltnochks(e.getpos(), value, so_ascending);
        if (slot != pos_t::nilword) {
            out.setposlot(e.getpos(), slot);
            return true;
        }
    }
    return false;
}

// ------------------------------------------------------------------ walks

queue_t bintree_t::bfstart(const pos_t& p) const
{
    if (!isallocd(p))
        return queue_t();
    queue_t queue(tid_poslot, 1, getextent());
    queue.enqueue(poslot_t(p, 0), 0);
    return queue;
}

pos_t bintree_t::bfnext(queue_t& queue, xword_t maxlevel) const
{
    xword_t level = 0;
    return bfnext(queue, level, maxlevel);
}

pos_t bintree_t::bfnext(queue_t& queue, xword_t& level, xword_t maxlevel) const
{
    if (queue.isempty())
        return nil();
    // The entry is copied, since the dequeue that follows removes the one finspect refers to.
    const poslot_t front = static_cast<const poslot_t&>(queue.finspect(0));
    queue.dequeue();
    level = front.getslot();
    // The children are queued before their parent is handed out, so removing nodes between two
    // steps can leave positions in the queue that are no longer valid.
    if (level < maxlevel)
        for (const pos_t& c : {leftof(front.getpos()), rightof(front.getpos())})
            if (c.isnotnil())
                queue.enqueue(poslot_t(c, level + 1), 0);
    return front.getpos();
}

stack_t bintree_t::prstart(const pos_t& p) const
{
    if (!isallocd(p))
        return stack_t();
    stack_t stack(tid_poslot, 1, getextent());
    stack.push(poslot_t(p, 0), 0);
    return stack;
}

pos_t bintree_t::prnext(stack_t& stack, xword_t maxlevel) const
{
    xword_t level = 0;
    return prnext(stack, level, maxlevel);
}

pos_t bintree_t::prnext(stack_t& stack, xword_t& level, xword_t maxlevel) const
{
    if (stack.isempty())
        return nil();
    const poslot_t top = static_cast<const poslot_t&>(stack.inspect(0));
    stack.pop();
    level = top.getslot();
    // The right child is pushed first so that the left one lies on top and its whole subtree is
    // visited before the right one.
    if (level < maxlevel)
        for (const pos_t& c : {rightof(top.getpos()), leftof(top.getpos())})
            if (c.isnotnil())
                stack.push(poslot_t(c, level + 1), 0);
    return top.getpos();
}

namespace {

// Pushes n and its spine toward one side, one level deeper each, while the
// level of the last pushed node is below maxlevel.
void pushspine(const bintree_t& t, stack_t& stack, pos_t n, xword_t level, xword_t maxlevel, xword_t course)
{
    stack.push(poslot_t(n, level), 0);
    while (level < maxlevel) {
        n = t.peep(n, course);
        if (n.isnil())
            return;
        stack.push(poslot_t(n, ++level), 0);
    }
}

// The stack of an in-order walk of p's subtree: the spine toward one side.
stack_t spinestart(const bintree_t& t, const pos_t& p, xword_t maxlevel, xword_t course)
{
    if (!t.isallocd(p))
        return stack_t();
    stack_t stack(tid_poslot, 1, t.getextent());
    pushspine(t, stack, p, 0, maxlevel, course);
    return stack;
}

// One step of an in-order walk whose spines run toward course: the top node
// is visited and the spine of its child on the other side pushed.
pos_t spinenext(const bintree_t& t, stack_t& stack, xword_t& level, xword_t maxlevel, xword_t course, xword_t other)
{
    if (stack.isempty())
        return bintree_t::nil();
    const poslot_t top = static_cast<const poslot_t&>(stack.inspect(0));
    stack.pop();
    level = top.getslot();
    const pos_t c = t.peep(top.getpos(), other);
    // The spine pushed here starts one level below the visited node, so nothing is pushed when
    // that node is already at maxlevel.
    if (c.isnotnil() && level < maxlevel)
        pushspine(t, stack, c, level + 1, maxlevel, course);
    return top.getpos();
}

} // namespace

// The limit already matters here, because the first left spine is pushed at the start. The steps
// that follow should be given the same maxlevel, or the walk would cut different parts at
// different levels.
stack_t bintree_t::instart(const pos_t& p, xword_t maxlevel) const
{
    return spinestart(*this, p, maxlevel, left_c);
}

pos_t bintree_t::innext(stack_t& stack, xword_t maxlevel) const
{
    xword_t level = 0;
    return innext(stack, level, maxlevel);
}

pos_t bintree_t::innext(stack_t& stack, xword_t& level, xword_t maxlevel) const
{
    return spinenext(*this, stack, level, maxlevel, left_c, right_c);
}

// Right-to-left in-order walk: the same two helpers with the courses exchanged, so the nodes come
// out in the reverse order of instart and innext.
stack_t bintree_t::rtlinstart(const pos_t& p, xword_t maxlevel) const
{
    return spinestart(*this, p, maxlevel, right_c);
}

pos_t bintree_t::rtlinnext(stack_t& stack, xword_t maxlevel) const
{
    xword_t level = 0;
    return rtlinnext(stack, level, maxlevel);
}

pos_t bintree_t::rtlinnext(stack_t& stack, xword_t& level, xword_t maxlevel) const
{
    return spinenext(*this, stack, level, maxlevel, right_c, left_c);
}

namespace {

// Post-order entry flags: the node's children are done; the node is the
// last child of its parent to be visited.
constexpr xword_t po_done = 1;
// The flags are separate bits because one entry can carry both: a last child whose own children
// are finished holds 3.
constexpr xword_t po_last = 2;

triple_t poentry(const pos_t& node, xword_t level, xword_t flags)
{
    return triple_t(node, rvalue_t(&level, tid_xword), rvalue_t(&flags, tid_xword));
}

} // namespace

stack_t bintree_t::postart(const pos_t& p) const
{
    if (!isallocd(p))
        return stack_t();
    stack_t stack(tid_triple, 1, getextent());
    stack.push(poentry(p, 0, 0), 0);
    return stack;
}

pos_t bintree_t::ponext(stack_t& stack, xword_t maxlevel) const
{
    xword_t level = 0;
    return ponext(stack, level, maxlevel);
}

// Entries go down from the top until a node is reached that can be visited: one that is done, at
// the level limit, or a leaf. For p with children l and r, the stack becomes p, r, l; l comes out
// first, then r, whose po_last flag marks p as done, and p follows on the next call.
pos_t bintree_t::ponext(stack_t& stack, xword_t& level, xword_t maxlevel) const
{
    if (stack.isempty())
        return nil();
    pos_t node;
    xword_t flags = 0;
    for (;;) {
        const triple_t& top = stack.inspect(0);
        // Node, level and flags are copied because the pushes below put new entries on the stack
        // that top refers to.
        node = static_cast<const pos_t&>(top.getheadval());
        level = static_cast<const xword_t&>(top.getbodyval());
        flags = static_cast<const xword_t&>(top.gettailval());
        const pos_t l = leftof(node);
        const pos_t r = rightof(node);
        if ((flags & po_done) || level >= maxlevel || (l.isnil() && r.isnil()))
            break;
        if (r.isnotnil())
            stack.push(poentry(r, level + 1, po_last), 0);
        // Without a right sibling the left child is the last one visited, so it has to carry the
        // flag that marks the parent.
        if (l.isnotnil())
            stack.push(poentry(l, level + 1, r.isnotnil() ? 0 : po_last), 0);
    }
    stack.pop();
    // After the last child is popped, its parent is directly on top. Without the mark, the next
    // call would push the same children again and the walk would not end.
    if ((flags & po_last) && !stack.isempty()) {
        triple_t& parent = stack.probe(0);
        const xword_t marked = static_cast<const xword_t&>(parent.gettailval()) | po_done;
        parent.settailval(rvalue_t(&marked, tid_xword));
    }
    return node;
}

dlist_t bintree_t::copyslots(const std::vector<pos_t>& order) const
{
    const xword_t grade = getgrade();
    dlist_t list(gettypeid(), grade, getextent(), false);
    for (const pos_t& n : order) {
        const pos_t entry = list.addtail();
        for (xword_t s = 0; s < grade; ++s)
            list.setelt(entry, getelt(n, s), s);
    }
    return list;
}

namespace {

// The nodes a walk visits, in its order: next takes the walk's state one
// step until it gives nil.
template <class State, class Next>
std::vector<pos_t> visits(State state, Next next)
{
    std::vector<pos_t> order;
    for (pos_t n = next(state); n.isnotnil(); n = next(state))
        order.push_back(n);
    return order;
}

} // namespace

dlist_t bintree_t::getbfdata(const pos_t& p, xword_t maxlevel) const
{
    return copyslots(visits(bfstart(p), [&](queue_t& q) { return bfnext(q, maxlevel); }));
}

dlist_t bintree_t::getprdata(const pos_t& p, xword_t maxlevel) const
{
    return copyslots(visits(prstart(p), [&](stack_t& s) { return prnext(s, maxlevel); }));
}

dlist_t bintree_t::getindata(const pos_t& p, xword_t maxlevel) const
{
    return copyslots(visits(instart(p, maxlevel), [&](stack_t& s) { return innext(s, maxlevel); }));
}

dlist_t bintree_t::getpodata(const pos_t& p, xword_t maxlevel) const
{
    return copyslots(visits(postart(p), [&](stack_t& s) { return ponext(s, maxlevel); }));
}

// -------------------------------------------------------- link primitives

void bintree_t::setlink(const pos_t& a, xword_t course, const pos_t& b)
{
    if (b.isnil())
        sink(a, course);
    else
        link(a, course, b);
}

void bintree_t::setroot(const pos_t& p)
{
    // A root must have no parent; isconsistent checks this and the upward climbs end on it.
    if (p.isnotnil())
        sink(p, up_c);
    m_root = p;
}

// Writes both directions of the link but does not release p's former left child or q's former
// parent; callers must have noted or rerouted those beforehand.
void bintree_t::llink(const pos_t& p, const pos_t& q)
{
    link(p, left_c, q);
    link(q, up_c, p);
}

void bintree_t::rlink(const pos_t& p, const pos_t& q)
{
    link(p, right_c, q);
    link(q, up_c, p);
}

void bintree_t::lunlink(const pos_t& p, const pos_t& q)
{
    sink(p, left_c);
    sink(q, up_c);
}

void bintree_t::runlink(const pos_t& p, const pos_t& q)
{
    sink(p, right_c);
    sink(q, up_c);
}

// Puts c where p hangs, under p's parent or as root; a nil c empties the place. The links of p
// itself are not changed, so its up link is stale until the caller sets it again. With p at the
// top, m_root is overwritten, so p must belong to the tree.
void bintree_t::replacein(const pos_t& p, const pos_t& c)
{
    const pos_t u = up(p);
    if (u.isnil()) {
        if (c.isnotnil())
            sink(c, up_c);
        m_root = c;
        return;
    }
    const xword_t side = leftof(u) == p ? left_c : right_c;
    setlink(u, side, c);
    if (c.isnotnil())
        link(c, up_c, u);
}

// The old root becomes p's left child. If p brings a left subtree x of its own, insleft moves x
// down to the leftmost node of the old tree: p, old, a, x along the left spine, where a was old's
// left child.
bool bintree_t::insroot(const pos_t& p)
{
    const pos_t old = m_root;
    setroot(p);
    if (old.isnotnil())
        insleft(p, old);
    return true;
}

// The displacement rule: n takes the left place, and the subtree that was there moves to the left
// of n's leftmost node. Nothing is lost, and for a single new node this simply slips it in between
// p and its former child. The old link must be read before llink overwrites it.
bool bintree_t::insleft(const pos_t& p, const pos_t& n)
{
    const pos_t displaced = leftof(p);
    const pos_t m = getleftmost(n);
    llink(p, n);
    if (displaced.isnotnil())
        llink(m, displaced);
    return true;
}

bool bintree_t::insright(const pos_t& p, const pos_t& n)
{
    const pos_t displaced = rightof(p);
    const pos_t m = getleftmost(n);
    rlink(p, n);
    if (displaced.isnotnil())
        llink(m, displaced);
    return true;
}

// Here n takes p's place and p's whole subtree goes to the left of n's leftmost node. The root is
// refused before any link changes, so the caller can still free n.
bool bintree_t::insup(const pos_t& p, const pos_t& n)
{
    if (isroot(p))
        return false;
    const pos_t m = getleftmost(n);
    replacein(p, n);
    llink(m, p);
    return true;
}

// Lifts p, a right child, above its parent u. With u holding a and p, and p holding b and c, the
// result is p holding u and c, and u holding a and b; the in-order sequence a, u, b, p, c is
// unchanged.
bool bintree_t::rotateleft(const pos_t& p)
{
    if (!isright(p))
        return false;
    const pos_t u = up(p);
    const pos_t b = leftof(p);
    // This must come first, while u is still linked to its own parent. The up link of u that it
    // leaves behind is replaced by the closing llink.
    replacein(u, p);
    setlink(u, right_c, b);
    if (b.isnotnil())
        link(b, up_c, u);
    llink(p, u);
    return true;
}

// The mirror image of rotateleft: p must be a left child, its right subtree passes to u, and u
// becomes its right child.
bool bintree_t::rotateright(const pos_t& p)
{
    if (!isleft(p))
        return false;
    const pos_t u = up(p);
    const pos_t b = rightof(p);
    replacein(u, p);
    setlink(u, left_c, b);
    if (b.isnotnil())
        link(b, up_c, u);
    rlink(p, u);
    return true;
}

// ---------------------------------------------------------------- building

pos_t bintree_t::addnode(const pos_t& p, placer_t place)
{
    chkisallocd(p);
    pos_t n = allocnode();
    if ((this->*place)(p, n))
        return n;
    freenode(n);
    return nil();
}

pos_t bintree_t::addvalue(const rvalue_t& value, const pos_t& p, xword_t slot, placer_t place)
{
    chkisallocd(p);
    chkvalue(value, slot);
    const pos_t n = addnode(p, place);
    list_t::setelt(n, value, slot);
    return n;
}

// The copy is completed as a detached subtree before it is placed, so src may be this very tree,
// and p may even lie inside the subtree at s, without the copying running into its own result.
pos_t bintree_t::addcopy(const bintree_t& src, const pos_t& s, const pos_t& p, placer_t place)
{
    chkisallocd(p);
    const pos_t n = copy(s, src);
    if ((this->*place)(p, n))
        return n;
    prune(n);
    freedetached(n);
    return nil();
}

pos_t bintree_t::makeroot()
{
    const pos_t n = allocnode();
    insroot(n);
    return n;
}

pos_t bintree_t::makeroot(const rvalue_t& value, xword_t slot)
{
    chkvalue(value, slot);
    const pos_t n = makeroot();
    list_t::setelt(n, value, slot);
    return n;
}

pos_t bintree_t::makeroot(const bintree_t& src, const pos_t& s)
{
    const pos_t n = copy(s, src);
    insroot(n);
    return n;
}

// The root has no parent under which insup could hook a node, so for it a new root is made, with
// the old one as its left child.
pos_t bintree_t::addup(const pos_t& p)
{
    if (!isroot(p))
        return addnode(p, &bintree_t::insup);
    chkisallocd(p);
    return makeroot();
}

pos_t bintree_t::addleft(const pos_t& p) { return addnode(p, &bintree_t::insleft); }
pos_t bintree_t::addright(const pos_t& p) { return addnode(p, &bintree_t::insright); }

pos_t bintree_t::addvup(const rvalue_t& value, const pos_t& p, xword_t slot)
{
    chkisallocd(p);
    chkvalue(value, slot);
    const pos_t n = addup(p);
    list_t::setelt(n, value, slot);
    return n;
}

pos_t bintree_t::addvleft(const rvalue_t& value, const pos_t& p, xword_t slot)
{
    return addvalue(value, p, slot, &bintree_t::insleft);
}

pos_t bintree_t::addvright(const rvalue_t& value, const pos_t& p, xword_t slot)
{
    return addvalue(value, p, slot, &bintree_t::insright);
}

pos_t bintree_t::addsup(const bintree_t& src, const pos_t& s, const pos_t& p)
{
    return addcopy(src, s, p, &bintree_t::insup);
}

pos_t bintree_t::addsleft(const bintree_t& src, const pos_t& s, const pos_t& p)
{
    return addcopy(src, s, p, &bintree_t::insleft);
}

pos_t bintree_t::addsright(const bintree_t& src, const pos_t& s, const pos_t& p)
{
    return addcopy(src, s, p, &bintree_t::insright);
}

// The returned node has no parent and is not yet the root. The caller has to place it or free it,
// otherwise it stays allocated but unreachable, which isconsistent would report.
pos_t bintree_t::copy(const pos_t& s, const bintree_t& src)
{
    chkhasdata();
    chkhastraits(src);
    src.chkisallocd(s);
    const pos_t n = allocnode();
    list_t::setelts(n, s, src);
    copynochks(n, s, src);
    return n;
}

// With keepdata, dst keeps its own slots and just the subtrees below s are copied. Children that
// dst already has are pushed down by the displacement rule, which is why plant prunes first.
void bintree_t::copy(const pos_t& dst, const pos_t& s, const bintree_t& src, bool keepdata)
{
    chkhasdata();
    chkhastraits(src);
    src.chkisallocd(s);
    chkisallocd(dst);
    if (!keepdata)
        list_t::setelts(dst, s, src);
    copynochks(dst, s, src);
}

// Pairs (source node, copy) on an explicit stack: the left child's copy is
// made before the right one's, and the right subtree is copied first.
void bintree_t::copynochks(const pos_t& dst, const pos_t& s, const bintree_t& src)
{
    std::vector<std::pair<pos_t, pos_t>> work;
    work.reserve(src.getextent());
    work.emplace_back(s, dst);
    while (!work.empty()) {
        const auto [from, to] = work.back();
        work.pop_back();
        const pos_t l = src.leftof(from);
        if (l.isnotnil()) {
            const pos_t k = addleft(to);
            list_t::setelts(k, l, src);
            work.emplace_back(l, k);
        }
        const pos_t r = src.rightof(from);
        if (r.isnotnil()) {
            const pos_t k = addright(to);
            list_t::setelts(k, r, src);
            work.emplace_back(r, k);
        }
    }
}

// Makes a new root with the present tree on the left and a copy of other on the right, and sets no
// values in that root. If one tree is empty, no root is added and the other tree stands alone.
pos_t bintree_t::getsuptree(const bintree_t& other)
{
    if (other.isempty())
        return m_root;
    if (isempty()) {
        bintree_t::operator=(other);
        return m_root;
    }
    // The copy comes before makeroot: if other is this same tree, its m_root would by then be the
    // new root.
    const pos_t copied = copy(other.m_root, other);
    makeroot();
    rlink(m_root, copied);
    return m_root;
}

void bintree_t::plant(const pos_t& p, const pos_t& s, const bintree_t& src, bool keepdata)
{
    chkhasdata();
    chkhastraits(src);
    src.chkisallocd(s);
    chkisallocd(p);
    if (&src == this) {
        // Within one tree, s may lie below p and would be freed by prune, or lie above p and grow
        // while being copied. The snapshot keeps the source fixed.
        const bintree_t snapshot(src, s);
        prune(p);
        copy(p, snapshot.m_root, snapshot, keepdata);
        return;
    }
    prune(p);
    copy(p, s, src, keepdata);
}

void bintree_t::setelts(const pos_t& p, const pos_t& q) { list_t::setelts(p, q, *this); }

void bintree_t::setelts(const pos_t& p, const pos_t& q, const bintree_t& src) { list_t::setelts(p, q, src); }

// ---------------------------------------------------------------- removing

void bintree_t::removeall()
{
    if (isempty())
        return;
    freeall();
    m_root.nilify();
}

// Cuts the parent's link before the node is freed, so no link to a freed position remains.
// Children are not looked after, so p must be a leaf by now.
void bintree_t::freedetached(pos_t p)
{
    const pos_t u = up(p);
    if (u.isnotnil())
        sink(u, leftof(u) == p ? left_c : right_c);
    freenode(p);
}

// Removes p with its whole subtree and sets the caller's position to nil; removing the root
// empties the tree in one go.
void bintree_t::remove(pos_t& p)
{
    if (isroot(p)) {
        removeall();
        p.nilify();
        return;
    }
    prune(p);
    freedetached(p);
    p.nilify();
}

// Children before parents: a node is freed once both its subtrees are gone.
void bintree_t::prune(const pos_t& p)
{
    chkisallocd(p);
    std::vector<pos_t> stack;
    for (const pos_t& c : {leftof(p), rightof(p)})
        if (c.isnotnil())
            stack.push_back(c);
    while (!stack.empty()) {
        const pos_t n = stack.back();
        const pos_t l = leftof(n);
        const pos_t r = rightof(n);
        if (l.isnil() && r.isnil()) {
            stack.pop_back();
            freedetached(n);
            continue;
        }
        if (r.isnotnil())
            stack.push_back(r);
        if (l.isnotnil())
            stack.push_back(l);
    }
}

// ------------------------------------------------------------- rearranging

void bintree_t::flip(const pos_t& p)
{
    const pos_t l = leftof(p);
    const pos_t r = rightof(p);
    // Both links are cleared first because the calls below write only for children that exist; a
    // lone left child would otherwise end up on both sides.
    sink(p, left_c);
    sink(p, right_c);
    if (r.isnotnil())
        llink(p, r);
    if (l.isnotnil())
        rlink(p, l);
}

// Both nodes' neighbours are noted, both are cut loose, and each is linked
// into the other's place; a neighbour that is the other node itself stands
// for the node that takes its place.
void bintree_t::swap(const pos_t& p, const pos_t& q)
{
    chkisallocd(p);
    chkisallocd(q);
    if (p == q)
        return;
    struct place_s {
        pos_t up, left, right;
        bool isleft;
    };
    // Both places must be noted before either node is cut loose, because the links are the sole
    // record of them.
    const auto noteof = [&](const pos_t& n) { return place_s{up(n), leftof(n), rightof(n), isleft(n)}; };
    const place_s pp = noteof(p);
    const place_s qp = noteof(q);
    // When p is the parent of q, q's noted parent is p itself. Mapped to q, it makes p the child
    // of q instead of its own parent.
    const auto other = [&](const pos_t& x) { return x == p ? q : x == q ? p : x; };
    sink(p, listimpl_t::allcourses);
    sink(q, listimpl_t::allcourses);
    const auto place = [&](const pos_t& n, const place_s& at) {
        const pos_t u = other(at.up);
        // No parent means that this was the root's place, so m_root has to follow the node now
        // standing there.
        if (u.isnil()) {
            m_root = n;
        } else {
            link(n, up_c, u);
            link(u, at.isleft ? left_c : right_c, n);
        }
        for (const auto& [course, child] : {std::pair{left_c, other(at.left)}, std::pair{right_c, other(at.right)}})
            if (child.isnotnil()) {
                link(n, course, child);
                link(child, up_c, n);
            }
    };
    place(p, qp);
    place(q, pp);
}

// Exchanges contents between picked pairs and leaves all links alone, so the tree keeps its shape.
// If no node is picked after a, a keeps its content.
bool bintree_t::shuffle()
{
    if (isempty())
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

// Sorts the data, not the nodes: all slots of the subtree are copied to a list, sorted there by
// the given slot and written back in level order. Ascending values 1, 2, 3 put 1 at p, 2 on its
// left and 3 on its right, so the result is not a search tree.
bool bintree_t::sort(const pos_t& p, srtorder_t order, xword_t slot)
{
    chkisallocd(p);
    std::vector<poslot_t> nodes;
    levelorder(p, nolimit, nodes);
    std::vector<pos_t> positions;
    for (const poslot_t& e : nodes)
        positions.push_back(e.getpos());
    dlist_t list = copyslots(positions);
    // If the list cannot be sorted, the tree has not been touched yet.
    if (!list.sort(order, slot))
        return false;
    const xword_t grade = getgrade();
    pos_t entry = list.gethead();
    for (const pos_t& n : positions) {
        for (xword_t s = 0; s < grade; ++s)
            list_t::setelt(n, list.getelt(entry, s), s);
        list.movenext(entry, true);
    }
    return true;
}

// -------------------------------------------------------------- byte form

bool bintree_t::serialize(packetbuf_t& buf, bool append) const
{
    if (!append)
        return false;
    return list_t::serialize(buf, true) && m_root.serialize(buf, true);
}

// Reads into a separate tree and takes it over only if it passes isconsistent, since a cycle in
// the links would keep the walks from ending. The old content is destroyed in either case, so
// after a failure this tree holds no data, while pos moves on success alone.
bool bintree_t::deserialize(const packetbuf_t& buf, xword_t& pos)
{
    bintree_t read;
    xword_t at = pos;
    const bool whole = read.list_t::deserialize(buf, at) && read.m_root.deserialize(buf, at) && read.isconsistent();
    destroy();
    if (!whole)
        return false;
    bintree_t::operator=(read);
    pos = at;
    return true;
}

// Checks that the links form one tree: the root has no parent, each child points back to its
// parent, no node is reached twice, and the walk reaches every allocated node.
bool bintree_t::isconsistent() const
{
    if (!hasdata())
        return isempty();
    if (getdimen() != courses)
        return false;
    if (isempty())
        return nallocnodes() == 0;
    if (!isallocd(m_root) || up(m_root).isnotnil())
        return false;
    std::vector<bool> seen(getcapacity(), false);
    std::vector<pos_t> work{m_root};
    seen[getid(m_root)] = true;
    xword_t count = 1;
    while (!work.empty()) {
        const pos_t n = work.back();
        work.pop_back();
        for (const pos_t& c : {leftof(n), rightof(n)}) {
            if (c.isnil())
                continue;
            const xword_t id = getid(c);
            // The order of the tests matters: seen is indexed only after c proved to be allocated.
            // The seen test also catches a node linked as both left and right child of n, which
            // the up link alone would pass.
            if (!isallocd(c) || seen[id] || up(c) != n)
                return false;
            seen[id] = true;
            ++count;
            work.push_back(c);
        }
    }
    // A smaller count means that some allocated nodes cannot be reached from the root.
    return count == nallocnodes();
}

} // namespace brm
