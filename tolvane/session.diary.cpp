// session.diary: the diary pages of a browser session (see session.h): the
// calendar frame, the year view and its change of calendar and year, the
// new-event form and the command that adds the event; the day lists, the
// event search with its Delete buttons and the full-screen list. The
// events live in the user's store (diary.cpp); the pages only read forms,
// call the user and fill the site's templates.
//
// A listed event goes out as one block (tags upper case, each attribute
// with a blank before it, so a start tag with attributes has two blanks):
//
//   <FORM  ACTION="deldevent" METHOD="post" ENCTYPE="..." NAME="i" TARGET="_self">
//   <TABLE  WIDTH="100%" BORDER="1" CELLSPACING="4" CELLPADDING="4" BORDERCOLOR="#000080">
//   <TR  BGCOLOR="#000080" HEIGHT="16"> three head cells: label, date, "private"
//     or "public", each <TD  BORDERCOLOR="#FFFFFF" HEIGHT="16"><b class="tblhead">..</b></TD> </TR>
//   <TR  HEIGHT="16"><TD  HEIGHT="16" BORDERCOLOR="#FFFFFF" COLSPAN="3"><b class="blacktext">text</b></TD></TR>
//   <TR  HEIGHT="16"><TD  HEIGHT="16" ALIGN="right" COLSPAN="3" BORDERCOLOR="#FFFFFF">
//     the Delete button unless full screen </TD></TR></TABLE>
//   hidden "index", "calend" and "query", then </FORM>
//
// where i is the event's position in the list the page showed; "deldevent"
// posts it back.
#include "tolvane/session.pages.h"

namespace tolvane {

using brm::cgienv_t;
using brm::date_t;
using brm::lvalue_t;
using brm::rvalue_t;
using brm::variant_t;

namespace {

constexpr const char* noevents = "No events found.";

// The current date in the browser's time, as the new-event form shows it,
// and the caption before it on a fresh form.
string_t todayof(user_t& user) { return user.date2str(date_t::getnow(false), lit("%A, %d %B %Y")); }
constexpr const char* todaycaption = "Today: ";

// The value trimmed of blanks, tabs, CR, LF and no-break spaces.
string_t trimmedvalue(const cgienv_t& form, const char* name) { return trimmed(valueof(form, name)); }

// The fixed pieces of an event block, made once.
struct eventhtml_s {
    brm::htmlinfo_t html;
    string_t formhead, formtail, table, headrow, headcell, cellend, textrow, buttonrow, buttonhead, buttontail,
        rowend, tableend, formend, hiddenhead;

    eventhtml_s()
    {
        const auto d = [&](brm::htmlpid_t p, const char* v) { return html.decl(p, lit(v)); };
        formhead = d(a_action, "deldevent") + d(a_method, "post") + d(a_enctype, "application/x-www-form-urlencoded");
        formtail = d(a_target, "_self");
        table = html.begin(e_table, d(a_width, "100%") + d(a_border, "1") + d(a_cellspacing, "4") +
                                        d(a_cellpadding, "4") + d(a_bordercolor, "#000080"));
        headrow = html.begin(e_tr, d(a_bgcolor, "#000080") + d(a_height, "16"));
        headcell = html.begin(e_td, d(a_bordercolor, "#FFFFFF") + d(a_height, "16")) + lit("<b class=\"tblhead\">");
        cellend = lit("</b>") + html.end(e_td);
        textrow = html.begin(e_tr, d(a_height, "16")) +
                  html.begin(e_td, d(a_height, "16") + d(a_bordercolor, "#FFFFFF") + d(a_colspan, "3")) +
                  lit("<b class=\"blacktext\">");
        rowend = html.end(e_td) + html.end(e_tr);
        buttonrow = html.begin(e_tr, d(a_height, "16")) +
                    html.begin(e_td, d(a_height, "16") + d(a_align, "right") + d(a_colspan, "3") +
                                         d(a_bordercolor, "#FFFFFF"));
        buttonhead = d(a_type, "submit");
        buttontail = d(a_value, "Delete") + d(a_class, "pushbtnx");
        tableend = html.end(e_table);
        formend = html.end(e_form);
        hiddenhead = d(a_type, "hidden");
    }

    static const eventhtml_s& get()
    {
        static const eventhtml_s made;
        return made;
    }

    string_t hidden(const char* name, const string_t& value) const
    {
        return html.begin(e_input, hiddenhead + html.decl(a_name, lit(name)) + html.decl(a_id, lit(name)) +
                                       html.decl(a_value, value));
    }

    // The block of the event at position i.
    string_t block(xint_t i, const string_t& label, const string_t& when, bool isprivate, const string_t& text,
                   bool fullscreen, const string_t& calendar, const string_t& query) const
    {
        string_t out = html.begin(e_form, formhead + html.decl(a_name, i) + formtail) + table + headrow;
        out += headcell + orspace(session_t::htmlescape(label)) + cellend;
        out += headcell + orspace(when) + cellend;
        out += headcell + lit(isprivate ? "private" : "public") + cellend + html.end(e_tr);
        out += textrow + orspace(session_t::htmlescape(text)) + lit("</b>") + rowend;
        out += buttonrow;
        if (!fullscreen)
            out += html.begin(e_input, html.decl(a_name, i) + buttonhead + html.decl(a_id, i) + buttontail);
        out += rowend + tableend;
        out += hidden("index", decimal(i)) + hidden("calend", session_t::htmlescape(calendar)) +
               hidden("query", session_t::htmlescape(query));
        return out + formend;
    }
};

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
    addfragment("diarylst", calendaroptions(name));
    addpair(values, "eyear", decimal(year));
    return sendtemplate(dhtml("diary.htm"), &session_t::putvalue, rvalue_t(values), false);
}

bool session_t::seteyear()
{
    // Without a year the page is the year view of this year.
    if (!hasquery(*this) || !queryform().hasname(lit("eyear"))) {
        m_diarydate.setyear(m_user.tolocal(date_t::getnow(false)).getyear());
        return diaryhtm();
    }
    cgienv_t values = queryform();
    const string_t name = valueof(values, "dname");
    const xint_t year = xint_t(numberof(values, "eyear"));
    m_calendar = name;
    m_diarydate.setyear(year);
    addpair(values, "ebits", m_user.getyearmap(year, name));
    addfragment("diarylst", calendaroptions(name));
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
    const string_t today = todayof(m_user);
    const string_t etime = dirdb::date2str(date_t(year, month, day));
    if (m_eventform.getcount() != 0) {
        addpair(m_eventform, "today", today);
        setpair(m_eventform, "etime", etime);
        setpair(m_eventform, "dname", calendar);
    } else {
        addpair(m_eventform, "today", lit(todaycaption) + today);
        addpair(m_eventform, "etime", etime);
        addpair(m_eventform, "dname", calendar);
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
    // An event the store refuses is not shown as added: the form comes back
    // as typed, with the reason.
    string_t refusal;
    if (!m_user.addevent(calendar, when, false, valueof(m_eventform, "elabel"), valueof(m_eventform, "etext"),
                         isprivate, refusal)) {
        cgienv_t typed = m_eventform;
        addpair(typed, "today", lit(todaycaption) + todayof(m_user));
        return sendformalert(dhtml("deventnew.htm"), typed, refusal);
    }
    m_diarydate.setyear(m_user.tolocal(when).getyear());
    m_calendar = calendar;
    return sendresource(dhtml("calendar.htm"), false);
}


// Event lists and the event search.

bool session_t::eventshtm()
{
    if (!hasquery(*this))
        return false;
    return showdayevents(querytext(*this));
}

bool session_t::showdayevents(const string_t& query)
{
    cgienv_t values(brm::cgitext_t(query, true), lit("="), lit("&"));
    const string_t calendar = valueof(values, "diary");
    const xword_t day = brm::word1_t(numberof(values, "day"));
    const xword_t month = brm::word1_t(numberof(values, "month"));
    const xint_t year = xint_t(numberof(values, "year"));
    variant_t list;
    if (!m_user.findevents(calendar, date_t(year, month, day), date_t(year, month, day, 23, 59, 59, 999), true, list))
        return sendblank();
    addpair(values, "calend", calendar);
    addpair(values, "query", query);
    const brm::pair_t page{rvalue_t(values), rvalue_t(list)};
    return sendtemplate(dhtml("devents.htm"), &session_t::putevents, rvalue_t(page), false);
}

bool session_t::eventhtm(const string_t& alert)
{
    if (issearching())
        return sendnocontent();
    cgienv_t values;
    m_user.geteventform(values);
    string_t calendar = m_user.getusername();
    variant_t list;
    if (values.getcount() != 0) {
        const string_t period = valueof(values, "period");
        if (!period.isempty())
            values.includepair(period, lit("selected"));
        const bool advanced = values.hasname(lit("advanced"));
        date_t from, to;
        bool good = false;
        if (advanced) {
            calendar = valueof(values, "acalend");
            values.setvalueof(lit("advanced"), lit("checked"));
            addpair(values, "advvisib", lit("visible"));
            addpair(values, "simvisib", lit("hidden"));
            good = m_user.str2date(valueof(values, "fromdate"), from) && m_user.str2date(valueof(values, "todate"), to);
        } else {
            good = m_user.getperiod(dirdb::str2num(period), from, to);
            addpair(values, "advanced", lit(nbsp));
            calendar = valueof(values, "scalend");
            addpair(values, "simvisib", lit("visible"));
            addpair(values, "advvisib", lit("hidden"));
        }
        if (good && !m_user.findevents(calendar, from, to, !advanced, list))
            list = variant_t();
    } else {
        addpair(values, "0", lit("selected"));
        addpair(values, "advanced", lit(nbsp));
        // Empty, so that the fields hold just what the user types.
        addpair(values, "fromdate", string_t());
        addpair(values, "todate", string_t());
        addpair(values, "simvisib", lit("visible"));
        addpair(values, "advvisib", lit("hidden"));
        addpair(values, "scalend", calendar);
        addpair(values, "acalend", calendar);
    }
    addfragment("adframe", advertframe());
    addpair(values, "calend", calendar);
    addpair(values, "x-alert", alert);
    addfragment("diarylst", calendaroptions(calendar));
    const brm::pair_t page{rvalue_t(values), rvalue_t(list)};
    return sendtemplate(dhtml("event.htm"), &session_t::putevents, rvalue_t(page), false, &session_t::putpairalert);
}

bool session_t::findevent()
{
    if (issearching())
        return sendnocontent();
    cgienv_t values;
    if (!postedform(values))
        return false;
    m_user.seteventform(values);
    const string_t period = valueof(values, "period");
    const bool advanced = values.hasname(lit("advanced"));
    string_t calendar;
    date_t from, to;
    bool good = false;
    if (advanced) {
        good = m_user.str2date(valueof(values, "fromdate"), from) && m_user.str2date(valueof(values, "todate"), to);
        calendar = valueof(values, "acalend");
        values.setvalueof(lit("advanced"), lit("checked"));
        addpair(values, "advvisib", lit("visible"));
        addpair(values, "simvisib", lit("hidden"));
    } else {
        calendar = valueof(values, "scalend");
        addpair(values, "simvisib", lit("visible"));
        addpair(values, "advvisib", lit("hidden"));
        good = m_user.getperiod(dirdb::str2num(period), from, to);
    }
    if (!period.isempty())
        values.includepair(period, lit("selected"));
    addfragment("adframe", advertframe());
    addpair(values, "calend", calendar);
    addfragment("diarylst", calendaroptions(calendar));
    variant_t list;
    if (!good || !m_user.findevents(calendar, from, to, !advanced, list))
        return sendblank();
    const brm::pair_t page{rvalue_t(values), rvalue_t(list)};
    return sendtemplate(dhtml("event.htm"), &session_t::putevents, rvalue_t(page), false);
}

bool session_t::impexevent()
{
    cgienv_t values;
    if (!postedform(values))
        return false;
    string_t calendar;
    variant_t list;
    if (!m_user.queryevents(calendar, list))
        return sendnocontent();
    if (values.hasname(lit("fullscreen"))) {
        addpair(values, "calend", calendar);
        const brm::pair_t page{rvalue_t(values), rvalue_t(list)};
        return sendtemplate(dhtml("devents.htm"), &session_t::putevents, rvalue_t(page), false);
    }
    return m_user.deleteevents(calendar, list) ? eventhtm(string_t()) : sendnocontent();
}

bool session_t::deldevent()
{
    cgienv_t values;
    if (!postedform(values))
        return false;
    const xword_t position = dirdb::str2num(trimmedvalue(values, "index"));
    date_t when;
    if (position % 2 != 0 || position >= m_events.getcount() || !m_events.getvalueat(position, lvalue_t(when), true))
        return sendnocontent();
    const string_t query = trimmedvalue(values, "query");
    // The page answers whatever the store did.
    m_user.deleteevent(trimmedvalue(values, "calend"), when);
    return query.isempty() ? eventhtm(string_t()) : showdayevents(query);
}

bool session_t::putevents(const string_t& name, bool raw, const rvalue_t& values)
{
    const brm::pair_t& both = values;
    both.chkhastypes(brm::tid_cgienv, brm::tid_variant);
    const cgienv_t& form = both.getheadval();
    if (!raw || !same(name, "devents"))
        return putvalue(name, raw, rvalue_t(form));
    const string_t calendar = valueof(form, "calend");
    const string_t query = valueof(form, "query");
    const bool fullscreen = form.hasname(lit("fullscreen"));
    const variant_t& list = both.gettailval();
    m_events = list;
    if (m_events.getcount() == 0) {
        sendtext(lit(noevents));
        return true;
    }
    const eventhtml_s& html = eventhtml_s::get();
    for (xword_t i = 0; i + 1 < m_events.getcount(); i += 2) {
        date_t when;
        brm::tuple_t event;
        if (!m_events.getvalueat(i, lvalue_t(when), true) || !m_events.getvalueat(i + 1, lvalue_t(event), true))
            continue;
        bool isprivate = false;
        string_t label, text;
        event.geteltat(0, lvalue_t(isprivate), false);
        event.geteltat(1, lvalue_t(label), false);
        event.geteltat(2, lvalue_t(text), false);
        sendtext(html.block(xint_t(i), label, m_user.date2str(when, lit("%a, %d %b %Y, %X")), isprivate, text,
                            fullscreen, calendar, query));
    }
    return true;
}

bool session_t::putpairalert(const rvalue_t& values)
{
    const brm::pair_t& both = values;
    return putalert(both.getheadval());
}

} // namespace tolvane
