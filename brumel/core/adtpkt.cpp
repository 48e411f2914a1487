// adtpkt: the serialization buffer: packing and unpacking of plain values,
// series and class values, byte-order handling and the buffer's own form.
#include "brumel/core/adtpkt.h"
#include "brumel/core/adtpkt.int.h"

#include "brumel/core/adtuni.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace brm {

static_assert(std::endian::native == std::endian::little, "the byte rules assume a little-endian machine");

namespace {

using pkt::movefield;

// The nesting depth of class values being read on this thread.
thread_local xword_t readdepth = 0;

// Counts one level for as long as a class value is being read. The destructor lowers the count on
// every way out, a raise included; a copy would lower it twice, hence no copying.
class depthguard_t {
public:
    depthguard_t() { ++readdepth; }
    ~depthguard_t() { --readdepth; }
    depthguard_t(const depthguard_t&) = delete;
    depthguard_t& operator=(const depthguard_t&) = delete;
};

void reversebytes(word1_t* p, xword_t n)
{
    // n must be at least 1: for 0, j would wrap to 0xFFFFFFFF and the loop would run far outside
    // the field. For n = 4 it swaps bytes 0 and 3, then 1 and 2.
    for (xword_t i = 0, j = n - 1; i < j; ++i, --j) {
        const word1_t b = p[i];
        p[i] = p[j];
        p[j] = b;
    }
}

// Takes back what an appending pack wrote when it fails or raises: the
// bytes are cut back to their old size.
class undo_t {
public:
    // Only the old size is remembered, not the bytes, so this can take back appended bytes but not
    // changes to those before them.
    explicit undo_t(packetbuf_t& pb) : m_pb(pb), m_size(pb.getsize()) {}
    ~undo_t()
    {
        if (m_kept)
            return;
        if (m_size == 0)
            m_pb.deallocate();
        else
            m_pb.allocate(m_size, true);
    }
    undo_t(const undo_t&) = delete;
    undo_t& operator=(const undo_t&) = delete;

    // Returns true so that a pack can end in "packed && undo.keep()": a failed pack stops before
    // the call, and the destructor then cuts the bytes back.
    bool keep()
    {
        m_kept = true;
        return true;
    }

private:
    packetbuf_t& m_pb;
    xword_t m_size;
    bool m_kept = false;
};

// A replacing pack: the values are appended to out, an empty buffer of pb's
// order and mark, which then takes the place of pb's bytes, so that a failure
// leaves them and a value that is pb itself reads it whole.
template <typename F>
bool replacing(packetbuf_t& pb, packetbuf_t out, F pack)
{
    if (!pack(out))
        return false;
    // Only the bytes are taken over; pb's own flags, mark and order stay.
    pb.setbuffer(out);
    return true;
}

// The sum a + b, or false when it does not fit 32 bits.
bool addsize(xword_t a, xword_t b, xword_t& sum)
{
    // The room left is compared before adding, because the sum itself would wrap. With a =
    // 0xFFFFFFF0 the room is 0xF, so b = 0x20 is refused.
    if (b > 0xFFFFFFFFu - a)
        return false;
    sum = a + b;
    return true;
}

} // namespace

packetbuf_t::packetbuf_t(const packetbuf_t& o)
    : buffer_t(o), m_flags(o.m_flags), m_bits(o.m_bits), m_order(o.m_order)
{
}

packetbuf_t::packetbuf_t(byteorder_t order, bool valid) : m_bits(valid ? validmark : 0), m_order(order) {}

packetbuf_t::packetbuf_t(const buffer_t& src, byteorder_t order) : buffer_t(src), m_order(order) {}

packetbuf_t::packetbuf_t(xword_t n) : buffer_t(n) {}

packetbuf_t::packetbuf_t(const void* src, xword_t n) : buffer_t()
{
    if (src && n)
        loadfrom(src, n);
}

packetbuf_t::packetbuf_t(const packetbuf_t& src, xword_t from, xword_t count) : buffer_t()
{
    // Only bytes are copied; the flags, mark and order of src are not taken over.
    buffer_t::copydata(src, from, count, true);
}

packetbuf_t& packetbuf_t::operator=(const packetbuf_t& o)
{
    if (this == &o)
        return *this;
    buffer_t::operator=(o);
    m_flags = o.m_flags;
    m_bits = o.m_bits;
    m_order = o.m_order;
    return *this;
}

const packetbuf_t& packetbuf_t::sample()
{
    static const packetbuf_t s;
    return s;
}

bool packetbuf_t::hasorder(byteorder_t order) const
{
    // bo_native is first turned into the machine's real order, because it is compared with an
    // effective order.
    const byteorder_t want = order == bo_native ? system_t::getbyteorder() : order;
    return geteffectiveorder() == want;
}

void packetbuf_t::chkhasorder(const packetbuf_t& o) const
{
    if (!hasorder(o.getorder()))
        BRM_RAISE(err::traits);
}

bool packetbuf_t::isvalid(xword_t pos, xword_t len) const
{
    const xword_t size = getsize();
    // Written as a subtraction so that a huge len read from input cannot wrap: with size 10 and
    // pos 8, a len of 0xFFFFFFFE would make pos + len equal 6 and seem to fit. The first test
    // keeps size - pos from wrapping. A len of 0 at the very end is valid.
    return pos <= size && len <= size - pos;
}

packetbuf_t packetbuf_t::nested() const { return packetbuf_t(m_order, isvalid()); }

void packetbuf_t::place(const buffer_t& src, bool append)
{
    if (append) {
        buffer_t::append(src, true);
        return;
    }
    buffer_t::operator=(src);
}

// Plain values

inline void packetbuf_t::putplain(word1_t* dst, const void* src, typeid_t t, xword_t w) const
{
    if (curator_t::ispointer(t)) {
        // An address travels as its low 32 bits.
        const uint32_t low = uint32_t(reinterpret_cast<uintptr_t>(*static_cast<const void* const*>(src)));
        movefield(dst, &low, 4, !isnative());
    } else {
        movefield(dst, src, w, !isnative());
    }
}

inline bool packetbuf_t::getplain(void* dst, typeid_t t, xword_t w, xword_t& pos) const
{
    // Every refusal in this method comes before pos moves, so a failed read leaves pos at the
    // start of the field.
    if (!hasdata() || !isvalid(pos, w))
        return false;
    // Holds the widest plain value. A plain type of more than eight bytes would need this array,
    // and the one in packfrom(), enlarged.
    word1_t bytes[8];
    movefield(bytes, gethdl() + pos, w, !isnative());
    // Only 0 and 1 are accepted, since any other byte stored in a bool would be undefined
    // behaviour.
    if (t == tid_bool1) {
        if (bytes[0] > 1)
            return false;
        *static_cast<bool*>(dst) = bytes[0] == 1;
    } else if (curator_t::ispointer(t)) {
        // The missing upper half becomes zero: where pointers have 64 bits, 0x7F0012345678 comes
        // back as 0x12345678.
        uint32_t low;
        std::memcpy(&low, bytes, 4);
        *static_cast<const void**>(dst) = reinterpret_cast<const void*>(uintptr_t(low));
    } else {
        movefield(dst, bytes, w, false);
    }
    pos += w;
    return true;
}

// Packing

bool packetbuf_t::overlaps(const void* p) const
{
    // This tests for an address inside the buffer object itself, not inside the block of bytes it
    // holds. Integers are used because ordering pointers to unrelated objects has no defined
    // result, and the first comparison keeps the subtraction from wrapping.
    const auto at = reinterpret_cast<uintptr_t>(p);
    const auto self = reinterpret_cast<uintptr_t>(this);
    return at >= self && at - self < sizeof(*this);
}

bool packetbuf_t::packclass(const curator_t& d, const rvalue_t& v)
{
    // A value that is this very buffer would read the bytes being written:
    // it is packed apart and then appended.
    if (overlaps(v.getdata())) {
        // nested() gives the inner buffer the same order and mark, so its bytes can be appended as
        // they are. If serialize fails, nothing has been appended yet.
        packetbuf_t inner = nested();
        if (!d.serialize(inner, v, true))
            return false;
        buffer_t::append(inner, true);
        return true;
    }
    return d.serialize(*this, v, true);
}

bool packetbuf_t::packfrom(const rvalue_t& v, bool append)
{
    const typeid_t t = v.gettypeid();
    const xword_t w = getplainwidth(t);
    // A width other than 0 marks a plain type, which is written directly; 0 sends the value to its
    // curator.
    if (w) {
        // The value may lie in this buffer's block, which may move.
        word1_t bytes[8];
        putplain(bytes, v.getdata(), t, w);
        if (!append)
            deallocate();
        // The bytes were already put into the buffer's order by putplain(), so they are moved
        // without another reversal.
        movefield(extend(w), bytes, w, false);
        return true;
    }
    const curator_t& d = curator_t::lookup(t);
    // Raises before any byte is touched, so a type that cannot be serialized leaves a replacing
    // pack's old bytes in place.
    d.chkserializable();
    if (!append)
        return replacing(*this, nested(), [&](packetbuf_t& out) { return out.packclass(d, v); });
    undo_t undo(*this);
    return packclass(d, v) && undo.keep();
}

bool packetbuf_t::packfrom(const rseries_t& s, bool append)
{
    const typeid_t t = s.gettypeid();
    const xword_t n = s.getextent();
    const xword_t w = getplainwidth(t);
    if (w) {
        const word1_t* src = static_cast<const word1_t*>(s.getas(t));
        // An empty plain series raises, and does so before the old bytes are dropped. An empty
        // class series instead packs nothing and succeeds.
        if (n == 0)
            BRM_RAISE(err::nodata);
        // Keeps n * w within 32 bits: for w = 4 the largest n is 0x3FFFFFFF, which needs
        // 0xFFFFFFFC bytes.
        if (n > 0xFFFFFFFFu / w)
            BRM_RAISE(err::bounds);
        // Pointers lie a full pointer apart in memory but only w bytes apart in the buffer, so
        // source and target advance by different steps.
        const xword_t stride = curator_t::ispointer(t) ? xword_t(sizeof(void*)) : w;
        // Elements read from this buffer's own block are read from a kept
        // reference, while the bytes are written into a private copy.
        buffer_t keep;
        if (ishosting(src))
            keep = *this;
        if (!append)
            deallocate();
        word1_t* dst = extend(n * w);
        if (w == 1) {
            // Single bytes have no order to change, so they can be copied in one go.
            std::memcpy(dst, src, n);
        } else {
            for (xword_t i = 0; i < n; ++i)
                putplain(dst + size_t(i) * w, src + size_t(i) * stride, t, w);
        }
        return true;
    }
    const curator_t& d = curator_t::lookup(t);
    d.chkserializable();
    if (!append)
        return replacing(*this, nested(), [&](packetbuf_t& out) { return out.packfrom(s, true); });
    // Covers the whole series: if the third element fails, the first two are taken back as well.
    undo_t undo(*this);
    for (xword_t i = 0; i < n; ++i)
        if (!packclass(d, s.getvalueat(i)))
            return false;
    return undo.keep();
}

bool packetbuf_t::packfrom(const rvalue_t* values, xword_t n, bool append)
{
    if (!append)
        return replacing(*this, nested(), [&](packetbuf_t& out) { return out.packfrom(values, n, true); });
    // Each inner packfrom() takes back only its own value; this outer undo also removes the values
    // packed before the failing one.
    undo_t undo(*this);
    for (xword_t i = 0; i < n; ++i)
        if (!packfrom(values[i], true))
            return false;
    return undo.keep();
}

bool packetbuf_t::packfrom(const rseries_t* series, xword_t n, bool append)
{
    if (!append)
        return replacing(*this, nested(), [&](packetbuf_t& out) { return out.packfrom(series, n, true); });
    undo_t undo(*this);
    for (xword_t i = 0; i < n; ++i)
        if (!packfrom(series[i], true))
            return false;
    return undo.keep();
}

bool packetbuf_t::packunion(const rseries_t& unions, bool append)
{
    if (!unions.hastype(tid_union))
        return false;
    if (!append)
        return replacing(*this, nested(), [&](packetbuf_t& out) { return out.packunion(unions, true); });
    const union_t* u = static_cast<const union_t*>(unions.getdata());
    undo_t undo(*this);
    for (xword_t i = 0; i < unions.getextent(); ++i) {
        // A union without a value has no type to pack by. The raise unwinds through undo, which
        // removes the unions already appended.
        if (!u[i].hasdata())
            BRM_RAISE(err::unregistered);
        if (!packfrom(u[i].getvalue(), true))
            return false;
    }
    return undo.keep();
}

bool packetbuf_t::packas(typeid_t t, byteorder_t order)
{
    const xword_t w = getplainwidth(t);
    if (!hasdata() || !w)
        return false;
    const xword_t size = getsize();
    // The bytes must divide into whole elements: 6 bytes make three of width 2, but are refused
    // for width 4.
    if (size % w != 0)
        return false;
    const byteorder_t want = order == bo_native ? system_t::getbyteorder() : order;
    if (w == 1 || geteffectiveorder() == want)
        return true;
    // Only the bytes are turned; m_order is not changed, so repeating the same call turns them
    // back.
    word1_t* p = getptr();
    for (xword_t i = 0; i < size; i += w)
        reversebytes(p + i, w);
    return true;
}

// Unpacking

bool packetbuf_t::unpackclass(const curator_t& d, const lvalue_t& t, xword_t& pos) const
{
    // Stands outside the try block, so asking for a type that cannot be serialized raises to the
    // caller instead of counting as bad input.
    d.chkserializable();
    // Bounds the recursion, so that deeply nested input is refused before it exhausts the stack.
    // The count belongs to the thread, not to the buffer, so class values read from another buffer
    // along the way add to it too.
    if (readdepth >= maxdepth)
        return false;
    depthguard_t guard;
    // A nested reader that raises on what it read (an instance of the wrong
    // type behind a handle, an unregistered id deep inside) refuses the
    // input like any other bad form.
    try {
        // Only error_t is turned into false. Other exceptions pass through, with the guard still
        // lowering the depth.
        return d.deserialize(*this, t, pos);
    } catch (const error_t&) {
        return false;
    }
}

bool packetbuf_t::unpackinto(const lvalue_t& t, xword_t& pos) const
{
    if (!hasdata())
        return false;
    const typeid_t tid = t.gettypeid();
    const xword_t w = getplainwidth(tid);
    if (w)
        return getplain(t.getdata(), tid, w, pos);
    return unpackclass(curator_t::lookup(tid), t, pos);
}

bool packetbuf_t::unpackinto(const lseries_t& s, xword_t& pos) const
{
    if (!hasdata())
        return false;
    const typeid_t tid = s.gettypeid();
    const xword_t n = s.getextent();
    const xword_t w = getplainwidth(tid);
    if (w) {
        word1_t* dst = static_cast<word1_t*>(s.getas(tid));
        const xword_t stride = curator_t::ispointer(tid) ? xword_t(sizeof(void*)) : w;
        for (xword_t i = 0; i < n; ++i) {
            // Input that ends early is a success for a plain series: with 10 bytes and four
            // elements of width 4, two are read, pos ends at 8 and the other two targets keep
            // their values. The caller learns from pos how much was read. A class series has no
            // such rule and returns false when an element cannot be read.
            if (!isvalid(pos, w))
                return true;
            if (!getplain(dst + size_t(i) * stride, tid, w, pos))
                return false;
        }
        return true;
    }
    const curator_t& d = curator_t::lookup(tid);
    for (xword_t i = 0; i < n; ++i)
        if (!unpackclass(d, s.getvalueat(i), pos))
            return false;
    return true;
}

bool packetbuf_t::unpackinto(const lvalue_t* targets, xword_t n, xword_t& pos, bool rewind) const
{
    for (xword_t i = 0; i < n; ++i) {
        if (!unpackinto(targets[i], pos))
            return false;
        // With rewind each later target reads the same bytes again from the start, and pos ends at
        // 0; the first target still starts at the pos passed in. On failure pos stays where the
        // reading stopped.
        if (rewind)
            pos = 0;
    }
    return true;
}

bool packetbuf_t::unpackinto(const lseries_t* targets, xword_t n, xword_t& pos, bool rewind) const
{
    for (xword_t i = 0; i < n; ++i) {
        // A plain series that runs short still returns true, so the next series is tried on the
        // bytes left over.
        if (!unpackinto(targets[i], pos))
            return false;
        if (rewind)
            pos = 0;
    }
    return true;
}

bool packetbuf_t::unpackunion(const lseries_t& unions, xword_t& pos) const
{
    if (!unions.hastype(tid_union) || !hasdata())
        return false;
    union_t* u = static_cast<union_t*>(unions.getdata());
    for (xword_t i = 0; i < unions.getextent(); ++i) {
        if (!u[i].hasdata())
            BRM_RAISE(err::unregistered);
        // The type each union already holds decides what is read into it, so callers must fill the
        // unions with values of the expected types first.
        const typeid_t t = u[i].gettypeid();
        const xword_t w = getplainwidth(t);
        if (w) {
            if (!isvalid(pos, w))
                return true;
            if (!getplain(u[i].grabvalue().getdata(), t, w, pos))
                return false;
            continue;
        }
        // A class value may be absent only when no byte is left; one that is cut off in the middle
        // is refused by unpackclass().
        if (pos >= getsize())
            return true;
        if (!unpackclass(curator_t::lookup(t), u[i].grabvalue(), pos))
            return false;
    }
    return true;
}

// Raw bytes

void packetbuf_t::injectbuf(const buffer_t& src, bool append) { place(src, append); }

void packetbuf_t::injectbuf(const buffer_t& src, xword_t from, xword_t count, bool append)
{
    // Raw bytes carry no order, so the check made by copydata() and append() for packet buffers is
    // not made here.
    if (append)
        buffer_t::append(src, from, count, true);
    else
        buffer_t::copydata(src, from, count, true);
}

void packetbuf_t::ejectbuf(buffer_t& target, xword_t& pos) const
{
    // The size target has on entry is the number of bytes wanted, so it must be read before target
    // is changed.
    const xword_t want = target.getsize();
    const xword_t size = getsize();
    if (pos >= size) {
        target.deallocate();
    } else {
        const xword_t n = want < size - pos ? want : size - pos;
        if (n == 0)
            target.deallocate();
        else
            target.loadfrom(gethdl() + pos, n);
    }
    xword_t next;
    // pos advances by the wanted count, not by the bytes delivered: with size 10, pos 8 and want
    // 4, two bytes are delivered and pos becomes 12, past the end. A sum that does not fit stops
    // at 0xFFFFFFFF instead of wrapping to bytes already read.
    pos = addsize(pos, want, next) ? next : 0xFFFFFFFFu;
}

void packetbuf_t::setbuffer(const buffer_t& src) { buffer_t::operator=(src); }

word1_t* packetbuf_t::getasp(xword_t pos)
{
    chkhasdata();
    // pos equal to the size is refused too, since the pointer returned must have at least one byte
    // behind it.
    if (pos >= getsize())
        BRM_RAISE(err::bounds);
    return getptr() + pos;
}

const word1_t* packetbuf_t::getash(xword_t pos) const
{
    chkhasdata();
    if (pos >= getsize())
        BRM_RAISE(err::bounds);
    return gethdl() + pos;
}

// Buffer operations of one order

void packetbuf_t::copyfrom(const packetbuf_t& src, bool movable)
{
    // The order is checked before any byte moves, so a mismatch leaves this buffer unchanged; the
    // same holds for the three methods below.
    chkhasorder(src);
    buffer_t::copyfrom(src, movable);
}

void packetbuf_t::copydata(const packetbuf_t& src, xword_t from, xword_t count, bool movable)
{
    chkhasorder(src);
    buffer_t::copydata(src, from, count, movable);
}

void packetbuf_t::append(const packetbuf_t& src, bool movable)
{
    chkhasorder(src);
    buffer_t::append(src, movable);
}

void packetbuf_t::prepend(const packetbuf_t& src, bool movable)
{
    chkhasorder(src);
    buffer_t::prepend(src, movable);
}

packetbuf_t& packetbuf_t::operator+=(const packetbuf_t& src)
{
    append(src, true);
    return *this;
}

bias_t packetbuf_t::comparewith(const packetbuf_t& o) const
{
    // The stored orders are compared, not the effective ones, so buffers with equal bytes but
    // different m_order are never equal.
    if (m_order != o.m_order)
        return bias_t(m_order < o.m_order ? cmp_lt : cmp_gt);
    return buffer_t::comparewith(o);
}

// The buffer's own form

bool packetbuf_t::serialize(packetbuf_t& pb, bool append) const
{
    if (!append)
        return false;
    // Written into itself, the buffer's bytes are those it held before.
    if (&pb == this) {
        // Without the copy, the length word packed first would become part of the bytes appended
        // after it. The copy is another object, so the call does not come back to this branch.
        const packetbuf_t before(*this);
        return before.serialize(pb, true);
    }
    const xword_t n = getsize();
    const xword_t order = xword_t(m_order);
    // The form is length, bytes, flags, bits and order, and deserialize() must read it in the same
    // sequence. The four words follow pb's byte order, while the held bytes go in untouched.
    pb.packfrom(rvalue_t(n), true);
    if (n)
        pb.buffer_t::append(*this, true);
    pb.packfrom(rvalue_t(m_flags), true);
    pb.packfrom(rvalue_t(m_bits), true);
    pb.packfrom(rvalue_t(order), true);
    return true;
}

bool packetbuf_t::deserialize(const packetbuf_t& pb, xword_t& pos)
{
    xword_t n = 0;
    if (!pb.unpackinto(lvalue_t(n), pos))
        return false;
    // The length comes from the input, so it is checked against the bytes left before anything of
    // that size is allocated. It also keeps pos += n from wrapping.
    if (!pb.isvalid(pos, n))
        return false;
    buffer_t bytes;
    if (n)
        bytes.loadfrom(pb.gethdl() + pos, n);
    pos += n;
    xword_t flags = 0, bits = 0, order = 0;
    if (!pb.unpackinto(lvalue_t(flags), pos) || !pb.unpackinto(lvalue_t(bits), pos) ||
        !pb.unpackinto(lvalue_t(order), pos))
        return false;
    // The number is checked before it is cast to byteorder_t. The members are set only after this
    // last test, so refused input leaves the buffer as it was, though pos may have moved.
    if (!system_t::isbyteo(int32_t(order)))
        return false;
    buffer_t::operator=(bytes);
    m_flags = flags;
    m_bits = bits;
    m_order = byteorder_t(order);
    return true;
}

} // namespace brm
