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

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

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

word1_t* rawof(void* block) { return static_cast<word1_t*>(block) - prefixsize; }
void* userof(void* raw) { return static_cast<word1_t*>(raw) + prefixsize; }

ucard_t sizeof_(void* raw)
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
    const ucard_t old = sizeof_(raw);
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

} // namespace brm
