// dbawrp: the listing records as variants of the rdb wire. A wrap makes a
// variant of typed copies of the members; an unwrap reads consecutive items
// from a start index, each of exactly the member's type:
//
// | pair            | record              | items, in order                  |
// |-----------------|---------------------|----------------------------------|
// | wrap1 / unwrap1 | `listid_t`          | province, community, npa,        |
// |                 |                     | category (strings)               |
// | wrap2 / unwrap2 | `dsetname_t`        | the four strings of listid,      |
// |                 |                     | dbase, table (six strings)       |
// | wrap3 / unwrap3 | `lcadata_t`         | info (string), npanxx, exchange  |
// |                 |                     | (strstr_t), lcamap (map_t)       |
// | wrap4 / unwrap4 | `brm::archnodesl_t` | archid (xword_t), node           |
// |                 |                     | (pospos_t), slot (xword_t)       |
//
// An unwrap stops at the first item of another type with false, the members
// before it read; a variant too short for the record raises from the
// variant.
#pragma once

#include "brumel/containers/adtvnt.h"
#include "brumel/db/podarc.h"
#include "libdirdb/dbarec.h"

#include <initializer_list>

namespace dirdb {

class rdbwire_t {
public:
    static brm::variant_t wrap1(const listid_t& listid);
    static bool unwrap1(brm::xword_t start, const brm::variant_t& items, listid_t& listid);
    static brm::variant_t wrap2(const dsetname_t& dsetname);
    static bool unwrap2(brm::xword_t start, const brm::variant_t& items, dsetname_t& dsetname);
    static brm::variant_t wrap3(const lcadata_t& lcadata);
    static bool unwrap3(brm::xword_t start, const brm::variant_t& items, lcadata_t& lcadata);
    static brm::variant_t wrap4(const brm::archnodesl_t& slot);
    static bool unwrap4(brm::xword_t start, const brm::variant_t& items, brm::archnodesl_t& slot);

    // The members as a variant of typed copies, in order.
    static brm::variant_t wrapall(std::initializer_list<brm::rvalue_t> members);
    // Items from start into the members in order, each of exactly its type;
    // false at the first of another type, an item past the count raises.
    static bool unwrapall(brm::xword_t start, const brm::variant_t& items, std::initializer_list<brm::lvalue_t> members);
};

} // namespace dirdb
