// adtaim: comparison results and sort orders. bias_t is what every
// three-way comparison of the framework returns: element descriptors,
// containers, and the comparewith and compare members of every class.
//
// Serialized form of a bias (in the buffer's byte order):
//
// | offset | size | field | meaning                         |
// |--------|------|-------|---------------------------------|
// | 0      | 4    | value | the cmp_t value, xword_t, 0..3  |
#pragma once

#include "brumel/core/adtval.h"

namespace brm {

class packetbuf_t;

// The four results of a comparison.
enum cmp_t : int32_t { cmp_nd = 0, cmp_lt = 1, cmp_eq = 2, cmp_gt = 3 };

// The order of a comparison: order 2 exchanges the operands; every other
// value compares ascending.
enum srtorder_t : int32_t { so_ascending = 1, so_descending = 2 };

// A comparison result. Memsetable: one cmp_t and no virtual table.
class bias_t {
public:
    BRM_SELFDESC(tid_bias, plain)

    bias_t(cmp_t c) : m_cmp(c) {}
    bias_t(xint_t n) { setint(n); }
    bias_t(const bias_t&) = default;
    bias_t& operator=(const bias_t&) = default;

    // The sign of n: negative less, 0 equal, positive greater.
    void setint(xint_t n) { m_cmp = n < 0 ? cmp_lt : n == 0 ? cmp_eq : cmp_gt; }
    cmp_t getcmp() const { return m_cmp; }
    void setcmp(cmp_t c) { m_cmp = c; }

    bool eq() const { return m_cmp == cmp_eq; }
    bool lt() const { return m_cmp == cmp_lt; }
    bool gt() const { return m_cmp == cmp_gt; }
    bool le() const { return m_cmp == cmp_lt || m_cmp == cmp_eq; }
    bool ge() const { return m_cmp == cmp_gt || m_cmp == cmp_eq; }
    bool nd() const { return m_cmp == cmp_nd; }
    // Anything but equal, so an undetermined result counts as not equal.
    bool ne() const { return m_cmp != cmp_eq; }

    // The reverse result: less and greater exchange.
    bias_t operator~() const;
    bool operator==(const bias_t& o) const { return m_cmp == o.m_cmp; }
    bool operator!=(const bias_t& o) const { return m_cmp != o.m_cmp; }

    // The two values as numbers, 0 < 1 < 2 < 3.
    bias_t comparewith(const bias_t& o) const;

    bool serialize(packetbuf_t& buf, bool append) const;
    bool deserialize(const packetbuf_t& buf, xword_t& pos);

    // A bias of value 0.
    static const bias_t& sample();

private:
    cmp_t m_cmp;
};

// The compare (a, b) that BRM_SELFDESC gives the class of row k: a's
// comparewith for a comparable row, undetermined for any other.
template <typeid_t k, class T>
bias_t rowcompare(const T& a, const T& b)
{
    if constexpr (rowcomparable(k))
        return a.comparewith(b);
    else
        return bias_t(cmp_nd);
}

// The six comparison operators of a class ordered by its comparewith, for a
// class that derives from ordered_t of itself: class X_t : public
// ordered_t<X_t>. They are found through the class's arguments only, so a
// derived class's own operators, or its own ordered_t, come first. Not
// equal is anything but equal, so undetermined counts as not equal.
template <class T>
class ordered_t {
    static bias_t order(const T& a, const T& b)
    {
        static_assert(rowcomparable(T::getdt()), "ordered_t: the class's row is not comparable");
        return a.comparewith(b);
    }

    friend bool operator==(const T& a, const T& b) { return order(a, b).eq(); }
    friend bool operator!=(const T& a, const T& b) { return order(a, b).ne(); }
    friend bool operator<(const T& a, const T& b) { return order(a, b).lt(); }
    friend bool operator>(const T& a, const T& b) { return order(a, b).gt(); }
    friend bool operator<=(const T& a, const T& b) { return order(a, b).le(); }
    friend bool operator>=(const T& a, const T& b) { return order(a, b).ge(); }
};

} // namespace brm
