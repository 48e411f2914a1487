// Speed of the paged ordered map against std::map: inserting, finding,
// walking and erasing one million int4 keys and one million short string
// keys, given in a shuffled order made the same way on every run. Each
// operation runs for both maps in one run, three times over, and the
// ratios of their median processor times (map_t / std::map) are printed at
// the end; processor time, because the wall-clock time of a shared machine
// says more about its neighbours. The heap bytes each map holds per key (the growth of the
// allocator's bytes in use while it is filled, and for int4 keys once more
// after every key has been searched) close the report, and then the goals,
// each with whether it holds: finding and walking at most std::map's time,
// inserting and erasing at most 1.5 times it, at most 64 heap bytes per
// int4 key.
#include "brumel/containers/adtmap.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using brm::int4_t;
using brm::map_t;
using brm::rvalue_t;
using brm::string_t;
using brm::union_t;

constexpr int keycount = 1000000;

// The keys 0 .. keycount - 1 in a shuffled order.
const std::vector<int4_t>& intkeys()
{
    static const std::vector<int4_t> keys = [] {
        std::vector<int4_t> k(keycount);
        std::iota(k.begin(), k.end(), 0);
        std::shuffle(k.begin(), k.end(), std::mt19937(1957));
        return k;
    }();
    return keys;
}

// The same keys as short texts ("k" and the number), as std::string and
// as string_t of one-byte characters.
const std::vector<std::string>& stdtexts()
{
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> t;
        t.reserve(keycount);
        for (const int4_t k : intkeys()) {
            std::string text(1, 'k');
            text += std::to_string(k);
            t.push_back(text);
        }
        return t;
    }();
    return texts;
}

const std::vector<string_t>& brmtexts()
{
    static const std::vector<string_t> texts = [] {
        std::vector<string_t> t;
        t.reserve(keycount);
        for (const std::string& s : stdtexts())
            t.emplace_back(brm::strhdl_t(s.data(), 1, brm::xword_t(s.size())));
        return t;
    }();
    return texts;
}

rvalue_t keyat(const std::vector<int4_t>& keys, size_t i) { return rvalue_t(keys[i]); }
rvalue_t keyat(const std::vector<string_t>& keys, size_t i) { return keys[i]; }

template <class Keys>
std::unique_ptr<map_t> filledmap(const Keys& keys)
{
    auto m = std::make_unique<map_t>(brm::so_ascending, brm::sq_single, map_t::defrank);
    for (size_t i = 0; i < keys.size(); ++i) {
        const int4_t value = int4_t(i);
        m->insert(keyat(keys, i), rvalue_t(value), false);
    }
    return m;
}

template <class Keys>
std::map<typename Keys::value_type, int4_t> filledstd(const Keys& keys)
{
    std::map<typename Keys::value_type, int4_t> m;
    for (size_t i = 0; i < keys.size(); ++i)
        m.emplace(keys[i], int4_t(i));
    return m;
}

// The maps that finding and walking read, built once.
const map_t& readmap(bool text)
{
    static const std::unique_ptr<map_t> ints = filledmap(intkeys());
    static const std::unique_ptr<map_t> texts = filledmap(brmtexts());
    return text ? *texts : *ints;
}

template <class Keys>
void insertbrm(benchmark::State& state, const Keys& keys)
{
    for (auto _ : state) {
        std::unique_ptr<map_t> m = filledmap(keys);
        benchmark::DoNotOptimize(m->getkeycount());
        state.PauseTiming();
        m.reset();
        state.ResumeTiming();
    }
}

template <class Keys>
void insertstd(benchmark::State& state, const Keys& keys)
{
    for (auto _ : state) {
        auto m = std::make_unique<std::map<typename Keys::value_type, int4_t>>(filledstd(keys));
        benchmark::DoNotOptimize(m->size());
        state.PauseTiming();
        m.reset();
        state.ResumeTiming();
    }
}

template <class Keys>
void erasebrm(benchmark::State& state, const Keys& keys)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<map_t> m = filledmap(keys);
        state.ResumeTiming();
        for (size_t i = 0; i < keys.size(); ++i)
            m->removekey(keyat(keys, i));
        if (!m->isempty())
            state.SkipWithError("a key was left");
        state.PauseTiming();
        m.reset();
        state.ResumeTiming();
    }
}

template <class Keys>
void erasestd(benchmark::State& state, const Keys& keys)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto m = std::make_unique<std::map<typename Keys::value_type, int4_t>>(filledstd(keys));
        state.ResumeTiming();
        for (const auto& k : keys)
            m->erase(k);
        if (!m->empty())
            state.SkipWithError("a key was left");
        state.PauseTiming();
        m.reset();
        state.ResumeTiming();
    }
}

template <class Keys>
void findbrm(benchmark::State& state, const Keys& keys, bool text)
{
    const map_t& m = readmap(text);
    for (auto _ : state) {
        size_t found = 0;
        for (size_t i = 0; i < keys.size(); ++i)
            found += m.findkey(keyat(keys, i)) ? 1 : 0;
        if (found != keys.size())
            state.SkipWithError("a key was not found");
    }
}

template <class Keys>
void findstd(benchmark::State& state, const Keys& keys)
{
    static const auto m = filledstd(keys);
    for (auto _ : state) {
        size_t found = 0;
        for (const auto& k : keys)
            found += m.find(k) != m.end() ? 1 : 0;
        if (found != keys.size())
            state.SkipWithError("a key was not found");
    }
}

void walkbrm(benchmark::State& state, bool text)
{
    const map_t& m = readmap(text);
    for (auto _ : state) {
        union_t key, value;
        size_t n = 0;
        for (brm::pospos_t c = m.movefirst(key, value); c.isnotnil(); m.movenext(c, key, value))
            ++n;
        if (n != keycount)
            state.SkipWithError("the walk missed entries");
    }
}

template <class Keys>
void walkstd(benchmark::State& state, const Keys& keys)
{
    static const auto m = filledstd(keys);
    for (auto _ : state) {
        int64_t sum = 0;
        for (const auto& [k, v] : m)
            sum += v;
        benchmark::DoNotOptimize(sum);
    }
}

// The allocator's bytes in use, the large blocks it maps on their own
// included.
size_t heapinuse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Heap bytes per key of a map filled by fill, measured while it is alive.
template <class Fill>
double heapperkey(Fill fill)
{
    const size_t before = heapinuse();
    const auto m = fill();
    const size_t after = heapinuse();
    return double(after - before) / keycount;
}

// The most heap bytes per int4 key the map may hold.
constexpr double heapgoal = 64;

// Prints the heap bytes per key; answers those of the map of int4 keys.
double printheap()
{
    // The key tables are made before anything is measured.
    intkeys();
    brmtexts();
    std::printf("\nheap bytes per key (map_t, std::map)\n");
    const double ints = heapperkey([] { return filledmap(intkeys()); });
    std::printf("  %-16s %6.1f %6.1f\n", "int4", ints, heapperkey([] { return filledstd(intkeys()); }));
    std::printf("  %-16s %6.1f %6.1f\n", "text", heapperkey([] { return filledmap(brmtexts()); }),
                heapperkey([] { return filledstd(stdtexts()); }));
    // Once searched, a map of int4 keys also holds its guide to the leaves.
    const auto searched = [] {
        std::unique_ptr<map_t> m = filledmap(intkeys());
        for (const int4_t k : intkeys())
            m->findkey(rvalue_t(k));
        return m;
    };
    std::printf("  %-16s %6.1f %6.1f\n", "int4, searched", heapperkey(searched),
                heapperkey([] { return filledstd(intkeys()); }));
    return ints;
}

// Remembers each run's median processor time per iteration and prints,
// after the console report, the ratio of every map_t run to its std::map
// counterpart.
class ratioreporter_s : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.aggregate_name == "median")
                m_times[r.run_name.function_name] = r.GetAdjustedCPUTime();
    }

    // The ratios by operation ("find/int4" ...).
    std::map<std::string, double> ratios() const
    {
        std::map<std::string, double> out;
        for (const auto& [name, time] : m_times) {
            const std::string suffix = "/map_t";
            if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            const std::string base = name.substr(0, name.size() - suffix.size());
            const auto other = m_times.find(base + "/std::map");
            if (other != m_times.end() && other->second > 0)
                out[base] = time / other->second;
        }
        return out;
    }

    void printratios() const
    {
        std::printf("\nmap_t processor time / std::map processor time\n");
        for (const auto& [base, ratio] : ratios())
            std::printf("  %-16s %6.2f\n", base.c_str(), ratio);
    }

private:
    std::map<std::string, double> m_times;
};

// One goal line per operation measured, then the heap's.
void printgoals(const std::map<std::string, double>& ratios, double intheap)
{
    std::printf("\ngoals\n");
    for (const auto& [base, ratio] : ratios) {
        const bool changes = base.rfind("insert/", 0) == 0 || base.rfind("erase/", 0) == 0;
        const double most = changes ? 1.5 : 1.0;
        const std::string goal = "<= " + std::string(changes ? "1.5" : "1.0") + "x std::map";
        std::printf("  %-16s %-20s %6.2f  %s\n", base.c_str(), goal.c_str(), ratio, ratio <= most ? "holds" : "MISSED");
    }
    std::printf("  %-16s %-20s %6.1f  %s\n", "heap/int4", "<= 64 bytes a key", intheap,
                intheap <= heapgoal ? "holds" : "MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    const auto each = [](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->ReportAggregatesOnly(true);
    };
    each(benchmark::RegisterBenchmark("insert/int4/map_t", [](benchmark::State& s) { insertbrm(s, intkeys()); }));
    each(benchmark::RegisterBenchmark("insert/int4/std::map", [](benchmark::State& s) { insertstd(s, intkeys()); }));
    each(benchmark::RegisterBenchmark("find/int4/map_t", [](benchmark::State& s) { findbrm(s, intkeys(), false); }));
    each(benchmark::RegisterBenchmark("find/int4/std::map", [](benchmark::State& s) { findstd(s, intkeys()); }));
    each(benchmark::RegisterBenchmark("walk/int4/map_t", [](benchmark::State& s) { walkbrm(s, false); }));
    each(benchmark::RegisterBenchmark("walk/int4/std::map", [](benchmark::State& s) { walkstd(s, intkeys()); }));
    each(benchmark::RegisterBenchmark("erase/int4/map_t", [](benchmark::State& s) { erasebrm(s, intkeys()); }));
    each(benchmark::RegisterBenchmark("erase/int4/std::map", [](benchmark::State& s) { erasestd(s, intkeys()); }));
    each(benchmark::RegisterBenchmark("insert/text/map_t", [](benchmark::State& s) { insertbrm(s, brmtexts()); }));
    each(benchmark::RegisterBenchmark("insert/text/std::map", [](benchmark::State& s) { insertstd(s, stdtexts()); }));
    each(benchmark::RegisterBenchmark("find/text/map_t", [](benchmark::State& s) { findbrm(s, brmtexts(), true); }));
    each(benchmark::RegisterBenchmark("find/text/std::map", [](benchmark::State& s) { findstd(s, stdtexts()); }));
    each(benchmark::RegisterBenchmark("walk/text/map_t", [](benchmark::State& s) { walkbrm(s, true); }));
    each(benchmark::RegisterBenchmark("walk/text/std::map", [](benchmark::State& s) { walkstd(s, stdtexts()); }));

    each(benchmark::RegisterBenchmark("erase/text/map_t", [](benchmark::State& s) { erasebrm(s, brmtexts()); }));
    each(benchmark::RegisterBenchmark("erase/text/std::map", [](benchmark::State& s) { erasestd(s, stdtexts()); }));

    // The repetitions of ours and of the yardstick take turns, so that both
    // meet the same neighbours on a shared machine.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    ratioreporter_s reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printratios();
    const double intheap = printheap();
    printgoals(reporter.ratios(), intheap);
    benchmark::Shutdown();
    return 0;
}
