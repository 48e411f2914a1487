// ossock: BSD sockets with poll; see ossock.h for the tables.
#include "brumel/platform/ossock.h"

#include "brumel/sync/adtadr.h"
#include "brumel/core/adtopa.h"
#include "brumel/platform/osrun.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace brm {

namespace {

// What a transfer moves per system call when the buffer size cannot be read.
constexpr xword_t stdchunk = 0x4000;
// Outside the values that familyof returns for real spaces: AF_UNSPEC is 0, so 0 could not serve
// as the mark for a space without a family.
constexpr int nofamily = -1;

int familyof(int32_t space)
{
    switch (space) {
    case as_local:
        return AF_UNIX;
    case as_ipv4:
        return AF_INET;
    case as_ipv6:
        return AF_INET6;
    case as_unspec:
        return AF_UNSPEC;
    default:
        return nofamily;
    }
}

// Has no failure value: 0, negatives and numbers above 4 all become SOCK_RAW, so it is left to
// socket() to accept or refuse them.
int sockettype(int32_t socktype)
{
    switch (socktype) {
    case 1:
        return SOCK_DGRAM;
    case 2:
        return SOCK_RDM;
    case 3:
        return SOCK_STREAM;
    case 4:
        return SOCK_SEQPACKET;
    default:
        return SOCK_RAW;
    }
}

// Milliseconds of the steady clock, so setting the system time neither shortens nor stretches a
// wait. The values have no calendar meaning; compare them only with one another.
int64_t nowms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Sleeps until fd shows one of events or the deadline passes: the events
// seen (an error or a hang-up counts as seen), 0 on time-out.
short waitfor(int fd, short events, int64_t deadline)
{
    for (;;) {
        // Worked out anew on each round, so signals that interrupt poll do not lengthen the wait.
        // The floor of 0 matters: poll takes a negative time-out as no limit, while 0 makes a
        // passed deadline a single look.
        const int64_t left = std::max<int64_t>(0, deadline - nowms());
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, int(std::min<int64_t>(left, INT_MAX)));
        if (r > 0)
            return p.revents;
        if (r == 0)
            return 0;
        // A poll that fails outright is reported as an event, not as a time-out, so the transfer
        // loops try their system call again and take the real error from that.
        if (errno != EINTR)
            return POLLERR;
    }
}

// The poll events of the readiness bits wanted, and the bits wanted among
// the events seen: a hang-up counts as readable.
short pollevents(xword_t wanted)
{
    // os_pollerror asks for nothing here, since poll reports errors, hang-ups and bad descriptors
    // whether or not they are requested.
    short events = 0;
    if (wanted & os_pollread)
        events |= POLLIN;
    if (wanted & os_pollwrite)
        events |= POLLOUT;
    return events;
}

xword_t pollbits(xword_t wanted, short seen)
{
    xword_t bits = 0;
    // After a hang-up a recv returns at once, with leftover bytes or the end of the stream, so a
    // reader has to be told to go and look.
    if ((wanted & os_pollread) && (seen & (POLLIN | POLLHUP)))
        bits |= os_pollread;
    if ((wanted & os_pollwrite) && (seen & POLLOUT))
        bits |= os_pollwrite;
    if ((wanted & os_pollerror) && (seen & (POLLERR | POLLNVAL)))
        bits |= os_pollerror;
    return bits;
}

// The nil test comes first, so the knob is only asked of a token that holds something.
bool issocket(const token_t& token) { return token.isnotnil() && token.getknob() == knob_socket; }

bool ownsocket(hdl_t owner, const token_t& token) { return issocket(token) && token.getowner() == owner; }

// Non-blocking, and for a stream socket no Nagle delay.
bool setmodes(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    int v = 0;
    socklen_t len = sizeof v;
    // A socket that does not know TCP_NODELAY is not TCP and has no such delay to turn off, so
    // this counts as success.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &len) != 0)
        return true;
    if (v != 0)
        return true;
    v = 1;
    return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) == 0;
}

string_t asciitext(const char* s) { return string_t(strhdl_t(s, 1, 0)); }

// The numeric (or, with lookup, the named) address of a socket address.
bool addressof(const sockaddr_storage& ss, socklen_t len, bool lookup, address_t& out)
{
    char host[1026] = "";
    char service[33] = "";
    if (lookup && ::getnameinfo(reinterpret_cast<const sockaddr*>(&ss), len, host, sizeof host, service,
                                sizeof service, 0) != 0) {
        // Empty texts are the signal for the fallbacks below: the host is then written in numeric
        // form and the service as the port number.
        host[0] = 0;
        service[0] = 0;
    }
    word2_t port = 0;
    addrspace_t space = as_ipv4;
    if (ss.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(ss);
        port = ntohs(in.sin_port);
        if (host[0] == 0)
            ::inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
    } else if (ss.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(ss);
        port = ntohs(in6.sin6_port);
        space = as_ipv6;
        if (host[0] == 0)
            ::inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
    } else {
        // Addresses of other families leave out untouched.
        return false;
    }
    // Without lookup, port 8080 gives the service text "8080". With lookup, port 80 may give
    // "http", while the numeric port passed on stays 80.
    if (!lookup || service[0] == 0)
        std::snprintf(service, sizeof service, "%u", unsigned(port));
    out = address_t(asciitext(service), asciitext(host), port, space, 0);
    return true;
}

// Asks the system rather than repeating what was requested, so a socket bound to port 0 shows the
// port it was really given.
bool localof(int fd, bool lookup, address_t& out)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return false;
    return addressof(ss, len, lookup, out);
}

// One address ready for bind or connect. The storage is large enough for either family; len says
// how much of it the system call may read.
struct target_s {
    sockaddr_storage ss{};
    socklen_t len = 0;
};

// The addresses to bind or connect to, with the address's port.
bool targets(const address_t& a, int family, int type, bool passive, std::vector<target_s>& out)
{
    // Converted to network order once, here; the branches below store it as it is.
    const word2_t port = htons(detail::os_portof(a));
    if (a.getflag(address_t::af_anyaddr)) {
        target_s t;
        if (family == AF_INET) {
            auto& in = reinterpret_cast<sockaddr_in&>(t.ss);
            in.sin_family = AF_INET;
            in.sin_port = port;
            in.sin_addr.s_addr = htonl(INADDR_ANY);
            t.len = sizeof in;
        } else if (family == AF_INET6) {
            auto& in6 = reinterpret_cast<sockaddr_in6&>(t.ss);
            in6.sin6_family = AF_INET6;
            in6.sin6_port = port;
            in6.sin6_addr = in6addr_any;
            t.len = sizeof in6;
        } else {
            return false;
        }
        out.push_back(t);
        return true;
    }
    string_t host;
    if (!a.retrieve(ai_host, host) || host.isempty())
        return false;
    const std::string name = nativeof(host);
    if (name.empty())
        return false;
    addrinfo hints{};
    hints.ai_flags = (passive ? AI_PASSIVE : 0) | (detail::os_isnumerichost(name) ? AI_NUMERICHOST : 0);
    hints.ai_family = family;
    hints.ai_socktype = type;
    addrinfo* list = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0)
        return false;
    bool good = list != nullptr;
    for (addrinfo* p = list; good && p; p = p->ai_next) {
        target_s t;
        // The length test guards the memcpy below. One unusable entry rejects the whole result,
        // not just itself.
        if (p->ai_addrlen > sizeof t.ss || (p->ai_family != AF_INET && p->ai_family != AF_INET6)) {
            good = false;
            break;
        }
        std::memcpy(&t.ss, p->ai_addr, p->ai_addrlen);
        t.len = p->ai_addrlen;
        // getaddrinfo was given no service, so its addresses carry no port and it is filled in
        // here, in the field of the entry's own family.
        if (p->ai_family == AF_INET)
            reinterpret_cast<sockaddr_in&>(t.ss).sin_port = port;
        else
            reinterpret_cast<sockaddr_in6&>(t.ss).sin6_port = port;
        out.push_back(t);
    }
    ::freeaddrinfo(list);
    // All or nothing: a caller never sees the entries gathered before a bad one.
    if (!good)
        out.clear();
    return good;
}

// A time-out option as milliseconds, 0 when unset or unreadable.
xword_t timeoutms(int fd, int option)
{
    timeval tv{};
    socklen_t len = sizeof tv;
    if (::getsockopt(fd, SOL_SOCKET, option, &tv, &len) != 0)
        return 0;
    // 2 s and 500000 us give 2500. Parts below a millisecond are dropped, so 900 us reads as 0,
    // which pace_s takes as unset.
    return xword_t(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

// What one call moves: a transfer of up to stdchunk bytes at once, a
// larger one in pieces of half the socket's buffer.
ucard_t chunkof(int fd, int option, ucard_t want)
{
    // Small transfers skip the getsockopt call below, which saves them a system call.
    if (want <= stdchunk)
        return want;
    int size = 0;
    socklen_t len = sizeof size;
    ucard_t chunk = stdchunk;
    // Linux reports twice the buffer size that was set, to count its own bookkeeping. A reported
    // 212992 gives pieces of 106496 bytes; a size of 0 or 1 keeps stdchunk.
    if (::getsockopt(fd, SOL_SOCKET, option, &size, &len) == 0 && size / 2 > 0)
        chunk = ucard_t(size / 2);
    return std::min(chunk, want);
}

// The deadline of a transfer: its time-out after the last progress. The
// time-out option is read once, and only when the transfer has to wait.
class pace_s {
public:
    pace_s(int fd, int option, xword_t fallback) : m_fd(fd), m_option(option), m_fallback(fallback) {}

    // Call after each piece that went through. The limit thus bounds the silence between two
    // pieces, not the whole transfer, which may last far longer while bytes keep flowing.
    void moved() { m_since = nowms(); }
    int64_t deadline()
    {
        // Negative means not read yet. A time-out of 0 on the socket means unset and selects the
        // fallback, so m_limit is never negative after this.
        if (m_limit < 0) {
            const xword_t ms = timeoutms(m_fd, m_option);
            m_limit = ms != 0 ? ms : m_fallback;
        }
        return m_since + m_limit;
    }

private:
    int m_fd;
    int m_option;
    xword_t m_fallback;
    // The first wait counts from construction, so build the object right before its transfer loop.
    int64_t m_since = nowms();
    int64_t m_limit = -1;
};

// Writes every byte under the write rules: the deadline moves on with each
// byte sent.
bool sendall(int fd, const char* p, ucard_t& count)
{
    // count is both input and output: the wanted size is saved here, and count is overwritten with
    // the bytes sent on success and failure alike.
    const ucard_t want = count;
    const ucard_t chunk = chunkof(fd, SO_SNDBUF, want);
    ucard_t sent = 0;
    pace_s pace(fd, SO_SNDTIMEO, os_stdwritems);
    while (sent < want) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE, which by default ends the process.
        const ssize_t r = ::send(fd, p + sent, size_t(std::min(chunk, want - sent)), MSG_NOSIGNAL);
        if (r > 0) {
            sent += ucard_t(r);
            pace.moved();
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        // An error or hang-up also ends the wait with a value other than 0. The next send then
        // meets the error itself and leaves through the break.
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitfor(fd, POLLOUT, pace.deadline()) != 0)
            continue;
        break;
    }
    count = sent;
    return sent == want;
}

// One option: its code, the system's option name, the type of its value and whether os_setsockopt
// accepts it. The option is 0 where the system has none.
struct optrow_s {
    xword_t code;
    int option;
    typeid_t type;
    bool settable;
};

// The option table of ossock.h; codes 14 and 16 have no system option,
// code 15 is no option.
constexpr optrow_s optrows[] = {
    {0, SO_DEBUG, tid_bool1, true},     {1, SO_KEEPALIVE, tid_bool1, true}, {2, SO_DONTROUTE, tid_bool1, true},
    {3, SO_LINGER, tid_ucard, true},    {4, SO_BROADCAST, tid_bool1, true}, {5, SO_OOBINLINE, tid_bool1, true},
    {6, SO_SNDBUF, tid_xword, true},    {7, SO_RCVBUF, tid_xword, true},    {8, SO_SNDLOWAT, tid_xword, true},
    {9, SO_RCVLOWAT, tid_xword, true},  {10, SO_SNDTIMEO, tid_ucard, true}, {11, SO_RCVTIMEO, tid_ucard, true},
    {12, SO_TYPE, tid_xword, false},    {13, SO_ERROR, tid_xword, false},   {14, 0, tid_bool1, false},
    {15, 0, tid_none, false},           {16, 0, tid_xword, false},
};

// Rows are found by position, so the row at index n must carry code n. That is why code 15 keeps a
// row: without it, code 16 would land past the end.
const optrow_s* optrow(xword_t code) { return code < std::size(optrows) ? &optrows[code] : nullptr; }

} // namespace

namespace detail {

word2_t os_portof(const address_t& address)
{
    if (address.getflag(address_t::af_anyport))
        return 0;
    string_t text;
    if (address.retrieve(ai_port, text)) {
        xword_t v = 0;
        // The bound on v stops the loop before it can overflow. "8080x" gives 8080; "70000" stops
        // at 70000, fails the range test below and falls through to the hive item.
        for (xword_t i = 0; i < text.getlength() && text[i] >= '0' && text[i] <= '9' && v <= 0xFFFF; ++i)
            v = v * 10 + (text[i] - '0');
        if (v != 0 && v <= 0xFFFF)
            return word2_t(v);
    }
    string_t hive;
    if (!address.retrieve(ai_hive, hive) || hive.isempty())
        return 0;
    const std::string name = nativeof(hive);
    servent entry{};
    servent* found = nullptr;
    char work[1024];
    // An unknown service is not an error to getservbyname_r: it may return 0 with found null, so
    // both are tested. The null protocol accepts an entry of any protocol.
    if (name.empty() || ::getservbyname_r(name.c_str(), nullptr, &entry, work, sizeof work, &found) != 0 || !found)
        return 0;
    // s_port is in network order, whereas callers expect host order and convert again themselves.
    return ntohs(word2_t(found->s_port));
}

bool os_isnumerichost(const std::string& host)
{
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

} // namespace detail

// Until setdata hands it over, the descriptor belongs to this function alone, so every failure
// after socket() has to close it. Token and address change only on success.
bool os_opensocket(hdl_t owner, token_t& token, address_t& address, int32_t socktype, xword_t backlog)
{
    const int family = familyof(address.getspace());
    if (family == nofamily)
        return false;
    const int type = sockettype(socktype);
    const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int one = 1;
    std::vector<target_s> list;
    // The reuse options only affect a later bind, so they come first. The chain stops at the first
    // failure, and no name is resolved once an option was refused.
    bool ok = (!address.getflag(address_t::af_reuseport) ||
               ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) == 0) &&
              (!address.getflag(address_t::af_reuseaddr) ||
               ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0) &&
              targets(address, family, type, true, list);
    // One socket serves for all the addresses, as a failed bind leaves it unbound; any_of stops at
    // the first that binds.
    if (ok)
        ok = std::any_of(list.begin(), list.end(), [fd](const target_s& t) {
            return ::bind(fd, reinterpret_cast<const sockaddr*>(&t.ss), t.len) == 0;
        });
    // listen takes an int, in which 0x80000000 and above would turn negative.
    const int depth = backlog >= 0x80000000u ? 0x7FFFFFFF : int(backlog);
    if (!ok || ::listen(fd, depth) != 0 || !setmodes(fd)) {
        ::close(fd);
        return false;
    }
    address_t local;
    // If the system does not name the address, the socket still opens and the caller's address
    // stays as it was.
    if (localof(fd, false, local))
        address = local;
    token.setdata(tokendata_t{owner, fd, knob_socket, 0});
    return true;
}

bool os_closesocket(hdl_t owner, token_t& token)
{
    if (!ownsocket(owner, token))
        return false;
    // There is no close call here: the token holds the descriptor, and giving up the token is what
    // ends the socket.
    token.nilify();
    return true;
}

// The listener's owner is not checked, and the connection may get another owner. Nothing here
// waits: with no connection pending accept4 fails and the answer is false.
bool os_acceptsocket(const token_t& listener, hdl_t owner, token_t& token, address_t& peer)
{
    if (!issocket(listener))
        return false;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    // Non-blocking from accept4; no Nagle delay from the listener, which
    // opensocket set so and which an accepted connection inherits.
    const int fd = ::accept4(listener.gethandle(), reinterpret_cast<sockaddr*>(&ss), &len,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return false;
    address_t from;
    // The result is ignored on purpose of the flow: for a peer that is not IPv4 or IPv6, from
    // stays a default address and the connection is still accepted.
    addressof(ss, len, false, from);
    peer = from;
    token.setdata(tokendata_t{owner, fd, knob_socket, 0});
    return true;
}

bool os_connectsocket(hdl_t owner, token_t& token, const address_t& peer, int32_t socktype, int32_t share,
                      xword_t connectms)
{
    if (share != 0)
        return false;
    const int family = familyof(peer.getspace());
    const int type = sockettype(socktype);
    std::vector<target_s> list;
    if (family == nofamily || !targets(peer, family, type, false, list))
        return false;
    for (const target_s& t : list) {
        // Each address gets a fresh socket, because the state of a socket after a failed connect
        // is unspecified. Being non-blocking from the start, connect returns at once and connectms
        // can bound the wait.
        const int fd = ::socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return false;
        bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&t.ss), t.len) == 0;
        // The deadline starts anew for each address: three silent addresses with connectms 1000
        // can take about 3000 ms in all.
        if (!ok && errno == EINPROGRESS && waitfor(fd, POLLOUT, nowms() + connectms) != 0) {
            // Writable only means that the attempt has ended. SO_ERROR tells how: 0 for connected,
            // else the error, such as a refused connection.
            int error = 0;
            socklen_t len = sizeof error;
            ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
        }
        if (ok && setmodes(fd)) {
            token.setdata(tokendata_t{owner, fd, knob_socket, 0});
            return true;
        }
        ::close(fd);
    }
    return false;
}

bool os_issocket(const token_t& token) { return issocket(token); }

xword_t os_pollsock(const token_t& token, xword_t wanted, xword_t ms)
{
    if (!issocket(token))
        return 0;
    const short events = pollevents(wanted);
    // A time-out gives 0 events and so 0 bits. With ms 0 this is a look at the present state
    // without sleeping.
    return pollbits(wanted, waitfor(token.gethandle(), events, nowms() + ms));
}

bool os_openwaker(os_waker_s& waker)
{
    // Closes a descriptor from an earlier open, so opening twice leaks nothing. The waker must
    // therefore hold -1 or a live descriptor on entry, as a default one does.
    os_closewaker(waker);
    waker.fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return waker.fd >= 0;
}

void os_closewaker(os_waker_s& waker)
{
    if (waker.fd >= 0)
        ::close(waker.fd);
    // Makes a second close harmless and turns later os_wake calls into no-ops, instead of letting
    // them hit a descriptor number the system has reused.
    waker.fd = -1;
}

void os_wake(const os_waker_s& waker)
{
    // The counter only overflows after 2^64 - 2 wakes nobody took; a
    // failed write then still leaves the waker readable.
    const uint64_t one = 1;
    if (waker.fd >= 0) {
        [[maybe_unused]] const ssize_t r = ::write(waker.fd, &one, sizeof one);
    }
}

// Defined here so that the header need not include poll.h.
struct os_pollbuf_s::fds_s {
    std::vector<pollfd> v;
};

os_pollbuf_s::os_pollbuf_s() : fds(std::make_unique<fds_s>()) {}

// The records are scratch space rewritten by each wait, so a copy gets its own empty buffer
// instead of sharing or duplicating one.
os_pollbuf_s::os_pollbuf_s(const os_pollbuf_s&) : os_pollbuf_s() {}

// Keeps the target's own buffer, with the room it has already grown.
os_pollbuf_s& os_pollbuf_s::operator=(const os_pollbuf_s&) { return *this; }

// Defaulted here, not in the header, since unique_ptr can only delete fds_s where its definition
// is known.
os_pollbuf_s::~os_pollbuf_s() = default;

xword_t os_pollsocks(os_pollset_s* set, xword_t count, xword_t ms, const os_waker_s* waker, os_pollbuf_s* buf)
{
    // The waker, when there is one, is the entry after the sockets.
    std::vector<pollfd> own;
    std::vector<pollfd>& fds = buf ? buf->fds->v : own;
    // A vector keeps its capacity when it shrinks, so a buffer that once held a larger set is
    // reused without allocating.
    fds.resize(count + 1);
    for (xword_t i = 0; i < count; ++i) {
        // Cleared before the poll, so that the early return on a poll error leaves no bits from a
        // previous wait.
        set[i].seen = 0;
        // A negative descriptor is one that poll skips.
        fds[i] = pollfd{issocket(*set[i].token) ? set[i].token->gethandle() : -1, pollevents(set[i].wanted), 0};
    }
    fds[count] = pollfd{waker ? waker->fd : -1, POLLIN, 0};
    const int64_t deadline = nowms() + ms;
    for (;;) {
        const int64_t left = std::max<int64_t>(0, deadline - nowms());
        const int r = ::poll(fds.data(), nfds_t(count + 1), int(std::min<int64_t>(left, INT_MAX)));
        if (r >= 0)
            break;
        if (errno != EINTR)
            return 0;
    }
    // Without a waker this entry has descriptor -1, which poll leaves with no events, so waker is
    // not dereferenced when null. The read resets the counter to 0: three wakes end one wait, not
    // three.
    if (fds[count].revents & POLLIN) {
        uint64_t wakes = 0;
        [[maybe_unused]] const ssize_t r = ::read(waker->fd, &wakes, sizeof wakes);
    }
    xword_t ready = 0;
    for (xword_t i = 0; i < count; ++i) {
        set[i].seen = pollbits(set[i].wanted, fds[i].revents);
        // Counts sockets only. A wait ended by the waker alone answers 0, the same as a time-out.
        ready += set[i].seen != 0;
    }
    return ready;
}

bool os_readsock(const token_t& token, void* buffer, ucard_t& count)
{
    const ucard_t want = count;
    count = 0;
    if (!issocket(token))
        return false;
    if (want == 0)
        return true;
    const int fd = token.gethandle();
    char* p = static_cast<char*>(buffer);
    // The piece size follows the receive buffer here, as it follows the send buffer in sendall.
    const ucard_t chunk = chunkof(fd, SO_RCVBUF, want);
    ucard_t got = 0;
    bool failed = false;
    bool late = false;
    pace_s pace(fd, SO_RCVTIMEO, os_stdreadms);
    while (got < want) {
        const ssize_t r = ::recv(fd, p + got, size_t(std::min(chunk, want - got)), 0);
        if (r > 0) {
            got += ucard_t(r);
            pace.moved();
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The time-out runs from the last bytes received, so a slow but steady peer does not
            // trip it.
            if (waitfor(fd, POLLIN, pace.deadline()) != 0)
                continue;
            late = true;
            break;
        }
        // Reached by recv returning 0, the end of the stream, as well as by real errors; the final
        // return treats both alike.
        failed = true;
        break;
    }
    count = got;
    if (late)
        return false;
    // With 100 bytes wanted and 40 received before the end of the stream, this answers true with
    // count 40; the same 40 before a time-out answer false. Callers must check count even on true.
    return !failed || got > 0;
}

bool os_readnow(const token_t& token, void* buffer, ucard_t& count)
{
    const ucard_t want = count;
    count = 0;
    if (!issocket(token))
        return false;
    for (;;) {
        const ssize_t r = ::recv(token.gethandle(), buffer, size_t(want), MSG_DONTWAIT);
        if (r > 0) {
            count = ucard_t(r);
            return true;
        }
        if (r < 0 && errno == EINTR)
            continue;
        // Here recv returned 0 or failed. A 0 means the end of the stream, unless no bytes were
        // asked for; an empty but live connection is the true answer with count 0.
        return want == 0 || (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
}

bool os_writesock(const token_t& token, const void* buffer, ucard_t& count)
{
    if (!issocket(token)) {
        count = 0;
        return false;
    }
    if (count == 0)
        return true;
    return sendall(token.gethandle(), static_cast<const char*>(buffer), count);
}

// Sends the end of the stream first, then reads what the peer still has under way, and only then
// gives up the token. All paths past the owner check release it and answer true.
bool os_closeconn(hdl_t owner, token_t& token, bool whole, bool ended)
{
    if (!ownsocket(owner, token))
        return false;
    const int fd = token.gethandle();
    char drop[512];
    xword_t dropped = 0;
    // Nothing more was to come: unless bytes wait unread (whose close would
    // reset the connection and could take the reply with it), the caller
    // does not wait on the peer. The look comes before the end of the
    // stream is sent, so a peer cannot answer that end before it.
    bool drain = !ended;
    if (whole && !ended) {
        ssize_t r;
        do
            r = ::recv(fd, drop, sizeof drop, MSG_DONTWAIT | MSG_PEEK);
        while (r < 0 && errno == EINTR);
        // A peek of 0 (end of stream) or an error, including nothing waiting, leaves nothing to
        // drain; only unread bytes make the close wait.
        drain = r > 0;
    }
    ::shutdown(fd, SHUT_WR);
    if (!drain) {
        token.nilify();
        return true;
    }
    // Fixed for the whole drain, unlike the moving deadline of pace_s, so a peer that keeps
    // trickling bytes cannot hold the close open by waits.
    const int64_t deadline = nowms() + os_drainms;
    // Tested between reads of at most 512 bytes, so the byte limit also bounds a peer that sends
    // without pause and never lets recv run dry.
    while (dropped < os_drainbytes) {
        const ssize_t r = ::recv(fd, drop, sizeof drop, 0);
        if (r > 0) {
            dropped += xword_t(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitfor(fd, POLLIN, deadline) != 0)
            continue;
        break;
    }
    ::shutdown(fd, SHUT_RD);
    token.nilify();
    return true;
}

typeid_t os_sockopttype(xword_t code)
{
    const optrow_s* row = optrow(code);
    return row ? row->type : tid_none;
}

bool os_setsockopt(const token_t& token, xword_t code, ucard_t value)
{
    const optrow_s* row = optrow(code);
    // The settable column turns away codes 12 to 16 before any system call.
    if (!row || !row->settable || !issocket(token))
        return false;
    const int fd = token.gethandle();
    if (row->type == tid_bool1 || row->type == tid_xword) {
        // Booleans are reduced to 1 or 0, so 7 is set as 1. For the other type only the low 32
        // bits of value count.
        const int v = row->type == tid_bool1 ? (value != 0 ? 1 : 0) : int(xword_t(value));
        return ::setsockopt(fd, SOL_SOCKET, row->option, &v, sizeof v) == 0;
    }
    const xword_t high = xword_t(value >> 32);
    const xword_t low = xword_t(value);
    if (row->option == SO_LINGER) {
        // 0x000000010000000A turns lingering on with 10 seconds. Only the low 16 bits of each half
        // are used.
        const linger l{int(word2_t(high)), int(word2_t(low))};
        return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0;
    }
    // Only the two time-outs get here. Seconds 2 and microseconds 1500 make 2001 ms, set as 2 s
    // and 1000 us; less than 1 ms in all becomes 0, which means no time-out to the system.
    const ucard_t ms = ucard_t(high) * 1000 + low / 1000;
    const timeval tv{time_t(ms / 1000), suseconds_t((ms % 1000) * 1000)};
    return ::setsockopt(fd, SOL_SOCKET, row->option, &tv, sizeof tv) == 0;
}

bool os_getsockopt(const token_t& token, xword_t code, ucard_t& value)
{
    const optrow_s* row = optrow(code);
    if (!row || row->type == tid_none || !issocket(token))
        return false;
    const int fd = token.gethandle();
    // Codes 16 and 14 are answered by their own calls and must be caught before the general
    // getsockopt below, as their rows hold no system option.
    if (code == 16) {
        int waiting = 0;
        if (::ioctl(fd, FIONREAD, &waiting) != 0)
            return false;
        value = ucard_t(xword_t(waiting));
        return true;
    }
    if (code == 14) {
        char b = 0;
        const ssize_t r = ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
        // A waiting byte, or none yet on a live connection, reads as connected; the end of the
        // stream or another error reads as 0. The peek leaves the byte for the next read.
        value = r > 0 || (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ? 1 : 0;
        return true;
    }
    if (row->option == SO_LINGER) {
        linger l{};
        socklen_t len = sizeof l;
        if (::getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &len) != 0)
            return false;
        // The reverse of the packing in os_setsockopt: on with 10 seconds gives
        // 0x000000010000000A.
        value = ucard_t(word2_t(l.l_onoff)) << 32 | word2_t(l.l_linger);
        return true;
    }
    if (row->option == SO_SNDTIMEO || row->option == SO_RCVTIMEO) {
        timeval tv{};
        socklen_t len = sizeof tv;
        if (::getsockopt(fd, SOL_SOCKET, row->option, &tv, &len) != 0)
            return false;
        const ucard_t ms = ucard_t(tv.tv_sec) * 1000 + ucard_t(tv.tv_usec) / 1000;
        // 5 s and 250000 us make 5250 ms, split again into 5 in the high half and 250000 in the
        // low half.
        value = (ms / 1000) << 32 | (ms % 1000) * 1000;
        return true;
    }
    int v = 0;
    socklen_t len = sizeof v;
    // For code 13 this read also clears the socket's pending error, so a second query gives 0
    // unless a new one has occurred.
    if (::getsockopt(fd, SOL_SOCKET, row->option, &v, &len) != 0)
        return false;
    value = row->type == tid_bool1 ? (v == 1 ? 1 : 0) : ucard_t(xword_t(v));
    return true;
}

bool os_getsockaddr(const token_t& token, address_t& address)
{
    // Looks up names, unlike the address given back by os_opensocket, so the call can block on a
    // name server.
    return issocket(token) && localof(token.gethandle(), true, address);
}

bool os_sendfile(const token_t& token, const std::string& name, ucard_t offset, const std::string& head,
                 const std::string& tail)
{
    if (!issocket(token))
        return false;
    const int out = token.gethandle();
    const int in = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st {};
    // Checked before the head is sent, so a missing file or an offset past its end sends nothing.
    // An offset equal to the size is fine: head and tail then go out back to back.
    bool ok = ::fstat(in, &st) == 0 && ucard_t(st.st_size) >= offset;
    ucard_t n = head.size();
    ok = ok && sendall(out, head.data(), n);
    off_t at = off_t(offset);
    pace_s pace(out, SO_SNDTIMEO, os_stdwritems);
    while (ok && at < st.st_size) {
        // sendfile moves at forward itself, so nothing is added here. The end is the size taken by
        // fstat: bytes appended to the file later are not sent.
        const ssize_t r = ::sendfile(out, in, &at, size_t(st.st_size - at));
        if (r > 0) {
            pace.moved();
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        // A result of 0 before that end means the file has become shorter, and the transfer fails
        // instead of looping forever.
        ok = r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitfor(out, POLLOUT, pace.deadline()) != 0;
    }
    ::close(in);
    // sendall overwrote n with the bytes of the head, so it is set again. After a failure the tail
    // is not sent, and the peer may already hold part of the data.
    n = tail.size();
    return ok && sendall(out, tail.data(), n);
}

} // namespace brm
