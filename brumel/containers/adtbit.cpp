// adtbit: bit strings over a shared byte buffer; see adtbit.h for the
// layout of the block and the serialized form.
#include "brumel/containers/adtbit.h"

#include "brumel/core/adtpkt.h"
#include "brumel/containers/adtstr.h"

#include <cstring>
#include <vector>

namespace brm {

namespace {

// Reads, edits, searches and serializes bit strings stored as a count word followed by packed
// bits. Operations settle their range through needsize, chkindex or chkrange, then work on the raw
// bytes, mainly one bit at a time with rdbit and wrbit. Growth goes through setsize, which can
// replace the block, so byte pointers are fetched after it. Where old bits are still needed during
// a write, a second bitstr_t holds them or a fresh result is built and assigned at the end.
// Lengths that are sums or products are computed in ucard_t and pass grownsize before they become
// a count.
constexpr ucard_t maxbits = 0xFFFFFFFFu;

// The count of a result, refused past 0xFFFFFFFF bits.
xword_t grownsize(ucard_t n)
{
    // The sum must still be a ucard_t here: 0xFFFFFFFF + 1 raises, while narrowing it first would
    // turn it into a count of 0.
    if (n > maxbits)
        BRM_RAISE(err::bounds);
    return xword_t(n);
}

} // namespace

const bitstr_t& bitstr_t::sample()
{
    static const bitstr_t s(wordbits, false);
    return s;
}

bitstr_t::bitstr_t(xword_t n, bool bit)
{
    setsize(n);
    fillbits(0, n, bit);
}

// p receives the address of the bit bytes, past the count word. It points into the block, so it
// holds until that block is regrown or replaced.
bitstr_t::bitstr_t(xword_t n, bool bit, word1_t*& p) : bitstr_t(n, bit) { p = wbits(); }

bitstr_t::bitstr_t(const bitstr_t& src, xword_t n) { replicate(src, n); }

bitstr_t::bitstr_t(const bitstr_t& a, const bitstr_t& b) { join(a, b); }

bitstr_t::bitstr_t(const bitstr_t& src, xword_t first, xword_t count) { extract(src, first, count); }

bitstr_t::bitstr_t(xword_t value) : bitstr_t(wordbits, false) { setval(value); }

bitstr_t::bitstr_t(const string_t& text)
{
    const xword_t n = text.getlength();
    if (n == 0)
        BRM_RAISE(err::bounds);
    setsize(n);
    // Clearing comes first because settext passes over characters other than '0' and '1', and
    // their positions would otherwise keep whatever the new storage held.
    fillbits(0, n, false);
    settext(text);
}

bitstr_t& bitstr_t::operator=(const bitstr_t& src)
{
    buffer_t::operator=(src);
    return *this;
}

xword_t bitstr_t::getsize() const
{
    if (!hasdata())
        return 0;
    xword_t n;
    std::memcpy(&n, gethdl(), sizeof n);
    return n;
}

xword_t bitstr_t::needsize() const
{
    chkhasdata();
    return getsize();
}

void bitstr_t::putsize(xword_t n)
{
    // Widened before 7 is added, since a count near 0xFFFFFFFF would wrap. For 13 bits this gives
    // 4 + 20 / 8 = 6 bytes.
    const ucard_t bytes = 4 + (ucard_t(n) + 7) / 8;
    word1_t* p = allocmin(xword_t(bytes), true);
    std::memcpy(p, &n, sizeof n);
}

// Bits gained by growth are not set here, so a caller that lengthens the string must write the new
// positions itself, as extend and append do.
void bitstr_t::setsize(xword_t n)
{
    if (n == 0)
        BRM_RAISE(err::bounds);
    putsize(n);
}

word1_t* bitstr_t::makebuffer(xword_t n)
{
    setsize(n);
    return wbits();
}

// Does nothing unless n is below the count. Cutting a string that has bits to 0 raises in setsize.
void bitstr_t::truncate(xword_t n)
{
    if (n < getsize())
        setsize(n);
}

void bitstr_t::chkindex(xword_t k) const
{
    if (k >= getsize())
        BRM_RAISE(err::bounds);
}

void bitstr_t::chkrange(xword_t size, xword_t first, xword_t& count)
{
    if (first >= size || count == 0)
        BRM_RAISE(err::bounds);
    // Compared by subtraction because first + count could wrap, while size - first cannot after
    // the check above. With size 10, first 7 and count 5, count becomes 3.
    if (count > size - first)
        count = size - first;
}

bool bitstr_t::getbit(xword_t k) const
{
    needsize();
    chkindex(k);
    return rdbit(bits(), k);
}

// Writes single bits up to a byte boundary, then whole bytes, then the remaining bits. For first 5
// and count 14 that is bits 5 to 7, byte 1, and bits 16 to 18.
void bitstr_t::fillbits(xword_t first, xword_t count, bool bit)
{
    if (count == 0)
        return;
    word1_t* b = wbits();
    xword_t k = first;
    const ucard_t end = ucard_t(first) + count;
    while (k < end && (k & 7) != 0)
        wrbit(b, k++, bit);
    const ucard_t whole = (end - k) / 8;
    if (whole) {
        fillmem(b + (k >> 3), xword_t(whole), bit ? 0xFF : 0x00);
        k += xword_t(whole * 8);
    }
    while (k < end)
        wrbit(b, k++, bit);
}

void bitstr_t::copybits(xword_t to, xword_t from, xword_t count)
{
    if (count == 0 || to == from)
        return;
    word1_t* b = wbits();
    // A move down runs from the lowest bit and a move up from the highest, so a source bit in the
    // overlap is read before it is overwritten.
    if (to < from) {
        for (xword_t i = 0; i < count; ++i)
            wrbit(b, to + i, rdbit(b, from + i));
    } else {
        for (xword_t i = count; i-- > 0;)
            wrbit(b, to + i, rdbit(b, from + i));
    }
}

void bitstr_t::setbit(bool bit, xword_t first, xword_t count)
{
    chkrange(needsize(), first, count);
    fillbits(first, count, bit);
}

void bitstr_t::setall(bool bit) { fillbits(0, needsize(), bit); }

bitstr_t& bitstr_t::flip()
{
    flip(0, needsize());
    return *this;
}

void bitstr_t::flip(xword_t first, xword_t count)
{
    chkrange(needsize(), first, count);
    word1_t* b = wbits();
    for (xword_t i = 0; i < count; ++i)
        wrbit(b, first + i, !rdbit(b, first + i));
}

bitstr_t bitstr_t::operator~() const
{
    bitstr_t r(*this);
    r.flip();
    return r;
}

bool bitstr_t::testrange(bool bit, xword_t first, xword_t count) const
{
    chkrange(needsize(), first, count);
    const word1_t* b = bits();
    for (xword_t i = 0; i < count; ++i)
        if (rdbit(b, first + i) != bit)
            return false;
    return true;
}

bool bitstr_t::isallone() const { return testrange(true, 0, needsize()); }

bool bitstr_t::isallzero() const { return testrange(false, 0, needsize()); }

xword_t bitstr_t::getval(xword_t first, xword_t count) const
{
    chkrange(needsize(), first, count);
    // The limit is tested after the cut, so a count of npos is accepted on a 20-bit string and
    // reads 20 bits.
    if (count > wordbits)
        BRM_RAISE(err::bounds);
    const word1_t* b = bits();
    xword_t v = 0;
    // Runs from the top so that position first ends up as bit 0 of the value. Bits 1, 0, 0 from
    // first upward give 1, and 0, 1, 1 give 6.
    for (xword_t i = count; i-- > 0;)
        v = (v << 1) | (rdbit(b, first + i) ? 1u : 0u);
    return v;
}

// Bit 0 of value goes to position first, and value bits from count up are ignored. On an 8-bit
// string, setval(value) stores the low 8 bits.
void bitstr_t::setval(xword_t value, xword_t first, xword_t count)
{
    chkrange(needsize(), first, count);
    if (count > wordbits)
        BRM_RAISE(err::bounds);
    word1_t* b = wbits();
    for (xword_t i = 0; i < count; ++i)
        wrbit(b, first + i, (value >> i) & 1);
}

string_t bitstr_t::gettext(xword_t first, xword_t count) const
{
    chkrange(needsize(), first, count);
    void* p = nullptr;
    // The constructor hands back the character storage through p, and the loop fills it with the
    // highest position of the range first.
    string_t s(1, count, p);
    char* c = static_cast<char*>(p);
    const word1_t* b = bits();
    for (xword_t i = 0; i < count; ++i)
        c[i] = rdbit(b, first + count - 1 - i) ? '1' : '0';
    return s;
}

string_t bitstr_t::gettext() const { return gettext(0, needsize()); }

// The last character lands on position first, so "110" writes 0 there and 1 to the next two
// positions. If count is below the text's length, the rightmost count characters are used; a
// larger count is cut to the length. Characters other than '0' and '1' leave their position
// unchanged.
void bitstr_t::settext(const string_t& text, xword_t first, xword_t count)
{
    chkrange(needsize(), first, count);
    const xword_t len = text.getlength();
    if (count > len)
        count = len;
    word1_t* b = wbits();
    for (xword_t k = 0; k < count; ++k) {
        const xword_t c = text.getord(len - 1 - k);
        if (c == '0' || c == '1')
            wrbit(b, first + k, c == '1');
    }
}

void bitstr_t::settext(const string_t& text) { settext(text, 0, text.getlength()); }

bitstr_t& bitstr_t::combine(const bitstr_t& o, int op)
{
    // Combined with itself, a string is unchanged by OR and AND and becomes all zeros by XOR.
    if (this == &o) {
        if (op == 2)
            setall(false);
        return *this;
    }
    const xword_t on = o.needsize();
    const xword_t n = needsize();
    // A shorter string first grows to o's count. The new positions need clearing because the
    // storage may hold old bits above the former count.
    if (n < on) {
        setsize(on);
        fillbits(n, on - n, false);
    }
    const word1_t* ob = o.bits();
    word1_t* b = wbits();
    for (xword_t k = 0; k < on; ++k) {
        const bool x = rdbit(b, k);
        const bool y = rdbit(ob, k);
        wrbit(b, k, op == 0 ? (x || y) : op == 1 ? (x && y) : (x != y));
    }
    return *this;
}

bitstr_t& bitstr_t::operator|=(const bitstr_t& o) { return combine(o, 0); }

bitstr_t& bitstr_t::operator&=(const bitstr_t& o) { return combine(o, 1); }

bitstr_t& bitstr_t::operator^=(const bitstr_t& o) { return combine(o, 2); }

// Compares as unsigned numbers from the highest position down, reading positions a shorter string
// lacks as 0. So 0011 and 11 compare equal although their counts differ.
bias_t bitstr_t::comparewith(const bitstr_t& o) const
{
    if (this == &o)
        return cmp_eq;
    const xword_t n = needsize();
    const xword_t on = o.needsize();
    const word1_t* a = bits();
    const word1_t* b = o.bits();
    for (xword_t k = n > on ? n : on; k-- > 0;) {
        const bool x = k < n && rdbit(a, k);
        const bool y = k < on && rdbit(b, k);
        if (x != y)
            return x ? cmp_gt : cmp_lt;
    }
    return cmp_eq;
}

// Takes the n highest positions: 3 of 8 bits are positions 5 to 7. An n above the count yields the
// whole string.
bitstr_t bitstr_t::left(xword_t n) const
{
    const xword_t size = needsize();
    if (n == 0)
        BRM_RAISE(err::bounds);
    if (n > size)
        n = size;
    return bitstr_t(*this, size - n, n);
}

bitstr_t bitstr_t::right(xword_t n) const
{
    chkrange(needsize(), 0, n);
    return bitstr_t(*this, 0, n);
}

bitstr_t bitstr_t::mid(xword_t first) const
{
    const xword_t size = needsize();
    if (first >= size)
        BRM_RAISE(err::bounds);
    // The highest size - first bits begin exactly at position first.
    return left(size - first);
}

bitstr_t bitstr_t::mid(xword_t first, xword_t count) const
{
    chkrange(needsize(), first, count);
    return bitstr_t(*this, first, count);
}

bitstr_t& bitstr_t::extract(const bitstr_t& src, xword_t first, xword_t count)
{
    chkrange(src.needsize(), first, count);
    // The result is built apart, so src may be this string itself.
    bitstr_t r;
    r.setsize(count);
    const word1_t* sb = src.bits();
    word1_t* b = r.wbits();
    for (xword_t i = 0; i < count; ++i)
        wrbit(b, i, rdbit(sb, first + i));
    return *this = r;
}

// Positions below first stay put, the rest move up by n, and the top n bits drop out. With size 8,
// first 2 and n 3, bits 2 to 4 move to 5 to 7, and 2 to 4 are filled.
void bitstr_t::shiftlt(xword_t first, xword_t n, bool bit)
{
    const xword_t size = needsize();
    chkindex(first);
    if (n == 0)
        return;
    // A shift as wide as the range leaves nothing to move. The ucard_t sum keeps a large n from
    // wrapping past this test.
    if (ucard_t(first) + n >= size) {
        fillbits(first, size - first, bit);
        return;
    }
    copybits(first + n, first, size - first - n);
    fillbits(first, n, bit);
}

// Positions above last stay put, the rest move down by n, and the lowest n bits drop out. With
// last 5 and n 2, bits 2 to 5 move to 0 to 3, and 4 and 5 are filled.
void bitstr_t::shiftrt(xword_t last, xword_t n, bool bit)
{
    needsize();
    chkindex(last);
    if (n == 0)
        return;
    if (n > last) {
        fillbits(0, last + 1, bit);
        return;
    }
    copybits(0, n, last + 1 - n);
    fillbits(last + 1 - n, n, bit);
}

void bitstr_t::reverserange(xword_t first, xword_t count)
{
    if (count < 2)
        return;
    word1_t* b = wbits();
    for (xword_t i = first, j = first + count - 1; i < j; ++i, --j) {
        const bool x = rdbit(b, i);
        wrbit(b, i, rdbit(b, j));
        wrbit(b, j, x);
    }
}

void bitstr_t::rotatelt(xword_t first, xword_t n)
{
    const xword_t size = needsize();
    chkindex(first);
    const xword_t len = size - first;
    if (len == 1 || n == 0)
        return;
    n %= len;
    if (n == 0)
        return;
    // Rotating up by n brings the top n bits down to first.
    reverserange(first, len - n);
    // For bits a b c d e rising from first and n 2, the three reversals give c b a d e, then c b a
    // e d, then d e a b c.
    reverserange(first + len - n, n);
    reverserange(first, len);
}

void bitstr_t::rotatert(xword_t last, xword_t n)
{
    needsize();
    chkindex(last);
    if (last == 0 || n == 0)
        return;
    const xword_t len = last + 1;
    n %= len;
    if (n == 0)
        return;
    // Here the low n bits form the first group, so bit n comes down to 0 and the low n bits end up
    // just below last + 1.
    reverserange(0, n);
    reverserange(n, len - n);
    reverserange(0, len);
}

xword_t bitstr_t::find(bool bit, xword_t start) const
{
    const xword_t size = needsize();
    const word1_t* b = bits();
    for (xword_t k = start; k < size; ++k)
        if (rdbit(b, k) == bit)
            return k;
    return npos;
}

// start is the lowest position considered, not where the scan begins. The loop tests k before
// lowering it, so start itself is included.
xword_t bitstr_t::rfind(bool bit, xword_t start) const
{
    const xword_t size = needsize();
    const word1_t* b = bits();
    for (xword_t k = size; k-- > start;)
        if (rdbit(b, k) == bit)
            return k;
    return npos;
}

bool bitstr_t::matchat(const bitstr_t& pattern, xword_t p) const
{
    const xword_t m = pattern.getsize();
    const word1_t* a = bits();
    const word1_t* b = pattern.bits();
    for (xword_t i = 0; i < m; ++i)
        if (rdbit(a, p + i) != rdbit(b, i))
            return false;
    return true;
}

xword_t bitstr_t::find(const bitstr_t& pattern, xword_t start) const
{
    const xword_t size = needsize();
    const xword_t m = pattern.needsize();
    if (start >= size || m > size)
        return npos;
    for (xword_t p = start; p <= size - m; ++p)
        if (matchat(pattern, p))
            return p;
    return npos;
}

xword_t bitstr_t::findbelow(const bitstr_t& pattern, xword_t limit) const
{
    const xword_t size = needsize();
    const xword_t m = pattern.needsize();
    if (m > size)
        return npos;
    // The cut also lets callers pass npos, for which limit + 1 would wrap to 0. As m is at least
    // 1, size - m leaves room for the increment.
    if (limit > size - m)
        limit = size - m;
    for (xword_t p = limit + 1; p-- > 0;)
        if (matchat(pattern, p))
            return p;
    return npos;
}

xword_t bitstr_t::rfind(const bitstr_t& pattern, xword_t start) const
{
    const xword_t p = findbelow(pattern, npos);
    // If the highest occurrence lies below start, so do all others, and one search is enough.
    return p != npos && p >= start ? p : npos;
}

xword_t bitstr_t::counteach(bool bit) const
{
    const xword_t size = needsize();
    const word1_t* b = bits();
    xword_t ones = 0;
    const xword_t whole = size / 8;
    for (xword_t i = 0; i < whole; ++i)
        ones += xword_t(__builtin_popcount(b[i]));
    // The last partial byte is counted bit by bit, since its bits above the count may be old
    // values. With 13 bits, byte 0 is counted whole and bits 8 to 12 singly.
    for (xword_t k = whole * 8; k < size; ++k)
        ones += rdbit(b, k);
    return bit ? ones : size - ones;
}

// Moves on by one position after a match, so overlapping matches count: 11 occurs 3 times in 1111.
// removeach and replaceach step past the whole match instead.
xword_t bitstr_t::counteach(const bitstr_t& pattern) const
{
    xword_t n = 0;
    for (xword_t p = find(pattern, 0); p != npos; p = p + 1 < getsize() ? find(pattern, p + 1) : npos)
        ++n;
    return n;
}

xword_t bitstr_t::remove(xword_t first, xword_t count)
{
    const xword_t size = needsize();
    if (count == 0)
        return size;
    chkrange(size, first, count);
    // Removing every bit raises, because a block must hold at least one.
    if (count == size)
        BRM_RAISE(err::bounds);
    copybits(first, first + count, size - first - count);
    setsize(size - count);
    return size - count;
}

void bitstr_t::rebuild(const xword_t* at, xword_t r, xword_t m, const bitstr_t& to)
{
    const xword_t size = needsize();
    const xword_t k = to.getsize();
    // The matches must not overlap, which keeps r * m within size. Two 3-bit matches in 10 bits,
    // replaced by 1 bit apiece, give 10 - 6 + 2 = 6.
    const xword_t n = grownsize(ucard_t(size) - ucard_t(r) * m + ucard_t(r) * k);
    const bitstr_t old(*this);
    bitstr_t res;
    res.setsize(n);
    const word1_t* ob = old.bits();
    const word1_t* tb = k ? to.bits() : nullptr;
    word1_t* b = res.wbits();
    xword_t w = 0, i = 0;
    for (xword_t p = 0; p < size;) {
        // at is read in step with p, so it must ascend; a position already passed would stop later
        // matches from being seen.
        if (i < r && at[i] == p) {
            for (xword_t j = 0; j < k; ++j)
                wrbit(b, w++, rdbit(tb, j));
            p += m;
            ++i;
        } else {
            wrbit(b, w++, rdbit(ob, p++));
        }
    }
    *this = res;
}

xword_t bitstr_t::removeach(const bitstr_t& pattern)
{
    const xword_t size = needsize();
    const xword_t m = pattern.needsize();
    std::vector<xword_t> at;
    for (xword_t p = find(pattern, 0); p != npos; p = ucard_t(p) + m < size ? find(pattern, p + m) : npos)
        at.push_back(p);
    // When the matches cover the whole string, it is left as it is and 0 is returned, since no
    // string of zero bits can be built.
    if (at.empty() || ucard_t(at.size()) * m >= size)
        return 0;
    rebuild(at.data(), xword_t(at.size()), m, bitstr_t());
    return xword_t(at.size());
}

void bitstr_t::extend(xword_t n, bool bit)
{
    const xword_t size = needsize();
    if (n == 0)
        return;
    setsize(grownsize(ucard_t(size) + n));
    fillbits(size, n, bit);
}

// pos must be below the count; append serves the end. Inserting 3 bits at 2 into 8 moves bits 2 to
// 7 up to 5 to 10.
xword_t bitstr_t::insert(xword_t pos, const bitstr_t& src)
{
    const xword_t size = needsize();
    chkindex(pos);
    // Keeps the source bits through the growth and the move, so src may be this string.
    const bitstr_t s(src);
    const xword_t m = s.needsize();
    const xword_t n = grownsize(ucard_t(size) + m);
    setsize(n);
    copybits(pos + m, pos, size - pos);
    const word1_t* sb = s.bits();
    word1_t* b = wbits();
    for (xword_t i = 0; i < m; ++i)
        wrbit(b, pos + i, rdbit(sb, i));
    return n;
}

// Overwrites in place: count is cut to the string's end and to src's length, and the size stays
// the same.
void bitstr_t::replace(xword_t first, xword_t count, const bitstr_t& src)
{
    chkrange(needsize(), first, count);
    const bitstr_t s(src);
    const xword_t m = s.needsize();
    if (count > m)
        count = m;
    const word1_t* sb = s.bits();
    word1_t* b = wbits();
    for (xword_t i = 0; i < count; ++i)
        wrbit(b, first + i, rdbit(sb, i));
}

xword_t bitstr_t::replaceach(const bitstr_t& from, const bitstr_t& to)
{
    const xword_t size = needsize();
    const xword_t m = from.needsize();
    const xword_t k = to.getsize();
    if (find(from, 0) == npos)
        return 0;
    if (k == 0)
        return removeach(from);
    std::vector<xword_t> at;
    if (k <= m) {
        for (xword_t p = find(from, 0); p != npos; p = ucard_t(p) + m < size ? find(from, p + m) : npos)
            at.push_back(p);
    } else {
        // A longer replacement collects matches from the high end, which matters when they
        // overlap: 11 in 111 is taken at 1 here but at 0 in the branch above. Inserting at the
        // front keeps at ascending for rebuild.
        for (xword_t p = findbelow(from, npos); p != npos; p = p >= m ? findbelow(from, p - m) : npos)
            at.insert(at.begin(), p);
    }
    rebuild(at.data(), xword_t(at.size()), m, to);
    return xword_t(at.size());
}

void bitstr_t::reverse() { reverserange(0, needsize()); }

bitstr_t& bitstr_t::append(const bitstr_t& src)
{
    const xword_t size = needsize();
    const bitstr_t s(src);
    const xword_t m = s.needsize();
    setsize(grownsize(ucard_t(size) + m));
    const word1_t* sb = s.bits();
    word1_t* b = wbits();
    for (xword_t i = 0; i < m; ++i)
        wrbit(b, size + i, rdbit(sb, i));
    return *this;
}

bitstr_t& bitstr_t::join(const bitstr_t& a, const bitstr_t& b)
{
    // b takes the low positions and a goes above it, so in text form "10" joined with "1" reads
    // "101".
    bitstr_t r(b);
    r.append(a);
    return *this = r;
}

bitstr_t& bitstr_t::replicate(const bitstr_t& src, xword_t n)
{
    if (n == 0)
        BRM_RAISE(err::bounds);
    if (n == 1)
        return *this = src;
    const xword_t m = src.needsize();
    const xword_t total = grownsize(ucard_t(m) * n);
    bitstr_t r;
    r.setsize(total);
    const word1_t* sb = src.bits();
    word1_t* b = r.wbits();
    for (xword_t i = 0; i < total; ++i)
        wrbit(b, i, rdbit(sb, i % m));
    return *this = r;
}

const word1_t* bitstr_t::getbitsdata() const
{
    chkhasdata();
    return bits();
}

bool bitstr_t::serialize(packetbuf_t& buf, bool append) const
{
    if (!append)
        return false;
    const xword_t count = getsize();
    if (!buf.packfrom(rvalue_t(&count, tid_xword), true))
        return false;
    if (count == 0)
        return true;
    buf.injectbuf(buffer_t(bits(), xword_t((ucard_t(count) + 7) / 8)), true);
    return true;
}

bool bitstr_t::deserialize(const packetbuf_t& buf, xword_t& pos)
{
    // Reading advances a copy of the position and the bits go into a separate string, so a false
    // return leaves both pos and this string untouched.
    xword_t p = pos;
    xword_t count = 0;
    if (!buf.unpackinto(lvalue_t(&count, tid_xword), p))
        return false;
    if (count == 0)
        BRM_RAISE(err::bounds);
    // The bytes must be at hand before anything is allocated for them.
    const xword_t nbytes = xword_t((ucard_t(count) + 7) / 8);
    if (ucard_t(p) + nbytes > buf.getsize())
        return false;
    bitstr_t r;
    copymem(r.makebuffer(count), buf.getash(p), nbytes);
    *this = r;
    pos = p + nbytes;
    return true;
}

bitstr_t operator|(const bitstr_t& a, const bitstr_t& b)
{
    bitstr_t r(a);
    return r |= b;
}

bitstr_t operator&(const bitstr_t& a, const bitstr_t& b)
{
    bitstr_t r(a);
    return r &= b;
}

bitstr_t operator^(const bitstr_t& a, const bitstr_t& b)
{
    bitstr_t r(a);
    return r ^= b;
}

bitstr_t operator+(const bitstr_t& a, const bitstr_t& b) { return bitstr_t(a, b); }

} // namespace brm
