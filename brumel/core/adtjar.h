// adtjar: jar_t, the base of every container whose elements have a type
// known only at run time by its id. Containers move element bytes when they
// relocate elements and do everything else to an element through these
// operations, which look up the element descriptor of the type id and
// forward to it; so every derived container (arrays, lists, trees, maps,
// unions, tuples, ...) reaches element types in one way.
#pragma once

#include "brumel/core/adtddt.h"

#include <atomic>

namespace brm {

// The holder count of a copy-on-write block: the number of handles that
// share it, 1 when it is made. Atomic, so that handles on any number of
// threads may copy and drop one block at once (a type's static sample is
// copied by every thread that makes an instance). Taking a hold needs no
// order: the taker reaches the block through a hold that is already live.
// Dropping one is acquire-release, so the thread that drops the last sees
// every write made under the other holds before it destroys the block.
class holdcount_t {
public:
    holdcount_t() = default;
    holdcount_t(const holdcount_t&) = delete;
    holdcount_t& operator=(const holdcount_t&) = delete;

    xword_t get() const { return m_count.load(std::memory_order_acquire); }
    void hold() { m_count.fetch_add(1, std::memory_order_relaxed); }
    // True when that was the last hold.
    bool drop() { return m_count.fetch_sub(1, std::memory_order_acq_rel) == 1; }

private:
    std::atomic<xword_t> m_count{1};
};

// Abstract and without data: its 16 virtual element operations (the
// destructor first) lead the virtual table of every derived class, whose
// self-description members follow them. Each operation takes the element
// type id last, calls getcurator with it (0x80000004 when nothing is
// registered for it) and returns the descriptor's answer unchanged.
class jar_t : public system_t {
public:
    static constexpr typeid_t getdt() { return tid_none; }

protected:
    jar_t() = default;
    jar_t(const jar_t&) : system_t() {}
    jar_t& operator=(const jar_t&) { return *this; }
    virtual ~jar_t() = default;

    virtual xword_t geteltsz(typeid_t tid) const;
    virtual const curator_t& getcurator(typeid_t tid) const;
    virtual lvalue_t geteltref(void* elt, typeid_t tid) const;
    virtual rvalue_t geteltval(const void* elt, typeid_t tid) const;
    virtual void seteltval(void* elt, const rvalue_t& v, typeid_t tid) const;
    // Resets a live element to the type's default value.
    virtual void zeroelt(void* elt, typeid_t tid) const;
    // Default-constructs an element in raw storage.
    virtual void ctorelt(void* raw, typeid_t tid) const;
    // Destroys an element in place; its storage stays.
    virtual void dtorelt(void* elt, typeid_t tid) const;
    virtual void asgnelt(void* dst, const void* src, typeid_t tid) const;
    // Copy-constructs src into raw storage at dst.
    virtual void clonelt(void* dst, const void* src, typeid_t tid) const;
    // Copies the element at src into the live object dst refers to; dst
    // must be of type tid (0x8000000D, raised before the lookup).
    virtual void clonval(const lvalue_t& dst, const void* src, typeid_t tid) const;
    virtual void swapelts(void* a, void* b, typeid_t tid) const;
    virtual bias_t testelts(srtorder_t order, const void* a, const void* b, typeid_t tid) const;
    virtual bias_t testvalue(srtorder_t order, const void* elt, const rvalue_t& v, typeid_t tid) const;
    virtual bias_t testvalues(srtorder_t order, const rvalue_t& a, const rvalue_t& b, typeid_t tid) const;


public:
    // The one way every copy-on-write block (byte buffers, node pools,
    // memory blocks, arrays, tuples, unions and the blocks behind ref_t)
    // is shared: a block of type B keeps its holders in a member refc
    // (a holdcount_t, or for ref_t's block a count with the same three
    // steps) and is destroyed by the static B::unmake.

    // One more hold of b (null stays null).
    template <class B>
    static B* holdblock(B* b)
    {
        if (b)
            b->refc.hold();
        return b;
    }
    // Takes the block out of the handle and drops its hold; answers the
    // block when that was its last hold (the caller then destroys it),
    // else null.
    template <class B>
    static B* dropblock(B*& b)
    {
        B* const old = b;
        b = nullptr;
        return old && old->refc.drop() ? old : nullptr;
    }
    // The holders of b, 0 for no block.
    template <class B>
    static xword_t countblock(const B* b)
    {
        return b ? b->refc.get() : 0;
    }
    // A block that a write must copy first: held by more than one handle.
    template <class B>
    static bool isshared(const B* b)
    {
        return b && b->refc.get() > 1;
    }
    // shareblock gives mine the block of theirs; putblock gives mine a
    // block just made (made before the old one goes, so whatever it was
    // made from may lie in the old one).
    template <class B>
    static void shareblock(B*& mine, B* theirs)
    {
        if (mine == theirs)
            return;
        B::unmake(mine);
        mine = holdblock(theirs);
    }
    template <class B>
    static void putblock(B*& mine, B* made)
    {
        B::unmake(mine);
        mine = made;
    }
};

} // namespace brm
