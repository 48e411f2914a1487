// adtpip: the named and anonymous pipe terminals over the platform's pipe handles (brumel/platform/ospipe).
#include "brumel/io/adtpip.h"

#include "brumel/platform/osio.h"
#include "brumel/platform/ospipe.h"
#include "brumel/platform/osrun.h"

namespace brm {

namespace {

// The highest opening count. One more would wrap to 0, which pipeterm_t takes to mean closed.
constexpr ucard_t maxcount = ~ucard_t(0);

// A duplicate of other's handle owned by owner; nil for a nil token.
void ownedcopy(token_t& to, const token_t& from, hdl_t owner)
{
    if (from.isnil()) {
        to.nilify();
        return;
    }
    const int32_t handle = os_duphandle(from.getowner(), from.gethandle(), from.getknob());
    // A failed duplication also ends in a nil token, so the copy then simply has no handle.
    if (handle < 0)
        to.nilify();
    else
        to.setdata(tokendata_t{owner, handle, from.getknob(), 0});
}

} // namespace

fifoterm_t::fifoterm_t(const string_t& name, bool server)
{
    setdevice(name);
    // The create flag stays off here, so a server must go through create or createopen before open
    // accepts it.
    setflag(ff_server, server);
}

const fifoterm_t& fifoterm_t::sample()
{
    static const fifoterm_t f;
    return f;
}

bool fifoterm_t::iscreated() const { return os_isfifocreated(nativeof(getdevice())); }

bias_t fifoterm_t::compareterm(const terminal_t& other) const
{
    if (!dynamic_cast<const fifoterm_t*>(&other))
        return bias_t(cmp_nd);
    return comparedev(other);
}

bool fifoterm_t::create()
{
    // Makes no pipe yet; it only sets the flag that open demands of a server. For a client the
    // flag stays off.
    setcreateonopen(true);
    return true;
}

bool fifoterm_t::open(xword_t& access, xword_t& share)
{
    if (share != 0 || isopened())
        return false;
    if (isserver() && !getcreateonopen())
        return false;
    tokendata_t token;
    if (!os_openfifo(this, nativeof(getdevice()), isserver(), access, share, token))
        return false;
    // The terminal's token is set only after the platform call succeeds, so a failed open leaves
    // the terminal closed.
    gettokref().setdata(token);
    return true;
}

bool fifoterm_t::createopen(xword_t& access, xword_t& share)
{
    setcreateonopen(true);
    return open(access, share);
}

bool fifoterm_t::close()
{
    const token_t& tok = gettok();
    // Only a named pipe handle owned by this very object is closed here; a token with another
    // owner is refused and left as it is.
    if (tok.getowner() != this || tok.getknob() != knob_namedpipe)
        return false;
    if (!os_closefifo(nativeof(getdevice()), tok.gethandle()))
        return false;
    // Cleared only after the platform has closed the pipe, so a failed close keeps the handle and
    // can be tried again.
    gettokref().nilify();
    return true;
}

bool fifoterm_t::read(void* data, ucard_t& n)
{
    // A server may have been opened before its client arrived, so the connection is checked on
    // each transfer. Without one, n becomes 0 and the position does not move.
    if (!isopened() || !os_fifoconnect(gettok().gethandle())) {
        n = 0;
        return false;
    }
    const bool done = os_readpipe(gettok().gethandle(), data, n);
    if (done)
        moved(n);
    return done;
}

bool fifoterm_t::write(const void* data, ucard_t& n)
{
    if (!isopened() || !os_fifoconnect(gettok().gethandle())) {
        n = 0;
        return false;
    }
    const bool done = os_writepipe(gettok().gethandle(), data, n);
    if (done)
        moved(n);
    return done;
}

bool fifoterm_t::diverted() const { return !isopened() || os_isfifodiverted(gettok().gethandle()); }

xword_t fifoterm_t::poll(xword_t mask, const period_t& wait)
{
    if (!isopened())
        return 0;
    const int32_t handle = gettok().gethandle();
    const xword_t ms = xword_t(wait.getvalueas(iv_millisecond));
    const xword_t bits = os_pollfifo(handle, mask, ms);
    // A server end's waiting client is taken here, and the client's side is
    // what the answer tells of: a read after it gets the client's bytes or
    // its end, never the nothing of a client that has not written yet.
    if ((bits & 1) == 0)
        return bits;
    // Reached only when bit 1 came back. An answer of 2 alone has already been returned without
    // taking a client. If the connection fails, the answer is 0.
    return os_fifoconnect(handle) ? os_pollfifo(handle, mask, ms) : 0;
}

pipeterm_t::pipeterm_t(const pipeterm_t& other) : seqterm_t(other), m_count(other.m_count)
{
    // The read end is duplicated with this object as owner because close refuses a token of
    // another owner. The opening count is copied too, so a copy made at count 2 needs two closes
    // of its own.
    ownedcopy(m_recv, other.m_recv, this);
}

pipeterm_t& pipeterm_t::operator=(const pipeterm_t& other)
{
    // Without this test, self-assignment would replace the read handle with a duplicate of itself.
    if (this == &other)
        return *this;
    seqterm_t::operator=(other);
    m_count = other.m_count;
    ownedcopy(m_recv, other.m_recv, this);
    return *this;
}

const pipeterm_t& pipeterm_t::sample()
{
    static const pipeterm_t p;
    return p;
}

bias_t pipeterm_t::compareterm(const terminal_t& other) const
{
    if (!dynamic_cast<const pipeterm_t*>(&other))
        return bias_t(cmp_nd);
    return comparedev(other);
}

void pipeterm_t::setsharemode(xword_t share)
{
    // A store after the first open finds the count at 1 and takes effect; after a second open the
    // count is 2 and it is ignored, so the modes of the first opening stand.
    if (m_count == 1)
        seqterm_t::setsharemode(share);
}

void pipeterm_t::setaccessmode(xword_t access)
{
    if (m_count == 1)
        seqterm_t::setaccessmode(access);
}

bool pipeterm_t::open(xword_t& access, xword_t& share)
{
    if (m_count == maxcount)
        return false;
    if (m_count != 0) {
        // A further opening needs at least one access bit in common with the stored mode and the
        // very same share mode; it then only raises the count.
        if ((access & getaccessmode()) == 0 || share != getsharemode())
            return false;
        ++m_count;
        return true;
    }
    // The first opening must ask for both read and write, because it makes both ends at once.
    if (share != 0 || (access & (acc_read | acc_write)) != (acc_read | acc_write))
        return false;
    tokendata_t readend, writeend;
    if (!os_openpipe(this, readend, writeend))
        return false;
    m_recv.setdata(readend);
    gettokref().setdata(writeend);
    m_count = 1;
    return true;
}

bool pipeterm_t::close()
{
    if (m_count == 0)
        return true;
    if (m_count > 1) {
        --m_count;
        return true;
    }
    const token_t& tok = gettok();
    // Both ends must be pipe handles owned by this object. Otherwise nothing changes, and the
    // count stays at 1.
    if (tok.getowner() != this || tok.getknob() != knob_pipe || m_recv.getowner() != this ||
        m_recv.getknob() != knob_pipe)
        return false;
    m_recv.nilify();
    gettokref().nilify();
    m_count = 0;
    return true;
}

bool pipeterm_t::read(void* data, ucard_t& n)
{
    // Reading tests and uses m_recv, while write uses the terminal's own token.
    if (m_recv.isnil()) {
        n = 0;
        return false;
    }
    const bool done = os_readpipe(m_recv.gethandle(), data, n);
    if (done)
        moved(n);
    return done;
}

bool pipeterm_t::write(const void* data, ucard_t& n)
{
    if (!isopened()) {
        n = 0;
        return false;
    }
    const bool done = os_writepipe(gettok().gethandle(), data, n);
    if (done)
        moved(n);
    return done;
}

bool pipeterm_t::diverted() const { return !isopened() || os_ispipediverted(gettok().gethandle()); }

bool pipeterm_t::capture(ioclass_t c) { return os_capturestd(c == io_input ? m_recv : gettok(), c); }

} // namespace brm
