// podwtd: watdir_t, the directory of one version of a page graph, and
// wattleinfo_t, the counters and dates of one version. The slot table of
// its base is the page table: element i is the spot of page i's cell, or,
// for a slot on the free-slot chain, the index of the next free slot. Page
// positions are pos_t {version id, page index}.
//
// The directory record, one per version in the graph's version-table cell,
// in the packet's byte order with nothing between values:
//
// | #     | width | field                                              |
// |-------|-------|----------------------------------------------------|
// | 1     | 8     | avail: u32 page index, u32 node index              |
// | 2     | 4     | version id                                         |
// | 3     | 4     | attributes                                         |
// | 4     | 4     | parent version id                                  |
// | 5     | 4     | free-slot head, 0 for none                         |
// | 6     | 4     | page count                                         |
// | 7     | 8     | spot of the page-table cell, 0 when not written    |
// | 8     | var   | the per-version items, variant_t form              |
// | 9     | var   | created, accessed, modified: dateline_t form       |
// | 10-14 | 4 x5  | nreads, nwrites, nlinkd, navail, ntotal            |
//
// The page-table packet: the page count (u32), then page count values of
// 8 bytes, element 0 first.
//
// Page slot 0 never joins the free-slot chain (0 ends it): it is given up
// only as the last slot.
#pragma once

#include "brumel/text/adtdte.h"
#include "brumel/db/podvdr.h"

namespace brm {

class watpage_t;

// Counters and dates of one graph version.
struct wattleinfo_t {
    static constexpr xword_t ncounters = 5;

    xword_t nreads = 0;
    xword_t nwrites = 0;
    xword_t nlinkd = 0;
    xword_t navail = 0;
    xword_t ntotal = 0;
    dateline_t dateline;

    // The counters in field order, for the forms that list them.
    static constexpr xword_t wattleinfo_t::*counters[ncounters] = {
        &wattleinfo_t::nreads, &wattleinfo_t::nwrites, &wattleinfo_t::nlinkd, &wattleinfo_t::navail,
        &wattleinfo_t::ntotal};
    // Counters 0; created now, accessed and modified the earliest date.
    void initinfo();
};

class watdir_t : public slottable_t, public ordered_t<watdir_t> {
public:
    BRM_SELFDESC(tid_watdir, override)

    // Items a new directory keeps for its owner beyond the fixed three.
    static constexpr xword_t newdls = 3;
    // The shortest directory record: no items, 20-byte dates.
    static constexpr xword_t minrecordsz = 36 + 4 + 60 + 4 * wattleinfo_t::ncounters;

    static const watdir_t& sample();

    watdir_t();
    watdir_t(xword_t verid, xword_t parent);
    watdir_t(const watdir_t& o) = default;
    watdir_t& operator=(const watdir_t& o) = default;
    ~watdir_t() override = default;

    // Smaller version id first.
    bias_t comparewith(const watdir_t& o) const;
    // Stored only as the record and the page-table packet below.
    static constexpr bool serializable() { return false; }

    static pos_t makevpage(xword_t verid, xword_t ipage) { return pos_t(verid, ipage); }
    static xword_t xtverid(const pos_t& vpage) { return vpage.getsegment(); }
    static xword_t xtipage(const pos_t& vpage) { return vpage.getoffset(); }

    const pos_t& getavail() const { return m_avail; }
    void setavail(const pos_t& vnode) { m_avail = vnode; }
    xword_t getnpages() const { return getslotct(); }
    const ucard_t& getpagespot() const { return gettablespot(); }
    bool isvalid(const pos_t& vpage) const { return isslot(xtverid(vpage), xtipage(vpage)); }
    // 0x80000013 unless isvalid.
    void chkisvalid(const pos_t& vpage) const;
    // The spot of a valid page's cell (chkisvalid first).
    ucard_t query(const pos_t& vpage) const;

    const wattleinfo_t& getinfo() const { return m_info; }
    wattleinfo_t& getinforef() { return m_info; }
    void initinfo() { m_info.initinfo(); }

    // A page slot with a fresh minimal cell; nil when no cell is left.
    pos_t map(dbase_t& db);
    // Frees a page slot and retires its cell (0x80000013 outside the
    // directory). Page 0 while other pages follow stays mapped: false.
    bool unmap(const pos_t& vpage, dbase_t& db, spotlist_t& retired);
    // Stores a dirty page: false, the page still dirty, when the database
    // cannot be written or the write fails. A clean page writes nothing.
    bool writepage(watpage_t& page, dbase_t& db, spotlist_t& retired);
    // Loads a page from its cell, clean; false when it does not read.
    bool readpage(watpage_t& page, dbase_t& db);
    bool writepages(dbase_t& db, spotlist_t& retired);
    bool readpages(dbase_t& db);
    bool packpages(packetbuf_t& pb) const { return packslots(pb, true); }
    bool unpackpages(const packetbuf_t& pb) { return unpackslots(pb, true); }

    // The directory record (not the page table), appended.
    bool packinto(packetbuf_t& pb) const;
    // The record at pos, pos advancing; false, nothing changed, when a field
    // does not read or the free-slot head is not below the page count.
    bool unpackfrom(const packetbuf_t& pb, xword_t& pos);

    // This directory becomes version verid made from source: its layout
    // and statistics, every page cell copied, the free chain kept. False,
    // the copies freed, when a copy fails.
    bool clonefrom(watdir_t& source, dbase_t& db, xword_t verid);
    // Gives up every cell of the version: page cells and the page table.
    // A release the database refuses raises 0x80000005.
    bool purgefrom(dbase_t& db, spotlist_t& retired);

private:
    pos_t m_avail = pos_t::nil();
    wattleinfo_t m_info;
};

} // namespace brm
