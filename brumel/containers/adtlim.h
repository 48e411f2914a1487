// adtlim: the paged node pool under every linked structure of the framework
// (singly and doubly linked lists, stacks, queues, deques, binary and
// general trees). list_t (adtlst) is the typed handle over it.
//
// A node in its page (machine order; node size rounded up to 8 bytes):
//
//   offset        size              field   meaning
//   0             4                 page    index of the node's page
//   4             4                 state   0 free, else 1 + degree
//   8             8 x dimension     links   address of the target node or null;
//                                           a free node chains through link 0
//   8 + 8 x dim   eltsize x grade   slots   elements of the pool's type
//
// The degree of a node is the number of its own links that are set plus the
// number of links of any node (itself included) that point to it.
#pragma once

#include "brumel/core/adtddt.h"
#include "brumel/core/adtjar.h"
#include "brumel/core/adtpos.h"

namespace brm {

// One page of nodes: they never move while the pool lives. Pages are the
// unit of positions and of the byte form; their nodes are carved from larger
// blocks (chunks) that double the pool at a time, so that growth costs
// amortised constant time per node.
struct pagehdr_t {
    word1_t* nodes;
    xword_t firstid; // node id of the first node: nodes of the earlier pages
    xword_t count;
    xword_t index;
};

// A shared pool of nodes, each with `grade` element slots of one type and
// `dimension` links (courses) to other nodes of the pool. Every operation is
// a static member: those that write take the pool by reference and divorce
// it first, so a pool held by several lists is copied before it changes.
// Positions are (page index, index in page); they stay valid while the node
// is allocated, also across a divorce. The holder count is atomic.
// Element slots are constructed when their page is made, reset when a node
// is freed and destroyed with the page.
class listimpl_t : public baseimpl_t {
public:
    static constexpr xword_t defcapacity = 32;
    static constexpr xword_t allcourses = 0xFFFFFFFFu;

    static listimpl_t* make(typeid_t tid, xword_t grade, xword_t dimension, xword_t capacity);
    static listimpl_t* make(listimpl_t* pool);
    static void unmake(listimpl_t*& pool);
    static void assign(listimpl_t*& pool, listimpl_t* other);
    static void divorce(listimpl_t*& pool);

    static pos_t allocnode(listimpl_t*& pool);
    static pos_t allocnode(listimpl_t*& pool, const rvalue_t& v, xword_t slot);
    static pos_t allocnodes(listimpl_t*& pool, const pos_t& at, xword_t course, xword_t count, bool reverse);
    static pos_t allocnodes(listimpl_t*& pool, const rvalue_t& v, xword_t slot, const pos_t& at, xword_t course,
                            xword_t count, bool reverse);
    static void freenode(listimpl_t*& pool, pos_t& a);
    static pos_t freenode(listimpl_t*& pool, pos_t& a, xword_t course);
    static xword_t freenodes(listimpl_t*& pool, pos_t& a, xword_t course, xword_t count);
    static void freeall(listimpl_t*& pool);
    static void setcapacity(listimpl_t*& pool, xword_t n);

    static void link(listimpl_t*& pool, const pos_t& a, xword_t course, const pos_t& b);
    static void link(listimpl_t*& pool, const pos_t& a, xword_t course, const pos_t& b, xword_t bcourse);
    static void sink(listimpl_t*& pool, const pos_t& a, xword_t course);
    static void source(listimpl_t*& pool, const pos_t& a);
    static void loose(listimpl_t*& pool, const pos_t& a);
    static pos_t peep(const listimpl_t* pool, const pos_t& a, xword_t course);
    static bool querylink(const listimpl_t* pool, const pos_t& a, xword_t course, const pos_t& b);
    static pos_t pick(const listimpl_t* pool);
    static pos_t pick(const listimpl_t* pool, const pos_t& a);

    static void xchg(listimpl_t*& pool, const pos_t& a, listimpl_t*& other, const pos_t& b);
    static void copydata(listimpl_t*& pool, const pos_t& a, const listimpl_t* other, const pos_t& b);
    static const void* getslotof(const listimpl_t* pool, const pos_t& a, xword_t slot);
    static void* getrefslotof(listimpl_t*& pool, const pos_t& a, xword_t slot);

    // a addresses a node of the pool, free or allocated.
    static bool isvalid(const listimpl_t* pool, const pos_t& a);
    static bool isallocd(const listimpl_t* pool, const pos_t& a);
    // 0x80000013 unless a addresses an allocated node.
    static void chkisallocd(const listimpl_t* pool, const pos_t& a);

    static xword_t nallocnodes(const listimpl_t* p) { return p->m_capacity - p->m_nfree; }
    static xword_t navailnodes(const listimpl_t* p) { return p->m_nfree; }
    static xword_t nlinkdnodes(const listimpl_t* p) { return p->m_nlinked; }
    static xword_t nloosenodes(const listimpl_t* p) { return nallocnodes(p) - p->m_nlinked; }
    static xword_t ntargets(const listimpl_t* pool, const pos_t& a);
    static xword_t nsources(const listimpl_t* pool, const pos_t& a);
    static xword_t getdegree(const listimpl_t* pool, const pos_t& a);
    static xword_t getnodeid(const listimpl_t* pool, const pos_t& a);
    static pos_t getnodepos(const listimpl_t* pool, xword_t id);
    static xword_t getcapacity(const listimpl_t* p) { return p->m_capacity; }
    static xword_t getnodesize(const listimpl_t* p) { return p->m_nodesz; }
    static xword_t getextent(const listimpl_t* p) { return p->m_pages[0].count; }
    static xword_t getgrade(const listimpl_t* p) { return p->m_grade; }
    static xword_t getdimen(const listimpl_t* p) { return p->m_dimen; }
    static xword_t geteltsize(const listimpl_t* p) { return p->m_eltsz; }
    static typeid_t gettypeid(const listimpl_t* p) { return p->m_tid; }
    static xword_t getrefc(const listimpl_t* p) { return jar_t::countblock(p); }
    static xword_t getpagecount(const listimpl_t* p) { return p->m_npages; }
    static const pagehdr_t& getpage(const listimpl_t* p, xword_t i) { return p->m_pages[i]; }
    static pos_t getfreehead(const listimpl_t* pool);
    static bool equaltraits(const listimpl_t* p, const listimpl_t* q);
    static xword_t nrangenodes(const listimpl_t* pool, const pos_t& a, xword_t course, const pos_t& b,
                               const pos_t& stop, xword_t limit);

    // Reading a pool back from its parts (the list's byte form). A pool of
    // pages of the given node counts (0 gives 32), every node free and
    // unchained; then each node's state and links are placed, and seal
    // checks the whole: states against the links, the counts, and a free
    // chain from the head that holds every free node exactly once. False
    // leaves the pool to be released by the caller.
    static listimpl_t* makepaged(typeid_t tid, xword_t grade, xword_t dimension, const xword_t* counts,
                                 xword_t npages);
    static bool placenode(listimpl_t* pool, xword_t id, xword_t state, const pos_t* links);
    static bool seal(listimpl_t* pool, xword_t nlinked, xword_t capacity, xword_t nfree, const pos_t& freehead);
    static xword_t getstate(const listimpl_t* pool, xword_t id);
    static pos_t peepraw(const listimpl_t* pool, xword_t id, xword_t course);
    // The element of any node, free or allocated, by node id; no checks.
    static void* rawslot(listimpl_t* pool, xword_t id, xword_t slot);
    // The same by position, in constant time.
    static void* rawslotat(listimpl_t* pool, const pos_t& a, xword_t slot)
    {
        return pool->slotof(pool->nodeat(a), slot);
    }

private:
    listimpl_t() = default;
    ~listimpl_t() = default;

    static word1_t*& linkof(word1_t* n, xword_t c) { return reinterpret_cast<word1_t**>(n + 8)[c]; }
    static word1_t* linkof(const word1_t* n, xword_t c) { return reinterpret_cast<word1_t* const*>(n + 8)[c]; }
    static xword_t& stateof(word1_t* n) { return reinterpret_cast<xword_t*>(n)[1]; }
    static xword_t stateof(const word1_t* n) { return reinterpret_cast<const xword_t*>(n)[1]; }
    static xword_t pageof(const word1_t* n) { return reinterpret_cast<const xword_t*>(n)[0]; }
    word1_t* slotof(word1_t* n, xword_t slot) const { return n + 8 + 8 * size_t(m_dimen) + size_t(m_eltsz) * slot; }
    const word1_t* slotof(const word1_t* n, xword_t slot) const
    {
        return n + 8 + 8 * size_t(m_dimen) + size_t(m_eltsz) * slot;
    }

    // The node at a, or null when a addresses none.
    word1_t* nodeat(const pos_t& a) const;
    // The allocated node at a: 0x80000013 otherwise.
    word1_t* allocdat(const pos_t& a) const;
    pos_t posof(const word1_t* n) const;
    void chkslot(xword_t slot) const;
    void chkcourse(xword_t course) const;
    word1_t* takefree();
    void release(word1_t* n);
    void setlink(word1_t* a, xword_t c, word1_t* b);
    void clearlink(word1_t* a, xword_t c);
    void addref(word1_t* n);
    void subref(word1_t* n);
    xword_t countsources(const word1_t* n) const;
    // Adds a page of count nodes, constructed and chained in address order
    // in front of the free chain when chain is true. The nodes come from the
    // spare tail of the last chunk, or from a new chunk of at least as many
    // nodes as the pool holds.
    void addpage(xword_t count, bool chain);
    // A new chunk of count nodes becomes the spare tail.
    void addchunk(xword_t count);
    static listimpl_t* clone(const listimpl_t* p);
    void destroy();

    friend class jar_t;
    typeid_t m_tid = tid_none;
    holdcount_t refc;
    xword_t m_grade = 0;
    xword_t m_eltsz = 0;
    xword_t m_dimen = 0;
    word1_t* m_free = nullptr; // head of the free chain
    xword_t m_nodesz = 0;
    xword_t m_nlinked = 0; // allocated nodes of degree above 0
    xword_t m_capacity = 0;
    xword_t m_nfree = 0;
    xword_t m_npages = 0;
    xword_t m_pagecap = 0; // page headers the table has room for
    pagehdr_t* m_pages = nullptr;
    xword_t m_nchunks = 0;
    xword_t m_chunkcap = 0;
    word1_t** m_chunks = nullptr; // every block of nodes, freed with the pool
    word1_t* m_spare = nullptr;   // the unused tail of the last chunk
    xword_t m_nspare = 0;         // nodes it has room for
    const curator_t* m_curator = nullptr; // of the element type, null for grade 0
};

} // namespace brm
