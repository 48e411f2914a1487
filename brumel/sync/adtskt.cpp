// adtskt: the listening socket over the platform's sockets.
#include "brumel/sync/adtskt.h"

#include "brumel/sync/adtdln.int.h"
#include "brumel/io/adtstm.h"
#include "brumel/text/adtdte.h"
#include "brumel/text/adtsid.h"
#include "brumel/core/adttim.h"
#include "brumel/platform/osrun.h"
#include "brumel/platform/ossock.h"
#include "brumel/platform/ostext.h"

#include <algorithm>
#include <memory>

namespace brm {

namespace {

// Milliseconds of a period: 0 for one that is not positive, capped at the
// largest word. Fractions of a second count, so a short wait still sleeps.
xword_t millisof(const period_t& period)
{
    const double ms = period.getvalueas(iv_millisecond);
    // Written as a negated test so that a NaN, which fails every comparison, gives 0 as well.
    if (!(ms > 0))
        return 0;
    // The cap is tested on the double because casting one too large for the word is undefined.
    // 1500.7 ms gives 1500, and 0.4 ms is cut to 0.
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
    // The new token names the new owner, while the knob and the thread are carried over from the
    // source.
    to.setdata(tokendata_t{owner, handle, from.getknob(), from.getthread()});
}

// The option code of the read time-out.
constexpr xword_t readtimeout = 11;

// An option of the connection terminals by code: the value must be of the
// code's type (0x8000000D); a code outside the table gives false.
bool setoption(const terminal_t& t, xword_t code, const rvalue_t& value)
{
    // The platform's table serves twice: tid_none marks a code it does not know, and any other
    // answer is the type the value must have.
    const typeid_t type = os_sockopttype(code);
    if (!t.isopened() || type == tid_none)
        return false;
    // Must come before the casts below, which read the raw data as the type the table named. A
    // closed terminal has already answered false, so there a wrong type does not raise.
    value.chkhastype(type);
    ucard_t word = 0;
    if (type == tid_bool1)
        word = *static_cast<const bool*>(value.getdata()) ? 1 : 0;
    else if (type == tid_xword)
        word = *static_cast<const xword_t*>(value.getdata());
    else
        word = *static_cast<const ucard_t*>(value.getdata());
    return os_setsockopt(t.gettok(), code, word);
}

// The mirror of setoption: the platform answers in one wide word, which is narrowed to the code's
// type. The target is written only once the platform has answered.
bool getoption(const terminal_t& t, xword_t code, const lvalue_t& target)
{
    const typeid_t type = os_sockopttype(code);
    if (!t.isopened() || type == tid_none)
        return false;
    target.chkhastype(type);
    ucard_t word = 0;
    if (!os_getsockopt(t.gettok(), code, word))
        return false;
    if (type == tid_bool1)
        *static_cast<bool*>(target.getdata()) = word != 0;
    else if (type == tid_xword)
        *static_cast<xword_t*>(target.getdata()) = xword_t(word);
    else
        *static_cast<ucard_t*>(target.getdata()) = word;
    return true;
}

address_p localaddress(const terminal_t& t)
{
    address_t a;
    if (!t.isopened() || !os_getsockaddr(t.gettok(), a))
        return address_p();
    return address_p(a, true);
}

// Code 17 of ioctlcall on either kind of connection. The bytes land in a
// block the thread keeps, so the buffer is made at the size that came, not
// at the size that might have. ended, where the connection keeps it: set
// when the read meets the peer's end, and once set, answered without one.
bool readnow(const terminal_t& t, sockcount_t& count, const rvalue_t& value, const lvalue_t& target,
             std::atomic<bool>* ended = nullptr)
{
    if (!t.isopened() || !value.hastype(tid_xword) || !target.hastype(tid_buffer))
        return false;
    buffer_t& dst = *static_cast<buffer_t*>(target.getdata());
    // Once the end was met the target is emptied and no system call is made.
    if (ended && ended->load(std::memory_order_relaxed)) {
        dst.deallocate();
        return false;
    }
    constexpr xword_t room = 0x10000;
    // n goes in as the room and comes out as the bytes read. A request for 200000 is cut to 65536;
    // a request for 0 skips both the allocation and the read and counts as success.
    ucard_t n = std::min(*static_cast<const xword_t*>(value.getdata()), room);
    // Read straight into the target, cut to what came after: no scratch
    // block stays with the thread for its whole life.
    const bool up = n == 0 || os_readnow(t.gettok(), dst.allocate(xword_t(n), true), n);
    if (!up && ended)
        ended->store(true, std::memory_order_relaxed);
    // Counted before the result is looked at, so bytes that came with a false answer still move
    // the position.
    count.moved(n);
    if (n == 0)
        dst.deallocate();
    else
        dst.allocate(xword_t(n), false);
    return up;
}

// A closed terminal answers 0 at once, without waiting, where socket_t::poll raises.
xword_t pollterm(const terminal_t& t, xword_t mask, const period_t& wait)
{
    return t.isopened() ? os_pollsock(t.gettok(), mask, millisof(wait)) : 0;
}

} // namespace

const socket_t& socket_t::sample()
{
    static const socket_t s;
    return s;
}

socket_t::socket_t() : m_address(address_t::sample(), true) {}

// The nesting count is copied along with the duplicated handle: a copy of a socket opened twice
// needs two closes of its own.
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
    // Without this, owncopy would replace the token with a duplicate of its own handle.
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
    // The backlog reaches the platform only in the first open, so a change on an open socket would
    // have no effect there.
    chknotopened();
    m_backlog = backlog;
}

void socket_t::setaddress(const address_t& address)
{
    chknotopened();
    // Written through the aliased handle, so copies that share it see the new address too.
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
    // One more level would wrap the count to 0, and the socket would read as closed while its
    // native socket lives.
    if (m_count == 0xFFFFFFFFu)
        return false;
    // Only the step from 0 to 1 goes on to the platform; from 2 to 3, say, just counts.
    if (m_count++ != 0)
        return true;
    // The platform works on a local copy and may rewrite it, so a failed open leaves the shared
    // address as it was.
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
    // From 3 to 2 only counts; the native socket is closed on the step from 1 to 0.
    if (--m_count != 0)
        return true;
    if (!os_closesocket(this, m_token)) {
        // The level is put back, so the socket still reads as open and close can be tried again.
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

bool socket_t::accept(asockterm_t& term)
{
    chkisopened();
    // Checked before accepting, so that no pending connection is taken off the queue for a
    // terminal of another socket.
    term.chkhassocket(*this);
    address_t peer;
    if (!os_acceptsocket(m_token, &term, term.gettokref(), peer))
        return false;
    // The platform has put the connection into the terminal's token by now; the peer is replaced
    // only after that success.
    term.getpeeref() = address_p(peer, true);
    return true;
}

bias_t socket_t::comparewith(const socket_t& s) const
{
    if (m_type != s.m_type)
        return bias_t(m_type < s.m_type ? cmp_lt : cmp_gt);
    return getaddress().comparewith(s.getaddress());
}

// From position 100 and length 150, moving 80 bytes gives position, last and length 180; moving 20
// gives position 120 and leaves the length at 150.
void sockcount_t::moved(ucard_t n)
{
    position += n;
    last = position;
    length = std::max(length, position);
}

// Seeking past the end succeeds and raises the length to the offset; last keeps the end of the
// latest transfer.
bool sockcount_t::fseek(ucard_t offset, ucard_t& pos)
{
    position = offset;
    length = std::max(length, position);
    pos = position;
    return true;
}

bool sockcount_t::rseek(ucard_t dist, ucard_t& pos)
{
    // The counters are unsigned, so a distance beyond the length would wrap. With length 180, a
    // distance of 30 gives position 150.
    if (dist > length)
        return false;
    position = length - dist;
    pos = position;
    return true;
}

bool sockcount_t::resize(ucard_t size)
{
    // The position stays even when it now lies past the length; the next transfer or fseek raises
    // the length again.
    length = size;
    return true;
}

const asockterm_t& asockterm_t::sample()
{
    static const asockterm_t t;
    return t;
}

// The base is initialised first, so isopened() already speaks for the new object: it joins the
// shared state only if it is open itself.
asockterm_t::asockterm_t(const asockterm_t& t)
    : terminal_t(t), m_count(t.m_count), m_socket(t.m_socket), m_peer(t.getpeer(), true),
      m_shared(isopened() ? t.m_shared : nullptr)
{
}

asockterm_t& asockterm_t::operator=(const asockterm_t& t)
{
    if (this == &t)
        return *this;
    terminal_t::operator=(t);
    m_count = t.m_count;
    m_socket = t.m_socket;
    m_peer = address_p(t.getpeer(), true);
    // Asked after the base assignment, so it tells whether this terminal is open now. The old
    // state lives on while other copies hold it.
    m_shared = isopened() ? t.m_shared : nullptr;
    return *this;
}

void asockterm_t::chkhassocket() const
{
    if (!hassocket())
        BRM_RAISE(err::notopen);
}

void asockterm_t::chkhassocket(const socket_t& s) const
{
    // The test is by object address, so an equal copy of the socket does not pass.
    if (!hassocket(s))
        BRM_RAISE(err::illegal);
}

void asockterm_t::chkhaspeer() const
{
    if (!haspeer())
        BRM_RAISE(err::nodata);
}

address_p asockterm_t::getaddress() const { return localaddress(*this); }

void asockterm_t::setsocket(const socket_p& socket)
{
    chknotopened();
    m_socket = socket;
}

bool asockterm_t::iscreated() const { return hassocket() && getsocket().isopened(); }

// The cast gives null for a terminal of another class, and such a pair has no order.
bias_t asockterm_t::compareterm(const terminal_t& other) const
{
    if (!dynamic_cast<const asockterm_t*>(&other))
        return bias_t(cmp_nd);
    return comparedev(other);
}

bool asockterm_t::close()
{
    // Both marks are read before the reset, which drops this terminal's hold on them. Copies keep
    // theirs.
    const bool whole = m_shared && m_shared->whole.load();
    const bool ended = hasended();
    m_shared.reset();
    return os_closeconn(this, gettokref(), whole, ended);
}

bool asockterm_t::trash() { return getsockref().close(); }

// The listening socket gives up its level only if the connection closed; after a failed close the
// level is still held.
bool asockterm_t::closetrash() { return close() && getsockref().close(); }

// Creating takes one level of the listening socket, which trash gives back. Both raise when the
// terminal has no socket.
bool asockterm_t::create() { return getsockref().open(); }

bool asockterm_t::open(xword_t&, xword_t& share)
{
    // Sharing cannot be asked of a connection, so a nonzero share is refused before anything is
    // accepted.
    if (share != 0)
        return false;
    if (!getsockref().accept(*this))
        return false;
    // Each accepted connection starts with fresh state: time-outs unknown, no mark, end not met.
    m_shared = std::make_shared<shared_s>();
    return true;
}

bool asockterm_t::createopen(xword_t& access, xword_t& share)
{
    socket_t& s = getsockref();
    if (!s.open())
        return false;
    if (open(access, share))
        return true;
    // Gives back the level taken above, so a failed accept leaves the count as it was: 1 to 2 and
    // back to 1.
    s.close();
    return false;
}

bool asockterm_t::read(void* data, ucard_t& n)
{
    // A time-out that ioctlset only noted is applied here. If that fails nothing is read, since
    // the read could wait longer than asked.
    if (!settimeout()) {
        n = 0;
        return false;
    }
    const bool ok = os_readsock(gettok(), data, n);
    m_count.moved(n);
    return ok;
}

bool asockterm_t::write(const void* data, ucard_t& n)
{
    const bool ok = os_writesock(gettok(), data, n);
    m_count.moved(n);
    return ok;
}

bool asockterm_t::resize(ucard_t size, bool) { return m_count.resize(size); }

bool asockterm_t::fseek(ucard_t offset, ucard_t& pos) { return m_count.fseek(offset, pos); }

bool asockterm_t::rseek(ucard_t dist, ucard_t& pos) { return m_count.rseek(dist, pos); }

bool asockterm_t::ioctlset(xword_t code, const rvalue_t& value)
{
    if (code == io_readwhole) {
        if (!m_shared || !isopened() || !value.hastype(tid_bool1))
            return false;
        m_shared->whole.store(*static_cast<const bool*>(value.getdata()));
        return true;
    }
    // A time-out of the wrong type, or on a closed terminal, also goes to setoption, which refuses
    // it as it would any option.
    if (code != readtimeout || !m_shared || !isopened() || !value.hastype(tid_ucard))
        return setoption(*this, code, value);
    // Microseconds are below a second (the connection would refuse them).
    const ucard_t want = *static_cast<const ucard_t*>(value.getdata());
    // The low 32 bits hold the microseconds: 999999 passes, 1000000 does not. This also keeps out
    // the all-ones value that stands for unknown.
    if ((want & 0xFFFFFFFFu) >= 1000000)
        return false;
    m_shared->asked.store(want);
    return true;
}

bool asockterm_t::settimeout()
{
    if (!m_shared)
        return true;
    // Asking for the same time-out before every read thus costs one system call, not one each
    // time.
    const ucard_t want = m_shared->asked.load();
    if (want == timeounknown || m_shared->held.load() == want)
        return true;
    // Unknown while the call is on its way: a copy that sets it meanwhile
    // then calls too.
    m_shared->held.store(timeounknown);
    // On failure held stays unknown, so the next read tries again.
    if (!setoption(*this, readtimeout, rvalue_t(want)))
        return false;
    m_shared->held.store(want);
    return true;
}

bool asockterm_t::ioctlget(xword_t code, const lvalue_t& target)
{
    // An asked time-out may not have reached the connection yet; it is applied first so that the
    // answer agrees with it.
    if (code == readtimeout && isopened() && !settimeout())
        return false;
    // A read has already met the peer's end, so the answer is known without a system call.
    if (code == os_optconnected && hasended() && isopened()) {
        target.chkhastype(tid_bool1);
        *static_cast<bool*>(target.getdata()) = false;
        return true;
    }
    return getoption(*this, code, target);
}

bool asockterm_t::ioctlcall(xword_t code, const rvalue_t& value, const lvalue_t& target)
{
    if (code == io_readnow)
        return readnow(*this, m_count, value, target, m_shared ? &m_shared->ended : nullptr);
    if (!isopened() || code != io_sendfile || !value.hastype(tid_triple) || !target.hastype(tid_bool1))
        return false;
    const triple_t& args = value;
    // The three parts are checked before the conversions and casts below rely on their types.
    if (!args.getheadval().hastype(tid_file) || !args.getbodyval().hastype(tid_ucard) ||
        !args.gettailval().hastype(tid_strstr))
        return false;
    const file_t& f = args.getheadval();
    const ucard_t offset = *static_cast<const ucard_t*>(args.getbodyval().getdata());
    const strstr_t& around = args.gettailval();
    sysfile_t name(f, diskfs_t::sample());
    *static_cast<bool*>(target.getdata()) =
        os_sendfile(gettok(), name.getname(), offset, nativeof(around.getname()), nativeof(around.getvalue()));
    // True says only that the request was understood; whether the file was sent is in the target.
    return true;
}

xword_t asockterm_t::poll(xword_t mask, const period_t& wait) { return pollterm(*this, mask, wait); }

const csockterm_t& csockterm_t::sample()
{
    static const csockterm_t t;
    return t;
}

// The counters are copied as they stand and then run separately: a transfer through one copy does
// not move the other's position.
csockterm_t::csockterm_t(const csockterm_t& t)
    : terminal_t(t), m_count(t.m_count), m_peer(t.getpeer(), true), m_type(t.m_type)
{
}

csockterm_t& csockterm_t::operator=(const csockterm_t& t)
{
    if (this == &t)
        return *this;
    terminal_t::operator=(t);
    m_count = t.m_count;
    m_peer = address_p(t.getpeer(), true);
    m_type = t.m_type;
    return *this;
}

void csockterm_t::chkhaspeer() const
{
    if (!haspeer())
        BRM_RAISE(err::nodata);
}

void csockterm_t::setpeer(const address_t& peer)
{
    chknotopened();
    // Makes a new handle instead of writing through the old one, unlike socket_t::setaddress, so
    // holders of the old handle keep their address.
    m_peer = address_p(peer, true);
}

void csockterm_t::setsocktype(socktype_t type)
{
    chknotopened();
    m_type = type;
}

void csockterm_t::setinfo(const address_t& peer, socktype_t type)
{
    chknotopened();
    m_peer = address_p(peer, true);
    m_type = type;
}

address_p csockterm_t::getaddress() const { return localaddress(*this); }

bias_t csockterm_t::compareterm(const terminal_t& other) const
{
    if (!dynamic_cast<const csockterm_t*>(&other))
        return bias_t(cmp_nd);
    return comparedev(other);
}

bool csockterm_t::close() { return os_closeconn(this, gettokref()); }

namespace {

// The uptime by which the thread's connects end (csockterm_t::within_t);
// 0 while none is asked.
thread_local ucard_t connectby = 0;

} // namespace

csockterm_t::within_t::within_t(const period_t& wait) : m_outer(connectby)
{
    // The period becomes a fixed point of uptime, so several connects within the scope share one
    // allowance.
    const ucard_t by = dln::deadlineof(wait);
    // 0 means no outer deadline and must not enter the minimum, where it would win. Inside an
    // outer deadline of 5000, an inner 8000 stays 5000 and an inner 3000 becomes 3000.
    connectby = m_outer != 0 ? std::min(m_outer, by) : by;
}

// Restores what the constructor found, so nested scopes must end in reverse order and on the
// thread that made them.
csockterm_t::within_t::~within_t() { connectby = m_outer; }

bool csockterm_t::open(xword_t&, xword_t& share)
{
    xword_t wait = connectms;
    if (connectby != 0) {
        const ucard_t now = dln::uptime();
        // Also guards the unsigned subtraction below from wrapping.
        if (now >= connectby)
            return false;
        // The minimum is taken in the wide type before narrowing. At uptime 10000, a deadline of
        // 12000 leaves 2000, and one of 50000 leaves the full 30000.
        wait = xword_t(std::min<ucard_t>(wait, connectby - now));
    }
    return os_connectsocket(this, gettokref(), getpeer(), m_type, int32_t(share), wait);
}

bool csockterm_t::read(void* data, ucard_t& n)
{
    const bool ok = os_readsock(gettok(), data, n);
    // As in asockterm_t, the bytes are counted whether or not the call succeeded.
    m_count.moved(n);
    return ok;
}

bool csockterm_t::write(const void* data, ucard_t& n)
{
    const bool ok = os_writesock(gettok(), data, n);
    m_count.moved(n);
    return ok;
}

bool csockterm_t::resize(ucard_t size, bool) { return m_count.resize(size); }

bool csockterm_t::fseek(ucard_t offset, ucard_t& pos) { return m_count.fseek(offset, pos); }

bool csockterm_t::rseek(ucard_t dist, ucard_t& pos) { return m_count.rseek(dist, pos); }

// Options go straight to the connection here, the read time-out included; nothing is deferred as
// in asockterm_t.
bool csockterm_t::ioctlset(xword_t code, const rvalue_t& value) { return setoption(*this, code, value); }

bool csockterm_t::ioctlget(xword_t code, const lvalue_t& target) { return getoption(*this, code, target); }

bool csockterm_t::ioctlcall(xword_t code, const rvalue_t& value, const lvalue_t& target)
{
    // No end flag is passed, so the platform is asked again on each call even after the peer has
    // ended.
    return code == asockterm_t::io_readnow && readnow(*this, m_count, value, target);
}

xword_t csockterm_t::poll(xword_t mask, const period_t& wait) { return pollterm(*this, mask, wait); }

void markreadwhole(stream_t& s)
{
    try {
        s.ioctlset(asockterm_t::io_readwhole, rvalue_t(true));
    } catch (...) {
        // A terminal of another kind refuses the code: nothing to mark.
    }
}

} // namespace brm
