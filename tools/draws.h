// draws: the random numbers of the generators under tools/ (splitmix64):
// the same numbers on every machine and compiler, which the standard
// distributions do not promise.
#pragma once

#include <cstdint>

namespace brm {

class draws_t {
public:
    explicit draws_t(uint64_t seed) : m_state(seed) {}
    uint64_t next()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A number in [0, n).
    uint64_t below(uint64_t n) { return next() % n; }

private:
    uint64_t m_state;
};

} // namespace brm
