// adtbuf.zip: the five stages of the block compressor and their inverses,
// with the growable stage output and the DC3 suffix sort. buffer_t's
// compress and decompress members run these stages; the block layout is in
// adtbuf.zip.h.
#include "brumel/base/adtbuf.zip.h"

#include "brumel/base/adtbuf.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace brm {

// ---------------------------------------------------------------------------
// Stage output

void zipsink_t::start(size_t capacity)
{
    m_count = 0;
    m_full = false;
    m_capacity = std::min(capacity, m_limit);
    m_data = resize(m_capacity);
}

bool zipsink_t::grow(size_t need)
{
    if (need > m_limit - m_count) {
        m_full = true;
        return false;
    }
    // Whole 4096-byte steps, about half the capacity at a time, so that a
    // long output is moved a bounded number of times per byte.
    size_t steps = std::max<size_t>(1, m_capacity / 2 / step);
    size_t capacity = m_capacity + steps * step;
    if (capacity < m_count + need)
        capacity = (m_count + need + step - 1) / step * step;
    m_capacity = std::min(capacity, m_limit);
    m_data = resize(m_capacity);
    return true;
}

void zipsink_t::putword(xword_t w)
{
    if (m_capacity - m_count < 4 && !grow(4))
        return;
    m_data[m_count++] = word1_t(w >> 24);
    m_data[m_count++] = word1_t(w >> 16);
    m_data[m_count++] = word1_t(w >> 8);
    m_data[m_count++] = word1_t(w);
}

void zipsink_t::putrun(word1_t b, size_t k)
{
    while (k > 0) {
        if (m_count == m_capacity && !grow(1))
            return;
        const size_t chunk = std::min(k, m_capacity - m_count);
        memset(m_data + m_count, b, chunk);
        m_count += chunk;
        k -= chunk;
    }
}

bool zipsink_t::finish()
{
    if (m_full)
        return false;
    m_data = resize(m_count);
    m_capacity = m_count;
    return true;
}

// ---------------------------------------------------------------------------
// Arithmetic coder

arictx_t::arictx_t()
{
    for (xword_t c = 0; c < 256; ++c) {
        m_chartoindex[c] = c + 1;
        m_indextochar[c + 1] = word1_t(c);
    }
    m_indextochar[0] = 0;
    m_indextochar[257] = 0;
    for (xword_t i = 0; i <= 257; ++i) {
        m_freq[i] = 1;
        m_cumfreq[i] = 257 - i;
    }
    m_freq[0] = 0;
}

void arictx_t::updatemodel(xword_t symbol)
{
    if (m_cumfreq[0] == maxfreq) {
        xword_t cum = 0;
        for (xword_t i = 258; i-- > 0;) {
            m_freq[i] = (m_freq[i] + 1) / 2;
            m_cumfreq[i] = cum;
            cum += m_freq[i];
        }
    }
    // freq[0] is 0 and every symbol's is at least 1, so the walk stops at 1.
    xword_t i = symbol;
    while (m_freq[i] == m_freq[i - 1])
        --i;
    if (i < symbol) {
        const word1_t ci = m_indextochar[i];
        const word1_t cs = m_indextochar[symbol];
        m_indextochar[i] = cs;
        m_indextochar[symbol] = ci;
        m_chartoindex[ci] = symbol;
        m_chartoindex[cs] = i;
    }
    m_freq[i] += 1;
    for (xword_t k = 0; k < i; ++k)
        m_cumfreq[k] += 1;
}

void arictx_t::startencoding(zipsink_t& out)
{
    m_out = &out;
    m_low = 0;
    m_high = top;
    m_bitstofollow = 0;
    m_pending = 0;
    m_bitsmissing = 8;
}

void arictx_t::encodesymbol(xword_t symbol)
{
    const xword_t range = m_high - m_low + 1;
    m_high = m_low + range * m_cumfreq[symbol - 1] / m_cumfreq[0] - 1;
    m_low = m_low + range * m_cumfreq[symbol] / m_cumfreq[0];
    for (;;) {
        if (m_high < half) {
            putfollow(0);
        } else if (m_low >= half) {
            putfollow(1);
            m_low -= half;
            m_high -= half;
        } else if (m_low >= firstqtr && m_high < thirdqtr) {
            ++m_bitstofollow;
            m_low -= firstqtr;
            m_high -= firstqtr;
        } else {
            break;
        }
        m_low = 2 * m_low;
        m_high = 2 * m_high + 1;
    }
}

void arictx_t::doneencoding()
{
    ++m_bitstofollow;
    putfollow(m_low < firstqtr ? 0 : 1);
    m_out->putbyte(word1_t(xword_t(m_pending) >> m_bitsmissing));
}

bool arictx_t::startdecoding(const word1_t* in, size_t n)
{
    m_in = in;
    m_insize = n;
    m_inpos = 0;
    m_inbits = 0;
    m_fillers = 0;
    m_value = 0;
    for (int k = 0; k < 16; ++k) {
        xword_t bit = 0;
        if (!inputbit(bit))
            return false;
        m_value = 2 * m_value + bit;
    }
    m_low = 0;
    m_high = top;
    return true;
}

bool arictx_t::decodesymbol(xword_t& symbol)
{
    // low <= value <= high holds for any input bits, so nothing below wraps.
    const xword_t range = m_high - m_low + 1;
    const xword_t cum = ((m_value - m_low + 1) * m_cumfreq[0] - 1) / range;
    // cum_freq falls strictly over 1..257 and cum_freq[257] is 0: the
    // smallest symbol with cum_freq[symbol] <= cum, by halving.
    xword_t lo = 1, hi = 257;
    while (lo < hi) {
        const xword_t mid = (lo + hi) / 2;
        if (m_cumfreq[mid] <= cum)
            hi = mid;
        else
            lo = mid + 1;
    }
    symbol = lo;
    m_high = m_low + range * m_cumfreq[symbol - 1] / m_cumfreq[0] - 1;
    m_low = m_low + range * m_cumfreq[symbol] / m_cumfreq[0];
    for (;;) {
        if (m_high < half) {
        } else if (m_low >= half) {
            m_value -= half;
            m_low -= half;
            m_high -= half;
        } else if (m_low >= firstqtr && m_high < thirdqtr) {
            m_value -= firstqtr;
            m_low -= firstqtr;
            m_high -= firstqtr;
        } else {
            break;
        }
        m_low = 2 * m_low;
        m_high = 2 * m_high + 1;
        xword_t bit = 0;
        if (!inputbit(bit))
            return false;
        m_value = 2 * m_value + bit;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Suffix sort

namespace {

// Stable counting sort of the n positions in a into b by the key r[a[i]],
// keys 0..k.
void radixpass(const xword_t* a, xword_t* b, const xword_t* r, size_t n, xword_t k)
{
    std::vector<xword_t> count(size_t(k) + 1, 0);
    for (size_t i = 0; i < n; ++i)
        ++count[r[a[i]]];
    xword_t sum = 0;
    for (xword_t& c : count) {
        const xword_t t = c;
        c = sum;
        sum += t;
    }
    for (size_t i = 0; i < n; ++i)
        b[count[r[a[i]]]++] = a[i];
}

bool leq2(xword_t a1, xword_t a2, xword_t b1, xword_t b2)
{
    return a1 < b1 || (a1 == b1 && a2 <= b2);
}

bool leq3(xword_t a1, xword_t a2, xword_t a3, xword_t b1, xword_t b2, xword_t b3)
{
    return a1 < b1 || (a1 == b1 && leq2(a2, a3, b2, b3));
}

} // namespace

void zipstage::suffixsort(const xword_t* s, xword_t* sa, size_t n, xword_t k)
{
    if (n == 1) {
        sa[0] = 0;
        return;
    }
    // Positions i mod 3 = 1 and 2 form the sample; n0 counts the mod-0
    // positions, and when n mod 3 = 1 a dummy sample at n (three zeros)
    // keeps the mod-1 and mod-2 halves aligned.
    const size_t n0 = (n + 2) / 3, n1 = (n + 1) / 3, n2 = n / 3, n02 = n0 + n2;
    std::vector<xword_t> s12(n02 + 3, 0), sa12(n02 + 3, 0), s0(n0), sa0(n0);

    for (size_t i = 0, j = 0; i < n + (n0 - n1); ++i)
        if (i % 3 != 0)
            s12[j++] = xword_t(i);
    radixpass(s12.data(), sa12.data(), s + 2, n02, k);
    radixpass(sa12.data(), s12.data(), s + 1, n02, k);
    radixpass(s12.data(), sa12.data(), s, n02, k);

    // Name the sample triples; the mod-1 names go first, then the mod-2.
    xword_t name = 0;
    xword_t c0 = 0xFFFFFFFFu, c1 = 0xFFFFFFFFu, c2 = 0xFFFFFFFFu;
    for (size_t i = 0; i < n02; ++i) {
        const xword_t p = sa12[i];
        if (s[p] != c0 || s[p + 1] != c1 || s[p + 2] != c2) {
            ++name;
            c0 = s[p];
            c1 = s[p + 1];
            c2 = s[p + 2];
        }
        if (p % 3 == 1)
            s12[p / 3] = name;
        else
            s12[p / 3 + n0] = name;
    }
    if (name < n02) {
        suffixsort(s12.data(), sa12.data(), n02, name);
        for (size_t i = 0; i < n02; ++i)
            s12[sa12[i]] = xword_t(i + 1);
    } else {
        for (size_t i = 0; i < n02; ++i)
            sa12[s12[i] - 1] = xword_t(i);
    }

    // The mod-0 suffixes, ordered by the rank of their mod-1 successor, then
    // by their first symbol.
    for (size_t i = 0, j = 0; i < n02; ++i)
        if (sa12[i] < n0)
            s0[j++] = 3 * sa12[i];
    radixpass(s0.data(), sa0.data(), s, n0, k);

    // Merge the two sorted halves; s12 now holds the 1-based sample ranks.
    auto position = [&](size_t t) -> xword_t {
        return sa12[t] < n0 ? sa12[t] * 3 + 1 : (sa12[t] - xword_t(n0)) * 3 + 2;
    };
    size_t p = 0, t = n0 - n1;
    for (size_t out = 0; out < n; ++out) {
        const xword_t i = position(t);
        const xword_t j = sa0[p];
        const bool sample = sa12[t] < n0
            ? leq2(s[i], s12[sa12[t] + n0], s[j], s12[j / 3])
            : leq3(s[i], s[i + 1], s12[sa12[t] - n0 + 1], s[j], s[j + 1], s12[j / 3 + n0]);
        if (sample) {
            sa[out] = i;
            if (++t == n02)
                for (++out; p < n0; ++p, ++out)
                    sa[out] = sa0[p];
        } else {
            sa[out] = j;
            if (++p == n0)
                for (++out; t < n02; ++t, ++out)
                    sa[out] = position(t);
        }
    }
}

// ---------------------------------------------------------------------------
// Stages

bool zipstage::dorle(const word1_t* in, size_t n, zipsink_t& out)
{
    out.start(n);
    bool haveprev = false;
    word1_t prev = 0;
    size_t i = 0;
    while (i < n) {
        const word1_t c = in[i++];
        out.putbyte(c);
        if (haveprev && c == prev) {
            for (;;) {
                xword_t k = 0;
                while (k < 255 && i < n && in[i] == c) {
                    ++k;
                    ++i;
                }
                out.putbyte(word1_t(k));
                if (k < 255)
                    break;
            }
        }
        prev = c;
        haveprev = true;
    }
    return out.finish();
}

bool zipstage::unrle(const word1_t* in, size_t n, zipsink_t& out)
{
    if (n == 0)
        return false;
    out.start(n);
    bool haveprev = false;
    word1_t prev = 0;
    size_t i = 0;
    while (i < n && !out.isfull()) {
        const word1_t c = in[i++];
        out.putbyte(c);
        if (haveprev && c == prev) {
            // A count missing at the end of the input counts as 0.
            while (i < n) {
                const word1_t k = in[i++];
                out.putrun(c, k);
                if (k < 255)
                    break;
            }
        }
        prev = c;
        haveprev = true;
    }
    return out.finish();
}

bool zipstage::dobwt(const word1_t* in, size_t n, zipsink_t& out)
{
    if (n == 0 || n > zipsink_t::maxsize - 9)
        return false;
    // Symbols: each byte + 1, then 257 for the end, then DC3's three pads.
    const size_t rows = n + 1;
    std::vector<xword_t> s(rows + 3, 0);
    for (size_t k = 0; k < n; ++k)
        s[k] = xword_t(in[k]) + 1;
    s[n] = 257;
    std::vector<xword_t> sa(rows);
    suffixsort(s.data(), sa.data(), rows, 257);

    out.start(n + 9);
    xword_t primary = 0, second = 0;
    for (size_t r = 0; r < rows; ++r) {
        const xword_t k = sa[r];
        if (k == 0) {
            out.putbyte(0x3F);
            primary = xword_t(r);
        } else {
            out.putbyte(in[k - 1]);
            if (k == 1)
                second = xword_t(r);
        }
    }
    out.putword(primary);
    out.putword(second);
    return out.finish();
}

bool zipstage::unbwt(const word1_t* in, size_t n, zipsink_t& out)
{
    if (n <= 8)
        return false;
    const size_t len = n - 8;
    const size_t p = system_t::b2xw(in + len, 4);
    const size_t q = system_t::b2xw(in + len + 4, 4);
    if (p >= len || q >= len || len == 1 || len - 1 > out.getlimit())
        return false;

    // The last column as symbols: the primary row's entry is 256, above
    // every byte. Each symbol's occurrences, in order, fill its slots of the
    // sorted first column; the counts add up to len, so every slot is set.
    xword_t start[257] = {};
    for (size_t i = 0; i < len; ++i)
        ++start[i == p ? 256 : in[i]];
    xword_t sum = 0;
    for (xword_t& c : start) {
        const xword_t t = c;
        c = sum;
        sum += t;
    }
    std::vector<xword_t> next(len);
    for (size_t i = 0; i < len; ++i)
        next[start[i == p ? 256 : in[i]]++] = xword_t(i);

    out.start(len - 1);
    size_t r = q;
    for (size_t k = 0; k + 1 < len; ++k) {
        out.putbyte(in[r]);
        r = next[r];
    }
    return out.finish();
}

namespace {

// The move-to-front list of the 256 byte values.
class mtflist_t {
public:
    mtflist_t()
    {
        for (xword_t k = 0; k < 256; ++k)
            m_list[k] = word1_t(k);
    }
    word1_t find(word1_t c) const
    {
        xword_t j = 0;
        while (m_list[j] != c)
            ++j;
        return word1_t(j);
    }
    word1_t at(word1_t j) const { return m_list[j]; }
    void tofront(word1_t j)
    {
        const word1_t c = m_list[j];
        memmove(m_list + 1, m_list, j);
        m_list[0] = c;
    }

private:
    word1_t m_list[256];
};

} // namespace

bool zipstage::domtf(const word1_t* in, size_t n, zipsink_t& out)
{
    mtflist_t list;
    out.start(n);
    for (size_t i = 0; i < n; ++i) {
        const word1_t j = list.find(in[i]);
        out.putbyte(j);
        list.tofront(j);
    }
    return out.finish();
}

bool zipstage::unmtf(const word1_t* in, size_t n, zipsink_t& out)
{
    if (n == 0)
        return false;
    mtflist_t list;
    out.start(n);
    for (size_t i = 0; i < n; ++i) {
        out.putbyte(list.at(in[i]));
        list.tofront(in[i]);
    }
    return out.finish();
}

bool zipstage::doari(const word1_t* in, size_t n, zipsink_t& out)
{
    arictx_t ctx;
    out.start(n);
    ctx.startencoding(out);
    for (size_t i = 0; i < n; ++i) {
        const xword_t symbol = ctx.charindex(in[i]);
        ctx.encodesymbol(symbol);
        ctx.updatemodel(symbol);
    }
    ctx.encodesymbol(arictx_t::eob);
    ctx.doneencoding();
    return out.finish();
}

bool zipstage::unari(const word1_t* in, size_t n, zipsink_t& out)
{
    if (n == 0)
        return false;
    arictx_t ctx;
    out.start(n);
    if (!ctx.startdecoding(in, n))
        return false;
    for (;;) {
        xword_t symbol = 0;
        if (!ctx.decodesymbol(symbol))
            return false;
        if (symbol == arictx_t::eob)
            break;
        out.putbyte(ctx.indexchar(symbol));
        if (out.isfull())
            return false;
        ctx.updatemodel(symbol);
    }
    return out.getcount() > 0 && out.finish();
}

bool zipstage::unzip(const word1_t* in, size_t n, size_t limit, zipsink_t& out, zipsink_t& temp)
{
    // Backwards from the result: the last run-length stage gives at least
    // one byte for every two it reads (a plain byte, or a plain byte and a
    // count that closes its run), so the BWT stage may give at most 2 limit
    // bytes and reads 9 more; move-to-front keeps the length; the first
    // run-length stage again reads at most twice what it gives.
    const size_t final = std::min(limit, zipsink_t::maxsize);
    const size_t bwt = std::min(2 * final, zipsink_t::maxsize);
    const size_t column = std::min(bwt + 9, zipsink_t::maxsize);
    const size_t coded = std::min(2 * column, zipsink_t::maxsize);
    out.setlimit(coded);
    if (!unari(in, n, out))
        return false;
    temp.setlimit(column);
    if (!unrle(out.data(), out.getcount(), temp))
        return false;
    out.setlimit(column);
    if (!unmtf(temp.data(), temp.getcount(), out))
        return false;
    temp.setlimit(bwt);
    if (!unbwt(out.data(), out.getcount(), temp))
        return false;
    out.setlimit(final);
    return unrle(temp.data(), temp.getcount(), out);
}

// ---------------------------------------------------------------------------
// buffer_t members

namespace {

// A stage output in a buffer of its own, handed to the destination whole.
class bufzipsink_t : public zipsink_t {
public:
    buffer_t bytes;

protected:
    word1_t* resize(size_t n) override
    {
        if (n == 0) {
            bytes.deallocate();
            return nullptr;
        }
        return bytes.allocate(xword_t(n), true);
    }
};

bool runstage(bool (*stage)(const word1_t*, size_t, zipsink_t&), const buffer_t& src, buffer_t& dst)
{
    bufzipsink_t out;
    if (!stage(src.hasdata() ? src.gethdl() : nullptr, src.getsize(), out))
        return false;
    dst = out.bytes;
    return true;
}

} // namespace

bool buffer_t::dorle(const buffer_t& src, buffer_t& dst) { return runstage(zipstage::dorle, src, dst); }
bool buffer_t::unrle(const buffer_t& src, buffer_t& dst) { return runstage(zipstage::unrle, src, dst); }
bool buffer_t::dobwt(buffer_t& b) { return runstage(zipstage::dobwt, b, b); }
bool buffer_t::unbwt(buffer_t& b) { return runstage(zipstage::unbwt, b, b); }
bool buffer_t::domtf(const buffer_t& src, buffer_t& dst) { return runstage(zipstage::domtf, src, dst); }
bool buffer_t::unmtf(const buffer_t& src, buffer_t& dst) { return runstage(zipstage::unmtf, src, dst); }
bool buffer_t::doari(const buffer_t& src, buffer_t& dst) { return runstage(zipstage::doari, src, dst); }
bool buffer_t::unari(const buffer_t& src, buffer_t& dst) { return runstage(zipstage::unari, src, dst); }

bool buffer_t::compress()
{
    if (!hasdata())
        return true;
    buffer_t temp;
    return dorle(*this, temp) && dobwt(temp) && domtf(temp, *this) && dorle(*this, temp) && doari(temp, *this);
}

bool buffer_t::decompress(xword_t limit)
{
    if (!hasdata())
        return true;
    bufzipsink_t out, temp;
    if (!zipstage::unzip(gethdl(), getsize(), limit, out, temp))
        return false;
    *this = out.bytes;
    return true;
}

bool buffer_t::compinto(buffer_t& dst) const
{
    dst = *this;
    return dst.compress();
}

bool buffer_t::decompinto(buffer_t& dst, xword_t limit) const
{
    dst = *this;
    return dst.decompress(limit);
}

} // namespace brm
