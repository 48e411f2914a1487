// adtsdl: the list sort, a natural merge sort that relinks nodes and never
// copies an element. It lives apart from the list because it keeps its
// runs in a queue, which is itself a list. Runs are chains of nodes whose
// last link is nil; the queue holds the position of each run's first node.
#include "brumel/containers/adtstk.h"

namespace brm {

namespace {

pos_t takefront(queue_t& runs)
{
    const pos_t first = *static_cast<const pos_t*>(runs.finspect(0).getas(tid_pos));
    runs.dequeue();
    return first;
}

} // namespace

bool slist_t::sort(srtorder_t order, xword_t slot)
{
    if (isempty() || isodd())
        return false;
    slotaddr(m_head, slot);
    openring();
    queue_t runs(tid_pos, 1, getcount() / 2 + 1);
    pos_t last;
    scatter(order, slot, runs, last);
    if (runs.getcount() == 1) {
        m_head = takefront(runs);
        m_tail = last;
    } else {
        m_head = gather(order, slot, runs);
    }
    closering();
    return true;
}

void slist_t::scatter(srtorder_t order, xword_t slot, queue_t& queue, pos_t& last)
{
    pos_t p = m_head;
    pos_t q = m_head;
    pos_t c = nextof(p);
    while (c.isnotnil()) {
        if (testnodes(order, p, c, slot).le()) {
            p = c;
            c = nextof(c);
        } else if (q == p) {
            // A run of one node: the smaller node goes in front of it.
            q = c;
            c = nextof(c);
            disconnect(p, q);
            connect(q, p);
            if (c.isnotnil())
                connect(p, c);
        } else {
            queue.enqueue(rvalue_t(&q, tid_pos), 0);
            q = c;
            c = nextof(c);
            disconnect(p, q);
            p = q;
        }
    }
    queue.enqueue(rvalue_t(&q, tid_pos), 0);
    last = p;
}

pos_t slist_t::gather(srtorder_t order, xword_t slot, queue_t& queue)
{
    pos_t start;
    for (;;) {
        pos_t a = takefront(queue);
        pos_t b = takefront(queue);
        if (testnodes(order, a, b, slot).le()) {
            start = a;
            a = nextof(a);
        } else {
            start = b;
            b = nextof(b);
        }
        pos_t last = start;
        while (a.isnotnil() && b.isnotnil()) {
            pos_t& next = testnodes(order, a, b, slot).lt() ? a : b;
            connect(last, next);
            last = next;
            next = nextof(next);
        }
        const pos_t rest = a.isnotnil() ? a : b;
        connect(last, rest);
        if (queue.isempty()) {
            m_tail = rest;
            for (pos_t n = nextof(rest); n.isnotnil(); n = nextof(n))
                m_tail = n;
            return start;
        }
        queue.enqueue(rvalue_t(&start, tid_pos), 0);
    }
}

} // namespace brm
