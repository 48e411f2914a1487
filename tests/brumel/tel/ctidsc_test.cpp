// Tests of the value and handle descriptors of the telephony classes, as one
// table over the switched-on rows: traits, names, base types, element
// operations on values and on handles, new instances, serialization and
// packing, and the registry's walk through the base types.
#include "brumel/containers/adttpl.h"
#include "brumel/tel/ctildv.h"
#include "brumel/tel/ctimod.h"
#include "brumel/tel/ctinpa.h"
#include "brumel/tel/ctiwav.h"
#include "support/common.h"
#include "support/plaintext.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

namespace brm {

namespace {

// What each row's class and handle types are needed for: element storage of
// the right size, a live handle, and a typed reference for the checks.
struct telerow_s {
    // The id of the value type. The handle type has no field of its own, as its id is this one
    // plus 1512.
    typeid_t id;
    const char* name;
    const char* hname;
    // The direct base of the value type, tid_none for a root class. Handle types are all expected
    // to have tid_ref instead.
    typeid_t base;
    // Plain function pointers to template instances let one loop run checks that need the concrete
    // class at compile time.
    void (*valuecases)(const curator_t& d, const std::string& name);
    void (*handlecases)(const curator_t& h, const std::string& name);
};

// Element operations of a value descriptor on storage of its class.
template <typeid_t k>
void valuecases(const curator_t& d, const std::string& name)
{
    using T = tidtype_t<k>;
    EXPECT_EQ(d.geteltsz(), sizeof(T)) << name;
    // With null storage both calls must return without raising, and the sample is not touched.
    EXPECT_EQ(codeof([&] { d.clonelt(nullptr, &T::sample()); }), 0u) << name << ": null storage";
    EXPECT_EQ(codeof([&] { d.ctorelt(nullptr); }), 0u) << name << ": null storage";

    // Raw, suitably aligned bytes: no object exists until ctorelt and clonelt build one in each,
    // and the two dtorelt calls below have to end them by hand.
    alignas(T) unsigned char a[sizeof(T)], b[sizeof(T)];
    d.ctorelt(a);
    d.clonelt(b, a);
    EXPECT_EQ(d.testelts(so_ascending, a, b).getcmp(), T::compare(*reinterpret_cast<T*>(a), *reinterpret_cast<T*>(b)).getcmp()) << name;
    // Descending order equals ascending order with the operands swapped.
    EXPECT_EQ(d.testelts(so_descending, a, b).getcmp(), d.testelts(so_ascending, b, a).getcmp()) << name;
    // An order of 0 counts as ascending.
    EXPECT_EQ(d.testelts(srtorder_t(0), a, b).getcmp(), d.testelts(so_ascending, a, b).getcmp()) << name;
    EXPECT_EQ(d.geteltval(a).gettypeid(), k) << name;
    // The reference points into the given storage, not at a copy.
    EXPECT_EQ(d.geteltref(a).getdata(), static_cast<void*>(a)) << name;
    d.dtorelt(a);
    d.dtorelt(b);

    // The new instance must be a distinct object that compares equal to the sample.
    const ref_t made = d.makeinstance(true);
    ASSERT_FALSE(made.isnil()) << name;
    EXPECT_EQ(made.getsubt(), k) << name;
    EXPECT_TRUE(made.isaliased()) << name;
    const void* inst = made.getrvalue().getdata();
    EXPECT_NE(inst, static_cast<const void*>(&T::sample())) << name << ": a separate object";
    EXPECT_EQ(d.testelts(so_ascending, inst, &T::sample()).getcmp(), cmp_eq) << name;

    // The buffer starts with the four bytes of an int32, so a stray write would show as a size
    // other than 4, and deserialize has bytes it could wrongly consume.
    packetbuf_t buf(bo_big);
    ASSERT_TRUE(buf.packfrom(rvalue_t(int32_t(1)), true));
    EXPECT_FALSE(d.serialize(buf, rvalue_t(&T::sample(), k), true)) << name;
    EXPECT_EQ(buf.getsize(), 4u) << name << ": nothing written";
    const typename tplrow<k>::handle_t nil;
    // A class value is declined with false, but a handle passed to the value descriptor raises,
    // since its type id is a different one.
    EXPECT_EQ(codeof([&] { d.serialize(buf, nil, true); }), err::mismatch) << name << ": the handle's id";
    // A local copy serves as the target, so the shared sample is never offered for writing.
    T target = T::sample();
    xword_t pos = 0;
    EXPECT_FALSE(d.deserialize(buf, lvalue_t(&target, k), pos)) << name;
    EXPECT_EQ(pos, 0u) << name << ": the read position stays";
}

// Element operations of a handle descriptor on storage of its handle.
template <typeid_t k>
void handlecases(const curator_t& h, const std::string& name)
{
    using T = tidtype_t<k>;
    using P = typename tplrow<k>::handle_t;
    // Holds the sole reference at first. The counts below follow from that: 2 once an element
    // shares the instance, 1 again after the reset.
    const P live(T::sample(), false);
    EXPECT_EQ(h.geteltsz(), sizeof(P)) << name;
    EXPECT_EQ(codeof([&] { h.clonelt(nullptr, &live); }), 0u) << name << ": null storage";
    EXPECT_EQ(codeof([&] { h.ctorelt(nullptr); }), 0u) << name << ": null storage";

    alignas(P) unsigned char a[sizeof(P)], b[sizeof(P)];
    h.ctorelt(a);
    h.ctorelt(b);
    // The bytes now hold a handle object, and launder gives a valid pointer to it. Through x the
    // later changes made by the descriptor can be observed.
    P& x = *std::launder(reinterpret_cast<P*>(a));
    EXPECT_TRUE(x.isnil()) << name << ": a new handle element is nil";
    // From here on a is live and b is nil, which the table of orders depends on.
    h.seteltval(a, live);
    EXPECT_EQ(live.getrefc(), 2u) << name << ": the element shares the instance";
    // A nil handle sorts before a live one. With b first the result is cmp_lt in ascending order,
    // cmp_gt in descending order, and cmp_lt for order 0, which again counts as ascending. Two nil
    // handles are equal in either direction.
    struct {
        srtorder_t order;
        const void* first;
        const void* second;
        cmp_t want;
    } orders[] = {
        {so_ascending, b, a, cmp_lt},  {so_descending, b, a, cmp_gt}, {srtorder_t(0), b, a, cmp_lt},
        {so_ascending, a, b, cmp_gt},  {so_descending, a, b, cmp_lt}, {so_ascending, b, b, cmp_eq},
        {so_descending, b, b, cmp_eq},
    };
    for (const auto& o : orders)
        EXPECT_EQ(h.testelts(o.order, o.first, o.second).getcmp(), o.want)
            << name << " order " << int(o.order) << (o.first == b ? " nil first" : " live first");
    // Must run before the elements are destroyed, because x is read afterwards and needs a living
    // handle.
    h.zeroelt(a);
    EXPECT_TRUE(x.isnil()) << name;
    EXPECT_EQ(live.getrefc(), 1u) << name << ": the reset dropped its reference";
    h.dtorelt(a);
    h.dtorelt(b);

    // Instances are made by value descriptors; a handle descriptor raises.
    EXPECT_EQ(codeof([&] { h.makeinstance(true); }), err::handlecheck) << name;

    packetbuf_t nilbuf(bo_big);
    ASSERT_TRUE(nilbuf.packfrom(rvalue_t(P()), true)) << name;
    EXPECT_EQ(bytesof(nilbuf), bytes_t(4, 0)) << name << ": a nil handle is its zero type id";
    packetbuf_t livebuf(bo_big);
    // The handle type as such is serializable, but the class behind it is not, so packing fails as
    // soon as there is an instance to write.
    EXPECT_EQ(codeof([&] { livebuf.packfrom(rvalue_t(live), true); }), err::notserial) << name;
}

// The id of a row and the arguments of its two templates must name the same type: valuecases
// compares what the descriptor reports with its own k, so a mixed-up row fails.
const telerow_s telerows[] = {
    {tid_tone, "tone_t", "tone_p", tid_none, valuecases<tid_tone>, handlecases<tid_tone>},
    {tid_lineapp, "lineapp_t", "lineapp_p", tid_none, valuecases<tid_lineapp>, handlecases<tid_lineapp>},
    {tid_linedev, "linedev_t", "linedev_p", tid_pump, valuecases<tid_linedev>, handlecases<tid_linedev>},
    {tid_md56xdev, "md56xdev_t", "md56xdev_p", tid_vmodem, valuecases<tid_md56xdev>, handlecases<tid_md56xdev>},
    {tid_vmodem, "vmodem_t", "vmodem_p", tid_linedev, valuecases<tid_vmodem>, handlecases<tid_vmodem>},
    {tid_vm536ep, "vm536ep_t", "vm536ep_p", tid_vmodem, valuecases<tid_vm536ep>, handlecases<tid_vm536ep>},
    {tid_npazone, "npazone_t", "npazone_p", tid_none, valuecases<tid_npazone>, handlecases<tid_npazone>},
    {tid_wavedev, "wavedev_t", "wavedev_p", tid_pump, valuecases<tid_wavedev>, handlecases<tid_wavedev>},
    {tid_sounddev, "sounddev_t", "sounddev_p", tid_wavedev, valuecases<tid_sounddev>, handlecases<tid_sounddev>},
};

} // namespace

TEST(TelephonyDescriptors, TraitsNamesAndBases)
{
    for (const telerow_s& r : telerows) {
        const curator_t& v = curator_t::lookup(r.id);
        const curator_t& h = curator_t::lookup(typeid_t(r.id + 1512));
        EXPECT_EQ(v.gettypeid(), r.id);
        EXPECT_EQ(h.gettypeid(), r.id + 1512) << r.hname;
        EXPECT_EQ(plain(v.gettypename()), r.name);
        // Names are stored two bytes to a character, so plain() narrows them for comparison. The
        // length counts characters: "tone_p" gives 6.
        EXPECT_EQ(v.gettypename().getwidth(), 2u) << r.name;
        EXPECT_EQ(plain(h.gettypename()), r.hname);
        EXPECT_EQ(h.gettypename().getwidth(), 2u) << r.hname;
        EXPECT_EQ(h.gettypename().getlength(), std::string(r.hname).size()) << r.hname;
        EXPECT_EQ(v.getbt(0), r.base) << r.name;
        // Each class has at most one direct base, so the list ends at index 1.
        EXPECT_EQ(v.getbt(1), tid_none) << r.name;
        EXPECT_EQ(h.getbt(0), tid_ref) << r.hname;
        EXPECT_EQ(h.getbt(1), tid_none) << r.hname;
        EXPECT_FALSE(v.memsetable()) << r.name;
        EXPECT_TRUE(v.comparable()) << r.name;
        EXPECT_FALSE(v.serializable()) << r.name;
        EXPECT_FALSE(h.memsetable()) << r.hname;
        EXPECT_TRUE(h.comparable()) << r.hname;
        EXPECT_TRUE(h.serializable()) << r.hname;
    }
    // Base types are followed step by step: md56xdev_t to vmodem_t, to linedev_t, to the pump
    // type. tone_t has no base, so its walk ends at once.
    EXPECT_TRUE(curator_t::lookup(tid_md56xdev).isdescof(tid_linedev)) << "through vmodem_t";
    EXPECT_TRUE(curator_t::lookup(tid_md56xdev).isdescof(tid_pump)) << "through linedev_t";
    EXPECT_FALSE(curator_t::lookup(tid_tone).isdescof(tid_pump));
}

TEST(TelephonyDescriptors, ValueElements)
{
    // A failed ASSERT inside a helper leaves that helper only, so the remaining rows are still
    // checked.
    for (const telerow_s& r : telerows)
        r.valuecases(curator_t::lookup(r.id), r.name);
}

TEST(TelephonyDescriptors, HandleElements)
{
    for (const telerow_s& r : telerows)
        r.handlecases(curator_t::lookup(typeid_t(r.id + 1512)), r.hname);
}

TEST(TelephonyDescriptors, TonesCompareThroughTheDescriptor)
{
    const curator_t& d = curator_t::lookup(tid_tone);
    // The tones differ in their first argument alone, so that value decides the comparison.
    const tone_t low(440, 100), high(880, 100);
    struct {
        srtorder_t order;
        const tone_t* a;
        const tone_t* b;
        cmp_t want;
    } cases[] = {
        {so_ascending, &low, &high, cmp_lt},  {so_descending, &low, &high, cmp_gt},
        {srtorder_t(0), &low, &high, cmp_lt}, {srtorder_t(7), &high, &low, cmp_gt},
        {so_descending, &high, &low, cmp_lt}, {so_descending, &low, &low, cmp_eq},
    };
    for (const auto& c : cases)
        EXPECT_EQ(d.testelts(c.order, c.a, c.b).getcmp(), c.want) << "order " << int(c.order);
    // The variants taking values follow the same rule: low against high is cmp_lt, which
    // descending order turns into cmp_gt.
    EXPECT_EQ(d.testvalue(so_descending, &low, rvalue_t(&high, tid_tone)).getcmp(), cmp_gt);
    EXPECT_EQ(d.testvalues(so_ascending, rvalue_t(&high, tid_tone), rvalue_t(&low, tid_tone)).getcmp(), cmp_gt);

    tone_t slot = low;
    d.seteltval(&slot, rvalue_t(&high, tid_tone));
    EXPECT_TRUE(slot == high);
    // Resetting a value element restores the sample rather than clearing bytes, in line with
    // memsetable() being false.
    d.zeroelt(&slot);
    EXPECT_TRUE(slot == tone_t::sample());
}

TEST(TelephonyDescriptors, AModemRefusesItsBasesReference)
{
    const curator_t& d = curator_t::lookup(tid_vmodem);
    alignas(vmodem_t) unsigned char slot[sizeof(vmodem_t)];
    d.ctorelt(slot);
    const linedev_t& base = linedev_t::sample();
    // A vmodem_t is a linedev_t but not the reverse, so a plain linedev_t cannot be assigned to a
    // modem element. The type check comes before any change, and the slot still equals the sample
    // it was built as.
    EXPECT_EQ(codeof([&] { d.seteltval(slot, rvalue_t(&base, tid_linedev)); }), err::mismatch);
    EXPECT_EQ(d.testelts(so_ascending, slot, &vmodem_t::sample()).getcmp(), cmp_eq) << "left unchanged";
    d.dtorelt(slot);
}

} // namespace brm
