// adtoid: object ids.
#include "brumel/containers/adtoid.h"

#include "brumel/core/adtpkt.h"

namespace brm {

bias_t oid_t::comparewith(const oid_t& o) const
{
    if (m_tid != o.m_tid)
        return bias_t(m_tid < o.m_tid ? cmp_lt : cmp_gt);
    return m_name.comparewith(o.m_name);
}

bool oid_t::serialize(packetbuf_t& buf, bool append) const
{
    if (!append)
        return false;
    if (!buf.packfrom(rvalue_t(m_tid), true))
        return false;
    return m_name.serialize(buf, true);
}

// The type id stays in the oid when the name cannot be read.
bool oid_t::deserialize(const packetbuf_t& buf, xword_t& pos)
{
    if (!buf.unpackinto(lvalue_t(m_tid), pos))
        return false;
    return m_name.deserialize(buf, pos);
}

const oid_t& oid_t::sample()
{
    static const oid_t s;
    return s;
}

} // namespace brm
