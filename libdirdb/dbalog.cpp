// dbalog: the daily log (see dbalog.h).
#include "libdirdb/dbalog.h"

#include "brumel/text/adtdst.h"
#include "brumel/io/adtfil.h"
#include "brumel/io/adtfsy.h"
#include "brumel/sync/adtsyc.h"
#include "libdirdb/dbacfg.h"

#include <string>

namespace dirdb {

namespace {

string_t textof(const std::string& s) { return s.empty() ? string_t() : string_t(brm::strhdl_t(s.data(), 1, xword_t(s.size()))); }

const char* leveltag(xword_t level)
{
    switch (level) {
    case 0:
        return " info     ";
    case 1:
        return " error    ";
    case 2:
        return " warning  ";
    default:
        return " unknown  ";
    }
}

// The text's characters as their low bytes, control characters as blanks.
std::string oneline(const string_t& text)
{
    std::string out;
    out.reserve(text.getlength());
    for (xword_t i = 0; i < text.getlength(); ++i) {
        const char c = char(text.getord(i) & 0xFF);
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
    }
    return out;
}

string_t stamp(const char* format, const brm::date_t& when) { return brm::datestr_t().format(textof(format), when); }

} // namespace

void writelog(xword_t level, const string_t& text) { writelog(level, string_t(), text); }

void writelog(xword_t level, const string_t& source, const string_t& text)
{
    try {
        // A machine that keeps no log is asked first: the folder is then
        // neither looked at nor made on every line.
        if (islocalhost())
            return;
        brm::path_t folder;
        if (!brm::diskfs_t::getenvpath(10, folder))
            return;
        // The folder for temporary files is made by its first user, which
        // may be this line: the day's log must not wait for another.
        const brm::diskfs_t fs(folder);
        if (!fs.hasname() || !fs.create(folder, false))
            return;
        const string_t name = stamp("%Y%m%d.log", brm::date_t::getnow(false));
        writelog(level, source, text, file_t(folder, name));
    } catch (const brm::error_t&) {
        return;
    }
}

void writelog(xword_t level, const string_t& source, const string_t& text, const file_t& file)
{
    try {
        if (islocalhost())
            return;
        std::string line = oneline(stamp("%d%b%Y@%H:%M", brm::date_t::getnow(false))) + leveltag(level);
        if (!source.isempty())
            line += oneline(source) + "   ";
        line += oneline(text) + "\r\n";
        const brm::diskfs_t fs(file.getpath());
        if (!fs.hasname())
            return;
        brm::streak_t stream(fs, file, 1, 0);
        if (!stream.createopen(4, 0))
            return;
        const brm::csect_t section(file.getfullname(true), true);
        if (section.islockd() && stream.roll())
            stream.writestr(textof(line), xword_t(line.size()));
        stream.close();
    } catch (const brm::error_t&) {
        return;
    }
}

} // namespace dirdb
