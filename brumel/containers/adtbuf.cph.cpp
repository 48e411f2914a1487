// adtbuf.cph: the byte-stream cipher: key schedule and key stream (RC4) over
// states held in buffer blocks.
#include "brumel/containers/adtbuf.cph.h"

#include "brumel/core/adtpkt.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace brm {

namespace {

constexpr xword_t statewords = 256;

// The words of a state block, which the heap aligns for them.
xword_t* wordsof(word1_t* bytes) { return reinterpret_cast<xword_t*>(bytes); }
const xword_t* wordsof(const word1_t* bytes) { return reinterpret_cast<const xword_t*>(bytes); }

// The shift that puts byte b of eight in memory order into a 64-bit word
// read from those eight bytes.
constexpr unsigned lane(unsigned b) { return std::endian::native == std::endian::little ? 8 * b : 56 - 8 * b; }

} // namespace

const cipher_t& cipher_t::sample()
{
    static const cipher_t unkeyed;
    return unkeyed;
}

cipher_t::cipher_t(const string_t& seed) : m_seed(seed) { initialize(); }

cipher_t& cipher_t::operator=(const cipher_t& other)
{
    if (this == &other)
        return *this;
    buffer_t::operator=(other);
    m_i = other.m_i;
    m_j = other.m_j;
    m_flags = other.m_flags;
    m_seed = other.m_seed;
    m_keyed = other.m_keyed;
    return *this;
}

void cipher_t::setseed(const string_t& seed)
{
    m_seed = seed;
    initialize();
}

void cipher_t::initialize()
{
    // The running state belongs to the old key: the next packet, continued
    // or not, starts the new key's stream.
    m_keyed.deallocate();
    deallocate();
    m_i = m_j = 0;
    const strhdl_t key = m_seed.getstrhdl();
    const xword_t keylen = key.getbytes();
    if (keylen == 0)
        return;
    const word1_t* k = static_cast<const word1_t*>(key.getptr());
    xword_t* s = wordsof(m_keyed.allocate(statebytes, true));
    for (xword_t n = 0; n < statewords; ++n)
        s[n] = n;
    xword_t j = 0;
    for (xword_t n = 0; n < statewords; ++n) {
        const xword_t t = s[n];
        j = (j + k[n % keylen] + t) & 0xFF;
        s[n] = s[j];
        s[j] = t;
    }
}

void cipher_t::encrypt(packetbuf_t& pb, bool cont)
{
    if (isdisabled() || !m_keyed.hasdata())
        return;
    pb.chkhasdata();
    const xword_t size = pb.getsize();
    if (size > 0xFFFFFFF8u)
        BRM_RAISE(err::bounds);
    const xword_t padded = (size + 7) / 8 * 8;
    word1_t* data = pb.allocmin(padded, true);
    // A restart runs from the keyed state straight into the running state's
    // own block, which a cipher restarted packet after packet keeps: no
    // block is shared with the keyed state only to be copied at once.
    const bool restart = !cont || !hasdata();
    const xword_t* from = wordsof(restart ? m_keyed.gethdl() : gethdl());
    xword_t* s = wordsof(allocmin(statebytes, true));
    if (s != from)
        std::memcpy(s, from, statebytes);
    xword_t i = restart ? 0 : m_i, j = restart ? 0 : m_j;
    // Eight key bytes at a time (the padded length is a multiple of 8) are
    // gathered in a register and XORed into the data at once, so the data
    // is not read and written byte by byte between state updates. After the
    // swap, S[i] holds what S[j] held (also when i == j), so it is not read
    // back.
    for (xword_t n = 0; n < padded; n += 8) {
        uint64_t key = 0;
        for (unsigned b = 0; b < 8; ++b) {
            i = (i + 1) & 0xFF;
            const xword_t t = s[i];
            j = (j + t) & 0xFF;
            const xword_t u = s[j];
            s[i] = u;
            s[j] = t;
            key |= uint64_t(s[(u + t) & 0xFF]) << lane(b);
        }
        uint64_t bytes;
        std::memcpy(&bytes, data + n, 8);
        bytes ^= key;
        std::memcpy(data + n, &bytes, 8);
    }
    m_i = cont ? i : 0;
    m_j = cont ? j : 0;
}

} // namespace brm
