// How many threads of this process sleep, right now, in a wait of one
// descriptor (a waker alone) of at least a given length: what a test reads
// to know that a server has gone into its long wait, so that only a wake
// can end that wait early. Read from /proc, where the kernel shows the
// system call each thread is blocked in and its arguments.
#pragma once

#include <sys/syscall.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace brm {

inline int longwaiters(long atleastms)
{
    int found = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream in(task.path() / "syscall");
        std::string line;
        if (!std::getline(in, line))
            continue;
        std::istringstream fields(line);
        long number = -1;
        std::string fds, count, timeout;
        if (!(fields >> number >> fds >> count >> timeout) || std::stoul(count, nullptr, 16) != 1)
            continue;
        long ms = -1;
#ifdef SYS_poll
        if (number == SYS_poll)
            ms = long(std::stoul(timeout, nullptr, 16));
#endif
        // Where poll is ppoll, its time-out is a timespec of this process.
        if (number == SYS_ppoll && std::stoul(timeout, nullptr, 16) != 0) {
            const auto* ts = reinterpret_cast<const timespec*>(std::stoul(timeout, nullptr, 16));
            ms = long(ts->tv_sec * 1000 + ts->tv_nsec / 1000000);
        }
        found += ms >= atleastms;
    }
    return found;
}

// Waits up to limitms for at least count such threads; true once there are.
inline bool awaitlongwaiters(int count, long atleastms, int limitms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitms);
    while (longwaiters(atleastms) < count) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace brm
