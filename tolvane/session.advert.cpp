// session.advert: the pages of the advert frame that every page carries:
// the site's advert pages ("adverts/advert1.htm", "adverts/advert2.htm"),
// one after the other, and the page without an advert; an advert page asked
// for by its own name is filled the same way. All are templates filled from
// the user's stored settings, the page's own path ("resource") and the
// tagline. Their images lie in the advert depot (adverts.web).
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

// The route sends only paths of the site folder's "adverts/" here.
bool session_t::advertpage()
{
    const string_t path = sitepath();
    const xword_t folder = sitefolder().getlength();
    string_t page;
    page.makefrom(path, folder, path.getlength() - folder);
    return sendadvert(page);
}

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
