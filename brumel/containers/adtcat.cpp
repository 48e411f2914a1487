// adtcat: the catalogue of named items (see adtcat.h).
#include "brumel/containers/adtcat.h"

namespace brm {

const catalog_t& catalog_t::sample()
{
    static const catalog_t s;
    return s;
}

const binmap_t* catalog_t::innerof(const string_t& name) const
{
    // Without an outer map there is nothing to search, so a default catalogue answers null here
    // before findkey runs.
    if (!hasdata())
        return nullptr;
    const pos_t p = findkey(name);
    return p.isnil() ? nullptr : static_cast<const binmap_t*>(lookup(p).getas(tid_binmap));
}

binmap_t* catalog_t::innerof(const string_t& name)
{
    if (!hasdata())
        return nullptr;
    const pos_t p = findkey(name);
    return p.isnil() ? nullptr : static_cast<binmap_t*>(locate(p).getas(tid_binmap));
}

bool catalog_t::allocate(const string_t& name, union_t& item, bool replace)
{
    // Creating the outer map this late fixes its key and value types at the first allocate; later
    // calls find it in place.
    if (!hasdata())
        create(tid_string, tid_binmap);
    const typeid_t t = item.gettypeid();
    binmap_t* inner = innerof(name);
    if (!inner) {
        // The item goes into the new inner map before that map is put under the name, so a failed
        // include leaves no empty name behind.
        binmap_t made(tid_typeid, tid_union);
        if (!made.include(rvalue_t(t), item))
            return false;
        return include(name, made);
    }
    const pos_t p = inner->findkey(rvalue_t(t));
    if (p.isnil())
        return inner->include(rvalue_t(t), item);
    union_t& stored = *static_cast<union_t*>(inner->locate(p).getas(tid_union));
    // item is both input and output, so the old value is copied before it can be overwritten. With
    // 5 held and 7 passed in, replace leaves 7 stored and 5 in item; without replace both end as
    // 5.
    const union_t kept = stored;
    if (replace)
        stored = item;
    item = kept;
    return true;
}

bool catalog_t::retrieve(const string_t& name, union_t& item) const
{
    const binmap_t* inner = innerof(name);
    rvalue_t found;
    // The type item has on entry is the search key, so the caller sets it beforehand; on false
    // item is unchanged.
    if (!inner || !inner->lookup(rvalue_t(item.gettypeid()), found))
        return false;
    item = *static_cast<const union_t*>(found.getas(tid_union));
    return true;
}

bool catalog_t::replace(const string_t& name, const union_t& item)
{
    binmap_t* inner = innerof(name);
    lvalue_t found;
    if (!inner || !inner->locate(rvalue_t(item.gettypeid()), found))
        return false;
    *static_cast<union_t*>(found.getas(tid_union)) = item;
    return true;
}

bool catalog_t::contains(const string_t& name, typeid_t tid) const
{
    const binmap_t* inner = innerof(name);
    return inner && inner->findkey(rvalue_t(tid)).isnotnil();
}

bool catalog_t::release(const string_t& name, typeid_t tid)
{
    binmap_t* inner = innerof(name);
    return inner && inner->exclude(rvalue_t(tid));
}

} // namespace brm
