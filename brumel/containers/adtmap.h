// adtmap: paged ordered maps. map_t is the framework's ordered map and
// multimap: keys and values of any registered type, held in a balanced tree
// of pages (mapnode_t) whose leaves carry every key with its list of values
// and are chained in key order, while inner pages carry separator keys.
// Configuration sections, address records, service tables and most of the
// application's tables are maps. Pages split and merge on the way down by
// gathering up to three sibling pages into a scratch page and dealing the
// tuples out again over as many pages as the fill rules ask for.
//
// Serialized form of a page (every word an xword_t in the packet's order):
//
// | offset | size | field   | meaning                                         |
// |--------|------|---------|-------------------------------------------------|
// | 0      | 8    | vnode   | segment (version, 0), offset (node index)       |
// | 8      | 4    | order   | the map's order m (the scratch page: m + 1)     |
// | 12     | 4    | count   | tuples that follow                              |
// | 16     | 4    | flags   | 1 leaf, 2 root, 4 valid, 8 dirty                |
// | 20     | 4    | next    | leaf: next leaf (0 none); free page: next free  |
// | 24     | 4    | prev    | leaf: previous leaf; inner page: child 0        |
// | 28     | ...  | tuples  | count times: the key (type id, then the value   |
// |        |      |         | in its type's form); a leaf only: the value     |
// |        |      |         | count, then per value its type id and value;    |
// |        |      |         | the tail: type id 9 and the word (inner page:   |
// |        |      |         | the child right of the key; leaf: 0)            |
//
// Serialized form of a map:
//
// | field        | size    | meaning                                            |
// |--------------|---------|----------------------------------------------------|
// | name         | string  | the string_t form                                  |
// | root         | page    | node index 0                                       |
// | scratch      | page    | the gathering page                                 |
// | attributes   | 4       | 1 newest value first, 2 newest last, 4 ascending   |
// | node count   | 4       | N: node indexes below N are in use or free         |
// | free head    | 4       | first free node index, 0xFFFFFFFF for none         |
// | order        | 4       | m                                                  |
// | counters     | 8 x 4   | mapinfo_t, in declared order                       |
// | node table   | N pages | slots 0 .. N - 1; slot 0 is an unused default      |
// |              |         | page, free pages are written as they stand         |
//
// A reader takes a map only when its pages form a sound tree (see
// map_t::chkpages); counts are bounded by the bytes at hand.
#pragma once

#include "brumel/core/adtjar.h"
#include "brumel/core/adtpos.h"
#include "brumel/containers/adtstr.h"
#include "brumel/core/adtuni.h"
#include "brumel/core/adtvec.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace brm {

class packetbuf_t;
class variant_t;
class map_t;

// Where a new value goes among the values of its key: 0 a key holds at most
// one value, 1 newest value first, 2 newest value last.
enum seqorder_t : int32_t { sq_single = 0, sq_newfirst = 1, sq_newlast = 2 };

template <xword_t W>
class mapnodew_t;
class mapnode_t;

// How a map page holds its keys and values in place, whatever the width
// of a value (see mapnodew_t).
class mapitems_s {
public:
    class keyref_s;
    // Where a string_t keeps its block: the word behind its table pointer
    // (the only place the map relies on a text's layout).
    static word1_t* blockword(string_t& text)
    {
        static_assert(sizeof(string_t) == 2 * sizeof(void*), "a text is its table pointer and its block word");
        return reinterpret_cast<word1_t*>(&text) + sizeof(void*);
    }
    // A text that an item holds, seen as a string_t without a reference of
    // its own to the block. The view is never ended, so the block stays the
    // item's.
    class textview_s {
    public:
        // A null word: the empty text.
        explicit textview_s(const void* word)
        {
            string_t* text = new (m_bytes) string_t();
            if (word)
                std::memcpy(blockword(*text), word, sizeof(void*));
        }
        textview_s(const textview_s&) = delete;
        textview_s& operator=(const textview_s&) = delete;
        const string_t& get() const { return *std::launder(reinterpret_cast<const string_t*>(m_bytes)); }

    private:
        alignas(string_t) unsigned char m_bytes[sizeof(string_t)];
    };
    // One typed value held in place: values up to eight bytes live inside
    // the item, larger ones in a block of their own. Element bytes are
    // relocatable, so moving an item moves its bytes. Plain values and
    // texts are copied and dropped without their descriptor. A text keeps
    // only its block word in place: the other word of a string_t, its table
    // pointer, is the same in every text, so a whole string_t is laid out
    // again for as long as the text is handed out (withvalue). An item of
    // W = 16 bytes (a value of a table's node) holds a text of one byte a
    // character and 1 to 16 bytes in place instead, without a block: its
    // length is in the tag, and handing it out makes a string_t of it.
    template <xword_t W>
    class itemw_s {
    public:
        itemw_s() = default;
        explicit itemw_s(const rvalue_t& v);
        itemw_s(const itemw_s& o);
        itemw_s(itemw_s&& o) noexcept;
        ~itemw_s() { clear(); }
        itemw_s& operator=(const itemw_s& o);
        itemw_s& operator=(itemw_s&& o) noexcept;

        bool isempty() const { return m_tag == tid_none; }
        bool istext() const { return m_tag == tid_string || isshort(); }
        typeid_t gettypeid() const { return isshort() ? tid_string : typeid_t(m_tag & typemask); }
        // f(rvalue_t) on the value held, answering what f answers.
        template <class F>
        decltype(auto) withvalue(F&& f) const
        {
            if (isshort()) {
                const string_t text(gettext());
                return f(rvalue_t(&text, tid_string));
            }
            if (m_tag == tid_string) {
                const textview_s view(m_bytes);
                return f(rvalue_t(&view.get(), tid_string));
            }
            return f(rvalue_t(getdata(), gettypeid()));
        }
        // The value's bytes; not for a text (see withvalue).
        const void* getdata() const { return (m_tag & heapbit) != 0 ? m_heap : m_bytes; }
        // A text's characters where the item holds them, good while the
        // item is unchanged; not for any other value.
        strhdl_t gettext() const
        {
            if (isshort())
                return strhdl_t(m_bytes, 1, xword_t(m_tag - shortmark));
            const textview_s view(m_bytes);
            return view.get().getstrhdl();
        }
        // Plain values and texts held in place end without a call.
        bool hasend() const { return m_tag != tid_none && !isshort() && !curator_t::isplain(typeid_t(m_tag)); }
        void clear()
        {
            if (hasend())
                dropvalue();
            m_tag = tid_none;
        }
        // The bytes of a plain value of type t (at most eight) for the
        // caller to fill, in an empty item: a reader builds the value in
        // place.
        word1_t* plainbytes(typeid_t t)
        {
            m_tag = uint16_t(t & typemask);
            return m_bytes;
        }
        // Copies the value into a union, or empties it.
        void deliver(union_t& target) const;
        // Asks for a text's shared block to be brought near the processor:
        // delivering the text touches its holder count.
        void prefetchtext() const;
        // The value becomes one sharing no block with any other.
        void detach();
        // Reads a value of type t in its serialized form in place of the
        // value held; false, the item empty, when it cannot be read.
        bool unpack(const packetbuf_t& pb, xword_t& pos, typeid_t t);
        // The most bytes of a text held in place (0: none is).
        static constexpr xword_t shortbytes = W >= 16 ? 16 : 0;
        // The block of its own the value takes, 0 for none.
        size_t blockbytes() const;
        // A text of one byte a character from its n bytes at p, in an
        // empty item (a reader's fresh slot, so nothing is ended first):
        // held in place when it fits.
        void filltext(const void* p, xword_t n)
        {
            if (!placetext(p, n))
                setlongtext(p, n);
        }

    private:
        template <xword_t>
        friend class itemw_s;
        template <xword_t>
        friend class mapnodew_t;
        friend class mapitems_s::keyref_s;
        static_assert(W == 8 || W == 16, "an item holds a word or two in place");
        // Values of other types go in a block of their own above a word.
        static constexpr xword_t inlinebytes = 8;
        // The tag: the type id in its low bits (every id a descriptor can
        // have lies below shortmark) and heapbit for a value in a block of
        // its own. A narrow tag leaves bytes over behind the item, which a
        // tuple uses for fields of its own.
        static constexpr uint16_t typemask = 0x7FFF;
        static constexpr uint16_t heapbit = 0x8000;
        // shortmark + n: a text of n bytes held in place.
        static constexpr uint16_t shortmark = 0x7FE0;
        bool isshort() const
        {
            if constexpr (shortbytes == 0)
                return false;
            else
                return uint16_t(m_tag - shortmark - 1) < shortbytes;
        }
        void* getdata() { return (m_tag & heapbit) != 0 ? m_heap : m_bytes; }
        void settag(typeid_t t, bool heap) { m_tag = uint16_t(uint16_t(t & typemask) | (heap ? heapbit : 0)); }
        // Storage for a value of size bytes, then construction by make;
        // the item holds nothing when make raises.
        template <class F>
        void build(typeid_t t, xword_t size, F make);
        void takefrom(itemw_s& o) noexcept;
        // The item takes text's reference to its block, text none; or
        // copies a short text's characters in place.
        void taketext(string_t& text) noexcept;
        // The item takes text's reference to its block, text none, whatever
        // its length.
        void keeptext(string_t& text) noexcept;
        // A text of h's characters in place; false when it does not fit.
        bool placetext(const strhdl_t& h) noexcept { return h.getwidth() == 1 && placetext(h.getptr(), h.getbytes()); }
        // The same for n bytes of one byte a character at p.
        bool placetext(const void* p, xword_t n) noexcept
        {
            if (n == 0 || n > shortbytes)
                return false;
            std::memcpy(m_bytes, p, n);
            m_tag = uint16_t(shortmark + n);
            return true;
        }
        // A text too long to be held in place, in a block of its own.
        void setlongtext(const void* p, xword_t n);
        // The value's own end: a text's reference, a value's destructor, a
        // block of its own.
        void dropvalue();

        union {
            alignas(8) word1_t m_bytes[W];
            void* m_heap;
        };
        uint16_t m_tag = tid_none;
    };
    // A key: a word in place.
    using item_s = itemw_s<8>;
    // A key as a value reference that stays good as long as this object,
    // which a text is laid out in: until the end of the statement that
    // asked for it, as getkey hands it out.
    class keyref_s {
    public:
        explicit keyref_s(const item_s& key)
            : m_text(key.istext() ? key.m_bytes : nullptr),
              m_value(key.istext() ? rvalue_t(&m_text.get(), tid_string) : rvalue_t(key.getdata(), key.gettypeid()))
        {
        }
        keyref_s(const keyref_s&) = delete;
        keyref_s& operator=(const keyref_s&) = delete;
        operator rvalue_t() const { return m_value; }

    private:
        textview_s m_text;
        rvalue_t m_value;
    };
};

// One page of a map: a sorted run of tuples (key, list of values, tail
// word) with the page's own address, the map's order, two links and a flag
// word. A leaf's tuples are the map's keys with their values; an inner
// page's tuples are separators whose tail names the child to their right,
// the child to the left of tuple 0 being named by the prev link. A position
// in a page is (tuple index, value index); value index 0xFFFFFFFF stands
// for the key itself and is allowed only on a key without values. Every
// change of a field, a flag or a tuple sets the dirty flag. The tuples are
// held by the page itself; its vector base holds no elements. W is the
// width of a value held in place (see mapitems_s::itemw_s): a word in a
// map's pages (mapnode_t), so that a page stays small, and 16 bytes in a
// table's nodes (tblnode_t), whose short texts then need no block.
template <xword_t W>
class mapnodew_t : public vector_t {
    friend class map_t;
    friend class mapnode_t;

public:
    static constexpr xword_t fl_leaf = 1;
    static constexpr xword_t fl_root = 2;
    static constexpr xword_t fl_valid = 4;
    static constexpr xword_t fl_dirty = 8;
    // The value index of a position on the key itself. The nil position
    // has both words 0xFFFFFFFF; pos_t::isnil holds for a position on a key
    // too, so the end of a walk is told by comparing with pos_t::nil().
    static constexpr xword_t onkey = 0xFFFFFFFFu;
    // What append answers when the tuples do not fit.
    static constexpr xword_t noroom = 0xFFFFFFFFu;

    mapnodew_t() = default;
    mapnodew_t(const mapnodew_t& o);
    mapnodew_t(xword_t order, const pos_t& vnode);
    ~mapnodew_t() override;
    mapnodew_t& operator=(const mapnodew_t& o);
    // Every key and value held gets private blocks, through its type.
    void detach();

    // By vnode, then by order.
    bias_t comparewith(const mapnodew_t& o) const;

    const pos_t& getvnode() const { return m_vnode; }
    void setvnode(const pos_t& vnode);
    xword_t getverid() const { return m_vnode.getsegment(); }
    static pos_t makevnode(xword_t verid, xword_t inode) { return pos_t(verid, inode); }
    static xword_t xtverid(const pos_t& vnode) { return vnode.getsegment(); }
    static xword_t xtinode(const pos_t& vnode) { return vnode.getoffset(); }

    bool isleaf() const { return getflag(fl_leaf); }
    bool isroot() const { return getflag(fl_root); }
    bool isvalid() const { return getflag(fl_valid); }
    bool isdirty() const { return getflag(fl_dirty); }
    void setleaf(bool on) { setflag(fl_leaf, on); }
    void setroot(bool on) { setflag(fl_root, on); }
    void setrootleaf(bool root, bool leaf);
    void validate() { setflag(fl_valid, true); }
    // Empties the page and clears the valid flag.
    void invalidate();
    void makedirty() { setflag(fl_dirty, true); }
    void makeclean() { setflag(fl_dirty, false); }

    xword_t getrank() const { return m_order; }
    void setrank(xword_t order) { m_order = order; }
    xword_t getct() const { return xword_t(m_tuples.size()); }

    // Fill thresholds from the order and the root flag.
    xword_t getminct() const { return isroot() ? 0 : m_order / 2; }
    xword_t getmaxct() const { return m_order == 0 ? 0 : (m_order - 1) * (isroot() ? 3 : 1); }
    xword_t getrngct() const
    {
        const xword_t maxct = getmaxct();
        return maxct == 0 ? 0 : maxct - getminct();
    }
    xword_t getct50() const { return getminct() + getrngct() / 2; }
    xword_t getct75() const { return getminct() + (3 * getrngct()) / 4; }
    // maxct - count, 0 for a page holding more than maxct.
    xword_t getroom() const
    {
        const xword_t maxct = getmaxct();
        return getct() >= maxct ? 0 : maxct - getct();
    }
    bool hasroom(xword_t n) const { return getroom() >= n; }
    bool isfull() const { return getct() == getmaxct(); }
    bool issparse() const { return getct() <= getct50(); }
    bool isempty() const { return m_tuples.empty(); }
    bool isbad(xword_t i) const { return i >= getct(); }
    bool isfirst(xword_t i) const { return !isempty() && i == 0; }
    bool islast(xword_t i) const { return !isempty() && i + 1 == getct(); }

    // What the allocator takes for a block of n bytes: a word before it,
    // rounded up to 16 bytes, 32 at least.
    static size_t chunkbytes(size_t n) { return n == 0 ? 0 : std::max<size_t>(32, (n + 8 + 15) & ~size_t(15)); }
    // The tuples the page's run has room for in a block of its own (0 in
    // room beside the page).
    size_t runcapacity() const { return m_tuples.blockcapacity(); }
    // The memory of the blocks the tuples hold for values of their own
    // (texts counted whole, value lists), 0 without a visit when the run
    // is plain.
    size_t valuebytes() const;
    // The run's block cut to the class of the tuples held (none for none).
    void trimrun() { m_tuples.fit(runclass(getct())); }

    // Links. The leaf links answer (verid, index), nil for index 0.
    pos_t getnextn() const;
    pos_t getprevn() const;
    void setnextn(const pos_t& vnode);
    void setprevn(const pos_t& vnode);
    void setnilinks();
    // Child i of an inner page: 0 is the prev link, i > 0 the tail of tuple
    // i - 1. getrchild(i) is nil for a bad i.
    pos_t getlchild(xword_t i) const { return i == 0 ? pos_t(getverid(), m_prev) : getrchild(i - 1); }
    pos_t getrchild(xword_t i) const { return isbad(i) ? pos_t::nil() : pos_t(getverid(), m_tuples[i].gettail()); }
    // i > 0 needs i below the count (0x80000007).
    void setlchild(xword_t i, const pos_t& vnode);
    void setrchild(xword_t i, const pos_t& vnode);

    // Editing the tuple run. count = n; new tuples are empty.
    void reserve(xword_t n);
    // n empty tuples at i: 0x8000001E without room, 0x80000007 for i above
    // the count.
    void insertat(xword_t i, xword_t n);
    void insertat(xword_t i, const rvalue_t& key);
    void insertat(xword_t i, const rvalue_t& key, const rvalue_t& value);
    // Drops n tuples from the end; answers the new count.
    xword_t truncate(xword_t n);
    // All of other's tuples behind these: the index of the first, or noroom.
    xword_t append(const mapnodew_t& other);
    // Other's tuple j behind these: its index, or noroom for a bad j.
    xword_t append(const mapnodew_t& other, xword_t j);
    void removeall();
    // n tuples from i (a good index); past the end simply cuts at i.
    void remove(xword_t i, xword_t n);
    // Removes tuple i; n is the number of values it held.
    void release(xword_t i, xword_t& n);
    // Removes the first (head) or last value of tuple i, or the whole tuple
    // when it held at most one value (gone).
    void release(xword_t i, bool head, bool& gone, xword_t& n);
    // The key of tuple i of an inner page.
    void updatekey(xword_t i, const rvalue_t& key);
    void updatekey(xword_t i, const mapnodew_t& other, xword_t j);
    // Tuples i .. i + n - 1 become copies of other's tuples j .. j + n - 1.
    bool update(xword_t i, const mapnodew_t& other, xword_t j, xword_t n);

    // Value lists. These readers do not check their arguments beyond
    // answering nil for a bad tuple index.
    xword_t getndata(xword_t i) const;
    pos_t getfirstd(xword_t i) const;
    pos_t getlastd(xword_t i) const;
    pos_t gettuplekey(xword_t i, union_t& key) const;
    // A leaf, a good tuple index and a value index on the key or a value.
    bool hascursor(const pos_t& pos) const;

    // The operations below need a leaf (0x80000013) and a good tuple index
    // (0x80000007); a value index 0xFFFFFFFF on a key that has values
    // raises 0x80000003, one past the values 0x80000007.
    xword_t gettupleid(const pos_t& pos) const;
    // Adds value to tuple i by the duplicate order; order 0 answers false
    // unless overwrite, which makes the list exactly [value].
    bool insertdata(xword_t i, const rvalue_t& value, seqorder_t seqorder, bool overwrite);
    // Removes the value at pos, or decides by keyopt (0 empty the list, 2
    // refuse, 3 keep and true, 4 keep and false) when it is a key's last.
    bool deletedata(const pos_t& pos, xword_t keyopt, bool& changed, bool& keygone, bool& taken);
    // keyopt 1 only: true when removing at pos takes the whole key, whose
    // copy goes to key (an empty key: the position names no value).
    bool querypurge(const pos_t& pos, xword_t keyopt, union_t& key) const;
    bool purgedata(xword_t i, xword_t& n);
    bool updatedata(xword_t i, const rvalue_t& value, xword_t& n);
    // False for a position on the key itself.
    bool replacedata(const pos_t& pos, const rvalue_t& value);
    void fetchdata(const pos_t& pos, union_t& key, union_t& value) const;

    // Stepping by position inside the page; every result that does not
    // exist is the nil position, and the unions then hold nothing. A key
    // without values is delivered with an empty value and value index
    // 0xFFFFFFFF.
    pos_t keyfirst(union_t& key) const;
    pos_t keylast(union_t& key) const;
    pos_t keynext(pos_t& pos, union_t& key) const;
    pos_t keyprev(pos_t& pos, union_t& key) const;
    pos_t movefirst(union_t& key, union_t& value) const;
    pos_t movelast(union_t& key, union_t& value) const;
    pos_t movenext(pos_t& pos, union_t& key, union_t& value) const;
    pos_t moveprev(pos_t& pos, union_t& key, union_t& value) const;
    pos_t fetchfirst(xword_t i, union_t& value) const;
    pos_t fetchlast(xword_t i, union_t& value) const;
    // The next or previous value of the same key only.
    pos_t fetchnext(pos_t& pos, union_t& value) const;
    pos_t fetchprev(pos_t& pos, union_t& value) const;
    // Asks for the shared blocks of the texts among the keys to be brought
    // near the processor, all at once, before a walk delivers them.
    void prefetchkeys() const;

    // Keys of different types order by type id, ascending in every sort
    // order; keys of one type by the type's comparison in the given order.
    static bias_t bcompare(srtorder_t order, const rvalue_t& a, const rvalue_t& b);
    // Binary search for key: equal at i, or less (key belongs before tuple
    // i) or greater (after it) at a neighbour of the insertion point. Not
    // determined, at i = 0, for a key whose type has no comparison or in
    // an empty page.
    bias_t bsearch(srtorder_t order, const rvalue_t& key, xword_t& i) const;

    void chkisleaf() const;
    void chkisnotleaf() const;
    void chkinsertat(xword_t i) const;
    void chkisnotbad(xword_t i) const;
    void chkhasroom(xword_t n) const;

    bool serialize(packetbuf_t& pb, bool append) const;
    // A short or unreadable item answers false; the fields read before it
    // are kept, the tuples only when all of them were read.
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

protected:
    using textview_s = mapitems_s::textview_s;
    template <xword_t V>
    using itemw_s = mapitems_s::itemw_s<V>;
    using keyref_s = mapitems_s::keyref_s;
    // A key: a word in place.
    using item_s = mapitems_s::item_s;
    // A value: a word in place, or W bytes of a short text (see itemw_s).
    using datum_s = itemw_s<W>;
    static word1_t* blockword(string_t& text) { return mapitems_s::blockword(text); }
    class vect_s;
    // The values of one key in the order kept: a single value is held in
    // place, two or more in a vector of their own that the same item names
    // (marked by a type id no value has). Values are never empty items.
    class vect_s {
    public:
        vect_s() = default;
        vect_s(const vect_s& o);
        vect_s(vect_s&& o) noexcept = default;
        ~vect_s() { droplist(); }
        vect_s& operator=(const vect_s& o);
        vect_s& operator=(vect_s&& o) noexcept;

        size_t size() const { return islist() ? more().size() : (m_one.isempty() ? 0 : 1); }
        bool empty() const { return m_one.isempty(); }
        // A list, or a value that needs a call to end.
        bool hasend() const { return islist() || m_one.hasend(); }
        // The blocks of the list and its values.
        size_t blockbytes() const;
        const datum_s& operator[](size_t k) const { return islist() ? more()[k] : m_one; }
        datum_s& operator[](size_t k) { return islist() ? more()[k] : m_one; }
        const datum_s& front() const { return (*this)[0]; }
        const datum_s& back() const { return (*this)[size() - 1]; }
        void clear();
        // v goes in at position k (at most the size).
        void insert(size_t k, datum_s&& v);
        void erase(size_t k);
        // The item of an empty list, for its first value to be built in
        // place (the list holds that value once the item does).
        datum_s& firstslot() { return m_one; }

    private:
        using list_t = std::vector<datum_s>;
        // The tag of an item that names a list: a type id no value has.
        static constexpr uint16_t listmark = datum_s::typemask;
        bool islist() const { return m_one.m_tag == listmark; }
        list_t& more() const { return *static_cast<list_t*>(m_one.m_heap); }
        // The item names list in place of a value.
        void setlist(list_t* list);
        void droplist()
        {
            if (islist())
                freelist();
        }
        void freelist();

        [[no_unique_address]] datum_s m_one;
    };
    // A tuple takes 16 + 8 + W bytes (32 in a map's page, 40 in a table's
    // node): the key's short form and the tail word lie in the bytes the
    // key and the value list leave over behind their tags.
    struct tuple_s {
        [[no_unique_address]] item_s key;
        word1_t spare1[6] = {};
        [[no_unique_address]] vect_s data;
        word1_t spare2[6] = {};

        // The key's short form (texthint), kept with every change of key:
        // six bytes in spare1, two in spare2.
        uint64_t gethint() const
        {
            uint64_t low = 0;
            uint16_t high = 0;
            std::memcpy(&low, spare1, 6);
            std::memcpy(&high, spare2, 2);
            return low | uint64_t(high) << 48;
        }
        void sethint(uint64_t hint)
        {
            const uint16_t high = uint16_t(hint >> 48);
            std::memcpy(spare1, &hint, 6);
            std::memcpy(spare2, &high, 2);
        }
        // The tail word, in the last four bytes of spare2.
        xword_t gettail() const
        {
            xword_t tail = 0;
            std::memcpy(&tail, spare2 + 2, 4);
            return tail;
        }
        void settail(xword_t tail) { std::memcpy(spare2 + 2, &tail, 4); }

        void setkey(item_s&& k)
        {
            key = std::move(k);
            sethint(key.istext() ? key.withvalue(texthint) : 0);
        }
        // A copy of o's key, whose hint it shares without reading the text.
        void copykey(const tuple_s& o)
        {
            key = o.key;
            sethint(o.gethint());
        }
        // Whether ending the tuple needs a call (see run_s::isplain).
        bool hasend() const { return key.hasend() || data.hasend(); }
    };
    // A one-byte text's first seven characters with its length (capped at
    // 8) in a word that orders as the text does as far as it goes, so that
    // most comparisons end without reading the text; 0 for other values.
    static uint64_t texthint(const rvalue_t& v);
    // The tuple run of a page: in a block of its own, or in room that the
    // holder of the page keeps beside it (see held_s) while it fits there.
    // Tuples are relocatable: growing and shifting moves their bytes.
    class run_s {
    public:
        run_s() = default;
        run_s(const run_s& o);
        run_s(run_s&& o) noexcept;
        ~run_s();
        run_s& operator=(const run_s& o);
        run_s& operator=(run_s&& o) noexcept;

        size_t size() const { return m_size; }
        bool empty() const { return m_size == 0; }
        size_t capacity() const { return m_cap; }
        // The capacity of a block of the run's own, 0 in room beside it.
        size_t blockcapacity() const { return ownsdata() ? m_cap : 0; }
        // Whether no tuple needs a call to end (plain values, texts held in
        // place), so that dropping tuples need not visit them. Kept
        // cautiously: any tuple handed out to be changed may have been
        // given a value that needs one, and it stays false until the run is
        // empty again or a reader that checked every tuple says so.
        bool isplain() const { return m_plain != 0; }
        void setplain() { m_plain = 1; }
        // A tuple to be changed without being given anything that needs a
        // call to end, or the caller says so (taint).
        tuple_s& keepref(size_t k) { return m_data[k]; }
        void taint() { m_plain = 0; }
        tuple_s& operator[](size_t k)
        {
            m_plain = 0;
            return m_data[k];
        }
        const tuple_s& operator[](size_t k) const { return m_data[k]; }
        const tuple_s* begin() const { return m_data; }
        const tuple_s* end() const { return m_data + m_size; }
        void reserve(size_t n);
        // A capacity of exactly n (at least the count): the block changes
        // unless it already has that capacity.
        void fit(size_t n);
        // Empty tuples added or the last ones dropped.
        void resize(size_t n);
        void clear() { resize(0); }
        void insert(size_t i, tuple_s&& t);
        // n empty tuples at i.
        void insertempty(size_t i, size_t n);
        // An empty tuple at the end, growing the run by a factor when full.
        tuple_s& pushback()
        {
            if (m_size == m_cap)
                grow(1);
            tuple_s* t = new (m_data + m_size) tuple_s();
            ++m_size;
            m_plain = 0;
            return *t;
        }
        void erase(size_t i, size_t n);
        // Copies of [first, last) behind these; the range may be this run's.
        // plain: no tuple of the range needs a call to end.
        void append(const tuple_s* first, const tuple_s* last, bool plain);
        // Other's tuples moved behind these; other is left empty.
        void takeall(run_s& other);
        // Other's tuples j .. j + n - 1 moved behind these; their places in
        // other are left as bytes only, for forget, unless they end other's
        // run, which is then cut at j.
        void takerange(run_s& other, size_t j, size_t n);
        // Leaves the run empty without ending its tuples: every one of them
        // was moved elsewhere.
        void forget()
        {
            m_size = 0;
            m_plain = 1;
        }
        // Room for roomtuples tuples (a page of the default order), right
        // behind the run, that the run may use while they fit; the tuples
        // held move there when they do.
        static constexpr size_t roomtuples = 6;
        void giveroom(void* room);
        // The most tuples a run holds.
        static constexpr size_t maxcap = 0x3FFFFFFF;

    private:
        // The room a held page's run may use lies right behind the run, the
        // page's last field (see held_s).
        tuple_s* room() const { return m_held ? reinterpret_cast<tuple_s*>(const_cast<run_s*>(this) + 1) : nullptr; }
        bool ownsdata() const { return m_data && m_data != room(); }
        // Room for n more tuples; the count is unchanged.
        void grow(size_t n);

        tuple_s* m_data = nullptr;
        xword_t m_size = 0;
        // The capacity, and whether the run has room behind it: a page's
        // own, not its tuples', so it stays where the page is.
        xword_t m_cap : 30 = 0;
        xword_t m_held : 1 = 0;
        xword_t m_plain : 1 = 1;
    };

    void setcapacity(xword_t n);
    void setct(xword_t n);
    // A page that is not the root holds its tuples in a run of one of a few
    // capacities, steps of runstep tuples up to a full page, so that the
    // blocks pages give back fit other pages; the root's run is sized as
    // it grows.
    static constexpr xword_t runstep = 16;
    xword_t runclass(xword_t n) const
    {
        if (isroot())
            return n;
        const xword_t step = (n + runstep - 1) / runstep * runstep;
        return std::min(step, std::max(n, getmaxct()));
    }
    // Room for n tuples in all, made at once for a page that is then
    // filled tuple by tuple at its end (pushtuple): the run of the class
    // that holds n, whatever the page held before.
    void reservetuples(xword_t n) { m_tuples.fit(runclass(std::max(n, getct()))); }
    // Whether no tuple needs a call to end.
    bool isplainrun() const { return m_tuples.isplain(); }
    // The pushed tuples were checked: none needs a call to end.
    void setplainrun() { m_tuples.setplain(); }
    // An empty tuple behind the others, for the caller to fill; the page
    // is dirty.
    tuple_s& pushtuple()
    {
        m_flags |= fl_dirty;
        return m_tuples.pushback();
    }
    bool getflag(xword_t mask) const { return (m_flags & mask) != 0; }
    // Every change but of the dirty flag itself makes the page dirty.
    void setflag(xword_t mask, bool on)
    {
        m_flags = on ? (m_flags | mask) : (m_flags & ~mask);
        if ((mask & fl_dirty) == 0)
            m_flags |= fl_dirty;
    }
    // The raw link words, 0 for none.
    xword_t getnextw() const { return m_next; }
    xword_t getprevw() const { return m_prev; }
    void setnextw(xword_t w);

    static vect_s makevect(const rvalue_t& value);
    // Room for one more tuple: a page's run grows to the next of its
    // classes a third to a half larger, the root's by half, never past
    // maxct.
    void makeroom();
    // All of other's tuples moved behind these (other is left empty); the
    // flags of other stay as they are.
    void takeall(mapnodew_t& other);
    // The tuples become copies of other's tuples j .. j + n - 1, the flags
    // staying as they are.
    void copyrun(const mapnodew_t& other, xword_t j, xword_t n);
    // The tuples become other's tuples j .. j + n - 1, moved out of it
    // (see run_s::takerange).
    void takerun(mapnodew_t& other, xword_t j, xword_t n);
    // True for the value index of the key itself (the list must then be
    // empty: 0x80000003); false for a value index inside the list
    // (0x80000007 otherwise).
    static bool nulldata(const vect_s& list, xword_t offset);
    keyref_s getkey(xword_t i) const { return keyref_s(m_tuples[i].key); }
    const tuple_s& gettuple(xword_t i) const { return m_tuples[i]; }
    tuple_s& gettupleref(xword_t i);
    const vect_s& getvect(xword_t i) const { return m_tuples[i].data; }
    vect_s& getvectref(xword_t i);

    template <xword_t V>
    static bool packvalue(packetbuf_t& pb, const itemw_s<V>& v);
    static bool packvector(packetbuf_t& pb, const vect_s& list);
    bool packtuple(packetbuf_t& pb, const tuple_s& t) const;
    template <xword_t V>
    static bool unpackvalue(const packetbuf_t& pb, xword_t& pos, itemw_s<V>& v);
    static bool unpackvector(const packetbuf_t& pb, xword_t& pos, vect_s& list);
    bool unpacktuple(const packetbuf_t& pb, xword_t& pos, tuple_s& t) const;

private:
    // A checked leaf tuple for the data operations.
    const tuple_s& leaftuple(xword_t i) const;

    pos_t m_vnode;        // (version 0, node index); nil until placed
    xword_t m_order = 0;  // the map's order; the scratch page m + 1
    xword_t m_prev = 0;   // leaf: previous leaf; inner: child 0
    xword_t m_next = 0;   // leaf: next leaf; free: next free page
    xword_t m_flags = 0;  // fl_leaf, fl_root, fl_valid, fl_dirty
    run_s m_tuples; // the count is their number
};

// A page of a map: values held in place up to a word, so that a tuple
// takes 32 bytes.
class mapnode_t : public mapnodew_t<8> {
    friend class map_t;

public:
    BRM_SELFDESC(tid_mapnode, override)

    mapnode_t() = default;
    mapnode_t(const mapnode_t& o) = default;
    mapnode_t(xword_t order, const pos_t& vnode) : mapnodew_t(order, vnode) {}
    ~mapnode_t() override = default;
    mapnode_t& operator=(const mapnode_t& o) = default;

    static const mapnode_t& sample();

    // The page's own byte form, not the vector base's that the type's
    // self-description would give.
    bool serialize(packetbuf_t& pb, bool append) const { return mapnodew_t::serialize(pb, append); }
    bool deserialize(const packetbuf_t& pb, xword_t& pos) { return mapnodew_t::deserialize(pb, pos); }

    // A page as a map's node table holds it: with room beside it for the
    // tuples of a page of the default order, so that reaching a page
    // reaches its tuples.
    struct held_s;
};

struct mapnode_t::held_s {
    static_assert(sizeof(tuple_s) == 32, "a map's tuple fields fill the bytes its items leave over");
    held_s() { page.m_tuples.giveroom(room); }
    held_s(const held_s& o) : page(o.page) { page.m_tuples.giveroom(room); }
    held_s& operator=(const held_s& o) = delete;

    mapnode_t page;
    alignas(tuple_s) unsigned char room[run_s::roomtuples * sizeof(tuple_s)];
};

// The counters a map keeps about itself, in this order.
struct mapinfo_t {
    xword_t lastdepth = 0;   // descent depth of the last insertion
    xword_t maxdepth = 0;    // greatest depth
    xword_t pagesmade = 0;   // pages allocated by redistributions
    xword_t pagesfreed = 0;  // pages given back
    xword_t keysadded = 0;
    xword_t keysremoved = 0;
    xword_t datachanges = 0; // values added to keys, replaced, pruned, taken
    xword_t datavalues = 0;  // values held
};

// An ordered map or multimap of typed keys, each with a list of typed
// values. A map has data once created (createmap) until purged; without
// data every entry operation answers false and every search a nil cursor.
// Invariants: every key lives once, in one leaf; non-root pages hold minct
// to maxct tuples (under an even order an inner page may briefly hold one
// less), the root up to three pages' worth and, when inner, at least two
// separators; all leaves lie at one depth and are chained in key
// order; node indexes 1 .. node count - 1 are pages in use or on the free
// list. Cursors are plain positions (leaf vnode, (tuple, value index)):
// any insertion or removal may leave one naming another entry. A map that
// is changed is used by one thread at a time; any number may search one
// that is not (the guide to the leaves a search may build is published
// atomically). The pages are held by the map itself; its vector base holds
// no elements.
class map_t : public vector_t {
public:
    BRM_SELFDESC(tid_map, override)

    static constexpr xword_t defrank = 7;
    // The largest order: three pages' worth of tuples must fit a word.
    static constexpr xword_t maxrank = 0x55555554u;
    static constexpr xword_t at_newfirst = 1;
    static constexpr xword_t at_newlast = 2;
    static constexpr xword_t at_ascending = 4;
    static constexpr xword_t tableslots = 256;
    static constexpr xword_t nofree = 0xFFFFFFFFu;
    // Everything: the limit of the bulk transfers.
    static constexpr xword_t allitems = 0xFFFFFFFFu;

    struct maphdr_t {
        xword_t attributes = 0;
        xword_t nodecount = 0;
        xword_t freehead = nofree;
        xword_t order = 0;
        mapinfo_t info;
    };

    map_t() = default;
    map_t(const map_t& o);
    // Created at once: an order from 1 to 6 or sort order 0 raise
    // 0x80000005.
    map_t(srtorder_t srtorder, seqorder_t seqorder, xword_t order);
    map_t(const string_t& name, srtorder_t srtorder, seqorder_t seqorder, xword_t order);
    ~map_t() override;
    map_t& operator=(const map_t& o);

    static const map_t& sample();

    // By name.
    bias_t comparewith(const map_t& o) const;

    // Order 0 means 7; orders 1 to 6, sort order 0 and a map that has data
    // are refused.
    bool createmap(srtorder_t srtorder, seqorder_t seqorder, xword_t order);
    bool recreatemap(srtorder_t srtorder, seqorder_t seqorder, xword_t order);
    // Back to a map without data; the name stays.
    void purgemap() { resetstate(); }
    // This map, without data, becomes a map of other's orders holding its
    // entries. Refused (false) for other itself, another without data, or
    // one of the same name; false too when an entry could not go in.
    bool clonemap(const map_t& other);
    // Other's entries into this map; false when refused as clonemap is, or
    // when an entry could not go in.
    bool copymap(const map_t& other, bool overwrite);

    bool hasdata() const { return m_root.isvalid(); }
    bool isempty() const { return getkeycount() == 0; }
    bool hasdups() const { return getseqorder() != sq_single; }
    bool isincr() const { return getsortorder() == so_ascending; }
    bool isdecr() const { return getsortorder() == so_descending; }
    xword_t getkeycount() const { return m_hdr.info.keysadded - m_hdr.info.keysremoved; }
    srtorder_t getsortorder() const { return getattribute(at_ascending) ? so_ascending : so_descending; }
    seqorder_t getseqorder() const;
    xword_t getrank() const { return m_hdr.order; }
    const string_t& getname() const { return m_name; }
    void setname(const string_t& name) { m_name = name; }
    const mapinfo_t& getinfo() const { return m_hdr.info; }
    const mapnode_t& getroot() const { return m_root; }

    // Changing entries. Keys and values must not be empty.
    bool insertkey(const rvalue_t& key, bool overwrite);
    bool insert(const rvalue_t& key, const rvalue_t& value, bool overwrite);
    bool removekey(const rvalue_t& key) { return removeleaf(key, 3); }
    bool removefirst(const rvalue_t& key) { return removeleaf(key, 1); }
    bool removelast(const rvalue_t& key) { return removeleaf(key, 2); }
    // keyopt 1 takes the whole key when the cursor is on its only value or
    // on the key itself; otherwise as mapnode_t::deletedata.
    bool removeat(pospos_t& cursor, xword_t keyopt);
    bool prune(const rvalue_t& key);
    bool update(const rvalue_t& key, const rvalue_t& value);
    bool replace(const pospos_t& cursor, const rvalue_t& value);
    bool removeall();

    // Keyed searches. Map order (first, last, next, prev) is the order of
    // the leaves; value order (min, max, up, down, succ, pred) ascends by
    // key whatever the sort order. In a descending map the value-order
    // searches are exact over keys of one type.
    bool findkey(const rvalue_t& key) const;
    bool finddups(const rvalue_t& key, xword_t& n) const;
    bool locate(const rvalue_t& key, bool first, pospos_t& cursor) const;
    pospos_t findfirst(const rvalue_t& key, union_t& value) const;
    pospos_t findlast(const rvalue_t& key, union_t& value) const;
    pospos_t searchmin(const rvalue_t& key, union_t& found) const;
    pospos_t searchmax(const rvalue_t& key, union_t& found) const;
    pospos_t searchmin(const rvalue_t& lo, const rvalue_t& hi, union_t& found) const;
    pospos_t searchmax(const rvalue_t& lo, const rvalue_t& hi, union_t& found) const;
    pospos_t keysucc(const rvalue_t& key, union_t& found) const;
    pospos_t keypred(const rvalue_t& key, union_t& found) const;

    // Cursors.
    pospos_t findnext(pospos_t& cursor, union_t& value) const;
    pospos_t findprev(pospos_t& cursor, union_t& value) const;
    bool findcursor(const pospos_t& cursor) const;
    bool lkpkey(const pospos_t& cursor, union_t& key) const;
    bool lkpdata(const pospos_t& cursor, union_t& value) const;
    bool lookup(const pospos_t& cursor, union_t& key, union_t& value) const;

    // Walks over the keys and over the entries.
    pospos_t keyfirst(union_t& key) const;
    pospos_t keylast(union_t& key) const;
    pospos_t keynext(pospos_t& cursor, union_t& key) const;
    pospos_t keyprev(pospos_t& cursor, union_t& key) const;
    pospos_t keymin(union_t& key) const { return isincr() ? keyfirst(key) : keylast(key); }
    pospos_t keymax(union_t& key) const { return isincr() ? keylast(key) : keyfirst(key); }
    pospos_t movefirst(union_t& key, union_t& value) const;
    pospos_t movelast(union_t& key, union_t& value) const;
    pospos_t movenext(pospos_t& cursor, union_t& key, union_t& value) const;
    pospos_t moveprev(pospos_t& cursor, union_t& key, union_t& value) const;
    pospos_t movemin(union_t& key, union_t& value) const;
    pospos_t movemax(union_t& key, union_t& value) const;
    pospos_t moveup(pospos_t& cursor, union_t& key, union_t& value) const;
    pospos_t movedown(pospos_t& cursor, union_t& key, union_t& value) const;

    // Bulk transfer between the map and the unions of a variant; max
    // counts items (allitems: no limit).
    // The key's values from the first, each behind the key when withkey; a
    // key without values gives its key and an empty item.
    bool dnldata(const rvalue_t& key, bool withkey, xword_t max, variant_t& items) const;
    // Each item under key (an empty item: the key alone); items becomes
    // the items that did not go in.
    bool upldata(const rvalue_t& key, variant_t& items, bool overwrite);
    // Items in pairs (key, value or empty); items becomes the pairs that
    // did not go in, and a last single key that did not.
    bool upload(variant_t& items, bool overwrite);
    // Whole keys with their values, from the smallest key up or the largest
    // down, taken out of the map until a key's items reach what is left of
    // max.
    bool download(bool ascending, xword_t max, variant_t& items);
    // Whole keys from the one after key (up) or before it, moved out of the
    // map only when remove, until a key's items reach what is left of max.
    bool fetchnext(bool up, bool remove, xword_t max, const rvalue_t& key, variant_t& items);
    // The same from the smallest (up) or the largest key itself.
    bool fetchfirst(bool up, bool remove, xword_t max, variant_t& items);

    bool serialize(packetbuf_t& pb, bool append) const;
    // Name, pages and header read in full, or false: a failure before the
    // node table leaves the map as it was; a damaged node table or pages
    // that do not form a sound map leave it without data.
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

protected:
    // Work records of a descent.
    struct mapsctx_t {
        word1_t recorded = 0;
        word1_t deep = 0;
        xword_t depth = 0;
        pos_t sepvnode;
        xword_t sepindex = 0;
    };
    struct mapgctx_t {
        word1_t mode = 0; // 1 inserting, 0 removing
        xword_t count = 0;
        mapnode_t* pages[4] = {};
        // Where the tuples of the first held pages went in the scratch
        // page: a page given back gets them again, as it is written as it
        // stood.
        xword_t held = 0;
        xword_t first[4] = {};
        xword_t size[4] = {};
        // The tuple count each page gets.
        xword_t fill[4] = {};
    };
    // A gathered page given back gets its tuples again from the scratch.
    void restorepage(const mapgctx_t& gctx, xword_t k);

    const maphdr_t& getheader() const { return m_hdr; }
    // The root to change: the leaf guide no longer holds.
    mapnode_t& getrootref()
    {
        dropindex();
        return m_root;
    }
    mapnode_t& getgb() { return m_gb; }
    mapinfo_t& getinforef() { return m_hdr.info; }
    bool getattribute(xword_t mask) const { return (m_hdr.attributes & mask) != 0; }
    void setattribute(xword_t mask, bool on);
    void resetstate();

    bool preinsert();
    pos_t insertwalk(mapnode_t& parent, const rvalue_t& key, mapsctx_t& ctx);
    bool insertleaf(mapnode_t& leaf, const rvalue_t& key, mapsctx_t& ctx, bool overwrite);
    bool insertleaf(mapnode_t& leaf, const rvalue_t& key, const rvalue_t& value, mapsctx_t& ctx,
                    bool overwrite);
    // mode 1 the first value, 2 the last value, 3 the whole key.
    bool removeleaf(const rvalue_t& key, xword_t mode);
    pos_t removewalk(mapnode_t& parent, const rvalue_t& key, mapsctx_t& ctx);
    static void updatesctx(mapsctx_t& ctx, const pos_t& parent, xword_t i, const bias_t& bias);
    mapnode_t& loadchildof(const mapnode_t& page, const rvalue_t& key, bias_t& bias, xword_t& i);
    const mapnode_t& loadchildof(const mapnode_t& page, const rvalue_t& key, bias_t& bias, xword_t& i) const;
    mapnode_t& loadnode(const pos_t& vnode);
    const mapnode_t& loadnode(const pos_t& vnode) const;
    mapnode_t& assign(const pos_t& vnode);
    const mapnode_t& assign(const pos_t& vnode) const;
    pos_t allocvnode();
    void deallocvnode(const pos_t& vnode);
    static bool isroot(const pos_t& vnode) { return vnode == pos_t(0, 0); }
    bool isbadvn(const pos_t& vnode) const;
    void chkisvalid(const pos_t& vnode) const;
    [[noreturn]] static void bailout();
    bool gatherroot(mapgctx_t& gctx);
    // May move i one to the left, for scatter to use.
    bool gather(mapnode_t& parent, mapgctx_t& gctx, xword_t& i);
    // The fill rules of a redistribution over leaves or inner pages, while
    // inserting or removing: t tuples over n pages need another page above
    // (n - 1) * u + x and one page less below (n - 1) * a + y; page k gets
    // its share of them.
    struct fillrule_s {
        ucard_t a = 0;
        ucard_t u = 0;
        ucard_t x = 0;
        ucard_t y = 0;

        bool grows(ucard_t t, xword_t n) const;
        bool shrinks(ucard_t t, xword_t n) const;
        static xword_t share(ucard_t t, xword_t n, xword_t k);
    };
    fillrule_s fillrule(bool leaf, bool ins) const;
    // A removal's gathering around child i of parent that would deal every
    // tuple back to the page it came from is left undone: only what it
    // would leave besides the tuples is done (true). False when the tuples
    // must move.
    bool settle(mapnode_t& parent, xword_t i);
    // Asks for the three pages gather takes around child i of parent
    // (always inlined, as pagetable_s::prefetch).
    [[gnu::always_inline]] void prefetchgather(const mapnode_t& parent, xword_t i) const;
    xword_t assignbufs(mapgctx_t& gctx, bool leaf);
    void scatter(mapnode_t& parent, xword_t i, mapgctx_t& gctx);
    void scatterleaf(mapnode_t& parent, xword_t i, mapgctx_t& gctx);
    void scatternode(mapnode_t& parent, xword_t i, mapgctx_t& gctx);
    bool scatterroot(mapgctx_t& gctx);
    // Other's entries into this map, each key's values in the order they
    // were added; false when one did not go in.
    bool copydata(const map_t& other, bool overwrite);
    static pospos_t nilcursor() { return pospos_t(); }

    // One step up or down in value order from tuple i of a leaf.
    pospos_t searchup(const mapnode_t& leaf, xword_t i, union_t& found) const;
    pospos_t searchdown(const mapnode_t& leaf, xword_t i, union_t& found) const;

    // The leaf guide: the first key of every leaf, in chain order, in
    // blocks of sixteen to a cache line, level upon level, with each leaf's
    // node index. A search reads a line per level, most of them held near
    // the processor, where the descent waits on a page per level.
    class leafindex_s;
    // The guide, built once it is due; null before, or for a map it cannot
    // serve (one that is then not built again until the map changes).
    const leafindex_s* leafindex() const;

    // The whole structure checked: page shapes and fill, one leaf depth,
    // key order inside every page and against the separators, the leaf
    // chain, the free list and the key and value counters.
    bool chkpages() const;

private:
    // Places key (with value when not null) in the leaf the descent ended on.
    bool placeleaf(mapnode_t& leaf, const rvalue_t& key, const rvalue_t* value, mapsctx_t& ctx, bool overwrite);
    // The page of a node index in use, made when its slot is still empty.
    mapnode_t& slotpage(xword_t index);
    // The leaf where key is or belongs, with bsearch's answer; null for a
    // map without data, an empty root or an empty key.
    const mapnode_t* findleaf(const rvalue_t& key, bias_t& bias, xword_t& i) const;
    // The same where only a key found matters (bias eq): a key absent may
    // give another leaf, or none. An int4 key in a large map of int4 keys
    // that has been searched more times than it has pages since it last
    // changed is looked up in the leaf guide instead of by the descent.
    const mapnode_t* findexact(const rvalue_t& key, bias_t& bias, xword_t& i) const;
    // Every change of keys or pages drops the guide and starts the count
    // of searches again.
    void dropindex();
    // Grows the node table so that n slots exist.
    void growtable(xword_t n);
    // The next or previous leaf, null at the end of the chain or on a bad
    // link.
    const mapnode_t* nextleaf(const mapnode_t& leaf) const;
    const mapnode_t* prevleaf(const mapnode_t& leaf) const;
    // A walk that reaches a leaf asks for the texts of the next leaf's keys
    // and for the leaf after that, so that their loads overlap one another
    // and the work on this leaf instead of following one another key by key.
    void prefetchwalk(const mapnode_t& leaf, bool forward) const;
    // One step from tuple i of a leaf toward the chain's next leaf when
    // right, else toward its previous one; nil past the chain's end.
    pospos_t stepleaf(const mapnode_t& leaf, xword_t i, bool right, union_t& found) const;
    // The tuple where key is or belongs when hit accepts its bias in value
    // order, else the step up or down from there.
    pospos_t searchnear(const rvalue_t& key, bool (*hit)(const bias_t&), bool up, union_t& found) const;
    // The leftmost leaf when first, else the rightmost; null for a map
    // without data or an empty root.
    const mapnode_t* edgeleaf(bool first) const;
    // A cursor moved along the leaf chain: step moves it inside its page,
    // and while it stands nowhere edge takes the end of the next (forward)
    // or previous leaf; clear empties the outputs when no entry is left.
    template <class Step, class Edge, class Clear>
    pospos_t walkchain(pospos_t& cursor, bool forward, Step step, Edge edge, Clear clear) const;
    // The transfer loop of fetchnext and fetchfirst, from found on.
    bool fetchfrom(bool up, bool remove, xword_t max, union_t& found, variant_t& items);
    // The page and position of a cursor; null for a bad page vnode.
    const mapnode_t* cursorpage(const pospos_t& cursor) const;
    // The cursor moved to the next or previous value inside its page.
    pospos_t fetchstep(pospos_t& cursor, bool next, union_t& value) const;
    // The bias of key against a tuple turned into value order.
    bias_t valueorder(const bias_t& b) const { return isincr() ? b : ~b; }
    struct walk_s;
    bool checksubtree(const mapnode_t& page, xword_t depth, const mapnode_t::item_s* lo,
                      const mapnode_t::item_s* hi, walk_s& walk) const;

    // The node table: pages held by value in runs of chunkpages, a run made
    // when a page of it is first needed, so that a node index leads to its
    // page in one step.
    class pagetable_s {
    public:
        pagetable_s() = default;
        pagetable_s(const pagetable_s& o);
        pagetable_s(pagetable_s&& o) noexcept = default;
        pagetable_s& operator=(const pagetable_s& o);
        pagetable_s& operator=(pagetable_s&& o) noexcept = default;

        // Slots below size may be named; a slot's page exists once made.
        size_t size() const { return m_size; }
        void resize(size_t n);
        void clear();
        // The page of a slot, null when not made.
        const mapnode_t* get(size_t k) const
        {
            return k < m_size && m_runs[k / chunkpages] ? &m_runs[k / chunkpages][k % chunkpages].page : nullptr;
        }
        mapnode_t& make(size_t k);
        // Asks for the page of a slot and the room beside it to be brought
        // near the processor, all its lines at once: one address at most a
        // line from the next, first byte to last. Always inlined: the
        // compiler takes a function made only of prefetches and reads for
        // one without effect and drops the calls to it.
        [[gnu::always_inline]] void prefetch(size_t k) const
        {
            const mapnode_t* page = get(k);
            if (!page)
                return;
            const char* at = reinterpret_cast<const char*>(page);
            constexpr size_t last = sizeof(mapnode_t::held_s) - 1;
            static_assert(last < 5 * 64, "five addresses cover a held page");
            __builtin_prefetch(at);
            __builtin_prefetch(at + std::min<size_t>(64, last));
            __builtin_prefetch(at + std::min<size_t>(128, last));
            __builtin_prefetch(at + std::min<size_t>(192, last));
            __builtin_prefetch(at + last);
        }

    private:
        static constexpr size_t chunkpages = 32;
        std::vector<std::unique_ptr<mapnode_t::held_s[]>> m_runs;
        size_t m_size = 0;
    };

    pagetable_s m_table; // slot 0 unused
    // Built by a search and published by compare-and-swap, so that readers
    // racing to build it keep one; dropped only by changes, which no
    // search runs beside. The count of exact int4 searches since the last
    // change is a plain load and store: a count lost to a race only builds
    // the guide a little later.
    mutable std::atomic<const leafindex_s*> m_index{nullptr};
    mutable std::atomic<xword_t> m_searches{0};
    maphdr_t m_hdr;
    string_t m_name;
    mapnode_t m_root;
    mapnode_t m_gb; // scratch: order m + 1, root flag; empty between operations

public:
    // The name and every page get private blocks.
    void detach();
};

} // namespace brm
