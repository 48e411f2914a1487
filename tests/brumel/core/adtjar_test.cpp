// Tests of the container base: every element operation looks up the
// descriptor of its type id, and clonval checks the target's type first.
#include "brumel/core/adtjar.h"

#include "brumel/containers/adtstr.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace brm {
namespace {

// The smallest container: it exposes the protected element operations.
class testjar_t : public jar_t {
public:
    using jar_t::asgnelt;
    using jar_t::clonelt;
    using jar_t::clonval;
    using jar_t::ctorelt;
    using jar_t::dtorelt;
    using jar_t::geteltref;
    using jar_t::geteltsz;
    using jar_t::geteltval;
    using jar_t::getcurator;
    using jar_t::seteltval;
    using jar_t::swapelts;
    using jar_t::testelts;
    using jar_t::testvalue;
    using jar_t::testvalues;
    using jar_t::zeroelt;
};

// An application id that nothing registers.
constexpr typeid_t unregistered = typeid_t(3500);

// Each lambda makes one call with an id that has no descriptor, so the lookup has to raise before
// either element pointer is used. That a and b still hold 1 and 2 shows that nothing was written
// on the way.
TEST(ContainerBase, EveryOperationRaisesForAnUnregisteredType)
{
    const testjar_t jar;
    int4_t a = 1;
    int4_t b = 2;
    const rvalue_t va(a);
    // The clonval entry labels its target with the same unregistered id: clonval compares the
    // target's type with the id before it looks the id up, so a plain int4_t target would raise
    // err::mismatch and never reach the lookup. The last entry asks for tid_none, which has no
    // descriptor either.
    const std::vector<std::function<void()>> ops = {
        [&] { jar.geteltsz(unregistered); },
        [&] { jar.getcurator(unregistered); },
        [&] { jar.geteltref(&a, unregistered); },
        [&] { jar.geteltval(&a, unregistered); },
        [&] { jar.seteltval(&a, va, unregistered); },
        [&] { jar.zeroelt(&a, unregistered); },
        [&] { jar.ctorelt(&a, unregistered); },
        [&] { jar.dtorelt(&a, unregistered); },
        [&] { jar.asgnelt(&a, &b, unregistered); },
        [&] { jar.clonelt(&a, &b, unregistered); },
        [&] { jar.clonval(lvalue_t(&a, unregistered), &b, unregistered); },
        [&] { jar.swapelts(&a, &b, unregistered); },
        [&] { jar.testelts(so_ascending, &a, &b, unregistered); },
        [&] { jar.testvalue(so_ascending, &a, va, unregistered); },
        [&] { jar.testvalues(so_descending, va, va, unregistered); },
        [&] { jar.geteltsz(tid_none); },
    };
    for (size_t i = 0; i < ops.size(); ++i) {
        // The lambdas share a and b by reference, so a stray write by one operation would fail the
        // checks of later ones too; the first index reported is the one to look at.
        EXPECT_EQ(codeof(ops[i]), err::unregistered) << "operation " << i;
        EXPECT_EQ(a, 1) << "operation " << i;
        EXPECT_EQ(b, 2) << "operation " << i;
    }
}

TEST(ContainerBase, ClonvalChecksTheTargetTypeBeforeTheLookup)
{
    const testjar_t jar;
    float8_t target = 2.5;
    const int4_t source = 7;
    // Two errors are possible here, since the target is a float8_t and the id is unregistered.
    // Getting err::mismatch proves that the type check comes first.
    EXPECT_EQ(codeof([&] { jar.clonval(lvalue_t(target), &source, unregistered); }), err::mismatch);
    EXPECT_EQ(target, 2.5);
    EXPECT_EQ(jar_t::getdt(), tid_none);
}

// Each operation on two int4_t elements a = 3 and b = 8: what it answers
// (a comparison's cmp_t, or 0) and the two elements afterwards, as the
// int4_t descriptor answers and leaves them.
TEST(ContainerBase, OperationsForwardToTheElementDescriptor)
{
    const testjar_t jar;
    struct opcase {
        const char* why;
        std::function<int32_t(int4_t&, int4_t&)> op;
        int32_t answer;
        int4_t a;
        int4_t b;
    };
    // Operations checked only by their effect are written as a comma expression ending in 0, so
    // they fit the same signature. What they do shows in the last two columns: clonelt(&b, &a)
    // takes the target first, so it copies a over b and leaves 3 and 3.
    const std::vector<opcase> cases = {
        {"geteltsz", [&](int4_t&, int4_t&) { return int32_t(jar.geteltsz(tid_int4)); }, 4, 3, 8},
        {"getcurator is the registered one",
         [&](int4_t&, int4_t&) { return int32_t(&jar.getcurator(tid_int4) == &curator_t::lookup(tid_int4)); }, 1, 3,
         8},
        {"geteltref refers to the element",
         [&](int4_t& a, int4_t&) {
             // Comparing addresses, not values, shows that the reference points at the element
             // itself and not at a copy.
             const lvalue_t r = jar.geteltref(&a, tid_int4);
             return int32_t(r.getdata() == &a && r.gettypeid() == tid_int4);
         },
         1, 3, 8},
        {"geteltval refers to the element",
         [&](int4_t&, int4_t& b) {
             const rvalue_t r = jar.geteltval(&b, tid_int4);
             return int32_t(r.getdata() == &b && r.gettypeid() == tid_int4);
         },
         1, 3, 8},
        {"seteltval", [&](int4_t& a, int4_t&) { return jar.seteltval(&a, rvalue_t(int4_t(5)), tid_int4), 0; }, 0, 5, 8},
        {"zeroelt", [&](int4_t& a, int4_t&) { return jar.zeroelt(&a, tid_int4), 0; }, 0, 0, 8},
        {"dtorelt", [&](int4_t& a, int4_t&) { return jar.dtorelt(&a, tid_int4), 0; }, 0, 0, 8},
        {"ctorelt", [&](int4_t&, int4_t& b) { return jar.ctorelt(&b, tid_int4), 0; }, 0, 3, 0},
        {"asgnelt", [&](int4_t& a, int4_t& b) { return jar.asgnelt(&a, &b, tid_int4), 0; }, 0, 8, 8},
        {"clonelt", [&](int4_t& a, int4_t& b) { return jar.clonelt(&b, &a, tid_int4), 0; }, 0, 3, 3},
        {"clonval", [&](int4_t& a, int4_t& b) { return jar.clonval(lvalue_t(a), &b, tid_int4), 0; }, 0, 8, 8},
        {"swapelts", [&](int4_t& a, int4_t& b) { return jar.swapelts(&a, &b, tid_int4), 0; }, 0, 8, 3},
        {"testelts ascending",
         [&](int4_t& a, int4_t& b) { return int32_t(jar.testelts(so_ascending, &a, &b, tid_int4).getcmp()); },
         cmp_lt, 3, 8},
        {"testelts descending exchanges",
         [&](int4_t& a, int4_t& b) { return int32_t(jar.testelts(so_descending, &a, &b, tid_int4).getcmp()); },
         cmp_gt, 3, 8},
        {"testvalue",
         [&](int4_t&, int4_t& b) {
             return int32_t(jar.testvalue(so_ascending, &b, rvalue_t(int4_t(8)), tid_int4).getcmp());
         },
         cmp_eq, 3, 8},
        {"testvalues",
         [&](int4_t& a, int4_t& b) {
             // b is passed first, so 8 is compared with 3 and ascending order gives cmp_gt.
             return int32_t(jar.testvalues(so_ascending, rvalue_t(b), rvalue_t(a), tid_int4).getcmp());
         },
         cmp_gt, 3, 8},
    };
    // Each case starts from new elements, so the order of the table does not matter and one
    // operation's change cannot leak into the next case.
    for (const opcase& c : cases) {
        int4_t a = 3;
        int4_t b = 8;
        // The operation has to run before the elements are compared, because it changes a and b
        // through references.
        EXPECT_EQ(c.op(a, b), c.answer) << c.why;
        EXPECT_EQ(a, c.a) << c.why;
        EXPECT_EQ(b, c.b) << c.why;
    }
}

TEST(ContainerBase, ClonvalIntoAnotherTypeRaisesAndLeavesTheTarget)
{
    const testjar_t jar;
    string_t target(strhdl_t("kept", 1, 0));
    const int4_t source = 7;
    // The id fits the source but not the string target. Copying by the int4_t descriptor would put
    // four raw bytes over a live string object, so the call must raise first, and the string still
    // reads "kept".
    EXPECT_EQ(codeof([&] { jar.clonval(target, &source, tid_int4); }), err::mismatch);
    EXPECT_EQ(target.getlength(), 4u);
    EXPECT_EQ(target.getord(0), xword_t('k'));
    int4_t elt = 1;
    // Here the element and the id agree and only the value's type is wrong, so the lookup succeeds
    // and the error comes from the descriptor.
    EXPECT_EQ(codeof([&] { jar.seteltval(&elt, rvalue_t(float8_t(2.5)), tid_int4); }), err::mismatch)
        << "what a descriptor raises passes through";
    EXPECT_EQ(elt, 1);
}

} // namespace
} // namespace brm
