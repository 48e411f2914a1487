// session.files: the export and import pages of a browser session (see
// session.h): the two forms, the current list downloaded as a CSV file or
// as a records file enciphered with a pass phrase, the upload of either kind
// as the new current list, and the site's sample CSV file. The formats are
// the user's (userfiles.h); these pages read the forms and move the bytes.
#include "tolvane/literal.h"
#include "tolvane/session.h"
#include "tolvane/userfiles.h"

#include "brumel/io/adtstm.h"
#include "brumel/web/netmim.h"
#include "libdirdb/dbahlp.h"

#include <string>

namespace tolvane {

namespace {

// Every records download has this type, CSV or not.
constexpr const char* recordstype = "application/x-tolvane-data";

} // namespace

bool session_t::exportform(const char* page, const string_t& alert)
{
    brm::cgienv_t pairs;
    pairs.includepair(lit("canedit"), lit("1"));
    // The current list is what an export writes: two elements a record.
    pairs.includepair(lit("maxnrecs"), lit(std::to_string(m_user.getcurrentlist().getcount() / 2).c_str()));
    const string_t path = sitefolder() + lit("dhtml/") + lit(page);
    if (!alert.isempty())
        return sendformalert(path, pairs, alert);
    return sendtemplate(path, &session_t::putvalue, brm::rvalue_t(pairs), false);
}

bool session_t::doexport()
{
    if (issearching())
        return sendnocontent();
    brm::cgienv_t form;
    if (!postedform(form))
        return false;
    const bool csv = form.hasname(lit("csvformat"));
    // The cipher is keyed by the pass phrase's bytes: one per character.
    const string_t posted = form.getvalueof(lit("passphrase"));
    string_t passphrase = posted;
    // A field left empty posts no text: the user is asked to fill it, on
    // the form.
    if (!csv && !posted.narrow(1, passphrase))
        return form.hasname(lit("passphrase")) ? exportform("export.htm", lit(msg_nopassphrase)) : false;
    // The temporary file goes when it is closed.
    brm::stream_t file(xword_t(0));
    if (!file.setioflags(brm::filer_t::io_trash, true) || !file.createtempfile())
        return false;
    string_t message;
    const bool ok = m_user.exportcsv(csv, passphrase, file, message)
                        ? sendstreamfile(form.getvalueof(lit("filename")), lit(recordstype), file)
                        : exportform("export.htm", message);
    file.close();
    return ok;
}

bool session_t::doimport()
{
    if (issearching())
        return sendnocontent();
    brm::mime_t message;
    if (!m_request || !m_request->seektobody() || !m_request->parsebody(message))
        return false;
    brm::mimepart_t part;
    if (!dirdb::getformdata(message, lit("filename"), part) || !part.seektobody())
        return false;
    string_t format, posted;
    const bool csv = dirdb::getformdata(message, lit("csvformat"), format);
    if (!dirdb::getformdata(message, lit("passphrase"), posted))
        return false;
    string_t passphrase = posted;
    // As a refused file: the result page, with the alert that asks for one.
    if (!csv && !posted.narrow(1, passphrase))
        return showlocated(lit(msg_nopassphrase), -1);
    string_t alert;
    const bool read = m_user.importcsv(csv, passphrase, part, alert);
    if (read)
        alert = string_t();
    // A CSV file read in part is the new list too; a refused records file
    // leaves the list as it was.
    if (read || csv)
        newlist();
    return showlocated(alert, -1);
}

bool session_t::sampletxt() { return sendarchivefile(sitepath(), lit("text/plain")); }

} // namespace tolvane
