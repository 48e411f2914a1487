// adtbuf: the framework's growable byte buffer and its shared block. A
// buffer_t holds one reference to a bufferimpl_t, copies it only before it
// writes into a shared one, and is the base of the bit strings, the cipher,
// the file compressor, the serialization buffer and text (string_t).
//
// Serialized form of a buffer, inside a packetbuf_t:
//
//   offset  size   field  meaning
//   0       4      size   xword_t in the packet's byte order: bytes that follow
//                         (0 for an empty buffer, and then nothing follows)
//   4       size   bytes  the raw bytes, never reordered
#pragma once

#include "brumel/core/adtaim.h"
#include "brumel/core/adtjar.h"

namespace brm {

class packetbuf_t;

// The shared block: an atomic holder count (holdcount_t), the number of
// data bytes and the data, each a separate process-heap allocation. A block
// always holds at least one byte; "no block" is a null pointer. The data has
// room (capacity) for at least its size: growth past the room doubles it, so
// that a block grown in small steps costs amortised constant time per byte,
// and a shrink keeps the room. Every operation is a static member that takes
// the handle by reference, so that it can replace a shared block by a
// private copy before a write.
class bufferimpl_t : public baseimpl_t {
public:
    static bufferimpl_t* make(xword_t n);
    static bufferimpl_t* make(bufferimpl_t* block);
    static void unmake(bufferimpl_t*& block);
    // Adds a reference; releasing one clears the handle first and frees the
    // block with its last reference.
    static void addref(bufferimpl_t* block) { make(block); }
    static void subref(bufferimpl_t*& block);
    static void divorce(bufferimpl_t*& block);
    static void assign(bufferimpl_t*& block, bufferimpl_t* other);
    static word1_t* getrefaddr(bufferimpl_t*& block);
    static const word1_t* getaddr(const bufferimpl_t* block) { return block->m_data; }
    static xword_t getsize(const bufferimpl_t* block) { return block->m_size; }
    static xword_t getcapacity(const bufferimpl_t* block) { return block->m_capacity; }
    // Adds n bytes of unset value to the size of a private block with room
    // for them and answers the first.
    static word1_t* extend(bufferimpl_t* block, xword_t n)
    {
        word1_t* p = block->m_data + block->m_size;
        block->m_size += n;
        return p;
    }
    static xword_t getrefc(const bufferimpl_t* block) { return jar_t::countblock(block); }
    static bool testhandle(const bufferimpl_t* block, const void* p);
    // Resizes to n bytes (none releases the block); added bytes read as
    // zero, or are left unset for a writer that fills them at once.
    static void alterbuf(bufferimpl_t*& block, xword_t n, bool movable, bool zero = true);

    static void filldata(void* p, xword_t n, word1_t byte);
    static void copydata(void* dst, const void* src, xword_t n);
    static bias_t comparedata(const void* p, const void* q, xword_t n);

private:
    friend class jar_t;
    holdcount_t refc;
    xword_t m_size = 0;
    xword_t m_capacity = 0; // bytes the data has room for
    word1_t* m_data = nullptr;
};

// A growable byte buffer over one shared block, or empty (no block: empty
// and "without data" are one state, and a held block is never of size 0).
// Reads never copy; every member that hands out a writable pointer or
// changes the bytes first makes the block private. A buffer object belongs
// to one thread at a time; the holder count of its block is atomic, so
// copies of one buffer (a static sample's, say) may be made and dropped on
// several threads at once.
class buffer_t : public object_t, public system_t {
public:
    BRM_SELFDESC(tid_buffer, virtual)

    static const buffer_t& sample();

    buffer_t() = default;
    explicit buffer_t(xword_t n);
    buffer_t(const buffer_t& other);
    buffer_t(const void* p, xword_t n);
    buffer_t(const buffer_t& src, xword_t off, xword_t count);
    virtual ~buffer_t();

    buffer_t& operator=(const buffer_t& other);
    buffer_t& operator+=(const buffer_t& src);

    bool hasdata() const { return m_block != nullptr; }
    xword_t getsize() const { return m_block ? bufferimpl_t::getsize(m_block) : 0; }
    // Bytes the block has room for before it must move (0 without a block).
    xword_t getcapacity() const { return m_block ? bufferimpl_t::getcapacity(m_block) : 0; }
    xword_t getrefc() const { return m_block ? bufferimpl_t::getrefc(m_block) : 0; }
    // Asks for the block to be brought near the processor ahead of a copy,
    // which changes its holder count. Written as an instruction the
    // optimiser keeps: it drops __builtin_prefetch in loops of them.
    void prefetchblock() const
    {
#if defined(__x86_64__)
        if (m_block)
            asm volatile("prefetcht0 %0" : : "m"(*reinterpret_cast<const char*>(m_block)));
#else
        __builtin_prefetch(m_block);
#endif
    }
    void chkhasdata() const;
    const word1_t* gethdl() const;
    const word1_t* getaddr() const { return gethdl(); }
    const word1_t* getconstdata() const { return gethdl(); }
    word1_t* getptr();
    word1_t* getunsafeptr();
    bool ishosting(const void* p) const;
    void divorce();
    // The bytes hold no nested block: detaching is divorcing.
    void detach() { divorce(); }

    word1_t* allocate(xword_t n, bool movable);
    word1_t* allocmin(xword_t n, bool movable);
    word1_t* allocmax(xword_t n, bool movable);
    void deallocate();

    bool loadfrom(const void* p, xword_t n);
    bool saveto(void* p, xword_t& n) const;
    void copyto(buffer_t& dst, bool movable) const;
    void copyfrom(const buffer_t& src, bool movable);
    void copydata(const buffer_t& src, xword_t off, xword_t count, bool movable);
    void append(const buffer_t& src, bool movable);
    void append(const buffer_t& src, xword_t off, xword_t count, bool movable);
    void prepend(const buffer_t& src, bool movable);
    void prepend(const buffer_t& src, xword_t off, xword_t count, bool movable);
    void reverse();
    void fill(word1_t byte);

    static void copymem(void* dst, const void* src, xword_t n) { bufferimpl_t::copydata(dst, src, n); }
    static void fillmem(void* p, xword_t n, word1_t byte) { bufferimpl_t::filldata(p, n, byte); }
    static bias_t comparemem(const void* p, const void* q, xword_t n) { return bufferimpl_t::comparedata(p, q, n); }

    bias_t comparewith(const buffer_t& other) const;

    // Writes the size and the bytes behind what pb holds; false (nothing
    // written) when append is false.
    bool serialize(packetbuf_t& pb, bool append) const;
    // Reads the form at off and advances off past it. A size beyond the
    // packet takes the bytes it holds.
    bool deserialize(const packetbuf_t& pb, xword_t& off);

    // The block compressor (adtbuf.zip.cpp): the whole content becomes one
    // compressed block, and a block the bytes it was made from. An empty
    // buffer stays empty and answers true. decompress answers false for a
    // block it cannot decode or that would give more than limit bytes
    // (callers decoding outside bytes pass their own bound: a block size, a
    // packet cap), and the content is then unspecified.
    static constexpr xword_t unziplimit = 0x100000;
    bool compress();
    bool decompress(xword_t limit = unziplimit);
    // dst first shares this buffer's block; this buffer keeps its bytes.
    bool compinto(buffer_t& dst) const;
    bool decompinto(buffer_t& dst, xword_t limit = unziplimit) const;

protected:
    // The compressor's stages, src into dst (dobwt and unbwt in place):
    // run-length, Burrows-Wheeler, move-to-front and arithmetic coding.
    static bool dorle(const buffer_t& src, buffer_t& dst);
    static bool unrle(const buffer_t& src, buffer_t& dst);
    static bool dobwt(buffer_t& b);
    static bool unbwt(buffer_t& b);
    static bool domtf(const buffer_t& src, buffer_t& dst);
    static bool unmtf(const buffer_t& src, buffer_t& dst);
    static bool doari(const buffer_t& src, buffer_t& dst);
    static bool unari(const buffer_t& src, buffer_t& dst);

    // Called with true each time a writable pointer to the bytes is handed
    // out and with false each time the buffer releases its block.
    virtual void trackrefaddr(bool) {}

    word1_t* getrefaddr() { return getptr(); }

    // Grows the buffer by n bytes and answers the first new byte, for a
    // writer that sets them all at once: their values are unset.
    word1_t* extend(xword_t n)
    {
        if (m_block && bufferimpl_t::getrefc(m_block) == 1 &&
            n <= bufferimpl_t::getcapacity(m_block) - bufferimpl_t::getsize(m_block)) {
            trackrefaddr(true);
            return bufferimpl_t::extend(m_block, n);
        }
        return grow(n, true);
    }

    bufferimpl_t* getblock() const { return m_block; }

private:
    // Grows the buffer by n bytes, their values unset, and answers the first
    // new byte.
    word1_t* grow(xword_t n, bool movable);
    // The count of bytes of src from off, cut at its end (0 when off is past it).
    static xword_t rangeof(const buffer_t& src, xword_t off, xword_t count);

    bufferimpl_t* m_block = nullptr;
};

} // namespace brm
