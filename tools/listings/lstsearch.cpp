// lstsearch: the name-prefix page through the listings engine.
#include "lstsearch.h"

#include "libdirdb/dbahlp.h"
#include "support/plaintext.h"

#include <cstring>

namespace lstgen {

namespace {

// The prefix's one-byte characters begin the key, read where they lie.
bool startswith(const brm::union_t& key, const brm::string_t& prefix)
{
    if (key.gettypeid() != brm::tid_string)
        return false;
    const brm::string_t& s = key.getvalue();
    const brm::xword_t n = prefix.getlength();
    if (s.getlength() < n)
        return false;
    const brm::strhdl_t have = s.getstrhdl(), want = prefix.getstrhdl();
    if (have.getwidth() == 1)
        return std::memcmp(have.getptr(), want.getptr(), n) == 0;
    for (brm::xword_t i = 0; i < n; ++i)
        if (s[i] != prefix[i])
            return false;
    return true;
}

} // namespace

namesearch_t::namesearch_t(const family_t& family)
    : m_names(dirdb::listid_t(brm::text(family.province), brm::text(family.community), brm::text(family.npa),
                              brm::text(family.category)),
              brm::text("veskdb"), brm::text(family.tablebase() + "name")),
      m_data(m_names.listid, m_names.dbase, brm::text(family.tablebase() + "data")),
      m_community(brm::text(family.community)), m_record(dirdb::inittuple())
{
}

bool namesearch_t::page(dirdb::dbadbs_t& engine, const std::string& prefix, size_t size,
                        std::vector<std::string>& page)
{
    page.clear();
    const brm::string_t& from = m_from.assign(brm::strhdl_t(prefix.data(), 1, brm::xword_t(prefix.size())));
    const brm::string_t blank;
    const brm::xword_t nameslot = tupleslot[f_name];
    brm::union_t& key = m_key;
    brm::variant_t& lkeys = m_lkeys;
    brm::union_t& listing = m_listing;
    for (brm::pospos_t at = engine.searchmin(m_names, brm::rvalue_t(&from, brm::tid_string), key);
         at.isnotnil() && startswith(key, from) && page.size() < size;
         at = engine.keysucc(m_names, key.getvalue(), key)) {
        // Only the values the page still lacks: a name can hold a thousand.
        if (!engine.dnldata(m_names, key.getvalue(), brm::xword_t(size - page.size()), lkeys))
            continue;
        const brm::string_t& name = key.getvalue();
        for (brm::xword_t i = 0; i < lkeys.getcount() && page.size() < size; ++i) {
            if (lkeys.gettypeof(i) != brm::tid_string)
                continue;
            const brm::rvalue_t lkey = lkeys.getvalueat(i);
            if (!engine.findindex(m_names, key.getvalue(), m_data, lkey, listing))
                return false;
            const brm::tuple_t* record = &m_record;
            if (listing.gettypeid() == brm::tid_string) {
                // One-byte text always sets the name; wider text whose name
                // cannot be narrowed leaves it, and it must then read empty,
                // as in a fresh record.
                const brm::string_t& text = listing.getvalue();
                if (text.getstrhdl().getwidth() != 1)
                    m_record.seteltat(nameslot, brm::rvalue_t(&blank, brm::tid_string));
                text2tuple(text, m_community, m_record, &m_spare);
            } else if (listing.gettypeid() == brm::tid_tuple) {
                record = &static_cast<const brm::tuple_t&>(listing.getvalue());
            } else {
                return false;
            }
            // The listing belongs to the name key it was found under.
            const brm::rvalue_t held = record->geteltat(nameslot);
            if (held.gettypeid() != brm::tid_string ||
                static_cast<const brm::string_t*>(held.getdata())->comparewith(name).ne())
                return false;
            page.push_back(brm::plain(*static_cast<const brm::string_t*>(lkey.getdata())));
        }
    }
    return true;
}

bool namepage(dirdb::dbadbs_t& engine, const family_t& family, const std::string& prefix, size_t size,
              std::vector<std::string>& page)
{
    return namesearch_t(family).page(engine, prefix, size, page);
}

} // namespace lstgen
