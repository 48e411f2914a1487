// adtrpc: the remote-call message, service, server and client. The reading,
// dispatching and waiting of a call are the same at both ends and live once
// in rpcwork_s, over the end's own reads, writes and handlers.
#include "brumel/sync/adtrpc.h"

#include "brumel/sync/adtdln.int.h"
#include "brumel/sync/adtskt.h"
#include "brumel/io/adtstm.int.h"
#include "brumel/platform/ossock.h"
#include "brumel/containers/adtvnt.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace brm {

namespace {

// The readable bit of a terminal's poll.
constexpr xword_t pollread = 1;

using dln::millisof;
using dln::uptime;

// The element types of the wire variant: kind and status, sequence number,
// code, argument and result.
constexpr typeid_t msgshape[] = {tid_ucard, tid_ucard, tid_xword, tid_union, tid_union};

// The room a buffer with the given room has once it holds need bytes: past
// its room it doubles, or grows to the need when that is more (adtbuf).
ucard_t roomfor(xword_t room, ucard_t need) { return need <= room ? room : std::max(need, 2 * ucard_t(room)); }

enum class taken_e { whole, late, ended, unread };

// How often a wait of a read looks whether it is to end: a call cut, a
// server stopped or asked to let its connection go.
constexpr ucard_t cutslice = 100;

// Appends what s holds to in until in has n bytes, each read taking what
// has come, so a peer that sends a byte now and then holds the reader no
// longer than its waits allow. Before each wait, wait (the bytes in in,
// the longest wait to fill) answers whole to wait that long for more, or
// how the read ends. unread: s is no connection that can be read so.
template <class W>
taken_e takeby(stream_t& s, std::string& in, size_t n, W wait)
{
    while (in.size() < n) {
        const xword_t want = xword_t(std::min<size_t>(n - in.size(), stream_t::readstep));
        buffer_t block;
        if (!s.ioctlcall(asockterm_t::io_readnow, rvalue_t(&want, tid_xword), lvalue_t(&block, tid_buffer))) {
            bool on = false;
            return s.ioctlget(os_optconnected, on) && on ? taken_e::unread : taken_e::ended;
        }
        if (block.getsize() != 0) {
            in.append(reinterpret_cast<const char*>(block.gethdl()), block.getsize());
            continue;
        }
        ucard_t ms = 0;
        const taken_e goes = wait(in.size(), ms);
        if (goes != taken_e::whole)
            return goes;
        if (s.poll(pollread | 4, period_t(double(ms), iv_millisecond)) & 4)
            return taken_e::ended;
    }
    return taken_e::whole;
}

} // namespace

// ---------------------------------------------------------------- rpcmsg_t

variant_t rpcmsg_t::tovariant() const
{
    variant_t v;
    const ucard_t head = ucard_t(status) << 32 | kind;
    v.appendval(rvalue_t(head));
    v.appendval(rvalue_t(seq));
    v.appendval(rvalue_t(&code, tid_xword));
    v.appendval(rvalue_t(argument));
    v.appendval(rvalue_t(result));
    return v;
}

bool rpcmsg_t::fromvariant(const variant_t& v)
{
    if (!v.hastids(rseries_t(msgshape, 5)))
        return false;
    ucard_t head = 0, sq = 0;
    xword_t cd = 0;
    union_t arg, res;
    v.getvalueat(0, lvalue_t(head), true);
    v.getvalueat(1, lvalue_t(sq), true);
    v.getvalueat(2, lvalue_t(&cd, tid_xword), true);
    v.getvalueat(3, lvalue_t(arg), true);
    v.getvalueat(4, lvalue_t(res), true);
    const xword_t st = xword_t(head >> 32), kd = xword_t(head);
    if (int32_t(st) < 0 || st > rs_replyfailed || kd > rk_execute)
        return false;
    kind = kd;
    status = st;
    seq = sq;
    code = cd;
    argument = arg;
    result = res;
    return true;
}

bool rpcmsg_t::frompacket(const packetbuf_t& pb, variant_t& v)
{
    xword_t pos = 0;
    return v.deserialize(pb, pos, rseries_t(msgshape, 5)) && fromvariant(v);
}

// ---------------------------------------------------------------- budgets

bool rpcbudget_t::take(ucard_t n)
{
    const ucard_t limit = getlimit();
    ucard_t held = m_held.load();
    do {
        if (n > limit || held > limit - n)
            return false;
    } while (!m_held.compare_exchange_weak(held, held + n));
    return true;
}

// The room one packet in progress holds of a budget (of none for a client),
// given back when the packet's message is done with.
struct rpchold_s {
    rpchold_s() = default;
    rpchold_s(const rpchold_s&) = delete;
    rpchold_s& operator=(const rpchold_s&) = delete;
    ~rpchold_s()
    {
        if (budget)
            budget->give(held);
    }

    // Holds n bytes in all; false, holding what it held, when the budget
    // has no room for the more.
    bool holdto(ucard_t n)
    {
        if (budget && n > held && !budget->take(n - held))
            return false;
        if (budget && n < held)
            budget->give(held - n);
        held = n;
        return true;
    }

    rpcbudget_t* budget = nullptr;
    ucard_t held = 0;
};

// ---------------------------------------------------------------- the work

// The parts of a call common to the server and the client. E supplies
// readmsg, awaitmsg, dropconn, output, the handlers, the reports,
// serveridle, getrtimeo and getnextseq.
template <class E>
struct rpcwork_s {
    // True for a reply; a request is dispatched (a failed dispatch is
    // reported) and answers false, as does anything that is not a message.
    static bool input(E& e, rpcmsg_t& m)
    {
        // Held until the message has been served.
        rpchold_s hold;
        variant_t v;
        rpcmsg_t got;
        bool read = false;
        {
            packetbuf_t pb;
            if (!e.readmsg(pb, hold))
                return false;
            read = got.frompacket(pb, v);
        }
        if (!read) {
            e.trackbadpkt(v);
            // A peer that sends a packet of another shape does not speak
            // this protocol: nothing more is read from it. A message of the
            // right shape with a kind or status outside the tables is only
            // reported.
            if (!v.hastids(rseries_t(msgshape, 5)))
                e.dropconn();
            return false;
        }
        m = got;
        if (m.isreply())
            return true;
        if (!e.dispatch(m))
            e.trackbadisp(m);
        return false;
    }

    static bool dispatch(E& e, rpcmsg_t& m)
    {
        union_t scratch;
        bool ok = false;
        switch (m.kind) {
        case rk_control:
            ok = e.oncontrol(m.code, m.argument, scratch);
            break;
        case rk_query:
            ok = e.onquery(m.code, scratch);
            break;
        case rk_notify:
            ok = e.onnotify(m.code, m.argument);
            break;
        case rk_perform:
            ok = e.onperform(m.code);
            break;
        case rk_execute:
            ok = e.onexecute(m.code, m.argument, scratch);
            break;
        }
        m.argument = union_t();
        m.result = union_t();
        if (m.kind == rk_control || m.kind == rk_query || m.kind == rk_execute)
            m.result = scratch;
        m.status = ok ? rs_replyok : rs_replyfailed;
        return e.output(m);
    }

    // The whole call ends by its wait counted from the moment the request
    // went out: other traffic does not extend it. How it ended is told by
    // what ended it: the deadline, or the connection.
    static rpcend_t sendrecv(E& e, const rpcmsg_t& request, rpcmsg_t& reply, const period_t& wait)
    {
        if (request.status != rs_request || !e.output(request))
            return re_lost;
        const ucard_t deadline = uptime() + millisof(wait);
        for (;;) {
            const ucard_t now = uptime();
            if (now >= deadline)
                return re_late;
            if (e.awaitmsg(period_t(double(deadline - now), iv_millisecond))) {
                rpcmsg_t got;
                if (input(e, got) && got.code == request.code && got.seq == request.seq) {
                    reply = got;
                    return got.status == rs_replyfailed ? re_refused : re_replied;
                }
                // A reply the deadline cut short closed the connection.
                if (!e.isconnected())
                    return e.cutlate() ? re_late : re_lost;
            }
            if (!e.serveridle())
                return re_lost;
        }
    }

    static bool sendrecv(E& e, bool acceptfailure, const rpcmsg_t& request, rpcmsg_t& reply)
    {
        const rpcend_t end = sendrecv(e, request, reply, e.getrtimeo());
        return end == re_replied || (acceptfailure && end == re_refused);
    }

    static rpcend_t call(E& e, xword_t kind, xword_t code, const union_t* argument, union_t* result,
                         const period_t& wait)
    {
        rpcmsg_t request;
        request.kind = kind;
        request.seq = e.getnextseq();
        request.code = code;
        if (argument)
            request.argument = *argument;
        rpcmsg_t reply;
        const rpcend_t end = sendrecv(e, request, reply, wait);
        if (end == re_replied && result)
            *result = reply.result;
        return end;
    }

    static bool call(E& e, xword_t kind, xword_t code, const union_t* argument, union_t* result)
    {
        return call(e, kind, code, argument, result, e.getrtimeo()) == re_replied;
    }
};

// ---------------------------------------------------------------- rpcsvc_t

const rpcsvc_t& rpcsvc_t::sample()
{
    static const rpcsvc_t s;
    return s;
}

rpcsvc_t::rpcsvc_t(typeid_t servertype, const serviceinfo_t& info) : service_t(info), m_servertype(servertype)
{
    setserverlimit(rpcserverlimit);
}

rpcsvc_t::rpcsvc_t(const rpcsvc_t& other) : service_t(other), m_servertype(other.m_servertype)
{
    setpacketbudget(other.getpacketbudget());
}

rpcsvc_t& rpcsvc_t::operator=(const rpcsvc_t& other)
{
    if (this != &other) {
        service_t::operator=(other);
        m_servertype = other.m_servertype;
        setpacketbudget(other.getpacketbudget());
    }
    return *this;
}

bool rpcsvc_t::createserver(serverinfo_t& info, server_p& s)
{
    const ref_t made = curator_t::lookup(m_servertype).makeinstance(true);
    rpcsvr_p maker = rpcsvr_p::downcast(made, true);
    if (maker.isnil())
        return false;
    s = maker.getobjref().createinstance(info);
    return s.isnotnil();
}

void rpcsvc_t::servermade(server_t& s)
{
    if (rpcsvr_t* r = dynamic_cast<rpcsvr_t*>(&s))
        r->m_budget = m_budget;
}

xword_t rpcsvc_t::makeroom(xword_t wanted)
{
    const ucard_t now = uptime();
    xword_t leaving = 0;
    xword_t inside = 0;
    // Silent since, place in the list, server.
    std::vector<std::tuple<ucard_t, size_t, rpcsvr_t*>> stalled;
    size_t place = 0;
    for (const server_p& each : getservers()) {
        ++place;
        if (each.isnil())
            continue;
        rpcsvr_t* r = dynamic_cast<rpcsvr_t*>(&const_cast<server_p&>(each).getobjref());
        if (!r || r->iscold())
            continue;
        if (r->m_letgo.load()) {
            ++leaving;
            continue;
        }
        const ucard_t since = r->m_silentsince.load();
        if (since == 0)
            continue;
        ++inside;
        if (now >= since + rpcquietms)
            stalled.emplace_back(since, place, r);
    }
    // Of two alike, the one listed first (the older server).
    std::sort(stalled.begin(), stalled.end());
    for (const auto& each : stalled) {
        if (leaving >= wanted)
            break;
        std::get<2>(each)->m_letgo.store(true);
        ++leaving;
        --inside;
    }
    return leaving + inside;
}

// ---------------------------------------------------------------- rpcsvr_t

const rpcsvr_t& rpcsvr_t::sample()
{
    static const rpcsvr_t s;
    return s;
}

// A copy counts its own calls, against the same budget.
rpcsvr_t::rpcsvr_t(const rpcsvr_t& other) : servlet_t(other), m_budget(other.m_budget) {}

rpcsvr_t& rpcsvr_t::operator=(const rpcsvr_t& other)
{
    servlet_t::operator=(other);
    m_budget = other.m_budget;
    return *this;
}

server_p rpcsvr_t::createinstance(const serverinfo_t& info) { return server_p(rpcsvr_t(info), true); }

bool rpcsvr_t::pullrequest()
{
    rpcmsg_t m;
    return input(m);
}

namespace {

// The value bytes of the next packet on s, the packet read header first:
// one of another type than a message's or longer than the cap is not read
// on. The value is read a step at a time, its buffer's room held in hold
// before the buffer grows, so a packet the budget has no room for is not
// read on either. wait: as takeby's, given the bytes of the packet taken so
// far. drop: the stream is left inside a packet, or holds packets of no
// message.
template <class W>
bool readpacket(stream_t& s, rpchold_s& hold, packetbuf_t& pb, bool& drop, W wait)
{
    // A stream that is no connection is read by its own read time-out.
    const auto take = [&](std::string& in, size_t n, size_t before) {
        const taken_e taken = takeby(s, in, n, [&](size_t got, ucard_t& ms) { return wait(before + got, ms); });
        if (taken != taken_e::unread || !in.empty())
            return taken == taken_e::whole;
        buffer_t got;
        ucard_t k = n;
        const bool read = s.readblk(got, k);
        in.assign(reinterpret_cast<const char*>(got.gethdl()), size_t(k));
        return read && k == n;
    };
    std::string head;
    if (!take(head, 8, 0)) {
        drop = !head.empty();
        return false;
    }
    const auto* h = reinterpret_cast<const word1_t*>(head.data());
    const typeid_t tid = typeid_t(system_t::b2xw(h, 4));
    const xword_t length = system_t::b2xw(h + 4, 4);
    drop = true;
    if (tid != tid_variant || length > rpcpacketcap)
        return false;
    buffer_t value;
    std::string part;
    for (xword_t have = 0; have < length;) {
        const xword_t n = std::min(length - have, stream_t::readstep);
        part.clear();
        if (!take(part, n, 8 + size_t(have)))
            return false;
        if (!hold.holdto(roomfor(value.getcapacity(), ucard_t(have) + n)))
            return false;
        value.append(buffer_t(part.data(), n), 0, n, true);
        if (!hold.holdto(value.getcapacity()))
            return false;
        have += n;
    }
    drop = false;
    pb = packetbuf_t(value, bo_big);
    pb.validate();
    return true;
}

} // namespace

// A connection that cannot go on with the next packet's start carries no
// more messages: it is closed at once, rather than read on from inside a
// packet or left to a read time-out. The read gives up on a stop or once
// the queue is closed (the service stops: the connection is let go, and
// the server ends), and inside a packet on the service's ask to make room,
// at once; else after the read time-out without a byte.
bool rpcsvr_t::readmsg(packetbuf_t& pb, rpchold_s& hold)
{
    hold.budget = m_budget.get();
    const ucard_t rtimeo = std::max<ucard_t>(millisof(getrtimeo()), 1);
    ucard_t last = uptime();
    size_t seen = 0;
    bool begun = false;
    bool halted = false;
    const auto wait = [&](size_t taken, ucard_t& ms) {
        const ucard_t now = uptime();
        if (taken != seen) {
            seen = taken;
            last = now;
        }
        if (taken != 0 && !begun) {
            begun = true;
            m_budget->begin();
        }
        m_silentsince.store(taken != 0 ? last : 0);
        if (isstopping() || isretired()) {
            halted = true;
            return taken_e::ended;
        }
        if (taken != 0 && m_letgo.load())
            return taken_e::ended;
        if (now >= last + rtimeo)
            return taken_e::late;
        ms = std::min(last + rtimeo - now, cutslice);
        return taken_e::whole;
    };
    stream_t* s = nullptr;
    bool read = false;
    bool drop = false;
    try {
        if (lockstream(s)) {
            read = readpacket(*s, hold, pb, drop, wait);
            if (read && pb.hasdata())
                getcipher().decrypt(pb, false);
            if (read)
                setdateline(true, false);
        }
    } catch (...) {
        read = false;
    }
    unlockstream();
    m_silentsince.store(0);
    if (begun)
        m_budget->end();
    if (drop || halted)
        closestream();
    // Let go to make room: the server ends unless others of its peer wait.
    // A packet that came whole before the ask was seen keeps its connection,
    // and the service may ask another.
    if (m_letgo.load() && (read || !retire()))
        m_letgo.store(false);
    else if (m_letgo.load())
        setdone(true);
    return read;
}

bool rpcsvr_t::awaitmsg(const period_t& p) { return pollstream(pollread, p) != 0; }

void rpcsvr_t::dropconn() { closestream(); }

bool rpcsvr_t::input(rpcmsg_t& m) { return rpcwork_s<rpcsvr_t>::input(*this, m); }

bool rpcsvr_t::output(const rpcmsg_t& m)
{
    const variant_t v = m.tovariant();
    return writevalue(rvalue_t(v));
}

bool rpcsvr_t::dispatch(rpcmsg_t& m) { return rpcwork_s<rpcsvr_t>::dispatch(*this, m); }

bool rpcsvr_t::sendrecv(bool acceptfailure, const rpcmsg_t& request, rpcmsg_t& reply)
{
    return rpcwork_s<rpcsvr_t>::sendrecv(*this, acceptfailure, request, reply);
}

bool rpcsvr_t::docontrol(xword_t code, const union_t& argument, union_t& result)
{
    return rpcwork_s<rpcsvr_t>::call(*this, rk_control, code, &argument, &result);
}

bool rpcsvr_t::doperform(xword_t code) { return rpcwork_s<rpcsvr_t>::call(*this, rk_perform, code, nullptr, nullptr); }

bool rpcsvr_t::doquery(xword_t code, union_t& result)
{
    return rpcwork_s<rpcsvr_t>::call(*this, rk_query, code, nullptr, &result);
}

bool rpcsvr_t::donotify(xword_t code, const union_t& argument)
{
    return rpcwork_s<rpcsvr_t>::call(*this, rk_notify, code, &argument, nullptr);
}

bool rpcsvr_t::doexecute(xword_t code, const union_t& argument, union_t& result)
{
    return rpcwork_s<rpcsvr_t>::call(*this, rk_execute, code, &argument, &result);
}

// ---------------------------------------------------------------- rpccli_t

const rpccli_t& rpccli_t::sample()
{
    static const rpccli_t s;
    return s;
}

rpccli_t::rpccli_t()
{
    const date_t now = date_t::getnow(true);
    m_dateline.setdates(now, now, now);
}

rpccli_t::rpccli_t(const stream_p& stream, const string_t& phrase) : rpccli_t()
{
    m_stream = stream;
    m_cipher.setseed(phrase);
}

rpccli_t::rpccli_t(const rpccli_t& other) : rpccli_t() { *this = other; }

rpccli_t& rpccli_t::operator=(const rpccli_t& other)
{
    if (this != &other) {
        m_cipher = other.m_cipher;
        m_rtimeo = other.m_rtimeo;
        m_stream = other.m_stream;
        m_dateline = other.m_dateline;
    }
    return *this;
}

bool rpccli_t::connect()
{
    return reopenclient(getstrmptr());
}

bool rpccli_t::disconnect()
{
    stream_t* s = getstrmptr();
    return s && s->close();
}

bool rpccli_t::isconnected()
{
    stream_t* s = getstrmptr();
    if (!s || !s->isopened())
        return false;
    try {
        bool on = false;
        return s->ioctlget(os_optconnected, on) && on;
    } catch (...) {
        return false;
    }
}

void rpccli_t::chkisconn()
{
    if (!isconnected())
        BRM_RAISE(err::notopen);
}

void rpccli_t::chknotconn()
{
    if (isconnected())
        BRM_RAISE(err::already);
}

template <class F>
bool rpccli_t::traffic(bool write, F op)
{
    stream_t* s = getstrmptr();
    if (!s)
        return false;
    try {
        if (!op(*s))
            return false;
    } catch (...) {
        return false;
    }
    if (write)
        m_dateline.setmdate(date_t::getnow(true));
    else
        m_dateline.setadate(date_t::getnow(true));
    return true;
}

bool rpccli_t::readvalue(const lvalue_t& target)
{
    return traffic(false, [&](stream_t& s) { return s.readvalue(m_cipher, target); });
}

bool rpccli_t::writevalue(const rvalue_t& v)
{
    return traffic(true, [&](stream_t& s) { return s.writevalue(m_cipher, v); });
}

bool rpccli_t::readunion(union_t& u)
{
    return traffic(false, [&](stream_t& s) { return s.readunion(m_cipher, u); });
}

bool rpccli_t::writeunion(const union_t& u)
{
    return traffic(true, [&](stream_t& s) { return s.writeunion(m_cipher, u); });
}


bool rpccli_t::readmsg(packetbuf_t& pb, rpchold_s&)
{
    stream_t* s = getstrmptr();
    if (!s)
        return false;
    s->setpacketcap(rpcpacketcap);
    const ucard_t now = uptime();
    const ucard_t deadline = m_readby > now ? m_readby : now + millisof(m_rtimeo);
    bool instep = true;
    bool unread = false;
    m_cutlate = false;
    // Until the deadline, each wait looking whether the calls were cut.
    const auto wait = [&](size_t, ucard_t& ms) {
        if (iscut())
            return taken_e::ended;
        const ucard_t at = uptime();
        if (at >= deadline)
            return taken_e::late;
        ms = std::min(deadline - at, cutslice);
        return taken_e::whole;
    };
    const bool read = traffic(false, [&](stream_t& st) {
        std::string in;
        taken_e taken = takeby(st, in, 8, wait);
        unread = taken == taken_e::unread && in.empty();
        if (taken != taken_e::whole) {
            instep = in.empty();
            m_cutlate = !instep && taken == taken_e::late;
            return false;
        }
        const auto* head = reinterpret_cast<const word1_t*>(in.data());
        const typeid_t tid = typeid_t(system_t::b2xw(head, 4));
        const xword_t length = system_t::b2xw(head + 4, 4);
        if (length > rpcpacketcap) {
            instep = false;
            return false;
        }
        taken = takeby(st, in, 8 + size_t(length), wait);
        instep = taken == taken_e::whole;
        m_cutlate = taken == taken_e::late;
        if (!instep || tid != tid_variant)
            return false;
        buffer_t value;
        if (length != 0)
            value = buffer_t(in.data() + 8, length);
        pb = packetbuf_t(value, bo_big);
        pb.validate();
        if (pb.hasdata())
            m_cipher.encrypt(pb, false);
        return true;
    });
    if (read)
        return true;
    // A stream that is no socket connection is read as a stream.
    if (unread && traffic(false, [&](stream_t& st) { return st.readform(m_cipher, tid_variant, pb); }))
        return true;
    if (!instep || (unread && s->isoutofstep()))
        disconnect();
    return false;
}

void rpccli_t::dropconn() { disconnect(); }

bool rpccli_t::awaitmsg(const period_t& p)
{
    stream_t* s = getstrmptr();
    if (!s)
        return false;
    const ucard_t ms = std::max<ucard_t>(millisof(p), 1);
    m_readby = uptime() + ms;
    try {
        s->ioctlset(11, rvalue_t(ucard_t(ms / 1000) << 32 | ucard_t(ms % 1000) * 1000));
        // In slices, each looking whether the calls were cut.
        for (;;) {
            if (iscut())
                return false;
            const ucard_t now = uptime();
            const ucard_t left = m_readby > now ? m_readby - now : 0;
            if (s->poll(pollread, period_t(double(std::min(left, cutslice)), iv_millisecond)) != 0)
                return true;
            if (left <= cutslice)
                return false;
        }
    } catch (...) {
        return false;
    }
}

bool rpccli_t::input(rpcmsg_t& m)
{
    if (!isconnected() && !connect())
        return false;
    return rpcwork_s<rpccli_t>::input(*this, m);
}

bool rpccli_t::output(const rpcmsg_t& m)
{
    if (!isconnected() && !connect())
        return false;
    const variant_t v = m.tovariant();
    return writevalue(rvalue_t(v));
}

bool rpccli_t::pollrecv()
{
    rpcmsg_t m;
    return input(m);
}

bool rpccli_t::dispatch(rpcmsg_t& m) { return rpcwork_s<rpccli_t>::dispatch(*this, m); }

bool rpccli_t::sendrecv(bool acceptfailure, const rpcmsg_t& request, rpcmsg_t& reply)
{
    return rpcwork_s<rpccli_t>::sendrecv(*this, acceptfailure, request, reply);
}

bool rpccli_t::docontrol(xword_t code, const union_t& argument, union_t& result)
{
    return rpcwork_s<rpccli_t>::call(*this, rk_control, code, &argument, &result);
}

bool rpccli_t::doperform(xword_t code) { return rpcwork_s<rpccli_t>::call(*this, rk_perform, code, nullptr, nullptr); }

bool rpccli_t::doquery(xword_t code, union_t& result)
{
    return rpcwork_s<rpccli_t>::call(*this, rk_query, code, nullptr, &result);
}

bool rpccli_t::donotify(xword_t code, const union_t& argument)
{
    return rpcwork_s<rpccli_t>::call(*this, rk_notify, code, &argument, nullptr);
}

bool rpccli_t::doexecute(xword_t code, const union_t& argument, union_t& result)
{
    return rpcwork_s<rpccli_t>::call(*this, rk_execute, code, &argument, &result);
}

rpcend_t rpccli_t::execute(xword_t code, const union_t& argument, union_t& result, const period_t& wait)
{
    return rpcwork_s<rpccli_t>::call(*this, rk_execute, code, &argument, &result, wait);
}

} // namespace brm
