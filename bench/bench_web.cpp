// The HTTP servlet beside nginx on loopback, both serving 4 KiB: nginx
// from a file, the servlet the same bytes from its page (/static, one
// write) and from a page written through its status and header writers
// (/dyn). nginx runs with one worker process, as the service serves one
// peer host from one servlet thread, and with its shipped "auto" workers.
// wrk (2 threads, 10 s) runs against each in turn, side by side:
//
// | bench      | connections                   | rows                       |
// |------------|-------------------------------|----------------------------|
// | KeepAlive  | 8, kept                       | static, dyn, nginx1, nginxN |
// | Close      | 8, "connection: close" each   | static, dyn, nginx1, nginxN |
// | Thousand   | 1,000, kept                   | static, nginx1             |
//
// Each row counts requests a second, p50 and p99 latency (µs), and the
// answers that were not 200 with 4,096 body bytes plus wrk's socket errors
// ("bad", which must be 0). The ratios are to nginx with one worker; goal_*
// is 1 where a goal holds: keep-alive static ≥ 0.5× with p99 ≤ 2× nginx's,
// close static ≥ 0.5×, the thousand connections all served without an
// error, and ≤ 64 KiB of the process's memory per idle connection (its
// resident bytes with 1,000 answered, silent connections less those
// before them, over 1,000). The service listens with nginx's backlog.
#include "brumel/web/netweb.h"

#include "support/threads.h"
#include "support/webpeer.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace brm;

// Counts every answer and the bad ones per thread, and prints the sums.
const std::string checkscript = R"(local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) answers = 0; bad = 0 end
function response(status, headers, body)
  answers = answers + 1
  if status ~= 200 or #body ~= 4096 then bad = bad + 1 end
end
function done(summary, latency, requests)
  local a, b = 0, 0
  for _, t in ipairs(threads) do a = a + t:get("answers"); b = b + t:get("bad") end
  io.write(string.format("checked %d bad %d\n", a, b))
end
)";

struct wrkrun_s {
    double rate = 0;
    double p50 = 0;
    double p99 = 0;
    double answers = 0;
    double bad = 0;
};

double microseconds(const std::string& out, const char* pct)
{
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(std::string("\\s") + pct + "%\\s+([0-9.]+)(us|ms|s)\\b")))
        return 0;
    const double v = std::stod(m[1]);
    return m[2] == "us" ? v : m[2] == "ms" ? v * 1e3 : v * 1e6;
}

wrkrun_s runwrk(const std::string& script, const std::string& url, int connections, bool close)
{
    std::vector<std::string> argv = {"/usr/bin/wrk", "-t2", "-c" + std::to_string(connections), "-d10s",
                                     "--latency", "-s", script};
    if (close)
        argv.insert(argv.end(), {"-H", "Connection: close"});
    argv.push_back(url);
    const peerrun_s r = runpeer(argv, std::chrono::seconds(60));
    wrkrun_s w;
    std::smatch m;
    if (std::regex_search(r.out, m, std::regex("Requests/sec:\\s+([0-9.]+)")))
        w.rate = std::stod(m[1]);
    w.p50 = microseconds(r.out, "50");
    w.p99 = microseconds(r.out, "99");
    if (std::regex_search(r.out, m, std::regex("checked (\\d+) bad (\\d+)"))) {
        w.answers = std::stod(m[1]);
        w.bad = std::stod(m[2]);
    } else {
        w.bad = 1;
    }
    if (std::regex_search(r.out, m, std::regex("Socket errors: connect (\\d+), read (\\d+), write (\\d+), timeout (\\d+)")))
        w.bad += std::stod(m[1]) + std::stod(m[2]) + std::stod(m[3]) + std::stod(m[4]);
    if (w.answers == 0)
        w.bad += 1;
    return w;
}

void report(benchmark::State& state, const std::string& row, const wrkrun_s& w, const wrkrun_s& nginx1)
{
    state.counters[row + "_rps"] = w.rate;
    state.counters[row + "_p50us"] = w.p50;
    state.counters[row + "_p99us"] = w.p99;
    state.counters[row + "_bad"] = w.bad;
    if (&w != &nginx1)
        state.counters[row + "_ratio"] = nginx1.rate > 0 ? w.rate / nginx1.rate : 0;
}

// The process's resident bytes.
double residentbytes()
{
    std::ifstream statm("/proc/self/statm");
    double pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * double(::sysconf(_SC_PAGESIZE));
}

// Everything one bench needs: wrk and nginx, the files both serve, the
// check script, the servlet's service and nginx with one and "auto" workers.
class webbench_t {
public:
    explicit webbench_t(benchmark::State& state) : m_state(state)
    {
        if (!std::filesystem::exists("/usr/bin/wrk") || !nginx_t::installed()) {
            state.SkipWithError("wrk or nginx is missing (.ci/deps installs them)");
            return;
        }
        registerpagesvr();
        m_dir.write("www/static", staticfile());
        m_dir.write("www/dyn", staticfile());
        m_dir.write("check.lua", checkscript);
        m_nginx1 = std::make_unique<nginx_t>(m_dir, "1");
        m_nginxn = std::make_unique<nginx_t>(m_dir, "auto");
        if (!m_nginx1->up() || !m_nginxn->up()) {
            state.SkipWithError("nginx did not start");
            return;
        }
        m_ok = true;
    }

    bool ok() const { return m_ok; }
    std::string script() const { return m_dir.at("check.lua"); }
    static std::string url(int port, const char* path)
    {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    int nginx1() const { return m_nginx1->port(); }
    int nginxn() const { return m_nginxn->port(); }

    // Runs f with the servlet's port on a framework thread, the service
    // started there with queuelimit connections a servlet may queue.
    template <class F>
    void withservice(xword_t queuelimit, F f)
    {
        webprobe().queuelimit = queuelimit;
        asthread([&] {
            websvctest_t svc(tid_pagesvr, nginxbacklog);
            if (!svc.control(ctl_start, false) || !svc.opened.awaittrue(period_t(10, iv_second))) {
                m_state.SkipWithError("the service did not start");
                return;
            }
            f(svc.port());
        });
        webprobe().queuelimit = 10;
    }

private:
    benchmark::State& m_state;
    tempdir_t m_dir;
    std::unique_ptr<nginx_t> m_nginx1;
    std::unique_ptr<nginx_t> m_nginxn;
    bool m_ok = false;
};

// The static page, the written page and both nginx set-ups with 8
// connections, kept alive or closed after every answer. Each servlet row
// has a service of its own: the connections of the row before would
// otherwise hold places in the servlet's queue until it has passed over
// them.
void eightconnections(benchmark::State& state, bool close)
{
    webbench_t b(state);
    if (!b.ok())
        return;
    wrkrun_s stat, dyn, n1, nn;
    for (auto _ : state) {
        b.withservice(10, [&](int port) { stat = runwrk(b.script(), webbench_t::url(port, "/static"), 8, close); });
        b.withservice(10, [&](int port) { dyn = runwrk(b.script(), webbench_t::url(port, "/dyn"), 8, close); });
        n1 = runwrk(b.script(), webbench_t::url(b.nginx1(), "/static"), 8, close);
        nn = runwrk(b.script(), webbench_t::url(b.nginxn(), "/static"), 8, close);
    }
    report(state, "static", stat, n1);
    report(state, "dyn", dyn, n1);
    report(state, "nginx1", n1, n1);
    report(state, "nginxN", nn, n1);
    const bool rate = n1.rate > 0 && stat.rate >= 0.5 * n1.rate && stat.bad == 0;
    state.counters["goal_rate"] = rate ? 1 : 0;
    if (!close)
        state.counters["goal_p99"] = n1.p99 > 0 && stat.p99 <= 2 * n1.p99 ? 1 : 0;
}

void KeepAlive(benchmark::State& state) { eightconnections(state, false); }
void Close(benchmark::State& state) { eightconnections(state, true); }

// 1,000 kept connections on the static page and on nginx with one worker;
// then 1,000 connections that each had one answer and stay silent, for
// the servlet's memory per idle connection.
void Thousand(benchmark::State& state)
{
    constexpr int count = 1000;
    webbench_t b(state);
    if (!b.ok())
        return;
    wrkrun_s stat, n1;
    double perconn = 0;
    int answered = 0;
    for (auto _ : state) {
        b.withservice(count, [&](int port) { stat = runwrk(b.script(), webbench_t::url(port, "/static"), count, false); });
        n1 = runwrk(b.script(), webbench_t::url(b.nginx1(), "/static"), count, false);
        b.withservice(count, [&](int port) {
            // The heap gives back what the runs before freed, so that the
            // connections cannot settle in pages those left resident.
            ::malloc_trim(0);
            const double before = residentbytes();
            // The answer: its 81 bytes of status line and headers, then the body.
            const std::string body = staticfile();
            const size_t whole = 81 + body.size();
            // All ask at once, then each answer is read: the servlet takes
            // its queued connections in turn.
            std::vector<std::unique_ptr<rawconn_t>> idle;
            for (int i = 0; i < count; ++i) {
                idle.push_back(std::make_unique<rawconn_t>("127.0.0.1", port));
                idle.back()->send("GET /static HTTP/1.1\r\nHost: x\r\n\r\n");
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            for (auto& c : idle) {
                bool closed = false;
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                const std::string got = c->recv(std::max(1, int(left.count())), closed, whole);
                if (got.size() == whole && got.compare(81, body.size(), body) == 0)
                    ++answered;
            }
            perconn = (residentbytes() - before) / count;
        });
    }
    report(state, "static", stat, n1);
    report(state, "nginx1", n1, n1);
    state.counters["idle_answered"] = answered;
    state.counters["idle_bytes_per_conn"] = perconn;
    state.counters["goal_thousand"] = stat.bad == 0 && stat.answers > 0 && answered == count ? 1 : 0;
    state.counters["goal_idle_bytes"] = answered == count && perconn <= 64 * 1024 ? 1 : 0;
}

// Medians of three runs: the machine is shared.
BENCHMARK(KeepAlive)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kSecond);
BENCHMARK(Close)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kSecond);
BENCHMARK(Thousand)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kSecond);

} // namespace
