// osmem: the Linux side of heap blocks, byte operations and virtual memory.
// Heap blocks come from malloc with a 16-byte prefix holding the block's
// size, so that growth can zero exactly the added bytes and an in-place
// resize knows how far it may go. Virtual memory is an anonymous PROT_NONE
// mapping per reservation; committing makes pages read-write, decommitting
// drops their contents and makes them inaccessible again. Linux does not
// say which pages are read-write, so every live reservation is kept in a
// process-wide table with the runs of its committed pages.
#include "brumel/platform/osmem.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <utility>

namespace brm {

namespace {

// Heap block prefix: the size the caller asked for, then padding that keeps
// the caller's bytes aligned as malloc's own.
constexpr ucard_t prefixsize = 16;
constexpr int oomexitcode = 3;
constexpr char oommessage[] = "brumel: out of memory\n";

[[noreturn]] void outofmemory()
{
    // Nothing here may allocate; the process ends without running exit
    // handlers, so no thread is left waiting on a lock that a dead thread
    // held.
    ssize_t written = write(STDERR_FILENO, oommessage, sizeof oommessage - 1);
    (void)written;
    _exit(oomexitcode);
}

// The standard containers inside the library allocate through operator new;
// from the moment the library is loaded its failure takes the same way out
// as a heap block's, instead of a std::bad_alloc that nothing catches.
const bool newhandlerset = (std::set_new_handler(outofmemory), true);

word1_t* rawof(void* block) { return static_cast<word1_t*>(block) - prefixsize; }
void* userof(void* raw) { return static_cast<word1_t*>(raw) + prefixsize; }

ucard_t storedsize(void* raw)
{
    ucard_t size;
    std::memcpy(&size, raw, sizeof size);
    return size;
}

void setsize(void* raw, ucard_t size) { std::memcpy(raw, &size, sizeof size); }

bool prefixedsize(ucard_t size, ucard_t& total)
{
    total = size + prefixsize;
    return total >= size;
}

} // namespace

void* os_allocblock(ucard_t size, bool zero)
{
    ucard_t total;
    if (!prefixedsize(size, total))
        outofmemory();
    void* raw = zero ? std::calloc(1, total) : std::malloc(total);
    if (raw == nullptr)
        outofmemory();
    setsize(raw, size);
    return userof(raw);
}

void* os_reallocblock(void*& block, ucard_t size, bool movable, bool zero)
{
    if (block == nullptr)
        return block = os_allocblock(size, zero);
    ucard_t total;
    if (!prefixedsize(size, total))
        outofmemory();
    void* raw = rawof(block);
    const ucard_t old = storedsize(raw);
    if (total <= malloc_usable_size(raw)) {
        setsize(raw, size);
    } else {
        if (!movable)
            return nullptr;
        raw = std::realloc(raw, total);
        if (raw == nullptr)
            outofmemory();
        setsize(raw, size);
        block = userof(raw);
    }
    if (zero && size > old)
        std::memset(static_cast<word1_t*>(block) + old, 0, size - old);
    return block;
}

bool os_freeblock(void*& block)
{
    if (block == nullptr)
        return false;
    std::free(rawof(block));
    block = nullptr;
    return true;
}

bool os_trimheap() { return malloc_trim(0) != 0; }

bool os_leanheap(xword_t arenas)
{
    return arenas > 0 && arenas <= 0x7FFFFFFF && mallopt(M_ARENA_MAX, int(arenas)) == 1;
}

void os_fillblock(void* address, ucard_t count, word1_t byte)
{
    // memset stores whole words before the tail bytes.
    if (count != 0)
        std::memset(address, byte, count);
}

void os_copyblock(void* destination, const void* source, ucard_t count)
{
    if (count != 0)
        std::memmove(destination, source, count);
}

xint_t os_compareblock(const void* first, const void* second, ucard_t count)
{
    if (count == 0)
        return 0;
    const int c = std::memcmp(first, second, count);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool os_fillbytes(void* address, ucard_t count, word1_t byte)
{
    os_fillblock(address, count, byte);
    return true;
}

bool os_copybytes(void* destination, const void* source, ucard_t count)
{
    os_copyblock(destination, source, count);
    return true;
}

xint_t os_comparebytes(const void* first, const void* second, ucard_t count)
{
    return os_compareblock(first, second, count);
}

namespace {

constexpr ucard_t pagesize = 4096;

// One live reservation: its length and the committed pages, kept as
// disjoint, non-adjacent [start, end) runs keyed by start.
struct reservation_t {
    uintptr_t size;
    std::map<uintptr_t, uintptr_t> runs;
};

// Every live reservation by base address. The lock also keeps a page's
// protection and its record in step.
struct vmtable_t {
    std::mutex lock;
    std::map<uintptr_t, reservation_t> reservations;
};

vmtable_t& vmtable()
{
    static vmtable_t* table = new vmtable_t; // outlives every exit handler
    return *table;
}

uintptr_t pagedown(uintptr_t a) { return a & ~uintptr_t(pagesize - 1); }

// The reservation holding [a, a + n), or null when no one reservation does.
// Call with the table's lock held.
std::pair<const uintptr_t, reservation_t>* findreservation(vmtable_t& t, uintptr_t a, ucard_t n)
{
    auto it = t.reservations.upper_bound(a);
    if (it == t.reservations.begin())
        return nullptr;
    --it;
    const uintptr_t base = it->first;
    const uintptr_t end = base + it->second.size;
    if (a >= end || n > end - a)
        return nullptr;
    return &*it;
}

// Pages [first, last) become part of the committed runs.
void addrun(reservation_t& r, uintptr_t first, uintptr_t last)
{
    auto it = r.runs.upper_bound(first);
    if (it != r.runs.begin() && std::prev(it)->second >= first) {
        --it;
        first = it->first;
    }
    while (it != r.runs.end() && it->first <= last) {
        last = std::max(last, it->second);
        it = r.runs.erase(it);
    }
    r.runs.emplace(first, last);
}

// Pages [first, last) leave the committed runs.
void cutrun(reservation_t& r, uintptr_t first, uintptr_t last)
{
    auto it = r.runs.upper_bound(first);
    if (it != r.runs.begin())
        --it;
    while (it != r.runs.end() && it->first < last) {
        const uintptr_t s = it->first, e = it->second;
        if (e <= first) {
            ++it;
            continue;
        }
        it = r.runs.erase(it);
        if (s < first)
            r.runs.emplace(s, first);
        if (e > last)
            it = r.runs.emplace(last, e).first;
    }
}

} // namespace

xword_t os_getpagesize()
{
    return xword_t(sysconf(_SC_PAGESIZE));
}

void* os_reservemem(ucard_t size)
{
    if (size == 0 || size > ~ucard_t(0) - (pagesize - 1))
        return nullptr;
    const ucard_t length = (size + pagesize - 1) & ~(pagesize - 1);
    void* base = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED)
        return nullptr;
    vmtable_t& t = vmtable();
    try {
        std::lock_guard<std::mutex> hold(t.lock);
        t.reservations.emplace(reinterpret_cast<uintptr_t>(base), reservation_t{uintptr_t(length), {}});
    } catch (const std::bad_alloc&) {
        outofmemory();
    }
    return base;
}

bool os_releasemem(void* base)
{
    vmtable_t& t = vmtable();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.reservations.find(reinterpret_cast<uintptr_t>(base));
    if (it == t.reservations.end())
        return false;
    const bool unmapped = munmap(base, it->second.size) == 0;
    t.reservations.erase(it);
    return unmapped;
}

void* os_commitmem(const void* block, void* address, ucard_t size)
{
    if (size == 0)
        return address;
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    vmtable_t& t = vmtable();
    try {
        std::lock_guard<std::mutex> hold(t.lock);
        auto* r = findreservation(t, a, size);
        if (r == nullptr)
            return nullptr;
        const uintptr_t first = pagedown(a);
        const uintptr_t last = pagedown(a + size - 1) + pagesize;
        if (mprotect(reinterpret_cast<void*>(first), last - first, PROT_READ | PROT_WRITE) != 0)
            return nullptr;
        addrun(r->second, first, last);
    } catch (const std::bad_alloc&) {
        outofmemory();
    }
    return address;
}

bool os_decommitmem(const void* block, void* address, ucard_t size)
{
    if (size == 0)
        return true;
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    vmtable_t& t = vmtable();
    try {
        std::lock_guard<std::mutex> hold(t.lock);
        auto* r = findreservation(t, a, size);
        if (r == nullptr)
            return false;
        const uintptr_t first = pagedown(a);
        const uintptr_t last = pagedown(a + size - 1) + pagesize;
        void* const p = reinterpret_cast<void*>(first);
        // The pages' contents go first, so a page committed again reads as
        // zero.
        if (madvise(p, last - first, MADV_DONTNEED) != 0 || mprotect(p, last - first, PROT_NONE) != 0)
            return false;
        cutrun(r->second, first, last);
    } catch (const std::bad_alloc&) {
        outofmemory();
    }
    return true;
}

bool os_querymem(const void* block, const void* address, ucard_t& length)
{
    const uintptr_t page = pagedown(reinterpret_cast<uintptr_t>(address));
    vmtable_t& t = vmtable();
    std::lock_guard<std::mutex> hold(t.lock);
    auto* r = findreservation(t, page, 1);
    if (r == nullptr)
        return false;
    length = 0;
    const auto& runs = r->second.runs;
    auto it = runs.upper_bound(page);
    if (it != runs.begin() && std::prev(it)->second > page)
        length = std::prev(it)->second - page;
    return true;
}

} // namespace brm
