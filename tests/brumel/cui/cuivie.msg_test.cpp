// Tests of the display's message and input boxes: their size and button
// row as screens, the results of Enter and Esc, and the text an input box
// hands back.
#include "brumel/cui/cuivie.dlg.h"

#include "support/cuidesk.h"
#include "support/plaintext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brm {

namespace {

constexpr xword_t enter = 0x1C, esc = 0x01;

// A desk with a recording view over the screen as the boxes' parent: what
// it hears while a box's buttons are on it, it records the box's bounds and
// its buttons' bounds. The box's standard commands are enabled.
struct boxdesk_t : cuidesk_t {
    pos_t parent;
    rect_t bounds;
    std::vector<xint_t> lefts;
    std::vector<rect_t> buttons;

    boxdesk_t(xword_t rows, xword_t cols) : cuidesk_t(rows, cols)
    {
        for (xword_t c = 28; c <= 34; ++c)
            d.enablecmd(c);
        cinevent_t e;
        EXPECT_FALSE(d.fetch(e)) << "the display reads once";
        recview_t r(rect_t(0, 0, xint_t(cols), xint_t(rows)), "parent");
        parent = add(r);
        at(parent).hook = [this](eventinfo_t& ev, const std::string&) {
            const pos_t dlg = ev.display->findview(parent, tid_dialog, true, fam_child);
            if (dlg.isnotnil()) {
                bounds = ev.display->viewat(dlg).getbounds();
                lefts.clear();
                buttons.clear();
                for (pos_t p = ev.display->topmostof(dlg); p.isnotnil();
                     p = ev.display->prevsibof(p))
                    if (ev.display->viewat(p).getvt() == tid_button) {
                        buttons.insert(buttons.begin(), ev.display->viewat(p).getbounds());
                        lefts.insert(lefts.begin(), buttons.front().getlx());
                    }
            }
        };
    }
};

} // namespace

TEST(CuiMessageBox, SizeAndButtons)
{
    struct {
        const char* why;
        xword_t cols, buttons, lines;
        xint_t width, height;
        std::vector<xint_t> columns; // of the buttons' left edges, in the box
    } cases[] = {
        {"OK and Cancel", 80, 4 | 64, 0, 40, 7, {8, 20}},
        {"twenty line breaks still give height 12", 80, 4 | 64, 20, 40, 12, {8, 20}},
        {"four buttons widen the box", 80, 1 | 2 | 4 | 64, 0, 52, 7, {2, 14, 26, 38}},
        {"all seven close up within the console", 80, 127, 0, 80, 7, {2, 13, 24, 35, 46, 57, 68}},
    };
    for (const auto& c : cases) {
        boxdesk_t k(25, c.cols);
        k.post(keydown(esc));
        k.post(keyevent(esc, 0, 0));
        std::string body = "Hello";
        for (xword_t i = 0; i < c.lines; ++i)
            body += "\n.";
        EXPECT_EQ(k.d.messagebox(k.parent, text("Title"), text(body.c_str()), c.buttons), 64u) << c.why << ": Esc";
        EXPECT_EQ(k.bounds.getwidth(), xword_t(c.width)) << c.why;
        EXPECT_EQ(k.bounds.getheight(), xword_t(c.height)) << c.why;
        EXPECT_GE(k.bounds.getlx(), 0) << c.why;
        EXPECT_LE(k.bounds.getrx(), xint_t(c.cols)) << c.why << ": on screen";
        EXPECT_EQ(k.lefts, c.columns) << c.why;
        for (const rect_t& r : k.buttons)
            EXPECT_TRUE(r.getrx() <= c.width && r.getby() == c.height - 1) << c.why << ": inside the box";
    }
}

TEST(CuiMessageBox, EnterAndEscAndInput)
{
    {
        boxdesk_t k(25, 80);
        k.post(keydown(enter));
        EXPECT_EQ(k.d.messagebox(k.parent, text("T"), text("Go?"), 4 | 64), 4u) << "Enter takes the default OK";
        EXPECT_TRUE(k.d.findview(k.root, tid_dialog, true, fam_child).isnil()) << "the box is gone";
    }
    {
        boxdesk_t k(25, 80);
        for (char ch : std::string("Ada"))
            k.post(keyevent(0x1E, 0, kf_down | kf_char, xword_t(ch)));
        k.post(keydown(esc));
        k.post(keyevent(esc, 0, 0));
        string_t value = text("");
        EXPECT_EQ(k.d.inputbox(k.parent, text("T"), text("Name:"), 0, value), 64u) << "left with Esc";
        EXPECT_EQ(plain(value), "Ada") << "the edited text all the same";
        EXPECT_EQ(k.bounds.getwidth(), 50u);
        EXPECT_EQ(k.bounds.getheight(), 8u);
        EXPECT_EQ(k.lefts, (std::vector<xint_t>{26, 38})) << "OK and Cancel";
    }
}

} // namespace brm

