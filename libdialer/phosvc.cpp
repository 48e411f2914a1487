// phosvc: the phone service and its servers (see phosvc.h).
#include "libdialer/phosvc.h"

#include "brumel/io/adtent.h"
#include "brumel/sync/adtskt.h"
#include "libdialer/phocli.h"
#include "libdialer/phoint.h"
#include "libdirdb/dbacfg.h"
#include "libdirdb/dbahlp.h"
#include "libdirdb/dbalog.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace dialer {

using brm::lvalue_t;
using brm::rvalue_t;
using brm::union_t;
using brm::variant_t;

namespace {

// The descriptors of the library's classes.
brm::appdescs_t<brm::area_dialer> descriptors;

// The longest single wait of the idle polls: a stop asked meanwhile is
// seen at least this often.
const brm::period_t pollslice(250, brm::iv_millisecond);

std::atomic<xword_t> g_pollcap{rphpollcap};

// Polls in slices until poll answers non-zero, the period has passed or
// the pump is asked to stop; each poll must wait its slice when nothing is
// there.
template <class F>
void slicedpoll(const brm::pump_t& pump, const brm::period_t& period, F poll)
{
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::milliseconds(int64_t(period.getvalueas(brm::iv_millisecond)));
    while (!pump.isbreaking() && clock::now() < end)
        if (poll(pollslice) != 0)
            return;
}

// A host of the loopback network.
bool isloopback(const string_t& host)
{
    const std::string h = plainof(host);
    return h == "::1" || h.rfind("127.", 0) == 0 || h == "localhost";
}

union_t flagof(bool b) { return union_t(rvalue_t(&b, brm::tid_bool1)); }

} // namespace

// ---------------------------------------------------------------- rphsvc_t

const rphsvc_t& rphsvc_t::sample()
{
    static const rphsvc_t s;
    return s;
}

rphsvc_t::rphsvc_t() : rpcsvc_t(brm::tid_rphserver, getsvcinfo()) {}

rphsvc_t::rphsvc_t(const rphsvc_t& other) : rpcsvc_t(other), m_config(other.m_config), m_allow(other.m_allow) {}

rphsvc_t& rphsvc_t::operator=(const rphsvc_t& other)
{
    if (this != &other) {
        rpcsvc_t::operator=(other);
        m_config = other.m_config;
        m_allow = other.m_allow;
    }
    return *this;
}

// The thread calls this class's operations: it ends before the class does.
rphsvc_t::~rphsvc_t() noexcept(false)
{
    if (ishot()) {
        control(brm::ctl_stop, false);
        join();
    }
}

brm::serviceinfo_t rphsvc_t::getsvcinfo()
{
    brm::serviceinfo_t info;
    info.stacksize = 0;
    info.threadno = 0;
    info.peermode = brm::pm_none;
    return info;
}

bool rphsvc_t::renewsocket(brm::socket_t& socket, string_t& phrase) { return readsocketinfo(socket, phrase); }

bool rphsvc_t::readsocketinfo(brm::socket_t& socket, string_t& phrase)
{
    brm::path_t base;
    if (!dirdb::getbasepath(base))
        return false;
    m_config.reset();
    if (!dirdb::loadsettings(base, m_config))
        return false;
    brm::map_t items;
    if (!m_config.getentmap(textof("main"), textof("rphsvr"), textof("="), textof("&"), false, items))
        return false;
    string_t service, host, port, allow, maxconn;
    brm::config_t::getmapitem(textof("service"), items, service);
    brm::config_t::getmapitem(textof("host"), items, host);
    brm::config_t::getmapitem(textof("port"), items, port);
    brm::config_t::getmapitem(textof("allow"), items, allow);
    // The connections served at once; absent or 0: the remote-call default.
    brm::config_t::getmapitem(textof("maxconn"), items, maxconn);
    const brm::xword_t limit = maxconn.isempty() ? 0 : dirdb::str2num(maxconn);
    setserverlimit(limit != 0 ? limit : brm::rpcserverlimit);
    // The megabytes all packets in progress hold together; absent or 0: the
    // remote-call default.
    string_t budget;
    brm::config_t::getmapitem(textof("budgetmb"), items, budget);
    const brm::xword_t megabytes = budget.isempty() ? 0 : dirdb::str2num(budget);
    setpacketbudget(megabytes != 0 ? brm::ucard_t(megabytes) << 20 : brm::rpcpacketbudget);
    socket = brm::socket_t(brm::address_t(service, host, dirdb::str2num(port), brm::as_ipv4, 0), brm::st_stream, 10);
    phrase = string_t();
    m_allow = allow;
    return true;
}

bool rphsvc_t::serviceidle()
{
    if (!rpcsvc_t::serviceidle())
        return false;
    // A connection waiting for room is looked at again soon.
    if (haswaiting())
        return true;
    // A socket that is not open answers at once: the wait ends there.
    slicedpoll(*this, dirdb::getpolltimeo(), [&](const brm::period_t& p) {
        const brm::socket_t* s = getsockptr();
        return s && s->isopened() ? pollsocket(5, p) : 1;
    });
    return true;
}

void rphsvc_t::trackdenied(const brm::address_t& peer)
{
    string_t line = textof("Denying rph connection to ");
    line.append(peer.getpath(brm::ai_host | brm::ai_port));
    dirdb::writelog(2, line);
}

bool rphsvc_t::isallowed(const brm::address_t& peer) const
{
    string_t host;
    if (!peer.retrieve(brm::ai_host, host))
        return false;
    if (m_allow.isempty())
        return isloopback(host);
    const std::string want = plainof(host);
    const std::string list = plainof(m_allow);
    size_t at = 0;
    while (at < list.size()) {
        const size_t end = std::min(list.find_first_of(", \t", at), list.size());
        if (list.compare(at, end - at, want) == 0 && end - at == want.size())
            return true;
        at = end + 1;
    }
    return false;
}

bool rphsvc_t::createserver(brm::serverinfo_t& info, brm::server_p& s)
{
    if (!isallowed(info.peer)) {
        if (info.stream.isnotnil())
            info.stream.getobjref().close();
        trackdenied(info.peer);
        return false;
    }
    return rpcsvc_t::createserver(info, s);
}

// ------------------------------------------------------------- rphserver_t

const rphserver_t& rphserver_t::sample()
{
    static const rphserver_t s;
    return s;
}

rphserver_t& rphserver_t::operator=(const rphserver_t& other)
{
    if (this != &other)
        rpcsvr_t::operator=(other);
    return *this;
}

rphserver_t::~rphserver_t() noexcept(false) { m_phone.stopphone(); }

void rphserver_t::servertini()
{
    m_phone.powerdown();
    closestream();
    rpcsvr_t::servertini();
}

bool rphserver_t::serveridle()
{
    // A queue the stopping service closed ends the server at once.
    if (!rpcsvr_t::serveridle() || isretired())
        return false;
    // Ending closes the queue in one step with its test, so that nothing is
    // queued on the ended server.
    if (!isconnected())
        return !retire();
    slicedpoll(*this, dirdb::getpolltimeo(),
               [&](const brm::period_t& p) { return isconnected() && !isretired() ? pollstream(5, p) : 1; });
    return true;
}

// A server whose client has gone, with no other connection queued, ends
// at once rather than waiting out its idle time for one.
bool rphserver_t::endpull() { return (!isconnected() && retire()) || rpcsvr_t::endpull(); }

// A read waits only when a message has begun: an idle client never holds
// the thread in a read that a stop cannot end.
bool rphserver_t::pullrequest() { return pollstream(5, brm::period_t(0, brm::iv_millisecond)) != 0 && rpcsvr_t::pullrequest(); }

brm::server_p rphserver_t::createinstance(const brm::serverinfo_t& info)
{
    brm::server_p made(rphserver_t(info), true);
    made.getobjref().setqueuelimit(10);
    return made;
}

bool rphserver_t::getparams(const union_t& argument, variant_t& params) const
{
    return argument.getvalue(lvalue_t(params), true);
}

void rphserver_t::setpollcap(xword_t seconds) { g_pollcap.store(seconds); }

bool rphserver_t::stop(bool nowait)
{
    m_halt.settrue();
    return rpcsvr_t::stop(nowait);
}

// Events are taken as they come, and a quiet slice ends with an empty
// fetch, as the controller's own poll does; without a device the wait is
// for a stop alone.
void rphserver_t::polldev(xword_t seconds)
{
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::seconds(std::min(seconds, g_pollcap.load()));
    while (!m_halt.testtrue()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
        if (left <= 0)
            return;
        brm::linedev_t* dev = m_phone.getdevptr(true);
        if (!dev) {
            m_halt.awaittrue(brm::period_t(double(left), brm::iv_millisecond));
            return;
        }
        const double slice = std::min(double(left), pollslice.getvalueas(brm::iv_millisecond));
        dev->awaitevent(brm::period_t(slice, brm::iv_millisecond));
        m_phone.onestep(false);
    }
}

bool rphserver_t::onexecute(xword_t id, const union_t& argument, union_t& result)
{
    variant_t args;
    xword_t number = 0;
    bool flag = false;
    string_t text;
    switch (id) {
    case rph_isready:
        result = flagof(m_phone.isready());
        return true;
    case rph_isbcasting:
        result = flagof(m_phone.isbcasting());
        return true;
    case rph_islocalno:
        if (!argument.getvalue(lvalue_t(text), true))
            return false;
        result = flagof(m_phone.islocalno(text));
        return true;
    case rph_hassupdev:
        result = flagof(m_phone.hassupdev());
        return true;
    case rph_getrundemo:
        result = flagof(m_phone.getrundemo());
        return true;
    case rph_getvolume:
        result = rphclient_t::wrap(m_phone.getvolume());
        return true;
    case rph_getstate:
        result = rphclient_t::wrap(m_phone.getstate());
        return true;
    case rph_getdevname:
        result = union_t(rvalue_t(m_phone.getdevname()));
        return true;
    case rph_setdevinfo: {
        brm::vector_t demos;
        if (!getparams(argument, args) || !brm::rpcelement(args, 0, number) || !brm::rpcelement(args, 1, demos))
            return false;
        // Numbers past the claims' bound are never taken: a scan stops there.
        m_phone.setdevinfo(std::min(number, pholin_t::claimbound), demos);
        result = flagof(true);
        return true;
    }
    case rph_setenv: {
        union_t wrapped;
        brm::cgienv_t form;
        dirdb::lcadata_t lca;
        if (!getparams(argument, args) || !brm::rpcelement(args, 0, wrapped) || !brm::rpcelement(args, 1, form) ||
            !brm::rpcelement(args, 2, flag))
            return false;
        variant_t items;
        if (!wrapped.getvalue(lvalue_t(items), true) || items.getcount() < 4 || !rphclient_t::unwrap(wrapped, lca))
            return false;
        result = flagof(m_phone.setenv(lca, form, flag));
        return true;
    }
    case rph_stopphone:
        result = flagof(m_phone.stopphone());
        return true;
    case rph_pausephone:
        result = flagof(m_phone.pausephone());
        return true;
    case rph_resumephone:
        result = flagof(m_phone.resumephone());
        return true;
    case rph_sendbcast: {
        variant_t params;
        if (!getparams(argument, args) || !brm::rpcelement(args, 0, flag) || !brm::rpcelement(args, 1, text) ||
            !brm::rpcelement(args, 2, params))
            return false;
        result = flagof(m_phone.sendbcast(flag, text, params));
        return true;
    }
    case rph_perform:
        if (!argument.getvalue(lvalue_t(&number, brm::tid_xword), true))
            return false;
        result = flagof(m_phone.perform(brm::lineop_t(number)));
        return true;
    case rph_performwith: {
        variant_t params;
        if (!getparams(argument, args) || !brm::rpcelement(args, 0, number) || !brm::rpcelement(args, 1, params))
            return false;
        result = flagof(m_phone.perform(brm::lineop_t(number), params));
        return true;
    }
    case rph_onestep:
        if (!argument.getvalue(lvalue_t(&flag, brm::tid_bool1), true))
            return false;
        m_phone.onestep(flag);
        result = flagof(true);
        return true;
    case rph_polldev:
        if (!argument.getvalue(lvalue_t(&number, brm::tid_xword), true))
            return false;
        polldev(number);
        result = flagof(true);
        return true;
    case rph_doxform: {
        if (!getparams(argument, args) || !brm::rpcelement(args, 0, text) || !brm::rpcelement(args, 1, flag))
            return false;
        const bool ok = m_phone.doxform(text, flag);
        variant_t reply;
        reply.appendval(rvalue_t(&ok, brm::tid_bool1)).appendval(rvalue_t(text));
        result = union_t(rvalue_t(reply));
        return true;
    }
    default:
        return false;
    }
}

} // namespace dialer
