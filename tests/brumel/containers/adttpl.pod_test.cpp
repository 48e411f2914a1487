// Tests that hold the registered descriptors of the database area to their
// design: one table of the 23 classes (names, bases, traits) drives the
// value and handle element operations, the orders with and without a
// determined result, the serialization of the three record values and the
// stubs of the others, new instances, and the area's place in the order of
// registration at load and of revocation. A row is checked once its class
// is switched on.
#include "brumel/containers/adttpl.h"
#include "brumel/brumel.h"
#include "brumel/platform/osrun.h"
#include "support/common.h"
#include "brumel/containers/adttpl_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

namespace brm {

namespace {

struct dbrow_s;
using rowcheck_f = void (*)(const dbrow_s& r);

// A row of the design: ids, names, the value type's traits and base, and
// the element checks made for the row's own classes.
struct dbrow_s {
    typeid_t id;
    const char* name;
    const char* hname;
    int traits;
    typeid_t base;
    rowcheck_f values;
    rowcheck_f handles;
};

// One comparison of two elements in an order, and its result.
struct order_s {
    srtorder_t order;
    const void* first;
    const void* second;
    cmp_t want;
};

// The row's value and handle classes, known once the row is switched on.
template <typeid_t k>
constexpr bool switchedon = typetable[typerowof(k)].built;

// A value of another type than k: the sample of k's base when there is
// one, so that the checks also show that a base does not pass for k.
template <typeid_t k>
rvalue_t othervalue()
{
    constexpr typeid_t base = typebase(k);
    if constexpr (base != tid_none) {
        return rvalue_t(&tidtype_t<base>::sample(), base);
    } else {
        static const int32_t seven = 7;
        return rvalue_t(seven);
    }
}

// Two default values of k compared: what the class's compare says for an
// ordered row, not determined for the others.
template <typeid_t k>
cmp_t selfcmp(const dbrow_s& r)
{
    using T = tidtype_t<k>;
    const T copy(T::sample());
    return (r.traits & trt_C) ? T::compare(copy, T::sample()).getcmp() : cmp_nd;
}

template <typeid_t k>
void valuecases(const dbrow_s& r)
{
    if constexpr (switchedon<k>) {
        using T = tidtype_t<k>;
        const curator_t& d = curator_t::lookup(k);
        const T& sample = T::sample();
        EXPECT_EQ(d.geteltsz(), sizeof(T)) << r.name;
        EXPECT_EQ(codeof([&] { d.clonelt(nullptr, &sample); }), 0u) << r.name << ": a null target does nothing";

        alignas(T) unsigned char a[sizeof(T)], b[sizeof(T)];
        d.ctorelt(a);
        d.clonelt(b, a);
        EXPECT_EQ(d.geteltref(a).getdata(), static_cast<void*>(a)) << r.name;
        EXPECT_EQ(d.geteltref(a).gettypeid(), k) << r.name;
        EXPECT_EQ(d.geteltval(a).gettypeid(), k) << r.name;

        // Copies of the sample: in every order what the class's compare
        // says of them for an ordered class (an empty field or record has
        // no order), not determined for the others, even an element with
        // itself.
        const cmp_t same = selfcmp<k>(r);
        for (const srtorder_t order : {srtorder_t(0), so_ascending, so_descending, srtorder_t(9)}) {
            EXPECT_EQ(d.testelts(order, a, b).getcmp(), same) << r.name << " order " << int(order);
            EXPECT_EQ(d.testelts(order, a, a).getcmp(), same) << r.name << " with itself, order " << int(order);
            EXPECT_EQ(d.testvalue(order, a, rvalue_t(b, k)).getcmp(), same) << r.name;
            EXPECT_EQ(d.testvalues(order, rvalue_t(a, k), rvalue_t(b, k)).getcmp(), same) << r.name;
        }

        // The type check is exact: a value of the base, or of anything
        // else, is refused before the element is touched.
        const rvalue_t other = othervalue<k>();
        EXPECT_EQ(codeof([&] { d.seteltval(a, other); }), err::mismatch) << r.name;
        EXPECT_EQ(codeof([&] { d.testvalue(so_ascending, a, other); }), err::mismatch) << r.name;
        EXPECT_EQ(codeof([&] { d.testvalues(so_ascending, rvalue_t(a, k), other); }), err::mismatch) << r.name;
        EXPECT_EQ(codeof([&] { d.testvalues(so_ascending, other, rvalue_t(a, k)); }), err::mismatch) << r.name;
        if (same == cmp_eq) {
            EXPECT_EQ(d.testelts(so_ascending, a, &sample).getcmp(), cmp_eq) << r.name << ": left as it was";
        }
        d.dtorelt(a);
        d.dtorelt(b);

        // A new instance: a fresh copy of the sample behind its own handle.
        for (const bool alias : {true, false}) {
            const ref_t made = d.makeinstance(alias);
            const ref_t again = d.makeinstance(alias);
            ASSERT_TRUE(made.isnotnil()) << r.name;
            EXPECT_EQ(made.getsupt(), k) << r.name;
            EXPECT_EQ(made.getsubt(), k) << r.name;
            EXPECT_EQ(made.isaliased(), alias) << r.name;
            EXPECT_EQ(made.getrefc(), 1u) << r.name;
            EXPECT_FALSE(made.hashandle(&sample)) << r.name << ": not the sample itself";
            EXPECT_FALSE(made.hashandle(again.getrvalue().getdata())) << r.name << ": each call makes its own";
            EXPECT_EQ(d.testelts(so_ascending, made.getrvalue().getdata(), &sample).getcmp(), same) << r.name;
        }

        // The stubs of the types that have no byte form: false, nothing
        // written or read, while a packet buffer refuses the type first.
        if (!(r.traits & trt_S)) {
            packetbuf_t buf(bo_big);
            ASSERT_TRUE(buf.packfrom(rvalue_t(int32_t(7)), true));
            EXPECT_FALSE(d.serialize(buf, rvalue_t(&sample, k), true)) << r.name;
            EXPECT_EQ(bytesof(buf), hex("00000007")) << r.name << ": nothing written";
            EXPECT_EQ(codeof([&] { buf.packfrom(rvalue_t(&sample, k), true); }), err::notserial) << r.name;
            EXPECT_EQ(bytesof(buf), hex("00000007")) << r.name;
            T target(sample);
            xword_t pos = 0;
            EXPECT_FALSE(d.deserialize(buf, lvalue_t(&target, k), pos)) << r.name;
            EXPECT_EQ(pos, 0u) << r.name << ": nothing read";
        }
        packetbuf_t any(bo_big);
        EXPECT_EQ(codeof([&] { d.serialize(any, other, true); }), err::mismatch) << r.name;
    }
}

template <typeid_t k>
void handlecases(const dbrow_s& r)
{
    if constexpr (switchedon<k>) {
        using T = tidtype_t<k>;
        using P = typename tplrow<k>::handle_t;
        constexpr typeid_t hk = tplrow<k>::hid;
        const curator_t& h = curator_t::lookup(hk);
        const P live(T::sample(), false), other(T::sample(), false);
        EXPECT_EQ(h.geteltsz(), sizeof(P)) << r.hname;
        EXPECT_EQ(codeof([&] { h.clonelt(nullptr, &live); }), 0u) << r.hname << ": a null target does nothing";

        alignas(P) unsigned char a[sizeof(P)], b[sizeof(P)];
        h.ctorelt(a);
        h.ctorelt(b);
        const P& x = *std::launder(reinterpret_cast<P*>(a));
        EXPECT_TRUE(x.isnil()) << r.hname << ": a new handle element is nil";
        EXPECT_EQ(codeof([&] { h.seteltval(a, rvalue_t(&T::sample(), k)); }), err::mismatch)
            << r.hname << ": a value is no handle";
        EXPECT_TRUE(x.isnil()) << r.hname;
        h.seteltval(a, rvalue_t(&live, hk));
        EXPECT_EQ(live.getrefc(), 2u) << r.hname << ": the element shares the instance";

        // Nil sorts first; two live handles of an ordered class order by
        // their instances, of the others are not determined.
        const cmp_t lives = selfcmp<k>(r);
        const order_s orders[] = {
            {so_ascending, b, a, cmp_lt},       {srtorder_t(0), b, a, cmp_lt},     {so_descending, b, a, cmp_gt},
            {so_descending, a, b, cmp_lt},      {so_ascending, b, b, cmp_eq},      {so_ascending, a, &other, lives},
            {so_descending, &other, a, lives},
        };
        for (const order_s& o : orders)
            EXPECT_EQ(h.testelts(o.order, o.first, o.second).getcmp(), o.want) << r.hname << " order " << int(o.order);

        h.swapelts(a, b);
        EXPECT_TRUE(x.isnil()) << r.hname << ": swapped with the nil one";
        EXPECT_EQ(live.getrefc(), 2u) << r.hname;
        h.zeroelt(b);
        EXPECT_EQ(live.getrefc(), 1u) << r.hname << ": the reset let go of the instance";
        h.dtorelt(a);
        h.dtorelt(b);

        EXPECT_EQ(codeof([&] { h.makeinstance(true); }), err::handlecheck) << r.hname;

        // A nil handle packs as its zero type id; a live one reaches its
        // instance, which only the record values can be packed as.
        packetbuf_t nilbuf(bo_big);
        EXPECT_TRUE(h.serialize(nilbuf, rvalue_t(&P::sample(), hk), true)) << r.hname;
        EXPECT_EQ(bytesof(nilbuf), hex("00000000")) << r.hname;
        packetbuf_t livebuf(bo_big);
        EXPECT_EQ(codeof([&] { h.serialize(livebuf, rvalue_t(&live, hk), true); }),
                  (r.traits & trt_S) ? 0u : err::notserial)
            << r.hname;
        EXPECT_EQ(codeof([&] { h.serialize(livebuf, rvalue_t(&T::sample(), k), true); }), err::mismatch) << r.hname;
    }
}

#define DBROW(stem, traits, base) \
    {tid_##stem, #stem "_t", #stem "_p", traits, base, valuecases<tid_##stem>, handlecases<tid_##stem>}

constexpr int C = trt_C;
constexpr int CS = trt_C | trt_S;

// In the designed order of registration.
const dbrow_s dbrows[] = {
    DBROW(tblnode, C, tid_vector),   DBROW(tblnodex, C, tid_tblnode), DBROW(tbldir, C, tid_vector),
    DBROW(tblcache, 0, tid_dlist),   DBROW(dbase, C, tid_table),      DBROW(table, C, tid_vector),
    DBROW(recordset, C, tid_table),  DBROW(record, CS, tid_vector),   DBROW(field, CS, tid_union),
    DBROW(datarow, CS, tid_tuple),   DBROW(dataset, C, tid_table),    DBROW(watdir, C, tid_vector),
    DBROW(watpage, C, tid_vector),   DBROW(watcache, 0, tid_dlist),   DBROW(wattle, C, tid_vector),
    DBROW(archive, C, tid_wattle),   DBROW(workspace, C, tid_cellar), DBROW(blob, C, tid_table),
    DBROW(storesvc, C, tid_rpcsvc),  DBROW(storesvr, C, tid_rpcsvr),  DBROW(storecli, C, tid_rpccli),
    DBROW(storehndl, 0, tid_none),   DBROW(depot, C, tid_none),
};

#undef DBROW

// The registered rows: every database class is.
std::vector<const dbrow_s*> registeredrows()
{
    std::vector<const dbrow_s*> out;
    for (const dbrow_s& r : dbrows) {
        if (curator_t::isvalid(r.id))
            out.push_back(&r);
        else
            ADD_FAILURE() << r.name << " is not registered";
    }
    return out;
}

bool isdbid(typeid_t t)
{
    const int32_t v = int32_t(t) % 1512;
    return t < 3024 && v >= 433 && v <= 461;
}

} // namespace

TEST(DatabaseDescriptors, TheTableOfNamesBasesAndTraits)
{
    ASSERT_EQ(std::size(dbrows), 23u);
    // The type table's database rows are these, in this order.
    std::vector<typeid_t> tabled, designed;
    for (const typerow_t& row : typetable)
        if (row.area == area_dbase)
            tabled.push_back(row.id);
    for (const dbrow_s& r : dbrows)
        designed.push_back(r.id);
    EXPECT_EQ(tabled, designed);

    for (const dbrow_s* r : registeredrows()) {
        SCOPED_TRACE(r->name);
        const typeid_t hid = typeid_t(r->id + 1512);
        ASSERT_TRUE(curator_t::isvalid(hid));
        const curator_t& v = curator_t::lookup(r->id);
        const curator_t& h = curator_t::lookup(hid);
        EXPECT_EQ(v.gettypeid(), r->id);
        EXPECT_EQ(h.gettypeid(), hid);
        EXPECT_EQ(wide(v.gettypename()), r->name);
        EXPECT_EQ(wide(h.gettypename()), r->hname);
        EXPECT_EQ(traitsof(v), r->traits);
        EXPECT_EQ(traitsof(h), trt_S | (r->traits & trt_C)) << "serializable, ordered as the value is";
        EXPECT_EQ(v.getbt(0), r->base);
        EXPECT_EQ(v.getbt(1), tid_none);
        EXPECT_EQ(h.getbt(0), tid_ref);
        EXPECT_EQ(h.getbt(1), tid_none);
        if (r->base != tid_none) {
            EXPECT_TRUE(curator_t::lookup(r->base).isbaseof(r->id));
        }
    }
    // The walks over the bases go on through the bases' own.
    EXPECT_TRUE(curator_t::lookup(tid_table).isbaseof(tid_dbase));
    EXPECT_TRUE(curator_t::lookup(tid_vector).isbaseof(tid_blob)) << "through table_t";
    EXPECT_TRUE(curator_t::lookup(tid_vector).isbaseof(tid_archive)) << "through wattle_t";
    EXPECT_TRUE(curator_t::lookup(tid_vector).isbaseof(tid_tblnodex)) << "through tblnode_t";
    EXPECT_FALSE(curator_t::lookup(tid_dbase).isbaseof(tid_table));
    EXPECT_FALSE(curator_t::lookup(tid_table).isbaseof(tid_wattle));
}

TEST(DatabaseDescriptors, ValueElements)
{
    for (const dbrow_s* r : registeredrows())
        r->values(*r);
}

TEST(DatabaseDescriptors, HandleElements)
{
    for (const dbrow_s* r : registeredrows())
        r->handles(*r);
}

TEST(DatabaseDescriptors, RecordValuesOrderCopyAndSwapThroughTheirDescriptors)
{
    const xword_t one = 1, two = 2;
    const field_t fa(text("a"), rvalue_t(&two, tid_xword)), fb(text("b"), rvalue_t(&one, tid_xword));
    const record_t ra(text("id:1;city:Paris"), false), rb(text("id:2;city:Lyon"), false);
    const datarow_t da(0, text("a;z"), false), db(0, text("b;y"), false);
    struct case_s {
        const char* why;
        typeid_t tid;
        const void* lesser;
        const void* greater;
    };
    const case_s cases[] = {
        {"fields by their names first", tid_field, &fa, &fb},
        {"records by their key fields", tid_record, &ra, &rb},
        {"rows by their key columns", tid_datarow, &da, &db},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.why);
        const curator_t& d = curator_t::lookup(c.tid);
        const void* l = c.lesser;
        const void* g = c.greater;
        const order_s orders[] = {
            {so_ascending, l, g, cmp_lt},  {srtorder_t(0), l, g, cmp_lt}, {srtorder_t(5), l, g, cmp_lt},
            {so_descending, l, g, cmp_gt}, {so_descending, g, l, cmp_lt}, {so_ascending, g, l, cmp_gt},
            {so_descending, g, g, cmp_eq},
        };
        for (const order_s& o : orders) {
            EXPECT_EQ(d.testelts(o.order, o.first, o.second).getcmp(), o.want) << int(o.order);
            EXPECT_EQ(d.testvalue(o.order, o.first, rvalue_t(o.second, c.tid)).getcmp(), o.want) << int(o.order);
            EXPECT_EQ(d.testvalues(o.order, rvalue_t(o.first, c.tid), rvalue_t(o.second, c.tid)).getcmp(), o.want)
                << int(o.order);
        }

        // Elements set, swapped and reset through the descriptor.
        alignas(std::max_align_t) unsigned char x[512], y[512];
        ASSERT_LE(d.geteltsz(), sizeof x);
        d.ctorelt(x);
        d.initelt(y, rvalue_t(g, c.tid));
        d.seteltval(x, rvalue_t(l, c.tid));
        EXPECT_EQ(d.testelts(so_ascending, x, l).getcmp(), cmp_eq);
        d.swapelts(x, y);
        EXPECT_EQ(d.testelts(so_ascending, x, g).getcmp(), cmp_eq);
        EXPECT_EQ(d.testelts(so_ascending, y, l).getcmp(), cmp_eq);
        d.asgnelt(y, x);
        EXPECT_EQ(d.testelts(so_ascending, y, g).getcmp(), cmp_eq);
        d.zeroelt(x);
        const auto form = [&](const void* v) {
            packetbuf_t pb(bo_big);
            EXPECT_TRUE(d.serialize(pb, rvalue_t(v, c.tid), true));
            return bytesof(pb);
        };
        alignas(std::max_align_t) unsigned char z[512];
        d.ctorelt(z);
        EXPECT_EQ(form(x), form(z)) << "reset to the default value";
        EXPECT_NE(form(x), form(g));
        d.dtorelt(x);
        d.dtorelt(y);
        d.dtorelt(z);
    }
}

TEST(DatabaseDescriptors, RecordValuesWriteAndReadTheirOwnForms)
{
    const xword_t five = 5;
    const field_t field(text("n"), rvalue_t(&five, tid_xword));
    const record_t record(text("id:7;city:Paris"), false);
    const datarow_t row(1, text("a;b"), false);
    struct case_s {
        typeid_t tid;
        const void* value;
        bool (*own)(const void* v, packetbuf_t& pb);
    };
    const case_s cases[] = {
        {tid_field, &field,
         [](const void* v, packetbuf_t& pb) { return static_cast<const field_t*>(v)->serialize(pb, true); }},
        {tid_record, &record,
         [](const void* v, packetbuf_t& pb) { return static_cast<const record_t*>(v)->serialize(pb, true); }},
        {tid_datarow, &row,
         [](const void* v, packetbuf_t& pb) { return static_cast<const datarow_t*>(v)->serialize(pb, true); }},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(int(c.tid));
        const curator_t& d = curator_t::lookup(c.tid);
        packetbuf_t own(bo_big);
        ASSERT_TRUE(c.own(c.value, own));
        const bytes_t form = bytesof(own);

        // Behind what the buffer held: the class's own form, appended.
        packetbuf_t buf(bo_big);
        ASSERT_TRUE(buf.packfrom(rvalue_t(int32_t(7)), true));
        EXPECT_TRUE(d.serialize(buf, rvalue_t(c.value, c.tid), true));
        bytes_t want = hex("00000007");
        want.insert(want.end(), form.begin(), form.end());
        EXPECT_EQ(bytesof(buf), want);
        packetbuf_t none(bo_big);
        EXPECT_FALSE(d.serialize(none, rvalue_t(c.value, c.tid), false)) << "a false flag is passed on";
        EXPECT_EQ(none.getsize(), 0u);

        // Read back into a default element from where the form begins.
        alignas(std::max_align_t) unsigned char back[512];
        ASSERT_LE(d.geteltsz(), sizeof back);
        d.ctorelt(back);
        xword_t pos = 4;
        EXPECT_TRUE(d.deserialize(buf, lvalue_t(back, c.tid), pos));
        EXPECT_EQ(pos, xword_t(want.size()));
        EXPECT_EQ(d.testelts(so_ascending, back, c.value).getcmp(), cmp_eq);
        packetbuf_t again(bo_big);
        EXPECT_TRUE(d.serialize(again, rvalue_t(back, c.tid), true));
        EXPECT_EQ(bytesof(again), form) << "reads back whole";

        // Cut short: false, and the element is still one to use.
        packetbuf_t cut = bigbuf(bytes_t(form.begin(), form.end() - 1));
        pos = 0;
        EXPECT_FALSE(d.deserialize(cut, lvalue_t(back, c.tid), pos));
        packetbuf_t after(bo_big);
        EXPECT_TRUE(d.serialize(after, rvalue_t(back, c.tid), true));
        d.dtorelt(back);

        // Through a live handle: the ids and flags, then the same form.
        const curator_t& h = curator_t::lookup(typeid_t(c.tid + 1512));
        alignas(std::max_align_t) unsigned char handle[64];
        ASSERT_LE(h.geteltsz(), sizeof handle);
        h.ctorelt(handle);
        ref_t& held = *std::launder(reinterpret_cast<ref_t*>(handle));
        held = d.makeinstance(false);
        held.getlvalue().copyrvalue(rvalue_t(c.value, c.tid));
        packetbuf_t hbuf(bo_big);
        EXPECT_TRUE(h.serialize(hbuf, rvalue_t(handle, h.gettypeid()), true));
        const bytes_t hform = bytesof(hbuf);
        ASSERT_GT(hform.size(), form.size());
        EXPECT_EQ(bytes_t(hform.end() - std::ptrdiff_t(form.size()), hform.end()), form);
        h.zeroelt(handle);
        pos = 0;
        EXPECT_TRUE(h.deserialize(hbuf, lvalue_t(handle, h.gettypeid()), pos));
        EXPECT_EQ(pos, xword_t(hform.size()));
        ASSERT_TRUE(held.isnotnil());
        EXPECT_EQ(held.getsubt(), c.tid);
        EXPECT_EQ(d.testelts(so_ascending, held.getrvalue().getdata(), c.value).getcmp(), cmp_eq);
        h.dtorelt(handle);
    }

    // The sets of records and of rows have no byte form of their own.
    const recordset_t set;
    packetbuf_t buf(bo_big);
    EXPECT_FALSE(curator_t::lookup(tid_recordset).serialize(buf, rvalue_t(&set, tid_recordset), true));
    EXPECT_EQ(buf.getsize(), 0u);
    EXPECT_EQ(codeof([&] { curator_t::lookup(tid_recordset).serialize(buf, rvalue_t(&record, tid_record), true); }),
              err::mismatch);
}

TEST(DatabaseDescriptors, NewInstancesOfABlobAndCastsAlongTheBases)
{
    const curator_t& d = curator_t::lookup(tid_blob);
    const ref_t made = d.makeinstance(true);
    ASSERT_TRUE(made.isnotnil());
    EXPECT_TRUE(made.isaliased());
    EXPECT_EQ(made.getsupt(), tid_blob);
    EXPECT_EQ(made.getsubt(), tid_blob);
    EXPECT_FALSE(made.hashandle(&blob_t::sample()));
    EXPECT_EQ(d.testelts(so_ascending, made.getrvalue().getdata(), &blob_t::sample()).getcmp(), cmp_eq);

    // A blob is a table, which a handle cast knows from the bases.
    const blob_p blob(made);
    const table_p up = table_p::upcast(blob, false);
    ASSERT_TRUE(up.isnotnil());
    EXPECT_EQ(up.getsubt(), tid_blob);
    EXPECT_TRUE(blob_p::downcast(up, false).isnotnil());
    EXPECT_TRUE(dbase_p::downcast(up, true).isnil()) << "a blob is no database";
    const table_p table(table_t::sample(), false);
    EXPECT_EQ(codeof([&] { dbase_p::downcast(table, false); }), err::mismatch);
    EXPECT_TRUE(wattle_p::upcast(archive_p(archive_t::sample(), false), false).isnotnil());
}

TEST(DatabaseRegistration, TheAreaLoadsInItsOrderAndIsRevokedInReverse)
{
    std::vector<typeid_t> designed;
    for (const dbrow_s* r : registeredrows()) {
        designed.push_back(r->id);
        designed.push_back(typeid_t(r->id + 1512));
    }
    ASSERT_GE(designed.size(), 36u) << "the 18 classes built before the store service and the depot";

    // Revoking everything the load made, in reverse order, then loading
    // again.
    std::vector<typeid_t> revoked;
    detail::libwithdraw([](typeid_t t, void* seen) { static_cast<std::vector<typeid_t>*>(seen)->push_back(t); },
                        &revoked);
    for (const typeid_t t : designed)
        EXPECT_FALSE(curator_t::isvalid(t)) << t << " revoked";
    ASSERT_TRUE(libentry(entry_processattach));
    for (const typeid_t t : designed)
        EXPECT_EQ(curator_t::lookup(t).gettypeid(), t) << t << " registered again";

    std::vector<typeid_t> area;
    for (const typeid_t t : revoked)
        if (isdbid(t))
            area.push_back(t);
    EXPECT_EQ(area, std::vector<typeid_t>(designed.rbegin(), designed.rend()));

    // In the order of the load: after the general area, and, as one run,
    // before the console's rows.
    const std::vector<typeid_t> loaded(revoked.rbegin(), revoked.rend());
    const auto first = std::find(loaded.begin(), loaded.end(), designed.front());
    ASSERT_NE(first, loaded.end());
    const auto past = first + std::ptrdiff_t(designed.size());
    ASSERT_LE(past, loaded.end());
    EXPECT_EQ(std::vector<typeid_t>(first, past), designed) << "one run";
    const auto areaof = [](typeid_t t) { return typetable[typerowof(t)].area; };
    for (auto t = loaded.begin(); t != first; ++t)
        EXPECT_LE(areaof(*t), area_general) << *t << " before the area";
    ASSERT_NE(past, loaded.end());
    EXPECT_EQ(areaof(*past), area_cui) << *past << " right after the area";
}

} // namespace brm
