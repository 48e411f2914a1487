// adtpkt: the serialization buffer. Every framework value is written with
// serialize(packetbuf_t&, bool) and read back with
// deserialize(const packetbuf_t&, xword_t& pos) through one of these: a byte
// buffer (buffer_t) that also records a byte order, so that the same code
// writes native files, big-endian stream packets and little-endian headers.
// Streams, the object database and remote calls pack their values here.
//
// Plain values (ids 1-17) are written as fixed-width fields, reversed as a
// whole when the buffer is not native (its order is 1, big-endian, on this
// little-endian machine):
//
// | ids                 | type                                   | bytes |
// |---------------------|----------------------------------------|-------|
// | 1, 2, 6             | bool1_t, int1_t, word1_t               | 1     |
// | 3, 7                | int2_t, word2_t                        | 2     |
// | 4, 5, 8, 9, 10, 15  | int4_t, xint_t, word4_t, xword_t,      | 4     |
// |                     | float4_t (IEEE single), typeid_t       |       |
// | 13, 14              | hdl_t, ptr_t: the address's low 32 bits | 4     |
// | 11, 12, 16, 17      | float8_t, xfloat_t (IEEE double),      | 8     |
// |                     | card_t, ucard_t                        |       |
//
// A class value is exactly the bytes its type's serialize appends, inline,
// with no type id, length or end mark. A series is its elements back to
// back with no count. The buffer's own form:
//
// | offset | size | field                                            |
// |--------|------|--------------------------------------------------|
// | 0      | 4    | n: byte count (xword_t)                          |
// | 4      | n    | the bytes, never reordered                       |
// | 4+n    | 4    | flags (xword_t)                                  |
// | 8+n    | 4    | bits (xword_t)                                   |
// | 12+n   | 4    | order (xword_t): 0 native, 1 big, 2 little-endian |
//
// Readers trust nothing: every read is bounded by the bytes at hand, a bool
// byte other than 0 or 1 is refused, an address read back is an identity
// token only, and class values nest at most maxdepth deep.
#pragma once

#include "brumel/core/adtbuf.h"
#include "brumel/core/adtddt.h"

namespace brm {

// A byte buffer with a byte order, an owner's flag word and a word of marks
// (mark 1 is the valid mark). The block is shared on copy and made private
// before a write, as every buffer_t block is; a buffer belongs to one thread
// at a time. It holds no read position: every reader keeps its own.
class packetbuf_t : public buffer_t, public ordered_t<packetbuf_t> {
public:
    BRM_SELFDESC(tid_packetbuf, override)

    static constexpr xword_t validmark = 1;
    // How deep class values may nest when read (a union in a tuple in a
    // union ...); deeper input is refused.
    static constexpr xword_t maxdepth = 64;

    packetbuf_t() = default;
    packetbuf_t(const packetbuf_t& o);
    // Empty, of that order; valid sets the valid mark.
    packetbuf_t(byteorder_t order, bool valid = false);
    // Shares the source's block.
    packetbuf_t(const buffer_t& src, byteorder_t order);
    // n zero bytes (empty for 0).
    explicit packetbuf_t(xword_t n);
    // A copy of n bytes (empty for 0 or a null source).
    packetbuf_t(const void* src, xword_t n);
    // A copy of at most count of the source's bytes from `from`.
    packetbuf_t(const packetbuf_t& src, xword_t from, xword_t count);
    ~packetbuf_t() override = default;

    packetbuf_t& operator=(const packetbuf_t& o);

    xword_t getflags() const { return m_flags; }
    void setflags(xword_t mask, bool on) { m_flags = on ? (m_flags | mask) : (m_flags & ~mask); }
    bool hasflags(xword_t mask) const { return (m_flags & mask) != 0; }
    bool isvalid() const { return hasbits(validmark); }
    void validate() { setbits(validmark, true); }
    void invalidate() { setbits(validmark, false); }
    byteorder_t getorder() const { return m_order; }
    void setorder(byteorder_t order) { m_order = order; }

    // The recorded order, or the machine's when it is 0.
    byteorder_t geteffectiveorder() const { return m_order == bo_native ? system_t::getbyteorder() : m_order; }
    // Recorded order 0 or the machine's: bytes are never reversed.
    bool isnative() const { return geteffectiveorder() == system_t::getbyteorder(); }
    // The effective order equals order (0 standing for the machine's).
    bool hasorder(byteorder_t order) const;
    // 0x8000000E unless hasorder(o.getorder()).
    void chkhasorder(const packetbuf_t& o) const;

    // Packing: append true adds behind the bytes, false replaces them. A
    // failed pack leaves the buffer as it was. 0x80000004 for a type without
    // a descriptor, 0x80000009 for a class that is not serializable.
    bool packfrom(const rvalue_t& v, bool append);
    // 0x80000002 for an empty series of a plain type.
    bool packfrom(const rseries_t& s, bool append);
    bool packfrom(const rvalue_t* values, xword_t n, bool append);
    bool packfrom(const rseries_t* series, xword_t n, bool append);
    // The values held by a series of unions, each in its own type; false
    // when the series is not of unions, 0x80000004 for an empty union.
    bool packunion(const rseries_t& unions, bool append);
    // Reorders the bytes in place, as an array of plain values of type t,
    // from the effective order into order; the recorded order stays.
    bool packas(typeid_t t, byteorder_t order);

    // Unpacking at pos, which advances over what was read. A failed read
    // leaves pos after the last value read; a plain value that does not fit
    // leaves it where it was. A class reader that raises on what it read
    // gives false; 0x80000009 for a target type that is not serializable.
    bool unpackinto(const lvalue_t& t, xword_t& pos) const;
    // A plain series stops with true when the bytes run out, the elements
    // not reached keeping their values.
    bool unpackinto(const lseries_t& s, xword_t& pos) const;
    // n targets in order; rewind reads each from the start of the buffer.
    bool unpackinto(const lvalue_t* targets, xword_t n, xword_t& pos, bool rewind) const;
    bool unpackinto(const lseries_t* targets, xword_t n, xword_t& pos, bool rewind) const;
    // Values into a series of unions, each by the type it already holds.
    bool unpackunion(const lseries_t& unions, xword_t& pos) const;

    // Raw bytes: append them, or share the source's block (append false).
    void injectbuf(const buffer_t& src, bool append);
    void injectbuf(const buffer_t& src, xword_t from, xword_t count, bool append);
    // Fills target, sized by the caller, with the bytes from pos (fewer
    // when this buffer ends first, none when pos is at the end); pos then
    // advances by the size target had.
    void ejectbuf(buffer_t& target, xword_t& pos) const;
    void setbuffer(const buffer_t& src);
    const buffer_t& getbuffer() const { return *this; }
    // Pointers to byte pos: 0x80000002 on an empty buffer, 0x80000007 past
    // the end. getasp makes the block private first.
    word1_t* getasp(xword_t pos);
    const word1_t* getash(xword_t pos) const;

    // The buffer operations that demand the same order (0x8000000E).
    void copyfrom(const packetbuf_t& src, bool movable);
    void copydata(const packetbuf_t& src, xword_t from, xword_t count, bool movable);
    void append(const packetbuf_t& src, bool movable);
    void prepend(const packetbuf_t& src, bool movable);
    packetbuf_t& operator+=(const packetbuf_t& src);

    // By recorded order (signed), then by the bytes; flags and bits take no
    // part.
    bias_t comparewith(const packetbuf_t& o) const;

    bool serialize(packetbuf_t& pb, bool append) const;
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

    // The block compressor over the bytes (compress and decompress come from
    // buffer_t); the into forms first make the target a copy of this buffer,
    // order and flags included.
    using buffer_t::compinto;
    using buffer_t::decompinto;
    bool compinto(packetbuf_t& target) const
    {
        target = *this;
        return target.compress();
    }
    bool decompinto(packetbuf_t& target, xword_t limit = unziplimit) const
    {
        target = *this;
        return target.decompress(limit);
    }

    static const packetbuf_t& sample();

protected:
    bool hasbits(xword_t mask) const { return (m_bits & mask) != 0; }
    void setbits(xword_t mask, bool on) { m_bits = on ? (m_bits | mask) : (m_bits & ~mask); }
    // The block holds at least pos + len bytes.
    bool isvalid(xword_t pos, xword_t len) const;

private:
    // The serialized width of a plain type id (the type table's width
    // column), 0 for any other id.
    static constexpr xword_t getplainwidth(typeid_t t) { return plainwidth(t); }
    // An empty buffer of this order and valid mark, for nesting.
    packetbuf_t nested() const;
    // Appends or replaces by the bytes of src.
    void place(const buffer_t& src, bool append);
    // p lies inside this buffer object.
    bool overlaps(const void* p) const;
    // Appends the form of the class value v, in place.
    bool packclass(const curator_t& d, const rvalue_t& v);
    // One plain value of type t and wire width w into w bytes at dst (both
    // inline: they run once for every plain value).
    void putplain(word1_t* dst, const void* src, typeid_t t, xword_t w) const;
    // One plain value of width w at pos into dst; false when it does not fit
    // or is not a value of the type.
    bool getplain(void* dst, typeid_t t, xword_t w, xword_t& pos) const;
    bool unpackclass(const curator_t& d, const lvalue_t& t, xword_t& pos) const;

    xword_t m_flags = 0; // the owner's
    xword_t m_bits = 0;  // marks; validmark
    byteorder_t m_order = bo_native;
};

} // namespace brm
