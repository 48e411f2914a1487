// lstsearch: the first page of a name-prefix search through the listings
// engine, walked as the search engine walks an index: the smallest name key
// not below the prefix, then, while the key begins with the prefix, every
// listing key under it and the listing of each from the data table (a text
// converted into the record tuple, or a tuple as it is), then the next name
// key, until the page is full.
#pragma once

#include "lstrow.h"

#include "libdirdb/dbadbs.h"

#include <string>
#include <vector>

namespace lstgen {

// The listing keys of the page in order, at most size of them; false when
// a listing key under a name key has no listing in the data table, or a
// listing of another name.
bool namepage(dirdb::dbadbs_t& engine, const family_t& family, const std::string& prefix, size_t size,
              std::vector<std::string>& page);

} // namespace lstgen
