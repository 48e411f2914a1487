// Tests of the listings engine's local calling areas against a zone archive
// "canada.zdb" built in the home folder from the shipped zone (tools/zone):
// lookups, the zone kept open and reopened on another base, a missing
// archive or a refused password, an exchange whose file is gone, and
// shut-down closing the zone.
#include "support/common.h"
#include "support/diskfile.h"
#include "support/sitedepot.h"
#include "support/threads.h"

#include "brumel/tel/ctinpa.h"
#include "libdirdb/dbacfg.h"
#include "libdirdb/dbadbs.h"
#include "libdirdb/enginetest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dirdb {
namespace {

using brm::plain;
using brm::strstr_t;
using brm::text;

const std::string shipped = std::string(BRM_SOURCE_DIR) + "/tools/zone";
const std::string password = brm::npazone_t::defaultpassword;

strstr_t pair(const std::string& a, const std::string& b) { return strstr_t(text(a), text(b)); }
std::string show(const strstr_t& s) { return plain(s.getname()) + "|" + plain(s.getvalue()); }

// A record as one text per field; the map as "key=value" in its order.
struct lca_s {
    bool result;
    std::string npanxx, exchange, info;
    std::vector<std::string> map;
    bool operator==(const lca_s&) const = default;
};

std::ostream& operator<<(std::ostream& out, const lca_s& r)
{
    out << r.result << " [" << r.npanxx << "] [" << r.exchange << "] [" << r.info << "]";
    for (const std::string& m : r.map)
        out << " " << m;
    return out;
}

const strstr_t can = pair("root", "can");
const strstr_t files = pair("root", "files");

// What the shipped zone holds for 613 234: Ottawa, whose calling area
// crosses into Quebec.
const lca_s ottawaarea = {true,
                      "613|234",
                      "ON/ottawa.cfg|OTTAWA",
                      "Ottawa",
                      {"613|234=ON/ottawa.cfg|OTTAWA", "613|235=ON/ottawa.cfg|OTTAWA", "613|236=ON/ottawa.cfg|OTTAWA",
                       "613|237=ON/ottawa.cfg|OTTAWA", "613|592=ON/kanata.cfg|KANATA", "819|770=QC/hull.cfg|HULL",
                       "819|771=QC/gatineau.cfg|GATINEAU"}};

lca_s empty(bool result, const std::string& npanxx) { return {result, npanxx, "|", "", {}}; }

class DirdbCallingAreas : public EngineFolderTest {
protected:
    void SetUp() override
    {
        EngineFolderTest::SetUp();
        brm::asthread([&] {
            initglobals();
            sethomehook(home());
            ASSERT_TRUE(brm::makesitedepot(home(), "tolvane.web", path_t(home(), text("web"))));
        });
        makezone("canada.zdb", can, password);
        writecfg("");
    }
    void TearDown() override
    {
        brm::asthread([] { initglobals(); });
        EngineFolderTest::TearDown();
    }

    path_t home() const { return path_t(text("C:" + dir.root()), true); }
    // The shipped zone as a zone archive on the base with the password;
    // the base folder takes the name of the folder imported.
    void makezone(const std::string& name, const strstr_t& base, const std::string& pw) const
    {
        const std::string folder = "zone/" + plain(base.getvalue());
        if (!std::filesystem::exists(dir.at(folder))) {
            std::filesystem::create_directories(dir.at("zone"));
            std::filesystem::copy(shipped, dir.at(folder), std::filesystem::copy_options::recursive);
        }
        brm::asthread([&] {
            const brm::npazone_t builder(std::make_shared<brm::depotstore_t>(), base);
            ASSERT_TRUE(builder.importpath(path_t(text("C:" + dir.at(folder)), true), fileat(name), text(pw)));
        });
    }
    void writecfg(const std::string& items) const
    {
        dir.write("tolvane.cfg", "section main\r\n{\r\n   entry path\r\n   {\r\n      dba=C:" + dir.at("dba") +
                                     "&dbx=C:" + dir.at("dbx") + items + "\r\n   }\r\n" +
                                     brm::siteentry("tolvane.web") + "}\r\n");
    }
    static lca_s lookup(dbadbs_t& e, const strstr_t& base, const std::string& number)
    {
        lcadata_t data;
        data.info = text("stale");
        lca_s r;
        r.result = e.getlcadata(base, text(number), data);
        r.npanxx = show(data.npanxx);
        r.exchange = show(data.exchange);
        r.info = plain(data.info);
        union_t k, v;
        if (data.lcamap.hasdata())
            for (pospos_t at = data.lcamap.movefirst(k, v); at.isnotnil(); data.lcamap.movenext(at, k, v)) {
                strstr_t key, value;
                k.getvalue(brm::lvalue_t(&key, brm::tid_strstr), true);
                v.getvalue(brm::lvalue_t(&value, brm::tid_strstr), true);
                r.map.push_back(show(key) + "=" + show(value));
            }
        return r;
    }
    void move(const std::string& from, const std::string& to) const
    {
        std::filesystem::rename(dir.at(from), dir.at(to));
    }
};

TEST_F(DirdbCallingAreas, LookupsInTheShippedZone)
{
    const struct {
        const char* number;
        lca_s want;
    } rows[] = {
        {"6132345555", ottawaarea},
        {"613234", ottawaarea},
        {"61323", empty(true, "613|23")},
        {"613", empty(true, "613|")},
        {"8197715555",
         {true,
          "819|771",
          "QC/gatineau.cfg|GATINEAU",
          "Gatineau",
          {"613|236=ON/ottawa.cfg|OTTAWA", "819|770=QC/hull.cfg|HULL", "819|771=QC/gatineau.cfg|GATINEAU",
           "819|773=QC/gatineau.cfg|GATINEAU"}}},
        {"2045551234", empty(true, "204|555")},
    };
    onengine([&](dbadbs_t& e) {
        for (const auto& r : rows)
            EXPECT_EQ(lookup(e, can, r.number), r.want) << r.number;
    });
}

// The zone opens on the first lookup and stays open; a lookup on another
// base closes it and opens it on that base; a failed open is tried again
// on the next lookup.
TEST_F(DirdbCallingAreas, TheZoneStaysOpenUntilTheBaseChanges)
{
    makezone("files.zdb", files, password);
    onengine([&](dbadbs_t& e) {
        EXPECT_EQ(lookup(e, can, "6132341111"), ottawaarea);
        move("canada.zdb", "can.zdb");
        EXPECT_EQ(lookup(e, can, "6132341111"), ottawaarea) << "opened once";

        move("files.zdb", "canada.zdb");
        EXPECT_EQ(lookup(e, files, "6132341111"), ottawaarea) << "reopened on the other base";
        EXPECT_EQ(lookup(e, can, "6132341111"), empty(false, "613|234")) << "that file has no base can";
        EXPECT_EQ(lookup(e, can, "6132341111"), empty(false, "613|234")) << "still closed";
        move("canada.zdb", "files.zdb");
        move("can.zdb", "canada.zdb");
        EXPECT_EQ(lookup(e, can, "6132341111"), ottawaarea) << "the next lookup tries again";
    });
}

TEST_F(DirdbCallingAreas, AMissingArchiveOrARefusedPassword)
{
    makezone("keyed.zdb", can, "other");
    const struct {
        const char* what;
        const char* items;
        const char* file;
        bool opens;
    } rows[] = {
        {"the default password", "", "canada.zdb", true},
        {"no archive", "", "none.zdb", false},
        {"a password the archive refuses", "&zonekey=wrong", "canada.zdb", false},
        {"the archive's own password, from the settings", "&zonekey=other", "keyed.zdb", true},
        {"the default password against a keyed archive", "", "keyed.zdb", false},
    };
    move("canada.zdb", "default.zdb");
    for (const auto& r : rows) {
        writecfg(r.items);
        const std::string file = std::string(r.file) == "canada.zdb" ? "default.zdb" : r.file;
        const bool there = std::filesystem::exists(dir.at(file));
        if (there)
            move(file, "canada.zdb");
        onengine([&](dbadbs_t& e) {
            EXPECT_EQ(lookup(e, can, "6132349999"), r.opens ? ottawaarea : empty(false, "613|234")) << r.what;
        });
        if (there)
            move("canada.zdb", file);
    }
}

// An exchange that the index names but whose file is not in the archive:
// the exchange, no calling area and no information text.
TEST_F(DirdbCallingAreas, AnExchangeWhoseFileIsGone)
{
    brm::asthread([&] {
        brm::depot_t depot;
        ASSERT_TRUE(depot.open(true, 3, home(), text("canada.zdb"), text(password)));
        brm::wattleoinfo_t oi;
        oi.writable = true;
        xword_t id = 0;
        ASSERT_TRUE(depot.openarch(text("arch"), oi, id));
        brm::archnodesl_t at;
        ASSERT_TRUE(depot.maplabel(id, path_t(text("/root/can/ON/"), true), text("kanata.cfg"), at));
        ASSERT_TRUE(depot.purge(at));
        ASSERT_TRUE(depot.commitupdates(id));
        ASSERT_TRUE(depot.close());
    });
    onengine([&](dbadbs_t& e) {
        EXPECT_EQ(lookup(e, can, "6135920000"), (lca_s{true, "613|592", "ON/kanata.cfg|KANATA", "", {}}));
        EXPECT_EQ(lookup(e, can, "6132340000"), ottawaarea) << "the other exchanges still answer";
    });
}

// Shut-down closes the zone: after it, the next lookup opens the archive
// anew.
TEST_F(DirdbCallingAreas, ShutDownClosesTheZone)
{
    brm::asthread([&] {
        dbadbs_t e;
        ASSERT_TRUE(e.powerup(config()));
        EXPECT_EQ(lookup(e, can, "6132341111"), ottawaarea);
        move("canada.zdb", "away.zdb");
        e.shutdown();
        ASSERT_TRUE(e.powerup(config()));
        EXPECT_EQ(lookup(e, can, "6132341111"), empty(false, "613|234"));
        move("away.zdb", "canada.zdb");
        EXPECT_EQ(lookup(e, can, "6132341111"), ottawaarea);
        e.shutdown();
    });
}

} // namespace
} // namespace dirdb
