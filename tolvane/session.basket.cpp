// session.basket: the basket page, an option for each of the project's
// baskets with its record count; the basket command, which combines the
// current list with the chosen basket; and the printed list, fifteen
// records of the current list a page. The baskets live in the user's
// store (user.h); the pages only read forms, call the user and fill the
// site's "dhtml/basket.htm" and "dhtml/printlist.htm".
//
// Every placeholder of the printed list is the whole table: a row for each
// record of the page, then the footer (each start tag with attributes has
// two blanks after its name):
//
//   <TR  HEIGHT="16"><TD  WIDTH="22">local or long-distance image</TD>
//     <TD  CLASS="tbldata">&nbsp;text</TD> five times: name, address,
//     phone, contact, comment </TR>
//   <TR  HEIGHT="*"><TD  HEIGHT="16" COLSPAN="6" ALIGN="right">p of n</TD></TR>
//
// where "p of n" is "&nbsp;" for an empty list.
#include "tolvane/record.h"
#include "tolvane/session.pages.h"

#include <algorithm>
#include <iterator>

namespace tolvane {

using brm::cgienv_t;
using brm::lvalue_t;
using brm::rvalue_t;

namespace {

// The basket operations in the order a form is asked for them; each
// answers with the result page, alerting its failure.
struct basketop_s {
    const char* name;
    bool (user_t::*run)(const string_t& basket);
    const char* failure;
    // The list is new: page 1, nothing highlighted.
    bool restarts;
};
const basketop_s basketops[] = {
    {"update", &user_t::updatebasket, "Unable to update basket !", false},
    {"replace", &user_t::replacebasket, "Unable to replace basket !", false},
    {"clean", &user_t::cleanbasket, "Unable to clean basket !", false},
    {"purge", &user_t::purgebasket, "Unable to purge basket !", false},
    {"load", &user_t::loadbasket, "Unable to load records !", true},
    {"diff", &user_t::diffbasket, "Unable to diff records !", false},
    {"cross", &user_t::crossbasket, "Unable to match records !", false},
};

// The printed list's moves, in the order a form is asked for them.
enum move_t : xword_t { mv_first, mv_prev, mv_next, mv_last };
constexpr const char* printmoves[] = {"firstscrn", "prevscrn", "nextscrn", "lastscrn"};

// Records a printed page.
constexpr xword_t printrecords = 15;

constexpr const char* localimage = "<img src=\"../images/local.gif\" width=\"20\"\theight=\"15\" border=\"0\" "
                                   "align=\"absmiddle\" title=\"local number\">";
constexpr const char* longdimage = "<img src=\"../images/longd2.gif\" width=\"20\"\theight=\"15\" border=\"0\" "
                                   "align=\"absmiddle\" title=\"long distance number\">";

// Printed pages of a list of that many elements (two a record).
xword_t printpages(xword_t elements) { return (elements / 2 + printrecords - 1) / printrecords; }

bool sendprinted(session_t& session)
{
    return session.sendtemplate(dhtml("printlist.htm"), &session_t::printrows, rvalue_t(newpairs()), false);
}

} // namespace

bool session_t::baskethtm()
{
    const brm::htmlinfo_t html;
    brm::slist_t baskets;
    const xword_t count = m_user.listbaskets(baskets) ? baskets.getcount() : 0;
    string_t options;
    for (xword_t i = 0; i < count; ++i) {
        const brm::strid_t& basket = baskets.getvalueat(i, 0);
        const string_t name = htmlescape(basket.getname());
        options += html.begin(e_option, html.decl(a_value, name) + (i == 0 ? lit(" selected ") : string_t())) +
                   name + lit(" ( ") + decimal(basket.getid()) + lit(" ) ") + html.end(e_option);
    }
    if (options.isempty())
        options = html.begin(e_option, html.decl(a_value, string_t()) + lit(" selected ")) + lit("No Baskets") +
                  html.end(e_option);
    cgienv_t pairs = newpairs();
    addfragment("oldbaskets", options);
    addpair(pairs, "canedit", lit("1"));
    return sendtemplate(dhtml("basket.htm"), &session_t::putvalue, rvalue_t(pairs), false);
}

bool session_t::dobasket()
{
    if (issearching())
        return sendnocontent();
    cgienv_t form;
    if (!postedform(form, formlimit))
        return false;
    const string_t name = valueof(form, "basket");
    for (const basketop_s& op : basketops) {
        if (!form.hasname(lit(op.name)))
            continue;
        const bool done = (m_user.*op.run)(name);
        if (done && op.restarts)
            newlist();
        return showlocated(done ? string_t() : lit(op.failure), -1);
    }
    return sendnocontent();
}

bool session_t::printlist()
{
    if (issearching())
        return sendnocontent();
    m_basketpage = 1;
    return sendprinted(*this);
}

bool session_t::printnav()
{
    if (issearching())
        return sendnocontent();
    cgienv_t form;
    if (!postedform(form, formlimit))
        return false;
    const xword_t move = firstof(form, printmoves);
    if (move == std::size(printmoves))
        return sendnocontent();
    const xword_t pages = printpages(m_user.getcurrentlist().getcount());
    m_basketpage = std::min(m_basketpage, pages);
    switch (move) {
    case mv_first:
        m_basketpage = 1;
        break;
    case mv_prev:
        if (m_basketpage > 1)
            --m_basketpage;
        break;
    case mv_next:
        if (m_basketpage < pages)
            ++m_basketpage;
        break;
    default:
        m_basketpage = pages;
    }
    return sendprinted(*this);
}

bool session_t::printrows(const string_t&, bool, const brm::rvalue_t&)
{
    const brm::htmlinfo_t html;
    const brm::variant_t& list = m_user.getcurrentlist();
    const xword_t n = list.getcount();
    const xword_t pages = printpages(n);
    const ucard_t from = m_basketpage == 0 ? n : (ucard_t(m_basketpage) - 1) * 2 * printrecords;
    const ucard_t to = std::min<ucard_t>(n, ucard_t(m_basketpage) * 2 * printrecords);
    const string_t cell = html.begin(e_td, html.decl(a_class, lit("tbldata"))) + lit(nbsp);
    for (ucard_t i = from; i + 1 < n && i < to; i += 2) {
        brm::tuple_t record;
        if (!list.getvalueat(xword_t(i + 1), lvalue_t(record), true))
            continue;
        string_t address = trimmed(addressof(record, field(record, el_postal)));
        if (same(address, ", ,"))
            address = lit(nbsp);
        const string_t phone = trimmed(field(record, el_phone));
        const string_t texts[] = {orspace(trimmed(field(record, el_name))), address, orspace(phone),
                                  orspace(field(record, el_contact)), orspace(field(record, el_comment))};
        string_t row = html.begin(e_tr, html.decl(a_height, 16)) + html.begin(e_td, html.decl(a_width, 22)) +
                       lit(m_user.islocalno(phone) ? localimage : longdimage) + html.end(e_td);
        for (const string_t& text : texts)
            row += cell + htmlescape(text) + html.end(e_td);
        if (!sendtext(row + html.end(e_tr)))
            return false;
    }
    return sendtext(html.begin(e_tr, html.decl(a_height, lit("*"))) +
                    html.begin(e_td, html.decl(a_height, 16) + html.decl(a_colspan, 6) +
                                         html.decl(a_align, lit("right"))) +
                    (pages == 0 ? lit(nbsp) : decimal(m_basketpage) + lit(" of ") + decimal(pages)) +
                    html.end(e_td) + html.end(e_tr));
}

} // namespace tolvane
