// adtdte: periods (an amount in a unit, converted through days) and date
// lines (the created, accessed and modified stamps of an entry).
#include "brumel/text/adtdte.h"
#include "brumel/core/adtpkt.h"

#include <cmath>

namespace brm {

// ---- periods

period_t::period_t(const period_t& other, interval_t unit) : period_t(other)
{
    // Months and years count as 0 days, so a trip through days would lose them. With this test 3
    // months asked for in months stay 3, and adding two periods of one unit involves no
    // conversion.
    if (unit != m_unit)
        cvt(unit);
}

const period_t& period_t::sample()
{
    static const period_t s;
    return s;
}

void period_t::cvt(interval_t unit)
{
    *this = date_t::getperiodindays(date_t::getdaysinperiod(*this), unit);
}

// The other amount is brought into this period's unit first and the unit here stays: 1 day plus 12
// hours gives 1.5 days.
void period_t::add(const period_t& other) { m_value += other.getvalueas(m_unit); }

void period_t::sub(const period_t& other) { m_value -= other.getvalueas(m_unit); }

period_t& period_t::operator+=(const period_t& other)
{
    add(other);
    return *this;
}

period_t& period_t::operator-=(const period_t& other)
{
    sub(other);
    return *this;
}

bias_t period_t::comparewith(const period_t& other) const
{
    // This side's unit is the yardstick, so the order can depend on which side asks: 90 minutes
    // against 1 hour is 30 units apart and greater, while 1 hour against 90 minutes is -0.5 units
    // apart and equal.
    const double d = m_value - other.getvalueas(m_unit);
    // Truncated toward zero: amounts less than one unit apart are equal.
    if (std::isnan(d) || std::fabs(d) < 1.0)
        return cmp_eq;
    return d > 0 ? cmp_gt : cmp_lt;
}

bool period_t::serialize(packetbuf_t& buf, bool append) const
{
    if (!append)
        return false;
    const xword_t unit = xword_t(m_unit);
    // Both fields go into a side buffer of the same byte order, and buf receives them only when
    // both are packed, so a failed pack adds nothing to buf.
    packetbuf_t out(buf.getorder(), buf.isvalid());
    if (!out.packfrom(rvalue_t(&m_value, tid_float8), true) || !out.packfrom(rvalue_t(&unit, tid_xword), true))
        return false;
    buf.injectbuf(out, true);
    return true;
}

bool period_t::deserialize(const packetbuf_t& buf, xword_t& pos)
{
    xword_t p = pos;
    double value = 0.0;
    xword_t unit = 0;
    if (!buf.unpackinto(lvalue_t(&value, tid_float8), p) || !buf.unpackinto(lvalue_t(&unit, tid_xword), p))
        return false;
    // iv_minute, 7, is the highest unit value; a new unit above it must move this bound or its
    // periods will be refused here.
    if (unit > xword_t(iv_minute) || !std::isfinite(value))
        return false;
    m_value = value;
    m_unit = interval_t(unit);
    pos = p;
    return true;
}

period_t operator+(const period_t& a, const period_t& b)
{
    period_t r(a);
    r.add(b);
    return r;
}

period_t operator-(const period_t& a, const period_t& b)
{
    period_t r(a);
    r.sub(b);
    return r;
}

// ---- date lines

dateline_t::dateline_t()
{
    // One reading serves all three stamps; separate readings could differ by some milliseconds and
    // make a new entry look modified after its creation.
    const date_t now = date_t::getnow(true);
    m_created = now;
    m_accessed = now;
    m_modified = now;
}

dateline_t::dateline_t(const date_t& created, const date_t& accessed, const date_t& modified)
    : m_created(created), m_accessed(accessed), m_modified(modified)
{
}

const dateline_t& dateline_t::sample()
{
    static const dateline_t s;
    return s;
}

const date_t& dateline_t::getdate(int32_t when) const
{
    switch (when) {
    case when_created:
        return m_created;
    case when_accessed:
        return m_accessed;
    case when_modified:
        return m_modified;
    default:
        BRM_RAISE(err::failed);
    }
}

void dateline_t::getdates(date_t& created, date_t& accessed, date_t& modified) const
{
    created = m_created;
    accessed = m_accessed;
    modified = m_modified;
}

void dateline_t::setdate(const date_t& d, int32_t when)
{
    switch (when) {
    case when_created:
        m_created = d;
        break;
    case when_accessed:
        m_accessed = d;
        break;
    case when_modified:
        m_modified = d;
        break;
    default:
        BRM_RAISE(err::failed);
    }
}

void dateline_t::setdates(const date_t& created, const date_t& accessed, const date_t& modified)
{
    m_created = created;
    m_accessed = accessed;
    m_modified = modified;
}

bias_t dateline_t::comparedate(int32_t w1, int32_t w2) const
{
    // The same selector twice is equal without a call of getdate, so even a selector outside 0 to
    // 2 raises nothing here when both are alike.
    if (w1 == w2)
        return cmp_eq;
    return getdate(w1).comparewith(getdate(w2));
}

void dateline_t::chkhasbias(int32_t w1, int32_t w2, const bias_t& bias) const
{
    if (!hasbias(w1, w2, bias))
        BRM_RAISE(err::traits);
}

const date_t& dateline_t::getmaximum(bool withaccessed, bool withmodified) const
{
    // The created stamp is returned only when both flags are false; otherwise it takes no part. On
    // a tie, which means less than a millisecond apart, the accessed stamp is returned.
    if (withaccessed && withmodified)
        return m_modified > m_accessed ? m_modified : m_accessed;
    if (withmodified)
        return m_modified;
    if (withaccessed)
        return m_accessed;
    return m_created;
}

const date_t& dateline_t::getminimum(bool withaccessed, bool withmodified) const
{
    if (withaccessed && withmodified)
        return m_modified < m_accessed ? m_modified : m_accessed;
    if (withmodified)
        return m_modified;
    if (withaccessed)
        return m_accessed;
    return m_created;
}

bias_t dateline_t::comparewith(const dateline_t& other) const
{
    // Each further stamp is consulted only on a tie of those before it.
    bias_t c = m_modified.comparewith(other.m_modified);
    if (c.eq())
        c = m_accessed.comparewith(other.m_accessed);
    if (c.eq())
        c = m_created.comparewith(other.m_created);
    return c;
}

bool dateline_t::serialize(packetbuf_t& buf, bool append) const
{
    if (!append)
        return false;
    packetbuf_t out(buf.getorder(), buf.isvalid());
    if (!m_created.serialize(out, true) || !m_accessed.serialize(out, true) || !m_modified.serialize(out, true))
        return false;
    buf.injectbuf(out, true);
    return true;
}

bool dateline_t::deserialize(const packetbuf_t& buf, xword_t& pos)
{
    xword_t p = pos;
    // Working copies take the bytes, so that a failure in the third date leaves the first two
    // members as they were.
    date_t created(m_created), accessed(m_accessed), modified(m_modified);
    if (!created.deserialize(buf, p) || !accessed.deserialize(buf, p) || !modified.deserialize(buf, p))
        return false;
    setdates(created, accessed, modified);
    pos = p;
    return true;
}

} // namespace brm
