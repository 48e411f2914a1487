// Tests of the table object: versions and update transactions (on a
// database's own table), reopening at the selected version, the create
// refusals, the attribute rules, comparisons and temporary names.
#include "brumel/db/poddbs.db.h"

#include "support/common.h"
#include "support/database.h"

namespace brm {

class TableLifeTest : public DatabaseTest {
protected:
    TableLifeTest() : DatabaseTest("t.db", "k") {}
};

// Versions made, selected and deleted: ids never reused, numbers renumbered,
// the current version kept or moved down.
TEST_F(TableLifeTest, Versions)
{
    dbase_t& t = db.getobjref();
    EXPECT_EQ(t.createversion(0), 1u);
    EXPECT_EQ(t.getverid(1), 1u);
    EXPECT_EQ(t.getparent(1), 0u);
    EXPECT_EQ(t.getverno(), 0u);
    EXPECT_EQ(t.createversion(5), table_t::noversion);
    EXPECT_EQ(t.createversion(1), 2u);
    EXPECT_EQ(t.getparent(2), 1u);
    EXPECT_EQ(t.getverno(2u), 2u) << "by id";
    EXPECT_EQ(t.getverno(7u), table_t::noversion);
    EXPECT_FALSE(t.deleteversion(0)) << "the current version";
    ASSERT_TRUE(t.selectversion(2));
    ASSERT_TRUE(t.deleteversion(0));
    EXPECT_EQ(t.getverct(), 2u);
    EXPECT_EQ(t.getverno(), 1u);
    EXPECT_EQ(t.getverid(), 2u);
    EXPECT_EQ(t.getverid(0), 1u);
    EXPECT_EQ(t.createversion(0), 2u);
    EXPECT_EQ(t.getverid(2), 3u) << "ids are not reused";
    EXPECT_FALSE(t.selectversion(3));
    EXPECT_FALSE(t.deleteversion(3));
}

// An update transaction leaves one more version, current; cancelling it
// goes back to its parent; the first version cannot be cancelled.
TEST_F(TableLifeTest, UpdateTransactions)
{
    dbase_t& t = db.getobjref();
    EXPECT_FALSE(t.cancelupdates());
    ASSERT_TRUE(t.beginupdates());
    EXPECT_EQ(t.getverct(), 2u);
    EXPECT_EQ(t.getverno(), 1u);
    ASSERT_TRUE(t.cancelupdates());
    EXPECT_EQ(t.getverct(), 1u);
    EXPECT_EQ(t.getverno(), 0u);

    ASSERT_TRUE(t.beginupdates());
    ASSERT_TRUE(t.commitupdates());
    reopen();
    dbase_t& r = db.getobjref();
    EXPECT_EQ(r.getverct(), 2u);
    EXPECT_EQ(r.getverno(), 1u);
    EXPECT_EQ(r.getverid(), 2u) << "the cancelled version's id is not reused";
    EXPECT_EQ(r.getlastverid(), 2u);
    EXPECT_EQ(r.getparent(1), 0u);
    ASSERT_TRUE(r.selectversion(0));
    EXPECT_EQ(r.getverid(), 0u);
    EXPECT_EQ(r.getkeycount(), 0u);
}

// Creating refuses an empty name, a database that is not open, a bad
// record and an open object, and changes nothing.
TEST_F(TableLifeTest, CreateRefusals)
{
    tablecinfo_t ci;
    tablecinfo_t nosort;
    nosort.sortorder = 0;
    tablecinfo_t bigbufs;
    bigbufs.extrabufs = tablecinfo_t::maxbufs;
    dbase_p closed;
    closed = dbase_t(ws, text("other"), text(""));
    struct case_s {
        const char* what;
        table_t t;
        tablecinfo_t ci;
    };
    case_s cases[] = {
        {"empty name", table_t(string_t(), db), ci},
        {"no database", table_t(text("a")), ci},
        {"database not open", table_t(text("a"), closed), ci},
        {"sort order 0", table_t(text("a"), db), nosort},
        {"buffers past the bound", table_t(text("a"), db), bigbufs},
    };
    for (case_s& k : cases) {
        EXPECT_FALSE(k.t.createtable(k.ci, tid_none, tid_none)) << k.what;
        EXPECT_FALSE(k.t.isopened()) << k.what;
        EXPECT_EQ(k.t.getverct(), 0u) << k.what;
    }
    EXPECT_FALSE(db->createtable(ci, tid_none, tid_none)) << "already open";
    EXPECT_EQ(db->getverct(), 1u);
}

// The create record's bounds and node types.
TEST(TableRecordChecks, CreateRecordBounds)
{
    struct case_s {
        xword_t extrarank, extrabufs;
        typeid_t nodetid;
        xword_t sortorder;
        bool bad;
    };
    const case_s cases[] = {
        {0xFFFFFFF8u, 0, tid_none, 1, false}, {0xFFFFFFF9u, 0, tid_none, 1, true},
        {0, 0xFFFFFFF7u, tid_none, 1, false}, {0, 0xFFFFFFF8u, tid_none, 1, true},
        {0, 0, tid_tblnode, 2, false},        {0, 0, tid_tblnodex, 1, false},
        {0, 0, tid_string, 1, true},          {0, 0, tid_none, 0, true},
    };
    for (const case_s& k : cases) {
        tablecinfo_t ci;
        ci.extrarank = k.extrarank;
        ci.extrabufs = k.extrabufs;
        ci.nodetid = k.nodetid;
        ci.sortorder = k.sortorder;
        EXPECT_EQ(table_t::isbadci(ci), k.bad) << k.extrarank << " " << k.extrabufs << " " << k.nodetid;
    }
    EXPECT_FALSE(table_t::isbadoi(tableoinfo_t()));
    tableoinfo_t high;
    high.dbaseid = (ucard_t(1) << 32) + 10;
    EXPECT_TRUE(dbase_t::isbadoi(high));
}

// autopurge hides autoclose; orders from the attributes; a temporary name
// without a live database starts "tbl"; a table without a database sorts
// first, and tables of one name differ by class.
TEST_F(TableLifeTest, AttributesComparisonsAndNames)
{
    table_t t(text("x"));
    t.setautoclose(true);
    EXPECT_TRUE(t.getautoclose());
    t.setautopurge(true);
    EXPECT_FALSE(t.getautoclose());
    EXPECT_TRUE(t.getautopurge());
    t.setautopurge(false);
    t.setautoclose(false);
    EXPECT_EQ(t.getattribute(), 0u);
    EXPECT_TRUE(t.isdecr());
    EXPECT_FALSE(t.hasdups());

    const std::string name = plain(t.gettempname());
    EXPECT_EQ(name.substr(0, 3), "tbl");
    EXPECT_EQ(name.size(), 3u + 17u);

    table_t inner(text("x"), db);
    EXPECT_EQ(t.comparewith(inner), cmp_lt);
    EXPECT_EQ(inner.comparewith(t), cmp_gt);
    table_t same(text("x"), db);
    EXPECT_EQ(inner.comparewith(same), cmp_eq);
    dbase_t otherclass(ws, text("x"), text(""));
    otherclass.setdbase(db);
    EXPECT_NE(static_cast<table_t&>(otherclass).table_t::comparewith(inner), cmp_eq);
    EXPECT_EQ(codeof([&] { db->setdbase(db); }), err::already);
    EXPECT_EQ(codeof([&] { t.chkisopened(); }), err::notopen);
    EXPECT_EQ(codeof([&] { t.getdlsitem(0); }), err::notopen);
}

// Destroying the last handle of an open database: with autopurge it is
// purged (its id given back), with autoclose its changes are committed,
// with neither nothing is written.
TEST_F(TableLifeTest, DestructionFlags)
{
    struct case_s {
        const char* what;
        bool autoclose, autopurge;
        xword_t versions;
    };
    for (const case_s& k : {case_s{"autoclose", true, false, 2}, case_s{"neither", false, false, 1},
                            case_s{"autopurge", false, true, 0}}) {
        ws = workspace_t(fs, fileat(std::string(k.what) + ".db"), 0);
        db = dbase_t(ws, text("db"), text("k"));
        ASSERT_EQ(db->createdbase(tablecinfo_t()), 10u);
        ASSERT_TRUE(db->commitupdates());
        ASSERT_NE(db->createversion(0), table_t::noversion);
        db->setautoclose(k.autoclose);
        db->setautopurge(k.autopurge);
        db = dbase_p();
        EXPECT_EQ(ws->isvalid(10), !k.autopurge) << k.what;
        ASSERT_TRUE(ws->close());
        if (k.autopurge)
            continue;
        ws = workspace_t(fs, fileat(std::string(k.what) + ".db"), 0);
        db = dbase_t(ws, text("db"), text("k"));
        tableoinfo_t oi;
        oi.dbaseid = 10;
        ASSERT_TRUE(db->open(oi)) << k.what;
        EXPECT_EQ(db->getverct(), k.versions) << k.what;
    }
}

// A table or database destroyed with autoclose whose write-back can no
// longer be made (its database or workspace closed first) loses what it
// had not committed and ends; a raise out of its destructor would end the
// process. The loss is reported on the framework's error output with the
// table's name. The file keeps what was committed.
TEST_F(TableLifeTest, AClosingThatCannotBeWrittenAtDestructionEndsTheObjectNotTheProcess)
{
    const struct {
        const char* what;
        void (*before)(workspace_p&, dbase_p&);
        bool dropdb;
    } rows[] = {
        {"a table whose database was closed", [](workspace_p&, dbase_p& d) { d->closetable(); }, false},
        {"a table whose workspace was closed", [](workspace_p& w, dbase_p&) { w->close(); }, false},
        {"a database and its table, the workspace closed", [](workspace_p& w, dbase_p&) { w->close(); }, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string file = std::string("late.") + std::to_string(&r - rows) + ".db";
        ws = workspace_t(fs, fileat(file), 0);
        db = dbase_t(ws, text("db"), text("k"));
        ASSERT_EQ(db->createdbase(tablecinfo_t()), 10u);
        ASSERT_TRUE(db->commitupdates());
        db->setautoclose(true);
        table_p t(table_t(text("late"), db), true);
        tablecinfo_t ci;
        ci.sortorder = 1;
        ci.seqorder = 2;
        ASSERT_TRUE(t->createtable(ci, tid_string, tid_string));
        t->setautoclose(true);
        ASSERT_TRUE(t->insert(rvalue_t(text("kept")), rvalue_t(text("v")), false));
        ASSERT_TRUE(t->commitupdates());
        // Enough uncommitted entries that the table's header and nodes move.
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(
                t->insert(rvalue_t(text("late" + std::to_string(i))), rvalue_t(text(std::string(40, 'v'))), false));
        r.before(ws, db);
        testing::internal::CaptureStderr();
        if (r.dropdb)
            db = dbase_p();
        t = table_p();
        db = dbase_p();
        const std::string report = testing::internal::GetCapturedStderr();
        EXPECT_NE(report.find("table \"late\" lost its uncommitted changes"), std::string::npos) << report;
        ws->close();
        ws = workspace_t(fs, fileat(file), 0);
        db = dbase_t(ws, text("db"), text("k"));
        tableoinfo_t oi;
        oi.dbaseid = 10;
        ASSERT_TRUE(db->open(oi));
        table_t again(text("late"), db);
        tableoinfo_t toi;
        toi.dbaseid = 10;
        ASSERT_TRUE(again.opentable(toi)) << "the committed table is still there";
        union_t value;
        EXPECT_TRUE(again.findfirst(rvalue_t(text("kept")), value).isnotnil());
        EXPECT_TRUE(again.closetable());
        db->closetable();
        ws->close();
    }
}

// A database opened for reading refuses changes: a new version is not
// made, and closing a table whose header changed reports the failed write
// yet closes.
TEST_F(TableLifeTest, ReadOnlyRefusesChanges)
{
    ASSERT_TRUE(db->commitupdates());
    reopen(false);
    EXPECT_EQ(db->createversion(0), table_t::noversion);
    EXPECT_FALSE(db->beginupdates());
    db->setuserdata(union_t(rvalue_t(xword_t(5))));
    EXPECT_FALSE(db->commitupdates());
    EXPECT_FALSE(db->closetable());
    EXPECT_FALSE(db->isopened());
}

} // namespace brm
