// adtarr.hdl: array_t, the checked handle over the array block, with the
// heap sort and the searches of the element sequence; and stride_t.
#include "brumel/core/adtarr.h"

#include "brumel/core/adtarr.int.h"
#include "brumel/platform/osmem.h"

#include <vector>

namespace brm {

using namespace arr;

// The first call builds a table: for every typetable row with an id between 0 and tid_handleshift,
// the chain of bases is walked up to tid_none, and the id is marked if tid_array turns up on the
// way. The walk starts at the id itself, so tid_array belongs to its own family.
bool arr::isarrayfamily(typeid_t t)
{
    static const std::vector<bool> family = [] {
        std::vector<bool> f(tid_handleshift, false);
        for (const typerow_t& row : typetable) {
            // The id indexes the family vector below, so a row outside that range has to be passed
            // over.
            if (row.id <= 0 || row.id >= tid_handleshift)
                continue;
            for (typeid_t b = row.id; b != tid_none; b = typebase(b))
                if (b == tid_array)
                    f[row.id] = true;
        }
        return f;
    }();
    // The range test comes before the index and answers false for an id that has no slot in the
    // table.
    return t > 0 && t < tid_handleshift && family[t];
}

// The value is first taken as it stands. For a type of the array family it is then cloned into a
// block of the descriptor's element size and m_value is pointed at the clone; for other types
// m_copy stays nil, which tells the destructor that there is nothing to undo.
arr::valuecopy_t::valuecopy_t(const rvalue_t& v) : m_value(v)
{
    if (!isarrayfamily(v.gettypeid()))
        return;
    const curator_t& d = curator_t::lookup(v.gettypeid());
    m_copy = os_allocblock(d.geteltsz(), true);
    d.clonelt(m_copy, v.getdata());
    m_value = rvalue_t(m_copy, v.gettypeid());
}

arr::valuecopy_t::~valuecopy_t()
{
    if (!m_copy)
        return;
    // The clone has to be destroyed through its descriptor before its memory is released. m_value
    // still carries the type id needed for the lookup.
    curator_t::lookup(m_value.gettypeid()).dtorelt(m_copy);
    os_freeblock(m_copy);
}

// stride_t

bool stride_t::operator==(const stride_t& o) const
{
    // Two strides are equal when they describe the same walk over the same storage. Equal elements
    // in different blocks do not make them equal, since m_data is compared as an address.
    return m_vertical == o.m_vertical && m_data == o.m_data && m_pitch == o.m_pitch && m_tail == o.m_tail &&
           m_head == o.m_head && m_size == o.m_size && m_scope == o.m_scope;
}

word1_t* stride_t::operator()(xword_t row, xword_t col) const
{
    const xword_t p = m_vertical ? col : row;
    const xword_t line = m_vertical ? row : col;
    // The test for a zero m_tail must stand before the division by it; the short circuit keeps the
    // order.
    if (p >= m_scope || m_tail == 0 || line / m_tail >= m_head)
        BRM_RAISE(err::bounds);
    return m_data + (size_t(p) * m_tail + line % m_tail + size_t(line / m_tail) * m_pitch) * m_size;
}

// Life cycle

array_t::array_t(const array_t& o) : jar_t(o), m_block(arrayimpl_t::reference(o.m_block)) {}

array_t::array_t(const rseries_t& s) : m_block(arrayimpl_t::fromrange(s)) {}

array_t::array_t(const rseries_t& s, xword_t n) : m_block(arrayimpl_t::fromrange(s, n)) {}

array_t::array_t(const rseries_t& s, xword_t a, xword_t b) : m_block(arrayimpl_t::fromrange(s, a, b)) {}

array_t::array_t(xword_t count, const xword_t* bounds, typeid_t tid)
    : m_block(arrayimpl_t::makearray(count, bounds, tid))
{
}

array_t::~array_t() { arrayimpl_t::freearray(m_block); }

array_t& array_t::operator=(const array_t& o)
{
    arrayimpl_t::copyarray(m_block, o.m_block);
    return *this;
}

// One nil array shared by all callers. It serves as the result for a nil operand and as the absent
// align or fill argument of take and drop.
const array_t& array_t::sample()
{
    static const array_t s;
    return s;
}

// Takes over the caller's reference to block. The other overloads build their block as the
// argument of this call, so a failure there leaves the present content in place, and a series over
// this array's own storage is read before that storage is given up.
void array_t::create(arrayimpl_t* block)
{
    arrayimpl_t::freearray(m_block);
    m_block = block;
}

void array_t::create(const rseries_t& s) { create(arrayimpl_t::fromrange(s)); }

void array_t::create(const rseries_t& s, xword_t n) { create(arrayimpl_t::fromrange(s, n)); }

void array_t::create(const rseries_t& s, xword_t a, xword_t b) { create(arrayimpl_t::fromrange(s, a, b)); }

void array_t::create(xword_t count, const xword_t* bounds, typeid_t tid)
{
    create(arrayimpl_t::makearray(count, bounds, tid));
}

void array_t::destroy() { arrayimpl_t::freearray(m_block); }

void array_t::divorce() { arrayimpl_t::divorce(m_block); }

// Works in two stages: the block is divorced first, then each element goes through detachelt of
// its descriptor. The element addresses are taken after the divorce because that call gets m_block
// by reference and may put another block there.
void array_t::detach()
{
    if (!m_block)
        return;
    arrayimpl_t::divorce(m_block);
    const curator_t& d = curator_t::lookup(m_block->tid);
    const xword_t capacity = arrayimpl_t::getcapacity(m_block);
    for (xword_t i = 0; i < capacity; ++i)
        d.detachelt(arrayimpl_t::at(m_block, i));
}

// Checks and measures

void array_t::chkhasdata() const
{
    if (!m_block)
        BRM_RAISE(err::nodata);
}

void array_t::chknodata() const
{
    if (m_block)
        BRM_RAISE(err::illegal);
}

void array_t::chkhastype(typeid_t t) const
{
    if (!hastype(t))
        BRM_RAISE(err::mismatch);
}

// Dimensions count from 1. A nil array has none, so it raises the bounds error here and not the
// nodata error of chkhasdata; methods that call this check need no separate test for nil.
void array_t::chkdimension(xword_t k) const
{
    if (!m_block || k < 1 || k > m_block->amplitude)
        BRM_RAISE(err::bounds);
}

void array_t::chkhastraits(const array_t& o) const
{
    if (!hastraits(o))
        BRM_RAISE(err::traits);
}

bool array_t::hastraits(const array_t& o) const
{
    // Two nil arrays have equal traits, while a nil one and one with data do not.
    if (!m_block || !o.m_block)
        return !m_block && !o.m_block;
    return arrayimpl_t::equaltraits(m_block, o.m_block);
}

xword_t array_t::getrefc() const { return arrayimpl_t::getrefc(m_block); }
// This and the following measures give 0, or tid_none for a type, when the array is nil, so they
// can be asked without a check beforehand.
xword_t array_t::getpitch() const { return m_block ? m_block->pitch : 0; }
xword_t array_t::getamplitude() const { return m_block ? m_block->amplitude : 0; }
typeid_t array_t::gettypeid() const { return m_block ? m_block->tid : tid_none; }
xword_t array_t::getdepth() const { return m_block ? arrayimpl_t::getdepth(m_block) : 0; }
xword_t array_t::getgrade() const { return m_block ? arrayimpl_t::getgrade(m_block) : 0; }
xword_t array_t::getvolume() const { return m_block ? arrayimpl_t::getvolume(m_block) : 0; }
xword_t array_t::getcapacity() const { return m_block ? arrayimpl_t::getcapacity(m_block) : 0; }
typeid_t array_t::getencltypeid() const { return m_block ? arrayimpl_t::getencltypeid(m_block) : tid_none; }

xword_t array_t::getscope(xword_t k) const
{
    // A nil array has scope 0 for every k, even for one that chkdimension would refuse. The two
    // bounds have no such neutral answer, so getlbound and getubound raise instead.
    if (!m_block)
        return 0;
    chkdimension(k);
    return arrayimpl_t::getscope(m_block, k);
}

xword_t array_t::getlbound(xword_t k) const
{
    chkdimension(k);
    return arrayimpl_t::getlbound(m_block, k);
}

xword_t array_t::getubound(xword_t k) const
{
    chkdimension(k);
    return arrayimpl_t::getubound(m_block, k);
}

// Elements

rvalue_t array_t::getelt(const xword_t* indices) const
{
    chkhasdata();
    return geteltval(arrayimpl_t::getaddrof(m_block, indices), m_block->tid);
}

// The order of the steps matters: the value is copied while the target block is still untouched,
// and only then is the writable address fetched. The copy lives until the method returns, so it
// outlasts the store.
void array_t::setelt(const rvalue_t& v, const xword_t* indices)
{
    chkhasdata();
    const valuecopy_t value(v);
    void* elt = arrayimpl_t::getrefaddrof(m_block, indices);
    // The target's own type id is passed along with the value, whose type is not checked
    // beforehand as it is in fill.
    seteltval(elt, value.get(), m_block->tid);
}

const void* array_t::getaddr() const
{
    chkhasdata();
    return m_block->data;
}

const void* array_t::getaddrof(const xword_t* indices) const
{
    chkhasdata();
    return arrayimpl_t::getaddrof(m_block, indices);
}

void* array_t::getrefaddr()
{
    chkhasdata();
    return arrayimpl_t::getrefaddr(m_block);
}

void* array_t::getrefaddrof(const xword_t* indices)
{
    chkhasdata();
    return arrayimpl_t::getrefaddrof(m_block, indices);
}

rseries_t array_t::getasrange() const
{
    chkhasdata();
    return arrayimpl_t::getasrange(m_block);
}

// The check of k also covers a nil array. The result holds a bare address into the storage, so it
// must not be used once the block has been replaced or freed.
stride_t array_t::getstride(xword_t k, bool vertical)
{
    chkdimension(k);
    return arrayimpl_t::getstride(m_block, k, vertical);
}

xword_t array_t::calcoffset(const xword_t* indices) const
{
    chkhasdata();
    return arrayimpl_t::calcoffset(m_block, indices);
}

// New arrays

array_t array_t::transpose() const { return m_block ? array_t(arrayimpl_t::transpose(m_block)) : sample(); }

array_t array_t::commutate(const rseries_t& perm) const
{
    return m_block ? array_t(arrayimpl_t::commutate(m_block, perm)) : sample();
}

// The nil block of sample() arrives in arrayimpl_t::take as a nil align, which means that nothing
// is shifted.
array_t array_t::take(const array_t& shape) const { return take(shape, sample()); }

array_t array_t::take(const array_t& shape, const array_t& align) const
{
    return m_block ? array_t(arrayimpl_t::take(m_block, shape.m_block, align.m_block)) : sample();
}

array_t array_t::fence(xword_t k, bool vertical) const
{
    chkdimension(k);
    return array_t(arrayimpl_t::fence(m_block, k, vertical));
}

array_t array_t::partvert(xword_t k, const rseries_t& mask) const
{
    chkdimension(k);
    return array_t(arrayimpl_t::partvert(m_block, k, mask));
}

array_t array_t::parthorz(xword_t k, const rseries_t& mask) const
{
    chkdimension(k);
    return array_t(arrayimpl_t::parthorz(m_block, k, mask));
}

array_t array_t::getshade() const
{
    chkhasdata();
    return array_t(arrayimpl_t::getshade(m_block));
}

array_t array_t::getshape(xword_t k) const
{
    chkhasdata();
    return array_t(arrayimpl_t::getshape(m_block, k));
}

array_t array_t::getframe(xword_t k) const
{
    chkhasdata();
    return array_t(arrayimpl_t::getframe(m_block, k));
}

array_t array_t::getpacket(xword_t k) const
{
    chkhasdata();
    return array_t(arrayimpl_t::getpacket(m_block, k));
}

// Changes in place

void array_t::setshape(const array_t& shape)
{
    chkhasdata();
    arrayimpl_t::setshape(m_block, shape.m_block);
}

void array_t::setshape(xword_t count, const arrayinfo_t* bounds)
{
    chkhasdata();
    arrayimpl_t::setshape(m_block, count, bounds);
}

void array_t::setbounds(xword_t k, xword_t lbound, xword_t ubound)
{
    chkdimension(k);
    arrayimpl_t::setbounds(m_block, k, lbound, ubound);
}

// The nil block of sample() arrives in arrayimpl_t::drop as a nil fill, and the dropped elements
// are then zeroed.
void array_t::drop(const array_t& shape) { drop(shape, sample()); }

void array_t::drop(const array_t& shape, const array_t& fill)
{
    if (m_block)
        arrayimpl_t::drop(m_block, shape.m_block, fill.m_block);
}

void array_t::encase(xword_t k)
{
    chkhasdata();
    arrayimpl_t::encase(m_block, k);
}

void array_t::enclose(xword_t k)
{
    chkhasdata();
    arrayimpl_t::enclose(m_block, k);
}

void array_t::disclose(const array_t& shape)
{
    chkhasdata();
    arrayimpl_t::disclose(m_block, shape.m_block);
}

void array_t::raze()
{
    chkhasdata();
    arrayimpl_t::raze(m_block);
}

void array_t::ravel()
{
    chkhasdata();
    arrayimpl_t::ravel(m_block);
}

void array_t::waive()
{
    chkhasdata();
    arrayimpl_t::waive(m_block);
}

void array_t::atomize()
{
    chkhasdata();
    arrayimpl_t::atomize(m_block);
}

namespace {

// The joins: a nil target shares the other array; a nil other does nothing.
template <class F>
void join(arrayimpl_t*& target, arrayimpl_t* other, F op)
{
    if (!other)
        return;
    if (!target) {
        target = arrayimpl_t::reference(other);
        return;
    }
    // Both blocks exist from here on, and the operations rely on that: they read the type of each
    // without a test.
    op(target, other);
}

} // namespace

void array_t::annex(const array_t& o) { join(m_block, o.m_block, arrayimpl_t::annex); }
void array_t::patch(const array_t& o) { join(m_block, o.m_block, arrayimpl_t::patch); }
void array_t::latch(const array_t& o) { join(m_block, o.m_block, arrayimpl_t::latch); }
void array_t::append(const array_t& o) { join(m_block, o.m_block, arrayimpl_t::append); }
void array_t::stitch(const array_t& o) { join(m_block, o.m_block, arrayimpl_t::stitch); }
void array_t::overlay(const array_t& o) { join(m_block, o.m_block, arrayimpl_t::overlay); }
void array_t::laminate(const array_t& o) { join(m_block, o.m_block, arrayimpl_t::laminate); }

void array_t::reversevert(xword_t k)
{
    chkdimension(k);
    arrayimpl_t::reversevert(m_block, k);
}

void array_t::reversehorz(xword_t k)
{
    chkdimension(k);
    arrayimpl_t::reversehorz(m_block, k);
}

void array_t::rotatevert(xword_t k, const array_t& counts)
{
    chkdimension(k);
    arrayimpl_t::rotatevert(m_block, k, counts.m_block);
}

void array_t::rotatehorz(xword_t k, const array_t& counts)
{
    chkdimension(k);
    arrayimpl_t::rotatehorz(m_block, k, counts.m_block);
}

void array_t::amplify(const array_t& shape)
{
    chkhasdata();
    arrayimpl_t::amplify(m_block, shape.m_block);
}

void array_t::amplify(xword_t k, const array_t& shape)
{
    chkdimension(k);
    arrayimpl_t::amplify(m_block, k, shape.m_block);
}

// Only the first dimension f is checked here; whether c dimensions starting at f exist is decided
// in arrayimpl_t::abridge.
void array_t::abridge(xword_t f, xword_t c)
{
    chkdimension(f);
    arrayimpl_t::abridge(m_block, f, c);
}

void array_t::insert(xword_t k, xword_t at, xword_t n)
{
    chkdimension(k);
    arrayimpl_t::insert(m_block, k, at, n);
}

// Taking out all positions of the dimension frees the block, so later calls that need data may
// raise.
void array_t::remove(xword_t k, xword_t at, xword_t n)
{
    chkdimension(k);
    arrayimpl_t::remove(m_block, k, at, n);
}

void array_t::shiftleft(xword_t n, const xword_t* indices)
{
    chkhasdata();
    arrayimpl_t::shiftleft(m_block, n, indices);
}

void array_t::shiftright(xword_t n, const xword_t* indices)
{
    chkhasdata();
    arrayimpl_t::shiftright(m_block, n, indices);
}

void array_t::swap(const xword_t* a, const xword_t* b)
{
    chkhasdata();
    arrayimpl_t::swap(m_block, a, b);
}

void array_t::swap(xword_t k, xword_t a, xword_t b, xword_t n)
{
    chkdimension(k);
    arrayimpl_t::swap(m_block, k, a, b, n);
}

void array_t::move(xword_t k, xword_t to, xword_t from, xword_t n)
{
    chkdimension(k);
    arrayimpl_t::move(m_block, k, to, from, n);
}

void array_t::clear(const xword_t* indices)
{
    chkhasdata();
    arrayimpl_t::clear(m_block, indices);
}

void array_t::clear(xword_t k, xword_t first, xword_t count)
{
    chkdimension(k);
    arrayimpl_t::clear(m_block, k, first, count);
}

// The type must match before anything is copied, and the copy is made before the block is handed
// over for change, so the array can be filled with a value that lies in its own storage if that
// value is an array.
void array_t::fill(const xword_t* indices, const rvalue_t& v)
{
    chkhasdata();
    chkhastype(v.gettypeid());
    const valuecopy_t value(v);
    arrayimpl_t::fill(m_block, indices, value.get());
}

void array_t::fill(xword_t k, xword_t first, xword_t count, const rvalue_t& v)
{
    chkdimension(k);
    chkhastype(v.gettypeid());
    const valuecopy_t value(v);
    arrayimpl_t::fill(m_block, k, first, count, value.get());
}

// Sorting and searching

void array_t::siftdown(srtorder_t order, word1_t* base, xword_t pitch, xword_t i, xword_t n)
{
    const typeid_t t = m_block->tid;
    auto elt = [&](xword_t j) { return base + size_t(j) * pitch; };
    // Node i's children are 2i and 2i + 1, so the root 0 has the one child 1.
    while (ucard_t(2) * i <= n) {
        // For the root, c is 0, the node itself. If child 1 is not greater, the node is then
        // compared with itself, which is not less, and the walk ends.
        xword_t c = 2 * i;
        if (c + 1 <= n && testelts(order, elt(c + 1), elt(c), t).gt())
            c = c + 1;
        if (!testelts(order, elt(i), elt(c), t).lt())
            return;
        swapelts(elt(i), elt(c), t);
        i = c;
    }
}

// Sorts the offsets first to last, both included, in place and without keeping equal elements in
// their old order. It returns true when there were at least two elements to sort, whether or not
// any of them moved.
bool array_t::heapsort(srtorder_t order, xword_t first, xword_t last)
{
    if (first >= last)
        return false;
    word1_t* base = static_cast<word1_t*>(arrayimpl_t::getrefaddr(m_block)) + size_t(first) * m_block->pitch;
    const xword_t pitch = m_block->pitch;
    xword_t n = last - first;
    // Builds the heap from the last index back to the root, so both subtrees are ready when a node
    // is sifted. The counter runs one ahead because an unsigned index could not pass below 0.
    for (xword_t i = n + 1; i > 0; --i)
        siftdown(order, base, pitch, i - 1, n);
    // The greatest element goes from the root to the end of the heap, which then shrinks by one.
    // With 3, 1, 2 the heap is 3, 2, 1; the first swap gives 1, 2, 3 and fixes the 3, and the sift
    // turns the rest into 2, 1 for the next round.
    while (n > 0) {
        swapelts(base, base + size_t(n) * pitch, m_block->tid);
        --n;
        siftdown(order, base, pitch, 0, n);
    }
    return true;
}

bool array_t::sort(srtorder_t order)
{
    if (!m_block)
        return false;
    const xword_t capacity = arrayimpl_t::getcapacity(m_block);
    if (capacity < 2)
        return false;
    return heapsort(order, 0, capacity - 1);
}

// Ascending and descending orders use a binary search, which needs the range to be sorted that way
// already. Every other order is searched from first to last. With duplicates the scan gives the
// lowest offset, the binary search whichever it meets first: among five equal elements at 0 to 4
// that is offset 2.
bool array_t::findoffset(const rvalue_t& v, xint_t order, xword_t first, xword_t last, xword_t& found) const
{
    const typeid_t t = m_block->tid;
    if (order != so_ascending && order != so_descending) {
        // The counter is wider than last, so the loop also ends when last is the greatest xword_t.
        for (ucard_t i = first; i <= last; ++i)
            if (testvalue(srtorder_t(order), arrayimpl_t::at(m_block, xword_t(i)), v, t).eq()) {
                found = xword_t(i);
                return true;
            }
        return false;
    }
    xword_t low = first;
    xword_t high = last;
    while (high >= low) {
        // The sum is formed in the wider type because low + high may not fit in 32 bits.
        const xword_t mid = xword_t((ucard_t(low) + high) / 2);
        bias_t r = testvalue(srtorder_t(order), arrayimpl_t::at(m_block, mid), v, t);
        if (order != so_ascending)
            r = ~r;
        if (r.eq()) {
            found = mid;
            return true;
        }
        if (order == so_ascending ? r.lt() : r.gt()) {
            if (mid == 0xFFFFFFFFu)
                return false;
            low = mid + 1;
        } else {
            // Without this test mid - 1 would wrap to 0xFFFFFFFF and the loop would go on far
            // outside the range. It is met when the value would belong before offset 0.
            if (mid == 0)
                return false;
            high = mid - 1;
        }
    }
    return false;
}

// The indices are both input and output: they name the element to start from, and on success they
// are overwritten with the place of the match. When nothing is found they keep their values.
bool array_t::search(const rvalue_t& v, xint_t order, xword_t* indices) const
{
    if (!m_block)
        return false;
    const xword_t capacity = arrayimpl_t::getcapacity(m_block);
    if (capacity == 0)
        return false;
    const xword_t first = arrayimpl_t::calcoffset(m_block, indices);
    xword_t found = 0;
    if (!findoffset(v, order, first, capacity - 1, found))
        return false;
    arrayimpl_t::calcindices(m_block, found, indices);
    return true;
}

bool array_t::search(const rvalue_t& v, xint_t order, xword_t* from, const xword_t* to) const
{
    if (!m_block || arrayimpl_t::getcapacity(m_block) == 0)
        return false;
    const xword_t first = arrayimpl_t::calcoffset(m_block, from);
    const xword_t last = arrayimpl_t::calcoffset(m_block, to);
    xword_t found = 0;
    // A range that ends before it starts counts as not found and raises nothing.
    if (last < first || !findoffset(v, order, first, last, found))
        return false;
    arrayimpl_t::calcindices(m_block, found, from);
    return true;
}

// Comparison

bool array_t::operator==(const array_t& o) const
{
    if (!m_block || !o.m_block)
        return !m_block && !o.m_block;
    return arrayimpl_t::compare(m_block, o.m_block).eq();
}

bias_t array_t::comparewith(const array_t& o) const
{
    // A nil array sorts before every array with data and equals another nil one, in agreement with
    // operator==.
    if (!m_block)
        return bias_t(o.m_block ? cmp_lt : cmp_eq);
    if (!o.m_block)
        return bias_t(cmp_gt);
    return arrayimpl_t::compare(m_block, o.m_block);
}

} // namespace brm
