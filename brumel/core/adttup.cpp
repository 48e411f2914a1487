// adttup: tuples over shared copy-on-write blocks of packed elements.
#include "brumel/core/adttup.h"

#include "brumel/core/adtpkt.h"
#include "brumel/core/adtvec.h"
#include "brumel/platform/osmem.h"

#include <new>
#include <vector>

namespace brm {

namespace {

// The alignment an element of n bytes may need: the largest power of two
// that divides its size (a type's size is a multiple of its alignment), at
// most that of an address or a double, the widest the framework's types use.
xword_t alignof_(xword_t n)
{
    constexpr xword_t widest = alignof(void*) > alignof(double) ? alignof(void*) : alignof(double);
    xword_t a = 1;
    // Doubles a while the result still divides n: 3 stays at 1, 12 stops at 4, 24 at 8. With a
    // widest of 8, a size of 64 gets 8 as well. A size of 0 is divisible by everything and gets
    // the widest.
    while (a < widest && n % (a * 2) == 0)
        a *= 2;
    return a;
}

bias_t signof(ucard_t a, ucard_t b) { return bias_t(a < b ? cmp_lt : a > b ? cmp_gt : cmp_eq); }

} // namespace

// The block

tupleimpl_t* tupleimpl_t::alloc(xword_t n, xword_t extent)
{
    void* raw = os_allocblock(sizeof(tupleimpl_t), true);
    tupleimpl_t* b = new (raw) tupleimpl_t();
    b->entries = static_cast<entry_t*>(os_allocblock(ucard_t(n) * sizeof(entry_t), true));
    b->data = os_allocblock(extent, true);
    b->count = n;
    b->extent = extent;
    return b;
}

void tupleimpl_t::release(tupleimpl_t* block)
{
    void* entries = block->entries;
    void* data = block->data;
    void* raw = block;
    os_freeblock(entries);
    os_freeblock(data);
    os_freeblock(raw);
}

tupleimpl_t* tupleimpl_t::make(const typeid_t* tids, xword_t n)
{
    // The whole layout is worked out before a block is allocated, so an unregistered id or an
    // oversized tuple raises with no block to give back.
    std::vector<entry_t> layout(n);
    std::vector<const curator_t*> descs(n);
    ucard_t offset = 0, size = 0;
    for (xword_t i = 0; i < n; ++i) {
        descs[i] = &curator_t::lookup(tids[i]);
        const xword_t w = descs[i]->geteltsz();
        const xword_t a = alignof_(w);
        // Rounds the offset up to a multiple of a. Element sizes 1, 8 and 4 land at offsets 0, 8
        // and 16: the extent is 20 with the padding, while size, the plain sum, is 13.
        offset = (offset + a - 1) / a * a;
        layout[i] = {xword_t(offset), tids[i]};
        offset += w;
        size += w;
        // The sum runs in the wider ucard_t, so passing 32 bits shows here instead of wrapping. A
        // layout entry cut short by the narrowing above is dropped with the raise.
        if (offset > 0xFFFFFFFFu)
            BRM_RAISE(err::bounds);
    }
    tupleimpl_t* b = alloc(n, xword_t(offset));
    b->size = xword_t(size);
    xword_t built = 0;
    try {
        for (; built < n; ++built) {
            b->entries[built] = layout[built];
            descs[built]->ctorelt(b->addressof(built));
        }
    } catch (...) {
        // built is the index of the element that failed, so only those before it are live and get
        // destroyed.
        for (xword_t i = 0; i < built; ++i)
            descs[i]->dtorelt(b->addressof(i));
        release(b);
        throw;
    }
    return b;
}

void tupleimpl_t::unmake(tupleimpl_t*& block)
{
    // Null means that other holders remain or that the handle was empty; either way there is no
    // element to destroy.
    tupleimpl_t* const b = jar_t::dropblock(block);
    if (!b)
        return;
    for (xword_t i = 0; i < b->count; ++i)
        curator_t::lookup(b->entries[i].tid).dtorelt(b->addressof(i));
    release(b);
}

void tupleimpl_t::divorce(tupleimpl_t*& block)
{
    if (!jar_t::isshared(block))
        return;
    // The extent and the entries are taken over as they are, not laid out anew: after exchange the
    // offsets need not rise with the index, and the copy must match.
    tupleimpl_t* copy = alloc(block->count, block->extent);
    copy->size = block->size;
    xword_t built = 0;
    try {
        for (; built < block->count; ++built) {
            copy->entries[built] = block->entries[built];
            curator_t::lookup(block->entries[built].tid).clonelt(copy->addressof(built), block->addressof(built));
        }
    } catch (...) {
        for (xword_t i = 0; i < built; ++i)
            curator_t::lookup(copy->entries[i].tid).dtorelt(copy->addressof(i));
        release(copy);
        throw;
    }
    // The handle keeps the old block until all clones stand, so a raise leaves the tuple
    // unchanged. If the other holders have let go in the meantime, this drop is the last and
    // destroys the old elements.
    unmake(block);
    block = copy;
}

// The tuple

tuple_t::tuple_t(const tuple_t& o) : jar_t(o), m_block(holdblock(o.m_block)) {}

tuple_t::tuple_t(const rseries_t& tids) { create(tids); }

tuple_t::tuple_t(const vector_t& tids) { create(tids); }

tuple_t::tuple_t(xword_t count, typeid_t t) { create(count, t); }

tuple_t::~tuple_t() { tupleimpl_t::unmake(m_block); }

tuple_t& tuple_t::operator=(const tuple_t& o)
{
    shareblock(m_block, o.m_block);
    return *this;
}

const tuple_t& tuple_t::sample()
{
    static const tuple_t s;
    return s;
}

// make runs before putblock, so when it raises the tuple still has its old block.
void tuple_t::makeblock(const typeid_t* tids, xword_t n) { putblock(m_block, tupleimpl_t::make(tids, n)); }

void tuple_t::create(const rseries_t& tids)
{
    if (!tids.hastype(tid_typeid))
        BRM_RAISE(err::format);
    if (tids.getextent() == 0)
        BRM_RAISE(err::bounds);
    makeblock(static_cast<const typeid_t*>(tids.getas(tid_typeid)), tids.getextent());
}

void tuple_t::create(const vector_t& tids)
{
    // A vector without elements has no element type either: it is refused
    // as empty before its type is looked at.
    if (tids.isempty())
        BRM_RAISE(err::bounds);
    create(tids.getasrange());
}

void tuple_t::create(xword_t count, typeid_t t)
{
    if (!curator_t::isvalid(t))
        BRM_RAISE(err::format);
    // The type was tested before the count, so an invalid t raises even for a count of 0. Zero
    // elements are held as a null block.
    if (count == 0) {
        destroy();
        return;
    }
    const std::vector<typeid_t> tids(count, t);
    makeblock(tids.data(), count);
}

void tuple_t::destroy() { tupleimpl_t::unmake(m_block); }

void tuple_t::divorce() { tupleimpl_t::divorce(m_block); }

void tuple_t::detach()
{
    if (!m_block)
        return;
    // Without this step detachelt would work on elements that other tuples share. It is not enough
    // alone, because a cloned element, such as a reference, may still share what it refers to.
    tupleimpl_t::divorce(m_block);
    for (xword_t i = 0; i < m_block->count; ++i)
        curator_t::lookup(m_block->entries[i].tid).detachelt(m_block->addressof(i));
}

bool tuple_t::hastids(const rseries_t& tids) const
{
    if (tids.getextent() != getcount())
        return false;
    // Two empty lists match before getas is asked, so the type of an empty series does not matter.
    if (getcount() == 0)
        return true;
    const typeid_t* t = static_cast<const typeid_t*>(tids.getas(tid_typeid));
    for (xword_t i = 0; i < getcount(); ++i)
        if (!sametype(m_block->entries[i].tid, t[i]))
            return false;
    return true;
}

bool tuple_t::hastraits(const tuple_t& o) const
{
    if (!m_block || !o.m_block)
        return !m_block && !o.m_block;
    if (m_block->count != o.m_block->count || m_block->size != o.m_block->size)
        return false;
    for (xword_t i = 0; i < m_block->count; ++i)
        if (!sametype(m_block->entries[i].tid, o.m_block->entries[i].tid))
            return false;
    return true;
}

void tuple_t::chkhasdata() const
{
    if (!m_block)
        BRM_RAISE(err::nodata);
}

void tuple_t::chkhastraits(const tuple_t& o) const
{
    if (!hastraits(o))
        BRM_RAISE(err::traits);
}

void tuple_t::chkhastype(xword_t i, typeid_t t) const
{
    if (!hastype(i, t))
        BRM_RAISE(err::mismatch);
}

void tuple_t::chkindex(xword_t i) const
{
    chkhasdata();
    if (i >= m_block->count)
        BRM_RAISE(err::bounds);
}

xword_t tuple_t::gettids(vector_t& out) const
{
    const xword_t n = getcount();
    if (n == 0)
        return 0;
    // The bounds are inclusive: n = 3 gives 0 to 2. A count of 0 has to leave earlier, as n - 1
    // would wrap; out is then left untouched.
    out.create(0, n - 1, tid_typeid);
    for (xword_t i = 0; i < n; ++i)
        out.seteltat(i, rvalue_t(m_block->entries[i].tid));
    return n;
}

typeid_t tuple_t::gettypeof(xword_t i) const
{
    // An empty tuple answers tid_none whatever the index, where chkindex would raise; the copying
    // geteltat relies on this to treat it as a mismatch.
    if (!m_block)
        return tid_none;
    if (i >= m_block->count)
        BRM_RAISE(err::bounds);
    return m_block->entries[i].tid;
}

void* tuple_t::getrefaddrof(xword_t i)
{
    chkindex(i);
    // The index is checked first, so a bad one costs no copy. The address must be taken after the
    // divorce, which may have replaced the block. Once the tuple is copied again, a write through
    // an address kept from here would reach the copy too.
    tupleimpl_t::divorce(m_block);
    return m_block->addressof(i);
}

const void* tuple_t::getaddrof(xword_t i) const
{
    chkindex(i);
    return m_block->addressof(i);
}

lvalue_t tuple_t::getrefat(xword_t i)
{
    void* p = getrefaddrof(i);
    return lvalue_t(p, m_block->entries[i].tid);
}

rvalue_t tuple_t::geteltat(xword_t i) const
{
    const void* p = getaddrof(i);
    return rvalue_t(p, m_block->entries[i].tid);
}

bool tuple_t::geteltat(xword_t i, const lvalue_t& target, bool nothrow) const
{
    const typeid_t t = gettypeof(i);
    if (t == tid_none || !target.hastype(t)) {
        if (nothrow)
            return false;
        BRM_RAISE(err::mismatch);
    }
    // Assignment, not copy-construction: the target is a live object whose
    // old value must be released.
    asgnelt(target.getdata(), m_block->addressof(i), t);
    return true;
}

void tuple_t::seteltat(xword_t i, const rvalue_t& v)
{
    void* p = getrefaddrof(i);
    seteltval(p, v, m_block->entries[i].tid);
}

void tuple_t::exchange(xword_t a, xword_t b)
{
    chkindex(a);
    chkindex(b);
    tupleimpl_t::divorce(m_block);
    // Only the entries change places, not the values: offsets 0 and 8 become 8 and 0, each with
    // its type id, so elements of different sizes can be exchanged. The entries belong to the
    // shared block, hence the divorce before.
    const tupleimpl_t::entry_t e = m_block->entries[a];
    m_block->entries[a] = m_block->entries[b];
    m_block->entries[b] = e;
}

bias_t tuple_t::comparewith(const tuple_t& o) const
{
    if (!m_block || !o.m_block) {
        if (!m_block && !o.m_block)
            return bias_t(cmp_eq);
        return bias_t(m_block ? cmp_gt : cmp_lt);
    }
    const tupleimpl_t& a = *m_block;
    const tupleimpl_t& b = *o.m_block;
    if (a.count != b.count)
        return signof(a.count, b.count);
    // The sums of the element sizes rank before any value: sizes 1 and 8 (sum 9) come after 4 and
    // 4 (sum 8), whatever the elements hold.
    if (a.size != b.size)
        return signof(a.size, b.size);
    // At each position the type id goes before the value, and the first difference decides. A type
    // that cannot be compared therefore matters only when all elements before it are equal.
    for (xword_t i = 0; i < a.count; ++i) {
        const typeid_t ta = a.entries[i].tid;
        const typeid_t tb = b.entries[i].tid;
        if (ta != tb)
            return bias_t(ta < tb ? cmp_lt : cmp_gt);
        if (!curator_t::isvalid(ta))
            return bias_t(cmp_nd);
        const curator_t& d = curator_t::lookup(ta);
        if (!d.comparable())
            return bias_t(cmp_nd);
        const bias_t r = d.testelts(so_ascending, a.addressof(i), b.addressof(i));
        if (!r.eq())
            return r;
    }
    return bias_t(cmp_eq);
}

bool tuple_t::serialize(packetbuf_t& pb, bool append) const
{
    if (!append)
        return false;
    // The form is the count, all type ids, then all values, while the loop meets ids and values in
    // turn, hence two buffers. With two elements, 12 bytes precede the first value. pb gets
    // nothing until each value is packed, so a false leaves it as it was.
    packetbuf_t head(pb.getorder(), pb.isvalid());
    packetbuf_t values(pb.getorder(), pb.isvalid());
    const xword_t n = getcount();
    head.packfrom(rvalue_t(n), true);
    for (xword_t i = 0; i < n; ++i) {
        head.packfrom(rvalue_t(m_block->entries[i].tid), true);
        if (!values.packfrom(geteltat(i), true))
            return false;
    }
    head.injectbuf(values, true);
    pb.injectbuf(head, true);
    return true;
}

bool tuple_t::deserialize(const packetbuf_t& pb, xword_t& pos)
{
    xword_t n = 0;
    if (!pb.unpackinto(lvalue_t(n), pos))
        return false;
    if (n >= pb.getsize())
        return false;
    if (n == 0) {
        destroy();
        return true;
    }
    // Every type id takes four bytes: a count the bytes left cannot hold is
    // refused before anything is allocated for it.
    if (pos > pb.getsize() || n > (pb.getsize() - pos) / 4)
        return false;
    std::vector<typeid_t> tids(n);
    if (!pb.unpackinto(lseries_t(tids.data(), n), pos))
        return false;
    ucard_t total = 0;
    // The ids are tested ahead of makeblock, so a type that is unregistered or not serializable is
    // answered with false, and the tuple keeps its old content.
    for (typeid_t t : tids) {
        if (!curator_t::isvalid(t))
            return false;
        const curator_t& d = curator_t::lookup(t);
        if (!d.serializable())
            return false;
        total += d.geteltsz() + 15;
    }
    if (total > 0xFFFFFFFFu)
        return false;
    makeblock(tids.data(), n);
    // The old content is gone by now. Each value is read over the default one that makeblock
    // built, so a failed read leaves the new types in place, with the elements after i still at
    // their defaults.
    for (xword_t i = 0; i < n; ++i)
        if (!pb.unpackinto(getrefat(i), pos))
            return false;
    return true;
}

} // namespace brm
