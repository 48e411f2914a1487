// engine: the search and filter engine's thread body, its steps and the
// result lists (see engine.h).
#include "tolvane/engine.h"
#include "tolvane/literal.h"
#include "tolvane/record.h"

#include "brumel/core/adtcbk.h"
#include "brumel/core/adttup.h"
#include "libdirdb/dbacli.h"
#include "libdirdb/dbahlp.h"
#include "tolvane/regexp.h"

#include <cstring>
#include <iterator>
#include <string>

namespace tolvane {

using brm::rvalue_t;
using brm::union_t;
using brm::variant_t;

namespace {

// The status texts of a run.
constexpr const char* st_preparing = "Preparing query. Please wait ...";
constexpr const char* st_searching =
    "Searching for records. You can stop and try a different query if this one is taking too long ...";
constexpr const char* st_selecting = "Selecting records. Please wait ...";
constexpr const char* st_unanswered =
    "The listings server did not answer: the search ended with the listings found until then.";

// What form values are trimmed of: blank, tab, CR, LF, no-break space.
constexpr const char* blanks = " \t\r\n\xA0";
// The characters of a key prefix, after any leading carets.
constexpr const char* prefixchars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789:";
constexpr const char* dbname = "veskdb";
constexpr const char* datasuffix = "data";
// The category whose listings have no occupation.
constexpr const char* people = "peo";

// A search field: its form name, which is also its index table's suffix,
// its bit and its record element.
struct field_s {
    const char* name;
    xword_t bit;
    xword_t element;
};
// Positions in this table carry meaning: occupation and checkorder below index it by number, and
// search_s::expr runs parallel to it. A reordered or added row must be matched there.
constexpr field_s fields[] = {
    {"occup", 32, 16}, {"name", 1, 1}, {"street", 2, 5}, {"pcode", 8, 8}, {"phone", 16, 10}, {"city", 4, 6},
};
constexpr size_t fieldcount = std::size(fields);
constexpr size_t occupation = 0;
// The order in which a listing's other fields are checked: occupation,
// name, street, city, postal code, phone.
constexpr size_t checkorder[] = {0, 1, 2, 5, 3, 4};

// The filter's codes that are not record elements.
constexpr xword_t fc_flags = 98;
constexpr xword_t fc_key = 99;
constexpr xword_t fc_flag1 = 100;
constexpr xword_t fc_mark = 101;
constexpr xword_t fc_local = 200;
constexpr xword_t fc_blocked = 201;
constexpr xword_t fc_invalid = 202;
constexpr xword_t fc_page = 300;
// The flag bit that filter code 100 reads.
constexpr xword_t flag1 = 0x1;
// Listings on a page of results.
constexpr xword_t pagesize = 5;

// A number the queue of session calls never reaches.
constexpr xword_t never = 0xFFFFFFFFu;
// No best key count yet.
constexpr xword_t nocount = 0xFFFFFFFFu;

// Copying a string may leave both copies on one shared block. Detaching the copy gives it a block
// of its own, so two threads do not work on the same one.
string_t privatecopy(const string_t& s)
{
    string_t copy = s;
    copy.detach();
    return copy;
}

// A text cannot be narrowed to one-byte characters when it has none at
// all; the matcher itself reads each character's low byte.
bool narrowmatch(regexp_t& expr, const string_t& text) { return text.getwidth() != 0 && expr.match(text); }

// The type is tested first because the cast is valid only for a string key. A key of another type
// counts as not beginning with the prefix.
bool beginswith(const union_t& key, const string_t& prefix)
{
    return key.gettypeid() == brm::tid_string && static_cast<const string_t&>(key.getvalue()).at(0, prefix);
}

// A call on the owner; false when there is none, or it refuses or raises.
template <class F>
bool askowner(brm::callback_t* owner, F call)
{
    if (!owner)
        return false;
    try {
        return call(*owner);
    } catch (const brm::error_t&) {
        // Only brm::error_t is turned into a refusal; an exception of another type passes through
        // to the caller.
        return false;
    }
}

// "a-b" gives the pages a (0: 1) to b (0: no bound), "n" the page n alone.
void pagerange(const string_t& value, xword_t& first, xword_t& last)
{
    // "2-4" gives 2 and 4, "0-3" gives 1 and 3, and "3-0" gives 3 and nolimit. A lone "0" is not
    // raised to 1, so it selects no page, since codetest counts pages from 1.
    const xword_t dash = value.findch('-');
    if (dash == string_t::npos) {
        first = last = dirdb::str2num(value);
        return;
    }
    first = dirdb::str2num(value.left(dash));
    last = dirdb::str2num(value.mid(dash + 1));
    if (first == 0)
        first = 1;
    if (last == 0)
        last = searchengine_t::nolimit;
}

// Returns false and leaves flags untouched when the record's flags element is not a number, so
// callers must test the result before using flags.
bool flagsof(const brm::tuple_t& record, xword_t& flags)
{
    if (!brm::sametype(record.gettypeof(el_flags), brm::tid_xword))
        return false;
    flags = *static_cast<const xword_t*>(record.geteltat(el_flags).getdata());
    return true;
}

} // namespace

// The state of one search, made afresh for every run.
struct searchengine_t::search_s {
    // Through the listings server, and the server stopped answering.
    bool remote = false;
    // Set by unanswered and not cleared within a run; threadproc reads it at the end to choose the
    // closing status.
    bool silent = false;
    union_t key;
    // The number of keys in the whole chosen index table, not just those under the prefix; the
    // percentage is measured against it.
    xword_t keycount = 0;
    xword_t visited = 0;
    bool prepare = true;
    // Index into fields of the field whose table is walked. Its pattern is tested on the key, so
    // otherfields skips it.
    size_t chosen = 0;
    // Bits of the fields that still take part. A field whose table is empty or cannot be counted
    // loses its bit during preparation.
    xword_t mask = 0;
    string_t prefix;
    brm::pospos_t at;
    regexp_t expr[fieldcount];
    dirdb::dsetname_t data;
    dirdb::dsetname_t index;
};

// The state of one filter, made afresh for every run.
struct searchengine_t::filter_s {
    bool mismatch = false;
    bool foldcase = false;
    bool locate = false;
    // Counted in list elements, two to a listing, as is scan: a list of 10 listings has a total of
    // 20.
    xword_t total = 0;
    xword_t scan = 0;
    bool prepare = true;
    bool parsed = false;
    xword_t field = 0;
    // The value of a code test, or the first page of a range; second is used for the range alone.
    // Both are filled in by the first codetest call of the run.
    xword_t first = 0;
    xword_t second = 0;
    regexp_t expr;
    string_t value;
};

const resultset_t& resultset_t::sample()
{
    static const resultset_t s;
    return s;
}

// resume is a plain number and has no block to detach.
void resultset_t::detach()
{
    lookup.detach();
    current.detach();
    base.detach();
}

const searchengine_t& searchengine_t::sample()
{
    static const searchengine_t s;
    return s;
}

// The pointer is kept as given and askowner checks it only for null, so the callback object must
// live until it is replaced or set to null here.
void searchengine_t::setcallback(brm::callback_t* owner) { m_owner = owner; }

// The state word reads stopped from the loop's start until its starter has
// marked it started.
bool searchengine_t::stopasked() const { return isstopping() || (hasstopped() && !isstarting()); }

// Writes the family without taking the lock, while preparesearch reads it on the engine's thread,
// so the call belongs before a run is started.
void searchengine_t::setlistid(const string_t& province, const string_t& community, const string_t& npa,
                               const string_t& category)
{
    m_family = dirdb::listid_t(privatecopy(province), privatecopy(community), privatecopy(npa),
                               privatecopy(category));
}

bool searchengine_t::takelock()
{
    // The count goes up before the wait so that the body, which looks at it after giving up the
    // lock, sees that a caller is waiting and holds back its next step.
    m_queued.increment();
    const bool held = m_lock.awaitlock();
    // The count is lowered whether or not the lock was had; a failed caller that left it raised
    // would keep the body waiting.
    m_queued.decrement();
    m_queued.unwait(xword_t(0), xword_t(0));
    return held;
}

// Under the lock.
void searchengine_t::setquery(xword_t mode, xword_t limit, const brm::cgienv_t& form)
{
    m_limit = limit;
    m_found = 0;
    m_percent = 0;
    // The form is copied and then detached, so the run reads blocks that the session thread's form
    // does not share.
    m_form = form;
    m_form.detach();
    m_mode.exchange(0);
    m_mode.exchange(mode);
    m_unanswered.exchange(0);
    showprogress();
}

void searchengine_t::showprogress()
{
    // The text is copied before the small lock is taken, which keeps the time under that lock down
    // to a few assignments.
    const string_t status = privatecopy(m_status);
    if (!m_shownlock.awaitlock())
        return;
    m_shownfound = m_found;
    m_shownpercent = m_percent;
    m_shownstatus = status;
    m_shownlock.unlock();
}

// Once the client has left the server alone during a remote search, the answer stays true for the
// rest of the run, even if the client later recovers. A search of the local listings does not turn
// silent.
bool searchengine_t::unanswered(search_s& s) const
{
    if (s.remote && !s.silent && dirdb::rdbclient_t::getrdbc().isleftalone())
        s.silent = true;
    return s.silent;
}

void searchengine_t::setsearch(const brm::strstr_t& source, const string_t& text, xword_t limit,
                               const brm::cgienv_t& form)
{
    if (!takelock())
        return;
    m_result.current.setcount(0);
    m_querysource = source;
    m_querytext = text;
    // Kept apart from m_form, which the next filter overwrites, so the search page can still be
    // filled with the last search.
    m_lastsearch = form;
    setquery(mode_search, limit, form);
    m_lock.unlock();
}

void searchengine_t::setfilter(const brm::cgienv_t& form)
{
    if (!takelock())
        return;
    // The form is kept for getfilterform. The limit set here is nolimit; preparefilter lowers it
    // to 1 for a locate.
    m_lastfilter = form;
    setquery(mode_filter, nolimit, form);
    m_lock.unlock();
}

bool searchengine_t::getprogress(xword_t& found, xword_t& percent, string_t& status)
{
    if (!m_shownlock.awaitlock())
        return false;
    found = m_shownfound;
    percent = m_shownpercent;
    status = privatecopy(m_shownstatus);
    m_shownlock.unlock();
    return true;
}

bool searchengine_t::getsearchform(brm::cgienv_t& form) const
{
    // Read without the lock: m_lastsearch is written by setsearch alone, which is also a
    // session-thread call.
    form = m_lastsearch;
    return true;
}

bool searchengine_t::getfilterform(brm::cgienv_t& form) const
{
    form = m_lastfilter;
    return true;
}

void searchengine_t::threadproc()
{
    // The owner's lists are fetched before the first step because a filter starts from them. They
    // are detached at once so that the run's changes do not reach blocks the owner still holds.
    if (askowner(m_owner, [&](brm::callback_t& o) { return o.query(oc_takelists, brm::lvalue_t(m_result)); }))
        m_result.detach();
    // Both states live for one call of threadproc, so their prepare flags make the first step of a
    // run prepare and the later steps walk.
    search_s search;
    filter_s filter;
    bool searched = false;
    while (loopstart()) {
        // A lock that cannot be had ends the run rather than spin on it.
        if (!m_lock.awaitlock())
            break;
        const xword_t mode = m_mode.echo();
        searched = (mode & mode_search) != 0;
        bool more = false;
        try {
            if (mode & mode_search)
                more = searchstep(search);
            else if (mode & mode_filter)
                more = filterstep(filter);
        } catch (const brm::error_t&) {
            // An error raised in a step ends the run as a normal end does: the listings found so
            // far are still handed back.
            more = false;
        }
        showprogress();
        m_lock.unlock();
        if (!more)
            break;
        // With the lock released, the body waits here for the queue of session calls to empty;
        // otherwise it could take the lock again ahead of a waiting caller.
        m_queued.await(xword_t(0), never);
    }
    // A search that was stopped, failed or hit its limit also makes its list the new base. A
    // filter leaves the base alone, so the next filter again starts from the full search result.
    if (searched && m_lock.awaitlock()) {
        m_result.base = m_result.current;
        if (search.silent) {
            // Set after the last step's progress was shown, so it needs a showing of its own to
            // reach getprogress.
            m_status = lit(st_unanswered);
            m_unanswered.exchange(1);
            showprogress();
        }
        m_lock.unlock();
    }
    m_mode.exchange(0);
    loopend();
    m_result.detach();
    if (askowner(m_owner, [&](brm::callback_t& o) { return o.notify(oc_givelists, rvalue_t(m_result)); })) {
        // The copies are emptied only once the owner has taken them. If it refuses, the engine's
        // lists stay filled and are not lost.
        m_result.lookup.purgemap();
        m_result.current.setcount(0);
        m_result.base.setcount(0);
    }
}

// Searching.

bool searchengine_t::preparesearch(search_s& s)
{
    // setsearch emptied this list already, but threadproc has since loaded the owner's lists over
    // it, so the old listings must go again.
    m_result.current.setcount(0);
    if (m_limit == 0)
        return false;
    m_status = lit(st_preparing);
    // Shown before the calls to the listings client below, so that the session sees this status
    // while they run.
    showprogress();
    dirdb::rdbclient_t& rdb = dirdb::rdbclient_t::getrdbc();
    s.remote = !rdb.searchlocaldb();
    const string_t base = dirdb::rdbclient_t::gettblname(m_family);
    const string_t db = lit(dbname);
    s.data = dirdb::dsetname_t(m_family, db, base + lit(datasuffix));
    s.mask = 0;
    s.prefix.empty();
    const bool nooccupation = m_family.category.comparewith(lit(people)).eq();
    xword_t best = nocount;
    bool chosen = false;
    for (size_t i = 0; i < fieldcount; ++i) {
        const field_s& field = fields[i];
        // In the category without occupations, an occupation in the form is ignored rather than
        // allowed to rule out every listing.
        string_t value = i == occupation && nooccupation ? string_t() : m_form.getvalueof(lit(field.name));
        value.trimin(lit(blanks));
        if (value.isempty())
            continue;
        // "*" alone, which the search page offers as any run of letters,
        // finds every listing.
        if (value.comparewith(lit("*")).eq())
            value = lit(".*");
        s.mask |= field.bit;
        // The other patterns are upper-cased, while an occupation keeps its case. As prefixchars
        // holds no small letters, a lower-case occupation yields no prefix.
        if (i != occupation)
            dirdb::changecase(value, false);
        s.expr[i].compile(value);
        string_t prefix;
        // "^SMITH.*" loses its caret and is cut at the dot, leaving the prefix "SMITH". A pattern
        // with alternatives gets none, since a match of another branch need not begin with the
        // first one's letters.
        if (value.findch('|') == string_t::npos) {
            prefix = value;
            prefix.ltrimin(lit("^")).lspanin(lit(prefixchars));
        }
        const dirdb::dsetname_t index(m_family, db, base + lit(field.name));
        xword_t count = 0;
        const bool counted = rdb.keycount(index, count);
        if (unanswered(s))
            return false;
        if (!counted || count == 0) {
            // Without its bit, otherfields does not test this field: a field that has no usable
            // table no longer narrows the search.
            s.mask &= ~field.bit;
            continue;
        }
        // A prefix first, the greater count among prefixes, the smaller
        // among the others; the earlier field on equal counts.
        const bool hasprefix = !prefix.isempty();
        const bool prefixed = !s.prefix.isempty();
        const bool better = best == nocount || (hasprefix ? count > best : count < best);
        // Say name has no prefix and 500 keys, street a prefix and 300, city a prefix and 400.
        // Name is taken first, street replaces it as the first with a prefix, and city replaces
        // street because 400 is greater than 300. Once a prefix is held, a field without one
        // cannot win.
        if (hasprefix ? !prefixed || better : !prefixed && better) {
            s.index = index;
            s.keycount = best = count;
            s.chosen = i;
            s.visited = 0;
            chosen = true;
            if (hasprefix)
                s.prefix = prefix;
        }
    }
    // Reached when the form is blank or none of the filled fields has a table with keys; the run
    // then ends with nothing found.
    if (!chosen)
        return false;
    if (s.prefix.isempty()) {
        s.at = rdb.keymin(s.index, s.key);
    } else {
        // The lookup may land on a key past the prefix when no key has it. The position is then
        // made nil, which ends the walk at the next step.
        s.at = rdb.searchmin(s.index, rvalue_t(s.prefix), s.key);
        if (!beginswith(s.key, s.prefix))
            s.at.nilify();
    }
    if (unanswered(s))
        return false;
    m_status = lit(st_searching);
    s.prepare = false;
    return true;
}

bool searchengine_t::searchstep(search_s& s)
{
    // The first step only prepares and reads no listing, which lets waiting session calls in
    // before the walk begins.
    if (s.prepare)
        return preparesearch(s);
    if (s.at.isnil() || s.key.gettypeid() != brm::tid_string)
        return false;
    // 25 keys visited of 200 give 12, the fraction being cut off. The product is formed in double
    // so that it cannot overflow the integer type. A prefix walk may end well below 100, as the
    // count covers the whole table.
    m_percent = s.keycount == 0 ? 100 : xword_t(double(s.visited) * 100 / s.keycount);
    ++s.visited;
    // Copied out because keysucc below writes the next key into s.key while this one is still its
    // argument.
    const string_t key = static_cast<const string_t&>(s.key.getvalue());
    // The walk goes through the keys in order, so the first one without the prefix means that
    // those with it are used up.
    if (!s.prefix.isempty() && !key.at(0, s.prefix))
        return false;
    if (narrowmatch(s.expr[s.chosen], key)) {
        fetchrecords(s, key);
        showprogress();
    }
    if (unanswered(s))
        return false;
    s.at = dirdb::rdbclient_t::getrdbc().keysucc(s.index, rvalue_t(key), s.key);
    // fetchrecords stops exactly at the limit, so comparing for equality is enough.
    return !unanswered(s) && m_found != m_limit;
}

void searchengine_t::fetchrecords(search_s& s, const string_t& key)
{
    dirdb::rdbclient_t& rdb = dirdb::rdbclient_t::getrdbc();
    variant_t datakeys;
    // A failed fetch skips this key alone; searchstep goes on to the next one unless the server
    // has stopped answering.
    if (!rdb.dnldata(s.index, rvalue_t(key), nolimit, datakeys) || unanswered(s))
        return;
    for (xword_t i = 0; i < datakeys.getcount(); ++i) {
        // A stop, not a pause, leaves the rest of the key's listings.
        if (stopasked())
            return;
        const union_t datakey = datakeys[i];
        if (datakey.gettypeid() != brm::tid_string)
            continue;
        union_t listing;
        rdb.findindex(s.index, rvalue_t(key), s.data, datakey.getvalue(), listing);
        // What the local listings answer once the server is left alone is
        // not of this search.
        if (unanswered(s))
            return;
        // Each listing makes a record of its own: a text of fewer fields
        // leaves the others as a fresh record has them.
        brm::tuple_t record = dirdb::inittuple();
        if (listing.gettypeid() == brm::tid_tuple)
            record = static_cast<const brm::tuple_t&>(listing.getvalue());
        else if (listing.gettypeid() == brm::tid_string)
            dirdb::text2tuple(listing.getvalue(), m_family.community, record);
        else
            continue;
        if (!otherfields(s, record))
            continue;
        ++m_found;
        // The key and its record must be appended together and in this order, since the lists are
        // read in steps of two.
        m_result.current.appenditem(datakey);
        m_result.current.appendval(rvalue_t(record));
        if (m_found == m_limit)
            return;
    }
}

bool searchengine_t::otherfields(search_s& s, const brm::tuple_t& record) const
{
    for (const size_t i : checkorder) {
        const field_s& field = fields[i];
        if (i == s.chosen || !(s.mask & field.bit))
            continue;
        // A listing without the field, or with something other than text in it, fails the search
        // instead of being passed over.
        if (!record.isindex(field.element) || record.gettypeof(field.element) != brm::tid_string)
            return false;
        if (!narrowmatch(s.expr[i], record.geteltat(field.element)))
            return false;
    }
    return true;
}

// Filtering.

bool searchengine_t::preparefilter(filter_s& f)
{
    m_status = lit(st_selecting);
    const bool regexp = m_form.hasname(lit("regexp"));
    f.locate = m_form.hasname(lit("locate"));
    f.mismatch = m_form.hasname(lit("mismatch"));
    string_t field = m_form.getvalueof(lit("field"));
    string_t value = m_form.getvalueof(lit("value"));
    field.trimin(lit(blanks));
    value.trimin(lit(blanks));
    const xword_t start = dirdb::str2num(m_form.getvalueof(lit("idxno")));
    if (f.locate) {
        // A locate ends at its first match, because filterstep stops when m_found reaches the
        // limit.
        m_limit = 1;
        f.total = m_result.current.getcount();
        // The start is an element position in the current list, so it must be even to fall on a
        // listing key. One at or past the total ends the run at once.
        f.scan = start;
    } else {
        f.scan = 0;
        f.total = m_result.base.getcount();
        m_result.current.setcount(0);
        // The old positions refer to the list just emptied, so the map is rebuilt along with it.
        if (!m_result.lookup.recreatemap(brm::so_ascending, brm::sq_single, 0))
            return false;
    }
    if (!regexp) {
        dirdb::changecase(value, false);
        f.foldcase = true;
    }
    f.expr.compile(value);
    f.field = dirdb::str2num(field);
    // Reset for both kinds of run, so a locate that finds nothing leaves -1.
    m_result.resume = -1;
    f.value = value;
    f.prepare = false;
    f.parsed = false;
    return true;
}

bool searchengine_t::filterstep(filter_s& f)
{
    if (f.prepare)
        return preparefilter(f);
    if (f.scan >= f.total)
        return false;
    // The total cannot be 0 here, since scan is below it. Scan 4 of 10 gives 40.
    m_percent = xword_t(double(f.scan) * 100 / f.total);
    const variant_t& list = f.locate ? m_result.current : m_result.base;
    const xword_t at = f.scan;
    // Moved on before any test, so a listing that is skipped is not visited again. codetest relies
    // on this when it works out the page.
    f.scan += 2;
    const union_t key = list[at];
    brm::tuple_t record;
    // A last key without a record, or a record that cannot be read as a tuple, is skipped and the
    // walk goes on.
    if (at + 1 >= f.total || !list.getvalueat(at + 1, brm::lvalue_t(record), true))
        return true;
    bool passes = false;
    // A number that is an element of the record is tested as text; any other number is taken as a
    // filter code.
    const bool tested = record.isindex(f.field) ? elementtest(f, record, passes) : codetest(f, key, record, passes);
    // A listing that cannot be tested is dropped even under "mismatch", which turns round only the
    // result of a completed test.
    if (!tested || !passes)
        return true;
    ++m_found;
    if (f.locate) {
        m_result.resume = xint_t(at);
    } else {
        m_result.current.appenditem(key);
        m_result.current.appendval(rvalue_t(record));
        // The position just filled in the current list: the third match has m_found 3 and sits at
        // 4. This holds because the list and the count both start the run from zero.
        const xword_t to = m_found * 2 - 2;
        m_result.lookup.insert(rvalue_t(&to, brm::tid_xword), rvalue_t(&at, brm::tid_xword), true);
    }
    return m_found != m_limit;
}

bool searchengine_t::elementtest(filter_s& f, const brm::tuple_t& record, bool& passes) const
{
    // Each supported type is turned into text before matching: a flag into "1" or "0", a number
    // into signed decimal, so 0xFFFFFFFF reads "-1". Other types cannot be tested.
    const brm::typeid_t type = record.gettypeof(f.field);
    const rvalue_t element = record.geteltat(f.field);
    string_t text;
    if (brm::sametype(type, brm::tid_bool1))
        text = lit(*static_cast<const bool*>(element.getdata()) ? "1" : "0");
    else if (brm::sametype(type, brm::tid_xword))
        text = lit(std::to_string(int32_t(*static_cast<const xword_t*>(element.getdata()))).c_str());
    else if (type == brm::tid_string)
        text = static_cast<const string_t&>(element);
    else if (type == brm::tid_date)
        text = dirdb::date2str(static_cast<const brm::date_t&>(element));
    else
        return false;
    if (f.foldcase)
        dirdb::changecase(text, false);
    if (text.getwidth() == 0)
        return false;
    // Comparing for inequality inverts the match when mismatch is set and leaves it as it is
    // otherwise.
    passes = f.expr.match(text) != f.mismatch;
    return true;
}

bool searchengine_t::codetest(filter_s& f, const union_t& key, const brm::tuple_t& record, bool& passes)
{
    // The value is the same for the whole run, so it is parsed at the first listing and kept in
    // the filter's state.
    if (!f.parsed) {
        if (f.field == fc_page)
            pagerange(f.value, f.first, f.second);
        else
            f.first = f.field == fc_flags ? dirdb::str2hex(f.value) : dirdb::str2num(f.value);
        f.parsed = true;
    }
    const bool on = f.first != 0;
    xword_t flags = 0;
    bool result = false;
    switch (f.field) {
    case fc_flags:
        if (!flagsof(record, flags))
            return false;
        // The whole word must be equal: with the value "1", a record whose flags are 0x10001 does
        // not pass.
        result = flags == f.first;
        break;
    case fc_key:
        result = key.gettypeid() == brm::tid_string &&
                 static_cast<const string_t&>(key.getvalue()).comparewith(f.value).eq();
        break;
    case fc_flag1:
    case fc_mark:
        if (!flagsof(record, flags))
            return false;
        // The bit's state must agree with the value, so 0 selects the listings without it. Flags
        // 0x10001 pass code 101 with the value 1 and fail it with 0.
        result = ((flags & (f.field == fc_mark ? flag_marked : flag1)) != 0) == on;
        break;
    case fc_local:
        if (record.gettypeof(el_phone) != brm::tid_string)
            return false;
        result = islocal(record.geteltat(el_phone)) == on;
        break;
    case fc_blocked:
    case fc_invalid:
        // Code 201 asks about the blocked basket and code 202 about the invalid one; the two
        // comparisons set one check and clear the other.
        result = inbasket(f.field == fc_invalid, f.field == fc_blocked, key) == on;
        break;
    case fc_page: {
        // The listing that ends at the scan position, five to a page.
        const xword_t page = (f.scan / 2 + 4) / pagesize;
        result = page >= f.first && page <= f.second;
        break;
    }
    default:
        // An unknown code makes each listing untestable, so such a filter keeps none.
        return false;
    }
    passes = result != f.mismatch;
    return true;
}

bool searchengine_t::inbasket(bool invalid, bool blocked, const union_t& key)
{
    variant_t argument;
    // The owner reads the argument by position: the invalid check, the blocked check, then the
    // key.
    argument.appendval(rvalue_t(invalid)).appendval(rvalue_t(blocked)).appenditem(key);
    bool answer = false;
    const bool answered = askowner(m_owner, [&](brm::callback_t& o) {
        return o.execute(oc_inbasket, rvalue_t(argument), brm::lvalue_t(answer));
    });
    // Without an answer the key counts as in the basket, so code 201 or 202 with a value other
    // than 0 then keeps the listing, unless mismatch is set.
    return !answered || answer;
}

bool searchengine_t::islocal(const string_t& number)
{
    bool answer = false;
    const bool answered = askowner(m_owner, [&](brm::callback_t& o) {
        return o.execute(oc_islocal, rvalue_t(number), brm::lvalue_t(answer));
    });
    // The default is the reverse of inbasket's: without an answer the number is not local.
    return answered && answer;
}

} // namespace tolvane
