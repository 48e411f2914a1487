// Tests of the outline: the shown lines drawn with the default glyphs as
// exact screens, marks before and after the text, paths created, found and
// spelt out, the keys, presses and double presses with their notifications,
// and an outline whose focus is nil or hidden by a collapse.
#include "brumel/cui/cuioul.h"

#include "support/cuidesk.h"

#include <gtest/gtest.h>

namespace brm {

namespace {

// Ties the class, its tplrow row, its descriptor and its handle together. The handle's id is
// derived from it by tid_apphandleshift, so changing this number moves both ids.
inline constexpr typeid_t tid_countoul = typeid_t(3362);

// An outline that counts the calls of uiexpand.
class countoul_t : public outline_t {
public:
    static constexpr typeid_t getdt() { return tid_countoul; }
    // Must give the same id as getdt: one answers for the static type, this one for an object met
    // through a reference to its base.
    typeid_t getvt() const override { return tid_countoul; }

    countoul_t() = default;
    // Lets a test prepare a plain outline_t first and have ouldesk_s turn it into the counting
    // kind. The counter of the new object starts at 0, so whatever was expanded during the
    // preparation is not in the count.
    countoul_t(const outline_t& o) : outline_t(o) {}
    countoul_t(const countoul_t&) = default;
    countoul_t& operator=(const countoul_t&) = default;
    static const countoul_t& sample()
    {
        // Built at the first call and then shared. ouldesk_s makes that first call after its
        // descriptor exists.
        static const countoul_t s;
        return s;
    }
    static bool memsetable() { return false; }
    static bool comparable() { return false; }
    static bool serializable() { return false; }
    // Answers "not defined" for any pair, in keeping with comparable() being false.
    static bias_t compare(const countoul_t&, const countoul_t&) { return bias_t(cmp_nd); }

    // Counts before it forwards, so a call is recorded even when the outline has nothing to open,
    // as on the leaf x.
    void uiexpand(const pos_t& node, bool on) override
    {
        ++expands;
        outline_t::uiexpand(node, on);
    }

    int expands = 0;
};

// Declared ahead because the row below names the handle, while the handle's own definition derives
// from typed_p<tid_countoul> and so needs the row first.
class countoul_p;

} // namespace

// An explicit specialization has to stand in a namespace that encloses the template, so the
// unnamed namespace is closed around it. It must also come before the first use of typed_p or
// typed_tt with this id, or the compiler would already have instantiated the general template.
template <>
struct tplrow<tid_countoul> {
    using value_t = countoul_t;
    using handle_t = countoul_p;
    static constexpr typeid_t hid = typeid_t(tid_countoul + tid_apphandleshift);
    static constexpr const char* name = "countoul_t";
    static constexpr const char* hname = "countoul_p";
    // Gives outline_t's id as the base, matching the C++ inheritance above; the two must be
    // changed together.
    static constexpr typeid_t base = tid_outline;
};

namespace {

// Adds nothing to typed_p but its constructors and assignments, which a derived class does not
// take over unless they are named.
class countoul_p : public typed_p<tid_countoul> {
public:
    using typed_p::typed_p;
    using typed_p::operator=;
};


// A tree of string items whose root is named and in the given state.
tree_t rooted(const std::string& name, xword_t state)
{
    tree_t t(tid_stritem, 1, 25);
    // The state is stored as passed. State 5 gives a root whose children are shown without a call
    // of expanditem, which sampleoutline relies on; with state 1 chkisexpanded raises an error.
    t.makeroot(static_cast<rvalue_t>(stritem_t(text(name), state)), 0);
    return t;
}

// R over a (x, y over z), b (w) and c; everything enabled, R and a open.
outline_t sampleoutline(xword_t style, const rect_t& r = rect_t(0, 0, 10, 7))
{
    // Six lines are shown: R, a, x, y, b, c. The nodes z and w stay hidden because y and b are
    // left collapsed, so a view seven rows high keeps one blank row at the bottom.
    outline_t o(r, rooted("R", 5), style);
    // Creation order is display order, since a new node goes after the last child. The shared
    // prefix "a" is made by the first path and reused by the second.
    for (const char* p : {"a/x", "a/y/z", "b/w", "c"})
        o.createpath(sp(p));
    // Nodes made by createpath start disabled, so this has to follow the loop; otherwise the keys
    // and the colours under test would meet disabled nodes.
    o.enableall(true);
    o.expanditem(o.findpathitem(sp("a")), true);
    // The qualified name picks the scroller's setstyle and clears both scroll-bar bits, which
    // leaves the outline's own style from the constructor alone. The expected screens count on the
    // full width and height being available for lines.
    o.scroller_t::setstyle(sb_horz | sb_vert, false);
    return o;
}

// The root's palette: outline colours 22 to 25 as distinct attributes.
std::string outlinepalette()
{
    // Starts from the identity palette so that other indices stay as they were. The assertions
    // speak of colours 1 to 4, which are indices 22 to 25: 07 for an enabled node, 70 for the
    // focus, 08 below the last line, 1F for a selected node.
    std::string p = recview_t::identity();
    p[22] = char(0x07);
    p[23] = char(0x70);
    p[24] = char(0x08);
    p[25] = char(0x1F);
    return p;
}

// A desk holding one counting outline, focused.
struct ouldesk_s : cuidesk_t {
    // Position of the outline in the desk's tree. o() and the event helpers go through it, so it
    // must keep naming the view added by the constructor.
    pos_t p;
    explicit ouldesk_s(const outline_t& o, xword_t rows = 7, xword_t cols = 10) : cuidesk_t(rows, cols)
    {
        // Static, so one descriptor serves the many desks a run creates. It comes first because
        // the sample and the copy handed to add() are objects of the type it describes.
        static typed_tt<tid_countoul> descriptor;
        countoul_t::sample();
        at(root).palette = outlinepalette();
        p = add(countoul_t(o));
        // Selecting gives the outline the focus, without which it takes no key; the test of an
        // unfocused outline takes it away again by selecting another view.
        d.select(p);
    }
    // Looks the view up anew at each call and returns the one living in the desk, not the outline
    // passed to the constructor. Changes to that original after construction have no effect here.
    countoul_t& o() { return static_cast<countoul_t&>(d.viewat(p)); }
    cuiscreen_t drawn()
    {
        // Drawing the view and painting the desk are separate steps, and the screen is read after
        // both. A test that wants to prove the outline redrew itself calls paint alone.
        d.drawview(p);
        d.paint();
        return screen();
    }
    std::string focustext() { return plain(o().getitemtext(o().getfocusitem())); }
    // Sends a key-down event straight to the outline and returns whether it was handled. The
    // character defaults to 0, so Space has to pass ' ' as well as its scan code.
    bool key(xword_t scan, xword_t ch = 0) { return deliver(p, keyevent(scan, 0, kf_down, ch)); }
    // Counts log lines equal to the whole text. The tests look for "root:n15", the notification of
    // a pick, and "root:n16", that of a selection.
    size_t count(const std::string& line) { return size_t(std::count(log.begin(), log.end(), line)); }
};

// The first n columns of a screen row.
std::string cols(const std::string& row, size_t n)
{
    size_t i = 0;
    // Counts characters, not bytes: a byte of the form 10xxxxxx continues a UTF-8 character and is
    // skipped. For two box-drawing characters of three bytes followed by a space, with n = 2, the
    // lead bytes at 0 and 3 are counted and the loop stops at byte 6, so six bytes are returned. A
    // row with fewer than n characters comes back whole.
    for (size_t seen = 0; i < row.size(); ++i)
        if ((row[i] & 0xC0) != 0x80 && seen++ == n)
            break;
    return row.substr(0, i);
}

} // namespace

TEST(CuiOutlineDrawing, ThreeLevelsWithTheDefaultGlyphs)
{
    ouldesk_s k(sampleoutline(0));
    const auto rows = k.drawn().text();
    const std::vector<std::string> want = {
        "R         ",
        "\u251C\u2500 - a    ",
        "\u2502  \u251C\u2500 \u2666 x ",
        "\u2502  \u2514\u2500 + y ",
        "\u251C\u2500 + b    ",
        "\u2514\u2500 \u2666 c    ",
        rep(" ", 10),
    };
    EXPECT_EQ(rows, want);
    // Reads the same painted screen again. Attributes come as two hex digits per cell, so
    // rep("70", 10) stands for one full row.
    const auto attrs = k.screen().attributes();
    EXPECT_EQ(attrs[0], rep("70", 10)) << "the focus (the root) in colour 2";
    EXPECT_EQ(attrs[1], rep("07", 10)) << "an enabled node in colour 1";
    EXPECT_EQ(attrs[6], rep("08", 10)) << "below the last line in colour 3";

    // Closing the root hides the whole tree but keeps the root's own line, so the line count falls
    // from 6 to 1 and the rows below must be blanked rather than left with the old text.
    k.o().expanditem(k.o().getrootitem(), false);
    EXPECT_EQ(k.drawn().text()[0], "R         ") << "a collapsed root: only the root, no glyphs";
    EXPECT_EQ(k.screen().text()[1], rep(" ", 10));
    EXPECT_EQ(k.o().getlinecount(), 1u);
}

TEST(CuiOutlineDrawing, MarksAfterOrBeforeTheTextAndTheirColours)
{
    struct case_s {
        const char* name;
        xword_t style;
        std::string line1, line2;
    };
    // Style 2 gives radio marks and style 4 check boxes. Adding 1 hides the boxes and adding 8
    // moves them before the text, while 8 without 2 or 4 shows none. The longest expected line,
    // "(•) x" at level 2, takes 6 + 1 + 2 + 3 + 1 + 1 = 14 columns and just fits.
    const case_s cases[] = {
        {"radio marks after the text", 2, "\u251C\u2500 - a ( )    ", "\u2502  \u251C\u2500 \u2666 x (\u2022) "},
        {"radio marks first with style 8", 2 | 8, "\u251C\u2500 -  ( ) a   ", "\u2502  \u251C\u2500 \u2666  (\u2022) x"},
        {"check boxes", 4, "\u251C\u2500 - a [ ]    ", "\u2502  \u251C\u2500 \u2666 x [X] "},
        {"no boxes with style 1", 2 | 1, "\u251C\u2500 - a" + rep(" ", 8), "\u2502  \u251C\u2500 \u2666 x" + rep(" ", 5)},
        {"no boxes without selection", 8, "\u251C\u2500 - a" + rep(" ", 8), "\u2502  \u251C\u2500 \u2666 x" + rep(" ", 5)},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        // Four columns wider than the other samples, room for the space and the three characters
        // of a box.
        outline_t o = sampleoutline(c.style, rect_t(0, 0, 14, 7));
        // Selects x in each case, including the one whose style has no selection; there the
        // expected line simply carries no mark.
        o.selectitem(o.findpathitem(sp("a/x")), true);
        ouldesk_s k(o, 7, 14);
        const auto rows = k.drawn().text();
        EXPECT_EQ(rows[1], c.line1);
        EXPECT_EQ(rows[2], c.line2);
        // The mask 6 covers styles 2 and 4, the two with selection. With 2 | 1 the box is hidden
        // but the colour of a selected node still applies, so that case is checked as well. Screen
        // row 2 is the line of x.
        if (c.style & 6) {
            EXPECT_EQ(k.screen().attributes()[2], rep("1F", 14)) << "a selected node in colour 4";
        }
    }
}

TEST(CuiOutlinePaths, CreatedFoundAndSpelt)
{
    outline_t o(rect_t(0, 0, 10, 5), rooted("R", 5), 0);
    // One call makes both missing levels and returns the deepest node, b; a is then reached as its
    // parent.
    const pos_t ab = o.createpath(sp("a/b"));
    ASSERT_TRUE(ab.isnotnil());
    const pos_t a = o.getitems().up(ab);
    EXPECT_EQ(plain(o.getitemtext(a)), "a");
    EXPECT_EQ(plain(o.getitemtext(ab)), "b");
    EXPECT_EQ(o.getitems().up(a), o.getrootitem()) << "the second under the first";
    EXPECT_EQ(o.getitemstate(a), 0u) << "new nodes are disabled and collapsed";
    EXPECT_EQ(o.getitemstate(ab), 0u);
    // The root, a and b. The root counts although no path spells its name.
    EXPECT_EQ(o.getitemcount(), 3u);

    EXPECT_EQ(o.createpath(sp("a/b")), ab) << "an existing path creates nothing";
    EXPECT_EQ(o.getitemcount(), 3u);
    EXPECT_EQ(o.findpathitem(sp("a/b")), ab);
    // The node c does not exist yet at this point, so "c/.." must be cancelled in the path's text
    // before any node is looked up. What remains of the path is a/b.
    EXPECT_EQ(o.findpathitem(sp("/a/./c/../b/")), ab) << "reduced and made relative";
    const pos_t ac = o.createpath(sp("a/c"));
    EXPECT_EQ(o.getitems().prev(ac), ab) << "a new sibling after the last child";

    struct nilcase_s {
        const char* name;
        std::string path;
    };
    // None of these falls back to the root or to the part that does exist: "a/q" gives nil
    // although a is there, and names are compared with regard to case.
    const nilcase_s nils[] = {{"the empty path", ""}, {"only separators", "///"}, {"a missing name", "a/q"},
                              {"a name in another case", "A/b"}};
    for (const nilcase_s& c : nils) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(o.findpathitem(sp(c.path)).isnil());
    }
    EXPECT_TRUE(o.createpath(sp("")).isnil());
    EXPECT_TRUE(o.createpath(sp("///")).isnil());
    // R, a, b and c. The two refused paths must leave no half-made node behind.
    EXPECT_EQ(o.getitemcount(), 4u) << "nothing made for them";

    // The spelling leaves out the root's name and ends in a separator, so the root itself gives an
    // empty text. findpathitem accepts the trailing separator, as the reduced path above shows.
    EXPECT_EQ(plain(o.finditempath(ab).getfulltext()), "a/b/");
    EXPECT_TRUE(o.finditempath(ab).isstd());
    EXPECT_EQ(plain(o.finditempath(o.getrootitem()).getfulltext()), "");

    // Without a root there is no node to hang a path under, so createpath returns nil and does not
    // make a root of its own.
    outline_t bare(rect_t(0, 0, 10, 5), 0);
    EXPECT_TRUE(bare.createpath(sp("a/b")).isnil()) << "an empty tree";
    EXPECT_EQ(bare.getitemcount(), 0u);
}

TEST(CuiOutlinePaths, ItemsOfAnotherTypeAreRefused)
{
    outline_t o(rect_t(0, 0, 10, 5), 0);
    // An outline takes trees of string items; a tree of plain strings is refused with an error
    // code rather than converted.
    EXPECT_EQ(codeof([&] { o.setitems(tree_t(tid_string, 1, 4)); }), err::mismatch);
    // State 1, unlike the 5 used elsewhere, leaves the root unexpanded, which is what makes the
    // check below fail with err::illegal.
    o.setitems(rooted("R", 1));
    EXPECT_EQ(codeof([&] { o.chkisexpanded(o.getrootitem()); }), err::illegal);
    EXPECT_EQ(codeof([&] { o.chkhasitem(pos_t::nil()); }), err::bounds);
}

TEST(CuiOutlineKeys, MovesWrapsAndExpands)
{
    struct case_s {
        const char* name;
        std::string from;
        xword_t scan;
        bool handled;
        std::string to;
        int expands;
    };
    // Shown lines: R, a, x, y, b, c (6), view height 7.
    const case_s cases[] = {
        {"Down from the last line wraps to the first", "c", k_down, true, "R", 0},
        {"Up from the first line wraps to the last", "R", k_up, true, "c", 0},
        {"Home", "b", k_home, true, "R", 0},
        {"End", "a", k_end, true, "c", 0},
        {"PgDn stops at the last line", "a", k_pgdn, true, "c", 0},
        {"PgUp stops at the first line", "y", k_pgup, true, "R", 0},
        {"Left on a node not expanded", "b", k_left, false, "b", 0},
        {"Right on an expanded node", "a", k_right, false, "a", 0},
        {"Right on an enabled leaf still calls uiexpand", "x", k_right, true, "x", 1},
        {"Right opens a closed node", "b", k_right, true, "b", 1},
        {"Left closes an open node", "a", k_left, true, "a", 1},
        {"Enter", "a", k_enter, false, "a", 0},
        {"Esc", "a", k_esc, false, "a", 0},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        ouldesk_s k(sampleoutline(0));
        // The position of the letter in "Raxybc" is the number of its shown line: 'c' is at 5, so
        // getlineitem(5) is c. The string must follow the order of lines in sampleoutline.
        const pos_t from = k.o().getlineitem(xword_t(std::string("Raxybc").find(c.from[0])));
        k.o().setfocusitem(from);
        ASSERT_EQ(k.focustext(), c.from);
        // Drops what the setup logged, so that the count of picks below belongs to the key alone.
        k.log.clear();
        EXPECT_EQ(k.key(c.scan), c.handled);
        EXPECT_EQ(k.focustext(), c.to);
        EXPECT_EQ(k.o().expands, c.expands);
        // Pins the pairing of result and notification: a handled key picks exactly once, even when
        // it opens a node and leaves the focus where it was, and an unhandled key picks nothing.
        EXPECT_EQ(k.count("root:n15"), c.handled ? 1u : 0u) << "a handled key picks";
    }

    ouldesk_s k(sampleoutline(0));
    k.o().setfocusitem(k.o().findpathitem(sp("b")));
    ASSERT_TRUE(k.key(k_right));
    // The lines are now R, a, x, y, b, w, c, so w lands on row 5. The bar in its first column is
    // there because b still has the sibling c below it.
    EXPECT_EQ(k.drawn().text()[5], "\u2502  \u2514\u2500 \u2666 w ") << "opened and drawn";
    EXPECT_EQ(k.o().getlinecount(), 7u);
}

TEST(CuiOutlineKeys, DisabledFocusAndAnUnfocusedOutline)
{
    for (xword_t scan : {k_left, k_right, k_space}) {
        SCOPED_TRACE(scan);
        // Style 2 permits selection, so a refused Space is due to the disabled node and not to the
        // style.
        outline_t o = sampleoutline(2);
        o.enableitem(o.findpathitem(sp("a")), false);
        // Puts a in the state where the key would have work to do if it were enabled: closed for
        // Right, open for Left.
        o.expanditem(o.findpathitem(sp("a")), scan != k_right);
        ouldesk_s k(o);
        k.o().setfocusitem(k.o().findpathitem(sp("a")));
        EXPECT_FALSE(k.key(scan, scan == k_space ? ' ' : 0)) << "not handled on a disabled node";
        EXPECT_EQ(k.o().expands, 0);
        EXPECT_FALSE(k.o().isselected(k.o().getfocusitem()));
    }
    ouldesk_s k(sampleoutline(0));
    recview_t other(rect_t(0, 6, 10, 7), "other");
    other.setoption(vo_selectable, true);
    k.d.select(k.add(other));
    // Makes sure the focus has really moved, so that the refusal of Down can be put down to the
    // missing focus.
    ASSERT_FALSE(k.o().isfocused());
    EXPECT_FALSE(k.key(k_down)) << "an unfocused outline takes no key";
}

TEST(CuiOutlineSelection, SpaceAndPressesSelectAndNotify)
{
    {
        ouldesk_s k(sampleoutline(2));
        const pos_t x = k.o().findpathitem(sp("a/x")), c = k.o().findpathitem(sp("c"));
        k.o().setfocusitem(x);
        EXPECT_TRUE(k.key(k_space, ' '));
        // The first Space both selects x and notifies once with n16; under single selection the
        // second leaves x selected instead of toggling it.
        EXPECT_TRUE(k.o().isselected(x));
        EXPECT_EQ(k.count("root:n16"), 1u);
        EXPECT_TRUE(k.key(k_space, ' '));
        EXPECT_TRUE(k.o().isselected(x)) << "single selection: a second press keeps it";
        k.o().setfocusitem(c);
        EXPECT_TRUE(k.key(k_space, ' '));
        EXPECT_TRUE(k.o().isselected(c));
        EXPECT_FALSE(k.o().isselected(x)) << "and clears the others";
    }
    {
        ouldesk_s k(sampleoutline(4));
        const pos_t x = k.o().findpathitem(sp("a/x")), c = k.o().findpathitem(sp("c"));
        k.o().setfocusitem(x);
        EXPECT_TRUE(k.key(k_space, ' '));
        k.o().setfocusitem(c);
        EXPECT_TRUE(k.key(k_space, ' '));
        EXPECT_TRUE(k.o().isselected(x) && k.o().isselected(c)) << "multiple selection";
        EXPECT_TRUE(k.key(k_space, ' '));
        // With style 4 c is switched off by its second Space, where style 2 would have kept it.
        EXPECT_FALSE(k.o().isselected(c)) << "toggles";
    }
    {
        ouldesk_s k(sampleoutline(0));
        k.o().setfocusitem(k.o().findpathitem(sp("c")));
        // Still handled, because picking is separate from selecting: n15 is sent, n16 is not, and
        // the item's state does not change.
        EXPECT_TRUE(k.key(k_space, ' ')) << "without selection a press only picks";
        EXPECT_EQ(k.count("root:n16"), 0u);
        EXPECT_EQ(k.count("root:n15"), 1u);
        EXPECT_FALSE(k.o().isselected(k.o().getfocusitem()));
    }
    {
        outline_t o = sampleoutline(2);
        o.enableitem(o.findpathitem(sp("b")), false);
        ouldesk_s k(o);
        // The second coordinate is the row, and with nothing scrolled it equals the line number:
        // row 4 is b, row 3 is y, and row 6 lies below the six lines.
        EXPECT_TRUE(k.deliver(k.p, mouseevent(5, 4, mf_pressed))) << "a press on the disabled b";
        EXPECT_EQ(k.focustext(), "b");
        EXPECT_FALSE(k.o().isselected(k.o().getfocusitem())) << "moves the focus without pressing";
        EXPECT_TRUE(k.deliver(k.p, mouseevent(5, 3, mf_pressed)));
        EXPECT_EQ(k.focustext(), "y");
        EXPECT_TRUE(k.o().isselected(k.o().getfocusitem()));
        EXPECT_FALSE(k.deliver(k.p, mouseevent(5, 6, mf_pressed))) << "below the last line";
        // The miss leaves the focus on y; it is not moved to the nearest line.
        EXPECT_EQ(k.focustext(), "y");
    }
}

TEST(CuiOutlineSelection, DoublePresses)
{
    {
        ouldesk_s k(sampleoutline(0));
        // The double press is sent without an ordinary press before it, so the focus is put on b
        // by hand first.
        k.o().setfocusitem(k.o().findpathitem(sp("b")));
        EXPECT_TRUE(k.deliver(k.p, mouseevent(5, 4, mf_double)));
        EXPECT_TRUE(k.o().isexpanded(k.o().getfocusitem()));
        EXPECT_EQ(k.o().expands, 1);
        EXPECT_TRUE(k.deliver(k.p, mouseevent(5, 4, mf_double)));
        EXPECT_FALSE(k.o().isexpanded(k.o().getfocusitem())) << "and closed again";
    }
    outline_t o = sampleoutline(0);
    o.enableitem(o.findpathitem(sp("b")), false);
    ouldesk_s k(o);
    k.drawn();
    const pos_t b = k.o().findpathitem(sp("b"));
    k.o().setfocusitem(b);
    // Changed after the first draw, while the screen still shows "b". Only paint follows the
    // double press, without drawview, so the new text can reach the screen only if the outline
    // drew itself on the way.
    k.o().setitemtext(b, text("B"));
    EXPECT_TRUE(k.deliver(k.p, mouseevent(5, 4, mf_double)));
    EXPECT_FALSE(k.o().isexpanded(b)) << "a disabled node is not opened";
    EXPECT_EQ(k.o().expands, 0);
    k.d.paint();
    EXPECT_EQ(k.screen().text()[4], "\u251C\u2500 + B    ") << "but the outline is redrawn";
}

TEST(CuiOutlineFocus, NilFocusIsNotEnabledAndHiddenFocusWraps)
{
    outline_t filled(rect_t(0, 0, 10, 7), 0);
    // Puts the tree in place through the accessor instead of setitems, which leaves the focus nil;
    // the assertion below guards this precondition.
    filled.accessitems() = rooted("R", 5);
    filled.createpath(sp("a"));
    filled.enableall(true);
    filled.scroller_t::setstyle(sb_horz | sb_vert, false);
    ASSERT_TRUE(filled.getfocusitem().isnil());
    struct case_s {
        const char* name;
        cinevent_t event;
    };
    const case_s cases[] = {
        {"Left", keydown(k_left)},
        {"Right", keydown(k_right)},
        {"Space", keyevent(k_space, 0, kf_down, ' ')},
        {"a double press", mouseevent(1, 1, mf_double)},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        ouldesk_s k(filled);
        // Starts as true so that the check for false proves deliver returned normally with that
        // answer. codeof gives 0 when nothing was thrown.
        bool handled = true;
        EXPECT_EQ(codeof([&] { handled = k.deliver(k.p, c.event); }), 0u);
        EXPECT_FALSE(handled);
        EXPECT_EQ(k.o().expands, 0);
    }
    {
        ouldesk_s k(filled);
        EXPECT_TRUE(k.key(k_down));
        EXPECT_EQ(k.o().getfocusitem(), k.o().getrootitem()) << "Down focuses line 0";
    }

    struct hidden_s {
        const char* name;
        xword_t scan;
        std::string to;
    };
    const hidden_s hidden[] = {{"Down goes to line 0", k_down, "R"},
                               {"Home goes to line 0", k_home, "R"},
                               {"End goes to the last line", k_end, "c"},
                               {"Up reaches no line", k_up, "x"},
                               {"PgUp reaches no line", k_pgup, "x"}};
    for (const hidden_s& c : hidden) {
        SCOPED_TRACE(c.name);
        ouldesk_s k(sampleoutline(0));
        k.o().setfocusitem(k.o().findpathitem(sp("a/x")));
        // Hides x but does not move the focus to the parent, so the focus now has no line.
        k.o().expanditem(k.o().findpathitem(sp("a")), false);
        ASSERT_EQ(k.o().getitemline(k.o().getfocusitem()), 0xFFFFFFFFu);
        EXPECT_TRUE(k.key(c.scan));
        EXPECT_EQ(k.focustext(), c.to);
    }
}

TEST(CuiOutlineLimits, LimitsFollowTheShownLinesAndScrollTheFocusIntoView)
{
    // Three rows for six lines, R and a to e, so the end of the outline can be seen only by
    // scrolling.
    outline_t o(rect_t(0, 0, 10, 3), rooted("R", 5), 0);
    for (const char* p : {"a", "b", "c", "d", "e"})
        o.createpath(sp(p));
    o.enableall(true);
    ouldesk_s k(o, 6, 12);
    k.d.enablecmd(cmd_scroll);
    rsize_t limit;
    eventinfo_t ev = k.info(k.p);
    ASSERT_TRUE(k.o().recalclimit(ev, limit));
    // Box width 1 plus the widest line (a name of 1 at level 1: 1 + 3 + 5,
    // less 3), less 1; six lines, less 1.
    EXPECT_EQ(limit, rsize_t(6, 5));
    // The first draw stores the limit that recalclimit worked out above, and the two must agree.
    k.drawn();
    EXPECT_EQ(k.o().getlimit(), limit) << "calibrated at the first draw";
    ASSERT_TRUE(k.key(k_end));
    EXPECT_EQ(k.o().getdelta(), rsize_t(0, 3)) << "the last line scrolled into view";
    const auto rows = k.drawn().text();
    // The desk is 12 columns wide and the outline 10, so the comparison is cut to the outline's
    // own columns.
    EXPECT_EQ(cols(rows[0], 10), "\u251C\u2500 \u2666 c    ");
    EXPECT_EQ(cols(rows[2], 10), "\u2514\u2500 \u2666 e    ");
    ASSERT_TRUE(k.key(k_home));
    EXPECT_EQ(k.o().getdelta(), rsize_t(0, 0));
}

} // namespace brm
