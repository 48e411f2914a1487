// Speed of the paged table against SQLite and LMDB, all three on the same
// terms: the same memory for their caches (SQLite's cache_size, the
// table's node cache; LMDB, and the table when it reads a node back, read
// through the file's mapping, whose pages are counted in the resident
// memory and not in the private), the same durability at commit (SQLite in
// rollback-journal mode with synchronous=FULL, LMDB with its default
// syncs, the table with its two syncs), and the same answers (every value
// read is checked against the one stored).
//
// One run of a store, timed step by step:
//   insert   one million distinct ucard keys in a shuffled order, each with
//            a 16-byte value, into a new file, committed once and closed;
//   cold     the file dropped from the system's page cache, reopened, and
//            one million look-ups of present keys in another order;
//   warm     the same look-ups again;
//   range    a walk of 100,000 keys in key order;
//   txns     ten thousand transactions of one insert and a commit each.
// The stores take turns, three runs each (--runs N); the medians of the
// wall-clock and CPU times, the ratios table / SQLite and table / LMDB,
// the peak memory of each store's run, the file sizes and the goals that
// hold close the report. Each run is a child process of its own, whose
// peak resident memory above its start is the store's memory; the private
// memory (anonymous pages, without the file pages a mapping holds) is
// reported beside it, read at the end of each step. --txns N and
// --cache-mib N change the count of
// small transactions and the cache budget; --stores MASK runs only some
// of the stores (1 the table, 2 SQLite, 4 LMDB), whose rows then read 0.
#include "brumel/io/adtfsy.h"
#include "brumel/db/poddbs.db.h"
#include "brumel/platform/osdsk.h"

#include <lmdb.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using brm::rvalue_t;
using brm::string_t;
using brm::ucard_t;

constexpr size_t keycount = 1000000;
constexpr size_t rangecount = 100000;
constexpr size_t valuesize = 16;
// The walk starts at the key of this rank, near a quarter of the key range:
// the walk stays below 2^63, where SQLite's signed keys sort as the other
// stores' unsigned ones.
constexpr size_t rangefirst = keycount / 4;
using value_t = std::array<char, valuesize>;

// The settings a command line may change.
struct settings_s {
    size_t runs = 3;
    size_t txns = 10000;
    size_t cachemib = 32;
    // The stores run, one bit each in report order (1 the table, 2
    // SQLite, 4 LMDB): one store alone while its own work is measured.
    size_t stores = 7;
    size_t cachebytes() const { return cachemib << 20; }
};
settings_s settings;

// The key of number i: an odd multiplier is a bijection of 64-bit words,
// so keys are distinct and spread over the whole range. The first
// keycount numbers are filled, the next ones inserted by the small
// transactions.
ucard_t keyof(size_t i) { return (ucard_t(i) + 1) * 0x9E3779B97F4A7C15ull; }

std::vector<ucard_t> shuffledkeys(unsigned seed)
{
    std::vector<ucard_t> k(keycount);
    for (size_t i = 0; i < keycount; ++i)
        k[i] = keyof(i);
    std::shuffle(k.begin(), k.end(), std::mt19937_64(seed));
    return k;
}

const std::vector<ucard_t>& insertkeys()
{
    static const std::vector<ucard_t> keys = shuffledkeys(1957);
    return keys;
}

const std::vector<ucard_t>& findkeys()
{
    static const std::vector<ucard_t> keys = shuffledkeys(2026);
    return keys;
}

// The filled keys in ascending order, for the range walk.
const std::vector<ucard_t>& sortedkeys()
{
    static const std::vector<ucard_t> keys = [] {
        std::vector<ucard_t> k = insertkeys();
        std::sort(k.begin(), k.end());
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

bool isvalueof(ucard_t key, const void* p, size_t n) { return n == valuesize && std::memcmp(p, valueof(key).data(), n) == 0; }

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

// The file's pages dropped from the system's cache, so that the next open
// reads from the disk.
void dropcached(const char* name)
{
    const int fd = ::open(pathof(name).c_str(), O_RDONLY);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Resident and peak resident kB of the process; the peak restarts at the
// current size after resetpeak.
size_t statuskb(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0)
            return size_t(std::strtoull(line.c_str() + n, nullptr, 10));
    return 0;
}
void resetpeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

string_t text(const std::string& s) { return string_t(brm::strhdl_t(s.c_str(), 1, 0)); }

// The create record of the user stores and the listings library.
brm::tablecinfo_t storeci()
{
    brm::tablecinfo_t ci;
    ci.extrarank = 200;
    ci.extrabufs = 20;
    return ci;
}

// The table in a database of a workspace file.
struct ourstore_s {
    static constexpr const char* name = "table";
    static constexpr const char* file = "table.db";
    brm::workspace_p ws;
    brm::dbase_p db;
    std::unique_ptr<brm::table_t> table;
    brm::xword_t dbid = 0;

    void attach()
    {
        const brm::diskfs_t fs(brm::path_t(text("C:/"), true));
        ws = brm::workspace_t(fs, brm::file_t(brm::path_t(text("C:" + folder()), true), text(file)), 0);
        db = brm::dbase_t(ws, text("db"), text(""));
    }

    bool create()
    {
        std::filesystem::remove(pathof(file));
        attach();
        dbid = db->createdbase(storeci());
        if (dbid == brm::workspace_t::noid)
            return false;
        table = std::make_unique<brm::table_t>(text("t"), db);
        table->setcachebytes(settings.cachebytes());
        return table->createtable(storeci(), brm::tid_ucard, brm::tid_string);
    }

    bool open()
    {
        attach();
        brm::tableoinfo_t oi;
        oi.dbaseid = dbid;
        oi.writable = true;
        if (!db->open(oi))
            return false;
        table = std::make_unique<brm::table_t>(text("t"), db);
        table->setcachebytes(settings.cachebytes());
        return table->opentable(oi);
    }

    bool insert(ucard_t k)
    {
        const value_t v = valueof(k);
        return table->insert(rvalue_t(k), rvalue_t(string_t(brm::strhdl_t(v.data(), 1, valuesize))), false);
    }

    bool fill()
    {
        for (const ucard_t k : insertkeys())
            if (!insert(k))
                return false;
        return table->commitupdates();
    }

    bool close()
    {
        const bool ok = table->closetable();
        table.reset();
        db->closetable();
        return ws->close() && ok;
    }

    // The nodes read from the file so far: the misses of the node cache.
    size_t reads() const { return table ? size_t(table->getinfo().nodereads) : 0; }

    static bool isvalue(ucard_t k, const brm::union_t& data)
    {
        if (!data.hastype(brm::tid_string))
            return false;
        const brm::strhdl_t h = static_cast<const string_t*>(data.getvalue().getdata())->getstrhdl();
        return isvalueof(k, h.getptr(), h.getbytes());
    }

    size_t find()
    {
        size_t good = 0;
        brm::union_t data;
        for (const ucard_t k : findkeys())
            good += table->findfirst(rvalue_t(k), data).isnotnil() && isvalue(k, data) ? 1 : 0;
        return good;
    }

    size_t range(ucard_t from, size_t n)
    {
        brm::union_t key, data;
        size_t good = 0;
        const ucard_t* want = &sortedkeys()[rangefirst];
        brm::pospos_t c = table->searchmin(rvalue_t(from), key);
        if (c.isnil() || !table->lkpdata(c, data))
            return 0;
        for (size_t i = 0; i < n && c.isnotnil(); ++i, table->movenext(c, key, data)) {
            const ucard_t k = *static_cast<const ucard_t*>(key.getvalue().getdata());
            good += k == want[i] && isvalue(k, data) ? 1 : 0;
        }
        return good;
    }

    bool txn(ucard_t k) { return insert(k) && table->commitupdates(); }

    size_t count() { return table->getkeycount(); }
};

// One SQLite table, the key as its primary key.
struct sqlitestore_s {
    static constexpr const char* name = "SQLite";
    static constexpr const char* file = "sqlite.db";
    sqlite3* db = nullptr;
    sqlite3_stmt* put = nullptr;

    bool exec(const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

    bool open()
    {
        return sqlite3_open(pathof(file).c_str(), &db) == SQLITE_OK && exec("PRAGMA journal_mode=DELETE") &&
               exec("PRAGMA synchronous=FULL") &&
               exec("PRAGMA cache_size=-" + std::to_string(settings.cachebytes() >> 10)) &&
               sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &put, nullptr) == SQLITE_OK;
    }

    bool create()
    {
        std::filesystem::remove(pathof(file));
        if (sqlite3_open(pathof(file).c_str(), &db) != SQLITE_OK ||
            !exec("CREATE TABLE t(k INTEGER PRIMARY KEY, v BLOB NOT NULL)") || sqlite3_close(db) != SQLITE_OK)
            return false;
        return open();
    }

    bool insert(ucard_t k)
    {
        const value_t v = valueof(k);
        sqlite3_bind_int64(put, 1, sqlite3_int64(k));
        sqlite3_bind_blob(put, 2, v.data(), int(valuesize), SQLITE_TRANSIENT);
        return sqlite3_step(put) == SQLITE_DONE && sqlite3_reset(put) == SQLITE_OK;
    }

    bool fill()
    {
        if (!exec("BEGIN"))
            return false;
        for (const ucard_t k : insertkeys())
            if (!insert(k))
                return false;
        return exec("COMMIT");
    }

    bool close()
    {
        sqlite3_finalize(put);
        put = nullptr;
        const bool ok = sqlite3_close(db) == SQLITE_OK;
        db = nullptr;
        return ok;
    }

    size_t find()
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT v FROM t WHERE k = ?", -1, &st, nullptr) != SQLITE_OK)
            return 0;
        size_t good = 0;
        for (const ucard_t k : findkeys()) {
            sqlite3_bind_int64(st, 1, sqlite3_int64(k));
            if (sqlite3_step(st) == SQLITE_ROW &&
                isvalueof(k, sqlite3_column_blob(st, 0), size_t(sqlite3_column_bytes(st, 0))))
                ++good;
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        return good;
    }

    size_t range(ucard_t from, size_t n)
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT k, v FROM t WHERE k >= ? ORDER BY k LIMIT ?", -1, &st, nullptr) !=
            SQLITE_OK)
            return 0;
        sqlite3_bind_int64(st, 1, sqlite3_int64(from));
        sqlite3_bind_int64(st, 2, sqlite3_int64(n));
        const ucard_t* want = &sortedkeys()[rangefirst];
        size_t good = 0;
        for (size_t i = 0; i < n && sqlite3_step(st) == SQLITE_ROW; ++i) {
            const ucard_t k = ucard_t(sqlite3_column_int64(st, 0));
            good += k == want[i] && isvalueof(k, sqlite3_column_blob(st, 1), size_t(sqlite3_column_bytes(st, 1)))
                        ? 1
                        : 0;
        }
        sqlite3_finalize(st);
        return good;
    }

    // Outside BEGIN every statement is a transaction of its own.
    bool txn(ucard_t k) { return insert(k); }

    size_t count()
    {
        sqlite3_stmt* st = nullptr;
        size_t n = 0;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = size_t(sqlite3_column_int64(st, 0));
        sqlite3_finalize(st);
        return n;
    }
};

// One LMDB database in a file of its own, native integer keys.
struct lmdbstore_s {
    static constexpr const char* name = "LMDB";
    static constexpr const char* file = "lmdb.db";
    MDB_env* env = nullptr;
    MDB_dbi dbi = 0;

    bool open()
    {
        MDB_txn* txn = nullptr;
        const bool ok = mdb_env_create(&env) == 0 && mdb_env_set_mapsize(env, size_t(1) << 30) == 0 &&
                        mdb_env_open(env, pathof(file).c_str(), MDB_NOSUBDIR, 0644) == 0 &&
                        mdb_txn_begin(env, nullptr, 0, &txn) == 0 &&
                        mdb_dbi_open(txn, nullptr, MDB_INTEGERKEY, &dbi) == 0;
        return txn != nullptr && mdb_txn_commit(txn) == 0 && ok;
    }

    bool create()
    {
        std::filesystem::remove(pathof(file));
        std::filesystem::remove(pathof(file) + "-lock");
        return open();
    }

    static bool put(MDB_txn* txn, MDB_dbi dbi, ucard_t k)
    {
        value_t v = valueof(k);
        MDB_val mk{sizeof k, &k};
        MDB_val mv{valuesize, v.data()};
        return mdb_put(txn, dbi, &mk, &mv, 0) == 0;
    }

    bool fill()
    {
        MDB_txn* txn = nullptr;
        if (mdb_txn_begin(env, nullptr, 0, &txn) != 0)
            return false;
        for (const ucard_t k : insertkeys())
            if (!put(txn, dbi, k)) {
                mdb_txn_abort(txn);
                return false;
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
        size_t good = 0;
        for (const ucard_t k : findkeys()) {
            ucard_t key = k;
            MDB_val mk{sizeof key, &key};
            MDB_val mv{};
            if (mdb_get(txn, dbi, &mk, &mv) == 0 && isvalueof(k, mv.mv_data, mv.mv_size))
                ++good;
        }
        mdb_txn_abort(txn);
        return good;
    }

    size_t range(ucard_t from, size_t n)
    {
        MDB_txn* txn = nullptr;
        MDB_cursor* cur = nullptr;
        if (mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) != 0)
            return 0;
        size_t good = 0;
        if (mdb_cursor_open(txn, dbi, &cur) == 0) {
            const ucard_t* want = &sortedkeys()[rangefirst];
            MDB_val mk{sizeof from, &from};
            MDB_val mv{};
            int rc = mdb_cursor_get(cur, &mk, &mv, MDB_SET_RANGE);
            for (size_t i = 0; i < n && rc == 0; ++i, rc = mdb_cursor_get(cur, &mk, &mv, MDB_NEXT)) {
                ucard_t k = 0;
                std::memcpy(&k, mk.mv_data, sizeof k);
                good += k == want[i] && isvalueof(k, mv.mv_data, mv.mv_size) ? 1 : 0;
            }
            mdb_cursor_close(cur);
        }
        mdb_txn_abort(txn);
        return good;
    }

    bool txn(ucard_t k)
    {
        MDB_txn* t = nullptr;
        if (mdb_txn_begin(env, nullptr, 0, &t) != 0)
            return false;
        if (!put(t, dbi, k)) {
            mdb_txn_abort(t);
            return false;
        }
        return mdb_txn_commit(t) == 0;
    }

    size_t count()
    {
        MDB_stat st{};
        return mdb_env_stat(env, &st) == 0 ? size_t(st.ms_entries) : 0;
    }
};

// The steps of a run, in the order they are timed.
enum step_e { st_insert, st_cold, st_warm, st_range, st_txns, nsteps };
constexpr const char* stepnames[nsteps] = {"insert+commit", "find cold", "find warm", "range walk", "txns"};
constexpr size_t nstores = 3;
constexpr const char* storenames[nstores] = {ourstore_s::name, sqlitestore_s::name, lmdbstore_s::name};

struct times_s {
    double wall = 0.0;
    double cpu = 0.0;
};

// One run of one store: times per step, peak memory, file size; failed
// with the step that went wrong.
struct run_s {
    times_s times[nsteps];
    size_t peakkb = 0;
    // The most private memory at a step's end, above the start.
    size_t privatekb = 0;
    size_t privatebase = 0;
    ucard_t filebytes = 0;
    std::string failed;
    // failed as it crosses from a child run.
    char failedtext[160] = {};
};

double cpuseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Times step; an error the framework raises fails it with its code and
// place.
bool timed(run_s& run, step_e step, const std::function<bool()>& body)
{
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = cpuseconds();
    bool ok = false;
    try {
        ok = body();
    } catch (const brm::error_t& e) {
        char why[96];
        std::snprintf(why, sizeof why, "error 0x%08X raised at %s:%u", unsigned(e.geterrcode()), e.getfilename(),
                      unsigned(e.getfilectx()));
        run.failed = std::string(stepnames[step]) + ": " + why;
        return false;
    }
    run.times[step].cpu = cpuseconds() - cpu0;
    run.times[step].wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const size_t anon = statuskb("RssAnon:");
    run.privatekb = std::max(run.privatekb, anon > run.privatebase ? anon - run.privatebase : 0);
    if (!ok)
        run.failed = std::string(stepnames[step]) + ": wrong or missing answers";
    return ok;
}

template <class Store>
run_s runstore()
{
    run_s run;
    run.privatebase = statuskb("RssAnon:");
    Store s;
    const size_t txns = settings.txns;
    timed(run, st_insert, [&] { return s.create() && s.fill() && s.close(); }) &&
        [&] {
            run.filebytes = filesize(Store::file);
            dropcached(Store::file);
            return true;
        }() &&
        timed(run, st_cold, [&] { return s.open() && s.find() == keycount; }) &&
        timed(run, st_warm, [&] {
            size_t before = 0;
            if constexpr (requires { s.reads(); })
                before = s.reads();
            const bool all = s.find() == keycount;
            // A store that counts its misses tells them: the cost of one is
            // the warm step's time above that of a cache holding every node.
            if constexpr (requires { s.reads(); }) {
                std::printf("%s: %zu nodes read by the warm look-ups\n", Store::name, s.reads() - before);
                std::fflush(stdout);
            }
            return all;
        }) &&
        timed(run, st_range, [&] { return s.range(sortedkeys()[rangefirst], rangecount) == rangecount; }) &&
        timed(run, st_txns, [&] {
            for (size_t j = 0; j < txns; ++j)
                if (!s.txn(keyof(keycount + j)))
                    return false;
            return true;
        }) &&
        [&] {
            if (s.count() == keycount + txns)
                return true;
            run.failed = "the key count after the transactions is wrong";
            return false;
        }();
    try {
        if (!s.close() && run.failed.empty())
            run.failed = "closing failed";
    } catch (const brm::error_t&) {
        run.failed = "closing raised";
    }
    return run;
}

// A run in a child process of its own, so that its peak memory is its own
// and not what an earlier run left in the allocator: the child sends the
// times and sizes back through a pipe.
template <class Store>
run_s runchild()
{
    run_s run;
    int fds[2];
    if (::pipe(fds) != 0) {
        run.failed = "no pipe";
        return run;
    }
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const size_t basekb = statuskb("VmRSS:");
        resetpeak();
        run_s r = runstore<Store>();
        const size_t peak = statuskb("VmHWM:");
        r.peakkb = peak > basekb ? peak - basekb : 0;
        char failed[sizeof run.failedtext] = {};
        std::strncpy(failed, r.failed.c_str(), sizeof failed - 1);
        std::memcpy(r.failedtext, failed, sizeof failed);
        const bool sent = ::write(fds[1], &r.times, sizeof r.times) == ssize_t(sizeof r.times) &&
                          ::write(fds[1], &r.peakkb, sizeof r.peakkb) == ssize_t(sizeof r.peakkb) &&
                          ::write(fds[1], &r.privatekb, sizeof r.privatekb) == ssize_t(sizeof r.privatekb) &&
                          ::write(fds[1], &r.filebytes, sizeof r.filebytes) == ssize_t(sizeof r.filebytes) &&
                          ::write(fds[1], r.failedtext, sizeof r.failedtext) == ssize_t(sizeof r.failedtext);
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    const bool got = pid > 0 && ::read(fds[0], &run.times, sizeof run.times) == ssize_t(sizeof run.times) &&
                     ::read(fds[0], &run.peakkb, sizeof run.peakkb) == ssize_t(sizeof run.peakkb) &&
                     ::read(fds[0], &run.privatekb, sizeof run.privatekb) == ssize_t(sizeof run.privatekb) &&
                     ::read(fds[0], &run.filebytes, sizeof run.filebytes) == ssize_t(sizeof run.filebytes) &&
                     ::read(fds[0], run.failedtext, sizeof run.failedtext) == ssize_t(sizeof run.failedtext);
    ::close(fds[0]);
    int status = 0;
    if (pid > 0)
        ::waitpid(pid, &status, 0);
    run.failed = got ? std::string(run.failedtext) : "the run ended without its report";
    return run;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

struct summary_s {
    times_s times[nstores][nsteps];
    double peakmb[nstores] = {};
    double privatemb[nstores] = {};
    double filemb[nstores] = {};
};

summary_s summarise(const std::vector<run_s> (&runs)[nstores])
{
    summary_s s;
    for (size_t i = 0; i < nstores; ++i) {
        for (size_t t = 0; t < nsteps; ++t) {
            std::vector<double> wall, cpu;
            for (const run_s& r : runs[i]) {
                wall.push_back(r.times[t].wall);
                cpu.push_back(r.times[t].cpu);
            }
            s.times[i][t] = {median(wall) * 1e3, median(cpu) * 1e3};
        }
        std::vector<double> peak, priv, file;
        for (const run_s& r : runs[i]) {
            peak.push_back(double(r.peakkb) / 1024.0);
            priv.push_back(double(r.privatekb) / 1024.0);
            file.push_back(double(r.filebytes) / 1e6);
        }
        s.peakmb[i] = median(peak);
        s.privatemb[i] = median(priv);
        s.filemb[i] = median(file);
    }
    return s;
}

double ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

void printreport(const summary_s& s)
{
    for (const bool cpu : {false, true}) {
        std::printf("\nmedian %s time, ms (table, SQLite, LMDB) and ratios (table / SQLite, table / LMDB)\n",
                    cpu ? "CPU" : "wall-clock");
        for (size_t t = 0; t < nsteps; ++t) {
            double ms[nstores];
            for (size_t i = 0; i < nstores; ++i)
                ms[i] = cpu ? s.times[i][t].cpu : s.times[i][t].wall;
            std::printf("  %-14s %9.1f %9.1f %9.1f %7.2f %7.2f\n", stepnames[t], ms[0], ms[1], ms[2],
                        ratio(ms[0], ms[1]), ratio(ms[0], ms[2]));
        }
    }
    std::printf("\nMB (table, SQLite, LMDB) and ratios (table / SQLite, table / LMDB); cache budget %zu MiB\n",
                settings.cachemib);
    const struct {
        const char* what;
        const double* mb;
    } rows[] = {{"peak memory", s.peakmb}, {"private memory", s.privatemb}, {"file size", s.filemb}};
    for (const auto& row : rows)
        std::printf("  %-14s %9.1f %9.1f %9.1f %7.2f %7.2f\n", row.what, row.mb[0], row.mb[1], row.mb[2],
                    ratio(row.mb[0], row.mb[1]), ratio(row.mb[0], row.mb[2]));

    // The goals, on wall-clock medians: writing and syncing are part of
    // the work.
    const auto wall = [&](size_t i, step_e t) { return s.times[i][t].wall; };
    struct goal_s {
        const char* what;
        bool holds;
    };
    const goal_s goals[] = {
        {"insert+commit <= 1.0x SQLite", wall(0, st_insert) <= wall(1, st_insert)},
        {"insert+commit <= 3x LMDB", wall(0, st_insert) <= 3 * wall(2, st_insert)},
        {"find warm <= 1.0x SQLite", wall(0, st_warm) <= wall(1, st_warm)},
        {"find warm <= 3x LMDB", wall(0, st_warm) <= 3 * wall(2, st_warm)},
        {"range walk <= 1.0x SQLite", wall(0, st_range) <= wall(1, st_range)},
        {"txns <= 1.0x SQLite", wall(0, st_txns) <= wall(1, st_txns)},
        {"file size <= 1.5x SQLite", s.filemb[0] <= 1.5 * s.filemb[1]},
        {"peak memory <= SQLite's at the same budget", s.peakmb[0] <= s.peakmb[1]},
        {"private memory <= SQLite's at the same budget", s.privatemb[0] <= s.privatemb[1]},
    };
    std::printf("\ngoals\n");
    for (const goal_s& g : goals)
        std::printf("  %-47s %s\n", g.what, g.holds ? "holds" : "MISSED");
}

bool parseargs(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        const size_t n = size_t(std::strtoull(argv[i + 1], nullptr, 10));
        if (opt == "--runs" && n > 0)
            settings.runs = n;
        else if (opt == "--txns")
            settings.txns = n;
        else if (opt == "--cache-mib" && n > 0)
            settings.cachemib = n;
        else if (opt == "--stores" && n > 0 && n < 8)
            settings.stores = n;
        else
            return false;
    }
    return argc % 2 == 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (!parseargs(argc, argv)) {
        std::fprintf(stderr, "usage: %s [--runs N] [--txns N] [--cache-mib N] [--stores MASK]\n", argv[0]);
        return 2;
    }
    // The workspace file is named through a drive, mounted at the root.
    if (!brm::os_setdrivetable({{"C:", "/", "", "", 0}})) {
        std::fprintf(stderr, "the drive table could not be set\n");
        return 1;
    }
    folder();
    insertkeys();
    findkeys();
    sortedkeys();
    std::printf("%zu keys, %zu-byte values; %zu look-ups; a walk of %zu keys; %zu one-insert transactions; "
                "%zu runs\n",
                keycount, valuesize, keycount, rangecount, settings.txns, settings.runs);

    // The stores take turns, so that all meet the same neighbours on a
    // shared machine.
    std::vector<run_s> runs[nstores];
    run_s (*const each[nstores])() = {runchild<ourstore_s>, runchild<sqlitestore_s>, runchild<lmdbstore_s>};
    int status = 0;
    for (size_t r = 0; r < settings.runs; ++r)
        for (size_t i = 0; i < nstores; ++i) {
            if ((settings.stores >> i & 1) == 0)
                continue;
            runs[i].push_back(each[i]());
            const run_s& run = runs[i].back();
            std::printf("run %zu %-7s", r + 1, storenames[i]);
            for (size_t t = 0; t < nsteps; ++t)
                std::printf("  %s %.0f ms", stepnames[t], run.times[t].wall * 1e3);
            std::printf("  peak %.1f MB  private %.1f MB\n", double(run.peakkb) / 1024.0,
                        double(run.privatekb) / 1024.0);
            if (!run.failed.empty()) {
                std::fprintf(stderr, "%s failed: %s\n", storenames[i], run.failed.c_str());
                status = 1;
            }
            std::fflush(stdout);
        }
    printreport(summarise(runs));
    std::filesystem::remove_all(folder());
    return status;
}
