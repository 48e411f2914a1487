// osshm: memory that processes share, for shmem_t and filemem_t
// (sync/adtshm). Named segments are POSIX shared-memory objects, mode 0600,
// named "/brm.<user id>." followed by the segment's name (bytes other than
// letters, digits and "$._-" written as "%" and two hex digits), and removed
// when their last attachment detaches. Every change of a segment's header,
// in any process, happens under the system-wide mutex "Br$Um$El$Ss$Dk$": a
// named mutex is an exclusive flock on a file of that name in the user's
// runtime folder, opened anew for each use, so it excludes threads of one
// process as well as processes; the system drops it when its holder dies.
//
// A segment is its header followed by the data; the header is six 32-bit
// words in the machine's byte order:
//
// | offset | field       | meaning                                            |
// |--------|-------------|----------------------------------------------------|
// | 0      | creator     | process id of the process that created it          |
// | 4      | attachments | attachments not yet detached, in all processes     |
// | 8      | size        | data bytes asked for at creation (header excluded) |
// | 12     | holder      | thread serial of the access lock's holder, 0: free |
// | 16     | holder pid  | process id of that thread, 0 when free             |
// | 20     | depth       | how many times the holder has taken the access lock |
//
// The access lock is recursive for its holder and excludes every other
// thread of every process. A waiter sleeps on the holder word (a futex on the
// shared page) and is woken by the release; it looks again at least every 50
// ms, so a holder whose process has died is seen and its lock is taken over.
//
// Mapped files: the mapping object is the open file (knob 12); views are
// mmap regions, remembered by their address so that they can be unmapped.
#pragma once

#include "brumel/core/adtopa.h"

#include <string>

namespace brm {

// Bytes of a segment's header, and its fields' word indexes.
constexpr xword_t os_shmheadsize = 24;
enum shmword_t : xword_t {
    sw_creator = 0,
    sw_attachments = 1,
    sw_size = 2,
    sw_holder = 3,
    sw_holderpid = 4,
    sw_depth = 5,
};

// The user's runtime folder, where named mutexes and named pipes live:
// XDG_RUNTIME_DIR when it names a folder of the user's, else "brumel-" and
// the user id in the temporary folder, made with mode 0700.
bool os_getruntimefolder(std::string& folder);
// A name as a file name: letters, digits and "$._-" as they are, every other
// byte as "%" and two hex digits.
std::string os_escapename(const std::string& name);

// The system-wide mutex that guards every segment header.
inline constexpr const char* os_shmmutexname = "Br$Um$El$Ss$Dk$";
// The access lock's wait when the caller gives 0 ms.
constexpr xword_t os_shmdefaultwait = 10000;

// A named mutex held by the caller: the open lock file, -1 for none.
// Acquires without limit; -1 when the runtime folder or the file cannot be
// had.
int32_t os_acquiresysmutex(const std::string& name);
// The same within waitms milliseconds (0 tries once); -1 also when another
// holder keeps it that long. The lock file cannot be waited on with a
// limit, so the wait polls it every few milliseconds.
int32_t os_acquiresysmutex(const std::string& name, xword_t waitms);
// Releases and closes; nothing for -1.
void os_releasesysmutex(int32_t held);
// Removes the lock file of the named mutex, which its holders leave in
// place: one who opened it before the removal would lock the old file while
// the next one locks a new file. For a name no process uses any more.
bool os_dropsysmutexname(const std::string& name);

// Opens or creates the segment and attaches to it: with size 0 only an
// existing segment. On success token holds {owner, descriptor, 7} and the
// data address is answered; null on failure, token untouched. With held not
// null, a segment created by this call keeps the system-wide mutex, which
// goes to *held for os_releasesysmutex once the creator has filled it (-1
// for an existing segment).
word1_t* os_allocshm(hdl_t owner, const std::string& name, xword_t size, tokendata_t& token, int32_t* held);
// Detaches data (the header before it): the attachment is counted off, the
// view unmapped and, when no attachment is left, the segment removed. False,
// nothing changed, when the unmap fails or the mutex cannot be had. A caller
// that holds the system-wide mutex already (a creator between
// os_allocshm and its release) says so: the mutex is not taken again.
bool os_freeshm(const std::string& name, word1_t* data, bool mutexheld);
// Removes the name of the segment so called: attached processes keep their
// views, and the next creator of the name makes a new segment. For a
// segment whose last holder ended without detaching (it was killed).
bool os_dropshmname(const std::string& name);

// A header word of an attached segment.
xword_t os_getshmword(const word1_t* data, shmword_t word);

// Takes the access lock for the thread (serial, pid), waiting up to ms
// milliseconds (0: os_shmdefaultwait). False when the time ran out, the
// depth is at its maximum or the mutex cannot be had.
bool os_accessshm(word1_t* data, xword_t serial, xword_t pid, xword_t ms);
// Releases one level; false when (serial, pid) does not hold it.
bool os_unaccessshm(word1_t* data, xword_t serial, xword_t pid);

// Sleeps while the shared word still holds seen, at most ms milliseconds;
// any process that changes the word wakes it with os_shmwake.
void os_shmwait(xword_t* word, xword_t seen, xword_t ms);
void os_shmwake(xword_t* word);

// Mapped files. Access bits: 2 read, 4 write, 0x10 copy-on-write; share bits
// are not enforced by this system. size all ones takes the file's size; a
// larger size than the file's grows a writable file to it.
bool os_openfilemap(hdl_t owner, const std::string& file, xword_t access, bool create, ucard_t& size,
                    tokendata_t& token);
// A view of length bytes (0: to the end of the mapping) at offset, which
// must be a multiple of the page size; view flags 0x10 copy-on-write, else
// 4 write, else read. base, when not null, is the wanted address. Null on
// failure.
word1_t* os_mapview(int32_t fd, xword_t access, ucard_t mapsize, xword_t flags, ucard_t offset, xword_t length,
                    void* base);
// Unmaps a view made by os_mapview; false, view kept, for any other address.
bool os_unmapview(word1_t*& view);
// Writes the changed pages of length bytes of a view back to its file.
bool os_flushview(const word1_t* view, xword_t length);

} // namespace brm
