// A file seam (brumel/platform/osio) that fails every read or write of one
// file at or beyond a position: a read error or a full disk in the middle
// of a transfer. The file is known by the path its descriptor resolves to.
#pragma once

#include "brumel/platform/osio.h"

#include <unistd.h>

#include <climits>
#include <string>

namespace brm {

// The path an open descriptor resolves to (empty when it cannot be read).
inline std::string fdpath(int fd)
{
    char link[PATH_MAX];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(proc.c_str(), link, sizeof link);
    return n > 0 ? std::string(link, size_t(n)) : std::string();
}

struct cutseam_t {
    std::string path;
    ucard_t from = 0;
    int refused = 0;

    static bool see(void* ctx, detail::fileop_t op, int fd, ucard_t pos, const void*, ucard_t)
    {
        auto& s = *static_cast<cutseam_t*>(ctx);
        if (op != detail::fileop_t::read && op != detail::fileop_t::write)
            return true;
        if (pos < s.from || fdpath(fd) != s.path)
            return true;
        ++s.refused;
        return false;
    }
};

} // namespace brm
