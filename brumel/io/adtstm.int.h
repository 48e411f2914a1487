// Internal: steps on a client's stream that the remote-call and web clients
// share.
#pragma once

#include "brumel/io/adtstm.h"

namespace brm {

// Opens a client's stream afresh for reading and writing: closed first, and
// created on first use with its connection dropped when it closes.
inline bool reopenclient(stream_t* s)
{
    if (!s || !s->close())
        return false;
    if (!s->iscreated()) {
        if (!s->create())
            return false;
        s->setioflags(filer_t::io_trash, true);
    }
    return s->open(acc_read | acc_write, 0);
}

} // namespace brm
