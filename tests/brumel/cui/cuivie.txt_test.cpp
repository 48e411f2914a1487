// Tests of the text box: caret, selection and editing keys as one table of
// key runs; the mouse (presses on the marks, offsets, double presses,
// drags); its drawing as captured screens; and a text set under a caret
// and selection that lie past its end.
#include "brumel/cui/cuivie.txt.h"

#include "support/cuidesk.h"

#include <gtest/gtest.h>

namespace brm {

namespace {

// The root's palette: the box's colours 19 to 21.
std::string rootpalette()
{
    // Replaces three entries of the identity palette, so that the drawing test can tell the parts
    // apart: 1F is plain text, 2F the selection and 1A the scroll marks.
    std::string p = recview_t::identity();
    p[19] = char(0x1F);
    p[20] = char(0x2F);
    p[21] = char(0x1A);
    return p;
}

// Keys by name: scan code, modifiers, character.
cinevent_t key(const std::string& name)
{
    struct k_s {
        const char* name;
        xword_t scan, mods;
    };
    // The names are matched whole, so a key with Shift needs a row of its own beside the plain
    // one.
    static const k_s keys[] = {
        {"Left", 0xE04B, 0},       {"Right", 0xE04D, 0},      {"Home", 0xE047, 0},        {"End", 0xE04F, 0},
        {"S-Left", 0xE04B, mod_shift}, {"S-Right", 0xE04D, mod_shift}, {"S-Home", 0xE047, mod_shift},
        {"S-End", 0xE04F, mod_shift}, {"Bksp", 0x0E, 0},      {"Del", 0xE053, 0},         {"Ins", 0xE052, 0},
        {"Tab", 0x0F, 0},          {"C-C", 0x2E, mod_lctrl},  {"Esc", 0x01, 0},           {"Enter", 0x1C, 0},
        {"F1", 0x3B, 0},
    };
    // A name without a row falls through and is typed as its first character. A new key name must
    // get a row first, or a run with "PgUp" would type a P.
    for (const k_s& k : keys)
        if (name == k.name)
            return keydown(k.scan, k.mods);
    // A typed character.
    return keyevent(0x1E, 0, kf_down | kf_char, xword_t(name[0]));
}

// The desk is two columns wider than the usual box, so columns 10 and 11 show what happens just
// outside it.
struct boxdesk_s : cuidesk_t {
    pos_t b;
    boxdesk_s(const std::string& content, xword_t width = 10) : cuidesk_t(1, 12)
    {
        at(root).palette = rootpalette();
        b = add(textbox_t(rect_t(0, 0, xint_t(width), 1), text(content)));
        // The box takes keys while it has the focus, so every key run depends on this selection.
        d.select(b);
    }
    // The cast holds because b is the position of the text box added by the constructor.
    textbox_t& box() { return static_cast<textbox_t&>(d.viewat(b)); }
    bool deliver(cinevent_t e) { return cuidesk_t::deliver(b, e); }
    bool press(const std::string& name) { return deliver(key(name)); }
    cuiscreen_t drawn()
    {
        // The box is drawn and the display painted before the capture, so the screen shows the
        // state after the last key or event.
        d.drawview(b);
        d.paint();
        return screen();
    }
};

// The character at index n is the nth letter counted from a = 0, so a scroll offset can be read
// off the screen: 13 shows n first.
const std::string twenty = "abcdefghijklmnopqrst";

} // namespace

TEST(CuiTextBoxKeys, CaretSelectionAndEditing)
{
    struct case_s {
        const char* name;
        std::string content;
        std::vector<std::string> keys;
        std::string after;
        // first is the index of the leftmost character shown. The selection runs from selstart up
        // to but not including selend, and 0, 0 means none.
        xword_t caret, first, selstart, selend;
    };
    // Text has the columns 1 to 8 of ten, as the outer two are kept for the marks. After End the
    // caret may stand on column 8 at most, 7 characters after first: 20 - 7 = 13, and each typed
    // character moves both by one. Backspace with a selection removes the character before the
    // caret: in "abcd" two S-Left from the end put the caret at 2, so b goes and c and d, which
    // were selected, stay. Del and typing do take the selection.
    const case_s cases[] = {
        {"End on 20 characters in 10 columns", twenty, {"End"}, twenty, 20, 13, 0, 0},
        {"typing at the end scrolls one character a key", twenty, {"End", "x", "y"}, twenty + "xy", 22, 15, 0, 0},
        {"Home comes back", twenty, {"End", "Home"}, twenty, 0, 0, 0, 0},
        {"Shift+Left three times from 5", twenty, {"Home", "Right", "Right", "Right", "Right", "Right", "S-Left",
                                                   "S-Left", "S-Left"},
         twenty, 2, 0, 2, 5},
        {"then Right clears it", twenty, {"Right", "Right", "Right", "Right", "Right", "S-Left", "S-Left", "S-Left",
                                          "Right"},
         twenty, 3, 0, 0, 0},
        {"Shift+Home from 7", "abcdefghij", {"Right", "Right", "Right", "Right", "Right", "Right", "Right", "S-Home"},
         "abcdefghij", 0, 0, 0, 7},
        {"Shift+End from 3", "abcdefghij", {"Right", "Right", "Right", "S-End"}, "abcdefghij", 10, 3, 3, 10},
        {"Del at the end", "abc", {"End", "Del"}, "abc", 3, 0, 0, 0},
        {"Backspace at 0", "abc", {"Bksp"}, "abc", 0, 0, 0, 0},
        {"Backspace", "abcd", {"Right", "Right", "Bksp"}, "acd", 1, 0, 0, 0},
        {"Del", "abcd", {"Right", "Del"}, "acd", 1, 0, 0, 0},
        {"Del takes a selection", "abcd", {"Right", "S-Right", "S-Right", "Del"}, "ad", 1, 0, 0, 0},
        {"inserting", "abc", {"Right", "X"}, "aXbc", 2, 0, 0, 0},
        {"overwriting at 1", "abc", {"Ins", "Right", "X"}, "aXc", 2, 0, 0, 0},
        {"overwriting at the end appends", "abc", {"Ins", "End", "Y"}, "abcY", 4, 0, 0, 0},
        {"typing replaces the selection", "abcd", {"End", "S-Left", "S-Left", "Z"}, "abZ", 3, 0, 0, 0},
        {"Backspace clears a selection without deleting it", "abcd", {"End", "S-Left", "S-Left", "Bksp"}, "acd", 1, 0,
         0, 0},
        {"no clipboard: Ctrl+C only clears the selection", "abcd", {"S-Right", "C-C"}, "abcd", 1, 0, 0, 0},
        {"Tab and other keys are the box's own", "abcd", {"S-Right", "Tab", "F1"}, "abcd", 1, 0, 0, 0},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh box for each case has its caret at 0 and is in insert mode; the runs count their
        // steps from there.
        boxdesk_s k(c.content);
        // A key that changes nothing, such as Del at the end or Backspace at 0, still has to be
        // reported as taken.
        for (const std::string& name : c.keys)
            EXPECT_TRUE(k.press(name)) << name;
        const textbox_t& t = k.box();
        EXPECT_EQ(plain(t.gettext()), c.after);
        EXPECT_EQ(t.getcaretpos(), c.caret);
        EXPECT_EQ(t.getfirst(), c.first);
        EXPECT_EQ(t.getselstart(), c.selstart);
        EXPECT_EQ(t.getselend(), c.selend);
    }
}

TEST(CuiTextBoxKeys, LeftToItsOwnerOrNotFocused)
{
    boxdesk_s k("abc");
    // The box reports Enter and Esc as not handled, so that the view owning it can act on them.
    EXPECT_FALSE(k.press("Enter"));
    EXPECT_FALSE(k.press("Esc"));
    // The block caret stands for inserting here, and its absence for overwriting.
    EXPECT_TRUE(k.box().getstate(vs_caretblock)) << "insert mode from the start";
    EXPECT_TRUE(k.press("Ins"));
    EXPECT_FALSE(k.box().getstate(vs_caretblock)) << "Ins flips it";
    // Taken away directly in the state, leaving the box the selected view of the desk; the state
    // bit alone decides.
    k.box().setstate(vs_focused, false);
    EXPECT_FALSE(k.press("x")) << "a box without the focus";
    EXPECT_EQ(plain(k.box().gettext()), "abc");
}

TEST(CuiTextBoxDrawing, MarksTextSelectionAndCaret)
{
    {
        boxdesk_s one("abc", 1);
        const cuiscreen_t s = one.drawn();
        EXPECT_EQ(s.text()[0], rep(" ", 12));
        // The row is blank either way, so the attributes have to tell: the cell under the box must
        // equal its neighbour outside.
        EXPECT_EQ(s.attributes()[0].substr(0, 2), s.attributes()[0].substr(2, 2))
            << "a box of one column draws nothing, not even a blank of its colour";
    }
    boxdesk_s k(twenty);
    k.press("End");
    cuiscreen_t s = k.drawn();
    EXPECT_EQ(s.text()[0], "\u25C4nopqrst" + rep(" ", 4)) << "the left mark, characters 13 to 19, no right mark";
    EXPECT_EQ(s.attributes()[0], "1A" + rep("1F", 9) + "0000");
    // One column for the left mark plus the distance from first: 1 + 20 - 13 = 8.
    EXPECT_EQ(k.box().getcaret(), point_t(8, 0)) << "the caret on column 8";

    // Home and Right put the caret at 1, and the two S-Right select 1 to 3. With first at 0 the
    // selected b and c lie on columns 2 and 3, and the caret on 1 + 3 = 4.
    k.press("Home");
    k.press("Right");
    k.press("S-Right");
    k.press("S-Right");
    s = k.drawn();
    EXPECT_EQ(s.text()[0], " abcdefgh\u25BA  ") << "the right mark on the last column";
    EXPECT_EQ(s.attributes()[0], "1F1F2F2F" + rep("1F", 5) + "1A" + "0000") << "characters 1 and 2 selected";
    EXPECT_EQ(k.box().getcaret(), point_t(4, 0));

}

TEST(CuiTextBoxMouse, PressesDoublePressesAndDrags)
{
    struct case_s {
        const char* name;
        std::vector<std::string> keys; // first
        std::vector<cinevent_t> mouse;   // the first delivered, the rest posted
        xword_t caret, first, selstart, selend;
    };
    // A column x on the text means character first + x - 1: column 4 gives 3. Scrolling by a mark
    // pulls the caret along when it would leave the text: from caret 20 and first 13 a press on
    // column 0 gives 19 and 12. In the last case the drag and the repeat on column 9 bring first
    // to 2, and the caret ends at 2 + 9 - 1 = 10. Mouse selections may thus leave the caret 8
    // characters after first, one more than End does.
    const case_s cases[] = {
        {"column 0 with text to the left scrolls left", {"End"}, {mouseevent(0, 0, mf_pressed)}, 19, 12, 0, 0},
        {"column 0 at the start puts the caret at 0", {"Right", "Right"}, {mouseevent(0, 0, mf_pressed)}, 0, 0, 0, 0},
        {"the last column scrolls right", {}, {mouseevent(9, 0, mf_pressed)}, 1, 1, 0, 0},
        {"a press on the text", {}, {mouseevent(4, 0, mf_pressed)}, 3, 0, 0, 0},
        {"a press past the text", {}, {mouseevent(11, 0, mf_pressed)}, 0, 0, 0, 0},
        {"a double press selects all", {}, {mouseevent(3, 0, mf_double)}, 20, 12, 0, 20},
        {"a drag selects", {}, {mouseevent(2, 0, mf_dragged), mouseevent(5, 0, mf_dragged), mouseevent(5, 0, mf_released)},
         4, 0, 1, 4},
        {"holding on the right mark scrolls", {},
         {mouseevent(2, 0, mf_dragged), mouseevent(9, 0, mf_dragged), mouseevent(9, 0, mf_repeat),
          mouseevent(9, 0, mf_released)},
         10, 2, 1, 10},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        boxdesk_s k(twenty);
        for (const std::string& name : c.keys)
            k.press(name);
        // Queued beforehand, because a drag reads its further events inside the one delivery
        // below.
        for (size_t i = 1; i < c.mouse.size(); ++i)
            k.post(c.mouse[i]);
        // The box is 10 columns wide; the press on column 11 is on the desk but outside the box
        // and must be refused.
        const bool inside = cinmouse_t::of(c.mouse[0].getdetail()).x < 10;
        EXPECT_EQ(k.deliver(c.mouse[0]), inside);
        const textbox_t& t = k.box();
        EXPECT_EQ(t.getcaretpos(), c.caret);
        EXPECT_EQ(t.getfirst(), c.first);
        EXPECT_EQ(t.getselstart(), c.selstart);
        EXPECT_EQ(t.getselend(), c.selend);
    }
}

TEST(CuiTextBoxText, ShorterTextUnderCaretAndSelection)
{
    boxdesk_s k(twenty);
    // Leaves the caret at 14 with character 14 selected, both far beyond the three characters set
    // next.
    for (const char* name : {"End", "Left", "Left", "Left", "Left", "Left", "S-Left"})
        k.press(name);
    EXPECT_TRUE(k.box().hasselection());
    k.box().settext(text("xyz"));
    EXPECT_EQ(k.box().getcaretpos(), 3u);
    EXPECT_LE(k.box().getselend(), 3u);
    // -1 means that no selection is being extended, so the S-Left below has to start a new one at
    // the caret.
    EXPECT_EQ(k.box().getanchor(), -1);
    // From "xyz" with the caret at 3: Backspace leaves "xy", Del at the end changes nothing,
    // S-Left selects y and puts the caret at 1, and Q replaces y.
    EXPECT_TRUE(k.press("Bksp"));
    EXPECT_TRUE(k.press("Del"));
    EXPECT_TRUE(k.press("S-Left"));
    EXPECT_TRUE(k.press("Q"));
    EXPECT_EQ(plain(k.box().gettext()), "xQ");
    // S-Left brought the caret to 1 and first went with it. Typing Q moves the caret to 2 but not
    // first, so x stays hidden behind the left mark.
    EXPECT_EQ(k.drawn().text()[0], "\u25C4Q" + rep(" ", 10)) << "the first character kept at the caret it had";
}

} // namespace brm
