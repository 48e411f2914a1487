// podarc: archive_t, an ordered tree of named nodes kept in a page graph,
// and archnodesl_t, the address of one slot of one archive of a depot.
//
// Every tree node is a graph node with exactly four edges:
//
// | edge | name | target                                                  |
// |------|------|---------------------------------------------------------|
// | 0    | up   | the parent; nil for the root                            |
// | 1    | down | the first child; nil for a leaf                         |
// | 2    | next | the next sibling; nil for the last child and the root   |
// | 3    | prev | the previous sibling; nil for the first child and root  |
//
// Edges are one-way, so every change sets both directions itself. The root
// is item 0 of the current version's directory list, so each version has
// its own tree. Walks over stored edges take at most as many steps as the
// graph has allocated nodes: a cycle in a damaged file raises 0x80000008
// instead of looping.
#pragma once

#include "brumel/base/podwtl.h"

namespace brm {

// Orders by archive id, then node, then slot.
class archnodesl_t {
public:
    archnodesl_t() = default;
    archnodesl_t(xword_t archid, const pospos_t& node, xword_t slot) : archid(archid), slot(slot), node(node) {}

    bias_t comparewith(const archnodesl_t& o) const;

    xword_t archid = 0;
    xword_t slot = 0;
    pospos_t node;
};

class archive_t : public wattle_t {
public:
    BRM_SELFDESC(tid_archive, virtual)

    static constexpr xword_t up_edge = 0;
    static constexpr xword_t down_edge = 1;
    static constexpr xword_t next_edge = 2;
    static constexpr xword_t prev_edge = 3;
    static constexpr xword_t nedges = 4;
    static constexpr xword_t rootitem = 0;
    static constexpr xword_t nooffset = 0xFFFFFFFFu;

    static const archive_t& sample();

    archive_t() = default;
    archive_t(const archive_t& o) = default;
    archive_t(const archive_t& o, bool autoclose, bool autopurge) : wattle_t(o, autoclose, autopurge) {}
    explicit archive_t(const string_t& name) : wattle_t(name) {}
    archive_t(const string_t& name, const dbase_p& db) : wattle_t(name, db) {}
    archive_t(const string_t& name, const path_t& folder, const string_t& wsname, const string_t& dbname,
              const string_t& passphrase)
        : wattle_t(name, folder, wsname, dbname, passphrase)
    {
    }
    // The graph is assigned; an opened result takes the source's root.
    archive_t& operator=(const archive_t& o);
    // Closes or purges while the archive's type id is still there for its
    // registration.
    ~archive_t() override { closepurge(); }

    bias_t comparewith(const archive_t& o) const { return wattle_t::comparewith(o); }

    // Life cycle, forwarded to the graph.
    bool create(const wattlecinfo_t& ci) { return createwattle(ci); }
    bool create(const wattlecinfo_t& ci, const tablecinfo_t& dbci) { return createwattle(ci, dbci); }
    bool open(const wattleoinfo_t& oi) { return openwattle(oi); }
    bool renameto(const string_t& name) { return renamewattle(name); }
    bool clone(archive_t& target) { return clonewattle(target); }

    // Navigation: nil where there is no such node. A node given must be
    // allocated (0x80000013, stem podwtl).
    pospos_t getroot() const;
    pospos_t up(const pospos_t& node) { return peep(node, up_edge); }
    pospos_t down(const pospos_t& node) { return peep(node, down_edge); }
    pospos_t next(const pospos_t& node) { return peep(node, next_edge); }
    pospos_t prev(const pospos_t& node) { return peep(node, prev_edge); }
    pospos_t downl(const pospos_t& node);
    pospos_t first(const pospos_t& node);
    pospos_t last(const pospos_t& node);
    pospos_t down();
    pospos_t downl();

    // Structural queries.
    bool isempty() const { return getroot().isnil(); }
    bool isodd();
    bool isleaf(const pospos_t& node) { return down(node).isnil(); }
    bool isroot(const pospos_t& node) const { return node == getroot(); }
    bool isdown(const pospos_t& node);
    bool islast(const pospos_t& node);
    bool isintern(const pospos_t& node) { return !isleaf(node) && !isroot(node); }
    bool hassiblings(const pospos_t& a, const pospos_t& b);

    // Checks: 0x80000003 not empty, 0x80000002 empty, 0x80000013 for the
    // node checks (stem podarc).
    void chkisempty() const;
    void chknotempty() const;
    void chkisleaf(const pospos_t& node);
    void chkisnotleaf(const pospos_t& node);
    void chkisroot(const pospos_t& node) const;
    void chkisnotroot(const pospos_t& node) const;
    void chkisdown(const pospos_t& node);
    void chkislast(const pospos_t& node);
    void chkhassiblings(const pospos_t& a, const pospos_t& b);

    // Breadth-first numbering below start: 0 is start, then its children in
    // sibling order, then level by level. Nil / nooffset when not found.
    pospos_t getnodeat(xword_t index, const pospos_t& start);
    pospos_t getnodeat(xword_t index);
    xword_t getoffsetof(const pospos_t& node, const pospos_t& start);
    xword_t getoffsetof(const pospos_t& node);

    // Slots of the node at a breadth-first index (from the root when no
    // start is given). Reading past the slots is false, writing raises.
    bool getitemat(xword_t index, xword_t slot, union_t& item);
    bool getitemat(xword_t index, const pospos_t& start, xword_t slot, union_t& item);
    bool getvalueat(xword_t index, xword_t slot, const lvalue_t& target);
    bool getvalueat(xword_t index, const pospos_t& start, xword_t slot, const lvalue_t& target);
    bool setitemat(xword_t index, xword_t slot, const union_t& item);
    bool setitemat(xword_t index, const pospos_t& start, xword_t slot, const union_t& item);
    bool setvalueat(xword_t index, xword_t slot, const rvalue_t& v);
    bool setvalueat(xword_t index, const pospos_t& start, xword_t slot, const rvalue_t& v);

    // Reordering siblings; each does nothing when node is already there.
    void setfwd(const pospos_t& node);
    void setbwd(const pospos_t& node);
    void setlast(const pospos_t& node);
    void setfirst(const pospos_t& node);
    void setnext(const pospos_t& node, const pospos_t& anchor);
    void setprev(const pospos_t& node, const pospos_t& anchor);

protected:
    // Stores node (or nil) as the root; no edge changes.
    void setroot(const pospos_t& node);

private:
    // Sets edge of node to target, or clears it when target is nil.
    void put(const pospos_t& node, xword_t edge, const pospos_t& target);
    // Takes node out of its sibling chain.
    void unlink(const pospos_t& node);
    // One more step of a walk over stored edges; raises past the bound.
    void step(xword_t& steps);
    // Visits the nodes below start breadth-first, counting from 1, until
    // stop (node, count) is true; that count, or nooffset.
    template <class F>
    xword_t breadthfirst(const pospos_t& start, F stop);
};

} // namespace brm
