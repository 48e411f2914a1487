// Tests of tables registered in a database: filled, committed, closed and
// reopened through the pass phrase; taken names refused on create and
// rename; a read-only file left as it was; temporary names; purging a
// table or its database; a clone of a table with three versions.
#include "podtbl.probe.h"

#include "support/common.h"

#include <fstream>
#include <iterator>

namespace brm {

class TableRegistration : public DatabaseTest {
protected:
    TableRegistration() : DatabaseTest("r.db", "phrase") {}
    void closews()
    {
        db->closetable();
        ASSERT_TRUE(ws->close());
    }
    static tablecinfo_t stdci()
    {
        tablecinfo_t ci;
        ci.extrarank = 200;
        ci.extrabufs = 20;
        return ci;
    }
    bytes_t filebytes() const
    {
        std::ifstream in(dir.at("r.db"), std::ios::binary);
        return bytes_t(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static std::vector<int32_t> keys(table_t& t)
    {
        std::vector<int32_t> out;
        union_t k, d;
        for (pospos_t c = t.movefirst(k, d); c.isnotnil(); c = t.movenext(c, k, d))
            out.push_back(asi4(k));
        return out;
    }
};

// Filled, committed, closed and reopened with the pass phrase: the same
// entries; another pass phrase fails; a second table of the same class
// and name is refused; a read-only reopen refuses inserts and leaves the
// file as it was.
TEST_F(TableRegistration, EndToEnd)
{
    {
        table_t t(text("t"), db);
        ASSERT_TRUE(t.createtable(stdci(), tid_none, tid_none));
        EXPECT_EQ(t.getrank(), 207u);
        for (int32_t k = 1; k <= 300; ++k)
            ASSERT_TRUE(t.insert(rvalue_t(k), rvalue_t(k * 10), false));
        ASSERT_TRUE(t.commitupdates());
        table_t twin(text("t"), db);
        EXPECT_FALSE(twin.createtable(stdci(), tid_none, tid_none)) << "the name is taken";
        EXPECT_TRUE(t.closetable());
    }
    ASSERT_TRUE(db->commitupdates());
    closews();

    {
        workspace_p w;
        w = workspace_t(fs, fileat("r.db"), 0);
        dbase_p other;
        other = dbase_t(w, text("db"), text("wrong"));
        tableoinfo_t oi;
        oi.dbaseid = 10;
        EXPECT_FALSE(other->open(oi));
    }
    openagain(false);
    const bytes_t before = filebytes();
    {
        table_t t(text("t"), db);
        ASSERT_TRUE(t.opentable(tableoinfo_t()));
        EXPECT_EQ(t.getkeycount(), 300u);
        union_t data;
        ASSERT_TRUE(t.findfirst(rvalue_t(int32_t(7)), data).isnotnil());
        EXPECT_EQ(asi4(data), 70);
        EXPECT_FALSE(t.insert(rvalue_t(int32_t(1000)), rvalue_t(int32_t(1)), false));
        EXPECT_FALSE(t.findkey(rvalue_t(int32_t(1000))));
        t.closetable();
    }
    closews();
    EXPECT_EQ(filebytes(), before);
}

// Renaming onto another table's name fails and keeps both; a free name
// moves the registration; a closed table renames in memory only.
TEST_F(TableRegistration, RenameAndTemporaryNames)
{
    table_t a(text("a"), db);
    table_t b(text("b"), db);
    ASSERT_TRUE(a.createtable(stdci(), tid_none, tid_none));
    ASSERT_TRUE(b.createtable(stdci(), tid_none, tid_none));
    ASSERT_TRUE(a.insert(rvalue_t(int32_t(1)), rvalue_t(int32_t(2)), false));
    EXPECT_FALSE(a.renametable(text("b")));
    EXPECT_EQ(plain(a.getname()), "a");
    ASSERT_TRUE(a.renametable(text("c")));
    a.closetable();
    b.closetable();
    table_t c(text("c"), db);
    ASSERT_TRUE(c.opentable(tableoinfo_t()));
    EXPECT_EQ(c.getkeycount(), 1u);
    table_t old(text("a"), db);
    EXPECT_FALSE(old.opentable(tableoinfo_t()));
    table_t again(text("b"), db);
    EXPECT_TRUE(again.opentable(tableoinfo_t()));
    EXPECT_TRUE(old.renametable(text("z")));
    EXPECT_EQ(plain(old.getname()), "z");

    const std::string tmp = plain(c.gettempname());
    EXPECT_EQ(tmp.substr(0, 4), "tmp$");
    EXPECT_EQ(tmp.size(), 4u + 17u);
}

// A table destroyed with autopurge leaves the catalogue; a purged database
// gives up the cells of the tables registered in it.
TEST_F(TableRegistration, PurgeTablesAndDatabase)
{
    {
        table_t gone(text("gone"), db);
        ASSERT_TRUE(gone.createtable(stdci(), tid_none, tid_none));
        gone.setautopurge(true);
    }
    table_t find(text("gone"), db);
    EXPECT_FALSE(find.opentable(tableoinfo_t()));

    ucard_t spot = 0;
    {
        table_t kept(text("kept"), db);
        ASSERT_TRUE(kept.createtable(stdci(), tid_none, tid_none));
        ASSERT_TRUE(kept.insert(rvalue_t(int32_t(1)), rvalue_t(int32_t(2)), false));
        ASSERT_TRUE(kept.commitupdates());
        spot = kept.gettablespot();
        kept.closetable();
    }
    ASSERT_NE(ws->getsizeof(spot), 0u);
    db->purge();
    ASSERT_TRUE(ws->commit());
    ASSERT_TRUE(ws->commit());
    EXPECT_EQ(ws->getsizeof(spot), 0u);
}

// A clone of a table with three versions has each version's entries, id
// and parent; cloning a table onto itself is refused.
TEST_F(TableRegistration, CloneThreeVersions)
{
    table_t src(text("src"), db);
    ASSERT_TRUE(src.createtable(stdci(), tid_none, tid_none));
    ASSERT_TRUE(src.insert(rvalue_t(int32_t(1)), rvalue_t(int32_t(10)), false));
    ASSERT_TRUE(src.beginupdates());
    ASSERT_TRUE(src.insert(rvalue_t(int32_t(2)), rvalue_t(int32_t(20)), false));
    ASSERT_TRUE(src.beginupdates());
    ASSERT_TRUE(src.insert(rvalue_t(int32_t(3)), rvalue_t(int32_t(30)), false));
    ASSERT_EQ(src.getverct(), 3u);
    EXPECT_FALSE(src.clonetable(src));

    table_t copy(text("copy"), db);
    ASSERT_TRUE(copy.clonetable(src));
    ASSERT_EQ(copy.getverct(), 3u);
    EXPECT_EQ(copy.getlastverid(), src.getlastverid());
    const std::vector<std::vector<int32_t>> expect = {{1}, {1, 2}, {1, 2, 3}};
    for (xword_t n = 0; n < 3; ++n) {
        EXPECT_EQ(copy.getverid(n), src.getverid(n)) << n;
        EXPECT_EQ(copy.getparent(n), src.getparent(n)) << n;
        ASSERT_TRUE(copy.selectversion(n));
        EXPECT_EQ(keys(copy), expect[n]) << n;
    }
    EXPECT_EQ(src.getverno(), 2u) << "the source's version is selected again";
    table_t target(text("t2"), db);
    EXPECT_TRUE(target.clonecurrent(src));
    EXPECT_EQ(keys(target), (std::vector<int32_t>{1, 2, 3}));
}

} // namespace brm
