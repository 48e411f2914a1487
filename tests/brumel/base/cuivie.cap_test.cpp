// Tests of captions and labels as captured screens: trimming, centring and
// blank rows of a caption; a label's look, lit or not, its key selecting
// the peer, and its following of the peer's focus.
#include "brumel/base/cuivie.cap.h"

#include "support/cuidesk.h"

#include <gtest/gtest.h>

namespace brm {

namespace {

// The root's palette: caption colour 6, label colours 7 to 9.
std::string rootpalette()
{
    // Starting from identity() leaves the other entries as they were, so the tests depend on four
    // known bytes alone.
    std::string p = recview_t::identity();
    p[6] = char(0x1E);
    p[7] = char(0x70);
    p[8] = char(0x1F);
    p[9] = char(0x74);
    return p;
}

} // namespace

TEST(CuiCaptionDrawing, LinesTrimmedCentredAndCut)
{
    struct case_s {
        const char* name;
        std::string text;
        std::vector<std::string> rows;
    };
    // Expected rows are 12 cells wide. Centring halves the free cells and rounds down on the left:
    // Hello leaves 7, so 3 go before it and 4 after. "  mid" also counts as 5 cells, its own
    // blanks included.
    const case_s cases[] = {
        {"a centred word over a trimmed one", "\x03Hello\n  word  ", {"   Hello    ", "word        ", rep(" ", 12)}},
        {"an empty line gives a blank row", "a\n\nb", {"a" + rep(" ", 11), rep(" ", 12), "b" + rep(" ", 11)}},
        {"a line of blanks is an empty row", "a\n \t \nb", {"a" + rep(" ", 11), rep(" ", 12), "b" + rep(" ", 11)}},
        {"a long line is cut, not wrapped", "abcdefghijklmnop\nq",
         {"abcdefghijkl", "q" + rep(" ", 11), rep(" ", 12)}},
        {"every leading centring mark goes, blanks after it stay", "\x03\x03  mid",
         {"   " "  mid" "    ", rep(" ", 12), rep(" ", 12)}},
        {"lines beyond the last row are not shown", "1\n2\n3\n4", {"1" + rep(" ", 11), "2" + rep(" ", 11), "3" + rep(" ", 11)}},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        cuidesk_t k(3, 12);
        k.at(k.root).palette = rootpalette();
        // The caption covers the whole desk, so the screen's three rows are exactly the caption's.
        const pos_t p = k.add(caption_t(rect_t(0, 0, 12, 3), text(c.text)));
        k.d.drawview(p);
        k.d.paint();
        EXPECT_EQ(k.screen().text(), c.rows);
        // Row 2 is blank in three of the six cases, so this also shows that cells without text are
        // painted in the caption's colour.
        EXPECT_EQ(k.screen().attributes()[2], rep("1E", 12)) << "all in the caption's colour";
    }
    EXPECT_EQ(caption_t::cuitokens(3).getlength(), 4u);
    EXPECT_EQ(caption_t::cuitokens(4).getlength(), 0u) << "past the table: the empty token";
}

namespace {

// A label for the peer "P" (a selectable recording view below it) and a
// second selectable view "Q".
struct labeldesk_s : cuidesk_t {
    pos_t label, peer, other;
    explicit labeldesk_s(const std::function<void(recview_t&)>& peerset = {}) : cuidesk_t(3, 10)
    {
        at(root).palette = rootpalette();
        peer = add(root, rect_t(0, 1, 10, 2), "P", vo_selectable, peerset);
        other = add(root, rect_t(0, 2, 10, 3), "Q", vo_selectable);
        // The key holds the modifier in its upper 32 bits and the code 0x31 in the lower. The last
        // argument is the name by which the label finds its peer.
        label = add(label_t(rect_t(0, 0, 10, 1), cmdtext_t(text("~N~ame"), (ucard_t(mod_lalt) << 32) | 0x31, 0),
                            text("P")));
    }
    // Draws the label explicitly. Checks that call screen() without this rely on the label having
    // redrawn itself after a focus change.
    cuiscreen_t drawn()
    {
        d.drawview(label);
        d.paint();
        return screen();
    }
};

} // namespace

TEST(CuiLabel, LitWhileItsPeerHasTheFocus)
{
    labeldesk_s k;
    EXPECT_EQ(k.drawn().text()[0], "Name      ");
    // The shortcut letter N has palette entry 9 whether lit or not; the other nine cells switch
    // between entry 7 (unlit) and entry 8 (lit).
    EXPECT_EQ(k.screen().attributes()[0], "74" + rep("70", 9));
    EXPECT_TRUE(k.deliver(k.label, keydown(0x31, mod_lalt))) << "its key";
    EXPECT_EQ(k.d.getfocusview(), k.peer) << "selects the peer";
    EXPECT_EQ(k.screen().attributes()[0], "74" + rep("1F", 9)) << "redrawn lit when the peer gained the focus";
    k.d.select(k.other);
    EXPECT_EQ(k.screen().attributes()[0], "74" + rep("70", 9)) << "and unlit when it lost it";

    // In marker mode column 0 carries the state as a character, which takes the place of the N.
    k.d.setstyle(1, true);
    EXPECT_EQ(k.drawn().text()[0], " ame      ") << "marker mode, unlit: a blank marker";
    k.d.select(k.peer);
    EXPECT_EQ(k.screen().text()[0], "\u00BBame      ") << "marker mode, lit";
    EXPECT_FALSE(k.deliver(k.label, keydown(0x32, mod_lalt))) << "another key";
}

TEST(CuiLabel, KeyWithAPeerThatCannotTakeTheFocus)
{
    struct case_s {
        const char* name;
        std::function<void(recview_t&)> peer;
    };
    // Each case breaks one condition through peerset. The label must then report its key as not
    // handled and leave the focus off the peer.
    const case_s cases[] = {
        {"a disabled peer", [](recview_t& v) { v.setstate(vs_disabled, true); }},
        {"a peer that cannot be selected", [](recview_t& v) { v.setoption(vo_selectable, false); }},
        {"no view of the peer's name", [](recview_t& v) { v.setname(text("X")); }},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        labeldesk_s k(c.peer);
        EXPECT_FALSE(k.deliver(k.label, keydown(0x31, mod_lalt)));
        EXPECT_NE(k.d.getfocusview(), k.peer);
    }
}

} // namespace brm
