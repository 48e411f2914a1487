// phocli: the phone client, local or over rph, and the rph wire forms of
// its records (see phocli.h).
#include "libdialer/phocli.h"

#include "brumel/sync/adtskt.h"
#include "brumel/web/netcgi.h"
#include "libdialer/phoint.h"
#include "libdirdb/dbahlp.h"

#include <initializer_list>

namespace dialer {

using brm::lvalue_t;
using brm::rvalue_t;
using brm::string_t;
using brm::union_t;
using brm::variant_t;
using brm::xword_t;

namespace {

// An element's position is its only identity on the wire, so the order of the list given here must
// match the order in which the receiving side reads the elements.
variant_t itemsof(std::initializer_list<rvalue_t> members)
{
    variant_t items;
    for (const rvalue_t& m : members)
        items.appendval(m);
    return items;
}

// The union's variant read into the members in order, each of exactly its
// type; an element past the variant's count raises as the variant does.
bool readitems(const union_t& u, variant_t& items, std::initializer_list<lvalue_t> members)
{
    // A union that doesn't hold a variant ends here with false and no member touched. The variant
    // is the caller's, so the caller can go on reading from it after the listed members; the
    // vesklca_t unwrap relies on that.
    if (!u.getvalue(lvalue_t(items), true))
        return false;
    xword_t at = 0;
    for (const lvalue_t& m : members) {
        // The count is tested before each read. A telvol_t form with three elements fills micgain,
        // onhold and rxgain, then raises bounds at position 3; an empty variant raises nodata at
        // once.
        if (at >= items.getcount())
            BRM_RAISE(items.getcount() == 0 ? brm::err::nodata : brm::err::bounds);
        // A mismatch doesn't roll back: the members already read keep their new values, so a
        // caller that needs all or nothing must read into a scratch record.
        if (!items.getvalueat(at++, m, true))
            return false;
    }
    return true;
}

// The argument of an operation that takes none.
union_t nothing()
{
    const xword_t zero = 0;
    return union_t(rvalue_t(&zero, brm::tid_xword));
}

} // namespace

// The wire forms.

union_t rphclient_t::wrap(const dirdb::lcadata_t& c)
{
    // The order must stay the same as in the matching unwrap, here and in the two wraps below; a
    // change on one side only makes the strict type tests fail or, between elements of one type,
    // swaps values silently.
    const variant_t items = itemsof({rvalue_t(c.info), rvalue_t(c.lcamap), rvalue_t(c.npanxx), rvalue_t(c.exchange)});
    return union_t(rvalue_t(items));
}

union_t rphclient_t::wrap(const telvol_t& v)
{
    const variant_t items = itemsof({rvalue_t(&v.micgain, brm::tid_xword), rvalue_t(&v.onhold, brm::tid_bool1),
                                     rvalue_t(&v.rxgain, brm::tid_xword), rvalue_t(&v.spkgain, brm::tid_xword),
                                     rvalue_t(&v.txgain, brm::tid_xword)});
    return union_t(rvalue_t(items));
}

union_t rphclient_t::wrap(const vesklca_t& e)
{
    // The nested record is wrapped first and travels as one union at position 3. Its four elements
    // are not spread into the outer variant, which therefore has ten elements, not thirteen.
    const union_t lca = wrap(e.lcadata);
    const variant_t items = itemsof(
        {rvalue_t(e.glpostfix), rvalue_t(e.glprefix), rvalue_t(&e.hoverelay, brm::tid_xword), rvalue_t(lca),
         rvalue_t(e.ldpostfix), rvalue_t(e.ldprefix), rvalue_t(&e.nolongd, brm::tid_bool1),
         rvalue_t(&e.nolocal, brm::tid_bool1), rvalue_t(&e.ttydevno, brm::tid_xword), rvalue_t(&e.usearea, brm::tid_bool1)});
    return union_t(rvalue_t(items));
}

bool rphclient_t::unwrap(const union_t& u, dirdb::lcadata_t& c)
{
    variant_t items;
    return readitems(u, items, {lvalue_t(c.info), lvalue_t(c.lcamap), lvalue_t(c.npanxx), lvalue_t(c.exchange)});
}

bool rphclient_t::unwrap(const union_t& u, telvol_t& v)
{
    variant_t items;
    return readitems(u, items, {lvalue_t(&v.micgain, brm::tid_xword), lvalue_t(&v.onhold, brm::tid_bool1),
                                lvalue_t(&v.rxgain, brm::tid_xword), lvalue_t(&v.spkgain, brm::tid_xword),
                                lvalue_t(&v.txgain, brm::tid_xword)});
}

// Reading goes in two passes around the nested record. Elements 0 to 3 come first, with 3 caught
// in a local union; that union is unwrapped into lcadata, and only then are elements 4 to 9 read.
// If the nested form is refused, ldpostfix and the members after it keep their old values.
bool rphclient_t::unwrap(const union_t& u, vesklca_t& e)
{
    variant_t items;
    union_t lca;
    if (!readitems(u, items, {lvalue_t(e.glpostfix), lvalue_t(e.glprefix), lvalue_t(&e.hoverelay, brm::tid_xword),
                              lvalue_t(lca)}))
        return false;
    if (!unwrap(lca, e.lcadata))
        return false;
    const lvalue_t rest[] = {lvalue_t(e.ldpostfix), lvalue_t(e.ldprefix), lvalue_t(&e.nolongd, brm::tid_bool1),
                             lvalue_t(&e.nolocal, brm::tid_bool1), lvalue_t(&e.ttydevno, brm::tid_xword),
                             lvalue_t(&e.usearea, brm::tid_bool1)};
    // The number of elements the first pass has consumed, so it has to change together with that
    // list.
    xword_t at = 4;
    for (const lvalue_t& m : rest) {
        // The first pass succeeded, so at least four elements exist and only bounds can apply.
        // With nine elements the loop reads positions 4 to 8, up to ttydevno, and raises at 9
        // before usearea.
        if (at >= items.getcount())
            BRM_RAISE(brm::err::bounds);
        if (!items.getvalueat(at++, m, true))
            return false;
    }
    return true;
}

// Construction.

const rphclient_t& rphclient_t::sample()
{
    // Built on the first call and shared by all later ones; the language makes that first
    // construction happen once even when threads race for it.
    static const rphclient_t s;
    return s;
}

// A new client starts in local mode with the remote flag clear. The timeout of 300 seconds holds
// until setcfg replaces it with 120.
rphclient_t::rphclient_t()
{
    setlocal(true);
    setrtimeo(brm::period_t(300, brm::iv_second));
}

// The controller is left out of the initializer list, so it is default-constructed, while the flag
// word, and with it the mode that islocal reports, is taken from the source.
rphclient_t::rphclient_t(const rphclient_t& other) : rpccli_t(other), m_mutex(other.m_mutex), m_flags(other.m_flags) {}

// The controller is not assigned: the target keeps the one it has, in whatever state that is.
rphclient_t& rphclient_t::operator=(const rphclient_t& other)
{
    if (this != &other) {
        rpccli_t::operator=(other);
        m_mutex = other.m_mutex;
        m_flags = other.m_flags;
    }
    return *this;
}

void rphclient_t::setflags(xword_t mask, bool on)
{
    // Bits outside the mask survive. With mask 2, an old word of 1 becomes 3 when switched on, and
    // 3 becomes 1 when switched off.
    const xword_t old = m_flags.echo();
    m_flags.exchange(on ? old | mask : old & ~mask);
}

// Modes and power.

bool rphclient_t::setlocal(bool local)
{
    // From here on this tracks the connection as it really is, not as requested: a disconnect that
    // fails leaves it true, a connect that fails leaves it false.
    bool connected = isconnected();
    if (local && connected)
        connected = !disconnect();
    else if (!local && !connected)
        connected = connect();
    // The flag follows the outcome, so a failed switch to remote leaves the client local. The
    // result tells whether the requested mode was reached: for local false and a failed connect,
    // false != false gives false.
    setflags(remote, connected);
    return local != connected;
}

bool rphclient_t::setcfg(const brm::config_t& cfg)
{
    brm::map_t items;
    if (!cfg.getentmap(textof("main"), textof("rphcli"), textof("="), textof("&"), false, items))
        return false;
    string_t service, host, port;
    brm::config_t::getmapitem(textof("service"), items, service);
    brm::config_t::getmapitem(textof("host"), items, host);
    brm::config_t::getmapitem(textof("port"), items, port);
    const brm::address_t to(service, host, dirdb::str2num(port), brm::as_ipv4, 0);
    // The stream is only set up here; the connection is made when setlocal(false) calls connect.
    setstream(brm::stream_p(brm::stream_t(brm::terminal_p(brm::csockterm_t(to, brm::st_stream), true), 0), true));
    setrtimeo(brm::period_t(120, brm::iv_second));
    setphrase(string_t());
    return true;
}

bool rphclient_t::powerup(const brm::config_t& cfg)
{
    powerdown();
    if (!m_phone.powerup())
        return false;
    if (!setcfg(cfg))
        return false;
    // Power-up ends in local mode even though a server is configured; going remote takes a
    // separate setlocal(false). This call also rewrites the remote flag, which powerdown doesn't
    // touch.
    return setlocal(true);
}

void rphclient_t::powerdown()
{
    if (islocal())
        m_phone.powerdown();
    else
        disconnect();
}

// Remote exchanges.

template <class R, class F>
R rphclient_t::exchange(R fail, F member)
{
    // Without the lock the member is not run at all and nothing is sent. The r-members don't lock
    // for themselves, so they have to be called through here.
    if (!lockmutex())
        return fail;
    // Released when the scope ends, also by an error.
    struct unlocker_s {
        rphclient_t& c;
        ~unlocker_s() { c.unlockmutex(); }
    } unlock{*this};
    // The result is built before the unlocker's destructor runs, so sending, waiting and
    // unwrapping the reply all happen under the mutex.
    return member();
}

bool rphclient_t::call(rphop_t op, const union_t& argument, union_t& result)
{
    // Cleared first, so that a result left from an earlier call can't be taken for this reply.
    result = union_t();
    return doexecute(op, argument, result);
}

bool rphclient_t::askflag(rphop_t op, const union_t& argument)
{
    union_t result;
    bool answer = false;
    // The strict read accepts only a bool. A server's plain false and a failed exchange look the
    // same to the caller.
    return call(op, argument, result) && result.getvalue(lvalue_t(&answer, brm::tid_bool1), true) && answer;
}

bool rphclient_t::askflag(rphop_t op) { return askflag(op, nothing()); }

bool rphclient_t::rislocalno(const string_t& number) { return askflag(rph_islocalno, union_t(rvalue_t(number))); }

// A record from its default: what the reply's form holds is read into it,
// up to the first element of another type.
template <class R>
R rphclient_t::askrecord(rphop_t op)
{
    // The result of unwrap is dropped on purpose of the partial read: a volume reply of xword,
    // bool, string yields micgain and onhold from the server and defaults for the rest.
    R record;
    union_t result;
    if (call(op, nothing(), result))
        unwrap(result, record);
    return record;
}

telvol_t rphclient_t::rgetvolume() { return askrecord<telvol_t>(rph_getvolume); }

vesklca_t rphclient_t::rgetstate() { return askrecord<vesklca_t>(rph_getstate); }

string_t rphclient_t::rgetdevname()
{
    string_t name;
    union_t result;
    if (!call(rph_getdevname, nothing(), result) ||
        !result.getvalue(lvalue_t(name), true))
        return string_t();
    return name;
}

void rphclient_t::rsetdevinfo(xword_t count, const brm::vector_t& demos)
{
    union_t result;
    // The reply is awaited but its bool is not looked at, so the caller learns nothing of a
    // failure.
    call(rph_setdevinfo, union_t(rvalue_t(itemsof({rvalue_t(&count, brm::tid_xword), rvalue_t(demos)}))), result);
}

bool rphclient_t::rsetenv(const dirdb::lcadata_t& lca, const brm::cgienv_t& form, bool scan)
{
    const union_t wrapped = wrap(lca);
    return askflag(rph_setenv,
                   union_t(rvalue_t(itemsof({rvalue_t(wrapped), rvalue_t(form), rvalue_t(&scan, brm::tid_bool1)}))));
}

bool rphclient_t::rsendbcast(bool waitanswer, const string_t& number, const variant_t& params)
{
    return askflag(rph_sendbcast, union_t(rvalue_t(itemsof({rvalue_t(&waitanswer, brm::tid_bool1),
                                                             rvalue_t(number), rvalue_t(params)}))));
}

bool rphclient_t::rperform(brm::lineop_t op)
{
    // The value is built from an address and a type id, so it must point at a real xword_t, not at
    // the enum.
    const xword_t code = xword_t(op);
    return askflag(rph_perform, union_t(rvalue_t(&code, brm::tid_xword)));
}

bool rphclient_t::rperform(brm::lineop_t op, const variant_t& args)
{
    const xword_t code = xword_t(op);
    return askflag(rph_performwith, union_t(rvalue_t(itemsof({rvalue_t(&code, brm::tid_xword), rvalue_t(args)}))));
}

void rphclient_t::ronestep(bool wait)
{
    union_t result;
    call(rph_onestep, union_t(rvalue_t(&wait, brm::tid_bool1)), result);
}

void rphclient_t::rpolldev(xword_t seconds)
{
    union_t result;
    call(rph_polldev, union_t(rvalue_t(&seconds, brm::tid_xword)), result);
}

bool rphclient_t::rdoxform(string_t& number, bool applyrules)
{
    union_t result;
    if (!call(rph_doxform, union_t(rvalue_t(itemsof({rvalue_t(number), rvalue_t(&applyrules, brm::tid_bool1)}))),
              result))
        return false;
    variant_t reply;
    bool answer = false;
    string_t changed;
    // The count is tested first so that a short reply gives false instead of raising. The string
    // goes into a local, and the caller's number stays as it was unless both elements are read.
    if (!result.getvalue(lvalue_t(reply), true) || reply.getcount() < 2 ||
        !reply.getvalueat(0, lvalue_t(&answer, brm::tid_bool1), true) || !reply.getvalueat(1, lvalue_t(changed), true))
        return false;
    // The number is taken over whatever the answer says: a reply of [false, "123"] sets it to 123
    // and returns false.
    number = changed;
    return answer;
}

// The operations: the controller's in local mode, rph in remote mode.

bool rphclient_t::isready() { return islocal() ? m_phone.isready() : exchange(false, [&] { return risready(); }); }

bool rphclient_t::isbcasting()
{
    // The operations here share this shape: the mode is tested first, and only the remote branch
    // takes the mutex. The lambda may capture by reference because it runs before exchange
    // returns.
    return islocal() ? m_phone.isbcasting() : exchange(false, [&] { return risbcasting(); });
}

bool rphclient_t::islocalno(const string_t& number)
{
    return islocal() ? m_phone.islocalno(number) : exchange(false, [&] { return rislocalno(number); });
}

bool rphclient_t::hassupdev() { return islocal() ? m_phone.hassupdev() : exchange(false, [&] { return rhassupdev(); }); }

bool rphclient_t::getrundemo()
{
    return islocal() ? m_phone.getrundemo() : exchange(false, [&] { return rgetrundemo(); });
}

telvol_t rphclient_t::getvolume()
{
    // This default serves only when the mutex is not obtained; after a failed call the default
    // comes from askrecord.
    return islocal() ? m_phone.getvolume() : exchange(telvol_t(), [&] { return rgetvolume(); });
}

vesklca_t rphclient_t::getstate()
{
    return islocal() ? m_phone.getstate() : exchange(vesklca_t(), [&] { return rgetstate(); });
}

string_t rphclient_t::getdevname()
{
    return islocal() ? m_phone.getdevname() : exchange(string_t(), [&] { return rgetdevname(); });
}

void rphclient_t::setdevinfo(xword_t count, const brm::vector_t& demos)
{
    // The remote member returns void, so the comma expression gives exchange a bool to return,
    // which is ignored; onestep and polldev do the same.
    if (islocal())
        m_phone.setdevinfo(count, demos);
    else
        exchange(true, [&] { return rsetdevinfo(count, demos), true; });
}

bool rphclient_t::setenv(const dirdb::lcadata_t& lca, const brm::cgienv_t& form, bool scan)
{
    return islocal() ? m_phone.setenv(lca, form, scan) : exchange(false, [&] { return rsetenv(lca, form, scan); });
}

bool rphclient_t::setenv(const dirdb::lcadata_t& lca, const brm::cgienv_t& form, bool scan, brm::xword_t only)
{
    return islocal() ? m_phone.setenv(lca, form, scan, only)
                     : exchange(false, [&] { return rsetenv(lca, form, scan); });
}

bool rphclient_t::stopphone() { return islocal() ? m_phone.stopphone() : exchange(false, [&] { return rstopphone(); }); }

bool rphclient_t::pausephone()
{
    return islocal() ? m_phone.pausephone() : exchange(false, [&] { return rpausephone(); });
}

bool rphclient_t::resumephone()
{
    return islocal() ? m_phone.resumephone() : exchange(false, [&] { return rresumephone(); });
}

bool rphclient_t::startphone()
{
    return islocal() ? m_phone.startphone() : exchange(false, [&] { return rstartphone(); });
}

bool rphclient_t::restartphone()
{
    return islocal() ? m_phone.restartphone() : exchange(false, [&] { return rrestartphone(); });
}

bool rphclient_t::broadcast(bool waitanswer, string_t& number, const variant_t& params)
{
    // The local controller is handed the caller's own string, while the remote path takes it as
    // const and leaves it unchanged.
    if (islocal())
        return m_phone.sendbcast(waitanswer, number, params);
    return exchange(false, [&] { return rsendbcast(waitanswer, number, params); });
}

bool rphclient_t::doxform(string_t& number, bool applyrules)
{
    return islocal() ? m_phone.doxform(number, applyrules)
                     : exchange(false, [&] { return rdoxform(number, applyrules); });
}

void rphclient_t::onestep(bool wait)
{
    // In remote mode the mutex is held until the step is answered or fails, so no other remote
    // operation of this client can start meanwhile.
    if (islocal())
        m_phone.onestep(wait);
    else
        exchange(true, [&] { return ronestep(wait), true; });
}

void rphclient_t::polldev(xword_t seconds)
{
    if (islocal())
        m_phone.polldev(seconds);
    else
        exchange(true, [&] { return rpolldev(seconds), true; });
}

bool rphclient_t::perform1(brm::lineop_t op)
{
    return islocal() ? m_phone.perform(op) : exchange(false, [&] { return rperform(op); });
}

bool rphclient_t::perform1(brm::lineop_t op, const variant_t& args)
{
    // Commands with arguments travel under their own id, 22, because their argument is a variant;
    // the overload above sends a bare xword under 21.
    return islocal() ? m_phone.perform(op, args) : exchange(false, [&] { return rperform(op, args); });
}

} // namespace dialer
