// adtpbf: slot pools. poolbuf_t hands out up to 255 equal slots of one
// block of a buffer_t in constant time, chaining its free slots through
// their first byte; pool_t is a growable pool, a doubly linked list of
// pool buffers that adds a new one whenever all are full. Slots are raw
// pointers into the blocks and come back by the same pointers.
//
// The block of a pool buffer (slot count x slot size bytes):
//
//   offset        size       field  meaning
//   i x size      size       slot i the first byte of a free slot holds the
//                                   number of the next free slot (the last
//                                   one the slot count); a handed-out slot
//                                   starts with 0
#pragma once

#include "brumel/containers/adtsdl.h"
#include "brumel/containers/adtset.h"

namespace brm {

// At most 255 slots of one size in one block, or no block while no slot is
// handed out. Owns its block through the buffer; the used marks say which
// slots are handed out. Attributes: 1 liberal (the block is kept when the
// last slot comes back), 2 sharable (copies share the block until one
// writes; otherwise a copy is made private at once). One thread at a time.
class poolbuf_t : public buffer_t, public ordered_t<poolbuf_t> {
public:
    BRM_SELFDESC(tid_poolbuf, override)

    static constexpr xword_t liberal = 1;
    static constexpr xword_t sharable = 2;
    static constexpr xword_t maxext = 255;

    static const poolbuf_t& sample();
    // The slots and the map of used ones each get a private block.
    void detach()
    {
        buffer_t::detach();
        m_used.detach();
    }
    static xword_t getmaxext() { return maxext; }

    explicit poolbuf_t(bool share = false);
    poolbuf_t(xword_t size, xword_t count, bool share);
    poolbuf_t(const poolbuf_t& o);
    poolbuf_t(const poolbuf_t& o, bool share);
    ~poolbuf_t() override = default;
    poolbuf_t& operator=(const poolbuf_t& o);

    // A zero-filled free slot, or null when every slot is handed out.
    void* acquire();
    // Gives slot p back and nils p; false (nothing changed) when p is not
    // in the block or its slot is not handed out.
    bool release(void*& p);
    void releaseall();
    // A size or count of 0 keeps the current one; the block is freed.
    void reset(xword_t size, xword_t count);

    bool issharable() const { return (m_attrs & sharable) != 0; }
    bool getliberal() const { return (m_attrs & liberal) != 0; }
    void setliberal(bool on) { m_attrs = on ? (m_attrs | liberal) : (m_attrs & ~liberal); }
    xword_t getused() const { return m_count - m_free; }
    xword_t getavail() const { return m_free; }
    xword_t getnbytes() const { return m_count * m_size; }
    // 1 below the block's start, 3 above its end address, 2 otherwise.
    bias_t testhandle(const void* p) const;

    bias_t comparewith(const poolbuf_t& o) const;

protected:
    bool isfull() const { return m_free == 0; }
    bool isempty() const { return m_free == m_count; }
    bool isslotused(xword_t n) const { return m_used.hasmember(n); }
    // 0x80000007 when count is 0 or above 255, then when size is 0.
    static void chkparams(xword_t size, xword_t count);
    const word1_t* gethead(const word1_t*& end) const;
    // Frees every slot: marks cleared, chain rebuilt, the block zero-filled
    // first when zero is set.
    void initialize(bool zero);
    bool releaseslot(void*& p);

private:
    xword_t m_attrs = 0;
    xword_t m_size = 1;
    xword_t m_count = maxext;
    xword_t m_free = maxext;
    xword_t m_head = 0;
    bitset_t m_used{maxext};
};

// A pool that never runs out: a doubly linked list of pool buffers of one
// slot size, walked from the head, to which a new buffer of 255 slots is
// appended when all are full. Buffers are never removed; reset empties
// them. Attributes as for poolbuf_t; the buffers it makes are not liberal.
class pool_t : public dlist_t {
public:
    BRM_SELFDESC(tid_pool, override)

    static const pool_t& sample();

    pool_t() = default;
    pool_t(xword_t size, xword_t capacity, bool share);
    pool_t(const pool_t& o);
    pool_t(const pool_t& o, bool share);
    ~pool_t() override = default;
    pool_t& operator=(const pool_t& o);

    void* acquire();
    bool release(void*& p);
    void releaseall();
    // A size of 0 keeps the current one; every buffer is reset to it.
    void reset(xword_t size);
    void getstats(xword_t& avail, xword_t& used) const;

    bool issharable() const { return (m_attrs & poolbuf_t::sharable) != 0; }
    bool getliberal() const { return (m_attrs & poolbuf_t::liberal) != 0; }
    void setliberal(bool on) { m_attrs = on ? (m_attrs | poolbuf_t::liberal) : (m_attrs & ~poolbuf_t::liberal); }

private:
    poolbuf_t& bufat(const pos_t& p);
    const poolbuf_t& bufat(const pos_t& p) const;

    xword_t m_attrs = 0;
    xword_t m_size = 4;
};

} // namespace brm
