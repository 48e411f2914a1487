// ostext: the system text holder. Every text the platform layer hands to the
// operating system (a file or folder name, a device name, a variable name,
// a title) starts as a framework string of any character width; the system
// takes zero-terminated UTF-8. sysstr_t makes that text once per holder and
// answers it for every call of one operation. Internal to the platform
// layer; nothing here raises. Beside it: the fixed file-system texts, the
// two ways of naming a drive, the cutting and splitting of a path's hive, and
// the scoped holders of a file or folder opened for one operation.
#pragma once

#include "brumel/io/adtdsk.h"
#include "brumel/io/adtent.h"
#include "brumel/io/adtfsy.h"
#include "brumel/io/adtpth.h"
#include "brumel/text/adtutf.h"

#include <sys/types.h>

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

// One file named to the system for one operation, with the descriptor opened
// on it. The hive of the file's path is cut, and the drive it names is taken
// to the folder the drive table mounts it at; a drive the table does not know
// names nothing (the empty text), so every call on it fails. A path without a
// hive is named as it stands. The file system only travels with the holder.
class sysfile_t {
public:
    sysfile_t(const file_t& f, const diskfs_t& fs);
    ~sysfile_t() { close(); }
    sysfile_t(const sysfile_t&) = delete;
    sysfile_t& operator=(const sysfile_t&) = delete;

    // Closes a descriptor still held, then opens the name with the open(2)
    // flags (close-on-exec added) and mode; -1 on failure.
    int open(int flags, mode_t mode);
    // The attribute mask of osfsy, 0xFFFFFFFF when the entry cannot be read.
    word4_t getattributes();
    const char* getname() { return m_name.getsys(); }
    void close();
    // Forgets the descriptor without closing it: a token owns it now.
    void release() { m_handle = -1; }

private:
    file_t m_file;
    diskfs_t m_fs;
    sysstr_t m_name;
    int m_handle = -1;
};

// One folder named to the system for one operation, as sysfile_t names a
// file, with its search pattern: the folder's name, the separator and "*".
class sysdir_t {
public:
    sysdir_t(const path_t& p, const diskfs_t& fs);
    ~sysdir_t() { close(); }
    sysdir_t(const sysdir_t&) = delete;
    sysdir_t& operator=(const sysdir_t&) = delete;

    // As sysfile_t::open, the name opened as a folder only (O_DIRECTORY).
    int open(int flags, mode_t mode);
    word4_t getattributes();
    const char* getname() { return m_name.getsys(); }
    void close();
    // Forgets the descriptor without closing it: a token owns it now.
    void release() { m_handle = -1; }
    const string_t& getpattern() const { return m_pattern; }
    const path_t& getpath() const { return m_path; }

private:
    path_t m_path;
    sysstr_t m_name;
    string_t m_pattern;
    diskfs_t m_fs;
    int m_handle = -1;
};

#pragma GCC visibility pop

} // namespace brm
