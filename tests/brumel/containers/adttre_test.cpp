// Tests of the general tree: editing against expected shapes, relations and
// navigation, level-order numbers and counts, searching and shuffling,
// copies that share a pool, deep trees, and the byte form with truncated
// and mutated input.
#include "brumel/containers/adttre.h"

#include "brumel/core/adtpkt.h"
#include "brumel/containers/adtsdl.h"
#include "brumel/containers/adtstk.h"

#include "support/common.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace brm {

namespace {

// Trees written as text, "R(A(A1,A2),B)": every name is an int4 value in
// slot 0 of a grade-2 tree; names get numbers from 1 in order of use.
class names_s {
public:
    // Looking a name up also registers it. Asking for a name that no tree holds is therefore
    // harmless: it gets a number of its own, which then matches no node built from text.
    int4_t idof(const std::string& name)
    {
        auto it = m_ids.find(name);
        if (it != m_ids.end())
            return it->second;
        m_names.push_back(name);
        // The push comes first so that the size already counts the new name: the first name gets
        // 1, the second 2, and m_names[id - 1] leads back to it. 0 is never handed out, so it
        // stays free for nodes added without a value.
        return m_ids[name] = int4_t(m_names.size());
    }
    std::string nameof(int4_t id) const
    {
        // Numbers that belong to no name print as "#" and the number, so a node added without a
        // value, which holds 0, shows up in expected shapes as "#0". The test id >= 1 comes before
        // the cast because a negative id would turn into a huge size_t.
        return id >= 1 && size_t(id) <= m_names.size() ? m_names[id - 1] : "#" + std::to_string(id);
    }

private:
    // The two members are inverses: m_ids[m_names[i]] is i + 1 for every index i. Both must grow
    // together, which idof alone does.
    std::map<std::string, int4_t> m_ids;
    std::vector<std::string> m_names;
};

// One table serves all tests of the file, so a name's number depends on which names were used
// before it. Compare through names or idof, not against literal numbers.
names_s names;

// Fits trees of int4_t elements only, since the pointer from getas is dereferenced at once. p must
// name an allocated node.
int4_t valueat(const tree_t& t, const pos_t& p) { return *static_cast<const int4_t*>(t.getelt(p, 0).getas(tid_int4)); }

// Gives the text form that build reads, a node before its children and the children in sibling
// order. It recurses once per level, so the tree of 100000 levels below is not rendered.
std::string render(const tree_t& t, const pos_t& p)
{
    std::string s = names.nameof(valueat(t, p));
    const pos_t c = t.down(p);
    if (c.isnil())
        return s;
    s += "(";
    // Each child brings the separator that follows it, and the last one brings the closing
    // bracket. For R(A,B) the loop appends "A," and then "B)".
    for (pos_t k = c; k.isnotnil(); k = t.next(k))
        s += render(t, k) + (t.next(k).isnil() ? ")" : ",");
    return s;
}

// An empty tree gives the empty string, the same text from which build makes one, so start and
// expected shapes share one notation.
std::string render(const tree_t& t) { return t.isempty() ? "" : render(t, t.getroot()); }

// Parses one node and its children at text[at], below parent (nil: the root).
void parse(tree_t& t, const std::string& text, size_t& at, const pos_t& parent)
{
    // A name runs up to the next bracket, comma or the end of the text. Spaces are not skipped and
    // would become part of the name.
    size_t end = at;
    while (end < text.size() && text[end] != '(' && text[end] != ')' && text[end] != ',')
        ++end;
    const int4_t v = names.idof(text.substr(at, end - at));
    // Adding as the last child keeps the children in the order of the text; adding as the first
    // would reverse them.
    const pos_t n = parent.isnil() ? t.makeroot(rvalue_t(v), 0) : t.addvdownl(rvalue_t(v), parent, 0);
    at = end;
    if (at < text.size() && text[at] == '(') {
        // On entry to each pass, at stands on "(" or ",", and the increment steps over it. For
        // "R(A,B)" the root leaves at on 1, A is read from 2 and leaves 3, B is read from 4 and
        // leaves 5, the ")".
        do {
            ++at;
            parse(t, text, at, n);
        } while (text[at] == ',');
        // Steps over the closing bracket, so that the caller finds the "," or ")" that follows
        // this whole subtree. The text must have balanced brackets, as nothing here checks them.
        ++at;
    }
}

// Only slot 0 is filled from the text. Slot 1 is there for tests that need a second element in a
// node, such as sorting and searching.
tree_t build(const std::string& text)
{
    tree_t t(tid_int4, 2, 0);
    size_t at = 0;
    // Empty text gives a tree that has an element type and a grade but no nodes. It differs from
    // tree_t(), where makeroot raises err::nodata, while here makeroot works.
    if (!text.empty())
        parse(t, text, at, pos_t::nil());
    return t;
}

// The node holding a name, nil when none does.
pos_t at(const tree_t& t, const std::string& name)
{
    // When a name occurs twice, as after a subtree was copied into its own tree, the first node in
    // level order is returned.
    poslot_t found;
    const int4_t v = names.idof(name);
    // findelt looks at every slot, but names live in slot 0. A first hit in another slot therefore
    // counts as not found, even if a later node holds the name in slot 0.
    if (t.isempty() || !t.findelt(t.getroot(), rvalue_t(v), found) || found.getslot() != 0)
        return pos_t::nil();
    return found.getpos();
}

// Walks the tree through its links and checks every invariant: up links
// name the parent, prev links mirror next links, the root stands alone and
// every allocated node is reached.
::testing::AssertionResult wellformed(const tree_t& t)
{
    // Even without a root the pool could still hold allocated nodes, for instance after a removal
    // that forgot some, so the count is checked too.
    if (t.isempty()) {
        if (t.countnodes() != 0)
            return ::testing::AssertionFailure() << "empty tree with " << t.countnodes() << " nodes";
        return ::testing::AssertionSuccess();
    }
    const pos_t r = t.getroot();
    if (t.up(r).isnotnil() || t.next(r).isnotnil() || t.prev(r).isnotnil())
        return ::testing::AssertionFailure() << "the root has a neighbour";
    // An explicit stack keeps the check independent of the depth of the tree.
    std::vector<pos_t> work{r};
    xword_t count = 1;
    while (!work.empty()) {
        const pos_t n = work.back();
        work.pop_back();
        // Starts as nil, which demands that the first child has no prev link.
        pos_t before;
        for (pos_t c = t.down(n); c.isnotnil(); c = t.next(c)) {
            // This test also ends the walk on broken links. If the chain A, B leads back to A, the
            // second visit to A finds its prev link nil instead of B. A down link that leads to a
            // node elsewhere in the tree fails because that node's up link names its real parent.
            if (t.up(c) != n || t.prev(c) != before)
                return ::testing::AssertionFailure() << "bad links at " << names.nameof(valueat(t, c));
            ++count;
            work.push_back(c);
            before = c;
        }
    }
    // Nodes that are allocated but hang nowhere cannot be met by following links; only the count
    // shows them. R(A,B) with one stray node gives 3 reached of 4.
    if (count != t.countnodes())
        return ::testing::AssertionFailure() << count << " nodes reached of " << t.countnodes();
    return ::testing::AssertionSuccess();
}

} // namespace

// ------------------------------------------------------------------ editing

namespace {

// One row of an editing table: the loop builds start, applies edit to it and compares the rendered
// result with expected. The text why is printed when a check fails.
struct editcase_s {
    const char* start;
    // Positions are looked up inside the function, because the tree they belong to is built only
    // when the row runs.
    std::function<pos_t(tree_t&)> edit; // returns the new node or nil
    const char* expected;
    // Read by the first table only. Rows of the reordering table return pos_t() after a comma,
    // since their operations yield no new node, and their loop does not look at this field.
    bool refused; // the edit returns nil
    const char* why;
};

} // namespace

// Each row runs on a tree of its own, so rows do not depend on each other. The shape, the returned
// position, the node count of refused edits and the links are checked separately, since a correct
// rendering can hide wrong up or prev links.
TEST(GeneralTree, EditingGivesTheExpectedShapes)
{
    // Source of all copied subtrees. The rows capture it by reference and it is const, so each of
    // them copies from the same unchanged tree.
    const tree_t other = build("X(X1(X11),X2)");
    const auto v = [](const char* name) { return names.idof(name); };
    // In expected shapes "#0" marks a node added without a value. In the last row the inserted
    // copy shows B1 as a leaf: the source is the tree as it was before the edit, so the copy does
    // not go on to contain itself.
    const std::vector<editcase_s> cases = {
        {"R(A,B)", [](tree_t& t) { return t.makeroot(); }, "#0(R(A,B))", false, "new root above the old one"},
        {"", [](tree_t& t) { return t.makeroot(); }, "#0", false, "a root for an empty tree"},
        {"R(A,B)", [](tree_t& t) { return t.addup(at(t, "A")); }, "R(#0(A),B)", false, "a new first child"},
        {"R(A,B)", [](tree_t& t) { return t.addup(at(t, "B")); }, "R(A,#0(B))", false, "takes B's place"},
        {"R(A,B)", [](tree_t& t) { return t.addup(t.getroot()); }, "#0(R(A,B))", false, "above the root"},
        {"R(A,B)", [](tree_t& t) { return t.addnext(t.getroot()); }, "R(A,B)", true, "the root has no sibling"},
        {"R(A,B)", [](tree_t& t) { return t.addprev(t.getroot()); }, "R(A,B)", true, "the root has no sibling"},
        {"R(A,B)", [](tree_t& t) { return t.adddown(t.getroot()); }, "R(#0,A,B)", false, "first child"},
        {"R(A,B)", [](tree_t& t) { return t.adddownl(t.getroot()); }, "R(A,B,#0)", false, "last child"},
        {"R(A,B)", [](tree_t& t) { return t.adddownl(at(t, "A")); }, "R(A(#0),B)", false, "child of a leaf"},
        {"R(A,B)", [](tree_t& t) { return t.addnext(at(t, "A")); }, "R(A,#0,B)", false, "between siblings"},
        {"R(A,B)", [](tree_t& t) { return t.addnext(at(t, "B")); }, "R(A,B,#0)", false, "after the last"},
        {"R(A,B)", [](tree_t& t) { return t.addprev(at(t, "A")); }, "R(#0,A,B)", false, "before the first"},
        {"R(A,B)", [](tree_t& t) { return t.addprev(at(t, "B")); }, "R(A,#0,B)", false, "between siblings"},
        {"R(A,B)", [&](tree_t& t) { return t.addvnext(rvalue_t(v("N")), at(t, "A"), 0); }, "R(A,N,B)", false,
         "the value lands in its slot"},
        {"R(A,B)", [&](tree_t& t) { return t.addsdown(other, at(other, "X1"), t.getroot()); }, "R(X1(X11),A,B)",
         false, "a subtree copied as the first child"},
        {"R(A,B)", [&](tree_t& t) { return t.addsdownl(other, other.getroot(), at(t, "A")); },
         "R(A(X(X1(X11),X2)),B)", false, "the whole other tree below A"},
        {"R(A,B)", [&](tree_t& t) { return t.addsup(other, other.getroot(), at(t, "B")); },
         "R(A,X(B,X1(X11),X2))", false, "B goes first below the copy"},
        {"R(A,B)", [&](tree_t& t) { return t.addsnext(other, at(other, "X2"), at(t, "A")); }, "R(A,X2,B)", false,
         "a leaf copied between siblings"},
        {"R(A,B)", [&](tree_t& t) { return t.addsprev(other, other.getroot(), t.getroot()); }, "R(A,B)", true,
         "the copy is dropped again"},
        {"R(A,B)", [&](tree_t& t) { return t.addsup(other, other.getroot(), t.getroot()); }, "R(A,B)", true,
         "the copy is dropped again"},
        {"R(A,B)", [&](tree_t& t) { return t.makeroot(other, at(other, "X1")); }, "X1(R(A,B),X11)", false,
         "the old root goes first below the copy"},
        {"R(A,B)", [&](tree_t& t) { return t.supertree(other); }, "#0(R(A,B),X(X1(X11),X2))", false,
         "a new root over both"},
        {"", [&](tree_t& t) { return t.supertree(other); }, "X(X1(X11),X2)", false, "a copy of the other"},
        {"R(A,B)", [](tree_t& t) { return t.supertree(tree_t(tid_int4, 2, 0)); }, "R(A,B)", false,
         "an empty other changes nothing"},
        {"R(A,B)", [](tree_t& t) { return t.supertree(t); }, "#0(R(A,B),R(A,B))", false, "a tree over itself"},
        {"R(A,B(B1),C)", [](tree_t& t) { return t.addsdown(t, t.getroot(), at(t, "B1")); },
         "R(A,B(B1(R(A,B(B1),C))),C)", false, "a copy of the whole tree into itself"},
    };
    for (const editcase_s& c : cases) {
        tree_t t = build(c.start);
        // A refused edit must give back what it had already copied. The rows that offer a subtree
        // as a sibling of the root, or above it, would otherwise leave the four nodes of X in the
        // pool.
        const xword_t before = t.countnodes();
        const pos_t n = c.edit(t);
        EXPECT_EQ(render(t), c.expected) << c.why;
        EXPECT_EQ(n.isnil(), c.refused) << c.why;
        if (c.refused) {
            EXPECT_EQ(t.countnodes(), before) << c.why << ": nothing is left behind";
        }
        EXPECT_TRUE(wellformed(t)) << c.why;
    }
}

// Moves must relink both the old and the new neighbours, and the parent's down link when the first
// child changes; hence the rows for the first, middle and last child of each operation.
TEST(GeneralTree, ReorderingAndRemovingSiblings)
{
    // setnext(n, m) moves n to the place right after m, and setprev(n, m) right before it: A moved
    // after D turns R(A,B,D) into R(B,D,A). In the last row the source lies inside the subtree
    // that is replaced, so it has to be copied before the target's old nodes are dropped.
    const std::vector<editcase_s> cases = {
        {"R(A,B,D)", [](tree_t& t) { return t.setnext(at(t, "A"), at(t, "D")), pos_t(); }, "R(B,D,A)", true, "after D"},
        {"R(A,B,D)", [](tree_t& t) { return t.setprev(at(t, "D"), at(t, "A")), pos_t(); }, "R(D,A,B)", true,
         "before A"},
        {"R(A,B,D)", [](tree_t& t) { return t.setnext(at(t, "B"), at(t, "A")), pos_t(); }, "R(A,B,D)", true,
         "already there"},
        {"R(A,B,D)", [](tree_t& t) { return t.setnext(at(t, "A"), at(t, "B")), pos_t(); }, "R(B,A,D)", true,
         "the first child moves on"},
        {"R(A,B,D)", [](tree_t& t) { return t.setprev(at(t, "B"), at(t, "A")), pos_t(); }, "R(B,A,D)", true,
         "a new first child"},
        {"R(A,B,D)", [](tree_t& t) { return t.setfwd(at(t, "D")), pos_t(); }, "R(A,B,D)", true, "the last stays"},
        {"R(A,B,D)", [](tree_t& t) { return t.setfwd(at(t, "A")), pos_t(); }, "R(B,A,D)", true, "one step on"},
        {"R(A,B,D)", [](tree_t& t) { return t.setfwd(at(t, "B")), pos_t(); }, "R(A,D,B)", true, "to the end"},
        {"R(A,B,D)", [](tree_t& t) { return t.setbwd(at(t, "A")), pos_t(); }, "R(A,B,D)", true, "the first stays"},
        {"R(A,B,D)", [](tree_t& t) { return t.setbwd(at(t, "B")), pos_t(); }, "R(B,A,D)", true, "to the front"},
        {"R(A,B,D)", [](tree_t& t) { return t.setbwd(at(t, "D")), pos_t(); }, "R(A,D,B)", true, "one step back"},
        {"R(A,B,D)", [](tree_t& t) { return t.setfirst(at(t, "D")), pos_t(); }, "R(D,A,B)", true, "to the front"},
        {"R(A,B,D)", [](tree_t& t) { return t.setlast(at(t, "A")), pos_t(); }, "R(B,D,A)", true, "to the end"},
        {"R(A,B,D)", [](tree_t& t) { return t.setfirst(t.getroot()), pos_t(); }, "R(A,B,D)", true, "the root stays"},
        {"R(A,B(B1),C)", [](tree_t& t) { return t.remove(at(t, "B")), pos_t(); }, "R(A,C)", true, "with B1"},
        {"R(A,B(B1),C)", [](tree_t& t) { return t.remove(at(t, "A")), pos_t(); }, "R(B(B1),C)", true,
         "the first child"},
        {"R(A,B(B1),C)", [](tree_t& t) { return t.remove(at(t, "C")), pos_t(); }, "R(A,B(B1))", true,
         "the last child"},
        {"R(A,B(B1),C)", [](tree_t& t) { return t.remove(at(t, "B1")), pos_t(); }, "R(A,B,C)", true,
         "an only child"},
        {"R(A,B(B1),C)", [](tree_t& t) { return t.remove(t.getroot()), pos_t(); }, "", true, "everything"},
        {"R(A,B(B1),C)", [](tree_t& t) { return t.prune(at(t, "B")), pos_t(); }, "R(A,B,C)", true, "B stays"},
        {"R(A(A1(A11,A12),A2),B)", [](tree_t& t) { return t.prune(t.getroot()), pos_t(); }, "R", true,
         "a whole level"},
        {"R(A,B(B1),C)", [](tree_t& t) { return t.isolate(at(t, "B")), pos_t(); }, "R(B(B1))", true,
         "the siblings go"},
        {"R(A,B(B1),C)", [](tree_t& t) { return t.isolate(t.getroot()), pos_t(); }, "R(A,B(B1),C)", true,
         "the root has no siblings"},
        {"R(A(A1),B(B1,B2))",
         [](tree_t& t) { return t.plant(at(t, "A"), at(t, "B"), t, false), pos_t(); }, "R(B(B1,B2),B(B1,B2))",
         true, "B's copy replaces A's subtree"},
        {"R(A(A1),B(B1,B2))", [](tree_t& t) { return t.plant(at(t, "A"), at(t, "B"), t, true), pos_t(); },
         "R(A(B1,B2),B(B1,B2))", true, "A keeps its own elements"},
        {"R(A(A1(A11)),B)", [](tree_t& t) { return t.plant(at(t, "A"), at(t, "A1"), t, false), pos_t(); },
         "R(A1(A11),B)", true, "the source lies below the target"},
    };
    for (const editcase_s& c : cases) {
        tree_t t = build(c.start);
        c.edit(t);
        EXPECT_EQ(render(t), c.expected) << c.why;
        EXPECT_TRUE(wellformed(t)) << c.why;
    }
}

// Here wrong use raises an error code instead of returning nil. All rows work on the same tree, so
// a row that changed it before raising would show in its own comparison and in those after it.
TEST(GeneralTree, RefusalsAndChecksRaiseBeforeAnyChange)
{
    tree_t t = build("R(A,B(B1),C)");
    const pos_t r = t.getroot();
    const pos_t a = at(t, "A");
    const int4_t v = names.idof("V");
    // An empty tree of another element type. The position handed over with it belongs to t, yet
    // err::traits is expected, so the types have to be compared before the position is judged.
    const tree_t doubles(tid_float8, 2, 0);
    // Added and removed again to get a position that lies within the pool but names no allocated
    // node. It differs from pos_t(7, 7), which the pool does not cover at all.
    pos_t freed = t.addnext(at(t, "C"));
    t.remove(freed);
    struct raise_s {
        std::function<void()> f;
        xword_t code;
        const char* why;
    };
    // The tree has grade 2, so its slots are 0 and 1 and slot 2 is the first one out of range. It
    // has five nodes, numbered 0 to 4 in level order, so number 9 names none.
    const std::vector<raise_s> cases = {
        {[&] { t.addvnext(rvalue_t(v), r, 0); }, err::nodekind, "a refused add with a value"},
        {[&] { t.addvdown(rvalue_t(v), a, 2); }, err::bounds, "a slot beyond the grade"},
        {[&] { t.addvdown(rvalue_t(1.5), a, 0); }, err::mismatch, "a value of another type"},
        {[&] { t.adddown(freed); }, err::nodekind, "a freed position"},
        {[&] { t.adddown(pos_t(7, 7)); }, err::nodekind, "a position outside the pool"},
        {[&] { t.addsdown(doubles, r, a); }, err::traits, "another element type"},
        {[&] { t.setnext(a, r); }, err::nodekind, "not siblings"},
        {[&] { t.setnext(a, a); }, err::nodekind, "a node is not its own sibling"},
        {[&] { t.hasrelation(a, 9, r); }, err::failed, "no such relation"},
        {[&] { t.chkisempty(); }, err::illegal, "the tree is not empty"},
        {[&] { t.chkisleaf(r); }, err::nodekind, "the root has children"},
        {[&] { t.chkisnotleaf(a); }, err::nodekind, "A is a leaf"},
        {[&] { t.chkisroot(a); }, err::nodekind, "A is not the root"},
        {[&] { t.chkisnotroot(r); }, err::nodekind, "the root"},
        {[&] { t.chkisdown(at(t, "C")); }, err::nodekind, "C is not a first child"},
        {[&] { t.chkislast(a); }, err::nodekind, "A is not the last child"},
        {[&] { t.chkhassiblings(r, a); }, err::nodekind, "the root has no siblings"},
        {[&] { tree_t().chknotempty(); }, err::nodata, "an empty tree"},
        {[&] { tree_t().makeroot(); }, err::nodata, "no pool"},
        {[&] { t.getval(9, 0); }, err::nodekind, "no ninth node"},
        {[&] { t.getrefval(0, 2); }, err::bounds, "a slot beyond the grade"},
    };
    // Taken after the extra node was added and removed, so it reads R(A,B(B1),C) again.
    const std::string before = render(t);
    for (const raise_s& c : cases) {
        EXPECT_EQ(codeof(c.f), c.code) << c.why;
        EXPECT_EQ(render(t), before) << c.why;
        EXPECT_TRUE(wellformed(t)) << c.why;
    }
    // The counterpart of the rows above: a check whose condition holds raises nothing, which
    // codeof reports as 0.
    EXPECT_EQ(codeof([] { tree_t().chkisempty(); }), 0u) << "an empty tree passes";
    EXPECT_EQ(codeof([&] { t.chknotempty(); }), 0u);
}

// ------------------------------------------------------ relations and walks

TEST(GeneralTree, RelationsAndNavigation)
{
    const tree_t t = build("R(A(A1,A2),B(B1),C)");
    const auto p = [&](const char* name) { return at(t, name); };
    struct relation_s {
        const char* a;
        xword_t kind;
        const char* b;
        bool expected;
    };
    // A row reads "a is the kind of b". Child and parent mean one step only, so R is not the
    // parent of A1. Ancestor, offspring and sibling also hold between a node and itself, even for
    // the root.
    const std::vector<relation_s> relations = {
        {"A1", fam_child, "A", true},     {"A", fam_child, "A1", false},     {"A", fam_parent, "A2", true},
        {"R", fam_parent, "A1", false},   {"C", fam_sibling, "A", true},     {"A", fam_sibling, "A", true},
        {"A1", fam_sibling, "B", false},  {"R", fam_sibling, "R", true},     {"R", fam_ancestor, "A2", true},
        {"A1", fam_ancestor, "A1", true}, {"B", fam_ancestor, "A2", false},  {"A2", fam_offspring, "R", true},
        {"R", fam_offspring, "A", false}, {"B1", fam_offspring, "B1", true},
    };
    for (const relation_s& r : relations)
        EXPECT_EQ(t.hasrelation(p(r.a), r.kind, p(r.b)), r.expected) << r.a << " " << r.kind << " " << r.b;
    // A nil position stands in no relation and gives false, whereas an unknown kind of relation
    // raises err::failed.
    EXPECT_FALSE(t.hasrelation(pos_t::nil(), fam_sibling, p("A")));

    // uptop climbs until the node right below the root: A1 leads to A, and B is already there. The
    // root has no such node and gives nil.
    EXPECT_EQ(t.uptop(p("A1")), p("A"));
    EXPECT_EQ(t.uptop(p("B")), p("B"));
    EXPECT_TRUE(t.uptop(t.getroot()).isnil());
    EXPECT_EQ(t.first(p("C")), p("A"));
    EXPECT_EQ(t.last(p("A")), p("C"));
    // The root counts as its own first sibling, although it has no siblings to move among.
    EXPECT_EQ(t.first(t.getroot()), t.getroot());
    // Without an argument, down and downl start from the root.
    EXPECT_EQ(t.down(), p("A"));
    EXPECT_EQ(t.downl(), p("C"));
    EXPECT_EQ(t.downl(p("B")), p("B1"));
    EXPECT_TRUE(t.downl(p("C")).isnil());
    // The root is neither a first nor a last child, as it has no parent. B1, an only child, counts
    // as a first child.
    EXPECT_TRUE(t.isdown(p("A")) && t.isdown(p("B1")) && !t.isdown(p("B")) && !t.isdown(t.getroot()));
    EXPECT_TRUE(t.islast(p("C")) && t.islast(p("A2")) && !t.islast(p("A")) && !t.islast(t.getroot()));
    // An intern node has both a parent and children, which rules out the leaf A1 and the root.
    EXPECT_TRUE(t.isintern(p("A")) && !t.isintern(p("A1")) && !t.isintern(t.getroot()));
    EXPECT_TRUE(t.hassiblings(p("A"), p("C")));
    EXPECT_FALSE(t.hassiblings(p("A1"), p("B1")));
    // The result does not follow the parity of the node count: this tree has seven nodes and gives
    // false, while a lone root gives true.
    EXPECT_FALSE(t.isodd());
    EXPECT_TRUE(build("R").isodd());
}

namespace {

// The names and levels a walk gives, "B:1 A2:2".
std::string walk(const tree_t& t, const pos_t& start, bool breadth, xword_t limit)
{
    std::string out;
    xword_t level = 0;
    // Only the container that matches the chosen order is filled. It carries the state of the walk
    // from one call to the next.
    queue_t queue;
    stack_t stack;
    if (breadth)
        queue = t.bfstart(start);
    else
        stack = t.dfstart(start);
    for (;;) {
        // The call also sets level to the depth of the returned node below the start, so level may
        // be read only after it. Nil means that the walk is over.
        const pos_t n = breadth ? t.bfnext(queue, level, limit) : t.dfnext(stack, level, limit);
        if (n.isnil())
            return out;
        out += (out.empty() ? "" : " ") + names.nameof(valueat(t, n)) + ":" + std::to_string(level);
    }
}

// The names held in slot 0 of a list's entries, "R A B".
std::string listed(const dlist_t& list)
{
    std::string out;
    for (pos_t e = list.gethead(); e.isnotnil(); list.movenext(e, true))
        out += (out.empty() ? "" : " ") + names.nameof(*static_cast<const int4_t*>(list.getelt(e, 0).getas(tid_int4)));
    return out;
}

} // namespace

// Breadth-first gives the nodes level by level from the left. Depth-first gives the last child
// first and each node after all its descendants, so R(A(A1,A2),B) yields B, A2, A1, A, R.
TEST(GeneralTree, WalkOrders)
{
    struct walkcase_s {
        const char* tree;
        const char* start;
        bool breadth;
        xword_t limit;
        const char* expected;
    };
    // Levels count from the start node, not from the root, so a walk from A reports A:0. The limit
    // is the deepest level still visited: 0 leaves only the start, and 1 adds its children.
    const std::vector<walkcase_s> cases = {
        {"R(A(A1,A2),B)", "R", true, tree_t::nolimit, "R:0 A:1 B:1 A1:2 A2:2"},
        {"R(A(A1,A2),B)", "R", true, 1, "R:0 A:1 B:1"},
        {"R(A(A1,A2),B)", "R", true, 0, "R:0"},
        {"R(A(A1,A2),B)", "A", true, tree_t::nolimit, "A:0 A1:1 A2:1"},
        {"R(A(A1,A2),B)", "R", false, tree_t::nolimit, "B:1 A2:2 A1:2 A:1 R:0"},
        {"R(A(A1,A2),B)", "R", false, 1, "B:1 A:1 R:0"},
        {"R(A(A1,A2),B)", "R", false, 0, "R:0"},
        {"R(A(A1,A2),B)", "A", false, tree_t::nolimit, "A2:1 A1:1 A:0"},
        {"R(A(A1(A11),A2),B(B1),C)", "R", false, tree_t::nolimit, "C:1 B1:2 B:1 A2:2 A11:3 A1:2 A:1 R:0"},
        {"R(A(A1(A11),A2),B(B1),C)", "R", true, 2, "R:0 A:1 B:1 C:1 A1:2 A2:2 B1:2"},
        {"R", "R", false, tree_t::nolimit, "R:0"},
    };
    for (const walkcase_s& c : cases) {
        const tree_t t = build(c.tree);
        EXPECT_EQ(walk(t, at(t, c.start), c.breadth, c.limit), c.expected)
            << c.tree << (c.breadth ? " breadth-first" : " depth-first") << " limit " << c.limit;
        std::string names_only;
        for (const char* q = c.expected; *q; ++q) {
            // Drops ":" and the digits after it but keeps the blank, so "B:1 A2:2" becomes "B A2".
            // The inner loop stops on the last digit, and the step of the outer loop moves past
            // it.
            if (*q == ':')
                while (q[1] && q[1] != ' ')
                    ++q;
            else
                names_only += *q;
        }
        const dlist_t data = c.breadth ? t.getbfdata(at(t, c.start), c.limit) : t.getdfdata(at(t, c.start), c.limit);
        EXPECT_EQ(listed(data), names_only) << "the list copies follow the same walk";
        // The list entries take over whole nodes, so they have as many slots as the tree.
        EXPECT_EQ(data.getgrade(), t.getgrade());
    }
    const tree_t t = build("R(A)");
    tree_t gone = t;
    pos_t a = at(gone, "A");
    // a now names a freed node. Starting a walk there must raise, since its links no longer belong
    // to the tree.
    gone.remove(a);
    EXPECT_EQ(codeof([&] { gone.bfstart(a); }), err::nodekind);
    EXPECT_EQ(codeof([&] { gone.dfstart(a); }), err::nodekind);
}

// Sorting moves elements between nodes and leaves the links alone. Read in level order, the nodes
// then hold the values in the chosen order.
TEST(GeneralTree, SortRearrangesElementsInLevelOrder)
{
    struct sortcase_s {
        srtorder_t order;
        std::vector<int4_t> before, after; // slot 0 of R, A, B, A1, A2
    };
    const std::vector<sortcase_s> cases = {
        {so_ascending, {5, 3, 9, 1, 7}, {1, 3, 5, 7, 9}},
        {so_descending, {5, 3, 9, 1, 7}, {9, 7, 5, 3, 1}},
        {so_ascending, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
    };
    for (const sortcase_s& c : cases) {
        tree_t t = build("R(A(A1,A2),B)");
        for (xword_t i = 0; i < 5; ++i) {
            t.setelt(t.getnodeat(i), rvalue_t(c.before[i]), 0);
            // Slot 1 holds slot 0 plus 100, so 5 is paired with 105. If sorting moved slot 0
            // alone, the pairs would no longer match.
            t.setelt(t.getnodeat(i), rvalue_t(int4_t(100 + c.before[i])), 1);
        }
        ASSERT_TRUE(t.sort(t.getroot(), c.order, 0));
        for (xword_t i = 0; i < 5; ++i) {
            EXPECT_EQ(*static_cast<const int4_t*>(t.getval(i, 0).getas(tid_int4)), c.after[i]) << i;
            EXPECT_EQ(*static_cast<const int4_t*>(t.getval(i, 1).getas(tid_int4)), 100 + c.after[i])
                << "the other slots travel with the sorted one";
        }
        EXPECT_TRUE(wellformed(t));
    }
    tree_t t = build("R(A(A1,A2),B)");
    const std::string before = render(t);
    // With nothing to rearrange sort returns false. An input that is already in order, as in the
    // third row, still returns true.
    EXPECT_FALSE(t.sort(at(t, "B"), so_ascending, 0)) << "a one-node subtree";
    EXPECT_EQ(render(t), before);
    // Relies on A, A1 and A2 having been numbered in that order when first used. Descending order
    // then puts A2 into A's node, A1 into the first child and A into the second.
    EXPECT_TRUE(t.sort(at(t, "A"), so_descending, 0));
    EXPECT_EQ(render(t), "R(A2(A1,A),B)") << "only A's subtree is rearranged";
}

TEST(GeneralTree, LevelOrderNumbersCountsAndDepths)
{
    const tree_t t = build("R(A(A1,A2),B)");
    const auto p = [&](const char* name) { return at(t, name); };
    // Level order numbers the nodes from 0: R 0, A 1, B 2, A1 3, A2 4. Number 5 lies past the end
    // and gives nil.
    EXPECT_EQ(t.getnodeat(3), p("A1"));
    EXPECT_EQ(t.getnodeat(0), t.getroot());
    // With a second argument the numbers run within that subtree: A 0, A1 1, A2 2.
    EXPECT_EQ(t.getnodeat(2, p("A")), p("A2"));
    EXPECT_TRUE(t.getnodeat(5).isnil());
    EXPECT_EQ(t.getoffsetof(p("A2")), 4u);
    EXPECT_EQ(t.getoffsetof(p("A1"), p("A")), 1u);
    // Nodes outside the given subtree have no number there, and that includes its ancestors, as
    // the next check shows.
    EXPECT_EQ(t.getoffsetof(p("B"), p("A")), tree_t::notfound);
    EXPECT_EQ(t.getoffsetof(t.getroot(), p("A")), tree_t::notfound);
    EXPECT_EQ(t.getoffsetof(p("A"), p("A")), 0u);
    EXPECT_EQ(*static_cast<const int4_t*>(t.getval(2, 0).getas(tid_int4)), names.idof("B"));
    int4_t out = 0;
    EXPECT_TRUE(t.getval(1, p("A"), 0, lvalue_t(out)));
    EXPECT_EQ(out, names.idof("A1"));

    struct count_s {
        xword_t got, expected;
        const char* what;
    };
    // The counts differ in what they include. countdown counts the start node itself and goes down
    // the given number of levels, so the root with 1 gives R, A and B. countup leaves the node out
    // and stops at the given maximum. countleaves does not count the start node, so a leaf or a
    // lone root gives 0.
    const std::vector<count_s> counts = {
        {t.getlevel(p("A2")), 2, "level of A2"},
        {t.getlevel(t.getroot()), 0, "level of the root"},
        {t.countlevel(p("A")), 2, "children of A"},
        {t.countlevel(p("B")), 0, "children of a leaf"},
        {t.countup(p("A2"), 5), 2, "ancestors of A2"},
        {t.countup(p("A2"), 1), 1, "ancestors, at most 1"},
        {t.countdown(p("A"), tree_t::nolimit), 3, "the subtree of A"},
        {t.countdown(t.getroot(), 1), 3, "the root and its children"},
        {t.countdown(t.getroot(), 0), 1, "the root alone"},
        {t.countleaves(), 3, "leaves"},
        {t.countleaves(p("A")), 2, "leaves below A"},
        {t.countleaves(p("B")), 0, "a leaf counts none"},
        {build("R").countleaves(), 0, "a one-node tree"},
        {t.getdepth(), 2, "depth"},
        {t.getdepth(p("B")), 0, "depth of a leaf"},
        {tree_t(tid_int4, 1, 0).getdepth(), tree_t::notfound, "depth of an empty tree"},
    };
    for (const count_s& c : counts)
        EXPECT_EQ(c.got, c.expected) << c.what;
    // The depth is 2, counted in steps below the root, so 2 is the greatest value that still
    // holds.
    EXPECT_FALSE(t.hasmindepth(t.getroot(), 3));
    EXPECT_TRUE(t.hasmindepth(t.getroot(), 2));
    EXPECT_TRUE(t.hasmindepth(p("A"), 1));

    // The copy is needed because t is const. allocnode takes a node from the pool without linking
    // it, so climbing from it never arrives at the root.
    tree_t loose = t;
    const pos_t stray = loose.allocnode();
    EXPECT_EQ(loose.getlevel(stray), tree_t::notfound) << "a node outside the tree";
}

TEST(GeneralTree, FindeltTriesEachNodeInLevelOrder)
{
    tree_t t = build("R(A(A1,A2),B)");
    const int4_t w = names.idof("W");
    // W goes into the second slot of B and the first slot of A1. The search must finish all slots
    // of a node before it goes to the next; going slot by slot through the tree would find A1
    // first.
    t.setelt(at(t, "B"), rvalue_t(w), 1);
    // This overwrites the name A1, so at(t, "A1") finds nothing from here on; the test below
    // recognises the node by its new value.
    t.setelt(at(t, "A1"), rvalue_t(w), 0);
    poslot_t found;
    ASSERT_TRUE(t.findelt(t.getroot(), rvalue_t(w), found));
    EXPECT_EQ(found, poslot_t(at(t, "B"), 1)) << "B comes before A1 in level order";
    ASSERT_TRUE(t.findelt(at(t, "A"), rvalue_t(w), found));
    EXPECT_EQ(found.getslot(), 0u);
    EXPECT_EQ(names.nameof(valueat(t, found.getpos())), "W");
    // B still holds its name but lies outside the subtree of A, where the search takes place.
    EXPECT_FALSE(t.findelt(at(t, "A"), rvalue_t(names.idof("B")), found));
    // A value of another type raises, so it cannot be mistaken for a value that is merely absent.
    EXPECT_EQ(codeof([&] { t.findelt(t.getroot(), rvalue_t(1.0), found); }), err::mismatch);
}

TEST(GeneralTree, ShuffleSwapsNeighboursInPoolOrder)
{
    tree_t one = build("R");
    // Swapping needs at least two nodes; with fewer, shuffle returns false.
    EXPECT_FALSE(one.shuffle());
    EXPECT_FALSE(tree_t(tid_int4, 1, 0).shuffle());
    tree_t t = build("R(A,B)");
    ASSERT_TRUE(t.shuffle());
    // build allocates R, A and B in this order, so R and A form a pair and B has no partner.
    // Contents move and links stay, hence A appears at the root with R below it.
    EXPECT_EQ(render(t), "A(R,B)") << "the first two nodes trade contents; the third keeps its own";
    EXPECT_TRUE(wellformed(t));
}

// ------------------------------------------------------ sharing, deep trees

TEST(GeneralTree, CopiesSharePoolUntilOneChanges)
{
    tree_t a = build("R(A(A1),B)");
    const tree_t b = a;
    EXPECT_EQ(a.getrefc(), 2u);
    // The first change gives a its own pool, so b must still show the old tree afterwards.
    a.remove(at(a, "A"));
    a.addvdown(rvalue_t(names.idof("N")), a.getroot(), 0);
    EXPECT_EQ(render(a), "R(N,B)");
    EXPECT_EQ(render(b), "R(A(A1),B)");
    EXPECT_TRUE(wellformed(b));

    const tree_t sub = b.subtree(at(b, "A"));
    EXPECT_EQ(render(sub), "A(A1)");
    EXPECT_EQ(sub.countnodes(), 2u) << "a new pool holds the subtree alone";
    // Puts a new root without a value above copies of both trees, and neither source changes.
    const tree_t joined(b, sub);
    EXPECT_EQ(render(joined), "#0(R(A(A1),B),A(A1))");
    EXPECT_EQ(render(b), "R(A(A1),B)");
}

// A recursive walk would use one stack frame per level and could overflow the stack here.
// Counting, copying and removing each have to get by without recursion.
TEST(GeneralTree, DeepTreesAreWalkedWithoutRecursion)
{
    constexpr xword_t depth = 100000;
    tree_t t(tid_int4, 1, 16384);
    pos_t p = t.makeroot(rvalue_t(int4_t(0)), 0);
    // Starts at 1 because the root is the first of the depth nodes. p ends on the lowest one, at
    // level depth - 1.
    for (xword_t i = 1; i < depth; ++i)
        p = t.addvdown(rvalue_t(int4_t(i)), p, 0);
    // A sibling for the lowest node makes a second leaf and brings the total to depth + 1 nodes,
    // while the depth stays the same.
    t.addvnext(rvalue_t(int4_t(-1)), p, 0);
    EXPECT_EQ(t.getdepth(), depth - 1);
    EXPECT_EQ(t.countleaves(), 2u);
    EXPECT_EQ(t.getlevel(p), depth - 1);

    const tree_t copied = t.subtree(t.getroot());
    EXPECT_EQ(copied.countnodes(), depth + 1);
    EXPECT_EQ(copied.getdepth(), depth - 1);

    t.prune(t.getroot());
    EXPECT_EQ(t.countnodes(), 1u);
    // back shares its pool with copied, so the removal has to separate them first. The last check
    // shows that copied kept all its nodes.
    tree_t back = copied;
    back.remove(back.down());
    EXPECT_EQ(back.countnodes(), 1u);
    EXPECT_EQ(copied.countnodes(), depth + 1);
}

// --------------------------------------------------------------- byte form

TEST(GeneralTree, ByteFormRoundTrips)
{
    const tree_t t = build("R(A(A1,A2),B)");
    for (const byteorder_t order : {bo_big, bo_little}) {
        packetbuf_t buf(order);
        // Without append, serialize returns false and leaves the buffer as it was.
        EXPECT_FALSE(t.serialize(buf, false));
        EXPECT_EQ(buf.getsize(), 0u) << "nothing is written without append";
        ASSERT_TRUE(t.serialize(buf, true));
        // The target already holds a tree, so reading must replace its content and not add to it.
        tree_t back = build("X");
        xword_t pos = 0;
        ASSERT_TRUE(back.deserialize(buf, pos));
        EXPECT_EQ(pos, buf.getsize());
        EXPECT_EQ(render(back), render(t));
        EXPECT_EQ(back.getroot(), t.getroot());
        EXPECT_EQ(at(back, "A2"), at(t, "A2")) << "positions survive";
        EXPECT_TRUE(wellformed(back));
    }
    packetbuf_t empty(bo_little);
    // A tree without a pool has a byte form as well. Reading it takes away the pool of the target
    // too, so hasdata is false afterwards.
    ASSERT_TRUE(tree_t().serialize(empty, true));
    tree_t back = build("X");
    xword_t pos = 0;
    ASSERT_TRUE(back.deserialize(empty, pos));
    EXPECT_TRUE(back.isempty());
    EXPECT_FALSE(back.hasdata());
}

TEST(GeneralTree, GoldenBytesOfAOneNodeTree)
{
    tree_t t(tid_int4, 1, 1);
    t.makeroot(rvalue_t(int4_t(7)), 0);
    // The byte order is fixed so that the expected bytes are the same on every platform.
    packetbuf_t buf(bo_big);
    ASSERT_TRUE(t.serialize(buf, true));
    // Pins the layout itself. A round trip alone would not notice a change made alike in the
    // writer and the reader.
    const bytes_t golden = {
        0x00, 0x00, 0x00, 0x04,                         // element type int4_t
        0x00, 0x00, 0x00, 0x01,                         // grade
        0x00, 0x00, 0x00, 0x04,                         // four courses
        0x00, 0x00, 0x00, 0x01,                         // one page
        0x00, 0x00, 0x00, 0x01,                         // of one node
        0x00, 0x00, 0x00, 0x00,                         // no linked node
        0x00, 0x00, 0x00, 0x01,                         // capacity
        0x00, 0x00, 0x00, 0x00,                         // no free node
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, // free head: nil
        0x00, 0x00, 0x00, 0x01,                         // node (0, 0): allocated, degree 0
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, // up: nil
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, // down: nil
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, // next: nil
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, // prev: nil
        0x00, 0x00, 0x00, 0x07,                         // slot 0
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // root (0, 0)
    };
    // Compared first and with ASSERT, so a difference in length ends the test before the contents
    // are compared.
    ASSERT_EQ(buf.getsize(), golden.size());
    EXPECT_EQ(bytesof(buf), golden);
}

TEST(GeneralTree, ReadersRefuseTruncatedAndMutatedForms)
{
    const tree_t t = build("R(A(A1,A2),B(B1))");
    packetbuf_t buf(bo_little);
    ASSERT_TRUE(t.serialize(buf, true));
    const xword_t size = buf.getsize();
    // Tries every proper prefix, from no bytes at all to all but the last one, so the data ends
    // once inside or before each field.
    for (xword_t n = 0; n < size; ++n) {
        packetbuf_t cut(buf, 0, n);
        // The order is set by hand to that of the source, so that a refusal comes from the missing
        // bytes and not from numbers read the wrong way round.
        cut.setorder(buf.getorder());
        tree_t back = build("X");
        xword_t pos = 0;
        EXPECT_FALSE(back.deserialize(cut, pos)) << "cut at " << n;
        // A failed read leaves neither a half-built tree nor the former X, and the read position
        // stays where it was, so the caller can tell that nothing was consumed.
        EXPECT_TRUE(back.isempty()) << "cut at " << n;
        EXPECT_EQ(pos, 0u);
    }
    // Any byte changed: either refused, or a tree that keeps every invariant.
    for (xword_t i = 0; i < size; ++i)
        for (const word1_t flip : {word1_t(0x01), word1_t(0x80), word1_t(0xFF)}) {
            // A fresh copy for each change, so exactly one byte differs from the valid form.
            packetbuf_t bad(buf, 0, size);
            bad.setorder(buf.getorder());
            // The three masks flip the lowest bit, the highest bit and all bits. None is zero, so
            // the byte really changes.
            bad.getasp(i)[0] ^= flip;
            tree_t back;
            xword_t pos = 0;
            // Success is allowed, because a changed element value, for example, still leaves a
            // proper tree. What must not happen is a tree with broken links.
            if (back.deserialize(bad, pos))
                EXPECT_TRUE(wellformed(back)) << "byte " << i;
            else
                EXPECT_TRUE(back.isempty());
        }
}

TEST(GeneralTree, ReadersRefuseLinksThatLoop)
{
    // Consistent pools whose links do not form a tree: a sibling chain
    // that closes on itself, a child whose up link names another node, a
    // node that the root does not reach.
    const std::vector<std::function<void(tree_t&)>> breaks = {
        [](tree_t& t) { t.link(at(t, "B"), tree_t::next_c, at(t, "A")); },
        [](tree_t& t) { t.link(at(t, "A1"), tree_t::up_c, at(t, "B")); },
        [](tree_t& t) { t.allocnode(); },
        [](tree_t& t) { t.link(at(t, "A1"), tree_t::down_c, at(t, "A")); },
        [](tree_t& t) { t.link(t.getroot(), tree_t::prev_c, at(t, "B")); },
    };
    for (size_t i = 0; i < breaks.size(); ++i) {
        tree_t t = build("R(A(A1),B)");
        // Changes the links directly, past the editing methods that would keep them consistent.
        breaks[i](t);
        packetbuf_t buf(bo_big);
        // The writer stores the pool as it is and does not object to the links, so the reader has
        // to detect the damage.
        ASSERT_TRUE(t.serialize(buf, true));
        tree_t back;
        xword_t pos = 0;
        EXPECT_FALSE(back.deserialize(buf, pos)) << "break " << i;
        EXPECT_TRUE(back.isempty());
    }
}

} // namespace brm
