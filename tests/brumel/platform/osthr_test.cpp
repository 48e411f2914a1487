// Tests of the platform thread services: serial numbers and wake events.
#include "brumel/platform/osthr.h"
#include "brumel/platform/osthrkeep.h"
#include "brumel/platform/osclock.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <signal.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace brm {

namespace {

ucard_t uptime()
{
    ucard_t now = 0;
    os_getuptime(now);
    return now;
}

// Counts the objects of its kind made and ended.
struct counted_s {
    static inline std::atomic<int> made{0};
    static inline std::atomic<int> ended{0};
    int uses = 0;
    counted_s() { ++made; }
    counted_s(const counted_s&) = delete;
    counted_s& operator=(const counted_s&) = delete;
    ~counted_s() { ++ended; }
};

} // namespace

TEST(PlatformThreads, SerialNumbersAreUniqueAcrossThreadsAndStablePerThread)
{
    constexpr int threads = 8;
    constexpr int draws = 1000;
    std::vector<std::vector<xword_t>> drawn(threads);
    std::vector<xword_t> own(threads);
    std::vector<int> stable(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            own[t] = os_getthreadserial();
            for (int i = 0; i < draws; ++i)
                drawn[t].push_back(os_newserial());
            stable[t] = os_getthreadserial() == own[t];
        });
    for (std::thread& th : pool)
        th.join();

    std::set<xword_t> seen;
    for (int t = 0; t < threads; ++t) {
        EXPECT_TRUE(stable[t]) << "thread " << t << " kept its serial";
        EXPECT_TRUE(seen.insert(own[t]).second) << "thread serial " << own[t] << " given twice";
        for (xword_t s : drawn[t])
            EXPECT_TRUE(seen.insert(s).second) << "serial " << s << " given twice";
    }
    EXPECT_EQ(seen.count(0u), 0u) << "0 marks a free lock word";
    EXPECT_EQ(seen.count(0xFFFFFFFFu), 0u) << "all ones marks a trashed lock word";
    EXPECT_NE(os_getthreadserial(), own[0]) << "the main thread has a serial of its own";
}

// What a thread asks to run at its end has run, the latest first, by the
// time a join on it returns; a thread the framework did not start is
// refused, as is a ninth.
TEST(PlatformThreads, WhatAThreadRunsAtItsEndIsDoneWhenItsJoinReturns)
{
    static std::vector<int> order;
    order.clear();
    std::vector<bool> taken;
    fnthread_t t([&] {
        taken.push_back(os_atthreadend([] { order.push_back(1); }));
        taken.push_back(os_atthreadend([] { order.push_back(2); }));
        for (int i = 2; i < 9; ++i)
            taken.push_back(os_atthreadend([] { order.push_back(0); }));
        EXPECT_TRUE(order.empty()) << "nothing runs before the end";
    });
    ASSERT_TRUE(t.execute());
    t.join();
    EXPECT_EQ(taken, std::vector<bool>({true, true, true, true, true, true, true, true, false}));
    EXPECT_EQ(order, std::vector<int>({0, 0, 0, 0, 0, 0, 2, 1}));
    bool outside = true;
    std::thread([&] { outside = os_atthreadend([] {}); }).join();
    EXPECT_FALSE(outside) << "a thread the framework did not start";
}

// The end hooks run while the thread still reads as running, so no join can
// have returned before they are done.
TEST(PlatformThreads, AThreadsEndHooksRunBeforeItReadsAsEnded)
{
    static fnthread_t* ending = nullptr;
    static bool coldinhook = true;
    coldinhook = true;
    fnthread_t t([] { EXPECT_TRUE(os_atthreadend([] { coldinhook = ending->iscold(); })); });
    ending = &t;
    ASSERT_TRUE(t.execute());
    t.join();
    EXPECT_FALSE(coldinhook) << "the hook ran once the thread read as ended, when its joiners may wake";
}

// What a thread keeps is made on its first use, once, and ended whole, once:
// on a thread the framework started by the time a join on it returns, on
// any other with its thread_local objects, which a join there waits for.
TEST(PlatformThreads, WhatAThreadKeepsIsMadeOnceAndEndedWholeByItsJoin)
{
    struct row_s {
        const char* why;
        void (*run)(const std::function<void()>& body); // on a new thread, joined
    };
    const row_s rows[] = {
        {"a thread the framework started",
         [](const std::function<void()>& body) {
             fnthread_t t(body);
             ASSERT_TRUE(t.execute());
             t.join();
         }},
        {"a thread it did not start", [](const std::function<void()>& body) { std::thread(body).join(); }},
    };
    for (const row_s& row : rows) {
        counted_s::made = counted_s::ended = 0;
        std::promise<int> localsended;
        std::future<int> endedthen = localsended.get_future();
        int uses = 0;
        int endedbyjoin = -1;
        row.run([&] {
            thread_local tlsend_t last; // made before the keep, so ends after it
            last.fn = [&] { localsended.set_value(counted_s::ended); };
            ++threadkeep_tt<counted_s>::mine().uses;
            uses = ++threadkeep_tt<counted_s>::mine().uses;
        });
        endedbyjoin = counted_s::ended;
        ASSERT_EQ(endedthen.wait_for(std::chrono::seconds(20)), std::future_status::ready) << row.why;
        EXPECT_EQ(uses, 2) << row.why << ": one object for the thread";
        EXPECT_EQ(counted_s::made, 1) << row.why;
        EXPECT_EQ(endedbyjoin, 1) << row.why << ": ended by the time the join returns";
        EXPECT_EQ(endedthen.get(), 1) << row.why << ": and not again with the thread_local objects";
    }
}

// Every thread starts with its own zeroed copy of each loaded object's
// thread-local storage: what the framework keeps there is paid by every
// server and session thread, in use or not.
TEST(PlatformThreads, TheFrameworksThreadLocalStorageIsSmall)
{
    // The object that holds the framework's code, whether a shared library
    // or linked into the program.
    struct seen_s {
        uintptr_t code = 0;
        std::string name;
        size_t bytes = 0;
        bool found = false;
    } seen;
    seen.code = reinterpret_cast<uintptr_t>(&os_newserial);
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto& s = *static_cast<seen_s*>(data);
            const auto holds = [&](const ElfW(Phdr)& h) {
                const uintptr_t from = info->dlpi_addr + h.p_vaddr;
                return h.p_type == PT_LOAD && s.code >= from && s.code < from + h.p_memsz;
            };
            if (std::none_of(info->dlpi_phdr, info->dlpi_phdr + info->dlpi_phnum, holds))
                return 0;
            s.found = true;
            s.name = info->dlpi_name ? info->dlpi_name : "";
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i)
                if (info->dlpi_phdr[i].p_type == PT_TLS)
                    s.bytes += info->dlpi_phdr[i].p_memsz;
            return 1;
        },
        &seen);
    ASSERT_TRUE(seen.found);
    EXPECT_LE(seen.bytes, 4096u) << seen.name;
}

// A console signal goes to a thread the program started itself, never to
// one the framework started: that one blocks them from its first
// instruction, and the thread that started it has its own mask back.
TEST(PlatformThreads, ThreadsTheFrameworkStartsNeverTakeAConsoleSignal)
{
    sigset_t before, inside, after;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &before), 0);
    sigemptyset(&inside);
    fnthread_t t([&] { pthread_sigmask(SIG_BLOCK, nullptr, &inside); });
    ASSERT_TRUE(t.execute());
    t.join();
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &after), 0);
    for (const int signo : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signo));
        EXPECT_EQ(sigismember(&inside, signo), 1) << "blocked in the started thread";
        EXPECT_EQ(sigismember(&after, signo), sigismember(&before, signo)) << "the starter's own mask";
    }
}

TEST(PlatformThreads, WakeEventKeepsASignalGivenBeforeTheSleep)
{
    struct row {
        bool timed;
        const char* why;
    };
    const row rows[] = {{false, "untimed"}, {true, "with a deadline far off"}};
    for (const row& r : rows) {
        wakeevent_t event;
        const xword_t seen = event.getgeneration();
        event.signal();
        if (r.timed)
            EXPECT_TRUE(event.await(seen, uptime() + 60000)) << r.why;
        else
            event.await(seen);
        EXPECT_NE(event.getgeneration(), seen) << r.why;
    }
}

TEST(PlatformThreads, WakeEventWaitEndsAtItsDeadlineWithoutASignal)
{
    wakeevent_t event;
    const xword_t seen = event.getgeneration();
    const ucard_t deadline = uptime() + 30;
    EXPECT_FALSE(event.await(seen, deadline));
    EXPECT_GE(uptime(), deadline) << "not before the deadline";
    EXPECT_FALSE(event.await(seen, 0)) << "a deadline already past answers at once";
}

TEST(PlatformThreads, WakeEventWakesEverySleeperOnAnotherThread)
{
    constexpr int sleepers = 4;
    wakeevent_t event;
    wakeevent_t ready;
    std::atomic<int> waiting{0};
    std::atomic<int> woken{0};
    const xword_t seen = event.getgeneration();
    std::vector<std::thread> pool;
    for (int i = 0; i < sleepers; ++i)
        pool.emplace_back([&] {
            waiting.fetch_add(1);
            ready.signal();
            if (event.await(seen, uptime() + 60000))
                woken.fetch_add(1);
        });
    // Wait on the ready event until every sleeper has announced itself.
    for (;;) {
        const xword_t g = ready.getgeneration();
        if (waiting.load() == sleepers)
            break;
        ASSERT_TRUE(ready.await(g, uptime() + 60000)) << "the sleepers started";
    }
    event.signal();
    for (std::thread& th : pool)
        th.join();
    EXPECT_EQ(woken.load(), sleepers);
}

} // namespace brm
