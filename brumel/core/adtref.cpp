// adtref: the shared block and the shared reference over it. Blocks come
// from the process heap of the platform layer; the instance sits behind the
// block record in the same allocation.
#include "brumel/core/adtref.h"

#include "brumel/core/adtpkt.h"
#include "brumel/platform/osmem.h"

#include <new>

namespace brm {

namespace {

// Where the instance starts behind the record: the heap's own alignment.
constexpr xword_t instanceoffset = (sizeof(refimpl_t) + 15) / 16 * 16;

// Counts the references being written, read or detached on this thread,
// one inside the other; a step beyond ref_t::maxdepth is refused.
class depthguard_s {
public:
    // The step counts before toodeep is asked, so with maxdepth 32 the 32nd nested guard passes
    // and the 33rd sees 33 > 32. A refused step is still taken back by the destructor, on a return
    // and on a raise alike.
    depthguard_s() { ++s_depth; }
    ~depthguard_s() { --s_depth; }
    depthguard_s(const depthguard_s&) = delete;
    depthguard_s& operator=(const depthguard_s&) = delete;
    bool toodeep() const { return s_depth > ref_t::maxdepth; }

private:
    static thread_local xword_t s_depth;
};

thread_local xword_t depthguard_s::s_depth = 0;

} // namespace

// ---- refimpl_t ----------------------------------------------------------

refimpl_t::refimpl_t(typeid_t subt, typeid_t supt, xword_t flags)
    : m_instance(reinterpret_cast<word1_t*>(this) + instanceoffset), m_flags(flags), m_subt(subt), m_supt(supt),
      refc((flags & flag_autolock) != 0)
{
}

refimpl_t* refimpl_t::allocate(const curator_t& d, typeid_t supt, xword_t flags)
{
    // The sum is formed in ucard_t, wider than the 32 bit element size, so a large type does not
    // wrap to a short block. With a record of, say, 40 bytes the offset is 55 / 16 * 16 = 48, and
    // a 20 byte instance asks for 68 bytes.
    void* raw = os_allocblock(ucard_t(instanceoffset) + d.geteltsz(), true);
    return new (raw) refimpl_t(d.gettypeid(), supt, flags);
}

void refimpl_t::deallocate(refimpl_t* block)
{
    block->~refimpl_t();
    void* raw = block;
    os_freeblock(raw);
}

refimpl_t* refimpl_t::make(const void* value, typeid_t subt, typeid_t supt, xword_t flags)
{
    // Looked up before anything is allocated, so an unregistered type raises with nothing to give
    // back.
    const curator_t& d = curator_t::lookup(subt);
    refimpl_t* block = allocate(d, supt, flags);
    try {
        d.clonelt(block->m_instance, value);
    } catch (...) {
        // clonelt failed, so there is no instance to destroy: release would run dtorelt on raw
        // storage.
        deallocate(block);
        throw;
    }
    return block;
}

refimpl_t* refimpl_t::makedefault(const curator_t& d, typeid_t supt, xword_t flags)
{
    refimpl_t* block = allocate(d, supt, flags);
    try {
        d.ctorelt(block->m_instance);
    } catch (...) {
        deallocate(block);
        throw;
    }
    return block;
}

xword_t refcount_t::step(xint_t delta) const
{
    const bool locked = m_autolock && m_count.awaitlock();
    // The answer is the count before the step, which is what drop tests: 1 before a step of -1
    // means that no holder is left.
    const xword_t before = m_count.offset(delta, false);
    if (locked)
        m_count.unlock();
    return before;
}

void refimpl_t::hold(refimpl_t* block) { jar_t::holdblock(block); }

void refimpl_t::release(refimpl_t*& block)
{
    // dropblock answers the block only to the holder whose drop was the last; the others get null
    // and must not touch the instance any more.
    refimpl_t* const old = jar_t::dropblock(block);
    if (!old)
        return;
    try {
        // The handle knows no C++ type, so the id kept in the block finds the destructor. The
        // storage is freed even when that raises, and the error is passed on afterwards.
        curator_t::lookup(old->m_subt).dtorelt(old->m_instance);
    } catch (...) {
        deallocate(old);
        throw;
    }
    deallocate(old);
}

void refimpl_t::divorce(refimpl_t*& block)
{
    if (!jar_t::isshared(block))
        return;
    // The copy is complete before the shared block is let go, so a raise in make leaves the handle
    // as it was. The flags go along, so an auto-locking block yields an auto-locking copy.
    refimpl_t* copy = make(block->m_instance, block->m_subt, block->m_supt, block->m_flags);
    release(block);
    block = copy;
}

// ---- ref_t --------------------------------------------------------------

ref_t::ref_t(const ref_t& other) : m_block(other.m_block) { refimpl_t::hold(m_block); }

ref_t::ref_t(const void* value, typeid_t subt, typeid_t supt, bool alias)
    : m_block(refimpl_t::make(value, subt, supt, alias ? refimpl_t::flag_alias : 0))
{
}

ref_t& ref_t::operator=(const ref_t& other)
{
    if (other.m_block == m_block)
        return *this;
    refimpl_t::hold(other.m_block);
    refimpl_t::release(m_block);
    m_block = other.m_block;
    return *this;
}

ref_t::~ref_t() { refimpl_t::release(m_block); }

const ref_t& ref_t::sample()
{
    static const ref_t nil;
    return nil;
}

void ref_t::create(const void* value, typeid_t subt, typeid_t supt, bool alias)
{
    // Reuse needs the same two ids, because a block never changes its types, and no other holder,
    // because asgnelt writes in place and every sharer would see the new value.
    if (m_block && m_block->getsubt() == subt && m_block->getsupt() == supt && m_block->getrefc() <= 1) {
        curator_t::lookup(subt).asgnelt(m_block->getinstance(), value);
        m_block->setalias(alias);
        return;
    }
    refimpl_t* fresh = refimpl_t::make(value, subt, supt, alias ? refimpl_t::flag_alias : 0);
    refimpl_t::release(m_block);
    m_block = fresh;
}

void ref_t::chkdescends(typeid_t t)
{
    if (isnil() || hasbase(t, false))
        return;
    // The handle is emptied first, so a caller who catches the error does not find an instance of
    // the wrong type in it.
    destroy();
    BRM_RAISE(err::mismatch);
}

bool ref_t::isaliased() const { return m_block ? m_block->isaliased() : getdefaultalias(); }

bool ref_t::hashandle(const void* p) const { return m_block ? p == m_block->getinstance() : p == nullptr; }

bool ref_t::hasbase(typeid_t t, bool supt) const
{
    const typeid_t a = supt ? getsupt() : getsubt();
    if (!curator_t::isvalid(t) || !curator_t::isvalid(a))
        return false;
    return t == a || curator_t::lookup(t).isbaseof(a);
}

xword_t ref_t::getrefc() const { return m_block ? m_block->getrefc() : 0; }

xword_t ref_t::getsubtsize() const { return m_block ? curator_t::lookup(getsubt()).geteltsz() : 0; }

xword_t ref_t::getsuptsize() const { return m_block ? curator_t::lookup(getsupt()).geteltsz() : 0; }

void ref_t::chkisnil() const
{
    if (m_block)
        BRM_RAISE(err::nilhandle);
}

void ref_t::chkisnotnil() const
{
    if (!m_block)
        BRM_RAISE(err::nilhandle);
}

void ref_t::chkhashandle(const void* p) const
{
    if (!hashandle(p))
        BRM_RAISE(err::handlecheck);
}

void ref_t::chkhassubt(typeid_t t) const
{
    if (!hassubt(t))
        BRM_RAISE(err::mismatch);
}

void ref_t::chkhassupt(typeid_t t) const
{
    if (!hassupt(t))
        BRM_RAISE(err::mismatch);
}

void ref_t::chkhasbase(typeid_t t, bool supt) const
{
    if (!hasbase(t, supt))
        BRM_RAISE(err::mismatch);
}

void ref_t::unshare()
{
    // Callers have ruled out nil, since m_block is read unchecked here.
    if (m_block->isaliased() || m_block->getrefc() == 1)
        return;
    refimpl_t::divorce(m_block);
}

void ref_t::detach()
{
    if (!m_block)
        return;
    const depthguard_s depth;
    // The guard stays alive across detachelt, which may come back here for a nested reference. The
    // test stands before divorce, so a refused level copies nothing.
    if (depth.toodeep())
        BRM_RAISE(err::bounds);
    refimpl_t::divorce(m_block);
    curator_t::lookup(m_block->getsubt()).detachelt(m_block->getinstance());
}

lvalue_t ref_t::getlvalue()
{
    chkisnotnil();
    unshare();
    return lvalue_t(m_block->getinstance(), m_block->getsubt());
}

rvalue_t ref_t::getrvalue() const
{
    chkisnotnil();
    return rvalue_t(m_block->getinstance(), m_block->getsubt());
}

lvalue_t ref_t::getsuptlv()
{
    chkisnotnil();
    unshare();
    return lvalue_t(m_block->getinstance(), m_block->getsupt());
}

rvalue_t ref_t::getsuptrv() const
{
    chkisnotnil();
    return rvalue_t(m_block->getinstance(), m_block->getsupt());
}

void* ref_t::getptr()
{
    chkisnotnil();
    unshare();
    return m_block->getinstance();
}

const void* ref_t::gethdl() const
{
    chkisnotnil();
    return m_block->getinstance();
}

bool ref_t::unlock() const
{
    chkisnotnil();
    return m_block->getcounter().unlock();
}

bool ref_t::trylock() const
{
    chkisnotnil();
    return m_block->getcounter().trylock();
}

bool ref_t::awaitlock() const
{
    chkisnotnil();
    return m_block->getcounter().awaitlock();
}

bool ref_t::awaitlock(const period_t& limit) const
{
    chkisnotnil();
    return m_block->getcounter().awaitlock(limit);
}

bias_t ref_t::comparewith(const ref_t& other) const
{
    // The difference of the two flags gives the order: nil against non-nil is 0 - 1 = -1, the
    // reverse is 1, two nils give 0.
    if (!m_block || !other.m_block)
        return bias_t(xint_t(m_block != nullptr) - xint_t(other.m_block != nullptr));
    if (getsupt() != other.getsupt())
        return bias_t(getsupt() < other.getsupt() ? cmp_lt : cmp_gt);
    if (getsubt() != other.getsubt())
        return bias_t(getsubt() < other.getsubt() ? cmp_lt : cmp_gt);
    const curator_t& d = curator_t::lookup(getsubt());
    if (!d.comparable())
        return bias_t(cmp_nd);
    return d.testelts(so_ascending, m_block->getinstance(), other.m_block->getinstance());
}

bool ref_t::serialize(packetbuf_t& buf, bool append) const
{
    if (!append)
        return false;
    const depthguard_s depth;
    if (depth.toodeep())
        return false;
    const typeid_t subt = getsubt();
    // For nil, subt is tid_none, and this one id is the whole form; deserialize stops at it.
    if (!m_block)
        return buf.packfrom(rvalue_t(subt), true);
    curator_t::lookup(subt).chkserializable();
    const typeid_t supt = getsupt();
    const xword_t flags = m_block->getflags();
    // The chain packs the fields strictly in the order deserialize reads them and stops at the
    // first failure. An instance that holds references leads back into serialize, which is what
    // the depth guard counts.
    return buf.packfrom(rvalue_t(subt), true) && buf.packfrom(rvalue_t(supt), true) &&
           buf.packfrom(rvalue_t(flags), true) && buf.packfrom(rvalue_t(m_block->getinstance(), subt), true);
}

bool ref_t::deserialize(const packetbuf_t& buf, xword_t& pos)
{
    // The old block goes first and m_block is set only after the instance is fully read, so each
    // false and each raise below leaves the handle nil.
    destroy();
    const depthguard_s depth;
    if (depth.toodeep())
        return false;
    typeid_t subt = tid_none;
    if (!buf.unpackinto(lvalue_t(subt), pos))
        return false;
    if (subt == tid_none)
        return true;
    typeid_t supt = tid_none;
    xword_t flags = 0;
    if (!buf.unpackinto(lvalue_t(supt), pos) || !buf.unpackinto(lvalue_t(flags), pos))
        return false;
    const curator_t& d = curator_t::lookup(subt);
    // supt comes from the buffer, so it is tested for registration before lookup, which would
    // raise a different error.
    if (supt != subt && !(curator_t::isvalid(supt) && curator_t::lookup(supt).isbaseof(subt)))
        BRM_RAISE(err::mismatch);
    // An instance whose value cannot be read is not made to be thrown away.
    d.chkserializable();
    refimpl_t* block = refimpl_t::makedefault(d, supt, flags);
    bool ok = false;
    try {
        // The value is read into a live default instance, so a failure calls for release, which
        // runs dtorelt, and not for deallocate alone.
        ok = buf.unpackinto(lvalue_t(block->getinstance(), subt), pos);
    } catch (...) {
        refimpl_t::release(block);
        throw;
    }
    if (!ok) {
        refimpl_t::release(block);
        return false;
    }
    m_block = block;
    return true;
}

} // namespace brm
