// lstwks: listing workspaces written and dumped through the framework's
// own classes (workspace, database, tables, file compressor).
//
// One family's workspace "<wksname>.dbx" (or, zipped, "<wksname>.dba"):
//
// | object              | name                  | made with                     |
// |---------------------|-----------------------|-------------------------------|
// | workspace           | the file              | write, share mode 3           |
// | database, id 10     | "veskdb", keyed by the| 200, 20, share mode 3, node   |
// |                     | database key          | type 0, ascending, no dups    |
// | data table          | base + "data"         | as the database; key: listing |
// |                     |                       | key; value: the listing text  |
// |                     |                       | or its record tuple           |
// | six index tables    | base + "name",        | as the database, duplicates   |
// |                     | "street", "city",     | kept after the earlier ones;  |
// |                     | "pcode", "phone",     | key: the field's text; values:|
// |                     | "occup"               | the listing keys holding it,  |
// |                     |                       | in generation order           |
//
// base is the area code and category ("905bus"). A listing with an empty
// field has no entry in that field's index, so the occupation index of a
// family of people is empty.
#pragma once

#include "lstrow.h"

#include "brumel/io/adtent.h"
#include "brumel/io/adtpth.h"

#include <string>
#include <vector>

namespace lstgen {

struct options_t {
    // The database key of listing workspaces.
    std::string key = "dunfrip";
    // Write the zipped form only.
    bool zip = false;
    // Store every fourth listing as its record tuple.
    bool tuples = false;
};

// An index table: its name after the base and the field it holds.
struct index_t {
    const char* suffix;
    field_t field;
};
extern const std::array<index_t, 6> indexes;

// The data table first, then the indexes in the order above.
std::vector<std::string> tablenames(const family_t& family);

// Writes count listings of the family into folder (made when missing),
// replacing a workspace of the same name. False when a step fails.
bool writefamily(const brm::path_t& folder, const family_t& family, uint64_t seed, uint32_t count,
                 const options_t& options);

// Every table of a listing workspace opened read-only with the key, as
// text: per table a line "table <name> keys <n>", then at most limit
// entries "<key>\t<value>", one a line, in key order and in stored order
// under a key. Texts show NUL as "\0", a backslash as "\\" and other bytes
// outside printable ASCII as "\xHH"; a tuple shows as its elements in
// braces, separated by "|". False, with out partly written, when the
// workspace, the database or a table does not open.
bool dumpworkspace(const brm::file_t& file, const std::string& key, brm::xword_t limit, std::string& out);

} // namespace lstgen
