// user: the user of one browser session (user_t, type 3025). A session
// holds one by value; it is empty until a login names a user and a
// project, then holds that project's store open, owns the user's two
// worker threads (the search and filter engine, engine.h, and the phone
// client thread, phone.h) and keeps the user's working lists.
//
// The project store lives under the environment folder of the listings
// library (libdirdb/dbacfg.h):
//
//   envi/usr/<user>/projects/default.dbs          the default project
//   envi/usr/<user>/projects/<project>/<project>.dbs
//
// one workspace holding the database "veskdb", keyed by the user's
// password (its cipher is obfuscation; a wrong password fails because the
// database does not open). A user or project name is one path component of
// 1 to 64 characters: no "/", "\", NUL or control character, not "." or
// ".." and not starting with "."; any other name fails as an unknown user
// does, and creates nothing.
//
// The "config" table of the store, key (string_t) to a value of any type;
// a reader asks for the type that was stored:
//
// | key                         | value    | meaning                      |
// |-----------------------------|----------|------------------------------|
// | "settings"                  | cgienv_t | the settings form            |
// | "env.filter"                | cgienv_t | the engine's filter form     |
// | "env.audio", "env.bcast",   | cgienv_t | always empty                 |
// | "env.email"                 |          |                              |
// | "P0" .. "P9", "PA" .. "PE"  | string_t | quick-dial numbers           |
// | "ndnc"                      | string_t | the last record number, 8    |
// |                             |          | upper-case hex digits        |
// | "mark/" source name "."     | any      | the bookmark of a list       |
// | source value                |          |                              |
//
// The engines reach the user only through its callback object:
//
// | call    | code | argument               | result   | effect            |
// |---------|------|------------------------|----------|-------------------|
// | query   | 1    | -                      | resultset| the four lists out|
// | notify  | 1    | record (tuple_t)       | -        | report "EM" logged|
// | notify  | 2    | record (tuple_t)       | -        | report "BC" logged|
// | notify  | 3    | resultset_t            | -        | the four lists in |
// | execute | 1    | variant: bool check    | bool1    | the key is in a   |
// |         |      | "Invalid Records", bool|          | list asked for    |
// |         |      | check "Blocked         |          |                   |
// |         |      | Records", the key      |          |                   |
// | execute | 2    | the number (string_t)  | bool1    | a local number    |
//
// Every other code, and perform, answers false.
//
// Threads: every operation runs on the session thread and takes no lock,
// except hasuser, which the server thread asks for its idle test (a flag
// set beside the name). The callbacks run on the engine's thread: the
// search engine reads and replaces the lists while it runs, and the
// session's pages leave the lists alone until its thread has stopped.
#pragma once

#include "brumel/containers/adtmap.h"
#include "brumel/containers/adtvnt.h"
#include "brumel/core/adtcbk.h"
#include "brumel/db/poddbs.db.h"
#include "brumel/io/adtcfg.h"
#include "brumel/text/adtdte.h"
#include "brumel/text/adtsid.h"
#include "brumel/web/netcgi.h"
#include "libdirdb/dbarec.h"
#include "tolvane/engine.h"
#include "tolvane/phone.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace tolvane {

// What the login page hands over.
struct loginreq_t {
    // Create a new user.
    bool registering = false;
    string_t user;
    string_t project;
    string_t password;
    // The client's address, carried along.
    string_t address;
    // The session's configuration, for the phone client.
    brm::config_t config;
};

class user_t : public brm::system_t {
public:
    BRM_SELFDESC(brm::tid_user, virtual)

    // The longest user or project name.
    static constexpr xword_t maxname = 64;

    static const user_t& sample();

    user_t();
    // The copy's engines call back into the copy.
    user_t(const user_t& other);
    // The callback table and the engines' callbacks stay this object's.
    user_t& operator=(const user_t& other);
    // Stops and joins both threads, then detaches the engines.
    virtual ~user_t() noexcept(false);

    // A user or project name that stays one component of its folder.
    static bool isgoodname(const string_t& name);

    bool login(const loginreq_t& request);
    bool logout();
    bool hasuser() const { return m_named.load(std::memory_order_acquire); }
    // made: the folders it made, outermost first, kept even on a refusal.
    bool openproject(bool registering, const string_t& user, const string_t& project, brm::file_t& store,
                     std::vector<brm::path_t>& made);
    // created: the store's file was made here.
    bool openstore(const string_t& password, const brm::file_t& store, bool& created);
    // trash: the store's file is deleted rather than kept.
    void closestore(bool trash = false);

    // The store's tables, created on first use and kept open until logout.
    bool gettable(bool dups, const string_t& name, brm::table_p& table);
    bool gettable(const string_t& name, brm::table_p& table) { return gettable(false, name, table); }
    // Commits the table's updates. A commit that fails (a full disk) leaves
    // the file at its last commit, and the store takes no further commit,
    // its close included, until it is opened again: no later write builds
    // on what never reached the file. What the failed step changed in
    // memory is dropped with it, so that nothing lists it either.
    bool commit(brm::table_t& table);
    bool hasstorefailed() const { return m_storefailed.load(std::memory_order_acquire); }
    bool droptable(const string_t& name);
    bool getconfig(const string_t& key, const brm::lvalue_t& value);
    // Without commit the value reaches the file with the table's next
    // commit.
    bool putconfig(bool commit, const string_t& key, const brm::rvalue_t& value);
    bool removeconfig(const string_t& key);
    string_t getconfigstr(const string_t& key);
    bool setconfigvalue(const string_t& key, const brm::rvalue_t& value) { return putconfig(true, key, value); }
    bool getsettings(brm::cgienv_t& form);
    // The settings fields that go to the modem as they are typed.
    static constexpr const char* dialfields[] = {"glprefix", "glpostfix", "ldprefix", "ldpostfix", "accessno",
                                                 "pincode"};
    // The first field of a settings form that cannot be right, empty when
    // none: "npanxx" that is not six digits once normalised, or a field of
    // dialfields with a character the modem does not dial.
    string_t badsetting(const brm::cgienv_t& form);
    // The local calling area of the form's "npanxx"; false when the zone
    // data does not know it (every number is then dialled long distance).
    bool findlca(const brm::cgienv_t& form, dirdb::lcadata_t& lca);
    // Stores the form and hands it to the phone line: the page that posts
    // it checks it with badsetting first.
    bool applysettings(const brm::cgienv_t& form);
    bool saveenv();
    bool loadenv();

    // The exclusion lists: each flag asked for comes back true when the key
    // is in that list ("Invalid Records", "Blocked Records").
    bool checkrecord(const string_t& key, bool& invalid, bool& blocked);
    // The record's listing key (name "#" phone) is in neither list.
    bool isdialable(const brm::tuple_t& record);

    // ---- the lists, baskets and exclusion lists; records and follow-ups
    // The current list and the base list it was filtered from hold pairs:
    // a listing key (name "#" phone) and its record tuple. Positions are
    // the even indexes of the keys. A basket is the store's table
    // "basket/" + name, its count kept in "baskets"; its follow-ups are in
    // "action/basket/" + name, keyed by the due date (duplicates kept).
    // Five records a page.
    xword_t getpagecount() const;
    const brm::strstr_t& getbasket() const { return m_source; }
    void setsource(const string_t& name, const string_t& value);
    // The list is a loaded basket: its source has no name.
    bool isbasketlist() const { return m_source.getname().isempty(); }
    void defilter();
    void pinlist();
    void clearlist();
    static string_t baskettable(const string_t& name);
    static string_t basketname(const string_t& table);
    // Basket names with their record counts: a list of strid_t.
    bool listbaskets(brm::slist_t& list);
    // An empty basket is loaded with the blank record "#".
    bool loadbasket(const string_t& name);
    // Keep the records the basket does not hold, or only those it holds.
    bool diffbasket(const string_t& name) { return filterbasket(name, true); }
    bool crossbasket(const string_t& name) { return filterbasket(name, false); }
    bool updatebasket(const string_t& name) { return changebasket(name, m_currentlist, bc_update); }
    bool replacebasket(const string_t& name) { return changebasket(name, m_currentlist, bc_replace); }
    bool cleanbasket(const string_t& name) { return changebasket(name, m_currentlist, bc_clean); }
    // The basket, its follow-ups, its bookmark and its count.
    bool purgebasket(const string_t& name);
    // The loaded basket, or the one named after today in the browser's
    // time, where records saved from a search go.
    string_t currentbasket() const;
    string_t currentbaskettable() const { return baskettable(currentbasket()); }
    bool fetchbasket(const string_t& name, brm::variant_t& list);
    bool isexcluded(const string_t& key);
    bool setblocked(const string_t& key, const brm::tuple_t& record, bool add);
    bool setinvalid(const string_t& key, const brm::tuple_t& record, bool add);
    // Sends "Invalid Records" to the listings server and stores what it
    // hands back as "New Invalid Records"; the listings client is left in
    // the mode it had.
    bool trysynch();
    bool synchexclusions();
    bool markrecord(xint_t position, bool on);
    bool setexclusion(bool blocked, xint_t position, bool add);
    bool saverecord(xint_t position, const string_t& key, const brm::tuple_t& record, bool isnew);
    // Puts the record in the exclusion list its call result names.
    bool applycallresult(const string_t& key, const brm::tuple_t& record);
    bool updatelistentry(xint_t position, const string_t& key, const brm::tuple_t& record, bool isnew);
    // With follow-ups: true when next is a due follow-up, shown before the
    // walk resumes.
    bool findnextrecord(bool followups, xint_t position, xint_t& next);
    xint_t nextrecord(bool followups, xint_t position);
    void resetresume() { m_resume = -1; }
    string_t newrecordid();
    bool getbookmark(const brm::lvalue_t& value);
    bool setbookmark(const brm::rvalue_t& value);

    // The current list's files (userfiles.cpp): with csv true the CSV
    // file, else the records file enciphered with the pass phrase
    // (userfiles.h). False with the message to show; a refused import
    // leaves the lists as they were, a CSV import that could not take
    // every line gives the lines it took and says how many it did not.
    bool exportcsv(bool csv, const string_t& passphrase, brm::streak_t& file, string_t& message);
    bool importcsv(bool csv, const string_t& passphrase, brm::streak_t& file, string_t& message);
    // One CSV line into the record, column by column; false at the first
    // column that breaks its rule (a follow-up date that is none), the
    // columns before it stored.
    bool parsecsvline(const string_t& line, const string_t& separator, const string_t& trim,
                      brm::tuple_t& record) const;

    const string_t& getusername() const { return m_username; }
    // The name as another thread may read it (the program's end names the
    // user of a session it could not wait for): a copy of its own.
    string_t sharedname() const;
    const string_t& getprojectname() const { return m_projectname; }
    const brm::variant_t& getreportlist() const { return m_reportlist; }
    xint_t getcurrent() const { return m_current; }
    void setcurrent(xint_t index) { m_current = index; }
    const brm::variant_t& getcurrentlist() const { return m_currentlist; }
    const brm::variant_t& getbaselist() const { return m_baselist; }
    const brm::map_t& getlookup() const { return m_lookup; }
    xint_t getresume() const { return m_resume; }
    void setlistid(bool flag, const string_t& province, const string_t& community, const string_t& npa,
                   const string_t& category);
    bool setsearchmode(xword_t mode);
    brm::date_t getlistdate();
    xword_t countrecords();
    bool querynewversion(string_t& version);
    // Posts the enquiry to the listings server, which writes its answer
    // into the reply; nothing is kept here.
    bool postenquiry(dirdb::inquiry_t& enquiry);

    // The browser's zone: the offset in days between it and this machine.
    void settimebias(const string_t& hours);
    double gettimebias() const { return m_timebias; }
    bool str2date(const string_t& text, brm::date_t& date) const;
    string_t date2str(const brm::date_t& date, const string_t& pattern) const;
    brm::date_t tolocal(const brm::date_t& date) const { return brm::date_t(date, -m_timebias); }
    brm::date_t fromlocal(const brm::date_t& date) const { return brm::date_t(date, m_timebias); }
    bool getreportform(brm::cgienv_t& form) const;
    bool geteventform(brm::cgienv_t& form) const;
    bool seteventform(const brm::cgienv_t& form);

    // The search engine.
    void preparesearch(const brm::strstr_t& source, const string_t& text, xword_t limit,
                       const brm::cgienv_t& form);
    bool preparefilter(const brm::cgienv_t& form);
    bool startsearch(bool wait) { return m_engine.control(brm::ctl_start, !wait); }
    bool stopsearch(bool wait) { return m_engine.control(brm::ctl_stop, !wait); }
    bool pausesearch(bool wait) { return m_engine.control(brm::ctl_pause, !wait); }
    bool resumesearch(bool wait) { return m_engine.control(brm::ctl_resume, !wait); }
    bool getsearchform(brm::cgienv_t& form) const { return m_engine.getsearchform(form); }
    bool getfilterform(brm::cgienv_t& form) const { return m_engine.getfilterform(form); }
    bool getprogress(xword_t& found, xword_t& percent, string_t& status)
    {
        return m_engine.getprogress(found, percent, status);
    }

    // The phone client. Without a line a call or a dial asked for looks
    // for it again (hasline): placed when the line is found in the moment
    // the scan is waited for, else refused, and the user calls once the
    // main frame shows it.
    bool makecall(const brm::tuple_t& record, xword_t argument);
    bool dialnumber(const string_t& number, xword_t argument);
    bool hasline();
    // No line here while another session holds the modem.
    bool islineheld() { return m_phone.isheldelsewhere(); }
    // The session's idle test, by which its line goes to another session
    // that asks, and its ask to end while a call runs (phone.h); none: the
    // line is kept.
    void setidletest(const phoneclient_t::idletest_t& test, const phoneclient_t::yieldask_t& ask)
    {
        m_phone.setidletest(test, ask);
    }
    void hangup();
    bool flashcall(xword_t argument);
    void setgain(xword_t index, xword_t value, bool flag);
    bool startsound(const brm::cgienv_t& form) { return m_phone.startsound(form); }
    bool stopsound(bool flag) { return m_phone.stopsound(flag); }
    bool hassupdev() { return m_phone.hassupdev(); }
    bool getrundemo() { return m_phone.getrundemo(); }
    bool islocalno(const string_t& number) { return m_phone.islocalno(number); }
    bool doxform(string_t& number, bool keepplus) { return m_phone.doxform(number, keepplus); }
    void getvolume(dialer::telvol_t& volume) { volume = m_phone.getvolume(); }
    string_t getdevname() { return m_phone.getdevname(); }
    // The modem is being looked for: until the scan ends there is no line.
    bool islooking() const { return m_phone.isscanning(); }
    // A call is posted or runs on the line.
    bool iscalling() const { return (m_phone.getflags() & phoneclient_t::f_call) != 0; }
    xword_t getcallbeat() const { return m_phone.getcallbeat(); }
    brm::strstr_t getphonestate() { return m_phone.getstate(); }
    void setdevinfo(xword_t count, const string_t& text) { m_phone.setdevinfo(count, text); }

    // Both threads.
    bool enginespaused() const { return m_phone.haspaused() && m_engine.haspaused(); }
    void stopengines(bool wait);
    bool enterbroadcast(const brm::cgienv_t&) { return true; }
    // Refused: raises 0x80000005.
    [[noreturn]] bool startbroadcast();

    // The callback object and the engines, for the tests of the wiring.
    brm::udfcbk_t<user_t>& getcallback() { return m_callback; }
    const phoneclient_t& getphone() const { return m_phone; }
    const searchengine_t& getengine() const { return m_engine; }

    // ---- call reports and the diary (diary.cpp)
    // Call reports: "reports" maps (user, time logged) to (code, record).
    bool logreport(const brm::tuple_t& record, const string_t& code);
    bool addreport(const string_t& user, const brm::tuple_t& record, const string_t& code);
    // Without a user name, every user's entries between the dates.
    bool findreports(const string_t& user, const brm::cgienv_t& form, const brm::date_t& from,
                     const brm::date_t& to, bool shift, brm::variant_t& list);
    bool zoomreport(xint_t position);
    bool purgereports();
    // The report list as a data file, and back: entries of another shape
    // are skipped, future follow-ups of the records go to the diary.
    bool exportreports(const string_t& passphrase, brm::streak_t& file, string_t& message);
    bool importreports(const string_t& passphrase, brm::streak_t& file, string_t& message);
    // One new key, committed; the key taken answers false.
    bool putone(const string_t& table, const brm::rvalue_t& key, const brm::rvalue_t& value);
    // Key, value pairs replacing equal keys; whether the commit succeeds.
    bool putall(const string_t& table, const brm::variant_t& list, bool dups);

    // Calendars ("calends") and their events ("diary/" + calendar), one
    // event per time. An empty calendar name is the user's own calendar.
    string_t firstcalendar();
    bool listcalendars(brm::slist_t& list);
    bool addcalendar(const string_t& name);
    bool removecalendar(const string_t& name);
    // shift: the time is the browser's and moves to this machine's first.
    bool addevent(const string_t& calendar, const brm::date_t& time, bool shift, const string_t& label,
                  const string_t& text, bool isprivate);
    // The same; on failure the message says why: the calendar holds an
    // event at that time, or the store could not keep it.
    bool addevent(const string_t& calendar, const brm::date_t& time, bool shift, const string_t& label,
                  const string_t& text, bool isprivate, string_t& message);
    // The follow-up of a record as a private event; always true.
    bool addrecordevent(const string_t& calendar, const brm::date_t& time, bool shift, const brm::tuple_t& record);
    bool deleteevent(const string_t& calendar, const brm::date_t& time);
    bool deleteevents(const string_t& calendar, const brm::variant_t& list);
    // A calendar without a table has no events; none is made for it.
    bool findevents(const string_t& calendar, const brm::date_t& from, const brm::date_t& to, bool shift,
                    brm::variant_t& list);
    bool queryevents(string_t& calendar, brm::variant_t& list);
    // Twelve masks of the days with events, January first.
    string_t getyearmap(xint_t year, const string_t& calendar);
    // A period of the user's own days (10 today, 20 yesterday; 11, 21 the
    // week from Sunday; 12, 22 the month; 13, 23 the year), in the
    // browser's time: searches shift it.
    bool getperiod(xword_t code, brm::date_t& from, brm::date_t& to) const;
    // The stored query's calendar name and events as a data file, and
    // back: events of another shape are skipped.
    bool exportevents(const string_t& passphrase, brm::streak_t& file, string_t& message);
    bool importevents(const string_t& passphrase, brm::streak_t& file, string_t& message);

private:
    // ---- call reports and the diary (diary.cpp)
    // A table the store already holds, opened without making one; found
    // false when there is none.
    bool findtable(const string_t& name, brm::table_p& table, bool& found);
    // The calendar's table after removals: committed while events remain,
    // else dropped with the calendar's name.
    bool settlecalendar(const string_t& calendar, brm::table_p& table);

    // Sets the user's name and the flag hasuser reads.
    void setusername(const string_t& name);
    void registercallbacks();
    bool onquery(xword_t code, brm::union_t& data, const brm::lvalue_t& result);
    bool onnotify(xword_t code, brm::union_t& data, const brm::rvalue_t& argument);
    bool onexecute(xword_t code, brm::union_t& data, const brm::rvalue_t& argument, const brm::lvalue_t& result);
    void takelists(const resultset_t& lists);
    // Places the call command and starts the phone client thread.
    bool postcall(xword_t operation, const string_t& number, xword_t argument);
    // Whether the exclusion list holds the key; false when it cannot be
    // had.
    bool inlist(const char* list, const string_t& key, bool& found);

    // ---- lists and baskets
    enum basketchange_t { bc_update, bc_replace, bc_clean };
    bool filterbasket(const string_t& name, bool keepmissing);
    bool changebasket(const string_t& name, const brm::variant_t& list, basketchange_t change);
    // The basket's table, and "baskets" that every change of it ends in.
    bool openbasket(const string_t& table, brm::table_p& basket);
    bool seedbasket(const string_t& table, brm::table_p& basket);
    // Commits the basket and writes its count to "baskets".
    bool commitbasket(const string_t& table, brm::table_p& basket);
    // The store's tables and database dropped unwritten and the workspace
    // back at its last commit, the database opened again over it.
    void rollback();
    bool putcount(const string_t& table, xword_t count);
    bool editexclusion(const char* list, const string_t& key, const brm::tuple_t& record, bool add);
    void emptylookup();
    // The key and record at an even position of the current list.
    bool entryat(xint_t position, string_t& key, brm::tuple_t& record) const;
    // The configuration key of a list's bookmark: "mark/" name "." value.
    static string_t bookmarkkey(const brm::strstr_t& source);

    xint_t m_current = -1;
    brm::udfcbk_t<user_t> m_callback;
    brm::variant_t m_currentlist;
    brm::variant_t m_reportlist;
    brm::variant_t m_baselist;
    string_t m_username;
    // Whether m_username is set: what another thread may read of it.
    std::atomic<bool> m_named{false};
    // A copy of m_username of its own block for sharedname, under the lock.
    mutable std::mutex m_namelock;
    string_t m_sharedname;
    string_t m_projectname;
    dirdb::listid_t m_listid;
    brm::map_t m_lookup;
    // Table name to its open table.
    brm::map_t m_tables;
    brm::dbase_p m_dbase;
    brm::workspace_p m_workspace;
    std::atomic<bool> m_storefailed{false};
    phoneclient_t m_phone;
    searchengine_t m_engine;
    brm::cgienv_t m_eventform;
    brm::cgienv_t m_reportform;
    // Days: added to dates from the browser, taken from dates to it.
    double m_timebias = 0;
    brm::date_t m_followupcheck;
    xint_t m_resume = -1;
    brm::strstr_t m_source;
};

} // namespace tolvane
