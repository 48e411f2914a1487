// Tests of dialogs, backgrounds and desk views: tiling and cascading the
// desk's windows, the widgets a desk makes, Alt and a digit, the dialog's
// closing commands, and the rows of the three classes.
#include "brumel/cui/cuivie.dlg.h"
#include "brumel/cui/cuivie.btn.h"

#include "support/cuidesk.h"
#include "support/plaintext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace brm {

namespace {

// Opens the desk's protected grid arithmetic to the tests.
struct deskgrid_t : deskview_t {
    using deskview_t::isqr;
    using deskview_t::mosteqdiv;
};

// A desk filling the test desk's screen, with the given style.
pos_t adddesk(cuidesk_t& k, xword_t style)
{
    // Walks the command codes as consecutive integers, both ends included, so a code inserted
    // between these two is enabled as well.
    for (xword_t c = cmd_selnext; c <= cmd_selectnum; ++c)
        k.d.enablecmd(c);
    // The desk covers the whole screen, so the rectangles the tests expect follow directly from
    // the rows and columns given to cuidesk_t.
    return k.d.addtopmost(held(deskview_t(rect_t(0, 0, xint_t(k.cols), xint_t(k.rows)), style)), k.root);
}

// A tileable window on the desk; added later means nearer the front.
pos_t addtile(cuidesk_t& k, const pos_t& desk, xword_t number)
{
    // The 10 by 5 size serves as a marker: a view that tiling or cascading skipped is recognised
    // by still having it. Without vo_tileable the desk would pass the window over.
    window_t w(rect_t(0, 0, 10, 5), text("w"), number);
    w.setoption(vo_tileable, true);
    return k.d.addtopmost(held(w), desk);
}

// Sends a command to the desk as the display would deliver it.
bool command(cuidesk_t& k, const pos_t& desk, xword_t code, ucard_t argument = 0)
{
    // The desk is named as the event's sink as well as being the view it is delivered to.
    eventinfo_t ev = k.info(k.root);
    return k.deliver(desk, view_t::makeevent(ev, code, act_command, argument, desk));
}

} // namespace

TEST(CuiDeskGrid, SquareRootAndFactors)
{
    // In these rows the smaller factor is the integer root and the larger is n divided by it,
    // rounded down. The product may fall short of n: 7 gives 2 and 3, which leaves one over, and
    // tiling has to fit such a remainder in.
    struct {
        xword_t n, root, smaller, larger;
    } cases[] = {
        {2, 1, 1, 2}, {3, 1, 1, 3}, {5, 2, 2, 2}, {6, 2, 2, 3}, {7, 2, 2, 3}, {10, 3, 3, 3}, {12, 3, 3, 4},
    };
    for (const auto& c : cases) {
        xword_t s = 0, l = 0;
        deskgrid_t::mosteqdiv(c.n, s, l);
        EXPECT_EQ(deskgrid_t::isqr(c.n), c.root) << c.n;
        EXPECT_EQ(s, c.smaller) << c.n;
        EXPECT_EQ(l, c.larger) << c.n;
    }
    // The values sit at and just below perfect squares, where rounding would show: 15 must give 3
    // and 16 must give 4. Zero is a valid input and gives 0.
    for (xword_t a : {0u, 1u, 4u, 15u, 16u, 99u, 100u, 1000u})
        EXPECT_EQ(deskgrid_t::isqr(a), xword_t(std::sqrt(double(a)))) << a;
}

TEST(CuiDeskTiling, TilesByCount)
{
    // Windows fill a column from top to bottom before the next column starts. Five factor into 2
    // by 2 with one left over, so the last column takes three windows of 24 / 3 = 8 rows beside
    // one with two of 12. Ten factor into 3 by 3, and the extra one makes the last column four
    // windows of 6 rows. With ds_widetile, two or three windows become columns instead of rows.
    struct {
        const char* why;
        xword_t style;
        std::vector<rect_t> tiles; // from the lowest window to the topmost
    } cases[] = {
        {"one view takes the whole extent", 0, {rect_t(0, 0, 60, 24)}},
        {"two in one column", 0, {rect_t(0, 0, 60, 12), rect_t(0, 12, 60, 24)}},
        {"two side by side when wide", ds_widetile, {rect_t(0, 0, 30, 24), rect_t(30, 0, 60, 24)}},
        {"three in one column", 0, {rect_t(0, 0, 60, 8), rect_t(0, 8, 60, 16), rect_t(0, 16, 60, 24)}},
        {"three columns when wide",
         ds_widetile,
         {rect_t(0, 0, 20, 24), rect_t(20, 0, 40, 24), rect_t(40, 0, 60, 24)}},
        {"five: a column of two, then three, the topmost last",
         0,
         {rect_t(0, 0, 30, 12), rect_t(0, 12, 30, 24), rect_t(30, 0, 60, 8), rect_t(30, 8, 60, 16),
          rect_t(30, 16, 60, 24)}},
        {"ten: columns of 3, 3 and 4",
         0,
         {rect_t(0, 0, 20, 8), rect_t(0, 8, 20, 16), rect_t(0, 16, 20, 24), rect_t(20, 0, 40, 8),
          rect_t(20, 8, 40, 16), rect_t(20, 16, 40, 24), rect_t(40, 0, 60, 6), rect_t(40, 6, 60, 12),
          rect_t(40, 12, 60, 18), rect_t(40, 18, 60, 24)}},
    };
    for (const auto& c : cases) {
        // The desk is given as rows, then columns, whereas rect_t takes x before y: 24 rows by 60
        // columns becomes rect_t(0, 0, 60, 24).
        cuidesk_t k(24, 60);
        const pos_t desk = adddesk(k, c.style);
        std::vector<pos_t> wins;
        // Adding in table order puts wins[0] lowest and the last window topmost, which matches the
        // order of the tiles.
        for (xword_t i = 0; i < c.tiles.size(); ++i)
            wins.push_back(addtile(k, desk, i + 1));
        EXPECT_TRUE(command(k, desk, cmd_tile)) << c.why;
        for (size_t i = 0; i < wins.size(); ++i)
            EXPECT_EQ(k.d.viewat(wins[i]).getbounds(), c.tiles[i]) << c.why << ", window " << i;
    }
}

TEST(CuiDeskTiling, OthersKeepTheirPlace)
{
    cuidesk_t k(24, 60);
    // The two views to be skipped lie between the two that take part, so a skipped view must not
    // use up a tile: the pair still share the height as 24 / 2 = 12 rows each.
    const pos_t desk = adddesk(k, 0);
    const pos_t low = addtile(k, desk, 1);
    const pos_t hidden = addtile(k, desk, 2);
    k.d.setviewstate(hidden, vs_visible, false);
    const pos_t fixed = addtile(k, desk, 3);
    k.d.viewat(fixed).setoption(vo_tileable, false);
    const pos_t top = addtile(k, desk, 4);
    EXPECT_TRUE(command(k, desk, cmd_tile));
    EXPECT_EQ(k.d.viewat(low).getbounds(), rect_t(0, 0, 60, 12));
    EXPECT_EQ(k.d.viewat(top).getbounds(), rect_t(0, 12, 60, 24));
    EXPECT_EQ(k.d.viewat(hidden).getbounds(), rect_t(0, 0, 10, 5)) << "a hidden view is not tiled";
    EXPECT_EQ(k.d.viewat(fixed).getbounds(), rect_t(0, 0, 10, 5)) << "nor one without the option";

    // The cascade starts from the bounds the tiling left behind and replaces them. The top window
    // is indented by one cell and not by three, because the skipped views between do not count as
    // steps.
    EXPECT_TRUE(command(k, desk, cmd_cascade));
    EXPECT_EQ(k.d.viewat(low).getbounds(), rect_t(0, 0, 60, 24));
    EXPECT_EQ(k.d.viewat(top).getbounds(), rect_t(1, 1, 60, 24));
    EXPECT_EQ(k.d.viewat(hidden).getbounds(), rect_t(0, 0, 10, 5)) << "nor cascaded";
    EXPECT_EQ(k.d.viewat(fixed).getbounds(), rect_t(0, 0, 10, 5));
}

TEST(CuiDeskTiling, CascadesThree)
{
    // Window i from the bottom gets its top left corner at (i, i), while the lower right corner
    // stays at (80, 25). Each window is therefore one column and one row smaller than the one
    // beneath it.
    cuidesk_t k(25, 80);
    const pos_t desk = adddesk(k, 0);
    const pos_t wins[] = {addtile(k, desk, 1), addtile(k, desk, 2), addtile(k, desk, 3)};
    EXPECT_TRUE(command(k, desk, cmd_cascade));
    EXPECT_EQ(k.d.viewat(wins[0]).getbounds(), rect_t(0, 0, 80, 25)) << "the lowest fills the extent";
    EXPECT_EQ(k.d.viewat(wins[1]).getbounds(), rect_t(1, 1, 80, 25));
    EXPECT_EQ(k.d.viewat(wins[2]).getbounds(), rect_t(2, 2, 80, 25)) << "the topmost is the most indented";
}

TEST(CuiDeskWidgets, StylesMakeTheirChildren)
{
    {
        cuidesk_t k(6, 20);
        const pos_t desk = adddesk(k, 0);
        EXPECT_TRUE(k.d.topmostof(desk).isnil()) << "style 0 makes no children";
    }
    {
        cuidesk_t k(6, 20);
        const pos_t desk = adddesk(k, ds_background);
        // The background is expected as the desk's topmost child, made when the desk was inserted;
        // the test itself never creates it.
        const pos_t bg = k.d.topmostof(desk);
        ASSERT_TRUE(bg.isnotnil());
        EXPECT_EQ(k.d.viewat(bg).getvt(), tid_background);
        EXPECT_EQ(k.d.viewat(bg).getbounds(), rect_t(0, 0, 20, 6)) << "over the whole extent";
        k.d.drawview(desk);
        for (const std::string& row : k.screen().text())
            EXPECT_EQ(row, rep("\u2591", 20)) << "the light shade everywhere";
        for (const std::string& row : k.screen().attributes())
            EXPECT_EQ(row, rep("71", 20)) << "in the desk's entry 1";
    }
}

TEST(CuiDeskWidgets, StatusBarWithoutMenuBar)
{
    // A desk that supplies a two-row status bar; it only computes its area
    // here, so it needs no row of its own.
    struct statusdesk_t : deskview_t {
        using deskview_t::deskview_t;
        // Takes the bottom two rows of the given area: from a desk of 80 by 25 that is rect_t(0,
        // 23, 80, 25), as checked below.
        statusbar_p createstatusbar(const rect_t& r) override
        {
            return statusbar_p(statusbar_t(rect_t(r, 2, true), dlist_t()), false);
        }
    };
    cuidesk_t k(25, 80);
    const pos_t host = adddesk(k, 0);
    // This desk is never inserted. Its createwidgets is called directly with event information for
    // host, so the bar it makes ends up as a child of host, and that is where the test looks for
    // it.
    statusdesk_t desk(rect_t(0, 0, 80, 25), ds_statusbar | ds_menubar);
    eventinfo_t ev = k.info(host);
    EXPECT_TRUE(desk.createwidgets(ev));
    // The two-row bar lowers the bottom edge from 25 to 23. The top edge stays at 0 although
    // ds_menubar is set, because no menu bar was made to take a row.
    EXPECT_EQ(desk.getdeskarea(), rect_t(0, 0, 80, 23)) << "the bar's height off the bottom, the top kept";
    const pos_t bar = k.d.topmostof(host);
    ASSERT_TRUE(bar.isnotnil());
    EXPECT_EQ(k.d.viewat(bar).getvt(), tid_statusbar);
    EXPECT_EQ(k.d.viewat(bar).getbounds(), rect_t(0, 23, 80, 25));
    EXPECT_TRUE(k.d.prevsibof(bar).isnil()) << "no menu bar made by the plain factory";
}

TEST(CuiDeskKeys, AltDigitSelectsByNumber)
{
    cuidesk_t k(25, 80);
    const pos_t desk = adddesk(k, 0);
    // The windows are added in the order 1, 3, 2, so a window's number differs from its place in
    // the stack and a choice by position would show up.
    const pos_t one = addtile(k, desk, 1);
    const pos_t three = addtile(k, desk, 3);
    const pos_t two = addtile(k, desk, 2);
    k.d.select(one);
    // The key code of a digit key is one above its digit: 0x04 comes with '3' and 0x03 with '2'.
    // Taking the key code for the window number would pick window 3 on the second press.
    EXPECT_TRUE(k.deliver(desk, keyevent(0x04, mod_lalt, kf_down, '3')));
    EXPECT_EQ(k.d.getselchild(desk), three) << "the window numbered 3, below the front one";
    EXPECT_TRUE(k.deliver(desk, keyevent(0x03, mod_lalt, kf_down, '2')));
    EXPECT_EQ(k.d.getselchild(desk), two);
    EXPECT_FALSE(k.deliver(desk, keyevent(0x04, 0, kf_down, '3'))) << "a digit without Alt";
    EXPECT_EQ(k.d.getselchild(desk), two);
}

TEST(CuiDeskQueries, AreaAnswers)
{
    cuidesk_t k(25, 80);
    const pos_t desk = adddesk(k, 0);
    eventinfo_t ev = k.info(k.root);
    // The desk answers the maximum bounds and the alignment area with its full extent, there being
    // no bars to subtract. It must return false for the other two queries and not give a made-up
    // rectangle.
    struct {
        xword_t code;
        bool answered;
    } cases[] = {{qry_maxbounds, true}, {qry_alignarea, true}, {qry_minbounds, false}, {qry_restbounds, false}};
    for (const auto& c : cases) {
        union_t answer;
        cinevent_t e = view_t::makeevent(ev, c.code, act_query, 0, desk);
        // Calls the handler directly because the answer comes back through the union, which is
        // read only if the handler returned true.
        EXPECT_EQ(k.d.viewat(desk).handlevent(k.d, desk, e, answer), c.answered) << c.code;
        rect_t r;
        if (c.answered) {
            ASSERT_TRUE(answer.getvalue(lvalue_t(r), true)) << c.code;
            EXPECT_EQ(r, rect_t(0, 0, 80, 25)) << c.code;
        }
    }
}

TEST(CuiDialog, CommandsCloseWithResults)
{
    // Codes 28 to 34 give one bit each, 1 << (code - 28): 30 gives 4 and 34 gives 64. Code 35
    // instead returns the argument that came with it, here 5.
    struct {
        xword_t code;
        ucard_t argument;
        xword_t result;
    } cases[] = {
        {28, 0, 1}, {29, 0, 2}, {30, 0, 4}, {31, 0, 8}, {32, 0, 16}, {33, 0, 32}, {34, 0, 64}, {35, 5, 5},
    };
    for (const auto& c : cases) {
        cuidesk_t k(25, 80);
        for (xword_t code = 28; code <= cmd_endwith; ++code)
            k.d.enablecmd(code);
        cinevent_t e;
        // This fetch comes before the posts, so it cannot take away an event meant for the
        // dialog's loop.
        EXPECT_FALSE(k.d.fetch(e)) << "the display reads once";
        eventinfo_t ev = k.info(k.root);
        // The events must be queued in advance, because showmodal returns only when its loop has
        // ended. The command names no sink, so it has to reach the dialog through the modal loop.
        k.post(view_t::makeevent(ev, c.code, act_command, c.argument, pos_t()));
        // Ends the loop with 64 should the command not close the dialog.
        k.post(keydown(0x3E, mod_lalt));
        const pos_t dlg = k.d.addtopmost(held(dialog_t(rect_t(10, 5, 50, 15), text("D"), 0)), k.root);
        EXPECT_EQ(k.d.showmodal(dlg), c.result) << c.code;
    }
}

TEST(CuiDialog, TabWalksTheControls)
{
    cuidesk_t k(25, 80);
    // These are the commands the two buttons carry, enabled before the buttons are made so that
    // neither starts out with a disabled command.
    k.d.enablecmd(30);
    k.d.enablecmd(34);
    const pos_t dlg = k.d.addtopmost(held(dialog_t(rect_t(10, 5, 50, 15), text("D"), 0)), k.root);
    const pos_t a = k.d.addtopmost(held(button_t(rect_t(2, 2, 12, 4), cmdtext_t(text("A"), 0, 30), 0)), dlg);
    const pos_t b = k.d.addtopmost(held(button_t(rect_t(14, 2, 24, 4), cmdtext_t(text("B"), 0, 34), 0)), dlg);
    k.d.select(a);
    // Tab is delivered to the dialog, not to the selected button: moving between the controls is
    // the dialog's job. Selecting the first button beforehand fixes where the walk starts.
    EXPECT_TRUE(k.deliver(dlg, keydown(0x0F)));
    EXPECT_EQ(k.d.getselchild(dlg), b) << "Tab";
    EXPECT_TRUE(k.deliver(dlg, keydown(0x0F, mod_shift)));
    EXPECT_EQ(k.d.getselchild(dlg), a) << "Shift+Tab";
}

TEST(CuiDialogRows, HeldWhole)
{
    struct {
        typeid_t id;
        const char* name;
        typeid_t base;
    } rows[] = {
        {tid_dialog, "dialog_t", tid_window},
        {tid_background, "background_t", tid_view},
        {tid_deskview, "deskview_t", tid_view},
    };
    // Each type id must lead to a row with the right name and immediate base. A dialog derives
    // from the window, while the desk view and the background derive from the plain view.
    for (const auto& r : rows) {
        const curator_t& v = curator_t::lookup(r.id);
        EXPECT_EQ(v.getbt(0), r.base) << r.name;
        EXPECT_EQ(plain(v.gettypename()), r.name);
    }
    // The handle is typed for the base class, so a sliced copy would lose the derived fields.
    // Checking getsubt first confirms the class that the static_cast after it relies on.
    const view_p p(dialog_t(rect_t(1, 1, 30, 9), text("Ask"), 2), false);
    EXPECT_EQ(p.getsubt(), tid_dialog) << "a whole dialog";
    EXPECT_EQ(static_cast<const dialog_t&>(*p).gettitle(), text("Ask"));
    const view_p d(deskview_t(rect_t(0, 0, 80, 25), ds_widetile | ds_background), false);
    EXPECT_EQ(static_cast<const deskview_t&>(*d).getstyle(), xword_t(ds_widetile | ds_background));
    const view_p g(background_t(rect_t(0, 0, 4, 4), coutcell_t('x')), false);
    EXPECT_EQ(static_cast<const background_t&>(*g).getpattern().getch(), xword_t('x'));
}

} // namespace brm
