// Helpers for tests that start the test child program brumel_child
// (tests/child) or share named objects with it: its path, a condition wait
// with a deadline, names no other test or run uses, and words as bytes.
#pragma once

#include "brumel/base/adtpss.h"
#include "support/common.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <string>

namespace brm {

inline const std::string childpath = BRM_CHILD_PROGRAM;

// Every wait of these tests has a deadline.
inline constexpr auto childdeadline = std::chrono::seconds(20);

// Polls done until it holds; false when the deadline passes first.
template <typename F>
bool waitfor(F done)
{
    const auto end = std::chrono::steady_clock::now() + childdeadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        process_t::sleep(1);
    }
    return true;
}

// prefix, this process's id and a count: a name no other test or run uses.
inline std::string freshname(const std::string& prefix)
{
    static std::atomic<int> next{0};
    return prefix + "." + std::to_string(process_t::getid()) + "." + std::to_string(next++);
}

// The words' bytes in this machine's order.
inline bytes_t words(std::initializer_list<xword_t> ws)
{
    bytes_t out;
    for (xword_t w : ws) {
        word1_t b[4];
        std::memcpy(b, &w, 4);
        out.insert(out.end(), b, b + 4);
    }
    return out;
}

} // namespace brm
