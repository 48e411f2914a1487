// osshm: named shared-memory segments, the named system mutex, the access
// lock of a segment and mapped files, on Linux.
#include "brumel/platform/osshm.h"

#include "brumel/platform/osfsy.h"
#include "brumel/platform/osrun.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace brm {

namespace {

// A waiter for the access lock looks again after this many ms at the most.
constexpr xword_t accessslice = 50;

// The ranges are spelled out in ASCII, so the answer doesn't depend on the locale. "%" is not
// among the kept bytes and gets escaped itself, which keeps two different names from escaping to
// the same text.
bool keepbyte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '.' ||
           c == '_' || c == '-';
}

} // namespace

std::string os_escapename(const std::string& name)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Reading each byte as unsigned keeps both digit indexes within 0 to 15 for bytes above 127
    // too. "/" is 0x2F, so "a/b" becomes "a%2Fb" and can't act as a path separator.
    for (unsigned char c : name) {
        if (keepbyte(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

bool os_getruntimefolder(std::string& folder)
{
    const char* run = ::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    // A relative path, a missing folder or one owned by another user falls through to the
    // temporary folder. Processes that are to exclude each other must arrive at the same folder
    // here, since their lock files live in it.
    if (run && run[0] == '/' && ::stat(run, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
        folder = run;
        return true;
    }
    std::string temp;
    if (!os_gettempfolder(temp))
        return false;
    folder = temp + "/brumel-" + std::to_string(::geteuid());
    return os_makeworkdir(folder);
}

namespace {

// The only slash left is the leading one, as the name is escaped: for user id 1000, "pool/1" gives
// "/brm.1000.pool%2F1". The user id keeps equal names of different users apart.
std::string segmentname(const std::string& name)
{
    return "/brm." + std::to_string(::geteuid()) + "." + os_escapename(name);
}

// The header words, read and written as atomics: other processes touch them.
xword_t* words(word1_t* data) { return reinterpret_cast<xword_t*>(data - os_shmheadsize); }
const xword_t* words(const word1_t* data) { return reinterpret_cast<const xword_t*>(data - os_shmheadsize); }

// w counts 32-bit words from the start of the header, not from data: sw_size is word 2, thus 8
// bytes into the header and 16 bytes before data.
xword_t load(const word1_t* data, shmword_t w) { return __atomic_load_n(&words(data)[w], __ATOMIC_SEQ_CST); }
void store(word1_t* data, shmword_t w, xword_t v) { __atomic_store_n(&words(data)[w], v, __ATOMIC_SEQ_CST); }

// A segment is ours only when this user made it and no one else can reach it.
bool trusted(int fd, struct stat& st)
{
    return ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Holds the system-wide mutex for one step.
class sysmutex_t {
public:
    // With take false the holder is empty from the start: m_held is -1, which the release in the
    // destructor ignores. A failed acquire looks the same, so callers that asked for the mutex
    // must test held().
    explicit sysmutex_t(bool take = true) : m_held(take ? os_acquiresysmutex(os_shmmutexname) : -1) {}
    ~sysmutex_t() { os_releasesysmutex(m_held); }
    // A copy would release and close the same descriptor twice.
    sysmutex_t(const sysmutex_t&) = delete;
    sysmutex_t& operator=(const sysmutex_t&) = delete;

    bool held() const { return m_held >= 0; }
    // Hands the mutex on: this holder no longer releases it.
    int32_t give()
    {
        const int32_t held = m_held;
        m_held = -1;
        return held;
    }

private:
    int32_t m_held;
};

// Milliseconds of the monotonic clock, so that setting the system time neither stretches nor cuts
// short a deadline computed from it.
ucard_t nowms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<ucard_t>(t.tv_sec) * 1000 + static_cast<ucard_t>(t.tv_nsec) / 1000000;
}

// Returns alike on a wake, a timeout, a signal or a word that no longer equals seen, so the caller
// must look at the state again. 1250 ms splits into 1 s and 250000000 ns. The private futex flag
// is left out because the waker may be another process.
void futexwait(xword_t* word, xword_t seen, xword_t ms)
{
    timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    syscall(SYS_futex, word, FUTEX_WAIT, seen, &t, nullptr, 0);
}

void futexwake(xword_t* word) { syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

// The holder's process has ended: its lock is nobody's.
bool holderdead(xword_t pid)
{
    // Signal 0 only asks whether the process exists. Only ESRCH counts as dead; a refusal for lack
    // of permission means that it lives. Pid 0 is sorted out first, since kill would take it as
    // the caller's own process group.
    return pid != 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The views of mapped files: address to length.
struct views_s {
    std::mutex lock;
    // munmap and msync need a length while callers hand in only the address, so the length is kept
    // here. Access it only under lock.
    std::map<const word1_t*, size_t> lengths;
};

views_s& views()
{
    static views_s table;
    return table;
}

} // namespace

namespace {

bool lockfilename(const std::string& name, std::string& file)
{
    std::string folder;
    if (name.empty() || !os_getruntimefolder(folder))
        return false;
    file = folder + "/" + os_escapename(name) + ".lock";
    return true;
}

int openlockfile(const std::string& name)
{
    std::string file;
    if (!lockfilename(name, file))
        return -1;
    // O_CLOEXEC matters for the lock itself: a flock belongs to the open file, and a program
    // started meanwhile would otherwise inherit it and keep it held. O_NOFOLLOW makes the open
    // fail when the name is a symbolic link.
    return ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

} // namespace

int32_t os_acquiresysmutex(const std::string& name)
{
    const int fd = openlockfile(name);
    if (fd < 0)
        return -1;
    while (::flock(fd, LOCK_EX) != 0) {
        // A signal only interrupts the wait, which then starts over; other errors give up.
        if (errno != EINTR) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

int32_t os_acquiresysmutex(const std::string& name, xword_t waitms)
{
    const int fd = openlockfile(name);
    if (fd < 0)
        return -1;
    // The lock is tried before the clock is looked at, so 0 ms still makes one attempt. With 25 ms
    // the tries come at about 0, 10, 20 and 25 ms, the last pause being cut to the 5 ms that
    // remain.
    const ucard_t deadline = nowms() + waitms;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return fd;
        if (errno != EWOULDBLOCK && errno != EINTR)
            break;
        const ucard_t now = nowms();
        if (now >= deadline)
            break;
        const ucard_t pause = std::min<ucard_t>(deadline - now, 10);
        timespec t{0, static_cast<long>(pause) * 1000000L};
        ::nanosleep(&t, nullptr);
    }
    ::close(fd);
    return -1;
}

void os_releasesysmutex(int32_t held)
{
    if (held < 0)
        return;
    ::flock(held, LOCK_UN);
    ::close(held);
}

bool os_dropsysmutexname(const std::string& name)
{
    std::string file;
    return lockfilename(name, file) && ::unlink(file.c_str()) == 0;
}

word1_t* os_allocshm(hdl_t owner, const std::string& name, xword_t size, tokendata_t& token, int32_t* held)
{
    if (held)
        *held = -1;
    // Keeps size plus the 24 header bytes within 32 bits; the largest size let through is
    // 0xFFFFFFE7.
    if (size > 0xFFFFFFFFu - os_shmheadsize)
        return nullptr;
    // Held across opening, sizing and filling the header, so no other process attaches to a
    // half-made segment. Every return below releases it, unless give() has passed it to the
    // caller.
    sysmutex_t mutex;
    if (!mutex.held())
        return nullptr;
    const std::string sysname = segmentname(name);
    bool created = false;
    int fd = ::shm_open(sysname.c_str(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Only a segment that doesn't exist may be created; any other error of the open ends the
        // call, and so does size 0, which asks to attach only.
        if (errno != ENOENT || size == 0)
            return nullptr;
        fd = ::shm_open(sysname.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return nullptr;
        created = true;
        if (::ftruncate(fd, static_cast<off_t>(size) + os_shmheadsize) != 0) {
            ::shm_unlink(sysname.c_str());
            ::close(fd);
            return nullptr;
        }
    }
    struct stat st;
    // The file must hold at least the header, or reading its words below would reach past the end
    // of the file.
    if (!trusted(fd, st) || st.st_size < static_cast<off_t>(os_shmheadsize)) {
        ::close(fd);
        return nullptr;
    }
    // An existing segment is mapped whole, as its file is long.
    const size_t length = static_cast<size_t>(st.st_size);
    void* view = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        if (created)
            ::shm_unlink(sysname.c_str());
        ::close(fd);
        return nullptr;
    }
    word1_t* data = static_cast<word1_t*>(view) + os_shmheadsize;
    // A creator counts itself as the first attachment. For an existing segment the recorded size
    // must fit the file behind the header: a file of 4120 bytes admits at most 4096. Otherwise the
    // view is undone and the count left alone.
    if (created) {
        store(data, sw_creator, static_cast<xword_t>(::getpid()));
        store(data, sw_attachments, 1);
        store(data, sw_size, size);
        store(data, sw_holder, 0);
        store(data, sw_holderpid, 0);
        store(data, sw_depth, 0);
        if (held)
            *held = mutex.give();
    } else if (load(data, sw_size) > length - os_shmheadsize) {
        ::munmap(view, length);
        ::close(fd);
        return nullptr;
    } else {
        __atomic_add_fetch(&words(data)[sw_attachments], 1, __ATOMIC_SEQ_CST);
    }
    // The descriptor stays open and now belongs to the token; os_freeshm unmaps the view but
    // doesn't close it.
    token = tokendata_t{owner, fd, knob_shmem, 0};
    return data;
}

bool os_freeshm(const std::string& name, word1_t* data, bool mutexheld)
{
    if (!data)
        return false;
    // The mutex must not be taken again by a caller that has it: the lock file would be opened
    // anew, and that second flock would wait for the first without end.
    sysmutex_t mutex(!mutexheld);
    if (!mutexheld && !mutex.held())
        return false;
    // Count and size are read before the unmap, because the header goes away with the view. If the
    // unmap fails the view is still there, and the attachment is counted back on.
    const xword_t left = __atomic_sub_fetch(&words(data)[sw_attachments], 1, __ATOMIC_SEQ_CST);
    const size_t length = static_cast<size_t>(load(data, sw_size)) + os_shmheadsize;
    if (::munmap(data - os_shmheadsize, length) != 0) {
        __atomic_add_fetch(&words(data)[sw_attachments], 1, __ATOMIC_SEQ_CST);
        return false;
    }
    // Still under the mutex, so no process can attach between the count reaching 0 and the name's
    // removal.
    if (left == 0)
        ::shm_unlink(segmentname(name).c_str());
    return true;
}

bool os_dropshmname(const std::string& name) { return ::shm_unlink(segmentname(name).c_str()) == 0; }

xword_t os_getshmword(const word1_t* data, shmword_t word) { return data ? load(data, word) : 0; }

bool os_accessshm(word1_t* data, xword_t serial, xword_t pid, xword_t ms)
{
    if (!data || serial == 0 || pid == 0)
        return false;
    const ucard_t deadline = nowms() + (ms == 0 ? os_shmdefaultwait : ms);
    for (;;) {
        // The holder seen under the mutex is what the futex compares later. If the lock changes
        // hands after the mutex is dropped, the word differs and the wait returns at once, so that
        // wake isn't missed.
        xword_t seen = 0;
        {
            sysmutex_t mutex;
            if (!mutex.held())
                return false;
            xword_t holder = load(data, sw_holder);
            xword_t holderpid = load(data, sw_holderpid);
            // A dead holder never releases, so its depth is cleared and the lock treated as free;
            // the caller then takes it at depth 1.
            if (holderdead(holderpid)) {
                store(data, sw_depth, 0);
                holder = holderpid = 0;
            }
            // Serial and pid must both match, as threads of different processes may have equal
            // serials. The holder's own second take raises depth from 1 to 2.
            if ((holder == 0 && holderpid == 0) || (holder == serial && holderpid == pid)) {
                const xword_t depth = load(data, sw_depth);
                if (depth == 0xFFFFFFFFu)
                    return false;
                store(data, sw_holder, serial);
                store(data, sw_holderpid, pid);
                store(data, sw_depth, depth + 1);
                return true;
            }
            seen = holder;
        }
        const ucard_t now = nowms();
        if (now >= deadline)
            return false;
        // Sleeps with the mutex already released, since the holder needs it to let go. The slice
        // is bounded because a holder that dies wakes nobody.
        futexwait(&words(data)[sw_holder], seen, static_cast<xword_t>(std::min<ucard_t>(deadline - now, accessslice)));
    }
}

bool os_unaccessshm(word1_t* data, xword_t serial, xword_t pid)
{
    if (!data || serial == 0 || pid == 0)
        return false;
    {
        sysmutex_t mutex;
        if (!mutex.held())
            return false;
        if (load(data, sw_holder) != serial || load(data, sw_holderpid) != pid)
            return false;
        // The holder check above ensures a depth of at least 1, so this doesn't wrap. Going from 2
        // to 1 keeps the lock and wakes no one.
        const xword_t depth = load(data, sw_depth) - 1;
        store(data, sw_depth, depth);
        if (depth != 0)
            return true;
        store(data, sw_holder, 0);
        store(data, sw_holderpid, 0);
    }
    // Wakes after the words are cleared and the mutex is dropped, so that a waiter finds the lock
    // free. All waiters wake; one takes the lock and the rest sleep again.
    futexwake(&words(data)[sw_holder]);
    return true;
}

void os_shmwait(xword_t* word, xword_t seen, xword_t ms) { futexwait(word, seen, ms); }

void os_shmwake(xword_t* word) { futexwake(word); }

bool os_openfilemap(hdl_t owner, const std::string& file, xword_t access, bool create, ucard_t& size,
                    tokendata_t& token)
{
    const bool writes = (access & 4) != 0;
    if (file.empty() || (access & (2 | 4 | 0x10)) == 0)
        return false;
    int flags = (writes ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    if (create)
        flags |= O_CREAT;
    const int fd = ::open(file.c_str(), flags, 0600);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // For a file of 4096 bytes, a size of 10000 grows it to 10000, while 100 maps only its first
    // 100 bytes and leaves the file as it is.
    ucard_t wanted = size == ~ucard_t(0) ? static_cast<ucard_t>(st.st_size) : size;
    // A mapping larger than its file needs the file grown to it, which only
    // a writable mapping may do.
    if (wanted > static_cast<ucard_t>(st.st_size) &&
        (!writes || ::ftruncate(fd, static_cast<off_t>(wanted)) != 0)) {
        ::close(fd);
        return false;
    }
    // Nothing can be mapped with length 0, so an empty file opened at its own size is refused.
    // size and token are written only on success.
    if (wanted == 0) {
        ::close(fd);
        return false;
    }
    size = wanted;
    token = tokendata_t{owner, fd, knob_filemap, 0};
    return true;
}

word1_t* os_mapview(int32_t fd, xword_t access, ucard_t mapsize, xword_t flags, ucard_t offset, xword_t length,
                    void* base)
{
    // An offset at or past the end is refused first, which keeps room from wrapping below 0. With
    // mapsize 10000 and offset 8192, room is 1808, and a longer request is cut to that.
    if (offset >= mapsize || offset % static_cast<ucard_t>(::sysconf(_SC_PAGESIZE)) != 0)
        return nullptr;
    const ucard_t room = mapsize - offset;
    const size_t len = static_cast<size_t>(length == 0 ? room : std::min<ucard_t>(length, room));
    int prot = PROT_READ;
    int share = MAP_SHARED;
    // Copy-on-write wins when both view flags are set. Its writes stay in private pages and never
    // reach the file, so it needs no write access to it.
    if (flags & 0x10) {
        prot |= PROT_WRITE;
        share = MAP_PRIVATE;
    } else if (flags & 4) {
        // A shared write view needs a mapping that writes to its file.
        if (!(access & 4) || (access & 0x10))
            return nullptr;
        prot |= PROT_WRITE;
    }
    void* view = ::mmap(base, len, prot, share, fd, static_cast<off_t>(offset));
    if (view == MAP_FAILED)
        return nullptr;
    // base is only a hint to mmap, which may place the view elsewhere rather than replace what is
    // mapped there; such a view is undone.
    if (base && view != base) {
        ::munmap(view, len);
        return nullptr;
    }
    views_s& v = views();
    std::lock_guard<std::mutex> hold(v.lock);
    v.lengths[static_cast<word1_t*>(view)] = len;
    return static_cast<word1_t*>(view);
}

bool os_unmapview(word1_t*& view)
{
    views_s& v = views();
    // The lock spans both the unmap and the erase. Otherwise another thread could be given the
    // freed address and record its view, only to have that entry erased here.
    std::lock_guard<std::mutex> hold(v.lock);
    const auto at = v.lengths.find(view);
    if (at == v.lengths.end() || ::munmap(view, at->second) != 0)
        return false;
    v.lengths.erase(at);
    view = nullptr;
    return true;
}

bool os_flushview(const word1_t* view, xword_t length)
{
    views_s& v = views();
    std::lock_guard<std::mutex> hold(v.lock);
    // Only the start address of a view is found, not one inside it; that start is page-aligned, as
    // msync requires. A length beyond the view is cut to it.
    const auto at = v.lengths.find(view);
    if (at == v.lengths.end())
        return false;
    const size_t len = length == 0 ? at->second : std::min<size_t>(length, at->second);
    return ::msync(const_cast<word1_t*>(view), len, MS_SYNC) == 0;
}

} // namespace brm
