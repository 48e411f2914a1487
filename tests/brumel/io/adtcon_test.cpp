// Tests of the console handler tree: where dispatch delivers by sink and
// method, what the thread-control codes do to a walk, multicast lists and
// z-order.
#include "brumel/io/adtcon.h"

#include "support/common.h"

#include <gtest/gtest.h>

namespace brm {

namespace {

// Handlers are int4_t items; a handler takes an event whose what equals
// its item, raises the code of its row, or declines. It records the items
// it was offered.
class tree_t_console : public console_t {
public:
    std::vector<int32_t> offered;
    // The items are 0 to 3, so -1 matches no node: by default each handler declines and none
    // raises.
    int32_t taker = -1;
    int32_t raiser = -1;
    xword_t code = 0;

    bool handledispatch(const pos_t& node, cinevent_t&, union_t&) override
    {
        const int32_t& item = getitem(node);
        // The item is recorded before anything is raised, so a handler that raises still appears
        // in the list.
        offered.push_back(item);
        if (item == raiser)
            system_t::raise("adtcon_test", __LINE__, code, 0);
        return item == taker;
    }
};

// root 0 with children 1 (lowest) and 2; 1 has the child 3.
struct built_s {
    tree_t_console con;
    pos_t n0, n1, n2, n3;
    built_s()
    {
        // addtopmost places a new node above its siblings, so the order of these calls fixes the
        // z-order: 2 ends above 1. The expected walks below depend on it.
        n0 = con.addasroot(rvalue_t(int32_t(0)));
        n1 = con.addtopmost(rvalue_t(int32_t(1)), n0);
        n2 = con.addtopmost(rvalue_t(int32_t(2)), n0);
        n3 = con.addtopmost(rvalue_t(int32_t(3)), n1);
    }
};

bool send(console_t& con, xword_t method, ucard_t sink = cinevent_t::nosink)
{
    // The method comes in as a plain word and is cast, which lets a test send a value that is no
    // single method. With the default nosink, the method alone decides who is offered the event.
    cinevent_t e(cin_key, sink, rte_none, cinmethod_t(method), cindetail_t());
    union_t result;
    return con.dispatch(e, result);
}

} // namespace

TEST(ConsoleHandlerTree, MethodsDeliverInTheirOrder)
{
    // The two full walks treat siblings in opposite ways. Deepcast starts at the topmost child and
    // offers to children before their parent, giving 2, 3, 1, 0; broadcast goes level by level
    // from the lowest, giving 0, 1, 2, 3.
    struct {
        xword_t method;
        int32_t taker;
        bool taken;
        std::vector<int32_t> offered;
        const char* why;
    } cases[] = {
        {mth_rootcast, -1, false, {0}, "rootcast: the root only"},
        {mth_deepcast, -1, false, {2, 3, 1, 0}, "deepcast: the tree's depth-first walk"},
        {mth_broadcast, -1, false, {0, 1, 2, 3}, "broadcast: breadth first"},
        {mth_deepcast, 3, true, {2, 3}, "the first that takes it ends the walk"},
        {mth_unicast, -1, false, {}, "unicast without a target"},
        {mth_multicast, -1, false, {}, "multicast without a list"},
    };
    for (const auto& c : cases) {
        // A fresh tree for each row keeps the record of one walk out of the next.
        built_s t;
        t.con.taker = c.taker;
        EXPECT_EQ(send(t.con, c.method), c.taken) << c.why;
        EXPECT_EQ(t.con.offered, c.offered) << c.why;
    }
    built_s t;
    // Node 2 takes the event as its sink, so the method's own target, the root, is not offered it
    // at all.
    t.con.taker = 2;
    EXPECT_TRUE(send(t.con, mth_rootcast, t.n2.getascard())) << "the sink first";
    EXPECT_EQ(t.con.offered, (std::vector<int32_t>{2}));
    EXPECT_EQ(codeof([&] { send(t.con, 0x30000); }), err::failed) << "two method bits";
}

TEST(ConsoleHandlerTree, ThreadControlCodesTakeOrDecline)
{
    // Both codes are raised at node 1, after 2 and 3 have declined. endloop stops the walk there
    // and counts as taken; rerun counts as a decline, so the walk goes on to the root.
    struct {
        xword_t code;
        bool taken;
        std::vector<int32_t> offered;
    } cases[] = {
        {err::endloop, true, {2, 3, 1}},
        {err::rerun, false, {2, 3, 1, 0}},
    };
    for (const auto& c : cases) {
        built_s t;
        t.con.raiser = 1;
        t.con.code = c.code;
        EXPECT_EQ(send(t.con, mth_deepcast), c.taken);
        EXPECT_EQ(t.con.offered, c.offered);
    }
    built_s t;
    t.con.raiser = 0;
    t.con.code = err::bounds;
    EXPECT_EQ(codeof([&] { send(t.con, mth_rootcast); }), err::bounds) << "other errors pass on";
}

TEST(ConsoleHandlerTree, MulticastListsAndTargets)
{
    built_s t;
    // Unicast goes to the node set here and to no other. When that node declines, the event is not
    // passed on to its parent.
    t.con.setuitem(t.n3);
    EXPECT_FALSE(send(t.con, mth_unicast));
    EXPECT_EQ(t.con.offered, (std::vector<int32_t>{3}));

    // enlist and delist work on the current list, so setmlist has to come before them. Taking out
    // 3, which was enlisted between the other two, leaves 2 and 1 in their order.
    const pos_t list = t.con.createlist();
    t.con.setmlist(list);
    t.con.enlist(t.n2);
    t.con.enlist(t.n3);
    t.con.enlist(t.n1);
    t.con.delist(t.n3);
    t.con.offered.clear();
    EXPECT_FALSE(send(t.con, mth_multicast));
    EXPECT_EQ(t.con.offered, (std::vector<int32_t>{2, 1})) << "list order";
    EXPECT_TRUE(t.con.removelist());
    t.con.offered.clear();
    EXPECT_FALSE(send(t.con, mth_multicast));
    EXPECT_TRUE(t.con.offered.empty()) << "no current list after it was removed";

    t.con.createlist(t.n3, true, 0xFFFFFFFF);
    EXPECT_FALSE(send(t.con, mth_multicast)) << "a leaf's list is empty";
    // No setmlist follows, and the event still reaches the nodes of this list, so createlist
    // itself makes the new list the current one.
    t.con.createlist(t.n0, true, 0xFFFFFFFF);
    t.con.taker = 2;
    EXPECT_TRUE(send(t.con, mth_multicast));
    EXPECT_EQ(t.con.offered, (std::vector<int32_t>{2})) << "the nodes below, in the walk's order";
    t.con.taker = -1;
    t.con.offered.clear();
    EXPECT_FALSE(send(t.con, mth_multicast));
    // This is the deepcast order 2, 3, 1, 0 without its last item, the root on which the list was
    // built.
    EXPECT_EQ(t.con.offered, (std::vector<int32_t>{2, 3, 1})) << "every node below, not the node itself";
    EXPECT_EQ(codeof([&] { t.con.setuitem(pos_t()); }), err::nodekind);
}

TEST(ConsoleHandlerTree, ZOrder)
{
    built_s t;
    // Without an argument, topmost and botmost look among the root's children.
    EXPECT_EQ(t.con.topmost(), t.n2);
    EXPECT_EQ(t.con.botmost(), t.n1);
    EXPECT_FALSE(t.con.istopmost(t.n1));
    // Raising 1 above 2 reverses the two siblings, so 2 becomes the lowest without being moved
    // itself.
    t.con.maketopmost(t.n1);
    EXPECT_TRUE(t.con.istopmost(t.n1));
    EXPECT_EQ(t.con.topsibof(t.n1), t.n1);
    EXPECT_TRUE(t.con.isbotmost(t.n2));
    EXPECT_TRUE(t.con.haszorder(t.n1, t.n2));
    // Nodes 1 and 3 are parent and child, not siblings, so there is no z-order between them.
    EXPECT_FALSE(t.con.haszorder(t.n1, t.n3));
    EXPECT_FALSE(t.con.istopmost(t.n0)) << "not the root";
    // Node 3 moved along with its parent, and the count below shows that restacking neither added
    // nor lost a node.
    EXPECT_EQ(t.con.ancestorof(t.n3), t.n1);
    EXPECT_EQ(t.con.countitems(), 4u);
}

} // namespace brm
