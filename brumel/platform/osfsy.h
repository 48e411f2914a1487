// osfsy: the file system as the platform layer hands it to the framework's
// path, file and folder classes. Every entry is named by its native name, an
// absolute or relative Linux path in UTF-8; the framework turns its paths into
// these names. Folder operations see one level only, except the folder move,
// whose copy fallback carries the whole tree. No state is kept and nothing
// raises: every failure is a false, a 0 or an empty list.
#pragma once

#include "brumel/core/adtobj.h"

#include <string>
#include <vector>

namespace brm {

// Entry kinds: the entry does not exist or cannot be read, a file, a folder.
enum : int { os_entnone = 0, os_entfile = 2, os_entfolder = 4 };

// Time stamps: created, last accessed, last written.
enum : int { os_whencreated = 0, os_whenaccessed = 1, os_whenwritten = 2 };

// Members of an entry's attribute set, as bits of a mask (bit n = member n).
//
// | member | meaning   | loaded when                        | saved as                      |
// |--------|-----------|------------------------------------|-------------------------------|
// | 0      | normal    | no member 2 to 9 is present        | nothing                       |
// | 1      | readable  | always                             | required, else refused        |
// | 2      | read-only | no write bit (owner, group, other) | write bits cleared, or owner  |
// |        |           |                                    | write bit set when absent     |
// | 3      | system    | never                              | refused (Linux has none)      |
// | 4      | hidden    | the name starts with "."           | refused unless it agrees      |
// | 5      | archive   | never                              | refused (Linux has none)      |
// | 6-8    | temporary, encrypted, compressed | never       | not saved                     |
// | 9      | folder    | the entry is a folder              | not saved                     |
enum : word4_t {
    os_attrnormal = 1u << 0,
    os_attrreadable = 1u << 1,
    os_attrreadonly = 1u << 2,
    os_attrsystem = 1u << 3,
    os_attrhidden = 1u << 4,
    os_attrarchive = 1u << 5,
    os_attrfolder = 1u << 9,
};

// A UTC time stamp broken down as the clock hands it out (osclock).
struct os_stamp_t {
    int32_t year = 0;
    word1_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
    word2_t millisecond = 0;
};

// The system's path words: the separator "/", the current folder "." and
// the parent folder "..".
const char* os_getsyssep();
const char* os_getsysdot();
const char* os_getsyscut();

// Kind, existence, sizes. A size that cannot be read is 0, so a file that
// cannot be opened counts as empty; a folder that cannot be listed is empty.
// Sizes and emptiness count only the files directly inside a folder.
int os_getdirent(const std::string& name);
bool os_fileexists(const std::string& name);
bool os_direxists(const std::string& name);
ucard_t os_getfilesize(const std::string& name);
bool os_isfileempty(const std::string& name);
ucard_t os_getdirsize(const std::string& name);
bool os_isdirempty(const std::string& name);

// Time stamps of a file or folder. The creation time is read where the file
// system records it and cannot be set; any other selector is refused.
bool os_getentrydate(const std::string& name, int when, os_stamp_t& stamp);
bool os_setentrydate(const std::string& name, int when, const os_stamp_t& stamp);

// Attribute masks as tabled above. Loading leaves the mask alone on failure;
// saving refuses, changing nothing, what Linux cannot hold.
bool os_loadattr(const std::string& name, word4_t& attrs);
bool os_saveattr(const std::string& name, word4_t attrs);
// Lets whoever may read the plain file run it: each execute bit follows its
// read bit.
bool os_makeexecutable(const std::string& name);

// Deleting. A missing file or folder counts as deleted. Clearing deletes the
// files directly inside a folder, going on past a failure; a folder is removed
// only when empty.
bool os_deletefile(const std::string& name);
bool os_removedir(const std::string& name);
bool os_cleardir(const std::string& name);
bool os_deletedir(const std::string& name);

// Creating: a new file (replace: an existing one is emptied, else it is
// refused), emptying an existing file, a folder (an existing one answers
// accept).
bool os_makefile(const std::string& name, bool replace);
bool os_truncatefile(const std::string& name);
bool os_makedir(const std::string& name, bool accept);

// Copying and moving files. A copy replaces the target, read-only or not,
// and keeps the source's permission bits. A move renames; when the rename
// fails (another file system) the file is copied, the copy checked, and the
// source deleted; when the source cannot be deleted the copy goes again and
// the move fails with the source intact.
bool os_copyfile(const std::string& source, const std::string& target);
bool os_movefile(const std::string& source, const std::string& target);

// Copying and moving folders. The copy copies the files directly inside the
// source into the existing target, going on past a failure. The rename has no
// fallback. The move renames; when that fails it copies the whole tree into
// the target (made when missing), checks every copied file, and only then
// deletes the source tree. A failed copy removes what it made and leaves the
// source alone; a source that cannot be wholly deleted keeps the full copy, so
// no file is lost either way.
bool os_copydir(const std::string& source, const std::string& target);
bool os_renamedir(const std::string& source, const std::string& target);
bool os_movedir(const std::string& source, const std::string& target);

// Listing one level: the names of the entries that are not folders, or of the
// sub-folders ("." and ".." left out), in the system's order. False when the
// folder cannot be listed; the list is then empty.
bool os_listfiles(const std::string& name, std::vector<std::string>& files);
bool os_listdirs(const std::string& name, std::vector<std::string>& dirs);
bool os_isdotname(const std::string& name);

// The system's temporary folder: TMPDIR when it names an absolute folder,
// else "/tmp".
bool os_gettempfolder(std::string& name);

// The folder of a system path id. Only id 2, the system's own folder, is
// answered: on Linux the user's data folder (XDG_DATA_HOME when it names an
// absolute folder, else ".local/share" in HOME), where a program keeps what
// it writes outside its own folder; it must exist. Other ids give false.
bool os_getsyspath(xword_t id, std::string& name);

// Makes the per-user work folder: created with mode 0700, or, when it exists,
// accepted only as a real folder (no link) owned by the caller that no one
// else can reach.
bool os_makeworkdir(const std::string& name);

// Creates a new file in folder, exclusively (never an existing name, never
// through a link), mode 0600, named prefix followed by random letters and
// digits and then suffix; name receives its native name.
bool os_makeuniquefile(const std::string& folder, const std::string& prefix,
                       const std::string& suffix, std::string& name);

} // namespace brm
