// session: the browser session's state, queue, start and end, and its
// reply writers (see session.h).
#include "tolvane/session.h"
#include "tolvane/literal.h"
#include "tolvane/session.pages.h"

#include "brumel/core/adttim.h"
#include "brumel/io/adtfsy.h"
#include "brumel/platform/osrun.h"
#include "brumel/platform/osthrkeep.h"
#include "brumel/sync/adtskt.h"
#include "brumel/io/adtdsk.h"
#include "brumel/io/adtfil.h"
#include "brumel/platform/osdsk.h"
#include "brumel/platform/osfsy.h"
#include "brumel/web/nethtm.h"
#include "libdirdb/dbacfg.h"
#include "libdirdb/dbacli.h"
#include "libdirdb/dbahlp.h"
#include "libdirdb/dbalog.h"
#include "setup/setpak.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tolvane {

using brm::rvalue_t;
using brm::weberr_t;
using brm::webhdr_t;
using brm::webmsg_t;

namespace {

// The longest file name in "content-disposition".
constexpr xword_t maxfilename = 100;
// The most bytes of a site file that go out with its header block.
constexpr xword_t firstwrite = 65536;
// The message page, under the site folder, and what it says of a file the
// site does not hold.
constexpr const char* messagepage = "dhtml/message.htm";
constexpr const char* notfoundtext = "There is no such page or file here.";

// The archive file at path; its node is nil when the archive does not hold
// it. The advert archive is optional (a power-up without its file leaves it
// closed, and calls on it raise): closed, it holds nothing.
brm::archnodesl_t findsitefile(const string_t& path, bool advert)
{
    xword_t cut = path.getlength();
    while (cut > 0 && path[cut - 1] != '/' && path[cut - 1] != '\\')
        --cut;
    string_t folder, name;
    folder.makefrom(path, 0, cut);
    name.makefrom(path, cut, path.getlength() - cut);
    // Site paths are written without the leading separator.
    if (folder.isempty() || (folder[0] != '/' && folder[0] != '\\'))
        folder = lit("/") + folder;
    dirdb::rdbclient_t& rdb = dirdb::rdbclient_t::getrdbc();
    if (!advert)
        return rdb.mapresource(false, brm::path_t(folder, true), name);
    try {
        return rdb.mapresource(true, brm::path_t(folder, true), name);
    } catch (const brm::error_t&) {
        return brm::archnodesl_t();
    }
}

// Calls f with each stored segment of the archive file found, in order,
// until f answers false.
template <class F>
void eachsegment(const brm::archnodesl_t& node, bool advert, F f)
{
    dirdb::rdbclient_t& rdb = dirdb::rdbclient_t::getrdbc();
    brm::ucard_t key = 0;
    brm::buffer_t chunk;
    for (brm::pospos_t at = rdb.movefirst(advert, node, key, chunk); at.isnotnil();
         rdb.movenext(advert, node, at, key, chunk))
        // An empty segment has no bytes to hand on.
        if (chunk.getsize() != 0 && !f(chunk))
            break;
}

// One-byte text of n bytes (a handle of length 0 would read up to a NUL).
string_t bytetext(const char* p, size_t n) { return n == 0 ? string_t() : string_t(brm::strhdl_t(p, 1, xword_t(n))); }

bool isfilenamechar(xword_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' ||
           c == '-' || c == '_' || c == '(' || c == ')';
}

} // namespace

// downloadinfo

downloadinfo::downloadinfo(session_t& session, const string_t& type, const brm::date_t& date, const string_t& name,
                           xword_t size)
    : type(type), date(date), name(name), size(size), m_session(session)
{
    m_session.setstate(session_t::st_sending, true);
}

downloadinfo::~downloadinfo() { m_session.setstate(session_t::st_sending, false); }

// Construction.

const session_t& session_t::sample()
{
    static const session_t s;
    return s;
}

session_t::session_t() : session_t(brm::config_t()) {}

session_t::session_t(const brm::config_t& config)
    : pump_t(0, 0, false), m_config(config), m_requests(brm::tid_pair, string_t())
{
    m_times.setaccessednow();
    m_times.setmodifiednow();
    reset();
}

session_t::session_t(const session_t& other)
    : pump_t(other), m_state(other.m_state), m_advertno(other.m_advertno), m_resultpage(other.m_resultpage),
      m_basketpage(other.m_basketpage), m_recordindex(other.m_recordindex), m_endedindex(other.m_endedindex),
      m_calledrecord(other.m_calledrecord), m_calling(other.m_calling), m_startform(other.m_startform),
      m_retrycode(other.m_retrycode), m_askedstep(other.m_askedstep),
      m_retryform(other.m_retryform),
      m_retrynotice(other.m_retrynotice), m_config(other.m_config), m_id(other.m_id), m_cookie(other.m_cookie),
      m_webport(other.m_webport), m_webhost(other.m_webhost), m_hosts(other.m_hosts), m_hosthdr(other.m_hosthdr),
      m_location(other.m_location), m_listid(other.m_listid), m_listsource(other.m_listsource),
      m_donepage(other.m_donepage), m_serverversion(other.m_serverversion), m_diarydate(other.m_diarydate),
      m_calendar(other.m_calendar), m_events(other.m_events), m_mutex(other.m_mutex),
      m_requests(other.m_requests), m_times(other.m_times), m_user(other.m_user), m_loginroom(other.m_loginroom),
      m_baresite(other.m_baresite),
      m_headonly(other.m_headonly), m_request(other.m_request), m_address(other.m_address),
      m_siteaddress(other.m_siteaddress), m_stream(other.m_stream), m_updater(other.m_updater),
      m_searchmode(other.m_searchmode)
{
}

session_t& session_t::operator=(const session_t& other)
{
    if (this == &other)
        return *this;
    pump_t::operator=(other);
    m_state.exchange(other.m_state.echo());
    m_advertno = other.m_advertno;
    m_resultpage = other.m_resultpage;
    m_basketpage = other.m_basketpage;
    m_recordindex = other.m_recordindex;
    m_endedindex = other.m_endedindex;
    m_calledrecord = other.m_calledrecord;
    m_calling = other.m_calling;
    m_startform = other.m_startform;
    m_retrycode = other.m_retrycode;
    m_askedstep = other.m_askedstep;
    m_retryform = other.m_retryform;
    m_retrynotice = other.m_retrynotice;
    m_config = other.m_config;
    m_id = other.m_id;
    m_cookie = other.m_cookie;
    m_webport = other.m_webport;
    m_webhost = other.m_webhost;
    m_hosts = other.m_hosts;
    m_hosthdr = other.m_hosthdr;
    m_location = other.m_location;
    m_listid = other.m_listid;
    m_listsource = other.m_listsource;
    m_donepage = other.m_donepage;
    m_serverversion = other.m_serverversion;
    m_diarydate = other.m_diarydate;
    m_eventform = other.m_eventform;
    m_calendar = other.m_calendar;
    m_events = other.m_events;
    m_mutex = other.m_mutex;
    m_requests = other.m_requests;
    m_times = other.m_times;
    m_user = other.m_user;
    m_baresite = other.m_baresite;
    m_headonly = other.m_headonly;
    m_request = other.m_request;
    m_address = other.m_address;
    m_siteaddress = other.m_siteaddress;
    m_stream = other.m_stream;
    m_updater = other.m_updater;
    m_searchmode = other.m_searchmode;
    m_loginroom = other.m_loginroom;
    return *this;
}

// A session freed while it still holds a store must not stay listed as its
// holder: another login would reach it through that entry.
session_t::~session_t() noexcept(false)
{
    // Another session's ask for the line reaches this one no more.
    m_user.setidletest(nullptr, nullptr);
    releasestore();
}

void session_t::reset()
{
    m_baresite = false;
    m_headonly = false;
    m_address = brm::address_t();
    m_siteaddress = brm::address_t();
    m_request = nullptr;
    m_stream = nullptr;
    m_diarydate = m_user.tolocal(brm::date_t::getnow(true));
    m_listid = dirdb::listid_t(lit("on"), lit("on"), lit("905"), lit("bus"));
    m_listsource = brm::strstr_t(lit("on"), lit("Provincial"));
    setstate(st_bound, true);
    m_requests.setlimit(queuelimit);
}

// The queue.

bool session_t::postrequest(const brm::webmsg_t& request, const brm::stream_t& connection)
{
    // A queued value is copied deeply, and a deep copy of a connection owns
    // no socket, of a request no body: both wait beside the queue, in its
    // order, and the queue holds their places (its limit, its wait and its
    // cancel). The copies here share the connection's terminal.
    if (!lock())
        return false;
    m_waiting.push_back({brm::webmsg_p(request, false), brm::stream_p(connection, false)});
    unlock();
    if (m_requests.enqueue(rvalue_t(brm::pair_t{rvalue_t(brm::webmsg_p()), rvalue_t(brm::stream_p())}), true))
        return true;
    if (lock()) {
        m_waiting.pop_back();
        unlock();
    }
    return false;
}

bool session_t::nextrequest(brm::webmsg_p& request, brm::stream_p& connection)
{
    brm::pair_t place;
    if (!m_requests.dequeue(brm::lvalue_t(place), false))
        return false;
    request = brm::webmsg_p();
    connection = brm::stream_p();
    if (!lock())
        return true;
    if (!m_waiting.empty()) {
        request = m_waiting.front().request;
        connection = m_waiting.front().connection;
        m_waiting.pop_front();
    }
    unlock();
    return true;
}

void session_t::cancelqueue()
{
    m_requests.cancel();
    // Nothing takes what still waits: its connections are closed.
    if (!lock())
        return;
    for (waiting_s& waiting : m_waiting)
        waiting.connection->close();
    m_waiting.clear();
    unlock();
}

// Id, cookie, state and times.

xword_t session_t::identity() const { return m_identity; }

namespace {

// The installation's key, under which half of every cookie's secret is a
// keyed hash: a cookie that carries it was made by this program, in this
// start or an earlier one. 32 random bytes in the home folder's
// "cookies.key" (mode 0600), made once; kept per home folder read.
constexpr size_t keybytes = 32;
const char* const keyfile = "cookies.key";
using key_t = std::array<uint8_t, keybytes>;

struct cookiekey_s {
    std::mutex lock;
    // The home folder the key was read for; empty with none.
    std::string home;
    bool known = false;
    key_t key{};
};
cookiekey_s& cookiekey()
{
    static cookiekey_s k;
    return k;
}

bool readkey(const brm::path_t& home, key_t& key)
{
    const brm::diskfs_t fs(home);
    const brm::file_t file(home, lit(keyfile));
    if (!fs.hasname() || !fs.doesexist(file) || fs.getsizeof(file) != keybytes)
        return false;
    brm::streak_t in(fs, file, 1, 0);
    if (!in.open(brm::acc_read, 0))
        return false;
    brm::buffer_t bytes(keybytes);
    ucard_t n = keybytes;
    const bool ok = in.readblk(bytes, n) && n == keybytes;
    in.close();
    if (ok)
        std::memcpy(key.data(), bytes.getptr(), keybytes);
    return ok;
}

// A new key written beside the old name and renamed into place: the file
// is the system's 0600 one from its making.
bool makekey(const brm::path_t& home, key_t& key)
{
    std::string folder, made;
    if (!brm::os_getrandom(key.data(), keybytes) ||
        !brm::os_drivename(brm::nativeof(brm::disk_t(home).getdrive().getname()), brm::nativeof(home.gettrack()),
                           folder) ||
        !brm::os_makeuniquefile(folder, std::string(keyfile) + ".", "", made))
        return false;
    const brm::diskfs_t fs(home);
    brm::file_t file(home, brm::textofnative(made.substr(made.rfind('/') + 1)));
    brm::buffer_t bytes(keybytes);
    std::memcpy(bytes.getptr(), key.data(), keybytes);
    ucard_t n = keybytes;
    brm::streak_t out(fs, file, 1, 0);
    bool ok = out.open(brm::acc_write, brm::shr_denyread | brm::shr_denywrite) && out.writeblk(bytes, n) &&
              n == keybytes;
    ok = out.close() && ok;
    if (ok && fs.rename(file, lit(keyfile)))
        return true;
    fs.trash(file);
    return false;
}

// The key of the current home folder; without one, or when it can be
// neither read nor made, a key of this process alone.
key_t currentkey()
{
    brm::path_t home;
    const bool hashome = dirdb::gethomepath(home);
    const std::string where = hashome ? brm::nativeof(home) : std::string();
    cookiekey_s& k = cookiekey();
    const std::lock_guard<std::mutex> hold(k.lock);
    if (!k.known || k.home != where) {
        if (!hashome || !(readkey(home, k.key) || makekey(home, k.key) || readkey(home, k.key)))
            if (!brm::os_getrandom(k.key.data(), keybytes))
                BRM_RAISE(brm::err::failed);
        k.home = where;
        k.known = true;
    }
    return k.key;
}

setup::digest_t sha256of(const std::string& bytes)
{
    return setup::sha256(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// HMAC-SHA-256 of the message under the key (a key of one block or less).
setup::digest_t keyedhash(const key_t& key, const std::string& message)
{
    constexpr size_t block = 64;
    std::string inner(block, '\x36'), outer(block, '\x5C');
    for (size_t i = 0; i < keybytes; ++i) {
        inner[i] = char(inner[i] ^ key[i]);
        outer[i] = char(outer[i] ^ key[i]);
    }
    const setup::digest_t first = sha256of(inner + message);
    return sha256of(outer + std::string(first.begin(), first.end()));
}

std::string upperhex(const uint8_t* bytes, size_t n)
{
    std::string digits;
    for (size_t i = 0; i < n; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", unsigned(bytes[i]));
        digits += pair;
    }
    return digits;
}

// Digits of each half of the secret.
constexpr size_t halfdigits = 16;

// The keyed half of a secret: the first eight bytes of the keyed hash of
// the cookie's name, "=", its id and the random half.
std::string keyedhalf(const key_t& key, const std::string& name, const std::string& id, const std::string& random)
{
    const setup::digest_t h = keyedhash(key, name + "=" + id + random);
    return upperhex(h.data(), halfdigits / 2);
}

// The cookie of the identity, the id and a secret drawn now: its first
// half random, its second the keyed hash. Neither part may be guessed
// from another session's cookie.
string_t drawcookie(xword_t identity, const string_t& id)
{
    unsigned char random[halfdigits / 2];
    if (!brm::os_getrandom(random, sizeof random))
        BRM_RAISE(brm::err::failed);
    char name[16];
    std::snprintf(name, sizeof name, "%08X", unsigned(identity));
    const std::string half = upperhex(random, sizeof random);
    const std::string digits = half + keyedhalf(currentkey(), name, brm::nativeof(id), half);
    return lit(name) + lit("=") + id + lit(digits.c_str()) + lit("; path=/; HttpOnly; SameSite=Strict");
}

} // namespace

bool session_t::madehere(const std::string& piece)
{
    // Name, "=", id and both halves, as drawcookie writes them.
    constexpr size_t name = 8, id = 16;
    if (piece.size() != name + 1 + id + 2 * halfdigits || piece[name] != '=')
        return false;
    const std::string given = piece.substr(name + 1 + id + halfdigits);
    const std::string own =
        keyedhalf(currentkey(), piece.substr(0, name), piece.substr(name + 1, id), piece.substr(name + 1 + id, halfdigits));
    unsigned char diff = 0;
    for (size_t i = 0; i < halfdigits; ++i)
        diff |= static_cast<unsigned char>(given[i] ^ own[i]);
    return diff == 0;
}

void session_t::setcookie(const string_t& id)
{
    if (!lock())
        return;
    xword_t identity = 0;
    while (identity == 0)
        if (!brm::os_getrandom(&identity, sizeof identity))
            BRM_RAISE(brm::err::failed);
    m_identity = identity;
    m_id = id;
    const string_t cookie = drawcookie(identity, id);
    {
        const std::lock_guard<std::mutex> hold(m_cookielock);
        m_cookie = cookie;
    }
    unlock();
}

void session_t::renewcookie()
{
    const std::lock_guard<std::mutex> hold(m_cookielock);
    // A session that never had a cookie keeps none.
    if (!m_cookie.isempty())
        m_cookie = drawcookie(m_identity, m_id);
}

string_t session_t::getcookie() const
{
    const std::lock_guard<std::mutex> hold(m_cookielock);
    return m_cookie;
}

string_t session_t::getid()
{
    if (!lock())
        return string_t();
    const string_t id = m_id;
    unlock();
    return id;
}

void session_t::setstate(xword_t mask, bool on)
{
    const xword_t now = m_state.echo();
    m_state.exchange(on ? (now | mask) : (now & ~mask));
}

void session_t::touch(bool accessed, bool modified)
{
    if (!lock())
        return;
    if (accessed)
        m_times.setaccessednow();
    if (modified)
        m_times.setmodifiednow();
    unlock();
}

bool session_t::isidle(const brm::period_t& period)
{
    // A page that waits on the listings server is not idle however long
    // it waits.
    if (teststate(st_sending | st_serving) || !lock())
        return false;
    const brm::date_t& a = m_times.getadate();
    const brm::date_t& m = m_times.getmdate();
    const brm::date_t later = a.comparewith(m).lt() ? m : a;
    unlock();
    return later.haselapsed(period);
}

bool session_t::installerready()
{
    brm::file_t installer;
    if (!dirdb::islocalhost() || m_updater.ishot() || !homefile(lit("setup.new"), installer))
        return false;
    return brm::diskfs_t(installer.getpath()).doesexist(installer);
}

bool session_t::newerknown()
{
    if (!dirdb::islocalhost())
        return false;
    if (!m_serverversion.isempty())
        return teststate(st_newer);
    const bool newer = m_user.querynewversion(m_serverversion);
    setstate(st_newer, newer);
    return newer;
}

string_t session_t::clientaddr(bool mark)
{
    string_t peer = m_request ? m_request->getxhdrvalue(lit("x-peer")) : string_t();
    if (mark && getid().isempty())
        peer = lit("%") + peer;
    return peer;
}

// Start and end.

bool session_t::startsession()
{
    endsession();
    brm::map_t http;
    if (!m_config.getentmap(lit("main"), lit("http"), lit("="), lit("&"), false, http))
        return failstart();
    m_webhost = string_t();
    m_webport = string_t();
    brm::config_t::getmapitem(lit("host"), http, m_webhost);
    brm::config_t::getmapitem(lit("port"), http, m_webport);
    m_hosts = string_t();
    brm::config_t::getmapitem(lit("hosts"), http, m_hosts);
    xword_t devices = 4;
    string_t phones;
    readdevinfo(m_config, devices, phones);
    m_user.setdevinfo(devices, phones);
    // The line goes to another session that asks only while this one has
    // had no request for the user's bound; in a call, this one ends.
    m_user.setidletest([this](const brm::period_t& period) { return isidle(period); }, [this] { askyield(); });
    setstate(st_started, true);
    return true;
}

void session_t::readdevinfo(const brm::config_t& config, xword_t& devices, string_t& phones)
{
    devices = 4;
    phones = string_t();
    brm::map_t ldev;
    string_t text;
    if (config.getentmap(lit("main"), lit("ldev"), lit("="), lit("&"), false, ldev) &&
        brm::config_t::getmapitem(lit("ndevs"), ldev, text))
        devices = dirdb::str2num(text);
    brm::map_t demo;
    if (config.getentmap(lit("main"), lit("demo"), lit("="), lit("&"), false, demo)) {
        brm::config_t::getmapitem(lit("phones"), demo, phones);
        string_t enable;
        if (!brm::config_t::getmapitem(lit("enable"), demo, enable) || dirdb::str2num(enable) == 0)
            phones = string_t();
    }
}

void session_t::endsession()
{
    // However the session ends (a logout, a login of its user from another
    // browser, its reap, the program's stop), a call still running is
    // ended and its end logged before the store closes.
    endcall();
    stopengines();
    m_user.logout();
    m_user.setidletest(nullptr, nullptr);
    releasestore();
    // The registry's place for a login comes free with the logout.
    if (m_loginroom)
        m_loginroom->release(this);
    setstate(st_restarted, true);
    setstate(st_endclears, false);
}

bool session_t::failstart()
{
    endsession();
    return false;
}

void session_t::stopengines() { m_user.stopengines(false); }

void session_t::stopupdater()
{
    if (m_updater.iscold())
        return;
    m_updater.control(brm::ctl_kill, false);
    m_updater.join();
}

void session_t::setrequest(brm::webmsg_t* request, brm::stream_t* connection, bool headonly)
{
    m_request = request;
    m_stream = connection;
    m_headonly = headonly;
    m_replied = false;
    m_fragments = brm::cgienv_t();
}

// Text makers.

string_t session_t::makestatusline(weberr_t code)
{
    const string_t text = code == brm::we_ok ? lit("OK") : webmsg_t::geterrtext(code);
    return sitetokens(8) + sitetokens(7) + decimal(webmsg_t::geterrcode(code)) + sitetokens(7) + text +
           sitetokens(10);
}

string_t session_t::makeheader(webhdr_t header, const string_t& value)
{
    // No line break of a value may end the header early.
    string_t clean = value;
    for (xword_t i = 0; i < clean.getlength(); ++i)
        if (clean[i] == '\r' || clean[i] == '\n')
            clean.setord(i, ' ');
    return webmsg_t::gethdrname(header) + sitetokens(21) + clean + sitetokens(10);
}

namespace {

// The general header lines a thread made last, and for which second.
struct general_s {
    brm::date_t second;
    string_t lines;
};

} // namespace

string_t session_t::makegeneral()
{
    // The lines change once a second (HTTP dates have whole seconds): a
    // thread makes them again only when the second has moved on.
    general_s& kept = brm::threadkeep_tt<general_s>::mine();
    brm::date_t now = brm::date_t::getnow(true);
    now.setmisec(0);
    if (kept.lines.isempty() || now.comparewith(kept.second).ne()) {
        kept.lines = makeheader(brm::wh_date, dirdb::httpdate2str(now)) + makeheader(brm::wh_server, lit("Tolvane")) +
                     makeheader(brm::wh_accept_ranges, lit("none"));
        kept.second = now;
    }
    return kept.lines;
}

string_t session_t::makeconnection() { return makeheader(brm::wh_connection, lit("close")); }

string_t session_t::makeheadend() { return sitetokens(10); }

string_t session_t::cookieline() const
{
    string_t lines = m_cookie.isempty() ? string_t() : makeheader(brm::wh_set_cookie, m_cookie);
    if (m_request == nullptr)
        return lines;
    // The cookies the server found to be the program's and not this
    // session's: each expires at the browser.
    const std::string names = brm::nativeof(m_request->getxhdrvalue(lit(dropheader)));
    for (size_t start = 0; start < names.size();) {
        const size_t end = std::min(names.find(',', start), names.size());
        const std::string name = names.substr(start, end - start);
        start = end + 1;
        if (name.size() == 8 && std::all_of(name.begin(), name.end(), [](unsigned char c) {
                return std::isdigit(c) || (c >= 'A' && c <= 'F');
            }))
            lines += makeheader(brm::wh_set_cookie,
                                lit((name + "=; path=/; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT").c_str()));
    }
    return lines;
}

string_t session_t::safefilename(const string_t& name)
{
    xword_t start = name.getlength();
    while (start > 0 && name[start - 1] != '/' && name[start - 1] != '\\')
        --start;
    std::string out;
    for (xword_t i = start; i < name.getlength() && out.size() < maxfilename; ++i)
        out += isfilenamechar(name[i]) ? char(name[i]) : '_';
    return lit(out.empty() ? "download" : out.c_str());
}

string_t session_t::makeattachhead(const downloadinfo& info) const
{
    return makestatusline(brm::we_ok) + makegeneral() + makeconnection() + cookieline() +
           makeheader(brm::wh_content_type, info.type) + makeheader(brm::wh_content_length, decimal(info.size)) +
           makeheader(brm::wh_last_modified, dirdb::httpdate2str(info.date)) +
           makeheader(brm::wh_content_disposition,
                      lit(" attachment; filename=\"") + safefilename(info.name) + lit("\"")) +
           makeheader(brm::wh_content_transfer_encoding, lit("binary")) + makeheadend();
}

string_t session_t::baseurl(bool byrequest) const
{
    const string_t host = byrequest && !m_hosthdr.isempty() ? m_hosthdr : m_webhost;
    bool hasport = false;
    for (xword_t i = 0; i < host.getlength() && !hasport; ++i)
        hasport = host[i] == ':';
    return lit("http://") + host + (hasport ? string_t() : lit(":") + m_webport) + lit("/");
}

string_t session_t::htmlescape(const string_t& text)
{
    std::string out;
    bool wide = false;
    for (xword_t i = 0; i < text.getlength(); ++i)
        wide = wide || text[i] > 0xFF;
    if (wide) {
        // Wide text keeps its width: replace in place, entity by entity.
        string_t s;
        for (xword_t i = 0; i < text.getlength(); ++i) {
            const xword_t c = text[i];
            s += c == '<' ? lit("&lt;") : c == '>' ? lit("&gt;") : c == '"' ? lit("&quot;")
                 : c == '\'' ? lit("&#39;") : text.getchat(i);
        }
        return s;
    }
    for (xword_t i = 0; i < text.getlength(); ++i) {
        const xword_t c = text[i];
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '\'')
            out += "&#39;";
        else
            out += char(c);
    }
    return string_t(brm::strhdl_t(out.data(), 1, xword_t(out.size())));
}

// Writers.

bool session_t::sendraw(const string_t& text)
{
    const xword_t n = text.getlength();
    if (n == 0)
        return true;
    brm::buffer_t bytes(n);
    auto* p = static_cast<brm::word1_t*>(bytes.getptr());
    for (xword_t i = 0; i < n; ++i)
        p[i] = brm::word1_t(text[i] & 0xFF);
    return sendblock(bytes);
}

bool session_t::sendblock(const brm::buffer_t& bytes)
{
    ucard_t count = bytes.getsize();
    return writeblock(bytes, count) && count == bytes.getsize();
}

bool session_t::writeblock(const brm::buffer_t& bytes, ucard_t& count)
{
    brm::thread_t::yieldcurrent();
    if (!m_stream)
        return false;
    m_replied = true;
    const bool ok = m_stream->writeblk(bytes, count);
    if (ok)
        stamp();
    return ok;
}

bool session_t::sendformvalue(const brm::cgienv_t& values, const brm::pos_t& pos)
{
    return sendtext(values.getvalueat(pos));
}

bool session_t::sendformhtml(const brm::cgienv_t& values, const brm::pos_t& pos)
{
    return sendtext(htmlescape(values.getvalueat(pos)));
}

brm::buffer_t session_t::linebytes(std::initializer_list<string_t> lines)
{
    xword_t n = 0;
    for (const string_t& line : lines)
        n += line.getlength();
    if (n == 0)
        return brm::buffer_t();
    brm::buffer_t bytes(n);
    auto* p = static_cast<brm::word1_t*>(bytes.getptr());
    for (const string_t& line : lines)
        for (xword_t i = 0; i < line.getlength(); ++i)
            *p++ = brm::word1_t(line[i] & 0xFF);
    return bytes;
}

bool session_t::sendlines(std::initializer_list<string_t> lines)
{
    // A header block goes out as one block write: one yield and one send
    // for the lot rather than one of each per line.
    const brm::buffer_t bytes = linebytes(lines);
    return !bytes.hasdata() || sendblock(bytes);
}

// Header blocks.

brm::buffer_t session_t::pageheadbytes(weberr_t code)
{
    return linebytes({makestatusline(code), makegeneral(), makeconnection(), cookieline(),
                      makeheader(brm::wh_expires, lit("0")), makeheader(brm::wh_pragma, lit("no-cache")),
                      makeheader(brm::wh_cache_control, lit("no-cache")), makeheadend()});
}

brm::buffer_t session_t::fileheadbytes()
{
    return linebytes({makestatusline(brm::we_ok), makegeneral(), makeconnection(), cookieline(), makeheadend()});
}

bool session_t::sendpagehead() { return sendblock(pageheadbytes()); }

bool session_t::sendfilehead() { return sendblock(fileheadbytes()); }

bool session_t::sendattachhead(const downloadinfo& info) { return sendraw(makeattachhead(info)); }

bool session_t::sendnamedhead(const string_t& name, const string_t& type, xword_t size)
{
    return sendlines({makestatusline(brm::we_ok), makegeneral(), makeconnection(), cookieline(),
                      makeheader(brm::wh_content_type, type), makeheader(brm::wh_content_length, decimal(size)),
                      makeheader(brm::wh_content_disposition,
                                 lit(" attachment; filename=\"") + safefilename(name) + lit("\"")),
                      makeheader(brm::wh_content_transfer_encoding, lit("binary")), makeheadend()});
}

// Replies.

bool session_t::sendstatus(weberr_t code)
{
    const bool ok = sendlines({makestatusline(code), makegeneral(), cookieline(),
                               makeheader(brm::wh_content_length, lit("0")), makeconnection(), makeheadend()});
    logstatus(code);
    return ok;
}

void session_t::logstatus(weberr_t code)
{
    dirdb::writelog(2, clientaddr(true), lit("HTTP error: ") + webmsg_t::geterrtext(code));
}

bool session_t::sendnotfound()
{
    const weberr_t code = weberr_t(404);
    const string_t page = sitefolder() + lit(messagepage);
    if (m_headonly || !hassitefile(page))
        return sendstatus(code);
    // As sendmessage: the pair for an escaped placeholder, the fragment for
    // a raw one.
    brm::cgienv_t pairs;
    pairs.includepair(lit("message"), lit(notfoundtext));
    addfragment("message", lit(notfoundtext));
    const bool ok = sendtemplateas(code, page, &session_t::putvalue, rvalue_t(pairs), false, nullptr);
    logstatus(code);
    return ok;
}

bool session_t::sendredirect(const string_t& path)
{
    return sendlines({makestatusline(weberr_t(302)), makegeneral(), cookieline(),
                      makeheader(brm::wh_location, baseurl(true) + pagefolder() + path), makeconnection(),
                      makeheadend()});
}

bool session_t::senddiskfile(const brm::file_t& file, const string_t& type)
{
    const brm::diskfs_t fs(file.getpath());
    if (!fs.hasname() || !fs.doesexist(file)) {
        sendnotfound();
        return false;
    }
    const ucard_t size = fs.getsizeof(file);
    brm::date_t modified;
    if (size >= 0xFFFFFFFFu || !fs.getdate(file, brm::when_modified, modified))
        return false;
    modified.makeutc();
    // HTTP dates have whole seconds: a browser sends back the
    // "last-modified" it was given, which must not count as earlier.
    modified.setmisec(0);
    if (m_request) {
        brm::date_t since;
        if (dirdb::httpstr2date(m_request->gethdrvalue(brm::wh_if_modified_since), since) &&
            !modified.comparewith(since).gt())
            return sendstatus(weberr_t(304));
    }
    const downloadinfo info(*this, type, modified, file.getname(), xword_t(size));
    if (m_headonly)
        return sendattachhead(info);
    if (!m_stream)
        return false;
    const string_t head = makeattachhead(info);
    string_t narrow;
    if (!head.narrow(1, narrow))
        return false;
    const brm::triple_t args(rvalue_t(file), rvalue_t(ucard_t(0)), rvalue_t(brm::strstr_t(narrow, string_t())));
    bool sent = false;
    m_replied = true;
    const bool ok = m_stream->ioctlcall(brm::asockterm_t::io_sendfile, args, sent) && sent;
    if (ok)
        stamp();
    return ok;
}

bool session_t::sendarchivefile(const string_t& path, const string_t& type)
{
    const brm::archnodesl_t file = findsitefile(path, false);
    if (file.node.isnil()) {
        sendnotfound();
        return false;
    }
    brm::buffer_t whole;
    eachsegment(file, false, [&](const brm::buffer_t& chunk) { return whole.append(chunk, true), true; });
    if (!sendnamedhead(path, type, whole.getsize()))
        return false;
    return m_headonly || sendblock(whole);
}

bool session_t::sendstreamfile(const string_t& name, const string_t& type, brm::stream_t& source)
{
    ucard_t size = 0;
    if (!source.getcapacity(size) || size >= (ucard_t(1) << 32) || !source.rewind())
        return false;
    if (!sendnamedhead(name, type, xword_t(size)))
        return false;
    if (m_headonly)
        return true;
    ucard_t total = 0;
    while (total < size) {
        bool connected = false;
        if (!m_stream || !m_stream->ioctlget(brm::os_optconnected, connected) || !connected)
            return false;
        const ucard_t copied = m_stream->dumpstrmi(source, 0);
        // A pass that copies nothing would repeat for ever on a peer that
        // stopped reading.
        if (copied == 0)
            return false;
        total += copied;
        stamp();
    }
    return true;
}

// Site files and templates.

struct session_t::templatestate {
    templatescan_t scan;
};

bool session_t::sendsitefile(const string_t& path, bool advert, bool page)
{
    // Looked up before any header goes out, so a missing file says so.
    const brm::archnodesl_t file = findsitefile(path, advert);
    if (file.node.isnil()) {
        sendnotfound();
        return false;
    }
    brm::buffer_t first = page ? pageheadbytes() : fileheadbytes();
    if (m_headonly)
        return sendblock(first);
    // The header block goes out with the start of the body in one write, so
    // a small file costs one send; segments beyond the bound follow one by
    // one. Once the file is found the reply stands, whole or cut short.
    bool held = true, headsent = true;
    eachsegment(file, advert, [&](const brm::buffer_t& chunk) {
        if (held && first.getsize() + chunk.getsize() <= firstwrite) {
            first.append(chunk, true);
            return true;
        }
        if (held) {
            held = false;
            if (!(headsent = sendblock(first)))
                return false;
        }
        return sendblock(chunk);
    });
    return !held ? headsent : sendblock(first);
}

bool session_t::sendtemplate(const string_t& path, filler_t filler, const brm::rvalue_t& values, bool advert,
                             trailer_t trailer)
{
    return sendtemplateas(brm::we_ok, path, filler, values, advert, trailer);
}

bool session_t::sendtemplateas(weberr_t code, const string_t& path, filler_t filler, const brm::rvalue_t& values,
                               bool advert, trailer_t trailer)
{
    // The fragments were made for this page alone.
    struct clear_s {
        brm::cgienv_t& fragments;
        ~clear_s() { fragments = brm::cgienv_t(); }
    } clear{m_fragments};
    const brm::archnodesl_t file = findsitefile(path, advert);
    if (file.node.isnil()) {
        sendnotfound();
        return false;
    }
    if (!sendblock(pageheadbytes(code)))
        return false;
    if (m_headonly)
        return true;
    templatestate state;
    std::string carry;
    bool written = true;
    eachsegment(file, advert, [&](const brm::buffer_t& chunk) {
        carry.append(reinterpret_cast<const char*>(chunk.getconstdata()), chunk.getsize());
        const size_t end = carry.rfind("\r\n");
        if (end == std::string::npos)
            return true;
        const std::string block = carry.substr(0, end + 2);
        carry.erase(0, end + 2);
        written = fillblock(state, block, filler, values);
        return written;
    });
    if (!written)
        return false;
    if (!carry.empty() && !fillblock(state, carry, filler, values))
        return false;
    return trailer == nullptr || (this->*trailer)(values);
}

bool session_t::fillblock(templatestate& state, const std::string& block, filler_t filler,
                          const brm::rvalue_t& values)
{
    return state.scan.feed(
        block, [&](const char* p, size_t n) { return sendraw(bytetext(p, n)); },
        [&](const std::string& name, bool raw) {
            return (this->*filler)(bytetext(name.data(), name.size()), raw, values);
        });
}

void session_t::addfragment(const char* name, const string_t& markup)
{
    if (m_fragments.hasname(lit(name)))
        m_fragments.setvalueof(lit(name), markup);
    else
        m_fragments.includepair(lit(name), markup);
}

bool session_t::putvalue(const string_t& name, bool raw, const brm::rvalue_t& values)
{
    const brm::cgienv_t& pairs = raw ? m_fragments : static_cast<const brm::cgienv_t&>(values);
    const brm::pos_t at = pairs.findname(name);
    if (at.isnil())
        return true;
    return raw ? sendformvalue(pairs, at) : sendformhtml(pairs, at);
}

bool session_t::putalert(const brm::rvalue_t& values)
{
    const brm::cgienv_t& pairs = values;
    const brm::pos_t at = pairs.findname(lit("x-alert"));
    if (at.isnil())
        return true;
    string_t text = pairs.getvalueat(at);
    if (text.isempty())
        return true;
    for (xword_t i = 0; i < text.getlength(); ++i)
        if (text[i] == '\'')
            text.setord(i, '"');
    return sendraw(lit("<script>alert('") + text + lit("'); </script>"));
}

bool session_t::putjsblock(const brm::rvalue_t& values)
{
    const brm::cgienv_t& pairs = values;
    const brm::pos_t at = pairs.findname(lit("x-jsblock"));
    return at.isnil() || sendformvalue(pairs, at);
}

bool session_t::sendblank() { return sendresource(sitefolder() + lit("blank.htm"), false); }

bool session_t::sendalert(const string_t& text)
{
    brm::cgienv_t pairs;
    pairs.includepair(lit("x-alert"), text);
    return sendtemplate(sitefolder() + lit("blank.htm"), &session_t::putvalue, rvalue_t(pairs), false,
                        &session_t::putalert);
}

bool session_t::hassitefile(const string_t& path) { return findsitefile(path, false).node.isnotnil(); }

bool session_t::sendformalert(const string_t& path, brm::cgienv_t pairs, const string_t& text)
{
    if (!hassitefile(path))
        return sendalert(text);
    pairs.includepair(lit("x-alert"), text);
    return sendtemplate(path, &session_t::putvalue, rvalue_t(pairs), false, &session_t::putalert);
}

bool session_t::sendmessage(const string_t& text)
{
    // The text is markup of the server's making; an escaped placeholder
    // shows it as text.
    brm::cgienv_t pairs;
    pairs.includepair(lit("message"), text);
    addfragment("message", text);
    return sendtemplate(sitefolder() + lit(messagepage), &session_t::putvalue, rvalue_t(pairs), false);
}

brm::cgienv_t session_t::busypairs()
{
    brm::cgienv_t pairs;
    pairs.includepair(lit("province"), m_listid.province);
    pairs.includepair(lit("isbusy"), lit(issearching() ? "1" : "0"));
    pairs.includepair(lit("device"), m_user.getdevname());
    pairs.includepair(lit("looking"), lit(m_user.islooking() ? "1" : "0"));
    pairs.includepair(lit("incall"), lit(m_user.iscalling() ? "1" : "0"));
    return pairs;
}

bool session_t::sendbusy()
{
    return sendtemplate(sitefolder() + lit("dhtml/busydata.htm"), &session_t::putvalue, rvalue_t(busypairs()),
                        false);
}

bool session_t::sendbusyhold(brm::word1_t onhold)
{
    brm::cgienv_t pairs = busypairs();
    pairs.includepair(lit("onhold"), decimal(onhold));
    return sendtemplate(sitefolder() + lit("dhtml/busydata.htm"), &session_t::putvalue, rvalue_t(pairs), false);
}

// Page-building helpers.

const string_t& sitetokens(xword_t index)
{
    static const char* const texts[] = {
        "", "", "vesk/documents/dhtml/", "quennick/", "vesk/", "documents", "vesk/documents/images/", " ",
        "HTTP/1.1", "%d", "\r\n", ":", "vesk/documents/", "quennick/documents/", "&", "=", "[(", ")]", "[{", "}]",
        " \t\r\n\xA0", ": ", "vesk/documents/css/", "vesk/documents/scripts/", "vesk/documents/adverts/adimages/",
        "%X", "vesk/documents/default/", "vesk/documents/default/images/", "vesk/documents/default/css/",
    };
    static const std::vector<string_t> tokens = [] {
        std::vector<string_t> t;
        for (const char* text : texts)
            t.push_back(lit(text));
        return t;
    }();
    return tokens[index < tokens.size() ? index : 0];
}

bool homefile(const string_t& name, brm::file_t& file)
{
    brm::path_t home;
    if (!dirdb::gethomepath(home))
        return false;
    file = brm::file_t(home, name);
    return true;
}

const string_t& session_t::sitefolder() { return sitetokens(12); }
const string_t& session_t::pagefolder() { return sitetokens(13); }
const string_t& session_t::pageprefix() { return sitetokens(3); }

string_t session_t::calendaroptions(const string_t& selected)
{
    constexpr brm::htmleid_t option = 52;
    constexpr brm::htmlpid_t value = 96;
    const brm::htmlinfo_t html;
    brm::slist_t calendars;
    const xword_t count = m_user.listcalendars(calendars) ? calendars.getcount() : 0;
    string_t options;
    for (xword_t i = 0; i < count; ++i) {
        const string_t& name = calendars.getvalueat(i, 0);
        const string_t escaped = htmlescape(name);
        const string_t attrs =
            html.decl(value, escaped) + (escaped.comparewith(selected).eq() ? lit(" selected ") : string_t());
        options += html.begin(option, attrs) + escaped + html.end(option);
    }
    if (options.isempty())
        options = html.begin(option, html.decl(value, string_t()) + lit(" selected ")) + lit("None") + html.end(option);
    return options;
}

string_t session_t::provincename() const { return provincename(m_listid.province); }

string_t session_t::provincename(const string_t& province)
{
    static const std::pair<const char*, const char*> names[] = {
        {"ab", "Alberta (Edmonton)"},
        {"bc", "British Columbia (Victoria)"},
        {"mb", "Manitoba (Winnipeg)"},
        {"nb", "New Brunswick (Fredericton)"},
        {"nl", "Newfoundland and Labrador (St. John's)"},
        {"ns", "Nova Scotia (Halifax)"},
        {"nt", "Northwest Territories (Yellowknife)"},
        {"nu", "Nunavut (Iqaluit)"},
        {"on", "Ontario (Toronto)"},
        {"pe", "Prince Edward Island (Charlottetown)"},
        {"qc", "Qu\xE9" "bec (Qu\xE9" "bec City)"},
        {"sk", "Saskatchewan (Regina)"},
        {"yt", "Yukon Territory (Whitehorse)"},
    };
    for (const auto& [code, name] : names)
        if (province.comparewith(lit(code)).eq())
            return lit(name);
    return string_t();
}

string_t session_t::listingscaption()
{
    static const char* const prefixes[] = {"My Disc Listings: ", "The Internet Listings: ", "My Computer Listings: "};
    dirdb::rdbclient_t& rdb = dirdb::rdbclient_t::getrdbc();
    xword_t count = 0;
    brm::date_t date;
    rdb.within(rdb.quickwait(), [&] {
        count = m_user.countrecords();
        date = m_user.getlistdate();
    });
    // On this machine the internet mode counts the hard disk listings
    // while the client searches locally (another user's choice, or a server
    // left alone), and says so.
    xint_t shown = m_searchmode;
    if (shown == xint_t(dirdb::sm_remote) && dirdb::islocalhost() && rdb.searchlocaldb())
        shown = xint_t(dirdb::sm_harddisk);
    const bool known = shown >= 0 && shown < 3;
    return lit(known ? prefixes[shown] : "Unknown Listings: ") +
           decimal(count == 0xFFFFFFFFu ? 0 : count) + lit("&nbsp;Date: ") + m_user.date2str(date, lit("%b %Y"));
}

string_t session_t::sourcecaption() const
{
    constexpr xword_t shown = 8;
    const brm::strstr_t& source = m_user.getbasket();
    const string_t& name = source.getname();
    const string_t& value = source.getvalue();
    string_t text;
    if (!name.isempty())
        text = value.isempty() ? name : value;
    else if (value.getlength() > shown)
        text.makefrom(value, 0, shown), text += lit("...");
    else
        text = value;
    return lit(" [ ") + text + lit(" ]");
}

string_t session_t::modefailure(xint_t mode)
{
    static const char* const texts[] = {"Unable to set disc search mode", "Unable to set internet search mode",
                                        "Unable to set hard disk search mode"};
    if (mode < 0 || mode > 2)
        BRM_RAISE(brm::err::failed);
    return lit(texts[mode]);
}

string_t session_t::advertframe()
{
    return lit("<iframe src=\"../adverts/noadvert.htm\" width=\"100%\"\theight=\"100%\" marginwidth=\"0\" "
               "marginheight=\"0\" frameborder=\"0\"\tscrolling = \"no\" name=\"adframe\" id=\"adframe\">\t"
               "<p>This website requires a browser that supports inlined frames.</iframe>");
}

string_t session_t::tagline() { return lit("Canada's Telephone Dialer Solution"); }

} // namespace tolvane
