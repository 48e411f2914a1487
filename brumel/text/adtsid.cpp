// adtsid: keyed string records: order and byte forms.
#include "brumel/text/adtsid.h"
#include "brumel/core/adtpkt.int.h"

namespace brm {

namespace {

using pkt::getword;
using pkt::putword;
using pkt::writeparts;

} // namespace

// ---- strid_t

const strid_t& strid_t::sample()
{
    static const strid_t s;
    return s;
}

void strid_t::setstrid(const string_t& name, xword_t id)
{
    m_name = name;
    m_id = id;
}

// The number decides first, so ("b", 1) sorts before ("a", 2). The names are compared only when
// the numbers are equal.
bias_t strid_t::comparewith(const strid_t& other) const
{
    if (m_id != other.m_id)
        return m_id < other.m_id ? cmp_lt : cmp_gt;
    return m_name.comparewith(other.m_name);
}

// The name is written with append true because the number already stands in out. The caller's own
// append is handed to writeparts.
bool strid_t::serialize(packetbuf_t& buf, bool append) const
{
    return writeparts(buf, append, [this](packetbuf_t& out) { return putword(out, m_id) && m_name.serialize(out, true); });
}

// Both parts are read straight into the members. When the name fails, m_id already holds the new
// number.
bool strid_t::deserialize(const packetbuf_t& buf, xword_t& pos)
{
    return getword(buf, m_id, pos) && m_name.deserialize(buf, pos);
}

// ---- strstr_t

const strstr_t& strstr_t::sample()
{
    static const strstr_t s;
    return s;
}

strstr_t::strstr_t(const string_t& s, bool both) : m_name(s)
{
    if (both)
        m_value = s;
}

void strstr_t::setnameval(const string_t& s)
{
    m_name = s;
    m_value = s;
}

void strstr_t::setnameval(const string_t& name, const string_t& value)
{
    m_name = name;
    m_value = value;
}

// A result other than equal between the names is returned as it came. ("a", "z") therefore sorts
// before ("b", "a") without a look at the values.
bias_t strstr_t::comparewith(const strstr_t& other) const
{
    const bias_t b = m_name.comparewith(other.m_name);
    return b.eq() ? m_value.comparewith(other.m_value) : b;
}

bool strstr_t::serialize(packetbuf_t& buf, bool append) const
{
    return writeparts(buf, append,
                      [this](packetbuf_t& out) { return m_name.serialize(out, true) && m_value.serialize(out, true); });
}

bool strstr_t::deserialize(const packetbuf_t& buf, xword_t& pos)
{
    return m_name.deserialize(buf, pos) && m_value.deserialize(buf, pos);
}

// ---- stritem_t

const stritem_t& stritem_t::sample()
{
    // The class has no default constructor, so the state is passed here.
    static const stritem_t s(0);
    return s;
}

// The order state, data, name differs from the constructor's argument order and must match
// deserialize, which has no tags to find a part by.
bool stritem_t::serialize(packetbuf_t& buf, bool append) const
{
    return writeparts(buf, append, [this](packetbuf_t& out) {
        return putword(out, m_state) && m_data.serialize(out, true) && m_name.serialize(out, true);
    });
}

bool stritem_t::deserialize(const packetbuf_t& buf, xword_t& pos)
{
    return getword(buf, m_state, pos) && m_data.deserialize(buf, pos) && m_name.deserialize(buf, pos);
}

} // namespace brm
