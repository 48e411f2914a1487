// Test helpers shared by the framework's tests: the code of a raised error,
// bytes of a buffer and from hex text, packet buffers over bytes, and strings
// to and from plain text.
#pragma once

#include "brumel/core/adtpkt.h"
#include "brumel/containers/adtstr.h"
#include "support/plaintext.h"

#include <functional>
#include <string>
#include <vector>

namespace brm {

using bytes_t = std::vector<word1_t>;

// The code of the error that f raises, 0 when it raises none; stem, when
// given, receives the stem of the file that raised.
inline xword_t codeof(const std::function<void()>& f, std::string* stem = nullptr)
{
    try {
        f();
    } catch (const error_t& e) {
        if (stem)
            *stem = e.getfilename();
        return e.geterrcode();
    }
    return 0;
}

// A buffer's bytes; none for a buffer without data.
inline bytes_t bytesof(const buffer_t& b)
{
    if (!b.hasdata())
        return {};
    return bytes_t(b.gethdl(), b.gethdl() + b.getsize());
}

// Bytes from pairs of hex digits; spaces between pairs are skipped.
inline bytes_t hex(const std::string& text)
{
    bytes_t b;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        b.push_back(word1_t(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return b;
}

// Big-endian words.
inline bytes_t be(const std::vector<xword_t>& words)
{
    bytes_t b;
    for (const xword_t w : words)
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(word1_t(w >> s));
    return b;
}

// A packet buffer holding the bytes, read in the given order.
inline packetbuf_t packetof(const bytes_t& b, byteorder_t order)
{
    packetbuf_t pb(b.data(), xword_t(b.size()));
    pb.setorder(order);
    return pb;
}

inline packetbuf_t bigbuf(const bytes_t& b) { return packetof(b, bo_big); }

// The first n bytes, read in big-endian order: a form cut short.
inline packetbuf_t bigprefix(const bytes_t& b, size_t n) { return packetof(bytes_t(b.begin(), b.begin() + long(n)), bo_big); }

} // namespace brm
