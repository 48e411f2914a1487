// Tests of the zone database's lookups over a zone folder on disk read
// through a folder store: opening and closing, the index queries, the
// exchange lookups and calling-area lists, the information items, the cache
// and copies; a generated zone imported as an archive answering many
// lookups.
#include "brumel/tel/ctinpa.h"

#include "support/common.h"
#include "support/diskfile.h"
#include "support/plaintext.h"
#include "support/zonestore.h"
#include "zonegen.h"
#include "zoneimp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

namespace brm {

namespace {

// The builders are protected: the fixture reaches reindex through this.
class zonebuilder_t : public npazone_t {
public:
    using npazone_t::reindex;
};

// Builds the text of a one-section exchange file. info and npa are single lines that get their
// indent and line end here; lca and rlca are pasted in as they stand, so callers must pass whole
// indented lines ending in CRLF.
std::string xchgtext(const std::string& key, const std::string& info, const std::string& npa, const std::string& lca,
                     const std::string& rlca)
{
    std::string s = "section " + key + "\r\n{\r\n   entry 0:info\r\n   {\r\n      " + info +
                    "\r\n   }\r\n   entry 1:npa\r\n   {\r\n      " + npa + "\r\n   }\r\n";
    // An empty list leaves its entry out entirely instead of writing an empty one. CallingAreaMaps
    // and FindInCallingArea rely on this for their exchanges without a list.
    if (!lca.empty())
        s += "   entry 2:lca\r\n   {\r\n" + lca + "   }\r\n";
    if (!rlca.empty())
        s += "   entry 3:rlca\r\n   {\r\n" + rlca + "   }\r\n";
    return s + "}\r\n";
}

// The tests use this one shape for several things: root and base folder, npa and nxx, region and
// city, or file and section. Which one is meant depends on the argument it is passed as.
strstr_t pair(const std::string& name, const std::string& value) { return strstr_t(text(name), text(value)); }

// Gives the "name|value" form in which expected results are written, such as
// "ON/ottawa.cfg|OTTAWA". An empty half still keeps the bar, as in "ON/|".
std::string show(const strstr_t& s) { return plain(s.getname()) + "|" + plain(s.getvalue()); }

// Every (key, value) of a map of strstr_t to strstr_t, in map order.
std::vector<std::pair<std::string, std::string>> entriesof(const map_t& map)
{
    // A vector rather than a std::map, so that entries with equal keys survive and their order can
    // be compared. Ottawa's first list yields 613|234 twice.
    std::vector<std::pair<std::string, std::string>> out;
    union_t k, v;
    for (pospos_t c = map.movefirst(k, v); !c.isnil(); map.movenext(c, k, v)) {
        strstr_t key, value;
        k.getvalue(lvalue_t(&key, tid_strstr), true);
        v.getvalue(lvalue_t(&value, tid_strstr), true);
        out.emplace_back(show(key), show(value));
    }
    return out;
}

const std::string password = brm::npazone_t::defaultpassword;

} // namespace

// Fixture that gives a test a freshly written and indexed zone below root/files, plus a folder
// store on the same directory. Zones built on that store share it, so a test can watch the store's
// state and copy count from outside.
class ZoneLookups : public DiskFileTest {
protected:
    void SetUp() override
    {
        // The base class goes first because writezone and the store both work on its directory.
        DiskFileTest::SetUp();
        writezone("root/files");
        store = std::make_shared<folderstore_t>(dir.root(), password);
    }

    // A small zone: Ottawa's calling area names Hull by a bare file name,
    // Gatineau with its region, a line of two fields and one with padded
    // fields; its second list holds 613;234; inside a longer line.
    void writezone(const std::string& top) const
    {
        // top is relative to the test directory, so a test can write a second zone elsewhere, as
        // OpenCloseAndBase does for root/can.
        dir.write(top + "/zone.cfg", "section zone\r\n{\r\n   entry info\r\n   {\r\n"
                                     "      icode=011&iaccess=1&country=CA\r\n   }\r\n}\r\n");
        // Ottawa's first list covers the parsing cases: a bare file name, one with a folder, two
        // fields, blanks and tabs round the fields, and a repeated number. The single line of its
        // second list has five fields where the others have at most four.
        dir.write(top + "/ON/ottawa.cfg",
                  xchgtext("OTTAWA", "city=Ottawa&state=ON&country=CA", "613=234 235",
                           "      613;234;HULL;hull.cfg\r\n      819;771;GATINEAU;QC/gatineau.cfg\r\n"
                           "      613;592\r\n      613 ;\t235 ; OTTAWA\t; ottawa.cfg \r\n"
                           "      613;234;OTTAWA;ottawa.cfg\r\n",
                           "      1819;613;234;KANATA;kanata.cfg\r\n"));
        dir.write(top + "/ON/kanata.cfg", xchgtext("KANATA", "city=Kanata&state=ON&country=CA", "613=592", "", ""));
        dir.write(top + "/QC/gatineau.cfg",
                  xchgtext("GATINEAU", "city=Gatineau&state=QC&country=CA", "819=771",
                           "      819;771;GATINEAU;gatineau.cfg\r\n", ""));
        // This file lies directly in the base folder, outside any region folder. Its number 613
        // 111 and its city stay out of the counts IndexQueries expects, and its calling area has
        // no folder to resolve file names against.
        dir.write(top + "/lone.cfg", xchgtext("LONE", "city=Lone&state=ON&country=CA", "613=111",
                                              "      613;234;OTTAWA;ottawa.cfg\r\n", ""));
        // Has to come last, since it builds npa.cfg and reg.cfg from the files written above, and
        // opening fails without them. A failed assertion here returns from writezone but not from
        // a test body that called it.
        ASSERT_TRUE(zonebuilder_t::reindex(path_t(text("C:" + dir.at(top)), true)));
    }

    bool openzone(npazone_t& zone) const { return zone.open(3, fileat("zone.zdb"), text(password)); }

    std::shared_ptr<folderstore_t> store;
};

// Walks one zone object through its whole life: unopened, open, closed twice, moved to another
// base and opened again. It checks at each stage what the object and its store report.
TEST_F(ZoneLookups, OpenCloseAndBase)
{
    npazone_t zone(store);
    EXPECT_TRUE(zone.close()) << "never opened";
    EXPECT_FALSE(zone.isopened());
    EXPECT_EQ(codeof([&] { zone.chkisopened(); }), err::notopen);
    // The base a zone has when its constructor was given just a store. The files written by SetUp
    // lie there, which is why openzone works without setting a base.
    EXPECT_EQ(show(zone.getrbase()), "root|files");
    // A default-built zone does open once an archive has been imported to zone.zdb, as
    // AnImportedZoneAnswersLookups shows. At this point no such file has been written.
    EXPECT_FALSE(npazone_t().open(3, fileat("zone.zdb"), text(password))) << "no store";

    ASSERT_TRUE(openzone(zone));
    EXPECT_TRUE(zone.isopened());
    EXPECT_EQ(codeof([&] { zone.chkisopened(); }), 0u);
    // The base may change only while the zone is closed. The refusal is a false return, and the
    // check after it shows that the old base stays in force.
    EXPECT_FALSE(zone.setrbase(pair("root", "can"))) << "refused while open";
    EXPECT_EQ(show(zone.getrbase()), "root|files");
    EXPECT_TRUE(zone.close());
    EXPECT_FALSE(zone.isopened());
    EXPECT_FALSE(store->isopened());
    EXPECT_FALSE(zone.hasnpa(text("613"))) << "the indexes are emptied";
    EXPECT_TRUE(zone.close()) << "closed twice";

    EXPECT_TRUE(zone.setrbase(pair("root", "can")));
    EXPECT_EQ(show(zone.getrbase()), "root|can");
    // The failed open must leave the object usable: the same zone opens two lines later, once the
    // files exist, with the base it was given before.
    EXPECT_FALSE(openzone(zone)) << "nothing below root/can";
    writezone("root/can");
    EXPECT_TRUE(openzone(zone));

    // The constructor that opens at once. zone is still open on the same store here, with root/can
    // as its base, while this one asks for root/files.
    const npazone_t opened(store, 3, pair("root", "files"), fileat("zone.zdb"), text(password));
    EXPECT_TRUE(opened.isopened());
}

// Whatever stage an open fails at, it has to undo what it had done: the store is closed again and
// the queries answer false instead of working on half-loaded indexes.
TEST_F(ZoneLookups, FailedOpenLeavesItClosed)
{
    struct {
        const char* what;
        std::string password;
        // A path below the test directory to take away for this row; empty means the files stay
        // complete and the password is what fails.
        std::string remove;
    } cases[] = {
        {"wrong password", "qorz", ""},
        {"no zone.cfg", password, "root/files/zone.cfg"},
        {"no npa.cfg", password, "root/files/npa.cfg"},
        {"no reg.cfg", password, "root/files/reg.cfg"},
    };
    for (const auto& c : cases) {
        // Moved aside rather than deleted, so the end of the loop can put it back and the next row
        // starts from a complete zone with one thing wrong.
        if (!c.remove.empty())
            std::filesystem::rename(dir.at(c.remove), dir.at("saved"));
        npazone_t zone(store);
        EXPECT_FALSE(zone.open(3, fileat("zone.zdb"), text(c.password))) << c.what;
        EXPECT_FALSE(zone.isopened()) << c.what;
        EXPECT_FALSE(store->isopened()) << c.what << ": the store is closed again";
        EXPECT_FALSE(zone.hasnpa(text("613"))) << c.what;
        // Both kinds of query are tried after the failure: hasnpa answers from the loaded indexes,
        // getzoneinfo from the zone's own information.
        string_t info;
        EXPECT_FALSE(zone.getzoneinfo(nzi_icode, info)) << c.what;
        if (!c.remove.empty())
            std::filesystem::rename(dir.at("saved"), dir.at(c.remove));
    }
}

TEST_F(ZoneLookups, IndexQueries)
{
    npazone_t zone(store);
    ASSERT_TRUE(openzone(zone));
    EXPECT_TRUE(zone.hasnpa(text("613")));
    EXPECT_FALSE(zone.hasnpa(text("416")));
    EXPECT_TRUE(zone.hasnxx(text("613"), text("592")));
    EXPECT_FALSE(zone.hasnxx(text("819"), text("592")));
    EXPECT_TRUE(zone.hasregion(text("QC")));
    // The region is the folder name, and the city is spelled as in the exchange's city item,
    // Kanata, not as its section name KANATA.
    EXPECT_TRUE(zone.hascity(text("ON"), text("Kanata")));
    EXPECT_FALSE(zone.hascity(text("QC"), text("Kanata")));
    EXPECT_EQ(zone.countnpas(), 2u);
    // The three are 234 and 235 from Ottawa and 592 from Kanata. Counting lone.cfg's 111 would
    // make four, and its city would make three for ON below.
    EXPECT_EQ(zone.countnxxs(text("613")), 3u);
    EXPECT_EQ(zone.countregions(), 2u);
    EXPECT_EQ(zone.countcities(text("ON")), 2u);
    dlist_t nxxs;
    ASSERT_TRUE(zone.findnxxs(text("613"), nxxs));
    EXPECT_EQ(nxxs.getcount(), 3u);
    dlist_t cities;
    ASSERT_TRUE(zone.findcities(text("QC"), cities));
    EXPECT_EQ(cities.getcount(), 1u);

    // The chk functions report through an error code what the has functions return as false; a
    // code of 0 means the call went through. Hull is missing although Ottawa's list names it,
    // because cities come from exchange files and not from calling-area lines.
    struct {
        const char* what;
        std::function<void()> call;
        xword_t code;
    } checks[] = {
        {"npa", [&] { zone.chkhasnpa(text("416")); }, err::missing},
        {"nxx", [&] { zone.chkhasnxx(text("613"), text("999")); }, err::missing},
        {"region", [&] { zone.chkhasregion(text("BC")); }, err::missing},
        {"city", [&] { zone.chkhascity(text("ON"), text("Hull")); }, err::missing},
        {"npa present", [&] { zone.chkhasnpa(text("819")); }, 0},
        {"city present", [&] { zone.chkhascity(text("QC"), text("Gatineau")); }, 0},
    };
    for (const auto& c : checks)
        EXPECT_EQ(codeof(c.call), c.code) << c.what;
}

// One function serves both indexes. The flag decides how the pair is read, as npa and nxx or as
// region and city, and the answer is the exchange's file relative to the base together with its
// section.
TEST_F(ZoneLookups, FindExchange)
{
    npazone_t zone(store);
    ASSERT_TRUE(openzone(zone));
    struct {
        bool byregion;
        std::string name, value;
        bool found;
        // The misses come at both levels of an index: 416 and BC are unknown as such, while 613
        // 999 and QC Ottawa fail on the second half below a known first half.
        std::string location;
    } cases[] = {
        {false, "613", "234", true, "ON/ottawa.cfg|OTTAWA"},
        {false, "613", "592", true, "ON/kanata.cfg|KANATA"},
        {false, "819", "771", true, "QC/gatineau.cfg|GATINEAU"},
        {false, "613", "999", false, ""},
        {false, "416", "234", false, ""},
        {true, "ON", "Ottawa", true, "ON/ottawa.cfg|OTTAWA"},
        {true, "QC", "Gatineau", true, "QC/gatineau.cfg|GATINEAU"},
        {true, "QC", "Ottawa", false, ""},
        {true, "BC", "Ottawa", false, ""},
    };
    for (const auto& c : cases) {
        strstr_t location;
        EXPECT_EQ(zone.findxchg(c.byregion, pair(c.name, c.value), location), c.found) << c.name << " " << c.value;
        // The location is compared for hits only; nothing is expected of it after a miss.
        if (c.found) {
            EXPECT_EQ(show(location), c.location) << c.name << " " << c.value;
        }
    }
}

// Shows how list lines become map entries: the first two fields form the key, the fourth is the
// file and the third the section, with blanks and tabs round them dropped.
TEST_F(ZoneLookups, CallingAreaMaps)
{
    npazone_t zone(store);
    ASSERT_TRUE(openzone(zone));
    map_t lca;
    ASSERT_TRUE(zone.getlcamap(pair("ON/ottawa.cfg", "OTTAWA"), lca));
    const std::vector<std::pair<std::string, std::string>> want = {
        {"613|234", "ON/hull.cfg|HULL"},
        {"613|234", "ON/ottawa.cfg|OTTAWA"},
        {"613|235", "ON/ottawa.cfg|OTTAWA"},
        {"613|592", "ON/|"},
        {"819|771", "QC/gatineau.cfg|GATINEAU"},
    };
    EXPECT_EQ(entriesof(lca), want);

    map_t rlca;
    ASSERT_TRUE(zone.getrlcamap(pair("ON/ottawa.cfg", "OTTAWA"), rlca));
    // The second list goes through the same field positions. In 1819;613;234;KANATA;kanata.cfg the
    // key is 1819|613, the fourth field KANATA is taken as the file and gets ON/ in front, 234 is
    // the section, and the fifth field is dropped.
    EXPECT_EQ(entriesof(rlca), (std::vector<std::pair<std::string, std::string>>{{"1819|613", "ON/KANATA|234"}}));

    map_t lone;
    ASSERT_TRUE(zone.getlcamap(pair("lone.cfg", "LONE"), lone)) << "a file directly below the base";
    EXPECT_EQ(entriesof(lone), (std::vector<std::pair<std::string, std::string>>{{"613|234", "ottawa.cfg|OTTAWA"}}))
        << "no folder to put in front";

    // A missing file, section or list is a false return, not an empty map. The first row uses a
    // location Ottawa's own list yields, so a calling area can name a file the zone does not hold.
    struct {
        const char* what;
        strstr_t location;
        bool rlca;
    } missing[] = {
        {"no such file", pair("ON/hull.cfg", "HULL"), false},
        {"no such section", pair("ON/ottawa.cfg", "HULL"), false},
        {"no second list", pair("ON/kanata.cfg", "KANATA"), true},
        {"no first list", pair("ON/kanata.cfg", "KANATA"), false},
    };
    for (const auto& m : missing) {
        map_t out;
        EXPECT_FALSE(m.rlca ? zone.getrlcamap(m.location, out) : zone.getlcamap(m.location, out)) << m.what;
    }
}

// These lookups search the list's text for npa;nxx; with the closing semicolon and do not go
// through the map, so their answers can differ from what CallingAreaMaps sees.
TEST_F(ZoneLookups, FindInCallingArea)
{
    npazone_t zone(store);
    ASSERT_TRUE(openzone(zone));
    const strstr_t ottawa = pair("ON/ottawa.cfg", "OTTAWA");
    struct {
        bool rlca;
        std::string npa, nxx;
        bool local;
    } cases[] = {
        {false, "613", "234", true},  {false, "819", "771", true},  {false, "613", "592", false},
        {false, "613", "23", false},  {false, "819", "770", false}, {true, "613", "234", true},
        {true, "1819", "613", true},  {true, "819", "613", true},   {true, "613", "592", false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected answer, so a lookup that returned true without
        // setting it would fail the comparison.
        bool local = !c.local;
        const strstr_t number = pair(c.npa, c.nxx);
        // The return value says whether the list could be read, and local carries the answer. A
        // number outside the calling area is therefore still a successful call.
        EXPECT_TRUE(c.rlca ? zone.findrlca(ottawa, number, local) : zone.findlca(ottawa, number, local))
            << c.npa << ";" << c.nxx;
        EXPECT_EQ(local, c.local) << (c.rlca ? "second list " : "first list ") << c.npa << ";" << c.nxx;
    }
    bool local = true;
    // Here the call itself fails, which a caller must tell apart from a number that is not local.
    EXPECT_FALSE(zone.findrlca(pair("ON/kanata.cfg", "KANATA"), pair("613", "592"), local)) << "no list";
    EXPECT_FALSE(zone.findlca(pair("ON/nowhere.cfg", "OTTAWA"), pair("613", "234"), local)) << "no file";
}

TEST_F(ZoneLookups, InformationItems)
{
    npazone_t zone(store);
    ASSERT_TRUE(openzone(zone));
    const struct {
        npazonei_t kind;
        const char* want;
    } zonecases[] = {{nzi_icode, "011"}, {nzi_iaccess, "1"}, {nzi_country, "CA"}};
    for (const auto& c : zonecases) {
        string_t out;
        EXPECT_TRUE(zone.getzoneinfo(c.kind, out)) << c.want;
        EXPECT_EQ(plain(out), c.want);
    }
    const struct {
        npaxchgi_t kind;
        strstr_t location;
        const char* want;
    } xchgcases[] = {
        {nxi_city, pair("QC/gatineau.cfg", "GATINEAU"), "Gatineau"},
        {nxi_state, pair("QC/gatineau.cfg", "GATINEAU"), "QC"},
        {nxi_country, pair("ON/ottawa.cfg", "OTTAWA"), "CA"},
    };
    for (const auto& c : xchgcases) {
        string_t out;
        EXPECT_TRUE(zone.getxchginfo(c.kind, c.location, out)) << c.want;
        EXPECT_EQ(plain(out), c.want);
    }
    string_t out;
    // A kind outside the known ones is an error with a code, even though the location passed for
    // the exchange is valid. A section that does not exist is an ordinary false.
    EXPECT_EQ(codeof([&] { zone.getzoneinfo(npazonei_t(3), out); }), err::failed);
    EXPECT_EQ(codeof([&] { zone.getxchginfo(npaxchgi_t(3), pair("ON/ottawa.cfg", "OTTAWA"), out); }), err::failed);
    EXPECT_FALSE(zone.getxchginfo(nxi_city, pair("ON/ottawa.cfg", "KANATA"), out)) << "no such section";

    // The text form returns the entry without the indent and line end of the file. The map form
    // splits it at the equals sign, and the nxxs of one npa stay together as a single string
    // parted by blanks.
    string_t npa;
    ASSERT_TRUE(zone.getnpatext(pair("ON/ottawa.cfg", "OTTAWA"), npa));
    EXPECT_EQ(plain(npa), "613=234 235");
    map_t npamap;
    ASSERT_TRUE(zone.getnpamap(pair("ON/ottawa.cfg", "OTTAWA"), npamap));
    string_t nxxs;
    EXPECT_TRUE(config_t::getmapitem(text("613"), npamap, nxxs));
    EXPECT_EQ(plain(nxxs), "234 235");
}

// Changes files behind an open zone's back to show which answers come from memory. The store's
// copy count tells a cached answer from a fresh read.
TEST_F(ZoneLookups, CacheAnswersUntilClose)
{
    npazone_t zone(store);
    ASSERT_TRUE(openzone(zone));
    // Opening has already copied files for the indexes, so later counts are measured from here.
    const int indexes = store->copies;
    const strstr_t gatineau = pair("QC/gatineau.cfg", "GATINEAU");
    string_t first;
    ASSERT_TRUE(zone.getlcatext(gatineau, first));
    EXPECT_EQ(store->copies, indexes + 1);

    // Changes both the list and the city, so a fresh read of either would show. The indexes need
    // no rebuild, since the lookups below name the file directly.
    dir.write("root/files/QC/gatineau.cfg",
              xchgtext("GATINEAU", "city=Aylmer&state=QC&country=CA", "819=771", "      819;999;X;x.cfg\r\n", ""));
    string_t second, city;
    ASSERT_TRUE(zone.getlcatext(gatineau, second));
    EXPECT_EQ(plain(second), plain(first)) << "answered from memory";
    // A different entry from the one read first, yet no further copy: what is cached is the whole
    // exchange file, not the single answer.
    ASSERT_TRUE(zone.getxchginfo(nxi_city, gatineau, city));
    EXPECT_EQ(plain(city), "Gatineau");
    EXPECT_EQ(store->copies, indexes + 1) << "the file was read once";

    // Kanata has not been looked up in this zone yet, so it is not in the cache and removing it
    // makes the next reads fail.
    std::filesystem::remove(dir.at("root/files/ON/kanata.cfg"));
    string_t missing;
    EXPECT_FALSE(zone.getnpatext(pair("ON/kanata.cfg", "KANATA"), missing));
    EXPECT_FALSE(zone.getnpatext(pair("ON/kanata.cfg", "KANATA"), missing));
    // One copy for Gatineau and one for each of the two failed tries: 1 + 2 = 3. Since a failure
    // is not remembered, a file that turns up later can still be found.
    EXPECT_EQ(store->copies, indexes + 3) << "a missing file is not cached";

    ASSERT_TRUE(zone.close());
    ASSERT_TRUE(openzone(zone));
    ASSERT_TRUE(zone.getxchginfo(nxi_city, gatineau, city));
    EXPECT_EQ(plain(city), "Aylmer") << "close empties the cache";
}

// Zones compare by archive id first and by store when the ids are equal. Copying and assigning
// share the store rather than open another.
TEST_F(ZoneLookups, CopiesAndOrder)
{
    npazone_t zone(store);
    EXPECT_TRUE(zone == npazone_t(store)) << "both closed on one store";
    // Has a store of its own, so opening zone below leaves it closed.
    const npazone_t closed(std::make_shared<folderstore_t>(dir.root(), password));
    ASSERT_TRUE(openzone(zone));
    EXPECT_TRUE(closed < zone) << "archive id 0 first";
    EXPECT_TRUE(npazone_t() < zone) << "no store";

    npazone_t copy(zone);
    EXPECT_TRUE(copy == zone);
    EXPECT_TRUE(copy.isopened()) << "copies share the store";
    string_t city;
    EXPECT_TRUE(copy.getxchginfo(nxi_city, pair("ON/ottawa.cfg", "OTTAWA"), city));
    EXPECT_EQ(plain(city), "Ottawa");

    auto other = std::make_shared<folderstore_t>(dir.root(), password);
    npazone_t elsewhere(other);
    ASSERT_TRUE(openzone(elsewhere));
    // The expected value comes from the stores' own comparison, so the test need not know which of
    // the two sorts first. The next line requires that it is not equality.
    EXPECT_EQ(zone.comparewith(elsewhere).getcmp(), store->comparewith(*other).getcmp()) << "same ids: the stores";
    EXPECT_TRUE(zone != elsewhere);
    // Assigned over a zone that is itself open on another store; afterwards it has to compare
    // equal to the zone it was taken from.
    elsewhere = zone;
    EXPECT_TRUE(elsewhere == zone);
}

// A generated zone of 200 exchanges, imported as the build imports the
// shipped zone, answers 10^4 lookups from its archive, each exchange number
// found in its index leading to an exchange whose calling area holds it;
// the first time a number is met, that exchange's city, state and calling
// area are read too, and its city is one the region index knows. Every
// exchange file is read once.
class ZoneScale : public DiskFileTest {
protected:
    // The archive's store, counting the files it copies out.
    class countingstore_t : public depotstore_t {
    public:
        bool copyfile(const path_t& folder, const string_t& name, streak_t& out) override
        {
            // Counted before the copy is tried, so failed tries count too, and a repeated read of
            // a missing file would show up in the total.
            ++copies;
            return depotstore_t::copyfile(folder, name, out);
        }
        int copies = 0;
    };
};

TEST_F(ZoneScale, TenThousandLookups)
{
    const path_t folder(text("C:" + dir.at("zone")), true);
    // This is the zone generator's function, not the fixture method of the same name: this class
    // does not derive from ZoneLookups.
    ASSERT_TRUE(writezone(folder, 42, 200));
    ASSERT_TRUE(importzone(folder, fileat("scale.zdb"), text(password)));
    auto store = std::make_shared<countingstore_t>();
    npazone_t zone(store, zonebase());
    ASSERT_TRUE(zone.open(3, fileat("scale.zdb"), text(password)));
    const int indexes = store->copies;

    // The numbers are gathered from the zone's own indexes, so each one must lead to an exchange;
    // a failed lookup below points to an index and a file that disagree.
    std::vector<strstr_t> numbers;
    dlist_t npas;
    ASSERT_TRUE(zone.findnpas(npas));
    for (const std::string& npa : plainlist(npas)) {
        dlist_t nxxs;
        ASSERT_TRUE(zone.findnxxs(text(npa), nxxs));
        for (const std::string& nxx : plainlist(nxxs))
            numbers.push_back(pair(npa, nxx));
    }
    ASSERT_GE(numbers.size(), 200u);

    std::map<std::string, std::string> met; // number to exchange
    std::set<std::string> files;
    int wrong = 0;
    for (size_t i = 0; i < 10000; ++i) {
        // Steps through the list in a scattered but repeatable order. 7919 is prime, so unless the
        // size is a multiple of it, the first size steps reach every index once. With 200 numbers
        // the order would start 0, 119, 38.
        const strstr_t& number = numbers[(i * 7919) % numbers.size()];
        strstr_t location;
        bool local = false;
        // The order matters: location is filled by findxchg and then read by findlca. An exchange
        // has to list its own number in its calling area to pass.
        if (!zone.findxchg(false, number, location) || !zone.findlca(location, number, local) || !local) {
            ++wrong;
            continue;
        }
        // If the number is already there, emplace leaves the old entry alone and at points to it,
        // so a repeated lookup is checked against the exchange found the first time.
        const auto [at, first] = met.emplace(show(number), show(location));
        if (!first) {
            wrong += at->second != show(location);
            continue;
        }
        string_t city, state;
        map_t lca;
        union_t found;
        const bool ok = zone.getxchginfo(nxi_city, location, city) && zone.getxchginfo(nxi_state, location, state) &&
                        zone.hascity(location.getname().left(location.getname().find(text("/"))), city) &&
                        zone.getlcamap(location, lca) &&
                        !lca.findfirst(rvalue_t(&number, tid_strstr), found).isnil();
        wrong += !ok;
        // A set, because several numbers can lead to one file. Adding at the first meeting is
        // enough, since later ones must give the same location.
        files.insert(plain(location.getname()));
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(met.size(), numbers.size()) << "every number met";
    // Holds only if findlca's first read of a file also serves the city, state and map lookups
    // after it and all later rounds.
    EXPECT_EQ(store->copies - indexes, int(files.size())) << "each exchange file read once, then cached";
}

// Zone archive files: the zone folder imported into a depot and read back
// through the default store, exported again, replaced by a new import and
// kept by a failed one.
class ZoneArchives : public ZoneLookups {
protected:
    path_t folder(const std::string& rel) const { return path_t(text("C:" + dir.at(rel)), true); }
    bool import(const std::string& rel) const
    {
        return npazone_t().importpath(folder(rel), fileat("zone.zdb"), text(password));
    }
    // Opens a new zone for each call, so the answer comes from the file as it is now and not from
    // an earlier cache. Returns "?" when the open or the lookup fails.
    std::string icode(const std::string& pw) const
    {
        npazone_t zone;
        string_t out;
        if (!zone.open(3, fileat("zone.zdb"), text(pw)) || !zone.getzoneinfo(nzi_icode, out))
            return "?";
        return plain(out);
    }
};

TEST_F(ZoneArchives, AnImportedZoneAnswersLookups)
{
    ASSERT_TRUE(import("root/files"));
    npazone_t zone;
    ASSERT_TRUE(zone.open(3, fileat("zone.zdb"), text(password)));
    strstr_t location;
    ASSERT_TRUE(zone.findxchg(false, pair("613", "234"), location));
    EXPECT_EQ(show(location), "ON/ottawa.cfg|OTTAWA");
    map_t lca;
    ASSERT_TRUE(zone.getlcamap(location, lca));
    // The same five entries CallingAreaMaps lists from the folder, including both for 613|234.
    EXPECT_EQ(entriesof(lca).size(), 5u);
    bool local = false;
    EXPECT_TRUE(zone.findlca(location, pair("819", "771"), local));
    EXPECT_TRUE(local) << "Gatineau is local to Ottawa";
    string_t city;
    EXPECT_TRUE(zone.getxchginfo(nxi_city, pair("QC/gatineau.cfg", "GATINEAU"), city));
    EXPECT_EQ(plain(city), "Gatineau");
    EXPECT_EQ(zone.countnpas(), 2u);
    EXPECT_TRUE(zone.close());

    // The archive belongs to one root name and base folder, here root and files. Changing either
    // half makes the open fail just as a wrong password does.
    struct {
        const char* what;
        strstr_t base;
        std::string password;
    } refused[] = {
        {"wrong password", pair("root", "files"), "qorz"},
        {"another base folder", pair("root", "can"), password},
        {"another root name", pair("top", "files"), password},
    };
    for (const auto& r : refused) {
        // A new store per row, so no state from an earlier refusal can affect the next one.
        npazone_t other(std::make_shared<depotstore_t>(), r.base);
        EXPECT_FALSE(other.open(3, fileat("zone.zdb"), text(r.password))) << r.what;
        EXPECT_FALSE(other.isopened()) << r.what;
    }
}

TEST_F(ZoneArchives, TheFolderMayHaveAnyName)
{
    // The copy below creates the folder zone but not the folder above it, so elsewhere has to
    // exist first.
    dir.mkdir("elsewhere");
    std::filesystem::copy(dir.at("root/files"), dir.at("elsewhere/zone"), std::filesystem::copy_options::recursive);
    ASSERT_TRUE(import("elsewhere/zone"));
    npazone_t zone;
    // The source folder's own name is not kept: the default base root|files still opens the
    // archive, and the export writes to out/files, not out/zone.
    ASSERT_TRUE(zone.open(3, fileat("zone.zdb"), text(password))) << "the files lie below root/files/";
    string_t city;
    EXPECT_TRUE(zone.getxchginfo(nxi_city, pair("QC/gatineau.cfg", "GATINEAU"), city));
    EXPECT_EQ(plain(city), "Gatineau");
    ASSERT_TRUE(zone.close());
    ASSERT_TRUE(npazone_t::exportpath(fileat("zone.zdb"), text(password), folder("out")));
    EXPECT_EQ(dir.tree("out/files"), dir.tree("elsewhere/zone"));
    EXPECT_EQ(dir.read("out/files/zone.cfg"), dir.read("elsewhere/zone/zone.cfg"));
}

TEST_F(ZoneArchives, ADepotWithoutTheArchiveDoesNotOpen)
{
    {
        // Builds a proper depot with the right password that holds an archive of another name. The
        // open can then fail only for want of the zone's archive, not for a missing file or a
        // refused password. The block ends the depot before the zone opens the file.
        depot_t depot;
        bool created = false;
        ASSERT_TRUE(depot.createopen(true, 3, fileat("zone.zdb").getpath(), text("zone.zdb"), text(password), created));
        ASSERT_TRUE(created);
        xword_t id = 0;
        wattlecinfo_t ci;
        ci.rank = 10;
        ASSERT_TRUE(depot.createarch(text("other"), ci, id));
        ASSERT_TRUE(depot.close());
    }
    npazone_t zone;
    EXPECT_FALSE(zone.open(3, fileat("zone.zdb"), text(password)));
    EXPECT_FALSE(zone.isopened());
}

TEST_F(ZoneArchives, ExportGivesBackEveryFile)
{
    ASSERT_TRUE(import("root/files"));
    ASSERT_TRUE(npazone_t::exportpath(fileat("zone.zdb"), text(password), folder("out")));
    const std::set<std::string> files = dir.tree("root/files");
    EXPECT_EQ(dir.tree("out/files"), files) << "the base folder's tree below the root's folder";
    // Expected listing of the whole output folder: the base folder itself plus each entry with
    // files/ in front. Anything written beside it would make the sets differ.
    std::set<std::string> whole{"files/"};
    for (const std::string& f : files)
        whole.insert("files/" + f);
    EXPECT_EQ(dir.tree("out"), whole) << "nothing beside the base folder";
    for (const std::string& f : files) {
        // The tree lists folders with a trailing slash; they have no content to read and compare.
        if (f.back() != '/') {
            EXPECT_EQ(dir.read("out/files/" + f), dir.read("root/files/" + f)) << f;
        }
    }
    EXPECT_FALSE(npazone_t::exportpath(fileat("zone.zdb"), text("qorz"), folder("bad"))) << "wrong password";
    EXPECT_FALSE(npazone_t::exportpath(fileat("none.zdb"), text(password), folder("bad"))) << "no file";
}

TEST_F(ZoneArchives, ANewImportReplacesAFailedOneKeeps)
{
    ASSERT_TRUE(import("root/files"));
    EXPECT_EQ(icode(password), "011");

    dir.write("root/files/zone.cfg", "section zone\r\n{\r\n   entry info\r\n   {\r\n"
                                     "      icode=022&iaccess=1&country=CA\r\n   }\r\n}\r\n");
    ASSERT_TRUE(import("root/files"));
    EXPECT_EQ(icode(password), "022") << "the new import replaced the file";
    // The raw bytes are kept because a failed import must not touch the file at all, which equal
    // lookup answers alone would not prove.
    const std::string before = dir.read("zone.zdb");

    // The code changes along with the bad file, so an import that replaced part of the archive
    // before failing would show 033 or altered bytes.
    dir.write("root/files/zone.cfg", "section zone\r\n{\r\n   entry info\r\n   {\r\n"
                                     "      icode=033&iaccess=1&country=CA\r\n   }\r\n}\r\n");
    dir.write("root/files/ON/empty.cfg", "");
    EXPECT_FALSE(import("root/files")) << "an empty file is not stored";
    EXPECT_EQ(dir.read("zone.zdb"), before) << "the old archive byte for byte";
    EXPECT_EQ(icode(password), "022");
    // Lists the test directory's top level, so a half-written file left there by the failed import
    // would appear as an extra name.
    std::set<std::string> top;
    for (const auto& e : std::filesystem::directory_iterator(dir.root()))
        top.insert(e.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"root", "zone.zdb"})) << "no new file left beside it";
    // A source folder that does not exist is the other way to fail, and it too must leave the old
    // archive as it was.
    EXPECT_FALSE(npazone_t().importpath(folder("nowhere"), fileat("zone.zdb"), text(password)));
    EXPECT_EQ(dir.read("zone.zdb"), before);
}

} // namespace brm
