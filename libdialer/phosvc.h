// phosvc: the phone service and its servers. rphsvc_t listens for rph
// connections on the endpoint of entry "rphsvr" of section "main" of
// "tolvane.cfg" in the base folder (items "service", "host", "port";
// shipped: "rph", 127.0.0.1, 2006), read afresh at each renewal of its
// socket. Only loopback peers are served, unless the entry's item "allow"
// lists the hosts served (separated by "," or blanks); others are denied
// and logged. Item "maxconn" bounds the connections served at once
// (absent or 0: rpcserverlimit); one more is closed and logged, unless a
// server inside a packet that has stopped makes room for it (adtrpc). Item
// "budgetmb" bounds the megabytes all packets in progress hold together
// (absent or 0: rpcpacketbudget); a packet past it closes its connection. Each accepted connection gets an rphserver_t, a thread that
// owns one phone line controller and answers the rph operations of
// phocli.h on it; a server ends when its client goes, and powers its
// controller down so that the modem can be claimed again.
#pragma once

#include "brumel/io/adtcfg.h"
#include "brumel/sync/adtlck.h"
#include "brumel/sync/adtrpc.h"
#include "libdialer/pholin.h"

namespace dialer {

// The longest poll operation 24 runs, in seconds.
inline constexpr brm::xword_t rphpollcap = 120;

class rphsvc_t : public brm::rpcsvc_t {
public:
    BRM_SELFDESC(brm::tid_rphsvc, override)

    static const rphsvc_t& sample();

    rphsvc_t();
    rphsvc_t(const rphsvc_t& other);
    rphsvc_t& operator=(const rphsvc_t& other);
    ~rphsvc_t() noexcept(false) override;

    // Stack 0, priority 0, no socket, no phrase, a server per connection.
    static brm::serviceinfo_t getsvcinfo();

    bool renewsocket(brm::socket_t& socket, brm::string_t& phrase) override;
    bool serviceidle() override;
    // Writes "Denying rph connection to " and the peer to the daily log.
    void trackdenied(const brm::address_t& peer) override;
    bool trackstatus(const brm::server_p&) override { return true; }
    bool trackbotched(const brm::server_p&) override { return true; }
    // Denies a peer that is not served; makes a server for the others.
    bool createserver(brm::serverinfo_t& info, brm::server_p& s) override;

protected:
    bool readsocketinfo(brm::socket_t& socket, brm::string_t& phrase);
    bool isallowed(const brm::address_t& peer) const;

private:
    brm::config_t m_config;
    // The hosts of item "allow"; empty: loopback only.
    brm::string_t m_allow;
};

class rphserver_t : public brm::rpcsvr_t {
public:
    BRM_SELFDESC(brm::tid_rphserver, override)

    static const rphserver_t& sample();

    rphserver_t() = default;
    explicit rphserver_t(const brm::serverinfo_t& info) : rpcsvr_t(info) {}
    // The controller is never copied: a copy gets a new one.
    rphserver_t(const rphserver_t& other) : rpcsvr_t(other) {}
    rphserver_t& operator=(const rphserver_t& other);
    ~rphserver_t() noexcept(false) override;

    // Powers the controller down, so that the server's modem is free
    // again, and closes the client's connection.
    void servertini() override;
    // False (the server ends) once its client has gone.
    bool serveridle() override;
    bool pullrequest() override;
    bool endpull() override;
    brm::server_p createinstance(const brm::serverinfo_t& info) override;
    bool onperform(brm::xword_t) override { return false; }
    bool onquery(brm::xword_t, brm::union_t&) override { return false; }
    bool onnotify(brm::xword_t, const brm::union_t&) override { return false; }
    // One rph operation on the controller; false for an unknown id or an
    // argument not of its shape, the controller untouched.
    bool onexecute(brm::xword_t id, const brm::union_t& argument, brm::union_t& result) override;
    // Also ends a poll of operation 24 under way.
    bool stop(bool nowait) override;

    // The longest poll of operation 24 (rphpollcap); tests shorten it.
    static void setpollcap(brm::xword_t seconds);

protected:
    // The whole argument as a variant.
    bool getparams(const brm::union_t& argument, brm::variant_t& params) const;

private:
    // Handles the controller's events for the seconds (at most the cap),
    // ending early when the server is asked to stop.
    void polldev(brm::xword_t seconds);

    pholin_t m_phone;
    // Set once the server is asked to stop.
    brm::cond_t m_halt{false, false};
};

} // namespace dialer
