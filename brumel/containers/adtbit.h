// adtbit: bit strings. bitstr_t packs a string of bits of any length into
// the shared block of a buffer_t, so copies share storage until one writes.
// Bit sets (adtset), ordered sets and maps keep their marks in it.
//
// The buffer's bytes (machine order; the block may be longer):
//
//   offset  size              field  meaning
//   0       4                 count  number of bits, at least 1
//   4       >= ceil(count/8)  bits   bit k is bit (k mod 8) of byte k div 8,
//                                    bit 0 the least significant of a byte
//
// Serialized form, inside a packetbuf_t:
//
//   offset  size              field  meaning
//   0       4                 count  xword_t in the packet's byte order
//   4       ceil(count / 8)   bits   the bit bytes as stored, never reordered;
//                                    bits of the last byte above the count as
//                                    stored
#pragma once

#include "brumel/core/adtbuf.h"

namespace brm {

class string_t;

// A string of count >= 1 bits, or no block at all (getsize 0). Bit 0 is the
// lowest position; "left" is toward higher positions; the text form writes
// the highest position first. The storage only grows: shortening lowers the
// count and keeps the bytes, so bits above the count keep their values.
class bitstr_t : public buffer_t, public ordered_t<bitstr_t> {
public:
    BRM_SELFDESC(tid_bitstr, override)

    static constexpr xword_t npos = 0xFFFFFFFFu;
    // The largest count of getval and setval.
    static constexpr xword_t wordbits = 32;

    // A 32-bit string of zeros.
    static const bitstr_t& sample();

    bitstr_t() = default;
    bitstr_t(xword_t n, bool bit);
    bitstr_t(xword_t n, bool bit, word1_t*& p);
    bitstr_t(const bitstr_t& src) : buffer_t(src) {}
    bitstr_t(const bitstr_t& src, xword_t n);
    bitstr_t(const bitstr_t& a, const bitstr_t& b);
    bitstr_t(const bitstr_t& src, xword_t first, xword_t count);
    explicit bitstr_t(xword_t value);
    explicit bitstr_t(const string_t& text);

    bitstr_t& operator=(const bitstr_t& src);

    xword_t getsize() const;
    void setsize(xword_t n);
    word1_t* makebuffer(xword_t n);
    void truncate(xword_t n);

    bool getbit(xword_t k) const;
    bool operator[](xword_t k) const { return getbit(k); }
    void setbit(bool bit, xword_t first, xword_t count);
    void setall(bool bit);
    bitstr_t& flip();
    void flip(xword_t first, xword_t count);
    bitstr_t operator~() const;
    bool testrange(bool bit, xword_t first, xword_t count) const;
    bool isallone() const;
    bool isallzero() const;

    xword_t getval(xword_t first, xword_t count) const;
    xword_t getval() const { return getval(0, wordbits); }
    void setval(xword_t value, xword_t first, xword_t count);
    void setval(xword_t value) { setval(value, 0, wordbits); }
    string_t gettext(xword_t first, xword_t count) const;
    string_t gettext() const;
    void settext(const string_t& text, xword_t first, xword_t count);
    void settext(const string_t& text);

    bitstr_t& operator|=(const bitstr_t& o);
    bitstr_t& operator&=(const bitstr_t& o);
    bitstr_t& operator^=(const bitstr_t& o);
    bitstr_t& operator+=(const bitstr_t& src) { return append(src); }

    bias_t comparewith(const bitstr_t& o) const;

    bitstr_t left(xword_t n) const;
    bitstr_t right(xword_t n) const;
    bitstr_t mid(xword_t first) const;
    bitstr_t mid(xword_t first, xword_t count) const;
    bitstr_t& extract(const bitstr_t& src, xword_t first, xword_t count);

    void shiftlt(xword_t first, xword_t n, bool bit);
    void shiftrt(xword_t last, xword_t n, bool bit);
    void rotatelt(xword_t first, xword_t n);
    void rotatert(xword_t last, xword_t n);

    xword_t find(bool bit, xword_t start) const;
    xword_t rfind(bool bit, xword_t start) const;
    xword_t find(const bitstr_t& pattern, xword_t start) const;
    xword_t rfind(const bitstr_t& pattern, xword_t start) const;
    xword_t counteach(bool bit) const;
    xword_t counteach(const bitstr_t& pattern) const;

    xword_t remove(xword_t first, xword_t count);
    xword_t removeach(const bitstr_t& pattern);
    void extend(xword_t n, bool bit);
    xword_t insert(xword_t pos, const bitstr_t& src);
    void replace(xword_t first, xword_t count, const bitstr_t& src);
    xword_t replaceach(const bitstr_t& from, const bitstr_t& to);
    void reverse();
    bitstr_t& append(const bitstr_t& src);
    bitstr_t& join(const bitstr_t& a, const bitstr_t& b);
    bitstr_t& replicate(const bitstr_t& src, xword_t n);

    const word1_t* getbitsdata() const;

    bool serialize(packetbuf_t& buf, bool append) const;
    bool deserialize(const packetbuf_t& buf, xword_t& pos);

    // Raises 0x80000007 unless k is below the count.
    void chkindex(xword_t k) const;
    // Raises 0x80000007 unless first < size and count > 0; cuts count to
    // size - first.
    static void chkrange(xword_t size, xword_t first, xword_t& count);

protected:
    // Moves count bits from position from to position to inside this string;
    // overlapping ranges behave as a move.
    void copybits(xword_t to, xword_t from, xword_t count);
    // Writes bit into positions first .. first + count - 1, no checks.
    void fillbits(xword_t first, xword_t count, bool bit);

private:
    // The count after chkhasdata (0x80000002 without a block).
    xword_t needsize() const;
    // Sets the count word, growing the storage when needed; n >= 1.
    void putsize(xword_t n);
    const word1_t* bits() const { return gethdl() + 4; }
    word1_t* wbits() { return getptr() + 4; }
    static bool rdbit(const word1_t* b, xword_t k) { return (b[k >> 3] >> (k & 7)) & 1; }
    static void wrbit(word1_t* b, xword_t k, bool v)
    {
        if (v)
            b[k >> 3] = word1_t(b[k >> 3] | (1u << (k & 7)));
        else
            b[k >> 3] = word1_t(b[k >> 3] & ~(1u << (k & 7)));
    }
    // The pattern's bits equal this string's bits from p on; p + m <= count.
    bool matchat(const bitstr_t& pattern, xword_t p) const;
    // The highest p <= limit at which the pattern occurs, or npos.
    xword_t findbelow(const bitstr_t& pattern, xword_t limit) const;
    // Combines o into this bit by bit: 0 OR, 1 AND, 2 XOR.
    bitstr_t& combine(const bitstr_t& o, int op);
    // Reverses positions first .. first + count - 1.
    void reverserange(xword_t first, xword_t count);
    // Rebuilds the string with every occurrence at the sorted positions at
    // replaced by to's bits (none when to has no bits).
    void rebuild(const xword_t* at, xword_t r, xword_t m, const bitstr_t& to);
};

bitstr_t operator|(const bitstr_t& a, const bitstr_t& b);
bitstr_t operator&(const bitstr_t& a, const bitstr_t& b);
bitstr_t operator^(const bitstr_t& a, const bitstr_t& b);
bitstr_t operator+(const bitstr_t& a, const bitstr_t& b);

} // namespace brm
