// adtnst: number text. nstrfmt_t is a format text; nstring_t formats a number
// under a format and keeps value, format and text. Under them lies the
// framework's own formatting engine (format parser, integer conversion in
// bases 10, 8, 2 and 16, real conversion in fixed, exponent and general
// forms with its own digit generator and rounding) over plain character
// arrays. Dates, buffers, the platform layer and every subsystem that writes
// a number as text use it.
//
// Format text: "%" [flags] [width] ["." precision ["." size]] conversion
//
// | part       | characters            | meaning                                          |
// |------------|-----------------------|--------------------------------------------------|
// | flags      | " " "-" "+" "0" "#"   | 0x10 0x04 0x08 0x20; "#" by conversion           |
// | width      | decimal digits        | field width, 0 when absent                       |
// | precision  | "." digits            | 0xFFFFFFFF when absent, 0 for a bare "."         |
// | size       | "." digits            | integers 1, 2, 4 bytes; reals 4 single, 8 double |
// | conversion | b d o u f x X e E g G | see nstrout_t                                    |
#pragma once

#include "brumel/containers/adtstr.h"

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
struct BRM_LOCALTYPE spec_t {
    xword_t flags = 0;
    xword_t width = 0;
    xword_t precision = 0;
    nstrmod_t size = nsm_int;
    nstrout_t conversion = nso_d;
};

// One value to format: a 32-bit integer, a 64-bit integer taken as signed or
// unsigned, or a double. An integer conversion reads a real value cut toward
// zero to 32 bits; a real conversion reads an integer as a double.
struct BRM_LOCALTYPE number_t {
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
    BRM_LOCAL xint_t asint() const;
    BRM_LOCAL double asreal() const;
};

// The engine is internal to libbrumel: not exported from the shared library.
// Its two types stay visible because nstring_t holds them.
#pragma GCC visibility push(hidden)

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

#pragma GCC visibility pop

} // namespace nst

// A format text, at any width. Shares its text like any string; it reports
// the string's type id.
class nstrfmt_t : public string_t {
public:
    nstrfmt_t() = default;
    nstrfmt_t(const nstrfmt_t& f) = default;
    nstrfmt_t(const string_t& s) : string_t(s) {}
    nstrfmt_t(const strhdl_t& h) : string_t(h) {}
    nstrfmt_t& operator=(const nstrfmt_t& f) = default;

    // Reads the format: false, nothing written, for an empty text, one not
    // starting with "%", or "%" alone; raises 0x80000008 for a missing or
    // unknown conversion character.
    virtual bool parse(xword_t& flags, xword_t& width, xword_t& precision, nstrmod_t& size,
                       nstrout_t& conversion) const;
};

// A number with its format and the text last made from them (the string
// itself). The value is an integer (32-bit, or a whole 64-bit value from the
// 64-bit operators) or a double. Copies copy value and format and share the
// text. An empty text means zero written at precision 0, or a value that has
// no text (an infinity, a NaN).
class nstring_t : public string_t, public ordered_t<nstring_t> {
public:
    BRM_SELFDESC(tid_nstring, override)

    static const nstring_t& sample();

    // Integer 0 under (0, 0, 0, nsm_int, nso_d): the empty text.
    nstring_t() = default;
    nstring_t(const nstring_t& n) = default;
    nstring_t(xint_t v, xword_t flags, xword_t width, xword_t precision, nstrmod_t size, nstrout_t conversion);
    nstring_t(double v, xword_t flags, xword_t width, xword_t precision, nstrmod_t size, nstrout_t conversion);
    // The format when parse refuses it: (0, 0, 0, nsm_int, nso_d) for an
    // integer, (0, 0, 0, nsm_float, nso_f) for a real.
    nstring_t(const nstrfmt_t& format, xint_t v);
    nstring_t(const nstrfmt_t& format, double v);
    nstring_t& operator=(const nstring_t& n) = default;

    // Store the value and the format, format, and return the text. A format
    // that raises leaves everything as it was.
    string_t fmti(xint_t v, xword_t flags, xword_t width, xword_t precision, nstrmod_t size, nstrout_t conversion);
    string_t fmti(xint_t v);
    string_t fmti(xint_t v, nstrout_t conversion, xword_t precision);
    // With the parsed format, or the stored one when parse refuses the text.
    string_t fmti(const nstrfmt_t& format, xint_t v);
    string_t fmtf(double v, xword_t flags, xword_t width, xword_t precision, nstrmod_t size, nstrout_t conversion);
    string_t fmtf(double v);
    string_t fmtf(double v, nstrout_t conversion, xword_t precision);
    string_t fmtf(const nstrfmt_t& format, double v);
    // Stores the format and formats the stored value.
    string_t fmt(xword_t flags, xword_t width, xword_t precision, nstrmod_t size, nstrout_t conversion);

    // The text last made.
    string_t fmt() const { return *this; }
    string_t operator()() const { return *this; }

    // fmti(format, v) for 32-bit values; addresses and 64-bit values are
    // formatted whole.
    string_t operator()(const nstrfmt_t& format, xint_t v) { return fmti(format, v); }
    string_t operator()(const nstrfmt_t& format, xword_t v) { return fmti(format, xint_t(v)); }
    string_t operator()(const nstrfmt_t& format, void* v) { return operator()(format, static_cast<const void*>(v)); }
    string_t operator()(const nstrfmt_t& format, const void* v);
    string_t operator()(const nstrfmt_t& format, card_t v);
    string_t operator()(const nstrfmt_t& format, ucard_t v);
    string_t operator()(const nstrfmt_t& format, double v) { return fmtf(format, v); }

    // The field length this format gives for the stored value, 0 when it has
    // no text; stores nothing.
    xword_t getmaxbsz(xword_t flags, xword_t width, xword_t precision, nstrmod_t size, nstrout_t conversion) const;

    bool isfloat() const { return !m_value.isint(); }
    xint_t getasint() const { return m_value.asint(); }
    double getasfloat() const { return m_value.asreal(); }
    explicit operator xint_t() const { return getasint(); }
    explicit operator double() const { return getasfloat(); }

    // Both values as doubles; an unordered pair (a NaN) gives less.
    bias_t compare(const nstring_t& other) const;
    bias_t comparewith(const nstring_t& other) const { return compare(other); }

private:
    // Formats v under spec into the text, then stores both; nothing changes
    // when the engine raises.
    BRM_LOCAL string_t apply(const nst::number_t& v, const nst::spec_t& spec);
    // The parsed format, or the stored one when parse refuses the text.
    nst::spec_t specof(const nstrfmt_t& format) const;

    nst::number_t m_value;
    nst::spec_t m_spec;
};

} // namespace brm
