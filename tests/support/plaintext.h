// Strings to and from plain text, for the tests and for the programs and
// fuzz targets they build beside them (no test framework needed).
#pragma once

#include "brumel/containers/adtsdl.h"
#include "brumel/containers/adtstr.h"
#include "brumel/io/adtpth.h"

#include <string>
#include <vector>

namespace brm {

// A string of one-byte characters from plain text (NUL bytes kept).
inline string_t text(const std::string& s) { return string_t(strhdl_t(s.data(), 1, xword_t(s.size()))); }

// A path parsed from plain text in the standard form (setfromtext).
inline path_t sp(const std::string& s) { return path_t(text(s), true); }

// The characters of a string, each cut to one byte (one-byte text copied
// at once).
inline std::string plain(const string_t& s)
{
    const strhdl_t chars = s.getstrhdl();
    if (chars.getwidth() == 1 && s.getlength() > 0)
        return std::string(static_cast<const char*>(chars.getptr()), s.getlength());
    std::string out;
    for (xword_t i = 0; i < s.getlength(); ++i)
        out += char(s[i]);
    return out;
}

// How many times piece occurs in text, occurrences not overlapping.
inline size_t countof(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        ++n;
    return n;
}

// The strings of a list, in its order, as plain text.
inline std::vector<std::string> plainlist(const dlist_t& list)
{
    std::vector<std::string> out;
    for (pos_t p = list.gethead(); p.isnotnil(); p = list.peepnext(p, true)) {
        string_t s;
        list.getelt(p, 0, static_cast<lvalue_t>(s), true);
        out.push_back(plain(s));
    }
    return out;
}

} // namespace brm
