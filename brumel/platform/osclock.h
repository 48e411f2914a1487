// osclock: the system clock, the local time-zone offset and the digit codes,
// as the platform layer hands them to the framework's time and text classes
// (brm::system_t::getuptime, brm::date_t, brm::string_t). No state is kept:
// every call asks the system afresh. None of these functions raises.
#pragma once

#include "brumel/core/adtobj.h"

namespace brm {

// Milliseconds since the system started (a monotonic clock that keeps counting
// through suspend). Always true.
bool os_getuptime(ucard_t& uptime);

// The local zone's offset from UTC in days, positive east of UTC, so that
// local time = UTC + offset. Read from the zone rules in force now (TZ is read
// again on every call), daylight saving included. False when the system cannot
// tell its zone.
bool os_gettzbias(double& offset);

// The system clock in UTC, broken down. Always true.
bool os_getutctime(int32_t& year, word1_t& month, word1_t& day, word1_t& hour, word1_t& minute,
                   word1_t& second, word2_t& millisecond);

// Code of the character "0" subtracted from or added to a character code of
// any width, with no range check: the caller validates.
xword_t os_chartodigit(xword_t code);
xword_t os_digittochar(xword_t digit);

} // namespace brm
