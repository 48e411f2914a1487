// adtuni: unions, the framework's dynamically typed value: one value of any
// registered type, or nothing. Call arguments and results of remote calls,
// callback user data, the elements of variants and tuples of anything travel
// as unions. All work on the value goes through the element descriptor of
// its type.
//
// Serialized form (in the packet buffer's byte order):
//
// | offset | size      | field    | meaning                                  |
// |--------|-----------|----------|------------------------------------------|
// | 0      | 4         | type id  | typeid_t; 0 for an empty union, and then |
// |        |           |          | nothing follows                          |
// | 4      | the value | value    | the value in its type's form; present    |
// |        |           |          | only when the type is serializable       |
//
// A reader makes the default value of a type that is not serializable, but
// refuses a type whose making takes system resources (makesresources).
#pragma once

#include "brumel/core/adtjar.h"

namespace brm {

class packetbuf_t;

// The shared block of a union: the value's storage, an atomic holder
// count, the element size the storage was made for and the value's type.
// A block holds exactly one live value of its type id. Every operation is a
// static member taking the block pointer by reference, so that it can put a
// private copy in its place before a write.
class unionimpl_t : public baseimpl_t {
public:
    // A new block holding the default value of t (0x80000004 when t has no
    // descriptor).
    static unionimpl_t* make(typeid_t t);
    // A new block holding a copy of v.
    static unionimpl_t* make(const rvalue_t& v);
    // Releases one reference and clears the pointer; the last one destroys
    // the value and frees the block.
    static void unmake(unionimpl_t*& block);
    // Puts a private copy in place of a shared block.
    static void divorce(unionimpl_t*& block);
    // Stores v in a private block: assigns a value of the same type, else
    // replaces the value by a copy of v.
    static void store(unionimpl_t*& block, const rvalue_t& v);

    void* data;
    holdcount_t refc;
    xword_t eltsz;
    typeid_t tid;

private:
    // A zero-filled block with zero-filled storage of n bytes, count 1.
    static unionimpl_t* alloc(typeid_t t, xword_t n);
    static void release(unionimpl_t* block);
};

// One value of any registered type, or nothing (type id 0). Copies share
// the block; a write makes it private first. A union belongs to one thread
// at a time; its block's holder count is atomic, so copies may be made and
// dropped on several threads at once.
class union_t : public jar_t {
public:
    BRM_SELFDESC(tid_union, virtual)

    union_t() = default;
    union_t(const union_t& o);
    // The default value of t: 0x80000004 when t has no descriptor.
    explicit union_t(typeid_t t);
    // A copy of v.
    explicit union_t(const rvalue_t& v);
    ~union_t() override;

    union_t& operator=(const union_t& o);

    void create(typeid_t t);
    void create(const rvalue_t& v);
    void destroy();
    // Makes the block private, then detaches the value.
    void detach();

    bool hasdata() const { return m_block != nullptr; }
    // The unions sharing the block; 0 without one.
    xword_t getrefc() const { return countblock(m_block); }
    typeid_t gettypeid() const { return m_block ? m_block->tid : tid_none; }
    bool hastype(typeid_t t) const { return sametype(gettypeid(), t); }
    // Both empty, or both holding values of one type.
    bool hastraits(const union_t& o) const { return sametype(gettypeid(), o.gettypeid()); }
    // 0x80000002 when empty.
    void chkhasdata() const;
    // 0x8000000D unless hastype(t).
    void chkhastype(typeid_t t) const;
    // 0x8000000E unless hastraits(o).
    void chkhastraits(const union_t& o) const;

    // The value, read-only: 0x80000002 when empty.
    rvalue_t getvalue() const;
    // The value, writable, after making the block private: 0x80000002 when
    // empty.
    lvalue_t grabvalue();
    // Assigns the value to the live target. Empty, or a target of another
    // type: false when nothrow, else 0x8000000D; the target is untouched.
    bool getvalue(const lvalue_t& target, bool nothrow) const;
    // Holds a copy of v, of v's type.
    void setvalue(const rvalue_t& v);

    // Type ids first (empty counts as 0); with equal ids the values by
    // their type's comparison when it is comparable, else not determined.
    bias_t comparewith(const union_t& o) const;

    bool serialize(packetbuf_t& pb, bool append) const;
    // An unregistered type id is refused with false and leaves the union
    // empty; a failed value read leaves the type's default value.
    bool deserialize(const packetbuf_t& pb, xword_t& pos);

    static const union_t& sample();

protected:
    // The data address after making the block private; 0x80000002 when empty.
    void* getrefaddr();
    const void* getaddr() const;

private:
    unionimpl_t* m_block = nullptr;
};

} // namespace brm
