// session.entry: the pages that take a browser from its first request to
// the main frame and out again: the login page and the login, the settings
// page, the start-up form, the main index and main frame, and the logout.
#include "tolvane/session.pages.h"

#include "brumel/io/adtpth.h"
#include "libdirdb/dbacli.h"
#include "libdirdb/dbalog.h"
#include "setup/setpak.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace tolvane {

using brm::rvalue_t;

namespace {

// " for user '<user>' in project '<project>'", the names as log text.
string_t whom(const string_t& user, const string_t& project)
{
    return lit(" for user '") + loggable(user) + lit("' in project '") + loggable(project) + lit("'");
}

// The fields of the settings page, in its order, with the words that name
// them there; the check boxes have none.
struct setfield_s {
    const char* name;
    const char* label;
};
const setfield_s setfields[] = {
    {"firstname", "First name"},
    {"lastname", "Last name"},
    {"npanxx", "Your area code and exchange"},
    {"timezone", "Time zone"},
    {"dlocal", nullptr},
    {"dlongd", nullptr},
    {"usearea", nullptr},
    {"usebuddy", nullptr},
    {"glprefix", "Dial before every number"},
    {"glpostfix", "Dial after every number"},
    {"ldprefix", "Long-distance prefix"},
    {"ldpostfix", "Long-distance suffix"},
    {"accessno", "Access number"},
    {"pincode", "PIN after the access number"},
};

const char* const npanxxrefused = "Your area code and exchange must be six digits, such as 905555. "
                                  "Nothing was changed.";
const char* const dialrefused = ": only what a modem dials may be typed here (0-9, *, #, A-D and the pauses , T P W "
                                "! @). Nothing was changed.";
const char* const longdistance = "The calling area of your exchange is not known: every number will be dialled "
                                 "long distance.";

// The message of a refused field: its words on the page, then why.
string_t refusal(const string_t& field)
{
    if (field.comparewith(lit("npanxx")).eq())
        return lit(npanxxrefused);
    for (const setfield_s& f : setfields)
        if (f.label && field.comparewith(lit(f.name)).eq())
            return lit(f.label) + lit(dialrefused);
    return lit(dialrefused);
}

// The stores that logged-in sessions hold, by user and project. A holder is
// taken out by its own thread when its user logs out, before the session
// can go, so the pointer is good while it is listed.
struct holder_s {
    session_t* session = nullptr;
    // Its per-peer server: the first eight digits of its session id.
    std::string server;
    setup::digest_t password{};
    // A login asked it to end its own, and is waiting: the login's session.
    session_t* heir = nullptr;
    // It took the request and is ending its login: past undoing.
    bool ending = false;
};
struct holders_s {
    std::mutex lock;
    std::condition_variable released;
    std::map<std::string, holder_s> stores;
};
holders_s& holders()
{
    static holders_s h;
    return h;
}

// How long a login waits for the session it asked to let the store go: its
// engines stop and its user's lists are saved first.
constexpr std::chrono::milliseconds releasewait(20000);
std::atomic<int64_t> takeoverwait{releasewait.count()};

// Neither name holds a control character, so the line break parts them.
std::string storekey(const loginreq_t& request)
{
    return brm::nativeof(request.user) + "\n" + brm::nativeof(request.project);
}

setup::digest_t digestof(const string_t& password)
{
    const std::string bytes = brm::nativeof(password);
    return setup::sha256(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// In constant time.
bool samedigest(const setup::digest_t& a, const setup::digest_t& b)
{
    uint8_t diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= uint8_t(a[i] ^ b[i]);
    return diff == 0;
}

// The server's part of a session id ("%08X" of the server, "%08X" of its
// count); empty for a session without one.
std::string serverof(const string_t& id)
{
    const std::string digits = brm::nativeof(id);
    return digits.size() == 16 ? digits.substr(0, 8) : std::string();
}

// What the login page says of why the browser's session ended; nothing
// for none. Fixed texts: nothing the browser sent is shown.
const char* endedtext(session_t::ended_e why)
{
    switch (why) {
    case session_t::ended_e::takeover:
        return "Your session ended: your account was logged in from another browser of this machine.";
    case session_t::ended_e::idle:
        return "Your session ended: it had been idle too long.";
    case session_t::ended_e::restarted:
        return "Your session ended: Tolvane was started again.";
    case session_t::ended_e::unknown:
        return "Your session ended.";
    case session_t::ended_e::none:
        break;
    }
    return nullptr;
}

// The value without its double quotes.
string_t unquoted(const string_t& value)
{
    string_t out;
    for (xword_t i = 0; i < value.getlength(); ++i)
        if (value[i] != '"')
            out += value.getchat(i);
    return out;
}

} // namespace

bool session_t::logingate()
{
    const string_t path = sitepath();
    if (path.isempty())
        return false;
    const string_t tail = lit("index.htm");
    const xword_t n = path.getlength();
    const xword_t m = tail.getlength();
    bool ends = n >= m;
    for (xword_t i = 0; ends && i < m; ++i)
        ends = path[n - m + i] == tail[i];
    if (!ends)
        return sendredirect(tail);
    // The login page is the command the table names for "index.htm".
    const command_t page = findcommand(80, false);
    return page ? (this->*page)() : indexhtm();
}

bool session_t::indexhtm()
{
    brm::cgienv_t form;
    string_t alert;
    if (!takeretry(80, form, alert))
        return loginpage(string_t());
    loginreq_t request;
    request.user = form.getvalueof(lit("user"));
    request.project = form.getvalueof(lit("project"));
    return loginretry(alert, request);
}

bool session_t::loginpage(const string_t& alert)
{
    brm::cgienv_t pairs = newpairs();
    pairs.includepair(lit("tagline"), tagline());
    pairs.includepair(lit("prodver"), dirdb::rdbclient_t::release());
    if (!alert.isempty())
        pairs.includepair(lit("x-alert"), alert);
    if (const char* why = endedtext(getended()))
        pairs.includepair(lit("ended"), lit(why));
    return sendtemplate(sitefolder() + lit("login.htm"), &session_t::putvalue, rvalue_t(pairs), false,
                        &session_t::putalert);
}

bool session_t::loginretry(const string_t& alert, const loginreq_t& request)
{
    brm::cgienv_t pairs = newpairs();
    pairs.includepair(lit("user"), request.user);
    // A typed password is never written back into a page.
    pairs.includepair(lit("passwd"), string_t());
    pairs.includepair(lit("project"), request.project);
    pairs.includepair(lit("tagline"), tagline());
    pairs.includepair(lit("prodver"), dirdb::rdbclient_t::release());
    if (!alert.isempty())
        pairs.includepair(lit("x-alert"), alert);
    if (const char* why = endedtext(getended()))
        pairs.includepair(lit("ended"), lit(why));
    return sendtemplate(sitefolder() + lit("login.htm"), &session_t::putvalue, rvalue_t(pairs), false,
                        &session_t::putalert);
}

bool session_t::dologin()
{
    brm::cgienv_t form;
    if (!postedform(form, formlimit))
        return sendretry(80, newpairs(), lit("Something is wrong. Please clear your browser caches and try again."));
    loginreq_t request;
    request.user = form.getvalueof(lit("user"));
    request.project = form.getvalueof(lit("project"));
    request.password = form.getvalueof(lit("passwd"));
    request.address = clientaddr(false);
    request.config = m_config;
    // The page shown again keeps the names typed, never the password.
    brm::cgienv_t typed = newpairs();
    typed.includepair(lit("user"), request.user);
    typed.includepair(lit("project"), request.project);
    if (request.user.isempty() || request.password.isempty())
        return sendretry(80, typed, lit("Please enter an account name and password"));
    request.registering = form.hasname(lit("register"));
    // A place among the registry's logins comes first: past its bound the
    // login is refused, never a user logged in before given way.
    bool placed = hasuser() || !m_loginroom || m_loginroom->admit(this);
    bool in = placed && m_user.login(request);
    // The user's other session on this machine (a browser ended without a
    // logout) holds the store: it ends first, as a logout ends it, and hands
    // its place to this login, which so needs none of its own.
    if (!in && !request.registering && takestore(request)) {
        placed = placed || m_loginroom->admit(this);
        in = placed && m_user.login(request);
    }
    if (!placed) {
        dirdb::writelog(2, clientaddr(true), lit("Login refused, too many logged in") + whom(request.user, request.project));
        return sendretry(80, typed, lit("Too many users are logged in here. Please try again later."));
    }
    if (!in) {
        if (m_loginroom && !hasuser())
            m_loginroom->release(this);
        dirdb::writelog(2, clientaddr(true), lit("Login failed") + whom(request.user, request.project));
        return sendretry(80, typed,
                         request.registering
                             ? lit("Please try using a different account name.")
                             : lit("Please identify yourself and your project correctly or logoff on other machines."));
    }
    dirdb::writelog(0, clientaddr(true), lit("Login successful") + whom(request.user, request.project));
    // A cookie known before the login (set by a page of another site, or
    // read over someone's shoulder) does not reach the user's pages.
    renewcookie();
    m_retrycode = 0;
    setended(ended_e::none);
    holdstore(request);
    setstate(st_loggedin, true);
    m_user.setlistid(true, m_listid.province, m_listid.community, m_listid.npa, m_listid.category);
    return sendredirect(afterlogin());
}

std::chrono::milliseconds session_t::gettakeoverwait() { return std::chrono::milliseconds(takeoverwait.load()); }

void session_t::settakeoverwait(std::chrono::milliseconds wait) { takeoverwait.store(wait.count()); }

bool session_t::takestore(const loginreq_t& request)
{
    const std::string server = serverof(getid());
    if (server.empty())
        return false;
    holders_s& h = holders();
    const std::string key = storekey(request);
    std::unique_lock<std::mutex> hold(h.lock);
    const auto at = h.stores.find(key);
    if (at == h.stores.end() || at->second.session == this || at->second.server != server ||
        !samedigest(at->second.password, digestof(request.password)))
        return false;
    session_t* holder = at->second.session;
    at->second.heir = this;
    const auto withdraw = [&] {
        const auto now = h.stores.find(key);
        if (now == h.stores.end() || now->second.session != holder || now->second.ending)
            return false;
        now->second.heir = nullptr;
        holder->m_logoff.store(false);
        return true;
    };
    if (!holder->asklogoff()) {
        withdraw();
        return false;
    }
    const auto released = [&] {
        const auto now = h.stores.find(key);
        return now == h.stores.end() || now->second.session != holder;
    };
    if (h.released.wait_for(hold, gettakeoverwait(), released))
        return true;
    // Not taken yet: the request is withdrawn, and the other session goes
    // on as it was. Taken: its login is ending and is waited for as long
    // again.
    if (withdraw() || !h.released.wait_for(hold, gettakeoverwait(), released)) {
        const auto now = h.stores.find(key);
        if (now != h.stores.end() && now->second.heir == this)
            now->second.heir = nullptr;
        return false;
    }
    return true;
}

void session_t::holdstore(const loginreq_t& request)
{
    holders_s& h = holders();
    const std::lock_guard<std::mutex> hold(h.lock);
    std::erase_if(h.stores, [&](const auto& entry) { return entry.second.session == this; });
    h.stores[storekey(request)] = holder_s{this, serverof(getid()), digestof(request.password)};
}

void session_t::releasestore()
{
    holders_s& h = holders();
    {
        const std::lock_guard<std::mutex> hold(h.lock);
        const auto erased = std::erase_if(h.stores, [&](const auto& entry) {
            if (entry.second.session != this)
                return false;
            // The login that asked for the store takes this session's
            // place among the logins with it.
            if (entry.second.heir && m_loginroom)
                m_loginroom->handover(this, entry.second.heir);
            return true;
        });
        if (erased == 0)
            return;
    }
    h.released.notify_all();
}

bool session_t::asklogoff()
{
    m_logoff.store(true);
    // An empty place wakes the loop; it takes no request's place, since
    // each place takes the oldest request waiting.
    return m_requests.enqueue(rvalue_t(brm::pair_t{rvalue_t(brm::webmsg_p()), rvalue_t(brm::stream_p())}), true);
}

bool session_t::logoffasked()
{
    if (!m_logoff.exchange(false))
        return false;
    holders_s& h = holders();
    const std::lock_guard<std::mutex> hold(h.lock);
    for (auto& entry : h.stores)
        if (entry.second.session == this && entry.second.heir) {
            entry.second.ending = true;
            setended(ended_e::takeover);
            return true;
        }
    return false;
}

bool session_t::sendretry(xword_t code, const brm::cgienv_t& form, const string_t& notice)
{
    m_retrycode = code;
    m_retryform = form;
    m_retrynotice = notice;
    return sendredirect(lit(code == 80 ? "index.htm" : "setup.htm"));
}

bool session_t::takeretry(xword_t code, brm::cgienv_t& form, string_t& notice)
{
    if (m_retrycode != code)
        return false;
    m_retrycode = 0;
    form = m_retryform;
    notice = m_retrynotice;
    m_retryform = brm::cgienv_t();
    m_retrynotice = string_t();
    return true;
}

bool session_t::dialslong(const brm::cgienv_t& form)
{
    dirdb::lcadata_t lca;
    return !m_user.findlca(form, lca);
}

bool session_t::setuphtm()
{
    brm::cgienv_t form;
    string_t notice;
    if (!takeretry(118, form, notice) && !(m_user.getsettings(form) && form.getcount() > 0))
        form = brm::cgienv_t();
    return sendsetup(form, notice);
}

bool session_t::sendsetup(const brm::cgienv_t& form, const string_t& notice)
{
    brm::cgienv_t pairs = newpairs();
    if (form.getcount() > 0) {
        for (const setfield_s& f : setfields)
            if (form.hasname(lit(f.name)))
                // A check box is posted and stored only when it was ticked.
                pairs.includepair(lit(f.name), f.label ? form.getvalueof(lit(f.name)) : lit("checked"));
        // The option the zone names is the one selected.
        const string_t zone = form.getvalueof(lit("timezone"));
        if (!zone.isempty())
            pairs.includepair(zone, lit("selected"));
        if (!notice.isempty())
            pairs.includepair(lit("notice"), notice);
        else if (dialslong(form))
            pairs.includepair(lit("lcanote"), lit(longdistance));
    } else {
        // An empty text field shows empty; the unticked box needs a word
        // inside its element.
        const char* const defaults[][2] = {
            {"dlocal", "checked"}, {"dlongd", "checked"},   {"usearea", "checked"}, {"usebuddy", "&nbsp;"},
            {"glprefix", ""},      {"glpostfix", ""},       {"ldprefix", "1"},      {"ldpostfix", ""},
            {"accessno", "0"},     {"pincode", ""},
        };
        for (const auto& pair : defaults)
            pairs.includepair(lit(pair[0]), lit(pair[1]));
    }
    pairs.includepair(lit("tagline"), tagline());
    pairs.includepair(lit("prodver"), dirdb::rdbclient_t::release());
    return sendtemplate(sitefolder() + lit("setup.htm"), &session_t::putvalue, rvalue_t(pairs), false);
}

bool session_t::startup()
{
    brm::cgienv_t form;
    if (!postedform(form, formlimit))
        return false;
    if (form.hasname(lit("quit")))
        return quit();
    // An absent name stays absent: the form is kept as posted.
    for (const char* name : {"firstname", "lastname"})
        if (form.hasname(lit(name)))
            form.setvalueof(lit(name), unquoted(form.getvalueof(lit(name))));
    // Settings that cannot be right are never stored: the page comes back
    // with what was typed, and the settings in force stay.
    const string_t bad = m_user.badsetting(form);
    if (!bad.isempty())
        return sendretry(118, form, refusal(bad));
    m_startform = form;
    m_user.settimebias(form.getvalueof(lit("bias")));
    // A session under way takes its new settings now (the main page of a
    // new one takes them): stored, they show on the settings page, and
    // calls use them.
    if (!teststate(st_restarted)) {
        // The line is looked for anew: a call on it ends, its end logged.
        endcall();
        m_user.applysettings(m_startform);
    }
    return sendredirect(lit("mainindex.htm"));
}

bool session_t::mainindexhtm() { return sendresource(sitefolder() + lit("mainindex.htm"), false); }

bool session_t::mainhtm()
{
    if (teststate(st_restarted)) {
        if (!teststate(st_waitshown)) {
            brm::cgienv_t wait = newpairs();
            wait.includepair(lit("busyurl"), lit("mainhtm"));
            const bool sent = sendtemplate(sitefolder() + lit("dhtml/wait.htm"), &session_t::putvalue, rvalue_t(wait),
                                           false);
            setstate(st_waitshown, sent);
            return sent;
        }
        m_user.applysettings(m_startform);
        setstate(st_record256, false);
        setstate(st_restarted | st_waitshown, false);
        setstate(st_record128, true);
    }
    brm::cgienv_t pairs = newpairs();
    pairs.includepair(lit("device"), m_user.getdevname());
    pairs.includepair(lit("looking"), lit(m_user.islooking() ? "1" : "0"));
    pairs.includepair(lit("incall"), lit(m_user.iscalling() ? "1" : "0"));
    pairs.includepair(lit("callbeat"), decimal(m_user.getcallbeat()));
    pairs.includepair(lit("cancall"), lit("1"));
    pairs.includepair(lit("canedit"), lit("1"));
    if (m_user.getrundemo())
        pairs.includepair(lit("demomode"), lit("** DEMO **"));
    brm::cgienv_t settings;
    if (m_user.getsettings(settings) && dialslong(settings))
        pairs.includepair(lit("lcanote"), lit(longdistance));
    return sendtemplate(sitefolder() + lit("dhtml/main.htm"), &session_t::putvalue, rvalue_t(pairs), false);
}

bool session_t::quit()
{
    if (!sessiongate())
        return false;
    endlogin();
    return true;
}

void session_t::endlogin()
{
    dirdb::writelog(0, clientaddr(true),
                    lit("Logout successful") + whom(m_user.getusername(), m_user.getprojectname()));
    endsession();
}

} // namespace tolvane
