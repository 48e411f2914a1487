// adttsk: cooperative tasks and jobs (see adttsk.h).
#include "brumel/sync/adttsk.h"

#include "brumel/platform/osclock.h"
#include "brumel/platform/ostsk.h"

#include <algorithm>
#include <cmath>

namespace brm {

namespace {

// Start value for the search in dotaskswitch: the first tickable task with a lower clock beats it,
// so it means that nothing has been chosen yet.
constexpr xword_t no_clock = 0xFFFFFFFF;
constexpr double ms_per_day = 86400000.0;

} // namespace

// ---- task_t

const task_t& task_t::sample()
{
    static const task_t t;
    return t;
}

task_t::task_t(xword_t stacksize, xword_t priority) : m_priority(priority), m_stacksize(stacksize), m_status(ts_ready)
{
}

// The stack is not taken over, since the source's frames live on it. A source that has one gives a
// copy in ts_new, whatever its own status, and istickable refuses ts_new; a source without one
// passes its status on.
task_t::task_t(const task_t& other)
    : m_due(other.m_due), m_clock(other.m_clock), m_priority(other.m_priority), m_stacksize(other.m_stacksize),
      m_status(other.m_stack.hasdata() ? ts_new : other.m_status.load())
{
}

task_t& task_t::operator=(const task_t& other)
{
    // Self-assignment must stop here, because the next step gives up this task's own stack.
    if (this == &other)
        return *this;
    os_freestack(m_stack);
    m_due = other.m_due;
    m_clock = other.m_clock;
    m_priority = other.m_priority;
    m_stacksize = other.m_stacksize;
    m_status = other.m_stack.hasdata() ? ts_new : other.m_status.load();
    return *this;
}

task_t::~task_t()
{
    os_freestack(m_stack);
}

bool task_t::isdue() const
{
    // Strictly later: a task whose due time equals the present moment is not due yet.
    return date_t::getutcnow() > m_due;
}

bool task_t::istickable() const
{
    // Terminated and aborted tasks still count as tickable, so the scheduler goes on giving them
    // turns. New, suspended and exiting ones fall to the default and are passed over.
    switch (m_status.load()) {
    case ts_ready:
    case ts_active:
    case ts_terminated:
    case ts_aborted:
    case ts_sleeping:
        return true;
    default:
        return false;
    }
}

bool task_t::suspend()
{
    if (istermd() || isabrtd() || !istickable())
        return false;
    // Only the status changes here. A task that suspends itself runs on until its next switch,
    // where activatectx leaves ts_suspended alone because it turns only an active task into a
    // ready one.
    m_status = ts_suspended;
    return true;
}

bool task_t::resume()
{
    if (!issuspd())
        return false;
    // The status held before the suspension is not restored: a task suspended while sleeping comes
    // back ready, and its due time is no longer tested.
    m_status = ts_ready;
    return true;
}

ucard_t task_t::getstackspace() const
{
    return os_getstackspace(m_stack);
}

bool task_t::hasupstack()
{
    return os_stackgrowsup();
}

bool task_t::yield()
{
    // The job is that of the calling thread, and dotaskswitch leaves that job's active task,
    // whichever task object this is called on. A false answer is also how a terminated or aborted
    // body learns that it should end.
    job_t* const job = job_t::lookup();
    if (!job || istermd() || isabrtd())
        return false;
    job->dotaskswitch();
    return true;
}

bool task_t::sleeptill(const date_t& due)
{
    const taskstat_t s = m_status;
    // The three end states must survive; overwriting them with ts_sleeping would put a finished
    // task back into the schedule.
    if (s != ts_exiting && s != ts_terminated && s != ts_aborted) {
        m_due = due;
        m_status = ts_sleeping;
    }
    return yield();
}

bool task_t::sleepfor(const period_t& period)
{
    return sleeptill(date_t::getnowplus(period));
}

void task_t::chkstackspace(ucard_t bytes) const
{
    // Exactly the requested amount is not enough: with 4096 bytes left, a request for 4096 raises
    // and one for 4095 passes.
    if (getstackspace() <= bytes)
        BRM_RAISE(err::noroom);
}

xword_t task_t::getrobin()
{
    const job_t* const job = job_t::lookup();
    return job ? job->getrobin() : 0;
}

bool task_t::jlshas(const string_t& name, typeid_t tid)
{
    const job_t* const job = job_t::lookup();
    return job && job->lshas(name, tid);
}

bool task_t::jlsfree(const string_t& name, typeid_t tid)
{
    job_t* const job = job_t::lookup();
    return job && job->lsfree(name, tid);
}

bool task_t::jlsget(const string_t& name, union_t& value)
{
    const job_t* const job = job_t::lookup();
    return job && job->lsget(name, value);
}

bool task_t::jlsset(const string_t& name, const union_t& value)
{
    job_t* const job = job_t::lookup();
    return job && job->lsset(name, value);
}

bool task_t::jlsalloc(const string_t& name, union_t& value, bool replace)
{
    job_t* const job = job_t::lookup();
    return job && job->lsalloc(name, value, replace);
}

void task_t::resetclock()
{
    // Priority 0 is stored back as 1. The clock counts the scheduler's looks before a task's turn,
    // so a lower number comes up sooner: priority 3 ticks to 2, 1, 0 and is picked on the third
    // look.
    if (m_priority == 0)
        m_priority = 1;
    m_clock = static_cast<int32_t>(m_priority);
}

int32_t task_t::tickclock()
{
    // The clock stays at 0 once it gets there, so a sleeper that has used up its count is picked
    // by the first scan that reaches it after its due time.
    if (m_clock != 0)
        --m_clock;
    return m_clock;
}

void task_t::calltaskproc()
{
    try {
        taskproc();
    } catch (...) {
        // A body's exception ends its task, never the job.
    }
}

void task_t::entryproc(void* task)
{
    static_cast<task_t*>(task)->calltaskproc();
}

void task_t::exitproc(void* task)
{
    task_t& t = *static_cast<task_t*>(task);
    // ts_exiting is not tickable, so the scheduler does not choose this task again and the yield
    // is not expected to return; the raise stops it from running off the end of its stack if it
    // does.
    t.m_status = ts_exiting;
    t.yield();
    BRM_RAISE(err::failed);
}

bool task_t::activatectx(task_t& next)
{
    // Called on the task being left. Its clock restarts from the full priority, so its next turn
    // is counted from now.
    resetclock();
    if (isactive())
        m_status = ts_ready;
    // A terminated or aborted task keeps its status when it gets a turn; marking it active would
    // undo the abort. All of this comes before the switch, since what follows the switch runs only
    // when this task is resumed.
    if (!next.isabrtd() && !next.istermd())
        next.m_status = ts_active;
    return os_switchstack(m_stack, next.m_stack);
}

bool task_t::preparectx(xword_t size)
{
    resetclock();
    return os_preparestack(this, entryproc, exitproc, size, m_stack);
}

// ---- job_t

const job_t& job_t::sample()
{
    static const job_t j;
    return j;
}

job_t::job_t(const job_t& other, xword_t threadno, bool isfake)
    : thread_t(other, threadno, isfake), m_active(other.m_active), m_main(other.m_main), m_robin(other.m_robin),
      m_tasks(other.m_tasks), m_store(other.m_store)
{
}

job_t* job_t::lookup()
{
    // Null when the calling thread runs no thread object, and also when it runs one that is not a
    // job.
    return dynamic_cast<job_t*>(thread_t::getcurrent());
}

task_p& job_t::gettaskref(const pos_t& pos)
{
    const lvalue_t elt = m_tasks.geteltref(pos, 0);
    elt.chkhastype(tid_task_p);
    return *static_cast<task_p*>(elt.getdata());
}

task_t& job_t::gettask(const pos_t& pos)
{
    return gettaskref(pos).getobjref();
}

const task_t& job_t::gettaskhdl(const pos_t& pos) const
{
    const rvalue_t elt = m_tasks.getelt(pos, 0);
    elt.chkhastype(tid_task_p);
    return static_cast<const task_p*>(elt.getdata())->getobj();
}

pos_t job_t::gettaskat(xword_t index) const
{
    return hastasks() && index < m_tasks.getcount() ? m_tasks.getnodeat(index) : pos_t::nil();
}

pos_t job_t::gettaskafter(const pos_t& pos) const
{
    return hastasks() ? m_tasks.peepnext(pos, true) : pos_t::nil();
}

pos_t job_t::findtask(xword_t id) const
{
    if (!hastasks())
        return pos_t::nil();
    const pos_t pos = m_tasks.getnode(id);
    // An id may outlive its task, so the node must be both valid and in use before its position is
    // handed out.
    return m_tasks.isvalid(pos) && m_tasks.isallocd(pos) ? pos : pos_t::nil();
}

xword_t job_t::gettaskid(const pos_t& pos) const
{
    return m_tasks.getid(pos);
}

pos_t job_t::spawn(const task_t& task)
{
    if (!m_tasks.hasdata()) {
        task_p main(task_t(), true);
        task_t& t = main.getobjref();
        t.setstat(ts_active);
        // Prepared before the list is created: if this fails, the list still has no data and the
        // next spawn tries again.
        if (!t.preparectx(0))
            return pos_t::nil();
        m_tasks.create(tid_task_p, 1, 0, false);
        m_main = m_active = m_tasks.addtail(rvalue_t(&main, tid_task_p), 0);
    }
    if (m_main.isnil())
        return pos_t::nil();
    task_p handle(task, true);
    task_t& t = handle.getobjref();
    // ts_new keeps the scheduler away while the task is listed but has no stack; ts_ready follows
    // only once preparectx has succeeded.
    t.setstat(ts_new);
    pos_t pos = m_tasks.addtail(rvalue_t(&handle, tid_task_p), 0);
    // Size 0 is what the main task passes to run on the thread's own stack, so a spawned task that
    // asks for 0 is given 1 instead.
    if (!t.preparectx(std::max<xword_t>(t.getstacksize(), 1))) {
        m_tasks.remove(pos);
        return pos_t::nil();
    }
    t.setstat(ts_ready);
    return pos;
}

bool job_t::abort(const pos_t& pos)
{
    if (!hastasks() || m_active == m_main)
        return false;
    task_t& t = gettask(pos);
    // The status must change before the signal: a scheduler woken from its sleep scans again, and
    // a terminated task, unlike a sleeping one, can be chosen without being due.
    t.setstat(ts_terminated);
    m_wake->signal();
    if (pos != m_active)
        return true;
    if (iscurrent()) {
        // The other tasks may get a turn first. When this one goes on, the raise unwinds its body
        // up to calltaskproc, which swallows it.
        dotaskswitch();
        BRM_RAISE(err::failed);
    }
    t.setstat(ts_aborted);
    return true;
}

void job_t::threadproc()
{
    if (!hastasks())
        return;
    // The main task runs on this thread's stack, whoever spawned first.
    gettask(m_main).preparectx(0);
    // Comes back when a task that cannot go on finds no other tickable task and switches to the
    // main one. Suspended tasks therefore do not keep the job running.
    dotaskswitch();
}

date_t job_t::nextdue() const
{
    date_t due;
    bool any = false;
    for (pos_t p = m_tasks.gethead(); p.isnotnil(); p = m_tasks.peepnext(p, true)) {
        const task_t& t = gettaskhdl(p);
        // The flag lets the first sleeper set the date without being compared with the default
        // one.
        if (t.getstatus() == ts_sleeping && (!any || t.m_due < due)) {
            due = t.m_due;
            any = true;
        }
    }
    return due;
}

// Leaves the active task for the next one by clock. A task other than main that can go on gives
// way only to a clock that has reached 0: with another task at priority 3, its first two switches
// return at once and the third changes over. Otherwise the lowest clock wins, so clocks 5 and 3
// tick to 4 and 2 and the second is taken.
void job_t::dotaskswitch()
{
    const pos_t a = m_active;
    task_t& c = gettask(a);
    const bool cangoon = c.istickable();
    const auto after = [this](const pos_t& p) {
        const pos_t n = m_tasks.peepnext(p, true);
        return n.isnil() ? m_tasks.gethead() : n;
    };
    pos_t q;
    for (;;) {
        xword_t bestclock = no_clock;
        pos_t best = pos_t::nil();
        bool counted = false;
        bool picked = false;
        for (pos_t p = after(a); p != a && !picked; p = after(p)) {
            if (p == m_main) {
                // Main is no candidate; passing it marks one round. The idle step runs on the
                // stack of the task being left, and is not reached when main itself is switching.
                ++m_robin;
                try {
                    doidle();
                } catch (...) {
                    // The idle step never stops the scheduler.
                }
                continue;
            }
            task_t& k = gettask(p);
            if (!k.istickable())
                continue;
            const xword_t clock = static_cast<xword_t>(k.tickclock());
            // On equal clocks the task met first after the active one keeps its place.
            if (clock >= bestclock)
                continue;
            // Set before the sleep test, so that a scan that finds only sleepers differs from one
            // that finds nobody left.
            counted = true;
            if (k.getstatus() == ts_sleeping && !k.isdue())
                continue;
            best = p;
            bestclock = clock;
            picked = clock == 0;
        }
        if (picked || (counted && !(cangoon && a != m_main) && best.isnotnil())) {
            q = best;
            break;
        }
        if (!counted || (cangoon && a != m_main)) {
            q = a;
            break;
        }
        // Every task that could run sleeps: sleep until the first is due,
        // or until another thread aborts a task.
        const xword_t seen = m_wake->getgeneration();
        const double days = nextdue() - date_t::getutcnow();
        ucard_t now = 0;
        os_getuptime(now);
        // The dates differ in days and the deadline is uptime in milliseconds: 0.5 days adds
        // 43200000. Rounding up keeps a remainder of 0.4 ms from becoming a wait of 0 and a busy
        // loop. With nothing left to wait for, the scan simply runs again.
        if (days > 0)
            m_wake->await(seen, now + static_cast<ucard_t>(std::ceil(days * ms_per_day)));
    }
    if (q != a) {
        // Must precede the switch: the next task runs at once and reads m_active as itself.
        m_active = q;
        c.activatectx(gettask(q));
        return;
    }
    // Nothing else can run and this task cannot go on, so control returns to main, whose own
    // dotaskswitch call then ends and lets threadproc finish.
    if (a != m_main && !cangoon) {
        m_active = m_main;
        c.activatectx(gettask(m_main));
    }
}

} // namespace brm
