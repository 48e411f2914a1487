// session.search: the search pages: the search form in each listings mode,
// the search and its controls, the progress and status pages, the count of
// the listings and the change of listing family.
#include "tolvane/session.pages.h"

#include "libdirdb/dbacfg.h"
#include "libdirdb/dbacli.h"
#include "libdirdb/dbahlp.h"

#include <string>

namespace tolvane {

using brm::rvalue_t;

namespace {

// The length test comes first because `n - m` is used as an index below. With
// "vesk/dhtml/progresshtm" (22) and "dhtml/progresshtm" (17), the comparison starts at index 5.
bool endswith(const string_t& text, const char* tail)
{
    const string_t t = lit(tail);
    const xword_t n = text.getlength();
    const xword_t m = t.getlength();
    if (n < m)
        return false;
    for (xword_t i = 0; i < m; ++i)
        if (text[n - m + i] != t[i])
            return false;
    return true;
}

// Letters, digits, blanks and "-", 1 to 32 of them: the workspace names of
// the listings are built from a family's parts.
bool isfamilypart(const string_t& text)
{
    if (text.isempty() || text.getlength() > 32)
        return false;
    for (xword_t i = 0; i < text.getlength(); ++i) {
        // Only ASCII letters pass, and a dot or a slash fails, so a part cannot lead a file name
        // into another folder.
        const xword_t c = text[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-'))
            return false;
    }
    return true;
}

// Exactly three ASCII digits. An empty text fails, which is how changecomm refuses an "lnpa" too
// short to hold one.
bool isnpa(const string_t& text)
{
    if (text.getlength() != 3)
        return false;
    for (xword_t i = 0; i < 3; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

} // namespace

bool session_t::searchhtm(xint_t mode)
{
    // The mode must not change under a running search, so the request is answered without a new
    // page.
    if (issearching())
        return sendnocontent();
    brm::cgienv_t pairs = newpairs();
    // With no saved form, or an empty one, the pairs start afresh, so nothing a failed call put in
    // them reaches the page.
    if (!m_user.getsearchform(pairs) || pairs.getcount() == 0) {
        pairs = newpairs();
        pairs.includepair(lit("limit"), lit("500"));
        pairs.includepair(lit("name"), lit(".*"));
    }
    // The page waits on the listings server no longer than the version
    // query, its mode change and its caption together.
    dirdb::rdbclient_t& rdb = dirdb::rdbclient_t::getrdbc();
    bool set = false;
    string_t caption;
    rdb.within(rdb.quickwait(), [&] {
        set = m_user.setsearchmode(xword_t(mode));
        // m_searchmode follows only a change that succeeded; after a failure it keeps the former
        // mode and the page carries the alert.
        if (set)
            m_searchmode = mode;
        caption = listingscaption();
    });
    // On this machine an internet mode whose listings come from the hard
    // disk meanwhile (a server left alone) is told as one not had.
    if (!set || (mode == xint_t(dirdb::sm_remote) && dirdb::islocalhost() && rdb.searchlocaldb()))
        pairs.includepair(lit("x-alert"), modefailure(mode));
    pairs.includepair(lit("showads"), lit("0"));
    pairs.includepair(lit("province"), m_listid.province);
    pairs.includepair(lit("community"), m_listid.community);
    pairs.includepair(lit("tlistings"), provincename());
    pairs.includepair(lit("visib"), m_listid.category.comparewith(lit("peo")).eq() ? lit("hidden") : lit("visible"));
    // The value itself is the pair's name here, so the template can mark the matching choice by
    // asking for that name.
    pairs.includepair(m_listid.category, lit("selected"));
    addfragment("adframe", advertframe());
    pairs.includepair(lit("nlistings"), caption);
    // Province and npa run together, as in "on416": the same form in which changecomm takes "lnpa"
    // apart.
    pairs.includepair(m_listid.province + m_listid.npa, lit("selected"));
    // A community equal to the province stands for the whole province and marks "provincial"
    // instead of a single community.
    if (m_listid.community.comparewith(m_listid.province).eq())
        pairs.includepair(lit("provincial"), lit("selected"));
    else
        pairs.includepair(m_listid.community, lit("selected"));
    return sendtemplate(sitefolder() + lit("dhtml/search.htm"), &session_t::putvalue, rvalue_t(pairs), false,
                        &session_t::putalert);
}

bool session_t::progresshtm() { return progresshtm(false); }
bool session_t::pausehtm() { return progresshtm(true); }
bool session_t::countlisthtm() { return countlist(0); }

// The digit in the page name is not the mode: page 1 asks for mode 2, page 2 for 0 and page 3 for
// 1. Page 0 picks 2 on this machine and 1 elsewhere.
bool session_t::searchhtm0() { return searchhtm(dirdb::islocalhost() ? 2 : 1); }
bool session_t::searchhtm1() { return searchhtm(2); }
bool session_t::searchhtm2() { return searchhtm(0); }
bool session_t::searchhtm3() { return searchhtm(1); }

bool session_t::search()
{
    if (issearching())
        return sendnocontent();
    brm::cgienv_t form;
    // A false result from this command is answered 204 by dopost.
    if (!postedform(form, formlimit))
        return false;
    const xword_t asked = dirdb::str2num(form.getvalueof(lit("limit")));
    // 999 and above become the largest xword_t, in effect no limit; 998 stays 998.
    const xword_t limit = asked >= 999 ? xword_t(-1) : asked;
    // getvalueof trims blanks, tabs, CR, LF and no-break spaces.
    const string_t npa = form.getvalueof(lit("npa"));
    // Set before the start, since statusdata and progresshtm read it to tell the browser where to
    // go when the search ends.
    m_donepage = lit("resulthtm");
    m_user.preparesearch(m_listsource, npa, limit, form);
    if (!m_user.startsearch(true))
        return sendalert(lit("Unable to start search engine !"));
    newlist();
    // A search that has already ended by the time the browser follows this is sent on by
    // progresshtm to m_donepage.
    return sendredirect(lit("dhtml/progresshtm"));
}

bool session_t::searchctl()
{
    brm::cgienv_t form;
    if (!postedform(form, formlimit))
        return false;
    // Only the presence of a name counts, not its value, and the first match wins: "stop" goes
    // before "pause", and "pause" before "resume".
    if (form.hasname(lit("stop")))
        m_user.stopsearch(true);
    else if (form.hasname(lit("pause")))
        m_user.pausesearch(true);
    else if (form.hasname(lit("resume")))
        m_user.resumesearch(true);
    else
        return sendnocontent();
    return sendredirect(lit("dhtml/pausehtm"));
}

bool session_t::statusdata()
{
    // Read before the counts: a search ending in between is reported as running once more, and the
    // next request says done. The other way round, "done" could go out with counts that are not
    // final.
    const bool done = !issearching();
    xword_t found = 0;
    xword_t percent = 0;
    string_t info;
    m_user.getprogress(found, percent, info);
    brm::cgienv_t pairs = newpairs();
    pairs.includepair(lit("info"), info);
    pairs.includepair(lit("percent"), decimal(percent));
    pairs.includepair(lit("nrecords"), decimal(found));
    pairs.includepair(lit("donehtm"), m_donepage);
    pairs.includepair(lit("done"), done ? lit("1") : lit("0"));
    pairs.includepair(lit("x-jsblock"), lit("<script>setTimeout('update()', 1000); </script>"));
    return sendtemplate(sitefolder() + lit("dhtml/statusdata.htm"), &session_t::putvalue, rvalue_t(pairs), false,
                        &session_t::putjsblock);
}

// `paused` tells which page was asked for, not the state of the engines: searchctl leads to
// pausehtm after a resume too. The "state" pair comes from enginespaused.
bool session_t::progresshtm(bool paused)
{
    if (!issearching())
        return sendredirect(lit("dhtml/") + m_donepage);
    const string_t path = sitepath();
    if (path.isempty())
        return false;
    // pagecodes looks at the last component only, so this page is also reached outside "dhtml/".
    // The redirect gives it the address its relative links need, and its target passes this test,
    // so it cannot loop.
    if (!paused && !endswith(path, "dhtml/progresshtm"))
        return sendredirect(lit("dhtml/progresshtm"));
    xword_t found = 0;
    xword_t percent = 0;
    string_t info;
    // The running page starts from zeros and an empty info; statusdata supplies the current
    // numbers.
    if (paused)
        m_user.getprogress(found, percent, info);
    brm::cgienv_t pairs = newpairs();
    pairs.includepair(lit("info"), info);
    pairs.includepair(lit("state"), m_user.enginespaused() ? lit("paused") : lit("active"));
    pairs.includepair(lit("percent"), decimal(percent));
    pairs.includepair(lit("nrecords"), decimal(found));
    addfragment("adframe", advertframe());
    return sendtemplate(sitefolder() + lit("dhtml/progress.htm"), &session_t::putvalue, rvalue_t(pairs), false);
}

bool session_t::countlist(xword_t refresh)
{
    brm::cgienv_t pairs = newpairs();
    pairs.includepair(lit("tlistings"), provincename());
    pairs.includepair(lit("nlistings"), listingscaption());
    pairs.includepair(lit("refreshad"), decimal(refresh));
    return sendtemplate(sitefolder() + lit("dhtml/listings.htm"), &session_t::putvalue, rvalue_t(pairs), false);
}

bool session_t::changecomm()
{
    brm::cgienv_t form;
    if (!postedform(form, formlimit))
        return false;
    const string_t community = form.getvalueof(lit("lcommunity"));
    const string_t category = form.getvalueof(lit("lcategory"));
    const string_t lnpa = form.getvalueof(lit("lnpa"));
    string_t province, npa;
    // "on416" gives province "on" and npa "416". A shorter text leaves one or both empty, and the
    // check below refuses it.
    if (lnpa.getlength() >= 2)
        province.makefrom(lnpa, 0, 2);
    if (lnpa.getlength() >= 3)
        npa.makefrom(lnpa, lnpa.getlength() - 3, 3);
    // The listings' file names are made of the family: a family that names
    // no known province, or parts that are not plain words, is refused.
    const dirdb::listid_t family(province, community, npa, category);
    // Tested before any member changes, so a refused form leaves the current family and source as
    // they were.
    if (provincename(province).isempty() || !isnpa(npa) || !isfamilypart(community) || !isfamilypart(category))
        return false;
    // Choosing the same family again does not call setlistid.
    if (!(family == m_listid)) {
        m_listid = family;
        m_user.setlistid(true, province, community, npa, category);
    }
    // Outside the test above, because "dsource" can change while the family stays the same; the
    // next search passes this to preparesearch.
    m_listsource = brm::strstr_t(community, form.getvalueof(lit("dsource")));
    return countlist(0);
}

} // namespace tolvane
