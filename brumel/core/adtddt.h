// adtddt: element descriptors and the type registry. Generic code (containers,
// unions, tuples, references, the serialization buffer) never knows the
// static type of what it holds: it looks up the descriptor registered under
// the type id and calls it. The descriptors themselves are generated from
// the type table; this file holds their interface and the process registry.
#pragma once

#include "brumel/core/adtaim.h"
#include "brumel/core/adtval.h"

namespace brm {

class string_t;
class ref_t;
class packetbuf_t;
class vault_t;

// The element descriptor of one type id: everything generic code does with
// one element of that type held in raw storage. Abstract; one static
// instance per registered type, which registers itself in its constructor
// and revokes its id in its destructor. The use count is the number of
// registry slots holding it (0 or 1). Destroying a descriptor that is still
// registered stops the program.
class curator_t {
public:
    virtual ~curator_t();

    // Traits. memsetable is informative only: every creation, reset and copy
    // of an element goes through the element operations below.
    virtual bool memsetable() const = 0;
    virtual bool comparable() const = 0;
    virtual bool serializable() const = 0;
    // Bytes of one element (for a handle type: one handle object).
    virtual xword_t geteltsz() const = 0;
    virtual lvalue_t geteltref(void* elt) const = 0;
    virtual rvalue_t geteltval(const void* elt) const = 0;
    // v must have this type id (0x8000000D); assigns it to the live element.
    virtual void seteltval(void* elt, const rvalue_t& v) const = 0;
    // Resets a live element to 0 or the type's sample.
    virtual void zeroelt(void* elt) const = 0;
    virtual void dtorelt(void* elt) const = 0;
    // Constructs 0 or a copy of the sample in raw storage.
    virtual void ctorelt(void* elt) const = 0;
    virtual void asgnelt(void* dst, const void* src) const = 0;
    // Copy-constructs src into raw storage at dst; a null dst does nothing.
    virtual void clonelt(void* dst, const void* src) const = 0;
    // v must have this type id (0x8000000D); as clonelt from its data.
    virtual void initelt(void* dst, const rvalue_t& v) const = 0;
    // Leaves the live element sharing no copy-on-write block with any other
    // value: its own blocks, and those of every value nested in it, become
    // private. A value crosses to another thread only detached. The base's
    // elements hold no block, so it does nothing.
    virtual void detachelt(void* elt) const;
    virtual void swapelts(void* a, void* b) const = 0;
    // Compares a with b; order 2 exchanges them first. Not comparable: nd.
    virtual bias_t testelts(srtorder_t order, const void* a, const void* b) const = 0;
    virtual bias_t testvalue(srtorder_t order, const void* a, const rvalue_t& v) const = 0;
    virtual bias_t testvalues(srtorder_t order, const rvalue_t& a, const rvalue_t& b) const = 0;
    // "bool1_t", "string_t", "string_p".
    virtual string_t gettypename() const = 0;
    // The i-th direct base type; tid_none when there is none.
    virtual typeid_t getbt(xword_t i) const = 0;
    // A new shared reference holding a copy of the type's default value.
    virtual ref_t makeinstance(bool alias) const = 0;
    virtual bool serialize(packetbuf_t& buf, const rvalue_t& v, bool append) const = 0;
    virtual bool deserialize(const packetbuf_t& buf, const lvalue_t& t, xword_t& pos) const = 0;

    typeid_t gettypeid() const { return m_tid; }

    // The descriptor registered for t: 0x80000004 when t is outside both
    // runs of the registry or nothing is registered for it.
    static const curator_t& lookup(typeid_t t);

    static constexpr bool isplain(typeid_t t) { return t >= 1 && t <= 25; }
    static constexpr bool isclass(typeid_t t) { return t >= 26 && t <= 1511; }
    static constexpr bool isinteger(typeid_t t) { return (t >= 2 && t <= 9) || t == 16 || t == 17; }
    static constexpr bool isfloat(typeid_t t) { return t >= 10 && t <= 12; }
    static constexpr bool isnumeric(typeid_t t) { return isinteger(t) || isfloat(t); }
    static constexpr bool ispointer(typeid_t t) { return t == 13 || t == 14; }
    static constexpr bool ismanaged(typeid_t t) { return (t >= 1513 && t <= 3023) || (t >= 3281 && t <= 3536); }
    static constexpr bool issdt(typeid_t t) { return t >= 1 && t <= 3023 && t != 1512; }
    static constexpr bool isudt(typeid_t t) { return t >= 3025 && t <= 3536; }
    static constexpr bool isreserved(typeid_t t) { return t == 0 || t == 1512 || t == 3024 || t == 3537; }
    // A descriptor is registered for t.
    static bool isvalid(typeid_t t);
    static bool isdefined(typeid_t t) { return isreserved(t) || isvalid(t); }

    // This type is a direct or indirect base of t (never of itself unless it
    // lists itself). 0x80000004 when a type met on the way is unregistered.
    bool isbaseof(typeid_t t) const;
    // t is a base of this type.
    bool isdescof(typeid_t t) const;
    // Raises 0x80000009 unless the type is serializable.
    void chkserializable() const;

protected:
    curator_t() = default;
    explicit curator_t(typeid_t t) : m_tid(t) {}
    curator_t(const curator_t&) = delete;
    curator_t& operator=(const curator_t&) = delete;

    // Registers d under its type id in the process registry: 0x80000003 for a
    // reserved id, 0x80000004 outside both runs, 0x80000001 when the id is
    // taken. A failed registration changes nothing.
    static void regist(curator_t& d);
    // Clears the slot of t and unlocks its descriptor; an empty slot is no
    // error. 0x80000003 for a reserved id, 0x80000004 outside both runs.
    static void revoke(typeid_t t);
    static vault_t& getvault();

    void lock() { ++m_uses; }
    void unlock()
    {
        if (m_uses > 0)
            --m_uses;
    }

    // The data of a reference after its exact type check (0x8000000D).
    static const void* fromrvalue(const rvalue_t& v, typeid_t t) { return v.getas(t); }
    static void* fromlvalue(const lvalue_t& v, typeid_t t) { return v.getas(t); }
    static rvalue_t torvalue(const void* p, typeid_t t) { return rvalue_t(p, t); }
    static lvalue_t tolvalue(void* p, typeid_t t) { return lvalue_t(p, t); }

private:
    friend class vault_t;

    xword_t m_uses = 0; // registry slots holding this descriptor
    typeid_t m_tid = tid_none;
};

// The registry: 4051 descriptor pointers in two runs. The system run has
// 3025 slots, slot = id (slots 0, 1512 and 3024 unused);
// the application run has 1026 slots, slot = id - 3024 (slots 1-512 used).
// It does not own the descriptors. One exists per process, made on first
// use; there is no lock: registration happens while a module loads or
// unloads, before and after other threads use the types.
class vault_t {
public:
    static constexpr xword_t sysslots = 3025;
    static constexpr xword_t appslots = 1026;
    static constexpr xword_t slots = sysslots + appslots;

    vault_t();
    vault_t(const vault_t& o);
    vault_t& operator=(const vault_t&) = delete;
    ~vault_t();

    static constexpr bool isudt(typeid_t t) { return curator_t::isudt(t); }
    static constexpr bool issdt(typeid_t t) { return curator_t::issdt(t); }
    static constexpr bool isreserved(typeid_t t) { return curator_t::isreserved(t); }
    bool isvalid(typeid_t t) const;

    void regist(curator_t& d);
    void revoke(typeid_t t);
    curator_t& lookup(typeid_t t) const;

protected:
    // The slot of t: 0x80000004 outside both runs (reserved ids included).
    curator_t*& findcurator(typeid_t t);
    curator_t* const& findcurator(typeid_t t) const;
    void initialize();
    // Unlocks every descriptor held: the application run, then the system
    // run, each in slot order. The slots keep their pointers.
    void finalize();

private:
    // The index of t in m_table, or -1 outside both runs.
    static int32_t slotof(typeid_t t);

    curator_t* m_table[slots];
};

} // namespace brm
