// Transfers for the tests of terminals: a read of up to want bytes as text
// through a probe that opens a terminal's protected operations.
#pragma once

#include "brumel/io/adttrm.h"

#include <string>

namespace brm {

// What one read of up to want bytes brought; "<failed>" when it failed.
template <class T>
std::string readtext(T& t, size_t want)
{
    std::string s(want, '\0');
    ucard_t n = want;
    if (!t.read(s.data(), n))
        return "<failed>";
    s.resize(size_t(n));
    return s;
}

} // namespace brm
