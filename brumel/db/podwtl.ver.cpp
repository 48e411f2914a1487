// podwtl.ver: the versions of a page graph: making, allocating, selecting and
// deleting them, and update transactions.
#include "brumel/db/podcat.h"
#include "brumel/db/podcat.int.h"
#include "brumel/db/poddbs.db.h"
#include "brumel/db/podwtl.h"

namespace brm {

xword_t wattle_t::getverid() const
{
    return isopened() ? getcurd().getverid() : noversion;
}

xword_t wattle_t::getverid(xword_t n) const
{
    return podcat::veridof<watdir_t>(*this, m_hdr.verct, n);
}

xword_t wattle_t::getparent(xword_t n) const
{
    return podcat::parentof<watdir_t>(*this, m_hdr.verct, n);
}

// Guards findverno, which searches the table without asking whether the graph is open.
xword_t wattle_t::getverno(xword_t id) const
{
    return isopened() ? findverno(id) : noversion;
}

xword_t wattle_t::findverno(xword_t id) const
{
    return podcat::findverno<watdir_t>(*this, m_hdr.verct, id);
}

xword_t wattle_t::createversion(xword_t n)
{
    if (!isopened() || !isversion(n))
        return noversion;
    podcat::growvtable(*this, m_hdr.verct);
    // Unsaved changes of the current version are written before it is cloned; a failure here
    // leaves both counters as they were.
    if (iscurrent(n) && !writedirty())
        return noversion;
    watdir_t& source = getdirref(n);
    if (!source.isloaded() && source.getpagespot() != 0 && !readpages(n))
        return noversion;
    const xword_t v = m_hdr.verct;
    // The clone goes into the entry just past the counted ones, and the counters move only once it
    // succeeds: with verct 3 and lastverid 7, entry 3 gets id 8, verct becomes 4 and 3 is
    // returned.
    if (!getdirref(v).clonefrom(getdirref(n), getdbs(), m_hdr.lastverid + 1))
        return noversion;
    ++m_hdr.lastverid;
    ++m_hdr.verct;
    m_written.metadirty = true;
    return v;
}

bool wattle_t::selectversion(xword_t n)
{
    if (!isopened() || !isversion(n))
        return false;
    if (iscurrent(n))
        return true;
    // Writing and loading both come before verno changes, so a failure in either leaves the old
    // version selected.
    if (!writedirty())
        return false;
    const watdir_t& d = getdir(n);
    if (!d.isloaded() && d.getpagespot() != 0 && !readpages(n))
        return false;
    m_hdr.verno = n;
    setcurdir();
    return true;
}

bool wattle_t::deleteversion(xword_t n)
{
    if (!isopened() || !podcat::deleteversion<watdir_t>(*this, getdbs(), n, m_hdr.verno, m_hdr.verct, m_written))
        return false;
    // The deletion works with verno and verct, so the current directory is set again after it.
    setcurdir();
    return true;
}

bool wattle_t::beginupdates()
{
    return podcat::beginupdates(*this);
}

bool wattle_t::cancelupdates()
{
    return podcat::cancelupdates(*this);
}

} // namespace brm
