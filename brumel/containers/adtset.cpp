// adtset: bit sets over a universe of unsigned 32-bit values. Every walk over
// values counts in 64 bits, so it ends at a universe that reaches 0xFFFFFFFF.
#include "brumel/containers/adtset.h"
#include "brumel/containers/adtnst.h"
#include "brumel/core/adtpkt.h"
#include "brumel/containers/adtstr.h"
#include "brumel/core/adtvec.h"


namespace brm {

namespace {

// The values of a series of xword_t: 0x8000000D for another element type.
const xword_t* valuesof(const rseries_t& series)
{
    // The cast below reads the raw element storage as 32-bit values, so a series of another
    // element type must be stopped here, before a caller walks it.
    if (!series.hastype(tid_xword))
        series.chkhastype(tid_xword);
    return static_cast<const xword_t*>(series.getdata());
}

} // namespace

const bitset_t& bitset_t::sample()
{
    static const bitset_t s(31);
    return s;
}

// n is the highest value, not a count: bitset_t(31) hosts the 32 values 0 to 31.
bitset_t::bitset_t(xword_t n) { makeuniverse(0, n, false); }

bitset_t::bitset_t(xword_t lo, xword_t hi, bool fill) { makeuniverse(lo, hi, fill); }

bitset_t::bitset_t(xword_t lo, xword_t hi, const rseries_t& series) { setelements(lo, hi, series); }

bitset_t::bitset_t(xword_t lo, xword_t hi, xword_t first, xword_t last)
{
    makeuniverse(lo, hi, false);
    include(first, last);
}

bitset_t::bitset_t(const rseries_t& series) { setelements(series); }

bitset_t::bitset_t(const string_t& text)
{
    // Empty text keeps 0 and 0 and gives an empty set over [0, 0]. Otherwise the universe runs
    // from the smallest to the largest character, so each include below finds its value hosted.
    xword_t lo = 0, hi = 0;
    const xword_t n = text.getlength();
    if (n != 0)
        text.getminmax(lo, hi);
    makeuniverse(lo, hi, false);
    for (xword_t i = 0; i < n; ++i)
        include(text[i]);
}

bitset_t::bitset_t(const bitset_t& other, bool complement) : bitset_t(other)
{
    // The complement stays inside the universe: {1, 3} over [0, 3] becomes {0, 2}.
    if (complement)
        flip();
}

bitset_t& bitset_t::operator=(const bitset_t& other)
{
    bitstr_t::operator=(other);
    m_minval = other.m_minval;
    m_maxval = other.m_maxval;
    return *this;
}

void bitset_t::makeuniverse(xword_t lo, xword_t hi, bool fill)
{
    // The bounds may come in either order. The refusal below comes before any member is written,
    // so a set that is refused a new universe keeps its old one.
    if (lo > hi) {
        const xword_t t = lo;
        lo = hi;
        hi = t;
    }
    // 2^32 bits do not fit the bit string's count.
    if (lo == 0 && hi == 0xFFFFFFFFu)
        BRM_RAISE(err::bounds);
    // Value lo sits at bit 0: [5, 12] makes 8 bits, with 12 at bit 7. Assigning a fresh bit string
    // drops the old members, so callers that still need them copy the set first.
    bitstr_t::operator=(bitstr_t(hi - lo + 1, fill));
    m_minval = lo;
    m_maxval = hi;
}

void bitset_t::chkrange(xword_t lo, xword_t hi) const
{
    if (!hasrange(lo, hi))
        BRM_RAISE(err::bounds);
}

void bitset_t::getuniverse(xword_t& lo, xword_t& hi) const
{
    lo = m_minval;
    hi = m_maxval;
}

// ---- members

void bitset_t::include() { setall(true); }

void bitset_t::exclude() { setall(false); }

bool bitset_t::include(xword_t v)
{
    // Without this test a v below m_minval would wrap in the subtraction and address a bit far
    // outside the string. The answer is true even when v was a member already.
    if (!ishosting(v))
        return false;
    setbit(true, v - m_minval, 1);
    return true;
}

bool bitset_t::exclude(xword_t v)
{
    if (!ishosting(v))
        return false;
    setbit(false, v - m_minval, 1);
    return true;
}

void bitset_t::setrange(xword_t first, xword_t last, bool bit)
{
    // Over [10, 20], the range 25 to 15 is first ordered to 15 to 25, then cut to 15 to 20, and so
    // sets 6 bits starting at bit 5.
    if (first > last) {
        const xword_t t = first;
        first = last;
        last = t;
    }
    // A range that misses the universe must be caught before the cutting: cut against [10, 20], 30
    // to 40 would become 30 to 20 and its length would wrap.
    if (last < m_minval || first > m_maxval)
        BRM_RAISE(err::bounds);
    if (first < m_minval)
        first = m_minval;
    if (last > m_maxval)
        last = m_maxval;
    setbit(bit, first - m_minval, last - first + 1);
}

void bitset_t::include(xword_t first, xword_t last) { setrange(first, last, true); }

void bitset_t::exclude(xword_t first, xword_t last) { setrange(first, last, false); }

xword_t bitset_t::include(const bitset_t& other)
{
    const bitset_t src(other); // other may be this set
    // Counts the members of other that this universe hosts, new or not: adding {3, 5, 9} to {3}
    // over [0, 7] returns 2.
    xword_t n = 0;
    for (ucard_t v = src.m_minval; v <= src.m_maxval; ++v)
        if (src.hasmember(xword_t(v)) && include(xword_t(v)))
            ++n;
    return n;
}

xword_t bitset_t::exclude(const bitset_t& other)
{
    const bitset_t src(other);
    // As with include, this counts hosted values, not bits that changed, so a value that was
    // already absent still counts.
    xword_t n = 0;
    for (ucard_t v = src.m_minval; v <= src.m_maxval; ++v)
        if (src.hasmember(xword_t(v)) && exclude(xword_t(v)))
            ++n;
    return n;
}

xword_t bitset_t::include(const rseries_t& series)
{
    const xword_t* v = valuesof(series);
    // Repeated values count each time, and values outside the universe are skipped: 4, 4, 40 over
    // [0, 31] returns 2.
    xword_t n = 0;
    for (xword_t i = 0; i < series.getextent(); ++i)
        if (include(v[i]))
            ++n;
    return n;
}

xword_t bitset_t::exclude(const rseries_t& series)
{
    const xword_t* v = valuesof(series);
    xword_t n = 0;
    for (xword_t i = 0; i < series.getextent(); ++i)
        if (exclude(v[i]))
            ++n;
    return n;
}

bitset_t& bitset_t::flip()
{
    // The length must be the capacity, since getsize is redefined in this class to count members.
    bitstr_t::flip(0, getcapacity());
    return *this;
}

void bitset_t::flip(xword_t v)
{
    // A value outside the universe is ignored, and unlike include and exclude the caller is not
    // told.
    if (ishosting(v))
        bitstr_t::flip(v - m_minval, 1);
}

void bitset_t::setuniverse(xword_t lo, xword_t hi, bool fill) { makeuniverse(lo, hi, fill); }

void bitset_t::setelements(const rseries_t& series)
{
    const xword_t* v = valuesof(series);
    const xword_t n = series.getextent();
    xword_t lo = 0, hi = 0;
    // The first element seeds both bounds, so the starting zeros never widen the universe: 9, 4, 6
    // gives [4, 9]. A series holding both 0 and 0xFFFFFFFF is refused by makeuniverse.
    for (xword_t i = 0; i < n; ++i) {
        if (i == 0 || v[i] < lo)
            lo = v[i];
        if (i == 0 || v[i] > hi)
            hi = v[i];
    }
    makeuniverse(lo, hi, false);
    include(series);
}

void bitset_t::setelements(xword_t lo, xword_t hi, const rseries_t& series)
{
    // Called only for its type check, so that a series of the wrong type raises before
    // makeuniverse discards the current members.
    valuesof(series);
    makeuniverse(lo, hi, false);
    include(series);
}

// ---- algebra

bitset_t& bitset_t::operator|=(const bitset_t& other)
{
    // Both operands are copied because makeuniverse clears this set, and other may be this set.
    // Joining [0, 7] and [20, 31] gives the universe [0, 31], in which 8 to 19 are new
    // non-members. A joint universe of [0, 0xFFFFFFFF] raises.
    const bitset_t a(*this), b(other);
    makeuniverse(a.m_minval < b.m_minval ? a.m_minval : b.m_minval,
                 a.m_maxval > b.m_maxval ? a.m_maxval : b.m_maxval, false);
    for (ucard_t v = m_minval; v <= m_maxval; ++v)
        if (a.hasmember(xword_t(v)) || b.hasmember(xword_t(v)))
            setbit(true, xword_t(v - m_minval), 1);
    return *this;
}

bitset_t& bitset_t::operator^=(const bitset_t& other)
{
    const bitset_t a(*this), b(other);
    makeuniverse(a.m_minval < b.m_minval ? a.m_minval : b.m_minval,
                 a.m_maxval > b.m_maxval ? a.m_maxval : b.m_maxval, false);
    // hasmember answers false outside a set's own universe, so the two operands can be compared
    // over the wider one. A value in both compares equal and stays clear.
    for (ucard_t v = m_minval; v <= m_maxval; ++v)
        if (a.hasmember(xword_t(v)) != b.hasmember(xword_t(v)))
            setbit(true, xword_t(v - m_minval), 1);
    return *this;
}

bitset_t& bitset_t::operator&=(const bitset_t& other)
{
    const bitset_t b(other);
    // Only this universe is walked, so members of other beyond it have no effect: {1, 2} over [0,
    // 7] with {2, 40} leaves {2}.
    for (ucard_t v = m_minval; v <= m_maxval; ++v)
        if (hasmember(xword_t(v)) && !b.hasmember(xword_t(v)))
            setbit(false, xword_t(v - m_minval), 1);
    return *this;
}

bitset_t& bitset_t::operator-=(const bitset_t& other)
{
    const bitset_t b(other);
    for (ucard_t v = m_minval; v <= m_maxval; ++v)
        if (hasmember(xword_t(v)) && b.hasmember(xword_t(v)))
            setbit(false, xword_t(v - m_minval), 1);
    return *this;
}

bitset_t operator|(const bitset_t& a, const bitset_t& b) { return bitset_t(a) |= b; }

// The result takes the universe of a. Hence a & b and b & a hold the same members but may differ
// in capacity and in their non-members.
bitset_t operator&(const bitset_t& a, const bitset_t& b) { return bitset_t(a) &= b; }

bitset_t operator^(const bitset_t& a, const bitset_t& b) { return bitset_t(a) ^= b; }

bitset_t operator-(const bitset_t& a, const bitset_t& b) { return bitset_t(a) -= b; }

// ---- inclusion

void bitset_t::partition(const bitset_t& other, xword_t& onlythis, xword_t& both, xword_t& onlyother) const
{
    // {1, 2} against {2, 3, 9} gives 1, 1 and 2. The inclusion tests below read these counts as a,
    // b and c, in that order. The walk visits each value of the joint span, so two tiny sets that
    // lie far apart are still slow to compare.
    onlythis = both = onlyother = 0;
    const ucard_t lo = m_minval < other.m_minval ? m_minval : other.m_minval;
    const ucard_t hi = m_maxval > other.m_maxval ? m_maxval : other.m_maxval;
    for (ucard_t v = lo; v <= hi; ++v) {
        const bool a = hasmember(xword_t(v));
        const bool b = other.hasmember(xword_t(v));
        if (a && b)
            ++both;
        else if (a)
            ++onlythis;
        else if (b)
            ++onlyother;
    }
}

void bitset_t::partition(const bitset_t& other, bitset_t& onlythis, bitset_t& both, bitset_t& onlyother) const
{
    // The copies let the caller pass this set or other as one of the results. Unlike the counting
    // form, this one raises when the joint universe is [0, 0xFFFFFFFF], because the results need
    // that universe themselves.
    const bitset_t a(*this), b(other);
    const xword_t lo = a.m_minval < b.m_minval ? a.m_minval : b.m_minval;
    const xword_t hi = a.m_maxval > b.m_maxval ? a.m_maxval : b.m_maxval;
    onlythis.makeuniverse(lo, hi, false);
    both.makeuniverse(lo, hi, false);
    onlyother.makeuniverse(lo, hi, false);
    for (ucard_t v = lo; v <= hi; ++v) {
        const bool x = a.hasmember(xword_t(v));
        const bool y = b.hasmember(xword_t(v));
        if (x && y)
            both.include(xword_t(v));
        else if (x)
            onlythis.include(xword_t(v));
        else if (y)
            onlyother.include(xword_t(v));
    }
}

bool bitset_t::isequal(const bitset_t& other) const
{
    if (this == &other)
        return true;
    xword_t a, b, c;
    partition(other, a, b, c);
    return a == 0 && c == 0;
}

bool bitset_t::issubset(const bitset_t& other) const
{
    if (this == &other)
        return false;
    xword_t a, b, c;
    partition(other, a, b, c);
    // The inclusion is proper: other must have at least one member more.
    return a == 0 && c != 0;
}

bool bitset_t::issubseq(const bitset_t& other) const
{
    if (this == &other)
        return true;
    xword_t a, b, c;
    partition(other, a, b, c);
    // An empty set passes against any other set, since it has no member that could be missing
    // there.
    return a == 0;
}

bool bitset_t::isdisjoint(const bitset_t& other) const
{
    if (this == &other)
        return false;
    xword_t a, b, c;
    partition(other, a, b, c);
    return b == 0;
}

bool bitset_t::isloose(const bitset_t& other) const
{
    if (this == &other)
        return false;
    xword_t a, b, c;
    partition(other, a, b, c);
    // Loose sets share nothing, and each has a member of its own, so an empty set is never loose.
    return a != 0 && c != 0 && b == 0;
}

bool bitset_t::iscouple(const bitset_t& other) const
{
    if (this == &other)
        return false;
    xword_t a, b, c;
    partition(other, a, b, c);
    // The sets overlap and neither contains the other, as with {1, 2} and {2, 3}.
    return a != 0 && c != 0 && b != 0;
}

bias_t bitset_t::comparewith(const bitset_t& other) const
{
    if (this == &other)
        return cmp_eq;
    xword_t a, b, c;
    partition(other, a, b, c);
    // Equality must be tested first, because a == 0 and c == 0 also hold singly for equal sets.
    // {1, 2} against {2, 3} falls through to cmp_nd.
    if (a == 0 && c == 0)
        return cmp_eq;
    if (a == 0)
        return cmp_lt;
    if (c == 0)
        return cmp_gt;
    return cmp_nd;
}

// ---- searches

bool bitset_t::getsmallest(xword_t k, xword_t& out) const
{
    if (k == 0)
        return false;
    // k counts from 1 and drops only at members, as && skips the decrement elsewhere: k = 2 in {3,
    // 5, 9} finds 5.
    for (ucard_t v = m_minval; v <= m_maxval; ++v)
        if (hasmember(xword_t(v)) && --k == 0) {
            out = xword_t(v);
            return true;
        }
    return false;
}

bool bitset_t::getlargest(xword_t k, xword_t& out) const
{
    if (k == 0)
        return false;
    // The counter is signed and 64 bits wide so that it can reach -1 and end the loop when
    // m_minval is 0.
    for (card_t v = m_maxval; v >= card_t(m_minval); --v)
        if (hasmember(xword_t(v)) && --k == 0) {
            out = xword_t(v);
            return true;
        }
    return false;
}

bool bitset_t::getmaxle(xword_t v, xword_t& out, bool member) const
{
    if (v < m_minval)
        return false;
    // A v above the universe starts at its top. In {2, 5} over [0, 7], v = 4 finds 2 among members
    // and 4 itself among non-members. Non-members are sought only inside the universe.
    for (card_t x = v < m_maxval ? v : m_maxval; x >= card_t(m_minval); --x)
        if (hasmember(xword_t(x)) == member) {
            out = xword_t(x);
            return true;
        }
    return false;
}

bool bitset_t::getminge(xword_t v, xword_t& out, bool member) const
{
    if (v > m_maxval)
        return false;
    // The mirror of getmaxle: a v below the universe starts at m_minval.
    for (ucard_t x = v > m_minval ? v : m_minval; x <= m_maxval; ++x)
        if (hasmember(xword_t(x)) == member) {
            out = xword_t(x);
            return true;
        }
    return false;
}

// ---- text

xword_t bitset_t::listtext(string_t& text, bool member) const
{
    const char16_t open[] = u"{ ", comma[] = u", ", close[] = u" }";
    string_t t(strhdl_t(open, 2, 4));
    const nstrfmt_t format(strhdl_t("%d", 1, 2));
    nstring_t number;
    xword_t n = 0;
    for (ucard_t v = m_minval; v <= m_maxval; ++v) {
        if (hasmember(xword_t(v)) != member)
            continue;
        // Whole 64-bit values, so that values above 0x7FFFFFFF keep their sign.
        t.append(number(format, card_t(v)));
        t.append(strhdl_t(comma, 2, 4));
        ++n;
    }
    // The opening brace and blank make up 2 characters, so a longer text ends in a separator that
    // has to go: "{ 1, 7, " becomes "{ 1, 7".
    if (t.getlength() > 2)
        t.truncate(t.getlength() - 2);
    t.append(strhdl_t(close, 2, 4));
    text = t;
    return n;
}

xword_t bitset_t::listvalues(vector_t& values, bool member) const
{
    const xword_t n = member ? getsize() : getcapacity() - getsize();
    // With no values, n - 1 would wrap to 0xFFFFFFFF as the upper bound, so the vector is emptied
    // instead.
    if (n == 0) {
        values.destroy();
        return 0;
    }
    values.create(0, n - 1, tid_xword);
    xword_t i = 0;
    for (ucard_t v = m_minval; v <= m_maxval; ++v) {
        if (hasmember(xword_t(v)) != member)
            continue;
        const xword_t value = xword_t(v);
        values.seteltat(i++, rvalue_t(&value, tid_xword));
    }
    return n;
}

xword_t bitset_t::getmembers(vector_t& values) const { return listvalues(values, true); }

xword_t bitset_t::getnonmembers(vector_t& values) const { return listvalues(values, false); }

xword_t bitset_t::getmembers(string_t& text) const { return listtext(text, true); }

xword_t bitset_t::getnonmembers(string_t& text) const { return listtext(text, false); }

// ---- byte form

bool bitset_t::serialize(packetbuf_t& buf, bool append) const
{
    // Only appending is supported; any other request fails with buf untouched.
    if (!append)
        return false;
    const xword_t count = getcapacity();
    buffer_t bytes((count + 7u) / 8u);
    word1_t* b = bytes.getptr();
    for (xword_t k = 0; k < count; ++k)
        if (getbit(k))
            b[k >> 3] = word1_t(b[k >> 3] | (1u << (k & 7)));
    // The form is put together in a packet of its own with buf's byte order, so a packing failure
    // leaves no partial form in buf.
    packetbuf_t out(buf.getorder(), buf.isvalid());
    const bool ok = out.packfrom(rvalue_t(&count, tid_xword), true);
    out.injectbuf(bytes, true);
    if (!ok || !out.packfrom(rvalue_t(&m_minval, tid_xword), true) ||
        !out.packfrom(rvalue_t(&m_maxval, tid_xword), true))
        return false;
    buf.injectbuf(out, true);
    return true;
}

bool bitset_t::deserialize(const packetbuf_t& buf, xword_t& pos)
{
    // Reading advances a local position; pos moves only on success, so a caller can retry from the
    // same place.
    xword_t p = pos;
    xword_t count = 0, lo = 0, hi = 0;
    if (!buf.unpackinto(lvalue_t(&count, tid_xword), p) || count == 0)
        return false;
    // The bytes must be at hand before anything is allocated for them.
    const xword_t nbytes = xword_t((ucard_t(count) + 7) / 8);
    // The sum is taken in 64 bits, because a large count could wrap a 32-bit one and pass the
    // test.
    if (ucard_t(p) + nbytes > buf.getsize())
        return false;
    // The address is taken before p steps over the bits, since the bounds behind them must be read
    // and checked before anything is copied.
    const word1_t* src = buf.getash(p);
    p += nbytes;
    if (!buf.unpackinto(lvalue_t(&lo, tid_xword), p) || !buf.unpackinto(lvalue_t(&hi, tid_xword), p))
        return false;
    // The 64-bit width also refuses [0, 0xFFFFFFFF]: its 2^32 values can equal no 32-bit count.
    if (lo > hi || ucard_t(hi) - lo + 1 != count)
        return false;
    // The bits are built aside and assigned together with the bounds, after the last check, so a
    // refused form leaves this set as it was.
    bitstr_t bits;
    word1_t* dst = bits.makebuffer(count);
    buffer_t::copymem(dst, src, nbytes);
    bitstr_t::operator=(bits);
    m_minval = lo;
    m_maxval = hi;
    pos = p;
    return true;
}

} // namespace brm
