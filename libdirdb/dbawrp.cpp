// dbawrp: the rdb wire forms of the listing records (see dbawrp.h).
#include "libdirdb/dbawrp.h"

#include <initializer_list>

namespace dirdb {

using brm::lvalue_t;
using brm::rvalue_t;
using brm::variant_t;
using brm::xword_t;

variant_t rdbwire_t::wrapall(std::initializer_list<rvalue_t> members)
{
    variant_t items;
    for (const rvalue_t& m : members)
        items.appendval(m);
    return items;
}

// Items from start into the members in order, each of exactly its type. An
// item past the variant's count raises, as the variant's own checks do: the
// slots behind the count are room, not items.
bool rdbwire_t::unwrapall(xword_t start, const variant_t& items, std::initializer_list<lvalue_t> members)
{
    xword_t at = start;
    for (const lvalue_t& m : members) {
        if (at >= items.getcount())
            BRM_RAISE(items.getcount() == 0 ? brm::err::nodata : brm::err::bounds);
        if (!items.getvalueat(at++, m, true))
            return false;
    }
    return true;
}

variant_t rdbwire_t::wrap1(const listid_t& l)
{
    return wrapall({rvalue_t(l.province), rvalue_t(l.community), rvalue_t(l.npa), rvalue_t(l.category)});
}

bool rdbwire_t::unwrap1(xword_t start, const variant_t& items, listid_t& l)
{
    return unwrapall(start, items, {lvalue_t(l.province), lvalue_t(l.community), lvalue_t(l.npa), lvalue_t(l.category)});
}

variant_t rdbwire_t::wrap2(const dsetname_t& d)
{
    variant_t items = wrap1(d.listid);
    items.append(wrapall({rvalue_t(d.dbase), rvalue_t(d.table)}));
    return items;
}

bool rdbwire_t::unwrap2(xword_t start, const variant_t& items, dsetname_t& d)
{
    return unwrap1(start, items, d.listid) && unwrapall(start + 4, items, {lvalue_t(d.dbase), lvalue_t(d.table)});
}

variant_t rdbwire_t::wrap3(const lcadata_t& c)
{
    return wrapall({rvalue_t(c.info), rvalue_t(c.npanxx), rvalue_t(c.exchange), rvalue_t(c.lcamap)});
}

bool rdbwire_t::unwrap3(xword_t start, const variant_t& items, lcadata_t& c)
{
    return unwrapall(start, items, {lvalue_t(c.info), lvalue_t(c.npanxx), lvalue_t(c.exchange), lvalue_t(c.lcamap)});
}

// The two numbers go as xword_t by name: a bare 32-bit value could take
// another row of the same width.
variant_t rdbwire_t::wrap4(const brm::archnodesl_t& a)
{
    return wrapall({rvalue_t(&a.archid, brm::tid_xword), rvalue_t(a.node), rvalue_t(&a.slot, brm::tid_xword)});
}

bool rdbwire_t::unwrap4(xword_t start, const variant_t& items, brm::archnodesl_t& a)
{
    return unwrapall(start, items,
                     {lvalue_t(&a.archid, brm::tid_xword), lvalue_t(a.node), lvalue_t(&a.slot, brm::tid_xword)});
}

} // namespace dirdb
