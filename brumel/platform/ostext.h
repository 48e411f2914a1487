// ostext: the system text holder. Every text the platform layer hands to the
// operating system (a file or folder name, a device name, a variable name,
// a title) starts as a framework string of any character width; the system
// takes zero-terminated UTF-8. sysstr_t makes that text once per holder and
// answers it for every call of one operation. Internal to the platform
// layer; nothing here raises.
#pragma once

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

#pragma GCC visibility pop

} // namespace brm
