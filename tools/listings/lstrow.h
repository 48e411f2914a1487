// lstrow: the row source of the synthetic listings. One family (province,
// community, area code, category) and one seed give the same listings in
// the same order on every machine: names, streets, towns and postal codes
// are built from fixed word tables by a generator of our own, never by the
// standard library's distributions. The numbers lie on the area codes and
// exchanges of the shipped zone folder (tools/zone).
//
// A listing is 17 text fields, in this order (the order of the stored text,
// fields separated by NUL):
//
// | field | content                    | field | content           |
// |-------|----------------------------|-------|-------------------|
// | 0     | full name (upper case)     | 9     | fax               |
// | 1     | house number               | 10    | cell              |
// | 2     | street (upper case)        | 11    | web page          |
// | 3     | suite                      | 12    | e-mail            |
// | 4     | city (upper case)          | 13    | contact           |
// | 5     | postal code (upper case)   | 14    | comment           |
// | 6     | province                   | 15    | source            |
// | 7     | phone, 10 digits           | 16    | occupation        |
// | 8     | flags, hexadecimal         |       | (upper case)      |
//
// Its key is the full name, "#" and the phone number.
#pragma once

#include "libdirdb/dbahlp.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lstgen {

enum field_t : unsigned {
    f_name = 0,
    f_house,
    f_street,
    f_suite,
    f_city,
    f_pcode,
    f_province,
    f_phone,
    f_flags,
    f_fax,
    f_cell,
    f_web,
    f_email,
    f_contact,
    f_comment,
    f_source,
    f_occup,
    nfields
};

// One listing family, as the command line names it: "on/ottawa/613/bus".
struct family_t {
    std::string province;
    std::string community;
    std::string npa;
    std::string category;

    // "on.ott613bus": the province, ".", the first three characters of the
    // community, the area code and the category.
    std::string wksname() const;
    // "613bus": the prefix of every table name of the family.
    std::string tablebase() const;
    bool ispeople() const { return category == "peo"; }
};

// The default families, in order.
std::vector<family_t> defaultfamilies();
// "province/community/npa/category" into a family whose area code has
// exchanges in the shipped zone and whose category is "bus" or "peo".
bool parsefamily(const std::string& text, family_t& family);

// One exchange of the shipped zone: area code, exchange code, town, and
// the first letter of the postal codes around it.
struct exchange_t {
    const char* npa;
    const char* nxx;
    const char* city;
    char postal;
};
const std::vector<exchange_t>& exchanges();

struct listing_t {
    std::array<std::string, nfields> fields;

    std::string key() const { return fields[f_name] + "#" + fields[f_phone]; }
    // The 17 fields joined by NUL.
    std::string text() const;
};

// The listings of one family, one at a time in generation order.
class rowsource_t {
public:
    rowsource_t(const family_t& family, uint64_t seed);
    ~rowsource_t();
    rowsource_t(const rowsource_t&) = delete;
    rowsource_t& operator=(const rowsource_t&) = delete;

    listing_t next();

private:
    struct state_t;
    std::unique_ptr<state_t> m;
};

// The record tuple of a listing text and the element of each field are the
// listings library's (an empty source becomes the family's community).
using dirdb::text2tuple;
using dirdb::tupleslot;
static_assert(tupleslot.size() == nfields);

} // namespace lstgen
