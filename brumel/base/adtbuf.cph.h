// adtbuf.cph: the key schedule and key stream of the byte-stream cipher
// (RC4), over a state of 256 32-bit words each holding 0..255. Internal to
// libbrumel: the cipher class keeps its keyed and running states in buffer
// blocks and runs them through these two functions.
#pragma once

#include "brumel/base/adtobj.h"

#include <cstddef>

namespace brm::cipherstate {

constexpr size_t words = 256;

// The key schedule: state becomes the permutation keyed by the keylen bytes
// at key. keylen >= 1.
void schedule(const word1_t* key, size_t keylen, xword_t* state);

// Enciphers the n bytes at data in place with the key stream that continues
// from state and the indices i and j, advancing all three.
void run(xword_t* state, xword_t& i, xword_t& j, word1_t* data, size_t n);

} // namespace brm::cipherstate
