// adtutf.cvt: the strict conversion engine among UTF-8, UTF-16 and UTF-32
// over plain arrays. ustring_t sizes an output block for the worst case,
// runs one of these and keeps the result only when it succeeded.
#include "brumel/text/adtutf.h"

namespace brm::utf {

namespace {

bool issurrogate(word4_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }
bool ishigh(word4_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool islow(word4_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Encodes cp in 1 to 4 bytes by the limits 0x80, 0x800, 0x10000 and
// 0x200000; the caller has refused surrogates and values of 0x200000 on.
xword_t put8(word4_t cp, word1_t* out)
{
    if (cp < 0x80) {
        out[0] = word1_t(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = word1_t(0xC0 | (cp >> 6));
        out[1] = word1_t(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = word1_t(0xE0 | (cp >> 12));
        out[1] = word1_t(0x80 | ((cp >> 6) & 0x3F));
        out[2] = word1_t(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = word1_t(0xF0 | (cp >> 18));
    out[1] = word1_t(0x80 | ((cp >> 12) & 0x3F));
    out[2] = word1_t(0x80 | ((cp >> 6) & 0x3F));
    out[3] = word1_t(0x80 | (cp & 0x3F));
    return 4;
}

// Writes cp (a scalar value up to 0x10FFFF) as one unit or a surrogate pair.
xword_t put16(word4_t cp, char16_t* out)
{
    if (cp < 0x10000) {
        out[0] = char16_t(cp);
        return 1;
    }
    out[0] = char16_t(0xD800 + ((cp - 0x10000) >> 10));
    out[1] = char16_t(0xDC00 + (cp & 0x3FF));
    return 2;
}

// Reads the code point of the unit or pair at in[i]; returns the units
// taken, or 0 for a lone or unpaired surrogate.
xword_t grab16(const char16_t* in, xword_t n, xword_t i, word4_t& cp)
{
    const word4_t u = in[i];
    if (islow(u))
        return 0;
    if (!ishigh(u)) {
        cp = u;
        return 1;
    }
    if (i + 1 >= n || !islow(in[i + 1]))
        return 0;
    cp = 0x10000 + ((u - 0xD800) << 10) + (word4_t(in[i + 1]) - 0xDC00);
    return 2;
}

// Decodes the sequence at in[i] and refuses surrogate code points, which
// utf8char lets through.
xword_t grabscalar(const word1_t* in, xword_t n, xword_t i, word4_t& cp)
{
    const xword_t len = utf8grab(in + i, n - i, cp);
    if (len == 0 || issurrogate(cp))
        return 0;
    return len;
}

xword_t put32(word4_t cp, word4_t* out)
{
    out[0] = cp;
    return 1;
}

// The conversion out of a form of variable width: grab one scalar at a
// time and write it with put; a bad sequence fails the whole conversion.
template <class In, class Out>
xword_t convert(const In* in, xword_t n, Out* out, xword_t (*grab)(const In*, xword_t, xword_t, word4_t&),
                xword_t (*put)(word4_t, Out*))
{
    xword_t o = 0;
    for (xword_t i = 0; i < n;) {
        word4_t cp;
        const xword_t len = grab(in, n, i, cp);
        if (len == 0)
            return fail;
        o += put(cp, out + o);
        i += len;
    }
    return o;
}

} // namespace

xword_t utf8len(word1_t lead)
{
    if (lead < 0xC0)
        return 1;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    if (lead < 0xF8)
        return 4;
    if (lead < 0xFC)
        return 5;
    return 6;
}

xword_t utf8char(const word1_t* bytes, xword_t n)
{
    if (n == 0)
        return 0;
    const word1_t lead = bytes[0];
    const xword_t len = utf8len(lead);
    if (len > 4 || len > n)
        return 0;
    if (len == 1)
        return lead < 0x80 ? 1 : 0;
    if (lead < 0xC2 || lead > 0xF4)
        return 0;
    for (xword_t i = 1; i < len; ++i)
        if (bytes[i] < 0x80 || bytes[i] > 0xBF)
            return 0;
    const word1_t second = bytes[1];
    if (lead == 0xE0 && second < 0xA0)
        return 0;
    if (lead == 0xF0 && second < 0x90)
        return 0;
    if (lead == 0xF4 && second > 0x8F)
        return 0;
    return len;
}

bool utf8str(const word1_t* bytes, xword_t n)
{
    if (n == 0)
        return false;
    for (xword_t i = 0; i < n;) {
        const xword_t len = utf8char(bytes + i, n - i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

xword_t utf8grab(const word1_t* bytes, xword_t n, word4_t& cp)
{
    const xword_t len = utf8char(bytes, n);
    if (len == 0)
        return 0;
    static const word1_t leadmask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    word4_t v = bytes[0] & leadmask[len];
    for (xword_t i = 1; i < len; ++i)
        v = (v << 6) | (bytes[i] & 0x3F);
    cp = v;
    return len;
}

xword_t utf8to16(const word1_t* in, xword_t n, char16_t* out) { return convert(in, n, out, grabscalar, put16); }

xword_t utf8to32(const word1_t* in, xword_t n, word4_t* out) { return convert(in, n, out, grabscalar, put32); }

xword_t utf16to8(const char16_t* in, xword_t n, word1_t* out) { return convert(in, n, out, grab16, put8); }

xword_t utf16to32(const char16_t* in, xword_t n, word4_t* out) { return convert(in, n, out, grab16, put32); }

xword_t utf32to8(const word4_t* in, xword_t n, word1_t* out)
{
    xword_t o = 0;
    for (xword_t i = 0; i < n; ++i) {
        const word4_t cp = in[i];
        if (issurrogate(cp))
            return fail;
        // Values past the four-byte range have no encoding at all; they are
        // written as the replacement character.
        o += put8(cp < 0x200000 ? cp : 0xFFFD, out + o);
    }
    return o;
}

xword_t utf32to16(const word4_t* in, xword_t n, char16_t* out)
{
    xword_t o = 0;
    for (xword_t i = 0; i < n; ++i) {
        const word4_t cp = in[i];
        if (issurrogate(cp) || cp > 0x10FFFF)
            return fail;
        o += put16(cp, out + o);
    }
    return o;
}

ucard_t worstcase(utf_t from, utf_t to, xword_t n)
{
    ucard_t per = 1;
    if (from == utf_16 && to == utf_8)
        per = 3;
    else if (from == utf_32 && to == utf_8)
        per = 4;
    else if (from == utf_32 && to == utf_16)
        per = 2;
    return per * n;
}

} // namespace brm::utf
