// session.diary: the diary pages of a browser session (see session.h): the
// calendar frame, the year view and its change of calendar and year, the
// new-event form and the command that adds the event. The
// events live in the user's store (diary.cpp); the pages only read forms,
// call the user and fill the site's templates.

#include "tolvane/literal.h"
#include "tolvane/session.h"

#include "libdirdb/dbahlp.h"

namespace tolvane {

using brm::cgienv_t;
using brm::date_t;
using brm::rvalue_t;

namespace {

string_t dhtml(const char* page) { return session_t::sitefolder() + lit("dhtml/") + lit(page); }

// Whether the request's URL has a query; a command that reads one fails
// without it.
bool hasquery(const session_t& session)
{
    string_t query;
    return session.address().retrieve(brm::ai_query, query) && !query.isempty();
}

// The pair's value replaced, or the pair added when the form lacks it.
void setpair(cgienv_t& form, const char* name, const string_t& value)
{
    if (form.hasname(lit(name)))
        form.setvalueof(lit(name), value);
    else
        form.includepair(lit(name), value);
}

void addpair(cgienv_t& form, const char* name, const string_t& value) { form.includepair(lit(name), value); }

string_t valueof(const cgienv_t& form, const char* name) { return form.getvalueof(lit(name)); }

xword_t numberof(const cgienv_t& form, const char* name) { return dirdb::str2num(valueof(form, name)); }

string_t decimal(xint_t n) { return lit(std::to_string(n).c_str()); }

} // namespace

// The year view and new events.

bool session_t::calendarhtm()
{
    if (issearching())
        return sendnocontent();
    return sendresource(dhtml("calendar.htm"), false);
}

bool session_t::diaryhtm()
{
    const string_t name = m_calendar.isempty() ? m_user.firstcalendar() : m_calendar;
    const xint_t year = m_diarydate.getyear();
    cgienv_t values;
    addpair(values, "ebits", m_user.getyearmap(year, name));
    addpair(values, "dname", name);
    addpair(values, "diarylst", calendaroptions(name));
    addpair(values, "eyear", decimal(year));
    return sendtemplate(dhtml("diary.htm"), &session_t::putvalue, rvalue_t(values), false);
}

bool session_t::seteyear()
{
    if (!hasquery(*this))
        return false;
    cgienv_t values = queryform();
    const string_t name = valueof(values, "dname");
    const xint_t year = xint_t(numberof(values, "eyear"));
    m_calendar = name;
    m_diarydate.setyear(year);
    addpair(values, "ebits", m_user.getyearmap(year, name));
    setpair(values, "diarylst", calendaroptions(name));
    return sendtemplate(dhtml("diary.htm"), &session_t::putvalue, rvalue_t(values), false);
}

bool session_t::newdevent()
{
    if (!hasquery(*this))
        return false;
    const cgienv_t query = queryform();
    const string_t calendar = valueof(query, "diary");
    const xword_t day = brm::word1_t(numberof(query, "day"));
    const xword_t month = brm::word1_t(numberof(query, "month"));
    const xint_t year = xint_t(numberof(query, "year"));
    const string_t today = m_user.date2str(date_t::getnow(false), lit("%A, %d %B %Y"));
    const string_t etime = dirdb::date2str(date_t(year, month, day));
    if (m_eventform.getcount() != 0) {
        addpair(m_eventform, "today", today);
        setpair(m_eventform, "etime", etime);
        setpair(m_eventform, "dname", calendar);
    } else {
        addpair(m_eventform, "today", lit("Today: ") + today);
        addpair(m_eventform, "etime", etime);
        addpair(m_eventform, "dname", calendar);
        addpair(m_eventform, "elabel", lit("appointment"));
        addpair(m_eventform, "etext", lit("Add a note here."));
    }
    return sendtemplate(dhtml("deventnew.htm"), &session_t::putvalue, rvalue_t(m_eventform), false);
}

bool session_t::adddevent()
{
    cgienv_t form;
    if (!postedform(form))
        return false;
    m_eventform = form;
    // The next new-event form shows the box ticked.
    const bool isprivate = m_eventform.hasname(lit("ispriv"));
    if (isprivate)
        m_eventform.setvalueof(lit("ispriv"), lit("checked"));
    const string_t calendar = valueof(m_eventform, "dname");
    date_t when;
    if (!m_user.str2date(valueof(m_eventform, "etime"), when))
        when = date_t::getnow(false);
    // The page is the same whatever the store answered.
    m_user.addevent(calendar, when, false, valueof(m_eventform, "elabel"), valueof(m_eventform, "etext"), isprivate);
    m_diarydate.setyear(when.getyear());
    m_calendar = calendar;
    return sendresource(dhtml("calendar.htm"), false);
}

} // namespace tolvane
