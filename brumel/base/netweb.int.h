// netweb.int: helpers shared by the servlet and client sources
// (netweb.svr.cpp, netweb.cli.cpp); not part of the public interface.
#pragma once

#include "brumel/base/netcgi.h"
#include "brumel/base/netweb.h"

#include <string>

namespace brm::web {

// Internal to libbrumel: not exported from the shared library.
#pragma GCC visibility push(hidden)

// The readiness bits a wait on a connection asks for.
constexpr xword_t readable = 1;
constexpr xword_t hangup = 4;

inline ucard_t nowms() { return detail::loopclock().now(); }

inline ucard_t inms(const period_t& p)
{
    const double v = p.getvalueas(iv_millisecond);
    return v <= 0 ? 0 : ucard_t(v);
}

// The text narrowed to one byte a character, each keeping its low 8 bits.
inline std::string lowbytes(const string_t& t)
{
    std::string out;
    out.reserve(t.getlength());
    for (xword_t i = 0; i < t.getlength(); ++i)
        out += char(t[i] & 0xFF);
    return out;
}

// The line of one header, "name: value" CR LF, into line; false for a
// value holding CR, LF or NUL. An id outside the table raises 0x80000005.
inline bool headerline(webhdr_t id, const string_t& value, string_t& line)
{
    const string_t name = webmsg_t::gethdrname(id);
    if (cgitext_t::haslinebreak(value))
        return false;
    line = name + httptokens(3) + httptokens(1) + value + httptokens(4);
    return true;
}

// The lenient reading of a content length, shared by the HTTP and SMTP
// messages: leading zeros and blanks skipped, digits up to the first other
// character. False when the digits do not fit 32 bits.
inline bool lengthof(const string_t& value, ucard_t& length)
{
    length = 0;
    string_t text;
    if (!value.narrow(1, text))
        return true;
    xword_t i = 0;
    for (; i < text.getlength(); ++i) {
        const xword_t c = text[i];
        if (c != '0' && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != 0xA0)
            break;
    }
    for (; i < text.getlength() && text[i] >= '0' && text[i] <= '9'; ++i) {
        length = length * 10 + (text[i] - '0');
        if (length > 0xFFFFFFFFu)
            return false;
    }
    return true;
}

#pragma GCC visibility pop

} // namespace brm::web
