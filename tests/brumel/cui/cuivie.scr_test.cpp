// Tests of scroll bars and scrollers: the bar's arithmetic, its drawing as
// captured screens, keys, presses, auto-repeat and thumb drags, and the
// traffic between a scroller and its bars.
#include "brumel/cui/cuivie.scr.h"

#include "support/cuidesk.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace brm {

namespace {

inline constexpr typeid_t tid_limscroller = typeid_t(3367);

// A scroller whose content has a fixed limit.
class limscroller_t : public scroller_t {
public:
    static constexpr typeid_t getdt() { return tid_limscroller; }
    // Must give the same id as getdt. Without this override the object would answer with the type
    // of its base class when asked through a view reference.
    typeid_t getvt() const override { return tid_limscroller; }

    limscroller_t() = default;
    limscroller_t(const rect_t& bounds, xword_t style, const rsize_t& limit) : scroller_t(bounds, style), limit(limit)
    {
    }
    // Built on the first call and kept until the program ends, so the reference stays valid.
    static const limscroller_t& sample()
    {
        static const limscroller_t s;
        return s;
    }
    // These four hide what would otherwise be inherited from the scroller: the type is neither
    // cleared nor compared as raw memory nor written out, and any comparison answers "not
    // determined".
    static bool memsetable() { return false; }
    static bool comparable() { return false; }
    static bool serializable() { return false; }
    static bias_t compare(const limscroller_t&, const limscroller_t&) { return bias_t(cmp_nd); }

    // Hands out the stored limit whatever the event is. A test can therefore change the content's
    // size by assigning to limit, but the bars learn of it only at the next calibrate.
    bool recalclimit(eventinfo_t&, rsize_t& out) override
    {
        out = limit;
        return true;
    }
    rsize_t limit;
};

// Declared ahead because the row below names the handle type, while the handle's own definition
// needs the row to be complete.
class limscroller_p;

} // namespace

// Stands outside the unnamed namespace because a specialization has to be declared in a namespace
// that encloses its template. It must also come before the first use of typed_p with this id.
template <>
struct tplrow<tid_limscroller> {
    using value_t = limscroller_t;
    using handle_t = limscroller_p;
    static constexpr typeid_t hid = typeid_t(tid_limscroller + tid_apphandleshift);
    static constexpr const char* name = "limscroller_t";
    static constexpr const char* hname = "limscroller_p";
    static constexpr typeid_t base = tid_scroller;
};

namespace {

// The assignments are brought in by name because the class's own implicit ones would hide those of
// the base.
class limscroller_p : public typed_p<tid_limscroller> {
public:
    using typed_p::typed_p;
    using typed_p::operator=;
};

// The descriptor is a local static: it is made once, on the first call, and lives until the
// program ends, so calling this again does no harm. The scroller test calls it before it creates
// its first scroller.
void registerlimscroller()
{
    static typed_tt<tid_limscroller> descriptor;
    limscroller_t::sample();
}

// The order is min, max, value, page, step. The scroll command takes its five numbers in another
// order, with the value last, so the two must not be mixed up.
scbdata_t params(xword_t min, xword_t max, xword_t value, xword_t page = 1, xword_t step = 1)
{
    return scbdata_t{min, max, value, page, step};
}

bool same(const scbdata_t& a, const scbdata_t& b)
{
    return a.min == b.min && a.max == b.max && a.value == b.value && a.page == b.page && a.step == b.step;
}

// The cast is not checked, so p must be the position of a scroll bar. The reference is to the view
// held by the display, which makes changes through it take effect there.
scrollbar_t& barat(cuidesk_t& k, const pos_t& p) { return static_cast<scrollbar_t&>(k.d.viewat(p)); }

} // namespace

// A bar of 12 cells has arrows on cells 0 and 11 and a track of cells 1 to 10. The thumb is at 1 +
// (value - min) * 9 / (max - min), with halves rounded up: 50 on 0..100 gives 4.5, so cell 6,
// while half of the full range falls just short of 4.5 and gives cell 5. That product does not fit
// in 32 bits for the full range. Steps and pages stop at the ends instead of wrapping round.
TEST(CuiScrollBar, Arithmetic)
{
    const xword_t top = 0xFFFFFFFF;
    struct {
        const char* why;
        xword_t length;
        scbdata_t p;
        xword_t part;      // sp_none: no action asked
        xword_t thumb;     // the thumb cell of the value
        xword_t value;     // the value after the action
    } cases[] = {
        {"min = max puts the thumb on cell 1", 12, params(5, 5, 5), sp_none, 1, 5},
        {"0 on 0..100 on cell 1", 12, params(0, 100, 0), sp_none, 1, 0},
        {"100 on cell 10", 12, params(0, 100, 100), sp_none, 10, 100},
        {"50 rounds to cell 6", 12, params(0, 100, 50), sp_none, 6, 50},
        {"value 3, step 5 goes left to 0", 12, params(0, 100, 3, 1, 5), sp_left, 1, 0},
        {"page down from 90 by 20 stops at 100", 12, params(0, 100, 90, 20), sp_pagedown, 9, 100},
        {"page up above min stops at min", 12, params(10, 100, 15, 20), sp_pageup, 2, 10},
        {"end and home", 12, params(7, 70, 30), sp_end, 4, 70},
        {"home", 12, params(7, 70, 30), sp_home, 4, 7},
        {"a value above max stays on the last track cell", 12, params(0, 100, 500), sp_none, 10, 500},
        {"a full 32-bit range", 12, params(0, top, top), sp_none, 10, top},
        {"a full 32-bit range, halfway", 12, params(0, top, top / 2), sp_none, 5, top / 2},
        {"stepping at the top of a full range stays there", 12, params(0, top, top - 1, 1, 5), sp_right, 10, top},
        {"a 1-cell bar still works on 3", 1, params(0, 100, 100), sp_none, 1, 100},
    };
    for (const auto& c : cases) {
        scrollbar_t bar(rect_t(0, 0, xint_t(c.length), 1), sb_horz, c.p);
        EXPECT_EQ(bar.getthumbpos(), c.thumb) << c.why;
        EXPECT_EQ(c.part == sp_none ? bar.getvalue() : bar.getscrollvalue(c.part), c.value) << c.why;
    }
    scrollbar_t bar(rect_t(0, 0, 12, 1), sb_horz, params(0, 100, 0));
    // The reverse of the thumb's arithmetic: cell 6 is 5 of 9 steps along the track, and 5 * 100 /
    // 9 = 55.6 rounds to 56. The thumb for 56 is on cell 6 again, so it stays where it was
    // dropped.
    EXPECT_EQ(bar.getcellvalue(6), 56u) << "the thumb dragged to cell 6";
    // Only the two limits are exchanged. The value 0 now lies below the new minimum 2 and is left
    // as it is.
    bar.setparams(params(10, 2, 0));
    EXPECT_TRUE(same(bar.getparams(), params(2, 10, 0))) << "min and max put in order, the value kept";

    // The owner is 10 wide and 5 high, so a vertical bar has length L = 5, which gives page 5 and
    // maximum 10.
    view_t owner(rect_t(2, 3, 12, 8));
    const scrollbar_t v(owner, sb_vert);
    EXPECT_EQ(v.getbounds(), rect_t(12, 3, 13, 8)) << "right of the owner";
    EXPECT_TRUE(same(v.getparams(), params(0, 10, 0, 5, 1))) << "page L, max 2L";
    EXPECT_EQ(v.getname(), view_t::getctrlname(cn_vsb));
    EXPECT_EQ(v.getgrowmode(), 13u);
    // Set only after the vertical bar was built, so it affects just the horizontal one. That one
    // now lies on the owner's last row, 7, and leaves two columns free at either end, 4 to 10
    // instead of 2 to 12.
    owner.setoption(vo_framed, true);
    const scrollbar_t h(owner, sb_horz);
    EXPECT_EQ(h.getbounds(), rect_t(4, 7, 10, 8)) << "on the bottom border of a framed owner";
    EXPECT_EQ(h.getgrowmode(), 14u);
    EXPECT_TRUE(scrollbar_t::compare(h, v).nd()) << "two bars compare as not determined";
}

// The attributes have two digits for each cell, 40 for a row of 20. The root is drawn first and
// then the bar alone, so a cell drawn outside the bar's bounds would replace one of the root's
// dots. Row 1 is checked for the same reason.
TEST(CuiScrollBar, DrawnWithinItsCells)
{
    struct {
        const char* why;
        rect_t bounds;
        xword_t style;
        scbdata_t p;
        std::string text;
        std::string attrs;
    } cases[] = {
        {"0..100 at 50", rect_t(2, 0, 14, 1), sb_horz, params(0, 100, 50),
         "..\u25C4\u2592\u2592\u2592\u2592\u2592\u25A0\u2592\u2592\u2592\u2592\u25BA......",
         "0707" "05" + rep("04", 5) + "05" + rep("04", 4) + "05" + rep("07", 6)},
        {"min = max: the empty track and no thumb", rect_t(2, 0, 14, 1), sb_horz, params(4, 4, 4),
         "..\u25C4" + rep("\u2593", 10) + "\u25BA......", "0707" "05" + rep("04", 10) + "05" + rep("07", 6)},
        {"value 500 on 0..100", rect_t(2, 0, 14, 1), sb_horz, params(0, 100, 500),
         "..\u25C4" + rep("\u2592", 9) + "\u25A0\u25BA......", "0707" "05" + rep("04", 9) + "0505" + rep("07", 6)},
        {"a 1-cell bar: its one cell is the last", rect_t(2, 0, 3, 1), sb_horz, params(0, 100, 50), "..\u25BA" + std::string(17, '.'),
         "0707" "05" + rep("07", 17)},
        {"a 2-cell bar", rect_t(2, 0, 4, 1), sb_horz, params(0, 100, 50), "..\u25C4\u25BA" + std::string(16, '.'),
         "0707" "0505" + rep("07", 16)},
    };
    for (const auto& c : cases) {
        cuidesk_t k(3, 20);
        k.d.drawview(k.root);
        const pos_t b = k.d.addtopmost(held(scrollbar_t(c.bounds, c.style, c.p)), k.root);
        ASSERT_TRUE(b.isnotnil()) << c.why;
        k.d.drawview(b);
        EXPECT_EQ(k.screen().text()[0], c.text) << c.why;
        EXPECT_EQ(k.screen().attributes()[0], c.attrs) << c.why;
        EXPECT_EQ(k.screen().text()[1], std::string(20, '.')) << c.why;
    }
    cuidesk_t k(6, 20);
    k.d.drawview(k.root);
    // The track is cells 1 to 3, so the value 3 on 0..3 puts the thumb on cell 3, which is screen
    // row 4.
    const pos_t b = k.d.addtopmost(held(scrollbar_t(rect_t(3, 1, 4, 6), sb_vert, params(0, 3, 3))), k.root);
    k.d.drawview(b);
    const std::vector<std::string> want = {"...\u25B2", "...\u2592", "...\u2592", "...\u25A0", "...\u25BC"};
    // Six bytes are three dots and one bar character of three bytes, so the comparison ends right
    // after the bar's column.
    for (size_t r = 0; r < want.size(); ++r)
        EXPECT_EQ(k.screen().text()[r + 1].substr(0, 6), want[r]) << "row " << r + 1 << " of a vertical bar";
}

// With value 10, step 1 and page 4, a line key or the wheel gives 9 or 11 and a page key 6 or 14.
// Keys along the other axis and the wheel on a horizontal bar must be reported as not handled,
// leave the value alone and send no notification.
TEST(CuiScrollBar, KeysWheelAndCommands)
{
    constexpr xword_t up = 0xE048, down = 0xE050, left = 0xE04B, pgdn = 0xE051, end = 0xE04F;
    struct {
        const char* why;
        xword_t style;
        cinevent_t e;
        bool handled;
        xword_t value;
    } cases[] = {
        {"Down on a vertical bar", sb_vert, keydown(down), true, 11},
        {"Up on a vertical bar", sb_vert, keydown(up), true, 9},
        {"PgDn pages", sb_vert, keydown(pgdn), true, 14},
        {"End", sb_vert, keydown(end), true, 50},
        {"Left is not a vertical bar's key", sb_vert, keydown(left), false, 10},
        {"Ctrl+Left pages a horizontal bar", sb_horz, keydown(left, mod_lctrl), true, 6},
        {"the wheel down on a vertical bar", sb_vert, mouseevent(0, 0, mf_wheelback, 0), true, 11},
        {"the wheel down on a horizontal bar", sb_horz, mouseevent(0, 0, mf_wheelback, 0), false, 10},
    };
    for (const auto& c : cases) {
        cuidesk_t k(12, 20);
        const pos_t b = k.d.addtopmost(held(scrollbar_t(rect_t(0, 0, 10, 10), c.style, params(0, 50, 10, 4))), k.root);
        // Placing the bar may already have been logged, so the log is emptied to count only what
        // the event itself causes.
        k.log.clear();
        EXPECT_EQ(k.deliver(b, c.e), c.handled) << c.why;
        EXPECT_EQ(barat(k, b).getvalue(), c.value) << c.why;
        EXPECT_EQ(std::count(k.log.begin(), k.log.end(), "root:n17"), c.handled ? 1 : 0)
            << c.why << ": notification 17 to the owner";
    }

    cuidesk_t k(12, 20);
    const pos_t b = k.d.addtopmost(held(scrollbar_t(rect_t(0, 0, 12, 1), sb_horz, params(0, 100, 10))), k.root);
    eventinfo_t ev = k.info(k.root);
    view_t::sendcmd(ev, cmd_scroll, rvalue_t(xword_t(40)), b);
    EXPECT_EQ(barat(k, b).getvalue(), 10u) << "command 23 only while enabled";
    k.d.enablecmd(cmd_scroll);
    view_t::sendcmd(ev, cmd_scroll, rvalue_t(xword_t(40)), b);
    EXPECT_EQ(barat(k, b).getvalue(), 40u);
    variant_t three;
    three.appendval(rvalue_t(xword_t(1))).appendval(rvalue_t(xword_t(2))).appendval(rvalue_t(xword_t(3)));
    view_t::sendcmd(ev, cmd_scroll, rvalue_t(three), b);
    // A copy, so that the two elements added here leave three with its three elements, which the
    // direct call further down needs again.
    variant_t mixed = three;
    mixed.appendval(rvalue_t(xword_t(4))).appendval(rvalue_t(text("5")));
    view_t::sendcmd(ev, cmd_scroll, rvalue_t(mixed), b);
    EXPECT_TRUE(same(barat(k, b).getparams(), params(0, 100, 40))) << "three elements, or a string, change nothing";
    scrollbar_t& bar = barat(k, b);
    eventinfo_t own = k.info(b);
    // Calls the handler directly, with the argument where a sent command would put it, because the
    // handler's own answer is what is tested. The info holds only a pointer to arg, so arg has to
    // live until the call is over.
    union_t arg{rvalue_t(three)};
    own.result = &arg;
    EXPECT_FALSE(bar.onscroll(own)) << "a variant of three is not handled";
    // The elements 1, 2, 3, 4, 9 mean min 1, max 2, page 3, step 4, value 9, and the value is then
    // cut to the maximum 2.
    variant_t five = three;
    five.appendval(rvalue_t(xword_t(4))).appendval(rvalue_t(xword_t(9)));
    EXPECT_TRUE(view_t::sendcmd(ev, cmd_scroll, rvalue_t(five), b));
    EXPECT_TRUE(same(barat(k, b).getparams(), params(1, 2, 2, 3, 4))) << "in the order min, max, page, step, value";
}

// Held on cell 5, the bar pages from 0 to 20, 40 and 60. At 40 the thumb is already on cell 5,
// under the pointer, and paging still goes on. The held arrow goes from 3 to 6 in three steps,
// with none for the repeat that comes while the pointer is on row 5. A dragged thumb sets 56 at
// cell 6 and keeps it when the pointer leaves the bar.
TEST(CuiScrollBar, PressesRepeatsAndThumbDrags)
{
    struct {
        const char* why;
        xword_t length;
        xword_t value;
        std::vector<cinevent_t> events;  // the first is delivered, the rest are queued
        xword_t want;
    } cases[] = {
        {"a 3-cell bar's middle is its thumb and never moves the value", 3, 40,
         {mouseevent(1, 0, mf_pressed), mouseevent(1, 0, mf_repeat), mouseevent(1, 0, mf_released, 0)}, 40},
        {"a 3-cell bar's first cell is an arrow", 3, 40, {mouseevent(0, 0, mf_pressed), mouseevent(0, 0, mf_released, 0)},
         39},
        {"a 3-cell bar's last cell is an arrow", 3, 40, {mouseevent(2, 0, mf_pressed), mouseevent(2, 0, mf_released, 0)},
         41},
        {"holding the right arrow steps at each repeat, pausing while the pointer is elsewhere", 12, 3,
         {mouseevent(11, 0, mf_pressed), mouseevent(11, 0, mf_repeat), mouseevent(11, 5, mf_dragged),
          mouseevent(11, 5, mf_repeat), mouseevent(11, 0, mf_dragged), mouseevent(11, 0, mf_released, 0)},
         6},
        {"paging goes on past the thumb", 12, 0,
         {mouseevent(5, 0, mf_pressed), mouseevent(5, 0, mf_repeat), mouseevent(5, 0, mf_repeat),
          mouseevent(5, 0, mf_released, 0)},
         60},
        {"dragging the thumb to cell 6", 12, 0,
         {mouseevent(1, 0, mf_pressed), mouseevent(4, 0, mf_dragged), mouseevent(6, 0, mf_dragged),
          mouseevent(6, 0, mf_released, 0)},
         56},
        {"the thumb dragged off the bar goes back to the value's cell", 12, 0,
         {mouseevent(1, 0, mf_pressed), mouseevent(6, 0, mf_dragged), mouseevent(6, 4, mf_dragged),
          mouseevent(6, 4, mf_released, 0)},
         56},
    };
    for (const auto& c : cases) {
        cuidesk_t k(12, 20);
        const pos_t b = k.d.addtopmost(
            held(scrollbar_t(rect_t(0, 0, xint_t(c.length), 1), sb_horz, params(0, 100, c.value, 20))), k.root);
        // Queued before the press is delivered, since the bar fetches the events up to the release
        // while it handles the press.
        for (size_t i = 1; i < c.events.size(); ++i)
            k.post(c.events[i]);
        EXPECT_TRUE(k.deliver(b, c.events[0])) << c.why;
        EXPECT_EQ(barat(k, b).getvalue(), c.want) << c.why;
        cinevent_t rest;
        EXPECT_FALSE(k.d.fetch(rest)) << c.why << ": everything up to the release was taken";
    }
}

// Follows one scroller through its life, so the order of the steps matters: each one starts from
// the offsets, limit and bars that the steps before it left.
TEST(CuiScroller, FeedsItsBarsAndFollowsThem)
{
    registerlimscroller();
    cuidesk_t k(20, 40);
    k.d.enablecmd(cmd_scroll);
    const pos_t s = k.d.addtopmost(held(limscroller_t(rect_t(0, 0, 20, 10), sb_horz | sb_vert, rsize_t(40, 30))),
                                   k.root);
    ASSERT_TRUE(s.isnotnil());
    const pos_t h = k.d.findview(k.root, view_t::getctrlname(cn_hsb), fam_child);
    const pos_t v = k.d.findview(k.root, view_t::getctrlname(cn_vsb), fam_child);
    ASSERT_TRUE(h.isnotnil() && v.isnotnil()) << "both bars made beside the scroller";
    EXPECT_EQ(k.d.viewat(h).getbounds(), rect_t(0, 10, 20, 11));
    EXPECT_EQ(k.d.viewat(v).getbounds(), rect_t(20, 0, 21, 10));
    // The maximum is the content's extent, the page the scroller's own, so the vertical bar gets
    // 30 and 10 and the horizontal one 40 and 20.
    EXPECT_TRUE(same(barat(k, v).getparams(), params(0, 30, 0, 10, 1))) << "placing the scroller calibrated it";
    EXPECT_TRUE(same(barat(k, h).getparams(), params(0, 40, 0, 20, 1))) << "the limit itself is the maximum";

    auto& sc = static_cast<limscroller_t&>(k.d.viewat(s));
    eventinfo_t ev = k.info(s);
    sc.limit = rsize_t(45, 33);
    EXPECT_TRUE(sc.calibrate(ev));
    EXPECT_TRUE(same(barat(k, v).getparams(), params(0, 33, 0, 10, 1))) << "calibrate feeds both bars";
    EXPECT_TRUE(same(barat(k, h).getparams(), params(0, 45, 0, 20, 1)));
    // Puts the first limit back and feeds it to the bars, because the clamping checked below
    // expects 40 and 30 as the largest offsets.
    sc.limit = rsize_t(40, 30);
    EXPECT_TRUE(sc.calibrate(ev));

    k.d.resetcaret(s, point_t(5, 5));
    EXPECT_TRUE(sc.yscroll(ev, 3));
    EXPECT_EQ(sc.getdelta(), rsize_t(0, 3));
    EXPECT_EQ(k.d.viewat(s).getcaret(), point_t(5, 2)) << "3 rows down moves the caret 3 rows up";
    // Both offsets go past the limit and end at (40, 30). The caret moves against the total
    // offset, from (5, 5) to (5 - 40, 5 - 30), and may lie outside the view.
    EXPECT_TRUE(sc.scroll(ev, 50, 99));
    EXPECT_EQ(sc.getdelta(), rsize_t(40, 30)) << "the bars clamp the offsets";
    EXPECT_EQ(k.d.viewat(s).getcaret(), point_t(-35, -25));
    EXPECT_EQ(sc.countupdates(), 0u) << "the update block ended";

    // The press and the repeat on the vertical bar's first cell make one step each, which takes
    // the offset from 30 to 28.
    k.post(mouseevent(20, 0, mf_repeat));
    k.post(mouseevent(20, 0, mf_released, 0));
    EXPECT_TRUE(k.deliver(v, mouseevent(20, 0, mf_pressed))) << "the up arrow, held";
    EXPECT_EQ(sc.getdelta(), rsize_t(40, 28)) << "the scroller follows every step";

    EXPECT_TRUE(view_t::showvsb(ev, false));
    EXPECT_FALSE(k.d.viewat(v).isvisible()) << "hidden through the display";
    EXPECT_TRUE(view_t::showvsb(ev, true));
    EXPECT_TRUE(k.d.viewat(v).isvisible());
    EXPECT_TRUE(view_t::grabhsb(ev) == view_t::grabsb(ev, view_t::getctrlname(cn_hsb), false));
    EXPECT_TRUE(view_t::grabsb(ev, text("@NONE"), true).isnil());
    // Changing the bounds directly moves the scroller alone. The bar stays at its old place until
    // movesb computes it anew from the scroller's bounds.
    k.d.viewat(s).setbounds(rect_t(1, 1, 15, 8));
    EXPECT_TRUE(sc.movesb(ev, view_t::getctrlname(cn_vsb)));
    EXPECT_EQ(k.d.viewat(v).getbounds(), rect_t(15, 1, 16, 8)) << "placed again beside the scroller";
    EXPECT_FALSE(sc.movesb(ev, text("@NONE")));

    // The info names the root as the sender. The scroller follows only its own bars, so the value
    // 1 must not become an offset.
    eventinfo_t fromroot = k.info(k.root);
    view_t::sendnfy(fromroot, nfy_scrolled, rvalue_t(xword_t(1)), s);
    EXPECT_EQ(sc.getdelta(), rsize_t(40, 28)) << "a notification not from one of its bars changes nothing";
}

} // namespace brm
