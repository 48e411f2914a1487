// adtsvc: listening services and their per-peer servers. A service_t is a
// pump that owns a listening socket, accepts each connection and hands it
// to the server already serving that peer, or to a new one it creates,
// starts and lists. A server_t is the pump of one peer: a queue of that
// peer's connections, a cipher keyed by the service's phrase, a read and an
// idle time-out; it ends once the peer has been idle too long. A servlet_t
// serves the queued connections in turn and offers locked reads and writes
// on the current one.
#pragma once

#include "brumel/containers/adtbuf.cph.h"
#include "brumel/text/adtdte.h"
#include "brumel/sync/adtskt.h"
#include "brumel/io/adtstm.h"
#include "brumel/sync/adtthd.h"
#include "brumel/containers/adtvnt.h"
#include "brumel/platform/ossock.h"

#include <atomic>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace brm {

// How a service groups connections into peers.
enum peeridmode_t : int32_t {
    pm_none = 0,
    pm_host = 1,
    pm_port = 2,
    pm_hostport = 3,
};

// The construction record of a service.
struct serviceinfo_t {
    xword_t stacksize = 0;
    xword_t threadno = 0;
    socket_t socket;
    string_t phrase;
    xword_t peermode = pm_none;
};

// The construction record of a server.
struct serverinfo_t {
    xword_t stacksize = 0;
    xword_t threadno = 0;
    string_t peerid;
    stream_p stream;
    variant_t extra;
    address_t peer;
};

// The pump of one peer. The client queue holds the peer's connections as
// handles to the very stream objects (a value queue would copy them, and a
// copy of a connection is a second owner of it); its lock guards the queue,
// its limit and its cancel state, and has-data follows the queue; a
// connection queued by another thread also wakes the server's wait on its
// sockets. The server lock guards the phrase, the peer id and address and
// the dateline.
class server_t : public pump_t {
public:
    BRM_SELFDESC(tid_server, override)

    // The done bit of the server flags.
    static constexpr xword_t done = 1;

    static const server_t& sample();

    server_t();
    // Queues the record's stream (without waiting).
    explicit server_t(const serverinfo_t& info);
    server_t(const server_t& other);
    server_t& operator=(const server_t& other);
    ~server_t() noexcept(false) override;

    // Without waiting: false when the queue is full or cancelled.
    bool enqueue(const stream_p& s);
    // The queue is full: a server that makes room among its connections
    // itself (answering each one it lets go) may take s beyond its limit and
    // choose at its next pass which to let go; false turns s away, as the
    // base does.
    virtual bool enqueueover(const stream_p&) { return false; }
    bool cancelqueue();
    void setqueuelimit(xword_t limit);
    xword_t countqueue();
    // The queue takes nothing more: the server has ended, or is ending, or
    // was stopped. A connection for its peer then goes to a new server.
    bool isretired();
    // Takes out what an ended server's queue still holds, for its service
    // to answer: nothing serves those any more.
    void takeleftovers(std::vector<stream_p>& left);

    string_t getphrase();
    void setphrase(const string_t& phrase);
    string_t getpeerid();
    dateline_t getdateline();
    path_t getpeerad(xword_t mask);

    const period_t& getrtimeo() const { return m_s->rtimeo; }
    void setrtimeo(const period_t& p) { m_s->rtimeo = p; }
    const period_t& getitimeo() const { return m_s->itimeo; }
    void setitimeo(const period_t& p) { m_s->itimeo = p; }
    static period_t getstdrtimeo() { return period_t(30, iv_second); }
    static period_t getstditimeo() { return period_t(30, iv_minute); }

    xword_t getsvrid() const { return getthreadno(); }
    bool getdone() const { return (getflags() & done) != 0; }
    void setdone(bool on) { setflags(done, on); }
    xword_t getflags() const { return m_flags.echo(); }
    void setflags(xword_t mask, bool on);
    void setflagsonoff(xword_t on, xword_t off);

    // By thread token.
    bias_t comparewith(const server_t& other) const { return thread_t::comparewith(other); }

    void threadproc() override;
    bool resilient() const override { return true; }
    bool noreturn() const override { return false; }
    bool permitrest() override { return false; }

    virtual bool isconnected() { return false; }
    virtual bool isquiescent(const period_t& p);
    virtual bool awaitclient(const period_t& p);
    virtual bool dequeue(bool nowait, stream_p& s);
    virtual bool pull();
    virtual bool endpull();
    virtual bool pullclient();
    virtual bool pullrequest();
    virtual void servertini() {}
    virtual bool serverinit() { return true; }
    virtual bool serveridle() { return yield(), true; }

protected:
    // The queued connections, front first.
    std::vector<stream_p> getqueue();
    void getqueue(std::vector<stream_p>& queued);
    // Moves a queued connection to the front, to be dequeued next; one that
    // is not queued stays where it is.
    void promote(const stream_p& s);
    void setdateline(bool accessed, bool modified);
    bool lockmutex() { return m_s->lock.awaitlock(); }
    bool unlockmutex() { return m_s->lock.unlock(); }
    // Queues without a wake: for the server's own thread, which is not
    // waiting. What it puts back it took out, so no limit turns it away: a
    // queue taken beyond its limit would drop it, closed unanswered.
    bool requeue(const stream_p& s) { return queue(s, false, unbounded); }
    // Queues s with room for times the queue's limit, waking the server.
    bool enqueuewithin(const stream_p& s, xword_t times) { return queue(s, true, times); }
    const os_waker_s& getwaker() const { return m_s->waker; }
    void cleanup();
    // Closes the queue when it holds nothing, in one step with the test, so
    // that no connection is queued on a server whose loop then ends; true
    // when it closed it (the server may end), false when one waits.
    bool retire();
    // Called by retire once it has closed the queue, on the server's thread:
    // a seam where a test holds a server that is ending.
    virtual void onretired() {}
    cipher_t& getcipher() { return m_s->cipher; }

private:
    // The state behind the server, on the heap: a server object stays
    // small enough to be an element of the generic containers.
    struct state_s {
        state_s() { os_openwaker(waker); }
        state_s(const state_s&) = delete;
        state_s& operator=(const state_s&) = delete;
        ~state_s() { os_closewaker(waker); }

        mutex_t lock;
        cipher_t cipher;
        std::deque<stream_p> clients;
        mutex_t qlock;
        cond_t hasdata{false, false};
        xword_t qlimit = 0xFFFFFFFFu;
        bool qcancelled = false;
        os_waker_s waker;
        string_t peerid;
        address_t peer;
        period_t rtimeo = getstdrtimeo();
        period_t itimeo = getstditimeo();
        dateline_t dateline;
    };

    // Room for times the queue's limit; unbounded for no limit.
    static constexpr xword_t unbounded = 0;
    bool queue(const stream_p& s, bool wake, xword_t times = 1);

    std::unique_ptr<state_s> m_s = std::make_unique<state_s>();
    atomval_t m_flags;
};

// A server that serves its peer's connections in turn, one pass of
// pullrequest on each, and reads and writes the current one. The servlet
// lock guards the current stream handle and all traffic on it. Each
// connection made current gets the server's read time-out, so a read from
// a client that sends nothing, or half a packet, gives up in that time.
class servlet_t : public server_t {
public:
    BRM_SELFDESC(tid_servlet, override)

    // The most one readtext takes.
    static constexpr xword_t textchunk = 0x10000;

    static const servlet_t& sample();

    servlet_t() = default;
    explicit servlet_t(const serverinfo_t& info);
    servlet_t(const servlet_t& other);
    servlet_t& operator=(const servlet_t& other);
    ~servlet_t() noexcept(false) override = default;

    bool isconnected() override;
    bool pullclient() override;

    virtual bool closestream();
    virtual bool deferstream(stream_t& target);
    virtual xword_t pollstream(xword_t mask, const period_t& p);
    virtual bool unlockstream() { return m_slock.unlock(); }
    virtual bool lockstream(stream_t*& s);
    // Waits at most p, under the servlet lock, on the current connection
    // and every queued one at once for the events of mask (pollstream's);
    // the first queued one found with any goes to the front of the queue,
    // so that the next pass serves it. The events found on all of them. A
    // current stream that is no socket is waited on alone.
    xword_t pollclients(xword_t mask, const period_t& p);

protected:
    const stream_p& getstrmref() const { return m_stream; }
    stream_t* getstrmptr() { return m_stream.isnil() ? nullptr : &m_stream.getobjref(); }
    stream_p getstrmhdl() const { return m_stream; }
    // False only when the lock cannot be taken.
    bool setstream(const stream_p& s);

    bool readbyte(word1_t& b);
    bool writebyte(word1_t b);
    bool readbuf(buffer_t& dst, ucard_t& n);
    bool writebuf(const buffer_t& src, ucard_t& n);
    // What the connection holds, up to textchunk bytes, as 1-byte text.
    bool readtext(string_t& text);
    // Every byte of the text; false for a character above 0xFF.
    bool writetext(const string_t& text);
    // Copies from the current stream into other (or back) in chunks of
    // chunk bytes (0: streak_t's); 1 when any byte moved, else 0.
    xword_t dumpto(streak_t& other, xword_t chunk);
    xword_t dumpfrom(streak_t& other, xword_t chunk);
    bool readvalue(const lvalue_t& target);
    // The value bytes of the next packet of type tid (stream_t::readform).
    bool readform(typeid_t tid, packetbuf_t& pb);
    bool writevalue(const rvalue_t& v);
    bool readunion(union_t& u);
    bool writeunion(const union_t& u);

    bool lockmutex() { return m_slock.awaitlock(); }
    bool unlockmutex() { return m_slock.unlock(); }

    // Holds bytes back, to go out in one send (the lines of a header
    // block): any write, close or hand-off of the current stream, or a
    // change of it, sends them first.
    bool holdbytes(const std::string& bytes);
    // Sends what is held; true when all of it went or nothing was held.
    bool sendheld();

private:
    // One operation on the current stream under the servlet lock; a read
    // sets the accessed time, a write the modified time, when it succeeds.
    // With unlessheld, nothing held is no traffic and true.
    template <class F>
    bool traffic(bool write, F op, bool unlessheld = false);
    bool connected();
    void applytimeout();
    xword_t pollall(const std::vector<stream_p>& queued, xword_t mask, const period_t& p);
    // Under the servlet lock: sends what is held to s and lets go of it,
    // sent or not (dropped without a stream).
    bool sendheldto(stream_t* s);

    // What a wait on the connections works in, kept between waits so that
    // a wait allocates nothing; under the servlet lock.
    struct wait_s {
        std::vector<stream_p> queued;
        std::vector<os_pollset_s> set;
        os_pollbuf_s fds;
    };

    mutex_t m_slock;
    stream_p m_stream;
    std::string m_held;
    wait_s m_wait;
};

// A listening service. The server list, the peer map, the trim cursor and
// the server count belong to the service thread; the phrase is guarded by
// the service lock.
class service_t : public pump_t {
public:
    BRM_SELFDESC(tid_service, override)

    static const service_t& sample();

    service_t();
    explicit service_t(const serviceinfo_t& info);
    service_t(const service_t& other);
    service_t& operator=(const service_t& other);
    ~service_t() noexcept(false) override;

    xword_t getsvcid() const { return getthreadno(); }
    xword_t getnservers() const { return xword_t(m_servers.size()); }
    // The most servers the service holds at once (none set: no bound). A
    // connection that would make one more is turned away (turnaway) and
    // reported to trackdenied, once the servers that have ended have made
    // what room they can.
    xword_t getserverlimit() const { return m_limit.load(); }
    void setserverlimit(xword_t limit) { m_limit.store(limit); }
    string_t getphrase();
    void setphrase(const string_t& phrase);

    // By socket handle.
    bias_t comparewith(const service_t& other) const { return m_socket.comparewith(other.m_socket); }

    void threadproc() override;
    bool resilient() const override { return true; }
    bool noreturn() const override { return false; }

    virtual bool renewsocket(socket_t&, string_t&) { return false; }
    virtual xword_t pollsocket(xword_t mask, const period_t& p);
    virtual void servicetini() { closesocket(); }
    virtual bool serviceinit() { return opensocket(); }
    virtual bool serviceidle();
    // A connection the service turns away (its server's queue is full, or
    // no room is left for one more server), before trackdenied: the base
    // closes it; a service whose peers expect an answer writes it first.
    virtual void turnaway(stream_t& s, const address_t& peer);
    virtual void trackdenied(const address_t&) {}
    virtual bool trackstatus(const server_p&) { return true; }
    virtual bool trackbotched(const server_p&) { return true; }
    virtual bool stopall();
    virtual bool createserver(serverinfo_t& info, server_p& s);
    // A server createserver made, before it starts: a derived service hands
    // it what all of its servers share.
    virtual void servermade(server_t&) {}
    virtual void serverlisted(xword_t, const server_p&) {}
    virtual void serverdelisted(xword_t, const server_p&) {}
    // No room for one more server, wanted connections waiting for it: a
    // service whose servers can let a connection go asks them to, and
    // answers how many are leaving or may leave soon. While that covers
    // them they wait, each at most roomwaitms from its arrival, and are
    // served as room comes; the base answers 0, which turns the connection
    // away at once.
    virtual xword_t makeroom(xword_t) { return 0; }
    static constexpr ucard_t roomwaitms = 3000;

protected:
    // The list positions are the servers' thread numbers.
    using list_t = std::list<server_p>;

    const list_t& getservers() const { return m_servers; }
    // Connections wait for room (makeroom): the idle step should not wait
    // long for a new one.
    bool haswaiting() const { return !m_waiting.empty(); }
    const socket_p& getsockref() const { return m_socket; }
    socket_t* getsockptr() { return m_socket.isnil() ? nullptr : &m_socket.getobjref(); }
    socket_p getsockhdl() const { return m_socket; }
    static string_t getpeerid(const address_t& peer, xword_t mask);
    // The socket to listen on: its own, on loopback when its address names
    // no host.
    static socket_t loopbackunlessnamed(const socket_t& s);
    // The list position the peer map holds for a peer id.
    bool lookup(const string_t& peerid, list_t::iterator& at);
    bool findserver(const string_t& peerid, server_p& s);
    bool findserver(xword_t svrid, server_p& s);
    bool enlist(const server_p& s);
    void delist(list_t::iterator at);
    void trimlist();
    bool opensocket();
    void closesocket();
    void cleanup();
    bool lockmutex() { return m_lock.awaitlock(); }
    bool unlockmutex() { return m_lock.unlock(); }

private:
    // taken: a pending connection was accepted, whatever became of it.
    bool acceptconn(asockterm_t& term, server_p& s, bool& created, bool& taken);
    // Every pending connection, until none is left or the service stops: the
    // system queues no more than the backlog, so taking one a pass would
    // turn a burst of connections away. False when trackbotched ends the
    // service.
    bool acceptall(asockterm_t& term);
    // Lists and starts a server made for a connection; false when
    // trackbotched ends the service.
    bool startserver(const server_p& s);
    // Delists the server at when it has ended or its status says so, and
    // answers what it left queued; true when it did.
    bool dropended(list_t::iterator at);
    // Hands a taken connection to the server of its peer, or to a new one
    // (created set); false when it is turned away, none could be made or it
    // waits for room (since: when it came, 0 for now).
    bool route(const stream_p& h, const address_t& peer, server_p& s, bool& created, ucard_t since = 0);
    // Serves the connections waiting for room that have it now; turns away
    // those that waited too long. False when trackbotched ends the service.
    bool servewaiting();
    // The connection turned away and reported.
    void refuse(stream_t& s, const address_t& peer);
    // Room for one more server under the limit, after delisting every
    // server that has ended.
    bool hasroom();

    struct waiting_s {
        stream_p stream;
        address_t peer;
        ucard_t since = 0;
    };

    struct byid_s {
        bool operator()(const string_t& a, const string_t& b) const { return a.comparewith(b).lt(); }
    };

    // The server list comes first: the trim cursor starts at its end.
    list_t m_servers;
    std::map<string_t, list_t::iterator, byid_s> m_peers;
    list_t::iterator m_trim;
    bool m_trimset = false;
    mutex_t m_lock;
    xword_t m_count = 0;
    string_t m_phrase;
    socket_p m_socket;
    xword_t m_peermode = pm_none;
    std::atomic<xword_t> m_limit{0xFFFFFFFFu};
    // Connections waiting for room, first come first.
    std::deque<waiting_s> m_waiting;
};

} // namespace brm
