// Tests of "canada.zdb" as the build makes it: the index files written into
// the build tree's copy of tools/zone/ equal the golden files, and the
// archive, opened with base ("root", "can") and the default password,
// answers the lookups the listings library makes and holds the folder; the
// import program's arguments.
#include "brumel/tel/ctinpa.h"
#include "support/diskfile.h"
#include "support/peerproc.h"
#include "support/plaintext.h"
#include "zoneimp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace brm {

namespace {

// Checks the zone archive three ways: plain file comparisons of the build folder against the
// source tree, lookups through a zone opened on the finished archive, and runs of the import
// program as a separate process. The fixture turns the built archive's path into the library's own
// file type, and each test opens its own zone object, so no open state passes from one to another.
// The small helpers turn library values into ordinary strings and sets, so that a failed
// comparison prints something readable.
const std::string shippedzone = std::string(BRM_SOURCE_DIR) + "/tools/zone";
const std::string goldenindex = std::string(BRM_SOURCE_DIR) + "/tools/zone.index";
const std::string built = BRM_ZONE_DIR;
const std::string archive = BRM_ZONE_FILE;

// A file that can't be opened reads as an empty string, the same as an empty file. Callers that
// need the file to exist must check for that themselves.
std::string readfile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The files and folders below a folder, relative to it; folders end in "/".
std::set<std::string> treeof(const std::string& top)
{
    // A set makes the comparison independent of the order in which the file system lists entries.
    std::set<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(top))
        out.insert(std::filesystem::relative(e.path(), top).string() + (e.is_directory() ? "/" : ""));
    return out;
}

strstr_t pair(const std::string& name, const std::string& value) { return strstr_t(text(name), text(value)); }

std::string show(const strstr_t& s) { return plain(s.getname()) + "|" + plain(s.getvalue()); }

} // namespace

class ZoneBuilt : public DiskFileTest {
protected:
    // Splits the archive's path at its last slash and puts a drive in front of the folder:
    // "/b/canada.zdb" becomes folder "C:/b" and name "canada.zdb".
    file_t zonefile() const
    {
        const size_t cut = archive.rfind('/');
        return file_t(path_t(text("C:" + archive.substr(0, cut)), true), text(archive.substr(cut + 1)));
    }
    // The zone database the listings library holds, opened on the built file.
    bool openzone(npazone_t& zone, const std::string& password) const
    {
        return zone.open(3, zonefile(), text(password));
    }
};

TEST_F(ZoneBuilt, TheBuildTreeCopyHoldsTheGoldenIndexes)
{
    std::set<std::string> want = treeof(shippedzone);
    want.insert({"npa.cfg", "reg.cfg", "regnpa.txt"});
    // The sets must be equal, so a stray file left in the build folder fails the test just as a
    // missing one does.
    EXPECT_EQ(treeof(built), want) << "the shipped files and the three index files";
    for (const char* name : {"npa.cfg", "reg.cfg", "regnpa.txt"}) {
        const std::string expected = readfile(goldenindex + "/" + name);
        // Without this check, a missing golden file and a missing built file would both read as
        // empty and compare equal.
        ASSERT_FALSE(expected.empty()) << name;
        EXPECT_EQ(readfile(built + "/" + name), expected) << name << " differs from its golden file";
    }
    for (const std::string& f : treeof(shippedzone)) {
        // Folders have no contents to compare; their presence was settled by the set comparison
        // above.
        if (f.back() != '/') {
            EXPECT_EQ(readfile(built + "/" + f), readfile(shippedzone + "/" + f)) << f;
        }
    }
}

TEST_F(ZoneBuilt, ItAnswersTheListingsLookups)
{
    npazone_t zone(std::make_shared<depotstore_t>(), zonebase());
    ASSERT_TRUE(openzone(zone, npazone_t::defaultpassword));

    // A number's exchange and its city, on both sides of the border; the
    // Montreal city name holds the one-byte 0xE9.
    const struct {
        // The Montreal literal is split in two because a hex escape takes in every hex digit after
        // it, and "a" is one.
        std::string npa, nxx, location, city;
    } numbers[] = {
        {"613", "234", "ON/ottawa.cfg|OTTAWA", "Ottawa"},
        {"416", "361", "ON/toronto.cfg|TORONTO", "Toronto"},
        {"819", "772", "QC/hull.cfg|HULL", "Hull"},
        {"514", "281", "QC/montreal.cfg|MONTREAL", "Montr\xE9" "al"},
    };
    for (const auto& n : numbers) {
        strstr_t location;
        // Stops the test on failure, since the location found here is the input of the city lookup
        // below.
        ASSERT_TRUE(zone.findxchg(false, pair(n.npa, n.nxx), location)) << n.npa << " " << n.nxx;
        EXPECT_EQ(show(location), n.location);
        string_t city;
        EXPECT_TRUE(zone.getxchginfo(nxi_city, location, city)) << n.location;
        EXPECT_EQ(plain(city), n.city);
    }
    strstr_t nowhere;
    EXPECT_FALSE(zone.findxchg(false, pair("613", "999"), nowhere)) << "no such exchange";

    strstr_t ottawa;
    ASSERT_TRUE(zone.findxchg(false, pair("613", "234"), ottawa));
    map_t lca;
    ASSERT_TRUE(zone.getlcamap(ottawa, lca));
    std::vector<std::pair<std::string, std::string>> entries;
    union_t k, v;
    // The position turns nil after the last entry; each step refills both key and value.
    for (pospos_t c = lca.movefirst(k, v); !c.isnil(); lca.movenext(c, k, v)) {
        strstr_t key, value;
        ASSERT_TRUE(k.getvalue(lvalue_t(&key, tid_strstr), true));
        ASSERT_TRUE(v.getvalue(lvalue_t(&value, tid_strstr), true));
        entries.emplace_back(show(key), show(value));
    }
    const std::vector<std::pair<std::string, std::string>> want = {
        {"613|234", "ON/ottawa.cfg|OTTAWA"},   {"613|235", "ON/ottawa.cfg|OTTAWA"},
        {"613|236", "ON/ottawa.cfg|OTTAWA"},   {"613|237", "ON/ottawa.cfg|OTTAWA"},
        {"613|592", "ON/kanata.cfg|KANATA"},   {"819|770", "QC/hull.cfg|HULL"},
        {"819|771", "QC/gatineau.cfg|GATINEAU"},
    };
    // Vectors compare in order, so this also fixes the order in which the map is walked: 613
    // before 819, and ascending exchanges within each.
    EXPECT_EQ(entries, want) << "Ottawa's calling area, its QC entries with their region";

    // Local or not, as the phone library decides it (a key of the map) and
    // as the list's text says it.
    const struct {
        // 819 770 and 819 772 both belong to Hull, yet only 770 is in Ottawa's calling area: being
        // local goes by the exchange number, not by the city.
        std::string npa, nxx;
        bool local;
    } dialled[] = {
        {"819", "771", true}, {"819", "770", true}, {"819", "772", false}, {"514", "281", false},
    };
    for (const auto& d : dialled) {
        const strstr_t number = pair(d.npa, d.nxx);
        union_t found;
        EXPECT_EQ(lca.findfirst(rvalue_t(&number, tid_strstr), found).isnotnil(), d.local) << d.npa << " " << d.nxx;
        // Starts as the opposite of the expected answer, so a lookup that succeeds without setting
        // it fails the next check. For 819 771 it starts false and must come back true.
        bool local = !d.local;
        EXPECT_TRUE(zone.findlca(ottawa, number, local)) << d.npa << " " << d.nxx;
        EXPECT_EQ(local, d.local) << d.npa << " " << d.nxx;
    }
    string_t country;
    EXPECT_TRUE(zone.getzoneinfo(nzi_country, country));
    EXPECT_EQ(plain(country), "CA");
}

TEST_F(ZoneBuilt, OnlyItsPasswordAndBaseOpenIt)
{
    const struct {
        const char* what;
        strstr_t base;
        std::string password;
        bool opens;
    } cases[] = {
        {"the default password", zonebase(), npazone_t::defaultpassword, true},
        {"a wrong password", zonebase(), "quorx", false},
        {"an empty password", zonebase(), "", false},
        {"the default base", npazone_t().getrbase(), npazone_t::defaultpassword, false},
    };
    for (const auto& c : cases) {
        npazone_t zone(std::make_shared<depotstore_t>(), c.base);
        EXPECT_EQ(openzone(zone, c.password), c.opens) << c.what;
        EXPECT_EQ(zone.isopened(), c.opens) << c.what;
        // A zone that failed to open must also find nothing, not merely report itself closed.
        EXPECT_EQ(zone.hasnpa(text("613")), c.opens) << c.what;
    }
}

TEST_F(ZoneBuilt, ItHoldsTheBuiltFolderBelowItsBase)
{
    ASSERT_TRUE(npazone_t::exportpath(zonefile(), text(npazone_t::defaultpassword), path_t(text("C:" + dir.at("out")), true)));
    const std::set<std::string> files = treeof(built);
    // The export keeps the last part of the base as a folder, so "npa.cfg" is expected as
    // "can/npa.cfg", and "can/" itself is an entry.
    std::set<std::string> want{"can/"};
    for (const std::string& f : files)
        want.insert("can/" + f);
    EXPECT_EQ(dir.tree("out"), want);
    for (const std::string& f : files) {
        if (f.back() != '/') {
            EXPECT_EQ(dir.read("out/can/" + f), readfile(built + "/" + f)) << f;
        }
    }
}

TEST_F(ZoneBuilt, TheImportProgramTakesAPassword)
{
    // The parent must exist first, because the recursive copy creates only the last folder of its
    // target path.
    dir.mkdir("in");
    // The program runs on a copy, so nothing it writes into its input folder can reach the source
    // tree.
    std::filesystem::copy(shippedzone, dir.at("in/zone"), std::filesystem::copy_options::recursive);
    const std::string zone = dir.at("in/zone");
    const struct {
        const char* what;
        std::vector<std::string> args;
        // The cases expect 0 for an archive made, 2 for unusable arguments and 1 for a folder that
        // isn't there.
        int status;
        // Empty means that no archive may be left behind.
        std::string opens; // the password that opens the file made, if any
    } cases[] = {
        {"the default password", {zone, dir.at("a.zdb")}, 0, npazone_t::defaultpassword},
        {"a password of its own", {"--password", "t0ll free", zone, dir.at("b.zdb")}, 0, "t0ll free"},
        {"no password after the option", {"--password", zone, dir.at("c.zdb")}, 2, ""},
        {"a relative folder", {"in/zone", dir.at("d.zdb")}, 2, ""},
        {"no archive name", {zone, dir.at("")}, 2, ""},
        {"a missing folder", {dir.at("none"), dir.at("e.zdb")}, 1, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{BRM_ZONEIMP_PROGRAM};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const peerrun_s run = runpeer(argv, std::chrono::seconds(60));
        ASSERT_TRUE(run.ok) << c.what;
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.out;
        // In every case the archive's path is the last argument.
        const std::string made = c.args.back();
        if (c.opens.empty()) {
            // Asks for a regular file rather than mere existence, because in the case without an
            // archive name this path is the test's own folder, which does exist.
            EXPECT_FALSE(std::filesystem::is_regular_file(made)) << c.what;
            continue;
        }
        // Cuts the test folder and the slash after it from the path, leaving a name such as
        // "a.zdb".
        const file_t file = fileat(made.substr(dir.root().size() + 1));
        npazone_t right(std::make_shared<depotstore_t>(), zonebase());
        EXPECT_TRUE(right.open(3, file, text(c.opens))) << c.what;
        strstr_t location;
        EXPECT_TRUE(right.findxchg(false, pair("613", "234"), location)) << c.what;
        // Closed first, so that the refusal below is tested while this zone no longer has the file
        // open.
        right.close();
        npazone_t wrong(std::make_shared<depotstore_t>(), zonebase());
        // One extra character must be enough to fail: "t0ll freex" may not open what "t0ll free"
        // does.
        EXPECT_FALSE(wrong.open(3, file, text(c.opens + "x"))) << c.what;
    }
}

} // namespace brm
