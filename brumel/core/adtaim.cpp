// adtaim: comparison results.
#include "brumel/core/adtaim.h"

#include "brumel/core/adtpkt.h"

namespace brm {

// Gives the result for swapped operands: less and greater trade places, any other result stays.
bias_t bias_t::operator~() const
{
    switch (m_cmp) {
    case cmp_lt:
        return bias_t(cmp_gt);
    case cmp_gt:
        return bias_t(cmp_lt);
    default:
        return *this;
    }
}

bias_t bias_t::comparewith(const bias_t& o) const
{
    return bias_t(xint_t(m_cmp) - xint_t(o.m_cmp));
}

bool bias_t::serialize(packetbuf_t& buf, bool append) const
{
    if (!append)
        return false;
    // Widened to xword_t so that the form has a fixed size whatever the enum's own.
    const xword_t v = xword_t(m_cmp);
    return buf.packfrom(rvalue_t(&v, tid_xword), true);
}

bool bias_t::deserialize(const packetbuf_t& buf, xword_t& pos)
{
    xword_t v = 0;
    xword_t at = pos;
    // The value is unsigned, so one bound covers the range. A refused form changes neither pos nor
    // the result held.
    if (!buf.unpackinto(lvalue_t(&v, tid_xword), at) || v > xword_t(cmp_gt))
        return false;
    m_cmp = cmp_t(v);
    pos = at;
    return true;
}

const bias_t& bias_t::sample()
{
    static const bias_t s(cmp_nd);
    return s;
}

} // namespace brm
