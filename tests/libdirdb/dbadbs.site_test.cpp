// Tests of the listings engine's site depots on a fixture depot (archive
// "documents", root "vesk") in the home folder: power-up opening it once,
// the settings it needs, folders, slots and labels, a file read segment by
// segment, and the second depot, which stays closed.
#include "support/common.h"
#include "support/diskfile.h"
#include "support/sitedepot.h"
#include "support/threads.h"

#include "libdirdb/dbacfg.h"
#include "libdirdb/dbadbs.h"
#include "libdirdb/enginetest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace dirdb {
namespace {

using brm::plain;
using brm::text;

// Bytes that differ from segment to segment.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 131 + i / 251) & 0xFF);
    return s;
}

class DirdbSiteDepot : public EngineFolderTest {
protected:
    void SetUp() override
    {
        EngineFolderTest::SetUp();
        dir.write("web/index.htm", "<html></html>");
        dir.write("web/pages/big.bin", big);
        dir.write("web/pages/empty/.keep", "k");
        brm::asthread([&] {
            initglobals();
            sethomehook(folder(""));
            ASSERT_TRUE(brm::makesitedepot(folder(""), "tolvane.web", folder("web")));
        });
        writecfg(brm::siteentry("tolvane.web"));
    }
    void TearDown() override
    {
        brm::asthread([] { initglobals(); });
        EngineFolderTest::TearDown();
    }

    path_t folder(const std::string& rel) const
    {
        return path_t(text("C:" + (rel.empty() ? dir.root() : dir.at(rel))), true);
    }
    void writecfg(const std::string& site) const
    {
        dir.write("tolvane.cfg", "section main\r\n{\r\n   entry path\r\n   {\r\n      dba=C:" + dir.at("dba") +
                                     "&dbx=C:" + dir.at("dbx") + "\r\n   }\r\n" + site + "}\r\n");
    }
    static path_t site(const std::string& p) { return path_t(text(p), true); }

    const std::string big = pattern(40000);
};

TEST_F(DirdbSiteDepot, PowerUpNeedsTheSiteArchive)
{
    struct row_s {
        const char* what;
        std::string site;
        bool powers;
    } rows[] = {
        {"the site archive", brm::siteentry("tolvane.web"), true},
        {"no entry site", "", false},
        {"no item file", "   entry site\r\n   {\r\n      other=tolvane.web\r\n   }\r\n", false},
        {"a file that is not there", brm::siteentry("none.web"), false},
        {"a depot without the archive documents", brm::siteentry("other.web"), false},
    };
    brm::asthread([&] {
        brm::depot_t other;
        bool created = false;
        ASSERT_TRUE(other.createopen(true, 3, folder(""), text("other.web"), string_t(), created));
        xword_t id = 0;
        brm::wattlecinfo_t ci;
        ci.rank = 4;
        ASSERT_TRUE(other.createarch(text("pictures"), ci, id));
        ASSERT_TRUE(other.close());
    });
    for (const row_s& r : rows) {
        writecfg(r.site);
        brm::asthread([&] {
            dbadbs_t e;
            EXPECT_EQ(e.powerup(config()), r.powers) << r.what;
            EXPECT_EQ(e.getflags(dbadbs_t::f_powered), r.powers) << r.what;
            e.shutdown();
        });
    }
}

// A second power-up finds the archive open and does not look for the file
// again; after shut-down the engine opens it anew.
TEST_F(DirdbSiteDepot, PowerUpTwiceOpensTheArchiveOnce)
{
    brm::asthread([&] {
        dbadbs_t e;
        ASSERT_TRUE(e.powerup(config()));
        std::filesystem::rename(dir.at("tolvane.web"), dir.at("moved.web"));
        EXPECT_TRUE(e.powerup(config())) << "the open archive serves";
        EXPECT_TRUE(e.mappath(false, site("/vesk/pages/")).isnotnil());
        e.shutdown();
        EXPECT_FALSE(e.getflags(dbadbs_t::f_powered));
        EXPECT_FALSE(e.powerup(config())) << "closed at shut-down, and the file is gone";
        std::filesystem::rename(dir.at("moved.web"), dir.at("tolvane.web"));
        EXPECT_TRUE(e.powerup(config()));
        EXPECT_TRUE(e.mappath(false, site("/vesk/pages/")).isnotnil());
        e.shutdown();
    });
}

// The advert depot named by entry "advert" opens at power-up beside the site
// archive and serves its own files; a power-up whose advert depot is missing
// or unnamed still succeeds, and its calls raise as on a closed depot.
TEST_F(DirdbSiteDepot, TheAdvertDepotOpensWhenItsFileIsThere)
{
    const std::string gif = "GIF89a" + pattern(300);
    dir.write("ads/documents/adverts/adimages/advert1.gif", gif);
    brm::asthread([&] { ASSERT_TRUE(brm::makesitedepot(folder(""), "adverts.web", folder("ads"))); });
    auto advert = [](const std::string& items) { return "   entry advert\r\n   {\r\n      " + items + "\r\n   }\r\n"; };
    struct row_s {
        const char* what;
        std::string entry;
        bool opened;
    } rows[] = {
        {"the advert depot", advert("file=adverts.web"), true},
        {"a file that is not there", advert("file=none.web"), false},
        {"no item file", advert("other=adverts.web"), false},
        {"no entry advert", "", false},
    };
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.what);
        writecfg(brm::siteentry("tolvane.web") + r.entry);
        onengine([&](dbadbs_t& e) {
            EXPECT_TRUE(e.mapresource(false, site("/vesk/"), text("index.htm")).node.isnotnil());
            std::string got;
            try {
                const brm::archnodesl_t file =
                    e.mapresource(true, site("/vesk/documents/adverts/adimages/"), text("advert1.gif"));
                EXPECT_TRUE(file.node.isnotnil());
                EXPECT_TRUE(e.mapresource(true, site("/vesk/documents/adverts/adimages/"), text("none.gif")).node.isnil());
                brm::ucard_t key = 0;
                brm::buffer_t bytes;
                for (pospos_t at = e.movefirst(true, file, key, bytes); at.isnotnil(); e.movenext(true, file, at, key, bytes))
                    got.append(reinterpret_cast<const char*>(bytes.getconstdata()), bytes.getsize());
                EXPECT_TRUE(r.opened) << "a closed depot answered";
            } catch (const brm::error_t&) {
                EXPECT_FALSE(r.opened) << "the open depot raised";
            }
            EXPECT_EQ(got == gif, r.opened);
        });
    }
}

TEST_F(DirdbSiteDepot, FoldersSlotsAndLabels)
{
    onengine([&](dbadbs_t& e) {
        const pospos_t root = e.mappath(false, site("/vesk/"));
        const pospos_t pages = e.mappath(false, site("/vesk/pages/"));
        ASSERT_TRUE(root.isnotnil());
        ASSERT_TRUE(pages.isnotnil());
        EXPECT_FALSE(pages == root);
        EXPECT_TRUE(e.mappath(false, site("/vesk/none/")).isnil());
        EXPECT_TRUE(e.mappath(false, site("/other/pages/")).isnil());

        // Slot 0 is the folder's own and holds no file.
        EXPECT_EQ(e.slotcount(false, root), 2u);
        EXPECT_EQ(plain(e.slotlabel(false, root, 0)), "");
        EXPECT_EQ(plain(e.slotlabel(false, root, 1)), "index.htm");
        EXPECT_EQ(e.slotcount(false, pages), 2u);
        EXPECT_EQ(plain(e.slotlabel(false, pages, 1)), "big.bin");

        struct row_s {
            const char* folder;
            const char* name;
            bool found;
        } rows[] = {
            {"/vesk/", "index.htm", true},
            {"/vesk/pages/", "big.bin", true},
            {"/vesk/pages/empty/", ".keep", true},
            {"/vesk/", "big.bin", false},
            {"/vesk/pages/", "index.htm", false},
            {"/vesk/none/", "big.bin", false},
            {"/vesk/pages/", "", false},
        };
        for (const row_s& r : rows) {
            const brm::archnodesl_t file = e.mapresource(false, site(r.folder), text(r.name));
            EXPECT_EQ(file.node.isnotnil(), r.found) << r.folder << r.name;
            if (r.found) {
                EXPECT_EQ(plain(e.slotlabel(false, file.node, file.slot)), r.name);
            }
        }
    });
}

// A file found once is found again at once, but only in the archive it was
// found in: after a shut-down and a power-up on another archive, each file
// is looked for there.
TEST_F(DirdbSiteDepot, FilesFoundAreLookedForAfreshInTheNextArchive)
{
    dir.write("web2/a.htm", "a");
    dir.write("web2/b.htm", "b");
    dir.write("web2/index.htm", "<p>2</p>");
    brm::asthread([&] {
        ASSERT_TRUE(brm::makesitedepot(folder(""), "second.web", folder("web2")));
        dbadbs_t e;
        ASSERT_TRUE(e.powerup(config()));
        const brm::archnodesl_t first = e.mapresource(false, site("/vesk/"), text("index.htm"));
        ASSERT_TRUE(first.node.isnotnil());
        const brm::archnodesl_t again = e.mapresource(false, site("/vesk/"), text("index.htm"));
        EXPECT_TRUE(again.node == first.node && again.slot == first.slot) << "the same file";
        ASSERT_TRUE(e.mapresource(false, site("/vesk/pages/"), text("big.bin")).node.isnotnil());
        e.shutdown();

        writecfg(brm::siteentry("second.web"));
        ASSERT_TRUE(e.powerup(config()));
        const brm::archnodesl_t next = e.mapresource(false, site("/vesk/"), text("index.htm"));
        ASSERT_TRUE(next.node.isnotnil());
        EXPECT_EQ(plain(e.slotlabel(false, next.node, next.slot)), "index.htm") << "its slot in the second archive";
        EXPECT_TRUE(e.mapresource(false, site("/vesk/pages/"), text("big.bin")).node.isnil())
            << "a file of the first archive";
        e.shutdown();
    });
}

// A 40,000-byte file stored in segments of 16,384 bytes comes back as three
// segments in order, then a nil position; a small file as one.
TEST_F(DirdbSiteDepot, AFileIsReadSegmentBySegment)
{
    onengine([&](dbadbs_t& e) {
        struct row_s {
            const char* folder;
            const char* name;
            std::vector<size_t> sizes;
            std::string bytes;
        } rows[] = {
            {"/vesk/pages/", "big.bin", {16384, 16384, 7232}, big},
            {"/vesk/", "index.htm", {13}, "<html></html>"},
        };
        for (const row_s& r : rows) {
            const brm::archnodesl_t file = e.mapresource(false, site(r.folder), text(r.name));
            ASSERT_TRUE(file.node.isnotnil()) << r.name;
            std::vector<size_t> sizes;
            std::string got;
            brm::ucard_t key = 0, last = 0;
            brm::buffer_t bytes;
            for (pospos_t at = e.movefirst(false, file, key, bytes); at.isnotnil();
                 e.movenext(false, file, at, key, bytes)) {
                if (!sizes.empty()) {
                    EXPECT_GT(key, last) << r.name << ": keys ascend";
                }
                last = key;
                sizes.push_back(bytes.getsize());
                got.append(reinterpret_cast<const char*>(bytes.getconstdata()), bytes.getsize());
                ASSERT_LE(sizes.size(), r.sizes.size()) << r.name << ": the position never ends";
            }
            EXPECT_EQ(sizes, r.sizes) << r.name;
            EXPECT_TRUE(got == r.bytes) << r.name << ": the bytes in order";
        }
        // The folder's own slot holds no file, so no segment.
        brm::ucard_t key = 7;
        brm::buffer_t bytes;
        const brm::archnodesl_t index = e.mapresource(false, site("/vesk/"), text("index.htm"));
        EXPECT_TRUE(e.movefirst(false, brm::archnodesl_t(index.archid, index.node, 0), key, bytes).isnil());
        EXPECT_EQ(key, 7u);
        EXPECT_EQ(bytes.getsize(), 0u);
    });
}

// Without entry "advert" the second depot stays closed: a call on it raises
// the depot's own error for an archive that is not open, after which its
// mutex is free for another thread and the site archive still serves.
TEST_F(DirdbSiteDepot, TheSecondDepotStaysClosed)
{
    std::pair<xword_t, std::string> closed;
    brm::asthread([&] {
        try {
            brm::depot_t().getnslots(0, pospos_t());
        } catch (const brm::error_t& err) {
            closed = {err.geterrcode(), err.getfilename()};
        }
    });
    ASSERT_NE(closed.first, 0u) << "a closed depot raises";
    auto raised = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const brm::error_t& err) {
            return std::pair<xword_t, std::string>(err.geterrcode(), err.getfilename());
        }
        return std::pair<xword_t, std::string>(0, "");
    };
    dbadbs_t e;
    brm::asthread([&] { ASSERT_TRUE(e.powerup(config())); });
    brm::archnodesl_t index;
    brm::asthread([&] { index = e.mapresource(false, site("/vesk/"), text("index.htm")); });
    const pospos_t root = index.node;
    ASSERT_TRUE(root.isnotnil());
    brm::ucard_t key = 0;
    brm::buffer_t bytes;
    pospos_t at;
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"slotcount", [&] { e.slotcount(true, root); }},
        {"slotlabel", [&] { e.slotlabel(true, root, 1); }},
        {"mappath", [&] { e.mappath(true, site("/vesk/")); }},
        {"mapresource", [&] { e.mapresource(true, site("/vesk/"), text("index.htm")); }},
        {"movefirst", [&] { at = e.movefirst(true, index, key, bytes); }},
        {"movenext", [&] { e.movenext(true, index, at, key, bytes); }},
    };
    for (const auto& c : calls) {
        // Named apart: clang 14 does not let a lambda capture a structured
        // binding.
        const char* name = c.first;
        const std::function<void()>& call = c.second;
        brm::asthread([&] { EXPECT_EQ(raised(call), closed) << name; });
        // Another thread takes the same mutex; it would wait for good had
        // the failed call kept it.
        std::promise<std::pair<xword_t, std::string>> done;
        std::future<std::pair<xword_t, std::string>> result = done.get_future();
        std::thread other([&] { brm::asthread([&] { done.set_value(raised(call)); }); });
        if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // The waiting thread cannot be stopped: the run ends here, failed.
            ADD_FAILURE() << name << ": the second depot's mutex was kept";
            std::fflush(nullptr);
            std::_Exit(1);
        }
        other.join();
        EXPECT_EQ(result.get(), closed) << name;
        brm::asthread([&] { EXPECT_EQ(e.slotcount(false, root), 2u) << name; });
    }
    brm::asthread([&] { e.shutdown(); });
}

} // namespace
} // namespace dirdb
