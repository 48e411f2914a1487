// The heap bytes a process has handed out and not taken back: the
// sanitizer's own allocator counts them in a sanitized build, the C
// library's otherwise.
#pragma once

#include <malloc.h>

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BRM_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BRM_TEST_SANITIZED 1
#endif
#ifdef BRM_TEST_SANITIZED
// The sanitizers' allocator interface (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace brm {

inline size_t heapinuse()
{
#ifdef BRM_TEST_SANITIZED
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

} // namespace brm
