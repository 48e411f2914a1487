// Tests of the listings generator: the row source (its exchanges held to
// the shipped zone index, determinism, the forms of the fields), the
// conversion of a listing text into the record tuple, workspaces written
// and dumped (golden dump, equal runs, the zipped form, the key, the tuple
// share, the tables' records), the small set made in the build tree, and
// the generated workspaces through the listings engine.
#include "lstsearch.h"
#include "lstwks.h"

#include "brumel/io/adtbuf.zpr.h"
#include "brumel/io/adtcfg.h"
#include "libdirdb/dbacfg.h"
#include "brumel/db/poddbs.db.h"
#include "libdirdb/dbahlp.h"
#include "support/common.h"
#include "support/diskfile.h"
#include "support/sitedepot.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace lstgen {

namespace {

using brm::string_t;
using brm::xword_t;

std::string readfile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> out(1);
    for (char c : text) {
        if (c == '\0')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

bool isupper(const std::string& s)
{
    string_t t = brm::text(s);
    dirdb::changecase(t, false);
    return brm::plain(t) == s;
}

std::string strelt(const brm::tuple_t& t, xword_t i)
{
    if (t.gettypeof(i) != brm::tid_string)
        return "<not a string>";
    return brm::plain(*static_cast<const string_t*>(t.geteltat(i).getdata()));
}

xword_t wordelt(const brm::tuple_t& t, xword_t i) { return *static_cast<const xword_t*>(t.geteltat(i).getdata()); }

// Where the record tuple keeps each field of a listing text: full name,
// house number, street, suite, city, postal code, province, phone, flags,
// fax, cell, web page, e-mail, contact, comment, source, occupation.
constexpr std::array<xword_t, nfields> slotof = {1, 4, 5, 3, 6, 8, 7, 10, 0, 11, 12, 13, 14, 2, 17, 21, 16};

// The record tuple of a listing, each field checked where it belongs.
void expecttuple(const brm::tuple_t& t, const listing_t& l, const std::string& community)
{
    ASSERT_EQ(t.getcount(), 29u);
    for (size_t f = 0; f < nfields; ++f) {
        if (f == f_flags)
            EXPECT_EQ(wordelt(t, slotof[f]), dirdb::str2hex(brm::text(l.fields[f]))) << l.key();
        else if (f == f_source && l.fields[f].empty())
            EXPECT_EQ(strelt(t, slotof[f]), community) << l.key();
        else
            EXPECT_EQ(strelt(t, slotof[f]), l.fields[f]) << l.key() << " field " << f;
    }
}

} // namespace

// Every exchange the listings use is one of the shipped zone's, with its
// town, and every default family has exchanges.
TEST(ListingRows, ExchangesAreTheZones)
{
    std::string index = readfile(std::string(BRM_SOURCE_DIR) + "/tools/zone.index/npa.cfg");
    std::erase(index, '\r');
    ASSERT_FALSE(index.empty());
    for (const exchange_t& e : exchanges()) {
        const size_t section = index.find(std::string("section ") + e.npa + "\n");
        ASSERT_NE(section, std::string::npos) << e.npa;
        const size_t end = index.find("\n}", section);
        const size_t entry = index.find(std::string("entry ") + e.nxx + "\n", section);
        ASSERT_LT(entry, end) << e.npa << e.nxx;
        const size_t exch = index.find("&exch=", entry);
        EXPECT_EQ(index.substr(exch + 6, index.find('\n', exch) - exch - 6), e.city) << e.npa << e.nxx;
    }
    for (const family_t& f : defaultfamilies()) {
        family_t parsed;
        EXPECT_TRUE(parsefamily(f.province + "/" + f.community + "/" + f.npa + "/" + f.category, parsed));
        EXPECT_EQ(parsed.wksname(), f.wksname());
    }
}

// Family texts: names, the bad forms refused.
TEST(ListingRows, FamilyTexts)
{
    family_t f;
    ASSERT_TRUE(parsefamily("on/ottawa/613/bus", f));
    EXPECT_EQ(f.wksname(), "on.ott613bus");
    EXPECT_EQ(f.tablebase(), "613bus");
    ASSERT_TRUE(parsefamily("on/on/905/bus", f));
    EXPECT_EQ(f.wksname(), "on.on905bus");
    EXPECT_EQ(tablenames(f), (std::vector<std::string>{"905busdata", "905busname", "905busstreet", "905buscity",
                                                       "905buspcode", "905busphone", "905busoccup"}));
    for (const char* bad : {"on/on/905", "on/on/905/bus/x", "on//905/bus", "on/on/999/bus", "on/on/905/shop", ""})
        EXPECT_FALSE(parsefamily(bad, f)) << bad;
}

// One seed gives the same listings in the same order; another seed and
// another family give others.
TEST(ListingRows, Deterministic)
{
    const family_t f = defaultfamilies()[0];
    auto take = [](const family_t& fam, uint64_t seed) {
        rowsource_t rows(fam, seed);
        std::vector<std::string> out;
        for (int i = 0; i < 300; ++i)
            out.push_back(rows.next().text());
        return out;
    };
    const std::vector<std::string> a = take(f, 42);
    EXPECT_EQ(take(f, 42), a);
    EXPECT_NE(take(f, 43), a);
    family_t g = f;
    g.community = "other";
    EXPECT_NE(take(g, 42), a);
}

// The fields of every default family have their forms: upper case where a
// search compares them, ten-digit numbers of the family's exchanges,
// Canadian postal codes with the area's letter, unique keys, repeated
// names with other numbers, occupations only for businesses, example
// domains.
TEST(ListingRows, FieldForms)
{
    const std::regex postal("[A-Z][0-9][A-Z] [0-9][A-Z][0-9]");
    const std::regex hex("[0-9A-F]+");
    const std::regex web("www\\.[a-z0-9-]+\\.example\\.com");
    const std::regex mail("[a-z0-9.-]+@([a-z0-9-]+\\.)?example\\.(com|org|net)");
    for (const family_t& fam : defaultfamilies()) {
        SCOPED_TRACE(fam.wksname());
        rowsource_t rows(fam, 5);
        std::set<std::string> keys;
        std::map<std::string, std::set<std::string>> numbers;
        size_t emptystreets = 0, webs = 0, mails = 0;
        for (int i = 0; i < 2000; ++i) {
            const listing_t l = rows.next();
            const auto& f = l.fields;
            EXPECT_EQ(split(l.text()).size(), size_t(nfields));
            EXPECT_TRUE(keys.insert(l.key()).second) << l.key();
            numbers[f[f_name]].insert(f[f_phone]);
            for (field_t k : {f_name, f_street, f_city, f_pcode, f_occup})
                EXPECT_TRUE(isupper(f[k])) << f[k];
            ASSERT_EQ(f[f_phone].size(), 10u);
            EXPECT_EQ(f[f_phone].find_first_not_of("0123456789"), std::string::npos);
            const exchange_t* ex = nullptr;
            for (const exchange_t& e : exchanges())
                if (f[f_phone].substr(0, 3) == e.npa && f[f_phone].substr(3, 3) == e.nxx)
                    ex = &e;
            ASSERT_NE(ex, nullptr) << f[f_phone];
            EXPECT_EQ(ex->npa, fam.npa);
            EXPECT_EQ(f[f_city], ex->city);
            if (!f[f_pcode].empty()) {
                EXPECT_TRUE(std::regex_match(f[f_pcode], postal)) << f[f_pcode];
                EXPECT_EQ(f[f_pcode][0], ex->postal);
            }
            EXPECT_EQ(f[f_province], fam.province == "qc" ? "QC" : "ON");
            EXPECT_TRUE(std::regex_match(f[f_flags], hex)) << f[f_flags];
            EXPECT_EQ(f[f_occup].empty(), fam.ispeople());
            emptystreets += f[f_street].empty();
            if (!f[f_web].empty()) {
                ++webs;
                EXPECT_TRUE(std::regex_match(f[f_web], web)) << f[f_web];
            }
            if (!f[f_email].empty()) {
                ++mails;
                EXPECT_TRUE(std::regex_match(f[f_email], mail)) << f[f_email];
            }
        }
        size_t repeated = 0;
        for (const auto& [name, nums] : numbers)
            repeated += nums.size() > 1;
        EXPECT_GT(repeated, 50u) << "names with several numbers";
        EXPECT_GT(emptystreets, 0u) << "some listings leave a field empty";
        EXPECT_LT(emptystreets, 200u);
        EXPECT_GT(mails, 0u);
        EXPECT_EQ(webs == 0, fam.ispeople());
    }
}

// A listing text fills the tuple element of each field; the flags are read
// as hexadecimal, an empty source becomes the community, fields after the
// seventeenth are ignored, absent fields leave their elements, and wider
// text is narrowed.
TEST(ListingRows, TextToTuple)
{
    listing_t l;
    for (size_t f = 0; f < nfields; ++f)
        l.fields[f] = "F" + std::to_string(f);
    l.fields[f_flags] = "1A";
    brm::tuple_t t = dirdb::inittuple();
    text2tuple(brm::text(l.text() + std::string("\0EXTRA", 6)), brm::text("ottawa"), t);
    expecttuple(t, l, "ottawa");
    for (xword_t e : {9u, 15u, 18u, 19u, 22u, 24u, 26u})
        EXPECT_EQ(strelt(t, e), "") << "element " << e << " is no field's";

    l.fields[f_source].clear();
    brm::tuple_t u = dirdb::inittuple();
    text2tuple(brm::text(l.text()), brm::text("ottawa"), u);
    expecttuple(u, l, "ottawa");

    // Three fields only: the elements of the others keep what they held.
    text2tuple(brm::text(std::string("NEW\0001\0ELM ST", 12)), brm::text("ottawa"), u);
    EXPECT_EQ(strelt(u, 1), "NEW");
    EXPECT_EQ(strelt(u, 4), "1");
    EXPECT_EQ(strelt(u, 5), "ELM ST");
    EXPECT_EQ(strelt(u, 3), "F3");
    EXPECT_EQ(strelt(u, 16), "F16");

    // Two-byte text is stored as one-byte text.
    const char16_t wide[] = {u'A', 0, u'\u00C9', 0, u'B'};
    string_t w(brm::strhdl_t(wide, 2, sizeof wide));
    text2tuple(w, brm::text("ottawa"), u);
    EXPECT_EQ(strelt(u, 1), "A");
    EXPECT_EQ(strelt(u, 4), "\xC9");
    EXPECT_EQ(static_cast<const string_t*>(u.geteltat(4).getdata())->getwidth(), 1u);
    EXPECT_EQ(strelt(u, 5), "B");
}

class ListingWorkspace : public brm::DiskFileTest {
protected:
    brm::path_t folder(const std::string& rel)
    {
        return brm::path_t(brm::text("C:" + dir.at(rel)), true);
    }
    brm::file_t wks(const std::string& rel, const family_t& f, const char* ext = ".dbx")
    {
        return fileat(rel + "/" + f.wksname() + ext);
    }
    std::string dump(const brm::file_t& file, xword_t limit = 0xFFFFFFFFu, const std::string& key = "dunfrip")
    {
        std::string out;
        EXPECT_TRUE(dumpworkspace(file, key, limit, out));
        return out;
    }
    // The default key's database of a written workspace, opened read-only.
    void opendb(const brm::file_t& file)
    {
        ws = brm::workspace_t(fs, file, 0);
        ASSERT_TRUE(ws->open(false, 3));
        db = brm::dbase_t(ws, brm::text("veskdb"), brm::text("dunfrip"));
        ASSERT_TRUE(db->open(readinfo()));
    }
    static brm::tableoinfo_t readinfo()
    {
        brm::tableoinfo_t oi;
        oi.dbaseid = 10;
        oi.bufct = 5;
        oi.sharemode = 3;
        return oi;
    }
    brm::workspace_p ws;
    brm::dbase_p db;
};

// The first entries of each table of a 50-listing family, as the golden
// file holds them.
TEST_F(ListingWorkspace, GoldenDump)
{
    family_t f;
    ASSERT_TRUE(parsefamily("on/on/905/bus", f));
    ASSERT_TRUE(writefamily(folder("g"), f, 20070101, 50, options_t()));
    const std::string golden = readfile(std::string(BRM_SOURCE_DIR) + "/tests/tools/listings.golden");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(dump(wks("g", f), 3), golden);
}

// Two runs with one seed dump equal, in every family form; the zipped form
// leaves only the ".dba", which unzips to a workspace that dumps equal; a
// wrong key opens nothing.
TEST_F(ListingWorkspace, RunsZipAndKey)
{
    family_t f;
    ASSERT_TRUE(parsefamily("on/toronto/416/peo", f));
    ASSERT_TRUE(writefamily(folder("a"), f, 9, 120, options_t()));
    ASSERT_TRUE(writefamily(folder("b"), f, 9, 120, options_t()));
    const std::string first = dump(wks("a", f));
    EXPECT_EQ(dump(wks("b", f)), first);
    EXPECT_NE(first.find("table 416peooccup keys 0\n"), std::string::npos);
    options_t tuples;
    tuples.tuples = true;
    ASSERT_TRUE(writefamily(folder("ta"), f, 9, 120, tuples));
    ASSERT_TRUE(writefamily(folder("tb"), f, 9, 120, tuples));
    const std::string withtuples = dump(wks("ta", f));
    EXPECT_EQ(dump(wks("tb", f)), withtuples);
    EXPECT_NE(withtuples, first);
    ASSERT_TRUE(writefamily(folder("c"), f, 10, 120, options_t()));
    EXPECT_NE(dump(wks("c", f)), first) << "another seed";

    options_t zipped;
    zipped.zip = true;
    ASSERT_TRUE(writefamily(folder("z"), f, 9, 120, zipped));
    EXPECT_FALSE(fs.doesexist(wks("z", f)));
    ASSERT_TRUE(fs.doesexist(wks("z", f, ".dba")));
    brm::zipper_t zipper;
    ASSERT_TRUE(fs.create(folder("u"), false));
    ASSERT_TRUE(zipper.unzip(wks("z", f, ".dba"), wks("u", f)));
    EXPECT_EQ(dump(wks("u", f)), first);

    std::string out;
    EXPECT_FALSE(dumpworkspace(wks("a", f), "another", 3, out));
    EXPECT_EQ(out, "");
}

// The tables carry the designed records, the data table holds every
// listing under its key (every fourth as its record tuple with the tuple
// share), and the index values are the data keys in generation order.
TEST_F(ListingWorkspace, TablesAndTupleShare)
{
    family_t f;
    ASSERT_TRUE(parsefamily("on/ottawa/613/bus", f));
    options_t options;
    options.tuples = true;
    ASSERT_TRUE(writefamily(folder("t"), f, 3, 200, options));
    ASSERT_NO_FATAL_FAILURE(opendb(wks("t", f)));
    EXPECT_EQ(db->getdbaseid(), 10u);

    std::vector<listing_t> made;
    rowsource_t rows(f, 3);
    for (int i = 0; i < 200; ++i)
        made.push_back(rows.next());

    const std::vector<std::string> names = tablenames(f);
    for (size_t i = 0; i < names.size(); ++i) {
        brm::table_t t(brm::text(names[i]), db);
        ASSERT_TRUE(t.opentable(readinfo())) << names[i];
        EXPECT_EQ(t.getrank(), 207u) << names[i];
        EXPECT_TRUE(t.isincr()) << names[i];
        EXPECT_EQ(unsigned(t.getseqorder()), i == 0 ? 0u : 2u) << names[i];
        if (i != 0) {
            t.closetable();
            continue;
        }
        EXPECT_EQ(t.getkeycount(), 200u);
        for (size_t n = 0; n < made.size(); ++n) {
            brm::union_t v;
            const string_t key = brm::text(made[n].key());
            ASSERT_TRUE(t.findfirst(brm::rvalue_t(&key, brm::tid_string), v).isnotnil()) << made[n].key();
            if (n % 4 == 3) {
                ASSERT_EQ(v.gettypeid(), brm::tid_tuple) << n;
                expecttuple(*static_cast<const brm::tuple_t*>(v.getvalue().getdata()), made[n], "ottawa");
            } else {
                ASSERT_EQ(v.gettypeid(), brm::tid_string) << n;
                EXPECT_EQ(brm::plain(*static_cast<const string_t*>(v.getvalue().getdata())), made[n].text());
            }
        }
        t.closetable();
    }
}

// The small set in the build tree: every default family holds the
// listings the row source makes, each index holds exactly the listings
// with that field, under the field's text, in generation order.
class ListingSmallSet : public ListingWorkspace {};

TEST_F(ListingSmallSet, MatchesTheRowSource)
{
    const brm::path_t data(brm::text(std::string("C:") + BRM_LISTINGS_DIR), true);
    const brm::tableoinfo_t oi = readinfo();
    for (const family_t& f : defaultfamilies()) {
        SCOPED_TRACE(f.wksname());
        std::map<std::string, size_t> order;
        std::vector<listing_t> made;
        rowsource_t rows(f, BRM_LISTINGS_SEED);
        for (int i = 0; i < BRM_LISTINGS_SMALL; ++i) {
            made.push_back(rows.next());
            order[made.back().key()] = made.size() - 1;
        }
        ASSERT_NO_FATAL_FAILURE(opendb(brm::file_t(data, brm::text(f.wksname() + ".dbx"))));

        const std::vector<std::string> names = tablenames(f);
        brm::table_t datatable(brm::text(names[0]), db);
        ASSERT_TRUE(datatable.opentable(oi));
        EXPECT_EQ(datatable.getkeycount(), xword_t(BRM_LISTINGS_SMALL));
        brm::union_t k, v;
        size_t seen = 0;
        for (brm::pospos_t at = datatable.movefirst(k, v); at.isnotnil(); at = datatable.movenext(at, k, v), ++seen) {
            const std::string key = brm::plain(*static_cast<const string_t*>(k.getvalue().getdata()));
            ASSERT_EQ(order.count(key), 1u) << key;
            EXPECT_EQ(brm::plain(*static_cast<const string_t*>(v.getvalue().getdata())), made[order[key]].text());
        }
        EXPECT_EQ(seen, made.size());

        for (size_t i = 0; i < indexes.size(); ++i) {
            brm::table_t t(brm::text(names[i + 1]), db);
            ASSERT_TRUE(t.opentable(oi)) << names[i + 1];
            size_t values = 0, withfield = 0;
            for (const listing_t& l : made)
                withfield += !l.fields[indexes[i].field].empty();
            std::string lastkey;
            size_t lastpos = 0;
            for (brm::pospos_t at = t.movefirst(k, v); at.isnotnil(); at = t.movenext(at, k, v), ++values) {
                const std::string key = brm::plain(*static_cast<const string_t*>(k.getvalue().getdata()));
                const std::string lkey = brm::plain(*static_cast<const string_t*>(v.getvalue().getdata()));
                // The data table holds exactly the made keys (above).
                ASSERT_EQ(order.count(lkey), 1u) << lkey << " is no data key";
                const size_t pos = order[lkey];
                EXPECT_EQ(made[pos].fields[indexes[i].field], key) << names[i + 1];
                if (key == lastkey) {
                    EXPECT_GT(pos, lastpos) << "values in generation order under " << key;
                }
                lastkey = key;
                lastpos = pos;
            }
            EXPECT_EQ(values, withfield) << names[i + 1];
            t.closetable();
        }
        datatable.closetable();
    }
}

} // namespace lstgen

namespace lstgen {

// The listings engine over the generated workspaces: the settings name the
// folders, the web server on this machine (so nothing is written) and the
// database key.
class ListingEngine : public ListingWorkspace {
protected:
    void TearDown() override
    {
        brm::asthread([] { dirdb::initglobals(); });
        ListingWorkspace::TearDown();
    }
    void configure(const std::string& dba, const std::string& dbx, const std::string& key)
    {
        dir.write("tolvane.cfg", "section main\r\n{\r\n   entry path\r\n   {\r\n      dba=C:" + dba + "&dbx=C:" + dbx +
                                     "&dbkey=" + key + "\r\n   }\r\n   entry http\r\n   {\r\n      host=127.0.0.1&port=8080\r\n   }\r\n" +
                                     brm::siteentry("tolvane.web") + "}\r\n");
        brm::asthread([&] {
            dirdb::initglobals();
            const brm::path_t home(brm::text("C:" + dir.root()), true);
            dirdb::sethomehook(home);
            if (!std::filesystem::exists(dir.at("tolvane.web"))) {
                ASSERT_TRUE(brm::makesitedepot(home, "tolvane.web", brm::path_t(home, brm::text("site"))));
            }
        });
    }
    // f on a powered-up engine on a framework thread.
    void onengine(const std::function<void(dirdb::dbadbs_t&)>& f)
    {
        brm::asthread([&] {
            brm::config_t cfg;
            cfg.reset();
            ASSERT_TRUE(cfg.loadfrom(fileat("tolvane.cfg")));
            dirdb::dbadbs_t e;
            ASSERT_TRUE(e.powerup(cfg));
            ASSERT_FALSE(e.permitwrite());
            f(e);
            e.shutdown();
        });
    }
    static dirdb::listid_t listid(const family_t& f)
    {
        return dirdb::listid_t(brm::text(f.province), brm::text(f.community), brm::text(f.npa), brm::text(f.category));
    }
};

// The small set opens through the engine with the default key, every data
// table holding the listings made, and not with another key.
TEST_F(ListingEngine, SmallSetOpensWithItsKey)
{
    dir.mkdir("dbx");
    for (const char* key : {"dunfrip", "another"}) {
        configure(BRM_LISTINGS_DIR, dir.at("dbx"), key);
        onengine([&](dirdb::dbadbs_t& e) {
            for (const family_t& f : defaultfamilies()) {
                brm::dbase_p db;
                const bool opens = std::string(key) == "dunfrip";
                EXPECT_EQ(e.getddbs(listid(f), brm::text("veskdb"), db), opens) << f.wksname() << " " << key;
                xword_t count = 0;
                const dirdb::dsetname_t data(listid(f), brm::text("veskdb"), brm::text(f.tablebase() + "data"));
                EXPECT_EQ(e.keycount(data, count), opens) << f.wksname();
                EXPECT_EQ(count, opens ? xword_t(BRM_LISTINGS_SMALL) : 0u) << f.wksname();
            }
        });
    }
    EXPECT_TRUE(dir.tree("dbx").empty()) << "nothing is unzipped or made";
}

// The zipped form is unzipped by the engine into its copy, which dumps as
// the plain form does.
TEST_F(ListingEngine, ZippedFormUnzipsToEqualDump)
{
    family_t f;
    ASSERT_TRUE(parsefamily("qc/gatineau/819/peo", f));
    options_t zipped;
    zipped.zip = true;
    zipped.tuples = true;
    ASSERT_TRUE(writefamily(folder("dba"), f, 11, 150, zipped));
    options_t plainform;
    plainform.tuples = true;
    ASSERT_TRUE(writefamily(folder("plain"), f, 11, 150, plainform));
    dir.mkdir("dbx");
    configure(dir.at("dba"), dir.at("dbx"), "dunfrip");
    onengine([&](dirdb::dbadbs_t& e) {
        brm::workspace_p ws;
        bool created = true;
        ASSERT_TRUE(e.getdwks(listid(f), ws, created));
        EXPECT_FALSE(created);
    });
    EXPECT_EQ(dump(wks("dbx", f)), dump(wks("plain", f)));
}

// Name-prefix pages through the engine on the small set: the listings
// whose names begin with the prefix, by name and then in generation order,
// five at most; none for a prefix no name begins with.
TEST_F(ListingEngine, NamePagesOnTheSmallSet)
{
    dir.mkdir("dbx");
    configure(BRM_LISTINGS_DIR, dir.at("dbx"), "dunfrip");
    for (const family_t& f : {defaultfamilies()[0], defaultfamilies()[3]}) {
        std::vector<listing_t> made;
        rowsource_t rows(f, BRM_LISTINGS_SEED);
        for (int i = 0; i < BRM_LISTINGS_SMALL; ++i)
            made.push_back(rows.next());
        std::vector<size_t> byname(made.size());
        for (size_t i = 0; i < byname.size(); ++i)
            byname[i] = i;
        std::stable_sort(byname.begin(), byname.end(),
                         [&](size_t a, size_t b) { return made[a].fields[f_name] < made[b].fields[f_name]; });
        const std::string first = made[0].fields[f_name];
        onengine([&](dirdb::dbadbs_t& e) {
            for (const std::string& prefix : {first.substr(0, 1), first.substr(0, 3), first, std::string("QQ")}) {
                std::vector<std::string> expected;
                for (size_t i : byname)
                    if (made[i].fields[f_name].compare(0, prefix.size(), prefix) == 0 && expected.size() < 5)
                        expected.push_back(made[i].key());
                std::vector<std::string> page;
                ASSERT_TRUE(namepage(e, f, prefix, 5, page)) << prefix;
                EXPECT_EQ(page, expected) << f.wksname() << " " << prefix;
                EXPECT_EQ(page.empty(), prefix == "QQ") << prefix;
            }
        });
    }
}

} // namespace lstgen
