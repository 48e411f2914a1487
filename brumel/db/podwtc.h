// podwtc: watcache_t, the page cache of a page graph: a fixed set of page
// objects through which every page is read and changed, in most-recently-
// used order with an eviction cursor and a budget of page assignments per
// graph operation (the list rules are lrulist_t's). A page position never
// has two page objects: unmapping a page drops its object unwritten.
#pragma once

#include "brumel/containers/adttpl.h"
#include "brumel/db/podlru.h"
#include "brumel/db/podwtd.h"
#include "brumel/db/podwtp.h"

namespace brm {

// How the list reaches a page's position and raises for the cache.
struct watkeys_t {
    static const pos_t& keyof(const watpage_t& p) { return p.getvpage(); }
    static void setkey(watpage_t& p, const pos_t& vpage) { p.setvpage(vpage); }
    static void raise(xword_t code);
};

// One thread uses a cache at a time, as its graph.
class watcache_t : public lrulist_t<watpage_t, watpage_p, watkeys_t> {
public:
    BRM_SELFDESC(tid_watcache, override)

    static const watcache_t& sample();

    watcache_t();
    // The list is copied as lists are: its entries then share their pages
    // with the source's, which the first access through either refuses.
    watcache_t(const watcache_t& o) = default;
    watcache_t& operator=(const watcache_t& o) = default;
    ~watcache_t() override = default;

    // n page objects of pagetid (watpage_t or a class derived from it),
    // each of capacity nodesperpage; the cursor on the head.
    void populate(typeid_t pagetid, xword_t nodesperpage, xword_t n);
    void depopulate() { clear(); }
    bool ispopulated() const { return !isempty(); }

    // The page object holding vpage: a hit as it was; a miss an invalid
    // page given vpage, the page at the cursor evicted (written through dir
    // when valid) for it. fresh (a newly mapped page) starts at the cursor.
    // A budget of 0 raises 0x8000001E, a failed eviction write or list move
    // 0x80000005.
    watpage_t& assign(const pos_t& vpage, bool fresh, dbase_t& db, watdir_t& dir, spotlist_t& retired);
    // Writes every cached page of dir's version, each invalidated and moved
    // behind the cursor; false at the first failed write, that page left
    // dirty and valid.
    bool flush(watdir_t& dir, dbase_t& db, spotlist_t& retired);
    // As flush without writing.
    void discard(const watdir_t& dir);
    // Releases the page object holding page's position: 0x80000007 when it
    // is not found up to the cursor.
    void unassign(const watpage_t& page);
    // Drops, unwritten, the page object of an unmapped vpage, if any.
    void drop(const pos_t& vpage);
    // The page of list entry at; 0x80000017 when its handle is shared.
    watpage_t& getpageat(const pos_t& at) { return getobjat(at); }
};

} // namespace brm
