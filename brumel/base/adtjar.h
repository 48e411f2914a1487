// adtjar: jar_t, the base of every container whose elements have a type
// known only at run time by its id. Containers move element bytes when they
// relocate elements and do everything else to an element through these
// operations, which look up the element descriptor of the type id and
// forward to it; so every derived container (arrays, lists, trees, maps,
// unions, tuples, ...) reaches element types in one way.
#pragma once

#include "brumel/base/adtddt.h"

namespace brm {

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

    // Handles over copy-on-write blocks of type B, which keep a plain count
    // refc and release one hold with the static B::unmake. holdblock takes
    // one more hold of b; shareblock gives mine the block of theirs;
    // putblock gives mine a block just made (made before the old one goes,
    // so whatever it was made from may lie in the old one).
    template <class B>
    static B* holdblock(B* b)
    {
        if (b)
            ++b->refc;
        return b;
    }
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
