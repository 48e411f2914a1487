// adtmem: the memory handle. Every operation forwards to the block
// (adtmim); this file adds the nil rules and the handle's sharing.
#include "brumel/containers/adtmem.h"

#include <utility>

namespace brm {

using mim = memoryimpl_t;

memory_t::memory_t(const memory_t& other) : m_block(mim::make(other.m_block)) {}

memory_t::memory_t(xword_t capacity, bool commit, bool sharable, bool growable)
    : m_block(mim::make(capacity, sharable, growable))
{
    // Capacity 0 leaves no block, and the commit is then skipped without raising, unlike in
    // create.
    if (commit && m_block != nullptr)
        mim::commit(m_block, false);
}

memory_t::memory_t(const memory_t& source, hdl_t address, xword_t length)
{
    // The answer of makedata is not passed on, so a length beyond the committed run gives a
    // shorter copy without a sign. If makedata raises, no handle comes into being.
    makedata(source, address, length);
}

memory_t::~memory_t() { mim::unmake(m_block); }

memory_t& memory_t::operator=(const memory_t& other)
{
    mim::assign(m_block, other.m_block);
    return *this;
}

const memory_t& memory_t::sample()
{
    // A local static is built once, on first use, even with several threads calling; all callers
    // share this one nil handle.
    static const memory_t s;
    return s;
}

bool memory_t::reserve(xword_t capacity, bool sharable, bool growable)
{
    // The new block is made before the old is let go, so both exist for a moment. The old one is
    // released even if no new one could be made: the handle is then nil and its former data gone.
    memoryimpl_t* const made = mim::make(capacity, sharable, growable);
    mim::unmake(m_block);
    m_block = made;
    return made != nullptr;
}

ptr_t memory_t::create(xword_t capacity, bool sharable, bool growable)
{
    // The answer needs no test here: if no block was made, commit finds the handle nil and raises
    // err::nodata.
    reserve(capacity, sharable, growable);
    return commit();
}

void memory_t::destroy() { mim::unmake(m_block); }
void memory_t::divorce() { mim::divorce(m_block); }

// Nil answers true here, for there is no block that a copy would have to clone.
bool memory_t::issharable() const { return m_block == nullptr || mim::issharable(m_block); }
bool memory_t::isgrowable() const { return mim::isgrowable(m_block); }
bool memory_t::ishandle(hdl_t address) const { return mim::testhandle(m_block, address); }
bool memory_t::ischandle(hdl_t address) const { return mim::testchandle(m_block, address); }
bool memory_t::isrange(hdl_t address, xword_t length) const { return mim::testrange(m_block, address, length); }
bool memory_t::iscrange(hdl_t address, xword_t length) const { return mim::testcrange(m_block, address, length); }
xword_t memory_t::getcapacity() const { return mim::getcapacity(m_block); }
xword_t memory_t::getcrange() const { return mim::getcrange(m_block); }
xword_t memory_t::getcrange(hdl_t address) const { return mim::getcrange(m_block, address); }
xword_t memory_t::getrefc() const { return mim::getrefc(m_block); }

// The guard for members that cannot work without a block; they call it before passing m_block on.
void memory_t::chkhasdata() const
{
    if (m_block == nullptr)
        BRM_RAISE(err::nodata);
}

ptr_t memory_t::getptr(xword_t offset)
{
    chkhasdata();
    return mim::getptr(m_block, offset);
}

hdl_t memory_t::gethdl(xword_t offset) const
{
    chkhasdata();
    return mim::gethdl(m_block, offset);
}

xword_t memory_t::getspot(hdl_t address) const
{
    chkhasdata();
    return mim::getspot(m_block, address);
}

ptr_t memory_t::commit()
{
    chkhasdata();
    return mim::commit(m_block, false);
}

ptr_t memory_t::commit(xword_t length, bool zero)
{
    chkhasdata();
    return mim::commit(m_block, length, zero);
}

ptr_t memory_t::commit(hdl_t address, xword_t length, bool zero)
{
    chkhasdata();
    return mim::commit(m_block, address, length, zero);
}

bool memory_t::decommit()
{
    chkhasdata();
    return mim::decommit(m_block);
}

bool memory_t::decommit(xword_t length)
{
    chkhasdata();
    return mim::decommit(m_block, length);
}

bool memory_t::decommit(hdl_t address, xword_t length)
{
    chkhasdata();
    return mim::decommit(m_block, address, length);
}

// From here on m_block is mostly passed on unchecked, so a nil handle is answered by the block's
// own functions, not by an exception from this one.
bool memory_t::filldata(word1_t byte) { return mim::filldata(m_block, byte); }

bool memory_t::filldata(hdl_t address, xword_t length, word1_t byte)
{
    return mim::filldata(m_block, address, length, byte);
}

bool memory_t::copydata(hdl_t target, hdl_t source, xword_t length)
{
    return mim::copydata(m_block, target, source, length);
}

bool memory_t::copydata(hdl_t target, const memory_t& other, hdl_t source, xword_t length)
{
    return mim::copydata(m_block, target, other.m_block, source, length);
}

bias_t memory_t::comparedata(hdl_t a, hdl_t b, xword_t length) const
{
    return mim::comparedata(m_block, a, b, length);
}

bias_t memory_t::comparedata(hdl_t a, const memory_t& other, hdl_t b, xword_t length) const
{
    return mim::comparedata(m_block, a, other.m_block, b, length);
}

bool memory_t::reverse() { return mim::reverse(m_block); }
bool memory_t::reverse(hdl_t address) { return mim::reverse(m_block, address); }
bool memory_t::reverse(hdl_t address, xword_t length) { return mim::reverse(m_block, address, length); }
bool memory_t::flip(xword_t unit) { return mim::flip(m_block, unit); }
bool memory_t::flip(hdl_t address, xword_t unit) { return mim::flip(m_block, address, unit); }

bool memory_t::flip(hdl_t address, xword_t unit, xword_t count)
{
    return mim::flip(m_block, address, unit, count);
}

bool memory_t::makedata(const memory_t& source, hdl_t address, xword_t length)
{
    // Only committed bytes can be read, so the run from address bounds the copy. A length of 0 and
    // an address without a committed run both come to capacity 0 and raise.
    const xword_t run = source.getcrange(address);
    const xword_t capacity = length < run ? length : run;
    if (capacity == 0)
        BRM_RAISE(err::nodata);
    // Built aside first: the source may be this memory itself.
    memory_t made(capacity, true, source.issharable(), source.isgrowable());
    // The constructor drops the answer of its commit, so asking again is how a failure shows.
    // Raising here, before the swap, leaves this memory as it was.
    if (made.commit() == nullptr)
        BRM_RAISE(err::blockalloc);
    // The full length is passed, not the capacity, so that the answer can tell of a short run: 150
    // bytes asked of a run of 100 make a block of 100 and answer false.
    const bool copied = made.copydata(made.gethdl(0), source, address, length);
    // made takes over the old block and releases it on leaving, after the source has been read for
    // the last time. The swap is done even when the copy was short.
    std::swap(m_block, made.m_block);
    return copied;
}

bool memory_t::append(const memory_t& other)
{
    // Tested before this handle's own block, so two nil handles answer true and stay nil.
    if (other.m_block == nullptr)
        return true;
    // Assignment follows the sharing rules of a copy, so both handles may then stand on one block
    // and no bytes need be moved.
    if (m_block == nullptr) {
        *this = other;
        return true;
    }
    return mim::append(m_block, other.m_block);
}

bool memory_t::prepend(const memory_t& other)
{
    if (other.m_block == nullptr)
        return true;
    if (m_block == nullptr) {
        *this = other;
        return true;
    }
    return mim::prepend(m_block, other.m_block);
}

bool memory_t::append(const memory_t& other, hdl_t address, xword_t length)
{
    // The ranged forms have no nil shortcuts: a nil handle does not become a copy here, as it does
    // when the whole of other is appended.
    return mim::append(m_block, other.m_block, address, length);
}

bool memory_t::prepend(const memory_t& other, hdl_t address, xword_t length)
{
    return mim::prepend(m_block, other.m_block, address, length);
}

// Two blocks with the same bytes are not equal here; comparedata is the one that compares
// contents.
bias_t memory_t::comparewith(const memory_t& other) const { return mim::comparemem(m_block, other.m_block); }

} // namespace brm
