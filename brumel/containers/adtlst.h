// adtlst: list_t, the typed handle over one node pool (adtlim). The singly
// and doubly linked lists, stacks, queues, deques and trees derive from it.
//
// Serialized form, inside a packetbuf_t (every word an xword_t in the
// packet's byte order):
//
//   field          size              meaning
//   type id        4                 element type; 0 for an empty list, and
//                                    nothing follows
//   grade          4                 slots per node
//   dimension      4                 links per node
//   page count     4                 P
//   page sizes     P x 4             node count of each page, in page order
//   linked count   4                 allocated nodes of degree above 0
//   capacity       4                 nodes in all pages
//   free count     4                 free nodes
//   free head      8                 position (page, index); nil when none
//   nodes          per node, pages   state word (4); dimension positions (8
//                  in order          each: the link's target, nil for none;
//                                    for a free node link 0 is its successor
//                                    on the free chain); grade elements in
//                                    the element type's own form
//
// Free nodes are written like allocated ones, so the free chain and its
// order survive a round trip.
#pragma once

#include "brumel/core/adtjar.h"
#include "brumel/containers/adtlim.h"

namespace brm {

class packetbuf_t;

// A handle on one node pool, or empty (no pool). Copies share the pool;
// every write makes it private first. Queries on an empty list answer 0,
// false or nil; members that need a pool raise 0x80000002.
class list_t : public jar_t {
public:
    BRM_SELFDESC(tid_list, virtual)

    static const list_t& sample();
    static pos_t nil() { return pos_t::nil(); }

    list_t() = default;
    list_t(typeid_t tid, xword_t grade, xword_t dimension, xword_t capacity);
    list_t(const list_t& other);
    ~list_t() override;

    list_t& operator=(const list_t& other);
    void create(typeid_t tid, xword_t grade, xword_t dimension, xword_t capacity);
    void destroy();
    void divorce();
    // Divorces, then detaches every element slot of the pool, those of free
    // nodes included (they hold copies of the type's sample).
    void detach();

    bool hasdata() const { return m_impl != nullptr; }
    bool hastype(typeid_t tid) const { return m_impl && listimpl_t::gettypeid(m_impl) == tid; }
    bool hastraits(const list_t& other) const;
    void chkhasdata() const;
    void chkhastype(typeid_t tid) const;
    void chkhastraits(const list_t& other) const;
    void chkisallocd(const pos_t& a) const;

    bool isvalid(const pos_t& a) const { return listimpl_t::isvalid(m_impl, a); }
    bool isallocd(const pos_t& a) const { return listimpl_t::isallocd(m_impl, a); }
    bool isunallocd(const pos_t& a) const { return !isallocd(a); }
    bool isloose(const pos_t& a) const { return !isallocd(a) || getdegree(a) == 0; }
    bool ishead(const pos_t& a) const { return ntargets(a) > 0; }
    bool istail(const pos_t& a) const { return nsources(a) > 0; }
    bool issource(const pos_t& a) const { return ishead(a) && !istail(a); }
    bool issink(const pos_t& a) const { return istail(a) && !ishead(a); }

    xword_t nfreenodes() const { return m_impl ? listimpl_t::navailnodes(m_impl) : 0; }
    xword_t nallocnodes() const { return m_impl ? listimpl_t::nallocnodes(m_impl) : 0; }
    xword_t nloosenodes() const { return m_impl ? listimpl_t::nloosenodes(m_impl) : 0; }
    xword_t nlinkdnodes() const { return m_impl ? listimpl_t::nlinkdnodes(m_impl) : 0; }
    xword_t ntargets(const pos_t& a) const { return listimpl_t::ntargets(m_impl, a); }
    xword_t nsources(const pos_t& a) const { return listimpl_t::nsources(m_impl, a); }
    xword_t getdegree(const pos_t& a) const { return listimpl_t::getdegree(m_impl, a); }
    xword_t getcapacity() const { return m_impl ? listimpl_t::getcapacity(m_impl) : 0; }
    xword_t getnodesize() const { return m_impl ? listimpl_t::getnodesize(m_impl) : 0; }
    xword_t getextent() const { return m_impl ? listimpl_t::getextent(m_impl) : 0; }
    xword_t getgrade() const { return m_impl ? listimpl_t::getgrade(m_impl) : 0; }
    xword_t getdimen() const { return m_impl ? listimpl_t::getdimen(m_impl) : 0; }
    xword_t geteltsize() const { return m_impl ? listimpl_t::geteltsize(m_impl) : 0; }
    typeid_t gettypeid() const { return m_impl ? listimpl_t::gettypeid(m_impl) : tid_none; }
    xword_t getrefc() const { return m_impl ? listimpl_t::getrefc(m_impl) : 0; }
    xword_t getid(const pos_t& a) const { return m_impl ? listimpl_t::getnodeid(m_impl, a) : pos_t::nilword; }
    pos_t getnode(xword_t id) const { return m_impl ? listimpl_t::getnodepos(m_impl, id) : nil(); }

    rvalue_t getelt(const pos_t& a, xword_t slot) const;
    lvalue_t geteltref(const pos_t& a, xword_t slot);

protected:
    // The jar's reference to an element by its address, beside the above.
    using jar_t::geteltref;

public:
    bool getelt(const pos_t& a, xword_t slot, const lvalue_t& target, bool quiet) const;
    void setelt(const pos_t& a, const rvalue_t& v, xword_t slot);
    void setelts(const pos_t& a, const pos_t& b, const list_t& other);
    void swapcontent(const pos_t& a, const pos_t& b, list_t& other);

    pos_t allocnode();
    pos_t allocnode(const rvalue_t& v, xword_t slot);
    pos_t allocnodes(const pos_t& at, xword_t course, xword_t count, bool reverse);
    pos_t allocnodes(const rvalue_t& v, xword_t slot, const pos_t& at, xword_t course, xword_t count, bool reverse);
    void freenode(pos_t& a);
    pos_t freenode(pos_t& a, xword_t course);
    xword_t freenodes(pos_t& a, xword_t course, xword_t count);
    void freeall();
    void setcapacity(xword_t n);

    void link(const pos_t& a, xword_t course, const pos_t& b);
    void link(const pos_t& a, xword_t course, const pos_t& b, xword_t bcourse);
    void sink(const pos_t& a, xword_t course);
    void source(const pos_t& a);
    void loose(const pos_t& a);
    bool querylink(const pos_t& a, xword_t course, const pos_t& b) const;

    pos_t pickfirst() const { return m_impl ? listimpl_t::pick(m_impl) : nil(); }
    pos_t pickafter(const pos_t& a) const { return m_impl ? listimpl_t::pick(m_impl, a) : nil(); }
    pos_t peep(const pos_t& a, xword_t course) const { return m_impl ? listimpl_t::peep(m_impl, a, course) : nil(); }
    xword_t nrangenodes(const pos_t& a, xword_t course, const pos_t& b, const pos_t& stop, xword_t limit) const;

    // The pool's free chain head, nil when no node is free or no pool.
    pos_t getfreehead() const { return m_impl ? listimpl_t::getfreehead(m_impl) : nil(); }

    bool serialize(packetbuf_t& buf, bool append) const;
    bool deserialize(const packetbuf_t& buf, xword_t& pos);

protected:
    // The same work without the pool and traits checks.
    void seteltnochks(const pos_t& a, const rvalue_t& v, xword_t slot);
    pos_t peepnochks(const pos_t& a, xword_t course) const { return listimpl_t::peep(m_impl, a, course); }
    void movenochks(pos_t& a, xword_t course) const { a = listimpl_t::peep(m_impl, a, course); }
    void loosenochks(const pos_t& a) { listimpl_t::loose(m_impl, a); }
    void sourcenochks(const pos_t& a) { listimpl_t::source(m_impl, a); }
    void sinknochks(const pos_t& a, xword_t course) { listimpl_t::sink(m_impl, a, course); }
    void linknochks(const pos_t& a, xword_t course, const pos_t& b) { listimpl_t::link(m_impl, a, course, b); }
    // The first slot of node a equal to v, 0xFFFFFFFF when none; an
    // undetermined comparison ends the scan.
    xword_t findeltnochks(const pos_t& a, const rvalue_t& v, srtorder_t order) const;
    // Compares the elements in one slot of two nodes of this list.
    bias_t testnodes(srtorder_t order, const pos_t& a, const pos_t& b, xword_t slot) const;
    const void* slotaddr(const pos_t& a, xword_t slot) const { return listimpl_t::getslotof(m_impl, a, slot); }

    listimpl_t* m_impl = nullptr;
};

} // namespace brm
