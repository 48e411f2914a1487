// adtfil.stk: character streams, streak_t, a filer with its own window (see
// adtfil.h): construction, closing, copying between streams in chunks and
// the file compressor's entry points.
#include "brumel/io/adtbuf.zpr.h"
#include "brumel/io/adtfil.h"

namespace brm {

streak_t::streak_t(xword_t bufsize) : filer_t(bufsize != 0), m_window(bufsize, true, true) {}

streak_t::streak_t(const terminal_p& term, xword_t recsz, xword_t bufsize)
    : filer_t(term, recsz, bufsize != 0), m_window(bufsize, true, true)
{
}

streak_t::streak_t(const ioclass_t& c, xword_t recsz, xword_t bufsize)
    : filer_t(c, recsz, bufsize != 0), m_window(bufsize, true, true)
{
}

streak_t::streak_t(const diskfs_t& fs, const file_t& f, xword_t recsz, xword_t bufsize)
    : filer_t(fs, f, recsz, bufsize != 0), m_window(bufsize, true, true)
{
}

streak_t::streak_t(const filer_t& f, xword_t bufsize) : filer_t(f), m_window(bufsize, true, true) {}

// The flush has to happen here: m_window is destroyed before the filer_t part, so the base
// destructor could no longer write it out. A failed flush goes unreported; callers who need to
// know call close() first.
streak_t::~streak_t()
{
    if (isopened())
        flush(false);
}

const streak_t& streak_t::sample()
{
    static const streak_t s(0);
    return s;
}

bool streak_t::setfinger(const finger_t& w)
{
    m_window = w;
    return seek(0);
}

bool streak_t::emptyfinger()
{
    m_window.empty(true, true);
    return seek(0);
}

// A closed stream's window starts empty: it would otherwise serve the
// closed file's bytes (or write a trashed change) once opened again.
bool streak_t::close()
{
    // Both results are stored before they are combined, so a failed flush still lets the file
    // close and the window empty.
    const bool flushed = !isopened() || flush(false);
    const bool closed = filer_t::close();
    m_window.empty(m_window.isreadable(), m_window.iswritable());
    return flushed && closed;
}

bool streak_t::closetrash()
{
    // No flush comes first, so changes still held in the window are dropped rather than written.
    m_window.empty(m_window.isreadable(), m_window.iswritable());
    return filer_t::closetrash();
}

// The rewind puts the cut at the start; if it fails, nothing is truncated.
bool streak_t::clean() { return rewind() && truncate(); }

// The parameter other names whichever of reader and writer this call may open; a stream found open
// stays open afterwards. With chunk 4 and 10 units to read, the rounds move 4, 4 and 2, and the
// short third round ends the loop with 10.
ucard_t streak_t::dump(streak_t& reader, streak_t& writer, streak_t& other, xword_t access, xword_t chunk)
{
    const ucard_t step = chunk == 0 ? dumpchunk : chunk;
    const bool opened = !other.isopened();
    if (opened && !other.open(access, 0))
        return 0;
    ucard_t total = 0;
    buffer_t piece;
    for (;;) {
        ucard_t n = step;
        if (!reader.readbuf(piece, n) || n == 0)
            break;
        // n counts units while a buffer is cut in bytes, hence getnbytes; a short read must not
        // pass on the rest of piece.
        const buffer_t got(piece, 0, xword_t(reader.getnbytes(n)));
        ucard_t put = n;
        if (!writer.writeblk(got, put))
            break;
        // A short write still counts what was put, but a write that fails adds nothing.
        total += put;
        if (n != step || put != n)
            break;
    }
    if (opened)
        other.close();
    return total;
}

ucard_t streak_t::dumpto(streak_t& target, xword_t chunk) { return dump(*this, target, target, acc_write, chunk); }

ucard_t streak_t::dumpfrom(streak_t& source, xword_t chunk) { return dump(source, *this, source, acc_read, chunk); }

bool streak_t::zipinto(streak_t& target, xword_t blocksize) { return zipper_t().zip(*this, target, blocksize); }

bool streak_t::unzipinto(streak_t& target) { return zipper_t().unzip(*this, target); }

} // namespace brm
