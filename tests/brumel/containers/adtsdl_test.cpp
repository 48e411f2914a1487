// Tests of singly and doubly linked lists and their sort: the edge cases of
// adding, removing, copying, merging, reversing and moving nodes, the sort's
// run rules, the byte form (a failed read leaves an empty list), and long
// seeded random runs of every list kind against a standard-library model
// with every invariant checked after each step.
#include "brumel/containers/adtstk.h"

#include "brumel/core/adtpkt.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace brm {
namespace {

using ints = std::vector<int>;

// Works for lists of int4 elements alone, as the result of getas is cast without a check. The slot
// counts within the node, not along the list.
int valueof(const slist_t& l, const pos_t& p, xword_t slot = 0)
{
    return *static_cast<const int4_t*>(l.getelt(p, slot).getas(tid_int4));
}

// Appends at the tail, so the list ends up in the order of the values, behind whatever it already
// held.
template <class L>
void fill(L& l, const ints& values)
{
    for (int v : values) {
        const int4_t x = v;
        l.addtail(rvalue_t(x), 0);
    }
}

// Builds a list with one int4 slot per node. The list class is a parameter so that singly and
// doubly linked lists can be made from the same kind of literal.
template <class L>
L make(const ints& values, bool circular = false)
{
    L l(tid_int4, 1, 0, circular);
    fill(l, values);
    return l;
}

// The positions from the head, one per element.
std::vector<pos_t> nodes(const slist_t& l)
{
    std::vector<pos_t> out;
    pos_t p = l.gethead();
    // Both conditions are needed. A linear list ends in a nil position, but in a circular one the
    // step from the tail leads back to the head, and the count alone stops the walk.
    for (xword_t i = 0; i < l.getcount() && p.isnotnil(); ++i, p = l.peepnext(p, false))
        out.push_back(p);
    return out;
}

// Every invariant of a list holding the model's values in order.
::testing::AssertionResult holds(const slist_t& l, const ints& model)
{
    // Null for a singly linked list, which has no back links to check; the other checks are common
    // to both.
    const dlist_t* d = dynamic_cast<const dlist_t*>(&l);
    const xword_t n = xword_t(model.size());
    if (l.getcount() != n)
        return ::testing::AssertionFailure() << "count " << l.getcount() << ", model " << n;
    if (l.isempty() != (n == 0) || l.gethead().isnil() != (n == 0) || l.gettail().isnil() != (n == 0))
        return ::testing::AssertionFailure() << "head and tail disagree with the count";
    // The sum is compared only while the list has storage; an empty list may have none.
    if (l.hasdata() && l.nfreenodes() + l.nallocnodes() != l.getcapacity())
        return ::testing::AssertionFailure() << "free and allocated nodes do not add up";
    // A node counts as linked when it has a neighbour. A single node has none in a linear list,
    // giving 0, but in a circular list it is linked to itself, giving 1. From two nodes on, all n
    // are linked.
    const xword_t linked = n >= 2 ? n : (n == 1 && l.getcircular() ? 1 : 0);
    if (l.nlinkdnodes() != linked)
        return ::testing::AssertionFailure() << "linked nodes " << l.nlinkdnodes() << ", expected " << linked;
    if (n == 0)
        return ::testing::AssertionSuccess();
    // What must follow the tail: the head in a circular list, nil in a linear one. The next line
    // gives what must precede the head in the same way.
    const pos_t end = l.getcircular() ? l.gethead() : pos_t();
    const pos_t start = l.getcircular() ? l.gettail() : pos_t();
    pos_t p = l.gethead();
    pos_t prev = start;
    for (xword_t i = 0; i < n; ++i) {
        // Checked before the value is read, so that a stray link is reported as such and not as a
        // wrong value.
        if (!l.isallocd(p))
            return ::testing::AssertionFailure() << "node " << i << " is not allocated";
        if (valueof(l, p) != model[i])
            return ::testing::AssertionFailure() << "node " << i << " holds " << valueof(l, p) << ", model "
                                                 << model[i];
        if (d && d->peepprev(p, false) != prev)
            return ::testing::AssertionFailure() << "node " << i << ": back link differs";
        prev = p;
        p = l.peepnext(p, false);
    }
    // After n steps prev is the last node visited, which must be the tail, and p is what its link
    // leads to. This catches a list whose values are right but whose tail is stale or whose ring
    // is not closed.
    if (prev != l.gettail() || p != end)
        return ::testing::AssertionFailure() << "the walk does not end at the tail and its link";
    // Index and position must agree at both ends; with n = 1 both indexes are 0.
    if (l.getindexof(l.gettail()) != n - 1 || l.getindexof(l.gethead()) != 0)
        return ::testing::AssertionFailure() << "indexes of head and tail";
    return ::testing::AssertionSuccess();
}

TEST(SinglyLinkedList, EdgeCases)
{
    slist_t l = make<slist_t>({1, 2, 2, 3});
    const int4_t two = 2;
    // The list is 1, 2, 2, 3, with its equal values at indexes 1 and 2, so the new 2 lands at
    // index 3.
    const pos_t in = l.insert(so_ascending, rvalue_t(two), 0);
    EXPECT_EQ(l.getindexof(in), 3u) << "an equal value goes after all equal ones";
    EXPECT_TRUE(holds(l, {1, 2, 2, 2, 3}));

    slist_t a = make<slist_t>({1, 2, 3});
    // Positions identify nodes, not values, so they show below which of two equal elements was in
    // the list before the merge.
    const std::vector<pos_t> before = nodes(a);
    a.merge(so_ascending, 0, make<slist_t>({1, 3}), pos_t(), pos_t());
    EXPECT_TRUE(holds(a, {1, 1, 2, 3, 3}));
    EXPECT_EQ(a.getnodeat(0), before[0]) << "this list's 1 stays before the copy";
    EXPECT_EQ(a.getnodeat(3), before[2]) << "this list's 3 stays before the copy";

    slist_t three = make<slist_t>({1, 2, 3});
    // Three nodes are in use, so this position names a node in storage that is not linked. Looking
    // up its index must give npos and not run on.
    const pos_t spare = three.getnode(20);
    EXPECT_EQ(three.getindexof(spare), slist_t::npos) << "a free node is in no list";
    EXPECT_EQ(three.getindexof(three.gethead()), 0u);
    EXPECT_TRUE(three.getnodeat(4).isnil()) << "a linear list ends";
    three.setcircular(true);
    // Index 4 in a ring of three nodes is 4 - 3 = 1, the second node.
    EXPECT_EQ(three.getnodeat(4), nodes(three)[1]) << "a circular one wraps";
    EXPECT_TRUE(holds(three, {1, 2, 3}));

    slist_t r = make<slist_t>({1, 2, 3});
    // A count of 0 removes nothing, and a count beyond the length empties the list without raising
    // an error.
    r.removehead(0);
    EXPECT_TRUE(holds(r, {1, 2, 3}));
    r.removehead(5);
    EXPECT_TRUE(holds(r, {}));

    slist_t x = make<slist_t>({1, 2, 3, 4});
    // The position itself is not part of the reversal. With nodes(x)[1] just the head comes before
    // it and nothing can change; with nodes(x)[2] the nodes 1 and 2 trade places and 3 stays.
    EXPECT_FALSE(x.reversex(nodes(x)[1])) << "one node before the position";
    EXPECT_TRUE(x.reversex(nodes(x)[2]));
    EXPECT_TRUE(holds(x, {2, 1, 3, 4}));

    slist_t s = make<slist_t>({1, 2, 3});
    EXPECT_TRUE(s.shuffle());
    // The third node has no partner and keeps its value.
    EXPECT_TRUE(holds(s, {2, 1, 3})) << "pairs in storage order trade contents";

    slist_t other(tid_float8, 1, 0, false);
    const float8_t f = 1.5;
    other.addtail(rvalue_t(f), 0);
    // Element types must match. The check has to come before a node is linked in, since the list
    // is expected unchanged after both errors.
    EXPECT_EQ(codeof([&] { s.pushafter(s.gethead(), other, pos_t(), pos_t()); }), err::traits);
    EXPECT_EQ(codeof([&] { s.pushtail(other, pos_t(), pos_t()); }), err::traits);
    EXPECT_TRUE(holds(s, {2, 1, 3}));

    slist_t none;
    // The target was default-constructed and has no element type yet, so the first push must take
    // it from the source.
    none.pushhead(make<slist_t>({7, 8}, true), pos_t(), pos_t());
    EXPECT_EQ(none.gettypeid(), tid_int4) << "made with the source's type";
    EXPECT_TRUE(none.getcircular()) << "and its circular flag";
    EXPECT_TRUE(holds(none, {7, 8}));

    // A list without a type cannot add a node and raises nodata, whereas sorting, reversing and
    // searching treat it as empty and report that by their result.
    slist_t e;
    EXPECT_EQ(codeof([&] { e.addtail(); }), err::nodata);
    EXPECT_FALSE(e.sort(so_ascending, 0));
    EXPECT_FALSE(e.reverse());
    EXPECT_TRUE(e.findelt(rvalue_t(two)).isnil());
}

TEST(SinglyLinkedList, CopiesRangesAndSearches)
{
    const slist_t src = make<slist_t>({5, 6, 7, 8});
    // Positions in src. The operations below use them as range limits, and src must stay unchanged
    // for them to keep their meaning.
    const std::vector<pos_t> s = nodes(src);
    struct Case {
        const char* what;
        // Gets a fresh list 1, 2. Ranges include both limits: s[1] to s[2] copies 6 and 7. A nil
        // last limit means up to the tail, and two nil limits mean the whole source.
        std::function<void(slist_t&)> op;
        ints want;
    } cases[] = {
        {"pushtail of a range", [&](slist_t& l) { l.pushtail(src, s[1], s[2]); }, {1, 2, 6, 7}},
        {"pushhead of all", [&](slist_t& l) { l.pushhead(src, pos_t(), pos_t()); }, {5, 6, 7, 8, 1, 2}},
        {"pushafter from a node to the end",
         [&](slist_t& l) { l.pushafter(l.gethead(), src, s[2], pos_t()); }, {1, 7, 8, 2}},
        {"pushafter of itself", [&](slist_t& l) { l.pushafter(l.gethead(), l, pos_t(), pos_t()); }, {1, 1, 2, 2}},
        {"splicaft of a copy up to a node",
         [&](slist_t& l) {
             // A copy keeps the node positions of its source, so s[1], taken from src, is valid in
             // it. The splice moves the nodes from the head through that one, which leaves 7, 8
             // behind.
             slist_t from = src;
             pos_t last = s[1];
             l.splicaft(l.gettail(), from, last);
             EXPECT_TRUE(holds(from, {7, 8}));
         },
         {1, 2, 5, 6}},
        {"duphead", [&](slist_t& l) { slist_t d; EXPECT_TRUE(src.duphead(2, d)); l = d; }, {5, 6}},
        {"dupheadex", [&](slist_t& l) { slist_t d; EXPECT_EQ(src.dupheadex(s[3], d), 3u); l = d; }, {5, 6, 7}},
        {"duptailex", [&](slist_t& l) { slist_t d; EXPECT_EQ(src.duptailex(s[1], d), 2u); l = d; }, {7, 8}},
        {"removehinc", [&](slist_t& l) { pos_t p = l.gethead(); l.removehinc(p); }, {2}},
        {"addafter the tail", [&](slist_t& l) { l.addafter(l.gettail(), 2); }, {1, 2, 0, 0}},
        {"addhead of three", [&](slist_t& l) { const int4_t v = 4; l.addhead(3, rvalue_t(v), 0); }, {4, 4, 4, 1, 2}},
    };
    // The same results are expected for both forms; holds checks in addition that the ends are
    // linked as the circular flag demands.
    for (bool circular : {false, true})
        for (const Case& c : cases) {
            slist_t l = make<slist_t>({1, 2}, circular);
            c.op(l);
            EXPECT_TRUE(holds(l, c.want)) << c.what << (circular ? ", circular" : "");
        }
    EXPECT_TRUE(holds(src, {5, 6, 7, 8})) << "sources are never changed by copies";

    slist_t f(tid_int4, 3, 0, true);
    // Node i gets i in slot 0 and 2 * i in slot 2; slot 1 is not set.
    for (int4_t i = 0; i < 4; ++i) {
        const pos_t p = f.addtail();
        f.setelt(p, rvalue_t(i), 0);
        const int4_t twice = 2 * i;
        f.setelt(p, rvalue_t(twice), 2);
    }
    // 4 occurs once, as 2 * 2 in slot 2 of the node with index 2; the first slots hold 0 to 3.
    const int4_t four = 4;
    const poslot_t hit = f.findelt(rvalue_t(four));
    EXPECT_EQ(hit.getpos(), nodes(f)[2]);
    EXPECT_EQ(hit.getslot(), 2u) << "the slots of a node are searched in order";
    // The last node holds 3 and 6. Although the list is circular, the search must not wrap round
    // to the match in the node before.
    EXPECT_TRUE(f.findelt(nodes(f)[3], rvalue_t(four)).isnil()) << "a search from a node ends at the tail";
}

TEST(DoublyLinkedList, MovesAndRanges)
{
    // A..E are 1..5; positions are taken before the operation.
    using Op = std::function<void(dlist_t&, const std::vector<pos_t>&)>;
    struct Case {
        const char* what;
        ints in;
        // The positions in p belong to nodes, not to places, so they stay with their nodes as
        // these move. In transfer the first node moves next to the second. In rreverse the second
        // limit is left out: p[1] to p[4] turns 2, 3, 4 round and leaves 5.
        Op op;
        ints want;
    } cases[] = {
        {"tohead of the tail", {1, 2, 3}, [](dlist_t& l, auto& p) { EXPECT_TRUE(l.tohead(p[2])); }, {3, 1, 2}},
        {"totail of the head", {1, 2, 3}, [](dlist_t& l, auto& p) { EXPECT_TRUE(l.totail(p[0])); }, {2, 3, 1}},
        {"transfer after", {1, 2, 3}, [](dlist_t& l, auto& p) { EXPECT_TRUE(l.transfer(p[0], p[2], true)); },
         {2, 3, 1}},
        {"transfer before", {1, 2, 3}, [](dlist_t& l, auto& p) { EXPECT_TRUE(l.transfer(p[2], p[0], false)); },
         {3, 1, 2}},
        {"transfer of neighbours", {1, 2, 3},
         [](dlist_t& l, auto& p) { EXPECT_TRUE(l.transfer(p[1], p[2], true)); }, {1, 3, 2}},
        {"transfer in place", {1, 2, 3}, [](dlist_t& l, auto& p) { EXPECT_TRUE(l.transfer(p[1], p[0], true)); },
         {1, 2, 3}},
        {"xchange of the ends", {1, 2, 3}, [](dlist_t& l, auto& p) { EXPECT_TRUE(l.xchange(p[0], p[2])); },
         {3, 2, 1}},
        {"xchange of neighbours", {1, 2, 3}, [](dlist_t& l, auto& p) { EXPECT_TRUE(l.xchange(p[0], p[1])); },
         {2, 1, 3}},
        {"xchange backwards", {1, 2, 3, 4, 5},
         [](dlist_t& l, auto& p) { EXPECT_TRUE(l.xchange(p[3], p[1])); }, {1, 4, 3, 2, 5}},
        {"reverse of two, then removetail", {1, 2},
         [](dlist_t& l, auto&) { EXPECT_TRUE(l.reverse()); l.removetail(); }, {2}},
        {"rreverse", {1, 2, 3, 4, 5}, [](dlist_t& l, auto& p) { EXPECT_TRUE(l.rreverse(p[1], p[4])); },
         {1, 4, 3, 2, 5}},
        {"rreverse from the head", {1, 2, 3, 4},
         [](dlist_t& l, auto& p) { EXPECT_TRUE(l.rreverse(p[0], p[3])); }, {3, 2, 1, 4}},
        {"rreverse of one node", {1, 2, 3, 4, 5},
         [](dlist_t& l, auto& p) { EXPECT_FALSE(l.rreverse(p[1], p[2])); }, {1, 2, 3, 4, 5}},
        {"remove over all", {1, 2, 3},
         [](dlist_t& l, auto& p) { pos_t f = p[0], t = p[2]; EXPECT_EQ(l.remove(f, t), 3u); }, {}},
        {"remove inside", {1, 2, 3, 4},
         [](dlist_t& l, auto& p) { pos_t f = p[1], t = p[2]; EXPECT_EQ(l.remove(f, t), 2u); }, {1, 4}},
        {"removetail of two", {1, 2, 3}, [](dlist_t& l, auto&) { l.removetail(2); }, {1}},
        {"removetinc", {1, 2, 3}, [](dlist_t& l, auto& p) { pos_t f = p[1]; l.removetinc(f); }, {1}},
        {"addbefore the head", {1, 2}, [](dlist_t& l, auto& p) { l.addbefore(p[0], 2); }, {0, 0, 1, 2}},
        {"addbefore inside", {1, 2}, [](dlist_t& l, auto& p) { const int4_t v = 9; l.addbefore(p[1], rvalue_t(v), 0); },
         {1, 9, 2}},
        {"getrearat", {1, 2, 3},
         [](dlist_t& l, auto& p) {
             // Counts from the tail, with 0 for the tail itself. Index 3 of three nodes is past
             // the head: nil in a linear list, while a circular one wraps.
             EXPECT_EQ(l.getrearat(0), p[2]);
             EXPECT_EQ(l.getrearat(2), p[0]);
             EXPECT_EQ(l.getrearat(3).isnil(), !l.getcircular());
         },
         {1, 2, 3}},
        {"duptail and dupxrange", {1, 2, 3, 4},
         [](dlist_t& l, auto& p) {
             dlist_t d;
             EXPECT_TRUE(l.duptail(2, d));
             EXPECT_TRUE(holds(d, {3, 4}));
             // Leaves out both limits, so the range from 1 to 4 copies 2 and 3. The earlier
             // content of d is replaced, not extended.
             EXPECT_EQ(l.dupxrange(p[0], p[3], d), 2u);
             EXPECT_TRUE(holds(d, {2, 3}));
         },
         {1, 2, 3, 4}},
        {"splicaft of a range", {1, 2},
         [](dlist_t& l, auto& p) {
             dlist_t src = make<dlist_t>({5, 6, 7, 8});
             // Both limits are moved along with what lies between, so src is left with its outer
             // nodes 5 and 8, which must now be linked to each other.
             pos_t f = nodes(src)[1], t = nodes(src)[2];
             l.splicaft(p[0], src, f, t);
             EXPECT_TRUE(holds(src, {5, 8}));
         },
         {1, 6, 7, 2}},
    };
    for (bool circular : {false, true})
        for (const Case& c : cases) {
            dlist_t l = make<dlist_t>(c.in, circular);
            // The positions are collected before the operation runs, as the argument is evaluated
            // first.
            c.op(l, nodes(l));
            EXPECT_TRUE(holds(l, c.want)) << c.what << (circular ? ", circular" : "");
        }

    dlist_t t = make<dlist_t>({1, 2, 3});
    const std::vector<pos_t> p = nodes(t);
    // The order is now 3, 1, 2. The old tail must get the old head behind it, and 2 must lose its
    // link to the node that left.
    t.tohead(p[2]);
    EXPECT_EQ(t.peepprev(p[0], false), p[2]) << "A's previous link is C";
    EXPECT_TRUE(t.peepnext(p[1], false).isnil()) << "B's next link is nil";
}

TEST(ListSort, RunsAndRings)
{
    // The input has nine values with one equal pair. The second sort starts from ascending data,
    // the reverse of what it has to produce, and the ring must be closed again after each sort.
    for (bool circular : {false, true}) {
        dlist_t l = make<dlist_t>({5, 3, 9, 1, 1, 7, 2, 8, 6}, circular);
        EXPECT_TRUE(l.sort(so_ascending, 0));
        EXPECT_TRUE(holds(l, {1, 1, 2, 3, 5, 6, 7, 8, 9}));
        EXPECT_EQ(l.getcircular(), circular);
        EXPECT_TRUE(l.sort(so_descending, 0));
        EXPECT_TRUE(holds(l, {9, 8, 7, 6, 5, 3, 2, 1, 1}));
    }

    // Input that is already in order. The sort still returns true, but the nodes must keep their
    // places.
    slist_t ordered = make<slist_t>({1, 2, 3});
    const std::vector<pos_t> p = nodes(ordered);
    EXPECT_TRUE(ordered.sort(so_ascending, 0));
    EXPECT_EQ(ordered.gethead(), p[0]);
    EXPECT_EQ(ordered.gettail(), p[2]);
    const int4_t four = 4;
    // Appending uses the tail and its link, so it fails visibly if the sort left either of them
    // wrong.
    ordered.addtail(rvalue_t(four), 0);
    EXPECT_TRUE(holds(ordered, {1, 2, 3, 4}));

    slist_t two = make<slist_t>({2, 1});
    const std::vector<pos_t> q = nodes(two);
    EXPECT_TRUE(two.sort(so_ascending, 0));
    EXPECT_TRUE(holds(two, {1, 2}));
    EXPECT_EQ(two.gethead(), q[1]) << "nodes are relinked, not their elements copied";

    // One element leaves nothing to sort and gives false. A slot number the nodes do not have
    // raises an error instead: with one slot per node, slot 1 is out of bounds.
    EXPECT_FALSE(make<slist_t>({4}).sort(so_ascending, 0));
    EXPECT_EQ(codeof([] { make<slist_t>({2, 1}).sort(so_ascending, 1); }), err::bounds);

    // Keys in slot 0, tags in slot 1: the runs (1a, 5) and (0, 1b) merge
    // with B's 1 before A's 1, so the sort is not stable.
    slist_t tagged(tid_int4, 2, 0, false);
    const int keys[][2] = {{1, 'a'}, {5, 0}, {0, 0}, {1, 'b'}};
    for (const auto& k : keys) {
        const pos_t n = tagged.addtail();
        const int4_t key = k[0], tag = k[1];
        tagged.setelt(n, rvalue_t(key), 0);
        tagged.setelt(n, rvalue_t(tag), 1);
    }
    EXPECT_TRUE(tagged.sort(so_ascending, 0));
    std::string tags;
    for (const pos_t& n : nodes(tagged))
        tags += valueof(tagged, n, 1) ? char(valueof(tagged, n, 1)) : '-';
    EXPECT_EQ(tags, "-ba-");
}

TEST(LinkedListForm, RoundTripAndFailedReads)
{
    for (bool circular : {false, true}) {
        dlist_t l = make<dlist_t>({4, 5, 6, 7}, circular);
        // Removing a node from the middle leaves a free node in storage, so the form has to carry
        // more than a gapless row of elements.
        pos_t gone = nodes(l)[1];
        l.remove(gone);
        packetbuf_t buf(bo_big);
        ASSERT_TRUE(l.serialize(buf, true));
        // Starts without type or flag; both must come from the form.
        dlist_t back;
        xword_t pos = 0;
        ASSERT_TRUE(back.deserialize(buf, pos));
        EXPECT_TRUE(holds(back, {4, 6, 7}));
        // Node positions survive the trip, not just the order of the values.
        EXPECT_EQ(back.gethead(), l.gethead());
        EXPECT_EQ(back.getcircular(), circular);

        // A cut form, or one whose head is moved, leaves an empty list
        // without storage, never one whose head points nowhere.
        for (xword_t cut = 0; cut < buf.getsize(); ++cut) {
            dlist_t d = make<dlist_t>({1});
            xword_t at = 0;
            EXPECT_FALSE(d.deserialize(packetbuf_t(buf, 0, cut), at)) << cut;
            EXPECT_TRUE(d.isempty() && !d.hasdata()) << cut;
        }
        packetbuf_t moved(buf);
        const xword_t headoff = buf.getsize() - 17;
        // Flips one bit in the tenth byte from the end, as 17 - 7 = 10. The form keeps its length,
        // so the read can fail just by checking the value. The offset depends on the layout and
        // has to follow changes to it.
        moved.getptr()[headoff + 7] ^= 1;
        dlist_t d = make<dlist_t>({1});
        xword_t at = 0;
        EXPECT_FALSE(d.deserialize(moved, at));
        EXPECT_TRUE(d.isempty() && !d.hasdata());

        slist_t single;
        at = 0;
        EXPECT_FALSE(single.deserialize(buf, at)) << "a doubly linked form has two courses";
        EXPECT_TRUE(single.isempty() && !single.hasdata());
    }
}

// ---- randomized runs against a model ---------------------------------------

enum kind_t { k_slist, k_slistring, k_dlist, k_dlistring, k_stack, k_queue, k_deque };

// Applies the same random operation to a list and to a vector of its values. The object checks
// only results returned by the operations; comparing the whole list with the model is left to the
// caller after each step.
struct runner_t {
    // The caller passes a fixed seed, so a failing step comes up again at the same place on the
    // next run.
    std::mt19937 rng;
    slist_t& l;
    // The same list as l when it is doubly linked, otherwise null. Operations from 20 up use it
    // without a test, which is sound because step draws those numbers only when d is set.
    dlist_t* d;
    kind_t kind;
    ints model;
    // Set before the operation runs, so the failure message can name it even when the operation
    // raised an error.
    int lastop = -1;

    // Gives 0 to n - 1, so n must be at least 1. For that reason the operations that pick a node
    // are skipped on an empty list.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    // Turns a model index into a position. It must be called before the list changes, while list
    // and model still agree.
    pos_t at(int i) { return l.getnodeat(xword_t(i)); }
    ints sorted(ints v, bool desc = false)
    {
        std::sort(v.begin(), v.end());
        if (desc)
            std::reverse(v.begin(), v.end());
        return v;
    }
    // A short sorted list of the same traits (a doubly linked one for the
    // doubly linked kinds).
    std::unique_ptr<slist_t> smallsorted(ints& vals)
    {
        vals.clear();
        // Counts down to 0 inclusive and so makes one to four values: a pick of 3 gives four of
        // them, a pick of 0 gives one.
        for (int i = pick(4); i >= 0; --i)
            vals.push_back(pick(20));
        vals = sorted(vals);
        // Linear even when the list under test is circular, so pushing and merging also mix the
        // two forms.
        std::unique_ptr<slist_t> s;
        if (d)
            s = std::make_unique<dlist_t>(tid_int4, 1, 0, false);
        else
            s = std::make_unique<slist_t>(tid_int4, 1, 0, false);
        fill(*s, vals);
        return s;
    }

    void step()
    {
        // The length before the operation. The cases below rely on it for their index ranges and
        // for the expected results.
        const int n = int(model.size());
        // Just twenty different values, so equal elements are common and the rules for them are
        // put to use.
        const int4_t v = pick(20);
        const int ops = d ? 30 : 20;
        int op = pick(ops);
        // Operations 0 to 5 are the plain ways to add. On a long list they turn into 6 to 11,
        // which remove or reorder: 3 becomes 9, a reversal. This holds growth back without ruling
        // it out, as later cases add nodes too.
        if (n > 40 && op < 6)
            op += 6;
        lastop = op;
        switch (op) {
        case 0:
            l.addhead(rvalue_t(v), 0);
            model.insert(model.begin(), v);
            break;
        case 1:
            l.addtail(rvalue_t(v), 0);
            model.push_back(v);
            break;
        case 2:
            if (n) {
                const int i = pick(n);
                l.addafter(at(i), rvalue_t(v), 0);
                model.insert(model.begin() + i + 1, v);
            }
            break;
        case 3: {
            // From 0 to 3; a count of 0 must leave the list as it is.
            const int k = pick(4);
            l.addtail(xword_t(k), rvalue_t(v), 0);
            model.insert(model.end(), k, v);
            break;
        }
        case 4: {
            const int k = pick(4);
            l.addhead(xword_t(k), rvalue_t(v), 0);
            model.insert(model.begin(), k, v);
            break;
        }
        case 5: {
            ints vals;
            const std::unique_ptr<slist_t> s = smallsorted(vals);
            // An empty list has no node to push after, so the values go to the tail instead.
            if (n) {
                const int i = pick(n);
                l.pushafter(at(i), *s, pos_t(), pos_t());
                model.insert(model.begin() + i + 1, vals.begin(), vals.end());
            } else {
                l.pushtail(*s, pos_t(), pos_t());
                model = vals;
            }
            break;
        }
        case 6:
            // Also called on an empty list, where it must do nothing and raise no error.
            l.removehead();
            if (n)
                model.erase(model.begin());
            break;
        case 7: {
            const int k = pick(5);
            l.removehead(xword_t(k));
            // The count may exceed the length. The list is expected to stop when it is empty, and
            // the model takes the smaller number to match.
            model.erase(model.begin(), model.begin() + std::min(k, n));
            break;
        }
        case 8:
            if (n) {
                const int i = pick(n);
                pos_t p = at(i);
                // Removes the node at p along with those before it, i + 1 nodes in all.
                l.removehinc(p);
                model.erase(model.begin(), model.begin() + i + 1);
            }
            break;
        case 9:
            EXPECT_EQ(l.reverse(), n >= 2);
            std::reverse(model.begin(), model.end());
            break;
        case 10:
            if (n >= 3) {
                // Gives 2 to n - 1, so at least two nodes lie before the position and the call
                // must return true. The node at i stays in place, as does the model's element i.
                const int i = 2 + pick(n - 2);
                EXPECT_TRUE(l.reversex(at(i)));
                std::reverse(model.begin(), model.begin() + i);
            }
            break;
        case 11: {
            const bool desc = pick(2);
            // Returns false for fewer than two elements, whichever direction is asked for.
            EXPECT_EQ(l.sort(desc ? so_descending : so_ascending, 0), n >= 2);
            model = sorted(model, desc);
            break;
        }
        case 12: {
            // Insert finds its place by comparing along the list, so the list has to be in the
            // same order first. The result is ignored because short lists give false.
            l.sort(so_ascending, 0);
            model = sorted(model);
            const pos_t p = l.insert(so_ascending, rvalue_t(v), 0);
            // Points behind the last equal value, which is where insert puts a new one. The index
            // is compared before the model grows, since inserting into the vector invalidates the
            // iterator.
            const auto it = std::upper_bound(model.begin(), model.end(), v);
            EXPECT_EQ(l.getindexof(p), xword_t(it - model.begin()));
            model.insert(it, v);
            break;
        }
        case 13: {
            l.sort(so_ascending, 0);
            model = sorted(model);
            ints vals;
            const std::unique_ptr<slist_t> s = smallsorted(vals);
            // Like insert, this needs both lists sorted. The model holds bare values and cannot
            // show which of two equal elements came first; the edge cases check that by position.
            l.merge(so_ascending, 0, *s, pos_t(), pos_t());
            ints merged;
            std::merge(model.begin(), model.end(), vals.begin(), vals.end(), std::back_inserter(merged));
            model = merged;
            break;
        }
        case 14: {
            const poslot_t hit = l.findelt(rvalue_t(v));
            // Both searches return the first match from the head, so the indexes must agree when
            // values repeat.
            const auto it = std::find(model.begin(), model.end(), v);
            if (it == model.end())
                EXPECT_TRUE(hit.isnil());
            else
                EXPECT_EQ(l.getindexof(hit.getpos()), xword_t(it - model.begin()));
            break;
        }
        case 15: {
            // The list is read back into itself in either byte order, so the following steps go on
            // with the restored list and would reveal damaged links or a damaged free chain.
            packetbuf_t buf(pick(2) ? bo_big : bo_little);
            ASSERT_TRUE(l.serialize(buf, true));
            xword_t pos = 0;
            ASSERT_TRUE(d ? d->deserialize(buf, pos) : l.deserialize(buf, pos));
            break;
        }
        case 16:
            // Copied as a doubly linked list where possible, so that the back links of the copy
            // are checked as well.
            if (d)
                writecopy(dlist_t(*d), v);
            else
                writecopy(slist_t(l), v);
            break;
        case 17:
            // The stack, the queue and the deque keep the form they were made with.
            if (kind == k_slist || kind == k_slistring || kind == k_dlist || kind == k_dlistring)
                l.setcircular(!l.getcircular());
            break;
        case 18:
            // Carried out one time in four, since clearing more often would keep the lists too
            // short for the other operations.
            if (pick(4) == 0) {
                l.removeall();
                model.clear();
            }
            break;
        case 19:
            kindstep(v);
            break;
        case 20:
            if (n) {
                const int i = pick(n);
                // The new node takes index i, and the node that was there moves up by one; with i
                // = 0 the head changes.
                d->addbefore(at(i), rvalue_t(v), 0);
                model.insert(model.begin() + i, v);
            }
            break;
        case 21: {
            const int k = pick(4);
            d->removetail(xword_t(k));
            // Takes the smaller of k and n, as removetail must stop once the list is empty.
            model.erase(model.end() - std::min(k, n), model.end());
            break;
        }
        case 22:
            if (n) {
                // Makes j lie between i and n - 1: with n = 5 and i = 2, pick(3) gives 2 to 4.
                // Both limits are removed, which makes j - i + 1 nodes, and i = j removes one.
                const int i = pick(n), j = i + pick(n - i);
                pos_t f = at(i), t = at(j);
                EXPECT_EQ(d->remove(f, t), xword_t(j - i + 1));
                model.erase(model.begin() + i, model.begin() + j + 1);
            }
            break;
        case 23:
            if (n) {
                const int i = pick(n);
                EXPECT_TRUE(d->tohead(at(i)));
                // Rotating the range up to and including i brings that element to the front and
                // shifts the rest by one: 1, 2, 3 with i = 2 becomes 3, 1, 2.
                std::rotate(model.begin(), model.begin() + i, model.begin() + i + 1);
            }
            break;
        case 24:
            if (n) {
                const int i = pick(n);
                EXPECT_TRUE(d->totail(at(i)));
                // The mirror image: element i goes to the end and those after it close up.
                std::rotate(model.begin() + i, model.begin() + i + 1, model.end());
            }
            break;
        case 25:
            if (n >= 2) {
                // The two may be equal or neighbours. An exchange of a node with itself must
                // return true and change nothing.
                const int i = pick(n), j = pick(n);
                EXPECT_TRUE(d->xchange(at(i), at(j)));
                std::swap(model[i], model[j]);
            }
            break;
        case 26:
            if (n >= 2) {
                const int i = pick(n), j = pick(n);
                const bool after = pick(2);
                // Expected to succeed even when the node is already in place or is its own target.
                EXPECT_TRUE(d->transfer(at(i), at(j), after));
                transfermodel(i, j, after);
            }
            break;
        case 27:
            if (n >= 3) {
                // Puts j at least two beyond i, so that two or more nodes are reversed and the
                // result is true. With n = 5 and i = 1, j is 3 or 4. The node at j stays, as in
                // the half-open range of the model.
                const int i = pick(n - 2), j = i + 2 + pick(n - i - 2);
                EXPECT_TRUE(d->rreverse(at(i), at(j)));
                std::reverse(model.begin() + i, model.begin() + j);
            }
            break;
        case 28:
            if (n) {
                const int i = pick(n);
                pos_t p = at(i);
                d->removetinc(p);
                // The node at p goes too, together with all that follow it, so i = 0 empties the
                // list.
                model.erase(model.begin() + i, model.end());
            }
            break;
        // Reached with operation 29, so for doubly linked kinds alone. The last two nodes of src
        // are moved, not copied, and src must be a valid list of one node afterwards.
        default: {
            if (!n)
                break;
            const ints vals = {pick(20), pick(20), pick(20)};
            dlist_t src = make<dlist_t>(vals);
            const std::vector<pos_t> s = nodes(src);
            pos_t f = s[1], t = s[2];
            const int i = pick(n);
            d->splicaft(at(i), src, f, t);
            EXPECT_TRUE(holds(src, {vals[0]}));
            model.insert(model.begin() + i + 1, vals.begin() + 1, vals.end());
            break;
        }
        }
    }

    // A copy shares the pool; writing it leaves this list as the model says.
    template <class L>
    void writecopy(L copy, int4_t v)
    {
        if (!copy.hasdata())
            return;
        copy.addtail(rvalue_t(v), 0);
        // The extra element goes into a second vector, so model still describes the original list.
        // If the write reached that list through the shared pool, the caller's check after the
        // step finds it.
        ints more = model;
        more.push_back(v);
        EXPECT_TRUE(holds(copy, more));
    }

    // Does to the model what transfer does to the list: element i ends up directly behind j, or
    // directly in front of it.
    void transfermodel(int i, int j, bool after)
    {
        if (i == j)
            return;
        // Element i is already on the wanted side of j, so nothing moves.
        if ((after && i == j + 1) || (!after && i + 1 == j))
            return;
        // Direct neighbours in the opposite order simply change places.
        if ((after && i + 1 == j) || (!after && i == j + 1)) {
            std::swap(model[i], model[j]);
            return;
        }
        const int x = model[i];
        model.erase(model.begin() + i);
        // Erasing i shifts the elements behind it down by one, the target included if it lies
        // there. With 1, 2, 3, 4, i = 0, j = 2 and after set, the erase leaves 2, 3, 4, the target
        // is at 1, and inserting at 2 gives 2, 3, 1, 4.
        const int tj = j > i ? j - 1 : j;
        model.insert(model.begin() + tj + (after ? 1 : 0), x);
    }

    // The operations that only one kind has, in its own words.
    void kindstep(int4_t v)
    {
        const int n = int(model.size());
        // The casts below are unchecked, so kind must name the class that l was really created as;
        // the test at the end sets up both together.
        switch (kind) {
        case k_stack: {
            stack_t& s = static_cast<stack_t&>(l);
            if (pick(2)) {
                s.push(rvalue_t(v), 0);
                model.insert(model.begin(), v);
            } else if (n) {
                // The element is compared before the pop, while it is still there. Pushes go to
                // the head and pops come from it, so both use the front of the model.
                EXPECT_EQ(*static_cast<const int4_t*>(s.inspect(0).getas(tid_int4)), model.front());
                s.pop();
                model.erase(model.begin());
            }
            break;
        }
        case k_queue: {
            queue_t& q = static_cast<queue_t&>(l);
            if (pick(2)) {
                // Added at the tail and taken from the head, so the model grows at its back and
                // shrinks at its front.
                q.enqueue(rvalue_t(v), 0);
                model.push_back(v);
            } else if (n) {
                EXPECT_EQ(*static_cast<const int4_t*>(q.inspect(0).getas(tid_int4)), model.front());
                q.dequeue();
                model.erase(model.begin());
            }
            break;
        }
        case k_deque: {
            deque_t& q = static_cast<deque_t&>(l);
            if (pick(2)) {
                // Goes in at the front and out at the rear, the opposite direction to the queue;
                // rinspect counts from the rear.
                q.addfront(rvalue_t(v), 0);
                model.insert(model.begin(), v);
            } else if (n) {
                EXPECT_EQ(*static_cast<const int4_t*>(q.rinspect(0).getas(tid_int4)), model.back());
                q.delrear();
                model.pop_back();
            }
            break;
        }
        default:
            break;
        }
    }
};

TEST(LinkedListModel, LongRandomRunsKeepEveryInvariant)
{
    struct Kind {
        kind_t kind;
        const char* name;
    } kinds[] = {{k_slist, "slist"}, {k_slistring, "circular slist"}, {k_dlist, "dlist"},
                 {k_dlistring, "circular dlist"}, {k_stack, "stack"}, {k_queue, "queue"}, {k_deque, "deque"}};
    for (const Kind& k : kinds) {
        // All five lists are made anew for each kind, but just the one chosen below is used.
        slist_t sl(tid_int4, 1, 4, k.kind == k_slistring);
        dlist_t dl(tid_int4, 1, 4, k.kind == k_dlistring);
        stack_t st(tid_int4, 1, 4);
        queue_t qu(tid_int4, 1, 4);
        deque_t de(tid_int4, 1, 4);
        // The comparison with k_slistring relies on the two singly linked kinds standing first in
        // the enumeration. What is left after it are the two doubly linked kinds.
        slist_t* l = k.kind == k_stack ? &st : k.kind == k_queue ? &qu : k.kind == k_deque ? &de : k.kind <= k_slistring ? &sl : &dl;
        // The deque counts as doubly linked and gets the extra operations and back link checks.
        // The stack and the queue get null and stay with the first twenty.
        dlist_t* d = k.kind == k_deque ? &de : (k.kind == k_dlist || k.kind == k_dlistring) ? &dl : nullptr;
        // Adding the kind to the seed gives the kinds different sequences that still repeat from
        // run to run.
        runner_t r{std::mt19937(20240611u + xword_t(k.kind)), *l, d, k.kind, {}};
        for (int i = 0; i < 1500; ++i) {
            // Yields the code of an error raised in the step, or 0 if there was none, so an
            // unexpected error is reported with its step and operation.
            const xword_t code = codeof([&] { r.step(); });
            ASSERT_EQ(code, 0u) << k.name << ", step " << i << ", operation " << r.lastop << " raised";
            // Stops at the first mismatch, because once list and model have parted, later
            // differences would say nothing about the operation that caused them.
            ASSERT_TRUE(holds(*l, r.model)) << k.name << ", step " << i << ", operation " << r.lastop;
        }
    }
}

} // namespace
} // namespace brm
