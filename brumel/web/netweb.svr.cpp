// netweb: the HTTP servlet, its response writers, and the HTTP service that
// makes one servlet per peer.
#include "brumel/web/netweb.h"

#include "brumel/containers/adttpl.h"
#include "brumel/web/netcgi.h"
#include "brumel/web/netweb.int.h"

#include <string>

namespace brm {

using web::hangup;
using web::inms;
using web::lowbytes;
using web::nowms;
using web::readable;

// ---------------------------------------------------------------- websvr_t

const websvr_t& websvr_t::sample()
{
    static const websvr_t s;
    return s;
}

websvr_t::websvr_t(const websvr_t& other) : servlet_t(other), m_webflags(other.m_webflags) {}

websvr_t& websvr_t::operator=(const websvr_t& other)
{
    if (this != &other) {
        servlet_t::operator=(other);
        m_webflags.exchange(other.m_webflags.echo());
    }
    return *this;
}

void websvr_t::setflags(xword_t mask, bool on)
{
    for (;;) {
        const xword_t was = m_webflags.echo();
        if (m_webflags.test(was, on ? (was | mask) : (was & ~mask)) == was)
            return;
    }
}

void websvr_t::setflagsonoff(xword_t on, xword_t off)
{
    for (;;) {
        const xword_t was = m_webflags.echo();
        if (m_webflags.test(was, (was | on) & ~off) == was)
            return;
    }
}

server_p websvr_t::createinstance(const serverinfo_t& info) { return server_p(websvr_t(info), true); }

bool websvr_t::pullrequest()
{
    // A fresh message each pass, on the temporary file of the pass before
    // unless dispatch handed that message on.
    webmsg_t m;
    if (m_spare)
        m_spare->givefile(m);
    const bool response = input(m);
    sendheld();
    if (!m_spare)
        m_spare = std::make_unique<webmsg_t>();
    m.givefile(*m_spare);
    return response;
}

bool websvr_t::serveridle()
{
    // Until every queued connection has had a pass that found nothing, the
    // next one may hold a request: go on without waiting (after a pass that
    // found a request, without even counting the queue).
    if (m_idle == 0 || m_idle <= countqueue())
        return true;
    if (isconnected())
        pollclients(readable | hangup, getidlewait());
    else
        awaitclient(getidlewait());
    return true;
}

bool websvr_t::input(webmsg_t& m)
{
    if (!servlet_t::lockmutex())
        return false;
    bool ready = false;
    bool parsed = false;
    try {
        stream_t* s = getstrmptr();
        if (s && s->isopened()) {
            ready = web::takenext(*s, m, m_carries, parsed);
        }
    } catch (...) {
        servlet_t::unlockmutex();
        throw;
    }
    servlet_t::unlockmutex();
    m_idle = ready ? 0 : m_idle + 1;
    if (!ready)
        return false;
    if (!parsed) {
        refuse(m);
        return false;
    }
    setdateline(true, false);
    if (m.isresponse())
        return true;
    if (!dispatch(m))
        trackbadisp(m);
    return false;
}

void websvr_t::refuse(const webmsg_t& m)
{
    // A connection that ended before a byte came asked nothing.
    if (m.getfault() != wf_nodata && sendstatus(m.getfaultcode(), string_t()))
        sendheaderend();
    closestream();
}

bool websvr_t::dispatch(webmsg_t&)
{
    sendnocontent();
    setdone(true);
    return true;
}

bool websvr_t::output(webmsg_t& m) { return m.flush(false) && dumpfrom(m, 0) != 0; }

bool websvr_t::sendrecv(bool, webmsg_t& request, webmsg_t& response)
{
    if (request.isresponse() || !output(request))
        return false;
    const ucard_t deadline = nowms() + inms(getrtimeo());
    for (;;) {
        if (input(response))
            return true;
        if (!isconnected())
            return false;
        const ucard_t now = nowms();
        if (now >= deadline)
            return false;
        pollstream(readable | hangup, period_t(double(deadline - now), iv_millisecond));
    }
}

bool websvr_t::writetext(const string_t& text)
{
    if (text.getlength() == 0)
        return true;
    const std::string bytes = lowbytes(text);
    ucard_t n = bytes.size();
    return writebuf(buffer_t(bytes.data(), xword_t(bytes.size())), n) && n == bytes.size();
}

bool websvr_t::holdtext(const string_t& text) { return holdbytes(lowbytes(text)); }

bool websvr_t::sendstatus(weberr_t code, const string_t& version)
{
    const string_t reason = webmsg_t::geterrtext(code);
    if (cgitext_t::haslinebreak(version))
        return false;
    const string_t& blank = httptokens(1);
    const std::string number = std::to_string(webmsg_t::geterrcode(code));
    return holdtext((version.isempty() ? httptokens(8) : version) + blank +
                     string_t(strhdl_t(number.data(), 1, xword_t(number.size()))) + blank + reason + httptokens(4));
}

bool websvr_t::sendheader(webhdr_t id, const string_t& value)
{
    string_t line;
    return web::headerline(id, value, line) && holdtext(line);
}

bool websvr_t::sendheaderend() { return holdtext(httptokens(4)) && sendheld(); }

bool websvr_t::sendnocontent() { return sendstatus(weberr_t(204), string_t()) && sendheaderend(); }

bool websvr_t::sendredirect(const string_t& location)
{
    if (cgitext_t::haslinebreak(location))
        return false;
    return sendstatus(weberr_t(302), string_t()) && sendheader(wh_location, location) && sendheaderend();
}

bool websvr_t::sendnocacheheaders()
{
    return sendstatus(we_ok, string_t()) && sendheader(wh_expires, httptokens(7)) &&
           sendheader(wh_pragma, httptokens(6)) && sendheader(wh_cache_control, httptokens(6));
}

// ---------------------------------------------------------------- websvc_t

const websvc_t& websvc_t::sample()
{
    static const websvc_t s;
    return s;
}

websvc_t::websvc_t(typeid_t servlettype, const serviceinfo_t& info)
    : service_t(info), m_servlettype(servlettype),
      m_listen(info.socket.getaddress(), info.socket.getsocktype(), info.socket.getbacklog())
{
}

bool websvc_t::renewsocket(socket_t& s, string_t& phrase)
{
    s = loopbackunlessnamed(m_listen);
    phrase = getphrase();
    return true;
}

bool websvc_t::createserver(serverinfo_t& info, server_p& s)
{
    const ref_t made = curator_t::lookup(m_servlettype).makeinstance(true);
    websvr_p maker = websvr_p::downcast(made, true);
    if (maker.isnil())
        return false;
    s = maker.getobjref().createinstance(info);
    return s.isnotnil();
}

} // namespace brm
