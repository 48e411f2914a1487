// Tests of the zone folders under tools/: the shipped zone, whose index files
// rebuilt in a copy equal the golden files kept beside it, and the
// deterministic zone generator.
#include "brumel/tel/ctinpa.h"
#include "support/diskfile.h"
#include "support/plaintext.h"
#include "zonegen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace brm {

namespace {

// Republishes the inherited reindex as public, so the tests can run the index builders on a folder
// of their choice without making an object.
class zonebuilder_t : public npazone_t {
public:
    using npazone_t::reindex;
};

// Both folders belong to the source tree. The tests copy the zone before indexing it and just read
// the golden files.
const std::string shipped = std::string(BRM_SOURCE_DIR) + "/tools/zone";
const std::string golden = std::string(BRM_SOURCE_DIR) + "/tools/zone.index";

// One calling-area or index reference: what a line or an entry names.
struct xref_s {
    std::string npa, nxx, key, file;
};

} // namespace

// Zone folders live below the test folder and are reached in two ways: pathof gives the "C:" form
// that the indexer and the generator take, while dir.at gives the host path for the standard
// library.
class ZoneFolders : public DiskFileTest {
protected:
    path_t pathof(const std::string& rel) const { return path_t(text("C:" + dir.at(rel)), true); }

    config_t load(const std::string& rel) const
    {
        config_t cfg;
        // A failed load is reported but does not stop the test; the caller goes on with whatever
        // the configuration holds.
        EXPECT_TRUE(cfg.loadfrom(fileat(rel))) << rel;
        return cfg;
    }
    std::string entry(const config_t& cfg, const std::string& section, const std::string& name) const
    {
        // "?" stands for a missing entry, so that an entry with empty text can still be told from
        // none.
        string_t out;
        return cfg.fetchentry(text(section), text(name), out) ? plain(out) : "?";
    }

    // Every exchange file below a built zone folder, as region/file, whose
    // calling-area lines must each name an indexed code of an exchange file
    // that exists; the count of lines checked.
    size_t checkreferences(const std::string& zone) const
    {
        // The index must already be built, so reindex has to run on the zone before this check.
        const config_t npa = load(zone + "/npa.cfg");
        size_t lines = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.at(zone))) {
            const std::string rel = std::filesystem::relative(e.path(), dir.at(zone)).string();
            // A relative path without a slash is a file at the top of the zone, such as zone.cfg
            // or the indexes themselves. Exchange files sit one level down, in their region's
            // folder.
            if (e.is_directory() || rel.find('/') == std::string::npos)
                continue;
            const std::string region = rel.substr(0, rel.find('/'));
            const config_t x = load(zone + "/" + rel);
            dlist_t sections;
            x.listsections(sections);
            // The lists are read from the first section of the file. at(0) throws when there is
            // none, so an exchange file without sections fails the test instead of being passed
            // over.
            const std::string key = plainlist(sections).at(0);
            for (const char* list : {"2:lca", "3:rlca"}) {
                std::string body = entry(x, key, list);
                if (body == "?")
                    continue;
                size_t from = 0;
                // The last line may lack its line feed. For "a\nb", of size 3, from goes 0, 2,
                // then 4, which ends the loop. A text that ends in a line feed gives one more
                // empty line, which is skipped below.
                while (from <= body.size()) {
                    const size_t lf = body.find('\n', from);
                    std::string line = body.substr(from, lf == std::string::npos ? std::string::npos : lf - from);
                    from = lf == std::string::npos ? body.size() + 1 : lf + 1;
                    // Splitting at the line feed leaves the carriage return on the line, where it
                    // would spoil the last field.
                    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                        line.pop_back();
                    if (line.empty())
                        continue;
                    // The fields are area code, exchange code, exchange name and file, as in
                    // "819;771;GATINEAU;QC/gatineau.cfg". Empty fields are kept, so the later ones
                    // hold their places.
                    std::vector<std::string> f;
                    for (size_t at = 0;;) {
                        const size_t semi = line.find(';', at);
                        f.push_back(line.substr(at, semi == std::string::npos ? std::string::npos : semi - at));
                        if (semi == std::string::npos)
                            break;
                        at = semi + 1;
                    }
                    // Pads a short line with empty fields, so that f[1] to f[3] can be read below
                    // whatever the line holds.
                    f.resize(4);
                    // A file name without a slash lies in the same region as the file that lists
                    // it: in ON/ottawa.cfg, "x.cfg" would mean ON/x.cfg. An empty field stays
                    // empty and skips the file checks.
                    const std::string file = f[3].empty() ? std::string() : f[3].find('/') == std::string::npos
                                                                                   ? region + "/" + f[3]
                                                                                   : f[3];
                    ++lines;
                    // The index has a section for each area code and an entry for each exchange
                    // code, so section "613", entry "234" gives the text with region, file and
                    // exchange name.
                    const std::string indexed = entry(npa, f[0], f[1]);
                    EXPECT_NE(indexed, "?") << rel << ": " << line;
                    EXPECT_NE(indexed.find("&exch=" + f[2]), std::string::npos) << rel << ": " << line;
                    if (!file.empty()) {
                        EXPECT_TRUE(std::filesystem::is_regular_file(dir.at(zone + "/" + file))) << rel << ": " << line;
                        // The index keeps the region apart from the file name, so the region is
                        // cut off first: QC/gatineau.cfg is looked for as "&file=gatineau.cfg".
                        EXPECT_NE(indexed.find("&file=" + file.substr(file.find('/') + 1)), std::string::npos)
                            << rel << ": " << line;
                    }
                }
            }
        }
        return lines;
    }
};

TEST_F(ZoneFolders, TheShippedZoneRebuildsItsGoldenIndexes)
{
    // Indexing writes into the zone folder, so it is done on a copy and the shipped folder stays
    // as it is.
    std::filesystem::copy(shipped, dir.at("zone"), std::filesystem::copy_options::recursive);
    // Taken before indexing, as the base to which exactly three names may be added.
    const std::set<std::string> sources = dir.tree("zone");
    ASSERT_TRUE(zonebuilder_t::reindex(pathof("zone")));
    std::set<std::string> built = sources;
    built.insert({"npa.cfg", "reg.cfg", "regnpa.txt"});
    EXPECT_EQ(dir.tree("zone"), built) << "the builders add the three index files and nothing else";
    for (const char* name : {"npa.cfg", "reg.cfg", "regnpa.txt"}) {
        // Binary mode keeps carriage returns and line feeds as they are, so the comparison is byte
        // for byte.
        std::ifstream in(golden + "/" + name, std::ios::binary);
        ASSERT_TRUE(in.good()) << name;
        const std::string want((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(dir.read(std::string("zone/") + name), want) << name << " differs from its golden file";
    }
    // The exact count also proves that the walk found the lists at all. It has to change along
    // with the calling-area lines of the shipped zone.
    EXPECT_EQ(checkreferences("zone"), 37u) << "every calling-area line of the shipped zone";
}

TEST_F(ZoneFolders, TheShippedZoneHoldsWhatTheListingsNeed)
{
    std::filesystem::copy(shipped, dir.at("zone"), std::filesystem::copy_options::recursive);
    ASSERT_TRUE(zonebuilder_t::reindex(pathof("zone")));
    const config_t npa = load("zone/npa.cfg");
    const config_t reg = load("zone/reg.cfg");
    dlist_t npas, regions;
    npa.listsections(npas);
    reg.listsections(regions);
    const std::vector<std::string> npanames = plainlist(npas);
    // The area codes are compared as a set, so their order is free; the regions below must come in
    // the order given.
    EXPECT_EQ(std::set<std::string>(npanames.begin(), npanames.end()),
              (std::set<std::string>{"416", "514", "613", "819", "905"}));
    EXPECT_EQ(plainlist(regions), (std::vector<std::string>{"ON", "QC"}));
    EXPECT_EQ(entry(npa, "613", "234"), "region=ON\r\n&file=ottawa.cfg\r\n&exch=OTTAWA");
    // The city name is split after \xE9 because the a that follows is a hex digit and would be
    // taken into the escape.
    EXPECT_EQ(entry(reg, "QC", "Montr\xE9" "al"), "state=QC\r\n&file=montreal.cfg\r\n&exch=MONTREAL")
        << "a one-byte city name with 0xE9";

    const config_t ottawa = load("zone/ON/ottawa.cfg");
    const std::string lca = entry(ottawa, "OTTAWA", "2:lca");
    EXPECT_NE(lca.find("819;771;GATINEAU;QC/gatineau.cfg"), std::string::npos) << "the list crosses the border";
    EXPECT_NE(entry(ottawa, "OTTAWA", "3:rlca"), "?");
    const config_t hull = load("zone/QC/hull.cfg");
    // The border is crossed both ways: Ottawa lists a Quebec exchange, and Hull lists Ottawa with
    // the region in front of the file name.
    EXPECT_NE(entry(hull, "HULL", "2:lca").find("613;234;OTTAWA;ON/ottawa.cfg"), std::string::npos);
    EXPECT_EQ(entry(load("zone/zone.cfg"), "zone", "info"), "icode=011&iaccess=1&country=CA");
}

TEST_F(ZoneFolders, TheGeneratorGivesTheSameBytesForASeed)
{
    // The arguments are the folder, the seed and the number of exchanges. Folders a and b share
    // both numbers, while c differs in the seed alone.
    ASSERT_TRUE(writezone(pathof("a"), 7, 90));
    ASSERT_TRUE(writezone(pathof("b"), 7, 90));
    ASSERT_TRUE(writezone(pathof("c"), 8, 90));
    const std::set<std::string> files = dir.tree("a");
    EXPECT_EQ(dir.tree("b"), files);
    bool differs = dir.tree("c") != files;
    size_t exchanges = 0;
    for (const std::string& f : files) {
        // The tree lists folders with a slash at the end; they have no bytes to compare.
        if (f.back() == '/')
            continue;
        // A slash inside the name marks a file in a region folder, so zone.cfg is not counted as
        // an exchange.
        exchanges += f.find('/') != std::string::npos;
        EXPECT_EQ(dir.read("a/" + f), dir.read("b/" + f)) << f;
        // The file in c is read only while no difference has been seen. Until then the two trees
        // are known to be equal, so the file exists there.
        differs = differs || dir.read("a/" + f) != dir.read("c/" + f);
    }
    EXPECT_EQ(exchanges, 90u);
    EXPECT_TRUE(differs) << "another seed gives another zone";
    EXPECT_EQ(files.count("zone.cfg"), 1u);
    EXPECT_EQ(files.count("QC/"), 1u);
    EXPECT_EQ(files.count("BC/"), 1u) << "2 + 90 / 64 regions";
    // 90 / 64 is 1 in whole numbers, which makes three regions, and AB is not among them.
    EXPECT_EQ(files.count("AB/"), 0u);
}

TEST_F(ZoneFolders, AGeneratedZoneIndexesAndNamesOnlyItsOwnExchanges)
{
    ASSERT_TRUE(writezone(pathof("g"), 42, 200));
    ASSERT_TRUE(zonebuilder_t::reindex(pathof("g")));
    const config_t npa = load("g/npa.cfg");
    const config_t reg = load("g/reg.cfg");
    xword_t codes = 0;
    dlist_t npas;
    npa.listsections(npas);
    for (const std::string& n : plainlist(npas))
        codes += npa.getnentries(text(n));
    // A lower bound, because an exchange may have several codes, while the city count below must
    // match exactly.
    EXPECT_GE(codes, 200u) << "every exchange has at least one code, none repeated";
    xword_t cities = 0;
    dlist_t regions;
    reg.listsections(regions);
    for (const std::string& r : plainlist(regions))
        cities += reg.getnentries(text(r));
    EXPECT_EQ(cities, 200u) << "every exchange has a city of its own";
    // More than 400 lines from 200 exchanges means over two calling-area lines for each on
    // average, so the references were truly exercised.
    EXPECT_GT(checkreferences("g"), 400u);
    // A zone of no exchanges is refused.
    EXPECT_FALSE(writezone(pathof("none"), 1, 0));
}

} // namespace brm
