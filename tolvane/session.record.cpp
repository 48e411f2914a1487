// session.record: the record page, one record of the current list as an
// editable form with the line's gains and the quick-dial numbers; its
// save, add, previous and next (with automatic saving and dialing); and
// the small commands that mark a record or put it on, or take it off, an
// exclusion list. The records live in the user's lists and baskets
// (user.h); the page only reads forms, calls the user and fills the site's
// "dhtml/record.htm".
//
// A record page's mode:
//
// | bit | meaning                                              |
// |-----|------------------------------------------------------|
// | 1   | the last save failed: the page alerts                |
// | 2   | urgent: a due follow-up, or the posted form said so   |
// | 4   | automatic saving on (kept in state bit 128)          |
// | 8   | reached with "gonext"                                |
// | 16  | automatic dialing on (kept in state bit 256)         |
#include "tolvane/record.h"
#include "tolvane/session.pages.h"

#include "brumel/core/adttup.h"

#include <functional>

namespace tolvane {

using brm::cgienv_t;
using brm::lvalue_t;
using brm::rvalue_t;

namespace {

constexpr xword_t rm_failed = 1, rm_urgent = 2, rm_autosave = 4, rm_gonext = 8, rm_autodial = 16;

constexpr const char* failedsave = "Unable to save record.";
constexpr const char* datepattern = "%d-%b-%Y %H:%M:%S";

// The texts shown as they are stored, by page name.
struct shown_s {
    const char* name;
    xword_t element;
};
constexpr shown_s shown[] = {
    {"fullname", el_name},  {"house", el_house},       {"street", el_street},     {"suite", el_suite},
    {"city", el_city},      {"province", el_province}, {"zipcode", el_postal},    {"phone", el_phone},
    {"fax", el_fax},        {"cell", el_cell},         {"webpage", el_webpage},   {"email", el_email},
    {"country", el_country}, {"comment", el_comment},  {"contact", el_contact},   {"status", el_occupation},
    {"notes", el_notes},    {"interests", el_interests},
};

// How a posted text is stored: trimmed unless taken as posted, then
// upper-cased, rewritten as the dialing rules dial it, stripped of a postal
// code's punctuation (and upper-cased), or made a web address.
enum treat_t : xword_t { tr_trim = 0, tr_upper = 1, tr_dial = 2, tr_postal = 4, tr_web = 8, tr_asis = 16 };
struct saved_s {
    xword_t element;
    const char* name;
    xword_t treat;
};
constexpr saved_s saved[] = {
    {el_name, "fullname", tr_trim | tr_upper},   {el_house, "house", tr_trim},
    {el_street, "street", tr_trim | tr_upper},   {el_suite, "suite", tr_trim},
    {el_city, "city", tr_trim | tr_upper},       {el_province, "province", tr_trim | tr_upper},
    {el_postal, "zipcode", tr_postal},           {el_phone, "phone", tr_dial},
    {el_fax, "fax", tr_dial},                    {el_cell, "cell", tr_dial},
    {el_webpage, "webpage", tr_web},             {el_email, "email", tr_trim},
    {el_country, "country", tr_trim | tr_upper}, {el_comment, "comment", tr_trim},
    {el_contact, "contact", tr_trim},            {el_action, "action", tr_asis},
    {el_callresult, "callresult", tr_trim},      {el_occupation, "status", tr_trim},
    {el_notes, "notes", tr_trim},                {el_interests, "interests", tr_trim},
};

// The actions of the record page's form, in the order they are looked for.
enum action_t : xword_t { ac_goprev, ac_gonext, ac_makecall, ac_hangup, ac_saverec, ac_addrec, ac_none };
constexpr const char* actions[] = {"goprev", "gonext", "makecall", "hangup", "saverec", "addrec"};

// The key and the record at a position of the list: a key at an even
// position and a record tuple after it.
bool entryof(const brm::variant_t& list, xint_t index, string_t& key, brm::tuple_t& record)
{
    if (index < 0 || index % 2 != 0 || xword_t(index) + 1 >= list.getcount())
        return false;
    return list.getvalueat(xword_t(index), lvalue_t(key), true) &&
           list.getvalueat(xword_t(index) + 1, lvalue_t(record), true);
}

const char* flag(bool on) { return on ? "1" : "0"; }

// The query's record changed; the result page where it was, or 204 when
// the change fails or the query names none.
bool changerecord(session_t& session, const std::function<bool(xint_t)>& change)
{
    if (session.issearching() || !hasquery(session))
        return session.sendnocontent();
    if (!change(xint_t(numberof(session.queryform(), "id"))))
        return session.sendnocontent();
    return session.showlocated(string_t(), -1);
}

} // namespace

bool session_t::recordhtm()
{
    if (issearching())
        return sendnocontent();
    xint_t index = m_user.getcurrent();
    if (hasquery(*this))
        index = xint_t(numberof(queryform(), "id"));
    return showrecord(index);
}

bool session_t::showrecord(xint_t index)
{
    m_user.resetresume();
    if (index == -1 && !m_user.getcurrentlist().isempty())
        index = 0;
    const xword_t mode = (teststate(st_record128) ? rm_autosave : 0) | (teststate(st_record256) ? rm_autodial : 0);
    return recordpage(index, mode);
}

bool session_t::recordpage(xint_t index, xword_t mode)
{
    setstate(st_record128, (mode & rm_autosave) != 0);
    setstate(st_record256, (mode & rm_autodial) != 0);
    string_t key;
    brm::tuple_t record;
    if (!entryof(m_user.getcurrentlist(), index, key, record))
        return sendnocontent();
    m_user.setcurrent(index);

    cgienv_t pairs = newpairs();
    pairs.includepair(field(record, el_action), lit("selected"));
    pairs.includepair(field(record, el_callresult), lit("selected"));
    addpair(pairs, "calldisp", field(record, el_callresult));
    dialer::telvol_t volume;
    m_user.getvolume(volume);
    addpair(pairs, "rxvol", decimal(volume.rxgain));
    addpair(pairs, "txvol", decimal(volume.txgain));
    addpair(pairs, "micvol", decimal(volume.micgain));
    addpair(pairs, "spkvol", decimal(volume.spkgain));
    addpair(pairs, "onhold", lit(flag(volume.onhold)));
    for (const char* digit = "0123456789ABCDE"; *digit; ++digit) {
        const string_t button = lit("P") + lit(std::string(1, *digit).c_str());
        pairs.includepair(button + lit("T"), m_user.getconfigstr(button));
    }
    addpair(pairs, "key", key);
    addpair(pairs, "recid", decimal(index));
    addpair(pairs, "deferid", decimal(index));
    const bool defer = (mode & rm_gonext) && (mode & rm_autodial) && !(mode & rm_urgent);
    addpair(pairs, "defercall", lit(flag(defer)));
    addpair(pairs, "urgent", lit(flag(mode & rm_urgent)));
    addpair(pairs, "cancall", lit("1"));
    addpair(pairs, "canedit", lit("1"));
    for (const shown_s& s : shown)
        addpair(pairs, s.name, field(record, s.element));
    brm::date_t due;
    record.geteltat(el_followup, lvalue_t(due), false);
    addpair(pairs, "actdate", due.isepoch(false) ? string_t() : m_user.date2str(due, lit(datepattern)));
    if (m_user.isexcluded(key))
        addpair(pairs, "blocked", lit("checked"));
    xword_t flags = 0;
    record.geteltat(el_flags, lvalue_t(&flags, brm::tid_xword), false);
    if (!(flags & flag_residential))
        addpair(pairs, "business", lit("checked"));
    if (mode & rm_autosave)
        addpair(pairs, "autosave", lit("checked"));
    if (mode & rm_autodial) {
        addpair(pairs, "autodial", lit("checked"));
        addpair(pairs, "dialnext", lit("1"));
    }
    addpair(pairs, "islongd", lit(m_user.islocalno(field(record, el_phone)) ? "Call/Local" : "Call/LD"));
    addpair(pairs, "dncno", newrecordid());
    addfragment("adframe", advertframe());
    if (mode & rm_failed)
        addpair(pairs, "x-alert", lit(failedsave));
    if (!sendtemplate(dhtml("record.htm"), &session_t::putvalue, rvalue_t(pairs), false, &session_t::putalert))
        return false;
    m_user.setbookmark(rvalue_t(key));
    return true;
}

bool session_t::saverecord()
{
    if (issearching())
        return sendnocontent();
    cgienv_t form;
    if (!postedform(form, formlimit))
        return false;
    const xint_t index = xint_t(numberof(form, "recid"));
    xword_t mode = (numberof(form, "urgent") != 0 ? rm_urgent : 0) |
                   (numberof(form, "autosave") != 0 ? rm_autosave : 0) |
                   (numberof(form, "dialnext") != 0 ? rm_autodial : 0);
    const action_t action = action_t(firstof(form, actions));
    switch (action) {
    case ac_goprev:
        return recordpage(index - 2, mode);
    case ac_gonext: {
        xint_t next = -1;
        const bool due = m_user.findnextrecord((mode & (rm_autosave | rm_autodial)) != 0, index, next);
        if ((mode & rm_autosave) && !storerecord(index, form, false))
            mode |= rm_failed;
        if (due)
            mode |= rm_urgent;
        if (mode & rm_autodial)
            mode |= rm_gonext;
        return recordpage(next, mode);
    }
    case ac_makecall:
        // The page's line frame takes the answer: a call that cannot be
        // placed says why there, and the form stays as typed.
        return framecall(index);
    case ac_hangup:
        endcall();
        return sendnocontent();
    case ac_saverec:
    case ac_addrec: {
        const bool stored = storerecord(index, form, action == ac_addrec);
        return recordpage(index, stored ? mode : mode | rm_failed);
    }
    default:
        return sendnocontent();
    }
}

bool session_t::storerecord(xint_t index, const brm::cgienv_t& form, bool isnew)
{
    string_t key;
    brm::tuple_t record;
    if (!entryof(m_user.getcurrentlist(), index, key, record))
        return false;
    for (const saved_s& s : saved) {
        string_t value = valueof(form, s.name);
        if (!(s.treat & tr_asis))
            value = trimmed(value);
        if (s.treat & tr_postal)
            value.removeachars(lit(" +-()."));
        if (s.treat & (tr_upper | tr_postal))
            value = upper(value);
        if (s.treat & tr_dial)
            m_user.doxform(value, false);
        if ((s.treat & tr_web) && value.find(lit("://")) == string_t::npos)
            value = lit("http://") + value;
        record.seteltat(s.element, rvalue_t(value));
    }
    const string_t date = trimmed(valueof(form, "actdate"));
    brm::date_t due;
    if (!date.isempty() && m_user.str2date(date, due))
        record.seteltat(el_followup, rvalue_t(due));
    xword_t flags = 0;
    record.geteltat(el_flags, lvalue_t(&flags, brm::tid_xword), false);
    flags = form.hasname(lit("business")) ? flags & ~flag_residential : flags | flag_residential;
    record.seteltat(el_flags, rvalue_t(&flags, brm::tid_xword));
    return m_user.saverecord(index, field(record, el_name) + lit("#") + field(record, el_phone), record, isnew);
}

bool session_t::markhtm(bool mark)
{
    return changerecord(*this, [&](xint_t index) { return m_user.markrecord(index, mark); });
}

bool session_t::exclusionhtm(bool blocked, bool add)
{
    return changerecord(*this, [&](xint_t index) { return m_user.setexclusion(blocked, index, add); });
}

} // namespace tolvane
