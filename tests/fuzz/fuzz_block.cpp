// Fuzz target: the block decompressor over any bytes, bounded to 16 KiB of
// output. It answers false for a block it cannot decode or that would pass
// the bound; it must never read or write out of bounds. A block it accepts
// compresses again into a block that gives the same bytes.
#include "brumel/core/adtbuf.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr brm::xword_t limit = 0x4000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    brm::buffer_t block(data, brm::xword_t(size));
    if (!block.decompress(limit))
        return 0;
    if (block.getsize() > limit)
        std::abort();
    brm::buffer_t again(block);
    if (!again.compress() || !again.decompress(limit))
        std::abort();
    if (again.getsize() != block.getsize())
        std::abort();
    if (block.getsize() > 0 && std::memcmp(again.gethdl(), block.gethdl(), block.getsize()) != 0)
        std::abort();
    return 0;
}
