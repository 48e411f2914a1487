// adtset: bit sets, sets of unsigned 32-bit values drawn from a contiguous
// universe [minval, maxval], one bit per possible member in a bit string.
// Schedules keep their minutes, hours, days, weeks and months in them; file
// attributes and the console UI's commands travel as bit sets.
//
// Serialized form, inside a packetbuf_t (numbers in the packet's byte order):
//
//   offset    size             field   meaning
//   0         4                count   xword_t: bits, maxval - minval + 1
//   4         ceil(count / 8)  bits    value minval + k is bit k: bit k mod 8
//                                      of byte k div 8, never reordered
//   4 + b     4                minval  xword_t
//   8 + b     4                maxval  xword_t
//
// A reader refuses a form whose count is not maxval - minval + 1.
#pragma once

#include "brumel/containers/adtbit.h"

namespace brm {

class string_t;
class vector_t;

// Value v is a member exactly when minval <= v <= maxval and bit v - minval
// is set. The bit string always holds maxval - minval + 1 bits, so the
// universe [0, 0xFFFFFFFF] (2^32 bits) cannot be held and is refused with
// 0x80000007; every walk over a universe counts in 64 bits, so a universe
// that ends at 0xFFFFFFFF is walked to its end and no further. Copies share
// the bits until one writes.
class bitset_t : public bitstr_t {
public:
    BRM_SELFDESC(tid_bitset, override)

    // Universe [0, 31], empty.
    static const bitset_t& sample();

    explicit bitset_t(xword_t n = 31);
    bitset_t(xword_t lo, xword_t hi, bool fill);
    bitset_t(xword_t lo, xword_t hi, const rseries_t& series);
    bitset_t(xword_t lo, xword_t hi, xword_t first, xword_t last);
    explicit bitset_t(const rseries_t& series);
    explicit bitset_t(const string_t& text);
    bitset_t(const bitset_t& other, bool complement);
    bitset_t(const bitset_t& other) = default;
    bitset_t& operator=(const bitset_t& other);

    // Queries.
    bool isempty() const { return counteach(true) == 0; }
    bool isfull() const { return isallone(); }
    bool ishosting(xword_t v) const { return v >= m_minval && v <= m_maxval; }
    bool hasmember(xword_t v) const { return ishosting(v) && getbit(v - m_minval); }
    bool hasrange(const bitset_t& other) const { return hasrange(other.m_minval, other.m_maxval); }
    bool hasrange(xword_t lo, xword_t hi) const { return m_minval == lo && m_maxval == hi; }
    // Raises 0x80000007 unless the universe is exactly [lo, hi].
    void chkrange(xword_t lo, xword_t hi) const;
    // Number of members.
    xword_t getsize() const { return counteach(true); }
    xword_t getcapacity() const { return bitstr_t::getsize(); }
    xword_t getminval() const { return m_minval; }
    xword_t getmaxval() const { return m_maxval; }
    void getuniverse(xword_t& lo, xword_t& hi) const;

    // Members. The single-value forms answer whether v lies in the universe.
    void include();
    void exclude();
    bool include(xword_t v);
    bool exclude(xword_t v);
    // The range cut to the universe; 0x80000007 when it misses it entirely.
    void include(xword_t first, xword_t last);
    void exclude(xword_t first, xword_t last);
    // Each member of other (each value of series) in this universe; returns
    // how many there were.
    xword_t include(const bitset_t& other);
    xword_t exclude(const bitset_t& other);
    xword_t include(const rseries_t& series);
    xword_t exclude(const rseries_t& series);
    bitset_t& flip();
    void flip(xword_t v);
    bool flop(xword_t v, bool on) { return on ? include(v) : exclude(v); }
    // The old members are always discarded.
    void setuniverse(xword_t lo, xword_t hi, bool fill);
    void setminval(xword_t v) { setuniverse(v, m_maxval, false); }
    void setmaxval(xword_t v) { setuniverse(m_minval, v, false); }
    // Universe [smallest, largest value of the series]; an empty series
    // gives an empty set over [0, 0].
    void setelements(const rseries_t& series);
    void setelements(xword_t lo, xword_t hi, const rseries_t& series);

    // Set algebra: |= and ^= widen the universe to cover both, &= and -=
    // keep this one.
    bitset_t& operator|=(const bitset_t& other);
    bitset_t& operator^=(const bitset_t& other);
    bitset_t& operator&=(const bitset_t& other);
    bitset_t& operator-=(const bitset_t& other);
    bitset_t operator~() const { return bitset_t(*this, true); }

    // Inclusion by members only; the universes do not matter.
    bool isequal(const bitset_t& other) const;
    bool issubset(const bitset_t& other) const;
    bool issuperset(const bitset_t& other) const { return other.issubset(*this); }
    bool issubseq(const bitset_t& other) const;
    bool issuperseq(const bitset_t& other) const { return other.issubseq(*this); }
    bool isdisjoint(const bitset_t& other) const;
    bool isjoint(const bitset_t& other) const { return !isdisjoint(other); }
    bool isloose(const bitset_t& other) const;
    bool iscouple(const bitset_t& other) const;
    bool operator==(const bitset_t& o) const { return isequal(o); }
    bool operator!=(const bitset_t& o) const { return !isequal(o); }
    bool operator<(const bitset_t& o) const { return issubset(o); }
    bool operator>(const bitset_t& o) const { return issuperset(o); }
    bool operator<=(const bitset_t& o) const { return issubseq(o); }
    bool operator>=(const bitset_t& o) const { return issuperseq(o); }

    // Equal, less (proper subset), greater (proper superset), or not
    // determined when each has a member the other lacks.
    bias_t comparewith(const bitset_t& other) const;

    // Over the union of both universes: values in this only, in both, in
    // other only.
    void partition(const bitset_t& other, xword_t& onlythis, xword_t& both, xword_t& onlyother) const;
    void partition(const bitset_t& other, bitset_t& onlythis, bitset_t& both, bitset_t& onlyother) const;

    // Searches; false, out unchanged, when there is no such value.
    bool getsmallest(xword_t k, xword_t& out) const;
    bool getlargest(xword_t k, xword_t& out) const;
    bool getmaxle(xword_t v, xword_t& out, bool member) const;
    bool getminge(xword_t v, xword_t& out, bool member) const;

    // The members (non-members) ascending in a vector of xword_t with bounds
    // 0 to count - 1; with none the vector is left without storage. Returns
    // the count.
    xword_t getmembers(vector_t& values) const;
    xword_t getnonmembers(vector_t& values) const;
    // Text "{ 1, 2, 7 }" of 2-byte characters ("{  }" when none); returns the
    // number of values listed.
    xword_t getmembers(string_t& text) const;
    xword_t getnonmembers(string_t& text) const;

    bool serialize(packetbuf_t& buf, bool append) const;
    bool deserialize(const packetbuf_t& buf, xword_t& pos);

private:
    // Makes the universe [lo, hi] (ordered) with every bit set to fill.
    void makeuniverse(xword_t lo, xword_t hi, bool fill);
    // Sets or clears the range cut to the universe.
    void setrange(xword_t first, xword_t last, bool bit);
    xword_t listtext(string_t& text, bool member) const;
    xword_t listvalues(vector_t& values, bool member) const;

    xword_t m_minval = 0;
    xword_t m_maxval = 0;
};

bitset_t operator|(const bitset_t& a, const bitset_t& b);
bitset_t operator&(const bitset_t& a, const bitset_t& b);
bitset_t operator^(const bitset_t& a, const bitset_t& b);
bitset_t operator-(const bitset_t& a, const bitset_t& b);

} // namespace brm
