// adtskt: the listening socket over the platform's sockets.
#include "brumel/base/adtskt.h"

#include "brumel/base/adtdte.h"
#include "brumel/platform/osrun.h"
#include "brumel/platform/ossock.h"

namespace brm {

namespace {

// Milliseconds of a period: 0 for one that is not positive, capped at the
// largest word. Fractions of a second count, so a short wait still sleeps.
xword_t millisof(const period_t& period)
{
    const double ms = period.getvalueas(iv_millisecond);
    // Testing for "not above 0" also sends a NaN to 0 instead of on to the cast.
    if (!(ms > 0))
        return 0;
    // The cap comes before the cast because converting a double beyond the word's range is
    // undefined. The cast drops the fraction: 1500.7 gives 1500, and 0.4 gives 0.
    return ms >= 4294967295.0 ? 0xFFFFFFFFu : xword_t(ms);
}

// A duplicate of from's handle, owned by owner; nil when from is nil or the
// duplicate fails.
void owncopy(token_t& to, const token_t& from, hdl_t owner)
{
    if (from.isnil()) {
        to.nilify();
        return;
    }
    const int32_t handle = os_duphandle(from.getowner(), from.gethandle(), from.getknob());
    if (handle < 0) {
        to.nilify();
        return;
    }
    // The new token names owner, not from's owner, because a socket can close only a token that is
    // its own.
    to.setdata(tokendata_t{owner, handle, from.getknob(), from.getthread()});
}

} // namespace

const socket_t& socket_t::sample()
{
    static const socket_t s;
    return s;
}

socket_t::socket_t() : m_address(address_t::sample(), true) {}

socket_t::socket_t(const socket_t& s)
    : m_count(s.m_count), m_backlog(s.m_backlog), m_address(s.m_address), m_type(s.m_type)
{
    owncopy(m_token, s.m_token, this);
}

socket_t::socket_t(const address_t& address, socktype_t type, xword_t backlog)
    : m_backlog(backlog == 0 ? 1 : backlog), m_address(address, true), m_type(type)
{
}

socket_t& socket_t::operator=(const socket_t& s)
{
    if (this == &s)
        return *this;
    owncopy(m_token, s.m_token, this);
    m_count = s.m_count;
    m_backlog = s.m_backlog;
    m_address = s.m_address;
    m_type = s.m_type;
    return *this;
}

void socket_t::chkisopened() const
{
    if (isclosed())
        BRM_RAISE(err::notopen);
}

void socket_t::chknotopened() const
{
    if (isopened())
        BRM_RAISE(err::already);
}

void socket_t::setbacklog(xword_t backlog)
{
    chknotopened();
    m_backlog = backlog;
}

void socket_t::setaddress(const address_t& address)
{
    chknotopened();
    m_address.getobjref() = address;
}

void socket_t::setsocktype(socktype_t type)
{
    chknotopened();
    m_type = type;
}

void socket_t::setinfo(const address_t& address, socktype_t type)
{
    chknotopened();
    m_address.getobjref() = address;
    m_type = type;
}

bool socket_t::open()
{
    // At the top count one more level would wrap to 0, and an open socket would then read as
    // closed.
    if (m_count == 0xFFFFFFFFu)
        return false;
    // Only the step from 0 to 1 reaches the system. After two opens the first close just counts
    // down to 1, and the second closes the native socket.
    if (m_count++ != 0)
        return true;
    // The platform call works on a local copy, so a failed open leaves the shared address as it
    // was.
    address_t bound = m_address.getobj();
    if (!os_opensocket(this, m_token, bound, m_type, m_backlog)) {
        m_count = 0;
        return false;
    }
    m_address.getobjref() = bound;
    return true;
}

bool socket_t::close()
{
    if (m_count == 0)
        return false;
    if (--m_count != 0)
        return true;
    if (!os_closesocket(this, m_token)) {
        // The level comes back when the platform refuses, so the socket still counts as open and
        // close can be called again.
        m_count = 1;
        return false;
    }
    return true;
}

xword_t socket_t::poll(xword_t mask, const period_t& period) const
{
    chkisopened();
    return os_pollsock(m_token, mask, millisof(period));
}

bias_t socket_t::comparewith(const socket_t& s) const
{
    // The type decides first: a datagram socket (1) sorts before a stream one (3) whatever their
    // addresses. Backlog, count and token play no part.
    if (m_type != s.m_type)
        return bias_t(m_type < s.m_type ? cmp_lt : cmp_gt);
    return getaddress().comparewith(s.getaddress());
}

} // namespace brm
