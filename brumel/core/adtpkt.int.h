// adtpkt.int: small helpers of the byte forms that several classes write
// word by word into a packet buffer; not part of the public interface.
#pragma once

#include "brumel/core/adtpkt.h"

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

#pragma GCC visibility pop

} // namespace brm::pkt
