// adtbuf.cph: the byte-stream cipher: key schedule and key stream (RC4) over
// states held in buffer blocks.
#include "brumel/containers/adtbuf.cph.h"

#include "brumel/core/adtpkt.h"

#include <algorithm>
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

// Restarted packets all begin with the same key stream. A cipher keeps the
// stream's first bytes from the keyed state, as long as the longest
// restarted packet (at most streamcap: a database's largest nodes take a
// few megabytes), and at every markstep bytes of it the state there (256
// bytes, then j; i is 0 there, markstep being a multiple of 256); a
// restart XORs the kept bytes and runs only the rest from the last mark,
// which also leaves the running state exact.
constexpr xword_t markstep = 1024;
constexpr xword_t markbytes = statewords + 4;
constexpr xword_t streamcap = 4 * 1024 * 1024;

// n bytes of key stream (n a multiple of 8) from the state s at i and j,
// XORed into data. Eight key bytes at a time are gathered in a register and
// XORed into the data at once, so the data is not read and written byte by
// byte between state updates. After the swap, S[i] holds what S[j] held
// (also when i == j), so it is not read back.
void runstream(xword_t* s, xword_t& i, xword_t& j, word1_t* data, xword_t n)
{
    xword_t a = i, b = j;
    for (xword_t at = 0; at < n; at += 8) {
        uint64_t key = 0;
        for (unsigned k = 0; k < 8; ++k) {
            a = (a + 1) & 0xFF;
            const xword_t t = s[a];
            b = (b + t) & 0xFF;
            const xword_t u = s[b];
            s[a] = u;
            s[b] = t;
            key |= uint64_t(s[(u + t) & 0xFF]) << lane(k);
        }
        uint64_t bytes;
        std::memcpy(&bytes, data + at, 8);
        bytes ^= key;
        std::memcpy(data + at, &bytes, 8);
    }
    i = a;
    j = b;
}

void savemark(word1_t* mark, const xword_t* s, xword_t j)
{
    for (xword_t n = 0; n < statewords; ++n)
        mark[n] = word1_t(s[n]);
    std::memcpy(mark + statewords, &j, sizeof j);
}

// The state of a mark into s; its j.
xword_t loadmark(const word1_t* mark, xword_t* s)
{
    for (xword_t n = 0; n < statewords; ++n)
        s[n] = mark[n];
    xword_t j;
    std::memcpy(&j, mark + statewords, sizeof j);
    return j;
}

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
    m_stream = other.m_stream;
    m_marks = other.m_marks;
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
    m_stream.deallocate();
    m_marks.deallocate();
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

xword_t cipher_t::restart(word1_t* data, xword_t padded, xword_t* s, xword_t& j)
{
    if (!m_marks.hasdata())
        savemark(m_marks.allocmin(markbytes, true), wordsof(m_keyed.gethdl()), 0);
    const xword_t done = std::min(padded, streamcap) / markstep * markstep;
    const xword_t have = m_stream.hasdata() ? m_stream.getsize() : 0;
    if (done > have) {
        word1_t* stream = m_stream.allocmin(done, true);
        word1_t* marks = m_marks.allocmin((done / markstep + 1) * markbytes, true);
        std::memset(stream + have, 0, done - have);
        xword_t i = 0, at = have;
        xword_t k = loadmark(marks + at / markstep * markbytes, s);
        for (; at < done; at += markstep) {
            runstream(s, i, k, stream + at, markstep);
            savemark(marks + (at / markstep + 1) * markbytes, s, k);
        }
    }
    const word1_t* stream = done != 0 ? m_stream.gethdl() : nullptr;
    for (xword_t at = 0; at < done; at += 8) {
        uint64_t bytes, key;
        std::memcpy(&bytes, data + at, 8);
        std::memcpy(&key, stream + at, 8);
        bytes ^= key;
        std::memcpy(data + at, &bytes, 8);
    }
    j = loadmark(m_marks.gethdl() + done / markstep * markbytes, s);
    return done;
}

void cipher_t::keepstream(bool on)
{
    setflags(flag_keepstream, on);
    if (!on) {
        m_stream.deallocate();
        m_marks.deallocate();
    }
}

void cipher_t::encrypt(packetbuf_t& pb, bool cont)
{
    if (!ciphers())
        return;
    pb.chkhasdata();
    const xword_t size = pb.getsize();
    if (size > 0xFFFFFFF8u)
        BRM_RAISE(err::bounds);
    const xword_t padded = (size + 7) / 8 * 8;
    word1_t* data = pb.allocmin(padded, true);
    const bool restarted = !cont || !hasdata();
    xword_t i = 0, j = 0, done = 0;
    if (restarted && keepsstream()) {
        // Into the running state's own block, which a cipher restarted
        // packet after packet keeps.
        done = restart(data, padded, wordsof(allocmin(statebytes, true)), j);
    } else {
        const xword_t* from = wordsof(restarted ? m_keyed.gethdl() : gethdl());
        xword_t* s = wordsof(allocmin(statebytes, true));
        if (s != from)
            std::memcpy(s, from, statebytes);
        i = restarted ? 0 : m_i;
        j = restarted ? 0 : m_j;
    }
    runstream(wordsof(getptr()), i, j, data + done, padded - done);
    m_i = cont ? i : 0;
    m_j = cont ? j : 0;
}

} // namespace brm
