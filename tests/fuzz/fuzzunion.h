// The argument of the remote-call servers' fuzz targets: the union that the
// input holds in its serialized form, big-endian, read from at most cap
// bytes; an empty union when it holds none.
#pragma once

#include "brumel/core/adtpkt.h"
#include "brumel/core/adtuni.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace brm {

inline union_t fuzzunion(const uint8_t* data, size_t size, size_t cap)
{
    union_t u;
    if (size > 0) {
        packetbuf_t pb(data, xword_t(std::min(size, cap)));
        pb.setorder(bo_big);
        xword_t pos = 0;
        if (!u.deserialize(pb, pos))
            u = union_t();
    }
    return u;
}

} // namespace brm
