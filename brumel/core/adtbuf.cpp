// adtbuf: the shared byte block and the byte buffer over it. Blocks and
// their data come from the process heap of the platform layer, zero-filled.
#include "brumel/core/adtbuf.h"

#include "brumel/core/adtpkt.h"
#include "brumel/platform/osmem.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace brm {

namespace {

// Ceiling for block sizes and packet offsets. Sums are formed in ucard_t before being compared
// with it, so an xword_t result is not wrapped first.
constexpr ucard_t maxsize = 0xFFFFFFFFu;
// The room of a block that a buffer starts by appending to: a packet being
// written goes on with more values, and small steps would each move it.
constexpr xword_t firstroom = 256;

} // namespace

// ---- bufferimpl_t -------------------------------------------------------

bufferimpl_t* bufferimpl_t::make(xword_t n)
{
    // Zero bytes means no block at all. alterbuf keeps the same rule by dropping the block at size
    // 0, so a block that exists holds at least one byte.
    if (n == 0)
        return nullptr;
    void* record = os_allocblock(sizeof(bufferimpl_t), true);
    // The record is constructed in platform heap memory, which is why subref runs the destructor
    // by hand and frees the record itself instead of using delete.
    bufferimpl_t* block = new (record) bufferimpl_t;
    block->m_size = n;
    block->m_capacity = n;
    block->m_data = static_cast<word1_t*>(os_allocblock(n, true));
    return block;
}

// This overload shares: it takes one more hold on an existing block, and no bytes are copied.
bufferimpl_t* bufferimpl_t::make(bufferimpl_t* block)
{
    return jar_t::holdblock(block);
}

void bufferimpl_t::unmake(bufferimpl_t*& block) { subref(block); }

void bufferimpl_t::subref(bufferimpl_t*& block)
{
    // dropblock hands back a block when it is due for destruction; on null there is nothing to
    // free. The data goes before the record, because the record holds the pointer to it.
    bufferimpl_t* const old = jar_t::dropblock(block);
    if (!old)
        return;
    void* data = old->m_data;
    os_freeblock(data);
    old->~bufferimpl_t();
    void* record = old;
    os_freeblock(record);
}

// Copy on write: a shared block is swapped for a private copy before anyone changes it. The copy
// is made at m_size, so spare capacity of the old block is not carried over.
void bufferimpl_t::divorce(bufferimpl_t*& block)
{
    if (!jar_t::isshared(block))
        return;
    bufferimpl_t* copy = make(block->m_size);
    copydata(copy->m_data, block->m_data, block->m_size);
    // The old block is let go after the copy, since its bytes are read until then.
    subref(block);
    block = copy;
}

void bufferimpl_t::assign(bufferimpl_t*& block, bufferimpl_t* other)
{
    if (block == other)
        return;
    subref(block);
    block = make(other);
}

word1_t* bufferimpl_t::getrefaddr(bufferimpl_t*& block)
{
    divorce(block);
    return block->m_data;
}

// Comparing the distance from the start avoids computing an end address that could wrap. With
// m_size 10, offset 9 is inside and offset 10 is not, even if spare capacity lies there.
bool bufferimpl_t::testhandle(const bufferimpl_t* block, const void* p)
{
    const auto at = reinterpret_cast<uintptr_t>(p);
    const auto first = reinterpret_cast<uintptr_t>(block->m_data);
    return at >= first && at - first < block->m_size;
}

void bufferimpl_t::alterbuf(bufferimpl_t*& block, xword_t n, bool movable, bool zero)
{
    if (n == 0) {
        subref(block);
        return;
    }
    // Size, capacity and data are changed in place below, so other holders must be split off
    // first.
    divorce(block);
    const xword_t old = block->m_size;
    // A shrink leaves the capacity alone, and growing back within it needs no heap call. With
    // capacity 100, a request for 120 tries 200 and then 120.
    if (n > block->m_capacity) {
        // The room doubles; an in-place growth the heap cannot give that far
        // is tried at the exact size, and one it cannot give at all leaves
        // the block as it was.
        const xword_t room = xword_t(std::min(std::max(ucard_t(n), 2 * ucard_t(block->m_capacity)), maxsize));
        void* data = block->m_data;
        xword_t got = room;
        if (!os_reallocblock(data, room, movable, false)) {
            got = n;
            if (!os_reallocblock(data, n, movable, false))
                BRM_RAISE(err::noroom);
        }
        block->m_data = static_cast<word1_t*>(data);
        block->m_capacity = got;
    }
    // Bytes past the size may hold what a shrink cut off.
    if (zero && n > old)
        filldata(block->m_data + old, n - old, 0);
    block->m_size = n;
}

void bufferimpl_t::filldata(void* p, xword_t n, word1_t byte) { os_fillblock(p, n, byte); }

void bufferimpl_t::copydata(void* dst, const void* src, xword_t n) { os_copyblock(dst, src, n); }

bias_t bufferimpl_t::comparedata(const void* p, const void* q, xword_t n)
{
    return bias_t(os_compareblock(p, q, n));
}

// ---- buffer_t -------------------------------------------------------------

const buffer_t& buffer_t::sample()
{
    static const buffer_t empty;
    return empty;
}

buffer_t::buffer_t(xword_t n) : m_block(bufferimpl_t::make(n)) {}

buffer_t::buffer_t(const buffer_t& other) : object_t(), system_t(), m_block(bufferimpl_t::make(other.m_block)) {}

buffer_t::buffer_t(const void* p, xword_t n) { loadfrom(p, n); }

buffer_t::buffer_t(const buffer_t& src, xword_t off, xword_t count) { copydata(src, off, count, true); }

buffer_t::~buffer_t() { deallocate(); }

buffer_t& buffer_t::operator=(const buffer_t& other)
{
    // The second test also covers two empty buffers and two that already share a block.
    if (this == &other || m_block == other.m_block)
        return *this;
    // Read before assign replaces m_block. getptr reports true when it gives out a writable
    // address; leaving that block reports false, as deallocate does.
    const bool held = m_block != nullptr;
    bufferimpl_t::assign(m_block, other.m_block);
    if (held)
        trackrefaddr(false);
    return *this;
}

buffer_t& buffer_t::operator+=(const buffer_t& src)
{
    append(src, true);
    return *this;
}

void buffer_t::chkhasdata() const
{
    if (!m_block)
        BRM_RAISE(err::nodata);
}

const word1_t* buffer_t::gethdl() const
{
    chkhasdata();
    return bufferimpl_t::getaddr(m_block);
}

// Write access. The block is made private first, so the address can differ from what gethdl
// returned earlier; gethdl leaves sharing as it is and suits reading.
word1_t* buffer_t::getptr()
{
    chkhasdata();
    word1_t* p = bufferimpl_t::getrefaddr(m_block);
    trackrefaddr(true);
    return p;
}

word1_t* buffer_t::getunsafeptr() { return m_block ? getptr() : nullptr; }

bool buffer_t::ishosting(const void* p) const { return m_block && bufferimpl_t::testhandle(m_block, p); }

void buffer_t::divorce()
{
    if (m_block)
        bufferimpl_t::divorce(m_block);
}

word1_t* buffer_t::allocate(xword_t n, bool movable)
{
    if (n == 0)
        deallocate();
    else if (!m_block)
        m_block = bufferimpl_t::make(n);
    else
        bufferimpl_t::alterbuf(m_block, n, movable);
    return getptr();
}

// Sets a lower bound: with 10 bytes held, n of 4 changes nothing and n of 20 resizes to 20.
word1_t* buffer_t::allocmin(xword_t n, bool movable)
{
    if (m_block && getsize() >= n)
        return getptr();
    return allocate(n, movable);
}

// Sets an upper bound: with 10 bytes held, n of 20 changes nothing and n of 4 cuts to 4. An empty
// buffer gets n bytes.
word1_t* buffer_t::allocmax(xword_t n, bool movable)
{
    if (m_block && n >= getsize())
        return getptr();
    return allocate(n, movable);
}

void buffer_t::deallocate()
{
    if (!m_block)
        return;
    bufferimpl_t::unmake(m_block);
    trackrefaddr(false);
}

bool buffer_t::loadfrom(const void* p, xword_t n)
{
    if (!p)
        return false;
    // Settled before allocate, which ends in getptr and would raise on an empty buffer.
    if (n == 0) {
        deallocate();
        return true;
    }
    // A source inside our own block stays alive in the kept reference while
    // the buffer is resized into a private block.
    const buffer_t keep(*this);
    copymem(allocate(n, true), p, n);
    return true;
}

bool buffer_t::saveto(void* p, xword_t& n) const
{
    if (!m_block || !p)
        return false;
    if (n == 0)
        return true;
    // On entry n is the room at p, on return the bytes copied: room 100 with 40 held gives 40.
    n = std::min(n, getsize());
    copymem(p, gethdl(), n);
    return true;
}

void buffer_t::copyto(buffer_t& dst, bool movable) const
{
    if (!m_block) {
        dst.deallocate();
        return;
    }
    // Lets dst be this same buffer: the source bytes stay in the kept block while dst is resized.
    // Unlike assignment, dst ends with its own copy.
    const buffer_t keep(*this);
    const xword_t n = keep.getsize();
    copymem(dst.allocate(n, movable), keep.gethdl(), n);
}

void buffer_t::copyfrom(const buffer_t& src, bool movable) { src.copyto(*this, movable); }

// Clips a range to the bytes held: size 10, off 7, count 5 gives 3, and off 10 gives 0. Testing
// off first keeps size - off from wrapping, and off + count is never formed.
xword_t buffer_t::rangeof(const buffer_t& src, xword_t off, xword_t count)
{
    const xword_t size = src.getsize();
    if (off >= size)
        return 0;
    return std::min(count, size - off);
}

void buffer_t::copydata(const buffer_t& src, xword_t off, xword_t count, bool movable)
{
    const xword_t c = rangeof(src, off, count);
    // An empty range clears the target here, whereas append and prepend leave a filled buffer
    // untouched.
    if (c == 0) {
        deallocate();
        return;
    }
    const buffer_t keep(src);
    // The arguments may be evaluated in either order. That is harmless because keep holds the
    // source block, so allocate on the same buffer works on a private copy.
    copymem(allocate(c, movable), keep.gethdl() + off, c);
}

// Lengthens the buffer by n and returns the address of the first new byte. The new bytes are not
// cleared when a block exists, so callers must write all n of them.
word1_t* buffer_t::grow(xword_t n, bool movable)
{
    const xword_t old = getsize();
    if (ucard_t(old) + n > maxsize)
        BRM_RAISE(err::noroom);
    if (!m_block) {
        m_block = bufferimpl_t::make(std::max(n, firstroom));
        // Brings the size down to n while the first room stays as capacity: n of 10 leaves size 10
        // in a 256-byte block.
        bufferimpl_t::alterbuf(m_block, n, movable);
        return getptr();
    }
    bufferimpl_t::alterbuf(m_block, old + n, movable, false);
    return getptr() + old;
}

void buffer_t::append(const buffer_t& src, bool movable)
{
    if (!src.m_block)
        return;
    // An empty buffer just shares the source block; the copy is put off until one of the holders
    // writes.
    if (!m_block) {
        bufferimpl_t::assign(m_block, src.m_block);
        return;
    }
    // The kept reference makes a self-append write into a private copy and
    // read the bytes as they were.
    const buffer_t keep(src);
    const xword_t n = keep.getsize();
    copymem(grow(n, movable), keep.gethdl(), n);
}

void buffer_t::append(const buffer_t& src, xword_t off, xword_t count, bool movable)
{
    if (!src.m_block)
        return;
    if (!m_block) {
        copydata(src, off, count, movable);
        return;
    }
    const xword_t c = rangeof(src, off, count);
    if (c == 0)
        return;
    const buffer_t keep(src);
    copymem(grow(c, movable), keep.gethdl() + off, c);
}

void buffer_t::prepend(const buffer_t& src, bool movable)
{
    if (!src.m_block)
        return;
    if (!m_block) {
        bufferimpl_t::assign(m_block, src.m_block);
        return;
    }
    prepend(src, 0, src.getsize(), movable);
}

void buffer_t::prepend(const buffer_t& src, xword_t off, xword_t count, bool movable)
{
    if (!src.m_block)
        return;
    if (!m_block) {
        copydata(src, off, count, movable);
        return;
    }
    const xword_t c = rangeof(src, off, count);
    if (c == 0)
        return;
    const buffer_t keep(src);
    const xword_t old = getsize();
    // grow returns the old end, so stepping back by old gives the start. With old 5 and c 3, the
    // old bytes move from 0..4 to 3..7 and the new ones fill 0..2. The move has to come first, or
    // the new bytes would overwrite old ones.
    word1_t* p = grow(c, movable) - old;
    copymem(p + c, p, old);
    copymem(p, keep.gethdl() + off, c);
}

void buffer_t::reverse()
{
    if (!m_block)
        return;
    word1_t* p = getptr();
    std::reverse(p, p + getsize());
}

void buffer_t::fill(word1_t byte) { fillmem(getptr(), getsize(), byte); }

// An empty buffer sorts before a filled one. Otherwise the common length decides, and on a tie the
// shorter is less: bytes 1 2 come before 1 2 3.
bias_t buffer_t::comparewith(const buffer_t& other) const
{
    if (this == &other || (!m_block && !other.m_block))
        return bias_t(cmp_eq);
    if (!m_block)
        return bias_t(cmp_lt);
    if (!other.m_block)
        return bias_t(cmp_gt);
    const xword_t a = getsize();
    const xword_t b = other.getsize();
    const bias_t common = comparemem(gethdl(), other.gethdl(), std::min(a, b));
    if (common.ne() || a == b)
        return common;
    return bias_t(a < b ? cmp_lt : cmp_gt);
}

// Writes the size and then the bytes, the layout deserialize reads back. An empty buffer is a size
// of 0 with nothing after it.
bool buffer_t::serialize(packetbuf_t& pb, bool append) const
{
    if (!append)
        return false;
    const xword_t size = getsize();
    if (!pb.packfrom(rvalue_t(size), true))
        return false;
    if (size != 0)
        pb.injectbuf(*this, true);
    return true;
}

bool buffer_t::deserialize(const packetbuf_t& pb, xword_t& off)
{
    xword_t size = 0;
    if (!pb.unpackinto(lvalue_t(size), off))
        return false;
    if (size == 0) {
        deallocate();
        return true;
    }
    // Only the bytes at hand are taken, whatever the size field claims.
    const buffer_t keep(pb);
    const xword_t held = keep.getsize();
    // With 30 bytes held, off 10 and a claimed size of 100, n is 20. The off < held test keeps the
    // subtraction from wrapping.
    const xword_t n = off < held ? std::min(size, held - off) : 0;
    if (n == 0)
        deallocate();
    else
        copymem(allocate(n, true), keep.gethdl() + off, n);
    // The offset advances by the claimed size, not by n, so in that example it becomes 110, past
    // the data. The cap stops a huge size from wrapping it back to a small offset.
    off = ucard_t(off) + size > maxsize ? xword_t(maxsize) : off + size;
    return true;
}

} // namespace brm
