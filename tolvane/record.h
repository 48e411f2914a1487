// record: the elements of the record tuple that the user data, the search
// engine and the pages read by number (the tuple itself, 29 elements of
// fixed types, is made by the listings library's inittuple):
//
// | element | content         | element | content                      |
// |---------|-----------------|---------|------------------------------|
// | 0       | flags           | 12      | cell                         |
// | 1       | full name       | 13      | web page                     |
// | 2       | contact         | 14      | e-mail                       |
// | 3       | suite           | 15      | call result code             |
// | 4       | house number    | 16      | occupation                   |
// | 5       | street          | 17      | comment                      |
// | 6       | city            | 18      | notes                        |
// | 7       | province        | 19      | follow-up action             |
// | 8       | postal code     | 20      | follow-up date               |
// | 9       | country         | 21      | source                       |
// | 10      | phone           | 22      | interests                    |
// | 11      | fax             | 23-28   | listing data                 |
//
// A record's listing key is its full name, "#" and its phone.
#pragma once

#include "brumel/core/adtobj.h"

namespace tolvane {

enum recordelt_t : brm::xword_t {
    el_flags = 0,
    el_name = 1,
    el_contact = 2,
    el_suite = 3,
    el_house = 4,
    el_street = 5,
    el_city = 6,
    el_province = 7,
    el_postal = 8,
    el_country = 9,
    el_phone = 10,
    el_fax = 11,
    el_cell = 12,
    el_webpage = 13,
    el_email = 14,
    el_callresult = 15,
    el_occupation = 16,
    el_comment = 17,
    el_notes = 18,
    el_action = 19,
    el_followup = 20,
    el_interests = 22,
};

// The mark bit of the flags.
inline constexpr brm::xword_t flag_marked = 0x10000;
// Bit 1 of the flags: a residential record; clear for a business.
inline constexpr brm::xword_t flag_residential = 1;

} // namespace tolvane
