// adtlim: the paged node pool; see adtlim.h for the node layout.
#include "brumel/containers/adtlim.h"

#include "brumel/platform/osmem.h"

#include <algorithm>
#include <new>
#include <vector>

namespace brm {

namespace {

// Node bytes: page word, state word, dimension links, grade slots; rounded
// up to 8 so that every node's links and slots stay aligned.
ucard_t nodebytes(xword_t dimension, xword_t grade, xword_t eltsz)
{
    // The sums run in ucard_t so that a large grade or dimension can exceed 32 bits here and be
    // refused by make. Dimension 2 with one 4-byte slot gives 8 + 16 + 4 = 28, rounded up to 32.
    const ucard_t n = 8 + 8 * ucard_t(dimension) + ucard_t(eltsz) * grade;
    return (n + 7) & ~ucard_t(7);
}

// Makes room for at least need entries in table, whose room is cap
// entries. The room doubles, so that entries added one at a time cost
// amortised constant time.
template <typename T>
void growtable(T*& table, xword_t& cap, ucard_t need)
{
    if (need <= cap)
        return;
    // A table with room for 4 that needs 5 gets 8, and an empty one that needs 1 gets 1. The
    // ceiling keeps the room within xword_t, so the cast below cannot truncate it.
    const ucard_t room = std::min<ucard_t>(std::max<ucard_t>(need, 2 * ucard_t(cap)), 0xFFFFFFFFu);
    void* block = table;
    os_reallocblock(block, room * sizeof(T), true, true);
    table = static_cast<T*>(block);
    cap = xword_t(room);
}

} // namespace

listimpl_t* listimpl_t::make(typeid_t tid, xword_t grade, xword_t dimension, xword_t capacity)
{
    const curator_t& d = curator_t::lookup(tid);
    // At least one link is required because a free node keeps its chain pointer in link 0.
    if (dimension == 0)
        BRM_RAISE(err::bounds);
    const ucard_t nodesz = nodebytes(dimension, grade, d.geteltsz());
    if (nodesz > 0xFFFFFFFFu)
        BRM_RAISE(err::noroom);
    void* mem = os_allocblock(sizeof(listimpl_t), true);
    listimpl_t* p = new (mem) listimpl_t();
    p->m_tid = tid;
    p->m_grade = grade;
    p->m_eltsz = d.geteltsz();
    p->m_dimen = dimension;
    p->m_nodesz = xword_t(nodesz);
    p->m_curator = &d;
    // The type, sizes and curator must be set before this call: addpage uses them to carve the
    // nodes and construct their slots. Capacity 0 asks for 32 nodes.
    p->addpage(capacity ? capacity : defcapacity, true);
    return p;
}

listimpl_t* listimpl_t::make(listimpl_t* pool)
{
    return jar_t::holdblock(pool);
}

void listimpl_t::unmake(listimpl_t*& pool)
{
    if (listimpl_t* const p = jar_t::dropblock(pool))
        p->destroy();
}

void listimpl_t::destroy()
{
    // Slots of free nodes are destroyed as well, since every slot is constructed with its page and
    // only reset when its node is freed. This must come before the chunks that hold the nodes are
    // released.
    for (xword_t i = 0; i < m_npages; ++i) {
        word1_t* n = m_pages[i].nodes;
        for (xword_t k = 0; k < m_pages[i].count; ++k, n += m_nodesz)
            for (xword_t s = 0; s < m_grade; ++s)
                m_curator->dtorelt(slotof(n, s));
    }
    // Memory is released by chunk, not by page, because one chunk can hold the nodes of several
    // pages.
    for (xword_t i = 0; i < m_nchunks; ++i) {
        void* block = m_chunks[i];
        os_freeblock(block);
    }
    void* chunks = m_chunks;
    os_freeblock(chunks);
    void* table = m_pages;
    os_freeblock(table);
    this->~listimpl_t();
    void* self = this;
    os_freeblock(self);
}

void listimpl_t::assign(listimpl_t*& pool, listimpl_t* other)
{
    if (pool == other)
        return;
    // The new pool is held before the old one is dropped, so the handle never names a pool that
    // its own release has destroyed.
    listimpl_t* keep = make(other);
    unmake(pool);
    pool = keep;
}

// Gives the handle a pool of its own when others hold it too. Node pointers taken before the call
// may then belong to the old pool, which is why the writing methods do their checks first,
// divorce, and look the nodes up again by position.
void listimpl_t::divorce(listimpl_t*& pool)
{
    if (!jar_t::isshared(pool))
        return;
    listimpl_t* copy = clone(pool);
    unmake(pool);
    pool = copy;
}

void listimpl_t::addpage(xword_t count, bool chain)
{
    const ucard_t bytes = ucard_t(count) * m_nodesz;
    // The node count stops at 0xFFFFFFFE, so ids and the sums of page starts stay within xword_t.
    if (bytes > 0xFFFFFFFFu || ucard_t(m_capacity) + count > 0xFFFFFFFEu)
        BRM_RAISE(err::noroom);
    if (count > m_nspare) {
        // The pool doubles, as far as the node count allows.
        const xword_t room = 0xFFFFFFFEu - m_capacity;
        // With pages of 32, the chunks hold 32, 32, 64 and 128 nodes: the third serves two pages
        // and the fourth serves four. A spare tail too short for count is given up, but its chunk
        // stays in m_chunks and is freed with the pool.
        addchunk(std::max(count, std::min(m_capacity, room)));
    }
    growtable(m_pages, m_pagecap, ucard_t(m_npages) + 1);
    word1_t* nodes = m_spare;
    m_spare += bytes;
    m_nspare -= count;
    // The capacity before this page is the id of its first node, so ids run on without gaps from
    // page to page.
    m_pages[m_npages] = pagehdr_t{nodes, m_capacity, count, m_npages};
    word1_t* n = nodes;
    for (xword_t k = 0; k < count; ++k, n += m_nodesz) {
        reinterpret_cast<xword_t*>(n)[0] = m_npages;
        for (xword_t s = 0; s < m_grade; ++s)
            m_curator->ctorelt(slotof(n, s));
        // The last node of the page points to the old head, so the whole page goes in front of the
        // nodes that were already free.
        if (chain)
            linkof(n, 0) = k + 1 < count ? n + m_nodesz : m_free;
    }
    // An unchained page leaves m_free and m_nfree alone; seal sets them once the chain has been
    // read and checked.
    if (chain) {
        m_free = nodes;
        m_nfree += count;
    }
    ++m_npages;
    m_capacity += count;
}

void listimpl_t::addchunk(xword_t count)
{
    // The table gets its room before the nodes are allocated, so the new chunk can be recorded at
    // once and destroy will find it.
    growtable(m_chunks, m_chunkcap, ucard_t(m_nchunks) + 1);
    // Zero-filled: a page added unchained reads as free nodes without links.
    m_spare = static_cast<word1_t*>(os_allocblock(ucard_t(count) * m_nodesz, true));
    m_chunks[m_nchunks++] = m_spare;
    m_nspare = count;
}

// Copies a pool with the same page boundaries, so that every position and node id means the same
// node in the copy. The free chain is rebuilt, not copied, so later allocations from the copy may
// come in another order than from the source.
listimpl_t* listimpl_t::clone(const listimpl_t* p)
{
    void* mem = os_allocblock(sizeof(listimpl_t), true);
    listimpl_t* q = new (mem) listimpl_t();
    q->m_tid = p->m_tid;
    q->m_grade = p->m_grade;
    q->m_eltsz = p->m_eltsz;
    q->m_dimen = p->m_dimen;
    q->m_nodesz = p->m_nodesz;
    q->m_curator = p->m_curator;
    q->m_nlinked = p->m_nlinked;
    q->m_capacity = p->m_capacity;
    q->m_npages = p->m_npages;
    growtable(q->m_pages, q->m_pagecap, p->m_npages);
    // One chunk holds every page of the copy.
    q->addchunk(p->m_capacity);
    // All page headers are filled before any node is copied, because a link may lead to a node in
    // a later page.
    for (xword_t i = 0; i < p->m_npages; ++i) {
        const pagehdr_t& src = p->m_pages[i];
        q->m_pages[i] = pagehdr_t{q->m_spare, src.firstid, src.count, src.index};
        q->m_spare += ucard_t(src.count) * q->m_nodesz;
    }
    // The pages use up the chunk exactly, so the first page added to the copy starts a new one.
    q->m_spare = nullptr;
    q->m_nspare = 0;
    // Nodes in id order: an allocated node keeps its state, elements and
    // links (to the copy's nodes at the same places); the free nodes are
    // chained so that the one of the highest id is the head.
    for (xword_t i = 0; i < p->m_npages; ++i) {
        const word1_t* s = p->m_pages[i].nodes;
        word1_t* t = q->m_pages[i].nodes;
        for (xword_t k = 0; k < p->m_pages[i].count; ++k, s += p->m_nodesz, t += q->m_nodesz) {
            reinterpret_cast<xword_t*>(t)[0] = i;
            // Free nodes get constructed slots too, because takefree hands them out without
            // constructing anything and destroy destroys every slot.
            if (stateof(s) == 0) {
                for (xword_t c = 0; c < q->m_dimen; ++c)
                    linkof(t, c) = nullptr;
                for (xword_t e = 0; e < q->m_grade; ++e)
                    q->m_curator->ctorelt(q->slotof(t, e));
                linkof(t, 0) = q->m_free;
                q->m_free = t;
                ++q->m_nfree;
                continue;
            }
            stateof(t) = stateof(s);
            for (xword_t c = 0; c < q->m_dimen; ++c) {
                const word1_t* target = linkof(s, c);
                // The target's address is turned into a position in the source and back into an
                // address in the copy; copying the pointer itself would tie the copy to the
                // source's memory.
                linkof(t, c) = target ? q->nodeat(p->posof(target)) : nullptr;
            }
            for (xword_t e = 0; e < q->m_grade; ++e)
                q->m_curator->clonelt(q->slotof(t, e), p->slotof(s, e));
        }
    }
    return q;
}

word1_t* listimpl_t::nodeat(const pos_t& a) const
{
    // A nil position or one outside the pages gives null, which link and placenode use to mean no
    // link. The state is not looked at, so free nodes are found too.
    if (a.isnil() || a.getsegment() >= m_npages)
        return nullptr;
    const pagehdr_t& page = m_pages[a.getsegment()];
    if (a.getoffset() >= page.count)
        return nullptr;
    return page.nodes + size_t(a.getoffset()) * m_nodesz;
}

word1_t* listimpl_t::allocdat(const pos_t& a) const
{
    word1_t* n = nodeat(a);
    if (!n || stateof(n) == 0)
        BRM_RAISE(err::nodekind);
    return n;
}

pos_t listimpl_t::posof(const word1_t* n) const
{
    // The page word in the node makes this constant time, without a search through the pages. With
    // 32-byte nodes, an address 96 bytes into its page has offset 3. The node must belong to this
    // pool.
    const xword_t page = pageof(n);
    return pos_t(page, xword_t((n - m_pages[page].nodes) / m_nodesz));
}

void listimpl_t::chkslot(xword_t slot) const
{
    if (slot >= m_grade)
        BRM_RAISE(err::bounds);
}

void listimpl_t::chkcourse(xword_t course) const
{
    if (course >= m_dimen)
        BRM_RAISE(err::bounds);
}

bool listimpl_t::isvalid(const listimpl_t* pool, const pos_t& a) { return pool && pool->nodeat(a) != nullptr; }

bool listimpl_t::isallocd(const listimpl_t* pool, const pos_t& a)
{
    const word1_t* n = pool ? pool->nodeat(a) : nullptr;
    return n && stateof(n) != 0;
}

void listimpl_t::chkisallocd(const listimpl_t* pool, const pos_t& a) { pool->allocdat(a); }

// Link accounting: a node whose state word goes from 1 to 2 becomes linked,
// one whose word goes from 2 to 1 loose again.
void listimpl_t::addref(word1_t* n)
{
    if (++stateof(n) == 2)
        ++m_nlinked;
}

void listimpl_t::subref(word1_t* n)
{
    if (--stateof(n) == 1)
        --m_nlinked;
}

// Replaces link c of a. The old link is cleared first, so setting the same target again leaves the
// counts as they were. A node linked to itself goes from state 1 to 3 and is counted as linked
// once, on passing 2.
void listimpl_t::setlink(word1_t* a, xword_t c, word1_t* b)
{
    clearlink(a, c);
    if (!b)
        return;
    linkof(a, c) = b;
    addref(a);
    addref(b);
}

void listimpl_t::clearlink(word1_t* a, xword_t c)
{
    word1_t* b = linkof(a, c);
    if (!b)
        return;
    linkof(a, c) = nullptr;
    // Both ends lose one from their degree, mirroring setlink; for a self link the state goes from
    // 3 to 1 and m_nlinked drops once.
    subref(b);
    subref(a);
}

word1_t* listimpl_t::takefree()
{
    // New pages take the size of the first one, which keeps the direct guess in getnodepos right
    // for pools that only grow this way.
    if (!m_free)
        addpage(m_pages[0].count, true);
    word1_t* n = m_free;
    m_free = linkof(n, 0);
    linkof(n, 0) = nullptr;
    // State 1 means allocated with degree 0, so the new node is loose until a link touches it.
    stateof(n) = 1;
    --m_nfree;
    return n;
}

pos_t listimpl_t::allocnode(listimpl_t*& pool)
{
    divorce(pool);
    return pool->posof(pool->takefree());
}

pos_t listimpl_t::allocnode(listimpl_t*& pool, const rvalue_t& v, xword_t slot)
{
    // Both checks come before the divorce, so a failing call neither copies the pool nor takes a
    // node.
    pool->chkslot(slot);
    v.chkhastype(pool->m_tid);
    divorce(pool);
    word1_t* n = pool->takefree();
    pool->m_curator->seteltval(pool->slotof(n, slot), v);
    return pool->posof(n);
}

// Adds count nodes one after another from at and returns the last. For three nodes the links run
// at, m1, m2, m3, or with reverse m3, m2, m1, at; both return m3. Going forward, the link that at
// had on this course is dropped. A count of 0 returns at itself.
pos_t listimpl_t::allocnodes(listimpl_t*& pool, const pos_t& at, xword_t course, xword_t count, bool reverse)
{
    pool->allocdat(at);
    pool->chkcourse(course);
    divorce(pool);
    word1_t* q = pool->nodeat(at);
    for (xword_t i = 0; i < count; ++i) {
        // This may add a page, yet q stays good: growth adds chunks and does not move existing
        // nodes.
        word1_t* m = pool->takefree();
        if (reverse)
            pool->setlink(m, course, q);
        else
            pool->setlink(q, course, m);
        q = m;
    }
    return pool->posof(q);
}

pos_t listimpl_t::allocnodes(listimpl_t*& pool, const rvalue_t& v, xword_t slot, const pos_t& at, xword_t course,
                             xword_t count, bool reverse)
{
    // Everything is checked before the first node is taken, so a wrong slot, course or type leaves
    // no partly built chain.
    pool->allocdat(at);
    pool->chkcourse(course);
    pool->chkslot(slot);
    v.chkhastype(pool->m_tid);
    divorce(pool);
    word1_t* q = pool->nodeat(at);
    for (xword_t i = 0; i < count; ++i) {
        word1_t* m = pool->takefree();
        pool->m_curator->seteltval(pool->slotof(m, slot), v);
        if (reverse)
            pool->setlink(m, course, q);
        else
            pool->setlink(q, course, m);
        q = m;
    }
    return pool->posof(q);
}

xword_t listimpl_t::countsources(const word1_t* n) const
{
    xword_t targets = 0;
    for (xword_t c = 0; c < m_dimen; ++c)
        targets += linkof(n, c) != nullptr;
    // The state is 1 plus targets plus sources, so state 4 with one link set leaves 2 sources. A
    // self link counts on both sides.
    return stateof(n) - 1 - targets;
}

void listimpl_t::release(word1_t* n)
{
    // The links must go while the state still counts them, since clearlink lowers the states and
    // m_nlinked. Only then can the state become 0 and link 0 serve the free chain.
    for (xword_t c = 0; c < m_dimen; ++c)
        clearlink(n, c);
    for (xword_t s = 0; s < m_grade; ++s)
        m_curator->zeroelt(slotof(n, s));
    stateof(n) = 0;
    linkof(n, 0) = m_free;
    m_free = n;
    ++m_nfree;
}

void listimpl_t::freenode(listimpl_t*& pool, pos_t& a)
{
    const word1_t* n = pool->allocdat(a);
    // A node that some link still points to is refused, itself included through a self link;
    // freeing it would leave that link leading to a free node.
    if (pool->countsources(n) != 0)
        BRM_RAISE(err::already);
    divorce(pool);
    pool->release(pool->nodeat(a));
    a.nilify();
}

pos_t listimpl_t::freenode(listimpl_t*& pool, pos_t& a, xword_t course)
{
    pool->chkcourse(course);
    const word1_t* target = linkof(pool->allocdat(a), course);
    // The successor is read before the node is freed, which clears its links, and kept as a
    // position because freenode may replace the pool by a copy.
    const pos_t next = target ? pool->posof(target) : pos_t::nil();
    freenode(pool, a);
    return next;
}

xword_t listimpl_t::freenodes(listimpl_t*& pool, pos_t& a, xword_t course, xword_t count)
{
    pool->chkcourse(course);
    pos_t p = a;
    xword_t n = 0;
    // Freeing a node removes its link to the next one, so a chain linked one way passes the source
    // check at each step. A node with another link pointing to it, such as a back link, raises.
    // The walk ends early at the end of the chain, and n tells how many nodes went.
    while (n < count && p.isnotnil()) {
        p = freenode(pool, p, course);
        ++n;
    }
    a.nilify();
    return n;
}

void listimpl_t::freeall(listimpl_t*& pool)
{
    divorce(pool);
    listimpl_t* p = pool;
    for (xword_t i = 0; i < p->m_npages; ++i) {
        word1_t* n = p->m_pages[i].nodes;
        for (xword_t k = 0; k < p->m_pages[i].count; ++k, n += p->m_nodesz) {
            if (stateof(n) == 0)
                continue;
            // Links are cleared without adjusting degrees, since every allocated node is freed in
            // this pass and m_nlinked is simply set to 0 at the end. The pages stay with the pool
            // for later allocations.
            for (xword_t c = 0; c < p->m_dimen; ++c)
                linkof(n, c) = nullptr;
            for (xword_t s = 0; s < p->m_grade; ++s)
                p->m_curator->zeroelt(p->slotof(n, s));
            stateof(n) = 0;
            linkof(n, 0) = p->m_free;
            p->m_free = n;
            ++p->m_nfree;
        }
    }
    p->m_nlinked = 0;
}

void listimpl_t::setcapacity(listimpl_t*& pool, xword_t n)
{
    // The pool never shrinks. It grows by at least 32 nodes: from 32, a request for 40 gives 64,
    // and one for 100 adds a page of 68.
    if (n <= pool->m_capacity)
        return;
    divorce(pool);
    const xword_t more = n - pool->m_capacity;
    pool->addpage(more > defcapacity ? more : defcapacity, true);
}

void listimpl_t::link(listimpl_t*& pool, const pos_t& a, xword_t course, const pos_t& b)
{
    pool->allocdat(a);
    pool->allocdat(b);
    pool->chkcourse(course);
    divorce(pool);
    pool->setlink(pool->nodeat(a), course, pool->nodeat(b));
}

void listimpl_t::link(listimpl_t*& pool, const pos_t& a, xword_t course, const pos_t& b, xword_t bcourse)
{
    pool->allocdat(a);
    pool->chkcourse(course);
    pool->chkcourse(bcourse);
    word1_t* target = linkof(pool->allocdat(b), bcourse);
    // The target is kept as a position across the divorce. If b has no link on bcourse, t is nil,
    // nodeat gives null, and setlink only clears a's link.
    const pos_t t = target ? pool->posof(target) : pos_t::nil();
    divorce(pool);
    pool->setlink(pool->nodeat(a), course, pool->nodeat(t));
}

void listimpl_t::sink(listimpl_t*& pool, const pos_t& a, xword_t course)
{
    pool->allocdat(a);
    // The value allcourses lies outside the range that chkcourse accepts, so it is let past the
    // check here.
    if (course != allcourses)
        pool->chkcourse(course);
    divorce(pool);
    word1_t* n = pool->nodeat(a);
    if (course != allcourses) {
        pool->clearlink(n, course);
        return;
    }
    for (xword_t c = 0; c < pool->m_dimen; ++c)
        pool->clearlink(n, c);
}

// Clears every link that points to a. Nodes do not record who points to them, so this visits each
// link of each allocated node, at a cost that grows with the whole pool.
void listimpl_t::source(listimpl_t*& pool, const pos_t& a)
{
    pool->allocdat(a);
    divorce(pool);
    listimpl_t* p = pool;
    // The address is taken after the divorce, because it is compared with links of the pool that
    // is being changed.
    const word1_t* target = p->nodeat(a);
    for (xword_t i = 0; i < p->m_npages; ++i) {
        word1_t* n = p->m_pages[i].nodes;
        for (xword_t k = 0; k < p->m_pages[i].count; ++k, n += p->m_nodesz) {
            if (stateof(n) == 0)
                continue;
            for (xword_t c = 0; c < p->m_dimen; ++c)
                if (linkof(n, c) == target)
                    p->clearlink(n, c);
        }
    }
}

void listimpl_t::loose(listimpl_t*& pool, const pos_t& a)
{
    // Between them the two calls remove links in both directions, so the node ends in state 1.
    source(pool, a);
    sink(pool, a, allcourses);
}

pos_t listimpl_t::peep(const listimpl_t* pool, const pos_t& a, xword_t course)
{
    const word1_t* n = pool->allocdat(a);
    pool->chkcourse(course);
    const word1_t* t = linkof(n, course);
    return t ? pool->posof(t) : pos_t::nil();
}

bool listimpl_t::querylink(const listimpl_t* pool, const pos_t& a, xword_t course, const pos_t& b)
{
    const word1_t* na = pool->nodeat(a);
    const word1_t* nb = pool->nodeat(b);
    if (!na || !nb)
        BRM_RAISE(err::nodekind);
    pool->chkcourse(course);
    // Link 0 of a free node is its chain pointer, so without this test two neighbours in the free
    // chain would pass as linked on course 0.
    if (stateof(na) == 0 || stateof(nb) == 0)
        return false;
    return linkof(na, course) == nb;
}

pos_t listimpl_t::pick(const listimpl_t* pool)
{
    if (pool->nallocnodes(pool) == 0)
        return pos_t::nil();
    for (xword_t i = 0; i < pool->m_npages; ++i) {
        const word1_t* n = pool->m_pages[i].nodes;
        for (xword_t k = 0; k < pool->m_pages[i].count; ++k, n += pool->m_nodesz)
            if (stateof(n) != 0)
                return pos_t(i, k);
    }
    return pos_t::nil();
}

// The next allocated node after a in id order, or nil. Starting from pick(pool) and repeating this
// until nil visits each allocated node once. The node at a may itself be free, so a walk can go on
// after freeing the node it stands on, if its position was kept.
pos_t listimpl_t::pick(const listimpl_t* pool, const pos_t& a)
{
    if (!pool->nodeat(a))
        BRM_RAISE(err::nodekind);
    xword_t k = a.getoffset() + 1;
    // Only the first page starts past a; each later one starts at offset 0.
    for (xword_t i = a.getsegment(); i < pool->m_npages; ++i, k = 0) {
        const pagehdr_t& page = pool->m_pages[i];
        for (; k < page.count; ++k)
            if (stateof(page.nodes + size_t(k) * pool->m_nodesz) != 0)
                return pos_t(i, k);
    }
    return pos_t::nil();
}

void listimpl_t::xchg(listimpl_t*& pool, const pos_t& a, listimpl_t*& other, const pos_t& b)
{
    pool->allocdat(a);
    other->allocdat(b);
    divorce(pool);
    divorce(other);
    word1_t* na = pool->nodeat(a);
    word1_t* nb = other->nodeat(b);
    // Only the elements change places; links, states and positions stay with their nodes.
    for (xword_t s = 0; s < pool->m_grade; ++s)
        pool->m_curator->swapelts(pool->slotof(na, s), other->slotof(nb, s));
}

void listimpl_t::copydata(listimpl_t*& pool, const pos_t& a, const listimpl_t* other, const pos_t& b)
{
    pool->allocdat(a);
    other->allocdat(b);
    // A divorce leaves the shared source alive: its count only drops to 1.
    divorce(pool);
    word1_t* na = pool->nodeat(a);
    const word1_t* nb = other->nodeat(b);
    // The addresses are equal only when source and target are one node of one pool, and then there
    // is nothing to copy.
    if (na != nb)
        for (xword_t s = 0; s < pool->m_grade; ++s)
            pool->m_curator->asgnelt(pool->slotof(na, s), other->slotof(nb, s));
}

const void* listimpl_t::getslotof(const listimpl_t* pool, const pos_t& a, xword_t slot)
{
    const word1_t* n = pool->allocdat(a);
    pool->chkslot(slot);
    return pool->slotof(n, slot);
}

void* listimpl_t::getrefslotof(listimpl_t*& pool, const pos_t& a, xword_t slot)
{
    pool->allocdat(a);
    pool->chkslot(slot);
    // The caller can write through the returned pointer, so the pool must be its own first. A
    // later divorce of a shared pool moves the handle to a copy, and the pointer then still leads
    // into the old one.
    divorce(pool);
    return pool->slotof(pool->nodeat(a), slot);
}

xword_t listimpl_t::ntargets(const listimpl_t* pool, const pos_t& a)
{
    const word1_t* n = pool ? pool->nodeat(a) : nullptr;
    if (!n || stateof(n) == 0)
        return 0;
    xword_t t = 0;
    for (xword_t c = 0; c < pool->m_dimen; ++c)
        t += linkof(n, c) != nullptr;
    return t;
}

xword_t listimpl_t::nsources(const listimpl_t* pool, const pos_t& a)
{
    const word1_t* n = pool ? pool->nodeat(a) : nullptr;
    if (!n || stateof(n) == 0)
        return 0;
    return pool->countsources(n);
}

xword_t listimpl_t::getdegree(const listimpl_t* pool, const pos_t& a)
{
    const word1_t* n = pool ? pool->nodeat(a) : nullptr;
    return n && stateof(n) != 0 ? stateof(n) - 1 : 0;
}

xword_t listimpl_t::getnodeid(const listimpl_t* pool, const pos_t& a)
{
    if (!pool->nodeat(a))
        return pos_t::nilword;
    // With pages of 32 and 68 nodes, position (1, 5) has id 32 + 5 = 37.
    return pool->m_pages[a.getsegment()].firstid + a.getoffset();
}

pos_t listimpl_t::getnodepos(const listimpl_t* pool, xword_t id)
{
    if (id >= pool->m_capacity)
        return pos_t::nil();
    const pagehdr_t* pages = pool->m_pages;
    // Pages mostly share the first one's size: the page that would hold id
    // if they all did is tried first.
    const xword_t guess = id / pages[0].count;
    if (guess < pool->m_npages && id >= pages[guess].firstid && id - pages[guess].firstid < pages[guess].count)
        return pos_t(guess, id - pages[guess].firstid);
    // Otherwise the last page that starts at or before id, by its start.
    xword_t lo = 0, hi = pool->m_npages;
    // Page lo starts at or before id, and page hi, if there is one, starts after it. With starts
    // 0, 32 and 100, id 70 first guesses page 2, which starts too late; the search then settles on
    // page 1, offset 38.
    while (hi - lo > 1) {
        const xword_t mid = lo + (hi - lo) / 2;
        if (pages[mid].firstid <= id)
            lo = mid;
        else
            hi = mid;
    }
    return pos_t(lo, id - pages[lo].firstid);
}

pos_t listimpl_t::getfreehead(const listimpl_t* pool) { return pool->m_free ? pool->posof(pool->m_free) : pos_t::nil(); }

bool listimpl_t::equaltraits(const listimpl_t* p, const listimpl_t* q)
{
    return p->m_tid == q->m_tid && p->m_grade == q->m_grade && p->m_dimen == q->m_dimen;
}

// Counts the nodes from a to b along course, both included, but at most limit. For A, B, C in a
// row, A to C gives 3, or 2 with limit 2, where the walk stops before it has seen C. The result is
// 0 if the chain ends, returns to a, or meets stop before b.
xword_t listimpl_t::nrangenodes(const listimpl_t* pool, const pos_t& a, xword_t course, const pos_t& b,
                                const pos_t& stop, xword_t limit)
{
    if (limit == 0 || course >= pool->m_dimen || !isallocd(pool, a) || !isallocd(pool, b))
        return 0;
    if (limit == 1 || a == b)
        return 1;
    if (stop == a)
        return 0;
    const word1_t* na = pool->nodeat(a);
    const word1_t* nb = pool->nodeat(b);
    const word1_t* ns = pool->nodeat(stop);
    xword_t count = 2;
    for (const word1_t* n = linkof(na, course); n; n = linkof(n, course), ++count) {
        // The test for b comes before the one for stop, so a range that ends on the stop node
        // still counts.
        if (n == nb)
            return count;
        if (n == na || n == ns)
            return 0;
        // This also ends a walk caught in a loop that does not lead back to a.
        if (count == limit)
            return limit;
    }
    return 0;
}

listimpl_t* listimpl_t::makepaged(typeid_t tid, xword_t grade, xword_t dimension, const xword_t* counts,
                                  xword_t npages)
{
    listimpl_t* p = make(tid, grade, dimension, counts[0]);
    // make chained page 0; reading places every chain link itself.
    word1_t* n = p->m_pages[0].nodes;
    for (xword_t k = 0; k < p->m_pages[0].count; ++k, n += p->m_nodesz)
        linkof(n, 0) = nullptr;
    // The nodes stay in state 0 but are on no chain, so the pool cannot hand them out properly
    // until seal has accepted the whole.
    p->m_free = nullptr;
    p->m_nfree = 0;
    for (xword_t i = 1; i < npages; ++i)
        p->addpage(counts[i] ? counts[i] : defcapacity, false);
    return p;
}

// Writes one node's state and links as read, without any degree accounting; seal compares the two
// afterwards. An id past the capacity gives false. A link position that addresses no node becomes
// null, and links must hold one entry for each course.
bool listimpl_t::placenode(listimpl_t* pool, xword_t id, xword_t state, const pos_t* links)
{
    word1_t* n = pool->nodeat(getnodepos(pool, id));
    if (!n)
        return false;
    stateof(n) = state;
    for (xword_t c = 0; c < pool->m_dimen; ++c)
        linkof(n, c) = pool->nodeat(links[c]);
    return true;
}

bool listimpl_t::seal(listimpl_t* pool, xword_t nlinked, xword_t capacity, xword_t nfree, const pos_t& freehead)
{
    listimpl_t* p = pool;
    if (capacity != p->m_capacity)
        return false;
    // Degrees from the links, to be matched against the state words.
    std::vector<xword_t> degree(p->m_capacity, 0);
    xword_t free = 0;
    for (xword_t i = 0; i < p->m_npages; ++i) {
        const word1_t* n = p->m_pages[i].nodes;
        for (xword_t k = 0; k < p->m_pages[i].count; ++k, n += p->m_nodesz) {
            if (stateof(n) == 0) {
                ++free;
                // A free node may use only link 0, and that must lead to another free node or be
                // null.
                for (xword_t c = 1; c < p->m_dimen; ++c)
                    if (linkof(n, c))
                        return false;
                const word1_t* next = linkof(n, 0);
                if (next && stateof(next) != 0)
                    return false;
                continue;
            }
            for (xword_t c = 0; c < p->m_dimen; ++c) {
                const word1_t* t = linkof(n, c);
                if (!t)
                    continue;
                if (stateof(t) == 0)
                    return false;
                // Each link adds one to the degree of both its ends, as setlink does, so a self
                // link adds two to the same node.
                ++degree[p->m_pages[i].firstid + k];
                ++degree[getnodeid(p, p->posof(t))];
            }
        }
    }
    if (free != nfree)
        return false;
    xword_t linked = 0;
    for (xword_t i = 0; i < p->m_npages; ++i) {
        const word1_t* n = p->m_pages[i].nodes;
        for (xword_t k = 0; k < p->m_pages[i].count; ++k, n += p->m_nodesz) {
            if (stateof(n) == 0)
                continue;
            const xword_t d = degree[p->m_pages[i].firstid + k];
            if (stateof(n) != d + 1)
                return false;
            linked += d > 0;
        }
    }
    if (linked != nlinked)
        return false;
    // The chain from the head must visit every free node once and end.
    word1_t* head = p->nodeat(freehead);
    // A missing head is right only when no node is free, and a head must itself be free.
    if ((head == nullptr) != (nfree == 0) || (head && stateof(head) != 0))
        return false;
    xword_t steps = 0;
    // A chain that ends cannot visit a node twice, so exactly nfree steps mean that every free
    // node is on it. The step limit stops a chain that runs in a circle.
    for (const word1_t* n = head; n; n = linkof(n, 0))
        if (++steps > nfree)
            return false;
    if (steps != nfree)
        return false;
    // The pool takes over the head and counts only after every check has passed.
    p->m_free = head;
    p->m_nfree = nfree;
    p->m_nlinked = nlinked;
    return true;
}

xword_t listimpl_t::getstate(const listimpl_t* pool, xword_t id)
{
    // There is no check for a missing node, so id must be below the capacity.
    return stateof(pool->nodeat(getnodepos(pool, id)));
}

pos_t listimpl_t::peepraw(const listimpl_t* pool, xword_t id, xword_t course)
{
    // Unlike peep this also reads free nodes, so course 0 of a free node gives the next one in the
    // free chain.
    const word1_t* t = linkof(pool->nodeat(getnodepos(pool, id)), course);
    return t ? pool->posof(t) : pos_t::nil();
}

void* listimpl_t::rawslot(listimpl_t* pool, xword_t id, xword_t slot)
{
    return pool->slotof(pool->nodeat(getnodepos(pool, id)), slot);
}

} // namespace brm
