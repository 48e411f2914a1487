// adtsdl: singly and doubly linked lists of typed elements over one node
// pool (adtlst), with the list algebra: adding and removing at the ends and
// beside a node, copying ranges between lists, splicing, reversing, ordered
// insertion, merging, searching and a natural merge sort that relinks nodes
// and never copies elements. Stacks, queues and deques (adtstk) and the
// framework's node lists build on them.
//
// Serialized form, inside a packetbuf_t:
//
//   field     size      meaning
//   pool      variable  the node pool's form (adtlst.h); 1 course for a
//                       singly linked list, 2 for a doubly linked one
//   head      8         position: page, index (xword_t each); nil when empty
//   tail      8         position
//   circular  1         bool1_t
#pragma once

#include "brumel/containers/adtlst.h"

namespace brm {

class queue_t;

// A singly linked list: course 0 of each node links to the next node. Empty
// exactly when head and tail are nil; otherwise following the links from
// the head reaches the tail, whose link is nil (linear) or the head
// (circular). Every allocated node of the pool belongs to the list. Every
// change of links goes through connect and disconnect, which a doubly
// linked list overrides to keep its back links.
class slist_t : public list_t {
public:
    BRM_SELFDESC(tid_slist, override)

    static const slist_t& sample();
    static constexpr xword_t npos = 0xFFFFFFFFu;

    slist_t() = default;
    slist_t(const slist_t& other) = default;
    slist_t(typeid_t tid, xword_t grade, xword_t capacity, bool circular);
    ~slist_t() override = default;

    void create(typeid_t tid, xword_t grade, xword_t capacity, bool circular);
    void destroy();
    slist_t& operator=(const slist_t& other);

    const pos_t& gethead() const { return m_head; }
    const pos_t& gettail() const { return m_tail; }
    bool isempty() const { return m_head.isnil() && m_tail.isnil(); }
    bool isodd() const { return !isempty() && m_head == m_tail; }
    bool isodd(const pos_t& a) const;
    xword_t getcount() const { return nallocnodes(); }
    bool getcircular() const { return m_circular; }
    void setcircular(bool circular);
    void chknotempty() const;
    bool haslink(const pos_t& a, const pos_t& b) const;
    bool haslink(xword_t n, const pos_t& a) const;
    xword_t getrangecount(const pos_t& first, const pos_t& last, bool stopattail, xword_t limit) const;
    xword_t getindexof(const pos_t& a) const;
    pos_t getnodeat(xword_t i) const;
    rvalue_t getvalueat(xword_t i, xword_t slot) const;

    void movenext(pos_t& a, bool stop) const;
    void movenext(pos_t& a, xword_t n, bool stop) const;
    pos_t peepnext(const pos_t& a, bool stop) const;
    pos_t peepnext(const pos_t& a, xword_t n, bool stop) const;

    const pos_t& addhead();
    const pos_t& addhead(const rvalue_t& v, xword_t slot);
    const pos_t& addhead(xword_t n);
    const pos_t& addhead(xword_t n, const rvalue_t& v, xword_t slot);
    pos_t addtail();
    pos_t addtail(const rvalue_t& v, xword_t slot);
    pos_t addtail(xword_t n);
    pos_t addtail(xword_t n, const rvalue_t& v, xword_t slot);
    pos_t addafter(const pos_t& a);
    pos_t addafter(const pos_t& a, const rvalue_t& v, xword_t slot);
    pos_t addafter(const pos_t& a, xword_t n);
    pos_t addafter(const pos_t& a, xword_t n, const rvalue_t& v, xword_t slot);
    const pos_t& pushhead(const slist_t& src, const pos_t& from, const pos_t& to);
    pos_t pushtail(const slist_t& src, const pos_t& from, const pos_t& to);
    pos_t pushafter(const pos_t& a, const slist_t& src, const pos_t& from, const pos_t& to);

    void removeall();
    const pos_t& removehead();
    void removehead(xword_t n);
    void removehinc(pos_t& a);

    bool duphead(xword_t n, slist_t& dst) const;
    xword_t dupheadex(const pos_t& a, slist_t& dst) const;
    xword_t duptailex(const pos_t& a, slist_t& dst) const;
    void splicaft(const pos_t& a, slist_t& src);
    void splicaft(const pos_t& a, slist_t& src, pos_t& last);

    bool sort(srtorder_t order, xword_t slot);
    pos_t insert(srtorder_t order, const rvalue_t& v, xword_t slot);
    void merge(srtorder_t order, xword_t slot, const slist_t& src, const pos_t& from, const pos_t& to);
    bool reverse();
    bool reversex(const pos_t& a);
    bool shuffle();
    poslot_t findelt(const rvalue_t& v) const;
    poslot_t findelt(const pos_t& a, const rvalue_t& v) const;
    // From a on (nil: none), nodes in order and slots upward: the first
    // element at which match(node, slot) holds; nil when none does.
    template <class F>
    poslot_t findslot(const pos_t& a, F match) const
    {
        for (pos_t p = a; p.isnotnil(); movenext(p, true))
            for (xword_t slot = 0; slot < getgrade(); ++slot)
                if (match(p, slot))
                    return poslot_t(p, slot);
        return poslot_t::nil();
    }

    bool serialize(packetbuf_t& buf, bool append) const;
    bool deserialize(const packetbuf_t& buf, xword_t& pos);

protected:
    slist_t(typeid_t tid, xword_t grade, xword_t courses, xword_t capacity, bool circular);

    virtual void connect(const pos_t& a, const pos_t& b);
    virtual void disconnect(const pos_t& a, const pos_t& b);
    // Frees the nodes from first up to, not including, stop.
    virtual void deletesection(const pos_t& first, const pos_t& stop);
    virtual void createsection(xword_t n, const rvalue_t& v, xword_t slot, pos_t& first, pos_t& last);
    virtual void createsection(xword_t n, pos_t& first, pos_t& last);
    virtual void recreate(typeid_t tid, xword_t grade, xword_t capacity);

    // The two phases of sort: the runs as a queue of their first nodes,
    // then merged pairwise until one is left; the answer is its head.
    void scatter(srtorder_t order, xword_t slot, queue_t& runs, pos_t& last);
    pos_t gather(srtorder_t order, xword_t slot, queue_t& runs);

    pos_t nextof(const pos_t& a) const { return peepnochks(a, 0); }
    void openring();
    void closering();
    // Copies every slot of count nodes of src, from `from` on, into the
    // nodes of this list from `to` on.
    void setvalues(pos_t to, const slist_t& src, pos_t from, xword_t count);
    // The nodes of a section, linked first to last, placed in an empty
    // list or before the head, after the tail or after node a.
    void placehead(const pos_t& first, const pos_t& last);
    void placetail(const pos_t& first, const pos_t& last);
    void placeafter(const pos_t& a, const pos_t& first, const pos_t& last);
    // The range of src to copy: nil ends stand for src's head and tail.
    static xword_t rangeof(const slist_t& src, pos_t& from, pos_t& to);
    // Readies this list to receive count nodes copied from src: the traits
    // checked (always, or only when it has storage), or storage made.
    void prepare(const slist_t& src, xword_t count, bool alwayscheck);
    // Reads the form; courses is the number of links a node must have.
    bool readform(const packetbuf_t& buf, xword_t& pos, xword_t courses);
    // The links from the head form exactly this list: every node once, in
    // a ring when circular, and with 2 courses the back links mirror them.
    bool checkchain(xword_t courses) const;

    pos_t m_head;
    pos_t m_tail;
    bool m_circular = false;
};

// A doubly linked list: course 0 links to the next node, course 1 to the
// previous one. For consecutive nodes a, b, a's next link is b exactly when
// b's previous link is a; a linear list's head has no previous link and its
// tail no next link, a circular list's head links back to its tail.
class dlist_t : public slist_t {
public:
    BRM_SELFDESC(tid_dlist, override)

    static const dlist_t& sample();

    dlist_t() = default;
    dlist_t(const dlist_t& other) = default;
    dlist_t(typeid_t tid, xword_t grade, xword_t capacity, bool circular);
    ~dlist_t() override = default;
    dlist_t& operator=(const dlist_t& other);

    pos_t getrearat(xword_t n) const;
    pos_t getrearat(xword_t n, pos_t& a) const;
    rvalue_t getrearat(xword_t n, xword_t slot) const;
    void moveprev(pos_t& a, bool stop) const;
    void moveprev(pos_t& a, xword_t n, bool stop) const;
    pos_t peepprev(const pos_t& a, bool stop) const;
    pos_t peepprev(const pos_t& a, xword_t n, bool stop) const;

    pos_t addbefore(const pos_t& a);
    pos_t addbefore(const pos_t& a, xword_t n);
    pos_t addbefore(const pos_t& a, const rvalue_t& v, xword_t slot);
    pos_t addbefore(const pos_t& a, xword_t n, const rvalue_t& v, xword_t slot);
    pos_t pushbefore(const pos_t& a, const dlist_t& src, const pos_t& from, const pos_t& to);

    const pos_t& removetail();
    const pos_t& removetail(xword_t n);
    const pos_t& removetinc(pos_t& a);
    xword_t remove(pos_t& first, pos_t& last);
    bool remove(pos_t& a);

    bool tohead(const pos_t& a);
    bool totail(const pos_t& a);
    bool xchange(const pos_t& a, const pos_t& b);
    bool transfer(const pos_t& a, const pos_t& target, bool after);
    bool duptail(xword_t n, dlist_t& dst) const;
    xword_t dupxrange(const pos_t& first, const pos_t& last, dlist_t& dst) const;
    void splicaft(const pos_t& a, dlist_t& src, pos_t& from, pos_t& to);
    using slist_t::splicaft;
    bool rreverse(const pos_t& first, const pos_t& last);

    bool deserialize(const packetbuf_t& buf, xword_t& pos);

protected:
    dlist_t(typeid_t tid, xword_t grade, xword_t courses, xword_t capacity, bool circular);

    void connect(const pos_t& a, const pos_t& b) override;
    void disconnect(const pos_t& a, const pos_t& b) override;
    void createsection(xword_t n, const rvalue_t& v, xword_t slot, pos_t& first, pos_t& last) override;
    void createsection(xword_t n, pos_t& first, pos_t& last) override;
    void recreate(typeid_t tid, xword_t grade, xword_t capacity) override;

    pos_t prevof(const pos_t& a) const { return peepnochks(a, 1); }
    // Places a section before node a.
    void placebefore(const pos_t& a, const pos_t& first, const pos_t& last);
    // Takes node a out of the list, joining its neighbours.
    void unlinknode(const pos_t& a);
};

} // namespace brm
