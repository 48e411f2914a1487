// user: the user object, its project store, its calls and engines, and the
// callbacks through which the engines reach it (see user.h).
#include "tolvane/user.h"
#include "tolvane/literal.h"
#include "tolvane/record.h"

#include "brumel/core/adttim.h"
#include "brumel/core/adttup.h"
#include "brumel/io/adtfsy.h"
#include "brumel/tel/ctimod.h"
#include "brumel/text/adtdst.h"
#include "libdirdb/dbacfg.h"
#include "libdirdb/dbacli.h"
#include "libdirdb/dbahlp.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

namespace tolvane {

using brm::lvalue_t;
using brm::rvalue_t;
using brm::union_t;
using brm::variant_t;

namespace {

// The store: its database, and the open information of its database and
// tables (their creation information is the listings engine's).
constexpr const char* dbname = "veskdb";
constexpr xword_t sharemode = 3;
constexpr xword_t openbufs = 20;
// Keys of several kinds share this one table: "settings", the "env." forms, the record counter and
// the "mark/" bookmarks. A new kind of key needs a prefix that cannot run into these.
constexpr const char* configtable = "config";
// Stands in for the project name in the store's file name when a login names no project; see
// openproject for the two layouts.
constexpr const char* defaultproject = "default";
constexpr const char* storesuffix = ".dbs";

// The exclusion lists, the basket of the invalid records the listings
// server hands back, and the baskets' tables.
constexpr const char* invalidlist = "Invalid Records";
constexpr const char* blockedlist = "Blocked Records";
constexpr const char* newinvalidlist = "New Invalid Records";
// A basket X lives in the table "basket/X". Its follow-ups live in "action/basket/X", since the
// action prefix is put before the whole table name and not before the bare basket name.
constexpr const char* basketprefix = "basket/";
constexpr const char* actionprefix = "action/";
// Maps each basket's table name to its record count, so that listbaskets can show the baskets
// without opening them. A basket with no row here counts as absent to listbaskets and purgebasket.
constexpr const char* basketcounts = "baskets";
// Between the name and the phone of a listing key; alone it is the key of
// the blank record that an empty basket is loaded with.
constexpr const char* keyseparator = "#";
// Records a result page shows.
constexpr xword_t pagerecords = 5;
// The name of the day's basket of records saved from a search.
constexpr const char* daybasket = "%d%b%Y";
// The level and phases of the logout's synchronisation.
constexpr xword_t synchlevel = dirdb::dbadbs_t::role_sysadmin;
constexpr xword_t synchcollect = 0;
constexpr xword_t synchdone = 1;
// An answered list of exactly one element: the server's step failed.
constexpr xword_t failedlist = 1;

// Call result codes that put a record in an exclusion list.
constexpr const char* blockingcodes[] = {"DNC", "COR"};
constexpr const char* invalidatingcodes[] = {"NIS", "WNU"};

// Follow-ups: the least wait between two looks, and how far one whose
// record is not in the list is put off.
constexpr xint_t followupwaitms = 2 * 60 * 1000;
constexpr xint_t followupdelayminutes = 10;

// The record counter in "config" and the id when it cannot be stored.
constexpr const char* counterkey = "ndnc";
constexpr const char* improvisedid = "<improvise>";
constexpr const char* bookmarkprefix = "mark/";

// The notify codes that log a call report of a record.
constexpr xword_t oc_emailed = 1;
constexpr xword_t oc_broadcast = 2;

// The call command's line operations.
constexpr xword_t op_makecall = 22;
constexpr xword_t op_dialnumber = 36;


// The line that the refusal of a broadcast reports.
constexpr xword_t broadcastline = 4191;

// Characters a name never holds besides the controls.
constexpr xword_t slash = '/';
constexpr xword_t backslash = '\\';
constexpr xword_t dot = '.';
constexpr xword_t firstprintable = 0x20;
constexpr xword_t del = 0x7F;
// The largest one-byte character.
constexpr xword_t onebyte = 0xFF;

// Serves the database and its tables alike. The database is opened with the constant share mode,
// the tables with the mode that the workspace reports for itself.
brm::tableoinfo_t openinfo(brm::ucard_t dbaseid, xword_t share)
{
    brm::tableoinfo_t oi;
    oi.dbaseid = dbaseid;
    oi.bufct = openbufs;
    oi.sharemode = share;
    oi.writable = true;
    return oi;
}

// The leading decimal number of a text of one-byte characters (0 when it
// has none); false for a text with a wider character.
bool readdecimal(const string_t& text, double& value)
{
    std::string chars;
    for (xword_t i = 0; i < text.getlength(); ++i) {
        // A wider character must be refused before the narrowing below: 0x0135 cut to one byte is
        // 0x35, which would read as the digit 5.
        if (text.getord(i) > onebyte)
            return false;
        chars.push_back(char(text.getord(i)));
    }
    // Set first because from_chars leaves its output alone when it finds no number. It takes a
    // leading minus but neither a plus sign nor blanks, so "-5.5" gives -5.5 while "+5" gives 0.
    // Text after the number is ignored.
    value = 0;
    std::from_chars(chars.data(), chars.data() + chars.size(), value);
    return true;
}

bool isoneof(const string_t& code, const auto& codes)
{
    for (const char* c : codes)
        if (code == lit(c))
            return true;
    return false;
}

// The folders a refused login made go again, innermost first, each only
// while empty: one that holds anything is another login's by then.
void dropfolders(const std::vector<brm::path_t>& made)
{
    // The list runs from the outermost folder to the innermost, so it is walked backwards. The
    // walk ends at the first folder that stays, because the folders around it are then not empty
    // either.
    for (auto at = made.rbegin(); at != made.rend(); ++at) {
        const brm::diskfs_t fs(*at);
        if (!fs.isempty(*at) || !fs.trash(*at))
            return;
    }
}

} // namespace

// One instance for the whole program, built at the first call. The language runs the
// initialisation once even when several threads arrive together.
const user_t& user_t::sample()
{
    static const user_t s;
    return s;
}

// Starting the follow-up clock at the present means that findnextrecord makes its first look at
// the diary no sooner than two minutes after construction.
user_t::user_t() : m_followupcheck(brm::date_t::getlocalnow()) { registercallbacks(); }

// The copied callback table still names the other object as its owner, so registercallbacks must
// run in the body to point it here. The shared name and the two flags are read through accessors,
// because another thread may be using them.
user_t::user_t(const user_t& other)
    : system_t(other), m_current(other.m_current), m_callback(other.m_callback), m_currentlist(other.m_currentlist),
      m_reportlist(other.m_reportlist), m_baselist(other.m_baselist), m_username(other.m_username),
      m_named(other.hasuser()), m_sharedname(other.sharedname()), m_projectname(other.m_projectname),
      m_listid(other.m_listid), m_lookup(other.m_lookup),
      m_tables(other.m_tables), m_dbase(other.m_dbase), m_workspace(other.m_workspace),
      m_storefailed(other.hasstorefailed()), m_phone(other.m_phone),
      m_engine(other.m_engine), m_eventform(other.m_eventform), m_reportform(other.m_reportform),
      m_timebias(other.m_timebias), m_followupcheck(other.m_followupcheck), m_resume(other.m_resume),
      m_source(other.m_source)
{
    registercallbacks();
}

// The callback table is left out on purpose: this object's own already names it as owner. The name
// goes through setusername, so that the plain name, the shared copy and the flag change together.
user_t& user_t::operator=(const user_t& other)
{
    if (this == &other)
        return *this;
    system_t::operator=(other);
    m_current = other.m_current;
    m_currentlist = other.m_currentlist;
    m_reportlist = other.m_reportlist;
    m_baselist = other.m_baselist;
    setusername(other.m_username);
    m_projectname = other.m_projectname;
    m_listid = other.m_listid;
    m_lookup = other.m_lookup;
    m_tables = other.m_tables;
    m_dbase = other.m_dbase;
    m_workspace = other.m_workspace;
    m_storefailed.store(other.hasstorefailed(), std::memory_order_release);
    m_phone = other.m_phone;
    m_engine = other.m_engine;
    m_eventform = other.m_eventform;
    m_reportform = other.m_reportform;
    m_timebias = other.m_timebias;
    m_followupcheck = other.m_followupcheck;
    m_resume = other.m_resume;
    m_source = other.m_source;
    // The engines copied the other's callback: they answer to this object.
    m_phone.setcallback(&m_callback);
    m_engine.setcallback(&m_callback);
    return *this;
}

// The engines are stopped before their callback is taken from them, as it leads into this object.
// A destructor is noexcept by default, and an error raised in here would end the program;
// noexcept(false) lets it reach the caller instead.
user_t::~user_t() noexcept(false)
{
    stopengines(false);
    m_phone.setcallback(nullptr);
    m_engine.setcallback(nullptr);
}

// Run by each constructor. Every hook carries its owner pointer beside its function, so the table
// cannot be carried over to another object without being filled in again. The perf hook gets an
// owner but no function here.
void user_t::registercallbacks()
{
    auto& table = m_callback.gettable();
    table.perf = {};
    table.perf.owner = this;
    table.exec.owner = this;
    table.exec.fn = &user_t::onexecute;
    table.query.owner = this;
    table.query.fn = &user_t::onquery;
    table.notify.owner = this;
    table.notify.fn = &user_t::onnotify;
    m_phone.setcallback(&m_callback);
    m_engine.setcallback(&m_callback);
}

// ---- names, login and the store

bool user_t::isgoodname(const string_t& name)
{
    // The leading dot rules out "." and "..", which would otherwise pass the character test and
    // lead to another folder. A dot further on is accepted: "a.b" is good, ".a" and "a/b" are not.
    const xword_t length = name.getlength();
    if (length == 0 || length > maxname || name.getord(0) == dot)
        return false;
    for (xword_t i = 0; i < length; ++i) {
        const xword_t c = name.getord(i);
        if (c < firstprintable || c == del || c == slash || c == backslash)
            return false;
    }
    return true;
}

// The steps build on one another: folders, then the store in them, then the phone, then the saved
// environment. Each failure undoes what the steps before it set up, and the previous user is
// logged out even if the new login is refused.
bool user_t::login(const loginreq_t& request)
{
    logout();
    // The cache of open tables, one entry per table name. The logout above has purged it through
    // closestore, so no table of the previous store is carried into the next.
    if (!m_tables.recreatemap(brm::so_ascending, brm::sq_single, 0))
        return false;
    brm::file_t store;
    std::vector<brm::path_t> made;
    // The made list is filled before the folders are created, so it is of use after a failure too:
    // dropfolders then clears away what a half-finished creation left behind.
    if (!openproject(request.registering, request.user, request.project, store, made)) {
        dropfolders(made);
        return false;
    }
    // A store that could not be made (a full disk) is deleted by openstore;
    // without its folders too the name could not register again.
    bool created = false;
    if (!openstore(request.password, store, created)) {
        dropfolders(made);
        setusername(string_t());
        return false;
    }
    if (!m_phone.powerup(request.config)) {
        closestore();
        setusername(string_t());
        return false;
    }
    // Reading the first value opens "config", and in a new store that makes the table and commits
    // it. This is the commit whose failure the test below notices.
    loadenv();
    // A store that took no commit while it started (a full disk) would
    // refuse every save after: the login is refused, and a store made here
    // goes with its folders, so that the name can register again.
    if (hasstorefailed()) {
        m_phone.powerdown();
        closestore(created);
        if (created)
            dropfolders(made);
        m_projectname.empty();
        setusername(string_t());
        return false;
    }
    return true;
}

// May be called with nobody logged in, as login does. The synchronisation and the saving of the
// environment need the open store and the user's name, so they come before closestore and before
// the name is cleared. Their results are ignored: a server that does not answer must not keep the
// user logged in.
bool user_t::logout()
{
    if (hasuser()) {
        trysynch();
        saveenv();
    }
    closestore();
    m_phone.powerdown();
    m_timebias = 0;
    m_projectname.empty();
    setusername(string_t());
    return true;
}

// Keeps three things in step: the plain name for this object's own thread, a copy under the lock
// for other threads, and an atomic flag that tells whether there is a name. Assigning m_username
// directly would leave the other two behind.
void user_t::setusername(const string_t& name)
{
    m_username = name;
    // A string's sharing count is plain: the copy another thread reads
    // shares no block with this thread's.
    {
        const std::lock_guard<std::mutex> hold(m_namelock);
        string_t shared(name);
        shared.divorce();
        m_sharedname = shared;
    }
    // Stored last with release order, so that a thread which acquires the flag as set finds the
    // new name already in place. While a name is being cleared, a reader may still see the flag
    // set and then fetch an empty name.
    m_named.store(!name.isempty(), std::memory_order_release);
}

string_t user_t::sharedname() const
{
    const std::lock_guard<std::mutex> hold(m_namelock);
    string_t copy(m_sharedname);
    // Must happen while the lock is held: until then the copy shares its block, and so its plain
    // count, with m_sharedname.
    copy.divorce();
    return copy;
}

// Checks the names, makes the folders and works out the store's path, but does not open the store.
// Registering takes a user name alone. A login may name a project that does not exist yet, and its
// folder is then made.
bool user_t::openproject(bool registering, const string_t& user, const string_t& project, brm::file_t& store,
                         std::vector<brm::path_t>& made)
{
    made.clear();
    if (registering && !project.isempty())
        return false;
    // A name that is not one component would leave the environment folder.
    if (!isgoodname(user) || (!project.isempty() && !isgoodname(project)))
        return false;
    brm::path_t envi;
    if (!dirdb::getenvipath(envi))
        return false;
    const brm::path_t userfolder(brm::path_t(envi, lit("usr")), user);
    const brm::path_t projects(userfolder, lit("projects"));
    const brm::path_t projectfolder = project.isempty() ? projects : brm::path_t(projects, project);
    const brm::diskfs_t fs(projectfolder);
    // One comparison refuses two cases: registering a name whose folder exists, and logging in
    // with a name that has none.
    if (!fs.hasname() || fs.doesexist(userfolder) == registering)
        return false;
    // Noted from the outermost folder inwards, the order dropfolders counts on. Without a project
    // name the project folder is the projects folder itself, and the second test keeps it from
    // being listed twice.
    for (const brm::path_t* folder : {&userfolder, &projects, &projectfolder})
        if (!fs.doesexist(*folder) && (folder != &projectfolder || !project.isempty()))
            made.push_back(*folder);
    if (!fs.create(projectfolder, false))
        return false;
    // Without a project the store is usr/NAME/projects/default.dbs. A project "east" gives
    // usr/NAME/projects/east/east.dbs, so a project called "default" gets a folder of its own and
    // does not meet the unnamed one.
    store = brm::file_t(projectfolder, (project.isempty() ? lit(defaultproject) : project) + lit(storesuffix));
    m_currentlist = variant_t();
    m_reportlist = variant_t();
    m_baselist = variant_t();
    setusername(user);
    m_projectname = project;
    return true;
}

// Opens the workspace file, then the database inside it. The members are set only once both are
// open, so a failure leaves the handles this object held before as they were. The caller learns
// through created whether the file is new, which decides whether it may be deleted.
bool user_t::openstore(const string_t& password, const brm::file_t& store, bool& created)
{
    const brm::diskfs_t fs(store.getpath());
    brm::workspace_p ws(brm::workspace_t(fs, store, 0), true);
    created = false;
    if (!ws->createopen(true, sharemode, created))
        return false;
    brm::dbase_p db(brm::dbase_t(ws, lit(dbname), password), true);
    // A new database must come out with the fixed id that later openings ask for, and both it and
    // its workspace must commit before it counts as open. An existing one only has to open with
    // the given password.
    const bool opened =
        created ? db->createdbase(dirdb::dbadbs_t::makedbasecinfo(sharemode)) == brm::workspace_t::getzdbaseid() &&
                      db->commitupdates() && ws->commit()
                : db->open(openinfo(brm::workspace_t::getzdbaseid(), sharemode));
    if (!opened) {
        // The database handle goes before the workspace it works on is closed. Only a file made by
        // this call is deleted; an existing store that does not open, for instance, is closed and
        // keeps its data.
        db = brm::dbase_p();
        if (created)
            ws->closetrash();
        else
            ws->close();
        return false;
    }
    db->setautoclose(true);
    m_workspace = ws;
    m_dbase = db;
    // A failure is remembered for the life of one store. This is where a fresh store starts
    // without the mark of the last one.
    m_storefailed.store(false, std::memory_order_release);
    return true;
}

// A failed commit is final for the session: the flag makes every later call fail until openstore
// clears it. The rollback also empties the table cache, so a table handle that a caller still
// holds must not be used for saving after false.
bool user_t::commit(brm::table_t& table)
{
    if (!hasstorefailed() && table.commitupdates())
        return true;
    m_storefailed.store(true, std::memory_order_release);
    // The caller's table may outlive the rollback: it must not commit then.
    table.setautoclose(false);
    rollback();
    return false;
}

// Takes the store back to its last commit in three steps: disarm the tables and the database so
// that they write nothing as they go, drop them, then revert the workspace and open the database
// anew. Tables are opened again on demand by gettable.
void user_t::rollback()
{
    // Dropped without a write: an object with neither autoclose nor
    // autopurge writes nothing when it goes, whoever still holds it.
    union_t key, value;
    for (brm::pospos_t at = m_tables.movefirst(key, value); at.isnotnil(); at = m_tables.movenext(at, key, value)) {
        brm::table_p table;
        if (value.getvalue(lvalue_t(table), true))
            table->setautoclose(false);
    }
    m_tables.removeall();
    if (m_dbase.isnil() || m_workspace.isnil())
        return;
    // Read while the old database still exists, as the new object needs the same passphrase to
    // open it.
    const string_t passphrase = m_dbase->getcryptokey();
    m_dbase->setautoclose(false);
    m_dbase = brm::dbase_p();
    brm::dbase_p db(brm::dbase_t(m_workspace, lit(dbname), passphrase), true);
    // The revert comes first, so that the database is read from the restored state. If either step
    // fails, the workspace and the database are both nil, and gettable then refuses every table
    // instead of reaching for a closed file.
    if (!m_workspace->revert() ||
        !db->open(openinfo(brm::workspace_t::getzdbaseid(), sharemode))) {
        // The file is closed, or holds no database: nothing is left to read.
        m_workspace = brm::workspace_p();
        return;
    }
    db->setautoclose(true);
    m_dbase = db;
}

void user_t::closestore(bool trash)
{
    // A store whose commit failed closes without another: what its tables
    // and database hold in memory never reached the file, and the workspace
    // saves its last commit only.
    if (hasstorefailed()) {
        rollback();
        if (!m_dbase.isnil())
            m_dbase->setautoclose(false);
    }
    // The tables first: one that closes after its store raises.
    m_tables.purgemap();
    if (!m_dbase.isnil())
        m_dbase->close();
    if (!m_workspace.isnil()) {
        // Trashing deletes the whole store file. Login asks for it only with a store that the same
        // login has made.
        if (trash)
            m_workspace->closetrash();
        else
            m_workspace->close();
    }
}

// Looks in the cache, then in the store, and makes the table when neither has it, so even a read
// through getconfig or inlist can create one. The dups choice counts only at creation: a table
// that exists keeps the kind it was made with.
bool user_t::gettable(bool dups, const string_t& name, brm::table_p& table)
{
    union_t hit;
    if (m_tables.findfirst(rvalue_t(name), hit).isnotnil())
        return hit.getvalue(lvalue_t(table), true);
    if (m_dbase.isnil() || m_workspace.isnil())
        return false;
    const xword_t share = m_workspace->getsharemode();
    brm::table_p made(brm::table_t(name, m_dbase), true);
    bool madehere = false;
    if (!made->opentable(openinfo(m_dbase->getdbaseid(), share))) {
        if (!made->createtable(dirdb::dbadbs_t::maketablecinfo(share, dups), brm::tid_none, brm::tid_none))
            return false;
        made->setautoclose(true);
        // Committed at once, so that the table is in the store before anyone relies on it. The
        // table is not in the cache yet, where rollback could find it; commit disarms it itself.
        if (!commit(*made))
            return false;
        madehere = true;
    }
    // A table that cannot be cached is not handed out, since closestore would not know to close
    // it. One made here is removed again, one that was there before is only closed.
    if (!m_tables.insert(rvalue_t(name), rvalue_t(made), false)) {
        if (madehere)
            made->purgetable();
        else
            made->closetable();
        return false;
    }
    table = made;
    return true;
}

// Succeeds when there is nothing to drop, including when no store is open. Nothing is committed
// here; that is left to the caller.
bool user_t::droptable(const string_t& name)
{
    union_t hit;
    if (m_tables.findfirst(rvalue_t(name), hit).isnotnil()) {
        brm::table_p table;
        // Taken out of the cache before it is purged, so that gettable cannot hand out a table
        // that no longer exists.
        if (!hit.getvalue(lvalue_t(table), true) || !m_tables.removekey(rvalue_t(name)))
            return false;
        table->purgetable();
        return true;
    }
    if (m_dbase.isnil() || m_workspace.isnil())
        return true;
    brm::table_t table(name, m_dbase);
    if (table.opentable(openinfo(m_dbase->getdbaseid(), m_workspace->getsharemode())))
        table.purgetable();
    return true;
}

// False covers a missing key, a value that does not convert and a table that cannot be opened;
// callers treat them alike and go on with their defaults.
bool user_t::getconfig(const string_t& key, const lvalue_t& value)
{
    brm::table_p table;
    union_t found;
    return gettable(lit(configtable), table) && table->findfirst(rvalue_t(key), found).isnotnil() &&
           found.getvalue(value, true);
}

// An existing value is overwritten. Without the commit the change stays pending in the table until
// some later call commits it, which lets several values go to the file together. The parameter
// hides the method of the same name, hence this->commit below.
bool user_t::putconfig(bool commit, const string_t& key, const rvalue_t& value)
{
    brm::table_p table;
    if (!gettable(lit(configtable), table) || !table->insert(rvalue_t(key), value, true))
        return false;
    return !commit || this->commit(*table);
}

bool user_t::removeconfig(const string_t& key)
{
    brm::table_p table;
    return gettable(lit(configtable), table) && table->removekey(rvalue_t(key));
}

string_t user_t::getconfigstr(const string_t& key)
{
    string_t value;
    if (!getconfig(key, lvalue_t(value)))
        value.empty();
    return value;
}

bool user_t::getsettings(brm::cgienv_t& form) { return getconfig(lit("settings"), lvalue_t(form)); }

// Returns the name of the first field found bad, or an empty string when all pass. The own number
// must be exactly six digits after doxform; the dialling fields may be left empty.
string_t user_t::badsetting(const brm::cgienv_t& form)
{
    string_t own = form.getvalueof(lit("npanxx"));
    if (!doxform(own, false) || own.getlength() != 6)
        return lit("npanxx");
    for (xword_t i = 0; i < 6; ++i)
        if (own.getord(i) < '0' || own.getord(i) > '9')
            return lit("npanxx");
    for (const char* name : dialfields) {
        const string_t value = form.getvalueof(lit(name));
        if (value.isempty())
            continue;
        // The modem's own rule: what it would refuse to dial is refused
        // here, before it is stored.
        std::string chars;
        // A wide character must not be cut to a byte that looks dialable, as 0x0135 would become
        // '5'. It is passed on as a zero character instead.
        for (xword_t i = 0; i < value.getlength(); ++i)
            chars.push_back(value.getord(i) > onebyte ? '\0' : char(value.getord(i)));
        if (!brm::vmodem_t::isdialable(chars))
            return lit(name);
    }
    return string_t();
}

// The answer is judged by whether the map holds any key, not by the result of the query. On false,
// lca may be passed on all the same, as applysettings does.
bool user_t::findlca(const brm::cgienv_t& form, dirdb::lcadata_t& lca)
{
    string_t number = form.getvalueof(lit("npanxx"));
    if (!doxform(number, false))
        return false;
    dirdb::rdbclient_t::getrdbc().querylca(brm::strstr_t(lit("root"), lit("can")), number, lca);
    return lca.lcamap.getkeycount() > 0;
}

// The form is stored first, so a phone that refuses it still leaves it saved, while a store that
// refuses it leaves the phone unchanged. The form is not checked here: badsetting is a separate
// call that belongs before this one.
bool user_t::applysettings(const brm::cgienv_t& form)
{
    if (!putconfig(true, lit("settings"), rvalue_t(form)))
        return false;
    dirdb::lcadata_t lca;
    findlca(form, lca);
    return m_phone.setenv(form, lca, true);
}

bool user_t::saveenv()
{
    brm::cgienv_t filter;
    if (!m_engine.getfilterform(filter))
        return false;
    const brm::cgienv_t none;
    // The four values go out under one commit, made with the last of them; reordering these calls
    // must keep the committing one at the end. Only the filter is saved with content, the other
    // three are overwritten with empty forms.
    putconfig(false, lit("env.filter"), rvalue_t(filter));
    putconfig(false, lit("env.audio"), rvalue_t(none));
    putconfig(false, lit("env.bcast"), rvalue_t(none));
    putconfig(true, lit("env.email"), rvalue_t(none));
    return true;
}

// A key that is missing, as in a new store, leaves its form empty, so the engine then gets an
// empty filter and not the one of the previous user.
bool user_t::loadenv()
{
    brm::cgienv_t filter, audio, bcast, email;
    getconfig(lit("env.filter"), lvalue_t(filter));
    getconfig(lit("env.audio"), lvalue_t(audio));
    getconfig(lit("env.bcast"), lvalue_t(bcast));
    getconfig(lit("env.email"), lvalue_t(email));
    preparefilter(filter);
    return true;
}

bool user_t::inlist(const char* list, const string_t& key, bool& found)
{
    brm::table_p table;
    if (!gettable(lit(basketprefix) + lit(list), table))
        return false;
    found = table->findkey(rvalue_t(key));
    return true;
}

// Each flag is a question on entry and the answer on return: true asks for that list to be
// searched, false skips it and stays false. With invalid true and blocked false, only the invalid
// list is opened. A list that cannot be opened counts as not holding the key.
bool user_t::checkrecord(const string_t& key, bool& invalid, bool& blocked)
{
    if (invalid && !inlist(invalidlist, key, invalid))
        invalid = false;
    if (blocked && !inlist(blockedlist, key, blocked))
        blocked = false;
    return true;
}

bool user_t::isexcluded(const string_t& key)
{
    bool invalid = true, blocked = true;
    checkrecord(key, invalid, blocked);
    return invalid || blocked;
}

// Rebuilds the listing key, name "A" and phone "123" giving "A#123", because the exclusion lists
// are searched by that key. A record without a readable name or phone is not dialable.
bool user_t::isdialable(const brm::tuple_t& record)
{
    string_t name, phone;
    if (!record.geteltat(el_name, lvalue_t(name), true) || !record.geteltat(el_phone, lvalue_t(phone), true))
        return false;
    return !isexcluded(name + lit(keyseparator) + phone);
}

// ---- the lists and baskets

xword_t user_t::getpagecount() const { return (m_currentlist.getcount() / 2 + pagerecords - 1) / pagerecords; }

// Always starts the list at no record, unlike preparesearch, which keeps the position when the
// source stays the same.
void user_t::setsource(const string_t& name, const string_t& value)
{
    m_source = brm::strstr_t(name, value);
    m_current = -1;
}

// The lookup leads from a key's position in the filtered m_currentlist to its position in
// m_baselist. Whoever replaces either list must empty it, or edits would land on the wrong base
// record.
void user_t::emptylookup() { m_lookup.recreatemap(brm::so_ascending, brm::sq_single, 0); }

// Brings back the unfiltered list; pinlist below goes the other way and makes the filtered list
// the new base, after which the hidden records cannot be brought back.
void user_t::defilter()
{
    m_currentlist = m_baselist;
    emptylookup();
}

void user_t::pinlist()
{
    m_baselist = m_currentlist;
    emptylookup();
}

// The base list is kept, so a later defilter restores the records.
void user_t::clearlist()
{
    m_currentlist = variant_t();
    emptylookup();
}

string_t user_t::baskettable(const string_t& name) { return lit(basketprefix) + name; }

// The inverse of baskettable: it cuts the 7 characters of "basket/" without checking that they are
// there, so it must be given a table name.
string_t user_t::basketname(const string_t& table) { return table.mid(xword_t(std::strlen(basketprefix))); }

bool user_t::listbaskets(brm::slist_t& list)
{
    brm::table_p counts;
    if (!gettable(lit(basketcounts), counts))
        return false;
    list.create(brm::tid_strid, 1, 25, false);
    union_t key, value;
    for (brm::pospos_t at = counts->movemin(key, value); at.isnotnil(); at = counts->moveup(at, key, value)) {
        string_t table;
        xword_t count = 0;
        if (key.getvalue(lvalue_t(table), true) && value.getvalue(lvalue_t(&count, brm::tid_xword), true))
            list.addtail(rvalue_t(brm::strid_t(basketname(table), count)), 0);
    }
    return true;
}

// The counts table is opened first, so that a basket is not changed when there would be nowhere to
// record its new count.
bool user_t::openbasket(const string_t& table, brm::table_p& basket)
{
    brm::table_p counts;
    return gettable(lit(basketcounts), counts) && gettable(table, basket);
}

bool user_t::putcount(const string_t& table, xword_t count)
{
    brm::table_p counts;
    return gettable(lit(basketcounts), counts) &&
           counts->insert(rvalue_t(table), rvalue_t(&count, brm::tid_xword), true) && commit(*counts);
}

// The basket goes to the file before its count. If the second step fails, the records are saved
// and only the recorded count is behind.
bool user_t::commitbasket(const string_t& table, brm::table_p& basket)
{
    return commit(*basket) && putcount(table, basket->getkeycount());
}

bool user_t::seedbasket(const string_t& table, brm::table_p& basket)
{
    // The blank record reaches the file with the basket's next commit.
    return basket->insert(rvalue_t(lit(keyseparator)), rvalue_t(dirdb::inittuple()), true) && putcount(table, 1);
}

bool user_t::loadbasket(const string_t& name)
{
    const string_t table = baskettable(name);
    brm::table_p basket;
    if (!gettable(table, basket))
        return false;
    // An empty basket gets one blank record, so the list shown holds at least one entry. If that
    // fails, the table is dropped again and not left behind empty.
    if (basket->getkeycount() == 0 && !seedbasket(table, basket)) {
        droptable(table);
        return false;
    }
    variant_t list;
    if (!fetchbasket(name, list))
        return false;
    // Fetched into a local first, so that a failure above leaves the list on show as it was. Both
    // lists get the same content, which marks the list as unfiltered to updatelistentry.
    m_currentlist = list;
    m_baselist = list;
    // A basket is a source with an empty name and the basket in its value. currentbasket reads it
    // back from there, and purgebasket builds the bookmark key in the same form.
    setsource(string_t(), name);
    return true;
}

bool user_t::filterbasket(const string_t& name, bool keepmissing)
{
    if (m_currentlist.isempty())
        return true;
    brm::table_p basket;
    if (!gettable(baskettable(name), basket))
        return false;
    m_baselist = variant_t();
    emptylookup();
    variant_t kept;
    for (xword_t i = 0; i + 1 < m_currentlist.getcount(); i += 2) {
        const union_t key = m_currentlist[i];
        const union_t record = m_currentlist[i + 1];
        // With keepmissing true, a pair stays when its key is not in the basket; with false, when
        // it is. The result becomes the base list as well, so defilter does not undo this step.
        if (key.hasdata() && record.hasdata() && basket->findkey(key.getvalue()) != keepmissing)
            kept.appenditem(key).appenditem(record);
    }
    m_currentlist = kept;
    m_baselist = kept;
    return true;
}

bool user_t::changebasket(const string_t& name, const variant_t& list, basketchange_t change)
{
    // Comes before the replace below, so replacing with an empty list leaves the basket as it is
    // instead of emptying it.
    if (list.isempty())
        return true;
    const string_t table = baskettable(name);
    brm::table_p basket;
    if (!openbasket(table, basket))
        return false;
    if (change == bc_replace && !basket->removeall())
        return false;
    for (xword_t i = 0; i + 1 < list.getcount(); i += 2) {
        const union_t key = list[i];
        const union_t record = list[i + 1];
        if (!key.hasdata() || !record.hasdata())
            continue;
        // A key the basket does not hold is no fault of a clean.
        if (change == bc_clean)
            basket->removekey(key.getvalue());
        else
            basket->insert(key.getvalue(), record.getvalue(), true);
    }
    // The removal and all the insertions reach the file in this one commit; a failure takes the
    // basket back to its state before the call.
    return commitbasket(table, basket);
}

// The row in the counts table decides whether the basket exists, and an unknown one is a success.
// The row goes last, after the records and the follow-ups, so a purge that stops halfway leaves
// the basket listed and can be tried again.
bool user_t::purgebasket(const string_t& name)
{
    brm::table_p counts;
    if (!gettable(lit(basketcounts), counts))
        return false;
    const string_t table = baskettable(name);
    if (!counts->findkey(rvalue_t(table)))
        return true;
    removeconfig(bookmarkkey(brm::strstr_t(string_t(), name)));
    return droptable(table) && droptable(lit(actionprefix) + table) && counts->removekey(rvalue_t(table)) &&
           commit(*counts);
}

string_t user_t::currentbasket() const
{
    // Saving while a basket is shown goes back to that basket. Records of a search go to a basket
    // named after the day, so a new day starts a new one.
    if (isbasketlist())
        return m_source.getvalue();
    return date2str(brm::date_t::getlocalnow(), lit(daybasket));
}

bool user_t::fetchbasket(const string_t& name, variant_t& list)
{
    brm::table_p basket;
    return gettable(baskettable(name), basket) && basket->fetchfirst(true, false, brm::table_t::allitems, list);
}

// ---- the exclusion lists

bool user_t::editexclusion(const char* list, const string_t& key, const brm::tuple_t& record, bool add)
{
    const string_t table = baskettable(lit(list));
    brm::table_p basket;
    if (!openbasket(table, basket))
        return false;
    if (add) {
        if (!basket->insert(rvalue_t(key), rvalue_t(record), true))
            return false;
    } else {
        // The last record takes its list with it.
        if (basket->getkeycount() == 1 && basket->findkey(rvalue_t(key)))
            return purgebasket(lit(list));
        // Taking out a key that the list does not hold is reported as a failure here, whereas
        // changebasket passes over it.
        if (!basket->removekey(rvalue_t(key)))
            return false;
    }
    return commitbasket(table, basket);
}

bool user_t::setblocked(const string_t& key, const brm::tuple_t& record, bool add)
{
    return editexclusion(blockedlist, key, record, add);
}

bool user_t::setinvalid(const string_t& key, const brm::tuple_t& record, bool add)
{
    return editexclusion(invalidlist, key, record, add);
}

bool user_t::trysynch()
{
    // A logout, and so the program's stop, waits on the server no longer
    // than its own wait, its connect included, short of the stop's wait for
    // its sessions.
    dirdb::rdbclient_t& rdb = dirdb::rdbclient_t::getrdbc();
    return rdb.remotely(rdb.logoutwait(), [this] { return synchexclusions(); });
}

bool user_t::synchexclusions()
{
    // Only the invalid records go: the blocked list is sent empty.
    variant_t invalid, blocked;
    // The same variables carry the request out and the answer back: after the call, invalid holds
    // what the server returned and no longer the records sent.
    if (!fetchbasket(lit(invalidlist), invalid))
        return false;
    dirdb::rdbclient_t& rdb = dirdb::rdbclient_t::getrdbc();
    const brm::strstr_t user(m_username, string_t());
    brm::strid_t list(m_projectname, synchcollect);
    if (!rdb.synch(synchlevel, user, list, invalid, blocked))
        return false;
    const bool blockedok = blocked.getcount() != failedlist;
    bool invalidok = invalid.getcount() != failedlist;
    // An empty answer means nothing new, one element a failed step, and more are key and record
    // pairs to store. They go into a basket of their own, so the user's invalid list is not
    // altered.
    if (invalid.getcount() > failedlist)
        invalidok = changebasket(lit(newinvalidlist), invalid, bc_update);
    // The second exchange tells the server that this side has finished. It is skipped if either
    // list failed, and its own result does not change the outcome.
    list.setid(synchdone);
    invalid = variant_t();
    blocked = variant_t();
    if (blockedok && invalidok)
        rdb.synch(synchlevel, user, list, invalid, blocked);
    return blockedok && invalidok;
}

// ---- records and follow-ups

bool user_t::entryat(xint_t position, string_t& key, brm::tuple_t& record) const
{
    // A list holds a key at each even position and its record just after. With three records there
    // are six items: position 4 is the third record, 5 is refused as no key, and 6 as past the
    // end.
    if (position < 0 || position % 2 != 0 || xword_t(position) + 1 >= m_currentlist.getcount())
        return false;
    return m_currentlist.getvalueat(xword_t(position), lvalue_t(key), true) &&
           m_currentlist.getvalueat(xword_t(position) + 1, lvalue_t(record), true);
}

// Changes the mark in the lists on show and not in the basket, so it is not saved by this call.
bool user_t::markrecord(xint_t position, bool on)
{
    string_t key;
    brm::tuple_t record;
    if (!entryat(position, key, record))
        return false;
    xword_t flags = 0;
    // If the record has no readable flags, the zero set above stands. The two operations below
    // touch only the marking bit and leave the others as they were.
    record.geteltat(el_flags, lvalue_t(&flags, brm::tid_xword), false);
    flags = on ? flags | flag_marked : flags & ~flag_marked;
    record.seteltat(el_flags, rvalue_t(&flags, brm::tid_xword));
    return updatelistentry(position, key, record, false);
}

bool user_t::setexclusion(bool blocked, xint_t position, bool add)
{
    string_t key;
    brm::tuple_t record;
    if (!entryat(position, key, record))
        return false;
    return blocked ? setblocked(key, record, add) : setinvalid(key, record, add);
}

// "DNC" and "COR" send the record to the blocked list, "NIS" and "WNU" to the invalid list. With
// another code, or none, nothing is stored and the answer is true.
bool user_t::applycallresult(const string_t& key, const brm::tuple_t& record)
{
    string_t code;
    record.geteltat(el_callresult, lvalue_t(code), false);
    if (isoneof(code, blockingcodes))
        return setblocked(key, record, true);
    if (isoneof(code, invalidatingcodes))
        return setinvalid(key, record, true);
    return true;
}

// Works through the exclusion lists, the follow-up, the basket and then the lists on show. There
// is no undoing across these steps: a record refused by the basket, for example, stays in the
// exclusion list that its call result put it in.
bool user_t::saverecord(xint_t position, const string_t& key, const brm::tuple_t& record, bool isnew)
{
    if (!applycallresult(key, record))
        return false;
    const string_t table = currentbaskettable();
    brm::date_t followup;
    record.geteltat(el_followup, lvalue_t(followup), false);
    const brm::date_t due = fromlocal(followup).aslocal();
    if (!due.haspassed()) {
        // Always true: a follow-up already in the diary stays as it is.
        addrecordevent(m_username, due, false, record);
        brm::table_p actions;
        // The key is the middle value, which findnextrecord takes out again as the body to find
        // the record in its list. The table is keyed by the due time and allows duplicates, so
        // that two records may fall due at the same moment.
        const brm::triple_t action{rvalue_t(table), rvalue_t(key), rvalue_t(record)};
        if (!gettable(true, lit(actionprefix) + table, actions) ||
            !actions->insert(rvalue_t(due), rvalue_t(action), false) || !commit(*actions))
            return false;
    }
    brm::table_p basket;
    if (!openbasket(table, basket))
        return false;
    if (isnew) {
        if (!basket->insert(rvalue_t(key), rvalue_t(record), false))
            return false;
    } else {
        string_t oldkey;
        brm::tuple_t old;
        if (!entryat(position, oldkey, old))
            return false;
        // A new key that another record of the basket holds is refused.
        const bool samekey = key == oldkey;
        // An unchanged key may overwrite its own record. The new key is inserted before the old
        // one is removed, so a refusal leaves the old record in the basket.
        if (!basket->insert(rvalue_t(key), rvalue_t(record), samekey))
            return false;
        // The old key was not in the basket, as with a record first saved from a search. If the
        // list on show is a basket, the record is appended to it as new; a search's entry is
        // updated in its place.
        if (!samekey && !basket->removekey(rvalue_t(oldkey)))
            isnew = isbasketlist();
    }
    return commitbasket(table, basket) && updatelistentry(position, key, record, isnew);
}

bool user_t::updatelistentry(xint_t position, const string_t& key, const brm::tuple_t& record, bool isnew)
{
    // Lists of equal length are taken as unfiltered, and a position then means the same in both. A
    // filter that hides nothing falls under this too and needs no lookup.
    const bool filtered = m_currentlist.getcount() != m_baselist.getcount();
    if (isnew) {
        xword_t at = m_currentlist.getcount();
        xword_t baseat = m_baselist.getcount();
        m_currentlist.appendval(rvalue_t(key)).appendval(rvalue_t(record));
        m_baselist.appendval(rvalue_t(key)).appendval(rvalue_t(record));
        // Example: 4 items are shown out of a base of 10. The new key lands at 4 in the one and at
        // 10 in the other, and the lookup gets 4 to 10, without which the new record could not be
        // edited later.
        if (filtered)
            m_lookup.insert(rvalue_t(&at, brm::tid_xword), rvalue_t(&baseat, brm::tid_xword), true);
        return true;
    }
    if (position < 0 || xword_t(position) + 1 >= m_currentlist.getcount())
        return false;
    xword_t at = xword_t(position);
    xword_t baseat = at;
    if (filtered) {
        // Filtered positions must be translated. One without an entry is refused, since writing to
        // the base at the same number would overwrite another record.
        union_t found;
        if (m_lookup.findfirst(rvalue_t(&at, brm::tid_xword), found).isnil() ||
            !found.getvalue(lvalue_t(&baseat, brm::tid_xword), true))
            return false;
    }
    // Both ranges are checked before anything is written, so a refusal leaves the two lists
    // agreeing with each other.
    if (baseat + 1 >= m_baselist.getcount())
        return false;
    m_currentlist.setvalueat(at, rvalue_t(key), false);
    m_currentlist.setvalueat(at + 1, rvalue_t(record), false);
    m_baselist.setvalueat(baseat, rvalue_t(key), false);
    m_baselist.setvalueat(baseat + 1, rvalue_t(record), false);
    return true;
}

// A step is two items, a key and its record. Only the follow-up mode skips excluded records. The
// result may lie past the end of the list, which the caller has to test.
xint_t user_t::nextrecord(bool followups, xint_t position)
{
    xint_t next = position + 2;
    if (!followups)
        return next;
    // After a follow-up, the run returns once to the place it was taken from. That place was
    // already chosen past the excluded records, so it is not searched for again.
    if (m_resume != -1) {
        next = m_resume;
        m_resume = -1;
        return next;
    }
    for (; next >= 0 && xword_t(next) + 1 < m_currentlist.getcount(); next += 2) {
        string_t key;
        m_currentlist.getvalueat(xword_t(next), lvalue_t(key), true);
        if (!isexcluded(key))
            break;
    }
    return next;
}

// next is set in every case; true means that it points at a follow-up that is due, false that it
// is the ordinary next record.
bool user_t::findnextrecord(bool followups, xint_t position, xint_t& next)
{
    next = nextrecord(followups, position);
    if (!followups)
        return false;
    const brm::date_t now = brm::date_t::getlocalnow();
    if (now.subasinterval(m_followupcheck, brm::iv_millisecond) < followupwaitms)
        return false;
    // Stamped before the diary is opened, so a look that finds nothing also counts and the next
    // one waits its two minutes.
    m_followupcheck = now;
    brm::table_p actions;
    if (!gettable(true, lit(actionprefix) + currentbaskettable(), actions))
        return false;
    union_t key, value;
    brm::date_t due;
    // The table is in order of due time, so the earliest entry is enough: if it has not passed,
    // none of the later ones has.
    if (actions->movemin(key, value).isnil() || !key.getvalue(lvalue_t(due), true) || !due.aslocal().haspassed())
        return false;
    brm::triple_t action;
    if (!value.getvalue(lvalue_t(action), true))
        return false;
    const union_t wanted(action.getbodyval());
    xint_t found = -1;
    for (xword_t i = 0; found < 0 && i < m_currentlist.getcount(); i += 2)
        if (m_currentlist[i].comparewith(wanted).eq())
            found = xint_t(i);
    // Removed before it is acted on. Had it stayed, the same follow-up would come up again at each
    // look.
    if (!actions->removefirst(rvalue_t(due)))
        return false;
    if (found >= 0) {
        // Remembers the ordinary next record for nextrecord. The clock is then set back to the due
        // time: for one due at 9:00 and found at 9:10, the next call already sees more than two
        // minutes gone and looks again, so overdue follow-ups come up without the wait.
        m_resume = next;
        next = found;
        m_followupcheck = due;
    } else {
        // The record is not in this list: asked for again later.
        actions->insert(rvalue_t(brm::date_t(due, followupdelayminutes, brm::iv_minute)), rvalue_t(action), false);
    }
    commit(*actions);
    return found >= 0;
}

string_t user_t::newrecordid()
{
    char number[16];
    // The counter is kept as the eight hexadecimal digits it is shown with: a stored "00000019"
    // gives "0000001A". The buffer holds them with room to spare.
    std::snprintf(number, sizeof number, "%.8X", unsigned(dirdb::str2hex(getconfigstr(lit(counterkey))) + 1));
    const string_t text = lit(number);
    // Stored and committed before the id is given out, since a number that was not saved would be
    // given out a second time.
    if (!putconfig(true, lit(counterkey), rvalue_t(text)))
        return lit(improvisedid);
    return m_username + lit("/") + m_projectname + lit("/") + text;
}

// A basket X, whose source name is empty, gets "mark/.X". purgebasket builds the same key to
// remove the bookmark, so the form must stay the same in both.
string_t user_t::bookmarkkey(const brm::strstr_t& source)
{
    return lit(bookmarkprefix) + source.getname() + lit(".") + source.getvalue();
}

bool user_t::getbookmark(const lvalue_t& value) { return getconfig(bookmarkkey(m_source), value); }

bool user_t::setbookmark(const rvalue_t& value) { return putconfig(true, bookmarkkey(m_source), value); }

// ---- accessors and the listings client

void user_t::setlistid(bool, const string_t& province, const string_t& community, const string_t& npa,
                       const string_t& category)
{
    m_listid = dirdb::listid_t(province, community, npa, category);
    m_engine.setlistid(province, community, npa, category);
}

bool user_t::setsearchmode(xword_t mode)
{
    // The mode can be set only where the program runs on the local host. Elsewhere nothing
    // changes, and the answer tells whether the mode asked for is the remote one.
    if (dirdb::islocalhost())
        return dirdb::rdbclient_t::getrdbc().setsearchmode(dirdb::searchmod_t(mode));
    return mode == dirdb::sm_remote;
}

brm::date_t user_t::getlistdate() { return dirdb::rdbclient_t::getrdbc().querydate(m_listid); }

xword_t user_t::countrecords()
{
    const dirdb::dsetname_t dset(m_listid, lit(dbname), dirdb::rdbclient_t::gettblname(m_listid, lit("data")));
    return dirdb::rdbclient_t::getrdbc().querycount(dset);
}

// version returns the server's answer even when the result is false. It stays empty if the server
// gave none within the short wait, and that counts as no new version.
bool user_t::querynewversion(string_t& version)
{
    // The version is asked of the listings server alone.
    version.empty();
    dirdb::rdbclient_t& rdb = dirdb::rdbclient_t::getrdbc();
    rdb.remotely(rdb.quickwait(), [&] {
        version = rdb.queryversion();
        return true;
    });
    // Newer than this build's label, which needs no update.
    return !version.isempty() && version.comparewith(dirdb::rdbclient_t::release()).gt();
}

bool user_t::postenquiry(dirdb::inquiry_t& enquiry)
{
    dirdb::rdbclient_t& rdb = dirdb::rdbclient_t::getrdbc();
    return rdb.remotely(rdb.getrtimeo(), [&] { return rdb.postenquiry(enquiry); });
}

void user_t::settimebias(const string_t& hours)
{
    const double system = brm::date_t::getsystz();
    double value = 0;
    // Time zones are fractions of a day here. With the system at -5/24 and the browser sending
    // "-8", the bias is 3/24, so 9:00 typed in the browser becomes 12:00 through str2date. A text
    // with wide characters gives no bias, one without a number counts as 0 hours.
    const double browser = readdecimal(hours, value) ? value / 24 : system;
    m_timebias = system - browser;
    m_phone.settimebias(m_timebias);
}

bool user_t::str2date(const string_t& text, brm::date_t& date) const
{
    if (!dirdb::str2date(text, date))
        return false;
    date.adddays(m_timebias);
    return true;
}

string_t user_t::date2str(const brm::date_t& date, const string_t& pattern) const
{
    brm::datestr_t text(pattern, tolocal(date));
    return text.format();
}

bool user_t::getreportform(brm::cgienv_t& form) const
{
    form = m_reportform;
    return true;
}

bool user_t::geteventform(brm::cgienv_t& form) const
{
    form = m_eventform;
    return true;
}

bool user_t::seteventform(const brm::cgienv_t& form)
{
    m_eventform = form;
    return true;
}

// ---- the engines

void user_t::preparesearch(const brm::strstr_t& source, const string_t& text, xword_t limit,
                           const brm::cgienv_t& form)
{
    m_engine.setsearch(source, text, limit, form);
    // A new source starts its list at no record.
    if (!m_source.comparewith(source).eq())
        m_current = -1;
    m_source = source;
}

bool user_t::preparefilter(const brm::cgienv_t& form)
{
    m_engine.setfilter(form);
    return true;
}

bool user_t::postcall(xword_t operation, const string_t& number, xword_t argument)
{
    // The order is fixed: operation, number, argument. makecall and dialnumber differ only in the
    // operation they put first.
    variant_t command;
    command.appendval(rvalue_t(&operation, brm::tid_xword));
    command.appendval(rvalue_t(number));
    command.appendval(rvalue_t(&argument, brm::tid_xword));
    // The loop of the last call acknowledges its stop before it has dropped
    // the call, cleared the flags and stopped the phone: a command posted
    // meanwhile would lose its flag, and a start would find the thread still
    // running.
    if (m_phone.hasstopped())
        m_phone.join();
    // Queued before the start, so that the phone's thread finds the command waiting when it
    // begins.
    m_phone.postcommand(command);
    return m_phone.control(brm::ctl_start, false);
}

// The exclusion lists are consulted here and not in dialnumber, which dials the number it is
// given. Calls to a listed record must therefore come this way.
bool user_t::makecall(const brm::tuple_t& record, xword_t argument)
{
    if (!hasline() || !isdialable(record))
        return false;
    string_t number;
    if (!record.geteltat(el_phone, lvalue_t(number), true))
        return false;
    return postcall(op_makecall, number, argument);
}

bool user_t::dialnumber(const string_t& number, xword_t argument)
{
    return hasline() && postcall(op_dialnumber, number, argument);
}

bool user_t::hasline()
{
    // Without a device it searches for a line and then tests again, since a search that succeeds
    // need not have left a device in place.
    return m_phone.hassupdev() || (m_phone.seekline() && m_phone.hassupdev());
}

void user_t::hangup()
{
    // Asks for the stop and does not join the thread. postcall does that before the next call.
    if (m_phone.hassupdev())
        m_phone.control(brm::ctl_stop, false);
}

bool user_t::flashcall(xword_t argument) { return m_phone.hassupdev() && m_phone.flashcall(argument); }

void user_t::setgain(xword_t index, xword_t value, bool flag)
{
    if (m_phone.hassupdev())
        m_phone.setgain(index, value, flag);
}

void user_t::stopengines(bool wait)
{
    if (m_phone.control(brm::ctl_stop, !wait) && m_phone.join() && m_engine.control(brm::ctl_stop, !wait))
        m_engine.join();
}

// The line is the one the refusal has always reported, not this file's.
bool user_t::startbroadcast() { system_t::raise(__FILE__, broadcastline, brm::err::failed, 0); }

// ---- the callbacks

void user_t::takelists(const resultset_t& lists)
{
    // The four belong together: the lookup points into the base list and the resume position into
    // the current one. Taking over some of them without the rest would mix positions of different
    // lists.
    m_lookup = lists.lookup;
    m_resume = lists.resume;
    m_currentlist = lists.current;
    m_baselist = lists.base;
}

// The outward half of an exchange: an engine gets copies of the four list members here and hands a
// set back through onnotify with oc_givelists. Other codes are answered with false.
bool user_t::onquery(xword_t code, union_t&, const lvalue_t& result)
{
    if (code != oc_takelists)
        return false;
    resultset_t& lists = *static_cast<resultset_t*>(result.getas(brm::tid_resultset));
    lists.lookup = m_lookup;
    lists.resume = m_resume;
    lists.current = m_currentlist;
    lists.base = m_baselist;
    return true;
}

bool user_t::onnotify(xword_t code, union_t&, const rvalue_t& argument)
{
    // Both codes log the same kind of report and differ only in the mark, "EM" or "BC".
    if (code == oc_emailed || code == oc_broadcast) {
        // The caller goes on whether the report could be stored or not.
        logreport(*static_cast<const brm::tuple_t*>(argument.getas(brm::tid_tuple)),
                  lit(code == oc_emailed ? "EM" : "BC"));
        return true;
    }
    if (code != oc_givelists)
        return false;
    takelists(*static_cast<const resultset_t*>(argument.getas(brm::tid_resultset)));
    return true;
}

bool user_t::onexecute(xword_t code, union_t&, const rvalue_t& argument, const lvalue_t& result)
{
    // Refers to the caller's own variable, so assigning to it is what delivers the answer. The
    // return value only says whether the question was understood.
    bool& answer = *static_cast<bool*>(result.getas(brm::tid_bool1));
    if (code == oc_islocal) {
        answer = islocalno(*static_cast<const string_t*>(argument.getas(brm::tid_string)));
        return true;
    }
    if (code != oc_inbasket)
        return false;
    const variant_t& args = *static_cast<const variant_t*>(argument.getas(brm::tid_variant));
    bool invalid = false, blocked = false;
    string_t key;
    // The arguments are, in order, whether to search the invalid list, whether to search the
    // blocked list, and the key. The two flags go straight to checkrecord, which turns them into
    // the findings.
    if (!args.getvalueat(0, lvalue_t(invalid), true) || !args.getvalueat(1, lvalue_t(blocked), true) ||
        !args.getvalueat(2, lvalue_t(key), true))
        return false;
    checkrecord(key, invalid, blocked);
    answer = invalid || blocked;
    return true;
}

} // namespace tolvane
