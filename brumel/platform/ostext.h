// ostext: the system text holder. Every text the platform layer hands to the
// operating system (a file or folder name, a device name, a variable name,
// a title) starts as a framework string of any character width; the system
// takes zero-terminated UTF-8. sysstr_t makes that text once per holder and
// answers it for every call of one operation. Internal to the platform
// layer; nothing here raises. Beside it: the fixed file-system texts, the
// two ways of naming a drive, and the cutting and splitting of a path's hive.
#pragma once

#include "brumel/base/adtdsk.h"
#include "brumel/base/adtpth.h"
#include "brumel/base/adtutf.h"

namespace brm {

#pragma GCC visibility push(hidden)

// A framework string and, from the first request on, its UTF-8 form in the
// ustring_t base. A text that cannot be converted (ill-formed, or holding a
// zero character, which would cut the name short at the system) or whose
// bytes are not well-formed UTF-8 is answered
// as the empty text, so the system call that receives it fails in its own
// way. A holder belongs to the thread that made it, for one operation.
class sysstr_t : public ustring_t {
public:
    sysstr_t() = default;
    explicit sysstr_t(const string_t& s) : m_text(s) {}
    // The drive's name in device form (fstokens 3, then the name) or root
    // form (the name, then fstokens 2); an empty name stays empty.
    sysstr_t(const drive_t& d, bool device);
    sysstr_t(const sysstr_t&) = delete;
    sysstr_t& operator=(const sysstr_t&) = delete;

    // Zero-terminated UTF-8, valid while the holder lives and is not
    // reassigned; never null.
    const char* getsys();
    // Holds s; the text made before is dropped.
    sysstr_t& assign(const string_t& s);
    // The held framework string is empty.
    bool isempty() const { return m_text.isempty(); }

private:
    string_t m_text;
    const char* m_sys = nullptr; // the converted text, null until made
};

// The fixed file-system texts, made on first use (the first call must not
// race with another) and released at process exit:
//
// | index       | text             |
// |-------------|------------------|
// | 0, 4 and up | the empty string |
// | 1           | "*"              |
// | 2           | "\"              |
// | 3           | "\\.\"           |
const string_t& fstokens(xword_t index);

// Cuts the hive at its first separator: "C:\" becomes "C:", a hive that
// starts with the separator becomes empty, a hive without one stays whole.
void os_cutsyshive(path_t& path);

// Splits the hive at its first separator into the part before it (stored in
// before) and the part after it (answered). A hive without the separator is
// all "before"; a hive that starts with it (or is nothing else) leaves before
// unchanged.
string_t os_splitsyshive(const path_t& path, string_t& before);

#pragma GCC visibility pop

} // namespace brm
