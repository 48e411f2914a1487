// ossock: BSD sockets as the platform layer hands them to the framework's
// listening socket and connection terminals (adtskt). Every socket the
// framework holds is non-blocking, closed on exec and, for streams, has
// Nagle's algorithm off; waits sleep in poll with a deadline. A socket
// lives in a token {owner, descriptor, knob 5}; an operation on a token
// that another object owns, or of another knob, fails. Nothing raises:
// every failure is a false, a 0 or an empty address, and errno keeps the
// system's error (a failed name resolution leaves EAI codes out of it).
//
// Address spaces and socket types of the framework, to Linux's:
//
// | space | family    |   | type | socket type    |
// |-------|-----------|---|------|----------------|
// | 0     | AF_UNIX   |   | 1    | SOCK_DGRAM     |
// | 3     | AF_INET   |   | 2    | SOCK_RDM       |
// | 4     | AF_INET6  |   | 3    | SOCK_STREAM    |
// | 5     | AF_UNSPEC |   | 4    | SOCK_SEQPACKET |
// | other | none      |   | other| SOCK_RAW       |
//
// Option codes of the connection terminals (all at socket level); the value
// type is the framework type id a caller must give or take:
//
// | code | option        | value | set | get | note                              |
// |------|---------------|-------|-----|-----|-----------------------------------|
// | 0    | SO_DEBUG      | bool  | yes | yes |                                   |
// | 1    | SO_KEEPALIVE  | bool  | yes | yes |                                   |
// | 2    | SO_DONTROUTE  | bool  | yes | yes |                                   |
// | 3    | SO_LINGER     | ucard | yes | yes | high word on/off, low seconds     |
// | 4    | SO_BROADCAST  | bool  | yes | yes |                                   |
// | 5    | SO_OOBINLINE  | bool  | yes | yes |                                   |
// | 6    | SO_SNDBUF     | xword | yes | yes |                                   |
// | 7    | SO_RCVBUF     | xword | yes | yes |                                   |
// | 8    | SO_SNDLOWAT   | xword | yes | yes |                                   |
// | 9    | SO_RCVLOWAT   | xword | yes | yes |                                   |
// | 10   | SO_SNDTIMEO   | ucard | yes | yes | high word seconds, low microseconds|
// | 11   | SO_RCVTIMEO   | ucard | yes | yes | as code 10                        |
// | 12   | SO_TYPE       | xword | no  | yes |                                   |
// | 13   | SO_ERROR      | xword | no  | yes |                                   |
// | 14   | connected     | bool  | no  | yes | a peek of one byte                |
// | 16   | waiting       | xword | no  | yes | bytes that a read takes at once   |
//
// Booleans are given to the system as 1 or 0 and read as true only for 1;
// time-outs as whole milliseconds. The time-outs are this layer's deadlines
// too: a read waits for missing bytes up to the receive time-out (30 s when
// unset), a write for room up to the send time-out (5 s when unset).
#pragma once

#include "brumel/core/adtobj.h"

#include <memory>
#include <string>

namespace brm {

class address_t;
class token_t;

// The option codes of the table above that are not the system's own.
enum : xword_t { os_optconnected = 14, os_optwaiting = 16 };

// Readiness bits of the poll operations.
enum : xword_t { os_pollread = 1, os_pollwrite = 2, os_pollerror = 4 };

// Opens a listening socket of the address's space and the socket type:
// the reuse options of address flags 8 and 4, bind (flag 1: the family's
// wildcard address; else each resolved address of the host item in turn),
// listen (a backlog whose signed reading is negative listens with
// 0x7FFFFFFF), the socket modes. On success the address becomes the one
// bound, in numeric form, and the token holds {owner, socket, 5}.
bool os_opensocket(hdl_t owner, token_t& token, address_t& address, int32_t socktype, xword_t backlog);
// Releases the token of a listening socket when owner owns it with knob 5.
bool os_closesocket(hdl_t owner, token_t& token);
// Accepts one pending connection of the listening socket, at once or not
// at all; the peer's numeric address goes to peer and {owner, connection,
// 5} to token. The connection has the socket modes of the listener.
bool os_acceptsocket(const token_t& listener, hdl_t owner, token_t& token, address_t& peer);
// Connects a new socket of the peer's space and the socket type to the
// peer (flag 1: the wildcard address and the port; else each resolved
// address in turn), each attempt waiting at most connectms. False at once
// for a share mode other than 0.
bool os_connectsocket(hdl_t owner, token_t& token, const address_t& peer, int32_t socktype, int32_t share,
                      xword_t connectms);
// The wanted readiness bits that hold within ms milliseconds; 0 on time-out
// or error.
xword_t os_pollsock(const token_t& token, xword_t wanted, xword_t ms);

// Whether the token holds a socket of this layer.
bool os_issocket(const token_t& token);

// One socket of a wait on several: its token, the readiness bits wanted
// and, after the wait, those found.
struct os_pollset_s {
    const token_t* token = nullptr;
    xword_t wanted = 0;
    xword_t seen = 0;
};
// A wake-up that another thread gives to a wait on sockets: wakes count
// up until a wait takes them all at once, so a wake given before the wait
// began still ends it. A waker that did not open (or was closed) never
// wakes anyone.
struct os_waker_s {
    int fd = -1;
};
bool os_openwaker(os_waker_s& waker);
void os_closewaker(os_waker_s& waker);
void os_wake(const os_waker_s& waker);

// The system's records of a wait on several sockets, kept by the waiter so
// that a wait allocates nothing unless its set outgrew every one before.
// A copy starts empty.
struct os_pollbuf_s {
    os_pollbuf_s();
    os_pollbuf_s(const os_pollbuf_s&);
    os_pollbuf_s& operator=(const os_pollbuf_s&);
    ~os_pollbuf_s();

    struct fds_s;
    std::unique_ptr<fds_s> fds;
};

// Waits at most ms milliseconds until some socket of the set has a wanted
// readiness bit, or the waker (when given) has a wake, in one poll over
// all of them; sets each entry's seen bits, takes the waker's wakes and
// answers how many entries have any. An entry whose token is no socket is
// never ready. The records go into buf when one is given.
xword_t os_pollsocks(os_pollset_s* set, xword_t count, xword_t ms, const os_waker_s* waker = nullptr,
                     os_pollbuf_s* buf = nullptr);

// Receives count bytes. True when all arrived; after an end of stream or an
// error, true when some bytes came before it. False when the receive
// time-out passed first, count holding the bytes that did arrive.
bool os_readsock(const token_t& token, void* buffer, ucard_t& count);
// Receives what the connection holds now, at most count bytes, without
// waiting; count becomes the bytes received (0 when none waited). False
// when the peer has ended the connection or it failed.
bool os_readnow(const token_t& token, void* buffer, ucard_t& count);
// Sends count bytes, waiting for room up to the send time-out; count
// becomes the bytes sent. False when the time-out passed or an error came
// before every byte was sent.
bool os_writesock(const token_t& token, const void* buffer, ucard_t& count);
// Graceful close of a connection that owner owns: the sending direction is
// shut, what the peer still sends is read and dropped (at most drainbytes,
// for at most drainms), and the socket is closed whatever happened. False,
// nothing done, for a token of another owner or knob. When whole (the
// request was read to its end, nothing more is to come) and no byte waits
// unread, the socket is closed at once without waiting on the peer. When
// ended (the peer's end of the stream was read, so nothing waits unread
// and nothing more comes), it is closed at once without a look.
bool os_closeconn(hdl_t owner, token_t& token, bool whole = false, bool ended = false);

// The type id of an option code's value; tid_none for a code outside the
// table.
typeid_t os_sockopttype(xword_t code);
// The option as a 64-bit word in the form of the table; false for codes
// outside the table (set: also codes 12 to 16; code 15 is none) and when
// the system refuses.
bool os_setsockopt(const token_t& token, xword_t code, ucard_t value);
bool os_getsockopt(const token_t& token, xword_t code, ucard_t& value);

// The socket's own address with host and service names looked up; false
// when the system names none.
bool os_getsockaddr(const token_t& token, address_t& address);

// Sends head, the file named by its native name from offset to its end,
// then tail, each under the write rules. False when the file cannot be
// read or the transfer fails.
bool os_sendfile(const token_t& token, const std::string& name, ucard_t offset, const std::string& head,
                 const std::string& tail);

// The waits of the graceful close and the default deadlines.
constexpr xword_t os_drainms = 250;
constexpr xword_t os_drainbytes = 1u << 20;
constexpr xword_t os_stdreadms = 30000;
constexpr xword_t os_stdwritems = 5000;

// Internal to libbrumel: not exported from the shared library.
namespace detail {
#pragma GCC visibility push(hidden)

// The port an address binds or connects to: 0 with flag 2; else the port
// item's leading decimal digits when they give a value other than 0; else
// the hive item's service port; else 0.
word2_t os_portof(const address_t& address);
// A host text of digits and dots only, resolved without a name lookup.
bool os_isnumerichost(const std::string& host);

#pragma GCC visibility pop
} // namespace detail

} // namespace brm
