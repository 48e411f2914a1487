// Tests of the local listings engine on fixture folders that the tests fill
// with listing workspaces made through the framework's own classes: the
// names of a family, where its file is found and when it is unzipped, the
// cache, the write permission, the key walks and index lookups, and
// searches from several threads.
#include "support/clockpin.h"
#include "support/common.h"
#include "support/diskfile.h"
#include "support/sitedepot.h"
#include "support/threads.h"

#include "brumel/io/adtbuf.zpr.h"
#include "libdirdb/dbacfg.h"
#include "libdirdb/dbadbs.h"
#include "libdirdb/enginetest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace dirdb {
namespace {

using brm::plain;
using brm::text;
using brm::variant_t;

// Joins to the workspace name on.ott613bus: the first text, a dot, at most three letters of the
// second, then the third and fourth texts. Its table names start with 613bus.
const listid_t ottawa(text("on"), text("ottawa"), text("613"), text("bus"));
// Joins to on.tor416peo. Several tests never make its file and use it as the family that is not
// found.
const listid_t toronto(text("on"), text("toronto"), text("416"), text("peo"));

// Names one table of a family inside the database veskdb, the same name makefamily creates. The
// table name comes from the engine's own gettblname, so a suffix of "data" for ottawa gives
// 613busdata.
dsetname_t dset(const listid_t& l, const std::string& suffix)
{
    return dsetname_t(l, text("veskdb"), dbadbs_t::gettblname(l, text(suffix)));
}

// The cast to string_t is not checked, so this may only be given keys and values that were stored
// as text, as everything in the fixture tables is.
std::string str(const union_t& u) { return plain(static_cast<const string_t&>(u.getvalue())); }

// One table of a fixture family: its keys with their values in order.
struct tabledef_s {
    // Added to the end of the family's table name; dset must be given the same suffix to reach the
    // table.
    std::string suffix;
    // Must be true where an entry lists more than one value, because each value is inserted as a
    // row of its own under the same key.
    bool dups;
    // The order of the values counts: tests compare it with what dnldata returns.
    std::vector<std::pair<std::string, std::vector<std::string>>> entries;
};

// The values in "name" are keys of "data". Under BETA only BETA#6135550002 has a row there:
// GONE#6135550009, stored twice, and BETA#6135550008 have none. The index lookups, the value order
// and the thread answers all rest on this, so a change here changes their expected results.
const std::vector<tabledef_s> ottawatables = {
    {"data",
     false,
     {{"ACME#6135550001", {"ACME|1 MAIN"}},
      {"BETA#6135550002", {"BETA|2 MAIN"}},
      {"CITY#6135550003", {"CITY|3 MAIN"}}}},
    {"name",
     true,
     {{"ACME", {"ACME#6135550001"}},
      {"BETA", {"GONE#6135550009", "BETA#6135550002", "GONE#6135550009", "BETA#6135550008"}},
      {"CITY", {"CITY#6135550003"}}}},
    {"empty", false, {}},
};

// Gives each test a folder with "dba" for the listing files as delivered and "dbx" for unzipped
// copies, plus settings that point the engine at both. Tests first put workspaces in place with
// makefamily or zip, then start an engine that reads these settings.
class DirdbEngine : public EngineFolderTest {
protected:
    void SetUp() override
    {
        // The base class comes first because dir is used from the next line on.
        EngineFolderTest::SetUp();
        dir.mkdir("dba");
        dir.mkdir("dbx");
        brm::asthread([&] {
            const path_t home(text("C:" + dir.root()), true);
            ASSERT_TRUE(brm::makesitedepot(home, "tolvane.web", path_t(text("C:" + dir.at("web")), true)));
        });
        // A local host is the default, so a test runs without write permission on the listings
        // unless it calls useweb with another host.
        useweb("127.0.0.1");
        brm::asthread([&] { sethomehook(path_t(text("C:" + dir.root()), true)); });
    }
    void TearDown() override
    {
        brm::asthread([] { initglobals(); });
        EngineFolderTest::TearDown();
    }

    // The settings: the two folders of the fixture, the web server's host
    // (the local machine forbids writing), the key of the databases.
    void useweb(const std::string& host, const std::string& extra = "")
    {
        // The file is written before initglobals and the new home folder, so that what is set up
        // afterwards finds the new settings. An engine that is already powered up keeps its old
        // ones.
        writecfg(host, extra);
        brm::asthread([&] {
            initglobals();
            sethomehook(path_t(text("C:" + dir.root()), true));
        });
    }
    // Only replaces the file and leaves the globals alone, which lets a test change the settings
    // behind a running engine.
    void writecfg(const std::string& host, const std::string& extra) const
    {
        // The text in extra follows the dbx folder directly, so it has to bring its own separator,
        // as in "&dbkey=other". Without the & it would become part of the folder's name.
        const std::string path = "dba=C:" + dir.at("dba") + "&dbx=C:" + dir.at("dbx") + extra;
        dir.write("tolvane.cfg", "section main\r\n{\r\n   entry path\r\n   {\r\n      " + path +
                                     "\r\n   }\r\n   entry http\r\n   {\r\n      host=" + host +
                                     "&port=8080\r\n   }\r\n" + brm::siteentry("tolvane.web") + "}\r\n");
    }

    // A listing workspace with database "veskdb" under key holding the
    // tables of the family.
    void makefamily(const std::string& rel, const listid_t& l, const std::vector<tabledef_s>& tables,
                    const std::string& key = "dunfrip")
    {
        // An ASSERT that fails in here leaves the lambda only. The failure is recorded, but the
        // calling test goes on.
        brm::asthread([&] {
            brm::workspace_p w(brm::workspace_t(fs, fileat(rel), 0), true);
            bool fresh = false;
            ASSERT_TRUE(w->createopen(true, 3, fresh));
            // The default key is the one the engine reports when the settings name none. A family
            // made with another key can be opened only after the dbkey setting is changed to
            // match.
            brm::dbase_p d(brm::dbase_t(w, text("veskdb"), text(key)), true);
            ASSERT_EQ(d->createdbase(dbadbs_t::makedbasecinfo(3)), 10u);
            ASSERT_TRUE(d->commitupdates());
            for (const tabledef_s& def : tables) {
                // Name and creation settings both come from the engine's own helpers, so the
                // fixture's tables have the form the engine looks for and would make itself.
                brm::table_t t(dbadbs_t::gettblname(l, text(def.suffix)), d);
                ASSERT_TRUE(t.createtable(dbadbs_t::maketablecinfo(3, def.dups), brm::tid_none, brm::tid_none));
                // Rows go in one by one in the listed order; a table with duplicates gives the
                // values of a key back in that order.
                for (const auto& [k, values] : def.entries)
                    for (const std::string& v : values)
                        ASSERT_TRUE(t.insert(rvalue_t(text(k)), rvalue_t(text(v)), false)) << k;
                // Everything is committed and closed from the inside out: each table, then the
                // database, then the workspace. The file is then complete and released before a
                // test zips it, copies it or opens it with an engine.
                ASSERT_TRUE(t.commitupdates());
                ASSERT_TRUE(t.closetable());
            }
            ASSERT_TRUE(d->closetable());
            ASSERT_TRUE(w->close());
        });
    }
    // The zipped form of a fixture file.
    void zip(const std::string& from, const std::string& to)
    {
        brm::asthread([&] {
            brm::zipper_t z;
            ASSERT_TRUE(z.zip(fileat(from), fileat(to), 4096));
        });
    }
    // Rewrites a zipped file until the system's creation stamp is later
    // than the copy's, so that the copy counts as older.
    void renewzipped(const std::string& zipped, const std::string& copy)
    {
        // The bytes are read before the loop because each round deletes the file. The content
        // stays the same; only the stamp changes.
        const std::string bytes = dir.read(zipped);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        brm::asthread([&] {
            brm::date_t made, copied;
            // Read once, since the loop never touches the copy. Creation stamps are compared here,
            // while stamp() below reads the time of the last write.
            ASSERT_TRUE(fs.getdate(fileat(copy), brm::when_created, copied));
            do {
                // The file is removed and not just overwritten, because writing over an existing
                // file would keep its creation stamp.
                std::filesystem::remove(dir.at(zipped));
                dir.write(zipped, bytes);
                ASSERT_TRUE(fs.getdate(fileat(zipped), brm::when_created, made));
                // Equal stamps are not enough. With a coarse file clock the first rewrite can land
                // on the same stamp as the copy, and then the loop goes round again.
                if (made.comparewith(copied).gt())
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            } while (std::chrono::steady_clock::now() < deadline);
            FAIL() << "the zipped file is never newer than its copy";
        });
    }
    // Time of the last write, used to see whether an unzipped copy was written again: an equal
    // stamp before and after means it was left alone.
    static std::filesystem::file_time_type stamp(const std::string& path)
    {
        return std::filesystem::last_write_time(path);
    }
    // Every key of a table, walked from the smallest.
    static std::vector<std::string> walk(dbadbs_t& e, const dsetname_t& d)
    {
        std::vector<std::string> keys;
        union_t key;
        // Starts at the smallest key and asks for the successor of the last one until the position
        // is nil. The same union is both the key asked from and the output, so keysucc has to be
        // done with the old key before it stores the new one. A key with duplicates shows up once:
        // BETA has four values but is listed one time.
        for (pospos_t at = e.keymin(d, key); at.isnotnil(); at = e.keysucc(d, key.getvalue(), key))
            keys.push_back(str(key));
        return keys;
    }
    // The values of one key in stored order, at most count of them; the default asks for all. A
    // failed lookup and a key without values both give an empty list, so a test that must tell
    // them apart calls dnldata itself.
    static std::vector<std::string> values(dbadbs_t& e, const dsetname_t& d, const std::string& key,
                                           xword_t count = 0xFFFFFFFFu)
    {
        variant_t items;
        std::vector<std::string> out;
        if (!e.dnldata(d, rvalue_t(text(key)), count, items))
            return out;
        for (xword_t i = 0; i < items.getcount(); ++i) {
            string_t s;
            // EXPECT and not ASSERT, because ASSERT can only be used in functions that return
            // void.
            EXPECT_TRUE(items.getvalueat(i, brm::lvalue_t(s), true));
            out.push_back(plain(s));
        }
        return out;
    }
    std::string folder(const path_t& p) const { return plain(p.getfulltext()); }
    std::string dbx(const std::string& name) const { return dir.at("dbx/" + name); }
};

// Needs no fixture folder: the names and creation records are worked out from the arguments alone,
// and the engine is never powered up.
TEST(DirdbEngineNames, FamilyNamesAndRecords)
{
    brm::asthread([] {
        const dbadbs_t e;
        EXPECT_EQ(plain(e.getdwksname(ottawa)), "on.ott613bus");
        EXPECT_EQ(plain(e.getcsname(dset(ottawa, "name"))), "on.ott613bus");
        // A second text shorter than three letters is taken whole and not padded: "qc" gives
        // qc.qc514bus.
        EXPECT_EQ(plain(e.getdwksname(listid_t(text("qc"), text("qc"), text("514"), text("bus")))), "qc.qc514bus");
        // The table name leaves out the first two texts, so families that differ only in those
        // have equal table names and are kept apart by their workspace files.
        EXPECT_EQ(plain(dbadbs_t::gettblname(ottawa)), "613bus");
        EXPECT_EQ(plain(dbadbs_t::gettblname(ottawa, text("data"))), "613busdata");
        EXPECT_EQ(plain(dbadbs_t::getversion()), TOLVANE_PRODVER);

        for (const bool writable : {false, true}) {
            const brm::tableoinfo_t oi = dbadbs_t::maketableoinfo(10, 3, writable);
            EXPECT_EQ(oi.dbaseid, 10u);
            EXPECT_EQ(oi.bufct, 5u);
            EXPECT_EQ(oi.sharemode, 3u);
            EXPECT_EQ(oi.writable, writable);
        }
        struct row_s {
            brm::tablecinfo_t ci;
            xword_t seqorder;
        };
        // Allowing duplicates changes seqorder from 0 to 2 and nothing else. The database record
        // equals that of a table without duplicates.
        for (const row_s& r : {row_s{dbadbs_t::maketablecinfo(3, true), 2}, row_s{dbadbs_t::maketablecinfo(3, false), 0},
                               row_s{dbadbs_t::makedbasecinfo(3), 0}}) {
            EXPECT_EQ(r.ci.extrarank, 200u);
            EXPECT_EQ(r.ci.extrabufs, 20u);
            EXPECT_EQ(r.ci.sharemode, 3u);
            EXPECT_EQ(r.ci.nodetid, brm::tid_none);
            EXPECT_EQ(r.ci.sortorder, 1u);
            EXPECT_EQ(r.ci.seqorder, r.seqorder);
        }
    });

    // The engine type is registered twice, as a value and as a handle. The handle's id is the
    // value's id plus a fixed shift, here 3045 + 256 = 3301, and its base type is a reference.
    const brm::curator_t& value = brm::curator_t::lookup(brm::tid_dbadbs);
    const brm::curator_t& handle = brm::curator_t::lookup(brm::typeid_t(brm::tid_dbadbs + brm::tid_apphandleshift));
    EXPECT_EQ(brm::tid_dbadbs, 3045);
    EXPECT_EQ(handle.gettypeid(), 3301);
    for (const brm::curator_t* c : {&value, &handle}) {
        EXPECT_EQ(plain(c->gettypename()), "ST");
        EXPECT_FALSE(c->memsetable());
        EXPECT_FALSE(c->comparable());
        EXPECT_FALSE(c->serializable());
    }
    EXPECT_EQ(value.getbt(0), brm::tid_none);
    EXPECT_EQ(handle.getbt(0), brm::tid_ref);
    EXPECT_TRUE(dbadbs_t::compare(dbadbs_t::sample(), dbadbs_t::sample()).nd());
}

TEST_F(DirdbEngine, FoldersAndSearchModes)
{
    brm::asthread([&] {
        dbadbs_t e;
        ASSERT_TRUE(e.powerup(config()));
        EXPECT_EQ(folder(e.getsrcpath()), folder(path_t(text("C:" + dir.at("dba")), true)));
        EXPECT_EQ(folder(e.getlocpath()), folder(path_t(text("C:" + dir.at("dbx")), true)));
        EXPECT_EQ(plain(e.getdbkey()), "dunfrip");
        EXPECT_TRUE(e.getflags(dbadbs_t::f_powered));
        // Powered up already: the settings are not read again.
        writecfg("127.0.0.1", "&dbkey=other");
        EXPECT_TRUE(e.powerup(config()));
        EXPECT_EQ(plain(e.getdbkey()), "dunfrip");

        const std::string src = folder(e.getsrcpath()), loc = folder(e.getlocpath());
        // A refused mode, be it remote or a number such as 7, must leave both folders as they
        // were.
        EXPECT_FALSE(e.setsearchmode(sm_remote));
        EXPECT_FALSE(e.setsearchmode(searchmod_t(7)));
        EXPECT_EQ(folder(e.getsrcpath()), src);
        EXPECT_EQ(folder(e.getlocpath()), loc);

        // Discs: only a label that begins with the word, in any case.
        dir.mkdir("discA");
        dir.mkdir("discB");
        // C: stays mapped to the root because every fixture path starts with it. D: holds the word
        // only in the middle of its label and is passed over; E: begins with it in capitals and is
        // taken.
        ASSERT_TRUE(brm::os_setdrivetable({{"C:", "/", "", "", 0},
                                           {"D:", dir.at("discA"), "mytolvane", "", brm::os_mediaoptical},
                                           {"E:", dir.at("discB"), "TOLVANE07", "", brm::os_mediaoptical}}));
        // Disc mode moves only the source folder, to the root of the disc. Unzipped copies still
        // go to the local folder.
        ASSERT_TRUE(e.setsearchmode(sm_disc));
        EXPECT_EQ(folder(e.getsrcpath()), folder(path_t::rootof(text("E:"))));
        EXPECT_EQ(folder(e.getlocpath()), loc);
        // The label of E: still fits, but the drive is now a fixed one, so no disc is left to
        // choose.
        ASSERT_TRUE(brm::os_setdrivetable({{"C:", "/", "", "", 0},
                                           {"D:", dir.at("discA"), "mytolvane", "", brm::os_mediaoptical},
                                           {"E:", dir.at("discB"), "TOLVANE07", "", brm::os_mediafixed}}));
        // Going back to the hard disk first puts the source folder at dba again, so the check
        // after the refused disc mode shows that the refusal did not move it.
        ASSERT_TRUE(e.setsearchmode(sm_harddisk));
        EXPECT_FALSE(e.setsearchmode(sm_disc));
        EXPECT_EQ(folder(e.getsrcpath()), src);

        e.shutdown();
        EXPECT_EQ(e.getflags(), 0u);
    });
}

// A plain workspace in the source folder is used in place. The .dba file beside it holds no zipped
// data, so any attempt to unzip it would show as a failure or as a file in dbx.
TEST_F(DirdbEngine, WorkspaceWhereItLies)
{
    makefamily("dba/on.ott613bus.dbx", ottawa, ottawatables);
    dir.write("dba/on.ott613bus.dba", "not looked at");
    onengine([&](dbadbs_t& e) {
        xword_t count = 0;
        ASSERT_TRUE(e.keycount(dset(ottawa, "data"), count));
        EXPECT_EQ(count, 3u);
        file_t file;
        // Even when unzipping is allowed, the answer is the file in the source folder.
        ASSERT_TRUE(e.getdwksfile(true, ottawa, file));
        EXPECT_EQ(plain(file.getfullname(true)), plain(fileat("dba/on.ott613bus.dbx").getfullname(true)));
    });
    EXPECT_EQ(dir.tree("dbx"), std::set<std::string>());
}

// A search finds its family's workspace by the name its texts join to,
// however they split it and whatever their character width; texts that
// join to another name find nothing.
TEST_F(DirdbEngine, AFamilyIsFoundByTheNameItsTextsJoinTo)
{
    makefamily("dba/on.ott613bus.dbx", ottawa, ottawatables);
    // Gives the same characters at two bytes each, so a comparison of raw bytes would not match
    // the one-byte texts.
    auto wide = [](const char* s) {
        string_t w;
        EXPECT_TRUE(text(s).widen(2, w));
        return w;
    };
    // Rows are judged by the joined name alone. "613b" with "us" joins to the same 613bus as "613"
    // with "bus" and is found; "ot" gives on.ot613bus, another file name, and is not.
    struct row_s {
        const char* what;
        listid_t family;
        bool found;
    } rows[] = {
        {"one-byte texts", ottawa, true},
        {"two-byte texts", listid_t(wide("on"), wide("ottawa"), wide("613"), wide("bus")), true},
        {"texts of both widths", listid_t(text("on"), wide("ottawa"), text("613"), wide("bus")), true},
        {"a community of three", listid_t(text("on"), text("ott"), text("613"), text("bus")), true},
        {"another split of the name", listid_t(text("on"), text("ottawa"), text("613b"), text("us")), true},
        {"a community of two", listid_t(text("on"), text("ot"), text("613"), text("bus")), false},
        {"another community", listid_t(text("on"), text("otx"), text("613"), text("bus")), false},
        {"a longer name", listid_t(text("on"), text("ottawa"), text("613"), text("buss")), false},
        {"a shorter name", listid_t(text("on"), text("ottawa"), text("613"), text("bu")), false},
    };
    onengine([&](dbadbs_t& e) {
        // Twice: the first search of the one-byte family makes the record
        // the others are looked up in.
        for (int pass = 0; pass < 2; ++pass)
            for (const row_s& r : rows) {
                SCOPED_TRACE(r.what);
                EXPECT_EQ(plain(e.getdwksname(r.family)) == "on.ott613bus", r.found);
                xword_t count = 0;
                // The table name is always ottawa's, so a row can fail only on the family's
                // workspace. With its own table name a row such as "buss" would also miss for want
                // of a table.
                EXPECT_EQ(e.keycount(dsetname_t(r.family, text("veskdb"), dset(ottawa, "data").table), count), r.found);
                // A failed keycount leaves its output alone, so the 0 set before the call is still
                // there.
                EXPECT_EQ(count, r.found ? 3u : 0u);
            }
    });
}

TEST_F(DirdbEngine, AFamilyThatNamesAPathFindsNoWorkspace)
{
    // Each would name a file outside the listings folders, one that exists.
    dir.write("escape..dbx", "outside");
    dir.write("dba/sub/on.ott613bus.dbx", "below");
    // The first row joins to "../escape." and with the extension to "../escape..dbx", which from
    // the dba folder is the file written above. The second leads into dba/sub in the same way.
    // Since the files exist, a miss can only come from the engine refusing the name.
    struct row_s {
        const char* what;
        listid_t family;
    } rows[] = {
        {"a parent folder", listid_t(text("../escape"), text(""), text(""), text(""))},
        {"a sub-folder", listid_t(text("sub/on"), text("ottawa"), text("613"), text("bus"))},
        {"a back slash", listid_t(text("sub\\on"), text("ottawa"), text("613"), text("bus"))},
        {"the folder itself", listid_t(text(""), text(""), text(""), text(""))},
    };
    onengine([&](dbadbs_t& e) {
        for (const row_s& r : rows) {
            file_t file;
            EXPECT_FALSE(e.getdwksfile(false, r.family, file)) << r.what;
        }
    });
}

TEST_F(DirdbEngine, ZippedWorkspaceIsUnzippedWhenNewer)
{
    // The original lies outside both listing folders, so the engine can reach the family only
    // through the zipped file.
    makefamily("plain.dbx", ottawa, ottawatables);
    zip("plain.dbx", "dba/on.ott613bus.dba");
    const std::string copy = dbx("on.ott613bus.dbx");
    onengine([&](dbadbs_t& e) {
        file_t file;
        // Without unzipping, the zipped file is the answer while no copy is.
        ASSERT_TRUE(e.getdwksfile(false, ottawa, file));
        EXPECT_EQ(plain(file.getname()), "on.ott613bus.dba");
        EXPECT_FALSE(std::filesystem::exists(copy));

        // The first key walk has to open the table, and that is what unzips the file into dbx.
        EXPECT_EQ(walk(e, dset(ottawa, "data")),
                  (std::vector<std::string>{"ACME#6135550001", "BETA#6135550002", "CITY#6135550003"}));
        ASSERT_TRUE(std::filesystem::exists(copy));
        // The copy must match the original byte for byte.
        EXPECT_EQ(dir.read("dbx/on.ott613bus.dbx"), dir.read("plain.dbx"));
        ASSERT_TRUE(e.getdwksfile(false, ottawa, file));
        EXPECT_EQ(plain(file.getname()), "on.ott613bus.dbx");

        // Not again while the copy is not older.
        const auto first = stamp(copy);
        brm::workspace_p ws;
        // Set to true beforehand, so the false seen afterwards was written by getdwks: opening an
        // unzipped copy does not count as creating a workspace.
        bool created = true;
        ASSERT_TRUE(e.getdwks(ottawa, ws, created));
        EXPECT_FALSE(created);
        EXPECT_EQ(stamp(copy), first);
        // The unzipped copy is the only file there; nothing used on the way to it is left behind.
        EXPECT_EQ(dir.tree("dbx"), std::set<std::string>{"on.ott613bus.dbx"});
    });

    // A newer zipped file: the copy is older, and the next open unzips.
    renewzipped("dba/on.ott613bus.dba", "dbx/on.ott613bus.dbx");
    onengine([&](dbadbs_t& e) {
        file_t file;
        ASSERT_TRUE(e.getdwksfile(false, ottawa, file));
        EXPECT_EQ(plain(file.getname()), "on.ott613bus.dba");
        // Taken while the old copy is still in place; the different stamp after getdwks proves
        // that the copy was replaced.
        const auto before = stamp(copy);
        brm::workspace_p ws;
        bool created = true;
        ASSERT_TRUE(e.getdwks(ottawa, ws, created));
        EXPECT_NE(stamp(copy), before);
        ASSERT_TRUE(e.getdwksfile(false, ottawa, file));
        EXPECT_EQ(plain(file.getname()), "on.ott613bus.dbx");
    });
    EXPECT_EQ(dir.tree("dbx"), std::set<std::string>{"on.ott613bus.dbx"});
}

// The folders' answer on a family's files is kept for filecheckms: a change
// under an open engine shows once the clock moved on. A family that was not
// found is looked for again at once.
TEST_F(DirdbEngine, TheFoldersAreAskedOnceAnInterval)
{
    const std::string name = "on.ott613bus";
    // One case of a change under an open engine, given as the names expected at three moments. The
    // third row already answers within the interval, because a miss is not kept.
    struct row_s {
        const char* what;
        std::function<void()> setup, change;
        // The file's name, empty for none: first with unzipping, then
        // without, after the change and after the interval.
        std::string first, within, after;
    } rows[] = {
        {"the workspace removed",
         [&] { makefamily("dba/" + name + ".dbx", ottawa, ottawatables); },
         [&] { std::filesystem::remove(dir.at("dba/" + name + ".dbx")); }, name + ".dbx", name + ".dbx", ""},
        {"a newer zipped file",
         [&] {
             makefamily("plain.dbx", ottawa, ottawatables);
             zip("plain.dbx", "dba/" + name + ".dba");
         },
         [&] { renewzipped("dba/" + name + ".dba", "dbx/" + name + ".dbx"); }, name + ".dbx", name + ".dbx",
         name + ".dba"},
        {"a workspace added", [] {}, [&] { makefamily("dba/" + name + ".dbx", ottawa, ottawatables); }, "",
         name + ".dbx", name + ".dbx"},
    };
    // The clock is pinned and moves only through advance, so the time spent making and rewriting
    // files does not count towards the interval.
    brm::clockpin_t clock(2026, 3, 1, 12);
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.what);
        r.setup();
        // A new engine for each row, so no answer kept from the row before can leak in.
        dbadbs_t e;
        // Asks on one engine for the family's file and gives only its name, or an empty text when
        // there is none.
        auto answer = [&](bool unzip) {
            std::string got;
            brm::asthread([&] {
                file_t file;
                if (e.getdwksfile(unzip, ottawa, file))
                    got = plain(file.getname());
            });
            return got;
        };
        // A key search finds the family's table exactly while the folders'
        // answer names a file: a table it kept goes with the answer.
        auto searches = [&] {
            bool found = false;
            brm::asthread([&] {
                xword_t count = 0;
                // The count is checked too, so a table that opens but is not the full one of three
                // keys does not pass as found.
                found = e.keycount(dset(ottawa, "data"), count) && count == 3;
            });
            return found;
        };
        brm::asthread([&] { ASSERT_TRUE(e.powerup(config())); });
        // This call unzips where needed and starts the interval. The later ones do not unzip, so
        // in the second row the newer .dba file itself becomes the answer once the interval is
        // over.
        EXPECT_EQ(answer(true), r.first);
        EXPECT_EQ(searches(), !r.first.empty());
        r.change();
        EXPECT_EQ(answer(false), r.within);
        EXPECT_EQ(searches(), !r.within.empty());
        // Together the two steps test the exact edge: one millisecond short of filecheckms the old
        // answer still holds, at filecheckms it is asked for again.
        brm::clockpin_t::advance(std::chrono::milliseconds(dbadbs_t::filecheckms - 1));
        EXPECT_EQ(answer(false), r.within);
        EXPECT_EQ(searches(), !r.within.empty());
        brm::clockpin_t::advance(std::chrono::milliseconds(1));
        EXPECT_EQ(answer(false), r.after);
        EXPECT_EQ(searches(), !r.after.empty());
        // The engine is shut down before its files are removed for the next row.
        brm::asthread([&] { e.shutdown(); });
        // The list covers the files of every row. Removing one that a row never made is no error;
        // remove then just returns false.
        for (const std::string& f : {std::string("plain.dbx"), "dba/" + name + ".dbx", "dba/" + name + ".dba", "dbx/" + name + ".dbx"})
            std::filesystem::remove(dir.at(f));
    }
}

// Setting the folders again and shutting down forget the folders' answer
// and the tables a workspace kept at once, without the clock moving on:
// the next search looks for the family anew and finds its file gone.
TEST_F(DirdbEngine, ForgettingDropsTheKeptTables)
{
    // Each row is one way to make the engine forget. Setting the mode that is already in force
    // must work as well as a full shutdown.
    struct row_s {
        const char* what;
        std::function<void(dbadbs_t&)> forget;
    } rows[] = {
        {"the search mode set again", [](dbadbs_t& e) { ASSERT_TRUE(e.setsearchmode(sm_harddisk)); }},
        {"shut down and powered up",
         [this](dbadbs_t& e) {
             e.shutdown();
             ASSERT_TRUE(e.powerup(config()));
         }},
    };
    brm::clockpin_t clock(2026, 3, 1, 12);
    for (const row_s& r : rows) {
        SCOPED_TRACE(r.what);
        makefamily("dba/on.ott613bus.dbx", ottawa, ottawatables);
        onengine([&](dbadbs_t& e) {
            xword_t count = 0;
            ASSERT_TRUE(e.keycount(dset(ottawa, "data"), count));
            EXPECT_EQ(count, 3u);
            // Only the file goes; the clock is pinned, so nothing but the forget step can make the
            // engine look at the folder again.
            std::filesystem::remove(dir.at("dba/on.ott613bus.dbx"));
            // Within the interval the kept table still answers.
            count = 0;
            EXPECT_TRUE(e.keycount(dset(ottawa, "data"), count));
            EXPECT_EQ(count, 3u);
            r.forget(e);
            EXPECT_FALSE(e.keycount(dset(ottawa, "data"), count));
            file_t file;
            EXPECT_FALSE(e.getdwksfile(false, ottawa, file));
        });
    }
}

// Families looked for in great number, most of them missing, leave every
// family found as before: the one searched first, a missing one, and one
// whose workspace appears after them all.
TEST_F(DirdbEngine, ManyFamiliesLookedFor)
{
    makefamily("dba/on.ott613bus.dbx", ottawa, ottawatables);
    const std::vector<tabledef_s> torontotables = {
        {"data", false, {{"DELTA#4165550004", {"DELTA|4 KING"}}}},
    };
    onengine([&](dbadbs_t& e) {
        xword_t count = 0;
        ASSERT_TRUE(e.keycount(dset(ottawa, "data"), count));
        // Gives the names on.ott1000bus to on.ott2499bus, none of which has a file or equals
        // on.ott613bus.
        for (int n = 0; n < 1500; ++n) {
            const listid_t missing(text("on"), text("ottawa"), text(std::to_string(1000 + n)), text("bus"));
            EXPECT_FALSE(e.keycount(dset(missing, "data"), count)) << n;
        }
        struct row_s {
            const char* what;
            listid_t family;
            bool found;
            xword_t keys;
        } rows[] = {
            {"the family searched first", ottawa, true, 3},
            {"a missing family", toronto, false, 0},
        };
        // The second pass asks again after both a hit and a miss have been answered, so neither
        // may spoil the other.
        for (int pass = 0; pass < 2; ++pass)
            for (const row_s& r : rows) {
                SCOPED_TRACE(r.what);
                count = 0;
                EXPECT_EQ(e.keycount(dset(r.family, "data"), count), r.found);
                EXPECT_EQ(count, r.keys);
            }
    });
    makefamily("dba/on.tor416peo.dbx", toronto, torontotables);
    onengine([&](dbadbs_t& e) {
        xword_t count = 0;
        // Another 1500 missing names, qc.lav1000peo onwards, are asked for before the new
        // workspace, so it has to be found behind all of them.
        for (int n = 0; n < 1500; ++n) {
            const listid_t missing(text("qc"), text("laval"), text(std::to_string(1000 + n)), text("peo"));
            EXPECT_FALSE(e.keycount(dset(missing, "data"), count)) << n;
        }
        ASSERT_TRUE(e.keycount(dset(toronto, "data"), count));
        EXPECT_EQ(count, 1u);
        ASSERT_TRUE(e.keycount(dset(ottawa, "data"), count));
        EXPECT_EQ(count, 3u);
    });
}

TEST_F(DirdbEngine, BrokenZippedFileLeavesNoCopy)
{
    makefamily("plain.dbx", ottawa, ottawatables);
    zip("plain.dbx", "whole.dba");
    // Kept so that the good file can be put back at the end under the same name.
    const std::string whole = dir.read("whole.dba");
    // Cut short, and with a record of length 0 (which the unzip raises for).
    for (const std::string& broken : {whole.substr(0, whole.size() / 2), std::string(8, '\0')}) {
        SCOPED_TRACE(broken.size());
        dir.write("dba/on.ott613bus.dba", broken);
        onengine([&](dbadbs_t& e) {
            brm::workspace_p ws;
            bool created = true;
            // Opening fails, and the check on the dbx folder below makes sure that no half-written
            // copy stays behind, which a later open could take for a good one.
            EXPECT_FALSE(e.getdwks(ottawa, ws, created));
            xword_t count = 0;
            EXPECT_FALSE(e.keycount(dset(ottawa, "data"), count));
        });
        EXPECT_EQ(dir.tree("dbx"), std::set<std::string>());
    }
    // The next open tries again.
    dir.write("dba/on.ott613bus.dba", whole);
    // The earlier failures must not stick: with the whole file back in place the same family opens
    // normally.
    onengine([&](dbadbs_t& e) {
        xword_t count = 0;
        ASSERT_TRUE(e.keycount(dset(ottawa, "data"), count));
        EXPECT_EQ(count, 3u);
    });
}

TEST_F(DirdbEngine, TablesComeFromTheCache)
{
    makefamily("dba/on.ott613bus.dbx", ottawa, ottawatables);
    onengine([&](dbadbs_t& e) {
        table_p a, b;
        ASSERT_TRUE(e.getdtable(dset(ottawa, "data"), a));
        ASSERT_TRUE(e.getdtable(dset(ottawa, "data"), b));
        // The addresses are compared, not the contents: both requests must hand out one shared
        // open table. The same goes for the database, which is also the one the table itself
        // belongs to.
        EXPECT_EQ(&a.getobj(), &b.getobj());
        EXPECT_TRUE(a->isopened());
        brm::dbase_p d1, d2;
        ASSERT_TRUE(e.getddbs(ottawa, text("veskdb"), d1));
        ASSERT_TRUE(e.getddbs(ottawa, text("veskdb"), d2));
        EXPECT_EQ(&d1.getobj(), &d2.getobj());
        EXPECT_EQ(&a->getdbase().getobj(), &d1.getobj());
    });
}

TEST_F(DirdbEngine, WritePermission)
{
    makefamily("dba/on.ott613bus.dbx", ottawa, ottawatables);
    // No fixture table has this suffix, so it can only be opened by creating it.
    const dsetname_t missing = dset(ottawa, "street");
    // The web server on this machine: nothing is made.
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        useweb(host);
        onengine([&](dbadbs_t& e) {
            EXPECT_FALSE(e.permitwrite());
            table_p t;
            // The leading true asks for duplicates should the table have to be made. Without write
            // permission the call fails and makes nothing.
            EXPECT_FALSE(e.getdtable(true, missing, t));
            xword_t count = 7;
            EXPECT_FALSE(e.keycount(missing, count));
            // The odd start value shows that a failed count does not write to its output.
            EXPECT_EQ(count, 7u);
        });
    }
    // Another web server: the missing table is made, with duplicates when
    // asked.
    useweb("example.invalid");
    onengine([&](dbadbs_t& e) {
        EXPECT_TRUE(e.permitwrite());
        table_p t;
        ASSERT_TRUE(e.getdtable(true, missing, t));
        EXPECT_TRUE(t->hasdups());
        xword_t count = 7;
        // The new table is empty but present, so the count succeeds with 0, unlike the failure for
        // a missing table above.
        ASSERT_TRUE(e.keycount(missing, count));
        EXPECT_EQ(count, 0u);
    });
}

TEST_F(DirdbEngine, OpenddbTestsAFileWithoutMakingOne)
{
    makefamily("dba/on.ott613bus.dbx", ottawa, ottawatables);
    // Holds the same tables as the first file and differs only in its key, so the key alone
    // decides which of the two opens.
    makefamily("other.dbx", ottawa, ottawatables, "another key");
    onengine([&](dbadbs_t& e) {
        EXPECT_TRUE(e.openddb(fileat("dba/on.ott613bus.dbx"), fs));
        EXPECT_FALSE(e.openddb(fileat("other.dbx"), fs));
        EXPECT_FALSE(e.openddb(fileat("missing.dbx"), fs));
    });
    EXPECT_FALSE(std::filesystem::exists(dir.at("missing.dbx")));
    // The key of the databases is a setting.
    useweb("127.0.0.1", "&dbkey=another key");
    // With the setting changed the two files swap roles, and a search of the ottawa family now
    // fails although its file is in place.
    onengine([&](dbadbs_t& e) {
        EXPECT_TRUE(e.openddb(fileat("other.dbx"), fs));
        EXPECT_FALSE(e.openddb(fileat("dba/on.ott613bus.dbx"), fs));
        xword_t count = 0;
        EXPECT_FALSE(e.keycount(dset(ottawa, "data"), count));
    });
}

// User files are written whatever the web server, and the engine keeps
// none of them open.
TEST_F(DirdbEngine, UserFiles)
{
    // This runs with the fixture's local web server, where tables of the listings may not be made,
    // yet the user file below is.
    const file_t file = fileat("users/ann/project.dbs");
    const brm::strstr_t names(text("userdb"), text("marks"));
    onengine([&](dbadbs_t& e) {
        {
            table_p t;
            // Asks for duplicates while making the table. The later open does not ask, and still
            // finds them allowed, since that is stored with the table.
            ASSERT_TRUE(e.getutable(true, file, names, t));
            EXPECT_TRUE(t->hasdups());
            ASSERT_TRUE(t->insert(rvalue_t(text("k")), rvalue_t(text("one")), false));
            ASSERT_TRUE(t->insert(rvalue_t(text("k")), rvalue_t(text("two")), false));
        }
        {
            brm::workspace_p ws;
            brm::dbase_p db;
            bool created = true;
            ASSERT_TRUE(e.getudbs(file, text("userdb"), db, ws, created));
            // The file and its database exist from the first block, so nothing is created now.
            // Each block drops its handles at its end, so the next step has to open the file anew.
            EXPECT_FALSE(created);
        }
        {
            table_p t;
            ASSERT_TRUE(e.getutable(file, names, t));
            EXPECT_TRUE(t->hasdups());
            variant_t items;
            ASSERT_TRUE(t->dnldata(rvalue_t(text("k")), false, 0xFFFFFFFFu, items));
            EXPECT_EQ(items.getcount(), 2u);
        }
        // Opened directly, past the engine, which is still running. This works because every
        // handle from the blocks above is gone and the engine did not keep the file open.
        brm::workspace_t alone(fs, file, 0);
        EXPECT_TRUE(alone.open(false, 3));
        alone.close();
    });
}

TEST_F(DirdbEngine, KeyWalksAndValues)
{
    makefamily("dba/on.ott613bus.dbx", ottawa, ottawatables);
    onengine([&](dbadbs_t& e) {
        const dsetname_t names = dset(ottawa, "name"), empty = dset(ottawa, "empty");
        union_t key;
        // The table exists but has no keys; the walk reports nil just as it does for a missing
        // table.
        EXPECT_TRUE(e.keymin(empty, key).isnil());
        EXPECT_EQ(walk(e, names), (std::vector<std::string>{"ACME", "BETA", "CITY"}));
        EXPECT_TRUE(e.keysucc(names, rvalue_t(text("CITY")), key).isnil());
        // searchmin gives the smallest key that is not below the one asked for: BETA finds itself,
        // B finds BETA, and D lies past CITY and finds nothing.
        ASSERT_TRUE(e.searchmin(names, rvalue_t(text("BETA")), key).isnotnil());
        EXPECT_EQ(str(key), "BETA");
        ASSERT_TRUE(e.searchmin(names, rvalue_t(text("B")), key).isnotnil());
        EXPECT_EQ(str(key), "BETA");
        EXPECT_TRUE(e.searchmin(names, rvalue_t(text("D")), key).isnil());

        struct row_s {
            xword_t count;
            std::vector<std::string> values;
        };
        // The limit cuts from the front in stored order: 1 gives only the first GONE value, and 0
        // gives none at all.
        const row_s rows[] = {
            {1, {"GONE#6135550009"}},
            {0xFFFFFFFFu, {"GONE#6135550009", "BETA#6135550002", "GONE#6135550009", "BETA#6135550008"}},
            {0, {}},
        };
        for (const row_s& r : rows)
            EXPECT_EQ(values(e, names, "BETA", r.count), r.values) << r.count;
        variant_t kept;
        kept.appendval(rvalue_t(text("kept")));
        // A key that is not there: the output is emptied.
        EXPECT_FALSE(e.dnldata(names, rvalue_t(text("NONE")), 5, kept));
        EXPECT_EQ(kept.getcount(), 0u);
        // A family without a file: the output keeps what it held.
        kept.appendval(rvalue_t(text("kept")));
        EXPECT_FALSE(e.dnldata(dset(toronto, "name"), rvalue_t(text("BETA")), 5, kept));
        EXPECT_EQ(kept.getcount(), 1u);
        EXPECT_TRUE(e.keymin(dset(toronto, "name"), key).isnil());
    });
}

TEST_F(DirdbEngine, IndexLookupsPruneOnlyWhatIsGone)
{
    const dsetname_t data = dset(ottawa, "data"), names = dset(ottawa, "name");
    const std::vector<std::string> all = {"GONE#6135550009", "BETA#6135550002", "GONE#6135550009", "BETA#6135550008"};
    struct row_s {
        const char* host;
        dsetname_t index;
        std::vector<std::string> after;
    };
    // The index set of the second row belongs to toronto, which has no file. A lookup that fails
    // for that reason must not be read as a missing key, or good entries would be thrown away.
    const row_s rows[] = {
        // Without write permission nothing is removed.
        {"127.0.0.1", data, all},
        // The index set not to be had: nothing is known to be gone.
        {"example.invalid", dset(toronto, "data"), all},
        // Every value equal to the missing key goes, the rest keep order.
        {"example.invalid", data, {"BETA#6135550002", "BETA#6135550008"}},
    };
    for (const row_s& r : rows) {
        SCOPED_TRACE(std::string(r.host) + " " + plain(r.index.table));
        // The family is made anew for each row, because a row may remove entries from the file.
        makefamily("dba/on.ott613bus.dbx", ottawa, ottawatables);
        useweb(r.host);
        onengine([&](dbadbs_t& e) {
            union_t value;
            // Present: the value, and the data set left alone.
            if (r.index.table == data.table) {
                // Takes a key of the name table, one of its values, and the data table in which
                // that value is the key. The toronto row skips this, as its data table cannot be
                // opened.
                ASSERT_TRUE(e.findindex(names, rvalue_t(text("BETA")), r.index, rvalue_t(text("BETA#6135550002")),
                                        value));
                EXPECT_EQ(str(value), "BETA|2 MAIN");
                EXPECT_EQ(values(e, names, "BETA"), all);
            }
            EXPECT_FALSE(e.findindex(names, rvalue_t(text("BETA")), r.index, rvalue_t(text("GONE#6135550009")),
                                     value));
            // In the last row both GONE entries go and two of the four values remain.
            // BETA#6135550008 has no row in "data" either, but stays: only the value that was
            // asked for is removed.
            EXPECT_EQ(values(e, names, "BETA"), r.after);
            EXPECT_EQ(values(e, names, "ACME"), std::vector<std::string>{"ACME#6135550001"});
        });
        // The change is kept when the engine shuts down.
        onengine([&](dbadbs_t& e) {
            EXPECT_EQ(values(e, names, "BETA"), r.after);
        });
        std::filesystem::remove(dir.at("dba/on.ott613bus.dbx"));
    }
}

TEST_F(DirdbEngine, ListingDates)
{
    makefamily("dba/on.ott613bus.dbx", ottawa, ottawatables);
    onengine([&](dbadbs_t& e) {
        brm::date_t modified;
        ASSERT_TRUE(fs.getdate(fileat("dba/on.ott613bus.dbx"), brm::when_modified, modified));
        // The date of a family is the time its workspace file was last modified.
        EXPECT_TRUE(e.getlistingdate(ottawa).comparewith(modified).eq());
        // Without a file the engine answers with the current local time. The clock runs here, so
        // the answer is held between a reading before and one after the call.
        const brm::date_t before = brm::date_t::getlocalnow();
        const brm::date_t now = e.getlistingdate(toronto);
        const brm::date_t after = brm::date_t::getlocalnow();
        EXPECT_TRUE(now.comparewith(before).ge());
        EXPECT_TRUE(now.comparewith(after).le());
    });
}

// Two threads on two workspaces and two on one give what one thread gets.
class DirdbEngineThreads : public DirdbEngine {};

TEST_F(DirdbEngineThreads, SearchingTogether)
{
    makefamily("dba/on.ott613bus.dbx", ottawa, ottawatables);
    const std::vector<tabledef_s> torontotables = {
        {"data", false, {{"DELTA#4165550004", {"DELTA|4 KING"}}, {"ECHO#4165550005", {"ECHO|5 KING"}}}},
        {"name", true, {{"DELTA", {"DELTA#4165550004"}}, {"ECHO", {"ECHO#4165550005"}}}},
    };
    makefamily("dba/on.tor416peo.dbx", toronto, torontotables);
    // One engine serves all the threads below, so its kept workspaces and tables are shared
    // between them.
    dbadbs_t e;
    // Walks the names, looks up each value in the data table and joins the results, with "-" for a
    // value that has no row. The fixture's local web server forbids writing, so the misses remove
    // nothing and all 20 rounds read the same data. Only the last round is returned.
    auto answer = [&e](const listid_t& l) {
        std::string out;
        for (int round = 0; round < 20; ++round) {
            out.clear();
            for (const std::string& name : walk(e, dset(l, "name")))
                for (const std::string& key : values(e, dset(l, "name"), name)) {
                    union_t value;
                    out += e.findindex(dset(l, "name"), rvalue_t(text(name)), dset(l, "data"), rvalue_t(text(key)),
                                       value)
                               ? str(value) + ";"
                               : "-;";
                }
        }
        return out;
    };
    std::map<std::string, std::string> single;
    // The answers of a single thread are taken first and serve as the measure for the runs with
    // two threads.
    brm::asthread([&] {
        ASSERT_TRUE(e.powerup(config()));
        single["o"] = answer(ottawa);
        single["t"] = answer(toronto);
    });
    // The three dashes are BETA's values without a data row: the first GONE, then after BETA|2
    // MAIN the second GONE and BETA#6135550008.
    EXPECT_EQ(single["o"], "ACME|1 MAIN;-;BETA|2 MAIN;-;-;CITY|3 MAIN;");
    EXPECT_EQ(single["t"], "DELTA|4 KING;ECHO|5 KING;");
    for (const std::vector<std::string>& plan :
         {std::vector<std::string>{"o", "t"}, std::vector<std::string>{"o", "o"}}) {
        // Sized before any thread starts. Each thread writes only its own element, so no lock is
        // needed, but the vector must not grow while they run.
        std::vector<std::string> got(plan.size());
        std::vector<std::unique_ptr<brm::fnthread_t>> threads;
        // The index is captured by value because the loop changes it while threads may already be
        // waiting to run; the rest is captured by reference and has to outlive the threads.
        for (size_t i = 0; i < plan.size(); ++i)
            threads.push_back(std::make_unique<brm::fnthread_t>(
                [&, i] { got[i] = answer(plan[i] == "o" ? ottawa : toronto); }));
        for (auto& t : threads)
            ASSERT_TRUE(t->execute());
        // All threads are joined before the results are read.
        for (auto& t : threads)
            EXPECT_TRUE(t->join());
        for (size_t i = 0; i < plan.size(); ++i)
            EXPECT_EQ(got[i], single[plan[i]]) << plan[0] << plan[1] << " thread " << i;
    }
    // Only after the last join, since the threads search this same engine.
    brm::asthread([&] { e.shutdown(); });
}

// Searches of two workspaces while another thread sets the folders again
// (forgetting every answer and kept table) still answer as one thread does.
TEST_F(DirdbEngineThreads, SearchingWhileTheFoldersAreSetAgain)
{
    makefamily("dba/on.ott613bus.dbx", ottawa, ottawatables);
    makefamily("dba/on.tor416peo.dbx", toronto, {{"data", false, {{"DELTA#4165550004", {"DELTA|4 KING"}}}}});
    dbadbs_t e;
    brm::asthread([&] { ASSERT_TRUE(e.powerup(config())); });
    // The two workspaces hold three keys and one key, so each digit in the results also shows
    // which of them answered.
    const listid_t families[] = {ottawa, toronto};
    std::vector<std::string> got(2);
    std::vector<std::unique_ptr<brm::fnthread_t>> threads;
    for (size_t i = 0; i < 2; ++i)
        threads.push_back(std::make_unique<brm::fnthread_t>([&, i] {
            for (int round = 0; round < 300; ++round) {
                xword_t count = 0;
                // Adds one character a round, the count or "-" for a miss, so a single lost search
                // shows up at its place in the text.
                got[i] += e.keycount(dset(families[i], "data"), count) ? std::to_string(count) : "-";
            }
        }));
    for (auto& t : threads)
        ASSERT_TRUE(t->execute());
    // Setting the same mode over and over leaves the folders as they are but drops all that was
    // kept, while the two threads are in the middle of their searches.
    brm::asthread([&] {
        for (int round = 0; round < 300; ++round)
            EXPECT_TRUE(e.setsearchmode(sm_harddisk));
    });
    for (auto& t : threads)
        EXPECT_TRUE(t->join());
    // Exactly 300 equal digits: no round may miss or give a wrong count because the tables were
    // dropped under it.
    EXPECT_EQ(got[0], std::string(300, '3'));
    EXPECT_EQ(got[1], std::string(300, '1'));
    brm::asthread([&] { e.shutdown(); });
}

} // namespace
} // namespace dirdb
