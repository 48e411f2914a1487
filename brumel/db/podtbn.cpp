// podtbn: the table node's checks, its guarded entry and data operations
// and its packet form (the table in podtbn.h).
#include "brumel/db/podtbn.h"

#include "brumel/core/adtddt.h"
#include "brumel/core/adtpkt.h"
#include "brumel/core/adtpkt.int.h"

#include <cstring>
#include <vector>

namespace brm {

using pkt::getword;
using pkt::putword;

namespace {

ucard_t bytesleft(const packetbuf_t& pb, xword_t pos) { return pb.getsize() > pos ? pb.getsize() - pos : 0; }

// The least bytes a value takes in a packet: with its type id 4, alone 1.
ucard_t minbytes(typeid_t tid) { return tid == tid_none ? 4 : 1; }

// The smallest entry: a key and a child link.
constexpr ucard_t minentry = 1 + 4;

// The width of a plain type whose packet form is its bytes as they are
// (reversed for a foreign order); 0 for the others, which take the general
// path: a bool's byte is checked when read, an address travels shortened.
xword_t rawwidth(typeid_t t)
{
    if (t == tid_bool1 || curator_t::ispointer(t))
        return 0;
    switch (t) {
#define BRM_PLAIN(id, stem, ctype, width)                                                                   \
    case tid_##stem:                                                                                       \
        return width;
#include "brumel/core/adttyp.def"
    default:
        return 0;
    }
}

// A packet's bytes gathered in one growing array and handed over once, so
// that keys, links and texts go in as straight copies; the array grows by
// doubling, and each field is one check and one move.
class rawpacket_s {
public:
    rawpacket_s(bool native, size_t hint) : m_reverse(!native), m_bytes(std::max<size_t>(hint, 16)) {}

    // A plain field of n bytes, in the packet's order.
    void put(const void* p, xword_t n) { pkt::movefield(take(n), p, n, m_reverse); }
    void putword(xword_t w) { put(&w, 4); }
    // Bytes that no order changes.
    void putraw(const void* p, xword_t n) { std::memcpy(take(n), p, n); }
    // A text in its packet form: the width, then the area and the bytes.
    void puttext(const strhdl_t& h)
    {
        const xword_t w = h.getbytes() == 0 ? 0 : h.getwidth();
        putword(w);
        if (w == 0)
            return;
        putword(h.getbytes());
        putraw(h.getptr(), h.getbytes());
    }
    void handover(packetbuf_t& pb) const { pb.injectbuf(packetbuf_t(m_bytes.data(), xword_t(m_used)), false); }

private:
    // Room for n more bytes: where they go.
    word1_t* take(size_t n)
    {
        if (m_bytes.size() - m_used < n)
            m_bytes.resize(std::max(2 * m_bytes.size(), m_used + n));
        word1_t* at = m_bytes.data() + m_used;
        m_used += n;
        return at;
    }

    bool m_reverse;
    std::vector<word1_t> m_bytes;
    size_t m_used = 0;
};

// Reads a plain field of n bytes at pos, in the packet's order.
bool getraw(const packetbuf_t& pb, xword_t& pos, void* to, xword_t n)
{
    if (bytesleft(pb, pos) < n)
        return false;
    pkt::movefield(to, pb.getash(pos), n, !pb.isnative());
    pos += n;
    return true;
}

} // namespace

const tblnode_t& tblnode_t::sample()
{
    static const tblnode_t s;
    return s;
}

xword_t tblnode_t::getflags() const
{
    xword_t flags = 0;
    for (xword_t bit = 1; bit != 0; bit <<= 1)
        if (getflag(bit))
            flags |= bit;
    return flags;
}

void tblnode_t::setflags(xword_t flags)
{
    setflag(~xword_t(0), false);
    setflag(flags, true);
    if ((flags & fl_dirty) == 0)
        makeclean();
}

// Checks

void tblnode_t::chkisleaf() const
{
    if (!isleaf())
        BRM_RAISE(err::nodekind);
}

void tblnode_t::chkisnotleaf() const
{
    if (isleaf())
        BRM_RAISE(err::nodekind);
}

void tblnode_t::chkinsertat(xword_t i) const
{
    if (i > getct())
        BRM_RAISE(err::bounds);
}

void tblnode_t::chkisnotbad(xword_t i) const
{
    if (isbad(i))
        BRM_RAISE(err::bounds);
}

void tblnode_t::chkhasroom(xword_t n) const
{
    if (!hasroom(n))
        BRM_RAISE(err::noroom);
}

void tblnode_t::chkleafentry(xword_t i) const
{
    chkisleaf();
    chkisnotbad(i);
}

// Links and entries: the checks first, so that a broken precondition is
// told as the node's own; the work is the map page's.

void tblnode_t::setnilinks()
{
    const bool dirty = isdirty();
    mapnodew_t::setnilinks();
    if (!dirty)
        makeclean();
}

void tblnode_t::setlchild(xword_t i, const pos_t& vnode)
{
    if (i != 0)
        chkisnotbad(i);
    mapnodew_t::setlchild(i, vnode);
}

void tblnode_t::setrchild(xword_t i, const pos_t& vnode)
{
    chkisnotbad(i);
    mapnodew_t::setrchild(i, vnode);
}

void tblnode_t::insertat(xword_t i, xword_t n)
{
    chkhasroom(n);
    chkinsertat(i);
    mapnodew_t::insertat(i, n);
}

void tblnode_t::insertat(xword_t i, const rvalue_t& key)
{
    chkhasroom(1);
    chkinsertat(i);
    mapnodew_t::insertat(i, key);
}

void tblnode_t::insertat(xword_t i, const rvalue_t& key, const rvalue_t& value)
{
    chkhasroom(1);
    chkinsertat(i);
    mapnodew_t::insertat(i, key, value);
}

void tblnode_t::remove(xword_t i, xword_t n)
{
    chkisnotbad(i);
    mapnodew_t::remove(i, n);
}

void tblnode_t::release(xword_t i, xword_t& n)
{
    chkisnotbad(i);
    mapnodew_t::release(i, n);
}

void tblnode_t::release(xword_t i, bool front, bool& last, xword_t& n)
{
    chkisnotbad(i);
    if (getndata(i) > 1)
        chkisleaf();
    mapnodew_t::release(i, front, last, n);
}

void tblnode_t::updatekey(xword_t i, const rvalue_t& key)
{
    chkisnotleaf();
    chkisnotbad(i);
    mapnodew_t::updatekey(i, key);
}

void tblnode_t::updatekey(xword_t i, const tblnode_t& other, xword_t j)
{
    chkisnotleaf();
    chkisnotbad(i);
    other.chkisnotbad(j);
    mapnodew_t::updatekey(i, other, j);
}

bool tblnode_t::update(xword_t i, const tblnode_t& other, xword_t j, xword_t n)
{
    if (n == 0)
        return true;
    if (ucard_t(i) + n > getct() || ucard_t(j) + n > other.getct())
        BRM_RAISE(err::bounds);
    return mapnodew_t::update(i, other, j, n);
}

xword_t tblnode_t::takeentries(tblnode_t& other)
{
    // A node cannot take its own entries behind themselves.
    if (&other == this)
        BRM_RAISE(err::failed);
    if (!hasroom(other.getct()))
        return noroom;
    const xword_t first = getct();
    takeall(other);
    other.makedirty();
    return first;
}

void tblnode_t::taketail(tblnode_t& other, xword_t n)
{
    if (&other == this)
        BRM_RAISE(err::failed);
    if (n > other.getct())
        BRM_RAISE(err::bounds);
    // Room for a full node at once: the inserts that follow would grow the
    // run to it step by step.
    reservetuples(n);
    takerun(other, other.getct() - n, n);
    other.makedirty();
}

// Data values

xword_t tblnode_t::gettupleid(const pos_t& pos) const
{
    chkleafentry(pos.getsegment());
    return mapnodew_t::gettupleid(pos);
}

bool tblnode_t::insertdata(xword_t i, const rvalue_t& value, seqorder_t seqorder, bool overwrite)
{
    chkleafentry(i);
    return mapnodew_t::insertdata(i, value, seqorder, overwrite);
}

bool tblnode_t::updatedata(xword_t i, const rvalue_t& value, xword_t& n)
{
    chkleafentry(i);
    return mapnodew_t::updatedata(i, value, n);
}

bool tblnode_t::purgedata(xword_t i, xword_t& n)
{
    chkleafentry(i);
    return mapnodew_t::purgedata(i, n);
}

bool tblnode_t::replacedata(const pos_t& pos, const rvalue_t& value)
{
    chkleafentry(pos.getsegment());
    return mapnodew_t::replacedata(pos, value);
}

bool tblnode_t::deletedata(const pos_t& pos, xword_t keyopt, bool& changed, bool& keyremoved, bool& dataremoved)
{
    changed = keyremoved = dataremoved = false;
    chkleafentry(pos.getsegment());
    const xword_t n = getndata(pos.getsegment());
    // The key's last value (or a key without one): the key option decides.
    if (n == 0 || (n == 1 && pos.getoffset() == 0)) {
        if (keyopt == ko_refuse)
            BRM_RAISE(err::illegal);
        if (keyopt == ko_remove || keyopt > ko_fail)
            BRM_RAISE(err::failed);
    }
    return mapnodew_t::deletedata(pos, keyopt, changed, keyremoved, dataremoved);
}

bool tblnode_t::querypurge(const pos_t& pos, xword_t keyopt, union_t& key) const
{
    if (keyopt != ko_remove)
        return false;
    chkleafentry(pos.getsegment());
    return mapnodew_t::querypurge(pos, keyopt, key);
}

void tblnode_t::fetchdata(const pos_t& pos, union_t& key, union_t& value) const
{
    chkleafentry(pos.getsegment());
    mapnodew_t::fetchdata(pos, key, value);
}

// Packet form

bool tblnode_t::packvalue(typeid_t tid, const rvalue_t& v, packetbuf_t& pb)
{
    if (tid == tid_none) {
        const typeid_t own = v.gettypeid();
        return pb.packfrom(rvalue_t(own), true) && pb.packfrom(v, true);
    }
    return v.gettypeid() == tid && pb.packfrom(v, true);
}

bool tblnode_t::packvector(typeid_t datatid, xword_t i, packetbuf_t& pb) const
{
    if (!putword(pb, getndata(i)))
        return false;
    // The values are packed where the node holds them: a copy of each
    // would touch its text's shared block only to count a holder.
    const vect_s& list = getvect(i);
    for (size_t k = 0; k < list.size(); ++k)
        if (!list[k].withvalue([&](const rvalue_t& v) { return packvalue(datatid, v, pb); }))
            return false;
    return true;
}

void tblnode_t::prefetchvalues(xword_t i) const
{
    if (isbad(i))
        return;
    gettuple(i).key.prefetchtext();
    if (!isleaf())
        return;
    const vect_s& list = getvect(i);
    for (size_t k = 0; k < list.size(); ++k)
        list[k].prefetchtext();
}

bool tblnode_t::packtuple(typeid_t keytid, typeid_t datatid, xword_t i, packetbuf_t& pb) const
{
    if (!packvalue(keytid, getkey(i), pb))
        return false;
    if (isleaf() && !packvector(datatid, i, pb))
        return false;
    return putword(pb, getrchild(i).getoffset());
}

bool tblnode_t::packraw(typeid_t keytid, typeid_t datatid, packetbuf_t& pb) const
{
    const xword_t kw = rawwidth(keytid);
    const xword_t dw = rawwidth(datatid);
    rawpacket_s out(pb.isnative(), 16 + size_t(getct()) * (kw + 32));
    out.putword(getct());
    out.putword((getflags() & 0x00FFFFFFu) | format1);
    out.putword(getnextw());
    out.putword(getprevw());
    const bool leaf = isleaf();
    for (xword_t i = 0; i < getct(); ++i) {
        prefetchvalues(i + prefetchahead);
        const tuple_s& t = gettuple(i);
        if (t.key.gettypeid() != keytid)
            return false;
        out.put(t.key.getdata(), kw);
        if (leaf) {
            const vect_s& list = t.data;
            out.putword(xword_t(list.size()));
            for (size_t k = 0; k < list.size(); ++k) {
                const datum_s& v = list[k];
                if (v.gettypeid() != datatid)
                    return false;
                if (dw != 0)
                    out.put(v.getdata(), dw);
                else
                    out.puttext(v.gettext());
            }
        }
        out.putword(getrchild(i).getoffset());
    }
    out.handover(pb);
    return true;
}

bool tblnode_t::packinto(typeid_t keytid, typeid_t datatid, packetbuf_t& pb) const
{
    // Plain keys with plain or text values, the common table, are copied
    // straight; any other is packed value by value.
    if (rawwidth(keytid) != 0 && (datatid == tid_string || rawwidth(datatid) != 0))
        return packraw(keytid, datatid, pb);
    packetbuf_t out(pb.getorder(), pb.isvalid());
    const xword_t header = (getflags() & 0x00FFFFFFu) | format1;
    for (const xword_t w : {getct(), header, getnextw(), getprevw()})
        if (!putword(out, w))
            return false;
    for (xword_t i = 0; i < getct(); ++i) {
        prefetchvalues(i + prefetchahead);
        if (!packtuple(keytid, datatid, i, out))
            return false;
    }
    pb.injectbuf(out, false);
    return true;
}

template <xword_t W>
bool tblnode_t::unpackvalue(typeid_t tid, const packetbuf_t& pb, xword_t& pos, itemw_s<W>& v)
{
    typeid_t t = tid;
    if (t == tid_none && !pb.unpackinto(lvalue_t(t), pos))
        return false;
    if (t == tid_none || !curator_t::isvalid(t) || !curator_t::lookup(t).serializable())
        return false;
    return v.unpack(pb, pos, t);
}

// Inline: it is the per-value step of a leaf's decode, where the packet's
// order is known beforehand and both words are read as plain loads.
[[gnu::always_inline]] inline bool tblnode_t::bytetextarea(const word1_t* base, xword_t size, bool swap, xword_t pos,
                                                            xword_t& area)
{
    if (size - pos < 8)
        return false;
    xword_t w = 0;
    pkt::movefield(&w, base + pos, 4, swap);
    pkt::movefield(&area, base + pos + 4, 4, swap);
    return w == 1 && area != 0 && size - pos - 8 >= area;
}

[[gnu::always_inline]] inline bool tblnode_t::unpackbytetext(const word1_t* base, xword_t size, bool swap,
                                                              xword_t& pos, datum_s& v)
{
    xword_t area = 0;
    if (!bytetextarea(base, size, swap, pos, area))
        return false;
    v.filltext(base + pos + 8, area);
    pos += 8 + area;
    return true;
}

bool tblnode_t::unpackvector(typeid_t datatid, xword_t i, const packetbuf_t& pb, xword_t& pos)
{
    xword_t m = 0;
    if (!getword(pb, m, pos) || m > bytesleft(pb, pos) / minbytes(datatid))
        return false;
    // Each value is read straight into the item that holds it; plain
    // values and texts of one byte a character without a call per value.
    vect_s& list = getvectref(i);
    const xword_t dw = rawwidth(datatid);
    for (xword_t k = 0; k < m; ++k) {
        datum_s value;
        if (dw != 0) {
            word1_t bytes[8];
            if (!getraw(pb, pos, bytes, dw))
                return false;
            value = datum_s(rvalue_t(bytes, datatid));
        } else if (!(datatid == tid_string && bytesleft(pb, pos) >= 8 &&
                     unpackbytetext(pb.getash(0), pb.getsize(), !pb.isnative(), pos, value)) &&
                   !unpackvalue(datatid, pb, pos, value)) {
            return false;
        }
        list.insert(list.size(), std::move(value));
    }
    return true;
}

bool tblnode_t::unpacktuple(typeid_t keytid, typeid_t datatid, bool typedlink, xword_t i, const packetbuf_t& pb,
                            xword_t& pos)
{
    if (const xword_t kw = rawwidth(keytid)) {
        word1_t bytes[8];
        if (!getraw(pb, pos, bytes, kw))
            return false;
        mapnodew_t::insertat(i, rvalue_t(bytes, keytid));
    } else {
        item_s key;
        if (!unpackvalue(keytid, pb, pos, key))
            return false;
        key.withvalue([&](const rvalue_t& v) { mapnodew_t::insertat(i, v); });
    }
    if (isleaf() && !unpackvector(datatid, i, pb, pos))
        return false;
    if (typedlink) {
        typeid_t t = tid_none;
        if (!pb.unpackinto(lvalue_t(t), pos) || t != tid_xword)
            return false;
    }
    xword_t link = 0;
    if (!getword(pb, link, pos))
        return false;
    mapnodew_t::setrchild(i, pos_t(getverid(), link));
    return true;
}

// A leaf's values and every key read by the one-pass reader: plain keys
// with plain or text values in a packet of format 1.
bool tblnode_t::readsraw(typeid_t keytid, typeid_t datatid, bool typedlinks)
{
    return !typedlinks && rawwidth(keytid) != 0 && (datatid == tid_string || rawwidth(datatid) != 0);
}

template <bool Swap>
bool tblnode_t::unpackrawas(typeid_t keytid, typeid_t datatid, const word1_t* base, xword_t size,
                            const packetbuf_t* pb, xword_t pos, xword_t count)
{
    // The run is sized once and each tuple built where it stays; the bytes
    // are read straight from base, every read held to what is left. The
    // place read goes to the general reader only through a copy, so that
    // it stays in a register across the byte stores that build the tuples.
    const xword_t kw = rawwidth(keytid);
    const xword_t dw = rawwidth(datatid);
    const bool leaf = isleaf();
    const auto getw = [&](xword_t& w) {
        if (size - pos < 4)
            return false;
        pkt::movefield(&w, base + pos, 4, Swap);
        pos += 4;
        return true;
    };
    const auto getvalue = [&](datum_s& v) {
        if (dw != 0) {
            if (size - pos < dw)
                return false;
            pkt::movefield(v.plainbytes(datatid), base + pos, dw, Swap);
            pos += dw;
            return true;
        }
        if (unpackbytetext(base, size, Swap, pos, v))
            return true;
        // Other texts need the general reader, which reads a packet.
        if (pb == nullptr)
            return false;
        xword_t from = pos;
        const bool read = unpackvalue(datatid, *pb, from, v);
        pos = from;
        return read;
    };
    reservetuples(count);
    // Plain keys, and values that are plain or texts held in place, need
    // no call to end: the run is told so, and dropping it skips them.
    bool plain = getct() == 0;
    for (xword_t i = 0; i < count; ++i) {
        if (size - pos < kw)
            return false;
        tuple_s& t = pushtuple();
        pkt::movefield(t.key.plainbytes(keytid), base + pos, kw, Swap);
        pos += kw;
        if (leaf) {
            xword_t m = 0;
            if (!getw(m) || m > size - pos)
                return false;
            if (m != 0 && !getvalue(t.data.firstslot()))
                return false;
            for (xword_t k = 1; k < m; ++k) {
                datum_s value;
                if (!getvalue(value))
                    return false;
                t.data.insert(k, std::move(value));
            }
            if (plain && (m > 1 || dw == 0))
                plain = !t.data.hasend();
        }
        xword_t link = 0;
        if (!getw(link))
            return false;
        t.settail(link);
    }
    if (plain)
        setplainrun();
    return true;
}

bool tblnode_t::unpackraw(typeid_t keytid, typeid_t datatid, const word1_t* base, xword_t size,
                          const packetbuf_t* pb, bool swap, xword_t pos, xword_t count)
{
    return swap ? unpackrawas<true>(keytid, datatid, base, size, pb, pos, count)
                : unpackrawas<false>(keytid, datatid, base, size, pb, pos, count);
}

bool tblnode_t::unpackhead(const word1_t* base, xword_t size, bool swap, xword_t& pos, xword_t& count,
                           bool& typedlinks)
{
    xword_t words[4] = {};
    if (size < sizeof words)
        return false;
    for (xword_t k = 0; k < 4; ++k)
        pkt::movefield(&words[k], base + 4 * k, 4, swap);
    pos = sizeof words;
    count = words[0];
    const xword_t header = words[1];
    setflags(header);
    setnextn(pos_t(getverid(), words[2]));
    setprevn(pos_t(getverid(), words[3]));
    if (count > getmaxct() || (count != 0 && count < getminct()))
        return false;
    if (count == 0)
        return true;
    if (header >= format2 || count > (size - pos) / minentry)
        return false;
    typedlinks = header < format1;
    return true;
}

bool tblnode_t::unpackentries(typeid_t keytid, typeid_t datatid, const packetbuf_t& pb)
{
    const xword_t size = pb.getsize();
    const word1_t* const base = size != 0 ? pb.getash(0) : nullptr;
    xword_t pos = 0;
    xword_t count = 0;
    bool typedlinks = false;
    if (!unpackhead(base, size, !pb.isnative(), pos, count, typedlinks))
        return false;
    if (count == 0)
        return true;
    reservetuples(count);
    if (readsraw(keytid, datatid, typedlinks))
        return unpackraw(keytid, datatid, base, size, &pb, !pb.isnative(), pos, count);
    for (xword_t i = 0; i < count; ++i)
        if (!unpacktuple(keytid, datatid, typedlinks, i, pb, pos))
            return false;
    return true;
}

bool tblnode_t::unpackfrom(typeid_t keytid, typeid_t datatid, const packetbuf_t& pb)
{
    removeall();
    if (unpackentries(keytid, datatid, pb))
        return true;
    removeall();
    return false;
}

bool tblnode_t::unpackview(typeid_t keytid, typeid_t datatid, const word1_t* base, xword_t size, bool swap)
{
    removeall();
    xword_t pos = 0;
    xword_t count = 0;
    bool typedlinks = false;
    if (unpackhead(base, size, swap, pos, count, typedlinks) &&
        (count == 0 ||
         (readsraw(keytid, datatid, typedlinks) && unpackraw(keytid, datatid, base, size, nullptr, swap, pos, count))))
        return true;
    removeall();
    return false;
}

template <bool Swap>
tblnode_t::peek_e tblnode_t::peekrawas(typeid_t keytid, typeid_t datatid, const word1_t* base, xword_t size,
                                       xword_t pos, xword_t count, ucard_t want, bool first, pos_t& at,
                                       union_t& value)
{
    // The entries are walked up to the key's, each checked as the node
    // reader checks it: the answer comes only from bytes that read.
    const xword_t kw = rawwidth(keytid);
    const xword_t dw = rawwidth(datatid);
    const auto skipvalue = [&](xword_t& p) {
        if (dw != 0) {
            if (size - p < dw)
                return false;
            p += dw;
            return true;
        }
        xword_t area = 0;
        if (!bytetextarea(base, size, Swap, p, area))
            return false;
        p += 8 + area;
        return true;
    };
    for (xword_t i = 0; i < count; ++i) {
        if (size - pos < kw + 4)
            return peek_unread;
        ucard_t k = 0;
        xword_t m = 0;
        pkt::movefield(&k, base + pos, kw, Swap);
        pkt::movefield(&m, base + pos + kw, 4, Swap);
        pos += kw + 4;
        if (m > size - pos)
            return peek_unread;
        xword_t values = pos;
        for (xword_t j = 0; j < m; ++j)
            if (!skipvalue(pos))
                return peek_unread;
        if (size - pos < 4)
            return peek_unread;
        pos += 4;
        if (k != want)
            continue;
        // The key's entry read whole: its value is handed out as the node
        // reader reads it, at the place fetchfirst or fetchlast gives.
        const xword_t which = first || m == 0 ? 0 : m - 1;
        at = pos_t(i, m == 0 ? onkey : which);
        if (m == 0) {
            value.destroy();
            return peek_found;
        }
        for (xword_t j = 0; j < which; ++j)
            skipvalue(values);
        datum_s v;
        if (dw != 0)
            pkt::movefield(v.plainbytes(datatid), base + values, dw, Swap);
        else
            unpackbytetext(base, size, Swap, values, v);
        v.deliver(value);
        return peek_found;
    }
    value.destroy();
    return peek_absent;
}

bool tblnode_t::canpeek(typeid_t keytid, typeid_t datatid, const rvalue_t& key)
{
    return key.gettypeid() == keytid && curator_t::isinteger(keytid) && rawwidth(keytid) <= sizeof(ucard_t) &&
           readsraw(keytid, datatid, false);
}

tblnode_t::peek_e tblnode_t::peekview(typeid_t keytid, typeid_t datatid, const word1_t* base, xword_t size,
                                      bool swap, const rvalue_t& key, bool first, pos_t& at, union_t& value)
{
    removeall();
    xword_t pos = 0;
    xword_t count = 0;
    bool typedlinks = false;
    const xword_t kw = rawwidth(keytid);
    // Links with their type ids (format 0) are left to the node reader.
    if (!canpeek(keytid, datatid, key) || !unpackhead(base, size, swap, pos, count, typedlinks) || !isleaf() ||
        (count != 0 && typedlinks))
        return peek_unread;
    ucard_t want = 0;
    std::memcpy(&want, key.getdata(), kw);
    return swap ? peekrawas<true>(keytid, datatid, base, size, pos, count, want, first, at, value)
                : peekrawas<false>(keytid, datatid, base, size, pos, count, want, first, at, value);
}

// The compressed node

const tblnodex_t& tblnodex_t::sample()
{
    static const tblnodex_t s;
    return s;
}

bool tblnodex_t::packinto(typeid_t keytid, typeid_t datatid, packetbuf_t& pb) const
{
    packetbuf_t plain(pb.getorder(), pb.isvalid());
    if (!tblnode_t::packinto(keytid, datatid, plain) || !plain.compress())
        return false;
    pb.injectbuf(plain, false);
    return true;
}

bool tblnodex_t::unpackview(typeid_t, typeid_t, const word1_t*, xword_t, bool) { return false; }

tblnode_t::peek_e tblnodex_t::peekview(typeid_t, typeid_t, const word1_t*, xword_t, bool, const rvalue_t&, bool,
                                       pos_t&, union_t&)
{
    return peek_unread;
}

bool tblnodex_t::unpackfrom(typeid_t keytid, typeid_t datatid, const packetbuf_t& pb)
{
    packetbuf_t plain(pb);
    if (!plain.decompress()) {
        removeall();
        return false;
    }
    return tblnode_t::unpackfrom(keytid, datatid, plain);
}

} // namespace brm
