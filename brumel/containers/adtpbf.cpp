// adtpbf: pool buffers and growable slot pools (see adtpbf.h).
#include "brumel/containers/adtpbf.h"

namespace brm {

// ---- pool buffers ----------------------------------------------------------

const poolbuf_t& poolbuf_t::sample()
{
    static const poolbuf_t s;
    return s;
}

poolbuf_t::poolbuf_t(bool share) : m_attrs(share ? sharable : 0) {}

// A count of 0 stands for 255 slots here, while a size of 0 raises. No block is allocated yet; the
// first acquire does that.
poolbuf_t::poolbuf_t(xword_t size, xword_t count, bool share) : m_attrs(share ? sharable : 0)
{
    if (count == 0)
        count = maxext;
    chkparams(size, count);
    m_size = size;
    m_count = count;
    m_free = count;
}

poolbuf_t::poolbuf_t(const poolbuf_t& o)
    : buffer_t(o), m_attrs(o.m_attrs), m_size(o.m_size), m_count(o.m_count), m_free(o.m_free), m_head(o.m_head),
      m_used(o.m_used)
{
    // The source decides whether a copy may share: if it is not sharable, the block just taken
    // over is made private at once.
    if (!o.issharable())
        divorce();
}

poolbuf_t::poolbuf_t(const poolbuf_t& o, bool share) : poolbuf_t(o)
{
    // Only the sharable bit follows the argument; the liberal bit stays as copied. The block
    // remains shared only when both the argument and the source allow it.
    m_attrs = share ? (m_attrs | sharable) : (m_attrs & ~sharable);
    if (!share || !o.issharable())
        divorce();
}

poolbuf_t& poolbuf_t::operator=(const poolbuf_t& o)
{
    if (this == &o)
        return *this;
    buffer_t::operator=(o);
    m_attrs = o.m_attrs;
    m_size = o.m_size;
    m_count = o.m_count;
    m_free = o.m_free;
    m_head = o.m_head;
    m_used = o.m_used;
    if (!o.issharable())
        divorce();
    return *this;
}

void poolbuf_t::chkparams(xword_t size, xword_t count)
{
    if (count == 0 || count > maxext)
        BRM_RAISE(err::bounds);
    if (size == 0)
        BRM_RAISE(err::bounds);
}

const word1_t* poolbuf_t::gethead(const word1_t*& end) const
{
    if (!hasdata()) {
        end = nullptr;
        return nullptr;
    }
    const word1_t* start = gethdl();
    end = start + getnbytes();
    return start;
}

// With m_count 3 the first bytes of the slots become 1, 2, 3: slot 0 leads to 1, 1 to 2, and the
// last holds the count, which is no slot. The links are single bytes, so 255 is the highest count
// they can carry.
void poolbuf_t::initialize(bool zero)
{
    word1_t* b = getptr();
    if (zero)
        fillmem(b, getnbytes(), 0);
    m_used.exclude();
    m_head = 0;
    m_free = m_count;
    for (xword_t i = 0; i < m_count; ++i)
        b[size_t(i) * m_size] = word1_t(i + 1);
}

void* poolbuf_t::acquire()
{
    if (!hasdata()) {
        allocate(getnbytes(), true);
        initialize(false);
    } else if (m_free == 0) {
        // This test must come before m_head is used: with every slot out, m_head equals the slot
        // count and would address memory behind the block.
        return nullptr;
    }
    word1_t* p = getptr() + size_t(m_head) * m_size;
    m_used.include(m_head);
    m_head = p[0];
    --m_free;
    // The link byte is the one part of a released slot that is not zero, so it is cleared once
    // m_head has taken the next number from it.
    p[0] = 0;
    return p;
}

bool poolbuf_t::release(void*& p)
{
    if (!ishosting(p) || m_free == m_count)
        return false;
    return releaseslot(p);
}

bool poolbuf_t::releaseslot(void*& p)
{
    // The slot's number from the current block, before a write copies it.
    const xword_t n = xword_t((static_cast<const word1_t*>(p) - gethdl()) / m_size);
    if (!isslotused(n))
        return false;
    p = nullptr;
    word1_t* slot = getptr() + size_t(n) * m_size;
    fillmem(slot, m_size, 0);
    m_used.exclude(n);
    // The released slot becomes the new head, so the next acquire hands it out again. The link
    // must be written after the zero fill, which would erase it.
    slot[0] = word1_t(m_head);
    ++m_free;
    m_head = n;
    // Without the liberal flag the block goes away with its last slot. The next acquire then finds
    // no data and builds a new chain.
    if (!getliberal() && m_free == m_count) {
        deallocate();
        m_head = 0;
    }
    return true;
}

// Unlike releasing the slots one by one, this keeps the block even when the pool is not liberal.
void poolbuf_t::releaseall()
{
    if (hasdata())
        initialize(true);
}

void poolbuf_t::reset(xword_t size, xword_t count)
{
    const xword_t s = size ? size : m_size;
    const xword_t c = count ? count : m_count;
    // The check runs before anything is freed, so bad parameters raise with the pool unchanged.
    // After it, pointers to slots of the old block are invalid.
    chkparams(s, c);
    deallocate();
    m_size = s;
    m_count = c;
    m_free = c;
    m_head = 0;
    m_used.exclude();
}

bias_t poolbuf_t::testhandle(const void* p) const
{
    const word1_t* end = nullptr;
    const word1_t* start = gethead(end);
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    if (a < reinterpret_cast<uintptr_t>(start))
        return cmp_lt;
    if (a > reinterpret_cast<uintptr_t>(end))
        return cmp_gt;
    return cmp_eq;
}

// Orders by block address, not by content: pools without a block are equal, and so are copies
// still sharing one.
bias_t poolbuf_t::comparewith(const poolbuf_t& o) const
{
    if (this == &o)
        return cmp_eq;
    const uintptr_t a = reinterpret_cast<uintptr_t>(hasdata() ? gethdl() : nullptr);
    const uintptr_t b = reinterpret_cast<uintptr_t>(o.hasdata() ? o.gethdl() : nullptr);
    return a < b ? cmp_lt : a > b ? cmp_gt : cmp_eq;
}

// ---- growable pools --------------------------------------------------------

const pool_t& pool_t::sample()
{
    static const pool_t s;
    return s;
}

pool_t::pool_t(xword_t size, xword_t capacity, bool share)
    : dlist_t(tid_poolbuf, 1, capacity, false), m_attrs(share ? poolbuf_t::sharable : 0), m_size(size)
{
}

pool_t::pool_t(const pool_t& o) : dlist_t(o), m_attrs(o.m_attrs), m_size(o.m_size)
{
    if (!o.issharable())
        divorce();
}

pool_t::pool_t(const pool_t& o, bool share) : pool_t(o)
{
    m_attrs = share ? (m_attrs | poolbuf_t::sharable) : (m_attrs & ~poolbuf_t::sharable);
    if (!share || !o.issharable())
        divorce();
}

pool_t& pool_t::operator=(const pool_t& o)
{
    if (this == &o)
        return *this;
    dlist_t::operator=(o);
    m_attrs = o.m_attrs;
    m_size = o.m_size;
    if (!o.issharable())
        divorce();
    return *this;
}

poolbuf_t& pool_t::bufat(const pos_t& p) { return *static_cast<poolbuf_t*>(geteltref(p, 0).getas(tid_poolbuf)); }

const poolbuf_t& pool_t::bufat(const pos_t& p) const
{
    return *static_cast<const poolbuf_t*>(getelt(p, 0).getas(tid_poolbuf));
}

void* pool_t::acquire()
{
    for (pos_t p = gethead(); p.isnotnil(); movenext(p, true))
        if (void* slot = bufat(p).acquire())
            return slot;
    if (!hasdata())
        create(tid_poolbuf, 1, 32, false);
    const poolbuf_t fresh(m_size, poolbuf_t::maxext, issharable());
    // The slot is taken from the list's own element, not from the local buffer, which is gone on
    // return.
    return bufat(addtail(rvalue_t(&fresh, tid_poolbuf), 0)).acquire();
}

bool pool_t::release(void*& p)
{
    // Each buffer refuses a pointer outside its block, so the walk ends at the owner; its cost
    // grows with the number of buffers.
    for (pos_t n = gethead(); n.isnotnil(); movenext(n, true))
        if (bufat(n).release(p))
            return true;
    return false;
}

void pool_t::releaseall()
{
    for (pos_t n = gethead(); n.isnotnil(); movenext(n, true))
        bufat(n).releaseall();
}

void pool_t::reset(xword_t size)
{
    if (size)
        m_size = size;
    for (pos_t n = gethead(); n.isnotnil(); movenext(n, true))
        bufat(n).reset(m_size, 0);
}

// With 256 slots handed out from two buffers of 255, used is 256 and avail 254. A pool without
// buffers reports 0 for both, though acquire can still add one.
void pool_t::getstats(xword_t& avail, xword_t& used) const
{
    avail = used = 0;
    for (pos_t n = gethead(); n.isnotnil(); movenext(n, true)) {
        avail += bufat(n).getavail();
        used += bufat(n).getused();
    }
}

} // namespace brm
