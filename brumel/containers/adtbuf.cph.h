// adtbuf.cph: the byte-stream cipher, a buffer whose bytes are the running
// state of an RC4 key stream keyed by a seed text. Enciphered stream
// packets, database packets and remote-call channels pass their packet
// buffers through it. It is obfuscation, not protection.
//
// A state (running or keyed) is 1024 bytes: 256 native 32-bit words, each
// 0..255, together a permutation of 0..255.
#pragma once

#include "brumel/containers/adtstr.h"

namespace brm {

class packetbuf_t;

// The stream cipher. Owns its running state (the buffer's own bytes), the
// state after the key schedule (empty when the seed's character area is
// empty: the cipher is then unkeyed and passes data unchanged), the two
// stream indices and the flags (1: enabled, 2: keeps the key stream). One
// thread at a time.
class cipher_t : public buffer_t {
public:
    BRM_SELFDESC(tid_cipher, override)

    static constexpr xword_t flag_enabled = 1;
    // Restarts read the kept key stream (see encrypt): for a cipher that
    // restarts packet after packet, long ones among them, and is kept
    // open long enough to pay for up to 5 MB of kept stream, as a
    // database's is.
    static constexpr xword_t flag_keepstream = 2;

    static const cipher_t& sample();
    // The bytes, the seed and the keyed state each get a private block.
    void detach()
    {
        buffer_t::detach();
        m_seed.detach();
        m_keyed.detach();
        m_stream.detach();
        m_marks.detach();
    }

    cipher_t() = default;
    explicit cipher_t(const string_t& seed);
    cipher_t(const cipher_t& other) = default;
    cipher_t& operator=(const cipher_t& other);
    ~cipher_t() override = default;

    // Takes the seed and runs the key schedule.
    void setseed(const string_t& seed);
    const string_t& getseed() const { return m_seed; }

    void enable(bool on) { setflags(flag_enabled, on); }
    bool isenabled() const { return getflags(flag_enabled); }
    bool isdisabled() const { return !isenabled(); }
    // Off drops what was kept.
    void keepstream(bool on);
    bool keepsstream() const { return getflags(flag_keepstream); }
    // Whether encrypt changes any byte: enabled and keyed.
    bool ciphers() const { return isenabled() && m_keyed.hasdata(); }

    // Enciphers pb's bytes in place, first padding them with zero bytes to a
    // multiple of 8. cont false restarts the key stream from the key
    // schedule; cont true continues it. Nothing happens when the cipher is
    // disabled or unkeyed; an empty pb raises 0x80000002.
    void encrypt(packetbuf_t& pb, bool cont);
    void decrypt(packetbuf_t& pb, bool cont) { encrypt(pb, cont); }

    // Two ciphers compare as their running states do, as buffers.
    bias_t comparewith(const cipher_t& other) const { return buffer_t::comparewith(other); }

protected:
    bool getflags(xword_t mask) const { return (m_flags & mask) != 0; }
    void setflags(xword_t mask, bool on) { m_flags = on ? m_flags | mask : m_flags & ~mask; }
    // The key schedule over the seed's character area as stored.
    void initialize();
    // A restarted packet of padded bytes: XORs the kept key stream into
    // its first bytes and puts the state reached there into s; the bytes
    // done (a multiple of 8), j there (i is 0).
    xword_t restart(word1_t* data, xword_t padded, xword_t* s, xword_t& j);

private:
    static constexpr xword_t statebytes = 1024;

    xword_t m_i = 0;         // first stream index, 0..255
    xword_t m_j = 0;         // second stream index, 0..255
    xword_t m_flags = flag_enabled;
    string_t m_seed;
    buffer_t m_keyed;        // the state after the key schedule, or empty
    // The first key stream bytes from the keyed state and the marks along
    // it that restarts read (see encrypt); empty until a restart of a
    // cipher that keeps them.
    buffer_t m_stream;
    buffer_t m_marks;
};

} // namespace brm
