// Speed of the character and typed value streams on a disk file: reading a
// 1 MiB text of 80-character lines with readln through a 4096-byte window
// beside std::getline on an std::ifstream, reading the same bytes one
// character at a time, and writing then reading back 10000 int4 packets.
// Processor time, the least of five repetitions.
#include "brumel/io/adtfsy.h"
#include "brumel/io/adtstm.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using namespace brm;

string_t text(const std::string& s) { return string_t(strhdl_t(s.c_str(), 1, 0)); }

// A 1 MiB file of lines in a folder of its own, made once.
struct textfile_s {
    std::string folder, name = "lines.txt";
    // The ofstream is local, so its destructor flushes and closes the file when the constructor
    // returns; a benchmark that gets its object from lines() therefore finds the text complete on
    // disk.
    textfile_s()
    {
        // mkdtemp writes the unique suffix over the six X's in place, so this must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/brmbench.XXXXXX";
        folder = ::mkdtemp(pattern);
        std::ofstream out(path(), std::ios::binary);
        std::string line(79, 'x');
        for (size_t i = 0; i < line.size(); ++i)
            line[i] = char('a' + i % 26);
        // With its newline a line takes 80 bytes, and 1048576 / 80 rounds down to 13107 lines, or
        // 1048560 bytes.
        for (size_t n = 0; n < (1u << 20) / 80; ++n)
            out << line << '\n';
    }
    // rmdir removes only an empty folder, so both files go first. The packets file exists only if
    // its benchmark ran; otherwise that unlink fails and changes nothing.
    ~textfile_s()
    {
        ::unlink(path().c_str());
        ::unlink((folder + "/packets.bin").c_str());
        ::rmdir(folder.c_str());
    }
    std::string path() const { return folder + "/" + name; }
    // The brm classes get the folder behind a "C:" prefix, while path() gives the plain form that
    // the standard streams and unlink need; both must name the same folder.
    file_t entry(const std::string& n) const { return file_t(path_t(text("C:" + folder), true), text(n)); }
    diskfs_t fs() const { return diskfs_t(path_t(text("C:/"), true)); }
};

// The first call writes the file and later calls share it until the program exits. Benchmarks call
// this ahead of their timing loop, which keeps that cost out of the results.
const textfile_s& lines()
{
    static const textfile_s f;
    return f;
}

void BM_ReadlnStreak(benchmark::State& state)
{
    const textfile_s& f = lines();
    size_t chars = 0;
    for (auto _ : state) {
        // A new stream for each iteration starts again at the first line, so opening is timed here
        // just as it is for the ifstream.
        streak_t s(f.fs(), f.entry(f.name), 1, 4096);
        s.open(acc_read, 0);
        string_t line;
        while (s.readln(line, '\n', true) != ~ucard_t(0))
            chars += line.getlength();
    }
    benchmark::DoNotOptimize(chars);
    state.SetBytesProcessed(int64_t(state.iterations()) * (1 << 20));
}

void BM_ReadlnStdGetline(benchmark::State& state)
{
    const textfile_s& f = lines();
    size_t chars = 0;
    for (auto _ : state) {
        std::ifstream in(f.path(), std::ios::binary);
        std::string line;
        // getline drops the newline, so one is added back: 79 + 1 = 80 for each line.
        while (std::getline(in, line))
            chars += line.size() + 1;
    }
    benchmark::DoNotOptimize(chars);
    state.SetBytesProcessed(int64_t(state.iterations()) * (1 << 20));
}

void BM_ReadchStreak(benchmark::State& state)
{
    const textfile_s& f = lines();
    xword_t sum = 0;
    for (auto _ : state) {
        streak_t s(f.fs(), f.entry(f.name), 1, 4096);
        s.open(acc_read, 0);
        xword_t ch = 0;
        while (s.readch(ch))
            sum += ch;
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(int64_t(state.iterations()) * (1 << 20));
}

void BM_Int4PacketsWriteRead(benchmark::State& state)
{
    const textfile_s& f = lines();
    constexpr int count = 10000;
    for (auto _ : state) {
        stream_t s(f.fs(), f.entry("packets.bin"), 4096);
        s.createopen(acc_read | acc_write, 0);
        s.clean();
        for (int i = 0; i < count; ++i)
            s.writevalue(int4_t(i));
        // Writing leaves the position behind the last packet; without this the reads would not
        // start at the first one.
        s.rewind();
        int4_t v = 0, sum = 0;
        for (int i = 0; i < count; ++i) {
            s.readvalue(v);
            // The total is 0 + 1 + ... + 9999 = 49995000, which fits a signed 32-bit integer; a
            // much larger count would not.
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    // An item is one packet both written and read back, so an iteration counts 10000 and not
    // 20000.
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

BENCHMARK(BM_ReadlnStreak)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadlnStdGetline)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadchStreak)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Int4PacketsWriteRead)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
