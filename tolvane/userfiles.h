// userfiles: the data files a user moves between installations. The
// records, events and reports files share one framing: the file is a run of
// stream packets (adtstm.h), one per value, each value field enciphered with
// the stream cipher keyed by the pass phrase's bytes:
//
// | offset | size   | field   | content                                      |
// |--------|--------|---------|----------------------------------------------|
// | 0      | 4      | type id | the value's type id, big-endian              |
// | 4      | 4      | length  | bytes of the value field, big-endian         |
// | 8      | length | value   | the value packed big-endian, padded with     |
// |        |        |         | zero bytes to a multiple of 8 and then       |
// |        |        |         | enciphered; an empty pass phrase leaves it   |
// |        |        |         | plain and unpadded                           |
//
// Nothing else is in a file: no magic, no version, no check value. A
// records file is one packet, the pair (current list, list source pair); a
// reports file one packet, the report list; an events file two, the
// calendar name and then the event list. The records file and the CSV file
// of the current list are user_t::exportcsv and user_t::importcsv
// (userfiles.cpp); events and reports are the diary's.
#pragma once

#include "brumel/core/adttup.h"
#include "brumel/io/adtfil.h"

#include <initializer_list>

namespace tolvane {

using brm::string_t;

// The messages a data file's operations answer.
inline constexpr const char* msg_clean = "Unable to clean file !";
inline constexpr const char* msg_write = "Unable to write to file !";
inline constexpr const char* msg_read = "Unable to read from file !";
// Asked of an export or an import whose pass phrase field was left empty:
// a file locked by nothing is neither written nor read.
inline constexpr const char* msg_nopassphrase = "Please give a pass phrase !";
// A CSV import that could not take every line, before the count of those
// it did not.
inline constexpr const char* msg_notall = "Unable to import records completely !";

// Empties the file; false with msg_clean as the message.
bool cleandatafile(brm::streak_t& file, string_t& message);
// Writes the values, one packet each, in order, from the file's position;
// false with msg_write at the first that fails (the file may then hold a
// partial packet).
bool writedatafile(brm::streak_t& file, const string_t& passphrase, std::initializer_list<brm::rvalue_t> values,
                   string_t& message);
// Reads one packet into each target, in order, from the file's position:
// its type must be the target's and its value must unpack; false with
// msg_read at the first that fails. A wrong pass phrase usually fails here.
bool readdatafile(brm::streak_t& file, const string_t& passphrase, std::initializer_list<brm::lvalue_t> targets,
                  string_t& message);

// A record tuple: the 29 elements of the listing record's types
// (dirdb::inittuple), whatever they hold.
bool isrecordtuple(const brm::tuple_t& record);

} // namespace tolvane
