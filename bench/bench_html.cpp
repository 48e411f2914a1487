// Speed of writing HTML: the names of all 90 elements and 121 attributes
// looked up once the tables stand (a lookup, no allocation, so a few
// nanoseconds each), a start tag with two attributes made by the text
// makers as the page writers make them, and a table of 100 rows of 5 cells
// held as a document tree and written by textify.
#include "brumel/web/nethtm.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using brm::htmlinfo_t;
using brm::xword_t;

brm::string_t text(const char* s) { return brm::string_t(brm::strhdl_t(s, 1, 0)); }

void BM_AllNames(benchmark::State& state)
{
    const htmlinfo_t h;
    for (auto _ : state) {
        for (xword_t e = 0; e <= htmlinfo_t::lasteid; ++e)
            benchmark::DoNotOptimize(&h.gettagname(e));
        for (xword_t p = 0; p <= htmlinfo_t::lastpid; ++p)
            benchmark::DoNotOptimize(&h.getlabel(p));
    }
    state.SetItemsProcessed(state.iterations() * (htmlinfo_t::lasteid + htmlinfo_t::lastpid + 2));
}
BENCHMARK(BM_AllNames);

void BM_StartTag(benchmark::State& state)
{
    const htmlinfo_t h;
    const brm::string_t percent = text("%");
    for (auto _ : state)
        benchmark::DoNotOptimize(h.begin(41, h.decl(29, 2) + h.decl(101, 50, percent)));
}
BENCHMARK(BM_StartTag);

brm::htmlelem_p element(brm::htmleid_t tag, const char* pcdata)
{
    brm::htmlelem_t e(brm::string_t(), 1);
    e.reset(tag);
    if (*pcdata)
        e.setpcdata(text(pcdata));
    return brm::htmlelem_p(e, false);
}

void BM_TableDocument(benchmark::State& state)
{
    brm::htmldoc_t doc(1, 64, element(33, ""), 0);
    for (int r = 0; r < 100; ++r) {
        const brm::pos_t row = doc.putedownl(element(40, ""), doc.getroot(), 0);
        for (int c = 0; c < 5; ++c)
            doc.putedownl(element(41, "cell text"), row, 0);
    }
    const brm::poslot_t root(doc.getroot(), 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(doc.textify(root, 0));
    state.SetItemsProcessed(state.iterations() * 601);
}
BENCHMARK(BM_TableDocument);

} // namespace
