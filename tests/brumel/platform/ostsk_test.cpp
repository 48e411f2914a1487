// Tests of task stacks and the context switch: stack sizes and free space,
// the first entry and the fall into the exit routine, the survival of every
// callee-saved register and the floating-point control state across many
// switches, and the guard page under a stack.
#include "brumel/platform/ostsk.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <string>
#include <vector>

// Loads rbx, rbp, r12-r15, MXCSR and the x87 control word from in[0..7],
// calls fn (arg) and stores the same eight into out[0..7]; the caller's
// registers are kept.
extern "C" void brm_test_probe(void (*fn)(void*), void* arg, const brm::ucard_t* in, brm::ucard_t* out);

// The seven pushes and the return address take 64 bytes, which leaves the stack aligned to 16 at
// the call, as the System V ABI asks. The last push keeps out, because fn may overwrite rcx; it is
// read back from the stack top after the call. The general registers are popped again, but MXCSR
// and the x87 control word stay as fn left them, so callers run restorecontrol when they are done.
asm(R"(
    .pushsection .text
    .globl brm_test_probe
    .type brm_test_probe, @function
brm_test_probe:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    pushq %rcx
    movq %rdi, %rax
    movq %rsi, %rdi
    movq 0(%rdx), %rbx
    movq 8(%rdx), %rbp
    movq 16(%rdx), %r12
    movq 24(%rdx), %r13
    movq 32(%rdx), %r14
    movq 40(%rdx), %r15
    ldmxcsr 48(%rdx)
    fldcw 56(%rdx)
    call *%rax
    movq (%rsp), %rcx
    movq %rbx, 0(%rcx)
    movq %rbp, 8(%rcx)
    movq %r12, 16(%rcx)
    movq %r13, 24(%rcx)
    movq %r14, 32(%rcx)
    movq %r15, 40(%rcx)
    stmxcsr 48(%rcx)
    fnstcw 56(%rcx)
    popq %rcx
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size brm_test_probe, .-brm_test_probe
    .popsection
)");

namespace brm {

namespace {

// Also bounds the round number that pattern mixes in: below 1024 it touches only the low ten bits
// of a value.
constexpr int rounds = 1000;
constexpr xword_t default_mxcsr = 0x1F80;
constexpr word2_t default_fcw = 0x037F;

// The lowest usable address of a stack record.
const word1_t* lowof(const buffer_t& stack)
{
    // Reads the pointer stored at byte 8 of the record, so it depends on the record's layout and
    // must change with it. memcpy is used because the record is plain bytes.
    const word1_t* low = nullptr;
    std::memcpy(&low, stack.gethdl() + 8, sizeof low);
    return low;
}

void restorecontrol()
{
    // Needed after the last probe on each side, since the probe leaves its unusual rounding and
    // precision in force for any floating-point code that follows.
    const xword_t mxcsr = default_mxcsr;
    const word2_t fcw = default_fcw;
    asm volatile("ldmxcsr %0" : : "m"(mxcsr));
    asm volatile("fldcw %0" : : "m"(fcw));
}

// Two contexts of one thread: the test's own and one task.
struct pair_s {
    // Each record receives the running context when its side switches away and is read when it is
    // resumed. Both sides run on one thread and never at the same time, so the fields below need
    // no lock.
    buffer_t main, task;
    std::vector<std::string> trace;
    int mismatches = 0;
    double third = 0; // the task's 1/3, rounded up
};

// Stands in where a routine must not be reached: a stack that is never entered, or a task that has
// to park itself instead of returning. Getting here ends the process.
void noexit(void*)
{
    std::abort();
}

// Called by the probe on the task's stack. It returns only once the other side switches back, so
// the probe's register values have to live through the whole round trip.
void tomain(void* pair)
{
    pair_s& q = *static_cast<pair_s*>(pair);
    os_switchstack(q.task, q.main);
}

void totask(void* pair)
{
    pair_s& q = *static_cast<pair_s*>(pair);
    os_switchstack(q.main, q.task);
}

// in[k] of a side in a round; each side and round has its own values, so a
// register that comes back from the other side or an older round shows.
void pattern(int side, int round, ucard_t* in)
{
    // The factor is 1 to 6 on side 0 and 9 to 14 on side 1, repeated in every byte: k = 0 gives
    // 0x0101... on one side and 0x0909... on the other. The upper bytes thus tell register and
    // side, and the round changes the low bits.
    for (int k = 0; k < 6; ++k)
        in[k] = (0x0101010101010101ull * static_cast<ucard_t>(k + 1 + 8 * side)) ^ static_cast<ucard_t>(round);
    in[6] = side == 0 ? 0x5F80 : 0x3F80; // MXCSR: round up; round down
    in[7] = side == 0 ? 0x0F7F : 0x007F; // x87: extended precision chopping; single precision
}

} // namespace

TEST(PlatformTaskStacks, SizesAreRoundedAndFreeSpaceIsBelowTheFirstFrame)
{
    struct row_s {
        xword_t asked;
        ucard_t space;
        const char* why;
    };
    // The expected space is the rounded size less the first frame. Rounding goes up to a multiple
    // of 32: 0x50011 is 17 bytes past 0x50000 and becomes 0x50020.
    const row_s rows[] = {
        {1, os_minstack - os_firstframe, "a tiny stack becomes the smallest stack"},
        {os_minstack, os_minstack - os_firstframe, "the smallest stack is kept"},
        {os_minstack + 1, os_minstack + 32 - os_firstframe, "one byte more rounds up to the granule"},
        {0x50000, 0x50000 - os_firstframe, "a multiple of the granule is kept"},
        {0x50011, 0x50020 - os_firstframe, "a larger size rounds up to the granule"},
    };
    for (const row_s& row : rows) {
        buffer_t stack;
        ASSERT_TRUE(os_preparestack(nullptr, noexit, noexit, row.asked, stack)) << row.why;
        EXPECT_EQ(os_getstackspace(stack), row.space) << row.why;
        os_freestack(stack);
        EXPECT_FALSE(stack.hasdata()) << row.why;
        EXPECT_EQ(os_getstackspace(stack), 0u) << row.why;
    }
}

TEST(PlatformTaskStacks, TheThreadsOwnStackCannotBeResumedBeforeItWasSaved)
{
    EXPECT_FALSE(os_stackgrowsup());
    buffer_t own, fresh, empty;
    // A size of 0 makes a record for the stack the thread already runs on. It has no saved stack
    // pointer until the first switch away from it, so its free space reads as 0.
    ASSERT_TRUE(os_preparestack(nullptr, noexit, noexit, 0, own));
    EXPECT_EQ(os_getstackspace(own), 0u) << "nothing saved yet";
    EXPECT_FALSE(os_switchstack(fresh, own)) << "never saved: no stack pointer to resume";
    ASSERT_TRUE(os_preparestack(nullptr, noexit, noexit, 1, fresh));
    // A refused switch returns false on the same stack; had either of these gone through, noexit
    // would have ended the process.
    EXPECT_FALSE(os_switchstack(empty, fresh)) << "no record to save the running context in";
    EXPECT_FALSE(os_switchstack(fresh, empty)) << "no record to resume";
    os_freestack(fresh);
}

TEST(PlatformTaskStacks, FirstSwitchEntersTheEntryRoutineAndItsReturnFallsIntoTheExitRoutine)
{
    static pair_s* current = nullptr;
    pair_s p;
    current = &p;
    // The lambdas capture nothing, so they convert to plain function pointers; that is why the
    // pair to compare with is held in a static.
    const auto entry = [](void* task) {
        pair_s& q = *static_cast<pair_s*>(task);
        q.trace.push_back(task == current ? "entry with the task" : "entry with another argument");
        os_switchstack(q.task, q.main);
        q.trace.push_back("entry resumed");
    };
    const auto exit = [](void* task) {
        pair_s& q = *static_cast<pair_s*>(task);
        q.trace.push_back(task == current ? "exit with the task" : "exit with another argument");
        // The exit routine has nothing to return to, so it parks for good; the abort after it is
        // reached only if somebody resumes the task once more.
        os_switchstack(q.task, q.main);
        std::abort();
    };
    ASSERT_TRUE(os_preparestack(nullptr, noexit, noexit, 0, p.main));
    ASSERT_TRUE(os_preparestack(&p, entry, exit, 0x40000, p.task));
    p.trace.push_back("start");
    ASSERT_TRUE(os_switchstack(p.main, p.task));
    p.trace.push_back("back once");
    EXPECT_GT(os_getstackspace(p.main), 0u) << "the test's own context was saved on its stack";
    // Measured while the task is parked inside entry. The frames of entry and of the switch lie
    // below the first frame, so less must be free than on a fresh stack.
    const ucard_t parked = os_getstackspace(p.task);
    EXPECT_LT(parked, 0x40000u - os_firstframe) << "the task stopped deeper than its first frame";
    ASSERT_TRUE(os_switchstack(p.main, p.task));
    p.trace.push_back("back twice");
    const std::vector<std::string> expected = {
        "start", "entry with the task", "back once", "entry resumed", "exit with the task", "back twice",
    };
    EXPECT_EQ(p.trace, expected);
    // The exit routine's frame is still on this stack and is dropped without unwinding. That loses
    // nothing here, as it holds only a reference and a pointer; an object with a destructor would
    // not be destroyed.
    os_freestack(p.task);
}

TEST(PlatformTaskStacks, CalleeSavedRegistersAndControlWordsSurviveAThousandSwitches)
{
    static pair_s* current = nullptr;
    pair_s p;
    current = &p;
    const auto task = [](void*) {
        pair_s& q = *current;
        ucard_t in[8], out[8];
        for (int i = 0; i < rounds; ++i) {
            pattern(1, i, in);
            std::fill(out, out + 8, 0);
            // Loads this side's values, switches to the test and comes back a round later, so the
            // test has meanwhile run with its own values in the same registers.
            brm_test_probe(tomain, &q, in, out);
            // The probe stores only four bytes of MXCSR and two of the x87 control word into these
            // eight-byte slots.
            out[6] &= 0xFFFFFFFF;
            out[7] &= 0xFFFF;
            q.mismatches += !std::equal(in, in + 8, out);
        }
        restorecontrol();
        // The task has to park here: returning from it would fall into noexit and abort.
        os_switchstack(q.task, q.main);
    };
    ASSERT_TRUE(os_preparestack(nullptr, noexit, noexit, 0, p.main));
    ASSERT_TRUE(os_preparestack(&p, task, noexit, 0x40000, p.task));
    ucard_t in[8], out[8];
    int mismatches = 0;
    for (int i = 0; i < rounds; ++i) {
        pattern(0, i, in);
        std::fill(out, out + 8, 0);
        brm_test_probe(totask, &p, in, out);
        out[6] &= 0xFFFFFFFF;
        out[7] &= 0xFFFF;
        mismatches += !std::equal(in, in + 8, out);
    }
    restorecontrol();
    // The task runs one step behind: the test's switch in round i lets it check its round i - 1
    // and start round i. After the loop its round 999 is still open, and this extra switch closes
    // it.
    ASSERT_TRUE(os_switchstack(p.main, p.task)) << "the task checks its last round";
    EXPECT_EQ(mismatches, 0) << "the test's side";
    EXPECT_EQ(p.mismatches, 0) << "the task's side";
    os_freestack(p.task);
}

TEST(PlatformTaskStacks, RoundingModesAndLocalValuesOfEachSideSurviveSwitches)
{
    static pair_s* current = nullptr;
    pair_s p;
    current = &p;
    const auto task = [](void*) {
        pair_s& q = *current;
        std::fesetround(FE_UPWARD);
        // volatile keeps the division at run time; a quotient worked out by the compiler would not
        // follow the rounding mode just set.
        volatile double three = 3.0;
        q.third = 1.0 / three;
        double kept = 0.25;
        for (int i = 0; i < rounds; ++i) {
            // kept rises by exactly 1 a round, 0.25, 1.25, 2.25 and so on. These sums are exact in
            // binary, so the rounding mode cannot disturb the comparison.
            q.mismatches += std::fegetround() != FE_UPWARD || 1.0 / three != q.third || kept != 0.25 + i;
            kept += 1.0;
            os_switchstack(q.task, q.main);
        }
        std::fesetround(FE_TONEAREST);
        os_switchstack(q.task, q.main);
    };
    ASSERT_TRUE(os_preparestack(nullptr, noexit, noexit, 0, p.main));
    ASSERT_TRUE(os_preparestack(&p, task, noexit, 0x40000, p.task));
    std::fesetround(FE_DOWNWARD);
    volatile double three = 3.0;
    const double down = 1.0 / three;
    int mismatches = 0;
    double kept = -0.5;
    // One pass more than the task has rounds: the first 1000 switches each run one of its checks,
    // the last lets it leave its loop and park at the end.
    for (int i = 0; i <= rounds; ++i) {
        ASSERT_TRUE(os_switchstack(p.main, p.task));
        mismatches += std::fegetround() != FE_DOWNWARD || 1.0 / three != down || kept != -0.5 - i;
        kept -= 1.0;
    }
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(mismatches, 0) << "the test's side";
    EXPECT_EQ(p.mismatches, 0) << "the task's side";
    // Guards the test itself: if the rounding modes had no effect, both quotients would be equal
    // and the checks above would prove little.
    EXPECT_NE(down, p.third) << "the two rounding modes give different thirds";
    os_freestack(p.task);
}

TEST(PlatformTaskStacksDeathTest, TheGuardPageUnderAStackFaults)
{
    buffer_t stack;
    ASSERT_TRUE(os_preparestack(nullptr, noexit, noexit, os_minstack, stack));
    const word1_t* const low = lowof(stack);
    // The byte just under the lowest usable one. volatile keeps the compiler from dropping a write
    // whose result nobody reads.
    volatile word1_t* const below = const_cast<word1_t*>(low) - 1;
    // The write happens in a child process, so only the child dies and the stack is still there
    // for the lines below.
    EXPECT_DEATH(*below = 1, "");
    // The lowest byte itself must take a write, which places the edge of the guard page exactly at
    // low.
    const_cast<volatile word1_t*>(low)[0] = 1;
    os_freestack(stack);
}

} // namespace brm
