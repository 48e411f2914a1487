// netweb.int: helpers shared by the servlet and client sources
// (netweb.svr.cpp, netweb.cli.cpp); not part of the public interface.
#pragma once

#include "brumel/platform/ossock.h"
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

// A content length: digits alone (a number), more than 32 bits of them
// (too large), or anything else, an empty text, a sign or a list among
// them (none). The servlet's look at a request and the message's parse
// read it so alike.
enum class length_e { number, none, toolarge };

inline length_e lengthof(const std::string& value, ucard_t& length)
{
    length = 0;
    if (value.empty())
        return length_e::none;
    for (const char c : value) {
        if (c < '0' || c > '9')
            return length_e::none;
        if (length <= 0xFFFFFFFFu)
            length = length * 10 + ucard_t(c - '0');
    }
    if (length > 0xFFFFFFFFu) {
        length = 0;
        return length_e::toolarge;
    }
    return length_e::number;
}

// The same of a header value; a character above 0xFF is no digit.
inline length_e lengthof(const string_t& value, ucard_t& length)
{
    std::string bytes;
    for (xword_t i = 0; i < value.getlength(); ++i) {
        if (value[i] > 0xFF)
            return length = 0, length_e::none;
        bytes += char(value[i]);
    }
    return lengthof(bytes, length);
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

// What the bytes gathered on a connection hold of a request, read without
// taking a byte: not yet the whole of it (partial); the whole request, its
// body included, in the first `total` bytes (whole); or a request that is
// bad as far as it came (refused, with the status that answers it in
// `code`, the one the message's own parse gives that fault): a bound
// passed (414, 400), a bare CR or a NUL, more than one length or one that
// is not a number (400), a transfer coding (501), a length at or over the
// limit or past 32 bits (413), or a first line that is a response (400).
// Nothing is left for the parse to find out on the connection, where it
// would wait on the peer. `expect` tells whether the request waits for the
// interim answer before its body.
enum class scan_e { partial, whole, refused };

inline scan_e scanrequest(const std::string& in, const webbounds_t& bounds, xword_t limit, size_t& total,
                          bool& expect, weberr_t& code)
{
    constexpr size_t none = std::string::npos;
    expect = false;
    code = we_ok;
    const auto refuse = [&](weberr_t c) {
        code = c;
        return scan_e::refused;
    };
    // A response is no request, whatever follows its first line.
    if (in.size() >= 5 && in.compare(0, 5, "HTTP/") == 0)
        return refuse(we_badrequest);
    size_t eol = in.find('\n');
    if (eol == none)
        return in.size() >= bounds.linebytes ? refuse(we_urilong) : scan_e::partial;
    if (eol >= bounds.linebytes)
        return refuse(we_urilong);
    size_t at = eol + 1;
    size_t used = 0;
    xword_t lines = 0;
    xword_t lengths = 0;
    bool coded = false;
    std::string last, length, expects;
    for (;;) {
        const size_t bound = bounds.hdrbytes - used;
        eol = in.find('\n', at);
        if (eol == none)
            return in.size() - at >= bound ? refuse(we_badrequest) : scan_e::partial;
        if (eol - at >= bound)
            return refuse(we_badrequest);
        used += eol - at + 1;
        std::string line = in.substr(at, eol - at);
        at = eol + 1;
        const size_t a = line.find_first_not_of("\r\n");
        line = a == none ? std::string() : line.substr(a, line.find_last_not_of("\r\n") - a + 1);
        if (line.empty())
            break;
        if (++lines > bounds.hdrlines || line.find('\r') != none || line.find('\0') != none)
            return refuse(we_badrequest);
        std::string name, value;
        if (line[0] == ' ' || line[0] == '\t') {
            name = last;
            value = line;
        } else {
            const size_t colon = line.find(':');
            name = line.substr(0, colon);
            for (char& ch : name)
                if (ch >= 'A' && ch <= 'Z')
                    ch = char(ch - 'A' + 'a');
            if (colon != none)
                value = line.substr(colon + 1);
            last = name;
        }
        const size_t v = value.find_first_not_of(" \t");
        value = v == none ? std::string() : value.substr(v, value.find_last_not_of(" \t") - v + 1);
        if (name == "content-length") {
            ++lengths;
            length = value;
        } else if (name == "transfer-encoding")
            coded = true;
        else if (name == "expect")
            expects += value;
    }
    // In the order the message's parse finds them.
    if (lengths > 1)
        return refuse(we_badrequest);
    if (coded)
        return refuse(we_notimpl);
    ucard_t body = 0;
    if (lengths == 1) {
        const length_e read = lengthof(length, body);
        if (read == length_e::none)
            return refuse(we_badrequest);
        if (read == length_e::toolarge)
            return refuse(we_toolarge);
    }
    if (limit != 0 && body >= limit)
        return refuse(we_toolarge);
    for (char& ch : expects)
        if (ch >= 'A' && ch <= 'Z')
            ch = char(ch - 'A' + 'a');
    expect = expects == "100-continue";
    total = at + size_t(body);
    return in.size() >= total ? scan_e::whole : scan_e::partial;
}

#pragma GCC visibility pop

// Whether a client's stream is open and its socket connected (query 14 of a
// socket terminal); false for no stream.
inline bool isconnected(stream_t* s)
{
    if (!s || !s->isopened())
        return false;
    bool on = false;
    return s->ioctlget(os_optconnected, lvalue_t(&on, tid_bool1)) && on;
}

} // namespace brm::web
