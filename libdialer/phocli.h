// phocli: the phone client. It owns a phone line controller and drives it
// directly (local mode) or forwards each operation to a phone server over
// an rph connection (remote mode; phosvc serves it). It also holds the rph
// wire forms of the records the protocol carries. Each record travels as a
// union holding one variant whose elements are, in order:
//
// | record      | element | type              | member       |
// |-------------|---------|-------------------|--------------|
// | `lcadata_t` | 0       | string_t          | `info`       |
// |             | 1       | map_t             | `lcamap`     |
// |             | 2       | strstr_t          | `npanxx`     |
// |             | 3       | strstr_t          | `exchange`   |
// | `telvol_t`  | 0       | xword_t           | `micgain`    |
// |             | 1       | bool              | `onhold`     |
// |             | 2       | xword_t           | `rxgain`     |
// |             | 3       | xword_t           | `spkgain`    |
// |             | 4       | xword_t           | `txgain`     |
// | `vesklca_t` | 0       | string_t          | `glpostfix`  |
// |             | 1       | string_t          | `glprefix`   |
// |             | 2       | xword_t           | `hoverelay`  |
// |             | 3       | union_t: the      | `lcadata`    |
// |             |         | `lcadata_t` form  |              |
// |             | 4       | string_t          | `ldpostfix`  |
// |             | 5       | string_t          | `ldprefix`   |
// |             | 6       | bool              | `nolongd`    |
// |             | 7       | bool              | `nolocal`    |
// |             | 8       | xword_t           | `ttydevno`   |
// |             | 9       | bool              | `usearea`    |
//
// The `lcadata_t` order is not the rdb wire's (dbawrp). An unwrap reads
// the elements in order, each of exactly its type, and stops with false at
// the first that differs, the members before it read; a variant too short
// raises from the variant.
//
// The rph operations, each one execute call with the operation id as its
// code; an operation without arguments sends xword_t 0:
//
// | id | argument                                   | reply result           |
// |----|--------------------------------------------|------------------------|
// | 1  | isready: 0                                 | bool                   |
// | 2  | isbcasting: 0                              | bool                   |
// | 3  | islocalno: number string                   | bool                   |
// | 4  | hassupdev: 0                               | bool                   |
// | 5  | getrundemo: 0                              | bool                   |
// | 6  | getvolume: 0                               | `telvol_t` form        |
// | 7  | getstate: 0                                | `vesklca_t` form       |
// | 8  | getdevname: 0                              | string                 |
// | 9  | setdevinfo: [xword count, vector numbers]  | bool                   |
// | 16 | setenv: [`lcadata_t` form, cgienv_t, bool] | bool                   |
// | 17 | stopphone: 0                               | bool                   |
// | 18 | pausephone: 0                              | bool                   |
// | 19 | resumephone: 0                             | bool                   |
// | 20 | sendbcast: [bool wait, number, variant]    | bool                   |
// | 21 | perform: xword line command                | bool                   |
// | 22 | perform: [xword line command, variant]     | bool                   |
// | 23 | onestep: bool wait                         | bool                   |
// | 24 | polldev: xword seconds                     | bool                   |
// | 25 | doxform: [number, bool apply rules]        | [bool, number string]  |
// | 32 | startphone: 0                              | bool                   |
// | 33 | restartphone: 0                            | bool                   |
//
// Remote calls never retry: a failed, late or ill-typed reply gives the
// operation's failure value (false, an all-zero volume, a default dialing
// environment, an empty string).
#pragma once

#include "brumel/io/adtcfg.h"
#include "brumel/sync/adtlck.h"
#include "brumel/sync/adtrpc.h"
#include "libdialer/pholin.h"

namespace dialer {

// The ids of the rph operations.
enum rphop_t : brm::xword_t {
    rph_isready = 1,
    rph_isbcasting = 2,
    rph_islocalno = 3,
    rph_hassupdev = 4,
    rph_getrundemo = 5,
    rph_getvolume = 6,
    rph_getstate = 7,
    rph_getdevname = 8,
    rph_setdevinfo = 9,
    rph_setenv = 16,
    rph_stopphone = 17,
    rph_pausephone = 18,
    rph_resumephone = 19,
    rph_sendbcast = 20,
    rph_perform = 21,
    rph_performwith = 22,
    rph_onestep = 23,
    rph_polldev = 24,
    rph_doxform = 25,
    rph_startphone = 32,
    rph_restartphone = 33,
};

class rphclient_t : public brm::rpccli_t {
public:
    BRM_SELFDESC(brm::tid_rphclient, override)

    // Flag word: connected to a phone server.
    static constexpr brm::xword_t remote = 2;

    static const rphclient_t& sample();

    rphclient_t();
    // The controller is never copied: a copy gets a new one.
    rphclient_t(const rphclient_t& other);
    rphclient_t& operator=(const rphclient_t& other);
    ~rphclient_t() override = default;

    brm::bias_t comparewith(const rphclient_t& other) const { return m_phone.comparewith(other.m_phone); }

    static brm::union_t wrap(const dirdb::lcadata_t& lca);
    static brm::union_t wrap(const telvol_t& vol);
    static brm::union_t wrap(const vesklca_t& env);
    static bool unwrap(const brm::union_t& u, dirdb::lcadata_t& lca);
    static bool unwrap(const brm::union_t& u, telvol_t& vol);
    static bool unwrap(const brm::union_t& u, vesklca_t& env);

    bool powerup(const brm::config_t& cfg);
    void powerdown();
    bool islocal() const { return (m_flags.echo() & remote) == 0; }
    bool setlocal(bool local);

    bool isready();
    bool isbcasting();
    bool islocalno(const brm::string_t& number);
    bool hassupdev();
    bool getrundemo();
    telvol_t getvolume();
    vesklca_t getstate();
    brm::string_t getdevname();
    void setdevinfo(brm::xword_t count, const brm::vector_t& demos);
    bool setenv(const dirdb::lcadata_t& lca, const brm::cgienv_t& form, bool scan);
    // With scan, the modem looked for on port only alone (pholin_t::setenv);
    // a phone server, which takes no port, looks on every one.
    bool setenv(const dirdb::lcadata_t& lca, const brm::cgienv_t& form, bool scan, brm::xword_t only);
    bool stopphone();
    bool pausephone();
    bool resumephone();
    bool startphone();
    bool restartphone();
    bool broadcast(bool waitanswer, brm::string_t& number, const brm::variant_t& params);
    bool doxform(brm::string_t& number, bool applyrules);
    // One step of the controller, waiting for an event when wait is set.
    void stroke(bool wait = true) { onestep(wait); }
    // The controller's waitevent, which another thread may call beside the
    // owner's calls; remote mode has nothing to wait on and answers true.
    bool waitevent(brm::xword_t ms) const { return !islocal() || m_phone.waitevent(ms); }
    bool istalking() const { return true; }

    bool setgain(const brm::variant_t& args) { return perform1(brm::lop_resetgain, args); }
    bool dropcall() { return perform1(brm::lop_dropcall); }
    bool holdcall(const brm::variant_t& args) { return perform1(brm::lop_hold, args); }
    bool unholdcall() { return perform1(brm::lop_unhold); }
    bool makecall(const brm::variant_t& args) { return perform1(brm::lop_makecall, args); }
    bool stopsound(const brm::variant_t& args) { return perform1(brm::lop_stop, args); }
    bool playsound(const brm::variant_t& args) { return perform1(brm::lop_play, args); }
    bool recordsound(const brm::variant_t& args) { return perform1(brm::lop_record, args); }
    bool flashcall(const brm::variant_t& args) { return perform1(brm::lop_flashcall, args); }
    bool dialcall(const brm::variant_t& args) { return perform1(brm::lop_dialcall, args); }

protected:
    // The connection of entry "rphcli" of section "main": a stream to its
    // service, host and port, nothing connected; false without the entry.
    bool setcfg(const brm::config_t& cfg);
    void setflags(brm::xword_t mask, bool on);
    void onestep(bool wait);
    void polldev(brm::xword_t seconds);
    bool perform1(brm::lineop_t op);
    bool perform1(brm::lineop_t op, const brm::variant_t& args);
    bool lockmutex() { return m_mutex.awaitlock(); }
    bool unlockmutex() { return m_mutex.unlock(); }

    bool risready() { return askflag(rph_isready); }
    bool risbcasting() { return askflag(rph_isbcasting); }
    bool rislocalno(const brm::string_t& number);
    bool rhassupdev() { return askflag(rph_hassupdev); }
    bool rgetrundemo() { return askflag(rph_getrundemo); }
    telvol_t rgetvolume();
    vesklca_t rgetstate();
    brm::string_t rgetdevname();
    void rsetdevinfo(brm::xword_t count, const brm::vector_t& demos);
    bool rsetenv(const dirdb::lcadata_t& lca, const brm::cgienv_t& form, bool scan);
    bool rstopphone() { return askflag(rph_stopphone); }
    bool rpausephone() { return askflag(rph_pausephone); }
    bool rresumephone() { return askflag(rph_resumephone); }
    bool rstartphone() { return askflag(rph_startphone); }
    bool rrestartphone() { return askflag(rph_restartphone); }
    bool rsendbcast(bool waitanswer, const brm::string_t& number, const brm::variant_t& params);
    bool rperform(brm::lineop_t op);
    bool rperform(brm::lineop_t op, const brm::variant_t& args);
    void ronestep(bool wait);
    void rpolldev(brm::xword_t seconds);
    bool rdoxform(brm::string_t& number, bool applyrules);

private:
    // One execute call; the reply's result in result.
    bool call(rphop_t op, const brm::union_t& argument, brm::union_t& result);
    // An operation whose reply is one bool; false on any failure.
    bool askflag(rphop_t op, const brm::union_t& argument);
    bool askflag(rphop_t op);
    // An operation whose reply is a record's form; the default record on
    // any failure.
    template <class R>
    R askrecord(rphop_t op);
    // Runs a remote member under the mutex; fail when it is not obtained.
    template <class R, class F>
    R exchange(R fail, F member);

    brm::mutex_t m_mutex;
    brm::atomval_t m_flags;
    pholin_t m_phone;
};

} // namespace dialer
