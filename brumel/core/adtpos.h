// adtpos: positions, the small value classes that name a place inside a
// container or a storage area without owning anything. Node pools, lists,
// trees and maps hand out pos_t; cursors are pospos_t; files and cell heaps
// use spoff_t, hdloff_t and ptroff_t. All six are copied as plain values and
// have no virtual operations.
//
// Serialized forms (each field in the packet buffer's byte order, no header):
//
// | class     | offset | size | field                                 |
// |-----------|--------|------|---------------------------------------|
// | pos_t     | 0      | 4    | segment (xword_t)                     |
// |           | 4      | 4    | offset (xword_t)                      |
// | poslot_t  | 0      | 8    | pos (pos_t form)                      |
// |           | 8      | 4    | slot (xword_t)                        |
// | pospos_t  | 0      | 8    | hi (pos_t form)                       |
// |           | 8      | 8    | lo (pos_t form)                       |
// | spoff_t   | 0      | 8    | spot (ucard_t)                        |
// |           | 8      | 4    | offset (xword_t)                      |
// | hdloff_t  | 0      | 4    | handle (hdl_t: the address's low half) |
// |           | 4      | 4    | offset (xword_t)                      |
// | ptroff_t  | 0      | 4    | pointer (ptr_t: the address's low half)|
// |           | 4      | 4    | offset (xword_t)                      |
//
// The address halves are addrtok_t: a handle read back from the form is an
// identity token only, compared and printed, never dereferenced.
#pragma once

#include "brumel/core/adtaim.h"

#include <cstdint>

namespace brm {

class packetbuf_t;

// A node of a paged pool or any other two-word place: {segment, offset}.
// Nil as soon as either word is all ones; the default value is nil.
class pos_t {
public:
    BRM_SELFDESC(tid_pos, plain)

    static constexpr xword_t nilword = 0xFFFFFFFFu;

    pos_t() = default;
    pos_t(xword_t segment, xword_t offset) : m_segment(segment), m_offset(offset) {}
    explicit pos_t(ucard_t card) { setascard(card); }

    xword_t getsegment() const { return m_segment; }
    xword_t getsegment(xword_t& offset) const
    {
        offset = m_offset;
        return m_segment;
    }
    xword_t getoffset() const { return m_offset; }
    void setsegment(xword_t segment) { m_segment = segment; }
    void setsegment(xword_t segment, xword_t offset)
    {
        m_segment = segment;
        m_offset = offset;
    }
    void setoffset(xword_t offset) { m_offset = offset; }

    ucard_t getascard() const { return (ucard_t(m_segment) << 32) | m_offset; }
    void setascard(ucard_t card)
    {
        m_segment = xword_t(card >> 32);
        m_offset = xword_t(card);
    }

    bool isnil() const { return m_segment == nilword || m_offset == nilword; }
    bool isnotnil() const { return !isnil(); }
    void chkisnil() const;
    void chkisnotnil() const;
    void nilify() { m_segment = m_offset = nilword; }
    static pos_t nil() { return pos_t(); }

    bool operator==(const pos_t& o) const { return m_segment == o.m_segment && m_offset == o.m_offset; }
    bool operator!=(const pos_t& o) const { return !(*this == o); }

    bias_t comparewith(const pos_t& o) const;
    static const pos_t& sample();
    bool serialize(packetbuf_t& pb, bool append) const;
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

private:
    xword_t m_segment = nilword;
    xword_t m_offset = nilword;
};

// A position with a slot number. Nil when its position is nil. nil() keeps
// slot 0 while nilify() sets the slot to all ones too: both are nil, and
// they are unequal.
class poslot_t {
public:
    BRM_SELFDESC(tid_poslot, plain)

    poslot_t() = default;
    poslot_t(const pos_t& pos, xword_t slot) : m_pos(pos), m_slot(slot) {}
    poslot_t(xword_t segment, xword_t offset, xword_t slot) : m_pos(segment, offset), m_slot(slot) {}

    const pos_t& getpos() const { return m_pos; }
    void setpos(const pos_t& pos) { m_pos = pos; }
    xword_t getslot() const { return m_slot; }
    void setslot(xword_t slot) { m_slot = slot; }
    pos_t getposlot(xword_t& slot) const
    {
        slot = m_slot;
        return m_pos;
    }
    void setposlot(const pos_t& pos, xword_t slot)
    {
        m_pos = pos;
        m_slot = slot;
    }
    void setposlot(xword_t segment, xword_t offset, xword_t slot) { setposlot(pos_t(segment, offset), slot); }

    bool isnil() const { return m_pos.isnil(); }
    bool isnotnil() const { return m_pos.isnotnil(); }
    void chkisnil() const { m_pos.chkisnil(); }
    void chkisnotnil() const { m_pos.chkisnotnil(); }
    void nilify()
    {
        m_pos.nilify();
        m_slot = pos_t::nilword;
    }
    static poslot_t nil() { return poslot_t(); }

    bool operator==(const poslot_t& o) const { return m_slot == o.m_slot && m_pos == o.m_pos; }
    bool operator!=(const poslot_t& o) const { return !(*this == o); }

    // Positions of different slots are not ordered: the result is 0.
    bias_t comparewith(const poslot_t& o) const;
    static const poslot_t& sample();
    bool serialize(packetbuf_t& pb, bool append) const;
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

private:
    pos_t m_pos;
    xword_t m_slot = 0;
};

// A cursor or range of two positions, high then low. Nil when high is nil.
class pospos_t {
public:
    BRM_SELFDESC(tid_pospos, plain)

    pospos_t() = default;
    pospos_t(const pos_t& hi, const pos_t& lo) : m_hi(hi), m_lo(lo) {}
    pospos_t(xword_t hiseg, xword_t hioff, xword_t loseg, xword_t looff) : m_hi(hiseg, hioff), m_lo(loseg, looff) {}

    const pos_t& gethi() const { return m_hi; }
    const pos_t& getlo() const { return m_lo; }
    pos_t gethilo(pos_t& lo) const
    {
        lo = m_lo;
        return m_hi;
    }
    void sethi(const pos_t& hi) { m_hi = hi; }
    void sethi(xword_t segment, xword_t offset) { m_hi = pos_t(segment, offset); }
    void setlo(const pos_t& lo) { m_lo = lo; }
    void setlo(xword_t segment, xword_t offset) { m_lo = pos_t(segment, offset); }
    void sethilo(const pos_t& hi, const pos_t& lo)
    {
        m_hi = hi;
        m_lo = lo;
    }
    void sethilo(xword_t hiseg, xword_t hioff, xword_t loseg, xword_t looff)
    {
        m_hi = pos_t(hiseg, hioff);
        m_lo = pos_t(loseg, looff);
    }

    bool isnil() const { return m_hi.isnil(); }
    bool isnotnil() const { return m_hi.isnotnil(); }
    void chkisnil() const { m_hi.chkisnil(); }
    void chkisnotnil() const { m_hi.chkisnotnil(); }
    void nilify()
    {
        m_hi.nilify();
        m_lo.nilify();
    }
    static pospos_t nil() { return pospos_t(); }

    bool operator==(const pospos_t& o) const { return m_hi == o.m_hi && m_lo == o.m_lo; }
    bool operator!=(const pospos_t& o) const { return !(*this == o); }

    bias_t comparewith(const pospos_t& o) const;
    static const pospos_t& sample();
    bool serialize(packetbuf_t& pb, bool append) const;
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

private:
    pos_t m_hi;
    pos_t m_lo;
};

// A 64-bit spot with an offset: a place in a file or a cell heap. No nil.
class spoff_t {
public:
    BRM_SELFDESC(tid_spoff, plain)

    spoff_t() = default;
    spoff_t(ucard_t spot, xword_t offset) : m_spot(spot), m_offset(offset) {}

    ucard_t getspot() const { return m_spot; }
    void setspot(ucard_t spot) { m_spot = spot; }
    xword_t getoffset() const { return m_offset; }
    void setoffset(xword_t offset) { m_offset = offset; }
    ucard_t getspoff(xword_t& offset) const
    {
        offset = m_offset;
        return m_spot;
    }
    void setspoff(ucard_t spot, xword_t offset)
    {
        m_spot = spot;
        m_offset = offset;
    }
    operator ucard_t() const { return m_spot; }

    bool operator==(const spoff_t& o) const { return m_spot == o.m_spot && m_offset == o.m_offset; }
    bool operator!=(const spoff_t& o) const { return !(*this == o); }

    bias_t comparewith(const spoff_t& o) const;
    static const spoff_t& sample();
    bool serialize(packetbuf_t& pb, bool append) const;
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

private:
    ucard_t m_spot = 0;
    xword_t m_offset = 0;
};

// A read-only address with a byte offset, the address kept as a token (it
// may have been read from a byte form). Nil when both words are 0; odd when
// the address is null and the offset is not.
class hdloff_t {
public:
    BRM_SELFDESC(tid_hdloff, plain)

    hdloff_t() = default;
    hdloff_t(addrtok_t hdl, xword_t offset) : m_hdl(hdl), m_offset(offset) {}

    addrtok_t gethdl() const { return m_hdl; }
    void sethdl(addrtok_t hdl) { m_hdl = hdl; }
    xword_t getoffset() const { return m_offset; }
    void setoffset(xword_t offset) { m_offset = offset; }
    addrtok_t gethdloff(xword_t& offset) const
    {
        offset = m_offset;
        return m_hdl;
    }
    void sethdloff(addrtok_t hdl, xword_t offset)
    {
        m_hdl = hdl;
        m_offset = offset;
    }
    // The address plus the offset, as a token.
    addrtok_t getloc() const { return m_hdl.plus(m_offset); }
    operator addrtok_t() const { return m_hdl; }

    bool isodd() const { return m_hdl.isnull() && m_offset != 0; }
    bool isnil() const { return m_hdl.isnull() && m_offset == 0; }
    bool isnotnil() const { return !isnil(); }
    void chkisnil() const;
    void chkisnotnil() const;
    void nilify()
    {
        m_hdl = addrtok_t();
        m_offset = 0;
    }
    static hdloff_t nil() { return hdloff_t(); }

    bool operator==(const hdloff_t& o) const { return m_hdl == o.m_hdl && m_offset == o.m_offset; }
    bool operator!=(const hdloff_t& o) const { return !(*this == o); }

    bias_t comparewith(const hdloff_t& o) const;
    static const hdloff_t& sample();
    bool serialize(packetbuf_t& pb, bool append) const;
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

private:
    addrtok_t m_hdl;
    xword_t m_offset = 0;
};

// A writable address with a byte offset; the same rules as hdloff_t, the
// address a token too.
class ptroff_t {
public:
    BRM_SELFDESC(tid_ptroff, plain)

    ptroff_t() = default;
    ptroff_t(addrtok_t ptr, xword_t offset) : m_ptr(ptr), m_offset(offset) {}

    addrtok_t getptr() const { return m_ptr; }
    void setptr(addrtok_t ptr) { m_ptr = ptr; }
    xword_t getoffset() const { return m_offset; }
    void setoffset(xword_t offset) { m_offset = offset; }
    addrtok_t getptroff(xword_t& offset) const
    {
        offset = m_offset;
        return m_ptr;
    }
    void setptroff(addrtok_t ptr, xword_t offset)
    {
        m_ptr = ptr;
        m_offset = offset;
    }
    addrtok_t getloc() const { return m_ptr.plus(m_offset); }
    operator addrtok_t() const { return m_ptr; }
    operator hdloff_t() const { return hdloff_t(m_ptr, m_offset); }

    bool isodd() const { return m_ptr.isnull() && m_offset != 0; }
    bool isnil() const { return m_ptr.isnull() && m_offset == 0; }
    bool isnotnil() const { return !isnil(); }
    void chkisnil() const;
    void chkisnotnil() const;
    void nilify()
    {
        m_ptr = addrtok_t();
        m_offset = 0;
    }
    static ptroff_t nil() { return ptroff_t(); }

    bool operator==(const ptroff_t& o) const { return m_ptr == o.m_ptr && m_offset == o.m_offset; }
    bool operator!=(const ptroff_t& o) const { return !(*this == o); }

    bias_t comparewith(const ptroff_t& o) const;
    static const ptroff_t& sample();
    bool serialize(packetbuf_t& pb, bool append) const;
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

private:
    addrtok_t m_ptr;
    xword_t m_offset = 0;
};

} // namespace brm
