// adtstk: stacks, queues and deques, the vocabulary of last in first out,
// first in first out and both ends over the linked lists of adtsdl. They
// add no data: the top of a stack and the front of a queue or deque are the
// list's head, the rear its tail; elements, positions, storage, sharing and
// the byte form are the list's. The list sort keeps its runs in a queue.
#pragma once

#include "brumel/containers/adtsdl.h"

namespace brm {

// Last in, first out over a linear singly linked list; the top is the head.
class stack_t : public slist_t {
public:
    BRM_SELFDESC(tid_stack, override)

    static const stack_t& sample();

    stack_t() = default;
    stack_t(const stack_t& other) = default;
    stack_t(typeid_t tid, xword_t grade, xword_t capacity) : slist_t(tid, grade, capacity, false) {}
    stack_t& operator=(const stack_t& other);
    void create(typeid_t tid, xword_t grade, xword_t capacity) { slist_t::create(tid, grade, capacity, false); }

    const pos_t& gettop() const { return gethead(); }
    pos_t push() { return addhead(); }
    pos_t push(xword_t n) { return addhead(n); }
    pos_t push(const rvalue_t& v, xword_t slot) { return addhead(v, slot); }
    pos_t push(xword_t n, const rvalue_t& v, xword_t slot) { return addhead(n, v, slot); }
    pos_t addfront(const rvalue_t& v, xword_t slot) { return addhead(v, slot); }
    // Copies of src's nodes from..to pushed one after another: the copy of
    // `to` ends on top and the copy of `from` directly above the old top;
    // answers the position of the copy of `from`.
    pos_t push(const slist_t& src, const pos_t& from, const pos_t& to);

    void pop() { removehead(); }
    void popn(xword_t n) { removehead(n); }
    void popinc(pos_t& a) { removehinc(a); }
    void popall() { removeall(); }
    // The top n entries moved onto dst as if popped here and pushed there
    // one by one: the deepest of them ends on top of dst.
    void popoff(xword_t n, slist_t& dst);

    bool dup(xword_t n, slist_t& dst) const { return duphead(n, dst); }
    xword_t dupex(const pos_t& a, slist_t& dst) const { return dupheadex(a, dst); }
    void descend(pos_t& a) const { movenext(a, true); }
    void descend(pos_t& a, xword_t n) const { movenext(a, n, true); }
    pos_t beneath(const pos_t& a) const { return peepnext(a, true); }
    pos_t beneath(const pos_t& a, xword_t n) const { return peepnext(a, n, true); }

    lvalue_t probe(xword_t slot) { return geteltref(gethead(), slot); }
    lvalue_t fprobe(xword_t slot) { return geteltref(gethead(), slot); }
    rvalue_t inspect(xword_t slot) const { return getelt(gethead(), slot); }
    lvalue_t probe(const pos_t& a, xword_t slot) { return geteltref(a, slot); }
    rvalue_t inspect(const pos_t& a, xword_t slot) const { return getelt(a, slot); }

    void append(const slist_t& src, const pos_t& from, const pos_t& to) { pushtail(src, from, to); }
    pos_t prepend(const slist_t& src, const pos_t& from, const pos_t& to) { return pushhead(src, from, to); }
};

// First in, first out over a linear singly linked list: the front is the
// head, new entries go behind the tail.
class queue_t : public slist_t {
public:
    BRM_SELFDESC(tid_queue, override)

    static const queue_t& sample();

    queue_t() = default;
    queue_t(const queue_t& other) = default;
    queue_t(typeid_t tid, xword_t grade, xword_t capacity) : slist_t(tid, grade, capacity, false) {}
    queue_t& operator=(const queue_t& other);
    void create(typeid_t tid, xword_t grade, xword_t capacity) { slist_t::create(tid, grade, capacity, false); }

    const pos_t& getfront() const { return gethead(); }
    pos_t enqueue() { return addtail(); }
    pos_t enqueue(xword_t n) { return addtail(n); }
    pos_t enqueue(const rvalue_t& v, xword_t slot) { return addtail(v, slot); }
    pos_t enqueue(xword_t n, const rvalue_t& v, xword_t slot) { return addtail(n, v, slot); }
    pos_t addrear(const rvalue_t& v, xword_t slot) { return addtail(v, slot); }

    void dequeue() { removehead(); }
    void dequeuen(xword_t n) { removehead(n); }
    void dequeueinc(pos_t& a) { removehinc(a); }
    void dequeueall() { removeall(); }
    void delfront() { removehead(); }
    void delfront(xword_t n) { removehead(n); }
    // The front n entries moved to dst, the front one staying in front.
    void dequeueoff(xword_t n, slist_t& dst);

    bool dup(xword_t n, slist_t& dst) const { return duphead(n, dst); }
    xword_t dupex(const pos_t& a, slist_t& dst) const { return dupheadex(a, dst); }
    void torear(pos_t& a) const { movenext(a, true); }
    void torear(pos_t& a, xword_t n) const { movenext(a, n, true); }
    pos_t rearof(const pos_t& a) const { return peepnext(a, true); }
    pos_t rearof(const pos_t& a, xword_t n) const { return peepnext(a, n, true); }

    lvalue_t probe(xword_t slot) { return geteltref(gethead(), slot); }
    rvalue_t inspect(xword_t slot) const { return getelt(gethead(), slot); }
    rvalue_t finspect(xword_t slot) const { return getelt(gethead(), slot); }
    lvalue_t probe(const pos_t& a, xword_t slot) { return geteltref(a, slot); }
    rvalue_t inspect(const pos_t& a, xword_t slot) const { return getelt(a, slot); }

    pos_t append(const slist_t& src, const pos_t& from, const pos_t& to) { return pushtail(src, from, to); }
    pos_t prepend(const slist_t& src, const pos_t& from, const pos_t& to) { return pushhead(src, from, to); }
};

// A double-ended queue over a linear doubly linked list: the front is the
// head, the rear the tail.
class deque_t : public dlist_t {
public:
    BRM_SELFDESC(tid_deque, override)

    static const deque_t& sample();

    deque_t() = default;
    deque_t(const deque_t& other) = default;
    deque_t(typeid_t tid, xword_t grade, xword_t capacity) : dlist_t(tid, grade, capacity, false) {}
    deque_t& operator=(const deque_t& other);
    void create(typeid_t tid, xword_t grade, xword_t capacity) { slist_t::create(tid, grade, capacity, false); }

    const pos_t& getfront() const { return gethead(); }
    const pos_t& getrear() const { return gettail(); }
    pos_t addfront() { return addhead(); }
    pos_t addfront(xword_t n) { return addhead(n); }
    pos_t addfront(const rvalue_t& v, xword_t slot) { return addhead(v, slot); }
    pos_t addfront(xword_t n, const rvalue_t& v, xword_t slot) { return addhead(n, v, slot); }
    pos_t addrear() { return addtail(); }
    pos_t addrear(xword_t n) { return addtail(n); }
    pos_t addrear(const rvalue_t& v, xword_t slot) { return addtail(v, slot); }
    pos_t addrear(xword_t n, const rvalue_t& v, xword_t slot) { return addtail(n, v, slot); }

    void delfront() { removehead(); }
    void delfront(xword_t n) { removehead(n); }
    void delfrontinc(pos_t& a) { removehinc(a); }
    void delrear() { removetail(); }
    void delrear(xword_t n) { removetail(n); }
    void delrearinc(pos_t& a) { removetinc(a); }
    void xtractfront(xword_t n, dlist_t& dst);
    void xtractrear(xword_t n, dlist_t& dst);

    bool dupfront(xword_t n, slist_t& dst) const { return duphead(n, dst); }
    xword_t dupfrontex(const pos_t& a, slist_t& dst) const { return dupheadex(a, dst); }
    bool duprear(xword_t n, dlist_t& dst) const { return duptail(n, dst); }
    xword_t duprearex(const pos_t& a, slist_t& dst) const { return duptailex(a, dst); }
    void torear(pos_t& a) const { movenext(a, true); }
    void torear(pos_t& a, xword_t n) const { movenext(a, n, true); }
    void tofront(pos_t& a) const { moveprev(a, true); }
    void tofront(pos_t& a, xword_t n) const { moveprev(a, n, true); }
    pos_t rearof(const pos_t& a) const { return peepnext(a, true); }
    pos_t rearof(const pos_t& a, xword_t n) const { return peepnext(a, n, true); }
    pos_t frontof(const pos_t& a) const { return peepprev(a, true); }
    pos_t frontof(const pos_t& a, xword_t n) const { return peepprev(a, n, true); }

    lvalue_t fprobe(xword_t slot) { return geteltref(gethead(), slot); }
    rvalue_t finspect(xword_t slot) const { return getelt(gethead(), slot); }
    lvalue_t rprobe(xword_t slot) { return geteltref(gettail(), slot); }
    rvalue_t rinspect(xword_t slot) const { return getelt(gettail(), slot); }
    lvalue_t probe(const pos_t& a, xword_t slot) { return geteltref(a, slot); }
    rvalue_t inspect(const pos_t& a, xword_t slot) const { return getelt(a, slot); }

    pos_t append(const slist_t& src, const pos_t& from, const pos_t& to) { return pushtail(src, from, to); }
    pos_t prepend(const slist_t& src, const pos_t& from, const pos_t& to) { return pushhead(src, from, to); }
};

} // namespace brm
