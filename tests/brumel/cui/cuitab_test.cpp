// Tests that hold the registered descriptors of the console-UI types to the
// design's table: names, traits and bases of every row and its handle, the
// order of registration at load and of revocation, walks over the class
// tree, comparison, instances, and the element operations on raw storage.
#include "brumel/brumel.h"
#include "brumel/platform/osrun.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace brm {

namespace {

// A row of the table in the order of declaration: id, name stem, the base
// the value descriptor reports, whether the class has all three traits.
struct cuirow_s {
    // Id of the value type; the tests derive the handle's id from it by adding 1512.
    int32_t id;
    const char* stem;
    // 0 stands for a type without a base. Ids below 1247, such as 68 or 134, are bases that have
    // no row in this list.
    int32_t base;
    // One flag is enough because memsetable, comparable and serializable agree in each row.
    bool traits;
};

// The order is part of the test, not a matter of taste: it is compared with the order of
// registration. It is not sorted by id, and a base may stand after a type built on it, as the
// scroller 1264 does after the notice 1272.
const cuirow_s cuirows[] = {
    {1247, "point", 0, true},         {1248, "rect", 0, true},          {1249, "cmdset", 69, true},
    {1250, "view", 0, true},          {1251, "display", 134, false},    {1254, "cmdtext", 68, true},
    {1255, "cmditem", 1254, true},    {1257, "button", 1250, false},    {1258, "caption", 1250, false},
    {1272, "notice", 1264, false},    {1273, "textbox", 1250, false},   {1274, "listbox", 1264, false},
    {1259, "label", 1250, false},     {1260, "frame", 1250, false},     {1261, "window", 1250, false},
    {1262, "statusbar", 1250, false}, {1263, "scrollbar", 1250, false}, {1264, "scroller", 1250, false},
    {1271, "shellview", 1264, false}, {1256, "menulist", 38, false},    {1265, "menuitem", 1255, false},
    {1266, "menuview", 1250, false},  {1267, "menubar", 1266, false},   {1268, "menubox", 1266, false},
    {1269, "background", 1250, false}, {1270, "deskview", 1250, false}, {1252, "rsize", 0, true},
    {1253, "dialog", 1261, false},    {1275, "dirbox", 1277, false},    {1276, "folderbox", 1274, false},
    {1277, "outline", 1264, false},
};

// The row of the type table for an id.
const typerow_t* tablerow(typeid_t id)
{
    // A plain scan over the table, giving nullptr for an id without a row, which callers have to
    // check.
    for (const typerow_t& r : typetable)
        if (r.id == id)
            return &r;
    return nullptr;
}

area_t areaof(typeid_t id)
{
    const typerow_t* r = tablerow(id);
    // 0xFF keeps an unknown id comparable: it goes through the area checks as a value of its own
    // instead of dereferencing a null row.
    return r ? r->area : area_t(0xFF);
}

} // namespace

TEST(CuiTable, EveryRowAndItsHandleAnswerAsDesigned)
{
    // Guards the list itself. A row dropped by mistake would otherwise just go untested; 31 rows
    // make the 62 descriptors the load test speaks of.
    ASSERT_EQ(std::size(cuirows), 31u);
    for (const cuirow_s& r : cuirows) {
        // Value and handle ids lie a fixed 1512 apart: the point is 1247 and its handle 2759.
        const typeid_t id = typeid_t(r.id), hid = typeid_t(r.id + 1512);
        const typerow_t* row = tablerow(id);
        // Fatal, unlike most checks here, because the row is dereferenced next. For the same
        // reason the two validity checks come before the lookups.
        ASSERT_NE(row, nullptr) << r.stem;
        EXPECT_EQ(row->area, area_cui) << r.stem;
        EXPECT_EQ(row->hid, hid) << r.stem;
        ASSERT_TRUE(row->built) << r.stem;
        ASSERT_TRUE(curator_t::isvalid(id)) << r.stem;
        ASSERT_TRUE(curator_t::isvalid(hid)) << r.stem;
        SCOPED_TRACE(r.stem);
        const curator_t& v = curator_t::lookup(id);
        const curator_t& h = curator_t::lookup(hid);
        EXPECT_EQ(plain(v.gettypename()), std::string(r.stem) + "_t");
        EXPECT_EQ(plain(h.gettypename()), std::string(r.stem) + "_p");
        EXPECT_EQ(v.gettypename().getwidth(), 2u);
        EXPECT_EQ(h.gettypename().getwidth(), 2u);
        // Slot 0 holds the direct base and slot 1 must be empty, so a type has one base at most. A
        // handle always reports tid_ref, whatever its value type derives from.
        EXPECT_EQ(v.getbt(0), typeid_t(r.base));
        EXPECT_EQ(v.getbt(1), tid_none);
        EXPECT_EQ(h.getbt(0), tid_ref);
        EXPECT_EQ(h.getbt(1), tid_none);
        EXPECT_EQ(v.memsetable(), r.traits);
        EXPECT_EQ(v.comparable(), r.traits);
        EXPECT_EQ(v.serializable(), r.traits);
        // A handle's traits do not simply copy those of its value: it is never memsetable and
        // always serializable, and only comparable follows the value type.
        EXPECT_FALSE(h.memsetable());
        EXPECT_EQ(h.comparable(), r.traits);
        EXPECT_TRUE(h.serializable());
    }
}

TEST(CuiTable, TheLoadRegistersThePairsInTheDeclaredOrder)
{
    std::vector<typeid_t> designed;
    for (const cuirow_s& r : cuirows)
        designed.push_back(typeid_t(r.id));

    std::vector<typeid_t> revoked;
    // Takes down the descriptors of the library and notes each id as it goes. The lambda captures
    // nothing, so that it can be passed as a plain function, and the vector travels through the
    // void pointer instead.
    detail::libwithdraw([](typeid_t t, void* seen) { static_cast<std::vector<typeid_t>*>(seen)->push_back(t); },
                        &revoked);
    for (const cuirow_s& r : cuirows)
        EXPECT_FALSE(curator_t::isvalid(typeid_t(r.id))) << r.stem << " revoked";
    // Has to succeed before anything else is checked: from the withdrawal until here the types are
    // gone, and later tests in the same process look them up too.
    ASSERT_TRUE(libentry(entry_processattach));

    // Revoked in reverse: the load order is the revocation order read back.
    std::vector<typeid_t> loaded(revoked.rbegin(), revoked.rend());
    std::vector<typeid_t> cui;
    // Start values for an empty result: if no console type is found, first stays behind last and
    // the assertion after the loop stops the test.
    size_t first = loaded.size(), last = 0;
    for (size_t i = 0; i < loaded.size(); ++i) {
        const typeid_t t = loaded[i];
        // Skips handle ids, which begin at 1512. They are still checked, from the side of their
        // value, by looking at the entry that follows it.
        if (t >= 1512 && t < 3025)
            continue;
        if (areaof(t) == area_cui) {
            // Protects the read of the next entry when a value stands at the very end without its
            // handle.
            ASSERT_LT(i + 1, loaded.size());
            EXPECT_EQ(loaded[i + 1], typeid_t(t + 1512)) << "the handle right after its value";
            cui.push_back(t);
            first = std::min(first, i);
            // Index of the handle, the second half of the pair, so that last closes the block and
            // last + 1 is the first entry behind it.
            last = i + 1;
        }
    }
    EXPECT_EQ(cui, designed) << "all 62 descriptors, in the declared order";
    ASSERT_LT(first, last);
    // Without an entry before the block, first - 1 would wrap around to a huge index.
    ASSERT_GT(first, 0u);
    // If the span from first to last is exactly twice the number of values, 62 entries, no
    // descriptor of another area can stand between the pairs.
    EXPECT_EQ(size_t(last - first + 1), 2 * cui.size()) << "one block of pairs";
    // The entry just before the block is normally a handle, so 1512 is taken off to get the value
    // id whose area the table knows. The entry after the block is a value and needs no such step.
    EXPECT_EQ(areaof(loaded[first - 1] >= 1512 ? typeid_t(loaded[first - 1] - 1512) : loaded[first - 1]), area_dbase)
        << "after the database pairs";
    ASSERT_LT(last + 1, loaded.size());
    EXPECT_EQ(areaof(loaded[last + 1]), area_tele) << "before the telephony pairs";
    for (const cuirow_s& r : cuirows)
        EXPECT_TRUE(curator_t::isvalid(typeid_t(r.id))) << r.stem << " again";
}

TEST(CuiTable, WalksOverTheClassTree)
{
    struct case_s {
        int32_t from;
        bool desc; // isdescof, else isbaseof
        int32_t other;
        bool holds;
    };
    // The holding cases of descent span several steps, for instance 1276 to 1274 to 1264 to 1250,
    // so a check of the direct base alone would fail them. The menu item's walk even leaves the
    // console types and ends at 68.
    const case_s cases[] = {
        {1276, true, 1250, true},   // folder box, list box, scroller, view
        {1276, false, 1250, false}, // a folder box is no base of the view
        {1250, false, 1276, true},
        {1265, true, 68, true}, // menu item, command item, command text, string
        {1275, true, 1264, true},  // directory box, outline, scroller
        {1253, true, 1261, true},  // dialog, window
        {1250, true, 1264, false}, // the view has no base
        {1247, true, 1250, false},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + (c.desc ? " desc of " : " base of ") + std::to_string(c.other));
        const curator_t& d = curator_t::lookup(typeid_t(c.from));
        // The direction matters: isdescof asks whether the other type is among this one's bases,
        // isbaseof the reverse. The first and third cases ask about the same pair from both ends.
        EXPECT_EQ(c.desc ? d.isdescof(typeid_t(c.other)) : d.isbaseof(typeid_t(c.other)), c.holds);
    }
}

TEST(CuiTable, ComparisonAndInstancesOfWindows)
{
    const curator_t& wt = curator_t::lookup(tid_window);
    window_t a(rect_t(0, 0, 10, 5), text("a"), 1), b(rect_t(1, 1, 8, 4), text("b"), 2);
    // The windows differ in bounds, title and number, and still neither order nor a swap of the
    // operands may yield a result: a type that is not comparable always gives cmp_nd.
    for (srtorder_t order : {srtorder_t(1), srtorder_t(2)}) {
        EXPECT_EQ(wt.testelts(order, &a, &b).getcmp(), cmp_nd);
        EXPECT_EQ(wt.testelts(order, &b, &a).getcmp(), cmp_nd);
        EXPECT_EQ(wt.testvalues(order, rvalue_t(a), rvalue_t(b)).getcmp(), cmp_nd);
    }
    EXPECT_FALSE(curator_t::lookup(typeid_t(tid_window + 1512)).comparable());
    EXPECT_TRUE(curator_t::lookup(typeid_t(tid_view + 1512)).comparable());
    // A value of the wrong type is an error and is not folded into cmp_nd, so callers can tell the
    // two apart.
    EXPECT_EQ(codeof([&] { wt.testvalue(srtorder_t(1), &a, rvalue_t(rect_t())); }), err::mismatch);

    for (bool alias : {false, true}) {
        SCOPED_TRACE(alias);
        ref_t r = wt.makeinstance(alias);
        ASSERT_TRUE(r.isnotnil());
        EXPECT_EQ(r.getsupt(), tid_window);
        EXPECT_EQ(r.getsubt(), tid_window);
        EXPECT_EQ(r.isaliased(), alias);
        // Refers to the window held by r, so it is good only while r lives.
        const window_t& held = r.getrvalue();
        // Compares addresses: the bounds equal those of the sample, but changing the instance must
        // not change the sample.
        EXPECT_NE(&held, &window_t::sample()) << "a new copy, not the sample";
        EXPECT_EQ(held.getbounds(), window_t::sample().getbounds());
    }
}

TEST(CuiTable, ElementOperationsOnRawStorage)
{
    for (const cuirow_s& r : cuirows) {
        SCOPED_TRACE(r.stem);
        for (const typeid_t id : {typeid_t(r.id), typeid_t(r.id + 1512)}) {
            const curator_t& d = curator_t::lookup(id);
            // aligned_alloc wants a size that is a multiple of the alignment, so the element size
            // is rounded up to 16: 20 becomes 35 / 16 * 16 = 32.
            void* p = std::aligned_alloc(16, (d.geteltsz() + 15) / 16 * 16);
            ASSERT_NE(p, nullptr);
            d.ctorelt(p);
            EXPECT_EQ(d.geteltref(p).gettypeid(), id);
            // The storage is raw, so the object's life has to be ended by the descriptor before
            // free; free runs no destructor.
            d.dtorelt(p);
            std::free(p);
        }
    }

    const curator_t& wt = curator_t::lookup(tid_window);
    window_t w(rect_t(3, 3, 9, 9), text("moved"), 4);
    // "Zero" here means the default value and not zero bytes: a window cannot be cleared bytewise,
    // and the rectangle, which is memsetable, ends equal to its sample too.
    wt.zeroelt(&w);
    EXPECT_EQ(w.getbounds(), window_t::sample().getbounds()) << "zeroelt gives the sample";
    EXPECT_EQ(w.getnumber(), window_t::sample().getnumber());
    rect_t rc(1, 2, 3, 4);
    curator_t::lookup(tid_rect).zeroelt(&rc);
    EXPECT_EQ(rc, rect_t::sample());

    packetbuf_t buf;
    const point_t pt(1, 2);
    EXPECT_TRUE(curator_t::lookup(tid_point).serializable());
    EXPECT_FALSE(curator_t::lookup(tid_point).serialize(buf, rvalue_t(pt), false));
    EXPECT_EQ(buf.getsize(), 0u) << "nothing written";
}

} // namespace brm
