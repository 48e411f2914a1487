// adtlck.shm: the shared atom, the shared wait-and-wake core and the shared
// mutex, guard, condition, gate, semaphore and barrier over shared blocks'
// records.
#include "brumel/sync/adtlck.shm.h"

#include "brumel/sync/adtlck.alg.h"
#include "brumel/sync/adtpss.h"
#include "brumel/sync/adtthd.h"
#include "brumel/platform/osclock.h"
#include "brumel/platform/osshm.h"
#include "brumel/platform/osthr.h"

#include <algorithm>
#include <array>
#include <functional>

namespace brm {

namespace {

// The record's words and its size.
enum : xword_t { rec_thread = 0, rec_pid = 1, rec_number = 2, recordsize = 12 };

// A sleeper looks again at least this often (ms).
constexpr ucard_t passslice = 20;

// Stays 0 if the clock call stores nothing. Only differences between two readings are used.
ucard_t nowms()
{
    ucard_t ms = 0;
    os_getuptime(ms);
    return ms;
}

} // namespace

// Thread 0 together with the cancelling process's id. Marks made by two processes differ, so the
// lock code recognises one with isodd instead of comparing it with its own.
shmid_t shmid_t::cancelmark() { return shmid_t{0, process_t::getid()}; }

// A thread object's address means nothing in another process, so an owner is named by thread
// serial and process id. Nil means the calling thread has no thread object, and the locks refuse
// it.
shmid_t shmid_t::me()
{
    if (!thread_t::getcurrent())
        return nil();
    return shmid_t{os_getthreadserial(), process_t::getid()};
}

const shmatom_t& shmatom_t::sample()
{
    static const shmatom_t s;
    return s;
}

shmatom_t::shmatom_t(const string_t& name) : shmem_t(name) {}

shmatom_t::shmatom_t(const string_t& name, xword_t numb, const shmid_t& addr)
{
    setname(name);
    xword_t size = recordsize;
    int32_t lock = -1;
    // The given number and address are stored only when startalloc succeeds and hands back a lock.
    // Otherwise the constructor returns here and writes nothing to the record.
    if (!startalloc(size, lock) || lock < 0)
        return;
    xword_t* w = word(0);
    __atomic_store_n(&w[rec_thread], addr.thread, __ATOMIC_SEQ_CST);
    __atomic_store_n(&w[rec_pid], addr.pid, __ATOMIC_SEQ_CST);
    __atomic_store_n(&w[rec_number], numb, __ATOMIC_SEQ_CST);
    // Comes after all three stores, so the lock is not given back on a half-written record.
    endalloc(lock);
}

xword_t* shmatom_t::word(xword_t index) const
{
    // Raises instead of handing out a pointer beyond a short block. The index counts 4-byte words:
    // index 2 covers bytes 8 to 11, the last of the 12.
    if (getsize() < recordsize)
        BRM_RAISE(err::access);
    return reinterpret_cast<xword_t*>(const_cast<word1_t*>(gethdl(0))) + index;
}

// Runs f on the record between accessp and unaccess and passes on its answer. The operations below
// read and then write in separate steps, and it is this access that makes them one step towards
// each other. The change flag means that f may change the record, so the sleepers are woken even
// when f stored nothing.
template <class F>
auto shmatom_t::locked(bool change, F f) const
{
    if (!hasdata() || getsize() < recordsize)
        BRM_RAISE(err::access);
    xword_t* w = reinterpret_cast<xword_t*>(const_cast<shmatom_t*>(this)->accessp(false, 0));
    struct release_s {
        const shmatom_t* self;
        xword_t* w;
        bool change;
        // A destructor, so that the block is given up even when f raises.
        ~release_s()
        {
            // The block is released before the wakes, so that a woken thread does not run straight
            // into an access still held here.
            self->unaccess();
            if (change) {
                // Both words are woken because owner waits sleep on the thread word and state
                // waits on the number word.
                os_shmwake(&w[rec_thread]);
                os_shmwake(&w[rec_number]);
            }
        }
    } release{this, w, change};
    return f(w);
}

namespace {

// Atomic even though most callers hold the access: comparewith reads the words without it.
xword_t ld(const xword_t* w, xword_t i) { return __atomic_load_n(&w[i], __ATOMIC_SEQ_CST); }
void st(xword_t* w, xword_t i, xword_t v) { __atomic_store_n(&w[i], v, __ATOMIC_SEQ_CST); }
// Two loads, so the pair belongs together only while the access is held.
shmid_t ldid(const xword_t* w) { return shmid_t{ld(w, rec_thread), ld(w, rec_pid)}; }
void stid(xword_t* w, const shmid_t& id)
{
    st(w, rec_thread, id.thread);
    st(w, rec_pid, id.pid);
}

} // namespace

shmid_t shmatom_t::getaddr() const
{
    return locked(false, [](xword_t* w) { return ldid(w); });
}

xword_t shmatom_t::getnumb() const
{
    return locked(false, [](xword_t* w) { return ld(w, rec_number); });
}

xword_t shmatom_t::offset(xint_t delta)
{
    return locked(true, [delta](xword_t* w) {
        const xword_t old = ld(w, rec_number);
        // Wraps modulo 2^32, which is how a negative delta subtracts: 5 with delta -1 adds
        // 0xFFFFFFFF and stores 4. The answer is the old value, 5.
        st(w, rec_number, old + static_cast<xword_t>(delta));
        return old;
    });
}

xword_t shmatom_t::exchange(xword_t numb)
{
    return locked(true, [numb](xword_t* w) {
        const xword_t old = ld(w, rec_number);
        st(w, rec_number, numb);
        return old;
    });
}

xword_t shmatom_t::test(xword_t expected, xword_t numb)
{
    return locked(true, [expected, numb](xword_t* w) {
        const xword_t old = ld(w, rec_number);
        // On a mismatch nothing is stored, and the caller learns this from the old value, which
        // then differs from expected.
        if (old == expected)
            st(w, rec_number, numb);
        return old;
    });
}

shmid_t shmatom_t::exchange(const shmid_t& addr)
{
    return locked(true, [&addr](xword_t* w) {
        const shmid_t old = ldid(w);
        stid(w, addr);
        return old;
    });
}

shmid_t shmatom_t::test(const shmid_t& expected, const shmid_t& addr)
{
    return locked(true, [&](xword_t* w) {
        const shmid_t old = ldid(w);
        // Thread and process id are compared and replaced under one access, so two threads trying
        // to take a free lock cannot both find it nil.
        if (old == expected)
            stid(w, addr);
        return old;
    });
}

void shmatom_t::setaddr(const shmid_t& addr) { exchange(addr); }

void shmatom_t::setnumb(xword_t numb) { exchange(numb); }

void shmatom_t::setdata(const shmid_t& addr, xword_t numb)
{
    // One access covers all three words, so a reader that goes through locked never sees the new
    // owner beside the old number.
    locked(true, [&](xword_t* w) {
        stid(w, addr);
        st(w, rec_number, numb);
        return true;
    });
}

void shmatom_t::sleepon(xword_t index, xword_t seen, ucard_t ms) const
{
    // Sleeps at most 20 ms at a time, even with 500 ms left, so the caller's loop looks at the
    // record again even if no wake reaches it.
    os_shmwait(word(index), seen, static_cast<xword_t>(std::min(ms, passslice)));
}

bias_t shmatom_t::comparewith(const shmatom_t& other) const
{
    // A plain read of each word, so that any two twins compare, attached or
    // not (a detached one reads as nil and 0).
    const auto words = [](const shmatom_t& a) {
        std::array<xword_t, 3> v{};
        if (a.hasdata() && a.getsize() >= recordsize)
            for (xword_t i = 0; i < 3; ++i)
                v[i] = ld(a.word(0), i);
        return v;
    };
    const std::array<xword_t, 3> a = words(*this), b = words(other);
    // The first differing word decides, in the order thread, process id, number, all unsigned: 3,
    // 7, 0 comes after 3, 5, 9 because 7 is above 5, and the numbers are not looked at.
    for (xword_t i = 0; i < 3; ++i)
        if (a[i] != b[i])
            return bias_t(a[i] < b[i] ? cmp_lt : cmp_gt);
    // Equal words do not yet make equal atoms; the base comparison has the last say.
    return shmem_t::comparewith(other);
}

const shmlock_t& shmlock_t::sample()
{
    static const shmlock_t s;
    return s;
}

// One pass of an await: tests (and may change) the record; 1 true, 0 false,
// -1 to go on. The word it sleeps on and the value it saw there.
struct shmlock_t::pass_s {
    // Called with the block's access held, so it works on the raw words and not through the atom's
    // methods, which would ask for the access again.
    std::function<int(xword_t*)> step;
    // Must name a word that the awaited change touches; the owner waits set it to the thread word.
    xword_t sleepword = rec_number;
    xword_t seen = 0;
};

// The loop under every await: check the time, run one step under the access, then sleep on the
// chosen word until it changes or a slice ends. A null limit waits without end.
bool shmlock_t::run(pass_s& pass, const period_t* limit)
{
    const ucard_t start = nowms();
    const double ms = limit ? limit->getvalueas(iv_millisecond) : 0.0;
    // Fractions are cut off, so 2.9 ms counts as 2. A zero or negative period gives 0, and the
    // first time check then answers false without looking at the record.
    const ucard_t span = ms <= 0 ? 0 : static_cast<ucard_t>(ms);
    // No pass yields: a pass whose step fails sleeps on its word until a
    // change or its deadline.
    for (;;) {
        const ucard_t now = nowms();
        // Tested before the step, so once the time is up the call fails even if the record has
        // just reached the wanted state.
        if (limit && now - start >= span)
            return false;
        const int outcome = locked(true, [&](xword_t* w) {
            const int r = pass.step(w);
            // Read after the step, which may have changed the word itself, and under the same
            // access, so no other thread's change can fall between the test and the value to sleep
            // on.
            pass.seen = ld(w, pass.sleepword);
            return r;
        });
        if (outcome >= 0)
            return outcome == 1;
        const ucard_t spent = nowms() - start;
        // The time left is worked out anew after each pass: span 50 with 45 spent sleeps 5 ms.
        // When spent has passed span, 0 is used, as the unsigned subtraction would wrap to a huge
        // wait; the next pass then times out.
        sleepon(pass.sleepword, pass.seen, limit ? (spent < span ? span - spent : 0) : passslice);
    }
}

namespace {

// The awaits as passes. Each answers 1 (true), 0 (false) or -1 (go on).
int numbpass(xword_t* w, xword_t success, xword_t failure)
{
    const xword_t n = ld(w, rec_number);
    // Success is tested first and wins if both values are the same. The word is left as it is.
    return n == success ? 1 : n == failure ? 0 : -1;
}

int addrpass(xword_t* w, const shmid_t& expected, const shmid_t& value, const shmid_t& success)
{
    const shmid_t old = ldid(w);
    // The outcome below is judged by the old owner, not by what is stored here.
    if (old == expected)
        stid(w, value);
    // A nil owner means the lock was free and, with nil expected, now belongs to the caller;
    // finding success means the caller held it already.
    if (old.isnil() || old == success)
        return 1;
    // A cancel mark ends the wait with failure; another thread's id means it must go on.
    return old.isodd() ? 0 : -1;
}

int casspass(xword_t* w, xword_t expected, xword_t value, xword_t success, xword_t failure)
{
    const xword_t old = ld(w, rec_number);
    if (old == expected)
        st(w, rec_number, value);
    // For a gate (expected 1, value 0, success 1, failure 2): an open gate is closed and gives 1,
    // a closed one gives -1 and the wait goes on, a cancelled one gives 0.
    return old == success ? 1 : old == failure ? 0 : -1;
}

} // namespace

bool shmlock_t::await(xword_t success, xword_t failure)
{
    pass_s pass{[=](xword_t* w) { return numbpass(w, success, failure); }};
    return run(pass, nullptr);
}

bool shmlock_t::await(xword_t success, xword_t failure, const period_t& limit)
{
    pass_s pass{[=](xword_t* w) { return numbpass(w, success, failure); }};
    return run(pass, &limit);
}

bool shmlock_t::await(const shmid_t& expected, const shmid_t& value, const shmid_t& success)
{
    // Sleeps on the thread word, since a change of owner normally shows there. If two processes'
    // threads share a serial, only the process id changes, and the short sleep slice still brings
    // the waiter back to look.
    pass_s pass{[=](xword_t* w) { return addrpass(w, expected, value, success); }, rec_thread};
    return run(pass, nullptr);
}

bool shmlock_t::await(const shmid_t& expected, const shmid_t& value, const shmid_t& success, const period_t& limit)
{
    pass_s pass{[=](xword_t* w) { return addrpass(w, expected, value, success); }, rec_thread};
    return run(pass, &limit);
}

bool shmlock_t::await(xword_t expected, xword_t value, xword_t success, xword_t failure)
{
    pass_s pass{[=](xword_t* w) { return casspass(w, expected, value, success, failure); }};
    return run(pass, nullptr);
}

bool shmlock_t::await(xword_t expected, xword_t value, xword_t success, xword_t failure, const period_t& limit)
{
    pass_s pass{[=](xword_t* w) { return casspass(w, expected, value, success, failure); }};
    return run(pass, &limit);
}

bool shmlock_t::unwait(xword_t value, xword_t expected)
{
    const xword_t old = test(expected, value);
    // Finding value counts as success too, so asking for a state the lock already has answers true
    // although nothing changed.
    return old == expected || old == value;
}

bool shmlock_t::unwait(bool cancelcounts, bool nilcounts, const shmid_t& value, const shmid_t& expected)
{
    const shmid_t old = test(expected, value);
    // The flags widen what counts as success: cancelcounts accepts a lock that any process has
    // cancelled, whose mark may differ from value, and nilcounts accepts a free one.
    return old == expected || old == value || (cancelcounts && old.isodd()) || (nilcounts && old.isnil());
}

const shmutex_t& shmutex_t::sample()
{
    static const shmutex_t s;
    return s;
}

shmutex_t::shmutex_t(const string_t& name, bool locked) : shmutex_t(name)
{
    if (locked)
        trylock();
}

bool shmutex_t::trylock()
{
    const shmid_t me = shmid_t::me();
    // True when the mutex was free or the caller held it already. No depth is kept, so one unlock
    // frees it however often it was taken.
    return !me.isnil() && unwait(false, true, me, shmid_t::nil());
}

bool shmutex_t::awaitlock()
{
    const shmid_t me = shmid_t::me();
    return !me.isnil() && await(shmid_t::nil(), me, me);
}

bool shmutex_t::awaitlock(const period_t& limit)
{
    const shmid_t me = shmid_t::me();
    return !me.isnil() && await(shmid_t::nil(), me, me, limit);
}

bool shmutex_t::unlock()
{
    const shmid_t me = shmid_t::me();
    // An already free mutex also answers true; another thread's or a cancelled one answers false.
    return !me.isnil() && unwait(false, true, shmid_t::nil(), me);
}

bool shmutex_t::cancel()
{
    const shmid_t me = shmid_t::me();
    // Only the owner can cancel: nilcounts is false, so a free mutex is refused. One that is
    // already cancelled answers true to any registered thread, whichever process cancelled it.
    return !me.isnil() && unwait(true, false, shmid_t::cancelmark(), me);
}

const shmguard_t& shmguard_t::sample()
{
    static const shmguard_t s;
    return s;
}

shmguard_t::shmguard_t(const string_t& name, bool raised) : shmguard_t(name)
{
    if (raised)
        tryup();
}

bool shmguard_t::deepen()
{
    // Runs only after the caller has become owner. The old depth 0xFFFFFFFF means the word has
    // just wrapped to 0; the step is undone and the level refused.
    if (offset(1) != 0xFFFFFFFFu)
        return true;
    offset(-1);
    return false;
}

bool shmguard_t::tryup()
{
    const shmid_t me = shmid_t::me();
    // Ownership first, then depth: the owner passes unwait again and gains a level, while a thread
    // that fails to get the guard never touches the depth.
    return !me.isnil() && unwait(false, true, me, shmid_t::nil()) && deepen();
}

bool shmguard_t::awaitup()
{
    const shmid_t me = shmid_t::me();
    return !me.isnil() && await(shmid_t::nil(), me, me) && deepen();
}

bool shmguard_t::awaitup(const period_t& limit)
{
    const shmid_t me = shmid_t::me();
    return !me.isnil() && await(shmid_t::nil(), me, me, limit) && deepen();
}

bool shmguard_t::down()
{
    const shmid_t me = shmid_t::me();
    // Exchanging the caller for itself is an owner test that changes nothing; with both flags
    // false, a free or cancelled guard is refused.
    if (me.isnil() || !unwait(false, false, me, me))
        return false;
    // The old depth 1 means the last level has gone. The depth is 0 before the owner is cleared,
    // so the next owner starts from 0.
    if (decrement() == 1)
        unwait(false, false, shmid_t::nil(), me);
    return true;
}

bool shmguard_t::cancel()
{
    const shmid_t me = shmid_t::me();
    if (me.isnil() || !unwait(true, false, shmid_t::cancelmark(), me))
        return false;
    // The owner's remaining levels go with the cancel; its later calls to down fail at the owner
    // test.
    setnumb(0);
    return true;
}

namespace {

using lockalg::st_cancelled;
using lockalg::st_false;
using lockalg::st_true;

bool hasme() { return !shmid_t::me().isnil(); }

// A prefix from the table of the composite twins' blocks before a name.
string_t partname(const char* prefix, const string_t& name) { return string_t(strhdl_t(prefix, 1, 0)) + name; }

// The owner check of conditions and gates: a lock with an owner may be
// changed only by it.
bool mayset(const shmlock_t& lock, const shmid_t& caller)
{
    // Takes the access just for this read; the exchange that follows in the callers is a second,
    // separate access.
    const shmid_t owner = lock.getaddr();
    return owner.isnil() || owner == caller;
}

// The shared operations of conditions and gates over the state word.
bool setstate(shmlock_t& lock, xword_t value, xword_t expected)
{
    const shmid_t caller = shmid_t::me();
    return !caller.isnil() && mayset(lock, caller) && lock.unwait(value, expected);
}

// Exchanges the state for itself, so the answer tells whether the word held it and the value
// stays.
bool teststate(shmlock_t& lock, xword_t state) { return hasme() && lock.unwait(state, state); }

bool cancelstate(shmlock_t& lock)
{
    const shmid_t caller = shmid_t::me();
    if (caller.isnil() || !mayset(lock, caller))
        return false;
    // The first try succeeds on a false word and also on one already cancelled; the second is
    // there for a true one.
    return lock.unwait(st_cancelled, st_false) || lock.unwait(st_cancelled, st_true);
}

// Nil, and so no owner, also when an owned lock is asked for by a thread without a thread object.
shmid_t ownerof(bool owned) { return owned ? shmid_t::me() : shmid_t::nil(); }

} // namespace

// ---- shmcond_t ----

const shmcond_t& shmcond_t::sample()
{
    static const shmcond_t s;
    return s;
}

shmcond_t::shmcond_t(const string_t& name, bool owned, bool initial)
    : shmlock_t(name, initial ? st_true : st_false, ownerof(owned))
{
}

bool shmcond_t::settrue() { return setstate(*this, st_true, st_false); }
bool shmcond_t::setfalse() { return setstate(*this, st_false, st_true); }
bool shmcond_t::testtrue() { return teststate(*this, st_true); }
bool shmcond_t::testfalse() { return teststate(*this, st_false); }
// Two separate accesses: a waiter gets through only if one of its passes falls between them.
bool shmcond_t::pulse() { return settrue() && setfalse(); }
bool shmcond_t::cancel() { return cancelstate(*this); }
bool shmcond_t::iscancelled() const { return getnumb() == st_cancelled; }

// The pass leaves the word alone, so every waiter that looks while it is true gets through.
bool shmcond_t::awaittrue() { return hasme() && await(st_true, st_cancelled); }
bool shmcond_t::awaittrue(const period_t& limit) { return hasme() && await(st_true, st_cancelled, limit); }
bool shmcond_t::awaitfalse() { return hasme() && await(st_false, st_cancelled); }
bool shmcond_t::awaitfalse(const period_t& limit) { return hasme() && await(st_false, st_cancelled, limit); }

// ---- shmgate_t ----

const shmgate_t& shmgate_t::sample()
{
    static const shmgate_t s;
    return s;
}

shmgate_t::shmgate_t(const string_t& name, bool owned, bool initial)
    : shmlock_t(name, initial ? st_true : st_false, ownerof(owned))
{
}

bool shmgate_t::setopen() { return setstate(*this, st_true, st_false); }
bool shmgate_t::setclose() { return setstate(*this, st_false, st_true); }
bool shmgate_t::testopen() { return teststate(*this, st_true); }
bool shmgate_t::testclose() { return teststate(*this, st_false); }
bool shmgate_t::pulse() { return setopen() && setclose(); }
bool shmgate_t::cancel() { return cancelstate(*this); }
bool shmgate_t::iscancelled() const { return getnumb() == st_cancelled; }

// The open state is found and closed under one access, so each opening admits a single waiter.
bool shmgate_t::awaitopen() { return hasme() && await(st_true, st_false, st_true, st_cancelled); }

bool shmgate_t::awaitopen(const period_t& limit)
{
    return hasme() && await(st_true, st_false, st_true, st_cancelled, limit);
}

bool shmgate_t::awaitclose() { return hasme() && await(st_false, st_cancelled); }
bool shmgate_t::awaitclose(const period_t& limit) { return hasme() && await(st_false, st_cancelled, limit); }

// ---- shmsema_t ----

const shmsema_t& shmsema_t::sample()
{
    static const shmsema_t s;
    return s;
}

// One name gives three blocks, told apart by prefix. Both constructors must use the same prefixes,
// or a semaphore opened by name alone would not meet the one made with a count.
shmsema_t::shmsema_t(const string_t& name)
    : shmgate_t(partname("SEMGATE$", name)), m_count(partname("SEMATOM$", name)), m_mutex(partname("SEMMUTE$", name))
{
}

// The gate starts open only when initial is not 0, to match the count. Limit 2 with initial 5
// becomes limit 5.
shmsema_t::shmsema_t(const string_t& name, bool owned, xword_t limit, xword_t initial)
    : shmgate_t(partname("SEMGATE$", name), owned, initial != 0), m_limit(std::max(limit, initial)),
      m_count(partname("SEMATOM$", name), initial, shmid_t::nil()), m_mutex(partname("SEMMUTE$", name))
{
    if (m_limit == 0)
        m_limit = 1;
}

bool shmsema_t::takeslot() { return lockalg::takeslot(*this, m_count, m_mutex); }

bool shmsema_t::enter()
{
    if (!hasme())
        return false;
    // Passing the gate closes it, so takeslot has to follow to settle the count for this entrant.
    return awaitopen() && takeslot();
}

bool shmsema_t::enter(const period_t& limit)
{
    if (!hasme())
        return false;
    // The period covers the wait at the gate only; takeslot runs without a limit.
    return awaitopen(limit) && takeslot();
}

bool shmsema_t::leave(xword_t n) { return hasme() && lockalg::giveslots(*this, m_count, m_mutex, m_limit, n); }

// The gate's owner check comes first, and a refusal there leaves the mutex uncancelled.
bool shmsema_t::cancel() { return shmgate_t::cancel() && lockalg::cancelmutex(m_mutex); }

bool shmsema_t::iscancelled() const { return shmgate_t::iscancelled() || m_mutex.iscancelled(); }

// ---- shmbarr_t ----

const shmbarr_t& shmbarr_t::sample()
{
    static const shmbarr_t s;
    return s;
}

shmbarr_t::shmbarr_t(const string_t& name)
    : shmcond_t(partname("BARBCOND$", name)), m_count(partname("BARATOM$", name)),
      m_entry(partname("BARGATE$", name), false, true), m_finished(partname("BARMCOND$", name), false, true)
{
}

// Four blocks make up the barrier. Only its own condition takes the owner; the entry gate and the
// finished condition get none, so any party can change them. A count of 0 parties becomes 2.
shmbarr_t::shmbarr_t(const string_t& name, bool owned, xword_t parties)
    : shmcond_t(partname("BARBCOND$", name), owned, false), m_parties(parties == 0 ? 2 : parties),
      m_count(partname("BARATOM$", name), 0, shmid_t::nil()), m_entry(partname("BARGATE$", name), false, true),
      m_finished(partname("BARMCOND$", name), false, true)
{
}

bool shmbarr_t::awaitopen() { return arrive(nullptr); }

bool shmbarr_t::awaitopen(const period_t& limit) { return arrive(&limit); }

bool shmbarr_t::arrive(const period_t* limit)
{
    // Arriving needs a thread object but not ownership. A null limit means that the party waits
    // without end.
    return hasme() && lockalg::arrive(*this, m_count, m_entry, m_finished, m_parties, limit);
}

bool shmbarr_t::cancel()
{
    const shmid_t caller = shmid_t::me();
    // The inner gate and condition would accept a cancel from any registered thread, so the
    // barrier's owner is checked before any part is touched.
    if (caller.isnil() || !mayset(*this, caller))
        return false;
    return shmcond_t::cancel() && m_entry.cancel() && m_finished.cancel();
}

bool shmbarr_t::iscancelled() const
{
    // Cancel works through the parts in turn, so any one of them being cancelled already counts
    // for the whole barrier.
    return shmcond_t::iscancelled() || m_entry.iscancelled() || m_finished.iscancelled();
}

} // namespace brm
