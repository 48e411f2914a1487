// podarc: walks of the archive tree: breadth-first and depth-first with
// level limits, the counts and value lists built on them, and the search
// for a slot value. Every walk over stored edges stays bounded by the
// graph's allocated node count: a cycle in a damaged file raises 0x80000008.
#include "brumel/db/podarc.h"

#include "brumel/core/adtpai.h"
#include "brumel/core/adttim.h"

namespace brm {

namespace {

// Walks a tree from a start node, one node a call, with the whole state of the walk in a queue or
// stack that the caller holds. bfstart or dfstart checks the start node and enters it at level 0;
// bfnext or dfnext then hands out a node, entering children while the level is below the limit,
// and gives nil once nothing is left. The value lists, the counts and the search are loops over
// these calls. Children are read when their parent is expanded, so a change to the tree between
// two calls can alter the rest of the walk.
pospos_t nodeat(const tuple_t& t)
{
    return static_cast<const pospos_t&>(t.geteltat(0));
}

xword_t levelat(const tuple_t& t)
{
    xword_t level = 0;
    t.geteltat(1, lvalue_t(level), false);
    return level;
}

} // namespace

void archive_t::chkreach(xword_t level, xword_t held)
{
    // A well-formed tree has no level at or past its node count, and a
    // walk never holds more nodes than it has.
    if (level >= nallocdnodes() || held > nallocdnodes())
        BRM_RAISE(err::format);
}

queue_t archive_t::bfstart(const pospos_t& start)
{
    chkisallocd(start);
    queue_t queue(tid_pair, 1, getrank());
    queue.enqueue(pair_t(rvalue_t(start), rvalue_t(xword_t(0))), 0);
    return queue;
}

pospos_t archive_t::bfnext(queue_t& queue, xword_t& level, xword_t limit)
{
    if (queue.isempty())
        return nilnode();
    const tuple_t& front = static_cast<const pair_t&>(queue.finspect(0));
    // Node and level are copied out because front refers into the queue, and the dequeue below
    // ends that entry.
    const pospos_t n = nodeat(front);
    const xword_t l = levelat(front);
    queue.dequeue();
    level = l;
    // A node at the limit is returned but not expanded: limit 0 gives the start alone, limit 1 the
    // start and its children.
    if (l < limit) {
        level = l + 1;
        eachchild(n, [&](const pospos_t& c) { queue.enqueue(pair_t(rvalue_t(c), rvalue_t(xword_t(l + 1))), 0); });
        chkreach(l + 1, queue.getcount());
    }
    return n;
}

pospos_t archive_t::bfnext(queue_t& queue, xword_t limit)
{
    xword_t level = 0;
    return bfnext(queue, level, limit);
}

stack_t archive_t::dfstart(const pospos_t& start)
{
    chkisallocd(start);
    stack_t stack(tid_triple, 1, getrank());
    stack.push(triple_t(rvalue_t(start), rvalue_t(xword_t(0)), rvalue_t(false)), 0);
    return stack;
}

// Returns a node after its descendants within the limit. An entry is the node, its level and a
// mark that its children were pushed. For a root with children a and b pushed in that order, the
// calls return b, a, then the root.
pospos_t archive_t::dfnext(stack_t& stack, xword_t& level, xword_t limit)
{
    while (!stack.isempty()) {
        triple_t& top = static_cast<triple_t&>(stack.probe(0));
        const pospos_t n = nodeat(top);
        const xword_t l = levelat(top);
        bool done = false;
        top.gettailval(lvalue_t(done), false);
        level = l;
        if (!done && l < limit && down(n).isnotnil()) {
            // Marked before its children go on top: it is next on top
            // exactly when they are all returned.
            top.settailval(rvalue_t(true));
            eachchild(n, [&](const pospos_t& c) {
                stack.push(triple_t(rvalue_t(c), rvalue_t(xword_t(l + 1)), rvalue_t(false)), 0);
            });
            // Checked at each expansion: going round a cycle raises the level each time until it
            // meets the node count.
            chkreach(l + 1, stack.getcount());
            continue;
        }
        stack.pop();
        return n;
    }
    return nilnode();
}

pospos_t archive_t::dfnext(stack_t& stack, xword_t limit)
{
    xword_t level = 0;
    return dfnext(stack, level, limit);
}

// ---------------------------------------------------------------- value lists

void archive_t::appendvalues(const pospos_t& node, dlist_t& list)
{
    // Slots without data are left out, so a value's place in the list does not tell its slot.
    const xword_t n = getnslots(node);
    for (xword_t i = 0; i < n; ++i) {
        union_t item;
        if (getitem(node, i, item) && item.hasdata())
            list.addtail(rvalue_t(item), 0);
    }
}

dlist_t archive_t::getbfdata(const pospos_t& start, xword_t limit)
{
    dlist_t list(tid_union, 1, getrank(), false);
    queue_t queue = bfstart(start);
    for (pospos_t x = bfnext(queue, limit); x.isnotnil(); x = bfnext(queue, limit))
        appendvalues(x, list);
    return list;
}

dlist_t archive_t::getdfdata(const pospos_t& start, xword_t limit)
{
    dlist_t list(tid_union, 1, getrank(), false);
    stack_t stack = dfstart(start);
    for (pospos_t x = dfnext(stack, limit); x.isnotnil(); x = dfnext(stack, limit))
        appendvalues(x, list);
    return list;
}

// ---------------------------------------------------------------- counts

xword_t archive_t::countleaves()
{
    const pospos_t root = getroot();
    return root.isnil() ? 0 : countleaves(root);
}

xword_t archive_t::countleaves(const pospos_t& node)
{
    // A start node that is itself a leaf counts 0, not 1.
    if (isleaf(node))
        return 0;
    xword_t count = 0;
    queue_t queue = bfstart(node);
    for (pospos_t x = bfnext(queue, nolimit); x.isnotnil(); x = bfnext(queue, nolimit))
        if (isleaf(x))
            ++count;
    return count;
}

xword_t archive_t::countdown(const pospos_t& node, xword_t limit)
{
    // The whole tree hangs from the root, so the allocated count answers without a walk.
    if (limit == nolimit && isroot(node) && node.isnotnil())
        return nallocdnodes();
    xword_t count = 0;
    queue_t queue = bfstart(node);
    for (pospos_t x = bfnext(queue, limit); x.isnotnil(); x = bfnext(queue, limit))
        ++count;
    return count;
}

xword_t archive_t::countlevel(const pospos_t& node)
{
    // The start is in the count too: with 3 children countdown gives 4, and the result is 3.
    return countdown(node, 1) - 1;
}

xword_t archive_t::countup(const pospos_t& node, xword_t n)
{
    xword_t count = 0;
    xword_t steps = 0;
    // Starts at the parent, so node itself is not counted; n caps the climb, and the root gives 0.
    for (pospos_t x = up(node); x.isnotnil() && count < n; x = up(x)) {
        step(steps);
        ++count;
    }
    return count;
}

xword_t archive_t::getdepth()
{
    const pospos_t root = getroot();
    // An empty tree must differ from a lone root, whose depth is 0.
    return root.isnil() ? nooffset : getdepth(root);
}

xword_t archive_t::getdepth(const pospos_t& node)
{
    xword_t depth = 0;
    xword_t level = 0;
    stack_t stack = dfstart(node);
    // Depth-first because dfnext reports the returned node's own level, while bfnext below the
    // limit reports one more, even for a leaf.
    for (pospos_t x = dfnext(stack, level, nolimit); x.isnotnil(); x = dfnext(stack, level, nolimit))
        depth = std::max(depth, level);
    return depth;
}

// ---------------------------------------------------------------- search

xword_t archive_t::search(const pospos_t& start, xword_t slot, const rvalue_t& value, pospos_t& found)
{
    // slot applies to the start node alone; the nodes below are searched from slot 0. found is
    // left as it was when nothing matches.
    const xword_t k = findslot(start, slot, value);
    if (k != noslot) {
        found = start;
        return k;
    }
    queue_t queue = bfstart(start);
    // Takes the start out unread: it was searched above, and a second look from slot 0 could match
    // a slot before the one asked for.
    bfnext(queue, nolimit);
    for (pospos_t x = bfnext(queue, nolimit); x.isnotnil(); x = bfnext(queue, nolimit)) {
        const xword_t at = findslot(x, 0, value);
        if (at != noslot) {
            found = x;
            return at;
        }
    }
    return noslot;
}

} // namespace brm
