// adttup: tuples, fixed-length sequences of typed values whose element types
// are chosen at run time (a record without a declaration). Database rows,
// search keys and configuration records are built on them; pair_t (adtpai)
// and triple_t (adttim) are tuples of two and three elements.
//
// Serialized form (in the packet buffer's byte order):
//
// | offset  | size        | field    | meaning                               |
// |---------|-------------|----------|---------------------------------------|
// | 0       | 4           | count n  | xword_t; 0 for an empty tuple, and    |
// |         |             |          | then nothing follows                  |
// | 4       | 4n          | type ids | typeid_t each, element 0 first        |
// | 4 + 4n  | the values  | values   | each in its element type's form,      |
// |         |             |          | element 0 first                       |
#pragma once

#include "brumel/core/adtjar.h"

namespace brm {

class packetbuf_t;
class vector_t;

// The shared block of a tuple: the entry table {offset, type id} of count
// elements, the data block, an atomic holder count, the count, the data
// size (the sum of the element sizes) and the extent of the data block.
// Elements follow one another in the order of their types, each placed at
// the next offset that suits its size's alignment (so an object is never
// misaligned); exchange permutes the entries without moving data.
class tupleimpl_t : public baseimpl_t {
public:
    struct entry_t {
        xword_t offset;
        typeid_t tid;
    };

    // A block of n default elements of the types tids: 0x80000004 for an
    // unregistered type, 0x80000007 when the data would not fit 32 bits.
    static tupleimpl_t* make(const typeid_t* tids, xword_t n);
    static void unmake(tupleimpl_t*& block);
    static void divorce(tupleimpl_t*& block);

    void* addressof(xword_t i) const { return static_cast<word1_t*>(data) + entries[i].offset; }

    entry_t* entries;
    void* data;
    holdcount_t refc;
    xword_t count;
    xword_t size;
    xword_t extent;

private:
    static tupleimpl_t* alloc(xword_t n, xword_t extent);
    static void release(tupleimpl_t* block);
};

// A fixed-length sequence of typed values, or empty (no block). Copies share
// the block; a write makes it private first. The count and the element
// types of a block never change: another shape is a new block. A tuple
// belongs to one thread at a time; its block's holder count is atomic, so
// copies may be made and dropped on several threads at once.
class tuple_t : public jar_t {
public:
    BRM_SELFDESC(tid_tuple, virtual)

    tuple_t() = default;
    tuple_t(const tuple_t& o);
    // One element per type id of the series: 0x80000008 when the series is
    // not of typeid_t, 0x80000007 when it is empty, 0x80000004 for an
    // unregistered type.
    explicit tuple_t(const rseries_t& tids);
    // One element per type id of the vector: 0x80000007 when it has no
    // elements, 0x80000008 when they are not of typeid_t, 0x80000004 for an
    // unregistered type.
    explicit tuple_t(const vector_t& tids);
    // count elements of type t: 0x80000008 for an unregistered type; a
    // count of 0 gives an empty tuple.
    tuple_t(xword_t count, typeid_t t);
    ~tuple_t() override;

    tuple_t& operator=(const tuple_t& o);

    void create(const rseries_t& tids);
    void create(const vector_t& tids);
    void create(xword_t count, typeid_t t);
    void destroy();
    // Makes the block private.
    void divorce();
    // Divorces, then detaches every element.
    void detach();

    bool hasdata() const { return m_block != nullptr; }
    xword_t getcount() const { return m_block ? m_block->count : 0; }
    xword_t getrefc() const { return countblock(m_block); }
    bool isindex(xword_t i) const { return i < getcount(); }
    // Same count and the same type at every index; with equal counts a
    // series not of typeid_t raises 0x8000000D.
    bool hastids(const rseries_t& tids) const;
    // Both empty, or the same count, data size and types.
    bool hastraits(const tuple_t& o) const;
    bool hastype(xword_t i, typeid_t t) const { return sametype(gettypeof(i), t); }
    void chkhasdata() const;
    void chkhastraits(const tuple_t& o) const;
    void chkhastype(xword_t i, typeid_t t) const;

    // The element type ids into out, re-created as [0, count - 1] of
    // typeid_t; returns the count. An empty tuple leaves out untouched and
    // returns 0.
    xword_t gettids(vector_t& out) const;
    // 0 for an empty tuple; 0x80000007 for an index not below the count.
    typeid_t gettypeof(xword_t i) const;
    // The element, writable after making the block private: 0x80000002 when
    // empty, 0x80000007 for a bad index.
    lvalue_t getrefat(xword_t i);
    rvalue_t geteltat(xword_t i) const;
    // Assigns element i to the live target. A bad index raises 0x80000007;
    // an empty tuple or a target of another type gives false when nothrow,
    // else 0x8000000D.
    bool geteltat(xword_t i, const lvalue_t& target, bool nothrow) const;
    // Assigns v to element i: 0x8000000D when its type differs.
    void seteltat(xword_t i, const rvalue_t& v);
    // Exchanges the entries a and b; the data stays where it is.
    void exchange(xword_t a, xword_t b);

    // Empty first; then by count, data size, and each element in turn (type
    // id, then the value when comparable, else not determined).
    bias_t comparewith(const tuple_t& o) const;

    bool serialize(packetbuf_t& pb, bool append) const;
    // A count that the bytes left cannot hold, an unregistered or
    // unserializable element type, or a bad type list gives false with the
    // tuple unchanged; a failed value read leaves the new types with the
    // values read so far.
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

    static const tuple_t& sample();

protected:
    void* getrefaddrof(xword_t i);
    const void* getaddrof(xword_t i) const;
    // 0x80000002 when empty, 0x80000007 for a bad index.
    void chkindex(xword_t i) const;
    // Replaces the block by one of the types tids.
    void makeblock(const typeid_t* tids, xword_t n);

private:
    tupleimpl_t* m_block = nullptr;
};

} // namespace brm
