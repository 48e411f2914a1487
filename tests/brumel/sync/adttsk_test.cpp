// Tests of cooperative tasks and jobs: stack sizes, spawning and the main
// task, the turns of the scheduler by priority, suspending, ending by
// exception, aborting, sleeping, the job-local store and the survival of
// floating-point state across switches.
#include "brumel/sync/adttsk.h"
#include "brumel/platform/ostsk.h"

#include "support/common.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brm {

namespace {

// A task whose body is a function of the test. It has a type id of its own
// (an application id), so that a job's handles copy the whole object.
constexpr typeid_t tid_testtask = typeid_t(3300);

class testtask_t : public task_t {
public:
    using body_t = std::function<void(testtask_t&)>;

    // The object passed to spawn is a temporary, so the task that runs later is a copy of it, with
    // the body function copied along. Whatever a lambda captures by reference must therefore
    // outlive the job's run, not just the call to spawn.
    testtask_t(xword_t stacksize, xword_t priority, body_t body) : task_t(stacksize, priority), m_body(std::move(body)) {}
    typeid_t getvt() const override { return tid_testtask; }

    using task_t::chkstackspace;
    using task_t::jlsalloc;
    using task_t::jlsfree;
    using task_t::jlsget;
    using task_t::jlshas;
    using task_t::jlsset;
    using task_t::sleepfor;
    using task_t::sleeptill;
    using task_t::yield;

protected:
    // The body receives the running task itself. A lambda is no member of task_t, so it reaches
    // yield, sleepfor and the job-local store through the using declarations above.
    void taskproc() override { m_body(*this); }

private:
    body_t m_body;
};

// The descriptor of testtask_t: enough for a handle to copy, hold and
// destroy one.
class testtaskcurator_t final : public curator_t {
public:
    // Registration lasts as long as this object: the constructor enters it under tid_testtask and
    // the destructor takes it out again.
    testtaskcurator_t() : curator_t(tid_testtask) { regist(*this); }
    ~testtaskcurator_t() override { revoke(tid_testtask); }

    bool memsetable() const override { return false; }
    bool comparable() const override { return false; }
    bool serializable() const override { return false; }
    xword_t geteltsz() const override { return sizeof(testtask_t); }
    lvalue_t geteltref(void* p) const override { return tolvalue(p, tid_testtask); }
    rvalue_t geteltval(const void* p) const override { return torvalue(p, tid_testtask); }
    // Assignment needs a live object at p. For raw storage there is initelt, which constructs in
    // place through clonelt.
    void seteltval(void* p, const rvalue_t& v) const override { asgnelt(p, fromrvalue(v, tid_testtask)); }
    void zeroelt(void*) const override {}
    void dtorelt(void* p) const override { static_cast<testtask_t*>(p)->~testtask_t(); }
    // testtask_t has no default constructor, as it needs a stack size, a priority and a body, so
    // an element cannot be built from nothing.
    void ctorelt(void*) const override { BRM_RAISE(err::abstract); }
    void asgnelt(void* a, const void* b) const override { *at(a) = *at(b); }
    // Null storage makes this a no-op. Otherwise the copy constructor runs in the caller's
    // storage, and dtorelt later ends that object without freeing the memory.
    void clonelt(void* a, const void* b) const override
    {
        if (a)
            new (a) testtask_t(*at(b));
    }
    void initelt(void* p, const rvalue_t& v) const override { clonelt(p, fromrvalue(v, tid_testtask)); }
    void swapelts(void*, void*) const override { BRM_RAISE(err::abstract); }
    // The three tests answer cmp_nd whatever the operands and the order, in keeping with
    // comparable() being false.
    bias_t testelts(srtorder_t, const void*, const void*) const override { return bias_t(cmp_nd); }
    bias_t testvalue(srtorder_t, const void*, const rvalue_t&) const override { return bias_t(cmp_nd); }
    bias_t testvalues(srtorder_t, const rvalue_t&, const rvalue_t&) const override { return bias_t(cmp_nd); }
    string_t gettypename() const override { return string_t(strhdl_t("testtask_t", 1, 0)); }
    // Index 0 gives the single base type; tid_none for other indexes marks the end of the list.
    typeid_t getbt(xword_t i) const override { return i == 0 ? tid_task : tid_none; }
    ref_t makeinstance(bool) const override { BRM_RAISE(err::abstract); }
    bool serialize(packetbuf_t&, const rvalue_t&, bool) const override { return false; }
    bool deserialize(const packetbuf_t&, const lvalue_t&, xword_t&) const override { return false; }

private:
    static testtask_t* at(void* p) { return static_cast<testtask_t*>(p); }
    static const testtask_t* at(const void* p) { return static_cast<const testtask_t*>(p); }
};

class Tasks : public ::testing::Test {
protected:
    // Must stay declared ahead of owner: members are destroyed in reverse order, so the job and
    // the tasks it holds go while their descriptor is still registered.
    testtaskcurator_t curator;
    // A fake job: it runs on the test's own thread.
    std::unique_ptr<job_t> owner = std::make_unique<job_t>(0, 1, true);
    job_t& job = *owner;
    std::vector<std::string> trace;

    // Spawning only queues the task; its body first runs inside execute(). Tests rely on this to
    // fill in captured positions after the call.
    pos_t spawn(xword_t priority, testtask_t::body_t body, xword_t stacksize = 0)
    {
        return job.spawn(testtask_t(stacksize, priority, std::move(body)));
    }
};

} // namespace

TEST(TaskStacks, StackSizesRoundToTheSmallestStackAndTheGrain)
{
    EXPECT_FALSE(task_t::hasupstack());
    EXPECT_TRUE(task_t::hasdnstack());
    struct row_s {
        xword_t asked;
        ucard_t space;
    };
    // Requests below 0x40000 are raised to it, larger ones go up to the next multiple of 0x20. So
    // 0x40001 becomes 0x40020, while 0x50000 is a multiple already and stays.
    const row_s rows[] = {{0, 0x40000}, {1, 0x40000}, {4096, 0x40000}, {0x40001, 0x40020}, {0x50000, 0x50000}};
    for (const row_s& row : rows) {
        const auto job = std::make_unique<job_t>(0, 1, true);
        const pos_t pos = job->spawn(task_t(row.asked, 1));
        ASSERT_TRUE(pos.isnotnil()) << row.asked;
        EXPECT_EQ(job->getstksize(pos), row.asked) << "the size asked for is kept";
        // The usable space is the rounded size less the first frame, whereas getstksize above
        // reports the unrounded request.
        EXPECT_EQ(job->getstkspace(pos), row.space - os_firstframe) << row.asked;
    }
}

TEST_F(Tasks, TheFirstSpawnMakesTheMainTaskFirst)
{
    EXPECT_FALSE(job.hastasks());
    const pos_t a = spawn(1, [](testtask_t&) {});
    ASSERT_TRUE(a.isnotnil());
    EXPECT_TRUE(job.hastasks());
    // The spawned task sits at index 1 because the same call put the main task at index 0.
    EXPECT_EQ(job.gettaskat(1), a);
    EXPECT_EQ(job.getfirsttask(), job.gettaskat(0));
    EXPECT_EQ(job.getactivetask(), job.getfirsttask());
    EXPECT_EQ(job.getstatus(job.getfirsttask()), ts_active);
    EXPECT_EQ(job.getstatus(a), ts_ready);
    EXPECT_EQ(job.gettaskafter(job.getfirsttask()), a);
    EXPECT_TRUE(job.gettaskafter(a).isnil());
    EXPECT_EQ(job.findtask(job.gettaskid(a)), a);
    EXPECT_TRUE(job.gettaskat(2).isnil());
    EXPECT_FALSE(job.abort(a)) << "the main task is the active one";

    // Status separates the two kinds of copy: one taken from a spawned task starts as ts_new, one
    // taken from a task that was never spawned stays ts_ready.
    const task_t copy(job.gettaskhdl(a));
    EXPECT_EQ(copy.getstatus(), ts_new) << "a copy of a prepared task is prepared afresh";
    EXPECT_EQ(copy.getstackspace(), 0u) << "and has no stack of its own yet";
    EXPECT_EQ(task_t(0, 2).getstatus(), ts_ready);
    EXPECT_EQ(task_t(task_t(0, 2)).getstatus(), ts_ready) << "a template copies as it is";
}

TEST_F(Tasks, ARealJobRunsItsTasksOnItsOwnThread)
{
    // The false makes this a real job with a thread of its own, unlike the fixture's fake one.
    job_t* const other = new job_t(0, 2, false);
    std::vector<std::string> seen;
    for (const char* name : {"a", "b"})
        other->spawn(testtask_t(0, 1, [&seen, name](testtask_t& t) {
            // The name is captured by value because the loop variable changes before the body
            // runs; seen is captured by reference and filled from the other thread.
            for (int i = 0; i < 3; ++i) {
                seen.push_back(job_t::lookup() ? name : "no job");
                t.yield();
            }
        }));
    ASSERT_TRUE(other->execute());
    // The join has to come before seen is read or the job deleted, since the job's thread writes
    // the vector without a lock.
    ASSERT_TRUE(other->join());
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "a", "b", "a", "b"}));
    EXPECT_GT(other->getrobin(), 0u);
    delete other;
    EXPECT_EQ(job_t::lookup(), nullptr) << "the test's thread runs no job";
}

TEST_F(Tasks, StackSpaceIsCheckedFromTheBody)
{
    spawn(1, [this](testtask_t& t) {
        // A stack size of 0 gives 0x40000 bytes less the first frame, and the body has used part
        // of that already. 1024 bytes still fit, but a request for 0x40000 cannot.
        trace.push_back(std::to_string(codeof([&] { t.chkstackspace(1024); })));
        std::string stem;
        // The concatenation takes stem by reference, so its text is read after codeof has filled
        // it in.
        trace.push_back(std::to_string(codeof([&] { t.chkstackspace(0x40000); }, &stem)) + " " + stem);
    });
    ASSERT_TRUE(job.execute());
    EXPECT_EQ(trace, (std::vector<std::string>{"0", std::to_string(0x8000001Eu) + " adttsk"}));
}

TEST_F(Tasks, ATaskThatAbortsItselfEnds)
{
    pos_t self;
    // The body needs its own position, which is known only once spawn returns. Capturing self by
    // reference works because the body does not start before execute().
    self = spawn(1, [&](testtask_t&) {
        trace.push_back("before");
        // This call does not come back to the body: "after" is missing from the expected trace,
        // and the other task carries on alone.
        job.abort(self);
        trace.push_back("after");
    });
    spawn(1, [this](testtask_t& t) {
        trace.push_back("other");
        t.yield();
        trace.push_back("other");
    });
    ASSERT_TRUE(job.execute());
    EXPECT_EQ(trace, (std::vector<std::string>{"before", "other", "other"}));
    EXPECT_EQ(job.getstatus(self), ts_exiting);
}

TEST_F(Tasks, PrioritiesThreeAndOneTakeTurnsOneToThree)
{
    const auto body = [this](const char* name) {
        // Each call returns a new closure holding the name by value, so it stays valid after the
        // outer lambda has returned.
        return [this, name](testtask_t& t) {
            for (int i = 0; i < 12; ++i) {
                trace.push_back(name);
                t.yield();
            }
        };
    };
    spawn(3, body("slow"));
    spawn(1, body("fast"));
    ASSERT_TRUE(job.execute());
    // Up to the point where the fast task has ended, every slow turn is
    // followed by three fast ones.
    std::string seen;
    // Sixteen entries cover the twelve fast turns and the four slow ones among them, at indexes 2,
    // 6, 10 and 14. The first slow turn follows two fast ones, the later ones three. The remaining
    // eight entries are all slow.
    for (size_t i = 0; i < 16; ++i)
        seen += trace[i] == "slow" ? 's' : 'f';
    EXPECT_EQ(seen, "ffsfffsfffsfffsf");
    EXPECT_EQ(trace.size(), 24u) << "both bodies ran to their end";
}

TEST_F(Tasks, TwoTasksOfPriorityOneAlternate)
{
    // Equal priorities take turns in spawning order, so the four rounds give strict a, b pairs.
    for (const char* name : {"a", "b"})
        spawn(1, [this, name](testtask_t& t) {
            for (int i = 0; i < 4; ++i) {
                trace.push_back(name);
                t.yield();
            }
        });
    ASSERT_TRUE(job.execute());
    EXPECT_EQ(trace, (std::vector<std::string>{"a", "b", "a", "b", "a", "b", "a", "b"}));
}

TEST_F(Tasks, ATaskWhoseBodyThrowsEndsWhileTheOthersGoOn)
{
    const pos_t thrower = spawn(1, [this](testtask_t& t) {
        trace.push_back("thrower");
        t.yield();
        // Raised on the second turn, after the worker's first. The exception stays within this
        // task: execute() still returns true, and both tasks finish as ts_exiting.
        BRM_RAISE(err::failed);
    });
    const pos_t worker = spawn(1, [this](testtask_t& t) {
        for (int i = 0; i < 3; ++i) {
            trace.push_back("worker");
            t.yield();
        }
    });
    ASSERT_TRUE(job.execute());
    EXPECT_EQ(trace, (std::vector<std::string>{"thrower", "worker", "worker", "worker"}));
    EXPECT_EQ(job.getstatus(thrower), ts_exiting);
    EXPECT_EQ(job.getstatus(worker), ts_exiting);
}

TEST_F(Tasks, ASuspendedTaskIsNotPickedUntilResumed)
{
    pos_t held;
    spawn(1, [&](testtask_t& t) {
        // The handle yields a const task, hence the cast. This runs before held has had a turn, as
        // the runner was spawned first and does not yield until the suspension is in place.
        task_t& other = const_cast<task_t&>(job.gettaskhdl(held));
        EXPECT_TRUE(other.suspend());
        EXPECT_EQ(other.getstatus(), ts_suspended);
        for (int i = 0; i < 3; ++i) {
            trace.push_back("runner");
            // With the other task suspended, each of these yields comes straight back here, which
            // gives three "runner" entries in a row.
            t.yield();
        }
        EXPECT_TRUE(other.resume());
        EXPECT_FALSE(other.resume()) << "resumed already";
        // Hands the turn to the resumed task, whose body now runs for the first time.
        t.yield();
    });
    held = spawn(1, [this](testtask_t&) { trace.push_back("held"); });
    ASSERT_TRUE(job.execute());
    EXPECT_EQ(trace, (std::vector<std::string>{"runner", "runner", "runner", "held"}));
}

// Without a spawn no main task is made either, so the job has still no tasks after execute() and
// the turn counter stays at 0.
TEST_F(Tasks, AJobWithoutTasksEndsAtOnce)
{
    ASSERT_TRUE(job.execute());
    EXPECT_FALSE(job.hastasks());
    EXPECT_EQ(job.getrobin(), 0u);
}

TEST_F(Tasks, AbortingATaskMakesItsYieldFail)
{
    pos_t victim;
    victim = spawn(1, [this](testtask_t& t) {
        // A yield already under way when the abort comes still returns true; the next one fails.
        // The first "victim" comes from the turn before the abort, the second from the pending
        // yield, and then the loop ends.
        while (t.yield())
            trace.push_back("victim");
        trace.push_back("victim ends");
    });
    spawn(1, [&](testtask_t& t) {
        t.yield();
        EXPECT_TRUE(job.abort(victim));
        // An aborted task is ts_terminated while its body still has to return, and it does get
        // another turn to do so.
        EXPECT_EQ(job.getstatus(victim), ts_terminated);
        t.yield();
        trace.push_back("killer ends");
    });
    ASSERT_TRUE(job.execute());
    EXPECT_EQ(trace, (std::vector<std::string>{"victim", "victim", "victim ends", "killer ends"}));
}

TEST_F(Tasks, ASleepingTaskWaitsForItsDueDateWithoutBeingPicked)
{
    const period_t wait(50, iv_millisecond);
    spawn(1, [&](testtask_t& t) {
        const date_t before = date_t::getutcnow();
        EXPECT_TRUE(t.sleepfor(wait));
        // Dates differ in days, so 0.049 / 86400.0 is 49 ms, one less than the period asked for.
        // The sleeper was spawned first, yet both turns of the other task come before it goes on.
        trace.push_back(date_t::getutcnow() - before >= 0.049 / 86400.0 ? "slept" : "woke early");
    });
    spawn(1, [this](testtask_t& t) {
        trace.push_back("other");
        t.yield();
        trace.push_back("other");
    });
    ASSERT_TRUE(job.execute());
    EXPECT_EQ(trace, (std::vector<std::string>{"other", "other", "slept"}));
}

TEST_F(Tasks, AnEndedTaskKeepsItsStatusWhenItSleeps)
{
    pos_t victim;
    victim = spawn(1, [&](testtask_t& t) {
        // Gives the second task its turn to abort this one, so that the sleep below starts from
        // ts_terminated.
        t.yield();
        // The refusal must also leave the status alone: were it overwritten with ts_sleeping, the
        // trace would say "sleeping".
        EXPECT_FALSE(t.sleepfor(period_t(1, iv_hour))) << "a terminated task does not yield";
        trace.push_back(job.getstatus(victim) == ts_terminated ? "still terminated" : "sleeping");
    });
    spawn(1, [&](testtask_t& t) {
        EXPECT_TRUE(job.abort(victim));
        t.yield();
    });
    ASSERT_TRUE(job.execute());
    EXPECT_EQ(trace, (std::vector<std::string>{"still terminated"}));
}

TEST_F(Tasks, SleepingInTheOnlyTaskReturnsAtOnce)
{
    spawn(1, [this](testtask_t& t) {
        // The period is an hour, so a call that really waited would be obvious. It returns true at
        // once, with the status still ts_sleeping.
        EXPECT_TRUE(t.sleepfor(period_t(1, iv_hour)));
        trace.push_back(t.getstatus() == ts_sleeping ? "went on sleeping" : "woke");
    });
    ASSERT_TRUE(job.execute());
    EXPECT_EQ(trace, (std::vector<std::string>{"went on sleeping"}));
}

TEST_F(Tasks, TheJobLocalStoreIsSharedByTheTasks)
{
    spawn(1, [this](testtask_t& t) {
        int32_t v = 7;
        union_t u(rvalue_t(&v, tid_int4));
        // Must come before the yield, because the second task looks for the entry on its first
        // turn.
        EXPECT_TRUE(t.jlsalloc(text("count"), u, false));
        t.yield();
        // Starts out as an int4 of 7, so the 9 found afterwards can only have come from the store.
        union_t back(rvalue_t(&v, tid_int4));
        EXPECT_TRUE(t.jlsget(text("count"), back));
        trace.push_back(std::to_string(*static_cast<const int32_t*>(back.getvalue().getdata())));
    });
    spawn(1, [](testtask_t& t) {
        EXPECT_TRUE(t.jlshas(text("count"), tid_int4));
        // The type is part of the lookup: the same name with tid_int2 is not found.
        EXPECT_FALSE(t.jlshas(text("count"), tid_int2));
        int32_t v = 9;
        EXPECT_TRUE(t.jlsset(text("count"), union_t(rvalue_t(&v, tid_int4))));
        t.yield();
    });
    ASSERT_TRUE(job.execute());
    EXPECT_EQ(trace, (std::vector<std::string>{"9"}));
    // Never spawned, so its empty body is never called. Once execute() has returned, no job is
    // current on this thread, and both calls return false instead of raising.
    testtask_t alone(0, 1, {});
    EXPECT_FALSE(alone.jlshas(text("count"), tid_int4)) << "no job on this thread";
    EXPECT_FALSE(alone.yield()) << "no job on this thread";
}

} // namespace brm
