// adtmim: the memory block. Reservation, commit and query go through the
// platform layer's virtual-memory operations; bytes move through its byte
// operations.
#include "brumel/containers/adtmim.h"

#include "brumel/platform/osmem.h"

#include <cstdint>
#include <new>

namespace brm {

// Keeps data in reserved address space that holders share, clone and grow in place. An operation
// that writes content checks its range, calls divorce to swap a shared block for a private copy,
// and uses spot_t to carry the caller's address over to that copy as an offset. writable bundles
// these steps for ranges already committed, while commit takes the same path for pages still to be
// committed. How much is committed is not stored in the record: getcrange asks the platform on
// each call, and the trail, append and prepend all build on its answer.
static_assert(sizeof(memoryimpl_t) == 40, "the cloak starts 40 bytes into the header page");
// 4096 - 40 = 4056, so the largest cloak ends exactly where the data range begins and cannot reach
// into it.
static_assert(memoryimpl_t::cloaklimit == 4056);

namespace {

// Addresses are compared and subtracted as integers, because ordering pointers that may belong to
// different blocks has no defined result in C++.
uintptr_t at(hdl_t a) { return reinterpret_cast<uintptr_t>(a); }

} // namespace

memoryimpl_t::memoryimpl_t(xword_t capacity, xword_t attributes)
    : m_capacity(capacity), m_attributes(attributes)
{
}

word1_t* memoryimpl_t::base() const
{
    return reinterpret_cast<word1_t*>(const_cast<memoryimpl_t*>(this)) - m_base;
}

word1_t* memoryimpl_t::data() const { return base() + m_data; }
word1_t* memoryimpl_t::dataend() const { return data() + m_capacity; }

// ---- creation and sharing ----

memoryimpl_t* memoryimpl_t::createimpl(xword_t capacity, xword_t attributes)
{
    // The sum is formed in ucard_t because a capacity near the 32-bit limit would wrap: 0xFFFFFFFF
    // + 4096 is 0x100000FFF.
    void* const base = os_reservemem(ucard_t(capacity) + pagesize);
    if (base == nullptr)
        BRM_RAISE(err::blockalloc);
    // There is no record yet to pass as the block, hence the null. The header page must be
    // committed before the constructor below writes into it, and a failure here has to give the
    // reservation back.
    if (os_commitmem(nullptr, base, pagesize) != base) {
        os_releasemem(base);
        BRM_RAISE(err::blockalloc);
    }
    return new (base) memoryimpl_t(capacity, attributes);
}

memoryimpl_t* memoryimpl_t::cloneimpl(const memoryimpl_t* source)
{
    // The copy gets capacity, attributes and the committed run at the data start. A cloak is not
    // carried over, nor are pages committed beyond a gap.
    memoryimpl_t* copy = createimpl(source->m_capacity, source->m_attributes);
    const xword_t run = getcrange(source);
    if (os_commitmem(copy, copy->data(), run) != copy->data()) {
        destroyimpl(copy);
        BRM_RAISE(err::blockalloc);
    }
    os_copybytes(copy->data(), source->data(), run);
    return copy;
}

void memoryimpl_t::destroyimpl(memoryimpl_t* block)
{
    // The record lies inside the reservation it releases, so nothing may read the block after this
    // call.
    os_releasemem(block->base());
}

void memoryimpl_t::addref(memoryimpl_t* block) { jar_t::holdblock(block); }

void memoryimpl_t::subref(memoryimpl_t*& block)
{
    if (memoryimpl_t* const b = jar_t::dropblock(block))
        destroyimpl(b);
}

memoryimpl_t* memoryimpl_t::make(xword_t capacity, bool sharable, bool growable)
{
    if (capacity == 0)
        return nullptr;
    return createimpl(capacity, (sharable ? memoryimpl_t::sharable : 0) | (growable ? memoryimpl_t::growable : 0));
}

memoryimpl_t* memoryimpl_t::make(memoryimpl_t* block)
{
    if (block == nullptr)
        return nullptr;
    // A block that is not sharable never gains a second holder: the caller receives a full copy,
    // and later writes to either one stay apart.
    if (!issharable(block))
        return cloneimpl(block);
    addref(block);
    return block;
}

void memoryimpl_t::unmake(memoryimpl_t*& block)
{
    if (block != nullptr)
        subref(block);
}

void memoryimpl_t::assign(memoryimpl_t*& block, memoryimpl_t* other)
{
    // Without this test, assigning a block that is not sharable to itself would clone it and drop
    // the original, leaving addresses into it dangling.
    if (block == other)
        return;
    memoryimpl_t* const taken = make(other); // first, so a failed clone changes nothing
    unmake(block);
    block = taken;
}

void memoryimpl_t::divorce(memoryimpl_t*& block)
{
    if (!jar_t::isshared(block))
        return;
    // The clone is made before the old block is let go, so if it raises, the holder still has its
    // shared block and the count is unchanged.
    memoryimpl_t* const copy = cloneimpl(block);
    subref(block);
    block = copy;
}

// ---- queries ----

bool memoryimpl_t::issharable(const memoryimpl_t* block)
{
    return block != nullptr && (block->m_attributes & memoryimpl_t::sharable) != 0;
}

bool memoryimpl_t::isgrowable(const memoryimpl_t* block)
{
    return block != nullptr && (block->m_attributes & memoryimpl_t::growable) != 0;
}

xword_t memoryimpl_t::getcapacity(const memoryimpl_t* block) { return block ? block->m_capacity : 0; }
xword_t memoryimpl_t::getrefc(const memoryimpl_t* block) { return jar_t::countblock(block); }

hdl_t memoryimpl_t::gethdl(const memoryimpl_t* block, xword_t offset)
{
    return block ? block->data() + offset : nullptr;
}

ptr_t memoryimpl_t::getptr(memoryimpl_t*& block, xword_t offset)
{
    if (block == nullptr)
        return nullptr;
    // The result can be written through, so the holder must own the block alone first. An address
    // taken earlier with gethdl may still point into the former shared block.
    divorce(block);
    return block->data() + offset;
}

xword_t memoryimpl_t::getspot(const memoryimpl_t* block, hdl_t address)
{
    if (!testhandle(block, address))
        BRM_RAISE(err::bounds);
    return xword_t(at(address) - at(block->data()));
}

bool memoryimpl_t::testhandle(const memoryimpl_t* block, hdl_t address)
{
    // The end is exclusive: in a fully committed block the trail equals dataend and fails this
    // test.
    return block != nullptr && at(address) >= at(block->data()) && at(address) < at(block->dataend());
}

bool memoryimpl_t::testrange(const memoryimpl_t* block, hdl_t address, xword_t length)
{
    // Comparing length with the room left, rather than forming address + length, keeps a large
    // length from wrapping past the end.
    return length != 0 && testhandle(block, address) && length <= at(block->dataend()) - at(address);
}

xword_t memoryimpl_t::getcrange(const memoryimpl_t* block, hdl_t address)
{
    if (!testhandle(block, address))
        return 0;
    ucard_t run = 0;
    if (!os_querymem(block, address, run))
        return 0;
    // The platform counts from the start of the address's page; the run
    // that a caller may touch starts at the address itself and ends with
    // the data range.
    const ucard_t inpage = at(address) % pagesize;
    if (run <= inpage)
        return 0;
    // For an address 100 bytes into its page and a platform run of 8192, 8092 bytes remain; if the
    // data range ends 5000 bytes after the address, the answer is 5000.
    run -= inpage;
    const ucard_t room = at(block->dataend()) - at(address);
    return xword_t(run < room ? run : room);
}

xword_t memoryimpl_t::getcrange(const memoryimpl_t* block)
{
    return block ? getcrange(block, block->data()) : 0;
}

bool memoryimpl_t::testchandle(const memoryimpl_t* block, hdl_t address) { return getcrange(block, address) > 0; }

bool memoryimpl_t::testcrange(const memoryimpl_t* block, hdl_t address, xword_t length)
{
    return testrange(block, address, length) && getcrange(block, address) >= length;
}

word1_t* memoryimpl_t::gettrail(const memoryimpl_t* block)
{
    return block ? block->data() + getcrange(block) : nullptr;
}

// ---- pages ----

namespace {

// An address of a block that a divorce may replace, kept as its offset.
struct spot_t {
    xword_t offset;
    spot_t(const memoryimpl_t* block, hdl_t address)
        : offset(xword_t(at(address) - at(memoryimpl_t::gethdl(block, 0))))
    {
    }
    word1_t* in(const memoryimpl_t* block) const
    {
        return static_cast<word1_t*>(const_cast<void*>(memoryimpl_t::gethdl(block, offset)));
    }
};

} // namespace

word1_t* memoryimpl_t::writable(memoryimpl_t*& block, hdl_t address, xword_t length)
{
    // The address belongs to the block as it is before the divorce, so it is checked and turned
    // into an offset first. If pages 0 and 2 are committed and page 1 is not, a write to page 2
    // passes here, but a fresh copy holds only page 0 and the second check answers null.
    if (!testcrange(block, address, length))
        return nullptr;
    const spot_t spot(block, address);
    divorce(block);
    word1_t* const p = spot.in(block);
    // A copy holds only the committed run at the data start, so the range
    // is checked again in the holder's own block.
    return testcrange(block, p, length) ? p : nullptr;
}

ptr_t memoryimpl_t::commit(memoryimpl_t*& block, hdl_t address, xword_t length, bool zero)
{
    // Only the bounds are tested, since the pages need not be committed yet. The offset is taken
    // before divorce replaces the block, and the address returned lies in the holder's own block.
    if (!testrange(block, address, length))
        return nullptr;
    const spot_t spot(block, address);
    divorce(block);
    return os_commitmem(block, spot.in(block), length);
}

ptr_t memoryimpl_t::commit(memoryimpl_t*& block, bool zero)
{
    return block ? commit(block, block->data(), block->m_capacity, zero) : nullptr;
}

ptr_t memoryimpl_t::commit(memoryimpl_t*& block, xword_t length, bool zero)
{
    // When the run already reaches the data end, the trail is no longer a valid address and the
    // call answers null.
    return block ? commit(block, gettrail(block), length, zero) : nullptr;
}

bool memoryimpl_t::decommit(memoryimpl_t*& block, hdl_t address, xword_t length)
{
    word1_t* const p = writable(block, address, length);
    return p != nullptr && os_decommitmem(block, p, length);
}

bool memoryimpl_t::decommit(memoryimpl_t*& block)
{
    // writable wants the full capacity committed, so a block committed only in part gives false;
    // the length form releases part of a run.
    return block && decommit(block, block->data(), block->m_capacity);
}

bool memoryimpl_t::decommit(memoryimpl_t*& block, xword_t length)
{
    // A length beyond the run would put trail - length before the data start. With a run of 12288
    // and a length of 4096, the range released starts at offset 8192.
    if (block == nullptr || length > getcrange(block))
        return false;
    return decommit(block, gettrail(block) - length, length);
}

// ---- content ----

bool memoryimpl_t::filldata(memoryimpl_t*& block, hdl_t address, xword_t length, word1_t byte)
{
    word1_t* const p = writable(block, address, length);
    return p != nullptr && os_fillbytes(p, length, byte);
}

bool memoryimpl_t::filldata(memoryimpl_t*& block, word1_t byte)
{
    return block && filldata(block, block->data(), block->m_capacity, byte);
}

// The source is read where it stands: a divorce leaves the block it came
// from alive with its other holders.
bool memoryimpl_t::copydata(memoryimpl_t*& block, hdl_t target, const memoryimpl_t* other, hdl_t source,
                            xword_t length)
{
    // The source is tested before writable, so a bad source fails without causing a divorce of the
    // target.
    if (!testcrange(other, source, length))
        return false;
    word1_t* const p = writable(block, target, length);
    return p != nullptr && os_copybytes(p, source, length);
}

bool memoryimpl_t::copydata(memoryimpl_t*& block, hdl_t target, hdl_t source, xword_t length)
{
    // The block goes in a second time as a plain pointer value, so after a divorce it still names
    // the block that source points into.
    return copydata(block, target, block, source, length);
}

bias_t memoryimpl_t::comparedata(const memoryimpl_t* block, hdl_t a, const memoryimpl_t* other, hdl_t b,
                                 xword_t length)
{
    // A length of 0 fails testcrange too, so comparing empty ranges gives cmp_nd, not equality.
    if (!testcrange(block, a, length) || !testcrange(other, b, length))
        return bias_t(cmp_nd);
    return bias_t(os_comparebytes(a, b, length));
}

bias_t memoryimpl_t::comparedata(const memoryimpl_t* block, hdl_t a, hdl_t b, xword_t length)
{
    return comparedata(block, a, block, b, length);
}

namespace {

void reversebytes(word1_t* p, xword_t n)
{
    // Needs n of at least 1, which the callers ensure. Five bytes take two swaps and the middle
    // one stays.
    for (word1_t *lo = p, *hi = p + n - 1; lo < hi; ++lo, --hi) {
        const word1_t t = *lo;
        *lo = *hi;
        *hi = t;
    }
}

} // namespace

bool memoryimpl_t::reverse(memoryimpl_t*& block, hdl_t address, xword_t length)
{
    if (length == 0)
        return true;
    word1_t* const p = writable(block, address, length);
    if (p == nullptr)
        return false;
    reversebytes(p, length);
    return true;
}

bool memoryimpl_t::reverse(memoryimpl_t*& block)
{
    return block && reverse(block, block->data(), block->m_capacity);
}

bool memoryimpl_t::reverse(memoryimpl_t*& block, hdl_t address)
{
    // Without testchandle, an uncommitted address would give a run of 0, which the form with a
    // length answers with true.
    return testchandle(block, address) && reverse(block, address, getcrange(block, address));
}

bool memoryimpl_t::flip(memoryimpl_t*& block, hdl_t address, xword_t unit, xword_t count)
{
    if (count == 0)
        return true;
    // The product is checked in 64 bits: 65536 units of 65536 bytes would wrap to 0 in 32.
    if (unit == 0 || ucard_t(unit) * count > 0xFFFFFFFFu)
        return false;
    word1_t* p = writable(block, address, unit * count);
    if (p == nullptr)
        return false;
    // Each unit is reversed in place and the units keep their order: with unit 2 and count 3, the
    // bytes 1 2 3 4 5 6 become 2 1 4 3 6 5.
    for (xword_t i = 0; i < count; ++i, p += unit)
        reversebytes(p, unit);
    return true;
}

bool memoryimpl_t::flip(memoryimpl_t*& block, hdl_t address, xword_t unit)
{
    if (unit == 0)
        return false;
    const xword_t run = getcrange(block, address);
    // The run must split into whole units: 4096 bytes make 512 units of 8, but with unit 3 one
    // byte is left over and the call fails.
    if (run % unit != 0)
        return false;
    return flip(block, address, unit, run / unit);
}

bool memoryimpl_t::flip(memoryimpl_t*& block, xword_t unit)
{
    return block && flip(block, block->data(), unit);
}

// ---- growth ----

bool memoryimpl_t::append(memoryimpl_t*& block, const memoryimpl_t* other, hdl_t from, xword_t length)
{
    if (!testcrange(other, from, length))
        return false;
    // The trail follows the last committed page, not the last byte written: after 10 bytes went
    // into an empty block, the next append lands at offset 4096.
    word1_t* const trail = static_cast<word1_t*>(commit(block, length, false));
    return trail != nullptr && os_copybytes(trail, from, length);
}

bool memoryimpl_t::append(memoryimpl_t*& block, const memoryimpl_t* other)
{
    return other && append(block, other, other->data(), getcrange(other));
}

bool memoryimpl_t::prepend(memoryimpl_t*& block, const memoryimpl_t* other, hdl_t from, xword_t length)
{
    if (!testcrange(other, from, length))
        return false;
    // Taken before commit lengthens the run, since only the old bytes have to move.
    const xword_t run = getcrange(block);
    if (commit(block, length, false) == nullptr)
        return false;
    // Read after commit, which may have replaced the block. With a run of 4096 and a length of
    // 100, the old bytes move to offsets 100 to 4195; source and target overlap there, so
    // os_copybytes must handle overlapping ranges.
    word1_t* const d = block->data();
    // An empty block has nothing to move.
    if (run != 0)
        os_copybytes(d + length, d, run);
    // A source inside the run just moved now lies length bytes further up.
    const word1_t* src = static_cast<const word1_t*>(from);
    // After a divorce, other names the former block, whose bytes did not move, so no shift
    // applies. Otherwise a source at offset 10 with length 100 is now found at 110.
    if (other == block && at(from) - at(d) < run)
        src += length;
    return os_copybytes(d, src, length);
}

bool memoryimpl_t::prepend(memoryimpl_t*& block, const memoryimpl_t* other)
{
    return other && prepend(block, other, other->data(), getcrange(other));
}

bias_t memoryimpl_t::comparemem(const memoryimpl_t* a, const memoryimpl_t* b)
{
    if (a == nullptr || b == nullptr)
        return bias_t(a == b ? cmp_eq : a == nullptr ? cmp_lt : cmp_gt);
    return bias_t(at(a->data()) < at(b->data()) ? cmp_lt : at(a->data()) > at(b->data()) ? cmp_gt : cmp_eq);
}

// ---- cloak ----

ptr_t memoryimpl_t::cloak(memoryimpl_t*& block, xword_t size, bool zero)
{
    // A start of 0 can stand for "no cloak" because a real one starts at 40.
    if (block == nullptr || block->m_cloakstart != 0 || size == 0 || size > cloaklimit)
        return nullptr;
    // The cloak is recorded only in the holder's own block, so the other holders' record is left
    // as it was.
    divorce(block);
    block->m_cloakstart = sizeof(memoryimpl_t);
    block->m_cloakend = block->m_cloakstart + size;
    word1_t* const c = block->base() + block->m_cloakstart;
    if (zero)
        os_fillbytes(c, size, 0);
    return c;
}

bool memoryimpl_t::uncloak(memoryimpl_t*& block, hdl_t address, xword_t size)
{
    if (block == nullptr)
        return false;
    if (block->m_cloakstart == 0)
        return address == nullptr && size == 0;
    // Both address and size must match the recorded cloak, so an address from a block since
    // replaced by a divorce is refused.
    if (address != block->base() + block->m_cloakstart || size != block->m_cloakend - block->m_cloakstart)
        return false;
    // Only the offsets are reset. The bytes stay, and a later cloak taken without zero can find
    // them.
    block->m_cloakstart = 0;
    block->m_cloakend = 0;
    return true;
}

} // namespace brm
