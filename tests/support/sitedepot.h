// A site depot for the tests and benchmarks that power up the listings
// engine: a depot file without a key whose archive "documents" has the root
// "vesk", holding the files and folders of a disk folder, and the settings
// entry "site" that names the file.
#pragma once

#include "brumel/db/podarc.dep.h"
#include "support/plaintext.h"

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
    if (!depot.createopen(true, 3, folder, text(name), string_t(), created))
        return false;
    xword_t id = 0;
    wattlecinfo_t ci;
    ci.rank = 4;
    bool ok = created && depot.createarch(text("documents"), ci, id);
    const pospos_t root = ok ? depot.makeroot(id, text("vesk")) : pospos_t();
    ok = ok && root.isnotnil() && depot.importpath(archnodesl_t(id, root, 0), content, segsize, 0xFFFFFFFFu) == 0 &&
         depot.commitupdates(id);
    return depot.close() && ok;
}

} // namespace brm
