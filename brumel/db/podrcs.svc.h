// podrcs.svc: the store service. A catalogue of named, typed values kept in
// one process, on which remote clients run typed operations over remote
// calls (adtrpc). storesvc_t listens (on loopback unless its socket names a
// host), owns the catalogue, the request queue and one handler per store
// type; its thread runs every handler. storesvr_t, one per client, unwraps
// store requests, answers the built-in ones, forwards the others to the
// service and sleeps until their answer. storecli_t is the calling end;
// storehndl_t is the base of the handlers, classes registered as types
// derived from it.
//
// A store request is the argument of a remote notify (perform, notify) or
// execute (query, execute) call whose code is the operation's code:
//
// | element | type      | meaning                                        |
// |---------|-----------|------------------------------------------------|
// | 0       | xword_t   | store operation: 0 perform, 1 notify, 2 query, |
// |         |           | 3 execute                                      |
// | 1       | typeid_t  | store type: 0 the server's built-ins, else a   |
// |         |           | handler class's type id                        |
// | 2       | union_t   | the value; empty for perform and query         |
//
// Built-ins (store type 0): perform 0 ends the connection; notify 0 with a
// variant of exactly one string_t identifies the client. Every other
// built-in is answered false.
//
// A forwarded request, between a server and the service:
//
// | element | type      | meaning                                        |
// |---------|-----------|------------------------------------------------|
// | 0       | ucard_t   | the server's request sequence number           |
// | 1       | xword_t   | the server's number, by which it is found      |
// | 2       | xword_t   | store operation                                |
// | 3       | typeid_t  | store type                                     |
// | 4       | xword_t   | operation code                                 |
// | 5       | union_t   | the value in, the answer back                  |
// | 6       | bool1_t   | the handler's result                           |
#pragma once

#include "brumel/containers/adtcat.h"
#include "brumel/sync/adtmqu.h"
#include "brumel/containers/adtoid.h"
#include "brumel/sync/adtrpc.h"

#include <map>

namespace brm {

// Sizes taken from a peer, in bytes of their packed form (a union's type id
// and value), all beneath the remote-call packet cap: the argument of a
// store request, the value it carries or is answered with, and the
// client's identification.
inline constexpr xword_t storeargcap = (1u << 20) + 64;
inline constexpr xword_t storevaluecap = 1u << 20;
inline constexpr xword_t storeidcap = 1024;


// The service. The catalogue and the handler registry belong to the
// service thread; the request queue is shared with every server.
class storesvc_t : public rpcsvc_t {
public:
    BRM_SELFDESC(tid_storesvc, override)

    static const storesvc_t& sample();

    // Servers of type storesvr_t, no socket.
    storesvc_t();
    // servertype: storesvr_t or a class derived from it. The phrase and the
    // socket come from the record (the settings of the caller).
    storesvc_t(typeid_t servertype, const serviceinfo_t& info);
    storesvc_t(const storesvc_t& other);
    storesvc_t& operator=(const storesvc_t& other);
    // Stops and joins a running service thread first.
    ~storesvc_t() noexcept(false) override;

    bias_t comparewith(const storesvc_t& other) const { return rpcsvc_t::comparewith(other); }

    bool renewsocket(socket_t& s, string_t& phrase) override;
    // Hands the request queue to the server through the record.
    bool createserver(serverinfo_t& info, server_p& s) override;
    // Sleeps until a request is queued (at most the service's idle period;
    // not at all when a connection waits), then answers every queued one.
    bool serviceidle() override;

protected:
    friend class storehndl_t;

    void initialize();
    void handlerequests();
    bool fetchrequest(server_p& s, variant_t& request);
    bool invokehandler(xword_t op, typeid_t tid, xword_t code, union_t& value);

    bool insert(const string_t& name, union_t& value, bool replace);
    bool retrieve(const string_t& name, union_t& value) const;
    bool replace(const string_t& name, const union_t& value);
    bool release(const string_t& name, typeid_t tid);
    bool contains(const string_t& name, typeid_t tid) const;
    void releaseall();

private:
    socket_t m_listen;
    std::map<typeid_t, storehndl_p> m_handlers;
    mqueue_p m_requests;
    catalog_t m_catalog;
};

// The server of one client. At most one request of its client is with the
// service at a time; the server sleeps on its answer queue until the answer
// comes or its read time-out ends, and drops answers that come later.
class storesvr_t : public rpcsvr_t {
public:
    BRM_SELFDESC(tid_storesvr, override)

    static const storesvr_t& sample();

    storesvr_t();
    // Takes the request queue from element 0 of the record's variant.
    explicit storesvr_t(const serverinfo_t& info);
    storesvr_t(const storesvr_t& other);
    storesvr_t& operator=(const storesvr_t& other);
    ~storesvr_t() noexcept(false) override = default;

    bias_t comparewith(const storesvr_t& other) const { return rpcsvr_t::comparewith(other); }

    server_p createinstance(const serverinfo_t& info) override;
    // False (the server does not start) without a request queue.
    bool serverinit() override;
    // Store requests come only as notify and execute calls.
    bool onperform(xword_t) override { return false; }
    bool onquery(xword_t, union_t&) override { return false; }
    bool onnotify(xword_t code, const union_t& argument) override;
    bool onexecute(xword_t code, const union_t& argument, union_t& result) override;

    // The service hands an answered request back (without waiting).
    bool accept(const variant_t& request);
    // The client's name once it identified itself, else empty.
    string_t getclientname() const;

protected:
    // True for a three-element variant of the listed types within the caps.
    static bool unwrap(const union_t& argument, xword_t& op, typeid_t& tid, union_t& value);
    bool postreq(xword_t op, typeid_t tid, xword_t code, union_t& value);
    bool replyperf(xword_t code);
    bool replynotif(xword_t code, const union_t& value);
    mqueue_t& getsvrque() { return m_answers.getobjref(); }
    const mqueue_p& getsvcque() const { return m_requests; }
    bool initreq();

private:
    ucard_t m_counter = 0;
    mqueue_p m_answers;
    mqueue_p m_requests;
    variant_t m_ident;
    variant_t m_request;
};

// The client record: its name and the service's address.
struct storeclinfo_t {
    string_t name;
    address_t address;
};

// The calling end. Store calls go only through the typed forms; the client
// answers no call from the server.
class storecli_t : public rpccli_t {
public:
    BRM_SELFDESC(tid_storecli, override)

    static const storecli_t& sample();

    storecli_t() = default;
    storecli_t(const storeclinfo_t& info, const string_t& phrase);
    storecli_t(const storecli_t& other) = default;
    storecli_t& operator=(const storecli_t& other) = default;
    ~storecli_t() override = default;

    const storeclinfo_t& getclinfo() const { return m_info; }
    void setclinfo(const storeclinfo_t& info);

    // Connects, then identifies the client by its name; disconnects when
    // that is refused.
    bool connect() override;
    // Ends the server (built-in perform 0), then the connection.
    bool disconnect() override;

    bool doperform(xword_t) override { return false; }
    bool doquery(xword_t, union_t&) override { return false; }
    bool donotify(xword_t, const union_t&) override { return false; }
    bool doexecute(xword_t, const union_t&, union_t&) override { return false; }
    bool onperform(xword_t) override { return false; }
    bool onquery(xword_t, union_t&) override { return false; }
    bool onnotify(xword_t, const union_t&) override { return false; }
    bool onexecute(xword_t, const union_t&, union_t&) override { return false; }

    bool doperform(typeid_t tid, xword_t code);
    bool donotify(typeid_t tid, xword_t code, const union_t& value);
    bool doquery(typeid_t tid, xword_t code, union_t& result);
    bool doexecute(typeid_t tid, xword_t code, const union_t& value, union_t& result);

    // The built-in path queries (user, system, environment path by id):
    // true and path set only when the answer holds a path; path is left
    // as it was otherwise. The store service answers none of them.
    bool findusrpath(xword_t id, path_t& path) { return findpath(0, id, path); }
    bool findsyspath(xword_t id, path_t& path) { return findpath(1, id, path); }
    bool findenvpath(xword_t id, path_t& path) { return findpath(2, id, path); }

protected:
    static union_t wrap(xword_t op, typeid_t tid, const union_t& value = union_t());

private:
    static stream_p streamto(const address_t& address);
    bool findpath(xword_t code, xword_t id, path_t& path);

    storeclinfo_t m_info;
};

// The base of store handlers: a class registered as a type derived from
// this one answers the requests of its type id; the service makes one
// instance on its first request and keeps it. Handlers run on the service
// thread, where the helpers reach the service's catalogue.
class storehndl_t {
public:
    BRM_SELFDESC(tid_storehndl, virtual)

    static const storehndl_t& sample();

    storehndl_t() = default;
    explicit storehndl_t(storesvc_t* service) : m_service(service) {}
    storehndl_t(const storehndl_t& other) = default;
    storehndl_t& operator=(const storehndl_t& other) = default;
    virtual ~storehndl_t() = default;

    bool hasservice() const { return m_service != nullptr; }
    storesvc_t* getservice() const { return m_service; }

protected:
    friend class storesvc_t;

    void setservice(storesvc_t* service) { m_service = service; }

    // False in the base; query and execute answers are left in value.
    virtual bool handleperform(xword_t) { return false; }
    virtual bool handlequery(xword_t, union_t&) { return false; }
    virtual bool handlenotify(xword_t, union_t&) { return false; }
    virtual bool handleexecute(xword_t, union_t&) { return false; }

    // The catalogue of the service (false without one).
    bool insert(const string_t& name, union_t& value, bool replace);
    bool include(const string_t& name, const rvalue_t& value);
    bool retrieve(const string_t& name, union_t& value) const;
    bool retrievev(const string_t& name, const lvalue_t& value) const;
    bool replace(const string_t& name, const union_t& value);
    bool release(const string_t& name, typeid_t tid);
    bool contains(const string_t& name, typeid_t tid) const;
    bool exclude(const oid_t& id);
    void excludeall();

private:
    storesvc_t* m_service = nullptr;
};

} // namespace brm
