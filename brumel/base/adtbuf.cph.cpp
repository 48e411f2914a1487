// adtbuf.cph: the byte-stream cipher's key schedule and key stream.
#include "brumel/base/adtbuf.cph.h"

namespace brm {

// Fills the state with 0..255 and then only swaps entries, so it stays a permutation while run
// continues from it.
void cipherstate::schedule(const word1_t* key, size_t keylen, xword_t* state)
{
    for (xword_t k = 0; k < words; ++k)
        state[k] = k;
    xword_t j = 0;
    for (xword_t k = 0; k < words; ++k) {
        const xword_t t = state[k];
        // The modulo repeats a short key; the mask keeps j a valid index.
        j = (j + key[k % keylen] + t) & 0xFF;
        state[k] = state[j];
        state[j] = t;
    }
}

void cipherstate::run(xword_t* state, xword_t& i, xword_t& j, word1_t* data, size_t n)
{
    for (size_t k = 0; k < n; ++k) {
        i = (i + 1) & 0xFF;
        const xword_t t = state[i];
        j = (j + t) & 0xFF;
        state[i] = state[j];
        state[j] = t;
        // t now sits at j, so the sum uses both swapped entries.
        data[k] ^= word1_t(state[(state[i] + t) & 0xFF]);
    }
}

} // namespace brm
