// Fuzz target: the text readers. The first byte picks one: a number format
// (parsed and applied to an integer and a real), a date format (applied to
// a fixed date), or UTF-8 text (checked and converted to UTF-16 and
// UTF-32). The rest of the input is the text. A reader may refuse the text
// or raise a framework error, but must not read or write out of bounds.
#include "brumel/text/adtdst.h"
#include "brumel/containers/adtnst.h"
#include "brumel/text/adtutf.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Formats are the program's own text, so their widths and precisions are
// kept to four digits: a larger one asks for as many characters, which is
// the caller's choice and no fault of the reader.
bool hasbigfield(const brm::string_t& text)
{
    int run = 0;
    for (brm::xword_t i = 0; i < text.getlength(); ++i) {
        const auto c = text[i];
        run = (c >= '0' && c <= '9') ? run + 1 : 0;
        if (run > 4)
            return true;
    }
    return false;
}

void numberformat(const brm::string_t& text)
{
    if (hasbigfield(text))
        return;
    brm::nstring_t n;
    n.fmti(brm::nstrfmt_t(text), -12345);
    n.fmtf(brm::nstrfmt_t(text), 3.25e-7);
}

void dateformat(const brm::string_t& text)
{
    brm::datestr_t d;
    d.format(text, brm::date_t(2026, 12, 13, 23, 59));
}

void utf8text(const brm::word1_t* bytes, brm::xword_t n)
{
    brm::utf::utf8str(bytes, n);
    // Sized exactly for the worst case, so that a write past it is caught.
    const size_t most16 = brm::utf::worstcase(brm::utf_8, brm::utf_16, n);
    const size_t most32 = brm::utf::worstcase(brm::utf_8, brm::utf_32, n);
    std::vector<char16_t> units(std::max<size_t>(most16, 1));
    std::vector<brm::word4_t> points(std::max<size_t>(most32, 1));
    const brm::xword_t u = brm::utf::utf8to16(bytes, n, units.data());
    const brm::xword_t p = brm::utf::utf8to32(bytes, n, points.data());
    if (u != brm::utf::fail && u > most16)
        std::abort();
    if (p != brm::utf::fail && p > most32)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const brm::word1_t* text = data + 1;
    const brm::xword_t n = brm::xword_t(size - 1);
    try {
        switch (data[0] % 3) {
        case 0:
            numberformat(brm::string_t(brm::buffer_t(text, n), 1));
            break;
        case 1:
            dateformat(brm::string_t(brm::buffer_t(text, n), 1));
            break;
        default:
            utf8text(text, n);
            break;
        }
    } catch (const brm::error_t&) {
    }
    return 0;
}
