// adtarr.ops: the structural operations of the array block, in the manner
// of an array language: taking and dropping sub-blocks, permuting
// dimensions, nesting and un-nesting, flattening, splitting into nested
// pieces, joining two arrays, reversing, rotating, and inserting, removing,
// swapping and moving positions and dimensions. Operations that make a new
// array leave their operand alone; the others divorce it first. Every
// argument check comes before any change.
#include "brumel/core/adtarr.h"

#include "brumel/core/adtarr.int.h"
#include "brumel/core/adtuni.h"
#include "brumel/platform/osmem.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace brm {

using namespace arr;
using run_t = arrayimpl_t::run_t;

namespace {

const curator_t& curatorof(const arrayimpl_t* b) { return curator_t::lookup(b->tid); }

// A copy, so that callers can edit the bounds freely and still use them after the block has been
// divorced or rebuilt.
std::vector<arrayinfo_t> dimsof(const arrayimpl_t* b) { return {b->bounds, b->bounds + b->amplitude}; }

// b's dimensions with at least two: a vector gets a second dimension [0, 0],
// so that it reads as a column matrix.
std::vector<arrayinfo_t> planedimsof(const arrayimpl_t* b)
{
    std::vector<arrayinfo_t> dims(std::max<size_t>(b->amplitude, 2), arrayinfo_t{0, 0});
    std::copy(b->bounds, b->bounds + b->amplitude, dims.begin());
    return dims;
}

// The 0-based positions of a row-major walk over dims, one step forward.
void step(std::vector<xword_t>& pos, const std::vector<arrayinfo_t>& dims)
{
    // The last dimension runs fastest and a full one carries into the one before it: over 2 x 3
    // positions, 0,2 is followed by 1,0. After the final position all of them return to 0.
    for (size_t k = dims.size(); k > 0; --k) {
        if (++pos[k - 1] < dims[k - 1].getscope())
            return;
        pos[k - 1] = 0;
    }
}

// The offset of each dimension's unit step in row-major order.
std::vector<xword_t> multipliers(const std::vector<arrayinfo_t>& dims)
{
    std::vector<xword_t> mult(dims.size());
    xword_t m = 1;
    // Goes from the last dimension to the first, so each entry is the product of the scopes behind
    // it: scopes 2, 3, 4 give 12, 4, 1.
    for (size_t k = dims.size(); k > 0; --k) {
        mult[k - 1] = m;
        m *= dims[k - 1].getscope();
    }
    return mult;
}

// Frees a new block when an element copy into it raises.
class newblock_t {
public:
    // Takes over the reference to b; give() is the way to get it out again, and a block not given
    // away is freed by the destructor.
    explicit newblock_t(arrayimpl_t* b) : m_block(b) {}
    ~newblock_t() { arrayimpl_t::freearray(m_block); }
    newblock_t(const newblock_t&) = delete;
    newblock_t& operator=(const newblock_t&) = delete;
    arrayimpl_t* get() const { return m_block; }
    arrayimpl_t* give()
    {
        arrayimpl_t* b = m_block;
        // The destructor still runs after this, so the member must be nil or the block just handed
        // over would be freed.
        m_block = nullptr;
        return b;
    }

private:
    arrayimpl_t* m_block;
};

// A new array of dims and b's type whose element i is a copy of b's
// element at offset src(i).
template <class F>
arrayimpl_t* gather(const arrayimpl_t* b, xword_t count, const arrayinfo_t* dims, F src)
{
    // The block comes with elements already constructed, which is why the loop assigns to them and
    // does not clone into raw memory.
    newblock_t out(arrayimpl_t::makearray(count, dims, b->tid));
    const curator_t& d = curatorof(b);
    const xword_t n = arrayimpl_t::getcapacity(out.get());
    for (xword_t i = 0; i < n; ++i)
        d.asgnelt(arrayimpl_t::at(out.get(), i), arrayimpl_t::at(b, src(i)));
    return out.give();
}

// Stores a new block in the nil array element of a nested array.
void setelement(arrayimpl_t* nest, xword_t i, arrayimpl_t* block)
{
    // The nest takes ownership of block. The slot is the block pointer kept inside the nested
    // array_t element, so storing there neither copies nor counts a further reference.
    arrayimpl_t*& slot = arrayimpl_t::blockof(static_cast<void*>(arrayimpl_t::at(nest, i)));
    arrayimpl_t::freearray(slot);
    slot = block;
}

// Copies one element into a cell of a union array: union assignment from a
// union, else the value wrapped in a union of its own type.
void putunion(void* cell, const void* src, typeid_t srctid)
{
    // A source that is already a union is assigned as one, so that a union does not end up wrapped
    // in another union.
    if (srctid == tid_union)
        curator_t::lookup(tid_union).asgnelt(cell, src);
    else
        static_cast<union_t*>(cell)->setvalue(rvalue_t(src, srctid));
}

// A join divides by a count of the target's elements, rows or lines: an
// empty dimension that makes it 0 is refused.
void chknonzero(xword_t divisor)
{
    if (divisor == 0)
        BRM_RAISE(err::arraybounds);
}

void chksametype(const arrayimpl_t* b, const arrayimpl_t* o)
{
    if (!sametype(b->tid, o->tid))
        BRM_RAISE(err::mismatch);
}

// Replaces the layout of b by runs and its bounds by dims.
void relayout(arrayimpl_t*& b, const std::vector<arrayinfo_t>& dims, const std::vector<run_t>& runs,
              const arrayimpl_t* other)
{
    // The new capacity is worked out before the divorce, so dimensions that are too large raise
    // while b is unchanged. The runs refer to offsets of the old layout, hence the bounds are
    // replaced last.
    const xword_t newcap = arrayimpl_t::capacityof(xword_t(dims.size()), dims.data());
    arrayimpl_t::divorce(b);
    arrayimpl_t::rebuild(b, newcap, runs.data(), runs.size(), other);
    arrayimpl_t::setdims(b, xword_t(dims.size()), dims.data());
}

void addrun(std::vector<run_t>& runs, run_t::kind_t kind, xword_t src, xword_t dst, xword_t count)
{
    // Leaving out empty runs lets callers describe the parts before, inside and after a change
    // without testing for the edges.
    if (count)
        runs.push_back({kind, src, dst, count});
}

// Keeps b's capacity elements, copies the first n of other's after them and
// pads with fresh elements up to span, under the bounds dims.
void joinflat(arrayimpl_t*& b, const std::vector<arrayinfo_t>& dims, xword_t capacity, const arrayimpl_t* other,
              xword_t n, xword_t span)
{
    // The span must be at least n, or span - n wraps. Annexing 4 elements to a 2 x 3 array has
    // capacity 6 and span 6: 0 to 5 are kept, 6 to 9 copied, 10 and 11 fresh.
    std::vector<run_t> runs;
    addrun(runs, run_t::moved, 0, 0, capacity);
    addrun(runs, run_t::copied, 0, capacity, n);
    addrun(runs, run_t::fresh, 0, capacity + n, span - n);
    holdref_t held(other);
    relayout(b, dims, runs, held.get());
}

// A series of type 9 (exactly) holding n entries, else 0x8000000B.
const xword_t* wordsof(const rseries_t& s, xword_t n)
{
    if (s.gettypeid() != tid_xword || s.getextent() != n)
        BRM_RAISE(err::shape);
    // An empty series may have a nil address, so it returns before the test for data.
    if (n == 0)
        return nullptr;
    if (!s.getdata())
        BRM_RAISE(err::shape);
    return static_cast<const xword_t*>(s.getdata());
}

// The partitions of a mask: maximal non-decreasing runs of non-zero
// entries, as lists of entry indices.
std::vector<std::vector<xword_t>> partitions(const xword_t* mask, xword_t n)
{
    // The mask 1 1 2 0 3 1 gives the entries 0, 1, 2, then 4, then 5: the zero closes the first
    // run and belongs to none, and the drop from 3 to 1 starts a new one. A mask without a
    // non-zero entry is refused.
    std::vector<std::vector<xword_t>> parts;
    bool open = false;
    for (xword_t q = 0; q < n; ++q) {
        if (mask[q] == 0) {
            open = false;
            continue;
        }
        // At q = 0 no run is open, so the entry before it is not read.
        if (!open || mask[q] < mask[q - 1])
            parts.emplace_back();
        open = true;
        parts.back().push_back(q);
    }
    if (parts.empty())
        BRM_RAISE(err::shape);
    return parts;
}

// A nested matrix [0, rows - 1] x [0, parts - 1] whose element (r, j) is the
// vector of b's elements at offsets cell(r, q) for q in partition j.
template <class F>
arrayimpl_t* partition(const arrayimpl_t* b, xword_t rows, const std::vector<std::vector<xword_t>>& parts, F cell)
{
    // The number of parts is at least one, since partitions raises otherwise, and the upper bound
    // of the second dimension cannot wrap.
    const arrayinfo_t dims[2] = {{0, rows - 1}, {0, xword_t(parts.size()) - 1}};
    newblock_t out(arrayimpl_t::makearray(2, dims, tid_array));
    for (xword_t r = 0; r < rows; ++r)
        for (xword_t j = 0; j < parts.size(); ++j) {
            const std::vector<xword_t>& part = parts[j];
            const arrayinfo_t dim = {0, xword_t(part.size()) - 1};
            setelement(out.get(), r * xword_t(parts.size()) + j,
                       gather(b, 1, &dim, [&](xword_t i) { return cell(r, part[i]); }));
        }
    return out.give();
}

// The entry perm[j] is the 0-based source dimension that becomes dimension j of the result, with
// its bounds. The source is walked in storage order and each element's place in the result is
// computed from its position.
arrayimpl_t* commutatewith(arrayimpl_t* b, const std::vector<xword_t>& perm)
{
    const xword_t n = b->amplitude;
    std::vector<arrayinfo_t> dims(n);
    for (xword_t j = 0; j < n; ++j)
        dims[j] = b->bounds[perm[j]];
    const std::vector<xword_t> mult = multipliers(dims);
    // Turns the result's multipliers round to the source's numbering. For a 2 x 3 source with perm
    // 1, 0 the result is 3 x 2 with multipliers 2, 1, so srcmult is 1, 2 and the source element
    // 0,2 goes to offset 4.
    std::vector<xword_t> srcmult(n);
    for (xword_t j = 0; j < n; ++j)
        srcmult[perm[j]] = mult[j];
    const std::vector<arrayinfo_t> srcdims = dimsof(b);
    newblock_t out(arrayimpl_t::makearray(n, dims.data(), b->tid));
    const curator_t& d = curatorof(b);
    const xword_t capacity = arrayimpl_t::getcapacity(b);
    std::vector<xword_t> pos(n, 0);
    for (xword_t i = 0; i < capacity; ++i, step(pos, srcdims)) {
        xword_t dst = 0;
        for (xword_t m = 0; m < n; ++m)
            dst += pos[m] * srcmult[m];
        d.asgnelt(arrayimpl_t::at(out.get(), dst), arrayimpl_t::at(b, i));
    }
    return out.give();
}

// The element counts of a counts array (type 5 exactly, not empty).
const xint_t* countsof(const arrayimpl_t* counts, xword_t& n)
{
    // The returned pointer leads into the counts block itself; callers copy the numbers before
    // they change their target, which may be that same block.
    if (!counts || counts->tid != tid_xint)
        BRM_RAISE(err::shape);
    n = arrayimpl_t::getcapacity(counts);
    if (n == 0)
        BRM_RAISE(err::shape);
    return static_cast<const xint_t*>(counts->data);
}

// Rotates n elements at offsets cell(0..n-1) as raw bytes by r places
// towards the end (towards the start when negative).
template <class F>
void rotate(arrayimpl_t* b, xword_t n, xint_t r, std::vector<word1_t>& scratch, F cell)
{
    if (n == 0)
        return;
    // The sign is dropped in card_t because the smallest xint_t has no positive counterpart in its
    // own type.
    const card_t magnitude = r < 0 ? -card_t(r) : card_t(r);
    const xword_t by = xword_t(magnitude % n);
    if (by == 0)
        return;
    // A move towards the start becomes one towards the end: with n = 5 and r = -7, by is 2 and
    // shift is 3, so a b c d e becomes c d e a b.
    const xword_t shift = r > 0 ? by : n - by;
    const xword_t pitch = b->pitch;
    // The caller's buffer is used again for each line. The whole line is saved before anything is
    // written back, as a direct move would overwrite elements not yet read.
    scratch.resize(size_t(n) * pitch);
    for (xword_t q = 0; q < n; ++q)
        os_copyblock(&scratch[size_t(q) * pitch], arrayimpl_t::at(b, cell(q)), pitch);
    for (xword_t q = 0; q < n; ++q)
        os_copyblock(arrayimpl_t::at(b, cell((q + shift) % n)), &scratch[size_t(q) * pitch], pitch);
}

// Exchanges raw bytes without constructors or descriptors, so whole elements simply change places.
// The two ranges must not overlap.
void swapbytes(word1_t* a, word1_t* c, xword_t n)
{
    for (xword_t i = 0; i < n; ++i) {
        const word1_t t = a[i];
        a[i] = c[i];
        c[i] = t;
    }
}

// Keeps positions of dimension k in the order given by segments of old
// positions {first, count} (count fresh positions when first is nil) and
// gives the dimension the bounds dim.
constexpr xword_t freshpos = 0xFFFFFFFFu;
// A real position cannot be mistaken for freshpos: the scope of a dimension fits in 32 bits, so
// its last position is at most 0xFFFFFFFE.
struct seg_t {
    xword_t first;
    xword_t count;
};

// The segments are repeated for every combination of the dimensions before k, and each position
// stands for tail consecutive elements. The counts of all segments must add up to the scope of
// dim, or the runs would not fill the new layout.
void relayoutdim(arrayimpl_t*& b, xword_t k, const arrayinfo_t& dim, const std::vector<seg_t>& segs)
{
    const xword_t heads = arrayimpl_t::headcount(b, k);
    const xword_t scope = arrayimpl_t::getscope(b, k);
    const xword_t tail = arrayimpl_t::tailcount(b, k);
    const xword_t newscope = dim.getscope();
    std::vector<run_t> runs;
    for (xword_t h = 0; h < heads; ++h) {
        // Taking position 1 out of the second dimension of a 2 x 4 array gives the segments {0, 1}
        // and {2, 2}. For h = 1, dst starts at 3, and the old offsets 4 and 6 to 7 move to 3 and 4
        // to 5.
        xword_t dst = h * newscope * tail;
        for (const seg_t& s : segs) {
            if (s.first == freshpos)
                addrun(runs, run_t::fresh, 0, dst, s.count * tail);
            else
                addrun(runs, run_t::moved, (h * scope + s.first) * tail, dst, s.count * tail);
            dst += s.count * tail;
        }
    }
    std::vector<arrayinfo_t> dims = dimsof(b);
    dims[k - 1] = dim;
    relayout(b, dims, runs, nullptr);
}

} // namespace

// New arrays

arrayimpl_t* arrayimpl_t::transpose(arrayimpl_t* b)
{
    // A vector reads the same with its dimensions reversed, so the block is shared instead of
    // copied.
    if (b->amplitude == 1)
        return reference(b);
    std::vector<xword_t> perm(b->amplitude);
    for (xword_t j = 0; j < b->amplitude; ++j)
        perm[j] = b->amplitude - 1 - j;
    return commutatewith(b, perm);
}

// The series names source dimensions from 1: the entries 2, 3, 1 put the second dimension first.
// It is checked in full even for a vector, whose block is then shared.
arrayimpl_t* arrayimpl_t::commutate(arrayimpl_t* b, const rseries_t& series)
{
    const xword_t n = b->amplitude;
    const xword_t* p = wordsof(series, n);
    std::vector<xword_t> perm(n);
    std::vector<bool> seen(n, false);
    for (xword_t j = 0; j < n; ++j) {
        // With n entries, all within 1 to n and none repeated, every dimension is named exactly
        // once.
        if (p[j] < 1 || p[j] > n || seen[p[j] - 1])
            BRM_RAISE(err::shape);
        seen[p[j] - 1] = true;
        perm[j] = p[j] - 1;
    }
    if (n == 1)
        return reference(b);
    return commutatewith(b, perm);
}

// The result has the bounds of b, with the leading ones replaced by the rows of shape. Elements
// are matched by index value and not by offset; source elements outside the new bounds are left
// out, and cells without a source keep their default.
arrayimpl_t* arrayimpl_t::take(const arrayimpl_t* b, const arrayimpl_t* shape, const arrayimpl_t* align)
{
    chkisshape(shape);
    const std::vector<arrayinfo_t> rows = shaperows(shape);
    if (rows.size() > b->amplitude)
        BRM_RAISE(err::bounds);
    xword_t aligns = 0;
    if (align) {
        if (align->tid != tid_xword)
            BRM_RAISE(err::shape);
        aligns = getcapacity(align);
        if (aligns == 0)
            BRM_RAISE(err::shape);
    }
    std::vector<arrayinfo_t> dims = dimsof(b);
    for (size_t r = 0; r < rows.size(); ++r)
        dims[r] = rows[r];
    newblock_t out(makearray(b->amplitude, dims.data(), b->tid));
    const std::vector<arrayinfo_t> srcdims = dimsof(b);
    const xword_t n = b->amplitude;
    std::vector<ucard_t> shift(n, 0);
    // Only dimensions that grow are shifted, and the align entries are used in turn when there are
    // fewer of them than dimensions.
    for (xword_t d = 0; d < n && align; ++d) {
        const xword_t u = dims[d].getscope();
        const xword_t t = srcdims[d].getscope();
        if (u > t) {
            const xword_t a = static_cast<const xword_t*>(align->data)[d % aligns];
            // The shift is capped so that the source stays inside as far as size goes: 3 positions
            // taken into 5 leave 2 spare, so an align entry of 1 shifts by 1 and an entry of 9 by
            // 2.
            shift[d] = a < u - t ? a : u - t;
        }
    }
    const std::vector<xword_t> mult = multipliers(dims);
    const curator_t& cur = curatorof(b);
    const xword_t capacity = getcapacity(b);
    std::vector<xword_t> pos(n, 0);
    for (xword_t i = 0; i < capacity; ++i, step(pos, srcdims)) {
        xword_t dst = 0;
        bool inside = true;
        for (xword_t d = 0; d < n && inside; ++d) {
            // The sum is kept in the wider type so that an index pushed beyond 32 bits is seen as
            // outside and does not wrap to a low one.
            const ucard_t index = ucard_t(xword_t(srcdims[d].lbound + pos[d])) + shift[d];
            // An index below the lower bound wraps to a very large p, so the single comparison
            // with the scope catches both ends. The dst of such an element is meaningless, but it
            // is not used.
            const xword_t p = xword_t(index) - dims[d].lbound;
            inside = index <= 0xFFFFFFFFu && p < dims[d].getscope();
            dst += p * mult[d];
        }
        if (inside)
            cur.asgnelt(at(out.get(), dst), at(b, i));
    }
    return out.give();
}

// Splits b into a nested array along dimension k. Not vertical, there is one element for each
// position of k, holding the slice with the other dimensions; vertical, there is one for each cell
// of the other dimensions, holding the line along k. A vector is shared as it is.
arrayimpl_t* arrayimpl_t::fence(arrayimpl_t* b, xword_t k, bool vertical)
{
    if (b->amplitude == 1)
        return reference(b);
    const xword_t heads = headcount(b, k);
    const xword_t scope = getscope(b, k);
    const xword_t tail = tailcount(b, k);
    std::vector<arrayinfo_t> others = dimsof(b);
    others.erase(others.begin() + (k - 1));
    const arrayinfo_t line = b->bounds[k - 1];
    // For a 2 x 3 array and k = 1 this makes two vectors of three, and p = 1 collects the offsets
    // 3, 4, 5. The vertical form below makes three vectors of two.
    if (!vertical) {
        newblock_t out(makearray(1, &line, tid_array));
        for (xword_t p = 0; p < scope; ++p)
            setelement(out.get(), p, gather(b, xword_t(others.size()), others.data(), [&](xword_t c) {
                           return ((c / tail) * scope + p) * tail + c % tail;
                       }));
        return out.give();
    }
    newblock_t out(makearray(xword_t(others.size()), others.data(), tid_array));
    for (xword_t c = 0; c < heads * tail; ++c)
        setelement(out.get(), c, gather(b, 1, &line, [&](xword_t p) {
                       return ((c / tail) * scope + p) * tail + c % tail;
                   }));
    return out.give();
}

// The mask has one entry for each position of k and cuts every line along k in the same way, so
// the result has one row for each line and one column for each partition.
arrayimpl_t* arrayimpl_t::partvert(const arrayimpl_t* b, xword_t k, const rseries_t& mask)
{
    const xword_t scope = getscope(b, k);
    const std::vector<std::vector<xword_t>> parts = partitions(wordsof(mask, scope), scope);
    const xword_t tail = tailcount(b, k);
    return partition(b, headcount(b, k) * tail, parts,
                     [&](xword_t line, xword_t q) { return ((line / tail) * scope + q) * tail + line % tail; });
}

// The counterpart of partvert: the mask has one entry for each cell of the other dimensions, and
// every position of k makes a row of the result.
arrayimpl_t* arrayimpl_t::parthorz(const arrayimpl_t* b, xword_t k, const rseries_t& mask)
{
    const xword_t scope = getscope(b, k);
    const xword_t tail = tailcount(b, k);
    const xword_t cells = headcount(b, k) * tail;
    const std::vector<std::vector<xword_t>> parts = partitions(wordsof(mask, cells), cells);
    return partition(b, scope, parts,
                     [&](xword_t p, xword_t c) { return ((c / tail) * scope + p) * tail + c % tail; });
}

// Changes in place

void arrayimpl_t::drop(arrayimpl_t*& b, const arrayimpl_t* shape, const arrayimpl_t* fill)
{
    chkisshape(shape);
    const std::vector<arrayinfo_t> rows = shaperows(shape);
    if (rows.size() > b->amplitude)
        BRM_RAISE(err::bounds);
    xword_t fills = 0;
    if (fill) {
        chksametype(b, fill);
        fills = getcapacity(fill);
        if (fills == 0)
            BRM_RAISE(err::shape);
    }
    // The fill may be the block of b itself, so it is held before the divorce and read through
    // held afterwards.
    holdref_t held(fill);
    divorce(b);
    const curator_t& d = curatorof(b);
    const std::vector<arrayinfo_t> dims = dimsof(b);
    const xword_t capacity = getcapacity(b);
    std::vector<xword_t> pos(b->amplitude, 0);
    xword_t j = 0;
    for (xword_t i = 0; i < capacity; ++i, step(pos, dims)) {
        bool inside = true;
        for (size_t r = 0; r < rows.size() && inside; ++r) {
            const xword_t index = dims[r].lbound + pos[r];
            inside = index >= rows[r].lbound && index <= rows[r].ubound;
        }
        if (!inside)
            continue;
        // The fill is used in turn over the dropped elements alone, as j advances only for them:
        // dropping 2 to 4 of a vector [1, 5] with the fill x, y stores x, y, x.
        if (fill)
            d.asgnelt(at(b, i), at(held.get(), j % fills));
        else
            d.zeroelt(at(b, i));
        ++j;
    }
}

void arrayimpl_t::encase(arrayimpl_t*& b, xword_t k)
{
    if (b->tid != tid_array)
        enclose(b, k);
}

// The first k dimensions become those of the nest and the remaining ones those of each element. A
// 2 x 3 x 4 array with k = 1 gives two arrays of 3 x 4, the second gathered from offset 12 on.
void arrayimpl_t::enclose(arrayimpl_t*& b, xword_t k)
{
    if (k > b->amplitude)
        BRM_RAISE(err::bounds);
    if (k == 0) {
        const arrayinfo_t dim = {0, 0};
        arrayimpl_t* out = makearray(1, &dim, tid_array);
        // With k = 0 nothing is copied: the reference held in b moves into the single element, and
        // b then names the nest.
        setelement(out, 0, b);
        b = out;
        return;
    }
    const arrayinfo_t one = {0, 0};
    const bool whole = k == b->amplitude;
    const xword_t inner = whole ? 1 : b->amplitude - k;
    // When no dimension is left for the inside, each element gets a vector [0, 0] of its own.
    // Otherwise the pointer leads into b's bounds, so b must stay alive until the loop is done.
    const arrayinfo_t* innerdims = whole ? &one : b->bounds + k;
    const xword_t tail = tailcount(b, k);
    newblock_t out(makearray(k, b->bounds, tid_array));
    const xword_t n = getcapacity(out.get());
    for (xword_t i = 0; i < n; ++i)
        setelement(out.get(), i, gather(b, inner, innerdims, [&](xword_t q) { return i * tail + q; }));
    freearray(b);
    b = out.give();
}

// The dimensions of shape are added behind those of b, and each nested array fills one cell of
// that size from its start. With two vectors of 2 and 5 elements and the shape [0, 2], the first
// row gets two elements and a default one, the second row the first three of its five.
void arrayimpl_t::disclose(arrayimpl_t*& b, const arrayimpl_t* shape)
{
    chkisshape(shape);
    const std::vector<arrayinfo_t> rows = shaperows(shape);
    for (const arrayinfo_t& row : rows) {
        if (row.ubound < row.lbound)
            BRM_RAISE(err::arraybounds);
        // The bounds are in order at this point, so a scope of 0 means 2^32 positions, wrapped in
        // 32 bits.
        if (row.getscope() == 0)
            BRM_RAISE(err::noroom);
    }
    const typeid_t t = getencltypeid(b);
    if (t == tid_none)
        return;
    std::vector<arrayinfo_t> dims = dimsof(b);
    dims.insert(dims.end(), rows.begin(), rows.end());
    newblock_t out(makearray(xword_t(dims.size()), dims.data(), t));
    const xword_t cell = capacityof(xword_t(rows.size()), rows.data());
    const curator_t& d = curator_t::lookup(t);
    const xword_t n = getcapacity(b);
    for (xword_t i = 0; i < n; ++i) {
        const arrayimpl_t* e = blockof(static_cast<const void*>(at(b, i)));
        // A nil element leaves its whole cell at the default values.
        if (!e)
            continue;
        const xword_t m = getcapacity(e) < cell ? getcapacity(e) : cell;
        for (xword_t j = 0; j < m; ++j) {
            void* dst = at(out.get(), i * cell + j);
            if (t == tid_union)
                putunion(dst, at(e, j), e->tid);
            else
                d.asgnelt(dst, at(e, j));
        }
    }
    freearray(b);
    b = out.give();
}

namespace {

// The non-nested arrays of a nest, depth first and in order.
void collectleaves(const arrayimpl_t* b, std::vector<const arrayimpl_t*>& leaves)
{
    // The collected pointers are borrowed, without references of their own, so they hold only
    // while the nest is alive.
    const xword_t n = arrayimpl_t::getcapacity(b);
    for (xword_t i = 0; i < n; ++i) {
        const arrayimpl_t* e = arrayimpl_t::blockof(static_cast<const void*>(arrayimpl_t::at(b, i)));
        if (!e)
            continue;
        if (e->tid == tid_array)
            collectleaves(e, leaves);
        else
            leaves.push_back(e);
    }
}

} // namespace

// Flattens a nest of any depth into one vector in storage order. An array that is not nested is
// just ravelled.
void arrayimpl_t::raze(arrayimpl_t*& b)
{
    if (b->tid != tid_array) {
        ravel(b);
        return;
    }
    std::vector<const arrayimpl_t*> leaves;
    collectleaves(b, leaves);
    ucard_t count = 0;
    typeid_t t = tid_none;
    for (const arrayimpl_t* leaf : leaves) {
        count += getcapacity(leaf);
        // The first leaf sets the type, and a leaf of another type turns it into tid_union for
        // good. Leaves without elements take part in this choice too.
        if (t == tid_none)
            t = leaf->tid;
        else if (t != leaf->tid)
            t = tid_union;
    }
    // A nest without a single element has no vector to become, as the upper bound count - 1 would
    // wrap, so its block is freed.
    if (count == 0) {
        freearray(b);
        return;
    }
    if (count > 0xFFFFFFFFu)
        BRM_RAISE(err::noroom);
    const arrayinfo_t dim = {0, xword_t(count - 1)};
    newblock_t out(makearray(1, &dim, t));
    const curator_t& d = curator_t::lookup(t);
    xword_t i = 0;
    for (const arrayimpl_t* leaf : leaves) {
        const xword_t n = getcapacity(leaf);
        for (xword_t j = 0; j < n; ++j, ++i) {
            if (t == tid_union)
                putunion(at(out.get(), i), at(leaf, j), leaf->tid);
            else
                d.asgnelt(at(out.get(), i), at(leaf, j));
        }
    }
    // The leaves belong to the nest, which must therefore outlive the copying.
    freearray(b);
    b = out.give();
}

// Joins

void arrayimpl_t::annex(arrayimpl_t*& b, const arrayimpl_t* other)
{
    chksametype(b, other);
    const xword_t grade = getgrade(b);
    chknonzero(grade);
    const xword_t capacity = getcapacity(b);
    const xword_t added = getcapacity(other);
    // Rounds up: 4 elements with a grade of 3 need 2 rows. The wider type keeps the sum before the
    // division from wrapping.
    const xword_t rows = xword_t((ucard_t(added) + grade - 1) / grade);
    std::vector<arrayinfo_t> dims = dimsof(b);
    dims[0].ubound = upperof(dims[0].lbound, ucard_t(dims[0].getscope()) + rows);
    joinflat(b, dims, capacity, other, added, rows * grade);
}

// Unlike annex, it keeps the rows of other apart: each one becomes a row of b, cut or padded to
// b's grade. There is no division by the grade, so a grade of 0 is not refused here.
void arrayimpl_t::append(arrayimpl_t*& b, const arrayimpl_t* other)
{
    chksametype(b, other);
    const xword_t grade = getgrade(b);
    const xword_t capacity = getcapacity(b);
    const xword_t rows = getvolume(other);
    const xword_t grade2 = getgrade(other);
    const xword_t part = grade2 < grade ? grade2 : grade;
    std::vector<arrayinfo_t> dims = dimsof(b);
    dims[0].ubound = upperof(dims[0].lbound, ucard_t(dims[0].getscope()) + rows);
    // Called for its check alone: a product beyond 32 bits has to raise before the offsets below
    // are computed.
    capacityof(xword_t(dims.size()), dims.data());
    std::vector<run_t> runs;
    addrun(runs, run_t::moved, 0, 0, capacity);
    for (xword_t r = 0; r < rows; ++r) {
        // With a 2 x 3 target and a 2 x 2 array, row r = 1 copies the offsets 2 and 3 to 9 and 10
        // and gets a fresh element at 11.
        addrun(runs, run_t::copied, r * grade2, capacity + r * grade, part);
        addrun(runs, run_t::fresh, 0, capacity + r * grade + part, grade - part);
    }
    holdref_t held(other);
    relayout(b, dims, runs, held.get());
}

namespace {

// patch and latch: rows of the second array appended at the end of the
// target's rows along dimension 2 (a vector target as a column matrix).
void sidejoin(arrayimpl_t*& b, const arrayimpl_t* other, bool grow)
{
    chksametype(b, other);
    std::vector<arrayinfo_t> dims = planedimsof(b);
    const xword_t c = arrayimpl_t::capacityof(xword_t(dims.size() - 2), dims.data() + 2);
    chknonzero(c);
    const xword_t volume = dims[0].getscope();
    const xword_t grade = dims[1].getscope() * c;
    const xword_t volume2 = arrayimpl_t::getvolume(other);
    const xword_t grade2 = arrayimpl_t::getgrade(other);
    // The number of positions added to dimension 2, rounded up to whole groups of c. For a 2 x 3 x
    // 2 target c is 2 and grade 6; rows of 3 elements then give d = 2 and a width of 10, made of 6
    // kept, 3 copied and 1 fresh.
    const xword_t d = xword_t((ucard_t(grade2) + c - 1) / c);
    // Here the two joins differ: patch adds fresh rows to the target when the other array has more
    // of them, while latch leaves the surplus rows out.
    const xword_t rows = grow && volume2 > volume ? volume2 : volume;
    dims[0].ubound = upperof(dims[0].lbound, rows);
    dims[1].ubound = upperof(dims[1].lbound, ucard_t(dims[1].getscope()) + d);
    arrayimpl_t::capacityof(xword_t(dims.size()), dims.data());
    const xword_t width = grade + d * c;
    std::vector<run_t> runs;
    for (xword_t r = 0; r < rows; ++r) {
        const xword_t dst = r * width;
        addrun(runs, r < volume ? run_t::moved : run_t::fresh, r * grade, dst, grade);
        const xword_t part = r < volume2 ? grade2 : 0;
        addrun(runs, run_t::copied, r * grade2, dst + grade, part);
        addrun(runs, run_t::fresh, 0, dst + grade + part, d * c - part);
    }
    holdref_t held(other);
    relayout(b, dims, runs, held.get());
}

} // namespace

void arrayimpl_t::patch(arrayimpl_t*& b, const arrayimpl_t* other) { sidejoin(b, other, true); }

void arrayimpl_t::latch(arrayimpl_t*& b, const arrayimpl_t* other) { sidejoin(b, other, false); }

// Extends the last dimension. The elements of other are dealt out in storage order, d to each
// line, whatever its own dimensions are; a vector target is read as a column.
void arrayimpl_t::stitch(arrayimpl_t*& b, const arrayimpl_t* other)
{
    chksametype(b, other);
    std::vector<arrayinfo_t> dims = planedimsof(b);
    const xword_t last = xword_t(dims.size());
    const xword_t lines = capacityof(last - 1, dims.data());
    chknonzero(lines);
    const xword_t added = getcapacity(other);
    const xword_t d = xword_t((ucard_t(added) + lines - 1) / lines);
    const xword_t scope = dims[last - 1].getscope();
    dims[last - 1].ubound = upperof(dims[last - 1].lbound, ucard_t(scope) + d);
    capacityof(last, dims.data());
    std::vector<run_t> runs;
    for (xword_t l = 0; l < lines; ++l) {
        const xword_t dst = l * (scope + d);
        addrun(runs, run_t::moved, l * scope, dst, scope);
        const ucard_t from = ucard_t(l) * d;
        const xword_t part = from >= added ? 0 : (added - from < d ? xword_t(added - from) : d);
        addrun(runs, run_t::copied, xword_t(from), dst + scope, part);
        addrun(runs, run_t::fresh, 0, dst + scope + part, d - part);
    }
    holdref_t held(other);
    relayout(b, dims, runs, held.get());
}

// Puts a new dimension in front, with the old content as layer 0 and the elements of other filling
// as many further layers as they need. For 6 elements and 8 added ones that is 2 layers, so the
// bounds are [0, 2] and 4 elements are fresh.
void arrayimpl_t::overlay(arrayimpl_t*& b, const arrayimpl_t* other)
{
    chksametype(b, other);
    const xword_t capacity = getcapacity(b);
    chknonzero(capacity);
    const xword_t added = getcapacity(other);
    const xword_t layers = xword_t((ucard_t(added) + capacity - 1) / capacity);
    std::vector<arrayinfo_t> dims = dimsof(b);
    dims.insert(dims.begin(), arrayinfo_t{0, upperof(0, ucard_t(layers) + 1)});
    capacityof(xword_t(dims.size()), dims.data());
    joinflat(b, dims, capacity, other, added, layers * capacity);
}

// Like overlay, but with exactly two layers: the second takes at most as many elements as b has
// and is padded if there are fewer. With 6 elements in b, 8 added ones are cut to 6, and 4 are
// followed by 2 fresh ones.
void arrayimpl_t::laminate(arrayimpl_t*& b, const arrayimpl_t* other)
{
    chksametype(b, other);
    const xword_t capacity = getcapacity(b);
    const xword_t added = getcapacity(other);
    const xword_t part = added < capacity ? added : capacity;
    std::vector<arrayinfo_t> dims = dimsof(b);
    dims.insert(dims.begin(), arrayinfo_t{0, 1});
    capacityof(xword_t(dims.size()), dims.data());
    joinflat(b, dims, capacity, other, part, capacity);
}

// Reversing and rotating

void arrayimpl_t::reversevert(arrayimpl_t*& b, xword_t k)
{
    divorce(b);
    const xword_t heads = headcount(b, k);
    const xword_t scope = getscope(b, k);
    const xword_t tail = tailcount(b, k);
    for (xword_t h = 0; h < heads; ++h)
        for (xword_t t = 0; t < tail; ++t)
            for (xword_t q = 0; q < scope / 2; ++q)
                swapbytes(at(b, (h * scope + q) * tail + t), at(b, (h * scope + scope - 1 - q) * tail + t),
                          b->pitch);
}

// Reverses the cells within each position of k, taken as one sequence over all the other
// dimensions. For 2 x 3 and k = 1 the rows become 2 1 0 and 5 4 3.
void arrayimpl_t::reversehorz(arrayimpl_t*& b, xword_t k)
{
    divorce(b);
    const xword_t scope = getscope(b, k);
    const xword_t tail = tailcount(b, k);
    const xword_t cells = headcount(b, k) * tail;
    auto cell = [&](xword_t p, xword_t c) { return at(b, ((c / tail) * scope + p) * tail + c % tail); };
    for (xword_t p = 0; p < scope; ++p)
        for (xword_t c = 0; c < cells / 2; ++c)
            swapbytes(cell(p, c), cell(p, cells - 1 - c), b->pitch);
}

// Rotates each line along k by its own count, starting again with the first count when there are
// more lines than counts.
void arrayimpl_t::rotatevert(arrayimpl_t*& b, xword_t k, const arrayimpl_t* counts)
{
    xword_t ncounts = 0;
    const xint_t* by = countsof(counts, ncounts);
    // The numbers are copied first because counts may be the very block that is rotated below.
    const std::vector<xint_t> shifts(by, by + ncounts);
    divorce(b);
    const xword_t scope = getscope(b, k);
    const xword_t tail = tailcount(b, k);
    const xword_t lines = headcount(b, k) * tail;
    std::vector<word1_t> scratch;
    for (xword_t l = 0; l < lines; ++l)
        rotate(b, scope, shifts[l % ncounts], scratch,
               [&](xword_t q) { return ((l / tail) * scope + q) * tail + l % tail; });
}

// Rotates the cells of each position of k among themselves, with one count for each position, used
// in turn.
void arrayimpl_t::rotatehorz(arrayimpl_t*& b, xword_t k, const arrayimpl_t* counts)
{
    xword_t ncounts = 0;
    const xint_t* by = countsof(counts, ncounts);
    const std::vector<xint_t> shifts(by, by + ncounts);
    divorce(b);
    const xword_t scope = getscope(b, k);
    const xword_t tail = tailcount(b, k);
    const xword_t cells = headcount(b, k) * tail;
    std::vector<word1_t> scratch;
    for (xword_t p = 0; p < scope; ++p)
        rotate(b, cells, shifts[p % ncounts], scratch,
               [&](xword_t c) { return ((c / tail) * scope + p) * tail + c % tail; });
}

// Dimensions

void arrayimpl_t::amplify(arrayimpl_t*& b, const arrayimpl_t* shape) { amplify(b, b->amplitude + 1, shape); }

void arrayimpl_t::amplify(arrayimpl_t*& b, xword_t k, const arrayimpl_t* shape)
{
    chkisshape(shape);
    const std::vector<arrayinfo_t> rows = shaperows(shape);
    chkrows(xword_t(rows.size()), rows.data());
    std::vector<arrayinfo_t> dims = dimsof(b);
    dims.insert(dims.begin() + (k - 1), rows.begin(), rows.end());
    const xword_t newcap = capacityof(xword_t(dims.size()), dims.data());
    divorce(b);
    resize(b, newcap);
    setdims(b, xword_t(dims.size()), dims.data());
}

// Takes out c dimensions from f on and keeps the elements at the front of the storage. Without its
// first dimension a 2 x 3 array keeps the offsets 0 to 2, without its second the offsets 0 and 1.
void arrayimpl_t::abridge(arrayimpl_t*& b, xword_t f, xword_t c)
{
    if (c == 0 || f == 0 || ucard_t(f) + c - 1 > b->amplitude)
        BRM_RAISE(err::bounds);
    // Given the check above, f is 1 here; an array without dimensions does not exist, so the block
    // is freed.
    if (c == b->amplitude) {
        freearray(b);
        return;
    }
    std::vector<arrayinfo_t> dims = dimsof(b);
    dims.erase(dims.begin() + (f - 1), dims.begin() + (f - 1 + c));
    const xword_t newcap = capacityof(xword_t(dims.size()), dims.data());
    divorce(b);
    resize(b, newcap);
    setdims(b, xword_t(dims.size()), dims.data());
}

// Positions

void arrayimpl_t::insert(arrayimpl_t*& b, xword_t k, xword_t at, xword_t n)
{
    chkposrange(b, k, at, n);
    const arrayinfo_t old = b->bounds[k - 1];
    const xword_t p = at - old.lbound;
    const arrayinfo_t dim = {old.lbound, upperof(old.lbound, ucard_t(old.getscope()) + n)};
    // For the bounds [1, 4], at 3 and n 2, p is 2 and the segments are {0, 2}, two fresh ones and
    // {2, 2}, under the new bounds [1, 6].
    relayoutdim(b, k, dim, {{0, p}, {freshpos, n}, {p, old.getscope() - p}});
}

// Closes the gap towards the lower bound, which stays; the upper bound drops by n.
void arrayimpl_t::remove(arrayimpl_t*& b, xword_t k, xword_t at, xword_t n)
{
    chkposrange(b, k, at, n);
    const arrayinfo_t old = b->bounds[k - 1];
    // Removing every position would leave an empty dimension, so the block is freed instead.
    if (n >= old.getscope()) {
        freearray(b);
        return;
    }
    const xword_t p = at - old.lbound;
    const arrayinfo_t dim = {old.lbound, old.ubound - n};
    relayoutdim(b, k, dim, {{0, p}, {p + n, old.getscope() - p - n}});
}

void arrayimpl_t::swap(arrayimpl_t*& b, xword_t k, xword_t a, xword_t c, xword_t n)
{
    chkposrange(b, k, a, n);
    chkposrange(b, k, c, n);
    const xword_t lbound = getlbound(b, k);
    const xword_t pa = a - lbound;
    const xword_t pc = c - lbound;
    // The byte swap needs separate blocks, so ranges that share a position are refused, and so is
    // the swap of a range with itself.
    if (pa < pc + n && pc < pa + n)
        BRM_RAISE(err::arraybounds);
    divorce(b);
    const xword_t heads = headcount(b, k);
    const xword_t scope = getscope(b, k);
    const xword_t tail = tailcount(b, k);
    // The n positions of a block are contiguous for one combination of the leading dimensions, so
    // one call for each head is enough.
    for (xword_t h = 0; h < heads; ++h)
        swapbytes(at(b, (h * scope + pa) * tail), at(b, (h * scope + pc) * tail), n * tail * b->pitch);
}

// The argument to is the place of the block after the move, counted when it has already been taken
// out. Moving 2 positions from 1 to 3 in a b c d e leaves a d e, and the block goes behind all
// three: a d e b c.
void arrayimpl_t::move(arrayimpl_t*& b, xword_t k, xword_t to, xword_t from, xword_t n)
{
    chkposrange(b, k, from, n);
    chkposrange(b, k, to, n);
    const arrayinfo_t dim = b->bounds[k - 1];
    const xword_t pf = from - dim.lbound;
    const xword_t pt = to - dim.lbound;
    const xword_t rest = dim.getscope() - n;
    // The positions left once the block is out, with the block put back
    // before the rest's position pt.
    std::vector<seg_t> segs;
    // Turns a stretch of the remaining positions into old ones: those before the block keep their
    // number, those behind it are n higher. A stretch that spans the gap makes two segments; in
    // the example above they are {0, 1} and {3, 2}.
    auto restseg = [&](xword_t first, xword_t count) {
        // Rest positions [first, first + count) in old numbering.
        const xword_t below = first < pf ? (pf - first < count ? pf - first : count) : 0;
        if (below)
            segs.push_back({first, below});
        if (count > below)
            segs.push_back({first + below + (first + below >= pf ? n : 0), count - below});
    };
    restseg(0, pt);
    segs.push_back({pf, n});
    restseg(pt, rest - pt);
    relayoutdim(b, k, dim, segs);
}

// Moves the elements from the given one to the end n places towards the start, over the n elements
// before it, and ends with n fresh ones. With 6 elements, offset 3 and n = 2, a b c d e f becomes
// a d e f and two fresh ones.
void arrayimpl_t::shiftleft(arrayimpl_t*& b, xword_t n, const xword_t* indices)
{
    const xword_t o = calcoffset(b, indices);
    const xword_t capacity = getcapacity(b);
    // At least n elements must lie before the given one, since they are the ones given up.
    if (n == 0 || n > capacity || o < n)
        BRM_RAISE(err::bounds);
    std::vector<run_t> runs;
    addrun(runs, run_t::moved, 0, 0, o - n);
    addrun(runs, run_t::moved, o, o - n, capacity - o);
    addrun(runs, run_t::fresh, 0, capacity - n, n);
    relayout(b, dimsof(b), runs, nullptr);
}

// Opens n fresh elements at the given one and moves the rest towards the end, where the last n
// drop out. With 6 elements, offset 1 and n = 2, a b c d e f becomes a, two fresh ones, b c d.
void arrayimpl_t::shiftright(arrayimpl_t*& b, xword_t n, const xword_t* indices)
{
    const xword_t o = calcoffset(b, indices);
    const xword_t capacity = getcapacity(b);
    // At least one element must be left to move, so the gap may not reach the end of the storage.
    // The sum is widened because o + n may pass 32 bits.
    if (n == 0 || n > capacity || ucard_t(o) + n > ucard_t(capacity) - 1)
        BRM_RAISE(err::bounds);
    std::vector<run_t> runs;
    addrun(runs, run_t::moved, 0, 0, o);
    addrun(runs, run_t::fresh, 0, o, n);
    addrun(runs, run_t::moved, o, o + n, capacity - n - o);
    relayout(b, dimsof(b), runs, nullptr);
}

void arrayimpl_t::swap(arrayimpl_t*& b, const xword_t* a, const xword_t* c)
{
    const xword_t oa = calcoffset(b, a);
    const xword_t oc = calcoffset(b, c);
    divorce(b);
    // The addresses are taken after the divorce, as b may then be another block; the offsets found
    // before it still apply.
    curatorof(b).swapelts(at(b, oa), at(b, oc));
}

} // namespace brm
