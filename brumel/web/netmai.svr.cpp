// netmai: the SMTP servlet, the service that makes one per peer, and the
// SMTP client. Both sides wait for a reply on their connection, each wait
// bounded by the time that is left.
#include "brumel/web/netmai.h"

#include "brumel/io/adtstm.int.h"
#include "brumel/containers/adttpl.h"
#include "brumel/web/netweb.int.h"

#include <string>

namespace brm {

using web::hangup;
using web::inms;
using web::lowbytes;
using web::nowms;
using web::readable;

namespace {

// A reply within a wait that leaves remain milliseconds: the message's
// line wait is cut to what is left, so no read outlasts the time-out.
mailbounds_t within(const mailbounds_t& b, ucard_t remain)
{
    // Only the waits shrink; the size bounds pass through. With the defaults and 60000 ms left,
    // linems stays 10000 and bodyms drops from 300000 to 60000; with 2500 ms left both become
    // 2500.
    mailbounds_t cut = b;
    cut.linems = xword_t(std::min<ucard_t>(b.linems, remain));
    cut.bodyms = xword_t(std::min<ucard_t>(b.bodyms, remain));
    return cut;
}

// What a reply that arrived means to a sender.
bool accepted(bool acceptfailure, const mailmsg_t* command, const mailmsg_t& reply)
{
    // command is null when the command went out as plain text; then the reply's code alone
    // decides. A 550 fails unless acceptfailure is set, a 354 passes either way.
    if (command && !reply.isreplyof(*command))
        return false;
    return acceptfailure || !reply.isnack();
}

bool wholetext(mailmsg_t& m, string_t& text)
{
    // Emptied first, so a failed rewind leaves no old text behind. The rewind is needed because
    // parsing leaves the read position past the first line.
    text.empty();
    if (!m.rewind())
        return false;
    m.readstr(text, 0xFFFFFFFF, false);
    return true;
}

} // namespace

// ---------------------------------------------------------------- mailsvr_t

const mailsvr_t& mailsvr_t::sample()
{
    static const mailsvr_t s;
    return s;
}

// The flags are copied but not the carried bytes or the idle count, which belong to the
// connections the other servlet is reading.
mailsvr_t::mailsvr_t(const mailsvr_t& other) : servlet_t(other), m_mailflags(other.m_mailflags) {}

mailsvr_t& mailsvr_t::operator=(const mailsvr_t& other)
{
    if (this != &other) {
        servlet_t::operator=(other);
        m_mailflags.exchange(other.m_mailflags.echo());
    }
    return *this;
}

void mailsvr_t::setflagsonoff(xword_t on, xword_t off)
{
    for (;;) {
        const xword_t was = m_mailflags.echo();
        // The swap succeeds only if the word still holds was; otherwise the loop recomputes from
        // the new value, so another thread's change is not lost. A bit in both masks ends up off:
        // was 5, on 2, off 1 gives 6.
        if (m_mailflags.test(was, (was | on) & ~off) == was)
            return;
    }
}

// Makes a plain mailsvr_t. A derived servlet has to override this, or createserver hands out
// servlets that lack its dispatch.
server_p mailsvr_t::createinstance(const serverinfo_t& info) { return server_p(mailsvr_t(info), true); }

bool mailsvr_t::pullrequest()
{
    // A fresh message each pass loses nothing, since bytes read too far are kept in m_carries, not
    // in the message.
    mailmsg_t m;
    return input(m);
}

bool mailsvr_t::serveridle()
{
    // Until every queued connection has had a pass that found nothing, the
    // next one may hold a command: go on without waiting.
    if (m_idle <= countqueue())
        return true;
    if (isconnected())
        pollclients(readable | hangup, getidlewait());
    else
        awaitclient(getidlewait());
    return true;
}

bool mailsvr_t::input(mailmsg_t& m)
{
    // The lock covers only taking the message. Dispatch runs after it is released, because a
    // handler may call sendrecv, which comes back into input.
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
    // A message that was taken but not understood also resets the count, as its connection was not
    // idle.
    m_idle = ready ? 0 : m_idle + 1;
    if (!ready)
        return false;
    if (!parsed) {
        if (m.isbad())
            trackbadmsg(m);
        // A connection that ended or failed mid-message asks nothing more.
        if (!isconnected())
            closestream();
        return false;
    }
    setdateline(true, false);
    if (m.isresponse())
        return true;
    if (!dispatch(m))
        trackbadisp(m);
    // False although the command was handled: awaitreply then goes on waiting for the reply it
    // needs.
    return false;
}

bool mailsvr_t::dispatch(mailmsg_t&)
{
    setdone(true);
    // True marks the command as handled, so input does not call trackbadisp.
    return true;
}

bool mailsvr_t::output(mailmsg_t& m) { return m.flush(false) && dumpfrom(m, 0) != 0; }

bool mailsvr_t::textout(const string_t& text)
{
    if (text.getlength() == 0)
        return true;
    if (!getstrmptr())
        BRM_RAISE(err::nilhandle);
    const std::string bytes = lowbytes(text);
    ucard_t n = bytes.size();
    // n goes in as the size wanted and comes back as the size written, so a short write counts as
    // failure.
    return writebuf(buffer_t(bytes.data(), xword_t(bytes.size())), n) && n == bytes.size();
}

bool mailsvr_t::awaitreply(bool acceptfailure, const mailmsg_t* command, mailmsg_t& reply)
{
    // One fixed deadline serves all rounds, so commands that arrive in between do not extend the
    // wait: with a 30000 ms time-out and one dispatched after 12000, 18000 remain.
    const ucard_t deadline = nowms() + inms(getrtimeo());
    const mailbounds_t kept = reply.getbounds();
    for (;;) {
        const ucard_t now = nowms();
        if (now >= deadline)
            return false;
        reply.setbounds(within(kept, deadline - now));
        // Reads before it polls, because bytes already carried over would not wake a poll.
        const bool got = input(reply);
        // Put back after each read, so the caller's bounds survive and the next cut starts from
        // the full values.
        reply.setbounds(kept);
        if (got)
            return accepted(acceptfailure, command, reply);
        if (!isconnected())
            return false;
        const ucard_t left = nowms();
        // The clock is read again because input may have used up the time; the test keeps the
        // unsigned difference from wrapping.
        if (left < deadline)
            pollstream(readable | hangup, period_t(double(deadline - left), iv_millisecond));
    }
}

bool mailsvr_t::sendrecv(bool acceptfailure, mailmsg_t& command, mailmsg_t& reply)
{
    if (!command.iscommand() || !output(command))
        return false;
    return awaitreply(acceptfailure, &command, reply);
}

bool mailsvr_t::sendrecv(bool acceptfailure, const string_t& command, mailmsg_t& reply)
{
    return textout(command) && awaitreply(acceptfailure, nullptr, reply);
}

bool mailsvr_t::sendrecv(bool acceptfailure, const string_t& command, string_t& reply)
{
    mailmsg_t m;
    const bool ok = sendrecv(acceptfailure, command, m);
    // The text is fetched before ok is looked at, so a caller refused with a 550 still gets its
    // wording.
    return wholetext(m, reply) && ok;
}

// ---------------------------------------------------------------- mailsvc_t

const mailsvc_t& mailsvc_t::sample()
{
    static const mailsvc_t s;
    return s;
}

bool mailsvc_t::createserver(serverinfo_t& info, server_p& s)
{
    const ref_t made = curator_t::lookup(m_servlettype).makeinstance(true);
    // The instance made here serves only to find the servlet's type and reach its virtual
    // createinstance; the peer gets the servlet built from info. A type that is no mail servlet
    // gives nil.
    mailsvr_p maker = mailsvr_p::downcast(made, true);
    if (maker.isnil())
        return false;
    s = maker.getobjref().createinstance(info);
    return s.isnotnil();
}

// ---------------------------------------------------------------- mailcli_t

const mailcli_t& mailcli_t::sample()
{
    static const mailcli_t c;
    return c;
}

stream_t* mailcli_t::getstrmptr(bool nothrow)
{
    if (m_stream.isnil() && nothrow)
        return nullptr;
    return &m_stream.getobjref();
}

bool mailcli_t::isconnected()
{ return web::isconnected(getstrmptr(true)); }

void mailcli_t::chkisconn()
{
    if (!isconnected())
        BRM_RAISE(err::notopen);
}

void mailcli_t::chknotconn()
{
    if (isconnected())
        BRM_RAISE(err::already);
}

bool mailcli_t::connect() { return reopenclient(getstrmptr(true)); }

bool mailcli_t::disconnect()
{
    stream_t* s = getstrmptr(true);
    return s && s->close();
}

bool mailcli_t::input(mailmsg_t& m)
{
    stream_t& s = getstrmhdl();
    // The carry passes through the message and back, even after a failed parse, so each call may
    // use a new message. If "250 a" and "250 b" arrive together, each with CR LF, the first parse
    // uses 7 bytes and the other 7 wait in m_carry.
    m.takecarry(m_carry, m_carryterm);
    const bool parsed = m.parse(s);
    m.givecarry(m_carry, m_carryterm);
    if (!parsed) {
        if (m.isbad())
            trackbadmsg(m);
        return false;
    }
    if (m.isresponse())
        return true;
    if (!dispatch(m))
        trackbadisp(m);
    return false;
}

bool mailcli_t::onidle(const period_t& p)
{
    stream_t* s = getstrmptr(true);
    // A hang-up counts as ready too, so that the next read can discover the end of the connection.
    return s && s->isopened() && (s->poll(readable | hangup, p) & (readable | hangup)) != 0;
}

bool mailcli_t::output(mailmsg_t& m) { return m.flush(false) && getstrmhdl().dumpfrom(m, 0) != 0; }

bool mailcli_t::textout(const string_t& text)
{
    stream_t& s = getstrmhdl();
    const xword_t len = text.getlength();
    if (len == 0)
        return true;
    const std::string bytes = lowbytes(text);
    ucard_t n = len;
    // The flush sends the bytes on before the caller starts waiting for an answer to them.
    return s.writeblk(buffer_t(bytes.data(), len), n) && n == len && s.flush(false);
}

bool mailcli_t::pollrecv()
{
    // The message is dropped on return, so the caller learns only that a reply came, not what it
    // said.
    mailmsg_t m;
    return input(m);
}

bool mailcli_t::awaitreply(bool acceptfailure, const mailmsg_t* command, mailmsg_t& reply)
{
    const ucard_t deadline = nowms() + inms(m_rtimeo);
    const mailbounds_t kept = reply.getbounds();
    for (;;) {
        const ucard_t now = nowms();
        if (now >= deadline)
            return false;
        // Bytes already carried need no wait.
        if (m_carry.empty() && !onidle(period_t(double(deadline - now), iv_millisecond))) {
            if (!isconnected())
                return false;
            // Back to the deadline test, which ends the wait once the time is used up.
            continue;
        }
        // The poll may have run past the deadline; the min makes the remainder 0 instead of
        // letting the unsigned subtraction wrap to a huge wait.
        reply.setbounds(within(kept, deadline - std::min(deadline, nowms())));
        const bool got = input(reply);
        reply.setbounds(kept);
        if (got)
            return accepted(acceptfailure, command, reply);
        if (!isconnected())
            return false;
    }
}

bool mailcli_t::sendrecv(bool acceptfailure, mailmsg_t& command, mailmsg_t& reply)
{
    getstrmhdl();
    if (!command.iscommand() || !output(command))
        return false;
    return awaitreply(acceptfailure, &command, reply);
}

bool mailcli_t::sendrecv(bool acceptfailure, const string_t& command, mailmsg_t& reply)
{
    getstrmhdl();
    return textout(command) && awaitreply(acceptfailure, nullptr, reply);
}

bool mailcli_t::sendrecv(bool acceptfailure, const string_t& command, string_t& reply)
{
    mailmsg_t m;
    const bool ok = sendrecv(acceptfailure, command, m);
    return wholetext(m, reply) && ok;
}

} // namespace brm
