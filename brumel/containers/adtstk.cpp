// adtstk: the reorderings of stacks and the moves between lists of queues
// and deques (see adtstk.h); everything else is one list operation.
#include "brumel/containers/adtstk.h"

namespace brm {

const stack_t& stack_t::sample()
{
    static const stack_t s;
    return s;
}

stack_t& stack_t::operator=(const stack_t& other)
{
    slist_t::operator=(other);
    return *this;
}

pos_t stack_t::push(const slist_t& src, const pos_t& from, const pos_t& to)
{
    // Must be read before the push: it tells whether the stack was empty, in which case the whole
    // list is new and can be reversed. Otherwise the old head is what limits the reversal.
    const pos_t top = gethead();
    const pos_t p = pushhead(src, from, to);
    if (p.isnil() || p == top)
        return p;
    if (top.isnil())
        reverse();
    else
        reversex(top);
    return p;
}

void stack_t::popoff(xword_t n, slist_t& dst)
{
    // Nodes are removed only once their copy succeeded.
    if (!duphead(n, dst))
        return;
    removehead(n);
    // The former top ends up last, so pushing dst back restores the old order.
    dst.reverse();
}

const queue_t& queue_t::sample()
{
    static const queue_t s;
    return s;
}

queue_t& queue_t::operator=(const queue_t& other)
{
    slist_t::operator=(other);
    return *this;
}

void queue_t::dequeueoff(xword_t n, slist_t& dst)
{
    // No reversal here: the copy keeps the queue's order, front first.
    if (duphead(n, dst))
        removehead(n);
}

const deque_t& deque_t::sample()
{
    static const deque_t s;
    return s;
}

deque_t& deque_t::operator=(const deque_t& other)
{
    dlist_t::operator=(other);
    return *this;
}

void deque_t::xtractfront(xword_t n, dlist_t& dst)
{
    if (duphead(n, dst))
        removehead(n);
}

void deque_t::xtractrear(xword_t n, dlist_t& dst)
{
    // As at the front, a failed copy leaves the deque whole.
    if (duptail(n, dst))
        removetail(n);
}

} // namespace brm
