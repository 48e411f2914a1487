// Tests of the depot: the file it leaves (golden roots, directory,
// records, slot items and blob headers), opening and creating the file,
// the archive life cycle with its refusals (a taken name, a rename onto
// another archive, reopening a closed archive, purging with the database),
// temporary names, stored files (fetching only blob types, the blob
// cache's bound, finding labels), importing and exporting folder trees,
// confinement of stored names and links to the target folder, and a round
// trip with a read error and a full disk injected part way.
#include "podwtl.probe.h"

#include "brumel/core/adtpkt.h"
#include "brumel/db/podarc.dep.h"
#include "support/cutseam.h"

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace brm {

class depotprobe_t : public depot_t {
public:
    using depot_t::depot_t;
    using depot_t::encache;
    using depot_t::getcachecount;
    using depot_t::getparch;
};

namespace {

std::string pattern(size_t n, size_t seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 131 + i / 251 + seed * 7) & 0xFF);
    return s;
}

} // namespace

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

// closetrash deletes the file; clean empties it to a heap with no depot
// and leaves the depot closed.
TEST_F(Depot, CloseTrashAndClean)
{
    depotprobe_t d;
    xword_t id = 0;
    makedepot(d, id);
    ASSERT_TRUE(d.closetrash());
    EXPECT_FALSE(d.isopened());
    EXPECT_EQ(dir.tree(), std::set<std::string>{});

    makedepot(d, id);
    ASSERT_TRUE(d.close());
    EXPECT_FALSE(d.clean()) << "closed";
    ASSERT_TRUE(d.open(true, 0, folder(), text(file), text("pw")));
    ASSERT_TRUE(d.clean());
    EXPECT_FALSE(d.isopened());
    EXPECT_EQ(dir.tree(), std::set<std::string>{file});
    EXPECT_FALSE(d.open(true, 0, folder(), text(file), text("pw"))) << "no depot left in it";
    EXPECT_EQ(dir.tree(), std::set<std::string>{file}) << "and the file stays";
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

// The per-archive forwarders reach the archive of their id: sibling moves,
// node ids and versions done through the depot show in the tree.
TEST_F(Depot, ForwardersReachTheArchive)
{
    depotprobe_t d;
    xword_t id = 0;
    makedepot(d, id);
    const pospos_t r = d.makeroot(id, text("r"));
    const pospos_t a = d.adddown(id, r, 1);
    const pospos_t b = d.addnext(id, a, 1);
    ASSERT_FALSE(b.isnil());
    EXPECT_TRUE(d.hassiblings(id, a, b));
    EXPECT_TRUE(d.islast(id, b));
    d.setfirst(id, b);
    EXPECT_EQ(d.down(id, r), b);
    EXPECT_TRUE(d.islast(id, a));
    d.setnext(id, b, a);
    EXPECT_EQ(d.down(id, r), a);
    EXPECT_TRUE(raises([&] { d.setnext(id, a, a); }, "podarc", err::nodekind));
    EXPECT_TRUE(raises([&] { d.chkisleaf(id, r); }, "podarc", err::nodekind));
    d.chkisleaf(id, a);

    EXPECT_EQ(d.nallocdnodes(id), 3u);
    EXPECT_EQ(d.nallocdnodes(id) + d.navailnodes(id), d.ntotalnodes(id));
    EXPECT_EQ(d.getnodebyid(id, d.getidofnode(id, b)), b);
    EXPECT_TRUE(d.isallocd(id, b));

    const xword_t before = d.getverct(id);
    ASSERT_TRUE(d.commitupdates(id));
    const xword_t v = d.createversion(id, d.getverno(id));
    EXPECT_EQ(d.getverct(id), before + 1);
    EXPECT_TRUE(d.selectversion(id, v));
    EXPECT_EQ(d.getverno(id), v);

    ASSERT_TRUE(d.purgearch(id));
    for (const auto& op : std::vector<std::function<void()>>{
             [&] { d.ntotalnodes(id); }, [&] { d.setfwd(id, a); }, [&] { d.getverct(id); }})
        EXPECT_TRUE(raises(op, "adttpl", err::nilhandle));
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

namespace brm {

// A depot with one archive whose root "vesk" has one slot.
class DepotTree : public DepotBase {
protected:
    void SetUp() override
    {
        DepotBase::SetUp();
        makedepot(d, id);
        root = d.makeroot(id, text("vesk"));
        ASSERT_TRUE(root.isnotnil());
    }
    void TearDown() override
    {
        d.close();
        DepotBase::TearDown();
    }
    path_t at(const std::string& rel) const { return path_t(text("C:" + dir.at(rel)), true); }
    archnodesl_t slot(const pospos_t& node, xword_t i = 0) const { return archnodesl_t(id, node, i); }
    // The labels of a node's slots ("" for a slot without a file).
    std::vector<std::string> labels(const pospos_t& node)
    {
        std::vector<std::string> out;
        for (xword_t i = 0; i < d.getnslots(id, node); ++i) {
            blob_p b;
            out.push_back(d.fetch(slot(node, i), b) && b.isnotnil() ? plain(b->getlabel()) : "");
        }
        return out;
    }
    std::vector<std::string> children(const pospos_t& node)
    {
        std::vector<std::string> out;
        for (pospos_t c = d.down(id, node); c.isnotnil(); c = d.next(id, c))
            out.push_back(plain(d.getnodename(id, c)));
        return out;
    }
    // A new file in a slot of node with those bytes, committed.
    void store(const pospos_t& node, xword_t i, const std::string& label, const std::string& bytes,
               xword_t segsize = 16384)
    {
        blob_p b;
        ASSERT_TRUE(d.create(slot(node, i), text(label), tablecinfo_t(), b));
        dir.write("src.tmp", bytes);
        ASSERT_EQ(b->loadfrom(fileat("src.tmp"), segsize, 0xFFFFFFFFu), bytes.size());
        ASSERT_TRUE(b->commitupdates());
        std::filesystem::remove(dir.at("src.tmp"));
    }

    depotprobe_t d;
    xword_t id = 0;
    pospos_t root;
};

class DepotStored : public DepotTree {};

// An imported file's slot holds (449, "tmp$" and 17 hex digits), and its
// blob's stored header ends with status, next sequence and label (the
// file's name as a 2-byte string: width, byte count, characters).
TEST_F(DepotStored, FileGolden)
{
    dir.write("in/a.cfg", pattern(40000, 1));
    ASSERT_EQ(d.importpath(slot(root), at("in"), 16384, 0xFFFFFFFFu), 0u);
    ASSERT_TRUE(d.commitupdates(id));
    reopen(d);
    ASSERT_TRUE(d.openarch(text("documents"), archoi(false), id));
    root = d.getroot(id);
    union_t item;
    ASSERT_TRUE(d.getparch(id).getitem(root, 1, item));
    EXPECT_TRUE(item.hastype(tid_oid));
    oid_t oid;
    ASSERT_TRUE(item.getvalue(lvalue_t(oid), true));
    EXPECT_EQ(oid.gettypeid(), 449u);
    EXPECT_TRUE(std::regex_match(plain(oid.getname()), std::regex("tmp\\$[0-9A-F]{17}")));

    blob_p b;
    ASSERT_TRUE(d.fetch(slot(root, 1), b));
    EXPECT_EQ(b->getname(), oid.getname());
    EXPECT_EQ(b->getrank(), 107u);
    EXPECT_TRUE(b->isincr());
    EXPECT_FALSE(b->hasdups());
    packetbuf_t pb(bo_little);
    ASSERT_TRUE(b->packextra(pb, true));
    const bytes_t golden = hex("00000000 0300000000000000 02000000 0A000000 61002E0063006600 6700");
    EXPECT_EQ(bytesof(pb), golden);
}

class DepotImport : public DepotTree {};

// Files of a folder fill new slots after the node's own, sub-folders become
// first children; a second import adds a second set; the root keeps its
// name and any other node takes the folder's.
TEST_F(DepotImport, FolderIntoOneSlotNode)
{
    dir.write("in/a.cfg", "alpha");
    dir.write("in/b.cfg", "beta");
    dir.write("in/s/c.txt", "gamma");
    ASSERT_EQ(d.importpath(slot(root), at("in"), 16384, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(plain(d.getnodename(id, root)), "vesk");
    std::vector<std::string> got = labels(root);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "");
    EXPECT_EQ(std::set<std::string>(got.begin() + 1, got.end()), (std::set<std::string>{"a.cfg", "b.cfg"}));
    EXPECT_EQ(children(root), std::vector<std::string>{"s"});
    const pospos_t s1 = d.down(id, root);
    EXPECT_EQ(labels(s1), (std::vector<std::string>{"", "c.txt"}));

    ASSERT_EQ(d.importpath(slot(root), at("in"), 16384, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(labels(root).size(), 5u) << "a second set of slots";
    EXPECT_EQ(children(root), (std::vector<std::string>{"s", "s"}));
    EXPECT_EQ(d.next(id, d.down(id, root)), s1) << "the new child comes first";

    const pospos_t x = d.adddownl(id, root, 1);
    ASSERT_TRUE(d.setnodename(id, x, text("x")));
    ASSERT_EQ(d.importpath(slot(x), at("in/s"), 16384, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(plain(d.getnodename(id, x)), "s") << "renamed like the folder";
    const pospos_t y = d.adddownl(id, root, 1);
    EXPECT_EQ(d.importpath(slot(y), at("missing"), 16384, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(plain(d.getnodename(id, y)), "missing");
    EXPECT_EQ(labels(y), std::vector<std::string>{""});

    blob_p b;
    ASSERT_TRUE(d.locate(id, path_t(text("/vesk/s/"), true), text("c.txt"), b));
    EXPECT_EQ(b->getdatasize(), 5u);
}

// An empty file, and one cut short by its segment count, are counted and
// leave an empty slot behind.
TEST_F(DepotImport, FilesNotStoredAreCounted)
{
    dir.write("in/empty.txt", "");
    dir.write("in/full.txt", "0123456789");
    ASSERT_EQ(d.importpath(slot(root), at("in"), 4, 2), 2u) << "empty, and 8 of 10 bytes";
    dir.write("ok/full.txt", "0123456789");
    ASSERT_EQ(d.importpath(slot(root), at("ok"), 4, 3), 0u);
    std::vector<std::string> got = labels(root);
    EXPECT_EQ(got, (std::vector<std::string>{"", "", "", "full.txt"}));
    for (xword_t i = 1; i < 3; ++i) {
        union_t item;
        EXPECT_TRUE(!d.getparch(id).getitem(root, i, item) || !item.hasdata()) << "slot " << i << " emptied";
    }
}

// Only blob types are made from a slot; a taken slot is not created into;
// an empty slot is not purged; the lower of two equal labels is found and
// findslot never looks below its start.
TEST_F(DepotImport, SlotsAndLabels)
{
    ASSERT_EQ(d.insertslots(id, root, 5), 1u) << "the first new slot";
    store(root, 1, "same", "one");
    store(root, 2, "same", "two");
    archive_t& a = d.getparch(id);
    // A table that exists under that name but is not a blob, a type id no
    // class has, and a value that is no object id.
    ASSERT_TRUE(a.setvalue(root, 3, rvalue_t(oid_t(text("ARCHDIR"), tid_table))));
    ASSERT_TRUE(a.setvalue(root, 4, rvalue_t(oid_t(text("x"), typeid_t(1500)))));
    ASSERT_TRUE(a.setvalue(root, 5, rvalue_t(xword_t(7))));
    for (xword_t i : {0u, 3u, 4u, 5u}) {
        blob_p b;
        EXPECT_FALSE(d.fetch(slot(root, i), b)) << "slot " << i;
        EXPECT_TRUE(b.isnil()) << "slot " << i;
    }

    blob_p b;
    EXPECT_FALSE(d.create(slot(root, 1), text("again"), tablecinfo_t(), b)) << "taken";
    EXPECT_FALSE(d.purge(slot(root, 0))) << "empty";

    archnodesl_t found;
    ASSERT_TRUE(d.maplabel(id, path_t(text("/vesk/"), true), text("same"), found));
    EXPECT_EQ(found.slot, 1u);
    ASSERT_TRUE(d.findslot(slot(root, 2), text("same"), found));
    EXPECT_EQ(found.slot, 2u);
    EXPECT_FALSE(d.findslot(slot(root, 3), text("same"), found));
    EXPECT_FALSE(d.maplabel(id, path_t(text("/vesk/none/"), true), text("same"), found));

    const pospos_t c = d.adddown(id, root, 2);
    store(c, 1, "deep", "three");
    ASSERT_TRUE(d.findnode(slot(root), text("deep"), found));
    EXPECT_EQ(found.node, c);
    EXPECT_EQ(found.slot, 1u);

    ASSERT_TRUE(d.purge(slot(root, 1)));
    EXPECT_EQ(d.getnslots(id, root), 5u);
    ASSERT_TRUE(d.findslot(slot(root), text("same"), found));
    EXPECT_EQ(found.slot, 1u) << "the second file moved down";
    ASSERT_TRUE(d.fetch(found, b));
    EXPECT_EQ(b->getdatasize(), 3u);
}

// The cache keeps one handle per blob and is emptied when an insertion
// finds 500 in it.
TEST_F(DepotImport, CacheBound)
{
    store(root, 0, "a", "x");
    EXPECT_EQ(d.getcachecount(), 1u);
    blob_p b;
    ASSERT_TRUE(d.fetch(slot(root), b));
    EXPECT_EQ(d.getcachecount(), 1u) << "the same blob once";
    const dbase_p db = d.getparch(id).getdbase();
    for (xword_t i = 1; i < depot_t::cachelimit; ++i) {
        blob_p n;
        n = blob_t(text("n" + std::to_string(i)), db);
        d.encache(n);
    }
    EXPECT_EQ(d.getcachecount(), 500u);
    blob_p last;
    last = blob_t(text("last"), db);
    d.encache(last);
    EXPECT_EQ(d.getcachecount(), 1u);
    blob_p again;
    ASSERT_TRUE(d.fetch(slot(root), again));
    EXPECT_EQ(d.getcachecount(), 2u);
    EXPECT_EQ(again->getdatasize(), 1u);
}

class DepotExport : public DepotTree {};

// Export writes over existing files, leaves others alone, makes no folder
// for a node without files, and writes segments backwards when asked.
TEST_F(DepotExport, OverExistingAndReverse)
{
    ASSERT_EQ(d.insertslots(id, root, 1), 1u);
    store(root, 1, "a.cfg", "abcdefghij", 4);
    const pospos_t empty = d.adddown(id, root, 1);
    ASSERT_TRUE(d.setnodename(id, empty, text("nothing")));
    const pospos_t sub = d.addnext(id, empty, 2);
    ASSERT_TRUE(d.setnodename(id, sub, text("sub")));
    store(sub, 1, "b.txt", "bee");
    dir.write("out/a.cfg", std::string(100, 'z'));
    dir.write("out/keep.txt", "kept");

    ASSERT_EQ(d.exportpath(slot(root), at("out"), false), 0u);
    EXPECT_EQ(dir.read("out/a.cfg"), "abcdefghij");
    EXPECT_EQ(dir.read("out/keep.txt"), "kept");
    EXPECT_EQ(dir.read("out/sub/b.txt"), "bee");
    EXPECT_EQ(dir.tree("out"), (std::set<std::string>{"a.cfg", "keep.txt", "sub/", "sub/b.txt"}));

    ASSERT_EQ(d.exportpath(slot(root), at("rev"), true), 0u);
    EXPECT_EQ(dir.read("rev/a.cfg"), "ijefghabcd");

    ASSERT_EQ(d.exportpath(slot(sub), at("one"), false), 0u);
    EXPECT_EQ(dir.tree("one"), std::set<std::string>{"b.txt"}) << "the start node's files into the folder itself";
}

class DepotConfine : public DepotTree {};

// Stored names that are not one component never leave the target: each
// file they name, and every file below such a folder, is counted.
TEST_F(DepotConfine, StoredNamesStayInside)
{
    // The absolute name lies in the test's own folder: a broken check makes
    // that file there, where the tree below sees it.
    const std::vector<std::string> bad = {"..", "../x", "a/b", dir.at("escape/x"), "", "."};
    ASSERT_EQ(d.insertslots(id, root, xword_t(bad.size()) + 1), 1u);
    store(root, 1, "good", "fine");
    for (size_t k = 0; k < bad.size(); ++k)
        store(root, xword_t(k + 2), bad[k], "bad" + std::to_string(k));
    xword_t below = 0;
    pospos_t last;
    for (const std::string& name : bad) {
        last = last.isnil() ? d.adddown(id, root, 2) : d.addnext(id, last, 2);
        ASSERT_TRUE(d.setnodename(id, last, text(name)));
        store(last, 1, "f", "below " + name);
        const pospos_t deeper = d.adddown(id, last, 2);
        ASSERT_TRUE(d.setnodename(id, deeper, text("deeper")));
        store(deeper, 1, "g", "deeper " + name);
        below += 2;
    }
    dir.mkdir("work/out");
    const std::set<std::string> before = dir.tree();
    EXPECT_EQ(d.exportpath(slot(root), at("work/out"), false), xword_t(bad.size()) + below);
    std::set<std::string> after = dir.tree();
    for (const std::string& e : before)
        after.erase(e);
    EXPECT_EQ(after, std::set<std::string>{"work/out/good"});
}

// A link planted in the target, to a folder or a file outside it, is
// never followed: the files that would go through it are counted.
TEST_F(DepotConfine, LinkInTargetNotFollowed)
{
    ASSERT_EQ(d.insertslots(id, root, 1), 1u);
    store(root, 1, "victim", "overwritten");
    const pospos_t s = d.adddown(id, root, 2);
    ASSERT_TRUE(d.setnodename(id, s, text("s")));
    store(s, 1, "f", "planted");
    dir.write("outside/victim", "original");
    dir.mkdir("out");
    std::filesystem::create_directory_symlink(dir.at("outside"), dir.at("out/s"));
    std::filesystem::create_symlink(dir.at("outside/victim"), dir.at("out/victim"));

    EXPECT_EQ(d.exportpath(slot(root), at("out"), false), 2u);
    EXPECT_EQ(dir.tree("outside"), std::set<std::string>{"victim"});
    EXPECT_EQ(dir.read("outside/victim"), "original");
}

// Import passes links over: a link to an outside folder, a link round to
// the folder itself and a link to an outside file are not imported, and
// the import ends.
TEST_F(DepotConfine, ImportSkipsLinks)
{
    dir.write("in/own.txt", "own");
    dir.write("in/sub/deep.txt", "deep");
    dir.write("outside/secret.txt", "secret");
    std::filesystem::create_directory_symlink(dir.at("outside"), dir.at("in/ext"));
    std::filesystem::create_directory_symlink(dir.at("in"), dir.at("in/sub/loop"));
    std::filesystem::create_symlink(dir.at("outside/secret.txt"), dir.at("in/secret.txt"));

    ASSERT_EQ(d.importpath(slot(root), at("in"), 16384, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(labels(root), (std::vector<std::string>{"", "own.txt"}));
    EXPECT_EQ(children(root), std::vector<std::string>{"sub"});
    const pospos_t sub = d.down(id, root);
    EXPECT_EQ(labels(sub), (std::vector<std::string>{"", "deep.txt"}));
    EXPECT_TRUE(children(sub).empty());
}

class DepotRoundTrip : public DepotTree {
protected:
    // Nested folders with files around the segment size.
    void maketree()
    {
        const std::map<std::string, size_t> files = {
            {"in/one.bin", 1},           {"in/a/below.bin", 16383},  {"in/a/b/exact.bin", 16384},
            {"in/a/b/over.bin", 16385},  {"in/c/large.bin", 100000}, {"in/c/d/e/small.txt", 3},
        };
        size_t seed = 0;
        for (const auto& [name, size] : files)
            dir.write(name, pattern(size, ++seed));
    }
    void samefiles(const std::string& a, const std::string& b)
    {
        ASSERT_EQ(dir.tree(a), dir.tree(b));
        for (const std::string& e : dir.tree(a))
            if (e.back() != '/') {
                EXPECT_EQ(dir.read(a + "/" + e), dir.read(b + "/" + e)) << e;
            }
    }
};

// A tree imported, closed, reopened and exported comes back byte for byte.
TEST_F(DepotRoundTrip, ByteForByte)
{
    maketree();
    ASSERT_EQ(d.importpath(slot(root), at("in"), 16384, 0xFFFFFFFFu), 0u);
    ASSERT_TRUE(d.commitupdates(id));
    reopen(d);
    ASSERT_TRUE(d.openarch(text("documents"), archoi(false), id));
    ASSERT_EQ(d.exportpath(slot(d.getroot(id)), at("out"), false), 0u);
    samefiles("in", "out");
}

// A read error in the middle of one imported file and a full disk in the
// middle of one exported file count that file, and only it, as failed.
TEST_F(DepotRoundTrip, InjectedFailures)
{
    maketree();
    cutseam_t readcut{dir.at("in/c/large.bin"), 16384};
    detail::setreadseam(&cutseam_t::see, &readcut);
    const xword_t failedin = d.importpath(slot(root), at("in"), 16384, 0xFFFFFFFFu);
    detail::setreadseam(nullptr, nullptr);
    EXPECT_GT(readcut.refused, 0);
    EXPECT_EQ(failedin, 1u);
    archnodesl_t found;
    EXPECT_FALSE(d.maplabel(id, path_t(text("/vesk/c/"), true), text("large.bin"), found));

    std::filesystem::remove(dir.at("in/c/large.bin"));
    dir.mkdir("out/a/b");
    cutseam_t full{dir.at("out/a/b/over.bin"), 16384};
    detail::setfileseam(&cutseam_t::see, &full);
    const xword_t failedout = d.exportpath(slot(root), at("out"), false);
    detail::setfileseam(nullptr, nullptr);
    EXPECT_GT(full.refused, 0);
    EXPECT_EQ(failedout, 1u);
    EXPECT_FALSE(std::filesystem::exists(dir.at("out/a/b/over.bin"))) << "the cut file is deleted";
    std::filesystem::remove(dir.at("in/a/b/over.bin"));
    samefiles("in", "out");
}

} // namespace brm
