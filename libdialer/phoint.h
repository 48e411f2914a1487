// phoint: small text helpers shared by the phone library's sources; not
// part of its interface.
#pragma once

#include "brumel/containers/adtstr.h"

#include <string>

namespace dialer {

// A string of one-byte characters from plain text.
inline brm::string_t textof(const std::string& s)
{
    return s.empty() ? brm::string_t() : brm::string_t(brm::strhdl_t(s.data(), 1, brm::xword_t(s.size())));
}

// The characters of a string, each cut to one byte.
inline std::string plainof(const brm::string_t& s)
{
    std::string out;
    for (brm::xword_t i = 0; i < s.getlength(); ++i)
        out += char(s[i]);
    return out;
}

} // namespace dialer
