// podwtd: the page graph version directory: its record, its page slots and
// the page and page-table packets, through the database.
#include "brumel/db/podwtd.h"

#include "brumel/db/poddbs.db.h"
#include "brumel/db/podwtp.h"

namespace brm {

void wattleinfo_t::initinfo()
{
    *this = wattleinfo_t();
    dateline.setcreatednow();
    dateline.setaccessedbot();
    dateline.setmodifiedbot();
}

const watdir_t& watdir_t::sample()
{
    static const watdir_t s;
    return s;
}

watdir_t::watdir_t()
{
    makedls(newdls);
    initinfo();
}

watdir_t::watdir_t(xword_t verid, xword_t parent) : watdir_t()
{
    setverid(verid, parent);
}

bias_t watdir_t::comparewith(const watdir_t& o) const
{
    return compareverid(o);
}

void watdir_t::chkisvalid(const pos_t& vpage) const
{
    if (!isvalid(vpage))
        BRM_RAISE(err::nodekind);
}

ucard_t watdir_t::query(const pos_t& vpage) const
{
    chkisvalid(vpage);
    return getslot(xtipage(vpage));
}

pos_t watdir_t::map(dbase_t& db)
{
    // The cell is taken before the slot, so a database with no cell left gives nil with the slot
    // table unchanged.
    const ucard_t spot = db.minallocate();
    if (spot == dbase_t::nilspot)
        return pos_t::nil();
    const xword_t slot = takeslot();
    setslot(slot, spot);
    return makevpage(getverid(), slot);
}

bool watdir_t::unmap(const pos_t& vpage, dbase_t&, spotlist_t& retired)
{
    chkisvalid(vpage);
    ucard_t spot = 0;
    if (!freeslot(xtipage(vpage), spot))
        return false;
    // The cell goes to retired rather than being freed here, because the stored page table can
    // still name it until the graph is written back. A spot of 0 means there is no cell to give
    // up.
    if (spot != 0)
        retired.push_back(spot);
    return true;
}

bool watdir_t::writepage(watpage_t& page, dbase_t& db, spotlist_t& retired)
{
    // query comes before the dirty test, so a clean page outside this directory raises as well.
    ucard_t spot = query(page.getvpage());
    if (spot == dbase_t::nilspot)
        return false;
    if (!page.isdirty())
        return true;
    if (!db.hasworkspace(true))
        return false;
    packetbuf_t pb(db.getoutputbo());
    if (!page.packinto(pb))
        return false;
    const bool written = writecell(db, spot, pb, retired);
    // The slot takes back whatever spot writecell left, before the result is tested, so the
    // directory follows it on failure too.
    setslot(xtipage(page.getvpage()), spot);
    if (!written)
        return false;
    m_info.dateline.setmodifiednow();
    // nwrites enters the graph's change stamp, so this step is what shows the write back that the
    // version table has changed.
    ++m_info.nwrites;
    page.makeclean();
    return true;
}

bool watdir_t::readpage(watpage_t& page, dbase_t& db)
{
    const ucard_t spot = query(page.getvpage());
    if (spot == dbase_t::nilspot)
        return false;
    packetbuf_t pb(db.getinputbo());
    if (!readcell(db, spot, pb) || !page.unpackfrom(pb))
        return false;
    // Edges name pages of this version only.
    for (xword_t i = 0; i < page.getcount(); ++i) {
        const pos_t vnode = page.getvnode(i);
        if (page.isunallocd(vnode))
            continue;
        for (xword_t e = 0; e < page.getnedges(vnode); ++e) {
            const pos_t target = page.getlink(vnode, e);
            // With 3 pages, a target on page 2 passes and one on page 3 fails the read; a nil
            // target is an edge without a link.
            if (target.isnotnil() && watpage_t::xtipage(target) >= getnpages())
                return false;
        }
    }
    m_info.dateline.setaccessednow();
    ++m_info.nreads;
    page.makeclean();
    return true;
}

bool watdir_t::writepages(dbase_t& db, spotlist_t& retired)
{
    if (!writeslots(db, retired, true))
        return false;
    m_info.dateline.setmodifiednow();
    return true;
}

bool watdir_t::readpages(dbase_t& db)
{
    if (!readslots(db, true))
        return false;
    m_info.dateline.setaccessednow();
    return true;
}

bool watdir_t::packinto(packetbuf_t& pb) const
{
    // The order must match unpackfrom field for field, since the record has nothing between its
    // values to find the next one by.
    if (!pb.packfrom(rvalue_t(m_avail), true) || !packcore(pb) || !pb.packfrom(rvalue_t(m_info.dateline), true))
        return false;
    for (auto c : wattleinfo_t::counters)
        if (!pb.packfrom(rvalue_t(m_info.*c), true))
            return false;
    return true;
}

bool watdir_t::unpackfrom(const packetbuf_t& pb, xword_t& pos)
{
    // Everything is decoded into d and at, so a field that does not read leaves this directory and
    // pos as they were.
    watdir_t d;
    xword_t at = pos;
    if (!pb.unpackinto(lvalue_t(d.m_avail), at) || !d.unpackcore(pb, at) ||
        !pb.unpackinto(lvalue_t(d.m_info.dateline), at))
        return false;
    for (auto c : wattleinfo_t::counters)
        if (!pb.unpackinto(lvalue_t(d.m_info.*c), at))
            return false;
    *this = d;
    pos = at;
    return true;
}

bool watdir_t::clonefrom(watdir_t& source, dbase_t& db, xword_t verid)
{
    return clonedir(*this, source, db, verid, &watdir_t::readpages);
}

bool watdir_t::purgefrom(dbase_t& db, spotlist_t& retired)
{
    // The page table must be in memory, since it names the page cells to give up; a directory
    // without pages has none to load.
    if (getnpages() != 0 && !isloaded() && !readpages(db))
        return false;
    if (!purgecells(db, retired))
        BRM_RAISE(err::failed);
    return true;
}

} // namespace brm
