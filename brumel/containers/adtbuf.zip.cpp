// adtbuf.zip: the five stages of the block compressor and their inverses,
// with the growable stage output and the SA-IS suffix sort. buffer_t's
// compress and decompress members run these stages; the block layout is in
// adtbuf.zip.h.
#include "brumel/containers/adtbuf.zip.h"

#include "brumel/core/adtbuf.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brm {

// Bytes are read and written eight at a time as words, the first byte the
// least significant.
static_assert(std::endian::native == std::endian::little);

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

namespace {

constexpr xword_t top = 0xFFFF;
constexpr xword_t firstqtr = 0x4000;
constexpr xword_t half = 0x8000;
constexpr xword_t eob = 257;          // end-of-block symbol
constexpr xword_t maxfreq = 0x3FFF;   // total that triggers halving
constexpr xword_t maxfiller = 14;     // filler bytes after the input

// floor(range c / d) for range <= 2^16, c <= d and d in 257..maxfreq (the
// total never falls below one count per symbol) as (c scale) >> 44, where
// scale = range m and m = floor(2^44 / d) + 1, reciprocals.m[d]: the error
// e = m d - 2^44 is at most d, and x = range c gives x e <= x d < 2^44, so
// the product passes the next multiple of 2^44 only where x / d does; and
// c scale stays near range 2^44 < 2^61. The scale is made once a symbol,
// beside the search, leaving one multiply after it per bound.
constexpr int precision = 44;
struct reciprocals_t {
    uint64_t m[maxfreq + 1];
    constexpr reciprocals_t() : m()
    {
        for (xword_t d = 2; d <= maxfreq; ++d)
            m[d] = (uint64_t(1) << precision) / d + 1;
    }
};
constexpr reciprocals_t reciprocals;

xword_t part(xword_t c, uint64_t scale) { return xword_t(c * scale >> precision); }

// Each byte with its bits in the opposite order.
struct reversed_t {
    word1_t b[256];
    constexpr reversed_t() : b()
    {
        for (xword_t v = 0; v < 256; ++v)
            for (xword_t k = 0; k < 8; ++k)
                b[v] |= word1_t(((v >> k) & 1) << (7 - k));
    }
};
constexpr reversed_t reversed;

// How many leading bits low and high share, 0..16: the halvings that move
// a settled bit out.
int settledbits(xword_t low, xword_t high) { return __builtin_clz(((low ^ high) << 16) | 0x8000); }

// How many times, after those, the interval straddles the middle inside the
// middle half (low 01.., high 10..): low's bits from 14 down are 1 while
// high's are 0. 0..15.
int straddles(xword_t low, xword_t high) { return __builtin_clz(~((low & ~high) << 17)); }

// Both counts added, settledbits(low, high) + straddles after it, from one
// chain of two leading-zero counts instead of three steps. In 32 bits, with
// high's ones and low's zeros shifted in below, the first bit where they
// differ (low 0, high 1) follows the settled bits; below it the middle
// halvings are the run of bits where low is 1 and high 0, which ends at
// the latest in the shifted-in bits. So the positions where that is not
// so, below the first difference, start after settled + 1 + middle zeros.
int halvings(xword_t low, xword_t high)
{
    const xword_t l = low << 16;
    const xword_t h = (high << 16) | 0xFFFF;
    const xword_t below = 0x7FFFFFFFu >> __builtin_clz(l ^ h);
    // 30 less the top bit's place, which is clz - 1 but one step shorter
    // where the place is what the processor finds (bsr).
    return 30 - (31 ^ __builtin_clz(~(l & ~h) & below));
}

// Eight 16-bit counts as one value, compared and added lane by lane in a
// vector register (the width every x86-64 processor has). Signed lanes,
// which it compares directly, as counts stay below 2^15.
using lanes8_t = int16_t __attribute__((vector_size(16)));
constexpr xword_t lanes = 8;

// The adaptive order-0 model: symbols 1..256 stand for the bytes, kept in
// falling order of frequency, 257 ends the block; cumfreq[0] is the total.
// Counts stay below 2^14, so they are held in 16 bits, eight to a vector:
// the searches take thirty-two symbols a step, the updates eight, and each
// branches once per step instead of once per symbol. The steps start on
// whole vectors, the very ones the updates store, so that a search reads a
// count fresh from an update without waiting; the tables run on past 257
// with zeros for the last step. The symbols of one frequency are
// consecutive, and first[f] is where those of frequency f start, so that an
// update finds its place without a search.
class arimodel_t {
public:
    // Entries of the cumulative counts: 257 and the thirty-two a step from
    // 256 reads.
    static constexpr size_t tablesize = 288;

    arimodel_t()
    {
        for (xword_t c = 0; c < 256; ++c) {
            m_chartoindex[c] = c + 1;
            m_indextochar[c + 1] = word1_t(c);
        }
        m_indextochar[0] = 0;
        m_indextochar[257] = 0;
        for (xword_t i = 0; i <= 257; ++i) {
            m_freq[i] = 1;
            m_cumfreq[i] = uint16_t(257 - i);
        }
        m_freq[0] = sentinel;
        m_first[1] = 1;
    }

    xword_t total() const { return m_total; }
    // The total's reciprocal for part, loaded as the total changes rather
    // than on the way from one symbol to the next.
    uint64_t reciprocal() const { return m_reciprocal; }
    // cumfreq[1] times the reciprocal: part(cum(1), range * reciprocal())
    // is range * firstpart() >> precision, the same product, so that the
    // most frequent symbol's bound takes one multiply after the range
    // instead of two.
    uint64_t firstpart() const { return m_firstpart; }
    xword_t cum(xword_t symbol) const { return m_cumfreq[symbol]; }
    // The symbol whose interval holds the code value, given as scaled =
    // (value - low + 1) * total over the range: the smallest symbol with
    // cumfreq[symbol] <= (scaled - 1) / range, that is cumfreq[symbol] *
    // range < scaled, cumfreq falling from the total at 0 (above every such
    // quotient) to 0 at 257. The most frequent symbol is tried first by its
    // product (isfirst): in most blocks it is most of the symbols. The
    // others are found by findrest.
    bool isfirst(xword_t scaled, xword_t range) const { return isfirstof(m_cumfreq, scaled, range); }
    static bool isfirstof(const uint16_t* cumfreq, xword_t scaled, xword_t range) { return cumfreq[1] * range < scaled; }
    xword_t findrest(xword_t scaled, xword_t range) const { return findrestof(m_cumfreq, scaled, range); }

    // The search of findrest over any table laid out as cumfreq (tablesize
    // entries on a 16-byte boundary, falling, 0 from 257 on, the total below
    // 2^14), for a symbol past the first; range at most 2^16.
    //
    // Symbols 2..firstrun, most of the rest in most blocks, are counted by
    // their products, each against scaled as isfirst does: exact, as a
    // product stays below 2^30. The products need only the range and the
    // counts, and each takes one multiply and compare in general registers,
    // beside each other: the quotient and the vector search wait on a
    // divide and on two moves between general and vector registers, which
    // take longer than the whole count. Past them, thirty-two a step
    // against the quotient.
    static xword_t findrestof(const uint16_t* cumfreq, xword_t scaled, xword_t range)
    {
        xword_t n = 2;
        for (xword_t s = 2; s <= firstrun; ++s) {
            xword_t product = cumfreq[s] * range;
            // Kept a plain multiply: gathered into vectors, the products
            // would pay the moves this count avoids.
            asm("" : "+r"(product));
            n += product >= scaled;
        }
        if (n <= firstrun)
            return n;
        const xword_t target = (scaled - 1) / range;
#if defined(__SSE2__)
        const __m128i t = _mm_set1_epi16(int16_t(target));
        const auto above = [cumfreq, t](xword_t at) {
            return _mm_cmpgt_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(cumfreq + at)), t);
        };
        for (xword_t k = 0;; k += step) {
            const xword_t low = xword_t(_mm_movemask_epi8(_mm_packs_epi16(above(k), above(k + lanes))));
            const xword_t high = xword_t(_mm_movemask_epi8(_mm_packs_epi16(above(k + 2 * lanes), above(k + 3 * lanes))));
            const xword_t n = xword_t(std::countr_one(low | (high << 16)));
            if (n < step)
                return k + n;
        }
#else
        return countabove(cumfreq, target);
#endif
    }
    word1_t indexchar(xword_t symbol) const { return m_indextochar[symbol]; }
    xword_t charindex(word1_t c) const { return m_chartoindex[c]; }

    // update(1), the most frequent symbol's, which is always the first of
    // its frequency: only its own count and the total grow.
    void updatefirst()
    {
        if (m_total == maxfreq)
            halve();
        const xword_t f = m_freq[1];
        m_freq[1] = uint16_t(f + 1);
        m_first[f] = 2;
        m_first[f + 1] = 1;
        addwhere(m_cumfreq, laneindex == lanes8_t{});
        ++m_total;
        m_reciprocal = reciprocals.m[m_total];
        m_firstpart = m_cum1 * m_reciprocal;
    }

    // The decoder (bothways false) maps symbols to bytes only and leaves
    // the map back as it is; its exchange is made without a branch, which
    // would follow the data, as a no-op when i is the symbol.
    template <bool bothways = true>
    void update(xword_t symbol)
    {
        if (m_total == maxfreq)
            halve();
        // The first symbol of the same frequency takes the count.
        const xword_t f = m_freq[symbol];
        const xword_t i = m_first[f];
        if constexpr (bothways) {
            if (i < symbol) {
                const word1_t ci = m_indextochar[i];
                const word1_t cs = m_indextochar[symbol];
                m_indextochar[i] = cs;
                m_indextochar[symbol] = ci;
                m_chartoindex[ci] = symbol;
                m_chartoindex[cs] = i;
            }
        } else {
            const word1_t ci = m_indextochar[i];
            const word1_t cs = m_indextochar[symbol];
            m_indextochar[i] = cs;
            m_indextochar[symbol] = ci;
        }
        // i leaves the symbols of frequency f, which now start after it,
        // and ends those of f + 1, or starts them when i - 1 is not one
        // (the sentinel at 0 never is). first[] of a frequency no symbol
        // has is stale and never read: it is set again as one arrives.
        m_freq[i] = uint16_t(f + 1);
        m_first[f] = uint16_t(i + 1);
        // Selected by a mask, not a branch: which it is follows the data.
        const xword_t joins = xword_t(0) - xword_t(m_freq[i - 1] == f + 1);
        m_first[f + 1] = uint16_t((m_first[f + 1] & joins) | (i & ~joins));
        // cumfreq[0..i-1] each one more, the first thirty-two without a
        // branch on i, by whole vectors as the searches read them: a
        // narrower store would keep the next search waiting until it
        // reached the cache.
        const lanes8_t bound = lanes8_t{} + int16_t(i);
        for (xword_t k = 0; k < step; k += lanes)
            addwhere(m_cumfreq + k, laneindex + int16_t(k) < bound);
        for (xword_t k = step; k < i; k += lanes)
            addwhere(m_cumfreq + k, laneindex + int16_t(k) < bound);
        m_cum1 += i > 1;
        ++m_total;
        m_reciprocal = reciprocals.m[m_total];
        m_firstpart = m_cum1 * m_reciprocal;
    }

private:
    // Above every count: the frequency table's entry 0, so that no symbol
    // takes it for one of its frequency.
    static constexpr uint16_t sentinel = 0x7FFF;
    static constexpr lanes8_t laneindex = {0, 1, 2, 3, 4, 5, 6, 7};

    // One more in the eight counts at p where the lanes of where are all
    // ones (a comparison's true).
    static void addwhere(uint16_t* p, lanes8_t where)
    {
        lanes8_t c;
        memcpy(&c, p, sizeof c);
        c -= where;
        memcpy(p, &c, sizeof c);
    }

    // Every count halved, rounding up; the starts of the frequencies anew.
    void halve()
    {
        xword_t cum = 0;
        for (xword_t i = 257; i > 0; --i) {
            m_freq[i] = uint16_t((m_freq[i] + 1) / 2);
            m_cumfreq[i] = uint16_t(cum);
            cum += m_freq[i];
        }
        m_cumfreq[0] = uint16_t(cum);
        m_total = cum;
        m_cum1 = m_cumfreq[1];
        for (xword_t i = 1; i <= 257; ++i)
            if (m_freq[i] != m_freq[i - 1])
                m_first[m_freq[i]] = uint16_t(i);
    }

    // How many of v[0], v[1], .. are above x before the first that is not,
    // v falling: thirty-two at a time while all of them are.
    static xword_t countabove(const uint16_t* v, xword_t x)
    {
        for (xword_t k = 0;; k += step) {
            lanes8_t above = {};
            for (xword_t j = 0; j < step; j += lanes) {
                lanes8_t c;
                memcpy(&c, v + k + j, sizeof c);
                above += (c > int16_t(x)) & 1;
            }
            uint64_t w[2];
            memcpy(w, &above, sizeof w);
            // Four lanes of at most 8 each, then their sum in the top lane.
            const uint64_t four = w[0] + w[1];
            const xword_t n = xword_t((four * 0x0001000100010001u) >> 48);
            if (n < step)
                return k + n;
        }
    }


    static constexpr xword_t step = 4 * lanes;
    // The last symbol findrest counts by its product.
    static constexpr xword_t firstrun = 8;

    xword_t m_chartoindex[256];
    word1_t m_indextochar[258]; // entries 1..256 used
    uint16_t m_freq[258];
    alignas(16) uint16_t m_cumfreq[tablesize] = {};
    uint16_t m_first[maxfreq + 2] = {}; // by frequency, up to maxfreq + 1
    xword_t m_total = 257; // cumfreq[0], kept apart for the coders
    uint64_t m_reciprocal = reciprocals.m[257];
    uint64_t m_cum1 = 256; // cumfreq[1], kept apart for firstpart
    uint64_t m_firstpart = m_cum1 * m_reciprocal;
};

// The encoder: bits go out eight bytes at a time, each byte filled from
// its least significant bit up.
class arienc_t {
public:
    explicit arienc_t(zipsink_t& out) : m_out(out) {}

    void encode(const arimodel_t& model, xword_t symbol)
    {
        const uint64_t scale = (m_high - m_low + 1) * model.reciprocal();
        m_high = m_low + part(model.cum(symbol - 1), scale) - 1;
        m_low = m_low + part(model.cum(symbol), scale);
        // The settled bits, taken without a branch on whether there are any
        // (as often none as some). The first carries the bits owed; the rest,
        // bits 14 down, follow at once: low with its bits turned round has
        // them from bit 1 up. While few bits are owed all of them go out as
        // one field.
        const xword_t settled = xword_t(settledbits(m_low, m_high));
        const xword_t first = m_low >> 15;
        const xword_t turned = xword_t(reversed.b[m_low & 0xFF]) << 8 | reversed.b[m_low >> 8];
        const xword_t rest = (turned >> 1) & (((1u << settled) - 1) >> 1);
        const uint64_t some = uint64_t(0) - (settled != 0);
        if (m_follow < 32) {
            const uint64_t owed = ((uint64_t(1) << m_follow) - 1) & (uint64_t(0) - (first ^ 1));
            putbits((first | owed << 1 | uint64_t(rest) << (m_follow + 1)) & some, (m_follow + settled) & xword_t(some));
        } else if (settled > 0) {
            putbit(first);
            putrun(first ^ 1, m_follow);
            putbits(rest, settled - 1);
        }
        m_follow &= ~xword_t(some);
        m_low = (m_low << settled) & top;
        m_high = ((m_high << settled) | ((1u << settled) - 1)) & top;
        const int middle = straddles(m_low, m_high);
        if (middle > 0) {
            m_follow += xword_t(middle);
            m_low = (m_low << middle) & (half - 1);
            m_high = half | ((m_high << middle) & (half - 1)) | ((1u << middle) - 1);
        }
    }

    // Two bits settle the final interval; the byte in progress is always
    // written, 0 when it holds no bit.
    void finish()
    {
        const xword_t bit = m_low < firstqtr ? 0 : 1;
        putbit(bit);
        putrun(bit ^ 1, m_follow + 1);
        while (m_count >= 8) {
            m_out.putbyte(word1_t(m_acc));
            m_acc >>= 8;
            m_count -= 8;
        }
        m_out.putbyte(word1_t(m_acc));
    }

private:
    void putbit(xword_t bit)
    {
        m_acc |= uint64_t(bit) << m_count;
        if (++m_count == 64)
            flush();
    }
    // k bits, 0 <= k < 64, the first at bit 0 of bits.
    void putbits(uint64_t bits, xword_t k)
    {
        m_acc |= bits << m_count;
        if (m_count + k < 64) {
            m_count += k;
            return;
        }
        // The window is full: what did not fit starts the next one.
        const xword_t spill = m_count + k - 64;
        const xword_t kept = 64 - m_count;
        flush();
        m_acc = bits >> kept;
        m_count = spill;
    }
    void putrun(xword_t bit, xword_t k)
    {
        while (k > 0) {
            const xword_t chunk = std::min<xword_t>(k, 64 - m_count);
            if (bit)
                m_acc |= (chunk == 64 ? ~uint64_t(0) : ((uint64_t(1) << chunk) - 1)) << m_count;
            m_count += chunk;
            k -= chunk;
            if (m_count == 64)
                flush();
        }
    }
    void flush()
    {
        if (word1_t* p = m_out.extend(8))
            for (int k = 0; k < 8; ++k)
                p[k] = word1_t(m_acc >> (8 * k));
        m_acc = 0;
        m_count = 0;
    }

    zipsink_t& m_out;
    xword_t m_low = 0;
    xword_t m_high = top;
    xword_t m_follow = 0; // opposite bits owed after the next settled bit
    uint64_t m_acc = 0;   // bits not yet written, the first at bit 0
    xword_t m_count = 0;  // bits in m_acc
};

// The decoder: input bits are taken in the coder's order through a 64-bit
// window, the next bit at its top. Past the input the first byte serves
// again, at most maxfiller times; a bit needed beyond that fails. A symbol
// takes at most 31 bits (16 settled, 15 for the middle), so the window is
// topped up before each symbol and the bits are taken without a check; a
// count gone below zero afterwards tells that they ran out.
class aridec_t {
public:
    aridec_t(const word1_t* in, size_t n) : m_in(in), m_size(n) {}

    // False when the first 16 bits cannot be read.
    bool start()
    {
        refill();
        if (m_count < 16)
            return false;
        m_offset = take(16);
        return true;
    }

    // False when the input (with its filler bytes) runs out.
    bool decode(const arimodel_t& model, xword_t& symbol)
    {
        if (m_count < 32)
            refill();
        // The interval is kept as low and range, the code value as its
        // offset from low: below the range for any input bits, so nothing
        // below wraps. Every halving, of a settled bit or of the middle
        // half, doubles range and offset alike and takes a bit into the
        // offset, so both take all the halvings at once; only low, which
        // tells how many there are, goes step by step.
        const xword_t scaled = (m_offset + 1) * model.total();
        const uint64_t scale = m_range * model.reciprocal();
        xword_t below, above;
        if (model.isfirst(scaled, m_range)) {
            // cumfreq[0] is the total: the interval ends where the range does.
            symbol = 1;
            below = xword_t(m_range * model.firstpart() >> precision);
            above = m_range;
        } else {
            symbol = model.findrest(scaled, m_range);
            below = part(model.cum(symbol), scale);
            above = part(model.cum(symbol - 1), scale);
        }
        const xword_t low = m_low + below;
        const xword_t range = above - below;
        // After the halvings low lies below half and high above.
        const int shift = halvings(low, low + range - 1);
        m_low = (low << shift) & (half - 1);
        m_range = range << shift;
        m_offset = ((m_offset - below) << shift) | take(shift);
        return m_count >= 0;
    }

private:
    // The next k bits, 0 <= k <= 31, the first as the most significant;
    // zeros past the bits at hand.
    xword_t take(int k)
    {
        const xword_t bits = xword_t(m_window >> 1 >> (63 - k));
        m_window <<= k;
        m_count -= k;
        return bits;
    }
    // Whole bytes into the window while they fit: eight at a time inside
    // the input, where the bits of a byte that does not fit whole are laid
    // in early at their own place (the next refill lays in the same bits).
    void refill()
    {
        if (m_size - m_pos >= 8) {
            uint64_t w;
            memcpy(&w, m_in + m_pos, 8);
            m_window |= reversebits(w) >> m_count;
            const int bytes = (63 - m_count) / 8;
            m_pos += size_t(bytes);
            m_count += 8 * bytes;
            return;
        }
        while (m_count <= 56) {
            word1_t b;
            if (m_pos < m_size) {
                b = m_in[m_pos++];
            } else if (m_fillers < maxfiller) {
                ++m_fillers;
                b = m_in[0];
            } else {
                return;
            }
            m_window |= uint64_t(reversed.b[b]) << (56 - m_count);
            m_count += 8;
        }
    }
    // Eight bytes read in memory order become the window's bits in the
    // coder's order: all 64 bits reversed.
    static uint64_t reversebits(uint64_t w)
    {
        w = __builtin_bswap64(w);
        w = ((w >> 1) & 0x5555555555555555u) | ((w & 0x5555555555555555u) << 1);
        w = ((w >> 2) & 0x3333333333333333u) | ((w & 0x3333333333333333u) << 2);
        return ((w >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((w & 0x0F0F0F0F0F0F0F0Fu) << 4);
    }

    const word1_t* m_in;
    size_t m_size;
    size_t m_pos = 0;
    xword_t m_fillers = 0; // filler bytes used after the input
    uint64_t m_window = 0; // bits not yet taken, the next at bit 63
    int m_count = 0;       // bits in m_window; below 0 once they ran out
    xword_t m_low = 0;
    xword_t m_range = top + 1;
    xword_t m_offset = 0; // the code value less low
};

} // namespace

// ---------------------------------------------------------------------------
// Suffix sort

namespace {

constexpr xword_t none = 0xFFFFFFFFu; // a slot of sa not yet filled

// Suffix types: S when the suffix is smaller than the one after it, L when
// greater; the end, a virtual symbol below every other, counts as S, so
// the last suffix is L. An LMS position is an S whose left neighbour is L.
// The sort reads each symbol with its type in one value, the type in the
// top bit (symbols stay below it), so that a random visit costs one load:
// 16 bits wide for the bytes of a block, half the memory of 32, and 32 for
// the reduced strings of the recursion.
template <typename sym_t>
constexpr sym_t stype = sym_t(sym_t(1) << (8 * sizeof(sym_t) - 1));

template <typename sym_t>
bool islms(const sym_t* sym, size_t i)
{
    return i > 0 && (sym[i] & stype<sym_t>) && !(sym[i - 1] & stype<sym_t>);
}

// 1 when i > 0 is an LMS position, else 0: from both types at once, as
// the scans over every position take it without a branch of their own.
template <typename sym_t>
size_t lmsbit(const sym_t* sym, size_t i)
{
    constexpr int top = 8 * sizeof(sym_t) - 1;
    return size_t((sym[i] >> top) & ~(sym[i - 1] >> top) & 1);
}

// Sets the type bits of the n symbols at sym, back to front: S below the
// next symbol, L above it, the next one's type when equal. Computed, not
// branched on, as the comparisons follow the data.
template <typename sym_t>
void settypes(sym_t* sym, size_t n)
{
    sym_t next = sym[n - 1];
    sym_t type = 0;
    for (size_t i = n - 1; i-- > 0;) {
        const sym_t c = sym[i];
        const sym_t below = sym_t(-sym_t(c < next));
        const sym_t equal = sym_t(-sym_t(c == next));
        type = sym_t((below & stype<sym_t>) | (equal & type));
        sym[i] = c | type;
        next = c;
    }
}

// The scans below visit sa in order and the symbol at each entry at random:
// the symbol so many entries ahead is asked for early, so that its load has
// ended when the scan reaches it. Any value may stand in the entry (none, or
// one not yet filled): a prefetch never faults, so the address is computed
// as a plain number.
constexpr size_t ahead = 32;

template <typename sym_t>
void prefetch(const sym_t* sym, xword_t i)
{
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(sym) + uintptr_t(i) * sizeof(sym_t)));
}

// Each symbol's first slot (heads) or one past its last (ends), from the
// counts of symbols 0..k.
void bucketstarts(const xword_t* count, xword_t k, xword_t* bucket, bool ends)
{
    xword_t sum = 0;
    for (xword_t c = 0; c <= k; ++c) {
        sum += count[c];
        bucket[c] = ends ? sum : sum - count[c];
    }
}

// Gives nothing: for the sorts whose entries nobody visits.
struct novisit_t {
    template <typename sym_t>
    void operator()(size_t, xword_t, sym_t) const
    {
    }
};

// From the LMS suffixes at the ends of their buckets, every L suffix left
// to right (the end's neighbour first), then every S suffix right to left.
// The second scan gives visit(i, j, sym[j - 1]) for every entry j = sa[i]
// it reaches, right to left (the symbol left out for j none or 0): in the
// final induction every entry is in its place by then.
template <typename sym_t, typename visit_t = novisit_t>
void induce(const sym_t* sym, xword_t* sa, size_t n, xword_t k, const xword_t* count, xword_t* bucket,
            visit_t visit = {})
{
    bucketstarts(count, k, bucket, false);
    sa[bucket[sym[n - 1]]++] = xword_t(n - 1);
    for (size_t i = 0; i < n; ++i) {
        if (i + ahead < n)
            prefetch(sym, sa[i + ahead] - 1);
        const xword_t j = sa[i];
        if (j != none && j > 0) {
            const sym_t c = sym[j - 1];
            if (!(c & stype<sym_t>))
                sa[bucket[c]++] = j - 1;
        }
    }
    bucketstarts(count, k, bucket, true);
    for (size_t i = n; i-- > 0;) {
        if (i >= ahead)
            prefetch(sym, sa[i - ahead] - 1);
        const xword_t j = sa[i];
        sym_t c = 0;
        if (j != none && j > 0) {
            c = sym[j - 1];
            if (c & stype<sym_t>)
                sa[--bucket[c & sym_t(~stype<sym_t>)]] = j - 1;
        }
        visit(i, j, c);
    }
}

// Whether the LMS substrings at a and b (up to the next LMS position, or
// the end) are the same, symbols and types. Once the symbols before agree
// with their types, a is at an LMS position exactly when b is.
template <typename sym_t>
bool samelms(const sym_t* sym, size_t n, xword_t a, xword_t b)
{
    for (size_t d = 0;; ++d) {
        if (a + d == n || b + d == n || sym[a + d] != sym[b + d])
            return false;
        if (d > 0 && islms(sym, a + d))
            return true;
    }
}

// The suffix array of the n symbols at sym, each below k + 1 with its type
// set, its entries given to visit as the final induction places them. The
// reduced string is sorted in place at the back of sa, its types set on
// its own names.
template <typename sym_t, typename visit_t = novisit_t>
void sais(const sym_t* sym, xword_t* sa, size_t n, xword_t k, visit_t visit = {})
{
    if (n == 1) {
        sa[0] = 0;
        visit(0, 0, sym_t(0));
        return;
    }
    constexpr sym_t value = sym_t(~stype<sym_t>);
    std::vector<xword_t> count(size_t(k) + 1, 0), bucket(size_t(k) + 1);
    for (size_t i = 0; i < n; ++i)
        ++count[sym[i] & value];

    // Sort the LMS substrings: LMS positions at their buckets' ends, then
    // one induction.
    std::fill(sa, sa + n, none);
    bucketstarts(count.data(), k, bucket.data(), true);
    for (size_t i = 1; i < n; ++i)
        if (lmsbit(sym, i))
            sa[--bucket[sym[i] & value]] = xword_t(i);
    induce(sym, sa, n, k, count.data(), bucket.data());

    // Gather them in order at the front and name them, equal substrings
    // alike; names go to sa[n1 + i / 2] (LMS positions are two apart at
    // least), then to the back in text order: the reduced string.
    size_t n1 = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i + ahead < n)
            prefetch(sym, sa[i + ahead] - 1);
        if (islms(sym, sa[i]))
            sa[n1++] = sa[i];
    }
    std::fill(sa + n1, sa + n, none);
    xword_t name = 0;
    xword_t prev = none;
    for (size_t i = 0; i < n1; ++i) {
        if (i + ahead < n1)
            prefetch(sym, sa[i + ahead]);
        const xword_t pos = sa[i];
        if (prev == none || !samelms(sym, n, pos, prev))
            ++name;
        prev = pos;
        sa[n1 + pos / 2] = name;
    }
    // Each entry is written to the next free slot from the back, which
    // moves on only past a name: the slots it overwrites were read.
    for (size_t i = n, j = n; i-- > n1;) {
        const xword_t v = sa[i];
        sa[j - 1] = v;
        j -= v != none;
    }

    // Order the LMS suffixes: by the reduced string's own suffix array, or
    // straight from the names when they are all different.
    xword_t* reduced = sa + n - n1;
    if (name < n1) {
        settypes(reduced, n1);
        sais(static_cast<const xword_t*>(reduced), sa, n1, name);
    } else {
        for (size_t i = 0; i < n1; ++i)
            sa[reduced[i] - 1] = xword_t(i);
    }
    // Every position up to the last LMS one is written to the next slot,
    // which moves on past an LMS position only.
    if (n1 > 0) {
        size_t last = n - 1;
        while (!islms(sym, last))
            --last;
        for (size_t i = 1, j = 0; i <= last; ++i) {
            reduced[j] = xword_t(i);
            j += lmsbit(sym, i);
        }
    }
    for (size_t i = 0; i < n1; ++i) {
        if (i + ahead < n1)
            prefetch(reduced, sa[i + ahead]);
        sa[i] = reduced[sa[i]];
    }
    std::fill(sa + n1, sa + n, none);

    // The sorted LMS suffixes at their buckets' ends, largest first, then
    // the final induction.
    bucketstarts(count.data(), k, bucket.data(), true);
    for (size_t i = n1; i-- > 0;) {
        if (i >= ahead)
            prefetch(sym, sa[i - ahead]);
        const xword_t j = sa[i];
        sa[i] = none;
        sa[--bucket[sym[j] & value]] = j;
    }
    induce(sym, sa, n, k, count.data(), bucket.data(), visit);
}

template <typename sym_t>
void sortcopy(const xword_t* s, xword_t* sa, size_t n, xword_t k)
{
    std::unique_ptr<sym_t[]> sym(new sym_t[n]);
    for (size_t i = 0; i < n; ++i)
        sym[i] = sym_t(s[i]);
    settypes(sym.get(), n);
    sais(static_cast<const sym_t*>(sym.get()), sa, n, k);
}

} // namespace

void zipstage::suffixsort(const xword_t* s, xword_t* sa, size_t n, xword_t k)
{
    if (k < stype<uint16_t>)
        sortcopy<uint16_t>(s, sa, n, k);
    else
        sortcopy<xword_t>(s, sa, n, k);
}

// ---------------------------------------------------------------------------
// Stages

bool zipstage::dorle(const word1_t* in, size_t n, zipsink_t& out)
{
    out.start(n);
    size_t i = 0;
    while (i < n) {
        // From in[i], plain (the first byte, or the one after a run), the
        // stretch of bytes that differ from the one before goes out as it
        // is: found eight at a time, up to the lowest zero byte of the
        // difference.
        size_t j = i + 1;
        for (; n - j >= 8; j += 8) {
            uint64_t w, v;
            memcpy(&w, in + j, 8);
            memcpy(&v, in + j - 1, 8);
            const uint64_t x = w ^ v;
            const uint64_t same = (x - 0x0101010101010101u) & ~x & 0x8080808080808080u;
            if (same) {
                j += size_t(std::countr_zero(same) / 8);
                break;
            }
        }
        while (j < n && in[j] != in[j - 1])
            ++j;
        if (word1_t* o = out.extend(j - i))
            memcpy(o, in + i, j - i);
        if (j == n)
            break;
        // in[j] repeats the byte before: it goes out too, then the count
        // of the copies after it.
        const word1_t c = in[j++];
        out.putbyte(c);
        for (;;) {
            xword_t k = 0;
            while (k < 255 && j < n && in[j] == c) {
                ++k;
                ++j;
            }
            out.putbyte(word1_t(k));
            if (k < 255)
                break;
        }
        i = j;
    }
    return out.finish();
}

namespace {

// Writes into the sink through a pointer of its own, taking the room a
// stretch at a time: a byte costs a compare and a store, and the sink's
// fields, which any byte stored might alias, are not read again for each.
// What is left of the last stretch goes back at the end.
class stretch_t {
public:
    explicit stretch_t(zipsink_t& out) : m_out(out) {}
    // Room for k bytes; null when they would pass the sink's limit.
    word1_t* take(size_t k)
    {
        if (size_t(m_end - m_at) < k && !more(k))
            return nullptr;
        word1_t* p = m_at;
        m_at += k;
        return p;
    }
    // The room where the next bytes go when at least k bytes of it are
    // left, else null: more may be written there than is then taken
    // (skip), the bytes past it overwritten later or given back.
    word1_t* peek(size_t k) const { return size_t(m_end - m_at) >= k ? m_at : nullptr; }
    void skip(size_t k) { m_at += k; }
    void finish() { m_out.giveback(size_t(m_end - m_at)); }

private:
    bool more(size_t k)
    {
        finish();
        m_at = m_end = nullptr;
        size_t got = 0;
        word1_t* p = m_out.extendall(k, got);
        if (!p)
            return false;
        m_at = p;
        m_end = p + got;
        return true;
    }

    zipsink_t& m_out;
    word1_t* m_at = nullptr;
    word1_t* m_end = nullptr;
};

// k copies of c at o, in words: most counts are short, where a call to
// memset costs more than the bytes.
void fillrun(word1_t* o, word1_t c, size_t k)
{
    const uint64_t w = c * 0x0101010101010101u;
    for (; k >= 8; k -= 8, o += 8)
        memcpy(o, &w, 8);
    if (k & 4) {
        memcpy(o, &w, 4);
        o += 4;
    }
    if (k & 2) {
        memcpy(o, &w, 2);
        o += 2;
    }
    if (k & 1)
        *o = c;
}

} // namespace

bool zipstage::unrle(const word1_t* in, size_t n, zipsink_t& out)
{
    if (n == 0)
        return false;
    // Decoded in one pass into room that grows as it fills, never past the
    // limit: an output that would pass it fills the sink and is refused.
    // Most forms decode to a little more than they read.
    out.start(n + n / 2);
    stretch_t room(out);
    const auto put = [&room](word1_t c, size_t k) {
        word1_t* o = room.take(k);
        if (o)
            fillrun(o, c, k);
        return o != nullptr;
    };
    // The byte the next one is compared with: the plain byte before it, or
    // the byte of the run whose count is before it; none at first.
    xword_t prev = 256;
    size_t i = 0;
    while (i < n) {
        // Where nine bytes are left and the room holds sixteen, words of
        // eight: the plain bytes up to the first that equals the one before
        // it (the lowest zero byte of their difference), then, when its
        // count is below 8, that byte and its copies, each stretch written
        // as a whole word and one branch taken per stretch.
        if (i > 0 && n - i >= 9) {
            if (word1_t* o = room.peek(16)) {
                uint64_t w, v;
                memcpy(&w, in + i, 8);
                memcpy(&v, in + i - 1, 8);
                v = (v & ~uint64_t(0xFF)) | prev;
                const uint64_t x = w ^ v;
                const uint64_t same = (x - 0x0101010101010101u) & ~x & 0x8080808080808080u;
                memcpy(o, &w, 8);
                if (!same) {
                    room.skip(8);
                    i += 8;
                    prev = in[i - 1];
                    continue;
                }
                const size_t k = size_t(std::countr_zero(same) / 8);
                const word1_t c = in[i + k];
                const word1_t count = in[i + k + 1];
                if (count < 8) {
                    const uint64_t run = c * 0x0101010101010101u;
                    memcpy(o + k, &run, 8);
                    room.skip(k + 1 + count);
                    i += k + 2;
                    prev = c;
                    continue;
                }
                room.skip(k);
                i += k;
                prev = c; // in[i], the byte before it
            }
        }
        // One plain byte, and the counts after it when it equals the byte
        // before; a count missing at the end counts as 0.
        const word1_t c = in[i++];
        if (!put(c, 1))
            break;
        if (c == prev) {
            while (i < n) {
                const word1_t k = in[i++];
                if (!put(c, k))
                    break;
                if (k < 255)
                    break;
            }
        }
        prev = c;
    }
    room.finish();
    return out.finish();
}

bool zipstage::dobwt(const word1_t* in, size_t n, zipsink_t& out)
{
    if (n == 0 || n > zipsink_t::maxsize - 9)
        return false;
    out.start(n + 9);
    word1_t* o = out.extend(n + 1);
    if (!o)
        return false;
    // Symbols: each byte + 1, then 257 for the end; 16 bits with the type.
    // The column is written as the sort's last scan places each row: the
    // byte before the row's suffix is the symbol the scan reads anyway.
    const size_t rows = n + 1;
    std::unique_ptr<xword_t[]> sa(new xword_t[rows]);
    std::unique_ptr<uint16_t[]> sym(new uint16_t[rows]);
    for (size_t k = 0; k < n; ++k)
        sym[k] = uint16_t(in[k] + 1);
    sym[n] = 257;
    settypes(sym.get(), rows);
    xword_t primary = 0, second = 0;
    sais(static_cast<const uint16_t*>(sym.get()), sa.get(), rows, 257,
         [o, &primary, &second](size_t r, xword_t k, uint16_t c) {
             if (k == 0) {
                 o[r] = 0x3F;
                 primary = xword_t(r);
                 return;
             }
             o[r] = word1_t(c - 1);
             if (k == 1)
                 second = xword_t(r);
         });
    out.putword(primary);
    out.putword(second);
    return out.finish();
}

namespace {

// The column cut in four parts of nearly one size, the last taking what the
// division leaves: each part finds its rows' places in the sorted column
// through slots of its own, so that a run of one byte, frequent in the
// column, does not wait on its own slot but takes turns with three others.
constexpr size_t parts = 4;
using slots_t = xword_t[parts][257];

// one(k, i) for the rows i from .. to of each part k (the part's own
// numbering), the four parts in turn.
template <typename one_t>
void linkparts(const one_t& one, size_t from, size_t to, size_t part)
{
    for (size_t i = from; i < to; ++i) {
        one(0, i);
        one(1, part + i);
        one(2, 2 * part + i);
        one(3, 3 * part + i);
    }
}

// Whether the eight bytes at in + i are one byte, and none is the primary
// row's (whose symbol is not its byte).
inline bool samebyte8(const word1_t* in, size_t i, size_t p, uint64_t& w)
{
    memcpy(&w, in + i, 8);
    return w == (w & 0xFF) * 0x0101010101010101u && p - i >= 8;
}

// No linkeight: eachlink takes one row at a time.
struct noruns_t {};

// Calls link(i, j) for each row i of the column, j the row of the sorted
// column its symbol takes: the symbol's occurrences fill its slots in
// order; the primary row p's symbol is 256, above every byte. Given a
// linkeight, eight rows at a time where they hold one byte, as the columns
// of repetitive input mostly do: their slots are consecutive, so
// linkeight(i, j, c) links rows i..i+7 to j..j+7 at once, and the slot
// moves once instead of waiting on itself eight times.
template <typename link_t, typename eight_t = noruns_t>
void eachlink(const word1_t* in, size_t len, size_t p, const slots_t& start, link_t link, eight_t linkeight = {})
{
    slots_t slot;
    memcpy(slot, start, sizeof slot);
    const size_t part = len / parts;
    const auto one = [in, p, &slot, &link](size_t k, size_t i) {
        const xword_t c = i == p ? 256 : in[i];
        link(i, slot[k][c]++);
    };
    size_t whole = 0;
    if constexpr (!std::is_same_v<eight_t, noruns_t>) {
        const auto eight = [&](size_t k, size_t i) {
            uint64_t w;
            if (samebyte8(in, i, p, w)) {
                const xword_t c = xword_t(w & 0xFF);
                linkeight(i, slot[k][c], word1_t(c));
                slot[k][c] += 8;
            } else {
                for (size_t t = 0; t < 8; ++t)
                    one(k, i + t);
            }
        };
        whole = part / 8 * 8;
        for (size_t i = 0; i < whole; i += 8) {
            uint64_t w0, w1, w2, w3;
            // All four read: each fills its word.
            const bool same0 = samebyte8(in, i, p, w0), same1 = samebyte8(in, part + i, p, w1);
            const bool same2 = samebyte8(in, 2 * part + i, p, w2), same3 = samebyte8(in, 3 * part + i, p, w3);
            if (same0 || same1 || same2 || same3) {
                eight(0, i);
                eight(1, part + i);
                eight(2, 2 * part + i);
                eight(3, 3 * part + i);
            } else {
                linkparts(one, i, i + 8, part);
            }
        }
    }
    linkparts(one, whole, part, part);
    for (size_t i = parts * part; i < len; ++i)
        one(parts - 1, i);
}

// The walks of unbwt, two at once so that neither waits on the other's
// loads: forward from the row of suffix 1 through next[r], the row after
// row r, giving the first half of the bytes; backward from the last row
// (the empty suffix, the greatest) through prev[r], the row before, giving
// the second half from its end. Row r gives its byte of the column.
// Links as narrow as the column allows, since each walk waits on them.
template <typename link_t>
void walkbwt(const word1_t* in, size_t len, size_t p, size_t q, const slots_t& start, word1_t* o)
{
    std::unique_ptr<link_t[]> links(new link_t[2 * len]);
    link_t* const next = links.get();
    link_t* const prev = next + len;
    eachlink(in, len, p, start, [next, prev](size_t i, xword_t j) {
        next[j] = link_t(i);
        prev[i] = link_t(j);
    });
    const size_t n = len - 1;
    const size_t half = n / 2;
    size_t f = q;
    size_t b = len - 1;
    for (size_t k = 0; k < half; ++k) {
        o[k] = in[f];
        f = next[f];
        o[n - 1 - k] = in[b];
        b = prev[b];
    }
    if (n - half > half)
        o[half] = in[b];
}

// The same walks past 2^16 rows, where they leave the nearest cache: each
// link carries its row's byte in its low eight bits (up to 2^24 rows), so
// that a step waits on one load instead of two.
void walkbwtjoined(const word1_t* in, size_t len, size_t p, size_t q, const slots_t& start, word1_t* o)
{
    std::unique_ptr<xword_t[]> links(new xword_t[2 * len]);
    xword_t* const next = links.get();
    xword_t* const prev = next + len;
    eachlink(in, len, p, start, [next, prev, in](size_t i, xword_t j) {
        next[j] = xword_t(i) << 8;
        prev[i] = (j << 8) | in[i];
    });
    for (size_t r = 0; r < len; ++r)
        next[r] |= in[r];
    const size_t n = len - 1;
    const size_t half = n / 2;
    xword_t f = next[q];
    xword_t b = prev[len - 1];
    for (size_t k = 0; k < half; ++k) {
        o[k] = word1_t(f);
        f = next[f >> 8];
        o[n - 1 - k] = word1_t(b);
        b = prev[b >> 8];
    }
    if (n - half > half)
        o[half] = word1_t(b);
}

// The walks of unbwt over long columns, several chains at once so that the
// loads of one step overlap: the cycle of rows is cut at anchors, rows j
// taken at even steps, each link from j replaced by a stop naming its
// anchor; the first anchor is the primary row, so its chain starts at the
// second. Each chain walks from an anchor's next row to the next stop into
// a lane of its own and then takes the next anchor not yet walked; once
// all are walked, the pieces are put in order by the stops they met. The
// chain that meets the first anchor's stop ends on the primary row, whose
// byte is not given. False when the pieces do not make one cycle of every
// row (a column no compressor makes) or a lane runs full (the anchors fell
// unevenly): the caller walks the plain way instead.
//
// Links are narrow rows with the byte read from the column, or, past 2^16
// rows, each link carries its row's byte in its low eight bits (up to 2^24
// rows), so that a step waits on one load instead of two. Row len is an
// idle row linked to itself, for chains left without an anchor; stops are
// the rows above it.
template <typename link_t>
struct narrowlinks_t {
    using state_t = xword_t;
    link_t* next;
    const word1_t* in;
    static state_t ofrow(size_t r) { return state_t(r); }
    static size_t rowof(state_t s) { return s; }
    static link_t tolink(state_t s) { return link_t(s); }
    word1_t step(state_t& s) const
    {
        const word1_t b = in[s];
        s = next[s];
        return b;
    }
};

struct joinedlinks_t {
    using state_t = xword_t;
    xword_t* next;
    static state_t ofrow(size_t r) { return state_t(r) << 8; }
    static size_t rowof(state_t s) { return s >> 8; }
    static xword_t tolink(state_t s) { return s; }
    word1_t step(state_t& s) const
    {
        const word1_t b = word1_t(s);
        s = next[s >> 8];
        return b;
    }
};

// The lanes are written a stretch of this many steps at a time, the
// stretches of all chains side by side: one pointer covers every lane.
constexpr size_t stretch = 64;

// Eight chains keep the narrow walk in registers; the joined walk, whose
// steps leave the nearest caches, gains from twelve.
template <size_t chains, typename links_t>
bool walkchains(const links_t& links, size_t len, size_t p, size_t q, size_t anchors, word1_t* o)
{
    using state_t = typename links_t::state_t;
    auto* const next = links.next;
    if (links_t::rowof(next[p]) != q)
        return false;
    // Anchors at even steps from the primary row, distinct rows.
    const size_t gap = len / anchors;
    std::unique_ptr<xword_t[]> info(new xword_t[4 * anchors]);
    xword_t* const lane = info.get();     // the lane of each anchor's piece
    xword_t* const from = lane + anchors; // the step it starts at
    xword_t* const to = from + anchors;   // the step it ends before, none until then
    xword_t* const after = to + anchors;  // the anchor whose stop it met
    std::unique_ptr<state_t[]> first(new state_t[anchors]);
    for (size_t a = 0; a < anchors; ++a) {
        const size_t j = (p + a * gap) % len;
        first[a] = next[j];
        next[j] = links_t::tolink(links_t::ofrow(len + 1 + a));
        to[a] = none;
    }
    const state_t idle = links_t::ofrow(len);
    const state_t stop = links_t::ofrow(len + 1);
    next[len] = links_t::tolink(idle);

    // Each lane holds twice an even share; every chain writes a byte each
    // step, idle or not.
    const size_t stretches = 2 * len / chains / stretch + 2;
    std::unique_ptr<word1_t[]> lanes(new word1_t[stretches * chains * stretch]);
    state_t s[chains];
    xword_t at[chains]; // the anchor each chain walks
    size_t taken = 0, active = 0;
    for (size_t k = 0; k < chains; ++k) {
        if (taken < anchors) {
            at[k] = xword_t(taken);
            lane[taken] = xword_t(k);
            from[taken] = 0;
            s[k] = first[taken++];
            ++active;
        } else {
            s[k] = idle;
        }
    }
    // Chain k met stop sk after writing at w: its piece ends, and it takes
    // the next anchor or goes idle. The step is found from w, so that the
    // walk keeps no count of its own.
    word1_t* const base = lanes.get();
    const auto met = [&](size_t k, state_t sk, const word1_t* w) {
        const size_t at0 = size_t(w - base);
        const size_t c = at0 / (chains * stretch) * stretch + at0 % stretch;
        const xword_t a = at[k];
        to[a] = xword_t(c + 1);
        after[a] = xword_t(links_t::rowof(sk) - len - 1);
        if (taken < anchors) {
            at[k] = xword_t(taken);
            lane[taken] = xword_t(k);
            from[taken] = xword_t(c + 1);
            return first[taken++];
        }
        --active;
        return idle;
    };
    for (size_t t = 0; t < stretches && active > 0; ++t) {
        word1_t* w = base + t * chains * stretch;
        for (word1_t* const end = w + stretch; w != end; ++w) {
            [&]<size_t... k>(std::index_sequence<k...>) {
                ((w[k * stretch] = links.step(s[k]), s[k] >= stop ? void(s[k] = met(k, s[k], w)) : void()), ...);
            }(std::make_index_sequence<chains>{});
        }
    }
    if (active > 0)
        return false;

    // The pieces in order from the first anchor's, each once, every row
    // given once: then the last piece ends on the primary row.
    const size_t n = len - 1;
    size_t total = 0;
    xword_t a = 0;
    for (size_t m = 0; m < anchors; ++m) {
        if (to[a] == none || (a == 0 && m > 0) || to[a] - from[a] > len - total)
            return false;
        for (size_t k = from[a], put = total; k < to[a] && put < n;) {
            const size_t i = k % stretch;
            const size_t take = std::min({stretch - i, size_t(to[a]) - k, n - put});
            memcpy(o + put, lanes.get() + (k - i) * chains + lane[a] * stretch + i, take);
            put += take;
            k += take;
        }
        total += to[a] - from[a];
        a = after[a];
    }
    return a == 0 && total == len;
}

// Links and walks a column of rows below 2^24 by chains; false as
// walkchains.
template <typename link_t>
bool chainbwt(const word1_t* in, size_t len, size_t p, size_t q, const slots_t& start, size_t anchors, word1_t* o)
{
    std::unique_ptr<link_t[]> next(new link_t[len + 1]);
    link_t* const nx = next.get();
    if constexpr (sizeof(link_t) == 4) {
        eachlink(
            in, len, p, start, [nx, in](size_t i, xword_t j) { nx[j] = (xword_t(i) << 8) | in[i]; },
            [nx](size_t i, xword_t j, word1_t c) {
                for (xword_t t = 0; t < 8; ++t)
                    nx[j + t] = (xword_t(i + t) << 8) | c;
            });
        return walkchains<12>(joinedlinks_t{nx}, len, p, q, anchors, o);
    } else {
        eachlink(
            in, len, p, start, [nx](size_t i, xword_t j) { nx[j] = link_t(i); },
            [nx](size_t i, xword_t j, word1_t) {
                for (xword_t t = 0; t < 8; ++t)
                    nx[j + t] = link_t(i + t);
            });
        return walkchains<8>(narrowlinks_t<link_t>{nx, in}, len, p, q, anchors, o);
    }
}

// How many times each byte value occurs in each part of the column: the
// parts take turns, so that a run of one byte does not wait on its own
// count.
void tallyparts(const word1_t* in, size_t len, slots_t& count)
{
    const size_t part = len / parts;
    // Eight at a time where they are one byte.
    const auto eight = [in, &count](size_t k, size_t i) {
        uint64_t w;
        if (samebyte8(in, i, size_t(0) - 1, w)) {
            count[k][w & 0xFF] += 8;
        } else {
            for (size_t t = 0; t < 8; ++t)
                ++count[k][in[i + t]];
        }
    };
    const size_t whole = part / 8 * 8;
    for (size_t i = 0; i < whole; i += 8) {
        eight(0, i);
        eight(1, part + i);
        eight(2, 2 * part + i);
        eight(3, 3 * part + i);
    }
    for (size_t i = whole; i < part; ++i) {
        ++count[0][in[i]];
        ++count[1][in[part + i]];
        ++count[2][in[2 * part + i]];
        ++count[3][in[3 * part + i]];
    }
    for (size_t i = parts * part; i < len; ++i)
        ++count[parts - 1][in[i]];
}

} // namespace

namespace {

// unbwt, or with plainwalk false its chain walk alone: false where that
// would fall back to the plain walk.
bool unbwtwalk(const word1_t* in, size_t n, zipsink_t& out, bool plainwalk)
{
    if (n <= 8)
        return false;
    const size_t len = n - 8;
    const size_t p = system_t::b2xw(in + len, 4);
    const size_t q = system_t::b2xw(in + len + 4, 4);
    if (p >= len || q >= len || len == 1 || len - 1 > out.getlimit())
        return false;

    // Each part's slots of the sorted column: a symbol's slots go to the
    // parts in order, the symbols in order of value. The counts add up to
    // len, so every slot is set.
    slots_t start = {};
    const size_t part = len / parts;
    tallyparts(in, len, start);
    // The primary row's part: a column of fewer than four rows is all in
    // the last.
    const size_t primary = part == 0 ? parts - 1 : std::min(p / part, parts - 1);
    --start[primary][in[p]];
    ++start[primary][256];
    xword_t sum = 0;
    for (size_t c = 0; c < 257; ++c)
        for (auto& slot : start) {
            const xword_t t = slot[c];
            slot[c] = sum;
            sum += t;
        }
    out.start(len - 1);
    word1_t* o = out.extend(len - 1);
    if (!o)
        return false;
    const size_t anchors = std::max<size_t>(1, len / 64);
    if (len >= 1024 && len + anchors < (size_t(1) << 16)) {
        if (chainbwt<uint16_t>(in, len, p, q, start, anchors, o))
            return out.finish();
    } else if (len >= 1024 && len + anchors < (size_t(1) << 24)) {
        if (chainbwt<xword_t>(in, len, p, q, start, anchors, o))
            return out.finish();
    }
    if (!plainwalk)
        return false;
    if (len <= (size_t(1) << 16))
        walkbwt<uint16_t>(in, len, p, q, start, o);
    else if (len <= (size_t(1) << 24))
        walkbwtjoined(in, len, p, q, start, o);
    else
        walkbwt<xword_t>(in, len, p, q, start, o);
    return out.finish();
}

} // namespace

bool zipstage::unbwt(const word1_t* in, size_t n, zipsink_t& out) { return unbwtwalk(in, n, out, true); }

bool zipstage::unbwtchains(const word1_t* in, size_t n, zipsink_t& out) { return unbwtwalk(in, n, out, false); }

namespace {

// The move-to-front list of the 256 byte values. Its first eight places
// are also read and written as one word, place 0 the low byte.
class mtflist_t {
public:
    mtflist_t()
    {
        for (xword_t k = 0; k < 256; ++k)
            m_list[k] = word1_t(k);
    }
    word1_t find(word1_t c) const
    {
        // The first eight places as one word: the lowest zero byte of
        // w ^ c..c is c's place (a borrow marks only bytes above it).
        uint64_t w;
        memcpy(&w, m_list, 8);
        const uint64_t x = w ^ (c * 0x0101010101010101u);
        const uint64_t zero = (x - 0x0101010101010101u) & ~x & 0x8080808080808080u;
        if (zero)
            return word1_t(std::countr_zero(zero) / 8);
#if defined(__SSE2__)
        // Further on, sixteen places a compare, in line; the last sixteen
        // overlap the ones before, which did not hold c. The value is always
        // in the list.
        const __m128i key = _mm_set1_epi8(char(c));
        for (xword_t k = 8;; k += 16) {
            const xword_t at = std::min<xword_t>(k, 240);
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_list + at));
            if (const xword_t hit = xword_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, key))))
                return word1_t(at + xword_t(std::countr_zero(hit)));
        }
#else
        return word1_t(static_cast<const word1_t*>(memchr(m_list + 8, c, 248)) - m_list);
#endif
    }
    word1_t at(word1_t j) const { return m_list[j]; }
    void tofront(word1_t j)
    {
        // Most moves are short: within the first eight places the list
        // moves as one word, places 0..j a place up and c in front.
        const word1_t c = m_list[j];
        if (j < 8) {
            uint64_t w;
            memcpy(&w, m_list, 8);
            const uint64_t moved = (uint64_t(2) << (8 * j + 7)) - 1;
            w = (((w << 8) | c) & moved) | (w & ~moved);
            memcpy(m_list, &w, 8);
        } else {
#if defined(__SSE2__)
            // In line, sixteen places at a time from the back, each read
            // before the stretch above it is written; the first sixteen are
            // read first and written last, onto places 1..16, which all
            // move. Below sixteen, two words the same way.
            if (j < 16) {
                uint64_t first, last;
                memcpy(&first, m_list, 8);
                memcpy(&last, m_list + j - 8, 8);
                memcpy(m_list + j - 7, &last, 8);
                memcpy(m_list + 1, &first, 8);
                m_list[0] = c;
                return;
            }
            const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_list));
            for (xword_t k = j; k > 16;) {
                k -= 16;
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_list + k));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(m_list + k + 1), v);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(m_list + 1), head);
#else
            memmove(m_list + 1, m_list, j);
#endif
            m_list[0] = c;
        }
    }

private:
    word1_t m_list[256];
};

} // namespace

bool zipstage::domtf(const word1_t* in, size_t n, zipsink_t& out)
{
    mtflist_t list;
    out.start(n);
    word1_t* o = out.extend(n);
    if (!o)
        return false;
    // A byte equal to the front one codes as place 0 and leaves the list as
    // it is; they are taken eight at a time, up to the first that differs,
    // without going through the list.
    word1_t front = list.at(0);
    for (size_t i = 0; i < n;) {
        if (n - i >= 8) {
            uint64_t w;
            memcpy(&w, in + i, 8);
            const uint64_t x = w ^ (front * 0x0101010101010101u);
            const size_t same = x ? size_t(std::countr_zero(x) / 8) : 8;
            memset(o + i, 0, 8);
            i += same;
            if (same == 8)
                continue;
        } else if (in[i] == front) {
            o[i++] = 0;
            continue;
        }
        front = in[i];
        const word1_t j = list.find(front);
        o[i++] = j;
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
    word1_t* o = out.extend(n);
    if (!o)
        return false;
    for (size_t i = 0; i < n; ++i) {
        o[i] = list.at(in[i]);
        list.tofront(in[i]);
    }
    return out.finish();
}

bool zipstage::doari(const word1_t* in, size_t n, zipsink_t& out)
{
    arimodel_t model;
    arienc_t enc(out);
    out.start(n);
    for (size_t i = 0; i < n; ++i) {
        const xword_t symbol = model.charindex(in[i]);
        enc.encode(model, symbol);
        model.update(symbol);
    }
    enc.encode(model, eob);
    enc.finish();
    return out.finish();
}

namespace {

// Decodes a coded block, giving put each byte; false when the input runs
// out before the end symbol or put refuses a byte (answers false).
template <typename put_t>
bool decodeari(const word1_t* in, size_t n, put_t put)
{
    if (n == 0)
        return false;
    arimodel_t model;
    aridec_t dec(in, n);
    if (!dec.start())
        return false;
    for (;;) {
        xword_t symbol = 0;
        if (!dec.decode(model, symbol))
            return false;
        if (symbol == eob)
            return true;
        if (!put(model.indexchar(symbol)))
            return false;
        if (symbol == 1)
            model.updatefirst();
        else
            model.update<false>(symbol);
    }
}

} // namespace

bool zipstage::unari(const word1_t* in, size_t n, zipsink_t& out)
{
    out.start(n);
    const bool ended = decodeari(in, n, [&out](word1_t c) {
        out.putbyte(c);
        return !out.isfull();
    });
    return ended && out.getcount() > 0 && out.finish();
}

xword_t zipstage::arisymbol(const uint16_t* cumfreq, xword_t scaled, xword_t range)
{
    alignas(16) uint16_t table[arimodel_t::tablesize] = {};
    memcpy(table, cumfreq, (eob + 1) * sizeof table[0]);
    return arimodel_t::isfirstof(table, scaled, range) ? 1 : arimodel_t::findrestof(table, scaled, range);
}

bool zipstage::unarimtf(const word1_t* in, size_t n, zipsink_t& out)
{
    // Most blocks code their column in a quarter of its bytes or more.
    out.start(4 * n);
    stretch_t room(out);
    mtflist_t list;
    // k copies of place j: a run of place 0 repeats the front byte and
    // leaves the list as it is.
    const auto put = [&room, &list](word1_t j, size_t k) {
        word1_t* o = room.take(k);
        if (!o)
            return false;
        if (j == 0) {
            fillrun(o, list.at(0), k);
            return true;
        }
        for (size_t i = 0; i < k; ++i) {
            o[i] = list.at(j);
            list.tofront(j);
        }
        return true;
    };
    // The run state is the decoder's own copy, held in registers beside
    // its loop. The first symbol is always a plain byte, so a block that
    // codes any symbol gives some output.
    const bool ended = decodeari(in, n, [&room, &list, &put, prev = xword_t(256), counting = false](word1_t b) mutable {
        if (counting) {
            counting = b == 255;
            return put(word1_t(prev), b);
        }
        counting = b == prev;
        prev = b;
        // One byte of any place, the front one too (moving it to the
        // front leaves the list as it is): no branch on which.
        word1_t* o = room.take(1);
        if (!o)
            return false;
        *o = list.at(b);
        list.tofront(b);
        return true;
    });
    room.finish();
    return ended && out.getcount() > 0 && out.finish();
}

bool zipstage::unzip(const word1_t* in, size_t n, size_t limit, zipsink_t& out, zipsink_t& temp)
{
    // Backwards from the result: the last run-length stage gives at least
    // one byte for every two it reads (a plain byte, or a plain byte and a
    // count that closes its run), so the BWT stage may give at most 2 limit
    // bytes and reads 9 more; move-to-front keeps the length, and the first
    // run-length stage is decoded with it and the arithmetic code in one
    // pass.
    const size_t final = std::min(limit, zipsink_t::maxsize);
    const size_t bwt = std::min(2 * final, zipsink_t::maxsize);
    const size_t column = std::min(bwt + 9, zipsink_t::maxsize);
    out.setlimit(column);
    if (!unarimtf(in, n, out))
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
