// Tests of captions, labels and notices as captured screens: trimming,
// centring and blank rows of a caption; a label's look, lit or not, its key
// selecting the peer, and its following of the peer's focus; a notice's
// range and scrolled rows; the shell view's ring arithmetic.
#include "brumel/cui/cuivie.cap.h"

#include "support/cuidesk.h"

#include <gtest/gtest.h>

namespace brm {

namespace {

// The root's palette: caption and notice colour 6, label colours 7 to 9.
std::string captionpalette()
{
    // Starts from the identity mapping and overrides four entries, so any other palette index
    // still comes through unchanged. The values read back as hex pairs in attributes(): 1E for
    // caption or notice cells, 70 for an unlit label, 1F for a lit one and 74 for the label's key
    // letter in either state.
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
    // All cases run in a 12 by 3 caption. A centred line gets (12 - length) / 2 blanks on its
    // left, rounded down: "Hello" gives 7 / 2 = 3 on the left and 4 on the right. Blanks that
    // follow a centring mark count as text, so "  mid" is also five characters long and starts at
    // column 3.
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
        k.at(k.root).palette = captionpalette();
        const pos_t p = k.add(caption_t(rect_t(0, 0, 12, 3), text(c.text)));
        k.d.drawview(p);
        k.d.paint();
        EXPECT_EQ(k.screen().text(), c.rows);
        // Each cell contributes two hex digits, so twelve cells make twelve pairs. Row 2 is blank
        // in several cases, which shows that the colour covers the padding as well as the text.
        EXPECT_EQ(k.screen().attributes()[2], rep("1E", 12)) << "all in the caption's colour";
    }
    // Indices 3 and 4 lie on either side of the table's end: an index past it must give an empty
    // token rather than read beyond the table.
    EXPECT_EQ(caption_t::cuitokens(3).getlength(), 4u);
    EXPECT_EQ(caption_t::cuitokens(4).getlength(), 0u) << "past the table: the empty token";
}

namespace {

// A label for the peer "P" (a selectable recording view below it) and a
// second selectable view "Q".
struct labeldesk_s : cuidesk_t {
    pos_t label, peer, other;
    // peerset changes the peer before any view is added, so a new name or state is already in
    // place when the label joins the desk. Without peerset the peer is selectable, enabled and
    // named "P", which is the name the label looks for.
    explicit labeldesk_s(const std::function<void(recview_t&)>& peerset = {}) : cuidesk_t(3, 10)
    {
        at(root).palette = captionpalette();
        recview_t p(rect_t(0, 1, 10, 2), "P"), q(rect_t(0, 2, 10, 3), "Q");
        p.setoption(vo_selectable, true);
        q.setoption(vo_selectable, true);
        if (peerset)
            peerset(p);
        peer = add(p);
        other = add(q);
        // The tildes mark the key letter and take up no cells. The key packs the modifier into the
        // high 32 bits and the key code into the low ones, which is the pair that keydown(0x31,
        // mod_lalt) delivers.
        label = add(label_t(rect_t(0, 0, 10, 1), cmdtext_t(text("~N~ame"), (ucard_t(mod_lalt) << 32) | 0x31, 0),
                            text("P")));
    }
    cuiscreen_t drawn()
    {
        // Redraws the label explicitly before the capture. Tests that call screen() instead check
        // that the label was redrawn by the focus change itself.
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
    EXPECT_EQ(k.screen().attributes()[0], "74" + rep("70", 9));
    EXPECT_TRUE(k.deliver(k.label, keydown(0x31, mod_lalt))) << "its key";
    EXPECT_EQ(k.d.getfocusview(), k.peer) << "selects the peer";
    EXPECT_EQ(k.screen().attributes()[0], "74" + rep("1F", 9)) << "redrawn lit when the peer gained the focus";
    k.d.select(k.other);
    EXPECT_EQ(k.screen().attributes()[0], "74" + rep("70", 9)) << "and unlit when it lost it";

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
    // Each case breaks just one condition of the jump: the peer must be enabled, be selectable and
    // be found by name. When one fails, the label must refuse the key as well as leave the focus
    // alone, so that the event stays unhandled.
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

TEST(CuiNotice, LinesWidthAndScrolledRows)
{
    cuidesk_t k(4, 12);
    k.at(k.root).palette = captionpalette();
    k.d.enablecmd(cmd_scroll);
    // The longest line, "abcd", gives the horizontal limit 4, and the two lines give the vertical
    // limit 2.
    notice_t made(rect_t(0, 0, 6, 3), text("ab\nabcd"));
    made.setstyle(sb_horz | sb_vert, true);
    const pos_t p = k.add(made);
    // From here on the test works on the notice placed in the desk, not on the local "made". The
    // downcast holds because the view at p was added as a notice_t.
    notice_t& n = static_cast<notice_t&>(k.d.viewat(p));
    eventinfo_t ev = k.info(p);
    rsize_t limit;
    EXPECT_TRUE(n.recalclimit(ev, limit));
    EXPECT_EQ(limit, rsize_t(4, 2)) << "width 4, 2 lines";
    EXPECT_EQ(n.getlimit(), rsize_t(4, 2)) << "calibrated when placed";

    struct case_s {
        const char* name;
        xword_t dx, dy;
        std::vector<std::string> rows;
    };
    // The offsets are absolute positions, not steps: the third case goes from (3, 0) to (0, 1)
    // with a single call. An offset equal to the limit is still accepted, so the text can be
    // scrolled wholly out of view.
    const case_s cases[] = {
        {"unscrolled", 0, 0, {"ab    ", "abcd  ", "      "}},
        {"three columns on", 3, 0, {"      ", "d     ", "      "}},
        {"one row down", 0, 1, {"abcd  ", "      ", "      "}},
        {"at the end of the vertical range", 0, 2, {"      ", "      ", "      "}},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(n.scroll(ev, c.dx, c.dy));
        EXPECT_EQ(n.getdelta(), rsize_t(c.dx, c.dy));
        k.d.drawview(p);
        k.d.paint();
        const cuiscreen_t s = k.screen();
        // The notice covers only the left 6 of the desk's 12 columns, hence 6 characters and 12
        // hex digits for each row.
        for (size_t r = 0; r < c.rows.size(); ++r) {
            EXPECT_EQ(s.text()[r].substr(0, 6), c.rows[r]) << "row " << r;
            EXPECT_EQ(s.attributes()[r].substr(0, 12), rep("1E", 6)) << "row " << r;
        }
    }

    // The first line has 18 characters and there are three lines, so calibrate() must raise the
    // limit from (4, 2) to (18, 3). Code that calls settext() has to calibrate before it relies on
    // the limit.
    n.settext(text("longer than before\nx\ny"));
    EXPECT_EQ(n.getlimit(), rsize_t(4, 2)) << "the ranges wait for the next calibration";
    EXPECT_TRUE(n.calibrate(ev));
    EXPECT_EQ(n.getlimit(), rsize_t(18, 3));
    EXPECT_EQ(plain(n.gettext()), "longer than before\nx\ny");
}

namespace {

// Reaches the shell view's ring arithmetic.
struct ringprobe_s : shellview_t {
    explicit ringprobe_s(xword_t capacity) : shellview_t(rect_t(0, 0, 10, 5), capacity) {}
    using shellview_t::bufdec;
    using shellview_t::bufinc;
    using shellview_t::dosputn;
    using shellview_t::hasroom;
    using shellview_t::isempty;
    using shellview_t::nextline;
    using shellview_t::prevlines;
};

} // namespace

TEST(CuiShellView, RingOfCapacityFour)
{
    ringprobe_s ring(4);
    EXPECT_TRUE(ring.isempty());
    struct case_s {
        xword_t count;
        bool room;
    };
    // An empty ring of capacity 4 takes 3 entries but not 4, so one slot is always kept free.
    for (const case_s c : {case_s{0, true}, case_s{3, true}, case_s{4, false}, case_s{5, false}})
        EXPECT_EQ(ring.hasroom(c.count), c.room) << c.count;
    struct step_s {
        bool inc;
        xword_t from, to;
    };
    // Indices run from 0 to 3 and wrap at both ends: bufdec turns 0 into 3 and bufinc turns 3 into
    // 0. Both change their argument in place.
    for (const step_s s : {step_s{false, 0, 3}, step_s{false, 3, 2}, step_s{true, 3, 0}, step_s{true, 1, 2}}) {
        xword_t i = s.from;
        s.inc ? ring.bufinc(i) : ring.bufdec(i);
        EXPECT_EQ(i, s.to) << (s.inc ? "bufinc " : "bufdec ") << s.from;
    }
    // These two queries run before dosputn, on a ring that nothing has been put into. With no
    // following line, nextline gives back the index it was passed.
    EXPECT_EQ(ring.nextline(2), 2u);
    EXPECT_EQ(ring.prevlines(3, 2), 0u) << "the tail";
    EXPECT_EQ(ring.dosputn(text("abc"), 3), 3u);
    EXPECT_TRUE(ring.getstate(vs_caret));
    EXPECT_EQ(ring.getlimit(), rsize_t(0, 1));
    EXPECT_EQ(ring.getgrowmode(), 12u);
}

} // namespace brm
