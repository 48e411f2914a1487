// adtcbf: cells and data buffers: the cell's spot and bits, and the data
// buffer's record maps, cursor, value moves and cursor stack.
#include "brumel/containers/adtcbf.h"

#include <vector>

namespace brm {

// cellbuf_t

cellbuf_t::cellbuf_t(ucard_t spot, bool modified, bool valid) : m_spot(spot)
{
    // The parameters hide the class constants of the same names, so the bits are set through the
    // member functions.
    if (modified)
        setmodified();
    if (valid)
        validate();
}

const cellbuf_t& cellbuf_t::sample()
{
    static const cellbuf_t s;
    return s;
}

word1_t* cellbuf_t::getasp(xword_t offset)
{
    chkhasdata();
    // The offset is checked before getptr, so a refused access does not mark the cell modified.
    if (offset >= getsize())
        BRM_RAISE(err::bounds);
    return getptr() + offset;
}

const word1_t* cellbuf_t::getash(xword_t offset) const
{
    chkhasdata();
    if (offset >= getsize())
        BRM_RAISE(err::bounds);
    return gethdl() + offset;
}

bias_t cellbuf_t::comparewith(const cellbuf_t& o) const
{
    return bias_t(m_spot < o.m_spot ? cmp_lt : m_spot > o.m_spot ? cmp_gt : cmp_eq);
}

// The sum is taken in 64 bits: offset 0xFFFFFFFF with count 2 would wrap to 1 in 32 bits and pass.
bool cellbuf_t::isvalid(xword_t offset, xword_t count) const { return ucard_t(offset) + count <= getsize(); }

// databuf_t

databuf_t::databuf_t() { restart(); }

databuf_t::databuf_t(bool valid, bool dirty)
{
    if (valid)
        validate();
    // The parameter hides the constant dirty, hence the qualified name.
    if (dirty)
        m_attributes |= databuf_t::dirty;
    restart();
}

databuf_t::databuf_t(const databuf_t& o)
    : buffer_t(o), m_map(o.m_map), m_stat(o.m_stat), m_attributes(o.m_attributes), m_mapsize(o.m_mapsize)
{
    // The base and the map state are copied above; the cursor and stack are set up here, so a copy
    // begins at offset 0 even when the source was part way through.
    restart();
}

const databuf_t& databuf_t::sample()
{
    static const databuf_t s;
    return s;
}

word1_t* databuf_t::getptr()
{
    word1_t* p = buffer_t::getptr();
    m_attributes |= dirty;
    return p;
}

word1_t* databuf_t::getasp(xword_t offset)
{
    chkhasdata();
    if (offset >= getsize())
        BRM_RAISE(err::bounds);
    return getptr() + offset;
}

const word1_t* databuf_t::getash(xword_t offset) const
{
    chkhasdata();
    if (offset >= getsize())
        BRM_RAISE(err::bounds);
    return gethdl() + offset;
}

// Maps

bool databuf_t::buildmap(const std::vector<pos_t>& extents)
{
    // Works on a local table and assigns the members last, so a refused input leaves the old map
    // whole. Extents {4,1}, {2,3}, {8,1} give offsets 0, 4, 10 and map size 18.
    tags_t map(tid_xword, tid_pos, xword_t(extents.size()));
    ucard_t offset = 0;
    for (const pos_t& extent : extents) {
        const xword_t at = xword_t(offset);
        // A field of zero bytes gives the next entry the same offset, so equal offsets have to be
        // admitted.
        map.append(pair_t(rvalue_t(&at, tid_xword), rvalue_t(&extent, tid_pos)), dup_admit);
        offset += ucard_t(extent.getsegment()) * extent.getoffset();
        // Offsets and the map size are 32-bit, so the running total is tested before the next
        // round narrows it.
        if (offset > 0xFFFFFFFFu)
            return false;
    }
    m_map = map;
    m_mapsize = xword_t(offset);
    return true;
}

bool databuf_t::setmap(const tags_t& map)
{
    const xword_t n = map.getcount();
    // An empty table is accepted whatever its types, since no entry of it is read.
    if (n != 0 && (!map.hasitemtid(tid_xword) || !map.hastagtid(tid_pos)))
        return false;
    std::vector<pos_t> extents(n);
    ucard_t sum = 0;
    for (xword_t i = 0; i < n; ++i) {
        const xword_t& offset = map.getitem(i);
        const pos_t& extent = map.gettag(i);
        // Each offset must equal the bytes before it, which rules out gaps and overlaps: after
        // {4,1} at 0 the next entry must say 4. A sum past 32 bits matches no offset either, and
        // buildmap catches it on the last entry.
        if (offset != sum)
            return false;
        extents[i] = extent;
        sum += ucard_t(extent.getsegment()) * extent.getoffset();
    }
    return buildmap(extents);
}

bool databuf_t::setsizemap(const rseries_t& sizes)
{
    if (!sizes.hastype(tid_xword))
        return false;
    const xword_t n = sizes.getextent();
    std::vector<pos_t> extents(n);
    for (xword_t i = 0; i < n; ++i) {
        const xword_t& size = sizes.getvalueat(i);
        if (size > 8)
            return false;
        extents[i] = pos_t(size, 1);
    }
    return buildmap(extents);
}

bool databuf_t::settypemap(const rseries_t& types)
{
    if (!types.hastype(tid_typeid))
        return false;
    const xword_t n = types.getextent();
    std::vector<pos_t> extents(n);
    for (xword_t i = 0; i < n; ++i) {
        const typeid_t& t = types.getvalueat(i);
        // The type id is checked before lookup is asked for its element size.
        if (!curator_t::isplain(t) || !curator_t::isvalid(t))
            return false;
        extents[i] = pos_t(curator_t::lookup(t).geteltsz(), 1);
    }
    return buildmap(extents);
}

void databuf_t::resetmap()
{
    m_map.destroy();
    m_mapsize = 0;
}

// The cursor

void databuf_t::restart()
{
    // The cursor is zeroed before push, which saves its current value and so makes 0 the bottom
    // entry.
    m_cursor = 0;
    m_stack.create(tid_xword, 1, 10);
    push();
}

bool databuf_t::extentof(xword_t i, xword_t& size, xword_t& count) const
{
    if (i >= m_map.getcount())
        return false;
    const pos_t& extent = m_map.gettag(i);
    size = extent.getsegment();
    count = extent.getoffset();
    return true;
}

xword_t databuf_t::getdistance(xword_t a, xword_t b) const
{
    const xword_t n = m_map.getcount();
    if (a > b || b >= n)
        BRM_RAISE(err::bounds);
    const xword_t& first = m_map.getitem(a);
    // The last field has no following offset, so the map size serves as its end. With offsets 0,
    // 4, 10 and size 18, fields 1..2 span 14 bytes and fields 0..1 span 10.
    if (b + 1 == n)
        return m_mapsize - first;
    const xword_t& next = m_map.getitem(b + 1);
    return next - first;
}

bool databuf_t::apply(xword_t i)
{
    xword_t size = 0;
    xword_t count = 0;
    if (!extentof(i, size, count))
        return false;
    const ucard_t n = ucard_t(size) * count;
    if (!fits(n))
        return false;
    m_cursor += xword_t(n);
    return true;
}

bool databuf_t::apply(xword_t a, xword_t b, xword_t n)
{
    // A bad field range raises in getdistance, even when n is 0; only a step past the end of the
    // buffer returns false.
    const ucard_t step = ucard_t(n) * getdistance(a, b);
    if (!fits(step))
        return false;
    m_cursor += xword_t(step);
    return true;
}

// Values at the cursor

bool databuf_t::move(xword_t i, void* out, const void* in)
{
    xword_t size = 0;
    xword_t count = 0;
    if (!extentof(i, size, count))
        return false;
    const ucard_t n = ucard_t(size) * count;
    if (!fits(n))
        return false;
    // A non-null in selects writing into the buffer, a null one reading from it into out. Only the
    // write goes through getptr, so extracting does not make the buffer dirty, nor does a field of
    // zero bytes.
    if (n != 0) {
        if (in)
            copymem(getptr() + m_cursor, in, xword_t(n));
        else
            copymem(out, gethdl() + m_cursor, xword_t(n));
    }
    m_cursor += xword_t(n);
    return true;
}

namespace {

// A plain type of that element size.
bool plainof(typeid_t t, xword_t size)
{
    // Only the element size has to agree, not the type itself: any plain 4-byte type suits a
    // 4-byte field.
    return curator_t::isplain(t) && curator_t::isvalid(t) && curator_t::lookup(t).geteltsz() == size;
}

} // namespace

bool databuf_t::inject(xword_t i, const void* bytes) { return move(i, nullptr, bytes); }

bool databuf_t::inject(xword_t i, const rvalue_t& v)
{
    xword_t size = 0;
    xword_t count = 0;
    if (!extentof(i, size, count) || count != 1 || !plainof(v.gettypeid(), size))
        return false;
    return move(i, nullptr, v.getdata());
}

bool databuf_t::inject(xword_t i, const rseries_t& s)
{
    xword_t size = 0;
    xword_t count = 0;
    if (!extentof(i, size, count) || s.getextent() != count || !plainof(s.gettypeid(), size))
        return false;
    // move would take null data for a request to extract, so a series without data passes only
    // when it has no elements.
    if (count != 0 && !s.getdata())
        return false;
    return move(i, nullptr, s.getdata());
}

bool databuf_t::extract(xword_t i, void* bytes) { return move(i, bytes, nullptr); }

bool databuf_t::extract(xword_t i, const lvalue_t& t)
{
    xword_t size = 0;
    xword_t count = 0;
    if (!extentof(i, size, count) || count != 1 || !plainof(t.gettypeid(), size))
        return false;
    return move(i, t.getdata(), nullptr);
}

bool databuf_t::extract(xword_t i, const lseries_t& s)
{
    xword_t size = 0;
    xword_t count = 0;
    if (!extentof(i, size, count) || s.getextent() != count || !plainof(s.gettypeid(), size))
        return false;
    if (count != 0 && !s.getdata())
        return false;
    return move(i, s.getdata(), nullptr);
}

// The cursor stack

xword_t databuf_t::topvalue() const
{
    const xword_t& top = m_stack.inspect(0);
    return top;
}

void databuf_t::push() { m_stack.push(rvalue_t(&m_cursor, tid_xword), 0); }

void databuf_t::pop()
{
    // The bottom entry must stay, because topvalue and updatestk read the top without checking for
    // an empty stack.
    if (m_stack.getcount() < 2)
        BRM_RAISE(err::nopop);
    m_stack.pop();
}

void databuf_t::updatestk()
{
    xword_t& top = m_stack.probe(0);
    top = m_cursor;
}

// The position answered in top is what poptill later takes to unwind to this entry.
void databuf_t::pushin(pos_t& top) { top = m_stack.push(rvalue_t(&m_cursor, tid_xword), 0); }

void databuf_t::poptill(pos_t& pos)
{
    const xword_t& entry = m_stack.inspect(pos, 0);
    // The value is copied out first, because popinc removes the very entry the reference points
    // to.
    const xword_t value = entry;
    m_stack.popinc(pos);
    pos = m_stack.push(rvalue_t(&value, tid_xword), 0);
}

bool databuf_t::stkseek(xword_t a, xword_t b, xword_t n)
{
    // Counts from the saved top entry, not from the cursor, so it can also move backwards; the
    // stack is unchanged. With 18 saved, an 18-byte record and n = 2 the target is 54, and a
    // target equal to the buffer size is still allowed.
    const ucard_t target = topvalue() + ucard_t(n) * getdistance(a, b);
    if (target > getsize())
        return false;
    m_cursor = xword_t(target);
    return true;
}

} // namespace brm
