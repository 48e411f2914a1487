// adtcat: catalog_t, a catalogue of named items in which one name holds at
// most one item of each type. Job-local storage of threads and the store
// service of the database layer keep their named values in one. It is a
// balanced map (adtbnt) from names (string_t) to inner balanced maps, each
// from a type id (typeid_t) to one value held in a union_t, keyed by the
// value's own type id.
#pragma once

#include "brumel/containers/adtbnt.h"
#include "brumel/containers/adtstr.h"
#include "brumel/core/adtuni.h"

namespace brm {

// The outer map is made on the first allocate; a default catalogue has
// none and answers every query with false. Not serializable. Callers that
// share a catalogue between threads lock around it.
class catalog_t : public binmap_t {
public:
    BRM_SELFDESC(tid_catalog, override)

    static const catalog_t& sample();
    static constexpr bool memsetable() { return false; }
    static constexpr bool comparable() { return false; }
    static constexpr bool serializable() { return false; }

    catalog_t() = default;
    catalog_t(const catalog_t& other) = default;
    ~catalog_t() override = default;
    catalog_t& operator=(const catalog_t& other) = default;

    // Get or add: a value of the item's type already held under the name
    // is handed back in item (and, with replace set, the item is stored in
    // its place); otherwise the item is added. True unless an include fails.
    bool allocate(const string_t& name, union_t& item, bool replace);
    // The value of the item's type under the name, copied into item.
    bool retrieve(const string_t& name, union_t& item) const;
    // Replaces the value of the item's type under the name; never adds.
    bool replace(const string_t& name, const union_t& item);
    bool contains(const string_t& name, typeid_t tid) const;
    // Removes the value of that type; the name stays, even with no value.
    bool release(const string_t& name, typeid_t tid);

private:
    // The inner map under a name, null when the name is absent.
    const binmap_t* innerof(const string_t& name) const;
    binmap_t* innerof(const string_t& name);
};

} // namespace brm
