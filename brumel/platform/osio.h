// osio: the handle operations of the standard-handle and disk-file
// terminals (adttrm). Each serves one virtual member of a terminal; none
// raises: a refusal or a failed system call answers false before anything
// changes, and a handle made on the way is closed first.
//
// Tokens these operations fill (owner: the terminal):
//
// | terminal        | handle                           | knob           |
// |-----------------|----------------------------------|----------------|
// | standard handle | descriptor 0, 1 or 2             | 0, never closed |
// | disk file       | a descriptor opened on the file  | 2              |
//
// A disk file is a regular file: seeks, flushes and resizes report failure
// only there; on any other descriptor a seek reports the requested position.
// Share modes are kept with flock: an opening that denies anything holds an
// exclusive lock, one that denies nothing a shared lock, so an opening that
// conflicts with another one (in this process or another) is refused. Byte
// ranges are locked with open-file-description locks, exclusive where the
// descriptor can write, without waiting.
#pragma once

#include "brumel/core/adtobj.h"

namespace brm {

class terminal_t;
class fileterm_t;
class token_t;
struct fileview_t;

// Unmaps the view; it maps nothing again until the next os_openview.
void os_dropview(fileview_t& v);

// A read-only shared mapping of an open disk file from its start, serving
// positioned reads without a system call: on Linux it shares the page
// cache with every write to the file, so it sees each one at once. Owner:
// one disk-file terminal, used by one thread at a time; a copy of the
// terminal maps nothing, and the copied one stops mapping, since either
// could shrink the file under the other. Only a regular file whose
// opening holds the exclusive lock (a share mode denying anything) is
// mapped, so no other opening may shrink it. A read never reaches past
// valid, a length the file is known to have: writes and resizes through
// the view set it, and a shrink cuts it before the file is cut, so no
// access can fault. The address space runs past the file's length, and
// a read past it maps the file anew, the span growing by half.
struct fileview_t {
    fileview_t() = default;
    fileview_t(const fileview_t&) = delete;
    fileview_t& operator=(const fileview_t&) = delete;
    ~fileview_t() { os_dropview(*this); }

    const word1_t* base = nullptr; // the mapping, null while none
    ucard_t span = 0;              // bytes of address space it covers
    ucard_t valid = 0;             // bytes the file is known to hold
    bool allowed = false;          // the opening may be mapped
};

// Standard handles.
bool os_openstd(const terminal_t& term, token_t& tok, xword_t share, xword_t ioclass);
bool os_closestd(const terminal_t& term, token_t& tok);
bool os_commitstd(const token_t& tok);
bool os_resizestd(const token_t& tok, ucard_t size);
bool os_seekstd(const token_t& tok, ucard_t offset, ucard_t& pos);
bool os_rseekstd(const token_t& tok, ucard_t offset, ucard_t& pos);
bool os_isstddiverted(const token_t& tok);
// A duplicate of the token's handle becomes the process's standard handle
// of the class (1 error, 2 input, 4 output), the token keeping its own.
bool os_capturestd(const token_t& tok, xword_t ioclass);

// Disk files, named by the terminal's file on its file system.
bool os_openfile(const fileterm_t& term, token_t& tok, xword_t access, xword_t share);
bool os_openmakefile(const fileterm_t& term, token_t& tok, xword_t access, xword_t share);
bool os_closefile(const terminal_t& term, token_t& tok);
// n: bytes wanted in, moved out; one system call; 0xFFFFFFFF or more is
// refused. A read at the end of the file moves 0 bytes and answers true.
bool os_readfile(const token_t& tok, void* data, ucard_t& n);
bool os_writefile(const token_t& tok, const void* data, ucard_t& n);
// The same at pos from the start of the file, in one system call that
// leaves the file position where it was (a place beyond 2^63 - 1 is
// refused). A handle without places (a pipe) moves its next bytes, as a
// seek to pos and a transfer there would.
bool os_readfileat(const token_t& tok, ucard_t pos, void* data, ucard_t& n);
bool os_writefileat(const token_t& tok, ucard_t pos, const void* data, ucard_t& n);
// The same through a view of the file (v.allowed set by os_openview with
// the opening's share mode): a read the view holds is a copy from it, any
// other one pread; the view learns the file's length from each.
void os_openview(fileview_t& v, xword_t share);
bool os_readfileat(const token_t& tok, fileview_t& v, ucard_t pos, void* data, ucard_t& n);
// The n bytes at pos where the view holds them (p; valid until the next
// write, resize or close of the file, or read through the view), else p
// null and the caller reads them. False: the read was refused.
bool os_viewfileat(const token_t& tok, fileview_t& v, ucard_t pos, ucard_t n, const word1_t*& p);
bool os_writefileat(const token_t& tok, fileview_t& v, ucard_t pos, const void* data, ucard_t& n);
bool os_resizefile(const token_t& tok, fileview_t& v, ucard_t size);
bool os_commitfile(const token_t& tok);
// The file's data (and the size needed to read it back) reach the disk; a
// handle that cannot sync (a pipe, a terminal) fails. No stat comes first.
bool os_syncdatafile(const token_t& tok);
// The folder that holds the open file reaches the disk (its new entry).
bool os_syncfolderof(const token_t& tok);
bool os_resizefile(const token_t& tok, ucard_t size);
bool os_seekfile(const token_t& tok, ucard_t offset, ucard_t& pos);
bool os_rseekfile(const token_t& tok, ucard_t offset, ucard_t& pos);
bool os_lockfile(const token_t& tok, ucard_t offset, ucard_t length, xword_t& mode, bool strict);
bool os_unlockfile(const token_t& tok, ucard_t offset, ucard_t length, xword_t& mode, bool strict);
bool os_isfilediverted(const token_t& tok);
bool os_capturefile(const token_t& tok, xword_t ioclass);

// Sleeps for ms milliseconds (the whole time, across signals).
void os_pausems(ucard_t ms);

// Internal to libbrumel: not exported from the shared library.
namespace detail {
#pragma GCC visibility push(hidden)

// A test seam over disk files: when set, it sees every write (at its
// place, with its bytes), resize (pos: the new length) and sync of a
// disk file before it is made, and a false answer fails that operation
// with nothing done. Tests count writes, fail one, end the process there,
// or keep a durable image of what was synced.
enum class fileop_t { write, resize, sync, read };
using fileseam_t = bool (*)(void* ctx, fileop_t op, int fd, ucard_t pos, const void* data, ucard_t n);
void setfileseam(fileseam_t seam, void* ctx);
// Reads have a seam of their own, so the one above never sees them: it
// sees every read of a disk file (at its place, n the bytes wanted, data
// null) before it is made; false fails that read.
void setreadseam(fileseam_t seam, void* ctx);

#pragma GCC visibility pop
} // namespace detail

} // namespace brm
