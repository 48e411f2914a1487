// diary: the user's call reports and diary (see user.h), kept in the
// project store beside the lists. A report is logged for every call placed
// through a record; an event is written by the diary pages, and by the
// user's own data when a record gets a follow-up in the future (saving it,
// importing reports that carry one).
//
// The tables:
//
// | table                 | key                          | value                        |
// |-----------------------|------------------------------|------------------------------|
// | "reports"             | pair_t: user name (string_t),| pair_t: code (string_t),     |
// |                       | time logged (date_t, local)  | record tuple as it was then  |
// | "calends"             | calendar name (string_t)     | xword_t 0                    |
// | "diary/" + calendar   | event time (date_t, this     | event tuple, below           |
// |                       | machine's time); one a time  |                              |
//
// Report codes: "SD" and "ED" the start and end of a call, "EM" and "BC"
// logged through the user's callbacks. One user's entries sort by time;
// entries of one user logged in the same millisecond are stored a
// millisecond apart.
//
// The event tuple:
//
// | element | type     | content                                         |
// |---------|----------|-------------------------------------------------|
// | 0       | bool1_t  | private                                         |
// | 1       | string_t | label                                           |
// | 2       | string_t | text                                            |
// | 3       | date_t   | when it was added (UTC)                         |
//
// A calendar exists while it has events: its last event's removal drops its
// table and its name.
//
// The data files (framing in userfiles.h), their packets in order:
//
// | file    | packet | value                                               |
// |---------|--------|-----------------------------------------------------|
// | reports | 1      | variant_t: the report list, key then value per entry|
// | events  | 1      | string_t: the calendar name (empty: the importer's) |
// |         | 2      | variant_t: event time, event tuple per event        |
//
// An import stores only entries and events of the shapes above.
#include "tolvane/user.h"
#include "tolvane/literal.h"
#include "tolvane/record.h"
#include "tolvane/userfiles.h"

#include "brumel/core/adtpai.h"
#include "brumel/core/adttup.h"
#include "brumel/db/podcat.h"
#include "libdirdb/dbahlp.h"

#include <string>

namespace tolvane {

using brm::date_t;
using brm::lvalue_t;
using brm::pair_t;
using brm::rvalue_t;
using brm::union_t;
using brm::variant_t;

namespace {

constexpr const char* reportstable = "reports";
constexpr const char* calendstable = "calends";
constexpr const char* diaryprefix = "diary/";

// Entries of one user logged within one millisecond move this many
// milliseconds at most.
constexpr xword_t sametimetries = 1000;

// The event tuple's types.
constexpr brm::typeid_t eventtids[] = {brm::tid_bool1, brm::tid_string, brm::tid_string, brm::tid_date};

// Trimmed from the ends of the parts of a follow-up's text.
constexpr const char* blanks = " \t\r\n\xA0";

// The messages of the data files beside the framing's own.
constexpr const char* msg_reports = "Unable to import reports completely !";
constexpr const char* msg_retrieve = "Unable to retrieve events !";
constexpr const char* msg_calendar = "Unable to add new calendar !";
constexpr const char* msg_events = "Unable to import events completely !";
// An event refused because its calendar holds one at its time.
constexpr const char* msg_taken = "The calendar already holds an event at that time !";

// A year without events; a day's events counted from half a second on.
constexpr const char* emptyyearmap = "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0";
constexpr xword_t months = 12;
constexpr xint_t daystart = 500;

string_t textat(const brm::tuple_t& record, xword_t i)
{
    string_t text;
    record.geteltat(i, lvalue_t(text), true);
    return text;
}

// " | " + caption + ": " + text, when there is text.
string_t partof(const char* caption, const string_t& text)
{
    return text.isempty() ? string_t() : lit(" | ") + lit(caption) + lit(": ") + text;
}

// The entry of a report list at i is stored as logged: a key of the user's
// name and a date, a value of a code and a record tuple.
bool isreportentry(const variant_t& list, xword_t i, string_t& user, brm::tuple_t& record)
{
    pair_t key, value;
    return list.getvalueat(i, lvalue_t(key), true) && key.hastypes(brm::tid_string, brm::tid_date) &&
           list.getvalueat(i + 1, lvalue_t(value), true) && value.hastypes(brm::tid_string, brm::tid_tuple) &&
           key.getheadval(lvalue_t(user), true) && value.gettailval(lvalue_t(record), true) &&
           isrecordtuple(record);
}

} // namespace

// ---- tables

bool user_t::findtable(const string_t& name, brm::table_p& table, bool& found)
{
    brm::ucard_t spot = 0;
    found = !m_dbase.isnil() && brm::podcat::islive(m_dbase) &&
            brm::podcat::findspot(m_dbase.getobjref(), brm::oid_t(name, brm::tid_table), spot);
    return !found || gettable(name, table);
}

bool user_t::putone(const string_t& name, const rvalue_t& key, const rvalue_t& value)
{
    brm::table_p table;
    return gettable(name, table) && table->insert(key, value, false) && commit(*table);
}

bool user_t::putall(const string_t& name, const variant_t& list, bool dups)
{
    brm::table_p table;
    if (!gettable(dups, name, table))
        return false;
    for (xword_t i = 0; i + 1 < list.getcount(); i += 2)
        table->insert(list.getvalueat(i), list.getvalueat(i + 1), true);
    return commit(*table);
}

// ---- call reports

bool user_t::logreport(const brm::tuple_t& record, const string_t& code)
{
    return addreport(m_username, record, code);
}

bool user_t::addreport(const string_t& user, const brm::tuple_t& record, const string_t& code)
{
    brm::table_p table;
    if (!gettable(lit(reportstable), table))
        return false;
    const pair_t value{rvalue_t(code), rvalue_t(record)};
    date_t when = date_t::getnow(false);
    for (xword_t tries = 0; tries < sametimetries; ++tries, when.addinterval(1, brm::iv_millisecond)) {
        const pair_t key{rvalue_t(user), rvalue_t(when)};
        if (!table->findkey(rvalue_t(key)))
            return putone(lit(reportstable), rvalue_t(key), rvalue_t(value));
    }
    return false;
}

bool user_t::findreports(const string_t& user, const brm::cgienv_t& form, const date_t& from, const date_t& to,
                         bool shift, variant_t& list)
{
    brm::table_p table;
    if (!gettable(lit(reportstable), table))
        return false;
    const date_t lo = shift ? fromlocal(from) : from;
    const date_t hi = shift ? fromlocal(to) : to;
    list = variant_t();
    m_reportlist = variant_t();
    m_reportform = form;
    // One user's entries are one run of keys; every user's are all of them.
    const pair_t last{rvalue_t(user), rvalue_t(hi)};
    union_t key, value;
    brm::pospos_t at = user.isempty() ? table->movemin(key, value)
                                      : table->searchmin(rvalue_t(pair_t(rvalue_t(user), rvalue_t(lo))),
                                                         rvalue_t(last), key);
    if (at.isnil())
        return true;
    if (!table->lookup(at, key, value))
        return false;
    for (; at.isnotnil(); table->moveup(at, key, value)) {
        pair_t entry;
        string_t who;
        date_t when;
        if (!key.getvalue(lvalue_t(entry), true) || !entry.getheadval(lvalue_t(who), true) ||
            !entry.gettailval(lvalue_t(when), true))
            continue;
        if (!user.isempty()) {
            if (entry.comparewith(last).gt())
                break;
            if (!who.comparewith(user).eq())
                continue;
        }
        if (when.isbetween(lo, hi, false))
            list.appendval(key.getvalue()).appendval(value.getvalue());
    }
    m_reportlist = list;
    return true;
}

bool user_t::zoomreport(xint_t position)
{
    pair_t entry;
    brm::tuple_t record;
    if (position < 0 || position % 2 != 0 || xword_t(position) + 1 >= m_reportlist.getcount() ||
        !m_reportlist.getvalueat(xword_t(position) + 1, lvalue_t(entry), true) ||
        !entry.gettailval(lvalue_t(record), true))
        return false;
    variant_t one;
    one.appendval(rvalue_t(textat(record, el_name) + lit("#") + textat(record, el_phone)));
    one.appendval(rvalue_t(record));
    m_currentlist = one;
    m_baselist = one;
    setsource(lit("zoom"), string_t());
    return true;
}

bool user_t::purgereports()
{
    brm::table_p table;
    if (!gettable(lit(reportstable), table) || table->getkeycount() == 0)
        return false;
    for (xword_t i = 0; i < m_reportlist.getcount(); i += 2)
        table->removekey(m_reportlist.getvalueat(i));
    if (!commit(*table))
        return false;
    m_reportlist = variant_t();
    return true;
}

bool user_t::exportreports(const string_t& passphrase, brm::streak_t& file, string_t& message)
{
    return cleandatafile(file, message) && writedatafile(file, passphrase, {rvalue_t(m_reportlist)}, message);
}

bool user_t::importreports(const string_t& passphrase, brm::streak_t& file, string_t& message)
{
    variant_t list;
    if (!readdatafile(file, passphrase, {lvalue_t(list)}, message))
        return false;
    // An entry of another shape would break the report pages.
    variant_t entries;
    for (xword_t i = 0; i + 1 < list.getcount(); i += 2) {
        string_t user;
        brm::tuple_t record;
        if (!isreportentry(list, i, user, record))
            continue;
        date_t due;
        record.geteltat(el_followup, lvalue_t(due), false);
        due = fromlocal(due).aslocal();
        if (!due.haspassed())
            addrecordevent(user, due, false, record);
        entries.appendval(list.getvalueat(i)).appendval(list.getvalueat(i + 1));
    }
    if (!putall(lit(reportstable), entries, false)) {
        message = lit(msg_reports);
        return false;
    }
    m_reportlist = variant_t();
    return true;
}

// ---- calendars

string_t user_t::firstcalendar()
{
    brm::table_p table;
    union_t key;
    string_t name;
    if (gettable(lit(calendstable), table) && table->keymin(key).isnotnil())
        key.getvalue(lvalue_t(name), true);
    return name;
}

bool user_t::listcalendars(brm::slist_t& list)
{
    brm::table_p table;
    if (!gettable(lit(calendstable), table))
        return false;
    const xword_t count = table->getkeycount();
    list.create(brm::tid_string, 1, count == 0 ? 1 : count, false);
    union_t key;
    for (brm::pospos_t at = table->keymin(key); at.isnotnil(); table->keynext(at, key))
        if (key.hastype(brm::tid_string))
            list.addtail(key.getvalue(), 0);
    return true;
}

bool user_t::addcalendar(const string_t& name)
{
    brm::table_p table;
    if (!gettable(lit(calendstable), table))
        return false;
    const xword_t none = 0;
    return table->findkey(rvalue_t(name)) || putone(lit(calendstable), rvalue_t(name), rvalue_t(&none, brm::tid_xword));
}

bool user_t::removecalendar(const string_t& name)
{
    brm::table_p table;
    return gettable(lit(calendstable), table) && table->removekey(rvalue_t(name)) && commit(*table);
}

// ---- events

bool user_t::addevent(const string_t& calendar, const date_t& time, bool shift, const string_t& label,
                      const string_t& text, bool isprivate)
{
    string_t message;
    return addevent(calendar, time, shift, label, text, isprivate, message);
}

bool user_t::addevent(const string_t& calendar, const date_t& time, bool shift, const string_t& label,
                      const string_t& text, bool isprivate, string_t& message)
{
    brm::tuple_t event(brm::rseries_t(eventtids, xword_t(std::size(eventtids))));
    event.seteltat(0, rvalue_t(isprivate));
    event.seteltat(1, rvalue_t(label));
    event.seteltat(2, rvalue_t(text));
    event.seteltat(3, rvalue_t(date_t::getnow(true)));
    const string_t name = calendar.isempty() ? m_username : calendar;
    const date_t when = shift ? fromlocal(time) : time;
    const string_t table = lit(diaryprefix) + name;
    brm::table_p events;
    if (addcalendar(name) && gettable(table, events)) {
        // One event a time: the one there stays.
        if (events->findkey(rvalue_t(when))) {
            message = lit(msg_taken);
            return false;
        }
        if (putone(table, rvalue_t(when), rvalue_t(event)))
            return true;
    }
    message = lit(msg_write);
    return false;
}

bool user_t::addrecordevent(const string_t& calendar, const date_t& time, bool shift, const brm::tuple_t& record)
{
    const string_t trim = lit(blanks);
    const string_t suite = textat(record, el_suite);
    string_t address = (suite.isempty() ? string_t() : suite + lit(" - ")) + textat(record, el_house) + lit(" ") +
                       textat(record, el_street) + lit(", ") + textat(record, el_city) + lit(", ") +
                       textat(record, el_province) + lit(" ") + textat(record, el_postal);
    string_t name = textat(record, el_name);
    string_t phone = textat(record, el_phone);
    address.trimin(trim);
    name.trimin(trim);
    phone.trimin(trim);
    const string_t text = lit("Name: ") + name + partof("Contact", textat(record, el_contact)) +
                          partof("Address", address) + partof("Phone", phone) +
                          partof("Notes", textat(record, el_notes));
    // A follow-up already in the diary at that time stays as it is.
    addevent(calendar, time, shift, textat(record, el_action), text, true);
    return true;
}

bool user_t::settlecalendar(const string_t& calendar, brm::table_p& table)
{
    if (table->getkeycount() != 0)
        return commit(*table);
    return droptable(lit(diaryprefix) + calendar) && removecalendar(calendar);
}

bool user_t::deleteevent(const string_t& calendar, const date_t& time)
{
    brm::table_p table;
    bool found = false;
    if (!findtable(lit(diaryprefix) + calendar, table, found))
        return false;
    if (!found || table->getkeycount() == 0)
        return true;
    return table->removekey(rvalue_t(time)) && settlecalendar(calendar, table);
}

bool user_t::deleteevents(const string_t& calendar, const variant_t& list)
{
    brm::table_p table;
    bool found = false;
    if (calendar.isempty() || !findtable(lit(diaryprefix) + calendar, table, found))
        return false;
    if (!found || table->getkeycount() == 0)
        return true;
    // A failed removal leaves the ones before it to the table's next commit.
    for (xword_t i = 0; i < list.getcount(); i += 2)
        if (!table->removekey(list.getvalueat(i)))
            return false;
    return settlecalendar(calendar, table);
}

bool user_t::findevents(const string_t& calendar, const date_t& from, const date_t& to, bool shift,
                        variant_t& list)
{
    brm::table_p table;
    bool found = false;
    if (!findtable(lit(diaryprefix) + calendar, table, found))
        return false;
    const date_t lo = shift ? fromlocal(from) : from;
    const date_t hi = shift ? fromlocal(to) : to;
    list = variant_t();
    if (!found)
        return true;
    union_t time, event;
    brm::pospos_t at = table->searchmin(rvalue_t(lo), rvalue_t(hi), time);
    if (at.isnil())
        return true;
    if (!table->lookup(at, time, event))
        return false;
    for (date_t when; at.isnotnil(); table->moveup(at, time, event)) {
        if (!time.getvalue(lvalue_t(when), true) || when.comparewith(hi).gt())
            break;
        list.appendval(time.getvalue()).appendval(event.getvalue());
    }
    return true;
}

bool user_t::queryevents(string_t& calendar, variant_t& list)
{
    if (m_eventform.getcount() == 0)
        return false;
    const bool advanced = m_eventform.hasname(lit("advanced"));
    date_t from, to;
    if (advanced) {
        calendar = m_eventform.getvalueof(lit("acalend"));
        if (!str2date(m_eventform.getvalueof(lit("fromdate")), from) ||
            !str2date(m_eventform.getvalueof(lit("todate")), to))
            return false;
    } else {
        getperiod(dirdb::str2num(m_eventform.getvalueof(lit("period"))), from, to);
        calendar = m_eventform.getvalueof(lit("scalend"));
    }
    return findevents(calendar, from, to, !advanced, list);
}

string_t user_t::getyearmap(xint_t year, const string_t& calendar)
{
    variant_t events;
    if (!findevents(calendar, date_t(year, 1, 1), date_t(year, 12, 31, 23, 59, 59, 999), true, events) ||
        events.getcount() == 0)
        return lit(emptyyearmap);
    xword_t masks[months] = {};
    for (xword_t i = 0; i < events.getcount(); i += 2) {
        date_t when;
        if (!events.getvalueat(i, lvalue_t(when), true))
            continue;
        // An event in the last half second of a day counts for the next.
        date_t day = tolocal(when.aslocal());
        day.addinterval(daystart, brm::iv_millisecond);
        masks[day.getmonth() - 1] |= 1u << (day.getdom() - 1);
    }
    std::string text;
    for (xword_t m = 0; m < months; ++m) {
        if (m != 0)
            text.push_back(',');
        text.append(std::to_string(xint_t(masks[m])));
    }
    return lit(text.c_str());
}

bool user_t::getperiod(xword_t code, date_t& from, date_t& to) const
{
    // Tens: 1 this, 2 the one before; units: day, week, month, year.
    constexpr brm::interval_t units[] = {brm::iv_day, brm::iv_week, brm::iv_month, brm::iv_year};
    const xword_t which = code / 10;
    const xword_t unit = code % 10;
    if ((which != 1 && which != 2) || unit >= std::size(units)) {
        from = to = date_t::getbot();
        return true;
    }
    // The user's today is the browser's, which may be another date than
    // this machine's.
    date_t now = tolocal(date_t::getnow(false));
    if (which == 2 && !now.addinterval(-1, units[unit]))
        return false;
    from = to = now;
    if (units[unit] == brm::iv_week) {
        from.setprior(brm::dow_sunday, false);
        to.setnext(brm::dow_saturday, false);
    } else if (units[unit] == brm::iv_month) {
        from.setmonthstart();
        to.setmonthend();
    } else if (units[unit] == brm::iv_year) {
        from.setyearstart();
        to.setyearend();
    }
    from.settime(0, 0, 0, 0);
    to.settime(23, 59, 59, 999);
    return true;
}

// ---- events files

bool user_t::exportevents(const string_t& passphrase, brm::streak_t& file, string_t& message)
{
    if (!cleandatafile(file, message))
        return false;
    string_t calendar;
    variant_t list;
    if (!queryevents(calendar, list)) {
        message = lit(msg_retrieve);
        return false;
    }
    return writedatafile(file, passphrase, {rvalue_t(calendar), rvalue_t(list)}, message);
}

bool user_t::importevents(const string_t& passphrase, brm::streak_t& file, string_t& message)
{
    string_t calendar;
    variant_t list;
    if (!readdatafile(file, passphrase, {lvalue_t(calendar), lvalue_t(list)}, message))
        return false;
    if (calendar.isempty())
        calendar = m_username;
    if (!addcalendar(calendar)) {
        message = lit(msg_calendar);
        return false;
    }
    const brm::rseries_t shape(eventtids, xword_t(std::size(eventtids)));
    for (xword_t i = 0; i + 1 < list.getcount(); i += 2) {
        date_t time;
        brm::tuple_t event;
        if (!list.getvalueat(i, lvalue_t(time), true) || !list.getvalueat(i + 1, lvalue_t(event), true) ||
            !event.hastids(shape))
            continue;
        if (!putone(lit(diaryprefix) + calendar, rvalue_t(time), rvalue_t(event))) {
            message = lit(msg_events);
            return false;
        }
    }
    return true;
}

} // namespace tolvane
