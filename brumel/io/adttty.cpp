// adttty: the serial terminal over the platform's serial ports (see
// adttty.h).
#include "brumel/io/adttty.h"

#include "brumel/platform/osio.h"

#include <string>

namespace brm {

namespace {

// ioctlcall answers only the first of these codes and ioctlget only the second; ioctldo hands any
// code to the platform.
constexpr xword_t code_await = 11;
constexpr xword_t code_flowstop = 12;

} // namespace

const ttyterm_t& ttyterm_t::sample()
{
    static const ttyterm_t t;
    return t;
}

const ttyinfo_t& ttyterm_t::getstdinfo()
{
    static const ttyinfo_t info;
    return info;
}

void ttyterm_t::setdevno(xword_t devno)
{
    chknotopened();
    m_devno = devno;
}

void ttyterm_t::setinfo(const ttyinfo_t& info)
{
    chknotopened();
    m_info = info;
}

void ttyterm_t::setdata(xword_t devno, const ttyinfo_t& info)
{
    // Checked once before both assignments, so an open port keeps its number and settings
    // together. New ones are used at the next open.
    chknotopened();
    m_devno = devno;
    m_info = info;
}

bool ttyterm_t::drain()
{
    return isopened() && os_flushtty(gettok());
}

bool ttyterm_t::sendbreak(xword_t milliseconds)
{
    return isopened() && os_breaktty(gettok(), milliseconds);
}

bool ttyterm_t::purge(bool input, bool output)
{
    return isopened() && os_purgetty(gettok(), input, output);
}

bool ttyterm_t::querystatus(ttystat_t& status)
{
    // The query fills m_stat first; when it fails, the caller's status is left as it was.
    if (!isopened() || !os_querytty(gettok(), m_stat))
        return false;
    status = m_stat;
    return true;
}

bool ttyterm_t::awaitevents(xword_t mask, xword_t& events)
{
    // Cleared first, so that events is 0 for a closed port as well.
    events = 0;
    return isopened() && os_waittty(gettok(), mask, events);
}

bool ttyterm_t::awaitinput(xword_t milliseconds)
{
    return isopened() && os_awaitttyinput(gettok(), milliseconds);
}

bool ttyterm_t::iscreated() const
{
    // An open port counts as existing without the platform being asked.
    return isopened() || os_isttycreated(m_devno);
}

bias_t ttyterm_t::compareterm(const terminal_t& other) const
{
    const auto* tty = dynamic_cast<const ttyterm_t*>(&other);
    if (!tty)
        return bias_t(cmp_nd);
    // Ports compare as text by their platform names, not by number. The strings are named locals
    // because the handles below point into them.
    const std::string a = os_getttyname(m_devno), b = os_getttyname(tty->m_devno);
    const string_t mine(strhdl_t(a.data(), 1, static_cast<xword_t>(a.size())));
    const string_t theirs(strhdl_t(b.data(), 1, static_cast<xword_t>(b.size())));
    return mine.string_t::comparewith(theirs);
}

bool ttyterm_t::open(xword_t& access, xword_t& share)
{
    if (!os_opentty(static_cast<const terminal_t*>(this), m_devno, gettokref(), m_info, access, share))
        return false;
    // Stored after the opening, since the platform takes both modes by reference and may change
    // them; a failed opening keeps the old ones.
    setaccessmode(access);
    setsharemode(share);
    return true;
}

bool ttyterm_t::close()
{
    // Passes the same owner pointer as open did.
    return os_closetty(static_cast<const terminal_t*>(this), gettokref());
}

bool ttyterm_t::commit()
{
    return os_flushtty(gettok());
}

bool ttyterm_t::read(void* data, ucard_t& n)
{
    if (!os_readtty(gettok(), data, n))
        return false;
    // Reached only after success, with n as the platform left it.
    moved(n);
    return true;
}

bool ttyterm_t::write(const void* data, ucard_t& n)
{
    if (!os_writetty(gettok(), data, n))
        return false;
    moved(n);
    return true;
}

bool ttyterm_t::diverted() const
{
    return os_isttydiverted(gettok());
}

bool ttyterm_t::capture(ioclass_t c)
{
    return os_capturestd(gettok(), c);
}

bool ttyterm_t::ioctlset(xword_t, const rvalue_t&)
{
    return false;
}

bool ttyterm_t::ioctlget(xword_t code, const lvalue_t& target)
{
    ttystat_t status;
    // The code is tested first, so a foreign code never queries the port; a closed port fails in
    // querystatus.
    if (code != code_flowstop || !querystatus(status))
        return false;
    // The answer is true unless both lines are set: with only tty_cts on, the masked value differs
    // from both, and the flow counts as stopped.
    const xword_t both = tty_cts | tty_dsr;
    *static_cast<bool1_t*>(target.getas(tid_bool1)) = (status.lines & both) != both;
    return true;
}

bool ttyterm_t::ioctldo(xword_t code)
{
    return isopened() && os_ioctltty(gettok(), code);
}

bool ttyterm_t::ioctlcall(xword_t code, const rvalue_t& value, const lvalue_t& target)
{
    if (code != code_await)
        return false;
    // Both types are checked before the casts, since the data pointers are untyped. The target is
    // then set to 0 even when the port is closed.
    value.chkhastype(tid_xword);
    target.chkhastype(tid_xword);
    return awaitevents(*static_cast<const xword_t*>(value.getdata()), *static_cast<xword_t*>(target.getdata()));
}

} // namespace brm
