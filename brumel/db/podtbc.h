// podtbc: tblcache_t, the node cache of a persistent table. Every node of
// the table is read and changed through it: a resident root node, a gather
// buffer for rebalancing (rank K + 1, marked root, so it holds up to 3K
// entries; never written), and a list of node buffers in most-recently-used
// order with an eviction cursor and a budget of assignments per step.
//
// List entries before the cursor hold buffers in use, the most recently
// used first from the head; entries after it hold free buffers. Once the
// cursor reaches the tail it stays there, on the least recently used
// buffer, until a released buffer is moved behind it. Each entry's handle
// is the only holder of its node.
//
// A cache may be given a memory budget besides its count of buffers: it
// then adds buffers, as long as the budget holds one more full node, where
// it would otherwise evict a node in use, and drops the least recently
// used ones (never below its count) while the nodes it holds, grown since,
// pass the budget. Each buffer is counted by the room of its node's run
// (nodebytes of its capacity), measured again at each assignment for the
// nodes handed out in the step; the root and the gather buffer, which the
// cache always holds, are counted full and taken off the budget first.
//
// Below the buffers, a clean node that is evicted is parked rather than
// dropped: a later miss of the same position takes it back instead of
// reading, deciphering and unpacking its cell again. Parked nodes hold
// while the heap's change stamp stays what it was when they were parked
// (any allocation, free or data write drops them all); the oldest go first
// when the memory they hold (memoryof) passes what the budget leaves beside
// the buffers, or, without a budget, when their runs pass parkbytes. The buffers
// and the parked nodes together stay within the one budget.
#pragma once

#include "brumel/containers/adttpl.h"
#include "brumel/db/podlru.h"
#include "brumel/db/podtbd.h"
#include "brumel/db/podtbn.h"

#include <algorithm>
#include <list>
#include <unordered_map>
#include <vector>

namespace brm {

class dbase_t;

// The node class and the key and data types given to node packing.
struct tbntids_t {
    typeid_t nodetid = tid_tblnode;
    typeid_t keytid = tid_none;
    typeid_t datatid = tid_none;
};

// How the list reaches a node's position and raises for the cache.
struct tblkeys_t {
    static const pos_t& keyof(const tblnode_t& n) { return n.getvnode(); }
    static void setkey(tblnode_t& n, const pos_t& vnode) { n.setvnode(vnode); }
    static void raise(xword_t code);
};

// The parked nodes of one cache: by position, oldest first. A copy starts
// empty (nodes are never shared between caches).
class tblpark_t {
public:
    // The most bytes of parked nodes unless a smaller limit is set.
    static constexpr ucard_t parkbytes = ucard_t(64) << 20;

    tblpark_t() = default;
    tblpark_t(const tblpark_t&) {}
    tblpark_t& operator=(const tblpark_t&)
    {
        clear();
        return *this;
    }

    // Drops every parked node when the heap changed since they were parked.
    void sync(ucard_t stamp);
    // The most bytes parked from now on (at most parkbytes); the oldest
    // nodes go until the rest fit.
    void setlimit(ucard_t bytes);
    ucard_t getlimit() const { return m_limit; }
    ucard_t getbytes() const { return m_bytes; }
    // Parks the node of h, read from the cell at spot and taking bytes of
    // memory, and puts a free node in its place (spare when none was kept).
    void park(tblnode_p& h, const ucard_t& spot, xword_t bytes, tblnode_p spare);
    // The parked node of vnode from spot into h, whose node is kept as a
    // spare; false, h as it was, when none is parked.
    bool recall(const pos_t& vnode, const ucard_t& spot, tblnode_p& h);
    bool isparked(const pos_t& vnode) const { return m_byvnode.count(vnode.getascard()) != 0; }
    // A kept free node, or nil.
    tblnode_p takespare();
    void clear();
    size_t size() const { return m_byvnode.size(); }

private:
    struct parked_s {
        tblnode_p node;
        ucard_t spot = 0;
        xword_t bytes = 0;
    };
    using order_t = std::list<parked_s>;
    // Free nodes kept beyond this are dropped.
    static constexpr size_t maxspares = 8;

    void dropoldest();

    ucard_t m_stamp = 0;
    ucard_t m_bytes = 0;
    ucard_t m_limit = parkbytes;
    order_t m_order;
    std::unordered_map<ucard_t, order_t::iterator> m_byvnode;
    std::vector<tblnode_p> m_spares;
};

// One thread uses a cache at a time, as its table.
class tblcache_t : public lrulist_t<tblnode_t, tblnode_p, tblkeys_t> {
public:
    BRM_SELFDESC(tid_tblcache, override)

    static const tblcache_t& sample();

    tblcache_t();
    // The list is copied as lists are (its entries then share their nodes
    // with the source's); the root and the gather buffer are the copy's own.
    tblcache_t(const tblcache_t& o);
    tblcache_t& operator=(const tblcache_t& o);
    ~tblcache_t() override = default;

    // The root of a new table: an empty valid root leaf at root, dirty so
    // that the first write stores it.
    void cinit(xword_t rank, const tbntids_t& tids, const pos_t& root);
    // The root of an opened table, read from its cell through dir.
    bool oinit(xword_t rank, const tbntids_t& tids, const pos_t& root, dbase_t& db, tbldir_t& dir);
    // The memory counted per entry a node's run has room for: an entry
    // takes 40 bytes (the tuple, which holds a plain value or a text of up
    // to 16 bytes in place); the rest covers the allocator's share of the
    // run and the node's share of the cache's own records (its handle,
    // list entry and index entries). A run has room for at most a step of
    // entries more than it holds (mapnode_t::runclass).
    static constexpr xword_t entrybytes = 48;
    // The memory counted for a node of ct entries.
    static ucard_t nodebytes(xword_t ct) { return sizeof(tblnode_t) + ucard_t(ct) * entrybytes; }
    // The memory counted for a node as it is: its run's room at entrybytes
    // an entry, and the blocks of the values held in blocks of their own.
    static ucard_t memoryof(const tblnode_t& n) { return nodebytes(xword_t(n.runcapacity())) + n.valuebytes(); }
    // The memory counted for the root and the gather buffer of a cache of
    // rank nodes, each full: root nodes hold up to three times a node's
    // entries, and the gather buffer is a root of the next rank.
    static ucard_t fixedbytes(xword_t rank)
    {
        const xword_t k = std::max<xword_t>(rank, 1);
        return nodebytes(3 * (k - 1)) + nodebytes(3 * k);
    }
    // The gather buffer and n node buffers; the cursor on the head. More
    // buffers are added when needed, as many as bytes hold beyond n.
    void populate(xword_t rank, xword_t n, ucard_t bytes = 0);
    // Drops the buffers, the gather buffer and the root.
    void depopulate();
    bool ispopulated() const { return m_root.isnotnil(); }

    // The budget of non-root assignments for one step; with a memory
    // budget, the nodes handed out in the step before are measured again.
    bool initassign(xword_t n);
    // The node object holding vnode: the root without using the budget; a
    // hit as it was; a miss an invalid node given vnode, the buffer at the
    // cursor evicted (written when valid) for it. fresh (a newly mapped
    // node) starts at the cursor. A budget of 0 raises 0x8000001E, a failed
    // eviction write or list move 0x80000005.
    tblnode_t& assign(const pos_t& vnode, bool fresh, dbase_t& db, tbldir_t& dir, spotlist_t& retired);
    // As assign (vnode, false) when vnode is the node the last assignment
    // handed out, still at the head, found without a look-up; null, no
    // budget used, when the head holds another node (the caller assigns
    // vnode then). vnode is never the root.
    tblnode_t* retake(const pos_t& vnode, dbase_t& db, tbldir_t& dir, spotlist_t& retired);
    // Writes the root and every cached node of dir's version; unless keep,
    // the buffers are invalidated and moved behind the cursor (kept, they
    // stay valid and clean: the nodes the cells now hold). The root stays
    // valid. False at the first failed write, that node left dirty and
    // valid.
    bool flush(tbldir_t& dir, dbase_t& db, spotlist_t& retired, bool keep = false);
    // As flush without writing, the root untouched.
    void discard(const tbldir_t& dir);
    // Releases the buffer holding node's position: 0x80000007 when it is
    // not found before the cursor.
    void unassign(const tblnode_t& node);
    bool isroot(const pos_t& vnode) const;
    // Whether assigning vnode now would read its cell into a buffer that
    // holds another valid node: not at hand (the root, a valid buffer or a
    // parked node), and neither a free buffer nor room in the budget for
    // one more.
    bool missevicts(const pos_t& vnode);
    // A node of the cache's class and rank given vnode, for look-ups in a
    // cell's bytes (tbldir_t::peeknode), which fill only its head: kept
    // apart from the buffers and never written.
    tblnode_t& peeknode(const pos_t& vnode);
    // The memory counted for the parked nodes.
    ucard_t getparkedbytes() const { return m_parked.getbytes(); }
    // The memory counted for the buffers, the nodes handed out in this step
    // measured again.
    ucard_t getbufferbytes()
    {
        settle();
        return m_bufbytes;
    }

    const tbntids_t& gettids() const { return m_tids; }
    // A node of the cache's node class with rank set, held by nothing else.
    tblnode_p newnode(xword_t rank) const { return makenode(m_tids.nodetid, rank); }
    const tblnode_t& getroot() const { return m_root.getobj(); }
    tblnode_t& getrootref() { return m_root.getobjref(); }
    const tblnode_t& getgb() const { return m_gb.getobj(); }
    tblnode_t& getgbref() { return m_gb.getobjref(); }

protected:
    // The node of list entry at; 0x80000017 when its handle is shared.
    tblnode_t& getnodeat(const pos_t& at) { return getobjat(at); }
    // A new node of type nodetid with rank set, made through its descriptor.
    virtual tblnode_p makenode(typeid_t nodetid, xword_t rank) const;

private:
    // A deep copy of a node handle: the copy's own node.
    static tblnode_p copyof(const tblnode_p& h);

    // The node evicted from the cursor's entry parked (a clean node of a
    // cell), another free node put in the entry.
    void park(tblnode_t& node, tbldir_t& dir);
    // A parked node of vnode into the head entry (just assigned vnode);
    // the node the entry then holds.
    tblnode_t& recall(const pos_t& vnode, tbldir_t& dir);

    // What every assignment of a non-root node does first: the parked
    // nodes checked against the heap, and with a budget the buffers
    // measured, trimmed to it, and the parked nodes limited.
    void upkeep(dbase_t& db, tbldir_t& dir, spotlist_t& retired);
    // What the budget leaves the parked nodes beside the buffers; no
    // budget leaves them parkbytes.
    void limitparked();
    // The buffer count measured again for the node list entry at holds.
    void settle(const pos_t& at);
    // The same for the nodes handed out since the step began.
    void settle();
    // A new step: no entry handed out in it yet.
    void newstep();
    // Counts list entry at among those handed out in this step.
    void handout(const pos_t& at);
    bool isout(const pos_t& at) const;
    // The rank of the nodes in the buffers, and the room a new buffer
    // needs: a full node of that rank.
    xword_t getrank() const { return getgb().getrank() - 1; }
    ucard_t perbuffer() const { return nodebytes(std::max<xword_t>(getrank(), 2) - 1); }
    // Whether the budget holds one more buffer; without a budget the list
    // keeps its first count.
    bool hasroom() const { return m_budget != 0 && m_fixed + m_bufbytes + perbuffer() <= m_budget; }
    // Buffers beyond the first count dropped, least recently used first
    // (a dirty node written), while the budget does not hold them; none
    // handed out in this step.
    void trim(dbase_t& db, tbldir_t& dir, spotlist_t& retired);

    tbntids_t m_tids;
    // The count of buffers made at first, below which none is dropped.
    xword_t m_least = 0;
    // The memory budget, 0 for none, what the root and the gather buffer
    // count for, and what the buffers count for.
    ucard_t m_budget = 0;
    ucard_t m_fixed = 0;
    ucard_t m_bufbytes = 0;
    // The list entries handed out since the step began, and by entry id
    // the step each was last handed out in (m_step for this one).
    std::vector<pos_t> m_out;
    std::vector<xword_t> m_outstep;
    xword_t m_step = 1;
    tblnode_p m_gb;
    tblnode_p m_root;
    tblnode_p m_peek;
    tblpark_t m_parked;
};

} // namespace brm
