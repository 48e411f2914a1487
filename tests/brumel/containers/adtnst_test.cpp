// Tests of number text: the format grammar, the integer conversion with its
// fill, sign and prefix rules, the real conversion with its rounding and
// three-digit exponents, and whole 64-bit values.
#include "brumel/containers/adtnst.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace brm {
namespace {

using num = nst::number_t;

// The second argument is the size of one character code in bytes: 1 for this text, 2 and 4 for the
// wide formats further down.
nstrfmt_t format(const char* f) { return nstrfmt_t(strhdl_t(f, 1, 0)); }

std::string show(const string_t& s)
{
    // getbytes counts bytes, which equals the number of characters only at width 1. Number text
    // must therefore be narrow, whatever the width of the format it was made from.
    EXPECT_TRUE(s.isempty() || s.getwidth() == 1);
    const strhdl_t h = s.getstrhdl();
    return std::string(static_cast<const char*>(h.getptr()), h.getbytes());
}

nst::spec_t parsed(const char* f)
{
    nst::spec_t spec;
    // A failed parse is reported, but the function still returns, so the caller then compares the
    // initial values of spec.
    EXPECT_TRUE(format(f).parse(spec.flags, spec.width, spec.precision, spec.size, spec.conversion)) << f;
    return spec;
}

// The text of v under f through the operator that takes v's own type.
std::string formatted(const nstrfmt_t& f, const num& v)
{
    // A fresh number string for each call keeps the stored format and value of one case from
    // reaching the next.
    nstring_t n;
    // The kind selects the overload, and the overload decides how many bits count: 32 for xint_t,
    // 64 for card_t and for the raw bits. Sending everything through one type would miss the
    // difference between "%x" of -1 at 32 bits and at 64.
    switch (v.kind) {
    case num::int32: return show(n(f, xint_t(v.bits)));
    case num::int64: return show(n(f, card_t(v.bits)));
    case num::uint64: return show(n(f, v.bits));
    default: return show(n(f, v.value));
    }
}

std::string formatted(const char* f, const num& v) { return formatted(format(f), v); }

struct Case {
    const char* format;
    // The value carries its kind, so the same number can be tested as a 32-bit integer, a 64-bit
    // one or a real.
    num value;
    const char* expected;
    const char* why;
};

void check(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
        EXPECT_EQ(formatted(c.format, c.value), c.expected) << c.format << ": " << c.why;
}

} // namespace

TEST(NumberFormat, ParseReadsFlagsWidthPrecisionSizeAndConversion)
{
    struct P {
        const char* format;
        // The bits for # depend on the conversion: 0x40 with x, b and o, nothing with d and u, and
        // 0x01 with e and G. A plain g sets 0x02, which asks for trimming, and # replaces it. The
        // others combine freely: "-" gives 0x04 and "0" gives 0x20, together 0x24.
        xword_t flags, width, precision;
        nstrmod_t size;
        nstrout_t conversion;
    };
    // An absent precision differs from precision 0. "%5d" gives this value and "%.f" gives 0, and
    // zero printed at precision 0 has no digit at all.
    const xword_t none = nst::noprecision;
    // A second dot introduces the size in bytes, so "%-08.3.2x" has width 8, precision 3 and a
    // 2-byte integer. Nothing between the two dots means precision 0. A size that the conversion
    // has no entry for, such as 8 with u or 2 with f, falls back to the default. Reading stops at
    // the conversion letter, so what follows it is ignored.
    const std::vector<P> cases = {
        {"%-08.3.2x", 0x24, 8, 3, nsm_int2, nso_x},
        {"%5d", 0, 5, none, nsm_int, nso_d},
        {"%0.8X", 0x20, 0, 8, nsm_int, nso_X},
        {"%.f", 0, 0, 0, nsm_float, nso_f},
        {"% +-0#o", 0x3C | 0x40, 0, none, nsm_int, nso_o},
        {"%#x", 0x40, 0, none, nsm_int, nso_x},
        {"%#b", 0x40, 0, none, nsm_int, nso_b},
        {"%#d", 0, 0, none, nsm_int, nso_d},
        {"%#u", 0, 0, none, nsm_int, nso_u},
        {"%#e", 0x01, 0, none, nsm_float, nso_e},
        {"%#G", 0x01, 0, none, nsm_float, nso_G},
        {"%g", 0x02, 0, none, nsm_float, nso_g},
        {"%..1d", 0, 0, 0, nsm_int1, nso_d},
        {"%..4u", 0, 0, 0, nsm_int4, nso_u},
        {"%..8u", 0, 0, 0, nsm_int, nso_u},
        {"%..4f", 0, 0, 0, nsm_float4, nso_f},
        {"%..8E", 0, 0, 0, nsm_float8, nso_E},
        {"%..2f", 0, 0, 0, nsm_float, nso_f},
        {"%dtrailing", 0, 0, none, nsm_int, nso_d},
    };
    for (const P& c : cases) {
        nst::spec_t s = parsed(c.format);
        EXPECT_EQ(s.flags, c.flags) << c.format;
        EXPECT_EQ(s.width, c.width) << c.format;
        EXPECT_EQ(s.precision, c.precision) << c.format;
        EXPECT_EQ(s.size, c.size) << c.format;
        EXPECT_EQ(s.conversion, c.conversion) << c.format;
    }
}

TEST(NumberFormat, ParseReadsFormatsAtEveryWidth)
{
    // The width passed must match the literal's character size, 2 for u and 4 for U, or the parser
    // would read the codes wrongly.
    const nstrfmt_t f16(strhdl_t(u"%-8.2f", 2, 0));
    const nstrfmt_t f32(strhdl_t(U"%#x", 4, 0));
    EXPECT_EQ(formatted(f16, num::ofreal(-1.5)), "-1.50   ");
    EXPECT_EQ(formatted(f32, num::ofint(255)), "0xff");
    // U+0164 masked to a byte would be "d"; codes are compared whole.
    const char16_t wide[] = {u'%', 0x0164, 0};
    xword_t fl, w, p;
    nstrmod_t sz;
    nstrout_t cv;
    // 0x0164 & 0xFF is 0x64, the code of d. The text starts with a percent sign, so the unknown
    // code raises instead of returning false.
    EXPECT_EQ(codeof([&] { nstrfmt_t(strhdl_t(wide, 2, 0)).parse(fl, w, p, sz, cv); }), err::format);
}

TEST(NumberFormat, ParseRefusesWhatIsNoFormat)
{
    // The value 77 marks all five outputs, so any write by a refused parse shows in their sum,
    // which has to stay 385.
    xword_t flags = 77, width = 77, precision = 77;
    nstrmod_t size = nstrmod_t(77);
    nstrout_t conversion = nstrout_t(77);
    // These texts hold no format at all: empty, no percent sign in front, or nothing after it.
    // Parse answers false, and the caller can fall back to another format.
    for (const char* f : {"", "d", "%", "x%d"}) {
        EXPECT_FALSE(format(f).parse(flags, width, precision, size, conversion)) << f;
        EXPECT_EQ(flags + width + precision + size + conversion, 5 * 77u) << f << ": a refused text writes nothing";
    }
    EXPECT_FALSE(nstrfmt_t().parse(flags, width, precision, size, conversion)) << "an unallocated text";
    // Here a format has begun and cannot be finished, so parse raises. There is no escape for a
    // percent sign and no length letter such as l. Width and precision must fit 32 bits:
    // 4294967296 is one more than the largest value that does.
    for (const char* f : {"%%", "%5", "%-", "%5.2", "%q", "%ld", "%99999999999d", "%.4294967296f"})
        EXPECT_EQ(codeof([&] { format(f).parse(flags, width, precision, size, conversion); }), err::format) << f;
}

// The size cut comes before the conversion. At size 1, 0x17F keeps 0x7F and gives 127, while 255
// becomes -1 and so prints as ffffffff under x. At size 2, 0x18000 keeps 0x8000, which is -32768.
TEST(NumberFormat, IntegerConversions)
{
    // The digits are built first, then the sign or prefix, and last the fill to the width. Zero
    // fill without a precision makes the width the number of digits, so "%05d" of -42 gives 00042
    // and, with the sign, six characters. With a precision the zeros stop there: "%.3d" of -7
    // gives 007 and then -007. Space fill goes outside the sign, as in "   -42".
    check({
        {"%d", num::ofint(-2147483647 - 1), "-2147483648", "the most negative value keeps its magnitude"},
        {"%d", num::ofint(0), "0", "zero has one digit"},
        {"%.0d", num::ofint(0), "", "precision 0 writes no digit for zero"},
        {"%5.0d", num::ofint(0), "     ", "and the field is still filled"},
        {"%u", num::ofint(-1), "4294967295", "u reads the 32 bits unsigned"},
        {"%x", num::ofint(-1), "ffffffff", "so does x"},
        {"%..1x", num::ofint(255), "ffffffff", "size 1 sign-extends the low byte"},
        {"%..1d", num::ofint(0x17F), "127", "size 1 keeps only the low byte"},
        {"%..2d", num::ofint(0x18000), "-32768", "size 2 sign-extends the low 16 bits"},
        {"%o", num::ofint(8), "10", "octal"},
        {"%b", num::ofint(10), "1010", "base 2"},
        {"%X", num::ofint(0xBEEF), "BEEF", "upper-case digits"},
        {"%#x", num::ofint(255), "0xff", "hexadecimal prefix"},
        {"%#X", num::ofint(255), "0XFF", "the prefix letter follows the case"},
        {"%#x", num::ofint(0), "0x0", "the prefix is written for zero too"},
        {"%#o", num::ofint(8), "010", "the octal prefix is one zero"},
        {"%#o", num::ofint(0), "0", "zero needs no octal prefix"},
        {"%#4o", num::ofint(0), "  00", "the octal prefix zero goes in wherever the field has room"},
        {"%-#4o", num::ofint(0), "0   ", "which a left-justified zero lacks"},
        {"%#b", num::ofint(5), "0b101", "base-2 prefix"},
        {"%-#8x", num::ofint(255), "0xff    ", "prefix in a left-justified field"},
        {"%#8x", num::ofint(255), "    0xff", "prefix in a right-justified field"},
        {"%-6d", num::ofint(42), "42    ", "left-justified"},
        {"%6d", num::ofint(42), "    42", "right-justified"},
        {"%6d", num::ofint(-42), "   -42", "the sign stays with the digits"},
        {"%0.8X", num::ofint(48879), "0000BEEF", "precision gives the zeros"},
        {"%.3d", num::ofint(-7), "-007", "precision zeros come after the sign"},
        {"%+02d", num::ofint(-5), "-05", "zero fill without precision fills the digits to the width"},
        {"%+02d", num::ofint(5), "+05", "and the sign comes in front of them"},
        {"%05d", num::ofint(-42), "-00042", "so a signed number outgrows the width by its sign"},
        {"%-05d", num::ofint(-42), "-42  ", "left-justification turns zero fill off"},
        {"% d", num::ofint(7), " 7", "space before a non-negative number"},
        {"%+ d", num::ofint(7), "+7", "plus wins over space"},
        {"%+u", num::ofint(7), "7", "only d has a sign"},
        {"%d", num::ofreal(-3.9), "-3", "a real is cut toward zero"},
        {"%d", num::ofreal(1e12), "2147483647", "a real too large for 32 bits saturates"},
        {"%x", num::ofreal(std::nan("")), "0", "NaN reads as 0"},
    });
}

TEST(NumberFormat, WholeSixtyFourBitValues)
{
    // This is 2 to the power of 32, plus 2: the high half is 1 and the low half is 2. Formatting
    // the halves one by one and joining them would give "12" in hexadecimal instead of 100000002.
    const card_t big = (card_t(1) << 32) + 2;
    // The value needs nine hexadecimal digits, so "%08x" adds no zeros and "%016x" adds seven. An
    // explicit size still cuts: the low byte of big + 0xFD is 0x02 + 0xFD = 0xFF, which is -1 at
    // size 1.
    check({
        {"%d", num::ofcard(big), "4294967298", "both halves make one number"},
        {"%x", num::ofcard(big), "100000002", "not the high half's text joined to the low half's"},
        {"%08x", num::ofcard(big), "100000002", "the zero fill is for the whole value"},
        {"%016x", num::ofcard(big), "0000000100000002", "sixteen digits when asked for"},
        {"%#b", num::ofcard(big), "0b100000000000000000000000000000010", "every base sees 64 bits"},
        {"%d", num::ofcard(std::numeric_limits<card_t>::min()), "-9223372036854775808", "most negative"},
        {"%d", num::ofcard(-1), "-1", "signed"},
        {"%u", num::ofcard(-1), "18446744073709551615", "u reads all 64 bits unsigned"},
        {"%x", num::ofucard(~ucard_t(0)), "ffffffffffffffff", "unsigned"},
        {"%d", num::ofucard(~ucard_t(0)), "-1", "d reads the bits signed, as at 32 bits"},
        {"%..4x", num::ofcard(big), "2", "an explicit 32-bit size keeps the low half"},
        {"%..1d", num::ofcard(big + 0xFD), "-1", "size 1 sign-extends the low byte"},
        {"%.3e", num::ofucard(~ucard_t(0)), "1.845e+019", "a real conversion reads unsigned 64 bits"},
        {"%.0f", num::ofcard(-(card_t(1) << 40)), "-1099511627776", "and signed 64 bits"},
    });
    // The address needs 33 bits, so cutting it to 32 would lose the leading 1. It is only
    // formatted and never read through.
    nstring_t n;
    EXPECT_EQ(show(n(format("%x"), reinterpret_cast<const void*>(uintptr_t(0x123456789)))), "123456789")
        << "an address is formatted whole";
    EXPECT_EQ(show(n(format("%d"), xword_t(0xFFFFFFFFu))), "-1") << "an unsigned 32-bit value is taken as 32 bits";
    // fmt formats the stored value anew. Had the value been widened as signed when it was stored,
    // u would print 18446744073709551615 here.
    EXPECT_EQ(show(n.fmt(0, 0, nst::noprecision, nsm_int, nso_u)), "4294967295") << "and kept as 32 bits";
    n(format("%d"), card_t(-1));
    // The same request on a 64-bit -1 gives sixteen digits, so the string remembers how wide its
    // value is and not just the number.
    EXPECT_EQ(show(n.fmt(0, 0, nst::noprecision, nsm_int, nso_x)), "ffffffffffffffff") << "a 64-bit value is kept whole";
}

// Rounding adds half a unit of the last place and cuts: 0.125 at two places becomes 0.130 and
// prints 0.13. In the exponent form the carry can reach a new decade: 9.999 at two places rounds
// to 10.00, so the exponent goes up by one and the text is 1.00e+001.
TEST(NumberFormat, RealConversions)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The fill differs from the integer rules. Spaces go between sign and digits, so "%8.2f" of
    // -1.5 gives "-   1.50", and zero fill counts the sign within the width, so "%08.2f" gives
    // eight characters. For g, trimming comes before the fill, so the field keeps its width. Size
    // 4 passes the value through single precision first: 0.1 shows its error at the ninth place,
    // and 1e300 overflows to an infinity, which gives empty text.
    check({
        {"%f", num::ofreal(0), "0.000000", "zero"},
        {"%f", num::ofint(3), "3.000000", "an integer read as a real"},
        {"%.2f", num::ofreal(0.125), "0.13", "half a unit of the last place is added"},
        {"%.0f", num::ofreal(2.5), "3", "halves round up"},
        {"%.0f", num::ofreal(0), "0", "no point without precision"},
        {"%#.0f", num::ofreal(2), "2.", "unless asked for"},
        {"%.3f", num::ofreal(-0.0005), "-0.001", "the sign is taken before the rounding"},
        {"%.1f", num::ofreal(-0.0), "0.0", "minus zero has no sign"},
        {"%.4f", num::ofreal(0.00012), "0.0001", "fraction zeros before the first digit"},
        {"%.2f", num::ofreal(0.0001), "0.00", "a value below the precision"},
        {"%f", num::ofreal(1e20), "100000000000000000000.000000", "digits after the sixteenth are 0"},
        {"%.20f", num::ofreal(3.141592653589793), "3.14159265358979300000", "the generator stops after sixteen digits"},
        {"%.18e", num::ofreal(2.0 / 3), "6.666666666666666000e-001", "a half below the last double place rounds nothing"},
        {"%e", num::ofreal(12345.678), "1.234568e+004", "three exponent digits"},
        {"%E", num::ofreal(0.00012), "1.200000E-004", "negative exponent"},
        {"%e", num::ofreal(0), "0.000000e+000", "zero is not scaled"},
        {"%.2e", num::ofreal(9.999), "1.00e+001", "rounding carries into the exponent"},
        {"%+e", num::ofreal(1), "+1.000000e+000", "plus sign"},
        {"%.0e", num::ofreal(-1e-300), "-1e-300", "tiny values"},
        {"%.1e", num::ofreal(1.7e308), "1.7e+308", "huge values"},
        {"%g", num::ofreal(100000), "100000", "general: fixed while the exponent is at most the precision"},
        {"%g", num::ofreal(1000000), "1e+006", "then the exponent form, trimmed"},
        {"%g", num::ofreal(123.456), "123.456", "trailing zeros go"},
        {"%g", num::ofreal(0), "0", "and a bare point with them"},
        {"%#g", num::ofreal(1.5), "1.50000", "# keeps them"},
        {"%G", num::ofreal(1e-10), "1E-010", "upper-case exponent"},
        {"%g", num::ofreal(0.00123), "0.00123", "small exponents keep their significant digits"},
        {"%g", num::ofreal(0.0000123), "1.23e-005", "below -4 the exponent form"},
        {"%.3g", num::ofreal(0.99999), "1", "rounding up to the next decade"},
        {"%8g", num::ofreal(1.5), "     1.5", "the fill follows the trimmed text"},
        {"%-8g", num::ofreal(1.5), "1.5     ", "on either side"},
        {"%08g", num::ofreal(-1.5), "-00001.5", "zero fill after the sign"},
        {"%8.2f", num::ofreal(-1.5), "-   1.50", "a space fill goes after the sign too"},
        {"%08.2f", num::ofreal(-1.5), "-0001.50", "zero fill"},
        {"%-8.2f", num::ofreal(-1.5), "-1.50   ", "left-justified"},
        {"% 7.1f", num::ofreal(2.26), "    2.3", "space sign then space fill"},
        {"%.10f", num::ofreal(0.1), "0.1000000000", "double precision"},
        {"%.10.4f", num::ofreal(0.1), "0.1000000015", "size 4 rounds to single precision first"},
        {"%f", num::ofreal(inf), "", "an infinity has no text"},
        {"%e", num::ofreal(-inf), "", "nor has minus infinity"},
        {"%..4f", num::ofreal(1e300), "", "nor a value that overflows single precision"},
        {"%g", num::ofreal(std::nan("")), "", "nor NaN"},
    });
}

TEST(NumberFormat, MaxSizeIsTheFieldOfTheStoredValue)
{
    // The value stored here is the one measured throughout. The cases change only the format, and
    // that is passed to getmaxbsz and not kept.
    nstring_t n(-1.5, 0, 0, 3, nsm_float, nso_f);
    struct M {
        xword_t flags, width, precision;
        nstrmod_t size;
        nstrout_t conversion;
        xword_t expected;
        const char* why;
    };
    // The size is the larger of the width and the full text. Without a precision a real gets six
    // places, so "-1.500000e+000" counts 1 + 1 + 1 + 6 + 5 = 14. With trimming the untrimmed
    // length counts: five significant digits give "-1.5000", which is 7, although the final text
    // is shorter.
    const std::vector<M> cases = {
        {0, 12, 3, nsm_float, nso_f, 12, "the width when the text is shorter"},
        {0, 0, 3, nsm_float, nso_f, 6, "\"-1.500\""},
        {0, 0, nst::noprecision, nsm_float, nso_e, 14, "\"-1.500000e+000\""},
        {nsf_prefix, 0, nst::noprecision, nsm_int, nso_x, 10, "the value cut to -1: \"0xffffffff\""},
        {nsf_trim, 0, 5, nsm_float, nso_g, 7, "before trailing zeros are trimmed"},
    };
    for (const M& c : cases)
        EXPECT_EQ(n.getmaxbsz(c.flags, c.width, c.precision, c.size, c.conversion), c.expected) << c.why;
    EXPECT_EQ(show(n), "-1.500") << "getmaxbsz stores nothing";
    // The infinity becomes the stored value, so the next line measures it. Even the width of 8
    // does not count, since no text would be written.
    n.fmtf(std::numeric_limits<double>::infinity());
    EXPECT_EQ(n.getmaxbsz(0, 8, 2, nsm_float, nso_f), 0u) << "an infinity has no field";
    EXPECT_EQ(nstring_t().getmaxbsz(0, 0, 0, nsm_int, nso_d), 0u) << "zero at precision 0";
}

TEST(NumberFormat, NumberStringKeepsValueFormatAndText)
{
    // The string keeps a value, a format and a text, and each call below builds on what the
    // previous one stored. The order of these lines matters.
    nstring_t n;
    EXPECT_TRUE(n.isempty()) << "zero at precision 0 has no digit";
    EXPECT_FALSE(n.isfloat());

    // A call with all its arguments replaces the stored format: prefix, width 6 and hexadecimal.
    // The next two calls give a new value and keep that format.
    EXPECT_EQ(show(n.fmti(255, nsf_prefix, 6, nst::noprecision, nsm_int, nso_x)), "  0xff");
    EXPECT_EQ(show(n.fmti(16)), "  0x10") << "the stored format is reused";
    EXPECT_EQ(show(n.fmti(format("no format"), 17)), "  0x11") << "a text parse refuses keeps the stored format";
    // This replaces the format and leaves the value at 17, the reverse of the calls above.
    EXPECT_EQ(show(n.fmt(0, 0, nst::noprecision, nsm_int, nso_d)), "17") << "fmt formats the stored value";
    // This short form sets conversion and precision and drops the earlier width and prefix, as the
    // unpadded three digits show.
    EXPECT_EQ(show(n.fmti(5, nso_o, 3)), "005");
    EXPECT_EQ(show(n()), "005");
    EXPECT_EQ(show(n.fmt()), "005");

    EXPECT_EQ(show(n.fmtf(2.5, nso_e, 1)), "2.5e+000");
    EXPECT_TRUE(n.isfloat());
    // The cut to 2 affects the text alone. The stored value stays 2.5, as getasfloat shows below,
    // while d stays behind as the stored conversion for the next call.
    EXPECT_EQ(show(n.fmt(0, 0, nst::noprecision, nsm_int, nso_d)), "2") << "an integer conversion cuts a real";
    EXPECT_EQ(n.getasint(), 2);
    EXPECT_EQ(n.getasfloat(), 2.5);
    // Storing a real does not switch back to a real conversion. The d from the earlier fmt call
    // still applies and gives -3.
    EXPECT_EQ(show(n.fmtf(-3.9)), "-3") << "the stored conversion d cuts toward zero";
    EXPECT_EQ(xint_t(n), -3);
    EXPECT_EQ(double(n), -3.9);

    EXPECT_EQ(show(nstring_t(format("%5.1f"), 2.26)), "  2.3");
    // A new string has no earlier format to keep, so a refused one leaves precision 0. That rounds
    // 2.5 up to 3, and two lines below it gives zero no digit.
    EXPECT_EQ(show(nstring_t(format("none"), 2.5)), "3") << "a refused format gives fixed form at precision 0";
    EXPECT_EQ(show(nstring_t(format("none"), 42)), "42") << "and decimal at precision 0";
    EXPECT_EQ(show(nstring_t(format("none"), 0)), "");
    EXPECT_EQ(show(nstring_t(7, nsf_plus, 0, nst::noprecision, nsm_int, nso_d)), "+7");

    // The text is shared, so the count is 2, but value and format belong to each string.
    // Formatting through the copy must divorce the text first, or n would change with it.
    nstring_t copy(n);
    EXPECT_EQ(copy.getrefc(), 2u) << "a copy shares the text";
    EXPECT_EQ(copy.getasfloat(), -3.9);
    EXPECT_EQ(show(copy.fmti(1)), "1");
    EXPECT_EQ(show(n), "-3") << "and writes its own";

    // This second handle keeps the old text for comparison, whatever the failing calls do to n.
    const nstring_t before(n);
    EXPECT_EQ(codeof([&] { n.fmti(format("%q"), 1); }), err::format);
    // An integer size with a real conversion is refused before anything is stored.
    EXPECT_EQ(codeof([&] { n.fmt(0, 0, 0, nsm_int, nso_f); }), err::format);
    EXPECT_EQ(show(n), show(before)) << "a raise leaves text, value and format";
    // Had either failed call left its conversion behind, 1.25 would not come out as "1", the text
    // under d.
    EXPECT_EQ(show(n.fmtf(1.25)), "1") << "the stored format is still d";
}

TEST(NumberFormat, NumberStringsCompareAsDoubles)
{
    // The three formats differ on purpose of the comparison: only the values count, not the texts
    // or the conversions.
    const nstring_t one(format("%d"), 1), onef(format("%f"), 1.0), two(format("%x"), 2);
    // The text of this string is empty, but the NaN is still kept as its value and takes part in
    // the comparison.
    const nstring_t nan(format("%f"), std::nan(""));
    struct C {
        const nstring_t& a;
        const nstring_t& b;
        cmp_t expected;
        const char* why;
    };
    // NaN compares less in both directions, so a < b and b < a hold at once for such a pair and ==
    // is false. Code that sorts number strings has to keep NaN out.
    const std::vector<C> cases = {
        {one, onef, cmp_eq, "an integer and a real of one value"},
        {one, two, cmp_lt, "less"},
        {two, onef, cmp_gt, "greater"},
        {nan, one, cmp_lt, "an unordered pair gives less"},
        {one, nan, cmp_lt, "either way round"},
    };
    for (const C& c : cases) {
        EXPECT_EQ(nstring_t::compare(c.a, c.b).getcmp(), c.expected) << c.why;
        EXPECT_EQ(c.a == c.b, c.expected == cmp_eq) << c.why;
        EXPECT_EQ(c.a < c.b, c.expected == cmp_lt) << c.why;
    }
    EXPECT_EQ(nstring_t::getdt(), tid_nstring);
    // The id is asked for through a reference to the base and still names the number string, so it
    // follows the object and not the static type. A format text, by contrast, describes itself as
    // a plain string.
    EXPECT_EQ(static_cast<const string_t&>(one).getvt(), tid_nstring);
    EXPECT_EQ(format("%d").getvt(), tid_string);
}

TEST(NumberFormat, BadConversionsAndSizesRaise)
{
    struct E {
        xword_t width, precision;
        nstrmod_t size;
        nstrout_t conversion;
        // This selects fmtf over fmti. It has to match the conversion under test, because size and
        // conversion are checked as a pair.
        bool real;
        xword_t code;
        const char* why;
    };
    // The first five cases fail because size and conversion do not fit together or are unknown.
    // The last three name a valid conversion but a field that is too long: the lengths are 32-bit
    // numbers, so a sum that wrapped round would look small and pass for a short field. Such cases
    // must raise noroom.
    const std::vector<E> cases = {
        {0, 0, nsm_int, nstrout_t(0), false, err::format, "conversion 0"},
        {0, 0, nsm_int, nstrout_t(12), false, err::format, "conversion 12"},
        {0, 0, nsm_float, nso_d, false, err::format, "a real size with an integer conversion"},
        {0, 0, nsm_int, nso_f, true, err::format, "an integer size with a real conversion"},
        {0, 0, nstrmod_t(5), nso_x, false, err::format, "an unknown size"},
        {0xFFFFFFF4u, 0, nsm_int, nso_d, false, err::noroom, "a field no string can hold"},
        {0, 0xFFFFFFFEu, nsm_int, nso_d, false, err::noroom, "precision and sign overflow 32 bits"},
        {0, 0xFFFFFFFEu, nsm_float, nso_e, true, err::noroom, "a real's fraction overflows 32 bits"},
    };
    for (const E& c : cases) {
        // Each case starts from a new string, so no format stored earlier can influence the error.
        nstring_t n;
        if (c.real)
            EXPECT_EQ(codeof([&] { n.fmtf(-1.0, 0, c.width, c.precision, c.size, c.conversion); }), c.code) << c.why;
        else
            EXPECT_EQ(codeof([&] { n.fmti(-1, 0, c.width, c.precision, c.size, c.conversion); }), c.code) << c.why;
        // The failed call stored nothing, so n still holds its initial zero. The same code has to
        // come from getmaxbsz even for that value, so a caller that measures first meets the same
        // error as one that formats.
        EXPECT_EQ(codeof([&] { n.getmaxbsz(0, c.width, c.precision, c.size, c.conversion); }), c.code) << c.why;
    }
}

} // namespace brm
