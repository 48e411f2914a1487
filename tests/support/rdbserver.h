// The rdb test server: a listings server for tests and manual runs (never
// installed, never deployed). A remote-call service on loopback whose
// servers answer the rdb operations from a listings engine of their own,
// with exact type checks on every argument; it logs each call it served and
// injects faults on demand.
//
// Its data folder holds its configuration, "rdbserver.cfg" (written by
// writesetup), the engine's unzip folder "dbx", the served folder "files"
// and the enquiry file "enquiries.txt". Section "main" of the configuration:
//
// | entry    | items                                                       |
// |----------|-------------------------------------------------------------|
// | path     | dba (the listing workspaces), dbx, dbkey: the engine's      |
// | rdbsvr   | port (0: the system chooses), phrase (missing: "tiber@vosk";|
// |          | empty: plain), version (missing: "2007Q1F"), enquirycap     |
// |          | (bytes the enquiry file may reach), enquiryreply (the       |
// |          | answer to an enquiry; missing: rdbenquiryreply)             |
// | rdbroles | one item per user: name=role (0 member, 1 group            |
// |          | administrator, 256 system administrator)                    |
//
// Operations and the argument each must have exactly (a union element is a
// union_t holding the key with its own type; "6 strings" a dsetname_t as
// the listing records' wrap2 makes it):
//
// | id | argument                                       | reply result       |
// |----|------------------------------------------------|--------------------|
// | 1  | variant: 4 strings (a listid_t)                | date_t             |
// | 2  | variant: 6 strings                             | xword count        |
// | 4  | variant: 6 strings                             | xword count        |
// | 5  | variant: 6 strings                             | variant [union key,|
// |    |                                                | pospos_t]          |
// | 6  | variant [union key, 6 strings]                 | as 5               |
// | 7  | variant [union key, xword count, 6 strings]    | variant [variant,  |
// |    |                                                | bool]              |
// | 8  | variant [union index key, union key, variant   | variant [union     |
// |    | of 6 strings (data set), variant of 6 strings  | value, bool]       |
// |    | (index set)]                                   |                    |
// | 9  | as 6                                           | as 5               |
// | 10 | strstr_t (installation id, release)            | string version     |
// | 16 | variant [xword role, strstr_t (user, group),   | variant [variant,  |
// |    | strid_t (list, phase), variant, variant]       | variant, bool]     |
// | 17 | variant [strstr_t (group, list), union key,    | variant [bool,     |
// |    | bool, bool]                                    | bool, bool]        |
// | 18 | strid_t: a file name of the served folder      | ucard_t size       |
// | 19 | triple_t (strid_t name, xword block number,    | buffer_t           |
// |    | xword block size, at most rdbblockcap)         |                    |
// | 21 | variant: 6 strings (installation id, name,     | string: the        |
// |    | phone, email, subject, comment)                | enquiry reply      |
//
// Operations 16 and 17 are the engine's synch and status (the exclusion
// lists live in the environment folder of the process's settings). The
// role a peer claims in operation 16 is not trusted: a claim above the
// user's role in "rdbroles" (a user not listed is a member) answers false
// with both lists as they came, and the engine is not called.
//
// A name of operations 18 and 19 is one path component: not empty, not "."
// or "..", no "/", "\" or NUL. A block past the end of the file is empty.
// Operation 21 appends one line per enquiry to the enquiry file, its six
// texts separated by TAB, escaped (TAB, CR, LF, "\" and characters outside
// printable ASCII as "\u{hex}"); an enquiry that would take the file past
// its cap is refused. Anything else, an argument of another shape or an
// operation whose engine call fails answers status failed.
//
// Faults: one armed fault applies to the next call served of its
// operation (0: any operation) and is then spent.
//
// | fault          | what the server does                                   |
// |----------------|--------------------------------------------------------|
// | late           | replies after the given delay (cut short by a stop)    |
// | failed         | replies with status failed                             |
// | othertype      | replies with a result of int2_t 0                      |
// | otherelement   | replaces element `element` of a variant result by      |
// |                | int2_t 0                                               |
// | shortreply     | drops the last element of a variant result             |
// | close          | closes the connection without a reply                  |
// | hold           | replies once the test releases it (or a stop)          |
//
// Incoming message packets are bounded by the remote-call framework's
// packet cap, all those in progress together by its packet budget, and
// every reply by the bounds above.
#pragma once

#include "brumel/sync/adtrpc.h"
#include "brumel/containers/adttpl.h"
#include "libdirdb/dbadbs.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dirdb::rdbtest {

inline constexpr brm::typeid_t tid_rdbsvr = brm::typeid_t(3412);

// The largest block operation 19 serves.
inline constexpr xword_t rdbblockcap = 1u << 20;
// The phrase and version when the configuration names none.
inline constexpr const char* rdbstdphrase = "tiber@vosk";
inline constexpr const char* rdbstdversion = "2007Q1F";
// The server's site archive, in the home folder beside the one of a local
// engine of the same process (each engine opens its own exclusively).
inline constexpr const char* rdbsitefile = "rdbserver.web";
// The answer to every enquiry taken when the configuration names none.
inline constexpr const char* rdbenquiryreply = "Thank you. Your enquiry has been received.";

// What writesetup puts in the configuration.
struct rdbsetup_t {
    // The folder of the listing workspaces the engine serves.
    std::string listings;
    std::string dbkey = "dunfrip";
    // 0: the system chooses.
    xword_t port = 0;
    std::optional<std::string> phrase;
    std::optional<std::string> version;
    xword_t enquirycap = 1u << 16;
    // Without "&" or "=", which the configuration's items cannot hold.
    std::optional<std::string> enquiryreply;
    // User name and role.
    std::vector<std::pair<std::string, xword_t>> roles;
};

// Makes the data folder's subfolders and writes its configuration.
bool writesetup(const std::string& folder, const rdbsetup_t& setup);

// One call served.
struct rdbcall_t {
    xword_t op = 0;
    // The argument's shape: its type id; a union adds the held value's
    // shape in parentheses, a variant its elements' in brackets, as in
    // "60[59(68),9,68]".
    std::string shape;
    // The argument itself, detached.
    brm::union_t argument;
    // Replied with status ok.
    bool ok = false;
};

enum rdbfaultkind_t { rf_late, rf_failed, rf_othertype, rf_otherelement, rf_shortreply, rf_close, rf_hold };

struct rdbfault_t {
    rdbfaultkind_t kind = rf_failed;
    // The operation it waits for; 0: the next call of any.
    xword_t op = 0;
    // For otherelement: the element replaced.
    xword_t element = 0;
    // For late: the delay in milliseconds.
    xword_t delayms = 0;
    // The calls in turn that it meets.
    xword_t times = 1;
};

// The text form of an argument's shape (see rdbcall_t).
std::string shapeof(const brm::union_t& u);

// What the service and all its servers share: the engine, the settings
// read at start, the log and the armed fault.
struct rdbstate_s {
    dbadbs_t engine;
    std::string folder;
    brm::string_t phrase;
    brm::string_t version;
    xword_t enquirycap = 0;
    brm::string_t enquiryreply;
    std::vector<std::pair<brm::string_t, xword_t>> roles;

    std::mutex lock;
    std::condition_variable changed;
    std::vector<rdbcall_t> calls;
    std::optional<rdbfault_t> fault;
    bool halted = false;
    // A reply held by a hold fault, and its release.
    bool holding = false;
    bool released = false;
    // Guards the enquiry file.
    std::mutex enqlock;
};

// Reads the configuration of the state's folder into the state and powers
// its engine up, on a framework thread; port receives the configured port.
bool loadstate(rdbstate_s& state, xword_t& port);
// Makes the server's empty site archive in the home folder when missing.
bool makeserversite();

// The server of one connection.
class rdbsvr_t : public brm::rpcsvr_t {
public:
    static constexpr brm::typeid_t getdt() { return tid_rdbsvr; }
    brm::typeid_t getvt() const override { return tid_rdbsvr; }

    rdbsvr_t() = default;
    rdbsvr_t(const brm::serverinfo_t& info, rdbstate_s* state);
    rdbsvr_t(const rdbsvr_t& other) = default;
    rdbsvr_t& operator=(const rdbsvr_t& other) = default;
    ~rdbsvr_t() noexcept(false) override = default;

    static const rdbsvr_t& sample();
    static bool memsetable() { return false; }
    static bool comparable() { return false; }
    static bool serializable() { return false; }
    static brm::bias_t compare(const rdbsvr_t&, const rdbsvr_t&) { return brm::bias_t(brm::cmp_nd); }
    bool serialize(brm::packetbuf_t&, bool) const { return false; }
    bool deserialize(const brm::packetbuf_t&, xword_t&) { return false; }

    // A server of the state's service for the connection in the record.
    static brm::server_p make(const brm::serverinfo_t& info, rdbstate_s* state);
    brm::server_p createinstance(const brm::serverinfo_t& info) override;
    void servertini() override;
    bool serveridle() override;
    bool pullrequest() override;
    bool endpull() override;
    bool onperform(xword_t) override { return false; }
    bool onquery(xword_t, brm::union_t&) override { return false; }
    bool onnotify(xword_t, const brm::union_t&) override { return false; }
    // Answers the operation, applies an armed fault and logs the call.
    bool onexecute(xword_t id, const brm::union_t& argument, brm::union_t& result) override;

    // The operation alone, no fault and no log: false for an argument not
    // of the operation's shape, an unknown id or a failed engine call.
    bool answer(xword_t id, const brm::union_t& argument, brm::union_t& result);

private:
    rdbstate_s* m_state = nullptr;
};

// The service, its state and its control, for tests and the tools program.
// The controls run on a framework thread (a fake one when the caller is
// none).
class rdbserver_t {
public:
    explicit rdbserver_t(const std::string& folder);
    ~rdbserver_t();
    rdbserver_t(const rdbserver_t&) = delete;
    rdbserver_t& operator=(const rdbserver_t&) = delete;

    // Reads the configuration, powers the engine up and listens; false
    // when any of it fails.
    bool start();
    void stop();
    // The port listened on between a start and the next stop.
    std::string port();
    const std::string& folder() const { return m_state->folder; }
    // The packets the servers are inside of now.
    xword_t packetsbegun();

    std::vector<rdbcall_t> calls();
    void clearcalls();
    // Waits until at least n calls are logged, at most ms milliseconds.
    bool awaitcalls(size_t n, int ms);
    void setfault(const rdbfault_t& fault);
    // Waits until a hold fault holds a reply, at most ms milliseconds;
    // release lets it go.
    bool awaitheld(int ms);
    void release();

private:
    class svc_t;

    std::unique_ptr<rdbstate_s> m_state;
    std::unique_ptr<svc_t> m_service;
};

// Registers the server's descriptor (once).
void registerrdbsvr();

} // namespace dirdb::rdbtest

namespace dirdb::rdbtest {
class rdbsvr_p;
}

namespace brm {

template <>
struct tplrow<dirdb::rdbtest::tid_rdbsvr> {
    using value_t = dirdb::rdbtest::rdbsvr_t;
    using handle_t = dirdb::rdbtest::rdbsvr_p;
    static constexpr typeid_t hid = typeid_t(dirdb::rdbtest::tid_rdbsvr + tid_apphandleshift);
    static constexpr const char* name = "rdbsvr_t";
    static constexpr const char* hname = "rdbsvr_p";
    static constexpr typeid_t base = tid_rpcsvr;
};

} // namespace brm

namespace dirdb::rdbtest {

class rdbsvr_p : public brm::typed_p<tid_rdbsvr> {
public:
    using typed_p::typed_p;
    using typed_p::operator=;
};

} // namespace dirdb::rdbtest
