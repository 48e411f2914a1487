// cuilbx.dbx: the directory box's items from folder trees, and its reading
// of a node's folders when the node opens.
#include "brumel/cui/cuilbx.dbx.h"

#include "brumel/io/adtfsy.h"

#include <vector>

namespace brm {

// Each native byte becomes one character, so a letter that takes two bytes in the native encoding
// counts as two here. Lengths and columns computed from such a string are byte counts.
string_t cellname(const string_t& name)
{
    const std::string bytes = nativeof(name);
    return string_t(strhdl_t(bytes.data(), 1, xword_t(bytes.size())));
}

// Undoes cellname by cutting each character to one char; a string with characters wider than a
// byte would lose their upper bits, so pass only cell names.
string_t nameofcells(const string_t& cells)
{
    std::string bytes;
    for (xword_t i = 0; i < cells.getlength(); ++i)
        bytes += char(cells[i]);
    return textofnative(bytes);
}

dirbox_t::dirbox_t() { initdirbox(string_t(), 0); }

dirbox_t::dirbox_t(const rect_t& bounds, const string_t& roottext, xword_t style) : outline_t(bounds, 0)
{
    initdirbox(roottext, style);
}

const dirbox_t& dirbox_t::sample()
{
    static const dirbox_t s;
    return s;
}

void dirbox_t::setstyle(xword_t bits, bool on)
{
    m_style = on ? m_style | bits : m_style & ~bits;
    // The outline keeps its own style word. Copying the four bits from the merged m_style, not
    // from the argument, keeps both words equal for bits this call did not name.
    for (xword_t b : {ol_noboxes, ol_select, ol_multi, ol_boxfirst})
        outline_t::setstyle(b, (m_style & b) != 0);
}

void dirbox_t::initdirbox(const string_t& text, xword_t style)
{
    setstyle(style, true);
    tree_t& t = accessitems();
    t.create(tid_stritem, 1, 25);
    // The walk over shown lines goes below expanded nodes only, so the root starts expanded to let
    // added folder trees appear at once.
    t.makeroot(static_cast<rvalue_t>(stritem_t(text, on_enabled | on_expanded)), 0);
}

dir_t dirbox_t::readdir(const path_t& path)
{
    const diskfs_t fs(path);
    if (!fs.hasname())
        return dir_t();
    return fs.discover(path, 2);
}

tree_t dirbox_t::makeitems(const dir_t& dir)
{
    // An empty directory has extent 0; at least 1 is asked for because a root is made in any case.
    tree_t t(tid_stritem, 1, std::max<xword_t>(dir.getextent(), 1));
    const pos_t root = t.makeroot();
    if (dir.isempty())
        return t;
    const path_t top = dir.getfolder(dir.getroot(), 0).getfullpath().getstd();
    // The top item carries the full path, so that joining the item texts from there down to a node
    // gives the path uiupdate reads.
    t.geteltref(root, 0).copyrvalue(static_cast<rvalue_t>(stritem_t(cellname(top.getfulltext(false)), 0)));
    // Each pair holds a folder still to be copied and its item in the new tree. The stack takes
    // later siblings first, but the siblings are already linked in order by then.
    std::vector<std::pair<pos_t, pos_t>> work{{dir.getroot(), root}};
    while (!work.empty()) {
        const auto [from, to] = work.back();
        work.pop_back();
        pos_t made = pos_t::nil();
        for (pos_t c = dir.down(from); c.isnotnil(); c = dir.next(c)) {
            made = made.isnil() ? t.adddown(to) : t.addnext(made);
            const stritem_t item(cellname(dir.getfolder(c, 0).getname()), 0);
            t.geteltref(made, 0).copyrvalue(static_cast<rvalue_t>(item));
            work.emplace_back(c, made);
        }
    }
    return t;
}

pos_t dirbox_t::addpath(const path_t& path)
{
    const dir_t dir = readdir(path);
    if (dir.isempty())
        return pos_t::nil();
    const tree_t items = makeitems(dir);
    const pos_t node = accessitems().addsdownl(items, items.getroot(), getrootitem());
    // makeitems leaves all items in state 0, which is disabled, and a double press opens enabled
    // nodes only.
    if (node.isnotnil())
        enabletree(node, true);
    return node;
}

// The folders are read before the base opens the node, so its new children are there when lines
// are counted. Closing never reads.
void dirbox_t::uiexpand(const pos_t& node, bool on)
{
    // The caption root names no folder: opening it reads nothing.
    if (on && !isexpanded(node) && node != getrootitem() && !hasitemdepth(node, 2))
        uiupdate(node);
    outline_t::uiexpand(node, on);
}

void dirbox_t::uiupdate(const pos_t& node)
{
    // The old children go first, so a folder that can no longer be read ends up without any. The
    // node and its ancestors stay, as the next step needs their texts.
    accessitems().prune(node);
    const path_t path(nameofcells(finditempath(node).getfulltext()), true);
    const dir_t dir = readdir(path);
    if (dir.isempty())
        return;
    const tree_t items = makeitems(dir);
    accessitems().plant(node, items.getroot(), items, true);
    enabletree(node, true);
}

} // namespace brm
