// osmem: heap blocks, byte fill/copy/compare and virtual memory, the part of
// the platform layer that gives libbrumel its memory. The implementation
// blocks of every container live on the process heap through the block
// operations; memoryimpl_t reserves address ranges and commits pages through
// the virtual-memory operations. None of these raise: failure is false or
// null, and a heap that cannot give memory ends the process (see below).
#pragma once

#include "brumel/core/adtobj.h"

namespace brm {

// Process-heap blocks. A block that cannot be had or grown ends the process
// at once with exit code 3 and a line on standard error; no error reaches
// the caller, so these never answer null except as documented. Loading the
// library installs the same ending as the new-handler, so allocations of the
// standard containers fail alike.

// A new block of size bytes (size 0 gives a valid, empty block), zero-filled
// when zero is true.
void* os_allocblock(ucard_t size, bool zero);

// Resizes block to size bytes and stores the new address in block. Growth
// zero-fills the added bytes when zero is true; a shrink keeps the first size
// bytes. movable false asks for a resize in place: when the block cannot be
// resized where it stands, the answer is null and block is left as it was.
// A null block gets a new one.
void* os_reallocblock(void*& block, ucard_t size, bool movable, bool zero);

// Frees block (null is allowed) and sets it to null; true when a block was
// freed.
bool os_freeblock(void*& block);

// Gives the heap's free pages back to the system, in every thread's arena:
// once a burst of work has let go of what it held, the process's resident
// size comes down again. True when any page went back.
bool os_trimheap();

// Has the process's threads take their heap blocks from at most arenas
// heap arenas, shared, rather than from one arena each up to a multiple of
// the processors: each arena keeps free memory resident at its top (about
// 128 KiB and more) for the life of the process, so a server whose threads
// come and go with its peers would keep that much for every thread it once
// ran at once. Asked for before the threads start; true when the allocator
// took the setting.
bool os_leanheap(xword_t arenas);

void os_fillblock(void* address, ucard_t count, word1_t byte);
void os_copyblock(void* destination, const void* source, ucard_t count);
// Unsigned byte comparison: -1, 0 or 1; 0 for count 0.
xint_t os_compareblock(const void* first, const void* second, ucard_t count);

bool os_fillbytes(void* address, ucard_t count, word1_t byte);
bool os_copybytes(void* destination, const void* source, ucard_t count);
xint_t os_comparebytes(const void* first, const void* second, ucard_t count);

// Virtual memory. Reservations are whole 4096-byte pages. The block argument
// of commit, decommit and query names the caller's block record and is not
// needed on this platform.

xword_t os_getpagesize();

// Reserves size bytes rounded up to whole pages, none of them committed;
// null for size 0 or when the range cannot be had.
void* os_reservemem(ucard_t size);

// Releases a whole reservation by its base; false for an address that is not
// the base of a live reservation.
bool os_releasemem(void* base);

// Commits the pages covering [address, address + size) of one reservation
// and answers address; size 0 answers address unchanged. Pages already
// committed keep their bytes; newly committed pages read as zero. Null when
// the range is not inside one reservation or the pages cannot be had.
void* os_commitmem(const void* block, void* address, ucard_t size);

// Decommits the pages covering [address, address + size); their bytes are
// gone and read as zero when committed again. Size 0 answers true; false
// when the range is not inside one reservation.
bool os_decommitmem(const void* block, void* address, ucard_t size);

// length = the bytes of the run of committed pages from the page of address
// on (0 when that page is not committed). False when address lies in no
// reservation.
bool os_querymem(const void* block, const void* address, ucard_t& length);

} // namespace brm
