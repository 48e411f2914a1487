// adtpkt.int: small helpers of the byte forms that several classes write
// word by word into a packet buffer; not part of the public interface.
#pragma once

#include "brumel/core/adtpkt.h"

#include <cstdint>
#include <cstring>

namespace brm::pkt {

// Internal to libbrumel: not exported from the shared library.
#pragma GCC visibility push(hidden)

inline bool putword(packetbuf_t& buf, xword_t w) { return buf.packfrom(rvalue_t(&w, tid_xword), true); }

inline bool getword(const packetbuf_t& buf, xword_t& w, xword_t& pos)
{
    return buf.unpackinto(lvalue_t(&w, tid_xword), pos);
}

// Writes the parts into a nested buffer first, so that a failed part leaves
// the target as it was.
template <class F>
bool writeparts(packetbuf_t& buf, bool append, F parts)
{
    if (!append)
        return false;
    packetbuf_t out(buf.getorder(), buf.isvalid());
    if (!parts(out))
        return false;
    buf.injectbuf(out, true);
    return true;
}

// Copies one word of type T, its bytes reversed when swap is set.
template <class T>
inline void moveword(void* dst, const void* src, bool swap)
{
    T v;
    std::memcpy(&v, src, sizeof v);
    if (swap) {
        if constexpr (sizeof v == 2)
            v = __builtin_bswap16(v);
        else if constexpr (sizeof v == 4)
            v = __builtin_bswap32(v);
        else
            v = __builtin_bswap64(v);
    }
    std::memcpy(dst, &v, sizeof v);
}

// Copies a plain field of w bytes (1, 2, 4 or 8), reversed when swap is
// set; fixed-width moves, as fields are too short to pay for a call.
inline void movefield(void* dst, const void* src, xword_t w, bool swap)
{
    switch (w) {
    case 1:
        std::memcpy(dst, src, 1);
        break;
    case 2:
        moveword<uint16_t>(dst, src, swap);
        break;
    case 4:
        moveword<uint32_t>(dst, src, swap);
        break;
    default:
        moveword<uint64_t>(dst, src, swap);
        break;
    }
}

#pragma GCC visibility pop

} // namespace brm::pkt
