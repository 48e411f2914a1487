// adtmim: memoryimpl_t, the shared block behind memory_t. A block is a range
// of reserved address space whose first page, committed at creation, holds
// the block's own record and an optional cloak (an owner's object, such as a
// thread's heap record); the data range follows and its pages are committed
// on demand, so the block grows in place and never moves. Every operation is
// static and takes the block pointer, by reference where a write may replace
// it by a private copy (divorce).
//
// Header page (all fields 32-bit, native order; offsets from the base):
//
// | offset | size  | field       | meaning                                     |
// |--------|-------|-------------|---------------------------------------------|
// | 0      | 4     | base        | offset of the reservation from the record: 0 |
// | 4      | 4     | cloak start | offset of the cloak, 0 when there is none   |
// | 8      | 4     | cloak end   | cloak start + its size, 0 when none         |
// | 12     | 4     | data        | offset of the data range: 4096              |
// | 16     | 4     | share count | holders of the block                        |
// | 20     | 4     | capacity    | bytes of the data range                     |
// | 24     | 4     | attributes  | bit 0 sharable, bit 1 growable              |
// | 28     | 12    | reserved    | zero                                        |
// | 40     | 4056  | cloak area  | at most one cloak, placed at offset 40      |
#pragma once

#include "brumel/core/adtobj.h"
#include "brumel/core/adtaim.h"
#include "brumel/core/adtjar.h"

namespace brm {

// The block record itself, lying at the base of its reservation. Holders
// share a sharable block and count it (an atomic holder count, so copies
// of one block may be made and dropped on several threads); a block that is not sharable is
// cloned for every further holder. The committed run at an address is the
// run of committed pages from there on, cut at the end of the data range;
// the trail is the data start plus the committed run there.
class memoryimpl_t {
public:
    static constexpr xword_t pagesize = 4096;
    static constexpr xword_t sharable = 1;
    static constexpr xword_t growable = 2;
    static constexpr xword_t cloaklimit = pagesize - 40;

    memoryimpl_t(const memoryimpl_t&) = delete;
    memoryimpl_t& operator=(const memoryimpl_t&) = delete;

    // Creation and sharing. make raises err::blockalloc when the range or
    // the header page cannot be had, or a clone's pages cannot be committed.
    static memoryimpl_t* make(xword_t capacity, bool sharable, bool growable);
    static memoryimpl_t* make(memoryimpl_t* block);
    static void unmake(memoryimpl_t*& block);
    static void assign(memoryimpl_t*& block, memoryimpl_t* other);
    static void divorce(memoryimpl_t*& block);

    static bool issharable(const memoryimpl_t* block);
    static bool isgrowable(const memoryimpl_t* block);
    static xword_t getcapacity(const memoryimpl_t* block);
    static xword_t getrefc(const memoryimpl_t* block);

    // Addresses. No range check on the offset; getspot raises err::bounds
    // for an address outside the data range.
    static hdl_t gethdl(const memoryimpl_t* block, xword_t offset);
    static ptr_t getptr(memoryimpl_t*& block, xword_t offset);
    static xword_t getspot(const memoryimpl_t* block, hdl_t address);

    static xword_t getcrange(const memoryimpl_t* block);
    static xword_t getcrange(const memoryimpl_t* block, hdl_t address);
    static bool testhandle(const memoryimpl_t* block, hdl_t address);
    static bool testrange(const memoryimpl_t* block, hdl_t address, xword_t length);
    static bool testchandle(const memoryimpl_t* block, hdl_t address);
    static bool testcrange(const memoryimpl_t* block, hdl_t address, xword_t length);

    // Pages. A write to a shared block first gives this holder its own copy;
    // an address given for the shared block then means the same offset in the
    // copy, and the address returned is the copy's.
    static ptr_t commit(memoryimpl_t*& block, bool zero);
    static ptr_t commit(memoryimpl_t*& block, xword_t length, bool zero);
    static ptr_t commit(memoryimpl_t*& block, hdl_t address, xword_t length, bool zero);
    static bool decommit(memoryimpl_t*& block);
    static bool decommit(memoryimpl_t*& block, xword_t length);
    static bool decommit(memoryimpl_t*& block, hdl_t address, xword_t length);

    // Content. Every range must be committed, else false (bias 0) and
    // nothing changes.
    static bool filldata(memoryimpl_t*& block, word1_t byte);
    static bool filldata(memoryimpl_t*& block, hdl_t address, xword_t length, word1_t byte);
    static bool copydata(memoryimpl_t*& block, hdl_t target, hdl_t source, xword_t length);
    static bool copydata(memoryimpl_t*& block, hdl_t target, const memoryimpl_t* other, hdl_t source,
                         xword_t length);
    static bias_t comparedata(const memoryimpl_t* block, hdl_t a, hdl_t b, xword_t length);
    static bias_t comparedata(const memoryimpl_t* block, hdl_t a, const memoryimpl_t* other, hdl_t b,
                              xword_t length);
    static bool reverse(memoryimpl_t*& block);
    static bool reverse(memoryimpl_t*& block, hdl_t address);
    static bool reverse(memoryimpl_t*& block, hdl_t address, xword_t length);
    static bool flip(memoryimpl_t*& block, xword_t unit);
    static bool flip(memoryimpl_t*& block, hdl_t address, xword_t unit);
    static bool flip(memoryimpl_t*& block, hdl_t address, xword_t unit, xword_t count);

    // Growth at the trail. The source range is checked before anything is
    // committed; false when it is not committed or there is no room.
    static bool append(memoryimpl_t*& block, const memoryimpl_t* other);
    static bool append(memoryimpl_t*& block, const memoryimpl_t* other, hdl_t from, xword_t length);
    static bool prepend(memoryimpl_t*& block, const memoryimpl_t* other);
    static bool prepend(memoryimpl_t*& block, const memoryimpl_t* other, hdl_t from, xword_t length);

    // Identity: both null 2, a null 1, b null 3, else by data address.
    static bias_t comparemem(const memoryimpl_t* a, const memoryimpl_t* b);

    // The cloak: one object of 1 to cloaklimit bytes in the header page.
    static ptr_t cloak(memoryimpl_t*& block, xword_t size, bool zero);
    static bool uncloak(memoryimpl_t*& block, hdl_t address, xword_t size);

protected:
    static memoryimpl_t* createimpl(xword_t capacity, xword_t attributes);
    static memoryimpl_t* cloneimpl(const memoryimpl_t* source);
    static void destroyimpl(memoryimpl_t* block);
    static void addref(memoryimpl_t* block);
    static void subref(memoryimpl_t*& block);
    static word1_t* gettrail(const memoryimpl_t* block);
    // Divorces for a write to [address, address + length) and answers the
    // range's address in the holder's own block; null unless committed.
    static word1_t* writable(memoryimpl_t*& block, hdl_t address, xword_t length);

private:
    friend class jar_t;
    memoryimpl_t(xword_t capacity, xword_t attributes);

    word1_t* base() const;
    word1_t* data() const;
    word1_t* dataend() const;

    xword_t m_base = 0;
    xword_t m_cloakstart = 0;
    xword_t m_cloakend = 0;
    xword_t m_data = pagesize;
    holdcount_t refc;
    xword_t m_capacity;
    xword_t m_attributes;
    xword_t m_reserved[3] = {};
};

} // namespace brm
