// session.basket: the basket page, an option for each of the project's
// baskets with its record count, and the basket command, which combines
// the current list with the chosen basket. The baskets live in the user's
// store (user.h); the pages only read forms, call the user and fill the
// site's "dhtml/basket.htm".
#include "tolvane/session.pages.h"

namespace tolvane {

using brm::cgienv_t;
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
    addpair(pairs, "oldbaskets", options);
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
        if (done && op.restarts) {
            m_resultpage = 1;
            m_recordindex = -1;
            m_endedindex = -1;
        }
        return showlocated(done ? string_t() : lit(op.failure), -1);
    }
    return sendnocontent();
}

} // namespace tolvane
