// Tests of the binary search tree and the splay cache: shapes after
// inserts, duplicate policies, removal that keeps positions, rotations,
// slot rules, alternate trees, the splay steps, and seeded random runs
// against standard containers under every duplicate policy.
#include "brumel/containers/adtbnt.h"

#include "brumel/core/adtpkt.h"

#include "support/common.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace brm {

namespace {

// Reads the slot as an int4 and dereferences the result at once, so it only suits trees whose
// slots hold int4 values and positions that name a node. Slot 0 is the key; higher slots need a
// tree of matching grade.
int4_t keyat(const bintree_t& t, const pos_t& p, xword_t slot = 0)
{
    return *static_cast<const int4_t*>(t.getelt(p, slot).getas(tid_int4));
}

// "5(3,8)", "-" for a missing child.
std::string renderkeys(const bintree_t& t, const pos_t& p)
{
    if (p.isnil())
        return "-";
    // A leaf prints as its bare key and any other node prints both sides, so a node with one child
    // still shows which side it is on: 3 with only a right child 4 gives "3(-,4)".
    const std::string s = std::to_string(keyat(t, p));
    if (t.isleaf(p))
        return s;
    return s + "(" + renderkeys(t, t.leftof(p)) + "," + renderkeys(t, t.rightof(p)) + ")";
}

// The empty tree is answered here, so getroot is asked only of a tree that has a root.
std::string renderkeys(const bintree_t& t) { return t.isempty() ? "" : renderkeys(t, t.getroot()); }

// The keys in order, by following successors from the smallest.
std::vector<int4_t> keys(const srchtree_t& t)
{
    // Rests on findmin and succof alone, so comparing its result with an expected list checks the
    // successor links as well as the stored keys. An empty tree gives an empty vector, since
    // findmin is then nil.
    std::vector<int4_t> out;
    for (pos_t p = t.findmin(); p.isnotnil(); p = t.succof(p))
        out.push_back(keyat(t, p));
    return out;
}

// Links agree both ways, every node is reached, and the keys rise.
::testing::AssertionResult sound(const srchtree_t& t)
{
    // With no root there is nothing to walk, so the only thing left to check is that the node
    // count is zero too.
    if (t.isempty())
        return t.countnodes() == 0 ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "stray nodes";
    // The pending nodes sit in a vector instead of on the call stack, so a degenerate tree costs
    // no deep recursion.
    std::vector<pos_t> work{t.getroot()};
    xword_t count = 0;
    while (!work.empty()) {
        const pos_t n = work.back();
        work.pop_back();
        ++count;
        for (const pos_t& c : {t.leftof(n), t.rightof(n)})
            if (c.isnotnil()) {
                // A node hung below two different parents fails here, because its single up link
                // can name only one of them.
                if (t.up(c) != n)
                    return ::testing::AssertionFailure() << "bad up link below " << keyat(t, n);
                work.push_back(c);
            }
    }
    // The walk sees only what hangs below the root. A smaller count than countnodes means that
    // nodes are still allocated but linked nowhere, as a faulty removal would leave them.
    if (count != t.countnodes())
        return ::testing::AssertionFailure() << count << " reached of " << t.countnodes();
    // Equal neighbours pass, because only a strict fall is an error; trees filled under dup_admit
    // need that.
    const std::vector<int4_t> k = keys(t);
    for (size_t i = 1; i < k.size(); ++i)
        if (k[i - 1] > k[i])
            return ::testing::AssertionFailure() << "keys out of order at " << k[i];
    return ::testing::AssertionSuccess();
}

// The order of the values decides the shape, as nothing rebalances: 5, 3, 8 gives 5(3,8). The
// grade is the number of slots per node, and the results of insertv are dropped, so a repeated
// value would simply be left out.
srchtree_t tree(std::initializer_list<int4_t> values, xword_t grade = 1)
{
    srchtree_t t(tid_int4, grade, 0);
    for (const int4_t v : values)
        t.insertv(rvalue_t(v));
    return t;
}

} // namespace

// ------------------------------------------------------------ search trees

TEST(SearchTree, InsertionShapesAndDuplicatePolicies)
{
    srchtree_t t = tree({5, 3, 8});
    EXPECT_EQ(renderkeys(t), "5(3,8)");
    // A plain insertv refuses a key that is present without raising an error, and still sets out
    // to the node that holds it, here the root.
    pos_t out;
    const pos_t five = t.getroot();
    EXPECT_FALSE(t.insertv(rvalue_t(int4_t(5)), out));
    EXPECT_EQ(out, five);

    // One insert into 5(3,8): the policy, the key, whether a node is added, the error code
    // expected (0 for none) and the shape afterwards.
    struct dupcase_s {
        xword_t dup;
        int4_t key;
        bool inserted;
        xword_t code;
        const char* shape;
    };
    // The policy matters only when the key is already there: policy 7 fails on 8 but inserts 9
    // like any other. An admitted duplicate goes to the right of its equal and then down as usual,
    // so a second 5 passes the root, turns left at 8 and ends as 8(5,-).
    const std::vector<dupcase_s> cases = {
        {dup_admit, 5, true, 0, "5(3,8(5,-))"},
        {dup_admit, 3, true, 0, "5(3(-,3),8)"},
        {dup_raise, 5, false, err::duplicate, "5(3,8)"},
        {dup_skip, 5, false, 0, "5(3,8)"},
        {3, 8, false, 0, "5(3,8)"},
        {7, 8, false, err::failed, "5(3,8)"},
        {7, 9, true, 0, "5(3,8(-,9))"},
        {dup_raise, 4, true, 0, "5(3(-,4),8)"},
    };
    for (const dupcase_s& c : cases) {
        // Each case gets a fresh tree, so a node added by one row cannot alter the shape the next
        // row expects.
        srchtree_t s = tree({5, 3, 8});
        bool inserted = false;
        pos_t at;
        EXPECT_EQ(codeof([&] { inserted = s.inserta(rvalue_t(c.key), c.dup, at); }), c.code)
            << "policy " << c.dup << " key " << c.key;
        EXPECT_EQ(inserted, c.inserted) << "policy " << c.dup << " key " << c.key;
        EXPECT_EQ(renderkeys(s), c.shape) << "policy " << c.dup << " key " << c.key;
        // The position is checked only when no error was raised. This covers refused inserts as
        // well: under dup_skip it must name the node that already holds the key.
        if (c.code == 0) {
            EXPECT_EQ(keyat(s, at), c.key) << "out names the new or the equal node";
        }
    }
    // The 6 below 8 gives the repeated 5s a longer path to the right of the root, so the check
    // covers duplicates placed several levels down.
    srchtree_t dups = tree({5, 3, 8, 6});
    dups.inserta(rvalue_t(int4_t(5)), dup_admit);
    dups.inserta(rvalue_t(int4_t(5)), dup_admit);
    EXPECT_EQ(keys(dups), (std::vector<int4_t>{3, 5, 5, 5, 6, 8})) << "duplicates go after their equals";
    EXPECT_TRUE(sound(dups));
    // A double does not match the int4 key type. The second check shows that the type is tested
    // even when there is no key to compare with.
    EXPECT_EQ(codeof([&] { dups.insertv(rvalue_t(1.0)); }), err::mismatch);
    EXPECT_EQ(codeof([] { srchtree_t(tid_int4, 1, 0).insertv(rvalue_t(1.0)); }), err::mismatch) << "empty tree too";
}

TEST(SearchTree, RemovalKeepsEveryOtherPosition)
{
    // The values build 50(30(20,40(35,45)),70(60,80)). Both 50 and 30 have two children, so each
    // removal below has to find a replacement node.
    srchtree_t t = tree({50, 30, 70, 20, 40, 60, 80, 35, 45});
    // Positions are taken before the removal, so that the loop further down can tell relinking
    // nodes from copying keys between them: copying would leave 45 at a different position.
    std::map<int4_t, pos_t> before;
    for (const int4_t k : keys(t))
        before[k] = t.find(rvalue_t(k));
    // The predecessor of 50 is the rightmost node of its left subtree: from 30 to 40 to 45. Node
    // 45 moves up to the root, and 40 keeps only its left child 35.
    ASSERT_TRUE(t.extractv(rvalue_t(int4_t(50))));
    EXPECT_EQ(keyat(t, t.getroot()), 45) << "the in-order predecessor takes the place";
    EXPECT_EQ(renderkeys(t), "45(30(20,40(35,-)),70(60,80))");
    for (const auto& [k, p] : before) {
        if (k != 50) {
            EXPECT_EQ(t.find(rvalue_t(k)), p) << k;
        }
    }
    EXPECT_FALSE(t.extractv(rvalue_t(int4_t(50))));
    // extractn takes the position by reference and makes it nil, so the caller is not left holding
    // the place of a removed node.
    pos_t p = t.find(rvalue_t(int4_t(30)));
    ASSERT_TRUE(t.extractn(p));
    EXPECT_TRUE(p.isnil());
    EXPECT_TRUE(sound(t));

    // Removing the last node has no replacement to draw on; the tree must become empty with no
    // node left allocated.
    srchtree_t one = tree({7});
    pos_t only = one.getroot();
    ASSERT_TRUE(one.extractn(only));
    EXPECT_TRUE(one.isempty());
    EXPECT_EQ(one.countnodes(), 0u);

    // The tree now holds 20, 35, 40, 45, 60, 70 and 80. Nil stands both for the end of the order
    // and for a key that is absent, so a caller cannot tell the two apart from the result alone.
    EXPECT_TRUE(t.findpred(rvalue_t(int4_t(20))).isnil()) << "the smallest has no predecessor";
    EXPECT_TRUE(t.findsucc(rvalue_t(int4_t(80))).isnil()) << "the greatest has no successor";
    EXPECT_TRUE(t.findsucc(rvalue_t(int4_t(55))).isnil()) << "a key that is not there has no neighbours";
    EXPECT_EQ(keyat(t, t.findsucc(rvalue_t(int4_t(40)))), 45);
    EXPECT_EQ(keyat(t, t.findpred(rvalue_t(int4_t(60)))), 45);
    EXPECT_TRUE(srchtree_t(tid_int4, 1, 0).find(rvalue_t(1.0)).isnil()) << "no comparison on an empty tree";
}

TEST(SearchTree, RotationsAndSlotRules)
{
    // Starts as 5(3,8(7,9)) with three slots per node, slot 0 for the key and slots 1 and 2 free
    // for data.
    srchtree_t t = tree({5, 3, 8, 7, 9}, 3);
    // A rotation lifts the named node above its parent: lrotate takes a right child and rrotate a
    // left child. The wrong side, or the root, returns false.
    EXPECT_FALSE(t.lrotate(t.find(rvalue_t(int4_t(3))))) << "a left child";
    EXPECT_FALSE(t.lrotate(t.getroot()));
    EXPECT_FALSE(t.rrotate(t.find(rvalue_t(int4_t(8)))));
    const std::string shape = renderkeys(t);
    // Lifting 8 over 5 moves 7, which lies between them, from the left of 8 to the right of 5, so
    // the order holds. Rotating 5 back to the right is the exact inverse and restores the saved
    // shape.
    ASSERT_TRUE(t.lrotate(t.find(rvalue_t(int4_t(8)))));
    EXPECT_EQ(renderkeys(t), "8(5(3,7),9)");
    EXPECT_TRUE(sound(t));
    ASSERT_TRUE(t.rrotate(t.find(rvalue_t(int4_t(5)))));
    EXPECT_EQ(renderkeys(t), shape);

    // Slot 0 decides where a node belongs, so changing it in place could break the order. Each way
    // of writing tried here, by value, by reference, by offset or by slot copy, must raise altslot
    // when aimed at that slot.
    const pos_t seven = t.find(rvalue_t(int4_t(7)));
    EXPECT_EQ(codeof([&] { t.setelt(seven, rvalue_t(int4_t(1)), 0); }), err::altslot);
    EXPECT_EQ(codeof([&] { t.geteltref(seven, 0); }), err::altslot);
    EXPECT_EQ(codeof([&] { t.getofflval(0, 0); }), err::altslot);
    EXPECT_EQ(codeof([&] { t.setoffval(1, rvalue_t(int4_t(1)), 0); }), err::altslot);
    EXPECT_EQ(codeof([&] { t.setaltdata(seven, 0, 1, false); }), err::altslot);
    // Slot 1 becomes 100 minus the key, so its order runs against the keys: 3, 5, 7, 8, 9 carry
    // 97, 95, 93, 92, 91. That makes the alternate tree below differ visibly from this one.
    for (const int4_t k : keys(t))
        t.setelt(t.find(rvalue_t(k)), rvalue_t(int4_t(100 - k)), 1);
    // Copies slot 1 into slot 2, target first; the final true extends the copy from the node to
    // its whole subtree, here 8, 7 and 9.
    t.setaltdata(t.find(rvalue_t(int4_t(8))), 2, 1, true);
    for (const int4_t k : {7, 8, 9})
        EXPECT_EQ(keyat(t, t.find(rvalue_t(k)), 2), 100 - k) << "copied over the subtree of 8";
    EXPECT_EQ(keyat(t, t.find(rvalue_t(int4_t(3))), 2), 0) << "outside the subtree";
    EXPECT_EQ(keyat(t, t.getnodeat(0), 0), 5);

    // Slot 0 is the key already, so this must give back the same shape. Choosing slot 1 instead
    // builds a tree ordered by those values, with the old key moved to slot 1 so that no data is
    // lost.
    const srchtree_t same = t.getalttree(0);
    EXPECT_EQ(renderkeys(same), renderkeys(t));
    const srchtree_t alt = t.getalttree(1);
    EXPECT_EQ(keys(alt), (std::vector<int4_t>{91, 92, 93, 95, 97}));
    EXPECT_EQ(keyat(alt, alt.find(rvalue_t(int4_t(92))), 1), 8) << "the old key lands in slot 1";
    EXPECT_EQ(keyat(alt, alt.find(rvalue_t(int4_t(92))), 2), 92) << "then the other slots in order";
    EXPECT_TRUE(sound(alt));
}

TEST(SearchTree, MergedTreesAndByteFormOrder)
{
    const srchtree_t a = tree({5, 3});
    const srchtree_t b = tree({4, 5, 9});
    // Key 5 is in both sources and appears once in the result. The sources are not changed by the
    // merge, as the check on a confirms.
    const srchtree_t merged(a, b);
    EXPECT_EQ(keys(merged), (std::vector<int4_t>{3, 4, 5, 9}));
    EXPECT_EQ(keys(a), (std::vector<int4_t>{3, 5}));
    srchtree_t c = tree({1});
    // The limit of zero stops below the root of b, so only 4 goes in and the result is 1. The next
    // line shows that a source of another type is refused even when it is empty.
    EXPECT_EQ(c.insertt(b, b.getroot(), 0, 0), 1u) << "the top level only";
    EXPECT_EQ(codeof([&] { c.insertt(srchtree_t(tid_float8, 1, 0), pos_t()); }), err::traits);

    // A form whose keys are out of order is refused.
    srchtree_t bad = tree({5, 3, 8});
    // The call is qualified with list_t to get past the slot rule of the search tree. It turns 3
    // into 6, leaving 5(6,8): the links are still right and only the order is wrong.
    bad.list_t::setelt(bad.find(rvalue_t(int4_t(3))), rvalue_t(int4_t(6)), 0);
    for (const bool broken : {false, true}) {
        const srchtree_t& src = broken ? bad : a;
        packetbuf_t buf(bo_little);
        ASSERT_TRUE(src.serialize(buf, true));
        // The target starts with a key of its own, so the checks show that a good form replaces
        // the content and that a refused one leaves the tree empty instead of restoring it.
        srchtree_t back = tree({1});
        xword_t pos = 0;
        EXPECT_EQ(back.deserialize(buf, pos), !broken);
        EXPECT_EQ(back.isempty(), broken);
    }
}

// A seeded run of inserts, removals and searches under one duplicate
// policy, checked after every step against a multiset; positions of keys
// that stay in the tree must not move.
TEST(SearchTree, RandomRunsMatchAModelUnderEveryPolicy)
{
    for (const xword_t dup : {xword_t(dup_admit), xword_t(dup_raise), xword_t(dup_skip), xword_t(3), xword_t(7)})
        for (const unsigned seed : {1u, 2u}) {
            // The seed is fixed per policy and run, and mt19937 gives the same sequence on each
            // platform, so the step number in a failure message is enough to reproduce it.
            std::mt19937 rng(seed * 97 + dup);
            srchtree_t t(tid_int4, 1, 8);
            std::multiset<int4_t> model;
            // Holds one position per key, the one given when the key first went in. try_emplace
            // keeps that entry when dup_admit adds further nodes with the same key.
            std::map<int4_t, pos_t> where;
            for (int step = 0; step < 1500; ++step) {
                // Only 64 different keys over 1500 steps, so inserts often meet a present key and
                // removals often find something to remove.
                const int4_t k = int4_t(rng() % 64);
                const bool present = model.count(k) > 0;
                switch (rng() % 3) {
                case 0: {
                    pos_t out;
                    bool inserted = false;
                    const xword_t code = codeof([&] { inserted = t.inserta(rvalue_t(k), dup, out); });
                    const bool admits = !present || dup == dup_admit;
                    ASSERT_EQ(inserted, admits) << "step " << step;
                    // Only a present key can raise an error: duplicate under dup_raise, failed
                    // under policy 7. Policy 3 refuses quietly, like dup_skip.
                    const xword_t expected = present && dup == dup_raise ? err::duplicate
                                             : present && dup > 3        ? err::failed
                                                                         : 0;
                    ASSERT_EQ(code, expected) << "step " << step;
                    if (admits) {
                        model.insert(k);
                        where.try_emplace(k, out);
                    } else if (code == 0) {
                        ASSERT_EQ(keyat(t, out), k);
                    }
                    break;
                }
                case 1: {
                    // Looked up before the removal, since afterwards the position could no longer
                    // be found by its key.
                    const pos_t gone = t.find(rvalue_t(k));
                    ASSERT_EQ(t.extractv(rvalue_t(k)), present) << "step " << step;
                    if (present) {
                        model.erase(model.find(k));
                        // With duplicates, the removal may take a node other than the remembered
                        // one. The entry is dropped if its own node was found, or if no copy of
                        // the key is left.
                        if (where[k] == gone || model.count(k) == 0)
                            where.erase(k);
                    }
                    break;
                }
                default: {
                    const pos_t p = t.find(rvalue_t(k));
                    ASSERT_EQ(p.isnotnil(), present);
                    if (present) {
                        ASSERT_EQ(keyat(t, p), k);
                    }
                }
                }
                ASSERT_EQ(keys(t), std::vector<int4_t>(model.begin(), model.end())) << "step " << step;
                ASSERT_TRUE(sound(t)) << "step " << step;
                // Under dup_admit several nodes may hold one key, and find need not return the
                // remembered one, so positions are compared only where keys are unique.
                if (dup == dup_admit)
                    continue;
                for (const auto& [key, p] : where)
                    ASSERT_EQ(t.find(rvalue_t(key)), p) << "positions stay, step " << step;
            }
        }
}

// ----------------------------------------------------------------- caches

TEST(SplayCache, SplayShapesAfterInsertsAndFinds)
{
    // An inserted node is splayed to the root. After 5 and 3 the shape is 3(-,5); 8 goes in below
    // 5 and two left rotations bring it up, giving 8(5(3,-),-).
    cache_t c(tid_int4, 1, 0, 0);
    for (const int4_t v : {5, 3, 8})
        EXPECT_TRUE(c.insertv(rvalue_t(v)).isnotnil());
    EXPECT_EQ(renderkeys(c), "8(5(3,-),-)");
    const pos_t three = c.find(rvalue_t(int4_t(3)));
    EXPECT_EQ(three, c.getroot());
    EXPECT_EQ(renderkeys(c), "3(-,5(-,8))");

    // Unlike the search tree, a refused insert still changes the shape, because the existing node
    // is splayed to the root before out is set to it.
    pos_t out;
    EXPECT_FALSE(c.insertv(rvalue_t(int4_t(8)), out));
    EXPECT_EQ(out, c.getroot()) << "an existing key comes to the root";
    EXPECT_EQ(keyat(c, out), 8);

    const std::string shape = renderkeys(c);
    EXPECT_TRUE(c.find(rvalue_t(int4_t(4))).isnil());
    EXPECT_EQ(renderkeys(c), shape) << "a miss changes nothing without the optim option";
    // With this option a miss splays as well. The search for 4 ends between 3 and 5, so one of
    // these two must come to the root.
    c.setoption(copt_optim, true);
    EXPECT_TRUE(c.isoptim());
    EXPECT_TRUE(c.find(rvalue_t(int4_t(4))).isnil());
    const int4_t top = keyat(c, c.getroot());
    EXPECT_TRUE(top == 3 || top == 5) << "the last node compared comes to the root";
    EXPECT_TRUE(sound(c));

    // findmin and findmax splay what they find, so each call changes the root. Positions remain
    // valid through this, but a remembered root does not stay the root.
    EXPECT_EQ(keyat(c, c.findmin()), 3);
    EXPECT_EQ(keyat(c, c.getroot()), 3);
    EXPECT_EQ(keyat(c, c.findmax()), 8);
    EXPECT_EQ(keyat(c, c.getroot()), 8);
    EXPECT_TRUE(cache_t(tid_int4, 1, 0, 0).findmin().isnil());

    // A cache does not write a byte form: the call returns false and leaves the buffer empty,
    // although the same arguments work for a search tree.
    packetbuf_t buf(bo_little);
    EXPECT_FALSE(c.serialize(buf, true));
    EXPECT_EQ(buf.getsize(), 0u);
}

TEST(SplayCache, RemovalAndDerivedCaches)
{
    cache_t c(tid_int4, 2, 0, 0);
    // insertv returns the position of the new node, which is used at once to store ten times the
    // key in slot 1. The later checks use it to tell whether data travels with its key.
    for (const int4_t v : {1, 4, 6, 2, 9})
        c.list_t::setelt(c.insertv(rvalue_t(v)), rvalue_t(int4_t(v * 10)), 1);
    // 9 is at the root with every other key below on the left.
    const pos_t nine = c.getroot();
    ASSERT_TRUE(c.extractv(rvalue_t(int4_t(6))));
    EXPECT_TRUE(c.isallocd(nine));
    // Finding 4 brings it to the root with 1 and 2 on the left and 9 on the right, so the removal
    // has to join two subtrees that both hold nodes.
    pos_t root = c.find(rvalue_t(int4_t(4)));
    ASSERT_TRUE(c.leftof(root).isnotnil() && c.rightof(root).isnotnil());
    ASSERT_TRUE(c.extractn(root));
    EXPECT_TRUE(root.isnil());
    EXPECT_EQ(keyat(c, c.getroot()), 2) << "the greatest key of the left subtree";
    EXPECT_EQ(keys(c), (std::vector<int4_t>{1, 2, 9}));
    EXPECT_TRUE(sound(c));

    // The result is a cache of its own with the two smallest keys. Asking for 0 gives an empty
    // cache, and asking for more than there are gives all of them.
    const cache_t small = c.getsmallest(2);
    EXPECT_EQ(keys(small), (std::vector<int4_t>{1, 2}));
    EXPECT_EQ(keyat(small, small.getrawdata().find(rvalue_t(int4_t(2))), 1), 20) << "with all their slots";
    EXPECT_TRUE(c.getlargest(0).isempty());
    EXPECT_EQ(keys(c.getlargest(9)), (std::vector<int4_t>{1, 2, 9}));
    const cache_t alt = c.getaltcache(1);
    EXPECT_EQ(keys(alt), (std::vector<int4_t>{10, 20, 90}));

    // Of 2 and 5 only 5 is new to c, so import reports 1 and the key 2 stays single.
    cache_t other(tid_int4, 2, 0, 0);
    other.insertv(rvalue_t(int4_t(2)));
    other.insertv(rvalue_t(int4_t(5)));
    EXPECT_EQ(c.import(other), 1u);
    EXPECT_EQ(keys(c), (std::vector<int4_t>{1, 2, 5, 9}));
    // A whole import needs matching traits, while an import by slot checks the type of that slot;
    // hence two different codes for a float8 source.
    EXPECT_EQ(codeof([&] { c.import(cache_t(tid_float8, 2, 0, 0)); }), err::traits);
    EXPECT_EQ(codeof([&] { c.import(cache_t(tid_float8, 1, 0, 0), 0); }), err::mismatch);

    cache_t one(tid_int4, 1, 0, 0);
    one.insertv(rvalue_t(int4_t(3)));
    EXPECT_TRUE(one.extractv(rvalue_t(int4_t(3))));
    EXPECT_TRUE(one.isempty());
    EXPECT_EQ(one.countnodes(), 0u);
}

TEST(SplayCache, CopiesKeepTheirShapeWhileTheOtherSplays)
{
    // Rising inserts leave a left chain, 4(3(2(1,-),-),-), where finding 1 has to restructure the
    // tree. A find rewrites links, so a copy that went on sharing nodes would change shape
    // together with the original.
    cache_t a(tid_int4, 1, 0, 0);
    for (const int4_t v : {1, 2, 3, 4})
        a.insertv(rvalue_t(v));
    const cache_t b = a;
    const std::string shape = renderkeys(b);
    a.find(rvalue_t(int4_t(1)));
    EXPECT_EQ(renderkeys(b), shape);
    EXPECT_NE(renderkeys(a), shape);
}

TEST(SplayCache, RandomRunsMatchASet)
{
    for (const unsigned seed : {5u, 6u}) {
        std::mt19937 rng(seed);
        // Seed 6 runs with the optim option, so misses splay too; seed 5 runs without it. Both
        // must match the same model, since splaying changes the shape and never the set of keys.
        cache_t c(tid_int4, 1, 8, seed == 6 ? xword_t(copt_optim) : 0);
        std::set<int4_t> model;
        for (int step = 0; step < 2000; ++step) {
            const int4_t k = int4_t(rng() % 80);
            const bool present = model.count(k) > 0;
            switch (rng() % 3) {
            case 0:
                // The one-argument insertv returns a position whether or not the key was there,
                // and in both cases that key ends at the root.
                ASSERT_EQ(c.insertv(rvalue_t(k)).isnotnil(), true);
                ASSERT_EQ(keyat(c, c.getroot()), k);
                model.insert(k);
                break;
            case 1:
                ASSERT_EQ(c.extractv(rvalue_t(k)), present);
                model.erase(k);
                break;
            default: {
                // A hit must be the root itself. For a miss only the nil result is checked here,
                // as what happens to the shape depends on the option.
                const pos_t p = c.find(rvalue_t(k));
                ASSERT_EQ(p.isnotnil(), present);
                if (present) {
                    ASSERT_EQ(p, c.getroot());
                }
            }
            }
            // Compared after each step, searches included, because a cache relinks its nodes on a
            // find as well.
            ASSERT_EQ(keys(c), std::vector<int4_t>(model.begin(), model.end())) << "step " << step;
            ASSERT_TRUE(sound(c)) << "step " << step;
        }
    }
}

} // namespace brm
