// adtvec: vectors, matrices and lattices over the array, and the byte forms
// of the three (see adtvec.h for the table).
#include "brumel/core/adtvec.h"

#include "brumel/core/adtpkt.h"

#include <array>
#include <cstddef>
#include <vector>

namespace brm {

namespace {

// n elements from lbound: the ubound, 0x80000007 when it passes 0xFFFFFFFF.
xword_t lastof(xword_t lbound, ucard_t n)
{
    // The sum is formed in ucard_t so that it can pass 32 bits and be seen: lbound 0xFFFFFFFE with
    // n 2 gives 0xFFFFFFFF and is kept, with n 3 it gives 0x100000000 and raises. n must be at
    // least 1; the callers handle 0 themselves.
    const ucard_t top = ucard_t(lbound) + n - 1;
    if (top > 0xFFFFFFFFu)
        BRM_RAISE(err::bounds);
    return xword_t(top);
}

// The first and the last of n positions from `first` lie below count.
bool inrange(xword_t first, xword_t n, xword_t count) { return n != 0 && first < count && n <= count - first; }

// Assigns the element at src, of type t, to target: false when check is on
// and target has another type, which raises when check is off.
bool delivertyped(typeid_t t, const void* src, const lvalue_t& target, bool check)
{
    // With check on, a type mismatch is an ordinary answer and the target stays untouched; with
    // check off, the next statement raises for the same mismatch.
    if (check && !target.hastype(t))
        return false;
    target.chkhastype(t);
    // The element is assigned, not constructed, so target must refer to a live object of type t.
    curator_t::lookup(t).asgnelt(target.getdata(), src);
    return true;
}

// The array indexes of a checked cell.
std::array<xword_t, 2> cellof(const matrix_t& m, xword_t row, xword_t col)
{
    // row and col count from 0 whatever the array's bounds are. The lower bounds are added only
    // once the cell is known to exist: with a lower bound of 5 in dimension 1, row 2 is index 7.
    m.chkhascell(row, col);
    return {m.getlbound(1) + row, m.getlbound(2) + col};
}

// The indexes come back by value. Callers pass data() of the temporary straight into an array_t
// call, which is valid only until the end of that full expression; the pointer must not be kept.
std::array<xword_t, 3> cellof(const lattix_t& l, xword_t page, xword_t row, xword_t col)
{
    l.chkhascell(page, row, col);
    return {l.getlbound(1) + page, l.getlbound(2) + row, l.getlbound(3) + col};
}

// Whether an element of the descriptor's type writes at least one byte, as
// its default value does. A type whose default writes nothing (a callback)
// may write nothing at all.
bool writesbytes(const curator_t& d)
{
    // The size is rounded up to whole max_align_t units, so the buffer is aligned for types
    // without extended alignment. With 16-byte units, an element of 20 bytes gets (20 + 15) / 16 =
    // 2 units.
    std::vector<std::max_align_t> storage((d.geteltsz() + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
    void* element = storage.data();
    d.ctorelt(element);
    packetbuf_t out;
    bool written = false;
    try {
        written = d.serialize(out, d.geteltval(element), true) && out.getsize() > 0;
    } catch (...) {
        // The vector frees only raw bytes, so the element has to be destroyed by hand on this path
        // as well as on the normal one.
        d.dtorelt(element);
        throw;
    }
    d.dtorelt(element);
    return written;
}

} // namespace

// The byte forms

bool array_t::packform(packetbuf_t& pb, bool append, const xword_t* words, xword_t n) const
{
    // Only appending is supported: any other request answers false with pb unchanged.
    if (!append)
        return false;
    // The form is built in a separate buffer with pb's order and validity, so an element that
    // fails to pack halfway leaves pb without a partial array.
    packetbuf_t out(pb.getorder(), pb.isvalid());
    const typeid_t t = gettypeid();
    // The type id leads the form and, for an array of type none, is all of it; unpackform stops at
    // the same point.
    out.packfrom(rvalue_t(t), true);
    if (t != tid_none) {
        for (xword_t i = 0; i < n; ++i)
            out.packfrom(rvalue_t(words[i]), true);
        // For a type that is not serializable, the shape is written without elements, and
        // unpackform then makes the elements from the shape alone.
        if (curator_t::lookup(t).serializable()) {
            const xword_t capacity = getcapacity();
            for (xword_t i = 0; i < capacity; ++i)
                if (!out.packfrom(rvalue_t(arrayimpl_t::at(m_block, i), t), true))
                    return false;
        }
    }
    pb.injectbuf(out, true);
    return true;
}

// Reads what packform wrote. With bounds set, the n words are the lower and upper bound of one
// dimension; otherwise each word is the count of a dimension starting at 0. pos moves on with the
// reads and is not set back here on a false answer. Failures before create leave the array's old
// contents in place; a failure among the elements leaves the new array, partly read.
bool array_t::unpackform(const packetbuf_t& pb, xword_t& pos, xword_t n, bool bounds)
{
    const xword_t start = pos;
    typeid_t t = tid_none;
    if (!pb.unpackinto(lvalue_t(t), pos))
        return false;
    if (t == tid_none) {
        destroy();
        return true;
    }
    // The id comes from the packet, so it must name a valid descriptor before lookup uses it and
    // before any storage is made for it.
    if (!curator_t::isvalid(t) || makesresources(t))
        return false;
    xword_t words[3] = {};
    for (xword_t i = 0; i < n; ++i)
        if (!pb.unpackinto(lvalue_t(words[i]), pos))
            return false;
    arrayinfo_t dims[3] = {};
    const xword_t count = bounds ? 1 : n;
    for (xword_t k = 0; k < count; ++k) {
        // A count of 4 becomes the bounds 0 to 3. A count of 0 would wrap to an upper bound of
        // 0xFFFFFFFF, which is why the next test refuses it before the dimension is used.
        dims[k] = bounds ? arrayinfo_t{words[0], words[1]} : arrayinfo_t{0, words[k] - 1};
        if (!bounds && words[k] == 0)
            return false;
        // An upper bound below the lower one is accepted only when it is exactly one below, the
        // form of an empty run: 5 to 4 passes, 5 to 3 is refused.
        if (dims[k].ubound < dims[k].lbound && dims[k].ubound != dims[k].lbound - 1)
            return false;
    }
    ucard_t elements = 1;
    for (xword_t k = 0; k < count; ++k)
        elements *= dims[k].getscope();
    const curator_t& d = curator_t::lookup(t);
    // Every serialized element takes at least one byte, unless its type may
    // write none; elements made from the shape alone count the shape's
    // bytes instead.
    const bool fitsbytes = d.serializable() && elements <= pb.getsize() - pos;
    // The claimed shape is weighed before storage is made for it. Ten elements of a serializable
    // type with 6 bytes left do not fit; they are refused if the type's default value writes
    // bytes, and otherwise pass only within shapesperbyte elements for each byte of id and shape
    // read. The cheap comparison stands first, so writesbytes builds its trial element only when
    // the number is within that limit.
    if (!fitsbytes && (elements > ucard_t(pos - start) * shapesperbyte || (d.serializable() && writesbytes(d))))
        return false;
    // From here on the old contents are gone. The elements must exist before the loop below, which
    // reads into them in place.
    create(arrayimpl_t::makearray(count, dims, t));
    if (!d.serializable())
        return true;
    for (xword_t i = 0; i < xword_t(elements); ++i)
        if (!pb.unpackinto(lvalue_t(arrayimpl_t::at(m_block, i), t), pos))
            return false;
    return true;
}

// vector_t

vector_t::vector_t(xword_t lbound, xword_t ubound, typeid_t tid)
{
    // Unlike the matrix and lattice constructors, this takes inclusive bounds and not a count: 0
    // and 4 make five elements.
    create(lbound, ubound, tid);
}

// The bounds go to the array as one pair per dimension, lower before upper.
void vector_t::create(xword_t lbound, xword_t ubound, typeid_t tid)
{
    const xword_t bounds[2] = {lbound, ubound};
    array_t::create(1, bounds, tid);
}

// One default-constructed vector shared by all callers, built on the first call and const because
// it is shared.
const vector_t& vector_t::sample()
{
    static const vector_t s;
    return s;
}

void vector_t::setcount(xword_t n)
{
    // A count of 0 has no upper bound that lastof could answer, so the storage is released
    // instead.
    if (n == 0) {
        destroy();
        return;
    }
    // Resizing keeps the lower bound and element type of the existing storage, so there must be
    // some.
    chkhasdata();
    setbounds(getlbound(), lastof(getlbound(), n));
}

void vector_t::chkindex(xword_t i) const
{
    // The unsigned subtraction tests both ends at once. With lower bound 5 and count 3, index 7
    // gives 2 and passes, 8 gives 3 and raises, and 4 wraps to 0xFFFFFFFF and raises. Vector
    // indexes are thus within the vector's own bounds, unlike the zero-based rows and columns of a
    // matrix.
    if (!hasdata() || i - getlbound() >= getcount())
        BRM_RAISE(err::bounds);
}

lvalue_t vector_t::geteltref(xword_t i) { return lvalue_t(getrefaddrof(i), gettypeid()); }

rvalue_t vector_t::geteltat(xword_t i) const
{
    chkindex(i);
    return getelt(&i);
}

// An index out of bounds raises even with check on; check only turns a type mismatch into a false
// answer.
bool vector_t::geteltat(xword_t i, const lvalue_t& target, bool check) const
{
    chkindex(i);
    return delivertyped(gettypeid(), getaddrof(i), target, check);
}

void vector_t::seteltat(xword_t i, const rvalue_t& v)
{
    chkindex(i);
    setelt(v, &i);
}

void* vector_t::getrefaddrof(xword_t i)
{
    chkindex(i);
    return array_t::getrefaddrof(&i);
}

const void* vector_t::getaddrof(xword_t i) const
{
    chkindex(i);
    return array_t::getaddrof(&i);
}

void vector_t::swap(xword_t i, xword_t j)
{
    // Both indexes are checked before the exchange starts, so a bad second one changes nothing.
    chkindex(i);
    chkindex(j);
    array_t::swap(&i, &j);
}

void vector_t::shiftleft(xword_t i, xword_t n)
{
    chkindex(i);
    array_t::shiftleft(n, &i);
}

void vector_t::shiftright(xword_t i, xword_t n)
{
    chkindex(i);
    array_t::shiftright(n, &i);
}

// Opens n positions in front of at, which may also be the position just past the last. Without
// keep, bounds 0 to 4 with at 2 and n 3 first grow to 0 to 7, then the elements from index 2 are
// shifted right by 3. With keep, the bounds stay and only the shift is done.
void vector_t::insertat(xword_t at, xword_t n, bool keep)
{
    if (n == 0)
        return;
    chkhasdata();
    const xword_t lbound = getlbound();
    const xword_t count = getcount();
    // An index below the lower bound wraps to a large p, so the single comparison below refuses it
    // too.
    const xword_t p = at - lbound;
    if (p > count)
        BRM_RAISE(err::bounds);
    // Growth comes before the shift so that the last elements have room to move into. The sum is
    // taken in ucard_t so that lastof sees an overflow and raises before anything has changed.
    if (!keep)
        setbounds(lbound, lastof(lbound, ucard_t(count) + n));
    // At the end there is nothing to move, and with keep the index at would fail shiftright's own
    // check.
    if (p != count)
        shiftright(at, n);
}

// Appending is insertion just past the last element, where insertat shifts nothing; with keep the
// call therefore changes nothing.
void vector_t::inserttail(xword_t n, bool keep)
{
    if (n == 0)
        return;
    chkhasdata();
    insertat(getlbound() + getcount(), n, keep);
}

void vector_t::removehead(xword_t n, bool keep)
{
    if (n == 0)
        return;
    const xword_t count = getcount();
    // Taking away everything is handled apart, because lbound + n would no longer be a valid index
    // for the shift. With keep the vector is left as it is.
    if (n >= count) {
        if (!keep)
            destroy();
        return;
    }
    const xword_t lbound = getlbound();
    // For bounds 0 to 4 and n 2, the elements from index 2 move left by 2, and then the upper
    // bound drops to 2. The shift must come first, since shrinking cuts off the tail that still
    // holds wanted elements.
    shiftleft(lbound + n, n);
    if (!keep)
        setbounds(lbound, getubound() - n);
}

// No element has to move, so with keep this does nothing.
void vector_t::removetail(xword_t n, bool keep)
{
    if (n == 0)
        return;
    if (n >= getcount()) {
        if (!keep)
            destroy();
        return;
    }
    if (!keep)
        setbounds(getlbound(), getubound() - n);
}

void vector_t::removeat(xword_t at, xword_t n, bool keep)
{
    // The index is checked even when n is 0, so a bad one always raises.
    chkindex(at);
    if (n == 0)
        return;
    const xword_t lbound = getlbound();
    const xword_t p = at - lbound;
    // The sum is widened so that a huge n cannot wrap and look like an inner range. In 0 to 9, at
    // 2 with n 3 gives 5 < 10: the elements from index 5 move left by 3 and the upper bound
    // becomes 6.
    if (ucard_t(p) + n < getcount()) {
        shiftleft(at + n, n);
        if (!keep)
            setbounds(lbound, getubound() - n);
        return;
    }
    if (keep)
        return;
    // The range reaches the end, so cutting the tail is enough: in 0 to 9, at 7 with n 5 leaves 0
    // to 6. From the first element nothing would remain, and at - 1 would fall below the lower
    // bound.
    if (p == 0)
        destroy();
    else
        setbounds(lbound, at - 1);
}

// index is both the starting point and the result. The search works on a copy, so a miss leaves
// index unchanged.
bool vector_t::findvalue(const rvalue_t& v, xint_t order, xword_t& index) const
{
    xword_t i = index;
    if (!search(v, order, &i))
        return false;
    index = i;
    return true;
}

// Here the start is given apart, and index is overwritten whether or not a match is found; callers
// must go by the answer and not by a change in index.
bool vector_t::findvalue(const rvalue_t& v, xint_t order, xword_t from, xword_t& index) const
{
    xword_t i = from;
    const bool found = search(v, order, &i, &index);
    index = i;
    return found;
}

bool vector_t::serialize(packetbuf_t& pb, bool append) const
{
    // Bounds are asked for only when there is storage; otherwise zeros stand in. Unlike the matrix
    // and lattice forms, this one keeps the lower bound.
    const xword_t words[2] = {hasdata() ? getlbound() : 0, hasdata() ? getubound() : 0};
    return packform(pb, append, words, 2);
}

bool vector_t::deserialize(const packetbuf_t& pb, xword_t& pos) { return unpackform(pb, pos, 2, true); }

// matrix_t

matrix_t::matrix_t(xword_t rows, xword_t cols, typeid_t tid) { create(rows, cols, tid); }

void matrix_t::create(xword_t rows, xword_t cols, typeid_t tid)
{
    // A zero count must be caught here, since 0 - 1 would wrap to an upper bound of 0xFFFFFFFF.
    // The result is an array without storage, and tid is not kept.
    if (rows == 0 || cols == 0) {
        destroy();
        return;
    }
    const xword_t bounds[4] = {0, rows - 1, 0, cols - 1};
    array_t::create(2, bounds, tid);
}

const matrix_t& matrix_t::sample()
{
    static const matrix_t s;
    return s;
}

void matrix_t::chkhasrow(xword_t row) const
{
    if (!hasrow(row))
        BRM_RAISE(err::bounds);
}

void matrix_t::chkhascol(xword_t col) const
{
    if (!hascol(col))
        BRM_RAISE(err::bounds);
}

void matrix_t::chkhascell(xword_t row, xword_t col) const
{
    if (!hascell(row, col))
        BRM_RAISE(err::bounds);
}

// An empty range raises as well: with 5 rows, row 3 takes n of 1 or 2, while 0 and 3 both raise.
void matrix_t::chkisrowrange(xword_t row, xword_t n) const
{
    if (!inrange(row, n, getrowcount()))
        BRM_RAISE(err::bounds);
}

void matrix_t::chkiscolrange(xword_t col, xword_t n) const
{
    if (!inrange(col, n, getcolcount()))
        BRM_RAISE(err::bounds);
}

void matrix_t::chkhasrange(xword_t row1, xword_t col1, xword_t row2, xword_t col2) const
{
    if (!hasrange(row1, col1, row2, col2))
        BRM_RAISE(err::bounds);
}

rvalue_t matrix_t::geteltat(xword_t row, xword_t col) const
{
    return getelt(cellof(*this, row, col).data());
}

lvalue_t matrix_t::geteltref(xword_t row, xword_t col) { return lvalue_t(getrefaddrof(row, col), gettypeid()); }

bool matrix_t::geteltat(xword_t row, xword_t col, const lvalue_t& target, bool check) const
{
    return delivertyped(gettypeid(), getaddrof(row, col), target, check);
}

void matrix_t::seteltat(xword_t row, xword_t col, const rvalue_t& v)
{
    setelt(v, cellof(*this, row, col).data());
}

void* matrix_t::getrefaddrof(xword_t row, xword_t col)
{
    return array_t::getrefaddrof(cellof(*this, row, col).data());
}

const void* matrix_t::getaddrof(xword_t row, xword_t col) const
{
    return array_t::getaddrof(cellof(*this, row, col).data());
}

// The result is a separate vector indexed from 0, whatever the matrix's bounds; each element is
// copied, so later changes to the matrix do not reach it.
vector_t matrix_t::getrowvector(xword_t row) const
{
    chkhasrow(row);
    const xword_t cols = getcolcount();
    vector_t v(0, cols - 1, gettypeid());
    for (xword_t c = 0; c < cols; ++c)
        v.seteltat(c, geteltat(row, c));
    return v;
}

vector_t matrix_t::getcolvector(xword_t col) const
{
    chkhascol(col);
    const xword_t rows = getrowcount();
    vector_t v(0, rows - 1, gettypeid());
    for (xword_t r = 0; r < rows; ++r)
        v.seteltat(r, geteltat(r, col));
    return v;
}

void matrix_t::setrowvector(xword_t row, const vector_t& v)
{
    // The type is compared once up front, so a mismatch raises before any cell is overwritten.
    chkhastype(v.gettypeid());
    chkhasrow(row);
    // The shorter length decides: a vector of 3 put into a row of 5 leaves columns 3 and 4 as they
    // were, and surplus vector elements are ignored.
    const xword_t n = v.getcount() < getcolcount() ? v.getcount() : getcolcount();
    for (xword_t c = 0; c < n; ++c)
        seteltat(row, c, v.geteltat(v.getlbound() + c));
}

void matrix_t::setcolvector(xword_t col, const vector_t& v)
{
    chkhastype(v.gettypeid());
    chkhascol(col);
    const xword_t n = v.getcount() < getrowcount() ? v.getcount() : getrowcount();
    for (xword_t r = 0; r < n; ++r)
        seteltat(r, col, v.geteltat(v.getlbound() + r));
}

namespace {

// Grows dimension k of a by n positions at its end; answers the old scope.
xword_t addpositions(array_t& a, xword_t k, xword_t n)
{
    const xword_t old = a.getscope(k);
    // The old scope is also the zero-based position of the first new row, column or page: 3 rows
    // grown by 2 answer 3, and the new rows are 3 and 4.
    if (n != 0)
        a.setbounds(k, a.getlbound(k), lastof(a.getlbound(k), ucard_t(old) + n));
    return old;
}

// Drops the last n positions of dimension k: all of them release the
// storage, more raise 0x80000007.
void droppositions(array_t& a, xword_t k, xword_t n)
{
    const xword_t scope = a.getscope(k);
    if (n > scope)
        BRM_RAISE(err::bounds);
    // Dropping all positions cannot be written as bounds, since ubound - n would fall below the
    // lower bound. It releases the whole array, so dropping every column of a matrix takes its
    // rows with it.
    if (n == scope)
        a.destroy();
    else if (n != 0)
        a.setbounds(k, a.getlbound(k), a.getubound(k) - n);
}

} // namespace

xword_t matrix_t::addrows(xword_t n) { return addpositions(*this, 1, n); }

xword_t matrix_t::addcols(xword_t n) { return addpositions(*this, 2, n); }

xword_t matrix_t::insertrows(xword_t at, xword_t n)
{
    insert(1, at, n);
    return at;
}

xword_t matrix_t::insertcols(xword_t at, xword_t n)
{
    insert(2, at, n);
    return at;
}

void matrix_t::droprows(xword_t n) { droppositions(*this, 1, n); }

void matrix_t::dropcols(xword_t n) { droppositions(*this, 2, n); }

void matrix_t::clearcell(xword_t row, xword_t col)
{
    clear(cellof(*this, row, col).data());
}

void matrix_t::clearall()
{
    // Running over all of dimension 1 covers every cell. Without storage there are no bounds to
    // start from, so the call does nothing.
    if (hasdata())
        clear(1, getlbound(1), getrowcount());
}

void matrix_t::fillall(const rvalue_t& v)
{
    if (hasdata())
        fill(1, getlbound(1), getrowcount(), v);
}

bool matrix_t::serialize(packetbuf_t& pb, bool append) const
{
    // Only the counts are written, so a matrix comes back with both lower bounds at 0.
    const xword_t words[2] = {getrowcount(), getcolcount()};
    return packform(pb, append, words, 2);
}

bool matrix_t::deserialize(const packetbuf_t& pb, xword_t& pos) { return unpackform(pb, pos, 2, false); }

// lattix_t

lattix_t::lattix_t(xword_t pages, xword_t rows, xword_t cols, typeid_t tid) { create(pages, rows, cols, tid); }

void lattix_t::create(xword_t pages, xword_t rows, xword_t cols, typeid_t tid)
{
    if (pages == 0 || rows == 0 || cols == 0) {
        destroy();
        return;
    }
    // Pages are the first dimension, rows the second and columns the third; the dimension numbers
    // 1, 2 and 3 passed by the methods below follow this order.
    const xword_t bounds[6] = {0, pages - 1, 0, rows - 1, 0, cols - 1};
    array_t::create(3, bounds, tid);
}

const lattix_t& lattix_t::sample()
{
    static const lattix_t s;
    return s;
}

void lattix_t::chkhaspage(xword_t page) const
{
    if (!haspage(page))
        BRM_RAISE(err::bounds);
}

void lattix_t::chkhasrow(xword_t row) const
{
    if (!hasrow(row))
        BRM_RAISE(err::bounds);
}

void lattix_t::chkhascol(xword_t col) const
{
    if (!hascol(col))
        BRM_RAISE(err::bounds);
}

void lattix_t::chkhascell(xword_t page, xword_t row, xword_t col) const
{
    if (!hascell(page, row, col))
        BRM_RAISE(err::bounds);
}

void lattix_t::chkispagerange(xword_t page, xword_t n) const
{
    if (!inrange(page, n, getpagecount()))
        BRM_RAISE(err::bounds);
}

void lattix_t::chkisrowrange(xword_t row, xword_t n) const
{
    if (!inrange(row, n, getrowcount()))
        BRM_RAISE(err::bounds);
}

void lattix_t::chkiscolrange(xword_t col, xword_t n) const
{
    if (!inrange(col, n, getcolcount()))
        BRM_RAISE(err::bounds);
}

void lattix_t::chkhasregion(xword_t page1, xword_t row1, xword_t col1, xword_t page2, xword_t row2,
                            xword_t col2) const
{
    if (!hasregion(page1, row1, col1, page2, row2, col2))
        BRM_RAISE(err::bounds);
}

rvalue_t lattix_t::geteltat(xword_t page, xword_t row, xword_t col) const
{
    return getelt(cellof(*this, page, row, col).data());
}

lvalue_t lattix_t::geteltref(xword_t page, xword_t row, xword_t col)
{
    return lvalue_t(getrefaddrof(page, row, col), gettypeid());
}

bool lattix_t::geteltat(xword_t page, xword_t row, xword_t col, const lvalue_t& target, bool check) const
{
    return delivertyped(gettypeid(), getaddrof(page, row, col), target, check);
}

void lattix_t::seteltat(xword_t page, xword_t row, xword_t col, const rvalue_t& v)
{
    setelt(v, cellof(*this, page, row, col).data());
}

void* lattix_t::getrefaddrof(xword_t page, xword_t row, xword_t col)
{
    return array_t::getrefaddrof(cellof(*this, page, row, col).data());
}

const void* lattix_t::getaddrof(xword_t page, xword_t row, xword_t col) const
{
    return array_t::getaddrof(cellof(*this, page, row, col).data());
}

// The cell's offset in storage order, in the form that getnextelt and setnextelt take as their
// starting point.
pos_t lattix_t::getpos(xword_t page, xword_t row, xword_t col) const
{
    return pos_t(0, calcoffset(cellof(*this, page, row, col).data()));
}

rvalue_t lattix_t::getnextelt(pos_t& pos) const
{
    const ucard_t i = pos.getascard();
    if (i >= getcapacity())
        BRM_RAISE(err::bounds);
    // pos counts elements and not bytes, so the address is the base plus i times the pitch.
    const rvalue_t v = geteltval(static_cast<const word1_t*>(getaddr()) + size_t(i) * getpitch(), gettypeid());
    pos.setascard(i + 1);
    return v;
}

bool lattix_t::getnextelt(pos_t& pos, const lvalue_t& target, bool check) const
{
    const ucard_t i = pos.getascard();
    if (i >= getcapacity())
        BRM_RAISE(err::bounds);
    if (!delivertyped(gettypeid(), static_cast<const word1_t*>(getaddr()) + size_t(i) * getpitch(), target, check))
        return false;
    // pos advances only after a delivery, so after a false answer the caller can ask for the same
    // element again with a target of another type.
    pos.setascard(i + 1);
    return true;
}

void lattix_t::setnextelt(pos_t& pos, const rvalue_t& v)
{
    const ucard_t i = pos.getascard();
    if (i >= getcapacity())
        BRM_RAISE(err::bounds);
    const xword_t rows = getrowcount();
    const xword_t cols = getcolcount();
    // Splits the flat position into indexes, with columns running fastest. With 2 pages, 3 rows
    // and 4 columns, position 17 is page 17 / 12 = 1, row 17 / 4 % 3 = 1, column 17 % 4 = 1. The
    // product is widened so that large row and column counts do not wrap in 32 bits.
    const xword_t at[3] = {getlbound(1) + xword_t(i / (ucard_t(rows) * cols)),
                           getlbound(2) + xword_t(i / cols % rows), getlbound(3) + xword_t(i % cols)};
    setelt(v, at);
    // Reached only if setelt did not raise, so a refused value leaves pos on the same element.
    pos.setascard(i + 1);
}

xword_t lattix_t::addpages(xword_t n) { return addpositions(*this, 1, n); }

xword_t lattix_t::addrows(xword_t n) { return addpositions(*this, 2, n); }

xword_t lattix_t::addcols(xword_t n) { return addpositions(*this, 3, n); }

xword_t lattix_t::insertpages(xword_t at, xword_t n)
{
    insert(1, at, n);
    return at;
}

xword_t lattix_t::insertrows(xword_t at, xword_t n)
{
    insert(2, at, n);
    return at;
}

xword_t lattix_t::insertcols(xword_t at, xword_t n)
{
    insert(3, at, n);
    return at;
}

void lattix_t::droppages(xword_t n) { droppositions(*this, 1, n); }

// Rows are dropped from every page alike, and dropping all of them releases the pages too.
void lattix_t::droprows(xword_t n) { droppositions(*this, 2, n); }

void lattix_t::dropcols(xword_t n) { droppositions(*this, 3, n); }

void lattix_t::clearcell(xword_t page, xword_t row, xword_t col)
{
    clear(cellof(*this, page, row, col).data());
}

void lattix_t::clearall()
{
    if (hasdata())
        clear(1, getlbound(1), getpagecount());
}

void lattix_t::fillall(const rvalue_t& v)
{
    if (hasdata())
        fill(1, getlbound(1), getpagecount(), v);
}

bool lattix_t::serialize(packetbuf_t& pb, bool append) const
{
    // The order of the words must match the dimension order, since unpackform turns word k into
    // dimension k.
    const xword_t words[3] = {getpagecount(), getrowcount(), getcolcount()};
    return packform(pb, append, words, 3);
}

bool lattix_t::deserialize(const packetbuf_t& pb, xword_t& pos) { return unpackform(pb, pos, 3, false); }

} // namespace brm
