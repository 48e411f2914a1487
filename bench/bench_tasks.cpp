// Speed of the task switch: one round trip (there and back) between the
// benchmark's own context and a task, set beside the C library's
// swapcontext, which also saves the signal mask with a system call.
#include "brumel/platform/ostsk.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ucontext.h>

namespace {

struct pair_s {
    brm::buffer_t main, task;
};

pair_s* g_pair = nullptr;

void bounce(void*)
{
    for (;;)
        brm::os_switchstack(g_pair->task, g_pair->main);
}

void noexit(void*)
{
    std::abort();
}

void BM_TaskSwitchRoundTrip(benchmark::State& state)
{
    pair_s p;
    g_pair = &p;
    if (!brm::os_preparestack(nullptr, noexit, noexit, 0, p.main) ||
        !brm::os_preparestack(nullptr, bounce, noexit, brm::os_minstack, p.task)) {
        state.SkipWithError("no stack");
        return;
    }
    for (auto _ : state)
        brm::os_switchstack(p.main, p.task);
    brm::os_freestack(p.task);
}
BENCHMARK(BM_TaskSwitchRoundTrip);

ucontext_t g_mainctx, g_taskctx;

void ubounce()
{
    for (;;)
        swapcontext(&g_taskctx, &g_mainctx);
}

void BM_SwapcontextRoundTrip(benchmark::State& state)
{
    static char stack[brm::os_minstack];
    getcontext(&g_taskctx);
    g_taskctx.uc_stack.ss_sp = stack;
    g_taskctx.uc_stack.ss_size = sizeof stack;
    g_taskctx.uc_link = nullptr;
    makecontext(&g_taskctx, ubounce, 0);
    for (auto _ : state)
        swapcontext(&g_mainctx, &g_taskctx);
}
BENCHMARK(BM_SwapcontextRoundTrip);

} // namespace
