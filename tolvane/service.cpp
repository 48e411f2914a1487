// service: the application HTTP service and its per-peer servers with
// their session registries (see service.h).
#include "tolvane/service.h"
#include "tolvane/literal.h"

#include "brumel/io/adtent.h"
#include "brumel/platform/osdsk.h"
#include "brumel/platform/osmem.h"
#include "brumel/platform/ossock.h"
#include "brumel/platform/ostty.h"
#include "brumel/platform/oswav.h"
#include "brumel/platform/osrun.h"
#include "brumel/sync/adtskt.h"
#include "brumel/sync/adtthd.h"
#include "libdirdb/dbacfg.h"
#include "libdirdb/dbacli.h"
#include "libdirdb/dbahlp.h"
#include "libdirdb/dbalog.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {

using brm::rvalue_t;
using brm::webmsg_t;

namespace {

// The longest single wait of the idle poll: a stop asked meanwhile is seen
// at least this often.
const brm::period_t pollslice(250, brm::iv_millisecond);

constexpr xword_t info = 0;
constexpr xword_t warning = 2;

// Digits of the cookie: the name, the session id and the secret.
constexpr size_t namedigits = 8;
constexpr size_t iddigits = 16;
constexpr size_t secretdigits = 32;

std::string plain(const string_t& s)
{
    std::string out;
    for (xword_t i = 0; i < s.getlength(); ++i)
        out += char(s[i] & 0xFF);
    return out;
}

string_t text(const std::string& s) { return string_t(brm::strhdl_t(s.data(), 1, xword_t(s.size()))); }

std::string hex8(xword_t n)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08X", unsigned(n));
    return digits;
}

// Eight hexadecimal digits of either case; nothing else.
bool readhex8(const std::string& s, xword_t& n)
{
    if (s.size() != namedigits || !std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c); }))
        return false;
    n = xword_t(std::stoul(s, nullptr, 16));
    return true;
}

bool sameupper(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::toupper(x) == std::toupper(y);
           });
}

std::string trimmed(const std::string& s)
{
    const auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0xA0; };
    size_t a = 0, b = s.size();
    while (a < b && blank(s[a]))
        ++a;
    while (b > a && blank(s[b - 1]))
        --b;
    return s.substr(a, b - a);
}

// An address as text without its leading separators.
string_t bare(const string_t& address)
{
    std::string s = plain(address);
    s.erase(0, s.find_first_not_of("/\\"));
    return text(s);
}

// When the session last served: the later of its access and change times.
bool lastactive(session_t& s, brm::date_t& when)
{
    if (!s.lock())
        return false;
    const brm::dateline_t& times = s.gettimes();
    when = times.getadate().comparewith(times.getmdate()).lt() ? times.getmdate() : times.getadate();
    s.unlock();
    return true;
}

// The items of entry "http"; false when the entry is missing.
bool httpitems(const brm::config_t& config, brm::map_t& items)
{
    return config.getentmap(lit("main"), lit("http"), lit("="), lit("&"), false, items);
}

string_t httpitem(const brm::map_t& items, const char* key)
{
    string_t value;
    brm::config_t::getmapitem(lit(key), items, value);
    return value;
}

// Whether host is one of the "," separated hosts of list.
bool listed(const string_t& list, const string_t& host)
{
    const std::string all = plain(list), wanted = plain(host);
    size_t start = 0;
    while (start <= all.size()) {
        const size_t end = std::min(all.find(',', start), all.size());
        if (!wanted.empty() && trimmed(all.substr(start, end - start)) == wanted)
            return true;
        start = end + 1;
    }
    return false;
}

// The items of an entry of section "main"; none when it is missing.
std::vector<std::pair<std::string, std::string>> entryitems(const brm::config_t& config, const char* entry)
{
    std::vector<std::pair<std::string, std::string>> items;
    brm::map_t map;
    if (!config.getentmap(lit("main"), lit(entry), lit("="), lit("&"), false, map))
        return items;
    brm::union_t key, value;
    for (brm::pospos_t c = map.movefirst(key, value); !c.isnil(); c = map.movenext(c, key, value))
        items.emplace_back(plain(static_cast<const brm::string_t&>(key.getvalue())),
                           plain(static_cast<const brm::string_t&>(value.getvalue())));
    return items;
}

// The number n of a key "<prefix>n" with n from 1 to most; 0 otherwise.
xword_t keynumber(const std::string& key, const std::string& prefix, xword_t most)
{
    if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0)
        return 0;
    const std::string digits = key.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 3)
        return 0;
    const xword_t n = xword_t(std::stoul(digits));
    return n >= 1 && n <= most ? n : 0;
}

// The serial ports, drives and wave devices of the settings; a missing
// entry leaves its table empty (but for drive "C:").
void loaddevices(const brm::config_t& config)
{
    std::vector<brm::os_ttyport_t> ports;
    for (const auto& [key, path] : entryitems(config, "ports"))
        if (const xword_t n = keynumber(key, "com", 8); n != 0 && !path.empty())
            ports.push_back({n - 1, path});
    brm::os_setttyports(ports);
    // "C:" is the root, whatever the settings say.
    std::vector<brm::os_drive_t> drives{{"C:", "/", "", "", brm::os_medianone}};
    for (const auto& [key, mount] : entryitems(config, "drives"))
        if (key.size() == 1 && key[0] >= 'd' && key[0] <= 'z' && !mount.empty())
            drives.push_back({std::string(1, char(key[0] - 'a' + 'A')) + ":", mount, "", "", brm::os_medianone});
    brm::os_setdrivetable(drives);
    // The n-th device of a kind is the row of that place among its kind.
    std::vector<brm::os_wavedev_t> waves;
    for (const xword_t kind : {brm::wave_out, brm::wave_in}) {
        const std::string prefix = kind == brm::wave_out ? "out" : "in";
        const auto items = entryitems(config, "wave");
        for (xword_t n = 1;; ++n) {
            const auto at = std::find_if(items.begin(), items.end(),
                                         [&](const auto& item) { return keynumber(item.first, prefix, 99) == n; });
            if (at == items.end())
                break;
            brm::os_wavedev_t dev;
            dev.kind = kind;
            dev.name = at->first;
            dev.file = at->second;
            waves.push_back(dev);
        }
    }
    brm::os_setwavedevs(waves);
}

} // namespace

// ---------------------------------------------------------------- httpserver_t

namespace {

// The sessions kept past their server's end, each with its id (asking the
// session would wait on its lock); never freed with the process either,
// since their threads may still run at its exit.
struct keptsession_s {
    session_p session;
    string_t id;
};
struct kept_s {
    std::mutex lock;
    std::list<keptsession_s> sessions;
};
kept_s& kept()
{
    static kept_s* k = new kept_s;
    return *k;
}

// Lets go of the kept sessions whose threads have ended; under the lock.
void sweepkept(kept_s& k)
{
    k.sessions.remove_if([](keptsession_s& s) { return s.session->iscold(); });
}

// How long the process's end waits for the threads of kept sessions.
constexpr int keptexitwait_s = 10;

// A thread object for the calling thread while it runs f.
class keptlog_t final : public brm::thread_t {
public:
    explicit keptlog_t(std::function<void()> f) : thread_t(0, 0, true), m_f(std::move(f)) {}
    void threadproc() override { m_f(); }

private:
    std::function<void()> m_f;
};

// The exit's handlers run in reverse order of registration, and each
// static's destructor is registered as the static is built: the statics
// built after this handler (the listings client, the phone clients, types
// first used late) are gone by the time it runs. So the wait belongs to
// main's end, before the exit begins (httpserver_t::endkept, from the
// host's main and a test program's end), and this handler, registered the
// first time a stop keeps a session, is only the last resort of an exit
// that came another way: there it at least fails the process where a
// user's data was not saved, rather than let it report success.
void awaitkeptatexit() { httpserver_t::endkept(); }

using steady = std::chrono::steady_clock;

// When the program's stop began, as steady milliseconds; 0 while none has.
std::atomic<int64_t> stopbegan{0};

int64_t steadyms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady::now().time_since_epoch()).count();
}

} // namespace

void httpserver_t::stopbegins(bool on) { stopbegan.store(on ? steadyms() : 0); }

brm::period_t httpserver_t::getendwait()
{
    // The logout's wait and two seconds for the rest of its work, or for
    // the sessions whose calls the stop then cut.
    return brm::period_t(dirdb::rdbclient_t::logoutwait().getvalueas(brm::iv_second) + 2, brm::iv_second);
}

xword_t httpserver_t::countkept()
{
    kept_s& k = kept();
    const std::lock_guard<std::mutex> hold(k.lock);
    sweepkept(k);
    return xword_t(k.sessions.size());
}

bool httpserver_t::awaitkept(const brm::period_t& limit)
{
    const int64_t by = steadyms() + int64_t(limit.getvalueas(brm::iv_millisecond));
    while (countkept() > 0) {
        if (steadyms() >= by)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void httpserver_t::endkept()
{
    if (awaitkept(brm::period_t(keptexitwait_s, brm::iv_second)))
        return;
    std::vector<keptsession_s> left;
    {
        kept_s& k = kept();
        const std::lock_guard<std::mutex> hold(k.lock);
        sweepkept(k);
        left.assign(k.sessions.begin(), k.sessions.end());
    }
    // The last one may have ended since the wait.
    if (left.empty())
        return;
    const auto writeall = [&left] {
        for (keptsession_s& each : left) {
            const string_t user = each.session->getuser().sharedname();
            if (user.isempty())
                dirdb::writelog(warning, lit("Session ") + each.id + lit(" still ran at the end"));
            else
                dirdb::writelog(warning, lit("Data not saved: session ") + each.id + lit(" of user ") + user);
        }
    };
    // The log's locks are a thread object's: main's thread has none once
    // the host's has ended.
    if (brm::thread_t::getcurrent() != nullptr)
        writeall();
    else
        keptlog_t(writeall).execute();
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
}

const httpserver_t& httpserver_t::sample()
{
    static const httpserver_t s;
    return s;
}

httpserver_t::httpserver_t(const brm::serverinfo_t& info) : websvr_t(info)
{
    if (!info.extra.getvalueat(0, brm::lvalue_t(m_config), true))
        BRM_RAISE(brm::err::failed);
    readsettings();
}

httpserver_t::httpserver_t(const httpserver_t& other)
    : websvr_t(other), m_hosts(other.m_hosts), m_sessions(other.m_sessions), m_config(other.m_config),
      m_proxies(other.m_proxies), m_limit(other.m_limit), m_logins(other.m_logins), m_made(other.m_made),
      m_used(other.m_used)
{
}

httpserver_t& httpserver_t::operator=(const httpserver_t& other)
{
    if (this != &other) {
        websvr_t::operator=(other);
        m_hosts = other.m_hosts;
        m_sessions = other.m_sessions;
        m_config = other.m_config;
        m_proxies = other.m_proxies;
        m_limit = other.m_limit;
        m_made = other.m_made;
        m_used = other.m_used;
        m_logins = other.m_logins;
    }
    return *this;
}

// The thread calls this class's operations: it ends before the class does.
httpserver_t::~httpserver_t() noexcept(false)
{
    if (ishot())
        join();
    if (m_bell)
        m_bell->detach();
}

void httpserver_t::readsettings()
{
    brm::map_t items;
    if (!httpitems(m_config, items))
        return;
    m_proxies = httpitem(items, "proxies");
    const string_t most = httpitem(items, "sessions");
    if (!most.isempty())
        m_limit = std::max<xword_t>(1, dirdb::str2num(most));
    const string_t logins = httpitem(items, "logins");
    if (!logins.isempty())
        m_logins = std::make_shared<loginroom_t>(std::max<xword_t>(1, dirdb::str2num(logins)));
}

brm::server_p httpserver_t::createinstance(const brm::serverinfo_t& info)
{
    brm::server_p made(httpserver_t(info), true);
    static_cast<httpserver_t&>(made.getobjref()).setwaitlimit(waitlimit);
    return made;
}

bool httpserver_t::serverinit()
{
    if (!websvr_t::serverinit())
        return false;
    m_hosts.clear();
    m_bell = std::make_shared<reapbell_t>(getwaker());
    dirdb::writelog(info, peerhost(), lit("Http server started...") + text(std::to_string(getsvrid())));
    setitimeo(brm::period_t(30, brm::iv_minute));
    return true;
}

void httpserver_t::servertini()
{
    websvr_t::servertini();
    // The browsers' next pages say why: the program's stop, which may start
    // the service again in this process, or this server's quiet time.
    const bool stopping = stopbegan.load() != 0;
    for (entry_s& each : m_sessions)
        if (each.session.isnotnil()) {
            keepended(each, stopping);
            letgo(each.session);
            m_logins->release(&each.session.getobjref());
        }
    // Outside the program's stop the sessions are waited for to the end,
    // each logout bounded by its own wait on the listings server, and
    // nothing is cut: the client serves every user after this. Once the
    // stop has begun (also while this server was already ending) every
    // server waits until the same moments from its start, however many
    // there are.
    const int64_t slice = int64_t(getidlewait().getvalueas(brm::iv_millisecond));
    const int64_t cutafter = int64_t(dirdb::rdbclient_t::logoutwait().getvalueas(brm::iv_millisecond));
    const int64_t keepafter = int64_t(getendwait().getvalueas(brm::iv_millisecond));
    bool cut = false;
    for (sweepending(); !m_ending.empty(); sweepending()) {
        const int64_t began = stopbegan.load();
        const int64_t now = steadyms();
        if (began != 0 && now >= began + keepafter)
            break;
        // Every logout has had its wait on the listings server by then: a
        // thread still running waits on it (a page in a long call, or a
        // logout behind one), and the client's calls are cut, so that it
        // ends too, its user's data saved; those still waiting their turn
        // are asked now.
        if (began != 0 && !cut && now >= began + cutafter) {
            cut = true;
            dirdb::rdbclient_t::getrdbc().cutcalls(true);
            for (ending_s& each : m_ending)
                if (!each.asked) {
                    each.asked = true;
                    stopsession(each.session.getobjref());
                }
            continue;
        }
        const int64_t next = began == 0 ? now + slice : began + (cut ? keepafter : cutafter);
        brm::os_pollsocks(nullptr, 0, xword_t(std::clamp<int64_t>(next - now, 0, slice)), &getwaker());
    }
    // A thread still running outlives this server: its session is kept, not
    // freed under it.
    if (!m_ending.empty()) {
        static std::once_flag registered;
        std::call_once(registered, [] { std::atexit(awaitkeptatexit); });
        kept_s& k = kept();
        const std::lock_guard<std::mutex> hold(k.lock);
        sweepkept(k);
        for (ending_s& each : m_ending) {
            const string_t id = each.session->getid();
            dirdb::writelog(warning, lit("Failed to stop session ") + id);
            k.sessions.push_back({each.session, id});
        }
        m_ending.clear();
    }
    if (m_bell)
        m_bell->detach();
    dirdb::writelog(info, peerhost(), lit("Http server exited...") + text(std::to_string(getsvrid())));
}

bool httpserver_t::pull()
{
    reapsessions();
    return websvr_t::pull();
}

bool httpserver_t::endpull()
{
    if (isconnected())
        return false;
    // With no session and no connection nothing is left to serve: the slot
    // goes back now, unless a connection came meanwhile. A session let go
    // that still ends is waited for first.
    if (m_sessions.empty() && m_ending.empty())
        return retire();
    awaitclient(nextreap());
    return false;
}

bool httpserver_t::awaitclient(const brm::period_t& limit)
{
    if (countqueue() > 0)
        return true;
    if (isretired() || isbreaking())
        return false;
    const double ms = limit.getvalueas(brm::iv_millisecond);
    brm::os_pollsocks(nullptr, 0, ms <= 0 ? 0 : xword_t(std::min(ms, 4e9)), &getwaker());
    return countqueue() > 0;
}

bool httpserver_t::awaitack(const brm::period_t&)
{
    // The control's bit is set: the loop's wait for a connection ends now.
    brm::os_wake(getwaker());
    return websvr_t::awaitack(getshorttimeo());
}

bool httpserver_t::input(webmsg_t& m)
{
    m.setlimit(bodylimit);
    return websvr_t::input(m);
}

bool httpserver_t::dispatch(webmsg_t& m)
{
    // A method no one knows, or a target that is no path (a whole URL, "*"
    // of a server-wide request or of a newer protocol's preface), is answered
    // here: no session serves it.
    const bool known = m.getreqtype() != brm::wr_extensn;
    const string_t target = m.getrequri();
    if (!known || target.isempty() || target[0] != '/') {
        dirdb::writelog(info, peerid(m), lit("Bad message format."));
        refusewith(brm::weberr_t(known ? 400 : 501));
        return true;
    }
    session_p s;
    if (!findsession(m, s) && !createsession(m, s)) {
        dirdb::writelog(warning, peerid(m), lit("Session limit reached."));
        refusefull(m);
        return true;
    }
    // What a client says of itself is not the address the sessions log,
    // nor which of its cookies the replies expire.
    if (!markpeer(m, peerid(m)) || !m.insheader(lit(session_t::dropheader), straycookies(m, *s), true))
        return false;
    return queuerequest(m, s);
}

void httpserver_t::refusefull(webmsg_t&) { refusewith(brm::weberr_t(503)); }

void httpserver_t::refusewith(brm::weberr_t code)
{
    if (sendstatus(code, string_t()) && sendheader(brm::wh_content_length, lit("0")) &&
        sendheader(brm::wh_connection, lit("close")))
        sendheaderend();
    closestream();
}

void httpserver_t::trackbadisp(webmsg_t& m)
{
    dirdb::writelog(info, peerid(m), lit("Bad message dispatch."));
    closestream();
}

void httpserver_t::trackturned(const brm::address_t& peer)
{
    dirdb::writelog(warning, lit("Denying http connection to ") + bare(peer.getpath(brm::ai_host | brm::ai_port)));
}

void httpserver_t::trackbadmsg(webmsg_t& m)
{
    dirdb::writelog(info, peerid(m), lit("Bad message format."));
    closestream();
}

string_t httpserver_t::peerhost()
{
    if (m_peerhost.isempty())
        m_peerhost = bare(getpeerad(brm::ai_host));
    return m_peerhost;
}

string_t httpserver_t::peerid(const webmsg_t& m, const string_t& proxies, const string_t& peerhost)
{
    if (!listed(proxies, peerhost))
        return peerhost;
    std::string forwarded = plain(m.getxhdrvalue(lit("x-forwarded-for")));
    std::transform(forwarded.begin(), forwarded.end(), forwarded.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return forwarded.empty() || forwarded == "unknown" ? peerhost : text(forwarded);
}

string_t httpserver_t::loggable(const string_t& text)
{
    std::string out;
    for (xword_t i = 0; i < text.getlength(); ++i) {
        const xword_t c = text[i];
        if (c < 0x20 || c == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", unsigned(c));
            out += esc;
        } else
            out += char(c & 0xFF);
    }
    return tolvane::text(out);
}

bool httpserver_t::samesecret(const string_t& given, const string_t& cookie)
{
    const std::string whole = plain(cookie);
    const size_t eq = whole.find('=');
    const std::string own = eq == std::string::npos ? std::string() : whole.substr(eq + 1, iddigits + secretdigits);
    const std::string mine = plain(given);
    if (own.size() != iddigits + secretdigits || mine.size() != own.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < own.size(); ++i)
        diff |= static_cast<unsigned char>(own[i] ^ mine[i]);
    return diff == 0;
}

namespace {

// A piece of a request's cookie that may name a session: a name of at
// least eight characters whose first eight are hexadecimal digits, and a
// value of at least the id's and the secret's digits.
struct cookiepiece_s {
    xword_t identity = 0;
    // The first eight characters of the name, "=", the id and the secret.
    std::string whole;
    // The id and the secret.
    std::string value;
    // Written as this program writes its cookies, and nothing else.
    bool ours = false;
};

std::vector<cookiepiece_s> cookiepieces(const std::string& cookie)
{
    std::vector<cookiepiece_s> pieces;
    size_t start = 0;
    while (start <= cookie.size()) {
        const size_t end = std::min(cookie.find(';', start), cookie.size());
        const std::string piece = trimmed(cookie.substr(start, end - start));
        start = end + 1;
        const size_t eq = piece.find('=');
        if (eq == std::string::npos || eq < namedigits)
            continue;
        cookiepiece_s p;
        p.value = piece.substr(eq + 1, iddigits + secretdigits);
        if (p.value.size() < iddigits + secretdigits || !readhex8(piece.substr(0, namedigits), p.identity))
            continue;
        p.whole = piece.substr(0, namedigits) + "=" + p.value;
        const auto upperhex = [](unsigned char c) { return std::isdigit(c) || (c >= 'A' && c <= 'F'); };
        p.ours = eq == namedigits && piece.size() == eq + 1 + p.value.size() &&
                 std::all_of(p.whole.begin(), p.whole.end(), [&](unsigned char c) { return c == '=' || upperhex(c); });
        pieces.push_back(p);
    }
    return pieces;
}

// The entry of the live session the piece names, by its id and identity;
// the end when none.
template <class list_tt>
auto findlive(list_tt& sessions, const cookiepiece_s& p) -> decltype(sessions.begin())
{
    const std::string id = p.value.substr(0, iddigits);
    const auto at = std::find_if(sessions.begin(), sessions.end(),
                                 [&](const auto& e) { return e.session.isnotnil() && sameupper(plain(e.id), id); });
    return at == sessions.end() || at->session->identity() != p.identity ? sessions.end() : at;
}

// The cookies of sessions that ended, with why, for every server of the
// program (a browser's next server may be a new one): the newest kept.
constexpr size_t endedlimit = 1024;
struct endedrecord_s {
    std::mutex lock;
    std::deque<std::pair<std::string, session_t::ended_e>> ended;
};
endedrecord_s& endedrecord()
{
    static endedrecord_s r;
    return r;
}

} // namespace

void httpserver_t::keepended(const entry_s& e, bool stopping)
{
    // A cookie that never came back is held by no browser that keeps one.
    if (!e.confirmed || e.session.isnil())
        return;
    const session_t& s = *e.session;
    // A user's session ended idle; one without says what it was told
    // before, until the program's stop, which ended every session.
    const session_t::ended_e why = stopping      ? session_t::ended_e::restarted
                                   : s.hasuser() ? session_t::ended_e::idle
                                                 : s.getended();
    const std::string cookie = plain(s.getcookie());
    endedrecord_s& r = endedrecord();
    const std::lock_guard<std::mutex> hold(r.lock);
    r.ended.emplace_back(cookie.substr(0, cookie.find(';')), why);
    if (r.ended.size() > endedlimit)
        r.ended.pop_front();
}

session_t::ended_e httpserver_t::whyended(const webmsg_t& m) const
{
    bool earlier = false, unknown = false;
    for (const cookiepiece_s& p : cookiepieces(plain(m.gethdrvalue(brm::wh_cookie)))) {
        {
            endedrecord_s& r = endedrecord();
            const std::lock_guard<std::mutex> hold(r.lock);
            const auto at = std::find_if(r.ended.rbegin(), r.ended.rend(),
                                         [&](const auto& each) { return each.first == p.whole; });
            if (at != r.ended.rend())
                return at->second;
        }
        // A live session's cookie with another secret (one it held before
        // a login) was made here all the same.
        if (!p.ours || findlive(m_sessions, p) != m_sessions.end())
            continue;
        // Of the program's form and no session of this start: one that
        // carries the installation's keyed half came from an earlier start.
        if (session_t::madehere(p.whole))
            earlier = true;
        else
            unknown = true;
    }
    return earlier ? session_t::ended_e::restarted : unknown ? session_t::ended_e::unknown : session_t::ended_e::none;
}

bool httpserver_t::findsession(const webmsg_t& m, session_p& s)
{
    const std::string cookie = plain(m.gethdrvalue(brm::wh_cookie));
    if (cookie.empty() || m_sessions.empty())
        return false;
    // A browser whose requests crossed a restart may hold the cookies of two
    // live sessions, in any order: the one with a user wins, else the one
    // used last.
    auto best = m_sessions.end();
    for (const cookiepiece_s& p : cookiepieces(cookie)) {
        const auto at = findlive(m_sessions, p);
        if (at == m_sessions.end())
            continue;
        if (!samesecret(text(p.value), at->session->getcookie())) {
            dirdb::writelog(warning, peerid(m), lit("Possibly hijacked session."));
            continue;
        }
        if (best == m_sessions.end() || ranksabove(*at, *best))
            best = at;
    }
    if (best == m_sessions.end())
        return false;
    // The peer's text is made only when some host is listed.
    if (!m_hosts.empty())
        m_hosts.erase(plain(peerid(m)));
    best->confirmed = true;
    best->used = ++m_used;
    s = best->session;
    return true;
}

bool httpserver_t::ranksabove(const entry_s& a, const entry_s& b)
{
    const bool user = a.session->hasuser();
    return user != b.session->hasuser() ? user : a.used > b.used;
}

string_t httpserver_t::straycookies(const webmsg_t& m, const session_t& chosen) const
{
    std::string names;
    for (const cookiepiece_s& p : cookiepieces(plain(m.gethdrvalue(brm::wh_cookie)))) {
        if (!p.ours || p.identity == chosen.identity())
            continue;
        const auto at = findlive(m_sessions, p);
        // Another live session's cookie under another secret is left: the
        // browser may hold that session's renewed one under the same name.
        const bool stray = at == m_sessions.end() ? session_t::madehere(p.whole)
                                                  : samesecret(text(p.value), at->session->getcookie());
        const std::string name = p.whole.substr(0, namedigits);
        if (stray && names.find(name) == std::string::npos)
            names += (names.empty() ? "" : ",") + name;
    }
    return text(names);
}

bool httpserver_t::isfresh(const entry_s& e)
{
    return !e.confirmed && e.session.isnotnil() && !e.session->hasuser();
}

httpserver_t::list_t::iterator httpserver_t::leastactive(pick_e pick)
{
    auto oldest = m_sessions.end();
    brm::date_t when;
    for (auto at = m_sessions.begin(); at != m_sessions.end(); ++at) {
        session_t& s = at->session.getobjref();
        // A session serving a page would end only once the page has: it
        // makes no room.
        if (s.teststate(session_t::st_serving))
            continue;
        // Dropping a session drops what still waits for its thread.
        const bool fits = pick == pick_e::fresh ? isfresh(*at) && !s.haswaiting() : !s.hasuser();
        brm::date_t last;
        if (!fits || !lastactive(s, last))
            continue;
        if (oldest == m_sessions.end() || last.comparewith(when).lt()) {
            oldest = at;
            when = last;
        }
    }
    return oldest;
}

void httpserver_t::dropsession(list_t::iterator at, const string_t& source)
{
    dirdb::writelog(info, source, lit("Exited session...") + at->id);
    keepended(*at, false);
    if (at->session.isnotnil()) {
        letgo(at->session);
        m_logins->release(&at->session.getobjref());
    }
    const std::string peer = at->peer;
    const bool waited = !at->confirmed;
    m_sessions.erase(at);
    // The peer waits for a cookie no longer once none of its sessions does.
    if (waited && std::none_of(m_sessions.begin(), m_sessions.end(),
                               [&](const entry_s& e) { return !e.confirmed && e.peer == peer; }))
        m_hosts.erase(peer);
}

void httpserver_t::letgo(const session_p& s)
{
    m_ending.push_back(ending_s{s, s->hasuser()});
    sweepending();
}

void httpserver_t::sweepending()
{
    const auto ended = [](ending_s& e) { return e.asked && e.session->iscold(); };
    m_ending.remove_if(ended);
    bool loggingout = std::any_of(m_ending.begin(), m_ending.end(), [](const ending_s& e) { return e.asked && e.user; });
    for (ending_s& each : m_ending) {
        if (each.asked || (each.user && loggingout))
            continue;
        each.asked = true;
        if (!stopsession(each.session.getobjref()))
            loggingout = loggingout || each.user;
    }
    m_ending.remove_if(ended);
}

bool httpserver_t::createsession(const webmsg_t& m, session_p& s)
{
    const string_t peer = peerid(m);
    // A client that keeps no cookie makes a session each request: few such
    // are held, the least active of them making room.
    if (xword_t(std::count_if(m_sessions.begin(), m_sessions.end(), isfresh)) >= freshlimit) {
        const auto victim = leastactive(pick_e::fresh);
        if (victim != m_sessions.end())
            dropsession(victim, peerhost());
    }
    if (m_sessions.size() >= m_limit) {
        // Room comes first from a client that keeps no cookie, then from a
        // browser without a user; a user's session stays, however idle,
        // until it is reaped.
        auto victim = leastactive(pick_e::fresh);
        if (victim == m_sessions.end())
            victim = leastactive(pick_e::userless);
        if (victim == m_sessions.end())
            return false;
        dropsession(victim, peerhost());
    }
    const string_t id = text(hex8(getsvrid()) + hex8(++m_made));
    session_p made(session_t(m_config), true);
    session_t& session = made.getobjref();
    session.setloginroom(m_logins);
    session.setreapbell(m_bell);
    // The identity is drawn with the cookie; a clash with a live session
    // draws again.
    const auto clashes = [&] {
        return std::any_of(m_sessions.begin(), m_sessions.end(), [&](const entry_s& e) {
            return e.session.isnotnil() && e.session->identity() == session.identity();
        });
    };
    do
        session.setcookie(id);
    while (clashes());
    session.setended(whyended(m));
    m_sessions.push_back(entry_s{made, id, plain(peer)});
    m_sessions.back().used = ++m_used;
    s = made;
    if (!m_hosts.emplace(plain(peer), brm::date_t::getnow(true)).second)
        dirdb::writelog(warning, peer, lit("Unable to register host."));
    dirdb::writelog(info, peer, lit("Created session...") + id);
    dirdb::writelog(info, peer, lit("UserAgent: ") + loggable(m.gethdrvalue(brm::wh_user_agent)));
    dirdb::writelog(info, peer, lit("Referral: ") + loggable(m.gethdrvalue(brm::wh_referer)));
    return true;
}

bool httpserver_t::queuerequest(webmsg_t& m, session_p& s)
{
    session_t& session = s.getobjref();
    // A session with no room for the request: it is answered 503 here, on
    // the connection still the server's, as a full registry is.
    if (session.isfull()) {
        dirdb::writelog(warning, peerid(m), lit("Session overloaded, connection refused."));
        refusewith(brm::weberr_t(503));
    } else {
        webmsg_t request{webmsg_t::unwindowed_t()};
        m.delegate(request);
        brm::stream_t connection{brm::terminal_p(), 0};
        if (!deferstream(connection))
            return false;
        if (!session.postrequest(request, connection)) {
            // Only a queue cancelled meanwhile gets here: the session is
            // ending.
            dirdb::writelog(warning, peerid(request), lit("Session overloaded, connection refused."));
            brm::websvr_t::answerbare(connection, brm::weberr_t(503));
        } else {
            // The session's copies share the terminals now: these let go, so
            // that going they close nothing.
            request.handsoff();
            connection.handsoff();
        }
    }
    if (wakesession(session))
        return true;
    stopsession(session);
    return false;
}

void httpserver_t::reapsessions()
{
    sweepending();
    bool reaped = false;
    for (auto at = m_sessions.begin(); at != m_sessions.end();) {
        const auto next = std::next(at);
        bool expired = at->session.isnil();
        if (!expired) {
            session_t& s = at->session.getobjref();
            // A session asked to give up the line its call holds ends now.
            expired = s.isidle(timeoutof(*at)) || (s.yieldasked() && s.isidle(brm::period_t(0, brm::iv_second)));
        }
        if (expired) {
            dropsession(at, peerhost());
            reaped = true;
        }
        at = next;
    }
    // What the sessions held returns to the system, not only to the heap:
    // the arenas of their threads would keep it resident.
    if (reaped)
        brm::os_trimheap();
}

brm::period_t httpserver_t::timeoutof(const entry_s& e)
{
    return e.session->hasuser() ? getitimeo() : isfresh(e) ? getfreshtimeo() : getshorttimeo();
}

brm::period_t httpserver_t::nextreap()
{
    const double least = getidlewait().getvalueas(brm::iv_millisecond);
    const brm::date_t now = brm::date_t::getnow(true);
    double wait = getshorttimeo().getvalueas(brm::iv_millisecond);
    // A session let go ends with its page: looked in on soon.
    if (!m_ending.empty())
        wait = least;
    for (entry_s& e : m_sessions) {
        brm::date_t last;
        // A session sending a file or serving a request is not idle however
        // long it takes; it rings when the request is done.
        if (e.session.isnil() || e.session->teststate(session_t::st_sending | session_t::st_serving) ||
            !lastactive(e.session.getobjref(), last))
            continue;
        const double left =
            timeoutof(e).getvalueas(brm::iv_millisecond) - now.subasperiod(last, brm::iv_millisecond).getvalue();
        wait = std::min(wait, std::max(left, least));
    }
    return brm::period_t(wait, brm::iv_millisecond);
}

bool httpserver_t::stopsession(session_t& s)
{
    s.cancelqueue();
    if (s.ishot())
        s.control(brm::ctl_kill, true);
    return s.iscold();
}

bool httpserver_t::wakesession(session_t& s)
{
    // A running loop takes the request from its queue by itself: the wake
    // waits for an answer only when it starts the thread, so that this
    // server never waits while the session serves a page.
    if (s.control(brm::ctl_wake, s.hasstarted()))
        return true;
    dirdb::writelog(warning, lit("Failed to start session ") + s.getid());
    return false;
}

// ---------------------------------------------------------------- httpservice_t

namespace {

brm::serviceinfo_t serviceinfo()
{
    brm::serviceinfo_t info;
    info.peermode = brm::pm_host;
    return info;
}

} // namespace

const httpservice_t& httpservice_t::sample()
{
    static const httpservice_t s;
    return s;
}

httpservice_t::httpservice_t() : websvc_t(brm::tid_httpserver, serviceinfo()) {}

httpservice_t::httpservice_t(const httpservice_t& other)
    : websvc_t(other), m_flags(other.m_flags), m_config(other.m_config)
{
}

httpservice_t& httpservice_t::operator=(const httpservice_t& other)
{
    if (this != &other) {
        websvc_t::operator=(other);
        m_flags.exchange(other.m_flags.echo());
        m_config = other.m_config;
    }
    return *this;
}

// The thread calls this class's operations: it ends before the class does.
httpservice_t::~httpservice_t() noexcept(false)
{
    if (ishot()) {
        control(brm::ctl_stop, false);
        join();
    }
}

bool httpservice_t::start(bool nowait)
{
    if (!loadconfig())
        return false;
    // The phone service finds its modems through the port table.
    loaddevices(m_config);
    if (hasphone() && !m_phone.control(brm::ctl_start, false))
        return false;
    m_settled.setfalse();
    m_opened.exchange(0);
    httpserver_t::stopbegins(false);
    return websvc_t::start(nowait);
}

bool httpservice_t::stop(bool nowait)
{
    httpserver_t::stopbegins(true);
    if (hasphone() && !(m_phone.control(brm::ctl_stop, false) && m_phone.join()))
        return false;
    return websvc_t::stop(nowait) && join();
}

bool httpservice_t::pause(bool nowait)
{
    if (hasphone() && !m_phone.control(brm::ctl_pause, false))
        return false;
    return websvc_t::pause(nowait);
}

bool httpservice_t::resume(bool nowait)
{
    if (hasphone() && !m_phone.control(brm::ctl_resume, false))
        return false;
    return websvc_t::resume(nowait);
}

void httpservice_t::refreshsettings() { dirdb::initglobals(); }

bool httpservice_t::loadconfig()
{
    refreshsettings();
    brm::path_t base;
    if (!dirdb::getbasepath(base))
        return false;
    m_config.reset();
    if (!dirdb::loadsettings(base, m_config))
        return false;
    brm::map_t items;
    if (!httpitems(m_config, items))
        return false;
    const string_t phone = httpitem(items, "rphsvr");
    const bool on = !phone.isempty() && dirdb::str2num(phone) != 0;
    // The bounds across every machine: servers at once, and the bytes
    // their requests in progress hold together.
    const string_t servers = httpitem(items, "servers");
    setserverlimit(servers.isempty() ? stdservers : std::max<xword_t>(1, dirdb::str2num(servers)));
    const string_t held = httpitem(items, "heldmb");
    brm::websvr_t::setheldbudget(brm::ucard_t(held.isempty() ? stdheldmb : std::max<xword_t>(1, dirdb::str2num(held))) << 20);
    const xword_t was = m_flags.echo();
    m_flags.exchange(on ? (was | fl_phone) : (was & ~fl_phone));
    return true;
}

bool httpservice_t::renewsocket(brm::socket_t& s, string_t& phrase)
{
    brm::map_t items;
    if (!httpitems(m_config, items))
        return false;
    // Reusing the address: the pages' connections, which this side closes
    // first, wait out their close on the port, and a program started again
    // on it (an upgrade does so at once) must still bind it.
    const brm::address_t at(httpitem(items, "service"), httpitem(items, "host"),
                            dirdb::str2num(httpitem(items, "port")), brm::as_ipv4, brm::address_t::af_reuseaddr);
    s = loopbackunlessnamed(brm::socket_t(at, brm::st_stream, backlog));
    phrase = string_t();
    return dirdb::rdbclient_t::getrdbc().powerup(m_config);
}

bool httpservice_t::serviceinit()
{
    const bool ok = websvc_t::serviceinit();
    if (!ok)
        dirdb::rdbclient_t::getrdbc().shutdown();
    m_opened.exchange(ok ? 1 : 0);
    m_settled.settrue();
    return ok;
}

bool httpservice_t::awaitopened(const brm::period_t& limit)
{
    return m_settled.awaittrue(limit) && m_opened.echo() != 0;
}

bool httpservice_t::serviceidle()
{
    if (!websvc_t::serviceidle())
        return false;
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::milliseconds(int64_t(dirdb::getpolltimeo().getvalueas(brm::iv_millisecond)));
    while (!isbreaking() && clock::now() < end)
        if (pollsocket(5, pollslice) != 0)
            break;
    return !isstopping();
}

void httpservice_t::servicetini()
{
    websvc_t::servicetini();
    // A session kept past its server's end may be in a call of the listings
    // client still: the client is left to it, the program ending.
    if (httpserver_t::countkept() == 0)
        dirdb::rdbclient_t::getrdbc().shutdown();
}

void httpservice_t::trackdenied(const brm::address_t& peer)
{
    dirdb::writelog(warning, lit("Denying http connection to ") + bare(peer.getpath(brm::ai_host | brm::ai_port)));
}

bool httpservice_t::trackbotched(const brm::server_p& s)
{
    dirdb::writelog(warning, lit("Botched http connection to ") +
                                 bare(const_cast<brm::server_p&>(s).getobjref().getpeerad(brm::ai_host)));
    return true;
}

bool httpservice_t::createserver(brm::serverinfo_t& info, brm::server_p& s)
{
    info.extra.appendval(rvalue_t(m_config));
    return websvc_t::createserver(info, s);
}

} // namespace tolvane
