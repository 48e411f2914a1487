// Tests of the folder box on a folder tree made in a temporary folder: what
// each style lists, walks by Enter and by a double press, walks that are
// off, the reduced current path after walks down and up, a file system
// that cannot be found, and names shown byte by byte.
#include "brumel/cui/cuilbx.fbx.h"

#include "brumel/io/adtfsy.h"
#include "support/cuidesk.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <vector>

namespace brm {

namespace {


// Reaches the protected walk of a box that is not on a display.
struct fbxprobe_s : folderbox_t {
    using folderbox_t::folderbox_t;
    using folderbox_t::changeto;
};

// The index of a text in the result is the item's index in the box; indexof relies on this.
std::vector<std::string> texts(const listbox_t& box)
{
    std::vector<std::string> out;
    for (xword_t i = 0; i < box.getitemcount(); ++i)
        out.push_back(plain(box.getitemtext(i)));
    return out;
}

// The items as listed: the parent entry first when there is one, the rest
// sorted, since folders and files come in the system's order.
std::vector<std::string> listed(const listbox_t& box)
{
    std::vector<std::string> out = texts(box);
    // The empty check comes first, since front() needs an element. Sorting by bytes mixes files
    // and folders, as in empty/, f1, f2, sub/, so a test of the box's real order has to read
    // texts() instead.
    const auto from = out.begin() + (!out.empty() && out.front() == "../" ? 1 : 0);
    std::sort(from, out.end());
    return out;
}

xword_t indexof(const listbox_t& box, const std::string& t)
{
    const std::vector<std::string> all = texts(box);
    // A text that is not listed gives the item count, an index one past the last item.
    return xword_t(std::find(all.begin(), all.end(), t) - all.begin());
}

// base/sub/inner, base/empty, base/f1, base/f2.
class FolderBoxFolders : public ::testing::Test {
protected:
    // A failed ASSERT here also keeps the test body from running, so no test walks a tree that was
    // not made.
    void SetUp() override
    {
        ASSERT_TRUE(tmp.ok());
        ASSERT_TRUE(diskfs_t(sp("C:/")).hasname()) << "drive C: over the root folder";
        // Nothing else makes base or sub, so this call is relied on to create the folders in
        // between.
        tmp.mkdir("base/sub/inner");
        tmp.mkdir("base/empty");
        tmp.write("base/f1", "1");
        tmp.write("base/f2", "2");
    }
    // The path carries the drive, which is why SetUp insists on C: first. full() gives the same
    // place as text without a closing slash; the tests append one because the box's paths end in
    // it.
    path_t at(const std::string& rel) const { return sp("C:" + tmp.at(rel)); }
    std::string full(const std::string& rel) const { return "C:" + tmp.at(rel); }

    tempdir_t tmp;
};

} // namespace

TEST_F(FolderBoxFolders, EachStyleListsItsItems)
{
    struct case_s {
        const char* name;
        xword_t style;
        const char* base;
        const char* folder;
        std::vector<std::string> items;
    };
    // The styles are bits that add up: 2 lists files, 16 lists folders with the parent entry, 4
    // drops that entry at the base, 1 drops it everywhere. So 2 | 16 | 4 in an empty base leaves
    // nothing to list, and the box holds one empty item instead.
    const case_s cases[] = {
        {"files and folders in an empty folder that is not the base", 2 | 16, "base", "base/empty", {"../"}},
        {"the same at the base with style 4: one empty item", 2 | 16 | 4, "base/empty", "base/empty", {""}},
        {"folders alone: the parent entry and the subfolders", 16, "base", "base", {"../", "empty/", "sub/"}},
        {"files alone: no parent entry", 2, "base", "base", {"f1", "f2"}},
        {"both: folders before files", 2 | 16, "base", "base", {"../", "empty/", "f1", "f2", "sub/"}},
        {"style 1: never the parent entry", 1 | 16, "base", "base/sub", {"inner/"}},
        {"style 4 away from the base keeps the parent entry", 4 | 16, "base", "base/sub", {"../", "inner/"}},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        // The box starts at the base and is then moved, so base and current folder can differ;
        // style 4 depends on that difference.
        fbxprobe_s box(rect_t(0, 0, 20, 6), at(c.base), c.style);
        box.changeto(at(c.folder));
        EXPECT_EQ(listed(box), c.items);
        for (xword_t i = 0; i < box.getitemcount(); ++i)
            EXPECT_TRUE(box.isenabled(i)) << "every item enabled";
    }
    fbxprobe_s box(rect_t(0, 0, 20, 6), at("base"), 2 | 16);
    const std::vector<std::string> all = texts(box);
    // One parent entry, two folders and two files. The check is fatal because the lines below
    // index up to 4.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0], "../");
    EXPECT_TRUE(all[1].ends_with("/") && all[2].ends_with("/")) << "subfolders first";
    EXPECT_FALSE(all[3].ends_with("/") || all[4].ends_with("/")) << "then the files";
    EXPECT_EQ(box.getfolder().getcount(), 2u) << "the files read";
    // The node for inner, one level further down, is not counted: the box reads the direct
    // subfolders and no deeper.
    EXPECT_EQ(box.getdir().countnodes(), 3u) << "the folder and its two subfolders";

    path_t p;
    EXPECT_TRUE(box.getitempath(indexof(box, "sub/"), p));
    EXPECT_EQ(plain(p.getfulltext()), full("base") + "/sub/");
    EXPECT_FALSE(box.getitempath(indexof(box, "f1"), p)) << "a file leads nowhere";
    EXPECT_FALSE(box.getitempath(99, p)) << "no such item";

    // Unlike an empty folder, which gives one empty item, a missing file system gives no item at
    // all, and construction still succeeds.
    fbxprobe_s lost(rect_t(0, 0, 20, 6), sp("Q:/x"), 2 | 16);
    EXPECT_EQ(lost.getitemcount(), 0u) << "a path without a file system lists nothing";
}

namespace {

// A folder box on a desk, focused.
struct fbxdesk_s : cuidesk_t {
    pos_t p;
    // The desk is 24 columns wide and the box 20, which leaves columns 20 to 23 for presses
    // outside the box. The local box ends with this constructor, so tests reach the displayed one
    // through box().
    fbxdesk_s(const path_t& base, xword_t style) : cuidesk_t(10, 24)
    {
        folderbox_t made(rect_t(0, 0, 20, 8), base, style);
        p = add(made);
        d.select(p);
    }
    folderbox_t& box() { return static_cast<folderbox_t&>(d.viewat(p)); }
    // The result tells whether the key was handled, not whether the box walked, so callers compare
    // current() as well. The key acts on the focused item, hence the focus is set first.
    bool enter(const std::string& item)
    {
        box().setfocusitem(indexof(box(), item));
        return deliver(p, keydown(k_enter));
    }
    std::string current() { return plain(box().getcurrentpath().getfulltext()); }
};

} // namespace

TEST_F(FolderBoxFolders, EnterWalksIntoFoldersAndBack)
{
    {
        fbxdesk_s k(at("base"), 2 | 16 | 4);
        EXPECT_TRUE(k.box().isatbase());
        EXPECT_EQ(listed(k.box()), (std::vector<std::string>{"empty/", "f1", "f2", "sub/"})) << "no parent entry at the base";
        EXPECT_TRUE(k.enter("sub/"));
        EXPECT_EQ(k.current(), full("base") + "/sub/");
        EXPECT_EQ(listed(k.box()), (std::vector<std::string>{"../", "inner/"}));
        EXPECT_EQ(k.box().getfocusitem(), 0u) << "the focus back on the first item";
        EXPECT_TRUE(k.enter("../"));
        EXPECT_EQ(k.current(), full("base") + "/") << "reduced: the base itself";
        EXPECT_TRUE(k.box().isatbase());
        EXPECT_EQ(listed(k.box()), (std::vector<std::string>{"empty/", "f1", "f2", "sub/"})) << "and no parent entry again";

        // Each round goes down two folders and up two. Unreduced, it would append
        // sub/inner/../../, 16 characters, so fifty rounds would add 800.
        for (int i = 0; i < 50; ++i) {
            ASSERT_TRUE(k.enter("sub/"));
            ASSERT_TRUE(k.enter("inner/"));
            ASSERT_TRUE(k.enter("../"));
            ASSERT_TRUE(k.enter("../"));
    }
    EXPECT_EQ(k.current(), full("base") + "/") << "fifty walks down and up leave the same text";

    const std::vector<std::string> before = texts(k.box());
    EXPECT_TRUE(k.enter("f1")) << "Enter on a file is handled";
    EXPECT_EQ(k.current(), full("base") + "/");
    EXPECT_EQ(texts(k.box()), before) << "and changes nothing";
    }

    // Without style 4 the parent entry is there at the base too, so the walk can leave it upwards.
    fbxdesk_s up(at("base"), 16);
    EXPECT_TRUE(up.enter("../")) << "above the base: the box is a chooser, not a confinement";
    EXPECT_EQ(up.current(), "C:" + tmp.root() + "/");
    EXPECT_FALSE(up.box().isatbase());
    EXPECT_EQ(texts(up.box()).front(), "../");
}

TEST_F(FolderBoxFolders, DoublePressesWalkUnlessWalkingIsOff)
{
    {
        fbxdesk_s k(at("base"), 2 | 16);
        const xword_t sub = indexof(k.box(), "sub/");
        k.box().setfocusitem(sub);
        // The item index serves as the row because the box starts at row 0, has one column and is
        // not scrolled.
        EXPECT_TRUE(k.deliver(k.p, mouseevent(3, xint_t(sub), mf_double)));
        EXPECT_EQ(k.current(), full("base") + "/sub/");
        EXPECT_FALSE(k.deliver(k.p, mouseevent(22, 1, mf_double))) << "a double press outside the box";
    }
    fbxdesk_s k(at("base"), 2 | 16 | 8);
    const xword_t sub = indexof(k.box(), "sub/");
    k.box().setfocusitem(sub);
    EXPECT_TRUE(k.deliver(k.p, keydown(k_enter))) << "style 8: Enter is still taken";
    EXPECT_TRUE(k.deliver(k.p, mouseevent(3, xint_t(sub), mf_double)));
    EXPECT_EQ(k.current(), full("base") + "/") << "but nothing walks";
}

TEST_F(FolderBoxFolders, NamesAreShownByteByByte)
{
    // The hex escape ends at x, which is no hex digit, so the name is the three bytes e, 0x1B and
    // x.
    tmp.write("base/e\x1Bx", "");
    tmp.mkdir("base/\xC3\xA9/deeper");
    fbxdesk_s k(at("base"), 2 | 16);
    k.d.drawview(k.p);
    k.d.paint();
    bool escape = false, accent = false;
    // Folder order is the system's, so every row is searched. The blank after each expected name
    // makes sure that the name ends there.
    for (const std::string& r : k.screen().text()) {
        // After the one blank column the list keeps for marks.
        escape = escape || r.starts_with(" e\u2190x ");
        // In code page 437 the bytes 0xC3 and 0xA9 are these two glyphs, so one accented letter
        // takes two cells.
        accent = accent || r.starts_with(" \u251C\u2310/ ");
    }
    EXPECT_TRUE(escape) << "the byte 0x1B as its glyph";
    EXPECT_TRUE(accent) << "each byte of a UTF-8 name as a cell";
    EXPECT_TRUE(k.enter("\xC3\xA9/")) << "and the walk finds the folder by its bytes";
    // The track has no drive, so it is compared with the plain temporary path.
    EXPECT_EQ(nativeof(k.box().getcurrentpath().gettrack()), tmp.at("base/\xC3\xA9") + "/");
    EXPECT_EQ(listed(k.box()), (std::vector<std::string>{"../", "deeper/"}));
}

} // namespace brm
