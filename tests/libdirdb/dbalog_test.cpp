// Tests of the daily log: the line's layout by level and source, one line
// per call whatever the text holds, nothing written for a local web server,
// the day's file on each side of midnight in a folder it makes when
// missing, and whole lines from several threads at once.
#include "support/common.h"
#include "support/diskfile.h"
#include "support/logfolder.h"
#include "support/longrun.h"
#include "support/threads.h"
#include "support/zoneguard.h"

#include "libdirdb/dbacfg.h"
#include "libdirdb/dbalog.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace dirdb {
namespace {

using brm::text;

// The UTC clock the dates read, pinned by the tests.
struct pinned_s {
    int32_t year = 1994;
    int month = 11, day = 6, hour = 8, minute = 49, second = 37;
};
// The clock function has no parameter for its state, so it reads this global. There is no lock on
// it: a test may change it only while no other thread is logging.
pinned_s pinned;

bool pinnedclock(int32_t& year, brm::word1_t& month, brm::word1_t& day, brm::word1_t& hour, brm::word1_t& minute,
                 brm::word1_t& second, brm::word2_t& ms)
{
    year = pinned.year;
    month = brm::word1_t(pinned.month);
    day = brm::word1_t(pinned.day);
    hour = brm::word1_t(pinned.hour);
    minute = brm::word1_t(pinned.minute);
    second = brm::word1_t(pinned.second);
    ms = 0;
    return true;
}

std::string config(const std::string& host)
{
    return "section main\r\n{\r\n   entry path\r\n   {\r\n      base=\r\n   }\r\n   entry http\r\n   {\r\n      host=" + host +
           "&port=80\r\n   }\r\n}\r\n";
}

class DirdbLog : public brm::DiskFileTest {
protected:
    // The host written here is not a local one, because a local host turns the log off. The former
    // clock is kept for TearDown to put back.
    void SetUp() override
    {
        brm::DiskFileTest::SetUp();
        dir.write("tolvane.cfg", config("example.invalid"));
        pinned = pinned_s();
        saved = brm::date_t::setutcclock(pinnedclock);
        brm::asthread([&] { sethomehook(brm::path_t(text("C:" + dir.root()), true)); });
    }
    void TearDown() override
    {
        brm::asthread([] { initglobals(); });
        brm::date_t::setutcclock(saved);
        brm::DiskFileTest::TearDown();
    }
    brm::date_t::utcclock_t saved = nullptr;
    // With the zone fixed at UTC, the pinned 08:49 appears unchanged in the log lines, whatever
    // zone the machine is set to.
    brm::zoneguard_t zone{"UTC0"};
};

TEST_F(DirdbLog, LinesByLevelAndSource)
{
    // The first character, 0x0141, comes out as "A", which is its low byte 0x41; the line expected
    // at the end is therefore "Az".
    const char16_t wide[] = {u'\x0141', u'z'};
    const string_t widetext(brm::strhdl_t(wide, 2, sizeof(wide)));
    // Level 5 has no name of its own and is written as "unknown". A source is followed by three
    // blanks, and an empty one leaves no gap. Each control character becomes one blank, so the CR
    // and LF in "a\r\nb" give two and the closing 0x7F gives one.
    brm::asthread([&] {
        const file_t log = fileat("given.log");
        writelog(0, string_t(), text("hello"), log);
        writelog(2, text("peer"), text("x"), log);
        writelog(5, string_t(), text("y"), log);
        writelog(1, text("a\nb"), text("a\r\nb\x7F"), log);
        writelog(0, string_t(), widetext, log);
    });
    EXPECT_EQ(dir.read("given.log"), "06Nov1994@08:49 info     hello\r\n"
                                     "06Nov1994@08:49 warning  peer   x\r\n"
                                     "06Nov1994@08:49 unknown  y\r\n"
                                     "06Nov1994@08:49 error    a b   a  b \r\n"
                                     "06Nov1994@08:49 info     Az\r\n");
}

TEST_F(DirdbLog, NothingForALocalWebServer)
{
    for (const char* host : {"127.0.0.1", "localhost"}) {
        dir.write("tolvane.cfg", config(host));
        brm::asthread([&] {
            // The settings file has just been rewritten with another host, so the globals are
            // reset and the home folder is set again before the log is used.
            initglobals();
            sethomehook(brm::path_t(text("C:" + dir.root()), true));
            writelog(0, text("s"), text("t"), fileat("local.log"));
            writelog(0, text("s"), text("t"));
        });
        EXPECT_EQ(dir.tree().count("local.log"), 0u) << host;
    }
}

TEST_F(DirdbLog, DailyFilesAroundMidnight)
{
    // A fresh folder for temporary files: the day's log makes its own.
    const brm::logfolder_t logs(dir.at("fresh"), false);
    brm::asthread([&] {
        brm::path_t folder;
        ASSERT_TRUE(brm::diskfs_t::getenvpath(10, folder));
        const brm::diskfs_t tmp(folder);
        const file_t before(folder, text("19941106.log")), after(folder, text("19941107.log"));
        // Files left from an earlier run would add to the sizes measured below, so both days'
        // files are removed first.
        tmp.trash(before);
        tmp.trash(after);
        pinned.hour = 23;
        pinned.minute = 59;
        writelog(0, text("late"));
        pinned = pinned_s{1994, 11, 7, 0, 1, 0};
        writelog(0, text("early"));
        // The size must be that of exactly one line, which shows that the line was written and
        // that the other day's line did not land in the same file.
        EXPECT_EQ(tmp.getsizeof(before), std::string("06Nov1994@23:59 info     late\r\n").size());
        EXPECT_EQ(tmp.getsizeof(after), std::string("07Nov1994@00:01 info     early\r\n").size());
        tmp.trash(before);
        tmp.trash(after);
    });
}

TEST_F(DirdbLog, WholeLinesFromManyThreads)
{
    const file_t log = fileat("threads.log");
    // Each line goes out a character at a time under the file's lock: a
    // few hundred lines a thread already interleave at every character.
    const int each = brm::longor(1000, 200);
    std::vector<std::unique_ptr<brm::fnthread_t>> threads;
    // The thread number is captured by value because the loop goes on changing it; the log file is
    // captured by reference and outlives the joins below.
    for (int t = 0; t < 8; ++t)
        threads.push_back(std::make_unique<brm::fnthread_t>([&log, t, each] {
            const string_t line = text("thread " + std::to_string(t) + " writes a line of some length");
            for (int k = 0; k < each; ++k)
                writelog(0, string_t(), line, log);
        }));
    // All the threads are started before the first join, so that their writing overlaps.
    for (auto& t : threads)
        ASSERT_TRUE(t->execute());
    for (auto& t : threads)
        EXPECT_TRUE(t->join());
    std::istringstream in(dir.read("threads.log"));
    std::vector<int> perthread(8);
    std::string line;
    size_t lines = 0;
    // getline takes off the LF and leaves the CR, which is why the full line compared below ends
    // in "\r".
    while (std::getline(in, line)) {
        ++lines;
        // The first 26 characters are the 15 of the time, a blank, the 9 of the level column and
        // the "t" of "thread". That word starts at 25, so after "thread " the number stands at 32.
        ASSERT_EQ(line.substr(0, 26), "06Nov1994@08:49 info     t") << lines;
        const int t = line[32] - '0';
        ASSERT_TRUE(t >= 0 && t < 8) << line;
        EXPECT_EQ(line, "06Nov1994@08:49 info     thread " + std::to_string(t) + " writes a line of some length\r");
        ++perthread[t];
    }
    // The total shows that no line was lost or split, and the count for each thread that none was
    // written under another's number.
    EXPECT_EQ(lines, size_t(8 * each));
    EXPECT_EQ(perthread, std::vector<int>(8, each));
}

} // namespace
} // namespace dirdb
