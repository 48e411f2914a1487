// Tests of the type registry and the element descriptor base: the id
// predicates, registration, revocation and lookup at their edges, the base
// search, and the stop on destroying a registered descriptor.
#include "brumel/core/adtddt.h"
#include "brumel/core/adtref.h"
#include "brumel/containers/adtstr.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <utility>

namespace brm {
namespace {

// An element of the test descriptors: one comparable word.
struct cell_t {
    // Holds the whole state of a cell; the descriptor's comparisons look at nothing else.
    int4_t v;
};

// A descriptor of cell_t at an application id, with up to two direct bases.
// With self true it registers itself in the process registry and revokes
// its id when destroyed, as the generated descriptors do; with self false
// it is left to a test's own registry.
template <int32_t K, int32_t B0 = 0, int32_t B1 = 0>
class cellcurator_t : public curator_t {
public:
    // A constant of the class, so a test can name the id without building a descriptor, which
    // might register it.
    static constexpr typeid_t id = typeid_t(K);

    // If regist raises because the id is taken, construction fails and the destructor body below
    // does not run. A refused twin therefore cannot revoke the descriptor that holds the id.
    explicit cellcurator_t(bool self) : curator_t(id), m_self(self)
    {
        if (self)
            regist(*this);
    }
    ~cellcurator_t() override
    {
        // Must come before the object is gone, since destroying a descriptor that is still
        // registered stops the program. Without self nothing is revoked here, and the test's own
        // registry has to let go of it first.
        if (m_self)
            revoke(id);
    }

    bool memsetable() const override { return true; }
    bool comparable() const override { return true; }
    // Makes chkserializable raise err::notserial, which a test below relies on. The two serialize
    // members answer false to match.
    bool serializable() const override { return false; }
    xword_t geteltsz() const override { return sizeof(cell_t); }
    // Tags the bare address with the id, so the receiver can tell what type it points to.
    lvalue_t geteltref(void* elt) const override { return tolvalue(elt, id); }
    rvalue_t geteltval(const void* elt) const override { return torvalue(elt, id); }
    // Unwraps the value to an address and hands over to asgnelt, so the target must already be a
    // live cell.
    void seteltval(void* elt, const rvalue_t& v) const override { asgnelt(elt, fromrvalue(v, id)); }
    void zeroelt(void* elt) const override { at(elt).v = 0; }
    // A cell has no resources to free. Zeroing it leaves a defined value in place of the old one.
    void dtorelt(void* elt) const override { at(elt).v = 0; }
    // Builds a cell in raw storage by placement new, whereas zeroelt and asgnelt expect a cell to
    // be there already.
    void ctorelt(void* elt) const override { new (elt) cell_t{0}; }
    void asgnelt(void* dst, const void* src) const override { at(dst) = at(src); }
    void clonelt(void* dst, const void* src) const override
    {
        // A null target is accepted and nothing is built. initelt goes through here and so behaves
        // the same way.
        if (dst)
            new (dst) cell_t(at(src));
    }
    void initelt(void* dst, const rvalue_t& v) const override { clonelt(dst, fromrvalue(v, id)); }
    void swapelts(void* a, void* b) const override { std::swap(at(a), at(b)); }
    bias_t testelts(srtorder_t order, const void* a, const void* b) const override
    {
        // Descending order is had by exchanging the two operands. For cells 1 and 2 it compares 2
        // with 1 and gives cmp_gt. The parameters are pointers passed by value, so the cells
        // themselves stay in place.
        if (order == so_descending)
            std::swap(a, b);
        // Uses two less-than tests instead of a subtraction, which could overflow for values far
        // apart.
        return bias_t(at(a).v < at(b).v ? cmp_lt : at(b).v < at(a).v ? cmp_gt : cmp_eq);
    }
    // Unwraps the value and leaves the decision to testelts, as testvalues does for two values, so
    // the three forms cannot disagree on order.
    bias_t testvalue(srtorder_t order, const void* a, const rvalue_t& v) const override
    {
        return testelts(order, a, fromrvalue(v, id));
    }
    bias_t testvalues(srtorder_t order, const rvalue_t& a, const rvalue_t& b) const override
    {
        return testelts(order, fromrvalue(a, id), fromrvalue(b, id));
    }
    string_t gettypename() const override { return string_t(strhdl_t("cell_t", 1, 0)); }
    // Supplies the direct bases to the base search: index 0 gives B0, index 1 gives B1 and
    // anything higher tid_none. A parameter left at its default yields id 0.
    typeid_t getbt(xword_t i) const override { return i == 0 ? typeid_t(B0) : i == 1 ? typeid_t(B1) : tid_none; }
    // A cell has no instance form, so asking for one raises instead of returning an empty
    // reference.
    ref_t makeinstance(bool) const override { BRM_RAISE(err::abstract); }
    bool serialize(packetbuf_t&, const rvalue_t&, bool) const override { return false; }
    bool deserialize(const packetbuf_t&, const lvalue_t&, xword_t&) const override { return false; }

private:
    // Casts without a check; callers must pass the address of a live cell.
    static cell_t& at(void* p) { return *static_cast<cell_t*>(p); }
    static const cell_t& at(const void* p) { return *static_cast<const cell_t*>(p); }

    // Remembers whether the constructor registered the object, because the destructor has to undo
    // exactly that.
    bool m_self;
};

// A registry of the test's own, with its slots in view.
class testvault_t : public vault_t {
public:
    using vault_t::findcurator;
};

// A descriptor that registers itself and never revokes: destroying it is
// the broken precondition that stops the program.
class leakycurator_t : public cellcurator_t<3499> {
public:
    // Passes false to the base, so its destructor will not revoke, and then registers anyway. The
    // descriptor is thus still registered when it is destroyed.
    leakycurator_t() : cellcurator_t<3499>(false) { regist(*this); }
};

TEST(TypePredicates, EachIdRangeAnswersAsListed)
{
    using c = curator_t;
    // The rows sit on both sides of the range edges. For example, 25 is the last plain id and 26
    // the first class, while 1512 is reserved between the classes ending at 1511 and the managed
    // ids starting at 1513. From 3025 the application ids begin, with the managed ones from 3281
    // to 3536.
    const struct {
        int32_t id;
        bool plain, klass, integer, floating, numeric, pointer, managed, sdt, udt, reserved;
    } cases[] = {
        // id      plain  class  int    float  num    ptr    mngd   sdt    udt    rsvd
        {-1,       false, false, false, false, false, false, false, false, false, false},
        {0,        false, false, false, false, false, false, false, false, false, true},
        {1,        true,  false, false, false, false, false, false, true,  false, false},
        {2,        true,  false, true,  false, true,  false, false, true,  false, false},
        {9,        true,  false, true,  false, true,  false, false, true,  false, false},
        {12,       true,  false, false, true,  true,  false, false, true,  false, false},
        {13,       true,  false, false, false, false, true,  false, true,  false, false},
        {14,       true,  false, false, false, false, true,  false, true,  false, false},
        {15,       true,  false, false, false, false, false, false, true,  false, false},
        {17,       true,  false, true,  false, true,  false, false, true,  false, false},
        {25,       true,  false, false, false, false, false, false, true,  false, false},
        {26,       false, true,  false, false, false, false, false, true,  false, false},
        {1511,     false, true,  false, false, false, false, false, true,  false, false},
        {1512,     false, false, false, false, false, false, false, false, false, true},
        {1513,     false, false, false, false, false, false, true,  true,  false, false},
        {3023,     false, false, false, false, false, false, true,  true,  false, false},
        {3024,     false, false, false, false, false, false, false, false, false, true},
        {3025,     false, false, false, false, false, false, false, false, true,  false},
        {3280,     false, false, false, false, false, false, false, false, true,  false},
        {3281,     false, false, false, false, false, false, true,  false, true,  false},
        {3536,     false, false, false, false, false, false, true,  false, true,  false},
        {3537,     false, false, false, false, false, false, false, false, false, true},
        {4000,     false, false, false, false, false, false, false, false, false, false},
    };
    for (const auto& k : cases) {
        const typeid_t t = typeid_t(k.id);
        EXPECT_EQ(c::isplain(t), k.plain) << k.id;
        EXPECT_EQ(c::isclass(t), k.klass) << k.id;
        EXPECT_EQ(c::isinteger(t), k.integer) << k.id;
        EXPECT_EQ(c::isfloat(t), k.floating) << k.id;
        EXPECT_EQ(c::isnumeric(t), k.numeric) << k.id;
        EXPECT_EQ(c::ispointer(t), k.pointer) << k.id;
        EXPECT_EQ(c::ismanaged(t), k.managed) << k.id;
        EXPECT_EQ(c::issdt(t), k.sdt) << k.id;
        EXPECT_EQ(c::isudt(t), k.udt) << k.id;
        EXPECT_EQ(c::isreserved(t), k.reserved) << k.id;
        // The registry class has three of these predicates itself, and they must agree with the
        // descriptor's.
        EXPECT_EQ(vault_t::issdt(t), k.sdt) << k.id;
        EXPECT_EQ(vault_t::isudt(t), k.udt) << k.id;
        EXPECT_EQ(vault_t::isreserved(t), k.reserved) << k.id;
    }
}

TEST(TypeRegistry, ReservedAndOutsideIdsHaveNoDescriptor)
{
    // Being defined and being valid are separate answers. Reserved ids such as 1512 are defined
    // but have no descriptor; 18 lies inside the plain range and is neither.
    const struct {
        int32_t id;
        bool defined;
    } cases[] = {{0, true}, {1512, true}, {3024, true}, {3537, true}, {4000, false}, {-1, false}, {18, false}};
    for (const auto& k : cases) {
        const typeid_t t = typeid_t(k.id);
        EXPECT_EQ(codeof([&] { curator_t::lookup(t); }), err::unregistered) << k.id;
        EXPECT_FALSE(curator_t::isvalid(t)) << k.id;
        EXPECT_EQ(curator_t::isdefined(t), k.defined) << k.id;
    }
}

TEST(TypeRegistry, RegistrationRevocationAndLookupAtTheEdges)
{
    // The descriptors outlive the registry, as static ones outlive the
    // process registry; a descriptor the registry wrongly kept locked
    // would stop the program when destroyed at the end.
    cellcurator_t<0> d0(false);
    cellcurator_t<1512> d1512(false);
    cellcurator_t<3024> d3024(false);
    cellcurator_t<3537> d3537(false);
    cellcurator_t<4000> d4000(false);
    cellcurator_t<-1> dneg(false);
    // Two objects with the same id, used to show that the registry compares the objects' id and
    // not their addresses when it refuses the second.
    cellcurator_t<3400> first(false);
    cellcurator_t<3400> second(false);
    testvault_t v;
    // The steps run in order on one registry and depend on what earlier ones left. Reserved ids
    // are refused with err::illegal and ids outside the ranges with err::unregistered. Revoking an
    // id that is already free raises nothing, and once the second descriptor holds 3400 the first
    // is refused in turn.
    const struct {
        const char* why;
        std::function<void()> op;
        xword_t code;
    } steps[] = {
        {"register id 0", [&] { v.regist(d0); }, err::illegal},
        {"register 1512", [&] { v.regist(d1512); }, err::illegal},
        {"register 3024", [&] { v.regist(d3024); }, err::illegal},
        {"register 3537", [&] { v.regist(d3537); }, err::illegal},
        {"register 4000", [&] { v.regist(d4000); }, err::unregistered},
        {"register -1", [&] { v.regist(dneg); }, err::unregistered},
        {"revoke 1512", [&] { v.revoke(typeid_t(1512)); }, err::illegal},
        {"revoke 4000", [&] { v.revoke(typeid_t(4000)); }, err::unregistered},
        {"look up 3400 before", [&] { v.lookup(first.id); }, err::unregistered},
        {"register 3400", [&] { v.regist(first); }, 0},
        {"register 3400 again", [&] { v.regist(second); }, err::already},
        {"the first stays", [&] { EXPECT_EQ(&v.lookup(first.id), &first); }, 0},
        {"revoke 3400", [&] { v.revoke(first.id); }, 0},
        {"revoke 3400 again", [&] { v.revoke(first.id); }, 0},
        {"look up 3400 after", [&] { v.lookup(first.id); }, err::unregistered},
        {"the second now fits", [&] { v.regist(second); }, 0},
        {"and is found", [&] { EXPECT_EQ(&v.lookup(second.id), &second); }, 0},
        {"the revoked first again", [&] { v.regist(first); }, err::already},
    };
    for (const auto& k : steps)
        EXPECT_EQ(codeof(k.op), k.code) << k.why;
    // Lookup does not make the distinction that registration does: reserved and outside ids both
    // give err::unregistered.
    for (const int32_t id : {0, 1512, 3024, 3537, 4000, -1}) {
        EXPECT_EQ(codeof([&] { v.lookup(typeid_t(id)); }), err::unregistered) << id;
        EXPECT_FALSE(v.isvalid(typeid_t(id))) << id;
    }
    // The second descriptor still holds 3400 after the steps, and its free neighbour 3401 is not
    // valid.
    EXPECT_TRUE(v.isvalid(second.id));
    EXPECT_FALSE(v.isvalid(typeid_t(3401)));
}

TEST(TypeRegistry, ApplicationIdsUseTheSecondRun)
{
    testvault_t v;
    // findcurator returns a reference to the slot itself, so stepping back one from the slot of id
    // 1 gives the start of the run. Comparing addresses then checks the mapping without
    // registering anything.
    curator_t* const* sys = &v.findcurator(typeid_t(1)) - 1; // slot 0 of the system run
    curator_t* const* app = sys + vault_t::sysslots;        // slot 0 of the application run
    // System ids index their run directly, and the reserved 1512 leaves a gap. Application ids
    // count from 3024, so 3025 lands on slot 1, 3281 on 257 and 3536 on 512.
    const struct {
        int32_t id;
        curator_t* const* slot;
    } cases[] = {
        {1, sys + 1},     {1511, sys + 1511}, {1513, sys + 1513}, {3023, sys + 3023},
        {3025, app + 1},  {3280, app + 256},  {3281, app + 257},  {3536, app + 512},
    };
    for (const auto& k : cases)
        EXPECT_EQ(&v.findcurator(typeid_t(k.id)), k.slot) << k.id;
    EXPECT_EQ(vault_t::slots, 4051u);
    // Includes -3025, the negative of a valid application id, which must be refused and not mapped
    // to a slot.
    for (const int32_t id : {0, 1512, 3024, 3537, 4000, -3025})
        EXPECT_EQ(codeof([&] { v.findcurator(typeid_t(id)); }), err::unregistered) << id;
}

TEST(TypeRegistry, DescriptorsRegisterThemselvesInTheProcessRegistry)
{
    // An id that no other test of the binary registers: the registry is
    // the process's.
    const typeid_t t = cellcurator_t<3488>::id;
    // Establishes that the id is free, so the validity seen inside the block is due to d.
    EXPECT_FALSE(curator_t::isvalid(t));
    {
        cellcurator_t<3488> d(true);
        EXPECT_TRUE(curator_t::isvalid(t));
        EXPECT_TRUE(curator_t::isdefined(t));
        EXPECT_EQ(&curator_t::lookup(t), &d);
        EXPECT_EQ(d.gettypeid(), t);
        // A second descriptor's construction fails and leaves the first.
        EXPECT_EQ(codeof([] { cellcurator_t<3488> twin(true); }), err::already);
        // The failed twin must neither replace d nor revoke the id on its way out.
        EXPECT_EQ(&curator_t::lookup(t), &d);
    }
    // The end of the block destroyed d, and its destructor gave the id back.
    EXPECT_FALSE(curator_t::isvalid(t));
    EXPECT_EQ(codeof([&] { curator_t::lookup(t); }), err::unregistered);
}

TEST(TypeRegistry, BaseSearchWalksEveryBase)
{
    // 3512 -> 3511 -> 3510; 3513 lists 3514 and then 3511; 3515's base
    // 3530 is not registered. No other test of the binary registers these
    // ids: the registry is the process's.
    cellcurator_t<3510> a(true);
    cellcurator_t<3511, 3510> b(true);
    cellcurator_t<3512, 3511> c(true);
    // Names 3514 before that descriptor exists. This works because bases are listed as plain ids
    // and looked up during a search, so they may be registered in any order before it.
    cellcurator_t<3513, 3514, 3511> d(true);
    cellcurator_t<3514> e(true);
    cellcurator_t<3515, 3530> f(true);
    // Each row asks whether base is a base of the type numbered of. Type 3513 reaches 3510 by way
    // of its second base, 3511, after 3514 has led nowhere. Type 3515 leads to the unregistered
    // 3530, so the search raises instead of answering false.
    const struct {
        const curator_t& base;
        int32_t of;
        bool expected;
        xword_t code;
        const char* why;
    } cases[] = {
        {a, 3511, true, 0, "direct base"},
        {a, 3512, true, 0, "base of a base"},
        {a, 3513, true, 0, "through the second base"},
        {e, 3513, true, 0, "first base"},
        {b, 3511, false, 0, "not its own base"},
        {c, 3510, false, 0, "a descendant is no base"},
        {e, 3512, false, 0, "unrelated"},
        {a, 3515, false, err::unregistered, "an unregistered type on the way"},
        {a, 3460, false, err::unregistered, "an unregistered type to search"},
        {curator_t::lookup(tid_buffer), tid_string, true, 0, "buffer_t of string_t"},
        {curator_t::lookup(tid_string), tid_string, false, 0, "string_t of itself"},
        {curator_t::lookup(tid_ref), tid_string_p, true, 0, "ref_t of a handle"},
        {curator_t::lookup(tid_ref), tid_bias_p, true, 0, "ref_t of another handle"},
        {curator_t::lookup(tid_string), tid_buffer, false, 0, "a derived class is no base"},
    };
    for (const auto& k : cases) {
        // Stays false when the call raises, which is why the rows with an error code also expect
        // false.
        bool got = false;
        EXPECT_EQ(codeof([&] { got = k.base.isbaseof(typeid_t(k.of)); }), k.code) << k.why;
        EXPECT_EQ(got, k.expected) << k.why;
    }
    // isdescof asks the same question from the other end, so exchanging the two types turns true
    // into false.
    EXPECT_TRUE(c.isdescof(a.gettypeid()));
    EXPECT_FALSE(a.isdescof(c.gettypeid()));
    // An unregistered type raises in this direction too.
    EXPECT_EQ(codeof([&] { c.isdescof(typeid_t(3460)); }), err::unregistered);
}

TEST(ElementDescriptor, SerializableCheckRaises)
{
    // Not registered, because the check asks the object itself and needs no lookup.
    cellcurator_t<3420> d(false);
    EXPECT_EQ(codeof([&] { d.chkserializable(); }), err::notserial);
    EXPECT_EQ(codeof([] { curator_t::lookup(tid_string).chkserializable(); }), 0u);
}

// The statement runs in a child process, so neither the stop nor the registration of 3499 reaches
// the other tests. GoogleTest runs suites whose names end in DeathTest ahead of the others.
TEST(ElementDescriptorDeathTest, DestroyingARegisteredDescriptorStopsTheProgram)
{
    EXPECT_DEATH({ leakycurator_t d; }, "type id 3499 was destroyed while registered");
}

// A run of cells, built as the containers build runs of any type id.
class cellrun_t : public rseries_t {
public:
    // The id can be set so that a test can build a run of a type that has no descriptor.
    cellrun_t(const cell_t* first, xword_t n, int32_t t = 3430) : rseries_t(typeid_t(t), first, n) {}
};
class lcellrun_t : public lseries_t {
public:
    // The writable counterpart: its elements come out as targets that can be copied into.
    lcellrun_t(cell_t* first, xword_t n) : lseries_t(typeid_t(3430), first, n) {}
};

TEST(ValueSeries, ElementsAreReachedThroughTheDescriptor)
{
    // Has to be registered before an element is reached, since a series carries the type id and
    // not the descriptor.
    cellcurator_t<3430> d(true);
    cell_t run[3] = {{10}, {20}, {30}};
    const cellrun_t r(run, 3);
    const lcellrun_t l(run, 3);
    // The addresses must be those of the array, which shows that elements are referred to and not
    // copied.
    for (xword_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.getvalueat(i).getdata(), &run[i]) << i;
        EXPECT_EQ(r.getvalueat(i).gettypeid(), d.id) << i;
        EXPECT_EQ(l.getvalueat(i).getdata(), &run[i]) << i;
    }
    // Index 3 equals the count and is the first one out of range.
    EXPECT_EQ(codeof([&] { r.getvalueat(3); }), err::bounds);
    // Copying into a live cell goes through the descriptor.
    l.getvalueat(0).copyrvalue(r.getvalueat(2));
    // Cell 0 held 10 and now has the 30 of cell 2. The next copy does the same to cell 1 from a
    // writable source.
    EXPECT_EQ(run[0].v, 30);
    l.getvalueat(1).copylvalue(l.getvalueat(2));
    EXPECT_EQ(run[1].v, 30);
    int4_t i = 5;
    // An int4_t is what a cell contains, but the type ids differ, so the copy is refused and cell
    // 2 keeps its 30.
    EXPECT_EQ(codeof([&] { l.getvalueat(2).copyrvalue(rvalue_t(i)); }), err::mismatch);
    EXPECT_EQ(run[2].v, 30);
    // Building a run of the unknown id 3431 raises nothing; the error comes when an element is
    // asked for.
    const cellrun_t unknown(run, 3, 3431);
    EXPECT_EQ(codeof([&] { unknown.getvalueat(0); }), err::unregistered);
    // A default series has no elements, so even index 0 is out of bounds.
    EXPECT_EQ(codeof([&] { lseries_t().getvalueat(0); }), err::bounds);
}

} // namespace
} // namespace brm
