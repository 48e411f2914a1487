// Tests of the zone index builders on temporary folders: the three index
// files of a zone folder, repeated exchange codes and cities, files that are
// in no index, folders indexed by their own name, and the clean-up of a
// build that cannot finish.
#include "brumel/tel/ctinpa.h"

#include "brumel/io/adtfsy.h"
#include "support/diskfile.h"
#include "support/plaintext.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace brm {

namespace {

// The builders are protected: the tests reach them through a derived class.
class npabuilder_t : public npazone_t {
public:
    using npazone_t::crossindex;
    using npazone_t::reindex;
    using npazone_t::updnpaindex;
    using npazone_t::updregindex;
};

// An exchange file: one section named key with the info and NPA entries.
std::string xchgtext(const std::string& key, const std::string& city, const std::string& state,
                     const std::string& npalines)
{
    // The caller supplies npalines complete, with indentation and a CRLF after each line, because
    // the text goes in as it is. For example "      613=234 235\r\n" gives area code 613 with two
    // exchange codes, and an empty string gives an npa entry without codes.
    return "section " + key + "\r\n{\r\n   entry 0:info\r\n   {\r\n      city=" + city + "&state=" + state +
           "&country=CA\r\n   }\r\n   entry 1:npa\r\n   {\r\n" + npalines + "   }\r\n}\r\n";
}

const std::string header = "//LCA 1.0\r\n//local calling area configuration\r\n//\r\n";

} // namespace

// Tests write input through dir with names relative to the folder, call the builders with top(),
// and read the result back either raw with dir.read or parsed with entriesof.
class ZoneBuilders : public DiskFileTest {
protected:
    // The builders take a path with a drive, so the host folder is put behind C:. The last test
    // uses Q: instead to get a path that has no file system.
    path_t top() const { return path_t(text("C:" + dir.root()), true); }

    // Every entry of an index file as "section/entry" to its text; "?" when
    // the file does not load.
    std::map<std::string, std::string> entriesof(const std::string& rel) const
    {
        config_t cfg;
        // The "?" entry equals no expected map, so an index that fails to load cannot pass for an
        // empty one.
        if (!cfg.loadfrom(fileat(rel)))
            return {{"?", "?"}};
        std::map<std::string, std::string> out;
        dlist_t sections;
        cfg.listsections(sections);
        for (pos_t p = sections.gethead(); p.isnotnil(); p = sections.peepnext(p, true)) {
            string_t s;
            sections.getelt(p, 0, static_cast<lvalue_t>(s), true);
            dlist_t entries;
            cfg.listentries(s, entries);
            for (pos_t q = entries.gethead(); q.isnotnil(); q = entries.peepnext(q, true)) {
                string_t e, body;
                entries.getelt(q, 0, static_cast<lvalue_t>(e), true);
                cfg.fetchentry(s, e, body);
                // A map makes the comparison independent of the order in which the folder was
                // read. It would also merge repeated entries, which is why the tests of repeats
                // count with getnentries.
                out[plain(s) + "/" + plain(e)] = plain(body);
            }
        }
        return out;
    }

    // A configuration loaded from text written below the folder.
    config_t loaded(const std::string& rel, const std::string& textof) const
    {
        // The file stays on disk after loading, so a later reindex(top()) in the same test reads
        // the same input.
        dir.write(rel, textof);
        config_t cfg;
        // gtest allows ASSERT only in functions returning void, so a failed load is reported here
        // and the test goes on with the configuration as it is.
        EXPECT_TRUE(cfg.loadfrom(fileat(rel))) << rel;
        return cfg;
    }
};

TEST_F(ZoneBuilders, AFolderWithoutRegionsGivesHeaderOnlyIndexes)
{
    dir.write("zone.cfg", "section zone\r\n{\r\n   entry info\r\n   {\r\n      icode=1\r\n   }\r\n}\r\n");
    dir.write("stray.cfg", xchgtext("STRAY", "Nowhere", "ON", "      613=111\r\n"));
    // The old text must vanish completely: the comparison with header below fails if the build
    // appends to an existing index.
    dir.write("npa.cfg", "an older copy");
    ASSERT_TRUE(npabuilder_t::reindex(top()));
    EXPECT_EQ(dir.read("npa.cfg"), header) << "a file in the top folder is in no index";
    EXPECT_EQ(dir.read("reg.cfg"), header);
    EXPECT_EQ(dir.read("regnpa.txt"), "");
    // The tree check shows that regnpa.txt exists although it is empty, and that the build leaves
    // no working files behind.
    EXPECT_EQ(dir.tree(), (std::set<std::string>{"npa.cfg", "reg.cfg", "regnpa.txt", "stray.cfg", "zone.cfg"}));
}

TEST_F(ZoneBuilders, RegionsGiveTheThreeIndexes)
{
    dir.write("zone.cfg", "");
    // The second line has no "613=" of its own: 236 continues the list of 613, so the index must
    // hold 613/236.
    dir.write("ON/ottawa.cfg", xchgtext("OTTAWA", "Ottawa", "ON", "      613=234 235\r\n      236\r\n"));
    // The "&" separates two area codes on one line. 613 is shared with Ottawa, which is allowed
    // because the exchange codes differ.
    dir.write("ON/toronto.cfg", xchgtext("TORONTO", "Toronto", "ON", "      416=555&613=999\r\n"));
    dir.write("QC/hull.cfg", xchgtext("HULL", "Hull", "QC", "      819=770\r\n"));
    // A file without a section adds nothing to the indexes, but it must not make the whole build
    // fail.
    dir.write("QC/broken.cfg", "no section here\r\n");
    // The folder name and the state differ here: the region comes from the folder, sub, and the
    // state from the info entry, QC.
    dir.write("QC/sub/deep.cfg", xchgtext("DEEP", "Deep", "QC", "      450=100\r\n"));
    ASSERT_TRUE(npabuilder_t::reindex(top()));

    const std::string ottawa = "\r\n&file=ottawa.cfg\r\n&exch=OTTAWA";
    const std::map<std::string, std::string> npa = {
        {"613/234", "region=ON" + ottawa},
        {"613/235", "region=ON" + ottawa},
        {"613/236", "region=ON" + ottawa},
        {"613/999", "region=ON\r\n&file=toronto.cfg\r\n&exch=TORONTO"},
        {"416/555", "region=ON\r\n&file=toronto.cfg\r\n&exch=TORONTO"},
        {"819/770", "region=QC\r\n&file=hull.cfg\r\n&exch=HULL"},
        {"450/100", "region=sub\r\n&file=deep.cfg\r\n&exch=DEEP"},
    };
    EXPECT_EQ(entriesof("npa.cfg"), npa);
    const std::map<std::string, std::string> reg = {
        {"ON/Ottawa", "state=ON" + ottawa},
        {"ON/Toronto", "state=ON\r\n&file=toronto.cfg\r\n&exch=TORONTO"},
        {"QC/Hull", "state=QC\r\n&file=hull.cfg\r\n&exch=HULL"},
        {"sub/Deep", "state=QC\r\n&file=deep.cfg\r\n&exch=DEEP"},
    };
    EXPECT_EQ(entriesof("reg.cfg"), reg) << "a nested folder is indexed by its own name";
    EXPECT_EQ(dir.read("npa.cfg").substr(0, header.size()), header);
    EXPECT_EQ(dir.read("reg.cfg").substr(0, header.size()), header);
    // Each region starts with a blank line. 613 appears once under ON although two files there use
    // it, and 416 comes before it.
    EXPECT_EQ(dir.read("regnpa.txt"), "\r\n[ON]\r\n416\r\n613\r\n\r\n[QC]\r\n819\r\n\r\n[sub]\r\n450\r\n");
}

TEST_F(ZoneBuilders, CrossIndexListsRegionsAndTheirNpas)
{
    config_t index;
    const struct {
        const char* npa;
        const char* nxx;
        const char* region;
    } rows[] = {
        {"613", "234", "ON"}, {"613", "235", "ON"}, {"819", "770", "QC"}, {"416", "555", "ON"}, {"999", "1", ""},
    };
    for (const auto& r : rows) {
        index.addsection(text(r.npa), false);
        // The last row has a value without a region field, the one case crossindex has to skip.
        const std::string value = *r.region ? "region=" + std::string(r.region) + "\r\n&file=f&exch=K" : "file=f";
        ASSERT_TRUE(index.addentry(text(r.npa), text(r.nxx), text(value), false));
    }
    // The old text is there to be overwritten; anything left over from it would show in the exact
    // comparison below.
    dir.write("regnpa.txt", "an older copy that is longer than the new one");
    ASSERT_TRUE(npabuilder_t::crossindex(top(), index));
    // The rows went in as 613, 613, 819, 416, so this text also proves that codes are sorted and
    // listed once per region.
    EXPECT_EQ(dir.read("regnpa.txt"), "\r\n[ON]\r\n416\r\n613\r\n\r\n[QC]\r\n819\r\n")
        << "an entry without a region is left out";
}

TEST_F(ZoneBuilders, ARepeatedNxxEndsTheIndexingOfItsFile)
{
    config_t index;
    const config_t first = loaded("ON/a.cfg", xchgtext("A", "Alpha", "ON", "      613=234 235\r\n"));
    const config_t second = loaded("ON/b.cfg", xchgtext("B", "Beta", "ON", "      613=236 234 237\r\n"));
    EXPECT_TRUE(npabuilder_t::updnpaindex(index, text("ON"), text("A"), fileat("ON/a.cfg"), first));
    // The codes are taken in file order: 236 is added, 234 is already held by a.cfg and stops the
    // call with false, and 237 is not reached.
    EXPECT_FALSE(npabuilder_t::updnpaindex(index, text("ON"), text("B"), fileat("ON/b.cfg"), second));
    string_t kept;
    ASSERT_TRUE(index.fetchentry(text("613"), text("234"), kept));
    EXPECT_EQ(plain(kept), "region=ON\r\n&file=a.cfg\r\n&exch=A") << "the first file keeps the code";
    EXPECT_TRUE(index.hasentry(text("613"), text("236"))) << "codes before the repeat stay";
    EXPECT_FALSE(index.hasentry(text("613"), text("237"))) << "codes after it are not indexed";
    // The three are 234 and 235 from the first file and 236 from the second.
    EXPECT_EQ(index.getnentries(text("613")), 3u);

    config_t noentry;
    const config_t bare = loaded("ON/c.cfg", "section C\r\n{\r\n}\r\n");
    // A section without an npa entry gives false and must not leave an empty section in the index.
    EXPECT_FALSE(npabuilder_t::updnpaindex(noentry, text("ON"), text("C"), fileat("ON/c.cfg"), bare));
    EXPECT_EQ(noentry.getnsections(), 0u);

    // The whole build still succeeds, whichever of the two is read first.
    ASSERT_TRUE(npabuilder_t::reindex(top()));
    const auto npa = entriesof("npa.cfg");
    ASSERT_EQ(npa.count("613/234"), 1u);
    // The order in which a folder is read is not fixed, so the test finds out who won. With a
    // first, b adds 236 and stops at 234, losing 237; with b first, a stops at once on 234, losing
    // 235.
    const bool afirst = npa.at("613/234") == "region=ON\r\n&file=a.cfg\r\n&exch=A";
    EXPECT_TRUE(afirst || npa.at("613/234") == "region=ON\r\n&file=b.cfg\r\n&exch=B");
    EXPECT_EQ(npa.count("613/236"), 1u) << "b's code before the shared one";
    EXPECT_EQ(npa.count("613/235"), afirst ? 1u : 0u) << "a's code after the shared one";
    EXPECT_EQ(npa.count("613/237"), afirst ? 0u : 1u) << "b's code after the shared one";
}

TEST_F(ZoneBuilders, TheFirstFileOfACityKeepsIt)
{
    config_t index;
    const config_t first = loaded("QC/a.cfg", xchgtext("A", "Gatineau", "QC", ""));
    const config_t second = loaded("QC/b.cfg", xchgtext("B", "Gatineau", "QC", ""));
    const config_t nocity = loaded("QC/c.cfg", "section C\r\n{\r\n   entry 0:info\r\n   {\r\n      state=QC\r\n   }\r\n}\r\n");
    EXPECT_TRUE(npabuilder_t::updregindex(index, text("QC"), text("A"), fileat("QC/a.cfg"), first));
    // Unlike a repeated exchange code, a repeated city is no failure: the call returns true and
    // leaves the first entry as it was.
    EXPECT_TRUE(npabuilder_t::updregindex(index, text("QC"), text("B"), fileat("QC/b.cfg"), second));
    // Without a city there is no entry name to file the exchange under, so the call fails.
    EXPECT_FALSE(npabuilder_t::updregindex(index, text("QC"), text("C"), fileat("QC/c.cfg"), nocity));
    EXPECT_FALSE(npabuilder_t::updregindex(index, text("QC"), text("Z"), fileat("QC/c.cfg"), nocity))
        << "no such section";
    string_t kept;
    ASSERT_TRUE(index.fetchentry(text("QC"), text("Gatineau"), kept));
    EXPECT_EQ(plain(kept), "state=QC\r\n&file=a.cfg\r\n&exch=A");
    EXPECT_EQ(index.getnentries(text("QC")), 1u);
}

TEST_F(ZoneBuilders, AFailedBuildLeavesNoConfigurationIndex)
{
    dir.write("ON/ottawa.cfg", xchgtext("OTTAWA", "Ottawa", "ON", "      613=234\r\n"));
    // Writing a file below regnpa.txt makes that name a folder, so the build cannot create its
    // text index there.
    dir.write("regnpa.txt/inside", "a folder in the way");
    EXPECT_FALSE(npabuilder_t::reindex(top()));
    // Neither npa.cfg nor reg.cfg may remain, although ON/ottawa.cfg is valid input for both: a
    // failed build leaves no partial set of indexes.
    EXPECT_EQ(dir.tree(), (std::set<std::string>{"ON/", "ON/ottawa.cfg", "regnpa.txt/", "regnpa.txt/inside"}));

    const path_t unknown(text("Q:/zone"), true);
    EXPECT_FALSE(npabuilder_t::reindex(unknown)) << "a drive without a file system";
    EXPECT_FALSE(npabuilder_t::crossindex(unknown, config_t()));
}

} // namespace brm
