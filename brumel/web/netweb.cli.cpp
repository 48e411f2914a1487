// netweb: the HTTP client: its request writers, reading responses on the
// connection's stream, and fetch, a whole GET over a fresh connection.
#include "brumel/web/netweb.h"

#include "brumel/web/netcgi.h"
#include "brumel/web/netweb.int.h"
#include "brumel/io/adtstm.int.h"

#include <string>

namespace brm {

using web::hangup;
using web::inms;
using web::lowbytes;
using web::nowms;
using web::readable;


const webcli_t& webcli_t::sample()
{
    static const webcli_t c;
    return c;
}

stream_t* webcli_t::getstrmptr(bool nothrow)
{
    // Null comes back only for a nil stream asked for with nothrow, so callers that pass true test
    // the pointer before they use it.
    if (m_stream.isnil() && nothrow)
        return nullptr;
    return &m_stream.getobjref();
}

bool webcli_t::isconnected()
{ return web::isconnected(getstrmptr(true)); }

void webcli_t::chkisconn()
{
    if (!isconnected())
        BRM_RAISE(err::notopen);
}

void webcli_t::chknotconn()
{
    if (isconnected())
        BRM_RAISE(err::already);
}

bool webcli_t::connect()
{
    return reopenclient(getstrmptr(true));
}

bool webcli_t::disconnect()
{
    stream_t* s = getstrmptr(true);
    return s && s->close();
}

// True means a response was read. A request arriving on this connection is dispatched here and
// gives false as well, so false alone does not say that the connection failed.
bool webcli_t::input(webmsg_t& m)
{
    if (!m.parse(getstrmhdl()))
        return false;
    if (m.isresponse())
        return true;
    if (!dispatch(m))
        trackbadisp(m);
    return false;
}

bool webcli_t::onidle(const period_t& p)
{
    stream_t* s = getstrmptr(true);
    // A hangup counts as activity too: the read that follows then meets the end instead of waiting
    // for bytes that will not come.
    return s && s->isopened() && (s->poll(readable | hangup, p) & (readable | hangup)) != 0;
}

bool webcli_t::output(webmsg_t& m) { return m.flush(false) && getstrmhdl().dumpfrom(m, 0) != 0; }

bool webcli_t::textout(const string_t& text)
{
    const xword_t len = text.getlength();
    if (len == 0)
        return true;
    const std::string bytes = lowbytes(text);
    stream_t& s = getstrmhdl();
    ucard_t n = len;
    // n goes in as the size to write and comes back as the size written, so a short write is a
    // failure.
    return s.writeblk(buffer_t(bytes.data(), len), n) && n == len && s.flush(false);
}

bool webcli_t::sendrequest(webreq_t method, const string_t& uri, const string_t& version)
{
    const string_t name = webmsg_t::getreqname(method);
    // A line break in either part would end the request line early and turn the rest into header
    // lines, so nothing is sent.
    if (cgitext_t::haslinebreak(uri) || cgitext_t::haslinebreak(version))
        return false;
    const string_t& blank = httptokens(1);
    // With wr_get, "/a" and an empty version this sends "GET /a HTTP/1.1" and a line break.
    return textout(name + blank + uri + blank + (version.isempty() ? httptokens(8) : version) + httptokens(4));
}

bool webcli_t::sendheader(webhdr_t id, const string_t& value)
{
    string_t line;
    return web::headerline(id, value, line) && textout(line);
}

bool webcli_t::sendheaderend() { return textout(httptokens(4)); }

bool webcli_t::pollrecv()
{
    webmsg_t m;
    return input(m);
}

bool webcli_t::awaitresponse(webmsg_t& response, ucard_t deadline)
{
    for (;;) {
        const ucard_t now = nowms();
        if (now >= deadline)
            return false;
        // A reply begun late may take no longer than what is left.
        webbounds_t bounds = response.getbounds();
        const webbounds_t kept = bounds;
        // With 30000 ms allowed for the headers and 5000 ms left to the deadline, this one parse
        // gets 5000 ms.
        if (deadline - now < bounds.hdrms)
            bounds.hdrms = xword_t(deadline - now);
        if (!onidle(period_t(double(deadline - now), iv_millisecond))) {
            if (!isconnected())
                return false;
            continue;
        }
        response.setbounds(bounds);
        const bool got = input(response);
        response.setbounds(kept);
        if (got)
            return true;
        // The parse may have failed or have dispatched a request; while the connection stands, the
        // wait for a response goes on.
        if (!isconnected())
            return false;
    }
}

bool webcli_t::sendrecv(bool, webmsg_t& request, webmsg_t& response)
{
    if (request.isresponse() || !output(request))
        return false;
    return awaitresponse(response, nowms() + inms(m_rtimeo));
}

bool webcli_t::fetch(const string_t& uri, const period_t& timeout, const string_t& host, xword_t port,
                     webmsg_t& response)
{
    const address_t at(string_t(), host, port, as_ipv4, 0);
    const csockterm_t term(at, st_stream);
    webcli_t client(stream_p(stream_t(terminal_p(term, true), 0), true), getstdrtimeo());
    if (!client.connect())
        return false;
    string_t hostline = host;
    // Port 80 is the HTTP default and is left out; port 8080 on host "a" gives "a:8080".
    if (port != 80) {
        const std::string number = std::to_string(port);
        hostline = hostline + httptokens(3) + string_t(strhdl_t(number.data(), 1, xword_t(number.size())));
    }
    client.sendrequest(wr_get, uri, string_t(strhdl_t("HTTP/1.0", 1, 0)));
    client.sendheader(wh_host, hostline);
    // Asks the server to close after its reply. A reply of no stated length is read to the
    // connection's end only if its own Connection header says "close".
    client.sendheader(wh_connection, httptokens(13));
    client.sendheaderend();
    // The timeout starts counting here, after the connection is made and the request written.
    const bool got = client.awaitresponse(response, nowms() + inms(timeout));
    client.disconnect();
    return got;
}

} // namespace brm
