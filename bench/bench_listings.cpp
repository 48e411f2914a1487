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
// ordered by name key and row id (generation order), limited to five.
//
// Files are opened once before timing (their open times printed apart);
// one untimed pass, then the best of three timed passes, on one thread. The
// engine reads its folders from a "tolvane.cfg" beside the files, which
// also names this machine as the web server, so nothing is written.
#include "lstsearch.h"
#include "lstwks.h"

#include "brumel/io/adtcfg.h"
#include "draws.h"
#include "libdirdb/dbacfg.h"
#include "support/plaintext.h"
#include "support/sitedepot.h"
#include "support/threads.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using clock_t_ = std::chrono::steady_clock;
using page_t = std::vector<std::string>;

constexpr uint64_t seed = 20070101;
constexpr uint32_t listings = 1000000;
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
    ~sqlside_t()
    {
        sqlite3_finalize(m_select);
        sqlite3_close(m_db);
    }

    // Builds the file from the row stream when it is not complete yet.
    bool open(const std::string& path, const lstgen::family_t& family)
    {
        if (!std::filesystem::exists(path + ".done")) {
            std::filesystem::remove(path);
            if (!build(path, family))
                return false;
            if (!mark(path + ".done"))
                return false;
        }
        const auto t0 = clock_t_::now();
        const bool ok = sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
                        sqlite3_prepare_v2(m_db,
                                           "SELECT lkey, value FROM listing WHERE nkey >= ?1 AND nkey < ?2"
                                           " ORDER BY nkey, rowid LIMIT 5",
                                           -1, &m_select, nullptr) == SQLITE_OK;
        std::printf("sqlite open: %.3f ms\n", seconds(t0) * 1e3);
        return ok;
    }

    bool search(const std::string& prefix, page_t& page)
    {
        page.clear();
        const std::string upto = successor(prefix);
        sqlite3_bind_text(m_select, 1, prefix.data(), int(prefix.size()), SQLITE_STATIC);
        sqlite3_bind_text(m_select, 2, upto.data(), int(upto.size()), SQLITE_STATIC);
        int rc;
        while ((rc = sqlite3_step(m_select)) == SQLITE_ROW)
            page.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(m_select, 0)),
                              size_t(sqlite3_column_bytes(m_select, 0)));
        sqlite3_reset(m_select);
        return rc == SQLITE_DONE;
    }

private:
    static bool build(const std::string& path, const lstgen::family_t& family)
    {
        sqlite3* db = nullptr;
        sqlite3_stmt* insert = nullptr;
        bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db,
                               "CREATE TABLE listing(lkey TEXT PRIMARY KEY, nkey TEXT NOT NULL, value BLOB NOT NULL);"
                               "BEGIN",
                               nullptr, nullptr, nullptr) == SQLITE_OK &&
                  sqlite3_prepare_v2(db, "INSERT INTO listing VALUES(?1, ?2, ?3)", -1, &insert, nullptr) == SQLITE_OK;
        lstgen::rowsource_t rows(family, seed);
        for (uint32_t n = 0; ok && n < listings; ++n) {
            const lstgen::listing_t l = rows.next();
            const std::string key = l.key(), text = l.text();
            const std::string& name = l.fields[lstgen::f_name];
            sqlite3_bind_text(insert, 1, key.data(), int(key.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, name.data(), int(name.size()), SQLITE_STATIC);
            sqlite3_bind_blob(insert, 3, text.data(), int(text.size()), SQLITE_STATIC);
            ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
        }
        sqlite3_finalize(insert);
        ok = ok && sqlite3_exec(db, "COMMIT; CREATE INDEX byname ON listing(nkey)", nullptr, nullptr, nullptr) == SQLITE_OK;
        return sqlite3_close(db) == SQLITE_OK && ok;
    }

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_select = nullptr;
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

template <class F>
double bestofthree(const std::vector<std::string>& prefixes, F search)
{
    for (const std::string& p : prefixes)
        search(p);
    double best = 1e300;
    for (int pass = 0; pass < 3; ++pass) {
        const auto t0 = clock_t_::now();
        for (const std::string& p : prefixes)
            search(p);
        best = std::min(best, seconds(t0));
    }
    return best;
}

// Powers the engine up on the folder, checks that both sides answer every
// prefix alike, and prints the times; the exit code.
int compare(const std::string& folder, const lstgen::family_t& family, const std::vector<std::string>& prefixes,
            sqlside_t& sql)
{
    const brm::path_t home(brm::text("C:" + folder), true);
    dirdb::sethomehook(home);
    brm::config_t settings;
    settings.reset();
    dirdb::dbadbs_t engine;
    if (!settings.loadfrom(brm::file_t(home, brm::text("tolvane.cfg"))) || !engine.powerup(settings) ||
        engine.permitwrite()) {
        std::fprintf(stderr, "bench_listings: the engine does not power up read-only\n");
        return 1;
    }
    // The first search opens the workspace, its database and the tables.
    const auto t0 = clock_t_::now();
    page_t page;
    if (!lstgen::namepage(engine, family, "B", pagesize, page) || page.empty()) {
        std::fprintf(stderr, "bench_listings: the workspace does not open through the engine\n");
        return 1;
    }
    std::printf("engine open: %.3f ms\n", seconds(t0) * 1e3);

    // Both sides answer every prefix alike.
    size_t empty = 0;
    for (const std::string& p : prefixes) {
        page_t mine, theirs;
        if (!lstgen::namepage(engine, family, p, pagesize, mine) || !sql.search(p, theirs) || mine != theirs) {
            std::fprintf(stderr, "bench_listings: the answers differ for the prefix \"%s\"\n", p.c_str());
            return 1;
        }
        empty += mine.empty();
    }
    std::printf("%zu prefixes, %zu matching nothing; answers equal\n", prefixes.size(), empty);

    const double tengine = bestofthree(prefixes, [&](const std::string& p) { lstgen::namepage(engine, family, p, pagesize, page); });
    const double tsql = bestofthree(prefixes, [&](const std::string& p) { sql.search(p, page); });
    std::printf("engine: %.3f s (%.1f us a search)\n", tengine, tengine * 1e6 / double(prefixes.size()));
    std::printf("sqlite: %.3f s (%.1f us a search)\n", tsql, tsql * 1e6 / double(prefixes.size()));
    std::printf("ratio engine/sqlite = %.2f (goal <= 0.50)\n", tengine / tsql);
    engine.shutdown();
    return 0;
}

} // namespace

int main()
{
    lstgen::family_t family;
    if (!lstgen::parsefamily("on/on/905/bus", family))
        return 1;
    const std::string folder = std::string(BENCH_LISTINGS_DIR);
    const std::string dbx = folder + "/" + family.wksname() + ".dbx";
    std::filesystem::create_directories(folder);
    if (!std::filesystem::exists(dbx + ".done")) {
        std::printf("bench_listings: writing %u listings of %s once\n", listings, family.wksname().c_str());
        const brm::path_t path(brm::text("C:" + folder), true);
        if (!lstgen::writefamily(path, family, seed, listings, lstgen::options_t())) {
            std::fprintf(stderr, "bench_listings: the family could not be written\n");
            return 1;
        }
        if (!mark(dbx + ".done"))
            return 1;
    }
    sqlside_t sql;
    if (!sql.open(folder + "/" + family.wksname() + ".sqlite", family)) {
        std::fprintf(stderr, "bench_listings: the SQLite file could not be built or opened\n");
        return 1;
    }
    const std::vector<std::string> prefixes = drawprefixes(family);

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
        else
            rc = compare(folder, family, prefixes, sql);
    });
    return rc;
}
