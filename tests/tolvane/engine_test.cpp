// Tests of the search and filter engine: its two registered types; searches
// over a family the listings generator writes into the test's folder,
// through the process's listings client, against the generator's own rows
// and the reference pages; filters and locates over lists the test owner
// hands over; a run driven from other threads (progress, pause, resume,
// stop) and one that an error of the listings client ends.
#include "tolvane/engine.h"

#include "lstrow.h"
#include "lstsearch.h"
#include "lstwks.h"

#include "support/common.h"
#include "support/diskfile.h"
#include "support/plaintext.h"
#include "support/rdbserver.h"
#include "support/sitedepot.h"
#include "support/threads.h"

#include "brumel/core/adtcbk.h"
#include "brumel/db/poddbs.db.h"
#include "brumel/io/adtcfg.h"
#include "brumel/sync/adtsyc.h"
#include "libdirdb/dbacfg.h"
#include "libdirdb/dbacli.h"
#include "libdirdb/dbahlp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tolvane {
namespace {

using brm::lvalue_t;
using brm::plain;
using brm::rvalue_t;
using brm::text;
using brm::variant_t;
using lstgen::family_t;
using lstgen::listing_t;

constexpr uint64_t seed = 7001;
constexpr uint32_t listings = 600;
const family_t business = {"on", "ottawa", "613", "bus"};
const family_t people = {"on", "ottawa", "613", "peo"};
constexpr auto deadline = std::chrono::seconds(60);

// The owner of the test: the lists it hands over, the keys of its two
// baskets and its local numbers, answered from those tables (or refused),
// and the lists handed back.
class owner_t : public brm::callback_t {
public:
    resultset_t lists;
    std::set<std::string> invalid;
    std::set<std::string> blocked;
    std::set<std::string> local;
    bool refuse = false;

    bool perform(xword_t) override { return false; }
    bool query(xword_t code, const lvalue_t& target) override
    {
        if (code != oc_takelists)
            return false;
        *static_cast<resultset_t*>(target.getas(brm::tid_resultset)) = lists;
        return true;
    }
    bool notify(xword_t code, const rvalue_t& value) override
    {
        if (code != oc_givelists)
            return false;
        resultset_t copy = *static_cast<const resultset_t*>(value.getas(brm::tid_resultset));
        copy.detach();
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            m_back = copy;
        }
        m_changed.notify_all();
        return true;
    }
    bool execute(xword_t code, const rvalue_t& value, const lvalue_t& target) override
    {
        if (refuse)
            return false;
        bool& answer = *static_cast<bool*>(target.getas(brm::tid_bool1));
        if (code == oc_islocal) {
            answer = local.count(plain(*static_cast<const string_t*>(value.getas(brm::tid_string)))) != 0;
            return true;
        }
        if (code != oc_inbasket)
            return false;
        const variant_t& args = *static_cast<const variant_t*>(value.getas(brm::tid_variant));
        bool checkinvalid = false, checkblocked = false;
        string_t key;
        if (!args.getvalueat(0, lvalue_t(checkinvalid), true) || !args.getvalueat(1, lvalue_t(checkblocked), true) ||
            !args.getvalueat(2, lvalue_t(key), true))
            return false;
        answer = (checkinvalid && invalid.count(plain(key))) || (checkblocked && blocked.count(plain(key)));
        return true;
    }

    // The lists handed back, taken once they are (within the deadline).
    std::optional<resultset_t> awaitback()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait_for(hold, deadline, [&] { return m_back.has_value(); });
        return std::exchange(m_back, std::nullopt);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::optional<resultset_t> m_back;
};

brm::cgienv_t formof(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    brm::cgienv_t form;
    for (const auto& [name, value] : pairs)
        form.includepair(text(name), text(value));
    return form;
}

std::vector<listing_t> rowsof(const family_t& f, uint32_t count)
{
    lstgen::rowsource_t source(f, seed);
    std::vector<listing_t> rows;
    for (uint32_t n = 0; n < count; ++n)
        rows.push_back(source.next());
    return rows;
}

// The listings by one field's text, as its index holds them: texts in
// order, listings in generation order; listings without the field are in
// no index.
using index_t = std::map<std::string, std::vector<const listing_t*>>;

index_t indexof(const std::vector<listing_t>& rows, lstgen::field_t field)
{
    index_t index;
    for (const listing_t& l : rows)
        if (!l.fields[field].empty())
            index[l.fields[field]].push_back(&l);
    return index;
}

brm::tuple_t rowrecord(const listing_t& l, const family_t& f)
{
    brm::tuple_t record = dirdb::inittuple();
    dirdb::text2tuple(text(l.text()), text(f.community), record);
    return record;
}

// The listing keys of a list, and its records' byte forms.
std::vector<std::string> keysof(const variant_t& list)
{
    std::vector<std::string> keys;
    for (xword_t i = 0; i < list.getcount(); i += 2) {
        string_t key;
        keys.push_back(list.getvalueat(i, lvalue_t(key), true) ? plain(key) : "?");
    }
    return keys;
}

brm::bytes_t bytesof(const brm::tuple_t& t)
{
    brm::packetbuf_t pb(brm::bo_big, true);
    EXPECT_TRUE(t.serialize(pb, true));
    return brm::bytesof(pb);
}

brm::tuple_t recordat(const variant_t& list, xword_t at)
{
    brm::tuple_t record;
    EXPECT_TRUE(list.getvalueat(at, lvalue_t(record), true)) << "no record at " << at;
    return record;
}

// Opens a table of a listing workspace for writing, changes it and
// commits.
bool edittable(const brm::file_t& wks, const std::string& name, const std::function<bool(brm::table_t&)>& change)
{
    bool ok = false;
    brm::asthread([&] {
        const brm::diskfs_t fs(wks.getpath());
        brm::workspace_p ws;
        ws = brm::workspace_t(fs, wks, 0);
        if (!ws->open(true, dirdb::dbadbs_t::sharemode))
            return;
        const brm::tableoinfo_t oi =
            dirdb::dbadbs_t::maketableoinfo(brm::workspace_t::getzdbaseid(), dirdb::dbadbs_t::sharemode, true);
        brm::dbase_p db;
        db = brm::dbase_t(ws, text("veskdb"), text("dunfrip"));
        if (db->open(oi)) {
            brm::table_t table(text(name), db);
            ok = table.opentable(oi) && change(table) && table.commitupdates() && table.closetable();
            ok = db->commitupdates() && db->closetable() && ok;
        }
        db = brm::dbase_p();
        ok = ws->close() && ok;
    });
    return ok;
}

// The test's folder as the listings client's: the listings in "dba", the
// settings, the site, and the client powered up on them, local or
// connected to a listings server.
class SearchEngineTest : public brm::DiskFileTest {
protected:
    void SetUp() override
    {
        brm::DiskFileTest::SetUp();
        dir.mkdir("dba");
        dir.mkdir("dbx");
        sethome();
    }
    void TearDown() override
    {
        brm::asthread([] {
            dirdb::rdbclient_t::getrdbc().shutdown();
            dirdb::initglobals();
        });
        server.reset();
        brm::DiskFileTest::TearDown();
    }

    brm::path_t folder(const std::string& rel) const { return brm::path_t(text("C:" + dir.at(rel)), true); }
    brm::file_t workspace(const family_t& f) const { return fileat("dba/" + f.wksname() + ".dbx"); }
    void sethome()
    {
        brm::asthread([&] {
            dirdb::initglobals();
            dirdb::sethomehook(folder(""));
        });
    }

    void writefamily(const family_t& f, uint32_t count = listings)
    {
        bool ok = false;
        brm::asthread([&] { ok = lstgen::writefamily(folder("dba"), f, seed, count, lstgen::options_t()); });
        ASSERT_TRUE(ok);
    }

    // remote: connected to the listings server of the test.
    void powerup(bool remote = false)
    {
        const std::string port = remote ? server->port() : "0";
        dir.write("tolvane.cfg", "section main\r\n{\r\n   entry path\r\n   {\r\n      dba=C:" + dir.at("dba") +
                                     "&dbx=C:" + dir.at("dbx") + "&dbkey=dunfrip\r\n   }\r\n   entry http\r\n   {\r\n"
                                     "      host=127.0.0.1&port=8080\r\n   }\r\n   entry rdbcli\r\n   {\r\n"
                                     "      service=rdb&host=127.0.0.1&port=" + port + "\r\n   }\r\n" +
                                     brm::siteentry("tolvane.web") + "}\r\n");
        brm::asthread([&] {
            dirdb::initglobals();
            dirdb::sethomehook(folder(""));
            if (!std::filesystem::exists(dir.at("tolvane.web"))) {
                ASSERT_TRUE(brm::makesitedepot(folder(""), "tolvane.web", folder("web")));
            }
            brm::config_t cfg;
            cfg.reset();
            ASSERT_TRUE(cfg.loadfrom(fileat("tolvane.cfg")));
            dirdb::rdbclient_t& rdb = dirdb::rdbclient_t::getrdbc();
            ASSERT_TRUE(rdb.powerup(cfg));
            if (remote) {
                rdb.setrtimeo(brm::ms(30000));
                ASSERT_FALSE(rdb.setlocal(false)) << "connected";
            }
        });
    }
    void shutdown()
    {
        brm::asthread([] { dirdb::rdbclient_t::getrdbc().shutdown(); });
    }
    // A listings server over a copy of the family's workspace.
    void startserver(const family_t& f)
    {
        dir.mkdir("srvwks");
        std::filesystem::copy_file(dir.at("dba/" + f.wksname() + ".dbx"), dir.at("srvwks/" + f.wksname() + ".dbx"));
        dirdb::rdbtest::rdbsetup_t setup;
        setup.listings = dir.at("srvwks");
        ASSERT_TRUE(dirdb::rdbtest::writesetup(dir.at("srv"), setup));
        server = std::make_unique<dirdb::rdbtest::rdbserver_t>(dir.at("srv"));
        ASSERT_TRUE(server->start());
    }

    // The engine set up for a query of the family with the owner.
    void prepare(searchengine_t& engine, owner_t& owner, const family_t& f)
    {
        engine.setcallback(&owner);
        engine.setlistid(text(f.province), text(f.community), text(f.npa), text(f.category));
    }
    void setsearch(searchengine_t& engine, const brm::cgienv_t& form, xword_t limit = searchengine_t::nolimit)
    {
        brm::asthread([&] { engine.setsearch(brm::strstr_t(text("list"), text("search")), text("query"), limit, form); });
    }
    // Starts the run and waits for the lists it hands back and its end.
    resultset_t run(searchengine_t& engine, owner_t& owner)
    {
        brm::asthread([&] { EXPECT_TRUE(engine.control(brm::ctl_start, false)); });
        const std::optional<resultset_t> back = owner.awaitback();
        EXPECT_TRUE(back.has_value()) << "no lists handed back";
        EXPECT_TRUE(engine.join());
        return back.value_or(resultset_t());
    }
    resultset_t search(const family_t& f, const brm::cgienv_t& form, xword_t limit = searchengine_t::nolimit)
    {
        searchengine_t engine;
        owner_t owner;
        prepare(engine, owner, f);
        setsearch(engine, form, limit);
        return run(engine, owner);
    }

    std::unique_ptr<dirdb::rdbtest::rdbserver_t> server;
};

// The listing keys of a walk of one index: its texts in order, each that
// the key test passes, and under each the listings the listing test passes.
std::vector<std::string> walk(const index_t& index,
                              const std::function<bool(const std::string&)>& keytest,
                              const std::function<bool(const listing_t&)>& listingtest)
{
    std::vector<std::string> keys;
    for (const auto& [field, under] : index)
        if (keytest(field))
            for (const listing_t* l : under)
                if (listingtest(*l))
                    keys.push_back(l->key());
    return keys;
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }
bool isletters(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}
std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

class SearchEngineSearch : public SearchEngineTest {};

// A name of five letters and a star and a city of six letters, in lower
// case: both are upper-cased and both have their letters as a prefix; the
// name index, which has more keys, is walked from its prefix and the city
// is checked on each record. Names that share only the first four letters
// are never visited, though the pattern alone matches them: some of them
// have the city.
TEST_F(SearchEngineSearch, FiveLettersAndAStarWalkTheirPrefix)
{
    writefamily(business);
    powerup();
    const std::vector<listing_t> rows = rowsof(business, listings);
    const auto names = indexof(rows, lstgen::f_name);
    const auto cities = indexof(rows, lstgen::f_city);
    ASSERT_GT(names.size(), cities.size());

    // A five-letter prefix, a city some of its listings have and others
    // not, and a listing of the first four letters alone with that city.
    std::string five, city;
    for (const auto& [name, under] : names) {
        const std::string p5 = name.substr(0, 5), p4 = name.substr(0, 4);
        if (!isletters(p5) || !five.empty())
            continue;
        const std::string c = under[0]->fields[lstgen::f_city].substr(0, 6);
        if (!isletters(c) || c.size() < 6)
            continue;
        bool other = false, shorter = false;
        for (const listing_t& l : rows) {
            const std::string& n = l.fields[lstgen::f_name];
            other |= n.compare(0, 5, p5) == 0 && !contains(l.fields[lstgen::f_city], c);
            shorter |= n.compare(0, 4, p4) == 0 && n.compare(0, 5, p5) != 0 && contains(l.fields[lstgen::f_city], c);
        }
        if (other && shorter) {
            five = p5;
            city = c;
        }
    }
    ASSERT_FALSE(five.empty()) << "the family has no such names";

    // The reference page of the prefix, kept where the city matches.
    std::map<std::string, const listing_t*> bykey;
    for (const listing_t& l : rows)
        bykey[l.key()] = &l;
    std::vector<std::string> page;
    brm::asthread([&] { ASSERT_TRUE(lstgen::namepage(dirdb::rdbclient_t::getveskdbs(), business, five, 10000, page)); });
    std::vector<std::string> expected;
    for (const std::string& key : page)
        if (contains(bykey.at(key)->fields[lstgen::f_city], city))
            expected.push_back(key);
    ASSERT_FALSE(expected.empty());
    ASSERT_LT(expected.size(), page.size());

    const resultset_t back = search(business, formof({{"name", lower(five) + "*"}, {"city", lower(city)}}));
    EXPECT_EQ(keysof(back.current), expected);
    EXPECT_EQ(keysof(back.base), expected);
    for (xword_t i = 0; i < back.current.getcount(); i += 2)
        EXPECT_EQ(bytesof(recordat(back.current, i + 1)), bytesof(rowrecord(*bykey.at(expected[i / 2]), business)));
}

struct walkcase_s {
    const char* why;
    std::string field;
    std::string value;
    const index_t& index;
    std::function<bool(const std::string&)> keytest;
    // The walk's keys: all, or those from the prefix on.
    std::string prefix;
};

// Without a prefix (a bar in the name) the whole index is walked and each
// key matched; leading carets before the prefix's characters are passed
// over. The progress at the end tells how far the walk went: it counts the
// keys visited before the last one. The phone index gets two keys of the
// test's own that begin with 12, for listings of other numbers.
TEST_F(SearchEngineSearch, PrefixOrWholeIndex)
{
    writefamily(business);
    const std::vector<listing_t> rows = rowsof(business, listings);
    const std::pair<std::string, size_t> twelve[] = {{"1200000000", 5}, {"1299999999", 9}};
    ASSERT_TRUE(edittable(workspace(business), business.tablebase() + "phone", [&](brm::table_t& t) {
        bool ok = true;
        for (const auto& [phone, n] : twelve)
            ok = ok && t.insert(rvalue_t(brm::text(phone)), rvalue_t(brm::text(rows[n].key())), false);
        return ok;
    }));
    powerup();
    const index_t names = indexof(rows, lstgen::f_name);
    index_t phones = indexof(rows, lstgen::f_phone);
    for (const auto& [phone, n] : twelve)
        phones[phone] = {&rows[n]};
    const std::string first = names.begin()->first, last = names.rbegin()->first;
    const std::string digits = std::next(phones.begin(), 2)->first.substr(0, 5);

    const std::vector<walkcase_s> cases = {
        {"a bar: no prefix, the whole name index", "name", lower(last) + "|" + lower(first), names,
         [&](const std::string& k) { return contains(k, first) || contains(k, last); }, ""},
        {"two carets and 12: the prefix is 12", "phone", "^^12", phones,
         [&](const std::string& k) { return k.compare(0, 2, "12") == 0; }, "12"},
        {"two carets and digits: the digits are the prefix", "phone", "^^" + digits, phones,
         [&](const std::string& k) { return k.compare(0, digits.size(), digits) == 0; }, digits},
    };
    for (const walkcase_s& c : cases) {
        SCOPED_TRACE(c.why);
        const index_t& index = c.index;
        const std::vector<std::string> expected = walk(index, c.keytest, [](const listing_t&) { return true; });
        ASSERT_FALSE(expected.empty());

        searchengine_t engine;
        owner_t owner;
        prepare(engine, owner, business);
        setsearch(engine, formof({{c.field, c.value}}));
        const resultset_t back = run(engine, owner);
        EXPECT_EQ(keysof(back.current), expected);

        // The keys visited before the walk's last: all but the last key of
        // the index, or the prefix's keys when a key follows them.
        xword_t visited = 0;
        bool after = false;
        for (const auto& [key, under] : index) {
            if (c.prefix.empty() || key.compare(0, c.prefix.size(), c.prefix) == 0)
                ++visited;
            else
                after |= key > c.prefix;
        }
        if (c.prefix.empty() || !after)
            --visited;
        xword_t found = 0, percent = 0;
        string_t status;
        brm::asthread([&] { ASSERT_TRUE(engine.getprogress(found, percent, status)); });
        EXPECT_EQ(found, expected.size());
        EXPECT_EQ(percent, xword_t(double(visited) * 100 / index.size()));
        EXPECT_EQ(plain(status),
                  "Searching for records. You can stop and try a different query if this one is taking too long ...");
    }
}

// The occupation is dropped for a family of people, even where its index
// has a key; a field whose index has no key is dropped however it is
// filled. A dropped field is not checked on the records.
TEST_F(SearchEngineSearch, DroppedFields)
{
    for (const family_t& f : {business, people})
        writefamily(f);
    // The listings whose name begins like the family's first.
    const auto byname = [](const family_t& f) {
        const std::vector<listing_t> rows = rowsof(f, listings);
        const auto names = indexof(rows, lstgen::f_name);
        const std::string prefix = names.begin()->first.substr(0, 3);
        return std::make_pair(prefix, walk(names, [&](const std::string& k) { return k.compare(0, 3, prefix) == 0; },
                                           [](const listing_t&) { return true; }));
    };
    const auto [peoprefix, peolistings] = byname(people);
    const auto [busprefix, buslistings] = byname(business);
    // Named apart: clang 14's lambdas cannot capture a structured binding.
    const std::string firstpeo = peolistings[0];
    ASSERT_TRUE(edittable(workspace(people), people.tablebase() + "occup", [&](brm::table_t& t) {
        const string_t trade = text("ZZTRADE"), key = text(firstpeo);
        return t.insert(rvalue_t(trade), rvalue_t(key), false);
    }));
    const brm::cgienv_t bystreet = formof({{"name", busprefix}, {"street", "ZZZZ"}});

    powerup();
    EXPECT_EQ(keysof(search(people, formof({{"name", peoprefix}, {"occup", "ZZTRADE"}})).current), peolistings)
        << "the occupation is dropped for people";
    EXPECT_TRUE(keysof(search(business, formof({{"name", busprefix}, {"occup", "ZZTRADE"}})).current).empty())
        << "and checked for a business";
    EXPECT_TRUE(keysof(search(business, bystreet).current).empty()) << "the street is checked";
    shutdown();
    ASSERT_TRUE(edittable(workspace(business), business.tablebase() + "street",
                          [](brm::table_t& t) { return t.removeall() && t.getkeycount() == 0; }));
    powerup();
    EXPECT_EQ(keysof(search(business, bystreet).current), buslistings) << "the street's index has no key";
}

struct limitcase_s {
    const char* why;
    brm::cgienv_t form;
    xword_t limit;
    size_t expected;
};

// A limit of 1 stops at the first listing; a limit of 0, or a search with
// no field filled, ends at once with both lists empty, whatever the owner
// had.
TEST_F(SearchEngineSearch, LimitsAndEmptyForms)
{
    writefamily(business);
    powerup();
    const std::vector<listing_t> rows = rowsof(business, listings);
    const auto names = indexof(rows, lstgen::f_name);
    const limitcase_s cases[] = {
        {"a limit of 1", formof({{"name", "."}}), 1, 1},
        {"a limit of 0", formof({{"name", "."}}), 0, 0},
        {"no field filled", formof({{"name", " \t"}, {"city", ""}}), searchengine_t::nolimit, 0},
        {"all of them", formof({{"name", "."}}), searchengine_t::nolimit, rows.size()},
    };
    for (const limitcase_s& c : cases) {
        SCOPED_TRACE(c.why);
        searchengine_t engine;
        owner_t owner;
        owner.lists.current.appendval(rvalue_t(text("OLD#1"))).appendval(rvalue_t(rowrecord(rows[0], business)));
        owner.lists.base = owner.lists.current;
        prepare(engine, owner, business);
        setsearch(engine, c.form, c.limit);
        const resultset_t back = run(engine, owner);
        const std::vector<std::string> keys = keysof(back.current);
        ASSERT_EQ(keys.size(), c.expected);
        EXPECT_EQ(keysof(back.base), keys);
        if (!keys.empty()) {
            EXPECT_EQ(keys[0], names.begin()->second[0]->key()) << "the walk's first";
        }
    }
}

// A listing stored as a text of three fields, read after one of seventeen
// under the same name, gives a record whose other elements are a fresh
// record's.
TEST_F(SearchEngineSearch, EveryListingMakesAFreshRecord)
{
    writefamily(business);
    const std::vector<listing_t> rows = rowsof(business, listings);
    const auto names = indexof(rows, lstgen::f_name);
    const auto shared = std::find_if(names.begin(), names.end(), [](const auto& n) {
        return n.second.size() >= 2 && !n.second[0]->fields[lstgen::f_city].empty();
    });
    ASSERT_NE(shared, names.end()) << "no name with two listings";
    const std::string name = shared->first;
    const listing_t& full = *shared->second[0];
    const std::string shortkey = shared->second[1]->key();
    const std::string threefields = name + std::string(1, '\0') + "12" + std::string(1, '\0') + "ELM ST";
    ASSERT_TRUE(edittable(workspace(business), business.tablebase() + "data", [&](brm::table_t& t) {
        const string_t key = brm::text(shortkey), value = brm::text(threefields);
        return t.insert(rvalue_t(key), rvalue_t(value), true);
    }));
    powerup();

    const resultset_t back = search(business, formof({{"name", "^" + name + "$"}}));
    ASSERT_GE(back.current.getcount(), 4u);
    EXPECT_EQ(keysof(back.current)[0], full.key());
    EXPECT_EQ(keysof(back.current)[1], shortkey);
    EXPECT_EQ(bytesof(recordat(back.current, 1)), bytesof(rowrecord(full, business)));
    brm::tuple_t fresh = dirdb::inittuple();
    fresh.seteltat(1, rvalue_t(text(name)));
    fresh.seteltat(4, rvalue_t(text("12")));
    fresh.seteltat(5, rvalue_t(text("ELM ST")));
    EXPECT_EQ(bytesof(recordat(back.current, 3)), bytesof(fresh));
}

// Twenty listings of the family, with flags, marks, baskets and local
// numbers of the test's choosing, handed over as the owner's lists.
class SearchEngineFilter : public ::testing::Test {
protected:
    void SetUp() override
    {
        rows = rowsof(business, 20);
        for (size_t i = 0; i < rows.size(); ++i) {
            const xword_t flags = i == 7 ? 0x1A : (i % 3 == 0 ? 0x1 : 0) | (i % 5 == 0 ? 0x10000 : 0);
            char hex[16];
            std::snprintf(hex, sizeof hex, "%X", unsigned(flags));
            rows[i].fields[lstgen::f_flags] = hex;
        }
        // Listing 4 has listing 0's name, under another number.
        rows[4].fields[lstgen::f_name] = rows[0].fields[lstgen::f_name];
        for (const listing_t& l : rows)
            owner.lists.current.appendval(rvalue_t(text(l.key()))).appendval(rvalue_t(rowrecord(l, business)));
        owner.lists.base = owner.lists.current;
        const xword_t from = 2, to = 6;
        ASSERT_TRUE(owner.lists.lookup.createmap(brm::so_ascending, brm::sq_single, 0));
        ASSERT_TRUE(owner.lists.lookup.insert(rvalue_t(&from, brm::tid_xword), rvalue_t(&to, brm::tid_xword), false));
        owner.lists.resume = 9;
        owner.local = {rows[2].fields[lstgen::f_phone], rows[11].fields[lstgen::f_phone]};
        owner.blocked = {rows[4].key(), rows[13].key()};
        owner.invalid = {rows[8].key()};
    }

    resultset_t filter(const brm::cgienv_t& form)
    {
        searchengine_t engine;
        engine.setcallback(&owner);
        engine.setlistid(text(business.province), text(business.community), text(business.npa),
                         text(business.category));
        brm::asthread([&] {
            engine.setfilter(form);
            EXPECT_TRUE(engine.control(brm::ctl_start, false));
        });
        const std::optional<resultset_t> back = owner.awaitback();
        EXPECT_TRUE(back.has_value());
        EXPECT_TRUE(engine.join());
        return back.value_or(resultset_t());
    }
    std::vector<std::string> keysat(const std::vector<size_t>& which) const
    {
        std::vector<std::string> keys;
        for (const size_t i : which)
            keys.push_back(rows[i].key());
        return keys;
    }

    std::vector<listing_t> rows;
    owner_t owner;
};

struct filtercase_s {
    const char* why;
    std::vector<std::pair<std::string, std::string>> form;
    std::vector<size_t> kept;
    bool refuse = false;
};

std::vector<size_t> range(size_t from, size_t to)
{
    std::vector<size_t> out;
    for (size_t i = from; i < to; ++i)
        out.push_back(i);
    return out;
}

// Each filter keeps its listings in the base list's order; the lookup map
// sends each kept listing's position back to its position in the base
// list, and the resume index is -1.
TEST_F(SearchEngineFilter, FieldsAndCodes)
{
    const std::string city = rows[0].fields[lstgen::f_city];
    std::vector<size_t> incity;
    for (size_t i = 0; i < rows.size(); ++i)
        if (contains(rows[i].fields[lstgen::f_city], city))
            incity.push_back(i);
    ASSERT_LT(incity.size(), rows.size());
    std::vector<size_t> localones;
    for (size_t i = 0; i < rows.size(); ++i)
        if (owner.local.count(rows[i].fields[lstgen::f_phone]))
            localones.push_back(i);
    std::vector<size_t> notblocked = range(0, 20);
    notblocked.erase(notblocked.begin() + 13);
    notblocked.erase(notblocked.begin() + 4);

    const std::vector<filtercase_s> cases = {
        {"a text element, case folded", {{"field", "6"}, {"value", lower(city)}}, incity},
        {"matched as typed", {{"field", "6"}, {"value", lower(city)}, {"regexp", ""}}, {}},
        {"the flags in decimal", {{"field", "0"}, {"value", "65536"}}, {5, 10}},
        {"the field trimmed", {{"field", " 6\t"}, {"value", " " + city + "\xA0"}}, incity},
        {"an element that is no text, number, flag or date", {{"field", "28"}, {"value", ""}}, {}},
        {"the flags as hexadecimal", {{"field", "98"}, {"value", "1a"}}, {7}},
        {"the listing key", {{"field", "99"}, {"value", lower(rows[16].key())}}, {16}},
        {"flag bit 1 set", {{"field", "100"}, {"value", "1"}}, {0, 3, 6, 9, 12, 15, 18}},
        {"flag bit 1 clear", {{"field", "100"}, {"value", "0"}}, {1, 2, 4, 5, 7, 8, 10, 11, 13, 14, 16, 17, 19}},
        {"marked", {{"field", "101"}, {"value", "1"}}, {0, 5, 10, 15}},
        {"a local number", {{"field", "200"}, {"value", "1"}}, localones},
        {"blocked", {{"field", "201"}, {"value", "1"}}, {4, 13}},
        {"not blocked", {{"field", "201"}, {"value", "1"}, {"mismatch", ""}}, notblocked},
        {"invalid", {{"field", "202"}, {"value", "1"}}, {8}},
        {"refused: in the basket", {{"field", "201"}, {"value", "1"}}, range(0, 20), true},
        {"refused: not local", {{"field", "200"}, {"value", "1"}}, {}, true},
        {"pages 2 to 3", {{"field", "300"}, {"value", "2-3"}}, range(5, 15)},
        {"page 4", {{"field", "300"}, {"value", "4"}}, range(15, 20)},
        {"pages 0 to 0: all", {{"field", "300"}, {"value", "0-0"}}, range(0, 20)},
        {"page 0: none", {{"field", "300"}, {"value", "0"}}, {}},
        {"no such code", {{"field", "150"}, {"value", "1"}}, {}},
    };
    for (const filtercase_s& c : cases) {
        SCOPED_TRACE(c.why);
        owner.refuse = c.refuse;
        const resultset_t back = filter(formof(c.form));
        EXPECT_EQ(keysof(back.current), keysat(c.kept));
        EXPECT_EQ(back.base.getcount(), 40u) << "the base list stays";
        EXPECT_EQ(back.resume, -1);
        EXPECT_EQ(back.lookup.getkeycount(), c.kept.size());
        for (xword_t j = 0; j < c.kept.size(); ++j) {
            const xword_t at = 2 * j;
            brm::union_t from;
            ASSERT_TRUE(back.lookup.findfirst(rvalue_t(&at, brm::tid_xword), from).isnotnil());
            EXPECT_EQ(*static_cast<const xword_t*>(from.getvalue().getdata()), 2 * c.kept[j]) << "position " << at;
            EXPECT_EQ(bytesof(recordat(back.current, at + 1)), bytesof(recordat(owner.lists.base, 2 * c.kept[j] + 1)));
        }
    }
}

struct locatecase_s {
    const char* start;
    xint_t resume;
};

// A locate finds the first match from its start position on and leaves the
// lists and the lookup map as they were.
TEST_F(SearchEngineFilter, LocateFromAPosition)
{
    const std::string name = "^" + rows[0].fields[lstgen::f_name] + "$";
    const locatecase_s cases[] = {{"0", 0}, {"4", 8}, {"10", -1}};
    for (const locatecase_s& c : cases) {
        SCOPED_TRACE(c.start);
        const resultset_t back =
            filter(formof({{"field", "1"}, {"value", name}, {"idxno", c.start}, {"locate", ""}}));
        EXPECT_EQ(back.resume, c.resume);
        EXPECT_EQ(keysof(back.current), keysof(owner.lists.current));
        EXPECT_EQ(keysof(back.base), keysof(owner.lists.base));
        const xword_t from = 2;
        brm::union_t to;
        EXPECT_EQ(back.lookup.getkeycount(), 1u);
        ASSERT_TRUE(back.lookup.findfirst(rvalue_t(&from, brm::tid_xword), to).isnotnil());
        EXPECT_EQ(*static_cast<const xword_t*>(to.getvalue().getdata()), 6u);
    }
}

// A family served by the listings server, the client connected to it, and
// the listings of its first name key.
class SearchEngineThreads : public SearchEngineTest {
protected:
    // The number of name keys.
    size_t served()
    {
        writefamily(business, 200);
        startserver(business);
        powerup(true);
        const std::vector<listing_t> rows = rowsof(business, 200);
        const auto names = indexof(rows, lstgen::f_name);
        for (const listing_t* l : names.begin()->second)
            firstkey.push_back(l->key());
        return names.size();
    }

    std::vector<std::string> firstkey;
};

struct progress_s {
    xword_t found = 0;
    xword_t percent = 0;
    std::string status;
};

// The progress as another thread reads it.
progress_s progressof(searchengine_t& engine)
{
    progress_s p;
    brm::fnthread_t reader([&] {
        string_t status;
        EXPECT_TRUE(engine.getprogress(p.found, p.percent, status));
        p.status = plain(status);
    });
    EXPECT_TRUE(reader.execute());
    EXPECT_TRUE(reader.join());
    return p;
}

// The listings server holds the reply that a step waits for, so the test
// knows which step is under way: a second thread reads the progress while
// the first search step is held, at once, as the steps before it left it;
// a pause asked meanwhile takes effect after the held step (with every
// listing of its key), a resume runs the next step, and a stop asked while
// that one is held ends the run before that key's listings; what was found
// is handed back.
TEST_F(SearchEngineThreads, ProgressPauseResumeAndStop)
{
    const size_t names = served();
    const std::string searching =
        "Searching for records. You can stop and try a different query if this one is taking too long ...";
    const dirdb::rdbtest::rdbfault_t hold = {dirdb::rdbtest::rf_hold, dirdb::rdb_dnldata, 0, 0};

    searchengine_t engine;
    owner_t owner;
    prepare(engine, owner, business);
    setsearch(engine, formof({{"name", "."}}));
    server->setfault(hold);
    brm::asthread([&] {
        ASSERT_TRUE(engine.control(brm::ctl_start, false));
        ASSERT_TRUE(server->awaitheld(60000)) << "the first key's listings";
        std::promise<progress_s> read;
        std::future<progress_s> during = read.get_future();
        brm::fnthread_t reader([&] { read.set_value(progressof(engine)); });
        ASSERT_TRUE(reader.execute());
        const bool atonce = during.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        EXPECT_TRUE(atonce) << "the progress waited for the step under way";
        ASSERT_TRUE(engine.control(brm::ctl_pause, true));
        server->release();
        ASSERT_TRUE(reader.join());
        const progress_s before = during.get();
        EXPECT_EQ(before.found, 0u) << "read before the held step was done";
        EXPECT_EQ(before.status, searching);

        ASSERT_TRUE(engine.awaitack(brm::ms(60000)));
        const progress_s paused = progressof(engine);
        EXPECT_EQ(paused.found, firstkey.size());
        EXPECT_EQ(paused.percent, 0u);
        EXPECT_EQ(progressof(engine).found, paused.found) << "no step while paused";

        server->setfault(hold);
        ASSERT_TRUE(engine.control(brm::ctl_resume, false));
        ASSERT_TRUE(server->awaitheld(60000)) << "the second key's listings";
        ASSERT_TRUE(engine.control(brm::ctl_stop, true));
        server->release();
    });
    const std::optional<resultset_t> back = owner.awaitback();
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(engine.join());
    EXPECT_EQ(keysof(back->current), firstkey);
    EXPECT_EQ(keysof(back->base), firstkey);
    const progress_s last = progressof(engine);
    EXPECT_EQ(last.found, firstkey.size());
    EXPECT_EQ(last.percent, xword_t(100.0 / names));
    EXPECT_FALSE(engine.wasunanswered());
}

// A server that never answers the step after the first key's listings: the
// call gives up at the version query's ten seconds, not at the read
// time-out, and the run ends there (rather than going on with the local
// listings, as the client then answers) with what it had found, saying that
// the server did not answer.
TEST_F(SearchEngineThreads, AServerThatStopsAnsweringEndsTheRunKeepingWhatWasFound)
{
    served();
    brm::asthread([] { dirdb::rdbclient_t::getrdbc().setrtimeo(brm::ms(120000)); });
    server->setfault({dirdb::rdbtest::rf_hold, dirdb::rdb_keysucc, 0, 0});
    searchengine_t engine;
    owner_t owner;
    prepare(engine, owner, business);
    setsearch(engine, formof({{"name", "."}}));
    brm::asthread([&] { ASSERT_TRUE(engine.control(brm::ctl_start, false)); });
    ASSERT_TRUE(server->awaitheld(60000)) << "the step after the first key's listings";
    const auto held = std::chrono::steady_clock::now();
    const std::optional<resultset_t> back = owner.awaitback();
    const auto took = std::chrono::steady_clock::now() - held;
    server->release();
    EXPECT_TRUE(engine.join());
    ASSERT_TRUE(back.has_value());
    EXPECT_LT(took, std::chrono::seconds(15)) << "the call waited longer than the version query";
    EXPECT_EQ(keysof(back->current), firstkey);
    EXPECT_EQ(keysof(back->base), firstkey);
    EXPECT_TRUE(engine.wasunanswered());
    const progress_s last = progressof(engine);
    EXPECT_EQ(last.found, firstkey.size());
    EXPECT_EQ(last.status, "The listings server did not answer: the search ended with the listings found until then.");
}

// An error that the listings client raises inside a step (a reply one
// element short) ends the run; the listings found before it in that step
// are handed back.
TEST_F(SearchEngineThreads, ClientErrorEndsTheRunKeepingWhatWasFound)
{
    served();

    server->setfault({dirdb::rdbtest::rf_shortreply, dirdb::rdb_keysucc, 0, 0});
    const resultset_t back = search(business, formof({{"name", "."}}));
    EXPECT_EQ(keysof(back.current), firstkey);
    EXPECT_EQ(keysof(back.base), firstkey);
    const std::vector<dirdb::rdbtest::rdbcall_t> calls = server->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().op, xword_t(dirdb::rdb_keysucc)) << "nothing after the faulty call";
}

} // namespace
} // namespace tolvane
