// Tests of the button: its look as captured screens (up, pressed, marker
// mode, cut titles), which keys and presses trigger it, mouse tracking,
// and its following of the command set.
#include "brumel/cui/cuivie.btn.h"

#include "support/cuidesk.h"

#include <gtest/gtest.h>

namespace brm {

namespace {

// Appears as "c30" in the log when the command reaches the root.
constexpr xword_t cmd_ok = 30;

// The root's palette: the button's colours 10 to 15 become attributes a
// grid tells apart.
std::string buttonpalette()
{
    std::string p = recview_t::identity();
    p[10] = char(0x20); // face
    p[11] = char(0x2B); // default face
    p[12] = char(0x3F); // selected face
    p[13] = char(0x78); // disabled
    p[14] = char(0x2E); // hot letters
    p[15] = char(0x17); // background and shadow
    return p;
}

// Modifiers fill the upper 32 bits and the scan code the lower. The cast must come before the
// shift, which would otherwise be done in the narrower type. Modifiers of 1 with scan code 0x18
// give 0x100000018.
ucard_t keysym(xword_t mods, xword_t scan) { return (ucard_t(mods) << 32) | scan; }

// A desk of 2 x 12 with an "~O~K" button 10 x 2 at (0, 0) and its command on.
struct btndesk_s : cuidesk_t {
    pos_t b;
    btndesk_s(xword_t style, const char* title = "~O~K", xword_t width = 10) : cuidesk_t(2, 12)
    {
        at(root).palette = buttonpalette();
        // Before add, because the button reads the state of its command while being attached and
        // would start out disabled otherwise.
        d.enablecmd(cmd_ok);
        b = add(button_t(rect_t(0, 0, xint_t(width), 2), cmdtext_t(text(title), keysym(mod_lalt, 0x18), cmd_ok),
                         style));
        // The input queue takes an event at its head only in front of one
        // already read, as in a running loop: read one.
        post(keydown(0x3B));
        cinevent_t first;
        // Takes the posted key out again, so the queue is empty when a test begins and posted()
        // does not meet it.
        EXPECT_TRUE(d.fetch(first));
    }
    // Fetches the button by its position at each call, so it stays right after a test has removed
    // the button and added another.
    button_t& btn() { return static_cast<button_t&>(d.viewat(b)); }
    bool deliver(cinevent_t e) { return cuidesk_t::deliver(b, e); }
    cuiscreen_t drawn()
    {
        d.drawview(b);
        d.paint();
        return screen();
    }
    // The commands waiting in the input queue.
    std::vector<xword_t> posted()
    {
        // Empties the queue and keeps the command ids, dropping other events, so a second call
        // would not see the same commands. The loop ends at a fetch that finds nothing, which goes
        // through the idle wait; tests calling this therefore hold a quickidle_s.
        std::vector<xword_t> out;
        cinevent_t e;
        while (d.fetch(e))
            if (e.getkind() == cin_action && e.getwhat() == act_command)
                out.push_back(e.getdetail().words[0]);
        return out;
    }
};

// Keeps the idle wait of an empty fetch short for the test.
struct quickidle_s {
    // The initializer runs before the constructor's body, so the old wait is saved before it is
    // overwritten. The destructor puts it back even when a fatal assertion leaves the test early.
    xword_t saved = display_t::idlems;
    quickidle_s() { display_t::idlems = 1; }
    ~quickidle_s() { display_t::idlems = saved; }
};

} // namespace

TEST(CuiButtonLook, UpAndPressedCellByCell)
{
    quickidle_s quick;
    btndesk_s k(0);
    const cuiscreen_t up = k.drawn();
    // Column 0 is background, the face covers columns 1 to 8 and the shadow column 9; the last two
    // columns belong to the desk. "OK" is centred in the face, (8 - 2) / 2 = 3 columns in, and so
    // starts at column 4.
    EXPECT_EQ(up.text()[0], "    OK   \u2584  ");
    EXPECT_EQ(up.text()[1], "  \u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580  ");
    EXPECT_EQ(up.attributes()[0], "17202020" "2E20" "202020" "17" "0000");
    EXPECT_EQ(up.attributes()[1], "1717" "1717171717171717" "0000");

    // Seen while the mouse still holds it: the root's idle pass looks, then
    // lets go off the face.
    std::vector<std::string> held_text, held_attr;
    // Runs inside the deliver below, while the button waits for the mouse. The check for an empty
    // held_text makes it act once: the idle passes of posted() later must neither overwrite the
    // capture nor queue another release.
    k.at(k.root).hook = [&](eventinfo_t&, const std::string& what) {
        if (what != "idle" || !held_text.empty())
            return;
        const cuiscreen_t s = k.screen();
        held_text = s.text();
        held_attr = s.attributes();
        // Column 4 of row 0 lies on the face, so this release ends the wait and lets the command
        // go out.
        k.post(mouseevent(4, 0, mf_released));
    };
    // Returns after the release, since the button follows the mouse within this one call.
    EXPECT_TRUE(k.deliver(mouseevent(4, 0, mf_pressed)));
    // The look was captured by the hook; if no idle pass came, there is nothing to index below.
    ASSERT_EQ(held_text.size(), 2u);
    // Pressed, the button moves one column to the right and covers its shadow: "OK" starts at
    // column 5 and row 1 is empty.
    EXPECT_EQ(held_text[0], "     OK     ");
    EXPECT_EQ(held_text[1], "            ");
    EXPECT_EQ(held_attr[0], "1717" "202020" "2E20" "202020" "0000");
    EXPECT_EQ(held_attr[1], "17171717171717171717" "0000");
    EXPECT_EQ(k.posted(), (std::vector<xword_t>{cmd_ok})) << "released on the face";
    EXPECT_EQ(k.screen().text()[0], "    OK   \u2584  ") << "drawn up again";
}

TEST(CuiButtonLook, MarkerModeTitlesAndStates)
{
    struct case_s {
        const char* name;
        xword_t style;
        xword_t states;
        bool marker;
        const char* title;
        xword_t width;
        std::string row0, attr0, row1;
    };
    const std::string shadow = "  " + rep("\u2580", 8) + "  ";
    // In marker mode brackets stand at columns 1 and 8, signs at 0 and 9, and no shadow is drawn.
    // The inactive default button keeps its arrows but takes the plain face colour. A disabled one
    // loses the colour of its hot letter as well. With width 6 the shadow belongs in column 5, yet
    // the cut title "Cance" runs from column 1 to 5 and covers it.
    const case_s cases[] = {
        {"marker mode, selected", 0, vs_active | vs_selected, true, "~O~K", 10, "\u00BB[  OK  ]\u00AB  ",
         "17" + rep("3F", 3) + "2E" + rep("3F", 4) + "17" + "0000", rep(" ", 12)},
        {"marker mode, default", 1, vs_active, true, "~O~K", 10, "\u2192[  OK  ]\u2190  ",
         "17" + rep("2B", 3) + "2E" + rep("2B", 4) + "17" + "0000", rep(" ", 12)},
        {"marker mode, inactive", 1, 0, true, "~O~K", 10, "\u2192[  OK  ]\u2190  ",
         "17" + rep("20", 3) + "2E" + rep("20", 4) + "17" + "0000", rep(" ", 12)},
        {"marker mode, plain", 0, 0, true, "~O~K", 10, " [  OK  ]   ",
         "17" + rep("20", 3) + "2E" + rep("20", 4) + "17" + "0000", rep(" ", 12)},
        {"disabled", 0, vs_disabled, false, "~O~K", 10, "    OK   \u2584  ", "17" + rep("78", 8) + "17" + "0000",
         shadow},
        {"too long a title is cut at the last column", 0, 0, false, "~C~ancel", 6, " Cance      ",
         "172E20202020" + rep("00", 6), "  " + rep("\u2580", 4) + rep(" ", 6)},
        {"left aligned", 8, 0, false, "~O~K", 10, " OK      \u2584  ", "172E" + rep("20", 7) + "17" + "0000", shadow},
        {"right aligned", 16, 0, false, "~O~K", 10, "       OK\u2584  ", "17" + rep("20", 6) + "2E2017" + "0000",
         shadow},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        btndesk_s k(c.style, c.title, c.width);
        // Marker mode is a style of the desk, not of the button, and has to be set before the
        // button is drawn.
        k.d.setstyle(1, c.marker);
        k.btn().setstate(c.states, true);
        const cuiscreen_t s = k.drawn();
        EXPECT_EQ(s.text()[0], c.row0);
        EXPECT_EQ(s.attributes()[0], c.attr0);
        EXPECT_EQ(s.text()[1], c.row1);
    }
}

TEST(CuiButtonInput, WhichKeysPressIt)
{
    quickidle_s quick;
    struct case_s {
        const char* name;
        xword_t style;
        bool focused;
        bool enabled;
        cinevent_t key;
        bool pressed;
    };
    // Style 1 makes Enter work without the focus and style 2 does so for Esc. Space depends on the
    // focus alone, so even a button with both styles ignores it. The title key needs its modifier,
    // while Num Lock being on does not spoil the match.
    const case_s cases[] = {
        {"Enter on a default button", 1, false, true, keydown(0x1C), true},
        {"Enter on a plain button", 0, true, true, keydown(0x1C), false},
        {"Esc on a cancel button", 2, false, true, keydown(0x01), true},
        {"Esc on a default button", 1, true, true, keydown(0x01), false},
        {"Space when focused", 0, true, true, keydown(0x39), true},
        {"Space when not focused", 3, false, true, keydown(0x39), false},
        {"the title key from anywhere", 0, false, true, keydown(0x18, mod_lalt), true},
        {"the title key without its modifier", 0, false, true, keydown(0x18), false},
        {"the title key with Num Lock on", 0, false, true, keydown(0x18, mod_lalt | mod_numlock), true},
        {"Enter on a default button whose command is off", 1, true, false, keydown(0x1C), false},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        btndesk_s k(c.style);
        k.btn().setstate(vs_focused, c.focused);
        if (!c.enabled)
            k.d.disablecmd(cmd_ok);
        EXPECT_EQ(k.deliver(c.key), c.pressed);
        // The return value and the queue are checked apart: a key that is turned down must not
        // leave a command behind either.
        EXPECT_EQ(k.posted(), c.pressed ? std::vector<xword_t>{cmd_ok} : std::vector<xword_t>{});
    }
}

TEST(CuiButtonInput, MousePressesAndTracking)
{
    quickidle_s quick;
    struct case_s {
        const char* name;
        std::vector<cinevent_t> press; // the press, then what follows it
        bool handled;
        bool sent;
    };
    const cinevent_t release = mouseevent(5, 0, mf_released);
    // The face is columns 1 to 8 of row 0; a press on column 0, on column 9 or on row 1 is not
    // taken at all. Once a press is taken it counts as handled, and where the pointer is at the
    // release decides whether the command is sent: column 11 sends nothing, column 6 does.
    const case_s cases[] = {
        {"a click on the face", {mouseevent(4, 0, mf_pressed), release}, true, true},
        {"a press on the shadow column", {mouseevent(9, 0, mf_pressed)}, false, false},
        {"a press on the shadow row", {mouseevent(4, 1, mf_pressed)}, false, false},
        {"a press on the first column", {mouseevent(0, 0, mf_pressed)}, false, false},
        {"dragged off the face, then released",
         {mouseevent(4, 0, mf_pressed), mouseevent(11, 0, mf_dragged), mouseevent(11, 0, mf_repeat),
          mouseevent(11, 0, mf_released)},
         true, false},
        {"dragged off and released at once",
         {mouseevent(4, 0, mf_pressed), mouseevent(11, 0, mf_dragged), mouseevent(11, 0, mf_released)}, true,
         false},
        {"dragged off and back again",
         {mouseevent(4, 0, mf_pressed), mouseevent(11, 0, mf_dragged), mouseevent(6, 0, mf_dragged),
          mouseevent(6, 0, mf_released)},
         true, true},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        btndesk_s k(0);
        // Queued before the press is delivered, because the button reads the following mouse
        // events itself during that call and returns at the release.
        for (size_t i = 1; i < c.press.size(); ++i)
            k.post(c.press[i]);
        EXPECT_EQ(k.deliver(c.press[0]), c.handled);
        EXPECT_EQ(k.posted(), c.sent ? std::vector<xword_t>{cmd_ok} : std::vector<xword_t>{});
        // Nothing draws the button beforehand, so a refused press leaves the row blank, while a
        // handled one shows the face as tracking left it.
        EXPECT_EQ(k.screen().text()[0], c.handled ? "    OK   \u2584  " : rep(" ", 12)) << "left drawn up";
    }
}

TEST(CuiButtonInput, SentSynchronouslyWithItsArgument)
{
    // With style 4 the command goes to the owner during deliver, instead of waiting in the input
    // queue as in the tests above; that is why the log is read here and not posted().
    btndesk_s k(4);
    int32_t argument = 0;
    k.at(k.root).hook = [&](eventinfo_t& ev, const std::string& what) {
        // Copies the argument out while the command is being handled, since the event reaches the
        // test through this hook.
        if (what == "c30")
            ev.result->getvalue(lvalue_t(argument), true);
    };
    EXPECT_TRUE(k.deliver(keydown(0x18, mod_lalt)));
    // Compares the whole log, so a second sending or a further notification would fail as well.
    EXPECT_EQ(k.log, std::vector<std::string>{"root:c30"}) << "the owner got it at once";
    EXPECT_EQ(argument, 2);
}

TEST(CuiButtonCommands, FollowsTheCommandSet)
{
    {
        btndesk_s off(0);
        off.d.disablecmd(cmd_ok);
        // The desk's constructor attached the button with its command on, so it is removed and a
        // new one added to go through attaching with the command off.
        off.d.remove(off.b);
        off.b = off.add(button_t(rect_t(0, 0, 10, 2), cmdtext_t(text("~O~K"), 0, cmd_ok), 0));
        EXPECT_TRUE(off.btn().isdisabled()) << "attached with its command off";
    }
    btndesk_s k(0);
    EXPECT_FALSE(k.btn().isdisabled()) << "attached with its command on";
    k.d.disablecmd(cmd_ok);
    // The change is announced to the button by hand; the handler looks the command up in the set
    // and adjusts the disabled state.
    EXPECT_TRUE(k.d.sendnfy(k.b, rvalue_t(xword_t(0)), nfy_cmdschanged));
    EXPECT_TRUE(k.btn().isdisabled());
    // Read without a call of drawn(), so the colours can be there only because the notification
    // made the button draw itself.
    EXPECT_EQ(k.screen().attributes()[0], "17" + rep("78", 8) + "17" + "0000") << "redrawn disabled";
    EXPECT_FALSE(k.deliver(mouseevent(4, 0, mf_pressed))) << "no press while its command is off";
    k.d.enablecmd(cmd_ok);
    EXPECT_TRUE(k.d.sendnfy(k.b, rvalue_t(xword_t(0)), nfy_cmdschanged));
    // The way back: the notification carries the same value in both directions, so the new state
    // has to come from the command set and not from the message.
    EXPECT_FALSE(k.btn().isdisabled());
    EXPECT_EQ(k.screen().attributes()[0], "17202020" "2E20" "202020" "17" "0000");

}

} // namespace brm
