// The size of the suites that could run for ever: crash injection over
// every workload, long model runs, scale runs. `make test` runs them at a
// size that fits a small machine; TOLVANE_LONG=1 in the environment runs
// them at full size. Their seeds are drawn afresh on every run (and
// printed), so the short runs of CI still add up to wide coverage.
#pragma once

#include <cstdlib>
#include <cstring>

namespace brm {

// Whether TOLVANE_LONG=1 asks for the full size.
inline bool longrun()
{
    const char* v = std::getenv("TOLVANE_LONG");
    return v && std::strcmp(v, "1") == 0;
}

// n at full size, short otherwise.
template <class T>
inline T longor(T n, T shortn)
{
    return longrun() ? n : shortn;
}

} // namespace brm
