// adtnst: number text. The framework's own formatting engine (format parser,
// integer conversion in bases 10, 8, 2 and 16, real conversion in fixed,
// exponent and general forms with its own digit generator and rounding) over
// plain character arrays. Dates, buffers, the platform layer and every
// subsystem that writes a number as text use it.
//
// Format text: "%" [flags] [width] ["." precision ["." size]] conversion
//
// | part       | characters       | meaning                                        |
// |------------|------------------|------------------------------------------------|
// | flags      | " " "-" "+" "0" "#" | 0x10 0x04 0x08 0x20; "#" by conversion       |
// | width      | decimal digits   | field width, 0 when absent                     |
// | precision  | "." digits       | 0xFFFFFFFF when absent, 0 for a bare "."       |
// | size       | "." digits       | integers: 1 8-bit, 2 16-bit, 4 32-bit; reals: 4 single, 8 double |
// | conversion | b d o u f x X e E g G | see nstrout_t                             |
#pragma once

#include "brumel/base/adtobj.h"

namespace brm {

// Format flags, bits of one word.
enum nstrflag_t : xword_t {
    nsf_point = 0x01,  // always write the decimal point
    nsf_trim = 0x02,   // drop trailing fraction zeros, then a bare point
    nsf_left = 0x04,   // left-justify in the field
    nsf_plus = 0x08,   // "+" before non-negative signed numbers
    nsf_space = 0x10,  // " " before non-negative signed numbers
    nsf_zero = 0x20,   // fill with zeros
    nsf_prefix = 0x40, // base prefix for o, b, x, X
};

// Conversions: 1, 2, 3, 4, 8 and 9 are integer, 5, 6, 7, 10 and 11 real.
enum nstrout_t : xword_t {
    nso_d = 1,
    nso_o = 2,
    nso_b = 3,
    nso_x = 4,
    nso_e = 5,
    nso_f = 6,
    nso_g = 7,
    nso_u = 8,
    nso_X = 9,
    nso_E = 10,
    nso_G = 11,
};

// Sizes: the integer sizes 1-4 and the real sizes 0x10000-0x30000.
enum nstrmod_t : xword_t {
    nsm_int1 = 1,           // signed 8-bit
    nsm_int2 = 2,           // signed 16-bit
    nsm_int4 = 3,           // 32-bit
    nsm_int = 4,            // the value's own width
    nsm_float4 = 0x10000,   // rounded to single precision first
    nsm_float8 = 0x20000,   // double
    nsm_float = 0x30000,    // double
};

namespace nst {

// A precision that was not given.
constexpr xword_t noprecision = 0xFFFFFFFFu;

// One parsed format.
struct spec_t {
    xword_t flags = 0;
    xword_t width = 0;
    xword_t precision = 0;
    nstrmod_t size = nsm_int;
    nstrout_t conversion = nso_d;
};

// One value to format: a 32-bit integer, a 64-bit integer taken as signed or
// unsigned, or a double. An integer conversion reads a real value cut toward
// zero to 32 bits; a real conversion reads an integer as a double.
struct number_t {
    enum kind_t : xword_t { int32, int64, uint64, real };
    kind_t kind = int32;
    ucard_t bits = 0; // the integer, sign-extended from its width
    double value = 0; // the real

    static number_t ofint(xint_t v) { return {int32, ucard_t(card_t(v)), 0}; }
    static number_t ofcard(card_t v) { return {int64, ucard_t(v), 0}; }
    static number_t ofucard(ucard_t v) { return {uint64, v, 0}; }
    static number_t ofreal(double v) { return {real, 0, v}; }

    bool isint() const { return kind != real; }
    // The value as a 32-bit integer: a real cut toward zero (saturating, NaN
    // as 0), a 64-bit integer cut to its low 32 bits.
    xint_t asint() const;
    double asreal() const;
};

// Reads a format from length characters of cwidth bytes (1, 2 or 4) at text.
// False, spec untouched, for an empty text, one not starting with "%", or "%"
// alone; raises 0x80000008 for a missing or unknown conversion character.
bool parse(const void* text, xword_t cwidth, xword_t length, spec_t& spec);

// The field length that spec gives for v, or 0 when v cannot be formatted
// (an infinity or a NaN). Raises 0x80000008 for a conversion outside 1-11 or
// a size of the other kind, 0x8000001E when the field would not fit a string.
xword_t field(const spec_t& spec, const number_t& v);

// Writes the text of v into out, which holds field(spec, v) characters, and
// returns its length (at most the field).
xword_t write(const spec_t& spec, const number_t& v, char* out);

} // namespace nst

} // namespace brm
