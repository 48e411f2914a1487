// dbacli: the listings client of the whole process. It owns the process's
// local listings engine and answers every listing request either from it or
// from a listings server, over one enciphered remote-call connection (the
// "rdb" service). Routed operations go to the server only while the web
// host is this machine, the client is connected (flag bit 1) and the
// server is not left alone (below).
//
// The rdb operations, each one execute call with the operation id as its
// code; records travel in their dbawrp forms, a key as a union holding the
// caller's value with its own type:
//
// | id | argument                                        | reply result        |
// |----|-------------------------------------------------|---------------------|
// | 1  | wrap1 (4 strings)                               | date_t              |
// | 2  | wrap2 (6 strings)                               | xword count         |
// | 4  | wrap2 (6 strings)                               | xword count         |
// | 5  | wrap2 (6 strings)                               | [union key, pospos] |
// | 6  | [union key, the 6 strings of wrap2]             | [union key, pospos] |
// | 7  | [union key, xword count, the 6 strings]         | [variant data, bool]|
// | 8  | [union index key, union key, variant wrap2 of   | [union value, bool] |
// |    | the data set, variant wrap2 of the index set]   |                     |
// | 9  | as 6                                            | as 5                |
// | 10 | strstr_t (installation id, "2007Q1F")           | string              |
// | 16 | [xword number, strstr_t, strid_t, variant first,| [variant, variant,  |
// |    | variant second]                                 | bool]               |
// | 17 | [strstr_t, union value, bool, bool]             | [bool, bool, bool]  |
// | 18 | strid_t                                         | ucard size          |
// | 19 | triple_t (strid_t, xword block, xword size)     | buffer_t            |
// | 21 | [installation id, name, phone, email, subject,  | string              |
// |    | comment] (6 strings)                            |                     |
//
// Every reply is read with exact type checks: a failed, late or ill-typed
// reply gives the operation's failure value; out arguments of a variant
// reply are written element by element, so the elements read before a
// misfit stay written. A reply variant shorter than the operation reads
// raises (after the client's mutex is released). Nothing is retried or
// reconnected by itself.
//
// The one connection is shared by every thread of the process: connecting,
// calling and disconnecting it are each one step under the client's lock,
// and so is a caller's whole errand on it (remotely: open the connection
// when it is closed, ask, close it again when the step opened it). Each
// step has a deadline of its own, set when it begins, which bounds its wait
// for the lock and every call in it: quickwait (or the read time-out when
// that is shorter) for the routed operations, which searches and pages
// make, for a download's size and each of its blocks, for the version
// query and the change to the server; logoutwait for a logout's
// synchronisation of the exclusion lists; the read time-out for the rest.
// A call's deadline bounds its whole time, however its bytes come, so a
// server that trickles holds the one connection no longer than a silent
// one. A caller's bound (within), such as a page's, bounds them too. A
// server that let a call's deadline pass, whether it said nothing, half a
// reply or its reply too slowly (the call itself tells so), is left alone
// for two minutes: its calls fail at once, as when it cannot be reached,
// the routed operations are the local engine's (that call's too), and no
// connection is made to it, until then or the next power-up.
//
// The connection comes from entry "rdbcli" of section "main": items
// "service", "host", "port" and "phrase" (the pass phrase, "tiber@vosk"
// when missing). The installation identifier is 32 hexadecimal digits of a
// random 128-bit value, made on first use and kept in "install.cfg" of the
// environment folder (section "main", entry "install").
#pragma once

#include "brumel/io/adtcfg.h"
#include "brumel/sync/adtlck.h"
#include "brumel/sync/adtrpc.h"
#include "brumel/text/adtsid.h"
#include "brumel/containers/adttpl.h"
#include "libdirdb/dbadbs.h"
#include "libdirdb/dbawrp.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace dirdb {

// The ids of the rdb operations.
enum rdbop_t : xword_t {
    rdb_getlistingdate = 1,
    rdb_getnlistings = 2,
    rdb_keycount = 4,
    rdb_keymin = 5,
    rdb_keysucc = 6,
    rdb_dnldata = 7,
    rdb_findindex = 8,
    rdb_searchmin = 9,
    rdb_getversion = 10,
    rdb_synch = 16,
    rdb_status = 17,
    rdb_querysize = 18,
    rdb_fetchblock = 19,
    rdb_postenquiry = 21,
};

class rdbclient_t : public brm::rpccli_t, public rdbwire_t {
public:
    BRM_SELFDESC(brm::tid_rdbclient, override)

    // Flag bit 1: connected to the listings server.
    static constexpr xword_t f_remote = 2;
    // The version of this release, sent with operation 10.
    static const string_t& release();
    // The longest the version query, the synchronisation of a logout and a
    // mode change wait, for the lock included.
    static const brm::period_t& quickwait();
    // The longest a logout's synchronisation waits, the lock included: well
    // short of what the program's stop gives a session to end, so that the
    // user's data is saved before the program ends.
    static const brm::period_t& logoutwait();

    static const rdbclient_t& sample();

    // The client that everything uses and the local engine it owns.
    static rdbclient_t& getrdbc();
    static dbadbs_t& getveskdbs();
    static string_t gettblname(const listid_t& listid);
    static string_t gettblname(const listid_t& listid, const string_t& suffix);

    rdbclient_t();
    rdbclient_t(const rdbclient_t& other);
    rdbclient_t& operator=(const rdbclient_t& other);
    ~rdbclient_t() override = default;

    // Power: the local engine and the connection of entry "rdbcli" (not
    // opened); false when the engine does not power up or the entry is
    // missing.
    bool powerup(const brm::config_t& cfg);
    // Closes the connection and shuts the local engine down; the client is
    // local afterwards.
    void shutdown();
    bool setsearchmode(searchmod_t mode);
    // True when the client is local afterwards. Local never waits on a
    // call to the server: the mode is local at once and the connection is
    // closed by the step that holds it, as that ends. Remote while the
    // server is left alone is refused at once.
    bool setlocal(bool local);
    // Also while the server is left alone.
    bool searchlocaldb() const;
    // Not while the server is left alone, nor while the calls are cut
    // (cutcalls, until the next power-up).
    bool connect() override;
    // Runs ask in one step with the connection open (see above), the
    // mode unchanged; false, without asking, when the lock is not had
    // within wait or the connection cannot be opened. The calls ask makes
    // are bounded by the step's deadline too.
    bool remotely(const brm::period_t& wait, const std::function<bool()>& ask);
    // Runs f with every call of this thread to the server, the wait for the
    // lock included, bounded by wait from now (within another bound, or a
    // step, by the sooner deadline): a page waits no longer than that.
    void within(const brm::period_t& wait, const std::function<void()>& f);
    // The server let a call's deadline pass less than two minutes ago, and
    // is left alone meanwhile: a search through it ends.
    bool isleftalone() const;

    // Routed.
    brm::date_t querydate(const listid_t& listid);
    // 0xFFFFFFFF when the count is not had.
    xword_t querycount(const dsetname_t& dset);
    bool keycount(const dsetname_t& dset, xword_t& count);
    pospos_t keymin(const dsetname_t& dset, union_t& key);
    pospos_t keysucc(const dsetname_t& dset, const rvalue_t& key, union_t& next);
    pospos_t searchmin(const dsetname_t& dset, const rvalue_t& key, union_t& found);
    bool dnldata(const dsetname_t& dset, const rvalue_t& key, xword_t count, brm::variant_t& data);
    bool findindex(const dsetname_t& data, const rvalue_t& key, const dsetname_t& index, const rvalue_t& ikey,
                   union_t& value);

    // Remote.
    bool status(const brm::strstr_t& pair, const rvalue_t& value, bool& first, bool& second);
    bool synch(xword_t number, const brm::strstr_t& pair, const brm::strid_t& id, brm::variant_t& first,
               brm::variant_t& second);
    string_t queryversion();
    bool querysize(const brm::strid_t& name, brm::ucard_t& size);
    bool fetchblock(const brm::strid_t& name, xword_t block, xword_t blocksize, brm::buffer_t& bytes);
    bool postenquiry(inquiry_t& enquiry);

    // Local: the engine of getveskdbs answers.
    bool querylca(const brm::strstr_t& base, const string_t& number, lcadata_t& data);
    xword_t slotcount(bool alt, const pospos_t& node);
    string_t slotlabel(bool alt, const pospos_t& node, xword_t slot);
    pospos_t mappath(bool alt, const path_t& folder);
    brm::archnodesl_t mapresource(bool alt, const path_t& folder, const string_t& name);
    pospos_t movefirst(bool alt, const brm::archnodesl_t& file, brm::ucard_t& key, brm::buffer_t& bytes);
    void movenext(bool alt, const brm::archnodesl_t& file, pospos_t& at, brm::ucard_t& key, brm::buffer_t& bytes);

protected:
    xword_t getflags() const { return flags.echo(); }
    bool getflags(xword_t mask) const { return (flags.echo() & mask) != 0; }
    void setflags(xword_t mask, bool on);
    void setflagsonoff(xword_t on, xword_t off);
    bool lockmutex() { return mutex.awaitlock(); }
    bool unlockmutex() { return mutex.unlock(); }
    // The standard parameters of an operation: none.
    static brm::variant_t getstdparams() { return brm::variant_t(); }

    brm::date_t rgetlistingdate(const listid_t& listid);
    xword_t rgetnlistings(const dsetname_t& dset);
    bool rkeycount(const dsetname_t& dset, xword_t& count);
    pospos_t rkeymin(const dsetname_t& dset, union_t& key);
    pospos_t rkeysucc(const dsetname_t& dset, const rvalue_t& key, union_t& next);
    bool rdnldata(const dsetname_t& dset, const rvalue_t& key, xword_t count, brm::variant_t& data);
    bool rfindindex(const dsetname_t& data, const rvalue_t& key, const dsetname_t& index, const rvalue_t& ikey,
                    union_t& value);
    pospos_t rsearchmin(const dsetname_t& dset, const rvalue_t& key, union_t& found);
    string_t rgetversion();
    bool rsynch(xword_t number, const brm::strstr_t& pair, const brm::strid_t& id, brm::variant_t& first,
                brm::variant_t& second);
    bool rstatus(const brm::strstr_t& pair, const rvalue_t& value, bool& first, bool& second);
    bool rquerysize(const brm::strid_t& name, brm::ucard_t& size);
    bool rfetchblock(const brm::strid_t& name, xword_t block, xword_t blocksize, brm::buffer_t& bytes);
    bool rpostenquiry(inquiry_t& enquiry);

    // Runs a remote member in a step of its own, bounded by wait (within
    // a step of the thread's, in that step by the sooner deadline): fail,
    // and nothing sent, when the mutex is not obtained in time; released
    // also when the member raises.
    template <class R, class F>
    R exchange(R fail, const brm::period_t& wait, F member);
    // A routed operation: local answers when searchlocaldb, else the remote
    // member in a step of shortwait, and local again when the server was
    // left alone meanwhile.
    template <class R, class L, class F>
    R routed(R fail, L local, F member);
    // Moves the client's clock on, for a test of how long a server is left
    // alone.
    void passtime(const brm::period_t& p);

private:
    // One execute call on an open connection; the reply's result in
    // result.
    bool call(rdbop_t op, const rvalue_t& argument, union_t& result);
    // A variant reply read into the members in order.
    bool callitems(rdbop_t op, const rvalue_t& argument, std::initializer_list<brm::lvalue_t> members);
    // Operations 2 and 4: a count.
    bool callcount(rdbop_t op, const dsetname_t& dset, xword_t& count);
    // Operations 5, 6 and 9: key and position.
    pospos_t callkeypos(rdbop_t op, const brm::variant_t& argument, union_t& key);
    // The identifier of this installation (see above).
    static string_t installid();

    // The clock of the steps' deadlines and of the left-alone mark: the
    // uptime in milliseconds, moved on by passtime.
    brm::ucard_t clock() const;
    // Left alone, or the calls cut.
    bool isquiet() const;
    // quickwait, or the read time-out when that is shorter.
    brm::period_t shortwait() const;
    // The close asked for by a change to the local listings, when no step
    // holds the lock (a step does it as it ends).
    void settle();

    brm::mutex_t mutex;
    brm::atomval_t flags;
    // The server is left alone until then (clock).
    std::atomic<brm::ucard_t> quietuntil{0};
    std::atomic<brm::ucard_t> skew{0};
    // A change to the local listings left the connection open.
    std::atomic<bool> dropasked{false};
    // The deadline of the step that holds the mutex (clock); only its
    // thread reads or writes it.
    brm::ucard_t stepby = 0;
};

} // namespace dirdb
