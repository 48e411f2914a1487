// Tests of the list box: construction and the copy the display holds; item
// access and its errors; selection rules; keys and presses as tables of
// runs with the notifications the owner gets; scrolling a long column; its
// drawing as captured screens (marks, focus marks, several columns, a
// horizontal offset); a box in a running dialog reached by Tab; and the
// boxes that have no rows or whose items shrank under the focus.
#include "brumel/cui/cuilbx.h"

#include "brumel/cui/cuivie.btn.h"
#include "brumel/cui/cuivie.dlg.h"
#include "brumel/cui/cuivie.txt.h"
#include "support/cuidesk.h"

#include <gtest/gtest.h>

namespace brm {

namespace {

// Colours the root gives the box's colour numbers 26 to 29.
constexpr xword_t a_normal = 0x17, a_focused = 0x2F, a_disabled = 0x18, a_selected = 0x1E;

// The index into the palette is the colour number a view asks for. Starting from the identity
// leaves the other numbers unchanged, so the root and the scroll bars keep their own colours.
std::string listpalette()
{
    std::string p = recview_t::identity();
    p[26] = char(a_normal);
    p[27] = char(a_focused);
    p[28] = char(a_disabled);
    p[29] = char(a_selected);
    return p;
}

// n cells of a screen row from cell from (rows are UTF-8).
std::string cut(const std::string& row, size_t from, size_t n)
{
    std::string out;
    size_t cell = 0;
    for (size_t i = 0; i < row.size(); ++i) {
        if ((row[i] & 0xC0) != 0x80 && i != 0)
            ++cell;
        if (cell >= from + n)
            break;
        if (cell >= from)
            out += row[i];
    }
    return out;
}

// A colour as the screen's attribute rows show it.
std::string attr(xword_t a)
{
    // Each cell becomes two hex digits, 0x1E giving 1E, so twelve cells of an attribute row are 24
    // characters.
    static const char digits[] = "0123456789ABCDEF";
    return {digits[(a >> 4) & 0xF], digits[a & 0xF]};
}

struct item_s {
    std::string name;
    // Bit 1 is enabled and bit 2 is selected, so 3 is both and 2 is a selected item that is
    // disabled.
    xword_t state;
};

vector_t makeitems(const std::vector<item_s>& list)
{
    // The vector's bounds are inclusive, hence the count less 1; callers pass at least one item.
    vector_t v(0, xword_t(list.size()) - 1, tid_stritem);
    for (xword_t i = 0; i < list.size(); ++i)
        v.seteltat(i, rvalue_t(stritem_t(text(list[i].name), list[i].state)));
    return v;
}

// n enabled items "Item0", "Item1", ...
vector_t numbered(xword_t n)
{
    // Up to ten items the texts are all five characters long, which the expected widths and limits
    // below count on.
    std::vector<item_s> list;
    for (xword_t i = 0; i < n; ++i)
        list.push_back({"Item" + std::to_string(i), listbox_t::is_enabled});
    return makeitems(list);
}

std::vector<xword_t> states(const listbox_t& b)
{
    std::vector<xword_t> out;
    for (xword_t i = 0; i < b.getitemcount(); ++i)
        out.push_back(b.getitemstate(i));
    return out;
}

cinevent_t key(const std::string& name)
{
    // The codes with 0xE0 in front are those of the extended keys. Space is left out because its
    // event also needs a character, which keydown does not take.
    struct k_s {
        const char* name;
        xword_t scan;
    };
    static const k_s keys[] = {
        {"Left", 0xE04B}, {"Right", 0xE04D}, {"Up", 0xE048},   {"Down", 0xE050}, {"Home", 0xE047}, {"End", 0xE04F},
        {"PgUp", 0xE049}, {"PgDn", 0xE051},  {"Enter", 0x1C},  {"Esc", 0x01},    {"Tab", 0x0F},
    };
    for (const k_s& k : keys)
        if (name == k.name)
            return keydown(k.scan);
    // A misspelled name fails the test here, but the check is not fatal and a Space event is still
    // returned.
    EXPECT_EQ(name, "Space");
    return keyevent(0x39, 0, kf_down | kf_char, ' ');
}

// A desk with one focused list box; the root records the focus index each
// notification 15 or 16 carries as "15:i" or "16:i".
struct lbxdesk_s : cuidesk_t {
    pos_t b;
    std::vector<std::string> notes;

    // The hook holds a pointer to this desk, so a desk has to stay where it was built. Palette and
    // hook are in place before the box is added.
    lbxdesk_s(const listbox_t& box, xword_t rows = 8, xword_t cols = 30) : cuidesk_t(rows, cols)
    {
        d.enablecmd(cmd_scroll);
        at(root).palette = listpalette();
        at(root).hook = [this](eventinfo_t& ev, const std::string& what) {
            // The hook is called for other events too; these two are the box's notifications, 15
            // for a pick or a focus move and 16 for a press on an enabled item.
            if (what != "n15" && what != "n16")
                return;
            xword_t v = 0;
            EXPECT_TRUE(ev.result->getvalue(lvalue_t(v), true));
            // The leading n is cut off, so n15 with the value 9 is noted as 15:9.
            notes.push_back(what.substr(1) + ":" + std::to_string(v));
        };
        b = add(box);
        d.select(b);
        // Whatever adding and selecting the box caused is dropped, so a test starts with no notes.
        notes.clear();
    }
    // The cast holds because this position was given to a list box. The view is looked up anew,
    // since the display has its own copy and changes to the box passed in would not reach it.
    listbox_t& box() { return static_cast<listbox_t&>(d.viewat(b)); }
    bool press(const std::string& name) { return deliver(b, key(name)); }
    // The position counts from the desk's corner, not the box's: for a box at (1, 1), y 2 is its
    // second row.
    bool click(xint_t x, xint_t y) { return deliver(b, mouseevent(x, y, mf_pressed)); }
    // The root is drawn with everything in it and painted before the screen is read; a change to
    // the box shows up in a test through this call.
    cuiscreen_t drawn()
    {
        d.drawview(root);
        d.paint();
        return screen();
    }
};

} // namespace

TEST(CuiListBoxBasics, ConstructionAndTheDisplaysCopy)
{
    struct case_s {
        const char* name;
        listbox_t box;
        xword_t style, scrollerstyle, count;
    };
    // The last case shows that a box built with items gets bit 16 on top of the style passed in,
    // while the two without items keep theirs as given. Several columns grow sideways, so only the
    // horizontal bar remains.
    const case_s cases[] = {
        {"default", listbox_t(), 0, sb_horz | sb_vert, 0},
        {"one column: both bars", listbox_t(rect_t(0, 0, 10, 4), listbox_t::ls_select), 2, sb_horz | sb_vert, 0},
        {"several columns: a horizontal bar", listbox_t(rect_t(0, 0, 10, 4), numbered(3), 8), 8 | 16, sb_horz, 3},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.box.getstyle(), c.style);
        // The qualified call is needed because the list box's own getstyle hides that of the
        // scroller, and the two words differ.
        EXPECT_EQ(c.box.scroller_t::getstyle(), c.scrollerstyle);
        EXPECT_EQ(c.box.getgrowmode(), 0x4u | 0x8u);
        EXPECT_EQ(c.box.getoptionword() & (vo_selectable | vo_firstclick), vo_selectable | vo_firstclick);
        EXPECT_EQ(c.box.getitemcount(), c.count);
        EXPECT_EQ(c.box.getfocusitem(), 0u);
    }
    // The box passed in is a temporary that is gone after this statement, so the checks below read
    // the display's copy.
    lbxdesk_s k(listbox_t(rect_t(0, 0, 10, 4), numbered(3), listbox_t::ls_select));
    EXPECT_EQ(k.d.viewat(k.b).getvt(), tid_listbox) << "the display holds a whole list box";
    EXPECT_EQ(plain(k.box().getitemtext(2)), "Item2");
}

TEST(CuiListBoxItems, AccessChangesAndErrors)
{
    listbox_t b(rect_t(0, 0, 10, 4), makeitems({{"a", 1}, {"b", 0}, {"c", 1}}), listbox_t::ls_select);
    b.setitemtext(1, text("bee"));
    b.setitemdata(1, union_t(rvalue_t(xword_t(42))));
    xword_t data = 0;
    EXPECT_TRUE(b.getitemdata(1).getvalue(lvalue_t(data), true));
    EXPECT_EQ(data, 42u);
    EXPECT_EQ(plain(b.getitem(1).getname()), "bee");
    // The longest text is now bee; the marks and the column for them are not part of this width.
    EXPECT_EQ(b.measurewidth(), 3u);
    b.setfocusitem(2);
    // Nothing is thrown here, unlike fetchitem with the same index below.
    b.setfocusitem(3);
    EXPECT_EQ(b.getfocusitem(), 2u) << "an index that is no item is refused";

    struct case_s {
        const char* name;
        std::function<void()> call;
        xword_t code;
        const char* stem;
    };
    // A null stem means that it is not compared, and the code 0 means that the call threw nothing.
    // The calls share one box and run in order, so none of them may change what a later one
    // expects, such as item 1 staying disabled.
    const case_s cases[] = {
        {"fetching past the end", [&] { b.fetchitem(3); }, 0x80000007, nullptr},
        {"writing past the end", [&] { b.setitemtext(3, text("x")); }, 0x80000007, nullptr},
        {"chkhasitem", [&] { b.chkhasitem(3); }, 0x80000007, "cuilbx"},
        {"chkisenabled on a disabled item", [&] { b.chkisenabled(1); }, 0x80000003, "cuilbx"},
        {"chkisselected on an unselected item", [&] { b.chkisselected(0); }, 0x80000003, "cuilbx"},
        {"items of another type", [&] { b.setitems(vector_t(0, 1, tid_xword)); }, 0x8000000D, "cuilbx"},
        {"chkhasitem on an item", [&] { b.chkhasitem(2); }, 0, nullptr},
        {"chkisenabled on an enabled item", [&] { b.chkisenabled(2); }, 0, nullptr},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        std::string stem;
        EXPECT_EQ(codeof(c.call, &stem), c.code);
        if (c.stem) {
            EXPECT_EQ(stem, c.stem);
        }
    }
    EXPECT_EQ(b.getitemcount(), 3u) << "a refused vector leaves the items";
    // The focus was on item 2, which exists among the five new items as well, so the return to 0
    // comes from setitems and not from a missing item.
    b.setitems(numbered(5));
    EXPECT_EQ(b.getfocusitem(), 0u) << "new items put the focus back on the first";
    EXPECT_TRUE(b.hasstyle(listbox_t::ls_recalc));
}

TEST(CuiListBoxItems, SelectionRules)
{
    struct case_s {
        const char* name;
        xword_t style;
        std::function<void(listbox_t&)> change;
        std::vector<xword_t> after;
    };
    // With single selection selectall ends with the last item alone: each one selected clears the
    // one before, so three items at 1 become 1, 1, 3. Enabling and selecting are separate bits, so
    // a disabled item can keep its 2.
    const case_s cases[] = {
        {"single selection keeps one", 2, [](listbox_t& b) { b.selectall(true); }, {1, 1, 3}},
        {"multiple selection keeps all", 4, [](listbox_t& b) { b.selectall(true); }, {3, 3, 3}},
        {"selecting one clears the others", 2,
         [](listbox_t& b) {
             b.selectitem(0, true);
             b.selectitem(1, true);
         },
         {1, 3, 1}},
        {"without selection only the enabled flag changes", 0,
         [](listbox_t& b) {
             // Style 0 has no selection, so this call leaves all states at 1 and the next one is
             // the only change.
             b.selectall(true);
             b.enableitem(1, false);
         },
         {1, 0, 1}},
        {"disabling keeps the selection", 4,
         [](listbox_t& b) {
             // The item goes from 1 to 3 and then, with the enabled bit taken away, to 2.
             b.selectitem(2, true);
             b.enableall(false);
         },
         {0, 0, 2}},
        {"changeitem sets both flags", 4, [](listbox_t& b) { b.changeitem(0, false, true); }, {2, 1, 1}},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        listbox_t b(rect_t(0, 0, 10, 4), numbered(3), c.style);
        c.change(b);
        EXPECT_EQ(states(b), c.after);
    }
}

TEST(CuiListBoxKeys, FocusMovesAndNotifications)
{
    struct case_s {
        const char* name;
        xword_t style, count, height;
        std::vector<std::string> before;
        std::string key;
        bool handled;
        xword_t focus;
        std::vector<std::string> notes;
    };
    // A page is the box's height: from item 8, which End and Up reach, 8 + 4 passes the end and
    // stops at 9. With several columns, Right adds the height: 1 + 3 is 4, but 6 + 3 is no item of
    // the eight, so the focus stays. A handled move key notifies even when the focus does not
    // change.
    const case_s cases[] = {
        {"Up from 0 wraps to the last", 0, 10, 4, {}, "Up", true, 9, {"15:9"}},
        {"Down from the last wraps to 0", 0, 10, 4, {"End"}, "Down", true, 0, {"15:0"}},
        {"Down", 0, 10, 4, {}, "Down", true, 1, {"15:1"}},
        {"PgDn moves a page", 0, 10, 4, {}, "PgDn", true, 4, {"15:4"}},
        {"PgDn near the end stops at the last", 0, 10, 4, {"End", "Up"}, "PgDn", true, 9, {"15:9"}},
        {"PgUp near the start stops at 0", 0, 10, 4, {"Down"}, "PgUp", true, 0, {"15:0"}},
        {"Home", 0, 10, 4, {"Down", "Down"}, "Home", true, 0, {"15:0"}},
        {"End", 0, 10, 4, {}, "End", true, 9, {"15:9"}},
        {"Left in one column keeps the focus and picks", 0, 10, 4, {"Down", "Down"}, "Left", true, 2, {"15:2"}},
        {"Right in one column keeps the focus and picks", 0, 10, 4, {"Down", "Down"}, "Right", true, 2, {"15:2"}},
        {"Enter is the owner's", 2, 10, 4, {"Down"}, "Enter", false, 1, {}},
        {"Esc is the owner's", 2, 10, 4, {"Down"}, "Esc", false, 1, {}},
        {"Space without selection only picks", 0, 10, 4, {"Down"}, "Space", true, 1, {"15:1"}},
        {"Space with selection presses", 2, 10, 4, {"Down"}, "Space", true, 1, {"16:1"}},
        {"Right moves a column", 8, 8, 3, {"Down"}, "Right", true, 4, {"15:4"}},
        {"Right from the last column keeps the focus", 8, 8, 3, {"End", "Up"}, "Right", true, 6, {"15:6"}},
        {"Left moves a column back", 8, 8, 3, {"Right", "Down"}, "Left", true, 1, {"15:1"}},
        {"Left from the first column keeps the focus", 8, 8, 3, {"Down"}, "Left", true, 1, {"15:1"}},
        {"PgDn over several columns goes to the last", 8, 8, 3, {}, "PgDn", true, 7, {"15:7"}},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        lbxdesk_s k(listbox_t(rect_t(0, 0, 12, xint_t(c.height)), numbered(c.count), c.style));
        // The keys leading up to the case have to be handled as well, or the starting focus would
        // be wrong.
        for (const std::string& name : c.before)
            EXPECT_TRUE(k.press(name)) << name;
        // What is left afterwards belongs to the key under test alone.
        k.notes.clear();
        EXPECT_EQ(k.press(c.key), c.handled);
        EXPECT_EQ(k.box().getfocusitem(), c.focus);
        EXPECT_EQ(k.notes, c.notes);
    }
}

TEST(CuiListBoxKeys, EmptyOrUnfocusedTakesNoKey)
{
    {
        // The number is the style here, not a count: the box has no items.
        lbxdesk_s empty(listbox_t(rect_t(1, 1, 11, 4), 2));
        for (const char* name : {"Down", "Up", "End", "Space"})
            EXPECT_FALSE(empty.press(name)) << name;
        EXPECT_FALSE(empty.click(2, 1));
        const cuiscreen_t s = empty.drawn();
        // Cell 0 is the root's and cells 1 to 10 are the box's, and all of them show the root's
        // dots.
        EXPECT_EQ(cut(s.text()[1], 0, 11), rep(".", 11)) << "an empty box draws nothing over the root";
        EXPECT_TRUE(empty.notes.empty());
    }
    lbxdesk_s idle(listbox_t(rect_t(0, 0, 10, 4), numbered(3), 2));
    // Building the desk gives the box the focus, so it is taken away by hand. The items are there,
    // which leaves the missing focus as the reason for the refusal.
    idle.box().setstate(vs_focused, false);
    EXPECT_FALSE(idle.press("Down"));
    EXPECT_EQ(idle.box().getfocusitem(), 0u);
}

TEST(CuiListBoxPress, SpaceAndMousePresses)
{
    enum { e = listbox_t::is_enabled, s = listbox_t::is_selected };
    struct case_s {
        const char* name;
        xword_t style;
        std::vector<xword_t> before;
        // A key, or a press at (x, y) of the box's own cells.
        std::string key;
        xint_t x, y;
        bool handled;
        xword_t focus;
        std::vector<xword_t> after;
        std::vector<std::string> notes;
    };
    // Space and the mouse differ on a disabled item: Space is not handled, while a press takes the
    // focus there and notifies with 15. With single selection a second press does not clear the
    // mark, whereas multiple selection toggles it. The box has five rows for three items, so row 3
    // is inside it but holds none.
    const case_s cases[] = {
        {"single selection clears the others", 2, {e, e | s, e}, "Space", 0, 0, true, 0, {e | s, e, e}, {"16:0"}},
        {"a second press keeps it", 2, {e | s, e, e}, "Space", 0, 0, true, 0, {e | s, e, e}, {"16:0"}},
        {"multiple selection toggles off", 4, {e | s, e | s, e}, "Space", 0, 0, true, 0, {e, e | s, e}, {"16:0"}},
        {"multiple selection toggles on", 4, {e, e | s, e}, "Space", 0, 0, true, 0, {e | s, e | s, e}, {"16:0"}},
        {"Space on a disabled item", 2, {0, e, e}, "Space", 0, 0, false, 0, {0, e, e}, {}},
        {"without selection a press only picks", 0, {e, e, e}, "Space", 0, 0, true, 0, {e, e, e}, {"15:0"}},
        {"a press on an enabled item", 2, {e, e, e}, "", 3, 2, true, 2, {e, e, e | s}, {"16:2"}},
        {"a press on a disabled item moves the focus only", 2, {e, 0, e}, "", 3, 1, true, 1, {e, 0, e}, {"15:1"}},
        {"a press below the last item", 2, {e, e, e}, "", 3, 3, false, 0, {e, e, e}, {}},
        {"a press outside the box", 2, {e, e, e}, "", 12, 0, false, 0, {e, e, e}, {}},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<item_s> list;
        for (xword_t st : c.before)
            list.push_back({"x", st});
        lbxdesk_s k(listbox_t(rect_t(0, 0, 10, 5), makeitems(list), c.style));
        // An empty key name selects the mouse press. In the key cases nothing moves the focus, so
        // Space acts on item 0.
        EXPECT_EQ(c.key.empty() ? k.click(c.x, c.y) : k.press(c.key), c.handled);
        EXPECT_EQ(k.box().getfocusitem(), c.focus);
        EXPECT_EQ(states(k.box()), c.after);
        EXPECT_EQ(k.notes, c.notes);
    }
}

TEST(CuiListBoxScroll, FocusKeptInViewOfALongColumn)
{
    lbxdesk_s k(listbox_t(rect_t(0, 0, 10, 4), numbered(10), 0), 6, 12);
    // New items mark the limits for recalculation and drawing settles them, so the steps scroll
    // against limits that are already known.
    k.drawn();
    struct step_s {
        std::vector<std::string> keys;
        xword_t first;
        std::vector<std::string> rows;
    };
    // The steps run on from each other. The view scrolls just far enough: End puts the focus on 9
    // and the first item on 9 - 3 = 6. Four times Down from 0 reaches 4 and needs first item 1,
    // and two pages reach 8 and first item 5.
    const step_s steps[] = {
        {{"End"}, 6, {"Item6", "Item7", "Item8", "Item9"}},
        {{"Home"}, 0, {"Item0", "Item1", "Item2", "Item3"}},
        {{"Down", "Down", "Down", "Down"}, 1, {"Item1", "Item2", "Item3", "Item4"}},
        {{"Up", "Up", "Up", "Up"}, 0, {"Item0", "Item1", "Item2", "Item3"}},
        {{"PgDn", "PgDn"}, 5, {"Item5", "Item6", "Item7", "Item8"}},
    };
    for (const step_s& s : steps) {
        SCOPED_TRACE(s.keys[0]);
        for (const std::string& name : s.keys)
            k.press(name);
        EXPECT_EQ(k.box().getdelta(), rsize_t(0, s.first)) << "the first visible item follows the bar";
        const cuiscreen_t screen = k.drawn();
        // A row is the mark column, five characters of text and four blanks, ten cells in all.
        for (xword_t y = 0; y < 4; ++y)
            EXPECT_EQ(cut(screen.text()[y], 0, 10), " " + s.rows[y] + "    ");
    }
    EXPECT_EQ(k.box().getlimit(), rsize_t(1 + 5 - 1, 9)) << "mark width and text less 1, items less 1";
}

TEST(CuiListBoxDrawing, MarksAndFocusMarks)
{
    // Radio marks in one column: the selected one holds character 7.
    {
        // The three states show the three looks beside the focus: selected, enabled and disabled.
        lbxdesk_s radio(listbox_t(rect_t(0, 0, 12, 3), makeitems({{"Ann", 3}, {"Bob", 1}, {"Cy", 0}}), 2), 4, 14);
        radio.box().setfocusitem(1);
        const cuiscreen_t s = radio.drawn();
        EXPECT_EQ(cut(s.text()[0], 0, 12), " (\u2022) Ann    ");
        EXPECT_EQ(cut(s.text()[1], 0, 12), " ( ) Bob    ");
        EXPECT_EQ(cut(s.text()[2], 0, 12), " ( ) Cy     ");
        // The colour covers the item's own cells and not the whole row: blank, mark, blank and Ann
        // are 1 + 3 + 1 + 3 = 8, and the remaining 4 are normal. Cy is one shorter, hence 7 below.
        EXPECT_EQ(s.attributes()[0].substr(0, 24), rep(attr(a_selected), 8) + rep(attr(a_normal), 4));
        EXPECT_EQ(s.attributes()[1].substr(0, 24), rep(attr(a_focused), 8) + rep(attr(a_normal), 4));
        EXPECT_EQ(s.attributes()[2].substr(0, 24), rep(attr(a_disabled), 7) + rep(attr(a_normal), 5));
    }

    // Focus marks on a display of style 1: after the text, or on the last
    // column when the text fills the row.
    lbxdesk_s marked(listbox_t(rect_t(0, 0, 10, 2), makeitems({{"Ann", 1}, {"Barbara-Long", 1}}), 0), 3, 12);
    // The style belongs to the display, not the box, and is set before the first drawing.
    marked.d.setstyle(1, true);
    cuiscreen_t s = marked.drawn();
    EXPECT_EQ(cut(s.text()[0], 0, 10), "\u00BBAnn\u00AB     ");
    // The mark column stays reserved without the focus, so nine of the twelve characters fit.
    EXPECT_EQ(cut(s.text()[1], 0, 10), " Barbara-L");
    marked.press("Down");
    s = marked.drawn();
    EXPECT_EQ(cut(s.text()[0], 0, 10), " Ann      ");
    // The closing mark takes the last cell from the text, which now shows eight characters. Short
    // texts lose nothing, as the first row before the key shows.
    EXPECT_EQ(cut(s.text()[1], 0, 10), "\u00BBBarbara-\u00AB");
    marked.box().setstate(vs_focused, false);
    s = marked.drawn();
    EXPECT_EQ(cut(s.text()[1], 0, 10), " Barbara-L") << "no marks while the box is not focused";
}

TEST(CuiListBoxDrawing, ThreeRowsOfEightItemsWithCheckMarks)
{
    // Items run down the columns, three to a column, so the eight fill columns of 3, 3 and 2. A
    // column is 10 cells wide: the blank, four cells for the check mark and its blank, and the
    // longest text of five. In 28 cells the third column shows 8 of its 10, which cuts Golf to
    // Gol.
    listbox_t box(rect_t(1, 1, 29, 4),
                  makeitems({{"Alpha", 3}, {"Be", 1}, {"Cee", 0}, {"Delta", 1}, {"Echo", 3}, {"Fox", 2}, {"Golf", 1},
                             {"Ho", 1}}),
                  listbox_t::ls_multisel | listbox_t::ls_multicol);
    // The focus is set before the box goes to the display and is carried over in the copy.
    box.setfocusitem(4);
    lbxdesk_s k(box, 6, 30);
    const cuiscreen_t s = k.drawn();
    // The fifth row is the horizontal scroll bar, which lies below the box's three rows, just
    // outside its bounds.
    const std::vector<std::string> text = {
        rep(".", 30),
        "." + std::string(" [X] Alpha") + " [ ] Delta" + " [ ] Gol" + ".",
        "." + std::string(" [ ] Be   ") + " [X] Echo " + " [ ] Ho " + ".",
        "." + std::string(" [ ] Cee  ") + " [X] Fox  " + rep(" ", 8) + ".",
        ".\u25C4\u25A0" + rep("\u2592", 25) + "\u25BA.",
        rep(".", 30),
    };
    EXPECT_EQ(s.text(), text);
    const std::string n = "17", f = "2F", d = "18", x = "1E", r = "07";
    // Two overlaps decide the colours: Echo is selected and focused and gets the focus colour, and
    // Fox is selected but disabled and gets the disabled colour.
    const std::vector<std::string> attrs = {
        rep(r, 30),
        r + rep(x, 10) + rep(n, 10) + rep(n, 8) + r,
        r + rep(n, 7) + rep(n, 3) + rep(f, 9) + rep(n, 1) + rep(n, 7) + rep(n, 1) + r,
        r + rep(d, 8) + rep(n, 2) + rep(d, 8) + rep(n, 10) + r,
        r + "05" + "05" + rep("04", 25) + "05" + r,
        rep(r, 30),
    };
    EXPECT_EQ(s.attributes(), attrs);

    // Right moves the focus to the third column and scrolls it to the left
    // edge.
    EXPECT_TRUE(k.press("Right"));
    // One column on is 4 + 3 = 7, the item Ho.
    EXPECT_EQ(k.notes, std::vector<std::string>{"15:7"});
    // The offset is in cells: two columns of 10 are scrolled away. The third column now starts at
    // the box's left edge and has room for the whole of Golf.
    EXPECT_EQ(k.box().getdelta(), rsize_t(20, 0));
    const cuiscreen_t t = k.drawn();
    EXPECT_EQ(t.text()[1], ". [ ] Golf" + rep(" ", 19) + ".");
    EXPECT_EQ(t.text()[2], ". [ ] Ho" + rep(" ", 21) + ".");
    EXPECT_EQ(t.text()[3], "." + rep(" ", 28) + ".");
    EXPECT_EQ(t.attributes()[2], r + rep(f, 7) + rep(n, 21) + r);

    // Presses find their items under the offset: the second row's first
    // cells now belong to the third column.
    k.notes.clear();
    EXPECT_TRUE(k.click(2, 2));
    EXPECT_EQ(k.notes, std::vector<std::string>{"16:7"});
    // Item 7 goes from 1 to 3, while item 1, which these cells showed before scrolling, stays at
    // 1.
    EXPECT_EQ(k.box().getitemstate(7), 3u);
    EXPECT_EQ(k.box().getitemstate(1), 1u);
    EXPECT_FALSE(k.click(12, 3)) << "no third item in the third column";
}

TEST(CuiListBoxInDialog, TabThenKeysMarkAnItemWhileTheDialogRuns)
{
    cuidesk_t k(25, 80);
    k.d.setcmdset(cmdset_t(0, 63, true));
    // The order of adding matters: the dialog comes first because the others are placed in it, and
    // the list follows the text box, which makes it the next stop for Tab.
    const pos_t dlg = k.d.addtopmost(held(dialog_t(rect_t(10, 5, 60, 19), text("Order"), 0)), k.root);
    const pos_t name = k.d.addtopmost(held(textbox_t(rect_t(13, 2, 45, 3), text(""))), dlg);
    const pos_t list = k.d.addtopmost(
        held(listbox_t(rect_t(13, 4, 33, 9),
                       makeitems({{"North", 1}, {"East", 1}, {"South", 1}, {"West", 1}, {"Middle", 1}}),
                       listbox_t::ls_select)),
        dlg);
    k.d.addtopmost(held(button_t(rect_t(14, 11, 24, 13), cmdtext_t(text("OK"), 0, 30), 0)), dlg);
    // The text box gets the focus so that Tab has somewhere to leave from.
    k.d.select(name);
    // The keys wait in the queue until the dialog runs and are then taken in order: Tab enters the
    // list, two Downs move from item 0 to 2, and Space marks it.
    for (const char* step : {"Tab", "Down", "Down", "Space"})
        k.post(key(step));
    eventinfo_t ev = k.info(k.root);
    // This is the number that the OK button carries. It is queued after the keys, so the dialog
    // handles all of them before it ends; without it, the modal run would go on waiting for input.
    k.post(view_t::makeevent(ev, 30, act_command, 0, pos_t()));
    EXPECT_EQ(k.d.showmodal(dlg), 4u);
    // The list is looked up in the display after the run, because the box built above was only the
    // source of the copy.
    const listbox_t& b = static_cast<const listbox_t&>(k.d.viewat(list));
    EXPECT_EQ(b.getfocusitem(), 2u);
    EXPECT_EQ(states(b), (std::vector<xword_t>{1, 1, 3, 1, 1})) << "the third item marked";
}

TEST(CuiListBoxEdges, NoRowsAndItemsShrunkUnderTheFocus)
{
    for (const xword_t style : {xword_t(0), xword_t(listbox_t::ls_multicol), xword_t(listbox_t::ls_multicol | 2)}) {
        SCOPED_TRACE(style);
        // The display keeps a view at its minimum size: the bounds are
        // changed under it.
        lbxdesk_s k(listbox_t(rect_t(1, 1, 11, 3), numbered(3), style), 4, 14);
        // Top and bottom are both 1, so the box has a width but no row to show an item in.
        k.box().setbounds(rect_t(1, 1, 11, 1));
        // The mark is set by hand so that the next drawing works out the limits for the new
        // bounds.
        k.box().setstyle(listbox_t::ls_recalc, true);
        // The focus is still there, so the keys below are refused for want of rows and not for
        // want of focus.
        ASSERT_TRUE(k.box().isfocused());
        for (const char* name : {"Down", "End", "Right", "Space"})
            EXPECT_FALSE(k.press(name)) << name;
        EXPECT_FALSE(k.click(1, 1));
        k.drawn();
        EXPECT_FALSE(k.box().hasstyle(listbox_t::ls_recalc)) << "drawn, its limits recalculated";
        // Without rows there are no columns to count, so both limits are 0 with several columns.
        // One column still gives 1 + 5 - 1 = 5 across and 3 - 1 = 2 down.
        EXPECT_EQ(k.box().getlimit(), style & listbox_t::ls_multicol ? rsize_t(0, 0) : rsize_t(5, 2));
        EXPECT_EQ(k.box().getfocusitem(), 0u);
        EXPECT_TRUE(k.notes.empty());
    }

    enum { e = listbox_t::is_enabled, s = listbox_t::is_selected };
    struct case_s {
        const char* name;
        xword_t style;
        std::string key;
        xword_t focus;
        std::vector<xword_t> after;
        std::vector<std::string> notes;
    };
    // The focus is at 5 when the items shrink to three. It is first brought back to the last item,
    // 2, and then the key acts from there: Down wraps to 0, Up goes to 1, Space presses 2.
    const case_s cases[] = {
        {"Space presses the last item", 2, "Space", 2, {e, e, e | s}, {"16:2"}},
        {"Down goes on from the last item", 2, "Down", 0, {e, e, e}, {"15:0"}},
        {"Space over several columns", 8 | 2, "Space", 2, {e, e, e | s}, {"16:2"}},
        {"Up over several columns", 8, "Up", 1, {e, e, e}, {"15:1"}},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        lbxdesk_s k(listbox_t(rect_t(0, 0, 12, 3), numbered(6), c.style), 5, 30);
        k.press("End");
        k.notes.clear();
        // Unlike setitems, updateitems does not put the focus on the first item. If it did, Down
        // would end on 1 and Up on 2.
        k.box().updateitems(numbered(3));
        EXPECT_TRUE(k.press(c.key));
        EXPECT_EQ(k.box().getfocusitem(), c.focus);
        EXPECT_EQ(states(k.box()), c.after);
        EXPECT_EQ(k.notes, c.notes);
    }

    // A redraw alone after the items shrank: the rows past the items are
    // blank cells of the box.
    lbxdesk_s k(listbox_t(rect_t(0, 0, 12, 3), numbered(6), 0), 5, 30);
    k.press("End");
    // End had scrolled the view to first item 5 - 2 = 3, and with two items left none of the
    // visible rows has one. Drawing brings the focus index back to 1 by itself.
    k.box().updateitems(numbered(2));
    const cuiscreen_t screen = k.drawn();
    EXPECT_EQ(k.box().getfocusitem(), 1u);
    for (xword_t y = 0; y < 3; ++y) {
        // Blanks and not the root's dots: a box that has items fills its rows even where no item
        // falls, unlike the empty box above.
        EXPECT_EQ(cut(screen.text()[y], 0, 12), rep(" ", 12));
        EXPECT_EQ(screen.attributes()[y].substr(0, 24), rep(attr(a_normal), 12));
    }
    // Moving the focus scrolls the view back to the top, so the remaining items show again.
    EXPECT_TRUE(k.press("Home"));
    EXPECT_EQ(cut(k.drawn().text()[1], 0, 6), " Item1");
}

} // namespace brm
