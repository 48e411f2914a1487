// adtnst: nstrfmt_t and nstring_t, the format texts and number texts over
// the formatting engine of adtnst.fmt.cpp.
#include "brumel/containers/adtnst.h"

#include <cstdint>

namespace brm {

namespace {

// Turns numbers into text and remembers the last value and spec, so that either can be used again.
// The fmti, fmtf, fmt and call operator forms build a number and a spec and hand both to apply,
// which sizes the text, writes it and stores text, value and spec together. A format text is
// parsed into a spec by way of specof, which falls back to the stored spec when the text holds no
// format.
nst::spec_t makespec(xword_t flags, xword_t width, xword_t precision, nstrmod_t size, nstrout_t conversion)
{
    return nst::spec_t{flags, width, precision, size, conversion};
}

} // namespace

bool nstrfmt_t::parse(xword_t& flags, xword_t& width, xword_t& precision, nstrmod_t& size,
                      nstrout_t& conversion) const
{
    // False means there is no format here: the text is empty, shorter than two characters or does
    // not start with '%'. The outputs are then untouched. A text that starts as a format but is
    // malformed raises err::format instead.
    if (isempty())
        return false;
    nst::spec_t spec;
    if (!nst::parse(getstrhdl().getptr(), getwidth(), getlength(), spec))
        return false;
    flags = spec.flags;
    width = spec.width;
    precision = spec.precision;
    size = spec.size;
    conversion = spec.conversion;
    return true;
}

const nstring_t& nstring_t::sample()
{
    static const nstring_t zero;
    return zero;
}

nstring_t::nstring_t(xint_t v, xword_t flags, xword_t width, xword_t precision, nstrmod_t size,
                     nstrout_t conversion)
{
    fmti(v, flags, width, precision, size, conversion);
}

nstring_t::nstring_t(double v, xword_t flags, xword_t width, xword_t precision, nstrmod_t size,
                     nstrout_t conversion)
{
    fmtf(v, flags, width, precision, size, conversion);
}

nstring_t::nstring_t(const nstrfmt_t& format, xint_t v) { fmti(format, v); }

nstring_t::nstring_t(const nstrfmt_t& format, double v)
{
    // Set before fmtf because specof falls back to it when the format is empty. The size must be a
    // real one, as the engine raises err::format for a real conversion with an integer size. With
    // precision 0, 2.7 then reads "3".
    m_spec = makespec(0, 0, 0, nsm_float, nso_f);
    fmtf(format, v);
}

string_t nstring_t::apply(const nst::number_t& v, const nst::spec_t& spec)
{
    string_t text;
    const xword_t field = nst::field(spec, v);
    // A field of 0 gives an empty text: a NaN, an infinity, or integer 0 with precision 0 and no
    // width.
    if (field != 0) {
        void* p = nullptr;
        text = string_t(1, field, p);
        // The field is an upper bound, since trimming happens during the write. For "%g" and 0.5
        // it is 8, for "0.500000", but "0.5" is written and the text is cut to 3.
        text.truncate(nst::write(spec, v, static_cast<char*>(p)));
    }
    // Stored only once formatting is through, so if the engine raises, the former text, value and
    // spec remain.
    string_t::operator=(text);
    m_value = v;
    m_spec = spec;
    return text;
}

nst::spec_t nstring_t::specof(const nstrfmt_t& format) const
{
    nst::spec_t spec;
    if (format.parse(spec.flags, spec.width, spec.precision, spec.size, spec.conversion))
        return spec;
    return m_spec;
}

string_t nstring_t::fmti(xint_t v, xword_t flags, xword_t width, xword_t precision, nstrmod_t size,
                         nstrout_t conversion)
{
    return apply(nst::number_t::ofint(v), makespec(flags, width, precision, size, conversion));
}

// Uses the spec of the last successful call, whichever form set it.
string_t nstring_t::fmti(xint_t v) { return apply(nst::number_t::ofint(v), m_spec); }

string_t nstring_t::fmti(xint_t v, nstrout_t conversion, xword_t precision)
{
    return fmti(v, 0, 0, precision, nsm_int, conversion);
}

string_t nstring_t::fmti(const nstrfmt_t& format, xint_t v) { return apply(nst::number_t::ofint(v), specof(format)); }

string_t nstring_t::fmtf(double v, xword_t flags, xword_t width, xword_t precision, nstrmod_t size,
                         nstrout_t conversion)
{
    return apply(nst::number_t::ofreal(v), makespec(flags, width, precision, size, conversion));
}

string_t nstring_t::fmtf(double v) { return apply(nst::number_t::ofreal(v), m_spec); }

string_t nstring_t::fmtf(double v, nstrout_t conversion, xword_t precision)
{
    return fmtf(v, 0, 0, precision, nsm_float, conversion);
}

string_t nstring_t::fmtf(const nstrfmt_t& format, double v) { return apply(nst::number_t::ofreal(v), specof(format)); }

string_t nstring_t::fmt(xword_t flags, xword_t width, xword_t precision, nstrmod_t size, nstrout_t conversion)
{
    // Formats the stored value anew, converting its kind if needed: a stored 2.7 under nso_d with
    // nsm_int gives "2".
    return apply(m_value, makespec(flags, width, precision, size, conversion));
}

string_t nstring_t::operator()(const nstrfmt_t& format, const void* v)
{
    return apply(nst::number_t::ofucard(ucard_t(reinterpret_cast<uintptr_t>(v))), specof(format));
}

string_t nstring_t::operator()(const nstrfmt_t& format, card_t v)
{
    return apply(nst::number_t::ofcard(v), specof(format));
}

string_t nstring_t::operator()(const nstrfmt_t& format, ucard_t v)
{
    return apply(nst::number_t::ofucard(v), specof(format));
}

xword_t nstring_t::getmaxbsz(xword_t flags, xword_t width, xword_t precision, nstrmod_t size,
                             nstrout_t conversion) const
{
    // Nothing is written and the stored spec stays. The result can exceed the final length when
    // nsf_trim drops zeros.
    return nst::field(makespec(flags, width, precision, size, conversion), m_value);
}

bias_t nstring_t::compare(const nstring_t& other) const
{
    // Compared as doubles, so 64-bit integers that differ only beyond 53 significant bits come out
    // equal.
    const double a = getasfloat();
    const double b = other.getasfloat();
    if (a == b)
        return bias_t(cmp_eq);
    if (a > b)
        return bias_t(cmp_gt);
    return bias_t(cmp_lt);
}

} // namespace brm
