// adtsyc: named synchronisation handles. Each named class is the typed handle
// of one lock class together with a name: built from a name and a prototype
// lock, it binds through the process-wide catalogue of named objects to the
// one lock registered under that name and its own kind, registering a copy
// of the prototype when the name is new. Handles of one kind and name share
// one lock; handles of different kinds may use one name without meeting. A
// registered lock lives until the process ends. The names are the process's
// own: other processes use the shared-memory locks of adtlck for that.
// csect_t is the scoped form of the named guard: it takes the guard when it
// is made and releases it when it goes.
#pragma once

#include "brumel/sync/adtlck.h"
#include "brumel/containers/adttpl.h"
#include "brumel/core/adtuni.h"
#include "brumel/platform/osrun.h"

namespace brm {

// What every named handle has: the name, the catalogue step and the order
// by name. H is the typed handle of the lock class.
template <class H>
class namedhandle_t : public H {
public:
    const string_t& getname() const { return m_name; }

protected:
    namedhandle_t() = default;
    // A new aliased block holding a copy of the prototype, not yet bound.
    namedhandle_t(const string_t& name, const typename H::value_t& proto) : H(proto, true), m_name(name) {}
    namedhandle_t(const namedhandle_t&) = default;
    namedhandle_t& operator=(const namedhandle_t&) = default;

    // Binds self (this handle as its most derived named class N) to the
    // lock registered under the name and N's type id, registering self when
    // there is none.
    template <class N>
    void lookup(N& self);

    bias_t comparenames(const namedhandle_t& other) const { return m_name.comparewith(other.m_name); }

    typename H::value_t& lock() { return *this->getobjptr(false); }
    const typename H::value_t& lock() const { return *this->getobjhdl(false); }

private:
    string_t m_name;
};

// The standard members of each named class X over the handle H of the lock
// class V. A named handle is comparable by name and, unlike its handle, not
// serializable: a name binds only within its process.
#define BRM_NAMED_MEMBERS(X, H, V)                                                     \
    static const X& sample();                                                          \
    static constexpr bool memsetable() { return false; }                               \
    static constexpr bool comparable() { return true; }                                \
    static constexpr bool serializable() { return false; }                             \
    X() = default;                                                                     \
    X(const string_t& name, const V& proto) : namedhandle_t<H>(name, proto) { lookup(*this); } \
    X(const X& other) = default;                                                       \
    X& operator=(const X& other) = default;                                            \
    bias_t comparewith(const X& other) const { return comparenames(other); }

class natom_t : public namedhandle_t<atom_p>, public ordered_t<natom_t> {
public:
    BRM_SELFDESC(tid_natom, override)
    BRM_NAMED_MEMBERS(natom_t, atom_p, atom_t)

    hdl_t getaddr() const { return lock().getaddr(); }
    xword_t getnumb() const { return lock().getnumb(); }
    xword_t increment() { return lock().increment(); }
    xword_t decrement() { return lock().decrement(); }
    xword_t offset(xint_t delta) { return lock().offset(delta); }
    xword_t exchange(xword_t numb) { return lock().exchange(numb); }
    hdl_t exchange(hdl_t addr) { return lock().exchange(addr); }
    xword_t test(xword_t expected, xword_t numb) { return lock().test(expected, numb); }
    hdl_t test(hdl_t expected, hdl_t addr) { return lock().test(expected, addr); }
};

class nmutex_t : public namedhandle_t<mutex_p>, public ordered_t<nmutex_t> {
public:
    BRM_SELFDESC(tid_nmutex, override)
    BRM_NAMED_MEMBERS(nmutex_t, mutex_p, mutex_t)

    bool iscancelled() const { return lock().iscancelled(); }
    bool trylock() { return lock().trylock(); }
    bool awaitlock() { return lock().awaitlock(); }
    bool awaitlock(const period_t& limit) { return lock().awaitlock(limit); }
    bool unlock() { return lock().unlock(); }
    bool cancel() { return lock().cancel(); }
};

class nguard_t : public namedhandle_t<guard_p>, public ordered_t<nguard_t> {
public:
    BRM_SELFDESC(tid_nguard, override)
    BRM_NAMED_MEMBERS(nguard_t, guard_p, guard_t)

    bool iscancelled() const { return lock().iscancelled(); }
    bool tryup() { return lock().tryup(); }
    bool awaitup() { return lock().awaitup(); }
    bool awaitup(const period_t& limit) { return lock().awaitup(limit); }
    bool down() { return lock().down(); }
    bool cancel() { return lock().cancel(); }
};

class ncond_t : public namedhandle_t<cond_p>, public ordered_t<ncond_t> {
public:
    BRM_SELFDESC(tid_ncond, override)
    BRM_NAMED_MEMBERS(ncond_t, cond_p, cond_t)

    bool iscancelled() const { return lock().iscancelled(); }
    bool settrue() { return lock().settrue(); }
    bool setfalse() { return lock().setfalse(); }
    bool awaittrue() { return lock().awaittrue(); }
    bool awaittrue(const period_t& limit) { return lock().awaittrue(limit); }
    bool awaitfalse() { return lock().awaitfalse(); }
    bool awaitfalse(const period_t& limit) { return lock().awaitfalse(limit); }
    bool pulse() { return lock().pulse(); }
    bool cancel() { return lock().cancel(); }
};

class ngate_t : public namedhandle_t<gate_p>, public ordered_t<ngate_t> {
public:
    BRM_SELFDESC(tid_ngate, override)
    BRM_NAMED_MEMBERS(ngate_t, gate_p, gate_t)

    bool iscancelled() const { return lock().iscancelled(); }
    bool setopen() { return lock().setopen(); }
    bool setclose() { return lock().setclose(); }
    bool awaitopen() { return lock().awaitopen(); }
    bool awaitopen(const period_t& limit) { return lock().awaitopen(limit); }
    bool awaitclose() { return lock().awaitclose(); }
    bool awaitclose(const period_t& limit) { return lock().awaitclose(limit); }
    bool pulse() { return lock().pulse(); }
    bool cancel() { return lock().cancel(); }
};

class nsema_t : public namedhandle_t<sema_p>, public ordered_t<nsema_t> {
public:
    BRM_SELFDESC(tid_nsema, override)
    BRM_NAMED_MEMBERS(nsema_t, sema_p, sema_t)

    bool iscancelled() const { return lock().iscancelled(); }
    bool enter() { return lock().enter(); }
    bool enter(const period_t& limit) { return lock().enter(limit); }
    bool leave(xword_t n) { return lock().leave(n); }
    bool cancel() { return lock().cancel(); }
};

class nbarr_t : public namedhandle_t<barr_p>, public ordered_t<nbarr_t> {
public:
    BRM_SELFDESC(tid_nbarr, override)
    BRM_NAMED_MEMBERS(nbarr_t, barr_p, barr_t)

    bool iscancelled() const { return lock().iscancelled(); }
    bool awaitopen() { return lock().awaitopen(); }
    bool awaitopen(const period_t& limit) { return lock().awaitopen(limit); }
    bool cancel() { return lock().cancel(); }
};

class nwatch_t : public namedhandle_t<watch_p>, public ordered_t<nwatch_t> {
public:
    BRM_SELFDESC(tid_nwatch, override)
    BRM_NAMED_MEMBERS(nwatch_t, watch_p, watch_t)

    bool iscancelled() const { return lock().iscancelled(); }
    bool waitfor(const date_t& until) { return lock().waitfor(until); }
    bool waitfor(const period_t& limit) { return lock().waitfor(limit); }
    bool cancel() { return lock().cancel(); }
};

#undef BRM_NAMED_MEMBERS

template <class H>
template <class N>
void namedhandle_t<H>::lookup(N& self)
{
    union_t item(static_cast<rvalue_t>(self));
    if (!os_lookupname(m_name, item))
        return;
    if (!item.hastype(N::getdt()))
        BRM_RAISE(err::mismatch);
    self = static_cast<const N&>(item.getvalue());
}

// A critical section: the named guard of its name, taken (waiting without
// limit) when the section is made and released one level when it goes. It
// shares its guard with the named guards of the same name. Taking needs a
// framework thread. A copy names the same section and holds none of its
// levels, so it releases none: only the section that took a level gives it
// back.
class csect_t : public nguard_t, public ordered_t<csect_t> {
public:
    BRM_SELFDESC(tid_csect, override)

    static const csect_t& sample();

    // The guard of the empty name, not taken; may fail.
    csect_t();
    // Raises 0x8000001D when the guard is not taken and mayfail is false.
    csect_t(const string_t& name, bool mayfail);
    csect_t(const csect_t& other);
    // Gives back the level this section holds, then names other's section,
    // holding none.
    csect_t& operator=(const csect_t& other);
    ~csect_t() override;

    bool islockd() const { return m_locked; }
    explicit operator bool() const { return m_locked; }

    bias_t comparewith(const csect_t& other) const { return nguard_t::comparewith(other); }

private:
    bool m_locked = false;
    bool m_mayfail = true;
};

} // namespace brm
