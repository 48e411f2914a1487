// session: one browser session (session_t, type 3028): the state the web
// interface keeps for one browser between requests, the queue of its
// requests, the user it embeds, and the replies through which every page
// command answers the browser on the request's own connection.
//
// State word bits:
//
// | bit  | meaning                                    | set by / cleared by  |
// |------|--------------------------------------------|----------------------|
// | 1    | started from the configuration             | startsession /       |
// |      |                                            | endsession           |
// | 2    | restarted: the main page applies the       | endsession / the     |
// |      | start-up form                              | main page            |
// | 4    | a user is logged in                        | login / endsession   |
// | 8    | the listings are read from a disc          | start / endsession   |
// | 16   | the main page's wait page was shown        | main page /          |
// |      |                                            | endsession           |
// | 32   | a newer version of the program is known    | newerknown           |
// | 64   | page flag                                  | endsession clears    |
// | 128, | options of the record page                 | record, main page /  |
// | 256  |                                            | endsession           |
// | 512  | the session page has been seen             | session page         |
// | 1024 | the last request was taken and bound       | the session loop     |
// | 2048 | a file is being sent (downloadinfo lives)  | downloadinfo         |
// | 4096 | a request is being served                  | the session loop     |
//
// Replies: every header block starts with the status line and the general
// lines (date, "server: Tolvane", "accept-ranges: none") and ends with a
// blank line; header names are the framework's, in lower case; no reply
// has a transfer coding and pages have no length (the body ends when the
// connection closes); only attachments name a content type.
//
// | block          | status | after the general lines, in order            |
// |----------------|--------|----------------------------------------------|
// | sendpagehead   | 200    | connection, set-cookie, expires 0, pragma,   |
// |                |        | cache-control                                |
// | sendfilehead   | 200    | connection, set-cookie                       |
// | sendattachhead | 200    | connection, set-cookie, content-type,        |
// |                |        | content-length, last-modified,               |
// |                |        | content-disposition, content-transfer-enc.   |
// | sendnamedhead  | 200    | as sendattachhead without last-modified      |
// | sendstatus     | code   | set-cookie, content-length 0, connection     |
// | sendredirect   | 302    | set-cookie, location, connection             |
//
// "set-cookie" is left out while the session has no cookie; after it, one
// "set-cookie" expiring each cookie the server named in "x-drop-cookies". A head-only
// request gets the header block alone. A file name in "content-disposition"
// is reduced to its last component and to letters, digits, blank, ".",
// "-", "_", "(" and ")" (any other character "_"), at most 100 characters,
// "download" when nothing is left: it is the caller's text, and a quote,
// a line break or a path in it would change the header.
//
// Threads: the session thread is the only one that reads or writes the
// members, except that the server thread constructs the session and calls
// setcookie, getid, isidle, hasuser, postrequest, cancelqueue and the
// thread controls. The mutex guards the id, the cookie and the time line
// (the server's idle test reads it while the session thread stamps it);
// the state word is atomic.
#pragma once

#include "brumel/core/adtpai.h"
#include "brumel/core/adttup.h"
#include "brumel/io/adtcfg.h"
#include "brumel/io/adtstm.h"
#include "brumel/platform/ossock.h"
#include "brumel/sync/adtlck.h"
#include "brumel/sync/adtmqu.h"
#include "brumel/sync/adtthd.h"
#include "brumel/text/adtdte.h"
#include "brumel/web/netcgi.h"
#include "brumel/web/netweb.h"
#include "libdirdb/dbarec.h"
#include "tolvane/updater.h"
#include "tolvane/user.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace tolvane {

class session_t;

// The site tokens: the site's folders in the archive and in URLs, the
// fixed pieces of status and header lines and the template brackets. An
// index of 29 or more gives entry 0 (empty).
//
// | index | text                  | index | text                          |
// |-------|-----------------------|-------|-------------------------------|
// | 0, 1  | (empty)               | 15    | "="                           |
// | 2     | "vesk/documents/dhtml/"| 16-19| "[(", ")]", "[{", "}]"        |
// | 3     | "quennick/"           | 20    | blank, tab, CR, LF, 0xA0      |
// | 4     | "vesk/"               | 21    | ": "                          |
// | 5     | "documents"           | 22    | "vesk/documents/css/"         |
// | 6     | "vesk/documents/images/"| 23  | "vesk/documents/scripts/"     |
// | 7     | " "                   | 24    | "vesk/documents/adverts/adimages/" |
// | 8     | "HTTP/1.1"            | 25    | "%X"                          |
// | 9     | "%d"                  | 26    | "vesk/documents/default/"     |
// | 10    | CR LF                 | 27    | "vesk/documents/default/images/" |
// | 11    | ":"                   | 28    | "vesk/documents/default/css/" |
// | 12    | "vesk/documents/"     |       |                               |
// | 13    | "quennick/documents/" |       |                               |
// | 14    | "&"                   |       |                               |
const string_t& sitetokens(xword_t index);

// The file of that name in the home folder; false, file untouched, when the
// home folder is not known.
bool homefile(const string_t& name, brm::file_t& file);

// Request text as a log line may carry it: control characters as \xHH, so
// a request cannot add lines of its own.
string_t loggable(const string_t& text);

// What one download is about; while one lives its session is never idle.
class downloadinfo {
public:
    downloadinfo(session_t& session, const string_t& type, const brm::date_t& date, const string_t& name,
                 xword_t size);
    ~downloadinfo();
    downloadinfo(const downloadinfo&) = delete;
    downloadinfo& operator=(const downloadinfo&) = delete;

    string_t type;
    brm::date_t date;
    string_t name;
    xword_t size;

private:
    session_t& m_session;
};

// The logins of one registry: the sessions of one server that hold a user,
// or are logging one in, at most the bound. A session takes a place on its
// own thread before its login and keeps it until the user logs out or its
// server stops it. A login past the bound is refused, so that a
// burst of logins never takes the place of a user already logged in.
class loginroom_t {
public:
    explicit loginroom_t(xword_t bound) : m_bound(bound) {}
    // True when who holds a place, or took one now.
    bool admit(const void* who)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (m_in.count(who) != 0)
            return true;
        if (m_in.size() >= m_bound)
            return false;
        m_in.insert(who);
        return true;
    }
    void release(const void* who)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_in.erase(who);
    }
    // from's place, if it holds one, goes to to in one step: a login that
    // takes over its user's other session needs no place of its own, and no
    // login meanwhile takes the one let go.
    void handover(const void* from, const void* to)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (m_in.erase(from) != 0)
            m_in.insert(to);
    }
    xword_t count()
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        return xword_t(m_in.size());
    }

private:
    std::mutex m_lock;
    std::set<const void*> m_in;
    const xword_t m_bound;
};

// What wakes a server's wait for a connection when one of its sessions has
// served a page: the session's idle time starts at the end of the page, and
// the server reaps on time only if it then works out its wait again. The
// server lets go of it when it ends; a session may outlive its server.
class reapbell_t {
public:
    explicit reapbell_t(const brm::os_waker_s& waker) : m_waker(&waker) {}
    void ring()
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (m_waker)
            brm::os_wake(*m_waker);
    }
    void detach()
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_waker = nullptr;
    }

private:
    std::mutex m_lock;
    const brm::os_waker_s* m_waker;
};

class session_t : public brm::pump_t {
public:
    BRM_SELFDESC(brm::tid_session, override)

    // The state bits.
    static constexpr xword_t st_started = 1;
    static constexpr xword_t st_restarted = 2;
    static constexpr xword_t st_loggedin = 4;
    static constexpr xword_t st_disc = 8;
    static constexpr xword_t st_waitshown = 16;
    static constexpr xword_t st_newer = 32;
    static constexpr xword_t st_page64 = 64;
    static constexpr xword_t st_record128 = 128;
    static constexpr xword_t st_record256 = 256;
    static constexpr xword_t st_seen = 512;
    static constexpr xword_t st_bound = 1024;
    static constexpr xword_t st_sending = 2048;
    static constexpr xword_t st_serving = 4096;
    // What endsession clears.
    static constexpr xword_t st_endclears = 1 | 4 | 8 | 16 | 64 | 128 | 256;
    // Requests waiting at most.
    static constexpr xword_t queuelimit = 10;

    static const session_t& sample();

    session_t();
    explicit session_t(const brm::config_t& config);
    // The copy starts with an empty event form.
    session_t(const session_t& other);
    session_t& operator=(const session_t& other);
    ~session_t() noexcept(false) override;

    // The initial state (see the constructor).
    void reset();

    // The request queue: the server posts, the session thread takes.
    bool postrequest(const brm::webmsg_t& request, const brm::stream_t& connection);
    bool nextrequest(brm::webmsg_p& request, brm::stream_p& connection);
    void cancelqueue();
    // The queue holds all it may: a request posted now would be refused.
    // Only the server posts, so room found here stays until it posts.
    bool isfull() { return m_requests.countitems() >= queuelimit; }
    // Whether a posted request waits for the session's thread to take it.
    bool haswaiting()
    {
        if (!lock())
            return false;
        const bool any = !m_waiting.empty();
        unlock();
        return any;
    }

    // Draws a new identity and secret: "%0.8X" of the identity, "=", the
    // id, 32 hexadecimal digits of the secret, "; path=/; HttpOnly;
    // SameSite=Strict". The secret's first 16 digits are random, the last
    // 16 a keyed hash of the name, the id and the first half under the
    // installation's key ("cookies.key" in the home folder, made once).
    void setcookie(const string_t& id);
    // Whether a cookie piece, name "=" id and secret, carries the keyed
    // half the installation's key gives it: a cookie of this program, of
    // this start or an earlier one.
    static bool madehere(const std::string& piece);
    // The request header in which the server names, "," between, the
    // cookies of the program the browser should drop (of no live session,
    // or of another one it holds); the replies expire each.
    static constexpr const char* dropheader = "x-drop-cookies";
    // Draws a new secret under the same name and id (at login, on the
    // session thread): the cookie a browser held before no longer names
    // the session, and the next reply sets the new one.
    void renewcookie();
    string_t getid();
    // A copy under the mutex: the server reads it while a login renews it.
    string_t getcookie() const;
    // The session's identity in its cookie name.
    xword_t identity() const;
    // The logins of the registry the session belongs to; none: unbounded.
    // Set by the server before the session's thread starts.
    void setloginroom(const std::shared_ptr<loginroom_t>& room) { m_loginroom = room; }
    const std::shared_ptr<loginroom_t>& getloginroom() const { return m_loginroom; }
    // The bell of the session's server, rung at the end of each request;
    // set before the session's thread starts. A copy rings none.
    void setreapbell(const std::shared_ptr<reapbell_t>& bell) { m_bell = bell; }
    void ringbell()
    {
        if (m_bell)
            m_bell->ring();
    }
    // Another session asked for the line while this one's call ran and it
    // had no request for the bound (phone.h): its browser is gone, and its
    // server ends it, as its reap would, at once. A request served since
    // takes the ask back. Asked from the asker's thread.
    void askyield()
    {
        m_yieldasked.store(true);
        ringbell();
    }
    bool yieldasked() const { return m_yieldasked.load(); }
    // A test's pause on a session's thread as it ends, before the session's
    // end: a thread that outlives the program's stop. None by default.
    static void setendpause(const std::function<void()>& pause);

    bool teststate(xword_t mask) const { return (m_state.echo() & mask) != 0; }
    void setstate(xword_t mask, bool on);
    void touch(bool accessed, bool modified);
    bool isidle(const brm::period_t& period);
    bool hasuser() const { return m_user.hasuser(); }
    bool issearching() const { return m_user.getengine().ishot(); }
    bool installerready();
    bool newerknown();
    // The browser's address for log lines: the "x-peer" the server put
    // on the request (a client's own "x-forwarded-for" is not trusted);
    // with mark, "%" in front while the session has no id.
    string_t clientaddr(bool mark);

    // Start and end.
    bool startsession();
    void endsession();
    bool failstart();
    // The line devices (4 unless entry "ldev" says) and the demo phone
    // list (entry "demo", empty unless "enable" is not 0) of the settings.
    static void readdevinfo(const brm::config_t& config, xword_t& devices, string_t& phones);
    void stopengines();
    // Stops the download under way and waits for its thread to end.
    void stopupdater();
    // The request has been served: the session is idle from now.
    void served();
    bool lock() { return m_mutex.awaitlock(); }
    void unlock() { m_mutex.unlock(); }

    // The session loop: one queued request a pass, bound, handled and its
    // connection closed, until the pump stops; then the session ends. A
    // request that got no reply is answered 400 (500 when its page raised).
    void threadproc() override;

    // Request dispatch. bind makes the request and connection the current
    // ones and maps the URL ("quennick/" to "vesk/"); false when the URI
    // names no path. handle starts the session when it is not started and
    // routes a request; route logs it and applies the rules of the method.
    // Before any rule the path is normalised (escapes decoded once, "." and
    // empty components dropped, ".." resolved); a path that climbs out of
    // its folder or holds a control character, "\" or an encoded "/", a
    // "host" that is not the service's, and a state-changing request sent
    // by a page of another origin are refused.
    bool bind(brm::webmsg_t& request, brm::stream_t& connection);
    bool handle();
    bool route();
    // The code of the page command the last component of the path names;
    // 0 for a name that is not in the table.
    static xword_t pagecodes(const string_t& path);
    static xword_t pagecount();
    using command_t = bool (session_t::*)();
    // The handler of the command for the method; null when it has none.
    virtual command_t findcommand(xword_t code, bool post) const;
    // The pairs of the posted body (its first most bytes), or of the URL's
    // query; false for a body without a pair. Pairs named
    // "x-alert" or "x-jsblock" are left out, since the page trailers run
    // them as script.
    bool postedform(brm::cgienv_t& form, xword_t most = 8192);
    brm::cgienv_t queryform() const;
    const brm::address_t& address() const { return m_address; }
    const brm::address_t& siteaddress() const { return m_siteaddress; }
    bool isheadonly() const { return m_headonly; }
    // The path of the site address ("vesk/..."); empty for a bare URL.
    string_t sitepath() const;

    // The commands served here: the session page and its gate, pages sent
    // straight from the site archive, the busy data page, "clearbot".
    bool sessionhtm();
    bool sessiongate();
    bool sendpage();
    bool busydhtm() { return sendbusy(); }
    bool clearbot() { return sendnocontent(); }

    // Entry and exit: the login gate and page, the login, the settings
    // page, the start-up form, the main index and frame, the logout.
    bool logingate();
    bool indexhtm();
    bool loginpage(const string_t& alert);
    bool loginretry(const string_t& alert, const loginreq_t& request);
    bool dologin();
    bool setuphtm();
    bool startup();
    bool mainindexhtm();
    bool mainhtm();
    bool quit();
    // The user logged out and the session reset, as "quit" does.
    void endlogin();
    // The stores of logged-in users, known to every session by user and
    // project: a login refused because another session holds the user's
    // store asks that session, when it is of the same browser machine (the
    // same per-peer server) and the password is the one it logged in
    // with, to end its login, and waits for the store to be let go
    // (a browser ended without a logout left it behind). True when it was.
    bool takestore(const loginreq_t& request);
    // How long takestore waits for the other session to let the store go
    // (20 s); a test sets it shorter.
    static std::chrono::milliseconds gettakeoverwait();
    static void settakeoverwait(std::chrono::milliseconds wait);
    void holdstore(const loginreq_t& request);
    void releasestore();
    // Another session's login asked this one to end its login: the loop
    // ends it between two requests.
    bool asklogoff();
    bool logoffasked();
    // Why the browser's last login ended, or why its cookie named no
    // session here: the login page says so until the next login. The
    // server sets it on a session it makes, before the session's thread
    // starts; the takeover sets it on the session whose login it ends.
    // unknown: a cookie of the program's form that it did not make.
    enum class ended_e : int { none, takeover, idle, restarted, unknown };
    void setended(ended_e why) { m_ended.store(int(why)); }
    ended_e getended() const { return ended_e(m_ended.load()); }
    // A refused post of the login or the settings answers a redirect to its
    // page (the reply to a post under "dhtml/" would resolve the page's
    // links there); the page, by its command code, then shows the posted
    // values and the notice once.
    bool sendretry(xword_t code, const brm::cgienv_t& form, const string_t& notice);
    // A download or update asked before the login: the login page says it
    // needs one, and the login leads back to its offer (session.update.cpp).
    bool askloginfor(xword_t code);
    // The page the login leads to: the offer asked from, once, else the
    // settings page.
    string_t afterlogin();
    // The page of an installer under way.
    bool sendinstalling();
    bool takeretry(xword_t code, brm::cgienv_t& form, string_t& notice);
    // The settings page over a form (stored or refused; empty: the
    // defaults) and a notice naming a refused field.
    bool sendsetup(const brm::cgienv_t& form, const string_t& notice);
    // The form's own exchange has no calling area the zone data knows: every
    // number is then dialled long distance.
    bool dialslong(const brm::cgienv_t& form);

    // The search pages: the form in listings mode 0 (disc), 1 (internet) or
    // 2 (hard disk), the search and its controls, progress and status, the
    // listings count and the change of listing family.
    bool searchhtm(xint_t mode);
    bool searchhtm0();
    bool searchhtm1();
    bool searchhtm2();
    bool searchhtm3();
    bool search();
    bool searchctl();
    bool statusdata();
    bool progresshtm(bool paused);
    bool progresshtm();
    bool pausehtm();
    bool countlist(xword_t refresh);
    bool countlisthtm();
    bool changecomm();
    const dirdb::listid_t& getlistid() const { return m_listid; }

    // The result page and the list's navigation; filter and locate runs.
    bool resulthtm();
    bool showpage();
    bool showlocated(const string_t& alert, xint_t at);
    bool showresults(xword_t page, xword_t pages, const string_t& alert);
    bool resultrows(const string_t& name, bool raw, const brm::rvalue_t& values);
    bool gotopage();
    bool browsectl();
    bool pinhtm();
    bool locatehtm();
    bool filterhtm();
    bool dofilter();
    bool refilter();
    bool resumelocate();
    xword_t getresultpage() const { return m_resultpage; }
    xint_t getrecordindex() const { return m_recordindex; }
    xint_t getsearchmode() const { return m_searchmode; }

    // The request being served and its connection; none between requests.
    void setrequest(brm::webmsg_t* request, brm::stream_t* connection, bool headonly);
    void sethosthdr(const string_t& host) { m_hosthdr = host; }
    const string_t& getwebhost() const { return m_webhost; }
    const string_t& getwebport() const { return m_webport; }
    user_t& getuser() { return m_user; }
    // The last start-up form the browser posted.
    const brm::cgienv_t& getstartform() const { return m_startform; }
    updater_t& getupdater() { return m_updater; }
    const brm::dateline_t& gettimes() const { return m_times; }

    // Text makers.
    static string_t makestatusline(brm::weberr_t code);
    static string_t makeheader(brm::webhdr_t header, const string_t& value);
    static string_t makegeneral();
    static string_t makeconnection();
    static string_t makeheadend();
    string_t makeattachhead(const downloadinfo& info) const;
    // "http://" + host + (":" + the configured port unless the host has
    // one) + "/"; host the request's "host" when byrequest and it is not
    // empty, else the configured host.
    string_t baseurl(bool byrequest) const;
    // Less-than, greater-than, double quote and apostrophe as entities;
    // an ampersand stays (pages pass "&nbsp;" through).
    static string_t htmlescape(const string_t& text);
    // A caller's file name as it may stand in "content-disposition".
    static string_t safefilename(const string_t& name);

    // Writers.
    bool sendraw(const string_t& text);
    bool sendstatusline(brm::weberr_t code) { return sendraw(makestatusline(code)); }
    bool sendheader(brm::webhdr_t header, const string_t& value) { return sendraw(makeheader(header, value)); }
    bool sendgeneral() { return sendraw(makegeneral()); }
    bool sendconnection() { return sendraw(makeconnection()); }
    bool sendheadend() { return sendraw(makeheadend()); }
    bool sendtext(const string_t& text) { return sendraw(text); }
    bool sendblock(const brm::buffer_t& bytes);
    bool writeblock(const brm::buffer_t& bytes, ucard_t& count);
    bool sendformvalue(const brm::cgienv_t& values, const brm::pos_t& pos);
    bool sendformhtml(const brm::cgienv_t& values, const brm::pos_t& pos);

    // Header blocks.
    bool sendpagehead();
    bool sendfilehead();
    bool sendattachhead(const downloadinfo& info);
    bool sendnamedhead(const string_t& name, const string_t& type, xword_t size);

    // Replies.
    bool sendstatus(brm::weberr_t code);
    bool sendnocontent() { return sendstatus(brm::weberr_t(204)); }
    // 404 with the message page saying so (a browser shows an empty reply
    // as a blank page); the status line alone for a HEAD request or a site
    // without that page.
    bool sendnotfound();
    bool sendbadrequest() { return sendstatus(brm::weberr_t(400)); }
    bool sendnotimpl() { return sendstatus(brm::weberr_t(501)); }
    bool sendredirect(const string_t& path);
    bool senddiskfile(const brm::file_t& file, const string_t& type);
    bool sendarchivefile(const string_t& path, const string_t& type);
    bool sendstreamfile(const string_t& name, const string_t& type, brm::stream_t& source);

    // Site files and template pages. A path such as
    // "vesk/documents/dhtml/message.htm" names a file of the site archive
    // (advert false) or of the advert archive. A template's placeholders,
    // "[(name)]" raw and "[{name}]" escaped, the name trimmed of blanks,
    // tabs, CR, LF and no-break spaces, are handed to the filler, which
    // writes what stands in their place; the trailer writes after the page.
    // The template is filled a block of whole lines at a time; a write or a
    // filler that fails ends the page and the answer is false. A file that
    // its archive does not hold answers 404 (sendnotfound), and false.
    using filler_t = bool (session_t::*)(const string_t& name, bool raw, const brm::rvalue_t& values);
    using trailer_t = bool (session_t::*)(const brm::rvalue_t& values);
    // The site folder, the folder of the pages in the browser's URLs and
    // its first component (entries 12, 13 and 3 of the site tokens).
    static const string_t& sitefolder();
    static const string_t& pagefolder();
    static const string_t& pageprefix();

    bool sendresource(const string_t& path, bool advert) { return sendsitefile(path, advert, true); }
    bool sendimage(const string_t& path, bool advert) { return sendsitefile(path, advert, false); }
    bool sendstyle(const string_t& path, bool advert) { return sendsitefile(path, advert, false); }
    bool sendscript(const string_t& path, bool advert) { return sendsitefile(path, advert, false); }
    bool sendtemplate(const string_t& path, filler_t filler, const brm::rvalue_t& values, bool advert,
                      trailer_t trailer = nullptr);
    // Markup of the server's own making (an advert frame, a list of
    // options) for the next template page: a raw placeholder is filled from
    // these alone, never from the page's pairs, which hold what forms, files
    // and stores gave. They go when the page is sent and with each request.
    void addfragment(const char* name, const string_t& markup);
    // The standard filler and trailers; values is a cgienv_t. A raw
    // placeholder writes its fragment, an escaped one its pair escaped;
    // either writes nothing when there is none.
    bool putvalue(const string_t& name, bool raw, const brm::rvalue_t& values);
    bool putalert(const brm::rvalue_t& values);
    bool putjsblock(const brm::rvalue_t& values);
    bool sendblank();
    bool sendalert(const string_t& text);
    // The form page at path again, its pairs and the alert, so that the
    // work frame shows where the user came from; the alert page where the
    // site has no such page.
    bool sendformalert(const string_t& path, brm::cgienv_t pairs, const string_t& text);
    bool sendmessage(const string_t& text);
    bool sendbusy();
    bool sendbusyhold(brm::word1_t onhold);

    // Page-building helpers.
    // The OPTION elements of the user's calendars, the selected one marked;
    // a single selected "None" when there are none.
    string_t calendaroptions(const string_t& selected);
    // The name of the session's listing province; empty for an unknown code.
    string_t provincename() const;
    static string_t provincename(const string_t& province);
    // "<where> Listings: <count>&nbsp;Date: <month year>" of the listings in
    // use, by the search mode.
    string_t listingscaption();
    // " [ <source> ]" of the user's current list source.
    string_t sourcecaption() const;
    // The text of a failed change to search mode 0, 1 or 2; another mode
    // raises 0x80000005.
    static string_t modefailure(xint_t mode);
    static string_t advertframe();
    static string_t tagline();
    string_t newrecordid() { return m_user.newrecordid(); }

    bool noreturn() const override { return false; }
    bool resilient() const override { return true; }

    // The diary, event and call-report pages (session.diary.cpp, session.report.cpp).
    bool calendarhtm();
    bool diaryhtm();
    bool seteyear();
    bool newdevent();
    bool adddevent();
    bool eventshtm();
    // The day list of the query's "diary", "day", "month" and "year".
    bool showdayevents(const string_t& query);
    // The search page from the stored event search; a non-empty alert
    // shows after the page.
    bool eventhtm(const string_t& alert);
    bool eventpage() { return eventhtm(string_t()); }
    bool findevent();
    bool impexevent();
    bool deldevent();
    // The filler of the event pages: values is a pair_t of the page's
    // cgienv_t and the event list (variant_t); "[(devents)]" writes the
    // list.
    bool putevents(const string_t& name, bool raw, const brm::rvalue_t& values);
    // putalert of the form half of such a pair.
    bool putpairalert(const brm::rvalue_t& values);
    // The report page from the stored report search and the current report
    // list; a non-empty alert shows after the page.
    bool reporthtm(const string_t& alert);
    bool reportpage() { return reporthtm(string_t()); }
    bool findreport();
    // The record of one listed report entry on the record page.
    bool zoomhtm();
    bool callreport();
    // The filler of the report pages (values a cgienv_t): "[(detail)]"
    // writes the time cards of the report list, any other unknown name
    // "&nbsp;".
    bool putreport(const string_t& name, bool raw, const brm::rvalue_t& values);
    // The event and report files: an export downloads the events the
    // stored search finds, or the report list, in a file enciphered with the
    // posted pass phrase; an import takes such a file from a multipart form
    // and answers the event or report page with the outcome. An export
    // refused (a pass phrase left empty among the reasons) shows its form
    // again with the alert, an import left without one its page.
    bool eexport() { return exportfile(true); }
    bool rexport() { return exportfile(false); }
    bool eimport() { return importfile(true); }
    bool rimport() { return importfile(false); }
    bool exportfile(bool events);
    bool importfile(bool events);

    // The export and import pages, the installer's download and start and
    // the installer files, help and enquiries (session.files.cpp,
    // session.update.cpp).
    bool exporthtm() { return exportform("export.htm"); }
    bool importhtm() { return exportform("import.htm"); }
    // The form page, with the alert when there is one.
    bool exportform(const char* page, const string_t& alert = string_t());
    bool doexport();
    bool doimport();
    bool sampletxt();
    bool expiredhtm() { return updatepage(true); }
    bool installhtm() { return updatepage(false); }
    // The update page at the site path; with expired, "rversion" too.
    bool updatepage(bool expired);
    bool download();
    bool startdownload();
    bool update();
    bool runsetup();
    bool sendsetupexe() { return sendsetup(false); }
    bool sendsetupzip() { return sendsetup(true); }
    bool sendsetup(bool zip);
    bool helpindexhtm();
    bool inquirehtm();
    bool enquiry();

    // The record page and its marks (session.record.cpp), baskets and printed list (session.basket.cpp).
    bool recordhtm();
    // The record at the index (the first for -1), with the options the
    // last record page kept.
    bool showrecord(xint_t index);
    // mode: 1 the last save failed, 2 urgent, 4 automatic saving, 8
    // reached with "gonext", 16 automatic dialing; 204 for an index that
    // names no record.
    bool recordpage(xint_t index, xword_t mode);
    bool saverecord();
    // The form's fields into a copy of the record at the index, saved in
    // its place or (isnew) as a new record.
    bool storerecord(xint_t index, const brm::cgienv_t& form, bool isnew);
    bool markhtm(bool mark);
    bool markhtm() { return markhtm(true); }
    bool unmarkhtm() { return markhtm(false); }
    // blocked: "Blocked Records", else "Invalid Records".
    bool exclusionhtm(bool blocked, bool add);
    bool blockhtm() { return exclusionhtm(true, true); }
    bool unblockhtm() { return exclusionhtm(true, false); }
    bool nishtm() { return exclusionhtm(false, true); }
    bool unnishtm() { return exclusionhtm(false, false); }
    bool baskethtm();
    bool dobasket();
    // The printed list: page 1 (GET), paged by the posted move (POST); its
    // filler writes the whole table in place of any placeholder.
    bool printlist();
    bool printnav();
    bool printrows(const string_t& name, bool raw, const brm::rvalue_t& values);

    // Calls, sounds and the broadcast panel (session.call.cpp). A call runs
    // on the current record while its index differs from the ended-call
    // index; callrecord ends a running call on another record first, and
    // each start and end is logged ("SD", "ED") for its record. The call
    // keeps the record it called until it ends: a new list only takes its
    // highlight away (newlist), and its end is still logged once.
    bool callrecord(xint_t index);
    // Why a call on the record at the index cannot be placed; empty when
    // no record is there or nothing stands in its way.
    string_t callrefusal(xint_t index);
    // What stands in the way of any call on the line now (the modem looked
    // for, held by another session, or none); empty with the line.
    string_t linenote();
    // The call placed from the record page, answered for its line frame:
    // 204, or the line frame's data with "callnote" saying why not.
    bool framecall(xint_t index);
    bool endcall();
    bool makecall();
    bool defercall();
    bool calldrop();
    bool playhold();
    bool setvolume(const brm::cgienv_t& form);
    bool qdial();
    // The default number of a quick-dial button "P0" .. "PE".
    static string_t qdialkey(const string_t& button);
    bool playrecd();
    // The form the broadcast panel's multipart body gives: its parameters,
    // the loop count settled, the uploaded file's name and the action.
    static brm::cgienv_t broadcastform(const brm::mime_t& body);
    // The advert frame's pages (session.advert.cpp): the advert pages
    // numbered 1 and 2 in turn, and the page without an advert.
    bool advert();
    bool noadverthtm();
    // An advert page asked for by its own name ("adverts/advert1.htm").
    bool advertpage();
    // The advert template at the page path below the site folder.
    bool sendadvert(const string_t& page);

private:
    bool doget();
    bool dopost();
    bool dobare();
    // The checks every request passes before its rules: its "host" and,
    // for a state-changing one, its origin; false after the refusal.
    bool checkhost();
    bool checkorigin(xword_t code);
    // What a template page carries from one block to the next.
    struct templatestate;
    bool fillblock(templatestate& state, const std::string& block, filler_t filler, const brm::rvalue_t& values);
    bool sendsitefile(const string_t& path, bool advert, bool page);
    // The site archive holds the file at path.
    static bool hassitefile(const string_t& path);
    // A template page under the status given (sendtemplate's is 200).
    bool sendtemplateas(brm::weberr_t code, const string_t& path, filler_t filler, const brm::rvalue_t& values,
                        bool advert, trailer_t trailer);
    // The warning line every reply of an error status writes.
    void logstatus(brm::weberr_t code);
    // A list new to the result page: page 1, no record highlighted.
    void newlist();
    // Page 1 of the list, no record highlighted, shown again.
    bool restartlist();
    // The pages a filter or locate run of the form goes to, and its start.
    void filterdone(const brm::cgienv_t& form);
    bool startfilter(const brm::cgienv_t& form);
    // The pairs of the busy page: "province", "isbusy", the line's
    // "device" and "looking" while the modem is looked for.
    brm::cgienv_t busypairs();
    friend class downloadinfo;

    // The lines of a header block, written as one block; false when that
    // write fails.
    bool sendlines(std::initializer_list<string_t> lines);
    // Those lines as the bytes that go out (empty for no bytes), and the
    // page and file header blocks as bytes.
    static brm::buffer_t linebytes(std::initializer_list<string_t> lines);
    brm::buffer_t pageheadbytes(brm::weberr_t code = brm::we_ok);
    brm::buffer_t fileheadbytes();
    string_t cookieline() const;
    // The stamp of a reply that sent data; the main frame's own ask leaves
    // none.
    void stamp()
    {
        if (!m_ownask)
            touch(false, true);
    }

    brm::atomval_t m_state;
    xword_t m_advertno = 0;
    xword_t m_resultpage = 1;
    xword_t m_basketpage = 1;
    xint_t m_recordindex = -1;
    xint_t m_endedindex = -1;
    // The record of the call placed and not yet ended, whatever the list
    // holds meanwhile.
    brm::tuple_t m_calledrecord;
    bool m_calling = false;
    brm::cgienv_t m_startform;
    // The refused post that the page of m_retrycode shows next (0: none).
    xword_t m_retrycode = 0;
    // The update step asked before the login (135 download, 136 update;
    // 0: none).
    xword_t m_askedstep = 0;
    brm::cgienv_t m_retryform;
    string_t m_retrynotice;
    brm::config_t m_config;
    string_t m_id;
    string_t m_cookie;
    string_t m_webport;
    string_t m_webhost;
    // Further names the "host" check accepts (item "hosts" of entry "http").
    string_t m_hosts;
    string_t m_hosthdr;
    string_t m_location;
    dirdb::listid_t m_listid;
    brm::strstr_t m_listsource;
    string_t m_donepage;
    string_t m_serverversion;
    brm::date_t m_diarydate;
    brm::cgienv_t m_eventform;
    string_t m_calendar;
    brm::variant_t m_events;
    brm::mutex_t m_mutex;
    // Guards m_cookie, which the session thread renews at a login while the
    // server's thread reads it to find the session; any thread may read it.
    mutable std::mutex m_cookielock;
    brm::mqueue_t m_requests;
    // The queued requests and their connections, in queue order (under the
    // mutex); a copy of the session starts without any.
    struct waiting_s {
        brm::webmsg_p request;
        brm::stream_p connection;
    };
    std::deque<waiting_s> m_waiting;
    brm::dateline_t m_times;
    user_t m_user;
    std::shared_ptr<loginroom_t> m_loginroom;
    std::shared_ptr<reapbell_t> m_bell;
    // Not copied: a copy has no line.
    std::atomic<bool> m_yieldasked{false};
    // The request served is the main frame's own ask for the line's data
    // ("busydhtm?watch"), no user's: it leaves the session's idle time and
    // an ask to end as they were.
    bool m_ownask = false;
    bool m_baresite = false;
    // The request's path failed normalisation: it gets 400.
    bool m_badpath = false;
    // The normalised URI ("/" and the path, "?" and the query) the bare
    // rules match.
    string_t m_bareuri;
    bool m_headonly = false;
    // A write of this request's reply was tried: the loop adds no status.
    bool m_replied = false;
    brm::webmsg_t* m_request = nullptr;
    brm::address_t m_address;
    brm::address_t m_siteaddress;
    brm::stream_t* m_stream = nullptr;
    updater_t m_updater;
    xint_t m_searchmode = 2;
    brm::cgienv_t m_fragments;
    // What the cookie's name says, drawn with the cookie (0 before): the
    // server keeps it unique among its live sessions.
    xword_t m_identity = 0;
    // Set by another session's login that asked this one to end its own.
    std::atomic<bool> m_logoff{false};
    // Not copied: a copy has had no login.
    std::atomic<int> m_ended{0};
};

} // namespace tolvane
