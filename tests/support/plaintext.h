// Strings to and from plain text, for the tests and for the programs and
// fuzz targets they build beside them (no test framework needed).
#pragma once

#include "brumel/base/adtstr.h"

#include <string>

namespace brm {

// A string of one-byte characters from plain text (NUL bytes kept).
inline string_t text(const std::string& s) { return string_t(strhdl_t(s.data(), 1, xword_t(s.size()))); }

// The characters of a string, each cut to one byte.
inline std::string plain(const string_t& s)
{
    std::string out;
    for (xword_t i = 0; i < s.getlength(); ++i)
        out += char(s[i]);
    return out;
}

} // namespace brm
