// adtsio: the standard streams (see adtsio.h).
#include "brumel/io/adtsio.h"

namespace brm {

// Ties three streams to the process's standard input, output and error. Construction builds each
// stream on its own I/O class and, unless told not to, opens them in that order; assignment
// closes, rebuilds and reopens only what the source had open. Closing flushes both writing streams
// before it closes the three, and calls that name a class go through one checked lookup.
stdio_t::stdio_t() : stdio_t(0, 0, 0, 1) {}

stdio_t::stdio_t(xword_t recsz, bool doopen) : m_in(io_input, recsz, 0), m_out(io_output, recsz, 0), m_err(io_error, recsz, 0)
{
    if (doopen)
        open();
}

stdio_t::stdio_t(xword_t inbufsz, xword_t outbufsz, xword_t errbufsz, xword_t recsz)
    : m_in(io_input, recsz, inbufsz), m_out(io_output, recsz, outbufsz), m_err(io_error, recsz, errbufsz)
{
    open();
}

stdio_t::stdio_t(const stdio_t& other)
    : m_in(io_input, other.m_in.getrecsz(), other.m_in.getfinger().getbufsize()),
      m_out(io_output, other.m_out.getrecsz(), other.m_out.getfinger().getbufsize()),
      m_err(io_error, other.m_err.getrecsz(), other.m_err.getfinger().getbufsize())
{
    open();
}

stdio_t& stdio_t::operator=(const stdio_t& other)
{
    // Without this test, self-assignment would close the streams and then find none open to
    // reopen.
    if (this == &other)
        return *this;
    close();
    m_in = streak_t(io_input, other.m_in.getrecsz(), other.m_in.getfinger().getbufsize());
    m_out = streak_t(io_output, other.m_out.getrecsz(), other.m_out.getfinger().getbufsize());
    m_err = streak_t(io_error, other.m_err.getrecsz(), other.m_err.getfinger().getbufsize());
    // Each stream is tested by itself instead of calling open(), so a source with only some
    // streams open is matched exactly.
    if (other.m_in.isopened())
        m_in.open(acc_read, 0);
    if (other.m_out.isopened())
        m_out.open(acc_write, 0);
    if (other.m_err.isopened())
        m_err.open(acc_error, 0);
    return *this;
}

stdio_t::~stdio_t() { close(); }

const stdio_t& stdio_t::sample()
{
    static const stdio_t s;
    return s;
}

bias_t stdio_t::comparewith(const stdio_t& other) const
{
    const streak_t* mine[] = {&m_in, &m_out, &m_err};
    const streak_t* theirs[] = {&other.m_in, &other.m_out, &other.m_err};
    for (int i = 0; i < 3; ++i) {
        const bias_t b = mine[i]->comparewith(*theirs[i]);
        if (!b.eq())
            return b;
    }
    return bias_t(cmp_eq);
}

bool stdio_t::open()
{
    // The chain stops at the first failure; streams opened before it stay open.
    return m_in.open(acc_read, 0) && m_out.open(acc_write, 0) && m_err.open(acc_error, 0);
}

bool stdio_t::close()
{
    // A stream that is not open counts as flushed. Both flushes run even if the first fails, so
    // error text still goes out when output cannot.
    const bool outflushed = !m_out.isopened() || m_out.flush(false);
    const bool errflushed = !m_err.isopened() || m_err.flush(false);
    if (!outflushed || !errflushed)
        return false;
    // Three separate calls, not one && chain, so a failure on input does not keep output and error
    // from being closed.
    const bool in = m_in.close(), out = m_out.close(), err = m_err.close();
    return in && out && err;
}

streak_t& stdio_t::getstdio(const ioclass_t& c)
{
    switch (c) {
    case io_input:
        return m_in;
    case io_output:
        return m_out;
    default:
        return m_err;
    }
}

streak_t& stdio_t::byclass(const ioclass_t& c)
{
    // getstdio sends unknown classes to error, so they must be turned away here first.
    if (c != io_error && c != io_input && c != io_output)
        BRM_RAISE(err::failed);
    return getstdio(c);
}

bool stdio_t::isdiverted(const ioclass_t& c) const { return const_cast<stdio_t*>(this)->byclass(c).isdiverted(); }

} // namespace brm
