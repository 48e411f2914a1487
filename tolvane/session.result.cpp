// session.result: the result page, five records of the current list a
// page with their action links, the list's navigation and actions, and
// the filter and locate runs over the list.
#include "tolvane/record.h"
#include "tolvane/session.pages.h"

#include "brumel/core/adttup.h"

namespace tolvane {

using brm::rvalue_t;

namespace {

// Records a page; elements a record (key, record).
constexpr xword_t perpage = 5;
// The status line of an empty list.
constexpr const char* nolistings = "&nbsp;No listings found";

// An image of the site's images folder, as the rows show it.
string_t image(const brm::htmlinfo_t& html, const char* file, const char* text)
{
    return html.begin(e_img, html.decl(a_src, lit("../images/") + lit(file)) + html.decl(a_width, 20) +
                                 html.decl(a_height, 15) + html.decl(a_border, 0) +
                                 html.decl(a_align, lit("absmiddle")) + html.decl(a_title, lit(text)));
}

// One action link of a row.
struct link_s {
    const char* page;
    const char* file;
    const char* text;
    // An empty name stands for the call link, whose handler takes no id.
    const char* script;
};

// The id goes into the link's address and the script call exactly as given, without escaping. The
// caller passes a decimal position in the list.
string_t actionlink(const brm::htmlinfo_t& html, const link_s& link, const string_t& id)
{
    // For id 12 the edit link runs "return editrecord('12');" and the call link "return
    // checkcancall();". The leading return matters: a handler that returns false keeps the browser
    // from following the link.
    const string_t call = link.script[0] == 0 ? lit("return checkcancall();")
                                              : lit("return ") + lit(link.script) + lit("('") + id + lit("');");
    return lit("&nbsp;") +
           html.begin(e_anchor, html.decl(a_href, lit(link.page) + lit("?id=") + id) + html.decl(a_onclick, call)) +
           image(html, link.file, link.text) + html.end(e_anchor);
}

constexpr link_s callink{"makecall", "phone.gif", "click to call", ""};
constexpr link_s editlink{"recordhtm", "note1.gif", "click to edit", "editrecord"};
constexpr link_s blocklink{"blockhtm", "dnc.gif", "click to block", "blockrecord"};
constexpr link_s unblocklink{"unblockhtm", "undnc.gif", "click to unblock", "unblockrecord"};
constexpr link_s nislink{"nishtm", "nis.gif", "click to invalidate", "nisrecord"};
constexpr link_s unnislink{"unnishtm", "unnis.gif", "click to validate", "unnisrecord"};
constexpr link_s marklink{"markhtm", "mark.gif", "click to mark", "markrecord"};
constexpr link_s unmarklink{"unmarkhtm", "unmark.gif", "click to unmark", "unmarkrecord"};

} // namespace

bool session_t::resulthtm()
{
    // While a search runs the answer is 204, which leaves the browser on the page it already
    // shows.
    if (issearching())
        return sendnocontent();
    // showresults prints this on each result page; the paging methods below do not refresh it.
    m_location = upper(m_user.getphonestate().getvalue());
    // The list of a search that the listings server stopped answering is
    // what was found until then, and the page says so.
    const bool cut = m_user.getengine().wasunanswered();
    return showlocated(cut ? lit(searchunanswered) : string_t(), m_user.getcurrent());
}

// Position -1 keeps both the current page and the highlighted record.
bool session_t::showpage() { return showlocated(string_t(), -1); }

// Shows the page that holds the list position at and may move the highlight there; with -1 only
// the page number is checked against the list.
bool session_t::showlocated(const string_t& alert, xint_t at)
{
    if (at != -1) {
        // A position counts elements, two a record, while pages count from 1. Position 8 is the
        // fifth record, (4 + 5) / 5 = page 1; position 10 is the sixth, (5 + 5) / 5 = page 2.
        m_resultpage = (xword_t(at) / 2 + perpage) / perpage;
        // While the two indexes are equal, as after newlist, they move together and the row is
        // drawn blue. Once they differ, the highlighted record stays where it is, unless there is
        // none yet.
        if (m_recordindex == m_endedindex) {
            m_recordindex = at;
            m_endedindex = at;
        } else if (m_recordindex == -1) {
            m_recordindex = at;
        }
    }
    // A list that holds records is shown from one of its pages: the page
    // left by an emptied or a longer list may be none of them.
    const xword_t pages = m_user.getpagecount();
    // The test is needed because std::clamp is undefined when its upper bound is below its lower
    // one, as with 0 pages. Otherwise page 7 of a list that now has 3 becomes 3, and page 0
    // becomes 1.
    if (pages != 0)
        m_resultpage = std::clamp<xword_t>(m_resultpage, 1, pages);
    return showresults(m_resultpage, pages, alert);
}

// Draws a page without moving the highlight. The pairs also steer the rows: resultrows reads
// pageno back from them, so the 0 given for an empty list yields no rows.
bool session_t::showresults(xword_t page, xword_t pages, const string_t& alert)
{
    brm::cgienv_t pairs = newpairs();
    // An empty list says so rather than "Page 1 of 0".
    pairs.includepair(lit("pageno"), decimal(pages == 0 ? 0 : page));
    pairs.includepair(lit("npages"), decimal(pages));
    pairs.includepair(lit("pagenum"), pages == 0 ? lit(nolistings)
                                                 : lit("&nbsp;Page ") + decimal(page) + lit(" of ") + decimal(pages) +
                                                       sourcecaption());
    // The line's status, as a call asked for now would be told it.
    const string_t line = linenote();
    pairs.includepair(lit("visib"), line.isempty() ? lit("hidden") : lit("visible"));
    pairs.includepair(lit("linenote"), line);
    pairs.includepair(lit("location"), m_location.isempty() ? lit("Loc: OVERSEAS") : lit("Loc: ") + m_location);
    pairs.includepair(lit("x-alert"), alert);
    addfragment("adframe", advertframe());
    pairs.includepair(lit("cancall"), lit("1"));
    return sendtemplate(sitefolder() + lit("dhtml/result.htm"), &session_t::resultrows, rvalue_t(pairs), false,
                        &session_t::putalert);
}

// Fills the template: a name found among the fragments (raw) or the pairs is put as a value, and
// any other name writes the record rows.
bool session_t::resultrows(const string_t& name, bool raw, const brm::rvalue_t& values)
{
    const brm::cgienv_t& pairs = values;
    if (raw ? m_fragments.hasname(name) : pairs.hasname(name))
        return putvalue(name, raw, values);
    const brm::htmlinfo_t html;
    const brm::variant_t& list = m_user.getcurrentlist();
    const xword_t n = list.getcount();
    const xword_t page = dirdb::str2num(pairs.getvalueof(lit("pageno")));
    const xword_t end = std::min<ucard_t>(n, ucard_t(page) * 2 * perpage);
    // Page 2 of seven records, 14 elements, runs from 10 to min(14, 20), so it shows positions 10
    // and 12. Page 0 starts and ends at 0. Testing i + 1 keeps a key without its record from being
    // read as a pair.
    for (xword_t i = page == 0 ? 0 : (page - 1) * 2 * perpage; i + 1 < n && i < end; i += 2) {
        string_t key;
        brm::tuple_t record;
        list.getvalueat(i, brm::lvalue_t(key), true);
        if (!list.getvalueat(i + 1, brm::lvalue_t(record), true))
            continue;
        string_t address = upper(trimmed(addressof(record, splitpostal(field(record, el_postal)))));
        if (same(address, ", ,"))
            address = lit("&nbsp;");
        string_t fullname = upper(trimmed(field(record, el_name)));
        if (fullname.isempty())
            fullname = lit("&nbsp;");
        string_t phone = trimmed(field(record, el_phone));
        // Kept as stored, because doxform rewrites phone in place and a refused number is blanked;
        // the local or long distance image is chosen from this copy.
        const string_t number = phone;
        if (!m_user.doxform(phone, false) || phone.isempty())
            phone = lit("&nbsp;");

        string_t attrs = html.decl(a_height, 16);
        // Yellow while the record differs from the ended one, blue when they are the same. An
        // index of -1 matches no row.
        if (xint_t(i) == m_recordindex)
            attrs += html.decl(a_bgcolor, m_recordindex != m_endedindex ? lit("#FFFF66") : lit("#66CCFF"));
        // The id is the key's element position, not the record's number: the third record has id
        // 4. The record page relies on this and refuses odd positions.
        const string_t id = decimal(i);
        // Both lists are asked about.
        bool invalid = true;
        bool blocked = true;
        m_user.checkrecord(key, invalid, blocked);
        xword_t flags = 0;
        record.geteltat(el_flags, brm::lvalue_t(&flags, brm::tid_xword), true);
        const string_t links = actionlink(html, callink, id) + actionlink(html, editlink, id) +
                               actionlink(html, blocked ? unblocklink : blocklink, id) +
                               actionlink(html, invalid ? unnislink : nislink, id) +
                               actionlink(html, (flags & flag_marked) ? unmarklink : marklink, id);
        const string_t kind = m_user.islocalno(number) ? image(html, "local.gif", "local number")
                                                       : image(html, "longd2.gif", "long distance number");
        const string_t row = html.begin(e_tr, attrs) + html.begin(e_td, html.decl(a_width, 22)) + kind +
                             html.end(e_td) + html.begin(e_td) + lit("&nbsp;") + htmlescape(fullname) +
                             html.end(e_td) + html.begin(e_td) + lit("&nbsp;") + htmlescape(address) +
                             html.end(e_td) + html.begin(e_td) + lit("&nbsp;") + htmlescape(phone) + links +
                             html.end(e_td) + html.end(e_tr);
        if (!sendtext(row))
            return false;
    }
    // The closing row spans the four cells of a record row and is sent for an empty list too.
    return sendtext(html.begin(e_tr, html.decl(a_height, lit("*"))) +
                    html.begin(e_td, html.decl(a_height, 16) + html.decl(a_colspan, 4)) + lit("&nbsp;") +
                    html.end(e_td) + html.end(e_tr));
}

bool session_t::gotopage()
{
    if (issearching())
        return sendnocontent();
    brm::cgienv_t form;
    if (!postedform(form, formlimit))
        return false;
    const xword_t pages = m_user.getpagecount();
    xword_t n = dirdb::str2num(form.getvalueof(lit("pageno")));
    // With 4 pages, 9 becomes 4 and 0 becomes 1. For an empty list either result is shown as page
    // 0 by showresults.
    if (n > pages)
        n = pages;
    else if (n == 0)
        n = 1;
    m_resultpage = n;
    return showresults(n, pages, string_t());
}

bool session_t::browsectl()
{
    if (issearching())
        return sendnocontent();
    brm::cgienv_t form;
    if (!postedform(form, formlimit))
        return false;
    static const char* const actions[] = {"gotofirst", "gotoprior", "gotonext", "gotolast", "defilter",
                                          "refilter",  "resume",    "hangup",   "clearlist"};
    std::string action;
    // When a form names several actions, the first in the table's order wins.
    for (const char* a : actions)
        if (action.empty() && form.hasname(lit(a)))
            action = a;
    if (action.empty())
        return sendnocontent();
    const xword_t pages = m_user.getpagecount();
    // Done before the moves, so that going back from a stale page 9 of 4 leads to 3 and not to 8.
    if (m_resultpage > pages)
        m_resultpage = pages;
    if (action == "gotofirst")
        m_resultpage = 1;
    else if (action == "gotoprior" && m_resultpage > 1)
        --m_resultpage;
    else if (action == "gotonext" && m_resultpage < pages)
        ++m_resultpage;
    else if (action == "gotolast")
        m_resultpage = pages;
    else if (action == "defilter") {
        // The page count above was taken before this change, so the commands that replace the list
        // return on their own instead of reaching the last line.
        m_user.defilter();
        return restartlist();
    } else if (action == "refilter") {
        return refilter();
    } else if (action == "resume") {
        return resumelocate();
    } else if (action == "hangup") {
        if (!endcall())
            return sendnocontent();
    } else if (action == "clearlist") {
        m_user.clearlist();
        // The page shows the list as it is now: empty.
        const xword_t left = m_user.getpagecount();
        m_resultpage = std::min(m_resultpage, left);
        return showresults(m_resultpage, left, string_t());
    }
    return showresults(m_resultpage, pages, string_t());
}

// Forgets the page and highlight, which are positions in the list being replaced. The equal
// indexes let the next showlocated set both.
void session_t::newlist()
{
    m_resultpage = 1;
    m_recordindex = -1;
    m_endedindex = -1;
}

bool session_t::restartlist()
{
    newlist();
    return sendredirect(lit("dhtml/resulthtm"));
}

bool session_t::pinhtm()
{
    m_user.pinlist();
    return restartlist();
}

bool session_t::locatehtm()
{
    // The position the locate run left; -1 gives the alert and leaves the page as it was.
    const xint_t at = m_user.getresume();
    return showlocated(at == -1 ? lit("Record not found !") : string_t(), at);
}

// Filter and locate runs.

bool session_t::startfilter(const brm::cgienv_t& form)
{
    // The form must be handed over before the search starts. Callers have chosen m_donepage by
    // then.
    m_user.preparefilter(form);
    if (!m_user.startsearch(true))
        return sendalert(lit("Unable to start filter engine !"));
    return sendredirect(lit("dhtml/progresshtm"));
}

// A locate run keeps the page and highlight, as it only looks for a record; a filter run starts
// again from page 1.
void session_t::filterdone(const brm::cgienv_t& form)
{
    if (form.hasname(lit("locate"))) {
        m_donepage = lit("locatehtm");
        return;
    }
    m_donepage = lit("resulthtm");
    newlist();
}

bool session_t::dofilter()
{
    if (issearching())
        return sendnocontent();
    brm::cgienv_t form;
    if (!postedform(form, formlimit))
        return false;
    // The position just past the shown page: page 2 gives 20. It has to be computed before
    // filterdone, which may set the page back to 1.
    form.includepair(lit("idxno"), decimal(ucard_t(m_resultpage) * 2 * perpage));
    filterdone(form);
    return startfilter(form);
}

bool session_t::refilter()
{
    brm::cgienv_t form = newpairs();
    // Without a page or a stored filter there is nothing to repeat, so the current page is shown
    // again.
    if (m_resultpage == 0 || !m_user.getfilterform(form) || form.getcount() == 0)
        return showpage();
    const string_t at = decimal(ucard_t(m_resultpage) * 2 * perpage);
    setpair(form, "idxno", at);
    filterdone(form);
    return startfilter(form);
}

bool session_t::resumelocate()
{
    // The bookmark is the key of the record page last sent. It is looked for from the start of the
    // list, whatever page is shown.
    string_t mark;
    if (!m_user.getbookmark(brm::lvalue_t(mark)) || mark.isempty())
        return sendnocontent();
    brm::cgienv_t form = newpairs();
    form.includepair(lit("value"), mark);
    form.includepair(lit("idxno"), lit("0"));
    form.includepair(lit("locate"), lit("1"));
    form.includepair(lit("field"), lit("99"));
    m_donepage = lit("locatehtm");
    return startfilter(form);
}

bool session_t::filterhtm()
{
    brm::cgienv_t pairs = newpairs();
    if (m_user.getfilterform(pairs) && pairs.getcount() > 0) {
        for (const char* box : {"locate", "regexp", "mismatch"})
            if (pairs.hasname(lit(box)))
                pairs.setvalueof(lit(box), lit("checked"));
        // The field's value itself becomes a name: a stored field of 3 adds the pair 3 = selected,
        // which marks that choice in the template.
        pairs.includepair(pairs.getvalueof(lit("field")), lit("selected"));
    }
    return sendtemplate(sitefolder() + lit("dhtml/filter.htm"), &session_t::putvalue, rvalue_t(pairs), false);
}

} // namespace tolvane
