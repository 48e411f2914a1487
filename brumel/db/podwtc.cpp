// podwtc: the page cache: its page objects, assignment with eviction,
// flushing, discarding and releasing pages.
#include "brumel/db/podwtc.h"

#include "brumel/core/adtddt.h"

namespace brm {

void watkeys_t::raise(xword_t code)
{
    BRM_RAISE(code);
}

const watcache_t& watcache_t::sample()
{
    static const watcache_t s;
    return s;
}

watcache_t::watcache_t() : lrulist_t(tid_watpage_p) {}

void watcache_t::populate(typeid_t pagetid, xword_t nodesperpage, xword_t n)
{
    // Each call of the lambda makes a new page object, so the entries do not share handles, which
    // getobjat would refuse with 0x80000017.
    fill(tid_watpage_p, n, [&] {
        watpage_p h = watpage_p::upcast(curator_t::lookup(pagetid).makeinstance(true), false);
        h.getobjref().setrank(nodesperpage);
        return h;
    });
}

watpage_t& watcache_t::assign(const pos_t& vpage, bool fresh, dbase_t& db, watdir_t& dir, spotlist_t& retired)
{
    // The evicted page is written through dir, and writepage raises 0x80000013 for a page position
    // outside dir.
    return take(vpage, fresh, [&](watpage_t& p) { return dir.writepage(p, db, retired); });
}

bool watcache_t::flush(watdir_t& dir, dbase_t& db, spotlist_t& retired)
{
    return releaseall(dir.getverid(), [&](watpage_t& p) { return dir.writepage(p, db, retired); });
}

void watcache_t::discard(const watdir_t& dir)
{
    releaseall(dir.getverid(), [](watpage_t&) { return true; });
}

void watcache_t::unassign(const watpage_t& page)
{
    release(page.getvpage());
}

void watcache_t::drop(const pos_t& vpage)
{
    // The entry is located before release moves it; clearing its position then keeps a later page
    // mapped at the same index from hitting this stale object.
    const pos_t at = findinuse(vpage);
    if (at.isnil())
        return;
    release(vpage);
    getobjat(at).setvpage(pos_t::nil());
}

} // namespace brm
