// service: the main program's web side. httpservice_t (type 3029) listens
// on the address of entry "http" of "tolvane.cfg", runs the embedded phone
// service when "rphsvr" asks for it, powers the listings client up and
// down on its own thread, and hands each connection to the server of the
// connecting host. httpserver_t (type 3030) is that server: one thread per
// browser machine that parses each request, finds the session its cookie
// names or makes one, marks the request with "x-peer" and queues it to the
// session's own thread; it never writes a response, except the 503 of a
// full registry or a full session queue and the bare 400 or 501 of a
// request no session serves (a
// method it does not know, a target that is not a path). It reads the
// connections of its host side by side, so a client that sends slowly
// holds up none but itself. Beyond ten waiting, room is made from those
// that have waited longest without a whole request (answered 408), so a
// peer holding connections open never locks the browser's next page out.
// A client that keeps no cookie makes a session with each request: such
// sessions (no user, cookie never back) are few at a time and let go after
// a few idle seconds, so that a burst of them leaves no threads behind.
//
// Items of entry "http" (section "main") read here:
//
// | item     | use                                             | absent    |
// |----------|-------------------------------------------------|-----------|
// | service  | service name of the listening address           | empty     |
// | host     | host of the listening address                   | empty     |
// | port     | port of the listening address                   | 0         |
// | rphsvr   | non-zero: the embedded phone service runs       | off       |
// | proxies  | hosts, separated by ",", whose "x-forwarded-for"| none      |
// |          | is believed                                     |           |
// | sessions | most sessions one server holds                  | 32        |
// | logins   | most of them logged in at once; a login past it | 16        |
// |          | is refused with a notice                        |           |
// | servers  | most browser machines served at once; a further | 48        |
// |          | one is answered 503                             |           |
// | heldmb   | MiB that the requests in progress of every      | 64        |
// |          | machine hold together; past it, 503             |           |
//
// Session cookie: name "%08X" of the session's identity (a random 32-bit
// number unique among the server's live sessions), "=", the 16-digit
// session id ("%08X" of the server id, "%08X" of the server's session
// count), 32 hexadecimal digits of the session's secret, then
// "; path=/; HttpOnly; SameSite=Strict". A cookie is taken only when all
// of name, id and secret match; the secret is compared in constant time.
// The secret's second half is a keyed hash under the installation's key
// (session.h), by which a cookie of an earlier start is known. Of several
// cookies naming live sessions, the one with a user is taken, else the one
// used last; the replies expire the program's others (of no live session,
// or of another one the browser holds), so that a browser keeps one.
#pragma once

#include "tolvane/literal.h"
#include "tolvane/session.h"

#include "brumel/io/adtcfg.h"
#include "brumel/sync/adtlck.h"
#include "brumel/web/netweb.h"
#include "libdialer/phosvc.h"

#include <list>
#include <map>
#include <string>

namespace tolvane {

// The server of one browser machine. Only its own thread touches the
// session list and the hosts map; the constructor runs on the service
// thread before the server's thread starts.
class httpserver_t : public brm::websvr_t {
public:
    BRM_SELFDESC(brm::tid_httpserver, override)

    // The largest request body read.
    static constexpr xword_t bodylimit = 5 * 1024 * 1024;
    // Connections waiting for the server at most.
    static constexpr xword_t waitlimit = 10;
    // Sessions whose cookie never came back that one server holds at most.
    static constexpr xword_t freshlimit = 8;
    // Sessions of one server when "sessions" does not say.
    static constexpr xword_t stdsessions = 32;
    // Sessions of one server logged in at once when "logins" does not say:
    // fewer than the sessions, so that a browser coming to log in always
    // finds one without a user to give way.
    static constexpr xword_t stdlogins = 16;

    static const httpserver_t& sample();
    // A session without a user is reaped after this long idle.
    static brm::period_t getshorttimeo() { return brm::period_t(120, brm::iv_second); }
    // A session whose cookie never came back and that holds no user is
    // reaped after this long idle: a browser returns the cookie with its
    // very next request, so such a session served a client that keeps
    // none (a script, a crawler, a burst of new browsers).
    static brm::period_t getfreshtimeo() { return brm::period_t(5, brm::iv_second); }

    httpserver_t() = default;
    // The configuration is element 0 of the record's variant; anything
    // else there raises.
    explicit httpserver_t(const brm::serverinfo_t& info);
    httpserver_t(const httpserver_t& other);
    httpserver_t& operator=(const httpserver_t& other);
    ~httpserver_t() noexcept(false) override;

    brm::server_p createinstance(const brm::serverinfo_t& info) override;
    bool serverinit() override;
    void servertini() override;
    bool pull() override;
    bool endpull() override;
    // Wakes for a connection queued, a page one of the sessions ended, or a
    // control: all ring the server's waker.
    bool awaitclient(const brm::period_t& limit) override;
    using websvr_t::awaitack;
    bool awaitack(const brm::period_t& limit) override;
    bool input(brm::webmsg_t& m) override;
    bool dispatch(brm::webmsg_t& m) override;
    void trackbadisp(brm::webmsg_t& m) override;
    void trackbadmsg(brm::webmsg_t& m) override;
    void trackturned(const brm::address_t& peer) override;

    // The registry.
    bool findsession(const brm::webmsg_t& m, session_p& s);
    // False when the registry is full of sessions with a user: a user's
    // session never gives way to a newer one.
    bool createsession(const brm::webmsg_t& m, session_p& s);
    bool queuerequest(brm::webmsg_t& m, session_p& s);
    void reapsessions();
    // Asks the session to end without waiting for it (a page waiting on the
    // listings server ends first); true when its thread has ended.
    bool stopsession(session_t& s);
    bool wakesession(session_t& s);
    xword_t countsessions() const { return xword_t(m_sessions.size()); }
    // Sessions let go whose threads had not ended yet, held until they have.
    xword_t countending() const { return xword_t(m_ending.size()); }
    // Sessions of servers that have ended whose threads still run (a page or
    // a logout waiting on the listings server when the program stopped):
    // kept for the rest of the process, since an object must outlive its
    // thread. Those that have ended meanwhile are let go first.
    static xword_t countkept();
    // Waits up to limit for the threads of the kept sessions to end; true
    // when none is left.
    static bool awaitkept(const brm::period_t& limit);
    // The process's end, called by its main (the host's, a test program's
    // once its cases have run) before main returns: the threads of the
    // kept sessions are given ten seconds, their users' logouts saving the
    // data. Returns when none is left; otherwise writes each session still
    // running and its user, whose data was not saved, to the daily log and
    // ends the process at once with EXIT_FAILURE, so that no static
    // destructor frees what those threads use.
    static void endkept();
    // How long the server may wait for a connection before a session falls
    // due to be reaped, each by its own time-out from the end of its last
    // request; at most the short time-out. A session serving a request
    // falls due only once it has served it, and rings then.
    brm::period_t nextreap();
    // How long the sessions of a server that ends are waited for, from the
    // start of the program's stop: the listings client's calls are cut once
    // a logout's wait has passed, and what has not ended by then is kept. Short
    // of the ten seconds a control waits for the service, so that the stop
    // is told it succeeded, and longer than a logout waits on the listings
    // server, so that a user's data is saved whatever that server does.
    static brm::period_t getendwait();
    // The program's stop begins: every server ending from now on waits for
    // its sessions until the same moment. Cleared by a start.
    static void stopbegins(bool on);

    // The browser's address: the "x-forwarded-for" value (lower-cased)
    // when the connection comes from one of proxies and that value is
    // neither empty nor "unknown", else peerhost.
    static string_t peerid(const brm::webmsg_t& m, const string_t& proxies, const string_t& peerhost);
    // Every "x-peer" the client sent gives way to the one header id.
    static bool markpeer(brm::webmsg_t& m, const string_t& id) { return m.insheader(lit("x-peer"), id, true); }
    // Control characters as \xHH, so that a header logged is one line.
    static string_t loggable(const string_t& text);

protected:
    // The host of the connection's peer, as text. A server serves the
    // connections of one host (the service groups its peers by host), so
    // the text is made once.
    string_t peerhost();
    string_t peerid(const brm::webmsg_t& m) { return peerid(m, m_proxies, peerhost()); }
    struct entry_s {
        session_p session;
        string_t id;
        // The peer id of the request that made it.
        std::string peer;
        // A request has come back with its cookie.
        bool confirmed = false;
        // The count of requests the server had routed when it routed one
        // here last (or made it): the higher, the more recently used.
        xword_t used = 0;
    };
    using list_t = std::list<entry_s>;
    // Which sessions may make room: those whose cookie never came back
    // (without a user, none of their requests waiting), those without a
    // user.
    enum class pick_e { fresh, userless };
    // The entry of that kind that has been idle longest; end() when there
    // is none.
    list_t::iterator leastactive(pick_e pick);
    static bool isfresh(const entry_s& e);
    // The idle time after which the session is reaped: with a user, the
    // idle time-out; whose cookie never came back, the fresh one; else the
    // short one.
    brm::period_t timeoutof(const entry_s& e);
    void dropsession(list_t::iterator at, const string_t& source);
    // Lets the session go: asked to end now, unless it holds a user while
    // another session's logout is still under way, since logouts go one at a
    // time through the process's listings client; then held until its
    // thread has ended.
    void letgo(const session_p& s);
    // Lets go of the ended sessions of m_ending and asks the next to end.
    void sweepending();
    // A cookie piece's value against the session's own, in constant time.
    static bool samesecret(const string_t& given, const string_t& cookie);
    // A session let go whose cookie came back is kept in the program's
    // record of ended sessions, with why its login ended: the program's
    // restart when stopping; else the idle time when it held a user, or
    // what ended it before.
    static void keepended(const entry_s& e, bool stopping);
    // Why the request's browser has no session: the record's reason for
    // its cookie; restarted when a cookie of the program's form names no
    // session of this start (live or recorded) and carries the
    // installation's keyed half (it came from an earlier start); unknown
    // when such a cookie does not; else none.
    session_t::ended_e whyended(const brm::webmsg_t& m) const;
    // Of two live sessions named by the request's cookies, whether a wins:
    // the one with a user, else the one used last.
    static bool ranksabove(const entry_s& a, const entry_s& b);
    // The names, "," between, of the request's cookies of the program that
    // the replies expire: those of another live session under its own
    // secret (the browser holds two), and those naming no live session
    // that the program made; never the chosen session's own.
    string_t straycookies(const brm::webmsg_t& m, const session_t& chosen) const;
    // The 503 answer of a full registry, then the close.
    void refusefull(brm::webmsg_t& m);
    // A bare status with no body, then the close.
    void refusewith(brm::weberr_t code);

private:
    void readsettings();

    std::map<std::string, brm::date_t> m_hosts;
    list_t m_sessions;
    // Sessions let go whose thread had not ended when stopped (a page
    // waiting on the listings server): held until it has, since a session's
    // object must outlive its thread.
    struct ending_s {
        session_p session;
        // It held a user when let go: its end logs the user out.
        bool user = false;
        bool asked = false;
    };
    std::list<ending_s> m_ending;
    // Rung by the sessions at the end of each request; made on the server's
    // own thread, for the server's own waker.
    std::shared_ptr<reapbell_t> m_bell;
    brm::config_t m_config;
    string_t m_proxies;
    string_t m_peerhost;
    xword_t m_limit = stdsessions;
    // The logins of this registry, shared with its sessions.
    std::shared_ptr<loginroom_t> m_logins = std::make_shared<loginroom_t>(stdlogins);
    // Sessions made so far: the offset of the next id.
    xword_t m_made = 0;
    // Requests routed to a session so far.
    xword_t m_used = 0;
};

// The listening service. Controls come from the host's thread; the flag
// word is atomic, the configuration is written only while the service
// thread is stopped.
class httpservice_t : public brm::websvc_t {
public:
    BRM_SELFDESC(brm::tid_httpservice, override)

    // Bit of the flags: the embedded phone service is enabled.
    static constexpr xword_t fl_phone = 2;
    // Browser machines served at once when "servers" does not say.
    static constexpr xword_t stdservers = 48;
    // MiB of requests in progress when "heldmb" does not say.
    static constexpr xword_t stdheldmb = 64;
    // Connections the system queues before the service takes them: a
    // browser opens a handful at once, more than one machine at a time.
    static constexpr xword_t backlog = 128;

    static const httpservice_t& sample();

    httpservice_t();
    httpservice_t(const httpservice_t& other);
    httpservice_t& operator=(const httpservice_t& other);
    ~httpservice_t() noexcept(false) override;

    bool start(bool nowait) override;
    bool stop(bool nowait) override;
    bool pause(bool nowait) override;
    bool resume(bool nowait) override;

    bool loadconfig();
    // Makes the listings library work its cached settings out again; a
    // test keeps its own home folder here.
    virtual void refreshsettings();
    bool renewsocket(brm::socket_t& s, string_t& phrase) override;
    bool serviceinit() override;
    bool serviceidle() override;
    void servicetini() override;
    void trackdenied(const brm::address_t& peer) override;
    bool trackstatus(const brm::server_p&) override { return true; }
    bool trackbotched(const brm::server_p& s) override;
    bool createserver(brm::serverinfo_t& info, brm::server_p& s) override;

    bool hasphone() const { return (m_flags.echo() & fl_phone) != 0; }
    const dialer::rphsvc_t& getphone() const { return m_phone; }
    // Waits up to the period for the thread started last to have opened
    // its listening side or given up; true when it opened it.
    bool awaitopened(const brm::period_t& limit);

private:
    brm::atomval_t m_flags;
    brm::config_t m_config;
    dialer::rphsvc_t m_phone;
    // Set once serviceinit has an outcome; m_opened tells which.
    brm::cond_t m_settled{false, false};
    brm::atomval_t m_opened;
};

} // namespace tolvane
