// adtvec: arrays of a fixed number of dimensions with an index vocabulary:
// vectors (one dimension, any lower bound), matrices (rows and columns from
// 0) and lattices (pages, rows and columns from 0). They keep no data of
// their own: storage, sharing and element work are the array's (adtarr).
// Variants, tag tables, maps and the database's vectors build on vector_t;
// the console canvas on lattix_t.
//
// Serialized forms (counts and bounds xword_t, the type id typeid_t, each
// in the packet buffer's byte order):
//
// | class    | offset | size | field                                        |
// |----------|--------|------|----------------------------------------------|
// | vector_t | 0      | 4    | element type id t; 0: no storage, nothing    |
// |          |        |      | follows                                      |
// |          | 4      | 4    | lbound                                       |
// |          | 8      | 4    | ubound                                       |
// |          | 12     | ...  | the elements lbound..ubound in their type's  |
// |          |        |      | form, only when t is serializable            |
// | matrix_t | 0      | 4    | t; 0: no storage, nothing follows            |
// |          | 4      | 4    | rows                                         |
// |          | 8      | 4    | columns                                      |
// |          | 12     | ...  | the elements row by row (t serializable)     |
// | lattix_t | 0      | 4    | t; 0: no storage, nothing follows            |
// |          | 4      | 4    | pages                                        |
// |          | 8      | 4    | rows                                         |
// |          | 12     | 4    | columns                                      |
// |          | 16     | ...  | the elements page by page, row by row        |
// |          |        |      | (t serializable)                             |
//
// When t is not serializable only the shape is written and a reader makes
// default elements of that shape. A reader accepts no more serialized
// elements than bytes remain; elements made from the shape alone (t not
// serializable, or a type whose elements may write no bytes, as a
// callback's default writes none, with more elements than bytes remain)
// are no more than shapesperbyte for each byte of the shape's form (12 or
// 16). It refuses an unregistered type, a type whose making takes system
// resources (makesresources) and reversed bounds, and ends with false at
// the first element that cannot be read, keeping those read before it.
#pragma once

#include "brumel/core/adtarr.h"
#include "brumel/core/adtpos.h"

namespace brm {

// Elements a reader makes from a shape alone for each byte of the shape's
// form: one, as every serialized element takes a byte at least.
constexpr xword_t shapesperbyte = 1;

// A one-dimensional array indexed from lbound to ubound (type 62).
// Comparable and serializable. Without storage it has count 0.
class vector_t : public array_t {
public:
    BRM_SELFDESC(tid_vector, override)

    vector_t() = default;
    vector_t(const vector_t& o) = default;
    explicit vector_t(const rseries_t& s) : array_t(s) {}
    vector_t(xword_t lbound, xword_t ubound, typeid_t tid);
    ~vector_t() override = default;

    vector_t& operator=(const vector_t& o) = default;
    vector_t& operator+=(const vector_t& o)
    {
        append(o);
        return *this;
    }

    using array_t::create;
    void create(xword_t lbound, xword_t ubound, typeid_t tid);

    xword_t getcount() const { return getcapacity(); }
    bool isempty() const { return getcount() == 0; }
    using array_t::getlbound;
    using array_t::getubound;
    xword_t getlbound() const { return array_t::getlbound(1); }
    xword_t getubound() const { return array_t::getubound(1); }
    using array_t::setbounds;
    void setbounds(xword_t lbound, xword_t ubound) { array_t::setbounds(1, lbound, ubound); }
    void setlbound(xword_t lbound) { setbounds(lbound, getubound()); }
    void setubound(xword_t ubound) { setbounds(getlbound(), ubound); }
    // 0 releases the storage; otherwise the bounds become [lbound,
    // lbound + n - 1].
    void setcount(xword_t n);

    // 0x80000007 unless lbound <= i <= ubound.
    void chkindex(xword_t i) const;
    lvalue_t geteltref(xword_t i);

protected:
    // The jar's reference to an element by its address, beside the above.
    using jar_t::geteltref;

public:
    rvalue_t geteltat(xword_t i) const;
    // Assigns element i to the live target; with check, false when the
    // target is of another type (otherwise 0x8000000D).
    bool geteltat(xword_t i, const lvalue_t& target, bool check) const;
    void seteltat(xword_t i, const rvalue_t& v);

    using array_t::swap;
    void swap(xword_t i, xword_t j);
    using array_t::shiftleft;
    using array_t::shiftright;
    // The elements from index i on move n places down (the n before i are
    // destroyed, the last n places get default elements), or up (the last
    // n are destroyed, the n places from i get default elements).
    void shiftleft(xword_t i, xword_t n);
    void shiftright(xword_t i, xword_t n);

    // keep: the bounds stay as they are.
    void insertat(xword_t at, xword_t n, bool keep);
    void inserthead(xword_t n, bool keep) { insertat(0, n, keep); }
    void inserttail(xword_t n, bool keep);
    void removehead(xword_t n, bool keep);
    void removetail(xword_t n, bool keep);
    void removeat(xword_t at, xword_t n, bool keep);
    void remexclhead(bool keep) { removetail(getcount() - 1, keep); }
    void remexcltail(bool keep) { removehead(getcount() - 1, keep); }

    // Searches from index to the end (or from `from` through index); order
    // 0 sequentially, 1 or 2 by halving a vector sorted so. On success
    // index receives the index found, else the start index. False without
    // storage.
    bool findvalue(const rvalue_t& v, xint_t order, xword_t& index) const;
    bool findvalue(const rvalue_t& v, xint_t order, xword_t from, xword_t& index) const;

    static constexpr bool comparable() { return true; }
    static constexpr bool serializable() { return true; }
    bool serialize(packetbuf_t& pb, bool append) const;
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

    static const vector_t& sample();

protected:
    void* getrefaddrof(xword_t i);
    const void* getaddrof(xword_t i) const;
};

// A two-dimensional array of rows and columns, both from 0 (type 64);
// stored row by row. Serializable, not comparable.
class matrix_t : public array_t {
public:
    BRM_SELFDESC(tid_matrix, override)

    matrix_t() = default;
    matrix_t(const matrix_t& o) = default;
    matrix_t(xword_t rows, xword_t cols, typeid_t tid);
    ~matrix_t() override = default;

    matrix_t& operator=(const matrix_t& o) = default;
    matrix_t& operator+=(const matrix_t& o)
    {
        append(o);
        return *this;
    }

    using array_t::create;
    // A 0 for rows or columns leaves it without storage.
    void create(xword_t rows, xword_t cols, typeid_t tid);

    xword_t getrowcount() const { return getscope(1); }
    xword_t getcolcount() const { return getscope(2); }
    bool isempty() const { return getrowcount() == 0; }
    bool hasonerow() const { return getrowcount() == 1; }
    bool hasonecol() const { return getcolcount() == 1; }
    bool hasrow(xword_t row) const { return row < getrowcount(); }
    bool hascol(xword_t col) const { return col < getcolcount(); }
    bool hascell(xword_t row, xword_t col) const { return hasrow(row) && hascol(col); }
    bool hasrange(xword_t row1, xword_t col1, xword_t row2, xword_t col2) const
    {
        return hascell(row1, col1) && hascell(row2, col2);
    }
    // Each raises 0x80000007.
    void chkhasrow(xword_t row) const;
    void chkhascol(xword_t col) const;
    void chkhascell(xword_t row, xword_t col) const;
    void chkisrowrange(xword_t row, xword_t n) const;
    void chkiscolrange(xword_t col, xword_t n) const;
    void chkhasrange(xword_t row1, xword_t col1, xword_t row2, xword_t col2) const;

    rvalue_t operator()(xword_t row, xword_t col) const { return geteltat(row, col); }
    rvalue_t geteltat(xword_t row, xword_t col) const;
    lvalue_t geteltref(xword_t row, xword_t col);

protected:
    // The jar's reference to an element by its address, beside the above.
    using jar_t::geteltref;

public:
    bool geteltat(xword_t row, xword_t col, const lvalue_t& target, bool check) const;
    void seteltat(xword_t row, xword_t col, const rvalue_t& v);

    // A vector [0, n - 1] of copies of one row or column.
    vector_t getrowvector(xword_t row) const;
    vector_t getcolvector(xword_t col) const;
    // Assigns the first min(columns or rows, count) elements of v.
    void setrowvector(xword_t row, const vector_t& v);
    void setcolvector(xword_t col, const vector_t& v);

    // Return the old count.
    xword_t addrows(xword_t n);
    xword_t addcols(xword_t n);
    // Return at.
    xword_t insertrows(xword_t at, xword_t n);
    xword_t insertcols(xword_t at, xword_t n);
    // The last n: n equal to the count releases the storage, more raises
    // 0x80000007.
    void droprows(xword_t n);
    void dropcols(xword_t n);
    void removerows(xword_t at, xword_t n) { remove(1, at, n); }
    void removecols(xword_t at, xword_t n) { remove(2, at, n); }
    void swaprows(xword_t a, xword_t b, xword_t n) { swap(1, a, b, n); }
    void swapcols(xword_t a, xword_t b, xword_t n) { swap(2, a, b, n); }
    void moverows(xword_t to, xword_t from, xword_t n) { move(1, to, from, n); }
    void movecols(xword_t to, xword_t from, xword_t n) { move(2, to, from, n); }
    void clearrows(xword_t at, xword_t n) { clear(1, at, n); }
    void clearcols(xword_t at, xword_t n) { clear(2, at, n); }
    void clearcell(xword_t row, xword_t col);
    void clearall();
    void fillrows(xword_t at, const rvalue_t& v, xword_t n) { fill(1, at, n, v); }
    void fillcols(xword_t at, const rvalue_t& v, xword_t n) { fill(2, at, n, v); }
    void fillall(const rvalue_t& v);

    static constexpr bool comparable() { return false; }
    static constexpr bool serializable() { return true; }
    bool serialize(packetbuf_t& pb, bool append) const;
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

    static const matrix_t& sample();

protected:
    void* getrefaddrof(xword_t row, xword_t col);
    const void* getaddrof(xword_t row, xword_t col) const;
};

// A three-dimensional array of pages, rows and columns, all from 0 (type
// 65); stored page by page, then row by row. The linear index of an element
// is its offset in that order. Serializable, not comparable.
class lattix_t : public array_t {
public:
    BRM_SELFDESC(tid_lattix, override)

    lattix_t() = default;
    lattix_t(const lattix_t& o) = default;
    lattix_t(xword_t pages, xword_t rows, xword_t cols, typeid_t tid);
    ~lattix_t() override = default;

    lattix_t& operator=(const lattix_t& o) = default;
    lattix_t& operator+=(const lattix_t& o)
    {
        append(o);
        return *this;
    }

    using array_t::create;
    // Any 0 leaves it without storage.
    void create(xword_t pages, xword_t rows, xword_t cols, typeid_t tid);

    xword_t getpagecount() const { return getscope(1); }
    xword_t getrowcount() const { return getscope(2); }
    xword_t getcolcount() const { return getscope(3); }
    bool isempty() const { return getpagecount() == 0; }
    bool hasonepage() const { return getpagecount() == 1; }
    bool hasonerow() const { return getrowcount() == 1; }
    bool hasonecol() const { return getcolcount() == 1; }
    bool haspage(xword_t page) const { return page < getpagecount(); }
    bool hasrow(xword_t row) const { return row < getrowcount(); }
    bool hascol(xword_t col) const { return col < getcolcount(); }
    bool hascell(xword_t page, xword_t row, xword_t col) const { return haspage(page) && hasrow(row) && hascol(col); }
    bool hasregion(xword_t page1, xword_t row1, xword_t col1, xword_t page2, xword_t row2, xword_t col2) const
    {
        return hascell(page1, row1, col1) && hascell(page2, row2, col2);
    }
    // Each raises 0x80000007.
    void chkhaspage(xword_t page) const;
    void chkhasrow(xword_t row) const;
    void chkhascol(xword_t col) const;
    void chkhascell(xword_t page, xword_t row, xword_t col) const;
    void chkispagerange(xword_t page, xword_t n) const;
    void chkisrowrange(xword_t row, xword_t n) const;
    void chkiscolrange(xword_t col, xword_t n) const;
    void chkhasregion(xword_t page1, xword_t row1, xword_t col1, xword_t page2, xword_t row2, xword_t col2) const;

    rvalue_t operator()(xword_t page, xword_t row, xword_t col) const { return geteltat(page, row, col); }
    rvalue_t geteltat(xword_t page, xword_t row, xword_t col) const;
    lvalue_t geteltref(xword_t page, xword_t row, xword_t col);

protected:
    // The jar's reference to an element by its address, beside the above.
    using jar_t::geteltref;

public:
    bool geteltat(xword_t page, xword_t row, xword_t col, const lvalue_t& target, bool check) const;
    void seteltat(xword_t page, xword_t row, xword_t col, const rvalue_t& v);

    // The linear walk: a position {0, linear index}; the element at index
    // segment x 2^32 + offset, then one step on. 0x80000007 past the last.
    pos_t getpos(xword_t page, xword_t row, xword_t col) const;
    rvalue_t getnextelt(pos_t& pos) const;
    bool getnextelt(pos_t& pos, const lvalue_t& target, bool check) const;
    void setnextelt(pos_t& pos, const rvalue_t& v);

    xword_t addpages(xword_t n);
    xword_t addrows(xword_t n);
    xword_t addcols(xword_t n);
    xword_t insertpages(xword_t at, xword_t n);
    xword_t insertrows(xword_t at, xword_t n);
    xword_t insertcols(xword_t at, xword_t n);
    void droppages(xword_t n);
    void droprows(xword_t n);
    void dropcols(xword_t n);
    void removepages(xword_t at, xword_t n) { remove(1, at, n); }
    void removerows(xword_t at, xword_t n) { remove(2, at, n); }
    void removecols(xword_t at, xword_t n) { remove(3, at, n); }
    void swappages(xword_t a, xword_t b, xword_t n) { swap(1, a, b, n); }
    void swaprows(xword_t a, xword_t b, xword_t n) { swap(2, a, b, n); }
    void swapcols(xword_t a, xword_t b, xword_t n) { swap(3, a, b, n); }
    void movepages(xword_t to, xword_t from, xword_t n) { move(1, to, from, n); }
    void moverows(xword_t to, xword_t from, xword_t n) { move(2, to, from, n); }
    void movecols(xword_t to, xword_t from, xword_t n) { move(3, to, from, n); }
    void clearpages(xword_t at, xword_t n) { clear(1, at, n); }
    void clearrows(xword_t at, xword_t n) { clear(2, at, n); }
    void clearcols(xword_t at, xword_t n) { clear(3, at, n); }
    void clearcell(xword_t page, xword_t row, xword_t col);
    void clearall();
    void fillpages(xword_t at, const rvalue_t& v, xword_t n) { fill(1, at, n, v); }
    void fillrows(xword_t at, const rvalue_t& v, xword_t n) { fill(2, at, n, v); }
    void fillcols(xword_t at, const rvalue_t& v, xword_t n) { fill(3, at, n, v); }
    void fillall(const rvalue_t& v);

    static constexpr bool comparable() { return false; }
    static constexpr bool serializable() { return true; }
    bool serialize(packetbuf_t& pb, bool append) const;
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

    static const lattix_t& sample();

protected:
    void* getrefaddrof(xword_t page, xword_t row, xword_t col);
    const void* getaddrof(xword_t page, xword_t row, xword_t col) const;
};

} // namespace brm
