// Test support for the type-table tests: a descriptor's traits as the
// table's bits, and the text of 2-byte strings.
#pragma once

#include "brumel/containers/adttpl.h"
#include "support/plaintext.h"

#include <string>

namespace brm {

inline int traitsof(const curator_t& d)
{
    return (d.memsetable() ? trt_M : 0) | (d.comparable() ? trt_C : 0) | (d.serializable() ? trt_S : 0);
}

// The characters of a string of 2-byte characters; "?" marks another width.
inline std::string narrowtext(const string_t& s)
{
    if (s.getwidth() != 2)
        return "?";
    std::string out;
    for (xword_t i = 0; i < s.getlength(); ++i)
        out += char(s.getord(i));
    return out;
}

// A 2-byte text as plain text, marked when it has another width.
inline std::string wide(const string_t& s) { return s.getwidth() == 2 ? plain(s) : "(not 2-byte text) " + plain(s); }

} // namespace brm
