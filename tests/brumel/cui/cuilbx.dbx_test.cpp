// Tests of the directory box on folder trees made in a temporary folder:
// two levels read when a path is added, a second-level folder read again
// when it opens, a file system that cannot be found, names shown byte by
// byte, and a fresh box whose focus is nil.
#include "brumel/cui/cuilbx.dbx.h"

#include "brumel/io/adtfsy.h"
#include "support/cuidesk.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <set>

namespace brm {

namespace {


// The names of a node's children, as the bytes they are shown in.
std::set<std::string> childnames(const outline_t& o, const pos_t& node)
{
    // A set makes the comparison independent of the order in which the directory lists its
    // entries.
    std::set<std::string> out;
    // down() gives the first child and next() the following siblings, so a node without children
    // yields an empty set.
    for (pos_t c = o.getitems().down(node); c.isnotnil(); c = o.getitems().next(c))
        out.insert(plain(o.getitemtext(c)));
    return out;
}

// Returns the first child with exactly this shown name, or nil if there is none. The tests look
// nodes up by name because their order under a parent is not fixed.
pos_t childnamed(const outline_t& o, const pos_t& node, const std::string& name)
{
    for (pos_t c = o.getitems().down(node); c.isnotnil(); c = o.getitems().next(c))
        if (plain(o.getitemtext(c)) == name)
            return c;
    return pos_t::nil();
}

// A folder tree: top/a/a1, top/a/a2/deep, top/b, and a file top/f.
class DirBoxFolders : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so no test works on half a tree. The
    // drive is checked first because top() builds its paths on C:.
    void SetUp() override
    {
        ASSERT_TRUE(tmp.ok());
        ASSERT_TRUE(diskfs_t(sp("C:/")).hasname()) << "drive C: over the root folder";
        tmp.mkdir("top/a/a1");
        tmp.mkdir("top/a/a2/deep");
        tmp.mkdir("top/b");
        tmp.write("top/f", "x");
    }
    // Puts the drive in front of the host path. This works because C: stands over the root folder,
    // so the rest of the path can stay as it is.
    path_t top() const { return sp("C:" + tmp.at("top")); }

    // The fixture is built anew for each test, so folders that one test adds or removes are not
    // seen by the next.
    tempdir_t tmp;
};

} // namespace

TEST_F(DirBoxFolders, AddedPathsAreReadTwoLevelsDeep)
{
    dirbox_t box(rect_t(0, 0, 20, 6), text("Folders"), 0);
    // The result is the node of the folder itself, placed directly under the caption. Level one is
    // a and b, level two a1 and a2.
    const pos_t t = box.addpath(top());
    ASSERT_TRUE(t.isnotnil());
    EXPECT_EQ(box.getitems().up(t), box.getrootitem());
    EXPECT_EQ(plain(box.getitemtext(t)), "C:" + tmp.at("top")) << "the full text of the folder";
    EXPECT_EQ(childnames(box, t), (std::set<std::string>{"a", "b"})) << "folders only, no files";
    const pos_t a = childnamed(box, t, "a");
    EXPECT_EQ(childnames(box, a), (std::set<std::string>{"a1", "a2"}));
    // On disk a2 holds the folder deep, so being a leaf here means unread, not empty.
    EXPECT_TRUE(box.getitems().isleaf(childnamed(box, a, "a2"))) << "the third level is not read";
    for (const pos_t& n : {t, a, childnamed(box, t, "b")})
        EXPECT_EQ(box.getitemstate(n), xword_t(outline_t::on_enabled)) << "enabled, collapsed";
    EXPECT_EQ(plain(box.getroottext()), "Folders");
    EXPECT_EQ(box.getitemstate(box.getrootitem()), 5u) << "the caption: enabled and expanded";

    // The count is taken before the failing call, to show that it leaves no half-made node behind.
    const xword_t before = box.getitemcount();
    EXPECT_TRUE(box.addpath(sp("Q:/nowhere")).isnil()) << "no file system for the drive";
    EXPECT_EQ(box.getitemcount(), before) << "and nothing added";
}

TEST_F(DirBoxFolders, OpeningASecondLevelFolderReadsItAgain)
{
    dirbox_t made(rect_t(0, 0, 20, 8), text("Folders"), 0);
    // The qualified name reaches the scroller's own style bits; the box's setstyle() works on the
    // outline's bits instead.
    made.scroller_t::setstyle(sb_horz | sb_vert, false);
    made.expanditem(made.addpath(top()), true);
    cuidesk_t k(8, 20);
    const pos_t p = k.add(made);
    k.d.select(p);
    // From here on the view held by the desk is the one under test, not made, and its nodes are
    // looked up again from its own root.
    auto& box = static_cast<dirbox_t&>(k.d.viewat(p));
    const pos_t t = box.getitems().down(box.getrootitem());
    const pos_t a = childnamed(box, t, "a");
    // Created after the box has read the tree, so a3 can appear only if opening a reads the disk
    // again.
    tmp.mkdir("top/a/a3");

    box.setfocusitem(a);
    EXPECT_TRUE(k.deliver(p, keydown(k_right)));
    EXPECT_TRUE(box.isexpanded(a));
    EXPECT_EQ(childnames(box, a), (std::set<std::string>{"a1", "a2", "a3"})) << "its children replaced";
    // a2 has to be looked up anew, since the reading replaced the children of a. It now has a
    // child because the two levels are counted from a.
    EXPECT_EQ(childnames(box, childnamed(box, a, "a2")), (std::set<std::string>{"deep"})) << "two levels deep";
    EXPECT_EQ(plain(box.getitemtext(a)), "a") << "the node keeps its name";

    // Left closes top and Right opens it again. The folder c, made in between, stays out because a
    // already has children of its own, and a node with known grandchildren counts as read.
    box.setfocusitem(t);
    EXPECT_TRUE(k.deliver(p, keydown(k_left)));
    tmp.mkdir("top/c");
    EXPECT_TRUE(k.deliver(p, keydown(k_right)));
    EXPECT_EQ(childnames(box, t), (std::set<std::string>{"a", "b"})) << "a node that knows its grandchildren is not read";

    // b was empty and thus a leaf from the start. Right is still handled on it, and reading a
    // folder that no longer exists must end quietly.
    std::filesystem::remove_all(tmp.at("top/b"));
    const pos_t b = childnamed(box, t, "b");
    box.setfocusitem(b);
    EXPECT_TRUE(k.deliver(p, keydown(k_right)));
    EXPECT_TRUE(box.isleaf(b)) << "a folder gone leaves the node without children";

    // By now the disk differs from the outline, with c added and b removed, so any reading from
    // the caption down could change the count.
    const xword_t count = box.getitemcount();
    box.setfocusitem(box.getrootitem());
    EXPECT_TRUE(k.deliver(p, keydown(k_left)));
    EXPECT_TRUE(k.deliver(p, keydown(k_right)));
    EXPECT_EQ(box.getitemcount(), count) << "reopening the caption reads nothing";
}

TEST_F(DirBoxFolders, NamesAreShownByteByByte)
{
    // The first name holds a control byte and the second is two bytes of UTF-8 for one letter.
    // Both lie under b, two levels below top, so addpath() already reads them.
    tmp.mkdir("top/b/e\x1Bx");
    tmp.mkdir("top/b/\xC3\xA9");
    dirbox_t made(rect_t(0, 0, 20, 9), text("F"), 0);
    made.scroller_t::setstyle(sb_horz | sb_vert, false);
    // Opens every node below top; otherwise the children of b would have no line on the screen.
    made.expandtree(made.addpath(top()), true);
    cuidesk_t k(9, 20);
    const pos_t p = k.add(made);
    k.d.drawview(p);
    k.d.paint();
    // Lines F, top, a, a1, a2, b and b's two children at level 3, in the
    // directory's order.
    bool escape = false, accent = false;
    // The two names may come in either order, so each line is tested for both and the results are
    // gathered over the whole screen.
    for (const std::string& r : k.screen().text()) {
        const bool level3 = r.starts_with("   ");
        // In code page 437 the byte 0x1B is drawn as a left arrow. In the next check C3 and A9
        // become two separate glyphs, not one accented letter.
        escape = escape || (level3 && r.find(" \u2666 e\u2190x ") != std::string::npos);
        accent = accent || (level3 && r.find(" \u2666 \u251C\u2310 ") != std::string::npos);
    }
    EXPECT_TRUE(escape) << "the byte 0x1B as its glyph";
    EXPECT_TRUE(accent) << "each byte of a UTF-8 name as a cell";
}

TEST(DirBoxFresh, IgnoresExpandingKeysWithoutAFocus)
{
    struct case_s {
        const char* name;
        cinevent_t event;
    };
    const case_s cases[] = {
        {"Left", keydown(k_left)},
        {"Right", keydown(k_right)},
        {"Space", keyevent(k_space, 0, kf_down, ' ')},
        {"a double press", mouseevent(1, 0, mf_double)},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own desk and box, so that an earlier event cannot have set the focus.
        cuidesk_t k(4, 10);
        const pos_t p = k.add(dirbox_t(rect_t(0, 0, 8, 3), text("F"), 2));
        k.d.select(p);
        auto& box = static_cast<dirbox_t&>(k.d.viewat(p));
        ASSERT_TRUE(box.getfocusitem().isnil());
        // Starts as true so that the later check passes only if deliver() returned and reported
        // the event as not handled; an exception would leave it true.
        bool handled = true;
        EXPECT_EQ(codeof([&] { handled = k.deliver(p, c.event); }), 0u);
        EXPECT_FALSE(handled);
        EXPECT_TRUE(box.isexpanded(box.getrootitem()));
        EXPECT_FALSE(box.isselected(box.getrootitem()));
    }
    cuidesk_t k(4, 10);
    const pos_t p = k.add(dirbox_t(rect_t(0, 0, 8, 3), text("F"), 0));
    k.d.select(p);
    // Down is the way out of the state without a focus, in contrast to the four events above.
    EXPECT_TRUE(k.deliver(p, keydown(k_down)));
    auto& box = static_cast<dirbox_t&>(k.d.viewat(p));
    EXPECT_EQ(box.getfocusitem(), box.getrootitem()) << "Down then focuses line 0";
}

TEST(DirBoxFresh, StyleBitsAreTheOutlines)
{
    // The box passes its style bits on to the outline under the same values. The steps are 2 + 8 =
    // 10, then 2 after clearing 8, then 7 after setting 4 and 1.
    dirbox_t box(rect_t(0, 0, 8, 3), text("F"), 2 | 8);
    EXPECT_TRUE(box.outline_t::hasallstyle(outline_t::ol_select | outline_t::ol_boxfirst));
    box.setstyle(8, false);
    box.setstyle(4 | 1, true);
    EXPECT_EQ(box.getstyle(), 7u);
    // The mask keeps the low four bits, so other bits the outline may carry do not disturb the
    // comparison.
    EXPECT_EQ(box.outline_t::getstyle() & 15, 7u);
    const dirbox_t copy(box);
    EXPECT_EQ(copy.getstyle(), 7u);
    EXPECT_EQ(plain(copy.getroottext()), "F");
}

} // namespace brm
