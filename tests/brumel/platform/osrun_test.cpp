// Tests of the platform runtime: the library's load and unload (the
// descriptors it registers and revokes, the checks that refuse a load) and
// the signal queue fed by console control signals.
#include "brumel/platform/osrun.h"

#include "brumel/core/adtddt.h"
#include "brumel/containers/adttpl.h"
#include "brumel/core/adtuni.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>
#include <vector>

namespace brm {
namespace {

// The ids the library registers at load, in the designed order: each built
// framework row of the table, its value id and then its handle id.
std::vector<typeid_t> loadorder()
{
    // UnloadRevokesInExactReverseOrder compares against this sequence element by element, so the
    // order of the pushes matters as much as the ids themselves.
    std::vector<typeid_t> ids;
    for (const typerow_t& row : typetable)
        if (row.built && !row.isapp()) {
            ids.push_back(row.id);
            ids.push_back(row.hid);
        }
    return ids;
}

// The ids of the table that the library must not register: the rows not
// built yet and every application row.
std::vector<typeid_t> unloadedids()
{
    // The condition is the exact negation of the one in loadorder, so each row of the table falls
    // into one of the two lists and none into both.
    std::vector<typeid_t> ids;
    for (const typerow_t& row : typetable)
        if (!row.built || row.isapp()) {
            ids.push_back(row.id);
            ids.push_back(row.hid);
        }
    return ids;
}

// Withdraws the library's descriptors for one test and loads the library
// again at its end, with the system's own probe, whatever the test did.
class ReloadTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The probe goes back first because the attach below consults it. A test that stopped
        // halfway may have left one that refuses the load, and every later test needs the
        // descriptors.
        detail::loadprobe() = detail::systemprobe();
        EXPECT_TRUE(libentry(entry_processattach));
        for (typeid_t t : loadorder())
            EXPECT_TRUE(curator_t::isvalid(t)) << t;
    }
};

using LibraryLoad = ReloadTest;

TEST(LibraryLoaded, EveryBuiltRowAndItsHandleLookUpAndNothingElse)
{
    for (typeid_t t : loadorder()) {
        ASSERT_TRUE(curator_t::isvalid(t)) << t;
        EXPECT_EQ(curator_t::lookup(t).gettypeid(), t);
    }
    std::vector<typeid_t> absent = unloadedids();
    // These two ids are tested in addition to those taken from the table's rows.
    absent.push_back(typeid_t(18));
    absent.push_back(typeid_t(3025));
    for (typeid_t t : absent) {
        EXPECT_FALSE(curator_t::isvalid(t)) << t;
        EXPECT_EQ(codeof([&] { curator_t::lookup(t); }), err::unregistered) << t;
    }
}

TEST(LibraryLoaded, SecondDescriptorForABuiltInIdIsRefused)
{
    // Constructing a descriptor is what registers it, so the second one for an id must throw. The
    // validity checks afterwards show that the failed construction did not take the first
    // registration with it.
    EXPECT_EQ(codeof([] { typed_tt<tid_bool1> again; }), err::already);
    EXPECT_EQ(codeof([] { typed_pp<tid_string> again; }), err::already);
    EXPECT_TRUE(curator_t::isvalid(tid_bool1));
    EXPECT_TRUE(curator_t::isvalid(tid_string_p));
}

TEST_F(LibraryLoad, RefusedLoadRegistersNothing)
{
    struct probecase {
        xword_t (*pagesize)();
        word2_t (*sockversion)();
        const char* why;
    };
    // Each row spoils one of the two values and keeps the other acceptable, so a refusal can be
    // put down to that value. The sockets version has its major number in the low byte and its
    // minor in the high byte: 0x0102 is 2.1, and the accepted 0x0202 is 2.2.
    const probecase cases[] = {
        {[] { return xword_t(8192); }, [] { return word2_t(0x0202); }, "page size 8192"},
        {[] { return xword_t(16384); }, [] { return word2_t(0x0202); }, "page size 16384"},
        {[] { return xword_t(4096); }, [] { return word2_t(0x0101); }, "sockets version 1.1"},
        {[] { return xword_t(4096); }, [] { return word2_t(0x0102); }, "sockets version 2.1"},
        {[] { return xword_t(4096); }, [] { return word2_t(0x0002); }, "sockets version 2.0"},
    };
    for (const probecase& c : cases) {
        // The descriptors must be gone before the attempt, or those of the earlier load would
        // still be found by the checks below.
        detail::libwithdraw();
        detail::loadprobe() = {c.pagesize, c.sockversion};
        EXPECT_FALSE(libentry(entry_processattach)) << c.why;
        for (typeid_t t : loadorder())
            EXPECT_FALSE(curator_t::isvalid(t)) << c.why << ": " << t;
        // Loading again with the system's probe shows that a refusal leaves nothing behind that
        // blocks a later load. It also gives the next row a loaded library to withdraw.
        detail::loadprobe() = detail::systemprobe();
        EXPECT_TRUE(libentry(entry_processattach)) << c.why;
    }
}

TEST_F(LibraryLoad, UnloadRevokesInExactReverseOrder)
{
    const std::vector<typeid_t> order = loadorder();
    // With at least two rows, each with a value id and a handle id, the reversed order differs
    // from the load order, and front and back below have elements to name.
    ASSERT_GE(order.size(), 4u);
    struct seen_s {
        std::vector<typeid_t> revoked;
        bool stillthere = true; // the next one to go was registered when its turn came
    } seen;
    // The callback gets its state through the context pointer. It clears the flag if the reported
    // id is still registered, so the test requires that an id is already gone by the time it is
    // reported.
    detail::libwithdraw(
        [](typeid_t t, void* context) {
            auto& s = *static_cast<seen_s*>(context);
            s.revoked.push_back(t);
            if (curator_t::isvalid(t))
                s.stillthere = false;
        },
        &seen);
    // For rows A and B the load gives A, A's handle, B, B's handle, and the unload must give B's
    // handle, B, A's handle, A.
    const std::vector<typeid_t> reversed(order.rbegin(), order.rend());
    EXPECT_EQ(seen.revoked, reversed);
    EXPECT_EQ(seen.revoked.front(), order.back());
    EXPECT_EQ(seen.revoked.back(), tid_bool1);
    EXPECT_TRUE(seen.stillthere);
    for (typeid_t t : order)
        EXPECT_FALSE(curator_t::isvalid(t)) << t;
}

TEST_F(LibraryLoad, ReloadBuildsTheDescriptorsAtTheirAddresses)
{
    // The pointers are kept only to compare addresses and are not followed while the library is
    // withdrawn. Equal addresses afterwards mean that a reference taken before the unload names
    // the rebuilt descriptor.
    const curator_t* string = &curator_t::lookup(tid_string);
    const curator_t* handle = &curator_t::lookup(tid_string_p);
    detail::libwithdraw();
    ASSERT_TRUE(libentry(entry_processattach));
    EXPECT_EQ(&curator_t::lookup(tid_string), string);
    EXPECT_EQ(&curator_t::lookup(tid_string_p), handle);
    // An address alone does not show that an object was built there again, so the names are read
    // through the new descriptors.
    EXPECT_EQ(plain(curator_t::lookup(tid_string).gettypename()), "string_t");
    EXPECT_EQ(plain(curator_t::lookup(tid_string_p).gettypename()), "string_p");
}

TEST(LibraryEntry, ThreadReasonsAndDetachAnswerTrue)
{
    EXPECT_TRUE(libentry(entry_threadattach));
    EXPECT_TRUE(libentry(entry_threaddetach));
    EXPECT_TRUE(libentry(entry_processdetach));
    // Detach unhooked the signals; attach hooks them again and builds
    // nothing twice.
    EXPECT_TRUE(libentry(entry_processattach));
    // The descriptors must be valid after the detach and attach pair, since the tests that follow
    // look them up.
    for (typeid_t t : loadorder())
        EXPECT_TRUE(curator_t::isvalid(t)) << t;
}

TEST(NamedObjects, OneNameBindsToTheFirstItemOfItsType)
{
    struct namecase {
        const char* name;
        typeid_t type;
        int32_t offered;
        int32_t expected; // what the item holds after the lookup
        const char* why;
    };
    // The rows run in order and build on each other, because a binding made by one row is still
    // there for the next. Name and type together form the key: "osrun.first" holds 7 as tid_int4
    // and 5 as tid_word4 at the same time.
    const namecase cases[] = {
        {"osrun.first", tid_int4, 7, 7, "a new name takes the item"},
        {"osrun.first", tid_int4, 9, 7, "the same name hands back the first item"},
        {"osrun.other", tid_int4, 9, 9, "another name has its own item"},
        {"osrun.first", tid_word4, 5, 5, "another type under the name has its own item"},
        {"osrun.first", tid_word4, 6, 5, "which binds too"},
        {"osrun.first", tid_int4, 11, 7, "the first item stays"},
    };
    for (const namecase& c : cases) {
        union_t item(rvalue_t(&c.offered, c.type));
        ASSERT_TRUE(os_lookupname(tplname(c.name), item)) << c.why;
        ASSERT_EQ(item.gettypeid(), c.type) << c.why;
        // The value is read from the item, which the lookup may have changed, and not from the
        // offer. The second row offers 9 and must read 7. The tid_word4 rows are read as int32_t
        // too, which gives the same small numbers.
        EXPECT_EQ(*static_cast<const int32_t*>(item.getvalue().getdata()), c.expected) << c.why;
    }
}

void drainsigevents()
{
    sigevent_t e;
    while (os_recvsignal(e)) {
    }
}

// Sends signo to the process and waits, with a deadline, for the event
// that the reader thread posts for it.
bool raiseandreceive(int signo, sigevent_t& e)
{
    // The count is read before the signal goes out, so a post made very quickly still counts as
    // new and the wait cannot miss it.
    const ucard_t seen = detail::sigposts();
    if (kill(getpid(), signo) != 0)
        return false;
    if (!detail::waitsigposts(seen, 10000))
        return false;
    // This takes the oldest event in the queue, which is the one for signo only if the queue was
    // empty before the call.
    return os_recvsignal(e);
}

TEST(SignalQueue, ConsoleSignalsArriveAsTheirCodes)
{
    struct sigcase {
        int signo;
        xword_t code;
    };
    // The codes are written as plain numbers, so a change in the mapping from signals to codes
    // fails here even if the named constants change along with it.
    const sigcase cases[] = {{SIGINT, 2}, {SIGHUP, 1}, {SIGQUIT, 3}, {SIGTERM, 5}};
    drainsigevents();
    for (const sigcase& c : cases) {
        sigevent_t e;
        ASSERT_TRUE(raiseandreceive(c.signo, e)) << c.signo;
        EXPECT_EQ(e.kind, 1u) << c.signo;
        EXPECT_EQ(e.getcode(), c.code) << c.signo;
        // The queue must be empty again, which shows that one signal makes one event.
        EXPECT_FALSE(os_recvsignal(e)) << c.signo;
    }
}

TEST(SignalQueue, UnhookRestoresTheHandlerFoundAndHookTakesItBack)
{
    struct sigaction hooked = {};
    // With a null new action, sigaction only reports the handler in place, so the three readings
    // change nothing.
    ASSERT_EQ(sigaction(SIGINT, nullptr, &hooked), 0);
    ASSERT_TRUE(os_unhookconsolectrl());
    // A repeated unhook, like the repeated hook below, answers true and must not disturb the saved
    // handler. If it did, the comparisons after it would fail.
    EXPECT_TRUE(os_unhookconsolectrl());
    struct sigaction found = {};
    ASSERT_EQ(sigaction(SIGINT, nullptr, &found), 0);
    EXPECT_NE(found.sa_handler, hooked.sa_handler);
    ASSERT_TRUE(os_hookconsolectrl());
    EXPECT_TRUE(os_hookconsolectrl());
    struct sigaction again = {};
    ASSERT_EQ(sigaction(SIGINT, nullptr, &again), 0);
    EXPECT_EQ(again.sa_handler, hooked.sa_handler);
    drainsigevents();
    sigevent_t e;
    // The handler address alone does not prove delivery, so one real signal is sent through the
    // hook that was put back.
    ASSERT_TRUE(raiseandreceive(SIGINT, e));
    EXPECT_EQ(e.getcode(), 2u);
}

TEST(SignalQueue, OverflowLosesTheOldestHalf)
{
    struct overflowcase {
        xword_t posted;
        xword_t kept;
        xword_t first; // the code of the oldest event kept
    };
    // The queue holds 101 events, and a post to a full queue first drops the oldest 50. The 102nd
    // post therefore leaves 51 + 1 = 52 events, starting at code 51. The queue is full again after
    // 151 posts, so the 152nd drops codes 51 to 100 and leaves 52, starting at 101.
    const overflowcase cases[] = {
        {1, 1, 1}, {100, 100, 1}, {101, 101, 1}, {102, 52, 51}, {152, 52, 101}, {153, 53, 101},
    };
    for (const overflowcase& c : cases) {
        drainsigevents();
        // The codes run upward from 1, so each event received tells its place in the sequence and
        // a gap or a swap would show.
        for (xword_t code = 1; code <= c.posted; ++code)
            ASSERT_TRUE(os_postsignal(sigevent_t::fromcode(code)));
        std::vector<xword_t> codes;
        sigevent_t e;
        while (os_recvsignal(e))
            codes.push_back(e.getcode());
        ASSERT_EQ(codes.size(), c.kept) << c.posted;
        for (xword_t i = 0; i < c.kept; ++i)
            EXPECT_EQ(codes[i], c.first + i) << c.posted;
        // The newest event must survive each overflow, since only the oldest are dropped.
        EXPECT_EQ(codes.back(), c.posted) << c.posted;
    }
}

TEST(SignalQueue, EmptyQueueLeavesTheEventUnchanged)
{
    drainsigevents();
    // Code and last byte are set to values that an empty or cleared event would not have, so a
    // partial overwrite shows as well.
    sigevent_t e = sigevent_t::fromcode(77);
    e.detail[31] = 0xA5;
    EXPECT_FALSE(os_recvsignal(e));
    EXPECT_EQ(e.kind, 1u);
    EXPECT_EQ(e.getcode(), 77u);
    EXPECT_EQ(e.detail[31], 0xA5);
}

} // namespace
} // namespace brm
