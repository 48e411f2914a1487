// adtccy: currency arithmetic. Every operation works on a copy of the fields
// and stores them only when the whole result is exact and representable.
#include "brumel/text/adtccy.h"

#include <cmath>
#include <limits>

namespace brm {

namespace {

// A signed 64-bit value has at most 19 digits, so a scale of 19 leaves no digit for a whole part.
// The digit checks below compare digits of the whole part plus scale with this limit.
constexpr xword_t max_scale = 19;
constexpr card_t card_max = std::numeric_limits<card_t>::max();
constexpr card_t card_min = std::numeric_limits<card_t>::min();

// A scale above the limit is cut without a flag: 25 becomes 19 and the amount is not rescaled.
xword_t cutscale(xword_t s) { return s > max_scale ? max_scale : s; }

// The subtraction is done unsigned because the lowest card_t has no positive counterpart; its
// magnitude, 2^63, exists only in ucard_t.
ucard_t magnitude(card_t x) { return x < 0 ? ucard_t(0) - ucard_t(x) : ucard_t(x); }

// x * 10^n in 128 bits; n at most 38 keeps it exact for any 64-bit x.
__int128 scaleup(card_t x, xword_t n)
{
    __int128 v = x;
    for (xword_t i = 0; i < n; ++i)
        v *= 10;
    return v;
}

bool fits(__int128 v) { return v >= card_min && v <= card_max; }

} // namespace

currency_t::currency_t(card_t amount, xword_t scale) : m_amount(amount), m_scale(cutscale(scale)) {}

// The amount starts at 0 with a clear status, so parts that do not fit give 0 flagged as overflow.
// Trapping is off in a new object, hence nothing is raised here.
currency_t::currency_t(card_t whole, card_t fraction, xword_t scale) : m_scale(0)
{
    setdata(whole, fraction, scale);
}

const currency_t& currency_t::sample()
{
    static const currency_t s;
    return s;
}

// ---- helpers

card_t currency_t::power10(xword_t n)
{
    // The product stops at 10^18, the largest power of ten a signed 64-bit number holds. Callers
    // with n of 19 need their own path, as modulus has.
    card_t p = 1;
    for (xword_t i = 0; i < n && i < 18; ++i)
        p *= 10;
    return p;
}

// Zero counts as no digits, which lets an amount below one use the full scale of 19.
xword_t currency_t::norm10(card_t x)
{
    ucard_t m = magnitude(x);
    xword_t n = 0;
    while (m != 0) {
        m /= 10;
        ++n;
    }
    return n;
}

card_t currency_t::modulus(card_t& x, xword_t n)
{
    // No 64-bit number reaches 10^19: it is all fraction.
    if (n > 18) {
        const card_t r = x;
        x = 0;
        return r;
    }
    // Division truncates toward zero and % follows the dividend's sign, so x = -12345 with n = 2
    // leaves x = -123 and returns -45. Whole and fraction therefore never have opposite signs.
    const card_t p = power10(n);
    const card_t r = x % p;
    x /= p;
    return r;
}

void currency_t::setflag(xword_t bits)
{
    m_status |= bits;
    if (istrapping())
        BRM_RAISE(err::illegal);
}

// The trapping bit is merged along with the error bits, so an amount can start trapping through
// this call. The test looks at the merged status, and an error that was already here raises too.
void currency_t::setflagfrom(const currency_t& other)
{
    m_status |= other.m_status;
    if (istrapping() && !isvalid())
        BRM_RAISE(err::illegal);
}

// ---- fields

void currency_t::setamount(card_t amount)
{
    m_amount = amount;
    m_status = 0;
}

void currency_t::setscale(xword_t scale)
{
    m_scale = cutscale(scale);
    m_status = 0;
}

void currency_t::setdata(card_t amount, xword_t scale)
{
    m_amount = amount;
    m_scale = cutscale(scale);
    m_status = 0;
}

void currency_t::setdata(card_t whole, card_t fraction, xword_t scale)
{
    m_scale = cutscale(scale);
    // The digit count bounds the product before it is formed. It still admits 19-digit results
    // above card_max, which fits rejects afterwards.
    if (norm10(whole) + m_scale > max_scale) {
        setflag(st_overflow);
        return;
    }
    // The fraction is a signed count of last places, simply added: 12 and 34 at scale 2 give 1234,
    // while -12 needs -34 to give -1234. A fraction of 150 carries into the whole part and gives
    // 1350.
    const __int128 v = scaleup(whole, m_scale) + fraction;
    if (!fits(v)) {
        setflag(st_overflow);
        return;
    }
    m_amount = card_t(v);
}

// Switching trapping on does not raise for errors already recorded; the next flagging does.
void currency_t::settrapping(bool on)
{
    if (on)
        m_status |= st_trapping;
    else
        m_status &= ~st_trapping;
}

currency_t currency_t::getabs() const
{
    currency_t r(0, m_scale);
    // The lowest card_t cannot be negated, so the result stays 0 with the overflow bit. That bit
    // is set directly; the merge below brings in the trapping mode and raises if it is on.
    if (m_amount == card_min)
        r.m_status = st_overflow;
    else
        r.m_amount = m_amount < 0 ? -m_amount : m_amount;
    r.setflagfrom(*this);
    return r;
}

// A double carries 53 bits, so large amounts are rounded here. The status is not consulted.
double currency_t::getasfloat() const { return double(m_amount) / std::pow(10.0, double(m_scale)); }

// ---- sums and differences

bool currency_t::addsigned(const currency_t& other, int sign)
{
    // Example: 15 at scale 1 plus 225 at scale 2 splits into 1 and 5, 2 and 25. The wholes give 3,
    // the fractions 50 and 25 at scale 2, and the result is 375 at scale 2. Members are written
    // only after the last check, so false leaves the amount untouched, and other may be this same
    // object.
    card_t w1 = m_amount, w2 = other.m_amount;
    const card_t f1 = modulus(w1, m_scale);
    const card_t f2 = modulus(w2, other.m_scale);
    const xword_t s = m_scale > other.m_scale ? m_scale : other.m_scale;
    // Both fractions at the larger scale; 128 bits hold every step.
    const __int128 g1 = scaleup(f1, s - m_scale);
    const __int128 g2 = scaleup(f2, s - other.m_scale);
    const __int128 w = __int128(w1) + sign * __int128(w2);
    // The range test must come first: the cast to card_t keeps the value only once w is known to
    // fit.
    if (!fits(w) || norm10(card_t(w)) + s > max_scale)
        return false;
    const __int128 v = scaleup(card_t(w), s) + g1 + sign * g2;
    if (!fits(v))
        return false;
    m_amount = card_t(v);
    m_scale = s;
    return true;
}

currency_t& currency_t::operator+=(const currency_t& other)
{
    // Only an invalid operand passes on its status; the trapping mode of a valid one does not
    // spread.
    if (!other.isvalid())
        setflagfrom(other);
    // Adding zero returns before the scales are merged, so a zero of larger scale does not widen
    // this amount.
    if (!isvalid() || other.m_amount == 0)
        return *this;
    if (!addsigned(other, 1))
        setflag(st_overflow);
    return *this;
}

currency_t& currency_t::operator-=(const currency_t& other)
{
    if (!other.isvalid())
        setflagfrom(other);
    if (!isvalid() || other.m_amount == 0)
        return *this;
    if (!addsigned(other, -1))
        setflag(st_overflow);
    return *this;
}

// ---- products and quotients

currency_t& currency_t::operator*=(card_t n)
{
    // An invalid amount stays as it is, even when multiplied by 0, so a recorded error is not
    // wiped out by arithmetic.
    if (!isvalid() || n == 1)
        return *this;
    if (n == 0) {
        // Zero at scale 0; the trapping mode is a setting, not a result, and
        // stays.
        m_amount = 0;
        m_scale = 0;
        m_status &= st_trapping;
        return *this;
    }
    card_t w = m_amount;
    const card_t f = modulus(w, m_scale);
    // Whole and fraction are multiplied apart and joined at the unchanged scale: 1234 at scale 2
    // times 3 gives 36 and 102, then 3600 + 102 = 3702.
    const __int128 nw = __int128(n) * w;
    if (norm10(n) + norm10(w) > max_scale || !fits(nw) || norm10(card_t(nw)) + m_scale > max_scale) {
        setflag(st_overflow);
        return *this;
    }
    const __int128 v = scaleup(card_t(nw), m_scale) + __int128(n) * f;
    if (!fits(v)) {
        setflag(st_overflow);
        return *this;
    }
    m_amount = card_t(v);
    return *this;
}

currency_t& currency_t::operator/=(card_t n)
{
    if (!isvalid() || n == 1)
        return *this;
    // Division by zero is recorded as overflow and leaves the amount alone.
    if (n == 0) {
        setflag(st_overflow);
        return *this;
    }
    const bool positive = samesign(m_amount, n);
    const ucard_t a = magnitude(m_amount);
    const ucard_t d = magnitude(n);
    const ucard_t q = a / d;
    if (a % d == 0) {
        m_amount = positive ? card_t(q) : -card_t(q);
        return *this;
    }
    // A remainder: the quotient takes the largest scale that leaves room for
    // its whole part, and must end within it.
    ucard_t whole = q;
    // Dropping m_scale digits from q leaves the whole part of the quotient; the digits it does not
    // need are available as decimal places.
    for (xword_t i = 0; i < m_scale && whole != 0; ++i)
        whole /= 10;
    const xword_t room = max_scale - norm10(card_t(whole));
    // 100 at scale 2 divided by 8 succeeds at once with scale 19 and amount 1250000000000000000.
    // For 190 at scale 1 divided by 20, scale 19 would need 9.5 * 10^18, above card_max, so the
    // loop steps down to scale 18. The current scale is not tried, since the remainder above
    // already ruled it out.
    for (xword_t s = room; s > m_scale; --s) {
        unsigned __int128 top = a;
        for (xword_t i = m_scale; i < s; ++i)
            top *= 10;
        if (top % d != 0)
            break; // not exact here, so not exact at any smaller scale
        const unsigned __int128 x = top / d;
        if (x <= (unsigned __int128)card_max) {
            m_amount = positive ? card_t(x) : -card_t(x);
            m_scale = s;
            return *this;
        }
    }
    setflag(st_truncation);
    return *this;
}

// Subtracting from zero reuses the checks of -=: the lowest card_t yields 0 with overflow, and an
// invalid amount passes its status on.
currency_t currency_t::operator-() const
{
    currency_t r(0, m_scale);
    r -= *this;
    return r;
}

// The step is one unit of the last decimal place: 1.50 becomes 1.51.
currency_t& currency_t::operator++() { return *this += currency_t(1, m_scale); }

currency_t& currency_t::operator--() { return *this -= currency_t(1, m_scale); }

currency_t currency_t::operator++(int)
{
    const currency_t old(*this);
    ++*this;
    return old;
}

currency_t currency_t::operator--(int)
{
    const currency_t old(*this);
    --*this;
    return old;
}

// The copy of a carries its status and trapping mode into the result, so the left operand decides
// whether an overflow raises.
currency_t operator+(const currency_t& a, const currency_t& b) { return currency_t(a) += b; }

currency_t operator-(const currency_t& a, const currency_t& b) { return currency_t(a) -= b; }

currency_t operator*(const currency_t& a, card_t n) { return currency_t(a) *= n; }

currency_t operator*(card_t n, const currency_t& a) { return currency_t(a) *= n; }

currency_t operator/(const currency_t& a, card_t n) { return currency_t(a) /= n; }

double operator/(const currency_t& a, const currency_t& b)
{
    if (b.getamount() == 0 || !a.isvalid() || !b.isvalid())
        BRM_RAISE(err::failed);
    const double ratio = double(a.getamount()) / double(b.getamount());
    // 150 at scale 2 over 5 at scale 1 gives the ratio 30 and shift -1, hence 3. A negative shift
    // divides by a positive power, because negative powers of ten have no exact binary form.
    const int shift = int(b.getscale()) - int(a.getscale());
    return shift >= 0 ? ratio * std::pow(10.0, shift) : ratio / std::pow(10.0, -shift);
}

// ---- order

bias_t currency_t::comparewith(const currency_t& other) const
{
    if (isvalid() != other.isvalid())
        return isvalid() ? cmp_gt : cmp_lt;
    // Two invalid amounts compare equal whatever their numbers are.
    if (!isvalid())
        return cmp_eq;
    if ((m_amount < 0) != (other.m_amount < 0))
        return m_amount < 0 ? cmp_lt : cmp_gt;
    auto order = [](auto a, auto b) { return a < b ? cmp_lt : a > b ? cmp_gt : cmp_eq; };
    if (m_scale == other.m_scale)
        return order(m_amount, other.m_amount);
    card_t w1 = m_amount, w2 = other.m_amount;
    const card_t f1 = modulus(w1, m_scale);
    const card_t f2 = modulus(w2, other.m_scale);
    if (w1 != w2)
        return order(w1, w2);
    // With equal whole parts the fractions decide, brought to the larger scale: 15 at scale 1 and
    // 150 at scale 2 compare equal.
    const xword_t s = m_scale > other.m_scale ? m_scale : other.m_scale;
    return order(scaleup(f1, s - m_scale), scaleup(f2, s - other.m_scale));
}

} // namespace brm
