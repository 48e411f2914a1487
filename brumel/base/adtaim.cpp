// adtaim: comparison results.
#include "brumel/base/adtaim.h"

namespace brm {

// Reverses less and greater, compares two results by subtracting their codes, and keeps one shared
// sample.
bias_t bias_t::operator~() const
{
    switch (m_cmp) {
    case cmp_lt:
        return bias_t(cmp_gt);
    case cmp_gt:
        return bias_t(cmp_lt);
    // Every other code is its own reverse.
    default:
        return *this;
    }
}

bias_t bias_t::comparewith(const bias_t& o) const
{
    return bias_t(xint_t(m_cmp) - xint_t(o.m_cmp));
}

const bias_t& bias_t::sample()
{
    static const bias_t s(cmp_nd);
    return s;
}

} // namespace brm
