// adtmap: the pages of the paged ordered map: values held in place, the
// tuple run with its bounded edits, value lists by duplicate order, stepping
// by position, the binary search and the page's serialized form (see the
// table in adtmap.h).
#include "brumel/containers/adtmap.h"

#include "brumel/core/adtpkt.h"
#include "brumel/platform/osmem.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace brm {

namespace {

bool putword(packetbuf_t& pb, xword_t w) { return pb.packfrom(rvalue_t(w), true); }

// Each read moves pos past what it took, so the unpack methods at the end of the file can call one
// after another with the same pos and need no lengths of their own.
bool getword(const packetbuf_t& pb, xword_t& pos, xword_t& w) { return pb.unpackinto(lvalue_t(w), pos); }

// Bytes left to read at pos.
ucard_t bytesleft(const packetbuf_t& pb, xword_t pos) { return pb.getsize() > pos ? pb.getsize() - pos : 0; }

// The smallest form of a tuple: the key's type id and the tail (type id and
// word); a value, at least its type id.
constexpr ucard_t mintuple = 12;
// Both minimums cap a count read from a packet before anything is built for it. With 30 bytes
// left, at most 7 values (30 / 4) or 2 tuples (30 / 12) can still follow, so a larger count is
// refused at once.
constexpr ucard_t minvalue = 4;

} // namespace

// Values held in place

namespace {

// The bytes of a plain value, 0 for any other type. Plain values are their
// bytes: copied by copying them, dropped by forgetting them.
xword_t plainsize(typeid_t t)
{
    switch (t) {
#define BRM_PLAIN(id, stem, ctype, width)                                                                   \
    case tid_##stem:                                                                                       \
        return sizeof(ctype);
#include "brumel/core/adttyp.def"
    default:
        return 0;
    }
}

} // namespace

// The type ids the vault takes (see vault_t::slotof) lie below the tags of
// a short text and the list mark.
static_assert([] {
    // All 32 ids of the range are tried while compiling. A type given one of them would make an
    // item's tag ambiguous, since the same bits would stand for a short text or a list.
    for (xword_t t = 0x7FE0; t <= 0x7FFF; ++t)
        if (curator_t::issdt(typeid_t(t)) || curator_t::isudt(typeid_t(t)))
            return false;
    return true;
}());

// Makes a value of size bytes with make, in place when it fits inlinebytes and in a block of its
// own otherwise. The tag is written last: if make throws, the block is given back and the item
// does not claim a value that was not made.
template <xword_t W>
template <class F>
void mapitems_s::itemw_s<W>::build(typeid_t t, xword_t size, F make)
{
    const bool heap = size > inlinebytes;
    void* p = m_bytes;
    if (heap) {
        m_heap = os_allocblock(size, true);
        p = m_heap;
    }
    try {
        make(p);
    } catch (...) {
        if (heap)
            os_freeblock(m_heap);
        throw;
    }
    settag(t, heap);
}

template <xword_t W>
mapitems_s::itemw_s<W>::itemw_s(const rvalue_t& v)
{
    const typeid_t t = v.gettypeid();
    // A plain value is copied straight into m_bytes and gets no block, so a type listed as plain
    // has to fit there.
    if (const xword_t size = plainsize(t)) {
        std::memcpy(m_bytes, v.getdata(), size);
        settag(t, false);
        return;
    }
    if (t == tid_string) {
        v.chkhastype(t);
        const string_t& text = *static_cast<const string_t*>(v.getdata());
        if constexpr (shortbytes != 0)
            if (placetext(text.getstrhdl()))
                return;
        // The item needs a reference of its own: taketext empties the string it is given, so it
        // works on a copy and the caller's value stays as it was.
        string_t copy(text);
        taketext(copy);
        return;
    }
    const curator_t& d = curator_t::lookup(t);
    build(t, d.geteltsz(), [&](void* p) { d.initelt(p, v); });
}

template <xword_t W>
void mapitems_s::itemw_s<W>::setlongtext(const void* p, xword_t n)
{
    string_t text(strhdl_t(p, 1, n));
    taketext(text);
}

// Moves text into the item and leaves text empty either way: a short one is copied into the item's
// bytes and its block dropped, any other hands over its pointer through keeptext. Any value the
// item held before must be gone, as the bytes are simply overwritten.
template <xword_t W>
void mapitems_s::itemw_s<W>::taketext(string_t& text) noexcept
{
    if constexpr (shortbytes != 0)
        if (placetext(text.getstrhdl())) {
            text.empty();
            return;
        }
    keeptext(text);
}

// A string is handled here as one pointer word. The word is copied and then zeroed in text, so the
// reference changes hands without touching its count and text's destructor finds nothing to drop.
// The heap bit stays off because the block belongs to the string and is not one from os_allocblock
// held in m_heap.
template <xword_t W>
void mapitems_s::itemw_s<W>::keeptext(string_t& text) noexcept
{
    std::memcpy(m_bytes, blockword(text), sizeof(void*));
    std::memset(blockword(text), 0, sizeof(void*));
    settag(tid_string, false);
}

template <xword_t W>
mapitems_s::itemw_s<W>::itemw_s(const itemw_s& o)
{
    if (o.isempty())
        return;
    const typeid_t t = o.gettypeid();
    // Only a value that is nothing but its bytes may be copied this way. Doing it for a text or a
    // value in a block would leave two items owning one block, which both would free.
    if (curator_t::isplain(t) || o.isshort()) {
        std::memcpy(m_bytes, o.m_bytes, W);
        m_tag = o.m_tag;
        return;
    }
    if (t == tid_string) {
        const textview_s view(o.m_bytes);
        string_t copy(view.get());
        taketext(copy);
        return;
    }
    const curator_t& d = curator_t::lookup(t);
    build(t, d.geteltsz(), [&](void* p) { d.clonelt(p, o.getdata()); });
}

// Moves the value by its bytes, which carries an in-place value and a block pointer alike, and
// then marks the source empty so that only one item ends the value. What this item held is not
// dropped, so an assignment has to clear first.
template <xword_t W>
void mapitems_s::itemw_s<W>::takefrom(itemw_s& o) noexcept
{
    std::memcpy(m_bytes, o.m_bytes, W);
    m_tag = o.m_tag;
    o.m_tag = tid_none;
}

template <xword_t W>
mapitems_s::itemw_s<W>::itemw_s(itemw_s&& o) noexcept
{
    takefrom(o);
}

template <xword_t W>
mapitems_s::itemw_s<W>& mapitems_s::itemw_s<W>::operator=(const itemw_s& o)
{
    if (this != &o) {
        // The copy is made before the old value is touched, so a copy that throws leaves this item
        // unchanged.
        itemw_s copy(o);
        *this = std::move(copy);
    }
    return *this;
}

template <xword_t W>
mapitems_s::itemw_s<W>& mapitems_s::itemw_s<W>::operator=(itemw_s&& o) noexcept
{
    if (this != &o) {
        clear();
        takefrom(o);
    }
    return *this;
}

// Reads a value of type t into the item, whose old value is dropped first. On false the item is
// empty. The caller must have checked t, since any type but a text goes straight to its
// descriptor.
template <xword_t W>
bool mapitems_s::itemw_s<W>::unpack(const packetbuf_t& pb, xword_t& pos, typeid_t t)
{
    clear();
    if (t == tid_string) {
        // A short text of one byte a character goes in place without a
        // block: width 1, then its bytes.
        if constexpr (shortbytes != 0) {
            xword_t w = 0;
            xword_t area = 0;
            if (bytesleft(pb, pos) >= 8) {
                // The two words are only peeked at: pos stays put until the short form is certain,
                // so the general path below can read the same text again from its start. They are
                // swapped by hand because memcpy bypasses the packet's own conversion of byte
                // order.
                std::memcpy(&w, pb.getash(pos), 4);
                std::memcpy(&area, pb.getash(pos + 4), 4);
                if (!pb.isnative()) {
                    w = __builtin_bswap32(w);
                    area = __builtin_bswap32(area);
                }
            }
            // The length is checked against both the item's room and the bytes left before a
            // character is read. For a text of 3 characters that passes, pos moves on by 8 + 3 =
            // 11.
            if (w == 1 && area != 0 && area <= shortbytes && bytesleft(pb, pos + 8) >= area) {
                placetext(strhdl_t(pb.getash(pos + 8), 1, area));
                pos += 8 + area;
                return true;
            }
        }
        // Any other text is too long to be held in place, or empty.
        string_t text;
        if (!pb.unpackinto(lvalue_t(&text, t), pos))
            return false;
        keeptext(text);
        return true;
    }
    const curator_t& d = curator_t::lookup(t);
    // The packet needs a living value to read into, so an empty one is constructed first. If
    // reading fails, clear ends it again and frees its block.
    build(t, d.geteltsz(), [&](void* p) { d.ctorelt(p); });
    if (pb.unpackinto(lvalue_t(getdata(), t), pos))
        return true;
    clear();
    return false;
}

template <xword_t W>
void mapitems_s::itemw_s<W>::detach()
{
    if (isshort())
        return;
    if (istext()) {
        string_t text;
        std::memcpy(blockword(text), m_bytes, sizeof(void*));
        // The local string now holds the item's reference. Marking the item empty before
        // text.detach keeps a throw there from dropping that reference twice.
        m_tag = tid_none;
        text.detach();
        taketext(text);
    } else if (!isempty()) {
        curator_t::lookup(gettypeid()).detachelt(getdata());
    }
}

// Ends a value that is more than its bytes. A text is told by its tag, anything else ends through
// its descriptor, in place or in its block.
template <xword_t W>
void mapitems_s::itemw_s<W>::dropvalue()
{
    if (m_tag == tid_string) {
        // The text takes the item's reference and drops it as it ends.
        string_t text;
        std::memcpy(blockword(text), m_bytes, sizeof(void*));
    } else {
        curator_t::lookup(gettypeid()).dtorelt(getdata());
    }
    // The block goes only after the value in it has ended, and the tag is reset last because the
    // type id and the heap bit are both read from it.
    if ((m_tag & heapbit) != 0)
        os_freeblock(m_heap);
    m_tag = tid_none;
}

namespace {

// What a block of n bytes from os_allocblock takes: the allocator's chunk
// of n bytes behind the 16 bytes that hold its size.
size_t heapbytes(size_t n)
{
    constexpr size_t prefix = 16;
    return mapnode_t::chunkbytes(n + prefix);
}

} // namespace

// Counts the heap memory behind the item; an empty, plain or short value has none. A text is
// counted in full by each item that refers to it, and for a value in a block only the block itself
// is counted, not what the value may own in turn.
template <xword_t W>
size_t mapitems_s::itemw_s<W>::blockbytes() const
{
    if (!hasend())
        return 0;
    if (m_tag == tid_string) {
        // The text's record and its data, each a block of its own.
        const textview_s view(m_bytes);
        return heapbytes(sizeof(bufferimpl_t)) + heapbytes(view.get().getcapacity());
    }
    if ((m_tag & heapbit) != 0)
        return heapbytes(curator_t::lookup(gettypeid()).geteltsz());
    return 0;
}

template <xword_t W>
void mapitems_s::itemw_s<W>::deliver(union_t& target) const
{
    // A walk hands a value after value into one union: a short text goes
    // into the block of the text the union holds alone, when there is one.
    if (isshort() && target.getrefc() == 1 && target.gettypeid() == tid_string) {
        string_t& text = *static_cast<string_t*>(target.grabvalue().getdata());
        // Both counts must be 1, that of the union and that of the text inside it. Otherwise
        // writing into the buffer would change a text that somebody else still holds.
        if (text.getrefc() == 1) {
            const strhdl_t h = gettext();
            std::memcpy(text.makebuffer(1, h.getbytes()), h.getptr(), h.getbytes());
            return;
        }
    }
    if (isempty())
        target.destroy();
    else
        withvalue([&](const rvalue_t& v) { target.setvalue(v); });
}

template <xword_t W>
void mapitems_s::itemw_s<W>::prefetchtext() const
{
    // A short text carries another tag and lies in the item itself, so only texts with a block are
    // asked for.
    if (m_tag == tid_string) {
        const textview_s view(m_bytes);
        view.get().prefetchblock();
    }
}

// The member bodies are in this file, so an item of another width needs its own instantiation here
// before other sources can link to it.
template class mapitems_s::itemw_s<8>;
template class mapitems_s::itemw_s<16>;

// Value lists

template <xword_t W>
mapnodew_t<W>::vect_s::vect_s(const vect_s& o)
{
    // A value list has three shapes. Without values m_one is empty, a single value sits in m_one,
    // and from two values on m_one carries listmark and its m_heap points to an owned list_t.
    // insert and erase keep to this, so the common single value costs no allocation.
    if (o.islist())
        setlist(new list_t(o.more()));
    else
        m_one = o.m_one;
}

template <xword_t W>
typename mapnodew_t<W>::vect_s& mapnodew_t<W>::vect_s::operator=(const vect_s& o)
{
    if (this != &o) {
        vect_s copy(o);
        *this = std::move(copy);
    }
    return *this;
}

template <xword_t W>
typename mapnodew_t<W>::vect_s& mapnodew_t<W>::vect_s::operator=(vect_s&& o) noexcept
{
    if (this != &o) {
        // The list has to go first: m_one's own assignment knows nothing of list marks and would
        // lose the pointer. Moving m_one afterwards carries over a value or a list pointer alike
        // and leaves the source empty.
        droplist();
        m_one = std::move(o.m_one);
    }
    return *this;
}

// Takes ownership of list. The pointer shares its place with the item's bytes, so a value still in
// m_one is dropped before it is written over.
template <xword_t W>
void mapnodew_t<W>::vect_s::setlist(list_t* list)
{
    m_one.clear();
    m_one.m_heap = list;
    m_one.m_tag = listmark;
}

template <xword_t W>
void mapnodew_t<W>::vect_s::freelist()
{
    delete &more();
    m_one.m_tag = tid_none;
}

// For a list this adds the list object, its array by capacity rather than by size, and the blocks
// of each value.
template <xword_t W>
size_t mapnodew_t<W>::vect_s::blockbytes() const
{
    if (!islist())
        return m_one.blockbytes();
    size_t bytes = chunkbytes(sizeof(list_t)) + chunkbytes(more().capacity() * sizeof(datum_s));
    for (const datum_s& v : more())
        bytes += v.blockbytes();
    return bytes;
}

template <xword_t W>
void mapnodew_t<W>::vect_s::clear()
{
    droplist();
    m_one.clear();
}

// Puts v at index k, which must not exceed the number of values. An empty list takes it in place
// and ignores k; the second value turns the list into a heap list. With A held, insert(0, B) gives
// B, A and insert(1, B) gives A, B.
template <xword_t W>
void mapnodew_t<W>::vect_s::insert(size_t k, datum_s&& v)
{
    if (islist()) {
        more().insert(more().begin() + ptrdiff_t(k), std::move(v));
        return;
    }
    if (m_one.isempty()) {
        m_one = std::move(v);
        return;
    }
    // The unique_ptr owns the new list until setlist takes it, so a throw while it is filled does
    // not leak it.
    auto list = std::make_unique<list_t>();
    list->reserve(4);
    list->push_back(std::move(m_one));
    list->insert(list->begin() + ptrdiff_t(k), std::move(v));
    setlist(list.release());
}

// With a single value k is not looked at and the value goes. A heap list that falls to one value
// is turned back into the in-place shape.
template <xword_t W>
void mapnodew_t<W>::vect_s::erase(size_t k)
{
    if (!islist()) {
        m_one.clear();
        return;
    }
    more().erase(more().begin() + ptrdiff_t(k));
    if (more().size() == 1) {
        // The last value is moved out before droplist, which deletes the list that holds it.
        datum_s last = std::move(more().front());
        droplist();
        m_one = std::move(last);
    }
}

// Tuple runs

namespace {

// Tuples are relocatable: their bytes move with them.
void relocate(void* to, const void* from, size_t n, size_t size)
{
    // The ranges may overlap when tuples shift within one block, hence memmove. No constructor or
    // destructor runs: afterwards the old slots count as raw memory. An empty run may have no
    // block, so nothing is called for n == 0.
    if (n != 0)
        std::memmove(to, from, n * size);
}

} // namespace

template <xword_t W>
mapnodew_t<W>::run_s::run_s(const run_s& o)
{
    append(o.begin(), o.end(), o.isplain());
}

template <xword_t W>
mapnodew_t<W>::run_s::run_s(run_s&& o) noexcept
{
    *this = std::move(o);
}

template <xword_t W>
mapnodew_t<W>::run_s::~run_s()
{
    clear();
    // Tuples may also lie in the room directly behind the run, which is no block and must not be
    // handed to operator delete.
    if (ownsdata())
        ::operator delete(m_data);
}

template <xword_t W>
typename mapnodew_t<W>::run_s& mapnodew_t<W>::run_s::operator=(const run_s& o)
{
    if (this != &o) {
        run_s copy(o);
        *this = std::move(copy);
    }
    return *this;
}

// Takes over the tuples by swapping in the other run's block or, where that cannot be done or is
// not worth it, by moving their bytes. Either way the other run ends with size 0 and no destructor
// runs there, since the values now belong here.
template <xword_t W>
typename mapnodew_t<W>::run_s& mapnodew_t<W>::run_s::operator=(run_s&& o) noexcept
{
    if (this == &o)
        return *this;
    clear();
    // A block is taken over only if this run has no room of its own or the tuples would not fit in
    // it. Tuples lying in the other run's room have to be moved by their bytes, because that room
    // is part of the other object.
    if (o.ownsdata() && (!m_held || o.m_size > roomtuples)) {
        // The block changes hands; other keeps its room.
        if (ownsdata())
            ::operator delete(m_data);
        m_data = o.m_data;
        m_cap = o.m_cap;
        o.m_data = o.room();
        o.m_cap = o.m_held ? xword_t(roomtuples) : 0;
    } else {
        reserve(o.m_size);
        relocate(m_data, o.m_data, o.m_size, sizeof(tuple_s));
    }
    m_size = o.m_size;
    m_plain = o.m_plain;
    o.m_size = 0;
    o.m_plain = 1;
    return *this;
}

// Tells the run that it has room for roomtuples tuples directly behind it. A run that fits moves
// in at once and frees its block; a longer one stays on its block and may come back later through
// fit.
template <xword_t W>
void mapnodew_t<W>::run_s::giveroom(void* room)
{
    // The room is found from the run's own address and no pointer to it is stored, so any other
    // place is refused.
    if (room != static_cast<void*>(this + 1))
        BRM_RAISE(err::failed);
    const bool owned = ownsdata();
    m_held = 1;
    if (m_data && m_size > roomtuples)
        return;
    relocate(this->room(), m_data, m_size, sizeof(tuple_s));
    if (owned)
        ::operator delete(m_data);
    m_data = this->room();
    m_cap = roomtuples;
}

// Makes the capacity exactly n when it is smaller and leaves it alone otherwise; it does not
// shrink. Growth by doubling is decided in grow, so callers here get the size they asked for.
// References into the run are invalid after a move.
template <xword_t W>
void mapnodew_t<W>::run_s::reserve(size_t n)
{
    if (n <= m_cap)
        return;
    if (n > maxcap)
        throw std::bad_alloc();
    auto* block = static_cast<tuple_s*>(::operator new(n * sizeof(tuple_s)));
    relocate(block, m_data, m_size, sizeof(tuple_s));
    if (ownsdata())
        ::operator delete(m_data);
    m_data = block;
    m_cap = xword_t(n);
}

// Sets the capacity to n in either direction, but not below the tuples held. A run small enough
// for its room goes back there and frees its block; with n == 0 and no room it ends without any
// memory.
template <xword_t W>
void mapnodew_t<W>::run_s::fit(size_t n)
{
    n = std::max<size_t>(n, m_size);
    if (n == m_cap)
        return;
    if (n > maxcap)
        throw std::bad_alloc();
    tuple_s* block = nullptr;
    if (m_held && n <= roomtuples)
        block = room();
    else if (n != 0)
        block = static_cast<tuple_s*>(::operator new(n * sizeof(tuple_s)));
    if (block != m_data)
        relocate(block, m_data, m_size, sizeof(tuple_s));
    if (ownsdata() && block != m_data)
        ::operator delete(m_data);
    m_data = block;
    // The room's capacity is roomtuples whatever n was, so a run of one tuple in its room can
    // still fill the rest without a block.
    m_cap = xword_t(block == room() && block ? roomtuples : n);
}

// Makes room for n more tuples, at least doubling the capacity so that repeated inserts move the
// run rarely. A full run of 8 that needs one more gets max(9, 16) = 16 places, with maxcap as the
// limit on doubling.
template <xword_t W>
void mapnodew_t<W>::run_s::grow(size_t n)
{
    if (m_size + n > m_cap)
        reserve(std::max<size_t>(m_size + n, std::min<size_t>(2 * size_t(m_cap), maxcap)));
}

template <xword_t W>
void mapnodew_t<W>::run_s::resize(size_t n)
{
    // A plain run holds no value that needs ending, so it is cut by its count alone. The flag errs
    // on one side: it may be 0 for a run of plain values, but must not be 1 while any tuple owns a
    // block.
    if (m_plain && m_size > n)
        m_size = xword_t(n);
    while (m_size > n)
        m_data[--m_size].~tuple_s();
    if (m_size == 0)
        m_plain = 1;
    if (n > m_size) {
        grow(n - m_size);
        for (; m_size < n; ++m_size)
            new (m_data + m_size) tuple_s();
    }
}

// Inserts t before tuple i, with i at most the size. t must not lie in this run, since growing and
// shifting would move it away.
template <xword_t W>
void mapnodew_t<W>::run_s::insert(size_t i, tuple_s&& t)
{
    grow(1);
    if (t.hasend())
        m_plain = 0;
    relocate(m_data + i + 1, m_data + i, m_size - i, sizeof(tuple_s));
    // The slot still holds the bytes of a tuple that has moved on. Constructing over them is
    // required, as an assignment would first drop values that now belong to tuple i + 1.
    new (m_data + i) tuple_s(std::move(t));
    ++m_size;
}

template <xword_t W>
void mapnodew_t<W>::run_s::insertempty(size_t i, size_t n)
{
    grow(n);
    relocate(m_data + i + n, m_data + i, m_size - i, sizeof(tuple_s));
    // Empty tuples own nothing, so the plain flag may stay as it is.
    for (size_t k = 0; k < n; ++k)
        new (m_data + i + k) tuple_s();
    m_size += xword_t(n);
}

// Ends n tuples from i and closes the gap; i + n must not exceed the size. Of 5 tuples, erase(1,
// 2) ends tuples 1 and 2 and moves the 5 - 1 - 2 = 2 behind them down to place 1.
template <xword_t W>
void mapnodew_t<W>::run_s::erase(size_t i, size_t n)
{
    if (!m_plain)
        for (size_t k = 0; k < n; ++k)
            m_data[i + k].~tuple_s();
    relocate(m_data + i, m_data + i + n, m_size - i - n, sizeof(tuple_s));
    m_size -= xword_t(n);
    if (m_size == 0)
        m_plain = 1;
}

// Copies the tuples from first up to last onto the end. The range may lie in this run: its index
// is kept, because growing can free the block that first points into. plain tells about the
// source, and the run's own flag already covers its own tuples.
template <xword_t W>
void mapnodew_t<W>::run_s::append(const tuple_s* first, const tuple_s* last, bool plain)
{
    const size_t n = size_t(last - first);
    const bool own = n != 0 && first >= begin() && first < end();
    if (n != 0 && !plain && !own)
        m_plain = 0;
    const size_t from = own ? size_t(first - begin()) : 0;
    grow(n);
    if (own)
        first = m_data + from;
    for (size_t k = 0; k < n; ++k) {
        new (m_data + m_size) tuple_s(first[k]);
        // The size grows tuple by tuple, so if a copy throws the run counts exactly the tuples
        // that were made and ends them properly.
        ++m_size;
    }
}

// Moves n tuples from place j of other to the end of this run by their bytes. When the range
// reaches the end of other it is cut off there: taking 4 tuples from place 6 of 10 leaves 6. For a
// range that ends earlier, other's count is left to the caller.
template <xword_t W>
void mapnodew_t<W>::run_s::takerange(run_s& other, size_t j, size_t n)
{
    grow(n);
    relocate(m_data + m_size, other.m_data + j, n, sizeof(tuple_s));
    m_size += xword_t(n);
    if (n != 0 && !other.m_plain)
        m_plain = 0;
    if (j + n == other.m_size)
        other.m_size = xword_t(j);
}

template <xword_t W>
void mapnodew_t<W>::run_s::takeall(run_s& other)
{
    grow(other.m_size);
    relocate(m_data + m_size, other.m_data, other.m_size, sizeof(tuple_s));
    m_size += other.m_size;
    if (other.m_size != 0 && !other.m_plain)
        m_plain = 0;
    other.m_size = 0;
    other.m_plain = 1;
}

// Lifecycle and identity

template <xword_t W>
mapnodew_t<W>::mapnodew_t(const mapnodew_t& o) = default;

template <xword_t W>
mapnodew_t<W>::mapnodew_t(xword_t order, const pos_t& vnode) : m_vnode(vnode), m_order(order) {}

template <xword_t W>
mapnodew_t<W>::~mapnodew_t() = default;

template <xword_t W>
mapnodew_t<W>& mapnodew_t<W>::operator=(const mapnodew_t& o) = default;

const mapnode_t& mapnode_t::sample()
{
    static const mapnode_t s;
    return s;
}

template <xword_t W>
bias_t mapnodew_t<W>::comparewith(const mapnodew_t& o) const
{
    const bias_t b = m_vnode.comparewith(o.m_vnode);
    if (!b.eq())
        return b;
    return bias_t(m_order < o.m_order ? cmp_lt : m_order > o.m_order ? cmp_gt : cmp_eq);
}

template <xword_t W>
void mapnodew_t<W>::setvnode(const pos_t& vnode)
{
    m_vnode = vnode;
    makedirty();
}

template <xword_t W>
void mapnodew_t<W>::setrootleaf(bool root, bool leaf)
{
    setroot(root);
    setleaf(leaf);
}

template <xword_t W>
size_t mapnodew_t<W>::valuebytes() const
{
    size_t bytes = 0;
    // A plain run has no blocks to count, which spares the walk over its tuples.
    if (m_tuples.isplain())
        return bytes;
    for (const tuple_s& t : m_tuples)
        bytes += t.key.blockbytes() + t.data.blockbytes();
    return bytes;
}

template <xword_t W>
void mapnodew_t<W>::detach()
{
    vector_t::detach();
    for (size_t i = 0; i < m_tuples.size(); ++i) {
        tuple_s& t = m_tuples[i];
        t.key.detach();
        for (size_t k = 0; k < t.data.size(); ++k)
            t.data[k].detach();
    }
}

template <xword_t W>
void mapnodew_t<W>::invalidate()
{
    removeall();
    setflag(fl_valid, false);
}

// Links

template <xword_t W>
pos_t mapnodew_t<W>::getnextn() const { return m_next == 0 ? pos_t::nil() : pos_t(getverid(), m_next); }

// A link is stored as an offset only. The version id is that of this page, and an offset of 0
// stands for no neighbour.
template <xword_t W>
pos_t mapnodew_t<W>::getprevn() const { return m_prev == 0 ? pos_t::nil() : pos_t(getverid(), m_prev); }

template <xword_t W>
void mapnodew_t<W>::setnextn(const pos_t& vnode) { setnextw(vnode.getoffset()); }

template <xword_t W>
void mapnodew_t<W>::setprevn(const pos_t& vnode)
{
    m_prev = vnode.getoffset();
    makedirty();
}

template <xword_t W>
void mapnodew_t<W>::setnextw(xword_t w)
{
    m_next = w;
    makedirty();
}

template <xword_t W>
void mapnodew_t<W>::setnilinks()
{
    m_prev = 0;
    m_next = 0;
    makedirty();
}

// Sets the child to the left of tuple i. That of tuple 0 is kept in the page's m_prev, any other
// in the tail of the tuple before, so setlchild(3) and setrchild(2) write the same word. i itself
// must name a tuple.
template <xword_t W>
void mapnodew_t<W>::setlchild(xword_t i, const pos_t& vnode)
{
    if (i == 0) {
        setprevn(vnode);
        return;
    }
    chkisnotbad(i);
    makedirty();
    m_tuples.keepref(i - 1).settail(vnode.getoffset());
}

template <xword_t W>
void mapnodew_t<W>::setrchild(xword_t i, const pos_t& vnode)
{
    chkisnotbad(i);
    makedirty();
    m_tuples.keepref(i).settail(vnode.getoffset());
}

// Editing the tuple run

template <xword_t W>
void mapnodew_t<W>::setcapacity(xword_t n)
{
    if (n == 0) {
        removeall();
        return;
    }
    // The surplus tuples go before fit, which does not shrink below what the run holds. The resize
    // that follows then brings the count to n, filling up with empty tuples.
    if (!isroot()) {
        m_tuples.resize(std::min<size_t>(n, m_tuples.size()));
        m_tuples.fit(runclass(n));
    }
    m_tuples.resize(n);
    makedirty();
}

template <xword_t W>
void mapnodew_t<W>::setct(xword_t n)
{
    m_tuples.resize(n);
    makedirty();
}

template <xword_t W>
void mapnodew_t<W>::reserve(xword_t n)
{
    setcapacity(n);
    setct(n);
}

template <xword_t W>
void mapnodew_t<W>::insertat(xword_t i, xword_t n)
{
    chkhasroom(n);
    chkinsertat(i);
    // The class is reserved beforehand, so that insertempty finds enough capacity and does not
    // double it through grow.
    if (!isroot() && m_tuples.capacity() < size_t(getct()) + n)
        m_tuples.reserve(runclass(getct() + n));
    m_tuples.insertempty(i, n);
    makedirty();
}

template <xword_t W>
void mapnodew_t<W>::insertat(xword_t i, const rvalue_t& key)
{
    chkhasroom(1);
    chkinsertat(i);
    tuple_s t;
    t.setkey(item_s(key));
    makeroom();
    m_tuples.insert(i, std::move(t));
    makedirty();
}

// The tuple is completed before the run is touched: a key or value that throws while being copied
// leaves the page as it was, and one that lies in this very page is read before anything moves.
template <xword_t W>
void mapnodew_t<W>::insertat(xword_t i, const rvalue_t& key, const rvalue_t& value)
{
    chkhasroom(1);
    chkinsertat(i);
    tuple_s t;
    t.setkey(item_s(key));
    t.data = makevect(value);
    makeroom();
    m_tuples.insert(i, std::move(t));
    makedirty();
}

template <xword_t W>
void mapnodew_t<W>::makeroom()
{
    const size_t size = m_tuples.size();
    if (m_tuples.capacity() > size)
        return;
    if (!isroot()) {
        // A page filled by inserts grows by a third to a half of what it
        // holds (16, 32, 48, 64, 96, 128, 192 ...), up to the full page, so
        // that its run is moved a few times in its life rather than every
        // runstep tuples; the capacities stay classes.
        const size_t more = std::max<size_t>(std::bit_floor(size / 2), 1);
        // The limit is at least size + 1, so there is room for the next tuple whatever getmaxct
        // says. At 48 tuples more is bit_floor(24) = 16, and runclass is asked for 64.
        const size_t page = std::max<size_t>(size + 1, getmaxct());
        m_tuples.reserve(runclass(xword_t(std::min(size + more, page))));
        return;
    }
    // A root grows by half of what it holds and by two at least, without classes: 3 tuples ask for
    // 5 and 10 ask for 15, within getmaxct.
    const size_t grown = size + std::max<size_t>(size / 2, 2);
    m_tuples.reserve(std::max<size_t>(size + 1, std::min<size_t>(grown, getmaxct())));
}

// Cuts n tuples off the end, or all of them when there are no more than n, and returns how many
// stay.
template <xword_t W>
xword_t mapnodew_t<W>::truncate(xword_t n)
{
    m_tuples.resize(n >= getct() ? 0 : getct() - n);
    makedirty();
    return getct();
}

// Copies all tuples of other to the end and returns the index of the first one. Without room for
// all of them it returns noroom and copies none.
template <xword_t W>
xword_t mapnodew_t<W>::append(const mapnodew_t& other)
{
    if (!hasroom(other.getct()))
        return noroom;
    const xword_t first = getct();
    if (!isroot() && m_tuples.capacity() < size_t(first) + other.getct())
        m_tuples.reserve(runclass(first + other.getct()));
    m_tuples.append(other.m_tuples.begin(), other.m_tuples.end(), other.m_tuples.isplain());
    makedirty();
    return first;
}

template <xword_t W>
void mapnodew_t<W>::takeall(mapnodew_t& other)
{
    m_tuples.takeall(other.m_tuples);
    makedirty();
}

// Replaces this page's tuples by n tuples moved out of other, which must be another page. The old
// ones are cleared first, so that fit can choose the capacity for n alone and has nothing to carry
// over.
template <xword_t W>
void mapnodew_t<W>::takerun(mapnodew_t& other, xword_t j, xword_t n)
{
    m_tuples.clear();
    if (!isroot())
        m_tuples.fit(runclass(n));
    m_tuples.takerange(other.m_tuples, j, n);
    makedirty();
}

template <xword_t W>
void mapnodew_t<W>::copyrun(const mapnodew_t& other, xword_t j, xword_t n)
{
    m_tuples.clear();
    if (!isroot())
        m_tuples.fit(runclass(n));
    m_tuples.append(other.m_tuples.begin() + j, other.m_tuples.begin() + j + n, other.m_tuples.isplain());
}

// Copies the single tuple j of other and returns its new index. The two failures differ: a bad j
// returns noroom, while a full page raises an error.
template <xword_t W>
xword_t mapnodew_t<W>::append(const mapnodew_t& other, xword_t j)
{
    if (other.isbad(j))
        return noroom;
    chkhasroom(1);
    const xword_t at = getct();
    // The run copies a tuple of its own before it grows.
    m_tuples.append(other.m_tuples.begin() + j, other.m_tuples.begin() + j + 1, other.m_tuples.isplain());
    makedirty();
    return at;
}

template <xword_t W>
void mapnodew_t<W>::removeall()
{
    m_tuples.clear();
    makedirty();
}

template <xword_t W>
void mapnodew_t<W>::remove(xword_t i, xword_t n)
{
    chkisnotbad(i);
    // A range that reaches the end or passes it is a plain cut at i: with 10 tuples, remove(7, 5)
    // leaves 7.
    if (ucard_t(i) + n < getct())
        m_tuples.erase(i, n);
    else
        m_tuples.resize(i);
    makedirty();
}

template <xword_t W>
void mapnodew_t<W>::release(xword_t i, xword_t& n)
{
    chkisnotbad(i);
    n = xword_t(m_tuples.keepref(i).data.size());
    m_tuples.erase(i, 1);
    makedirty();
}

// Takes one value from the head or the tail of tuple i. n is the number of values before the call;
// when it was at most 1 the whole tuple goes and gone is set. With 3 values and head false, value
// 2 is erased and n is 3.
template <xword_t W>
void mapnodew_t<W>::release(xword_t i, bool head, bool& gone, xword_t& n)
{
    chkisnotbad(i);
    vect_s& list = m_tuples.keepref(i).data;
    n = xword_t(list.size());
    gone = n <= 1;
    if (gone) {
        m_tuples.erase(i, 1);
    } else {
        chkisleaf();
        list.erase(head ? 0 : list.size() - 1);
    }
    makedirty();
}

template <xword_t W>
void mapnodew_t<W>::updatekey(xword_t i, const rvalue_t& key)
{
    chkisnotleaf();
    chkisnotbad(i);
    item_s k(key);
    // Once a key that owns a block goes in, the run may no longer count as plain, or erase and
    // resize would drop the tuple without ending it.
    if (k.hasend())
        m_tuples.taint();
    makedirty();
    m_tuples.keepref(i).setkey(std::move(k));
}

template <xword_t W>
void mapnodew_t<W>::updatekey(xword_t i, const mapnodew_t& other, xword_t j)
{
    chkisnotleaf();
    chkisnotbad(i);
    other.chkisnotbad(j);
    if (other.m_tuples[j].key.hasend())
        m_tuples.taint();
    makedirty();
    m_tuples.keepref(i).copykey(other.m_tuples[j]);
}

template <xword_t W>
bool mapnodew_t<W>::update(xword_t i, const mapnodew_t& other, xword_t j, xword_t n)
{
    if (n == 0)
        return true;
    if (ucard_t(i) + n > getct() || ucard_t(j) + n > other.getct())
        BRM_RAISE(err::bounds);
    if (!other.m_tuples.isplain())
        m_tuples.taint();
    // Tuple by tuple, in the order that reads every tuple of an overlapping
    // range of this page before it is overwritten.
    if (this != &other || i < j) {
        for (xword_t k = 0; k < n; ++k)
            m_tuples.keepref(i + k) = other.m_tuples[j + k];
    } else if (i > j) {
        // Copying within the page to a higher place runs from the back. With i = 2, j = 0, n = 3
        // the steps are 2 to 4, 1 to 3 and 0 to 2, so tuple 2 is read before it is overwritten.
        for (xword_t k = n; k-- > 0;)
            m_tuples.keepref(i + k) = other.m_tuples[j + k];
    }
    makedirty();
    return true;
}

// Value lists

template <xword_t W>
xword_t mapnodew_t<W>::getndata(xword_t i) const { return isbad(i) ? 0 : xword_t(m_tuples[i].data.size()); }

// A cursor is a pair of tuple index and value index. A tuple without values still has a position,
// whose value index is onkey.
template <xword_t W>
pos_t mapnodew_t<W>::getfirstd(xword_t i) const
{
    if (isbad(i))
        return pos_t::nil();
    return pos_t(i, m_tuples[i].data.empty() ? onkey : 0);
}

template <xword_t W>
pos_t mapnodew_t<W>::getlastd(xword_t i) const
{
    if (isbad(i))
        return pos_t::nil();
    // Without values, size - 1 wraps to the largest word. That word has to be onkey for the
    // position to be read as standing on the key.
    return pos_t(i, xword_t(m_tuples[i].data.size()) - 1);
}

template <xword_t W>
pos_t mapnodew_t<W>::gettuplekey(xword_t i, union_t& key) const
{
    if (isbad(i)) {
        key.destroy();
        return pos_t::nil();
    }
    m_tuples[i].key.deliver(key);
    return getfirstd(i);
}

template <xword_t W>
bool mapnodew_t<W>::hascursor(const pos_t& pos) const
{
    if (!isleaf() || isbad(pos.getsegment()))
        return false;
    return pos.getoffset() == onkey || pos.getoffset() < getndata(pos.getsegment());
}

template <xword_t W>
const typename mapnodew_t<W>::tuple_s& mapnodew_t<W>::leaftuple(xword_t i) const
{
    chkisleaf();
    chkisnotbad(i);
    return m_tuples[i];
}

template <xword_t W>
xword_t mapnodew_t<W>::gettupleid(const pos_t& pos) const
{
    // Called for its checks alone: it raises an error when the offset names no value of the tuple.
    nulldata(leaftuple(pos.getsegment()).data, pos.getoffset());
    return pos.getsegment();
}

// Adds a value to the existing tuple i of a leaf. sq_single replaces the values when overwrite is
// set and otherwise returns false with nothing changed; sq_newfirst puts the value in front, any
// other order at the end.
template <xword_t W>
bool mapnodew_t<W>::insertdata(xword_t i, const rvalue_t& value, seqorder_t seqorder, bool overwrite)
{
    leaftuple(i);
    if (seqorder == sq_single && !overwrite)
        return false;
    // The value is taken over before the list is cleared, as it may come from that list.
    datum_s v(value);
    vect_s& list = getvectref(i);
    if (seqorder == sq_single)
        list.clear();
    list.insert(seqorder == sq_newfirst ? 0 : list.size(), std::move(v));
    return true;
}

// Deletes the value at pos. While others remain, only that value goes. For the last one keyopt
// decides, and since the key stays in every case handled here, keygone remains false.
template <xword_t W>
bool mapnodew_t<W>::deletedata(const pos_t& pos, xword_t keyopt, bool& changed, bool& keygone, bool& taken)
{
    changed = keygone = taken = false;
    const xword_t i = pos.getsegment();
    const xword_t k = pos.getoffset();
    const xword_t n = xword_t(leaftuple(i).data.size());
    if (n >= 2) {
        nulldata(m_tuples[i].data, k);
        vect_s& list = getvectref(i);
        list.erase(k);
        changed = taken = true;
        return true;
    }
    if (n == 1 && k != 0)
        return false;
    // Option 0 drops the value and keeps the key with an empty list, 2 raises an error, 3 reports
    // success with nothing changed and 4 reports failure. Option 1 is not taken here; querypurge
    // answers it.
    switch (keyopt) {
    case 0:
        if (n != 0)
            getvectref(i).clear();
        changed = taken = n != 0;
        return true;
    case 2:
        BRM_RAISE(err::illegal);
    case 3:
        return true;
    case 4:
        return false;
    default:
        BRM_RAISE(err::failed);
    }
}

// For keyopt 1, tells whether deleting at pos concerns a tuple with fewer than two values, and if
// so hands out its key. True with an emptied key means that the tuple's single value is not the
// one pos names.
template <xword_t W>
bool mapnodew_t<W>::querypurge(const pos_t& pos, xword_t keyopt, union_t& key) const
{
    if (keyopt != 1)
        return false;
    const tuple_s& t = leaftuple(pos.getsegment());
    const size_t n = t.data.size();
    if (n >= 2)
        return false;
    key.destroy();
    if (n == 1 && pos.getoffset() != 0)
        return true;
    t.key.deliver(key);
    return true;
}

template <xword_t W>
bool mapnodew_t<W>::purgedata(xword_t i, xword_t& n)
{
    n = xword_t(leaftuple(i).data.size());
    getvectref(i).clear();
    return true;
}

template <xword_t W>
bool mapnodew_t<W>::updatedata(xword_t i, const rvalue_t& value, xword_t& n)
{
    n = xword_t(leaftuple(i).data.size());
    // The new list is built before the old one is dropped, so a value that comes from the old list
    // is still readable and a throw leaves the tuple unchanged.
    vect_s list = makevect(value);
    getvectref(i) = std::move(list);
    return true;
}

template <xword_t W>
bool mapnodew_t<W>::replacedata(const pos_t& pos, const rvalue_t& value)
{
    const xword_t i = pos.getsegment();
    if (nulldata(leaftuple(i).data, pos.getoffset()))
        return false;
    datum_s v(value);
    getvectref(i)[pos.getoffset()] = std::move(v);
    return true;
}

template <xword_t W>
void mapnodew_t<W>::fetchdata(const pos_t& pos, union_t& key, union_t& value) const
{
    const tuple_s& t = leaftuple(pos.getsegment());
    if (nulldata(t.data, pos.getoffset()))
        value.destroy();
    else
        t.data[pos.getoffset()].deliver(value);
    t.key.deliver(key);
}

template <xword_t W>
typename mapnodew_t<W>::vect_s mapnodew_t<W>::makevect(const rvalue_t& value)
{
    vect_s list;
    list.insert(0, datum_s(value));
    return list;
}

// Sorts an offset into three cases: true for onkey on a tuple without values, false for a value
// that exists, and an error for anything else, such as onkey on a tuple that has values.
template <xword_t W>
bool mapnodew_t<W>::nulldata(const vect_s& list, xword_t offset)
{
    if (offset == onkey) {
        if (!list.empty())
            BRM_RAISE(err::illegal);
        return true;
    }
    if (offset >= list.size())
        BRM_RAISE(err::bounds);
    return false;
}

// The page is marked dirty in advance because the caller may write through the reference. The
// reference holds only until the run grows or shifts.
template <xword_t W>
typename mapnodew_t<W>::tuple_s& mapnodew_t<W>::gettupleref(xword_t i)
{
    makedirty();
    return m_tuples[i];
}

template <xword_t W>
typename mapnodew_t<W>::vect_s& mapnodew_t<W>::getvectref(xword_t i)
{
    makedirty();
    return m_tuples[i].data;
}

// Stepping by position

template <xword_t W>
pos_t mapnodew_t<W>::keyfirst(union_t& key) const { return gettuplekey(0, key); }

template <xword_t W>
pos_t mapnodew_t<W>::keylast(union_t& key) const
{
    if (isempty()) {
        key.destroy();
        return pos_t::nil();
    }
    const xword_t i = getct() - 1;
    m_tuples[i].key.deliver(key);
    return getlastd(i);
}

template <xword_t W>
pos_t mapnodew_t<W>::keynext(pos_t& pos, union_t& key) const
{
    const xword_t i = pos.getsegment();
    // pos is input and output at once. It is made nil as soon as its parts are read, so every
    // early return below leaves the caller with a nil position.
    pos.nilify();
    if (isbad(i) || isbad(i + 1)) {
        key.destroy();
        return pos;
    }
    pos = gettuplekey(i + 1, key);
    return pos;
}

template <xword_t W>
pos_t mapnodew_t<W>::keyprev(pos_t& pos, union_t& key) const
{
    const xword_t i = pos.getsegment();
    pos.nilify();
    if (isbad(i) || i == 0) {
        key.destroy();
        return pos;
    }
    m_tuples[i - 1].key.deliver(key);
    // Going backwards enters a key at its last value, where keynext enters at the first, so a walk
    // in either direction meets the duplicates in order.
    pos = getlastd(i - 1);
    return pos;
}

template <xword_t W>
pos_t mapnodew_t<W>::movefirst(union_t& key, union_t& value) const
{
    const pos_t p = fetchfirst(0, value);
    if (p == pos_t::nil())
        key.destroy();
    else
        m_tuples[0].key.deliver(key);
    return p;
}

template <xword_t W>
pos_t mapnodew_t<W>::movelast(union_t& key, union_t& value) const
{
    if (isempty()) {
        key.destroy();
        value.destroy();
        return pos_t::nil();
    }
    const xword_t i = getct() - 1;
    m_tuples[i].key.deliver(key);
    return fetchlast(i, value);
}

template <xword_t W>
pos_t mapnodew_t<W>::movenext(pos_t& pos, union_t& key, union_t& value) const
{
    const xword_t i = pos.getsegment();
    const xword_t k = pos.getoffset();
    pos.nilify();
    if (isbad(i)) {
        key.destroy();
        value.destroy();
        return pos;
    }
    const vect_s& list = m_tuples[i].data;
    // The rest of the current list comes first, then the first value of the next tuple. With 3
    // values in tuple 2 a walk goes from (2, 1) to (2, 2) and on to tuple 3, at offset 0 or at
    // onkey if that tuple has no values.
    if (k != onkey && ucard_t(k) + 1 < list.size()) {
        list[k + 1].deliver(value);
        m_tuples[i].key.deliver(key);
        pos = pos_t(i, k + 1);
        return pos;
    }
    if (isbad(i + 1)) {
        key.destroy();
        value.destroy();
        return pos;
    }
    m_tuples[i + 1].key.deliver(key);
    pos = fetchfirst(i + 1, value);
    return pos;
}

// Key texts lie in blocks of their own. Asking for all of them ahead lets the loads overlap, where
// a walk would otherwise wait for each in turn.
template <xword_t W>
void mapnodew_t<W>::prefetchkeys() const
{
    for (const tuple_s& t : m_tuples)
        t.key.prefetchtext();
}

template <xword_t W>
pos_t mapnodew_t<W>::moveprev(pos_t& pos, union_t& key, union_t& value) const
{
    const xword_t i = pos.getsegment();
    const xword_t k = pos.getoffset();
    pos.nilify();
    if (isbad(i)) {
        key.destroy();
        value.destroy();
        return pos;
    }
    const vect_s& list = m_tuples[i].data;
    // An offset one past the end is accepted: if the last value was deleted under a cursor at (2,
    // 3), leaving 3 values, the step back lands on (2, 2).
    if (k != onkey && k > 0 && k - 1 < list.size()) {
        list[k - 1].deliver(value);
        m_tuples[i].key.deliver(key);
        pos = pos_t(i, k - 1);
        return pos;
    }
    if (i == 0) {
        key.destroy();
        value.destroy();
        return pos;
    }
    m_tuples[i - 1].key.deliver(key);
    pos = fetchlast(i - 1, value);
    return pos;
}

template <xword_t W>
pos_t mapnodew_t<W>::fetchfirst(xword_t i, union_t& value) const
{
    if (isbad(i)) {
        value.destroy();
        return pos_t::nil();
    }
    const vect_s& list = m_tuples[i].data;
    if (list.empty())
        value.destroy();
    else
        list.front().deliver(value);
    return getfirstd(i);
}

template <xword_t W>
pos_t mapnodew_t<W>::fetchlast(xword_t i, union_t& value) const
{
    if (isbad(i)) {
        value.destroy();
        return pos_t::nil();
    }
    const vect_s& list = m_tuples[i].data;
    if (list.empty())
        value.destroy();
    else
        list.back().deliver(value);
    return getlastd(i);
}

template <xword_t W>
pos_t mapnodew_t<W>::fetchnext(pos_t& pos, union_t& value) const
{
    const xword_t i = pos.getsegment();
    const xword_t k = pos.getoffset();
    pos.nilify();
    // Unlike movenext this stays within one tuple: after its last value, or on a key without
    // values, the result is nil.
    if (isbad(i) || k == onkey || ucard_t(k) + 1 >= m_tuples[i].data.size()) {
        value.destroy();
        return pos;
    }
    m_tuples[i].data[k + 1].deliver(value);
    pos = pos_t(i, k + 1);
    return pos;
}

template <xword_t W>
pos_t mapnodew_t<W>::fetchprev(pos_t& pos, union_t& value) const
{
    const xword_t i = pos.getsegment();
    const xword_t k = pos.getoffset();
    pos.nilify();
    if (isbad(i) || k == onkey || k == 0 || k - 1 >= m_tuples[i].data.size()) {
        value.destroy();
        return pos;
    }
    m_tuples[i].data[k - 1].deliver(value);
    pos = pos_t(i, k - 1);
    return pos;
}

// Search

template <xword_t W>
bias_t mapnodew_t<W>::bcompare(srtorder_t order, const rvalue_t& a, const rvalue_t& b)
{
    const typeid_t ta = a.gettypeid();
    const typeid_t tb = b.gettypeid();
    // Different types are ordered by type id, whatever the sort order: descending turns only the
    // order of values of one type. searchrun follows the same rule, and the two have to agree.
    if (ta != tb)
        return bias_t(ta < tb ? cmp_lt : cmp_gt);
    return curator_t::lookup(ta).testvalues(order, a, b);
}

namespace {

// The binary search over a run of tuples of which key (of type t) is
// compared with the tuples holding a key of type t by test(tuple), a
// comparison in the map's sort order; keys of other types order by type id.
template <class Tuples, class Test>
bias_t searchrun(const Tuples& tuples, typeid_t t, xword_t& i, Test test)
{
    // The run must not be empty, as the upper bound would wrap. On return i is the last tuple
    // compared and the result tells where the key lies relative to it. Among 10, 20, 30, 40 the
    // key 25 is greater than 20, then less than 30, and ends with i = 2 and less: it belongs
    // before tuple 2.
    bias_t bias(cmp_nd);
    xword_t lo = 0;
    xword_t hi = xword_t(tuples.size()) - 1;
    do {
        const xword_t mid = lo + (hi - lo) / 2;
        i = mid;
        const auto& probe = tuples[mid];
        // A page searched is mostly far from the processor's caches: the
        // two tuples the next step may compare are asked for now, so that
        // their loads overlap this comparison instead of following it.
        if (hi - lo >= 4) {
            // These are the middles of the two halves. For lo = 0 and hi = 9 the middle is 4, and
            // the next step compares tuple 1 or tuple 7.
            __builtin_prefetch(&tuples[lo + (mid - 1 - lo) / 2]);
            __builtin_prefetch(&tuples[mid + 1 + (hi - mid - 1) / 2]);
        }
        if (probe.key.gettypeid() != t)
            bias = bias_t(t < probe.key.gettypeid() ? cmp_lt : cmp_gt);
        else
            bias = test(probe);
        if (bias.eq())
            return bias;
        if (bias.gt()) {
            lo = mid + 1;
        } else if (bias.lt()) {
            // The indices are unsigned, so below tuple 0 the upper bound would wrap instead of
            // ending the loop.
            if (mid == 0)
                break;
            hi = mid - 1;
        } else {
            break;
        }
    } while (lo <= hi);
    return bias;
}

template <class T>
cmp_t ordered(const T& a, const T& b)
{
    return a < b ? cmp_lt : b < a ? cmp_gt : cmp_eq;
}

// searchrun over keys of the integer type T, read straight from the items.
template <class T, class Tuples>
bias_t searchinteger(const Tuples& tuples, typeid_t t, const rvalue_t& key, bool down, xword_t& i)
{
    T x;
    std::memcpy(&x, key.getdata(), sizeof x);
    return searchrun(tuples, t, i, [x, down](const auto& probe) {
        T y;
        std::memcpy(&y, probe.key.getdata(), sizeof y);
        // Descending swaps the operands: a key of 5 against 3 is greater in ascending order and
        // less in descending order, which steers searchrun into the right half.
        return bias_t(down ? ordered(y, x) : ordered(x, y));
    });
}

// The order of two texts by their hints, or cmp_nd when the hints do not
// tell (a text without a hint, or two long texts of one beginning).
cmp_t orderbyhint(uint64_t a, uint64_t b)
{
    // A real hint cannot be 0, because its low byte is at least 1 even for an empty text.
    if (a == 0 || b == 0)
        return cmp_nd;
    if ((a >> 8) != (b >> 8))
        return ordered(a >> 8, b >> 8);
    // Equal beginnings: a text whose length the hint holds in full is
    // less than a longer one and equal to one of its length.
    const uint64_t na = (a & 0xFF) - 1;
    const uint64_t nb = (b & 0xFF) - 1;
    // A length of 8 in the hint means 8 or more. With equal beginnings, 7 against 8 is therefore
    // decided as less, while 8 against 8 leaves the rest of both texts to be compared.
    if (std::min(na, nb) <= 7)
        return ordered(na, nb);
    return cmp_nd;
}

} // namespace

// Packs the first 7 characters, padded with zeros, into the upper bytes, the first one highest,
// and 1 + min(length, 8) into the lowest. The text "ab" gives 0x6162000000000003. Comparing two
// such numbers compares the characters from left to right. Keys that are no text, or wider than
// one byte a character, get 0.
template <xword_t W>
uint64_t mapnodew_t<W>::texthint(const rvalue_t& v)
{
    if (v.gettypeid() != tid_string)
        return 0;
    const string_t& text = *static_cast<const string_t*>(v.getdata());
    if (text.getwidth() != 1)
        return 0;
    const xword_t n = text.getlength();
    const word1_t* chars = text.gethdl() + sizeof(strinfo_t);
    uint64_t hint = 0;
    for (xword_t k = 0; k < 7; ++k)
        hint = (hint << 8) | (k < n ? chars[k] : 0);
    return (hint << 8) | (1 + std::min<xword_t>(n, 8));
}

// Finds the tuple for key: the result is the key's order relative to tuple i, as searchrun leaves
// it. An empty page, or a type whose values cannot be compared, gives cmp_nd with i = 0.
template <xword_t W>
bias_t mapnodew_t<W>::bsearch(srtorder_t order, const rvalue_t& key, xword_t& i) const
{
    i = 0;
    const typeid_t t = key.gettypeid();
    // The most common keys are compared here rather than through their
    // descriptor; both ways give the same order.
    const bool down = order == so_descending;
    if (isempty())
        return bias_t(cmp_nd);
    // Integer keys of every width: their order is their numeric one.
    switch (t) {
// Each listed type becomes a case. For bool and types that are not integral the case only breaks,
// and the key goes on to the descriptor at the end.
#define BRM_PLAIN(id, stem, ctype, width)                                                                   \
    case tid_##stem:                                                                                       \
        if constexpr (std::is_integral_v<ctype> && !std::is_same_v<ctype, bool>)                           \
            return searchinteger<ctype>(m_tuples, t, key, down, i);                                        \
        break;
#include "brumel/core/adttyp.def"
    default:
        break;
    }
    if (t == tid_string) {
        key.chkhastype(t);
        const string_t& x = *static_cast<const string_t*>(key.getdata());
        const uint64_t hint = texthint(key);
        return searchrun(m_tuples, t, i, [&x, hint, down](const tuple_s& probe) {
            // The hint sits in the tuple itself, so most probes with differing beginnings are
            // settled without reading the text's block; only an undecided hint leads to the full
            // comparison.
            cmp_t c = orderbyhint(hint, probe.gethint());
            if (c == cmp_nd)
                c = probe.key.withvalue([&x](const rvalue_t& v) {
                    return x.comparewith(*static_cast<const string_t*>(v.getdata())).getcmp();
                });
            return down ? ~bias_t(c) : bias_t(c);
        });
    }
    const curator_t& d = curator_t::lookup(t);
    if (!d.comparable())
        return bias_t(cmp_nd);
    return searchrun(m_tuples, t, i, [&](const tuple_s& probe) {
        return d.testelts(order, key.getdata(), probe.key.getdata());
    });
}

// Checks

template <xword_t W>
void mapnodew_t<W>::chkisleaf() const
{
    if (!isleaf())
        BRM_RAISE(err::nodekind);
}

template <xword_t W>
void mapnodew_t<W>::chkisnotleaf() const
{
    if (isleaf())
        BRM_RAISE(err::nodekind);
}

template <xword_t W>
void mapnodew_t<W>::chkinsertat(xword_t i) const
{
    // i may equal the count, which stands for inserting behind the last tuple.
    if (i > getct())
        BRM_RAISE(err::bounds);
}

template <xword_t W>
void mapnodew_t<W>::chkisnotbad(xword_t i) const
{
    if (isbad(i))
        BRM_RAISE(err::bounds);
}

template <xword_t W>
void mapnodew_t<W>::chkhasroom(xword_t n) const
{
    if (!hasroom(n))
        BRM_RAISE(err::noroom);
}

// Serialized form

template <xword_t W>
template <xword_t V>
bool mapnodew_t<W>::packvalue(packetbuf_t& pb, const itemw_s<V>& v)
{
    // A value is written as its type id followed by the value. An empty item or a type that cannot
    // be serialized fails here, and with it the whole page.
    if (v.isempty() || !curator_t::isvalid(v.gettypeid()))
        return false;
    if (!curator_t::lookup(v.gettypeid()).serializable())
        return false;
    return pb.packfrom(rvalue_t(v.gettypeid()), true) &&
           v.withvalue([&](const rvalue_t& value) { return pb.packfrom(value, true); });
}

template <xword_t W>
bool mapnodew_t<W>::packvector(packetbuf_t& pb, const vect_s& list)
{
    if (!putword(pb, xword_t(list.size())))
        return false;
    for (size_t k = 0; k < list.size(); ++k)
        if (!packvalue(pb, list[k]))
            return false;
    return true;
}

// Writes the key, on a leaf the number of values and the values, and then the tail. The tail
// carries its own type id, which unpacktuple checks as a sign that it is still in step with the
// data.
template <xword_t W>
bool mapnodew_t<W>::packtuple(packetbuf_t& pb, const tuple_s& t) const
{
    if (!packvalue(pb, t.key))
        return false;
    if (isleaf() && !packvector(pb, t.data))
        return false;
    return pb.packfrom(rvalue_t(tid_xword), true) && putword(pb, t.gettail());
}

template <xword_t W>
bool mapnodew_t<W>::serialize(packetbuf_t& pb, bool append) const
{
    if (!append)
        return false;
    // The page is packed into a packet of its own, with the byte order of pb, and added only when
    // complete. A tuple that fails leaves pb unchanged.
    packetbuf_t out(pb.getorder(), pb.isvalid());
    if (!m_vnode.serialize(out, true))
        return false;
    // deserialize reads these words in the same order. The flags have to come before the tuples,
    // since they tell whether a tuple carries values.
    for (const xword_t w : {m_order, getct(), m_flags, m_next, m_prev})
        putword(out, w);
    for (const tuple_s& t : m_tuples)
        if (!packtuple(out, t))
            return false;
    pb.injectbuf(out, true);
    return true;
}

template <xword_t W>
template <xword_t V>
bool mapnodew_t<W>::unpackvalue(const packetbuf_t& pb, xword_t& pos, itemw_s<V>& v)
{
    typeid_t t = tid_none;
    if (!pb.unpackinto(lvalue_t(t), pos))
        return false;
    // The id comes from the packet, so it is checked before the item looks up a descriptor by it.
    if (!curator_t::isvalid(t) || !curator_t::lookup(t).serializable())
        return false;
    return v.unpack(pb, pos, t);
}

template <xword_t W>
bool mapnodew_t<W>::unpackvector(const packetbuf_t& pb, xword_t& pos, vect_s& list)
{
    xword_t n = 0;
    if (!getword(pb, pos, n) || n > bytesleft(pb, pos) / minvalue)
        return false;
    // The values are gathered in a local list, and the caller's list is replaced only once every
    // one has been read.
    vect_s read;
    for (xword_t k = 0; k < n; ++k) {
        datum_s v;
        if (!unpackvalue(pb, pos, v))
            return false;
        read.insert(k, std::move(v));
    }
    list = std::move(read);
    return true;
}

// Reads what packtuple wrote. Whether values follow the key is taken from this page's own flags,
// so they must have been read already.
template <xword_t W>
bool mapnodew_t<W>::unpacktuple(const packetbuf_t& pb, xword_t& pos, tuple_s& t) const
{
    item_s key;
    if (!unpackvalue(pb, pos, key))
        return false;
    t.setkey(std::move(key));
    if (isleaf() && !unpackvector(pb, pos, t.data))
        return false;
    typeid_t tail = tid_none;
    if (!pb.unpackinto(lvalue_t(tail), pos) || tail != tid_xword)
        return false;
    xword_t word = 0;
    if (!getword(pb, pos, word))
        return false;
    t.settail(word);
    return true;
}

// Reads a page in the order of serialize. The header words go straight into the page and the
// tuples replace the old ones only when all have been read, so a page for which this returns false
// is to be discarded.
template <xword_t W>
bool mapnodew_t<W>::deserialize(const packetbuf_t& pb, xword_t& pos)
{
    pos_t vnode;
    if (!vnode.deserialize(pb, pos))
        return false;
    m_vnode = vnode;
    xword_t count = 0;
    if (!getword(pb, pos, m_order) || !getword(pb, pos, count) || !getword(pb, pos, m_flags) ||
        !getword(pb, pos, m_next) || !getword(pb, pos, m_prev))
        return false;
    // Checked before resize builds count tuples: with 100 bytes left, a count above 8 cannot be
    // true.
    if (count > bytesleft(pb, pos) / mintuple)
        return false;
    run_s tuples;
    tuples.resize(count);
    for (xword_t k = 0; k < count; ++k)
        if (!unpacktuple(pb, pos, tuples[k]))
            return false;
    m_tuples = std::move(tuples);
    return true;
}

// A map's pages hold values of a word in place; a table's nodes short
// texts too (see podtbn).
template class mapnodew_t<8>;
template class mapnodew_t<16>;

} // namespace brm
