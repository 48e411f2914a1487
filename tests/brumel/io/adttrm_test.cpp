// Tests of the terminals: the standard-handle terminal's access and share
// rules, disk-file terminals (opening, transfers, seeks, resizing, range
// locks, share modes, copies owning their own handle, comparison, capture
// into a standard handle), and a named FIFO as a device that is not a disk
// file. The disk-file calls of every heap read, write and commit run in a
// child that the kernel refuses every seek and stat: each is its one call.
// Reads from the mapping of an exclusive opening run in a child that the
// kernel refuses every pread, so only the mapping can serve them.
#include "brumel/io/adttrm.h"
#include "brumel/io/adtfil.h"
#include "brumel/text/adtdte.h"
#include "brumel/containers/adttpl.h"
#include "brumel/platform/osio.h"
#include "brumel/platform/osrun.h"
#include "support/common.h"
#include "support/diskfile.h"
#include "support/fulldisk.h"
#include "support/termio.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brm {

namespace {

// The protected operations, reachable for the tests.
template <class T>
struct termprobe_t : T {
    using T::T;
    using T::capture;
    using T::close;
    using T::closetrash;
    using T::commit;
    using T::create;
    using T::createopen;
    using T::diverted;
    using T::fseek;
    using T::ioctldo;
    using T::lock;
    using T::open;
    using T::poll;
    using T::read;
    using T::readat;
    using T::resize;
    using T::rseek;
    using T::setaccessmode;
    using T::setdevice;
    using T::trash;
    using T::unlock;
    using T::viewat;
    using T::write;
    using T::writeat;
};
using stdprobe_t = termprobe_t<terminal_t>;
using fileprobe_t = termprobe_t<fileterm_t>;

bool openas(terminal_t& t, xword_t access, xword_t share)
{
    return static_cast<stdprobe_t&>(t).open(access, share);
}

bool writetext(fileprobe_t& t, const std::string& s)
{
    ucard_t n = s.size();
    return t.write(s.data(), n) && n == s.size();
}

// From here on the process's system calls of the list fail with EPERM.
bool denyfilter(const std::vector<unsigned>& calls)
{
    constexpr unsigned deny = SECCOMP_RET_ERRNO | EPERM;
    const auto left = [](size_t n) { return static_cast<unsigned char>(n); };
    std::vector<sock_filter> code = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    size_t i = 0;
    for (const unsigned nr : calls)
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, left(calls.size() - i++), 0));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, deny));
    sock_fprog prog{static_cast<unsigned short>(code.size()), code.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

bool noseekorstatfilter() { return denyfilter({SYS_lseek, SYS_fstat, SYS_newfstatat, SYS_statx}); }

// The exit status of body run in a child whose calls of the list fail:
// body's answer, 100 when the filter could not be set, -1 when the child
// ended otherwise (a fault).
int runwithout(const std::vector<unsigned>& calls, const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(!denyfilter(calls) ? 100 : body());
    int status = -1;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The exit status of body run in a child that can neither seek nor stat:
// 0 when body answers true, 1 when it answers false, 2 when the filter
// could not be set.
int runwithoutseekorstat(bool (*body)(const token_t&), const token_t& tok)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(!noseekorstatfilter() ? 2 : body(tok) ? 0 : 1);
    int status = -1;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

TEST(Terminals, StandardTerminalsOpenOnlyWithTheirAccessAndNoDeniedSharing)
{
    struct row_s {
        ioclass_t cls;
        xword_t access, share;
        bool opens;
        const char* why;
    };
    const row_s rows[] = {
        {io_input, acc_read, 0, true, "input with read"},
        {io_output, acc_write, 0, true, "output with write"},
        {io_error, acc_error, 0, true, "error with its own access 8"},
        {io_input, acc_write, 0, false, "input refuses write"},
        {io_output, acc_read, 0, false, "output refuses read"},
        {io_error, acc_write, 0, false, "error refuses plain write"},
        {io_input, acc_read, shr_denyread, false, "a standard handle cannot deny reading"},
        {io_output, acc_write, shr_denywrite, false, "nor writing"},
        {io_output, acc_write, 3, false, "nor both"},
        {ioclass_t(3), 0, 0, false, "class 3 gets access 0 and never opens"},
        {ioclass_t(3), acc_read, 0, false, "not even with read"},
    };
    for (const row_s& r : rows) {
        stdprobe_t t(r.cls);
        EXPECT_EQ(openas(t, r.access, r.share), r.opens) << r.why;
        EXPECT_EQ(t.isopened(), r.opens) << r.why;
    }
    EXPECT_EQ(terminal_t(ioclass_t(3)).getaccessmode(), 0u);
    EXPECT_EQ(terminal_t(io_error).getaccessmode(), xword_t(acc_error));
}

TEST(Terminals, ClosingAStandardTerminalLeavesTheProcessHandleOpen)
{
    stdprobe_t t(io_output);
    ASSERT_TRUE(openas(t, acc_write, 0));
    EXPECT_EQ(t.gettok().gethandle(), STDOUT_FILENO);
    EXPECT_EQ(t.gettok().getknob(), xword_t(knob_std));
    {
        stdprobe_t copy(t);
        EXPECT_TRUE(copy.isopened());
        EXPECT_EQ(copy.gettok().getowner(), static_cast<hdl_t>(&copy)) << "a copy owns its token";
    }
    EXPECT_TRUE(t.close());
    EXPECT_FALSE(t.isopened());
    EXPECT_GE(::fcntl(STDOUT_FILENO, F_GETFD), 0) << "the standard handle was closed";
    EXPECT_TRUE(openas(t, acc_write, 0)) << "it opens again";
}

TEST(Terminals, AClosedTerminalMovesNothingAndChecksItsState)
{
    stdprobe_t t(io_input);
    char c = 0;
    ucard_t n = 1, pos = 7;
    EXPECT_FALSE(t.read(&c, n));
    EXPECT_FALSE(t.fseek(3, pos));
    EXPECT_EQ(pos, 7u);
    EXPECT_FALSE(t.commit());
    EXPECT_EQ(codeof([&] { t.chkisopened(); }), err::notopen);
    EXPECT_EQ(codeof([&] { t.chknotopened(); }), 0u);
    ASSERT_TRUE(openas(t, acc_read, 0));
    EXPECT_EQ(codeof([&] { t.chknotopened(); }), err::already);
    EXPECT_EQ(codeof([&] { t.chkisopened(); }), 0u);
    EXPECT_FALSE(t.ioctldo(1));
    EXPECT_EQ(t.poll(0xFF, period_t(1.0, interval_t(4))), 0u);
}

TEST(Terminals, StandardTerminalsCompareByTokenThenDeviceThenAccess)
{
    stdprobe_t in(io_input), out(io_output), out2(io_output);
    EXPECT_TRUE(in.comparewith(out).lt()) << "access 2 before 4";
    EXPECT_TRUE(out.comparewith(in).gt());
    EXPECT_TRUE(out == out2);
    out2.setdevice(DiskFileTest::text("x"));
    EXPECT_TRUE(out.comparewith(out2).lt()) << "the device name decides before the access";
    ASSERT_TRUE(openas(out, acc_write, 0));
    EXPECT_FALSE(out == stdprobe_t(io_output)) << "an open terminal differs from a closed one";
}

// A stream over a memory terminal reads back what it wrote, at any
// position and across its window, is sized and cut as a file is, and never
// writes a file: a disk that takes no byte stops none of it. Closed, it
// holds nothing.
TEST(MemoryTerminals, AStreamOverMemoryActsAsAFileWithoutOne)
{
    asthread([] {
        const std::string block(70000, 'm');
        fulldisk_t full(0);
        const bool isfull = full.isset();
        streak_t s(terminal_p(memterm_t(), true), 1, 0x1000);
        const bool opened = s.createopen(acc_read | acc_write, 0);
        ucard_t n = block.size();
        const bool wrote = opened && s.writeblk(buffer_t(block.data(), xword_t(block.size())), n) && s.flush(false);
        full.freed();
        ASSERT_TRUE(isfull);
        ASSERT_TRUE(opened);
        EXPECT_TRUE(wrote) << "no file takes its bytes";
        EXPECT_EQ(n, block.size());
        ucard_t size = 0;
        ASSERT_TRUE(s.getcapacity(size));
        EXPECT_EQ(size, block.size());
        // Over the middle, across the window's edge, then read back whole.
        ASSERT_TRUE(s.fseek(4090));
        ucard_t four = 4;
        ASSERT_TRUE(s.writeblk(buffer_t("abcd", 4), four));
        ASSERT_TRUE(s.flush(false) && s.rewind());
        buffer_t back;
        ucard_t all = block.size() + 10;
        ASSERT_TRUE(s.readblk(back, all) || all == block.size());
        ASSERT_EQ(all, block.size());
        std::string want = block;
        want.replace(4090, 4, "abcd");
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(back.gethdl()), size_t(all)) == want);
        // Cut, then grown by a write past the end: the gap reads as zeros.
        ASSERT_TRUE(s.setcapacity(10, false));
        ASSERT_TRUE(s.getcapacity(size));
        EXPECT_EQ(size, 10u);
        ASSERT_TRUE(s.fseek(12));
        ucard_t one = 1;
        ASSERT_TRUE(s.writeblk(buffer_t("z", 1), one) && s.flush(false) && s.rewind());
        ucard_t thirteen = 13;
        buffer_t cut;
        ASSERT_TRUE(s.readblk(cut, thirteen));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(cut.gethdl()), size_t(thirteen)),
                  want.substr(0, 10) + std::string(2, '\0') + "z");
        const memterm_t* term = dynamic_cast<const memterm_t*>(s.getterminal().getobjhdl(true));
        ASSERT_NE(term, nullptr);
        ASSERT_TRUE(s.close());
        EXPECT_EQ(term->getroom(), 0u) << "closed, it holds no bytes";
        EXPECT_FALSE(term->isopened());
    });
}

class FileTerminals : public DiskFileTest {
protected:
    fileprobe_t term(const std::string& rel) const { return fileprobe_t(fs, fileat(rel)); }
};

TEST_F(FileTerminals, CreateOpenWritesReadsSeeksAndResizes)
{
    fileprobe_t t = term("a/b/f.bin");
    EXPECT_FALSE(t.iscreated());
    xword_t access = acc_read | acc_write, share = 0;
    EXPECT_FALSE(t.open(access, share)) << "open needs an existing file";
    EXPECT_FALSE(t.createopen(access, share)) << "createopen makes no folders";
    ASSERT_TRUE(t.create()) << "create makes the folders and the file";
    EXPECT_TRUE(t.create()) << "an existing file is accepted";
    EXPECT_TRUE(t.iscreated());
    ASSERT_TRUE(t.createopen(access, share));
    EXPECT_EQ(t.gettok().getknob(), xword_t(knob_file));
    EXPECT_EQ(t.gettok().getowner(), static_cast<hdl_t>(&t));
    EXPECT_FALSE(t.diverted());

    ASSERT_TRUE(writetext(t, "hello world"));
    ucard_t pos = 0;
    ASSERT_TRUE(t.fseek(6, pos));
    EXPECT_EQ(pos, 6u);
    EXPECT_EQ(readtext(t, 100), "world");
    EXPECT_EQ(readtext(t, 10), "") << "a read at the end moves nothing and succeeds";
    ASSERT_TRUE(t.rseek(5, pos));
    EXPECT_EQ(pos, 6u) << "five bytes before the end of eleven";
    EXPECT_FALSE(t.rseek(12, pos)) << "before the start";
    ASSERT_TRUE(t.resize(5, false));
    ASSERT_TRUE(t.rseek(0, pos));
    EXPECT_EQ(pos, 5u);
    EXPECT_TRUE(t.commit());
    EXPECT_EQ(dir.read("a/b/f.bin"), "hello");

    ucard_t huge = 0xFFFFFFFFu;
    char c = 0;
    EXPECT_FALSE(t.read(&c, huge)) << "a huge count is refused";
    EXPECT_EQ(huge, 0xFFFFFFFFu);
    EXPECT_TRUE(t.close());
    EXPECT_FALSE(t.isopened());
    EXPECT_EQ(dir.read("a/b/f.bin"), "hello");
}

// A positioned transfer on a disk file puts its bytes at the place asked,
// leaves every other byte as it was (a place past the end leaves zeros
// between), and leaves the file position alone, so a plain read goes on
// where the last seek left it.
TEST_F(FileTerminals, PositionedTransfersKeepTheFilePositionAndTheOtherBytes)
{
    struct case_s {
        const char* what;
        ucard_t pos;
        std::string data;
    };
    const case_s cases[] = {
        {"inside", 4, "WXYZ"},
        {"at the start", 0, "AB"},
        {"across the end", 8, "tail!"},
        {"past the end", 14, "far"},
    };
    const std::string before = "0123456789";
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("at.bin", before);
        fileprobe_t t = term("at.bin");
        xword_t access = acc_read | acc_write, share = 0;
        ASSERT_TRUE(t.open(access, share));
        ucard_t pos = 0;
        ASSERT_TRUE(t.fseek(3, pos));

        ucard_t n = c.data.size();
        ASSERT_TRUE(t.writeat(c.pos, c.data.data(), n, false));
        EXPECT_EQ(n, c.data.size());
        std::string want = before;
        if (want.size() < c.pos + c.data.size())
            want.resize(size_t(c.pos + c.data.size()), '\0');
        want.replace(size_t(c.pos), c.data.size(), c.data);
        EXPECT_EQ(dir.read("at.bin"), want);

        std::string back(c.data.size() + 4, '?');
        n = back.size();
        ASSERT_TRUE(t.readat(c.pos, back.data(), n, false));
        EXPECT_EQ(back.substr(0, size_t(n)), want.substr(size_t(c.pos), back.size()));
        n = 4;
        EXPECT_TRUE(t.readat(want.size(), back.data(), n, false)) << "a read at the end succeeds";
        EXPECT_EQ(n, 0u);

        EXPECT_EQ(readtext(t, 3), want.substr(3, 3)) << "the position stayed where the seek left it";
        n = 1;
        EXPECT_FALSE(t.writeat(ucard_t(1) << 63, "x", n, false)) << "a place beyond 2^63 - 1 is refused";
        ASSERT_TRUE(t.close());
    }
}

TEST_F(FileTerminals, CreateOpenKeepsAnExistingFilesBytes)
{
    dir.write("keep.txt", "abc");
    fileprobe_t t = term("keep.txt");
    xword_t access = acc_read, share = 0;
    ASSERT_TRUE(t.createopen(access, share));
    EXPECT_EQ(readtext(t, 10), "abc");
    ucard_t n = 1;
    EXPECT_FALSE(t.write("x", n)) << "opened for reading only";
}

TEST_F(FileTerminals, ShareModesRefuseConflictingOpenings)
{
    dir.write("s.txt", "abc");
    struct row_s {
        xword_t first, second;
        bool secondopens;
    };
    const row_s rows[] = {
        {0, 0, true}, {0, shr_denywrite, false}, {shr_denyread, 0, false}, {3, 3, false}, {shr_denywrite, 0, false},
    };
    for (const row_s& r : rows) {
        fileprobe_t a = term("s.txt"), b = term("s.txt");
        xword_t access = acc_read, share = r.first;
        ASSERT_TRUE(a.open(access, share));
        share = r.second;
        EXPECT_EQ(b.open(access, share), r.secondopens) << r.first << " then " << r.second;
        EXPECT_TRUE(a.close());
        share = r.second;
        if (!r.secondopens) {
            EXPECT_TRUE(b.open(access, share)) << "free again once the first is closed";
        }
    }
}

TEST_F(FileTerminals, RangeLocksFollowTheModeWordAndExcludeOtherOpenings)
{
    dir.write("l.bin", std::string(100, 'x'));
    fileprobe_t a = term("l.bin"), b = term("l.bin");
    xword_t access = acc_read | acc_write, share = 0;
    ASSERT_TRUE(a.open(access, share));
    ASSERT_TRUE(b.open(access, share));

    struct row_s {
        bool lock, check;
        xword_t mode, after;
        bool ok;
        const char* why;
    };
    const row_s rows[] = {
        {true, true, 0, 0, false, "a checked lock needs both bits"},
        {true, true, 1, 1, false, "one bit is not enough"},
        {true, true, 3, 3, true, "both bits: locked, word kept"},
        {false, true, 3, 3, false, "a checked unlock needs neither bit"},
        {false, false, 3, 0, true, "an unchecked unlock clears both"},
        {true, false, 0, 3, true, "an unchecked lock sets both"},
    };
    for (const row_s& r : rows) {
        xword_t mode = r.mode;
        EXPECT_EQ(r.lock ? a.lock(10, 20, mode, r.check) : a.unlock(10, 20, mode, r.check), r.ok) << r.why;
        EXPECT_EQ(mode, r.after) << r.why;
    }
    xword_t mode = 0;
    EXPECT_FALSE(b.lock(25, 10, mode, false)) << "the range overlaps a's lock";
    EXPECT_TRUE(b.lock(30, 10, mode, false)) << "beside it is free";
    EXPECT_TRUE(a.unlock(10, 20, mode, false));
    EXPECT_TRUE(b.lock(25, 5, mode, false)) << "free once a unlocked";
}

TEST_F(FileTerminals, ACopyOfAnOpenTerminalOwnsItsOwnHandle)
{
    dir.write("c.txt", "0123456789");
    fileprobe_t a = term("c.txt");
    xword_t access = acc_read, share = 0;
    ASSERT_TRUE(a.open(access, share));
    fileprobe_t b(a);
    ASSERT_TRUE(b.isopened());
    EXPECT_NE(b.gettok().gethandle(), a.gettok().gethandle());
    EXPECT_EQ(b.gettok().getowner(), static_cast<hdl_t>(&b));
    EXPECT_TRUE(a.close());
    ucard_t pos = 0;
    ASSERT_TRUE(b.fseek(4, pos));
    EXPECT_EQ(readtext(b, 3), "456") << "the copy reads after the original closed";
    EXPECT_FALSE(os_closefile(a, b.gettokref())) << "a token of another terminal is refused";
    EXPECT_TRUE(b.isopened());
    EXPECT_TRUE(b.close());
}

// Whether the process maps the file at path (its line in /proc/self/maps).
bool mapsfile(const std::string& path)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0)
            return true;
    return false;
}

// n bytes read at pos, or "<failed>".
std::string readattext(fileprobe_t& t, ucard_t pos, size_t n)
{
    std::string s(n, '\0');
    ucard_t got = n;
    if (!t.readat(pos, s.data(), got, false))
        return "<failed>";
    s.resize(size_t(got));
    return s;
}

// Reads a terminal makes before it is mapped: the first learns a length,
// the second maps the file.
bool primeview(fileprobe_t& t)
{
    return readattext(t, 0, 16) != "<failed>" && readattext(t, 0, 16) != "<failed>";
}

// An opening holding the exclusive lock reads from a mapping: reads in a
// child whose preads (and, in the first phase, stats) fail give the bytes
// pread gives, right after writes to the same place, as the file grows
// within the mapped span and past it, and after a shrink; a read the
// mapping does not hold is pread's (it fails there), and none faults.
TEST_F(FileTerminals, AnExclusiveOpeningReadsFromAMappingThatFollowsTheFile)
{
    constexpr ucard_t far = ucard_t(3) << 20;
    std::string file(100000, '\0');
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = char('a' + i % 23);
    dir.write("v.bin", file);
    struct step_s {
        const char* what;
        int phase;     // 1: preads and stats fail; 2: preads fail
        char op;       // r read n bytes, w write data, z resize to pos
        ucard_t pos;
        std::string data;
        size_t n;
        bool mapped;   // a read the mapping serves
    };
    const std::vector<step_s> steps = {
        {"a read inside the file", 1, 'r', 5000, "", 4096, true},
        {"a write", 1, 'w', 5001, "NEW", 0, false},
        {"a read right after a write to its place", 1, 'r', 4998, "", 10, true},
        {"a write past the end", 1, 'w', 100100, "tail", 0, false},
        {"a read of the grown file within the span", 1, 'r', 99990, "", 114, true},
        {"a shrink", 2, 'z', 50000, "", 0, false},
        {"a read past the cut is no copy", 2, 'r', 60000, "", 10, false},
        {"a read across the cut is no copy", 2, 'r', 49990, "", 20, false},
        {"a read inside the cut file", 2, 'r', 49900, "", 100, true},
        {"a write far past the span", 2, 'w', far, "farther!", 0, false},
        {"a read there maps the file anew", 2, 'r', far - 4, "", 12, true},
        {"a read past the end is pread's", 2, 'r', far + 8, "", 10, false},
    };
    // The file after each step.
    std::vector<std::string> after;
    for (const step_s& st : steps) {
        if (st.op == 'w') {
            if (file.size() < st.pos + st.data.size())
                file.resize(size_t(st.pos + st.data.size()), '\0');
            file.replace(size_t(st.pos), st.data.size(), st.data);
        } else if (st.op == 'z') {
            file.resize(size_t(st.pos), '\0');
        }
        after.push_back(file);
    }

    fileprobe_t t = term("v.bin");
    xword_t access = acc_read | acc_write, share = shr_denywrite;
    ASSERT_TRUE(t.open(access, share));
    ASSERT_TRUE(primeview(t));
    EXPECT_TRUE(mapsfile(dir.at("v.bin")));
    for (int phase = 1; phase <= 2; ++phase) {
        const std::vector<unsigned> denied =
            phase == 1 ? std::vector<unsigned>{SYS_pread64, SYS_fstat, SYS_newfstatat, SYS_statx}
                       : std::vector<unsigned>{SYS_pread64};
        // 10 and the failing step's index, 0 when every one behaved; any
        // other status is a fault (a sanitizer reports one with 1).
        const int failed = runwithout(denied, [&] {
            for (size_t i = 0; i < steps.size(); ++i) {
                const step_s& st = steps[i];
                if (st.phase != phase)
                    continue;
                ucard_t n = st.data.size();
                bool ok = true;
                if (st.op == 'w')
                    ok = t.writeat(st.pos, st.data.data(), n, false) && n == st.data.size();
                else if (st.op == 'z')
                    ok = t.resize(st.pos, false);
                else if (st.mapped)
                    ok = readattext(t, st.pos, st.n) == after[i].substr(size_t(st.pos), st.n);
                else
                    ok = readattext(t, st.pos, st.n) == "<failed>";
                if (!ok)
                    return int(10 + i);
            }
            return 0;
        });
        const bool stepped = failed >= 10 && failed < 10 + int(steps.size());
        EXPECT_EQ(failed, 0) << "phase " << phase << ": " << (stepped ? steps[size_t(failed - 10)].what : "a fault");
    }
    ASSERT_TRUE(t.close());
    EXPECT_FALSE(mapsfile(dir.at("v.bin"))) << "closing drops the mapping";
    EXPECT_TRUE(dir.read("v.bin") == file) << "the file holds every write and the shrink";
}

// Only an opening of its own that holds the exclusive lock is mapped: a
// shared one could be shrunk by another opening, and a copy shares the
// file with the terminal copied. The rest read with pread (which fails in
// the child), and closing drops any mapping.
TEST_F(FileTerminals, OnlyAnExclusiveOpeningOfItsOwnIsMapped)
{
    dir.write("m.bin", std::string(5000, 'm'));
    struct row_s {
        const char* what;
        xword_t access, share;
        int copy; // 0 none; 1 read through a copy; 2 read through the terminal copied
        bool mapped;
    };
    const row_s rows[] = {
        {"denying nothing (a shared lock)", acc_read | acc_write, 0, 0, false},
        {"denying writing", acc_read | acc_write, shr_denywrite, 0, true},
        {"denying reading", acc_read | acc_write, shr_denyread, 0, true},
        {"read only, denying writing", acc_read, shr_denywrite, 0, true},
        {"a copy of an exclusive opening", acc_read | acc_write, shr_denywrite, 1, false},
        {"an exclusive opening once copied", acc_read | acc_write, shr_denywrite, 2, false},
    };
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.what);
        fileprobe_t t = term("m.bin");
        xword_t access = r.access, share = r.share;
        ASSERT_TRUE(t.open(access, share));
        ASSERT_TRUE(primeview(t));
        std::optional<fileprobe_t> copy;
        if (r.copy != 0)
            copy.emplace(t);
        fileprobe_t& reader = r.copy == 1 ? *copy : t;
        ASSERT_TRUE(primeview(reader));
        EXPECT_EQ(mapsfile(dir.at("m.bin")), r.mapped);
        EXPECT_EQ(runwithout({SYS_pread64}, [&] { return readattext(reader, 10, 8) == "mmmmmmmm" ? 1 : 0; }),
                  r.mapped ? 1 : 0);
        EXPECT_EQ(readattext(reader, 10, 8), "mmmmmmmm");
        // In place: the bytes where the mapping holds them, else none.
        const word1_t* p = nullptr;
        ASSERT_TRUE(reader.viewat(10, 8, p));
        EXPECT_EQ(p != nullptr, r.mapped);
        if (p) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 8), "mmmmmmmm");
        }
        ASSERT_TRUE(reader.viewat(4990, 20, p));
        EXPECT_EQ(p, nullptr) << "bytes past the end are not held";
        if (r.mapped) {
            // A read the seam refuses is refused in place too.
            detail::setreadseam([](void*, detail::fileop_t, int, ucard_t, const void*, ucard_t) { return false; },
                                nullptr);
            EXPECT_FALSE(reader.viewat(10, 8, p));
            detail::setreadseam(nullptr, nullptr);
        }
        if (copy) {
            ASSERT_TRUE(copy->close());
        }
        ASSERT_TRUE(t.close());
        EXPECT_FALSE(mapsfile(dir.at("m.bin")));
    }
}

TEST_F(FileTerminals, CompareByFileAndNotWithOtherKinds)
{
    const fileprobe_t a = term("x.txt"), b = term("x.txt"), c = term("y.txt");
    EXPECT_TRUE(a == b) << "two closed terminals on one file";
    EXPECT_TRUE(a.comparewith(c).lt());
    EXPECT_TRUE(a.compareterm(stdprobe_t(io_output)).nd()) << "a standard terminal is not a file terminal";
}

TEST_F(FileTerminals, SettersWorkOnlyWhileClosed)
{
    dir.write("one.txt", "1");
    fileprobe_t t = term("one.txt");
    xword_t access = acc_read, share = 0;
    ASSERT_TRUE(t.open(access, share));
    EXPECT_FALSE(t.setfile(fileat("two.txt")));
    EXPECT_FALSE(t.setfileinfo(fs, fileat("two.txt")));
    EXPECT_EQ(plain(t.getfile().getname()), "one.txt");
    EXPECT_TRUE(t.close());
    EXPECT_TRUE(t.setfile(fileat("two.txt")));
    EXPECT_EQ(plain(t.getfile().getname()), "two.txt");
}

TEST_F(FileTerminals, CloseTrashDeletesTheFile)
{
    fileprobe_t t = term("gone.txt");
    xword_t access = acc_write, share = 0;
    ASSERT_TRUE(t.createopen(access, share));
    EXPECT_TRUE(t.iscreated());
    EXPECT_TRUE(t.closetrash());
    EXPECT_FALSE(t.isopened());
    EXPECT_FALSE(t.iscreated());
    EXPECT_TRUE(t.trash()) << "a missing file counts as deleted";
}

TEST_F(FileTerminals, AFileWithoutANameIsUnnamedAndNeverEntersItsFolder)
{
    dir.mkdir("anon");
    fileprobe_t t(fs, file_t(fileat("anon/x").getpath()));
    xword_t access = acc_read | acc_write, share = shr_denyread | shr_denywrite;
    ASSERT_TRUE(t.createopen(access, share));
    ASSERT_TRUE(writetext(t, "bytes of a message"));
    ucard_t pos = 0;
    ASSERT_TRUE(t.fseek(9, pos));
    EXPECT_EQ(readtext(t, 100), "a message");
    EXPECT_TRUE(std::filesystem::is_empty(dir.at("anon"))) << "no entry while it is open";
    EXPECT_TRUE(t.closetrash()) << "closing deleted it; there is nothing left to trash";
    EXPECT_TRUE(std::filesystem::is_empty(dir.at("anon")));

    fileprobe_t nofolder(fs, file_t(fileat("none/x").getpath()));
    EXPECT_FALSE(nofolder.createopen(access, share)) << "no folder is made";
    EXPECT_FALSE(std::filesystem::exists(dir.at("none")));
}

TEST_F(FileTerminals, ADeviceThatIsNotADiskFileReportsTheRequestedPosition)
{
    ASSERT_EQ(::mkfifo(dir.at("fifo").c_str(), 0600), 0);
    fileprobe_t t = term("fifo");
    xword_t access = acc_read | acc_write, share = 0;
    ASSERT_TRUE(t.open(access, share));
    EXPECT_TRUE(t.diverted());
    ucard_t pos = 0;
    EXPECT_TRUE(t.fseek(12345, pos));
    EXPECT_EQ(pos, 12345u);
    EXPECT_TRUE(t.rseek(77, pos));
    EXPECT_EQ(pos, 77u);
    EXPECT_TRUE(t.commit()) << "a flush fails only on a disk file";
    ASSERT_TRUE(writetext(t, "ping"));
    EXPECT_EQ(readtext(t, 4), "ping");
    // A device without places moves its next bytes wherever a transfer is
    // placed, as a seek there and a transfer would.
    ucard_t n = 4;
    ASSERT_TRUE(t.writeat(9999, "pong", n, false));
    EXPECT_EQ(n, 4u);
    std::string back(4, '?');
    ASSERT_TRUE(t.readat(123, back.data(), n, false));
    EXPECT_EQ(back, "pong");
}

TEST_F(FileTerminals, CaptureMakesTheHandleAStandardHandle)
{
    fileprobe_t t = term("out.txt");
    xword_t access = acc_write, share = 0;
    ASSERT_TRUE(t.createopen(access, share));
    const int saved = ::dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    EXPECT_FALSE(t.capture(ioclass_t(3)));
    EXPECT_FALSE(fileprobe_t(t.getfilesys(), t.getfile()).capture(io_error)) << "a closed terminal has no handle";
    ASSERT_TRUE(t.capture(io_error));
    const ssize_t put = ::write(STDERR_FILENO, "err", 3);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_EQ(put, 3);
    EXPECT_TRUE(t.isopened()) << "the terminal keeps its own handle";
    EXPECT_TRUE(writetext(t, "+own"));
    EXPECT_EQ(dir.read("out.txt"), "err+own");
}

TEST_F(FileTerminals, TerminalsTravelInTypedHandlesAsCopies)
{
    dir.write("h.txt", "abc");
    const fileterm_t t(fs, fileat("h.txt"));
    terminal_p h(t, true);
    EXPECT_EQ(h.getsubt(), tid_fileterm);
    const auto* held = dynamic_cast<const fileterm_t*>(&h.getobj());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(plain(held->getfile().getname()), "h.txt");
    EXPECT_TRUE(held->iscreated());
}

// The filter is what the tests below rely on: seeks and stats do fail
// under it, and other calls do not.
TEST(DiskFileCalls, TheChildRefusesSeeksAndStatsOnly)
{
    tempdir_t dir;
    dir.write("f", "abc");
    token_t tok(tokendata_t{nullptr, ::open(dir.at("f").c_str(), O_RDWR | O_CLOEXEC), knob_file, 0});
    ASSERT_GE(tok.gethandle(), 0);
    EXPECT_EQ(runwithoutseekorstat(
                  +[](const token_t& t) {
                      struct stat st;
                      char c = 0;
                      return ::lseek(t.gethandle(), 1, SEEK_SET) < 0 && errno == EPERM &&
                             ::fstat(t.gethandle(), &st) != 0 && errno == EPERM && ::pread(t.gethandle(), &c, 1, 1) == 1 &&
                             c == 'b';
                  },
                  tok),
              0);
}

// Positioned reads and writes, resizes and data syncs of a disk file make
// no seek and no stat: each is one system call.
TEST(DiskFileCalls, PositionedTransfersResizesAndSyncsNeitherSeekNorStat)
{
    tempdir_t dir;
    dir.write("f", "0123456789");
    token_t tok(tokendata_t{nullptr, ::open(dir.at("f").c_str(), O_RDWR | O_CLOEXEC), knob_file, 0});
    ASSERT_GE(tok.gethandle(), 0);
    struct case_s {
        const char* what;
        bool (*body)(const token_t&);
    };
    const case_s cases[] = {
        {"write at", +[](const token_t& t) {
             ucard_t n = 3;
             return os_writefileat(t, 2, "abc", n) && n == 3;
         }},
        {"read at", +[](const token_t& t) {
             char b[4] = {};
             ucard_t n = 4;
             return os_readfileat(t, 6, b, n) && n == 4 && std::string(b, 4) == "6789";
         }},
        {"resize", +[](const token_t& t) { return os_resizefile(t, 12); }},
        {"sync the data", +[](const token_t& t) { return os_syncdatafile(t); }},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(runwithoutseekorstat(c.body, tok), 0);
    }
    EXPECT_EQ(dir.read("f"), std::string("01abc56789\0\0", 12)) << "the children's writes and resize stayed";
}

// A handle that cannot sync its data fails the sync without a stat to ask.
TEST(DiskFileCalls, ASyncOfAPipeFails)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    token_t rd(tokendata_t{nullptr, ends[0], knob_file, 0});
    token_t wr(tokendata_t{nullptr, ends[1], knob_file, 0});
    EXPECT_FALSE(os_syncdatafile(wr));
    EXPECT_FALSE(os_syncdatafile(token_t()));
}

} // namespace brm
