// osenv: the Linux process environment (see osenv.h).
#include "brumel/platform/osenv.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

// The C library's array of "name=value" texts, ended by a null pointer.
extern char** environ;

namespace brm {

namespace {

// The rule of the entry names: "=" may open a name but never continue it.
bool goodname(const std::string& name) { return !name.empty() && name.find('=', 1) == std::string::npos; }

// The process id once read; 0 until then, and again in a forked child.
std::atomic<uint32_t> knownpid{0};

// Runs in the child right after a fork, where the stored id is still the parent's; a plain atomic
// store is all it does.
void forgetpid() { knownpid.store(0, std::memory_order_relaxed); }

} // namespace

uint32_t os_getpid()
{
    static std::once_flag registered;
    // The handler is registered before an id is first stored, so a later fork cannot leave the
    // parent's id in the child.
    std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, forgetpid); });
    // Relaxed order is enough: threads that race here read and store the same number.
    uint32_t pid = knownpid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = uint32_t(::getpid());
        knownpid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

bool os_getenvvar(const std::string& name, std::string& value)
{
    if (name.empty())
        return false;
    const char* v = std::getenv(name.c_str());
    if (!v)
        return false;
    value = v;
    return true;
}

bool os_setenvvar(const std::string& name, const std::string& value)
{
    if (!goodname(name))
        return false;
    if (value.empty())
        return ::unsetenv(name.c_str()) == 0;
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

std::vector<os_envvar_t> os_loadenviron()
{
    std::vector<os_envvar_t> out;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        // The search starts at 1, so "=C:=x" splits into "=C:" and "x".
        std::string::size_type eq = entry.find('=', 1);
        if (eq == std::string::npos)
            out.emplace_back(entry, std::string());
        else
            out.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return out;
}

size_t os_saveenviron(const std::vector<os_envvar_t>& env)
{
    // Of entries with the same name the last one wins.
    std::map<std::string, std::string> wanted;
    for (const os_envvar_t& v : env)
        if (!v.first.empty() && !v.second.empty())
            wanted[v.first] = v.second;
    size_t failures = 0;
    for (const auto& [name, value] : wanted) {
        std::string now;
        // Variables that already hold their value are not written again.
        if (os_getenvvar(name, now) && now == value)
            continue;
        if (!os_setenvvar(name, value))
            ++failures;
    }
    if (failures != 0)
        return failures;
    // The loop runs over a copy, because each removal changes environ itself.
    for (const os_envvar_t& v : os_loadenviron())
        if (!v.first.empty() && wanted.count(v.first) == 0 && !os_setenvvar(v.first, std::string()))
            ++failures;
    return failures;
}

} // namespace brm
