// adtcel: the cell heap file. The formats are tabled in adtcel.h. Every
// save follows one order: the legend and the header go to pages the last
// commit does not use, the file's data is synced, the header spot at offset
// 16 is rewritten in one write, and the data is synced again. Only then are
// the previous commit's header page and legend, and the slots freed since,
// given back.
#include "brumel/db/adtcel.h"

#include "brumel/containers/adthea.h"
#include "brumel/containers/adthea.int.h"
#include "brumel/platform/osio.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

namespace brm {

namespace {

// Flag bits of a legend entry.
constexpr xword_t f_inuse = 1;
constexpr xword_t f_kept = 2;
constexpr xword_t f_header = 4;
constexpr xword_t f_legend = 8;

constexpr xword_t mincls = 4;
constexpr xword_t maxcls = 15;
constexpr xword_t mapwords = 128;
constexpr xword_t legwords = 134;
constexpr xword_t bootsz = 24;
constexpr xword_t bootformat = 4;
constexpr ucard_t bootone = 1;
constexpr xword_t spotat = 16;
constexpr xword_t pagesz = cellar_t::pagesz;
// A save writes its legend and header in runs of this size, the size of the
// system cache's dirty pages: a smaller run writes no less.
constexpr xword_t saverun = 4096;

static_assert(sizeof(cellarleg_t) == cellar_t::lgdsz);

// Pages of a legend of cap entries.
constexpr ucard_t legendpages(ucard_t cap) { return (cap * cellar_t::lgdsz + pagesz - 1) / pagesz; }

xword_t pagesof(ucard_t bytes)
{
    const ucard_t pages = (bytes + pagesz - 1) / pagesz;
    if (pages > 0xFFFFFFFFu)
        BRM_RAISE(err::bounds);
    return xword_t(pages);
}

ucard_t spotof(xword_t page) { return ucard_t(page) * pagesz; }

// The class of a request of 16 to 32,768 bytes: ceil(log2 n).
xword_t classof(xword_t n) { return xword_t(std::bit_width(n - 1)); }

// Numbers in a chosen byte order.
template <typename T>
void put(word1_t* p, T v, bool big)
{
    for (size_t i = 0; i < sizeof(T); ++i)
        p[big ? sizeof(T) - 1 - i : i] = word1_t(ucard_t(v) >> (8 * i));
}

template <typename T>
T get(const word1_t* p, bool big)
{
    ucard_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        v |= ucard_t(p[big ? sizeof(T) - 1 - i : i]) << (8 * i);
    return T(v);
}

// Visits every header field with its file offset, in file order.
template <typename H, typename F>
void eachfield(H& h, F&& f, bool roots = true)
{
    f(0, h.bosa);
    f(1, h.cellsz);
    f(5, h.hdrsz);
    f(9, h.lgdsz);
    f(13, h.attrs);
    f(17, h.keeppages);
    f(21, h.keepblock);
    f(25, h.rover);
    f(29, h.npages);
    f(33, h.watched);
    f(37, h.lgdcap);
    f(41, h.lgdspot);
    f(49, h.hdrspot);
    f(57, h.oldlgdspot);
    f(65, h.nclasses);
    for (xword_t i = 0; roots && i < cellar_t::nroots; ++i)
        f(69 + 8 * i, h.roots[i]);
    for (xword_t c = 0; c < cellar_t::nclasses; ++c) {
        f(65333 + 4 * c, h.classpages[c]);
        f(65397 + 4 * c, h.freepages[c]);
        f(65461 + 4 * c, h.fullpages[c]);
    }
}

// Whether the order asked for is the processor's, so that words copy as
// they are.
bool isnative(bool big) { return big == (std::endian::native == std::endian::big); }

// The fields fill the header page: packing it leaves no byte as it was.
static_assert(69 + 8 * cellar_t::nroots + 3 * 4 * cellar_t::nclasses == cellar_t::hdrsz);

void packheader(const cellarhdr_t& h, word1_t* out, bool big)
{
    eachfield(h, [&](xword_t off, const auto& v) { put(out + off, v, big); }, !isnative(big));
    if (isnative(big))
        std::memcpy(out + 69, h.roots, sizeof h.roots);
}

void unpackheader(cellarhdr_t& h, const word1_t* in, bool big)
{
    eachfield(h, [&](xword_t off, auto& v) { v = get<std::remove_reference_t<decltype(v)>>(in + off, big); });
}

void unpackentry(cellarleg_t& e, const word1_t* in, bool big)
{
    xword_t w[legwords];
    for (xword_t i = 0; i < legwords; ++i)
        w[i] = get<xword_t>(in + 4 * i, big);
    std::memcpy(&e, w, sizeof w);
}

bool getbit(const cellarleg_t& e, xword_t i) { return (e.inuse[mapwords - 1 - i / 32] >> (i % 32)) & 1u; }

void setbit(cellarleg_t& e, xword_t i, bool on)
{
    xword_t& w = e.inuse[mapwords - 1 - i / 32];
    w = on ? (w | (1u << (i % 32))) : (w & ~(1u << (i % 32)));
}

// The lowest clear cell of the whole map, 0xFFFFFFFF when all are set.
xword_t lowestclear(const cellarleg_t& e)
{
    for (xword_t w = mapwords; w-- > 0;)
        if (e.inuse[w] != 0xFFFFFFFFu)
            return (mapwords - 1 - w) * 32 + xword_t(std::countr_one(e.inuse[w]));
    return 0xFFFFFFFFu;
}

} // namespace

// What an open heap keeps in memory besides its file.
namespace {

// The source of the heaps' change stamps, shared by every heap so that a
// stamp names one state of one heap.
std::atomic<ucard_t> stamps{0};

ucard_t freshstamp() { return stamps.fetch_add(1, std::memory_order_relaxed) + 1; }

} // namespace

struct cellar_t::core_s {
    // Renewed by every change (see getstamp).
    ucard_t stamp = freshstamp();
    cellarhdr_t h;
    std::vector<cellarleg_t> lgd;
    // The 4 KiB runs of the legend's bytes that leg() handed out for
    // change since the last save wrote the legend; a run past the end
    // counts as changed.
    std::vector<bool> lgdtouched;
    bool writable = false;
    // Any change since the last save.
    bool dirty = true;
    // A save failed after its first sync: the boot record may name a header
    // page this heap no longer trusts, so nothing is saved until reopened.
    bool broken = false;
    // Pages the committed header counts: the file never gets shorter.
    xword_t cmtpages = 0;
    // The file's length as this heap last read or set it; unknown after a
    // failed resize and in a copy, which shares the file with another heap.
    struct length_s {
        static constexpr ucard_t unknown = ~ucard_t(0);
        length_s() = default;
        length_s(const length_s&) {}
        length_s& operator=(const length_s&)
        {
            bytes = unknown;
            return *this;
        }
        ucard_t bytes = unknown;
    };
    length_s length;
    // Slots made since the last commit, and slots of the last commit freed
    // since, given back after the next one.
    std::set<ucard_t> fresh;
    std::set<ucard_t> deferred;
    // What the last saves wrote to their legend blocks and header pages,
    // one record per kind: two blocks of a kind take turns, so the newest
    // block's bytes are kept whole and the block before it only where it
    // differs from them. A block stands while no page of it is claimed, cut
    // off or written over; the records are never copied: a copy knows
    // nothing of the file's bytes.
    struct image_s {
        static constexpr ucard_t none = ~ucard_t(0);
        // The bytes last written, and the block that holds them (none once
        // it is gone; the bytes stay while the older block needs them).
        std::vector<word1_t> bytes;
        ucard_t newest = none;
        // The block written before, its length, and its own bytes in the
        // runs where they differ from bytes.
        ucard_t older = none;
        ucard_t olderlen = 0;
        std::map<xword_t, std::vector<word1_t>> olderruns;
    };
    enum : size_t { img_legend, img_header, nimages };
    struct images_s {
        images_s() = default;
        images_s(const images_s&) {}
        images_s& operator=(const images_s&)
        {
            for (image_s& m : kinds)
                m = image_s{};
            return *this;
        }
        image_s kinds[nimages];
        // The header page a save packs: the fields cover every byte, so it
        // is packed over whole each time and zeroed only when first made.
        std::vector<word1_t> page;
    };
    images_s images;
    // A save claims its own blocks, which keeps their images.
    bool saving = false;
};

const cellar_t& cellar_t::sample()
{
    static const cellar_t s;
    return s;
}

cellar_t::cellar_t() : streak_t(0) {}

cellar_t::cellar_t(const diskfs_t& fs, const file_t& f, xword_t bufsize) : streak_t(fs, f, 1, bufsize) {}

cellar_t::cellar_t(const cellar_t& other)
    : streak_t(other), m_tag(other.m_tag), m_core(other.m_core ? std::make_unique<core_s>(*other.m_core) : nullptr)
{
}

cellar_t& cellar_t::operator=(const cellar_t& other)
{
    if (this != &other) {
        streak_t::operator=(other);
        m_tag = other.m_tag;
        m_core = other.m_core ? std::make_unique<core_s>(*other.m_core) : nullptr;
    }
    return *this;
}

cellar_t::~cellar_t()
{
    if (!close())
        abandon();
}

// ---- state ----

bool cellar_t::isopened() const { return filer_t::isopened() && m_core != nullptr; }

void cellar_t::chkisopened() const
{
    if (!isopened())
        BRM_RAISE(err::notopen);
}

cellarhdr_t& cellar_t::hdr()
{
    if (!m_core)
        BRM_RAISE(err::nodata);
    return m_core->h;
}

const cellarhdr_t& cellar_t::hdr() const
{
    if (!m_core)
        BRM_RAISE(err::nodata);
    return m_core->h;
}

// Every link is checked before it is followed. An entry handed out for
// change marks its runs, which the next save compares.
cellarleg_t& cellar_t::leg(xword_t page)
{
    const cellarleg_t& e = std::as_const(*this).leg(page);
    std::vector<bool>& touched = m_core->lgdtouched;
    const size_t last = (size_t(page) * lgdsz + lgdsz - 1) / saverun;
    if (touched.size() <= last)
        touched.resize(last + 1, true);
    touched[size_t(page) * lgdsz / saverun] = true;
    touched[last] = true;
    return const_cast<cellarleg_t&>(e);
}

const cellarleg_t& cellar_t::leg(xword_t page) const
{
    if (!m_core || page >= m_core->h.npages || page >= m_core->lgd.size())
        BRM_RAISE(err::bounds);
    return m_core->lgd[page];
}

void cellar_t::touch()
{
    m_core->dirty = true;
    m_core->stamp = freshstamp();
}

ucard_t cellar_t::getstamp() const { return m_core ? m_core->stamp : 0; }

const cellarhdr_t* cellar_t::getheader() const { return m_core ? &m_core->h : nullptr; }

const cellarleg_t* cellar_t::getlegend(xword_t page) const
{
    return m_core && page < m_core->h.npages ? &m_core->lgd[page] : nullptr;
}

void cellar_t::drop() { m_core.reset(); }

void cellar_t::abandon()
{
    drop();
    streak_t::close();
}

bool cellar_t::syncdata() { return hasterminal() && os_syncdatafile(getterminal().getobj().gettok()); }

// ---- positioned I/O, one system call each ----

bool cellar_t::readat(ucard_t pos, buffer_t& buf, xword_t count)
{
    ucard_t n = count;
    return streak_t::fseek(pos) && streak_t::readbuf(buf, n) && n == count;
}

bool cellar_t::writeat(ucard_t pos, const void* p, xword_t count)
{
    ucard_t n = count;
    return streak_t::fseek(pos) && streak_t::writebuf(p, n) && n == count;
}

bool cellar_t::writeimage(size_t kind, ucard_t pos, const word1_t* p, xword_t n)
{
    constexpr xword_t run = saverun;
    core_s::image_s& m = m_core->images.kinds[kind];
    // The legend's runs that nothing touched since it was last written hold
    // the bytes then written.
    std::vector<bool>* touched = kind == core_s::img_legend ? &m_core->lgdtouched : nullptr;
    dropimages(pos, n, kind);
    const ucard_t before = m.bytes.size();
    const xword_t runs = (n + run - 1) / run;
    const auto runat = [&](xword_t at) { return std::min(run, n - at); };
    // Whether run r of p is the have bytes at q that a block holds from the
    // run's start (a run it holds only in part differs).
    const auto runis = [&](xword_t r, const word1_t* q, ucard_t have) {
        const xword_t at = r * run, len = runat(at);
        return have >= len && std::memcmp(p + at, q, len) == 0;
    };
    // Run r of p against the bytes last written.
    std::vector<bool> equal(runs);
    for (xword_t r = 0; r < runs; ++r) {
        const xword_t at = r * run;
        const bool untouched = touched && r < touched->size() && !(*touched)[r];
        const ucard_t have = before - std::min<ucard_t>(before, at);
        equal[r] = have >= runat(at) && (untouched || runis(r, m.bytes.data() + at, have));
    }
    // Whether the block at pos is known to hold run r of p: the newest one
    // holds the bytes last written, the older one its own bytes where it
    // kept them and those elsewhere.
    const auto same = [&](xword_t r) {
        if (pos == m.newest)
            return bool(equal[r]);
        const xword_t at = r * run;
        if (pos != m.older || at + runat(at) > m.olderlen)
            return false;
        const auto it = m.olderruns.find(r);
        return it == m.olderruns.end() ? bool(equal[r]) : runis(r, it->second.data(), it->second.size());
    };
    // Each stretch of runs that may differ goes in one write.
    for (xword_t r = 0; r < runs;) {
        if (same(r)) {
            ++r;
            continue;
        }
        xword_t e = r + 1;
        while (e < runs && !same(e))
            ++e;
        const xword_t at = r * run, end = std::min(n, e * run);
        if (!writeat(pos + at, p + at, end - at)) {
            dropimages(pos, n, core_s::nimages);
            return false;
        }
        r = e;
    }
    // The older block keeps its own bytes of each run where the bytes about
    // to go differ from what pos now holds.
    const auto keeprun = [&](xword_t r) {
        const ucard_t at = ucard_t(r) * run;
        const ucard_t len = std::min<ucard_t>(run, m.olderlen - std::min(m.olderlen, at));
        if (len == 0 || m.olderruns.count(r) != 0)
            return true;
        if (at + len > before)
            return false;
        m.olderruns.emplace(r, std::vector<word1_t>(m.bytes.begin() + at, m.bytes.begin() + (at + len)));
        return true;
    };
    if (pos != m.newest) {
        m.older = m.newest;
        m.olderlen = before;
        m.olderruns.clear();
    }
    bool kept = true;
    for (xword_t r = 0; kept && ucard_t(r) * run < m.olderlen; ++r)
        if (r >= runs || !equal[r])
            kept = keeprun(r);
    if (!kept || m.older == core_s::image_s::none) {
        m.older = core_s::image_s::none;
        m.olderlen = 0;
        m.olderruns.clear();
    }
    // Exactly what the legend needs: a doubled reserve would stay.
    if (m.bytes.capacity() < n)
        m.bytes.reserve(n);
    m.bytes.resize(n);
    for (xword_t r = 0; r < runs; ++r)
        if (!equal[r])
            std::memcpy(m.bytes.data() + r * run, p + r * run, runat(r * run));
    m.newest = pos;
    if (touched)
        touched->assign(runs, false);
    return true;
}

void cellar_t::dropimages(ucard_t first, ucard_t n, size_t keep)
{
    const auto hits = [&](ucard_t spot, ucard_t len) { return spot < first + n && first < spot + len; };
    for (size_t k = 0; k < core_s::nimages; ++k) {
        core_s::image_s& m = m_core->images.kinds[k];
        const bool own = k == keep;
        if (m.newest != core_s::image_s::none && hits(m.newest, m.bytes.size()) && !(own && m.newest == first))
            m.newest = core_s::image_s::none;
        if (m.older != core_s::image_s::none && hits(m.older, m.olderlen) && !(own && m.older == first)) {
            m.older = core_s::image_s::none;
            m.olderlen = 0;
            m.olderruns.clear();
        }
        if (m.newest == core_s::image_s::none && m.older == core_s::image_s::none)
            m = core_s::image_s{};
    }
}

// The physical length: the pages in use, and never less than the
// committed header counts.
bool cellar_t::setlength(xword_t pages)
{
    const xword_t keep = std::max(pages, m_core->cmtpages);
    dropimages(spotof(keep), ~ucard_t(0) - spotof(keep), core_s::nimages);
    return resizefile(spotof(keep));
}

bool cellar_t::resizefile(ucard_t bytes)
{
    core_s::length_s& known = m_core->length;
    if (known.bytes == bytes)
        return true;
    const bool ok = streak_t::setcapacity(bytes, false);
    known.bytes = ok ? bytes : core_s::length_s::unknown;
    return ok;
}

// ---- lists ----

void cellar_t::ringunlink(xword_t b) { detail::ringunlink(legof(), b); }

void cellar_t::ringinsertafter(xword_t pred, xword_t b) { detail::ringinsertafter(legof(), pred, b); }

void cellar_t::listunlink(xword_t* head, xword_t page) { detail::listunlink(legof(), *head, page); }

void cellar_t::listpush(xword_t* head, xword_t page) { detail::listpush(legof(), *head, page); }

void cellar_t::watch(xword_t page) { detail::blockpush(legof(), hdr().watched, page); }

void cellar_t::unwatch(xword_t page) { detail::blockunlink(legof(), hdr().watched, page); }

void cellar_t::setrover(xword_t b) { hdr().rover = detail::roverafter(legof(), b); }

// ---- growing ----

// Appends pages at the end; their first page, 0 when the file cannot grow.
xword_t cellar_t::grow(xword_t pages)
{
    cellarhdr_t& h = hdr();
    const xword_t start = h.npages;
    if (pages == 0 || ucard_t(start) + pages >= 0x80000000u)
        return 0;
    h.npages = start + pages;
    if (!setlength(h.npages)) {
        h.npages = start;
        return 0;
    }
    if (h.npages > h.lgdcap && !growlegend()) {
        h.npages = start;
        setlength(start);
        return 0;
    }
    touch();
    return start;
}

// Doubles the legend until it covers the file and its own new block,
// appended at the end of the file.
bool cellar_t::growlegend()
{
    cellarhdr_t& h = hdr();
    ucard_t cap = h.lgdcap;
    while (cap < h.npages + legendpages(cap))
        cap *= 2;
    const xword_t start = h.npages;
    const ucard_t len = legendpages(cap);
    if (cap > 0x40000000u || start + len >= 0x80000000u || !setlength(xword_t(start + len)))
        return false;
    const xword_t oldpage = xword_t(h.lgdspot / pagesz);
    const xword_t oldlen = xword_t(legendpages(h.lgdcap));
    m_core->lgd.resize(size_t(cap));
    h.lgdcap = xword_t(cap);
    h.npages = xword_t(start + len);
    h.lgdspot = spotof(start);
    claim(start, xword_t(len), f_legend);
    dropoldlegend(oldpage, oldlen);
    return true;
}

// A legend block left behind is freed, unless the last commit names it.
void cellar_t::dropoldlegend(xword_t page, xword_t len)
{
    if (spotof(page) == m_core->h.oldlgdspot)
        return;
    leg(page).prev = len;
    freeblock(page, false, false);
}

// ---- blocks ----

void cellar_t::claim(xword_t b, xword_t n, xword_t flags)
{
    if (!m_core->saving)
        dropimages(spotof(b), spotof(n), core_s::nimages);
    for (xword_t p = b; p < b + n; ++p) {
        cellarleg_t& e = leg(p);
        e = cellarleg_t{};
        e.flags = flags;
    }
    leg(b).prev = n;
}

xword_t cellar_t::takeblock(xword_t n, bool watchit)
{
    cellarhdr_t& h = hdr();
    xword_t found =
        detail::ringfit(legof(), h.rover, n, h.npages, h.lgdcap, [this](xword_t extra) { return grow(extra) != 0; });
    if (found == 0) {
        found = grow(n);
        if (found == 0)
            return 0;
    } else {
        detail::takefront(legof(), h.rover, found, n);
    }
    claim(found, n, f_inuse);
    if (watchit)
        watch(found);
    touch();
    return found;
}

void cellar_t::freeblock(xword_t page, bool watched, bool cut)
{
    cellarhdr_t& h = hdr();
    const xword_t m = leg(page).prev;
    if (m == 0 || ucard_t(page) + m > h.npages)
        BRM_RAISE(err::bounds);
    if (watched)
        unwatch(page);
    for (xword_t p = page; p < page + m; ++p)
        leg(p) = cellarleg_t{};
    leg(page).cls = m;
    touch();

    const xword_t f = detail::ringfree(legof(), h.rover, page, h.npages, [this](xword_t p) { leg(p) = cellarleg_t{}; });

    const xword_t lgdpage = xword_t(h.lgdspot / pagesz);
    const xword_t lgdlen = xword_t(legendpages(h.lgdcap));
    if (f < lgdpage && leg(f).cls >= lgdlen) {
        movelegend(f);
        return;
    }
    const xword_t len = leg(f).cls;
    if (cut && len > h.keepblock && f + len == h.npages) {
        setrover(f);
        ringunlink(f);
        leg(f) = cellarleg_t{};
        h.npages -= len;
        setlength(h.npages);
    }
}

// Moves the legend into the front of the free block f, below it.
void cellar_t::movelegend(xword_t f)
{
    cellarhdr_t& h = hdr();
    const xword_t oldpage = xword_t(h.lgdspot / pagesz);
    const xword_t len = xword_t(legendpages(h.lgdcap));
    detail::takefront(legof(), h.rover, f, len);
    claim(f, len, f_legend);
    h.lgdspot = spotof(f);
    dropoldlegend(oldpage, len);
}

// ---- cells ----

ucard_t cellar_t::takecell(xword_t c)
{
    cellarhdr_t& h = hdr();
    const xword_t size = 1u << c;
    if (h.freepages[c] != 0) {
        const xword_t p = h.freepages[c];
        cellarleg_t& e = leg(p);
        const xword_t i = e.hint;
        if (i >= pagesz / size || getbit(e, i))
            BRM_RAISE(err::bounds);
        setbit(e, i, true);
        e.hint = lowestclear(e);
        if (--e.nfree == 0) {
            listunlink(&h.freepages[c], p);
            listpush(&h.fullpages[c], p);
        }
        touch();
        return spotof(p) + (ucard_t(i) << c);
    }
    const xword_t p = takeblock(1, false);
    if (p == 0)
        return nilspot;
    ++h.classpages[c];
    cellarleg_t& e = leg(p);
    e.cls = c;
    e.prev = 0;
    setbit(e, 0, true);
    e.hint = 1;
    e.nfree = pagesz / size - 1;
    listpush(&h.freepages[c], p);
    return spotof(p);
}

bool cellar_t::freecell(ucard_t spot, xword_t page)
{
    cellarhdr_t& h = hdr();
    cellarleg_t& e = leg(page);
    const xword_t c = e.cls;
    const xword_t size = 1u << c;
    const xword_t at = xword_t(spot - spotof(page));
    const xword_t i = at / size;
    if (at % size != 0 || !getbit(e, i))
        return false;
    setbit(e, i, false);
    touch();
    const xword_t k = e.nfree;
    const xword_t cells = pagesz / size;
    if (k + 1 == cells && h.classpages[c] > h.keeppages) {
        listunlink(&h.freepages[c], page);
        --h.classpages[c];
        e = cellarleg_t{};
        e.flags = f_inuse;
        e.prev = 1;
        freeblock(page, false, true);
    } else if (k == 0) {
        e.hint = i;
        e.nfree = 1;
        listunlink(&h.fullpages[c], page);
        listpush(&h.freepages[c], page);
    } else {
        e.nfree = k + 1;
        e.hint = std::min(e.hint, i);
        if (e.nfree == cells)
            e.flags = (e.flags & ~f_inuse) | f_kept;
    }
    return true;
}

// Frees a slot in use at once.
bool cellar_t::freeslot(ucard_t spot)
{
    const xword_t page = xword_t(spot / pagesz);
    if (leg(page).cls != 0)
        return freecell(spot, page);
    freeblock(page, true, true);
    return true;
}

// ---- the allocator's interface ----

ucard_t cellar_t::allocate(xword_t n)
{
    if (n == 0)
        return nilspot;
    if (!isopened() && !createopen(true, 0))
        return nilspot;
    if (!m_core->writable)
        return nilspot;
    n = std::max(n, cellsz);
    ucard_t spot = nilspot;
    if (n <= maxcell) {
        spot = takecell(classof(n));
    } else {
        const xword_t p = takeblock(pagesof(n), true);
        if (p != 0)
            spot = spotof(p);
    }
    if (spot != nilspot)
        m_core->fresh.insert(spot);
    return spot;
}

ucard_t cellar_t::pallocate(xword_t n, bool whole)
{
    return allocate(whole ? pagesz * pagesof(n) : std::max(n, pagesz));
}

xword_t cellar_t::getsizeof(const ucard_t& spot) const
{
    if (!m_core || spot == nilspot)
        return 0;
    const cellarhdr_t& h = m_core->h;
    const ucard_t page = spot / pagesz;
    if (page == 0 || page >= h.npages)
        return 0;
    if (h.hdrspot != 0 && spot >= h.hdrspot && spot < h.hdrspot + hdrsz)
        return 0;
    if (spot >= h.lgdspot && spot < h.lgdspot + ucard_t(lgdsz) * h.lgdcap)
        return 0;
    const cellarleg_t& e = m_core->lgd[size_t(page)];
    if ((e.flags & f_inuse) == 0)
        return 0;
    if (e.cls != 0) {
        const xword_t size = 1u << e.cls;
        return spot % size == 0 ? size : 0;
    }
    return e.prev != 0 && spot % pagesz == 0 && e.prev < 0x10000u ? e.prev * pagesz : 0;
}

void cellar_t::chkisallocd(const ucard_t& spot) const
{
    if (!isallocd(spot))
        BRM_RAISE(err::bounds);
}

bool cellar_t::isfresh(const ucard_t& spot) const { return m_core && m_core->fresh.count(spot) != 0; }

bool cellar_t::deallocate(ucard_t& spot)
{
    if (spot == nilspot)
        return true;
    if (!m_core || !m_core->writable || getsizeof(spot) == 0)
        return false;
    const xword_t page = xword_t(spot / pagesz);
    const cellarleg_t& e = leg(page);
    if (e.cls != 0 && !getbit(e, xword_t((spot - spotof(page)) >> e.cls)))
        return false;
    if (m_core->fresh.erase(spot) != 0) {
        if (!freeslot(spot))
            return false;
    } else if (!m_core->deferred.insert(spot).second) {
        return false;
    }
    touch();
    spot = nilspot;
    return true;
}

bool cellar_t::deallocate(bool trim)
{
    chkisopened();
    if (!m_core->writable)
        return false;
    cellarhdr_t& h = hdr();
    std::vector<ucard_t> slots;
    xword_t steps = 0;
    for (xword_t b = h.watched; b != 0; b = leg(b).nfree) {
        if ((leg(b).flags & (f_header | f_legend)) == 0)
            slots.push_back(spotof(b));
        if (++steps > h.npages)
            BRM_RAISE(err::bounds);
    }
    for (xword_t c = mincls; c <= maxcls; ++c)
        for (xword_t head : {h.fullpages[c], h.freepages[c]})
            for (xword_t p = head; p != 0; p = leg(p).next) {
                const cellarleg_t& e = leg(p);
                for (xword_t i = 0; i < (pagesz >> c); ++i)
                    if (getbit(e, i))
                        slots.push_back(spotof(p) + (ucard_t(i) << c));
                if (++steps > 2 * h.npages)
                    BRM_RAISE(err::bounds);
            }
    bool ok = true;
    for (ucard_t s : slots)
        ok = deallocate(s) && ok;
    const xword_t last = leg(0).prev;
    if (ok && trim && last != 0 && last + leg(last).cls == h.npages) {
        const xword_t len = leg(last).cls;
        setrover(last);
        ringunlink(last);
        leg(last) = cellarleg_t{};
        h.npages -= len;
        setlength(h.npages);
    }
    touch();
    return ok;
}

bool cellar_t::reallocate(ucard_t& spot, xword_t n, bool move)
{
    if (spot == nilspot) {
        spot = allocate(n);
        return true;
    }
    if (n == 0) {
        const bool freed = deallocate(spot);
        spot = nilspot;
        return freed;
    }
    const xword_t size = getsizeof(spot);
    if (size == 0 || !m_core->writable)
        return false;
    if (isfresh(spot)) {
        const xword_t page = xword_t(spot / pagesz);
        cellarleg_t& e = leg(page);
        if (e.cls == 0) {
            const xword_t m = e.prev;
            const xword_t k = pagesof(n);
            if (k == m)
                return true;
            if (k < m) {
                e.prev = k;
                leg(page + k).prev = m - k;
                freeblock(page + k, false, true);
                if (!move || n > maxcell)
                    return true;
            }
        } else {
            const xword_t c = e.cls;
            if (n <= (1u << c) && (c == mincls || n > (1u << (c - 1))))
                return true;
        }
    }
    if (!move)
        return false;
    ucard_t moved = allocate(n);
    if (moved == nilspot)
        return false;
    if (!deallocate(spot)) {
        deallocate(moved);
        return false;
    }
    spot = moved;
    return true;
}

ucard_t cellar_t::clonecate(const ucard_t& spot)
{
    const xword_t size = getsizeof(spot);
    if (size == 0)
        return nilspot;
    ucard_t made = allocate(size);
    if (made == nilspot)
        return nilspot;
    buffer_t bytes;
    if (!readat(spot, bytes, size) || !writeat(made, bytes.gethdl(), size)) {
        deallocate(made);
        return nilspot;
    }
    return made;
}

// ---- enumeration ----

// The first block of allocate from page on along the list.
ucard_t cellar_t::blockfrom(xword_t page, spoff_t& cursor) const
{
    xword_t steps = 0;
    for (xword_t b = page; b != 0; b = leg(b).nfree) {
        if ((leg(b).flags & (f_header | f_legend)) == 0) {
            cursor = spoff_t(ucard_t(b) << 32, 0);
            return spotof(b);
        }
        if (++steps > hdr().npages)
            BRM_RAISE(err::bounds);
    }
    return cellfrom(mincls, 0, 0, cursor);
}

// The first cell in use from cell of page of class c on (page 0: the
// class's first page), the full pages before those with a free cell.
ucard_t cellar_t::cellfrom(xword_t c, xword_t page, xword_t cell, spoff_t& cursor) const
{
    const cellarhdr_t& h = hdr();
    for (; c <= maxcls; ++c, page = 0, cell = 0) {
        if (page == 0)
            page = h.fullpages[c] != 0 ? h.fullpages[c] : h.freepages[c];
        xword_t steps = 0;
        while (page != 0) {
            const cellarleg_t& e = leg(page);
            for (xword_t i = cell; i < (pagesz >> c); ++i)
                if (getbit(e, i)) {
                    cursor = spoff_t((ucard_t(page) << 32) | c, i);
                    return spotof(page) + (ucard_t(i) << c);
                }
            cell = 0;
            page = e.next != 0 ? e.next : e.nfree == 0 ? h.freepages[c] : 0;
            if (++steps > 2 * h.npages)
                BRM_RAISE(err::bounds);
        }
    }
    return nilspot;
}

ucard_t cellar_t::firstalloc(spoff_t& cursor) const
{
    chkisopened();
    return blockfrom(hdr().watched, cursor);
}

ucard_t cellar_t::nextalloc(spoff_t& cursor) const
{
    chkisopened();
    const xword_t page = xword_t(cursor.getspot() >> 32);
    const xword_t c = xword_t(cursor.getspot());
    if (page == 0 || page >= hdr().npages)
        return nilspot;
    const cellarleg_t& e = leg(page);
    if ((e.flags & f_inuse) == 0 || e.cls != c)
        return nilspot;
    if (c == 0)
        return e.prev == 0 ? nilspot : blockfrom(e.nfree, cursor);
    return cellfrom(c, page, cursor.getoffset() + 1, cursor);
}

// ---- roots and attributes ----

ucard_t cellar_t::getroot(xword_t i) const
{
    if (i >= nroots)
        BRM_RAISE(err::bounds);
    return hdr().roots[i];
}

bool cellar_t::setroot(xword_t i, const ucard_t& v)
{
    if (i >= nroots)
        return false;
    hdr().roots[i] = v;
    touch();
    return true;
}

void cellar_t::swaproot(xword_t i, xword_t j)
{
    if (i >= nroots || j >= nroots)
        BRM_RAISE(err::bounds);
    std::swap(hdr().roots[i], hdr().roots[j]);
    touch();
}

void cellar_t::copyroot(xword_t i, xword_t j)
{
    if (i >= nroots || j >= nroots)
        BRM_RAISE(err::bounds);
    hdr().roots[i] = hdr().roots[j];
    touch();
}

void cellar_t::offsetroot(xword_t i, const int32_t& delta)
{
    if (i >= nroots)
        BRM_RAISE(err::bounds);
    hdr().roots[i] += ucard_t(int64_t(delta));
    touch();
}

bool cellar_t::getattr(xword_t n) const
{
    if (n >= 32)
        BRM_RAISE(err::bounds);
    return (hdr().attrs >> n) & 1u;
}

bool cellar_t::setattr(xword_t n, bool on)
{
    if (n >= 32)
        return false;
    xword_t& a = hdr().attrs;
    a = on ? (a | (1u << n)) : (a & ~(1u << n));
    touch();
    return true;
}

// ---- opening, loading, saving ----

bool cellar_t::open(bool writable, xword_t share)
{
    bool unclean = false;
    return openheap(writable, share, false, unclean);
}

bool cellar_t::open(bool writable, xword_t share, bool& unclean) { return openheap(writable, share, false, unclean); }

bool cellar_t::createopen(bool writable, xword_t share)
{
    bool unclean = false;
    return openheap(writable, share, true, unclean);
}

bool cellar_t::createopen(bool writable, xword_t share, bool& unclean)
{
    return openheap(writable, share, true, unclean);
}

bool cellar_t::openheap(bool writable, xword_t share, bool create, bool& unclean)
{
    unclean = false;
    const xword_t access = writable ? (acc_read | acc_write) : acc_read;
    // One writer per file: a writable open denies other writers.
    const xword_t mode = writable ? (share | shr_denywrite) : share;
    if (filer_t::isopened())
        return isopened() && hasparams(access, mode);
    if (!(create ? filer_t::createopen(access, mode) : filer_t::open(access, mode)))
        return false;
    m_core = std::make_unique<core_s>();
    m_core->writable = writable;
    ucard_t length = 0;
    if (!getcapacity(length)) {
        drop();
        streak_t::close();
        return false;
    }
    if (create && writable) {
        // An empty file, or one whose first initialisation never reached
        // its switch, is initialised.
        bool fresh = length == 0;
        if (!fresh) {
            buffer_t boot;
            const xword_t n = xword_t(std::min<ucard_t>(length, bootsz));
            if (readat(0, boot, n)) {
                word1_t b[bootsz] = {};
                std::memcpy(b, boot.gethdl(), n);
                const bool zero = std::all_of(b, b + bootsz, [](word1_t x) { return x == 0; });
                const bool started = get<xword_t>(b, true) == bootformat && get<ucard_t>(b + 8, true) == bootone &&
                                     get<ucard_t>(b + spotat, true) == 0;
                fresh = zero || started;
            }
        }
        if (fresh) {
            if (initialise() && os_syncfolderof(getterminal().getobj().gettok()))
                return true;
            drop();
            if (length == 0)
                streak_t::closetrash();
            else
                streak_t::close();
            return false;
        }
    }
    if (!load()) {
        drop();
        streak_t::close();
        return false;
    }
    unclean = (m_core->h.bosa & 1) == 0;
    return true;
}

bool cellar_t::initialise()
{
    m_core = std::make_unique<core_s>();
    m_core->writable = true;
    cellarhdr_t& h = m_core->h;
    if (!resizefile(0) || !resizefile(pagesz))
        return false;
    buffer_t boot(bootsz);
    boot.fill(0);
    put(boot.getptr(), bootformat, true);
    put(boot.getptr() + 4, m_tag, true);
    put(boot.getptr() + 8, bootone, true);
    if (!writeat(0, boot.gethdl(), bootsz))
        return false;
    h.bosa = 1;
    h.cellsz = cellsz;
    h.hdrsz = hdrsz;
    h.nclasses = nclasses;
    h.npages = 1;
    const xword_t len = xword_t(legendpages(firstcap));
    m_core->lgd.assign(firstcap, cellarleg_t{});
    m_core->lgdtouched.clear();
    m_core->cmtpages = 0;
    if (!resizefile(spotof(1 + len)))
        return false;
    h.lgdspot = pagesz;
    h.oldlgdspot = 0;
    h.lgdsz = lgdsz;
    h.watched = 0;
    h.lgdcap = firstcap;
    h.npages = 1 + len;
    claim(1, len, f_legend);
    return save(true);
}

// Checks of a loaded header against the file's pages; no field may name
// anything outside the file.
bool cellar_t::validate() const
{
    const cellarhdr_t& h = m_core->h;
    const xword_t np = h.npages;
    auto inside = [&](xword_t page) { return page < np; };
    auto spotok = [&](ucard_t s) { return s == 0 || (s % pagesz == 0 && s >= pagesz && s / pagesz < np); };
    if (h.rover != 0 && !inside(h.rover))
        return false;
    if (h.watched != 0 && !inside(h.watched))
        return false;
    if (!spotok(h.hdrspot) || !spotok(h.oldlgdspot))
        return false;
    for (xword_t c = 0; c < nclasses; ++c)
        if (!inside(h.freepages[c]) || !inside(h.fullpages[c]) || h.classpages[c] > np ||
            (c < mincls && (h.classpages[c] | h.freepages[c] | h.fullpages[c]) != 0))
            return false;
    const cellarleg_t& anchor = m_core->lgd[0];
    if (anchor.flags != 0 || anchor.cls != 0 || !inside(anchor.prev) || !inside(anchor.next))
        return false;
    for (xword_t p = 1; p < np; ++p) {
        const cellarleg_t& e = m_core->lgd[p];
        if ((e.flags & ~(f_inuse | f_header | f_legend)) != 0)
            return false;
        if (e.flags == 0) {
            // Free: the first page of a free block, or a page inside one.
            if (e.cls != 0 && (ucard_t(p) + e.cls > np || !inside(e.prev) || !inside(e.next)))
                return false;
            continue;
        }
        if (e.cls >= mincls && e.cls <= maxcls) {
            const xword_t cells = pagesz >> e.cls;
            if (e.flags != f_inuse || !inside(e.prev) || !inside(e.next) || e.nfree > cells ||
                (e.hint >= mapwords * 32 && e.hint != 0xFFFFFFFFu))
                return false;
            xword_t used = 0;
            for (xword_t w = 0; w < mapwords; ++w)
                used += xword_t(std::popcount(e.inuse[w]));
            for (xword_t i = cells; i < mapwords * 32; ++i)
                if (getbit(e, i))
                    return false;
            if (used + e.nfree != cells)
                return false;
            continue;
        }
        if (e.cls != 0)
            return false;
        if (e.prev != 0 && (ucard_t(p) + e.prev > np || !inside(e.next) || !inside(e.nfree)))
            return false;
    }
    return true;
}

bool cellar_t::load()
{
    core_s& k = *m_core;
    cellarhdr_t& h = k.h;
    ucard_t length = 0;
    buffer_t boot;
    if (!getcapacity(length) || length < bootsz || !readat(0, boot, bootsz))
        return false;
    k.length.bytes = length;
    const word1_t* b = boot.gethdl();
    if (get<xword_t>(b, true) != bootformat || get<ucard_t>(b + 8, true) != bootone)
        return false;
    const ucard_t filepages = length / pagesz;
    const ucard_t at = get<ucard_t>(b + spotat, true);
    if (at % pagesz != 0 || at < pagesz || at / pagesz >= filepages)
        return false;
    buffer_t page;
    if (!readat(at, page, hdrsz))
        return false;
    const word1_t bosa = page.gethdl()[0];
    if ((bosa & ~word1_t(3)) != 0)
        return false;
    const bool big = (bosa & 2) != 0;
    // A big-endian file is read, never rewritten in the other order.
    if (big && k.writable)
        return false;
    unpackheader(h, page.gethdl(), big);
    if (h.cellsz != cellsz || h.hdrsz != hdrsz || h.lgdsz != lgdsz || h.nclasses != nclasses ||
        h.keeppages != 0 || h.keepblock != 0)
        return false;
    if (h.npages == 0 || h.npages > filepages || at / pagesz >= h.npages || h.lgdcap < h.npages)
        return false;
    if (h.lgdspot % pagesz != 0 || h.lgdspot < pagesz || h.lgdspot / pagesz + legendpages(h.lgdcap) > h.npages)
        return false;
    buffer_t legend;
    if (!readat(h.lgdspot, legend, h.npages * lgdsz))
        return false;
    k.lgd.assign(h.lgdcap, cellarleg_t{});
    k.lgdtouched.clear();
    for (xword_t p = 0; p < h.npages; ++p)
        unpackentry(k.lgd[p], legend.gethdl() + size_t(p) * lgdsz, big);
    if (!validate())
        return false;
    m_tag = get<xword_t>(b + 4, true);
    k.cmtpages = h.npages;
    if (k.writable)
        setlength(h.npages);
    try {
        if (!settle(at))
            return false;
    } catch (const error_t&) {
        return false;
    }
    k.dirty = true;
    return true;
}

// The previous commit's header page and legend block, which the commit at
// spot h replaced, are given back.
bool cellar_t::settle(ucard_t at)
{
    cellarhdr_t& h = hdr();
    const ucard_t oldheader = h.hdrspot;
    const ucard_t oldlegend = h.oldlgdspot;
    // The committed blocks are named first, so that nothing freed below
    // lands the legend on them.
    h.hdrspot = at;
    h.oldlgdspot = h.lgdspot;
    if (oldheader != 0 && oldheader != at) {
        const xword_t page = xword_t(oldheader / pagesz);
        const cellarleg_t& e = leg(page);
        if ((e.flags & f_header) == 0 || e.prev != 1)
            return false;
        freeblock(page, true, false);
    }
    if (oldlegend != 0 && oldlegend != h.oldlgdspot) {
        const xword_t page = xword_t(oldlegend / pagesz);
        const cellarleg_t& e = leg(page);
        if ((e.flags & f_legend) == 0 || e.prev == 0)
            return false;
        freeblock(page, false, false);
    }
    return true;
}

bool cellar_t::save(bool closed)
{
    core_s& k = *m_core;
    cellarhdr_t& h = k.h;
    if (k.broken || !k.writable)
        return false;
    h.bosa = word1_t((closed ? 1 : 0) | (system_t::getbyteorder() == bo_big ? 2 : 0));
    struct saving_s {
        bool& on;
        explicit saving_s(bool& flag) : on(flag) { on = true; }
        ~saving_s() { on = false; }
    } saving(k.saving);
    const xword_t hp = takeblock(1, true);
    if (hp == 0)
        return false;
    leg(hp).flags = f_header;
    bool ok = true;
    if (h.lgdspot == h.oldlgdspot) {
        const xword_t len = xword_t(legendpages(h.lgdcap));
        const xword_t lb = takeblock(len, false);
        if (lb == 0)
            ok = false;
        else if (h.lgdspot != h.oldlgdspot)
            freeblock(lb, false, false);
        else {
            claim(lb, len, f_legend);
            h.lgdspot = spotof(lb);
        }
    }
    const bool big = system_t::getbyteorder() == bo_big;
    if (ok) {
        // A save writes the native order, in which an entry's packed form
        // is its bytes in memory: the legend goes out as it lies.
        static_assert(sizeof(cellarleg_t) == lgdsz && std::is_trivially_copyable_v<cellarleg_t>);
        ok = writeimage(core_s::img_legend, h.lgdspot, reinterpret_cast<const word1_t*>(k.lgd.data()),
                        h.npages * lgdsz);
    }
    if (ok) {
        std::vector<word1_t>& page = k.images.page;
        page.resize(hdrsz);
        packheader(h, page.data(), big);
        ok = writeimage(core_s::img_header, spotof(hp), page.data(), hdrsz);
    }
    if (!ok) {
        freeblock(hp, true, false);
        return false;
    }
    // From the first sync on, the boot record may name the new page.
    word1_t spot[8];
    put(spot, spotof(hp), true);
    if (!syncdata() || !writeat(spotat, spot, 8) || !syncdata()) {
        k.broken = true;
        return false;
    }
    k.cmtpages = h.npages;
    settle(spotof(hp));
    const std::set<ucard_t> freed = std::move(k.deferred);
    k.deferred.clear();
    k.fresh.clear();
    for (ucard_t s : freed)
        freeslot(s);
    setlength(h.npages);
    k.dirty = !freed.empty();
    return true;
}

bool cellar_t::flush()
{
    bool saved = false;
    return flushsaved(saved);
}

bool cellar_t::flushsaved(bool& saved)
{
    saved = false;
    if (!isopened() || !m_core->writable)
        return isopened();
    if (!m_core->dirty)
        return streak_t::flush(false);
    saved = save(false);
    return saved;
}

// A save's last sync follows its switch, and nothing is written after it
// by an unbuffered file: the file's own commit would sync nothing more.
bool cellar_t::commit()
{
    bool saved = false;
    if (!flushsaved(saved))
        return false;
    return (saved && getfinger().getbufsize() == 0) || commitdata();
}

bool cellar_t::commitdata() { return filer_t::isopened() && filer_t::commit(); }

byteorder_t cellar_t::getinputbo() const { return (hdr().bosa & 2) != 0 ? bo_big : bo_little; }

bool cellar_t::close()
{
    if (!isopened())
        return true;
    if (m_core->writable && !m_core->broken && !save(true))
        return false;
    const bool broken = m_core->broken;
    drop();
    return streak_t::close() && !broken;
}

bool cellar_t::closetrash()
{
    if (!isopened())
        return false;
    // A failed save must not keep the file: one left with no heap, or half
    // of one, would stand in the way of whatever is made at its name next.
    if (m_core->writable && !m_core->broken)
        save(true);
    drop();
    return streak_t::closetrash();
}

bool cellar_t::clean()
{
    if (!isopened() || !m_core->writable)
        return false;
    if (initialise())
        return true;
    drop();
    return false;
}

bool cellar_t::reload()
{
    if (isopened())
        return true;
    if (!filer_t::isopened())
        return false;
    m_core = std::make_unique<core_s>();
    m_core->writable = iswritable();
    if (load())
        return true;
    drop();
    return false;
}

bool cellar_t::revert()
{
    if (!isopened())
        return false;
    drop();
    if (reload())
        return true;
    abandon();
    return false;
}

// ---- data access ----

bool cellar_t::checkpos(const spoff_t& at, xword_t& count) const
{
    const xword_t size = getsizeof(at.getspot());
    if (size == 0 || at.getoffset() >= size)
        return false;
    count = std::min(count, size - at.getoffset());
    return count != 0;
}

bool cellar_t::checkwrite(const spoff_t& at, xword_t& count) const
{
    if (!m_core || !m_core->writable || !isfresh(at.getspot()) || !checkpos(at, count))
        return false;
    // Every data write passes here first: the slot's bytes are about to change.
    m_core->stamp = freshstamp();
    return true;
}

bool cellar_t::readbuffer(const spoff_t& at, buffer_t& buf, xword_t& count)
{
    if (!checkpos(at, count))
        return false;
    ucard_t n = count;
    const bool ok = streak_t::fseek(at.getspot() + at.getoffset()) && streak_t::readbuf(buf, n);
    count = ok ? xword_t(n) : 0;
    return ok && n != 0;
}

bool cellar_t::viewbuffer(const spoff_t& at, xword_t count, const word1_t*& p)
{
    p = nullptr;
    xword_t n = count;
    if (!checkpos(at, n) || n != count)
        return false;
    return streak_t::fseek(at.getspot() + at.getoffset()) && streak_t::viewblock(n, p);
}

bool cellar_t::writebuffer(const spoff_t& at, const buffer_t& buf, xword_t& count)
{
    count = std::min(count, buf.getsize());
    if (!checkwrite(at, count))
        return false;
    ucard_t n = count;
    const bool ok = streak_t::fseek(at.getspot() + at.getoffset()) && streak_t::writebuf(buf, n);
    count = ok ? xword_t(n) : 0;
    return ok && n != 0;
}

bool cellar_t::readpacket(const spoff_t& at, packetbuf_t& packet, xword_t& count)
{
    buffer_t bytes;
    if (!readbuffer(at, bytes, count))
        return false;
    // A whole read hands its block over; a short one is cut to its bytes.
    packet = packetbuf_t(count == bytes.getsize() ? bytes : buffer_t(bytes, 0, count), packet.getorder());
    return true;
}

bool cellar_t::writepacket(const spoff_t& at, const packetbuf_t& packet, xword_t& count)
{
    return writebuffer(at, packet, count);
}

bool cellar_t::readvalue(const spoff_t& at, const lvalue_t& value, byteorder_t order)
{
    xword_t count = getsizeof(at.getspot());
    buffer_t bytes;
    if (at.getoffset() != 0 || !readbuffer(at, bytes, count))
        return false;
    const packetbuf_t packet(buffer_t(bytes, 0, count), order);
    xword_t pos = 0;
    return packet.unpackinto(value, pos);
}

bool cellar_t::writevalue(const spoff_t& at, const rvalue_t& value, byteorder_t order)
{
    packetbuf_t packet(order);
    if (!packet.packfrom(value, false))
        return false;
    xword_t count = packet.getsize();
    return writebuffer(at, packet, count) && count == packet.getsize();
}

bool cellar_t::readheap(const spoff_t& at, heap_t& heap, const ptroff_t& to, xword_t& count)
{
    if (!checkpos(at, count))
        return false;
    ucard_t n = count;
    const bool ok = streak_t::fseek(at.getspot() + at.getoffset()) && streak_t::readheap(heap, to, n);
    count = ok ? xword_t(n) : 0;
    return ok;
}

bool cellar_t::writeheap(const spoff_t& at, const heap_t& heap, const hdloff_t& from, xword_t& count)
{
    if (!checkwrite(at, count))
        return false;
    ucard_t n = count;
    const bool ok = streak_t::fseek(at.getspot() + at.getoffset()) && streak_t::writeheap(heap, from, n);
    count = ok ? xword_t(n) : 0;
    return ok;
}

xword_t cellar_t::filldata(const spoff_t& at, xword_t count, word1_t byte)
{
    if (!checkwrite(at, count))
        return 0;
    buffer_t bytes(count);
    bytes.fill(byte);
    return writeat(at.getspot() + at.getoffset(), bytes.gethdl(), count) ? count : 0;
}

bool cellar_t::copydata(const spoff_t& to, const spoff_t& from, xword_t count, xword_t most)
{
    xword_t tocount = count;
    xword_t fromcount = count;
    if (!checkwrite(to, tocount) || !checkpos(from, fromcount))
        return false;
    const xword_t n = std::min({tocount, fromcount, most});
    if (n == 0)
        return false;
    buffer_t bytes;
    return readat(from.getspot() + from.getoffset(), bytes, n) &&
           writeat(to.getspot() + to.getoffset(), bytes.gethdl(), n);
}

bias_t cellar_t::comparedata(const spoff_t& a, const spoff_t& b, xword_t count)
{
    xword_t ca = count;
    xword_t cb = count;
    if (!checkpos(a, ca) || !checkpos(b, cb))
        return bias_t(cmp_nd);
    const xword_t n = std::min(ca, cb);
    buffer_t x;
    buffer_t y;
    if (!readat(a.getspot() + a.getoffset(), x, n) || !readat(b.getspot() + b.getoffset(), y, n))
        return bias_t(cmp_nd);
    const int r = std::memcmp(x.gethdl(), y.gethdl(), n);
    if (r != 0)
        return bias_t(r < 0 ? cmp_lt : cmp_gt);
    return bias_t(ca < cb ? cmp_lt : ca == cb ? cmp_eq : cmp_gt);
}

bool cellar_t::lock(const spoff_t& at, xword_t count, xword_t& result, bool flag)
{
    return checkpos(at, count) && streak_t::fseek(at.getspot() + at.getoffset()) &&
           streak_t::lock(count, result, flag);
}

bool cellar_t::unlock(const spoff_t& at, xword_t count, xword_t& result, bool flag)
{
    return checkpos(at, count) && streak_t::fseek(at.getspot() + at.getoffset()) &&
           streak_t::unlock(count, result, flag);
}

} // namespace brm
