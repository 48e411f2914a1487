// adtarr: the framework's n-dimensional typed arrays. arrayimpl_t is the
// shared copy-on-write block under every array, vector, matrix, lattice,
// variant and tag table: elements of one run-time type id in row-major order
// under per-dimension bounds, each element made, copied, compared and
// destroyed through its type's descriptor and relocated as raw bytes. An
// element may itself be an array (type 58), so arrays nest. array_t is the
// value type over the block; stride_t is a two-dimensional view of one
// dimension of the storage.
//
// Terms used throughout: the scope of dimension k is ubound - lbound + 1
// (modulo 2^32, so [l, l - 1], [0, 0xFFFFFFFF] among them, is empty);
// the head count of k is the product of the scopes of dimensions 1..k-1, the
// tail count that of k+1..n; a line along k is the run of scope(k) elements
// that differ only in index k; the cross-section at position p of k is the
// head x tail elements whose index k is p, in row-major order; a major cell
// (a row) is one position of dimension 1, grade elements long.
//
// Shape arrays: the bounds of an array given as an array of type 9 (xword_t)
// with two dimensions, the second of scope 2; row r is {lbound, ubound} of
// one dimension.
//
// The product of the scopes of the non-empty dimensions always fits 32 bits
// (0x8000001E otherwise), so every count of elements computed from the
// bounds is exact.
#pragma once

#include "brumel/core/adtjar.h"

namespace brm {

class array_t;

// The bounds of one dimension, both inclusive and absolute.
struct arrayinfo_t {
    xword_t lbound;
    xword_t ubound;

    xword_t getscope() const { return ubound - lbound + 1; }
};

// A two-dimensional view of one dimension k of an array's storage: the
// lines along k against the positions along k. It does not own or share
// the storage; it is valid while the array is not changed.
class stride_t : public system_t {
public:
    stride_t() = default;
    stride_t(bool vertical, word1_t* data, xword_t pitch, xword_t tail, xword_t head, xword_t size,
             xword_t scope)
        : m_vertical(vertical), m_data(data), m_pitch(pitch), m_tail(tail), m_head(head), m_size(size),
          m_scope(scope)
    {
    }

    bool operator==(const stride_t& o) const;
    bool operator!=(const stride_t& o) const { return !(*this == o); }

    bool isvertical() const { return m_vertical; }
    xword_t getrowcount() const { return m_vertical ? m_head * m_tail : m_scope; }
    xword_t getcolcount() const { return m_vertical ? m_scope : m_head * m_tail; }
    // The element at (row, column): vertical, the row is the line and the
    // column the position along k; otherwise the other way round. 0x80000007
    // outside the view.
    word1_t* operator()(xword_t row, xword_t col) const;

private:
    bool m_vertical = false; // rows are the lines
    word1_t* m_data = nullptr;
    xword_t m_pitch = 0; // elements from one head index to the next
    xword_t m_tail = 0;
    xword_t m_head = 0;
    xword_t m_size = 0; // element size
    xword_t m_scope = 0;
};

// The shared block of an array. A null block is the nil array. Every
// operation is a static member: read-only ones take the block, changing
// ones take the block pointer by reference and make it private (divorce)
// before changing it, so a block whose count is above 1 never changes.
// Argument checks come before any change; a failed operation leaves the
// array as it was. The holder count is atomic, so copies of one array may
// be made and dropped on several threads at once.
class arrayimpl_t : public baseimpl_t {
public:
    void* data;           // capacity x pitch bytes, row-major
    holdcount_t refc;     // handles sharing the block
    xword_t pitch;        // element size
    xword_t amplitude;    // dimensions, at least 1
    typeid_t tid;         // element type
    arrayinfo_t* bounds;  // amplitude records

    // Making and sharing. bounds holds count {lbound, ubound} pairs; 0
    // dimensions raise 0x80000007, an unregistered type 0x80000004, bounds
    // reversed other than the empty [l, l - 1] 0x80000050.
    static arrayimpl_t* makearray(xword_t count, const xword_t* bounds, typeid_t tid);
    static arrayimpl_t* makearray(xword_t count, const arrayinfo_t* bounds, typeid_t tid);
    static arrayimpl_t* fromrange(const rseries_t& s);
    static arrayimpl_t* fromrange(const rseries_t& s, xword_t n);
    static arrayimpl_t* fromrange(const rseries_t& s, xword_t a, xword_t b);
    static void copyarray(arrayimpl_t*& target, arrayimpl_t* source);
    static arrayimpl_t* fakearray(arrayimpl_t* block) { return reference(block); }
    static arrayimpl_t* reference(arrayimpl_t* block);
    static void freearray(arrayimpl_t*& block);
    static void divorce(arrayimpl_t*& block);

    // Measures; dimensions are numbered from 1.
    static xword_t getamplitude(const arrayimpl_t* b) { return b->amplitude; }
    static xword_t getscope(const arrayimpl_t* b, xword_t k) { return b->bounds[k - 1].getscope(); }
    static xword_t getlbound(const arrayimpl_t* b, xword_t k) { return b->bounds[k - 1].lbound; }
    static xword_t getubound(const arrayimpl_t* b, xword_t k) { return b->bounds[k - 1].ubound; }
    static xword_t getvolume(const arrayimpl_t* b) { return getscope(b, 1); }
    static xword_t getgrade(const arrayimpl_t* b) { return tailcount(b, 1); }
    static xword_t getcapacity(const arrayimpl_t* b);
    static xword_t getpitch(const arrayimpl_t* b) { return b->pitch; }
    static xword_t getdepth(const arrayimpl_t* b);
    static typeid_t getencltypeid(const arrayimpl_t* b);
    static xword_t getrefc(const arrayimpl_t* b) { return jar_t::countblock(b); }
    static typeid_t gettypeid(const arrayimpl_t* b) { return b->tid; }
    static const void* getaddr(const arrayimpl_t* b) { return b->data; }
    // The product of the scopes of dimensions 1..k-1, and of k+1..n.
    static xword_t headcount(const arrayimpl_t* b, xword_t k);
    static xword_t tailcount(const arrayimpl_t* b, xword_t k);

    // Access by amplitude indices: 0x80000050 for an index outside its
    // dimension.
    static xword_t calcoffset(const arrayimpl_t* b, const xword_t* indices);
    static void calcindices(const arrayimpl_t* b, xword_t offset, xword_t* indices);
    static const void* getaddrof(const arrayimpl_t* b, const xword_t* indices);
    static void* getrefaddr(arrayimpl_t*& b);
    static void* getrefaddrof(arrayimpl_t*& b, const xword_t* indices);
    static rseries_t getasrange(const arrayimpl_t* b);
    static stride_t getstride(arrayimpl_t*& b, xword_t k, bool vertical);

    // Shape arrays.
    static bool isshape(const arrayimpl_t* b);
    // 0x8000000B unless isshape.
    static void chkisshape(const arrayimpl_t* b);
    static arrayimpl_t* getshape(const arrayimpl_t* b, xword_t k);
    static arrayimpl_t* getframe(const arrayimpl_t* b, xword_t k);
    static arrayimpl_t* getshade(const arrayimpl_t* b);
    static arrayimpl_t* getpacket(const arrayimpl_t* b, xword_t k);

    // Comparison.
    static bool equaltraits(const arrayimpl_t* a, const arrayimpl_t* b);
    static bias_t compare(const arrayimpl_t* a, const arrayimpl_t* b);

    // Reshaping in place.
    static void setshape(arrayimpl_t*& b, const arrayimpl_t* shape);
    static void setshape(arrayimpl_t*& b, xword_t count, const arrayinfo_t* bounds);
    static void setbounds(arrayimpl_t*& b, xword_t k, xword_t lbound, xword_t ubound);
    static void ravel(arrayimpl_t*& b);
    static void waive(arrayimpl_t*& b);
    static void atomize(arrayimpl_t*& b);

    // Clearing and filling.
    static void clear(arrayimpl_t*& b, const xword_t* indices);
    static void clear(arrayimpl_t*& b, xword_t k, xword_t first, xword_t count);
    static void fill(arrayimpl_t*& b, const xword_t* indices, const rvalue_t& v);
    static void fill(arrayimpl_t*& b, xword_t k, xword_t first, xword_t count, const rvalue_t& v);

    // Structural operations (adtarr.ops.cpp). New arrays; the operand is
    // unchanged.
    static arrayimpl_t* transpose(arrayimpl_t* b);
    static arrayimpl_t* commutate(arrayimpl_t* b, const rseries_t& perm);
    static arrayimpl_t* take(const arrayimpl_t* b, const arrayimpl_t* shape, const arrayimpl_t* align);
    static arrayimpl_t* fence(arrayimpl_t* b, xword_t k, bool vertical);
    static arrayimpl_t* partvert(const arrayimpl_t* b, xword_t k, const rseries_t& mask);
    static arrayimpl_t* parthorz(const arrayimpl_t* b, xword_t k, const rseries_t& mask);

    // Structural operations in place.
    static void drop(arrayimpl_t*& b, const arrayimpl_t* shape, const arrayimpl_t* fill);
    static void encase(arrayimpl_t*& b, xword_t k);
    static void enclose(arrayimpl_t*& b, xword_t k);
    static void disclose(arrayimpl_t*& b, const arrayimpl_t* shape);
    static void raze(arrayimpl_t*& b);
    static void annex(arrayimpl_t*& b, const arrayimpl_t* other);
    static void patch(arrayimpl_t*& b, const arrayimpl_t* other);
    static void latch(arrayimpl_t*& b, const arrayimpl_t* other);
    static void append(arrayimpl_t*& b, const arrayimpl_t* other);
    static void stitch(arrayimpl_t*& b, const arrayimpl_t* other);
    static void overlay(arrayimpl_t*& b, const arrayimpl_t* other);
    static void laminate(arrayimpl_t*& b, const arrayimpl_t* other);
    static void reversevert(arrayimpl_t*& b, xword_t k);
    static void reversehorz(arrayimpl_t*& b, xword_t k);
    static void rotatevert(arrayimpl_t*& b, xword_t k, const arrayimpl_t* counts);
    static void rotatehorz(arrayimpl_t*& b, xword_t k, const arrayimpl_t* counts);
    static void amplify(arrayimpl_t*& b, const arrayimpl_t* shape);
    static void amplify(arrayimpl_t*& b, xword_t k, const arrayimpl_t* shape);
    static void abridge(arrayimpl_t*& b, xword_t f, xword_t c);
    static void insert(arrayimpl_t*& b, xword_t k, xword_t at, xword_t n);
    static void remove(arrayimpl_t*& b, xword_t k, xword_t at, xword_t n);
    static void shiftleft(arrayimpl_t*& b, xword_t n, const xword_t* indices);
    static void shiftright(arrayimpl_t*& b, xword_t n, const xword_t* indices);
    static void swap(arrayimpl_t*& b, const xword_t* a, const xword_t* c);
    static void swap(arrayimpl_t*& b, xword_t k, xword_t a, xword_t c, xword_t n);
    static void move(arrayimpl_t*& b, xword_t k, xword_t to, xword_t from, xword_t n);

    // The block of an element of type 58 (an array_t object).
    static arrayimpl_t*& blockof(void* elt);
    static arrayimpl_t* blockof(const void* elt);
    // The capacity of a dimension list, raising 0x8000001E when it does not
    // fit 32 bits.
    static xword_t capacityof(xword_t count, const arrayinfo_t* bounds);
    // The address of the element at linear offset i.
    static word1_t* at(const arrayimpl_t* b, xword_t i)
    {
        return static_cast<word1_t*>(b->data) + size_t(i) * b->pitch;
    }

    // One piece of a new layout of the storage: count elements at dst taken
    // from the old storage at src (moved as bytes), copied from another
    // block at src, or default-constructed.
    struct run_t {
        enum kind_t : word1_t { moved, copied, fresh };
        kind_t kind;
        xword_t src;
        xword_t dst;
        xword_t count;
    };
    // Replaces the storage of the private block b by newcap elements laid
    // out by runs, which cover every new element once; old elements that no
    // run moves are destroyed. A copy or construction that raises leaves b
    // as it was. The bounds are the caller's to replace afterwards.
    static void rebuild(arrayimpl_t* b, xword_t newcap, const run_t* runs, size_t nruns,
                        const arrayimpl_t* other);
    // Replaces the bounds of the private block b.
    static void setdims(arrayimpl_t* b, xword_t count, const arrayinfo_t* bounds);

private:
    // A block of count dimensions with uninitialised, zero-filled storage.
    static arrayimpl_t* alloc(xword_t count, const arrayinfo_t* bounds, typeid_t tid, xword_t pitch);
    static void release(arrayimpl_t* b);
};

// An n-dimensional typed array (type 58): a copy-on-write handle over one
// arrayimpl_t block, or nil. Copies share the block; every changing
// operation makes it private first. Element access goes through the
// container's element operations, so classes derived from it may compare
// their elements in their own way. Nil answers queries with 0 and makes
// operations that need data raise.
class array_t : public jar_t {
public:
    BRM_SELFDESC(tid_array, virtual)

    array_t() = default;
    array_t(const array_t& o);
    explicit array_t(const rseries_t& s);
    array_t(const rseries_t& s, xword_t n);
    array_t(const rseries_t& s, xword_t a, xword_t b);
    array_t(xword_t count, const xword_t* bounds, typeid_t tid);
    ~array_t() override;

    array_t& operator=(const array_t& o);
    array_t& operator+=(const array_t& o)
    {
        append(o);
        return *this;
    }

    void create(const rseries_t& s);
    void create(const rseries_t& s, xword_t n);
    void create(const rseries_t& s, xword_t a, xword_t b);
    void create(xword_t count, const xword_t* bounds, typeid_t tid);
    void destroy();
    void divorce();
    // Divorces, then detaches every element of the storage.
    void detach();

    // Checks.
    void chkhasdata() const;
    void chknodata() const;
    void chkhastype(typeid_t t) const;
    void chkdimension(xword_t k) const;
    void chkhastraits(const array_t& o) const;

    bool hasdata() const { return m_block != nullptr; }
    bool hastype(typeid_t t) const { return sametype(gettypeid(), t); }
    bool hastraits(const array_t& o) const;
    bool hasmoredim(const array_t& o) const { return o.getamplitude() < getamplitude(); }

    // Measures: 0 for nil.
    xword_t getrefc() const;
    xword_t getpitch() const;
    xword_t getamplitude() const;
    typeid_t gettypeid() const;
    xword_t getdepth() const;
    xword_t getgrade() const;
    xword_t getvolume() const;
    xword_t getcapacity() const;
    typeid_t getencltypeid() const;
    xword_t getscope(xword_t k) const;
    xword_t getlbound(xword_t k) const;
    xword_t getubound(xword_t k) const;

    // Elements by amplitude indices.
    rvalue_t getelt(const xword_t* indices) const;
    void setelt(const rvalue_t& v, const xword_t* indices);
    const void* getaddr() const;
    const void* getaddrof(const xword_t* indices) const;
    rseries_t getasrange() const;
    stride_t getstride(xword_t k, bool vertical);
    xword_t calcoffset(const xword_t* indices) const;

    // New arrays.
    array_t transpose() const;
    array_t commutate(const rseries_t& perm) const;
    array_t take(const array_t& shape) const;
    array_t take(const array_t& shape, const array_t& align) const;
    array_t fence(xword_t k, bool vertical) const;
    array_t partvert(xword_t k, const rseries_t& mask) const;
    array_t parthorz(xword_t k, const rseries_t& mask) const;
    array_t getshade() const;
    array_t getshape(xword_t k) const;
    array_t getframe(xword_t k) const;
    array_t getpacket(xword_t k) const;

    // Changes in place.
    void setshape(const array_t& shape);
    void setshape(xword_t count, const arrayinfo_t* bounds);
    void setbounds(xword_t k, xword_t lbound, xword_t ubound);
    void drop(const array_t& shape);
    void drop(const array_t& shape, const array_t& fill);
    void encase(xword_t k);
    void enclose(xword_t k);
    void disclose(const array_t& shape);
    void raze();
    void ravel();
    void waive();
    void atomize();
    void annex(const array_t& o);
    void patch(const array_t& o);
    void latch(const array_t& o);
    void append(const array_t& o);
    void stitch(const array_t& o);
    void overlay(const array_t& o);
    void laminate(const array_t& o);
    void reversevert(xword_t k);
    void reversehorz(xword_t k);
    void rotatevert(xword_t k, const array_t& counts);
    void rotatehorz(xword_t k, const array_t& counts);
    void amplify(const array_t& shape);
    void amplify(xword_t k, const array_t& shape);
    void abridge(xword_t f, xword_t c);
    void insert(xword_t k, xword_t at, xword_t n);
    void remove(xword_t k, xword_t at, xword_t n);
    void shiftleft(xword_t n, const xword_t* indices);
    void shiftright(xword_t n, const xword_t* indices);
    void swap(const xword_t* a, const xword_t* b);
    void swap(xword_t k, xword_t a, xword_t b, xword_t n);
    void move(xword_t k, xword_t to, xword_t from, xword_t n);
    void clear(const xword_t* indices);
    void clear(xword_t k, xword_t first, xword_t count);
    void fill(const xword_t* indices, const rvalue_t& v);
    void fill(xword_t k, xword_t first, xword_t count, const rvalue_t& v);

    // The element sequence in row-major order, whatever the dimensions.
    // False for nil and for fewer than two elements.
    bool sort(srtorder_t order);
    // Searches from the element at the indices to the last one (or to the
    // element at `to`); order 0 sequentially, 1 or 2 by halving a range
    // sorted in that order. On success the indices receive those of the
    // element found.
    bool search(const rvalue_t& v, xint_t order, xword_t* indices) const;
    bool search(const rvalue_t& v, xint_t order, xword_t* from, const xword_t* to) const;

    bool operator==(const array_t& o) const;
    bool operator!=(const array_t& o) const { return !(*this == o); }
    bias_t comparewith(const array_t& o) const;

    static const array_t& sample();

protected:
    friend class arrayimpl_t;

    explicit array_t(arrayimpl_t* block) : m_block(block) {}
    // Takes ownership of block in place of the current one.
    void create(arrayimpl_t* block);
    void* getrefaddr();
    void* getrefaddrof(const xword_t* indices);
    // Heap sort of the elements at offsets first..last through the
    // element operations; false when first >= last.
    bool heapsort(srtorder_t order, xword_t first, xword_t last);
    // The search on offsets first..last.
    bool findoffset(const rvalue_t& v, xint_t order, xword_t first, xword_t last, xword_t& found) const;

    // The forms of the classes of a fixed number of dimensions (adtvec.cpp):
    // the type id, n shape words, then the elements when their type is
    // serializable. The words are {lbound, ubound} (bounds true) or one
    // count per dimension, each dimension then from 0.
    bool packform(packetbuf_t& pb, bool append, const xword_t* words, xword_t n) const;
    bool unpackform(const packetbuf_t& pb, xword_t& pos, xword_t n, bool bounds);

private:
    void siftdown(srtorder_t order, word1_t* base, xword_t pitch, xword_t i, xword_t n);

    arrayimpl_t* m_block = nullptr;
};

} // namespace brm
