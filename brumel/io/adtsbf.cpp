// adtsbf: the stream window buffer (see adtsbf.h).
#include "brumel/io/adtsbf.h"

#include <algorithm>

namespace brm {

// Keeps the numbers of a file window consistent: the file position, the offset inside the window,
// the byte count and the mark that ends the valid bytes. The offset and count setters refuse
// values beyond the size and raise the mark when they pass it, while moving the window to another
// file position can lower it. Byte access is checked against both mark and size.
strmbuf_t::strmbuf_t(xword_t size, ucard_t fpos) : buffer_t(size), m_fpos(fpos) {}

strmbuf_t::strmbuf_t(const buffer_t& bytes, ucard_t fpos) : buffer_t(bytes), m_count(bytes.getsize()), m_fpos(fpos)
{
}

const strmbuf_t& strmbuf_t::sample()
{
    static const strmbuf_t s;
    return s;
}

xword_t strmbuf_t::getmask(xword_t i)
{
    if (i >= 32)
        BRM_RAISE(err::bounds);
    return xword_t(1) << i;
}

void strmbuf_t::setflag(xword_t i, bool on)
{
    const xword_t m = getmask(i);
    m_flags = on ? (m_flags | m) : (m_flags & ~m);
}

bool strmbuf_t::setbpos(xword_t n)
{
    if (n > getsize())
        return false;
    m_mark = std::max(m_mark, n);
    m_bpos = n;
    return true;
}

bool strmbuf_t::setcount(xword_t n)
{
    if (n > getsize())
        return false;
    m_mark = std::max(m_mark, n);
    m_count = n;
    return true;
}

void strmbuf_t::setfpos(ucard_t p)
{
    if (p == m_fpos)
        return;
    // Bytes above count and bpos belonged to the old position, so the mark drops: count 10, bpos
    // 20 and mark 50 give 20.
    m_mark = std::max(m_count, m_bpos);
    m_fpos = p;
}

bool strmbuf_t::setfbpos(ucard_t p, xword_t n)
{
    // setbpos goes first: a refused n leaves fpos alone, and setfpos then works out the mark from
    // the new bpos.
    if (!setbpos(n))
        return false;
    setfpos(p);
    return true;
}

// The room test comes first, so m_bpos + n cannot wrap around and slip under the size check.
bool strmbuf_t::forward(xword_t n) { return getroom() >= n && setbpos(m_bpos + n); }

bool strmbuf_t::backward(xword_t n)
{
    if (m_bpos < n)
        return false;
    m_bpos -= n;
    return true;
}

void strmbuf_t::rebase(ucard_t fpos, xword_t extent)
{
    m_fpos = fpos;
    m_bpos = 0;
    m_count = m_mark = std::min(extent, getsize());
}

void strmbuf_t::setsize(xword_t n)
{
    if (n == 0)
        deallocate();
    else
        allocate(n, true);
}

void strmbuf_t::chkindex(xword_t i) const
{
    if (!isindex(i))
        BRM_RAISE(err::bounds);
}

word1_t strmbuf_t::getbyte(xword_t i) const
{
    chkindex(i);
    return gethdl()[i];
}

void strmbuf_t::setbyte(xword_t i, word1_t b)
{
    chkindex(i);
    getptr()[i] = b;
}

} // namespace brm
