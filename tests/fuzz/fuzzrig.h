// The rig of a fuzz target that holds servers and engines: made by the
// first input, deleted on a framework thread as the main thread's
// thread_local objects end, which exit runs before it destroys any static.
// The framework makes many of its process-wide objects on first use (the
// catalogue of named objects, the samples of the types an input names);
// those first used after the rig was made are destroyed before a teardown
// registered with atexit then would run, and would be reached by it half
// gone. So the teardown looks first at a static made after the rig, and
// ends the process saying so when that one is gone: a seed run shows a
// teardown that came too late, where the use of a destroyed object might
// pass unseen.
#pragma once

#include "support/threads.h"

#include <cstdio>
#include <cstdlib>

namespace brm {

namespace fuzzrig_detail {

// Alive from after the rig was made until exit destroys the statics made
// since then.
inline bool later = false;

struct later_s {
    later_s() { later = true; }
    ~later_s() { later = false; }
};

} // namespace fuzzrig_detail

template <class R>
R& fuzzrig()
{
    static R* rig = nullptr;
    if (!rig) {
        rig = new R;
        static thread_local tlsend_t end{[] {
            if (!fuzzrig_detail::later) {
                std::fputs("the fuzz rig is torn down after exit destroyed the statics made since it\n", stderr);
                std::abort();
            }
            asthread([] { delete rig; });
            rig = nullptr;
        }};
    }
    static fuzzrig_detail::later_s madeafter;
    return *rig;
}

} // namespace brm
