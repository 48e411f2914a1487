// bench_listings: the main job of a search, a name prefix giving its first
// page of five listings, through the listings engine against SQLite.
//
// The family on/on/905/bus of 1,000,000 listings is written once into
// "listings-1m" in the build tree (by the generator's library) and reused;
// SQLite's file beside it is built once from the same row stream: one table
// (listing key primary key, name key, listing text) with an index on the
// name key. 10,000 prefixes of 1 to 4 letters are drawn with a fixed seed
// from the generated names, some matching nothing. Both sides must return
// the same five keys for every prefix, or the program fails.
//
// The engine side searches as the search engine does: the smallest name
// key not below the prefix, then per key that begins with it every listing
// key under it and the listing of each from the data table (its text split
// into fields), then the next key, until five listings. SQLite answers one
// prepared SELECT of the name keys from the prefix up to its successor,
// ordered by name key and row id (generation order), limited to five, and
// each row's listing text is read as well.
//
// Three rows, each the median of three runs, the two sides run in turn:
// - cold: the first pass over the prefixes after opening (a fresh engine
//   with its tables open but no node read; a fresh SQLite connection);
// - warm: a pass after an untimed one, on the same engine and connection;
// - threads: 16 threads searching at once against one, in searches a
//   second (the engine shared, as the program shares it; SQLite with a
//   connection per thread, each warmed first).
// The engine serialises the searches of one workspace (its critical
// section) and runs those of different workspaces side by side, so the
// thread row searches a directory split as a real one is, by area code
// and category: 16 families of 62,500 listings each (the same total), each
// in its own workspace, written once beside the large family, with SQLite's
// twin of them in one file (a table each). One thread and 16 threads make
// the same searches: 500 in each family, from the family's own place in
// the list of prefixes; one thread makes them all, family after family,
// and of 16 threads each makes those of one family, so no two threads meet
// in a workspace. Both sides answer alike in every family, or the program
// fails. The cold and warm rows search the large family.
// The engine reads its folders from a "tolvane.cfg" beside the files, which
// also names this machine as the web server, so nothing is written.
//
// Options, for a shorter run while working on one row:
//   --rows=cold,warm,threads   the rows to measure (all by default);
//   --prefixes=N               only the first N of the drawn prefixes.
#include "lstsearch.h"
#include "lstwks.h"

#include "brumel/io/adtcfg.h"
#include "draws.h"
#include "libdirdb/dbacfg.h"
#include "support/plaintext.h"
#include "support/sitedepot.h"
#include "support/threads.h"

#include <sched.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using clock_t_ = std::chrono::steady_clock;
using page_t = std::vector<std::string>;

constexpr uint64_t seed = 20070101;
constexpr uint32_t listings = 1000000;
// The families of the thread row, each in a workspace of its own.
constexpr const char* spreadnames[] = {
    "on/toronto/416/bus",     "on/toronto/416/peo",     "on/ottawa/613/bus",  "on/ottawa/613/peo",
    "on/kanata/613/bus",      "on/kanata/613/peo",      "on/mississauga/905/bus", "on/mississauga/905/peo",
    "on/brampton/905/bus",    "on/brampton/905/peo",    "qc/montreal/514/bus", "qc/montreal/514/peo",
    "qc/laval/514/bus",       "qc/laval/514/peo",       "qc/gatineau/819/bus", "qc/gatineau/819/peo"};
constexpr size_t nspread = std::size(spreadnames);
constexpr uint32_t spreadlistings = listings / nspread;
constexpr size_t pagesize = 5;
constexpr size_t nprefixes = 10000;

double seconds(clock_t_::time_point from) { return std::chrono::duration<double>(clock_t_::now() - from).count(); }

// The prefix's successor: the smallest text above every text that begins
// with it (its last character raised; prefixes are upper-case letters).
std::string successor(std::string prefix)
{
    prefix.back() = char(prefix.back() + 1);
    return prefix;
}

// An empty file that says a build ended.
bool mark(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    return f != nullptr && std::fclose(f) == 0;
}

class sqlside_t {
public:
    sqlside_t() = default;
    sqlside_t(const sqlside_t&) = delete;
    sqlside_t& operator=(const sqlside_t&) = delete;
    ~sqlside_t()
    {
        for (sqlite3_stmt* select : m_selects)
            sqlite3_finalize(select);
        sqlite3_close(m_db);
    }

    // Builds the file from the row streams when it is not complete yet: a
    // table of count listings per family, table k named tablename(k).
    static bool make(const std::string& path, const std::vector<lstgen::family_t>& families, uint32_t count)
    {
        if (std::filesystem::exists(path + ".done"))
            return true;
        std::filesystem::remove(path);
        for (size_t k = 0; k < families.size(); ++k)
            if (!build(path, families[k], tablename(k, families.size()), count))
                return false;
        return mark(path + ".done");
    }

    // "listing", or "listing<k>" in a file of several tables.
    static std::string tablename(size_t k, size_t tables)
    {
        return tables == 1 ? std::string("listing") : "listing" + std::to_string(k);
    }

    // A statement per table of the file.
    bool open(const std::string& path, size_t tables)
    {
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            return false;
        for (size_t k = 0; k < tables; ++k) {
            const std::string select = "SELECT lkey, value FROM " + tablename(k, tables) +
                                       " WHERE nkey >= ?1 AND nkey < ?2 ORDER BY nkey, rowid LIMIT 5";
            m_selects.push_back(nullptr);
            if (sqlite3_prepare_v2(m_db, select.c_str(), -1, &m_selects.back(), nullptr) != SQLITE_OK)
                return false;
        }
        return true;
    }

    // The page of the prefix in table k.
    bool search(const std::string& prefix, page_t& page, size_t k = 0)
    {
        sqlite3_stmt* select = m_selects[k];
        page.clear();
        const std::string upto = successor(prefix);
        sqlite3_bind_text(select, 1, prefix.data(), int(prefix.size()), SQLITE_STATIC);
        sqlite3_bind_text(select, 2, upto.data(), int(upto.size()), SQLITE_STATIC);
        int rc;
        while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
            // The listing is read as the engine reads it, though only the
            // keys are compared.
            if (sqlite3_column_blob(select, 1) == nullptr || sqlite3_column_bytes(select, 1) == 0)
                break;
            page.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                              size_t(sqlite3_column_bytes(select, 0)));
        }
        sqlite3_reset(select);
        return rc == SQLITE_DONE;
    }

private:
    static bool build(const std::string& path, const lstgen::family_t& family, const std::string& table,
                      uint32_t count)
    {
        sqlite3* db = nullptr;
        sqlite3_stmt* insert = nullptr;
        const std::string create = "CREATE TABLE " + table +
                                   "(lkey TEXT PRIMARY KEY, nkey TEXT NOT NULL, value BLOB NOT NULL); BEGIN";
        const std::string into = "INSERT INTO " + table + " VALUES(?1, ?2, ?3)";
        bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
                  sqlite3_prepare_v2(db, into.c_str(), -1, &insert, nullptr) == SQLITE_OK;
        lstgen::rowsource_t rows(family, seed);
        for (uint32_t n = 0; ok && n < count; ++n) {
            const lstgen::listing_t l = rows.next();
            const std::string key = l.key(), text = l.text();
            const std::string& name = l.fields[lstgen::f_name];
            sqlite3_bind_text(insert, 1, key.data(), int(key.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, name.data(), int(name.size()), SQLITE_STATIC);
            sqlite3_bind_blob(insert, 3, text.data(), int(text.size()), SQLITE_STATIC);
            ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
        }
        sqlite3_finalize(insert);
        const std::string index = "COMMIT; CREATE INDEX " + table + "byname ON " + table + "(nkey)";
        ok = ok && sqlite3_exec(db, index.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        return sqlite3_close(db) == SQLITE_OK && ok;
    }

    sqlite3* m_db = nullptr;
    std::vector<sqlite3_stmt*> m_selects;
};

// 10,000 prefixes: mostly 1 to 4 letters of generated names, one in twenty
// of letters no generated name begins with.
std::vector<std::string> drawprefixes(const lstgen::family_t& family)
{
    std::vector<std::string> names;
    lstgen::rowsource_t rows(family, seed);
    for (uint32_t n = 0; n < 20000; ++n)
        names.push_back(rows.next().fields[lstgen::f_name]);
    brm::draws_t draw(seed);
    std::vector<std::string> out;
    while (out.size() < nprefixes) {
        const size_t length = 1 + draw.below(4);
        if (draw.below(20) == 0) {
            out.push_back(std::string(length, 'Q'));
            continue;
        }
        const std::string& name = names[draw.below(names.size())];
        const std::string prefix = name.substr(0, length);
        if (prefix.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos)
            out.push_back(prefix);
    }
    return out;
}

constexpr int runs = 3;
constexpr size_t nthreads = 16;
// Searches in each family in the thread rows, from the family's own place
// in the list of prefixes.
constexpr size_t familysearches = 500;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Processors this program may run on.
int cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

template <class F>
double pass(const std::vector<std::string>& prefixes, F search)
{
    const auto t0 = clock_t_::now();
    for (const std::string& p : prefixes)
        search(p);
    return seconds(t0);
}

// An engine powered up on the folder; false when it does not power up
// read-only.
bool powerup(dirdb::dbadbs_t& engine, const brm::path_t& home)
{
    brm::config_t settings;
    settings.reset();
    return settings.loadfrom(brm::file_t(home, brm::text("tolvane.cfg"))) && engine.powerup(settings) &&
           !engine.permitwrite();
}

struct setup_s {
    bool cold = true, warm = true, threads = true;
    std::string folder;
    std::string sqlpath;
    lstgen::family_t family;
    // The thread row's families and SQLite's file of them.
    std::vector<lstgen::family_t> spread;
    std::string spreadsql;
    std::vector<std::string> prefixes;
    brm::path_t home;
};

// The engine's two tables of the family opened, without a node of either
// read beyond what opening reads.
bool opentables(dirdb::dbadbs_t& engine, const lstgen::family_t& family)
{
    const dirdb::listid_t listid(brm::text(family.province), brm::text(family.community), brm::text(family.npa),
                                 brm::text(family.category));
    brm::xword_t count = 0;
    for (const char* table : {"name", "data"})
        if (!engine.keycount(dirdb::dsetname_t(listid, brm::text("veskdb"), brm::text(family.tablebase() + table)),
                             count))
            return false;
    return true;
}

// The first pass after opening, each side from fresh; seconds a search.
bool coldrow(const setup_s& s, double& engine, double& sql)
{
    std::vector<double> te, ts;
    page_t page;
    for (int run = 0; run < runs; ++run) {
        dirdb::dbadbs_t e;
        if (!powerup(e, s.home) || !opentables(e, s.family))
            return false;
        lstgen::namesearch_t search(s.family);
        te.push_back(pass(s.prefixes, [&](const std::string& p) { search.page(e, p, pagesize, page); }));
        e.shutdown();
        sqlside_t q;
        if (!q.open(s.sqlpath, 1))
            return false;
        ts.push_back(pass(s.prefixes, [&](const std::string& p) { q.search(p, page); }));
    }
    engine = median(te) / double(s.prefixes.size());
    sql = median(ts) / double(s.prefixes.size());
    return true;
}

// Passes after an untimed one; seconds a search.
void warmrow(const setup_s& s, dirdb::dbadbs_t& e, sqlside_t& q, double& engine, double& sql)
{
    page_t page;
    lstgen::namesearch_t search(s.family);
    auto mine = [&](const std::string& p) { search.page(e, p, pagesize, page); };
    auto theirs = [&](const std::string& p) { q.search(p, page); };
    pass(s.prefixes, mine);
    pass(s.prefixes, theirs);
    std::vector<double> te, ts;
    for (int run = 0; run < runs; ++run) {
        te.push_back(pass(s.prefixes, mine));
        ts.push_back(pass(s.prefixes, theirs));
    }
    engine = median(te) / double(s.prefixes.size());
    sql = median(ts) / double(s.prefixes.size());
}

// The searches of family f: familysearches from its own place in the list
// of prefixes; search(f, prefix).
template <class F>
void familypass(const setup_s& s, size_t f, F search)
{
    const size_t from = f * s.prefixes.size() / nspread;
    for (size_t k = 0; k < familysearches; ++k)
        search(f, s.prefixes[(from + k) % s.prefixes.size()]);
}

// Searches a second of n threads at once making the searches of every
// family, thread t those of the families f with f mod n = t;
// search(thread, family, prefix) runs on the thread.
template <class F>
double throughput(const setup_s& s, size_t n, F search)
{
    std::vector<double> runsecs;
    for (int run = 0; run < runs; ++run) {
        std::vector<std::unique_ptr<brm::fnthread_t>> threads;
        for (size_t t = 0; t < n; ++t)
            threads.push_back(std::make_unique<brm::fnthread_t>([&, t] {
                for (size_t f = t; f < nspread; f += n)
                    familypass(s, f, [&](size_t family, const std::string& p) { search(t, family, p); });
            }));
        const auto t0 = clock_t_::now();
        for (auto& t : threads)
            t->execute();
        for (auto& t : threads)
            t->join();
        runsecs.push_back(seconds(t0));
    }
    return double(nspread * familysearches) / median(runsecs);
}

// Searches a second on one thread and on nthreads over the spread
// families; the engine shared, a SQLite connection per thread, warmed by
// the searches of every family.
bool threadrow(const setup_s& s, dirdb::dbadbs_t& e, double engine[2], double sql[2])
{
    static_assert(nthreads == nspread, "a thread per family");
    std::vector<std::unique_ptr<sqlside_t>> conns;
    std::vector<page_t> pages(nthreads);
    for (size_t t = 0; t < nthreads; ++t) {
        conns.push_back(std::make_unique<sqlside_t>());
        if (!conns.back()->open(s.spreadsql, nspread))
            return false;
        for (size_t f = 0; f < nspread; ++f)
            familypass(s, f, [&](size_t family, const std::string& p) { conns[t]->search(p, pages[t], family); });
    }
    // A thread's searches of one family share its names.
    std::vector<std::vector<lstgen::namesearch_t>> searches(nthreads);
    for (auto& own : searches)
        for (const lstgen::family_t& f : s.spread)
            own.emplace_back(f);
    auto mine = [&](size_t t, size_t f, const std::string& p) { searches[t][f].page(e, p, pagesize, pages[t]); };
    auto theirs = [&](size_t t, size_t f, const std::string& p) { conns[t]->search(p, pages[t], f); };
    for (size_t i = 0; i < 2; ++i) {
        const size_t n = i == 0 ? 1 : nthreads;
        engine[i] = throughput(s, n, mine);
        sql[i] = throughput(s, n, theirs);
    }
    return true;
}

const char* holds(bool ok) { return ok ? "holds" : "fails"; }

// Powers the engine up on the folder, checks that both sides answer every
// prefix alike, and prints the rows; the exit code.
int compare(const setup_s& s)
{
    dirdb::sethomehook(s.home);
    // The cold row first, before any other engine of this process opened
    // the workspace.
    double ecold = 0, qcold = 0, ewarm = 0, qwarm = 0, ethreads[2] = {}, qthreads[2] = {};
    if (s.cold && !coldrow(s, ecold, qcold)) {
        std::fprintf(stderr, "bench_listings: a side does not open\n");
        return 1;
    }
    dirdb::dbadbs_t engine;
    sqlside_t sql;
    if (!powerup(engine, s.home) || !sql.open(s.sqlpath, 1)) {
        std::fprintf(stderr, "bench_listings: the engine does not power up read-only, or SQLite does not open\n");
        return 1;
    }
    // The first search opens the workspace, its database and the tables.
    const auto t0 = clock_t_::now();
    page_t page;
    if (!lstgen::namepage(engine, s.family, "B", pagesize, page) || page.empty()) {
        std::fprintf(stderr, "bench_listings: the workspace does not open through the engine\n");
        return 1;
    }
    std::printf("engine open: %.3f ms\n", seconds(t0) * 1e3);

    // Both sides answer every prefix alike.
    size_t empty = 0;
    for (const std::string& p : s.prefixes) {
        page_t mine, theirs;
        if (!lstgen::namepage(engine, s.family, p, pagesize, mine) || !sql.search(p, theirs) || mine != theirs) {
            std::fprintf(stderr, "bench_listings: the answers differ for the prefix \"%s\"\n", p.c_str());
            return 1;
        }
        empty += mine.empty();
    }
    std::printf("%zu prefixes, %zu matching nothing; answers equal\n", s.prefixes.size(), empty);
    if (s.threads) {
        // And in each family of the thread row.
        sqlside_t spread;
        if (!spread.open(s.spreadsql, nspread)) {
            std::fprintf(stderr, "bench_listings: SQLite's file of the spread families does not open\n");
            return 1;
        }
        size_t matched = 0;
        for (size_t f = 0; f < nspread; ++f) {
            lstgen::namesearch_t search(s.spread[f]);
            for (const std::string& p : s.prefixes) {
                page_t mine, theirs;
                if (!search.page(engine, p, pagesize, mine) || !spread.search(p, theirs, f) || mine != theirs) {
                    std::fprintf(stderr, "bench_listings: the answers differ for the prefix \"%s\" in %s\n",
                                 p.c_str(), s.spread[f].wksname().c_str());
                    return 1;
                }
                matched += !mine.empty();
            }
        }
        std::printf("%zu families of %u listings for the thread row, %zu pages not empty; answers equal\n",
                    nspread, spreadlistings, matched);
    }

    if (s.threads && !threadrow(s, engine, ethreads, qthreads)) {
        std::fprintf(stderr, "bench_listings: SQLite does not open on every thread\n");
        return 1;
    }
    if (s.warm)
        warmrow(s, engine, sql, ewarm, qwarm);
    engine.shutdown();

    std::printf("medians of %d runs, engine and SQLite in turn\n", runs);
    std::printf("%-34s %12s %12s %8s  %s\n", "row", "engine", "sqlite", "ratio", "goal");
    if (s.cold)
        std::printf("%-34s %9.1f us %9.1f us %8.2f  <= 2.0: %s\n", "first page, cold (first pass)", ecold * 1e6,
                    qcold * 1e6, ecold / qcold, holds(ecold <= 2.0 * qcold));
    if (s.warm)
        std::printf("%-34s %9.1f us %9.1f us %8.2f  <= 1.0: %s\n", "first page, warm", ewarm * 1e6, qwarm * 1e6,
                    ewarm / qwarm, holds(ewarm <= qwarm));
    if (s.threads) {
        std::printf("%-34s %10.0f/s %10.0f/s  (%zu families)\n", "searches a second, 1 thread", ethreads[0],
                    qthreads[0], nspread);
        std::printf("%-34s %10.0f/s %10.0f/s\n", "searches a second, 16 threads", ethreads[1], qthreads[1]);
        const double escale = ethreads[1] / ethreads[0];
        std::printf("%-34s %11.2fx %11.2fx %8s  >= 4x on 8 cores (%d here): %s\n", "16 threads against 1", escale,
                    qthreads[1] / qthreads[0], "", cores(),
                    cores() >= 8 ? holds(escale >= 4.0) : "not measurable here");
    }
    return 0;
}

} // namespace

// The family's workspace of count listings, written once into the folder;
// false, with a message, when it could not be.
bool writeonce(const std::string& folder, const lstgen::family_t& family, uint32_t count)
{
    const std::string dbx = folder + "/" + family.wksname() + ".dbx";
    if (std::filesystem::exists(dbx + ".done"))
        return true;
    std::printf("bench_listings: writing %u listings of %s once\n", count, family.wksname().c_str());
    const brm::path_t path(brm::text("C:" + folder), true);
    if (!lstgen::writefamily(path, family, seed, count, lstgen::options_t()) || !mark(dbx + ".done")) {
        std::fprintf(stderr, "bench_listings: the family %s could not be written\n", family.wksname().c_str());
        return false;
    }
    return true;
}

// The options into the set-up; false, with a message, for one not known.
bool parseoptions(int argc, char** argv, setup_s& s, size_t& nprefix)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--rows=", 0) == 0) {
            std::string rows(1, ',');
            rows.append(arg, 7).push_back(',');
            s.cold = rows.find(",cold,") != std::string::npos;
            s.warm = rows.find(",warm,") != std::string::npos;
            s.threads = rows.find(",threads,") != std::string::npos;
            if (!s.cold && !s.warm && !s.threads) {
                std::fprintf(stderr, "bench_listings: --rows names none of cold, warm, threads\n");
                return false;
            }
        } else if (arg.rfind("--prefixes=", 0) == 0) {
            char* end = nullptr;
            const unsigned long n = std::strtoul(arg.c_str() + 11, &end, 10);
            if (*end != 0 || n == 0 || n > nprefixes) {
                std::fprintf(stderr, "bench_listings: --prefixes takes 1 to %zu\n", nprefixes);
                return false;
            }
            nprefix = n;
        } else {
            std::fprintf(stderr, "usage: bench_listings [--rows=cold,warm,threads] [--prefixes=N]\n");
            return false;
        }
    }
    return true;
}

int main(int argc, char** argv)
{
    setup_s options;
    size_t nprefix = nprefixes;
    if (!parseoptions(argc, argv, options, nprefix))
        return 2;
    lstgen::family_t family;
    if (!lstgen::parsefamily("on/on/905/bus", family))
        return 1;
    const std::string folder = std::string(BENCH_LISTINGS_DIR);
    std::filesystem::create_directories(folder);
    std::vector<lstgen::family_t> spread(nspread);
    for (size_t k = 0; k < nspread; ++k)
        if (!lstgen::parsefamily(spreadnames[k], spread[k]))
            return 1;
    if (!writeonce(folder, family, listings))
        return 1;
    for (const lstgen::family_t& f : spread)
        if (!writeonce(folder, f, spreadlistings))
            return 1;
    const std::string sqlpath = folder + "/" + family.wksname() + ".sqlite";
    const std::string spreadsql = folder + "/spread" + std::to_string(nspread) + ".sqlite";
    if (!sqlside_t::make(sqlpath, {family}, listings) || !sqlside_t::make(spreadsql, spread, spreadlistings)) {
        std::fprintf(stderr, "bench_listings: a SQLite file could not be built\n");
        return 1;
    }
    std::vector<std::string> prefixes = drawprefixes(family);
    prefixes.resize(nprefix);

    std::FILE* cfg = std::fopen((folder + "/tolvane.cfg").c_str(), "w");
    if (!cfg || std::fprintf(cfg,
                             "section main\r\n{\r\n   entry path\r\n   {\r\n      dba=C:%s&dbx=C:%s\r\n   }\r\n"
                             "   entry http\r\n   {\r\n      host=127.0.0.1&port=8080\r\n   }\r\n%s}\r\n",
                             folder.c_str(), folder.c_str(), brm::siteentry("tolvane.web").c_str()) < 0 ||
        std::fclose(cfg) != 0) {
        std::fprintf(stderr, "bench_listings: the settings could not be written\n");
        return 1;
    }
    // The engine powers up only with a site archive: an empty one serves.
    std::filesystem::remove(folder + "/tolvane.web");
    // The engine's locks take a thread object: the searches run inside one.
    int rc = 1;
    brm::asthread([&] {
        const brm::path_t home(brm::text("C:" + folder), true);
        if (!brm::makesitedepot(home, "tolvane.web", brm::path_t(home, brm::text("site"))))
            std::fprintf(stderr, "bench_listings: the site archive could not be made\n");
        else {
            setup_s s = options;
            s.folder = folder;
            s.sqlpath = sqlpath;
            s.family = family;
            s.spread = spread;
            s.spreadsql = spreadsql;
            s.prefixes = prefixes;
            s.home = home;
            rc = compare(s);
        }
    });
    return rc;
}
