// ostsk: task stacks and the context switch on x86-64 Linux: stacks are
// anonymous mappings with a PROT_NONE guard page; the switch is a few
// instructions of assembly with no system call. Under AddressSanitizer every
// switch tells the sanitizer which stack it moves to, so its view of the
// stack stays right.
#include "brumel/platform/ostsk.h"

#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define BRM_TSK_ASAN 1
#endif

extern "C" {
// The switch: saves the callee-saved state on the running stack, stores the
// stack pointer in *save and continues on the stack at load.
__attribute__((visibility("hidden"))) void brm_os_swapctx(void** save, void* load);
// Where a fresh task's first frame returns to.
__attribute__((visibility("hidden"))) void brm_os_taskstart();
__attribute__((visibility("hidden"), noreturn)) void brm_os_taskenter(void* task, brm::taskproc_t entry,
                                                                      brm::taskproc_t exit) noexcept;
}

asm(R"(
    .pushsection .text
    .globl brm_os_swapctx
    .hidden brm_os_swapctx
    .type brm_os_swapctx, @function
brm_os_swapctx:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    pushfq
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popfq
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size brm_os_swapctx, .-brm_os_swapctx

    .globl brm_os_taskstart
    .hidden brm_os_taskstart
    .type brm_os_taskstart, @function
brm_os_taskstart:
    movq %r13, %rdi
    movq %r12, %rsi
    movq %r14, %rdx
    call brm_os_taskenter
    ud2
    .size brm_os_taskstart, .-brm_os_taskstart
    .popsection
)");

void brm_os_taskenter(void* task, brm::taskproc_t entry, brm::taskproc_t exit) noexcept
{
#ifdef BRM_TSK_ASAN
    __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
    entry(task);
    exit(task);
    std::abort();
}

namespace brm {

namespace {

constexpr ucard_t guard_page = 4096;

// The record a stack buffer holds (see the table in ostsk.h).
struct stackrec_t {
    void* sp;
    word1_t* low;
    ucard_t size;
    ucard_t mapped;
};

stackrec_t* recordof(buffer_t& stack)
{
    if (!stack.hasdata() || stack.getsize() < sizeof(stackrec_t))
        return nullptr;
    return reinterpret_cast<stackrec_t*>(stack.getptr());
}

const stackrec_t* recordof(const buffer_t& stack)
{
    if (!stack.hasdata() || stack.getsize() < sizeof(stackrec_t))
        return nullptr;
    return reinterpret_cast<const stackrec_t*>(stack.gethdl());
}

ucard_t mappedlength(const stackrec_t& rec)
{
    return (rec.size + guard_page - 1) / guard_page * guard_page + guard_page;
}

// Frame addresses, not addresses of locals: a sanitizer may keep locals
// off the stack.
__attribute__((noinline)) bool deeperisabove(const void* outer)
{
    return __builtin_frame_address(0) > outer;
}

// Bounds of the calling thread's own stack, for the sanitizer's view of it.
void threadstack(stackrec_t& rec)
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return;
    void* low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0) {
        rec.low = static_cast<word1_t*>(low);
        rec.size = size;
    }
    pthread_attr_destroy(&attr);
}

void* firstframe(word1_t* top, void* task, taskproc_t entry, taskproc_t exit)
{
    xword_t mxcsr = 0;
    word2_t fcw = 0;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    asm volatile("fnstcw %0" : "=m"(fcw));
    const ucard_t flags = __builtin_ia32_readeflags_u64();
    word1_t* sp = top - os_firstframe;
    std::memset(sp, 0, os_firstframe);
    const ucard_t words[] = {
        0,                                            // MXCSR and x87 word, below
        flags,                                        // flags
        0,                                            // r15
        reinterpret_cast<ucard_t>(exit),              // r14
        reinterpret_cast<ucard_t>(task),              // r13
        reinterpret_cast<ucard_t>(entry),             // r12
        0,                                            // rbx
        0,                                            // rbp
        reinterpret_cast<ucard_t>(&brm_os_taskstart), // return address
    };
    std::memcpy(sp, words, sizeof words);
    std::memcpy(sp, &mxcsr, sizeof mxcsr);
    std::memcpy(sp + 4, &fcw, sizeof fcw);
    return sp;
}

} // namespace

bool os_stackgrowsup()
{
    return deeperisabove(__builtin_frame_address(0));
}

bool os_preparestack(void* task, taskproc_t entry, taskproc_t exit, xword_t size, buffer_t& stack)
{
    os_freestack(stack);
    if (os_stackgrowsup())
        return false;
    stackrec_t rec{nullptr, nullptr, 0, 0};
    if (size == 0) {
        threadstack(rec);
    } else {
        const ucard_t want = size <= os_minstack ? os_minstack : size;
        rec.size = (want + os_stackgrain - 1) / os_stackgrain * os_stackgrain;
        const ucard_t length = mappedlength(rec);
        void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (base == MAP_FAILED)
            return false;
        if (mprotect(base, guard_page, PROT_NONE) != 0) {
            munmap(base, length);
            return false;
        }
        word1_t* top = static_cast<word1_t*>(base) + length;
        rec.low = top - rec.size;
        rec.mapped = 1;
        rec.sp = firstframe(top, task, entry, exit);
    }
    word1_t* p = stack.allocate(sizeof rec, true);
    std::memcpy(p, &rec, sizeof rec);
    return true;
}

bool os_switchstack(buffer_t& from, buffer_t& to)
{
    stackrec_t* const save = recordof(from);
    stackrec_t* const load = recordof(to);
    if (!save || !load || !load->sp || save == load)
        return false;
#ifdef BRM_TSK_ASAN
    void* fake = nullptr;
    __sanitizer_start_switch_fiber(&fake, load->low, load->size);
#endif
    brm_os_swapctx(&save->sp, load->sp);
#ifdef BRM_TSK_ASAN
    __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
    return true;
}

ucard_t os_getstackspace(const buffer_t& stack)
{
    const stackrec_t* const rec = recordof(stack);
    if (!rec || !rec->sp || !rec->low)
        return 0;
    return static_cast<ucard_t>(static_cast<const word1_t*>(rec->sp) - rec->low);
}

void os_freestack(buffer_t& stack)
{
    const stackrec_t* const rec = recordof(stack);
    if (rec && rec->mapped) {
#ifdef BRM_TSK_ASAN
        // The sanitizer's shadow of a stack outlives its mapping; a later
        // mapping at the same address must not inherit stale poison.
        __asan_unpoison_memory_region(rec->low, rec->size);
#endif
        const ucard_t length = mappedlength(*rec);
        munmap(rec->low + rec->size - length, length);
    }
    stack.deallocate();
}

} // namespace brm
