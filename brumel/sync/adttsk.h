// adttsk: cooperative tasks and the job that runs them. A job is a thread
// object whose one operating-system thread runs any number of tasks, each
// on a stack of its own (brumel/platform/ostsk); a task gives up the
// processor only when it yields or sleeps, and the job's scheduler then
// picks the next task by a countdown clock made from each task's priority.
// The job's own context is its main task, which gets control back when no
// other task can run. Tasks of one job share a store of named values.
#pragma once

#include "brumel/core/adtbuf.h"
#include "brumel/containers/adtcat.h"
#include "brumel/text/adtdte.h"
#include "brumel/core/adtpos.h"
#include "brumel/containers/adtsdl.h"
#include "brumel/sync/adtthd.h"
#include "brumel/containers/adttpl.h"

#include <atomic>
#include <memory>

namespace brm {

// Status of a task; "tickable" ones are picked by the scheduler.
//
// | value | status                                  | tickable                 |
// |-------|-----------------------------------------|--------------------------|
// | 0     | new                                     | no                       |
// | 1     | ready                                   | yes                      |
// | 2     | suspended                               | no                       |
// | 3     | active (the task that runs)             | yes                      |
// | 4     | exiting (its body has returned)         | no                       |
// | 5     | terminated (asked to end)               | yes                      |
// | 6     | aborted (asked to end while it ran)     | yes                      |
// | 7     | sleeping                                | yes, once it is due      |
enum taskstat_t : xword_t {
    ts_new = 0,
    ts_ready = 1,
    ts_suspended = 2,
    ts_active = 3,
    ts_exiting = 4,
    ts_terminated = 5,
    ts_aborted = 6,
    ts_sleeping = 7,
};

class job_t;

// A cooperative task: a body (taskproc) that runs on a stack of its own
// within a job. The stack buffer holds the record of its stack
// (brumel/platform/ostsk.h); the clock counts the scheduler's passes down
// to the task's next turn, from its priority (0 counts as 1). A copy takes
// the due date, clock, priority, stack size and status but no stack: a
// copy of a prepared task is new, to be prepared afresh. The fields belong
// to the job's thread, except the status, which abort may set from another
// thread. Not memsetable, comparable or serializable.
class task_t {
public:
    BRM_SELFDESC(tid_task, virtual)

    static const task_t& sample();

    // Stack size 0, priority 0, status new.
    task_t() = default;
    // Status ready.
    task_t(xword_t stacksize, xword_t priority);
    task_t(const task_t& other);
    task_t& operator=(const task_t& other);
    virtual ~task_t();

    taskstat_t getstatus() const { return m_status; }
    xword_t getpriority() const { return m_priority; }
    // Takes effect at the next reset of the clock.
    void setpriority(xword_t priority) { m_priority = priority; }
    xword_t getstacksize() const { return m_stacksize; }

    // The due date has passed.
    bool isdue() const;
    bool istermd() const { return m_status == ts_terminated; }
    bool isabrtd() const { return m_status == ts_aborted; }
    bool issuspd() const { return m_status == ts_suspended; }
    bool isactive() const { return m_status == ts_active; }
    bool istickable() const;

    // False when terminated, aborted or not tickable; else suspended. A
    // running task that suspends itself goes on until it yields.
    bool suspend();
    // False unless suspended; else ready.
    bool resume();

    // Free bytes below where the task last stopped; 0 without a stack.
    ucard_t getstackspace() const;

    static bool hasupstack();
    static bool hasdnstack() { return !hasupstack(); }

protected:
    // The body; empty here.
    virtual void taskproc() {}

    // For the body, on its job's thread. yield: false without a job or when
    // the task is terminated or aborted; true once the task runs again.
    bool yield();
    // Sleeping status and due date, then yield; a task that has ended
    // (exiting, terminated, aborted) keeps its status.
    bool sleeptill(const date_t& due);
    bool sleepfor(const period_t& period);
    // Raises 0x8000001E unless more than bytes are free on the stack.
    void chkstackspace(ucard_t bytes) const;
    // The pass counter of the calling thread's job; 0 without one.
    static xword_t getrobin();

    // The job-local store of the calling thread's job; false without one.
    static bool jlshas(const string_t& name, typeid_t tid);
    static bool jlsfree(const string_t& name, typeid_t tid);
    static bool jlsget(const string_t& name, union_t& value);
    static bool jlsset(const string_t& name, const union_t& value);
    static bool jlsalloc(const string_t& name, union_t& value, bool replace);

private:
    friend class job_t;

    void setstat(taskstat_t status) { m_status = status; }
    // clock := priority (0 becomes 1 first).
    void resetclock();
    // clock - 1 unless it is 0; the new clock.
    int32_t tickclock();
    // Runs the body and swallows what it throws.
    void calltaskproc();
    static void entryproc(void* task);
    static void exitproc(void* task);
    // Switches from this running task to next.
    bool activatectx(task_t& next);
    // A stack of size bytes (0: the thread's own) and the first frame.
    bool preparectx(xword_t size);

    date_t m_due;
    int32_t m_clock = 0;
    xword_t m_priority = 0;
    xword_t m_stacksize = 0;
    buffer_t m_stack;
    std::atomic<taskstat_t> m_status{ts_new};
};

// A thread object that runs cooperative tasks. The task list holds task_p
// handles in spawn order, the main task (the job's own context) first; the
// active position names the task that runs. Everything in a job belongs to
// its thread except abort, which another thread may call and which only
// writes the target's status. The job answers false to noreturn and
// resilient. Not memsetable, comparable or serializable.
class job_t : public thread_t {
public:
    BRM_SELFDESC(tid_job, override)

    static const job_t& sample();

    job_t() = default;
    job_t(xword_t stacksize, xword_t threadno, bool isfake) : thread_t(stacksize, threadno, isfake) {}
    job_t(const job_t& other) = default;
    job_t(const job_t& other, xword_t threadno, bool isfake);
    job_t& operator=(const job_t& other) = default;
    ~job_t() override = default;

    // Adds a copy of task, prepared and ready; its position, nil on
    // failure. The first spawn makes the main task. A task of stack size 0
    // gets the smallest stack: it could never be resumed on its thread's
    // stack.
    pos_t spawn(const task_t& task);
    // Asks the task at pos to end; false without tasks or while the main
    // task runs.
    bool abort(const pos_t& pos);

    bool hastasks() const { return m_tasks.hasdata() && !m_tasks.isempty(); }
    xword_t getrobin() const { return m_robin; }
    xword_t getjobno() const { return getthreadno(); }

    pos_t getfirsttask() const { return m_main; }
    pos_t getactivetask() const { return m_active; }
    pos_t gettaskat(xword_t index) const;
    pos_t gettaskafter(const pos_t& pos) const;
    pos_t findtask(xword_t id) const;
    xword_t gettaskid(const pos_t& pos) const;
    const task_t& gettaskhdl(const pos_t& pos) const;
    taskstat_t getstatus(const pos_t& pos) const { return gettaskhdl(pos).getstatus(); }
    xword_t getstksize(const pos_t& pos) const { return gettaskhdl(pos).getstacksize(); }
    ucard_t getstkspace(const pos_t& pos) const { return gettaskhdl(pos).getstackspace(); }

    // The job whose procedure runs on the calling thread, or null.
    static job_t* lookup();

    bool noreturn() const override { return false; }
    bool resilient() const override { return false; }

protected:
    friend class task_t;

    task_t& gettask(const pos_t& pos);
    // The handle at pos; 0x8000000D when the list holds something else.
    task_p& gettaskref(const pos_t& pos);

    bool lshas(const string_t& name, typeid_t tid) const { return m_store.contains(name, tid); }
    bool lsfree(const string_t& name, typeid_t tid) { return m_store.release(name, tid); }
    bool lsget(const string_t& name, union_t& value) const { return m_store.retrieve(name, value); }
    bool lsset(const string_t& name, const union_t& value) { return m_store.replace(name, value); }
    bool lsalloc(const string_t& name, union_t& value, bool replace) { return m_store.allocate(name, value, replace); }

    // One scheduler run from the main task: returns when no other task can
    // run.
    void threadproc() override;
    // Called on every pass over the main task; empty here.
    virtual void doidle() {}
    // The scheduler, run by the task that gives up the processor.
    virtual void dotaskswitch();

private:
    // The earliest due date of the sleeping tasks.
    date_t nextdue() const;

    pos_t m_active;
    pos_t m_main;
    xword_t m_robin = 0;
    dlist_t m_tasks;
    catalog_t m_store;
    // Wakes a scheduler that sleeps until a task is due when another
    // thread aborts a task.
    std::shared_ptr<wakeevent_t> m_wake = std::make_shared<wakeevent_t>();
};

} // namespace brm
