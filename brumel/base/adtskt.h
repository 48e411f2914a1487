// adtskt: sockets. socket_t is a listening endpoint: an address, a socket
// type and a backlog, opened in nested levels; the listening service owns
// one, polls it and accepts each connection from it. Every system call
// goes through the platform layer (brumel/platform/ossock).
#pragma once

#include "brumel/base/adtadr.h"
#include "brumel/base/adtopa.h"
#include "brumel/base/adttpl.h"

namespace brm {

class period_t;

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

    // By socket type, then by address.
    bias_t comparewith(const socket_t& s) const;

private:
    token_t m_token;
    xword_t m_count = 0;
    xword_t m_backlog = 1;
    address_p m_address;
    socktype_t m_type = st_stream;
};

} // namespace brm
