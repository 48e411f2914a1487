// adtref: shared references. A ref_t is the handle to one heap instance of
// any registered type: it records the instance's own (dynamic) type id and
// the type id it was made for (its static type: the same type or a base),
// shares the instance among its copies with a count, and gives value
// semantics by copy-on-write unless it was made as an alias. The typed
// handles (adttpl.h) are thin classes over it; element descriptors hand out
// new instances as ref_t (makeinstance).
//
// Serialized form, inside a packetbuf_t (each field in the buffer's order):
//
// | offset | size | field    | meaning                                        |
// |--------|------|----------|------------------------------------------------|
// | 0      | 4    | subt     | typeid_t, the dynamic type id; 0 for a nil     |
// |        |      |          | reference, and then nothing follows            |
// | 4      | 4    | supt     | typeid_t, the static type id                   |
// | 8      | 4    | flags    | xword_t: bit 0 alias, bit 1 auto-lock; other   |
// |        |      |          | bits are carried unchanged                     |
// | 12     | n    | instance | the dynamic type's own packed form             |
//
// A reader refuses a static id that is neither the dynamic id nor one of its
// bases, and references nested inside references deeper than maxdepth.
#pragma once

#include "brumel/core/adtddt.h"
#include "brumel/core/adtjar.h"
#include "brumel/core/adtlck.cnt.h"

namespace brm {

class packetbuf_t;
class period_t;

// The holder count of the block behind a ref_t, shared through jar_t's
// block helpers like every other copy-on-write count: a counter_t (whose
// guard lets the users of an aliased instance take turns on it), stepped
// under that guard when the block auto-locks. The count is atomic either
// way, so a guard that cannot be taken (it was trashed) does not stop a step.
class refcount_t {
public:
    explicit refcount_t(bool autolock) : m_count(1), m_autolock(autolock) {}

    // Read with a step of 0, so under the guard when the block auto-locks.
    xword_t get() const { return step(0); }
    void hold() { step(1); }
    // True when that was the last hold.
    bool drop() { return step(-1) == 1; }
    counter_t& getcounter() const { return m_count; }

private:
    // Adds delta; answers the count before.
    xword_t step(xint_t delta) const;

    mutable counter_t m_count;
    const bool m_autolock;
};

// The shared block behind a ref_t: one process-heap allocation holding this
// record and, behind it, the instance (of the dynamic type's element size,
// built and destroyed through that type's descriptor). The block lives while
// its count is at least 1; the instance always has the dynamic type. With
// the auto-lock flag every change of the count is made under the counter's
// guard. The flags and type ids never change after the block is made, but
// the alias bit, which create rewrites on a sole holder.
class refimpl_t : public baseimpl_t {
public:
    static constexpr xword_t flag_alias = 1;
    static constexpr xword_t flag_autolock = 2;

    // A new block (count 1) holding a copy of value made by the descriptor
    // of subt (clonelt); 0x80000004 when subt has no descriptor.
    static refimpl_t* make(const void* value, typeid_t subt, typeid_t supt, xword_t flags);
    // A new block holding a copy of the dynamic type's sample (ctorelt).
    static refimpl_t* makedefault(const curator_t& d, typeid_t supt, xword_t flags);
    // One more holder.
    static void hold(refimpl_t* block);
    // Takes the block out of the handle (null from here on) and drops one
    // holder; the last one destroys the instance and frees the block.
    static void release(refimpl_t*& block);
    // Replaces the block by a private copy when it is shared (count not 1);
    // the alias bit is not consulted.
    static void divorce(refimpl_t*& block);

    void* getinstance() const { return m_instance; }
    xword_t getflags() const { return m_flags; }
    typeid_t getsubt() const { return m_subt; }
    typeid_t getsupt() const { return m_supt; }
    bool isaliased() const { return (m_flags & flag_alias) != 0; }
    bool isautolock() const { return (m_flags & flag_autolock) != 0; }
    void setalias(bool alias) { m_flags = alias ? (m_flags | flag_alias) : (m_flags & ~flag_alias); }
    // The count, read under the counter's guard when the block auto-locks.
    xword_t getrefc() const { return refc.get(); }
    counter_t& getcounter() const { return refc.getcounter(); }

private:
    refimpl_t(typeid_t subt, typeid_t supt, xword_t flags);

    // Storage for a block whose instance has the element size of d.
    static refimpl_t* allocate(const curator_t& d, typeid_t supt, xword_t flags);
    // Frees a block whose instance is not (or no longer) constructed.
    static void deallocate(refimpl_t* block);
    void* m_instance = nullptr;
    xword_t m_flags = 0;
    typeid_t m_subt = tid_none;
    typeid_t m_supt = tid_none;
    friend class jar_t;
    refcount_t refc;
};

// A handle to a shared, reference-counted instance of any registered type,
// or nil. Copies share the block. A write access (getlvalue, getptr) first
// takes a private copy when the block is shared and not aliased; an aliased
// block is written in place and every holder sees the change. A handle
// object belongs to one thread at a time; the count of its block is atomic,
// so copies of one handle may be made and dropped on several threads.
class ref_t {
public:
    BRM_SELFDESC(tid_ref, virtual)

    // How deep references may nest inside references when written or read.
    static constexpr xword_t maxdepth = 32;

    ref_t() = default;
    ref_t(const ref_t& other);
    ref_t& operator=(const ref_t& other);
    virtual ~ref_t();

    // The one nil reference, built on first use.
    static const ref_t& sample();
    static constexpr bool memsetable() { return false; }
    static constexpr bool comparable() { return true; }
    static constexpr bool serializable() { return true; }

    bool isnil() const { return m_block == nullptr; }
    bool isnotnil() const { return m_block != nullptr; }
    // Nil counts as aliased (getdefaultalias).
    bool isaliased() const;
    // Nil: p is null; else p is the instance's address.
    bool hashandle(const void* p) const;
    bool hassupt(typeid_t t) const { return getsupt() == t; }
    bool hassubt(typeid_t t) const { return getsubt() == t; }
    // t and the static (supt true) or dynamic type id are both registered,
    // and t is that type or one of its bases.
    bool hasbase(typeid_t t, bool supt) const;
    xword_t getrefc() const;
    typeid_t getsupt() const { return m_block ? m_block->getsupt() : tid_none; }
    typeid_t getsubt() const { return m_block ? m_block->getsubt() : tid_none; }

    // 0x80000053 when the handle is not nil / is nil.
    void chkisnil() const;
    void chkisnotnil() const;
    // 0x80000054 unless hashandle(p).
    void chkhashandle(const void* p) const;
    // 0x8000000D unless the matching query holds.
    void chkhassubt(typeid_t t) const;
    void chkhassupt(typeid_t t) const;
    void chkhasbase(typeid_t t, bool supt) const;

    // {instance, dynamic type id}; 0x80000053 on nil. getlvalue first takes
    // a private copy of a shared block that is not aliased.
    lvalue_t getlvalue();
    rvalue_t getrvalue() const;

    // The guard of the block's count, for the holders of an aliased instance
    // to take turns; 0x80000053 on nil.
    bool unlock() const;
    bool trylock() const;
    bool awaitlock() const;
    bool awaitlock(const period_t& limit) const;

    // The handle gets a private block, whatever its alias state, and the
    // instance is detached in turn (its descriptor's detachelt), so nothing
    // reachable from the handle shares a block with another value. Nil does
    // nothing; references nested inside references deeper than maxdepth
    // (a cycle through aliased blocks, say) raise 0x80000007.
    void detach();

    // Nil before non-nil; then by static type id, by dynamic type id, and by
    // the instances through the dynamic type's descriptor when it is
    // comparable (else not determined).
    bias_t comparewith(const ref_t& other) const;

    // Writes the form above; false with append false (nothing written).
    // 0x80000009 before anything is written when the dynamic type is not
    // serializable.
    bool serialize(packetbuf_t& buf, bool append) const;
    // Becomes nil, then reads the form at pos. False on a short read, the
    // handle nil; 0x80000004 for an unregistered dynamic type, 0x8000000D
    // for a static type that is not the dynamic one or a base of it.
    bool deserialize(const packetbuf_t& buf, xword_t& pos);

protected:
    // A new block holding a copy of value (of type subt); flags 1 when alias.
    ref_t(const void* value, typeid_t subt, typeid_t supt, bool alias);

    // On a sole holder of a block with the same ids: assigns value in place
    // and sets the alias bit by alias. Otherwise a new block as the
    // constructor makes one; the copy is taken before the old block goes, so
    // value may live inside the old instance.
    void create(const void* value, typeid_t subt, typeid_t supt, bool alias);
    void destroy() { refimpl_t::release(m_block); }
    // Deep: as detach.
    void divorce() { detach(); }
    // When not nil and t is neither the dynamic type nor a base of it:
    // becomes nil and raises 0x8000000D.
    void chkdescends(typeid_t t);

    static bool getdefaultalias() { return true; }
    xword_t getsubtsize() const;
    xword_t getsuptsize() const;
    lvalue_t getsuptlv();
    rvalue_t getsuptrv() const;
    // The instance for writing (copy-on-write as getlvalue) and for reading;
    // 0x80000053 on nil.
    void* getptr();
    const void* gethdl() const;

private:
    // The private step before a write: nothing for an aliased block or a
    // sole holder, else a private copy.
    void unshare();

    refimpl_t* m_block = nullptr;
};

} // namespace brm
