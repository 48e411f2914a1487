// adthea: the cell heap in memory. The layout of the header and the legend
// is tabled in adthea.h.
#include "brumel/containers/adthea.h"

#include "brumel/containers/adthea.int.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace brm {

namespace {

// Header words.
enum hdrword_t : xword_t {
    h_cellsz = 0,
    h_base = 1,
    h_lgdsz = 2,
    h_attrs = 3,
    h_keeppages = 4,
    h_keepblock = 5,
    h_maxpages = 6,
    h_npages = 7,
    h_rover = 8,
    h_tainted = 9,
    h_lgdcap = 10,
    h_lgdspot = 11,
    h_nclasses = 12,
    // This word and the next two each start an array of 12 indexed directly by class c, the
    // exponent of the cell size. Classes begin at 3, so slots 0 to 2 of each array stay unused.
    h_classpages = 13,
    h_freepages = 25,
    h_fullpages = 37,
    h_roots = 49,
};

constexpr xword_t nclasses = 12;
constexpr xword_t mincls = 3;
constexpr xword_t maxcls = 11;
// 16 words of 32 bits give 512 bits, one for each 8-byte cell of a page. Larger cells use the low
// part of the map.
constexpr xword_t mapwords = 16;
constexpr xword_t lgdsz = 88;
constexpr xword_t firstcap = 1024;

// Flag bits of a legend entry.
constexpr xword_t f_inuse = 1;
constexpr xword_t f_kept = 2;
constexpr xword_t f_legend = 8;
// Set by freecell when every cell of a page has been wiped, so that freeblock need not clear the
// page again.
constexpr xword_t f_zeroed = 16;

constexpr xword_t pagesof(xword_t bytes) { return (bytes + heap_t::pagesz - 1) / heap_t::pagesz; }
constexpr xword_t legendpages(xword_t cap) { return pagesof(cap * lgdsz); }

// The class of a request of n bytes (8 to 2,048): ceil(log2 n).
xword_t classof(xword_t n) { return xword_t(std::bit_width(n - 1)); }

} // namespace

// The words change meaning with the page's role: a used block keeps its length in prev, a free
// block keeps it in cls. Code that changes a page's role has to rewrite both.
struct heap_t::leg_s {
    xword_t flags;
    xword_t cls;
    xword_t prev;
    xword_t next;
    xword_t nfree;
    xword_t hint;
    xword_t inuse[mapwords];

    // Map words run backwards: cell 0 is bit 0 of inuse[15], and cell 40 is bit 8 of inuse[14].
    bool getbit(xword_t i) const { return (inuse[mapwords - 1 - i / 32] >> (i % 32)) & 1u; }
    void setbit(xword_t i, bool on)
    {
        xword_t& w = inuse[mapwords - 1 - i / 32];
        w = on ? (w | (1u << (i % 32))) : (w & ~(1u << (i % 32)));
    }
    // The lowest clear cell of the whole map, nowhere when all are set.
    xword_t lowestclear() const
    {
        // Scans from the last word down because it holds the lowest cells. With inuse[15] full and
        // inuse[14] equal to 0xFF, the result is 32 + 8 = 40. The scan ignores the page's cell
        // count: a page of two 2,048-byte cells, both taken, yields 2.
        for (xword_t w = mapwords; w-- > 0;)
            if (inuse[w] != 0xFFFFFFFFu)
                return (mapwords - 1 - w) * 32 + xword_t(std::countr_one(inuse[w]));
        return nowhere;
    }
    void clear() { std::memset(this, 0, sizeof *this); }
};

const heap_t& heap_t::sample()
{
    static const heap_t s;
    return s;
}

heap_t::heap_t(xword_t size, bool sharable, bool growable) { create(size, sharable, growable); }

bool heap_t::create(xword_t size, bool sharable, bool growable)
{
    // The earlier area goes before the size is checked, so a refused size still leaves the heap
    // without one.
    destroy();
    if (size == 0)
        return false;
    // From this size on, adding the overhead would pass 32 bits: 0xFFFE9000 + 0x17000 is 2^32.
    if (size >= 0xFFFE9000u)
        BRM_RAISE(err::noroom);
    const xword_t bytes = pagesof(size + overhead) * pagesz;
    return reserve(bytes, sharable, growable) && initheader(size + overhead);
}

bool heap_t::destroy()
{
    m_flags &= ~made;
    memory_t::destroy();
    return true;
}

bool heap_t::initheader(xword_t size)
{
    // The flag is cleared first and set again as the last step, so iscreated stays false through a
    // failed attempt, which also gives up the area.
    m_flags &= ~made;
    const xword_t firstlegend = legendpages(firstcap);
    if (!m_block || getcrange() != 0 || getcapacity() < (1 + firstlegend) * pagesz ||
        !commit(gethdl(0), (1 + firstlegend) * pagesz, true)) {
        destroy();
        return false;
    }
    // Just the nonzero words are stored. The code counts on newly committed pages reading as
    // zeros, which stand for empty lists, no rover and an empty ring at entry 0.
    xword_t* const h = hdr();
    h[h_cellsz] = cellsz;
    h[h_base] = pagesz;
    h[h_lgdsz] = lgdsz;
    h[h_nclasses] = nclasses;
    h[h_maxpages] = pagesof(size);
    h[h_lgdcap] = firstcap;
    // Has to be set before the first call of leg, which finds entries through this word.
    h[h_lgdspot] = pagesz;
    h[h_npages] = 1 + firstlegend;
    for (xword_t p = 1; p <= firstlegend; ++p)
        leg(p).flags = f_legend;
    leg(1).prev = firstlegend;
    m_flags |= made;
    return true;
}

xword_t* heap_t::hdr() const { return static_cast<xword_t*>(const_cast<void*>(gethdl(0))); }

heap_t::leg_s& heap_t::leg(xword_t page) const
{
    // Entries are addressed by lgdsz, so a field added to leg_s without changing that constant
    // would make neighbouring entries overlap.
    static_assert(sizeof(leg_s) == lgdsz);
    // The legend's place is read anew on each call because growlegend and movelegend change it. A
    // reference kept across a call that can grow the heap or free a block may point into the old
    // legend.
    return *static_cast<leg_s*>(const_cast<void*>(gethdl(hdr()[h_lgdspot] + page * lgdsz)));
}

void* heap_t::w2p(xword_t w) { return w == nowhere || !m_block ? nullptr : getptr(w); }

const void* heap_t::w2h(xword_t w) const { return w == nowhere || !m_block ? nullptr : gethdl(w); }

xword_t heap_t::h2w(const void* p) const
{
    if (!p || !m_block)
        return nowhere;
    const uintptr_t base = reinterpret_cast<uintptr_t>(gethdl(0));
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    // The lower bound is tested first, since at - base would wrap. The upper bound is the whole
    // reserved area, so callers still compare the page with npages.
    if (at < base || at - base >= getcapacity())
        return nowhere;
    return xword_t(at - base);
}

void* heap_t::verify(void* p)
{
    if (!p)
        BRM_RAISE(err::nilhandle);
    return p;
}

void* heap_t::cloak(xword_t size)
{
    if (!m_block || size == 0 || size > memoryimpl_t::cloaklimit)
        return nullptr;
    return memoryimpl_t::cloak(m_block, size, true);
}

void heap_t::swap(heap_t& other)
{
    // The header, legend and slots lie in the area and travel with it, so slot addresses stay good
    // but now belong to the other heap object.
    std::swap(m_block, other.m_block);
    std::swap(m_flags, other.m_flags);
}

// ---- lists ----

void heap_t::ringunlink(xword_t b) { detail::ringunlink(legof(), b); }

void heap_t::ringinsertafter(xword_t pred, xword_t b) { detail::ringinsertafter(legof(), pred, b); }

void heap_t::listunlink(xword_t* head, xword_t page) { detail::listunlink(legof(), *head, page); }

void heap_t::listpush(xword_t* head, xword_t page) { detail::listpush(legof(), *head, page); }

void heap_t::untaint(xword_t page) { detail::blockunlink(legof(), hdr()[h_tainted], page); }

void heap_t::setrover(xword_t b) { hdr()[h_rover] = detail::roverafter(legof(), b); }

// ---- growing ----

bool heap_t::grow(xword_t pages)
{
    xword_t* const h = hdr();
    const xword_t start = h[h_npages];
    // The new pages are only committed and counted here; takeblock marks them as used afterwards.
    if (pages == 0 || start + pages > h[h_maxpages] || !commit(gethdl(start * pagesz), pages * pagesz, true))
        return false;
    h[h_npages] = start + pages;
    if (h[h_npages] <= h[h_lgdcap] || growlegend())
        return true;
    // Without room for a larger legend the new pages would have no entries, so the growth is
    // undone. growlegend changes no header word before its own commit succeeds.
    decommit(gethdl(start * pagesz), pages * pagesz);
    h[h_npages] = start;
    return false;
}

bool heap_t::growlegend()
{
    xword_t* const h = hdr();
    const xword_t oldcap = h[h_lgdcap];
    xword_t cap = oldcap;
    // The new legend must describe its own pages too. With 1,025 pages and a capacity of 1,024,
    // one doubling gives 2,048 entries in 44 pages, and 1,025 + 44 = 1,069 fits.
    while (cap < h[h_npages] + legendpages(cap))
        cap *= 2;
    const xword_t start = h[h_npages];
    const xword_t pages = legendpages(cap);
    if (start + pages > h[h_maxpages] || !commit(gethdl(start * pagesz), pages * pagesz, true))
        return false;
    const xword_t oldspot = h[h_lgdspot];
    const xword_t oldpage = oldspot / pagesz;
    std::memcpy(getptr(start * pagesz), gethdl(oldspot), oldcap * lgdsz);
    // From here leg reaches the new copy, so all marks below land there. The switch must come
    // before freeblock, which zeroes the old legend's pages.
    h[h_lgdspot] = start * pagesz;
    h[h_lgdcap] = cap;
    h[h_npages] = start + pages;
    for (xword_t p = start; p < start + pages; ++p)
        leg(p).flags = f_legend;
    leg(start).prev = pages;
    // The old legend block is freed as a block of its own length.
    leg(oldpage).flags = f_inuse;
    for (xword_t p = oldpage + 1; p < oldpage + legendpages(oldcap); ++p)
        leg(p).flags = f_inuse;
    // The old first entry still carries its length in prev, which freeblock reads.
    freeblock(oldpage, false);
    return true;
}

// ---- blocks ----

// Marks n pages from b as a block in use of length n.
void heap_t::claim(xword_t b, xword_t n)
{
    for (xword_t p = b; p < b + n; ++p) {
        leg_s& e = leg(p);
        e.flags = f_inuse;
        e.cls = e.prev = e.next = 0;
    }
    // Stored after the loop, which zeroes prev in each page. Later pages keep length 0, and
    // slotsize uses that to refuse addresses inside a block.
    leg(b).prev = n;
}

xword_t heap_t::takeblock(xword_t n, bool taint)
{
    xword_t* const h = hdr();
    // Page 0 is the header and can never be a free block, so 0 serves as the answer for no fit.
    xword_t found = detail::ringfit(legof(), h[h_rover], n, h[h_npages], h[h_lgdcap],
                                    [this](xword_t extra) { return grow(extra); });
    if (found == 0) {
        // Noted before grow raises npages. A legend that grows in the same call is placed behind
        // the n new pages, so this start stays right.
        found = h[h_npages];
        if (!grow(n))
            return nowhere;
    } else {
        detail::takefront(legof(), h[h_rover], found, n);
    }
    claim(found, n);
    // Blocks handed to a user are listed so that deallocate(trim) can find them. Cell pages are
    // reached through their class lists instead.
    if (taint)
        detail::blockpush(legof(), h[h_tainted], found);
    return found;
}

void heap_t::freeblock(xword_t page, bool cut)
{
    xword_t* const h = hdr();
    leg_s& first = leg(page);
    // The caller must have left the block's length in the first entry's prev, and must have taken
    // the block off its list, because the loop below wipes the links.
    const xword_t m = first.prev;
    const bool zeroed = (first.flags & f_zeroed) != 0;
    if (!zeroed)
        std::memset(getptr(page * pagesz), 0, m * pagesz);
    for (xword_t p = page; p < page + m; ++p) {
        leg_s& e = leg(p);
        e.flags &= ~(f_inuse | f_kept | f_legend | f_zeroed);
        e.cls = e.prev = e.next = 0;
    }
    first.cls = m;

    // f is the first page of the free block that results, which may start below page when a free
    // neighbour was joined. The callback clears the length of an entry that no longer starts a
    // block.
    const xword_t f = detail::ringfree(legof(), h[h_rover], page, h[h_npages], [this](xword_t p) { leg(p).cls = 0; });

    const xword_t lgdpage = h[h_lgdspot] / pagesz;
    const xword_t lgdlen = legendpages(h[h_lgdcap]);
    // A legend in the middle or at the end would keep the area from shrinking, so it moves down as
    // soon as a free block below can hold it. Moving frees the old legend through this method
    // again; that ends because the legend's page falls each time.
    if (f < lgdpage && leg(f).cls >= lgdlen) {
        movelegend(f);
        return;
    }
    const xword_t len = leg(f).cls;
    // Only a block that ends at npages can be given back, since the committed pages are one run
    // from page 0.
    if (cut && len > h[h_keepblock] && f + len == h[h_npages]) {
        // The rover leaves f while f is still linked; otherwise the next search could start at a
        // block outside the ring.
        setrover(f);
        ringunlink(f);
        leg(f).cls = 0;
        decommit(gethdl(f * pagesz), len * pagesz);
        h[h_npages] -= len;
    }
}

// Moves the legend into the front of the free block f (below it) and frees
// the old legend block.
void heap_t::movelegend(xword_t f)
{
    xword_t* const h = hdr();
    const xword_t oldpage = h[h_lgdspot] / pagesz;
    const xword_t len = legendpages(h[h_lgdcap]);
    // This changes ring entries in the old legend, so it has to precede the copy or the new legend
    // would miss the change.
    detail::takefront(legof(), h[h_rover], f, len);
    // The two ranges cannot overlap: the free block lies wholly below the old legend and is at
    // least len pages long.
    std::memcpy(getptr(f * pagesz), gethdl(oldpage * pagesz), h[h_lgdcap] * lgdsz);
    h[h_lgdspot] = f * pagesz;
    for (xword_t p = f; p < f + len; ++p) {
        leg_s& e = leg(p);
        e.flags = f_legend;
        e.cls = e.prev = e.next = 0;
    }
    leg(f).prev = len;
    for (xword_t p = oldpage; p < oldpage + len; ++p)
        leg(p).flags = f_inuse;
    freeblock(oldpage, false);
}

// ---- cells ----

xword_t heap_t::takecell(xword_t c)
{
    xword_t* const h = hdr();
    xword_t* const freehead = &h[h_freepages + c];
    const xword_t size = 1u << c;
    if (*freehead != 0) {
        const xword_t p = *freehead;
        leg_s& e = leg(p);
        // A page on the free list has at least one clear cell, and hint names one, so no search is
        // needed here.
        const xword_t i = e.hint;
        e.setbit(i, true);
        // When the last cell was just taken this may be no real cell index. It is not used then,
        // as freecell sets hint anew when the page leaves the full list.
        e.hint = e.lowestclear();
        if (--e.nfree == 0) {
            listunlink(freehead, p);
            listpush(&h[h_fullpages + c], p);
        }
        return p * pagesz + i * size;
    }
    const xword_t p = takeblock(1, false);
    if (p == nowhere)
        return nowhere;
    ++h[h_classpages + c];
    leg_s& e = leg(p);
    e.cls = c;
    // Relies on the map being all zeros, which is why cell pages have their entry cleared before
    // they are freed.
    e.setbit(0, true);
    e.hint = 1;
    // A page of 8-byte cells starts with 511 free, one of 2,048-byte cells with 1, so a new page
    // always belongs on the free list.
    e.nfree = pagesz / size - 1;
    listpush(freehead, p);
    return p * pagesz;
}

bool heap_t::freecell(xword_t off, xword_t page)
{
    xword_t* const h = hdr();
    leg_s& e = leg(page);
    const xword_t c = e.cls;
    const xword_t size = 1u << c;
    const xword_t i = (off - page * pagesz) / size;
    // The bit test refuses a cell that is already free, which would otherwise be counted twice in
    // nfree. Nothing has been changed at this point.
    if ((off - page * pagesz) % size != 0 || !e.getbit(i))
        return false;
    // Wiped on freeing, so takecell can hand the cell out again without clearing it.
    std::memset(getptr(off), 0, size);
    e.setbit(i, false);
    const xword_t k = e.nfree;
    const xword_t cells = pagesz / size;
    if (k + 1 == cells && h[h_classpages + c] > h[h_keeppages]) {
        // A page holds at least two cells, so one that becomes empty had a free cell before and is
        // on the free list, not the full one.
        listunlink(&h[h_freepages + c], page);
        --h[h_classpages + c];
        e.clear();
        e.flags = f_inuse | f_zeroed;
        // Turns the page into a used block of one page, the form freeblock expects.
        e.prev = 1;
        freeblock(page, true);
    } else if (k == 0) {
        // The page was full, so this is its one free cell. In the branch below hint still names a
        // free cell and can stay.
        e.hint = i;
        e.nfree = 1;
        listunlink(&h[h_fullpages + c], page);
        listpush(&h[h_freepages + c], page);
    } else {
        e.nfree = k + 1;
        if (e.nfree == cells) {
            e.flags = (e.flags & ~f_inuse) | f_kept;
        }
    }
    return true;
}

// ---- the interface ----

void* heap_t::allocate(xword_t n)
{
    if (!iscreated() || n == 0)
        return nullptr;
    n = std::max(n, cellsz);
    // takecell returns a byte offset but takeblock a page number, hence the multiplication below.
    // 100 bytes take a 128-byte cell of class 7; 5,000 bytes take 2 pages.
    const xword_t off = n <= maxcell ? takecell(classof(n)) : takeblock(pagesof(n), true);
    if (off == nowhere)
        return nullptr;
    return w2p(n <= maxcell ? off : off * pagesz);
}

void* heap_t::pallocate(xword_t n, bool whole)
{
    // Either way the request exceeds maxcell and gets whole pages, except that 0 with whole set
    // stays 0 and yields null.
    return allocate(whole ? pagesz * pagesof(n) : std::max(n, pagesz));
}

// The slot size at offset off, 0 when off starts no slot in use.
xword_t heap_t::slotsize(xword_t off) const
{
    if (!iscreated() || off == nowhere)
        return 0;
    const xword_t page = off / pagesz;
    if (page == 0 || page >= hdr()[h_npages])
        return 0;
    const leg_s& e = leg(page);
    // Legend pages carry flag 8 without flag 1, so they are refused here along with free pages.
    if ((e.flags & f_inuse) == 0)
        return 0;
    if (e.cls != 0) {
        const xword_t size = 1u << e.cls;
        return off % size == 0 ? size : 0;
    }
    return e.prev != 0 && off % pagesz == 0 ? e.prev * pagesz : 0;
}

xword_t heap_t::getsize(const void* p) const { return slotsize(h2w(p)); }

bool heap_t::isallocd(const void* p) const
{
    const xword_t off = h2w(p);
    return iscreated() && off != nowhere && off < hdr()[h_npages] * pagesz;
}

bool heap_t::deallocate(void*& p)
{
    if (!p)
        return true;
    const xword_t off = h2w(p);
    if (slotsize(off) == 0)
        return false;
    const xword_t page = off / pagesz;
    if (leg(page).cls != 0) {
        if (!freecell(off, page))
            return false;
    } else {
        // Must come before freeblock, which clears the next word that the tainted list uses as a
        // link.
        untaint(page);
        freeblock(page, true);
    }
    p = nullptr;
    return true;
}

bool heap_t::deallocate(bool trim)
{
    if (!iscreated())
        return false;
    xword_t* const h = hdr();
    while (h[h_tainted] != 0) {
        const xword_t page = h[h_tainted];
        untaint(page);
        // No trimming inside the loops; the end of the area is cut once, below, and only if asked
        // for. Roots and attributes are left as they are.
        freeblock(page, false);
    }
    for (xword_t c = mincls; c <= maxcls; ++c) {
        for (xword_t* head : {&h[h_fullpages + c], &h[h_freepages + c]}) {
            while (*head != 0) {
                const xword_t page = *head;
                listunlink(head, page);
                --h[h_classpages + c];
                leg_s& e = leg(page);
                e.clear();
                // Unlike in freecell, the page is not marked as zeroed: its cells may still hold
                // data, so freeblock has to wipe it.
                e.flags = f_inuse;
                e.prev = 1;
                freeblock(page, false);
            }
        }
    }
    // Entry 0 anchors the ring in page order, so its prev is the highest free block, or 0 when
    // there is none.
    const xword_t last = leg(0).prev;
    if (trim && last != 0 && last + leg(last).cls == h[h_npages]) {
        const xword_t len = leg(last).cls;
        setrover(last);
        ringunlink(last);
        leg(last).cls = 0;
        decommit(gethdl(last * pagesz), len * pagesz);
        h[h_npages] -= len;
    }
    return true;
}

bool heap_t::reallocate(void*& p, xword_t n, bool move)
{
    if (!p) {
        p = allocate(n);
        return true;
    }
    if (n == 0) {
        const bool freed = deallocate(p);
        p = nullptr;
        return freed;
    }
    const xword_t off = h2w(p);
    const xword_t size = slotsize(off);
    if (size == 0)
        return false;
    const xword_t page = off / pagesz;
    xword_t keep = size;
    if (leg(page).cls == 0) {
        const xword_t m = leg(page).prev;
        const xword_t k = pagesof(n);
        if (k == m)
            return true;
        if (k < m) {
            // The tail becomes a used block of its own and is freed. Shrinking 5 pages to 9,000
            // bytes keeps 3 and frees the last 2.
            leg(page).prev = k;
            leg(page + k).prev = m - k;
            freeblock(page + k, true);
            keep = k * pagesz;
            // A request that now fits a cell goes on to move there, if moving is allowed. One that
            // keeps its page count has already returned above.
            if (!move || n > maxcell)
                return true;
        }
    } else {
        const xword_t c = leg(page).cls;
        // A cell stays while n still belongs to its class: a 64-byte cell serves 33 to 64 bytes,
        // and 32 bytes call for a smaller one. The lowest class has no lower limit.
        if (n <= (1u << c) && (c == mincls || n > (1u << (c - 1))))
            return true;
    }
    if (!move)
        return false;
    void* moved = allocate(n);
    if (!moved)
        return false;
    std::memcpy(moved, p, std::min(keep, n));
    // If the old slot cannot be freed, the new one is given back and p is left unchanged.
    if (!deallocate(p)) {
        deallocate(moved);
        return false;
    }
    p = moved;
    return true;
}

bool heap_t::isvalid(const hdloff_t& at, xword_t& count) const
{
    const xword_t off = h2w(reinterpret_cast<const void*>(uintptr_t(at.gethdl().getbits())));
    const xword_t size = slotsize(off);
    // The offset is checked before the subtraction below, which would otherwise wrap. Offset 100
    // in a 128-byte slot cuts a count of 50 to 28.
    if (size == 0 || at.getoffset() >= size)
        return false;
    count = std::min(count, size - at.getoffset());
    return true;
}

xword_t heap_t::filldata(const ptroff_t& at, xword_t count, word1_t byte)
{
    if (!isvalid(hdloff_t(at.getptr(), at.getoffset()), count))
        return 0;
    const xword_t off = h2w(reinterpret_cast<const void*>(uintptr_t(at.getptr().getbits()))) + at.getoffset();
    std::memset(getptr(off), byte, count);
    return count;
}

xword_t heap_t::copydata(const ptroff_t& to, const hdloff_t& from, xword_t count)
{
    xword_t tocount = count;
    xword_t fromcount = count;
    if (!isvalid(hdloff_t(to.getptr(), to.getoffset()), tocount) || !isvalid(from, fromcount))
        return 0;
    const xword_t n = std::min(tocount, fromcount);
    const xword_t t = h2w(reinterpret_cast<const void*>(uintptr_t(to.getptr().getbits()))) + to.getoffset();
    const xword_t f = h2w(reinterpret_cast<const void*>(uintptr_t(from.gethdl().getbits()))) + from.getoffset();
    // Both ranges may lie in the same slot and overlap, which memcpy would not allow.
    std::memmove(getptr(t), gethdl(f), n);
    return n;
}

bias_t heap_t::comparedata(const hdloff_t& a, const hdloff_t& b, xword_t count) const
{
    xword_t ca = count;
    xword_t cb = count;
    if (!isvalid(a, ca) || !isvalid(b, cb))
        return bias_t(cmp_nd);
    const xword_t x = h2w(reinterpret_cast<const void*>(uintptr_t(a.gethdl().getbits()))) + a.getoffset();
    const xword_t y = h2w(reinterpret_cast<const void*>(uintptr_t(b.gethdl().getbits()))) + b.getoffset();
    const int r = std::memcmp(gethdl(x), gethdl(y), std::min(ca, cb));
    if (r != 0)
        return bias_t(r < 0 ? cmp_lt : cmp_gt);
    // With equal bytes the range cut shorter by its slot's end comes first: for a count of 200, a
    // 64-byte slot sorts below a 128-byte slot that starts with the same 64 bytes.
    return bias_t(ca < cb ? cmp_lt : ca == cb ? cmp_eq : cmp_gt);
}

xword_t heap_t::getroot(xword_t i) const
{
    // Reading has no spare value to signal failure, so it raises, while setroot returns false.
    // getattr and setattr differ in the same way.
    if (i >= nroots || !iscreated())
        BRM_RAISE(err::bounds);
    return hdr()[h_roots + i];
}

bool heap_t::setroot(xword_t i, xword_t v)
{
    if (i >= nroots || !iscreated())
        return false;
    hdr()[h_roots + i] = v;
    return true;
}

bool heap_t::getattr(xword_t n) const
{
    if (n >= 32 || !iscreated())
        BRM_RAISE(err::bounds);
    return (hdr()[h_attrs] >> n) & 1u;
}

bool heap_t::setattr(xword_t n, bool on)
{
    if (n >= 32 || !iscreated())
        return false;
    xword_t& a = hdr()[h_attrs];
    a = on ? (a | (1u << n)) : (a & ~(1u << n));
    return true;
}

bool heap_t::getextent(xword_t& bytes) const
{
    bytes = m_block ? getcrange() : 0;
    return true;
}

} // namespace brm
