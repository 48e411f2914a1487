// adtbnt: the binary trees of libbrumel, all over the paged node pool of
// list_t (adtlst) with three courses: 0 up (the parent), 1 left, 2 right.
//
//   bintree_t   positional binary tree: the caller places every node
//   srchtree_t  binary search tree on slot 0 of every node, unbalanced
//   binset_t    ordered set, an AVL tree with two balance bits a node
//   cache_t     search tree that splays every key it touches to the root
//   dicotree_t  search tree of records (tuple_t), keyed on field 0
//   binmap_t    map of (key, value) records, a red-black tree
//
// Serialized forms (inside a packetbuf_t, every word in its byte order):
//
//   class       field      size      meaning
//   bintree_t   pool       variable  the node pool in the list's form
//               root       8         pos_t: segment, offset; nil when empty
//   srchtree_t  tree       variable  the bintree_t form
//   binset_t    tree       variable  the bintree_t form
//               balance    variable  bitstr_t form: 2 bits a node at bit
//                                    2 x node id, 1 level, 2 left taller,
//                                    3 right taller
//               universal  1         bool1_t: 1 when the set has no universe
//               universe   variable  present when universal is 0: the
//                                    universe in this same form, itself
//                                    universal
//   dicotree_t  tree       variable  the bintree_t form
//               key type   4         typeid_t
//   binmap_t    tree       variable  the dicotree_t form
//               colours    variable  bitstr_t form: 1 bit a node at the
//                                    node id, 1 red, 0 black
//               value type 4         typeid_t
//
// Readers check what they read: a form whose links do not make one tree of
// every allocated node, whose keys are out of order, or whose balance or
// colour bits break the tree's rule gives false and leaves an empty tree.
// Every walk is iterative, so a deep tree never exhausts the machine stack.
#pragma once

#include "brumel/containers/adtbit.h"
#include "brumel/containers/adtlst.h"
#include "brumel/core/adtpai.h"
#include "brumel/containers/adtsdl.h"
#include "brumel/containers/adtset.h"
#include "brumel/containers/adtstk.h"
#include "brumel/containers/adttag.h"

#include <functional>
#include <vector>

namespace brm {

class packetbuf_t;
class string_t;

// A binary tree of nodes with grade element slots of one type, placed by
// the caller. Invariants: a node's left or right link names a child whose up
// link names it back; the root's up link is empty; every allocated node of
// the pool belongs to the tree once a public operation has returned. Copies
// share the pool and copy the root; the first change makes the pool
// private. One thread at a time.
class bintree_t : public list_t {
public:
    BRM_SELFDESC(tid_bintree, override)

    static constexpr xword_t up_c = 0;
    static constexpr xword_t left_c = 1;
    static constexpr xword_t right_c = 2;
    static constexpr xword_t courses = 3;
    // A level limit of all ones means none; all ones is also "not found".
    static constexpr xword_t nolimit = 0xFFFFFFFFu;
    static constexpr xword_t notfound = 0xFFFFFFFFu;

    static const bintree_t& sample();
    static constexpr bool memsetable() { return false; }
    static constexpr bool comparable() { return false; }
    static constexpr bool serializable() { return true; }

    bintree_t() = default;
    bintree_t(const bintree_t& other) = default;
    bintree_t(typeid_t tid, xword_t grade, xword_t extent);
    // A new pool of src's type, grade and extent holding a copy of src's
    // subtree at s.
    bintree_t(const bintree_t& src, const pos_t& s);
    // A copy of a (sharing), then getsuptree(b).
    bintree_t(const bintree_t& a, const bintree_t& b);
    ~bintree_t() override = default;

    bintree_t& operator=(const bintree_t& other);
    void create(typeid_t tid, xword_t grade, xword_t extent);
    void destroy();
    bintree_t getsubtree(const pos_t& s) const { return bintree_t(*this, s); }

    // Tests.
    bool isempty() const { return m_root.isnil(); }
    bool isodd() const { return !isempty() && isleaf(m_root); }
    bool isroot(const pos_t& p) const { return p == m_root; }
    bool istop(const pos_t& p) const { return !isroot(p) && up(p) == m_root; }
    bool istopleft(const pos_t& p) const { return !isempty() && p == gettopleft(); }
    bool istopright(const pos_t& p) const { return !isempty() && p == gettopright(); }
    bool isleft(const pos_t& p) const;
    bool isright(const pos_t& p) const;
    bool islone(const pos_t& p) const { return sibof(p).isnil(); }
    bool isleaf(const pos_t& p) const { return leftof(p).isnil() && rightof(p).isnil(); }
    bool isintern(const pos_t& p) const { return !isleaf(p) && !isroot(p); }
    bool haslof(const pos_t& p) const { return leftof(p).isnotnil(); }
    bool hasrof(const pos_t& p) const { return rightof(p).isnotnil(); }
    bool haslrof(const pos_t& p) const { return haslof(p) && hasrof(p); }
    bool haselrof(const pos_t& p) const { return haslof(p) || hasrof(p); }

    // chknotempty raises 0x80000002 on an empty tree, chkisempty 0x80000003
    // on a tree that is not empty; the node checks raise 0x80000013.
    void chkisempty() const;
    void chknotempty() const;
    void chkisleaf(const pos_t& p) const;
    void chkisnotleaf(const pos_t& p) const;
    void chkisroot(const pos_t& p) const;
    void chkisnotroot(const pos_t& p) const;

    // Counts and measures.
    xword_t countnodes() const { return nallocnodes(); }
    xword_t countlevel(const pos_t& p) const { return haslof(p) + hasrof(p); }
    xword_t countleaves() const { return isempty() ? 0 : countleaves(m_root); }
    xword_t countleaves(const pos_t& p) const;
    xword_t countdown(const pos_t& p, xword_t maxlevel) const;
    xword_t countup(const pos_t& p, xword_t maxsteps) const;
    xword_t getdepth() const { return isempty() ? notfound : getdepth(m_root); }
    xword_t getdepth(const pos_t& p) const;
    // Levels of p's subtree (a leaf has 1); 0x80000007 at the first node
    // whose left subtree is taller than its right by more than maxleft, or
    // the right taller by more than maxright.
    xword_t getheight(const pos_t& p, xword_t maxleft, xword_t maxright) const;

    // Navigation: nil when there is no such node; p must be allocated.
    const pos_t& getroot() const { return m_root; }
    pos_t up(const pos_t& p) const { return peep(p, up_c); }
    pos_t leftof(const pos_t& p) const { return peep(p, left_c); }
    pos_t rightof(const pos_t& p) const { return peep(p, right_c); }
    pos_t gettopleft() const { return isempty() ? nil() : leftof(m_root); }
    pos_t gettopright() const { return isempty() ? nil() : rightof(m_root); }
    pos_t getleftmost(const pos_t& p) const;
    pos_t getrightmost(const pos_t& p) const;
    pos_t sibof(const pos_t& p) const;
    pos_t upleftof(const pos_t& p) const;
    pos_t uprightof(const pos_t& p) const;
    pos_t predof(const pos_t& p) const;
    pos_t succof(const pos_t& p) const;
    // Breadth-first offsets: p is 0, then left before right, level by level.
    pos_t getnodeat(xword_t k) const;
    pos_t getnodeat(xword_t k, const pos_t& p) const;
    xword_t getoffsetof(const pos_t& q) const;
    xword_t getoffsetof(const pos_t& q, const pos_t& p) const;
    rvalue_t getoffrval(xword_t k, xword_t slot) const;
    rvalue_t getoffrval(xword_t k, const pos_t& p, xword_t slot) const;
    lvalue_t getofflval(xword_t k, xword_t slot);
    lvalue_t getofflval(xword_t k, const pos_t& p, xword_t slot);
    // p's subtree breadth-first, each node's slots in order, for a slot equal
    // to value.
    bool findelt(const pos_t& p, const rvalue_t& value, poslot_t& out) const;

    // Walks. Breadth-first, pre-order and the two in-order walks keep
    // poslot_t {node, level} entries; post-order keeps triple_t {node,
    // level, flags}. A node at the level limit is returned but not expanded;
    // a start that is not an allocated node gives an empty walk.
    queue_t bfstart(const pos_t& p) const;
    pos_t bfnext(queue_t& queue, xword_t maxlevel) const;
    pos_t bfnext(queue_t& queue, xword_t& level, xword_t maxlevel) const;
    stack_t prstart(const pos_t& p) const;
    pos_t prnext(stack_t& stack, xword_t maxlevel) const;
    pos_t prnext(stack_t& stack, xword_t& level, xword_t maxlevel) const;
    stack_t instart(const pos_t& p, xword_t maxlevel) const;
    pos_t innext(stack_t& stack, xword_t maxlevel) const;
    pos_t innext(stack_t& stack, xword_t& level, xword_t maxlevel) const;
    stack_t rtlinstart(const pos_t& p, xword_t maxlevel) const;
    pos_t rtlinnext(stack_t& stack, xword_t maxlevel) const;
    pos_t rtlinnext(stack_t& stack, xword_t& level, xword_t maxlevel) const;
    stack_t postart(const pos_t& p) const;
    pos_t ponext(stack_t& stack, xword_t maxlevel) const;
    pos_t ponext(stack_t& stack, xword_t& level, xword_t maxlevel) const;
    // Copies of all slots of every visited node, in walk order.
    dlist_t getbfdata(const pos_t& p, xword_t maxlevel) const;
    dlist_t getprdata(const pos_t& p, xword_t maxlevel) const;
    dlist_t getindata(const pos_t& p, xword_t maxlevel) const;
    dlist_t getpodata(const pos_t& p, xword_t maxlevel) const;

    // Building; each returns the new node (or the copy's top node).
    pos_t makeroot();
    pos_t makeroot(const rvalue_t& value, xword_t slot);
    pos_t makeroot(const bintree_t& src, const pos_t& s);
    pos_t addup(const pos_t& p);
    pos_t addleft(const pos_t& p);
    pos_t addright(const pos_t& p);
    pos_t addvup(const rvalue_t& value, const pos_t& p, xword_t slot);
    pos_t addvleft(const rvalue_t& value, const pos_t& p, xword_t slot);
    pos_t addvright(const rvalue_t& value, const pos_t& p, xword_t slot);
    pos_t addsup(const bintree_t& src, const pos_t& s, const pos_t& p);
    pos_t addsleft(const bintree_t& src, const pos_t& s, const pos_t& p);
    pos_t addsright(const bintree_t& src, const pos_t& s, const pos_t& p);
    pos_t getsuptree(const bintree_t& other);
    void plant(const pos_t& p, const pos_t& s, const bintree_t& src, bool keepdata);
    void setelts(const pos_t& p, const pos_t& q);
    void setelts(const pos_t& p, const pos_t& q, const bintree_t& src);

    // Removing.
    void removeall();
    void remove(pos_t& p);
    void prune(const pos_t& p);

    // Rearranging.
    void flip(const pos_t& p);
    void swap(const pos_t& p, const pos_t& q);
    void swapdata(const pos_t& p, const pos_t& q) { swapcontent(p, q, *this); }
    bool shuffle();
    bool sort(const pos_t& p, srtorder_t order, xword_t slot);

    bool serialize(packetbuf_t& buf, bool append) const;
    bool deserialize(const packetbuf_t& buf, xword_t& pos);

protected:
    // Link primitives.
    void setroot(const pos_t& p);
    void llink(const pos_t& p, const pos_t& q);
    void rlink(const pos_t& p, const pos_t& q);
    void lunlink(const pos_t& p, const pos_t& q);
    void runlink(const pos_t& p, const pos_t& q);
    // Hanging a built subtree with top node n by the displacement rule.
    bool insroot(const pos_t& p);
    bool insup(const pos_t& p, const pos_t& n);
    bool insleft(const pos_t& p, const pos_t& n);
    bool insright(const pos_t& p, const pos_t& n);
    // A detached copy of src's subtree at s (traits 0x8000000E, s allocated
    // in src 0x80000013); the second form copies below dst.
    pos_t copy(const pos_t& s, const bintree_t& src);
    void copy(const pos_t& dst, const pos_t& s, const bintree_t& src, bool keepdata);
    void copynochks(const pos_t& dst, const pos_t& s, const bintree_t& src);
    // Rotations of the search trees: lift p, a right (left) child, over its
    // parent. False, changing nothing, for the root or a child of the other
    // side.
    bool rotateleft(const pos_t& p);
    bool rotateright(const pos_t& p);
    // The last node's links cleared and its node freed; nil links into it
    // from its parent.
    void freedetached(pos_t p);
    // p's place under its parent (or as the root) given to c, which may be
    // nil.
    void replacein(const pos_t& p, const pos_t& c);
    // Node positions of p's subtree in order (ascending), iteratively.
    void inorder(const pos_t& p, std::vector<pos_t>& out) const;
    // p's subtree breadth-first down to maxlevel levels, with levels.
    void levelorder(const pos_t& p, xword_t maxlevel, std::vector<poslot_t>& out) const;
    // True when the nodes reachable from the root are the whole pool and
    // every link agrees with the tree's invariants.
    bool isconsistent() const;
    // Post-order over p's subtree: fits sees every node with the heights of
    // its left and right subtrees; false from it stops the walk. The height
    // of the subtree, notfound when stopped.
    xword_t heightwalk(const pos_t& p, const std::function<bool(const pos_t&, xword_t, xword_t)>& fits) const;
    // The search descent of the searching trees from a root that must exist,
    // test comparing the key sought with a node's: the last node compared
    // and, in bias, the last comparison. An undetermined one raises
    // 0x8000001B.
    pos_t descend(const std::function<bias_t(const pos_t&)>& test, bias_t& bias) const;
    // The insertion descent of the searching trees from a root that must
    // exist, test comparing the new key with a node's: policy dup_raise
    // raises, refusals give false with out on the equal node; admitted keys
    // hang after their equals. A new node holds value in slot 0.
    bool placenew(const rvalue_t& value, xword_t dup, pos_t& out, const std::function<bias_t(const pos_t&)>& test);
    // 0x80000002 without a pool, 0x80000007 for a slot beyond the grade,
    // 0x8000000D for a value of another type.
    void chkvalue(const rvalue_t& value, xword_t slot) const;

    pos_t m_root;

private:
    using placer_t = bool (bintree_t::*)(const pos_t&, const pos_t&);

    pos_t addnode(const pos_t& p, placer_t place);
    pos_t addvalue(const rvalue_t& value, const pos_t& p, xword_t slot, placer_t place);
    pos_t addcopy(const bintree_t& src, const pos_t& s, const pos_t& p, placer_t place);
    void setlink(const pos_t& a, xword_t course, const pos_t& b);
    dlist_t copyslots(const std::vector<pos_t>& order) const;
};

// A binary search tree on slot 0 of every node (the key); slots 1 up carry
// data that travels with the key. Order: the keys of a node's left subtree
// compare less than its key and those of its right subtree greater; keys
// admitted as duplicates lie after their equals. The key slot is never
// written in place. Not balanced.
class srchtree_t : public bintree_t {
public:
    BRM_SELFDESC(tid_srchtree, override)

    static const srchtree_t& sample();
    static constexpr bool serializable() { return false; }

    srchtree_t() = default;
    srchtree_t(const srchtree_t& other) = default;
    srchtree_t(typeid_t tid, xword_t grade, xword_t extent) : bintree_t(tid, grade, extent) {}
    srchtree_t(const srchtree_t& src, const pos_t& p) : bintree_t(src, p) {}
    // A copy of a, then every key of b inserted with insertt.
    srchtree_t(const srchtree_t& a, const srchtree_t& b);
    ~srchtree_t() override = default;
    srchtree_t& operator=(const srchtree_t& other) = default;
    srchtree_t getsubtree(const pos_t& p) const { return srchtree_t(*this, p); }

    // Slot access; writing slot 0 raises 0x8000001A.
    lvalue_t geteltref(const pos_t& p, xword_t slot);
    lvalue_t getofflval(xword_t k, xword_t slot);
    lvalue_t getofflval(xword_t k, const pos_t& p, xword_t slot);
    void setelt(const pos_t& p, const rvalue_t& value, xword_t slot);
    void setoffval(xword_t k, const rvalue_t& value, xword_t slot);
    void setaltdata(const pos_t& p, xword_t dst, xword_t src, bool all);
    // A new search tree keyed on an alternate slot, the old key in slot 1.
    srchtree_t getalttree(xword_t slot) const;

    // Insertion: false with out on the equal node when the key is present.
    bool insertv(const rvalue_t& value, pos_t& out);
    pos_t insertv(const rvalue_t& value);
    bool inserta(const rvalue_t& value, xword_t dup, pos_t& out);
    pos_t inserta(const rvalue_t& value, xword_t dup);
    xword_t insertt(const srchtree_t& src, const pos_t& p);
    xword_t insertt(const srchtree_t& src, const pos_t& p, xword_t slot, xword_t maxlevel);

    // Removal keeps every other node at its position.
    bool extractn(pos_t& p);
    bool extractv(const rvalue_t& value);

    // Search: nil when the tree is empty or the key absent.
    pos_t find(const rvalue_t& value) const;
    pos_t findpred(const rvalue_t& value) const;
    pos_t findsucc(const rvalue_t& value) const;
    pos_t findmin() const { return isempty() ? nil() : getleftmost(m_root); }
    pos_t findmax() const { return isempty() ? nil() : getrightmost(m_root); }

    bool lrotate(const pos_t& p) { return rotateleft(p); }
    bool rrotate(const pos_t& p) { return rotateright(p); }

    // Not serializable through its descriptor, yet a search tree has the
    // byte form of its binary tree and reads back only an ordered one.
    using bintree_t::serialize;
    bool deserialize(const packetbuf_t& buf, xword_t& pos);

protected:
    pos_t locatemin(const pos_t& p) const { return getleftmost(p); }
    pos_t locatemax(const pos_t& p) const { return getrightmost(p); }
    // The descent from the root (the tree must not be empty): the last node
    // compared on the slot, and the last comparison of value with its key.
    // An undetermined comparison raises 0x8000001B.
    pos_t bsearch(const rvalue_t& value, xword_t slot, bias_t& bias) const;
    // value compared with the key in the slot of node p.
    bias_t testkey(const rvalue_t& value, const pos_t& p, xword_t slot) const;
    // The insertion of the searching trees: policy dup_raise raises,
    // refusals give false with out on the equal node; admitted keys hang
    // after their equals. A new node holds value in slot 0.
    bool insertkey(const rvalue_t& value, xword_t dup, pos_t& out);
    // Unlinks node p (at most one child) and frees it; its child takes its
    // place. The only node empties the tree.
    void shave(const pos_t& p);
    void chkaltslot(xword_t slot) const;
    // The greatest key not above value (floorof) or the smallest not below
    // it (ceilof); nil when there is none or a comparison is not determined.
    pos_t floorof(const rvalue_t& value) const;
    pos_t ceilof(const rvalue_t& value) const;
    // The keys of the tree are in order: non-decreasing, or strictly
    // increasing when unique.
    bool isordered(bool unique) const;
};

// An ordered set of values of one element type in an AVL tree of grade 1.
// A set may have a universe, an owned universal set of the values it may
// hold; without one it is universal and hosts any value of its type.
// Balance factors: 2 bits a node at bit 2 x node id: 1 level, 2 left
// taller, 3 right taller; the heights of a node's subtrees differ by at
// most one and agree with its factor.
class binset_t : public srchtree_t {
public:
    BRM_SELFDESC(tid_binset, override)

    static const binset_t& sample();
    // The tree, the bit form and the universe this set owns get private
    // blocks.
    void detach()
    {
        srchtree_t::detach();
        m_bf.detach();
        if (m_universe)
            m_universe->detach();
    }
    static constexpr bool memsetable() { return false; }
    static constexpr bool comparable() { return true; }
    static constexpr bool serializable() { return true; }

    // An empty universal set of xword_t values, extent 25.
    binset_t();
    binset_t(typeid_t tid, xword_t extent);
    // Every xword_t value from the smaller to the larger of the two.
    binset_t(xword_t first, xword_t last);
    binset_t(const rvalue_t& value, xword_t extent);
    binset_t(const binset_t& s, bool complement = false);
    explicit binset_t(const rseries_t& values);
    binset_t(const rseries_t& values, const binset_t& universe);
    // The character codes of a string as xword_t values.
    explicit binset_t(const string_t& text);
    // Every value of the bit set's range, or only its members.
    binset_t(const bitset_t& bits, bool membersonly);
    ~binset_t() override;

    binset_t& operator=(const binset_t& other);
    void create(typeid_t tid, xword_t extent);
    // An empty set whose universe is the union of the two universes (a
    // universal set contributing its own members).
    void unify(const binset_t& a, const binset_t& b);

    // Membership and size.
    bool hasmember(const rvalue_t& value) const { return dofind(value).isnotnil(); }
    xword_t getsize() const { return countnodes(); }
    xword_t getcapacity() const;
    bool isfull() const;
    bool isuniversal() const { return m_universe == nullptr; }
    const binset_t& getuniverse() const { return m_universe ? *m_universe : *this; }
    bool ishosting(const rvalue_t& value) const;
    bool hastraits(const binset_t& other) const;
    void chkhastraits(const binset_t& other) const;

    // Including and excluding.
    bool include(const rvalue_t& value, bool flag);
    xword_t include(const binset_t& other, bool flag);
    xword_t include(const rseries_t& values, bool flag);
    void include();
    bool exclude(const rvalue_t& value) { return doremovev(value); }
    xword_t exclude(const binset_t& other);
    xword_t exclude(const rseries_t& values);
    void exclude();
    bool reinclude(const rvalue_t& value);
    xword_t reinclude(const rseries_t& values);
    xword_t setelements(const rseries_t& values);
    xword_t setelements(const rseries_t& values, const binset_t& universe);
    bool flip(const rvalue_t& value);
    void flip();
    bool setuniverse(const binset_t& universe, bool fill);
    void makeuniversal() { setuniverse(*this, true); }

    // Ordered access; every reference is to a member stored in the tree.
    rvalue_t getminm() const;
    rvalue_t getmaxm() const;
    rvalue_t getminval() const;
    rvalue_t getmaxval() const;
    bool getsmallest(xword_t n, rvalue_t& out) const;
    bool getlargest(xword_t n, rvalue_t& out) const;
    bool getmaxle(const rvalue_t& value, rvalue_t& out, bool members) const;
    bool getminge(const rvalue_t& value, rvalue_t& out, bool members) const;
    // The members ascending in a vector with bounds 0 to count - 1; an
    // empty set empties the vector. Returns the count.
    xword_t getmembers(vector_t& out) const;
    // The values of the universe that are not members, ascending: none for
    // a universal set or a full one (the vector emptied), the whole
    // universe for an empty set.
    xword_t getnonmembers(vector_t& out) const;
    stack_t incrstart() const { return instart(m_root, nolimit); }
    stack_t incrstart(const rvalue_t& value) const { return instart(dofind(value), nolimit); }
    bool incrnext(stack_t& stack, rvalue_t& out) const;
    stack_t decrstart() const { return rtlinstart(m_root, nolimit); }
    stack_t decrstart(const rvalue_t& value) const { return rtlinstart(dofind(value), nolimit); }
    bool decrnext(stack_t& stack, rvalue_t& out) const;

    // Comparison and algebra; the other set must have the same traits
    // (0x8000000E) unless it is this set.
    void partition(const binset_t& other, xword_t& onlythis, xword_t& both, xword_t& onlyother) const;
    void partition(const binset_t& other, binset_t& a, binset_t& b, binset_t& c) const;
    bias_t comparewith(const binset_t& other) const;
    bool isequal(const binset_t& other) const { return comparewith(other).eq(); }
    bool operator==(const binset_t& other) const { return isequal(other); }
    bool operator!=(const binset_t& other) const { return !isequal(other); }
    bool issubset(const binset_t& other) const { return comparewith(other).lt(); }
    bool operator<(const binset_t& other) const { return issubset(other); }
    bool issuperset(const binset_t& other) const { return comparewith(other).gt(); }
    bool operator>(const binset_t& other) const { return issuperset(other); }
    bool issubseq(const binset_t& other) const { return comparewith(other).le(); }
    bool operator<=(const binset_t& other) const { return issubseq(other); }
    bool issuperseq(const binset_t& other) const { return comparewith(other).ge(); }
    bool operator>=(const binset_t& other) const { return issuperseq(other); }
    bool isdisjoint(const binset_t& other) const;
    bool isjoint(const binset_t& other) const { return !isdisjoint(other); }
    bool isloose(const binset_t& other) const;
    bool iscouple(const binset_t& other) const;
    binset_t& operator|=(const binset_t& other);
    binset_t& operator^=(const binset_t& other);
    binset_t& operator&=(const binset_t& other);
    binset_t& operator-=(const binset_t& other);
    binset_t operator~() const { return binset_t(*this, true); }

    bool serialize(packetbuf_t& buf, bool append) const;
    bool deserialize(const packetbuf_t& buf, xword_t& pos);

    // The balance factor of node p (1, 2 or 3; 0 for none).
    xword_t readbf(const pos_t& p) const;

protected:
    // The union of two sets, built empty and then unified; for derived sets.
    binset_t(const binset_t& a, const binset_t& b);

    pos_t dofind(const rvalue_t& value) const { return find(value); }
    pos_t dofindmin() const { return findmin(); }
    pos_t dofindmax() const { return findmax(); }
    rvalue_t dolookup(const pos_t& p, xword_t slot) const { return getelt(p, slot); }
    bool doinsert(const rvalue_t& value, bool flag);
    bool doinsert(const rvalue_t& value, bool flag, pos_t& out);
    bool doremovev(const rvalue_t& value);
    bool doremoven(pos_t& p);
    // n with two children trades balance factor and place with the
    // rightmost node of its left subtree.
    void dorelocate(const pos_t& n);
    bool balinsert(const pos_t& n);
    bool balremove(const pos_t& p, bool leftshrank);
    bool balremoveloop(pos_t n);
    bool lrotate1(const pos_t& p);
    bool rrotate1(const pos_t& p);
    bool lrotate2(const pos_t& p);
    bool rrotate2(const pos_t& p);
    void writebf(const pos_t& p, xword_t f);
    void expandbf();
    // This set takes the other's tree and balance bits.
    void assgndata(const binset_t& other);
    void copyuniverse(const binset_t& other);

private:
    // The members in ascending order.
    std::vector<pos_t> members() const;
    // One step of the removal walk at p, one of whose subtrees has become a
    // level shorter: whether p's whole subtree has too, and the node now
    // heading it (p's new parent after a rotation).
    bool balance(const pos_t& p, bool leftshrank, bool& shorter, pos_t& top);
    // Every node's factor matches its subtrees' heights.
    bool isbalanced() const;
    bool readform(const packetbuf_t& buf, xword_t& pos, bool nested);

    binset_t* m_universe = nullptr;
    bitstr_t m_bf;
};

binset_t operator|(const binset_t& a, const binset_t& b);
binset_t operator&(const binset_t& a, const binset_t& b);
binset_t operator^(const binset_t& a, const binset_t& b);
binset_t operator-(const binset_t& a, const binset_t& b);

// A search tree of records: every node holds one tuple_t whose field 0 is
// the record's key, of the one key type of the tree, and whose fields 1 up
// are its values. Order as the search tree's, on field 0; a record's key is
// never written in place. Not balanced.
class dicotree_t : public bintree_t {
public:
    BRM_SELFDESC(tid_dicotree, override)

    static const dicotree_t& sample();

    dicotree_t() = default;
    dicotree_t(const dicotree_t& other) = default;
    dicotree_t(typeid_t keytype, xword_t extent);
    dicotree_t(const dicotree_t& src, const pos_t& p);
    // A copy of a, then the records of b inserted.
    dicotree_t(const dicotree_t& a, const dicotree_t& b);
    ~dicotree_t() override = default;
    dicotree_t& operator=(const dicotree_t& other) = default;
    void create(typeid_t keytype, xword_t extent);
    dicotree_t getsubtree(const pos_t& p) const { return dicotree_t(*this, p); }

    typeid_t getkeytid() const { return m_keytid; }
    bool haskeytid(typeid_t t) const { return sametype(m_keytid, t); }
    void chkhaskeytid(typeid_t t) const;
    bool hastraits(const dicotree_t& other) const;
    void chkhastraits(const dicotree_t& other) const;
    // 0x80000055 for field 0, the key.
    void chkisfield(xword_t i) const;
    xword_t getsize() const { return countnodes(); }

    // Reading records; k is a breadth-first offset from the root or from p.
    using list_t::getelt;
    tuple_t getelt(const pos_t& p) const;
    rvalue_t getkey(const pos_t& p) const;
    rvalue_t getrval(const pos_t& p, xword_t i) const;
    tuple_t getoffelt(xword_t k) const;
    tuple_t getoffelt(xword_t k, const pos_t& p) const;
    rvalue_t getoffkey(xword_t k) const;
    rvalue_t getoffkey(xword_t k, const pos_t& p) const;
    rvalue_t getoffrval(xword_t k, xword_t i) const;
    rvalue_t getoffrval(xword_t k, const pos_t& p, xword_t i) const;

    // Writing record values; field 0 raises 0x80000055.
    lvalue_t getlval(const pos_t& p, xword_t i);
    lvalue_t getofflval(xword_t k, xword_t i);
    lvalue_t getofflval(xword_t k, const pos_t& p, xword_t i);
    void setval(const pos_t& p, const rvalue_t& value, xword_t i);
    void setoffval(xword_t k, const rvalue_t& value, xword_t i);
    void setoffval(xword_t k, const pos_t& p, const rvalue_t& value, xword_t i);

    // Insertion: a record whose field 0 is not of the key type raises
    // 0x8000000D; false with out on the equal node when the key is present.
    bool inserte(const tuple_t& record, pos_t& out);
    pos_t inserte(const tuple_t& record);
    bool inserta(const tuple_t& record, xword_t dup, pos_t& out);
    pos_t inserta(const tuple_t& record, xword_t dup);
    xword_t insertt(const dicotree_t& src, const pos_t& p, xword_t maxlevel);

    // Removal keeps every other record at its position.
    bool extractn(pos_t& p);
    bool extractk(const rvalue_t& key);

    pos_t findkey(const rvalue_t& key) const;
    pos_t findpred(const rvalue_t& key) const;
    pos_t findsucc(const rvalue_t& key) const;
    pos_t findmin() const { return isempty() ? nil() : getleftmost(m_root); }
    pos_t findmax() const { return isempty() ? nil() : getrightmost(m_root); }

    bool lrotate(const pos_t& p) { return rotateleft(p); }
    bool rrotate(const pos_t& p) { return rotateright(p); }

    bool serialize(packetbuf_t& buf, bool append) const;
    bool deserialize(const packetbuf_t& buf, xword_t& pos);

protected:
    dicotree_t(const bintree_t& tree, typeid_t keytype);

    // The record of node p, read-only and writable (the pool made private).
    const tuple_t& record(const pos_t& p) const;
    tuple_t& geteltref(const pos_t& p);
    void shaveleaf(const pos_t& p);
    void shaveleft(const pos_t& p, const pos_t& c);
    void shaveright(const pos_t& p, const pos_t& c);
    pos_t locatemin(const pos_t& p) const { return getleftmost(p); }
    pos_t locatemax(const pos_t& p) const { return getrightmost(p); }
    // The descent from the root (the tree must not be empty); an
    // undetermined comparison raises 0x8000001B.
    pos_t bsearch(const rvalue_t& key, bias_t& bias) const;
    bias_t testkey(const rvalue_t& key, const pos_t& p) const;
    bool insertrecord(const tuple_t& record, xword_t dup, pos_t& out);
    // Node p unlinked (with at most one child, which takes its place) and
    // freed; the only node empties the tree.
    void shave(const pos_t& p);
    // Every record is a tuple of at least fields fields with a key of the
    // key type, and the keys rise (strictly when unique).
    bool isrecords(xword_t fields, bool unique) const;

    typeid_t m_keytid = tid_none;
};

// An ordered map from keys of one type to values of one type: a keyed tree
// of (key, value) records kept as a red-black tree. Colour bits: one a node
// at the node id, 1 red, 0 black; nil and any node beyond the bits are
// black. After every operation the root is black, no red node has a red
// child and every path down to a missing child meets as many black nodes.
// Keys are unique.
class binmap_t : public dicotree_t {
public:
    BRM_SELFDESC(tid_binmap, override)

    static constexpr xword_t extent = 25;

    static const binmap_t& sample();

    binmap_t() = default;
    binmap_t(typeid_t keytype, typeid_t valuetype);
    explicit binmap_t(const pair_t& entry);
    binmap_t(const rvalue_t& key, const rvalue_t& value);
    binmap_t(const binmap_t& other) = default;
    ~binmap_t() override = default;
    binmap_t& operator=(const binmap_t& other);
    void create(typeid_t keytype, typeid_t valuetype);
    // The tree and the colour bits each get private blocks.
    void detach()
    {
        dicotree_t::detach();
        m_cl.detach();
    }

    typeid_t getktype() const { return m_keytid; }
    typeid_t getdtype() const { return m_dtype; }
    bool hasktype(typeid_t t) const { return sametype(m_keytid, t); }
    bool hasdtype(typeid_t t) const { return sametype(m_dtype, t); }
    void chkhasktype(typeid_t t) const;
    void chkhasdtype(typeid_t t) const;
    bool hastraits(const binmap_t& other) const;
    void chkhastraits(const binmap_t& other) const;

    // Entries. include keeps the stored value of a present key and answers
    // true; false only for a key or value of the wrong type.
    bool include(const rvalue_t& key, const rvalue_t& value);
    bool include(const pair_t& entry);
    xword_t include(const binmap_t& other);
    bool exclude(const rvalue_t& key);
    bool exclude(const pair_t& entry);
    bool exclude(pos_t& p);
    xword_t exclude(const binmap_t& other);
    void replace(const pos_t& p, const rvalue_t& value);
    pos_t findkeyex(const rvalue_t& key, bool create);
    lvalue_t locate(const pos_t& p);
    bool locate(const rvalue_t& key, lvalue_t& out);
    rvalue_t lookup(const pos_t& p) const;
    bool lookup(const rvalue_t& key, rvalue_t& out) const;

    // Walks over the keys, ascending or descending, of the whole map or of
    // the subtree under one key.
    stack_t incrstart() const { return instart(m_root, nolimit); }
    stack_t decrstart() const { return rtlinstart(m_root, nolimit); }
    stack_t incrstart(const rvalue_t& key) const { return instart(findkey(key), nolimit); }
    stack_t decrstart(const rvalue_t& key) const { return rtlinstart(findkey(key), nolimit); }
    bool incrnext(stack_t& stack, rvalue_t& key) const;
    bool decrnext(stack_t& stack, rvalue_t& key) const;

    // The keys of this map only, of both maps (each counted once) and of
    // the other map only; the traits must match (0x8000000E).
    void partition(const binmap_t& other, xword_t& onlythis, xword_t& both, xword_t& onlyother) const;
    void partition(const binmap_t& other, binmap_t& a, binmap_t& b, binmap_t& c) const;

    bool serialize(packetbuf_t& buf, bool append) const;
    bool deserialize(const packetbuf_t& buf, xword_t& pos);

    // The colour of node p: true for red.
    bool readcl(const pos_t& p) const;

protected:
    bool maketuple(const rvalue_t& key, tuple_t& record) const;
    bool maketuple(const rvalue_t& key, const rvalue_t& value, tuple_t& record) const;
    void expandcl();
    void writecl(const pos_t& p, bool red);
    bool doinsert(const tuple_t& record);
    bool doinsert(const tuple_t& record, pos_t& p);
    bool balinsert(pos_t x);
    // One step of the repair above a red x under a red parent that is a
    // left child (leftside) or a right one; true when the repair is
    // finished, else x moves up.
    bool balinsstep(pos_t& x, bool leftside);
    bool doremoven(pos_t& z);
    // z with two children trades colour and place with the rightmost node
    // of its left subtree.
    void balreloc(const pos_t& z);
    bool balremove(pos_t parent, pos_t x, bool leftside);
    // One step of the removal repair with x (maybe nil) on the left
    // (leftside) or the right of parent; x is nil when finished.
    bool balremstep(pos_t& parent, pos_t& x, bool leftside);

private:
    bool isredblack() const;

    bitstr_t m_cl;
    typeid_t m_dtype = tid_none;
};

// Option bits of a cache.
enum cacheopt_t : xword_t {
    copt_optim = 1, // also splay the last node compared on a miss
};

// A search tree that brings every key it inserts, finds or removes to the
// root by splaying. No size limit and no eviction of its own; even lookups
// change the shape. Not serializable.
class cache_t : public srchtree_t {
public:
    BRM_SELFDESC(tid_cache, override)

    static const cache_t& sample();
    static constexpr bool memsetable() { return false; }
    static constexpr bool comparable() { return false; }
    static constexpr bool serializable() { return false; }

    cache_t() = default;
    cache_t(const cache_t& other) = default;
    cache_t(typeid_t tid, xword_t grade, xword_t extent, xword_t options);
    // A copy of a, then import(b).
    cache_t(const cache_t& a, const cache_t& b);
    ~cache_t() override = default;
    cache_t& operator=(const cache_t& other) = default;
    cache_t& operator+=(const cache_t& other)
    {
        import(other);
        return *this;
    }

    xword_t getoptions() const { return m_options; }
    void setoptions(xword_t options) { m_options = options; }
    bool getoption(xword_t opt) const { return (m_options & opt) != 0; }
    bool setoption(xword_t opt, bool on);
    bool isoptim() const { return getoption(copt_optim); }
    // The cache as its search tree, for reading without splaying.
    const srchtree_t& getrawdata() const { return *this; }
    xword_t getcount() const { return countnodes(); }

    bool insertv(const rvalue_t& value, pos_t& out);
    pos_t insertv(const rvalue_t& value);
    xword_t import(const cache_t& other);
    xword_t import(const cache_t& other, xword_t slot);

    pos_t find(const rvalue_t& value);
    pos_t findmin();
    pos_t findmax();
    pos_t findpred(const rvalue_t& value);
    pos_t findsucc(const rvalue_t& value);

    bool extractn(pos_t& p);
    bool extractv(const rvalue_t& value);

    stack_t incrstart(const pos_t& p) const { return instart(p, nolimit); }
    stack_t incrstart() const { return instart(m_root, nolimit); }
    pos_t incrnext(stack_t& stack) const { return innext(stack, nolimit); }
    stack_t decrstart(const pos_t& p) const { return rtlinstart(p, nolimit); }
    stack_t decrstart() const { return rtlinstart(m_root, nolimit); }
    pos_t decrnext(stack_t& stack) const { return rtlinnext(stack, nolimit); }
    cache_t getaltcache(xword_t slot) const;
    cache_t getlargest(xword_t n) const;
    cache_t getsmallest(xword_t n) const;

protected:
    pos_t splay(const pos_t& p);
    bool zigzag(const pos_t& p);
    pos_t splaymin(const pos_t& p);
    pos_t splaymax(const pos_t& p);
    pos_t splaysearch(const rvalue_t& value, xword_t slot, bias_t& bias);

private:
    // A new empty cache of this one's type, grade, extent and options.
    cache_t emptylike() const;
    // A cache of the n smallest keys, or the n largest, with their slots.
    cache_t getends(xword_t n, bool largest) const;

    xword_t m_options = 0;
};

} // namespace brm
