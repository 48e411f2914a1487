// engine: the search and filter engine of one user (searchengine_t, type
// 3027) and the result lists it works on (resultset_t, type 3032). The
// user object owns one engine and runs one query at a time on its thread,
// away from the browser session's thread:
//
// - a search walks one index table of the listing family through the
//   process's listings client (libdirdb/dbacli.h), tests each key and then
//   each listing's record against the patterns of the search form
//   (regexp.h), and collects the listings that pass;
// - a filter walks the user's base list and keeps the listings whose field
//   passes the filter form, or locates the next one in the current list.
//
// The engine reaches its owner only through the owner's callback object:
//
// | call    | code | argument                     | answer                  |
// |---------|------|------------------------------|-------------------------|
// | query   | 1    | the engine's resultset_t     | the owner's four lists  |
// |         |      | (lvalue_t)                   | copied into it          |
// | notify  | 3    | the engine's resultset_t     | true: the owner took    |
// |         |      | (rvalue_t)                   | them; the engine empties|
// |         |      |                              | its copies              |
// | execute | 1    | variant: bool1 check "Invalid| one bool1: the key is in|
// |         |      | Records", bool1 check        | a checked basket        |
// |         |      | "Blocked Records", the key   |                         |
// | execute | 2    | the phone number (string_t)  | one bool1: a local call |
//
// An owner that is missing, refuses a call or raises counts a key as in
// the basket and a number as not local, and leaves the lists as they were.
//
// The search form's fields, in the order they are prepared:
//
// | form name | bit | index table  | record element |
// |-----------|-----|--------------|----------------|
// | "occup"   | 32  | base "occup" | 16 occupation  |
// | "name"    | 1   | base "name"  | 1 full name    |
// | "street"  | 2   | base "street"| 5 street       |
// | "pcode"   | 8   | base "pcode" | 8 postal code  |
// | "phone"   | 16  | base "phone" | 10 phone       |
// | "city"    | 4   | base "city"  | 6 city         |
//
// base is the family's table base (its area code and category); the
// listings are in base "data"; all in the database "veskdb".
//
// The filter form: "field" (a record element, or a code: 98 the flags
// equal the value read as hexadecimal, 99 the listing key equals the value,
// 100 flag bit 1 and 101 the mark bit 0x10000 set as the value is not 0,
// 200 the phone a local number, 201 the key in "Blocked Records", 202 in
// "Invalid Records", each as the value is not 0, 300 the listing's page in
// the range "a-b" or "n", five listings a page), "value", "idxno" (where a
// locate starts), and the flags "regexp" (match the value as typed, else
// both upper-cased), "locate" and "mismatch" (keep what does not match).
//
// A search through the listings server ends when the server stops
// answering (the listings client leaves it alone after a call that missed
// its deadline), rather than going on with the local listings: the lists
// keep what was found until then, and the status says so.
//
// Threads: the session thread calls the setters, the forms' getters and
// getprogress; the engine's thread runs the body, and the owner's query
// and notify run on it without the lock. The lock guards the progress,
// the query and every step of a run; the session's setters queue for it
// and the body lets them in between two steps. getprogress never waits on
// a step, whose calls to the listings server may take seconds: it reads a
// copy of the progress that the body shows as a step goes (its own small
// lock, never held over a call). The mode word changes only by exchange.
// Texts handed to the session thread, and the family's names taken from
// it, are private copies. The owner sets a query only while the thread
// does not run.
#pragma once

#include "brumel/containers/adtmap.h"
#include "brumel/containers/adttpl.h"
#include "brumel/containers/adtvnt.h"
#include "brumel/sync/adtlck.h"
#include "brumel/sync/adtthd.h"
#include "brumel/text/adtsid.h"
#include "brumel/web/netcgi.h"
#include "libdirdb/dbarec.h"

namespace brm {
class callback_t;
class tuple_t;
} // namespace brm

namespace tolvane {

using brm::string_t;
using brm::xint_t;
using brm::xword_t;

// The codes of the engine's calls to its owner (see above).
inline constexpr xword_t oc_takelists = 1; // query
inline constexpr xword_t oc_givelists = 3; // notify
inline constexpr xword_t oc_inbasket = 1;  // execute
inline constexpr xword_t oc_islocal = 2;   // execute

// The user's result lists. List positions count elements: the listing at p
// has its record at p + 1, and the next listing begins at p + 2.
class resultset_t {
public:
    BRM_SELFDESC(brm::tid_resultset, virtual)

    static const resultset_t& sample();

    resultset_t() = default;
    resultset_t(const resultset_t& other) = default;
    resultset_t& operator=(const resultset_t& other) = default;
    virtual ~resultset_t() = default;

    // Makes every block private, nested ones included.
    void detach();

    // After a filter: a listing's position in the current list (xword_t)
    // to its position in the base list (xword_t), ascending.
    brm::map_t lookup;
    // Where the pages resume: after a locate the located listing's
    // position, -1 after a filter.
    xint_t resume = -1;
    // The listings shown: the listing key (string_t), then its record
    // (tuple_t), for each.
    brm::variant_t current;
    // What filters start from: after a search, a copy of the current list.
    brm::variant_t base;
};

class searchengine_t : public brm::pump_t {
public:
    BRM_SELFDESC(brm::tid_searchengine, override)

    // The mode bits.
    static constexpr xword_t mode_search = 1;
    static constexpr xword_t mode_filter = 2;
    // A limit that is none.
    static constexpr xword_t nolimit = 0xFFFFFFFFu;

    static const searchengine_t& sample();

    // A thread of its own, of the default stack size.
    searchengine_t() : pump_t(0, 0, false) {}
    searchengine_t(const searchengine_t& other) = default;
    searchengine_t& operator=(const searchengine_t& other) = default;
    // The owner stops and joins the thread first.
    ~searchengine_t() noexcept(false) override = default;

    // The owner's callback object; null detaches it.
    void setcallback(brm::callback_t* owner);
    void setlistid(const string_t& province, const string_t& community, const string_t& npa,
                   const string_t& category);
    // A search for at most limit listings (nolimit: all), with the list
    // source pair and the text kept beside the query.
    void setsearch(const brm::strstr_t& source, const string_t& text, xword_t limit, const brm::cgienv_t& form);
    void setfilter(const brm::cgienv_t& form);
    // The listings found and the percent done of the current run, and the
    // status text, as the run last showed them; false, the outputs
    // untouched, when the lock cannot be had.
    bool getprogress(xword_t& found, xword_t& percent, string_t& status);
    // The last run was a search that ended because the listings server
    // stopped answering.
    bool wasunanswered() const { return m_unanswered.echo() != 0; }
    bool getsearchform(brm::cgienv_t& form) const;
    // The limit and the text of the query set last (the session thread's).
    xword_t getlimit() const { return m_limit; }
    const string_t& getquerytext() const { return m_querytext; }
    const dirdb::listid_t& getfamily() const { return m_family; }
    bool getfilterform(brm::cgienv_t& form) const;

    // One run: the owner's lists in, the query's steps, the lists back.
    void threadproc() override;
    bool noreturn() const override { return false; }
    bool resilient() const override { return true; }

private:
    struct search_s;
    struct filter_s;

    // The lock for a session-thread call, queued so that the body lets it
    // in before its next step.
    bool takelock();
    // A new query: its mode, limit and form, the progress cleared.
    void setquery(xword_t mode, xword_t limit, const brm::cgienv_t& form);
    // A stop or kill has been asked of the running loop.
    bool stopasked() const;
    // Copies the progress for getprogress; under the lock, or while the
    // thread does not run.
    void showprogress();
    // A search through the server that the server no longer answers.
    bool unanswered(search_s& s) const;

    bool searchstep(search_s& s);
    bool preparesearch(search_s& s);
    void fetchrecords(search_s& s, const string_t& key);
    bool otherfields(search_s& s, const brm::tuple_t& record) const;
    bool filterstep(filter_s& f);
    bool preparefilter(filter_s& f);
    // Whether the listing passes; false when it cannot be tested.
    bool elementtest(filter_s& f, const brm::tuple_t& record, bool& passes) const;
    bool codetest(filter_s& f, const brm::union_t& key, const brm::tuple_t& record, bool& passes);

    // The owner's answers, or what counts without one.
    bool inbasket(bool invalid, bool blocked, const brm::union_t& key);
    bool islocal(const string_t& number);

    brm::mutex_t m_lock{false};
    brm::atomval_t m_mode{0};
    xword_t m_found = 0;
    xword_t m_percent = 0;
    xword_t m_limit = nolimit;
    string_t m_status;
    string_t m_querytext;
    brm::cgienv_t m_form;
    dirdb::listid_t m_family;
    resultset_t m_result;
    brm::callback_t* m_owner = nullptr;
    brm::cgienv_t m_lastsearch;
    brm::cgienv_t m_lastfilter;
    brm::strstr_t m_querysource;
    // The session-thread calls waiting for the lock (its number word).
    brm::basiclock_t m_queued;
    // The progress as getprogress reads it, and its lock.
    brm::mutex_t m_shownlock{false};
    xword_t m_shownfound = 0;
    xword_t m_shownpercent = 0;
    string_t m_shownstatus;
    // 1: see wasunanswered.
    brm::atomval_t m_unanswered{0};
};

} // namespace tolvane
