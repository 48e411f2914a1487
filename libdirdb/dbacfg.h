// dbacfg: the listings library's settings cache: the home folder (that of
// the running program file), the base and environment folders, the address
// of the system's own web server and the class of its host, worked out from
// "tolvane.cfg" and the file system on first use and kept until initglobals
// makes the cache forget them. One process-wide record under one recursive
// lock: a lookup may start another while it holds it. No lookup raises: a
// failure is false (identhost: 1) with the output as it was.
#pragma once

#include "brumel/io/adtpth.h"
#include "brumel/containers/adtstr.h"

namespace brm {
class config_t;
}

namespace dirdb {

using brm::path_t;
using brm::string_t;
using brm::xword_t;

// Every cached setting is worked out again on its next use.
void initglobals();
bool gethomepath(path_t& path);
bool getbasepath(path_t& path);
bool getenvipath(path_t& path);
// "http://" + host + ":" + port + "/" from entry "http" of section "main".
bool makewebhost(string_t& host);
// 0 the local machine, 1 another host (also when it cannot be told), 2 one
// of the listings servers.
xword_t identhost();
bool islocalhost();
// The running program file lies on a disc drive.
bool isoncd();
// Adds "tolvane.cfg" of the folder to cfg. The file is opened exclusively,
// so the process's readers take turns under the cache's lock: two threads
// reading it at once would otherwise see one of them fail.
bool loadsettings(const path_t& folder, brm::config_t& cfg);

// For tests: the folder taken as the running program's in place of the
// real one, until initglobals.
void sethomehook(const path_t& folder);

} // namespace dirdb
