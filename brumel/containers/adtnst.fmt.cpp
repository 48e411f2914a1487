// adtnst.fmt: the formatting engine behind nstring_t: the format parser, the
// integer conversion and the real conversion with its digit generator. Both
// conversions first lay the text out (its length) and then write it, so a
// caller can size the output exactly once.
#include "brumel/containers/adtnst.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace brm::nst {

namespace {

// The longest text a string can hold: its block (text + 12) fits 32 bits.
constexpr ucard_t maxfield = 0xFFFFFFF3u;

// Rounding halves past this many places are 0 in double arithmetic already.
constexpr xword_t maxrounding = 400;

// Multiplications the normalisation may spend before giving up.
constexpr int normbudget = 99;

// Digits after which the generator writes only "0".
constexpr xword_t gendigits = 16;

bool isreal(nstrout_t c)
{
    return c == nso_e || c == nso_f || c == nso_g || c == nso_E || c == nso_G;
}

void chkconversion(nstrout_t c)
{
    if (c < nso_d || c > nso_G)
        BRM_RAISE(err::format);
}

xword_t codeat(const void* text, xword_t cwidth, xword_t i)
{
    return strhdl_t(text, cwidth, 0).codeat(i);
}

// Reads decimal digits at i; a number past 32 bits is a bad format.
xword_t digitsat(const void* text, xword_t cwidth, xword_t length, xword_t& i)
{
    ucard_t v = 0;
    for (; i < length; ++i) {
        const xword_t c = codeat(text, cwidth, i);
        if (c < '0' || c > '9')
            break;
        v = v * 10 + (c - '0');
        if (v > 0xFFFFFFFFu)
            BRM_RAISE(err::format);
    }
    return xword_t(v);
}

xword_t flagof(xword_t c)
{
    switch (c) {
    case ' ': return nsf_space;
    case '-': return nsf_left;
    case '+': return nsf_plus;
    case '0': return nsf_zero;
    default: return 0;
    }
}

nstrout_t conversionof(xword_t c)
{
    switch (c) {
    case 'b': return nso_b;
    case 'd': return nso_d;
    case 'o': return nso_o;
    case 'u': return nso_u;
    case 'f': return nso_f;
    case 'x': return nso_x;
    case 'X': return nso_X;
    case 'e': return nso_e;
    case 'E': return nso_E;
    case 'g': return nso_g;
    case 'G': return nso_G;
    default: BRM_RAISE(err::format);
    }
}

ucard_t chkfield(ucard_t n)
{
    if (n > maxfield)
        BRM_RAISE(err::noroom);
    return n;
}

// Integer conversions -------------------------------------------------------

// The text of an integer, laid out: the magnitude in its base, zeros from the
// precision, a sign or a prefix.
struct intlayout {
    ucard_t mag = 0;
    xword_t base = 10;
    const char* digitset = "0123456789";
    char sign = 0;
    char prefix = 0; // 'o' (a leading "0"), 'b', 'x' or 'X'
    ucard_t n = 0;   // digits
    ucard_t z = 0;   // zeros in front of them
    ucard_t len = 0; // L
    ucard_t field = 0;
};

intlayout layoutint(const spec_t& spec, const number_t& v)
{
    // The value and its width after the size: the sized forms are 32-bit.
    ucard_t bits = v.isint() ? v.bits : ucard_t(card_t(v.asint()));
    bool wide = v.kind == number_t::int64 || v.kind == number_t::uint64;
    switch (spec.size) {
    case nsm_int1: bits = ucard_t(card_t(int8_t(bits))); wide = false; break;
    case nsm_int2: bits = ucard_t(card_t(int16_t(bits))); wide = false; break;
    case nsm_int4: wide = false; break;
    case nsm_int: break;
    default: BRM_RAISE(err::format);
    }
    if (!wide)
        bits &= 0xFFFFFFFFu;

    intlayout t;
    t.mag = bits;
    if (spec.conversion == nso_d) {
        const card_t s = wide ? card_t(bits) : card_t(int32_t(uint32_t(bits)));
        if (s < 0) {
            t.sign = '-';
            t.mag = ucard_t(0) - ucard_t(s);
        } else if (spec.flags & nsf_plus) {
            t.sign = '+';
        } else if (spec.flags & nsf_space) {
            t.sign = ' ';
        }
    }
    const bool prefix = spec.flags & nsf_prefix;
    switch (spec.conversion) {
    case nso_o:
        t.base = 8;
        t.digitset = "01234567";
        t.prefix = prefix ? 'o' : 0;
        break;
    case nso_b:
        t.base = 2;
        t.digitset = "01";
        t.prefix = prefix ? 'b' : 0;
        break;
    case nso_x:
        t.base = 16;
        t.digitset = "0123456789abcdef";
        t.prefix = prefix ? 'x' : 0;
        break;
    case nso_X:
        t.base = 16;
        t.digitset = "0123456789ABCDEF";
        t.prefix = prefix ? 'X' : 0;
        break;
    default:
        break;
    }

    ucard_t p = spec.precision;
    if (spec.precision == noprecision)
        p = (spec.flags & nsf_zero) && !(spec.flags & nsf_left) ? spec.width : 1;
    t.n = 1;
    for (ucard_t m = t.mag / t.base; m; m /= t.base)
        ++t.n;
    if (p == 0 && t.mag == 0)
        t.n = 0;
    t.z = p > t.n ? p - t.n : 0;
    t.len = t.n + t.z + (t.sign ? 1 : 0);
    if (t.prefix == 'o' && t.z == 0 && t.mag != 0)
        t.len += 1;
    else if (t.prefix && t.prefix != 'o')
        t.len += 2;
    t.field = chkfield(t.len > spec.width ? t.len : spec.width);
    return t;
}

xword_t writeint(const spec_t& spec, const intlayout& t, char* out)
{
    memset(out, ' ', t.field);
    ucard_t pos = (spec.flags & nsf_left) ? t.len : t.field;
    ucard_t m = t.mag;
    for (ucard_t i = 0; i < t.n; ++i) {
        out[--pos] = t.digitset[m % t.base];
        m /= t.base;
    }
    for (ucard_t i = 0; i < t.z; ++i)
        out[--pos] = '0';
    if (t.sign) {
        out[--pos] = t.sign;
    } else if (t.prefix) {
        if (t.prefix != 'o')
            out[--pos] = t.prefix;
        if (pos > 0)
            out[--pos] = '0';
    }
    return xword_t(t.field);
}

// Real conversions ----------------------------------------------------------

// The text of a real, laid out: sign, normalised value and exponent, form and
// fraction length.
struct reallayout {
    bool ok = false;  // false: the value cannot be formatted
    char sign = 0;
    double v = 0;     // in [1, 10), or the unscaled value when it was not above 0
    int x = 0;        // decimal exponent
    bool expform = false;
    ucard_t frac = 0; // digits after the point
    bool point = false;
    ucard_t len = 0;  // L
    ucard_t field = 0;
};

// Scales v into [1, 10), counting the exponent; false when that takes more
// multiplications than the budget allows (an infinity).
bool normalise(double& v, int& x)
{
    x = 0;
    if (!(v > 0))
        return true;
    int budget = normbudget;
    auto step = [&](double by, int dx) {
        if (budget == 0)
            return false;
        --budget;
        v *= by;
        x += dx;
        return true;
    };
    while (v >= 1e8)
        if (!step(1e-8, 8))
            return false;
    while (v >= 10)
        if (!step(0.1, 1))
            return false;
    while (v < 1e-8)
        if (!step(1e8, -8))
            return false;
    while (v < 1)
        if (!step(10, -1))
            return false;
    return true;
}

reallayout layoutreal(const spec_t& spec, const number_t& num)
{
    double v = num.asreal();
    switch (spec.size) {
    case nsm_float4:
        if (std::isfinite(v) && std::fabs(v) > FLT_MAX)
            v = v > 0 ? HUGE_VAL : -HUGE_VAL;
        else
            v = double(float(v));
        break;
    case nsm_float8:
    case nsm_float:
        break;
    default:
        BRM_RAISE(err::format);
    }
    reallayout t;
    if (std::isnan(v))
        return t;

    const nstrout_t c = spec.conversion;
    const bool general = c == nso_g || c == nso_G;
    ucard_t p = spec.precision == noprecision ? 6 : spec.precision;
    if (general && p > 0)
        --p;

    if (v < 0) {
        t.sign = '-';
        v = -v;
    } else if (spec.flags & nsf_plus) {
        t.sign = '+';
    } else if (spec.flags & nsf_space) {
        t.sign = ' ';
    }

    double r = 0.5;
    for (ucard_t i = 0; i < p && i < maxrounding; ++i)
        r *= 0.1;
    if (c == nso_f)
        v += r;
    if (!normalise(v, t.x))
        return t;
    if (c != nso_f) {
        v += r;
        if (v >= 10) {
            v *= 0.1;
            ++t.x;
        }
    }

    t.frac = p;
    if (c == nso_e || c == nso_E) {
        t.expform = true;
    } else if (general) {
        // The fixed form holds p + 1 significant digits for exponents from -4
        // up to p; beyond that the exponent form does.
        if (t.x >= 0) {
            t.expform = ucard_t(t.x) > p;
            if (!t.expform)
                t.frac = p - ucard_t(t.x);
        } else {
            t.expform = t.x < -4;
            if (!t.expform)
                t.frac = p + ucard_t(-t.x);
        }
    }
    t.point = t.frac > 0 || (spec.flags & nsf_point);
    t.v = v;
    t.ok = true;

    const ucard_t sign = t.sign ? 1 : 0;
    const ucard_t point = t.point ? 1 : 0;
    if (t.expform)
        t.len = sign + 1 + t.frac + point + 5;
    else
        t.len = sign + (t.x < 0 ? 1 : ucard_t(t.x) + 1) + point + t.frac;
    t.field = chkfield(t.len > spec.width ? t.len : spec.width);
    return t;
}

// Hands out the digits of a normalised value: the whole part, then the value
// moves one place left; after gendigits digits only "0".
class digitgen {
public:
    explicit digitgen(double v) : m_v(v) {}
    char next()
    {
        if (m_count >= gendigits)
            return '0';
        ++m_count;
        // (v - d) * 10 can round up to exactly 10.
        const int d = std::min(int(m_v), 9);
        m_v = (m_v - d) * 10;
        return char('0' + d);
    }

private:
    double m_v;
    xword_t m_count = 0;
};

// Drops the zeros that end the fraction of out[0, pos), and the point when no
// fraction digit is left; returns the new end.
ucard_t trimfraction(char* out, ucard_t pos, ucard_t pointat)
{
    while (pos > pointat + 1 && out[pos - 1] == '0')
        --pos;
    if (pos == pointat + 1)
        --pos;
    return pos;
}

xword_t writereal(const spec_t& spec, const reallayout& t, char* out)
{
    digitgen gen(t.v);
    ucard_t pos = 0;
    if (t.sign)
        out[pos++] = t.sign;
    if (t.expform) {
        out[pos++] = gen.next();
    } else if (t.x < 0) {
        out[pos++] = '0';
    } else {
        for (ucard_t i = 0; i <= ucard_t(t.x); ++i)
            out[pos++] = gen.next();
    }
    const ucard_t pointat = pos;
    if (t.point)
        out[pos++] = '.';
    // A fixed-form value below 1 has |x| - 1 zeros before its first digit.
    ucard_t zeros = 0;
    if (!t.expform && t.x < 0)
        zeros = std::min(ucard_t(-t.x) - 1, t.frac);
    for (ucard_t i = 0; i < t.frac; ++i)
        out[pos++] = i < zeros ? '0' : gen.next();
    if ((spec.flags & nsf_trim) && t.point)
        pos = trimfraction(out, pos, pointat);
    if (t.expform) {
        const bool upper = spec.conversion == nso_E || spec.conversion == nso_G;
        const int ax = t.x < 0 ? -t.x : t.x;
        out[pos++] = upper ? 'E' : 'e';
        out[pos++] = t.x < 0 ? '-' : '+';
        out[pos++] = char('0' + ax / 100);
        out[pos++] = char('0' + ax / 10 % 10);
        out[pos++] = char('0' + ax % 10);
    }

    // The fill goes in after the fraction was trimmed, so the text keeps the
    // width asked for; a fill on the right is always spaces, one on the left
    // lies between the sign and the digits.
    const ucard_t width = spec.width;
    if (width <= pos)
        return xword_t(pos);
    if (spec.flags & nsf_left) {
        memset(out + pos, ' ', width - pos);
        return xword_t(width);
    }
    const ucard_t pad = width - pos;
    const ucard_t at = t.sign ? 1 : 0;
    memmove(out + at + pad, out + at, pos - at);
    memset(out + at, (spec.flags & nsf_zero) ? '0' : ' ', pad);
    return xword_t(width);
}

} // namespace

xint_t number_t::asint() const
{
    if (kind != real)
        return xint_t(uint32_t(bits));
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return 2147483647;
    if (value <= -2147483648.0)
        return -2147483647 - 1;
    return xint_t(value);
}

double number_t::asreal() const
{
    switch (kind) {
    case int32: return double(int32_t(uint32_t(bits)));
    case int64: return double(card_t(bits));
    case uint64: return double(bits);
    default: return value;
    }
}

bool parse(const void* text, xword_t cwidth, xword_t length, spec_t& spec)
{
    if (!text || length < 2 || codeat(text, cwidth, 0) != '%')
        return false;
    xword_t i = 1;
    xword_t flags = 0;
    bool hash = false;
    for (; i < length; ++i) {
        const xword_t c = codeat(text, cwidth, i);
        if (c == '#')
            hash = true;
        else if (const xword_t f = flagof(c))
            flags |= f;
        else
            break;
    }
    const xword_t width = digitsat(text, cwidth, length, i);
    xword_t precision = noprecision;
    xword_t s = 0;
    if (i < length && codeat(text, cwidth, i) == '.') {
        ++i;
        precision = digitsat(text, cwidth, length, i);
        if (i < length && codeat(text, cwidth, i) == '.') {
            ++i;
            s = digitsat(text, cwidth, length, i);
        }
    }
    if (i >= length)
        BRM_RAISE(err::format);
    const nstrout_t c = conversionof(codeat(text, cwidth, i));

    nstrmod_t size;
    if (isreal(c))
        size = s == 4 ? nsm_float4 : s == 8 ? nsm_float8 : nsm_float;
    else
        size = s == 1 ? nsm_int1 : s == 2 ? nsm_int2 : s == 4 ? nsm_int4 : nsm_int;
    if (hash)
        flags |= isreal(c) ? xword_t(nsf_point) : (c == nso_d || c == nso_u) ? 0u : xword_t(nsf_prefix);
    else if (c == nso_g || c == nso_G)
        flags |= nsf_trim;

    spec.flags = flags;
    spec.width = width;
    spec.precision = precision;
    spec.size = size;
    spec.conversion = c;
    return true;
}

xword_t field(const spec_t& spec, const number_t& v)
{
    chkconversion(spec.conversion);
    if (!isreal(spec.conversion))
        return xword_t(layoutint(spec, v).field);
    const reallayout t = layoutreal(spec, v);
    return t.ok ? xword_t(t.field) : 0;
}

xword_t write(const spec_t& spec, const number_t& v, char* out)
{
    chkconversion(spec.conversion);
    if (!isreal(spec.conversion))
        return writeint(spec, layoutint(spec, v), out);
    const reallayout t = layoutreal(spec, v);
    return t.ok ? writereal(spec, t, out) : 0;
}

} // namespace brm::nst
