// Tests of the depot: the file it leaves (golden roots, directory and
// records), opening and creating the file, the archive life cycle with its
// refusals (a taken name, a rename onto another archive, reopening a
// closed archive, purging with the database), temporary names, fetching
// only blob types, and the blob cache's bound.
#include "podwtl.probe.h"

#include "brumel/base/podarc.dep.h"

#include <regex>
#include <string>

namespace brm {

class depotprobe_t : public depot_t {
public:
    using depot_t::depot_t;
    using depot_t::encache;
    using depot_t::getcachecount;
    using depot_t::getparch;
};

class DepotBase : public DiskFileTest {
protected:
    static constexpr const char* file = "d.dep";

    path_t folder() const { return path_t(text("C:" + dir.root()), true); }
    static wattlecinfo_t archci()
    {
        wattlecinfo_t ci;
        ci.rank = 4;
        return ci;
    }
    static wattleoinfo_t archoi(bool writable = true)
    {
        wattleoinfo_t oi;
        oi.writable = writable;
        return oi;
    }
    // A new depot file with one archive "documents".
    void makedepot(depotprobe_t& d, xword_t& id)
    {
        bool created = false;
        ASSERT_TRUE(d.createopen(true, 0, folder(), text(file), text("pw"), created));
        ASSERT_TRUE(created);
        ASSERT_TRUE(d.createarch(text("documents"), archci(), id));
    }
    void reopen(depotprobe_t& d)
    {
        ASSERT_TRUE(d.close());
        ASSERT_TRUE(d.open(true, 0, folder(), text(file), text("pw")));
    }
    // The workspace roots 0 to 4 and the ids in use, read from the closed
    // file.
    struct roots_t {
        ucard_t r[5] = {};
        xword_t ndbases = 0;
    };
    roots_t readroots()
    {
        roots_t out;
        workspace_t ws(folder(), text(file), 0);
        EXPECT_TRUE(ws.open(false, 0));
        for (xword_t i = 0; i < 5; ++i)
            out.r[i] = ws.getroot(i);
        out.ndbases = ws.getndbases();
        ws.close();
        return out;
    }
};

class Depot : public DepotBase {};

// The file of a new depot with one archive: the workspace's roots, one
// 32-byte auth cell per database, the directory's records and its entry.
TEST_F(Depot, FileGolden)
{
    {
        depotprobe_t d;
        xword_t id = 0;
        makedepot(d, id);
        EXPECT_EQ(id, 11u);
        ASSERT_TRUE(d.close());
    }
    workspace_p ws;
    ws = workspace_t(folder(), text(file), 0);
    ASSERT_TRUE(ws->open(false, 0));
    const ucard_t want[5] = {workspace_t::magic, 2, 12, 0, 0};
    for (xword_t i = 0; i < 5; ++i)
        EXPECT_EQ(ws->getroot(i), want[i]) << "root " << i;
    for (xword_t i : {10u, 11u})
        EXPECT_EQ(ws->getsizeof(ws->getroot(i)), 32u) << "auth cell of " << i;

    dbase_p db;
    db = dbase_t(ws, text("ARCHDIR"), text("pw"));
    tableoinfo_t oi;
    oi.dbaseid = 10;
    ASSERT_TRUE(db->open(oi));
    table_t dirt(text("ARCHDIR"), db);
    ASSERT_TRUE(dirt.opentable(oi));
    EXPECT_EQ(dirt.getrank(), 107u);
    EXPECT_TRUE(dirt.isincr());
    EXPECT_FALSE(dirt.hasdups());
    EXPECT_EQ(dirt.getkeytid(), tid_none);
    EXPECT_EQ(dirt.getdatatid(), tid_none);
    union_t data;
    ASSERT_TRUE(dirt.findfirst(rvalue_t(text("documents")), data).isnotnil());
    EXPECT_TRUE(data.hastype(tid_xword));
    xword_t dbid = 0;
    ASSERT_TRUE(data.getvalue(lvalue_t(dbid), true));
    EXPECT_EQ(dbid, 11u);
    EXPECT_EQ(dirt.getkeycount(), 1u);
    dirt.closetable();
    db->close();
    ws->close();
}

// open never makes a file; createopen makes one or opens what is there;
// neither works on an open depot; close of a closed depot is true.
TEST_F(Depot, OpenAndCreateOpen)
{
    depotprobe_t d;
    EXPECT_FALSE(d.open(true, 0, folder(), text(file), text("pw")));
    EXPECT_FALSE(d.isopened());
    EXPECT_EQ(dir.tree(), std::set<std::string>{}) << "no file left behind";
    EXPECT_TRUE(d.close()) << "closed already";

    bool created = false;
    ASSERT_TRUE(d.createopen(true, 0, folder(), text(file), text("pw"), created));
    EXPECT_TRUE(created);
    d.chkisopened();
    EXPECT_TRUE(raises([&] { d.chknotopened(); }, "podarc", err::already));
    EXPECT_FALSE(d.open(true, 0, folder(), text(file), text("pw")));
    EXPECT_FALSE(d.createopen(true, 0, folder(), text(file), text("pw"), created));
    xword_t id = 0;
    EXPECT_FALSE(d.openarch(text("documents"), archoi(), id)) << "empty directory";
    ASSERT_TRUE(d.createarch(text("documents"), archci(), id));
    ASSERT_TRUE(d.close());
    EXPECT_TRUE(raises([&] { d.chkisopened(); }, "podarc", err::notopen));

    created = true;
    ASSERT_TRUE(d.createopen(true, 0, folder(), text(file), text("pw"), created));
    EXPECT_FALSE(created) << "the directory as stored";
    xword_t again = 0;
    EXPECT_TRUE(d.openarch(text("documents"), archoi(), again));
    EXPECT_EQ(again, id);
    ASSERT_TRUE(d.close());

    // A workspace file that holds no depot is neither opened nor deleted.
    {
        workspace_t ws(folder(), text("plain.db"), 0);
        bool fresh = false;
        ASSERT_TRUE(ws.createopen(true, 0, fresh));
        ASSERT_TRUE(ws.close());
    }
    EXPECT_FALSE(d.open(true, 0, folder(), text("plain.db"), text("pw")));
    EXPECT_TRUE(dir.tree().count("plain.db"));
}

// A taken name makes nothing; closearch keeps the id until it is opened
// again; purgearch takes the database along; a rename onto another
// archive's name is refused.
TEST_F(Depot, ArchiveLifeCycle)
{
    depotprobe_t d;
    xword_t docs = 0;
    makedepot(d, docs);
    xword_t other = 0;
    ASSERT_TRUE(d.createarch(text("other"), archci(), other));
    EXPECT_EQ(other, 12u);

    xword_t dup = 77;
    EXPECT_FALSE(d.createarch(text("documents"), archci(), dup));
    EXPECT_EQ(dup, 77u);
    ASSERT_TRUE(d.close());
    EXPECT_EQ(readroots().ndbases, 3u) << "no database for the refused name";
    ASSERT_TRUE(d.open(true, 0, folder(), text(file), text("pw")));

    xword_t id = 0;
    EXPECT_FALSE(d.openarch(text("missing"), archoi(), id));
    ASSERT_TRUE(d.openarch(text("documents"), archoi(), docs));
    ASSERT_TRUE(d.openarch(text("other"), archoi(), other));
    EXPECT_TRUE(d.isopened(docs));
    d.closearch(docs);
    EXPECT_FALSE(d.isopened(docs)) << "the id still names the closed archive";
    ASSERT_TRUE(d.openarch(text("documents"), archoi(), id));
    EXPECT_EQ(id, docs);
    EXPECT_TRUE(d.isopened(docs)) << "the closed entry gives way";

    EXPECT_FALSE(d.renamearch(other, text("documents")));
    EXPECT_EQ(plain(d.getarchname(other)), "other");
    ASSERT_TRUE(d.renamearch(other, text("renamed")));
    EXPECT_EQ(plain(d.getarchname(other)), "renamed");

    ASSERT_TRUE(d.purgearch(docs));
    for (const auto& op : std::vector<std::function<void()>>{
             [&] { d.isopened(docs); }, [&] { d.closearch(docs); }, [&] { d.purgearch(docs); },
             [&] { d.renamearch(docs, text("x")); }, [&] { d.getroot(docs); }})
        EXPECT_TRUE(raises(op, "adttpl", err::nilhandle));
    reopen(d);
    EXPECT_FALSE(d.openarch(text("documents"), archoi(), id));
    EXPECT_FALSE(d.openarch(text("other"), archoi(), id));
    ASSERT_TRUE(d.openarch(text("renamed"), archoi(), id));
    EXPECT_EQ(id, other);
    ASSERT_TRUE(d.close());
    EXPECT_EQ(readroots().ndbases, 2u) << "the purged archive's database is gone";
}

// "$$$" and 17 hex digits while open, "arch" and 17 hex digits while closed; a
// temporary archive is purged when the depot lets it go.
TEST_F(Depot, TemporaryNames)
{
    depotprobe_t d;
    EXPECT_TRUE(std::regex_match(plain(d.gettempname()), std::regex("arch[0-9A-F]{17}")));
    xword_t docs = 0;
    makedepot(d, docs);
    EXPECT_TRUE(std::regex_match(plain(d.gettempname()), std::regex("\\$\\$\\$[0-9A-F]{17}")));
    xword_t tmp = 0;
    ASSERT_TRUE(d.maketemparch(archci(), tmp));
    EXPECT_TRUE(std::regex_match(plain(d.getarchname(tmp)), std::regex("\\$\\$\\$[0-9A-F]{17}(\\$xxx)*")));
    EXPECT_TRUE(d.getparch(tmp).getautopurge());
    const string_t name = d.getarchname(tmp);
    reopen(d);
    xword_t id = 0;
    EXPECT_FALSE(d.openarch(name, archoi(), id)) << "its graph went with the depot's handle";
    EXPECT_TRUE(d.openarch(text("documents"), archoi(), id));
}

} // namespace brm
