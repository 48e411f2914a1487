// podrcs.svc: the store service (request forms in podrcs.svc.h).
#include "brumel/db/podrcs.svc.h"

#include "brumel/sync/adtdln.int.h"

namespace brm {

namespace {

// Runs typed store operations for remote clients on one service thread. A client call is wrapped
// into a three-element variant; the client's server unwraps and size-checks it, then answers it
// itself or posts it to the request queue that servers share with the service. The service thread
// takes requests off that queue, calls the handler of the store type and hands the request back
// with value and result filled in. Meanwhile the server waits on its own answer queue and matches
// answers by sequence number. Handlers reach the catalogue through a service pointer set before
// each call.
enum : xword_t { op_perform = 0, op_notify = 1, op_query = 2, op_execute = 3 };

// The elements of a forwarded request.
enum : xword_t { rq_seq = 0, rq_server = 1, rq_op = 2, rq_tid = 3, rq_code = 4, rq_value = 5, rq_result = 6 };

// How long the service thread sleeps on its queue when nothing comes, so
// that it still turns to its socket and to a stop.
const period_t idleperiod(100, iv_millisecond);

// The bytes of a union's packed form, or more than cap when it does not fit.
xword_t packedsize(const union_t& u)
{
    // Packs into a scratch buffer only to measure it. Failure gives 0xFFFFFFFF, which is above all
    // three store caps, so one comparison against a cap rejects unpackable and oversized values
    // alike.
    packetbuf_t pb(bo_big, true);
    try {
        if (!u.serialize(pb, true))
            return 0xFFFFFFFFu;
    } catch (const error_t&) {
        return 0xFFFFFFFFu;
    }
    return pb.getsize();
}

// Reads element i only when it exists and has exactly the type tid. Otherwise out keeps what the
// caller put there, so callers that ignore the result must initialise out to a usable default.
template <class T>
bool element(const variant_t& v, xword_t i, typeid_t tid, T& out)
{
    return i < v.getcount() && v.gettypeof(i) == tid && v.getvalueat(i, lvalue_t(&out, tid), true);
}

mqueue_p newqueue() { return mqueue_p(mqueue_t(tid_variant, string_t()), true); }

} // namespace

// ---------------------------------------------------------------- storesvc_t

const storesvc_t& storesvc_t::sample()
{
    static const storesvc_t s;
    return s;
}

storesvc_t::storesvc_t() : rpcsvc_t(tid_storesvr, serviceinfo_t()) { initialize(); }

storesvc_t::storesvc_t(typeid_t servertype, const serviceinfo_t& info)
    : rpcsvc_t(servertype, info), m_listen(info.socket.getaddress(), info.socket.getsocktype(), info.socket.getbacklog())
{
    initialize();
}

storesvc_t::storesvc_t(const storesvc_t& other)
    : rpcsvc_t(other), m_listen(other.m_listen), m_handlers(other.m_handlers), m_requests(other.m_requests),
      m_catalog(other.m_catalog)
{
}

storesvc_t& storesvc_t::operator=(const storesvc_t& other)
{
    if (this != &other) {
        rpcsvc_t::operator=(other);
        m_listen = other.m_listen;
        m_handlers = other.m_handlers;
        m_requests = other.m_requests;
        m_catalog = other.m_catalog;
    }
    return *this;
}

// The thread runs this class's handlers: it ends before the class does.
storesvc_t::~storesvc_t() noexcept(false)
{
    if (ishot()) {
        control(ctl_stop, false);
        join();
    }
}

// Gives a new service its own empty catalogue, queue and handler registry. The copy constructor
// does not come here: it takes these members from the other service.
void storesvc_t::initialize()
{
    m_catalog = catalog_t();
    m_requests = newqueue();
    m_handlers.clear();
}

bool storesvc_t::renewsocket(socket_t& s, string_t& phrase)
{
    s = loopbackunlessnamed(m_listen);
    phrase = getphrase();
    return true;
}

bool storesvc_t::createserver(serverinfo_t& info, server_p& s)
{
    // Element 0 of extra must hold the queue before the base call passes the record on: the
    // storesvr_t constructor looks for it there by type, and serverinit refuses to start a server
    // without it.
    info.extra = variant_t();
    info.extra.appendval(rvalue_t(&m_requests, mqueue_p::getdt()));
    return rpcsvc_t::createserver(info, s);
}

// Returns false once a stop is requested, checked before the sleep and again after the work. A
// waiting connection skips only the sleep; queued requests are still handled, so a run of new
// clients does not hold them up.
bool storesvc_t::serviceidle()
{
    if (isstopping())
        return false;
    if (pollsocket(1, period_t(0, iv_millisecond)) == 0)
        m_requests->awaitdata(idleperiod);
    handlerequests();
    return !isstopping();
}

void storesvc_t::handlerequests()
{
    server_p s;
    variant_t request;
    while (fetchrequest(s, request)) {
        xword_t op = 0, code = 0;
        typeid_t tid = tid_none;
        union_t value;
        element(request, rq_op, tid_xword, op);
        element(request, rq_tid, tid_typeid, tid);
        element(request, rq_code, tid_xword, code);
        // Works on a copy that the handler may change, then writes it back into the same element.
        // The sequence number in element 0 is left alone, because postreq recognises its answer by
        // it.
        if (rq_value < request.getcount())
            value = request[rq_value];
        const bool result = invokehandler(op, tid, code, value);
        request.setitemat(rq_value, value, false);
        request.setvalueat(rq_result, rvalue_t(&result, tid_bool1), false);
        storesvr_p server = storesvr_p::downcast(s, true);
        if (server.isnotnil())
            server.getobjref().accept(request);
    }
}

// Skips malformed requests and those whose server is not found, and keeps reading until one is
// usable or the queue yields nothing. The count of 7 matches the elements initreq appends, rq_seq
// to rq_result.
bool storesvc_t::fetchrequest(server_p& s, variant_t& request)
{
    for (;;) {
        if (!m_requests->dequeue(lvalue_t(&request, tid_variant), true))
            return false;
        xword_t svrid = 0;
        // A request whose server has gone is dropped.
        if (request.getcount() == 7 && element(request, rq_server, tid_xword, svrid) && findserver(svrid, s))
            return true;
    }
}

// Runs one operation and leaves its answer in value. An op above 3 or an invalid type id is
// refused before any lookup. The instance made for a type stays in m_handlers, so it serves all
// clients of this service and its state carries over between requests.
bool storesvc_t::invokehandler(xword_t op, typeid_t tid, xword_t code, union_t& value)
{
    if (op > op_execute || !curator_t::isvalid(tid))
        return false;
    auto found = m_handlers.find(tid);
    if (found == m_handlers.end()) {
        // Only a handler type is ever made: a peer names the type.
        if (!curator_t::lookup(tid_storehndl).isbaseof(tid))
            return false;
        storehndl_p made = storehndl_p::downcast(curator_t::lookup(tid).makeinstance(true), true);
        if (made.isnil())
            return false;
        found = m_handlers.emplace(tid, made).first;
    }
    storehndl_t& handler = found->second.getobjref();
    // Set on every call, not just at creation: copying a service copies its registry too, and a
    // handler in it may still point to the service it last worked for.
    handler.setservice(this);
    bool result = false;
    try {
        switch (op) {
        case op_perform:
            result = handler.handleperform(code);
            // Perform and notify report only a bool, so the value is emptied and the request does
            // not carry the input back.
            value = union_t();
            break;
        case op_notify:
            result = handler.handlenotify(code, value);
            value = union_t();
            break;
        case op_query:
            result = handler.handlequery(code, value);
            break;
        default:
            result = handler.handleexecute(code, value);
            break;
        }
    } catch (const error_t&) {
        value = union_t();
        return false;
    }
    // An answer of exactly 1048576 packed bytes passes; one byte more turns success into false
    // with an empty value. What the handler already changed in the catalogue is not undone.
    if (result && packedsize(value) > storevaluecap) {
        value = union_t();
        return false;
    }
    return result;
}

bool storesvc_t::insert(const string_t& name, union_t& value, bool replace)
{
    return m_catalog.allocate(name, value, replace);
}

bool storesvc_t::retrieve(const string_t& name, union_t& value) const { return m_catalog.retrieve(name, value); }

bool storesvc_t::replace(const string_t& name, const union_t& value) { return m_catalog.replace(name, value); }

bool storesvc_t::release(const string_t& name, typeid_t tid) { return m_catalog.release(name, tid); }

bool storesvc_t::contains(const string_t& name, typeid_t tid) const { return m_catalog.contains(name, tid); }

void storesvc_t::releaseall() { m_catalog = catalog_t(); }

// ---------------------------------------------------------------- storesvr_t

const storesvr_t& storesvr_t::sample()
{
    static const storesvr_t s;
    return s;
}

storesvr_t::storesvr_t() : m_answers(newqueue()) {}

storesvr_t::storesvr_t(const serverinfo_t& info) : rpcsvr_t(info), m_answers(newqueue())
{
    // The type check leaves m_requests nil when the record carries something else, and serverinit
    // then returns false. postreq dereferences the queue without a check and relies on this.
    if (info.extra.getcount() > 0 && info.extra.gettypeof(0) == mqueue_p::getdt())
        info.extra.getvalueat(0, lvalue_t(&m_requests, mqueue_p::getdt()), true);
}

storesvr_t::storesvr_t(const storesvr_t& other)
    : rpcsvr_t(other), m_counter(other.m_counter), m_answers(other.m_answers), m_requests(other.m_requests),
      m_ident(other.m_ident), m_request(other.m_request)
{
}

storesvr_t& storesvr_t::operator=(const storesvr_t& other)
{
    if (this != &other) {
        rpcsvr_t::operator=(other);
        m_counter = other.m_counter;
        m_answers = other.m_answers;
        m_requests = other.m_requests;
        m_ident = other.m_ident;
        m_request = other.m_request;
    }
    return *this;
}

server_p storesvr_t::createinstance(const serverinfo_t& info) { return server_p(storesvr_t(info), true); }

bool storesvr_t::serverinit() { return m_requests.isnotnil() && initreq(); }

// Builds the request that postreq reuses for each call. The append order must follow the rq_
// constants, since later writes go by index. The server number and the false result are set here
// once; postreq overwrites only the other five elements.
bool storesvr_t::initreq()
{
    const ucard_t seq = 0;
    const xword_t svrid = getsvrid(), zero = 0;
    const typeid_t none = tid_none;
    const bool result = false;
    m_request = variant_t();
    m_request.appendval(rvalue_t(&seq, tid_ucard));
    m_request.appendval(rvalue_t(&svrid, tid_xword));
    m_request.appendval(rvalue_t(&zero, tid_xword));
    m_request.appendval(rvalue_t(&none, tid_typeid));
    m_request.appendval(rvalue_t(&zero, tid_xword));
    m_request.appenditem(union_t());
    m_request.appendval(rvalue_t(&result, tid_bool1));
    return true;
}

// Writes op, tid and value only after every check has passed, so a refused argument leaves them
// untouched. The size is checked before unpacking, and the inner value again on its own: an
// argument may take 1048640 bytes, 64 more than the value it carries.
bool storesvr_t::unwrap(const union_t& argument, xword_t& op, typeid_t& tid, union_t& value)
{
    if (argument.gettypeid() != tid_variant || packedsize(argument) > storeargcap)
        return false;
    variant_t v;
    if (!argument.getvalue(lvalue_t(&v, tid_variant), true) || v.getcount() != 3 || v.gettypeof(2) != tid_union)
        return false;
    xword_t o = 0;
    typeid_t t = tid_none;
    if (!element(v, 0, tid_xword, o) || !element(v, 1, tid_typeid, t))
        return false;
    union_t u;
    if (!v.getvalueat(2, lvalue_t(&u, tid_union), true) || packedsize(u) > storevaluecap)
        return false;
    op = o;
    tid = t;
    value = u;
    return true;
}

bool storesvr_t::onnotify(xword_t code, const union_t& argument)
{
    xword_t op = 0;
    typeid_t tid = tid_none;
    union_t value;
    if (!unwrap(argument, op, tid, value))
        return false;
    // A nonzero store type is forwarded whatever op is; invokehandler checks its range. The answer
    // lands in the local value and is dropped, as a notify returns only a bool.
    if (tid != tid_none)
        return postreq(op, tid, code, value);
    if (op == op_perform)
        return replyperf(code);
    if (op == op_notify)
        return replynotif(code, value);
    return false;
}

bool storesvr_t::onexecute(xword_t code, const union_t& argument, union_t& result)
{
    xword_t op = 0;
    typeid_t tid = tid_none;
    union_t value;
    if (!unwrap(argument, op, tid, value))
        return false;
    // postreq takes the input and returns the answer through the same parameter, so result starts
    // out as the request's value. If postreq fails it still holds that input, and only the
    // returned bool tells the two apart.
    result = value;
    // The built-in executes would hand local folder paths to any peer:
    // none is answered.
    if (tid == tid_none) {
        result = union_t();
        return false;
    }
    return postreq(op, tid, code, result);
}

// Posts one request and waits for its own answer; value changes only when the handler succeeded. A
// false after the deadline does not mean nothing ran: the request is not withdrawn from the queue,
// and its handler may still change the catalogue.
bool storesvr_t::postreq(xword_t op, typeid_t tid, xword_t code, union_t& value)
{
    const ucard_t seq = m_counter++;
    m_request.setvalueat(rq_seq, rvalue_t(&seq, tid_ucard), false);
    m_request.setvalueat(rq_code, rvalue_t(&code, tid_xword), false);
    m_request.setitemat(rq_value, value, false);
    m_request.setvalueat(rq_op, rvalue_t(&op, tid_xword), false);
    m_request.setvalueat(rq_tid, rvalue_t(&tid, tid_typeid), false);
    if (!m_requests->enqueue(rvalue_t(&m_request, tid_variant), true))
        return false;
    // Sleeps on the answer queue until the deadline; an answer to an
    // earlier request that timed out is dropped.
    const ucard_t deadline = dln::deadlineof(getrtimeo());
    // The deadline is fixed before the loop, so dropped answers do not extend the wait. If request
    // 5 timed out and 6 is now posted, a late answer 5 fails the comparison with seq 6 and the
    // loop sleeps for the time that remains.
    for (;;) {
        if (dln::uptime() >= deadline || isstopping())
            return false;
        variant_t answer;
        if (!getsvrque().dequeue(lvalue_t(&answer, tid_variant), dln::remaining(deadline)))
            return false;
        ucard_t got = 0;
        bool result = false;
        if (!element(answer, rq_seq, tid_ucard, got) || got != seq)
            continue;
        element(answer, rq_result, tid_bool1, result);
        if (result && rq_value < answer.getcount())
            value = answer[rq_value];
        return result;
    }
}

bool storesvr_t::replyperf(xword_t code)
{
    if (code != 0)
        return false;
    setdone(true);
    return true;
}

// Type and packed size are checked before the value is unpacked. A malformed identification with
// code 0 also erases an earlier one, while any other code leaves it in place.
bool storesvr_t::replynotif(xword_t code, const union_t& value)
{
    if (code != 0)
        return false;
    variant_t ident;
    if (value.gettypeid() == tid_variant && packedsize(value) <= storeidcap &&
        value.getvalue(lvalue_t(&ident, tid_variant), true) && ident.getcount() == 1 &&
        ident.gettypeof(0) == tid_string) {
        m_ident = ident;
        return true;
    }
    m_ident = variant_t();
    return false;
}

bool storesvr_t::accept(const variant_t& request) { return getsvrque().enqueue(rvalue_t(&request, tid_variant), true); }

string_t storesvr_t::getclientname() const
{
    string_t name;
    element(m_ident, 0, tid_string, name);
    return name;
}

// ---------------------------------------------------------------- storecli_t

const storecli_t& storecli_t::sample()
{
    static const storecli_t s;
    return s;
}

stream_p storecli_t::streamto(const address_t& address)
{
    return stream_p(stream_t(terminal_p(csockterm_t(address, st_stream), true), 0), true);
}

storecli_t::storecli_t(const storeclinfo_t& info, const string_t& phrase)
    : rpccli_t(streamto(info.address), phrase), m_info(info)
{
}

// Replaces the stream and the record together. The name is sent only by connect, so a new one
// reaches the service at the next connect.
void storecli_t::setclinfo(const storeclinfo_t& info)
{
    setstream(streamto(info.address));
    m_info = info;
}

// Counterpart of unwrap, which insists on three elements in this order, so an empty value is still
// appended. doquery(tid, 5, r) sends op 2, tid and an empty union; the 5 travels as the code of
// the remote call, not inside the variant.
union_t storecli_t::wrap(xword_t op, typeid_t tid, const union_t& value)
{
    variant_t v;
    v.appendval(rvalue_t(&op, tid_xword));
    v.appendval(rvalue_t(&tid, tid_typeid));
    v.appendval(rvalue_t(&value, tid_union));
    return union_t(rvalue_t(&v, tid_variant));
}

bool storecli_t::connect()
{
    if (!rpccli_t::connect())
        return false;
    variant_t name;
    name.appendval(rvalue_t(&m_info.name, tid_string));
    // The call is qualified because this class overrides the untyped donotify to return false; the
    // other store calls name the base for the same reason.
    if (rpccli_t::donotify(0, wrap(op_notify, tid_none, union_t(rvalue_t(&name, tid_variant)))))
        return true;
    rpccli_t::disconnect();
    return false;
}

// Succeeds at once when not connected. The result of the closing notify is ignored, since the
// connection is dropped either way.
bool storecli_t::disconnect()
{
    if (!isconnected())
        return true;
    rpccli_t::donotify(0, wrap(op_perform, tid_none));
    return rpccli_t::disconnect();
}

// Perform travels as a notify, because storesvr_t answers false to remote perform and query calls.
// Query likewise goes out as an execute, which can bring a value back.
bool storecli_t::doperform(typeid_t tid, xword_t code) { return rpccli_t::donotify(code, wrap(op_perform, tid)); }

bool storecli_t::donotify(typeid_t tid, xword_t code, const union_t& value)
{
    return rpccli_t::donotify(code, wrap(op_notify, tid, value));
}

bool storecli_t::doquery(typeid_t tid, xword_t code, union_t& result)
{
    return rpccli_t::doexecute(code, wrap(op_query, tid), result);
}

bool storecli_t::doexecute(typeid_t tid, xword_t code, const union_t& value, union_t& result)
{
    return rpccli_t::doexecute(code, wrap(op_execute, tid, value), result);
}

bool storecli_t::findpath(xword_t code, xword_t id, path_t& path)
{
    union_t result;
    if (!doexecute(tid_none, code, union_t(rvalue_t(&id, tid_xword)), result) || result.gettypeid() != tid_path)
        return false;
    // The cast reads raw data as a path_t, which is valid only because the type id was compared
    // with tid_path above.
    path = *static_cast<const path_t*>(result.getvalue().getdata());
    return true;
}

// ---------------------------------------------------------------- storehndl_t

const storehndl_t& storehndl_t::sample()
{
    static const storehndl_t s;
    return s;
}

bool storehndl_t::insert(const string_t& name, union_t& value, bool replace)
{
    return m_service && m_service->insert(name, value, replace);
}

// Never overwrites, since replace is false. The local union is needed because insert takes its
// value by non-const reference.
bool storehndl_t::include(const string_t& name, const rvalue_t& value)
{
    union_t u(value);
    return insert(name, u, false);
}

// A union without data is refused before the catalogue is asked. retrievev therefore builds its
// union from the destination's type id, and touches the destination only after the lookup
// succeeded.
bool storehndl_t::retrieve(const string_t& name, union_t& value) const
{
    return m_service && value.hasdata() && m_service->retrieve(name, value);
}

bool storehndl_t::retrievev(const string_t& name, const lvalue_t& value) const
{
    union_t u(value.gettypeid());
    return retrieve(name, u) && u.getvalue(value, true);
}

bool storehndl_t::replace(const string_t& name, const union_t& value)
{
    return m_service && m_service->replace(name, value);
}

bool storehndl_t::release(const string_t& name, typeid_t tid) { return m_service && m_service->release(name, tid); }

bool storehndl_t::contains(const string_t& name, typeid_t tid) const
{
    return m_service && m_service->contains(name, tid);
}

bool storehndl_t::exclude(const oid_t& id) { return release(id.getname(), id.gettypeid()); }

void storehndl_t::excludeall()
{
    if (m_service)
        m_service->releaseall();
}

} // namespace brm
