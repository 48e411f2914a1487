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
// | Program    | 8, then 1, closed by the peer | program, nginx1, program1  |
// | ProgramBurst | 1,000 new browsers, 8 at once | threads, memory, settling|
// | ProgramBodies | 60 held 5 MiB bodies, 6 addresses | memory at peak, after |
//
// Each row counts requests a second, p50 and p99 latency (µs), and the
// answers that were not 200 with 4,096 body bytes plus wrk's socket errors
// ("bad", which must be 0; a body that ends at the close, as the main
// program's do, costs one read error per answer, which is none). The ratios are to nginx with one worker; goal_*
// is 1 where a goal holds: keep-alive static ≥ 0.5× with p99 ≤ 2× nginx's,
// close static ≥ 0.5×, the thousand connections all served without an
// error, and ≤ 64 KiB of the process's memory per idle connection (its
// resident bytes with 1,000 answered, silent connections less those
// before them, over 1,000). The service listens with nginx's backlog.
//
// Program and ProgramBurst measure the main program itself, started by
// tools/mkrun on this build's tree as `make run` starts it: its style sheet
// (the site's, ~4 KiB) fetched with the session's cookie and closed after
// each answer, as the program closes every connection, beside nginx with
// one worker closing too (goal: ≥ 0.5×), and over one connection (goal: p50
// ≤ 300 µs); then 1,000 requests without a cookie, each a new browser,
// after which the program's threads and resident memory must be back within
// 10% of their idle figures within 10 s, while a logged-in session asking
// throughout is answered within 50 ms each time; then 60 bodies of 5 MiB
// less one byte, ten from each of six addresses, held open unfinished: the
// program's resident memory must stay within 100 MB of its idle figure,
// and 30 s after the peers close be back within 10% of it.
#include "brumel/web/netweb.h"

#include "support/threads.h"
#include "support/webpeer.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace brm;

// Counts every answer and the bad ones (not 200 with bytes body bytes) per
// thread, and prints the sums.
std::string checkscript(size_t bytes)
{
    return R"(local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) answers = 0; bad = 0 end
function response(status, headers, body)
  answers = answers + 1
  if status ~= 200 or #body ~= )" + std::to_string(bytes) + R"( then bad = bad + 1 end
end
function done(summary, latency, requests)
  local a, b = 0, 0
  for _, t in ipairs(threads) do a = a + t:get("answers"); b = b + t:get("bad") end
  io.write(string.format("checked %d bad %d\n", a, b))
end
)";
}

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

// wrk for 10 s with threads threads (2 unless one connection), each header
// of headers sent with every request. Where the body ends at the close (the
// main program's replies carry no length), wrk counts that end as a read
// error besides the answer it completes: one such error per answer is
// then no error.
wrkrun_s runwrk(const std::string& script, const std::string& url, int connections, bool close,
                const std::vector<std::string>& headers = {}, bool endsatclose = false)
{
    const int threads = connections < 2 ? 1 : 2;
    std::vector<std::string> argv = {"/usr/bin/wrk", "-t" + std::to_string(threads), "-c" + std::to_string(connections),
                                     "-d10s", "--latency", "-s", script};
    if (close)
        argv.insert(argv.end(), {"-H", "Connection: close"});
    for (const std::string& h : headers)
        argv.insert(argv.end(), {"-H", h});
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
        w.bad += std::stod(m[1]) + std::max(0.0, std::stod(m[2]) - (endsatclose ? w.answers : 0)) + std::stod(m[3]) +
                 std::stod(m[4]);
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
        m_dir.write("check.lua", checkscript(4096));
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
    static std::string url(int port, const std::string& path)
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

// ---- The program's own road: tools/mkrun starts tolvane on this build's
// tree as `make run` does, and the site's style sheet is fetched as a
// browser fetches it, through the session its cookie names.

// One request on a connection of its own, read until the program closes it.
struct answer_s {
    int status = 0;
    std::string head;
    std::string body;
};

answer_s ask(int port, const std::string& request, int ms = 10000)
{
    answer_s a;
    rawconn_t c("127.0.0.1", port);
    if (!c.ok() || !c.send(request))
        return a;
    bool closed = false;
    const std::string got = c.recv(ms, closed);
    const size_t end = got.find("\r\n\r\n");
    if (end == std::string::npos || got.compare(0, 9, "HTTP/1.1 ") != 0)
        return a;
    a.status = std::atoi(got.c_str() + 9);
    a.head = got.substr(0, end);
    a.body = got.substr(end + 4);
    return a;
}

// The program takes only requests to its own address.
std::string getrequest(int port, const std::string& path, const std::string& cookie)
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") +
           "Connection: close\r\n\r\n";
}

// The cookie an answer sets ("name=value"), or empty.
std::string cookieof(const answer_s& a)
{
    std::smatch m;
    if (std::regex_search(a.head, m, std::regex("\r\nSet-Cookie: ([^;\r]+)", std::regex::icase)))
        return m[1];
    return {};
}

// A number from a line of /proc/PID/status ("Threads", "VmRSS").
double procstatus(pid_t pid, const std::string& key)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.compare(0, key.size() + 1, key + ":") == 0)
            return std::atof(line.c_str() + key.size() + 1);
    return 0;
}

// The bytes sent to a loopback port that its listener has not read yet:
// the receive queues of the connections it accepted and the send queues of
// their peers, as /proc/net/tcp lists them.
double unreadbytes(int port)
{
    std::ifstream f("/proc/net/tcp");
    std::string line;
    std::getline(f, line);
    double unread = 0;
    while (std::getline(f, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, st, queues;
        fields >> slot >> local >> remote >> st >> queues;
        const size_t colon = queues.find(':');
        if (local.size() < 5 || remote.size() < 5 || colon == std::string::npos)
            continue;
        if (std::stoi(local.substr(local.size() - 4), nullptr, 16) == port)
            unread += double(std::stoul(queues.substr(colon + 1), nullptr, 16));
        else if (std::stoi(remote.substr(remote.size() - 4), nullptr, 16) == port)
            unread += double(std::stoul(queues.substr(0, colon), nullptr, 16));
    }
    return unread;
}

// The child of parent named name, or -1.
pid_t childnamed(pid_t parent, const std::string& name)
{
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string id = e.path().filename();
        if (id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream f(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(f)), {});
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || stat.substr(open + 1, close - open - 1) != name)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent)
            return pid_t(std::stoi(id));
    }
    return -1;
}

// tolvane as `make run` starts it, with a session (its cookie) and the
// style sheet as that session gets it; stopped with mkrun when it goes.
class runprog_t {
public:
    explicit runprog_t(benchmark::State& state)
        : m_mkrun({"/usr/bin/python3", std::string(BENCH_SOURCE_DIR) + "/tools/mkrun", BENCH_BUILD_DIR})
    {
        std::smatch m;
        if (!m_mkrun.awaitoutput("Tolvane is at ", std::chrono::seconds(120)) ||
            !std::regex_search(m_mkrun.output(), m, std::regex("Tolvane is at http://[^:/]+:(\\d+)/"))) {
            state.SkipWithError(("the program did not start: " + m_mkrun.output()).c_str());
            return;
        }
        m_port = std::stoi(m[1]);
        m_pid = childnamed(m_mkrun.pid(), "tolvane");
        // The session page sends a new browser to the login page, in the
        // documents folder that also holds the style sheet.
        const answer_s first = ask(m_port, getrequest(m_port, "/", ""));
        m_cookie = cookieof(first);
        if (std::regex_search(first.head, m, std::regex("\r\nlocation: http://[^/]+(/[^\r]*/)index\\.htm", std::regex::icase)))
            m_sheetpath = std::string(m[1]) + "css/tolvane.css";
        const answer_s sheet = ask(m_port, getrequest(m_port, m_sheetpath, m_cookie));
        if (m_pid < 0 || m_cookie.empty() || sheet.status != 200 || sheet.body.empty()) {
            state.SkipWithError(("the program gave no session or no style sheet; its first answer:\n" + first.head).c_str());
            return;
        }
        m_sheet = sheet.body;
        m_ok = true;
    }
    runprog_t(const runprog_t&) = delete;
    runprog_t& operator=(const runprog_t&) = delete;
    ~runprog_t() { m_mkrun.quit(std::chrono::seconds(60)); }

    bool ok() const { return m_ok; }
    const std::string& sheetpath() const { return m_sheetpath; }
    int port() const { return m_port; }
    pid_t pid() const { return m_pid; }
    const std::string& cookie() const { return m_cookie; }
    const std::string& sheet() const { return m_sheet; }

    // Registers a new user on the session; the session's cookie is then
    // the one the login answer set, if it set one.
    // Skips the run unless the program started and the bench's user
    // logged in.
    bool loggedin(benchmark::State& state)
    {
        if (!m_ok)
            return false;
        if (login())
            return true;
        state.SkipWithError("the bench's user could not log in");
        return false;
    }

    bool login()
    {
        const std::string body = "user=bench" + std::to_string(::getpid()) + "x" +
                                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                                 "&passwd=bench-pass&register=on";
        const answer_s a = ask(m_port, "POST /dhtml/dologin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) + "\r\nCookie: " + m_cookie +
                                           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        const std::string renewed = cookieof(a);
        if (!renewed.empty())
            m_cookie = renewed;
        return a.status != 0 && ask(m_port, getrequest(m_port, m_sheetpath, m_cookie)).status == 200;
    }

private:
    peerproc_t m_mkrun;
    int m_port = 0;
    pid_t m_pid = -1;
    std::string m_cookie;
    std::string m_sheetpath;
    std::string m_sheet;
    bool m_ok = false;
};

bool peersinstalled(benchmark::State& state)
{
    if (std::filesystem::exists("/usr/bin/wrk") && nginx_t::installed())
        return true;
    state.SkipWithError("wrk or nginx is missing (.ci/deps installs them)");
    return false;
}

// The style sheet through the program over 8 connections, each closed
// after its answer (the program closes every connection), beside nginx
// with one worker serving the same bytes; then over one connection.
void Program(benchmark::State& state)
{
    if (!peersinstalled(state))
        return;
    runprog_t prog(state);
    if (!prog.ok())
        return;
    tempdir_t dir;
    std::filesystem::create_directories(dir.at("www") + prog.sheetpath().substr(0, prog.sheetpath().rfind('/')));
    dir.write("www" + prog.sheetpath(), prog.sheet());
    dir.write("check.lua", checkscript(prog.sheet().size()));
    nginx_t nginx1(dir, "1");
    if (!nginx1.up()) {
        state.SkipWithError("nginx did not start");
        return;
    }
    const std::vector<std::string> cookie = {"Cookie: " + prog.cookie()};
    const std::string url = webbench_t::url(prog.port(), prog.sheetpath());
    wrkrun_s eight, one, n1;
    for (auto _ : state) {
        eight = runwrk(dir.at("check.lua"), url, 8, true, cookie, true);
        n1 = runwrk(dir.at("check.lua"), webbench_t::url(nginx1.port(), prog.sheetpath()), 8, true);
        one = runwrk(dir.at("check.lua"), url, 1, true, cookie, true);
    }
    report(state, "program", eight, n1);
    report(state, "nginx1", n1, n1);
    report(state, "program1", one, n1);
    state.counters["sheet_bytes"] = double(prog.sheet().size());
    state.counters["goal_rate"] = n1.rate > 0 && eight.rate >= 0.5 * n1.rate && eight.bad == 0 ? 1 : 0;
    state.counters["goal_p50"] = one.answers > 0 && one.bad == 0 && one.p50 <= 300 ? 1 : 0;
}

// 1,000 requests without a cookie (each a new browser to the program) from
// 8 clients at once, while a logged-in session asks for the style sheet in
// turn; then how soon the program's threads and resident memory come back
// within 10% of what they were before, sampled every 100 ms for 10 s.
void ProgramBurst(benchmark::State& state)
{
    constexpr int requests = 1000, clients = 8;
    runprog_t prog(state);
    if (!prog.loggedin(state))
        return;
    double idlethreads = 0, idlerss = 0, peakthreads = 0, peakrss = 0, threads = 0, rss = 0, settled = -1;
    double slowest = 0;
    int refused = 0, unanswered = 0;
    for (auto _ : state) {
        idlethreads = procstatus(prog.pid(), "Threads");
        idlerss = procstatus(prog.pid(), "VmRSS");
        std::atomic<int> next{0}, notok{0}, none{0};
        std::atomic<bool> done{false};
        std::atomic<double> worst{0};
        // The logged-in user, one request after another, until the program
        // has settled or 10 s after the burst.
        std::thread user([&] {
            while (!done.load()) {
                const auto t0 = std::chrono::steady_clock::now();
                const answer_s a = ask(prog.port(), getrequest(prog.port(), prog.sheetpath(), prog.cookie()));
                const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                if (a.status != 200)
                    worst = 1e9;
                else if (ms > worst.load())
                    worst = ms;
            }
        });
        std::vector<std::thread> burst;
        for (int c = 0; c < clients; ++c)
            burst.emplace_back([&] {
                while (next.fetch_add(1) < requests) {
                    const answer_s a = ask(prog.port(), getrequest(prog.port(), prog.sheetpath(), ""));
                    if (a.status == 0)
                        ++none;
                    else if (a.status != 200)
                        ++notok;
                }
            });
        for (std::thread& t : burst)
            t.join();
        const auto end = std::chrono::steady_clock::now();
        while (settled < 0) {
            threads = procstatus(prog.pid(), "Threads");
            rss = procstatus(prog.pid(), "VmRSS");
            peakthreads = std::max(peakthreads, threads);
            peakrss = std::max(peakrss, rss);
            const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - end).count();
            if (threads <= 1.1 * idlethreads && rss <= 1.1 * idlerss)
                settled = since;
            else if (since >= 10)
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        done = true;
        user.join();
        slowest = worst.load();
        refused = notok.load();
        unanswered = none.load();
    }
    state.counters["idle_threads"] = idlethreads;
    state.counters["after_threads"] = threads;
    state.counters["peak_threads"] = peakthreads;
    state.counters["idle_rss_kb"] = idlerss;
    state.counters["after_rss_kb"] = rss;
    state.counters["peak_rss_kb"] = peakrss;
    state.counters["settled_s"] = settled;
    state.counters["burst_not200"] = refused;
    state.counters["burst_unanswered"] = unanswered;
    state.counters["loggedin_slowest_ms"] = slowest;
    state.counters["goal_settled"] = settled >= 0 && settled <= 10 ? 1 : 0;
    state.counters["goal_loggedin"] = slowest <= 50 ? 1 : 0;
}

// Sixty almost-whole 5 MiB request bodies, ten from each of six loopback
// addresses, held open by their peers; the program's resident memory at
// the peak and 30 s after the peers close, against its idle figure with
// a user logged in.
void ProgramBodies(benchmark::State& state)
{
    constexpr int bodies = 60, addresses = 6;
    constexpr size_t length = 5 * 1024 * 1024 - 1;
    runprog_t prog(state);
    if (!prog.loggedin(state))
        return;
    const std::string head = "POST /dhtml/dologin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(prog.port()) +
                             "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                             std::to_string(length) + "\r\n\r\n";
    const std::string body(length - 1, 'x');
    double idlerss = 0, peakrss = 0, afterrss = 0, idlethreads = 0, afterthreads = 0;
    int sent = 0;
    for (auto _ : state) {
        idlethreads = procstatus(prog.pid(), "Threads");
        idlerss = procstatus(prog.pid(), "VmRSS");
        std::vector<std::unique_ptr<rawconn_t>> held(bodies);
        std::atomic<int> kept{0};
        std::atomic<bool> done{false};
        std::vector<std::thread> peers;
        for (int i = 0; i < bodies; ++i)
            peers.emplace_back([&, i] {
                held[size_t(i)] = std::make_unique<rawconn_t>("127.0.0." + std::to_string(20 + i % addresses), prog.port());
                if (held[size_t(i)]->ok() && held[size_t(i)]->send(head) && held[size_t(i)]->send(body))
                    ++kept;
            });
        std::thread sampler([&] {
            while (!done.load()) {
                peakrss = std::max(peakrss, procstatus(prog.pid(), "VmRSS"));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        for (std::thread& t : peers)
            t.join();
        // The peak comes once the program has read every byte sent.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (unreadbytes(prog.port()) > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        done = true;
        sampler.join();
        peakrss = std::max(peakrss, procstatus(prog.pid(), "VmRSS"));
        sent = kept.load();
        held.clear();
        std::this_thread::sleep_for(std::chrono::seconds(30));
        afterrss = procstatus(prog.pid(), "VmRSS");
        afterthreads = procstatus(prog.pid(), "Threads");
    }
    // Those the program turned away (its budget for requests in progress,
    // its wait limit) were answered and closed before their last byte.
    state.counters["bodies_held"] = sent;
    state.counters["idle_rss_kb"] = idlerss;
    state.counters["peak_rss_kb"] = peakrss;
    state.counters["after30s_rss_kb"] = afterrss;
    state.counters["idle_threads"] = idlethreads;
    state.counters["after30s_threads"] = afterthreads;
    state.counters["goal_peak"] = sent > 0 && peakrss <= idlerss + 100 * 1024 ? 1 : 0;
    state.counters["goal_after"] = sent > 0 && afterrss <= 1.1 * idlerss ? 1 : 0;
}

// Medians of three runs: the machine is shared.
BENCHMARK(KeepAlive)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kSecond);
BENCHMARK(Close)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kSecond);
BENCHMARK(Thousand)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kSecond);
// One run each: every run starts the program anew.
BENCHMARK(Program)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(ProgramBurst)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(ProgramBodies)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
