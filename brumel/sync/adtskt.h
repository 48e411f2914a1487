// adtskt: sockets. socket_t is a listening endpoint: an address, a socket
// type and a backlog, opened in nested levels; the listening service owns
// one, polls it and accepts each connection from it into an
// accepted-connection terminal (asockterm_t). csockterm_t is the terminal
// of an outgoing connection to a peer address. Both terminals are direct
// (unbuffered) byte devices under the buffered engine and the streams.
// Every system call goes through the platform layer (brumel/platform/ossock).
#pragma once

#include "brumel/sync/adtadr.h"
#include "brumel/core/adtopa.h"
#include "brumel/containers/adttpl.h"
#include "brumel/platform/ossock.h"
#include "brumel/io/adttrm.h"

#include <atomic>
#include <memory>

namespace brm {

class asockterm_t;
class period_t;
class stream_t;

// Socket types and the system's type for each (ossock.h).
enum socktype_t : int32_t {
    st_datagram = 1,
    st_reliable = 2,
    st_stream = 3,
    st_seqpacket = 4,
};

// A listening socket: the native socket in a token owned by this object
// (nil while closed), a nesting count of opens, the backlog, the address in
// an aliased handle that the socket's copies share, and the socket type.
// A successful open puts the address actually bound, in numeric form, into
// that handle. Driven by one thread at a time. Neither memsetable,
// comparable nor serializable as an element.
class socket_t {
public:
    BRM_SELFDESC(tid_socket, virtual)

    static const socket_t& sample();

    // Closed, a copy of the default address, a stream, backlog 1.
    socket_t();
    // A copy owns a duplicate of the native socket and shares the address.
    socket_t(const socket_t& s);
    // A backlog of 0 becomes 1.
    socket_t(const address_t& address, socktype_t type, xword_t backlog);
    socket_t& operator=(const socket_t& s);
    virtual ~socket_t() = default;

    bool isopened() const { return m_count != 0; }
    bool isclosed() const { return m_count == 0; }
    // 0x80000015 when closed; 0x80000001 when open.
    void chkisopened() const;
    void chknotopened() const;

    xword_t getbacklog() const { return m_backlog; }
    socktype_t getsocktype() const { return m_type; }
    const address_t& getaddress() const { return m_address.getobj(); }
    const token_t& gettok() const { return m_token; }
    // Each raises 0x80000001 while the socket is open.
    void setbacklog(xword_t backlog);
    void setaddress(const address_t& address);
    void setsocktype(socktype_t type);
    void setinfo(const address_t& address, socktype_t type);

    // One level more: the first opens, binds and listens; false (count 0)
    // when that fails, and at 0xFFFFFFFF levels.
    bool open();
    // One level less: the last closes the native socket; false when the
    // socket is closed or its token is not this socket's.
    bool close();
    // The readiness bits (1 readable, 2 writable, 4 error) among mask that
    // hold within the period; 0x80000015 when closed.
    xword_t poll(xword_t mask, const period_t& period) const;
    // Accepts one pending connection into the terminal, which must hold
    // this very socket (0x80000003); false at once when none is pending.
    // 0x80000015 when closed.
    bool accept(asockterm_t& term);

    // By socket type, then by address.
    bias_t comparewith(const socket_t& s) const;

private:
    token_t m_token;
    xword_t m_count = 0;
    xword_t m_backlog = 1;
    address_p m_address;
    socktype_t m_type = st_stream;
};

// The stream counters of a connection terminal: a transfer moves the
// position on by the bytes moved and raises the length to it; seeks and
// resizes move nothing over the wire.
struct sockcount_t {
    ucard_t position = 0;
    ucard_t last = 0;
    ucard_t length = 0;

    void moved(ucard_t n);
    bool fseek(ucard_t offset, ucard_t& pos);
    bool rseek(ucard_t dist, ucard_t& pos);
    bool resize(ucard_t size);
};

// The terminal of one connection accepted from a listening socket, which
// it shares through a handle (nil for a default terminal), with the peer's
// address (nil until a connection was accepted). The token holds the
// connection, owned by the terminal. Copies share the socket and take a
// copy of the peer. Neither memsetable, comparable nor serializable.
class asockterm_t : public terminal_t {
public:
    BRM_SELFDESC(tid_asockterm, override)

    static const asockterm_t& sample();

    asockterm_t() = default;
    explicit asockterm_t(const socket_p& socket) : m_socket(socket) {}
    asockterm_t(const asockterm_t& t);
    asockterm_t& operator=(const asockterm_t& t);
    ~asockterm_t() override = default;

    bool hassocket() const { return m_socket.isnotnil(); }
    bool hassocket(const socket_t& s) const { return m_socket.getobjhdl(true) == &s; }
    bool haspeer() const { return m_peer.isnotnil(); }
    // 0x80000015 without a socket; 0x80000003 without that socket;
    // 0x80000002 without a peer.
    void chkhassocket() const;
    void chkhassocket(const socket_t& s) const;
    void chkhaspeer() const;

    // 0x80000054 without a socket.
    const socket_t& getsocket() const { return m_socket.getobj(); }
    // 0x80000053 without a socket.
    socket_t& getsockref() { return m_socket.getobjref(); }
    // The peer, or the default address.
    const address_t& getpeer() const { return haspeer() ? m_peer.getobj() : address_t::sample(); }
    address_p& getpeeref() { return m_peer; }
    // The connection's own address with names looked up; nil when closed.
    address_p getaddress() const;
    // 0x80000001 while open.
    void setsocket(const socket_p& socket);

    bool isdirect() const override { return true; }
    bool iscreated() const override;
    // The device names against a terminal of this class, else bias 0.
    bias_t compareterm(const terminal_t& other) const override;

    // The code of the whole-file transmit of ioctlcall.
    static constexpr xword_t io_sendfile = 15;
    // The code of ioctlcall's read of what the connection holds now: value
    // the most bytes (xword; 64 KiB at most are read at once), target a
    // buffer_t that receives them (none when nothing waits). False once the
    // peer has ended the connection.
    static constexpr xword_t io_readnow = 17;
    // The code of ioctlset's mark that the request on the connection was
    // read whole (value a bool, shared by the copies): its close then does
    // not wait on the peer unless bytes wait unread.
    static constexpr xword_t io_readwhole = 18;

protected:
    bool close() override;
    bool trash() override;
    bool closetrash() override;
    bool create() override;
    bool open(xword_t& access, xword_t& share) override;
    bool createopen(xword_t& access, xword_t& share) override;
    bool commit() override { return true; }
    bool read(void* data, ucard_t& n) override;
    bool write(const void* data, ucard_t& n) override;
    bool resize(ucard_t size, bool flag) override;
    bool fseek(ucard_t offset, ucard_t& pos) override;
    bool rseek(ucard_t dist, ucard_t& pos) override;
    bool lock(ucard_t, ucard_t, xword_t&, bool) override { return false; }
    bool unlock(ucard_t, ucard_t, xword_t&, bool) override { return false; }
    bool diverted() const override { return false; }
    bool capture(ioclass_t) override { return false; }
    bool ioctlset(xword_t code, const rvalue_t& value) override;
    bool ioctlget(xword_t code, const lvalue_t& target) override;
    bool ioctldo(xword_t) override { return false; }
    // Code 15: value a triple (file_t, start offset as ucard, strstr_t of
    // header and trailer); target a bool that receives the transfer's
    // success. Code 17 (io_readnow) as above. False for another code or
    // shape, or while closed.
    bool ioctlcall(xword_t code, const rvalue_t& value, const lvalue_t& target) override;
    xword_t poll(xword_t mask, const period_t& wait) override;

private:
    // What the copies, which share the connection, share of it; nil while
    // closed. The read time-out (code 11): the one last asked for, and the
    // one the connection holds (unknown until set). A servlet asks for it
    // each time it takes the connection up, but only a read that waits goes
    // by it, so it reaches the connection before such a read (or a look at
    // it), and a connection read only as its bytes come costs no call for
    // it. The mark of io_readwhole. And whether a read met the peer's end
    // of the stream, which stays: later reads and looks answer it at once,
    // and the close need not look for bytes unread.
    static constexpr ucard_t timeounknown = ~ucard_t(0);
    struct shared_s {
        std::atomic<ucard_t> asked{timeounknown};
        std::atomic<ucard_t> held{timeounknown};
        std::atomic<bool> whole{false};
        std::atomic<bool> ended{false};
    };
    bool hasended() const { return m_shared && m_shared->ended.load(std::memory_order_relaxed); }
    // Sets the asked read time-out on the connection unless it holds it.
    bool settimeout();

    sockcount_t m_count;
    socket_p m_socket;
    address_p m_peer;
    std::shared_ptr<shared_s> m_shared;
};

// The terminal of one outgoing connection: the peer's address in an
// aliased handle of its own copy (nil for a default terminal) and the
// socket type. The connect waits at most connectms, or what a within_t of
// the thread leaves of it. Neither memsetable, comparable nor
// serializable.
class csockterm_t : public terminal_t {
public:
    BRM_SELFDESC(tid_csockterm, override)

    static constexpr xword_t connectms = 30000;

    // While one lives, the connects of the thread that made it wait no
    // longer than its deadline (inside another, the sooner one), and one
    // begun after that fails at once: a caller bound to end in time is not
    // held by a peer that takes no connection.
    class within_t {
    public:
        explicit within_t(const period_t& wait);
        ~within_t();
        within_t(const within_t&) = delete;
        within_t& operator=(const within_t&) = delete;

    private:
        ucard_t m_outer;
    };

    static const csockterm_t& sample();

    csockterm_t() = default;
    csockterm_t(const address_t& peer, socktype_t type) : m_peer(peer, true), m_type(type) {}
    csockterm_t(const csockterm_t& t);
    csockterm_t& operator=(const csockterm_t& t);
    ~csockterm_t() override = default;

    bool haspeer() const { return m_peer.isnotnil(); }
    // 0x80000002 without a peer.
    void chkhaspeer() const;
    const address_t& getpeer() const { return haspeer() ? m_peer.getobj() : address_t::sample(); }
    address_p& getpeeref() { return m_peer; }
    socktype_t getsocktype() const { return m_type; }
    // Each raises 0x80000001 while open.
    void setpeer(const address_t& peer);
    void setsocktype(socktype_t type);
    void setinfo(const address_t& peer, socktype_t type);
    address_p getaddress() const;

    bool isdirect() const override { return true; }
    bool iscreated() const override { return true; }
    bias_t compareterm(const terminal_t& other) const override;

protected:
    bool close() override;
    bool trash() override { return true; }
    bool closetrash() override { return close(); }
    bool create() override { return true; }
    bool open(xword_t& access, xword_t& share) override;
    bool createopen(xword_t& access, xword_t& share) override { return open(access, share); }
    bool commit() override { return true; }
    bool read(void* data, ucard_t& n) override;
    bool write(const void* data, ucard_t& n) override;
    bool resize(ucard_t size, bool flag) override;
    bool fseek(ucard_t offset, ucard_t& pos) override;
    bool rseek(ucard_t dist, ucard_t& pos) override;
    bool lock(ucard_t, ucard_t, xword_t&, bool) override { return false; }
    bool unlock(ucard_t, ucard_t, xword_t&, bool) override { return false; }
    bool diverted() const override { return false; }
    bool capture(ioclass_t) override { return false; }
    bool ioctlset(xword_t code, const rvalue_t& value) override;
    bool ioctlget(xword_t code, const lvalue_t& target) override;
    bool ioctldo(xword_t) override { return false; }
    // Code 17 (asockterm_t::io_readnow) alone.
    bool ioctlcall(xword_t code, const rvalue_t& value, const lvalue_t& target) override;
    xword_t poll(xword_t mask, const period_t& wait) override;

private:
    sockcount_t m_count;
    address_p m_peer;
    socktype_t m_type = st_stream;
};

// Marks the connection under s as read whole (asockterm_t::io_readwhole):
// its close then does not wait on the peer unless bytes wait unread. A
// stream over a terminal of another kind closes as it always does.
void markreadwhole(stream_t& s);

} // namespace brm
