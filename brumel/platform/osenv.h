// osenv: the process environment for the framework's properties and
// environments, and the process's own facts. Names and values are UTF-8
// texts. The environment is shared by every thread and these calls take no
// lock: callers must not read or write it from two threads at once.
// Nothing raises.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace brm {

using os_envvar_t = std::pair<std::string, std::string>; // name, value

// One variable. Reading: false, value untouched, for an empty name or an
// unset variable. Writing: an empty value removes the variable; false for an
// empty name, a name holding "=" after its first character, or a refusal.
bool os_getenvvar(const std::string& name, std::string& value);
bool os_setenvvar(const std::string& name, const std::string& value);

// The whole environment in the system's order. An entry's name ends at the
// first "=" that is not its first character; the value is the rest.
std::vector<os_envvar_t> os_loadenviron();

// Makes the process environment the given one and answers the number of
// failures (0: done). Entries with an empty name or value are left out, so
// those variables end removed. The change is applied as a difference: first
// every wanted variable is set, then the others are removed, so the process
// never stands with a half-cleared environment; when any wanted variable
// cannot be set, nothing is removed.
size_t os_saveenviron(const std::vector<os_envvar_t>& env);

// The process id, asked of the system once and again only in the child of
// a fork: the locks ask for it at every turn. Safe from any thread.
uint32_t os_getpid();

} // namespace brm
