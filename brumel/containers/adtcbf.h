// adtcbf: two byte buffers with bookkeeping over buffer_t. A cell
// (cellbuf_t) knows where it belongs: the position of its page in a store,
// whether it was written and whether it is valid; the page cache of the
// database's cellar file keeps its pages in cells. A data buffer
// (databuf_t) is read and written field by field under a record map: a
// cursor walks the buffer, inject and extract move plain values at the
// cursor, apply skips fields, and a stack of saved cursor values lets a
// caller come back to record starts and seek from them.
#pragma once

#include "brumel/core/adtbuf.h"
#include "brumel/containers/adtstk.h"
#include "brumel/containers/adttag.h"

#include <vector>

namespace brm {

// A buffer with a 64-bit spot (all ones is the bad spot), a free flag word
// for its owner and two attribute bits: modified (1), set by every
// writable access to the bytes, and valid (2). Cells compare by their
// spots. Comparable (type 120).
class cellbuf_t : public buffer_t, public ordered_t<cellbuf_t> {
public:
    BRM_SELFDESC(tid_cellbuf, override)

    static constexpr ucard_t badspot = ~ucard_t(0);
    static constexpr xword_t modified = 1;
    static constexpr xword_t valid = 2;

    cellbuf_t() = default;
    cellbuf_t(const cellbuf_t& o) = default;
    explicit cellbuf_t(const buffer_t& b) : buffer_t(b) {}
    explicit cellbuf_t(xword_t size) : buffer_t(size) {}
    cellbuf_t(const void* bytes, xword_t length) : buffer_t(bytes, length) {}
    cellbuf_t(const cellbuf_t& cell, xword_t first, xword_t count) : buffer_t(cell, first, count) {}
    cellbuf_t(ucard_t spot, bool modified, bool valid);
    ~cellbuf_t() override = default;

    cellbuf_t& operator=(const cellbuf_t& o) = default;
    cellbuf_t& operator+=(const cellbuf_t& cell)
    {
        append(cell, true);
        return *this;
    }

    xword_t getflags() const { return m_flags; }
    void setflags(xword_t mask, bool on) { m_flags = on ? (m_flags | mask) : (m_flags & ~mask); }
    bool hasflags(xword_t mask) const { return (m_flags & mask) != 0; }

    ucard_t getspot() const { return m_spot; }
    void setspot(ucard_t spot) { m_spot = spot; }
    bool hasbadspot() const { return m_spot == badspot; }
    bool isdirty() const { return (m_attributes & modified) != 0; }
    void setmodified() { m_attributes |= modified; }
    void setclean() { m_attributes &= ~modified; }
    bool isvalid() const { return (m_attributes & valid) != 0; }
    void validate() { m_attributes |= valid; }
    void invalidate() { m_attributes &= ~valid; }

    const buffer_t& getbuffer() const { return *this; }
    void setbuffer(const buffer_t& b) { buffer_t::operator=(b); }
    // The address of byte offset: writable (the cell becomes modified) or
    // read-only; 0x80000002 without bytes, 0x80000007 past the last byte.
    word1_t* getasp(xword_t offset);
    const word1_t* getash(xword_t offset) const;

    // The buffer operations with the other cell's bytes; spot and bits are
    // the cell's own.
    void copyfrom(const cellbuf_t& cell, bool movable) { buffer_t::copyfrom(cell, movable); }
    void copydata(const cellbuf_t& cell, xword_t first, xword_t count, bool movable)
    {
        buffer_t::copydata(cell, first, count, movable);
    }
    void append(const cellbuf_t& cell, bool movable) { buffer_t::append(cell, movable); }
    void prepend(const cellbuf_t& cell, bool movable) { buffer_t::prepend(cell, movable); }

    // By spot, unsigned.
    bias_t comparewith(const cellbuf_t& o) const;
    // By the bytes.
    bias_t comparedata(const cellbuf_t& o) const { return buffer_t::comparewith(o); }

    static constexpr bool memsetable() { return false; }
    static constexpr bool comparable() { return true; }
    static constexpr bool serializable() { return false; }

    static const cellbuf_t& sample();

protected:
    // Every writable access marks the cell modified.
    void trackrefaddr(bool) override { setmodified(); }
    // The buffer holds at least offset + count bytes.
    bool isvalid(xword_t offset, xword_t count) const;

private:
    xword_t m_flags = 0;
    xword_t m_attributes = 0; // modified, valid
    ucard_t m_spot = 0;
};

// A buffer read and written field by field under a record map (type 121).
// Entry i of the map is {byte offset of field i within the record, extent
// {element size, element count}}; the entries are contiguous. The cursor is
// the offset of the next read or write; the stack of saved cursor values
// is never empty, its bottom entry being 0. Values move as raw bytes in the
// machine's order. Comparable by the bytes.
class databuf_t : public buffer_t, public ordered_t<databuf_t> {
public:
    BRM_SELFDESC(tid_databuf, override)

    static constexpr xword_t dirty = 1;
    static constexpr xword_t valid = 2;

    databuf_t();
    databuf_t(bool valid, bool dirty);
    // Buffer, map, stat, attributes and map size; the cursor and the stack
    // start afresh.
    databuf_t(const databuf_t& o);
    ~databuf_t() override = default;

    // Everything, the cursor and the stack included.
    databuf_t& operator=(const databuf_t& o) = default;

    xword_t getstat() const { return m_stat; }
    void setstat(xword_t mask, bool on) { m_stat = on ? (m_stat | mask) : (m_stat & ~mask); }
    bool hasstat(xword_t mask) const { return (m_stat & mask) != 0; }
    bool isdirty() const { return (m_attributes & dirty) != 0; }
    void clean() { m_attributes &= ~dirty; }
    bool isvalid() const { return (m_attributes & valid) != 0; }
    void validate() { m_attributes |= valid; }
    void invalidate() { m_attributes &= ~valid; }
    // The address of byte offset, writable (the buffer becomes dirty) or
    // read-only; 0x80000002 without bytes, 0x80000007 past the last byte.
    word1_t* getasp(xword_t offset);
    const word1_t* getash(xword_t offset) const;

    // Maps: each replaces the map only when the whole input is accepted.
    // A tag table of xword_t offsets tagged with pos_t extents, contiguous.
    bool setmap(const tags_t& map);
    // Field sizes (xword_t, at most 8), one element each.
    bool setsizemap(const rseries_t& sizes);
    // Plain type ids, one element each.
    bool settypemap(const rseries_t& types);
    // Empties the map; the map size becomes 0.
    void resetmap();
    const tags_t& getmap() const { return m_map; }
    xword_t getmapsz() const { return m_mapsize; }

    xword_t getcursor() const { return m_cursor; }
    void restart();
    bool atbod() const { return m_cursor == 0; }
    bool ateod() const { return m_cursor >= getsize(); }
    // The bytes of fields a..b: 0x80000007 unless a <= b < entries.
    xword_t getdistance(xword_t a, xword_t b) const;
    // Skip field i, or n times fields a..b; false (and the cursor stays)
    // past the end of the buffer.
    bool apply(xword_t i);
    bool apply(xword_t a, xword_t b, xword_t n);

    // Move field i at the cursor and advance it. False, nothing moved, for
    // an entry beyond the map, a value that is not plain or of another
    // size or count, or a field past the end of the buffer.
    bool inject(xword_t i, const void* bytes);
    bool inject(xword_t i, const rvalue_t& v);
    bool inject(xword_t i, const rseries_t& s);
    bool extract(xword_t i, void* bytes);
    bool extract(xword_t i, const lvalue_t& t);
    bool extract(xword_t i, const lseries_t& s);

    void push();
    // 0x80000020 with only the bottom entry; the cursor stays.
    void pop();
    void updatestk();
    void pushin(pos_t& top);
    // Removes the entries from the top down to and including the one at
    // pos, pushes its value again and answers the new top in pos.
    void poptill(pos_t& pos);
    // The cursor to the top entry + n x getdistance(a, b), when that lies
    // within the buffer.
    bool stkseek(xword_t a, xword_t b, xword_t n);

    static constexpr bool memsetable() { return false; }
    static constexpr bool comparable() { return true; }
    static constexpr bool serializable() { return false; }

    static const databuf_t& sample();
    // The bytes, the tag map and the saved-state stack each get private blocks.
    void detach()
    {
        buffer_t::detach();
        m_map.detach();
        m_stack.detach();
    }

protected:
    // The writable bytes; the buffer becomes dirty.
    word1_t* getptr();

private:
    // Entry i: its element size and count; false beyond the map.
    bool extentof(xword_t i, xword_t& size, xword_t& count) const;
    // n bytes fit at the cursor.
    bool fits(ucard_t n) const { return ucard_t(m_cursor) + n <= getsize(); }
    bool move(xword_t i, void* out, const void* in);
    // The new map from entries {size, count} in order.
    bool buildmap(const std::vector<pos_t>& extents);
    xword_t topvalue() const;

    tags_t m_map;
    xword_t m_stat = 0;
    xword_t m_attributes = 0; // dirty, valid
    xword_t m_mapsize = 0;
    xword_t m_cursor = 0;
    stack_t m_stack;
};

} // namespace brm
