// adttre: tree_t, the ordered tree of typed elements in which every node
// has any number of ordered children. Directory trees, profiles, HTML and
// MIME part trees derive from it; the console keeps its handler tree in one.
// It stands on the paged node pool of list_t (adtlst) with four courses:
//
//   course  link
//   0       up: the parent (nil for the root and for nodes not yet placed)
//   1       down: the first child (nil for a leaf)
//   2       next: the next sibling (nil for the last child)
//   3       prev: the previous sibling (nil for the first child)
//
// Serialized form (inside a packetbuf_t, in its byte order):
//
//   field   size      meaning
//   pool    variable  the node pool in the list's form (adtlst.h)
//   root    8         the root as a pos_t: segment, offset; nil when empty
//
// Walks (breadth-first in level order, depth-first with every node after
// its descendants), counts, positions by level-order number, searches and
// sorting are here too; every walk is iterative, so a deep tree never
// exhausts the machine stack. A breadth-first walk state is a queue_t of
// poslot_t {node, level}; a depth-first one a stack_t of triple_t {node as
// pos_t, level as xword_t, visited as bool1_t}.
#pragma once

#include "brumel/containers/adtlst.h"
#include "brumel/containers/adtsdl.h"
#include "brumel/containers/adtstk.h"

#include <vector>

namespace brm {

class packetbuf_t;

// The relation that hasrelation tests between a and b.
enum family_t : xword_t {
    fam_child = 1,     // b is the parent of a
    fam_parent = 2,    // a is the parent of b
    fam_sibling = 3,   // a is b or one of b's siblings
    fam_ancestor = 4,  // a is b or an ancestor of b
    fam_offspring = 5, // b is a or an ancestor of a
};

// An ordered tree over a shared node pool, or empty (no root). Invariants:
// every child's up link names its parent; a parent's down link names its
// first child, the only child with a nil prev link; siblings are linked both
// ways; the root has no up, next or prev link; every allocated node of the
// pool belongs to the tree once a public operation has returned. Copies
// share the pool and copy the root; the first change makes the pool
// private. One thread at a time.
class tree_t : public list_t {
public:
    BRM_SELFDESC(tid_tree, override)

    static constexpr xword_t up_c = 0;
    static constexpr xword_t down_c = 1;
    static constexpr xword_t next_c = 2;
    static constexpr xword_t prev_c = 3;
    static constexpr xword_t courses = 4;
    // A depth limit of all ones means no limit; all ones is also "not found".
    static constexpr xword_t nolimit = 0xFFFFFFFFu;
    static constexpr xword_t notfound = 0xFFFFFFFFu;

    static const tree_t& sample();
    static constexpr bool memsetable() { return false; }
    static constexpr bool comparable() { return false; }
    static constexpr bool serializable() { return true; }

    tree_t() = default;
    tree_t(const tree_t& other) = default;
    tree_t(typeid_t tid, xword_t grade, xword_t capacity);
    // A new pool of tree's element type and grade whose root is a copy of
    // tree's subtree at pos.
    tree_t(const tree_t& tree, const pos_t& pos);
    // Shares tree's pool and root, then supertree(other).
    tree_t(const tree_t& tree, const tree_t& other);
    ~tree_t() override = default;

    tree_t& operator=(const tree_t& other);
    void create(typeid_t tid, xword_t grade, xword_t capacity);
    void destroy();

    // Queries.
    bool isempty() const { return m_root.isnil(); }
    bool isroot(const pos_t& pos) const { return pos == m_root; }
    const pos_t& getroot() const { return m_root; }
    bool isodd() const { return !isempty() && isleaf(m_root); }
    bool isleaf(const pos_t& pos) const { return peep(pos, down_c).isnil(); }
    bool isdown(const pos_t& pos) const { return !isroot(pos) && peep(pos, prev_c).isnil(); }
    bool islast(const pos_t& pos) const { return !isroot(pos) && peep(pos, next_c).isnil(); }
    bool isintern(const pos_t& pos) const { return !isleaf(pos) && !isroot(pos); }
    bool hassiblings(const pos_t& a, const pos_t& b) const;
    // 0x80000005 for a kind other than 1 to 5; false when a or b is nil.
    bool hasrelation(const pos_t& a, xword_t kind, const pos_t& b) const;
    xword_t countnodes() const { return nallocnodes(); }

    // Checks: chknotempty raises 0x80000002 on an empty tree, chkisempty
    // 0x80000003 on a tree that is not empty; the node checks raise
    // 0x80000013 when their query is false.
    void chknotempty() const;
    void chkisempty() const;
    void chkisleaf(const pos_t& pos) const;
    void chkisroot(const pos_t& pos) const;
    void chkisdown(const pos_t& pos) const;
    void chkislast(const pos_t& pos) const;
    void chkisnotleaf(const pos_t& pos) const;
    void chkisnotroot(const pos_t& pos) const;
    void chkhassiblings(const pos_t& a, const pos_t& b) const;

    // Navigation: nil when there is no such node; pos must be allocated.
    pos_t up(const pos_t& pos) const { return peep(pos, up_c); }
    pos_t down(const pos_t& pos) const { return peep(pos, down_c); }
    pos_t downl(const pos_t& pos) const;
    pos_t down() const { return isempty() ? nil() : down(m_root); }
    pos_t downl() const { return isempty() ? nil() : downl(m_root); }
    pos_t next(const pos_t& pos) const { return peep(pos, next_c); }
    pos_t prev(const pos_t& pos) const { return peep(pos, prev_c); }
    pos_t first(const pos_t& pos) const;
    pos_t last(const pos_t& pos) const;
    pos_t uptop(const pos_t& pos) const;

    // Editing; each returns the new node, nil when the placing is refused.
    pos_t makeroot();
    pos_t makeroot(const rvalue_t& value, xword_t slot);
    pos_t makeroot(const tree_t& tree, const pos_t& pos);
    pos_t addup(const pos_t& pos);
    pos_t addnext(const pos_t& pos);
    pos_t addprev(const pos_t& pos);
    pos_t adddown(const pos_t& pos);
    pos_t adddownl(const pos_t& pos);
    pos_t addvup(const rvalue_t& value, const pos_t& pos, xword_t slot);
    pos_t addvnext(const rvalue_t& value, const pos_t& pos, xword_t slot);
    pos_t addvprev(const rvalue_t& value, const pos_t& pos, xword_t slot);
    pos_t addvdown(const rvalue_t& value, const pos_t& pos, xword_t slot);
    pos_t addvdownl(const rvalue_t& value, const pos_t& pos, xword_t slot);
    pos_t addsup(const tree_t& tree, const pos_t& src, const pos_t& pos);
    pos_t addsnext(const tree_t& tree, const pos_t& src, const pos_t& pos);
    pos_t addsprev(const tree_t& tree, const pos_t& src, const pos_t& pos);
    pos_t addsdown(const tree_t& tree, const pos_t& src, const pos_t& pos);
    pos_t addsdownl(const tree_t& tree, const pos_t& src, const pos_t& pos);
    pos_t supertree(const tree_t& other);
    tree_t subtree(const pos_t& pos) const;
    void plant(const pos_t& dst, const pos_t& src, const tree_t& tree, bool keep);
    void setelts(const pos_t& to, const pos_t& from);
    void setelts(const pos_t& to, const pos_t& from, const tree_t& tree);

    // Reordering siblings.
    void setfwd(const pos_t& pos);
    void setbwd(const pos_t& pos);
    void setfirst(const pos_t& pos);
    void setlast(const pos_t& pos);
    void setnext(const pos_t& pos, const pos_t& target);
    void setprev(const pos_t& pos, const pos_t& target);

    // Removing.
    void remove(const pos_t& pos);
    void prune(const pos_t& pos);
    void isolate(const pos_t& pos);
    void removeall();

    // Walks. The caller owns the state and passes it to every step; the
    // tree must not change while a walk is in progress. A node at the limit
    // level is returned but its children are not visited.
    queue_t bfstart(const pos_t& pos) const;
    pos_t bfnext(queue_t& queue, xword_t limit) const;
    pos_t bfnext(queue_t& queue, xword_t& level, xword_t limit) const;
    stack_t dfstart(const pos_t& pos) const;
    pos_t dfnext(stack_t& stack, xword_t limit) const;
    pos_t dfnext(stack_t& stack, xword_t& level, xword_t limit) const;

    // Level-order numbers: start is 0, then its children first to last,
    // then their children, and so on.
    pos_t getnodeat(xword_t n) const;
    pos_t getnodeat(xword_t n, const pos_t& start) const;
    xword_t getoffsetof(const pos_t& pos) const;
    xword_t getoffsetof(const pos_t& pos, const pos_t& start) const;
    rvalue_t getval(xword_t n, xword_t slot) const;
    rvalue_t getval(xword_t n, const pos_t& start, xword_t slot) const;
    bool getval(xword_t n, xword_t slot, const lvalue_t& target) const;
    bool getval(xword_t n, const pos_t& start, xword_t slot, const lvalue_t& target) const;
    lvalue_t getrefval(xword_t n, xword_t slot);
    lvalue_t getrefval(xword_t n, const pos_t& start, xword_t slot);

    // Counts and depths.
    xword_t countdown(const pos_t& pos, xword_t limit) const;
    xword_t countlevel(const pos_t& pos) const { return countdown(pos, 1) - 1; }
    xword_t countup(const pos_t& pos, xword_t n) const;
    xword_t countleaves() const;
    xword_t countleaves(const pos_t& pos) const;
    xword_t getdepth() const;
    xword_t getdepth(const pos_t& pos) const;
    xword_t getlevel(const pos_t& pos) const;
    bool hasmindepth(const pos_t& pos, xword_t n) const;

    // Copies of every slot of the subtree's nodes, one list entry a node,
    // in level order or in the depth-first walk's order.
    dlist_t getbfdata(const pos_t& pos, xword_t limit) const;
    dlist_t getdfdata(const pos_t& pos, xword_t limit) const;

    // pos, then its descendants in level order, for a slot equal to value.
    bool findelt(const pos_t& pos, const rvalue_t& value, poslot_t& out) const;
    // The subtree's elements rearranged so that the given slot is sorted in
    // level order by the list sort; the shape stays. False, changing
    // nothing, for fewer than two nodes.
    bool sort(const pos_t& pos, srtorder_t order, xword_t slot);
    // Swaps the contents of the allocated nodes in pairs, in pool order.
    bool shuffle();

    bool serialize(packetbuf_t& buf, bool append) const;
    // A form that is not a whole, consistent tree of four courses gives
    // false and leaves the tree empty.
    bool deserialize(const packetbuf_t& buf, xword_t& pos);

protected:
    // Placing node n, which may carry children.
    bool insroot(const pos_t& n);
    bool insup(const pos_t& s, const pos_t& n);
    bool insnext(const pos_t& s, const pos_t& n);
    bool insprev(const pos_t& s, const pos_t& n);
    bool insdown(const pos_t& p, const pos_t& n);
    bool insdownl(const pos_t& p, const pos_t& n);

    // A loose copy of tree's subtree at src (traits 0x8000000E, src
    // allocated in tree 0x80000013); the second form copies below dst.
    pos_t copy(const pos_t& src, const tree_t& tree);
    void copy(const pos_t& dst, const pos_t& src, const tree_t& tree, bool keep);
    void copynochks(const pos_t& dst, const pos_t& src, const tree_t& tree);

    // a's course link set to b, or cleared when b is nil.
    void setlink(const pos_t& a, xword_t course, const pos_t& b);

private:
    using placer_t = bool (tree_t::*)(const pos_t&, const pos_t&);

    // 0x80000002 without a pool, 0x80000007 for a slot not below the grade,
    // 0x8000000D for a value of another type.
    void chkvalue(const rvalue_t& value, xword_t slot) const;
    pos_t addnode(const pos_t& pos, placer_t place);
    pos_t addvalue(const rvalue_t& value, const pos_t& pos, xword_t slot, placer_t place);
    pos_t addcopy(const tree_t& tree, const pos_t& src, const pos_t& pos, placer_t place);
    // Takes pos out of its sibling chain; its up link stays.
    void unlinksib(const pos_t& pos);
    void linkafter(const pos_t& target, const pos_t& pos);
    void linkbefore(const pos_t& target, const pos_t& pos);
    // Frees a node whose children are gone: its siblings close up.
    void freeleaf(pos_t pos);
    // The subtree of start in level order, down to limit levels, with the
    // level of every node.
    void levelorder(const pos_t& start, xword_t limit, std::vector<poslot_t>& out) const;
    // The subtree of start with every node after its descendants and the
    // children of a node from the last to the first.
    void depthorder(const pos_t& start, xword_t limit, std::vector<poslot_t>& out) const;
    // A list of the tree's element type and grade holding copies of the
    // nodes' slots in the given order.
    dlist_t copyslots(const std::vector<poslot_t>& order) const;
    // True when the nodes reachable from the root form the whole pool and
    // every link agrees with the tree's invariants.
    bool isconsistent() const;

    pos_t m_root;
};

} // namespace brm
