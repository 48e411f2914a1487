// adtval: the checks of the typed value references and series, and their
// copies and element access through the registered descriptors.
#include "brumel/core/adtval.h"

#include "brumel/core/adtddt.h"

namespace brm {

void rvalue_t::chkhastype(typeid_t t) const
{
    if (!hastype(t))
        BRM_RAISE(err::mismatch);
}

const void* rvalue_t::getas(typeid_t t) const
{
    chkhastype(t);
    return m_data;
}

void lvalue_t::chkhastype(typeid_t t) const
{
    if (!hastype(t))
        BRM_RAISE(err::mismatch);
}

void* lvalue_t::getas(typeid_t t) const
{
    chkhastype(t);
    return m_data;
}

// The target is always a live object, so the copy is assigned: building it
// over the old value would leak whatever that value owned.
void lvalue_t::copyrvalue(const rvalue_t& src) const
{
    src.chkhastype(m_tid);
    curator_t::lookup(m_tid).asgnelt(m_data, src.getdata());
}

void lvalue_t::copylvalue(const lvalue_t& src) const
{
    src.chkhastype(m_tid);
    curator_t::lookup(m_tid).asgnelt(m_data, src.getdata());
}

void rseries_t::chkhastype(typeid_t t) const
{
    if (!hastype(t))
        BRM_RAISE(err::mismatch);
    if (!m_first)
        BRM_RAISE(err::nodata);
}

const void* rseries_t::getas(typeid_t t) const
{
    chkhastype(t);
    return m_first;
}

rvalue_t rseries_t::getvalueat(xword_t i) const
{
    if (i >= m_count)
        BRM_RAISE(err::bounds);
    const curator_t& d = curator_t::lookup(m_tid);
    return d.geteltval(static_cast<const word1_t*>(m_first) + size_t(i) * d.geteltsz());
}

void lseries_t::chkhastype(typeid_t t) const
{
    if (!hastype(t))
        BRM_RAISE(err::mismatch);
    if (!m_first)
        BRM_RAISE(err::nodata);
}

void* lseries_t::getas(typeid_t t) const
{
    chkhastype(t);
    return m_first;
}

lvalue_t lseries_t::getvalueat(xword_t i) const
{
    if (i >= m_count)
        BRM_RAISE(err::bounds);
    const curator_t& d = curator_t::lookup(m_tid);
    return d.geteltref(static_cast<word1_t*>(m_first) + size_t(i) * d.geteltsz());
}

} // namespace brm
