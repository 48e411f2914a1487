// osthrkeep: what a thread keeps for itself between calls (a scratch file,
// lines made once a second, a sample value), made on the thread's first
// use and let go whole at its end. Built on os_atthreadend of osthr; used
// by the framework and the program wherever a thread_local would otherwise
// hold a framework object.
#pragma once

#include "brumel/platform/osthr.h"

#include <optional>

namespace brm {

// One T a thread. On a thread the framework started, the T ends before the
// thread's joiners wake, so the thread_local that holds it is empty by the
// time it ends, after a join has returned and perhaps while the process
// takes the framework down: it touches nothing then. On any other thread
// (or past the end hooks a thread may ask for) that thread_local ends the
// T itself. A T asked for again after its end, by what runs later at the
// thread's end, is made anew and ended the same way. T's destructor must
// not ask for its own keep.
template <class T>
class threadkeep_tt {
public:
    threadkeep_tt() = delete;

    // The calling thread's T, made on its first call.
    static T& mine()
    {
        if (!t_kept) {
            t_kept.emplace();
            os_atthreadend(&letgo);
        }
        return *t_kept;
    }

private:
    static void letgo() { t_kept.reset(); }

    static thread_local std::optional<T> t_kept;
};

template <class T>
thread_local std::optional<T> threadkeep_tt<T>::t_kept;

} // namespace brm
