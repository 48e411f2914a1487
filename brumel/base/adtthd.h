// adtthd: the framework's thread object thread_t. A thread object either
// starts an operating-system thread of its own (real) or adopts the thread
// that calls it (fake), and runs its thread procedure there under a fixed
// restart policy. While it runs it is registered as the calling thread's
// current thread, which every lock of adtlck asks for first.
#pragma once

#include "brumel/base/adtlck.h"
#include "brumel/platform/osthr.h"

namespace brm {

// A thread object. The token names the operating-system thread that runs
// it (nil while none does); any thread may read it and the flags, only the
// running thread sets and nils the token. The context is the private
// context of the thread that runs the procedure, set while it runs.
//
// The procedure's end codes: error 0x81000001 runs it again, 0x81000000
// ends it normally; any other error ends the thread with that error unless
// resilient () answers true, which runs it again.
class thread_t : public system_t {
public:
    BRM_SELFDESC(tid_thread, virtual)

    static constexpr xword_t fake = 1;      // the fake bit of the flags
    static constexpr xword_t code_rerun = 0x81000001;
    static constexpr xword_t code_end = 0x81000000;

    static const thread_t& sample();

    // Fake, stack size 0 (the system's default), number 0.
    thread_t();
    thread_t(xword_t stacksize, xword_t threadno, bool isfake);
    thread_t(const thread_t& other);
    // Takes other's context, token and stack size with its own number.
    thread_t(const thread_t& other, xword_t threadno, bool isfake);
    thread_t& operator=(const thread_t& other);
    // Raises 0x8000001C while the thread is hot.
    virtual ~thread_t() noexcept(false);

    // A real cold object starts a new operating-system thread (true once it
    // runs and is registered); a fake one runs its procedure on the calling
    // thread and answers when it has ended. False for a hot real object
    // called from another thread, or when no thread can be started.
    bool execute();
    // Sleeps until the thread is cold; false on the thread itself.
    bool join();
    bool yield();

    bool ishot() const { return !iscold(); }
    bool iscold() const { return m_token.isnil(); }
    bool isfake() const { return getthreadf(fake); }
    bool isreal() const { return !isfake(); }
    bool iscurrent() const;

    xint_t getpriority() const;
    bool setpriority(xint_t priority);
    xword_t getthreadno() const { return m_threadno; }
    xword_t getstacksize() const { return m_stacksize; }

    // Tokens: the owners, then the thread serials.
    bias_t comparewith(const thread_t& other) const;
    bool operator==(const thread_t& other) const { return comparewith(other).eq(); }
    bool operator!=(const thread_t& other) const { return comparewith(other).ne(); }

    static bool yieldcurrent() { return os_yieldthread(); }
    // The live thread object of the calling thread, null when none runs.
    static thread_t* getcurrent() { return os_getcurthread(); }
    // A new fake object, bound to the calling thread once it executes.
    static thread_t fakecurrent() { return thread_t(); }

    virtual void threadproc() {}
    // True ends the operating-system thread at the end of execute.
    virtual bool noreturn() const { return false; }
    // True runs the procedure again after an exception.
    virtual bool resilient() const { return false; }

protected:
    bool doexecute();
    bool shutdown();
    bool synchronize(bool nowait);
    bool unsynchronize();
    bool hasctx() const { return m_ctx != nullptr; }

    xword_t getthreadf() const { return m_flags.echo(); }
    bool getthreadf(xword_t mask) const { return (m_flags.echo() & mask) != 0; }
    void setthreadf(xword_t mask, bool on);
    void setthreadf(xword_t on, xword_t off);

private:
    thrheap_t* m_ctx = nullptr;
    thrtoken_t m_token;
    xword_t m_threadno = 0;
    xword_t m_stacksize = 0;
    atomval_t m_flags;
};

} // namespace brm
