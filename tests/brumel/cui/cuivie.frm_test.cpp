// Tests of frames and windows: the border, title, number and boxes as
// captured screens, the outline of framed views, the colours of the
// states, and the window's keys, commands and frame presses.
#include "brumel/cui/cuivie.frm.h"

#include "support/cuidesk.h"

#include <gtest/gtest.h>

namespace brm {

namespace {

// A window on the desk's root; grow mode 0 when fixed.
pos_t addwindow(cuidesk_t& k, const rect_t& r, const char* title, xword_t number, bool fixed = false)
{
    // A new window has grow mode 0x1F. Clearing all the bits leaves it 0, which in the tests below
    // means no zoom box and no resizing.
    window_t w(r, text(title), number);
    if (fixed)
        w.setgrowmode(0xFFFFFFFF, false);
    return k.d.addtopmost(held(w), k.root);
}

// Finds the frame among the window's children; the result is nil if there is none.
pos_t frameof(cuidesk_t& k, const pos_t& w) { return k.d.findview(w, tid_frame, true, fam_child); }

} // namespace

TEST(CuiFrame, TopRows)
{
    // A title gets the width less ten: nothing at 10 columns and one character at 11, set between
    // blanks. The number stands 8 columns from the right edge when there is a zoom box (40 - 8 =
    // 32) and 4 without one (40 - 4 = 36).
    struct {
        const char* why;
        xint_t width;
        const char* title;
        xword_t number;
        bool fixed;
        bool active;
        std::string top;
    } cases[] = {
        {"10 wide shows no title", 10, "Hello", 0, false, false, "\u250C" + rep("\u2500", 8) + "\u2510"},
        {"11 wide shows one character at column 5", 11, "XY", 0, false, false,
         "\u250C" + rep("\u2500", 3) + " X " + rep("\u2500", 3) + "\u2510"},
        {"number 7 with a zoom box at column 32", 40, "", 7, false, false,
         "\u250C" + rep("\u2500", 31) + "7" + rep("\u2500", 6) + "\u2510"},
        {"number 7 without one at column 36", 40, "", 7, true, false,
         "\u250C" + rep("\u2500", 35) + "7" + rep("\u2500", 2) + "\u2510"},
        {"active: double line, close and zoom boxes", 10, "", 0, false, true,
         "\u2554\u2550[\u25A0][\u2191]\u2550\u2557"},
        {"grow mode 0: no zoom box", 10, "", 0, true, true, "\u2554\u2550[\u25A0]" + rep("\u2550", 4) + "\u2557"},
    };
    for (const auto& c : cases) {
        cuidesk_t k(6, 41);
        const pos_t w = addwindow(k, rect_t(0, 0, c.width, 4), c.title, c.number, c.fixed);
        ASSERT_TRUE(frameof(k, w).isnotnil()) << c.why << ": the frame made on insertion";
        // Sets the state in both directions, so the expected row does not depend on whether
        // insertion had already made the window active.
        k.d.setviewstate(w, vs_active, c.active);
        k.d.drawview(w);
        // The comparison counts bytes, not columns: each box-drawing character takes three bytes
        // in UTF-8. It covers only the window's part of the row, since the screen is wider than
        // any of the windows.
        EXPECT_EQ(k.screen().text()[0].substr(0, c.top.size()), c.top) << c.why;
    }
}

TEST(CuiFrame, ColoursOfTheStates)
{
    cuidesk_t k(6, 20);
    const pos_t w = addwindow(k, rect_t(0, 0, 12, 4), "", 0);
    // Dragging takes precedence over active: the third case has both states set and must show the
    // single line in the dragging colour.
    struct {
        const char* why;
        xword_t active, dragging;
        std::string corner, side;
        std::string attr;
    } cases[] = {
        {"inactive: single line in entry 1", 0, 0, "\u250C", "\u2502", "08"},
        {"active: double line in entry 3", 1, 0, "\u2554", "\u2551", "09"},
        {"dragged: single line in entry 5", 1, 1, "\u250C", "\u2502", "0A"},
    };
    for (const auto& c : cases) {
        k.d.setviewstate(w, vs_active, c.active != 0);
        k.d.setviewstate(w, vs_dragging, c.dragging != 0);
        k.d.drawview(w);
        EXPECT_EQ(k.screen().text()[1].substr(0, c.side.size()), c.side) << c.why;
        EXPECT_EQ(k.screen().text()[0].substr(0, c.corner.size()), c.corner) << c.why;
        EXPECT_EQ(k.screen().attributes()[0].substr(0, 2), c.attr) << c.why;
        EXPECT_EQ(k.screen().attributes()[3].substr(0, 2), c.attr) << c.why << ", the bottom row too";
    }
    // Offset 6 is column 3 at two hex digits per cell, the middle of the close box that starts at
    // column 2. The screen is still the one from the last case.
    EXPECT_EQ(k.screen().attributes()[0].substr(6, 2), "0A") << "the close box's mark in the boxes' colour";
}

TEST(CuiFrame, OutlinesFramedViews)
{
    cuidesk_t k(11, 20);
    const pos_t w = addwindow(k, rect_t(0, 0, 20, 10), "", 0);
    // The view covers columns 2 to 11 and rows 2 to 6. Its outline is drawn by the window's frame
    // one cell outside that, at columns 1 and 12 and rows 1 and 7, so a framed view needs a free
    // cell on every side.
    recview_t inner(rect_t(2, 2, 12, 7), "inner");
    inner.setoption(vo_framed, true);
    inner.fill = 'c';
    inner.colour = 0x07;
    ASSERT_TRUE(k.d.addtopmost(held(inner), w).isnotnil());
    // The rows below expect single lines, which the border has only while the window is inactive.
    k.d.setviewstate(w, vs_active, false);
    k.d.drawview(w);
    const std::string v = "\u2502", h = rep("\u2500", 10);
    const std::vector<std::string> want = {
        "\u250C" + rep("\u2500", 18) + "\u2510",
        v + "\u250C" + h + "\u2510" + std::string(6, ' ') + v,
        v + v + std::string(10, 'c') + v + std::string(6, ' ') + v,
        v + v + std::string(10, 'c') + v + std::string(6, ' ') + v,
        v + v + std::string(10, 'c') + v + std::string(6, ' ') + v,
        v + v + std::string(10, 'c') + v + std::string(6, ' ') + v,
        v + v + std::string(10, 'c') + v + std::string(6, ' ') + v,
        v + "\u2514" + h + "\u2518" + std::string(6, ' ') + v,
        v + std::string(18, ' ') + v,
        "\u2514" + rep("\u2500", 18) + "\u2518",
    };
    for (size_t r = 0; r < want.size(); ++r)
        EXPECT_EQ(k.screen().text()[r], want[r]) << "row " << r;
}

TEST(CuiFrame, WiderThanTheConsole)
{
    cuidesk_t k(5, 80);
    const pos_t w = addwindow(k, rect_t(0, 0, 60, 4), "", 0);
    // Widens the window after it was placed, past the 80 columns of the screen. The right edge
    // would fall at column 99, so the captured rows must end in plain border or blanks, with no
    // corner and no side line.
    k.d.viewat(w).setbounds(rect_t(0, 0, 100, 4));
    k.d.setviewstate(w, vs_active, false);
    k.d.drawview(w);
    EXPECT_EQ(k.screen().text()[0], "\u250C" + rep("\u2500", 79)) << "the first 80 columns";
    EXPECT_EQ(k.screen().text()[1], "\u2502" + std::string(79, ' '));
}

TEST(CuiWindow, HeldWhole)
{
    window_t w(rect_t(1, 1, 30, 9), text("Title"), 5);
    const view_p p(w, false);
    EXPECT_EQ(p.getsubt(), tid_window) << "the handle's copy is a whole window";
    const auto& held = static_cast<const window_t&>(*p);
    EXPECT_EQ(held.gettitle(), text("Title"));
    EXPECT_EQ(held.getnumber(), 5u);
    // Even a window and its own copy do not compare as equal, so code must not use this comparison
    // to look for a particular window.
    EXPECT_TRUE(window_t::compare(w, held).nd()) << "windows compare as not determined";
    // These two lines fix a new window's defaults: grow mode 0x1F, and the options framed,
    // shadowed, brought to front and selectable.
    EXPECT_EQ(held.getgrowmode(), 0x1Fu);
    EXPECT_EQ(held.getoptionword(), xword_t(vo_framed | vo_shadow | vo_tofront | vo_selectable));
}

TEST(CuiWindow, KeysCommandsAndPresses)
{
    constexpr xword_t f4 = 0x3E, f5 = 0x3F;
    {
        cuidesk_t k(12, 40);
        for (xword_t c = cmd_selectnum; c <= cmd_drag; ++c)
            k.d.enablecmd(c);
        // The window is 20 by 6 at (2, 2) with grow mode 0. The mouse positions below are screen
        // coordinates, so the frame's column is x - 2 and its row is y - 2.
        const pos_t w = addwindow(k, rect_t(2, 2, 22, 8), "", 3, true);
        k.d.setviewstate(w, vs_active, true);
        EXPECT_TRUE(k.deliver(w, keydown(f5))) << "F5 taken";
        EXPECT_TRUE(k.d.viewat(w).isrestored()) << "but grow mode 0 has no zoom box";
        const pos_t f = frameof(k, w);
        // x = 19 is column 17 of the frame, where the last cell of a zoom box would be. Without
        // the box the press is refused, unlike the press on the close area below, which is taken
        // even when it has no effect.
        EXPECT_FALSE(k.deliver(f, mouseevent(19, 2, mf_double))) << "a double press without a zoom box";
        cinevent_t e;
        EXPECT_FALSE(k.d.fetch(e)) << "and nothing posted";

        // Column 5 - 2 = 3 is the middle of the close box. The same press is made with the box off
        // and then on, so only the style can account for the posted command.
        static_cast<frame_t&>(k.d.viewat(f)).setstyle(fs_closebox, false);
        EXPECT_TRUE(k.deliver(f, mouseevent(5, 2, mf_pressed))) << "the close area without a close box";
        EXPECT_FALSE(k.d.fetch(e)) << "posts nothing";
        static_cast<frame_t&>(k.d.viewat(f)).setstyle(fs_closebox, true);
        EXPECT_TRUE(k.deliver(f, mouseevent(5, 2, mf_pressed)));
        ASSERT_TRUE(k.d.fetch(e)) << "the close box posts";
        // The first word of the detail holds the command code. The frame only posts the request;
        // closing is left to the window, which is the event's sink.
        EXPECT_EQ(e.getdetail().words[0], cmd_close);
        EXPECT_EQ(e.getsink(), w.getascard()) << "to the window";

        EXPECT_TRUE(k.deliver(f, mouseevent(10, 2, mf_dragged))) << "a drag on the top row";
        ASSERT_TRUE(k.d.fetch(e));
        EXPECT_EQ(e.getdetail().words[0], cmd_drag);
        EXPECT_EQ(e.getdetail().words[2], xword_t(dk_move)) << "moves";
        // (21, 7) is the last cell of the bounds, whose right and bottom edges, 22 and 8, are
        // exclusive. With grow mode 0 the press is used up there but starts no resizing.
        EXPECT_TRUE(k.deliver(f, mouseevent(21, 7, mf_dragged))) << "the resize corner";
        EXPECT_FALSE(k.d.fetch(e)) << "of a frame that cannot resize posts nothing";
        EXPECT_FALSE(k.deliver(f, mouseevent(10, 5, mf_dragged))) << "inside the frame";

        // The keyboard move reads its own events until Enter, so they are queued before Ctrl+F5 is
        // delivered. The F5 release comes first and must not end the move; then Right and Down
        // shift the window by one cell each, from (2, 2) to (3, 3), and 0x1C (Enter) finishes it.
        k.post(keyevent(f5, mod_lctrl, 0));
        k.post(keydown(0xE04D));
        k.post(keydown(0xE050));
        k.post(keydown(0x1C));
        k.post(keyevent(0x1C, 0, 0));
        EXPECT_TRUE(k.deliver(w, keydown(f5, mod_lctrl))) << "Ctrl+F5 moves by keyboard";
        EXPECT_EQ(k.d.viewat(w).getbounds(), rect_t(3, 3, 23, 9));
        EXPECT_EQ(static_cast<window_t&>(k.d.viewat(w)).getrestbounds(), rect_t(3, 3, 23, 9))
            << "the restore bounds follow";

        const pos_t other = addwindow(k, rect_t(25, 2, 35, 8), "", 4);
        // Selecting the other window first means that a later selection of w can come only from
        // the command. A number that does not match is still reported as handled.
        k.d.select(other);
        eventinfo_t ev = k.info(k.root);
        EXPECT_TRUE(k.deliver(w, view_t::makeevent(ev, cmd_selectnum, act_command, 9, w))) << "another number";
        EXPECT_EQ(k.d.getselchild(k.root), other) << "selects nothing";
        EXPECT_TRUE(k.deliver(w, view_t::makeevent(ev, cmd_selectnum, act_command, 3, w)));
        EXPECT_EQ(k.d.getselchild(k.root), w) << "its own number selects it";

        EXPECT_TRUE(k.deliver(w, keydown(f4, mod_lalt))) << "Alt+F4";
        EXPECT_TRUE(k.d.findview(k.root, tid_window, true, fam_child) == other) << "removes a plain window";
        EXPECT_FALSE(k.d.hasitem(w));
    }
    {
        cuidesk_t k(12, 40);
        // The recording root answers the maximum-bounds query with this rectangle. The window asks
        // its owner for the size, so F5 has something to maximize to.
        k.at(k.root).rects[qry_maxbounds] = rect_t(0, 0, 40, 12);
        const pos_t w = addwindow(k, rect_t(2, 2, 22, 8), "", 0);
        k.d.setviewstate(w, vs_active, true);
        EXPECT_TRUE(k.deliver(w, keydown(f5)));
        EXPECT_EQ(k.d.viewat(w).getbounds(), rect_t(0, 0, 40, 12)) << "F5 maximizes to the owner's answer";
        EXPECT_TRUE(k.d.viewat(w).getstate(vs_maximized));
        k.d.drawview(w);
        const std::string top = k.screen().text()[0];
        // The last 11 bytes are the three-byte arrow, double line and corner plus two one-byte
        // brackets: 3 * 3 + 2 = 11.
        EXPECT_EQ(top.substr(top.size() - 11), "[\u2195]\u2550\u2557")
            << "the zoom box of a maximized window";
        // The second F5 must bring back the bounds held before maximizing, so the window has to
        // keep them while it fills its owner.
        EXPECT_TRUE(k.deliver(w, keydown(f5)));
        EXPECT_EQ(k.d.viewat(w).getbounds(), rect_t(2, 2, 22, 8)) << "and again restores";
    }
    {
        cuidesk_t k(12, 40);
        // The key is queued first because showmodal does not return until its loop ends. A modal
        // window is not simply removed by Alt+F4 as the plain one above was: the key ends the loop
        // with a result, which the dialog tests use as their fallback exit.
        k.post(keydown(f4, mod_lalt));
        EXPECT_EQ(k.d.showmodal(held(window_t(rect_t(2, 2, 22, 8), text("M"), 0)), k.root), 64u)
            << "Alt+F4 ends a modal window's loop with 64";
    }
}

} // namespace brm
