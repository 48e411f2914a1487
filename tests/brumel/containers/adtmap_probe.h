// Test support for the paged map tests: a map that opens its structure to
// the tests (the structure check, the pages by level) and helpers for the
// int4 keys and values most tests use.
#pragma once

#include "brumel/containers/adtmap.h"
#include "brumel/core/adtpkt.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace brm {

// The key slot of a map node, and an int4 as a value to insert.
constexpr xword_t onkey = mapnode_t::onkey;
inline rvalue_t i4(const int32_t& v) { return rvalue_t(v); }

// The int4 a union holds; nothing for an empty union or another type.
inline std::optional<int32_t> i4of(const union_t& u)
{
    if (!u.hastype(tid_int4))
        return std::nullopt;
    return *static_cast<const int32_t*>(u.getvalue().getdata());
}

class mapprobe_t : public map_t {
public:
    using map_t::chkpages;
    using map_t::getheader;
    using map_t::leafindex;
    using map_t::map_t;
    using map_t::preinsert;

    // The tuple counts of the pages, level by level from the root's
    // children down, each level left to right.
    std::vector<std::vector<xword_t>> levels() const
    {
        std::vector<std::vector<xword_t>> out;
        std::vector<const mapnode_t*> level{&getroot()};
        while (!level.empty() && !level.front()->isleaf()) {
            std::vector<const mapnode_t*> below;
            for (const mapnode_t* p : level)
                for (xword_t c = 0; c <= p->getct(); ++c)
                    below.push_back(&loadnode(p->getlchild(c)));
            std::vector<xword_t> sizes;
            for (const mapnode_t* p : below)
                sizes.push_back(p->getct());
            out.push_back(sizes);
            level = below;
        }
        return out;
    }

    // The keys of a page's tuples (int4 keys only).
    static std::vector<int32_t> keysof(const mapnode_t& page)
    {
        std::vector<int32_t> keys;
        union_t k;
        for (xword_t i = 0; i < page.getct(); ++i) {
            page.gettuplekey(i, k);
            keys.push_back(i4of(k).value_or(INT32_MIN));
        }
        return keys;
    }

    const mapnode_t& page(xword_t index) const { return loadnode(pos_t(0, index)); }
};

// The entries of a map in walk order as (key, value or nothing).
using entries_t = std::vector<std::pair<int32_t, std::optional<int32_t>>>;

inline entries_t entriesof(const map_t& m)
{
    entries_t out;
    union_t k, v;
    for (pospos_t c = m.movefirst(k, v); c.isnotnil(); m.movenext(c, k, v))
        out.emplace_back(i4of(k).value_or(INT32_MIN), i4of(v));
    return out;
}

// A map's serialized form.
inline packetbuf_t formof(const map_t& m, byteorder_t order)
{
    packetbuf_t pb(order);
    m.serialize(pb, true);
    return pb;
}

} // namespace brm
