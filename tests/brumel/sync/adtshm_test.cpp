// Tests of shared-memory blocks and mapped files: the header's bytes,
// attaching in this and in other processes (the test child brumel_child),
// the creator's hold on a new block, the access lock between threads and
// processes (a holder that died included), the data operations and their
// bounds, and file mappings with their views.
#include "brumel/sync/adtpss.h"
#include "brumel/sync/adtshm.h"
#include "brumel/platform/osproc.h"
#include "brumel/platform/osshm.h"
#include "brumel/platform/osthr.h"
#include "support/child.h"
#include "support/common.h"
#include "support/selfrun.h"
#include "support/tempdir.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace brm {

namespace {

// The child's output up to and including the line that starts with prefix;
// empty when it does not come.
std::string linefrom(program_t& p, std::string& pending, const std::string& prefix)
{
    // Text that arrives after the wanted line stays in pending, so a test must pass the same
    // string to each call for one child or lose lines that came in the same chunk.
    std::string found;
    waitfor([&] {
        buffer_t b;
        // n goes in as the most bytes to read and comes back as the count received, so it has to
        // be set again on each poll.
        xword_t n = 4096;
        if (p.recvbuf(b, n))
            pending.append(reinterpret_cast<const char*>(b.getaddr()), n);
        // One chunk may hold several lines or only part of one. Whole lines are taken off the
        // front, and an unfinished tail waits for the next poll.
        for (size_t at; (at = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, at);
            pending.erase(0, at + 1);
            // rfind with position 0 matches only at the start of the line, and an empty prefix
            // therefore accepts whichever line comes first. Lines that do not match are dropped
            // for good.
            if (line.rfind(prefix, 0) == 0) {
                found = line;
                return true;
            }
        }
        return false;
    });
    return found;
}

// A failed spawn is reported but does not stop the test. The caller then notices it through the
// empty string that linefrom returns.
program_t child(const std::string& param)
{
    program_t p(textofnative(childpath), textofnative(param));
    // The child gets this process's environment, so that it looks for the
    // blocks' system-wide lock in the same runtime folder (TMPDIR).
    environ_t env;
    EXPECT_TRUE(process_t::loadenv(env));
    p.setenv(env);
    // Both directions are opened: linefrom reads the child's output, and the tests send a byte
    // when the child may go on.
    EXPECT_TRUE(p.spawn(sf_recv | sf_send)) << param;
    return p;
}

// Copies the raw bytes that lie directly before the data, so the block must be attached. The copy
// is a snapshot and does not follow later changes.
bytes_t header(const shmem_t& s)
{
    const word1_t* data = s.gethdl(0);
    return bytes_t(data - os_shmheadsize, data);
}

} // namespace

TEST(SharedBlocks, ANameNoOneCreatedLeavesTheObjectDetached)
{
    const std::string name = freshname("brmtest");
    shmem_t s{textofnative(name)};
    EXPECT_FALSE(s.hasdata());
    EXPECT_EQ(s.getsize(), 0u);
    EXPECT_FALSE(s.isowner());
    // With size 0 nothing is created, so a name without a block gives a null pointer.
    xword_t zero = 0;
    EXPECT_EQ(s.allocate(zero), nullptr) << "size 0 only attaches";
    // The first argument of accessp selects how failure is told: false throws err::access, true
    // returns null.
    EXPECT_EQ(codeof([&] { s.accessp(false, 10); }), err::access);
    EXPECT_EQ(s.accessp(true, 10), nullptr);
    EXPECT_FALSE(s.unaccess());
    EXPECT_EQ(codeof([&] { s.filldata(0); }), err::nodata);
    EXPECT_EQ(codeof([&] { shmem_t t; t = s; }), err::bounds) << "assigning a detached block";
    xword_t size = 8;
    shmem_t unnamed(string_t(), size);
    EXPECT_FALSE(unnamed.hasdata()) << "no block is named nothing";
}

TEST(SharedBlocks, TheHeaderIsSixWordsBeforeTheData)
{
    // The body runs in a thread object because the access lock is refused to other threads, as
    // OnlyAThreadObjectTakesTheAccessLock shows.
    asthread([&] {
        xword_t size = 12;
        shmem_t s(textofnative(freshname("brmtest")), size);
        ASSERT_TRUE(s.hasdata());
        const xword_t pid = process_t::getid();
        // creator, attachments, size, holder serial, holder pid, depth
        EXPECT_EQ(header(s), words({pid, 1, 12, 0, 0, 0}));
        // Taking the lock twice from one thread raises the depth word to 2, and the holder words
        // stay filled until the second unaccess brings it back to 0.
        ASSERT_NE(s.accessp(false, 0), nullptr);
        ASSERT_NE(s.accessp(false, 0), nullptr);
        EXPECT_EQ(header(s), words({pid, 1, 12, os_getthreadserial(), pid, 2}));
        EXPECT_TRUE(s.unaccess());
        EXPECT_TRUE(s.unaccess());
        EXPECT_EQ(header(s), words({pid, 1, 12, 0, 0, 0}));
        EXPECT_FALSE(s.unaccess()) << "nothing left to release";
    });
}

TEST(SharedBlocks, AttachmentsCountAndTheLastDetachRemovesTheBlock)
{
    const std::string name = freshname("brmtest");
    xword_t size = 12;
    shmem_t first(textofnative(name), size);
    ASSERT_TRUE(first.isowner());
    std::memcpy(first.getptr(0), "shared bytes", 12);
    // A size unlike the creator's 12 shows that the request is ignored when the block already
    // exists.
    xword_t other = 40;
    word1_t* seen = nullptr;
    shmem_t second(textofnative(name), other, seen);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(second.getsize(), 12u) << "the creator's size, not the one asked for";
    EXPECT_EQ(std::memcmp(seen, "shared bytes", 12), 0);
    EXPECT_EQ(os_getshmword(seen, sw_attachments), 2u);
    // Copying the object attaches once more to the same block instead of duplicating the data, so
    // the count goes from 2 to 3.
    shmem_t copy(first);
    EXPECT_EQ(os_getshmword(seen, sw_attachments), 3u);
    EXPECT_TRUE(copy == first) << "blocks compare by name";
    copy.deallocate();
    // After these two detaches the count is back from 3 to 1, and only first keeps the block
    // alive.
    second.deallocate();
    EXPECT_FALSE(second.hasdata());
    EXPECT_EQ(os_getshmword(first.gethdl(0), sw_attachments), 1u);
    first.deallocate();
    // The constructor without a size only attaches, so it finds nothing once the name is gone.
    EXPECT_FALSE(shmem_t(textofnative(name)).hasdata()) << "the last detach removed the block";
    // Renaming is allowed while an object is detached; codeof gives 0 when nothing is thrown. The
    // attached object below gets err::illegal instead.
    EXPECT_EQ(codeof([&] { second.setname(textofnative("x")); }), 0u);
    EXPECT_EQ(codeof([&] { first.setname(textofnative("x")); }), 0u);
    xword_t again = 4;
    shmem_t attached(textofnative(name), again);
    EXPECT_EQ(codeof([&] { attached.setname(textofnative("y")); }, nullptr), err::illegal);
}

TEST(SharedBlocks, AnotherProcessSeesTheSameBlock)
{
    const std::string name = freshname("brmtest");
    xword_t size = 4;
    shmem_t s(textofnative(name), size);
    ASSERT_TRUE(s.hasdata());
    // Values below 0x80 and above it are used, so the child's hex output 0102feff would show any
    // sign or order mistake.
    std::memcpy(s.getptr(0), "\x01\x02\xfe\xff", 4);
    program_t p = child("shm " + name);
    std::string pending;
    const std::string line = linefrom(p, pending, "size=");
    // The creator stays this process although the child is attached too, which is why the child
    // reports owner=0 and two attachments.
    EXPECT_EQ(line, "size=4 owner=0 creator=" + std::to_string(process_t::getid()) + " attachments=2 data=0102feff");
    EXPECT_EQ(os_getshmword(s.gethdl(0), sw_attachments), 2u);
    EXPECT_TRUE(s.isowner());
    // The child stays attached until it gets this byte, so the count of 2 read above cannot change
    // under the check.
    EXPECT_TRUE(p.sendbyte(1));
    EXPECT_EQ(linefrom(p, pending, "detached"), "detached");
    EXPECT_EQ(os_getshmword(s.gethdl(0), sw_attachments), 1u);
    EXPECT_TRUE(p.awaitexit());
    EXPECT_EQ(p.getexitcode(), 0u);
}

TEST(SharedBlocks, TheCreatorFillsANewBlockBeforeAnyoneAttaches)
{
    const std::string name = freshname("brmtest");
    shmem_t s;
    s.setname(textofnative(name));
    xword_t size = 8;
    // Starting from -1 makes sure that a value of 0 or more was written by startalloc.
    int32_t lock = -1;
    ASSERT_NE(s.startalloc(size, lock), nullptr);
    ASSERT_GE(lock, 0) << "a block made by this call keeps the mutex";
    program_t p = child("shm " + name);
    std::string pending;
    // Waiting for this line proves that the child is already running while the block is still
    // unfilled. Without it the child might start after the data was written, and the test would
    // show nothing.
    ASSERT_EQ(linefrom(p, pending, "start"), "start");
    std::memcpy(s.getptr(0), "complete", 8);
    // Releases the mutex that startalloc handed out. The data must be complete before this call,
    // since others can attach from here on.
    shmem_t::endalloc(lock);
    // The digits are the ASCII codes of "complete", from 63 for c to 65 for e.
    EXPECT_NE(linefrom(p, pending, "size=").find("data=636f6d706c657465"), std::string::npos)
        << "the other process attached only after the data was complete";
    EXPECT_TRUE(p.sendbyte(1));
    EXPECT_TRUE(p.awaitexit());

    shmem_t later;
    later.setname(textofnative(name));
    // Any start value other than -1 will do; it shows that startalloc itself writes -1. The first
    // object is still attached, so the block exists.
    int32_t none = 7;
    ASSERT_NE(later.startalloc(size, none), nullptr);
    EXPECT_EQ(none, -1) << "an existing block hands out no lock";
}

TEST(SharedBlocks, TheAccessLockIsRecursiveAndExcludesOtherThreads)
{
    asthread([&] {
        const std::string name = freshname("brmtest");
        xword_t size = 4;
        shmem_t s(textofnative(name), size);
        ASSERT_NE(s.accessp(false, 0), nullptr);
        ASSERT_NE(s.accessh(false, 0), nullptr) << "the holder takes it again at once";
        // Tries the lock from a second thread through an attachment of its own, found by name. The
        // join comes before the return, because the thread writes to a local variable of this
        // function.
        auto other = [&](xword_t ms) {
            bool took = false;
            fnthread_t t([&] {
                shmem_t mine(textofnative(name));
                took = mine.accessp(true, ms) != nullptr;
                if (took)
                    mine.unaccess();
                else
                    EXPECT_FALSE(mine.unaccess()) << "a thread that does not hold it releases nothing";
            });
            EXPECT_TRUE(t.execute());
            EXPECT_TRUE(t.join());
            return took;
        };
        // The lock was taken twice above, once by accessp and once by accessh, so two calls of
        // unaccess are needed before the other thread gets it.
        EXPECT_FALSE(other(50));
        EXPECT_TRUE(s.unaccess());
        EXPECT_FALSE(other(50)) << "one level is still held";
        EXPECT_TRUE(s.unaccess());
        EXPECT_TRUE(other(50));
    });
}

TEST(SharedBlocks, TheAccessLockExcludesOtherProcessesUntilReleased)
{
    asthread([&] {
        const std::string name = freshname("brmtest");
        xword_t size = 4;
        shmem_t s(textofnative(name), size);
        ASSERT_NE(s.accessp(false, 0), nullptr);
        // The order matters: the first step runs with the lock held, and the second releases it
        // before starting its child.
        struct {
            bool release;
            const char* answer;
        } steps[] = {{false, "busy"}, {true, "took"}};
        for (const auto& step : steps) {
            if (step.release) {
                EXPECT_TRUE(s.unaccess());
            }
            program_t p = child("shmtry " + name + " 50");
            std::string pending;
            // The empty prefix takes the child's first line whatever it says, so a wrong answer
            // appears in the failure text.
            EXPECT_EQ(linefrom(p, pending, ""), step.answer);
            EXPECT_TRUE(p.awaitexit());
        }
    });
}

TEST(SharedBlocks, AHolderThatDiedDoesNotKeepTheLock)
{
    asthread([&] {
        const std::string name = freshname("brmtest");
        xword_t size = 4;
        shmem_t s(textofnative(name), size);
        program_t p = child("shmhold " + name);
        std::string pending;
        // The child must hold the lock before the next lines run; otherwise this thread could take
        // it first and the test would prove nothing.
        ASSERT_EQ(linefrom(p, pending, "held"), "held");
        EXPECT_EQ(s.accessp(true, 50), nullptr) << "held by the living child";
        // The child is killed while holding, so it releases nothing and its entry is still in the
        // header when this thread tries again.
        EXPECT_TRUE(p.terminate());
        EXPECT_NE(s.accessp(true, 5000), nullptr) << "the dead holder's lock is taken over";
        // The depth starts anew at 1 for the new holder, so the single unaccess below frees the
        // lock completely.
        EXPECT_EQ(os_getshmword(s.gethdl(0), sw_depth), 1u) << "the dead holder's levels are dropped";
        EXPECT_TRUE(s.unaccess());
    });
}

// A run of the tests leaves no segment of the names it took, also where a
// holder was killed before it detached: the run that kills one, in a
// process of its own, then the segments named after that process.
TEST(SharedBlocks, ARunLeavesNoSegmentOfItsNamesBehind)
{
    selfrun_t run("SharedBlocks.AHolderThatDiedDoesNotKeepTheLock");
    ASSERT_TRUE(run.passed());
    // The closing dot keeps process 12 from matching the names of process 123.
    const std::string prefix = "brm." + std::to_string(::geteuid()) + ".brmtest." + std::to_string(run.pid()) + ".";
    std::vector<std::string> left;
    // On Linux, POSIX shared-memory objects show up as files in this folder.
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm"))
        if (e.path().filename().string().starts_with(prefix))
            left.push_back(e.path().filename());
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(left.empty()) << left.front();
    // Leftovers are removed after being reported, so that they do not pile up. shm_unlink takes
    // the name with a leading slash, which the folder listing lacks.
    for (const std::string& name : left)
        ::shm_unlink(("/" + name).c_str());
}

TEST(NamedLocks, ATimedAcquireGivesUpAtItsDeadlineAndGetsAReleasedLock)
{
    const std::string name = freshname("brmtest");
    int32_t held = os_acquiresysmutex(name);
    ASSERT_GE(held, 0);
    // A wait of 0 is a single try and 30 waits for a while; both must end with -1 while the lock
    // is held.
    for (const xword_t waitms : {0u, 30u}) {
        EXPECT_EQ(os_acquiresysmutex(name, waitms), -1) << waitms << " ms while held";
    }
    // The start value -2 differs from the -1 of a failed acquire, so a thread that stored nothing
    // can be told apart.
    std::atomic<int32_t> waited{-2};
    // The waiter may reach the lock before or after the release below, and in both cases it must
    // end up holding it. The long limit leaves room for a slow machine.
    std::thread waiter([&] { waited = os_acquiresysmutex(name, 60000); });
    os_releasesysmutex(held);
    waiter.join();
    ASSERT_GE(waited.load(), 0) << "released during the wait";
    // The lock also excludes a second acquire within the same process, not only other processes.
    EXPECT_EQ(os_acquiresysmutex(name, 0), -1) << "the waiter holds it now";
    os_releasesysmutex(waited);
    held = os_acquiresysmutex(name, 0);
    EXPECT_GE(held, 0) << "free again: one try takes it";
    os_releasesysmutex(held);
    EXPECT_EQ(os_acquiresysmutex("", 0), -1);
}

// A run of the tests leaves no lock file of the names it took in the
// runtime folder: the run of the test above, in a process of its own, then
// the files named after that process.
TEST(NamedLocks, ARunLeavesNoLockFileOfItsNamesBehind)
{
    selfrun_t run("NamedLocks.ATimedAcquireGivesUpAtItsDeadlineAndGetsAReleasedLock");
    ASSERT_TRUE(run.passed());
    std::string folder;
    ASSERT_TRUE(os_getruntimefolder(folder));
    // Lock files carry escaped names, so the prefix goes through the same escaping before the
    // comparison. The dot after the process number again prevents matches with longer numbers.
    const std::string prefix = os_escapename("brmtest." + std::to_string(run.pid()) + ".");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().starts_with(prefix))
            left.push_back(e.path().filename());
    EXPECT_TRUE(left.empty()) << left.size() << " left in " << folder << ", the first " << left.front();
    for (const std::string& name : left)
        std::filesystem::remove(folder + "/" + name);
}

TEST(SharedBlocks, OnlyAThreadObjectTakesTheAccessLock)
{
    xword_t size = 4;
    shmem_t s(textofnative(freshname("brmtest")), size);
    ASSERT_TRUE(s.hasdata());
    EXPECT_EQ(s.accessp(true, 10), nullptr) << "this thread runs no thread object";
    EXPECT_EQ(codeof([&] { s.accessh(false, 10); }), err::access);
    // The holder word must still be 0 after both refusals, since a half-taken lock would shut out
    // the thread object below.
    EXPECT_EQ(os_getshmword(s.gethdl(0), sw_holder), 0u) << "nothing was taken";
    asthread([&] {
        EXPECT_NE(s.accessp(true, 10), nullptr);
        EXPECT_TRUE(s.unaccess());
    });
}

// The steps build on each other: each expected array is the block left by the operations before
// it, so a step cannot be moved or removed alone.
TEST(SharedBlocks, DataOperationsStayInsideTheBlock)
{
    xword_t size = 10;
    shmem_t s(textofnative(freshname("brmtest")), size);
    ASSERT_TRUE(s.hasdata());
    word1_t* d = s.getptr(0);
    for (word1_t i = 0; i < 10; ++i)
        d[i] = i;
    auto now = [&] { return bytes_t(d, d + 10); };

    // Reverses the bytes within each 4-byte element: 0 1 2 3 becomes 3 2 1 0 and 4 5 6 7 becomes 7
    // 6 5 4.
    EXPECT_TRUE(s.flip(4));
    EXPECT_EQ(now(), bytes_t({3, 2, 1, 0, 7, 6, 5, 4, 8, 9})) << "two whole elements; the last two bytes stay";
    EXPECT_FALSE(s.flip(0));
    EXPECT_TRUE(s.flip(d + 8, 4, 0)) << "no element at all";
    // From offset 6 only 4 bytes remain, so the five elements of 2 bytes become two: 5 4 turns
    // into 4 5, and 8 9 into 9 8.
    EXPECT_TRUE(s.flip(d + 6, 2, 5));
    EXPECT_EQ(now(), bytes_t({3, 2, 1, 0, 7, 6, 4, 5, 9, 8})) << "cut to the room: two elements";
    // The length 100 is cut to the 3 bytes from offset 7 on, and 5 9 8 becomes 8 9 5.
    s.reverse(d + 7, 100);
    EXPECT_EQ(now(), bytes_t({3, 2, 1, 0, 7, 6, 4, 8, 9, 5}));
    s.reverse();
    EXPECT_EQ(now(), bytes_t({5, 9, 8, 4, 6, 7, 0, 1, 2, 3}));
    // Only 2 of the 5 bytes fit after offset 8.
    s.filldata(d + 8, 5, 0xEE);
    EXPECT_EQ(now(), bytes_t({5, 9, 8, 4, 6, 7, 0, 1, 0xEE, 0xEE}));
    // The source at offset 6 has room for 4 bytes, so 0 1 EE EE is copied to the start and the
    // rest of the 9 is dropped.
    s.copydata(d, d + 6, 9);
    EXPECT_EQ(now(), bytes_t({0, 1, 0xEE, 0xEE, 6, 7, 0, 1, 0xEE, 0xEE})) << "cut to the room at the source";
    EXPECT_EQ(s.comparedata(d, d + 6, 4), bias_t(cmp_eq));
    // The first bytes decide: 0 at the start against 6 at offset 4. The next check swaps the sides
    // with one byte.
    EXPECT_EQ(s.comparedata(d, d + 4, 4), bias_t(cmp_lt));
    EXPECT_EQ(s.comparedata(d + 4, d, 1), bias_t(cmp_gt));
    EXPECT_EQ(s.getroom(d + 3), 7u);
    EXPECT_EQ(s.getoffset(d + 3), 3u);
    // Offset 3 plus 7 bytes ends exactly at the size of 10, which is still allowed; 8 would pass
    // it by one.
    EXPECT_TRUE(s.hasroom(d + 3, 7));
    EXPECT_FALSE(s.hasroom(d + 3, 8));

    // A local array lies surely outside the mapped block.
    word1_t outside[4] = {};
    // The error code depends on the argument: copydata and comparedata report a bad first pointer
    // as err::handlecheck, while a bad source in copydata gives err::bounds.
    struct {
        std::function<void()> call;
        xword_t code;
        const char* what;
    } faults[] = {
        {[&] { s.getptr(10); }, err::bounds, "an offset equal to the size"},
        {[&] { s.gethdl(11); }, err::bounds, "an offset past the size"},
        {[&] { s.getroom(d + 10); }, err::bounds, "the end is not inside"},
        {[&] { s.getoffset(outside); }, err::bounds, "a pointer elsewhere"},
        {[&] { s.copydata(outside, d, 2); }, err::handlecheck, "a destination outside"},
        {[&] { s.copydata(d, outside, 2); }, err::bounds, "a source outside"},
        {[&] { s.comparedata(outside, d, 2); }, err::handlecheck, "a first pointer outside"},
        {[&] { s.reverse(outside); }, err::bounds, "reversing outside"},
        {[&] { s.chkhashandle(d + 10); }, err::handlecheck, "chkhashandle at the end"},
    };
    for (const auto& f : faults) {
        std::string stem;
        EXPECT_EQ(codeof(f.call, &stem), f.code) << f.what;
        // The stem names where the error was raised, so a failure with the right code from another
        // module does not pass.
        EXPECT_EQ(stem, "adtshm") << f.what;
    }
    EXPECT_EQ(now(), bytes_t({0, 1, 0xEE, 0xEE, 6, 7, 0, 1, 0xEE, 0xEE})) << "failed calls changed nothing";
}

TEST(SharedBlocks, AssignmentCopiesTheSourceBytesIntoItsBlock)
{
    const std::string name = freshname("brmtest");
    xword_t size = 6;
    shmem_t a(textofnative(name), size);
    std::memcpy(a.getptr(0), "abcdef", 6);
    shmem_t b;
    // The target had no name. It takes the source's name and attaches to the same block, so the
    // count rises to 2 and both objects see the same bytes.
    b = a;
    ASSERT_TRUE(b.hasdata());
    EXPECT_EQ(b.getname(), a.getname());
    EXPECT_EQ(std::memcmp(b.gethdl(0), "abcdef", 6), 0);
    EXPECT_EQ(os_getshmword(a.gethdl(0), sw_attachments), 2u);
    shmem_t c;
    // From offset 2 of a 6-byte block 4 bytes are left, so the 100 asked for becomes 4.
    EXPECT_NE(c.allocdata(a, a.gethdl(2), 100), nullptr);
    EXPECT_EQ(std::memcmp(c.gethdl(0), "cdef", 4), 0) << "cut to the room, copied to the start";
}

TEST(MappedFiles, ViewsReadWriteAndCopyOnWrite)
{
    tempdir_t dir;
    ASSERT_TRUE(dir.ok());
    // Two stretches of 4096 bytes let the test write through a view of the second and keep the
    // first for the copy-on-write view.
    dir.write("map.bin", std::string(8192, 'a'));
    const file_t f(path_t(textofnative("C:" + dir.root()), true), textofnative("map.bin"));
    filemem_t m(f);
    EXPECT_FALSE(m.isopened());
    EXPECT_EQ(codeof([&] { m.chkisopened(); }), err::notopen);
    EXPECT_EQ(m.mapview(4, 0, 0), nullptr) << "closed";
    // In the access bits 2 stands for reading and 4 for writing, which gives the mode 6 checked
    // below.
    ASSERT_TRUE(m.openmap(2 | 4, 0, ~ucard_t(0), textofnative("view")));
    EXPECT_EQ(m.getsize(), 8192u) << "all ones takes the file's size";
    EXPECT_EQ(m.getaccessmode(), 6u);
    EXPECT_EQ(plain(m.getid()), "view");
    EXPECT_FALSE(m.openmap(2, 0, 10, string_t())) << "already open";
    EXPECT_EQ(codeof([&] { m.chknotopened(); }), err::state);
    EXPECT_EQ(codeof([&] { m.setfile(f); }), err::state);

    word1_t* w = m.mapview(4, 4096, 0);
    ASSERT_NE(w, nullptr);
    std::memcpy(w, "written", 7);
    EXPECT_TRUE(m.flushview(w, 7));
    // Access 0x10 asks for a copy-on-write view: the bytes written through it must not reach the
    // file read back below.
    word1_t* c = m.mapview(0x10, 0, 16);
    ASSERT_NE(c, nullptr);
    std::memcpy(c, "private", 7);
    EXPECT_EQ(m.mapview(4, 100, 0), nullptr) << "an offset off the page";
    EXPECT_EQ(m.mapview(4, 8192, 0), nullptr) << "past the end";
    const std::string now = dir.read("map.bin");
    EXPECT_EQ(now.substr(4096, 7), "written");
    EXPECT_EQ(now.substr(0, 7), "aaaaaaa") << "a copy-on-write view keeps its changes";
    // unmapview takes the pointer by reference and sets it to null on success.
    EXPECT_TRUE(m.unmapview(w));
    EXPECT_EQ(w, nullptr);
    // This address did not come from mapview and is never dereferenced; it only serves as an
    // unknown pointer for unmapview.
    word1_t* twice = reinterpret_cast<word1_t*>(4096);
    EXPECT_FALSE(m.unmapview(twice)) << "not a view";
    EXPECT_TRUE(m.closemap());
    EXPECT_TRUE(m.closemap()) << "closed already";
    EXPECT_EQ(c[0], 'p') << "a view outlives its mapping";
    // A second variable is passed because unmapview can change the pointer it is given.
    word1_t* kept = c;
    EXPECT_FALSE(m.unmapview(kept)) << "a closed mapping unmaps nothing";
}

TEST(MappedFiles, OpeningFollowsTheAccessAndTheFile)
{
    tempdir_t dir;
    ASSERT_TRUE(dir.ok());
    dir.write("ro.bin", std::string(100, 'r'));
    const path_t folder(textofnative("C:" + dir.root()), true);
    // The rows for ro.bin depend on their order. The first two need its 100 bytes, and the third
    // grows the file to 4096 for good, so it must come after them.
    struct {
        const char* name;
        xword_t access;
        ucard_t size;
        bool create;
        bool opens;
        ucard_t mapped;
        const char* why;
    } cases[] = {
        {"ro.bin", 2, ~ucard_t(0), false, true, 100, "read the whole file"},
        {"ro.bin", 2, 200, false, false, 0, "a read mapping cannot grow its file"},
        {"ro.bin", 6, 4096, false, true, 4096, "a write mapping grows it"},
        {"none.bin", 6, 64, false, false, 0, "openmap needs the file"},
        {"new.bin", 6, 64, true, true, 64, "createopenmap makes it"},
        {"ro.bin", 0, 10, false, false, 0, "no access"},
    };
    for (const auto& c : cases) {
        // Each case gets a new object, so a failed open is seen with the size still 0.
        filemem_t m(file_t(folder, textofnative(c.name)));
        const bool opened = c.create ? m.createopenmap(c.access, 0, c.size, string_t())
                                     : m.openmap(c.access, 0, c.size, string_t());
        EXPECT_EQ(opened, c.opens) << c.why;
        EXPECT_EQ(m.getsize(), c.mapped) << c.why;
    }
    filemem_t ro(file_t(folder, textofnative("ro.bin")));
    ASSERT_TRUE(ro.openmap(2, 0, ~ucard_t(0), string_t()));
    EXPECT_EQ(ro.mapview(4, 0, 0), nullptr) << "no write view of a read mapping";
    word1_t* r = ro.mapview(0, 0, 0);
    ASSERT_NE(r, nullptr);
    // Index 99 is the last of the bytes written at the start; the file itself has been grown to
    // 4096 by the table's third row.
    EXPECT_EQ(r[99], 'r');
    EXPECT_TRUE(ro.unmapview(r));
    filemem_t nameless;
    EXPECT_FALSE(nameless.openmap(2, 0, 10, string_t())) << "no file";
}

} // namespace brm
