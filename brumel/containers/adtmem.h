// adtmem: memory_t, the value type for a large block of virtual memory that is
// reserved once at a fixed capacity and committed page by page on demand, so
// that what it holds grows in place and never moves. A handle over one
// memoryimpl_t block (adtmim); the cell heaps of the database and the
// per-thread heaps build on it.
#pragma once

#include "brumel/core/adtaim.h"
#include "brumel/containers/adtmim.h"
#include "brumel/core/adtobj.h"
#include "brumel/core/adtval.h"

namespace brm {

class packetbuf_t;

// A handle on a memory block; nil (no block) by default. Copying shares a
// sharable block and clones one that is not; a write to a shared block first
// gives this handle a block of its own. Addresses handed out are real
// addresses in the block's data range, valid until the block is released or
// the handle divorces. A handle belongs to one thread at a time; the share
// count is atomic, so copies of one block may be made and dropped anywhere.
// A nil handle answers false, 0 or null; members that need a block (getptr,
// gethdl, getspot, commit, decommit) raise err::nodata instead.
class memory_t : public object_t {
public:
    BRM_SELFDESC(tid_memory, virtual)

    memory_t() = default;
    memory_t(const memory_t& other);
    // Capacity 0 gives nil; commit commits the whole capacity at once.
    memory_t(xword_t capacity, bool commit, bool sharable, bool growable);
    memory_t(const memory_t& source, hdl_t address, xword_t length);
    virtual ~memory_t();
    memory_t& operator=(const memory_t& other);

    static const memory_t& sample();

    // Replaces the block by a new one with nothing committed; capacity 0
    // leaves nil and answers false.
    bool reserve(xword_t capacity, bool sharable, bool growable);
    // reserve, then commit of the whole capacity: the data address.
    ptr_t create(xword_t capacity, bool sharable, bool growable);
    void destroy();
    void divorce();
    // The data holds no nested block: detaching is divorcing.
    void detach() { divorce(); }

    bool issharable() const;
    bool isgrowable() const;
    bool ishandle(hdl_t address) const;
    bool ischandle(hdl_t address) const;
    bool isrange(hdl_t address, xword_t length) const;
    bool iscrange(hdl_t address, xword_t length) const;
    xword_t getcapacity() const;
    xword_t getcrange() const;
    xword_t getcrange(hdl_t address) const;
    xword_t getrefc() const;
    ptr_t getptr(xword_t offset);
    hdl_t gethdl(xword_t offset) const;
    xword_t getspot(hdl_t address) const;
    void chkhasdata() const;

    // Null when the range is not inside the data range.
    ptr_t commit();
    ptr_t commit(xword_t length, bool zero);
    ptr_t commit(hdl_t address, xword_t length, bool zero);
    // False unless the range is committed.
    bool decommit();
    bool decommit(xword_t length);
    bool decommit(hdl_t address, xword_t length);

    bool filldata(word1_t byte);
    bool filldata(hdl_t address, xword_t length, word1_t byte);
    bool copydata(hdl_t target, hdl_t source, xword_t length);
    bool copydata(hdl_t target, const memory_t& other, hdl_t source, xword_t length);
    bias_t comparedata(hdl_t a, hdl_t b, xword_t length) const;
    bias_t comparedata(hdl_t a, const memory_t& other, hdl_t b, xword_t length) const;
    bool reverse();
    bool reverse(hdl_t address);
    bool reverse(hdl_t address, xword_t length);
    bool flip(xword_t unit);
    bool flip(hdl_t address, xword_t unit);
    bool flip(hdl_t address, xword_t unit, xword_t count);

    // A new block with the source's flags holding min(length, the source's
    // committed run at address) bytes copied from there; false when length
    // exceeds that run. err::nodata, and nothing changed, when there is
    // nothing to copy.
    bool makedata(const memory_t& source, hdl_t address, xword_t length);

    // The other's committed run added at the trail (prepend moves this run
    // up first). Other nil: true, nothing done; this nil: becomes a copy of
    // other as by assignment. False when there is no room.
    bool append(const memory_t& other);
    bool prepend(const memory_t& other);
    // length bytes from other's address; false when this is nil, there is
    // no room, or the source range is not committed.
    bool append(const memory_t& other, hdl_t address, xword_t length);
    bool prepend(const memory_t& other, hdl_t address, xword_t length);

    // By identity: both nil or one block equal, nil first, else by address.
    bias_t comparewith(const memory_t& other) const;

protected:
    memoryimpl_t* m_block = nullptr;
};

} // namespace brm
