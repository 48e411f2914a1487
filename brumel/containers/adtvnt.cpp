// adtvnt: variants over a vector of unions, and their byte form (see
// adtvnt.h for the table).
#include "brumel/containers/adtvnt.h"

#include "brumel/core/adtarr.int.h"
#include "brumel/core/adtpkt.h"

#include <cstdint>

namespace brm {

variant_t::variant_t(xword_t n)
{
    // Stops here because n - 1 would wrap to 0xFFFFFFFF as the upper bound; the variant then has
    // no vector and count 0.
    if (n == 0)
        return;
    vector_t::create(0, n - 1, tid_union);
    m_count = n;
}

const variant_t& variant_t::sample()
{
    static const variant_t s;
    return s;
}

void variant_t::create(const rvalue_t& v)
{
    // Built aside: v may be a value held by this variant.
    vector_t fresh(0, 25, tid_union);
    static_cast<union_t*>(fresh.geteltref(0).getdata())->setvalue(v);
    vector_t::operator=(fresh);
    m_count = 1;
}

void variant_t::create(const rseries_t& s)
{
    const xword_t n = s.getextent();
    // An empty series has no last index to use as a bound, so it ends as a variant without a
    // vector.
    if (n == 0) {
        destroy();
        return;
    }
    vector_t fresh(0, n - 1, tid_union);
    for (xword_t i = 0; i < n; ++i)
        static_cast<union_t*>(fresh.geteltref(i).getdata())->setvalue(s.getvalueat(i));
    // The old vector is replaced only after every value has been read, so s may describe values
    // held by this variant.
    vector_t::operator=(fresh);
    m_count = n;
}

void variant_t::destroy()
{
    array_t::destroy();
    m_count = 0;
}

// Sets the capacity to exactly n, up or down. The count is lowered when it no longer fits but
// never raised here: callers that add elements set it themselves afterwards.
void variant_t::mallocate(xword_t n)
{
    if (n == 0) {
        destroy();
        return;
    }
    if (!hasdata()) {
        vector_t::create(0, n - 1, tid_union);
        return;
    }
    vector_t::setbounds(0, n - 1);
    if (n < m_count)
        m_count = n;
}

void variant_t::autoexpand(xword_t k)
{
    if (!hasdata()) {
        vector_t::create(0, 9, tid_union);
        return;
    }
    const xword_t ubound = getubound();
    // With elements in use this is the number of spare slots: upper bound 9 and count 9 give 9 + 1
    // - 9 = 1, so one more fits; at count 10 it is 0 and the bounds become 0 to 18. With count 0
    // it comes out one below the real number, so a single unused slot already counts as full.
    const xword_t free = ubound + (m_count != 0 ? 1 : 0) - m_count;
    if (free < k)
        vector_t::setbounds(0, ubound + 9);
}

void variant_t::setcount(xword_t n)
{
    if (n == 0) {
        destroy();
        return;
    }
    // Growing also trims: count 1 in 26 slots with n = 5 leaves 5 slots. Lowering the count leaves
    // the vector alone, and the elements cut off stay behind as spare slots.
    if (n > m_count)
        mallocate(n);
    m_count = n;
}

// Elements

typeid_t variant_t::gettypeof(xword_t i) const { return getaddrof(i)->gettypeid(); }

rvalue_t variant_t::getvalueat(xword_t i) const { return getaddrof(i)->getvalue(); }

lvalue_t variant_t::getrefat(xword_t i) { return getrefaddrof(i)->grabvalue(); }

bool variant_t::getvalueat(xword_t i, const lvalue_t& target, bool check) const
{
    const union_t& u = *getaddrof(i);
    // Without check a target of another type gets past this point and is left to chkhastype below,
    // so only checked callers see a mismatch as false.
    if (check && !target.hastype(u.gettypeid()))
        return false;
    const rvalue_t v = u.getvalue();
    target.chkhastype(v.gettypeid());
    curator_t::lookup(v.gettypeid()).asgnelt(target.getdata(), v.getdata());
    return true;
}

union_t variant_t::operator[](xword_t i) const { return *getaddrof(i); }

void variant_t::setitemat(xword_t i, const union_t& u, bool check)
{
    // getaddrof tests against the capacity only, so this check is what keeps writes out of the
    // spare slots.
    chkisvalid(i);
    const union_t& current = *getaddrof(i);
    if (check && current.hasdata() && !u.hastype(current.gettypeid()))
        BRM_RAISE(err::mismatch);
    // u may be an element of this variant, and getrefaddrof may give a shared vector its own slots
    // before the assignment reads u, hence the copy first.
    const union_t keep(u);
    *getrefaddrof(i) = keep;
}

void variant_t::setvalueat(xword_t i, const rvalue_t& v, bool check)
{
    chkisvalid(i);
    const union_t& current = *getaddrof(i);
    if (check && current.hasdata() && !v.hastype(current.gettypeid()))
        BRM_RAISE(err::mismatch);
    const arr::valuecopy_t value(v);
    getrefaddrof(i)->setvalue(value.get());
}

union_t* variant_t::getptr() { return static_cast<union_t*>(getrefaddr()); }

const union_t* variant_t::gethdl() const { return static_cast<const union_t*>(getaddr()); }

union_t* variant_t::getrefaddrof(xword_t i) { return static_cast<union_t*>(vector_t::getrefaddrof(i)); }

const union_t* variant_t::getaddrof(xword_t i) const { return static_cast<const union_t*>(vector_t::getaddrof(i)); }

// Growing and shrinking

variant_t& variant_t::appendnil()
{
    autoexpand(1);
    ++m_count;
    return *this;
}

union_t& variant_t::appendslot()
{
    autoexpand(1);
    // Index m_count is accepted because the bounds check goes by capacity, and autoexpand has just
    // made sure that slot exists. The reference lasts only until the slots move, so fill it before
    // appending again.
    union_t& slot = *getrefaddrof(m_count);
    ++m_count;
    return slot;
}

variant_t& variant_t::appenditem(const union_t& u)
{
    // Taken before autoexpand, since u may lie in a slot that growing moves.
    const union_t keep(u);
    autoexpand(1);
    *getrefaddrof(m_count) = keep;
    ++m_count;
    return *this;
}

variant_t& variant_t::appendval(const rvalue_t& v)
{
    // Growing moves the slots: a value that lies in one is copied first.
    const uintptr_t at = reinterpret_cast<uintptr_t>(v.getdata());
    const uintptr_t first = hasdata() ? reinterpret_cast<uintptr_t>(gethdl()) : 0;
    // Must be worked out before autoexpand, while the slots are still where v points. Integers are
    // compared because ordering pointers into unrelated blocks is not defined by the language.
    const bool inside = hasdata() && at >= first && at < first + uintptr_t(getslots()) * sizeof(union_t);
    const union_t copy = inside ? union_t(v) : union_t();
    const arr::valuecopy_t value(v);
    autoexpand(1);
    getrefaddrof(m_count)->setvalue(inside ? copy.getvalue() : value.get());
    ++m_count;
    return *this;
}

variant_t& variant_t::append(const variant_t& w)
{
    // Keeps the elements of w when w is this variant, whose spare slots are cut next.
    const variant_t other(w);
    // Cutting the spare slots also when the count is 0 puts the new
    // elements where the count says.
    mallocate(m_count);
    // Adds the whole vector of other, spare slots too. With 2 elements here and 3 of 10 slots
    // there, the result has 12 slots and count 5, the last 7 spare.
    vector_t::operator+=(other);
    m_count += other.m_count;
    return *this;
}

void variant_t::insertat(xword_t i, xword_t n)
{
    if (n == 0)
        return;
    if (i > m_count)
        BRM_RAISE(err::bounds);
    const xword_t count = m_count;
    // The capacity becomes exactly count + n, so the shift has just the room it needs: with count
    // 5, i = 2 and n = 3 there are 8 slots, and elements 2 to 4 move to 5 to 7.
    mallocate(count + n);
    if (i != count)
        vector_t::shiftright(i, n);
    m_count = count + n;
}

void variant_t::removehead(xword_t n)
{
    if (n == 0)
        return;
    if (n >= m_count) {
        destroy();
        return;
    }
    // Moves the elements from n on down to index 0: with count 5 and n = 2, elements 2 to 4 become
    // 0 to 2.
    vector_t::shiftleft(n, n);
    m_count -= n;
}

void variant_t::removetail(xword_t n)
{
    if (n == 0)
        return;
    if (n >= m_count) {
        destroy();
        return;
    }
    // Nothing is freed; the removed unions stay in the spare slots.
    m_count -= n;
}

void variant_t::removeat(xword_t i, xword_t n)
{
    chkisvalid(i);
    if (n == 0)
        return;
    // In xword_t, i = 2 and n = 0xFFFFFFFF would add up to 1 and pass for a run inside the count.
    // A run that reaches the end needs no shift: the count is simply cut to i.
    if (ucard_t(i) + n < m_count) {
        vector_t::shiftleft(i + n, n);
        m_count -= n;
        return;
    }
    m_count = i;
    if (m_count == 0)
        destroy();
}

// Queries

bool variant_t::hastids(const rseries_t& tids) const
{
    if (tids.getextent() != m_count)
        return false;
    if (m_count == 0)
        return true;
    const typeid_t* t = static_cast<const typeid_t*>(tids.getas(tid_typeid));
    for (xword_t i = 0; i < m_count; ++i)
        if (gettypeof(i) != t[i])
            return false;
    return true;
}

void variant_t::chknotempty() const
{
    if (m_count == 0)
        BRM_RAISE(err::nodata);
}

void variant_t::chkisvalid(xword_t i) const
{
    if (!isvalid(i))
        BRM_RAISE(err::bounds);
}

void variant_t::chkisrange(xword_t a, xword_t b) const
{
    if (!isrange(a, b))
        BRM_RAISE(err::bounds);
}

bool variant_t::lookup(const rvalue_t& v, xint_t order, xword_t& index) const
{
    // Also ensures that the count is not 0, so m_count - 1 below cannot wrap.
    chkisvalid(index);
    // The search stays within the elements in use: a spare slot may still
    // hold a removed element.
    xword_t last = m_count - 1;
    if (!findvalue(v, order, index, last))
        return false;
    // index changes only on a hit; last went in as the end of the search and came back as the
    // place found.
    index = last;
    return true;
}

bool variant_t::lookup(const rvalue_t& v, xint_t order, xword_t from, xword_t& index) const
{
    chkisvalid(from);
    chkisvalid(index);
    return findvalue(v, order, from, index);
}

bool variant_t::operator==(const variant_t& o) const
{
    return m_count == o.m_count && array_t::operator==(o);
}

// The byte form

bool variant_t::serialize(packetbuf_t& pb, bool append) const
{
    if (!append)
        return false;
    // The form is built aside in the same byte order, so a union that cannot be packed leaves pb
    // as it was.
    packetbuf_t out(pb.getorder(), pb.isvalid());
    out.packfrom(rvalue_t(m_count), true);
    for (xword_t i = 0; i < m_count; ++i)
        if (!out.packfrom(rvalue_t(getaddrof(i), tid_union), true))
            return false;
    pb.injectbuf(out, true);
    return true;
}

bool variant_t::deserialize(const packetbuf_t& pb, xword_t& pos) { return readform(pb, pos, nullptr, 0); }

bool variant_t::deserialize(const packetbuf_t& pb, xword_t& pos, const rseries_t& tids)
{
    return readform(pb, pos, static_cast<const typeid_t*>(tids.getas(tid_typeid)), tids.getextent());
}

bool variant_t::readform(const packetbuf_t& pb, xword_t& pos, const typeid_t* shape, xword_t n)
{
    xword_t count = 0;
    if (!pb.unpackinto(lvalue_t(count), pos))
        return false;
    // Every union's form takes 4 bytes at least.
    if (count > (pb.getsize() - pos) / 4 || (shape && count != n))
        return false;
    if (count == 0) {
        destroy();
        return true;
    }
    // A union's form opens with the type id of the value it holds.
    const auto hasshape = [&](xword_t i) {
        typeid_t t = tid_none;
        // Reads through a copy of the position, because the union's own reader must start at the
        // type id again.
        xword_t at = pos;
        return !shape || (pb.unpackinto(lvalue_t(t), at) && t == shape[i]);
    };
    vector_t fresh(0, count, tid_union);
    xword_t read = 0;
    bool ok = true;
    for (; read < count && ok; ++read)
        ok = hasshape(read) && pb.unpackinto(fresh.geteltref(read), pos);
    vector_t::operator=(fresh);
    // The loop steps read once more after a failure: if element 2 of 5 fails, read ends at 3 and
    // the count becomes 2, for elements 0 and 1. The previous contents are gone in either case.
    m_count = ok ? count : read - 1;
    return ok;
}

} // namespace brm
