// Tests of the store service on loopback: a test handler type, a server
// type that records what reaches it, and a registered type that is no
// handler. What a client's connection sends, the handler's answers to two
// clients, the requests that are refused, and a server that sleeps while
// it waits for an answer that comes too late.
#include "brumel/db/podrcs.svc.h"

#include "support/common.h"
#include "support/rpcpeer.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <tuple>
#include <vector>

namespace brm {

// Runs a store service on loopback and sends it good and bad requests from real clients. A request
// arrives at a storepeer_t, which records or times it and passes it to storesvr_t; from there it
// reaches a teststore_t, chosen by the type id in the request. Both report to one process-wide
// probe, which the tests read and also use to hold a handler back. The types must be registered
// before a service starts, which SetUp sees to, and the probe's read time-out must be set before a
// client connects.
inline constexpr typeid_t tid_teststore = typeid_t(3481);
inline constexpr typeid_t tid_stranger = typeid_t(3482);
inline constexpr typeid_t tid_storepeer = typeid_t(3483);

namespace {

// Upper bound for waits on a condition. It is longer than both server read time-outs used here, 20
// s and 2 s, so a time-out under test runs out first.
period_t patience() { return period_t(30, iv_second); }

// A built-in notify as the server saw it: code, operation, store type and
// the value's type.
using seen_t = std::tuple<xword_t, xword_t, typeid_t, typeid_t>;

// What the test and the service's threads share.
struct storeprobe_s {
    // Guards notifies only; the other members are atomics or conditions and are used without it.
    std::mutex lock;
    std::vector<seen_t> notifies;
    std::atomic<int> ended{0};
    cond_t serverended{false, false};
    // Counts constructions, copies included, and is not reset between tests, so a test compares it
    // with a value taken earlier.
    std::atomic<int> handlers{0};
    std::atomic<int> strangers{0};
    // Set by execute 5 once it runs; release is the test's signal that it may go on.
    cond_t inside{false, false};
    cond_t release{false, false};
    // Read when a storepeer_t is built for a connection, so a later change does not reach servers
    // that already exist.
    std::atomic<int> rtimeoms{20000};
    // Stays -1 until a store execute has returned, so 0 or more proves that a measurement was
    // made.
    std::atomic<int64_t> waitcpuns{-1};
};

storeprobe_s& probe()
{
    // Built on first use, which the language makes safe between threads, so constructors that
    // count themselves can call it at any time.
    static storeprobe_s p;
    return p;
}

int64_t threadcpuns()
{
    // This clock advances only while the calling thread runs, so time spent asleep does not count.
    // A reading of 2 s and 5 ns gives 2000000005; the cast comes first so that the product is
    // formed in 64 bits.
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}


} // namespace

// A server that records the built-in notifies it receives, its end, and
// the processor time its store executes take; its read time-out is the
// probe's.
class storepeer_t : public storesvr_t {
public:
    static constexpr typeid_t getdt() { return tid_storepeer; }
    typeid_t getvt() const override { return tid_storepeer; }

    storepeer_t() = default;
    explicit storepeer_t(const serverinfo_t& info) : storesvr_t(info)
    {
        setrtimeo(period_t(probe().rtimeoms.load(), iv_millisecond));
    }
    storepeer_t(const storepeer_t& other) = default;
    storepeer_t& operator=(const storepeer_t& other) = default;
    ~storepeer_t() noexcept(false) override = default;

    static const storepeer_t& sample()
    {
        static const storepeer_t s;
        return s;
    }
    static bool memsetable() { return false; }
    static bool comparable() { return false; }
    static bool serializable() { return false; }
    // Answers cmp_nd for every pair, even an object and itself, so no order or equality can be
    // built on it.
    static bias_t compare(const storepeer_t&, const storepeer_t&) { return bias_t(cmp_nd); }
    bool serialize(packetbuf_t&, bool) const { return false; }
    bool deserialize(const packetbuf_t&, xword_t&) { return false; }

    // Makes each new server a storepeer_t too; a plain storesvr_t would serve the connection
    // without recording anything.
    server_p createinstance(const serverinfo_t& info) override { return server_p(storepeer_t(info), true); }

    bool onnotify(xword_t code, const union_t& argument) override
    {
        xword_t op = 0;
        typeid_t tid = tid_none;
        union_t value;
        // The type is looked at only once unwrap has succeeded. Requests for a handler carry its
        // type id and are left out, so the list holds built-ins alone.
        if (unwrap(argument, op, tid, value) && tid == tid_none) {
            // The lock ends with this block, before the base class runs, so handling a notify
            // never holds up a test that reads the list.
            std::lock_guard<std::mutex> hold(probe().lock);
            probe().notifies.emplace_back(code, op, tid, value.gettypeid());
        }
        return storesvr_t::onnotify(code, argument);
    }

    bool onexecute(xword_t code, const union_t& argument, union_t& result) override
    {
        const int64_t start = threadcpuns();
        const bool ok = storesvr_t::onexecute(code, argument, result);
        // Stored before the result goes back, so a client that has its answer finds the figure.
        // Each execute overwrites the one before, and one that throws stores nothing.
        probe().waitcpuns.store(threadcpuns() - start);
        return ok;
    }

    void servertini() override
    {
        storesvr_t::servertini();
        ++probe().ended;
        // Set last: a test woken by it already sees the base class finished and the count raised.
        probe().serverended.settrue();
    }
};

// The test handler. Executes: 1 answers the argument plus one; 2 counts
// the calls this instance took; 3 raises; 4 answers a value over the cap;
// 5 waits for the probe's release, then answers 7. Notify 1 keeps the
// value under "k" (replacing), query 1 answers it.
class teststore_t : public storehndl_t {
public:
    static constexpr typeid_t getdt() { return tid_teststore; }
    typeid_t getvt() const override { return tid_teststore; }

    teststore_t() { ++probe().handlers; }
    // A copy counts as an instance as well, so a service that copied its handler would fail the
    // check for one instance. The call count goes along with the copy.
    teststore_t(const teststore_t& other) : storehndl_t(other), m_calls(other.m_calls) { ++probe().handlers; }
    teststore_t& operator=(const teststore_t& other) = default;
    ~teststore_t() override = default;

    static const teststore_t& sample()
    {
        static const teststore_t s;
        return s;
    }
    static bool memsetable() { return false; }
    static bool comparable() { return false; }
    static bool serializable() { return false; }
    static bias_t compare(const teststore_t&, const teststore_t&) { return bias_t(cmp_nd); }
    bool serialize(packetbuf_t&, bool) const { return false; }
    bool deserialize(const packetbuf_t&, xword_t&) { return false; }

protected:
    // value carries the argument in and the answer out; false refuses a code that has no case.
    bool handleexecute(xword_t code, union_t& value) override
    {
        switch (code) {
        case 1:
            value = int4u(int4of(value) + 1);
            return true;
        case 2:
            // Raised before it is answered, so the first call gives 1. A second client that gets 2
            // must have reached the same instance.
            value = int4u(++m_calls);
            return true;
        case 3:
            // No return follows, so the macro has to leave the function; otherwise control would
            // run on into case 4.
            BRM_RAISE(err::failed);
        // The braces end the buffer's scope before the next label; without them the jump to case 5
        // would cross its initialisation and not compile.
        case 4: {
            // Exactly storevaluecap long, not one more: an answer of this length must already be
            // refused.
            const buffer_t big(storevaluecap);
            value = union_t(rvalue_t(&big, tid_buffer));
            return true;
        }
        case 5:
            // Set before the wait, so the test can tell a handler that is held back from a request
            // that never arrived.
            probe().inside.settrue();
            // The outcome is ignored: if the test never sets release, the handler still answers
            // after 30 s and its thread is not stuck for good.
            probe().release.awaittrue(patience());
            value = int4u(7);
            return true;
        default:
            return false;
        }
    }
    bool handlenotify(xword_t code, union_t& value) override
    {
        // A code other than 1 stops at the comparison and leaves the stored value alone.
        return code == 1 && insert(string_t(strhdl_t("k", 1, 0)), value, true);
    }
    bool handlequery(xword_t code, union_t& value) override
    {
        // Gives value the type of the integers the tests keep under "k" before retrieve fills it.
        // This comes before the code is checked, so a refused query changes value too.
        value = union_t(tid_int4);
        return code == 1 && retrieve(string_t(strhdl_t("k", 1, 0)), value);
    }

private:
    int4_t m_calls = 0;
};

// A registered type that is no handler; it counts its constructions.
class stranger_t {
public:
    static constexpr typeid_t getdt() { return tid_stranger; }
    virtual typeid_t getvt() const { return tid_stranger; }
    // The class has no base to inherit these conversions from, so it spells them out itself.
    virtual operator lvalue_t() { return lvalue_t(this, tid_stranger); }
    virtual operator rvalue_t() const { return rvalue_t(this, tid_stranger); }

    stranger_t() { ++probe().strangers; }
    // Counts copies as well, so a refused request that only copied the sample would still show.
    stranger_t(const stranger_t&) { ++probe().strangers; }
    stranger_t& operator=(const stranger_t&) = default;
    virtual ~stranger_t() = default;

    static const stranger_t& sample()
    {
        static const stranger_t s;
        return s;
    }
    static bool memsetable() { return false; }
    static bool comparable() { return false; }
    static bool serializable() { return false; }
    static bias_t compare(const stranger_t&, const stranger_t&) { return bias_t(cmp_nd); }
    bool serialize(packetbuf_t&, bool) const { return false; }
    bool deserialize(const packetbuf_t&, xword_t&) { return false; }
};

// The rows below name these handles, and the handles derive from typed_p of the same ids.
// Declaring them first, then the rows, then the classes puts each row in place before typed_p is
// instantiated with its id.
class storepeer_p;
class teststore_p;
class stranger_p;

template <>
struct tplrow<tid_storepeer> {
    using value_t = storepeer_t;
    using handle_t = storepeer_p;
    // Shifting the value type's id by a fixed amount keeps the handle ids as distinct as the ids
    // they come from.
    static constexpr typeid_t hid = typeid_t(tid_storepeer + tid_apphandleshift);
    static constexpr const char* name = "storepeer_t";
    static constexpr const char* hname = "storepeer_p";
    static constexpr typeid_t base = tid_storesvr;
};

template <>
struct tplrow<tid_teststore> {
    using value_t = teststore_t;
    using handle_t = teststore_p;
    static constexpr typeid_t hid = typeid_t(tid_teststore + tid_apphandleshift);
    static constexpr const char* name = "teststore_t";
    static constexpr const char* hname = "teststore_p";
    // Names the handler base, matching the C++ base class; this sets the type apart from
    // stranger_t, whose row names tid_none.
    static constexpr typeid_t base = tid_storehndl;
};

template <>
struct tplrow<tid_stranger> {
    using value_t = stranger_t;
    using handle_t = stranger_p;
    static constexpr typeid_t hid = typeid_t(tid_stranger + tid_apphandleshift);
    static constexpr const char* name = "stranger_t";
    static constexpr const char* hname = "stranger_p";
    static constexpr typeid_t base = tid_none;
};

// The assignments are brought in by name because the one the compiler declares for this class
// would hide those of typed_p.
class storepeer_p : public typed_p<tid_storepeer> {
public:
    using typed_p::typed_p;
    using typed_p::operator=;
};

class teststore_p : public typed_p<tid_teststore> {
public:
    using typed_p::typed_p;
    using typed_p::operator=;
};

class stranger_p : public typed_p<tid_stranger> {
public:
    using typed_p::typed_p;
    using typed_p::operator=;
};

namespace {

void registerstoretypes()
{
    // Static, so the types are registered once, however many tests call this, and stay registered
    // until the process ends.
    static typed_tt<tid_storepeer> peer;
    static typed_tt<tid_teststore> store;
    static typed_tt<tid_stranger> stranger;
    // Building the samples here puts their constructions into the probe's counts before a test
    // takes its starting value.
    storepeer_t::sample();
    teststore_t::sample();
    stranger_t::sample();
}

// A store service of storepeer_t servers; the socket names no host.
class testsvc_t : public storesvc_t {
public:
    explicit testsvc_t(const string_t& phrase) : storesvc_t(tid_storepeer, info(phrase)) {}

    // Valid between a start and the next stop.
    address_t listening() { return getsockref()->getaddress(); }
    // Joins the loopback host with the port the running socket really has. The service must be
    // listening, and a test that needs the address asks again instead of keeping it.
    address_t endpoint()
    {
        string_t port;
        listening().retrieve(ai_port, port);
        address_t to(as_ipv4, 0);
        to.update(ai_host, text("127.0.0.1"));
        to.update(ai_port, port);
        return to;
    }

private:
    // Static because it runs to build the base class's argument, before there is an object to call
    // a member on.
    static serviceinfo_t info(const string_t& phrase)
    {
        serviceinfo_t i;
        // Port 0 lets the system pick a free port, so runs do not collide over a fixed one;
        // endpoint then reads the port chosen.
        i.socket = socket_t(address_t(text("0"), string_t(), 0, as_ipv4, 0), st_stream, 16);
        i.phrase = phrase;
        i.peermode = pm_none;
        return i;
    }
};


class StoreService : public ::testing::Test {
protected:
    // The probe outlives each test, so what the last one left is cleared here. A release still set
    // would let execute 5 through at once, and a time-out still at 2 s would cut later tests
    // short.
    void SetUp() override
    {
        registerstoretypes();
        std::lock_guard<std::mutex> hold(probe().lock);
        probe().notifies.clear();
        probe().ended = 0;
        probe().serverended.setfalse();
        probe().inside.setfalse();
        probe().release.setfalse();
        probe().rtimeoms = 20000;
        probe().waitcpuns = -1;
    }

    std::vector<seen_t> notifies()
    {
        std::lock_guard<std::mutex> hold(probe().lock);
        // Returns a copy made under the lock, so a comparison works on a list that server threads
        // can no longer change.
        return probe().notifies;
    }
};

} // namespace

TEST_F(StoreService, ConnectAndDisconnectSendTheTwoBuiltIns)
{
    // A failed ASSERT in here leaves the lambda only, not the test function.
    asthread([&] {
        testsvc_t svc(text("store phrase"));
        ASSERT_TRUE(svc.control(ctl_start, false));
        string_t host;
        ASSERT_TRUE(svc.listening().retrieve(ai_host, host));
        EXPECT_EQ(plain(host), "127.0.0.1") << "a socket that names no host listens on loopback";
        storecli_t cli(storeclinfo_t{text("client one"), svc.endpoint()}, text("store phrase"));
        ASSERT_TRUE(cli.connect());
        // Connecting sends operation 1 with a variant, the client's identification; disconnecting
        // sends operation 0 with no value.
        EXPECT_EQ(notifies(), (std::vector<seen_t>{{0, 1, tid_none, tid_variant}}));
        ASSERT_TRUE(cli.disconnect());
        // The server ends on its own thread, perhaps after disconnect has returned, so the list
        // and the count are read only after this wait.
        ASSERT_TRUE(probe().serverended.awaittrue(patience()));
        EXPECT_EQ(notifies(), (std::vector<seen_t>{{0, 1, tid_none, tid_variant}, {0, 0, tid_none, tid_none}}));
        // Checked before the second client connects, since that connection's server could raise
        // the count as well.
        EXPECT_EQ(probe().ended.load(), 1);
        storecli_t wrong(storeclinfo_t{text("client two"), svc.endpoint()}, text("another phrase"));
        // Bounds how long the client waits for a service that may not answer a wrong phrase at
        // all.
        wrong.setrtimeo(period_t(3, iv_second));
        EXPECT_FALSE(wrong.connect()) << "the phrase is the service's";
        ASSERT_TRUE(svc.control(ctl_stop, false));
        EXPECT_TRUE(svc.join());
    });
}

TEST_F(StoreService, TwoClientsReachOneHandler)
{
    asthread([&] {
        // Braces, because with round brackets this line would declare a function instead of a
        // service.
        testsvc_t svc{string_t()};
        ASSERT_TRUE(svc.control(ctl_start, false));
        storecli_t a(storeclinfo_t{text("a"), svc.endpoint()}, string_t()), b(storeclinfo_t{text("b"), svc.endpoint()}, string_t());
        ASSERT_TRUE(a.connect());
        ASSERT_TRUE(b.connect());
        // Taken after both connects and before the first request, so the one instance expected
        // later is made by a request.
        const int before = probe().handlers.load();
        union_t result;
        ASSERT_TRUE(a.doexecute(tid_teststore, 1, int4u(41), result));
        EXPECT_EQ(int4of(result), 42);
        ASSERT_TRUE(a.doexecute(tid_teststore, 2, union_t(), result));
        EXPECT_EQ(int4of(result), 1);
        ASSERT_TRUE(b.doexecute(tid_teststore, 2, union_t(), result));
        EXPECT_EQ(int4of(result), 2) << "the second client's call reached the same instance";
        EXPECT_EQ(probe().handlers.load(), before + 1) << "one handler instance made";
        // A value kept through one client is answered to the other.
        ASSERT_TRUE(a.donotify(tid_teststore, 1, int4u(5)));
        union_t q;
        ASSERT_TRUE(b.doquery(tid_teststore, 1, q));
        EXPECT_EQ(int4of(q), 5);
        // Overwrites the 5 through the other client; reading 6 back through the first shows both
        // that it was replaced and that it is shared.
        ASSERT_TRUE(b.donotify(tid_teststore, 1, int4u(6)));
        ASSERT_TRUE(a.doquery(tid_teststore, 1, q));
        EXPECT_EQ(int4of(q), 6);
        EXPECT_FALSE(a.doperform(tid_teststore, 1)) << "the handler does not perform";
        EXPECT_TRUE(a.disconnect());
        EXPECT_TRUE(b.disconnect());
        ASSERT_TRUE(svc.control(ctl_stop, false));
        EXPECT_TRUE(svc.join());
    });
}

TEST_F(StoreService, RefusedRequests)
{
    asthread([&] {
        testsvc_t svc{string_t()};
        ASSERT_TRUE(svc.control(ctl_start, false));
        storecli_t cli(storeclinfo_t{text("c"), svc.endpoint()}, string_t());
        ASSERT_TRUE(cli.connect());
        // A plain rpc client wraps nothing itself, so it can send arguments that storecli_t would
        // never build.
        rpccli_t raw(connectstream(svc.endpoint()), string_t());
        const auto wrapped = [](const std::vector<union_t>& items) {
            variant_t v;
            for (const union_t& u : items)
                v.appenditem(u);
            return union_t(rvalue_t(&v, tid_variant));
        };
        const auto xw = [](xword_t x) { return union_t(rvalue_t(&x, tid_xword)); };
        const auto tid = [](typeid_t t) { return union_t(rvalue_t(&t, tid_typeid)); };
        // Puts a union inside a union, the form the value element must have; leaving this out
        // gives the case of a value not in a union.
        const auto un = [](const union_t& u) { return union_t(rvalue_t(&u, tid_union)); };
        const buffer_t overcap(storevaluecap + 1);
        const int strangers = probe().strangers.load();
        struct refused_s {
            const char* why;
            std::function<bool(union_t&)> call;
        };
        // A good request is a variant of three elements: an xword operation, a type id and a value
        // in a union. Operation 3 with code 1 and the value 1 is answered 2. Most raw execute
        // cases change one thing in that shape, so each refusal points at one check.
        const std::vector<refused_s> cases = {
            {"a registered type that is no handler", [&](union_t& r) { return cli.doquery(tid_stranger, 1, r); }},
            {"an unregistered type", [&](union_t& r) { return cli.doquery(typeid_t(3499), 1, r); }},
            {"the user path query", [&](union_t& r) { return cli.doexecute(tid_none, 0, xw(0), r); }},
            {"the system path query", [&](union_t& r) { return cli.doexecute(tid_none, 1, xw(0), r); }},
            {"the environment path query", [&](union_t& r) { return cli.doexecute(tid_none, 2, xw(0), r); }},
            {"a built-in query", [&](union_t& r) { return cli.doquery(tid_none, 0, r); }},
            {"a handler that raises", [&](union_t& r) { return cli.doexecute(tid_teststore, 3, union_t(), r); }},
            {"an answer over the cap", [&](union_t& r) { return cli.doexecute(tid_teststore, 4, union_t(), r); }},
            {"a value over the cap",
             [&](union_t& r) { return cli.doexecute(tid_teststore, 1, union_t(rvalue_t(&overcap, tid_buffer)), r); }},
            {"an argument that is no variant", [&](union_t& r) { return raw.doexecute(0, int4u(1), r); }},
            {"two elements", [&](union_t& r) { return raw.doexecute(1, wrapped({xw(3), tid(tid_teststore)}), r); }},
            {"four elements",
             [&](union_t& r) { return raw.doexecute(1, wrapped({xw(3), tid(tid_teststore), un(int4u(1)), xw(0)}), r); }},
            {"an operation of another type",
             [&](union_t& r) { return raw.doexecute(1, wrapped({int4u(3), tid(tid_teststore), un(int4u(1))}), r); }},
            {"a value not in a union",
             [&](union_t& r) { return raw.doexecute(1, wrapped({xw(3), tid(tid_teststore), int4u(1)}), r); }},
            {"an operation above 3",
             [&](union_t& r) { return raw.doexecute(1, wrapped({xw(4), tid(tid_teststore), un(int4u(1))}), r); }},
            {"a malformed notify", [&](union_t&) { return raw.donotify(1, wrapped({xw(1)})); }},
            {"a remote perform", [&](union_t&) { return raw.doperform(1); }},
            {"a remote query", [&](union_t& r) { return raw.doquery(1, r); }},
        };
        for (const refused_s& c : cases) {
            union_t result = int4u(99);
            EXPECT_FALSE(c.call(result)) << c.why;
        }
        // Being refused is not enough: the type must be turned down before an object of it is
        // built.
        EXPECT_EQ(probe().strangers.load(), strangers) << "no instance of a type that is no handler was made";
        // The path queries through their own calls: false, the path untouched.
        const path_t before(text("C:/kept"), true);
        const std::vector<std::pair<const char*, std::function<bool(path_t&)>>> paths = {
            {"user", [&](path_t& p) { return cli.findusrpath(1, p); }},
            {"system", [&](path_t& p) { return cli.findsyspath(2, p); }},
            {"environment", [&](path_t& p) { return cli.findenvpath(10, p); }},
        };
        for (const auto& [why, call] : paths) {
            // A new copy for each call, so a path changed by one query cannot hide or cause a
            // failure in the next.
            path_t p = before;
            EXPECT_FALSE(call(p)) << why;
            EXPECT_EQ(p, before) << why;
        }
        // The well-formed request through the raw client is answered.
        union_t result;
        // Shows that the raw connection still works after its refusals; on a dead one, those cases
        // would have returned false for the wrong reason.
        EXPECT_TRUE(raw.doexecute(1, wrapped({xw(3), tid(tid_teststore), un(int4u(1))}), result));
        EXPECT_EQ(int4of(result), 2);
        // Identifications: a name over the cap, and a value of another shape.
        storecli_t longname(storeclinfo_t{text(std::string(storeidcap, 'n')), svc.endpoint()}, string_t());
        EXPECT_FALSE(longname.connect()) << "an identification over the cap";
        // The same built-in that connect sends, operation 1 with no type, but with an integer
        // where the variant belongs.
        EXPECT_FALSE(raw.donotify(0, wrapped({xw(1), tid(tid_none), un(int4u(1))}))) << "an identification that is no variant";
        raw.disconnect();
        EXPECT_TRUE(cli.disconnect());
        ASSERT_TRUE(svc.control(ctl_stop, false));
        EXPECT_TRUE(svc.join());
    });
}

TEST_F(StoreService, LateAnswerIsDroppedAndTheWaitSleeps)
{
    asthread([&] {
        // Set before the client connects, because the server copies it when it is built.
        probe().rtimeoms = 2000;
        testsvc_t svc{string_t()};
        ASSERT_TRUE(svc.control(ctl_start, false));
        storecli_t cli(storeclinfo_t{text("late"), svc.endpoint()}, string_t());
        ASSERT_TRUE(cli.connect());
        union_t result = int4u(99);
        EXPECT_FALSE(cli.doexecute(tid_teststore, 5, union_t(), result)) << "no answer within the time-out";
        // Proves that the handler had started, so the failure above was a time-out and not a
        // request that got lost.
        ASSERT_TRUE(probe().inside.awaittrue(patience()));
        const int64_t cpu = probe().waitcpuns.load();
        // -1 would mean that the server's execute has not returned and there is nothing to judge.
        ASSERT_GE(cpu, 0);
        // The limit is 50 ms of processor time in a wait of 2 s; a loop that kept polling would
        // use close to 2000 ms.
        EXPECT_LT(cpu, int64_t(50) * 1000000) << "a server waiting 2 s for its answer sleeps";
        // The late answer comes first on the server's queue; the next
        // request's answer is the one given.
        probe().release.settrue();
        // 10 + 1 gives 11; a server that handed out the late answer would give 7.
        ASSERT_TRUE(cli.doexecute(tid_teststore, 1, int4u(10), result));
        EXPECT_EQ(int4of(result), 11);
        EXPECT_TRUE(cli.disconnect());
        ASSERT_TRUE(svc.control(ctl_stop, false));
        EXPECT_TRUE(svc.join());
    });
}

} // namespace brm
