// adtsbf: the stream window buffer, strmbuf_t: a byte buffer that mirrors a
// window of a file or stream. The window starts at a 64-bit file position;
// the buffer keeps a position inside the window (bpos), a count of bytes, a
// high-water mark below which the bytes are valid, and 32 flags for its
// owner. It only keeps these numbers consistent: the buffered I/O engine
// (adtfil) reads and writes the file.
#pragma once

#include "brumel/core/adtbuf.h"

namespace brm {

// The window's bytes are the buffer's (its size is the window size).
// Invariants kept by the setters: bpos and count never exceed the size; the
// mark is raised to any bpos or count that passes it. Copies share the bytes
// and copy the numbers. Comparable by the bytes alone; not serializable.
class strmbuf_t : public buffer_t {
public:
    BRM_SELFDESC(tid_strmbuf, override)

    strmbuf_t() = default;
    strmbuf_t(const strmbuf_t& other) = default;
    strmbuf_t& operator=(const strmbuf_t& other) = default;
    // A window of size zero bytes at fpos.
    strmbuf_t(xword_t size, ucard_t fpos);
    // Shares the bytes; count is their size, mark, flags and bpos 0.
    strmbuf_t(const buffer_t& bytes, ucard_t fpos);
    ~strmbuf_t() override = default;

    static const strmbuf_t& sample();

    xword_t getcount() const { return m_count; }
    xword_t getmark() const { return m_mark; }
    xword_t getbpos() const { return m_bpos; }
    ucard_t getfpos() const { return m_fpos; }
    xword_t getflags() const { return m_flags; }
    void setflags(xword_t flags) { m_flags = flags; }
    // 1 shifted left by i; 0x80000007 for i of 32 or more.
    static xword_t getmask(xword_t i);
    bool getflag(xword_t i) const { return (m_flags & getmask(i)) != 0; }
    void setflag(xword_t i, bool on);

    // fpos + bpos and fpos + mark.
    ucard_t getpos() const { return m_fpos + m_bpos; }
    ucard_t getendp() const { return m_fpos + m_mark; }
    // Bytes that can still be written from bpos; valid bytes after bpos.
    xword_t getroom() const { return getsize() - m_bpos; }
    xword_t getavail() const { return m_mark > m_bpos ? m_mark - m_bpos : 0; }

    // False, changing nothing, beyond the size.
    bool setbpos(xword_t n);
    bool setcount(xword_t n);
    // A new fpos: the mark becomes the larger of count and bpos (nothing
    // when p is the current fpos).
    void setfpos(ucard_t p);
    // setbpos(n), then, when that succeeded, setfpos(p).
    bool setfbpos(ucard_t p, xword_t n);
    bool forward(xword_t n);
    bool backward(xword_t n);
    bool stretchbpos(xword_t n) { return m_bpos < n ? setbpos(n) : true; }
    bool stretchcount(xword_t n) { return m_count < n ? setcount(n) : true; }
    // Resizes the bytes, keeping them (0 leaves none); the numbers stay.
    void setsize(xword_t n);

    bool isindex(xword_t i) const { return i < m_mark && i < getsize(); }
    // 0x80000007 unless isindex(i).
    void chkindex(xword_t i) const;
    word1_t getbyte(xword_t i) const;
    // Makes the bytes private first.
    void setbyte(xword_t i, word1_t b);
    const buffer_t& getbuffer() const { return *this; }

    bias_t comparewith(const strmbuf_t& other) const { return buffer_t::comparewith(other); }

protected:
    // Re-bases the window at fpos with bpos 0 and extent bytes valid (count
    // and mark both extent, cut to the size).
    void rebase(ucard_t fpos, xword_t extent);

    word1_t* getfptr() { return getptr(); }
    const word1_t* getfhdl() const { return gethdl(); }
    word1_t* getbptr() { return getptr() + m_bpos; }
    const word1_t* getbhdl() const { return gethdl() + m_bpos; }

private:
    xword_t m_count = 0;
    xword_t m_mark = 0;
    xword_t m_flags = 0;
    xword_t m_bpos = 0;
    ucard_t m_fpos = 0;
};

} // namespace brm
