// Tests of record sets and data sets: golden bytes of their header extras
// and the reader against cut input, a set written, closed and reopened,
// membership, cursors and nearest entries, removal through a cursor, the
// partition counts and predicates, the four set operations and partition
// into sets, and the data set's twin behaviour on rows.
#include "brumel/db/podrcs.set.h"

#include "brumel/db/poddbs.db.h"
#include "support/common.h"
#include "support/database.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brm {

namespace {

// "k:<key>", a record keyed by a string field named k.
record_t rec(const std::string& key, const std::string& more = "")
{
    return record_t(DiskFileTest::text("k:" + key + more), false);
}

std::string keytext(const record_t& r)
{
    const union_t& k = r.getkeyfield();
    if (k.gettypeid() != tid_string)
        return "-";
    return plain(*static_cast<const string_t*>(k.getvalue().getdata()));
}

// The keys of a set in storage order.
template <class S, class E>
std::vector<std::string> keysof(S& s, std::string (*key)(const E&))
{
    std::vector<std::string> out;
    E e;
    for (pospos_t at = s.movefirst(e); at.isnotnil(); at = s.movenext(at, e))
        out.push_back(key(e));
    return out;
}

std::vector<std::string> keys(recordset_t& s) { return keysof<recordset_t, record_t>(s, &keytext); }

std::string rowkey(const datarow_t& r)
{
    return plain(*static_cast<const string_t*>(r.getkeyval().getdata()));
}

std::vector<std::string> keys(dataset_t& s) { return keysof<dataset_t, datarow_t>(s, &rowkey); }

// A template of two string columns keyed by the first.
datarow_t strfields()
{
    datarow_t t(0, 2, tid_field);
    t.setvalue(0, field_t(DiskFileTest::text("a"), tid_string));
    t.setvalue(1, field_t(DiskFileTest::text("b"), tid_string));
    return t;
}

datarow_t row(const std::string& text) { return datarow_t(0, DiskFileTest::text(text), false); }

} // namespace

class KeyedSets : public DatabaseTest {
protected:
    KeyedSets() : DatabaseTest("s.db", "k") {}
    // A new open record set of string keys holding the keys given.
    void make(recordset_t& s, const std::string& name, const std::vector<std::string>& ks,
              typeid_t keytid = tid_string)
    {
        s = recordset_t(text(name), db);
        ASSERT_TRUE(s.create(keytid, tablecinfo_t()));
        for (const std::string& k : ks)
            ASSERT_TRUE(s.insert(rec(k), false)) << k;
    }
    void make(dataset_t& s, const std::string& name, const std::vector<std::string>& rows)
    {
        s = dataset_t(text(name), db);
        ASSERT_TRUE(s.create(strfields(), tablecinfo_t()));
        for (const std::string& r : rows)
            ASSERT_TRUE(s.insert(row(r), false)) << r;
    }
};

TEST_F(KeyedSets, HeaderExtrasGoldenBytes)
{
    recordset_t rs;
    make(rs, "r", {});
    rs.setstatus(0x80000001u, true);
    rs.setuserdata(union_t(rvalue_t(int32_t(0x55))));
    packetbuf_t pb(bo_big);
    ASSERT_TRUE(rs.packextra(pb, true));
    const bytes_t rsbytes = hex("80000001 00000044 00000004 00000055");
    EXPECT_EQ(bytesof(pb), rsbytes);
    EXPECT_FALSE(rs.packextra(pb, false)) << "nothing but an append";

    dataset_t ds;
    make(ds, "d", {});
    ds.setstatus(2, true);
    packetbuf_t dpb(bo_big);
    ASSERT_TRUE(ds.packextra(dpb, true));
    // Status, then the template row (key column, the two column types,
    // each field: name, empty label, status, user data, an empty string),
    // then no user data.
    const bytes_t dsbytes = hex("00000002"
                                " 00000000 00000002 000001B8 000001B8"
                                " 00000001 00000001 61 00000000 00000000 00000000 00000044 00000000"
                                " 00000001 00000001 62 00000000 00000000 00000000 00000044 00000000"
                                " 00000000");
    EXPECT_EQ(bytesof(dpb), dsbytes);


    // Read back into fresh sets; every cut is refused and changes nothing.
    recordset_t back;
    xword_t pos = 0;
    ASSERT_TRUE(back.unpackextra(bigbuf(rsbytes), pos));
    EXPECT_EQ(pos, rsbytes.size());
    EXPECT_EQ(back.getkeytid(), tid_string);
    EXPECT_TRUE(back.getstatus(0x80000000u));
    EXPECT_TRUE(back.getuserdata().comparewith(rs.getuserdata()).eq());
    dataset_t dback;
    pos = 0;
    ASSERT_TRUE(dback.unpackextra(bigbuf(dsbytes), pos));
    EXPECT_EQ(pos, dsbytes.size());
    EXPECT_TRUE(dback.hastraits(ds));
    EXPECT_TRUE(dback.getstatus(2));
    for (size_t n = 0; n < rsbytes.size(); ++n) {
        recordset_t cut;
        pos = 0;
        EXPECT_FALSE(cut.unpackextra(bigbuf(bytes_t(rsbytes.begin(), rsbytes.begin() + n)), pos)) << n;
        EXPECT_EQ(pos, 0u) << n;
        EXPECT_EQ(cut.getkeytid(), tid_none) << n;
        EXPECT_FALSE(cut.getstatus(~0u)) << n;
    }
    for (size_t n = 0; n < dsbytes.size(); ++n) {
        dataset_t cut;
        pos = 0;
        EXPECT_FALSE(cut.unpackextra(bigbuf(bytes_t(dsbytes.begin(), dsbytes.begin() + n)), pos)) << n;
        EXPECT_EQ(pos, 0u) << n;
        EXPECT_EQ(cut.getfields().getcolcount(), 0u) << n;
    }
}

// Written, committed, closed and reopened: the entries, the key type, the
// status and the user data come back from the file.
TEST_F(KeyedSets, ReopenedFromTheFile)
{
    {
        recordset_t rs;
        make(rs, "r", {"b", "a", "c"});
        rs.setstatus(4, true);
        rs.setuserdata(union_t(rvalue_t(int32_t(7))));
        ASSERT_TRUE(rs.commitupdates());
        ASSERT_TRUE(rs.closetable());
        dataset_t ds;
        make(ds, "d", {"x;1", "w;2"});
        ASSERT_TRUE(ds.commitupdates());
        ASSERT_TRUE(ds.closetable());
    }
    recordset_t rs(text("r"), db);
    ASSERT_TRUE(rs.open(tableoinfo_t()));
    EXPECT_EQ(keys(rs), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(rs.getkeytid(), tid_string);
    EXPECT_TRUE(rs.getstatus(4));
    EXPECT_TRUE(rs.getuserdata().comparewith(union_t(rvalue_t(int32_t(7)))).eq());
    dataset_t ds(text("d"), db);
    ASSERT_TRUE(ds.open(tableoinfo_t()));
    EXPECT_EQ(keys(ds), (std::vector<std::string>{"w", "x"}));
    EXPECT_EQ(ds.getfields().getcolcount(), 2u);
    EXPECT_TRUE(ds.hasrow(row("x;anything")));
}

// Entries are checked against the set's shape; membership looks at the key
// only; a record without a key value is no member; the data read must be
// of the set's class.
TEST_F(KeyedSets, MembershipAndChecks)
{
    recordset_t rs;
    make(rs, "r", {"1", "2"});
    EXPECT_TRUE(rs.hasrecord(rec("2", ";other:x")));
    EXPECT_FALSE(rs.hasrecord(rec("3")));
    record_t nokey;
    nokey.addfield(field_t(text("k")));
    EXPECT_FALSE(rs.hasrecord(nokey));
    std::string stem;
    EXPECT_EQ(codeof([&] { rs.chkhasrecord(rec("3")); }, &stem), err::norow);
    EXPECT_EQ(stem, "podrcs");
    const xword_t seven = 7;
    record_t numeric;
    numeric.setkeyfield(field_t(text("k"), rvalue_t(seven)));
    EXPECT_EQ(codeof([&] { rs.insert(numeric, false); }, &stem), err::traits);
    EXPECT_EQ(stem, "podrcs");
    EXPECT_EQ(codeof([&] { rs.removeall(numeric); }), err::traits);
    record_t got = rec("untouched");
    EXPECT_EQ(codeof([&] { rs.movemaxle(numeric, got); }), err::traits);

    const record_t series[] = {rec("5"), rec("6"), rec("1")};
    EXPECT_EQ(rs.insert(rseries_t(series, 2), false), 0u) << "all went in";
    EXPECT_EQ(rs.insert(rseries_t(series, 3), false), 3u) << "all present, none replaced";
    EXPECT_EQ(rs.getrecordcount(), 4u);

    dataset_t ds;
    make(ds, "d", {"a;1"});
    EXPECT_EQ(codeof([&] { ds.insert(row("a;b;c"), false); }, &stem), err::norow);
    EXPECT_EQ(codeof([&] { ds.insert(datarow_t(1, text("a;b"), false), false); }), err::norow);
    EXPECT_EQ(codeof([&] { ds.chkhasrow(row("z;1")); }), err::norow);
    EXPECT_EQ(ds.getkeytid(), tid_field);

    // Stored data of another class cannot be fetched as a record.
    const int32_t other = 3;
    ASSERT_TRUE(rs.table_t::insert(rec("0").getkeyfield(), rvalue_t(other), false));
    EXPECT_EQ(codeof([&] { rs.movefirst(got); }), err::mismatch);
}

// Cursors copy the entry they reach only when the position is not nil;
// removeat through a cursor removes that entry from a set of unique keys.
TEST_F(KeyedSets, CursorsNearestAndRemoveAt)
{
    recordset_t rs;
    make(rs, "r", {"2", "4", "6"});
    record_t r = rec("none");
    struct nth_t {
        xword_t n;
        bool largest;
        std::string want; // "" for nil
    };
    for (const nth_t& c : {nth_t{0, true, ""}, nth_t{1, true, "6"}, nth_t{2, true, "4"}, nth_t{3, true, "2"},
                           nth_t{4, true, ""}, nth_t{1, false, "2"}, nth_t{3, false, "6"}, nth_t{5, false, ""}}) {
        r = rec("none");
        const pospos_t at = c.largest ? rs.movelargest(c.n, r) : rs.movesmallest(c.n, r);
        EXPECT_EQ(at.isnil(), c.want.empty()) << c.n << c.largest;
        EXPECT_EQ(keytext(r), c.want.empty() ? "none" : c.want) << c.n << c.largest;
    }
    struct near_t {
        std::string given;
        std::string maxle; // "" for nil
        std::string minge;
    };
    for (const near_t& c : {near_t{"1", "", "2"}, near_t{"2", "2", "2"}, near_t{"3", "2", "4"},
                            near_t{"6", "6", "6"}, near_t{"7", "6", ""}}) {
        r = rec("none");
        EXPECT_EQ(rs.movemaxle(rec(c.given), r).isnil(), c.maxle.empty()) << c.given;
        EXPECT_EQ(keytext(r), c.maxle.empty() ? "none" : c.maxle) << c.given;
        r = rec("none");
        EXPECT_EQ(rs.moveminge(rec(c.given), r).isnil(), c.minge.empty()) << c.given;
        EXPECT_EQ(keytext(r), c.minge.empty() ? "none" : c.minge) << c.given;
    }

    pospos_t at = rs.findfirst(rec("4").getkeyfield(), r);
    ASSERT_TRUE(at.isnotnil());
    EXPECT_EQ(keytext(r), "4");
    EXPECT_TRUE(rs.removeat(at));
    EXPECT_TRUE(at.isnil());
    EXPECT_EQ(keys(rs), (std::vector<std::string>{"2", "6"}));
    EXPECT_FALSE(rs.hasrecord(rec("4")));

    // A record found by its status bits, forward from the start or from a
    // key in either direction.
    record_t flagged = rec("8");
    flagged.setstatus(16, true);
    ASSERT_TRUE(rs.insert(flagged, false));
    EXPECT_TRUE(rs.findrecord(16, r).isnotnil());
    EXPECT_EQ(keytext(r), "8");
    EXPECT_TRUE(rs.findrecord(16, rec("2"), r, false).isnotnil());
    r = rec("none");
    EXPECT_TRUE(rs.findrecord(16, rec("6"), r, true).isnil());
    EXPECT_EQ(keytext(r), "none");
}

// Partition counts and the predicates built on them, on a set against
// itself, two empty sets and pairs of sets by their keys.
TEST_F(KeyedSets, PartitionCountsAndPredicates)
{
    recordset_t a, b, e1, e2, one, two, other;
    make(a, "a", {"1", "2"});
    make(b, "b", {"2", "3"});
    make(e1, "e1", {});
    make(e2, "e2", {});
    make(one, "one", {"1"});
    make(two, "two", {"2"});
    make(other, "other", {}, tid_xword);

    xword_t p = 9, q = 9, r = 9;
    a.partition(b, p, q, r);
    EXPECT_EQ((std::vector<xword_t>{p, q, r}), (std::vector<xword_t>{1, 2, 1}));

    struct case_t {
        const char* name;
        recordset_t* x;
        recordset_t* y;
        cmp_t versus;
        bool disjoint, subseq, superseq, loose, couple;
    };
    const case_t cases[] = {
        {"itself", &a, &a, cmp_eq, false, true, true, false, false},
        {"two empty", &e1, &e2, cmp_eq, true, true, true, false, false},
        {"overlap", &a, &b, cmp_nd, false, false, false, false, true},
        {"apart", &one, &two, cmp_nd, true, false, false, true, false},
        {"subset", &one, &a, cmp_lt, false, true, false, false, false},
        {"superset", &a, &one, cmp_gt, false, false, true, false, false},
        {"empty below", &e1, &a, cmp_lt, true, true, false, false, false},
    };
    for (const case_t& c : cases) {
        EXPECT_EQ(c.x->versus(*c.y).getcmp(), c.versus) << c.name;
        EXPECT_EQ(c.x->isequal(*c.y), c.versus == cmp_eq) << c.name;
        EXPECT_EQ(c.x->issubset(*c.y), c.versus == cmp_lt) << c.name;
        EXPECT_EQ(c.x->issuperset(*c.y), c.versus == cmp_gt) << c.name;
        EXPECT_EQ(c.x->isdisjoint(*c.y), c.disjoint) << c.name;
        EXPECT_EQ(c.x->isjoint(*c.y), !c.disjoint) << c.name;
        EXPECT_EQ(c.x->issubseq(*c.y), c.subseq) << c.name;
        EXPECT_EQ(c.x->issuperseq(*c.y), c.superseq) << c.name;
        EXPECT_EQ(c.x->isloose(*c.y), c.loose) << c.name;
        EXPECT_EQ(c.x->iscouple(*c.y), c.couple) << c.name;
    }
    EXPECT_EQ(a.versus(other).getcmp(), cmp_nd) << "other traits";
    EXPECT_TRUE(a.comparewith(other).nd());
    EXPECT_TRUE(a.comparewith(a).eq());
    EXPECT_FALSE(a.comparewith(b).eq()) << "two stored tables";
    std::string stem;
    EXPECT_EQ(codeof([&] { a.partition(other, p, q, r); }, &stem), err::traits);
    EXPECT_EQ(stem, "podrcs");
    EXPECT_EQ(codeof([&] { a.copyfrom(other, false); }), err::traits);
}

// The four operations write their result into the set they are called on,
// whatever it held; a refused operation leaves it as it was.
TEST_F(KeyedSets, SetOperations)
{
    recordset_t a, b, empty, closed, out;
    make(a, "a", {"1", "2"});
    make(b, "b", {"2", "3"});
    make(empty, "empty", {});
    make(closed, "closed", {"2"});
    ASSERT_TRUE(closed.closetable());

    using op_t = bool (*)(recordset_t&, recordset_t&, recordset_t&);
    struct case_t {
        const char* name;
        op_t op;
        std::vector<std::string> ab, aa; // results for (a, b) and (a, a)
    };
    const case_t cases[] = {
        {"subtract", [](recordset_t& o, recordset_t& x, recordset_t& y) { return o.subtract(x, y); }, {"1"}, {}},
        {"intersect", [](recordset_t& o, recordset_t& x, recordset_t& y) { return o.intersect(x, y); }, {"2"},
         {"1", "2"}},
        {"unify", [](recordset_t& o, recordset_t& x, recordset_t& y) { return o.unify(x, y, false); },
         {"1", "2", "3"}, {"1", "2"}},
        {"symdiff", [](recordset_t& o, recordset_t& x, recordset_t& y) { return o.symdiff(x, y, false); },
         {"1", "3"}, {}},
    };
    for (const case_t& c : cases) {
        make(out, std::string("out_") + c.name, {"9"});
        EXPECT_FALSE(c.op(out, empty, b)) << c.name << ": empty first operand";
        EXPECT_FALSE(c.op(out, a, closed)) << c.name << ": closed second operand";
        EXPECT_FALSE(c.op(out, out, b)) << c.name << ": this set an operand";
        recordset_t alias(text("b"), db);
        ASSERT_TRUE(alias.open(tableoinfo_t()));
        EXPECT_FALSE(c.op(alias, a, b)) << c.name << ": this set stored as an operand";
        EXPECT_EQ(keys(b), (std::vector<std::string>{"2", "3"})) << c.name;
        EXPECT_EQ(keys(out), std::vector<std::string>{"9"}) << c.name;

        ASSERT_TRUE(c.op(out, a, b)) << c.name;
        EXPECT_EQ(keys(out), c.ab) << c.name;
        EXPECT_EQ(out.getkeytid(), tid_string) << c.name;
        ASSERT_TRUE(c.op(out, a, a)) << c.name;
        EXPECT_EQ(keys(out), c.aa) << c.name;
        EXPECT_EQ(out.getkeytid(), tid_string) << c.name;
        EXPECT_TRUE(out.isopened()) << c.name;
        out.purgetable();
    }
    EXPECT_EQ(keys(a), (std::vector<std::string>{"1", "2"})) << "operands unchanged";
    EXPECT_EQ(keys(b), (std::vector<std::string>{"2", "3"}));
}

// Partition into three sets: outputs not emptied, closed ones skipped, and
// clashes refused before anything is inserted.
TEST_F(KeyedSets, PartitionIntoSets)
{
    recordset_t a, b, onlya, both, onlyb, closed;
    make(a, "a", {"1", "2"});
    make(b, "b", {"2", "3"});
    make(onlya, "onlya", {"0"});
    make(both, "both", {});
    make(onlyb, "onlyb", {});
    closed = recordset_t(text("closed"), db);
    EXPECT_FALSE(a.partition(b, a, both, onlyb, false)) << "this set as an output";
    EXPECT_FALSE(a.partition(b, onlya, b, onlyb, false)) << "the other set as an output";
    EXPECT_FALSE(a.partition(a, onlya, both, onlyb, false)) << "against itself";
    EXPECT_FALSE(a.partition(b, closed, closed, closed, false)) << "no output open";
    EXPECT_EQ(keys(onlya), std::vector<std::string>{"0"});
    EXPECT_TRUE(both.isempty());

    ASSERT_TRUE(a.partition(b, onlya, both, onlyb, false));
    EXPECT_EQ(keys(onlya), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(keys(both), std::vector<std::string>{"2"});
    EXPECT_EQ(keys(onlyb), std::vector<std::string>{"3"});

    recordset_t b2;
    make(b2, "b2", {});
    ASSERT_TRUE(a.partition(b, closed, closed, b2, false));
    EXPECT_EQ(keys(b2), std::vector<std::string>{"3"});
}

// A temporary set is a new set of the same database, key type and order,
// purged when its object goes.
TEST_F(KeyedSets, TemporarySet)
{
    recordset_t a;
    make(a, "a", {"1"});
    string_t name;
    {
        recordset_t t;
        ASSERT_TRUE(a.gettemp(t));
        name = t.getname();
        EXPECT_EQ(plain(name).substr(0, 4), "tmp$");
        EXPECT_EQ(t.getkeytid(), tid_string);
        EXPECT_TRUE(t.getautopurge());
        ASSERT_TRUE(t.insert(rec("5"), false));
    }
    recordset_t again(name, db);
    EXPECT_FALSE(again.open(tableoinfo_t())) << "purged with its object";
}

// The data set is the record set's twin on rows keyed by a column.
TEST_F(KeyedSets, DataSetAlgebra)
{
    dataset_t a, b, out;
    make(a, "a", {"1;x", "2;y"});
    make(b, "b", {"2;z", "3;w"});
    xword_t p = 0, q = 0, r = 0;
    a.partition(b, p, q, r);
    EXPECT_EQ((std::vector<xword_t>{p, q, r}), (std::vector<xword_t>{1, 2, 1}));
    EXPECT_TRUE(a.iscouple(b));
    make(out, "out", {"9;q"});
    ASSERT_TRUE(out.symdiff(a, b, false));
    EXPECT_EQ(keys(out), (std::vector<std::string>{"1", "3"}));
    ASSERT_TRUE(out.unify(a, b, true));
    EXPECT_EQ(keys(out), (std::vector<std::string>{"1", "2", "3"}));
    datarow_t got = row("none;none");
    ASSERT_TRUE(out.findfirst(rvalue_t(text("2")), got).isnotnil());
    EXPECT_EQ(plain(*static_cast<const string_t*>(got.getvalueat(1).getdata())), "z") << "b's row replaced a's";

    // Another template: other traits.
    dataset_t narrow(text("narrow"), db);
    datarow_t one(0, 1, tid_field);
    one.setvalue(0, field_t(text("a"), tid_string));
    ASSERT_TRUE(narrow.create(one, tablecinfo_t()));
    EXPECT_FALSE(a.hastraits(narrow));
    EXPECT_TRUE(a.comparewith(narrow).nd());
    EXPECT_EQ(codeof([&] { out.subtract(a, narrow); }), err::traits);
}

} // namespace brm
