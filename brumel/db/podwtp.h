// podwtp: watpage_t, one page of a page graph: a fixed number of node places
// held as tuples, loaded into the page cache, changed in memory and stored as
// one packet in one cell of the database.
//
// A node place is a tuple of exactly four elements:
//
// | # | type (id)              | meaning                                     |
// |---|------------------------|---------------------------------------------|
// | 0 | xword_t (9)            | degree: 0 free, 1 loose, n >= 2 n-1 link ends|
// | 1 | string_t (68)          | name, empty when made                       |
// | 2 | vector_t (62) of pos_t | edges: target node positions or nil; a free |
// |   |                        | place has one edge, the next free place     |
// | 3 | variant_t (60)         | slots, each item a union                    |
//
// Node positions are pos_t {page index, node index}; page positions are
// pos_t {version id, page index}.
//
// The page packet, in the packet buffer's byte order, nothing between
// values:
//
// | offset | width | field                                               |
// |--------|-------|-----------------------------------------------------|
// | 0      | 4     | count n                                             |
// | 4      | 4     | flags as held when written (3: valid and dirty)     |
// | 8      | 4     | tally                                               |
// | 12     | ...   | n node records: per element a u32 type id, then the |
// |        |       | value in its type's serialized form                 |
//
// A reader takes a record only when its four type ids are exactly those of
// the table above and n is at most the page's capacity.
#pragma once

#include "brumel/core/adtpkt.h"
#include "brumel/containers/adtstr.h"
#include "brumel/core/adttup.h"
#include "brumel/containers/adtvnt.h"

namespace brm {

class watdir_t;

class watpage_t : public vector_t, public ordered_t<watpage_t> {
public:
    BRM_SELFDESC(tid_watpage, override)

    // Flag bits.
    static constexpr xword_t fvalid = 1;
    static constexpr xword_t fdirty = 2;
    // Elements of a node tuple.
    static constexpr xword_t edegree = 0;
    static constexpr xword_t ename = 1;
    static constexpr xword_t eedges = 2;
    static constexpr xword_t eslots = 3;
    static constexpr xword_t nelements = 4;
    static constexpr typeid_t nodetids[nelements] = {tid_xword, tid_string, tid_vector, tid_variant};

    // The answer of a search or insertion that finds or takes nothing.
    static constexpr xword_t none = pos_t::nilword;

    static const watpage_t& sample();

    watpage_t();
    watpage_t(xword_t capacity, const pos_t& vpage);
    watpage_t(const watpage_t& o) = default;
    watpage_t& operator=(const watpage_t& o) = default;
    ~watpage_t() override = default;

    // By page position, then the smaller capacity first.
    bias_t comparewith(const watpage_t& o) const;
    // Stored only as the page packet.
    static constexpr bool serializable() { return false; }

    static pos_t makevnode(xword_t ipage, xword_t inode) { return pos_t(ipage, inode); }
    static xword_t xtipage(const pos_t& vnode) { return vnode.getsegment(); }
    static xword_t xtinode(const pos_t& vnode) { return vnode.getoffset(); }
    static pos_t nextvnode(const pos_t& vnode) { return makevnode(xtipage(vnode), xtinode(vnode) + 1); }
    // t rebuilt with the four node types, holding these values.
    static void maketuple(tuple_t& t, xword_t degree, const string_t& name, const vector_t& edges,
                          const variant_t& slots);

    // Tests; a bad position answers false (isunallocd, isloose: true).
    bool isvalid() const { return (m_flags & fvalid) != 0; }
    bool isdirty() const { return (m_flags & fdirty) != 0; }
    bool isempty() const { return m_count == 0; }
    bool isbad(const pos_t& vnode) const;
    bool isunallocd(const pos_t& vnode) const;
    bool isallocd(const pos_t& vnode) const { return !isunallocd(vnode); }
    bool isloose(const pos_t& vnode) const;
    bool hasdir(const watdir_t& dir) const;
    bool hasslot(const pos_t& vnode, xword_t i) const;
    bool hasedge(const pos_t& vnode, xword_t i) const;
    bool haslink(const pos_t& vnode, xword_t i, const pos_t& target, const watpage_t& targetpage) const;

    // 0x80000007 when the check fails.
    void chknotbad(const pos_t& vnode) const;
    void chkhasslot(const pos_t& vnode, xword_t i) const;
    void chkhasedge(const pos_t& vnode, xword_t i) const;

    xword_t getcount() const { return m_count; }
    xword_t getrank() const { return m_rank; }
    void setrank(xword_t rank) { m_rank = rank; }
    const pos_t& getvpage() const { return m_vpage; }
    void setvpage(const pos_t& vpage);
    xword_t getflags() const { return m_flags; }
    xword_t gettally() const { return m_tally; }
    void settally(xword_t n);
    xword_t getverid() const { return m_vpage.getsegment(); }
    xword_t getipage() const { return m_vpage.getoffset(); }

    // Reads, after chknotbad unless said otherwise.
    xword_t getidof(const pos_t& vnode) const;
    xword_t getdegree(const pos_t& vnode) const;
    xword_t getnslots(const pos_t& vnode) const;
    xword_t getnedges(const pos_t& vnode) const;
    // 0 for a bad or loose node.
    xword_t getntargets(const pos_t& vnode) const;
    xword_t getnsources(const pos_t& vnode) const;
    string_t getname(const pos_t& vnode) const;
    // (page index, i); 0x80000007 when i is not below count.
    pos_t getvnode(xword_t i) const;
    pos_t getlink(const pos_t& vnode, xword_t i) const;
    union_t getitem(const pos_t& vnode, xword_t i) const;
    // An empty item gives the target its type's default value.
    void getvalue(const pos_t& vnode, xword_t i, const lvalue_t& target) const;

    // Writes; each marks the page dirty.
    void setname(const pos_t& vnode, const string_t& name);
    void setnslots(const pos_t& vnode, xword_t n);
    void setnedges(const pos_t& vnode, xword_t n);
    void setnedgex(const pos_t& vnode, xword_t nedges, xword_t nslots);
    void setlink(const pos_t& vnode, xword_t i, const pos_t& target);
    void setitem(const pos_t& vnode, xword_t i, const union_t& item);
    void setvalue(const pos_t& vnode, xword_t i, const rvalue_t& v);
    // 1 when the node became linked (old degree 1), else 0.
    xword_t addlinkd(const pos_t& vnode);
    // 1 when the node became loose (old degree 2), else 0.
    xword_t sublinkd(const pos_t& vnode);
    // The old count, 0xFFFFFFFF for a bad position.
    xword_t insertslots(const pos_t& vnode, xword_t n);
    xword_t insertedges(const pos_t& vnode, xword_t n);
    bool removeslots(const pos_t& vnode, xword_t first, xword_t n);
    // Never empties the edge vector: false then, nothing changed.
    bool removeedges(const pos_t& vnode, xword_t first, xword_t n);
    void swapitems(const pos_t& vnode, const pos_t& othervnode, watpage_t& otherpage);
    void copyitems(const pos_t& vnode, const pos_t& othervnode, const watpage_t& otherpage);
    // 0x80000001 when the node has sources; degree gets getdegree; returns
    // the edge count.
    xword_t trackedges(const pos_t& vnode, xword_t& degree) const;
    void makeclean() { m_flags &= ~fdirty; }
    void makedirty() { m_flags |= fdirty; }
    void validate();
    // Drops every node place.
    void invalidate();

    // Searches; a bad position answers nil or 0xFFFFFFFF.
    pos_t findallocd(const pos_t& vnode) const;
    xword_t findedge(const pos_t& vnode, const pos_t& target, xint_t order) const;
    xword_t findslot(const pos_t& vnode, xword_t first, const rvalue_t& probe, xint_t order) const;

    // Place management. attachall makes places count..capacity-1 free,
    // chained in order onto availhead; returns the new head (nil, added 0,
    // when the page is full).
    pos_t attachall(const pos_t& availhead, xword_t& added);
    // Releases vnode: the last place leaves the page (vnode nil, false);
    // any other becomes the head of the available list (true). Its name,
    // slots and edges are cleared either way.
    bool attach(pos_t& vnode, const pos_t& availhead);
    // Takes a free place: next gets the place that followed it; the node
    // becomes loose with max(1, nedges) nil edges and nslots empty slots.
    bool detach(const pos_t& vnode, xword_t nslots, xword_t nedges, pos_t& next);

    bool packinto(packetbuf_t& pb) const;
    // False when the packet does not read or breaks the page's rules.
    bool unpackfrom(const packetbuf_t& pb);

protected:
    bool islast(xword_t inode) const { return inode + 1 == m_count; }
    bool isavail(xword_t inode) const;
    bool packtup(xword_t inode, packetbuf_t& pb) const;
    static bool packvalue(const rvalue_t& v, packetbuf_t& pb);
    bool unpacktup(xword_t inode, const packetbuf_t& pb, xword_t& pos);
    static bool unpackvalue(typeid_t tid, const packetbuf_t& pb, xword_t& pos, union_t& v);

private:
    const tuple_t& tupleat(xword_t inode) const;
    tuple_t& tupleref(xword_t inode);
    xword_t degreeat(xword_t inode) const;
    const vector_t& edgesat(xword_t inode) const;
    const variant_t& slotsat(xword_t inode) const;
    xword_t countnonnil(xword_t inode) const;

    xword_t m_count = 0;
    xword_t m_rank = 0;
    pos_t m_vpage = pos_t::nil();
    xword_t m_flags = 0;
    xword_t m_tally = 0;
};

} // namespace brm
