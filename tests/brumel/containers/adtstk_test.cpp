// Tests of stacks, queues and deques: pushing a range as one push at a
// time, moving entries off onto another list, the walks that end at the
// bottom or the rear, and the comparison that is never determined.
#include "brumel/containers/adtstk.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace brm {
namespace {

using ints = std::vector<int>;

int stkvalue(const slist_t& l, const pos_t& p)
{
    return *static_cast<const int4_t*>(l.getelt(p, 0).getas(tid_int4));
}

ints valuesof(const slist_t& l)
{
    ints out;
    pos_t p = l.gethead();
    for (xword_t i = 0; i < l.getcount(); ++i, p = l.peepnext(p, false))
        out.push_back(stkvalue(l, p));
    return out;
}

template <class L>
void fillrear(L& l, const ints& values)
{
    for (int v : values) {
        const int4_t x = v;
        l.addtail(rvalue_t(x), 0);
    }
}

TEST(Stack, RangePushIsOnePushAtATime)
{
    // Pushing A, B, C (1, 2, 3) one by one onto [Z] (9).
    stack_t one(tid_int4, 1, 10);
    const int4_t z = 9;
    one.push(rvalue_t(z), 0);
    for (int4_t v : {1, 2, 3})
        one.push(rvalue_t(v), 0);

    slist_t range(tid_int4, 1, 0, false);
    fillrear(range, {1, 2, 3});
    for (bool empty : {false, true}) {
        stack_t st(tid_int4, 1, 10);
        if (!empty)
            st.push(rvalue_t(z), 0);
        const pos_t p = st.push(range, pos_t(), pos_t());
        EXPECT_EQ(valuesof(st), empty ? ints({3, 2, 1}) : valuesof(one)) << "C on top, A above the old top";
        EXPECT_EQ(stkvalue(st, p), 1) << "the answer is the copy of the range's first node";
    }
}

// Fills a fresh L from the rear with values, moves entries off onto another
// L and answers what is left and what was moved.
template <class L, class M>
std::pair<ints, ints> moveoff(const ints& values, M move)
{
    L src(tid_int4, 1, 10);
    fillrear(src, values);
    L dst;
    move(src, dst);
    return {valuesof(src), valuesof(dst)};
}

TEST(Stack, QueueAndDequeMoveEntriesOff)
{
    struct Case {
        const char* what;
        std::function<std::pair<ints, ints>()> run;
        ints left, moved;
    } cases[] = {
        {"popoff", [] { return moveoff<stack_t>({3, 2, 1}, [](stack_t& s, stack_t& d) { s.popoff(2, d); }); }, {1},
         {2, 3}},
        {"dequeueoff", [] { return moveoff<queue_t>({1, 2, 3}, [](queue_t& q, queue_t& d) { q.dequeueoff(2, d); }); },
         {3}, {1, 2}},
        {"xtractrear", [] { return moveoff<deque_t>({1, 2, 3}, [](deque_t& q, deque_t& d) { q.xtractrear(2, d); }); },
         {1}, {2, 3}},
        {"xtractfront of all",
         [] { return moveoff<deque_t>({1, 2, 3}, [](deque_t& q, deque_t& d) { q.xtractfront(5, d); }); }, {},
         {1, 2, 3}},
        {"popoff of all", [] { return moveoff<stack_t>({3, 2, 1}, [](stack_t& s, stack_t& d) { s.popoff(3, d); }); },
         {}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        const auto [left, moved] = c.run();
        EXPECT_EQ(left, c.left) << c.what;
        EXPECT_EQ(moved, c.moved) << c.what;
    }
}

TEST(Stack, WalksEndAtTheBottomAndTheRear)
{
    stack_t s(tid_int4, 1, 10);
    fillrear(s, {3, 2, 1});
    pos_t p = s.gettop();
    s.descend(p, 2);
    EXPECT_EQ(stkvalue(s, p), 1);
    s.descend(p);
    EXPECT_TRUE(p.isnil()) << "below the bottom";
    EXPECT_TRUE(s.beneath(s.gettop(), 3).isnil());

    queue_t q(tid_int4, 1, 10);
    fillrear(q, {1, 2});
    pos_t r = q.getfront();
    q.torear(r);
    EXPECT_EQ(stkvalue(q, r), 2);
    q.torear(r);
    EXPECT_TRUE(r.isnil()) << "past the rear";

    deque_t d(tid_int4, 1, 10);
    fillrear(d, {1, 2, 3});
    EXPECT_EQ(stkvalue(d, d.frontof(d.getrear(), 2)), 1);
    EXPECT_TRUE(d.frontof(d.getfront()).isnil());
    EXPECT_EQ(*static_cast<const int4_t*>(d.rinspect(0).getas(tid_int4)), 3);
    d.delfront();
    d.delrear();
    EXPECT_EQ(valuesof(d), ints({2}));

    stack_t a(tid_int4, 1, 10), b;
    fillrear(a, {1});
    EXPECT_TRUE(stack_t::compare(a, a).nd()) << "stacks are not comparable";
    EXPECT_TRUE(stack_t::compare(a, b).nd());
}

} // namespace
} // namespace brm
