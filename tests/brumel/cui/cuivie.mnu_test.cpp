// Tests of menus: navigation and choice in bars and boxes run modally (the
// command each script of keys and presses ends with), accelerators seen
// through the open boxes, presses handed back to the menu behind, the box
// geometry, the bar and box as exact screens, the lists and the rows.
#include "brumel/cui/cuivie.dlg.h"
#include "brumel/cui/cuivie.mnu.h"

#include "support/cuidesk.h"
#include "support/plaintext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brm {

namespace {

// An action event that closes whatever menu fetches it, so that a script
// that went wrong ends instead of waiting for ever.
constexpr xword_t guardcode = 3;
// A run whose script works leaves exactly this many events behind, since the menus took the script
// and nothing more. Fewer left over means a menu was still waiting when the script ran out. More
// means it closed too early or handed an event back. The test bar opens at most three menus at
// once (bar, box, inner box), so four guards can end each of them.
constexpr int guards = 4;

cinevent_t key(xword_t scan) { return keydown(scan); }
cinevent_t alt(xword_t scan, char ch) { return keyevent(scan, mod_lalt, kf_down, xword_t(ch)); }
cinevent_t press(xint_t x, xint_t y) { return mouseevent(x, y, mf_pressed); }

// Puts the modifier in the upper 32 bits and the scan code in the lower ones, the form in which an
// item holds its key. The cast comes before the shift, so that the modifier is moved within the
// wide type.
constexpr ucard_t altsym(xword_t scan) { return (ucard_t(mod_lalt) << 32) | scan; }

// A plain item: text (with "~" hot letters), command, key.
menuitem_t item(const char* t, xword_t cmd, ucard_t keysym = 0)
{
    // The second argument 0 means no accelerator text, so a key given here belongs to the item's
    // own text and nothing is shown for it on the right.
    return menuitem_t(cmditem_t(cmdtext_t(text(t), keysym, cmd), 0));
}

// A separator: no text, command 0.
menuitem_t separator() { return item("", 0); }

// An item with an accelerator.
menuitem_t accel(const char* t, xword_t cmd, const char* a, ucard_t keysym)
{
    // Here the key goes with the accelerator's text and the item's own text gets key 0. Both texts
    // carry the same command, so choosing the item and pressing its accelerator end alike.
    return menuitem_t(cmditem_t(cmdtext_t(text(t), 0, cmd), cmdtext_t(text(a), keysym, cmd)));
}

// A desk whose root hosts the menus, every command of 0 to 63 enabled.
struct menudesk_t : cuidesk_t {
    menudesk_t() : cuidesk_t(25, 80)
    {
        d.enablecmds(cmdset_t(0, 63, true));
        cinevent_t e;
        // Takes the display's first read out of the way while the queue is still empty, so that
        // later fetches see only what a test has posted.
        EXPECT_FALSE(d.fetch(e)) << "the display reads once";
    }

    // Runs the menu modally over a script of events; answers its command.
    // left: the events the menus did not take, guards included.
    xword_t run(const view_t& menu, const std::vector<cinevent_t>& script, int& left)
    {
        // The whole script is queued before the menu starts, because showmodal returns only once
        // the menu has closed and nothing could be posted in between. The guards go in last, so
        // they are reached only when the script did not close the menu.
        for (const cinevent_t& e : script)
            post(e);
        eventinfo_t ev = info(root);
        for (int i = 0; i < guards; ++i)
            post(view_t::makeevent(ev, guardcode, act_command, 0, root));
        // The result is kept before the queue is drained. The drain then counts what the modal
        // loop left, which also empties the queue for the desk's next use.
        const xword_t result = d.showmodal(held(menu), root);
        left = 0;
        for (cinevent_t e; d.fetch(e);)
            ++left;
        return result;
    }
};

// The box's menu: a leading and a trailing separator, a separator among
// the items, a disabled item (50) and an item keyed Alt+B.
menulist_t boxmenu()
{
    // By index: separator 0, Alpha 1, Beta 2, separator 3, Gamma 4, Disabled 5, separator 6. Home
    // must therefore land on 1 and End on 5, and a step down from Beta goes from 2 to 4.
    return menulist_t() + separator() + item("~A~lpha", 40) + item("~B~eta", 41, altsym(0x30)) + separator() +
           item("~G~amma", 42) + item("~D~isabled", 50) + separator();
}

} // namespace

// A disabled item can be highlighted but not chosen. End lands on Disabled (50), which is why one
// Up from there gives Gamma (42), and why Up twice from Alpha wraps to Disabled first and then
// reaches Gamma. In the Enter case the Esc proves that the box stayed open: had Enter closed it,
// the Esc would be left over and the count would be 5 instead of 4.
TEST(CuiMenuKeys, BoxNavigationAndChoice)
{
    struct {
        const char* why;
        std::vector<cinevent_t> keys;
        xword_t cmd;
        int left; // events not taken: the guards, and what a closing press hands back
    } cases[] = {
        {"Home skips the leading separator", {key(k_home), key(k_enter)}, 40, guards},
        {"End skips the trailing separator", {key(k_end), key(k_up), key(k_enter)}, 42, guards},
        {"Down skips a separator between items", {key(k_home), key(k_down), key(k_down), key(k_enter)}, 42, guards},
        {"Up from the first wraps to the last", {key(k_home), key(k_up), key(k_up), key(k_enter)}, 42, guards},
        {"Down from the last wraps to the first", {key(k_end), key(k_down), key(k_enter)}, 40, guards},
        {"Enter on a disabled item chooses nothing", {key(k_end), key(k_enter), key(k_esc)}, 0, guards},
        {"an item's key chooses it", {alt(0x30, 'b')}, 41, guards},
        {"Esc closes without a command", {key(k_esc)}, 0, guards},
        {"Left closes a box", {key(k_left)}, 0, guards},
        {"Right on an item without a sub-menu closes", {key(k_home), key(k_right)}, 0, guards},
    };
    // Each case gets a desk of its own, so neither queued events nor a highlight carry over from
    // one script to the next.
    for (const auto& c : cases) {
        menudesk_t k;
        k.d.disablecmd(50);
        int left = -1;
        // The empty position at the end says that no other menu opened this box, so it runs alone,
        // and closing it ends the modal run.
        const menubox_t box(rect_t(10, 5, 80, 25), boxmenu(), '~', pos_t());
        EXPECT_EQ(k.run(box, c.keys, left), c.cmd) << c.why;
        EXPECT_EQ(left, c.left) << c.why;
    }
}

// With a single item that can be chosen, each move has to pass over both separators and come back
// to where it started. A search that stopped at a separator would make Enter return something
// other than 44, and one that never found an item would not end.
TEST(CuiMenuKeys, SeparatorsOnlyKeepTheItem)
{
    menudesk_t k;
    const menulist_t menu = menulist_t() + separator() + item("~O~nly", 44) + separator();
    int left = -1;
    const menubox_t box(rect_t(0, 0, 80, 25), menu, '~', pos_t());
    EXPECT_EQ(k.run(box, {key(k_home), key(k_down), key(k_down), key(k_up), key(k_enter)}, left), 44u);
    EXPECT_EQ(left, guards);
}

// A bar of File (Open 40, More with Deep 41 under Alt+D), Edit (Cut 42
// under Alt+C) and Quit 43 without a sub-menu.
menubar_t testbar()
{
    // Adding an item to an item puts it into the left one's sub-menu, while adding to a list
    // appends to the list. More is therefore built on its own line: written as one chain with
    // File, Deep would land in File's box beside Open instead of one level deeper.
    const menuitem_t more = item("~M~ore", 45) + accel("~D~eep", 41, "Alt+D", altsym(0x20));
    const menuitem_t file = item("~F~ile", 46, altsym(0x21)) + item("~O~pen", 40) + more;
    const menuitem_t edit = item("~E~dit", 47, altsym(0x12)) + accel("~C~ut", 42, "Alt+C", altsym(0x2E));
    return menubar_t(rect_t(0, 0, 80, 1), menulist_t() + file + edit + item("~Q~uit", 43));
}

// The bar starts on File and a box on its first item, so Down and Enter give Open (40). Left in
// the box returns to the bar with File still current, and two Rights then reach Quit (43). Alt+D
// is found from File's box although More was never opened, as the search goes down into sub-menus.
// Alt+C lies in Edit's menu, beside the open one, so it does nothing, and the two Escs then close
// the box and the bar with command 0.
TEST(CuiMenuBar, KeysThroughTheChain)
{
    struct {
        const char* why;
        std::vector<cinevent_t> keys;
        xword_t cmd;
        int left;
    } cases[] = {
        {"Up on a bar does nothing", {key(k_right), key(k_right), key(k_up), key(k_enter)}, 43, guards},
        {"Left wraps to the last bar item", {key(k_left), key(k_enter)}, 43, guards},
        {"Down opens the box; Enter chooses in it", {key(k_down), key(k_enter)}, 40, guards},
        {"Left closes the box and the bar keeps running",
         {key(k_down), key(k_left), key(k_right), key(k_right), key(k_enter)},
         43,
         guards},
        {"Right opens a sub-menu of a box", {key(k_down), key(k_down), key(k_right), key(k_enter)}, 41, guards},
        {"Esc in the inner box returns to the outer one",
         {key(k_down), key(k_down), key(k_right), key(k_esc), key(k_up), key(k_enter)},
         40,
         guards},
        {"a hot letter opens its bar item", {alt(0x12, 'e'), key(k_enter)}, 42, guards},
        {"an accelerator of a box below the open one", {key(k_down), alt(0x20, 'd')}, 41, guards},
        {"an accelerator of the open inner box", {key(k_down), key(k_down), key(k_right), alt(0x20, 'd')}, 41, guards},
        {"not an accelerator of another bar menu", {key(k_down), alt(0x2E, 'c'), key(k_esc), key(k_esc)}, 0, guards},
        {"Down on an item without a sub-menu closes the bar", {key(k_left), key(k_down)}, 0, guards},
    };
    for (const auto& c : cases) {
        menudesk_t k;
        int left = -1;
        EXPECT_EQ(k.run(testbar(), c.keys, left), c.cmd) << c.why;
        EXPECT_EQ(left, c.left) << c.why;
    }
}

// Here the bar is a view of the desk and is not run modally by the test. It has to react to a
// delivered event by itself, and its command arrives as an action event in the queue instead of as
// a return value. Each item takes its text plus one blank on either side, so File covers columns 0
// to 5, Edit 6 to 11 and Quit 12 to 17: a press at column 8 is on Edit, one at 40 is past them
// all.
TEST(CuiMenuBar, IdleBarPostsToItsOwner)
{
    struct {
        const char* why;
        std::vector<cinevent_t> script; // the first is delivered, the rest fetched
        bool handled;
        xword_t posted; // 0: nothing is posted
    } cases[] = {
        {"an accelerator without opening anything", {alt(0x2E, 'c')}, true, 42},
        {"a hot letter runs the bar", {alt(0x21, 'f'), key(k_enter)}, true, 40},
        {"a press on a bar item opens it", {press(8, 0), key(k_enter)}, true, 42},
        {"a press past the items", {press(40, 0)}, false, 0},
        {"a key of nothing", {alt(0x1E, 'a')}, false, 0},
    };
    for (const auto& c : cases) {
        menudesk_t k;
        const pos_t bar = k.add(testbar());
        // The later events are queued before the first is delivered, because a bar that opens
        // fetches them while deliver is still running.
        for (std::size_t i = 1; i < c.script.size(); ++i)
            k.post(c.script[i]);
        EXPECT_EQ(k.deliver(bar, c.script[0]), c.handled) << c.why;
        // The commands addressed to the bar's owner.
        std::vector<xword_t> commands;
        // Empties the queue and keeps only the actions addressed to the root. The comparison below
        // is with the whole list, so a command posted twice fails just as a missing one does.
        for (cinevent_t e; k.d.fetch(e);)
            if (e.getkind() == cin_action && e.getsink() == k.root.getascard())
                commands.push_back(e.getdetail().words[0]);
        EXPECT_EQ(commands, c.posted ? std::vector<xword_t>{c.posted} : std::vector<xword_t>{}) << c.why;
        // The current item must be nil both when the bar never opened and after it has run, or the
        // bar would go on showing a highlight while idle.
        EXPECT_TRUE(static_cast<const menubar_t&>(k.d.viewat(bar)).getitem().isnil()) << c.why << ": no highlight";
    }
}

// A press that belongs to no open menu is handed back by the box and then by the bar, each closing
// as it does so, and one event more than the guards remains. A press on Edit also closes File's
// box, but the bar takes it and opens Edit, so nothing is left. The cases ending in two Escs show
// that box and bar were both still open: each Esc closes one of them.
TEST(CuiMenuMouse, PressesInAndOutOfTheMenus)
{
    // The box of Open (40) and More lies at (-1, 1): its items on rows 2
    // and 3 from column 1.
    struct {
        const char* why;
        std::vector<cinevent_t> script;
        xword_t disabled; // a command switched off, 0 for none
        xword_t cmd;
        int left;
    } cases[] = {
        {"a press on a box item chooses it", {key(k_down), press(3, 2)}, 0, 40, guards},
        {"a press outside closes the box, then the bar, and stays queued", {key(k_down), press(60, 20)}, 0, 0,
         guards + 1},
        {"a press on another bar item closes the box and opens that one", {key(k_down), press(8, 0), key(k_enter)},
         0, 42, guards},
        {"a press on a disabled item chooses nothing", {key(k_down), press(3, 2), key(k_esc), key(k_esc)}, 40, 0,
         guards},
        {"a press on the bar item of the open box stays in the box, with no item",
         {key(k_down), press(2, 0), key(k_enter), key(k_esc), key(k_esc)}, 0, 0, guards},
    };
    for (const auto& c : cases) {
        menudesk_t k;
        // The desk enables all the commands from 0 to 63 when it is built, so the one under test
        // is switched off afterwards.
        if (c.disabled != 0)
            k.d.disablecmd(c.disabled);
        int left = -1;
        EXPECT_EQ(k.run(testbar(), c.script, left), c.cmd) << c.why;
        EXPECT_EQ(left, c.left) << c.why;
    }
}

namespace {

// Opens a box's helpers on the chain of open menus to the tests; a copy of
// a box in the display answers for it, given its position.
struct chainprobe_t : menubox_t {
    // The using declarations make the inherited helpers public here. The copy keeps the box's link
    // to the menu that opened it, while its place in the display comes from the event info passed
    // to each call.
    explicit chainprobe_t(const menubox_t& box) : menubox_t(box) {}
    using menuview_t::geteldermenu;
    using menuview_t::getelderpos;
    using menuview_t::gettopmenu;
    using menuview_t::haselder;
    using menuview_t::hasparent;
    using menuview_t::mouseinelder;
    using menuview_t::mouseinmenus;
};

} // namespace

// Builds by hand the chain that opening menus would make, bar, outer box, inner box, without
// running any of them. All three are children of the root and are linked only by the position
// given as each box's last argument. That is why the inner box has an elder but no parent menu.
TEST(CuiMenuChain, EldersAndTheMouse)
{
    menudesk_t k;
    const pos_t bar = k.add(testbar());
    const menubox_t outer(rect_t(-1, 1, 80, 25), menulist_t() + item("~O~pen", 40) + item("~M~ore", 45), '~', bar);
    const pos_t outerpos = k.add(outer);
    const menubox_t inner(rect_t(20, 3, 80, 25), menulist_t() + item("~D~eep", 41), '~', outerpos);
    const pos_t innerpos = k.add(inner);
    chainprobe_t probe(inner);
    cinevent_t e = press(60, 20);
    // The info points to the event e itself, so assigning a new press to e in the loop below moves
    // the mouse for the same ev.
    eventinfo_t ev{innerpos, &k.result, &k.d, &e};
    EXPECT_TRUE(probe.haselder(ev));
    EXPECT_FALSE(probe.hasparent(ev)) << "the root is no menu";
    EXPECT_EQ(probe.geteldermenu(ev, false).getsubt(), tid_menubox);
    EXPECT_EQ(probe.gettopmenu(ev, false).getsubt(), tid_menubar) << "up through the outer box";
    EXPECT_EQ(chainprobe_t::getelderpos(ev, innerpos), outerpos);
    EXPECT_TRUE(chainprobe_t::getelderpos(ev, bar).isnil()) << "a bar nobody opened";
    struct {
        xint_t x, y;
        bool inmenus;
    } points[] = {{60, 20, false}, {5, 0, true}, {3, 2, true}, {25, 4, false}};
    // The four points lie outside all menus, on the bar, in the outer box and in the inner box.
    // Only the bar and the outer box count for mouseinmenus. mouseinelder stays false even at (3,
    // 2), inside the outer box.
    for (const auto& p : points) {
        e = press(p.x, p.y);
        EXPECT_EQ(probe.mouseinmenus(ev), p.inmenus) << p.x << "," << p.y << ": the inner box itself is not asked";
        EXPECT_FALSE(probe.mouseinelder(ev)) << "its elder is a box";
    }
    chainprobe_t top(menubox_t(rect_t(0, 5, 80, 25), menulist_t() + item("x", 1), '~', pos_t()));
    // The info names the outer box's place, which does have an elder, yet the answer is no: the
    // link is taken from the object asked, not from the view at that position.
    eventinfo_t at{outerpos, &k.result, &k.d, &e};
    EXPECT_FALSE(top.haselder(at));
    EXPECT_TRUE(top.geteldermenu(at, true).isnil());
    EXPECT_THROW(top.geteldermenu(at, false), error_t) << "none, and nil refused";
}

// The width is that of the widest item plus 6 cells for margins, lines and blanks, and at least
// 10. The marks of the hot letter do not count. Exit with Alt+X gives 4 + 2 + 5 + 6 = 17, and More
// with its arrow 4 + 3 + 6 = 13. The height is one row for each item or separator plus two lines.
// A box that does not fit is moved left or up at its full size, even to a negative column: 10 wide
// with right edge 5 starts at -5.
TEST(CuiMenuBox, Geometry)
{
    const menuitem_t more = item("More", 45) + item("x", 46);
    struct {
        const char* why;
        menulist_t menu;
        rect_t bounds, box;
    } cases[] = {
        {"at least 10 wide", menulist_t() + item("~A~b", 40), rect_t(5, 5, 80, 25), rect_t(5, 5, 15, 8)},
        {"an accelerator widens it", menulist_t() + accel("E~x~it", 41, "Alt+X", 0), rect_t(0, 1, 80, 25),
         rect_t(0, 1, 17, 4)},
        {"a sub-menu arrow widens it", menulist_t() + more + separator(), rect_t(0, 1, 80, 25), rect_t(0, 1, 13, 5)},
        {"moved left to fit", menulist_t() + item("Long item text", 40), rect_t(70, 20, 80, 25),
         rect_t(60, 20, 80, 23)},
        {"moved up to fit", menulist_t() + item("a", 1) + item("b", 2) + item("c", 3), rect_t(0, 22, 80, 25),
         rect_t(0, 20, 10, 25)},
        {"past the left edge", menulist_t() + item("a", 1), rect_t(-1, 1, 5, 25), rect_t(-5, 1, 5, 4)},
    };
    for (const auto& c : cases) {
        // The list's computation and the box's constructor must agree, since the box takes its
        // bounds from its menu.
        EXPECT_EQ(c.menu.getrect('~', c.bounds), c.box) << c.why;
        EXPECT_EQ(menubox_t(c.bounds, c.menu, '~', pos_t()).getbounds(), c.box) << c.why;
    }
}

TEST(CuiMenuBox, Screen)
{
    menudesk_t k;
    k.d.disablecmd(50);
    const menulist_t menu = menulist_t() + item("~O~pen", 40) + separator() + (item("~M~ore", 45) + item("x", 46)) +
                            accel("E~x~it", 41, "Alt+X", altsym(0x2D)) + item("Dis", 50);
    k.add(menubox_t(rect_t(2, 1, 80, 25), menu, '~', pos_t()));
    k.d.drawview(k.root);
    const std::vector<std::string> rows = k.screen().text();
    const std::vector<std::string> expected = {
        " ┌─────────────┐ ", " │ Open        │ ", " ├─────────────┤ ", " │ More      ► │ ",
        " │ Exit  Alt+X │ ", " │ Dis         │ ", " └─────────────┘ ",
    };
    // Lengths here are in bytes, and a line character or the arrow takes several. Cutting at byte
    // 2 still works because the two dots before the box are one byte each, and the expected row's
    // own size gives the rest.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string& row = rows[i + 1];
        // Two columns of the root's dots, then the box of 17 columns.
        EXPECT_EQ(row.substr(0, 2), "..") << i;
        EXPECT_EQ(row.substr(2, expected[i].size()), expected[i]) << i;
    }
    const std::vector<std::string> colours = k.screen().attributes();
    // The attributes have two digits for each cell, so a column's offset is doubled: the box
    // begins at column 2, offset 4, and its 17 columns take 34 digits. Row 6 holds Dis, whose text
    // starts at column 5, offset 10.
    const std::string open = colours[2].substr(4, 34);
    EXPECT_EQ(open.substr(0, 8), "02020204") << "margin, line, blank, then the hot O";
    EXPECT_EQ(open.substr(8, 6), "020202") << "the rest of Open";
    EXPECT_EQ(colours[6].substr(10, 6), "030303") << "a disabled item";
}

// A separator takes no room on a bar: its rectangle runs from column 6 to column 6, and Help
// starts right there. A disabled item changes its colour on the bar, but its hot letter keeps the
// hot colour.
TEST(CuiMenuBar, Screen)
{
    menudesk_t k;
    k.d.disablecmd(50);
    const menulist_t menu = menulist_t() + (item("~F~ile", 46) + item("x", 40)) + separator() +
                            (item("~H~elp", 47) + item("y", 41)) + item("~D~is", 50);
    const menubar_t bar(rect_t(0, 0, 30, 1), menu);
    const pos_t at = k.add(bar);
    k.d.drawview(k.root);
    EXPECT_EQ(k.screen().text()[0].substr(0, 32), " File  Help  Dis " + rep(" ", 13) + "..");
    const std::string colours = k.screen().attributes()[0];
    EXPECT_EQ(colours.substr(0, 12), "020402020202") << "File with its hot F";
    EXPECT_EQ(colours.substr(24, 10), "0304030303") << "Dis disabled, its hot letter hot";
    eventinfo_t ev = k.info(at);
    struct {
        xword_t index;
        rect_t r;
    } items[] = {{0, rect_t(0, 0, 6, 1)}, {1, rect_t(6, 0, 6, 1)}, {2, rect_t(6, 0, 12, 1)}, {3, rect_t(12, 0, 17, 1)}};
    for (const auto& i : items)
        EXPECT_EQ(bar.getitemrect(ev, menu.getnodeat(i.index)), i.r) << i.index;
}

// The current item can be given as an index from 0, as a node of the source list, or as 0xFFFFFFFF
// for none. A list of other elements and a position outside the list are both refused by the
// constructor, so a menu list with a false current item never comes about.
TEST(CuiMenuLists, RememberedItemAndTypes)
{
    const menulist_t menu = menulist_t() + item("a", 1) + item("b", 2) + item("c", 3);
    EXPECT_TRUE(menu.getitem().isnil());
    const menulist_t second(menu, 1);
    EXPECT_EQ(plain(second.getitemat(second.getitem())), "b");
    const menulist_t none(menu, 0xFFFFFFFF);
    EXPECT_TRUE(none.getitem().isnil());
    const menulist_t third(menu, menu.getnodeat(2));
    EXPECT_EQ(third.getitemat(third.getitem()).getcmd(), 3u);
    dlist_t strings(tid_string, 1, 4, false);
    strings.addtail(rvalue_t(text("x")), 0);
    EXPECT_THROW(menulist_t(strings, 0xFFFFFFFF), error_t) << "elements other than menu items";
    EXPECT_THROW(menulist_t(menu, pos_t(ucard_t(77))), error_t) << "not a node of the list";
    // A parameter and a sub-menu are independent of each other: setting the parameter leaves the
    // item without a sub-menu, and only adding an item creates one.
    menuitem_t it = item("p", 9);
    EXPECT_FALSE(it.hasparam());
    it.setparam(rvalue_t(xword_t(5)));
    EXPECT_TRUE(it.hasparam());
    EXPECT_FALSE(it.hassubmenu());
    it += item("q", 10);
    EXPECT_TRUE(it.hassubmenu());
    EXPECT_EQ(it.getsubmenu().getcount(), 1u);
}

TEST(CuiMenuRows, HeldWhole)
{
    struct {
        typeid_t id;
        const char* name;
        typeid_t base;
    } rows[] = {
        {tid_menulist, "menulist_t", tid_dlist},   {tid_menuitem, "menuitem_t", tid_cmditem},
        {tid_menuview, "menuview_t", tid_view},    {tid_menubar, "menubar_t", tid_menuview},
        {tid_menubox, "menubox_t", tid_menuview}, {tid_dialog, "dialog_t", tid_window},
    };
    for (const auto& r : rows) {
        const curator_t& v = curator_t::lookup(r.id);
        EXPECT_EQ(v.getbt(0), r.base) << r.name;
        EXPECT_EQ(plain(v.gettypename()), r.name);
    }
    // Together with the table's first row this pins the value of the base's id and not only its
    // name, so renumbering the type shows up here.
    EXPECT_EQ(curator_t::lookup(tid_menulist).getbt(0), typeid_t(38));
    // The bar is held through a handle to the base view. The type and the three menu entries must
    // survive this, or a bar put into a display would lose its menu.
    const view_p bar(testbar(), false);
    EXPECT_EQ(bar.getsubt(), tid_menubar);
    EXPECT_TRUE(static_cast<const menuview_t&>(*bar).ishorz());
    EXPECT_EQ(static_cast<const menuview_t&>(*bar).getmenu().getcount(), 3u) << "the menu came along";
    const view_p box(menubox_t(rect_t(0, 0, 80, 25), menulist_t() + item("a", 1), '~', pos_t()), false);
    EXPECT_EQ(box.getsubt(), tid_menubox);
    EXPECT_TRUE(static_cast<const menuview_t&>(*box).isvert());
    EXPECT_TRUE(box->getoption(vo_shadow) && box->isexposed());
}

// The desk under test is never placed in the display. It works through the event info of a plain
// desk that is, so the bars it makes become children of that host.
TEST(CuiMenuDesk, DeskMakesItsMenuBar)
{
    // A desk that supplies a menu bar and a status bar; it only computes
    // its area here, so it needs no row of its own.
    struct bardesk_t : deskview_t {
        using deskview_t::deskview_t;
        menubar_p createmenubar(const rect_t& r) override
        {
            return menubar_p(menubar_t(rect_t(r, 1, false), menulist_t() + item("~F~ile", 46)), false);
        }
        statusbar_p createstatusbar(const rect_t& r) override
        {
            return statusbar_p(statusbar_t(rect_t(r, 1, true), dlist_t()), false);
        }
    };
    cuidesk_t k(25, 80);
    // Style 0 asks for no bars, so what is found below the host later can only come from
    // createwidgets.
    const pos_t host = k.add(deskview_t(rect_t(0, 0, 80, 25), 0));
    bardesk_t desk(rect_t(0, 0, 80, 25), ds_menubar | ds_statusbar);
    eventinfo_t ev = k.info(host);
    EXPECT_TRUE(desk.createwidgets(ev));
    // Each bar takes one row from the area, the menu bar row 0 and the status bar row 24, which
    // leaves rows 1 to 23.
    EXPECT_EQ(desk.getdeskarea(), rect_t(0, 1, 80, 24)) << "between the bars";
    const pos_t bar = k.d.botmostof(host);
    ASSERT_TRUE(bar.isnotnil());
    EXPECT_EQ(k.d.viewat(bar).getvt(), tid_menubar);
    EXPECT_EQ(k.d.viewat(bar).getbounds(), rect_t(0, 0, 80, 1));
}

} // namespace brm
