// adtuni: unions over shared copy-on-write value blocks.
#include "brumel/core/adtuni.h"

#include "brumel/core/adtpkt.h"
#include "brumel/platform/osmem.h"

#include <new>

namespace brm {

// The block

unionimpl_t* unionimpl_t::alloc(typeid_t t, xword_t n)
{
    // The storage comes back with no live value in it. The caller must construct one before the
    // block may reach unmake, which destroys a value of type tid.
    void* raw = os_allocblock(sizeof(unionimpl_t), false);
    unionimpl_t* b = new (raw) unionimpl_t();
    b->data = os_allocblock(n, false);
    b->eltsz = n;
    b->tid = t;
    return b;
}

// Frees the storage and the block without running the value's destructor, so it suits a block
// whose construction failed or whose value is already destroyed.
void unionimpl_t::release(unionimpl_t* block)
{
    void* data = block->data;
    void* raw = block;
    os_freeblock(data);
    os_freeblock(raw);
}

unionimpl_t* unionimpl_t::make(typeid_t t)
{
    // The lookup comes before the allocation, so an unregistered type raises with nothing to free.
    const curator_t& d = curator_t::lookup(t);
    unionimpl_t* b = alloc(t, d.geteltsz());
    try {
        d.ctorelt(b->data);
    } catch (...) {
        // No value was completed, so release is used here and not unmake, which would destroy an
        // element that never existed.
        release(b);
        throw;
    }
    return b;
}

unionimpl_t* unionimpl_t::make(const rvalue_t& v)
{
    const typeid_t t = v.gettypeid();
    const curator_t& d = curator_t::lookup(t);
    unionimpl_t* b = alloc(t, d.geteltsz());
    try {
        d.initelt(b->data, v);
    } catch (...) {
        release(b);
        throw;
    }
    return b;
}

void unionimpl_t::unmake(unionimpl_t*& block)
{
    // Yields the block only to its last holder; for the others the pointer is cleared and the
    // value lives on.
    unionimpl_t* const b = jar_t::dropblock(block);
    if (!b)
        return;
    curator_t::lookup(b->tid).dtorelt(b->data);
    release(b);
}

void unionimpl_t::divorce(unionimpl_t*& block)
{
    // A block with a single holder stays where it is, so addresses into its value remain good.
    if (!jar_t::isshared(block))
        return;
    const curator_t& d = curator_t::lookup(block->tid);
    unionimpl_t* copy = alloc(block->tid, block->eltsz);
    try {
        d.clonelt(copy->data, block->data);
    } catch (...) {
        release(copy);
        throw;
    }
    // Gives up the old block only once the copy is complete, so a failed clone leaves the union on
    // its shared value. If the other holders let go meanwhile, this call destroys the old value.
    unmake(block);
    block = copy;
}

void unionimpl_t::store(unionimpl_t*& block, const rvalue_t& v)
{
    const typeid_t t = v.gettypeid();
    // Compares exact ids, not sametype: storing an xint value over an int4 one takes the replacing
    // path below, so that the block ends up with the id v carries.
    if (block->tid == t) {
        curator_t::lookup(t).seteltval(block->data, v);
        return;
    }
    // The new value is built beside the old one, so a failed copy leaves
    // the old value in place, and v may point into the old value.
    const curator_t& d = curator_t::lookup(t);
    const xword_t n = d.geteltsz();
    void* data = os_allocblock(n, false);
    try {
        d.initelt(data, v);
    } catch (...) {
        os_freeblock(data);
        throw;
    }
    // Nothing below reads v, so the old value may go even if v pointed into it. Data, eltsz and
    // tid then change together, because divorce sizes its copy by eltsz and unmake picks the
    // destructor by tid.
    curator_t::lookup(block->tid).dtorelt(block->data);
    os_freeblock(block->data);
    block->data = data;
    block->eltsz = n;
    block->tid = t;
}

// The union

union_t::union_t(const union_t& o) : jar_t(o), m_block(holdblock(o.m_block)) {}

union_t::union_t(typeid_t t) : m_block(unionimpl_t::make(t)) {}

union_t::union_t(const rvalue_t& v) : m_block(unionimpl_t::make(v)) {}

union_t::~union_t() { unionimpl_t::unmake(m_block); }

union_t& union_t::operator=(const union_t& o)
{
    shareblock(m_block, o.m_block);
    return *this;
}

const union_t& union_t::sample()
{
    static const union_t s;
    return s;
}

// The new block is made before putblock runs, so an unregistered t raises with the old value still
// held.
void union_t::create(typeid_t t) { putblock(m_block, unionimpl_t::make(t)); }

// The new block is made before the old one goes: v may lie in it.
void union_t::create(const rvalue_t& v) { putblock(m_block, unionimpl_t::make(v)); }

void union_t::destroy() { unionimpl_t::unmake(m_block); }

void union_t::detach()
{
    if (!m_block)
        return;
    // Without this step the detaching would also act on the value that other unions share.
    unionimpl_t::divorce(m_block);
    curator_t::lookup(m_block->tid).detachelt(m_block->data);
}

void union_t::chkhasdata() const
{
    if (!m_block)
        BRM_RAISE(err::nodata);
}

void union_t::chkhastype(typeid_t t) const
{
    if (!hastype(t))
        BRM_RAISE(err::mismatch);
}

void union_t::chkhastraits(const union_t& o) const
{
    if (!hastraits(o))
        BRM_RAISE(err::traits);
}

// The address holds only until the value is replaced or destroyed, since store may free the
// storage under it.
void* union_t::getrefaddr()
{
    chkhasdata();
    unionimpl_t::divorce(m_block);
    return m_block->data;
}

const void* union_t::getaddr() const
{
    chkhasdata();
    return m_block->data;
}

rvalue_t union_t::getvalue() const
{
    const void* p = getaddr();
    return rvalue_t(p, m_block->tid);
}

lvalue_t union_t::grabvalue()
{
    void* p = getrefaddr();
    return lvalue_t(p, m_block->tid);
}

bool union_t::getvalue(const lvalue_t& target, bool nothrow) const
{
    // The target's check accepts twin ids, whose values are bit-for-bit alike, so assigning
    // through the stored type's descriptor fits either id.
    if (!m_block || !target.hastype(m_block->tid)) {
        if (nothrow)
            return false;
        BRM_RAISE(err::mismatch);
    }
    // Assignment, not copy-construction: the target is a live object whose
    // old value must be released.
    curator_t::lookup(m_block->tid).asgnelt(target.getdata(), m_block->data);
    return true;
}

void union_t::setvalue(const rvalue_t& v)
{
    if (!m_block) {
        m_block = unionimpl_t::make(v);
        return;
    }
    // store writes in place and needs a private block; the other holders keep the old value.
    unionimpl_t::divorce(m_block);
    unionimpl_t::store(m_block, v);
}

bias_t union_t::comparewith(const union_t& o) const
{
    const typeid_t ta = gettypeid();
    const typeid_t tb = o.gettypeid();
    // Exact ids decide here, so twins with equal values still differ, although hastraits accepts
    // them. An empty union against one of type id 1 gives 0 < 1, hence cmp_lt.
    if (ta != tb)
        return bias_t(ta < tb ? cmp_lt : cmp_gt);
    // Two empty unions get this far with equal ids, and must stop here because neither has a block
    // to read.
    if (!curator_t::isvalid(ta))
        return bias_t(cmp_nd);
    const curator_t& d = curator_t::lookup(ta);
    if (!d.comparable())
        return bias_t(cmp_nd);
    return d.testelts(so_ascending, m_block->data, o.m_block->data);
}

bool union_t::serialize(packetbuf_t& pb, bool append) const
{
    if (!append)
        return false;
    const typeid_t t = gettypeid();
    if (t != tid_none && !curator_t::isvalid(t))
        return false;
    // Packs into a scratch buffer of the same byte order, so a value that fails to pack leaves no
    // stray type id in pb.
    packetbuf_t out(pb.getorder(), pb.isvalid());
    out.packfrom(rvalue_t(t), true);
    // A type that is not serializable writes its id alone, 4 bytes; a serializable value of 4
    // bytes makes 8 in all.
    if (t != tid_none && curator_t::lookup(t).serializable() && !out.packfrom(getvalue(), true))
        return false;
    pb.injectbuf(out, true);
    return true;
}

bool union_t::deserialize(const packetbuf_t& pb, xword_t& pos)
{
    typeid_t t = tid_none;
    // A failed read of the id returns before the union is touched.
    if (!pb.unpackinto(lvalue_t(t), pos))
        return false;
    if (t == tid_none) {
        destroy();
        return true;
    }
    // The id comes from the bytes, so it is checked before create, which would raise for an
    // unregistered type instead of returning false.
    if (!curator_t::isvalid(t) || makesresources(t)) {
        destroy();
        return false;
    }
    create(t);
    // Matches serialize, which wrote no value bytes for such a type; reading on would consume the
    // data that follows.
    if (!curator_t::lookup(t).serializable())
        return true;
    // create has just made a block with one holder, so grabvalue clones nothing and the value is
    // read straight into it.
    return pb.unpackinto(grabvalue(), pos);
}

} // namespace brm
