// session.update: the self-update pages of a browser session (see
// session.h), the installer files it serves, and the help and enquiry
// pages.
//
// An update takes two sessions. When the listings server reports a newer
// version the session page leads to "expired.htm", whose "download" has the
// session's updater fetch "setup.pak" from the server and unpack it into
// "setup.new" of the home folder. The next session finds it and leads to
// "install.htm", whose "update" renames the download to the installer's
// name "setup" and starts it with "/silent". The installer either asks
// this program to close, and installs over it, or ends: with a failure
// when it cannot install here (as where nothing was installed, a program
// run from its build), and then the user is told and the download and the
// installer before it are put back as they were. A download comes over the
// network and is run only when it is a whole installer: its payload's
// digest holds (the installer's own check, setup/setpak) and its label is
// newer than this program's; when the settings name a SHA-256 (item
// "sha256" of entry "update", 64 lower-case hex digits as the build writes
// them beside the installer) the file must have it too. A download that
// fails any of it is deleted. Without a download the installed "setup" is
// started, but "install.htm" offers nothing: it leads to the login page,
// which says that no new release waits.
//
// "setup.exe" and "setup.zip" serve the installer and its archive from the
// home folder to any browser; each download served is logged in
// "downloads.txt" beside the day's log.
#include "tolvane/literal.h"
#include "tolvane/session.pages.h"

#include "brumel/io/adtdsk.h"
#include "brumel/io/adtfsy.h"
#include "brumel/platform/osdsk.h"
#include "brumel/sync/adtpss.h"
#include "libdirdb/dbacfg.h"
#include "libdirdb/dbacli.h"
#include "libdirdb/dbalog.h"
#include "libdirdb/dbarec.h"
#include "setup/setup.h"

#include <chrono>
#include <string>

namespace tolvane {

using brm::rvalue_t;

namespace {

constexpr const char* downloadnotice =
    "Update will be downloaded from the server now but will not be installed until your next session.";
constexpr const char* nonewrelease = "No new release waits to be installed.";
constexpr const char* setupfailure = "Unable to run the setup program. Update will be skipped for this session.";
constexpr const char* needslogin = "Fetching or installing the new release needs a login. Log in, and you are taken "
                                   "back to the new release.";
constexpr const char* installing = "The new release is being installed. Tolvane closes for a moment and starts again "
                                   "by itself; this page takes you back to it once it is back.";
constexpr const char* enquirythanks = "Thank you for your question or suggestion.<br> We will review it and if "
                                      "necessary contact you by phone or email as soon as we can.";
constexpr const char* enquiryfailure = "We are not able to process your submission.<br> Please check that the "
                                       "information you provided is complete and try submitting the message again "
                                       "later.";

// The home folder's files: what the server offers, the download, the
// installer and its archive.
constexpr const char* packname = "setup.pak";
constexpr const char* downloadname = "setup.new";
constexpr const char* installername = "setup";
constexpr const char* archivename = "setup.zip";
// The installer before the download, kept aside while the download runs.
constexpr const char* keptname = "setup.old";

// How long a started installer may take to show what it does: end, or ask
// this program to close. Its payload's check comes first.
constexpr std::chrono::seconds installerverdict(60);
// The wait is cut into slices so that a close request is seen soon.
const brm::period_t verdictslice(100, brm::iv_millisecond);

// Whether the started installer goes on to install: it ends with status 0,
// or this program is asked to close meanwhile (the session is stopped), as
// an installer that installs over it asks. A failure status, a signal, or
// neither in time is a failure; the installer is reaped or let go either
// way.
bool installs(brm::program_t& setup, const brm::pump_t& session)
{
    const auto deadline = std::chrono::steady_clock::now() + installerverdict;
    while (std::chrono::steady_clock::now() < deadline) {
        // Without pipes the wait ends only with the installer.
        if (setup.awaitoutput(verdictslice))
            return setup.awaitexit() && setup.getexitcode() == 0;
        // A stop asked without waiting marks the session stopped at once:
        // the transition is over before a slice ends.
        if (session.isstopping() || (session.hasstopped() && !session.isstarting()))
            return setup.detach();
    }
    setup.terminate();
    return false;
}

// The file's name as the system knows it; empty when its drive has none.
std::string nativename(const brm::file_t& file)
{
    const brm::path_t p(file.getpath(), file.getname());
    std::string name;
    brm::os_drivename(brm::nativeof(brm::drive_t(p).getname()), brm::nativeof(p.gettrack()), name);
    return name;
}

// The download may be run: a whole installer, newer than this program, of
// the configured hash when one is configured.
bool installable(const brm::file_t& download, const string_t& expected)
{
    setup::payload_s payload;
    std::string why;
    const std::string name = nativename(download);
    if (name.empty() || !setup::loadpayload(name, payload, why))
        return false;
    const std::string mine = brm::nativeof(dirdb::rdbclient_t::release());
    if (setup::cmplabels(payload.label(), mine) != 2)
        return false;
    if (expected.isempty())
        return true;
    const auto* bytes = reinterpret_cast<const uint8_t*>(payload.file.data());
    return setup::hexof(setup::sha256(bytes, payload.file.size())) == brm::nativeof(expected);
}

// The text with its markup characters as entities and its line breaks as
// "<br>": a server's words shown as words.
string_t shownreply(const string_t& text)
{
    string_t out;
    const string_t escaped = session_t::htmlescape(text);
    for (xword_t i = 0; i < escaped.getlength(); ++i) {
        const xword_t c = escaped[i];
        if (c == '\r' && i + 1 < escaped.getlength() && escaped[i + 1] == '\n')
            continue;
        out += c == '\r' || c == '\n' ? lit("<br>") : escaped.getchat(i);
    }
    return out;
}

} // namespace

// The update pages.

bool session_t::updatepage(bool expired)
{
    if (issearching())
        return sendnocontent();
    const string_t path = sitepath();
    if (path.isempty())
        return false;
    // Without a newer release known the page would offer a release of no
    // name: the user goes on to the login page.
    if (expired && !newerknown())
        return sendredirect(lit("index.htm"));
    // Nor is there a release to install before one has been fetched whole:
    // the login page says so.
    if (!expired && !installerready())
        return sendretry(80, newpairs(), lit(nonewrelease));
    brm::cgienv_t pairs;
    pairs.includepair(lit("prodver"), dirdb::rdbclient_t::release());
    if (expired)
        pairs.includepair(lit("rversion"), m_serverversion);
    pairs.includepair(lit("tagline"), tagline());
    return sendtemplate(path, &session_t::putvalue, rvalue_t(pairs), false);
}

bool session_t::download()
{
    if (!dirdb::islocalhost() || issearching())
        return sendnocontent();
    brm::cgienv_t form;
    if (!postedform(form))
        return false;
    if (form.hasname(lit("nodownload")))
        return sendredirect(lit("index.htm"));
    // The login page is reached, not sent in place: this reply's address
    // lies under "dhtml/", where the page's own addresses do not resolve.
    if (startdownload())
        return sendretry(80, newpairs(), lit(downloadnotice));
    // The size's call missed its deadline, or another's did just before.
    return sendretry(80, newpairs(),
                     lit(dirdb::rdbclient_t::getrdbc().isleftalone() ? downloadunanswered : downloadfailure));
}

bool session_t::startdownload()
{
    brm::file_t source, target;
    if (!homefile(lit(packname), source) || !homefile(lit(downloadname), target))
        return false;
    // A start raises while the thread of an earlier download runs on.
    if (!m_updater.hasstopped())
        m_updater.control(brm::ctl_stop, false);
    m_updater.join();
    m_updater.configure(m_config);
    return m_updater.start(brm::file_t(brm::path_t(), source.getname()), target);
}

bool session_t::update()
{
    if (!dirdb::islocalhost() || issearching())
        return sendnocontent();
    brm::cgienv_t form;
    if (!postedform(form))
        return false;
    if (form.hasname(lit("noupdate")))
        return sendredirect(lit("index.htm"));
    return runsetup() ? sendinstalling() : sendretry(80, newpairs(), lit(setupfailure));
}

bool session_t::sendinstalling()
{
    brm::cgienv_t pairs;
    pairs.includepair(lit("message"), lit(installing));
    pairs.includepair(lit("prodver"), dirdb::rdbclient_t::release());
    pairs.includepair(lit("tagline"), tagline());
    return sendtemplate(sitefolder() + lit("dhtml/installing.htm"), &session_t::putvalue, rvalue_t(pairs), false);
}

bool session_t::askloginfor(xword_t code)
{
    // Another machine is never offered the update.
    if (!dirdb::islocalhost())
        return sendredirect(lit("index.htm"));
    m_askedstep = code;
    return sendretry(80, newpairs(), lit(needslogin));
}

string_t session_t::afterlogin()
{
    const xword_t asked = m_askedstep;
    m_askedstep = 0;
    return lit(asked == 135 ? "expired.htm" : asked == 136 ? "install.htm" : "setup.htm");
}

bool session_t::runsetup()
{
    brm::file_t download, program, kept;
    if (!homefile(lit(downloadname), download) || !homefile(lit(installername), program) ||
        !homefile(lit(keptname), kept))
        return false;
    const brm::diskfs_t fs(download.getpath());
    const bool downloaded = fs.doesexist(download);
    bool keeping = false;
    // The download back under its name and the installer before it back
    // under the installer's: the next session offers the update again.
    // (A rename renames the object given too: each takes a copy.)
    const auto renamed = [&](const brm::file_t& file, const char* name) {
        brm::file_t moved = file;
        return fs.rename(moved, lit(name));
    };
    const auto putback = [&] {
        if (fs.doesexist(program) && !fs.doesexist(download))
            renamed(program, downloadname);
        if (keeping)
            renamed(kept, installername);
    };
    if (downloaded) {
        // Refused, it is deleted, or every later session would offer it.
        if (!installable(download, updater_t::getsetting(m_config, lit("sha256")))) {
            fs.trash(download);
            return false;
        }
        if (fs.doesexist(kept) && !fs.trash(kept))
            return false;
        keeping = fs.doesexist(program);
        if (keeping && !renamed(program, keptname))
            return false;
        if (!renamed(download, installername) || !fs.makeexecutable(program)) {
            putback();
            return false;
        }
    }
    brm::environ_t env;
    brm::program_t setup(program.getname(), lit("/silent"));
    bool ran = brm::process_t::loadenv(env);
    if (ran) {
        setup.setenv(env);
        // The folder alone: a file is a path too, and the start takes
        // folders.
        const brm::path_t folder(program.getpath());
        ran = setup.spawn(folder, 0) && installs(setup, *this);
    }
    if (!downloaded)
        return ran;
    if (!ran)
        putback();
    else if (keeping)
        fs.trash(kept);
    return ran;
}

bool session_t::sendsetup(bool zip)
{
    if (!m_request->gethdrvalue(brm::wh_range).isempty())
        return sendstatus(brm::weberr_t(416));
    const brm::date_t began = brm::date_t::getnow(false);
    brm::file_t file;
    const bool sent = homefile(lit(zip ? archivename : installername), file) &&
                      senddiskfile(file, lit(zip ? "application/x-zip" : "application/x-winexe"));
    const string_t request = loggable(m_request->getrequri());
    if (!sent) {
        dirdb::writelog(2, clientaddr(true), lit("Download failed for: ") + request);
        return false;
    }
    brm::path_t folder;
    if (m_headonly || !brm::diskfs_t::getenvpath(brm::ep_tempfiles, folder))
        return true;
    // Only a GET gets here: a HEAD sends the headers alone and logs nothing.
    const xint_t minutes = brm::date_t::getnow(false).subasinterval(began, brm::iv_minute);
    const string_t line = lit("GET ") + request + lit(" (") + lit(std::to_string(minutes).c_str()) + lit(" minutes)");
    dirdb::writelog(0, clientaddr(true), line, brm::file_t(folder, lit("downloads.txt")));
    return true;
}

// Help and enquiries.

bool session_t::helpindexhtm()
{
    if (issearching())
        return sendnocontent();
    const string_t path = sitepath();
    return !path.isempty() && sendresource(path, false);
}

bool session_t::inquirehtm()
{
    if (issearching())
        return sendnocontent();
    const string_t path = sitepath();
    if (path.isempty())
        return false;
    // The form shows the names the user stored; a user with none gets
    // the form empty.
    brm::cgienv_t settings;
    m_user.getsettings(settings);
    return sendtemplate(path, &session_t::putvalue, rvalue_t(settings), false);
}

bool session_t::enquiry()
{
    if (issearching())
        return sendnocontent();
    brm::cgienv_t form;
    if (!postedform(form))
        return false;
    dirdb::inquiry_t posted;
    posted.name = form.getvalueof(lit("name"));
    posted.phone = form.getvalueof(lit("phone"));
    posted.email = form.getvalueof(lit("email"));
    posted.subject = form.getvalueof(lit("subject"));
    posted.comment = form.getvalueof(lit("comment"));
    if (!m_user.postenquiry(posted))
        return sendmessage(lit(enquiryfailure));
    return sendmessage(posted.reply.isempty() ? lit(enquirythanks) : shownreply(posted.reply));
}

} // namespace tolvane
