// session.entry: the pages that take a browser from its first request to
// the main frame and out again: the login page and the login, the settings
// page, the start-up form, the main index and main frame, and the logout.
#include "tolvane/session.pages.h"

#include "libdirdb/dbacli.h"
#include "libdirdb/dbalog.h"

namespace tolvane {

using brm::rvalue_t;

namespace {

// " for user '<user>' in project '<project>'", the names as log text.
string_t whom(const string_t& user, const string_t& project)
{
    return lit(" for user '") + loggable(user) + lit("' in project '") + loggable(project) + lit("'");
}

// The value without its double quotes.
string_t unquoted(const string_t& value)
{
    string_t out;
    for (xword_t i = 0; i < value.getlength(); ++i)
        if (value[i] != '"')
            out += value.getchat(i);
    return out;
}

} // namespace

bool session_t::logingate()
{
    const string_t path = sitepath();
    if (path.isempty())
        return false;
    const string_t tail = lit("index.htm");
    const xword_t n = path.getlength();
    const xword_t m = tail.getlength();
    bool ends = n >= m;
    for (xword_t i = 0; ends && i < m; ++i)
        ends = path[n - m + i] == tail[i];
    if (!ends)
        return sendredirect(tail);
    // The login page is the command the table names for "index.htm".
    const command_t page = findcommand(80, false);
    return page ? (this->*page)() : indexhtm();
}

bool session_t::indexhtm() { return loginpage(string_t()); }

bool session_t::loginpage(const string_t& alert)
{
    brm::cgienv_t pairs = newpairs();
    pairs.includepair(lit("tagline"), tagline());
    pairs.includepair(lit("prodver"), dirdb::rdbclient_t::release());
    if (!alert.isempty())
        pairs.includepair(lit("x-alert"), alert);
    return sendtemplate(sitefolder() + lit("login.htm"), &session_t::putvalue, rvalue_t(pairs), false,
                        &session_t::putalert);
}

bool session_t::loginretry(const string_t& alert, const loginreq_t& request)
{
    brm::cgienv_t pairs = newpairs();
    pairs.includepair(lit("user"), request.user);
    // A typed password is never written back into a page.
    pairs.includepair(lit("passwd"), string_t());
    pairs.includepair(lit("project"), request.project);
    pairs.includepair(lit("tagline"), tagline());
    pairs.includepair(lit("prodver"), dirdb::rdbclient_t::release());
    if (!alert.isempty())
        pairs.includepair(lit("x-alert"), alert);
    return sendtemplate(sitefolder() + lit("login.htm"), &session_t::putvalue, rvalue_t(pairs), false,
                        &session_t::putalert);
}

bool session_t::dologin()
{
    brm::cgienv_t form;
    if (!postedform(form, formlimit))
        return loginpage(lit("Something is wrong. Please clear your browser caches and try again."));
    loginreq_t request;
    request.user = form.getvalueof(lit("user"));
    request.project = form.getvalueof(lit("project"));
    request.password = form.getvalueof(lit("passwd"));
    request.address = clientaddr(false);
    request.config = m_config;
    if (request.user.isempty() || request.password.isempty())
        return loginretry(lit("Please enter an account name and password"), request);
    request.registering = form.hasname(lit("register"));
    if (!m_user.login(request)) {
        dirdb::writelog(2, clientaddr(true), lit("Login failed") + whom(request.user, request.project));
        return loginretry(request.registering
                              ? lit("Please try using a different account name.")
                              : lit("Please identify yourself and your project correctly or logoff on other machines."),
                          request);
    }
    dirdb::writelog(0, clientaddr(true), lit("Login successful") + whom(request.user, request.project));
    setstate(st_loggedin, true);
    m_user.setlistid(true, m_listid.province, m_listid.community, m_listid.npa, m_listid.category);
    return sendredirect(lit("setup.htm"));
}

bool session_t::setuphtm()
{
    brm::cgienv_t pairs = newpairs();
    if (m_user.getsettings(pairs) && pairs.getcount() > 0) {
        // A check box is stored only when it was ticked.
        for (const char* box : {"dlocal", "dlongd", "usearea", "usebuddy"})
            if (pairs.hasname(lit(box)))
                pairs.setvalueof(lit(box), lit("checked"));
        // The option the stored zone names is the one selected.
        const string_t zone = pairs.getvalueof(lit("timezone"));
        if (!zone.isempty())
            pairs.includepair(zone, lit("selected"));
    } else {
        pairs = newpairs();
        const char* const defaults[][2] = {
            {"dlocal", "checked"},    {"dlongd", "checked"},   {"usearea", "checked"}, {"usebuddy", "&nbsp;"},
            {"glprefix", "&nbsp;"},   {"glpostfix", "&nbsp;"}, {"ldprefix", "1"},      {"ldpostfix", "&nbsp;"},
            {"accessno", "0"},        {"pincode", ""},
        };
        for (const auto& pair : defaults)
            pairs.includepair(lit(pair[0]), lit(pair[1]));
    }
    pairs.includepair(lit("tagline"), tagline());
    pairs.includepair(lit("prodver"), dirdb::rdbclient_t::release());
    return sendtemplate(sitefolder() + lit("setup.htm"), &session_t::putvalue, rvalue_t(pairs), false);
}

bool session_t::startup()
{
    brm::cgienv_t form;
    if (!postedform(form, formlimit))
        return false;
    if (form.hasname(lit("quit")))
        return quit();
    // An absent name stays absent: the form is kept as posted.
    for (const char* name : {"firstname", "lastname"})
        if (form.hasname(lit(name)))
            form.setvalueof(lit(name), unquoted(form.getvalueof(lit(name))));
    m_startform = form;
    m_user.settimebias(form.getvalueof(lit("bias")));
    return sendredirect(lit("mainindex.htm"));
}

bool session_t::mainindexhtm() { return sendresource(sitefolder() + lit("mainindex.htm"), false); }

bool session_t::mainhtm()
{
    if (teststate(st_restarted)) {
        if (!teststate(st_waitshown)) {
            brm::cgienv_t wait = newpairs();
            wait.includepair(lit("busyurl"), lit("mainhtm"));
            const bool sent = sendtemplate(sitefolder() + lit("dhtml/wait.htm"), &session_t::putvalue, rvalue_t(wait),
                                           false);
            setstate(st_waitshown, sent);
            return sent;
        }
        m_user.applysettings(m_startform);
        setstate(st_record256, false);
        setstate(st_restarted | st_waitshown, false);
        setstate(st_record128, true);
    }
    brm::cgienv_t pairs = newpairs();
    pairs.includepair(lit("device"), m_user.getdevname());
    pairs.includepair(lit("cancall"), lit("1"));
    pairs.includepair(lit("canedit"), lit("1"));
    if (m_user.getrundemo())
        pairs.includepair(lit("demomode"), lit("** DEMO **"));
    return sendtemplate(sitefolder() + lit("dhtml/main.htm"), &session_t::putvalue, rvalue_t(pairs), false);
}

bool session_t::quit()
{
    if (!sessiongate())
        return false;
    dirdb::writelog(0, clientaddr(true),
                    lit("Logout successful") + whom(m_user.getusername(), m_user.getprojectname()));
    endsession();
    return true;
}

} // namespace tolvane
