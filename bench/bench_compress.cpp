// Speed of the block compressor on a buffer: compression and decompression
// in MB/s of original bytes, and the compressed size, for a text input and
// a binary input generated here the same way on every run.
#include "brumel/base/adtbuf.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using bytes_t = std::vector<brm::word1_t>;

// Directory-like text: names, streets, towns and numbers.
bytes_t maketext(size_t n)
{
    static const char* const words[] = {"Tremblay", "Gagnon", "Roy", "Smith", "Cote", "Bouchard",
                                        "rue", "avenue", "boulevard", "Ottawa", "Montreal", "Quebec",
                                        "Laval", "Gatineau", "QC", "ON", "H2X", "K1A", "(613)", "(514)"};
    std::mt19937 rng(2024);
    bytes_t b;
    while (b.size() < n) {
        const char* w = words[rng() % (sizeof words / sizeof *words)];
        b.insert(b.end(), w, w + strlen(w));
        const std::string number = std::to_string(rng() % 10000);
        b.push_back(' ');
        b.insert(b.end(), number.begin(), number.end());
        b.push_back(rng() % 6 == 0 ? '\n' : ' ');
    }
    b.resize(n);
    return b;
}

// Binary records: little-endian counters, small flags, zero padding and a
// few random bytes, as in a database page.
bytes_t makebinary(size_t n)
{
    std::mt19937 rng(4048);
    bytes_t b;
    for (brm::xword_t k = 0; b.size() < n; ++k) {
        const brm::xword_t id = k * 7 + 1000;
        for (int s = 0; s < 32; s += 8)
            b.push_back(brm::word1_t(id >> s));
        b.push_back(brm::word1_t(k % 3));
        b.insert(b.end(), 3, 0);
        for (int r = 0; r < 4; ++r)
            b.push_back(brm::word1_t(rng()));
        b.insert(b.end(), k % 5, brm::word1_t(0x20));
    }
    b.resize(n);
    return b;
}

// Input 0 is the text, 1 the binary, each 1 MiB.
const bytes_t& input(int64_t kind)
{
    static const bytes_t text = maketext(1 << 20);
    static const bytes_t binary = makebinary(1 << 20);
    return kind == 0 ? text : binary;
}

void compress(benchmark::State& state)
{
    const bytes_t& all = input(state.range(0));
    const size_t n = size_t(state.range(1));
    const brm::buffer_t original(all.data(), brm::xword_t(n));
    brm::xword_t size = 0;
    for (auto _ : state) {
        brm::buffer_t b;
        original.compinto(b);
        size = b.getsize();
        benchmark::DoNotOptimize(b.gethdl());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
    state.counters["compressed"] = double(size);
    state.counters["ratio"] = double(size) / double(n);
}

void decompress(benchmark::State& state)
{
    const bytes_t& all = input(state.range(0));
    const size_t n = size_t(state.range(1));
    brm::buffer_t block(all.data(), brm::xword_t(n));
    block.compress();
    for (auto _ : state) {
        brm::buffer_t b;
        if (!block.decompinto(b) || b.getsize() != n)
            throw std::runtime_error("decompression failed");
        benchmark::DoNotOptimize(b.gethdl());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
    state.counters["compressed"] = double(block.getsize());
}

// Arguments: input (0 text, 1 binary), size (the file compressor's block of
// 16384 bytes, and one buffer of 1 MiB).
void arguments(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"input", "bytes"});
    for (int kind : {0, 1})
        for (int64_t n : {16384, 1 << 20})
            b->Args({kind, n});
    b->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(compress)->Apply(arguments);
BENCHMARK(decompress)->Apply(arguments);
