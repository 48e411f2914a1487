// Tests of the buffered I/O engine and character streams over disk files:
// lines, strings and characters of 1- and 2-byte text files, blocks at the
// end of a file, random mixed operations checked against a model for
// several window sizes, opening rules and raised errors, copying between
// streams, transfers between windows, unique and temporary files, and the
// time-outs of looping transfers under a fake clock.
#include "brumel/io/adtfil.h"
#include "brumel/containers/adttpl.h"
#include "brumel/text/adtdte.h"
#include "brumel/containers/adthea.h"
#include "support/common.h"
#include "support/diskfile.h"
#include "support/selfrun.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace brm {

namespace {

string_t txt(const std::string& s) { return DiskFileTest::text(s); }

// Takes the count from the caller instead of looking for a terminating zero, so bytes of value 0
// survive. n must not exceed what the buffer holds; after a read it is the count the read gave
// back.
std::string str(const buffer_t& b, ucard_t n) { return std::string(reinterpret_cast<const char*>(b.gethdl()), size_t(n)); }

buffer_t buf(const std::string& s) { return buffer_t(s.data(), xword_t(s.size())); }

// Window capacities every stream test runs with: none, smaller than a
// character or a block, and large.
const xword_t windowsizes[] = {0, 1, 3, 7, 4096};

// A fake clock for looping transfers: pauses move it on and are counted.
struct fakeclock_s {
    // Milliseconds of fake time. All three counters are static, so they outlive a test and hold
    // old values until a clockguard_s resets them.
    static inline ucard_t now = 0;
    static inline ucard_t pauses = 0;
    static inline ucard_t longest = 0;
    static ucard_t read() { return now; }
    static void pause(ucard_t ms)
    {
        // Only a pause moves the fake time on. A loop that polls without pausing sees a clock that
        // stands still and never reaches its time-out.
        now += ms;
        ++pauses;
        longest = std::max(longest, ms);
    }
};

struct clockguard_s {
    // Initialised before the constructor body runs, so it holds the clock that was in place before
    // the fake one is installed.
    detail::loopclock_t saved = detail::loopclock();
    clockguard_s()
    {
        fakeclock_s::now = 1000;
        fakeclock_s::pauses = fakeclock_s::longest = 0;
        detail::loopclock() = detail::loopclock_t{fakeclock_s::read, fakeclock_s::pause};
    }
    // Restoring in the destructor also covers a test that returns early through a failed ASSERT;
    // later tests would otherwise run on fake time.
    ~clockguard_s() { detail::loopclock() = saved; }
};

} // namespace

// Keeps each stream it opens until the test ends. The streams are held by pointer, so a reference
// from openat stays valid when the vector grows, and they are destroyed before the base fixture
// is.
class CharacterStreams : public DiskFileTest {
protected:
    // A stream on a file below the temporary folder, opened with access.
    streak_t& openat(const std::string& rel, xword_t recsz, xword_t bufsize, xword_t access)
    {
        // A failed open is reported with EXPECT, since ASSERT cannot be used in a function that
        // returns a value. The stream is handed back all the same, so the calls that follow may
        // then fail too.
        streams.push_back(std::make_unique<streak_t>(fs, fileat(rel), recsz, bufsize));
        EXPECT_TRUE(streams.back()->createopen(access, 0)) << rel;
        return *streams.back();
    }
    std::vector<std::unique_ptr<streak_t>> streams;
};

// The terminator 10 is the line feed, and it is counted and kept in the text: "ab\n" gives 3. The
// last argument picks what a read of nothing returns: 0 when false, all ones when true. With true,
// even a maximum of 0 at the start of the file gives all ones.
TEST_F(CharacterStreams, ReadlnEndsAtTheTerminatorAndMarksTheEnd)
{
    for (xword_t size : windowsizes) {
        dir.write("lines.txt", "ab\ncd");
        streak_t& s = openat("lines.txt", 1, size, acc_read);
        string_t t;
        EXPECT_EQ(s.readln(t, 10, false), 3u) << size;
        EXPECT_EQ(plain(t), "ab\n") << size;
        EXPECT_EQ(s.readln(t, 10, false), 2u) << size;
        EXPECT_EQ(plain(t), "cd") << size;
        EXPECT_EQ(s.readln(t, 10, false), 0u) << size;
        EXPECT_EQ(s.readln(t, 10, true), ~ucard_t(0)) << size;
        EXPECT_TRUE(t.isempty());
        EXPECT_TRUE(s.rewind());
        EXPECT_EQ(s.readstr(t, 0, false), 0u) << "max 0 reads nothing";
        EXPECT_EQ(s.readstr(t, 0, true), ~ucard_t(0));
        // readstr counts characters and does not stop at a line feed, so four characters run
        // across the line end: "ab\nc".
        EXPECT_EQ(s.readstr(t, 4, true), 4u);
        EXPECT_EQ(plain(t), "ab\nc");
        EXPECT_TRUE(s.close());
    }
}

TEST_F(CharacterStreams, LongLinesAreGatheredWhole)
{
    std::string line(1000, 'x');
    // The letters repeat every 26 characters, which is no multiple of the small windows 3 and 7. A
    // window's worth lost or read twice would therefore shift the letters as well as change the
    // length.
    for (size_t i = 0; i < line.size(); ++i)
        line[i] = char('a' + i % 26);
    dir.write("long.txt", line + "\n" + line);
    for (xword_t size : windowsizes) {
        streak_t& s = openat("long.txt", 1, size, acc_read);
        string_t t;
        // 1000 letters and the terminator make 1001. The second line has no terminator, so the end
        // of the file closes it at 1000.
        EXPECT_EQ(s.readln(t, '\n', false), 1001u) << size;
        EXPECT_EQ(plain(t), line + "\n") << size;
        EXPECT_EQ(s.readln(t, '\n', false), 1000u) << size;
        EXPECT_EQ(plain(t), line) << size;
    }
}

TEST_F(CharacterStreams, WritelnStopsAfterTheTerminatorAndAddsNoLineEnd)
{
    struct row_s {
        std::string text, written;
        ucard_t count;
    };
    const row_s rows[] = {{"ab\ncd", "ab\n", 3}, {"ab", "ab", 2}, {"", "", 0}, {"\n", "\n", 1}};
    for (xword_t size : windowsizes) {
        for (const row_s& r : rows) {
            streak_t& s = openat("w.txt", 1, size, acc_write);
            // Every row writes to the same file, so it must be emptied first: the row with empty
            // text expects no bytes, yet the row before it leaves "ab".
            ASSERT_TRUE(s.clean());
            EXPECT_EQ(s.writeln(txt(r.text), 10), r.count) << size << " " << r.text;
            // Closing comes before the file is read back, because with a window the bytes may not
            // have reached the disk yet.
            EXPECT_TRUE(s.close());
            EXPECT_EQ(dir.read("w.txt"), r.written) << size << " " << r.text;
        }
    }
    // Three writes in a row on one stream without a window: the first 4 of 6 characters, then "xy"
    // with ';' added and counted as a third character, then '-' three times, 10 bytes in all.
    streak_t& s = openat("s.txt", 1, 0, acc_write);
    EXPECT_EQ(s.writestr(txt("abcdef"), 4), 4u);
    EXPECT_EQ(s.writestrnch(txt("xy"), ';'), 3u);
    EXPECT_EQ(s.writech(3, '-'), 3u);
    EXPECT_TRUE(s.close());
    EXPECT_EQ(dir.read("s.txt"), "abcdxy;---");
}

TEST_F(CharacterStreams, TwoByteTextIsStoredMostSignificantByteFirst)
{
    for (xword_t size : windowsizes) {
        // The length is given because the text starts with a zero byte, where a plain C string
        // would end. The bytes 00 41 and 26 3A are read as 0x41 and 0x263A.
        dir.write("wide.txt", std::string("\x00\x41\x26\x3A", 4));
        streak_t& s = openat("wide.txt", 2, size, acc_read | acc_write);
        xword_t ch = 0;
        ASSERT_TRUE(s.readch(ch)) << size;
        EXPECT_EQ(ch, 0x41u);
        ASSERT_TRUE(s.readch(ch)) << size;
        EXPECT_EQ(ch, 0x263Au);
        EXPECT_FALSE(s.readch(ch)) << "a lone byte is no character";
        // Written at the end, this adds a third character. The rewritech that follows replaces
        // that same character instead of adding a fourth, so the file ends with 26 39 and is 6
        // bytes long.
        ASSERT_TRUE(s.writech(0x263Bu)) << size;
        ASSERT_TRUE(s.rewritech(0x2639u)) << size;
        EXPECT_TRUE(s.close());
        EXPECT_EQ(dir.read("wide.txt"), std::string("\x00\x41\x26\x3A\x26\x39", 6)) << size;

        streak_t& t = openat("wide.txt", 2, size, acc_read);
        string_t line;
        // The terminator may be wider than a byte. The result counts characters, not bytes: 4
        // bytes are read as 2 characters, the second being the terminator.
        EXPECT_EQ(t.readln(line, 0x263A, false), 2u);
        EXPECT_EQ(line.getwidth(), 2u);
        EXPECT_EQ(line[1], 0x263Au);
    }
}

TEST_F(CharacterStreams, TextIsWrittenAtTheRecordSizesWidth)
{
    struct row_s {
        xword_t recsz;
        string_t text;
        std::string bytes;
    };
    // A character wider than the record keeps its low byte, so 0x263A becomes 3A at size 1. A
    // narrower one is filled with leading zero bytes, so 'a' becomes 00 00 61 at size 3.
    const row_s rows[] = {
        {1, string_t(2, 1, 0x263A), "\x3A"},
        {2, txt("ab"), std::string("\0a\0b", 4)},
        {3, txt("ab"), std::string("\0\0a\0\0b", 6)},
        {4, string_t(2, 1, 0x263A), std::string("\0\0\x26\x3A", 4)},
    };
    for (const row_s& r : rows) {
        streak_t& s = openat("n.txt", r.recsz, 16, acc_read | acc_write);
        ASSERT_TRUE(s.clean());
        // The terminator 0 does not occur in the texts, so each is written whole. The count is in
        // characters, whatever the record size: 2 for "ab", though 6 bytes are stored at size 3.
        EXPECT_EQ(s.writeln(r.text, 0), r.text.getlength()) << r.recsz;
        EXPECT_TRUE(s.close());
        EXPECT_EQ(dir.read("n.txt"), r.bytes) << r.recsz;
    }
}

TEST_F(CharacterStreams, BlocksAtTheEndOfAFile)
{
    // With the fake clock a wait would show up as a counted pause instead of a real delay. The
    // guard is made once for all window sizes, so the check for 0 pauses covers every pass up to
    // that point.
    const clockguard_s clock;
    for (xword_t size : windowsizes) {
        dir.write("end.bin", "0123");
        streak_t& s = openat("end.bin", 1, size, acc_read);
        ASSERT_TRUE(s.fseek(4));
        buffer_t b;
        // The count goes in as the bytes wanted and comes back as the bytes moved, so it has to be
        // set again before each call.
        ucard_t n = 4;
        EXPECT_TRUE(s.readbuf(b, n)) << size;
        EXPECT_EQ(n, 0u) << "a single read at the end moves nothing and succeeds";
        n = 4;
        EXPECT_FALSE(s.readblk(b, n)) << "a looping read at the end fails";
        EXPECT_EQ(fakeclock_s::pauses, 0u) << "at once, without waiting for a disk file to grow";
        // Two of the four bytes lie ahead. The looping read wants 4, moves "23" and returns false,
        // with n telling how far it got.
        ASSERT_TRUE(s.fseek(2));
        n = 4;
        EXPECT_FALSE(s.readblk(b, n));
        EXPECT_EQ(n, 2u) << "what was there is counted";
        EXPECT_EQ(str(b, 2), "23");
        // The buffer still holds "23" from the read before, so this shows that a request for 0
        // bytes clears old data and succeeds.
        n = 0;
        EXPECT_TRUE(s.readbuf(b, n));
        EXPECT_FALSE(b.hasdata()) << "a count of 0 empties the buffer";
    }
}

TEST_F(CharacterStreams, WritebufTakesNoMoreThanTheBufferHolds)
{
    for (xword_t size : windowsizes) {
        streak_t& s = openat("wb.bin", 1, size, acc_write);
        ASSERT_TRUE(s.clean());
        // The count is cut to the 3 bytes in the buffer, and that is no failure. A smaller count
        // wins over the buffer: 2 of "xyz" writes "xy". An empty buffer writes nothing and still
        // succeeds.
        ucard_t n = 10;
        EXPECT_TRUE(s.writebuf(buf("abc"), n));
        EXPECT_EQ(n, 3u);
        n = 2;
        EXPECT_TRUE(s.writeblk(buf("xyz"), n));
        EXPECT_EQ(n, 2u);
        n = 5;
        EXPECT_TRUE(s.writebuf(buffer_t(), n));
        EXPECT_EQ(n, 0u);
        EXPECT_TRUE(s.close());
        EXPECT_EQ(dir.read("wb.bin"), "abcxy") << size;
    }
}

TEST_F(CharacterStreams, SeekingBeforeTheStartFailsInPlace)
{
    for (xword_t size : windowsizes) {
        dir.write("seek.bin", "0123456789");
        streak_t& s = openat("seek.bin", 1, size, acc_read);
        ASSERT_TRUE(s.fseek(3));
        // From position 3, a step of -5 would land at -2. The seek must fail and leave the
        // position at 3, which the next step of -3 relies on to reach exactly the start.
        EXPECT_FALSE(s.seek(-5));
        EXPECT_EQ(s.getfinger().getpos(), 3u);
        EXPECT_TRUE(s.seek(-3));
        EXPECT_TRUE(s.atbof());
        // rseek counts back from the end: 10 bytes less 2 is position 8, which holds '8'.
        EXPECT_TRUE(s.rseek(2));
        xword_t ch = 0;
        ASSERT_TRUE(s.readch(ch));
        EXPECT_EQ(ch, xword_t('8'));
        EXPECT_TRUE(s.roll());
        EXPECT_TRUE(s.ateof());
        ucard_t records = 0;
        EXPECT_TRUE(s.getcapacity(records));
        EXPECT_EQ(records, 10u);
    }
}

// Random reads, writes, seeks and truncations of one stream, each checked
// against a model of the file, for every window size; the file must hold
// the model's bytes after closing.
TEST_F(CharacterStreams, MixedOperationsAgreeWithAModel)
{
    for (xword_t size : windowsizes) {
        // The seed depends on the window size, so each size gets its own sequence and a failure
        // repeats the same way on every run. The failure text gives the size and the step.
        std::mt19937 rng(size + 17);
        // The model is the expected content and pos the expected position. Every branch keeps pos
        // at or below the model's size, so no write leaves a gap and substr never starts past the
        // end.
        std::string model;
        size_t pos = 0;
        streak_t& s = openat("mix.bin", 1, size, acc_read | acc_write);
        ASSERT_TRUE(s.clean());
        for (int step = 0; step < 2000; ++step) {
            // 0 and 1 write a block, 2 reads one, 3 seeks from the start, 4 reads or appends a
            // character, 5 steps back and 6 truncates. Reads and writes thus follow each other in
            // any order on the same window.
            const int op = int(rng() % 7);
            if (op == 0 || op == 1) {
                std::string data(1 + rng() % 12, 'a');
                for (char& c : data)
                    c = char('a' + rng() % 26);
                ucard_t n = data.size();
                ASSERT_TRUE(op == 0 ? s.writeblk(buf(data), n) : s.writebuf(buf(data), n)) << size << "@" << step;
                ASSERT_EQ(n, data.size());
                // A write may lie partly over old bytes and partly past the end. With "abcdef",
                // pos 4 and data "xyz", the model grows to 7 and becomes "abcdxyz".
                if (model.size() < pos + data.size())
                    model.resize(pos + data.size());
                model.replace(pos, data.size(), data);
                pos += data.size();
            } else if (op == 2) {
                buffer_t b;
                ucard_t n = 1 + rng() % 12;
                // A single read near the end gives what is left: 3 bytes ahead and 10 wanted makes
                // 3, and at the end it makes 0, still a success.
                const size_t want = std::min<size_t>(size_t(n), model.size() - std::min(pos, model.size()));
                ASSERT_TRUE(s.readbuf(b, n)) << size << "@" << step;
                ASSERT_EQ(n, want) << size << "@" << step;
                ASSERT_EQ(str(b, n), model.substr(pos, want)) << size << "@" << step;
                pos += want;
            } else if (op == 3) {
                // The modulus is one more than the size, so the end of the file itself can be
                // chosen; the next write then appends.
                const size_t to = model.empty() ? 0 : rng() % (model.size() + 1);
                ASSERT_TRUE(s.fseek(to));
                pos = to;
            } else if (op == 4) {
                xword_t ch = 0;
                // At the end there is no character to read, so this branch appends one instead,
                // which also turns a run of reads into a write.
                if (pos < model.size()) {
                    ASSERT_TRUE(s.readch(ch)) << size << "@" << step;
                    ASSERT_EQ(char(ch), model[pos]) << size << "@" << step;
                    ++pos;
                } else {
                    ASSERT_TRUE(s.writech(xword_t('#')));
                    model += '#';
                    ++pos;
                }
            } else if (op == 5) {
                const int64_t back = int64_t(rng() % 5);
                // A step that would go before the start is skipped, because the seek would fail.
                if (size_t(back) <= pos) {
                    ASSERT_TRUE(s.seek(-back));
                    pos -= size_t(back);
                }
            } else if (step % 50 == 0) {
                // The file is cut at the current position, and bytes waiting in the window must be
                // part of what stays. Both positions then go back to 0 so that the next operations
                // start together.
                ASSERT_TRUE(s.truncate()) << size << "@" << step;
                model.resize(std::min(pos, model.size()));
                ASSERT_TRUE(s.rewind());
                pos = 0;
            }
        }
        ASSERT_TRUE(s.close());
        EXPECT_EQ(dir.read("mix.bin"), model) << size;
    }
}

TEST_F(CharacterStreams, OpeningTwiceNeedsTheSameModes)
{
    dir.write("o.txt", "x");
    streak_t& s = openat("o.txt", 1, 0, acc_read);
    // Asking for other modes fails and leaves the stream open with its first ones; asking for the
    // same modes succeeds without closing it. The terminal and the I/O flags cannot be changed
    // while it is open.
    EXPECT_FALSE(s.open(acc_read | acc_write, 0));
    EXPECT_EQ(s.getaccessmode(), xword_t(acc_read));
    EXPECT_TRUE(s.open(acc_read, 0));
    EXPECT_TRUE(s.isopened());
    EXPECT_FALSE(s.setterminal(terminal_p()));
    EXPECT_FALSE(s.setioflags(filer_t::io_trash, true));
}

TEST_F(CharacterStreams, ModesThatRaise)
{
    dir.write("ten.bin", "0123456789");
    // A record of 8 bytes is not a character, so a character read raises an error instead of
    // returning false.
    streak_t rec(fs, fileat("ten.bin"), 8, 0);
    ASSERT_TRUE(rec.open(acc_read, 0));
    xword_t ch = 0;
    EXPECT_EQ(codeof([&] { rec.readch(ch); }), err::filemode);
    EXPECT_EQ(codeof([&] { rec.chkisflat(); }), err::filemode);

    // 10 bytes do not divide into records of 4, so the number of records has no whole answer and
    // an error is raised.
    streak_t four(fs, fileat("ten.bin"), 4, 0);
    ASSERT_TRUE(four.open(acc_read, 0));
    ucard_t records = 0;
    EXPECT_EQ(codeof([&] { four.getcapacity(records); }), err::reccount);

    // With no file set, a character read just returns false, while commit and the terminal check
    // raise. Callers have to be ready for both ways of failing.
    streak_t none(0);
    EXPECT_FALSE(none.readch(ch));
    EXPECT_EQ(codeof([&] { none.commit(); }), err::nilhandle);
    EXPECT_EQ(codeof([&] { none.chkhasterminal(); }), err::notopen);
    EXPECT_EQ(none.getrecsz(), 0xFFFFFFFFu);
    EXPECT_TRUE(none.istext());
}

TEST_F(CharacterStreams, ClosingWritesPendingDataAndMayDeleteTheFile)
{
    {
        // The window of 4096 is far larger than the 4 bytes written, so nothing forces them out
        // before close.
        streak_t& s = openat("pending.txt", 1, 4096, acc_write);
        ASSERT_EQ(s.writeln(txt("kept"), 0), 4u);
        EXPECT_EQ(dir.read("pending.txt"), "") << "still in the window";
        EXPECT_TRUE(s.close());
        EXPECT_EQ(dir.read("pending.txt"), "kept");
    }
    dir.write("doomed.txt", "x");
    filer_t f(fs, fileat("doomed.txt"), 1, true);
    ASSERT_TRUE(f.setioflags(filer_t::io_trash, true));
    EXPECT_TRUE(f.close()) << "closing a closed filer with the trash flag";
    EXPECT_FALSE(f.iscreated());
    {
        dir.write("dies.txt", "x");
        streak_t s(fs, fileat("dies.txt"), 1, 0);
        // The flag is set before the open, since an opened stream refuses it. The stream is still
        // open when the block ends, so its destructor does the deleting.
        ASSERT_TRUE(s.setioflags(filer_t::io_trash, true));
        ASSERT_TRUE(s.open(acc_read, 0));
    }
    EXPECT_EQ(dir.tree().count("dies.txt"), 0u) << "destroying deletes it";
}

// A stream closed and opened again reads the file as it now is: its window
// keeps none of the closed file's bytes, read or written, nor a write the
// trash dropped.
TEST_F(CharacterStreams, AReopenedStreamReadsTheFileNotTheOldWindow)
{
    struct row_s {
        const char* why;
        std::function<bool(streak_t&)> use; // with the file opened
        bool trash;
    };
    // Each row leaves the window in a different state before the first close: filled by a read,
    // filled by a write, or holding a write that closetrash drops. The trash column picks the way
    // of closing.
    const row_s rows[] = {
        {"bytes read", [](streak_t& s) { xword_t ch = 0; return s.readch(ch) && ch == 'o'; }, false},
        {"bytes written", [](streak_t& s) { return s.writeln(txt("new"), 0) == 3; }, false},
        {"a write trashed", [](streak_t& s) { return s.writeln(txt("lost"), 0) == 4; }, true},
    };
    for (const xword_t size : windowsizes) {
        for (const row_s& row : rows) {
            dir.write("again.txt", "old text");
            streak_t s(fs, fileat("again.txt"), 1, size);
            ASSERT_TRUE(s.open(acc_read | acc_write, 0)) << row.why;
            ASSERT_TRUE(row.use(s)) << row.why;
            EXPECT_TRUE(row.trash ? s.closetrash() : s.close()) << row.why;
            // The content changes on disk between the two openings. Leftover bytes in the window
            // would show as "old" or "new" at the start of the line.
            dir.write("again.txt", "OTHER BYTES");
            ASSERT_TRUE(s.open(acc_read | acc_write, 0)) << row.why;
            string_t line;
            // The limit of 100 is more than the 11 bytes in the file, so the whole content is read
            // and compared.
            s.readstr(line, 100, false);
            EXPECT_EQ(plain(line), "OTHER BYTES") << row.why << ", window " << size;
            EXPECT_TRUE(s.close()) << row.why;
            // The second close must write nothing: a pending write kept from the first opening
            // would overwrite the new content here.
            EXPECT_EQ(dir.read("again.txt"), "OTHER BYTES") << row.why << ", window " << size;
        }
    }
}

TEST_F(CharacterStreams, ClosingReportsAFailedFlushAndStillCloses)
{
    // Every write to this device fails: the disk is full.
    const file_t full(path_t(text("C:/dev"), true), text("full"));
    // The failure appears at a different call for each size. With no window, writech fails and
    // close has nothing left to write, so it succeeds. With 64 bytes, writech succeeds and close
    // reports the failure. The stream is closed in both cases.
    for (xword_t size : {0u, 64u}) {
        streak_t s(fs, full, 1, size);
        ASSERT_TRUE(s.open(acc_write, 0));
        EXPECT_EQ(s.writech('x'), size != 0) << "a window takes it, the device refuses it";
        EXPECT_EQ(s.close(), size == 0) << "the pending byte cannot be written";
        EXPECT_FALSE(s.isopened());
    }
}

TEST_F(CharacterStreams, HeapCellsAreReadAndWrittenWithinTheirSlot)
{
    heap_t h(1u << 20, false, true);
    ASSERT_TRUE(h.iscreated());
    auto* cell = static_cast<char*>(h.allocate(16));
    ASSERT_NE(cell, nullptr);
    ASSERT_EQ(h.getsize(cell), 16u);
    dir.write("h.bin", "0123456789abcdefghij");
    streak_t& s = openat("h.bin", 1, 8, acc_read | acc_write);
    ASSERT_TRUE(s.fseek(2));
    // The slot has 16 bytes and the offset is 4, so at most 12 fit and the 100 wanted are cut to
    // that. Read from file position 2, they are "23456789abcd", and the first 4 bytes of the slot
    // stay zero.
    ucard_t n = 100;
    ASSERT_TRUE(s.readheap(h, ptroff_t(addrtok_t(cell), 4), n));
    EXPECT_EQ(n, 12u) << "cut to the bytes left in the slot";
    EXPECT_EQ(std::string(cell, 16), std::string(4, '\0') + "23456789abcd");
    ASSERT_TRUE(s.rewind());
    // The 3 bytes at offset 4 of the slot are "234". Written at position 0, they replace "012",
    // which gives the content checked at the end.
    n = 3;
    ASSERT_TRUE(s.writeheap(h, hdloff_t(addrtok_t(cell), 4), n));
    EXPECT_EQ(n, 3u);

    struct row_s {
        std::function<bool(ucard_t&)> call;
        const char* why;
    };
    int outside = 0;
    // Each call must be refused before it moves a byte. The final comparison of the file would
    // show any write that got through, as all of them run on the same opened stream.
    const row_s rows[] = {
        {[&](ucard_t& k) { return s.readheap(h, ptroff_t(addrtok_t(cell + 1), 0), k); }, "not a slot start"},
        {[&](ucard_t& k) { return s.readheap(h, ptroff_t(addrtok_t(cell), 16), k); }, "an offset past the slot"},
        {[&](ucard_t& k) { return s.writeheap(h, hdloff_t(addrtok_t(&outside), 0), k); }, "not in the heap"},
        {[&](ucard_t& k) {
             k = 0xFFFFFFFFu;
             return s.writeheap(h, hdloff_t(addrtok_t(cell), 0), k);
         },
         "a huge count"},
    };
    for (const row_s& r : rows) {
        ucard_t k = 4;
        EXPECT_FALSE(r.call(k)) << r.why;
    }
    EXPECT_TRUE(s.close());
    EXPECT_EQ(dir.read("h.bin"), "2343456789abcdefghij") << "the cell's bytes at position 0";
}

TEST_F(CharacterStreams, SetfingerCopiesTheWindowAndSeeks)
{
    streak_t closed(fs, fileat("f.txt"), 1, 0);
    finger_t w(16, true, true);
    // The call returns false, yet the window has already been taken over: the buffer size is now
    // 16, not the 0 the stream was made with. A false result therefore does not mean that nothing
    // changed.
    EXPECT_FALSE(closed.setfinger(w)) << "a closed stream cannot seek";
    EXPECT_EQ(closed.getfinger().getbufsize(), 16u);
}

TEST_F(CharacterStreams, DumpingCopiesEveryByteAndClosesWhatItOpened)
{
    // Random bytes include zeros and line ends, so a copy that treated the data as text would
    // show.
    std::string data(100000, '\0');
    std::mt19937 rng(5);
    for (char& c : data)
        c = char(rng());
    dir.write("big.bin", data);
    streak_t& src = openat("big.bin", 1, 0, acc_read);
    streak_t dst(fs, fileat("copy.bin"), 1, 0);
    // The target is only created, not opened, so dumpto has to open it and closes it again
    // afterwards.
    ASSERT_TRUE(dst.create());
    EXPECT_EQ(src.dumpto(dst, 0), 100000u);
    EXPECT_FALSE(dst.isopened());
    EXPECT_EQ(dir.read("copy.bin"), data);

    ASSERT_TRUE(src.rewind());
    // The folder does not exist, so the target cannot be opened. The copy must find that out
    // before it reads, which leaves the source at 0 and ready for another try.
    streak_t nowhere(fs, fileat("missing/none.bin"), 1, 0);
    EXPECT_EQ(src.dumpto(nowhere, 0), 0u);
    EXPECT_EQ(src.getfinger().getpos(), 0u) << "nothing was read";

    streak_t back(fs, fileat("back.bin"), 1, 64);
    ASSERT_TRUE(back.createopen(acc_write, 0));
    streak_t again(fs, fileat("copy.bin"), 1, 0);
    // The other direction: the unopened source is opened and closed by the call, while back,
    // opened by the test, stays open. Its own close is needed before the comparison to write what
    // its window still holds.
    EXPECT_EQ(back.dumpfrom(again, 1000), 100000u);
    EXPECT_FALSE(again.isopened());
    EXPECT_TRUE(back.close());
    EXPECT_EQ(dir.read("back.bin"), data);
}

TEST_F(CharacterStreams, TransfersBetweenWindowsHandleOverlap)
{
    struct row_s {
        ucard_t from, to, count;
        xword_t chunk;
        std::string after;
    };
    // In the first row "abcde" goes to position 2, over part of itself. Copied forwards 2 at a
    // time, it would reread bytes already overwritten and give "abababahij"; going backwards gives
    // "ababcdehij". The last row has a chunk larger than the count, and only 5 bytes may move.
    const row_s rows[] = {
        {0, 2, 5, 2, "ababcdehij"}, // the destination inside the source: backwards
        {2, 0, 5, 2, "cdefgfghij"}, // forwards
        {0, 6, 3, 0, "abcdefabcj"}, // chunk 0 moves one record a pass
        {0, 5, 5, 10, "abcdeabcde"},
    };
    for (const row_s& r : rows) {
        dir.write("t.txt", "abcdefghij");
        filer_t f(fs, fileat("t.txt"), 1, true);
        ASSERT_TRUE(f.open(acc_read | acc_write, 0));
        // Two windows with positions of their own over one opened file. They belong to the test
        // and not to the filer, so dst is flushed by hand before the close.
        finger_t src(4, true, true), dst(4, true, true);
        ASSERT_TRUE(f.fseek(src, r.from));
        ASSERT_TRUE(f.fseek(dst, r.to));
        EXPECT_TRUE(f.transfer(dst, src, r.count, r.chunk)) << r.after;
        EXPECT_TRUE(f.flush(dst, false));
        EXPECT_TRUE(f.close());
        EXPECT_EQ(dir.read("t.txt"), r.after);
    }
    dir.write("c.txt", "abcabd");
    filer_t f(fs, fileat("c.txt"), 1, true);
    ASSERT_TRUE(f.open(acc_read, 0));
    finger_t a(0, true, false), b(0, true, false);
    // a stands at 0 and b at 3 in "abcabd". The order of the calls matters, as each comparison
    // moves both windows on: no bytes, then "ab" with "ab", then 'c' with 'd'.
    ASSERT_TRUE(f.fseek(b, 3));
    EXPECT_TRUE(f.compdata(a, b, 0, 1).eq()) << "no pass is equal";
    EXPECT_TRUE(f.compdata(a, b, 2, 1).eq());
    EXPECT_TRUE(f.compdata(a, b, 1, 1).lt()) << "c before d";
}

TEST_F(CharacterStreams, UniqueFilesGrowTheirNameAndNeverTakeAnExistingFile)
{
    struct pin_s {
        static bool clock(int32_t& y, word1_t& mo, word1_t& d, word1_t& h, word1_t& mi, word1_t& s, word2_t& ms)
        {
            y = 2026, mo = 12, d = 13, h = 15, mi = 4, s = 5, ms = 678;
            return true;
        }
    };
    // The clock stands still for all three files, so they start from the same name and the later
    // ones must find a free one.
    const date_t::utcclock_t saved = date_t::setutcclock(pin_s::clock);
    file_t f1 = fileat("u/x"), f2 = fileat("u/x"), f3 = fileat("u/x");
    filer_t a(true), b(true), c(true);
    const bool made = a.createuniqfile(1000, txt("T"), f1) && b.createuniqfile(1000, txt("T"), f2);
    const std::string n1 = plain(f1.getname()), n2 = plain(f2.getname());
    // Takes the next name the third file would try, n2 with the second character of n1.
    // createuniqfile then has to pass over a file that no filer made and add one character more.
    if (made)
        dir.write("u/" + n2 + n1.substr(1, 1), "taken");
    const bool third = made && c.createuniqfile(1000, txt("T"), f3);
    // The real clock is put back before the first ASSERT, which could leave the test and keep the
    // clock fixed for those that follow.
    date_t::setutcclock(saved);
    ASSERT_TRUE(made);
    ASSERT_GT(n1.size(), 8u);
    EXPECT_EQ(n1[0], 'T');
    EXPECT_EQ(n1.find_first_not_of("0123456789", 1), std::string::npos) << n1 << ": digits only, no point";
    EXPECT_EQ(n2, n1 + "T") << "the name grows by its own first character";
    ASSERT_TRUE(third);
    EXPECT_EQ(plain(f3.getname()), n2 + n1.substr(1, 2)) << "then its second and third, past a file made by another";
    EXPECT_EQ(dir.read("u/" + n2 + n1.substr(1, 1)), "taken") << "an existing file is never emptied";
    EXPECT_TRUE(a.isopened());
    EXPECT_EQ(a.getaccessmode(), xword_t(acc_read | acc_write));
    EXPECT_EQ(a.getsharemode(), xword_t(shr_denyread | shr_denywrite));

    file_t f4 = fileat("u/y");
    EXPECT_FALSE(a.createuniqfile(10, txt("T"), f4)) << "an opened filer keeps its file";
    EXPECT_TRUE(a.isopened());
}

TEST_F(CharacterStreams, TemporaryFilesLieInTheWorkFolderAndAreMarked)
{
    filer_t f(true);
    file_t t;
    ASSERT_TRUE(f.createtempfile(t));
    EXPECT_TRUE(t.inspect(ia_temporary));
    path_t work;
    ASSERT_TRUE(diskfs_t::getenvpath(ep_tempfiles, work));
    EXPECT_EQ(plain(t.getpath().getfulltext()), plain(work.getfulltext()));
    EXPECT_TRUE(f.isopened());
    EXPECT_TRUE(f.closetrash());
    EXPECT_FALSE(f.iscreated());
}

// A message parsed on one thread is often let go on another: scratch files
// given back where the thread's keep is taken must reach the next thread
// that asks, open and holding what their last holder left.
// Scratch files go to the framework's folder for temporary files: the tests
// make no folder of their own, which the child of a death test, ended by
// _Exit past every destructor, would leave behind.
class ScratchFiles : public RootDriveTest {};

TEST_F(ScratchFiles, FilesLetGoBeyondTheKeepServeAnotherThread)
{
    const std::vector<std::string> marks = {"first", "second", "third", "fourth"};
    fnthread_t giver([&] {
        // All four streams stay open until the last is filled, and only then are they given back.
        // Each openscratch thus has to supply a separate file.
        std::vector<std::unique_ptr<streak_t>> files;
        for (const std::string& mark : marks) {
            files.push_back(std::make_unique<streak_t>(0));
            streak_t& s = *files.back();
            ucard_t n = mark.size();
            ASSERT_TRUE(s.openscratch());
            // The flush puts the mark into the file itself; another stream takes the file over
            // later, with a window of its own.
            ASSERT_TRUE(s.writeblk(buf(mark), n) && s.flush(false));
        }
        for (auto& s : files)
            EXPECT_TRUE(s->keepscratch()) << "the first to the thread's keep, the others beside it";
    });
    giver.execute();
    // The giver has ended before the taker starts, so the files pass from one thread to another
    // and not between two running ones.
    giver.join();
    std::multiset<std::string> taken;
    fnthread_t taker([&] {
        std::vector<std::unique_ptr<streak_t>> files;
        // Three files are taken, not four: the first went to the giver's own keep, which ends with
        // that thread.
        for (size_t i = 1; i < marks.size(); ++i) {
            files.push_back(std::make_unique<streak_t>(0));
            streak_t& s = *files.back();
            ASSERT_TRUE(s.openscratch());
            ucard_t n = 0;
            // The size is checked before a buffer of that size is made, and an empty file counts
            // as a failure because its mark would be missing.
            ASSERT_TRUE(s.getcapacity(n) && n > 0 && n < 64) << "file " << i << " holds " << n;
            buffer_t got{xword_t(n)};
            ASSERT_TRUE(s.rewind() && s.readblk(got, n)) << "file " << i << " is open";
            taken.insert(str(got, n));
            ucard_t one = 1;
            EXPECT_TRUE(s.writeblk(buf("x"), one) && s.flush(false)) << "and writable";
        }
    });
    taker.execute();
    taker.join();
    // The files may come in any order, which a multiset ignores, while a file handed out twice
    // would still be noticed.
    EXPECT_EQ(taken, std::multiset<std::string>(marks.begin() + 1, marks.end()));
}

// A thread's kept file is closed by the time a join on the thread returns,
// not later with its thread_local objects, when the process may be ending.
TEST_F(ScratchFiles, AThreadsKeptFileIsClosedWhenItsJoinReturns)
{
    // Lists the process's open descriptors by number. Reading the folder takes a descriptor
    // itself, so each list has one extra entry, and comparing sizes stays fair.
    const auto opened = [] {
        std::set<std::string> fds;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
            fds.insert(e.path().filename().string());
        return fds;
    };
    std::set<std::string> kept;
    fnthread_t t([&] {
        streak_t s(0);
        ASSERT_TRUE(s.openscratch());
        const std::set<std::string> with = opened();
        ASSERT_TRUE(s.keepscratch());
        ASSERT_FALSE(s.isopened());
        // The stream reports itself closed, but the list of descriptors is unchanged: the file
        // moved to the thread's keep without being closed.
        EXPECT_EQ(opened(), with) << "kept open while the thread runs";
        kept = with;
    });
    const std::set<std::string> before = opened();
    ASSERT_TRUE(t.execute());
    t.join();
    const std::set<std::string> after = opened();
    ASSERT_FALSE(kept.empty());
    std::vector<std::string> left;
    // Looks for numbers that came with the thread and are still in use after the join. Numbers are
    // reused: if 3 was the listing's own in before, the kept file may have got 3 and is passed
    // over here. The size check below does not depend on numbers.
    for (const std::string& fd : kept)
        if (!before.count(fd) && after.count(fd))
            left.push_back(fd);
    EXPECT_TRUE(left.empty()) << left.size() << " descriptors the thread made are still open";
    EXPECT_LT(after.size(), kept.size()) << "the kept file is closed";
}

// Nothing a thread keeps holds anything of the framework once a join on the
// thread returns: the process may end right then and take the framework
// down while the thread's thread_local objects are still ending. The child
// withdraws the library between the join and the end of those objects, the
// worst order an exit can take; a reference still held is then let go
// against withdrawn types, which ends the child.
TEST_F(ScratchFiles, AThreadsKeepHoldsNothingOfTheFrameworkOnceItsJoinReturns)
{
    // Ends the child: 0 once the thread has ended whole.
    const auto keepthenwithdraw = [] {
        // withdrawn lets the thread go on ending its objects, and ended reports that the last of
        // them is gone. The thread uses both by reference, which holds because _Exit ends the
        // process while this frame still exists.
        std::promise<void> withdrawn, ended;
        std::future<void> maywithdraw = withdrawn.get_future(), hasended = ended.get_future();
        fnthread_t t([&] {
            // thread_local objects end in reverse order of their making. So first goes first and
            // waits for the library to be withdrawn, then the thread's keep ends, and last goes
            // last and reports it.
            thread_local tlsend_t last; // made before the keep, so ends after it
            last.fn = [&] { ended.set_value(); };
            streak_t s(0);
            if (!s.openscratch() || !s.keepscratch())
                std::_Exit(2);
            thread_local tlsend_t first; // made after the keep, so ends before it
            first.fn = [&] { maywithdraw.wait_for(std::chrono::seconds(20)); };
        });
        if (!t.execute())
            std::_Exit(3);
        // The join returns while first is still waiting in the thread, which opens the gap in
        // which the library is withdrawn.
        t.join();
        detail::libwithdraw();
        withdrawn.set_value();
        // Waiting is limited to 20 seconds, so a thread that never finishes gives exit code 4
        // instead of hanging. Codes 2 and 3 stand for a failed scratch file and a thread that did
        // not start.
        std::_Exit(hasended.wait_for(std::chrono::seconds(20)) == std::future_status::ready ? 0 : 4);
    };
    // In this style the child runs the test program afresh instead of going on from a fork, which
    // matters because other threads may exist by now.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(keepthenwithdraw(), ::testing::ExitedWithCode(0), "");
}

// A run of the death test above, in a process of its own with a temporary
// folder of its own, leaves nothing there but the framework's work folders:
// its child ends with _Exit, past every destructor.
TEST_F(ScratchFiles, ARunOfTheDeathTestLeavesNothingInItsTemporaryFolder)
{
    const tempdir_t temp;
    ASSERT_TRUE(temp.ok());
    selfrun_t run("ScratchFiles.AThreadsKeepHoldsNothingOfTheFrameworkOnceItsJoinReturns", {"TMPDIR=" + temp.root()});
    ASSERT_TRUE(run.passed());
    std::vector<std::string> left;
    // Only entries under bsdv/ that end in a slash are accepted, so a file left inside a work
    // folder is still counted: "bsdv/a/" passes, "bsdv/a" does not.
    for (const std::string& e : temp.tree())
        if (!e.starts_with("bsdv/") || !e.ends_with("/"))
            left.push_back(e);
    // left.front() needs a non-empty list; the message is only built when the expectation fails,
    // and then there is an entry.
    EXPECT_TRUE(left.empty()) << left.size() << " left, the first " << left.front();
}

// A test's folder is made in the temporary folder that TMPDIR names, as the
// framework's temporary files are: a suite run with a folder of its own
// leaves nothing in the machine's.
TEST(TestFolders, AreMadeInTheTemporaryFolderThatTMPDIRNames)
{
    // In the child, base is made first and TMPDIR then points to it, so the inner folder must have
    // base as its parent. The inner one ends with its block, before base is checked to be empty.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // TMPDIR is the process's: changed only in a child.
    EXPECT_EXIT(
        {
            const tempdir_t base;
            ::setenv("TMPDIR", base.root().c_str(), 1);
            bool ok = false;
            {
                const tempdir_t t;
                ok = t.ok() && std::filesystem::path(t.root()).parent_path() == base.root();
            }
            ::unsetenv("TMPDIR");
            ok = ok && base.tree().empty();
            // The child's own folder goes by hand: _Exit runs no destructor.
            std::filesystem::remove_all(base.root());
            std::_Exit(base.ok() && ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(LoopingTransfers, TimeOutsUnderAFakeClock)
{
    struct row_s {
        const char* why;
        bool direct;
        std::vector<ucard_t> gives; // bytes each try moves, then 0 for ever
        xword_t ready;              // what poll answers
        ucard_t want, moved;
        ucard_t minelapsed, maxelapsed;
        ucard_t maxpause;
    };
    // The limits allow for pauses of up to 100 ms. A silent device may overrun 30000 by one pause,
    // giving 30100. In the progress row two tries fail before 2 bytes arrive, then 60 s run and
    // one pause may overrun: 60000 plus 3 times 100. The rows that are not direct allow no time at
    // all.
    const row_s rows[] = {
        {"a file at its end stops at once", false, {}, 0, 8, 0, 0, 0, 0},
        {"a file that ends early stops at once", false, {3}, 0, 8, 3, 0, 0, 0},
        {"everything at once", true, {8}, 0, 8, 8, 0, 0, 0},
        {"a silent device: 30 s for the first byte", true, {}, 0, 8, 0, 30000, 30100, 100},
        {"progress restarts the clock with 60 s", true, {0, 0, 2}, 0, 8, 2, 60000, 60300, 100},
        {"a device that claims readiness and gives nothing still pauses", true, {}, 1, 8, 0, 30000, 30100, 100},
    };
    for (const row_s& r : rows) {
        // Made anew for each row, so the time and the longest pause of one row do not reach the
        // next.
        const clockguard_s clock;
        size_t tries = 0;
        const ucard_t start = fakeclock_s::now;
        ucard_t n = r.want;
        const bool all = detail::looptransfer(
            r.direct, n,
            [&](ucard_t, ucard_t& k) {
                // k comes in as the bytes wanted and goes out as the bytes moved. Once the list is
                // used up each try moves 0 but still returns true, so only the end of the file or
                // the time-out can stop the loop.
                k = tries < r.gives.size() ? std::min(k, r.gives[tries]) : 0;
                ++tries;
                return true;
            },
            [&](const period_t&) { return r.ready; });
        // The result is true only when everything wanted was moved, and n then holds the count
        // that really was, even after a time-out.
        EXPECT_EQ(all, r.moved == r.want) << r.why;
        EXPECT_EQ(n, r.moved) << r.why;
        const ucard_t elapsed = fakeclock_s::now - start;
        EXPECT_GE(elapsed, r.minelapsed) << r.why;
        EXPECT_LE(elapsed, r.maxelapsed) << r.why;
        EXPECT_LE(fakeclock_s::longest, r.maxpause) << r.why;
        // At 100 ms a pause, the longest row needs about 600 tries. The limit of 1000 leaves room
        // for some shorter pauses but not for a busy loop.
        EXPECT_LE(tries, 1000u) << r.why << ": the tries are paced, not spun";
    }
    // Nothing wanted is a success at once. The transfer passed in always returns false, so a
    // result of true shows that no failed try decided it.
    ucard_t zero = 0;
    EXPECT_TRUE(detail::looptransfer(true, zero, [](ucard_t, ucard_t&) { return false; },
                                     [](const period_t&) { return xword_t(0); }));
}

} // namespace brm
