// adtoid: object ids.
#include "brumel/base/adtoid.h"

namespace brm {

// Type ids decide first; names are compared only when the ids are equal, whatever the names hold.
bias_t oid_t::comparewith(const oid_t& o) const
{
    if (m_tid != o.m_tid)
        return bias_t(m_tid < o.m_tid ? cmp_lt : cmp_gt);
    return m_name.comparewith(o.m_name);
}

const oid_t& oid_t::sample()
{
    static const oid_t s;
    return s;
}

} // namespace brm
