// mksite: the site depot the listings engine serves pages from. A depot
// file without a key (the engine opens it with the empty key and reads no
// setting for one) whose archive "documents" has the root "vesk", holding
// the files and folders of a disk folder; and the settings entry "site"
// that names the file. The build makes the program's site with the tool
// (mksite_main.cpp); tests and benchmarks make fixture sites with the same
// routine.
#pragma once

#include "brumel/db/podarc.dep.h"

#include <string>

namespace brm {

// The lines of entry "site" (section "main") naming the depot file.
inline std::string siteentry(const std::string& file)
{
    return "   entry site\r\n   {\r\n      file=" + file + "\r\n   }\r\n";
}

// Writes the depot file name into folder, the files below content (none
// when it does not exist) stored under the root in segments of segsize
// bytes; true when the depot was made and every file stored.
inline bool makesitedepot(const path_t& folder, const std::string& name, const path_t& content,
                          xword_t segsize = 16384)
{
    depot_t depot;
    bool created = false;
    if (!depot.createopen(true, 3, folder, string_t(strhdl_t(name.data(), 1, xword_t(name.size()))), string_t(),
                          created))
        return false;
    xword_t id = 0;
    wattlecinfo_t ci;
    ci.rank = 4;
    const char documents[] = "documents";
    const char vesk[] = "vesk";
    bool ok = created && depot.createarch(string_t(strhdl_t(documents, 1, sizeof documents - 1)), ci, id);
    const pospos_t root = ok ? depot.makeroot(id, string_t(strhdl_t(vesk, 1, sizeof vesk - 1))) : pospos_t();
    ok = ok && root.isnotnil() && depot.importpath(archnodesl_t(id, root, 0), content, segsize, 0xFFFFFFFFu) == 0 &&
         depot.commitupdates(id);
    return depot.close() && ok;
}

// What in a native folder the depot would not hold as written: a link
// (never followed), an empty file (the depot does not import them), or a
// page, style sheet or script holding a UTF-8 multi-byte sequence (pages
// are one byte per character, ISO-8859-1). Empty when there is none;
// otherwise one line naming the file and the reason.
std::string checksitefolder(const std::string& folder);

} // namespace brm
