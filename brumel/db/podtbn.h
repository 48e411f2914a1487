// podtbn: the node of a persistent table's B-tree. A table node is a map
// page (mapnodew_t: entries of key, data values and child link, the node's
// own position, the links to its neighbours, the tree's rank and the flags,
// with the same fill limits; its values hold texts of up to 16 bytes of
// one byte a character in place, where a map's own pages hold a word) that is stored in a database as a packet of
// its own form; tblnodex_t is the same node whose packet is compressed as a
// whole by the block compressor.
//
// Packet of a node, every u32 in the packet buffer's byte order:
//
// | field      | width | content                                           |
// |------------|-------|---------------------------------------------------|
// | count      | u32   | n, the entries that follow                        |
// | header     | u32   | bits 0-23 the flags (1 leaf, 2 root, 4 valid,     |
// |            |       | 8 dirty); bits 24-31 the format, written as 1     |
// | right link | u32   | next leaf, 0 for none                             |
// | left link  | u32   | previous leaf (leaf) or child 0 (interior node)   |
// | entries    | ...   | n times, as below                                 |
//
// One entry:
//
// | field      | content                                                    |
// |------------|------------------------------------------------------------|
// | key        | key type 0: u32 type id, then the value in its type's      |
// |            | form; otherwise the value alone, of exactly the key type   |
// | data       | leaves only: u32 m, then m values written as the key is,   |
// |            | against the data type                                      |
// | child link | format 1: u32 node id (0 in a leaf); format 0 (read only): |
// |            | u32 type id 9, then the u32                                |
//
// A reader trusts nothing: counts are held to the fill limits of the flags
// read and to the bytes at hand, type ids must be registered and
// serializable, and a header of format 2 or more is refused unless the
// node has no entry. A packet that does not read leaves the node empty.
#pragma once

#include "brumel/containers/adtmap.h"

namespace brm {

class packetbuf_t;

// Key options of a removal through a position, for the value that is a
// key's last: 0 empty the key's values and keep the key, 1 remove the key
// (the table's work), 2 refuse, 3 keep everything and succeed, 4 keep
// everything and fail.
enum keyopt_t : xword_t { ko_empty = 0, ko_remove = 1, ko_refuse = 2, ko_keep = 3, ko_fail = 4 };

// A table node. Positions inside it are (entry, value index), value index
// onkey for a key without values. Every operation that a precondition
// guards raises with this file's stem; the rest is the map page's.
class tblnode_t : public mapnodew_t<16> {
public:
    BRM_SELFDESC(tid_tblnode, override)

    // Bits 24-31 of the flags: the format of the packet the node was read
    // from; packets are written in format 1.
    static constexpr xword_t formatshift = 24;
    static constexpr xword_t format1 = 0x01000000u;
    static constexpr xword_t format2 = 0x02000000u;

    tblnode_t() = default;
    tblnode_t(xword_t rank, const pos_t& vnode) : mapnodew_t(rank, vnode) {}
    tblnode_t(const tblnode_t& o) = default;
    ~tblnode_t() override = default;
    tblnode_t& operator=(const tblnode_t& o) = default;

    static const tblnode_t& sample();
    // A node travels only as its packet.
    static constexpr bool serializable() { return false; }

    // The whole flag word, format bits included.
    xword_t getflags() const;
    xword_t getformat() const { return getflags() >> formatshift; }

    using mapnodew_t::getkey;
    using mapnodew_t::setcapacity;
    using mapnodew_t::setct;

    // What a node cache counts for the node while a buffer of it holds
    // the node (the cache's to keep).
    ucard_t getcharge() const { return m_charge; }
    void setcharge(ucard_t bytes) { m_charge = bytes; }

    void chkisleaf() const;
    void chkisnotleaf() const;
    void chkinsertat(xword_t i) const;
    void chkisnotbad(xword_t i) const;
    void chkhasroom(xword_t n) const;

    // Both links 0, the dirty flag as it was: a node made for the cache
    // starts so.
    void setnilinks();
    void setlchild(xword_t i, const pos_t& vnode);
    void setrchild(xword_t i, const pos_t& vnode);

    void insertat(xword_t i, xword_t n);
    void insertat(xword_t i, const rvalue_t& key);
    void insertat(xword_t i, const rvalue_t& key, const rvalue_t& value);
    void remove(xword_t i, xword_t n);
    void release(xword_t i, xword_t& n);
    void release(xword_t i, bool front, bool& last, xword_t& n);
    void updatekey(xword_t i, const rvalue_t& key);
    void updatekey(xword_t i, const tblnode_t& other, xword_t j);
    bool update(xword_t i, const tblnode_t& other, xword_t j, xword_t n);
    // Rebalancing moves entries between nodes rather than copying them.
    // All of other's entries moved behind these, other left empty: the
    // index of the first, or noroom (nothing moved) when they do not fit.
    // Other must be another node (0x80000005).
    xword_t takeentries(tblnode_t& other);
    // The entries become other's last n, moved out of it (0x80000007 when
    // other holds fewer, 0x80000005 for this node itself).
    void taketail(tblnode_t& other, xword_t n);

    xword_t gettupleid(const pos_t& pos) const;
    bool insertdata(xword_t i, const rvalue_t& value, seqorder_t seqorder, bool overwrite);
    bool updatedata(xword_t i, const rvalue_t& value, xword_t& n);
    bool purgedata(xword_t i, xword_t& n);
    bool replacedata(const pos_t& pos, const rvalue_t& value);
    bool deletedata(const pos_t& pos, xword_t keyopt, bool& changed, bool& keyremoved, bool& dataremoved);
    bool querypurge(const pos_t& pos, xword_t keyopt, union_t& key) const;
    void fetchdata(const pos_t& pos, union_t& key, union_t& value) const;

    // The packet of the node into pb (its content replaced, its order
    // kept); keytid and datatid are the table's key and data types, 0 for
    // any. False, pb as it was, when a key or value does not fit its type.
    virtual bool packinto(typeid_t keytid, typeid_t datatid, packetbuf_t& pb) const;
    // The node from a packet, with the rank set beforehand; false, the node
    // empty, when the packet does not read.
    virtual bool unpackfrom(typeid_t keytid, typeid_t datatid, const packetbuf_t& pb);
    // The same from the size bytes at base (in the other byte order when
    // swap), read where they lie; false, the node empty, also for a node
    // whose entries only the general reader reads, which unpackfrom then
    // takes from a packet of the bytes.
    virtual bool unpackview(typeid_t keytid, typeid_t datatid, const word1_t* base, xword_t size, bool swap);

    // What a look-up in a node's stored bytes tells: the key is not there,
    // it is, or the bytes must be read as a node (not a leaf, a form only
    // the node reader takes, or a key other than the table's integer key).
    enum peek_e : xword_t { peek_absent, peek_found, peek_unread };
    // A keyed look-up in the node of the size bytes at base (in the other
    // byte order when swap), without building its entries: the head is
    // read into this node (flags and links, no entry), and a leaf's entries
    // are walked up to the key's with the checks unpackview makes. Found:
    // at is the place fetchfirst (first) or fetchlast gives for the key,
    // and value its value; absent: value emptied.
    virtual peek_e peekview(typeid_t keytid, typeid_t datatid, const word1_t* base, xword_t size, bool swap,
                            const rvalue_t& key, bool first, pos_t& at, union_t& value);
    // Whether peekview may tell for key in a table of keytid and datatid:
    // a key of the table's type, an integer, and plain or text values.
    static bool canpeek(typeid_t keytid, typeid_t datatid, const rvalue_t& key);

protected:
    // A typed value as an entry holds it: with tid 0 its type id first.
    static bool packvalue(typeid_t tid, const rvalue_t& v, packetbuf_t& pb);
    // The values of entry i: u32 m, then each value.
    bool packvector(typeid_t datatid, xword_t i, packetbuf_t& pb) const;
    bool packtuple(typeid_t keytid, typeid_t datatid, xword_t i, packetbuf_t& pb) const;
    // packinto for a plain key type and a plain or text data type: the
    // same bytes, copied straight from the entries.
    bool packraw(typeid_t keytid, typeid_t datatid, packetbuf_t& pb) const;
    // Packing reads each text longer than a value holds in place from a
    // block of its own: the blocks of the entry this far ahead are asked
    // for while the current one is packed.
    static constexpr xword_t prefetchahead = 16;
    // Asks for the text blocks of entry i (none past the end).
    void prefetchvalues(xword_t i) const;
    // A value of type tid (0: the type id is read first) into the item v.
    template <xword_t W>
    static bool unpackvalue(typeid_t tid, const packetbuf_t& pb, xword_t& pos, itemw_s<W>& v);
    // A text of one byte a character at pos of the size bytes at base
    // (read in reverse when swap), all at hand, into v; false, pos and v
    // as they were, for any other form, which the general reader then
    // takes.
    static bool unpackbytetext(const word1_t* base, xword_t size, bool swap, xword_t& pos, datum_s& v);
    // The area of such a text at pos, checked as unpackbytetext checks it;
    // false for any other form.
    static bool bytetextarea(const word1_t* base, xword_t size, bool swap, xword_t pos, xword_t& area);
    // Entry i's values (a leaf's) appended from the packet.
    bool unpackvector(typeid_t datatid, xword_t i, const packetbuf_t& pb, xword_t& pos);
    // Entry i read and placed at the end; typedlink for format 0, whose
    // child link comes with its type id.
    bool unpacktuple(typeid_t keytid, typeid_t datatid, bool typedlink, xword_t i, const packetbuf_t& pb,
                     xword_t& pos);

private:
    // The flag word exactly as given, dirty bit included.
    void setflags(xword_t flags);
    // A leaf and a good entry, for the data operations.
    void chkleafentry(xword_t i) const;
    bool unpackentries(typeid_t keytid, typeid_t datatid, const packetbuf_t& pb);
    // The four header words of the size bytes at base: the flags and links
    // set, the entry count, whether links carry their type id, and the
    // place of the first entry; false for a header that does not read.
    bool unpackhead(const word1_t* base, xword_t size, bool swap, xword_t& pos, xword_t& count, bool& typedlinks);
    // Whether unpackraw reads the entries of such a packet.
    static bool readsraw(typeid_t keytid, typeid_t datatid, bool typedlinks);
    // The entries of a format 1 packet of plain keys with plain or text
    // values, from pos of the size bytes at base on: the same node as
    // entry by entry, in one pass. A text not held in place is read from
    // pb, the same bytes as a packet; without one the read fails.
    bool unpackraw(typeid_t keytid, typeid_t datatid, const word1_t* base, xword_t size, const packetbuf_t* pb,
                   bool swap, xword_t pos, xword_t count);
    // unpackraw in the native order (Swap false) or the other.
    template <bool Swap>
    bool unpackrawas(typeid_t keytid, typeid_t datatid, const word1_t* base, xword_t size, const packetbuf_t* pb,
                     xword_t pos, xword_t count);
    // peekview's walk of count entries from pos on, want the key's bytes.
    template <bool Swap>
    static peek_e peekrawas(typeid_t keytid, typeid_t datatid, const word1_t* base, xword_t size, xword_t pos,
                            xword_t count, ucard_t want, bool first, pos_t& at, union_t& value);

    ucard_t m_charge = 0;
};

// A table node whose packet is compressed as a whole.
class tblnodex_t : public tblnode_t {
public:
    BRM_SELFDESC(tid_tblnodex, override)

    tblnodex_t() = default;
    tblnodex_t(xword_t rank, const pos_t& vnode) : tblnode_t(rank, vnode) {}
    tblnodex_t(const tblnodex_t& o) = default;
    ~tblnodex_t() override = default;
    tblnodex_t& operator=(const tblnodex_t& o) = default;

    static const tblnodex_t& sample();

    bool packinto(typeid_t keytid, typeid_t datatid, packetbuf_t& pb) const override;
    bool unpackfrom(typeid_t keytid, typeid_t datatid, const packetbuf_t& pb) override;
    // Never: the bytes are compressed.
    bool unpackview(typeid_t keytid, typeid_t datatid, const word1_t* base, xword_t size, bool swap) override;
    // Always unread: the bytes are compressed.
    peek_e peekview(typeid_t keytid, typeid_t datatid, const word1_t* base, xword_t size, bool swap,
                    const rvalue_t& key, bool first, pos_t& at, union_t& value) override;
};

} // namespace brm
