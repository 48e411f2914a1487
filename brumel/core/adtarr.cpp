// adtarr: the array block: its life cycle, measures, element access, shapes,
// comparison, reshaping, clearing and filling. The structural operations
// are in adtarr.ops.cpp, the array_t handle in adtarr.hdl.cpp.
#include "brumel/core/adtarr.h"

#include "brumel/core/adtarr.int.h"
#include "brumel/platform/osmem.h"

#include <new>
#include <vector>

namespace brm {

using namespace arr;

// Life cycle

xword_t arrayimpl_t::capacityof(xword_t count, const arrayinfo_t* bounds)
{
    // The running product is checked after each factor while it is still 64 bits wide, so it can't
    // wrap unnoticed: scopes 65536 and 65536 raise, because 2^32 no longer fits.
    ucard_t product = 1;
    bool empty = false;
    for (xword_t k = 0; k < count; ++k) {
        const xword_t s = bounds[k].getscope();
        // An empty dimension makes the result 0 but is left out of the product. The other scopes
        // are still checked, which keeps head and tail counts exact in an empty array.
        if (s == 0) {
            empty = true;
            continue;
        }
        product *= s;
        if (product > 0xFFFFFFFFu)
            BRM_RAISE(err::noroom);
    }
    return empty ? 0 : xword_t(product);
}

// The capacity is computed first, so bounds that are too large raise before memory is taken.
// Elements are not constructed here: the caller must construct or clone them before the block may
// go to freearray.
arrayimpl_t* arrayimpl_t::alloc(xword_t count, const arrayinfo_t* bounds, typeid_t tid, xword_t pitch)
{
    const xword_t capacity = capacityof(count, bounds);
    arrayimpl_t* b = new (os_allocblock(sizeof(arrayimpl_t), true)) arrayimpl_t;
    b->bounds = static_cast<arrayinfo_t*>(os_allocblock(ucard_t(count) * sizeof(arrayinfo_t), false));
    for (xword_t k = 0; k < count; ++k)
        b->bounds[k] = bounds[k];
    b->data = os_allocblock(ucard_t(capacity) * pitch, true);
    b->pitch = pitch;
    b->amplitude = count;
    b->tid = tid;
    return b;
}

// Frees memory only and runs no element destructor, so the elements must already be destroyed. The
// two inner pointers are read before the record that holds them is freed.
void arrayimpl_t::release(arrayimpl_t* b)
{
    void* data = b->data;
    void* bounds = b->bounds;
    void* record = b;
    os_freeblock(data);
    os_freeblock(bounds);
    os_freeblock(record);
}

arrayimpl_t* arrayimpl_t::makearray(xword_t count, const xword_t* bounds, typeid_t tid)
{
    std::vector<arrayinfo_t> info(count);
    // The flat list is read in pairs: {1, 3, 0, 4} becomes the dimensions [1, 3] and [0, 4].
    for (xword_t k = 0; k < count; ++k)
        info[k] = {bounds[2 * k], bounds[2 * k + 1]};
    return makearray(count, info.data(), tid);
}

arrayimpl_t* arrayimpl_t::makearray(xword_t count, const arrayinfo_t* bounds, typeid_t tid)
{
    const curator_t& d = curator_t::lookup(tid);
    if (count == 0)
        BRM_RAISE(err::bounds);
    // A dimension is [l, u] with u >= l, or the empty [l, l - 1]; other
    // reversed bounds would stand for nearly 2^32 positions.
    for (xword_t k = 0; k < count; ++k)
        if (bounds[k].ubound < bounds[k].lbound && bounds[k].ubound != bounds[k].lbound - 1)
            BRM_RAISE(err::arraybounds);
    arrayimpl_t* b = alloc(count, bounds, tid, d.geteltsz());
    const xword_t capacity = getcapacity(b);
    // Counts the elements constructed so far. It lives outside the try block so that the handler
    // knows where to start undoing.
    xword_t i = 0;
    try {
        for (; i < capacity; ++i)
            d.ctorelt(at(b, i));
    } catch (...) {
        // If element 3 raises, i is 3 and elements 2, 1 and 0 are destroyed. The block then goes
        // to release, not freearray, which would also destroy cells that were never constructed.
        while (i > 0)
            d.dtorelt(at(b, --i));
        release(b);
        throw;
    }
    return b;
}

namespace {

// Division rounded up, as in 7 / 3 = 3. The sum is formed in 64 bits so that it can't wrap. The
// divisor must not be 0, which the callers check beforehand.
xword_t ceildiv(xword_t a, ucard_t b) { return xword_t((ucard_t(a) + b - 1) / b); }

// Assigns the elements of a series to the first cells of a new block.
arrayimpl_t* fromseries(const rseries_t& s, xword_t count, const arrayinfo_t* bounds)
{
    // The bounds must give at least as many cells as the series has elements. Cells past the end
    // of the series keep their default-constructed value.
    arrayimpl_t* b = arrayimpl_t::makearray(count, bounds, s.gettypeid());
    const xword_t n = s.getextent();
    if (n == 0)
        return b;
    try {
        const word1_t* src = static_cast<const word1_t*>(s.getas(s.gettypeid()));
        const curator_t& d = curator_t::lookup(b->tid);
        for (xword_t i = 0; i < n; ++i)
            d.asgnelt(arrayimpl_t::at(b, i), src + size_t(i) * b->pitch);
    } catch (...) {
        // All elements were constructed by makearray, so the full freearray is right here, unlike
        // in the handler of makearray itself.
        arrayimpl_t::freearray(b);
        throw;
    }
    return b;
}

} // namespace

arrayimpl_t* arrayimpl_t::fromrange(const rseries_t& s)
{
    // An empty series gives [0, 0xFFFFFFFF], whose scope wraps to 0, so the result is an empty
    // array and not an error.
    const arrayinfo_t dims[1] = {{0, s.getextent() - 1}};
    return fromseries(s, 1, dims);
}

arrayimpl_t* arrayimpl_t::fromrange(const rseries_t& s, xword_t n)
{
    if (n == 0)
        return nullptr;
    // The row count is rounded up: 10 elements with n = 4 give 3 rows of 4, and the last two cells
    // stay default-constructed.
    const arrayinfo_t dims[2] = {{0, ceildiv(s.getextent(), n) - 1}, {0, n - 1}};
    return fromseries(s, 2, dims);
}

arrayimpl_t* arrayimpl_t::fromrange(const rseries_t& s, xword_t a, xword_t b)
{
    if (a == 0 || b == 0)
        return nullptr;
    // The divisor a * b is formed in 64 bits. A product beyond 32 bits is then refused by
    // capacityof when the block is made.
    const arrayinfo_t dims[3] = {{0, ceildiv(s.getextent(), ucard_t(a) * b) - 1}, {0, a - 1}, {0, b - 1}};
    return fromseries(s, 3, dims);
}

arrayimpl_t* arrayimpl_t::reference(arrayimpl_t* block)
{
    return jar_t::holdblock(block);
}

void arrayimpl_t::copyarray(arrayimpl_t*& target, arrayimpl_t* source)
{
    // The source is held before the target is dropped. In the other order, assigning a block to
    // its own only handle, or assigning an array nested in the target, could destroy the source
    // first.
    arrayimpl_t* shared = reference(source);
    freearray(target);
    target = shared;
}

void arrayimpl_t::freearray(arrayimpl_t*& block)
{
    // Elements are destroyed and memory is freed only when dropblock hands the block back. On a
    // null result there is nothing more to do.
    arrayimpl_t* const b = jar_t::dropblock(block);
    if (!b)
        return;
    const xword_t capacity = getcapacity(b);
    if (capacity != 0) {
        const curator_t& d = curator_t::lookup(b->tid);
        for (xword_t i = 0; i < capacity; ++i)
            d.dtorelt(at(b, i));
    }
    release(b);
}

// Gives the caller a block of its own before a write. The pointer may change, so addresses taken
// from the old block must be fetched again, while linear offsets stay valid because the copy has
// the same layout.
void arrayimpl_t::divorce(arrayimpl_t*& block)
{
    if (!jar_t::isshared(block))
        return;
    const curator_t& d = curator_t::lookup(block->tid);
    arrayimpl_t* copy = alloc(block->amplitude, block->bounds, block->tid, block->pitch);
    const xword_t capacity = getcapacity(block);
    xword_t i = 0;
    try {
        for (; i < capacity; ++i)
            d.clonelt(at(copy, i), at(block, i));
    } catch (...) {
        // Only the cells cloned so far are destroyed. The caller's pointer has not been touched
        // yet, so it still refers to the shared block.
        while (i > 0)
            d.dtorelt(at(copy, --i));
        release(copy);
        throw;
    }
    // The hold on the old block is given up only once the copy is complete.
    freearray(block);
    block = copy;
}

// Changes the description and not the storage: the caller must see to it that the new scopes
// multiply to the number of elements stored. The new records are filled before the old ones are
// freed, so bounds may point into b's own list.
void arrayimpl_t::setdims(arrayimpl_t* b, xword_t count, const arrayinfo_t* bounds)
{
    void* fresh = os_allocblock(ucard_t(count) * sizeof(arrayinfo_t), false);
    arrayinfo_t* dims = static_cast<arrayinfo_t*>(fresh);
    for (xword_t k = 0; k < count; ++k)
        dims[k] = bounds[k];
    void* old = b->bounds;
    os_freeblock(old);
    b->bounds = dims;
    b->amplitude = count;
}

void arrayimpl_t::rebuild(arrayimpl_t* b, xword_t newcap, const run_t* runs, size_t nruns, const arrayimpl_t* other)
{
    const curator_t& d = curator_t::lookup(b->tid);
    // The old size comes from the current bounds, so callers must run rebuild before setdims. With
    // the new bounds already in place, the wrong number of old elements would be destroyed.
    const xword_t oldcap = getcapacity(b);
    word1_t* fresh = static_cast<word1_t*>(os_allocblock(ucard_t(newcap) * b->pitch, true));
    auto cell = [&](xword_t i) { return fresh + size_t(i) * b->pitch; };

    // Everything that may raise comes first, into the new storage only.
    size_t r = 0;
    // Together r and j tell the handler how far construction got: runs before r are finished, and
    // run r has j elements.
    xword_t j = 0;
    try {
        for (; r < nruns; ++r) {
            const run_t& run = runs[r];
            if (run.kind == run_t::moved)
                continue;
            for (j = 0; j < run.count; ++j) {
                if (run.kind == run_t::fresh)
                    d.ctorelt(cell(run.dst + j));
                else
                    d.clonelt(cell(run.dst + j), at(other, run.src + j));
            }
        }
    } catch (...) {
        // If run 0 made 5 elements and run 1 raised at its third, j is 2, so 5 and then 2 elements
        // are destroyed. Moved runs are skipped because nothing has been placed in their cells
        // yet.
        for (size_t q = 0; q <= r && q < nruns; ++q) {
            if (runs[q].kind == run_t::moved)
                continue;
            const xword_t made = q == r ? j : runs[q].count;
            for (xword_t m = 0; m < made; ++m)
                d.dtorelt(cell(runs[q].dst + m));
        }
        void* raw = fresh;
        os_freeblock(raw);
        throw;
    }

    // Marks the old elements that live on in the new storage. A moved element must not be
    // destroyed here, and no two runs may move the same one, or two cells would own the same
    // contents.
    std::vector<bool> kept(oldcap, false);
    for (size_t q = 0; q < nruns; ++q)
        if (runs[q].kind == run_t::moved)
            for (xword_t m = 0; m < runs[q].count; ++m)
                kept[runs[q].src + m] = true;
    for (xword_t i = 0; i < oldcap; ++i)
        if (!kept[i])
            d.dtorelt(at(b, i));
    // Moved elements change place as raw bytes, without a constructor or destructor call. Their
    // old cells are then freed as plain memory.
    for (size_t q = 0; q < nruns; ++q)
        if (runs[q].kind == run_t::moved)
            os_copyblock(cell(runs[q].dst), at(b, runs[q].src), ucard_t(runs[q].count) * b->pitch);

    void* old = b->data;
    os_freeblock(old);
    b->data = fresh;
}

// Measures

xword_t arrayimpl_t::getcapacity(const arrayimpl_t* b)
{
    xword_t n = 1;
    for (xword_t k = 0; k < b->amplitude; ++k)
        n *= b->bounds[k].getscope();
    return n;
}

// The product is 1 when nothing lies before k. For scopes 2 x 3 x 4, headcount(3) is 6 and
// headcount(1) is 1.
xword_t arrayimpl_t::headcount(const arrayimpl_t* b, xword_t k)
{
    xword_t n = 1;
    for (xword_t q = 1; q < k; ++q)
        n *= getscope(b, q);
    return n;
}

// The distance in elements between neighbouring positions along k. For scopes 2 x 3 x 4,
// tailcount(1) is 12 and tailcount(3) is 1.
xword_t arrayimpl_t::tailcount(const arrayimpl_t* b, xword_t k)
{
    xword_t n = 1;
    for (xword_t q = k + 1; q <= b->amplitude; ++q)
        n *= getscope(b, q);
    return n;
}

// The cast is unchecked, so elt must point to an element of a block whose type is tid_array.
arrayimpl_t*& arrayimpl_t::blockof(void* elt) { return static_cast<array_t*>(elt)->m_block; }

arrayimpl_t* arrayimpl_t::blockof(const void* elt) { return static_cast<const array_t*>(elt)->m_block; }

// Recurses through nested arrays. A block of non-array elements has depth 0, an array of such
// blocks depth 1, and a nil element adds nothing, so an array of nils also has depth 1.
xword_t arrayimpl_t::getdepth(const arrayimpl_t* b)
{
    if (b->tid != tid_array)
        return 0;
    xword_t deepest = 0;
    const xword_t capacity = getcapacity(b);
    for (xword_t i = 0; i < capacity; ++i) {
        const arrayimpl_t* e = blockof(static_cast<const void*>(at(b, i)));
        if (e) {
            const xword_t depth = getdepth(e);
            if (depth > deepest)
                deepest = depth;
        }
    }
    return deepest + 1;
}

// Looks one level down only. Nil elements are skipped, two different types give tid_union, and
// tid_none means that the elements are not arrays or are all nil.
typeid_t arrayimpl_t::getencltypeid(const arrayimpl_t* b)
{
    if (b->tid != tid_array)
        return tid_none;
    typeid_t found = tid_none;
    const xword_t capacity = getcapacity(b);
    for (xword_t i = 0; i < capacity; ++i) {
        const arrayimpl_t* e = blockof(static_cast<const void*>(at(b, i)));
        if (!e)
            continue;
        if (found == tid_none)
            found = e->tid;
        else if (found != e->tid)
            return tid_union;
    }
    return found;
}

// Access

xword_t arrayimpl_t::calcoffset(const arrayimpl_t* b, const xword_t* indices)
{
    // Works from the last dimension, which varies fastest, to the first. With bounds [1, 2] x [0,
    // 3], the indices (2, 1) give 1 * 1 + 1 * 4 = 5.
    xword_t offset = 0;
    xword_t multiplier = 1;
    for (xword_t k = b->amplitude; k > 0; --k) {
        const arrayinfo_t& dim = b->bounds[k - 1];
        // The subtraction is unsigned: an index below the lower bound wraps to a huge value, so
        // the single test below catches both ends. An empty dimension refuses all indices.
        const xword_t p = indices[k - 1] - dim.lbound;
        if (p >= dim.getscope())
            BRM_RAISE(err::arraybounds);
        offset += p * multiplier;
        multiplier *= dim.getscope();
    }
    return offset;
}

void arrayimpl_t::calcindices(const arrayimpl_t* b, xword_t offset, xword_t* indices)
{
    // This test also keeps the divisions below from dividing by 0, since an empty array has
    // capacity 0 and refuses all offsets.
    if (offset >= getcapacity(b))
        BRM_RAISE(err::arraybounds);
    // The reverse of calcoffset. With bounds [1, 2] x [0, 3], offset 5 gives 5 % 4 = 1 for the
    // last index, then 5 / 4 = 1 and so 2 for the first.
    for (xword_t k = b->amplitude; k > 0; --k) {
        const arrayinfo_t& dim = b->bounds[k - 1];
        indices[k - 1] = dim.lbound + offset % dim.getscope();
        offset /= dim.getscope();
    }
}

const void* arrayimpl_t::getaddrof(const arrayimpl_t* b, const xword_t* indices) { return at(b, calcoffset(b, indices)); }

// The address is for writing, hence the divorce first. A handle copied from this one afterwards
// shares the storage, so later writes through the address would show in both.
void* arrayimpl_t::getrefaddr(arrayimpl_t*& b)
{
    divorce(b);
    return b->data;
}

void* arrayimpl_t::getrefaddrof(arrayimpl_t*& b, const xword_t* indices)
{
    // The indices are checked before divorce, so a bad index costs no copy. The offset holds for
    // the copy too.
    const xword_t offset = calcoffset(b, indices);
    divorce(b);
    return at(b, offset);
}

rseries_t arrayimpl_t::getasrange(const arrayimpl_t* b)
{
    return arr::arrayseries_t(b->tid, b->data, getcapacity(b));
}

stride_t arrayimpl_t::getstride(arrayimpl_t*& b, xword_t k, bool vertical)
{
    // The view hands out writable addresses, so the block is made private first. For scopes 2 x 3
    // x 4 and k = 2, neighbouring positions lie 4 elements apart and neighbouring heads 12.
    divorce(b);
    const xword_t tail = tailcount(b, k);
    const xword_t scope = getscope(b, k);
    return stride_t(vertical, static_cast<word1_t*>(b->data), tail * scope, tail, headcount(b, k), b->pitch, scope);
}

// Shapes

bool arrayimpl_t::isshape(const arrayimpl_t* b)
{
    return b && b->tid == tid_xword && b->amplitude == 2 && getscope(b, 2) == 2;
}

void arrayimpl_t::chkisshape(const arrayimpl_t* b)
{
    if (!isshape(b))
        BRM_RAISE(err::shape);
}

std::vector<arrayinfo_t> arr::shaperows(const arrayimpl_t* shape)
{
    const xword_t n = arrayimpl_t::getscope(shape, 1);
    // The words are read by storage position, so the lower bounds of the shape array itself have
    // no effect.
    const xword_t* words = static_cast<const xword_t*>(shape->data);
    std::vector<arrayinfo_t> rows(n);
    for (xword_t r = 0; r < n; ++r)
        rows[r] = {words[2 * r], words[2 * r + 1]};
    return rows;
}

arrayimpl_t* arr::makeshape(xword_t n, const arrayinfo_t* rows)
{
    // With n = 0 the first dimension becomes [0, 0xFFFFFFFF], which is empty, so the result is a
    // shape without rows.
    const arrayinfo_t dims[2] = {{0, n - 1}, {0, 1}};
    arrayimpl_t* shape = arrayimpl_t::makearray(2, dims, tid_xword);
    xword_t* words = static_cast<xword_t*>(shape->data);
    for (xword_t r = 0; r < n; ++r) {
        words[2 * r] = rows[r].lbound;
        words[2 * r + 1] = rows[r].ubound;
    }
    return shape;
}

// Stricter than makearray, which accepts empty dimensions: here they raise, as does an empty list.
void arr::chkrows(xword_t n, const arrayinfo_t* rows)
{
    if (n == 0)
        BRM_RAISE(err::bounds);
    for (xword_t r = 0; r < n; ++r) {
        if (rows[r].ubound < rows[r].lbound)
            BRM_RAISE(err::arraybounds);
        // [0, 0xFFFFFFFF] would be 2^32 positions.
        if (rows[r].getscope() == 0)
            BRM_RAISE(err::noroom);
    }
    // Called only for its check of the total size; the result is not needed.
    arrayimpl_t::capacityof(n, rows);
}

xword_t arr::upperof(xword_t lbound, ucard_t scope)
{
    // The sum is 64 bits wide, so lower bound 0xFFFFFFFE with scope 3 gives 0x100000000 and
    // raises. Scope 0 is exempt: it yields lbound - 1, the empty dimension, even where that wraps
    // at lower bound 0.
    const ucard_t top = ucard_t(lbound) + scope - 1;
    if (scope != 0 && top > 0xFFFFFFFFu)
        BRM_RAISE(err::arraybounds);
    return xword_t(top);
}

arrayimpl_t* arrayimpl_t::getshape(const arrayimpl_t* b, xword_t k)
{
    // With no dimension left after the first k, the answer is the single row [0, 0], the shape of
    // one element. The test also keeps amplitude - k from wrapping.
    if (k >= b->amplitude) {
        const arrayinfo_t row = {0, 0};
        return makeshape(1, &row);
    }
    return makeshape(b->amplitude - k, b->bounds + k);
}

arrayimpl_t* arrayimpl_t::getframe(const arrayimpl_t* b, xword_t k)
{
    if (k == 0) {
        const arrayinfo_t row = {0, 0};
        return makeshape(1, &row);
    }
    return makeshape(k < b->amplitude ? k : b->amplitude, b->bounds);
}

arrayimpl_t* arrayimpl_t::getshade(const arrayimpl_t* b)
{
    if (b->tid != tid_array)
        return nullptr;
    const xword_t capacity = getcapacity(b);
    xword_t rows = 0;
    for (xword_t i = 0; i < capacity; ++i) {
        const arrayimpl_t* e = blockof(static_cast<const void*>(at(b, i)));
        if (e && e->amplitude > rows)
            rows = e->amplitude;
    }
    // The shade starts at [0, 0] and changes only for a larger scope, so on a tie the earlier
    // bounds stay. Elements [1, 3] and [0, 1] x [0, 4] give the rows [1, 3] and [0, 4].
    std::vector<arrayinfo_t> shade(rows, arrayinfo_t{0, 0});
    for (xword_t i = 0; i < capacity; ++i) {
        const arrayimpl_t* e = blockof(static_cast<const void*>(at(b, i)));
        if (!e)
            continue;
        for (xword_t k = 0; k < e->amplitude; ++k)
            if (e->bounds[k].getscope() > shade[k].getscope())
                shade[k] = e->bounds[k];
    }
    return makeshape(rows, shade.data());
}

// Here k is a position counted from 0, not an absolute index. A one-dimensional array gives one
// element under its original index; otherwise the first dimension is dropped.
arrayimpl_t* arrayimpl_t::getpacket(const arrayimpl_t* b, xword_t k)
{
    const arrayinfo_t& first = b->bounds[0];
    if (ucard_t(first.lbound) + k > 0xFFFFFFFFu || k >= first.getscope())
        BRM_RAISE(err::arraybounds);
    if (b->amplitude == 1) {
        const arrayinfo_t dim = {first.lbound + k, first.lbound + k};
        arrayimpl_t* packet = makearray(1, &dim, b->tid);
        try {
            curator_t::lookup(b->tid).asgnelt(packet->data, at(b, k));
        } catch (...) {
            freearray(packet);
            throw;
        }
        return packet;
    }
    arrayimpl_t* packet = makearray(b->amplitude - 1, b->bounds + 1, b->tid);
    try {
        const curator_t& d = curator_t::lookup(b->tid);
        const xword_t grade = getgrade(b);
        // Row k is a contiguous stretch of storage: with scopes 4 x 3 and k = 2, offsets 6 to 8
        // are copied.
        for (xword_t i = 0; i < grade; ++i)
            d.asgnelt(at(packet, i), at(b, k * grade + i));
    } catch (...) {
        freearray(packet);
        throw;
    }
    return packet;
}

// Comparison

bool arrayimpl_t::equaltraits(const arrayimpl_t* a, const arrayimpl_t* b)
{
    if (!sametype(a->tid, b->tid) || a->amplitude != b->amplitude)
        return false;
    // The loop starts at the second dimension, so arrays that differ only in the bounds of their
    // first dimension have equal traits.
    for (xword_t k = 1; k < a->amplitude; ++k)
        if (a->bounds[k].lbound != b->bounds[k].lbound || a->bounds[k].ubound != b->bounds[k].ubound)
            return false;
    return true;
}

bias_t arrayimpl_t::compare(const arrayimpl_t* a, const arrayimpl_t* b)
{
    if (!equaltraits(a, b))
        return bias_t(cmp_nd);
    const xword_t capacity = getcapacity(a);
    // Equal traits leave the first dimension open, so the number of elements is compared as well.
    // Its lower bound may still differ between equal arrays.
    if (capacity != getcapacity(b))
        return bias_t(cmp_nd);
    if (capacity == 0)
        return bias_t(cmp_eq);
    const curator_t& d = curator_t::lookup(a->tid);
    // The first pair that is not equal decides, and an undetermined pair makes the whole result
    // undetermined.
    for (xword_t i = 0; i < capacity; ++i) {
        const bias_t r = d.testelts(so_ascending, at(a, i), at(b, i));
        if (!r.eq())
            return r;
    }
    return bias_t(cmp_eq);
}

// Reshaping

void arr::resize(arrayimpl_t* b, xword_t newcap)
{
    const xword_t oldcap = arrayimpl_t::getcapacity(b);
    const xword_t kept = oldcap < newcap ? oldcap : newcap;
    std::vector<arrayimpl_t::run_t> runs;
    if (kept)
        runs.push_back({arrayimpl_t::run_t::moved, 0, 0, kept});
    if (newcap > kept)
        runs.push_back({arrayimpl_t::run_t::fresh, 0, kept, newcap - kept});
    arrayimpl_t::rebuild(b, newcap, runs.data(), runs.size(), nullptr);
}

void arrayimpl_t::setshape(arrayimpl_t*& b, const arrayimpl_t* shape)
{
    chkisshape(shape);
    const std::vector<arrayinfo_t> rows = shaperows(shape);
    setshape(b, xword_t(rows.size()), rows.data());
}

void arrayimpl_t::setshape(arrayimpl_t*& b, xword_t count, const arrayinfo_t* bounds)
{
    chkrows(count, bounds);
    // A separate copy, because bounds may point into the very block that is about to be changed.
    const std::vector<arrayinfo_t> rows(bounds, bounds + count);
    divorce(b);
    resize(b, capacityof(count, rows.data()));
    setdims(b, count, rows.data());
}

void arrayimpl_t::setbounds(arrayimpl_t*& b, xword_t k, xword_t lbound, xword_t ubound)
{
    const arrayinfo_t dim = {lbound, ubound};
    chkrows(1, &dim);
    std::vector<arrayinfo_t> dims(b->bounds, b->bounds + b->amplitude);
    const xword_t oldscope = dims[k - 1].getscope();
    const xword_t newscope = dim.getscope();
    dims[k - 1] = dim;
    // The new total is checked before divorce, so a size that doesn't fit leaves the array
    // untouched.
    const xword_t newcap = capacityof(b->amplitude, dims.data());
    divorce(b);
    // Unlike setshape, this keeps elements at their position along k. When the scope is unchanged,
    // only the index numbers shift and the storage stays in place.
    if (newscope != oldscope) {
        const xword_t heads = headcount(b, k);
        const xword_t tail = tailcount(b, k);
        const xword_t kept = (oldscope < newscope ? oldscope : newscope) * tail;
        std::vector<run_t> runs;
        // Growing 2 x 3 to 2 x 5 along k = 2: for head 1, the 3 elements at offset 3 move to
        // offset 5, and 2 fresh ones follow at offset 8.
        for (xword_t h = 0; h < heads; ++h) {
            const xword_t src = h * oldscope * tail;
            const xword_t dst = h * newscope * tail;
            if (kept)
                runs.push_back({run_t::moved, src, dst, kept});
            if (newscope > oldscope)
                runs.push_back({run_t::fresh, 0, dst + kept, (newscope - oldscope) * tail});
        }
        rebuild(b, newcap, runs.data(), runs.size(), nullptr);
    }
    setdims(b, b->amplitude, dims.data());
}

void arrayimpl_t::ravel(arrayimpl_t*& b)
{
    if (b->amplitude < 2)
        return;
    // Row-major storage already is the flat sequence, so only the bounds change: [1, 2] x [0, 3]
    // becomes [1, 8]. upperof may raise, so it runs before divorce.
    const arrayinfo_t dim = {b->bounds[0].lbound, upperof(b->bounds[0].lbound, getcapacity(b))};
    divorce(b);
    setdims(b, 1, &dim);
}

void arrayimpl_t::waive(arrayimpl_t*& b)
{
    if (b->amplitude == 2)
        return;
    // One dimension gains a second, [0, 0]. With more than two, the second and later ones fold
    // into one that keeps the second's lower bound: [0, 1] x [1, 3] x [0, 3] becomes [0, 1] x [1,
    // 12].
    arrayinfo_t dims[2] = {b->bounds[0], {0, 0}};
    if (b->amplitude > 2) {
        const xword_t lbound = b->bounds[1].lbound;
        dims[1] = {lbound, upperof(lbound, getgrade(b))};
    }
    divorce(b);
    setdims(b, 2, dims);
}

void arrayimpl_t::atomize(arrayimpl_t*& b)
{
    if (getscope(b, 1) < 2)
        return;
    std::vector<arrayinfo_t> dims(b->amplitude + 1);
    // The whole array becomes a single row under a new first dimension: [1, 3] x [0, 4] turns into
    // [0, 0] x [1, 3] x [0, 4]. Calling it again changes nothing, since the first scope is then 1.
    dims[0] = {0, 0};
    for (xword_t k = 0; k < b->amplitude; ++k)
        dims[k + 1] = b->bounds[k];
    divorce(b);
    setdims(b, xword_t(dims.size()), dims.data());
}

// Clearing and filling

void arr::chkposrange(const arrayimpl_t* b, xword_t k, xword_t first, xword_t count)
{
    const xword_t scope = arrayimpl_t::getscope(b, k);
    // An index below the lower bound wraps to a large p and is refused. The length is compared
    // with scope - p because p + count could wrap: with bounds [1, 5], first 4 and count 3, p is 3
    // and 3 > 2 raises.
    const xword_t p = first - arrayimpl_t::getlbound(b, k);
    if (count == 0 || p >= scope || count > scope - p)
        BRM_RAISE(err::arraybounds);
}

// Visits the chosen positions of k in storage order. The range must have passed chkposrange, and b
// must be private if f writes. With scopes 2 x 3 x 4, k = 2 and position 1, head 1 covers offsets
// (3 + 1) * 4 = 16 to 19.
template <class F>
void eachinrange(arrayimpl_t* b, xword_t k, xword_t first, xword_t count, F f)
{
    const xword_t heads = arrayimpl_t::headcount(b, k);
    const xword_t scope = arrayimpl_t::getscope(b, k);
    const xword_t tail = arrayimpl_t::tailcount(b, k);
    const xword_t p = first - arrayimpl_t::getlbound(b, k);
    for (xword_t h = 0; h < heads; ++h)
        for (xword_t q = p; q < p + count; ++q)
            for (xword_t t = 0; t < tail; ++t)
                f(arrayimpl_t::at(b, (h * scope + q) * tail + t));
}

void arrayimpl_t::clear(arrayimpl_t*& b, const xword_t* indices)
{
    const xword_t offset = calcoffset(b, indices);
    divorce(b);
    curator_t::lookup(b->tid).zeroelt(at(b, offset));
}

void arrayimpl_t::clear(arrayimpl_t*& b, xword_t k, xword_t first, xword_t count)
{
    // The range is checked before divorce, so a refused call neither copies nor changes the block.
    chkposrange(b, k, first, count);
    divorce(b);
    const curator_t& d = curator_t::lookup(b->tid);
    eachinrange(b, k, first, count, [&](void* elt) { d.zeroelt(elt); });
}

void arrayimpl_t::fill(arrayimpl_t*& b, const xword_t* indices, const rvalue_t& v)
{
    // Type and indices are both checked before divorce, so a value of the wrong type raises while
    // the block is still shared and unchanged.
    v.chkhastype(b->tid);
    const xword_t offset = calcoffset(b, indices);
    divorce(b);
    curator_t::lookup(b->tid).seteltval(at(b, offset), v);
}

void arrayimpl_t::fill(arrayimpl_t*& b, xword_t k, xword_t first, xword_t count, const rvalue_t& v)
{
    v.chkhastype(b->tid);
    chkposrange(b, k, first, count);
    divorce(b);
    const curator_t& d = curator_t::lookup(b->tid);
    eachinrange(b, k, first, count, [&](void* elt) { d.seteltval(elt, v); });
}

} // namespace brm
