// Requests per second of the HTTP servlet serving a 4 KiB page, against
// nginx serving the same bytes from a file on another loopback port: wrk
// runs with the same threads, connections (8, below the 10 connections a
// servlet queues) and duration against each. The counters are both rates,
// their ratio, and the socket errors and non-2xx answers wrk saw, which
// must be 0; afterwards the servlet must still answer curl.
#include "brumel/web/netweb.h"

#include "support/threads.h"
#include "support/webpeer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

namespace {

using namespace brm;

struct wrkrun_s {
    double rate = 0;
    double errors = 0;
    double non2xx = 0;
};

wrkrun_s runwrk(const std::string& url)
{
    const peerrun_s r = runpeer({"/usr/bin/wrk", "-t2", "-c8", "-d10s", url}, std::chrono::seconds(60));
    wrkrun_s w;
    std::smatch m;
    if (std::regex_search(r.out, m, std::regex("Requests/sec:\\s+([0-9.]+)")))
        w.rate = std::stod(m[1]);
    if (std::regex_search(r.out, m, std::regex("Socket errors: connect (\\d+), read (\\d+), write (\\d+), timeout (\\d+)")))
        w.errors = std::stod(m[1]) + std::stod(m[2]) + std::stod(m[3]) + std::stod(m[4]);
    if (std::regex_search(r.out, m, std::regex("Non-2xx or 3xx responses: (\\d+)")))
        w.non2xx = std::stod(m[1]);
    return w;
}

void ServletAgainstNginx(benchmark::State& state)
{
    if (!std::filesystem::exists("/usr/bin/wrk") || !nginx_t::installed()) {
        state.SkipWithError("wrk or nginx is missing (.ci/deps installs them)");
        return;
    }
    registerpagesvr();
    tempdir_t dir;
    dir.write("www/static", staticfile());
    nginx_t nginx(dir);
    if (!nginx.up()) {
        state.SkipWithError("nginx did not start");
        return;
    }
    const int port = nginx.port();
    asthread([&] {
        websvctest_t svc(tid_pagesvr);
        if (!svc.control(ctl_start, false) || !svc.opened.awaittrue(period_t(10, iv_second))) {
            state.SkipWithError("the service did not start");
            return;
        }
        const std::string servlet = "http://127.0.0.1:" + std::to_string(svc.port()) + "/static";
        wrkrun_s a, b;
        for (auto _ : state) {
            a = runwrk(servlet);
            b = runwrk("http://127.0.0.1:" + std::to_string(port) + "/static");
        }
        const peerrun_s after = runpeer({"/usr/bin/curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", servlet},
                                        std::chrono::seconds(30));
        state.counters["servlet_rps"] = a.rate;
        state.counters["nginx_rps"] = b.rate;
        state.counters["ratio"] = b.rate > 0 ? a.rate / b.rate : 0;
        state.counters["servlet_errors"] = a.errors;
        state.counters["servlet_non2xx"] = a.non2xx;
        state.counters["curl_after"] = after.out == "200" ? 1 : 0;
    });
}
BENCHMARK(ServletAgainstNginx)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
