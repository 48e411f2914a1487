// Tests of the pipe terminals: the sequential position model, anonymous
// pipes (counted openings, chunked transfers, copies with their own
// handles, a reader that has gone) and named pipes (the server before its
// client, bytes both ways, refused openings).
#include "brumel/io/adtpip.h"
#include "brumel/sync/adtpss.h"
#include "brumel/platform/ospipe.h"
#include "support/child.h"
#include "support/common.h"
#include "support/termio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace brm {

namespace {

// One wrapper serves both terminal kinds by making the inherited operations public. Each name
// listed must exist in every T it is used with, or the instantiation fails to compile.
template <class T>
struct probe_t : T {
    using T::T;
    using T::close;
    using T::create;
    using T::createopen;
    using T::diverted;
    using T::fseek;
    using T::lock;
    using T::open;
    using T::read;
    using T::resize;
    using T::rseek;
    using T::setaccessmode;
    using T::setsharemode;
    using T::unlock;
    using T::write;
};
using pipeprobe_t = probe_t<pipeterm_t>;
using fifoprobe_t = probe_t<fifoterm_t>;

// The modes are taken by value, so callers can pass literals to an open that wants variables, and
// a change made to them does not get back to the caller.
template <class T>
bool openwith(T& t, xword_t access, xword_t share)
{
    return t.open(access, share);
}

template <class T>
bool put(T& t, const std::string& s, ucard_t* moved = nullptr)
{
    // The count goes in as the bytes to send and comes out as the bytes sent. It is handed to
    // moved after a failed write as well.
    ucard_t n = s.size();
    const bool done = t.write(s.data(), n);
    if (moved)
        *moved = n;
    return done;
}

// Reads until want bytes came or the deadline passed.
template <class T>
std::string takeall(T& t, size_t want)
{
    std::string got;
    waitfor([&] {
        // Asking for just the missing bytes keeps the result from growing past want, and leaves
        // later data in the pipe for the next reader.
        const std::string part = readtext(t, want - got.size());
        // An empty pipe makes readtext answer with the failure text. Here that means nothing has
        // come yet, so it is skipped and the wait goes on.
        if (part != "<failed>")
            got += part;
        return got.size() >= want;
    });
    // After a timeout this is the shorter text gathered so far, so the caller's comparison fails
    // and shows how much arrived.
    return got;
}

} // namespace

TEST(SequentialPositions, SeeksLandWhereAskedAndTransfersCount)
{
    pipeprobe_t p;
    ASSERT_TRUE(openwith(p, 6, 0));
    EXPECT_TRUE(put(p, std::string(20, 'x')));
    EXPECT_EQ(readtext(p, 20), std::string(20, 'x'));
    // Both directions move the one position: 20 bytes written and 20 read make 40.
    EXPECT_EQ(p.getposition(), 40u);
    EXPECT_EQ(p.gettransfermark(), 40u);
    EXPECT_EQ(p.getendmark(), 40u);
    // The steps share one pipe, so each starts from the numbers the one before it left, and their
    // order matters. From position and end 40, rseek 5 gives 40 - 5 = 35, and rseek 41 would give
    // -1 and is refused without a change. The resize to 7 leaves the position at 50, above the new
    // end, and rseek 7 then lands on 7 - 7 = 0.
    struct {
        const char* step;
        std::function<bool(ucard_t&)> call;
        bool ok;
        ucard_t pos, end;
    } steps[] = {
        {"rseek 5 from the end", [&](ucard_t& at) { return p.rseek(5, at); }, true, 35, 40},
        {"rseek past the start", [&](ucard_t& at) { return p.rseek(41, at); }, false, 35, 40},
        {"fseek below the end", [&](ucard_t& at) { return p.fseek(10, at); }, true, 10, 40},
        {"fseek past the end raises it", [&](ucard_t& at) { return p.fseek(50, at); }, true, 50, 50},
        {"resize sets the end", [&](ucard_t& at) { at = p.getposition(); return p.resize(7, false); }, true, 50, 7},
        {"rseek from the new end", [&](ucard_t& at) { return p.rseek(7, at); }, true, 0, 7},
    };
    for (const auto& s : steps) {
        ucard_t at = 0;
        EXPECT_EQ(s.call(at), s.ok) << s.step;
        EXPECT_EQ(p.getposition(), s.pos) << s.step;
        EXPECT_EQ(p.getendmark(), s.end) << s.step;
        // The position handed back is checked for accepted steps alone.
        if (s.ok) {
            EXPECT_EQ(at, s.pos) << s.step;
        }
    }
    EXPECT_EQ(p.gettransfermark(), 40u) << "seeks leave the transfer mark";
    xword_t mode = 3;
    // A pipe has no ranges to lock, so both calls are refused even while it is open.
    EXPECT_FALSE(p.lock(0, 1, mode, false));
    EXPECT_FALSE(p.unlock(0, 1, mode, false));
}

TEST(AnonymousPipes, ReadingMoreThanIsWaitingGivesWhatIsThere)
{
    pipeprobe_t p;
    ASSERT_TRUE(openwith(p, 6, 0));
    EXPECT_TRUE(p.isdirect());
    EXPECT_FALSE(p.diverted());
    std::string sent;
    // The pattern repeats after 251 bytes, which does not divide 1024, so a chunk that is lost,
    // repeated or misplaced shows up: byte 1024 is 1024 % 251 = 20, while byte 0 is 0.
    for (int i = 0; i < 2500; ++i)
        sent += static_cast<char>(i % 251);
    ucard_t n = 0;
    EXPECT_TRUE(put(p, sent, &n));
    EXPECT_EQ(n, 2500u);
    EXPECT_EQ(readtext(p, 3000), sent) << "1024, 1024 and 452 bytes, then an empty pipe";
    EXPECT_EQ(readtext(p, 10), "<failed>") << "an empty pipe reads nothing";
    ucard_t zero = 0;
    EXPECT_TRUE(p.read(nullptr, zero)) << "a count of 0 moves nothing and succeeds";
}

TEST(AnonymousPipes, OpeningsAreCounted)
{
    // The rows run on the same pipe, and the three refused openings must leave its count at 0 for
    // the last row to reach 1.
    struct {
        const char* step;
        xword_t access, share;
        bool ok;
        ucard_t count;
    } firsts[] = {
        {"read only", 2, 0, false, 0},
        {"write only", 4, 0, false, 0},
        {"a share mode", 6, 1, false, 0},
        {"both ways, no sharing", 6, 0, true, 1},
    };
    pipeprobe_t p;
    for (const auto& f : firsts) {
        EXPECT_EQ(openwith(p, f.access, f.share), f.ok) << f.step;
        EXPECT_EQ(p.getopencount(), f.count) << f.step;
    }
    p.setaccessmode(6);
    p.setsharemode(0);
    // An opening that joins needs a direction in common with the modes in force: 2 & 6 is 2 and
    // passes, while 8 & 6 is 0 and is refused below.
    EXPECT_TRUE(openwith(p, 2, 0)) << "a later opening shares a direction";
    EXPECT_EQ(p.getopencount(), 2u);
    EXPECT_FALSE(openwith(p, 2, 1)) << "with another share mode";
    EXPECT_FALSE(openwith(p, 8, 0)) << "with no common direction";
    p.setaccessmode(2);
    EXPECT_EQ(p.getaccessmode(), 6u) << "modes are fixed while more than one opening is out";
    // The first close just takes the count from 2 to 1 and the pipe stays open. The second one
    // reaches 0, and with it the receiving token becomes nil.
    EXPECT_TRUE(p.close());
    EXPECT_EQ(p.getopencount(), 1u);
    EXPECT_TRUE(p.isopened());
    EXPECT_TRUE(p.close());
    EXPECT_EQ(p.getopencount(), 0u);
    EXPECT_FALSE(p.isopened());
    EXPECT_TRUE(p.getrecvtok().isnil());
    EXPECT_TRUE(p.close()) << "closing a closed pipe";
}

TEST(AnonymousPipes, ACopyHoldsItsOwnHandlesOfTheSamePipe)
{
    pipeprobe_t p;
    ASSERT_TRUE(openwith(p, 6, 0));
    pipeprobe_t q(p);
    EXPECT_NE(q.gettok().gethandle(), p.gettok().gethandle());
    EXPECT_NE(q.getrecvtok().gethandle(), p.getrecvtok().gethandle());
    EXPECT_EQ(q.getrecvtok().getowner(), static_cast<hdl_t>(&q));
    // Different handle values alone would not show a shared pipe. Writing through the copy and
    // reading through the original does, and the bytes outlive the closing of the copy.
    EXPECT_TRUE(put(q, "from the copy"));
    EXPECT_TRUE(q.close()) << "the copy owns its tokens";
    EXPECT_EQ(readtext(p, 100), "from the copy");
    EXPECT_EQ(q.compareterm(p), bias_t(cmp_eq)) << "same device name";
    fifoterm_t f;
    EXPECT_EQ(p.compareterm(f), bias_t(cmp_nd)) << "another kind of terminal";
}

TEST(AnonymousPipes, WritingWithTheReaderGoneFails)
{
    tokendata_t readend, writeend;
    ASSERT_TRUE(os_openpipe(nullptr, readend, writeend));
    token_t writer(writeend);
    // The temporary takes over the read end and lets it go at once, so the pipe has no reader when
    // the write below starts.
    token_t(readend).nilify();
    ucard_t n = 4;
    // On POSIX systems a write to a pipe without a reader raises SIGPIPE, which by default ends
    // the process, so the failure has to arrive as a false result with a count of 0.
    EXPECT_FALSE(os_writepipe(writer.gethandle(), "lost", n)) << "fails instead of ending the process";
    EXPECT_EQ(n, 0u);
}

TEST(NamedPipes, AServerOpensBeforeItsClientAndBytesGoBothWays)
{
    const std::string name = freshname("brmpipe");
    fifoprobe_t server(textofnative(name), true);
    EXPECT_TRUE(server.isserver());
    EXPECT_FALSE(server.iscreated());
    EXPECT_FALSE(openwith(server, 6, 0)) << "a server opens only to create";
    // The opening refused above goes through once create has been called, and getcreateonopen
    // shows the request that the opening will carry out.
    EXPECT_TRUE(server.create());
    EXPECT_TRUE(server.getcreateonopen());
    ASSERT_TRUE(openwith(server, 6, 0)) << "listening with no client yet";
    EXPECT_TRUE(server.iscreated());
    EXPECT_EQ(readtext(server, 10), "<failed>") << "no client yet";

    fifoprobe_t client(textofnative(name), false);
    EXPECT_TRUE(client.isclient());
    client.setcreateonopen(true);
    EXPECT_FALSE(client.getcreateonopen()) << "a client never creates";
    ASSERT_TRUE(openwith(client, 6, 0));
    EXPECT_TRUE(put(client, "hello server"));
    // The bytes may arrive in several pieces, so the reads are repeated until all twelve are
    // there.
    EXPECT_EQ(takeall(server, 12), "hello server");
    EXPECT_FALSE(server.iscreated()) << "the name is free again once the client came";
    std::string big(5000, 'b');
    EXPECT_TRUE(put(server, big));
    EXPECT_EQ(takeall(client, 5000), big);
    // The client wrote 12 bytes and read 5000, and its single position counts both.
    EXPECT_EQ(client.getposition(), 5012u);
    EXPECT_FALSE(client.diverted());
    EXPECT_TRUE(client.close());
    EXPECT_TRUE(server.close());
    // Unlike the anonymous pipe, which accepts a further close, a named pipe refuses it.
    EXPECT_FALSE(server.close()) << "closed already";
}

TEST(NamedPipes, RefusedOpenings)
{
    const std::string name = freshname("brmpipe");
    fifoprobe_t client(textofnative(name), false);
    EXPECT_FALSE(openwith(client, 6, 1)) << "a share mode";
    EXPECT_FALSE(openwith(client, 6, 0)) << "no server";
    fifoprobe_t server(textofnative(name), true);
    xword_t access = 0, share = 0;
    // createopen asks for creation and opens in one call, but it still needs at least one
    // direction, so 0 is refused and 2 passes.
    EXPECT_FALSE(server.createopen(access, share)) << "no direction";
    access = 2;
    ASSERT_TRUE(server.createopen(access, share));
    fifoprobe_t second(textofnative(name), true);
    second.create();
    EXPECT_FALSE(openwith(second, 2, 0)) << "the name is held by a live server";
    EXPECT_TRUE(server.close());
    EXPECT_FALSE(server.iscreated()) << "a server that never had a client frees its name";
    // create is not called again here: the request made before the refused opening is still in
    // force, and the opening succeeds once the first server has let go of the name.
    EXPECT_TRUE(openwith(second, 2, 0));
    EXPECT_TRUE(second.close());
}

} // namespace brm
