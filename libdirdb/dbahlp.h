// dbahlp: the helpers that the listings library shares with the main program
// and the phone library: number and date readers, a case changer, a
// duration text, the HTTP date forms, the poll time-out and the template of
// the listing record tuple. None of them raises: text that does not read
// gives 0, the current local time or false.
#pragma once

#include "brumel/text/adtdte.h"
#include "brumel/containers/adtstr.h"
#include "brumel/core/adttup.h"

#include <array>

namespace brm {
class cgienv_t;
class mime_t;
class mimepart_t;
} // namespace brm

namespace dirdb {

using brm::date_t;
using brm::string_t;
using brm::ucard_t;
using brm::xword_t;

// A to Z into a to z (lower) or a to z into A to Z, in place.
void changecase(string_t& text, bool lower);
// "1 days 1 hrs 1 mins 1 secs ": the non-zero parts, seconds also when
// nothing else is named; each unit plural and between blanks.
string_t timespec(ucard_t seconds);
// The leading decimal (or hexadecimal) digits after leading '0', blank,
// TAB, CR, LF and 0xA0, in 32 bits that wrap; no sign, no radix prefix.
xword_t str2num(const string_t& text);
xword_t str2hex(const string_t& text);
// Reads "06-Nov-1994 08:49:37" into the date's calendar fields and time of
// day, the zone left as it is; any other text gives the current local
// time. Always true.
bool str2date(const string_t& text, date_t& date);
// "06-Nov-1994 08:49:37".
string_t date2str(const date_t& date);
// "Sun, 06 Nov 1994 08:49:37 GMT", the date's fields as they stand.
string_t httpdate2str(const date_t& date);
// The three HTTP date forms ("Sun, 06 Nov 1994 08:49:37 GMT", "Sunday,
// 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994") into that instant in
// UTC; false, the date unchanged, for any other text.
bool httpstr2date(const string_t& text, date_t& date);
// The first part of the message, breadth first from the root, whose
// "content-disposition" holds `form-data; name="<name>"` (case-sensitive).
bool getformdata(const brm::mime_t& message, const string_t& name, brm::mimepart_t& part);
// That part's whole body as text (emptied first); true when the part was
// found and read.
bool getformdata(const brm::mime_t& message, const string_t& name, string_t& text);
// The same, and on success the pair (name, text) joins the form values.
bool getformdata(const brm::mime_t& message, const string_t& name, string_t& text, brm::cgienv_t& form);
// 15 seconds.
brm::period_t getpolltimeo();
// The listing record: 29 elements of type ids 9, 68 x 19, 90, 68 x 4, 90,
// 68, 90, 439.
brm::tuple_t inittuple();

// A listing text is up to 17 fields separated by NUL: full name, house
// number, street, suite, city, postal code, province, phone, flags, fax,
// cell, web page, e-mail, contact, comment, source, occupation. The record
// element of each field, in that order.
extern const std::array<xword_t, 17> tupleslot;
// Each field of a listing text into its element of the record: narrowed
// to one-byte characters (a field that cannot be narrowed is not stored),
// the flags read as hexadecimal, an empty source replaced by source;
// fields after the seventeenth are ignored and the elements of absent
// fields are left as they were. A caller that rebuilds one record over and
// over may pass spare texts, one a field, where the blocks of fields that
// turn empty are kept for when they hold text again.
using textspare_t = std::array<string_t, std::tuple_size_v<decltype(tupleslot)>>;
void text2tuple(const string_t& text, const string_t& source, brm::tuple_t& tuple, textspare_t* spare = nullptr);

} // namespace dirdb
