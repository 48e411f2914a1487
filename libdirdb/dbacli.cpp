// dbacli: the listings client, local or over rdb (see dbacli.h).
#include "libdirdb/dbacli.h"

#include "brumel/io/adtfsy.h"
#include "brumel/sync/adtskt.h"
#include "brumel/core/adttim.h"
#include "libdirdb/dbacfg.h"
#include "libdirdb/dbahlp.h"

#include <algorithm>
#include <random>
#include <string>

namespace dirdb {

using brm::lvalue_t;
using brm::strid_t;
using brm::strstr_t;
using brm::variant_t;

namespace {

// The descriptors of the library's classes.
brm::appdescs_t<brm::area_dirdb> descriptors;

// How long a server that let a call's deadline pass is left alone.
constexpr double quietpause_s = 120;

// The listings client whose lock the thread holds for a step (see
// exchange): a call inside the step takes no lock of its own.
thread_local const rdbclient_t* stepclient = nullptr;

// The client and the deadline (its clock) that bound the thread's calls to
// it (within).
thread_local const rdbclient_t* boundclient = nullptr;
thread_local brm::ucard_t boundby = 0;

brm::ucard_t millisof(const brm::period_t& p)
{
    const double ms = p.getvalueas(brm::iv_millisecond);
    return ms > 0 ? brm::ucard_t(ms) : 0;
}

string_t textof(const std::string& s) { return s.empty() ? string_t() : string_t(brm::strhdl_t(s.data(), 1, xword_t(s.size()))); }

// A wrap2 form's six strings appended to items.
void appendset(variant_t& items, const dsetname_t& dset)
{
    const variant_t strings = rdbwire_t::wrap2(dset);
    for (xword_t i = 0; i < strings.getcount(); ++i) {
        string_t s;
        strings.getvalueat(i, lvalue_t(s), true);
        items.appendval(rvalue_t(s));
    }
}

bool ishexid(const string_t& id)
{
    if (id.getlength() != 32)
        return false;
    for (xword_t i = 0; i < id.getlength(); ++i) {
        const xword_t c = id.getord(i);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

// Construction and the process-wide instances.

const string_t& rdbclient_t::release()
{
    static const string_t version = textof(TOLVANE_PRODVER);
    return version;
}

const rdbclient_t& rdbclient_t::sample()
{
    static const rdbclient_t s;
    return s;
}

rdbclient_t& rdbclient_t::getrdbc()
{
    static rdbclient_t client;
    return client;
}

dbadbs_t& rdbclient_t::getveskdbs()
{
    static dbadbs_t engine;
    return engine;
}

string_t rdbclient_t::gettblname(const listid_t& listid)
{
    getveskdbs();
    return dbadbs_t::gettblname(listid);
}

string_t rdbclient_t::gettblname(const listid_t& listid, const string_t& suffix)
{
    getveskdbs();
    return dbadbs_t::gettblname(listid, suffix);
}

const brm::period_t& rdbclient_t::quickwait()
{
    static const brm::period_t wait(10, brm::iv_second);
    return wait;
}

const brm::period_t& rdbclient_t::logoutwait()
{
    static const brm::period_t wait(5, brm::iv_second);
    return wait;
}

brm::period_t rdbclient_t::shortwait() const
{
    return getrtimeo().getvalueas(brm::iv_millisecond) < quickwait().getvalueas(brm::iv_millisecond) ? getrtimeo()
                                                                                                      : quickwait();
}

rdbclient_t::rdbclient_t() : mutex(false) { setrtimeo(brm::period_t(300, brm::iv_second)); }

rdbclient_t::rdbclient_t(const rdbclient_t& other)
    : rpccli_t(other), rdbwire_t(), mutex(other.mutex), flags(other.flags), quietuntil(other.quietuntil.load()),
      skew(other.skew.load())
{
}

rdbclient_t& rdbclient_t::operator=(const rdbclient_t& other)
{
    if (this != &other) {
        rpccli_t::operator=(other);
        mutex = other.mutex;
        flags = other.flags;
        quietuntil = other.quietuntil.load();
        skew = other.skew.load();
    }
    return *this;
}

void rdbclient_t::setflags(xword_t mask, bool on)
{
    const xword_t old = flags.echo();
    flags.exchange(on ? old | mask : old & ~mask);
}

void rdbclient_t::setflagsonoff(xword_t on, xword_t off) { flags.exchange((flags.echo() | on) & ~off); }

// Modes and power.

bool rdbclient_t::searchlocaldb() const { return !(islocalhost() && getflags(f_remote)) || isleftalone(); }

bool rdbclient_t::setlocal(bool local)
{
    if (local) {
        // Never behind a call to the server: local at once, the connection
        // closed now when no step holds it, else by that step as it ends.
        setflags(f_remote, false);
        dropasked = true;
        settle();
        return true;
    }
    // A server left alone is not connected to, and not waited for.
    if (isquiet())
        return true;
    bool had = false;
    const bool stays = exchange(false, quickwait(), [&] {
        had = true;
        dropasked = false;
        const bool connected = isconnected() || connect();
        setflags(f_remote, connected);
        return !connected;
    });
    // Not had: the mode stays as it is.
    return had ? stays : searchlocaldb();
}

void rdbclient_t::settle()
{
    if (stepclient == this)
        return;
    // A close asked for just as the step that held the lock ended is done
    // here.
    while (dropasked.load() && mutex.trylock()) {
        if (dropasked.exchange(false) && !getflags(f_remote))
            disconnect();
        mutex.unlock();
    }
}

void rdbclient_t::within(const brm::period_t& wait, const std::function<void()>& f)
{
    struct bound_s {
        const rdbclient_t* client;
        brm::ucard_t by;
        ~bound_s()
        {
            boundclient = client;
            boundby = by;
        }
    } outer{boundclient, boundby};
    const brm::ucard_t by = clock() + millisof(wait);
    boundby = boundclient == this ? std::min(boundby, by) : by;
    boundclient = this;
    f();
}

bool rdbclient_t::setsearchmode(searchmod_t mode)
{
    switch (mode) {
    case sm_disc:
    case sm_harddisk:
        return getveskdbs().setsearchmode(mode) && setlocal(true);
    case sm_remote:
        return !setlocal(false);
    default:
        return false;
    }
}

brm::ucard_t rdbclient_t::clock() const
{
    brm::ucard_t now = 0;
    brm::system_t::getuptime(now);
    return now + skew.load();
}

void rdbclient_t::passtime(const brm::period_t& p) { skew += millisof(p); }

bool rdbclient_t::isleftalone() const { return clock() < quietuntil.load(); }

bool rdbclient_t::isquiet() const { return iscut() || isleftalone(); }

bool rdbclient_t::connect() { return !isquiet() && rpccli_t::connect(); }

bool rdbclient_t::remotely(const brm::period_t& wait, const std::function<bool()>& ask)
{
    return exchange(false, wait, [&] {
        const bool wasopen = isconnected();
        if (!wasopen && !connect())
            return false;
        // A connection opened for the step is closed with it, also when
        // ask raises.
        struct closer_s {
            rdbclient_t& c;
            bool opened;
            ~closer_s()
            {
                if (opened)
                    c.disconnect();
            }
        } close{*this, !wasopen};
        return ask();
    });
}

bool rdbclient_t::powerup(const brm::config_t& cfg)
{
    shutdown();
    quietuntil = 0;
    cutcalls(false);
    if (!getveskdbs().powerup(cfg))
        return false;
    brm::map_t items;
    if (!cfg.getentmap(textof("main"), textof("rdbcli"), textof("="), textof("&"), false, items))
        return false;
    string_t service, host, port, phrase;
    brm::config_t::getmapitem(textof("service"), items, service);
    brm::config_t::getmapitem(textof("host"), items, host);
    brm::config_t::getmapitem(textof("port"), items, port);
    if (!brm::config_t::getmapitem(textof("phrase"), items, phrase))
        phrase = textof("tiber@vosk");
    const brm::address_t to(service, host, str2num(port), brm::as_ipv4, 0);
    return exchange(false, getrtimeo(), [&] {
        setstream(brm::stream_p(brm::stream_t(brm::terminal_p(brm::csockterm_t(to, brm::st_stream), true), 0), true));
        setrtimeo(brm::period_t(120, brm::iv_second));
        setphrase(phrase);
        return true;
    });
}

void rdbclient_t::shutdown()
{
    // Not had in time: the call that holds the connection ends by its own
    // deadline, and the stop does not wait for it.
    exchange(false, quickwait(), [&] { return disconnect(); });
    setflags(f_remote, false);
    getveskdbs().shutdown();
}

// The installation identifier.

string_t rdbclient_t::installid()
{
    path_t folder;
    if (!getenvipath(folder))
        return string_t();
    const file_t file(folder, textof("install.cfg"));
    brm::config_t cfg;
    string_t id;
    if (cfg.loadfrom(file) && cfg.fetchentry(textof("main"), textof("install"), id) && ishexid(id))
        return id;
    std::random_device source;
    std::string hex;
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 4; ++i) {
        const uint32_t word = source();
        for (int shift = 28; shift >= 0; shift -= 4)
            hex += digits[(word >> shift) & 0xF];
    }
    id = textof(hex);
    cfg.reset();
    cfg.addsection(textof("main"), false);
    cfg.addentry(textof("main"), textof("install"), id, true);
    brm::diskfs_t(folder).create(folder, false);
    cfg.saveto(file);
    return id;
}

// Remote exchanges.

template <class R, class F>
R rdbclient_t::exchange(R fail, const brm::period_t& wait, F member)
{
    const brm::ucard_t start = clock();
    brm::ucard_t by = start + millisof(wait);
    if (boundclient == this)
        by = std::min(by, boundby);
    // A connect made for the exchange counts in its deadline: a server that
    // takes no connection (its queue full) would hold it half a minute.
    const brm::csockterm_t::within_t connecting(brm::period_t(double(by - start), brm::iv_millisecond));
    if (stepclient == this) {
        // Inside a step of this thread: its lock, and the sooner deadline.
        struct inner_s {
            rdbclient_t& c;
            brm::ucard_t outer;
            ~inner_s() { c.stepby = outer; }
        } inner{*this, stepby};
        stepby = std::min(stepby, by);
        return member();
    }
    const brm::ucard_t now = clock();
    if (now >= by || !mutex.awaitlock(brm::period_t(double(by - now), brm::iv_millisecond)))
        return fail;
    // Released when the scope ends, also by an error, after the close
    // that a change to the local listings asked for meanwhile.
    struct step_s {
        rdbclient_t& c;
        const rdbclient_t* outer;
        ~step_s()
        {
            if (c.dropasked.exchange(false) && !c.getflags(f_remote))
                c.disconnect();
            stepclient = outer;
            c.unlockmutex();
            c.settle();
        }
    } step{*this, stepclient};
    stepclient = this;
    stepby = by;
    return member();
}

bool rdbclient_t::call(rdbop_t op, const rvalue_t& argument, union_t& result)
{
    // Checked here: the connection would otherwise open itself to send.
    // A protected member called by itself, outside a step, is given the
    // read time-out.
    const brm::ucard_t now = clock();
    const brm::ucard_t by = stepclient == this ? stepby : now + millisof(getrtimeo());
    if (!isconnected() || isquiet() || now >= by)
        return false;
    result = union_t();
    const brm::rpcend_t end =
        execute(op, union_t(argument), result, brm::period_t(double(by - now), brm::iv_millisecond));
    // A server that let the deadline pass, however, is not asked again for
    // a while: every call meanwhile fails at once, as when it cannot be
    // reached, instead of holding the lock, and every page behind it, as
    // long again.
    if (end == brm::re_late)
        quietuntil = clock() + millisof(brm::period_t(quietpause_s, brm::iv_second));
    return end == brm::re_replied;
}

bool rdbclient_t::callitems(rdbop_t op, const rvalue_t& argument, std::initializer_list<lvalue_t> members)
{
    union_t result;
    variant_t reply;
    return call(op, argument, result) && result.getvalue(lvalue_t(reply), true) && unwrapall(0, reply, members);
}

pospos_t rdbclient_t::callkeypos(rdbop_t op, const variant_t& argument, union_t& key)
{
    pospos_t at;
    if (!callitems(op, rvalue_t(argument), {lvalue_t(key), lvalue_t(at)}))
        return pospos_t();
    return at;
}

brm::date_t rdbclient_t::rgetlistingdate(const listid_t& listid)
{
    union_t result;
    brm::date_t when;
    if (call(rdb_getlistingdate, rvalue_t(wrap1(listid)), result) && result.getvalue(lvalue_t(when), true))
        return when;
    return brm::date_t::getlocalnow();
}

bool rdbclient_t::callcount(rdbop_t op, const dsetname_t& dset, xword_t& count)
{
    union_t result;
    xword_t answer = 0;
    if (!call(op, rvalue_t(wrap2(dset)), result) || !result.getvalue(lvalue_t(&answer, brm::tid_xword), true))
        return false;
    count = answer;
    return true;
}

xword_t rdbclient_t::rgetnlistings(const dsetname_t& dset)
{
    xword_t count = 0;
    return callcount(rdb_getnlistings, dset, count) ? count : 0;
}

bool rdbclient_t::rkeycount(const dsetname_t& dset, xword_t& count) { return callcount(rdb_keycount, dset, count); }

pospos_t rdbclient_t::rkeymin(const dsetname_t& dset, union_t& key) { return callkeypos(rdb_keymin, wrap2(dset), key); }

pospos_t rdbclient_t::rkeysucc(const dsetname_t& dset, const rvalue_t& key, union_t& next)
{
    variant_t items = wrapall({rvalue_t(union_t(key))});
    appendset(items, dset);
    return callkeypos(rdb_keysucc, items, next);
}

pospos_t rdbclient_t::rsearchmin(const dsetname_t& dset, const rvalue_t& key, union_t& found)
{
    variant_t items = wrapall({rvalue_t(union_t(key))});
    appendset(items, dset);
    return callkeypos(rdb_searchmin, items, found);
}

bool rdbclient_t::rdnldata(const dsetname_t& dset, const rvalue_t& key, xword_t count, variant_t& data)
{
    variant_t items = wrapall({rvalue_t(union_t(key)), rvalue_t(&count, brm::tid_xword)});
    appendset(items, dset);
    bool answer = false;
    return callitems(rdb_dnldata, rvalue_t(items), {lvalue_t(data), lvalue_t(&answer, brm::tid_bool1)}) && answer;
}

bool rdbclient_t::rfindindex(const dsetname_t& data, const rvalue_t& key, const dsetname_t& index, const rvalue_t& ikey,
                             union_t& value)
{
    const variant_t items =
        wrapall({rvalue_t(union_t(ikey)), rvalue_t(union_t(key)), rvalue_t(wrap2(data)), rvalue_t(wrap2(index))});
    bool answer = false;
    return callitems(rdb_findindex, rvalue_t(items), {lvalue_t(value), lvalue_t(&answer, brm::tid_bool1)}) && answer;
}

string_t rdbclient_t::rgetversion()
{
    union_t result;
    string_t version;
    if (!call(rdb_getversion, rvalue_t(strstr_t(installid(), release())), result) ||
        !result.getvalue(lvalue_t(version), true))
        return string_t();
    return version;
}

bool rdbclient_t::rsynch(xword_t number, const strstr_t& pair, const strid_t& id, variant_t& first, variant_t& second)
{
    const variant_t items =
        wrapall({rvalue_t(&number, brm::tid_xword), rvalue_t(pair), rvalue_t(id), rvalue_t(first), rvalue_t(second)});
    bool answer = false;
    return callitems(rdb_synch, rvalue_t(items),
                     {lvalue_t(first), lvalue_t(second), lvalue_t(&answer, brm::tid_bool1)}) &&
           answer;
}

bool rdbclient_t::rstatus(const strstr_t& pair, const rvalue_t& value, bool& first, bool& second)
{
    const variant_t items = wrapall({rvalue_t(pair), rvalue_t(union_t(value)), rvalue_t(&first, brm::tid_bool1),
                                     rvalue_t(&second, brm::tid_bool1)});
    bool answer = false;
    return callitems(rdb_status, rvalue_t(items),
                     {lvalue_t(&first, brm::tid_bool1), lvalue_t(&second, brm::tid_bool1),
                      lvalue_t(&answer, brm::tid_bool1)}) &&
           answer;
}

bool rdbclient_t::rquerysize(const strid_t& name, brm::ucard_t& size)
{
    union_t result;
    brm::ucard_t answer = 0;
    if (!call(rdb_querysize, rvalue_t(name), result) || !result.getvalue(lvalue_t(&answer, brm::tid_ucard), true))
        return false;
    size = answer;
    return true;
}

bool rdbclient_t::rfetchblock(const strid_t& name, xword_t block, xword_t blocksize, brm::buffer_t& bytes)
{
    const brm::triple_t argument(rvalue_t(name), rvalue_t(&block, brm::tid_xword), rvalue_t(&blocksize, brm::tid_xword));
    union_t result;
    brm::buffer_t answer;
    if (!call(rdb_fetchblock, rvalue_t(argument), result) || !result.getvalue(lvalue_t(answer), true))
        return false;
    bytes = answer;
    return true;
}

bool rdbclient_t::rpostenquiry(inquiry_t& e)
{
    const variant_t items = wrapall({rvalue_t(installid()), rvalue_t(e.name), rvalue_t(e.phone), rvalue_t(e.email),
                                     rvalue_t(e.subject), rvalue_t(e.comment)});
    union_t result;
    string_t reply;
    if (!call(rdb_postenquiry, rvalue_t(items), result) || !result.getvalue(lvalue_t(reply), true))
        return false;
    e.reply = reply;
    return true;
}

// The operations: routed ones from the local engine unless the server is
// chosen, remote ones always from the server.

template <class R, class L, class F>
R rdbclient_t::routed(R fail, L local, F member)
{
    if (searchlocaldb())
        return local();
    // A search's calls are a page's: bounded as the version query is.
    const R answer = exchange(fail, shortwait(), member);
    // A server left alone meanwhile, this call's deadline passed or
    // another's, leaves the answer to the local engine at once.
    return isleftalone() ? local() : answer;
}

brm::date_t rdbclient_t::querydate(const listid_t& listid)
{
    return routed(
        brm::date_t::getlocalnow(), [&] { return getveskdbs().getlistingdate(listid); },
        [&] { return rgetlistingdate(listid); });
}

xword_t rdbclient_t::querycount(const dsetname_t& dset)
{
    xword_t count = 0;
    return keycount(dset, count) ? count : 0xFFFFFFFF;
}

bool rdbclient_t::keycount(const dsetname_t& dset, xword_t& count)
{
    return routed(false, [&] { return getveskdbs().keycount(dset, count); }, [&] { return rkeycount(dset, count); });
}

pospos_t rdbclient_t::keymin(const dsetname_t& dset, union_t& key)
{
    return routed(pospos_t(), [&] { return getveskdbs().keymin(dset, key); }, [&] { return rkeymin(dset, key); });
}

pospos_t rdbclient_t::keysucc(const dsetname_t& dset, const rvalue_t& key, union_t& next)
{
    return routed(
        pospos_t(), [&] { return getveskdbs().keysucc(dset, key, next); }, [&] { return rkeysucc(dset, key, next); });
}

pospos_t rdbclient_t::searchmin(const dsetname_t& dset, const rvalue_t& key, union_t& found)
{
    return routed(
        pospos_t(), [&] { return getveskdbs().searchmin(dset, key, found); },
        [&] { return rsearchmin(dset, key, found); });
}

bool rdbclient_t::dnldata(const dsetname_t& dset, const rvalue_t& key, xword_t count, variant_t& data)
{
    return routed(
        false, [&] { return getveskdbs().dnldata(dset, key, count, data); },
        [&] { return rdnldata(dset, key, count, data); });
}

bool rdbclient_t::findindex(const dsetname_t& data, const rvalue_t& key, const dsetname_t& index, const rvalue_t& ikey,
                            union_t& value)
{
    return routed(
        false, [&] { return getveskdbs().findindex(data, key, index, ikey, value); },
        [&] { return rfindindex(data, key, index, ikey, value); });
}

bool rdbclient_t::querylca(const strstr_t& base, const string_t& number, lcadata_t& data)
{
    return getveskdbs().getlcadata(base, number, data);
}

xword_t rdbclient_t::slotcount(bool alt, const pospos_t& node) { return getveskdbs().slotcount(alt, node); }

string_t rdbclient_t::slotlabel(bool alt, const pospos_t& node, xword_t slot)
{
    return getveskdbs().slotlabel(alt, node, slot);
}

pospos_t rdbclient_t::mappath(bool alt, const path_t& folder) { return getveskdbs().mappath(alt, folder); }

brm::archnodesl_t rdbclient_t::mapresource(bool alt, const path_t& folder, const string_t& name)
{
    return getveskdbs().mapresource(alt, folder, name);
}

pospos_t rdbclient_t::movefirst(bool alt, const brm::archnodesl_t& file, brm::ucard_t& key, brm::buffer_t& bytes)
{
    return getveskdbs().movefirst(alt, file, key, bytes);
}

void rdbclient_t::movenext(bool alt, const brm::archnodesl_t& file, pospos_t& at, brm::ucard_t& key,
                           brm::buffer_t& bytes)
{
    getveskdbs().movenext(alt, file, at, key, bytes);
}

bool rdbclient_t::status(const strstr_t& pair, const rvalue_t& value, bool& first, bool& second)
{
    return exchange(false, getrtimeo(), [&] { return rstatus(pair, value, first, second); });
}

bool rdbclient_t::synch(xword_t number, const strstr_t& pair, const strid_t& id, variant_t& first, variant_t& second)
{
    return exchange(false, shortwait(), [&] { return rsynch(number, pair, id, first, second); });
}

string_t rdbclient_t::queryversion() { return exchange(string_t(), shortwait(), [&] { return rgetversion(); }); }

// A transfer's calls hold the one connection, and every other user's
// listings behind it: each is bounded as a whole, the block's bytes as the
// size's, so a server that trickles them is left alone as a silent one is.

bool rdbclient_t::querysize(const strid_t& name, brm::ucard_t& size)
{
    return exchange(false, shortwait(), [&] { return rquerysize(name, size); });
}

bool rdbclient_t::fetchblock(const strid_t& name, xword_t block, xword_t blocksize, brm::buffer_t& bytes)
{
    return exchange(false, shortwait(), [&] { return rfetchblock(name, block, blocksize, bytes); });
}

bool rdbclient_t::postenquiry(inquiry_t& enquiry)
{
    return exchange(false, getrtimeo(), [&] { return rpostenquiry(enquiry); });
}

} // namespace dirdb
