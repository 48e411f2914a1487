// session.report: the call-report pages of a browser session (see
// session.h): the report search and its page, the full-screen time cards,
// the deletion of the listed entries, and the template filler that writes
// the time cards; the event and report files. The entries live in the
// user's store (diary.cpp), the files' format is the user's (userfiles.h).
//
// One time-card row per listed entry, then a spacer row, then (for a list
// that is not empty) the totals:
//
//   <TR  HEIGHT="16"[ BGCOLOR="#FFFF66"]>   idle rows are yellow
//     <TD>zoom</TD><TD>&nbsp;when</TD><TD>&nbsp;NAME</TD><TD>&nbsp;ADDRESS</TD>
//     <TD>&nbsp;phone</TD><TD>&nbsp;code</TD><TD>&nbsp;gap[*]</TD></TR>
//   <TR  HEIGHT="*"><TD  HEIGHT="16" COLSPAN="7">&nbsp;</TD></TR>
//   <TR  HEIGHT="*" BGCOLOR="#CCCCFF"> User, Total Calls, Talk Time and Idle
//     Time cells, each <TD  ALIGN="left" HEIGHT="16" COLSPAN="n"> </TR>
//
// The gap is the whole seconds since the row shown before (0 for the
// first, and when time went back); a gap after an "ED" row is idle time,
// any other talk time. Every code but "ED" counts a call.
#include "tolvane/record.h"
#include "tolvane/session.pages.h"
#include "tolvane/userfiles.h"

#include "brumel/core/adtpai.h"
#include "brumel/core/adttup.h"
#include "brumel/io/adtstm.h"
#include "brumel/web/netmim.h"

namespace tolvane {

using brm::cgienv_t;
using brm::date_t;
using brm::lvalue_t;
using brm::rvalue_t;
using brm::variant_t;

namespace {

// One listed entry as a row shows it.
struct entry_s {
    date_t when;
    string_t code, name, address, phone;
    // The value was a pair: a record or a number logged with its code.
    bool pair = false;
};

// The entry at i of the report list; false for a shape no row shows.
bool readentry(const variant_t& list, xword_t i, entry_s& e)
{
    brm::pair_t key;
    if (!list.getvalueat(i, lvalue_t(key), true) || !key.gettailval(lvalue_t(e.when), true))
        return false;
    const rvalue_t value = list.getvalueat(i + 1);
    if (value.hastype(brm::tid_pair)) {
        const brm::pair_t& pair = value;
        if (!pair.getheadval(lvalue_t(e.code), true))
            return false;
        e.pair = true;
        const rvalue_t tail = pair.gettailval();
        if (tail.hastype(brm::tid_string)) {
            e.phone = tail;
            return true;
        }
        if (!tail.hastype(brm::tid_tuple))
            return false;
        const brm::tuple_t& record = tail;
        e.name = field(record, el_name);
        e.address = addressof(record, splitpostal(field(record, el_postal)));
        e.phone = field(record, el_phone);
        return true;
    }
    if (!value.hastype(brm::tid_tuple))
        return false;
    const brm::tuple_t& texts = value;
    e.name = field(texts, 0);
    e.address = field(texts, 1);
    e.phone = field(texts, 2);
    e.code = field(texts, 3);
    return true;
}

// The fixed pieces of the time cards, made once.
struct cardhtml_s {
    brm::htmlinfo_t html;
    string_t row, idlerow, cell, cellend, rowend, spacer, totals, usercell, callscell, talkcell, idlecell, zoomhead,
        zoommiddle, zoomtail;

    cardhtml_s()
    {
        const auto d = [&](brm::htmlpid_t p, const char* v) { return html.decl(p, lit(v)); };
        row = html.begin(e_tr, d(a_height, "16"));
        idlerow = html.begin(e_tr, d(a_height, "16") + d(a_bgcolor, "#FFFF66"));
        cell = html.begin(e_td) + lit(nbsp);
        cellend = html.end(e_td);
        rowend = html.end(e_tr);
        spacer = html.begin(e_tr, d(a_height, "*")) + html.begin(e_td, d(a_height, "16") + d(a_colspan, "7")) +
                 lit(nbsp) + cellend + rowend;
        totals = html.begin(e_tr, d(a_height, "*") + d(a_bgcolor, "#CCCCFF"));
        const auto total = [&](const char* span, const char* caption) {
            return html.begin(e_td, d(a_align, "left") + d(a_height, "16") + d(a_colspan, span)) + lit(nbsp) +
                   lit(caption);
        };
        usercell = total("2", "User: ");
        callscell = total("1", "Total Calls: ");
        talkcell = total("1", "Talk Time: ");
        idlecell = total("3", "Idle Time: ");
        zoomhead = lit("&nbsp;<a href=\"zoomhtm?id=");
        zoommiddle = lit("\"><img src=\"../images/zoom.gif\" width=\"10\"\theight=\"10\" border=\"0\" "
                         "align=\"absmiddle\"    title=\"click to inspect\"\tonClick=\"return zoomrecord('");
        zoomtail = lit("');\"></a>");
    }

    static const cardhtml_s& get()
    {
        static const cardhtml_s made;
        return made;
    }
};

} // namespace

bool session_t::putreport(const string_t& name, bool raw, const rvalue_t& values)
{
    const cgienv_t& form = values;
    if (!raw || !same(name, "detail")) {
        if (raw ? m_fragments.hasname(name) : form.hasname(name))
            return putvalue(name, raw, values);
        return sendtext(lit(nbsp));
    }
    const bool fullscreen = form.hasname(lit("fullscreen"));
    const cardhtml_s& html = cardhtml_s::get();
    const string_t trim = sitetokens(20);
    date_t previous = date_t::geteot();
    string_t previouscode;
    ucard_t talk = 0, idle = 0, calls = 0;
    const variant_t& list = m_user.getreportlist();
    for (xword_t i = 0; i + 1 < list.getcount(); i += 2) {
        entry_s e;
        if (!readentry(list, i, e))
            continue;
        e.name.trimin(trim);
        e.address.trimin(trim);
        e.phone.trimin(trim);
        dirdb::changecase(e.name, false);
        dirdb::changecase(e.address, false);
        if (same(e.address, ", ,"))
            e.address = lit(nbsp);
        if (e.name.isempty())
            e.name = lit(nbsp);
        // As the dialing rules would dial it; a number they refuse is none.
        if (!m_user.doxform(e.phone, true) || e.phone.isempty())
            e.phone = lit(nbsp);
        if (e.code.isempty())
            e.code = lit(nbsp);
        else if (same(e.code, "started"))
            e.code = lit("SD");
        else if (same(e.code, "ended"))
            e.code = lit("ED");
        if (!same(e.code, "ED"))
            ++calls;
        const xword_t gap = e.when.subpastdate(previous, brm::iv_second);
        const bool isidle = gap > 0 && same(previouscode, "ED");
        (isidle ? idle : talk) += gap;
        const string_t zoom = e.pair && !fullscreen
                                  ? html.zoomhead + decimal(i) + html.zoommiddle + decimal(i) + html.zoomtail
                                  : lit(nbsp);
        sendtext((isidle ? html.idlerow : html.row) + html.html.begin(e_td) + zoom + html.cellend + html.cell +
                 m_user.date2str(e.when, lit("%d%b%Y@%X")) + html.cellend + html.cell + htmlescape(e.name) +
                 html.cellend + html.cell + htmlescape(e.address) + html.cellend + html.cell +
                 htmlescape(e.phone) + html.cellend + html.cell + htmlescape(e.code) + html.cellend + html.cell +
                 decimal(gap) + lit(isidle ? "*" : "") + html.cellend + html.rowend);
        previous = e.when;
        previouscode = e.code;
    }
    sendtext(html.spacer);
    if (list.getcount() != 0)
        sendtext(html.totals + html.usercell + htmlescape(valueof(form, "user")) + lit(nbsp) + html.cellend +
                 html.callscell + decimal(calls) + lit(nbsp) + html.cellend + html.talkcell +
                 dirdb::timespec(talk) + html.cellend + html.idlecell + dirdb::timespec(idle) + html.cellend +
                 html.rowend);
    return true;
}

bool session_t::reporthtm(const string_t& alert)
{
    if (issearching())
        return sendnocontent();
    cgienv_t values;
    m_user.getreportform(values);
    string_t user = m_user.getusername();
    if (values.getcount() != 0) {
        const string_t period = valueof(values, "period");
        if (!period.isempty())
            values.includepair(period, lit("selected"));
        if (values.hasname(lit("advanced"))) {
            user = valueof(values, "auser");
            values.setvalueof(lit("advanced"), lit("checked"));
            addpair(values, "advvisib", lit("visible"));
            addpair(values, "simvisib", lit("hidden"));
        } else {
            addpair(values, "advanced", lit(nbsp));
            user = valueof(values, "suser");
            addpair(values, "simvisib", lit("visible"));
            addpair(values, "advvisib", lit("hidden"));
        }
    } else {
        addpair(values, "0", lit("selected"));
        addpair(values, "advanced", lit(nbsp));
        // Empty, so that the fields hold just what the user types.
        addpair(values, "fromdate", string_t());
        addpair(values, "todate", string_t());
        addpair(values, "simvisib", lit("visible"));
        addpair(values, "advvisib", lit("hidden"));
        addpair(values, "suser", user);
        addpair(values, "auser", user);
    }
    addpair(values, "user", user);
    addpair(values, "x-alert", alert);
    addfragment("adframe", advertframe());
    return sendtemplate(dhtml("report.htm"), &session_t::putreport, rvalue_t(values), false, &session_t::putalert);
}

bool session_t::zoomhtm()
{
    if (issearching() || !hasquery(*this))
        return sendnocontent();
    // The entry's record becomes the current list, shown as its first.
    if (!m_user.zoomreport(xint_t(numberof(queryform(), "id"))))
        return sendnocontent();
    return showrecord(0);
}

bool session_t::findreport()
{
    if (issearching())
        return sendnocontent();
    cgienv_t values;
    if (!postedform(values))
        return false;
    const string_t period = valueof(values, "period");
    const bool advanced = values.hasname(lit("advanced"));
    string_t user;
    date_t from, to;
    bool good = false;
    if (advanced) {
        good = m_user.str2date(valueof(values, "fromdate"), from) && m_user.str2date(valueof(values, "todate"), to);
        user = valueof(values, "auser");
        values.setvalueof(lit("advanced"), lit("checked"));
        addpair(values, "advvisib", lit("visible"));
        addpair(values, "simvisib", lit("hidden"));
    } else {
        user = valueof(values, "suser");
        addpair(values, "simvisib", lit("visible"));
        addpair(values, "advvisib", lit("hidden"));
        good = m_user.getperiod(dirdb::str2num(period), from, to);
    }
    variant_t list;
    if (!good || !m_user.findreports(user, values, from, to, !advanced, list))
        return sendnocontent();
    if (!period.isempty())
        values.includepair(period, lit("selected"));
    addfragment("adframe", advertframe());
    addpair(values, "user", user);
    return sendtemplate(dhtml("report.htm"), &session_t::putreport, rvalue_t(values), false);
}

bool session_t::callreport()
{
    cgienv_t values;
    if (!postedform(values))
        return false;
    if (!values.hasname(lit("fullscreen")))
        return m_user.purgereports() ? reporthtm(string_t()) : sendnocontent();
    m_user.getreportform(values);
    if (values.getcount() != 0)
        addpair(values, "user", valueof(values, values.hasname(lit("advanced")) ? "auser" : "suser"));
    addpair(values, "fullscreen", lit("fullscreen"));
    return sendtemplate(dhtml("viewtcards.htm"), &session_t::putreport, rvalue_t(values), false);
}

// Event and report files.

bool session_t::exportfile(bool events)
{
    if (issearching())
        return sendnocontent();
    cgienv_t form;
    if (!postedform(form))
        return false;
    // A missing pass phrase is no text at all, and does not narrow; nor does
    // a field left empty, which the user is asked to fill.
    const brm::pos_t at = form.findname(lit("passphrase"));
    string_t passphrase;
    if (at.isnil())
        return false;
    // The form shows again with an alert, as for any refused export: a
    // blank page would leave the work frame empty.
    const string_t page = sitefolder() + lit(events ? "eexport.htm" : "rexport.htm");
    if (!form.getvalueat(at).narrow(1, passphrase))
        return sendformalert(page, cgienv_t(), lit(msg_nopassphrase));
    // The temporary file goes when it is closed.
    brm::stream_t file(xword_t(0));
    if (!file.setioflags(brm::filer_t::io_trash, true) || !file.createtempfile())
        return false;
    string_t error;
    const bool written = events ? m_user.exportevents(passphrase, file, error)
                                : m_user.exportreports(passphrase, file, error);
    const bool ok = written ? sendstreamfile(valueof(form, "filename"),
                                             lit(events ? "application/x-tolvane-evt" : "application/x-tolvane-rpt"),
                                             file)
                            : sendformalert(page, cgienv_t(), error);
    file.close();
    return ok;
}

bool session_t::importfile(bool events)
{
    if (issearching())
        return sendnocontent();
    brm::mime_t message;
    if (!m_request || !m_request->seektobody() || !m_request->parsebody(message))
        return false;
    string_t text, passphrase;
    brm::mimepart_t part;
    if (!dirdb::getformdata(message, lit("passphrase"), text) || !dirdb::getformdata(message, lit("filename"), part) ||
        !part.seektobody())
        return false;
    string_t error;
    // A field left empty posts no text: the page asks for it, as it tells
    // of a file refused.
    if (!text.narrow(1, passphrase))
        error = lit(msg_nopassphrase);
    else if (events ? m_user.importevents(passphrase, part, error) : m_user.importreports(passphrase, part, error))
        error = string_t();
    return events ? eventhtm(error) : reporthtm(error);
}

} // namespace tolvane
