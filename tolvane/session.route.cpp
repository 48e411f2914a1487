// session.route: the session loop and the request dispatch (see
// session.h): binding a request, the checks before any rule, the
// page-command table and the GET, POST and bare-URL rules.
#include "tolvane/literal.h"
#include "tolvane/session.h"
#include "tolvane/session.pages.h"

#include "libdirdb/dbalog.h"
#include "brumel/sync/adtskt.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane {

using brm::weberr_t;
using brm::webreq_t;

namespace {

// The page commands by the last component of the URL path. A name whose
// handler is not listed below leads to the default of its method.
struct pagename_s {
    const char* name;
    xword_t code;
};

// clang-format off
constexpr pagename_s pagenames[] = {
    {"dblank.htm", 1}, {"menubar.htm", 1}, {"gopage.htm", 1}, {"partners.htm", 1},
    {"rexport.htm", 1}, {"rimport.htm", 1}, {"eexport.htm", 1}, {"eimport.htm", 1},
    {"search", 2}, {"statusdata", 3}, {"progresshtm", 4}, {"searchctl", 5},
    {"searchhtm0", 6}, {"searchhtm1", 7}, {"searchhtm2", 8}, {"searchhtm3", 9},
    {"resulthtm", 10}, {"browsectl", 11}, {"makecall", 12}, {"reporthtm", 13},
    {"findreport", 14}, {"callreport", 15}, {"sessionhtm", 16}, {"bcast", 21},
    {"bcasthtm", 22}, {"advert", 48}, {"gotopage", 49}, {"quit", 64},
    {"mainhtm", 66}, {"index.htm", 80}, {"dologin", 82}, {"mainindex.htm", 84},
    {"changecomm", 85}, {"countlist", 86}, {"dobasket", 87}, {"pausehtm", 88},
    {"doexport", 89}, {"doimport", 90}, {"dofilter", 91}, {"startup", 92},
    {"recordhtm", 93}, {"pinhtm", 94}, {"saverecord", 95}, {"blockhtm", 96},
    {"unblockhtm", 97}, {"locatehtm", 98}, {"filter.htm", 99}, {"printlist", 100},
    {"basket.htm", 101}, {"playrecd", 102}, {"qdial", 103}, {"playhold", 104},
    {"rexport", 105}, {"rimport", 106}, {"helpindex.htm", 107}, {"busydhtm", 108},
    {"calldrop", 109}, {"calendar.htm", 110}, {"diaryhtm", 111}, {"seteyear", 112},
    {"newdevent", 113}, {"adddevent", 114}, {"eventshtm", 115}, {"deldevent", 117},
    {"setup.htm", 118}, {"export.htm", 119}, {"import.htm", 120}, {"sample.txt", 121},
    {"nishtm", 122}, {"unnishtm", 123}, {"zoomhtm", 125}, {"defercall", 126},
    {"markhtm", 127}, {"unmarkhtm", 128}, {"email", 129}, {"emailhtm", 130},
    {"inquire.htm", 132}, {"expired.htm", 133}, {"install.htm", 134}, {"download", 135},
    {"update", 136}, {"makelabel", 137}, {"label.htm", 138}, {"privacy.htm", 139},
    {"setup.exe", 140}, {"setup.zip", 141}, {"enquiry", 145}, {"eventhtm", 146},
    {"findevent", 147}, {"eexport", 148}, {"eimport", 149}, {"impexevent", 150},
    {"clearbot", 151}, {"noadvert.htm", 154},
};
// clang-format on

// The handlers by code: GET (and HEAD), then POST.
struct handler_s {
    xword_t code;
    session_t::command_t get;
    session_t::command_t post;
};

const handler_s handlers[] = {
    {1, &session_t::sendpage, nullptr},
    {2, nullptr, &session_t::search},
    {3, &session_t::statusdata, nullptr},
    {4, &session_t::progresshtm, nullptr},
    {5, nullptr, &session_t::searchctl},
    {6, &session_t::searchhtm0, nullptr},
    {7, &session_t::searchhtm1, nullptr},
    {8, &session_t::searchhtm2, nullptr},
    {9, &session_t::searchhtm3, nullptr},
    {10, &session_t::resulthtm, nullptr},
    {11, nullptr, &session_t::browsectl},
    {16, &session_t::sessionhtm, nullptr},
    {49, nullptr, &session_t::gotopage},
    {64, nullptr, &session_t::quit},
    {66, &session_t::mainhtm, nullptr},
    {80, &session_t::indexhtm, nullptr},
    {82, nullptr, &session_t::dologin},
    {84, &session_t::mainindexhtm, nullptr},
    {85, nullptr, &session_t::changecomm},
    {86, &session_t::countlisthtm, nullptr},
    {88, &session_t::pausehtm, nullptr},
    {91, nullptr, &session_t::dofilter},
    {92, nullptr, &session_t::startup},
    {94, &session_t::pinhtm, nullptr},
    {98, &session_t::locatehtm, nullptr},
    {99, &session_t::filterhtm, nullptr},
    {108, &session_t::busydhtm, nullptr},
    {118, &session_t::setuphtm, nullptr},
    {139, &session_t::sendpage, nullptr},
    {151, &session_t::clearbot, nullptr},
    {110, &session_t::calendarhtm, nullptr}, {111, &session_t::diaryhtm, nullptr},
    {112, &session_t::seteyear, nullptr},    {113, &session_t::newdevent, nullptr},
    {114, nullptr, &session_t::adddevent},
    {115, &session_t::eventshtm, nullptr},   {117, nullptr, &session_t::deldevent},
    {146, &session_t::eventpage, nullptr},   {147, nullptr, &session_t::findevent},
    {150, nullptr, &session_t::impexevent},
    {13, &session_t::reportpage, nullptr},   {14, nullptr, &session_t::findreport},
    {15, nullptr, &session_t::callreport},   {125, &session_t::zoomhtm, nullptr},
    {148, nullptr, &session_t::eexport},     {149, nullptr, &session_t::eimport},
    {105, nullptr, &session_t::rexport},     {106, nullptr, &session_t::rimport},
    {119, &session_t::exporthtm, nullptr},   {120, &session_t::importhtm, nullptr},
    {89, nullptr, &session_t::doexport},     {90, nullptr, &session_t::doimport},
    {121, &session_t::sampletxt, nullptr},
    {133, &session_t::expiredhtm, nullptr},  {134, &session_t::installhtm, nullptr},
    {135, nullptr, &session_t::download},    {136, nullptr, &session_t::update},
    {140, &session_t::sendsetupexe, nullptr}, {141, &session_t::sendsetupzip, nullptr},
    {107, &session_t::helpindexhtm, nullptr}, {132, &session_t::inquirehtm, nullptr},
    {145, nullptr, &session_t::enquiry},
    {93, &session_t::recordhtm, nullptr},    {95, nullptr, &session_t::saverecord},
    {127, &session_t::markhtm, nullptr},     {128, &session_t::unmarkhtm, nullptr},
    {96, &session_t::blockhtm, nullptr},     {97, &session_t::unblockhtm, nullptr},
    {122, &session_t::nishtm, nullptr},      {123, &session_t::unnishtm, nullptr},
    {101, &session_t::baskethtm, nullptr},   {87, nullptr, &session_t::dobasket},
    {100, &session_t::printlist, &session_t::printnav},
    {12, &session_t::makecall, nullptr},     {126, nullptr, &session_t::defercall},
    {109, nullptr, &session_t::calldrop},    {104, nullptr, &session_t::playhold},
    {103, nullptr, &session_t::qdial},       {102, nullptr, &session_t::playrecd},
    {48, &session_t::advert, nullptr},       {154, &session_t::noadverthtm, nullptr},
};

// GETs that change the user's data: a page of another site may not send
// them.
constexpr xword_t changinggets[] = {6, 7, 8, 9, 12, 94, 96, 97, 122, 123, 125, 127, 128};
// POSTs whose false result is answered 204; those of the second list give
// the request's result.
constexpr xword_t post204[] = {2, 5, 85, 87, 92, 95, 100, 109, 145};
constexpr xword_t postresult[] = {11, 14, 15, 49, 64, 89, 90, 91, 102, 103, 104, 105, 106, 114, 117, 126, 147, 148, 149, 150};

template <size_t N>
bool among(const xword_t (&codes)[N], xword_t code)
{
    return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

// Method names of the log lines, by webreq_t.
constexpr const char* methodnames[] = {"GET",    "PUT",     "HEAD",    "POST",    "TRACE",
                                       "DELETE", "OPTIONS", "CONNECT", "EXTENSN", "NOTAREQ"};

std::string bytesof(const string_t& s)
{
    std::string out;
    for (xword_t i = 0; i < s.getlength(); ++i)
        out += char(s[i] & 0xFF);
    return out;
}

string_t textof(const std::string& s)
{
    return s.empty() ? string_t() : string_t(brm::strhdl_t(s.data(), 1, xword_t(s.size())));
}

std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

bool startswith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool endswith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

int hexdigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The path of an origin-form URI without its leading "/", normalised, and
// its query. False when the path is refused: a bad escape, an encoded
// "/", a control character or "\" in a component, a ".." above the root
// or out of "quennick/".
bool normalise(const std::string& uri, std::string& path, std::string& query)
{
    const size_t end = uri.find_first_of("?#");
    const std::string raw = uri.substr(0, end);
    if (end != std::string::npos && uri[end] == '?')
        query = uri.substr(end + 1, uri.find('#', end) == std::string::npos ? std::string::npos
                                                                             : uri.find('#', end) - end - 1);
    std::vector<std::string> parts;
    for (size_t at = 1; at <= raw.size();) {
        size_t slash = raw.find('/', at);
        if (slash == std::string::npos)
            slash = raw.size();
        std::string part;
        for (size_t i = at; i < slash; ++i) {
            char c = raw[i];
            if (c == '%') {
                const int hi = i + 2 < slash ? hexdigit(raw[i + 1]) : -1;
                const int lo = hi >= 0 ? hexdigit(raw[i + 2]) : -1;
                if (lo < 0)
                    return false;
                c = char(hi * 16 + lo);
                i += 2;
                if (c == '/')
                    return false;
            }
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7F || c == '\\')
                return false;
            part += c;
        }
        at = slash + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (parts.empty() || (parts.size() == 1 && parts[0] == "quennick"))
                return false;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    path.clear();
    for (const std::string& part : parts)
        path += (path.empty() ? "" : "/") + part;
    // "quennick/" and a folder's URL keep their final separator.
    if (!path.empty() && !raw.empty() && raw.back() == '/')
        path += '/';
    return true;
}

// The host part of a "host" value: before the port, brackets kept.
std::string hostpart(const std::string& host)
{
    const size_t close = host.find(']');
    const size_t colon = host.find(':', close == std::string::npos ? 0 : close);
    return host.substr(0, colon);
}

// The form without the pairs the page trailers run as script.
brm::cgienv_t withoutscripts(const brm::cgienv_t& form)
{
    brm::cgienv_t kept(brm::cgitext_t(string_t(), true), lit("="), lit("&"));
    for (brm::pos_t at = form.getfirstpos(); at.isnotnil(); at = form.getnextpos(at)) {
        const std::string name = lower(bytesof(form.getnameat(at)));
        if (name != "x-alert" && name != "x-jsblock")
            kept.includepair(form.getnameat(at), form.getvalueat(at));
    }
    return kept;
}

} // namespace

string_t loggable(const string_t& text)
{
    std::string out;
    for (xword_t i = 0; i < text.getlength(); ++i) {
        const xword_t c = text[i];
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(c));
            out += hex;
        } else {
            out += char(c & 0xFF);
        }
    }
    return textof(out);
}

// The loop.

namespace {

struct endpause_s {
    std::mutex lock;
    std::function<void()> pause;
};

endpause_s& endpauses()
{
    static endpause_s p;
    return p;
}

void endpause()
{
    std::function<void()> pause;
    {
        endpause_s& p = endpauses();
        const std::lock_guard<std::mutex> hold(p.lock);
        pause = p.pause;
    }
    if (pause)
        pause();
}

} // namespace

void session_t::setendpause(const std::function<void()>& pause)
{
    endpause_s& p = endpauses();
    const std::lock_guard<std::mutex> hold(p.lock);
    p.pause = pause;
}

void session_t::served()
{
    // Idle from the end of the request, which may have waited long on the
    // listings server.
    if (!m_ownask)
        touch(true, false);
    setstate(st_serving, false);
    ringbell();
}

void session_t::threadproc()
{
    while (loopstart()) {
        try {
            brm::webmsg_p request;
            brm::stream_p connection;
            // A cancelled queue gives nothing for good: going round would
            // spin until the pump is stopped.
            if (!nextrequest(request, connection))
                break;
            // Asked between two requests, so that no page of its own is cut
            // short.
            if (logoffasked())
                endlogin();
            setstate(st_serving, true);
            m_ownask = false;
            const bool bound = !request.isnil() && !connection.isnil() && bind(*request, *connection);
            setstate(st_bound, bound);
            m_ownask = bound && !m_baresite && pagecodes(sitepath()) == pagecodes(lit("busydhtm")) &&
                       queryform().hasname(lit("watch"));
            // A request shows the browser is there.
            if (!m_ownask)
                m_yieldasked.store(false);
            // A request whose handler ends without writing a reply still
            // gets a status line, or the browser waits on an open
            // connection: a refusal is the request's fault, a raised error
            // the server's.
            weberr_t unanswered = weberr_t(400);
            if (bound) {
                try {
                    handle();
                } catch (...) {
                    // A page that raised ends its request only.
                    unanswered = weberr_t(500);
                }
            }
            if (m_stream && !m_replied) {
                try {
                    sendstatus(unanswered);
                } catch (...) {
                    // The connection is closed below all the same.
                }
            }
            setrequest(nullptr, nullptr, false);
            // Before the close, which tells the browser the page is whole.
            served();
            if (!connection.isnil()) {
                // The servlet hands over a request read to its end: the
                // close need not hold this thread until the browser closes.
                if (bound)
                    brm::markreadwhole(*connection);
                connection->close();
            }
        } catch (...) {
            setrequest(nullptr, nullptr, false);
            served();
        }
    }
    endpause();
    endsession();
    // The session's object may go once its thread has ended: its download
    // must have ended by then too.
    stopupdater();
    loopend();
}

// Binding and routing.

bool session_t::bind(brm::webmsg_t& request, brm::stream_t& connection)
{
    setrequest(&request, &connection, false);
    m_address = brm::address_t();
    m_siteaddress = brm::address_t();
    m_bareuri = string_t();
    m_baresite = true;
    m_badpath = false;
    m_hosthdr = request.gethdrvalue(brm::wh_host);
    const std::string uri = bytesof(request.getrequri());
    if (uri.empty() || uri[0] != '/')
        return false;
    std::string path, query;
    m_badpath = !normalise(uri, path, query);
    if (m_badpath)
        return true;
    m_address.update(brm::ai_path, textof(path));
    if (!query.empty())
        m_address.update(brm::ai_query, textof(query));
    m_bareuri = textof("/" + path + (query.empty() ? "" : "?" + query));
    m_baresite = !startswith(path, "quennick/");
    if (!m_baresite) {
        m_siteaddress = m_address;
        m_siteaddress.update(brm::ai_path, textof("vesk/" + path.substr(9)));
    }
    return true;
}

bool session_t::handle()
{
    if (!m_ownask)
        touch(true, false);
    if (!teststate(st_started) && !startsession()) {
        sendstatus(weberr_t(500));
        return false;
    }
    if (!m_request || !m_request->isrequest())
        return false;
    return route();
}

bool session_t::route()
{
    const webreq_t method = m_request->getreqtype();
    const string_t line = lit(methodnames[std::min<xword_t>(method, brm::wr_notareq)]) + lit(" ") +
                          loggable(m_request->getrequri());
    dirdb::writelog(0, clientaddr(true), line);
    const xword_t code = m_baresite ? 0 : pagecodes(sitepath());
    bool ok = false;
    if (!checkhost() || m_badpath)
        ok = sendbadrequest();
    else if (!checkorigin(code))
        ok = sendstatus(weberr_t(403));
    else if (m_baresite)
        ok = dobare();
    else if (method == brm::wr_get)
        ok = doget();
    else if (method == brm::wr_head) {
        m_headonly = true;
        ok = doget();
    } else if (method == brm::wr_post)
        ok = dopost();
    else
        ok = sendnotimpl();
    if (!ok)
        dirdb::writelog(2, clientaddr(true), lit("Failed Request: ") + line);
    return ok;
}

bool session_t::checkhost()
{
    const std::string host = lower(bytesof(m_hosthdr));
    if (host.empty())
        return false;
    const std::string port = bytesof(m_webport);
    // A browser leaves out the default port.
    const bool bareport = port.empty() || port == "80";
    for (const std::string& name : {lower(bytesof(m_webhost)), std::string("127.0.0.1"), std::string("localhost"),
                                   std::string("[::1]")})
        if (!name.empty() && (host == name + ":" + port || (bareport && host == name)))
            return true;
    // Further names of the service: any port, since a proxy may stand
    // between.
    const std::string listed = lower(bytesof(m_hosts));
    const std::string name = hostpart(host);
    size_t at = 0;
    while (at < listed.size()) {
        const size_t end = std::min(listed.find_first_of(", ", at), listed.size());
        if (end > at && listed.compare(at, end - at, name) == 0 && end - at == name.size())
            return true;
        at = end + 1;
    }
    return false;
}

bool session_t::checkorigin(xword_t code)
{
    const webreq_t method = m_request->getreqtype();
    const bool changing =
        method == brm::wr_post || ((method == brm::wr_get || method == brm::wr_head) && among(changinggets, code));
    if (!changing)
        return true;
    const std::string site = lower(bytesof(m_request->getxhdrvalue(lit("sec-fetch-site"))));
    if (site == "cross-site" || site == "same-site")
        return false;
    std::string from = bytesof(m_request->getxhdrvalue(lit("origin")));
    if (from.empty())
        from = bytesof(m_request->gethdrvalue(brm::wh_referer));
    if (from.empty())
        return true;
    // The origin must be this service as the browser named it.
    const std::string own = "http://" + lower(bytesof(m_hosthdr));
    from = lower(from);
    return from == own || startswith(from, (own + "/").c_str());
}

string_t session_t::sitepath() const
{
    string_t path;
    m_siteaddress.retrieve(brm::ai_path, path);
    return path;
}

xword_t session_t::pagecodes(const string_t& path)
{
    const std::string p = bytesof(path);
    const std::string name = p.substr(p.find_last_of('/') == std::string::npos ? 0 : p.find_last_of('/') + 1);
    for (const pagename_s& entry : pagenames)
        if (name == entry.name)
            return entry.code;
    return 0;
}

xword_t session_t::pagecount() { return xword_t(std::size(pagenames)); }

session_t::command_t session_t::findcommand(xword_t code, bool post) const
{
    for (const handler_s& h : handlers)
        if (h.code == code)
            return post ? h.post : h.get;
    return nullptr;
}

bool session_t::doget()
{
    const string_t path = sitepath();
    if (path.isempty())
        return false;
    const std::string p = bytesof(path);
    const xword_t code = pagecodes(path);
    const command_t command = findcommand(code, false);
    // The installer files and "clearbot" in every state.
    if ((code == 140 || code == 141 || code == 151) && command)
        return (this->*command)();
    if (startswith(p, "vesk/documents/default/images/") || startswith(p, "vesk/documents/default/css/"))
        return sendimage(path, false);
    if (startswith(p, "vesk/documents/default/"))
        return sendresource(path, false);
    if (startswith(p, "vesk/documents/images/"))
        return sendimage(path, false);
    if (startswith(p, "vesk/documents/adverts/adimages/"))
        return sendimage(path, true);
    if (startswith(p, "vesk/documents/css/") || startswith(p, "vesk/documents/scripts/"))
        return sendstyle(path, false);
    // A file the site does not hold says so in every state, rather than
    // the gates sending the browser on or a page name answering nothing.
    // A folder's address still leads in; the adverts are another archive's.
    if (code == 0 && !endswith(p, "/") && !startswith(p, "vesk/documents/adverts/") && !hassitefile(path)) {
        sendnotfound();
        return false;
    }
    if (!teststate(st_seen))
        return sessiongate();
    if ((code == 16 || code == 133 || code == 134 || code == 139) && command)
        return (this->*command)();
    if (!teststate(st_loggedin))
        return logingate();
    if (command)
        return (this->*command)();
    if (startswith(p, "vesk/documents/adverts/") && endswith(p, ".htm"))
        return advertpage();
    if (startswith(p, "vesk/documents/dhtml/"))
        return sendnocontent();
    return sendresource(path, false);
}

bool session_t::dopost()
{
    if (!teststate(st_seen))
        return sendredirect(lit("index.htm"));
    const string_t path = sitepath();
    if (path.isempty())
        return sendnocontent();
    const xword_t code = pagecodes(path);
    const command_t command = findcommand(code, true);
    if (code == 82 && command)
        return (this->*command)();
    // Downloading and starting the installer are for a logged-in user only:
    // the login page says so and leads back to the offer.
    if (!teststate(st_loggedin))
        return (code == 135 || code == 136) && command ? askloginfor(code) : sendredirect(lit("index.htm"));
    if ((code == 135 || code == 136) && command) {
        if (!(this->*command)())
            return false;
        setstate(st_newer, false);
        return true;
    }
    if (among(post204, code) && command)
        return (this->*command)() || sendnocontent();
    if (among(postresult, code) && command)
        return (this->*command)();
    return sendnocontent();
}

bool session_t::dobare()
{
    const webreq_t method = m_request->getreqtype();
    if (method != brm::wr_get && method != brm::wr_head)
        return sendnotimpl();
    m_headonly = method == brm::wr_head;
    const std::string uri = bytesof(m_bareuri);
    if (uri == "/")
        return sessionhtm();
    if (uri == "/favicon.ico")
        return sendimage(lit("vesk/documents/images/favicon.ico"), false);
    if (uri == "/robots.txt")
        return sendresource(lit("vesk/documents/default/robots.txt"), false);
    if (uri == "/tolvanepad.xml")
        return sendresource(lit("vesk/documents/default/tolvanepad.xml"), false);
    if (uri == "/tolvaneicon.gif")
        return sendimage(lit("vesk/documents/default/images/tolvaneicon.gif"), false);
    if (startswith(uri, "/tolvaneshot"))
        return sendimage(lit("vesk/documents/default/images") + m_bareuri, false);
    return sendnotfound();
}

// Forms.

bool session_t::postedform(brm::cgienv_t& form, xword_t most)
{
    brm::cgienv_t posted;
    if (!m_request || !m_request->seektobody() || !m_request->parsebody(most, posted))
        return false;
    form = withoutscripts(posted);
    return true;
}

brm::cgienv_t session_t::queryform() const
{
    string_t query;
    m_address.retrieve(brm::ai_query, query);
    return withoutscripts(brm::cgienv_t(brm::cgitext_t(query, true), lit("="), lit("&")));
}

// The commands served here.

bool session_t::sessiongate()
{
    const std::string p = bytesof(sitepath());
    if (p.empty())
        return false;
    if (endswith(p, "sessionhtm"))
        return sessionhtm();
    setstate(st_seen, true);
    return sendredirect(lit("sessionhtm"));
}

bool session_t::sessionhtm()
{
    setstate(st_seen, true);
    // A download that ended without its file is told once, on the login
    // page, as one that cannot start is told at once.
    if (m_updater.takefailure())
        return sendretry(80, newpairs(), lit(m_updater.wasunanswered() ? downloadunanswered : downloadfailure));
    if (installerready())
        return sendredirect(lit("install.htm"));
    if (newerknown())
        return sendredirect(lit("expired.htm"));
    return sendredirect(lit("index.htm"));
}

bool session_t::sendpage() { return sendresource(sitepath(), false); }

} // namespace tolvane
