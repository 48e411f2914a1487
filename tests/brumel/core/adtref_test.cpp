// Tests of the shared references and the typed handles over them, on the
// test-only probe classes.
#include "brumel/core/adtref.h"

#include "adtref_probe.h"
#include "brumel/text/adtdte.h"
#include "brumel/containers/adttpl.h"
#include "brumel/core/adtuni.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace brm {

using SharedReference = Probes;

// Nil is asked twice over: queries, and accessors called with true, give a neutral answer, while
// the table below runs the accessors that must raise. The code tells the path taken: a writable
// access raises nilhandle, a constant one handlecheck, and a failed test of the type mismatch.
TEST_F(SharedReference, NilAnswersQueriesAndRaisesOnAccess)
{
    probe_p nil;
    // The same handle seen as constant, so that the conversions and the arrow pick their constant
    // overloads. That choice alone turns nilhandle into handlecheck in the table.
    const probe_p& cnil = nil;
    EXPECT_EQ(nil.getrefc(), 0u);
    EXPECT_EQ(nil.getsubt(), tid_none);
    EXPECT_EQ(nil.getsupt(), tid_none);
    EXPECT_TRUE(nil.isaliased()) << "nil counts as aliased";
    EXPECT_TRUE(nil.hashandle(nullptr));
    EXPECT_FALSE(nil.hasbase(tid_probe, true));
    EXPECT_FALSE(nil.hasbase(tid_probe, false));
    // With true the accessor answers null for nil; the same call with false is in the table and
    // raises nilhandle.
    EXPECT_EQ(nil.getobjptr(true), nullptr);
    EXPECT_EQ(cnil.getobjhdl(true), nullptr);
    EXPECT_EQ(probe_p::compare(nil, probe_p()).getcmp(), cmp_eq);
    EXPECT_EQ(&probe_p::sample(), &probe_p::sample()) << "one shared nil sample";
    EXPECT_TRUE(probe_p::sample().isnil());

    const probe_t value(1);
    const struct {
        const char* why;
        std::function<void()> op;
        xword_t code;
    } cases[] = {
        {"getrvalue", [&] { nil.getrvalue(); }, err::nilhandle},
        {"getlvalue", [&] { nil.getlvalue(); }, err::nilhandle},
        {"chkisnotnil", [&] { nil.chkisnotnil(); }, err::nilhandle},
        {"awaitlock", [&] { nil.awaitlock(); }, err::nilhandle},
        {"getobjptr", [&] { nil.getobjptr(false); }, err::nilhandle},
        {"getobjref", [&] { nil.getobjref(); }, err::nilhandle},
        {"writable conversion", [&] { [[maybe_unused]] probe_t& r = nil; }, err::nilhandle},
        {"writable arrow", [&] { nil->value = 1; }, err::nilhandle},
        {"getobjhdl", [&] { cnil.getobjhdl(false); }, err::handlecheck},
        {"getobj", [&] { cnil.getobj(); }, err::handlecheck},
        {"constant conversion", [&] { [[maybe_unused]] const probe_t& r = cnil; }, err::handlecheck},
        {"constant pointer", [&] { [[maybe_unused]] const probe_t* p = cnil; }, err::handlecheck},
        {"constant arrow", [&] { [[maybe_unused]] int32_t v = cnil->value; }, err::handlecheck},
        {"chkhashandle of an object", [&] { nil.chkhashandle(&value); }, err::handlecheck},
        {"chkhasbase", [&] { nil.chkhasbase(tid_probe, true); }, err::mismatch},
        {"chkisnil on a non-nil handle", [&] { probe_p(value, false).chkisnil(); }, err::nilhandle},
    };
    // A case that raises nothing fails too, since the code expected is that of an error in each
    // row.
    for (const auto& c : cases)
        EXPECT_EQ(codeof(c.op), c.code) << c.why;
}

// Copy on write, run once per alias flag. Without the flag the write through b first moves b to a
// block of its own, so a keeps 5 and both counts fall from 2 to 1. With it the write goes to the
// common instance, so a reads 9 and the count stays 2.
TEST_F(SharedReference, WriteOnASharedBlockCopiesUnlessAliased)
{
    const struct {
        bool alias;
        bool shared_after; // the writer still shares the original's instance
    } cases[] = {{false, false}, {true, true}};
    for (const auto& c : cases) {
        const probe_p a(probe_t(5), c.alias);
        probe_p b(a);
        ASSERT_EQ(a.getrefc(), 2u);
        // Taken through the constant handle a, so asking for the address does not itself split the
        // block. It serves only to tell whether b still has the same instance.
        const void* before = a.getobjhdl(false);
        EXPECT_EQ(b.getobjhdl(false), before) << "a copy shares the instance";
        // b is not constant, so even this arrow is the writable one; the decision to copy is made
        // here, before the number is stored.
        b->value = 9;
        EXPECT_EQ(b.getobjhdl(false) == before, c.shared_after) << "alias " << c.alias;
        EXPECT_EQ(a->value, c.alias ? 9 : 5) << "alias " << c.alias;
        // Reading through b takes the writable arrow again, but b now is the sole holder or is
        // aliased, so no second copy is made and the counts below still hold.
        EXPECT_EQ(b->value, 9);
        EXPECT_EQ(a.getrefc(), c.alias ? 2u : 1u);
        EXPECT_EQ(b.getrefc(), c.alias ? 2u : 1u);
        EXPECT_EQ(a.getsubt(), tid_probe);
        EXPECT_EQ(b.isaliased(), c.alias) << "the private copy keeps the flags";
    }
}

TEST_F(SharedReference, HandleHoldsACopyOfTheValueItWasMadeFrom)
{
    probe_t value(3);
    const probe_p h(value, false);
    // The source changes after the handle was made. A handle that merely pointed at the source
    // would now read 4.
    value.value = 4;
    EXPECT_EQ(h->value, 3);
    EXPECT_FALSE(h.hashandle(&value));
    EXPECT_TRUE(h.hashandle(h.getobjhdl(false)));
}

// An assignment of a value has two ways: overwrite the instance in place, or take a new block. The
// address of the instance, the counts and the value seen by another holder show which one was
// taken.
TEST_F(SharedReference, AssigningAValueReusesOnlyASoleBlockOfTheSameIds)
{
    // A sole holder of a block of the same ids assigns in place.
    probe_p sole(probe_t(1), false);
    const void* at = sole.getobjhdl(false);
    sole = probe_t(2);
    // One holder and ids 3400/3400 on both sides, so the instance is overwritten and its address
    // stays the same.
    EXPECT_EQ(sole.getobjhdl(false), at);
    EXPECT_EQ(sole->value, 2);
    EXPECT_FALSE(sole.isaliased());

    // A shared block, even aliased, is left to the other holders.
    probe_p first(probe_t(1), true);
    const probe_p other(first);
    first = probe_t(2);
    EXPECT_EQ(other->value, 1);
    EXPECT_EQ(first->value, 2);
    // The assignment gave up the share of first, so other is left as the sole holder of the old
    // block with the value 1. This differs from a write through the arrow, which an aliased block
    // passes on to its holders.
    EXPECT_EQ(other.getrefc(), 1u);
    EXPECT_TRUE(first.isaliased()) << "the alias state stays";

    // A nil handle counts as aliased, and so does the block it gets.
    probe_p fromnil;
    fromnil = probe_t(7);
    EXPECT_TRUE(fromnil.isaliased());
    EXPECT_FALSE(probe_p(probe_t(7), false).isaliased());

    // A value of a derived class: a new block with its dynamic type.
    sole = probed_t(5, 6);
    // The dynamic id 3401 comes from the value, the static id 3400 from the class of the handle.
    // The old block had 3400 for both, so it could not take this value although sole was its only
    // holder.
    EXPECT_EQ(sole.getsubt(), tid_probed);
    EXPECT_EQ(sole.getsupt(), tid_probe);
}

TEST_F(SharedReference, AssigningAValueFromTheHandlesOwnInstanceCopiesItFirst)
{
    // The only holder of a block made for the base: the value lives in the
    // instance that the assignment replaces.
    probed_p derived = probed_p::downcast(probe_p(probed_t(8, 9), false), false);
    // The downcast shares the block and leaves its ids at static 3400, dynamic 3401. A probed_t
    // assigned to a probed_p needs 3401 for both, so the block has to be replaced even with one
    // holder, which is the case this test needs.
    ASSERT_EQ(derived.getsupt(), tid_probe);
    ASSERT_EQ(derived.getrefc(), 1u);
    const int before = probe_t::live;
    // The right side refers to the instance inside the handle's own block. If the block were
    // released before the value is copied, the copy would read a destroyed object.
    derived = *derived;
    EXPECT_EQ(derived.getsupt(), tid_probed);
    EXPECT_EQ(derived->value, 8);
    EXPECT_EQ(derived->extra, 9);
    // One instance is made and one destroyed, so the balance is zero. A leak would show as one
    // more, a second destruction as one less.
    EXPECT_EQ(probe_t::live, before) << "the old instance is gone, the new one lives";
}

// A downcast is judged by the dynamic id of the block, an upcast by the static one. Here they
// differ, 3401 and 3400, so probed_p::downcast succeeds where probed_p::upcast of the same source
// does not.
TEST_F(SharedReference, CastsFollowTheBaseChains)
{
    // Made for probe_t from a probed_t: static 3400, dynamic 3401.
    const probe_p source(probed_t(1, 2), false);
    ASSERT_EQ(source.getsupt(), tid_probe);
    ASSERT_EQ(source.getsubt(), tid_probed);
    const probe_p nil;

    enum outcome { shares, nilresult, raises };
    const struct {
        const char* why;
        // The result is held as ref_t so that casts to different handle classes fit in one table;
        // the argument selects between a nil result and a raise.
        std::function<ref_t(bool nothrow)> cast;
        outcome result;
    } cases[] = {
        {"downcast to the dynamic type", [&](bool n) { return probed_p::downcast(source, n); }, shares},
        {"upcast to the static type", [&](bool n) { return probe_p::upcast(source, n); }, shares},
        {"downcast to the static type", [&](bool n) { return probe_p::downcast(source, n); }, shares},
        {"upcast to a type below the static one", [&](bool n) { return probed_p::upcast(source, n); }, nilresult},
        {"downcast to an unrelated type", [&](bool n) { return mute_p::downcast(source, n); }, nilresult},
        {"upcast of nil", [&](bool n) { return probe_p::upcast(nil, n); }, nilresult},
    };
    for (const auto& c : cases) {
        // Read anew for each case, so a share left behind by one cast is reported there and not
        // carried into the next.
        const xword_t refs = source.getrefc();
        if (c.result == shares) {
            const ref_t r = c.cast(false);
            EXPECT_TRUE(r.hashandle(source.getobjhdl(false))) << c.why;
            EXPECT_EQ(r.getsupt(), tid_probe) << c.why << ": the block keeps its ids";
            // The result r holds one more share on the same block. It ends with this scope, so the
            // count is back at 1 for the next case.
            EXPECT_EQ(source.getrefc(), refs + 1) << c.why;
            continue;
        }
        // A refused cast is tried in both modes: nil with true, mismatch with false. Neither may
        // leave a share on the source.
        EXPECT_TRUE(c.cast(true).isnil()) << c.why;
        EXPECT_EQ(codeof([&] { c.cast(false); }), err::mismatch) << c.why;
        EXPECT_EQ(source.getrefc(), refs) << c.why;
    }

    // The constructor from a reference tests the static type.
    EXPECT_EQ(probe_p(static_cast<const ref_t&>(source)).getrefc(), 2u);
    // Refused although the instance is a probed_t and the downcast above accepts it, because this
    // constructor looks at the static id, 3400. The cast to ref_t picks that constructor. Nil is
    // refused in the same way on the next line.
    EXPECT_EQ(codeof([&] { probed_p p(static_cast<const ref_t&>(source)); }), err::mismatch);
    EXPECT_EQ(codeof([&] { probe_p p(static_cast<const ref_t&>(nil)); }), err::mismatch);
    EXPECT_EQ(source.getrefc(), 1u) << "a refused construction keeps no share";
}

// The keys are taken in turn, and a later one counts only when the earlier ones are equal. The
// values are picked to point the other way from the ids, so a comparison that looked at values too
// early would give the wrong sign.
TEST_F(SharedReference, ComparisonOrdersNilThenStaticThenDynamicIdsThenValues)
{
    const probe_p nil;
    const probe_p one(probe_t(1), false);
    const probe_p two(probe_t(2), false);
    // Its number 0 is below the 2 it is compared with, yet it must come out greater, because the
    // dynamic id 3401 is above 3400. The handle derived does the same for the static id.
    const probe_p based(probed_t(0, 0), false);  // static 3400, dynamic 3401
    const probed_p derived(probed_t(0, 0), false); // static 3401
    const mute_p mute(mute_t(), false);
    const struct {
        const char* why;
        // The members are references, and some rows bind them to temporary handles. Brace
        // initialization of this plain struct extends the life of those temporaries to that of the
        // table; a constructor taking the references would leave them dangling.
        const ref_t& a;
        const ref_t& b;
        cmp_t expected;
    } cases[] = {
        {"two nils are equal", nil, nil, cmp_eq},
        {"nil is less", nil, one, cmp_lt},
        {"non-nil is greater than nil", one, nil, cmp_gt},
        {"same ids: by value", one, two, cmp_lt},
        {"same ids: equal values", two, probe_p(probe_t(2), true), cmp_eq},
        {"static ids first, whatever the values", derived, two, cmp_gt},
        {"then the dynamic ids", based, two, cmp_gt},
        {"a type that is not comparable", mute, mute_p(mute), cmp_nd},
    };
    // The member and the static function must agree on each pair. The pair with equal values
    // differs in the alias flag, which therefore does not count, and the mute pair shares one
    // block and still is not comparable.
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.comparewith(c.b).getcmp(), c.expected) << c.why;
        EXPECT_EQ(ref_t::compare(c.a, c.b).getcmp(), c.expected) << c.why;
    }
}

// Four words of four bytes in the byte order of the buffer: dynamic id, static id, flags, then
// what the instance writes itself. 3400 is 0x0D48. The order is pinned byte by byte, since a
// change of it would make stored data unreadable.
TEST_F(SharedReference, SerializedFormIsIdsFlagsThenTheInstance)
{
    const probe_p alias(probe_t(0x01020304), true);
    packetbuf_t buf(bo_big);
    ASSERT_TRUE(alias.serialize(buf, true));
    const std::vector<word1_t> form = {
        0x00, 0x00, 0x0D, 0x48, // dynamic type id 3400
        0x00, 0x00, 0x0D, 0x48, // static type id 3400
        0x00, 0x00, 0x00, 0x01, // flags: alias
        0x01, 0x02, 0x03, 0x04, // the probe's number
    };
    EXPECT_EQ(bytesof(buf), form);

    // Starts with another value and without the alias flag, so each check after the read shows
    // something taken from the buffer.
    probe_p back(probe_t(9), false);
    xword_t pos = 0;
    ASSERT_TRUE(back.deserialize(buf, pos));
    EXPECT_EQ(pos, 16u);
    EXPECT_EQ(back.getsubt(), tid_probe);
    EXPECT_EQ(back.getsupt(), tid_probe);
    EXPECT_TRUE(back.isaliased());
    EXPECT_EQ(back->value, 0x01020304);
    EXPECT_NE(back.getobjhdl(false), alias.getobjhdl(false));

    // A nil handle is four zero bytes and reads back nil.
    packetbuf_t nilbuf(bo_little);
    // The id word alone tells nil: no static id and no flags follow it, hence 4 bytes and not 12.
    // Zero reads the same in either byte order.
    ASSERT_TRUE(probe_p().serialize(nilbuf, true));
    EXPECT_EQ(bytesof(nilbuf), std::vector<word1_t>(4, 0));
    pos = 0;
    ASSERT_TRUE(back.deserialize(nilbuf, pos));
    EXPECT_TRUE(back.isnil());
    EXPECT_EQ(pos, 4u);

    // The auto-lock bit and bits without meaning travel with the block, and
    // a derived instance keeps its ids.
    const std::vector<word1_t> derived = {
        0x00, 0x00, 0x0D, 0x49, // dynamic type id 3401
        0x00, 0x00, 0x0D, 0x48, // static type id 3400
        0x80, 0x00, 0x00, 0x02, // flags: auto-lock and bit 31
        0x00, 0x00, 0x00, 0x07, // number
        0x00, 0x00, 0x00, 0x08, // extra
    };
    pos = 0;
    ASSERT_TRUE(back.deserialize(bigbuf(derived), pos));
    EXPECT_EQ(back.getsubt(), tid_probed);
    // The flags word 0x80000002 has bit 0 clear, and bit 0 is the alias flag, as the first form
    // showed.
    EXPECT_FALSE(back.isaliased());
    EXPECT_EQ(back.getrefc(), 1u);
    {
        const probe_p copy(back);
        EXPECT_EQ(back.getrefc(), 2u) << "counted under the guard";
    }
    packetbuf_t again(bo_big);
    ASSERT_TRUE(back.serialize(again, true));
    // The bytes match in full, so bit 31 was kept through reading and writing, and the copy made
    // and dropped meanwhile did not alter the flags.
    EXPECT_EQ(bytesof(again), derived);
}

// Two kinds of refusal: append false answers false, a class that is not serializable raises
// notserial. The check on the bytes shows that neither leaves a half-written header of ids and
// flags in the buffer.
TEST_F(SharedReference, WritingRefusesWithoutChangingTheBuffer)
{
    packetbuf_t buf(bo_big);
    ASSERT_TRUE(probe_p(probe_t(1), false).serialize(buf, true));
    const std::vector<word1_t> before = bytesof(buf);
    EXPECT_FALSE(probe_p(probe_t(2), false).serialize(buf, false)) << "append false writes nothing";
    EXPECT_FALSE(probe_p().serialize(buf, false));
    EXPECT_EQ(codeof([&] { mute_p(mute_t(), false).serialize(buf, true); }), err::notserial);
    EXPECT_EQ(bytesof(buf), before);
    // Nil has no instance to ask, so the class of the handle does not matter. It stands after the
    // comparison of the bytes because it does add to the buffer.
    EXPECT_TRUE(mute_p().serialize(buf, true)) << "a nil handle of any class writes";
}

// Input that ends too soon answers false, while input whose ids are complete but unusable raises.
// In both cases the handle ends nil. The ids used are 0x0D48 to 0x0D4B, that is 3400 to 3403, the
// last registered by nothing.
TEST_F(SharedReference, ReadingTrustsNothing)
{
    const struct {
        const char* why;
        std::vector<word1_t> bytes;
        xword_t code; // 0: answers false
    } cases[] = {
        {"empty buffer", {}, 0},
        {"dynamic id cut short", {0x00, 0x00, 0x0D}, 0},
        {"no static id", {0x00, 0x00, 0x0D, 0x48}, 0},
        {"no flags", {0x00, 0x00, 0x0D, 0x48, 0x00, 0x00, 0x0D, 0x48}, 0},
        {"instance cut short", {0x00, 0x00, 0x0D, 0x48, 0x00, 0x00, 0x0D, 0x48, 0, 0, 0, 0, 0x01, 0x02}, 0},
        {"unregistered dynamic type", {0x00, 0x00, 0x0D, 0x4B, 0x00, 0x00, 0x0D, 0x4B, 0, 0, 0, 0}, err::unregistered},
        {"static type below the dynamic one",
         {0x00, 0x00, 0x0D, 0x48, 0x00, 0x00, 0x0D, 0x49, 0, 0, 0, 0, 0, 0, 0, 1},
         err::mismatch},
        {"unrelated static type",
         {0x00, 0x00, 0x0D, 0x48, 0x00, 0x00, 0x0D, 0x4A, 0, 0, 0, 0, 0, 0, 0, 1},
         err::mismatch},
        {"unregistered static type",
         {0x00, 0x00, 0x0D, 0x48, 0x00, 0x00, 0x0D, 0x4B, 0, 0, 0, 0, 0, 0, 0, 1},
         err::mismatch},
        {"not serializable", {0x00, 0x00, 0x0D, 0x4A, 0x00, 0x00, 0x0D, 0x4A, 0, 0, 0, 0}, err::notserial},
    };
    const int live = probe_t::live;
    for (const auto& c : cases) {
        // Not nil at the start, so the check for nil below shows that the old block is given up
        // even when the read fails.
        probe_p h(probe_t(1), false);
        const packetbuf_t buf = bigbuf(c.bytes);
        xword_t pos = 0;
        bool ok = true;
        // When the read raises, ok keeps its initial true; that is why it is looked at only for
        // the cases with code 0.
        const xword_t code = codeof([&] { ok = h.deserialize(buf, pos); });
        EXPECT_EQ(code, c.code) << c.why;
        if (c.code == 0) {
            EXPECT_FALSE(ok) << c.why;
        }
        EXPECT_TRUE(h.isnil()) << c.why;
    }
    EXPECT_EQ(probe_t::live, live) << "nothing half-built is left behind";
}

TEST_F(SharedReference, TypedHandleRefusesAnInstanceOfAnotherClass)
{
    // Two records in one buffer, 16 bytes for the probe_t and 20 for the probed_t, read one after
    // the other through the same position.
    packetbuf_t buf(bo_big);
    ASSERT_TRUE(probe_p(probe_t(1), false).serialize(buf, true));
    ASSERT_TRUE(probe_p(probed_t(2, 3), false).serialize(buf, true));
    probed_p derived(probed_t(4, 5), false);
    xword_t pos = 0;
    // The record is read to its end before the class is refused: pos then stands at 16, and the
    // next call goes on with the second record without resetting it.
    EXPECT_EQ(codeof([&] { derived.deserialize(buf, pos); }), err::mismatch) << "a probe_t is not a probed_t";
    EXPECT_TRUE(derived.isnil());
    // The static id of this record is 3400, below the class of the handle. Reading goes by the
    // dynamic id, 3401, unlike the constructor from a reference.
    EXPECT_TRUE(derived.deserialize(buf, pos)) << "a probed_t made for probe_t is";
    EXPECT_EQ(derived->extra, 3);
    ref_t untyped;
    pos = 0;
    EXPECT_TRUE(untyped.deserialize(buf, pos)) << "ref_t takes any registered instance";
    EXPECT_EQ(untyped.getsubt(), tid_probe);
}

TEST_F(SharedReference, NestingOfReferencesIsBounded)
{
    // A reference whose instance is a reference, n deep, the innermost nil.
    const auto nested = [](xword_t n) {
        // Each level adds 12 bytes, the id 95 (0x5F) twice and zero flags, and the nil inside adds
        // 4, so n levels take 12 * n + 4 bytes.
        std::vector<word1_t> bytes;
        for (xword_t i = 0; i < n; ++i)
            bytes.insert(bytes.end(), {0x00, 0x00, 0x00, 0x5F, 0x00, 0x00, 0x00, 0x5F, 0, 0, 0, 0});
        bytes.insert(bytes.end(), {0, 0, 0, 0});
        return bytes;
    };
    ref_t r;
    xword_t pos = 0;
    // One level below the limit is read and one above it is refused; the result at exactly
    // maxdepth is not pinned here.
    const packetbuf_t shallow = bigbuf(nested(ref_t::maxdepth - 1));
    EXPECT_TRUE(r.deserialize(shallow, pos));
    EXPECT_EQ(pos, shallow.getsize());
    packetbuf_t written(bo_big);
    EXPECT_TRUE(r.serialize(written, true));
    EXPECT_EQ(bytesof(written), bytesof(shallow));

    pos = 0;
    // Too deep a nesting answers false, like input cut short, and does not raise as a wrong id
    // does.
    EXPECT_FALSE(r.deserialize(bigbuf(nested(ref_t::maxdepth + 1)), pos));
    EXPECT_TRUE(r.isnil());
}

TEST_F(SharedReference, DetachGivesAPrivateBlockAndStopsAtACycle)
{
    // An aliased block shares writes among its holders until one detaches.
    const probe_p a(probe_t(5), true);
    probe_p b(a);
    // A write through an aliased handle never splits the block, so this call is the way to a
    // private instance. The alias flag is copied too, but with one holder it has no effect on a.
    b.detach();
    EXPECT_EQ(a.getrefc(), 1u);
    EXPECT_EQ(b.getrefc(), 1u);
    EXPECT_TRUE(b.isaliased()) << "the private block keeps the flags";
    EXPECT_NE(b.getobjhdl(false), a.getobjhdl(false));
    b->value = 9;
    EXPECT_EQ(a->value, 5);
    const void* own = b.getobjhdl(false);
    b.detach();
    EXPECT_EQ(b.getobjhdl(false), own) << "a sole holder keeps its block";
    probe_p nil;
    nil.detach();
    EXPECT_TRUE(nil.isnil());

    // An aliased block whose instance holds a handle on the block itself:
    // each level of the detach meets the block again, until the nesting
    // bound stops it.
    union_p loop(union_t(), true);
    loop->setvalue(loop);
    // The two shares are loop itself and the handle inside the union. The block is aliased, so
    // setvalue worked on the common instance; a copy made on write would have closed no cycle.
    ASSERT_EQ(loop.getrefc(), 2u);
    union_p twin(loop);
    EXPECT_EQ(codeof([&] { twin.detach(); }), err::bounds);
    EXPECT_EQ(loop.getrefc(), 3u) << "the innermost copy reached still holds the block";
    // The cycle must be broken by hand: while the instance holds its own block, the count cannot
    // reach zero. Emptying the union drops that share, and deinit then drops the chain of copies
    // made by the failed detach, leaving loop alone.
    loop->destroy();
    twin.deinit();
    EXPECT_EQ(loop.getrefc(), 1u) << "the cycle ended, every copy made on the way is gone";
}

// Works on the bare block, without handles. The guard is taken and then trashed, so hold and
// release cannot lock it; the count must go 1, 2, 1 and to zero all the same, or the instance
// would leak.
TEST_F(SharedReference, CountOfAnAutoLockBlockChangesAlsoWhenItsGuardFails)
{
    const probe_t value(1);
    const int live = probe_t::live;
    refimpl_t* block = refimpl_t::make(&value, tid_probe, tid_probe, refimpl_t::flag_autolock);
    ASSERT_TRUE(block->getcounter().awaitlock());
    ASSERT_TRUE(block->getcounter().trash());
    refimpl_t* second = block;
    refimpl_t::hold(second);
    EXPECT_EQ(block->getcounter().echo(false), 2u);
    refimpl_t::release(second);
    // Release also clears the pointer it was given. The block lives on here, since the first share
    // is still held through the other pointer.
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(block->getcounter().echo(false), 1u);
    refimpl_t::release(block);
    EXPECT_EQ(probe_t::live, live) << "the last release destroyed the instance";
}

// Four threads take and drop two shares 5000 times each, 40000 in all, on one block. A single lost
// update would leave the count off 1, or destroy the instance while shared still holds it.
TEST_F(SharedReference, CopiesMadeAndDroppedOnManyThreadsKeepTheCount)
{
    const probe_p shared(probe_t(1), false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                const probe_p copy(shared);
                const ref_t again(copy);
            }
        });
    // All threads must have ended before the count is read, and before shared goes, because they
    // reach it by reference.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(shared.getrefc(), 1u);
}

// The guard belongs to the block, so a lock taken through a keeps out a user of b. The attempts
// are made on other threads because the holder's own thread is let in again, as the nested lock
// shows.
TEST_F(SharedReference, GuardOfTheBlockIsSharedByItsHolders)
{
    const probe_p a(probe_t(1), true);
    const probe_p b(a);
    ASSERT_TRUE(a.awaitlock());
    bool other = true;
    std::thread([&] { other = b.trylock(); }).join();
    EXPECT_FALSE(other);
    // Set back to true before the timed attempt, so that the false checked afterwards comes from
    // that call and not from the previous one.
    other = true;
    std::thread([&] { other = b.awaitlock(period_t(10, iv_millisecond)); }).join();
    EXPECT_FALSE(other) << "the limit runs out";
    EXPECT_TRUE(b.trylock()) << "the same thread nests";
    // Two unlocks, one through each handle, match the nested trylock and the first awaitlock. With
    // one missing, the last thread would find the guard still taken.
    EXPECT_TRUE(b.unlock());
    EXPECT_TRUE(a.unlock());
    std::thread([&] {
        // The thread that got the guard gives it back itself. The result is read after join, so
        // the two threads do not touch other at once.
        other = b.trylock();
        b.unlock();
    }).join();
    EXPECT_TRUE(other);
}

} // namespace brm
