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

#include "brumel/db/podwtl.h"

#include <vector>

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
    BRM_SELFDESC(tid_archive, override)

    static constexpr xword_t up_edge = 0;
    static constexpr xword_t down_edge = 1;
    static constexpr xword_t next_edge = 2;
    static constexpr xword_t prev_edge = 3;
    static constexpr xword_t nedges = 4;
    static constexpr xword_t rootitem = 0;
    static constexpr xword_t nooffset = 0xFFFFFFFFu;
    static constexpr xword_t nolimit = 0xFFFFFFFFu;
    static constexpr xword_t noslot = 0xFFFFFFFFu;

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
    // A sub-archive: created in source's database with its create record,
    // holding a copy of the subtree at node as its root.
    archive_t(const string_t& name, archive_t& source, const pospos_t& node);
    // Created in db with a's create record, holding a copy of a's tree with
    // b's joined to it (superarchive).
    archive_t(const string_t& name, const dbase_p& db, archive_t& a, archive_t& b);
    // The graph is assigned; an opened result takes the source's root.
    archive_t& operator=(const archive_t& o);
    // Closes or purges as the flags say while this is still an archive:
    // the catalogue holds it under the archive's object id.
    ~archive_t() override;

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

    // Making a root: the new node becomes the root and an existing root its
    // first child. (n): n empty slots; (name): one slot, named; (value,
    // slot): slot + 1 slots with value in the last.
    pospos_t makeroot(xword_t n);
    pospos_t makeroot(const string_t& name);
    pospos_t makeroot(const rvalue_t& value, xword_t slot);

    // Adding one node with n empty slots beside an allocated anchor: as its
    // parent (in its place; a new root above the root), next or previous
    // sibling, first or last child. Nil, with nothing left allocated, when
    // the anchor cannot have one (a sibling of the root).
    pospos_t addup(const pospos_t& anchor, xword_t n);
    pospos_t addnext(const pospos_t& anchor, xword_t n);
    pospos_t addprev(const pospos_t& anchor, xword_t n);
    pospos_t adddown(const pospos_t& anchor, xword_t n);
    pospos_t adddownl(const pospos_t& anchor, xword_t n);
    // The same with slot + 1 slots and value stored in the last; a refused
    // add raises when the value is stored (0x80000013, stem podwtl).
    pospos_t addvup(const rvalue_t& value, const pospos_t& anchor, xword_t slot);
    pospos_t addvnext(const rvalue_t& value, const pospos_t& anchor, xword_t slot);
    pospos_t addvprev(const rvalue_t& value, const pospos_t& anchor, xword_t slot);
    pospos_t addvdown(const rvalue_t& value, const pospos_t& anchor, xword_t slot);
    pospos_t addvdownl(const rvalue_t& value, const pospos_t& anchor, xword_t slot);

    // Removing. remove: the node and its subtree, the caller's position
    // cleared; the root empties the archive. prune: every node below node.
    // isolate: every sibling of node. removeall: every node of the current
    // version, also those outside the tree; false when already empty.
    bool remove(pospos_t& node);
    void prune(const pospos_t& node);
    void isolate(const pospos_t& node);
    bool removeall();

    // Walks held by the caller: the breadth-first queue holds pair_t {node,
    // level}, the depth-first stack triple_t {node, level, expanded}; start
    // must be allocated and has level 0. A node at level limit is returned
    // without its children (nolimit: no bound). bfnext reports the level of
    // the children it queued (own level + 1), or the node's own level at the
    // limit; dfnext returns every node after its descendants, siblings last
    // to first, with its own level. Nil when the walk is over.
    queue_t bfstart(const pospos_t& start);
    pospos_t bfnext(queue_t& queue, xword_t& level, xword_t limit);
    pospos_t bfnext(queue_t& queue, xword_t limit);
    stack_t dfstart(const pospos_t& start);
    pospos_t dfnext(stack_t& stack, xword_t& level, xword_t limit);
    pospos_t dfnext(stack_t& stack, xword_t limit);
    // Copies of every slot item holding a value, in walk order and slot
    // order (union_t elements).
    dlist_t getbfdata(const pospos_t& start, xword_t limit);
    dlist_t getdfdata(const pospos_t& start, xword_t limit);

    // Counts on the walks. countdown of the root with no limit is the
    // graph's allocated node count; countlevel is the number of children,
    // countup the number of ancestors (at most n); getdepth is the height
    // of the subtree, nooffset for an empty archive.
    xword_t countleaves();
    xword_t countleaves(const pospos_t& node);
    xword_t countdown(const pospos_t& node, xword_t limit);
    xword_t countlevel(const pospos_t& node);
    xword_t countup(const pospos_t& node, xword_t n);
    xword_t getdepth();
    xword_t getdepth(const pospos_t& node);

    // The first slot from slot on at start, then from slot 0 of start's
    // descendants breadth-first, that equals value; noslot, found
    // unchanged, when there is none.
    xword_t search(const pospos_t& start, xword_t slot, const rvalue_t& value, pospos_t& found);

    // Slot rows; names never move with them. shuffle exchanges rows
    // pairwise in storage order, at most count + 1 pairs (false only when
    // empty); sortdata sorts the values of the breadth-first walk into the
    // slots that held them (false, nothing written, below two values).
    using wattle_t::copydata;
    bool copydata(const pospos_t& to, const pospos_t& from) { return wattle_t::copydata(to, *this, from); }
    bool shuffle(xword_t count);
    bool sortdata(const pospos_t& start, srtorder_t order, xword_t limit);

    // Copying subtrees of this or another archive. makeroot: a copy of the
    // subtree at node as the new root. The adds link the copy's top as the
    // matching add links a node; a refused link removes the copy again and
    // gives nil. Copies carry slot rows (counts and items), not names.
    pospos_t makeroot(archive_t& archive, const pospos_t& node);
    pospos_t addsup(archive_t& archive, const pospos_t& node, const pospos_t& anchor);
    pospos_t addsnext(archive_t& archive, const pospos_t& node, const pospos_t& anchor);
    pospos_t addsprev(archive_t& archive, const pospos_t& node, const pospos_t& anchor);
    pospos_t addsdown(archive_t& archive, const pospos_t& node, const pospos_t& anchor);
    pospos_t addsdownl(archive_t& archive, const pospos_t& node, const pospos_t& anchor);

    // Joining and splitting. superarchive: archive's tree joined to this
    // one under a new root (a copy as the root when this one is empty);
    // this archive's root afterwards. subarchive: a new archive of this
    // one's database holding a copy of the subtree at node. plant: the
    // subtree below target replaced by a copy of the one below source, and
    // unless keepdata target's slot row by source's; target keeps its
    // name. Each returns target.
    pospos_t superarchive(archive_t& archive);
    archive_t subarchive(const string_t& name, const pospos_t& node) { return archive_t(name, *this, node); }
    pospos_t plant(const pospos_t& target, const pospos_t& source, archive_t& archive, bool keepdata);

    // Paths of node names, separator "/", dot "." and cut "..". mapnode: the
    // names from upto down to node, ending with the separator and absolute
    // when upto is the root; upto must be node or one of its ancestors
    // (0x80000013, stem podarc). mappath: the node a path names from start,
    // whose name is its first component; an absolute path only from the
    // root; nil when nothing matches. Names compare exactly; the first
    // sibling of a name is taken.
    path_t mapnode(const pospos_t& node, const pospos_t& upto);
    path_t mapnode(const pospos_t& node);
    pospos_t mappath(const path_t& path, const pospos_t& start);
    pospos_t mappath(const path_t& path);
    // As mappath, adding each missing node (one empty slot, named by its
    // component) as the last child of the one before. Nil, with nothing
    // made, when a component to follow start is not a node name.
    pospos_t createpath(const path_t& path, const pospos_t& start);
    pospos_t createpath(const path_t& path);
    // A name that can be a node of a path and a part of a file path: not
    // empty, not "." or "..", no "/" and no NUL.
    static bool isnodename(const string_t& name);

protected:
    // Stores node (or nil) as the root; no edge changes.
    void setroot(const pospos_t& node);

    // Link steps: each sets both directions of every edge it changes. n
    // is a new node; insup, insnext and insprev refuse a root anchor.
    pospos_t insroot(const pospos_t& n);
    bool insup(const pospos_t& anchor, const pospos_t& n);
    bool insnext(const pospos_t& anchor, const pospos_t& n);
    bool insprev(const pospos_t& anchor, const pospos_t& n);
    bool insdown(const pospos_t& anchor, const pospos_t& n);
    bool insdownl(const pospos_t& anchor, const pospos_t& n);

    // Copy steps. copy (node, archive): a new unlinked top with node's slot
    // row and copies of its subtree. copy (target, ...): copies of source's
    // subtree below target, and source's slot row unless keepdata.
    pospos_t copy(const pospos_t& node, archive_t& archive);
    pospos_t copy(const pospos_t& target, const pospos_t& source, archive_t& archive, bool keepdata);
    pospos_t copynochks(const pospos_t& target, const pospos_t& source, archive_t& archive);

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
    // Calls f (child) for each child of node in sibling order; a child
    // whose up edge names another node, or a chain longer than the graph,
    // raises 0x80000008.
    template <class F>
    void eachchild(const pospos_t& node, F f);
    // Raises 0x80000008 for a walk level or a number of held nodes that no
    // well-formed tree of this graph reaches.
    void chkreach(xword_t level, xword_t held);
    // Appends copies of node's slot items that hold a value.
    void appendvalues(const pospos_t& node, dlist_t& list);
    // A copy of the subtree at node of archive linked by step, or nil
    // (removed again) when step refuses.
    pospos_t addswith(archive_t& archive, const pospos_t& node, const pospos_t& anchor,
                      bool (archive_t::*step)(const pospos_t&, const pospos_t&));
    // value stored in slot of made; made.
    pospos_t withvalue(const pospos_t& made, xword_t slot, const rvalue_t& value);
    // A new node with n slots linked by step, or nil (freed again) when
    // step refuses.
    pospos_t addwith(const pospos_t& anchor, xword_t n, bool (archive_t::*step)(const pospos_t&, const pospos_t&));
    // The first child of node with that name, or nil.
    pospos_t findchild(const pospos_t& node, const string_t& name);
    // The components of path from start on, after the checks shared by
    // mappath and createpath; false when the path cannot start at start.
    bool startpath(const path_t& path, const pospos_t& start, std::vector<string_t>& parts);
};

template <class F>
void archive_t::eachchild(const pospos_t& node, F f)
{
    xword_t steps = 0;
    for (pospos_t c = down(node); c.isnotnil(); c = next(c)) {
        step(steps);
        // A child reached from a node other than its parent would be
        // visited again from there.
        if (up(c) != node)
            BRM_RAISE(err::format);
        f(c);
    }
}

} // namespace brm
