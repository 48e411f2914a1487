// adtpos: comparison, checks and serialized forms of the position classes.
#include "brumel/core/adtpos.h"

#include "brumel/core/adtpkt.h"

#include <initializer_list>

namespace brm {

namespace {

// Compares with < and > because a subtraction would wrap on these unsigned values: 1 - 2 would
// come out huge and positive.
bias_t orderof(ucard_t a, ucard_t b) { return bias_t(a < b ? cmp_lt : a > b ? cmp_gt : cmp_eq); }

bias_t orderof(ucard_t a1, ucard_t a2, ucard_t b1, ucard_t b2)
{
    // The second pair counts only when the first ties, so {1, 9} sorts before {2, 0}.
    const bias_t first = orderof(a1, b1);
    return first.eq() ? orderof(a2, b2) : first;
}

// Packs each field in turn; plain fields cannot fail.
bool packfields(packetbuf_t& pb, bool append, std::initializer_list<rvalue_t> fields)
{
    // Refused before anything is written: with append false, each field would replace the one
    // before it and only the last would remain.
    if (!append)
        return false;
    for (const rvalue_t& f : fields)
        pb.packfrom(f, true);
    return true;
}

// Reads every field into its temporary; the caller stores them only on
// success.
bool unpackfields(const packetbuf_t& pb, xword_t& pos, std::initializer_list<lvalue_t> fields)
{
    // Stops at the first field that does not fit and does not rewind pos: with 6 bytes left for a
    // pos_t, the segment is read, the offset fails and pos has moved by 4.
    for (const lvalue_t& f : fields)
        if (!pb.unpackinto(f, pos))
            return false;
    return true;
}

// Both kinds of check raise this same error, so the code alone does not tell an unexpected nil
// from a missing one.
[[noreturn]] void raisenodekind() { BRM_RAISE(err::nodekind); }

} // namespace

// pos_t

void pos_t::chkisnil() const
{
    // One all-ones word is enough to pass, so {5, 0xFFFFFFFF} counts as nil here.
    if (!isnil())
        raisenodekind();
}

void pos_t::chkisnotnil() const
{
    if (isnil())
        raisenodekind();
}

// Nil gets no special case: the default nil sorts after every position that is not nil, but {0,
// 0xFFFFFFFF}, also nil, sorts before {1, 0}.
bias_t pos_t::comparewith(const pos_t& o) const { return orderof(m_segment, m_offset, o.m_segment, o.m_offset); }

bool pos_t::serialize(packetbuf_t& pb, bool append) const
{
    return packfields(pb, append, {rvalue_t(m_segment), rvalue_t(m_offset)});
}

bool pos_t::deserialize(const packetbuf_t& pb, xword_t& pos)
{
    xword_t segment = 0, offset = 0;
    if (!unpackfields(pb, pos, {lvalue_t(segment), lvalue_t(offset)}))
        return false;
    // The words are stored unchecked, so a nil position comes back as nil with the same two words.
    setsegment(segment, offset);
    return true;
}

const pos_t& pos_t::sample()
{
    static const pos_t s;
    return s;
}

// poslot_t

bias_t poslot_t::comparewith(const poslot_t& o) const
{
    // Tested before the positions, so even equal positions are unordered when their slots differ;
    // a sort over mixed slots has no total order to rely on.
    if (m_slot != o.m_slot)
        return bias_t(cmp_nd);
    return m_pos.comparewith(o.m_pos);
}

bool poslot_t::serialize(packetbuf_t& pb, bool append) const
{
    // Writes the position's words directly, which gives the same bytes as pos_t::serialize because
    // a class value has no header.
    return packfields(pb, append, {rvalue_t(m_pos.getsegment()), rvalue_t(m_pos.getoffset()), rvalue_t(m_slot)});
}

bool poslot_t::deserialize(const packetbuf_t& pb, xword_t& pos)
{
    xword_t segment = 0, offset = 0, slot = 0;
    if (!unpackfields(pb, pos, {lvalue_t(segment), lvalue_t(offset), lvalue_t(slot)}))
        return false;
    setposlot(segment, offset, slot);
    return true;
}

const poslot_t& poslot_t::sample()
{
    static const poslot_t s;
    return s;
}

// pospos_t

bias_t pospos_t::comparewith(const pospos_t& o) const
{
    const bias_t hi = m_hi.comparewith(o.m_hi);
    return hi.eq() ? m_lo.comparewith(o.m_lo) : hi;
}

bool pospos_t::serialize(packetbuf_t& pb, bool append) const
{
    return packfields(pb, append,
                      {rvalue_t(m_hi.getsegment()), rvalue_t(m_hi.getoffset()), rvalue_t(m_lo.getsegment()),
                       rvalue_t(m_lo.getoffset())});
}

bool pospos_t::deserialize(const packetbuf_t& pb, xword_t& pos)
{
    xword_t hs = 0, ho = 0, ls = 0, lo = 0;
    // Must list the fields in the order serialize writes them: all four are xword_t, so a swap
    // would still read successfully and silently exchange the two ends.
    if (!unpackfields(pb, pos, {lvalue_t(hs), lvalue_t(ho), lvalue_t(ls), lvalue_t(lo)}))
        return false;
    sethilo(hs, ho, ls, lo);
    return true;
}

const pospos_t& pospos_t::sample()
{
    static const pospos_t s;
    return s;
}

// spoff_t

bias_t spoff_t::comparewith(const spoff_t& o) const { return orderof(m_spot, m_offset, o.m_spot, o.m_offset); }

bool spoff_t::serialize(packetbuf_t& pb, bool append) const
{
    return packfields(pb, append, {rvalue_t(m_spot), rvalue_t(m_offset)});
}

bool spoff_t::deserialize(const packetbuf_t& pb, xword_t& pos)
{
    // The variable's type selects the width read, so this must stay a ucard_t to take 8 bytes; the
    // whole form is 12.
    ucard_t spot = 0;
    xword_t offset = 0;
    if (!unpackfields(pb, pos, {lvalue_t(spot), lvalue_t(offset)}))
        return false;
    setspoff(spot, offset);
    return true;
}

const spoff_t& spoff_t::sample()
{
    static const spoff_t s;
    return s;
}

// hdloff_t

void hdloff_t::chkisnil() const
{
    // Nil needs both words to be 0, so an odd value such as a null address with offset 4 raises
    // here.
    if (!isnil())
        raisenodekind();
}

void hdloff_t::chkisnotnil() const
{
    if (isnil())
        raisenodekind();
}

bias_t hdloff_t::comparewith(const hdloff_t& o) const
{
    return orderof(m_hdl.getbits(), m_offset, o.m_hdl.getbits(), o.m_offset);
}

bool hdloff_t::serialize(packetbuf_t& pb, bool append) const
{
    // The token's low word is the form an address takes (tid_hdl).
    const xword_t low = m_hdl.getlow();
    // Only the low half of the address is written: 0x100000010 goes out as 0x10, so the token read
    // back can differ from the original.
    return packfields(pb, append, {rvalue_t(low), rvalue_t(m_offset)});
}

bool hdloff_t::deserialize(const packetbuf_t& pb, xword_t& pos)
{
    xword_t low = 0;
    xword_t offset = 0;
    if (!unpackfields(pb, pos, {lvalue_t(low), lvalue_t(offset)}))
        return false;
    sethdloff(addrtok_t::fromlow(low), offset);
    return true;
}

const hdloff_t& hdloff_t::sample()
{
    static const hdloff_t s;
    return s;
}

// ptroff_t

void ptroff_t::chkisnil() const
{
    if (!isnil())
        raisenodekind();
}

void ptroff_t::chkisnotnil() const
{
    if (isnil())
        raisenodekind();
}

bias_t ptroff_t::comparewith(const ptroff_t& o) const
{
    return orderof(m_ptr.getbits(), m_offset, o.m_ptr.getbits(), o.m_offset);
}

bool ptroff_t::serialize(packetbuf_t& pb, bool append) const
{
    const xword_t low = m_ptr.getlow();
    // The layout matches the hdloff_t form: low word, then offset, 8 bytes in all.
    return packfields(pb, append, {rvalue_t(low), rvalue_t(m_offset)});
}

bool ptroff_t::deserialize(const packetbuf_t& pb, xword_t& pos)
{
    xword_t low = 0;
    xword_t offset = 0;
    if (!unpackfields(pb, pos, {lvalue_t(low), lvalue_t(offset)}))
        return false;
    // Reached only when both words were read, so short input leaves the old address and offset
    // together.
    setptroff(addrtok_t::fromlow(low), offset);
    return true;
}

const ptroff_t& ptroff_t::sample()
{
    static const ptroff_t s;
    return s;
}

} // namespace brm
