// adtrpc: remote calls. One message format carried as typed stream packets
// over a connection, with five kinds of call; a listening service that makes
// a remote-call server per connection (or per peer), that server, and the
// calling end, which has no thread of its own.
//
// One message is one stream packet (adtstm) of type 60 (variant_t) holding
// exactly five elements, packed big-endian; enciphered with the connection's
// cipher when its phrase is not empty. The value field:
//
// | bytes | field             | content                                     |
// |-------|-------------------|---------------------------------------------|
// | 4     | element count     | 5                                           |
// | 4     | element 0 type id | 17 (ucard_t)                                |
// | 8     | element 0 value   | status in the high 4 bytes, kind in the low |
// | 4     | element 1 type id | 17                                          |
// | 8     | element 1 value   | sequence number                             |
// | 4     | element 2 type id | 9 (xword_t)                                 |
// | 4     | element 2 value   | code                                        |
// | 4     | element 3 type id | 59 (union_t)                                |
// | 4 + n | element 3 value   | the argument as a union: its type id (0 =   |
// |       |                   | empty) and, for a serializable type, value  |
// | 4     | element 4 type id | 59                                          |
// | 4 + n | element 4 value   | the result as a union, the same way         |
//
// Kinds: 0 control, 1 query, 2 notify, 3 perform, 4 execute. Status: 0
// request, 1 reply ok, 2 reply failed. What each kind carries:
//
// | kind    | request argument | reply result        |
// |---------|------------------|---------------------|
// | control | the caller's     | the handler's       |
// | query   | empty            | the handler's       |
// | notify  | the caller's     | empty               |
// | perform | empty            | empty               |
// | execute | the caller's     | the handler's       |
//
// A request's result and a reply's argument are empty. A reply repeats the
// request's kind, sequence number and code; it is matched to its request by
// code and sequence number alone. Every request is answered.
//
// A message packet longer than rpcpacketcap is refused before anything is
// read into memory, and the memory of a shorter one grows with the bytes
// that arrive, not with the length its header claims. Its variant is read
// shape first: the count and each element's type are checked before the
// element's value is read, so a packet of another shape costs no more than
// its first bytes, and its connection is then closed (a message of the
// right shape with a kind or status outside the tables is only reported).
// The bytes all the packets in progress of one service's servers hold
// together are bounded by its packet budget: a packet's buffer takes its
// room from the budget as it grows and gives it back once its message has
// been served, and a packet that would pass the budget closes its
// connection. A server also closes a connection at the header of a packet
// of another type than a message's, without reading its value.
// A service holds at most its server limit of connections at once. A
// connection that finds no room while a server is inside a packet waits a
// little for one: a server whose packet has had no byte for rpcquietms is
// then let go of its connection, the one silent longest first, and ends,
// and the one waiting is served; past service_t::roomwaitms, or with no server
// inside a packet, it is turned away. A server's read looks at a stop
// between its waits, so a stop ends it within a slice whatever its peer
// sends. A call waits
// for its reply no longer than its read time-out (or the wait it was given)
// from the moment it was sent, whatever else arrives meanwhile, and a
// client's call tells how it ended: a deadline passed is told apart from a
// connection lost.
#pragma once

#include "brumel/sync/adtsvc.h"
#include "brumel/core/adtuni.h"
#include "brumel/containers/adtvnt.h"

#include <atomic>
#include <memory>

namespace brm {

// The largest message packet an end reads.
inline constexpr xword_t rpcpacketcap = 16u << 20;
// The connections a remote-call service holds at once unless its settings
// say otherwise.
inline constexpr xword_t rpcserverlimit = 64;
// The bytes the packets in progress of a remote-call service's servers hold
// together unless its settings say otherwise: two packets at the cap.
inline constexpr ucard_t rpcpacketbudget = 2 * ucard_t(rpcpacketcap);
// How long, in milliseconds, a packet has had no byte when its server is
// let go of it for a connection that waits for room.
inline constexpr ucard_t rpcquietms = 1000;

enum rpckind_t : xword_t {
    rk_control = 0,
    rk_query = 1,
    rk_notify = 2,
    rk_perform = 3,
    rk_execute = 4,
};

enum rpcstatus_t : xword_t {
    rs_request = 0,
    rs_replyok = 1,
    rs_replyfailed = 2,
};

// How a call ended: replied to with status 1 or 2; late, its deadline
// passed before the whole of its reply came, whether nothing came, part of
// it or its bytes too slowly; or lost, the request not sent or the
// connection gone before its deadline.
enum rpcend_t : xword_t {
    re_replied = 0,
    re_refused = 1,
    re_late = 2,
    re_lost = 3,
};

// The in-memory message.
struct rpcmsg_t {
    xword_t kind = rk_control;
    xword_t status = rs_request;
    ucard_t seq = 0;
    xword_t code = 0;
    union_t argument;
    union_t result;

    bool isreply() const { return status == rs_replyok || status == rs_replyfailed; }
    // The five-element wire variant.
    variant_t tovariant() const;
    // False, leaving the message as it was, for a variant of another shape
    // or with a kind or status outside the tables.
    bool fromvariant(const variant_t& v);
    // The message from a packet's value bytes, its variant read shape first
    // into v (which keeps what was read when the shape is wrong); false as
    // fromvariant is, or when the variant cannot be read.
    bool frompacket(const packetbuf_t& pb, variant_t& v);
};

class rpcsvr_p;
template <class E>
struct rpcwork_s;
struct rpchold_s;

// What the packets in progress of one service's servers hold together,
// against a limit. Shared by the service and its servers; taken and given
// back on the servers' threads, read and set on any.
class rpcbudget_t {
public:
    explicit rpcbudget_t(ucard_t limit) : m_limit(limit) {}
    rpcbudget_t(const rpcbudget_t&) = delete;
    rpcbudget_t& operator=(const rpcbudget_t&) = delete;

    ucard_t getlimit() const { return m_limit.load(); }
    void setlimit(ucard_t limit) { m_limit.store(limit); }
    ucard_t getheld() const { return m_held.load(); }
    // n bytes more; false, taking none, when they would pass the limit.
    bool take(ucard_t n);
    void give(ucard_t n) { m_held.fetch_sub(n); }
    // The packets begun, a byte of them taken, and not yet whole.
    xword_t getbegun() const { return m_begun.load(); }
    void begin() { m_begun.fetch_add(1); }
    void end() { m_begun.fetch_sub(1); }

private:
    std::atomic<ucard_t> m_limit;
    std::atomic<ucard_t> m_held{0};
    std::atomic<xword_t> m_begun{0};
};

// A service that makes one remote-call server, of a registered type derived
// from rpcsvr_t, for each connection it does not queue to a listed one.
class rpcsvc_t : public service_t {
public:
    BRM_SELFDESC(tid_rpcsvc, override)

    static const rpcsvc_t& sample();

    // Both start with the server limit rpcserverlimit and the packet budget
    // rpcpacketbudget.
    rpcsvc_t() { setserverlimit(rpcserverlimit); }
    rpcsvc_t(typeid_t servertype, const serviceinfo_t& info);
    // A copy has a budget of its own, with the same limit.
    rpcsvc_t(const rpcsvc_t& other);
    rpcsvc_t& operator=(const rpcsvc_t& other);
    ~rpcsvc_t() noexcept(false) override = default;

    typeid_t getservertype() const { return m_servertype; }
    // The bytes the packets in progress of all the service's servers may
    // hold together, and what they hold now.
    ucard_t getpacketbudget() const { return m_budget->getlimit(); }
    void setpacketbudget(ucard_t bytes) { m_budget->setlimit(bytes); }
    ucard_t getpacketheld() const { return m_budget->getheld(); }
    // The packets the service's servers are inside of now.
    xword_t getpacketsbegun() const { return m_budget->getbegun(); }

    // False when the server type makes no instance or is not a remote-call
    // server; an unregistered type raises 0x80000004.
    bool createserver(serverinfo_t& info, server_p& s) override;
    // A remote-call server takes its packets' room from the service's
    // budget.
    void servermade(server_t& s) override;
    // Asks the servers whose packet has had no byte for rpcquietms, the one
    // silent longest first, to let their connection go, until as many are
    // leaving as are wanted; answers those leaving and those inside a
    // packet, whose room may come.
    xword_t makeroom(xword_t wanted) override;

private:
    typeid_t m_servertype = tid_none;
    std::shared_ptr<rpcbudget_t> m_budget = std::make_shared<rpcbudget_t>(rpcpacketbudget);
};

// A server reads a request's variant argument element by element with the
// type check on: the element at i of exactly out's type; false when it is
// absent or of another type.
template <class T>
bool rpcelement(const variant_t& v, xword_t i, T& out)
{
    return i < v.getcount() && v.getvalueat(i, lvalue_t(out), true);
}

inline bool rpcelement(const variant_t& v, xword_t i, xword_t& out)
{
    return i < v.getcount() && v.getvalueat(i, lvalue_t(&out, tid_xword), true);
}

inline bool rpcelement(const variant_t& v, xword_t i, bool& out)
{
    return i < v.getcount() && v.getvalueat(i, lvalue_t(&out, tid_bool1), true);
}

// The server of one connection (or peer): each pass reads at most one
// message, hands a request to its handler by kind and writes the reply.
class rpcsvr_t : public servlet_t {
public:
    BRM_SELFDESC(tid_rpcsvr, override)

    static const rpcsvr_t& sample();

    rpcsvr_t() = default;
    explicit rpcsvr_t(const serverinfo_t& info) : servlet_t(info) {}
    rpcsvr_t(const rpcsvr_t& other);
    rpcsvr_t& operator=(const rpcsvr_t& other);
    ~rpcsvr_t() noexcept(false) override = default;

    bool pullrequest() override;
    bool serveridle() override { return yield(), true; }

    // A new server of the derived type, built from the record, in an aliased
    // handle.
    virtual server_p createinstance(const serverinfo_t& info);
    // True for a reply; a request is dispatched and answers false.
    virtual bool input(rpcmsg_t& m);
    virtual bool output(const rpcmsg_t& m);
    // Runs the handler of the request's kind and writes the reply.
    virtual bool dispatch(rpcmsg_t& m);
    virtual void trackbadisp(const rpcmsg_t&) {}
    virtual void trackbadpkt(const variant_t&) {}
    virtual void trackbadmsg(const rpcmsg_t&, const variant_t&) {}
    virtual bool onperform(xword_t) { return true; }
    virtual bool onquery(xword_t, union_t&) { return true; }
    virtual bool onnotify(xword_t, const union_t&) { return true; }
    virtual bool onexecute(xword_t, const union_t&, union_t&) { return true; }

protected:
    bool oncontrol(xword_t, const union_t&, union_t&) { return true; }
    // A server's reads end by its read time-out, not by a call's deadline.
    static bool cutlate() { return false; }

    // Calls to the client at the other end, as rpccli_t's.
    bool docontrol(xword_t code, const union_t& argument, union_t& result);
    bool doperform(xword_t code);
    bool doquery(xword_t code, union_t& result);
    bool donotify(xword_t code, const union_t& argument);
    bool doexecute(xword_t code, const union_t& argument, union_t& result);

    ucard_t getnextseq() { return m_seq++; }
    bool sendrecv(bool acceptfailure, const rpcmsg_t& request, rpcmsg_t& reply);

private:
    template <class E>
    friend struct rpcwork_s;
    friend class rpcsvc_t;

    // The next message packet's value bytes, their room held in hold.
    bool readmsg(packetbuf_t& pb, rpchold_s& hold);
    bool awaitmsg(const period_t& p);
    // Closes the connection of a peer that sent a packet of another shape.
    void dropconn();

    ucard_t m_seq = 0;
    // The budget of the service that made the server; a server made
    // otherwise has one of its own.
    std::shared_ptr<rpcbudget_t> m_budget = std::make_shared<rpcbudget_t>(rpcpacketbudget);
    // For the service's thread: the uptime of the last byte of the packet
    // being read (0 outside a packet), and its ask that the server let its
    // connection go.
    std::atomic<ucard_t> m_silentsince{0};
    std::atomic<bool> m_letgo{false};
};

// The calling end of a connection: a call runs on the caller's thread, and
// answers the other end's requests while it waits for its reply. Calls on
// one client must not overlap.
class rpccli_t {
public:
    BRM_SELFDESC(tid_rpccli, virtual)

    static const rpccli_t& sample();

    rpccli_t();
    rpccli_t(const stream_p& stream, const string_t& phrase);
    rpccli_t(const rpccli_t& other);
    // Takes all but the sequence counter.
    rpccli_t& operator=(const rpccli_t& other);
    virtual ~rpccli_t() = default;

    // By stream handle.
    bias_t comparewith(const rpccli_t& other) const { return m_stream.comparewith(other.m_stream); }
    bool operator==(const rpccli_t& other) const { return comparewith(other).eq(); }
    bool operator!=(const rpccli_t& other) const { return !comparewith(other).eq(); }

    virtual bool connect();
    virtual bool disconnect();
    // True only for a matching reply with status 1.
    virtual bool doperform(xword_t code);
    virtual bool doquery(xword_t code, union_t& result);
    virtual bool donotify(xword_t code, const union_t& argument);
    virtual bool doexecute(xword_t code, const union_t& argument, union_t& result);
    // An execute call that waits for its reply wait at most, instead of the
    // read time-out; the result is copied only for a reply with status 1.
    rpcend_t execute(xword_t code, const union_t& argument, union_t& result, const period_t& wait);
    virtual bool onidle() { return thread_t::yieldcurrent(), true; }
    virtual bool onperform(xword_t) { return true; }
    virtual bool onquery(xword_t, union_t&) { return true; }
    virtual bool onnotify(xword_t, const union_t&) { return true; }
    virtual bool onexecute(xword_t, const union_t&, union_t&) { return true; }

    bool isconnected();
    // 0x80000015 when not connected; 0x80000001 when connected.
    void chkisconn();
    void chknotconn();

    const stream_p& getstream() const { return m_stream; }
    void setstream(const stream_p& s) { m_stream = s; }
    const period_t& getrtimeo() const { return m_rtimeo; }
    void setrtimeo(const period_t& p) { m_rtimeo = p; }
    static period_t getstdrtimeo() { return period_t(30, iv_second); }
    const string_t& getphrase() const { return m_cipher.getseed(); }
    void setphrase(const string_t& phrase) { m_cipher.setseed(phrase); }
    const dateline_t& getdateline() const { return m_dateline; }
    // While cut, any thread's: a call waiting for its reply gives up within
    // a tenth of a second, as when the connection is lost, and so does the
    // read of a message under way.
    void cutcalls(bool on) { m_cut.store(on); }
    bool iscut() const { return m_cut.load(); }

protected:
    bool docontrol(xword_t code, const union_t& argument, union_t& result);

    bool readvalue(const lvalue_t& target);
    bool writevalue(const rvalue_t& v);
    bool readunion(union_t& u);
    bool writeunion(const union_t& u);
    bool input(rpcmsg_t& m);
    bool output(const rpcmsg_t& m);
    // True only when a reply arrived.
    bool pollrecv();
    bool sendrecv(bool acceptfailure, const rpcmsg_t& request, rpcmsg_t& reply);
    bool dispatch(rpcmsg_t& m);
    ucard_t getnextseq() { return m_seq++; }
    const stream_p& getstrmref() const { return m_stream; }
    stream_t* getstrmptr() { return m_stream.isnil() ? nullptr : &m_stream.getobjref(); }
    stream_p getstrmhdl() const { return m_stream; }

    bool oncontrol(xword_t, const union_t&, union_t&) { return true; }
    void trackbadisp(const rpcmsg_t&) {}
    void trackbadpkt(const variant_t&) {}
    void trackbadmsg(const rpcmsg_t&, const variant_t&) {}

private:
    template <class E>
    friend struct rpcwork_s;

    template <class F>
    bool traffic(bool write, F op);
    // The client holds its packets against no budget: hold stays empty.
    bool readmsg(packetbuf_t& pb, rpchold_s& hold);
    // Waits at most p for bytes of a message; the read of the message then
    // gives up once p has passed, however its bytes come.
    bool awaitmsg(const period_t& p);
    void dropconn();
    bool serveridle() { return !iscut() && onidle(); }
    bool cutlate() const { return m_cutlate; }

    ucard_t m_seq = 0;
    // The uptime by which the message being read must be whole (awaitmsg).
    ucard_t m_readby = 0;
    // The last read gave up inside a message at that deadline.
    bool m_cutlate = false;
    cipher_t m_cipher;
    period_t m_rtimeo = getstdrtimeo();
    stream_p m_stream;
    dateline_t m_dateline;
    // Not copied: a copy is a client of its own.
    std::atomic<bool> m_cut{false};
};

} // namespace brm
