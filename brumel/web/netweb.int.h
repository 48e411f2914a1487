// netweb.int: helpers shared by the servlet and client sources
// (netweb.svr.cpp, netweb.cli.cpp); not part of the public interface.
#pragma once

#include "brumel/web/netcgi.h"
#include "brumel/web/netweb.h"

#include <string>
#include <vector>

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

// One servlet pass over its current connection: bytes an earlier pass read
// beyond its message start this one, else the pass looks for new bytes
// without waiting. Answers whether a message began; `parsed` whether it was
// read whole. Bytes read beyond it are kept in `carries` for the next pass.
template <class M, class C>
bool takenext(stream_t& s, M& m, std::vector<C>& carries, bool& parsed)
{
    bool ready = false;
    const terminal_t* term = s.getterminal().getobjhdl(true);
    for (auto c = carries.begin(); c != carries.end(); ++c)
        if (c->term.getobjhdl(true) == term) {
            ready = !c->bytes.empty();
            m.takecarry(c->bytes, c->term);
            carries.erase(c);
            break;
        }
    if (!ready) {
        // What waits is read at once: a poll first would cost a call more.
        std::string got;
        const webmsg_t::now_e now = webmsg_t::takenow(s, got, webmsg_t::takeblock);
        if (now == webmsg_t::now_e::unknown)
            ready = (s.poll(readable | hangup, period_t(0, iv_millisecond)) & (readable | hangup)) != 0;
        else
            ready = now != webmsg_t::now_e::none;
        if (!got.empty())
            m.takecarry(got, s.getterminal());
    }
    if (ready)
        parsed = m.parse(s);
    C left;
    m.givecarry(left.bytes, left.term);
    if (parsed && !left.bytes.empty())
        carries.push_back(std::move(left));
    return ready;
}

#pragma GCC visibility pop

// Whether a client's stream is open and its socket connected (query 14 of a
// socket terminal); false for no stream.
inline bool isconnected(stream_t* s)
{
    if (!s || !s->isopened())
        return false;
    bool on = false;
    return s->ioctlget(14, lvalue_t(&on, tid_bool1)) && on;
}

} // namespace brm::web
