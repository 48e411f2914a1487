// adtlst: the typed handle over a node pool and the pool's serialized form
// (see adtlst.h).
#include "brumel/containers/adtlst.h"

#include "brumel/core/adtpkt.h"

#include <vector>

namespace brm {

// Puts a checked, typed handle over a node pool: the members that need a pool test for it first,
// then pass m_impl to the static functions of listimpl_t, which do the node work. Elements travel
// as an address paired with the pool's type id, so a value's type is compared here before a slot
// is written. serialize walks the pool by node id, free nodes included, and deserialize reads the
// same sequence into a new pool, which the handle adopts after the last step has succeeded.
const list_t& list_t::sample()
{
    // Built on the first call and shared afterwards; being default-constructed, it holds no pool.
    static const list_t s;
    return s;
}

list_t::list_t(typeid_t tid, xword_t grade, xword_t dimension, xword_t capacity)
    : m_impl(listimpl_t::make(tid, grade, dimension, capacity))
{
}

// The one-argument make is what lets the copy share the other list's pool instead of copying its
// nodes.
list_t::list_t(const list_t& other) : jar_t(other), m_impl(listimpl_t::make(other.m_impl)) {}

list_t::~list_t() { listimpl_t::unmake(m_impl); }

list_t& list_t::operator=(const list_t& other)
{
    listimpl_t::assign(m_impl, other.m_impl);
    return *this;
}

void list_t::create(typeid_t tid, xword_t grade, xword_t dimension, xword_t capacity)
{
    // The new pool is made before the old one is released, so if make raises, the handle still
    // holds its former pool.
    listimpl_t* p = listimpl_t::make(tid, grade, dimension, capacity);
    listimpl_t::unmake(m_impl);
    m_impl = p;
}

void list_t::destroy() { listimpl_t::unmake(m_impl); }

void list_t::divorce() { listimpl_t::divorce(m_impl); }

void list_t::detach()
{
    if (!m_impl)
        return;
    // Detaching changes elements in place, so the pool has to be private first; otherwise the
    // other handles sharing it would see their elements change.
    listimpl_t::divorce(m_impl);
    const xword_t grade = listimpl_t::getgrade(m_impl);
    // With no slots a node is just links, and there is nothing to detach.
    if (grade == 0)
        return;
    const curator_t& d = curator_t::lookup(listimpl_t::gettypeid(m_impl));
    // Goes by page, index and slot rather than by allocation, which is how free nodes get visited
    // too. Two pages of 4 and 8 nodes with grade 2 give 24 calls.
    for (xword_t i = 0; i < listimpl_t::getpagecount(m_impl); ++i)
        for (xword_t k = 0; k < listimpl_t::getpage(m_impl, i).count; ++k)
            for (xword_t slot = 0; slot < grade; ++slot)
                d.detachelt(listimpl_t::rawslotat(m_impl, pos_t(i, k), slot));
}

bool list_t::hastraits(const list_t& other) const
{
    // Two empty lists match each other; an empty one does not match a list with a pool.
    if (!m_impl || !other.m_impl)
        return !m_impl && !other.m_impl;
    return listimpl_t::equaltraits(m_impl, other.m_impl);
}

void list_t::chkhasdata() const
{
    if (!m_impl)
        BRM_RAISE(err::nodata);
}

void list_t::chkhastype(typeid_t tid) const
{
    // hastype is false without a pool, so an empty list raises err::mismatch here, not
    // err::nodata, whatever type is asked for.
    if (!hastype(tid))
        BRM_RAISE(err::mismatch);
}

void list_t::chkhastraits(const list_t& other) const
{
    if (!hastraits(other))
        BRM_RAISE(err::traits);
}

void list_t::chkisallocd(const pos_t& a) const
{
    chkhasdata();
    listimpl_t::chkisallocd(m_impl, a);
}

rvalue_t list_t::getelt(const pos_t& a, xword_t slot) const
{
    chkhasdata();
    return rvalue_t(listimpl_t::getslotof(m_impl, a, slot), gettypeid());
}

lvalue_t list_t::geteltref(const pos_t& a, xword_t slot)
{
    chkhasdata();
    return lvalue_t(listimpl_t::getrefslotof(m_impl, a, slot), gettypeid());
}

bool list_t::getelt(const pos_t& a, xword_t slot, const lvalue_t& target, bool quiet) const
{
    // The quiet flag covers the missing pool and nothing else: a target of another type gives
    // false either way.
    if (!m_impl) {
        if (quiet)
            return false;
        chkhasdata();
    }
    if (!target.hastype(gettypeid()))
        return false;
    asgnelt(target.getdata(), listimpl_t::getslotof(m_impl, a, slot), gettypeid());
    return true;
}

void list_t::setelt(const pos_t& a, const rvalue_t& v, xword_t slot)
{
    chkhasdata();
    seteltnochks(a, v, slot);
}

void list_t::seteltnochks(const pos_t& a, const rvalue_t& v, xword_t slot)
{
    // The result is dropped on purpose: this read access runs ahead of the type check and the
    // write access, so whatever it raises comes before getrefslotof is asked for a writable slot.
    listimpl_t::getslotof(m_impl, a, slot);
    v.chkhastype(gettypeid());
    seteltval(listimpl_t::getrefslotof(m_impl, a, slot), v, gettypeid());
}

void list_t::setelts(const pos_t& a, const pos_t& b, const list_t& other)
{
    chkhasdata();
    // Also catches an empty other: this list is known to have a pool by now, and hastraits is
    // false when one side alone has one.
    chkhastraits(other);
    listimpl_t::copydata(m_impl, a, other.m_impl, b);
}

void list_t::swapcontent(const pos_t& a, const pos_t& b, list_t& other)
{
    chkhasdata();
    // A list trivially shares its own traits, so swapping two of its nodes skips the comparison.
    if (&other != this)
        chkhastraits(other);
    listimpl_t::xchg(m_impl, a, other.m_impl, b);
}

pos_t list_t::allocnode()
{
    chkhasdata();
    return listimpl_t::allocnode(m_impl);
}

pos_t list_t::allocnode(const rvalue_t& v, xword_t slot)
{
    chkhasdata();
    return listimpl_t::allocnode(m_impl, v, slot);
}

pos_t list_t::allocnodes(const pos_t& at, xword_t course, xword_t count, bool reverse)
{
    chkhasdata();
    // Asking for no nodes hands the position back untouched, but still needs a pool, since the
    // check above comes first.
    if (count == 0)
        return at;
    return listimpl_t::allocnodes(m_impl, at, course, count, reverse);
}

pos_t list_t::allocnodes(const rvalue_t& v, xword_t slot, const pos_t& at, xword_t course, xword_t count,
                         bool reverse)
{
    chkhasdata();
    if (count == 0)
        return at;
    return listimpl_t::allocnodes(m_impl, v, slot, at, course, count, reverse);
}

void list_t::freenode(pos_t& a)
{
    chkhasdata();
    listimpl_t::freenode(m_impl, a);
}

pos_t list_t::freenode(pos_t& a, xword_t course)
{
    chkhasdata();
    return listimpl_t::freenode(m_impl, a, course);
}

xword_t list_t::freenodes(pos_t& a, xword_t course, xword_t count)
{
    chkhasdata();
    if (count == 0)
        return 0;
    return listimpl_t::freenodes(m_impl, a, course, count);
}

void list_t::freeall()
{
    chkhasdata();
    listimpl_t::freeall(m_impl);
}

void list_t::setcapacity(xword_t n)
{
    chkhasdata();
    listimpl_t::setcapacity(m_impl, n);
}

void list_t::link(const pos_t& a, xword_t course, const pos_t& b)
{
    chkhasdata();
    listimpl_t::link(m_impl, a, course, b);
}

void list_t::link(const pos_t& a, xword_t course, const pos_t& b, xword_t bcourse)
{
    chkhasdata();
    listimpl_t::link(m_impl, a, course, b, bcourse);
}

void list_t::sink(const pos_t& a, xword_t course)
{
    chkhasdata();
    listimpl_t::sink(m_impl, a, course);
}

void list_t::source(const pos_t& a)
{
    chkhasdata();
    listimpl_t::source(m_impl, a);
}

void list_t::loose(const pos_t& a)
{
    chkhasdata();
    listimpl_t::loose(m_impl, a);
}

bool list_t::querylink(const pos_t& a, xword_t course, const pos_t& b) const
{
    return m_impl && listimpl_t::querylink(m_impl, a, course, b);
}

xword_t list_t::nrangenodes(const pos_t& a, xword_t course, const pos_t& b, const pos_t& stop, xword_t limit) const
{
    return m_impl ? listimpl_t::nrangenodes(m_impl, a, course, b, stop, limit) : 0;
}

// Scans the slots in ascending order and stops at the first match: slots 5, 7, 7 searched for 7
// give slot 1.
xword_t list_t::findeltnochks(const pos_t& a, const rvalue_t& v, srtorder_t order) const
{
    const typeid_t tid = gettypeid();
    const xword_t grade = getgrade();
    for (xword_t s = 0; s < grade; ++s) {
        const bias_t b = testvalue(order, listimpl_t::getslotof(m_impl, a, s), v, tid);
        if (b.eq())
            return s;
        // An undetermined comparison leaves the loop and gives the same nilword as a value that is
        // not there.
        if (b.nd())
            break;
    }
    return pos_t::nilword;
}

bias_t list_t::testnodes(srtorder_t order, const pos_t& a, const pos_t& b, xword_t slot) const
{
    return testelts(order, slotaddr(a, slot), slotaddr(b, slot), gettypeid());
}

bool list_t::serialize(packetbuf_t& buf, bool append) const
{
    // The form can be added to a packet but not replace its contents, so a call without append is
    // refused.
    if (!append)
        return false;
    const typeid_t tid = gettypeid();
    // Goes out even without a pool: the reader takes tid_none as a complete empty list and stops
    // there.
    if (!buf.packfrom(rvalue_t(tid), true))
        return false;
    if (!m_impl)
        return true;
    const listimpl_t* p = m_impl;
    const xword_t npages = listimpl_t::getpagecount(p);
    const xword_t dimen = listimpl_t::getdimen(p);
    const xword_t grade = listimpl_t::getgrade(p);
    // deserialize reads these words in the same order, so a change here needs the same change
    // there. With one page, the part before the nodes takes 4 + 12 + 4 + 12 + 8 = 40 bytes.
    const xword_t head[] = {grade, dimen, npages};
    for (xword_t w : head)
        if (!buf.packfrom(rvalue_t(&w, tid_xword), true))
            return false;
    for (xword_t i = 0; i < npages; ++i) {
        const xword_t count = listimpl_t::getpage(p, i).count;
        if (!buf.packfrom(rvalue_t(&count, tid_xword), true))
            return false;
    }
    const xword_t counts[] = {listimpl_t::nlinkdnodes(p), listimpl_t::getcapacity(p), listimpl_t::navailnodes(p)};
    for (xword_t w : counts)
        if (!buf.packfrom(rvalue_t(&w, tid_xword), true))
            return false;
    if (!listimpl_t::getfreehead(p).serialize(buf, true))
        return false;
    const xword_t capacity = listimpl_t::getcapacity(p);
    for (xword_t id = 0; id < capacity; ++id) {
        // Held in a local because rvalue_t is given its address.
        const xword_t state = listimpl_t::getstate(p, id);
        if (!buf.packfrom(rvalue_t(&state, tid_xword), true))
            return false;
        for (xword_t c = 0; c < dimen; ++c)
            if (!listimpl_t::peepraw(p, id, c).serialize(buf, true))
                return false;
        for (xword_t s = 0; s < grade; ++s)
            if (!buf.packfrom(rvalue_t(listimpl_t::rawslot(m_impl, id, s), tid), true))
                return false;
    }
    return true;
}

namespace {

// Reads one xword_t at pos.
bool readword(const packetbuf_t& buf, xword_t& w, xword_t& pos) { return buf.unpackinto(lvalue_t(&w, tid_xword), pos); }

// A pool under construction, released unless kept.
struct poolguard_t {
    listimpl_t* pool = nullptr;
    // Also runs after a successful read, when pool has been cleared, so it relies on unmake
    // accepting null.
    ~poolguard_t() { listimpl_t::unmake(pool); }
};

} // namespace

bool list_t::deserialize(const packetbuf_t& buf, xword_t& pos)
{
    // The old pool goes before anything is read, so a packet refused further down does not leave
    // the former contents in place.
    destroy();
    typeid_t tid = tid_none;
    if (!buf.unpackinto(lvalue_t(&tid, tid_typeid), pos))
        return false;
    if (tid == tid_none)
        return true;
    // The id comes from the packet, so it is tested before lookup uses it; the elements are read
    // in their own form, hence the need for a serializable type.
    if (!curator_t::isvalid(tid) || !curator_t::lookup(tid).serializable())
        return false;
    xword_t grade, dimen, npages;
    if (!readword(buf, grade, pos) || !readword(buf, dimen, pos) || !readword(buf, npages, pos))
        return false;
    // Every count is bounded by the bytes at hand before anything is made:
    // a page size takes 4 bytes and a node at least its state word, its
    // links and at least one byte an element.
    const ucard_t left = buf.getsize() > pos ? buf.getsize() - pos : 0;
    // The product is taken in ucard_t because in 32 bits 0x40000000 pages times 4 would wrap to 0
    // and pass.
    if (dimen == 0 || npages == 0 || ucard_t(npages) * 4 > left)
        return false;
    std::vector<xword_t> sizes(npages);
    ucard_t nodes = 0;
    for (xword_t& n : sizes) {
        if (!readword(buf, n, pos))
            return false;
        // A page size of 0 stands for defcapacity nodes and is counted as such.
        nodes += n ? n : listimpl_t::defcapacity;
    }
    const ucard_t nodemin = 4 + 8 * ucard_t(dimen) + ucard_t(grade);
    // The 20 bytes are the three count words and the free head. With dimension 2 and grade 1 a
    // node needs at least 21 bytes; if 1000 are left, 46 nodes pass (966 + 20) and 47 do not (987
    // + 20). Dividing first keeps the later product from overflowing.
    if (nodemin > left || nodes > left / nodemin || nodes * nodemin + 20 > left)
        return false;
    xword_t nlinked, capacity, nfree;
    pos_t freehead;
    if (!readword(buf, nlinked, pos) || !readword(buf, capacity, pos) || !readword(buf, nfree, pos) ||
        !freehead.deserialize(buf, pos))
        return false;
    poolguard_t g;
    g.pool = listimpl_t::makepaged(tid, grade, dimen, sizes.data(), npages);
    std::vector<pos_t> links(dimen);
    // The loop runs on the capacity of the pool just built, not on the packet's capacity word,
    // which goes to seal at the end.
    const xword_t total = listimpl_t::getcapacity(g.pool);
    for (xword_t id = 0; id < total; ++id) {
        xword_t state;
        if (!readword(buf, state, pos))
            return false;
        for (pos_t& l : links)
            if (!l.deserialize(buf, pos))
                return false;
        if (!listimpl_t::placenode(g.pool, id, state, links.data()))
            return false;
        for (xword_t s = 0; s < grade; ++s)
            if (!buf.unpackinto(lvalue_t(listimpl_t::rawslot(g.pool, id, s), tid), pos))
                return false;
    }
    // Runs after the last node is placed, and can still refuse the pool by the packet's counts and
    // free head.
    if (!listimpl_t::seal(g.pool, nlinked, capacity, nfree, freehead))
        return false;
    m_impl = g.pool;
    // Ownership has passed to m_impl; without this the guard would release the pool the list now
    // uses.
    g.pool = nullptr;
    return true;
}

} // namespace brm
