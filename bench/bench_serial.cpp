// Speed of serialization on large data: doubly linked lists and binary
// trees of 100 thousand and one million int4 nodes written to and read back
// from a packet, and a paged map of one million int4 keys written to a
// packet against a plain loop that appends the same bytes to a
// std::vector<uint8_t>, four at a time as the packet's fields mostly are.
// After the console report the processor time per node is printed for each
// size with the ratio of the large size to the small one (linear time keeps
// it near 1), and the map's ratio to the plain loop. Processor time, because
// the wall-clock time of a shared machine says more about its neighbours;
// the least of nine repetitions, because neighbours only ever add to it.
// The heap keeps what is freed for reuse, blocks of up to 32 MiB included,
// so that both sizes reuse memory and neither pays the kernel for fresh
// pages in every repetition (by default only the small size would not).
#include "brumel/containers/adtbnt.h"
#include "brumel/containers/adtmap.h"
#include "brumel/core/adtpkt.h"
#include "brumel/containers/adtsdl.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using brm::bintree_t;
using brm::dlist_t;
using brm::int4_t;
using brm::map_t;
using brm::packetbuf_t;
using brm::pos_t;
using brm::rvalue_t;
using brm::xword_t;

constexpr xword_t small = 100000;
constexpr xword_t large = 1000000;

// A list of n nodes holding 0 .. n - 1 in order.
std::unique_ptr<dlist_t> makelist(xword_t n)
{
    auto l = std::make_unique<dlist_t>(brm::tid_int4, 1, 0, false);
    for (xword_t i = 0; i < n; ++i)
        l->addtail(rvalue_t(int4_t(i)), 0);
    return l;
}

// A complete binary tree of n nodes: node i holds i and has the children
// 2i + 1 and 2i + 2. The nodes are made in preorder, as a tree copied or
// read depth first is, so that each subtree lies together in the pool.
std::unique_ptr<bintree_t> maketree(xword_t n)
{
    struct step_s {
        xword_t id;
        pos_t parent;
    };
    auto t = std::make_unique<bintree_t>(brm::tid_int4, 1, 0);
    std::vector<step_s> work{{0, pos_t::nil()}};
    while (!work.empty()) {
        const step_s s = work.back();
        work.pop_back();
        const int4_t v = int4_t(s.id);
        const pos_t at = s.id == 0       ? t->makeroot(rvalue_t(v), 0)
                         : s.id % 2 == 1 ? t->addvleft(rvalue_t(v), s.parent, 0)
                                         : t->addvright(rvalue_t(v), s.parent, 0);
        for (const xword_t child : {2 * s.id + 2, 2 * s.id + 1})
            if (child < n)
                work.push_back({child, at});
    }
    return t;
}

const dlist_t& listof(xword_t n)
{
    static const std::unique_ptr<dlist_t> s = makelist(small);
    static const std::unique_ptr<dlist_t> l = makelist(large);
    return n == small ? *s : *l;
}

const bintree_t& treeof(xword_t n)
{
    static const std::unique_ptr<bintree_t> s = maketree(small);
    static const std::unique_ptr<bintree_t> l = maketree(large);
    return n == small ? *s : *l;
}

const map_t& intmap()
{
    static const std::unique_ptr<map_t> m = [] {
        auto made = std::make_unique<map_t>(brm::so_ascending, brm::sq_single, map_t::defrank);
        for (xword_t i = 0; i < large; ++i)
            made->insert(rvalue_t(int4_t(i)), rvalue_t(int4_t(i)), false);
        return made;
    }();
    return *m;
}

template <class T>
packetbuf_t formof(const T& value)
{
    packetbuf_t pb(brm::bo_big);
    value.serialize(pb, true);
    return pb;
}

// Writing and reading are timed; releasing what they made is not.
template <class T>
void writeform(benchmark::State& state, const T& value)
{
    for (auto _ : state) {
        auto pb = std::make_unique<packetbuf_t>(brm::bo_big);
        if (!value.serialize(*pb, true))
            state.SkipWithError("serialize failed");
        benchmark::DoNotOptimize(pb->getsize());
        state.PauseTiming();
        pb.reset();
        state.ResumeTiming();
    }
}

template <class T>
void readform(benchmark::State& state, const T& value, xword_t n)
{
    const packetbuf_t pb = formof(value);
    for (auto _ : state) {
        auto back = std::make_unique<T>();
        xword_t pos = 0;
        if (!back->deserialize(pb, pos) || back->nallocnodes() != n)
            state.SkipWithError("deserialize failed");
        benchmark::DoNotOptimize(pos);
        state.PauseTiming();
        back.reset();
        state.ResumeTiming();
    }
}

void writemap(benchmark::State& state)
{
    writeform(state, intmap());
}

void appendbytes(benchmark::State& state)
{
    const packetbuf_t pb = formof(intmap());
    const std::uint8_t* bytes = pb.getaddr();
    const size_t size = pb.getsize();
    for (auto _ : state) {
        std::vector<std::uint8_t> out;
        size_t i = 0;
        for (; i + 4 <= size; i += 4)
            out.insert(out.end(), bytes + i, bytes + i + 4);
        for (; i < size; ++i)
            out.push_back(bytes[i]);
        benchmark::DoNotOptimize(out.data());
        state.PauseTiming();
        if (out.size() != size || std::memcmp(out.data(), bytes, size) != 0)
            state.SkipWithError("the loop did not append the packet's bytes");
        out = std::vector<std::uint8_t>();
        state.ResumeTiming();
    }
}

// The name of the run of a stem ("list/write") for n nodes.
std::string named(const char* stem, xword_t n)
{
    std::string name = stem;
    name += "/";
    name += std::to_string(n);
    return name;
}

// Remembers the least processor time per iteration of each benchmark's
// repetitions; after the console report prints the time per node of every
// list and tree run, the ratio of each large run to its small one, and the
// map's ratio to the plain loop.
class ratioreporter_s : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration)
                continue;
            const auto [it, added] = m_times.emplace(r.run_name.function_name, r.GetAdjustedCPUTime());
            if (!added && r.GetAdjustedCPUTime() < it->second)
                it->second = r.GetAdjustedCPUTime();
        }
    }

    void printratios() const
    {
        std::printf("\nprocessor time per node (ns): %u nodes, %u nodes, ratio\n", unsigned(small), unsigned(large));
        for (const char* name : {"list/write", "list/read", "tree/write", "tree/read"}) {
            const double s = pernode(name, small);
            const double l = pernode(name, large);
            if (s > 0 && l > 0)
                std::printf("  %-12s %8.1f %8.1f %6.2f\n", name, s, l, l / s);
        }
        const auto map = m_times.find("map/write");
        const auto loop = m_times.find("map/vector");
        if (map != m_times.end() && loop != m_times.end() && loop->second > 0)
            std::printf("\nmap_t serialize / appending to std::vector<uint8_t>: %.2f\n", map->second / loop->second);
    }

private:
    // Nanoseconds per node of the run of that stem and size, 0 when it did
    // not run; the times are in milliseconds.
    double pernode(const char* stem, xword_t n) const
    {
        const auto it = m_times.find(named(stem, n));
        return it == m_times.end() ? 0 : it->second * 1e6 / n;
    }

    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char** argv)
{
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    // Both sizes handle about the same number of nodes per repetition, and
    // the two sizes of each operation run one after the other, so that a
    // change in the machine's load weighs on both alike.
    const auto each = [](benchmark::internal::Benchmark* b, xword_t n) {
        b->Unit(benchmark::kMillisecond)->Iterations(large * 2 / n)->Repetitions(9);
    };
    // The map runs first, as it does alone: its values are spread over the
    // heap when it is made among the lists and trees, and reading them then
    // costs more than writing them.
    each(benchmark::RegisterBenchmark("map/write", writemap), large);
    each(benchmark::RegisterBenchmark("map/vector", appendbytes), large);
    for (const xword_t n : {small, large})
        each(benchmark::RegisterBenchmark(named("list/write", n).c_str(),
                                          [n](benchmark::State& s) { writeform(s, listof(n)); }),
             n);
    for (const xword_t n : {small, large})
        each(benchmark::RegisterBenchmark(named("list/read", n).c_str(),
                                          [n](benchmark::State& s) { readform(s, listof(n), n); }),
             n);
    for (const xword_t n : {small, large})
        each(benchmark::RegisterBenchmark(named("tree/write", n).c_str(),
                                          [n](benchmark::State& s) { writeform(s, treeof(n)); }),
             n);
    for (const xword_t n : {small, large})
        each(benchmark::RegisterBenchmark(named("tree/read", n).c_str(),
                                          [n](benchmark::State& s) { readform(s, treeof(n), n); }),
             n);

    benchmark::Initialize(&argc, argv);
    ratioreporter_s reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printratios();
    benchmark::Shutdown();
    return 0;
}
