// Fuzz target: the serialized form of every switched-on type of the type
// table, value and handle alike. The first byte picks the descriptor, the
// second byte's low bit the byte order; the rest is the packet. A read may
// answer false or raise a framework error, but it must not read or write
// out of bounds. (Where a successful read leaves the position is not
// checked: buffer_t's reader takes a size beyond the packet and advances
// past its end.)
#include "brumel/brumel.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// The value and handle descriptors of the library's switched-on rows.
std::vector<const brm::curator_t*> descriptors()
{
    std::vector<const brm::curator_t*> all;
    for (size_t i = 0; i < brm::typecount; ++i) {
        const brm::typerow_t& row = brm::typetable[i];
        if (row.built && !row.isapp()) {
            all.push_back(&brm::curator_t::lookup(row.id));
            all.push_back(&brm::curator_t::lookup(row.hid));
        }
    }
    return all;
}

// Element storage for any descriptor.
struct slot_s {
    alignas(16) brm::word1_t bytes[4096];
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<const brm::curator_t*> all = descriptors();
    if (size < 2)
        return 0;
    const brm::curator_t& d = *all[data[0] % all.size()];
    const brm::byteorder_t order = (data[1] & 1) ? brm::bo_little : brm::bo_big;
    brm::packetbuf_t pb(data + 2, brm::xword_t(size - 2));
    pb.setorder(order);

    slot_s slot;
    if (d.geteltsz() > sizeof slot.bytes)
        std::abort();
    d.ctorelt(slot.bytes);
    try {
        brm::xword_t pos = 0;
        d.deserialize(pb, d.geteltref(slot.bytes), pos);
    } catch (const brm::error_t&) {
    }
    d.dtorelt(slot.bytes);
    return 0;
}
