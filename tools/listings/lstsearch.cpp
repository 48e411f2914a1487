// lstsearch: the name-prefix page through the listings engine.
#include "lstsearch.h"

#include "libdirdb/dbahlp.h"
#include "support/plaintext.h"

namespace lstgen {

namespace {

bool startswith(const brm::union_t& key, const std::string& prefix)
{
    if (key.gettypeid() != brm::tid_string)
        return false;
    const brm::string_t& s = key.getvalue();
    if (s.getlength() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (s[brm::xword_t(i)] != static_cast<unsigned char>(prefix[i]))
            return false;
    return true;
}

} // namespace

bool namepage(dirdb::dbadbs_t& engine, const family_t& family, const std::string& prefix, size_t size,
              std::vector<std::string>& page)
{
    page.clear();
    const dirdb::listid_t listid(brm::text(family.province), brm::text(family.community), brm::text(family.npa),
                                 brm::text(family.category));
    const brm::string_t dbname = brm::text("veskdb");
    const dirdb::dsetname_t names(listid, dbname, brm::text(family.tablebase() + "name"));
    const dirdb::dsetname_t data(listid, dbname, brm::text(family.tablebase() + "data"));
    const brm::string_t from = brm::text(prefix);
    const brm::string_t community = brm::text(family.community);
    brm::union_t key;
    for (brm::pospos_t at = engine.searchmin(names, brm::rvalue_t(&from, brm::tid_string), key);
         at.isnotnil() && startswith(key, prefix) && page.size() < size;
         at = engine.keysucc(names, key.getvalue(), key)) {
        // Only the values the page still lacks: a name can hold a thousand.
        brm::variant_t lkeys;
        if (!engine.dnldata(names, key.getvalue(), brm::xword_t(size - page.size()), lkeys))
            continue;
        for (brm::xword_t i = 0; i < lkeys.getcount() && page.size() < size; ++i) {
            const brm::union_t lkey = lkeys[i];
            if (lkey.gettypeid() != brm::tid_string)
                continue;
            brm::union_t listing;
            if (!engine.findindex(names, key.getvalue(), data, lkey.getvalue(), listing))
                return false;
            brm::tuple_t record = dirdb::inittuple();
            if (listing.gettypeid() == brm::tid_string)
                text2tuple(listing.getvalue(), community, record);
            else if (listing.gettypeid() == brm::tid_tuple)
                record = static_cast<const brm::tuple_t&>(listing.getvalue());
            else
                return false;
            // The listing belongs to the name key it was found under.
            if (record.geteltat(tupleslot[f_name]).gettypeid() != brm::tid_string ||
                brm::string_t(record.geteltat(tupleslot[f_name])).comparewith(key.getvalue()).ne())
                return false;
            page.push_back(brm::plain(lkey.getvalue()));
        }
    }
    return true;
}

} // namespace lstgen
