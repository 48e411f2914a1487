// Lookups of the zone database on a generated zone of 5,000 exchanges read
// through a folder store: each run makes 10,000 lookups of an exchange
// number (its exchange, whether it is in that exchange's calling area, and
// the exchange's city), spread over every indexed number. The first run
// also reads each exchange file once; the later ones are answered from the
// cache. The counter is lookups per second of processor time.
#include "brumel/tel/ctinpa.h"
#include "brumel/platform/osdsk.h"

#include "support/tempdir.h"
#include "support/zonestore.h"
#include "zonegen.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace brm;

class zonebuilder_t : public npazone_t {
public:
    using npazone_t::reindex;
};

constexpr size_t lookups = 10000;

std::vector<strstr_t> numbersof(const npazone_t& zone)
{
    std::vector<strstr_t> out;
    dlist_t npas;
    zone.findnpas(npas);
    for (const std::string& npa : plainlist(npas)) {
        dlist_t nxxs;
        zone.findnxxs(text(npa), nxxs);
        for (const std::string& nxx : plainlist(nxxs))
            out.emplace_back(text(npa), text(nxx));
    }
    return out;
}

void ZoneLookups(benchmark::State& state)
{
    const std::vector<os_drive_t> saved = os_getdrivetable();
    os_setdrivetable({{"C:", "/", "", "", 0}});
    tempdir_t dir;
    const path_t top(text("C:" + dir.at("root/files")), true);
    if (!writezone(top, 42, 5000) || !zonebuilder_t::reindex(top)) {
        state.SkipWithError("the zone could not be written");
        os_setdrivetable(saved);
        return;
    }
    npazone_t zone(std::make_shared<folderstore_t>(dir.root(), "quorz"));
    if (!zone.open(3, file_t(path_t(text("C:" + dir.root()), true), text("zone.zdb")), text("quorz"))) {
        state.SkipWithError("the zone did not open");
        os_setdrivetable(saved);
        return;
    }
    const std::vector<strstr_t> numbers = numbersof(zone);
    size_t local = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < lookups; ++i) {
            const strstr_t& number = numbers[(i * 7919) % numbers.size()];
            strstr_t location;
            bool found = false;
            string_t city;
            if (zone.findxchg(false, number, location) && zone.findlca(location, number, found) &&
                zone.getxchginfo(nxi_city, location, city))
                local += found;
        }
    }
    state.counters["lookups/s"] = benchmark::Counter(double(lookups), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["local"] = double(local) / double(state.iterations() * lookups);
    os_setdrivetable(saved);
}
BENCHMARK(ZoneLookups)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(2);

} // namespace
