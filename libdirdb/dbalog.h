// dbalog: the one log writer of the system. Each call appends one line to
// a file, by default the day's file "%Y%m%d.log" in the framework's folder
// for temporary files; nothing is written while the web server configured
// is the local machine. Line, in one-byte characters:
//
// | part       | content                                                  |
// |------------|----------------------------------------------------------|
// | time stamp | local time as "%d%b%Y@%H:%M" ("06Nov1994@08:49")         |
// | level tag  | " info     ", " error    ", " warning  ", else          |
// |            | " unknown  " (levels 0, 1, 2, other)                     |
// | source     | only when not empty: the source and three blanks         |
// | text       | the message                                              |
// | end        | CR LF                                                    |
//
// Every character keeps its low byte; control characters (below 0x20 and
// 0x7F) of the source and the text are written as blanks, so that one call
// writes exactly one line. Writers of one file within the process take the
// critical section named by the file's canonical name. Nothing is reported:
// a line that cannot be written is dropped.
#pragma once

#include "brumel/io/adtent.h"
#include "brumel/containers/adtstr.h"

namespace dirdb {

using brm::file_t;
using brm::string_t;
using brm::xword_t;

void writelog(xword_t level, const string_t& text);
void writelog(xword_t level, const string_t& source, const string_t& text);
void writelog(xword_t level, const string_t& source, const string_t& text, const file_t& file);

} // namespace dirdb
