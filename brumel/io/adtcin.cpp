// adtcin: console input events: construction, stamps and order.
#include "brumel/io/adtcin.h"

#include "brumel/text/adtdte.h"

#include <cmath>

namespace brm {

namespace {

// Builds, stamps and orders console events held as flat 80-byte records. The constructors and
// reset stamp the current UTC time, and getmillisec later measures age against the same clock.
// Kind, source, method and route share one flags word, which the constructors combine by OR, so an
// argument must stay inside its own byte.
constexpr xword_t defaultflags = xword_t(src_device) | xword_t(mth_rootcast);

bias_t orderof(ucard_t a, ucard_t b) { return bias_t(a < b ? cmp_lt : a > b ? cmp_gt : cmp_eq); }

} // namespace

cinevent_t::cinevent_t() { reset(); }

cinevent_t::cinevent_t(cinkind_t kind, const cindetail_t& detail)
    : m_when(getnow()), m_sink(nosink), m_flags(xword_t(kind) | defaultflags), m_detail(detail)
{
}

cinevent_t::cinevent_t(cinkind_t kind, ucard_t sink, cinroute_t route, cinmethod_t method, const cindetail_t& detail)
    : m_when(getnow()), m_sink(sink), m_flags(xword_t(kind) | route | method | src_device), m_detail(detail)
{
}

double cinevent_t::getnow() { return date_t::getnow(true).getjdno(); }

void cinevent_t::getwhere(xint_t& x, xint_t& y) const
{
    x = xint_t(xword_t(m_where));
    y = xint_t(xword_t(m_where >> 32));
}

// Without the xword_t cast on x, a negative column would sign-extend over the row: x -1, y 2 packs
// to 0x00000002FFFFFFFF.
void cinevent_t::setwhere(xint_t x, xint_t y) { m_where = (ucard_t(xword_t(y)) << 32) | xword_t(x); }

ucard_t cinevent_t::getmillisec() const
{
    // Stamps count days of 86400000 ms, so a difference of 0.00001 gives 864.
    const double ms = std::round((getnow() - m_when) * 86400000.0);
    return ms > 0 ? ucard_t(ms) : 0;
}

void cinevent_t::reset()
{
    m_when = getnow();
    m_sink = 0;
    m_what = 0;
    m_where = 0;
    m_flags = defaultflags;
    m_detail = cindetail_t();
}

bias_t cinevent_t::comparewith(const cinevent_t& o) const
{
    bias_t b = orderof(m_sink, o.m_sink);
    if (b.eq())
        b = orderof(m_what, o.m_what);
    // The stamp takes part, so events alike but for their time are unequal.
    if (b.eq())
        b = bias_t(m_when < o.m_when ? cmp_lt : m_when > o.m_when ? cmp_gt : cmp_eq);
    if (b.eq())
        b = orderof(m_where, o.m_where);
    if (b.eq())
        b = orderof(m_flags, o.m_flags);
    return b;
}

const cinevent_t& cinevent_t::sample()
{
    static const cinevent_t s;
    return s;
}

bool cinevent_t::serialize(packetbuf_t&, bool) const { return false; }

bool cinevent_t::deserialize(const packetbuf_t&, xword_t&) { return false; }

} // namespace brm
