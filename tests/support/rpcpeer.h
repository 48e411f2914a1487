// A remote-call server and service for tests, shared by the test binary and
// the test child: the service listens on loopback on a port the system
// chooses, with a given phrase, and makes rpcpeer_t servers through the
// remote-call service's own createserver. The server's execute codes:
//
// | code | what the handler does                                            |
// |------|------------------------------------------------------------------|
// | 7    | answers the int4_t argument plus one                             |
// | 8    | answers the argument minus one, and false                        |
// | 9    | asks the client back (execute 7 with its argument) and answers   |
// |      | what the client answered                                         |
// | 10   | holds until the probe releases it, then answers true             |
// | 11   | writes replies to other calls until the probe stops it, then     |
// |      | answers true                                                     |
// | 12   | trickles a reply that never ends, a byte each 100 ms after its   |
// |      | header, until the probe stops it or the client is gone (60 s at  |
// |      | most), then answers false                                        |
#pragma once

#include "brumel/sync/adtrpc.h"
#include "brumel/containers/adttpl.h"
#include "support/plaintext.h"

#include <atomic>

namespace brm {

inline constexpr typeid_t tid_rpcpeer = typeid_t(3411);

// What the test and every rpcpeer_t share.
struct rpcprobe_s {
    std::atomic<int> badpackets{0};
    std::atomic<int> requests{0};
    std::atomic<int> denied{0};
    std::atomic<bool> flooding{false};
    // The bytes of the trickled reply written so far.
    std::atomic<int> trickled{0};
    // The read time-out of the servers made from now on.
    std::atomic<int> rtimeoms{200};
    cond_t release{false, false};
    cond_t stopflood{false, false};
};

inline rpcprobe_s& rpcprobe()
{
    static rpcprobe_s probe;
    return probe;
}

// An int4_t in a union, and back (fallback when the union holds none).
inline union_t int4u(int4_t v) { return union_t(rvalue_t(&v, tid_int4)); }
inline int4_t int4of(const union_t& u, int4_t fallback = 0)
{
    int4_t v = fallback;
    u.getvalue(lvalue_t(&v, tid_int4), true);
    return v;
}

// A client's stream over a new connection to a service.
inline stream_p connectstream(const address_t& to)
{
    return stream_p(stream_t(terminal_p(csockterm_t(to, st_stream), true), 0), true);
}

class rpcpeer_t : public rpcsvr_t {
public:
    static constexpr typeid_t getdt() { return tid_rpcpeer; }
    typeid_t getvt() const override { return tid_rpcpeer; }

    rpcpeer_t() = default;
    explicit rpcpeer_t(const serverinfo_t& info) : rpcsvr_t(info)
    {
        setrtimeo(period_t(rpcprobe().rtimeoms.load(), iv_millisecond));
        setitimeo(period_t(20, iv_second));
    }
    rpcpeer_t(const rpcpeer_t& other) = default;
    rpcpeer_t& operator=(const rpcpeer_t& other) = default;
    ~rpcpeer_t() noexcept(false) override = default;

    static const rpcpeer_t& sample()
    {
        static const rpcpeer_t s;
        return s;
    }
    static bool memsetable() { return false; }
    static bool comparable() { return false; }
    static bool serializable() { return false; }
    static bias_t compare(const rpcpeer_t&, const rpcpeer_t&) { return bias_t(cmp_nd); }
    bool serialize(packetbuf_t&, bool) const { return false; }
    bool deserialize(const packetbuf_t&, xword_t&) { return false; }

    server_p createinstance(const serverinfo_t& info) override;

    void trackbadpkt(const variant_t&) override { ++rpcprobe().badpackets; }

    bool onexecute(xword_t code, const union_t& argument, union_t& result) override
    {
        ++rpcprobe().requests;
        int4_t v = 0;
        argument.getvalue(lvalue_t(&v, tid_int4), true);
        switch (code) {
        case 7:
            v += 1;
            result.setvalue(rvalue_t(&v, tid_int4));
            return true;
        case 8:
            v -= 1;
            result.setvalue(rvalue_t(&v, tid_int4));
            return false;
        case 9:
            return doexecute(7, argument, result);
        case 10:
            rpcprobe().release.awaittrue(period_t(20, iv_second));
            return true;
        case 11:
            flood();
            return true;
        case 12:
            trickle();
            return false;
        default:
            return false;
        }
    }

private:
    // The header of a packet far longer than what follows it, then its
    // bytes one by one: the client is never sent a whole message.
    void trickle()
    {
        rpcprobe().trickled.store(0);
        const word1_t header[8] = {0, 0, 0, 0x3C, 0, 1, 0, 0};
        ucard_t n = sizeof header;
        if (!writebuf(buffer_t(header, xword_t(n)), n))
            return;
        rpcprobe().trickled.store(int(n));
        const word1_t zero = 0;
        for (int k = 0; k < 600 && !rpcprobe().stopflood.awaittrue(period_t(100, iv_millisecond)); ++k) {
            n = 1;
            if (!writebuf(buffer_t(&zero, 1), n))
                break;
            ++rpcprobe().trickled;
        }
    }

    // Replies to calls no one made, until stopped (20 s at most).
    void flood()
    {
        rpcprobe().flooding.store(true);
        rpcmsg_t stray;
        stray.kind = rk_execute;
        stray.status = rs_replyok;
        stray.code = 11;
        for (int k = 0; k < 1000 && !rpcprobe().stopflood.awaittrue(period_t(20, iv_millisecond)); ++k) {
            stray.seq = 1000 + ucard_t(k);
            if (!output(stray))
                break;
        }
        rpcprobe().flooding.store(false);
    }
};

class rpcpeer_p;

template <>
struct tplrow<tid_rpcpeer> {
    using value_t = rpcpeer_t;
    using handle_t = rpcpeer_p;
    static constexpr typeid_t hid = typeid_t(tid_rpcpeer + tid_apphandleshift);
    static constexpr const char* name = "rpcpeer_t";
    static constexpr const char* hname = "rpcpeer_p";
    static constexpr typeid_t base = tid_rpcsvr;
};

class rpcpeer_p : public typed_p<tid_rpcpeer> {
public:
    using typed_p::typed_p;
    using typed_p::operator=;
};

inline server_p rpcpeer_t::createinstance(const serverinfo_t& info) { return server_p(rpcpeer_t(info), true); }

inline void registerrpcpeer()
{
    static typed_tt<tid_rpcpeer> peer;
    rpcpeer_t::sample();
}

// A remote-call service of rpcpeer_t servers on loopback.
class rpcpeersvc_t : public rpcsvc_t {
public:
    explicit rpcpeersvc_t(const string_t& phrase) : rpcsvc_t(tid_rpcpeer, info()), m_phrase(phrase) {}
    ~rpcpeersvc_t() noexcept(false) override
    {
        if (ishot()) {
            control(ctl_stop, false);
            join();
        }
    }

    bool renewsocket(socket_t& s, string_t& phrase) override
    {
        s = socket_t(address_t(text("0"), text("127.0.0.1"), 0, as_ipv4, 0), st_stream, 16);
        phrase = m_phrase;
        return true;
    }

    void trackdenied(const address_t&) override { ++rpcprobe().denied; }

    // Valid between a start and the next stop.
    string_t port()
    {
        string_t p;
        getsockref()->getaddress().retrieve(ai_port, p);
        return p;
    }

private:
    static serviceinfo_t info()
    {
        serviceinfo_t i;
        i.peermode = pm_none;
        return i;
    }

    string_t m_phrase;
};

} // namespace brm
