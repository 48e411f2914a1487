// Tests of the console UI's geometry (points, sizes, rectangles, growing
// with the owner) and of a view on its own: construction, update blocking,
// control names, key comparison and the row of the type table.
#include "brumel/cui/cuivie.h"

#include "brumel/cui/cuicon.h"
#include "support/common.h"

#include <gtest/gtest.h>

#include <functional>

namespace brm {

namespace {

// The edges in the order the constructor takes them, unadjusted, so a crossed rectangle can be
// seen as such.
std::string show(const rect_t& r)
{
    return std::to_string(r.getlx()) + "," + std::to_string(r.getty()) + "," + std::to_string(r.getrx()) + "," +
           std::to_string(r.getby());
}

} // namespace

// Each case runs a small computation and returns its results as one string. Booleans print as 0 or
// 1 and are mostly joined without separators: "103" reads as empty, width 0, height 3.
TEST(CuiGeometry, TheWorkedExamples)
{
    struct {
        const char* why;
        std::function<std::string()> run;
        std::string want;
    } cases[] = {
        {"a crossed rectangle is empty with width 0", [] {
             // The right edge 1 lies left of the left edge 2. The width is reported as 0, not -1,
             // while the height stays 5 - 2 = 3; one extent of 0 is enough to be empty.
             const rect_t r(2, 2, 1, 5);
             return std::to_string(r.isempty()) + std::to_string(r.getwidth()) + std::to_string(r.getheight());
         }, "103"},
        {"normalize keeps a crossed extent crossed", [] {
             // Moves the corner to 0,0 and keeps the differences: 1 - 2 = -1 and 5 - 2 = 3.
             rect_t r(2, 2, 1, 5);
             r.normalize();
             return show(r);
         }, "0,0,-1,3"},
        {"the empty rectangle has no point", [] {
             const rect_t r;
             return std::to_string(r.isempty()) + std::to_string(r.haspoint(point_t(0, 0)));
         }, "10"},
        {"the right edge lies outside, the last cell inside", [] {
             const rect_t r(0, 0, 10, 5);
             return std::to_string(r.haspoint(point_t(10, 0))) + std::to_string(r.haspoint(point_t(9, 4)));
         }, "01"},
        {"disjoint rectangles intersect crossed, width and height 0", [] {
             // The greater of the low edges and the lesser of the high ones, so without overlap
             // the result is crossed. Test it with isempty or the extents, not against the default
             // rectangle.
             rect_t r(0, 0, 4, 4);
             r.intersect(rect_t(6, 6, 9, 9));
             return show(r) + ":" + std::to_string(r.getwidth()) + std::to_string(r.getheight());
         }, "6,6,4,4:00"},
        {"an empty rectangle takes part in a union", [] {
             // The default rectangle counts as the corner 0,0, hence the union starts there and
             // not at 5,5. Code that gathers a bounding box should start from its first rectangle.
             rect_t r;
             r.unify(rect_t(5, 5, 8, 8));
             return show(r);
         }, "0,0,8,8"},
        {"size minus size saturates", [] {
             // 3 - 5 stops at 0, so subtracting two sizes cannot give a huge extent.
             const rsize_t s = rsize_t(3, 7) - rsize_t(5, 2);
             return std::to_string(s.getwidth()) + "," + std::to_string(s.getheight());
         }, "0,5"},
        {"size minus point wraps", [] {
             // Subtracting a point does not stop at 0: 3 - 5 in 32 unsigned bits is 2^32 - 2.
             // Compare before subtracting when the point may be the larger.
             const rsize_t s = rsize_t(3, 7) - point_t(5, 2);
             return std::to_string(s.getwidth()) + "," + std::to_string(s.getheight());
         }, "4294967294,5"},
        {"range tests the lower bound first", [] {
             // The order of the tests matters when the bounds are crossed. With 5 and 3, the value
             // 4 is below the lower bound and gives 5; testing the upper bound first would give 3.
             return std::to_string(point_t::range(10, 5, 3)) + "," + std::to_string(point_t::range(4, 5, 3)) + "," +
                    std::to_string(point_t::range(7, 5, 9));
         }, "3,5,7"},
        {"haswbtw takes its upper bound, hasxbtw does not", [] {
             // The two range checks differ at their end: a width of 4 is within 1 to 4, an x of 4
             // is not.
             return std::to_string(rsize_t(4, 4).haswbtw(1, 4)) + std::to_string(point_t(4, 0).hasxbtw(1, 4));
         }, "10"},
        {"a proportional right edge follows its owner", [] {
             // The first argument is the owner's new size, the second the change. The owner went
             // from 30 - 10 = 20 to 30, so the right edge becomes 10 * 30 / 20 = 15.
             rect_t r(0, 0, 10, 1);
             r.grow(rsize_t(30, 1), point_t(10, 0), 0x14);
             return show(r);
         }, "0,0,15,1"},
        {"an old extent of 0 leaves the edge", [] {
             // Here the old width is 30 - 30 = 0, and a proportion of it would divide by zero.
             rect_t r(0, 0, 10, 1);
             r.grow(rsize_t(30, 1), point_t(30, 0), 0x14);
             return show(r);
         }, "0,0,10,1"},
        {"edges without the proportional bit move by the change", [] {
             // Top and bottom move by the 3 of the change, 2 to 5 and 8 to 11. Left and right
             // stay, although the owner's width changed by 4.
             rect_t r(1, 2, 10, 8);
             r.grow(rsize_t(30, 20), point_t(4, 3), 0xA);
             return show(r);
         }, "1,5,10,11"},
        {"a point as a 64-bit card", [] {
             // x fills the low 32 bits and y the high ones. A negative x must not spread its sign
             // into the upper half, or y would come back wrong; -1 checks this.
             const ucard_t v = point_t(-1, 2).getascard();
             point_t back;
             back.setascard(v);
             return std::to_string(v == ((ucard_t(2) << 32) | 0xFFFFFFFFull)) + std::to_string(back.getx()) +
                    std::to_string(back.gety());
         }, "1-12"},
        {"clipwithin keeps the corner and clips the extent", [] {
             // The first size is the least extent and the second the greatest: the width 45 is cut
             // to 20, and the height 1 is raised to 6.
             rect_t r(5, 5, 50, 6);
             r.clipwithin(rsize_t(16, 6), rsize_t(20, 8));
             return show(r);
         }, "5,5,25,11"},
        {"move without relative lands the corner", [] {
             // The size of 2 by 5 is kept, so the far corner lands on 3,6.
             rect_t r(4, 4, 6, 9);
             r.move(point_t(1, 1), false);
             return show(r);
         }, "1,1,3,6"},
        {"a band along the bottom", [] { return show(rect_t(rect_t(0, 0, 10, 10), 2, true)); }, "0,8,10,10"},
        {"points order by x, then y", [] {
             // getcmp gives codes, not signs: 1 for less and 2 for equal. x decides first, so 1,9
             // comes before 2,0 despite its greater y.
             return std::to_string(point_t(1, 9).comparewith(point_t(2, 0)).getcmp()) +
                    std::to_string(point_t(2, 0).comparewith(point_t(2, 0)).getcmp());
         }, "12"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.run(), c.want) << c.why;
}

TEST(CuiGeometry, NotCarriedInSerializedForm)
{
    // One buffer is shared by all the writes, so a single size check afterwards shows that none of
    // them left a partial record.
    packetbuf_t pb;
    const std::function<bool()> writes[] = {
        [&] { return point_t(1, 2).serialize(pb, true); },
        [&] { return rect_t(1, 2, 3, 4).serialize(pb, true); },
        [&] { return rsize_t(1, 2).serialize(pb, true); },
        [&] { return curator_t::lookup(tid_point).serialize(pb, rvalue_t(point_t(1, 2)), true); },
    };
    for (const auto& w : writes)
        EXPECT_FALSE(w());
    EXPECT_EQ(pb.getsize(), 0u) << "nothing written";
    // The flag in the type's row does not promise a successful write; a caller has to look at the
    // result of serialize itself.
    EXPECT_TRUE(curator_t::lookup(tid_point).serializable()) << "although the row says serializable";
}

TEST(CuiViewAlone, StandardInformationAndClip)
{
    const view_t v(rect_t(2, 3, 12, 8));
    EXPECT_EQ(v.getbounds(), rect_t(2, 3, 12, 8));
    // The clip rectangle is in the view's own coordinates: it starts at 0,0 and has the extent 12
    // - 2 by 8 - 3.
    EXPECT_EQ(v.getcliprect(), rect_t(0, 0, 10, 5));
    EXPECT_EQ(v.getstateword(), 0x18u);
    EXPECT_EQ(v.getdragmode(), 2u);
    EXPECT_EQ(v.getdrawmode(), 3u);
    EXPECT_EQ(v.geteventmask(), 0xFFu);
    // The constructor treats the fields of the information differently: the state is combined with
    // the standard bits, the help context is taken over and the name is dropped.
    viewinfo_t info;
    info.state = vs_disabled;
    info.name = string_t(strhdl_t("x", 1, 0));
    info.helpctx = 7;
    const view_t w(rect_t(0, 0, 4, 2), info);
    EXPECT_EQ(w.getstateword(), vs_disabled | 0x18u) << "the given state and visible and exposed";
    EXPECT_EQ(w.getname().getlength(), 0u) << "the name of the information is replaced";
    EXPECT_EQ(w.gethelpctx(), 7u);
}

TEST(CuiViewAlone, UpdateBlockingCounts)
{
    view_t v;
    // blockupdates returns the new count. One unblocking too many must leave it at 0; a count that
    // wrapped would keep the view locked.
    EXPECT_EQ(v.blockupdates(false), 0u) << "unblocking at 0 stays 0";
    EXPECT_EQ(v.blockupdates(true), 1u);
    EXPECT_EQ(v.blockupdates(true), 2u);
    EXPECT_TRUE(v.islocked());
    // Blocks nest: after two of them one unblocking is not enough, and the view stays locked until
    // the count is back at 0.
    EXPECT_EQ(v.blockupdates(false), 1u);
    EXPECT_EQ(v.blockupdates(false), 0u);
    EXPECT_FALSE(v.islocked());
}

TEST(CuiViewAlone, ControlNamesAndKeys)
{
    EXPECT_EQ(plain(view_t::getctrlname(1)), "@HORZSB");
    EXPECT_EQ(plain(view_t::getctrlname(2)), "@VERTSB");
    // A number without a control name gives an empty string and no error, below the known ones as
    // well as above.
    EXPECT_EQ(view_t::getctrlname(7).getlength(), 0u);
    EXPECT_EQ(view_t::getctrlname(0).getlength(), 0u);
    // The two keys agree in key code and modifiers and differ in character, flags and native code,
    // so the first comparison fails if any of these counts.
    cinkey_t a, b;
    a.keycode = b.keycode = 0x1C;
    a.modifiers = b.modifiers = mod_lctrl;
    a.ch = 'x';
    a.keyflags = kf_down | kf_char;
    b.native = 0x1C;
    EXPECT_TRUE(view_t::comparekeys(a, b)) << "characters and flags take no part";
    b.modifiers |= mod_capslock | mod_numlock;
    EXPECT_TRUE(view_t::comparekeys(a, b)) << "lock keys take no part";
    b.modifiers |= mod_shift;
    EXPECT_FALSE(view_t::comparekeys(a, b)) << "other modifiers must match";
    // Back to equal modifiers, so that the last comparison can fail by the key code alone.
    b.modifiers = a.modifiers;
    b.keycode = 0x1D;
    EXPECT_FALSE(view_t::comparekeys(a, b));
}

TEST(CuiRows, DescriptorsOfTheCoreTypes)
{
    // The base is the direct one: cmditem_t names tid_cmdtext, although it descends from the
    // string type as well.
    struct {
        typeid_t id;
        const char* name;
        const char* hname;
        typeid_t base;
        bool comparable;
    } rows[] = {
        {tid_point, "point_t", "point_p", tid_none, true},
        {tid_rect, "rect_t", "rect_p", tid_none, true},
        {tid_cmdset, "cmdset_t", "cmdset_p", tid_bitset, true},
        {tid_view, "view_t", "view_p", tid_none, true},
        {tid_display, "display_t", "display_p", tid_console, false},
        {tid_rsize, "rsize_t", "rsize_p", tid_none, true},
        {tid_cmdtext, "cmdtext_t", "cmdtext_p", tid_string, true},
        {tid_cmditem, "cmditem_t", "cmditem_p", tid_cmdtext, true},
    };
    for (const auto& r : rows) {
        const curator_t& v = curator_t::lookup(r.id);
        // The type number of a handle is that of its value type plus 1512, so a new value type
        // needs its handle at the same distance.
        const curator_t& h = curator_t::lookup(typeid_t(r.id + 1512));
        EXPECT_EQ(plain(v.gettypename()), r.name);
        EXPECT_EQ(v.gettypename().getwidth(), 2u) << r.name;
        EXPECT_EQ(plain(h.gettypename()), r.hname);
        EXPECT_EQ(h.gettypename().getwidth(), 2u) << r.hname;
        EXPECT_EQ(v.getbt(0), r.base) << r.name;
        EXPECT_EQ(v.getbt(1), tid_none) << r.name;
        // A handle's base is the reference type whatever its value type derives from, so the
        // hierarchy of the values cannot be followed through their handles.
        EXPECT_EQ(h.getbt(0), tid_ref) << r.hname;
        EXPECT_EQ(v.comparable(), r.comparable) << r.name;
        // A handle is comparable just when its value type is: neither display_t nor display_p is.
        EXPECT_EQ(h.comparable(), r.comparable) << r.hname;
        EXPECT_FALSE(h.memsetable()) << r.hname;
        EXPECT_TRUE(h.serializable()) << r.hname;
    }
    // isdescof follows the chain of bases, from cmditem_t to cmdtext_t to the string, where
    // getbt(0) stops at the first step.
    EXPECT_TRUE(curator_t::lookup(tid_cmditem).isdescof(tid_string)) << "through cmdtext_t";
}

TEST(CuiRows, AHandleHoldsACopyOfItsDynamicType)
{
    cmditem_t item(cmdtext_t(string_t(strhdl_t("~S~ave", 1, 0)), 0, 9), string_t(strhdl_t("hint", 1, 0)));
    // The handle is declared for the base type but given a derived object. The copy must be made
    // by the dynamic type; copying as cmdtext_t would cut off the hint.
    const cmdtext_p h(item, false);
    EXPECT_EQ(h->getvt(), tid_cmditem) << "the copy is a whole item";
    // The cast relies on the type checked just above.
    EXPECT_EQ(static_cast<const cmditem_t&>(*h).gethint().getlength(), 4u);
    // Changes the original after the copy was made; a handle that shared the object would now show
    // 10.
    item.setcmd(10);
    EXPECT_EQ(h->getcmd(), 9u) << "a copy, not the object";
}

} // namespace brm
