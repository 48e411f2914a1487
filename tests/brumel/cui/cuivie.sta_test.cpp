// Tests of status bars: the layout of items as captured screens, finding
// items by mouse and key, the hint while an item is held, the help
// context command and the construction from a list.
#include "brumel/cui/cuivie.sta.h"

#include "support/cuidesk.h"

#include <gtest/gtest.h>

namespace brm {

namespace {

// posted() skips commands below help, so a new test command has to be numbered 40 or higher to be
// seen. The textless item's 42 keeps to this.
constexpr xword_t f1 = 0x3B, f2 = 0x3C, help = 40, save = 41;

// The tildes in t mark the hot letters and take no column on the bar. An item without a hint gets
// the empty string.
cmditem_t cmditem(const char* t, xword_t scan, xword_t cmd, const char* hint = "")
{
    return cmditem_t(cmdtext_t(text(t), scan, cmd), text(hint));
}

// " F1 Help  F2 Save " from column 0: both items 7 wide once the markers go.
statusbar_t twoitems(const rect_t& r)
{
    // Starts from an empty list, so the items come solely from the two ways of adding them below.
    statusbar_t bar(r, dlist_t());
    bar += cmditem("~F1~ Help", f1, help, "Get help");
    // The item without text stands between the two visible ones and takes no column: Save still
    // begins at column 9. It merely binds the key 0x3D to command 42, yet it counts as an item,
    // which the count of 3 in the last test relies on.
    bar.append(cmditem("", 0x3D, 42)).append(cmditem("~F2~ Save", f2, save));
    return bar;
}

// The queued command, 0 when none.
xword_t posted(cuidesk_t& k)
{
    // Fetches until a command of the tests turns up, dropping whatever comes before it, so a
    // second call continues behind the first command found.
    cinevent_t e;
    while (k.d.fetch(e))
        if (e.getkind() == cin_action && e.getwhat() == act_command && e.getdetail().words[0] >= help)
            return e.getdetail().words[0];
    return 0;
}

} // namespace

TEST(CuiStatusBar, Layout)
{
    // The attribute strings hold two hex digits a cell. In the first case column 0 is 02, columns
    // 1 and 2 (F1) are 04, columns 3 to 9 are 02, columns 10 and 11 (F2) are 04, and columns 12 to
    // 39 are 02: 40 cells. With Save disabled, colour 03 starts at its leading blank in column 9
    // and ends at column 17. F2 Save fills columns 10 to 16, so a width of 17 still holds it
    // without its trailing blank, while at 16 the whole item is left out rather than cut.
    struct {
        const char* why;
        xint_t width;
        bool saveon;
        bool empty;
        std::string text;
        std::string attrs;
    } cases[] = {
        {"two items take 0 to 8 and 9 to 17", 40, true, false, " F1 Help  F2 Save " + std::string(22, ' '),
         "02" + rep("04", 2) + rep("02", 7) + rep("04", 2) + rep("02", 28)},
        {"a disabled item in its own colour, hot letters as ever", 40, false, false,
         " F1 Help  F2 Save " + std::string(22, ' '),
         "02" + rep("04", 2) + rep("02", 6) + "03" + rep("04", 2) + rep("03", 6) + rep("02", 22)},
        {"an item ending in the last column is drawn", 17, false, false, " F1 Help  F2 Save",
         "02" + rep("04", 2) + rep("02", 6) + "03" + rep("04", 2) + rep("03", 5)},
        {"one ending beyond is not", 16, false, false, " F1 Help" + std::string(8, ' '),
         "02" + rep("04", 2) + rep("02", 13)},
        {"an empty bar is one row of colour 1", 40, true, true, std::string(40, ' '), rep("02", 40)},
    };
    for (const auto& c : cases) {
        cuidesk_t k(4, 40);
        // Whether an item shows as disabled follows from the display's enabled commands, so these
        // are set before the bar is added and drawn.
        k.d.enablecmd(help);
        if (c.saveon)
            k.d.enablecmd(save);
        const rect_t r(0, 3, c.width, 4);
        const pos_t b = k.d.addtopmost(held(c.empty ? statusbar_t(r, dlist_t()) : twoitems(r)), k.root);
        k.d.drawview(b);
        // The bar lies on the last of the four rows.
        const std::string row = k.screen().text()[3];
        // A bar of 16 or 17 columns leaves the rest of the row to the root, so just the part under
        // the bar is compared.
        EXPECT_EQ(row.substr(0, c.text.size()), c.text) << c.why;
        EXPECT_EQ(k.screen().attributes()[3].substr(0, c.attrs.size()), c.attrs) << c.why;
        if (c.empty) {
            EXPECT_FALSE(k.deliver(b, mouseevent(0, 3, mf_pressed))) << c.why << ": no press taken";
        }
    }
}

TEST(CuiStatusBar, PressesAndKeys)
{
    // Save covers columns 9 to 17, hence the press that misses is at column 18. The command
    // belongs to the item under the pointer at the release, not to the one first pressed: from
    // column 2 to column 12 posts save, from column 2 to column 30 posts nothing, though the press
    // itself was taken.
    struct {
        const char* why;
        std::vector<cinevent_t> events;  // the first is delivered, the rest queued
        bool handled;
        xword_t cmd;
    } cases[] = {
        {"a press at column 8 is the first item's", {mouseevent(8, 3, mf_pressed), mouseevent(8, 3, mf_released, 0)},
         true, help},
        {"at column 9 the second's", {mouseevent(9, 3, mf_pressed), mouseevent(9, 3, mf_released, 0)}, true, save},
        {"past the items nothing", {mouseevent(18, 3, mf_pressed)}, false, 0},
        {"moving to another item and releasing there",
         {mouseevent(2, 3, mf_pressed), mouseevent(12, 3, mf_dragged), mouseevent(12, 3, mf_released, 0)}, true, save},
        {"a release off the items posts nothing",
         {mouseevent(2, 3, mf_pressed), mouseevent(30, 3, mf_dragged), mouseevent(30, 3, mf_released, 0)}, true, 0},
        {"an item's key", {keydown(f1)}, true, help},
        {"a disabled item's key is not taken", {keydown(f2)}, false, 0},
        {"a key bound by an item without text", {keydown(0x3D)}, true, 42},
    };
    for (const auto& c : cases) {
        cuidesk_t k(4, 40);
        k.d.enablecmd(help);
        k.d.enablecmd(42);
        // The key cases run with save disabled; this is what makes F2 the key of a disabled item.
        if (c.events[0].getkind() == cin_mouse)
            k.d.enablecmd(save);
        const pos_t b = k.d.addtopmost(held(twoitems(rect_t(0, 3, 40, 4))), k.root);
        // The rest has to be queued before the delivery, because the bar reads the drag and the
        // release itself while it handles the press.
        for (size_t i = 1; i < c.events.size(); ++i)
            k.post(c.events[i]);
        // An event posted at the head of input that nothing was read from
        // yet is lost; reading once first is what a running loop has done.
        cinevent_t first;
        // With further events queued this fetch would take the release away from the bar, so it is
        // limited to the cases of a single event, where the queue is empty.
        if (c.events.size() == 1) {
            EXPECT_FALSE(k.d.fetch(first));
        }
        EXPECT_EQ(k.deliver(b, c.events[0]), c.handled) << c.why;
        EXPECT_EQ(posted(k), c.cmd) << c.why;
        // The pressed item must be forgotten however the press ended, also after a release off the
        // items.
        EXPECT_TRUE(static_cast<statusbar_t&>(k.d.viewat(b)).getpressed().isnil()) << c.why;
    }
}

TEST(CuiStatusBar, HintWhileHeld)
{
    struct {
        const char* why;
        xint_t height;
        // The items end at column 17, the separator stands on column 18 and the hint starts at
        // column 20: 20 + 8 + 12 blanks make the 40 columns.
        std::vector<std::string> held;  // rows 2 and 3 of the screen while the first item is held
    } cases[] = {
        {"a one-row bar shows it after its items", 1,
         {std::string(40, '.'), " F1 Help  F2 Save \u2502 Get help" + std::string(12, ' ')}},
        {"a taller one on its second row", 2,
         {" F1 Help  F2 Save " + std::string(22, ' '), "Get help" + std::string(32, ' ')}},
    };
    for (const auto& c : cases) {
        cuidesk_t k(4, 40);
        k.d.enablecmd(help);
        k.d.enablecmd(save);
        // Fills the screen with the root's dots, which the one-row case expects untouched on row
        // 2.
        k.d.drawview(k.root);
        const pos_t b = k.d.addtopmost(held(twoitems(rect_t(0, 4 - c.height, 40, 4))), k.root);
        // While the button is held the display idles: look at the screen,
        // then move to the second item, look again and let go.
        std::vector<std::vector<std::string>> seen;
        std::vector<std::string> attrs;
        // One event is posted for each idle call, after the screen is captured. So the first
        // capture shows the first item held, the second shows the state after the drag to column
        // 12, and then the release ends the loop.
        k.at(k.root).hook = [&](eventinfo_t&, const std::string& what) {
            if (what != "idle")
                return;
            const cuiscreen_t s = k.screen();
            seen.push_back({s.text()[2], s.text()[3]});
            // The first row of the bar, where the items are: row 3 for a height of 1, row 2 for a
            // height of 2.
            attrs.push_back(s.attributes()[4 - c.height]);
            const xint_t y = 4 - c.height;
            k.post(seen.size() == 1 ? mouseevent(12, y, mf_dragged) : mouseevent(12, y, mf_released, 0));
        };
        EXPECT_TRUE(k.deliver(b, mouseevent(2, 4 - c.height, mf_pressed))) << c.why;
        // The hook must go before posted() fetches again: an idle call would post another release
        // and add to the captures.
        k.at(k.root).hook = nullptr;
        // Stops the case here when the count differs, since both captures are indexed below.
        ASSERT_EQ(seen.size(), 2u) << c.why;
        EXPECT_EQ(seen[0], c.held) << c.why;
        // 36 digits are 18 cells, the columns 0 to 17 of both items; separator and hint are left
        // out.
        EXPECT_EQ(attrs[0].substr(0, 36), "05" + rep("07", 2) + rep("05", 6) + "02" + rep("04", 2) + rep("02", 6))
            << c.why << ": the held item in the pressed colours";
        EXPECT_EQ(attrs[1].substr(0, 36), "02" + rep("04", 2) + rep("02", 6) + "05" + rep("07", 2) + rep("05", 6))
            << c.why << ": the highlight moved";
        // On a one-row bar columns 18 and 19 are blank again, where the separator stood. On the
        // taller bar row 3 is the hint row.
        EXPECT_EQ(k.screen().text()[3].substr(0, 20), c.height == 1 ? " F1 Help  F2 Save   " : std::string(20, ' '))
            << c.why << ": nothing after the release";
        EXPECT_EQ(posted(k), save) << c.why;
    }
}

TEST(CuiStatusBar, HelpContextAndConstruction)
{
    cuidesk_t k(4, 40);
    k.d.enablecmd(cmd_helpctx);
    const pos_t b = k.d.addtopmost(held(twoitems(rect_t(0, 3, 40, 4))), k.root);
    eventinfo_t ev = k.info(k.root);
    // Taken after the bar was added, so whatever output that caused is not counted.
    const size_t before = k.fake.device.output.size();
    // The bar starts with context 0, so asking for 0 is handled without a change and nothing is
    // sent to the device.
    EXPECT_TRUE(k.deliver(b, view_t::makeevent(ev, cmd_helpctx, act_command, 0, b))) << "the current context";
    EXPECT_EQ(k.fake.device.output.size(), before) << "draws nothing";
    EXPECT_TRUE(k.deliver(b, view_t::makeevent(ev, cmd_helpctx, act_command, 5, b)));
    EXPECT_EQ(k.d.viewat(b).gethelpctx(), 5u);
    EXPECT_GT(k.fake.device.output.size(), before) << "another context redraws";

    const dlist_t words(tid_xword, 1, 25, false);
    // A list is accepted for its element type: words in place of items make the constructor throw.
    EXPECT_EQ(codeof([&] { statusbar_t bar(rect_t(0, 0, 10, 1), words); }), err::mismatch) << "a list of words";
    // The items come from the other bar, the rectangle from the first argument.
    const statusbar_t copy(rect_t(1, 1, 20, 2), twoitems(rect_t(0, 0, 40, 1)));
    EXPECT_EQ(copy.getitems().getcount(), 3u);
    EXPECT_EQ(copy.getbounds(), rect_t(1, 1, 20, 2));
    // Even a bar compared with itself gives no result, so equality of bars has to be tested
    // through their items and bounds.
    EXPECT_TRUE(statusbar_t::compare(copy, copy).nd()) << "status bars compare as not determined";
}

} // namespace brm
