// Speed of the block compressor beside bzip2 (libbz2) on the same inputs:
// real text (this repository's framework sources), a real binary (the built
// libbrumel.so beside this program) and a repetitive log generated here the
// same way on every run. Blocks of 16384 bytes, as the file compressor and
// the database pages use it, are set beside bzip2 -1; blocks of 1 MiB beside
// bzip2 -9. After the console report the ratios are printed: processor time
// of compression and of decompression, and compressed size, each ours over
// bzip2's. Processor time, and the median of five repetitions, because the
// time of a shared machine says more about its neighbours. Without libbz2
// only our own runs are made.
#include "brumel/core/adtbuf.h"

#include <benchmark/benchmark.h>

#ifdef TOLVANE_HAVE_BZIP2
#include <bzlib.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using bytes_t = std::vector<brm::word1_t>;

constexpr size_t smallblock = 16384;
constexpr size_t largeblock = 1 << 20;

bytes_t readfile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return bytes_t(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The framework's sources, headers and code, in the order of their paths.
bytes_t maketext()
{
    const std::filesystem::path root = std::filesystem::path(__FILE__).parent_path().parent_path() / "brumel";
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file() && (e.path().extension() == ".cpp" || e.path().extension() == ".h"))
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    bytes_t b;
    for (const auto& f : files) {
        const bytes_t part = readfile(f);
        b.insert(b.end(), part.begin(), part.end());
    }
    return b;
}

// The shared library this program runs with.
bytes_t makebinary() { return readfile(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "libbrumel.so"); }

// A service log: timestamps a few milliseconds apart, a handful of levels,
// threads, paths and statuses.
bytes_t makelog()
{
    static const char* const levels[] = {"INFO ", "INFO ", "INFO ", "DEBUG", "WARN "};
    static const char* const paths[] = {"/listing", "/zone/613", "/zone/514", "/search?name=Tremblay",
                                        "/search?name=Gagnon", "/static/site.css", "/dial"};
    static const int statuses[] = {200, 200, 200, 200, 304, 404, 500};
    std::mt19937 rng(2026);
    bytes_t b;
    long ms = 0;
    char line[160];
    while (b.size() < largeblock) {
        ms += rng() % 40;
        const int n = std::snprintf(line, sizeof line, "2026-12-13 %02ld:%02ld:%02ld.%03ld %s [worker-%u] GET %s %d %ums\n",
                                    ms / 3600000 % 24, ms / 60000 % 60, ms / 1000 % 60, ms % 1000,
                                    levels[rng() % 5], unsigned(rng() % 8), paths[rng() % 7], statuses[rng() % 7],
                                    unsigned(rng() % 90));
        b.insert(b.end(), line, line + n);
    }
    return b;
}

struct input_t {
    const char* name;
    bytes_t bytes;
};

const std::vector<input_t>& inputs()
{
    static const std::vector<input_t> all = {{"text", maketext()}, {"binary", makebinary()}, {"log", makelog()}};
    return all;
}

// n bytes from the middle of an input, starting on a 4096-byte boundary.
bytes_t blockof(const bytes_t& all, size_t n)
{
    if (all.size() < n)
        throw std::runtime_error("input shorter than its block");
    const size_t start = (all.size() - n) / 2 / 4096 * 4096;
    return bytes_t(all.begin() + long(start), all.begin() + long(start + n));
}

void ourcompress(benchmark::State& state, const bytes_t& block)
{
    const brm::buffer_t original(block.data(), brm::xword_t(block.size()));
    brm::xword_t size = 0;
    for (auto _ : state) {
        brm::buffer_t b;
        if (!original.compinto(b))
            throw std::runtime_error("compression failed");
        size = b.getsize();
        benchmark::DoNotOptimize(b.gethdl());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
    state.counters["size"] = double(size);
}

void ourdecompress(benchmark::State& state, const bytes_t& block)
{
    brm::buffer_t packed(block.data(), brm::xword_t(block.size()));
    packed.compress();
    for (auto _ : state) {
        brm::buffer_t b;
        if (!packed.decompinto(b, brm::xword_t(block.size())) || b.getsize() != block.size())
            throw std::runtime_error("decompression failed");
        benchmark::DoNotOptimize(b.gethdl());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
    state.counters["size"] = double(packed.getsize());
}

#ifdef TOLVANE_HAVE_BZIP2
bytes_t bzcompress(const bytes_t& block, int level)
{
    // bzip2's own bound on its output: 1% more and 600 bytes.
    bytes_t out(block.size() + block.size() / 100 + 600);
    unsigned n = unsigned(out.size());
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &n,
                                 const_cast<char*>(reinterpret_cast<const char*>(block.data())),
                                 unsigned(block.size()), level, 0, 0) != BZ_OK)
        throw std::runtime_error("bzip2 compression failed");
    out.resize(n);
    return out;
}

void bzipcompress(benchmark::State& state, const bytes_t& block, int level)
{
    size_t size = 0;
    for (auto _ : state) {
        const bytes_t out = bzcompress(block, level);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
    state.counters["size"] = double(size);
}

void bzipdecompress(benchmark::State& state, const bytes_t& block, int level)
{
    bytes_t packed = bzcompress(block, level);
    for (auto _ : state) {
        bytes_t out(block.size());
        unsigned n = unsigned(out.size());
        if (BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &n, reinterpret_cast<char*>(packed.data()),
                                       unsigned(packed.size()), 0, 0) != BZ_OK ||
            n != block.size())
            throw std::runtime_error("bzip2 decompression failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
    state.counters["size"] = double(packed.size());
}
#endif

// Remembers each benchmark's median processor time per iteration and its
// compressed size, and prints after the console report the ratio of every
// run of ours to its bzip2 counterpart.
class ratioreporter_s : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.aggregate_name != "median")
                continue;
            const auto size = r.counters.find("size");
            m_runs[r.run_name.function_name] = {r.GetAdjustedCPUTime(), size == r.counters.end() ? 0.0 : double(size->second)};
        }
    }

    // A ratio whose runs were not made (filtered out) shows as "-".
    void printratios() const
    {
        std::printf("\nours / bzip2: compress time, decompress time, size\n");
        std::set<std::string> bases;
        for (const auto& run : m_runs) {
            const std::string& name = run.first;
            const std::string suffix = "/ours";
            const size_t slash = name.find('/');
            if (slash != std::string::npos && name.size() > slash + suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                bases.insert(name.substr(slash + 1, name.size() - slash - 1 - suffix.size()));
        }
        for (const std::string& base : bases) {
            const auto mine = m_runs.find("compress/" + base + "/ours");
            const auto theirs = findbzip2("compress/" + base);
            const auto mineback = m_runs.find("decompress/" + base + "/ours");
            const auto theirsback = findbzip2("decompress/" + base);
            const bool there = mine != m_runs.end() && theirs != m_runs.end();
            const bool back = mineback != m_runs.end() && theirsback != m_runs.end();
            if (!there && !back)
                continue;
            const auto yardstick = there ? theirs->first : theirsback->first;
            const auto sized = there ? std::make_pair(mine, theirs) : std::make_pair(mineback, theirsback);
            std::printf("  %-14s vs %-8s %6s %6s %6.3f\n", base.c_str(), yardstick.substr(yardstick.rfind('/') + 1).c_str(),
                        there ? ratio(mine->second.time / theirs->second.time).c_str() : "-",
                        back ? ratio(mineback->second.time / theirsback->second.time).c_str() : "-",
                        sized.first->second.size / sized.second->second.size);
        }
    }

private:
    struct figures_t {
        double time;
        double size;
    };

    static std::string ratio(double r)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", r);
        return text;
    }

    std::map<std::string, figures_t>::const_iterator findbzip2(const std::string& base) const
    {
        for (auto it = m_runs.begin(); it != m_runs.end(); ++it)
            if (it->first.compare(0, base.size() + 7, base + "/bzip2-") == 0)
                return it;
        return m_runs.end();
    }

    std::map<std::string, figures_t> m_runs;
};

void repeated(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

} // namespace

int main(int argc, char** argv)
{
    for (const input_t& in : inputs()) {
        for (size_t n : {smallblock, largeblock}) {
            const bytes_t block = blockof(in.bytes, n);
            const std::string base = std::string(in.name) + "/" + std::to_string(n);
            benchmark::RegisterBenchmark(("compress/" + base + "/ours").c_str(),
                                         [block](benchmark::State& s) { ourcompress(s, block); })
                ->Apply(repeated);
            benchmark::RegisterBenchmark(("decompress/" + base + "/ours").c_str(),
                                         [block](benchmark::State& s) { ourdecompress(s, block); })
                ->Apply(repeated);
#ifdef TOLVANE_HAVE_BZIP2
            const int level = n == smallblock ? 1 : 9;
            const std::string bzip2 = "/bzip2-" + std::to_string(level);
            benchmark::RegisterBenchmark(("compress/" + base + bzip2).c_str(),
                                         [block, level](benchmark::State& s) { bzipcompress(s, block, level); })
                ->Apply(repeated);
            benchmark::RegisterBenchmark(("decompress/" + base + bzip2).c_str(),
                                         [block, level](benchmark::State& s) { bzipdecompress(s, block, level); })
                ->Apply(repeated);
#endif
        }
    }

    // The repetitions of ours and of the yardstick take turns, so that both
    // meet the same neighbours on a shared machine.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    ratioreporter_s reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
#ifdef TOLVANE_HAVE_BZIP2
    reporter.printratios();
#else
    std::printf("\nlibbz2 not found at build time: no bzip2 runs to set beside\n");
#endif
    benchmark::Shutdown();
    return 0;
}
