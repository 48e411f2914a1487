// Costs of the core's thread safety: a date made from fields (the local
// zone's bias kept for a second instead of asked of the system each time),
// and copying a shared string and a type's sample through its descriptor on
// one to eight threads at once (every copy takes and drops one atomic hold
// on the same block).
#include "brumel/core/adtddt.h"
#include "brumel/text/adtdte.h"
#include "brumel/core/adtref.h"
#include "brumel/containers/adtstr.h"

#include <benchmark/benchmark.h>

namespace {

void DateFromFields(benchmark::State& state)
{
    brm::xword_t day = 0;
    for (auto _ : state) {
        const brm::date_t d(2005, 3, 1 + day % 28, day % 24);
        benchmark::DoNotOptimize(d.getbias());
        ++day;
    }
}
BENCHMARK(DateFromFields);

const brm::string_t& sharedtext()
{
    static const brm::string_t text(brm::strhdl_t("Tolvane directory", 1, 0));
    return text;
}

void CopySharedString(benchmark::State& state)
{
    const brm::string_t& text = sharedtext();
    for (auto _ : state) {
        const brm::string_t copy = text;
        benchmark::DoNotOptimize(copy.getlength());
    }
}
BENCHMARK(CopySharedString)->ThreadRange(1, 8)->UseRealTime();

void MakeStringInstance(benchmark::State& state)
{
    const brm::curator_t& d = brm::curator_t::lookup(brm::tid_string);
    for (auto _ : state) {
        const brm::ref_t made = d.makeinstance(false);
        benchmark::DoNotOptimize(made.getrefc());
    }
}
BENCHMARK(MakeStringInstance)->ThreadRange(1, 8)->UseRealTime();

} // namespace
