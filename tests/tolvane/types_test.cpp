// Tests of the main program's types: each class's value and handle
// descriptors, as the type table makes them, and handles made through the
// registry.
#include "tolvane/engine.h"
#include "tolvane/phone.h"
#include "tolvane/session.h"
#include "tolvane/updater.h"
#include "tolvane/user.h"

#include "support/common.h"
#include "support/threads.h"

#include "brumel/sync/adtmqu.h"

#include <gtest/gtest.h>

#include <new>

namespace tolvane {
namespace {

using brm::plain;
using brm::rvalue_t;

// A handle of type P (of value class T) made by the registry, then one in
// a slot of the handle descriptor filled from it and emptied again.
template <class P, class T>
void handlethroughregistry()
{
    const brm::curator_t& value = brm::curator_t::lookup(T::getdt());
    const brm::curator_t& handle = brm::curator_t::lookup(P::getdt());
    const brm::ref_t made = value.makeinstance(false);
    ASSERT_FALSE(made.isnil());
    EXPECT_EQ(made.getsubt(), T::getdt());
    const P filled(made);
    ASSERT_EQ(handle.geteltsz(), sizeof(P));
    alignas(P) brm::word1_t slot[sizeof(P)];
    handle.ctorelt(slot);
    const P& held = *std::launder(reinterpret_cast<const P*>(slot));
    EXPECT_TRUE(held.isnil());
    handle.seteltval(slot, rvalue_t(filled));
    ASSERT_FALSE(held.isnil());
    EXPECT_EQ(held.getobj().getvt(), T::getdt());
    EXPECT_TRUE(handle.testelts(brm::so_ascending, slot, slot).nd());
    brm::packetbuf_t pb(brm::bo_big, true);
    EXPECT_FALSE(handle.serialize(pb, handle.geteltval(slot), true));
    EXPECT_EQ(pb.getsize(), 0u);
    handle.zeroelt(slot);
    EXPECT_TRUE(held.isnil());
    handle.dtorelt(slot);
}

// The program's rows have their descriptors and handles from the type table
// alone: the name "ST", their bases, no trait, no order, no byte form.
TEST(ProgramTypes, DescriptorsAndHandlesComeFromTheTable)
{
    struct row_s {
        brm::typeid_t id;
        brm::typeid_t base;
        rvalue_t sample;
    };
    const row_s rows[] = {
        {brm::tid_user, brm::tid_none, rvalue_t(user_t::sample())},
        {brm::tid_phoneclient, brm::tid_pump, rvalue_t(phoneclient_t::sample())},
        {brm::tid_searchengine, brm::tid_pump, rvalue_t(searchengine_t::sample())},
        {brm::tid_resultset, brm::tid_none, rvalue_t(resultset_t::sample())},
        {brm::tid_updater, brm::tid_pump, rvalue_t(updater_t::sample())},
        {brm::tid_session, brm::tid_pump, rvalue_t(session_t::sample())},
    };
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.id);
        const brm::curator_t& value = brm::curator_t::lookup(r.id);
        const brm::curator_t& handle = brm::curator_t::lookup(brm::typeid_t(r.id + brm::tid_apphandleshift));
        EXPECT_EQ(handle.gettypeid(), r.id + 256);
        for (const brm::curator_t* d : {&value, &handle}) {
            EXPECT_EQ(plain(d->gettypename()), "ST");
            EXPECT_FALSE(d->memsetable());
            EXPECT_FALSE(d->comparable());
            EXPECT_FALSE(d->serializable());
        }
        EXPECT_EQ(value.getbt(0), r.base);
        EXPECT_EQ(handle.getbt(0), brm::tid_ref);
        brm::packetbuf_t pb(brm::bo_big, true);
        EXPECT_FALSE(value.serialize(pb, r.sample, true));
        EXPECT_TRUE(value.testvalues(brm::so_ascending, r.sample, r.sample).nd());
    }
    handlethroughregistry<user_p, user_t>();
    handlethroughregistry<phoneclient_p, phoneclient_t>();
    handlethroughregistry<searchengine_p, searchengine_t>();
    handlethroughregistry<resultset_p, resultset_t>();
    handlethroughregistry<updater_p, updater_t>();
    handlethroughregistry<session_p, session_t>();
}

// The server keeps its sessions as handles: slots of session handles made,
// shared and released through the handle descriptor alone, a queue of them
// carried through the registry, and no instance made by a handle
// descriptor.
TEST(ProgramTypes, SessionHandlesThroughTheRegistry)
{
    brm::asthread([] {
        const brm::curator_t& d = brm::curator_t::lookup(brm::tid_session_p);
        const session_p one(session_t(), true);
        alignas(session_p) brm::word1_t a[sizeof(session_p)], b[sizeof(session_p)];
        d.ctorelt(a);
        d.ctorelt(b);
        const session_p& first = *std::launder(reinterpret_cast<const session_p*>(a));
        const session_p& second = *std::launder(reinterpret_cast<const session_p*>(b));
        EXPECT_TRUE(first.isnil());
        d.seteltval(a, rvalue_t(one));
        d.asgnelt(b, a);
        EXPECT_EQ(second.getobjhdl(true), one.getobjhdl(true)) << "the same session, shared";
        d.dtorelt(a);
        d.dtorelt(b);

        brm::mqueue_t queue(brm::tid_session_p, brm::string_t());
        ASSERT_TRUE(queue.enqueue(rvalue_t(one), true));
        ASSERT_TRUE(queue.enqueue(rvalue_t(session_p()), true));
        session_p got;
        ASSERT_TRUE(queue.dequeue(brm::lvalue_t(got), true));
        ASSERT_FALSE(got.isnil());
        EXPECT_EQ(got->getvt(), brm::tid_session);
        ASSERT_TRUE(queue.dequeue(brm::lvalue_t(got), true));
        EXPECT_TRUE(got.isnil());
        EXPECT_FALSE(queue.dequeue(brm::lvalue_t(got), true));
        EXPECT_EQ(brm::codeof([&] { d.makeinstance(false); }), 0x80000054u);
    });
}

} // namespace
} // namespace tolvane
