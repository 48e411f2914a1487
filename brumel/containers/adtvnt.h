// adtvnt: variants, growable sequences of unions: each element may hold a
// value of any registered type or nothing. They are the framework's
// argument lists and records of anything: remote-call messages, rows of
// database downloads and fetches, wave-device positions and formats.
//
// Serialized form (in the packet buffer's byte order):
//
// | offset | size       | field    | meaning                                 |
// |--------|------------|----------|-----------------------------------------|
// | 0      | 4          | count    | xword_t: the elements in use            |
// | 4      | the unions | elements | count unions in index order, each in    |
// |        |            |          | the union's form (adtuni.h); spare      |
// |        |            |          | slots are not written                   |
//
// A reader accepts no more elements than the bytes left can hold (4 bytes
// each at least); when an element cannot be read it keeps the elements
// read before it, the count saying how many. A reader of a known shape
// (the remote-call message) checks the count and each element's type id
// before it reads the element's value.
#pragma once

#include "brumel/core/adtuni.h"
#include "brumel/core/adtvec.h"

namespace brm {

// A vector of unions from index 0 (its length is the capacity) plus the
// count of elements in use, 0 to capacity. Slots from the count on are
// spare: shrinking only lowers the count, so they keep their unions, and
// growing reuses them as they are. Copies share the vector until one of
// them writes. Serializable, not comparable (type 60).
class variant_t : public vector_t {
public:
    BRM_SELFDESC(tid_variant, override)

    variant_t() = default;
    variant_t(const variant_t& o) = default;
    // n empty unions, count n.
    explicit variant_t(xword_t n);
    explicit variant_t(const rseries_t& s) { create(s); }
    ~variant_t() override = default;

    variant_t& operator=(const variant_t& o) = default;

    // 26 empty unions, the first holding v; count 1.
    void create(const rvalue_t& v);
    // One union per value of s; count n (an empty series: no vector).
    void create(const rseries_t& s);
    void destroy();
    // Count 0, every slot kept as a spare slot with its union.
    void clear() { m_count = 0; }
    void setcapacity(xword_t n) { mallocate(n); }
    // 0 destroys; above the count the capacity first becomes n.
    void setcount(xword_t n);

    // These check the index against the capacity only (0x80000007).
    typeid_t gettypeof(xword_t i) const;
    // 0x80000002 for an empty union.
    rvalue_t getvalueat(xword_t i) const;
    lvalue_t getrefat(xword_t i);
    // With check, false when the target is of another type than the union.
    bool getvalueat(xword_t i, const lvalue_t& target, bool check) const;
    union_t operator[](xword_t i) const;

    // These need i below the count (0x80000007); with check, a non-empty
    // element takes only a value of its own type (0x8000000D).
    void setitemat(xword_t i, const union_t& u, bool check);
    void setvalueat(xword_t i, const rvalue_t& v, bool check);

    variant_t& appendnil();
    // One more element, the union of the slot it takes as that slot held
    // it (empty in a new slot): a list refilled over and over writes its
    // values into unions that keep their blocks.
    union_t& appendslot();
    variant_t& appenditem(const union_t& u);
    variant_t& appendval(const rvalue_t& v);
    variant_t& operator,(const rvalue_t& v) { return appendval(v); }
    // The elements of w after the count (the spare slots are dropped
    // first); w's spare slots come along as spare slots.
    variant_t& append(const variant_t& w);
    variant_t& operator+=(const variant_t& w) { return append(w); }

    // i up to the count (0x80000007): n new empty unions before i.
    void insertat(xword_t i, xword_t n);
    void inserthead(xword_t n) { insertat(0, n); }
    void inserttail(xword_t n) { insertat(m_count, n); }
    void removehead(xword_t n);
    void removetail(xword_t n);
    void removeat(xword_t i, xword_t n);
    void swap(xword_t i, xword_t j) { vector_t::swap(i, j); }
    void lshift(xword_t from, xword_t n) { vector_t::shiftleft(from, n); }
    void rshift(xword_t from, xword_t n) { vector_t::shiftright(from, n); }

    xword_t getcount() const { return m_count; }
    bool isempty() const { return m_count == 0; }
    bool isvalid(xword_t i) const { return i < m_count; }
    bool isrange(xword_t a, xword_t b) const { return isvalid(a) && isvalid(b); }
    // The same count and the same type at every index; with equal counts a
    // series not of typeid_t raises 0x8000000D.
    bool hastids(const rseries_t& tids) const;
    void chknotempty() const;
    void chkisvalid(xword_t i) const;
    void chkisrange(xword_t a, xword_t b) const;

    // Searches the elements in use from index (or from `from` through
    // index), which must be below the count (0x80000007); v is a union.
    bool lookup(const rvalue_t& v, xint_t order, xword_t& index) const;
    bool lookup(const rvalue_t& v, xint_t order, xword_t from, xword_t& index) const;

    // Equal counts and equal element vectors, spare slots included.
    bool operator==(const variant_t& o) const;
    bool operator!=(const variant_t& o) const { return !(*this == o); }

    static constexpr bool comparable() { return false; }
    static constexpr bool serializable() { return true; }
    bool serialize(packetbuf_t& pb, bool append) const;
    bool deserialize(const packetbuf_t& pb, xword_t& pos);
    // As deserialize, false unless the form has as many elements as tids
    // (of typeid_t) and each holds a value of the type at its index.
    bool deserialize(const packetbuf_t& pb, xword_t& pos, const rseries_t& tids);

    static const variant_t& sample();

protected:
    void setcountto(xword_t n) { m_count = n; }
    union_t* getptr();
    const union_t* gethdl() const;
    union_t* getrefaddrof(xword_t i);
    const union_t* getaddrof(xword_t i) const;
    // Re-allocation to n slots: 0 destroys; the count drops to n when above.
    void mallocate(xword_t n);
    // The form's reader; with shape, the n types the elements must hold.
    bool readform(const packetbuf_t& pb, xword_t& pos, const typeid_t* shape, xword_t n);
    // Room for k more elements: 10 slots at first, then 9 more at a time.
    void autoexpand(xword_t k);

private:
    // The capacity.
    xword_t getslots() const { return vector_t::getcount(); }

    xword_t m_count = 0;
};

} // namespace brm
