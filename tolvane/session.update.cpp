// session.update: the self-update pages of a browser session (see
// session.h), the installer files it serves, and the help and enquiry
// pages.
//
// An update takes two sessions. When the listings server reports a newer
// version the session page leads to "expired.htm", whose "download" has the
// session's updater fetch "setup.pak" from the server and unpack it into
// "setup.new" of the home folder. The next session finds it and leads to
// "install.htm", whose "update" starts "setup.new" as the installer with
// "/silent". A download is run only when its SHA-256 is the one the
// settings name (item "sha256" of entry "update", 64 lower-case hex digits
// as the build writes them beside the installer): a file that came over the
// network is never run on trust, and with no such item nothing is run.
// Without a download the installed "setup" is started.
//
// "setup.exe" and "setup.zip" serve the installer and its archive from the
// home folder to any browser; each download served is logged in
// "downloads.txt" beside the day's log.
#include "tolvane/literal.h"
#include "tolvane/session.h"

#include "brumel/io/adtfsy.h"
#include "brumel/sync/adtpss.h"
#include "libdirdb/dbacfg.h"
#include "libdirdb/dbacli.h"
#include "libdirdb/dbalog.h"
#include "libdirdb/dbarec.h"
#include "setup/setpak.h"

#include <string>

namespace tolvane {

using brm::rvalue_t;

namespace {

constexpr const char* downloadnotice =
    "Update will be downloaded from the server now but will not be installed until your next session.";
constexpr const char* downloadfailure = "Unable to download from the server. Update will be skipped for this session.";
constexpr const char* setupfailure = "Unable to run the setup program. Update will be skipped for this session.";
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

// The file's SHA-256 as 64 lower-case hex digits, as the build writes it
// beside the installer; empty when the file cannot be read.
string_t filehash(const brm::file_t& file)
{
    const brm::diskfs_t fs(file.getpath());
    const ucard_t size = fs.getsizeof(file);
    if (size >= 0xFFFFFFFFu)
        return string_t();
    brm::stream_t in(fs, file, 0);
    if (!in.open(brm::acc_read, brm::shr_denywrite))
        return string_t();
    brm::buffer_t bytes;
    ucard_t n = size;
    const bool read = size == 0 || (in.readblk(bytes, n) && n == size);
    in.close();
    if (!read)
        return string_t();
    return lit(setup::hexof(setup::sha256(static_cast<const uint8_t*>(bytes.getconstdata()), size_t(size))).c_str());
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
    return loginpage(lit(startdownload() ? downloadnotice : downloadfailure));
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
    return runsetup() ? sendnocontent() : loginpage(lit(setupfailure));
}

bool session_t::runsetup()
{
    brm::file_t program;
    if (!homefile(lit(downloadname), program))
        return false;
    const brm::diskfs_t fs(program.getpath());
    if (fs.doesexist(program)) {
        const string_t expected = updater_t::getsetting(m_config, lit("sha256"));
        if (expected.isempty())
            return false;
        // A download comes without the right to run.
        if (filehash(program).comparewith(expected).ne() || !fs.makeexecutable(program))
            return false;
    } else if (!homefile(lit(installername), program)) {
        return false;
    }
    brm::environ_t env;
    if (!brm::process_t::loadenv(env))
        return false;
    brm::program_t setup(program.getname(), lit("/silent"));
    setup.setenv(env);
    // The folder alone: a file is a path too, and the start takes folders.
    const brm::path_t folder(program.getpath());
    return setup.spawn(folder, 0) && setup.detach();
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
