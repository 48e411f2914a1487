// session.advert: the pages of the advert frame that every page carries:
// the site's advert pages ("adverts/advert1.htm", "adverts/advert2.htm"),
// one after the other, and the page without an advert. Both are templates
// filled from the user's stored settings, the page's own path ("resource")
// and the tagline.
#include "tolvane/literal.h"
#include "tolvane/session.h"

#include <string>

namespace tolvane {

namespace {

// The advert pages are numbered 1 to this.
constexpr xword_t advertpages = 2;

} // namespace

bool session_t::advert()
{
    if (++m_advertno > advertpages)
        m_advertno = 1;
    return sendadvert(lit("adverts/advert") + lit(std::to_string(m_advertno).c_str()) + lit(".htm"));
}

bool session_t::noadverthtm() { return sendadvert(lit("adverts/noadvert.htm")); }

bool session_t::sendadvert(const string_t& page)
{
    const string_t path = sitefolder() + page;
    brm::cgienv_t pairs;
    m_user.getsettings(pairs);
    pairs.includepair(lit("resource"), path);
    pairs.includepair(lit("tagline"), tagline());
    return sendtemplate(path, &session_t::putvalue, brm::rvalue_t(pairs), false);
}

} // namespace tolvane
