// adtadr: address_t, the endpoint address of a socket. The parts of an
// address (service or scheme, user, password, host, port, path, query,
// fragment) are text items in the map the class derives from, keyed by
// their item code; beside them sit the address space, which selects the
// network family, and a word of flags that the socket layer (adtskt,
// brumel/platform/ossock) reads when it binds or connects. Services keep
// their listening address here, servers their peer's, and the web and
// remote-call code build addresses from configuration values or URL text.
//
// Items are stored as given: nothing is escaped, trimmed or case-folded;
// the port is decimal text. The item codes are single bits, so that the
// same values form the selection mask of getpath:
//
// | code | item     | how getpath writes it                                   |
// |------|----------|---------------------------------------------------------|
// | 1    | port     | ":" and the port, after the host                        |
// | 2    | path     | the path, after the separator unless it begins with it  |
// | 4    | query    | "?" and the query                                       |
// | 8    | hive     | the hive of the path, ending with ":" (none when empty) |
// | 16   | host     | the separator twice, the user information, the host     |
// | 32   | user     | the user, before "@"                                    |
// | 64   | password | ":" and the password, after the user                    |
// | 128  | fragment | "#" and the fragment                                    |
//
// Address spaces and the socket family the platform layer opens for each:
//
// | space | name        | family                                          |
// |-------|-------------|-------------------------------------------------|
// | 0     | local       | local (Unix) sockets                            |
// | 1     | ATM         | none on this system                             |
// | 2     | OSI         | none on this system                             |
// | 3     | IPv4        | IPv4, the default                               |
// | 4     | IPv6        | IPv6                                            |
// | 5     | unspecified | unspecified                                     |
//
// Flags read when a socket of this address binds or connects:
//
// | bit | effect                                                             |
// |-----|--------------------------------------------------------------------|
// | 1   | no name resolution: the family's wildcard address and the port     |
// | 2   | port 0: the port and hive items are ignored, the system chooses    |
// | 4   | the reuse-address option is set before binding                     |
// | 8   | the reuse-port option is set before binding                        |
#pragma once

#include "brumel/containers/adtmap.h"
#include "brumel/io/adtpth.h"

namespace brm {

enum addritem_t : int32_t {
    ai_port = 1,
    ai_path = 2,
    ai_query = 4,
    ai_hive = 8,
    ai_host = 16,
    ai_user = 32,
    ai_password = 64,
    ai_fragment = 128,
};

enum addrspace_t : int32_t {
    as_local = 0,
    as_atm = 1,
    as_osi = 2,
    as_ipv4 = 3,
    as_ipv6 = 4,
    as_unspec = 5,
};

// An endpoint address: the item map, the flags and the space. A default
// address has no items, space 3 and flags 3 (the wildcard address with a
// port that the system chooses). An address that never received an item has
// no map data. Neither comparable nor serializable as an element; two
// addresses order by comparewith.
class address_t : public map_t {
public:
    BRM_SELFDESC(tid_address, override)

    static constexpr xword_t af_anyaddr = 1;
    static constexpr xword_t af_anyport = 2;
    static constexpr xword_t af_reuseaddr = 4;
    static constexpr xword_t af_reuseport = 8;
    // Every item: the mask of a full getpath.
    static constexpr xword_t allitems = 0xFFFFFFFFu;

    static const address_t& sample();
    static constexpr bool memsetable() { return false; }
    static constexpr bool comparable() { return false; }
    static constexpr bool serializable() { return false; }

    address_t() = default;
    address_t(const address_t& a) = default;
    address_t(addrspace_t space, xword_t flags) : m_flags(flags), m_space(space) {}
    // A text that does not parse leaves the address without items.
    address_t(const path_t& path, addrspace_t space, xword_t flags);
    // setdetail of the five; when it fails: no items, space 3, flags 0.
    address_t(const string_t& service, const string_t& host, xword_t port, addrspace_t space, xword_t flags);
    ~address_t() override = default;
    address_t& operator=(const address_t& a);

    bool operator==(const address_t& a) const { return comparewith(a).eq(); }
    bool operator!=(const address_t& a) const { return !(*this == a); }

    virtual bool islegal() const { return true; }
    void chkislegal() const;

    addrspace_t getspace() const { return m_space; }
    virtual void setspace(addrspace_t space) { m_space = space; }
    bool hasspace(addrspace_t space) const { return m_space == space; }
    // Raises 0x8000000E when the space differs.
    void chkhasspace(addrspace_t space) const;

    xword_t getflags() const { return m_flags; }
    virtual void setflags(xword_t flags) { m_flags = flags; }
    // Any of the bits set.
    bool getflag(xword_t bits) const { return (m_flags & bits) != 0; }
    virtual void setflag(xword_t bits, bool on);

    // Parses the path into a copy of this address, which this address
    // becomes on success; false (nothing changed) unless space is 3 and the
    // text parses.
    virtual bool setpath(const path_t& path, addrspace_t space);
    // Items, space and flags replaced by a new address holding the service
    // name, the host and the port (as decimal text); false leaves this
    // address unchanged.
    virtual bool setdetail(const string_t& service, const string_t& host, xword_t port, addrspace_t space,
                           xword_t flags);
    // Every item removed; flags and space stay.
    virtual void reset();
    // The value stored under the item, replacing one already there.
    virtual bool update(addritem_t item, const string_t& value);
    // The item's value; false, value untouched, when it is absent.
    virtual bool retrieve(addritem_t item, string_t& value) const;

    // The items selected by the mask as a path with the separator.
    path_t getpath(const string_t& sep, xword_t mask) const;
    path_t getpath(xword_t mask) const { return getpath(path_t::getstdsep(), mask); }

    // By space, then by the full paths.
    bias_t comparewith(const address_t& a) const;

protected:
    // Host, port and service, in this order; false at the first failure.
    bool setservice(const string_t& service, const string_t& host, xword_t port);
    bool setpathinfo(const path_t& path, addrspace_t space);
    // The user, password, host and port of a text that begins with the
    // separator twice; rest receives what follows the authority.
    bool sethostinfo(const path_t& path, string_t& rest);

private:
    xword_t m_flags = af_anyaddr | af_anyport;
    addrspace_t m_space = as_ipv4;
};

} // namespace brm
