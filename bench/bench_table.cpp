// Speed of the paged table against SQLite and LMDB: one million distinct
// ucard keys, given in a shuffled order made the same way on every run,
// each with a 16-byte value, inserted into a new file and committed once;
// then one million look-ups of present keys in another shuffled order,
// each reading the key's value. SQLite holds them in one table with the key
// as its primary key, all inserts in one transaction; LMDB in one write
// transaction. Every store runs in one run, three times over (or as often
// as --benchmark_repetitions says), and the ratios of the median
// wall-clock times (table / SQLite, table / LMDB) are printed at the end,
// wall-clock because writing the file is part of the work, then those of
// the CPU times; the sizes of the three files close the report.
//
// The table and its database are made with the record the system's own
// stores use (node rank 207, 28 node buffers), not the minimal default
// (rank 7, 8 buffers), whose tiny nodes would measure another structure.
#include "brumel/io/adtfsy.h"
#include "brumel/db/poddbs.db.h"
#include "brumel/platform/osdsk.h"

#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using brm::rvalue_t;
using brm::string_t;
using brm::ucard_t;

constexpr size_t keycount = 1000000;
constexpr size_t valuesize = 16;
using value_t = std::array<char, valuesize>;

// Distinct keys spread over the whole range (an odd multiplier is a
// bijection of 64-bit words), in a shuffled order.
const std::vector<ucard_t>& insertkeys()
{
    static const std::vector<ucard_t> keys = [] {
        std::vector<ucard_t> k(keycount);
        for (size_t i = 0; i < keycount; ++i)
            k[i] = (ucard_t(i) + 1) * 0x9E3779B97F4A7C15ull;
        std::shuffle(k.begin(), k.end(), std::mt19937_64(1957));
        return k;
    }();
    return keys;
}

// The same keys in another shuffled order, for the look-ups.
const std::vector<ucard_t>& findkeys()
{
    static const std::vector<ucard_t> keys = [] {
        std::vector<ucard_t> k = insertkeys();
        std::shuffle(k.begin(), k.end(), std::mt19937_64(2026));
        return k;
    }();
    return keys;
}

// The value stored with a key: its bytes twice.
value_t valueof(ucard_t key)
{
    value_t v;
    std::memcpy(v.data(), &key, sizeof key);
    std::memcpy(v.data() + sizeof key, &key, sizeof key);
    return v;
}

// A folder of its own for the files, removed at exit.
const std::string& folder()
{
    static const std::string dir = [] {
        char name[] = "/tmp/bench_table.XXXXXX";
        if (mkdtemp(name) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        return std::string(name);
    }();
    return dir;
}

std::string pathof(const char* name) { return folder() + "/" + name; }

ucard_t filesize(const char* name)
{
    struct stat st {};
    return ::stat(pathof(name).c_str(), &st) == 0 ? ucard_t(st.st_size) : 0;
}

string_t text(const std::string& s) { return string_t(brm::strhdl_t(s.c_str(), 1, 0)); }

// The create record of the user stores and the listings library.
brm::tablecinfo_t storeci()
{
    brm::tablecinfo_t ci;
    ci.extrarank = 200;
    ci.extrabufs = 20;
    return ci;
}

// The table in a database of a workspace file, open for writing.
struct ourstore_s {
    static constexpr const char* file = "table.db";
    brm::workspace_p ws;
    brm::dbase_p db;
    std::unique_ptr<brm::table_t> table;

    bool create()
    {
        std::filesystem::remove(pathof(file));
        const brm::diskfs_t fs(brm::path_t(text("C:/"), true));
        ws = brm::workspace_t(fs, brm::file_t(brm::path_t(text("C:" + folder()), true), text(file)), 0);
        db = brm::dbase_t(ws, text("db"), text(""));
        if (db->createdbase(storeci()) == brm::workspace_t::noid)
            return false;
        table = std::make_unique<brm::table_t>(text("t"), db);
        return table->createtable(storeci(), brm::tid_ucard, brm::tid_string);
    }

    bool fill()
    {
        for (const ucard_t k : insertkeys()) {
            const value_t v = valueof(k);
            if (!table->insert(rvalue_t(k), rvalue_t(string_t(brm::strhdl_t(v.data(), 1, valuesize))), false))
                return false;
        }
        return table->commitupdates();
    }

    bool close()
    {
        const bool ok = table->closetable();
        table.reset();
        db->closetable();
        return ws->close() && ok;
    }

    size_t find()
    {
        size_t found = 0;
        brm::union_t data;
        for (const ucard_t k : findkeys())
            found += table->findfirst(rvalue_t(k), data).isnotnil() ? 1 : 0;
        return found;
    }
};

// One SQLite table, the key as its primary key.
struct sqlitestore_s {
    static constexpr const char* file = "sqlite.db";
    sqlite3* db = nullptr;

    bool create()
    {
        std::filesystem::remove(pathof(file));
        return sqlite3_open(pathof(file).c_str(), &db) == SQLITE_OK &&
               sqlite3_exec(db, "CREATE TABLE t(k INTEGER PRIMARY KEY, v BLOB NOT NULL)", nullptr, nullptr,
                            nullptr) == SQLITE_OK;
    }

    bool fill()
    {
        sqlite3_stmt* st = nullptr;
        bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
                  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &st, nullptr) == SQLITE_OK;
        for (size_t i = 0; ok && i < keycount; ++i) {
            const ucard_t k = insertkeys()[i];
            const value_t v = valueof(k);
            sqlite3_bind_int64(st, 1, sqlite3_int64(k));
            sqlite3_bind_blob(st, 2, v.data(), int(valuesize), SQLITE_TRANSIENT);
            ok = sqlite3_step(st) == SQLITE_DONE && sqlite3_reset(st) == SQLITE_OK;
        }
        sqlite3_finalize(st);
        return ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    bool close()
    {
        const bool ok = sqlite3_close(db) == SQLITE_OK;
        db = nullptr;
        return ok;
    }

    size_t find()
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT v FROM t WHERE k = ?", -1, &st, nullptr) != SQLITE_OK)
            return 0;
        size_t found = 0;
        for (const ucard_t k : findkeys()) {
            sqlite3_bind_int64(st, 1, sqlite3_int64(k));
            if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_bytes(st, 0) == int(valuesize))
                ++found;
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        return found;
    }
};

// One LMDB database in a file of its own, native integer keys.
struct lmdbstore_s {
    static constexpr const char* file = "lmdb.db";
    MDB_env* env = nullptr;
    MDB_dbi dbi = 0;

    bool create()
    {
        std::filesystem::remove(pathof(file));
        std::filesystem::remove(pathof(file) + "-lock");
        MDB_txn* txn = nullptr;
        const bool ok = mdb_env_create(&env) == 0 && mdb_env_set_mapsize(env, size_t(1) << 30) == 0 &&
                        mdb_env_open(env, pathof(file).c_str(), MDB_NOSUBDIR, 0644) == 0 &&
                        mdb_txn_begin(env, nullptr, 0, &txn) == 0 &&
                        mdb_dbi_open(txn, nullptr, MDB_INTEGERKEY, &dbi) == 0;
        return txn != nullptr && mdb_txn_commit(txn) == 0 && ok;
    }

    bool fill()
    {
        MDB_txn* txn = nullptr;
        if (mdb_txn_begin(env, nullptr, 0, &txn) != 0)
            return false;
        for (const ucard_t k : insertkeys()) {
            value_t v = valueof(k);
            ucard_t key = k;
            MDB_val mk{sizeof key, &key};
            MDB_val mv{valuesize, v.data()};
            if (mdb_put(txn, dbi, &mk, &mv, 0) != 0) {
                mdb_txn_abort(txn);
                return false;
            }
        }
        return mdb_txn_commit(txn) == 0;
    }

    bool close()
    {
        mdb_env_close(env);
        env = nullptr;
        return true;
    }

    size_t find()
    {
        MDB_txn* txn = nullptr;
        if (mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) != 0)
            return 0;
        size_t found = 0;
        for (const ucard_t k : findkeys()) {
            ucard_t key = k;
            MDB_val mk{sizeof key, &key};
            MDB_val mv{};
            if (mdb_get(txn, dbi, &mk, &mv) == 0 && mv.mv_size == valuesize)
                ++found;
        }
        mdb_txn_abort(txn);
        return found;
    }
};

// Runs step; an error the framework raises ends the run with its code
// and place instead of ending the program.
template <class Step>
bool guarded(benchmark::State& state, Step step)
{
    try {
        return step();
    } catch (const brm::error_t& e) {
        char why[96];
        std::snprintf(why, sizeof why, "error 0x%08X raised at %s:%u", unsigned(e.geterrcode()), e.getfilename(),
                      unsigned(e.getfilectx()));
        std::fprintf(stderr, "%s\n", why);
        state.SkipWithError(why);
        return false;
    }
}

// Making the file, inserting every key and committing once, then closing.
template <class Store>
void insertbench(benchmark::State& state)
{
    insertkeys();
    for (auto _ : state) {
        Store s;
        if (!guarded(state, [&] { return s.create() && s.fill() && s.close(); }))
            state.SkipWithError("the store failed");
    }
}

// The look-ups, on a store filled and committed before the timing.
template <class Store>
void findbench(benchmark::State& state)
{
    findkeys();
    Store s;
    if (!guarded(state, [&] { return s.create() && s.fill(); })) {
        state.SkipWithError("the store could not be filled");
        return;
    }
    for (auto _ : state)
        if (!guarded(state, [&] { return s.find() == keycount; }))
            state.SkipWithError("a key was not found");
    guarded(state, [&] { return s.close(); });
}

// Remembers each run's median wall-clock and CPU times per iteration and
// prints, after the console report, the table's times over each
// yardstick's.
class ratioreporter_s : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // A single repetition has no aggregates: its own time stands.
        for (const Run& r : runs)
            if (r.aggregate_name == "median" || (r.run_type == Run::RT_Iteration && r.repetitions <= 1))
                m_times[r.run_name.function_name] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
    }

    // Wall-clock first; then the process's CPU time, which neighbours on a
    // busy machine disturb less.
    void printratios() const
    {
        for (const bool cpu : {false, true}) {
            std::printf("\nmedian %s time, ms (table, SQLite, LMDB) and ratios (table / SQLite, table / LMDB)\n",
                        cpu ? "CPU" : "wall-clock");
            for (const char* op : {"insert+commit", "find"}) {
                const double ours = timeof(op, "table", cpu);
                const double lite = timeof(op, "sqlite", cpu);
                const double lmdb = timeof(op, "lmdb", cpu);
                std::printf("  %-14s %9.1f %9.1f %9.1f %7.2f %7.2f\n", op, ours, lite, lmdb,
                            lite > 0 ? ours / lite : 0.0, lmdb > 0 ? ours / lmdb : 0.0);
            }
        }
    }

private:
    struct times_s {
        double wall = 0.0;
        double cpu = 0.0;
    };
    double timeof(const std::string& op, const std::string& store, bool cpu) const
    {
        const auto it = m_times.find(op + "/" + store);
        return it == m_times.end() ? 0.0 : cpu ? it->second.cpu : it->second.wall;
    }
    std::map<std::string, times_s> m_times;
};

void printsizes()
{
    const double ours = double(filesize(ourstore_s::file));
    const double lite = double(filesize(sqlitestore_s::file));
    const double lmdb = double(filesize(lmdbstore_s::file));
    std::printf("\nfile MB after the insert and commit (table, SQLite, LMDB) and ratios (table / SQLite, table / "
                "LMDB)\n");
    std::printf("  %-14s %9.1f %9.1f %9.1f %7.2f %7.2f\n", "size", ours / 1e6, lite / 1e6, lmdb / 1e6,
                lite > 0 ? ours / lite : 0.0, lmdb > 0 ? ours / lmdb : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    // The workspace file is named through a drive, mounted at the root.
    if (!brm::os_setdrivetable({{"C:", "/", "", "", 0}})) {
        std::fprintf(stderr, "the drive table could not be set\n");
        return 1;
    }
    const auto each = [](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->ReportAggregatesOnly(true);
    };
    each(benchmark::RegisterBenchmark("insert+commit/table", insertbench<ourstore_s>));
    each(benchmark::RegisterBenchmark("insert+commit/sqlite", insertbench<sqlitestore_s>));
    each(benchmark::RegisterBenchmark("insert+commit/lmdb", insertbench<lmdbstore_s>));
    each(benchmark::RegisterBenchmark("find/table", findbench<ourstore_s>));
    each(benchmark::RegisterBenchmark("find/sqlite", findbench<sqlitestore_s>));
    each(benchmark::RegisterBenchmark("find/lmdb", findbench<lmdbstore_s>));

    // The repetitions of ours and of the yardsticks take turns, so that
    // all meet the same neighbours on a shared machine. Three of each
    // unless the command line asks for another count.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char repeats[] = "--benchmark_repetitions=3";
    args.insert(args.begin() + 1, {interleave, repeats});
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    ratioreporter_s reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printratios();
    printsizes();
    benchmark::Shutdown();
    std::filesystem::remove_all(folder());
    return 0;
}
