// Tests of callbacks: the abstract base forms, and standard callbacks bound
// to plain functions with user data, called directly, through copies and
// through copies held in a container, and detached copies.
#include "brumel/core/adtcbk.h"
#include "brumel/core/adtpkt.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace brm {
namespace {

// Reads the value in place with no check of its type, so the union must hold an int4_t.
int4_t intof(const union_t& u) { return *static_cast<const int4_t*>(u.getvalue().getdata()); }

// What the functions saw, for the test to check.
struct seen_t {
    xword_t code = 0;
    int4_t data = 0;
    int calls = 0;
};
// Shared by the four on... functions below. A test that counts calls has to reset it first.
seen_t seen;

bool onperform(xword_t code, union_t& data)
{
    // The right side is built in full before the assignment, so the old count is still there to
    // add to. The data is also read here before the next statement overwrites it.
    seen = {code, intof(data), seen.calls + 1};
    // Writes to its copy of the user data: the entry must not see it.
    *static_cast<int4_t*>(data.grabvalue().getdata()) = -1;
    return true;
}

bool onnotify(xword_t code, union_t& data, const rvalue_t& v)
{
    // Records the sum, so one number shows that both the user data and the value arrived: 5 with
    // 100 gives 105.
    seen = {code, intof(data) + *static_cast<const int4_t*>(v.getdata()), seen.calls + 1};
    return true;
}

bool onquery(xword_t code, union_t& data, const lvalue_t& t)
{
    // Records what it saw and answers through the target with ten times the user data, so the
    // result differs from the input.
    seen = {code, intof(data), seen.calls + 1};
    *static_cast<int4_t*>(t.getdata()) = intof(data) * 10;
    return true;
}

bool onexecute(xword_t code, union_t& data, const rvalue_t& v, const lvalue_t& t)
{
    // Uses both directions: the target receives the user data plus the incoming value.
    seen = {code, intof(data), seen.calls + 1};
    *static_cast<int4_t*>(t.getdata()) = intof(data) + *static_cast<const int4_t*>(v.getdata());
    return true;
}

// One function raises a library error and the next a standard exception, so both kinds of escape
// are covered.
bool onraise(xword_t, union_t&) { BRM_RAISE(err::failed); }
bool onthrow(xword_t, union_t&) { throw std::runtime_error("escapes the function"); }

union_t intunion(int4_t v) { return union_t(rvalue_t(v)); }

// Holders of the user data's block, as the last function called saw them.
xword_t holders = 0;

bool countperform(xword_t, union_t& data)
{
    // Counted while the call is running, when the function's own copy of the data is still a
    // holder.
    holders = data.getrefc();
    return true;
}

bool countnotify(xword_t, union_t& data, const rvalue_t&)
{
    holders = data.getrefc();
    return true;
}

bool countquery(xword_t, union_t& data, const lvalue_t&)
{
    holders = data.getrefc();
    return true;
}

bool countexecute(xword_t, union_t& data, const rvalue_t&, const lvalue_t&)
{
    holders = data.getrefc();
    return true;
}

// Overrides one form of the four, so a test can see the other three fall through to the base.
class partial_t : public callback_t {
public:
    bool notify(xword_t, const rvalue_t&) override { return true; }
};

TEST(Callbacks, BaseFormsMustBeSupplied)
{
    partial_t p;
    int4_t v = 0;
    // The calls go through the base type, where the call operator picks the form from its
    // arguments: none, a target, a value, or both.
    callback_t& c = p;
    EXPECT_EQ(codeof([&] { c(1); }), err::abstract);
    EXPECT_EQ(codeof([&] { c(1, lvalue_t(v)); }), err::abstract);
    EXPECT_EQ(codeof([&] { c(1, rvalue_t(v), lvalue_t(v)); }), err::abstract);
    EXPECT_TRUE(c(1, rvalue_t(v)));
    // Even one callback compared with itself has no defined order in the base.
    EXPECT_EQ(callback_t::compare(c, c).getcmp(), cmp_nd);
}

TEST(Callbacks, DefaultStandardCallbackAnswersFalse)
{
    stdcbk_t s;
    int4_t v = 3;
    EXPECT_FALSE(s(1));
    EXPECT_FALSE(s(1, rvalue_t(v)));
    EXPECT_FALSE(s(1, lvalue_t(v)));
    EXPECT_FALSE(s(1, rvalue_t(v), lvalue_t(v)));
    // With no function set, nothing may write to the target, so v keeps its 3.
    EXPECT_EQ(v, 3);

    packetbuf_t pb(bo_big);
    EXPECT_TRUE(s.serialize(pb, true));
    EXPECT_FALSE(pb.hasdata()) << "a standard callback writes nothing";
    // There is nothing to write, yet a call that does not append is still refused.
    EXPECT_FALSE(s.serialize(pb, false));
}

// Every form through the original, a copy, an assigned copy and copies held
// in a vector (whose growth copies them again).
TEST(Callbacks, CopiesCallTheSameFunctionsWithTheSameData)
{
    stdcbk_t s;
    // A different number for each entry, so a function given another entry's data yields a wrong
    // result.
    const union_t p = intunion(4), n = intunion(5), q = intunion(6), e = intunion(7);
    s.setonperform(onperform, &p);
    s.setonnotify(onnotify, &n);
    s.setonquery(onquery, &q);
    s.setonexecute(onexecute, &e);

    stdcbk_t assigned;
    assigned = s;
    std::vector<stdcbk_t> held;
    for (int i = 0; i < 5; ++i)
        held.push_back(s);
    // Taken after the last push_back, because growth of the vector would leave these addresses
    // dangling.
    const std::vector<stdcbk_t*> callers = {&s, &assigned, &held.front(), &held.back()};
    for (stdcbk_t* c : callers) {
        callback_t& cb = *c;
        const int4_t in = 100;
        int4_t out = 0;
        // Clears what the previous caller left, so the count of five below belongs to this caller:
        // two performs and one call of each other form.
        seen = {};
        ASSERT_TRUE(cb(11));
        EXPECT_EQ(seen.code, 11u);
        EXPECT_EQ(seen.data, 4);
        ASSERT_TRUE(cb(11)) << "the perform function's write did not persist";
        EXPECT_EQ(seen.data, 4);
        ASSERT_TRUE(cb(12, rvalue_t(in)));
        EXPECT_EQ(seen.data, 105);
        ASSERT_TRUE(cb(13, lvalue_t(out)));
        EXPECT_EQ(out, 60);
        ASSERT_TRUE(cb(14, rvalue_t(in), lvalue_t(out)));
        EXPECT_EQ(out, 107);
        EXPECT_EQ(seen.code, 14u);
        EXPECT_EQ(seen.calls, 5);
    }
    EXPECT_EQ(intof(p), 4) << "the caller's user data is untouched too";
}

TEST(Callbacks, ADetachedCopyHoldsUserDataOfItsOwn)
{
    const union_t data = intunion(7);
    stdcbk_t s;
    s.setonperform(countperform, &data);
    s.setonnotify(countnotify, &data);
    s.setonquery(countquery, &data);
    s.setonexecute(countexecute, &data);
    // One holder is the local union and four are the entries; copying the callback adds four more
    // and makes 9.
    ASSERT_EQ(data.getrefc(), 5u) << "every entry shares the caller's block";
    stdcbk_t copy = s;
    ASSERT_EQ(data.getrefc(), 9u);

    // Reached through the registered descriptor. Detaching gives the copy's entries their own
    // data, so the caller's block drops from 9 holders to 5.
    curator_t::lookup(tid_stdcbk).detachelt(&copy);
    EXPECT_EQ(data.getrefc(), 5u) << "the copy's entries no longer share it";
    const int4_t in = 1;
    int4_t out = 0;
    const struct {
        const char* form;
        std::function<bool()> call;
    } cases[] = {
        {"perform", [&] { return copy.perform(1); }},
        {"notify", [&] { return copy.notify(2, rvalue_t(in)); }},
        {"query", [&] { return copy.query(3, lvalue_t(out)); }},
        {"execute", [&] { return copy.execute(4, rvalue_t(in), lvalue_t(out)); }},
    };
    for (const auto& c : cases) {
        // Reset so that a call that reached no function cannot pass on the count of the row
        // before.
        holders = 0;
        EXPECT_TRUE(c.call()) << c.form;
        // Exactly 2 also shows that the detached entries do not share one block among themselves.
        EXPECT_EQ(holders, 2u) << c.form << ": the entry's own block and the function's copy";
    }
    EXPECT_EQ(intof(data), 7);
}

TEST(Callbacks, SettingKeepsOrReplacesTheUserData)
{
    stdcbk_t s;
    const union_t first = intunion(1), second = intunion(2);
    int4_t out = 0;
    s.setonquery(onquery, &first);
    // Sets the function again but passes no data, so the 1 stored before is still used and the
    // query answers 10.
    s.setonquery(onquery, nullptr);
    ASSERT_TRUE(s(1, lvalue_t(out)));
    EXPECT_EQ(out, 10) << "a null data address keeps the present user data";
    s.setonquery(onquery, &second);
    ASSERT_TRUE(s(1, lvalue_t(out)));
    EXPECT_EQ(out, 20);
    s.setonquery(nullptr, nullptr);
    EXPECT_FALSE(s(1, lvalue_t(out))) << "a null function unsets the entry";
}

TEST(Callbacks, EscapingErrorsBecomeFalse)
{
    stdcbk_t s;
    s.setonperform(onraise, nullptr);
    // Starts true, so the false checked below must come from the call itself.
    bool result = true;
    // A code of 0 means that nothing was raised out of the call.
    EXPECT_EQ(codeof([&] { result = s(1); }), 0u);
    EXPECT_FALSE(result);
    s.setonperform(onthrow, nullptr);
    EXPECT_FALSE(s(1));
}

} // namespace
} // namespace brm
