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

// The searches of one family: its tables' names and the texts a listing is
// read with are made once, for every page searched after.
class namesearch_t {
public:
    explicit namesearch_t(const family_t& family);

    // The listing keys of the page in order, at most size of them; false
    // when a listing key under a name key has no listing in the data
    // table, or a listing of another name.
    bool page(dirdb::dbadbs_t& engine, const std::string& prefix, size_t size, std::vector<std::string>& page);

private:
    dirdb::dsetname_t m_names;
    dirdb::dsetname_t m_data;
    brm::string_t m_community;
    // Reused from listing to listing: its fields keep their place and,
    // when nothing else holds them, their blocks, the blocks of fields
    // that turn empty waiting in the spare texts.
    brm::tuple_t m_record;
    dirdb::textspare_t m_spare;
    // The prefix of the page, rewritten in its own block page after page,
    // and the values the engine answers into, kept for their blocks.
    brm::string_t m_from;
    brm::union_t m_key;
    brm::variant_t m_lkeys;
    brm::union_t m_listing;
};

// One page with the family's names made for it.
bool namepage(dirdb::dbadbs_t& engine, const family_t& family, const std::string& prefix, size_t size,
              std::vector<std::string>& page);

} // namespace lstgen
