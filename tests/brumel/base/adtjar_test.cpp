// Tests of the container base: every element operation looks up the
// descriptor of its type id, and clonval checks the target's type first.
#include "brumel/base/adtjar.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace brm {
namespace {

xword_t codeof(const std::function<void()>& f)
{
    // Zero stands for a call that raised nothing, so a comparison with an expected code fails in
    // that case too. Exceptions of other types pass through to the test framework.
    try {
        f();
    } catch (const error_t& e) {
        return e.geterrcode();
    }
    return 0;
}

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

TEST(ContainerBase, EveryOperationRaisesForAnUnregisteredType)
{
    const testjar_t jar;
    // The two values differ, so that a copy, a swap or a zeroing done before the lookup would show
    // in them.
    int4_t a = 1;
    int4_t b = 2;
    const rvalue_t va(a);
    // The lambdas hold a and b by reference and run one at a time in the loop below, which checks
    // both values after each. In the clonval entry the target carries the same unregistered id as
    // the argument, so its type check passes and the lookup is what raises.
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
        EXPECT_EQ(codeof(ops[i]), err::unregistered) << "operation " << i;
        EXPECT_EQ(a, 1) << "operation " << i;
        EXPECT_EQ(b, 2) << "operation " << i;
    }
}

TEST(ContainerBase, ClonvalChecksTheTargetTypeBeforeTheLookup)
{
    const testjar_t jar;
    // The target's type differs from the id passed, and that id is also unregistered. Both checks
    // would fail, so the code that comes back shows which one runs first.
    float8_t target = 2.5;
    const int4_t source = 7;
    EXPECT_EQ(codeof([&] { jar.clonval(lvalue_t(target), &source, unregistered); }), err::mismatch);
    EXPECT_EQ(target, 2.5);
    // The base class names no element type of its own.
    EXPECT_EQ(jar_t::getdt(), tid_none);
}

} // namespace
} // namespace brm
