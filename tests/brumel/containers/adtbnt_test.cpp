// Tests of the positional binary tree: the five walks and their limits,
// building by the displacement rule, node swaps, removal, measures, deep
// trees, and the byte form with truncated, mutated and inconsistent input.
#include "brumel/containers/adtbnt.h"

#include "brumel/core/adtpkt.h"

#include "support/common.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace brm {

namespace {

// Trees written as text: "A(B(D,E),C)"; "-" is a missing child, "A(-,C)".
// Every node holds its letter as an int4 value in slot 0; new nodes hold 0,
// written "@".
char letterat(const bintree_t& t, const pos_t& p)
{
    // Assumes an int4 tree. Code 0 is the value of a node added without data, shown as "@" so that
    // new nodes stand out in the expected texts.
    const int4_t v = *static_cast<const int4_t*>(t.getelt(p, 0).getas(tid_int4));
    return v == 0 ? '@' : char(v);
}

// Recursive, with one call per level, so it suits the small trees written as text and not the
// chain of 100000 nodes further down.
std::string render(const bintree_t& t, const pos_t& p)
{
    if (p.isnil())
        return "-";
    std::string s(1, letterat(t, p));
    if (t.isleaf(p))
        return s;
    return s + "(" + render(t, t.leftof(p)) + "," + render(t, t.rightof(p)) + ")";
}

std::string render(const bintree_t& t) { return t.isempty() ? "" : render(t, t.getroot()); }

// The cursor at is shared by reference through the recursion, so each call goes on where the last
// one stopped. The text is taken to be well formed; separators are skipped without a look at them.
void parse(bintree_t& t, const std::string& text, size_t& at, const pos_t& parent, bool left)
{
    const char c = text[at++];
    // A missing child uses up its one character and adds nothing, so in "A(-,C)" the cursor moves
    // on to the comma and C becomes the right child.
    if (c == '-')
        return;
    const int4_t v = c;
    // A nil parent marks the root. Elsewhere the side is still free when the node is added, so
    // nothing gets displaced and the tree comes out as written.
    const pos_t n = parent.isnil() ? t.makeroot(rvalue_t(v), 0)
                    : left         ? t.addvleft(rvalue_t(v), parent, 0)
                                   : t.addvright(rvalue_t(v), parent, 0);
    // Steps over the bracket, reads the left child, steps over the comma, reads the right child,
    // and steps over the closing bracket. A node without a bracket is a leaf.
    if (at < text.size() && text[at] == '(') {
        ++at;
        parse(t, text, at, n, true);
        ++at;
        parse(t, text, at, n, false);
        ++at;
    }
}

bintree_t build(const std::string& text, xword_t grade = 1)
{
    bintree_t t(tid_int4, grade, 0);
    size_t at = 0;
    // Empty text leaves the tree without a root, which some of the edit cases start from.
    if (!text.empty())
        parse(t, text, at, pos_t::nil(), true);
    return t;
}

// Finds a node by its letter, so the letters in a tree should differ if the result is to be
// unambiguous. The empty tree is tested first because there is no root to search from.
pos_t at(const bintree_t& t, char letter)
{
    poslot_t found;
    const int4_t v = letter;
    return !t.isempty() && t.findelt(t.getroot(), rvalue_t(v), found) ? found.getpos() : pos_t::nil();
}

// Every child's up link names its parent, the root has none, and every
// allocated node is reached from the root.
::testing::AssertionResult wellformed(const bintree_t& t)
{
    if (t.isempty())
        return t.countnodes() == 0 ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "stray nodes";
    // Checked on its own, because the loop below looks only at the up links of children and would
    // miss a wrong one at the root.
    if (t.up(t.getroot()).isnotnil())
        return ::testing::AssertionFailure() << "the root has a parent";
    std::vector<pos_t> work{t.getroot()};
    xword_t count = 0;
    while (!work.empty()) {
        const pos_t n = work.back();
        work.pop_back();
        ++count;
        for (const pos_t& c : {t.leftof(n), t.rightof(n)}) {
            if (c.isnil())
                continue;
            // Each child must name the node it was reached from, so one that is linked below two
            // parents is caught at one of them.
            if (t.up(c) != n)
                return ::testing::AssertionFailure() << "bad up link at " << letterat(t, c);
            work.push_back(c);
        }
    }
    // Nodes that are allocated but not linked do not show up in the walk; only the comparison with
    // countnodes reveals them.
    if (count != t.countnodes())
        return ::testing::AssertionFailure() << count << " nodes reached of " << t.countnodes();
    return ::testing::AssertionSuccess();
}

// The values also appear as plain numbers in failure messages, bf as 0 up to post as 4.
enum walk_e { bf, pre, in, rtl, post };

// The letters and levels of a walk, "D2 B1 E2".
std::string walk(const bintree_t& t, const pos_t& start, walk_e kind, xword_t limit)
{
    // The state of a walk lives outside the tree: a queue for the breadth-first walk and a stack
    // for the other four. The two in-order starts take the limit as well, and the steps below are
    // given the same one.
    queue_t queue;
    stack_t stack;
    switch (kind) {
    case bf:
        queue = t.bfstart(start);
        break;
    case pre:
        stack = t.prstart(start);
        break;
    case in:
        stack = t.instart(start, limit);
        break;
    case rtl:
        stack = t.rtlinstart(start, limit);
        break;
    case post:
        stack = t.postart(start);
        break;
    }
    std::string out;
    for (;;) {
        // The level counts from the start node, not from the root, so a walk from B reports B as 0
        // and its children as 1. A nil position ends the walk.
        xword_t level = 0;
        const pos_t n = kind == bf    ? t.bfnext(queue, level, limit)
                        : kind == pre ? t.prnext(stack, level, limit)
                        : kind == in  ? t.innext(stack, level, limit)
                        : kind == rtl ? t.rtlinnext(stack, level, limit)
                                      : t.ponext(stack, level, limit);
        if (n.isnil())
            return out;
        out += (out.empty() ? "" : " ") + std::string(1, letterat(t, n)) + std::to_string(level);
    }
}

std::string listed(const dlist_t& list)
{
    std::string out;
    for (pos_t e = list.gethead(); e.isnotnil(); list.movenext(e, true))
        out += char(*static_cast<const int4_t*>(list.getelt(e, 0).getas(tid_int4)));
    return out;
}

} // namespace

TEST(BinaryTree, WalkOrdersAndLimits)
{
    const bintree_t t = build("A(B(D,E),C)");
    constexpr xword_t all = bintree_t::nolimit;
    struct walkcase_s {
        walk_e kind;
        char start;
        xword_t limit;
        const char* expected;
    };
    // Nodes below the limit are skipped as if they were missing. With limit 1 the children of B
    // drop out and B is visited like a leaf, so the post-order becomes B, C, A; with limit 0 only
    // the start remains.
    const std::vector<walkcase_s> cases = {
        {pre, 'A', all, "A0 B1 D2 E2 C1"},
        {in, 'A', all, "D2 B1 E2 A0 C1"},
        {rtl, 'A', all, "C1 A0 E2 B1 D2"},
        {post, 'A', all, "D2 E2 B1 C1 A0"},
        {bf, 'A', all, "A0 B1 C1 D2 E2"},
        {bf, 'A', 1, "A0 B1 C1"},
        {pre, 'A', 1, "A0 B1 C1"},
        {in, 'A', 1, "B1 A0 C1"},
        {rtl, 'A', 1, "C1 A0 B1"},
        {post, 'A', 1, "B1 C1 A0"},
        {bf, 'A', 0, "A0"},
        {pre, 'A', 0, "A0"},
        {in, 'A', 0, "A0"},
        {rtl, 'A', 0, "A0"},
        {post, 'A', 0, "A0"},
        {in, 'B', all, "D1 B0 E1"},
        {post, 'B', all, "D1 E1 B0"},
    };
    for (const walkcase_s& c : cases)
        EXPECT_EQ(walk(t, at(t, c.start), c.kind, c.limit), c.expected) << "walk " << c.kind << " limit " << c.limit;

    // Here each inner node has a single child, A on the right and B and C on the left. A
    // post-order walk must recognise that child as the last one before it visits the parent.
    const bintree_t skew = build("A(-,B(C(D,-),-))");
    EXPECT_EQ(walk(skew, skew.getroot(), post, all), "D3 C2 B1 A0") << "a lone child is the last one visited";
    EXPECT_EQ(walk(skew, skew.getroot(), in, all), "A0 D3 C2 B1");
    EXPECT_EQ(walk(skew, skew.getroot(), rtl, all), "B1 C2 D3 A0");

    // The lists hold the data in the order of the matching walk and respect the same limit: from
    // the root with limit 1 only A, B and C are collected.
    EXPECT_EQ(listed(t.getprdata(t.getroot(), all)), "ABDEC");
    EXPECT_EQ(listed(t.getindata(t.getroot(), all)), "DBEAC");
    EXPECT_EQ(listed(t.getpodata(t.getroot(), all)), "DEBCA");
    EXPECT_EQ(listed(t.getbfdata(t.getroot(), 1)), "ABC");

    // Neither a foreign nor a nil start raises an error; the walk just ends at once.
    EXPECT_EQ(walk(t, pos_t(9, 9), pre, all), "") << "a start that is no node walks nothing";
    EXPECT_EQ(walk(t, pos_t::nil(), post, all), "");
}

TEST(BinaryTree, NavigationAndMeasures)
{
    const bintree_t t = build("A(B(D,E),C)");
    const auto p = [&](char c) { return at(t, c); };
    // Offsets follow the breadth-first order A, B, C, D, E, counted from 0. Measured from B the
    // sequence is B, D, E, so E moves from 4 to 2.
    EXPECT_EQ(t.getnodeat(3), p('D'));
    EXPECT_EQ(t.getoffsetof(p('E')), 4u);
    EXPECT_EQ(t.getoffsetof(p('E'), p('B')), 2u);
    // A node outside the subtree has no offset in it. This covers C, beside B, as well as the root
    // above it.
    EXPECT_EQ(t.getoffsetof(p('C'), p('B')), bintree_t::notfound);
    EXPECT_EQ(t.getoffsetof(t.getroot(), p('B')), bintree_t::notfound);
    EXPECT_TRUE(t.getnodeat(5).isnil());
    // The in-order sequence is D, B, E, A, C. The predecessor of A lies down in its left subtree,
    // while the successor of E is reached by climbing up two levels.
    EXPECT_EQ(t.predof(p('A')), p('E'));
    EXPECT_EQ(t.succof(p('E')), p('A'));
    EXPECT_TRUE(t.predof(p('D')).isnil());
    EXPECT_TRUE(t.succof(p('C')).isnil());
    EXPECT_EQ(t.sibof(p('D')), p('E'));
    EXPECT_TRUE(t.sibof(t.getroot()).isnil());
    EXPECT_EQ(t.uprightof(p('D')), p('E'));
    EXPECT_EQ(t.getleftmost(t.getroot()), p('D'));
    EXPECT_EQ(t.getrightmost(p('B')), p('E'));
    // A top node is a direct child of the root; D, one level deeper, is not.
    EXPECT_TRUE(t.istop(p('B')) && t.istopleft(p('B')) && t.istopright(p('C')) && !t.istop(p('D')));
    EXPECT_TRUE(t.isleft(p('D')) && t.isright(p('E')) && !t.isleft(t.getroot()));
    const bintree_t lone = build("A(B,-)");
    // The root counts as lone, having no sibling. An inner node, as checked next, is one that is
    // neither the root nor a leaf.
    EXPECT_TRUE(t.islone(t.getroot()) && !t.islone(p('D')) && lone.islone(at(lone, 'B')));
    EXPECT_TRUE(t.isintern(p('B')) && !t.isintern(t.getroot()) && !t.isintern(p('C')));

    struct count_s {
        xword_t got, expected;
        const char* what;
    };
    // The measures count differently. countdown includes the start node while countup leaves it
    // out; a start that is itself a leaf gives 0 leaves; depth counts links and height counts
    // levels, so this tree has 2 and 3.
    const std::vector<count_s> counts = {
        {t.countlevel(p('B')), 2, "children of B"},
        {t.countlevel(p('C')), 0, "children of a leaf"},
        {t.countleaves(), 3, "leaves"},
        {t.countleaves(p('C')), 0, "a leaf counts none"},
        {build("A").countleaves(), 0, "a one-node tree"},
        {t.countdown(t.getroot(), 1), 3, "two levels"},
        {t.countdown(p('B'), bintree_t::nolimit), 3, "B's subtree"},
        {t.countup(p('E'), 9), 2, "ancestors of E"},
        {t.getdepth(), 2, "depth"},
        {build("A").getdepth(), 0, "depth of one node"},
        {bintree_t(tid_int4, 1, 0).getdepth(), bintree_t::notfound, "depth of an empty tree"},
        {t.getheight(t.getroot(), 1, 0), 3, "levels"},
    };
    for (const count_s& c : counts)
        EXPECT_EQ(c.got, c.expected) << c.what;

    // The second argument of getheight is the greatest difference allowed between the two sides.
    // At A the left side has two levels and the right none, so 1 is refused and 2 passes; at B the
    // difference of 1 already exceeds 0.
    const bintree_t leaning = build("A(B(C,-),-)");
    EXPECT_EQ(codeof([&] { leaning.getheight(leaning.getroot(), 1, 9); }), err::bounds) << "left taller by 2";
    EXPECT_EQ(leaning.getheight(leaning.getroot(), 2, 0), 3u);
    EXPECT_EQ(codeof([&] { leaning.getheight(at(leaning, 'B'), 0, 9); }), err::bounds);
    // Unlike a walk, these calls raise an error when their start or offset names no node.
    EXPECT_EQ(codeof([&] { t.getnodeat(1, pos_t(7, 7)); }), err::nodekind);
    EXPECT_EQ(codeof([&] { t.getoffrval(9, 0); }), err::nodekind);
    EXPECT_EQ(codeof([&] { t.chkisempty(); }), err::illegal);
    EXPECT_EQ(codeof([] { bintree_t().chknotempty(); }), err::nodata);
    EXPECT_EQ(codeof([] { bintree_t().chkisempty(); }), 0u);
    EXPECT_EQ(codeof([&] { t.chkisleaf(p('B')); }), err::nodekind);
    EXPECT_EQ(codeof([&] { t.chkisnotroot(t.getroot()); }), err::nodekind);
}

namespace {

// The edit returns the node it made, which is then checked to be allocated, or a nil position when
// there is no such node.
struct editcase_s {
    const char* start;
    std::function<pos_t(bintree_t&)> edit;
    const char* expected;
    const char* why;
};

} // namespace

TEST(BinaryTree, BuildingByTheDisplacementRule)
{
    const bintree_t other = build("X(Y,Z)");
    // A new node takes the place of the old child, which moves to its left; with a copied subtree
    // it moves to the leftmost node of the copy. So adding X(Y,Z) to the right of A in A(B,C) puts
    // C below Y.
    const std::vector<editcase_s> cases = {
        {"A(B,C)", [](bintree_t& t) { return t.addright(at(t, 'A')); }, "A(B,@(C,-))", "C goes below the new node"},
        {"A(B,C)", [](bintree_t& t) { return t.addleft(at(t, 'A')); }, "A(@(B,-),C)", "B goes below the new node"},
        {"A(B,C)", [](bintree_t& t) { return t.addleft(at(t, 'C')); }, "A(B,C(@,-))", "a leaf's new child"},
        {"A(B,C)", [](bintree_t& t) { return t.addup(at(t, 'C')); }, "A(B,@(C,-))", "C hangs below"},
        {"A(B,C)", [](bintree_t& t) { return t.addup(t.getroot()); }, "@(A(B,C),-)", "a new root"},
        {"A(B,C)", [](bintree_t& t) { return t.makeroot(); }, "@(A(B,C),-)", "a new root"},
        {"", [](bintree_t& t) { return t.makeroot(); }, "@", "the first node"},
        {"A(B,C)", [&](bintree_t& t) { return t.addsright(other, other.getroot(), at(t, 'A')); }, "A(B,X(Y(C,-),Z))",
         "C goes to the leftmost of the copy"},
        {"A(B,C)", [&](bintree_t& t) { return t.addsleft(other, at(other, 'Z'), at(t, 'B')); }, "A(B(Z,-),C)",
         "a leaf copied"},
        {"A(B,C)", [&](bintree_t& t) { return t.addsup(other, other.getroot(), at(t, 'B')); }, "A(X(Y(B,-),Z),C)",
         "B to the leftmost of the copy"},
        {"A(B,C)", [&](bintree_t& t) { return t.addsup(other, other.getroot(), t.getroot()); }, "A(B,C)",
         "refused at the root"},
        {"A(B,C)", [&](bintree_t& t) { return t.makeroot(other, other.getroot()); }, "X(A(B(Y,-),C),Z)",
         "the old tree to the left, the copy's left subtree to its leftmost"},
        {"A(B,C)", [&](bintree_t& t) { return t.getsuptree(other); }, "@(A(B,C),X(Y,Z))", "both below a new root"},
        {"A(B,C)", [](bintree_t& t) { return t.getsuptree(bintree_t(tid_int4, 1, 0)); }, "A(B,C)",
         "an empty other changes nothing"},
        {"", [&](bintree_t& t) { return t.getsuptree(other); }, "X(Y,Z)", "a copy of the other"},
        {"A(B(D,E),C)", [](bintree_t& t) { return t.plant(at(t, 'C'), at(t, 'B'), t, false), pos_t(); },
         "A(B(D,E),B(D,E))", "a copy of B's subtree into C"},
        {"A(B(D,E),C)", [](bintree_t& t) { return t.plant(at(t, 'A'), at(t, 'B'), t, true), pos_t(); }, "A(D,E)",
         "the source below the target; A keeps its data"},
        {"A(B(D,E),C)", [](bintree_t& t) { return t.prune(at(t, 'B')), pos_t(); }, "A(B,C)", "B stays"},
        {"A(B(D,E),C)", [](bintree_t& t) {
             // remove sets its argument to nil. Returning that position afterwards makes the loop
             // skip the allocation check, which has no node to look at here.
             pos_t b = at(t, 'B');
             t.remove(b);
             return b;
         },
         "A(-,C)", "the position is nil afterwards"},
        {"A(B(D,E),C)", [](bintree_t& t) { return t.flip(at(t, 'B')), pos_t(); }, "A(B(E,D),C)", "one level"},
        {"A(B(D,E),C)", [](bintree_t& t) { return t.swap(at(t, 'B'), at(t, 'D')), pos_t(); }, "A(D(B,E),C)",
         "a parent and its child"},
        {"A(B(D,E),C)", [](bintree_t& t) { return t.swap(at(t, 'E'), at(t, 'B')), pos_t(); }, "A(E(D,B),C)",
         "a child and its parent"},
        {"A(B(D,E),C)", [](bintree_t& t) { return t.swap(t.getroot(), at(t, 'E')), pos_t(); }, "E(B(D,A),C)",
         "the leaf becomes the root"},
        {"A(B(D,E),C)", [](bintree_t& t) { return t.swap(at(t, 'C'), at(t, 'D')), pos_t(); }, "A(B(C,E),D)",
         "two distant nodes"},
        {"A(B,C)", [](bintree_t& t) { return t.shuffle(), pos_t(); }, "B(A,C)", "the first two nodes trade data"},
    };
    for (const editcase_s& c : cases) {
        // Edits change the tree in place, so each case starts from its own. The source tree named
        // other is shared by the cases and is only read.
        bintree_t t = build(c.start);
        const xword_t before = t.countnodes();
        const pos_t n = c.edit(t);
        EXPECT_EQ(render(t), c.expected) << c.why;
        EXPECT_TRUE(wellformed(t)) << c.why;
        // Where the text must stay the same, the node count must as well: a refused edit may not
        // leave behind nodes it had already copied.
        if (std::string(c.expected) == c.start) {
            EXPECT_EQ(t.countnodes(), before) << c.why;
        }
        if (n.isnotnil()) {
            EXPECT_TRUE(t.isallocd(n)) << c.why;
        }
    }
    bintree_t t = build("A(B,C)");
    pos_t b = at(t, 'B');
    // C is pushed down to the left of the new node, giving A(B,@(C,-)). The in-order sequence B,
    // A, C, then the new node, shows that the old nodes keep their order among themselves.
    const pos_t made = t.addright(at(t, 'A'));
    std::string inorder;
    stack_t s = t.instart(t.getroot(), bintree_t::nolimit);
    for (pos_t n = t.innext(s, bintree_t::nolimit); n.isnotnil(); n = t.innext(s, bintree_t::nolimit))
        inorder += letterat(t, n);
    EXPECT_EQ(inorder, "BAC@") << "the displaced subtree comes right before the new node";
    EXPECT_TRUE(t.isallocd(made));
    // The source tree is empty, so (0,0) names no node in it, yet the error is traits: the types
    // are compared before the position matters.
    EXPECT_EQ(codeof([&] { t.addsleft(bintree_t(tid_float8, 1, 0), pos_t(0, 0), b); }), err::traits);
    EXPECT_EQ(codeof([&] { t.addvleft(rvalue_t(1.0), b, 0); }), err::mismatch);
    // The position is nil after the removal, and using it as a parent must raise an error instead
    // of adding a node somewhere.
    t.remove(b);
    EXPECT_EQ(codeof([&] { t.addleft(b); }), err::nodekind);
    // Only the empty tree is refused; with a single node there is nothing to trade, and the call
    // still succeeds.
    EXPECT_FALSE(bintree_t(tid_int4, 1, 0).shuffle());
    EXPECT_TRUE(build("A").shuffle());
}

TEST(BinaryTree, SortWritesTheBreadthFirstSequenceInOrder)
{
    // The data reads E, B, C, D, A breadth first. Sorting rewrites it as A to E in that same
    // sequence, so the shape stays and D and E end up below B. Descending gives E, D, C, B, A.
    bintree_t t = build("E(B(D,A),C)");
    ASSERT_TRUE(t.sort(t.getroot(), so_ascending, 0));
    EXPECT_EQ(render(t), "A(B(D,E),C)");
    ASSERT_TRUE(t.sort(t.getroot(), so_descending, 0));
    EXPECT_EQ(render(t), "E(D(B,A),C)");
    // A start without children has nothing to put in order, and the call reports false.
    EXPECT_FALSE(t.sort(at(t, 'C'), so_ascending, 0));
}

TEST(BinaryTree, DeepTreesAreWalkedWithoutRecursion)
{
    // A chain this long would need one stack frame per level in a recursive walk, which can
    // exhaust the call stack.
    constexpr xword_t depth = 100000;
    bintree_t t(tid_int4, 1, 16384);
    pos_t p = t.makeroot(rvalue_t(int4_t(0)), 0);
    // Each node goes to the left of the one before, so node i lies at level i and the last one at
    // depth minus 1.
    for (xword_t i = 1; i < depth; ++i)
        p = t.addvleft(rvalue_t(int4_t(i)), p, 0);
    EXPECT_EQ(t.getdepth(), depth - 1);
    // The right side is empty throughout, so the allowed difference has to be at least as large as
    // the chain; passing the full depth keeps the bounds error away.
    EXPECT_EQ(t.getheight(t.getroot(), depth, 0), depth);
    EXPECT_EQ(t.countleaves(), 1u);
    // Copying, collecting and pruning each have to visit the whole chain, so all three are
    // exercised at full depth.
    const bintree_t copy = t.getsubtree(t.getroot());
    EXPECT_EQ(copy.countnodes(), depth);
    EXPECT_EQ(t.getindata(t.getroot(), bintree_t::nolimit).getcount(), depth);
    // Removes all that hangs below the root and keeps the root itself.
    t.prune(t.getroot());
    EXPECT_EQ(t.countnodes(), 1u);
}

TEST(BinaryTree, ByteFormRoundTripsAndReadersCheckEveryLink)
{
    const bintree_t t = build("A(B(D,E),C)");
    packetbuf_t buf(bo_big);
    // With false as the second argument nothing is written, and the buffer stays empty for the
    // real form that follows.
    EXPECT_FALSE(t.serialize(buf, false));
    EXPECT_EQ(buf.getsize(), 0u);
    ASSERT_TRUE(t.serialize(buf, true));
    // Starts with a node of its own, so the comparison also shows that reading replaces the old
    // content instead of adding to it.
    bintree_t back = build("Q");
    xword_t pos = 0;
    ASSERT_TRUE(back.deserialize(buf, pos));
    EXPECT_EQ(pos, buf.getsize());
    EXPECT_EQ(render(back), render(t));
    // Equal positions, not just equal letters, show that a position taken in the original tree
    // still names the same node in the one read back.
    EXPECT_EQ(at(back, 'E'), at(t, 'E'));

    const xword_t size = buf.getsize();
    // Tries each proper prefix, from no bytes to one short of the full form. None may be accepted,
    // and the target must end empty even though it held a node before.
    for (xword_t n = 0; n < size; ++n) {
        packetbuf_t cut(buf, 0, n);
        // Sets the order the form was written in, so that a refusal comes from the missing bytes
        // and not from misread numbers.
        cut.setorder(bo_big);
        bintree_t r = build("Q");
        xword_t at0 = 0;
        EXPECT_FALSE(r.deserialize(cut, at0)) << n;
        EXPECT_TRUE(r.isempty());
    }
    for (xword_t i = 0; i < size; ++i) {
        packetbuf_t bad(buf, 0, size);
        bad.setorder(bo_big);
        // The mask is not zero, so the byte does change. It may belong to a letter, where the
        // result is still a proper tree; therefore both outcomes are allowed, as long as an
        // accepted tree has sound links and a refused one is empty.
        bad.getasp(i)[0] ^= 0x41;
        bintree_t r;
        xword_t at0 = 0;
        if (r.deserialize(bad, at0))
            EXPECT_TRUE(wellformed(r)) << i;
        else
            EXPECT_TRUE(r.isempty()) << i;
    }
    // Each entry breaks one rule: a loop from E back to the root, a child whose up link names the
    // wrong parent, a node linked nowhere, and D hanging below both B and C.
    const std::vector<std::function<void(bintree_t&)>> breaks = {
        [](bintree_t& t) { t.link(at(t, 'E'), bintree_t::left_c, t.getroot()); },
        [](bintree_t& t) { t.link(at(t, 'D'), bintree_t::up_c, at(t, 'C')); },
        [](bintree_t& t) { t.allocnode(); },
        [](bintree_t& t) { t.link(at(t, 'C'), bintree_t::right_c, at(t, 'D')); },
    };
    for (size_t i = 0; i < breaks.size(); ++i) {
        bintree_t b = build("A(B(D,E),C)");
        breaks[i](b);
        packetbuf_t form(bo_little);
        // Writing does not check the links, so a broken tree still gives a complete form. The
        // fault is then in the content alone, and it is the reader that has to refuse it.
        ASSERT_TRUE(b.serialize(form, true));
        bintree_t r;
        xword_t at0 = 0;
        EXPECT_FALSE(r.deserialize(form, at0)) << "break " << i;
    }
}

} // namespace brm
