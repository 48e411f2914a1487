// osio: terminal handle operations over POSIX descriptors (see osio.h).
#include "brumel/platform/osio.h"

#include "brumel/io/adttrm.h"
#include "brumel/platform/osrun.h"
#include "brumel/platform/ostext.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace brm {

namespace {

hdl_t ownerof(const terminal_t& term) { return static_cast<hdl_t>(&term); }

// The descriptor of each standard class, -1 for any other value.
int stdfdof(xword_t ioclass)
{
    switch (ioclass) {
    case io_error:
        return STDERR_FILENO;
    case io_input:
        return STDIN_FILENO;
    case io_output:
        return STDOUT_FILENO;
    default:
        return -1;
    }
}

bool modeis(int fd, mode_t kind)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

bool isdiskfile(int fd) { return modeis(fd, S_IFREG); }

bool ischarfile(int fd) { return modeis(fd, S_IFCHR); }

std::atomic<detail::fileseam_t> theseam{nullptr};
std::atomic<void*> theseamctx{nullptr};
std::atomic<detail::fileseam_t> thereadseam{nullptr};
std::atomic<void*> thereadseamctx{nullptr};

// The file position, for a seam told of a transfer made there.
ucard_t positionof(int fd)
{
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    return at < 0 ? 0 : ucard_t(at);
}

// The seam's answer for an operation on a disk file (true without a seam).
// A write or read at the file position has no pos: the seam is told it.
bool seamallows(const std::atomic<detail::fileseam_t>& which, const std::atomic<void*>& ctx, int fd,
                detail::fileop_t op, const ucard_t* pos, const void* data, ucard_t n)
{
    const detail::fileseam_t seam = which.load();
    if (!seam || fd < 0 || !isdiskfile(fd))
        return true;
    return seam(ctx.load(), op, fd, pos ? *pos : positionof(fd), data, n);
}

bool seamallows(int fd, detail::fileop_t op, ucard_t pos, const void* data, ucard_t n)
{
    return seamallows(theseam, theseamctx, fd, op, &pos, data, n);
}

bool commit(int fd)
{
    return fd >= 0 && seamallows(fd, detail::fileop_t::sync, 0, nullptr, 0) &&
           (::fsync(fd) == 0 || !isdiskfile(fd));
}

// Seeks from whence; a descriptor that is not a disk file reports asked.
// A seek that lands on asked reports it either way, so only another
// answer needs the descriptor's kind (a stat the table's every node read
// would pay otherwise).
bool seek(int fd, off_t offset, int whence, ucard_t asked, ucard_t& pos)
{
    if (fd < 0)
        return false;
    const off_t at = ::lseek(fd, offset, whence);
    if ((at >= 0 && ucard_t(at) == asked) || !isdiskfile(fd)) {
        pos = asked;
        return true;
    }
    if (at < 0)
        return false;
    pos = ucard_t(at);
    return true;
}

bool seekstart(int fd, ucard_t offset, ucard_t& pos)
{
    if (offset > ucard_t(LLONG_MAX))
        return false;
    return seek(fd, off_t(offset), SEEK_SET, offset, pos);
}

bool seekend(int fd, ucard_t offset, ucard_t& pos)
{
    if (offset > ucard_t(LLONG_MAX))
        return false;
    return seek(fd, -off_t(offset), SEEK_END, offset, pos);
}

bool resize(int fd, ucard_t size)
{
    ucard_t pos = 0;
    if (!seekstart(fd, size, pos))
        return false;
    if (!isdiskfile(fd))
        return true;
    if (!seamallows(fd, detail::fileop_t::resize, size, nullptr, 0))
        return false;
    int r;
    do
        r = ::ftruncate(fd, off_t(size));
    while (r != 0 && errno == EINTR);
    return r == 0;
}

// One system read or write, at the file position or, given at, at that
// place without moving the file position; EINTR is retried, since nothing
// has moved then. A handle that has no places (a pipe) moves its next
// bytes, as a seek on it reports any place.
bool transfer(int fd, void* rd, const void* wr, ucard_t& n, const ucard_t* at = nullptr)
{
    if (system_t::hugecard(n) || (at && *at > ucard_t(LLONG_MAX)))
        return false;
    ssize_t got;
    do {
        if (at)
            got = rd ? ::pread(fd, rd, size_t(n), off_t(*at)) : ::pwrite(fd, wr, size_t(n), off_t(*at));
        else
            got = rd ? ::read(fd, rd, size_t(n)) : ::write(fd, wr, size_t(n));
    } while (got < 0 && errno == EINTR);
    if (got < 0 && at && errno == ESPIPE)
        return transfer(fd, rd, wr, n);
    if (got < 0)
        return false;
    n = ucard_t(got);
    return true;
}

// An exclusive range lock where the descriptor can write, else a read lock,
// as an open-file-description lock (not tied to the process).
bool rangelock(int fd, ucard_t offset, ucard_t length, bool lock)
{
    if (offset > ucard_t(LLONG_MAX) || length > ucard_t(LLONG_MAX) - offset)
        return false;
    // An empty range locks nothing (a length of 0 would reach every end).
    if (length == 0)
        return true;
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0)
        return false;
    struct flock r {};
    r.l_type = short(!lock ? F_UNLCK : (fl & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK);
    r.l_whence = SEEK_SET;
    r.l_start = off_t(offset);
    r.l_len = off_t(length);
    return ::fcntl(fd, F_OFD_SETLK, &r) == 0;
}

// An opening that denies anything holds the file's exclusive lock, so no
// other opening, here or in another process, can write or shrink it.
bool isexclusive(xword_t share) { return (share & (shr_denyread | shr_denywrite)) != 0; }

// Address space a view maps for a file of length bytes: half as much again,
// at least 1 MiB more, in whole MiB, so that it follows the file's growth
// for a while and is mapped anew only as often as the length grows by half.
ucard_t viewspan(ucard_t length)
{
    constexpr ucard_t mib = ucard_t(1) << 20;
    const ucard_t want = length + std::max(length / 2, mib);
    return (want + mib - 1) / mib * mib;
}

// Maps the file whole, or widens the mapping, to its length now; a file
// that is not regular or cannot be mapped is never mapped again.
bool remap(int fd, fileview_t& v)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || (st.st_mode & S_IFMT) != S_IFREG) {
        os_dropview(v);
        return false;
    }
    const ucard_t length = ucard_t(st.st_size);
    if (length == 0)
        return false;
    const ucard_t span = viewspan(length);
    void* const at = v.base ? ::mremap(const_cast<word1_t*>(v.base), size_t(v.span), size_t(span), MREMAP_MAYMOVE)
                            : ::mmap(nullptr, size_t(span), PROT_READ, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED) {
        os_dropview(v);
        return false;
    }
    v.base = static_cast<const word1_t*>(at);
    v.span = span;
    v.valid = length;
    return true;
}

// The view holds n bytes at pos.
bool holds(const fileview_t& v, ucard_t pos, ucard_t n)
{
    const ucard_t end = std::min(v.valid, v.span);
    return v.base && pos <= end && n <= end - pos;
}

// Bytes up to end are in the file: a write or a read reached them.
void reached(fileview_t& v, ucard_t end)
{
    if (v.allowed)
        v.valid = std::max(v.valid, end);
}

bool openfilemode(const fileterm_t& term, token_t& tok, xword_t access, xword_t share, bool create)
{
    int flags = O_CLOEXEC | O_NOCTTY;
    const bool rd = (access & acc_read) != 0, wr = (access & acc_write) != 0;
    // Neither direction: a handle that names the file and moves no byte.
    flags |= rd && wr ? O_RDWR : rd ? O_RDONLY : wr ? O_WRONLY : O_PATH;
    if (create && (rd || wr))
        flags |= O_CREAT;
    int fd = -1;
    try {
        const diskfs_t& fs = term.getfilesys();
        if (create && term.getfile().getname().isempty()) {
            // No name: an unnamed file in the folder, gone with its last
            // descriptor, so nothing enters or leaves the folder's entries.
            sysdir_t d(fs.fspath(term.getfile()), fs);
            fd = d.open((flags & ~(O_CREAT | O_ACCMODE)) | O_TMPFILE | O_RDWR, 0600);
            d.release();
        } else {
            sysfile_t f(fs.fsfile(term.getfile()), fs);
            fd = f.open(flags, 0666);
            f.release();
        }
    } catch (const error_t&) {
        return false;
    }
    if (fd < 0)
        return false;
    const int kind = isexclusive(share) ? LOCK_EX : LOCK_SH;
    if ((flags & O_PATH) == 0 && ::flock(fd, kind | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    tok.setdata(tokendata_t{ownerof(term), fd, knob_file, 0});
    return true;
}

} // namespace

bool os_openstd(const terminal_t& term, token_t& tok, xword_t share, xword_t ioclass)
{
    if ((share & (shr_denyread | shr_denywrite)) != 0)
        return false;
    const int fd = stdfdof(ioclass);
    if (fd < 0 || ::fcntl(fd, F_GETFD) < 0)
        return false;
    tok.setdata(tokendata_t{ownerof(term), fd, knob_std, 0});
    return true;
}

bool os_closestd(const terminal_t& term, token_t& tok)
{
    if (tok.getowner() != ownerof(term))
        return false;
    tok.nilify();
    return true;
}

bool os_commitstd(const token_t& tok) { return commit(tok.gethandle()); }

bool os_resizestd(const token_t& tok, ucard_t size) { return resize(tok.gethandle(), size); }

bool os_seekstd(const token_t& tok, ucard_t offset, ucard_t& pos) { return seekstart(tok.gethandle(), offset, pos); }

bool os_rseekstd(const token_t& tok, ucard_t offset, ucard_t& pos) { return seekend(tok.gethandle(), offset, pos); }

bool os_isstddiverted(const token_t& tok) { return !ischarfile(tok.gethandle()); }

bool os_capturestd(const token_t& tok, xword_t ioclass) { return os_capturefile(tok, ioclass); }

bool os_openfile(const fileterm_t& term, token_t& tok, xword_t access, xword_t share)
{
    return openfilemode(term, tok, access, share, false);
}

bool os_openmakefile(const fileterm_t& term, token_t& tok, xword_t access, xword_t share)
{
    return openfilemode(term, tok, access, share, true);
}

bool os_closefile(const terminal_t& term, token_t& tok)
{
    if (tok.getowner() != ownerof(term) || tok.getknob() != knob_file)
        return false;
    tok.nilify();
    return true;
}

bool os_readfile(const token_t& tok, void* data, ucard_t& n)
{
    const int fd = tok.gethandle();
    return seamallows(thereadseam, thereadseamctx, fd, detail::fileop_t::read, nullptr, nullptr, n) &&
           transfer(fd, data, nullptr, n);
}

bool os_writefile(const token_t& tok, const void* data, ucard_t& n)
{
    const int fd = tok.gethandle();
    return seamallows(theseam, theseamctx, fd, detail::fileop_t::write, nullptr, data, n) &&
           transfer(fd, nullptr, data, n);
}

bool os_readfileat(const token_t& tok, ucard_t pos, void* data, ucard_t& n)
{
    const int fd = tok.gethandle();
    return seamallows(thereadseam, thereadseamctx, fd, detail::fileop_t::read, &pos, nullptr, n) &&
           transfer(fd, data, nullptr, n, &pos);
}

bool os_writefileat(const token_t& tok, ucard_t pos, const void* data, ucard_t& n)
{
    const int fd = tok.gethandle();
    return seamallows(theseam, theseamctx, fd, detail::fileop_t::write, &pos, data, n) &&
           transfer(fd, nullptr, data, n, &pos);
}

void os_openview(fileview_t& v, xword_t share)
{
    os_dropview(v);
    v.allowed = isexclusive(share);
}

void os_dropview(fileview_t& v)
{
    // A view that maps nothing and may not (its other fields are then
    // zero) is only read: copying a terminal that maps nothing, such as
    // a type's shared sample, stays a read of it on any thread.
    if (!v.base && !v.allowed)
        return;
    if (v.base)
        ::munmap(const_cast<word1_t*>(v.base), size_t(v.span));
    v.base = nullptr;
    v.span = 0;
    v.valid = 0;
    v.allowed = false;
}

// A read that the view does not hold, once the file is known to have
// outgrown the mapping, maps the file anew first.
bool os_viewfileat(const token_t& tok, fileview_t& v, ucard_t pos, ucard_t n, const word1_t*& p)
{
    p = nullptr;
    const int fd = tok.gethandle();
    if (!holds(v, pos, n) && v.allowed && v.valid > v.span && !system_t::hugecard(n))
        remap(fd, v);
    if (!holds(v, pos, n))
        return true;
    if (!seamallows(thereadseam, thereadseamctx, fd, detail::fileop_t::read, &pos, nullptr, n))
        return false;
    p = v.base + pos;
    return true;
}

bool os_readfileat(const token_t& tok, fileview_t& v, ucard_t pos, void* data, ucard_t& n)
{
    const word1_t* p = nullptr;
    if (!os_viewfileat(tok, v, pos, n, p))
        return false;
    if (!p)
        return os_readfileat(tok, pos, data, n) && (reached(v, pos + n), true);
    if (n != 0)
        std::memcpy(data, p, size_t(n));
    return true;
}

bool os_writefileat(const token_t& tok, fileview_t& v, ucard_t pos, const void* data, ucard_t& n)
{
    return os_writefileat(tok, pos, data, n) && (reached(v, pos + n), true);
}

// The view is cut before the file, so no read of it reaches a page the cut
// took away, even when the cut then fails.
bool os_resizefile(const token_t& tok, fileview_t& v, ucard_t size)
{
    v.valid = std::min(v.valid, size);
    if (!os_resizefile(tok, size))
        return false;
    if (v.allowed)
        v.valid = size;
    return true;
}

bool os_commitfile(const token_t& tok) { return commit(tok.gethandle()); }

// No stat first: a handle that is not a disk file cannot sync its data
// and fails the call itself.
bool os_syncdatafile(const token_t& tok)
{
    const int fd = tok.gethandle();
    return fd >= 0 && seamallows(fd, detail::fileop_t::sync, 0, nullptr, 0) && ::fdatasync(fd) == 0;
}

bool os_syncfolderof(const token_t& tok)
{
    const int fd = tok.gethandle();
    if (fd < 0)
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string name(PATH_MAX, '\0');
    const ssize_t got = ::readlink(link, name.data(), name.size());
    if (got <= 0 || size_t(got) >= name.size())
        return false;
    name.resize(size_t(got));
    const size_t cut = name.rfind('/');
    if (cut == std::string::npos)
        return false;
    const int dir = ::open(cut == 0 ? "/" : name.substr(0, cut).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    const bool ok = ::fsync(dir) == 0;
    ::close(dir);
    return ok;
}

// A disk file is cut or grown without a seek or a stat first: transfers
// name their places, so its position counts for nothing here. Only a
// refusal asks whether it is a disk file at all (a device without a
// length takes any).
bool os_resizefile(const token_t& tok, ucard_t size)
{
    const int fd = tok.gethandle();
    if (fd < 0 || size > ucard_t(LLONG_MAX) || !seamallows(fd, detail::fileop_t::resize, size, nullptr, 0))
        return false;
    int r;
    do
        r = ::ftruncate(fd, off_t(size));
    while (r != 0 && errno == EINTR);
    return r == 0 || ((errno == EINVAL || errno == EBADF) && !isdiskfile(fd));
}

bool os_seekfile(const token_t& tok, ucard_t offset, ucard_t& pos) { return seekstart(tok.gethandle(), offset, pos); }

bool os_rseekfile(const token_t& tok, ucard_t offset, ucard_t& pos) { return seekend(tok.gethandle(), offset, pos); }

bool os_lockfile(const token_t& tok, ucard_t offset, ucard_t length, xword_t& mode, bool strict)
{
    if (strict && (mode & lck_both) != lck_both)
        return false;
    mode |= lck_both;
    return rangelock(tok.gethandle(), offset, length, true);
}

bool os_unlockfile(const token_t& tok, ucard_t offset, ucard_t length, xword_t& mode, bool strict)
{
    if (strict && (mode & lck_both) != 0)
        return false;
    mode &= ~xword_t(lck_both);
    return rangelock(tok.gethandle(), offset, length, false);
}

bool os_isfilediverted(const token_t& tok) { return !isdiskfile(tok.gethandle()); }

bool os_capturefile(const token_t& tok, xword_t ioclass)
{
    const int target = stdfdof(ioclass);
    if (target < 0 || tok.isnil())
        return false;
    if (tok.gethandle() == target)
        return true;
    int r;
    do
        r = ::dup2(tok.gethandle(), target);
    while (r < 0 && errno == EINTR);
    return r == target;
}

namespace detail {

void setfileseam(fileseam_t seam, void* ctx)
{
    theseamctx.store(ctx);
    theseam.store(seam);
}

void setreadseam(fileseam_t seam, void* ctx)
{
    thereadseamctx.store(ctx);
    thereadseam.store(seam);
}

} // namespace detail

void os_pausems(ucard_t ms)
{
    struct timespec left {
        time_t(ms / 1000), long(ms % 1000) * 1000000L
    };
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

} // namespace brm
