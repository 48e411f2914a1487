// adttrm: terminals, the byte devices under every framework file and stream.
// A terminal names a device and holds at most one open native handle in a
// token; the buffered I/O engine (adtfil) reads, writes, seeks and locks
// through its virtual operations and never touches a handle itself. The base
// class is the terminal of one of the process's standard handles; fileterm_t
// is a disk file. Pipes, serial lines, the console and sockets derive their
// own terminals from terminal_t. Every system call goes through the platform
// layer (brumel/platform/osio).
#pragma once

#include "brumel/io/adtent.h"
#include "brumel/io/adtfsy.h"
#include "brumel/core/adtopa.h"
#include "brumel/platform/osio.h"

#include <vector>

namespace brm {

class period_t;

// The standard I/O classes.
enum ioclass_t : xword_t { io_error = 1, io_input = 2, io_output = 4 };

// Bits of an access mode and of a share mode.
//
// | word   | value | meaning                                   |
// |--------|-------|-------------------------------------------|
// | access | 2     | read                                      |
// | access | 4     | write                                     |
// | access | 8     | the standard-error terminal (write)       |
// | share  | 1     | deny reading to others                    |
// | share  | 2     | deny writing to others                    |
//
// Bits 1 and 2 of a lock mode word mark a byte range as locked.
enum : xword_t {
    acc_read = 2,
    acc_write = 4,
    acc_error = 8,
    shr_denyread = 1,
    shr_denywrite = 2,
    lck_both = 3,
};

class filer_t;

// A byte device: a record size (bytes per record, also the character width
// of a text file), a token that is nil while closed, the share and access
// modes of the current or last opening, and a device name whose meaning
// belongs to the subclass. Constructed with an I/O class it is the terminal
// of that standard handle, which the framework never closes. A copy owns a
// duplicate of the handle (a standard handle is shared as it is, being
// never closed), so a copy of an open terminal is open on its own; the copy
// is the owner of its token. A terminal belongs to one thread at a time.
// Not memsetable, comparable or serializable as an element type.
class terminal_t {
public:
    BRM_SELFDESC(tid_terminal, virtual)

    terminal_t() = default;
    // The standard-handle terminal of c: access mode 8, 2 or 4 for classes
    // 1, 2 and 4, 0 (never opens) for any other value.
    explicit terminal_t(ioclass_t c);
    terminal_t(const terminal_t& other);
    terminal_t& operator=(const terminal_t& other);
    virtual ~terminal_t() = default;

    static const terminal_t& sample();

    virtual bool isdirect() const { return false; }
    virtual bool isopened() const { return m_token.isnotnil(); }
    virtual bool iscreated() const { return true; }
    virtual xword_t getrecsz() const { return m_recsz; }
    // The device names, then the access modes as unsigned numbers.
    virtual bias_t compareterm(const terminal_t& other) const;

    const string_t& getdevice() const { return m_device; }
    xword_t getsharemode() const { return m_share; }
    xword_t getaccessmode() const { return m_access; }
    const token_t& gettok() const { return m_token; }
    token_t& gettokref() { return m_token; }

    // 0x80000015 when not opened; 0x80000001 when opened.
    void chkisopened() const;
    void chknotopened() const;

    // The tokens first (handle, owner, kind); when they are equal, the
    // virtual compareterm.
    bias_t comparewith(const terminal_t& other) const;
    bool operator==(const terminal_t& other) const { return comparewith(other).eq(); }
    bool operator!=(const terminal_t& other) const { return !comparewith(other).eq(); }

protected:
    friend class filer_t;

    virtual void setdevice(const string_t& name) { m_device = name; }
    virtual bool setrecsz(xword_t recsz);
    virtual void setsharemode(xword_t share) { m_share = share; }
    virtual void setaccessmode(xword_t access) { m_access = access; }
    // Forgets the standard handle.
    virtual bool close();
    virtual bool trash() { return true; }
    // close, then trash; true when both succeed.
    virtual bool closetrash();
    virtual bool create() { return true; }
    // Opens the standard handle: the access must be the terminal's own, the
    // share mode may deny nothing.
    virtual bool open(xword_t& access, xword_t& share);
    // create, then open.
    virtual bool createopen(xword_t& access, xword_t& share);
    virtual bool commit();
    // n: bytes wanted in, bytes moved out. 0xFFFFFFFF or more is refused.
    virtual bool read(void* data, ucard_t& n);
    virtual bool write(const void* data, ucard_t& n);
    // The same at pos from the start of the device. Here a seek to pos
    // (unless there: the device already stands at pos, where a transfer
    // that moved part of its bytes left it) and a transfer; a disk file
    // does it in one call that leaves its position alone.
    virtual bool readat(ucard_t pos, void* data, ucard_t& n, bool there);
    virtual bool writeat(ucard_t pos, const void* data, ucard_t& n, bool there);
    // The n bytes at pos in place, where the device holds them in memory
    // (p, readable until the device's next read, write, resize or close),
    // else p null; false only when the read was refused. Here none.
    virtual bool viewat(ucard_t pos, ucard_t n, const word1_t*& p);
    virtual bool resize(ucard_t size, bool flag);
    // The new position from the start of the device in pos. A device that
    // is not a disk file reports the requested value itself.
    virtual bool fseek(ucard_t offset, ucard_t& pos);
    virtual bool rseek(ucard_t dist, ucard_t& pos);
    // n bytes from pos; mode is the caller's lock word (bits 1 and 2). With
    // check, lock needs both bits set and unlock neither.
    virtual bool lock(ucard_t pos, ucard_t len, xword_t& mode, bool check);
    virtual bool unlock(ucard_t pos, ucard_t len, xword_t& mode, bool check);
    // The standard handle is not a character device.
    virtual bool diverted() const;
    // A duplicate of the handle becomes the process's standard handle of c.
    virtual bool capture(ioclass_t c);
    virtual bool ioctlset(xword_t code, const rvalue_t& value);
    virtual bool ioctlget(xword_t code, const lvalue_t& target);
    virtual bool ioctldo(xword_t code);
    virtual bool ioctlcall(xword_t code, const rvalue_t& value, const lvalue_t& target);
    // Events found among mask within the waiting time.
    virtual xword_t poll(xword_t mask, const period_t& wait);

    bias_t comparedev(const terminal_t& other) const;
    bias_t comparetok(const terminal_t& other) const { return m_token.comparewith(other.m_token); }
    void setiocmode(ioclass_t c);

private:
    // other's token, owned by this terminal.
    void copytoken(const terminal_t& other);

    xword_t m_recsz = 1;
    token_t m_token;
    xword_t m_share = 0xFFFFFFFF;
    xword_t m_access = 0;
    string_t m_device;
};

// The terminal of one disk file: the file (folder path and name) and the
// file system that holds it. The file and file system change only while
// the terminal is closed. An opening that holds the file's exclusive lock
// serves positioned reads from a read-only mapping of the file (osio's
// fileview_t); a copy, and the terminal copied, read with system calls.
class fileterm_t : public terminal_t {
public:
    BRM_SELFDESC(tid_fileterm, override)

    fileterm_t() = default;
    fileterm_t(const diskfs_t& fs, const file_t& f) : m_file(f), m_fs(fs) {}
    fileterm_t(const fileterm_t& other);
    fileterm_t& operator=(const fileterm_t& other);
    ~fileterm_t() override = default;

    static const fileterm_t& sample();

    // The file exists.
    bool iscreated() const override;
    // Bias 0 against a terminal that is not a file terminal; else the file
    // entries, then the file systems.
    bias_t compareterm(const terminal_t& other) const override;

    const file_t& getfile() const { return m_file; }
    const diskfs_t& getfilesys() const { return m_fs; }
    // False, changing nothing, while opened.
    bool setfile(const file_t& f);
    bool setfilesys(const diskfs_t& fs);
    bool setfileinfo(const diskfs_t& fs, const file_t& f);

protected:
    bool close() override;
    // Deletes the file.
    bool trash() override;
    // Makes the file's folders and, when it is missing, an empty file.
    bool create() override;
    // Opens the existing file; createopen creates it when missing.
    bool open(xword_t& access, xword_t& share) override;
    bool createopen(xword_t& access, xword_t& share) override;
    bool commit() override;
    bool read(void* data, ucard_t& n) override;
    bool write(const void* data, ucard_t& n) override;
    bool readat(ucard_t pos, void* data, ucard_t& n, bool there) override;
    bool writeat(ucard_t pos, const void* data, ucard_t& n, bool there) override;
    bool viewat(ucard_t pos, ucard_t n, const word1_t*& p) override;
    bool resize(ucard_t size, bool flag) override;
    bool fseek(ucard_t offset, ucard_t& pos) override;
    bool rseek(ucard_t dist, ucard_t& pos) override;
    bool lock(ucard_t pos, ucard_t len, xword_t& mode, bool check) override;
    bool unlock(ucard_t pos, ucard_t len, xword_t& mode, bool check) override;
    // The handle is not a disk file.
    bool diverted() const override;
    bool capture(ioclass_t c) override;

private:
    file_t m_file;
    diskfs_t m_fs;
    // Dropped by a copy of the terminal, which holds the same file open.
    mutable fileview_t m_view;
};

// A terminal whose device is a block of memory of its own: what a holder
// writes, it reads back, positioned as a disk file is, and nothing of it
// ever reaches a file system (a full disk stops no write to it). Closed, it
// lets go of its bytes. A copy holds a copy of the bytes.
class memterm_t : public terminal_t {
public:
    BRM_SELFDESC(tid_memterm, override)

    memterm_t() = default;
    memterm_t(const memterm_t& other) = default;
    memterm_t& operator=(const memterm_t& other) = default;
    ~memterm_t() override = default;

    static const memterm_t& sample();

    bool isopened() const override { return m_open; }
    // The room its bytes hold.
    size_t getroom() const { return m_bytes.capacity(); }

protected:
    bool close() override;
    bool closetrash() override { return close(); }
    bool open(xword_t& access, xword_t& share) override;
    bool createopen(xword_t& access, xword_t& share) override { return open(access, share); }
    bool commit() override { return m_open; }
    bool read(void* data, ucard_t& n) override;
    bool write(const void* data, ucard_t& n) override;
    bool readat(ucard_t pos, void* data, ucard_t& n, bool there) override;
    bool writeat(ucard_t pos, const void* data, ucard_t& n, bool there) override;
    bool viewat(ucard_t pos, ucard_t n, const word1_t*& p) override;
    // Emptied, it keeps its room for the next bytes.
    bool resize(ucard_t size, bool flag) override;
    bool fseek(ucard_t offset, ucard_t& pos) override;
    bool rseek(ucard_t dist, ucard_t& pos) override;
    bool lock(ucard_t, ucard_t, xword_t&, bool) override { return m_open; }
    bool unlock(ucard_t, ucard_t, xword_t&, bool) override { return m_open; }
    bool diverted() const override { return false; }
    bool capture(ioclass_t) override { return false; }

private:
    std::vector<char> m_bytes;
    ucard_t m_pos = 0;
    bool m_open = false;
};

} // namespace brm
